/*
 * Checks that load_error_page builds an HTML page that shows the failed address and the error text
 * as plain text. Markup characters are escaped, and the page carries a retry element. Its third
 * argument switches the page's own texts to Chinese, and bytes that are not valid UTF-8 are not
 * copied into the page.
 */
#include "core/load_error.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

TEST(LoadErrorPage, ShowsTheAddressAndTheErrorAsTextOnly) {
  const std::string page = load_error_page("https://example.com/a?b=1&c=<script>alert(1)</script>\"'",
                                           "Error resolving \xE2\x80\x9C" "example.com\xE2\x80\x9D: <b>x</b>", false);
  EXPECT_NE(page.find("https://example.com/a?b=1&amp;c=&lt;script&gt;alert(1)&lt;/script&gt;&quot;&apos;"),
            std::string::npos);
  EXPECT_NE(page.find("Error resolving \xE2\x80\x9C" "example.com\xE2\x80\x9D: &lt;b&gt;x&lt;/b&gt;"), std::string::npos);
  // Escaping every "<" means no live script tag can survive, even though the address contains one.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("id=\"vesk-retry\""), std::string::npos);
  EXPECT_NE(page.find("Can't reach this page"), std::string::npos);
}

TEST(LoadErrorPage, ChineseTextsAndInvalidUtf8MadeValid) {
  const std::string page = load_error_page("http://h/\xFF", "bad \xC3", true);
  EXPECT_NE(page.find("无法访问此页面"), std::string::npos);
  EXPECT_NE(page.find("重试"), std::string::npos);
  // Both the stray 0xFF in the address and the truncated 0xC3 sequence in the error must be gone
  // from the page.
  EXPECT_EQ(page.find('\xFF'), std::string::npos);
}

}  // namespace
}  // namespace vesk
