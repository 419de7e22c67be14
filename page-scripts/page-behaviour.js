// Page behaviour script: what the app does inside every page of every window. Runs at document
// start, after window.veskConfig and before the page's own scripts.
//
// At its top level it defines the globals below (the menu evaluates zoomIn(), zoomOut(),
// setZoom('100%') and triggerPasteAsPlainText() in the page, so they must exist from the start),
// and registers the document-ready handler.

// ---------------------------------------------------------------------------------------------
// Keyboard: shortcut table, zoom with its memory per site, paste as plain text.
// ---------------------------------------------------------------------------------------------

// In-page shortcuts, by the key event's `key` text (compared exactly, so "R" is not "r"). They
// run on key release with Ctrl (Windows and Linux user agents) or Command (Mac user agents).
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

// Zoom texts are percentages such as "110%"; the last one applied is kept in the site's local
// storage, so every origin shown in the window has its own zoom.
var ZOOM_STORAGE_KEY = "htmlZoom";
var ZOOM_STEP = 10;
var ZOOM_MIN = 30;
var ZOOM_MAX = 200;
var PASTE_AS_PLAIN_TEXT_MS = 100;

// The user agent as the script found it at document start: the page's own scripts may redefine
// navigator.userAgent later, which must not change how keys and zoom behave.
var keyboardUserAgent = String(navigator.userAgent || "");
var keyboardIsWindowsAgent = /windows/i.test(keyboardUserAgent);
var keyboardUsesCtrl = /windows|linux/i.test(keyboardUserAgent);
var keyboardUsesMeta = /macintosh|mac os x/i.test(keyboardUserAgent);

// True for 100 ms after triggerPasteAsPlainText: every paste in that time arrives as plain text.
var pasteAsPlainTextPending = false;
var pasteAsPlainTextTimer = null;

// True once the document-ready handler has set up the keyboard layer, shortcut listener or not.
// From then on the app leaves the shortcut table's chords to this page rather than running the
// menu's accelerators for them on the key press.
var keyboardLayerReady = false;

// Applies a zoom text and remembers it for the site. On a Windows user agent the body is scaled
// (and stretched so that it still fills the window); elsewhere the root element's CSS zoom is set
// and the page is told its viewport changed.
function setZoom(zoom) {
  var text = String(zoom);
  var factor = parseFloat(text) / 100;
  if (keyboardIsWindowsAgent) {
    var body = document.body;
    if (body) {  // none yet when called before the document has one; the stored text applies later
      body.style.transform = "scale(" + factor + ")";
      body.style.transformOrigin = "top left";
      body.style.width = 100 / factor + "%";
      body.style.height = 100 / factor + "%";
    }
  } else {
    document.documentElement.style.zoom = text;
    window.dispatchEvent(new Event("resize"));
  }
  window.localStorage.setItem(ZOOM_STORAGE_KEY, text);
}

// The whole percent at the start of a zoom text; 100 when it has none (the site's own scripts
// can store anything under the same key, and a step from a text without a number would give
// "NaN%" forever after).
function zoomPercent(text) {
  var percent = parseInt(text, 10);
  return isFinite(percent) ? percent : 100;
}

function zoomCommon(change) {
  var current = window.localStorage.getItem(ZOOM_STORAGE_KEY) || "100%";
  setZoom(change(current));
}

function zoomIn() {
  zoomCommon(function (current) { return Math.min(zoomPercent(current) + ZOOM_STEP, ZOOM_MAX) + "%"; });
}

function zoomOut() {
  zoomCommon(function (current) { return Math.max(zoomPercent(current) - ZOOM_STEP, ZOOM_MIN) + "%"; });
}

// At document ready: the zoom stored for this site, else the configured zoom when it changes
// anything. Local storage may refuse access; the caller catches that.
function setDefaultZoom() {
  var stored = window.localStorage.getItem(ZOOM_STORAGE_KEY);
  if (stored) {
    setZoom(stored);
    return;
  }
  var config = window.veskConfig || {};
  var zoom = config.zoom;
  if (typeof zoom === "number" && isFinite(zoom) && zoom !== 0 && zoom !== 100) setZoom(zoom + "%");
}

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

