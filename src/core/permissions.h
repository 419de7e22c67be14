// Which of the shell's built-in commands a page may call, and the open command's address rule.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

enum class BuiltinAccess {
  Allowed,  // a built-in this page may call
  Refused,  // a built-in of the shell that this page (or every page) may not call
  Unknown,  // no built-in of that name
};

// Built-ins are allowed only in the main window, for the app's own pages (vesk: scheme) and
// for https pages whose host name contains a dot.
BuiltinAccess check_builtin(std::string_view command, std::string_view window_label, std::string_view page_url);

// The refusal text the page receives.
std::string builtin_refused_error(std::string_view command, std::string_view window_label, std::string_view page_url);

// The open command hands only web, mail and telephone addresses to the desktop.
bool is_openable_address(std::string_view address);

}  // namespace vesk
