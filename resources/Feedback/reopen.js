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
    // Isolated, so that a name in another script keeps its order in a
    // right-to-left sentence.
    return "\u2068" + (value || "Ostrelle") + "\u2069";
  }

  // The page's tables (i18n/), in the language the page shows.
  function text(key) {
    return MirraneStrings.text(document.documentElement.lang, key, { name: name() });
  }

  function parts() {
    var box = document.getElementById("reopenOffer");
    if (box) return { box: box, button: document.getElementById("reopenButton"), status: document.getElementById("reopenStatus") };
    box = document.createElement("div");
    box.id = "reopenOffer";
    box.className = "reopen";
    var button = document.createElement("button");
    button.type = "button";
    button.className = "button";
    button.id = "reopenButton";
    button.addEventListener("click", ask);
    var status = document.createElement("p");
    status.id = "reopenStatus";
    status.setAttribute("role", "status");
    box.appendChild(button);
    box.appendChild(status);
    var noticeText = document.getElementById("noticeText");
    if (noticeText) noticeText.parentNode.appendChild(box);
    else document.body.insertBefore(box, document.body.firstChild);
    return { box: box, button: button, status: status };
  }

  function render() {
    var p = parts();
    p.box.hidden = !offer.offered;
    p.button.hidden = offer.phase === "started";
    p.button.textContent = text("reopenStart");
    p.button.setAttribute("aria-busy", offer.phase === "asking" ? "true" : "false");
    p.status.textContent = offer.phase === "started" ? text("reopenStarting") : offer.phase === "failed" ? text("reopenFailed") : "";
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
    var button = document.getElementById("reopenButton");
    var hadFocus = document.activeElement === button;
    offer.phase = started === true ? "started" : "failed";
    render();
    // The button is gone once the application started: the keyboard goes
    // on in the description rather than falling back to the page.
    if (hadFocus && offer.phase === "started") document.getElementById("description").focus();
  };

  // Wraps the page's entry points: an announcement offers (or withdraws)
  // the restart, a language switch rewords it.
  var announce = window.openErrorFeedback;
  window.openErrorFeedback = function (announcement) {
    announce(announcement);
    var kind = announcement && announcement.kind;
    if (kind !== "crash" && kind !== "runtime") return;
    var offered = kind === "crash" && announcement.reopen === true;
    if (offered !== offer.offered) offer = { offered: offered, phase: "idle" };
    render();
  };
  var switchLanguage = window.mirraneSetLanguage;
  window.mirraneSetLanguage = function (code) {
    var switched = switchLanguage(code);
    render();
    return Promise.resolve(switched).then(render);
  };
});
