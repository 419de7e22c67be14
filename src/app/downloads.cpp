#include "app/downloads.h"

#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/embedded.h"
#include "app/invoke.h"
#include "app/window.h"
#include "core/commands.h"
#include "core/download_address.h"
#include "core/downloads.h"
#include "core/window_plan.h"
#include "shell/download_loop.h"
#include "shell/gref.h"
#include "shell/launcher_entry.h"
#include "shell/session_request.h"

namespace vesk {
namespace {

// How often the watchdog looks at the running downloads and the launcher's progress bar is
// brought up to date.
constexpr guint kTickMs = 250;

// Redirects download_file follows, as browsers do; one more ends the download.
constexpr int kMaxRedirects = 10;

std::chrono::milliseconds monotonic_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(g_get_monotonic_time()));
}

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

// Removes a file of ours; a file that is already gone is fine.
void remove_file(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

// True when `path` is a regular file with nothing in it (not followed through a link).
bool is_empty_file(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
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

// Why a download ended without a file, and whether the user gets the failure toast for it.
struct Failure {
  std::string message;
  bool toast = true;
};

// One download the web view started itself. WebKit fetches it in the network process with the session's cookies, proxy,
// user agent and certificate policy, and writes the body to a hidden temporary next to the
// final name; the final name is reserved (created empty, exclusively) when the response head
// arrives, and the temporary is renamed over it only once the body is complete.
struct Transfer {
  App* app = nullptr;
  GRef<WebKitDownload> download;
  std::string final_path;  // the reservation, once made
  std::string partial_path;
  TransferClock clock;
  std::optional<std::string> engine_error;  // the text of WebKit's "failed", if it came
  guint engine_error_code = 0;
  // Why no final name could be reserved, when the body goes to a temporary all the same.
  std::optional<std::string> reserve_error;

  // Removes the temporary (and WebKit's intermediate of it) and the empty reservation.
  void remove_files() {
    if (!partial_path.empty()) {
      remove_file(partial_path);
      remove_file(partial_path + std::string(kEngineIntermediateSuffix));
    }
    if (!final_path.empty() && is_empty_file(final_path)) remove_file(final_path);
    partial_path.clear();
    final_path.clear();
  }
};

class Transfers;
Transfers& transfers();

// Every running download of the web view, the watchdog over them, and the launcher's progress
// (of download_file's transfers). Main thread only.
class Transfers {
 public:
  Transfer& add(std::unique_ptr<Transfer> transfer) {
    Transfer& t = *transfer;
    WebKitDownload* download = t.download.get();
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), &t);
    g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), &t);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), &t);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), &t);
    items_.emplace(download, std::move(transfer));
    start_timer();
    return t;
  }

  // download_file's transfers, from the command until its answer: their progress is shown.
  void command_started() {
    ++commands_;
    start_timer();
  }
  void command_ended() {
    if (commands_ > 0) --commands_;
  }

  // Cancels every running download and removes its temporary and empty reservation at once: the
  // process is about to end or to replace its image, and WebKit's answer would come too late.
  void abandon_all() {
    std::vector<Transfer*> all;
    for (auto& [download, t] : items_) all.push_back(t.get());
    for (Transfer* t : all) end(*t, Failure{"Download cancelled", false}, /*cancel=*/true);
  }

  // Ends `t`: the file is kept (no failure) or its pieces removed, the page is answered and told.
  // With `cancel`, WebKit is asked to stop the transfer; its signals no longer reach us.
  void end(Transfer& t, std::optional<Failure> failure, bool cancel) {
    GRef<WebKitDownload> download = t.download;  // kept alive past the erase below
    g_signal_handlers_disconnect_by_data(download.get(), &t);
    if (failure) t.remove_files();
    App& app = *t.app;
    auto node = items_.extract(download.get());  // `t` lives until the end of this function
    if (cancel) webkit_download_cancel(download.get());

    if (!failure || failure->toast) {
      // The page's language does not reach the web view's own downloads.
      toast_main_window(app, failure ? DownloadMessage::Failure : DownloadMessage::Success, std::nullopt);
    }
  }

 private:
  // The response head is in: the final name is reserved and WebKit told to write to the
  // temporary next to it.
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    Transfer& t = *static_cast<Transfer*>(data);
    t.clock.responded = monotonic_now();
    Result<std::string> directory = download_directory();
    if (!directory) {
      std::fprintf(stderr, "[Vesk] Failed to resolve download dir: %s\n", directory.error().c_str());
      return FALSE;  // WebKit's own choice stands
    }
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    const std::string name = webview_download_name(suggested ? suggested : "", uri ? uri : "");
    Result<ReservedFile> reserved = reserve_download_file(*directory, name);
    if (reserved) {
      set_paths(t, download, reserved->path());
    } else if (reserved.error() == kInvalidOutputPath) {
      return FALSE;  // the joined path is not valid UTF-8: keep the proposed destination
    } else {
      // The folder cannot take a new file; WebKit will most likely fail to write too. If it
      // does not, the body is still only under the hidden temporary: the download fails then.
      t.reserve_error = reserved.error();
      t.partial_path = *directory + "/" + partial_download_name(name);
      webkit_download_set_allow_overwrite(download, TRUE);
      webkit_download_set_destination(download, t.partial_path.c_str());
    }
    return TRUE;
  }

  // The reservation at `final_path` holds the name; the body goes to the temporary beside it.
  static void set_paths(Transfer& t, WebKitDownload* download, const std::string& final_path) {
    t.final_path = final_path;
    const auto slash = final_path.rfind('/');
    t.partial_path = final_path.substr(0, slash + 1) + partial_download_name(final_path.substr(slash + 1));
    // A temporary of the same name can only be a leftover of ours: it may be replaced.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, t.partial_path.c_str());
  }

  static void on_received_data(WebKitDownload*, guint64, gpointer data) {
    static_cast<Transfer*>(data)->clock.last_data = monotonic_now();
  }

  static void on_failed(WebKitDownload*, GError* error, gpointer data) {
    Transfer& t = *static_cast<Transfer*>(data);
    t.engine_error = error != nullptr ? error->message : "unknown error";
    t.engine_error_code = error != nullptr ? static_cast<guint>(error->code) : 0;
  }

  // Always the last signal, also after "failed".
  static void on_finished(WebKitDownload* download, gpointer data) {
    Transfer& t = *static_cast<Transfer*>(data);
    transfers().end(t, outcome(t, download), /*cancel=*/false);
  }

  // The failure that ended a finished download, or nullopt when its file is complete: then the
  // temporary has been renamed over the reservation.
  static std::optional<Failure> outcome(Transfer& t, WebKitDownload* download) {
    if (t.engine_error) {
      if (t.engine_error_code == WEBKIT_DOWNLOAD_ERROR_DESTINATION)
        return Failure{"Failed to write chunk: " + *t.engine_error};
      if (t.clock.responded) return Failure{"Failed to get chunk: " + *t.engine_error};
      return Failure{*t.engine_error};
    }
    if (body_cut_short(download))
      return Failure{"Failed to get chunk: the connection closed before the announced length"};
    if (t.partial_path.empty()) return std::nullopt;  // WebKit chose the place itself
    // Without a reservation the body is only under the hidden temporary, which the next start
    // removes: that is no saved file.
    if (t.final_path.empty()) return Failure{t.reserve_error.value_or("Failed to create file")};
    if (::rename(t.partial_path.c_str(), t.final_path.c_str()) != 0) {
      const int error = errno;
      // WebKit creates no file for an empty body: the empty reservation is the whole file then.
      if (!(error == ENOENT && webkit_download_get_received_data_length(download) == 0))
        return Failure{std::string("Failed to write chunk: ") + g_strerror(error)};
    }
    t.partial_path.clear();
    return std::nullopt;
  }

  void start_timer() {
    if (timer_ == 0)
      timer_ = g_timeout_add(kTickMs, [](gpointer self) { return static_cast<Transfers*>(self)->tick(); }, this);
  }

  gboolean tick() {
    const DownloadLimits limits = embedded::download_limits();
    const std::chrono::milliseconds now = monotonic_now();
    std::vector<std::pair<Transfer*, std::string>> expired;
    for (auto& [download, t] : items_) {
      if (std::optional<std::string> error = download_timeout_error(limits, t->clock, now))
        expired.emplace_back(t.get(), std::move(*error));
    }
    for (auto& [t, error] : expired) end(*t, Failure{std::move(error)}, /*cancel=*/true);

    // Only download_file's transfers whose size the server announced count toward the progress.
    const FetchProgress sum = fetch_progress();
    std::optional<double> progress;
    if (sum.total > 0) progress = static_cast<double>(sum.received) / static_cast<double>(sum.total);
    if (progress != shown_) {
      shown_ = progress;
      launcher_publish_progress(progress);
    }
    if (!items_.empty() || commands_ > 0) return G_SOURCE_CONTINUE;
    timer_ = 0;
    return G_SOURCE_REMOVE;
  }

  std::map<WebKitDownload*, std::unique_ptr<Transfer>> items_;
  std::size_t commands_ = 0;  // download_file's, not yet answered
  guint timer_ = 0;
  std::optional<double> shown_;  // what the launcher shows now
};

