// Links and scripted windows: the capture-phase click listener for links (with its download
// step, from the download detection of the page behaviour script) and the replacement of
// window.open. Runs at document start after the page behaviour script; both are installed when
// the document is ready.
//
// An address that leaves the app goes to the system's default handler. After a click of the
// user it goes by the shell's link fallback (veskOpenOutside), which the shell answers from its
// navigation decision, in every window and on every site; a script on its own can only ask the
// shell's open command, which answers the main window on the app's own pages and secure pages.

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

// The kinds of the user's own input under which the engine lets a page act for the user.
var USER_INPUT_EVENTS = ["click", "dblclick", "auxclick", "mousedown", "mouseup", "pointerdown", "pointerup",
                         "keydown", "keyup", "keypress", "touchstart", "touchend"];

// Whether the user's own click or key press is behind what the page does now: the event being
// handled, else the input the page's handler runs for, else the page's recent activation.
function userIsActing(event) {
  if (event) return event.isTrusted === true;
  var current = window.event;
  if (current && current.isTrusted === true && USER_INPUT_EVENTS.indexOf(current.type) !== -1) return true;
  var activation = navigator.userActivation;
  return !!(activation && activation.isActive);
}

// Hands an address to the system's default handler: the user's click opens it through the
// shell's link fallback; otherwise it goes through the shell's open command. Blob and data
// addresses belong to this page alone and are never sent.
function handleExternalLink(url, invoke, byUser) {
  if (typeof url !== "string" || url.indexOf("blob") === 0 || url.indexOf("data") === 0) {
    console.warn("Cannot open special URL with shell:", url);
    return;
  }
  if (byUser && typeof window.veskOpenOutside === "function") {
    window.veskOpenOutside(url);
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
        handleExternalLink(url, invoke, userIsActing(event));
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
        handleExternalLink(url, invoke, userIsActing(event));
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
        handleExternalLink(url, invoke, userIsActing(event));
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
      handleExternalLink(absolute, invoke, userIsActing());
      return null;
    }
    return callOriginalWindowOpen([absolute, name, features]);
  };
}

document.addEventListener("DOMContentLoaded", function () {
  var invoke = window.__VESK__.core.invoke;
  var currentWindow = window.__VESK__.window.getCurrentWindow();
  var config = window.veskConfig || {};
  var internalUrlRegex = compileInternalUrlRegex(config);
  installLinkClickListener(invoke, currentWindow, config, internalUrlRegex);
  replaceWindowOpen(invoke, config, internalUrlRegex);
});
