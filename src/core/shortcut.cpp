/*
 * Parses the configured shortcut text into modifier bits, an X key name and the key grabber's
 * accelerator, and gates repeated triggers. parse_shortcut splits at '+', upper-cases each trimmed
 * part, and tries modifier_for before key_for. key_for handles single letters and digits, KeyX,
 * DigitN, F1..F24 and NumpadN before it scans kNamedKeys. ShortcutGate keeps the time of the last
 * accepted trigger under its mutex.
 */
#include "core/shortcut.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace vesk {
namespace {

struct Name {
  std::string_view name;  // upper case
  std::string_view value;
};

// Each value is a one-letter code that modifier_for maps to a bit: "a" is Alt, "c" is Control, "s"
// is Super and anything else is Shift, so every CommandOrControl spelling means Control.
constexpr Name kModifiers[] = {
    {"OPTION", "a"},           {"ALT", "a"},           {"CONTROL", "c"},   {"CTRL", "c"},
    {"COMMAND", "s"},          {"CMD", "s"},           {"SUPER", "s"},     {"SHIFT", "S"},
    {"COMMANDORCONTROL", "c"}, {"COMMANDORCTRL", "c"}, {"CMDORCTRL", "c"}, {"CMDORCONTROL", "c"},
};

// Named keys (upper case) and their X key names. Letters, digits, "KeyX", "DigitN", "FN" and
// "NumpadN" are handled before this table.
constexpr Name kNamedKeys[] = {
    {"BACKQUOTE", "grave"},
    {"`", "grave"},
    {"BACKSLASH", "backslash"},
    {"\\", "backslash"},
    {"BRACKETLEFT", "bracketleft"},
    {"[", "bracketleft"},
    {"BRACKETRIGHT", "bracketright"},
    {"]", "bracketright"},
    {"COMMA", "comma"},
    {",", "comma"},
    {"EQUAL", "equal"},
    {"=", "equal"},
    {"MINUS", "minus"},
    {"-", "minus"},
    {"PERIOD", "period"},
    {".", "period"},
    {"QUOTE", "apostrophe"},
    {"'", "apostrophe"},
    {"SEMICOLON", "semicolon"},
    {";", "semicolon"},
    {"SLASH", "slash"},
    {"/", "slash"},
    {"PLUS", "plus"},
    {"BACKSPACE", "BackSpace"},
    {"CAPSLOCK", "Caps_Lock"},
    {"ENTER", "Return"},
    {"RETURN", "Return"},
    {"SPACE", "space"},
    {"TAB", "Tab"},
    {"DELETE", "Delete"},
    {"DEL", "Delete"},
    {"END", "End"},
    {"HOME", "Home"},
    {"INSERT", "Insert"},
    {"PAGEDOWN", "Page_Down"},
    {"PAGEUP", "Page_Up"},
    {"PRINTSCREEN", "Print"},
    {"SCROLLLOCK", "Scroll_Lock"},
    {"NUMLOCK", "Num_Lock"},
    {"PAUSE", "Pause"},
    {"ARROWDOWN", "Down"},
    {"DOWN", "Down"},
    {"ARROWLEFT", "Left"},
    {"LEFT", "Left"},
    {"ARROWRIGHT", "Right"},
    {"RIGHT", "Right"},
    {"ARROWUP", "Up"},
    {"UP", "Up"},
    {"ESCAPE", "Escape"},
    {"ESC", "Escape"},
    {"NUMPADADD", "KP_Add"},
    {"NUMPADDECIMAL", "KP_Decimal"},
    {"NUMPADDIVIDE", "KP_Divide"},
    {"NUMPADENTER", "KP_Enter"},
    {"NUMPADEQUAL", "KP_Equal"},
    {"NUMPADMULTIPLY", "KP_Multiply"},
    {"NUMPADSUBTRACT", "KP_Subtract"},
};

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Expects an upper-cased part and compares whole names, so "CTRLX" is not a modifier.
std::optional<std::uint8_t> modifier_for(const std::string& part) {
  for (const Name& m : kModifiers) {
    if (m.name != part) continue;
    switch (m.value[0]) {
      case 'a':
        return kModAlt;
      case 'c':
        return kModControl;
      case 's':
        return kModSuper;
      default:
        return kModShift;
    }
  }
  return std::nullopt;
}

// "1".."24" after a prefix, as a number, or 0.
int small_number(std::string_view digits, int max) {
  // Refuses empty, three-digit and zero-led text: "5" gives 5 and "24" gives 24, while "05", "0",
  // "25" and "100" give 0.
  if (digits.empty() || digits.size() > 2 || digits.front() == '0') return 0;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n <= max ? n : 0;
}

std::optional<std::string> key_for(const std::string& part) {
  const auto single = [](std::string_view p) -> std::optional<std::string> {
    if (p.size() != 1) return std::nullopt;
    const char c = p[0];
    if (c >= 'A' && c <= 'Z') return std::string(1, static_cast<char>(c - 'A' + 'a'));
    if (c >= '0' && c <= '9') return std::string(1, c);
    return std::nullopt;
  };
  if (auto key = single(part)) return key;
  const std::string_view p(part);
  if (p.starts_with("KEY")) {
    // The alphabetic check keeps "KEY5" from being read as the digit 5, so only "KEYA".."KEYZ"
    // pass; the digit check below likewise refuses "DIGITA".
    if (auto key = single(p.substr(3)); key && std::isalpha(static_cast<unsigned char>(p[3]))) return key;
  }
  if (p.starts_with("DIGIT")) {
    if (auto key = single(p.substr(5)); key && std::isdigit(static_cast<unsigned char>(p[5]))) return key;
  }
  // "F" alone was already taken as a letter by single. "F12" gives "F12", while "F0", "F25" and
  // "FX" fall through to the named keys and are not found.
  if (p.starts_with("F")) {
    // Appended to a string that already holds the prefix: GCC 12 reports a false -Wrestrict
    // overlap for `"F" + std::to_string(n)` in optimised builds.
    if (int n = small_number(p.substr(1), 24)) {
      std::string name = "F";
      name += std::to_string(n);
      return name;
    }
  }
  // "NUMPAD5" gives "KP_5"; longer names such as "NUMPADADD" are left to the table.
  if (p.starts_with("NUMPAD") && p.size() == 7 && std::isdigit(static_cast<unsigned char>(p[6])))
    return "KP_" + std::string(1, p[6]);
  // A linear scan. "+" can never arrive here because the text is split at it, so only "PLUS" names
  // that key.
  for (const Name& k : kNamedKeys)
    if (k.name == p) return std::string(k.value);
  return std::nullopt;
}

}  // namespace

