#include "app/downloads.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "app/invoke.h"
#include "app/window.h"
#include "core/commands.h"
#include "core/downloads.h"
#include "shell/gref.h"
#include "shell/http_download.h"
#include "shell/launcher_entry.h"
#include "shell/main_thread.h"

namespace vesk {
namespace {

// How often the launcher's progress bar is brought up to date while downloads run.
constexpr guint kProgressIntervalMs = 250;

// The folder downloads are saved in, looked up anew for every download so that a change of the
// user's setting applies at once: the user's download directory, else ~/Downloads (created when
// missing). Main thread: GLib's cache of the user directories is shared.
Result<std::string> download_directory() {
  g_reload_user_special_dirs_cache();
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (configured != nullptr && *configured != '\0') return std::string(configured);

  const char* home = g_get_home_dir();
  if (home == nullptr || *home == '\0') return Result<std::string>::error("no home directory");
  GCharPtr fallback(g_build_filename(home, "Downloads", nullptr));
  if (g_mkdir_with_parents(fallback.get(), 0755) != 0) {
    const int error = errno;
    return Result<std::string>::error(std::string(fallback.get()) + ": " + g_strerror(error));
  }
  return std::string(fallback.get());
}

// Shows one of the download messages in the main window, if there is one. Main thread.
void toast_main_window(App& app, DownloadMessage kind, const std::optional<std::string>& language) {
  if (GtkWindow* window = app.main_window()) show_toast(window, get_download_message_with_lang(kind, language));
}

// The combined progress of the command downloads under way, shown on the launcher entry. Only
// downloads whose size the server announced count; when none does, nothing is shown. The
// downloading threads only record their numbers; a timer on the main thread publishes them a
// few times a second while any download runs, so a stalled transfer still shows how far it got,
// and hides the progress once the last one has ended.
class ProgressBoard {
 public:
  std::uint64_t add() {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    entries_[id] = Entry{};
    if (!ticking_) {
      ticking_ = true;
      run_on_main([this] {
        g_timeout_add(
            kProgressIntervalMs, [](gpointer self) { return static_cast<ProgressBoard*>(self)->tick(); }, this);
      });
    }
    return id;
  }

  void update(std::uint64_t id, std::uint64_t received, std::optional<std::uint64_t> total) {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(id); it != entries_.end()) it->second = Entry{received, total};
  }

  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    entries_.erase(id);
  }

 private:
  struct Entry {
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
  };

  // Main thread.
  gboolean tick() {
    std::optional<double> value;
    bool running = true;
    {
      std::lock_guard lock(mutex_);
      if (entries_.empty()) {
        ticking_ = false;
        running = false;
      } else {
        value = combined();
      }
    }
    if (value != shown_) {
      shown_ = value;
      launcher_publish_progress(value);
    }
    return running ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  std::optional<double> combined() const {
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    for (const auto& [id, entry] : entries_) {
      if (!entry.total || *entry.total == 0) continue;
      received += std::min(entry.received, *entry.total);
      total += *entry.total;
    }
    if (total == 0) return std::nullopt;
    return static_cast<double>(received) / static_cast<double>(total);
  }

  std::mutex mutex_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_id_ = 1;
  bool ticking_ = false;
  std::optional<double> shown_;  // main thread: what the launcher shows now
};

ProgressBoard& progress_board() {
  static ProgressBoard board;
  return board;
}

// Keeps one download on the progress board for as long as it runs.
class ProgressEntry {
 public:
  ProgressEntry() : id_(progress_board().add()) {}
  ~ProgressEntry() { progress_board().remove(id_); }
  ProgressEntry(const ProgressEntry&) = delete;
  ProgressEntry& operator=(const ProgressEntry&) = delete;
  void update(std::uint64_t received, std::optional<std::uint64_t> total) {
    progress_board().update(id_, received, total);
  }

