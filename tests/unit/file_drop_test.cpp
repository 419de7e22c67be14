// Which local files a dropped URI list names.

#include "core/file_drop.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vesk {
namespace {

TEST(LocalPathsFromUriList, Table) {
  struct Case {
    const char* list;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      {"file:///tmp/a.txt\r\n", {"/tmp/a.txt"}},
      {"file:///tmp/a.txt\r\nfile:///tmp/b%20c.txt\r\n", {"/tmp/a.txt", "/tmp/b c.txt"}},
      {"file:///tmp/a.txt\nfile:///tmp/b.txt", {"/tmp/a.txt", "/tmp/b.txt"}},  // bare "\n", no end
      {"# a comment\r\n\r\n  file:///x  \r\n", {"/x"}},
      {"FILE://LocalHost/tmp/%C3%A9t%C3%A9.txt", {"/tmp/\xC3\xA9t\xC3\xA9.txt"}},
      // Not a local file of this host: left out, the rest kept.
      {"https://example.com/a.txt\r\nfile:///ok", {"/ok"}},
      {"file://otherhost/etc/passwd", {}},
      {"file://localhost.evil/etc/passwd", {}},
      {"file:relative.txt", {}},
      {"file://", {}},
      // Escapes that do not decode to a path: a NUL, a short or bad escape.
      {"file:///tmp/a%00b", {}},
      {"file:///tmp/a%2", {}},
      {"file:///tmp/a%zz", {}},
      {"file:///tmp/a.txt?x=1", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(local_paths_from_uri_list(c.list), c.paths);
  }
}

TEST(LocalPathsFromUriList, RawNulLeavesTheUriOut) {
  // Found by the fuzzer: "/tmp/a\0/etc/x" opened as "/tmp/a", another file than the one named.
  using namespace std::string_view_literals;
  EXPECT_EQ(local_paths_from_uri_list("file:///tmp/a\0/etc/x\r\nfile:///ok"sv), std::vector<std::string>{"/ok"});
}

TEST(OpensLocalFileInPlace, Table) {
  struct Case {
    const char* target;
    const char* current;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"file:///home/u/notes.txt", "https://chat.example.com/room", true},
      {"FILE:///home/u/notes.txt", "http://127.0.0.1:8080/", true},
      {"file://localhost/tmp/a", "vesk://localhost/index.html", true},
      // A local site follows its own file: links; a window showing nothing yet loads its start.
      {"file:///home/u/site/b.html", "file:///home/u/site/a.html", false},
      {"file:///home/u/site/index.html", "", false},
      // Other addresses are not local files.
      {"https://example.com/page", "https://chat.example.com/room", false},
      {"vesk://localhost/other.html", "vesk://localhost/index.html", false},
      {"about:blank", "https://chat.example.com/room", false},
      {"filex:///a", "https://chat.example.com/room", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " from " + c.current);
    EXPECT_EQ(opens_local_file_in_place(c.target, c.current), c.refused);
  }
}

TEST(FileNameOf, LastPart) {
  EXPECT_EQ(file_name_of("/home/u/notes.txt"), "notes.txt");
  EXPECT_EQ(file_name_of("/home/u/dir/"), "dir");
  EXPECT_EQ(file_name_of("/a"), "a");
}

}  // namespace
}  // namespace vesk
