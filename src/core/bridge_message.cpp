/*
 * Refuses a call's argument text that is too large or nests too deeply, scanning it once without
 * building anything. The scan tracks whether it is inside a JSON string, so quoted brackets are
 * ignored.
 */
#include "core/bridge_message.h"

#include <string>

namespace vesk {

Status check_args_text(std::string_view text, std::size_t max_bytes, std::size_t max_depth) {
  // Size is checked first, so an oversized text is refused without being scanned.
  if (text.size() > max_bytes)
    return Status::error("bridge call refused: the arguments are larger than " + std::to_string(max_bytes) +
                         " bytes");
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // With max_depth 32, the 33rd unclosed opening bracket fails.
        if (++depth > max_depth)
          return Status::error("bridge call refused: the arguments nest deeper than " + std::to_string(max_depth) +
                               " levels");
        break;
      case ']':
      case '}':
        // Extra closers stop at zero, so "]][" still reaches depth 1.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return ok_status();
}

}  // namespace vesk
