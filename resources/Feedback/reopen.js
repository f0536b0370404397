// SPDX-License-Identifier: MIT
// The offer to start the crashed application again. The companion offers it
// in a crash announcement ({"kind": "crash", "reopen": true}) when it knows
// how the application was started; the button asks it through the bridge
// ({"action": "reopen"}), and mirraneReopenResult(started) brings the
// answer. The page keeps everything typed either way: the form stays.
"use strict";

// Loaded in the head after feedback.js: it wraps the form's entry points
// once the form has set them up, when the document has been parsed.
document.addEventListener("DOMContentLoaded", function () {
  // offered: the companion offered it; phase: "idle", "asking", "started",
  // "failed" (the companion lets the user try again after a failure).
  var offer = { offered: false, phase: "idle" };

  function name() {
    var given = window.mirraneNativeContext;
    var value = given && typeof given === "object" && typeof given.name === "string" ? given.name : "";
    return value || "Ostrelle";
  }

  // Puts the page's text for key (i18n/, in the language the page shows)
  // into node, the product's name in an isolate of its own (<bdi>), so that
  // a name in another script keeps its order in a right-to-left sentence
  // and the node's text, its accessible name, holds no invisible marks.
  // The words are one span: in a button, whose content is laid out as a
  // row of items, the name would otherwise be an item of its own, set
  // apart from its sentence.
  function fill(node, key) {
    var template = MirraneStrings.text(document.documentElement.lang, key);
    var at = template.indexOf("{name}");
    var wanted = at < 0 ? template : template.slice(0, at) + name() + template.slice(at + 6);
    if (node.textContent === wanted && (at < 0 || node.querySelector("bdi"))) return;
    node.textContent = "";
    if (at < 0) {
      node.textContent = template;
      return;
    }
    var words = document.createElement("span");
    var isolate = document.createElement("bdi");
    isolate.textContent = name();
    words.append(template.slice(0, at), isolate, template.slice(at + 6));
    node.appendChild(words);
  }

  function makeOffer(id, where, primary) {
    var box = document.createElement("div");
    box.id = id;
    box.className = "reopen";
    var button = document.createElement("button");
    button.type = "button";
    button.className = primary ? "button primary" : "button";
    button.addEventListener("click", ask);
    var status = document.createElement("p");
    status.setAttribute("role", "status");
    box.appendChild(button);
    box.appendChild(status);
    where(box);
    return { box: box, button: button, status: status };
  }

  // The offer in the crash notice, and again on the screen after a send,
  // where it is the way on (the primary button) beside Close.
  var offers = null;

  function parts() {
    if (offers) return offers;
    var inNotice = makeOffer("reopenOffer", function (box) {
      var noticeText = document.getElementById("noticeText");
      if (noticeText) noticeText.parentNode.appendChild(box);
      else document.body.insertBefore(box, document.body.firstChild);
    }, false);
    inNotice.button.id = "reopenButton";
    inNotice.status.id = "reopenStatus";
    // Last in the row of buttons kept at the window's bottom edge, where
    // the primary action of the form (Send) is too.
    var afterSend = makeOffer("reopenAfterSend", function (box) {
      var buttons = document.querySelector("#successView .actions-success");
      (buttons || document.body).appendChild(box);
    }, true);
    afterSend.box.className = "reopen reopen-after-send";
    afterSend.button.id = "reopenAfterSendButton";
    afterSend.status.id = "reopenAfterSendStatus";
    offers = [inNotice, afterSend];
    return offers;
  }

  function render() {
    parts().forEach(function (p) {
      p.box.hidden = !offer.offered;
      p.button.hidden = offer.phase === "started";
      fill(p.button, "reopenStart");
      p.button.setAttribute("aria-busy", offer.phase === "asking" ? "true" : "false");
      if (offer.phase === "started") fill(p.status, "reopenStarting");
      else if (offer.phase === "failed") fill(p.status, "reopenFailed");
      else p.status.textContent = "";
    });
    // While the restart is offered, Close on the screen after a send is not
    // the one highlighted way on.
    var done = document.getElementById("doneButton");
    if (done) done.classList.toggle("primary", !offer.offered || offer.phase === "started");
  }

  function ask() {
    if (!offer.offered || offer.phase === "asking" || offer.phase === "started") return;
    offer.phase = "asking";
    var sent = MirraneBridge.post({ action: "reopen" });
    if (!sent) offer.phase = "failed";
    render();
  }

  window.mirraneReopenResult = function (started) {
    if (offer.phase !== "asking") return;
    var active = document.activeElement;
    var inNotice = active === document.getElementById("reopenButton");
    var afterSend = active === document.getElementById("reopenAfterSendButton");
    offer.phase = started === true ? "started" : "failed";
    render();
    // The button is gone once the application started: the keyboard goes
    // on in the description, or on Close after a send, rather than falling
    // back to the page.
    if (offer.phase !== "started") return;
    if (inNotice) document.getElementById("description").focus();
    if (afterSend) document.getElementById("doneButton").focus();
  };

  // Wraps the page's entry points: an announcement offers (or withdraws)
  // the restart, a language switch rewords it.
  function takeOffer(announcement) {
    var kind = announcement && announcement.kind;
    if (kind !== "crash" && kind !== "runtime") return false;
    var offered = kind === "crash" && announcement.reopen === true;
    if (offered !== offer.offered) offer = { offered: offered, phase: "idle" };
    return true;
  }

  var announce = window.openErrorFeedback;
  window.openErrorFeedback = function (announcement) {
    announce(announcement);
    if (takeOffer(announcement)) render();
  };
  // Announced before the page ran: the offer is in the first frame too.
  var early = window.mirraneNativeAnnouncement;
  if (early && typeof early === "object" && takeOffer(early)) render();
  var switchLanguage = window.mirraneSetLanguage;
  window.mirraneSetLanguage = function (code) {
    var switched = switchLanguage(code);
    render();
    return Promise.resolve(switched).then(render);
  };
});