Transfers& transfers() {
  static Transfers* registry = new Transfers;  // NOLINT: lives as long as the process
  return *registry;
}

// --- The web view's own downloads ---------------------------------------------------------

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto transfer = std::make_unique<Transfer>();
  transfer->app = static_cast<App*>(data);
  transfer->download = GRef<WebKitDownload>::ref(download);
  transfer->clock.started = monotonic_now();
  transfers().add(std::move(transfer));
}

// --- download_file ---------------------------------------------------------------------------

// One download_file call, from the command to its answer, over all its hops.
struct CommandDownload {
  App* app = nullptr;
  ReplyPtr reply;
  std::optional<std::string> language;
  GRef<WebKitCookieManager> cookies;      // of the web view's session
  std::optional<std::string> caller_site;  // of the document that called; none: no cookies at all
  DownloadAddress address;                 // of the next hop
  FetchRequest request;                    // the next hop; its url is address.url
  bool left_site = false;                  // an earlier hop went to another site
  bool with_cookies = false;               // the current hop carries and takes the session's cookies
  int redirects = 0;
};

void finish_command(CommandDownload& command, std::optional<std::string> error, bool toast) {
  transfers().command_ended();
  if (!error) {
    toast_main_window(*command.app, DownloadMessage::Success, command.language);
    command.reply->resolve();
    return;
  }
  if (toast) toast_main_window(*command.app, DownloadMessage::Failure, command.language);
  command.reply->reject(std::move(*error));
}

