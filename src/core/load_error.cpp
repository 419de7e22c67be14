/*
 * Builds the error page as one HTML string. It holds the fixed texts in English or Chinese, inline
 * styling, and the failed address and engine error text passed through escaped. The Retry button
 * only calls location.reload().
 */
#include "core/load_error.h"

#include <glib.h>

#include <memory>

namespace vesk {
namespace {

struct Texts {
  const char* title;
  const char* lead;
  const char* retry;
  const char* waiting;
};

// The four texts of each language fill, in order, the title, the lead paragraph, the Retry button
// and the waiting line. They are inserted without escaping.
constexpr Texts kEnglish{"Can't reach this page", "The page could not be loaded.", "Retry",
                         "It will load again by itself once the network is back."};
constexpr Texts kChinese{"无法访问此页面", "页面无法加载。", "重试", "网络恢复后将自动重新加载。"};

// Text made safe to place between tags and inside quoted attribute values.
std::string escaped(std::string_view text) {
  // Invalid UTF-8 is replaced so the document stays valid under its utf-8 charset. The length is
  // passed, so the view needs no terminating NUL.
  std::unique_ptr<gchar, decltype(&g_free)> valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())),
                                                  &g_free);
  // Turns &, <, >, quotes and apostrophes into entities. -1 means the valid copy is read up to its
  // NUL.
  std::unique_ptr<gchar, decltype(&g_free)> markup(g_markup_escape_text(valid.get(), -1), &g_free);
  // The text is copied into the returned string before both GLib buffers are freed by their
  // unique_ptrs.
  return markup.get();
}

}  // namespace

std::string load_error_page(std::string_view address, std::string_view error_text, bool chinese) {
  // Both text sets are compile-time constants, so the reference stays valid for the whole call.
  const Texts& t = chinese ? kChinese : kEnglish;
  std::string html;
  html += "<!doctype html><html><head><meta charset=\"utf-8\"><title>";
  html += t.title;
  html += "</title><style>"
          "body{font:15px/1.5 system-ui,sans-serif;margin:0;display:flex;align-items:center;justify-content:center;"
          "min-height:100vh;color:#222;background:#fafafa}"
          "@media (prefers-color-scheme:dark){body{color:#ddd;background:#1e1e1e}}"
          "main{max-width:36em;padding:2em}h1{font-size:1.4em;margin:0 0 .5em}"
          ".address{font-family:monospace;word-break:break-all;opacity:.8}"
          ".error{opacity:.7}button{font:inherit;padding:.4em 1.4em;margin-top:1em}"
          "</style></head><body><main id=\"vesk-load-error\"><h1>";
  html += t.title;
  html += "</h1><p>";
  html += t.lead;
  html += "</p><p class=\"address\">";
  // The address and the error text are the only caller-supplied parts of the page, and both go
  // through escaped.
  html += escaped(address);
  html += "</p><p class=\"error\">";
  html += escaped(error_text);
  html += "</p><p>";
  html += t.waiting;
  html += "</p><button id=\"vesk-retry\" autofocus onclick=\"location.reload()\">";
  html += t.retry;
  html += "</button></main></body></html>";
  return html;
}

}  // namespace vesk
