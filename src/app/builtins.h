// The shell's built-in commands that pages may call once the permission check allowed them.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/invoke.h"

namespace vesk {

// `window` and `view` are the caller's. Main thread.
void run_builtin(App& app, GtkWindow* window, WebKitWebView* view, std::string_view command,
                 const nlohmann::json& args, const ReplyPtr& reply);

}  // namespace vesk
