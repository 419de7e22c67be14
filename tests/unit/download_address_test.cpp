// The addresses download_file fetches: one parse for the cookie look-up and the connection, and
// the site rule that decides which hops carry the session's cookies.

#include "core/download_address.h"

#include <curl/curl.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace vesk {
namespace {

using namespace std::string_literals;

// The host libcurl connects to for `url`.
std::string connected_host(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  EXPECT_EQ(curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0), CURLUE_OK) << url;
  char* host = nullptr;
  EXPECT_EQ(curl_url_get(handle.get(), CURLUPART_HOST, &host, 0), CURLUE_OK) << url;
  std::string value = host != nullptr ? host : "";
  curl_free(host);
  return value;
}

// The host a cookie store built on GUri (libsoup's) reads from `url`, IPv6 in brackets.
std::string cookie_host(const std::string& url) {
  GUri* parsed =
      g_uri_parse(url.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr);
  EXPECT_NE(parsed, nullptr) << url;
  if (parsed == nullptr) return "";
  std::string host = g_uri_get_host(parsed) != nullptr ? g_uri_get_host(parsed) : "";
  g_uri_unref(parsed);
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

struct AddressCase {
  std::string text;
  std::string url;    // the normalized address; "" when refused
  std::string host;   // of the normalized address
  std::string error;  // when refused: the error text (a prefix of it when it ends in "...")
};

void check(const ParsedAddress& parsed, const AddressCase& c) {
  if (c.url.empty()) {
    ASSERT_FALSE(parsed) << "accepted as " << parsed.address->url;
    const std::string& message = parsed.rejection.message;
    if (c.error.ends_with("..."))
      EXPECT_TRUE(message.starts_with(c.error.substr(0, c.error.size() - 3))) << message;
    else
      EXPECT_EQ(message, c.error);
    return;
  }
  ASSERT_TRUE(parsed) << parsed.rejection.message;
  const DownloadAddress& a = *parsed.address;
  EXPECT_EQ(a.url, c.url);
  EXPECT_EQ(a.host, c.host);
  // The cookies are looked up for the host the connection goes to.
  EXPECT_EQ(connected_host(a.url), a.host);
  EXPECT_EQ(cookie_host(a.url), a.host);
  // The normalized form is a fixed point: parsing it again changes nothing.
  const ParsedAddress again = parse_download_address(a.url);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.address->url, a.url);
}

const std::string kBackslash = "Invalid URL: backslash in the address";
const std::string kUserinfo = "Invalid URL: user name or password in the address";
const std::string kControl = "Invalid URL: control character in the address";
const std::string kBadHost = "Invalid URL: Bad hostname";

