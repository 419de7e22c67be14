// Downloads without the toolkit: the localized status messages, the toast call that shows them,
// free file names in the download directory and the name a web-view download is saved under.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace vesk {

// The language rule shared by the native messages and the page texts: a tag means Chinese when it
// starts with "zh" or contains "CN", "TW" or "HK" anywhere (case-sensitive). "en-HK" and
// "pt-TW" are Chinese; "ZH-cn" and "zh" in the middle of a tag are not.
bool is_chinese_language(std::string_view tag);

enum class DownloadMessage { Start, Success, Failure };

// Reads one environment variable: its raw value, or nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment (getenv).
std::optional<std::string> process_env(const char* name);

// Whether the environment asks for Chinese texts: the first of LANG, LC_ALL, LC_MESSAGES,
// LANGUAGE that is set to valid UTF-8 decides by the language rule; none usable: English.
bool environment_is_chinese(const EnvLookup& env);

// The message text for `kind`. With a `language`, the language rule decides and the environment is
// not read. Without one, the first of LANG, LC_ALL, LC_MESSAGES, LANGUAGE that is set to valid
// UTF-8 decides (even when it is not Chinese, and even when it is empty); unset variables and
// values that are not valid UTF-8 are skipped. None of them usable: English.
std::string get_download_message_with_lang(DownloadMessage kind, const std::optional<std::string>& language);
std::string get_download_message_with_lang(DownloadMessage kind, const std::optional<std::string>& language,
                                           const EnvLookup& env);

// One step of the unique-name rule, without looking at the disk. The final component is split at
// its last dot into stem and extension (".profile" has no extension; "file." has an empty one,
// which gets no dot back). If the stem ends in "-N", N an optional "+" and decimal digits with a
// value up to 4294967294, N grows by one ("v-007" -> "v-8", "a-+5" -> "a-6"); otherwise "-1" is
// appended to the whole stem ("a-" -> "a--1"). N = 4294967295 cannot grow, so it also gets "-1"
// appended ("x-4294967295" -> "x-4294967295-1"): the next name is always a new one, so the
// search keeps moving and never writes over a file. The directory part is kept as written.
std::string next_candidate_path(const std::string& path);

// `path` if nothing exists there (stat: symbolic links are followed, so a dangling link counts as
// free), otherwise the first free name in the sequence of next_candidate_path: report.pdf,
// report-1.pdf, report-2.pdf, ... A path that cannot be examined at all (permission, name too
// long) counts as free; creating the file will then report the real error. Every step gives a
// name not seen before and a directory holds finitely many entries, so the loop ends.
// This only picks a name; reserve_download_file is what makes it safe against a concurrent
// download choosing the same one.
std::string check_file_or_append(const std::string& path);

inline constexpr std::string_view kInvalidOutputPath = "Invalid output path";

// What a download is saved as when nothing usable is left of the names it came with.
inline constexpr std::string_view kDefaultDownloadName = "download";

// The longest name a download is saved under, in bytes. A file name may hold 255 bytes; the
// hidden temporary beside it (".NAME.vesk-part", and WebKit's ".wkdownload" behind that) needs
// 22 of them, and "-4294967295", the longest counter of the free-name rule, 11 more.
inline constexpr std::size_t kMaxDownloadNameBytes = 255 - 22 - 11;

// The longest prefix of `name` (valid UTF-8) that fits kMaxDownloadNameBytes, cut at a character
// boundary. The extension (the last dot and what follows it, up to 32 bytes, not a leading dot)
// is kept: a 300-byte "aaa...a.pdf" still ends in ".pdf".
std::string shorten_download_name(std::string_view name);

// A name from a page or a server (valid UTF-8) made safe to save in the download folder:
//   - control characters (C0, DEL, C1) and the bidirectional marks, embeddings, overrides and
//     isolates (U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) are removed, so a name shows
//     as what it is and holds no line break;
//   - only what follows the last "/" or "\" is kept (C:\Windows\x.txt gives "x.txt");
//   - leading dots are removed, so nothing is saved as a hidden file (".bashrc" gives
//     "bashrc", "." and ".." give "");
//   - a longer name is shortened by shorten_download_name.
// The result is empty when nothing is left; callers fall back to another name. Other names,
// extensions included (".desktop", ".sh"), are kept as they are: a downloaded file is not
// executable, and a desktop entry in a download folder is not run by itself.
std::string clean_download_name(std::string_view name);

// The name a `download_file` request is saved under: the final component of `filename`, so any
// directory part is dropped and the file always lands directly in the download directory
// ("sub/dir/file.txt" and "/abs/file.txt" give "file.txt"), cleaned by clean_download_name
// ("../../.bashrc" gives "bashrc"). A final component that is empty (including "" and a trailing
// slash such as "dir/"), "." or "..", or a filename holding a NUL character or invalid UTF-8,
// gives "Invalid output path". A name of which cleaning leaves nothing ("...", a lone U+202E)
// gives "download".
Result<std::string> download_output_name(std::string_view filename);