function handleShortcut(event) {
  var key = event.key;
  if (typeof key !== "string" || !Object.prototype.hasOwnProperty.call(shortcuts, key)) return;
  event.preventDefault();
  shortcuts[key]();
}

// Key-release listener: the shortcut table with the platform's modifier. Only that modifier is
// looked at; Shift or Alt held as well changes the key text, not whether the table is asked.
function onShortcutKeyUp(event) {
  if (keyboardUsesCtrl && event.ctrlKey) handleShortcut(event);
  if (keyboardUsesMeta && event.metaKey) handleShortcut(event);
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

// ---------------------------------------------------------------------------------------------
// Download detection: file-type lists, file names, language, error report.
// ---------------------------------------------------------------------------------------------

var DOWNLOADABLE_FILE_EXTENSIONS = {
  documents: ["pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "rtf", "odt", "ods", "odp",
              "pages", "numbers", "key", "epub", "mobi"],
  archives: ["zip", "rar", "7z", "tar", "gz", "gzip", "bz2", "xz", "lzma", "deb", "rpm", "pkg", "msi",
             "exe", "dmg", "apk", "ipa"],
  data: ["json", "xml", "csv", "sql", "db", "sqlite", "yaml", "yml", "toml", "ini", "cfg", "conf", "log"],
  code: ["js", "ts", "jsx", "tsx", "css", "scss", "sass", "less", "sh", "bat", "ps1"],
  fonts: ["ttf", "otf", "woff", "woff2", "eot"],
  design: ["ai", "psd", "sketch", "fig", "xd"],
  system: ["iso", "img", "bin", "torrent", "jar", "war", "indd", "fla", "swf", "raw"],
};

var ALL_DOWNLOADABLE_EXTENSIONS = [].concat(
  DOWNLOADABLE_FILE_EXTENSIONS.documents, DOWNLOADABLE_FILE_EXTENSIONS.archives,
  DOWNLOADABLE_FILE_EXTENSIONS.data, DOWNLOADABLE_FILE_EXTENSIONS.code,
  DOWNLOADABLE_FILE_EXTENSIONS.fonts, DOWNLOADABLE_FILE_EXTENSIONS.design,
  DOWNLOADABLE_FILE_EXTENSIONS.system);

var PREVIEWABLE_MEDIA_EXTENSIONS = [
  "png", "jpg", "jpeg", "gif", "webp", "svg", "bmp", "tiff", "tif", "avif", "heic", "heif",
  "mp4", "webm", "mov", "m4v", "mkv", "avi", "ogv",
  "mp3", "wav", "ogg", "flac", "aac", "m4a",
];

var DOWNLOAD_PATH_PATTERNS = ["/download/", "/files/", "/attachments/", "/assets/", "/releases/", "/dist/"];

function getUserLanguage() {
  return navigator.language || navigator.userLanguage || undefined;
}

function isChineseLanguage(language) {
  if (arguments.length === 0) language = getUserLanguage();
  if (typeof language !== "string" || language === "") return false;
  return language.indexOf("zh") === 0 || language.indexOf("CN") !== -1 ||
         language.indexOf("TW") !== -1 || language.indexOf("HK") !== -1;
}

function showDownloadError(filename) {
  var chinese = isChineseLanguage();
  var message = (chinese ? "下载失败: " : "Download failed: ") + filename;
  if (typeof window.Notification === "function" && window.Notification.permission === "granted") {
    new window.Notification(chinese ? "下载错误" : "Download Error", { body: message });
  } else {
    console.error(message);
  }
}

function getExtension(url) {
  try {
    var path = new URL(url).pathname;
    var dot = path.lastIndexOf(".");
    return dot === -1 ? "" : path.slice(dot + 1).toLowerCase();
  } catch (e) {
    return "";
  }
}

function isPreviewableMedia(url) {
  return PREVIEWABLE_MEDIA_EXTENSIONS.indexOf(getExtension(url)) !== -1;
}

function isDownloadableFile(url) {
  var extension = getExtension(url);
  if (PREVIEWABLE_MEDIA_EXTENSIONS.indexOf(extension) !== -1) return false;
  var parsed;
  try {
    parsed = new URL(url);
  } catch (e) {
    return false;
  }
  if (parsed.searchParams.has("download") || parsed.searchParams.has("attachment")) return true;
  if (ALL_DOWNLOADABLE_EXTENSIONS.indexOf(extension) !== -1) return true;
  var path = parsed.pathname.toLowerCase();
  return DOWNLOAD_PATH_PATTERNS.some(function (pattern) { return path.indexOf(pattern) !== -1; });
}

// Generated names carry the time: 2025-01-31T08-05-09-123Z.
function downloadTimestamp() {
  return new Date().toISOString().replace(/[:.]/g, "-");
}

// The extension of a generated image name: the subtype of a "data:image/" address (up to ";"
// or ","; "png" when that is empty or not a plain token), else the first word of the list
// found anywhere in the address.
function generatedImageExtension(url) {
  if (url.indexOf("data:image/") === 0) {
    var subtype = url.slice(11).split(/[;,]/)[0].toLowerCase();
    if (subtype === "svg+xml") return "svg";
    return /^[a-z0-9.+-]{1,16}$/.test(subtype) ? subtype : "png";
  }
  var words = [["jpg", "jpg"], ["jpeg", "jpg"], ["png", "png"], ["gif", "gif"], ["webp", "webp"],
               ["svg", "svg"]];
  for (var i = 0; i < words.length; i++) {
    if (url.indexOf(words[i][0]) !== -1) return words[i][1];
  }
  return "png";
}

function getFilenameFromUrl(url) {
  var name;
  try {
    var path = new URL(url).pathname;
    name = path.slice(path.lastIndexOf("/") + 1);
  } catch (e) {
    return "image-" + downloadTimestamp() + ".png";
  }
  if (name !== "" && name.indexOf(".") !== -1) return name;
  return "image-" + downloadTimestamp() + "." + generatedImageExtension(String(url));
}

function isSpecialDownload(url) {
  return typeof url === "string" && (url.indexOf("blob") === 0 || url.indexOf("data") === 0);
}

function isDownloadRequired(url, link, event) {
  var download = link && link.getAttribute ? link.getAttribute("download") : null;
  if (download) return true;
  if (event && (event.metaKey || event.ctrlKey)) return true;
  return isDownloadableFile(url);
}

function triggerNativeDownload(url, filename) {
  var link = document.createElement("a");
  link.style.display = "none";
  link.href = url;
  link.setAttribute("download", filename || "");
  (document.body || document.documentElement).appendChild(link);
  link.click();
  link.remove();
}

// ---------------------------------------------------------------------------------------------
// Links and scripted windows: the capture-phase click listener and window.open.
// ---------------------------------------------------------------------------------------------

// (links section)

// The page's own window.open, saved when the replacement below is installed.
var originalWindowOpen = null;

// Pop-up features for a sign-in page opened from a link while new windows are on.
var AUTH_POPUP_FEATURES = "width=1200,height=800,scrollbars=yes,resizable=yes";

// A link's raw href attribute, trimmed; anything but a text gives "".
function normalizeAnchorHref(rawHref) {
  return typeof rawHref === "string" ? rawHref.trim() : "";
}

// Script and in-page links ("javascript:", "#..."): never routed by this script.
function shouldBypassVeskLinkHandling(rawHref) {
  var href = normalizeAnchorHref(rawHref).toLowerCase();
  if (href === "") return false;
  return href.indexOf("javascript:") === 0 || href.indexOf("#") === 0;
}

// A host's root domain: its last two labels ("mail.example.com" -> "example.com").
function rootDomain(hostname) {
  var labels = hostname.split(".");
  return labels.length < 2 ? hostname : labels.slice(-2).join(".");
}

// Whether an address belongs to the site the page is on now (or to the one at `pageUrl`): the
// same host or the same root domain. An address without a host name (mailto:, tel:, ...)
// never does.
function isSameDomain(url, pageUrl) {
  var target, page;
  try {
    target = new URL(url);
    page = new URL(pageUrl === undefined ? window.location.href : pageUrl);
  } catch (e) {
    return false;
  }
  if (target.hostname === "") return false;
  if (target.hostname === page.hostname) return true;
  return rootDomain(target.hostname) === rootDomain(page.hostname);
}

// Compiles the configured internal address pattern once; null when there is none or it is bad.
function compileInternalUrlRegex(config) {
  var source = config && config.internal_url_regex;
  if (typeof source !== "string" || source === "") return null;
  try {
    return new RegExp(source);
  } catch (e) {
    console.log("[Vesk] Invalid internal_url_regex pattern:", e);
    return null;
  }
}

// Whether an address stays in the app: the configured pattern decides when there is one (a
// miss is final), else the domain rule.
function isInternalUrl(url, internalUrlRegex) {
  if (internalUrlRegex) {
    try {
      return internalUrlRegex.test(url);
    } catch (e) {
      console.log("[Vesk] Error testing internal_url_regex:", e);
      return isSameDomain(url);
    }
  }
  return isSameDomain(url);
}

// Hands an address to the system's default handler through the shell's open command. Blob and
// data addresses belong to this page alone and are never sent.
function handleExternalLink(url, invoke) {
  if (typeof url !== "string" || url.indexOf("blob") === 0 || url.indexOf("data") === 0) {
    console.warn("Cannot open special URL with shell:", url);
    return;
  }
  if (typeof invoke !== "function") invoke = window.__VESK__.core.invoke;
  invoke("shell:open", { path: url }).catch(function (error) {
    console.log("Failed to open URL with shell:", url, error);
  });
}

// The sign-in script's checks, looked up when they are needed (that script runs after this one).
function isAuthLinkCheck(url) {
  return typeof window.isAuthLink === "function" && window.isAuthLink(url) === true;
}

function isAuthPopupCheck(url, name) {
  return typeof window.isAuthPopup === "function" && window.isAuthPopup(url, name) === true;
}

function callOriginalWindowOpen(args) {
  return (originalWindowOpen || window.open).apply(window, args);
}

// Adds the capture-phase click listener for links (with its download step).
function installLinkClickListener(invoke, currentWindow, config, internalUrlRegex) {
  var forceInternal = config.force_internal_navigation === true;

  function takeOver(event) {
    event.preventDefault();
    event.stopImmediatePropagation();
  }

  function navigateHere(url) {
    window.location.href = url;
  }

  function detectAnchorElementClick(event) {
    // 1. and 2. The nearest link at or above an element.
    var target = event.target;
    if (!target || typeof target.closest !== "function") return;
    var link = target.closest("a");
    // An SVG link's href is not a text: such links keep their default behaviour.
    if (!link || typeof link.href !== "string" || link.href === "") return;
    // 3. Script and in-page links.
    if (shouldBypassVeskLinkHandling(link.getAttribute("href") || "")) return;
    // 4.
    var linkTarget = link.target;
    var url;
    try {
      url = new URL(link.href).href;
    } catch (e) {
      return;
    }
    // 5. Sign-in links stay in the app.
    if (isAuthLinkCheck(url)) {
      console.log("[Vesk] Handling OAuth navigation in-app:", url);
      if (config.new_window) {
        takeOver(event);
        var opened = callOriginalWindowOpen([url, "_blank", AUTH_POPUP_FEATURES]);
        if (!opened) navigateHere(url);
      }
      return;
    }
    // 6. A new browsing context: internal ones are left to the page and the shell.
    if (linkTarget === "_blank") {
      if (forceInternal) {
        takeOver(event);
        navigateHere(url);
      } else if (!isInternalUrl(url, internalUrlRegex)) {
        takeOver(event);
        handleExternalLink(url, invoke);
      }
      return;
    }
    // 7. "_new" always leaves the app unless navigation is forced inside.
    if (linkTarget === "_new") {
      if (forceInternal) {
        takeOver(event);
        navigateHere(url);
      } else {
        event.preventDefault();
        handleExternalLink(url, invoke);
      }
      return;
    }
    // 8. Downloads: blob and data addresses are left to the web view's own download.
    if (isDownloadRequired(url, link, event)) {
      if (isSpecialDownload(url)) return;
      takeOver(event);
      var filename = link.getAttribute("download") || getFilenameFromUrl(url);
      // What the user learns about the download is the native side's to tell.
      invoke("download_file", { params: { url: url, filename: filename, language: getUserLanguage() } })
        .catch(function () {});
      return;
    }
    // 9. The same browsing context.
    if (linkTarget === "" || linkTarget === "_self") {
      if (isPreviewableMedia(url)) return;
      if (!isInternalUrl(url, internalUrlRegex) && !forceInternal) {
        takeOver(event);
        handleExternalLink(url, invoke);
      }
    }
    // 10. Frame names, "_parent", "_top": left alone.
  }

  document.addEventListener("click", detectAnchorElementClick, true);
}

// Replaces window.open with the routing of scripted windows.
function replaceWindowOpen(invoke, config, internalUrlRegex) {
  var forceInternal = config.force_internal_navigation === true;
  originalWindowOpen = window.open;
  window.open = function open(url, name, features) {
    var args = arguments;
    // No address at all: a blank window the page means to fill itself.
    if (url === undefined || (typeof url === "string" && url.trim() === "")) return callOriginalWindowOpen(args);
    var href = normalizeAnchorHref(url);
    // 1. A fragment of this page.
    if (href.indexOf("#") === 0) {
      window.location.href = new URL(href, window.location.href).href;
      return window;
    }
    // 2. and 3. Script addresses and sign-in pop-ups go to the built-in as they are.
    if (shouldBypassVeskLinkHandling(url)) return callOriginalWindowOpen(args);
    if (isAuthPopupCheck(url, name)) return callOriginalWindowOpen(args);
    // 4. Relative to the page's origin and path.
    var absolute;
    try {
      absolute = new URL(url, window.location.origin + window.location.pathname).href;
    } catch (e) {
      return callOriginalWindowOpen(args);
    }
    // 5. and 6.
    if (!isInternalUrl(absolute, internalUrlRegex) && !forceInternal) {
      handleExternalLink(absolute, invoke);
      return null;
    }
    return callOriginalWindowOpen([absolute, name, features]);
  };
}

// ---------------------------------------------------------------------------------------------
// Drag strip for a window without a title bar.
// ---------------------------------------------------------------------------------------------

// The drag strip "vesk-top-dom": an empty block at the end of the body. The style script gives
// it its place (a 20 px band across the top) only when the title bar is drawn over the page;
// elsewhere it has no height and is never hit.
function installDragStrip(currentWindow) {
  var strip = document.getElementById("vesk-top-dom");
  if (!strip) {
    // A document without a body (an SVG or XML document) has no room for the strip.
    if (!document.body) return;
    strip = document.createElement("div");
    strip.id = "vesk-top-dom";
    document.body.appendChild(strip);
  }
  strip.addEventListener("touchstart", function () {
    currentWindow.startDragging();
  });
  strip.addEventListener("mousedown", function (event) {
    event.preventDefault();
    // The primary button alone, and not the second press of a double click (that one is
    // the double click's, which toggles full screen).
    if (event.buttons === 1 && event.detail !== 2) currentWindow.startDragging();
  });
  strip.addEventListener("dblclick", function () {
    currentWindow.isFullscreen().then(function (fullscreen) {
      currentWindow.setFullscreen(!fullscreen);
    });
  });
}

// ---------------------------------------------------------------------------------------------
// Context menu for images, videos, background images and links.
// ---------------------------------------------------------------------------------------------

var MENU_CONFIG = {
  id: "vesk-context-menu",
  minWidth: "120px",
  borderRadius: "6px",
  fontSize: "13px",
  zIndex: 999999,
  fontFamily: "-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif",
  itemPadding: "8px 16px",
  itemLineHeight: 1.2,
  itemBorderRadius: "3px",
  itemTransition: "background-color 0.1s ease",
};

var MENU_THEMES = {
  dark: {
    background: "#2d2d2d",
    border: "1px solid #404040",
    color: "#ffffff",
    shadow: "0 4px 16px rgba(0, 0, 0, 0.4)",
    hoverBackground: "#404040",
  },
  light: {
    background: "#ffffff",
    border: "1px solid #e0e0e0",
    color: "#333333",
    shadow: "0 4px 16px rgba(0, 0, 0, 0.15)",
    hoverBackground: "#d0d0d0",
  },
};

var MENU_TEXTS = {
  chinese: {
    downloadImage: "下载图片",
    downloadVideo: "下载视频",
    downloadFile: "下载文件",
    copyAddress: "复制地址",
    openInBrowser: "浏览器打开",
  },
  english: {
    downloadImage: "Download Image",
    downloadVideo: "Download Video",
    downloadFile: "Download File",
    copyAddress: "Copy Address",
    openInBrowser: "Open in Browser",
  },
};

// An address made absolute against the page, as the page itself loads it; absolute ones
// (data: and blob: included) stay exactly as they are.
function absoluteAddress(url) {
  try {
    new URL(url);
    return url;
  } catch (e) {
    try {
      return new URL(url, document.baseURI).href;
    } catch (e2) {
      return url;
    }
  }
}

// The first address of an inline CSS background image ("url(...)"), without its quotes and
// made absolute like an image's src; "" if none.
function backgroundImageAddress(element) {
  var value = element.style ? element.style.backgroundImage : "";
  var match = /url\(\s*["']?([^"')]+)["']?\s*\)/.exec(value || "");
  return match ? absoluteAddress(match[1]) : "";
}

// What a right-clicked element shows: {isMedia, url, type} with type "image", "video" or "".
// An element without an address is no media: there is nothing to download or open.
function getMediaInfo(element) {
  var none = { isMedia: false, url: "", type: "" };
  if (!element || element.nodeType !== 1) return none;
  var media = function (url, type) {
    return url ? { isMedia: true, url: url, type: type } : none;
  };
  if (element instanceof HTMLImageElement) return media(element.src || element.currentSrc, "image");
  if (element instanceof HTMLVideoElement) return media(element.src || element.currentSrc, "video");
  var own = backgroundImageAddress(element);
  if (own) return media(own, "image");
  var styled = element.closest('[style*="background-image"]');
  return styled ? media(backgroundImageAddress(styled), "image") : none;
}

// Text fields keep the web view's own menu, with its spelling suggestions.
function isEditableElement(element) {
  return !!(element.isContentEditable || element.closest("input, textarea, select"));
}

function hideContextMenu() {
  var menu = document.getElementById(MENU_CONFIG.id);
  if (menu) menu.style.display = "none";
}

// Shows the menu with its items ({label, action}) at (x, y) in the viewport, opening to the
// left of or above the point where it would cross the right or bottom edge.
function showContextMenu(x, y, items) {
  var old = document.getElementById(MENU_CONFIG.id);
  if (old) old.remove();
  var dark = !!(window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches);
  var theme = dark ? MENU_THEMES.dark : MENU_THEMES.light;

  var menu = document.createElement("div");
  menu.id = MENU_CONFIG.id;
  var style = menu.style;
  style.position = "fixed";
  style.background = theme.background;
  style.border = theme.border;
  style.boxShadow = theme.shadow;
  style.color = theme.color;
  style.borderRadius = MENU_CONFIG.borderRadius;
  style.padding = "4px 0";
  style.minWidth = MENU_CONFIG.minWidth;
  style.fontFamily = MENU_CONFIG.fontFamily;
  style.fontSize = MENU_CONFIG.fontSize;
  style.zIndex = String(MENU_CONFIG.zIndex);
  style.userSelect = "none";
  style.webkitUserSelect = "none";
  style.display = "none";

  items.forEach(function (item) {
    var entry = document.createElement("div");
    entry.textContent = item.label;
    var s = entry.style;
    s.padding = MENU_CONFIG.itemPadding;
    s.cursor = "pointer";
    s.userSelect = "none";
    s.webkitUserSelect = "none";
    s.fontWeight = "400";
    s.lineHeight = String(MENU_CONFIG.itemLineHeight);
    s.transition = MENU_CONFIG.itemTransition;
    s.whiteSpace = "nowrap";
    s.borderRadius = MENU_CONFIG.itemBorderRadius;
    s.margin = "2px 4px";
    s.borderBottom = "none";
    entry.addEventListener("mouseenter", function () { s.backgroundColor = theme.hoverBackground; });
    entry.addEventListener("mouseleave", function () { s.backgroundColor = "transparent"; });
    entry.addEventListener("click", function (event) {
      event.preventDefault();
      event.stopPropagation();
      try {
        item.action();
      } finally {
        hideContextMenu();
      }
    });
    menu.appendChild(entry);
  });

  (document.body || document.documentElement).appendChild(menu);
  style.left = x + "px";
  style.top = y + "px";
  style.display = "block";

  var box = menu.getBoundingClientRect();
  if (box.right > window.innerWidth) style.left = Math.max(0, x - box.width) + "px";
  if (box.bottom > window.innerHeight) style.top = Math.max(0, y - box.height) + "px";
}

// Adds the context menu for images, videos, background images and links.
function installContextMenu(invoke) {
  var api = window.__VESK__;
  var openInBrowser = api.shell.open;
  var menuTexts = isChineseLanguage() ? MENU_TEXTS.chinese : MENU_TEXTS.english;

  function copyAddress(url) {
    try {
      navigator.clipboard.writeText(url).catch(function () {});
    } catch (e) {
      // no clipboard in this page
    }
  }

  function openAddress(url) {
    openInBrowser(url).catch(function () {});
  }

  function downloadImage(url) {
    var address = absoluteAddress(url);
    var filename = getFilenameFromUrl(address) || "image";
    if (isSpecialDownload(address)) {
      triggerNativeDownload(address, filename);
      return;
    }
    invoke("download_file", { params: { url: address, filename: filename, language: getUserLanguage() } })
      .catch(function (error) {
        console.error("Failed to download image:", filename, error);
        showDownloadError(filename);
      });
  }

  function downloadFile(url, language) {
    var filename = getFilenameFromUrl(url);
    invoke("download_file", { params: { url: url, filename: filename, language: language } })
      .catch(function (error) {
        console.error("Failed to download file:", filename, error);
        showDownloadError(filename);
      });
  }

  function mediaItems(media) {
    return [
      {
        label: media.type === "video" ? menuTexts.downloadVideo : menuTexts.downloadImage,
        action: function () { downloadImage(media.url); },
      },
      { label: menuTexts.copyAddress, action: function () { copyAddress(media.url); } },
      { label: menuTexts.openInBrowser, action: function () { openAddress(media.url); } },
    ];
  }

  function linkItems(url) {
    var items = [];
    if (isDownloadableFile(url)) {
      var language = getUserLanguage();
      items.push({ label: menuTexts.downloadFile, action: function () { downloadFile(url, language); } });
    }
    items.push({ label: menuTexts.copyAddress, action: function () { copyAddress(url); } });
    items.push({ label: menuTexts.openInBrowser, action: function () { openAddress(url); } });
    return items;
  }

  document.addEventListener("contextmenu", function (event) {
    var element = event.target;
    if (element && element.nodeType !== 1) element = element.parentElement;
    if (!element || isEditableElement(element)) return;
    var media = getMediaInfo(element);
    var link = element.closest("a");
    var linkUrl = link && typeof link.href === "string" ? link.href : "";
    var isLink = !!linkUrl && !media.isMedia;
    if (!media.isMedia && !isLink) return;
    event.preventDefault();
    event.stopPropagation();
    showContextMenu(event.clientX, event.clientY, media.isMedia ? mediaItems(media) : linkItems(linkUrl));
  }, true);

  document.addEventListener("click", hideContextMenu);
  document.addEventListener("keydown", function (event) {
    if (event.key === "Escape") hideContextMenu();
  }, true);
}

// ---------------------------------------------------------------------------------------------
// Document ready.
// ---------------------------------------------------------------------------------------------

document.addEventListener("DOMContentLoaded", function () {
  // 1. The page API object; a page without it (the handler throws here) gets none of the rest.
  var api = window.__VESK__;
  var invoke = api.core.invoke;
  var currentWindow = api.window.getCurrentWindow();
  var config = window.veskConfig || {};
  var internalUrlRegex = compileInternalUrlRegex(config);
  // 2.
  installDragStrip(currentWindow);
  // 3.
  keyboardLayerReady = true;
  if (config.disabled_web_shortcuts !== true) document.addEventListener("keyup", onShortcutKeyUp);
  // 4.
  document.addEventListener("paste", onPlainTextPaste, true);
  // 5. and 6.
  installLinkClickListener(invoke, currentWindow, config, internalUrlRegex);
  replaceWindowOpen(invoke, config, internalUrlRegex);
  // 7.
  try {
    setDefaultZoom();
  } catch (e) {
    console.log(e);
  }
  // 8.
  document.addEventListener("keydown", onInputMethodKeyDown, true);
  // 9.
  installContextMenu(invoke);
});
