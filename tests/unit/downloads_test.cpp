// Download naming, messages and the toast call.

#include "core/downloads.h"

#include <fcntl.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A fresh directory under the test temp dir, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = ::testing::TempDir() + "vesk-downloads-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

void touch(const std::string& path) { std::ofstream(path) << "existing"; }

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------------------------
// Language rule and messages

TEST(LanguageRule, ChineseByPrefixOrRegion) {
  const std::map<std::string, bool> cases = {
      {"zh", true},           {"zh-CN", true},        {"zh-Hant", true},     {"zh_CN.UTF-8", true},
      {"en-HK", true},        {"pt-TW", true},        {"en_CN", true},       {"xxCNxx", true},
      {"en-US", false},       {"", false},            {"C", false},          {"ZH-cn", false},
      {"en-zh", false},       {"en-hk", false},       {"fr_FR.UTF-8", false}, {"z", false},
  };
  for (const auto& [tag, chinese] : cases) EXPECT_EQ(is_chinese_language(tag), chinese) << tag;
}

struct MessageRow {
  DownloadMessage kind;
  std::string english;
  std::string chinese;
};

const std::vector<MessageRow>& message_table() {
  static const std::vector<MessageRow> rows = {
      {DownloadMessage::Start, "Start downloading~", "开始下载中~"},
      {DownloadMessage::Success, "Download successful, saved to download directory~",
       "下载成功，已保存到下载目录~"},
      {DownloadMessage::Failure, "Download failed, please check your network connection~",
       "下载失败，请检查你的网络连接~"},
  };
  return rows;
}

TEST(DownloadMessage, GivenLanguageDecidesWithoutEnvironment) {
  int lookups = 0;
  const EnvLookup chinese_env = [&lookups](const char*) -> std::optional<std::string> {
    ++lookups;
    return "zh_CN.UTF-8";
  };
  for (const auto& row : message_table()) {
    EXPECT_EQ(get_download_message_with_lang(row.kind, "en-US", chinese_env), row.english);
    EXPECT_EQ(get_download_message_with_lang(row.kind, "zh-Hant", chinese_env), row.chinese);
    EXPECT_EQ(get_download_message_with_lang(row.kind, "", chinese_env), row.english);
  }
  EXPECT_EQ(lookups, 0);
}

