// Style script: adapts pages written for a browser tab to a desktop window.
//
// Once the document is parsed it adds two style sheets to the head:
// - contentCSS, always: the root scroll bar hidden, plus fixes for a few well-known web
//   applications (clutter hidden, layout corrected);
// - topPaddingCSS, only when the window's title bar is hidden and drawn over the page: more
//   room above the top controls of well-known web applications, and the look of the drag
//   strip "vesk-top-dom" (an invisible 20 px band that moves the window).
//
// The title bar is over the page on macOS (a Mac user agent) and, in the Linux build, wherever
// the native side says so through the read-only global veskTitleBarOverlay.
//
// The site selectors below are data: they follow the markup of other makers' applications and
// are kept up to date by hand. The script defines no globals.
(function () {
  "use strict";

  // Each entry: [selectors, declarations]; an entry with a media query: [query, [entries...]].
  var CONTENT_RULES = [
    // Clutter: advertising slots, footers, download prompts, language switchers, legal notice
    // lines, promotional links and side-bar items.
    [[
      "ins.adsbygoogle",
      "iframe[id^=\"google_ads_iframe\"]",
      "div[id^=\"div-gpt-ad\"]",
      "shreddit-ad-post",
      "shreddit-comments-page-ad",
      "faceplate-tracker[noun=\"app_selector\"]",
      "#Bottom .content",
      "#Rightbar .sep20 + .box .inner",
      ".site-footer[role=\"contentinfo\"]",
      ".download-app-prompt",
      ".open-in-app-banner",
      "#app-download-banner",
      ".language-switcher",
      ".footer-lang-select",
      ".icp-record",
      ".legal-notice-line",
      "a[href*=\"/premium?ref=sidebar\"]",
      "a[href^=\"/i/premium_sign_up\"]",
      "[data-testid=\"sidebar-upsell\"]",
      "[aria-label=\"Get the app\"]",
    ], "display: none !important;"],

    // Avatar of the signed-in user in a site header: shown only under the pointer.
    [["header .AppHeader-user .avatar"], "opacity: 0; transition: opacity 0.3s;"],
    [["header .AppHeader-user .avatar:hover"], "opacity: 1;"],

    // The page's main scroll bar is not drawn; scrolling still works.
    [["html::-webkit-scrollbar"], "display: none !important;"],

    // Chat applications.
    [["[data-message-author-role] .whitespace-pre-wrap", ".message-content .markup"], "word-break: break-all;"],
    [["main .chat-main-section"], "width: 100%; max-width: 1000px;"],
    [["nav[aria-label=\"Chat history\"]"], "min-width: 260px;"],
    [[".chat-header-bar"], "padding-top: 10px;"],
    [[".chat-sidebar-header"], "padding-top: 34px;"],
    [[".chat-conversation-list"], "padding-top: 48px;"],
    [[".chat-composer-footer"], "margin-bottom: 8px;"],
    [[".chat-disclaimer-footer"], "display: none;"],
    [[".chat-upgrade-badge"], "visibility: hidden;"],

    // Forum and community sites.
    [["#Wrapper"], "background-color: #F8F8F8; background-image: none;"],
    [["#Top"], "border-bottom: none;"],
    [["#Rightbar .cell.nav-panel"], "top: 164px;"],
    [["#Top .header-dropdown"], "display: none;"],

    // Social network timeline.
    [[
      "[data-testid=\"placementTracking\"]",
      "a[data-testid=\"AppTabBar_Communities_Link\"]",
      "a[aria-label=\"Premium\"]",
      "a[aria-label=\"Jobs\"]",
    ], "display: none !important;"],
    [["[data-testid=\"DMDrawer\"]", "[data-testid=\"GrokDrawer\"]"], "visibility: hidden !important;"],
    [["[data-testid=\"sidebarColumn\"]"],
      "visibility: hidden !important; width: 0 !important; margin: 0 !important; padding: 0 !important;"],
    ["(min-width: 1000px)", [
      [["main[role=\"main\"] [data-testid=\"primaryColumn\"]"], "width: 700px; max-width: 700px; margin: 0 auto;"],
      [["header[role=\"banner\"]"], "position: fixed; left: 0; top: 0; bottom: 0;"],
      [["header[role=\"banner\"] > div"], "backdrop-filter: blur(12px); -webkit-backdrop-filter: blur(12px);"],
      [["header[role=\"banner\"] nav a > div > div[dir]"],
        "opacity: 0; transition: opacity 0.5s cubic-bezier(0.2, 0.8, 0.2, 1);"],
      [["header[role=\"banner\"]:hover nav a > div > div[dir]"], "opacity: 1;"],
      [["form[role=\"search\"]"], "position: fixed; top: 12px; right: 16px; z-index: 10;"],
      [["form[role=\"search\"] input"], "width: 150px; transition: width 0.3s;"],
    ]],
    ["(min-width: 1000px) and (max-width: 1264px)", [
      [["form[role=\"search\"]:focus-within"], "width: 280px;"],
      [["form[role=\"search\"] input:focus"], "width: 234px;"],
    ]],
    ["(min-width: 1265px)", [
      [["form[role=\"search\"]:focus-within"], "width: 374px;"],
      [["form[role=\"search\"] input:focus"], "width: 328px;"],
    ]],

    // Others.
    ["(min-width: 1280px)", [
      [["form.chat-composer"], "max-width: 48rem;"],
    ]],
    [[".markdown li > p"], "display: inline; margin: 0;"],
    [[".AppHeader-globalBar"], "padding-top: 35px;"],
    [[".wiki-page-header"], "padding-top: 15px;"],
    [[".docs-side-panel"], "padding-top: 16px;"],
    [[".notes-list-header"], "margin-top: 36px;"],
  ];

  var TOP_PADDING_RULES = [
    // Video and music sites.
    [["ytd-app #masthead-container"], "padding-top: 20px;"],
    [[".Root__top-bar header"], "padding-top: 16px;"],
    [["#bilibili-header .left-entry"], "padding-left: 84px;"],
    // Chat assistants.
    [["#page-header.draggable"], "padding-top: 20px;"],
    [[".sticky.top-0.z-10.flex.min-h-header-height"], "padding-top: 12px;"],
    [["nav[aria-label=\"Chat history\"] > div:first-child"], "padding-top: 24px;"],
    [["header.chat-assistant-header"], "height: 68px; padding-top: 20px;"],
    // Whiteboard.
    [[".excalidraw .App-menu_top"], "padding-top: 20px;"],
    [[".excalidraw .layer-ui__wrapper__top-right"], "margin-top: 20px;"],
    // Developer dashboard.
    [["header.geist-container", "nav[aria-label=\"Main navigation\"]"], "padding-top: 25px;"],
    [[".dashboard-topbar"], "height: 70px;"],
    // Document and office suites.
    [["#docs-chrome"], "padding-top: 20px;"],
    [["#docs-titlebar-container"], "margin-top: 10px;"],
    [[".notion-topbar", ".notion-sidebar-container"], "padding-top: 28px;"],
    [[".notion-topbar-mobile"], "display: none;"],
    [[".office-app-header .o365sx-waffle"], "margin-left: 60px; margin-right: -10px;"],
    // Note-taking apps.
    [[".titlebar-container", ".workspace-tab-header-container"], "padding-top: 30px;"],
    [[".note-editor-toolbar"], "top: 35px;"],
    [[".sidebar-collapse-hint"], "visibility: hidden;"],
    [[".app-header-spacer"], "padding-top: 0;"],
    [[".side-nav-top"], "padding-top: 6px;"],
    [[".reader-header"], "padding-top: 40px;"],
    [[".board-header"], "padding-top: 15px;"],
    // Generic utility classes: any site that lays out with these gets the room too.
    [[".flex.w-full.h-full.overflow-hidden"], "padding-top: 20px;"],
    [[".text-sidebar-foreground .bg-sidebar"], "padding-top: 30px;"],
    ["(max-width:767px)", [
      [["header.sticky.top-0"], "padding-top: 20px;"],
      [[".hero-banner"], "height: 0px;"],
    ]],
    // The drag strip.
    [["#vesk-top-dom"],
      "position: fixed; background: transparent; top: 0; width: 100%; height: 20px; cursor: grab;" +
      " -webkit-app-region: drag; user-select: none; -webkit-user-select: none; z-index: 99999;"],
    [["#vesk-top-dom:active"], "cursor: grabbing; cursor: -webkit-grabbing;"],
  ];

  function cssText(rules) {
    return rules.map(function (rule) {
      if (typeof rule[0] === "string") return "@media " + rule[0] + " {\n" + cssText(rule[1]) + "\n}";
      return rule[0].join(",\n") + " { " + rule[1] + " }";
    }).join("\n");
  }

  var contentCSS = cssText(CONTENT_RULES);
  var topPaddingCSS = cssText(TOP_PADDING_RULES);

  // True when the window's title bar is hidden and drawn over the top of the page.
  function titleBarOverPage() {
    var config = window.veskConfig;
    if (!config || config.hide_title_bar !== true) return false;
    return /mac/i.test(navigator.userAgent) || window.veskTitleBarOverlay === true;
  }

  function addStyle(parent, text) {
    var style = document.createElement("style");
    style.textContent = text;
    parent.appendChild(style);
  }

  window.addEventListener("DOMContentLoaded", function () {
    // A document without a head (an SVG or XML document) gets no style sheets.
    var head = document.head;
    if (!head) return;
    addStyle(head, contentCSS);
    if (titleBarOverPage()) addStyle(head, topPaddingCSS);
  });
})();
