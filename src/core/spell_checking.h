// The languages the web views check spelling in, from the user's locale.
#pragma once

#include <string>
#include <vector>

#include "core/downloads.h"

namespace vesk {

// The four locale variables of the download messages, here in the C library's order of
// priority: LANGUAGE (a colon-separated list), LC_ALL, LC_MESSAGES, LANG. Every one that is set
// adds its languages, so a user with LANGUAGE=fr and LANG=de_DE.UTF-8 gets both; each value
// loses its encoding and modifier ("de_DE.UTF-8@euro" -> "de_DE"), "C" and "POSIX" mean
// nothing, and each language comes once. None at all: "en_US".
std::vector<std::string> spell_checking_languages(const EnvLookup& env);

}  // namespace vesk