TEST(DownloadMessage, EnvironmentFallbackTakesFirstUsableVariable) {
  struct Case {
    std::map<std::string, std::string> env;
    bool chinese;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{{"LANG", "zh_CN.UTF-8"}}, true},
      {{{"LC_ALL", "zh_CN.UTF-8"}}, true},                        // LANG unset: skipped
      {{{"LANG", "C"}, {"LC_ALL", "zh_CN.UTF-8"}}, false},       // first set one decides
      {{{"LANG", ""}, {"LC_ALL", "zh_CN.UTF-8"}}, false},        // set but empty still decides
      {{{"LANG", "zh_\xff"}, {"LC_ALL", "en_US.UTF-8"}}, false},  // invalid UTF-8: skipped
      {{{"LANG", "\xc3"}, {"LC_MESSAGES", "zh_TW"}}, true},
      {{{"LANGUAGE", "zh"}}, true},
      {{{"LC_MESSAGES", "en_US"}, {"LANGUAGE", "zh"}}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      asked.push_back(name);
      const auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    const std::string text = get_download_message_with_lang(DownloadMessage::Start, std::nullopt, env);
    EXPECT_EQ(text, c.chinese ? "开始下载中~" : "Start downloading~") << ::testing::PrintToString(c.env);
    // Looked up in order, stopping at the deciding variable.
    const std::vector<std::string> order = {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"};
    ASSERT_LE(asked.size(), order.size());
    EXPECT_EQ(asked, std::vector<std::string>(order.begin(), order.begin() + static_cast<long>(asked.size())));
  }
}

// Sets the four language variables for one test and puts the old values back afterwards.
class LanguageEnvironment {
 public:
  LanguageEnvironment() {
    for (const char* name : kNames) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
      ::unsetenv(name);
    }
  }
  ~LanguageEnvironment() {
    for (const char* name : kNames) {
      const auto it = saved_.find(name);
      if (it == saved_.end()) {
        ::unsetenv(name);
      } else {
        ::setenv(name, it->second.c_str(), 1);
      }
    }
  }
  static void set(const char* name, const char* value) { ::setenv(name, value, 1); }

 private:
  static constexpr const char* kNames[] = {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"};
  std::map<std::string, std::string> saved_;
};

TEST(DownloadMessage, ReadsProcessEnvironment) {
  const LanguageEnvironment guard;
  EXPECT_EQ(get_download_message_with_lang(DownloadMessage::Success, std::nullopt),
            "Download successful, saved to download directory~");
  LanguageEnvironment::set("LC_ALL", "zh_CN.UTF-8");
  EXPECT_EQ(get_download_message_with_lang(DownloadMessage::Success, std::nullopt), "下载成功，已保存到下载目录~");
  LanguageEnvironment::set("LANG", "C");
  EXPECT_EQ(get_download_message_with_lang(DownloadMessage::Success, std::nullopt),
            "Download successful, saved to download directory~");
  EXPECT_EQ(get_download_message_with_lang(DownloadMessage::Failure, "en-HK"), "下载失败，请检查你的网络连接~");
}

// ---------------------------------------------------------------------------------------------
// Unique path

TEST(UniquePath, NextCandidateTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report.pdf", "report-1.pdf"},
      {"report-1.pdf", "report-2.pdf"},
      {"my-notes.txt", "my-notes-1.txt"},
      {"photo-2023.jpg", "photo-2024.jpg"},
      {"v-007.txt", "v-8.txt"},
      {"a-.txt", "a--1.txt"},
      {"README", "README-1"},
      {".profile", ".profile-1"},
      {"file.", "file-1"},
      {"archive.tar.gz", "archive.tar-1.gz"},
      {"a-1.tar.gz", "a-1.tar-1.gz"},  // the stem is "a-1.tar": no number after its last hyphen
      {"a-+5.txt", "a-6.txt"},
      {"a-+.txt", "a-+-1.txt"},
      {"a--5.txt", "a--6.txt"},
      {"a-5x.txt", "a-5x-1.txt"},
      {"a- 5.txt", "a- 5-1.txt"},
      {"-3", "-4"},
      {"a-0", "a-1"},
      {"x-00000000000000000000007", "x-8"},
      // Counter boundaries: 4294967294 still grows, 4294967295 and beyond start a new counter.
      {"x-4294967294.txt", "x-4294967295.txt"},
      {"x-4294967295.txt", "x-4294967295-1.txt"},
      {"x-4294967296.txt", "x-4294967296-1.txt"},
      {"x-99999999999999999999999.txt", "x-99999999999999999999999-1.txt"},
      // The directory part is kept and its dots and hyphens play no part.
      {"/home/u/Downloads/report.pdf", "/home/u/Downloads/report-1.pdf"},
      {"/tmp/my.dir-3/README", "/tmp/my.dir-3/README-1"},
      {"/tmp/x/.profile", "/tmp/x/.profile-1"},
  };
  for (const auto& [path, next] : cases) EXPECT_EQ(next_candidate_path(path), next) << path;
}

TEST(UniquePath, SkipsFilesDirectoriesAndLinkedTargets) {
  const TempDir dir;
  EXPECT_EQ(check_file_or_append(dir / "report.pdf"), dir / "report.pdf");
  touch(dir / "report.pdf");
  EXPECT_EQ(check_file_or_append(dir / "report.pdf"), dir / "report-1.pdf");
  fs::create_directory(dir / "report-1.pdf");
  fs::create_symlink(dir / "report.pdf", dir / "report-2.pdf");
  EXPECT_EQ(check_file_or_append(dir / "report.pdf"), dir / "report-3.pdf");
  // A link to nothing names nothing (stat follows it); reserving handles it, see below.
  fs::create_symlink(dir / "missing", dir / "notes.txt");
  EXPECT_EQ(check_file_or_append(dir / "notes.txt"), dir / "notes.txt");
}

