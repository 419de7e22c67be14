#include "app/bridge.h"

#include <sys/random.h>

#include <atomic>
#include <cstdio>
#include <map>

#include "app/invoke.h"
#include "app/page_commands.h"
#include "app/window.h"
#include "core/bridge_message.h"
#include "core/permissions.h"
#include "shell/main_thread.h"
#include "shell/resources.h"

namespace vesk {
namespace {

constexpr char kChannel[] = "vesk";
constexpr char kTokenKey[] = "vesk-bridge-token";
constexpr std::size_t kTokenBytes = 16;

// What a live token stands for: the view, and the address its document committed with.
struct Sender {
  WebKitWebView* view;
  std::string document_uri;
};

// Tokens of the documents now shown in the views' top-level frames; one per view.
std::map<std::string, Sender>& senders() {
  static std::map<std::string, Sender> tokens;
  return tokens;
}

// Compares in constant time, so that timing does not tell how much of a guess was right.
bool same_token(std::string_view given, const std::string& token) {
  if (given.size() != token.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

const Sender* sender_for(std::string_view given) {
  for (const auto& [token, sender] : senders())
    if (same_token(given, token)) return &sender;
  return nullptr;
}

std::string new_token() {
  unsigned char bytes[kTokenBytes] = {};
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

// A text member of the message object, if it is one and no longer than `max_bytes`.
std::optional<std::string> text_member(JSCValue* message, const char* name, std::size_t max_bytes) {
  GRef<JSCValue> member = GRef<JSCValue>::adopt(jsc_value_object_get_property(message, name));
  if (!member || !jsc_value_is_string(member.get())) return std::nullopt;
  GCharPtr text(jsc_value_to_string(member.get()));
  if (!text) return std::nullopt;
  std::string value(text.get());
  if (value.size() > max_bytes) return std::nullopt;
  return value;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* raw_reply, gpointer data) {
  App& app = *static_cast<App*>(data);
  auto reply = std::make_shared<WebKitReply>(raw_reply, jsc_value_get_context(message));

  // Who sent it comes first; nothing else of the message is read for a sender without a token.
  const bool object = jsc_value_is_object(message) && !jsc_value_is_array(message);
  const std::optional<std::string> token = object ? text_member(message, "token", 2 * kTokenBytes) : std::nullopt;
  const Sender* sender = token ? sender_for(*token) : nullptr;
  if (sender == nullptr) {
    reply->reject("bridge call refused: only the top-level page may call native commands");
    return TRUE;
  }
  const std::optional<std::string> command = text_member(message, "command", kMaxCommandBytes);
  if (!command) {
    reply->reject("bridge call refused: no command name");
    return TRUE;
  }
  const PageCommand* row = find_page_command(*command);
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(sender->view));
  GtkWindow* window = GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  const std::string label = window ? window_label(window) : std::string();
  if (row == nullptr) {
    reply->reject(is_shell_command_name(*command) ? command_refused_error(*command, label, sender->document_uri)
                                                   : unknown_command_error(*command));
    return TRUE;
  }
  const WindowConfig* first = app.config.first_window();
  const OwnSite site{first ? first->url : std::string(), first ? first->internal_url_regex : std::string()};
  if (window == nullptr || !page_may_call(row->access, label, sender->document_uri, site)) {
    reply->reject(command_refused_error(*command, label, sender->document_uri));
    return TRUE;
  }

  // The arguments: a JSON text, bounded in size and depth before it is parsed.
  nlohmann::json args;
  GRef<JSCValue> args_value = GRef<JSCValue>::adopt(jsc_value_object_get_property(message, "args"));
  if (args_value && jsc_value_is_string(args_value.get())) {
    GCharPtr text(jsc_value_to_string(args_value.get()));
    const std::string_view args_text = text ? std::string_view(text.get()) : std::string_view();
    if (Status shape = check_args_text(args_text); !shape) {
      reply->reject(shape.error());
      return TRUE;
    }
    if (!args_text.empty()) {
      args = nlohmann::json::parse(args_text, nullptr, false);
      if (args.is_discarded()) {
        reply->reject("bridge call refused: the arguments are not JSON");
        return TRUE;
      }
    }
  }
  row->handler(Caller{app, row->name, window, sender->view, sender->document_uri}, args, reply);
  return TRUE;
}

// Hands the private half of the document that just committed in `view` its token. The
// private half takes it only while its document is at the address the token was made for, so
// a token that arrives after yet another navigation is not taken by the wrong document.
void issue_token(WebKitWebView* view) {
  auto* current = static_cast<std::string*>(g_object_get_data(G_OBJECT(view), kTokenKey));
  if (current == nullptr) return;
  senders().erase(*current);
  const char* uri = webkit_web_view_get_uri(view);
  *current = new_token();
  senders()[*current] = Sender{view, uri ? uri : ""};
  const nlohmann::json call = {*current, uri ? uri : ""};
  const std::string arguments = call.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string script = "window.__veskAdoptToken ? window.__veskAdoptToken.apply(null, " + arguments +
                             ") : (window.__veskPendingToken = " + arguments + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

std::string bridge_script() { return resource_text("scripts/bridge.js").value_or(""); }

std::string bridge_private_script() {
  std::string script = resource_text("scripts/bridge-private.js").value_or("");
  // The private half refuses oversized calls before they are sent; the limit is the native one.
  const std::string placeholder = "__VESK_MAX_ARGS_BYTES__";
  if (auto at = script.find(placeholder); at != std::string::npos)
    script.replace(at, placeholder.size(), std::to_string(kMaxArgsBytes));
  return script;
}

void install_bridge(App& app, WebKitUserContentManager* scripts, WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(view), kTokenKey, new std::string(), [](gpointer data) {
    auto* token = static_cast<std::string*>(data);
    senders().erase(*token);
    delete token;
  });
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_COMMITTED) issue_token(v);
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(scripts, kChannel, kBridgeWorld);
  g_signal_connect(scripts, "script-message-with-reply-received::vesk", G_CALLBACK(on_message), &app);
}

}  // namespace vesk
