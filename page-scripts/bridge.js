// The page's bridge to the native side: window.__VESK__.
//
// invoke(command, args) sends a command with a JSON argument object and returns a promise
// that resolves with the command's JSON result or rejects with its error text.
//
// This half only relays: it hands each call to the bridge's private half, which runs in a
// script world of its own and alone can reach the native side (see bridge-private.js), and
// settles the promise when the answer comes back. The two halves meet through events on the
// window, which embedded frames of other sites cannot send.
(function () {
  "use strict";
  if (window.__VESK__) return;

  var CALL = "vesk-bridge-call";
  var ANSWER = "vesk-bridge-answer";
  var READY = "vesk-bridge-ready";
  var WAIT_MS = 10000;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var Event_ = CustomEvent;
  var calls = new Map();
  var unsent = [];  // calls made before the private half was there to take them
  var nextId = 1;

  // Hands a call over; false when nobody took it.
  function post(call) {
    var event = new Event_(CALL, { detail: call.id + "\n" + call.command + "\n" + call.args, cancelable: true });
    return !dispatch.call(window, event);
  }

  listen.call(window, READY, function () {
    var pending = unsent;
    unsent = [];
    pending.forEach(function (call) {
      if (!calls.has(call.id)) return;  // timed out meanwhile
      if (!post(call)) unsent.push(call);
    });
  });

  listen.call(window, ANSWER, function (event) {
    var detail = event.detail;
    if (typeof detail !== "string") return;
    var first = detail.indexOf("\n");
    var second = first < 0 ? -1 : detail.indexOf("\n", first + 1);
    if (second < 0) return;
    var id = Number(detail.slice(0, first));
    var call = calls.get(id);
    if (!call) return;
    calls.delete(id);
    clearTimeout(call.timer);
    var payload = detail.slice(second + 1);
    if (detail.slice(first + 1, second) !== "ok") return call.reject(payload);
    var value = null;
    try {
      if (payload !== "") value = parse(payload);
    } catch (e) {
      return call.reject(String(e));
    }
    call.resolve(value);
  });

  function invoke(command, args) {
    var text;
    try {
      text = args === undefined || args === null ? "" : stringify(args);
      if (text === undefined) text = "";
    } catch (e) {
      return Promise.reject(e && typeof e === "object" && "message" in e ? String(e.message) : String(e));
    }
    return new Promise(function (resolve, reject) {
      var call = { id: nextId++, command: String(command).replace(/\n/g, " "), args: text, resolve: resolve, reject: reject };
      calls.set(call.id, call);
      if (post(call)) return;
      unsent.push(call);
      call.timer = setTimeout(function () {
        if (!calls.delete(call.id)) return;
        reject("the native bridge is not available in this page");
      }, WAIT_MS);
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