TEST(UniquePath, LargestCounterNeverOverwrites) {
  const TempDir dir;
  touch(dir / "x-4294967295.txt");
  EXPECT_EQ(check_file_or_append(dir / "x-4294967295.txt"), dir / "x-4294967295-1.txt");
  touch(dir / "x-4294967295-1.txt");
  EXPECT_EQ(check_file_or_append(dir / "x-4294967295.txt"), dir / "x-4294967295-2.txt");
}

// ---------------------------------------------------------------------------------------------
// Output name of a download_file request

TEST(DownloadOutputName, KeepsOnlyTheFinalComponent) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"file.txt", "file.txt"},
      {"sub/dir/file.txt", "file.txt"},
      {"/abs/file.txt", "file.txt"},
      {"报告 (1).pdf", "报告 (1).pdf"},
      {"evil.desktop", "evil.desktop"},  // extensions are kept: a saved file is not run
  };
  for (const auto& [filename, name] : cases) {
    const auto result = download_output_name(filename);
    ASSERT_TRUE(result.ok()) << filename << ": " << result.error();
    EXPECT_EQ(*result, name) << filename;
  }
}

TEST(DownloadOutputName, RejectsNamesWithoutAFile) {
  for (const std::string& filename :
       {""s, "."s, ".."s, "dir/"s, "/"s, "sub/.."s, "sub/."s, "a\0b.txt"s, "\0"s, "caf\xe9.pdf"s}) {
    const auto result = download_output_name(filename);
    ASSERT_FALSE(result.ok()) << ::testing::PrintToString(filename);
    EXPECT_EQ(result.error(), "Invalid output path");
  }
}

// Names from a page or a server, as both kinds of download save them.
struct CleanCase {
  std::string given;
  std::string saved;
};

const std::vector<CleanCase>& clean_cases() {
  static const std::vector<CleanCase> cases = {
      // No hidden files, wherever the dots come from.
      {"../../.bashrc", "bashrc"},
      {".profile", "profile"},
      {"...x", "x"},
      {"a/.bash_login", "bash_login"},
      {"report.v2.pdf", "report.v2.pdf"},
      {"file.", "file."},
      // Control characters and bidirectional formatting are removed.
      {"evil\n.desktop", "evil.desktop"},
      {"a\tb\x7f\rc.txt", "abc.txt"},
      {"\x1b[31mred.txt", "[31mred.txt"},
      {"c1\xc2\x85\xc2\x9b.txt", "c1.txt"},
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u200E\u200Fx.txt", "x.txt"},
      {"\u202E.bashrc", "bashrc"},
      {"\n.profile", "profile"},
      // Both path separators: only the final name is kept.
      {"C:\\Windows\\x.txt", "x.txt"},
      {"..\\..\\.ssh\\config", "config"},
      {"a\\", ""},
      // Nothing left.
      {"...", ""},
      {"\u202E", ""},
      {".\u202E.", ""},
      {"\n", ""},
      // Other characters stay.
      {"报告 (1).pdf", "报告 (1).pdf"},
      {"my%20file.pdf", "my%20file.pdf"},
      {"\u200Bzero-width.txt", "\u200Bzero-width.txt"},
  };
  return cases;
}

TEST(DownloadNameCleaning, BothKindsOfDownloadSaveTheCleanedName) {
  for (const auto& c : clean_cases()) {
    SCOPED_TRACE(::testing::PrintToString(c.given));
    EXPECT_EQ(clean_download_name(c.given), c.saved);
    // The command takes what follows the last "/"; what cleaning empties becomes "download".
    const auto output = download_output_name("dir/" + c.given);
    ASSERT_TRUE(output.ok()) << output.error();
    EXPECT_EQ(*output, c.saved.empty() ? "download" : c.saved);
    // The web view's proposal first, then the address, then "download".
    EXPECT_EQ(webview_download_name("/home/u/Downloads/" + c.given, "https://h/from-address.bin"),
              c.saved.empty() ? "from-address.bin" : c.saved);
  }
}

