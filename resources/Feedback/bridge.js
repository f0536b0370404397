// SPDX-License-Identifier: MIT
// The page's side of the native bridge: messages to the companion and the
// replies of its fetch relay. Every fetch gets exactly one reply from the
// native side, so nothing here times out.
"use strict";

var MirraneBridge = (function () {
  var pending = {};
  var nextId = 1;
  var maxId = 999999999;

  function post(message) {
    try {
      window.webkit.messageHandlers.mirraneFeedback.postMessage(message);
      return true;
    } catch (e) {
      return false;
    }
  }

  function takeId() {
    var id = nextId;
    nextId = nextId >= maxId ? 1 : nextId + 1;
    return id;
  }

  // Sends a request through the relay. The promise settles with
  // {status, body} once the native side answers.
  function request(method, path, body) {
    return new Promise(function (resolve) {
      var id = takeId();
      pending[id] = resolve;
      var sent = post({ action: "fetch", id: id, path: path, method: method, body: body || "" });
      if (!sent) {
        delete pending[id];
        resolve({ status: 0, body: {} });
      }
    });
  }

  function deliver(reply) {
    if (!reply || typeof reply !== "object") return;
    var id = reply.id;
    if (!Object.prototype.hasOwnProperty.call(pending, id)) return;
    var resolve = pending[id];
    delete pending[id];
    var body = reply.body && typeof reply.body === "object" && !Array.isArray(reply.body) ? reply.body : {};
    // "draft": the companion kept a send that did not get through.
    var draft = reply.draft && typeof reply.draft === "object" ? reply.draft : null;
    resolve({ status: Number(reply.status) || 0, body: body, draft: draft });
  }

  return { post: post, request: request, deliver: deliver };
})();

function mirraneNativeResolve(reply) {
  MirraneBridge.deliver(reply);
}
