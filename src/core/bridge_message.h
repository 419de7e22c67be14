// Limits on what one page call may carry to the native side, checked before any parsing.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/result.h"

namespace vesk {

// The argument object of one call, as JSON text in UTF-8. Real calls carry a few addresses and
// texts (a notification icon given as a data: address is the largest); 4 MiB is far above them.
inline constexpr std::size_t kMaxArgsBytes = 4 * 1024 * 1024;
// Arrays and objects inside one another. Real calls nest two or three levels.
inline constexpr std::size_t kMaxArgsDepth = 32;
// A command name ("download_file", "notification:is_permission_granted", ...).
inline constexpr std::size_t kMaxCommandBytes = 128;

// Checks the size of the argument text, then its nesting depth, in one pass that parses
// nothing: brackets inside JSON strings do not count. Texts that are not valid JSON may pass;
// the parser rejects them afterwards, bounded by these limits.
Status check_args_text(std::string_view text, std::size_t max_bytes = kMaxArgsBytes,
                       std::size_t max_depth = kMaxArgsDepth);

}  // namespace vesk
