#include "shell/hotkey.h"

#include <gtk/gtk.h>
#include <keybinder.h>

#include <utility>

namespace vesk {

bool hotkey_grabs_supported() { return keybinder_supported() != FALSE; }

Status hotkey_service_start() {
  static bool started = false;
  if (started) return ok_status();
  if (!keybinder_supported())
    return Status::error("global key grabs need an X11 display; this session's display is not one");
  keybinder_init();
  started = true;
  return ok_status();
}

Status hotkey_bind(const std::string& accelerator, std::function<void(const std::string&)> fired) {
  // Kept for the life of the process: the grab is never released.
  auto* handler = new std::function<void(const std::string&)>(std::move(fired));
  const gboolean bound = keybinder_bind(
      accelerator.c_str(),
      [](const char* keystring, void* data) {
        (*static_cast<std::function<void(const std::string&)>*>(data))(keystring != nullptr ? keystring : "");
      },
      handler);
  if (!bound) {
    delete handler;
    return Status::error("the key combination could not be grabbed (another program may hold it)");
  }
  return ok_status();
}

}  // namespace vesk
