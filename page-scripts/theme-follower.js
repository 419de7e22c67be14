// Theme follower: reports the theme a page marks itself with ("dark" or "light") to the native
// side with update_theme_mode, so that the window's own appearance follows the page. Pages
// without an explicit marker are never reported.
//
// The page is checked 500 ms after it is parsed, 200 ms after the last of a burst of changes of
// the markers' attributes on the root element or the body, and at once whenever the system's
// colour scheme changes (the check still looks only at the page's markers).
(function () {
  "use strict";

  var FIRST_CHECK_MS = 500;
  var CHANGE_DEBOUNCE_MS = 200;
  var DARK_SCHEME_QUERY = "(prefers-color-scheme: dark)";
  var OBSERVED_ATTRIBUTES = ["class", "data-theme", "style"];

  // Where a page marks its theme: [element, how the marker is read]. Any dark marker makes
  // the page dark; otherwise any light marker makes it light.
  var THEME_MARKERS = [
    ["root", "class"],
    ["body", "class"],
    ["root", "data-theme"],
    ["body", "data-theme"],
    ["root", "color-scheme"],
  ];

  var MARKER_READERS = {
    "class": function (element, mode) { return element.classList.contains(mode); },
    "data-theme": function (element, mode) { return element.getAttribute("data-theme") === mode; },
    "color-scheme": function (element, mode) { return element.style.getPropertyValue("color-scheme") === mode; },
  };

  function markerElement(which) {
    return which === "root" ? document.documentElement : document.body;
  }

  function hasMarker(mode) {
    return THEME_MARKERS.some(function (marker) {
      var element = markerElement(marker[0]);
      return !!element && MARKER_READERS[marker[1]](element, mode);
    });
  }

  // "dark", "light" or "" for a page without a marker.
  function pageThemeMode() {
    if (hasMarker("dark")) return "dark";
    if (hasMarker("light")) return "light";
    return "";
  }

  function check() {
    var mode = pageThemeMode();
    var bridge = window.__VESK__;
    if (mode === "" || !bridge || typeof bridge.invoke !== "function") return;
    bridge.invoke("update_theme_mode", { mode: mode }).then(function () {}, function () {});
  }

  function start() {
    setTimeout(check, FIRST_CHECK_MS);

    var timer = null;
    if (typeof MutationObserver === "function") {
      var observer = new MutationObserver(function () {
        if (timer !== null) clearTimeout(timer);
        timer = setTimeout(function () {
          timer = null;
          check();
        }, CHANGE_DEBOUNCE_MS);
      });
      [document.documentElement, document.body].forEach(function (element) {
        if (element) observer.observe(element, { attributes: true, attributeFilter: OBSERVED_ATTRIBUTES });
      });
    }

    if (typeof window.matchMedia === "function") {
      var query = window.matchMedia(DARK_SCHEME_QUERY);
      if (typeof query.addEventListener === "function") query.addEventListener("change", check);
      else if (typeof query.addListener === "function") query.addListener(check);
    }
  }

  document.addEventListener("DOMContentLoaded", start);
})();
