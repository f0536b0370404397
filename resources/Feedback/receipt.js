// SPDX-License-Identifier: MIT
// Draws the receipt of a sent feedback on a canvas: the product, the
// feedback ID, the date and the type. The image is always light, like paper.
"use strict";

var MirraneReceipt = (function () {
  var width = 640;
  var height = 380;
  var scale = 2;
  var pad = 40;

  function fontFamily() {
    var family = window.getComputedStyle(document.body).fontFamily;
    return family || "sans-serif";
  }

  // receipt: {product, title, rows: [{label, value, mono}], rtl}
  function draw(canvas, receipt) {
    canvas.width = width * scale;
    canvas.height = height * scale;
    var ctx = canvas.getContext("2d");
    var family = fontFamily();
    var rtl = !!receipt.rtl;
    var start = rtl ? width - pad : pad;
    var end = rtl ? pad : width - pad;

    ctx.setTransform(scale, 0, 0, scale, 0, 0);
    ctx.direction = rtl ? "rtl" : "ltr";
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, width, height);
    ctx.fillStyle = "#2f6fde";
    ctx.fillRect(0, 0, width, 8);
    ctx.strokeStyle = "#d9dde3";
    ctx.lineWidth = 1;
    ctx.strokeRect(0.5, 0.5, width - 1, height - 1);

    drawCheck(ctx, end + (rtl ? 18 : -18), 52);

    ctx.textAlign = "start";
    ctx.textBaseline = "alphabetic";
    ctx.fillStyle = "#1c1f24";
    ctx.font = "600 28px " + family;
    ctx.fillText(receipt.product, start, 66, width - 2 * pad - 60);
    ctx.fillStyle = "#5b6470";
    ctx.font = "17px " + family;
    ctx.fillText(receipt.title, start, 94, width - 2 * pad - 60);

    ctx.fillStyle = "#e3e6ea";
    ctx.fillRect(pad, 118, width - 2 * pad, 1);

    var y = 158;
    receipt.rows.forEach(function (row) {
      ctx.fillStyle = "#5b6470";
      ctx.font = "14px " + family;
      ctx.fillText(row.label, start, y, width - 2 * pad);
      ctx.fillStyle = "#1c1f24";
      ctx.font = row.mono ? "19px \"Noto Sans Mono\", \"DejaVu Sans Mono\", monospace" : "19px " + family;
      ctx.fillText(row.value, start, y + 26, width - 2 * pad);
      y += 68;
    });
    return canvas.toDataURL("image/png");
  }

  function drawCheck(ctx, x, y) {
    ctx.save();
    ctx.fillStyle = "#e7f5ec";
    ctx.beginPath();
    ctx.arc(x, y, 18, 0, 2 * Math.PI);
    ctx.fill();
    ctx.strokeStyle = "#1f8a4c";
    ctx.lineWidth = 3;
    ctx.lineCap = "round";
    ctx.lineJoin = "round";
    ctx.beginPath();
    ctx.moveTo(x - 8, y + 1);
    ctx.lineTo(x - 2, y + 7);
    ctx.lineTo(x + 9, y - 6);
    ctx.stroke();
    ctx.restore();
  }

  return { draw: draw };
})();
