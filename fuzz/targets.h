// Fuzz targets over the inputs that reach the app from outside: the configuration reader, the
// argument decoding of page calls, download file names, the window-state file, the activation shortcut
// text, the site permissions file, the URI list of a drag from another program and the addresses
// download_file is handed (also as a redirect's Location). Each takes
// arbitrary bytes and must neither crash nor break the invariants it checks (a failed check
// aborts, which the fuzzer reports as a crash).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesk::fuzz {

void config_reader(const std::uint8_t* data, std::size_t size);
void bridge_args(const std::uint8_t* data, std::size_t size);
void download_name(const std::uint8_t* data, std::size_t size);
void window_state(const std::uint8_t* data, std::size_t size);
void shortcut(const std::uint8_t* data, std::size_t size);
void site_permissions(const std::uint8_t* data, std::size_t size);
void uri_list(const std::uint8_t* data, std::size_t size);
void download_address(const std::uint8_t* data, std::size_t size);

// The target for a corpus directory name, or nullptr.
using Target = void (*)(const std::uint8_t*, std::size_t);
Target target_named(std::string_view name);

}  // namespace vesk::fuzz
