/*
 * Adds a warning bar over a web view, inside the GtkOverlay that holds it, saying that calls
 * cannot work on this engine and offering to open the page in the browser. The bar is recorded on
 * the view under kNoticeKey so only one is shown at a time. Its response handler opens the page if
 * asked, then clears that mark and destroys the bar, after which a new notice may be shown.
 */
#include "app/calls_notice.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <optional>
#include <string>

#include "app/external_links.h"
#include "shell/gref.h"

namespace vesk {
namespace {

constexpr char kNoticeKey[] = "vesk-calls-notice";
// Positive, so it cannot clash with GTK's predefined responses, which are negative, such as the
// close button's.
constexpr int kOpenInBrowser = 1;

constexpr char kText[] =
    "Calls are not available in this app: this system's web engine (WebKitGTK) was built without WebRTC. "
    "Open the page in your browser to make the call.";

// The view's current page, when it is a web address the browser can open.
std::string page_address(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return "";
  GCharPtr scheme(g_uri_parse_scheme(uri));
  // Only http and https addresses, matched without regard to case, are handed to the browser;
  // anything else gives "".
  if (!scheme || (g_ascii_strcasecmp(scheme.get(), "http") != 0 && g_ascii_strcasecmp(scheme.get(), "https") != 0))
    return "";
  return uri;
}

void on_response(GtkInfoBar* bar, gint response, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  if (response == kOpenInBrowser) {
    // Read again at click time, since the view may have navigated after the button was added.
    const std::string address = page_address(view);
    if (!address.empty())
      open_outside(address, [](std::optional<std::string> error) {
        if (error) std::fprintf(stderr, "[Vesk] Failed to open the page in the browser: %s\n", error->c_str());
      });
  }
  g_object_set_data(G_OBJECT(view), kNoticeKey, nullptr);
  gtk_widget_destroy(GTK_WIDGET(bar));
}

}  // namespace

void show_calls_notice(WebKitWebView* view) {
  GtkWidget* overlay = gtk_widget_get_parent(GTK_WIDGET(view));
  // A view not placed directly in an overlay gets no notice.
  if (!GTK_IS_OVERLAY(overlay) || g_object_get_data(G_OBJECT(view), kNoticeKey) != nullptr) return;
  std::fprintf(stderr, "[Vesk] Calls are not available: this WebKitGTK was built without WebRTC.\n");
  std::fflush(stderr);
  GtkWidget* bar = gtk_info_bar_new();
  gtk_widget_set_name(bar, "vesk-calls-notice");
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_WARNING);
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), TRUE);
  if (!page_address(view).empty()) gtk_info_bar_add_button(GTK_INFO_BAR(bar), "_Open in Browser", kOpenInBrowser);
  GtkWidget* label = gtk_label_new(kText);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
  // Placed at the bottom edge of the overlay and stretched across its width.
  gtk_widget_set_valign(bar, GTK_ALIGN_END);
  gtk_widget_set_halign(bar, GTK_ALIGN_FILL);
  // Weak: the notice goes with its view, and a view that goes first takes the notice along.
  g_signal_connect_object(bar, "response", G_CALLBACK(on_response), view, GConnectFlags{});
  g_object_set_data(G_OBJECT(view), kNoticeKey, bar);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bar);
  gtk_widget_show_all(bar);
}

}  // namespace vesk
