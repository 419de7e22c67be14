// Keyboard layer: what the app does with keys inside every page of every window. Runs at
// document start, after window.veskConfig and before the page's own scripts.
//
// At its top level it defines a small table of in-page shortcuts (three of them run the page
// zoom of zoom.js) and paste as plain text. The menu evaluates triggerPasteAsPlainText() in the
// page, so it exists from the start. The shortcut listener is added at once, the others by the
// document-ready handler.

// In-page shortcuts, by the key event's `key` text (compared exactly, so "R" is not "r"). They
// run on the key press with Ctrl (Windows and Linux user agents) or Command (Mac user agents),
// whichever key is let go first, as a browser's do; a held key's repeats run them again.
var shortcuts = {
  "[": function () { window.history.back(); },
  "]": function () { window.history.forward(); },
  "-": function () { zoomOut(); },
  "=": function () { zoomIn(); },
  "+": function () { zoomIn(); },
  "0": function () { setZoom("100%"); },
  "r": function () { window.location.reload(); },
  "ArrowUp": function () { window.scrollTo(0, 0); },
  "ArrowDown": function () { window.scrollTo(0, document.body ? document.body.scrollHeight : 0); },
};

var PASTE_AS_PLAIN_TEXT_MS = 100;

// The user agent as the script found it at document start: the page's own scripts may redefine
// navigator.userAgent later, which must not change how keys behave.
var keyboardUserAgent = String(navigator.userAgent || "");
var keyboardUsesCtrl = /windows|linux/i.test(keyboardUserAgent);
var keyboardUsesMeta = /macintosh|mac os x/i.test(keyboardUserAgent);

// True for 100 ms after triggerPasteAsPlainText: every paste in that time arrives as plain text.
var pasteAsPlainTextPending = false;
var pasteAsPlainTextTimer = null;

// True once the shortcut listener is added, at document start (never with
// `disabled_web_shortcuts`). The find bar hands the keys of its field to the table only then.
var keyboardShortcutsReady = false;

// The physical keys (the event's `code`) whose press ran a shortcut and that are still down:
// their release is cancelled too, so the page sees the whole key as taken.
var shortcutKeysDown = Object.create(null);

// Pastes the clipboard as plain text: raises the flag that the paste listener looks at and has
// the web view paste. The flag comes down 100 ms after the latest trigger; the timer is set
// before the paste so that nothing can leave it up.
function triggerPasteAsPlainText() {
  pasteAsPlainTextPending = true;
  if (pasteAsPlainTextTimer !== null) clearTimeout(pasteAsPlainTextTimer);
  pasteAsPlainTextTimer = setTimeout(function () {
    pasteAsPlainTextTimer = null;
    pasteAsPlainTextPending = false;
  }, PASTE_AS_PLAIN_TEXT_MS);
  document.execCommand("paste");
}

// Runs the table's entry for the event's key, if it has one; true when it did.
function handleShortcut(event) {
  var key = event.key;
  if (typeof key !== "string" || !Object.prototype.hasOwnProperty.call(shortcuts, key)) return false;
  event.preventDefault();
  shortcuts[key]();
  return true;
}

// Key-press listener: the shortcut table with the platform's modifier. Only that modifier is
// looked at; Shift or Alt held as well changes the key text, not whether the table is asked.
// Acting on the press makes one press one action whatever the order of the releases: the
// modifier let go a moment before the key is how many people type, and how tools send chords.
function onShortcutKeyDown(event) {
  var acted = false;
  if (keyboardUsesCtrl && event.ctrlKey && handleShortcut(event)) acted = true;
  if (keyboardUsesMeta && event.metaKey && handleShortcut(event)) acted = true;
  if (acted && typeof event.code === "string" && event.code !== "") shortcutKeysDown[event.code] = true;
}

// Key-release listener: the release of a key whose press ran a shortcut is cancelled as well,
// and runs nothing.
function onShortcutKeyUp(event) {
  var code = event.code;
  if (typeof code !== "string" || code === "" || shortcutKeysDown[code] !== true) return;
  delete shortcutKeysDown[code];
  event.preventDefault();
}

// Capture-phase paste listener: while the paste flag is up, the paste goes in as plain text and
// no other listener sees it. The flag stays up until its timer ends.
function onPlainTextPaste(event) {
  if (!pasteAsPlainTextPending) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  var data = event.clipboardData;
  var text = data ? data.getData("text/plain") : "";
  if (text) document.execCommand("insertText", false, text);
}

// Capture-phase key-press listener: keys that an input method is composing with ("Process", as
// the Enter that confirms a composition) do not reach the page's own key handlers. Their default
// action stays, so the input method still gets them.
function onInputMethodKeyDown(event) {
  if (event.key === "Process") event.stopPropagation();
}

// The shortcut listeners go in at once, before the page's own scripts, so that the table acts
// from the document's first key on. The app hands a table chord to the page first; a press the
// page did not cancel (no listener, shortcuts off) comes back to the app, whose menu then acts
// on it. A page without the page API object (a document that loaded this script by itself) gets
// no listener.
if (window.__VESK__ && (window.veskConfig || {}).disabled_web_shortcuts !== true) {
  document.addEventListener("keydown", onShortcutKeyDown);
  document.addEventListener("keyup", onShortcutKeyUp);
  keyboardShortcutsReady = true;
}

// Document ready: the rest of the keyboard layer's listeners, again only for a page with the
// page API object.
document.addEventListener("DOMContentLoaded", function () {
  if (!window.__VESK__) return;
  document.addEventListener("paste", onPlainTextPaste, true);
  document.addEventListener("keydown", onInputMethodKeyDown, true);
});
