// Notification icon addresses, read with curl's URL parser: the one reading that both the
// cookie look-up and the fetch then use.

#include "core/notification_icon.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace vesk {
namespace {

using UrlPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// curl_url returns null when allocation fails, and callers test the pointer before use. The
// deleter calls curl_url_cleanup when the pointer leaves scope.
UrlPtr new_url() { return UrlPtr(curl_url(), &curl_url_cleanup); }

// ASCII-only lower-casing that does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// Only the text side is lowered, so `prefix` must be given in lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lowered(text.substr(0, prefix.size())) == prefix;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The scheme of an absolute address ("https" of "https://..."), lower-cased; "" when the text
// has none and so is a relative address.
std::string scheme_of(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return "";
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return lowered(text.substr(0, i));
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return "";
  }
  return "";
}

// Characters that make two URL parsers disagree about what an address is (WebKit reads a
// backslash as a slash, curl does not) or that no address contains.
bool has_unsafe_chars(std::string_view text) {
  // Catches control characters, space, DEL and backslash. Bytes from 0x80 up pass.
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || c == '\\';
  });
}

// An empty result stands both for an absent part and for a failed read. curl's copy is released
// with curl_free.
std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return "";
  std::string out(text);
  curl_free(text);
  return out;
}

bool has_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  const bool present = curl_url_get(url, part, &text, 0) == CURLUE_OK;
  curl_free(text);
  return present;
}

// The parsed address, when it is an http(s) address with a host and without a user name,
// password or login options.
std::optional<std::string> checked_http(CURLU* url) {
  const std::string scheme = lowered(url_part(url, CURLUPART_SCHEME));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  if (url_part(url, CURLUPART_HOST).empty()) return std::nullopt;
  if (has_part(url, CURLUPART_USER) || has_part(url, CURLUPART_PASSWORD) || has_part(url, CURLUPART_OPTIONS))
    return std::nullopt;
  // curl's own rendering of the whole address, which is what both callers keep.
  std::string text = url_part(url, CURLUPART_URL);
  if (text.empty()) return std::nullopt;
  return text;
}