TEST(DownloadAddress, TrickyAddressesGiveOneHostOrAreRefused) {
  const AddressCase cases[] = {
      // Plain addresses; spaces and stray "%" in the path pass as a browser sends them.
      {"http://127.0.0.1:8000/a.pdf", "http://127.0.0.1:8000/a.pdf", "127.0.0.1", ""},
      {"HTTPS://example.com/a b%zz", "https://example.com/a%20b%zz", "example.com", ""},
      {"  http://example.com/a  ", "http://example.com/a", "example.com", ""},
      // A backslash before the query: a browser ends the host there, libcurl does not.
      {"http://127.0.0.1:18450\\@127.0.0.2:18452/x", "", "", kBackslash},
      {"http://victim.example\\@attacker.example/", "", "", kBackslash},
      {"http:\\\\attacker.example/x", "", "", kBackslash},
      {"http://victim.example/a\\b", "", "", kBackslash},
      {"http://victim.example/a?q=\\@attacker.example", "http://victim.example/a?q=\\@attacker.example",
       "victim.example", ""},
      {"http://victim.example/#\\@attacker.example", "http://victim.example/", "victim.example", ""},
      // User names and passwords, even empty ones.
      {"http://victim.example@attacker.example/", "", "", kUserinfo},
      {"http://victim.example:80@attacker.example/", "", "", kUserinfo},
      {"http://user:secret@victim.example/", "", "", kUserinfo},
      {"http://@victim.example/", "", "", kUserinfo},
      {"http://:@victim.example/", "", "", kUserinfo},
      {"http://victim.example%5C@attacker.example/", "", "", kUserinfo},
      // Percent-encoded separators in the host; other escapes are decoded as a browser does.
      {"http://victim.example%40attacker.example/", "", "", kBadHost},
      {"http://victim.example%2Fattacker.example/", "", "", kBadHost},
      {"http://victim.example%5Cattacker.example/", "", "", kBadHost},
      {"http://%31%32%37.0.0.1/", "http://127.0.0.1/", "127.0.0.1", ""},
      {"http://vic%74im.example/", "http://victim.example/", "victim.example", ""},
      {"http://a|b.example/", "", "", "Invalid URL: ..."},
      // IP literals in their usual form.
      {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1", ""},
      {"http://2130706433/", "http://127.0.0.1/", "127.0.0.1", ""},
      // A name ending in a number is an IPv4 address to a browser, a name to libcurl.
      {"http://127.0.04./", "", "", kBadHost},
      {"http://0x7f./", "", "", kBadHost},
      {"http://example.123/", "", "", kBadHost},
      {"http://[::1]:8080/a", "http://[::1]:8080/a", "[::1]", ""},
      {"http://[0:0:0::1]/", "http://[::1]/", "[::1]", ""},
      {"http://[fe80::1%25eth0]/", "", "", "Invalid URL: IPv6 zone in the address"},
      {"http://[::1/", "", "", "Invalid URL: ..."},
      // Case, trailing dots, international names.
      {"HTTP://ExAmple.COM/A?b#c", "http://example.com/A?b", "example.com", ""},
      {"http://example.com./a", "http://example.com./a", "example.com.", ""},
      {"http://B\xC3\xBC" "cher.example/", "http://xn--bcher-kva.example/", "xn--bcher-kva.example", ""},
      // Control characters and NUL anywhere.
      {"http://a.example/\x01", "", "", kControl},
      {"http://a.exa\tmple/", "", "", kControl},
      {"http://a.example/\nx", "", "", kControl},
      {"http://a.example/\x7f", "", "", kControl},
      {"http://a/\0b"s, "", "", "Invalid URL: URI contains a NUL character"},
      // Other schemes and no address at all.
      {"file:///etc/hostname", "", "", "Protocol \"file\" not supported"},
      {"FTP://example.com/a", "", "", "Protocol \"ftp\" not supported"},
      {"data:text/plain,x", "", "", "Protocol \"data\" not supported"},
      {"javascript:alert(1)", "", "", "Protocol \"javascript\" not supported"},
      {"not a url", "", "", "Invalid URL: not an absolute address"},
      {"relative/report.pdf", "", "", "Invalid URL: not an absolute address"},
      {"//example.com/a", "", "", "Invalid URL: not an absolute address"},
      {"http:", "", "", "Invalid URL: ..."},
      {"http://a.example:99999/", "", "", "Invalid URL: ..."},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.text);
    check(parse_download_address(c.text), c);
  }
}

TEST(DownloadAddress, RefusalsTellWhetherTheAddressIsInvalidOrOfAnotherScheme) {
  EXPECT_TRUE(parse_download_address("not a url").rejection.invalid);
  EXPECT_TRUE(parse_download_address("http://a\\@b/").rejection.invalid);
  EXPECT_FALSE(parse_download_address("file:///etc/hostname").rejection.invalid);
}

