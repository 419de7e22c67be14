// Benchmark only, never shipped: put in front of every bundled page script of the
// vesk-bench-probes build (see bench/CMakeLists.txt), with a matching end call after it.
//
// window.__veskProbe times each script's top level at document start, and everything the
// script later runs through the listeners and observers that it (or one of its listeners)
// registers: the listeners of DOMContentLoaded apart from the rest, and the mutation observer
// callbacks. The page reads the totals with __veskProbe.report().
(function () {
  "use strict";
  if (window.__veskProbe) return;

  var now = performance.now.bind(performance);
  var totals = {};  // script -> {run, gap, dcl, events, observers, listeners}
  var order = [];
  var current = [];  // stack of the scripts whose code runs now
  var lastEnd = null;
  var wrappers = new WeakMap();  // listener -> {type+capture -> wrapper}

  function entry(name) {
    if (!totals[name]) {
      totals[name] = { run: 0, gap: 0, dcl: 0, events: 0, observers: 0, listeners: 0 };
      order.push(name);
    }
    return totals[name];
  }

  // Runs fn as script `name`, adding its time to field; nested calls of the same script's code
  // are counted once, by the outermost.
  function timed(name, field, fn, self, args) {
    if (current[current.length - 1] === name) return fn.apply(self, args);
    current.push(name);
    var t0 = now();
    try {
      return fn.apply(self, args);
    } finally {
      entry(name)[field] += now() - t0;
      current.pop();
    }
  }

  var nativeAdd = EventTarget.prototype.addEventListener;
  var nativeRemove = EventTarget.prototype.removeEventListener;

  function capture(options) {
    return typeof options === "boolean" ? options : !!(options && options.capture);
  }

  EventTarget.prototype.addEventListener = function (type, listener, options) {
    var owner = current[current.length - 1];
    if (!owner || !listener) return nativeAdd.call(this, type, listener, options);
    entry(owner).listeners += 1;
    var key = type + "/" + capture(options);
    var map = wrappers.get(listener);
    if (!map) wrappers.set(listener, (map = {}));
    if (!map[key]) {
      var field = type === "DOMContentLoaded" ? "dcl" : "events";
      map[key] = function () {
        var fn = typeof listener === "function" ? listener : listener.handleEvent;
        var self = typeof listener === "function" ? this : listener;
        return timed(owner, field, fn, self, arguments);
      };
    }
    return nativeAdd.call(this, type, map[key], options);
  };

  EventTarget.prototype.removeEventListener = function (type, listener, options) {
    var map = listener && wrappers.get(listener);
    var wrapper = map && map[type + "/" + capture(options)];
    return nativeRemove.call(this, type, wrapper || listener, options);
  };

  var NativeObserver = window.MutationObserver;
  if (typeof NativeObserver === "function") {
    var Observer = function MutationObserver(callback) {
      var owner = current[current.length - 1];
      if (!owner) return new NativeObserver(callback);
      return new NativeObserver(function () { return timed(owner, "observers", callback, this, arguments); });
    };
    Observer.prototype = NativeObserver.prototype;
    window.MutationObserver = Observer;
  }

  window.__veskProbe = {
    begin: function (name) {
      var t = now();
      var e = entry(name);
      current.length = 0;  // a script that threw left its name behind
      if (lastEnd !== null) e.gap += t - lastEnd;  // the engine's time between two scripts: mostly parsing
      current.push(name);
      e.t0 = t;
    },
    end: function (name) {
      var t = now();
      var e = entry(name);
      e.run += t - e.t0;
      lastEnd = t;
      if (current[current.length - 1] === name) current.pop();
    },
    report: function () {
      var out = {};
      order.forEach(function (name) {
        var e = totals[name];
        out[name] = { run: e.run, gap: e.gap, dcl: e.dcl, events: e.events, observers: e.observers,
                      listeners: e.listeners };
      });
      return out;
    },
  };
})();
