// Adds the build's custom style sheet (the style sheets listed under "inject" in vesk.json,
// joined when the app is built) to every page once the document is parsed.
// The placeholder below is replaced at start-up by the style text as a JSON string.
(function () {
  "use strict";
  var css = __VESK_CUSTOM_CSS__;
  if (!css) return;
  window.addEventListener("DOMContentLoaded", function () {
    if (!document.head) return;
    var style = document.createElement("style");
    style.textContent = css;
    document.head.appendChild(style);
  });
})();
