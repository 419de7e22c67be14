// Notification service: the page's Notification object, shown by the desktop's notification
// daemon through the bridge's notification built-ins ("notification:<name>").
//
// Runs right after the bridge, before the page scripts; the page behaviour script replaces
// window.Notification with its own later. The answer to the permission question arrives after
// that and is written into whichever Notification the page has by then.
(function () {
  "use strict";
  var bridge = window.__VESK__;
  if (!bridge || typeof bridge.invoke !== "function") return;
  var invoke = bridge.invoke;

  // The states of Notification.permission.
  var PERMISSION_STATES = ["granted", "denied", "default"];

  var permission = "default";  // until the service has answered

  function text(value) {
    return value === undefined || value === null ? "" : String(value);
  }

  // Icons are addresses, relative to the page like in a browser.
  function iconAddress(icon) {
    if (icon === "") return "";
    try {
      return new URL(icon, document.baseURI).href;
    } catch (e) {
      return icon;
    }
  }

  function fire(notification, type) {
    var handler = notification["on" + type];
    if (typeof handler === "function") handler.call(notification, new Event(type));
  }

  function Notification(title, options) {
    if (!(this instanceof Notification))
      throw new TypeError("Failed to construct 'Notification': Please use the 'new' operator.");
    if (arguments.length === 0)
      throw new TypeError("Failed to construct 'Notification': 1 argument required, but only 0 present.");
    options = options || {};
    var self = this;
    this.title = String(title);
    this.body = text(options.body);
    this.icon = iconAddress(text(options.icon));
    this.tag = text(options.tag);
    this.data = options.data === undefined ? null : options.data;
    this.onclick = null;
    this.onshow = null;
    this.onerror = null;
    this.onclose = null;
    invoke("notification:notify", { title: this.title, body: this.body, icon: this.icon }).then(
      function () { fire(self, "show"); },
      function () { fire(self, "error"); });
  }
  Notification.prototype.close = function () {};

  Object.defineProperty(Notification, "permission", {
    enumerable: true,
    configurable: true,
    get: function () { return permission; },
  });

  Notification.requestPermission = function (callback) {
    return invoke("notification:request_permission").then(
      function (state) { return PERMISSION_STATES.indexOf(state) >= 0 ? state : "default"; },
      function () { return "denied"; }  // this page may not show notifications
    ).then(function (state) {
      permission = state;
      if (typeof callback === "function") callback(state);
      return state;
    });
  };

  try {
    Object.defineProperty(window, "Notification", { value: Notification, writable: true, configurable: true });
  } catch (e) {
    return;  // the page keeps the built-in one
  }

  // Where the question is refused (pages the service is not open to), nothing is written.
  invoke("notification:is_permission_granted").then(function (granted) {
    var state = granted === true ? "granted" : granted === false ? "denied" : "default";
    var current = window.Notification;
    if (current === Notification) {
      permission = state;
    } else if (current) {
      try {
        current.permission = state;
      } catch (e) {
        // a Notification whose permission cannot be written keeps its own
      }
    }
  }, function () {});
})();
