// Which icon a page's notification may show: only images the page could load itself.
//
// A page names its notification's icon with a text. Handed to the notification daemon as it is,
// an absolute path or a file: address would make the daemon read and show a local file of the
// page's choosing. So the text is read the way a browser reads an image address, relative to
// the document that sent it, and only http(s) images (fetched by the app, never by the daemon)
// and data: images are taken; a bare icon-theme name is kept as a name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

// The most bytes of an icon the app reads (fetched or inline); a larger icon is not shown.
inline constexpr std::size_t kMaxIconBytes = 1024 * 1024;
// Redirects followed for one icon; each one's target is checked like the icon's own address.
inline constexpr int kMaxIconRedirects = 3;
// The largest image decoded (width and height); larger ones are not shown.
inline constexpr std::uint32_t kMaxIconSide = 4096;
// What the daemon is given: scaled down to fit this square.
inline constexpr std::uint32_t kShownIconSide = 256;

struct IconChoice {
  enum class Kind {
    None,       // no icon: the notification shows without one
    ThemeName,  // `text` is an icon-theme name the daemon looks up
    Fetch,      // `text` is the absolute http(s) address to fetch, as curl's URL parser wrote it
    Inline,     // `bytes` are the image of a data: address
  };
  Kind kind = Kind::None;
  std::string text;
  std::string bytes;
  // Fetch: the address has the origin of the document that sent the notification, so the
  // request may carry that site's cookies.
  bool same_origin = false;
};

// Reads `icon` as given by the document at `document_uri` (its committed address).
//   - "" and anything not listed below: None.
//   - http: and https: addresses: Fetch. Addresses without a scheme ("img/a.png", "/a.png",
//     "//host/a.png") are resolved against `document_uri` as a browser would, which must then
//     be an http(s) address itself. User names or passwords, backslashes, control characters
//     and white space are refused (None), whatever the address.
//   - data:image/...;base64,... and percent-encoded data:image/... addresses of at most
//     kMaxIconBytes: Inline.
//   - A bare icon-theme name ("mail-unread": letters, digits, '-', '_', '.', starting with a
//     letter or digit, not ending in an image file extension such as ".png"): ThemeName. Such a
//     name never contains a '/', so it can never be a path.
// No other scheme (file:, javascript:, ...) is taken.
IconChoice choose_notification_icon(std::string_view icon, std::string_view document_uri);

// The next address of an icon fetch that answered `from` with a redirect to `location`
// (resolved against `from`), checked like an icon address; nullopt when it is not one to fetch.
std::optional<std::string> icon_redirect_target(std::string_view location, std::string_view from);

// Whether two absolute addresses share scheme, host and port (default ports filled in).
// False when either is not an address curl can parse.
bool same_origin(std::string_view a, std::string_view b);

// The image formats the app decodes for notifications, recognised by their first bytes.
enum class IconFormat { Png, Jpeg };
struct IconImageHeader {
  IconFormat format;
  std::uint32_t width;
  std::uint32_t height;
};
// Reads the format and size of the image in `bytes` from its header, before anything decodes
// it; nullopt for anything else or a damaged header.
std::optional<IconImageHeader> read_icon_header(std::string_view bytes);

}  // namespace vesk