TEST(DownloadNameCleaning, AddressSegmentsAreCleanedToo) {
  EXPECT_EQ(webview_download_name("", "https://h/.bashrc"), "bashrc");
  EXPECT_EQ(webview_download_name("", "https://h/a/..%5C.bashrc"), "%5C.bashrc");
  EXPECT_EQ(webview_download_name("", "https://h/a/..."), "download");
}

// A name at the byte limit has room for the free-name counter and the temporary's ends.
void expect_fits_with_temporary(const std::string& name) {
  ASSERT_LE(name.size(), kMaxDownloadNameBytes);
  EXPECT_TRUE(g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) << name;
  const std::string numbered = name + "-4294967295";
  const std::string temporary = partial_download_name(numbered) + std::string(kEngineIntermediateSuffix);
  EXPECT_LE(temporary.size(), 255u);
  // Whole: the temporary still names the file it belongs to.
  EXPECT_EQ(partial_download_target(temporary), numbered);
}

TEST(DownloadNameLength, LongNamesAreShortenedKeepingTheExtension) {
  std::string two_byte, four_byte;
  for (int i = 0; i < 150; ++i) two_byte += "é";  // 300 bytes
  for (int i = 0; i < 75; ++i) four_byte += "😀";  // 300 bytes
  const struct {
    std::string given;
    std::string extension;  // the saved name ends with it
  } cases[] = {
      {std::string(300, 'a') + ".pdf", ".pdf"},
      {std::string(300, 'a'), "a"},
      {two_byte + ".txt", ".txt"},
      {"a" + two_byte + ".txt", ".txt"},  // the cut falls inside a character
      {four_byte + ".tar.gz", ".gz"},
      {"x" + four_byte, "😀"},
      {"x." + std::string(300, 'b'), "b"},  // no extension that long: the tail is cut
      {"." + std::string(300, 'h'), "h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    for (const std::string& saved :
         {clean_download_name(c.given), download_output_name(c.given).value(), webview_download_name(c.given, "")}) {
      expect_fits_with_temporary(saved);
      EXPECT_TRUE(saved.ends_with(c.extension)) << saved;
      EXPECT_GE(saved.size(), kMaxDownloadNameBytes - 3) << "cut no more than a character needs";
      EXPECT_FALSE(saved.starts_with(".")) << saved;
    }
  }
  // Names within the limit are kept whole.
  const std::string at_limit = std::string(kMaxDownloadNameBytes - 4, 'a') + ".pdf";
  EXPECT_EQ(shorten_download_name(at_limit), at_limit);
  expect_fits_with_temporary(at_limit);
}

TEST(DownloadNameLength, ALongNameIsReservedAndNumbered) {
  const TempDir dir;
  const std::string name = *download_output_name(std::string(300, 'r') + ".pdf");
  auto first = reserve_download_file(dir.path(), name);
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = reserve_download_file(dir.path(), name);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(second->path().ends_with("-1.pdf")) << second->path();
}

// ---------------------------------------------------------------------------------------------
// Reserving the file

TEST(DownloadReserve, RepeatedDownloadsGetNumberedNewFiles) {
  const TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    auto file = reserve_download_file(dir.path(), "report.pdf");
    ASSERT_TRUE(file.ok()) << file.error();
    ASSERT_GE(file->fd(), 0);
    EXPECT_EQ(fs::file_size(file->path()), 0u);
    paths.push_back(file->path());
  }
  EXPECT_EQ(paths, (std::vector<std::string>{dir / "report.pdf", dir / "report-1.pdf", dir / "report-2.pdf"}));
  // A trailing slash on the directory gives the same kind of path.
  auto file = reserve_download_file(dir.path() + "/", "report.pdf");
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file->path(), dir / "report-3.pdf");
}

