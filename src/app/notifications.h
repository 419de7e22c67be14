// System notifications and the launcher badge.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/invoke.h"

namespace vesk {

// The notification service's built-in commands that pages may call ("notify",
// "is_permission_granted", "request_permission", "permission_state", ...), `op` without prefix.
void notification_builtin(App& app, std::string_view op, const nlohmann::json& args, const ReplyPtr& reply);

}  // namespace vesk
