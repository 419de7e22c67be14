// The application context: identity and bundled assets, made once at start-up.
#pragma once

#include <functional>
#include <string>

#include "core/config.h"
#include "core/result.h"

namespace vesk {

struct AppContext {
  std::string product_name;
  std::string identifier;
  std::string version;
  // Per-user folder of this application's own state (the window-state file): named by the identifier.
  std::string state_dir;
};

// Builds the context from the shell configuration.
Result<AppContext> make_context(const ShellConfig& shell);

// Runs `make` on a new thread with an 8 MiB stack and waits for it. Aborts, with a message on
// standard error, when the thread cannot be created or the context cannot be made.
AppContext make_context_on_thread(const std::function<Result<AppContext>()>& make);

}  // namespace vesk