TEST(DownloadReserve, ConcurrentDownloadsOfOneNameNeverShareAFile) {
  const TempDir dir;
  // Several rounds in one directory: the later ones race while walking past many taken names,
  // which leaves a wide gap between finding a name free and creating the file.
  constexpr int kThreads = 20;
  constexpr int kRounds = 10;
  std::vector<std::string> paths;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::string> round_paths(kThreads);
    std::vector<std::string> errors(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        auto file = reserve_download_file(dir.path(), "report.pdf");
        if (!file.ok()) {
          errors[i] = file.error();
          return;
        }
        round_paths[i] = file->path();
        const std::string body = "download " + std::to_string(round) + "/" + std::to_string(i);
        if (::write(file->fd(), body.data(), body.size()) != static_cast<ssize_t>(body.size())) errors[i] = "write";
      });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) {
      ASSERT_EQ(errors[i], "") << "round " << round << " thread " << i;
      // Each file holds exactly what its own download wrote.
      EXPECT_EQ(read_file(round_paths[i]), "download " + std::to_string(round) + "/" + std::to_string(i));
    }
    paths.insert(paths.end(), round_paths.begin(), round_paths.end());
  }
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), kThreads * kRounds);
}

TEST(DownloadReserve, DoesNotWriteThroughADanglingLink) {
  const TempDir dir;
  fs::create_directory(dir / "elsewhere");
  fs::create_symlink(dir / "elsewhere/target.pdf", dir / "report.pdf");
  auto file = reserve_download_file(dir.path(), "report.pdf");
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file->path(), dir / "report-1.pdf");
  EXPECT_FALSE(fs::exists(dir / "elsewhere/target.pdf"));
}

TEST(DownloadReserve, RejectsUnsafeOrUnusableNames) {
  const TempDir dir;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir.path(), ""},           {dir.path(), "."},          {dir.path(), ".."},
      {dir.path(), "../x.pdf"},   {dir.path(), "a/b.pdf"},    {dir.path(), "a\0b.pdf"s},
      {dir.path(), "caf\xe9.pdf"}, {dir.path() + "/\xff", "x.pdf"},
  };
  for (const auto& [directory, name] : cases) {
    const auto file = reserve_download_file(directory, name);
    ASSERT_FALSE(file.ok()) << ::testing::PrintToString(name);
    EXPECT_EQ(file.error(), "Invalid output path") << ::testing::PrintToString(name);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
}

TEST(DownloadReserve, ReportsTheSystemError) {
  const TempDir dir;
  const auto missing = reserve_download_file(dir / "no-such-dir", "x.pdf");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Failed to create file: No such file or directory");

  const auto too_long = reserve_download_file(dir.path(), std::string(300, 'a') + ".pdf");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), "Failed to create file: File name too long");
}

TEST(DownloadReserve, FileOwnsItsDescriptor) {
  const TempDir dir;
  int fd = -1;
  {
    auto result = reserve_download_file(dir.path(), "a.txt");
    ASSERT_TRUE(result.ok()) << result.error();
    ReservedFile moved = std::move(*result);
    fd = moved.fd();
    EXPECT_EQ(result->fd(), -1);  // moved from: nothing left to close
    EXPECT_EQ(moved.path(), dir / "a.txt");
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  }
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed with its owner

  auto result = reserve_download_file(dir.path(), "b.txt");
  ASSERT_TRUE(result.ok()) << result.error();
  const int released = result->release();
  EXPECT_EQ(result->fd(), -1);
  EXPECT_EQ(::close(released), 0);  // still open: release handed it on
}

// ---------------------------------------------------------------------------------------------
// Toast

TEST(Toast, FixedMessagesGiveThePlainCall) {
  for (const auto& row : message_table()) {
    EXPECT_EQ(toast_snippet(row.english), "veskToast(\"" + row.english + "\");");
    EXPECT_EQ(toast_snippet(row.chinese), "veskToast(\"" + row.chinese + "\");");
  }
}

