/*
 * Checks choose_notification_icon, which turns a page's icon value and the page's address into an
 * IconChoice: nothing, a theme name, an address to fetch with a same-origin flag, or decoded
 * inline image bytes. Table cases fix how relative, scheme-relative and absolute addresses
 * resolve, and which schemes, credentials and characters are refused. A second group fixes data:
 * decoding and its size limit. icon_redirect_target, same_origin and read_icon_header are checked
 * on their own: redirects pass the same filters, origins compare scheme, host and port, and PNG
 * and JPEG headers give format, width and height.
 */
#include "core/notification_icon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

using Kind = IconChoice::Kind;

// Gives each Kind a readable name so that EXPECT_STREQ prints names rather than numbers when a
// case fails.
const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::None: return "None";
    case Kind::ThemeName: return "ThemeName";
    case Kind::Fetch: return "Fetch";
    case Kind::Inline: return "Inline";
  }
  // Reached only for a value outside the four enumerators, such as an integer cast to Kind, so a
  // broken result still prints something.
  return "?";
}

// A 1x1 PNG, as pages put it into data: addresses.
constexpr const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

TEST(NotificationIcon, OnlyImagesThePageCouldLoadItselfAreTaken) {
  // The page has a path, a query and a fragment: relative icons resolve against its directory
  // /chat/, and neither its query nor its fragment is carried over.
  const std::string page = "https://site.example/chat/room?x=1#top";
  struct Case {
    std::string icon;
    Kind kind;
    std::string text;  // the address to fetch or the theme name
    // Expected true only when the resolved address has the page's scheme, host and port; every
    // refused case expects false.
    bool same_origin;
  };
  // Points worth tracing: "../../etc/passwd" and ".." cannot climb above the root, so both stay on
  // site.example; ":443" stays in the text yet counts as same origin; "HTTPS" is lowercased and so
  // is not same origin with the https page; the "#frag" is dropped but "?v=2" kept; a leading dot
  // (".ssh") makes a path, while dotted names like "org.gnome.Evolution" stay theme names.
  const std::vector<Case> cases = {
      {"", Kind::None, "", false},
      // Local files, however they are written, are never passed on as paths.
      {"file:///home/user/.ssh/id_rsa", Kind::None, "", false},
      {"FILE:/etc/passwd", Kind::None, "", false},
      {"file://localhost/etc/passwd", Kind::None, "", false},
      // A leading slash is a path on the page's site, as in a browser: fetched from there.
      {"/home/user/.ssh/id_rsa", Kind::Fetch, "https://site.example/home/user/.ssh/id_rsa", true},
      {"~/.ssh/id_rsa", Kind::Fetch, "https://site.example/chat/~/.ssh/id_rsa", true},
      {"../../etc/passwd", Kind::Fetch, "https://site.example/etc/passwd", true},
      // Relative addresses are resolved against the sending document.
      {"img/a.png", Kind::Fetch, "https://site.example/chat/img/a.png", true},
      {"a.png", Kind::Fetch, "https://site.example/chat/a.png", true},
      {"/icon.png?v=2#frag", Kind::Fetch, "https://site.example/icon.png?v=2", true},
      {"//other.example/x.png", Kind::Fetch, "https://other.example/x.png", false},
      {"https://site.example:443/a.png", Kind::Fetch, "https://site.example:443/a.png", true},
      {"https://site.example:8443/a.png", Kind::Fetch, "https://site.example:8443/a.png", false},
      {"http://site.example/a.png", Kind::Fetch, "http://site.example/a.png", false},
      {"HTTPS://cdn.example/a.png", Kind::Fetch, "https://cdn.example/a.png", false},
      // Other schemes.
      {"javascript:alert(1)", Kind::None, "", false},
      {"ftp://site.example/a.png", Kind::None, "", false},
      {"blob:https://site.example/0b1d", Kind::None, "", false},
      {"about:blank", Kind::None, "", false},
      {"resource:///org/gtk/icon.png", Kind::None, "", false},
      {"data:text/html,<script>x</script>", Kind::None, "", false},
      {"data:image/png;base64,!!!", Kind::None, "", false},
      {"data:image/png;base64", Kind::None, "", false},
      // Theme names: looked up by the daemon, never a file.
      {"mail-unread", Kind::ThemeName, "mail-unread", false},
      {"org.gnome.Evolution", Kind::ThemeName, "org.gnome.Evolution", false},
      {"dialog_information2", Kind::ThemeName, "dialog_information2", false},
      {".ssh", Kind::Fetch, "https://site.example/chat/.ssh", true},
      {"..", Kind::Fetch, "https://site.example/", true},
      // User names, backslashes, control characters and white space: refused outright.
      {"http://a\\@b.example/x.png", Kind::None, "", false},
      {"https://user:pw@site.example/a.png", Kind::None, "", false},
      {"https://user@site.example/a.png", Kind::None, "", false},
      {"//evil@other.example/x.png", Kind::None, "", false},
      {"img\\a.png", Kind::None, "", false},
      {"\\\\server\\share\\a.png", Kind::None, "", false},
      {"img/a.png\n", Kind::None, "", false},
      {"https://site.example/a\t.png", Kind::None, "", false},
      {"img/my icon.png", Kind::None, "", false},
      {std::string("img/a\0.png", 10), Kind::None, "", false},
  };
  for (const auto& c : cases) {
    const IconChoice choice = choose_notification_icon(c.icon, page);
    EXPECT_STREQ(kind_name(choice.kind), kind_name(c.kind)) << c.icon;
    EXPECT_EQ(choice.text, c.text) << c.icon;
    EXPECT_EQ(choice.same_origin, c.same_origin) << c.icon;
    // No case here is Inline, so bytes must stay empty; only data: images carry bytes.
    EXPECT_TRUE(choice.bytes.empty()) << c.icon;
  }
}

