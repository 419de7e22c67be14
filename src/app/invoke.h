// The command dispatcher: the app's own commands that every page may call through the bridge.
#pragma once

#include <memory>
#include <string>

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

// Runs one of the eight commands: at-once commands answer before it returns; task commands
// start a task and answer when it ends. Argument errors reject without running anything.
// Called on the main thread.
void dispatch_command(App& app, Command command, const nlohmann::json& args, const ReplyPtr& reply);

// The commands, each in the module of its feature. `args` is the call's argument object.
void download_file_command(App& app, const nlohmann::json& args, const ReplyPtr& reply);        // task
void send_notification_command(App& app, const nlohmann::json& args, const ReplyPtr& reply);    // at once
void badge_command(App& app, Command command, const nlohmann::json& args, const ReplyPtr& reply);  // at once
void update_theme_mode_command(App& app, const nlohmann::json& args, const ReplyPtr& reply);    // task
void clear_cache_and_restart_command(App& app, const nlohmann::json& args, const ReplyPtr& reply);  // at once

}  // namespace vesk