TEST(DownloadAddress, RedirectsResolveAgainstTheHopUnderTheSameRules) {
  const ParsedAddress base = parse_download_address("http://a.example/d/e?q");
  ASSERT_TRUE(base);
  const AddressCase cases[] = {
      {"x", "http://a.example/d/x", "a.example", ""},
      {"/y?z", "http://a.example/y?z", "a.example", ""},
      {"?q2", "http://a.example/d/e?q2", "a.example", ""},
      {"//b.example/z", "http://b.example/z", "b.example", ""},
      {"https://B.Example:8443/p#f", "https://b.example:8443/p", "b.example", ""},
      {"/a b", "http://a.example/a%20b", "a.example", ""},
      // A browser goes to c.example for these; libcurl would stay on a.example.
      {"\\\\c.example/z", "", "", kBackslash},
      {"/\\c.example/z", "", "", kBackslash},
      {"http://a.example:80\\@attacker.example:81/x", "", "", kBackslash},
      {"http://a.example@attacker.example/", "", "", kUserinfo},
      {"//user@b.example/", "", "", kUserinfo},
      {"ftp://b.example/", "", "", "Protocol \"ftp\" not supported"},
      {"http://b.example/\r\nSet-Cookie: x=1", "", "", kControl},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.text);
    check(resolve_download_address(*base.address, c.text), c);
  }
}

TEST(DownloadSite, SchemeAndRegistrableDomainIPLiteralsAndSingleLabelsByThemselves) {
  const struct {
    std::string document;
    std::string download;
    bool same;
  } cases[] = {
      {"https://mail.example.com/inbox", "https://mail.example.com/f.pdf", true},
      {"https://mail.example.com/inbox", "https://files.example.com/f.pdf", true},
      {"https://example.com/", "https://cdn.a.b.example.com/f.pdf", true},
      {"https://mail.example.com/", "https://mail.example.com:8443/f.pdf", true},
      {"HTTPS://MAIL.Example.COM/", "https://example.com/f.pdf", true},
      {"https://example.com/", "https://example.org/f.pdf", false},
      {"https://example.com/", "https://example.com.evil.org/f.pdf", false},
      {"https://a.example.co.uk/", "https://b.example.co.uk/f.pdf", true},
      {"https://example.co.uk/", "https://other.co.uk/f.pdf", false},
      {"https://alice.github.io/", "https://bob.github.io/f.pdf", false},  // a public suffix
      {"https://example.com/", "http://example.com/f.pdf", false},
      {"http://example.com/", "https://example.com/f.pdf", false},
      {"https://example.com/", "https://example.com./f.pdf", false},
      {"http://127.0.0.1:18301/index.html", "http://127.0.0.1:18450/x", true},
      {"http://127.0.0.1:18301/index.html", "http://127.0.0.2:18301/x", false},
      {"http://127.0.0.1/", "http://0x7f.1/x", true},
      {"http://[::1]:8080/", "http://[0::1]/x", true},
      {"http://[::1]/", "http://127.0.0.1/x", false},
      {"http://localhost:3000/", "http://localhost:4000/x", true},
      {"http://localhost/", "http://127.0.0.1/x", false},
      {"http://nas/", "http://nas:5000/x", true},
      {"http://nas/", "http://printer/x", false},
      {"http://a.intranet/", "http://b.intranet/x", false},  // no known suffix: the exact host
      {"about:blank", "https://example.com/x", false},
      {"", "https://example.com/x", false},
      {"file:///home/user/index.html", "https://example.com/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document + " -> " + c.download);
    const ParsedAddress download = parse_download_address(c.download);
    ASSERT_TRUE(download) << download.rejection.message;
    const std::optional<std::string> caller = document_site(c.document);
    EXPECT_EQ(caller.has_value() && *caller == download_site(*download.address), c.same)
        << (caller ? *caller : "(no site)") << " vs " << download_site(*download.address);
  }
  EXPECT_EQ(download_site(*parse_download_address("https://mail.example.com:8443/x").address), "https://example.com");
  EXPECT_EQ(download_site(*parse_download_address("http://[::1]:80/").address), "http://[::1]");
}

}  // namespace
}  // namespace vesk
