// System notifications and the launcher badge.
#pragma once

#include <nlohmann/json.hpp>

#include "app/invoke.h"

namespace vesk {

// A click on one of the app's notifications shows, un-minimizes and focuses the main window;
// one made by a page's Notification object is told to that page first, which may keep the
// window where it is. The end of such a notification is told to its page too.
void connect_notification_clicks(App& app);

// "close_notification" {id}: closes a notification the calling page made, by the name the page
// gave it; only one of the same view and origin. Resolves with nothing whether or not it found one.
void close_notification_command(const Caller& caller, const nlohmann::json& args, const ReplyPtr& reply);

// The notification service's built-in commands that pages may call (the command table names
// them "notification:<op>").
void notification_notify(const Caller& caller, const nlohmann::json& args, const ReplyPtr& reply);
// Notifications need no permission on this desktop: true, and "granted".
void notification_granted_flag(const Caller& caller, const nlohmann::json& args, const ReplyPtr& reply);
void notification_granted(const Caller& caller, const nlohmann::json& args, const ReplyPtr& reply);
// Nothing is kept about shown notifications, and there are no channels: an empty list.
void notification_empty_list(const Caller& caller, const nlohmann::json& args, const ReplyPtr& reply);
// Scheduling, cancelling, channels and action buttons belong to mobile platforms: rejected.
void notification_unsupported(const Caller& caller, const nlohmann::json& args, const ReplyPtr& reply);

}  // namespace vesk
