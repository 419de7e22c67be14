/*
 * Routes each page command to the handler in its feature's module; the four dock badge commands
 * share one handler, which is given the command to tell them apart.
 */
#include "app/invoke.h"

namespace vesk {

void dispatch_command(App& app, Command command, const nlohmann::json& args, const ReplyPtr& reply) {
  switch (command) {
    case Command::DownloadFile:
      return download_file_command(app, args, reply);
    case Command::SendNotification:
      return send_notification_command(app, args, reply);
    case Command::IncrementDockBadge:
    case Command::SetDockBadge:
    case Command::SetDockBadgeLabel:
    case Command::ClearDockBadge:
      return badge_command(app, command, args, reply);
    case Command::UpdateThemeMode:
      return update_theme_mode_command(app, args, reply);
    case Command::ClearCacheAndRestart:
      return clear_cache_and_restart_command(app, args, reply);
  }
  // Reached only for a command value with no case above.
  reply->reject(unknown_command_error(command_name(command)));
}

}  // namespace vesk
