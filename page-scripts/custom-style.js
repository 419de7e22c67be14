// Adds the build's custom style sheet to every page once the document is parsed.
// The placeholder below is replaced at start-up by the style text as a JSON string.
(function () {
  var css = __VESK_CUSTOM_CSS__;
  if (!css) return;
  window.addEventListener("DOMContentLoaded", function () {
    var style = document.createElement("style");
    style.textContent = css;
    document.head.appendChild(style);
  });
})();
