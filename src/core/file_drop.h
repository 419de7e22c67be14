// Files dropped on the page from another program: which files a drag's URI list names, and
// the limits on what one drop hands to the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// At most this many bytes, all files of one drop together, are read for the page. A drop
// above it gives the page nothing. (The content passes to the page as base64 text through
// the engine's message reply, a few copies at once: the limit keeps that within reason.)
inline constexpr std::uint64_t kMaxDropBytes = 64ull * 1024 * 1024;
// At most this many files of one drop.
inline constexpr std::size_t kMaxDropFiles = 256;

// The local paths named by a text/uri-list (RFC 2483): one URI a line, "\r\n" or "\n"
// between lines, "#" lines are comments. Only file: URIs of this host count ("file:///p" or
// "file://localhost/p"); their %XX escapes are decoded. A URI of another scheme or host, a
// path that is not absolute, or one that decodes to a NUL byte is left out.
std::vector<std::string> local_paths_from_uri_list(std::string_view uri_list);

// The last part of a path: the name the page sees ("/home/u/notes.txt" -> "notes.txt").
std::string file_name_of(std::string_view path);

}  // namespace vesk
