// Page zoom: the engine's own zoom of the window's web view, as a browser zooms a tab, with the
// zoom remembered per site. Runs at document start in every page of every window, after the
// page bridge and window.veskConfig and before the page's own scripts.
//
// The menu and the keyboard shortcuts call zoomIn(), zoomOut() and setZoom('100%'), so they
// exist from the start. The zoom text ("110%") is kept in the site's local storage under
// "htmlZoom", where the site's own scripts can read it; the view is asked for the matching
// factor through the bridge's set_zoom command, which changes only the view of the top-level
// document that asks (frames get neither these functions nor the bridge). The page is laid out
// at that factor by the engine: nothing is set on the document itself.
//
// The zoom belongs to the view, not to the document: the view starts every document it commits
// at the configured zoom (else 100%), and a document whose site stored another zoom asks for it
// at document start, so that the first paint is already at the site's zoom, and at document
// ready once more in case the site's own scripts changed the stored text meanwhile. A site
// without a zoom of its own makes no call at all.

var ZOOM_STORAGE_KEY = "htmlZoom";
var ZOOM_STEP = 10;
var ZOOM_MIN = 30;
var ZOOM_MAX = 200;

// The page API as it was at document start; a document without it (one that loaded this
// script by itself) stores its zoom but cannot change the view.
var zoomBridge = window.__VESK__ || null;

// The factor the view shows this document as far as the document knows: the view's starting
// zoom for every document it commits (the configured zoom, else 100%), then the factor it last
// asked for. Set below, once the functions it needs exist.
var zoomFactorAsked = null;

// The factor of a zoom text: its number divided by 100. A text without a positive number (a
// site's own text under the key) means 100%, as it did when the zoom was a style; the native
// side keeps the factor inside the engine's bounds.
function zoomFactorOf(text) {
  var factor = parseFloat(text) / 100;
  return isFinite(factor) && factor > 0 ? factor : 1;
}

// Asks the view for a zoom factor, unless it shows that one already as far as this document
// knows. (Reading the view's zoom from the page instead, to spare the call, would make the
// engine lay out the page there and then.)
function askViewZoom(factor) {
  if (zoomBridge === null || factor === zoomFactorAsked) return;
  zoomFactorAsked = factor;
  zoomBridge.invoke("set_zoom", { factor: factor }).then(null, function () {
    if (zoomFactorAsked === factor) zoomFactorAsked = null;
  });
}

// Applies a zoom text and remembers it for the site.
function setZoom(zoom) {
  var text = String(zoom);
  askViewZoom(zoomFactorOf(text));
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

// The configured zoom as a zoom text, or "" when it changes nothing (absent, 0 or 100).
function configuredZoomText() {
  var zoom = (window.veskConfig || {}).zoom;
  return typeof zoom === "number" && isFinite(zoom) && zoom !== 0 && zoom !== 100 ? zoom + "%" : "";
}

// The view's zoom at the start of every document it commits.
function baseZoomFactor() {
  return zoomFactorOf(configuredZoomText() || "100%");
}

// At document ready: the zoom stored for this site, else the configured zoom when it changes
// anything (stored from then on), else 100% (the site's own scripts may have removed the text
// this document asked for).
// Local storage may refuse access; the caller catches that.
function setDefaultZoom() {
  var stored = window.localStorage.getItem(ZOOM_STORAGE_KEY);
  if (stored) {
    setZoom(stored);
    return;
  }
  var configured = configuredZoomText();
  if (configured) setZoom(configured);
  else askViewZoom(1);
}

// The zoom the site wants, without storing anything: at document start, and when a document
// comes back from the back-forward cache. A refused local storage counts as nothing stored.
function showSiteZoom() {
  var stored = null;
  try {
    stored = window.localStorage.getItem(ZOOM_STORAGE_KEY);
  } catch (e) {
    stored = null;
  }
  askViewZoom(zoomFactorOf(stored || configuredZoomText() || "100%"));
}

// A document shown again from the back-forward cache sets the view's zoom again, as a new one
// does. The listener goes in only when the document goes into the cache, so that a load pays
// for none.
function onZoomPageShow(event) {
  if (!event.persisted) return;
  zoomFactorAsked = baseZoomFactor();
  showSiteZoom();
}

if (zoomBridge !== null) {
  zoomFactorAsked = baseZoomFactor();
  showSiteZoom();
  window.addEventListener("pagehide", function (event) {
    if (event.persisted) window.addEventListener("pageshow", onZoomPageShow);
  });
  document.addEventListener("DOMContentLoaded", function () {
    try {
      setDefaultZoom();
    } catch (e) {
      console.log(e);
    }
  });
}