TEST(Toast, AnyMessageStaysOneStringArgument) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(x"); alert(1); (")", R"(x"); alert(1); (")"},
      {"back\\slash\\", "back\\slash\\"},
      {"line\nbreak\r\ttab", "line\nbreak\r\ttab"},
      {"</script><script>alert(1)</script>", "</script><script>alert(1)</script>"},
      {"sep\u2028arator\u2029", "sep\u2028arator\u2029"},
      {"nul\0byte"s, "nul\0byte"s},
      {"bad \xff\xfe utf8", "bad \uFFFD\uFFFD utf8"},
      {"", ""},
  };
  for (const auto& [message, shown] : cases) {
    const std::string snippet = toast_snippet(message);
    ASSERT_TRUE(snippet.starts_with("veskToast(") && snippet.ends_with(");")) << snippet;
    const std::string literal = snippet.substr(10, snippet.size() - 12);
    // The argument is one JSON string literal (JSON strings are script strings) with the text.
    const auto parsed = nlohmann::json::parse(literal, nullptr, /*allow_exceptions=*/false);
    ASSERT_TRUE(parsed.is_string()) << snippet;
    EXPECT_EQ(parsed.get<std::string>(), shown) << snippet;
    // Nothing that ends a line or a script element appears raw.
    EXPECT_EQ(snippet.find_first_of("\n\r"s + '\0'), std::string::npos) << snippet;
    EXPECT_EQ(snippet.find("</"), std::string::npos) << snippet;
    EXPECT_EQ(snippet.find("\u2028"), std::string::npos) << snippet;
    EXPECT_EQ(snippet.find("\u2029"), std::string::npos) << snippet;
  }
}

// ---------------------------------------------------------------------------------------------
// Name of a web-view download

TEST(DownloadWebViewName, FirstUsableChoice) {
  struct Case {
    std::string proposed;
    std::string uri;
    std::string name;
  };
  const std::vector<Case> cases = {
      // The web view's proposal wins.
      {"/home/u/Downloads/report.pdf", "https://h/x.bin", "report.pdf"},
      {"report.pdf", "https://h/x.bin", "report.pdf"},
      {"dl/caf\xe9.pdf", "https://h/x.bin", "caf\uFFFD.pdf"},
      // Then the address's last path segment, escapes kept.
      {"", "https://h/a/my%20file.pdf?x=1#frag", "my%20file.pdf"},
      {"/home/u/Downloads/", "https://h/a/b.zip", "b.zip"},
      {"", "https://h/a/x%2Fy.pdf", "x%2Fy.pdf"},
      {"", "https://h/a/caf%C3%A9.pdf", "caf%C3%A9.pdf"},
      {"", "file:///tmp/x.pdf", "x.pdf"},
      // Then "download".
      {"", "https://h/files/", "download"},
      {"", "https://h", "download"},
      {"", "blob:https://h/550e8400-e29b-41d4-a716-446655440000", "download"},
      {"", "data:text/plain;base64,SGk=", "download"},
      {"", "data:application/pdf,/x/y.pdf", "download"},
      {"", "not a uri", "download"},
      {"", "", "download"},
      {"", "https://h/a/%ZZ", "download"},
      {"", "https://h/a/b.pdf\0.exe"s, "download"},
      // Dot segments from the page never lead out of the download directory.
      {"..", "https://h/ok.pdf", "ok.pdf"},
      {"/x/.", "https://h/ok.pdf", "ok.pdf"},
      {"", "https://h/a/..", "download"},
      {"", "https://h/a/%2e%2e", "download"},
      {"", "https://h/a/.", "download"},
      {"..", "https://h/..", "download"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webview_download_name(c.proposed, c.uri), c.name)
        << ::testing::PrintToString(c.proposed) << " " << ::testing::PrintToString(c.uri);
  }
}

TEST(DownloadWebViewName, ProposalWithNulIsOneName) {
  const std::string name = webview_download_name("dir/a\0b.pdf"s, "https://h/x.bin");
  EXPECT_EQ(name.find('\0'), std::string::npos);
  EXPECT_EQ(name.find('/'), std::string::npos);
  EXPECT_TRUE(name.starts_with("a") && name.ends_with("b.pdf")) << name;
}


