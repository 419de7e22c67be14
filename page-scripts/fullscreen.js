// Fullscreen bridge: a page's standard fullscreen requests (a video player's fullscreen
// button) make the app's own window fullscreen.
//
// The document's fullscreen interface is replaced: a request asks the window to become
// fullscreen through the bridge (window.__VESK__) and stretches the requested element over the
// viewport on black; a request on the whole document (root or body) stretches the page's most
// relevant video instead. Leaving puts the element back where it stood, with the inline styles
// it had, and the window leaves fullscreen. The standard change events are sent so that players
// keep their own state right. A check every 500 ms notices when the user left fullscreen by the
// window's own means, and Escape leaves it too.
//
// A second request while another element is shown puts the first one back first (no events
// for it), then shows the second; the window stays fullscreen. A request for the element
// already shown does nothing.
(function () {
  "use strict";
  if (window.__VESK_FULLSCREEN_POLYFILL__) return;
  window.__VESK_FULLSCREEN_POLYFILL__ = true;

  var STYLE_ID = "vesk-fullscreen-style";
  var ELEMENT_CLASS = "vesk-fullscreen-element";
  var ACTIVE_CLASS = "vesk-fullscreen-active";
  var SETUP_POLL_MS = 100;
  var MONITOR_MS = 500;

  // Inline styles of the shown element that are put back when it leaves fullscreen.
  var SAVED_STYLES = ["position", "top", "left", "width", "height", "max-width", "max-height", "margin", "padding",
    "z-index", "background", "object-fit"];
  var CHANGE_EVENTS = ["fullscreenchange", "webkitfullscreenchange"];
  var ENABLED_GETTERS = ["fullscreenEnabled", "webkitFullscreenEnabled"];
  var ELEMENT_GETTERS = ["fullscreenElement", "webkitFullscreenElement", "webkitCurrentFullScreenElement"];
  var REQUEST_METHODS = ["requestFullscreen", "webkitRequestFullscreen", "webkitRequestFullScreen"];
  var EXIT_METHODS = ["exitFullscreen", "webkitExitFullscreen", "webkitCancelFullScreen"];

  var STYLE_RULES = [
    ["body." + ACTIVE_CLASS, "overflow: hidden !important;"],
    ["." + ELEMENT_CLASS, "position: fixed !important; top: 0 !important; left: 0 !important; " +
      "width: 100vw !important; height: 100vh !important; max-width: 100vw !important; max-height: 100vh !important; " +
      "margin: 0 !important; padding: 0 !important; z-index: 2147483647 !important; background: #000 !important; " +
      "object-fit: contain !important;"],
    ["." + ELEMENT_CLASS + " video", "width: 100% !important; height: 100% !important; object-fit: contain !important;"],
  ];

  var currentWindow = null;
  // The request in force: {requested, shown, styles, moved, parent, next}, or null.
  var current = null;
  var monitor = null;

  function noop() {}

  function ensureStyle() {
    if (document.getElementById(STYLE_ID)) return;
    var parent = document.head || document.documentElement;
    if (!parent) return;
    var style = document.createElement("style");
    style.id = STYLE_ID;
    style.textContent = STYLE_RULES.map(function (rule) { return rule[0] + " { " + rule[1] + " }"; }).join("\n");
    parent.appendChild(style);
  }

  // The video a request on the whole document shows: a playing one before a paused one, and
  // among those the largest; the first in document order on a tie.
  function chooseVideo() {
    var videos = document.getElementsByTagName("video");
    var choice = null;
    var choicePlaying = false;
    var choiceArea = -1;
    for (var i = 0; i < videos.length; i++) {
      var video = videos[i];
      var box = video.getBoundingClientRect();
      var area = box.width * box.height;
      var playing = !video.paused;
      if (choice === null || (playing && !choicePlaying) || (playing === choicePlaying && area > choiceArea)) {
        choice = video;
        choicePlaying = playing;
        choiceArea = area;
      }
    }
    return choice;
  }

  function saveStyles(element) {
    var saved = {};
    SAVED_STYLES.forEach(function (name) {
      saved[name] = [element.style.getPropertyValue(name), element.style.getPropertyPriority(name)];
    });
    return saved;
  }

  // Writes back the saved inline styles that the page changed meanwhile. Untouched ones are
  // left alone: a shorthand read back as "" may stand for longhands the element still has.
  function restoreStyles(element, saved) {
    SAVED_STYLES.forEach(function (name) {
      var value = saved[name][0];
      var priority = saved[name][1];
      if (element.style.getPropertyValue(name) === value && element.style.getPropertyPriority(name) === priority) return;
      if (value === "") element.style.removeProperty(name);
      else element.style.setProperty(name, value, priority);
    });
  }

  // Sends the change events for element: at the element, bubbling up to the document, or at
  // the document when the element is no longer in it.
  function fire(element) {
    var target = element && element.isConnected ? element : document;
    CHANGE_EVENTS.forEach(function (type) { target.dispatchEvent(new Event(type, { bubbles: true })); });
  }

  // Takes the styling off the shown element and puts it back where it stood.
  function restore(entry) {
    var shown = entry.shown;
    shown.classList.remove(ELEMENT_CLASS);
    if (document.body) document.body.classList.remove(ACTIVE_CLASS);
    restoreStyles(shown, entry.styles);
    if (!entry.moved) return;
    try {
      if (entry.next && entry.next.parentNode === entry.parent) entry.parent.insertBefore(shown, entry.next);
      else if (entry.parent && entry.parent.isConnected) entry.parent.appendChild(shown);
    } catch (e) {
      // The old place no longer takes it: it stays at the end of the body.
    }
  }

  function stopMonitor() {
    if (monitor !== null) clearInterval(monitor);
    monitor = null;
  }

  // Notices that the window left fullscreen by other means. Asking the window to become
  // fullscreen is answered before the window manager has done it, so only a window seen
  // fullscreen and then no longer counts as leaving.
  function startMonitor() {
    stopMonitor();
    var seenFullscreen = false;
    var entry = current;
    monitor = setInterval(function () {
      currentWindow.isFullscreen().then(function (fullscreen) {
        if (current !== entry) return;
        if (fullscreen) seenFullscreen = true;
        else if (seenFullscreen) leave().then(noop, noop);
      }, noop);
    }, MONITOR_MS);
  }

  function enter(element) {
    if (!(element instanceof Element) || !element.isConnected) {
      return Promise.reject(new TypeError("The element is not in the document."));
    }
    if (current && current.requested === element) return Promise.resolve();
    if (current) {
      stopMonitor();
      restore(current);
      current = null;
    }
    var root = document.documentElement;
    var body = document.body;
    var shown = element;
    if (element === root || element === body) shown = chooseVideo() || element;
    var entry = { requested: element, shown: shown, styles: saveStyles(shown), moved: false, parent: null, next: null };
    ensureStyle();
    shown.classList.add(ELEMENT_CLASS);
    if (body) {
      body.classList.add(ACTIVE_CLASS);
      if (shown.parentNode !== body && shown !== root && shown !== body && !shown.contains(body)) {
        entry.parent = shown.parentNode;
        entry.next = shown.nextSibling;
        entry.moved = true;
        body.appendChild(shown);
      }
    }
    current = entry;
    currentWindow.setFullscreen(true).then(function () {
      if (current !== entry) return;
      startMonitor();
      fire(element);
    }, noop);
    return Promise.resolve();
  }

  function leave() {
    var entry = current;
    if (!entry) return Promise.resolve();
    stopMonitor();
    restore(entry);
    current = null;
    return currentWindow.setFullscreen(false).then(function () {
      fire(entry.requested);
    });
  }

  function install() {
    ENABLED_GETTERS.forEach(function (name) {
      Object.defineProperty(document, name, { get: function () { return true; }, configurable: true });
    });
    ELEMENT_GETTERS.forEach(function (name) {
      Object.defineProperty(document, name, {
        get: function () { return current ? current.requested : null; },
        configurable: true,
      });
    });
    REQUEST_METHODS.forEach(function (name) {
      Object.defineProperty(Element.prototype, name, {
        value: function () { return enter(this); },
        writable: true,
        configurable: true,
      });
    });
    EXIT_METHODS.forEach(function (name) {
      Object.defineProperty(document, name, {
        value: function () { return leave(); },
        writable: true,
        configurable: true,
      });
    });
    document.addEventListener("keydown", function (event) {
      if (event.key === "Escape" && current) leave().then(noop, noop);
    }, true);
  }

  // The members are replaced as soon as the bridge is there (at once: its script runs first),
  // so that a player never sees the engine's own ones; the style sheet goes into the head
  // once there is one.
  function setUp() {
    var bridge = window.__VESK__;
    if (!bridge || !bridge.window || typeof bridge.window.getCurrentWindow !== "function") {
      setTimeout(setUp, SETUP_POLL_MS);
      return;
    }
    currentWindow = bridge.window.getCurrentWindow();
    install();
    if (document.head) ensureStyle();
    else document.addEventListener("DOMContentLoaded", ensureStyle);
  }

  setUp();
})();
