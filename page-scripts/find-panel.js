// Find in page: a small bar over the page that highlights the matches of the typed text,
// counts them and steps through them. Published as window.veskFind (open, close, next,
// previous, search, getState, getFindShortcutAction); the menu's Find entries and the
// keyboard handler below call it.
//
// The feature exists only when window.veskConfig.enable_find is exactly true. Otherwise the
// same API is published in an inert form and nothing else is done: no style, panel, listener
// or observer.
//
// Matches are painted with CSS custom highlights where the engine has them, which leaves the
// page's tree untouched; elsewhere each match is wrapped in a <mark data-vesk-find> element.
(function () {
  "use strict";
  if (window.__VESK_FIND_SCRIPT__) return;
  window.__VESK_FIND_SCRIPT__ = true;

  var PANEL_ID = "vesk-find-panel";
  var STYLE_ID = "vesk-find-style";
  var MARK_ATTR = "data-vesk-find";
  var ACTIVE_ATTR = "data-vesk-find-active";
  var COUNTER_ATTR = "data-vesk-find-counter";
  var STATUS_ATTR = "data-vesk-find-status";
  var MATCH_HIGHLIGHT = "vesk-find-match";
  var ACTIVE_HIGHLIGHT = "vesk-find-active";
  var MAX_MATCHES = 1000;
  var SEARCH_DEBOUNCE_MS = 120;
  var NO_RESULTS = "No results";
  var PANEL_LABEL = "Find in page";

  // Elements whose text is never searched (local names, lower case).
  var SKIPPED_TAGS = ["script", "style", "noscript", "input", "textarea", "select", "option"];

  // The panel's buttons, in order: text, title and accessible name, the member they call.
  var PANEL_BUTTONS = [
    ["<", "Find Previous", "previous"],
    [">", "Find Next", "next"],
    ["x", "Close Find", "close"],
  ];

  // Shortcut keys, taken with the platform's shortcut modifier (Command on macOS, Control
  // elsewhere) and without Alt: key in lower case -> [action without Shift, action with Shift].
  var SHORTCUT_KEYS = {
    f: ["open", ""],
    g: ["next", "previous"],
  };
  var MAC_USER_AGENT = /macintosh|mac os x/i;

  var FONT_FAMILY = '-apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif';
  var PANEL = "#" + PANEL_ID;
  var MATCH_BACKGROUND = "rgba(255, 214, 10, 0.58)";
  var ACTIVE_BACKGROUND = "rgba(255, 149, 0, 0.9)";

  // The style sheet: [selector, declarations]; the dark rules sit in the dark-scheme query.
  var STYLE_RULES = [
    [PANEL, "position: fixed; top: 14px; right: 14px; z-index: 2147483647; display: none; align-items: center; " +
      "gap: 6px; box-sizing: border-box; min-width: 278px; max-width: min(420px, calc(100vw - 28px)); " +
      "padding: 8px; border: 1px solid rgba(0, 0, 0, 0.14); border-radius: 8px; " +
      "background: rgba(255, 255, 255, 0.96); color: #1f2328; box-shadow: 0 10px 26px rgba(0, 0, 0, 0.18); " +
      "font: 13px/1.4 " + FONT_FAMILY + "; backdrop-filter: blur(16px); -webkit-backdrop-filter: blur(16px);"],
    [PANEL + '[data-visible="true"]', "display: flex;"],
    [PANEL + " input", "min-width: 0; flex: 1 1 auto; height: 28px; box-sizing: border-box; " +
      "border: 1px solid rgba(0, 0, 0, 0.16); border-radius: 6px; padding: 0 8px; background: #fff; " +
      "color: #1f2328; font: inherit; outline: none;"],
    [PANEL + " input:focus", "border-color: #3b82f6; box-shadow: 0 0 0 2px rgba(59, 130, 246, 0.16);"],
    [PANEL + " [" + COUNTER_ATTR + "]", "flex: 0 0 auto; min-width: 42px; color: #5f6b7a; text-align: center; " +
      "font-size: 12px; white-space: nowrap;"],
    [PANEL + " button", "flex: 0 0 auto; width: 28px; height: 28px; border: 0; border-radius: 6px; " +
      "background: transparent; color: #30363d; font: 15px/1 " + FONT_FAMILY + "; cursor: pointer;"],
    [PANEL + " button:hover", "background: rgba(0, 0, 0, 0.08);"],
    [PANEL + " [" + STATUS_ATTR + "]", "position: absolute; left: 10px; top: calc(100% + 4px); color: #d1242f; " +
      "font-size: 12px; white-space: nowrap;"],
    ["::highlight(" + MATCH_HIGHLIGHT + ")", "background-color: " + MATCH_BACKGROUND + "; color: inherit;"],
    ["::highlight(" + ACTIVE_HIGHLIGHT + ")", "background-color: " + ACTIVE_BACKGROUND + "; color: inherit;"],
    ["mark[" + MARK_ATTR + "]", "background: " + MATCH_BACKGROUND + "; color: inherit; padding: 0;"],
    ["mark[" + MARK_ATTR + "][" + ACTIVE_ATTR + "]", "background: " + ACTIVE_BACKGROUND + ";"],
  ];
  var DARK_STYLE_RULES = [
    [PANEL, "border-color: rgba(255, 255, 255, 0.16); background: rgba(31, 35, 40, 0.94); color: #f0f3f6; " +
      "box-shadow: 0 10px 26px rgba(0, 0, 0, 0.36);"],
    [PANEL + " input", "border-color: rgba(255, 255, 255, 0.18); background: rgba(255, 255, 255, 0.08); color: #f0f3f6;"],
    [PANEL + " [" + COUNTER_ATTR + "]", "color: #b7c0cc;"],
    [PANEL + " button", "color: #f0f3f6;"],
    [PANEL + " button:hover", "background: rgba(255, 255, 255, 0.12);"],
  ];

  var config = window.veskConfig;
  var state = {
    enabled: !!config && typeof config === "object" && config.enable_find === true,
    panel: null,
    input: null,
    counter: null,
    status: null,
    matches: [],
    activeIndex: -1,
    query: "",
    truncated: false,
    domMarks: [],
    observer: null,
    searchTimer: null,
    isOpen: false,
    customHighlights: false,  // how the current matches are painted
    returnFocus: null,  // the page's element that had the focus when the bar opened
  };

  function getState() {
    return {
      enabled: state.enabled,
      isOpen: state.isOpen,
      query: state.query,
      matchCount: state.matches.length,
      activeIndex: state.activeIndex,
      truncated: state.truncated,
    };
  }

  if (!state.enabled) {
    var inert = function () { return getState(); };
    window.veskFind = Object.freeze({
      open: inert,
      close: inert,
      next: inert,
      previous: inert,
      search: inert,
      getState: inert,
      getFindShortcutAction: function () { return ""; },
    });
    return;
  }

  var skipped = Object.create(null);
  SKIPPED_TAGS.forEach(function (tag) { skipped[tag] = true; });

  // ---- searchable text -------------------------------------------------------------------

  // An element whose text, with all of its subtree, is not searched.
  function isExcluded(element) {
    if (element === state.panel) return true;
    var name = element.localName;
    if (name && skipped[name.toLowerCase()] === true) return true;
    if (element.isContentEditable === true || element.getAttribute("contenteditable") === "true") return true;
    return element.hidden === true || element.getAttribute("aria-hidden") === "true";
  }

  // Calls visit(textNode) for every non-empty searchable text node under the body, in document
  // order, until visit returns false. Excluded elements are skipped with their whole subtree,
  // which is the same as testing every ancestor of every text node, at the cost of one test per
  // element.
  function forEachSearchableText(visit) {
    var body = document.body;
    if (!body) return;
    for (var up = body; up; up = up.parentElement) if (isExcluded(up)) return;
    var node = body.firstChild;
    while (node) {
      var type = node.nodeType;
      if (type === 1 && node.firstChild && !isExcluded(node)) {
        node = node.firstChild;
        continue;
      }
      if (type === 3 && node.data.length > 0 && visit(node) === false) return;
      while (!node.nextSibling) {
        node = node.parentNode;
        if (!node || node === body) return;
      }
      node = node.nextSibling;
    }
  }

  // ---- matching ----------------------------------------------------------------------------

  function fold(text) { return text.toLocaleLowerCase(); }

  // Folds text one code point at a time, with the offset in the text of every unit of the
  // result (and one past the end). Used for the rare text whose folding changes its length
  // (a dotted capital I folds to two units), where offsets in the folded text would otherwise
  // point at the wrong characters of the page's text.
  function foldWithOffsets(text) {
    var folded = "";
    var offsets = [];
    for (var i = 0; i < text.length;) {
      var code = text.charCodeAt(i);
      var size = code >= 0xd800 && code <= 0xdbff && i + 1 < text.length ? 2 : 1;
      var piece = fold(text.slice(i, i + size));
      for (var k = 0; k < piece.length; k++) offsets.push(i);
      folded += piece;
      i += size;
    }
    offsets.push(text.length);
    return { folded: folded, offsets: offsets };
  }

  // Matches of the query in document order: {node, start, end, range, mark}. Non-overlapping,
  // each inside one text node, at most MAX_MATCHES. The range (custom highlights) or the mark
  // (fallback) is made when the match is painted: live ranges made for every match would have
  // to be updated by the engine at every split of a text node while marks are inserted.
  function collectMatches(query) {
    var found = { matches: [], truncated: false };
    var needle = fold(String(query));
    if (needle === "") return found;
    var pieceNeedle = null;  // the query folded code point by code point, made when needed

    function add(node, start, end) {
      found.matches.push({ node: node, start: start, end: end, range: null, mark: null });
      if (found.matches.length < MAX_MATCHES) return true;
      found.truncated = true;
      return false;
    }

    forEachSearchableText(function (node) {
      var text = node.data;
      var folded = fold(text);
      var at;
      if (folded.length === text.length) {
        for (at = folded.indexOf(needle); at !== -1; at = folded.indexOf(needle, at + needle.length)) {
          if (!add(node, at, at + needle.length)) return false;
        }
        return true;
      }
      if (pieceNeedle === null) pieceNeedle = foldWithOffsets(String(query)).folded;
      if (pieceNeedle === "") return true;
      var map = foldWithOffsets(text);
      var lastEnd = 0;
      for (at = map.folded.indexOf(pieceNeedle); at !== -1; at = map.folded.indexOf(pieceNeedle, at + pieceNeedle.length)) {
        var start = map.offsets[at];
        var stop = at + pieceNeedle.length;
        // A match ending inside the folding of one character takes that whole character.
        while (stop < map.folded.length && map.offsets[stop] === map.offsets[stop - 1]) stop++;
        var end = map.offsets[stop];
        if (start < lastEnd || end <= start) continue;
        lastEnd = end;
        if (!add(node, start, end)) return false;
      }
      return true;
    });
    return found;
  }

  // ---- highlights --------------------------------------------------------------------------

  function customHighlightsAvailable() {
    return typeof CSS !== "undefined" && !!CSS && !!CSS.highlights && typeof CSS.highlights.set === "function" &&
      typeof Highlight === "function";
  }

  // Runs change() with the document observer paused, so that the find feature's own marks
  // never look like a change of the page.
  function withoutObserver(change) {
    var observer = state.observer;
    if (observer) {
      observer.takeRecords();
      observer.disconnect();
    }
    try {
      change();
    } finally {
      if (observer && observer === state.observer && document.body) observe(observer);
    }
  }

  // Wraps the text of a match in a mark; null when its text node no longer holds it. The text
  // before the match stays in the page's own node, which keeps its identity.
  function wrapMatch(match) {
    var node = match.node;
    var parent = node.parentNode;
    if (!parent || match.end > node.length || match.start >= match.end) return null;
    if (match.end < node.length) node.splitText(match.end);
    var text = match.start > 0 ? node.splitText(match.start) : node;
    var mark = document.createElement("mark");
    mark.setAttribute(MARK_ATTR, "");
    parent.insertBefore(mark, text);
    mark.appendChild(text);
    return mark;
  }

  function highlightMatches() {
    if (state.customHighlights) {
      var all = new Highlight();
      state.matches.forEach(function (match) {
        try {
          var range = document.createRange();
          range.setStart(match.node, match.start);
          range.setEnd(match.node, match.end);
          match.range = range;
          all.add(range);
        } catch (e) {
          // the match stays without a highlight
        }
      });
      CSS.highlights.set(MATCH_HIGHLIGHT, all);
      showActive();
      return;
    }
    withoutObserver(function () {
      // Within one text node, wrap from the last match to the first, so that the offsets of
      // the earlier ones stay valid while the node is split.
      for (var i = state.matches.length - 1; i >= 0; i--) {
        var match = state.matches[i];
        var mark = null;
        try {
          mark = wrapMatch(match);
        } catch (e) {
          mark = null;
        }
        if (!mark) continue;  // this match stays without a mark
        match.mark = mark;
        state.domMarks.push(mark);
      }
    });
    showActive();
  }

  function activeMatch() {
    return state.activeIndex >= 0 ? state.matches[state.activeIndex] || null : null;
  }

  // Paints the active match apart from the others.
  function showActive() {
    var active = activeMatch();
    if (state.customHighlights) {
      var highlight = active && active.range ? new Highlight(active.range) : new Highlight();
      highlight.priority = 1;
      CSS.highlights.set(ACTIVE_HIGHLIGHT, highlight);
      return;
    }
    state.domMarks.forEach(function (mark) { mark.removeAttribute(ACTIVE_ATTR); });
    if (active && active.mark) active.mark.setAttribute(ACTIVE_ATTR, "");
  }

  function clearHighlights() {
    if (typeof CSS !== "undefined" && CSS && CSS.highlights && typeof CSS.highlights.delete === "function") {
      CSS.highlights.delete(MATCH_HIGHLIGHT);
      CSS.highlights.delete(ACTIVE_HIGHLIGHT);
    }
    var marks;
    try {
      marks = Array.prototype.slice.call(document.querySelectorAll("mark[" + MARK_ATTR + "]"));
    } catch (e) {
      marks = state.domMarks.slice();
    }
    state.domMarks = [];
    if (marks.length === 0) return;
    withoutObserver(function () {
      var parents = [];
      // The mark's own children go back in its place (the page's text nodes keep their
      // identity), and the pieces are merged again.
      marks.forEach(function (mark) {
        var parent = mark.parentNode;
        if (!parent) return;
        while (mark.firstChild) parent.insertBefore(mark.firstChild, mark);
        parent.removeChild(mark);
        if (parents.indexOf(parent) === -1) parents.push(parent);
      });
      parents.forEach(function (parent) { parent.normalize(); });
    });
  }

  // ---- counter and scrolling ---------------------------------------------------------------

  function updateCounter() {
    if (!state.counter) return;
    var total = state.matches.length;
    var current = state.activeIndex >= 0 && total > 0 ? state.activeIndex + 1 : 0;
    state.counter.textContent = current + "/" + total + (state.truncated ? "+" : "");
    state.status.textContent = state.query !== "" && total === 0 ? NO_RESULTS : "";
  }

  function scrollToActive() {
    var active = activeMatch();
    if (!active) return;
    var target = active.mark || active.node.parentElement;
    if (target && typeof target.scrollIntoView === "function") {
      target.scrollIntoView({ block: "center", inline: "nearest" });
    }
  }

  // ---- searching ---------------------------------------------------------------------------

  function cancelPendingSearch() {
    if (state.searchTimer !== null) clearTimeout(state.searchTimer);
    state.searchTimer = null;
  }

  function runSearch(query) {
    state.query = query === undefined ? state.query : String(query);
    clearHighlights();
    state.matches = [];
    state.activeIndex = -1;
    state.truncated = false;
    if (state.query !== "") {
      var found = collectMatches(state.query);
      state.matches = found.matches;
      state.truncated = found.truncated;
      state.activeIndex = state.matches.length > 0 ? 0 : -1;
      state.customHighlights = customHighlightsAvailable();
      highlightMatches();
    }
    updateCounter();
    scrollToActive();
  }

  function debouncedSearch(query) {
    cancelPendingSearch();
    state.searchTimer = setTimeout(function () {
      state.searchTimer = null;
      runSearch(query);
    }, SEARCH_DEBOUNCE_MS);
  }

  // Makes the following (delta 1) or preceding (delta -1) match active, wrapping around. Text
  // typed but not searched yet (the debounce has not run) is searched first, and then its
  // first match is the one shown: stepping past it would skip a match the user never saw.
  function step(delta) {
    if (state.input && state.input.value !== "" &&
        (state.query === "" || (state.searchTimer !== null && state.input.value !== state.query))) {
      cancelPendingSearch();
      runSearch(state.input.value);
      return getState();
    }
    var count = state.matches.length;
    if (count === 0) return getState();
    state.activeIndex = ((state.activeIndex + delta) % count + count) % count;
    showActive();
    updateCounter();
    scrollToActive();
    return getState();
  }

  // ---- document observer -------------------------------------------------------------------

  function observe(observer) {
    observer.observe(document.body, { childList: true, characterData: true, subtree: true });
  }

  function isOwnChange(record) {
    return !!state.panel && state.panel.contains(record.target);
  }

  function startObserver() {
    if (state.observer || !document.body || typeof MutationObserver !== "function") return;
    state.observer = new MutationObserver(function (records) {
      if (!state.isOpen || state.query === "") return;
      for (var i = 0; i < records.length; i++) {
        if (!isOwnChange(records[i])) {
          debouncedSearch(state.query);
          return;
        }
      }
    });
    observe(state.observer);
  }

  function stopObserver() {
    if (!state.observer) return;
    state.observer.disconnect();
    state.observer = null;
  }

  // ---- panel -------------------------------------------------------------------------------

  // Under a title bar laid over the page the panel sits below it, clear of its window buttons:
  // the native side gives the bar's height (veskTitleBarHeight, defined before the page's own
  // scripts run); anything else there is ignored.
  function titleBarRules() {
    var height = window.veskTitleBarHeight;
    if (typeof height !== "number" || !(height > 0 && height <= 200)) return [];
    return [[PANEL, "top: " + (14 + Math.ceil(height)) + "px;"]];
  }

  function styleText() {
    function rules(list, indent) {
      return list.map(function (rule) { return indent + rule[0] + " { " + rule[1] + " }"; }).join("\n");
    }
    return rules(STYLE_RULES.concat(titleBarRules()), "") + "\n@media (prefers-color-scheme: dark) {\n" +
      rules(DARK_STYLE_RULES, "  ") + "\n}\n";
  }

  function ensureStyle() {
    if (document.getElementById(STYLE_ID)) return;
    var style = document.createElement("style");
    style.id = STYLE_ID;
    style.textContent = styleText();
    (document.head || document.body || document.documentElement).appendChild(style);
  }

  function createPanel() {
    var panel = document.createElement("div");
    panel.id = PANEL_ID;
    panel.setAttribute("role", "search");
    panel.setAttribute("aria-label", PANEL_LABEL);

    var input = document.createElement("input");
    input.type = "search";
    input.setAttribute("autocomplete", "off");
    input.spellcheck = false;
    input.placeholder = "Find";
    input.setAttribute("aria-label", PANEL_LABEL);
    panel.appendChild(input);  // its keys and input: onFieldEvent

    var counter = document.createElement("span");
    counter.setAttribute(COUNTER_ATTR, "");
    counter.textContent = "0/0";
    panel.appendChild(counter);

    var members = { previous: previous, next: next, close: close };
    PANEL_BUTTONS.forEach(function (spec) {
      var button = document.createElement("button");
      button.type = "button";
      button.textContent = spec[0];
      button.title = spec[1];
      button.setAttribute("aria-label", spec[1]);
      button.addEventListener("click", function () { members[spec[2]](); });
      panel.appendChild(button);
    });

    var status = document.createElement("span");
    status.setAttribute(STATUS_ATTR, "");
    panel.appendChild(status);

    state.panel = panel;
    state.input = input;
    state.counter = counter;
    state.status = status;
  }

  // ---- API ---------------------------------------------------------------------------------

  function open() {
    var focused = document.activeElement;
    if (!state.input || focused !== state.input) state.returnFocus = focused;
    ensureStyle();
    if (!state.panel) createPanel();
    // A page that rebuilt its body took the panel with it: put it back.
    if (!state.panel.isConnected) (document.body || document.documentElement).appendChild(state.panel);
    state.panel.setAttribute("data-visible", "true");
    state.isOpen = true;
    startObserver();
    var input = state.input;
    requestAnimationFrame(function () {
      if (!state.isOpen) return;
      input.focus();
      input.select();
    });
    if (input.value !== "") {
      cancelPendingSearch();
      runSearch(input.value);
    } else {
      updateCounter();
    }
    return getState();
  }

  function close() {
    cancelPendingSearch();
    state.isOpen = false;
    if (state.panel) state.panel.removeAttribute("data-visible");
    clearHighlights();
    stopObserver();
    state.matches = [];
    state.activeIndex = -1;
    state.truncated = false;
    updateCounter();
    returnFocus();
    return getState();
  }

  // The field gives the focus back to the element of the page that had it before the bar opened
  // (the body when that is gone), so that the page's own keys work again at once.
  function returnFocus() {
    var back = state.returnFocus;
    state.returnFocus = null;
    if (!state.input || document.activeElement !== state.input) return;
    state.input.blur();
    if (back && back !== document.body && back.isConnected && typeof back.focus === "function") {
      try {
        back.focus({ preventScroll: true });
      } catch (e) {
        // the body keeps the focus
      }
    }
  }

  function next() { return step(1); }

  function previous() { return step(-1); }

  function search(query) {
    var text = query === undefined || query === null ? "" : String(query);
    if (state.input) state.input.value = text;
    cancelPendingSearch();
    runSearch(text);
    return getState();
  }

  function getFindShortcutAction(event) {
    if (!event) return "";
    var mac = MAC_USER_AGENT.test(navigator.userAgent);
    var modifier = mac ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
    if (!modifier || event.altKey || typeof event.key !== "string") return "";
    var key = event.key.toLowerCase();
    if (!Object.prototype.hasOwnProperty.call(SHORTCUT_KEYS, key)) return "";
    return SHORTCUT_KEYS[key][event.shiftKey ? 1 : 0];
  }

  var api = Object.freeze({
    open: open,
    close: close,
    next: next,
    previous: previous,
    search: search,
    getState: getState,
    getFindShortcutAction: getFindShortcutAction,
  });
  window.veskFind = api;

  // ---- keys of the find field --------------------------------------------------------------

  // Every key and text-input event of the field ends here, in the window's capture phase: this
  // listener is added at document start, before any of the page's, so none of the page's
  // listeners (on the window or the document, in either phase) sees what is typed into the bar.
  // A site with single-key shortcuts would otherwise take letters of the query, or Escape. The
  // default actions stay, so the text still goes into the field. The bar's own keys are handled
  // here: Enter and Shift+Enter, Escape, the find shortcuts, and the keyboard layer's shortcut
  // table (zoom, reload, ...), which would not see these keys either.
  var FIELD_EVENTS = ["keydown", "keypress", "keyup", "beforeinput", "input", "compositionstart",
                      "compositionupdate", "compositionend"];

  function onFieldKeyDown(event) {
    if (event.isComposing) return;
    var action = getFindShortcutAction(event);
    if (action !== "") {
      event.preventDefault();
      api[action]();
    } else if (event.key === "Enter") {
      event.preventDefault();
      if (event.shiftKey) previous(); else next();
    } else if (event.key === "Escape") {
      event.preventDefault();
      close();
    } else if (window.keyboardShortcutsReady === true && typeof window.onShortcutKeyDown === "function") {
      window.onShortcutKeyDown(event);
    }
  }

  function onFieldEvent(event) {
    var input = state.input;
    // The field sits in the page's own tree, so an event that starts in it has it as its target.
    if (!input || event.target !== input) return;
    event.stopImmediatePropagation();
    if (event.type === "keydown") {
      onFieldKeyDown(event);
    } else if (event.type === "keyup") {
      if (window.keyboardShortcutsReady === true && typeof window.onShortcutKeyUp === "function") {
        window.onShortcutKeyUp(event);
      }
    } else if (event.type === "input") {
      debouncedSearch(input.value);
    }
  }

  FIELD_EVENTS.forEach(function (type) { window.addEventListener(type, onFieldEvent, true); });

  document.addEventListener("keydown", function (event) {
    var action = getFindShortcutAction(event);
    if (action === "") return;
    event.preventDefault();
    event.stopPropagation();
    api[action]();
  }, true);
})();