TEST(PartialName, HiddenNextToTheFinalNameAndMappedBack) {
  const struct {
    std::string final_name, partial;
  } cases[] = {
      {"report.pdf", ".report.pdf.vesk-part"},
      {".profile", "..profile.vesk-part"},
      {"no-extension", ".no-extension.vesk-part"},
      {"我的文件.txt", ".我的文件.txt.vesk-part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.final_name);
    EXPECT_EQ(partial_download_name(c.final_name), c.partial);
    EXPECT_EQ(partial_download_target(c.partial), c.final_name);
    EXPECT_EQ(partial_download_target(c.partial + ".wkdownload"), c.final_name);
  }
}

TEST(PartialName, LongNamesAreCutAtACharacterSoWebKitsEndingStillFits) {
  std::string name;
  for (int i = 0; i < 100; ++i) name += "é";  // 200 bytes of two-byte characters
  name += std::string(55, 'x');              // 255 bytes: the longest name a file can have
  const std::string partial = partial_download_name(name);
  EXPECT_LE(partial.size() + std::string_view(kEngineIntermediateSuffix).size(), 255u);
  EXPECT_TRUE(g_utf8_validate(partial.data(), static_cast<gssize>(partial.size()), nullptr));
  EXPECT_TRUE(partial.ends_with(".vesk-part"));
  EXPECT_TRUE(partial_download_target(partial).has_value()) << "still recognised as ours";
  // A cut in the middle of "é" moves back to the character's start.
  const std::string cut = partial_download_name(std::string(1, 'a') + name);
  EXPECT_TRUE(g_utf8_validate(cut.data(), static_cast<gssize>(cut.size()), nullptr));
}

TEST(PartialName, OnlyThisAppsTemporariesMatch) {
  for (const char* entry : {"report.pdf", ".report.pdf", "report.pdf.vesk-part", ".vesk-part", "..vesk-part",
                            "...vesk-part", ".report.pdf.vesk-part.tmp", ".report.pdf.wkdownload",
                            "report.pdf.wkdownload", ".a/b.vesk-part", ""}) {
    EXPECT_EQ(partial_download_target(entry), std::nullopt) << entry;
  }
}

TEST(DownloadTimeout, NoResponseThenStallLimitsAtTheirBoundaries) {
  using std::chrono::milliseconds;
  const DownloadLimits limits{milliseconds(30'000), milliseconds(10'000)};
  const std::string no_response = "Timed out: no response from the server in 30 s";
  const std::string stalled = "Timed out: no data received for 10 s";
  const struct {
    const char* what;
    TransferClock clock;
    long now;
    std::optional<std::string> error;
  } cases[] = {
      {"waiting, at the limit", {milliseconds(1000), {}, {}}, 31'000, std::nullopt},
      {"waiting, past the limit", {milliseconds(1000), {}, {}}, 31'001, no_response},
      {"head in, no body yet, at the limit", {milliseconds(0), milliseconds(40'000), {}}, 50'000, std::nullopt},
      {"head in, no body, past", {milliseconds(0), milliseconds(40'000), {}}, 50'001, stalled},
      {"a slow start does not count once the head is in", {milliseconds(0), milliseconds(29'000), {}}, 35'000,
       std::nullopt},
      {"data keeps it going", {milliseconds(0), milliseconds(1000), milliseconds(90'000)}, 100'000, std::nullopt},
      {"data stopped", {milliseconds(0), milliseconds(1000), milliseconds(90'000)}, 100'001, stalled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(download_timeout_error(limits, c.clock, milliseconds(c.now)), c.error);
  }
  // Limits under a second are reported as 1 s, not 0 s.
  const DownloadLimits short_limits{milliseconds(500), milliseconds(500)};
  EXPECT_EQ(download_timeout_error(short_limits, {milliseconds(0), {}, {}}, milliseconds(501)),
            "Timed out: no response from the server in 1 s");
}

}  // namespace
}  // namespace vesk
