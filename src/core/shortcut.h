// The activation shortcut: the text of the configuration ("CmdOrCtrl+Shift+H") read into
// modifiers and a key, and the interval that keeps one key press from acting twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vesk {

enum ShortcutModifier : std::uint8_t {
  kModAlt = 1,
  kModControl = 2,
  kModSuper = 4,
  kModShift = 8,
};

struct Shortcut {
  std::uint8_t modifiers = 0;  // ShortcutModifier bits
  std::string key;             // X key name of the key ("k", "F5", "Page_Down")
  std::string accelerator;     // the form the key grabber reads: "<Control><Alt>k"

  bool operator==(const Shortcut&) const = default;
};

// Splits at every "+", trims each part and compares without regard to case. Modifiers:
// "Option"/"Alt", "Control"/"Ctrl", "Command"/"Cmd"/"Super", "Shift", and
// "CommandOrControl"/"CommandOrCtrl"/"CmdOrCtrl"/"CmdOrControl" (Control here). The one
// other part is the key: a letter, a digit, F1..F24, or a named key ("Space", "Enter",
// "ArrowUp", "PageDown", "Numpad5", "=", "KeyK", "Digit1" ...). Errors name what is wrong.
Result<Shortcut> parse_shortcut(std::string_view text);

// The time that must pass between two accepted triggers of the shortcut.
inline constexpr std::chrono::milliseconds kShortcutDebounce{300};

// Lets one trigger through per interval. The interval runs from construction (the moment the
// shortcut is registered), and restarts with every trigger let through. Safe across threads:
// the last-trigger time and the action are under one mutex.
class ShortcutGate {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ShortcutGate(Clock::time_point registered_at = Clock::now()) : last_(registered_at) {}

  // Runs `action` under the lock and answers true when at least the interval has passed
  // since the last trigger let through; otherwise does nothing and answers false. A clock
  // that reads earlier than the last trigger counts as no time passed.
  bool trigger(Clock::time_point now, const std::function<void()>& action);

 private:
  std::mutex mutex_;
  Clock::time_point last_;
};

}  // namespace vesk
