// The one table of commands that pages may call: name, who may call it, and its handler.
// The bridge reads it both to check the caller and to dispatch, so a name that is allowed
// always has a handler.
#pragma once

#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/invoke.h"
#include "core/permissions.h"

namespace vesk {

using PageHandler = void(const Caller& caller, const nlohmann::json& args, const ReplyPtr& reply);

// The handler is a reference: a row without one does not compile.
struct PageCommand {
  std::string_view name;
  Access access;
  PageHandler& handler;
};

// Exact, case-sensitive lookup; nullptr for names pages cannot call.
const PageCommand* find_page_command(std::string_view name);

// Every row, for tests and documentation.
std::span<const PageCommand> page_commands();

}  // namespace vesk
