#include "shell/web_sandbox.h"

#include <string_view>

namespace vesk {
namespace {

// The programs WebKitGTK starts for the sandbox: fixed paths, chosen when WebKit was built
// (Debian's packages put them here); WebKit does not look them up on PATH.
constexpr char kBubblewrap[] = "/usr/bin/bwrap";
constexpr char kDBusProxy[] = "/usr/bin/xdg-dbus-proxy";

// bubblewrap answers in a few tens of milliseconds; one that has not answered in this time is
// stuck, and the app starts without the sandbox rather than not at all.
constexpr guint kProbeTimeoutMs = 10000;

struct Outcome {
  bool done = false;
  GErrorPtr error;
  GBytesPtr err;
};

void on_communicated(GObject* source, GAsyncResult* result, gpointer data) {
  auto* outcome = static_cast<Outcome*>(data);
  GError* error = nullptr;
  GBytes* err = nullptr;
  g_subprocess_communicate_finish(G_SUBPROCESS(source), result, nullptr, &err, &error);
  outcome->error.reset(error);
  outcome->err.reset(err);
  outcome->done = true;
}

// The first non-empty line of what bubblewrap wrote on standard error.
std::string first_line(GBytes* text) {
  gsize size = 0;
  const void* data = text ? g_bytes_get_data(text, &size) : nullptr;
  std::string_view rest = data ? std::string_view(static_cast<const char*>(data), size) : std::string_view();
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (!line.empty()) return std::string(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace

void WebSandboxProbe::start() {
  if (started_) return;
  started_ = true;
  if (!g_file_test(kBubblewrap, G_FILE_TEST_IS_EXECUTABLE)) {
    early_reason_ = std::string("bubblewrap is not installed (no ") + kBubblewrap + ")";
    return;
  }
  if (!g_file_test(kDBusProxy, G_FILE_TEST_IS_EXECUTABLE)) {
    early_reason_ = std::string("xdg-dbus-proxy is not installed (no ") + kDBusProxy + ")";
    return;
  }
  // The check WebKit itself makes inside containers: a process in new namespaces of every kind.
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_PIPE), &error,
      kBubblewrap, "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "--unshare-all", "true", nullptr);
  if (process == nullptr) {
    early_reason_ = std::string("bubblewrap cannot be started: ") + (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return;
  }
  process_ = GRef<GSubprocess>::adopt(process);
}

std::string WebSandboxProbe::wait() {
  start();
  if (!process_) return early_reason_;

  // A context of its own, so that nothing else of the app runs while start-up waits here.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Outcome outcome;
  GRef<GCancellable> cancel = GRef<GCancellable>::adopt(g_cancellable_new());
  g_subprocess_communicate_async(process_.get(), nullptr, cancel.get(), on_communicated, &outcome);
  GSource* timer = g_timeout_source_new(kProbeTimeoutMs);
  g_source_set_callback(timer, [](gpointer c) -> gboolean {
    g_cancellable_cancel(static_cast<GCancellable*>(c));
    return G_SOURCE_REMOVE;
  }, cancel.get(), nullptr);
  g_source_attach(timer, context);
  while (!outcome.done) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);

  GSubprocess* process = process_.get();
  std::string reason;
  if (outcome.error) {
    g_subprocess_force_exit(process);
    reason = g_error_matches(outcome.error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)
                 ? "bubblewrap did not finish its check in " + std::to_string(kProbeTimeoutMs / 1000) + " s"
                 : std::string("bubblewrap's check failed: ") + outcome.error->message;
  } else if (!g_subprocess_get_if_exited(process) || g_subprocess_get_exit_status(process) != 0) {
    const std::string said = first_line(outcome.err.get());
    if (!said.empty()) {
      reason = "bubblewrap cannot run here: " + said;
    } else if (g_subprocess_get_if_exited(process)) {
      reason = "bubblewrap cannot run here (exit status " + std::to_string(g_subprocess_get_exit_status(process)) + ")";
    } else {
      reason = "bubblewrap cannot run here (ended by signal " + std::to_string(g_subprocess_get_term_sig(process)) + ")";
    }
  }
  process_ = GRef<GSubprocess>();
  early_reason_ = reason;
  return reason;
}

}  // namespace vesk
