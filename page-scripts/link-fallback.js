// The shell's link fallback: a link that opens a new browsing context ("_blank") and that no
// earlier handler stopped goes to the system's default handler for its address (the browser
// for web links, the mail or phone program for mailto: and tel:) instead of nowhere.
//
// The listener sits on the body in the bubbling phase, so the page's own handlers and the
// page behaviour script's capture-phase listener see the click first and may stop it.
(function () {
  "use strict";

  // The native open command's own rule for the addresses it hands to the desktop, filled in
  // when the script is injected: a click is cancelled only for an address that will open.
  var OPENABLE_ADDRESS = new RegExp("__VESK_OPENABLE_ADDRESS__");

  function openable(address) {
    return typeof address === "string" && OPENABLE_ADDRESS.test(address);
  }

  // The first "a" element at or above the click's target; only that one counts.
  function enclosingLink(node) {
    for (; node; node = node.parentNode) {
      if (node.nodeType === 1 && node.localName === "a") return node;
    }
    return null;
  }

  function onClick(event) {
    var link = enclosingLink(event.target);
    if (!link) return;
    var address = link.href;
    if (!openable(address) || link.target !== "_blank") return;
    var bridge = window.__VESK__;
    if (!bridge || typeof bridge.invoke !== "function") return;
    event.preventDefault();
    // The outcome is not used: a refused address simply does not open.
    bridge.invoke("shell:open", { path: address }).catch(function () {});
  }

  function install() {
    if (document.body) document.body.addEventListener("click", onClick, false);
  }

  if (document.readyState === "interactive" || document.readyState === "complete") {
    install();
  } else {
    document.addEventListener("DOMContentLoaded", install, { once: true });
  }
})();
