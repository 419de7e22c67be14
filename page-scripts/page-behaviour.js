// Page behaviour script: what the app does inside every page of every window. Runs at document
// start, after window.veskConfig and before the page's own scripts.
//
// At its top level it defines the globals below and registers the document-ready handler.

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
// Document ready.
// ---------------------------------------------------------------------------------------------

document.addEventListener("DOMContentLoaded", function () {
  // 1. The page API object; a page without it (the handler throws here) gets none of the rest.
  var api = window.__VESK__;
  var currentWindow = api.window.getCurrentWindow();
  // 2.
  installDragStrip(currentWindow);
});