// A new file, created empty and exclusively for one download, and its path. Owns the descriptor
// (closed on destruction) unless release() hands it on.
class ReservedFile {
 public:
  ReservedFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ReservedFile(ReservedFile&& other) noexcept;
  ReservedFile& operator=(ReservedFile&& other) noexcept;
  ReservedFile(const ReservedFile&) = delete;
  ReservedFile& operator=(const ReservedFile&) = delete;
  ~ReservedFile();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Gives up ownership of the descriptor (for a stream that closes it itself).
  int release();

 private:
  int fd_ = -1;
  std::string path_;
};

// Picks a free name for `name` in `directory` and creates the file there with O_CREAT|O_EXCL, so
// two downloads that choose the same name at the same moment never share a file: the one that
// loses the race moves on to the next name. `name` must be a single path component (as given by
// download_output_name or webview_download_name) and the joined path valid UTF-8, otherwise
// "Invalid output path". Other failures: "Failed to create file: {system error text}".
Result<ReservedFile> reserve_download_file(const std::string& directory, const std::string& name);

// The script that shows `message` through the page's veskToast. The message is written as a JSON
// string literal (invalid UTF-8 replaced by U+FFFD), so quotes, backslashes, line breaks or
// markup in it can never end the literal or add script. U+2028, U+2029 and "</" are escaped too,
// so the text is also safe inside an HTML script element. For the fixed download messages the
// result is exactly `veskToast("<message>");`.
std::string toast_snippet(std::string_view message);

// The file name of a download that the web view makes itself, the first non-empty of:
//   1. the final component of the destination the web view proposes (invalid UTF-8 replaced),
//      cleaned by clean_download_name;
//   2. the last segment of the path of the download address, percent-escapes kept as written
//      ("my%20file.pdf"; only escapes of unreserved characters such as %41 are normalized by the
//      URI parser), cleaned the same way. Addresses without a hierarchical path (blob:, data:,
//      about:) have none, and a path ending in "/" has an empty last segment;
//   3. "download".
// The address and the proposal come from the page, so a "." or ".." is taken as empty and the
// result is always a single visible name of at most kMaxDownloadNameBytes that stays inside the
// download directory.
std::string webview_download_name(std::string_view proposed_destination, std::string_view uri);


// --- Temporaries: a download's body is written under a hidden name next to its final one ---

// The ending of every temporary this app writes into the download folder.
inline constexpr std::string_view kPartialSuffix = ".vesk-part";
// WebKit writes a destination through an intermediate file of its own: the destination with
// this ending, moved over the destination once the body is complete.
inline constexpr std::string_view kEngineIntermediateSuffix = ".wkdownload";

// The temporary a download saved as `final_name` (a single name) writes its body to: hidden, in
// the same folder, ".report.pdf.vesk-part". Until the body is complete the final name only holds
// the empty reservation, so no truncated file ever carries it. A name so long that the temporary
// (with WebKit's own ending added) would pass the 255-byte limit of a file name is shortened at
// a character boundary first; the temporary is then still recognised, but names no final file.
// (Saved names are at most kMaxDownloadNameBytes, so theirs always fit whole.)
std::string partial_download_name(std::string_view final_name);

// For a name found in the download folder: when it is one of this app's temporaries
// (".NAME.vesk-part", or WebKit's ".NAME.vesk-part.wkdownload" of one), the final name NAME it
// was written for; otherwise nullopt. Anything else, hidden or not, is not ours.
std::optional<std::string> partial_download_target(std::string_view entry);

// --- Time limits of a transfer ---

struct DownloadLimits {
  // From the start until the response head: a server that accepts and never answers, an
  // address nothing routes to, a proxy that holds the request.
  std::chrono::milliseconds no_response{std::chrono::seconds(30)};
  // Between two pieces of the body once the head is in.
  std::chrono::milliseconds stall{std::chrono::seconds(30)};
};

// Where one transfer stands, as the watchdog sees it (times on one monotonic clock).
struct TransferClock {
  std::chrono::milliseconds started{0};
  std::optional<std::chrono::milliseconds> responded;   // when the response head arrived
  std::optional<std::chrono::milliseconds> last_data;   // when the last piece of the body arrived
};

// The error that ends a transfer which ran out of time at `now`, or nullopt while it may go on:
// "Timed out: no response from the server in {N} s" before the head, "Timed out: no data
// received for {N} s" after it (N in whole seconds, at least 1). A limit is exceeded only once
// strictly more time than it allows has passed.
std::optional<std::string> download_timeout_error(const DownloadLimits& limits, const TransferClock& clock,
                                                  std::chrono::milliseconds now);

// Why an address is not fetched (see core/download_address.h).
struct UrlRejection {
  bool invalid;  // true: not a usable absolute address at all; false: a scheme we do not fetch
  std::string message;
};

}  // namespace vesk
