// SPDX-License-Identifier: MIT
// Shared by the fixture pages: report(text) relays a POST through the
// companion to the feedback service, which stores {"type":"probe",
// "description": text}; the test reads what the service stored.
let nextRequestId = 1;
function post(message) {
  window.webkit.messageHandlers.mirraneFeedback.postMessage(message);
}
function report(text) {
  post({action: "fetch", id: nextRequestId++, path: "/api/feedback", method: "POST",
        body: JSON.stringify({type: "probe", description: String(text)})});
}
const replies = [];
function mirraneNativeResolve(reply) { replies.push(reply); }
function clearVoice() {}
