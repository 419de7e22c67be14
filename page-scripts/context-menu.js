// Context menu for images, videos, background images and links: download, copy the address, or
// open it in the system browser. Runs at document start after the page behaviour script, whose
// download detection it uses; installed when the document is ready. Text fields keep the web
// view's own menu.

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
        item.action(event);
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
  var menuTexts = isChineseLanguage() ? MENU_TEXTS.chinese : MENU_TEXTS.english;

  function copyAddress(url) {
    try {
      navigator.clipboard.writeText(url).catch(function () {});
    } catch (e) {
      // no clipboard in this page
    }
  }

  // The user's own choice (a real click on the item) opens through the shell's link fallback,
  // from any site and window; a script's click on it goes to the open command, as the page's
  // own call would.
  function openAddress(url, event) {
    if (event && event.isTrusted && typeof window.veskOpenOutside === "function") {
      window.veskOpenOutside(url);
      return;
    }
    window.__VESK__.shell.open(url).catch(function () {});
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
      { label: menuTexts.openInBrowser, action: function (event) { openAddress(media.url, event); } },
    ];
  }

  function linkItems(url) {
    var items = [];
    if (isDownloadableFile(url)) {
      var language = getUserLanguage();
      items.push({ label: menuTexts.downloadFile, action: function () { downloadFile(url, language); } });
    }
    items.push({ label: menuTexts.copyAddress, action: function () { copyAddress(url); } });
    items.push({ label: menuTexts.openInBrowser, action: function (event) { openAddress(url, event); } });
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

document.addEventListener("DOMContentLoaded", function () {
  installContextMenu(window.__VESK__.core.invoke);
});
