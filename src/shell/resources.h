// Files bundled into the executable (page scripts, custom style, assets).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/gref.h"

namespace vesk {

inline constexpr std::string_view kResourceRoot = "/com/vesk/app/";

// Bytes of a bundled file, path relative to the bundle root ("scripts/toast.js").
GBytesPtr resource_bytes(std::string_view relative_path);

// Text of a bundled file, or nullopt when it is not in the bundle.
std::optional<std::string> resource_text(std::string_view relative_path);

}  // namespace vesk
