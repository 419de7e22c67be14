// Sign-in script: recognises the addresses and pop-up window names of sign-in flows (OAuth and
// the like), so that the link and window.open handling keeps them inside the app instead of
// sending them to the system browser. Its three checks are globals of the page.
(function () {
  "use strict";

  // Unanchored, without flags, tried in this order against the address's host name, its path
  // and the whole address, all in lower case.
  var AUTH_URL_PATTERNS = [
    /accounts\.google\.com/,
    /accounts\.google\.[a-z]+/,
    /login\.microsoftonline\.com/,
    /github\.com\/login/,
    /facebook\.com\/.*\/dialog/,
    /twitter\.com\/oauth/,
    /appleid\.apple\.com/,
    /\/oauth\//,
    /\/auth\//,
    /\/authorize/,
    /\/login\/oauth/,
    /\/signin/,
    /\/login/,
    /servicelogin/,
    /\/o\/oauth2/,
  ];

  // Window names that sign-in pop-ups use; compared exactly.
  var AUTH_WINDOW_NAMES = ["AppleAuthentication", "oauth2", "oauth", "google-auth", "auth-popup", "signin", "login"];

  // Whether `url`, resolved against `baseUrl` (the page's address by default), is a sign-in
  // address. An address that does not parse is not one.
  function matchesAuthUrl(url, baseUrl) {
    if (baseUrl === undefined) baseUrl = window.location.href;
    var parsed;
    try {
      parsed = new URL(url, baseUrl);
    } catch (e) {
      return false;
    }
    var texts = [parsed.hostname.toLowerCase(), parsed.pathname.toLowerCase(), parsed.href.toLowerCase()];
    var matched = AUTH_URL_PATTERNS.some(function (pattern) {
      return texts.some(function (text) { return pattern.test(text); });
    });
    if (matched) console.log("[Vesk] OAuth URL detected:", url);
    return matched;
  }

  function isAuthLink(url) {
    return matchesAuthUrl(url, window.location.href);
  }

  function isAuthPopup(url, name) {
    if (AUTH_WINDOW_NAMES.indexOf(name) !== -1) return true;
    return matchesAuthUrl(url);
  }

  window.matchesAuthUrl = matchesAuthUrl;
  window.isAuthLink = isAuthLink;
  window.isAuthPopup = isAuthPopup;
})();
