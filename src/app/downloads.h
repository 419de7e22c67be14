// Downloads: the download_file command, the web view's own downloads and the in-page toasts.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "app/app.h"

namespace vesk {

// Connects the handler of the web view's own downloads to the shared web context.
void connect_download_hook(App& app, WebKitWebContext* context);

// Cancels every running download (download_file's and the web view's own) and removes its
// temporary and its still-empty reservation, before a clean quit or a restart in place. The
// pages are not told. Main thread.
void abandon_downloads();

// Removes what downloads of an earlier run left in the download folder (it ended before they
// did: a crash, a kill): this app's temporaries, and the final name each was written for while
// that is still the empty reservation. Call at start, before any download can begin.
void remove_download_leftovers();

// Shows `message` with the page's toast function in `window`'s web view. Never fails its
// caller: a failure is logged. Main thread only.
void show_toast(GtkWindow* window, const std::string& message);

}  // namespace vesk
