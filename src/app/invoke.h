// What a page command receives: the answer to give, and who called.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "core/commands.h"

namespace vesk {

// One page call's answer. Exactly one of resolve/reject takes effect; later calls are
// ignored. Safe to call from any thread (the answer is delivered on the main thread).
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(nlohmann::json value = nullptr) = 0;
  virtual void reject(std::string message) = 0;
};
using ReplyPtr = std::shared_ptr<Reply>;

// The sender of one call: the window and web view of the document that sent it, and the
// address that document committed with. Valid for the duration of the handler call on the main
// thread only.
struct Caller {
  App& app;
  std::string_view command;
  GtkWindow* window;
  WebKitWebView* view;
  std::string_view document_uri;
};

// The app's own commands, each in the module of its feature. `args` is the call's argument
// object (null when the page passed none). Called on the main thread.
void download_file_command(const Caller& caller, const nlohmann::json& args, const ReplyPtr& reply);  // task
void send_notification_command(const Caller& caller, const nlohmann::json& args, const ReplyPtr& reply);  // at once
void badge_command(App& app, Command command, const nlohmann::json& args, const ReplyPtr& reply);  // at once
void update_theme_mode_command(App& app, const nlohmann::json& args, const ReplyPtr& reply);    // task
void clear_cache_and_restart_command(App& app, const nlohmann::json& args, const ReplyPtr& reply);  // at once

}  // namespace vesk
