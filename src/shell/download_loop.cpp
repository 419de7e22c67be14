#include "shell/download_loop.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "shell/main_thread.h"
#include "shell/session_request.h"

namespace vesk {
namespace {

// Connections to one server at a time, as browsers allow; more transfers to it wait inside curl
// holding no socket, and never hold up transfers to other servers.
constexpr long kMaxHostConnections = 6;
// Connections over all servers.
constexpr long kMaxConnections = 32;
// The size of the pieces curl reads and hands over: a fast link is not held up by one write call
// per 16 KiB.
constexpr long kChunkSize = 256 * 1024;
// A response may hand over this many cookies, each at most this long; the rest are ignored.
constexpr std::size_t kMaxSetCookies = 50;
constexpr std::size_t kMaxSetCookieLength = 4096;
// How often the worker looks for stalled bodies when nothing else wakes it.
constexpr int kWatchMs = 250;

std::chrono::milliseconds monotonic_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(g_get_monotonic_time()));
}

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && g_ascii_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// True when `path` is a regular file with nothing in it (not followed through a link).
bool is_empty_file(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

FetchResult failed(std::string text, bool toast = true) {
  return FetchResult{FetchResult::Kind::Failed, std::move(text), toast, {}};
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// One transfer. Owned by the worker; the loop's registry lists it while it runs so that the
// main thread can read its progress and remove its files.
struct Fetch {
  FetchRequest request;
  std::function<void(FetchResult)> done;
  std::unique_ptr<CURL, EasyDeleter> easy;
  char error_text[CURL_ERROR_SIZE] = {};

  // Worker only.
  bool head_done = false;
  std::optional<FetchResult> own;  // how the transfer ended when we stopped it ourselves
  std::optional<std::uint64_t> announced;
  std::string location;  // of the current response head
  std::vector<std::string> set_cookies;  // of the current response head
  int fd = -1;  // the temporary
  TransferClock clock;

  // Set and cleared under the loop's mutex (abandon_fetches reads them from the main thread).
  std::string final_path;    // the reservation
  std::string partial_path;  // the temporary beside it

  // Read by the main thread for the launcher's progress.
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> total{0};
};

class Loop {
 public:
  Loop() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxHostConnections);
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, kMaxConnections);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxConnections);
    // Never joined: the process ends (or replaces its image) with the thread asleep in a poll.
    std::thread([this] { run(); }).detach();
  }

  void submit(std::unique_ptr<Fetch> fetch) {
    {
      std::lock_guard lock(mutex_);
      if (abandoned_) return;
      incoming_.push_back(std::move(fetch));
    }
    curl_multi_wakeup(multi_);
  }

  FetchProgress progress() {
    FetchProgress sum;
    std::lock_guard lock(mutex_);
    for (Fetch* f : live_) {
      const std::uint64_t total = f->total.load(std::memory_order_relaxed);
      if (total == 0) continue;
      sum.received += std::min(f->received.load(std::memory_order_relaxed), total);
      sum.total += total;
    }
    return sum;
  }

  void abandon() {
    std::deque<std::unique_ptr<Fetch>> dropped;
    {
      std::lock_guard lock(mutex_);
      abandoned_ = true;
      for (Fetch* f : live_) remove_files(*f);
      dropped.swap(incoming_);
    }
    curl_multi_wakeup(multi_);
  }

  bool abandoned() {
    std::lock_guard lock(mutex_);
    return abandoned_;
  }

 private:
  void run() {
    auto last_watch = monotonic_now();
    for (;;) {
      std::deque<std::unique_ptr<Fetch>> fresh;
      {
        std::lock_guard lock(mutex_);
        if (abandoned_) break;
        fresh.swap(incoming_);
        for (auto& f : fresh) live_.insert(f.get());
      }
      for (auto& f : fresh) add(std::move(f));

      int still_running = 0;
      curl_multi_perform(multi_, &still_running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        complete(message->easy_handle, message->data.result);
      }

      const auto now = monotonic_now();
      if (now - last_watch >= std::chrono::milliseconds(kWatchMs)) {
        last_watch = now;
        watch(now);
      }
      curl_multi_poll(multi_, nullptr, 0, kWatchMs, nullptr);
    }
    // Abandoned: the files are gone already; stop the transfers without telling anyone.
    for (auto& [easy, f] : running_) {
      curl_multi_remove_handle(multi_, easy);
      std::lock_guard lock(mutex_);
      live_.erase(f.get());
      if (f->fd >= 0) ::close(f->fd);
    }
    running_.clear();
  }

  void add(std::unique_ptr<Fetch> f) {
    CURL* h = curl_easy_init();
    if (h == nullptr) {
      finish(std::move(f), failed("Failed to build client: cannot create a transfer"));
      return;
    }
    f->easy.reset(h);
    const FetchRequest& r = f->request;
    curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
    // The address comes normalized, without user name or password; one that has them anyway is
    // refused rather than sent with credentials nobody looked at.
    curl_easy_setopt(h, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, f->error_text);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Web addresses only: a page must not copy local files or reach other services this way.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects come back to the caller, which sends the next hop with that address's cookies:
    // a Cookie header never reaches another host.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kChunkSize);
    apply_session_options(h, r.user_agent, r.cookie_header, r.proxy, r.verify_tls);
    // Time limits count from when curl takes the transfer out of its queue. A server that
    // accepts and never answers sends nothing for the whole limit; the worker's own watch ends
    // a body that stalls, with the exact limit.
    const auto limit = std::max(r.limits.no_response, r.limits.stall);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.limits.no_response.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<long long>(1, (limit.count() + 999) / 1000)));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Loop::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, f.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Loop::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, f.get());
    curl_easy_setopt(h, CURLOPT_PRIVATE, f.get());
    if (curl_multi_add_handle(multi_, h) != CURLM_OK) {
      finish(std::move(f), failed("Failed to build client: cannot start a transfer"));
      return;
    }
    running_.emplace(h, std::move(f));
  }

  // --- Callbacks on the worker, inside curl_multi_perform ---

  static size_t on_header(char* data, size_t size, size_t count, void* fetch) {
    const size_t length = size * count;
    return loop().header_line(*static_cast<Fetch*>(fetch), std::string_view(data, length)) ? length : 0;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* fetch) {
    const size_t length = size * count;
    return loop().body_chunk(*static_cast<Fetch*>(fetch), data, length) ? length : 0;
  }

  // Header lines of each response in turn (interim ones first). Returning false stops the
  // transfer; `own` then says why.
  bool header_line(Fetch& f, std::string_view line) {
    if (starts_with_no_case(line, "HTTP/")) {
      f.announced.reset();
      f.location.clear();
      f.set_cookies.clear();
      return true;
    }
    if (starts_with_no_case(line, "set-cookie:")) {
      const std::string_view value = trim(line.substr(11));
      if (!value.empty() && value.size() <= kMaxSetCookieLength && f.set_cookies.size() < kMaxSetCookies)
        f.set_cookies.emplace_back(value);
      return true;
    }
    if (starts_with_no_case(line, "location:")) {
      f.location = std::string(trim(line.substr(9)));
      return true;
    }
    if (starts_with_no_case(line, "content-length:")) {
      const std::string_view value = trim(line.substr(15));
      std::uint64_t size = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), size);
      if (ec == std::errc() && end == value.data() + value.size()) f.announced = size;
      return true;
    }
    if (!trim(line).empty() || f.head_done) return true;

    // A blank line ends one response head.
    long status = 0;
    curl_easy_getinfo(f.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return true;  // interim answer; the real one follows
    f.head_done = true;
    f.clock.responded = monotonic_now();
    if (status >= 300 && status < 400 && !f.location.empty()) {
      // The caller resolves and checks the next address, as it did this one.
      f.own = FetchResult{FetchResult::Kind::Redirect, f.location, false, {}};
      return false;  // the body of a redirect is not wanted
    }
    if (status < 200 || status > 299) {
      f.own = failed("HTTP status " + std::to_string(status));
      return false;
    }
    return begin_body(f);
  }

  // A 2xx head: the final name is reserved and the temporary beside it opened.
  bool begin_body(Fetch& f) {
    std::lock_guard lock(mutex_);
    if (abandoned_) {
      f.own = failed("Download cancelled", false);
      return false;
    }
    Result<ReservedFile> reserved = reserve_download_file(f.request.directory, f.request.name);
    if (!reserved) {
      // Nothing was saved; the page gets the error text and reports it its own way.
      f.own = failed(reserved.error(), false);
      return false;
    }
    f.final_path = reserved->path();
    const auto slash = f.final_path.rfind('/');
    f.partial_path = f.final_path.substr(0, slash + 1) + partial_download_name(f.final_path.substr(slash + 1));
    // A temporary of that name can only be a leftover of ours: it is replaced.
    f.fd = ::open(f.partial_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (f.fd < 0) {
      const int error = errno;
      f.own = failed(std::string("Failed to create file: ") + g_strerror(error), false);
      return false;
    }
    f.total.store(f.announced.value_or(0), std::memory_order_relaxed);
    return true;
  }

  bool body_chunk(Fetch& f, const char* data, size_t length) {
    if (f.fd < 0) {
      if (!f.own) f.own = failed("Failed to get chunk: the body came before the response head");
      return false;
    }
    size_t done = 0;
    while (done < length) {
      const ssize_t n = ::write(f.fd, data + done, length - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        f.own = failed(std::string("Failed to write chunk: ") + g_strerror(error));
        return false;
      }
      done += static_cast<size_t>(n);
    }
    f.received.fetch_add(length, std::memory_order_relaxed);
    f.clock.last_data = monotonic_now();
    return true;
  }

  // --- Endings ---

  // Ends bodies that have not moved for longer than the stall limit.
  void watch(std::chrono::milliseconds now) {
    std::vector<CURL*> expired;
    for (auto& [easy, f] : running_) {
      if (!f->clock.responded || f->own) continue;
      if (std::optional<std::string> error = download_timeout_error(f->request.limits, f->clock, now)) {
        f->own = failed(std::move(*error));
        expired.push_back(easy);
      }
    }
    for (CURL* easy : expired) complete(easy, CURLE_OPERATION_TIMEDOUT);
  }

  void complete(CURL* easy, CURLcode code) {
    auto found = running_.find(easy);
    if (found == running_.end()) return;
    std::unique_ptr<Fetch> f = std::move(found->second);
    running_.erase(found);
    curl_multi_remove_handle(multi_, easy);
    FetchResult result = outcome(*f, code);
    if (f->head_done) result.set_cookies = std::move(f->set_cookies);
    finish(std::move(f), std::move(result));
  }

  FetchResult outcome(Fetch& f, CURLcode code) {
    if (f.own) return *f.own;
    if (code == CURLE_OPERATION_TIMEDOUT) {
      // curl's own limit: the same texts as the watch, for the phase the transfer was in.
      TransferClock clock = f.clock;
      clock.started = std::chrono::milliseconds(0);
      const auto never = std::chrono::milliseconds(std::chrono::hours(24 * 365 * 100));
      return failed(download_timeout_error(f.request.limits, clock, never).value_or("Timed out"));
    }
    if (code != CURLE_OK) {
      std::string text = f.error_text[0] != '\0' ? std::string(f.error_text) : curl_easy_strerror(code);
      return failed(f.head_done ? "Failed to get chunk: " + text : text);
    }
    if (f.fd < 0) return failed("Failed to get chunk: the response ended before its head");
    const int closed = ::close(f.fd);
    const int error = errno;
    f.fd = -1;
    if (closed != 0 && error != EINTR) return failed(std::string("Failed to write chunk: ") + g_strerror(error));
    std::lock_guard lock(mutex_);
    if (abandoned_) return failed("Download cancelled", false);
    if (!put_in_place(f.partial_path, f.final_path)) {
      const int failure = errno;
      return failed(std::string("Failed to write chunk: ") + g_strerror(failure));
    }
    FetchResult saved{FetchResult::Kind::Saved, f.final_path, false, {}};
    f.partial_path.clear();
    f.final_path.clear();
    return saved;
  }

  // Moves the complete temporary to the final name, which holds the empty reservation. The two
  // are swapped and the reservation then removed under the temporary's name: renaming over an
  // existing file makes ext4 (auto_da_alloc) start writing the whole body out during the rename,
  // which costs as much as a fifth of a fast download. Where swapping is not supported, a plain
  // rename. Either way the final name is never missing, so no other download can take it.
  static bool put_in_place(const std::string& partial, const std::string& final_path) {
    if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, final_path.c_str(), RENAME_EXCHANGE) == 0) {
      ::unlink(partial.c_str());
      return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    return ::rename(partial.c_str(), final_path.c_str()) == 0;
  }

  // Unlists `f`, removes whatever it left unless it was saved, and posts the answer.
  void finish(std::unique_ptr<Fetch> f, FetchResult result) {
    if (f->fd >= 0) {
      ::close(f->fd);
      f->fd = -1;
    }
    {
      std::lock_guard lock(mutex_);
      remove_files(*f);
      live_.erase(f.get());
    }
    auto done = std::move(f->done);
    f.reset();
    run_on_main([done = std::move(done), result = std::move(result)] {
      if (!loop().abandoned()) done(result);
    });
  }

  // The temporary, and the reservation while it is still empty. Under the mutex.
  static void remove_files(Fetch& f) {
    if (!f.partial_path.empty()) ::unlink(f.partial_path.c_str());
    if (!f.final_path.empty() && is_empty_file(f.final_path)) ::unlink(f.final_path.c_str());
    f.partial_path.clear();
    f.final_path.clear();
  }

  static Loop& loop();

  CURLM* multi_ = nullptr;
  std::map<CURL*, std::unique_ptr<Fetch>> running_;  // worker only

  std::mutex mutex_;
  bool abandoned_ = false;
  std::deque<std::unique_ptr<Fetch>> incoming_;
  std::set<Fetch*> live_;  // every transfer the worker has taken and not yet ended
};

Loop& download_loop() {
  static Loop* loop = new Loop;  // NOLINT: lives as long as the process, its thread too
  return *loop;
}

Loop& Loop::loop() { return download_loop(); }

}  // namespace

void start_fetch(FetchRequest request, std::function<void(FetchResult)> done) {
  auto fetch = std::make_unique<Fetch>();
  fetch->request = std::move(request);
  fetch->done = std::move(done);
  download_loop().submit(std::move(fetch));
}

FetchProgress fetch_progress() { return download_loop().progress(); }

void abandon_fetches() { download_loop().abandon(); }

}  // namespace vesk
