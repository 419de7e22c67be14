#include "core/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <glib.h>
#include <nlohmann/json.hpp>

namespace vesk {

namespace {

// Looked up in this order when the caller gives no language.
constexpr const char* kLanguageVariables[] = {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"};

// The largest counter that can still grow by one; the next value is the largest uint32.
constexpr std::uint64_t kMaxGrowableCounter = 4294967294u;

// How often a reservation may lose the race for a name before giving up. Each loss means another
// writer created that very name between our check and our open, so this is never reached in
// normal use; it only bounds the loop against a directory being filled as fast as we look.
constexpr int kMaxReserveAttempts = 1000;

bool is_valid_utf8(std::string_view text) {
  // With an explicit length, GLib also rejects embedded NUL bytes.
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) != FALSE;
}

std::string make_valid_utf8(std::string_view text) {
  if (text.empty()) return {};
  std::unique_ptr<gchar, decltype(&g_free)> valid(
      g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), &g_free);
  return std::string(valid.get());
}

// The text after the last slash (all of it when there is none).
std::string_view final_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A name that, joined to a directory, stays a file directly inside it.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The value of an optional "+" followed by one or more decimal digits. Values too large to grow
// are clamped so that any number of digits fits.
std::optional<std::uint64_t> parse_counter(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > kMaxGrowableCounter + 1) value = kMaxGrowableCounter + 2;
  }
  return value;
}

// Characters no saved name keeps: C0 and C1 controls and DEL (a line break or an escape in a name
// misleads every listing that prints it), and the bidirectional embeddings, overrides, isolates
// and marks, which make "gnp.exe" show as "exe.png".
bool is_dropped_character(gunichar c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool exists(const std::string& path) {
  struct stat info {};
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &info) == 0;
}

std::string create_failed(int error) { return std::string("Failed to create file: ") + g_strerror(error); }

}  // namespace

bool is_chinese_language(std::string_view tag) {
  return tag.starts_with("zh") || tag.find("CN") != std::string_view::npos ||
         tag.find("TW") != std::string_view::npos || tag.find("HK") != std::string_view::npos;
}

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string get_download_message_with_lang(DownloadMessage kind, const std::optional<std::string>& language) {
  return get_download_message_with_lang(kind, language, process_env);
}

bool environment_is_chinese(const EnvLookup& env) {
  for (const char* name : kLanguageVariables) {
    const std::optional<std::string> value = env(name);
    if (!value || !is_valid_utf8(*value)) continue;
    return is_chinese_language(*value);  // the first usable variable decides, Chinese or not
  }
  return false;
}

std::string get_download_message_with_lang(DownloadMessage kind, const std::optional<std::string>& language,
                                           const EnvLookup& env) {
  const bool chinese = language ? is_chinese_language(*language) : environment_is_chinese(env);
  switch (kind) {
    case DownloadMessage::Start:
      return chinese ? "开始下载中~" : "Start downloading~";
    case DownloadMessage::Success:
      return chinese ? "下载成功，已保存到下载目录~" : "Download successful, saved to download directory~";
    case DownloadMessage::Failure:
      return chinese ? "下载失败，请检查你的网络连接~" : "Download failed, please check your network connection~";
  }
  return {};
}

std::string next_candidate_path(const std::string& path) {
  const std::string_view name = final_component(path);
  const std::string_view parent = std::string_view(path).substr(0, path.size() - name.size());

  // A leading dot starts a hidden name, not an extension (".profile").
  const auto dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = has_extension ? name.substr(0, dot) : name;
  const std::string_view extension = has_extension ? name.substr(dot + 1) : std::string_view();

  std::string new_stem;
  const auto hyphen = stem.rfind('-');
  const std::optional<std::uint64_t> counter =
      hyphen == std::string_view::npos ? std::nullopt : parse_counter(stem.substr(hyphen + 1));
  if (counter && *counter <= kMaxGrowableCounter) {
    new_stem = std::string(stem.substr(0, hyphen)) + "-" + std::to_string(*counter + 1);
  } else {
    // No counter, or one that cannot grow (4294967295 and beyond): start a new counter behind
    // the whole stem, which gives a name different from every one before it.
    new_stem = std::string(stem) + "-1";
  }

  std::string candidate = std::string(parent) + new_stem;
  if (!extension.empty()) {  // "file." becomes "file-1"
    candidate += '.';
    candidate += extension;
  }
  return candidate;
}

