// The page's bridge to the native side: window.__VESK__.
//
// invoke(command, args) sends a command with a JSON argument object and returns a promise
// that resolves with the command's JSON result or rejects with its error text.
//
// The native side answers only messages that carry the token of a web view. It hands its
// token to each document of the view's top-level frame as the document starts, through
// __veskAdoptToken (or __veskPendingToken when it arrives before this script ran). Frames
// never receive it, so embedded frames cannot call native commands, and the token names the
// window that called. Calls made before the token arrived wait for it.
(function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.vesk;
  if (!channel || window.__VESK__) return;

  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var TOKEN_WAIT_MS = 10000;
  var token = null;
  var waiting = [];

  function adopt(value) {
    if (token !== null || typeof value !== "string") return;
    token = value;
    var calls = waiting;
    waiting = [];
    calls.forEach(function (call) { call.start(); });
  }
  Object.defineProperty(window, "__veskAdoptToken", { value: adopt, writable: false, configurable: false, enumerable: false });
  if (typeof window.__veskPendingToken === "string") {
    var pending = window.__veskPendingToken;
    try { delete window.__veskPendingToken; } catch (e) { /* not deletable: leave it */ }
    adopt(pending);
  }

  function errorText(error) {
    if (error && typeof error === "object" && "message" in error) return String(error.message);
    return String(error);
  }

  function send(message) {
    return post(message).then(
      function (reply) { return typeof reply === "string" ? parse(reply) : null; },
      function (error) { throw errorText(error); });
  }

  function invoke(command, args) {
    var body;
    try {
      body = { command: String(command), args: args === undefined ? null : args };
      stringify(body);
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    var withToken = function () { return stringify({ token: token, command: body.command, args: body.args }); };
    if (token !== null) return send(withToken());
    return new Promise(function (resolve, reject) {
      var call = {
        start: function () { clearTimeout(call.timer); send(withToken()).then(resolve, reject); },
        timer: setTimeout(function () {
          var at = waiting.indexOf(call);
          if (at >= 0) waiting.splice(at, 1);
          reject("the native bridge is not available in this page");
        }, TOKEN_WAIT_MS),
      };
      waiting.push(call);
    });
  }

  var currentWindow = Object.freeze({
    close: function () { return invoke("window:close"); },
    minimize: function () { return invoke("window:minimize"); },
    maximize: function () { return invoke("window:maximize"); },
    toggleMaximize: function () { return invoke("window:toggle_maximize"); },
    startDragging: function () { return invoke("window:start_dragging"); },
    isFullscreen: function () { return invoke("window:is_fullscreen"); },
    setFullscreen: function (value) { return invoke("window:set_fullscreen", { value: !!value }); },
    setResizable: function (value) { return invoke("window:set_resizable", { value: !!value }); },
    theme: function () { return invoke("window:theme"); },
  });

  var api = Object.freeze({
    invoke: invoke,
    core: Object.freeze({ invoke: invoke }),
    window: Object.freeze({ getCurrentWindow: function () { return currentWindow; } }),
    webview: Object.freeze({ toggleDevtools: function () { return invoke("webview:toggle_devtools"); } }),
    shell: Object.freeze({ open: function (path) { return invoke("shell:open", { path: String(path) }); } }),
    path: Object.freeze({
      basename: function (path) { return invoke("path:basename", { path: path }); },
      dirname: function (path) { return invoke("path:dirname", { path: path }); },
      extname: function (path) { return invoke("path:extname", { path: path }); },
      isAbsolute: function (path) { return invoke("path:is_absolute", { path: path }); },
      join: function () { return invoke("path:join", { paths: Array.prototype.slice.call(arguments) }); },
      normalize: function (path) { return invoke("path:normalize", { path: path }); },
      resolve: function () { return invoke("path:resolve", { paths: Array.prototype.slice.call(arguments) }); },
      resolveDirectory: function (directory) { return invoke("path:resolve_directory", { directory: directory }); },
    }),
  });

  Object.defineProperty(window, "__VESK__", { value: api, writable: false, configurable: false, enumerable: false });
})();
