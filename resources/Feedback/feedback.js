// SPDX-License-Identifier: MIT
// The feedback form: what the user enters, the checks before sending, the
// send through the native relay, the success screen with its receipt, and
// the page entry points the companion calls.
"use strict";

// Loaded in the head; the form is set up once the document has been parsed.
document.addEventListener("DOMContentLoaded", function () {
  var bodyLimit = 46137344; // the relay's limit on one request body, in UTF-8 bytes
  var typeCrash = "闪退或卡顿";
  var typeMalfunction = "功能异常";
  var typeOther = "其他";
  var imageTypes = { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp" };
  var videoTypes = { mp4: "video/mp4", mov: "video/quicktime" };
  var typeKeys = {};
  typeKeys[typeCrash] = "typeCrash";
  typeKeys[typeMalfunction] = "typeMalfunction";
  typeKeys["建议"] = "typeSuggestion";
  typeKeys[typeOther] = "typeOther";

  var context = readContext();
  var state = {
    // The companion sets WebKit's preferred language to its own UI language;
    // like the companion, only the first preference counts.
    lang: MirraneStrings.resolve([navigator.language]),
    kind: null,
    kindTime: null, // when what was announced happened (a Date)
    // What the companion announced of the event: code, time, report id.
    incident: null,
    // The id the service files this feedback under: one per composition,
    // so that a kept draft and a later send of the same words count once.
    eventId: newEventId(),
    draftKept: false,
    // What became of the words as they stand under eventId: null (nothing
    // yet, or changed since), "kept" (a draft the companion will send),
    // "sent" or "refused" (the companion sent the draft later).
    draft: null,
    // The words were changed after an earlier version was kept.
    draftEarlier: false,
    closeQuestion: false,
    // Where the caret was when the close question opened.
    closeReturn: null,
    images: [],
    video: null,
    reads: [],
    voice: { phase: "idle", dataURL: "", message: null },
    attachmentError: null,
    descriptionMissing: false,
    sending: false,
    message: null, // {error: bool, parts: [{key, params} | {raw}]}
    result: null // {id, date, type, status: {phase, value, error}}
  };

  function newEventId() {
    try {
      if (window.crypto && typeof window.crypto.randomUUID === "function") return window.crypto.randomUUID().toUpperCase();
      var bytes = new Uint8Array(16);
      window.crypto.getRandomValues(bytes);
      return Array.prototype.map.call(bytes, function (b) { return (b + 256).toString(16).slice(1); }).join("").toUpperCase();
    } catch (e) {
      return String(Date.now()) + "-" + String(Math.random()).slice(2);
    }
  }

  function $(id) {
    return document.getElementById(id);
  }

  function t(key, params) {
    return MirraneStrings.text(state.lang, key, params);
  }

  function readContext() {
    var given = window.mirraneNativeContext;
    var ctx = given && typeof given === "object" ? given : {};
    function member(name) {
      return typeof ctx[name] === "string" ? ctx[name] : "";
    }
    return { name: member("name") || "Ostrelle", version: member("version"), platform: member("platform"), machineModel: member("machineModel") };
  }

  // ---- sizes ---------------------------------------------------------------

  function utf8Length(text) {
    var bytes = 0;
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c < 0x80) bytes += 1;
      else if (c < 0x800) bytes += 2;
      else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
        var next = text.charCodeAt(i + 1);
        if (next >= 0xdc00 && next <= 0xdfff) {
          bytes += 4;
          i++;
        } else bytes += 3;
      } else bytes += 3;
    }
    return bytes;
  }

  function encodedLength(bytes) {
    return 4 * Math.ceil(bytes / 3);
  }

  // What one attachment adds to the body: the data URL, the name and the members around them.
  function entryCost(name, mimeType, bytes) {
    return encodedLength(bytes) + utf8Length(JSON.stringify(name)) + 2 * mimeType.length + 96;
  }

  function attachedCost() {
    var total = 0;
    state.images.concat(state.video ? [state.video] : []).forEach(function (entry) {
      total += entryCost(entry.name, entry.mimeType, entry.size);
    });
    if (state.voice.dataURL) total += state.voice.dataURL.length + 96;
    return total;
  }

  function textCost() {
    return utf8Length(JSON.stringify(buildBody(false))) + 256;
  }

  // The most attachment bytes a body can carry, shown in the hint.
  function attachmentAllowance() {
    return Math.floor(((bodyLimit - 65536) * 3) / 4);
  }

  // A number and its unit stay on one line.
  function unbreakable(text) {
    return text.replace(/[ \u2009]/g, "\u00a0");
  }

  function formatSize(bytes) {
    return unbreakable(formatSizeText(bytes));
  }

  // Each number format is made once per language: making one reads the
  // locale's data, and every render formats the limit and each size.
  var sizeFormats = {};

  function sizeFormat(unit, digits) {
    var key = state.lang + " " + unit + " " + digits;
    if (!Object.prototype.hasOwnProperty.call(sizeFormats, key)) {
      sizeFormats[key] = new Intl.NumberFormat(state.lang, { style: "unit", unit: unit, maximumFractionDigits: digits });
    }
    return sizeFormats[key];
  }

  function formatSizeText(bytes) {
    var mib = 1048576;
    try {
      if (bytes >= mib) return sizeFormat("megabyte", bytes >= 10 * mib ? 0 : 1).format(bytes / mib);
      return sizeFormat("kilobyte", 0).format(Math.max(1, bytes / 1024));
    } catch (e) {
      return bytes >= mib ? (bytes / mib).toFixed(1) + " MB" : Math.ceil(bytes / 1024) + " kB";
    }
  }

  function limitText() {
    return formatSize(Math.floor(attachmentAllowance() / 1048576) * 1048576);
  }

  // The attachments hint names the size limit in the language's own number
  // format. The first number format a page makes costs about 15 ms (the
  // engine reads its locale data), and the hint is below the form's first
  // screen: it is worded once the form has been drawn, and on every render
  // after that.
  var limitWorded = false;

  function wordLimitHint() {
    limitWorded = true;
    setText("attachmentsHint", t("attachmentsHint", { limit: limitText() }));
  }

  // ---- attachments ---------------------------------------------------------

  function extension(name) {
    var dot = name.lastIndexOf(".");
    return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
  }

  function mimeTypeOf(file, table) {
    var ext = extension(file.name);
    if (Object.prototype.hasOwnProperty.call(table, ext)) return table[ext];
    for (var key in table) {
      if (table[key] === file.type) return file.type;
    }
    return null;
  }

  function readDataURL(file, mimeType, entry) {
    var read = new Promise(function (resolve) {
      var reader = new FileReader();
      reader.onload = function () {
        var text = typeof reader.result === "string" ? reader.result : "";
        var comma = text.indexOf(",");
        entry.dataURL = comma < 0 ? "" : "data:" + mimeType + ";base64," + text.slice(comma + 1);
        resolve();
      };
      reader.onerror = function () {
        entry.dataURL = "";
        resolve();
      };
      reader.readAsDataURL(file);
    }).then(function () {
      if (entry.dataURL) return;
      removeEntry(entry);
      state.attachmentError = { key: "unreadable", params: { name: entry.name } };
      render();
    });
    state.reads.push(read);
  }

  // Adds picked files in order while they fit; the first one refused says why.
  function addFiles(files, isVideo) {
    state.attachmentError = null;
    var table = isVideo ? videoTypes : imageTypes;
    var used = textCost() + attachedCost() - (isVideo && state.video ? entryCost(state.video.name, state.video.mimeType, state.video.size) : 0);
    for (var i = 0; i < files.length; i++) {
      var file = files[i];
      var mimeType = mimeTypeOf(file, table);
      if (!mimeType) {
        state.attachmentError = { key: isVideo ? "videoTypeRefused" : "imageTypeRefused", params: { name: file.name } };
        break;
      }
      var cost = entryCost(file.name, mimeType, file.size);
      if (used + cost > bodyLimit) {
        state.attachmentError = { key: "tooLarge", params: { name: file.name, size: file.size, limit: true } };
        break;
      }
      used += cost;
      var entry = { name: file.name, mimeType: mimeType, size: file.size, dataURL: "" };
      if (isVideo) state.video = entry;
      else state.images.push(entry);
      readDataURL(file, mimeType, entry);
    }
    render();
  }

  function removeEntry(entry) {
    if (state.video === entry) state.video = null;
    state.images = state.images.filter(function (e) {
      return e !== entry;
    });
  }

  // ---- voice note ------------------------------------------------------------

  function voiceBytes() {
    var url = state.voice.dataURL;
    var data = url.slice(url.indexOf(",") + 1);
    var padding = data.endsWith("==") ? 2 : data.endsWith("=") ? 1 : 0;
    return Math.max(0, (data.length / 4) * 3 - padding);
  }

  function resetVoice() {
    state.voice = { phase: "idle", dataURL: "", message: null };
    var player = $("voicePlayer");
    if (!player) return;
    player.pause();
    player.removeAttribute("src");
    player.load();
  }

  // The player is not part of the page as it loads: the first media element
  // sets up the web process's media engine, some 100 ms that the form's
  // first frame does not wait for. It is made while a recording runs, after
  // the frame that shows the recording, or at the latest when a note comes.
  function voicePlayer() {
    var player = $("voicePlayer");
    if (player) return player;
    player = document.createElement("audio");
    player.id = "voicePlayer";
    player.controls = true;
    // The whole note: it is in memory already (a data URL), and WebKit's
    // controls show its length, rather than "--:--" and a spinner, only once
    // the element has loaded all of it.
    player.preload = "auto";
    player.hidden = true;
    $("voiceDelete").before(player);
    return player;
  }

  function onVoiceButton() {
    var phase = state.voice.phase;
    if (phase === "starting" || phase === "stopping") return;
    MirraneBridge.post({ action: "voice" });
    state.voice.phase = phase === "recording" ? "stopping" : "starting";
    state.voice.message = phase === "recording" ? null : { key: "voiceStarting" };
    render();
  }

  function onVoiceDelete() {
    MirraneBridge.post({ action: "clearVoice" });
    resetVoice();
    render();
    $("voiceButton").focus();
  }

  // ---- the body --------------------------------------------------------------

  function selectedType() {
    var checked = document.querySelector('input[name="type"]:checked');
    return checked ? checked.value : "";
  }

  function diagnosticsText() {
    return ["name: " + context.name, "version: " + context.version, "platform: " + context.platform,
      "machineModel: " + context.machineModel, "language: " + state.lang].join("\n");
  }

  function buildBody(withAttachments) {
    var include = $("includeDiagnostics").checked;
    // clientEventID first: the companion finds a draft's id at the start.
    var body = {
      clientEventID: state.eventId,
      appName: context.name,
      appVersion: context.version,
      platform: include ? context.platform : "",
      machineModel: include ? context.machineModel : "",
      language: state.lang,
      type: selectedType() || typeOther,
      description: $("description").value,
      contact: $("contact").value.trim(),
      diagnostics: include ? diagnosticsText() : "",
      attachments: []
    };
    if (state.incident) body.incident = state.incident;
    if (!withAttachments) return body;
    body.attachments = state.images.map(function (e) {
      return { name: e.name, mimeType: e.mimeType, size: e.size, dataURL: e.dataURL };
    });
    if (state.video) {
      body.video = { name: state.video.name, mimeType: state.video.mimeType, size: state.video.size, dataURL: state.video.dataURL };
    }
    if (state.voice.phase === "ready" && state.voice.dataURL) {
      body.voiceNote = { mimeType: "audio/mp4", size: voiceBytes(), dataURL: state.voice.dataURL };
    }
    return body;
  }

  // ---- sending ---------------------------------------------------------------

  function onSubmit(event) {
    event.preventDefault();
    if (state.sending || state.result) return;
    state.message = null;
    state.descriptionMissing = !$("description").value.trim();
    if (state.descriptionMissing) {
      render();
      $("description").focus();
      return;
    }
    state.sending = true;
    state.message = { error: false, parts: [{ key: "sending" }] };
    render();
    var reads = state.reads.slice();
    Promise.all(reads).then(send);
  }

  function send() {
    var text = JSON.stringify(buildBody(true));
    if (utf8Length(text) > bodyLimit) {
      finishSending({ error: true, parts: [{ key: "bodyTooLarge" }] });
      return;
    }
    MirraneBridge.request("POST", "/api/feedback", text).then(function (reply) {
      var id = reply.body.id;
      if ((reply.status === 200 || reply.status === 201) && typeof id === "string" && id) {
        finishSending(null);
        showSuccess(id);
        return;
      }
      var failure = sendFailure(reply);
      var error = failure.lead;
      if (reply.draft && reply.draft.saved === true) {
        state.draftKept = true;
        state.draft = "kept";
        var parts = [error, { key: "draftSaved" }];
        if (Number(reply.draft.dropped) > 0) parts.push({ key: "draftDropped" });
        finishSending({ error: true, parts: parts.concat(failure.details) });
        return;
      }
      finishSending({ error: true, parts: [error].concat(failure.advice ? [failure.advice] : [], failure.details) });
    });
  }

  // What the page says of a send the service did not take, in its own
  // words and the page's language, chosen by the status: the service
  // refused the body as it is (400: sending it again unchanged cannot
  // succeed), found it too large (413), or could not be had (anything else,
  // the relay's 503 included: the same words can go later). The service's
  // own text, in whatever language it speaks, is only a details line, and
  // only where it can help change what was entered: of a service that
  // could not be had, it says nothing the page does not.
  function sendFailure(reply) {
    var said = typeof reply.body.error === "string" ? reply.body.error.trim() : "";
    var details = said ? [{ key: "serviceSaid", params: { reason: said }, details: true }] : [];
    if (reply.status === 400) return { lead: { key: "sendRefused" }, advice: { key: "refusedText" }, details: details };
    if (reply.status === 413) return { lead: { key: "bodyTooLarge" }, advice: null, details: details };
    return { lead: { key: "sendUnavailable" }, advice: { key: "keptText" }, details: [] };
  }

  function finishSending(message) {
    state.sending = false;
    state.message = message;
    render();
  }

  // ---- success and receipt --------------------------------------------------

  function showSuccess(id) {
    state.result = { id: id, date: new Date(), type: selectedType() || typeOther, status: { phase: "new" } };
    render();
    $("successView").focus();
    checkStatus();
  }

  function checkStatus() {
    var result = state.result;
    if (!result || result.status.phase === "checking") return;
    if (!/^[0-9a-f]{40}$/.test(result.id)) {
      result.status = { phase: "failed", error: "—" };
      render();
      return;
    }
    result.status = { phase: "checking" };
    render();
    MirraneBridge.request("GET", "/api/feedback/" + result.id, "").then(function (reply) {
      if (state.result !== result) return;
      var value = reply.body.status;
      if (reply.status >= 200 && reply.status < 300 && typeof value === "string" && value) {
        result.status = { phase: "done", value: value };
      } else {
        var error = typeof reply.body.error === "string" && reply.body.error ? reply.body.error : "HTTP " + reply.status;
        result.status = { phase: "failed", error: error };
      }
      render();
    });
  }

  function statusText(status) {
    if (status.phase === "checking" || status.phase === "new") return t("statusChecking");
    if (status.phase === "failed") return t("statusFailed", { error: status.error });
    return status.value === "received" ? t("statusReceived") : status.value;
  }

  function formatDate(date) {
    try {
      return new Intl.DateTimeFormat(state.lang, { dateStyle: "long", timeStyle: "short" }).format(date);
    } catch (e) {
      return date.toISOString();
    }
  }

  // The receipt's drawing (receipt.js) is wanted only once a feedback was
  // sent: it is fetched after the form's first frame, or when it is first
  // wanted should that come sooner. The promise settles with whether it is
  // there; a failed fetch is tried again the next time.
  var receiptLoad = null;

  function loadReceipt() {
    if (window.MirraneReceipt) return Promise.resolve(true);
    if (!receiptLoad) {
      receiptLoad = new Promise(function (resolve) {
        var script = document.createElement("script");
        script.src = "receipt.js";
        script.onload = function () {
          resolve(!!window.MirraneReceipt);
        };
        script.onerror = function () {
          receiptLoad = null;
          resolve(false);
        };
        document.head.appendChild(script);
      });
    }
    return receiptLoad;
  }

  // Runs use at once when the receipt's drawing is there, otherwise once it is.
  function withReceipt(use) {
    if (window.MirraneReceipt) use();
    else loadReceipt().then(function (loaded) {
      if (loaded) use();
    });
  }

  function drawReceipt() {
    var result = state.result;
    return MirraneReceipt.draw($("receiptCanvas"), {
      product: context.name,
      title: t("receiptTitle"),
      rtl: MirraneStrings.direction(state.lang) === "rtl",
      rows: [
        { label: t("feedbackId"), value: result.id, mono: true },
        { label: t("date"), value: formatDate(result.date) },
        { label: t("type"), value: t(typeKeys[result.type] || "typeOther") }
      ]
    });
  }

  function startOver() {
    state.result = null;
    state.kind = null;
    state.kindTime = null;
    state.incident = null;
    state.eventId = newEventId();
    state.draftKept = false;
    state.draft = null;
    state.draftEarlier = false;
    state.closeQuestion = false;
    state.closeReturn = null;
    state.message = null;
    state.attachmentError = null;
    state.descriptionMissing = false;
    state.images = [];
    state.video = null;
    state.reads = [];
    $("feedbackForm").reset();
    if (state.voice.phase !== "idle") MirraneBridge.post({ action: "clearVoice" });
    resetVoice();
    render();
  }

  // ---- rendering -------------------------------------------------------------

  function setText(id, text) {
    var node = $(id);
    if (node.textContent !== text) node.textContent = text;
  }

  function messageParams(part) {
    var params = {};
    for (var name in part.params || {}) params[name] = part.params[name];
    if (part.key === "tooLarge") {
      params.size = formatSize(part.params.size);
      params.limit = limitText();
    }
    return params;
  }

  function messageText(part) {
    if (!part) return "";
    if (part.raw !== undefined) return part.raw;
    return t(part.key, messageParams(part));
  }

  // Puts a message into node with each filled-in value (a file name, a
  // size) isolated, so that a name starting with digits or written in
  // another direction keeps its order inside a right-to-left sentence.
  function fillMessage(node, part) {
    node.textContent = "";
    if (!part) return;
    if (part.raw !== undefined) {
      node.textContent = part.raw;
      return;
    }
    var params = messageParams(part);
    var template = t(part.key);
    var at = 0;
    template.replace(/\{(\w+)\}/g, function (whole, name, offset) {
      node.append(template.slice(at, offset));
      node.append(Object.prototype.hasOwnProperty.call(params, name) ? isolated(String(params[name])) : whole);
      at = offset + whole.length;
      return whole;
    });
    node.append(template.slice(at));
  }

  // Text of its own direction (a file name, a system name) inside a line
  // that keeps the page's alignment.
  function isolated(text) {
    var node = document.createElement("bdi");
    node.textContent = text;
    return node;
  }

  function renderStatic() {
    var root = document.documentElement;
    root.lang = state.lang;
    root.dir = MirraneStrings.direction(state.lang);
    document.querySelectorAll("[data-i18n]").forEach(function (node) {
      node.textContent = t(node.getAttribute("data-i18n"));
    });
    if (limitWorded) wordLimitHint();
    setText("addVideoLabel", t(state.video ? "replaceVideo" : "addVideo"));
  }

  function formatKindTime(date) {
    var sameDay = new Date().toDateString() === date.toDateString();
    try {
      var options = sameDay ? { timeStyle: "short" } : { dateStyle: "medium", timeStyle: "short" };
      return unbreakable(new Intl.DateTimeFormat(state.lang, options).format(date));
    } catch (e) {
      return date.toISOString();
    }
  }

  // When a kind was announced the heading says what happened and when, and
  // the description the caret sits in carries the notice for screen readers.
  function renderNotice() {
    var kind = state.kind;
    var header = $("pageHeader");
    header.classList.toggle("announced", !!kind);
    header.classList.toggle("crash", kind === "crash");
    $("notice").hidden = !kind;
    $("intro").hidden = !!kind;
    $("description").setAttribute("aria-describedby", (kind ? "heading noticeText " : "") + "descriptionHint descriptionError");
    if (!kind) {
      setText("heading", t("heading"));
      return;
    }
    var prefix = kind === "crash" ? "crash" : "runtime";
    setText("heading", t(prefix + "Heading", { name: context.name, time: formatKindTime(state.kindTime) }));
    setText("noticeText", t(prefix + "Text", { name: context.name }));
  }

  // The characters a cut file name keeps at its end: a screenshot's time
  // and extension ("14.32.10.png"), which tell one file from the next.
  var fileNameTail = 12;

  // Whole characters as a person sees them (a letter and its marks, an
  // emoji), so that a cut never falls inside one.
  function graphemes(text) {
    if (window.Intl && typeof Intl.Segmenter === "function") {
      return Array.from(new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text), function (part) {
        return part.segment;
      });
    }
    return Array.from(text);
  }

  // A file name in its own direction (an isolate, dir="auto"), cut in the
  // middle when it does not fit: the start gives way to an ellipsis at its
  // end, the end is kept whole. The two parts take the name's direction, so
  // the ellipsis falls between them in a left-to-right and a right-to-left
  // name alike, on a left-to-right and a right-to-left page.
  function fileName(text) {
    var name = document.createElement("bdi");
    name.className = "file-name";
    name.dir = "auto";
    name.title = text;
    var characters = graphemes(text);
    var cut = Math.max(0, characters.length - fileNameTail);
    var head = document.createElement("span");
    head.className = "file-name-start";
    head.textContent = characters.slice(0, cut).join("");
    var tail = document.createElement("span");
    tail.className = "file-name-end";
    tail.textContent = characters.slice(cut).join("");
    name.append(head, tail);
    return name;
  }

  function renderAttachments() {
    var list = $("attachmentList");
    list.textContent = "";
    state.images.concat(state.video ? [state.video] : []).forEach(function (entry, index) {
      var item = document.createElement("li");
      var icon = document.createElement("span");
      icon.className = "file-kind " + (entry.mimeType.indexOf("video/") === 0 ? "video" : "image");
      icon.setAttribute("aria-hidden", "true");
      var name = fileName(entry.name);
      var size = document.createElement("span");
      size.className = "file-size";
      size.textContent = formatSize(entry.size);
      var remove = document.createElement("button");
      remove.type = "button";
      remove.className = "icon-button";
      // Its name says which file it removes, the file name isolated by
      // markup (a hidden label the button points to), so that the name
      // keeps its order in any sentence without invisible characters.
      var removeLabel = document.createElement("span");
      removeLabel.id = "removeLabel" + index;
      removeLabel.hidden = true;
      fillMessage(removeLabel, { key: "removeNamed", params: { name: entry.name } });
      remove.id = "remove" + index;
      remove.setAttribute("aria-labelledby", removeLabel.id);
      remove.title = removeLabel.textContent;
      remove.textContent = "×";
      remove.addEventListener("click", function () {
        // The button that adds what was removed takes the focus.
        var addButton = entry === state.video ? "addVideo" : "addImages";
        removeEntry(entry);
        state.attachmentError = null;
        render();
        $(addButton).focus();
      });
      item.append(icon, name, size, remove, removeLabel);
      list.appendChild(item);
    });
    var error = $("attachmentError");
    error.hidden = !state.attachmentError;
    fillMessage(error, state.attachmentError);
  }

  function renderVoice() {
    var voice = state.voice;
    var button = $("voiceButton");
    var active = voice.phase === "recording" || voice.phase === "stopping";
    // The label says what a press does; there is no pressed state besides.
    button.classList.toggle("recording", active);
    setText("voiceButtonLabel", t(active ? "voiceStop" : "voiceRecord"));
    var ready = voice.phase === "ready";
    var player = ready ? voicePlayer() : $("voicePlayer");
    if (player) renderVoicePlayer(player, ready);
    else if (voice.phase === "recording") afterNextFrame(makeVoicePlayer);
    var remove = $("voiceDelete");
    remove.hidden = voice.phase === "idle";
    remove.textContent = t(ready ? "voiceDelete" : "voiceDiscard");
    var status = voice.phase === "recording" ? { key: "voiceRecording" } : voice.message;
    setText("voiceStatus", messageText(status));
    $("voiceStatus").classList.toggle("failed", voice.phase === "idle" && !!voice.message && voice.message.failed === true);
  }

  function renderVoicePlayer(player, ready) {
    if (ready && player.getAttribute("src") !== state.voice.dataURL) player.setAttribute("src", state.voice.dataURL);
    player.hidden = !ready;
    player.setAttribute("aria-label", t("voicePlayer"));
  }

  function makeVoicePlayer() {
    renderVoicePlayer(voicePlayer(), state.voice.phase === "ready");
  }

  // Every fact the body carries besides what the person enters: the
  // product, its version and the page's language always; the crash's code,
  // time and report when the form was opened for one; the system and the
  // computer only with the box ticked, which strikes out exactly those.
  // Each entry names the body member it shows (data-member); a fact the
  // companion does not know is not sent and not listed.
  function diagnosticsRows() {
    var rows = [
      { member: "appName", label: "diagApp", value: context.name },
      { member: "appVersion", label: "diagVersion", value: context.version },
      { member: "language", label: "diagLanguage", value: MirraneStrings.name(state.lang) }
    ];
    var incident = state.incident;
    if (incident) {
      var event = t(incident.kind === "crash" ? "eventCrash" : "eventRuntime");
      rows.push({ member: "incident.kind", label: "diagEvent", value: event });
      if (incident.code) rows.push({ member: "incident.code", label: "diagEventCode", value: incident.code });
      if (incident.time) rows.push({ member: "incident.time", label: "diagEventTime", value: eventTimeText(incident.time) });
      if (incident.reportClientEventID)
        rows.push({ member: "incident.reportClientEventID", label: "diagEventReport", value: incident.reportClientEventID });
      if (incident.topFrames)
        rows.push({ member: "incident.topFrames", label: "diagCrashedIn", value: incident.topFrames.join(" \u2190 ") });
    }
    rows.push({ member: "platform", label: "diagPlatform", value: context.platform, optional: true });
    rows.push({ member: "machineModel", label: "diagMachine", value: context.machineModel, optional: true });
    return rows.filter(function (row) {
      return !!row.value;
    });
  }

  // The incident's time as the list shows it; its format is made once per
  // language and time, not on every render.
  var eventTimeShown = { key: "", text: "" };

  function eventTimeText(seconds) {
    var key = state.lang + " " + seconds;
    if (eventTimeShown.key !== key) eventTimeShown = { key: key, text: formatDate(new Date(seconds * 1000)) };
    return eventTimeShown.text;
  }

  // Made again only when the entries change (another language, another
  // announcement); otherwise only what changed is touched, so that a render
  // tells assistive technology nothing new about the list.
  function renderDiagnostics() {
    var list = $("diagnosticsList");
    var excluded = !$("includeDiagnostics").checked;
    var rows = diagnosticsRows();
    var shape = rows.map(function (row) {
      return row.member;
    }).join(" ");
    if (list.getAttribute("data-shape") !== shape) {
      list.textContent = "";
      rows.forEach(function (row) {
        var term = document.createElement("dt");
        var detail = document.createElement("dd");
        detail.setAttribute("data-member", row.member);
        detail.appendChild(document.createElement("bdi"));
        if (row.optional) {
          term.className = detail.className = "optional";
          var gone = document.createElement("span");
          gone.className = "not-sent";
          detail.appendChild(gone);
        }
        list.append(term, detail);
      });
      list.setAttribute("data-shape", shape);
    }
    var terms = list.querySelectorAll("dt");
    var details = list.querySelectorAll("dd");
    rows.forEach(function (row, index) {
      var term = terms[index], detail = details[index];
      var label = t(row.label);
      if (term.textContent !== label) term.textContent = label;
      var value = detail.firstChild;
      if (value.textContent !== row.value) value.textContent = row.value;
      if (!row.optional) return;
      var struck = excluded;
      if (term.classList.contains("excluded") !== struck) {
        term.classList.toggle("excluded", struck);
        detail.classList.toggle("excluded", struck);
      }
      var gone = detail.lastChild;
      var goneText = struck ? t("notSent") : "";
      if (gone.textContent !== goneText) gone.textContent = goneText;
    });
  }

  // Free text takes its direction from what is typed; an empty field keeps
  // the page's, so the caret waits on the side the language reads from.
  function renderTextDirection(node) {
    var dir = node.value.trim() ? "auto" : document.documentElement.dir;
    if (node.dir !== dir) node.dir = dir;
  }

  function renderForm() {
    renderTextDirection($("description"));
    renderTextDirection($("contact"));
    var missing = state.descriptionMissing;
    $("description").setAttribute("aria-invalid", missing ? "true" : "false");
    $("descriptionError").hidden = !missing;
    setText("descriptionError", missing ? t("descriptionMissing") : "");
    var status = $("formStatus");
    var message = state.message;
    status.classList.toggle("error", !!message && message.error);
    status.textContent = "";
    if (message) {
      message.parts.forEach(function (part, index) {
        status.appendChild(statusLine(part, index));
      });
    }
    $("sendButton").setAttribute("aria-disabled", state.sending ? "true" : "false");
    $("feedbackForm").setAttribute("aria-busy", state.sending ? "true" : "false");
  }

  // One line of the form's status: the first leads, a details line (the
  // service's own words) is smaller and keeps its own direction.
  function statusLine(part, index) {
    var line = document.createElement(index === 0 ? "strong" : part.details ? "small" : "span");
    if (part.details) line.className = "details";
    fillMessage(line, part);
    return line;
  }

  function renderSuccess() {
    var result = state.result;
    $("formView").hidden = !!result;
    $("successView").hidden = !result;
    if (!result) return;
    setText("feedbackId", result.id);
    setText("feedbackStatus", statusText(result.status));
    // Shown once a check ended, then kept while the next one runs: hiding
    // it would drop the focus of whoever pressed it.
    var phase = result.status.phase;
    var checkAgain = $("checkAgain");
    if (phase === "new") checkAgain.hidden = true;
    else if (phase !== "checking") checkAgain.hidden = false;
    checkAgain.setAttribute("aria-disabled", phase === "checking" || phase === "new" ? "true" : "false");
    var preview = $("receiptPreview");
    withReceipt(function () {
      if (state.result === result) preview.src = drawReceipt();
    });
    preview.alt = t("receiptPreview");
  }

  function render() {
    renderStatic();
    renderNotice();
    renderAttachments();
    renderVoice();
    renderDiagnostics();
    renderForm();
    renderSuccess();
    renderCloseQuestion();
  }

  // ---- page entry points -----------------------------------------------------

  // The moment the announced ending happened: the announcement's "time"
  // (seconds since 1970, as the companion gives it) when it has a usable
  // one, otherwise now.
  function announcedTime(announcement) {
    var given = announcement.time;
    var date = typeof given === "number" ? new Date(given * 1000) : null;
    return date && !isNaN(date.getTime()) ? date : new Date();
  }

  // Takes in what the companion announced; false for no known kind.
  function takeAnnouncement(announcement) {
    var kind = announcement && announcement.kind;
    if (kind !== "crash" && kind !== "runtime") return false;
    if (state.result) startOver();
    state.kind = kind;
    state.kindTime = announcedTime(announcement);
    state.incident = incidentOf(announcement);
    var radio = $(kind === "crash" ? "typeCrash" : "typeMalfunction");
    radio.checked = true;
    return true;
  }

  window.openErrorFeedback = function (announcement) {
    if (!takeAnnouncement(announcement)) return;
    render();
    window.scrollTo(0, 0);
    $("description").focus();
  };

  // A form opened for a crash or a problem is told so before the page runs
  // (window.mirraneNativeAnnouncement, beside the native context), and its
  // first frame is already the form for it: no generic form drawn first.
  // The companion's later openErrorFeedback of the same announcement then
  // changes nothing that shows.
  function takeEarlyAnnouncement() {
    var early = window.mirraneNativeAnnouncement;
    if (early && typeof early === "object") takeAnnouncement(early);
  }

  // ---- closing with unsent words ---------------------------------------------

  function incidentOf(announcement) {
    var incident = { kind: announcement.kind };
    if (typeof announcement.code === "string" && announcement.code) incident.code = announcement.code;
    if (typeof announcement.time === "number" && announcement.time > 0) incident.time = announcement.time;
    if (typeof announcement.reportClientEventID === "string" && announcement.reportClientEventID)
      incident.reportClientEventID = announcement.reportClientEventID;
    // Where it crashed, as the automatic report sends it: a few names.
    if (Array.isArray(announcement.topFrames)) {
      var frames = announcement.topFrames.filter(function (frame) {
        return typeof frame === "string" && frame.length > 0 && frame.length <= 512;
      }).slice(0, 5);
      if (frames.length) incident.topFrames = frames;
    }
    return incident;
  }

  // Also while a send is under way: the window may end the companion, and
  // the send with it; a kept draft of the same words counts once. Words kept
  // as a draft, or sent since, are not asked about again.
  function hasUnsentWords() {
    if (state.result || state.draft === "kept" || state.draft === "sent") return false;
    return !!($("description").value.trim() || $("contact").value.trim());
  }

  // Asked once per close: the companion holds the body while the user
  // answers, and keeps it if no answer comes.
  function requestClose() {
    if (!hasUnsentWords()) {
      MirraneBridge.post({ action: "close" });
      return;
    }
    if (state.closeQuestion) return;
    MirraneBridge.post({ action: "closeAsked", body: JSON.stringify(buildBody(true)) });
    state.closeQuestion = true;
    state.closeReturn = caretOf(document.activeElement);
    renderCloseQuestion();
    $("closeKeep").focus();
  }

  // Every answer carries the words as they are when it is given.
  function answerClose(keep) {
    state.closeQuestion = false;
    MirraneBridge.post({ action: "closeAnswer", keep: keep, body: JSON.stringify(buildBody(true)) });
    if (!keep) {
      startOver();
      return;
    }
    state.draft = "kept";
    renderCloseQuestion();
  }

  // The person goes back to the form: the question goes and the companion
  // stops waiting for an answer. With back, the caret returns to where it
  // was (Escape, "keep writing"); otherwise the focus stays where the person
  // put it (typing, a click into the form).
  function withdrawCloseQuestion(back) {
    if (!state.closeQuestion) return;
    state.closeQuestion = false;
    MirraneBridge.post({ action: "closeWithdrawn" });
    renderCloseQuestion();
    if (back) returnCaret(state.closeReturn);
    state.closeReturn = null;
  }

  // The field and selection the caret was in: the description or the
  // contact; otherwise the description as it is.
  function caretOf(node) {
    var field = node && (node.id === "description" || node.id === "contact") ? node : $("description");
    return { id: field.id, start: field.selectionStart, end: field.selectionEnd };
  }

  function returnCaret(caret) {
    var place = caret || caretOf(null);
    var field = $(place.id);
    field.focus();
    if (typeof place.start === "number") field.setSelectionRange(place.start, place.end);
  }

  // Focus moving into the form withdraws the question; the page's own Close
  // button is no way back (it does nothing while the question is open).
  function onFocusIn(event) {
    var target = event.target;
    if (!state.closeQuestion || !target.closest) return;
    if (target.closest("#closeQuestion") || target.id === "cancelButton") return;
    if (target.closest("#feedbackForm")) withdrawCloseQuestion(false);
  }

  // The words changed: the question, if open, goes, and what was kept or
  // sent no longer holds them. Sent or refused words were filed under their
  // id: the words now are others.
  function onWordsChanged() {
    withdrawCloseQuestion(false);
    if (state.draft === "kept" && state.draftKept) state.draftEarlier = true;
    if (state.draft === "sent" || state.draft === "refused") state.eventId = newEventId();
    state.draft = null;
  }

  function renderCloseQuestion() {
    $("closeQuestion").hidden = !state.closeQuestion;
    setText("closeQuestionText", t(state.draftEarlier ? "closeQuestionChangedText" : "closeQuestionText"));
  }

  window.mirraneNativeCloseRequested = requestClose;

  // Words the service refused when the companion sent them later come back
  // into an empty form, under the id they were kept with: sending them (or
  // discarding them on close) ends the companion's copy.
  window.mirraneNativeRefusedDraft = function (draft) {
    if (!draft || typeof draft.description !== "string" || !draft.description) return;
    if (state.result || state.sending || $("description").value) return;
    $("description").value = draft.description;
    if (typeof draft.clientEventID === "string" && draft.clientEventID) state.eventId = draft.clientEventID;
    state.draftKept = false;
    state.draft = null;
    state.message = { error: false, parts: [{ key: "refusedEarlier" }] };
    render();
  };

  // The companion closes with the words kept (closed again, or no answer in
  // time): the answer carries them as they are now.
  window.mirraneNativeCloseKeep = function () {
    if (state.closeQuestion) answerClose(true);
  };

  // What became of a kept draft the companion sent later. The page says so
  // when the draft holds its words; words changed since are other words,
  // under an id of their own.
  window.mirraneNativeDraftState = function (report) {
    if (!report || typeof report !== "object" || state.result) return;
    var fate = report.state;
    if (report.clientEventID !== state.eventId || (fate !== "sent" && fate !== "refused")) return;
    if (state.draft === "sent" || state.draft === "refused") return;
    state.draftKept = false;
    if (state.draft !== "kept") {
      state.eventId = newEventId();
      return;
    }
    state.draft = fate;
    state.message = fate === "sent" ? { error: false, parts: [{ key: "draftSent" }] } : { error: true, parts: [{ key: "draftRefused" }] };
    render();
  };

  window.mirraneNativeRecording = function () {
    state.voice = { phase: "recording", dataURL: "", message: null };
    render();
  };

  window.mirraneNativeVoice = function (dataURL, message) {
    var text = typeof message === "string" ? message : "";
    if (typeof dataURL === "string" && dataURL.indexOf("data:audio/") === 0) {
      state.voice = { phase: "ready", dataURL: dataURL, message: text ? { raw: text } : null };
    } else {
      resetVoice();
      state.voice.message = text ? { raw: text, failed: true } : null;
    }
    render();
  };

  window.clearVoice = function () {
    resetVoice();
    render();
  };

  // The page turns to the new language at once (texts and direction
  // together) when its table is loaded, otherwise once it has loaded; a
  // later switch wins over an earlier one still loading. The promise
  // settles when the switch is over.
  var wantedLanguage = null;

  function switchTo(lang) {
    wantedLanguage = null;
    state.lang = lang;
    render();
  }

  window.mirraneSetLanguage = function (code) {
    var lang = MirraneStrings.resolve([code]);
    wantedLanguage = lang;
    if (MirraneStrings.has(lang)) {
      switchTo(lang);
      return Promise.resolve();
    }
    return MirraneStrings.load(lang).then(function (loaded) {
      if (loaded && wantedLanguage === lang) switchTo(lang);
    });
  };

  // ---- wiring ------------------------------------------------------------------

  function recordingActive() {
    var phase = state.voice.phase;
    return phase === "starting" || phase === "recording" || phase === "stopping";
  }

  // Escape closes the window; during a recording it first cancels the
  // recording, and the window stays.
  function onKeyDown(event) {
    if (event.key !== "Escape" || event.defaultPrevented) return;
    event.preventDefault();
    if (recordingActive()) {
      MirraneBridge.post({ action: "clearVoice" });
      resetVoice();
      render();
      $("voiceButton").focus();
      return;
    }
    // Unsent words are not thrown away by a key: the page asks first. On the
    // question, Escape cancels it, back to the form.
    if (state.closeQuestion) withdrawCloseQuestion(true);
    else requestClose();
  }

  // The window was hidden (closed) or shown again. A sent feedback (by the
  // page, or later as a kept draft) is over once the window closes: it shows
  // again as an empty form. Shown, the
  // caret waits in the description unless something else has the focus.
  function onVisibilityChange() {
    if (document.visibilityState === "hidden") {
      if (!state.result && state.draft !== "sent") return;
      startOver();
      $("description").focus();
      return;
    }
    focusDescriptionIfIdle();
  }

  function focusDescriptionIfIdle() {
    var active = document.activeElement;
    var idle = !active || active === document.body || active.closest("[hidden]") !== null;
    if (state.result || !idle) return;
    $("description").focus();
  }

  function wire() {
    document.addEventListener("keydown", onKeyDown);
    document.addEventListener("focusin", onFocusIn);
    $("feedbackForm").addEventListener("input", onWordsChanged, true);
    document.addEventListener("visibilitychange", onVisibilityChange);
    $("feedbackForm").addEventListener("submit", onSubmit);
    // Words changed after a draft was kept are other words: a new id, so
    // that neither version is taken for the other.
    ["description", "contact"].forEach(function (id) {
      $(id).addEventListener("input", function () {
        renderTextDirection(this);
        if (!state.draftKept) return;
        state.draftKept = false;
        state.eventId = newEventId();
      });
    });
    $("closeKeep").addEventListener("click", function () {
      answerClose(true);
    });
    $("closeDiscard").addEventListener("click", function () {
      answerClose(false);
    });
    $("closeKeepWriting").addEventListener("click", function () {
      withdrawCloseQuestion(true);
    });
    $("description").addEventListener("input", function () {
      if (state.descriptionMissing && $("description").value.trim()) {
        state.descriptionMissing = false;
        renderForm();
      }
    });
    $("description").addEventListener("keydown", function (event) {
      if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) $("feedbackForm").requestSubmit();
    });
    $("includeDiagnostics").addEventListener("change", renderDiagnostics);
    $("addImages").addEventListener("click", function () {
      $("images").click();
    });
    $("addVideo").addEventListener("click", function () {
      $("video").click();
    });
    $("images").addEventListener("change", function () {
      addFiles(Array.prototype.slice.call(this.files), false);
      this.value = "";
    });
    $("video").addEventListener("change", function () {
      addFiles(Array.prototype.slice.call(this.files, 0, 1), true);
      this.value = "";
    });
    $("voiceButton").addEventListener("click", onVoiceButton);
    $("voiceDelete").addEventListener("click", onVoiceDelete);
    $("cancelButton").addEventListener("click", requestClose);
    $("checkAgain").addEventListener("click", checkStatus);
    $("saveReceipt").addEventListener("click", function () {
      withReceipt(function () {
        if (state.result) MirraneBridge.post({ action: "saveReceipt", data: drawReceipt() });
      });
    });
    $("sendAnother").addEventListener("click", function () {
      startOver();
      $("description").focus();
    });
    $("doneButton").addEventListener("click", function () {
      MirraneBridge.post({ action: "close" });
      startOver();
      $("description").focus();
    });
  }

  // ---- after the first frame ---------------------------------------------------

  function afterNextFrame(run) {
    requestAnimationFrame(function () {
      setTimeout(run, 0);
    });
  }

  // What the first frame does not show is fetched once the page has loaded
  // and been drawn: fetched sooner, it would hold back the load and the
  // frame.
  function afterFirstFrame(run) {
    if (document.readyState === "complete") afterNextFrame(run);
    else window.addEventListener("load", function () {
      afterNextFrame(run);
    }, { once: true });
  }

  wire();
  takeEarlyAnnouncement();
  render();
  focusDescriptionIfIdle();
  afterFirstFrame(function () {
    wordLimitHint();
    loadReceipt();
  });
});
