// The badge of the application icon: the stored count behind the badge commands, the
// decisions of what label to show, and how a label maps onto a Unity launcher entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>

#include "core/result.h"

namespace vesk {

// A count is shown only inside these limits.
inline constexpr std::int64_t kMinBadgeCount = 1;
inline constexpr std::int64_t kMaxBadgeCount = 99999;
// Longest badge label, in Unicode scalar values.
inline constexpr std::size_t kMaxBadgeLabelChars = 16;

// Every method answers with the label the icon must show next, nullopt meaning no badge.
// Safe to call from several threads: the count is kept in an atomic.
class BadgeCounter {
 public:
  // The stored count plus one, kept within 1..99999. A load followed by a store: two
  // increments that race may both show the same number.
  [[nodiscard]] std::optional<std::string> increment();

  // A count within 1..99999 is stored and shown. Anything else (none, 0, negative, above
  // 99999) stores 0 and removes the badge; a count above the limit is not cut down to it.
  [[nodiscard]] std::optional<std::string> set_count(std::optional<std::int64_t> count);

  // Stores 0 first, whatever the label. The label is trimmed of Unicode white space at both
  // ends; nothing left (or no label) removes the badge. More than 16 characters is the error
  // "Badge label must be 16 characters or fewer", after which the badge is to stay as it was.
  // Bytes that are not UTF-8 are replaced with U+FFFD.
  [[nodiscard]] Result<std::optional<std::string>> set_label(std::optional<std::string> label);

  // Stores 0; always answers "no badge".
  [[nodiscard]] std::optional<std::string> clear();

  std::int64_t count() const { return count_.load(); }

 private:
  std::atomic<std::int64_t> count_{0};
};

// The properties of a com.canonical.Unity.LauncherEntry "Update" signal. A count that is
// nullopt is left out of the signal.
struct LauncherProps {
  std::optional<std::int64_t> count;
  bool count_visible = false;
  bool urgent = false;

  bool operator==(const LauncherProps&) const = default;
};

// Launchers show numbers only: a label made of ASCII digits shows as the count; any other
// label marks the entry urgent instead; no label (or an empty one) clears both.
LauncherProps launcher_props_for(const std::optional<std::string>& label);

}  // namespace vesk