// Every page here lacks a usable http or https address: empty, about:blank, a custom scheme, a
// local file, one with a user name, or plain text.
TEST(NotificationIcon, RelativeAddressesNeedAnHttpPage) {
  // Without a web page to resolve against there is nothing to fetch; absolute ones still are.
  for (const std::string page : {"", "about:blank", "vesk-asset://localhost/index.html", "file:///home/u/index.html",
                                 "https://user:pw@site.example/", "not an address"}) {
    // Both a plain relative path and a root-relative one need that page, so both give None.
    EXPECT_EQ(choose_notification_icon("img/a.png", page).kind, Kind::None) << page;
    EXPECT_EQ(choose_notification_icon("/a.png", page).kind, Kind::None) << page;
    // An absolute https icon needs no page, and with no web origin to compare against it is never
    // same origin.
    const IconChoice absolute = choose_notification_icon("https://cdn.example/a.png", page);
    EXPECT_EQ(absolute.kind, Kind::Fetch) << page;
    EXPECT_FALSE(absolute.same_origin) << page;
  }
}

TEST(NotificationIcon, DataImagesAreDecodedWithinTheSizeLimit) {
  const std::string png = "\x89PNG\r\n\x1a\n";
  // An empty page address is passed: data: images are decoded without any page to resolve against.
  const IconChoice base64 = choose_notification_icon(std::string("data:image/png;base64,") + kPngBase64, "");
  ASSERT_EQ(base64.kind, Kind::Inline);
  EXPECT_EQ(base64.bytes.substr(0, 8), png);
  // The whole decoded PNG is 70 bytes, not only the 8-byte signature checked above.
  EXPECT_EQ(base64.bytes.size(), 70u);
  // Inline choices carry only bytes; text stays empty.
  EXPECT_TRUE(base64.text.empty());

  // Upper case, parameters, white space inside the payload and percent-encoding.
  const IconChoice spaced =
      choose_notification_icon(std::string("DATA:Image/PNG;name=a.png;BASE64,") + "iVBO Rw0K\nGgo%3D", "");
  ASSERT_EQ(spaced.kind, Kind::Inline);
  EXPECT_EQ(spaced.bytes.substr(0, 8), png);
  // Without ;base64 the payload is only percent-decoded: %3C and %3E become the angle brackets.
  const IconChoice plain = choose_notification_icon("data:image/svg+xml,%3Csvg%3E", "");
  ASSERT_EQ(plain.kind, Kind::Inline);
  EXPECT_EQ(plain.bytes, "<svg>");

  // The limit applies to the decoded bytes: 1 MiB is taken, one byte more is not.
  const std::string groups(kMaxIconBytes / 3 * 4, 'A');  // 3 bytes per 4 characters: 1048575 bytes
  // Each 4 base64 characters give 3 bytes. With a limit of 1048576 bytes, 349525 groups give
  // 1048575 bytes; "AA==" adds one byte to reach the limit exactly, and "AAA=" adds two, one over.
  EXPECT_EQ(choose_notification_icon("data:image/png;base64," + groups + "AA==", "").bytes.size(), kMaxIconBytes);
  EXPECT_EQ(choose_notification_icon("data:image/png;base64," + groups + "AAA=", "").kind, Kind::None);
  // The limit holds for plain payloads too: one character over is refused.
  EXPECT_EQ(choose_notification_icon("data:image/png," + std::string(kMaxIconBytes + 1, 'a'), "").kind, Kind::None);
  EXPECT_EQ(choose_notification_icon("data:image/png," + std::string(kMaxIconBytes * 4, 'a'), "").kind, Kind::None);
  // An empty payload gives no image, and "data:,abc" has no image media type, so neither is
  // Inline.
  EXPECT_EQ(choose_notification_icon("data:image/png;base64,", "").kind, Kind::None);
  EXPECT_EQ(choose_notification_icon("data:,abc", "").kind, Kind::None);
}