// The host as an address when it is an IP literal (brackets of IPv6 dropped), else null.
GRef<GInetAddress> ip_literal(std::string_view host) {
  std::string bare(host);
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  return GRef<GInetAddress>::adopt(g_inet_address_new_from_string(bare.c_str()));
}

// True when the web engine reads the host the HTTP client connects to out of the address: the
// session's cookies are looked up by the engine's reading. The normalized form leaves no room
// for the two to differ; this holds the line should a parser ever change.
bool engine_reads_same_host(const DownloadAddress& address) {
  GRef<WebKitURIRequest> request = GRef<WebKitURIRequest>::adopt(webkit_uri_request_new(address.url.c_str()));
  const char* canonical = webkit_uri_request_get_uri(request.get());
  if (canonical == nullptr) return false;
  // Only "scheme://host[:port]" is read: the engine's path and query may hold what GLib's
  // stricter parser refuses.
  const std::string_view text(canonical);
  const std::size_t authority = text.find("://");
  if (authority == std::string_view::npos) return false;
  const std::string head(text.substr(0, text.find_first_of("/?#", authority + 3)));
  GUri* parsed = g_uri_parse(head.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (parsed == nullptr) return false;
  const std::string host = g_uri_get_host(parsed) != nullptr ? g_uri_get_host(parsed) : "";
  g_uri_unref(parsed);
  GRef<GInetAddress> ours = ip_literal(address.host);
  GRef<GInetAddress> engines = ip_literal(host);
  if (ours || engines) return ours && engines && g_inet_address_equal(ours.get(), engines.get());
  return g_ascii_strcasecmp(host.c_str(), address.host.c_str()) == 0;
}

void on_hop_result(std::shared_ptr<CommandDownload> command, FetchResult result);

void queue_hop(std::shared_ptr<CommandDownload> command) {
  FetchRequest request = command->request;
  start_fetch(std::move(request), [command](FetchResult r) { on_hop_result(command, std::move(r)); });
}

// Sends the next hop. The session's cookies go with it only while every hop so far, this one
// included, is of the calling document's own site: a page cannot lend itself another site's
// login, and a redirect to another site goes on without cookies (nor comes back with them). For
// such a hop all of the site's cookies for the address go, HttpOnly and SameSite=Strict ones too,
// as with a download the user starts from the site.
void send_hop(std::shared_ptr<CommandDownload> command) {
  if (!engine_reads_same_host(command->address)) {
    finish_command(*command, std::string("Invalid URL: the address names two different hosts"), true);
    return;
  }
  command->request.url = command->address.url;
  command->request.cookie_header.clear();
  command->with_cookies = !command->left_site && command->caller_site &&
                          *command->caller_site == download_site(command->address);
  if (!command->with_cookies) {
    command->left_site = true;
    queue_hop(std::move(command));
    return;
  }
  auto* pending = new std::shared_ptr<CommandDownload>(std::move(command));
  webkit_cookie_manager_get_cookies(
      (*pending)->cookies.get(), (*pending)->request.url.c_str(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::shared_ptr<CommandDownload> command = std::move(*static_cast<std::shared_ptr<CommandDownload>*>(data));
        delete static_cast<std::shared_ptr<CommandDownload>*>(data);
        GError* error = nullptr;
        GList* cookies = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        if (error != nullptr) {
          // The session's store could not be read: the request goes without cookies, as a
          // browser's would without a store.
          std::fprintf(stderr, "[Vesk] Failed to read cookies for a download: %s\n", error->message);
          g_error_free(error);
        }
        command->request.cookie_header = take_cookie_header(cookies);
        queue_hop(std::move(command));
      },
      pending);
}

// Keeps the cookies a download's response set, as the web view would have: the next hop (a login
// that redirects, say) and the page then see them. Only a hop that went with the session's
// cookies writes into the session; another site's response sets nothing. The store checks each
// cookie against the address.
void store_cookies(CommandDownload& command, const std::vector<std::string>& values) {
  if (values.empty() || !command.with_cookies) return;
  GUri* origin = g_uri_parse(command.request.url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (origin == nullptr) return;
  for (const std::string& value : values) {
    SoupCookie* cookie = soup_cookie_parse(value.c_str(), origin);
    if (cookie == nullptr) continue;
    // Requests of the store are served in order, so the next hop's look-up sees this cookie.
    webkit_cookie_manager_add_cookie(command.cookies.get(), cookie, nullptr, nullptr, nullptr);
    soup_cookie_free(cookie);
  }
  g_uri_unref(origin);
}

void on_hop_result(std::shared_ptr<CommandDownload> command, FetchResult result) {
  store_cookies(*command, result.set_cookies);
  switch (result.kind) {
    case FetchResult::Kind::Saved:
      finish_command(*command, std::nullopt, false);
      return;
    case FetchResult::Kind::Failed:
      finish_command(*command, std::move(result.text), result.toast);
      return;
    case FetchResult::Kind::Redirect:
      break;
  }
  if (++command->redirects > kMaxRedirects) {
    finish_command(*command, std::string("Too many redirects"), true);
    return;
  }
  ParsedAddress next = resolve_download_address(command->address, result.text);
  if (!next) {
    finish_command(*command, std::move(next.rejection.message), true);
    return;
  }
  command->address = std::move(*next.address);
  send_hop(std::move(command));
}

}  // namespace

void connect_download_hook(App& app, WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(download_started), &app);
}

