// The private half of the page bridge. It runs in a script world of its own: page code cannot
// see its variables, cannot replace the built-ins it uses and has no way to the message
// channel, which exists in this world only. Embedded frames never get it.
//
// The page half (bridge.js) hands each call over as a "vesk-bridge-call" event on the window
// whose detail is the text "<id>\n<command>\n<arguments as JSON>"; this half takes the event
// (preventDefault tells the page half so), sends the call with the document's token and
// answers with a "vesk-bridge-answer" event whose detail is "<id>\n<ok|err>\n<payload>".
//
// The native side hands each document its token through __veskAdoptToken (or
// __veskPendingToken when it arrives before this script ran), together with the address the
// document committed with. Calls made before the token arrived wait for it.
(function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.vesk;
  if (!channel || window.__veskAdoptToken) return;

  var MAX_ARGS_BYTES = __VESK_MAX_ARGS_BYTES__;
  var MAX_COMMAND_LENGTH = 128;
  var TOKEN_WAIT_MS = 10000;
  var CALL = "vesk-bridge-call";
  var ANSWER = "vesk-bridge-answer";
  var READY = "vesk-bridge-ready";
  var token = null;
  var waiting = [];

  // The token is made for the address the document committed with; a token that arrives
  // once the frame shows another site is not this document's.
  function sameSite(address) {
    try {
      var url = new URL(address);
      return url.protocol === location.protocol && url.host === location.host;
    } catch (e) {
      return false;
    }
  }

  function adopt(value, address) {
    if (typeof value !== "string" || !sameSite(address)) return;
    token = value;
    var calls = waiting;
    waiting = [];
    calls.forEach(function (call) { call.start(); });
  }
  window.__veskAdoptToken = adopt;
  // A document put into the back-forward cache loses its token once the next one commits; when
  // it is shown again it gets a new one. Calls made meanwhile (a pageshow listener's) wait for it.
  window.addEventListener("pagehide", function (event) {
    if (event.persisted && event.isTrusted) token = null;
  }, true);
  if (Array.isArray(window.__veskPendingToken)) {
    var pending = window.__veskPendingToken;
    window.__veskPendingToken = undefined;
    adopt(pending[0], pending[1]);
  }

  function answer(id, kind, payload) {
    window.dispatchEvent(new CustomEvent(ANSWER, { detail: id + "\n" + kind + "\n" + payload }));
  }

  function errorText(error) {
    if (error && typeof error === "object" && "message" in error) return String(error.message);
    return String(error);
  }

  function send(id, command, args) {
    channel.postMessage({ token: token, command: command, args: args }).then(
      function (reply) { answer(id, "ok", typeof reply === "string" ? reply : ""); },
      function (error) { answer(id, "err", errorText(error)); });
  }

  window.addEventListener(CALL, function (event) {
    var detail;
    try {
      detail = event.detail;
    } catch (e) {
      return;
    }
    if (typeof detail !== "string") return;
    event.preventDefault();
    var first = detail.indexOf("\n");
    var second = first < 0 ? -1 : detail.indexOf("\n", first + 1);
    if (second < 0) return;
    var id = detail.slice(0, first);
    var command = detail.slice(first + 1, second);
    // UTF-16 units never outnumber UTF-8 bytes, so this refuses only what the native side would.
    if (detail.length - second - 1 > MAX_ARGS_BYTES) {
      answer(id, "err", "bridge call refused: the arguments are larger than " + MAX_ARGS_BYTES + " bytes");
      return;
    }
    if (command.length > MAX_COMMAND_LENGTH) {
      answer(id, "err", "bridge call refused: no command name");
      return;
    }
    var args = detail.slice(second + 1);
    if (token !== null) return send(id, command, args);
    var call = {
      start: function () { clearTimeout(call.timer); send(id, command, args); },
      timer: setTimeout(function () {
        var at = waiting.indexOf(call);
        if (at >= 0) waiting.splice(at, 1);
        answer(id, "err", "the native bridge is not available in this page");
      }, TOKEN_WAIT_MS),
    };
    waiting.push(call);
  }, true);

  window.dispatchEvent(new CustomEvent(READY));
})();
