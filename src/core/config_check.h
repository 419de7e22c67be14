// Whole-build checks of a configuration pair beyond what the readers check: settings that read
// fine one by one but cannot work together, and identity values that end up in file names,
// bus names and desktop entries.
#pragma once

#include <string_view>

#include "core/config.h"
#include "core/result.h"

namespace vesk {

// Checks an already read pair. The error text names the offending key.
Status check_config_pair(const VeskConfig& config, const ShellConfig& shell);

// Reads both documents with the app's own readers, then checks the pair. The error text starts
// with the document it is about ("vesk.json: ", "shell.json: ").
Status check_config_texts(std::string_view vesk_json, std::string_view shell_json);

}  // namespace vesk
