// The page shown in place of a page that could not be loaded (no network, a server that is
// down, a name that does not resolve): what failed, the address, and a Retry button.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// A self-contained HTML document (no outside resources, no script of the failed site). The
// address and the engine's error text are shown as text, never as markup. `chinese` picks the
// language of the fixed texts.
std::string load_error_page(std::string_view address, std::string_view error_text, bool chinese);

}  // namespace vesk