// `reference` read against `base` (itself an http(s) address) the way a browser resolves a
// link; `base` may be empty when `reference` is absolute.
std::optional<std::string> resolve_http(std::string_view reference, std::string_view base) {
  // Checked before parsing, so an address like "https:\\evil\x" is refused instead of being read
  // one way by curl and another by WebKit.
  if (has_unsafe_chars(reference)) return std::nullopt;
  const std::string scheme = scheme_of(reference);
  // Any other absolute scheme, such as file: or javascript:, is refused before curl sees it.
  if (!scheme.empty() && scheme != "http" && scheme != "https") return std::nullopt;
  UrlPtr url = new_url();
  if (!url) return std::nullopt;
  // The base is stored first; curl then resolves the relative reference set next against the
  // address already in the handle.
  if (scheme.empty()) {
    // Relative: only against a page that is an http(s) address itself.
    if (base.empty() || has_unsafe_chars(base)) return std::nullopt;
    const std::string base_text(base);
    if (curl_url_set(url.get(), CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // The base must itself pass checked_http, so a page at a file: or about: address never makes a
    // relative icon fetchable.
    if (!checked_http(url.get())) return std::nullopt;
  }
  const std::string text(reference);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // The fragment never leaves the app.
  curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
  // Run again on the result, because an absolute reference may still carry credentials or lack a
  // host.
  return checked_http(url.get());
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  const char l = lower(c);
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

// Lenient decoding: "%41" gives "A", while "%4" at the end or "%zz" is copied unchanged. A decoded
// zero byte is kept.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (is_digit(c)) return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 as data: addresses carry it: ASCII white space is skipped, padding is optional.
std::optional<std::string> base64_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  unsigned buffer = 0;
  int bits = 0;
  bool padding = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    const int value = base64_value(c);
    // A data character after any "=" is refused, so padding can only end the payload (white space
    // may follow).
    if (value < 0 || padding) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  if (bits >= 6) return std::nullopt;  // a single leftover character encodes no byte
  return out;
}

// data:image/<type>[;...][;base64],<payload>: the image bytes, at most kMaxIconBytes.
std::optional<std::string> data_image(std::string_view address) {
  // The caller has already matched "data:" in any case, so five characters are always there to
  // skip.
  std::string_view rest = address.substr(5);  // after "data:"
  const std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  // Lowered, so "IMAGE/PNG;BASE64" is accepted. rfind(..., 0) == 0 below is a prefix test.
  const std::string header = lowered(rest.substr(0, comma));
  std::string_view payload = rest.substr(comma + 1);
  if (header.rfind("image/", 0) != 0) return std::nullopt;
  // Only the last parameter decides: "image/png;base64" is base64, and "image/png;base64;x=y" is
  // treated as plain.
  const std::size_t last = header.rfind(';');
  bool base64 = false;
  if (last != std::string::npos) {
    std::string_view param = std::string_view(header).substr(last + 1);
    while (!param.empty() && param.front() == ' ') param.remove_prefix(1);
    while (!param.empty() && param.back() == ' ') param.remove_suffix(1);
    base64 = param == "base64";
  }
  // Cheap bound before decoding: a payload this long cannot decode to an allowed size.
  if (payload.size() > kMaxIconBytes * 3 + 64) return std::nullopt;
  // Percent-decoding runs first even for base64, so "%2B" becomes "+" before the base64 pass.
  std::string bytes = percent_decoded(payload);
  if (base64) {
    std::optional<std::string> decoded = base64_decoded(bytes);
    if (!decoded) return std::nullopt;
    bytes = std::move(*decoded);
  }
  // An empty image is refused as well as one over the limit.
  if (bytes.empty() || bytes.size() > kMaxIconBytes) return std::nullopt;
  return bytes;
}

bool is_theme_name(std::string_view icon) {
  // At most 255 characters, starting with a letter or digit and using only letters, digits, "-",
  // "_" and ".". "dialog-information" passes, and "../x" or "a/b" fails.
  if (icon.empty() || icon.size() > 255 || !(is_alpha(icon[0]) || is_digit(icon[0]))) return false;
  const bool name_chars = std::all_of(icon.begin(), icon.end(), [](char c) {
    return is_alpha(c) || is_digit(c) || c == '-' || c == '_' || c == '.';
  });
  if (!name_chars) return false;
  // "a.png" is a file next to the page, not a theme icon.
  static constexpr std::array<std::string_view, 13> kImageExtensions = {
      ".png", ".jpg", ".jpeg", ".gif", ".svg", ".svgz", ".ico", ".webp", ".bmp", ".avif", ".tif", ".tiff", ".xpm"};
  const std::string name = lowered(icon);
  return std::none_of(kImageExtensions.begin(), kImageExtensions.end(), [&name](std::string_view ext) {
    // The suffix test runs on a lowered copy, so "Bell.PNG" is refused too. A bare "png" has no
    // dot and counts as a theme name.
    return name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
  });
}

std::uint32_t big_endian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Callers check the length first. png_header needs at least 24 bytes before it reads offsets 16
  // and 20.
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint32_t big_endian16(std::string_view bytes, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 8) |
         static_cast<unsigned char>(bytes[at + 1]);
}

std::optional<IconImageHeader> png_header(std::string_view bytes) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  // PNG layout: the 8-byte signature, the 4-byte length of the first chunk, "IHDR" at 12, then the
  // width at 16 and the height at 20, all big-endian.
  if (bytes.size() < 24 || bytes.substr(0, 8) != kSignature || bytes.substr(12, 4) != "IHDR") return std::nullopt;
  const std::uint32_t width = big_endian32(bytes, 16);
  const std::uint32_t height = big_endian32(bytes, 20);
  if (width == 0 || height == 0) return std::nullopt;
  return IconImageHeader{IconFormat::Png, width, height};
}