void abandon_downloads() {
  abandon_fetches();
  transfers().abandon_all();
}

void remove_download_leftovers() {
  Result<std::string> directory = download_directory();
  if (!directory) return;  // no folder: nothing can be left in it
  GDir* dir = g_dir_open(directory->c_str(), 0, nullptr);
  if (dir == nullptr) return;
  std::vector<std::pair<std::string, std::string>> found;  // temporary, its final name
  while (const char* entry = g_dir_read_name(dir)) {
    if (std::optional<std::string> target = partial_download_target(entry)) found.emplace_back(entry, *target);
  }
  g_dir_close(dir);
  for (const auto& [entry, target] : found) {
    remove_file(*directory + "/" + entry);
    // The final name is removed only while it is still the empty reservation of that download.
    const std::string final_path = *directory + "/" + target;
    if (is_empty_file(final_path)) remove_file(final_path);
  }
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

// Checks the request on the main loop, then hands the transfer to the download thread; each hop
// of the caller's own site goes out with the web view session's cookies for its address.
void download_file_command(const Caller& caller, const nlohmann::json& args, const ReplyPtr& reply) {
  App& app = caller.app;
  Result<DownloadFileParams> params = read_download_params(args);
  if (!params) {
    reply->reject(params.error());
    return;
  }
  GtkWindow* window = app.main_window();
  WebKitWebView* view = window != nullptr ? window_web_view(window) : nullptr;
  if (view == nullptr) {
    reply->reject("Window not found");
    return;
  }
  show_toast(window, get_download_message_with_lang(DownloadMessage::Start, params->language));

  Result<std::string> directory = download_directory();
  if (!directory) {
    reply->reject("Failed to get download dir: " + directory.error());
    return;
  }
  Result<std::string> name = download_output_name(params->filename);
  if (!name) {
    reply->reject(name.error());
    return;
  }
  const std::string joined = *directory + "/" + *name;
  if (!g_utf8_validate(joined.data(), static_cast<gssize>(joined.size()), nullptr)) {
    reply->reject(std::string(kInvalidOutputPath));
    return;
  }
  ParsedAddress address = parse_download_address(params->url);
  if (!address) {
    // An address that is no address is the page's mistake; one we do not fetch is a failure.
    if (!address.rejection.invalid) toast_main_window(app, DownloadMessage::Failure, params->language);
    reply->reject(address.rejection.message);
    return;
  }

  auto command = std::make_shared<CommandDownload>();
  command->app = &app;
  command->reply = reply;
  command->language = params->language;
  command->caller_site = document_site(caller.document_uri);
  command->address = std::move(*address.address);
  command->request.user_agent = webkit_settings_get_user_agent(webkit_web_view_get_settings(view));
  if (is_usable_proxy(app.config.proxy_url)) command->request.proxy = app.config.proxy_url;
  WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view);
  command->request.verify_tls = webkit_website_data_manager_get_tls_errors_policy(data) != WEBKIT_TLS_ERRORS_POLICY_IGNORE;
  command->request.directory = std::move(*directory);
  command->request.name = std::move(*name);
  command->request.limits = embedded::download_limits();
  command->cookies = GRef<WebKitCookieManager>::ref(webkit_website_data_manager_get_cookie_manager(data));
  transfers().command_started();
  send_hop(std::move(command));
}

}  // namespace vesk
