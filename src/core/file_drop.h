// Files dropped on the page from another program: which files a drag's URI list names, and
// the limits on what one drop hands to the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// At most this many bytes, all files of one drop together, are read for the page. A drop
// above it gives the page nothing. (The shell holds what it read until the page has taken it.)
inline constexpr std::uint64_t kMaxDropBytes = 64ull * 1024 * 1024;
// The content passes to the page in pieces of at most this many bytes (as base64 text through
// the engine's message reply), so no more than one piece is ever copied at once.
inline constexpr std::uint64_t kDropChunkBytes = 1024ull * 1024;
// At most this many files of one drop.
inline constexpr std::size_t kMaxDropFiles = 256;

// The local paths named by a text/uri-list (RFC 2483): one URI a line, "\r\n" or "\n"
// between lines, "#" lines are comments. Only file: URIs of this host count ("file:///p" or
// "file://localhost/p"); their %XX escapes are decoded. A URI of another scheme or host, a
// path that is not absolute, or one that decodes to a NUL byte is left out.
std::vector<std::string> local_paths_from_uri_list(std::string_view uri_list);

// Whether a navigation from the document at `current` to `target` opens a local file (a
// file: address) in place of a document that is not one. The engine does that with a file
// dropped from another program where the page takes no drop; a site's own links to file:
// addresses are refused by the engine before they get this far. A window whose site is itself
// a local file (or that shows nothing yet) keeps following file: addresses.
bool opens_local_file_in_place(std::string_view target, std::string_view current);

// The last part of a path: the name the page sees ("/home/u/notes.txt" -> "notes.txt").
std::string file_name_of(std::string_view path);

}  // namespace vesk
