// Badge arithmetic and label rules.

#include "core/badge.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <glib.h>

namespace vesk {
namespace {

constexpr gunichar kReplacementChar = 0xFFFD;

// Decodes UTF-8 into code points. A byte that does not start a well-formed sequence
// becomes U+FFFD; NUL is a character like any other.
std::vector<gunichar> decode_utf8(std::string_view text) {
  std::vector<gunichar> chars;
  chars.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char* p = text.data() + i;
    if (*p == '\0') {  // g_utf8_get_char_validated refuses NUL bytes
      chars.push_back(0);
      ++i;
      continue;
    }
    const gunichar c = g_utf8_get_char_validated(p, static_cast<gssize>(text.size() - i));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      chars.push_back(kReplacementChar);
      ++i;
      continue;
    }
    chars.push_back(c);
    i += static_cast<std::size_t>(g_utf8_next_char(p) - p);
  }
  return chars;
}

// Unicode White_Space. GLib's test covers the separators (Zs, Zl, Zp) and tab, line feed,
// form feed and carriage return; line tabulation and next line are white space too.
bool is_white_space(gunichar c) { return g_unichar_isspace(c) || c == 0x0B || c == 0x85; }

std::string encode_utf8(const gunichar* begin, const gunichar* end) {
  std::string text;
  text.reserve(static_cast<std::size_t>(end - begin));
  char buffer[6];
  for (const gunichar* c = begin; c != end; ++c) {
    const gint length = g_unichar_to_utf8(*c, buffer);
    text.append(buffer, static_cast<std::size_t>(length));
  }
  return text;
}

std::string count_label(std::int64_t count) { return std::to_string(count); }

}  // namespace

std::optional<std::string> BadgeCounter::increment() {
  const std::int64_t current = count_.load();
  // Same as clamping current + 1 to the limits, without overflowing on any stored value.
  const std::int64_t next = std::clamp(current, kMinBadgeCount - 1, kMaxBadgeCount - 1) + 1;
  count_.store(next);
  return count_label(next);
}

std::optional<std::string> BadgeCounter::set_count(std::optional<std::int64_t> count) {
  if (count && *count >= kMinBadgeCount && *count <= kMaxBadgeCount) {
    count_.store(*count);
    return count_label(*count);
  }
  count_.store(0);
  return std::nullopt;
}

Result<std::optional<std::string>> BadgeCounter::set_label(std::optional<std::string> label) {
  using R = Result<std::optional<std::string>>;
  count_.store(0);
  if (!label) return R(std::nullopt);

  const std::vector<gunichar> chars = decode_utf8(*label);
  const auto* begin = chars.data();
  const auto* end = chars.data() + chars.size();
  while (begin != end && is_white_space(*begin)) ++begin;
  while (end != begin && is_white_space(*(end - 1))) --end;
  if (begin == end) return R(std::nullopt);
  if (static_cast<std::size_t>(end - begin) > kMaxBadgeLabelChars) {
    return R::error("Badge label must be " + std::to_string(kMaxBadgeLabelChars) + " characters or fewer");
  }
  return R(encode_utf8(begin, end));
}

std::optional<std::string> BadgeCounter::clear() {
  count_.store(0);
  return std::nullopt;
}

LauncherProps launcher_props_for(const std::optional<std::string>& label) {
  if (!label || label->empty()) return {0, false, false};
  const std::string& text = *label;
  const bool all_digits =
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (all_digits) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits beyond the i64 range cannot be a count; the entry is then only marked.
    if (error == std::errc() && end == text.data() + text.size()) return {value, true, false};
  }
  return {std::nullopt, false, true};
}

}  // namespace vesk