std::string check_file_or_append(const std::string& path) {
  std::string candidate = path;
  while (exists(candidate)) candidate = next_candidate_path(candidate);
  return candidate;
}

Result<std::string> download_output_name(std::string_view filename) {
  const std::string_view name = final_component(filename);
  if (filename.find('\0') != std::string_view::npos || !is_valid_utf8(filename) || !is_plain_name(name))
    return Result<std::string>::error(std::string(kInvalidOutputPath));
  std::string cleaned = clean_download_name(name);
  if (cleaned.empty()) return std::string(kDefaultDownloadName);
  return cleaned;
}

ReservedFile::ReservedFile(ReservedFile&& other) noexcept : fd_(other.release()), path_(std::move(other.path_)) {}

ReservedFile& ReservedFile::operator=(ReservedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
    path_ = std::move(other.path_);
  }
  return *this;
}

ReservedFile::~ReservedFile() {
  if (fd_ >= 0) ::close(fd_);
}

int ReservedFile::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<ReservedFile> reserve_download_file(const std::string& directory, const std::string& name) {
  using R = Result<ReservedFile>;
  if (!is_plain_name(name)) return R::error(std::string(kInvalidOutputPath));
  std::string joined = directory;
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  if (!is_valid_utf8(joined)) return R::error(std::string(kInvalidOutputPath));

  std::string candidate = check_file_or_append(joined);
  for (int attempt = 0; attempt < kMaxReserveAttempts; ++attempt) {
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return ReservedFile(fd, candidate);
    const int error = errno;
    if (error == EINTR) continue;
    // EEXIST: another download took the name after we looked (or a dangling symbolic link sits
    // there, which O_EXCL refuses to follow). Move on to the next free name.
    if (error != EEXIST) return R::error(create_failed(error));
    candidate = check_file_or_append(next_candidate_path(candidate));
  }
  return R::error(create_failed(EEXIST));
}

std::string toast_snippet(std::string_view message) {
  const std::string literal = nlohmann::json(std::string(message))
                                  .dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
  std::string snippet = "veskToast(";
  snippet.reserve(literal.size() + 16);
  for (std::size_t i = 0; i < literal.size(); ++i) {
    const char c = literal[i];
    if (c == '<' && i + 1 < literal.size() && literal[i + 1] == '/') {
      snippet += "<\\";  // "</" -> "<\/": same string, but cannot close a script element
    } else if (c == '\xE2' && i + 2 < literal.size() && literal[i + 1] == '\x80' &&
               (literal[i + 2] == '\xA8' || literal[i + 2] == '\xA9')) {
      // U+2028 / U+2029 are valid in JSON strings but line terminators in older script engines.
      snippet += literal[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      snippet += c;
    }
  }
  snippet += ");";
  return snippet;
}

std::string webview_download_name(std::string_view proposed_destination, std::string_view uri) {
  std::string proposed = clean_download_name(make_valid_utf8(final_component(proposed_destination)));
  if (!proposed.empty()) return proposed;

  if (uri.find('\0') == std::string_view::npos) {
    // ENCODED keeps the path's percent-escapes as written; the parser also removes "." and ".."
    // segments as a browser does.
    std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(
        g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_ENCODED, nullptr), &g_uri_unref);
    // Only a hierarchical path ("/a/b") has segments; blob:, data: and the like have an opaque one.
    const char* path = parsed ? g_uri_get_path(parsed.get()) : nullptr;
    if (path != nullptr && path[0] == '/') {
      std::string segment = clean_download_name(make_valid_utf8(final_component(path)));
      if (!segment.empty()) return segment;
    }
  }
  return std::string(kDefaultDownloadName);
}


