/*
 * Collects spell-checking language names from the locale variables that `env` reports, read in the
 * order LANGUAGE, LC_ALL, LC_MESSAGES, LANG, and falls back to en_US when none of them yields one.
 */
#include "core/spell_checking.h"

#include <algorithm>
#include <string_view>

namespace vesk {

std::vector<std::string> spell_checking_languages(const EnvLookup& env) {
  std::vector<std::string> languages;
  auto add = [&languages](std::string_view value) {
    // Cutting at the first '.' or '@' strips the encoding and the modifier, so "de_DE.UTF-8@euro"
    // becomes "de_DE".
    value = value.substr(0, value.find_first_of(".@"));
    if (value.empty() || value == "C" || value == "POSIX") return;
    // Dictionary names are letters, digits, '_' and '-'; anything else is not a language.
    if (!std::all_of(value.begin(), value.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        }))
      return;
    std::string language(value);
    // A duplicate keeps the position of its first appearance, so earlier variables stay ahead in
    // the list.
    if (std::find(languages.begin(), languages.end(), language) == languages.end())
      languages.push_back(std::move(language));
  };
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::optional<std::string> value = env(name);
    if (!value) continue;
    std::string_view rest = *value;
    while (true) {
      const auto colon = rest.find(':');
      // Every value is split on ':'; an empty element, as in "fr::de", is passed to add and
      // ignored there.
      add(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (languages.empty()) languages.emplace_back("en_US");
  return languages;
}

}  // namespace vesk
