/*
 * Turns the text/uri-list of a drag into local file paths, and answers two smaller questions about
 * drops. local_paths_from_uri_list splits the list into trimmed lines and skips blank and "#"
 * lines. It hands each remaining line to local_path_of, which accepts only file: URIs whose host
 * is empty or "localhost", refuses a query or fragment, and percent-decodes the path.
 * opens_local_file_in_place and file_name_of work on plain strings, and no state is shared between
 * calls.
 */
#include "core/file_drop.h"

#include <optional>

namespace vesk {
namespace {

// Gives 0..15 for a hex digit in either case and -1 otherwise, so the caller can reject a bad
// escape with one sign test.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') return std::nullopt;  // a raw NUL would cut the path short at open()
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // A "%" needs two characters after it: in "ab%4" the "%" sits at 2, 2 + 2 >= 4, and the whole
    // URI is refused rather than copied.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a "/". "%00" gives zero and is refused on the next line, like
    // a raw NUL.
    const char byte = static_cast<char>(high * 16 + low);
    if (byte == '\0') return std::nullopt;
    out.push_back(byte);
    // Skips the two hex digits; the loop's ++i then moves past the last one.
    i += 2;
  }
  return out;
}

// Only `text` is folded to lower case (ASCII only), and `prefix` is compared as given, so every
// caller passes its prefix in lower case.
bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::string> local_path_of(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (!iequals_prefix(uri, kScheme)) return std::nullopt;
  std::string_view rest = uri.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && !(host.size() == 9 && iequals_prefix(host, "localhost"))) return std::nullopt;
  // The path keeps its leading "/", so every accepted path is absolute.
  std::string_view path = rest.substr(slash);
  // A query or fragment is no part of a local file's name.
  if (path.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  return percent_decode(path);
}

}  // namespace

std::vector<std::string> local_paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  while (!uri_list.empty()) {
    const std::size_t end = uri_list.find('\n');
    const std::string_view line = trim(uri_list.substr(0, end));
    // Without a further "\n" the last line is taken and the list emptied, which ends the loop. A
    // "\r" before each "\n" is removed by trim.
    uri_list = end == std::string_view::npos ? std::string_view() : uri_list.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    // A URI that fails any check is skipped silently, so there can be fewer paths than lines.
    // Repeated URIs are kept each time.
    if (auto path = local_path_of(line)) paths.push_back(std::move(*path));
  }
  return paths;
}

bool opens_local_file_in_place(std::string_view target, std::string_view current) {
  const std::string_view current_uri = trim(current);
  return iequals_prefix(trim(target), "file:") && !current_uri.empty() && !iequals_prefix(current_uri, "file:");
}

std::string file_name_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace vesk