// The size from the first start-of-frame segment of a JPEG stream.
std::optional<IconImageHeader> jpeg_header(std::string_view bytes) {
  if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xff ||
      static_cast<unsigned char>(bytes[1]) != 0xd8)
    return std::nullopt;
  // Walks the segments after the start marker FF D8. Each one must begin with FF and a marker
  // byte, or the stream is refused.
  std::size_t at = 2;
  while (at + 1 < bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) != 0xff) return std::nullopt;
    const auto marker = static_cast<unsigned char>(bytes[at + 1]);
    at += 2;
    if (marker == 0xff) {  // fill byte
      // The net advance is one byte, so in FF FF C0 the second FF is read as the start of the
      // segment.
      --at;
      continue;
    }
    // TEM, RST0..RST7 and a repeated start marker carry no length field.
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) continue;  // no length
    if (marker == 0xd9 || marker == 0xda) return std::nullopt;          // image data before any frame
    if (at + 2 > bytes.size()) return std::nullopt;
    // The length counts its own two bytes but not the marker, so at += length lands on the next
    // FF.
    const std::uint32_t length = big_endian16(bytes, at);
    if (length < 2) return std::nullopt;
    // SOF markers C0..CF, leaving out DHT (C4), JPG (C8) and DAC (CC), which share that range.
    const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame) {
      if (length < 7 || at + 7 > bytes.size()) return std::nullopt;
      // A frame header holds the length (2 bytes), the precision (1), then the height (2) and
      // width (2). The check above keeps at + 7 within the bytes.
      const std::uint32_t height = big_endian16(bytes, at + 3);
      const std::uint32_t width = big_endian16(bytes, at + 5);
      if (width == 0 || height == 0) return std::nullopt;
      return IconImageHeader{IconFormat::Jpeg, width, height};
    }
    at += length;
  }
  return std::nullopt;
}

}  // namespace

IconChoice choose_notification_icon(std::string_view icon, std::string_view document_uri) {
  IconChoice choice;
  if (icon.empty()) return choice;
  if (starts_with_nocase(icon, "data:")) {
    // A data: address that fails to decode returns the default choice instead of falling through
    // to a fetch.
    if (std::optional<std::string> bytes = data_image(icon)) {
      choice.kind = IconChoice::Kind::Inline;
      choice.bytes = std::move(*bytes);
    }
    return choice;
  }
  // Tested before resolution, so "bell" is always a theme icon and never a relative fetch.
  if (is_theme_name(icon)) {
    choice.kind = IconChoice::Kind::ThemeName;
    choice.text = std::string(icon);
    return choice;
  }
  std::optional<std::string> address = resolve_http(icon, document_uri);
  if (!address) return choice;
  choice.kind = IconChoice::Kind::Fetch;
  // Compared before the address is moved into `text`. Both sides are parsed again by same_origin.
  choice.same_origin = same_origin(*address, document_uri);
  choice.text = std::move(*address);
  return choice;
}

std::optional<std::string> icon_redirect_target(std::string_view location, std::string_view from) {
  if (location.empty()) return std::nullopt;  // would fetch `from` again
  // Resolved against the address that redirected, under the same rules as the icon itself: another
  // scheme, credentials or unsafe characters give nullopt.
  return resolve_http(location, from);
}

bool same_origin(std::string_view a, std::string_view b) {
  struct Origin {
    std::string scheme, host, port;
  };
  auto origin = [](std::string_view address) -> std::optional<Origin> {
    if (address.empty() || has_unsafe_chars(address)) return std::nullopt;
    UrlPtr url = new_url();
    const std::string text(address);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    Origin o{lowered(url_part(url.get(), CURLUPART_SCHEME)), lowered(url_part(url.get(), CURLUPART_HOST)),
             url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
    if (o.scheme.empty() || o.host.empty()) return std::nullopt;
    return o;
  };
  const std::optional<Origin> first = origin(a);
  const std::optional<Origin> second = origin(b);
  return first && second && first->scheme == second->scheme && first->host == second->host &&
         first->port == second->port;
}

std::optional<IconImageHeader> read_icon_header(std::string_view bytes) {
  // PNG is tried first, then JPEG. Any other format gives nullopt.
  if (std::optional<IconImageHeader> png = png_header(bytes)) return png;
  return jpeg_header(bytes);
}

}  // namespace vesk
