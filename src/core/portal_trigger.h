// The activation shortcut in the notation of the desktop portal's global shortcuts: modifiers
// CTRL, ALT, SHIFT and LOGO, then the key's keysym name, joined by "+" ("CTRL+ALT+k").
#pragma once

#include <string>

#include "core/shortcut.h"

namespace vesk {

// The trigger text the portal is offered for `shortcut` (the user may still pick another
// one in the desktop's dialog). Modifiers come in a fixed order, each once; Super is LOGO.
std::string portal_trigger(const Shortcut& shortcut);

// Whether `text` is usable as one element of a D-Bus object path (non-empty, only
// [A-Za-z0-9_]). The portal builds its request and session paths from such tokens.
bool is_object_path_element(const std::string& text);

// The element the portal uses for a bus connection's unique name in its request and session
// paths: ":1.42" gives "1_42".
std::string sender_path_element(const std::string& unique_name);

}  // namespace vesk