 private:
  std::uint64_t id_;
};

// The body of the download_file task: its answer is the error text, or none on success.
std::optional<std::string> run_download(App& app, const DownloadFileParams& params) {
  struct Start {
    bool window_found = false;
    std::optional<Result<std::string>> directory;
  };
  Start start = call_on_main([&app, &params] {
    Start s;
    GtkWindow* window = app.main_window();
    if (window == nullptr) return s;
    s.window_found = true;
    show_toast(window, get_download_message_with_lang(DownloadMessage::Start, params.language));
    s.directory = download_directory();
    return s;
  });
  if (!start.window_found) return std::string("Window not found");
  if (!*start.directory) return "Failed to get download dir: " + start.directory->error();
  const std::string& directory = start.directory->value();

  Result<std::string> name = download_output_name(params.filename);
  if (!name) return name.error();
  const std::string joined = directory + "/" + *name;
  if (!g_utf8_validate(joined.data(), static_cast<gssize>(joined.size()), nullptr))
    return std::string(kInvalidOutputPath);

  DownloadOutcome outcome;
  {
    ProgressEntry entry;
    outcome = http_download(
        params.url, directory, *name,
        [&entry](std::uint64_t received, std::optional<std::uint64_t> total) { entry.update(received, total); });
  }

  const std::optional<std::string> language = params.language;
  if (outcome.ok()) {
    run_on_main([&app, language] { toast_main_window(app, DownloadMessage::Success, language); });
    return std::nullopt;
  }
  switch (outcome.error->kind) {
    case DownloadFailure::Request:
    case DownloadFailure::Status:
    case DownloadFailure::ReadBody:
    case DownloadFailure::WriteBody:
      // The transfer itself went wrong: the user is told, and no partial file is left.
      run_on_main([&app, language] { toast_main_window(app, DownloadMessage::Failure, language); });
      break;
    case DownloadFailure::Client:
    case DownloadFailure::InvalidUrl:
    case DownloadFailure::CreateFile:
      // Nothing was fetched; the page gets the error text and reports it its own way.
      break;
  }
  return outcome.error->message;
}

// --- The web view's own downloads ---------------------------------------------------------

// What one web-view download needs between its signals; lives as long as the download object.
struct WebDownload {
  App* app = nullptr;
  std::string reserved_path;  // the file created for it, removed again if the download fails
  bool failed = false;
};

constexpr char kWebDownloadKey[] = "vesk-download";

gboolean decide_destination(WebKitDownload* download, gchar* suggested_filename, gpointer data) {
  auto* state = static_cast<WebDownload*>(data);
  Result<std::string> directory = download_directory();
  if (!directory) {
    std::fprintf(stderr, "[Vesk] Failed to resolve download dir: %s\n", directory.error().c_str());
    return FALSE;  // WebKit's own choice stands
  }
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  const std::string name = webview_download_name(suggested_filename ? suggested_filename : "", uri ? uri : "");

  std::string destination;
  Result<ReservedFile> reserved = reserve_download_file(*directory, name);
  if (reserved) {
    // WebKit writes the file itself; the empty file only holds the name until it does.
    destination = reserved->path();
    state->reserved_path = destination;
  } else if (reserved.error() == kInvalidOutputPath) {
    return FALSE;  // the joined path is not valid UTF-8: keep the proposed destination
  } else {
    // The folder cannot take a new file; WebKit will report the failure when it tries.
    destination = check_file_or_append(*directory + "/" + name);
  }
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, destination.c_str());
  return TRUE;
}

// WebKit ends a download whose connection broke before the announced length as finished, not
// failed; such a file is not the one asked for.
bool body_cut_short(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (response == nullptr) return false;
  const guint64 announced = webkit_uri_response_get_content_length(response);
  if (announced == 0) return false;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding = headers != nullptr ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  // With a content coding the announced length counts the coded bytes, not the ones saved.
  if (encoding != nullptr && g_ascii_strcasecmp(encoding, "identity") != 0) return false;
  return webkit_download_get_received_data_length(download) < announced;
}

void forget_file(WebDownload& state) {
  if (state.reserved_path.empty()) return;
  ::unlink(state.reserved_path.c_str());
  state.reserved_path.clear();
}

void download_failed(WebKitDownload*, GError*, gpointer data) {
  auto* state = static_cast<WebDownload*>(data);
  state->failed = true;
  forget_file(*state);
}

void download_finished(WebKitDownload* download, gpointer data) {
  auto* state = static_cast<WebDownload*>(data);
  if (!state->failed && body_cut_short(download)) {
    state->failed = true;
    forget_file(*state);
  }
  // "finished" also follows "failed"; the page's language does not reach here.
  toast_main_window(*state->app, state->failed ? DownloadMessage::Failure : DownloadMessage::Success, std::nullopt);
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* state = new WebDownload{static_cast<App*>(data), {}, false};
  g_object_set_data_full(G_OBJECT(download), kWebDownloadKey, state,
                         [](gpointer p) { delete static_cast<WebDownload*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), state);
  g_signal_connect(download, "failed", G_CALLBACK(download_failed), state);
  g_signal_connect(download, "finished", G_CALLBACK(download_finished), state);
}

}  // namespace

void connect_download_hook(App& app, WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(download_started), &app);
}

void show_toast(GtkWindow* window, const std::string& message) {
  WebKitWebView* view = window != nullptr ? window_web_view(window) : nullptr;
  if (view == nullptr) {
    std::fprintf(stderr, "[Vesk] Failed to show toast: the window has no web view\n");
    return;
  }
  const std::string script = toast_snippet(message);
  // Not awaited: a page without veskToast (not loaded yet) simply shows nothing.
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void download_file_command(App& app, const nlohmann::json& args, const ReplyPtr& reply) {
  run_task([&app, args, reply] {
    Result<DownloadFileParams> params = read_download_params(args);
    if (!params) {
      reply->reject(params.error());
      return;
    }
    if (std::optional<std::string> error = run_download(app, *params))
      reply->reject(*error);
    else
      reply->resolve();
  });
}

}  // namespace vesk
