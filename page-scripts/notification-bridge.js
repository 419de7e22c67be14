// Notification and badge bridge: the page's Notification object and the navigator's
// setAppBadge/clearAppBadge, over the app's notification and badge commands. Installed at once
// at document start, so that the site's own scripts already find them. A page without the app's
// page API gets nothing and keeps its own.
(function () {
  "use strict";

  // The largest count the badge shows.
  var MAX_BADGE_COUNT = 99999;

  // How long after a notification a focus of the window counts as a click on it: a desktop
  // without notification actions focuses the app when the user clicks the notification, and
  // tells us nothing else.
  var NOTIFICATION_CLICK_WINDOW_MS = 5000;

  // Notifications whose click, close and end this document still hears about; a page that
  // makes more keeps the newest (the older ones still show, and close() still ends them on the
  // page's side).
  var MAX_OPEN_NOTIFICATIONS = 64;

  // The event the app dispatches on the window when the desktop reports on a notification:
  // detail is "click\n<id>" or "close\n<id>".
  var NATIVE_EVENT = "vesk-notification";

  // A badge count as the badge commands take it: a whole number from 1 to 99999, or undefined
  // for "no badge" (0 or less).
  function normalizeBadgeCount(count) {
    if (typeof count !== "number" || !isFinite(count)) {
      throw new TypeError("Badge count must be a finite number.");
    }
    var whole = Math.floor(count);
    return whole > 0 ? Math.min(whole, MAX_BADGE_COUNT) : undefined;
  }

  var invoke;
  try {
    var api = window.__VESK__;
    invoke = api && api.core && api.core.invoke;
  } catch (e) {
    invoke = undefined;
  }
  if (typeof invoke !== "function") return;

  var permission = "granted";
  var lastNotificationTime = 0;
  var lastNotification = null;
  var pageManagedBadge = false;
  var autoBadgeActive = false;
  var open = new Map();  // id -> notification, oldest first
  var state = new WeakMap();  // notification -> {id, handlers, clickListeners}
  var EVENT_TYPES = ["click", "show", "close", "error"];

  // The badge commands' promises resolve to nothing, whether the native side managed or not.
  function badgeCommand(command, args) {
    return invoke(command, args).then(function () {}, function () {});
  }

  function raiseAutoBadge() {
    if (pageManagedBadge) return Promise.resolve();
    autoBadgeActive = true;
    return badgeCommand("increment_dock_badge");
  }

  // The first click or key press after notifications clears the count they raised.
  function onInteraction() {
    if (pageManagedBadge || !autoBadgeActive) return;
    autoBadgeActive = false;
    badgeCommand("clear_dock_badge");
  }
  document.addEventListener("click", onInteraction, true);
  document.addEventListener("keydown", onInteraction, true);

  // Icons that are paths on the page's own site become full addresses for the desktop.
  function iconAddress(icon) {
    if (icon === undefined || icon === null || icon === "") return "";
    icon = String(icon);
    return icon.charAt(0) === "/" ? location.origin + icon : icon;
  }

  function text(value) {
    return value === undefined || value === null ? "" : String(value);
  }

  // A random name for a notification, so that the next document in this view never takes the
  // name of one this document made.
  function newId() {
    var bytes = new Uint8Array(12);
    crypto.getRandomValues(bytes);
    return Array.prototype.map.call(bytes, function (b) { return (b + 256).toString(16).slice(1); }).join("");
  }

  // Fires `type` on the notification (its on<type> handler and its listeners); whether the
  // page cancelled it.
  function fire(notification, type) {
    var event = new Event(type, { cancelable: type === "click" });
    try {
      EventTarget.prototype.dispatchEvent.call(notification, event);
    } catch (e) {
      console.error(e);
    }
    return event.defaultPrevented;
  }

  function forget(notification) {
    var own = state.get(notification);
    if (!own || open.get(own.id) !== notification) return false;
    open.delete(own.id);
    return true;
  }

  function remember(notification) {
    var own = state.get(notification);
    open.set(own.id, notification);
    if (open.size > MAX_OPEN_NOTIFICATIONS) open.delete(open.keys().next().value);
  }

  function hasClickHandler(notification) {
    var own = state.get(notification);
    return typeof own.handlers.click === "function" || own.clickListeners > 0;
  }

  // The page's Notification: an event target with the standard members. Works with and
  // without `new`.
  function Notification(title, options) {
    if (!new.target) return new Notification(title, options);
    if (arguments.length === 0)
      throw new TypeError("Failed to construct 'Notification': 1 argument required, but only 0 present.");
    var self = Reflect.construct(EventTarget, [], new.target);
    options = options || {};
    var own = { id: newId(), handlers: {}, clickListeners: 0 };
    state.set(self, own);
    EVENT_TYPES.forEach(function (type) {
      EventTarget.prototype.addEventListener.call(self, type, function (event) {
        var handler = own.handlers[type];
        if (typeof handler === "function" && handler.call(self, event) === false) event.preventDefault();
      });
    });
    var fields = {
      // The desktop takes texts only; the Web API reads any title as text, so do we.
      title: typeof title === "string" ? title : text(title),
      body: text(options.body),
      icon: iconAddress(options.icon),
      tag: text(options.tag),
      data: options.data === undefined ? null : options.data,
      silent: options.silent === true,
      requireInteraction: options.requireInteraction === true,
      lang: text(options.lang),
      dir: text(options.dir) || "auto",
    };
    Object.keys(fields).forEach(function (key) {
      Object.defineProperty(self, key, { value: fields[key], enumerable: true });
    });

    lastNotificationTime = Date.now();
    lastNotification = self;
    // A notification with the tag of an open one takes its place, without a close event.
    if (fields.tag !== "") {
      open.forEach(function (other) {
        if (other.tag === fields.tag) forget(other);
      });
    }
    remember(self);
    var sendOptions = { id: own.id };
    if (fields.tag !== "") sendOptions.tag = fields.tag;
    if (fields.silent) sendOptions.silent = true;
    if (fields.requireInteraction) sendOptions.requireInteraction = true;
    var params = { title: fields.title, body: fields.body, icon: fields.icon };
    invoke("send_notification", { params: params, options: sendOptions }).then(function () {
      return raiseAutoBadge().then(function () { fire(self, "show"); });
    }, function () {
      // Not shown: no badge, and the page hears of it.
      forget(self);
      fire(self, "error");
    });
    return self;
  }
  Notification.prototype = Object.create(EventTarget.prototype, {
    constructor: { value: Notification, writable: true, configurable: true },
  });
  EVENT_TYPES.forEach(function (type) {
    Object.defineProperty(Notification.prototype, "on" + type, {
      enumerable: true,
      configurable: true,
      get: function () {
        var own = state.get(this);
        return own && typeof own.handlers[type] === "function" ? own.handlers[type] : null;
      },
      set: function (handler) {
        var own = state.get(this);
        if (own) own.handlers[type] = typeof handler === "function" ? handler : null;
      },
    });
  });
  Notification.prototype.addEventListener = function (type, listener, options) {
    var own = state.get(this);
    if (own && type === "click" && listener) own.clickListeners += 1;
    return EventTarget.prototype.addEventListener.call(this, type, listener, options);
  };
  // Ends the desktop notification; the close event follows.
  Notification.prototype.close = function () {
    var self = this;
    var own = state.get(self);
    if (!own || !forget(self)) return;
    if (lastNotification === self) lastNotification = null;
    var closed = function () { fire(self, "close"); };
    invoke("close_notification", { id: own.id }).then(closed, closed);
  };

  Object.defineProperty(Notification, "permission", {
    enumerable: true,
    configurable: true,
    get: function () { return permission; },
    set: function (value) { permission = value; },
  });
  Notification.maxActions = 0;

  Notification.requestPermission = function (callback) {
    var answer = "granted";
    if (typeof callback === "function") {
      Promise.resolve().then(function () { callback(answer); });
    }
    return Promise.resolve(answer);
  };

  // The desktop's word on a notification: a click (the window comes forward unless the page
  // cancels it) or its end.
  window.addEventListener(NATIVE_EVENT, function (event) {
    var detail = String(event.detail);
    var cut = detail.indexOf("\n");
    var what = detail.slice(0, cut);
    var notification = open.get(detail.slice(cut + 1));
    if (!notification) return;
    if (what === "click") {
      // This is its click: the focus that follows is none.
      if (lastNotification === notification) lastNotification = null;
      if (fire(notification, "click")) event.preventDefault();
    } else if (what === "close") {
      forget(notification);
      if (lastNotification === notification) lastNotification = null;
      fire(notification, "close");
    }
  });

  // Without the desktop's word, the window gaining the focus soon after a notification counts
  // as a click on it.
  window.addEventListener("focus", function () {
    var notification = lastNotification;
    if (!notification || !hasClickHandler(notification)) return;
    if (Date.now() - lastNotificationTime >= NOTIFICATION_CLICK_WINDOW_MS) return;
    lastNotification = null;
    fire(notification, "click");
  });

  try {
    Object.defineProperty(window, "Notification", {
      value: Notification,
      writable: true,
      configurable: true,
    });
  } catch (e) {
    // The page keeps the built-in Notification.
  }

  function setAppBadge(count) {
    if (count === undefined) {
      pageManagedBadge = true;
      autoBadgeActive = false;
      return badgeCommand("set_dock_badge_label", { label: "\u2022" });
    }
    var normalized;
    try {
      normalized = normalizeBadgeCount(count);
    } catch (e) {
      return Promise.reject(e);
    }
    autoBadgeActive = false;
    if (normalized === undefined) {
      pageManagedBadge = false;
      return badgeCommand("clear_dock_badge");
    }
    pageManagedBadge = true;
    return badgeCommand("set_dock_badge", { count: normalized });
  }

  function clearAppBadge() {
    pageManagedBadge = false;
    autoBadgeActive = false;
    return badgeCommand("clear_dock_badge");
  }

  try {
    Object.defineProperty(navigator, "setAppBadge", { value: setAppBadge, writable: true, configurable: true });
    Object.defineProperty(navigator, "clearAppBadge", { value: clearAppBadge, writable: true, configurable: true });
  } catch (e) {
    // The page keeps the navigator as it is.
  }
})();