Result<Shortcut> parse_shortcut(std::string_view text) {
  using R = Result<Shortcut>;
  Shortcut shortcut;
  std::optional<std::string> key;
  std::string key_text;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    const std::string_view raw = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
    const std::string_view part = trim(raw);
    // A leading, trailing or doubled '+' or a blank part, as in "Ctrl++" or "Ctrl+ +K", is an
    // error.
    if (part.empty()) return R::error("empty part in shortcut (a '+' with nothing on one side)");
    const std::string name = upper(part);
    if (auto mod = modifier_for(name)) {
      // Repeated modifiers are OR'd, so "Ctrl+Control+K" has Control once.
      shortcut.modifiers |= *mod;
    } else {
      // A second non-modifier part fails at once, naming both parts as the user wrote them.
      if (key) return R::error("more than one key: '" + key_text + "' and '" + std::string(part) + "'");
      key = key_for(name);
      if (!key) return R::error("unknown key '" + std::string(part) + "'");
      key_text = std::string(part);
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!key) return R::error("no key in shortcut, only modifiers");
  shortcut.key = *key;
  // Built in Shift, Control, Alt, Super order: "CmdOrCtrl+Shift+H" gives modifiers 10, key "h" and
  // accelerator "<Shift><Control>h".
  if (shortcut.modifiers & kModShift) shortcut.accelerator += "<Shift>";
  if (shortcut.modifiers & kModControl) shortcut.accelerator += "<Control>";
  if (shortcut.modifiers & kModAlt) shortcut.accelerator += "<Alt>";
  if (shortcut.modifiers & kModSuper) shortcut.accelerator += "<Super>";
  shortcut.accelerator += shortcut.key;
  return shortcut;
}

bool ShortcutGate::trigger(Clock::time_point now, const std::function<void()>& action) {
  std::lock_guard lock(mutex_);
  // A clock reading earlier than last_ gives zero elapsed, which is under the interval, so that
  // trigger is refused.
  const auto elapsed = now > last_ ? now - last_ : Clock::duration::zero();
  if (elapsed < kShortcutDebounce) return false;
  // last_ moves only on an accepted trigger, so refused presses do not extend the wait. Registered
  // at 0, triggers at 300, 500 and 650 ms are accepted, refused (200 ms) and accepted (350 ms).
  last_ = now;
  if (action) action();
  return true;
}

}  // namespace vesk
