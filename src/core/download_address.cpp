#include "core/download_address.h"

#include <curl/curl.h>
#include <glib.h>
#include <libsoup/soup.h>

#include <memory>

namespace vesk {
namespace {

// Any scheme parses (so that the error can name it); spaces and bytes above 127 are
// percent-encoded, as a browser sends them.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

ParsedAddress refused(bool invalid, std::string message) {
  ParsedAddress parsed;
  parsed.rejection = UrlRejection{invalid, std::move(message)};
  return parsed;
}

ParsedAddress invalid(std::string_view why) { return refused(true, "Invalid URL: " + std::string(why)); }

ParsedAddress unsupported(std::string_view scheme) {
  return refused(false, "Protocol \"" + std::string(scheme) + "\" not supported");
}

// One part of a parsed address; nullopt when the address has none.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = g_ascii_tolower(c);
  return lower;
}

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// What is wrong with the text before any parser reads it, if anything.
std::optional<std::string_view> raw_fault(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return "URI contains a NUL character";
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "control character in the address";
  }
  // A browser reads a backslash before the query as a slash (so it ends the host); libcurl reads
  // it as an ordinary character (so "a\@b" is a user name and the host b). Neither reading is
  // taken: such an address is refused.
  if (text.substr(0, text.find_first_of("?#")).find('\\') != std::string_view::npos)
    return "backslash in the address";
  return std::nullopt;
}

// The scheme the text starts with ("x:" where x is a letter followed by letters, digits, "+",
// "-" or "."), in lower case; nullopt for a relative reference.
std::optional<std::string> leading_scheme(std::string_view text) {
  if (text.empty() || !g_ascii_isalpha(text.front())) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return ascii_lower(text.substr(0, i));
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::nullopt;
}

// A host name as both readers take it: letters, digits, "-", "_" and "." only.
bool is_plain_host_name(std::string_view host) {
  if (host.empty()) return false;
  for (const char c : host) {
    if (!g_ascii_isalnum(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

// A name whose last label is a number, which browsers read as an IPv4 address ("127.0.04." is
// 127.0.0.4 to them) while libcurl, with the trailing dot, looks it up as a name.
bool ends_in_a_number(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  const std::size_t dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    last.remove_prefix(2);
    for (const char c : last) {
      if (!g_ascii_isxdigit(c)) return false;
    }
    return true;
  }
  for (const char c : last) {
    if (!g_ascii_isdigit(c)) return false;
  }
  return true;
}

// The checks and normalization after libcurl has parsed the address into `url`.
ParsedAddress finish(CURLU* url) {
  const std::optional<std::string> scheme = part(url, CURLUPART_SCHEME);
  if (!scheme) return invalid("no scheme");
  const std::string lower_scheme = ascii_lower(*scheme);
  if (!is_web_scheme(lower_scheme)) return unsupported(lower_scheme);
  if (part(url, CURLUPART_USER) || part(url, CURLUPART_PASSWORD) || part(url, CURLUPART_OPTIONS))
    return invalid("user name or password in the address");
  if (part(url, CURLUPART_ZONEID)) return invalid("IPv6 zone in the address");

  // libcurl has decoded percent-escapes of the host; the name goes on in its ASCII (punycode)
  // form in lower case, which every reader takes the same way.
  std::optional<std::string> host = part(url, CURLUPART_HOST);
  if (!host || host->empty()) return invalid("no host");
  std::string normalized;
  if (host->front() == '[') {
    normalized = ascii_lower(*host);
  } else {
    std::unique_ptr<gchar, decltype(&g_free)> ascii(
        g_utf8_validate(host->data(), static_cast<gssize>(host->size()), nullptr) ? g_hostname_to_ascii(host->c_str())
                                                                                 : nullptr,
        &g_free);
    if (!ascii) return invalid("Bad hostname");
    normalized = ascii_lower(ascii.get());
    if (!is_plain_host_name(normalized)) return invalid("Bad hostname");
    if (ends_in_a_number(normalized) && !g_hostname_is_ip_address(normalized.c_str())) return invalid("Bad hostname");
  }
  if (curl_url_set(url, CURLUPART_HOST, normalized.c_str(), 0) != CURLUE_OK) return invalid("Bad hostname");
  curl_url_set(url, CURLUPART_FRAGMENT, nullptr, 0);  // never sent

  std::optional<std::string> text = part(url, CURLUPART_URL);
  if (!text) return invalid("cannot rebuild the address");
  ParsedAddress parsed;
  parsed.address = DownloadAddress{std::move(*text), lower_scheme, std::move(normalized)};
  return parsed;
}

ParsedAddress parse(CURLU* base, std::string_view raw) {
  const std::string_view text = trim_spaces(raw);
  if (std::optional<std::string_view> fault = raw_fault(text)) return invalid(*fault);
  // A scheme other than http(s) is named as such, whatever else is wrong with the address.
  const std::optional<std::string> scheme = leading_scheme(text);
  if (scheme && !is_web_scheme(*scheme)) return unsupported(*scheme);
  if (!scheme && base == nullptr) return invalid("not an absolute address");

  UrlHandle url(base != nullptr ? curl_url_dup(base) : curl_url(), &curl_url_cleanup);
  if (!url) return invalid("out of memory");
  const std::string copy(text);
  const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), kParseFlags);
  if (code != CURLUE_OK) return invalid(curl_url_strerror(code));
  ParsedAddress parsed = finish(url.get());
  if (!parsed) return parsed;
  // A host set anew is not normalized again ("%31" becomes "1", which reads as 0.0.0.1): one
  // more pass over the rebuilt text gives the form that parses to itself.
  UrlHandle again(curl_url(), &curl_url_cleanup);
  if (!again) return invalid("out of memory");
  if (curl_url_set(again.get(), CURLUPART_URL, parsed.address->url.c_str(), kParseFlags) != CURLUE_OK)
    return invalid("cannot rebuild the address");
  return finish(again.get());
}

}  // namespace

ParsedAddress parse_download_address(std::string_view text) { return parse(nullptr, text); }

ParsedAddress resolve_download_address(const DownloadAddress& base, std::string_view location) {
  UrlHandle url(curl_url(), &curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.url.c_str(), kParseFlags) != CURLUE_OK)
    return invalid("cannot read the address redirected from");
  return parse(url.get(), location);
}

std::string download_site(const DownloadAddress& address) {
  std::string domain = address.host;
  if (domain.front() != '[' && !g_hostname_is_ip_address(domain.c_str())) {
    GError* error = nullptr;
    // A pointer into the name given; null (with an error) for a single label, a public suffix
    // itself or a name under no known suffix: then the exact host is the site.
    const char* base = soup_tld_get_base_domain(domain.c_str(), &error);
    if (base != nullptr) domain = base;
    g_clear_error(&error);
  }
  return address.scheme + "://" + domain;
}

std::optional<std::string> document_site(std::string_view document_uri) {
  const ParsedAddress parsed = parse_download_address(document_uri);
  if (!parsed) return std::nullopt;
  return download_site(*parsed.address);
}

}  // namespace vesk
