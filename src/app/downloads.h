// Downloads: the download_file command, the web view's own downloads and the in-page toasts.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "app/app.h"

namespace vesk {

// Connects the handler of the web view's own downloads to the shared web context.
void connect_download_hook(App& app, WebKitWebContext* context);

// Shows `message` with the page's toast function in `window`'s web view. Never fails its
// caller: a failure is logged. Main thread only.
void show_toast(GtkWindow* window, const std::string& message);

}  // namespace vesk
