#include "app/bridge.h"

#include <sys/random.h>

#include <atomic>
#include <map>
#include <cstdio>

#include "app/builtins.h"
#include "app/invoke.h"
#include "app/window.h"
#include "core/commands.h"
#include "core/permissions.h"
#include "shell/main_thread.h"
#include "shell/resources.h"

namespace vesk {
namespace {

constexpr char kChannel[] = "vesk";

// Tokens of the live web views. A token is handed only to the top-level page of its view
// (frames never get the bridge script), so a message with a known token comes from there.
std::map<std::string, WebKitWebView*>& views_by_token() {
  static std::map<std::string, WebKitWebView*> views;
  return views;
}

// Compares in constant time, so that timing does not tell how much of a guess was right.
bool same_token(const std::string& given, const std::string& token) {
  if (given.size() != token.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

WebKitWebView* view_for_token(const std::string& given) {
  for (const auto& [token, view] : views_by_token())
    if (same_token(given, token)) return view;
  return nullptr;
}

// Answers one WebKit script message. The answer is data: a JSON text that the page script
// parses, never script. A call that ends without an answer is rejected rather than left
// hanging.
class WebKitReply final : public Reply {
 public:
  WebKitReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(GRef<JSCContext>::ref(context)) {}
  ~WebKitReply() override {
    // The last owner may be a worker thread: WebKit objects are released on the main thread.
    const bool unanswered = !answered_.exchange(true);
    run_on_main([reply = reply_, context = std::move(context_), unanswered] {
      if (unanswered) webkit_script_message_reply_return_error_message(reply, "command ended without an answer");
      webkit_script_message_reply_unref(reply);
    });
  }

  void resolve(nlohmann::json value) override {
    if (answered_.exchange(true)) return;
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(reply_);
    GRef<JSCContext> context = context_;
    run_on_main([reply, context, text = std::move(text)] {
      JSCValue* result = jsc_value_new_string(context.get(), text.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
    });
  }

  void reject(std::string message) override {
    if (answered_.exchange(true)) return;
    WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(reply_);
    run_on_main([reply, message = std::move(message)] {
      webkit_script_message_reply_return_error_message(reply, message.c_str());
      webkit_script_message_reply_unref(reply);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  GRef<JSCContext> context_;
  std::atomic<bool> answered_{false};
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw_reply, gpointer data) {
  App& app = *static_cast<App*>(data);
  auto reply = std::make_shared<WebKitReply>(raw_reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    reply->reject("bridge call refused: not a bridge message");
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  nlohmann::json message = nlohmann::json::parse(text.get(), nullptr, false);
  WebKitWebView* view = nullptr;
  if (message.is_object() && message.contains("token") && message["token"].is_string())
    view = view_for_token(message["token"].get<std::string>());
  if (view == nullptr) {
    reply->reject("bridge call refused: only the top-level page may call native commands");
    return TRUE;
  }
  if (!message.contains("command") || !message["command"].is_string()) {
    reply->reject("bridge call refused: no command name");
    return TRUE;
  }
  const std::string command = message["command"].get<std::string>();
  const nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json();

  if (auto own = find_command(command)) {
    dispatch_command(app, *own, args, reply);
    return TRUE;
  }

  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  const std::string label = GTK_IS_WINDOW(toplevel) ? window_label(GTK_WINDOW(toplevel)) : std::string();
  const char* uri = webkit_web_view_get_uri(view);
  const std::string page_url = uri ? uri : "";
  switch (check_builtin(command, label, page_url)) {
    case BuiltinAccess::Allowed:
      run_builtin(app, GTK_WINDOW(toplevel), view, command, args, reply);
      break;
    case BuiltinAccess::Refused:
      reply->reject(builtin_refused_error(command, label, page_url));
      break;
    case BuiltinAccess::Unknown:
      reply->reject(unknown_command_error(command));
      break;
  }
  return TRUE;
}

}  // namespace

std::string new_bridge_token() {
  unsigned char bytes[16] = {};
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n <= 0) {
      std::fprintf(stderr, "[Vesk] No random source for the page bridge\n");
      std::abort();
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

std::string bridge_script() { return resource_text("scripts/bridge.js").value_or(""); }

void install_bridge(App& app, WebKitUserContentManager* scripts, WebKitWebView* view, const std::string& token) {
  views_by_token()[token] = view;
  g_object_set_data_full(G_OBJECT(view), "vesk-bridge-token", new std::string(token), [](gpointer data) {
    auto* token = static_cast<std::string*>(data);
    views_by_token().erase(*token);
    delete token;
  });
  // Each new document of the top-level frame gets the view's token as it starts.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     const auto* token = static_cast<const std::string*>(g_object_get_data(G_OBJECT(v), "vesk-bridge-token"));
                     if (token == nullptr) return;
                     const std::string script = "window.__veskAdoptToken ? window.__veskAdoptToken(\"" + *token +
                                                "\") : (window.__veskPendingToken = \"" + *token + "\");";
                     webkit_web_view_evaluate_javascript(v, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr);
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(scripts, kChannel, nullptr);
  g_signal_connect(scripts, "script-message-with-reply-received::vesk", G_CALLBACK(on_message), &app);
}

}  // namespace vesk
