// The shell's link fallback: a link that opens a new browsing context ("_blank") and that no
// earlier handler stopped goes to the system's default handler for its address (the browser
// for web links, the mail or phone program for mailto: and tel:) instead of nowhere.
//
// The listener sits on the body in the bubbling phase, so the page's own handlers and the
// page behaviour script's capture-phase listener see the click first and may stop it.
//
// It also defines veskOpenOutside(address), with which the page scripts open an address
// outside the app after the user's click: it follows a link to the address with a target window
// name that the shell answers itself, in its navigation decision. The shell opens the address
// only when the engine saw the user's click or key behind it; a script on its own opens nothing
// that way.
(function () {
  "use strict";

  // The native open command's own rule for the addresses it hands to the desktop, filled in
  // when the script is injected: a click is cancelled only for an address that will open.
  var OPENABLE_ADDRESS = new RegExp("__VESK_OPENABLE_ADDRESS__");
  // The window name the shell takes as "open this outside the app", filled in likewise.
  var OUTSIDE_TARGET = "__VESK_OUTSIDE_TARGET__";

  // The built-ins as they are at document start, before the page's own scripts run.
  var createElement = Document.prototype.createElement;
  var clickElement = HTMLElement.prototype.click;

  function openable(address) {
    return typeof address === "string" && OPENABLE_ADDRESS.test(address);
  }

  // Asks the shell to open `address` outside the app; false (and nothing asked) for an address
  // the desktop is never given.
  function openOutside(address) {
    if (!openable(address)) return false;
    // A link outside the document: no listener of the page (nor of ours) sees its click.
    var link = createElement.call(document, "a");
    link.href = address;
    link.target = OUTSIDE_TARGET;
    link.rel = "noopener";
    clickElement.call(link);
    return true;
  }

  try {
    Object.defineProperty(window, "veskOpenOutside", { value: openOutside, enumerable: false });
  } catch (e) {
    // A page without it keeps the open command alone.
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
    if (event.isTrusted) {
      event.preventDefault();
      openOutside(address);
      return;
    }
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