namespace {

// The longest name a Linux file system takes (NAME_MAX).
constexpr std::size_t kMaxNameBytes = 255;

// `text` cut to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// A kept extension is at most this long (with its dot); a longer "extension" is only the tail
// of a long name with a dot in it, and is cut like the rest.
constexpr std::size_t kMaxKeptExtensionBytes = 32;

// The temporary of a saved name, with WebKit's ending and the longest counter of the free-name
// rule added, still fits a file name whole.
static_assert(kMaxDownloadNameBytes + std::string_view("-4294967295").size() + 1 + kPartialSuffix.size() +
                      kEngineIntermediateSuffix.size() ==
              kMaxNameBytes);

std::string whole_seconds(std::chrono::milliseconds limit) {
  const auto seconds = std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  return std::to_string(seconds);
}

}  // namespace

std::string shorten_download_name(std::string_view name) {
  if (name.size() <= kMaxDownloadNameBytes) return std::string(name);
  const auto dot = name.rfind('.');
  const bool keep_extension = dot != std::string_view::npos && dot != 0 && name.size() - dot <= kMaxKeptExtensionBytes;
  if (!keep_extension) return std::string(utf8_prefix(name, kMaxDownloadNameBytes));
  const std::string_view extension = name.substr(dot);  // with its dot
  std::string shortened(utf8_prefix(name.substr(0, dot), kMaxDownloadNameBytes - extension.size()));
  shortened += extension;
  return shortened;
}

std::string clean_download_name(std::string_view name) {
  std::string kept;
  kept.reserve(name.size());
  const char* const end = name.data() + name.size();
  for (const char* p = name.data(); p < end;) {
    const char* next = g_utf8_find_next_char(p, end);
    if (next == nullptr) next = end;
    // On valid UTF-8 this is the character at p; anything else is dropped whole.
    const gunichar c = g_utf8_get_char_validated(p, next - p);
    if (c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2) && !is_dropped_character(c))
      kept.append(p, next);
    p = next;
  }
  // A Windows path (C:\Windows\x.txt) is cut like a Unix one: only its final name is kept.
  const auto separator = kept.find_last_of("/\\");
  if (separator != std::string::npos) kept.erase(0, separator + 1);
  // No hidden files: ".bashrc" would land as a shell start-up file in a download folder that is
  // the home folder. "." and ".." vanish entirely.
  kept.erase(0, kept.find_first_not_of('.'));
  return shorten_download_name(kept);
}

std::string partial_download_name(std::string_view final_name) {
  const std::size_t room = kMaxNameBytes - 1 - kPartialSuffix.size() - kEngineIntermediateSuffix.size();
  std::string name = ".";
  name += utf8_prefix(final_name, room);
  name += kPartialSuffix;
  return name;
}

std::optional<std::string> partial_download_target(std::string_view entry) {
  if (entry.ends_with(kEngineIntermediateSuffix)) entry.remove_suffix(kEngineIntermediateSuffix.size());
  // The leading dot and the suffix must not overlap (".vesk-part" alone names nothing).
  if (entry.size() <= 1 + kPartialSuffix.size() || !entry.starts_with('.') || !entry.ends_with(kPartialSuffix))
    return std::nullopt;
  entry.remove_prefix(1);
  entry.remove_suffix(kPartialSuffix.size());
  if (!is_plain_name(entry)) return std::nullopt;
  return std::string(entry);
}

std::optional<std::string> download_timeout_error(const DownloadLimits& limits, const TransferClock& clock,
                                                  std::chrono::milliseconds now) {
  if (!clock.responded) {
    if (now - clock.started > limits.no_response)
      return "Timed out: no response from the server in " + whole_seconds(limits.no_response) + " s";
    return std::nullopt;
  }
  const std::chrono::milliseconds since = clock.last_data ? std::max(*clock.last_data, *clock.responded) : *clock.responded;
  if (now - since > limits.stall) return "Timed out: no data received for " + whole_seconds(limits.stall) + " s";
  return std::nullopt;
}

}  // namespace vesk