// icon_redirect_target resolves a redirect's target against the address that was fetched and
// returns nullopt for anything an icon could not be.
TEST(NotificationIcon, RedirectTargetsAreCheckedLikeIcons) {
  const std::string from = "https://site.example/icons/a.png";
  EXPECT_EQ(icon_redirect_target("b.png", from), "https://site.example/icons/b.png");
  EXPECT_EQ(icon_redirect_target("/b.png", from), "https://site.example/b.png");
  // A scheme-relative target takes the https scheme of the address it came from.
  EXPECT_EQ(icon_redirect_target("//cdn.example/b.png", from), "https://cdn.example/b.png");
  // A move from https to plain http is allowed, as http icons are.
  EXPECT_EQ(icon_redirect_target("http://cdn.example/b.png", from), "http://cdn.example/b.png");
  for (const char* refused : {"file:///etc/passwd", "data:image/png;base64,AAAA", "ftp://cdn.example/b.png",
                              "https://u@cdn.example/b.png", "http://a\\@b/", "", "mail-unread\r\nX: y"}) {
    EXPECT_EQ(icon_redirect_target(refused, from), std::nullopt) << refused;
  }
}

TEST(NotificationIcon, SameOriginComparesSchemeHostAndPort) {
  // Host case does not matter, 443 equals the default https port, and path and query are ignored.
  EXPECT_TRUE(same_origin("https://Site.example/a", "https://site.example:443/b?c"));
  EXPECT_TRUE(same_origin("http://127.0.0.1:8080/a", "http://127.0.0.1:8080/"));
  EXPECT_FALSE(same_origin("http://127.0.0.1:8080/a", "http://127.0.0.1:8081/a"));
  EXPECT_FALSE(same_origin("http://site.example/a", "https://site.example/a"));
  EXPECT_FALSE(same_origin("https://site.example/a", "https://sub.site.example/a"));
  // An empty address never matches, not even another empty one.
  EXPECT_FALSE(same_origin("https://site.example/a", ""));
  EXPECT_FALSE(same_origin("", ""));
}

TEST(NotificationIcon, ImageHeadersGiveFormatAndSize) {
  // Signature, then the IHDR chunk's length and type, then width and height as big-endian 32-bit
  // values: 0x12c is 300 and 0x40 is 64.
  const std::string png_head = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0dIHDR", 8) +
                               std::string("\0\0\x01\x2c\0\0\0\x40", 8);  // 300 x 64
  const auto png = read_icon_header(png_head);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->format, IconFormat::Png);
  EXPECT_EQ(png->width, 300u);
  EXPECT_EQ(png->height, 64u);
  // 23 bytes stop one byte short of the height, so nothing is read.
  EXPECT_FALSE(read_icon_header(png_head.substr(0, 23)));
  // A zero width and height are refused rather than reported.
  EXPECT_FALSE(read_icon_header(png_head.substr(0, 16) + std::string(8, '\0')));  // zero size

  // SOI, an APP0 segment, then a baseline frame of 640 x 480 (height first).
  const std::string jpeg = std::string("\xff\xd8\xff\xe0\x00\x04\x00\x00", 8) +
                           std::string("\xff\xc0\x00\x11\x08\x01\xe0\x02\x80\x03", 10);
  const auto jpg = read_icon_header(jpeg);
  ASSERT_TRUE(jpg);
  EXPECT_EQ(jpg->format, IconFormat::Jpeg);
  EXPECT_EQ(jpg->width, 640u);
  EXPECT_EQ(jpg->height, 480u);
  // 14 bytes cut the frame inside its height field, so nothing is returned.
  EXPECT_FALSE(read_icon_header(jpeg.substr(0, 14)));
  // A Huffman table segment (0xc4) is not a frame; scanning goes on past it.
  const std::string with_table = std::string("\xff\xd8\xff\xc4\x00\x03\x00", 7) + jpeg.substr(8);
  ASSERT_TRUE(read_icon_header(with_table));
  EXPECT_EQ(read_icon_header(with_table)->width, 640u);
  // Scan data before any frame, a zero length, other formats.
  EXPECT_FALSE(read_icon_header(std::string("\xff\xd8\xff\xda\x00\x02", 6)));
  // A segment length of 0 cannot even cover its own two bytes, so it is refused.
  EXPECT_FALSE(read_icon_header(std::string("\xff\xd8\xff\xe0\x00\x00", 6)));
  // Only PNG and JPEG are read: GIF, SVG and empty input all give nothing.
  EXPECT_FALSE(read_icon_header("GIF89a\x01\x00\x01\x00"));
  EXPECT_FALSE(read_icon_header("<svg xmlns='http://www.w3.org/2000/svg'/>"));
  EXPECT_FALSE(read_icon_header(""));
}

}  // namespace
}  // namespace vesk
