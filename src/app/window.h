// Construction of every window: the web view, its page scripts and hooks.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "app/app.h"
#include "core/result.h"

namespace vesk {

// A pop-up window: the new view is related to the view that asked for it (window.opener keeps
// working); the size and position the page asked for are applied when the view is ready to show.
struct PopupFeatures {
  WebKitWebView* opener = nullptr;
};

struct BuildRequest {
  std::string label;
  std::string start_location;  // an app location (resolved) or an external address (as is)
  bool external = false;
  bool visible = false;
  std::optional<PopupFeatures> popup;
};

// Builds one window from the first window entry. On error no window remains.
Result<GtkWindow*> build_window(App& app, const VeskConfig& config, const ShellConfig& shell,
                                const BuildRequest& request);

// Builds a hidden window that starts at the configured url.
Result<GtkWindow*> build_window_from_config(App& app, const VeskConfig& config, const ShellConfig& shell,
                                            const std::string& label);

// The web view of a window built by build_window.
WebKitWebView* window_web_view(GtkWindow* window);

}  // namespace vesk
