// The configuration documents compiled into this build (generated per build of the template).
#pragma once

#include <string_view>

namespace vesk::embedded {
std::string_view vesk_json();
std::string_view shell_json();
}  // namespace vesk::embedded
