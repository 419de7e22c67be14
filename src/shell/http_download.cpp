#include "shell/http_download.h"

#include <curl/curl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/downloads.h"

namespace vesk {
namespace {

// Enough for any sane chain of redirects; a loop between two addresses ends as a request error
// instead of running for ever (there is no time-out).
constexpr long kMaxRedirects = 10;
// The size of the chunks curl hands over: large enough that a fast link is not held up by one
// write call per 16 KiB, small enough to be nothing next to the process.
constexpr long kChunkSize = 256 * 1024;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && g_ascii_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// One transfer: the response heads as they come, then the body into the reserved file.
class Transfer {
 public:
  Transfer(CURL* handle, std::string directory, std::string name, const DownloadProgressFn& progress)
      : handle_(handle), directory_(std::move(directory)), name_(std::move(name)), progress_(progress) {}

  ~Transfer() {
    // Any path that did not end in finish(): whatever was written is not the file that was asked for.
    if (file_) ::unlink(file_->path().c_str());
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    const size_t length = size * count;
    return static_cast<Transfer*>(self)->header_line(std::string_view(data, length)) ? length : 0;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    const size_t length = size * count;
    return static_cast<Transfer*>(self)->body_chunk(data, length) ? length : 0;
  }

  bool head_done() const { return head_done_; }
  const std::optional<DownloadError>& own_error() const { return own_error_; }

  // The response head is complete (also for an empty body that never reaches on_body).
  bool end_of_head() {
    if (head_done_) return true;
    head_done_ = true;
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return fail(DownloadFailure::Status, "HTTP status " + std::to_string(status));
    Result<ReservedFile> file = reserve_download_file(directory_, name_);
    if (!file) return fail(DownloadFailure::CreateFile, file.error());
    file_.emplace(std::move(*file));
    report_progress();
    return true;
  }

  // The whole body is in: keep the file. Its path, or the error of the last write.
  DownloadOutcome finish() {
    if (!end_of_head()) return DownloadOutcome{{}, own_error_};
    const std::string path = file_->path();
    const int fd = file_->release();
    const int closed = ::close(fd);
    const int error = errno;
    if (closed != 0 && error != EINTR) {
      // The data may not all have reached the disk (a full network share, say).
      ::unlink(path.c_str());
      file_.reset();
      return DownloadOutcome{
          {}, DownloadError{DownloadFailure::WriteBody, std::string("Failed to write chunk: ") + g_strerror(error)}};
    }
    file_.reset();
    return DownloadOutcome{path, std::nullopt};
  }

 private:
  bool fail(DownloadFailure kind, std::string message) {
    own_error_ = DownloadError{kind, std::move(message)};
    return false;
  }

  // Header lines of every response in turn: interim ones (1xx), redirects that curl follows,
  // and the final one. Only the end of the final head matters here.
  bool header_line(std::string_view line) {
    if (starts_with_no_case(line, "HTTP/")) {
      redirect_ = false;
      size_.reset();
      return true;
    }
    if (starts_with_no_case(line, "location:")) {
      redirect_ = true;
      return true;
    }
    if (starts_with_no_case(line, "content-length:")) {
      const std::string_view value = trim(line.substr(15));
      std::uint64_t size = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), size);
      if (ec == std::errc() && end == value.data() + value.size()) size_ = size;
      return true;
    }
    if (!trim(line).empty()) return true;

    // A blank line ends one response head.
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return true;               // interim answer; the real one follows
    if (status >= 300 && status < 400 && redirect_) return true;  // curl goes on to the new address
    return end_of_head();
  }

  bool body_chunk(const char* data, size_t length) {
    if (!end_of_head()) return false;
    size_t done = 0;
    while (done < length) {
      const ssize_t n = ::write(file_->fd(), data + done, length - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(DownloadFailure::WriteBody, std::string("Failed to write chunk: ") + g_strerror(errno));
      }
      done += static_cast<size_t>(n);
    }
    received_ += length;
    report_progress();
    return true;
  }

  void report_progress() {
    if (progress_) progress_(received_, size_);
  }

  CURL* handle_;
  std::string directory_;
  std::string name_;
  const DownloadProgressFn& progress_;
  bool head_done_ = false;
  bool redirect_ = false;
  std::optional<std::uint64_t> size_;
  std::uint64_t received_ = 0;
  std::optional<ReservedFile> file_;
  std::optional<DownloadError> own_error_;
};

}  // namespace

std::optional<std::string> check_absolute_url(const std::string& url) {
  if (url.find('\0') != std::string::npos) return std::string("Invalid URL: URI contains a NUL character");
  GError* error = nullptr;
  // Relaxed and encoded: what a browser accepts (spaces, stray "%") passes; curl sends it as given.
  GUri* parsed =
      g_uri_parse(url.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED), &error);
  if (parsed == nullptr) {
    std::string message = std::string("Invalid URL: ") + (error ? error->message : "cannot parse");
    if (error) g_error_free(error);
    return message;
  }
  g_uri_unref(parsed);
  return std::nullopt;
}

DownloadOutcome http_download(const std::string& url, const std::string& directory, const std::string& name,
                              const DownloadProgressFn& progress) {
  if (std::optional<std::string> invalid = check_absolute_url(url))
    return DownloadOutcome{{}, DownloadError{DownloadFailure::InvalidUrl, *invalid}};

  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle)
    return DownloadOutcome{{},
                           DownloadError{DownloadFailure::Client, "Failed to build client: cannot create a transfer"}};

  Transfer transfer(handle.get(), directory, name, progress);
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Web addresses only: a page must not be able to copy local files (file:) or reach other
  // services through this command.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kChunkSize);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(h);
  if (transfer.own_error()) return DownloadOutcome{{}, transfer.own_error()};
  if (code != CURLE_OK) {
    std::string text = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code));
    if (transfer.head_done())
      return DownloadOutcome{{}, DownloadError{DownloadFailure::ReadBody, "Failed to get chunk: " + text}};
    return DownloadOutcome{{}, DownloadError{DownloadFailure::Request, std::move(text)}};
  }
  return transfer.finish();
}

}  // namespace vesk
