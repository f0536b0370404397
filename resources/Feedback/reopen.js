// The offer to start the crashed application again. The companion offers it
// in a crash announcement ({"kind": "crash", "reopen": true}) when it knows
// how the application was started; the button asks it through the bridge
// ({"action": "reopen"}), and mirraneReopenResult(started) brings the
// answer. The page keeps everything typed either way: the form stays.
"use strict";

(function () {
  var strings = {
    "en": ["Start {name} again", "{name} is starting again.", "{name} could not be started. You can start it yourself."],
    "zh-Hans": ["重新启动 {name}", "{name} 正在重新启动。", "无法启动 {name}。你可以自行启动它。"],
    "zh-Hant": ["重新啟動 {name}", "{name} 正在重新啟動。", "無法啟動 {name}。你可以自行啟動它。"],
    "ja": ["{name} を再起動", "{name} を再起動しています。", "{name} を起動できませんでした。手動で起動してください。"],
    "ko": ["{name} 다시 시작", "{name}을(를) 다시 시작하는 중입니다.", "{name}을(를) 시작할 수 없습니다. 직접 시작해 주세요."],
    "fr": ["Relancer {name}", "{name} redémarre.", "Impossible de lancer {name}. Vous pouvez le lancer vous-même."],
    "de": ["{name} erneut starten", "{name} wird neu gestartet.", "{name} konnte nicht gestartet werden. Sie können es selbst starten."],
    "es": ["Volver a abrir {name}", "{name} se está abriendo de nuevo.", "No se pudo abrir {name}. Puede abrirlo usted mismo."],
    "it": ["Riavvia {name}", "{name} si sta riavviando.", "Impossibile avviare {name}. Puoi avviarlo tu stesso."],
    "pt-BR": ["Abrir o {name} novamente", "O {name} está sendo aberto novamente.", "Não foi possível abrir o {name}. Você pode abri-lo manualmente."],
    "pt-PT": ["Voltar a abrir o {name}", "O {name} está a ser aberto novamente.", "Não foi possível abrir o {name}. Pode abri-lo manualmente."],
    "ru": ["Запустить {name} снова", "{name} запускается снова.", "Не удалось запустить {name}. Запустите его самостоятельно."],
    "ar": ["إعادة تشغيل {name}", "تتم إعادة تشغيل {name}.", "تعذّر تشغيل {name}. يمكنك تشغيله بنفسك."],
    "he": ["הפעלה מחדש של {name}", "{name} מופעל מחדש.", "לא ניתן היה להפעיל את {name}. אפשר להפעיל אותו ידנית."],
    "fa": ["اجرای دوباره {name}", "{name} دوباره اجرا می‌شود.", "اجرای {name} ممکن نشد. می‌توانید خودتان آن را اجرا کنید."]
  };
  var LABEL = 0, STARTED = 1, FAILED = 2;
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

  function text(index) {
    var lang = document.documentElement.lang;
    var table = Object.prototype.hasOwnProperty.call(strings, lang) ? strings[lang] : strings.en;
    return table[index].replace("{name}", name());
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
    p.button.textContent = text(LABEL);
    p.button.setAttribute("aria-busy", offer.phase === "asking" ? "true" : "false");
    p.status.textContent = offer.phase === "started" ? text(STARTED) : offer.phase === "failed" ? text(FAILED) : "";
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
})();
