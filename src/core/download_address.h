// The addresses download_file fetches. Each one (the first and every redirect's) is parsed once,
// by libcurl's URL parser, into one normalized form; that same form is what the session's cookies
// are looked up for and what the HTTP client connects to, so the two can never read different
// hosts out of one address. Forms a browser would never send are refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/downloads.h"

namespace vesk {

struct DownloadAddress {
  // "scheme://host[:port]/path[?query]": no user name, password or fragment, the host in lower
  // case ASCII (international names in their punycode form), IPv4 in dotted decimal.
  std::string url;
  std::string scheme;  // "http" or "https"
  std::string host;    // as in `url`; an IPv6 literal keeps its brackets
};

// An address, or why it is refused: "Invalid URL: ..." (`invalid`) for text that is no usable
// absolute address, 'Protocol "x" not supported' for a scheme other than http and https.
struct ParsedAddress {
  std::optional<DownloadAddress> address;
  UrlRejection rejection{true, ""};  // meaningful only without an address

  explicit operator bool() const { return address.has_value(); }
};

// Parses an absolute address. Refused besides what the parser rejects: NUL and other control
// characters, a backslash before the query (browsers read it as a slash, the client does not), a
// user name or password (even an empty one), an IPv6 zone. Spaces around the text are dropped;
// spaces and bytes above 127 inside it are percent-encoded.
ParsedAddress parse_download_address(std::string_view text);

// Resolves a redirect's Location value against the address it came from, under the same rules.
ParsedAddress resolve_download_address(const DownloadAddress& base, std::string_view location);

// The site of an address, for deciding which requests may carry the session's cookies: its
// scheme and registrable domain by the public suffix list ("https://example.com" for
// https://mail.example.com:8443/x). An IP literal, a single-label name such as localhost and any
// host without a registrable domain is a site of its own (the exact host). Ports do not count.
std::string download_site(const DownloadAddress& address);

// The site of a committed document's address; nullopt when it is no http(s) address (the app's
// own pages, about:blank), which is the site of no download.
std::optional<std::string> document_site(std::string_view document_uri);

}  // namespace vesk
