// Toast: a short status message in a dark box at the lower right corner of the page, shown by
// the native side with veskToast(message) (download started, saved, failed).
//
// Every call adds its own box: boxes shown in quick succession lie on top of each other, the
// latest on top, and each fades out on its own schedule. veskToast exists from DOMContentLoaded
// on, when there is a body to add the box to.
(function () {
  "use strict";

  // Inline declarations of one box.
  var TOAST_STYLE = {
    "max-width": "60%",
    "min-width": "80px",
    "padding": "0 12px",
    "height": "32px",
    "color": "rgb(255, 255, 255)",
    "line-height": "32px",
    "text-align": "center",
    "border-radius": "8px",
    "position": "fixed",
    "bottom": "24px",
    "right": "28px",
    "z-index": "999999",
    "background": "rgba(0, 0, 0,.8)",
    "font-size": "13px",
  };
  var TOAST_CLASS = "vesk-toast";
  var TOAST_VISIBLE_MS = 3000;  // shown this long before it starts to fade
  var TOAST_FADE_S = 0.5;       // then fades out over this time and is removed

  function veskToast(message) {
    var box = document.createElement("div");
    box.className = TOAST_CLASS;
    box.innerHTML = message;
    for (var property in TOAST_STYLE) box.style.setProperty(property, TOAST_STYLE[property]);
    (document.body || document.documentElement).appendChild(box);

    setTimeout(function () {
      box.style.transition = "transform " + TOAST_FADE_S + "s ease-in, opacity " + TOAST_FADE_S + "s ease-in";
      box.style.opacity = "0";
      setTimeout(function () { box.remove(); }, TOAST_FADE_S * 1000);
    }, TOAST_VISIBLE_MS);
  }

  document.addEventListener("DOMContentLoaded", function () {
    window.veskToast = veskToast;
  });
})();
