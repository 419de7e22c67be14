// Clipboard guard for frames: WebKit asks the app about a clipboard read without saying which
// frame reads, so the question would name the top site and its remembered answer would serve an
// embedded site as well. Documents of another origin than the window's top one (cross-origin frames,
// and the blank frames and pop-ups such a document opens) therefore cannot read the clipboard:
// navigator.clipboard.read() and readText() reject with NotAllowedError and
// document.execCommand("paste") and its variants do nothing. Writes are untouched.
//
// Runs at document start in every frame of the page's own world, before the document's scripts,
// and in every new blank frame as soon as it exists, so no untouched copy of these functions is
// left for a document to take from another window.
(function () {
  "use strict";

  // True when `win` (a window of this document's origin) sits under a top document of another
  // origin, or was opened by such a window of this origin.
  function foreign(win, depth) {
    if (!win || depth > 16) return false;
    try {
      void win.top.location.href;  // throws when the top is of another origin
    } catch (e) {
      return true;
    }
    var opener = null;
    try {
      opener = win.opener;
      if (opener === null || opener === win) return false;
      void opener.document;  // throws for an opener of another origin: that one asks in its own name
    } catch (e) {
      return false;
    }
    return foreign(opener, depth + 1);
  }
  if (!foreign(window, 0)) return;

  function refuse() {
    return Promise.reject(new DOMException("Reading the clipboard is not allowed in this frame", "NotAllowedError"));
  }
  function lock(object, name, value) {
    try {
      Object.defineProperty(object, name, {value: value, writable: false, configurable: false, enumerable: false});
    } catch (e) {
      // already locked
    }
  }
  if (typeof Clipboard === "function") {
    lock(Clipboard.prototype, "read", function read() { return refuse(); });
    lock(Clipboard.prototype, "readText", function readText() { return refuse(); });
  }
  var execCommand = Document.prototype.execCommand;
  if (typeof execCommand === "function") {
    lock(Document.prototype, "execCommand", function execCommand_(command) {
      if (/^paste/i.test(String(command))) return false;
      return execCommand.apply(this, arguments);
    });
  }
})();
