// Calls on an engine built without WebRTC (Debian's and Ubuntu's WebKitGTK): RTCPeerConnection
// does not exist, and a site's "Call" button fails with no word to the user. When the page
// looks for RTCPeerConnection while the user is acting on it (within a few seconds of a click
// or key press: a call being started, not a check made while loading), the shell shows a notice
// in the window that says why, with a button that opens the page in the system browser. The
// page still finds no RTCPeerConnection.
(function () {
  "use strict";
  if (typeof window.RTCPeerConnection !== "undefined") return;
  var bridge = window.__VESK__;
  if (!bridge || typeof bridge.invoke !== "function") return;
  var invoke = bridge.invoke;
  var ACTING_MS = 5000;
  var lastAct = -Infinity;
  var told = false;
  function acted(event) { if (event.isTrusted) lastAct = performance.now(); }
  addEventListener("pointerdown", acted, true);
  addEventListener("keydown", acted, true);
  function acting() {
    var activation = navigator.userActivation;
    if (activation && activation.isActive) return true;
    return performance.now() - lastAct < ACTING_MS;
  }
  Object.defineProperty(window, "RTCPeerConnection", {
    configurable: true, enumerable: false,
    get: function () {
      if (!told && acting()) {
        told = true;
        invoke("shell:calls_unavailable", {}).then(function () {}, function () {});
      }
      return undefined;
    },
    set: function (value) {
      // A page's own stand-in (a shim) replaces this one.
      Object.defineProperty(window, "RTCPeerConnection", {configurable: true, writable: true, value: value});
    },
  });
})();
