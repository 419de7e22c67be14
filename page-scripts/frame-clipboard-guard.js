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

  var reject = Promise.reject.bind(Promise);
  var NotAllowed = DOMException;
  function refuse() {
    return reject(new NotAllowed("Reading the clipboard is not allowed in this frame", "NotAllowedError"));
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
  // The command name is turned into text once, here, and that text is both what is checked and
  // what the engine is given: an object whose text changes from one reading to the next cannot
  // pass the check as one command and run as another. Everything the check uses is taken now,
  // before the document's scripts can replace it, and nothing it does looks anything up on a
  // prototype the document can change: a regular expression's test would call the document's
  // RegExp.prototype.exec, and push or an index assignment on an array would reach the
  // document's Array.prototype (a replaced push, a setter for "1") with the checked name at hand.
  var execCommand = Document.prototype.execCommand;
  var apply = Reflect.apply;
  var toText = String;
  var toLower = String.prototype.toLowerCase;
  var slice = String.prototype.slice;
  // Every command that reads the clipboard ("paste", "pasteAndMatchStyle", "pasteAsPlainText",
  // "pasteAsQuotation") starts with "paste"; the engine matches names whatever their case.
  function readsClipboard(name) {
    return apply(slice, apply(toLower, name, []), [0, 5]) === "paste";
  }
  if (typeof execCommand === "function") {
    lock(Document.prototype, "execCommand", function execCommand_(command, showUI, value) {
      var name = toText(command);
      if (readsClipboard(name)) return false;
      // Array literals make their elements own properties, without asking any prototype.
      var count = arguments.length;
      var args = count > 2 ? [name, showUI, value] : count > 1 ? [name, showUI] : [name];
      return apply(execCommand, this, args);
    });
  }
})();
