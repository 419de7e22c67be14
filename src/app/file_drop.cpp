#include "app/file_drop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/file_drop.h"
#include "shell/gref.h"
#include "shell/resources.h"

namespace vesk {
namespace {

constexpr char kChannel[] = "veskDrop";
constexpr char kInstalledKey[] = "vesk-file-drop";

// The one drag from another program that carries local files, as seen on a web view. X has
// one pointer, so one record for the whole app.
struct DragRecord {
  GRef<GdkDragContext> context;
  std::vector<std::string> paths;
  bool dropped = false;  // the drop happened on a web view; its files wait for one frame to take them
};

std::optional<DragRecord>& record() {
  // Never destroyed: the drag context it may hold must not be released after GTK has ended.
  static auto* current = new std::optional<DragRecord>();
  return *current;
}

bool is_current(GdkDragContext* context) { return record() && record()->context.get() == context; }

// Every motion and drop on a web view: a drag other than the recorded one ends the record.
// Emission hooks run before the view's own handlers, so also before WebKit passes a drop on
// to the page.
gboolean on_drag_signal(GSignalInvocationHint* hint, guint n, const GValue* values, gpointer) {
  if (n < 2) return TRUE;
  auto* widget = static_cast<GObject*>(g_value_get_object(&values[0]));
  if (!WEBKIT_IS_WEB_VIEW(widget)) return TRUE;
  auto* context = static_cast<GdkDragContext*>(g_value_get_object(&values[1]));
  if (!is_current(context)) {
    record().reset();
    return TRUE;
  }
  static const guint drop_signal = g_signal_lookup("drag-drop", GTK_TYPE_WIDGET);
  if (hint->signal_id == drop_signal) record()->dropped = true;
  return TRUE;
}

void watch_drags_once() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  for (const char* name : {"drag-motion", "drag-drop"})
    g_signal_add_emission_hook(g_signal_lookup(name, GTK_TYPE_WIDGET), 0, on_drag_signal, nullptr, nullptr);
}

// WebKit asks for the drag's data as the drag enters the view; the URI list names the files.
void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint, gpointer) {
  static const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  if (gtk_selection_data_get_target(data) != uri_list) return;
  // A drag that started in this app (a page's own drag) is the page's business.
  if (gtk_drag_get_source_widget(context) != nullptr) {
    record().reset();
    return;
  }
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  std::vector<std::string> paths;
  if (bytes != nullptr && length > 0)
    paths = local_paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(bytes), length));
  if (paths.empty()) {
    record().reset();
    return;
  }
  record() = DragRecord{GRef<GdkDragContext>::ref(context), std::move(paths), false};
}

// ---- Reading the dropped files, off the main thread ----

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct LoadedFile {
  std::string path;
  std::string name;
  gint64 modified_ms = 0;
  GBytesPtr data;  // the content; released once the page has all of it
  gsize size = 0;
  std::string mime;  // "" when unknown
};

struct Loaded {
  std::vector<LoadedFile> files;
  std::vector<std::string> lines;  // diagnostics, printed on the main thread
  bool refused = false;            // the drop as a whole is over the limits
};

// Reads one regular file into `out`, with no more than `budget` bytes. Returns the error text,
// "" on success; sets `over` when the file does not fit in `budget`.
std::string read_regular_file(const std::string& path, std::uint64_t budget, LoadedFile& out, bool& over) {
  // O_NONBLOCK: opening a FIFO or a device must not wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::strerror(errno);
  struct stat st {};
  std::string error;
  if (fstat(fd, &st) != 0) {
    error = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = "not a regular file";
  } else if (static_cast<std::uint64_t>(st.st_size) > budget) {
    over = true;
  } else {
    std::uint64_t capacity = static_cast<std::uint64_t>(st.st_size) + 1;
    auto* data = static_cast<guchar*>(g_malloc(capacity));
    std::uint64_t size = 0;
    for (;;) {
      if (size == capacity) {
        // The file grew since fstat: keep reading within the budget.
        if (capacity > budget) {
          over = true;
          break;
        }
        capacity = std::min<std::uint64_t>(capacity * 2, budget + 1);
        data = static_cast<guchar*>(g_realloc(data, capacity));
      }
      const ssize_t got = read(fd, data + size, capacity - size);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = std::strerror(errno);
        break;
      }
      if (got == 0) break;
      size += static_cast<std::uint64_t>(got);
    }
    if (size > budget) over = true;
    if (over || !error.empty()) {
      g_free(data);
    } else {
      out.data.reset(g_bytes_new_take(data, size));
      out.size = size;
      out.modified_ms = static_cast<gint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    }
  }
  close(fd);
  return error;
}

void load_files(GTask* task, gpointer, gpointer task_data, GCancellable*) {
  const auto& paths = *static_cast<std::vector<std::string>*>(task_data);
  auto loaded = std::make_unique<Loaded>();
  if (paths.size() > kMaxDropFiles) {
    loaded->refused = true;
    loaded->lines.push_back("[Vesk] Dropped files not handed to the page: more than " + std::to_string(kMaxDropFiles) +
                            " files");
  }
  std::uint64_t budget = kMaxDropBytes;
  for (std::size_t i = 0; i < paths.size() && !loaded->refused; ++i) {
    LoadedFile file;
    file.path = paths[i];
    file.name = file_name_of(paths[i]);
    bool over = false;
    const std::string error = read_regular_file(paths[i], budget, file, over);
    if (over) {
      loaded->refused = true;
      loaded->lines.push_back("[Vesk] Dropped files not handed to the page: more than " +
                              std::to_string(kMaxDropBytes / (1024ull * 1024)) + " MiB together");
    } else if (!error.empty()) {
      loaded->lines.push_back("[Vesk] Dropped file not handed to the page: " + paths[i] + ": " + error);
    } else {
      budget -= file.size;
      GCharPtr content_type(g_content_type_guess(file.name.c_str(),
                                                 static_cast<const guchar*>(g_bytes_get_data(file.data.get(), nullptr)),
                                                 file.size, nullptr));
      GCharPtr mime(content_type ? g_content_type_get_mime_type(content_type.get()) : nullptr);
      if (mime && std::strcmp(mime.get(), "application/octet-stream") != 0) file.mime = mime.get();
      loaded->files.push_back(std::move(file));
    }
  }
  if (loaded->refused) loaded->files.clear();
  g_task_return_pointer(task, loaded.release(), [](gpointer p) { delete static_cast<Loaded*>(p); });
}

// ---- Handing the files to the page, a piece at a time ----
//
// The engine's message reply carries JSON-like values only, so content goes as base64 text.
// The whole of a large drop as one text would be several whole copies at once (the text, the
// engine's string, its serialized form, the message to the web process), so the page gets the
// file list first and then asks for the content in pieces of kDropChunkBytes, in order.

// Files read for the page and not yet handed over in full. The frame that took the drop holds
// its id; one such handover at a time (the next drop's replaces it).
struct Handover {
  std::string id;
  std::vector<LoadedFile> files;
  std::size_t file = 0;   // the file whose next piece goes next
  gsize offset = 0;       // within it
  guint idle_timer = 0;   // releases the files when the page stops asking
};

// A page that stops asking (it navigated away, or its frame is gone) does not keep the files.
constexpr guint kHandoverIdleSeconds = 60;

std::unique_ptr<Handover>& handover() {
  static auto* current = new std::unique_ptr<Handover>();
  return *current;
}

void end_handover() {
  if (handover() && handover()->idle_timer != 0) g_source_remove(handover()->idle_timer);
  handover().reset();
}

void restart_idle_timer() {
  Handover& h = *handover();
  if (h.idle_timer != 0) g_source_remove(h.idle_timer);
  h.idle_timer = g_timeout_add_seconds(kHandoverIdleSeconds,
                                       [](gpointer) {
                                         handover()->idle_timer = 0;
                                         handover().reset();
                                         return G_SOURCE_REMOVE;
                                       },
                                       nullptr);
}

// Skips the files whose content has gone out in full (or that are empty), releasing theirs.
void skip_finished_files() {
  Handover& h = *handover();
  while (h.file < h.files.size() && h.offset >= h.files[h.file].size) {
    h.files[h.file].data.reset();
    ++h.file;
    h.offset = 0;
  }
}

struct Claim {
  WebKitScriptMessageReply* reply;
  GRef<JSCContext> context;
};

// The drop as the script takes it: {id, files: [{name, type, lastModified, size}]}, or [] when
// nothing is handed over.
void on_loaded(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Claim> claim(static_cast<Claim*>(data));
  std::unique_ptr<Loaded> loaded(static_cast<Loaded*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
  JSCContext* context = claim->context.get();
  if (loaded)
    for (const std::string& line : loaded->lines) std::fprintf(stderr, "%s\n", line.c_str());
  if (!loaded || loaded->files.empty()) {
    GRef<JSCValue> none = GRef<JSCValue>::adopt(jsc_value_new_array(context, G_TYPE_NONE));
    webkit_script_message_reply_return_value(claim->reply, none.get());
    webkit_script_message_reply_unref(claim->reply);
    return;
  }
  GPtrArray* items = g_ptr_array_new_with_free_func(g_object_unref);
  for (const LoadedFile& file : loaded->files) {
    JSCValue* item = jsc_value_new_object(context, nullptr, nullptr);
    GCharPtr shown(g_utf8_make_valid(file.name.c_str(), -1));  // a name need not be UTF-8
    GRef<JSCValue> name = GRef<JSCValue>::adopt(jsc_value_new_string(context, shown.get()));
    GRef<JSCValue> type = GRef<JSCValue>::adopt(jsc_value_new_string(context, file.mime.c_str()));
    GRef<JSCValue> modified =
        GRef<JSCValue>::adopt(jsc_value_new_number(context, static_cast<double>(file.modified_ms)));
    GRef<JSCValue> size = GRef<JSCValue>::adopt(jsc_value_new_number(context, static_cast<double>(file.size)));
    jsc_value_object_set_property(item, "name", name.get());
    jsc_value_object_set_property(item, "type", type.get());
    jsc_value_object_set_property(item, "lastModified", modified.get());
    jsc_value_object_set_property(item, "size", size.get());
    g_ptr_array_add(items, item);
  }
  GRef<JSCValue> files = GRef<JSCValue>::adopt(jsc_value_new_array_from_garray(context, items));
  g_ptr_array_unref(items);

  end_handover();
  handover() = std::make_unique<Handover>();
  GCharPtr id(g_uuid_string_random());
  handover()->id = id.get();
  handover()->files = std::move(loaded->files);
  skip_finished_files();
  if (handover()->file == handover()->files.size())
    end_handover();  // only empty files: nothing for the page to ask for
  else
    restart_idle_timer();

  GRef<JSCValue> answer = GRef<JSCValue>::adopt(jsc_value_new_object(context, nullptr, nullptr));
  GRef<JSCValue> id_value = GRef<JSCValue>::adopt(jsc_value_new_string(context, id.get()));
  jsc_value_object_set_property(answer.get(), "id", id_value.get());
  jsc_value_object_set_property(answer.get(), "files", files.get());
  webkit_script_message_reply_return_value(claim->reply, answer.get());
  webkit_script_message_reply_unref(claim->reply);
}

// "next:{id}": the next piece of the handover `id`, as [file index, base64 text], in order
// through the files; null when there is none (the id is not the current one, or all went out).
void reply_next_piece(std::string_view id, JSCContext* context, WebKitScriptMessageReply* reply) {
  if (!handover() || handover()->id != id) {
    GRef<JSCValue> none = GRef<JSCValue>::adopt(jsc_value_new_null(context));
    webkit_script_message_reply_return_value(reply, none.get());
    return;
  }
  Handover& h = *handover();
  LoadedFile& file = h.files[h.file];  // skip_finished_files keeps it on one with content left
  const gsize length = std::min<gsize>(kDropChunkBytes, file.size - h.offset);
  const auto* bytes = static_cast<const guchar*>(g_bytes_get_data(file.data.get(), nullptr));
  GCharPtr encoded(g_base64_encode(bytes + h.offset, length));
  GRef<JSCValue> index = GRef<JSCValue>::adopt(jsc_value_new_number(context, static_cast<double>(h.file)));
  GRef<JSCValue> text = GRef<JSCValue>::adopt(jsc_value_new_string(context, encoded.get()));
  encoded.reset();
  GPtrArray* parts = g_ptr_array_new();
  g_ptr_array_add(parts, index.get());
  g_ptr_array_add(parts, text.get());
  GRef<JSCValue> piece = GRef<JSCValue>::adopt(jsc_value_new_array_from_garray(context, parts));
  g_ptr_array_unref(parts);

  h.offset += length;
  skip_finished_files();
  if (h.file == h.files.size())
    end_handover();
  else
    restart_idle_timer();
  webkit_script_message_reply_return_value(reply, piece.get());
}

// "query": how many files the current drag from another program carries (0 for none).
// "take": the files of the drop that just happened, once; [] when there is none.
// "next:{id}": the next piece of their content (reply_next_piece).
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCContext* context = jsc_value_get_context(message);
  GCharPtr text(jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr);
  const std::string_view what = text ? std::string_view(text.get()) : std::string_view();
  if (what == "query") {
    const bool pending = record() && !record()->dropped;
    GRef<JSCValue> count =
        GRef<JSCValue>::adopt(jsc_value_new_number(context, pending ? static_cast<double>(record()->paths.size()) : 0));
    webkit_script_message_reply_return_value(reply, count.get());
    return TRUE;
  }
  if (what.substr(0, 5) == "next:") {
    reply_next_piece(what.substr(5), context, reply);
    return TRUE;
  }
  if (what == "take" && record() && record()->dropped) {
    auto* paths = new std::vector<std::string>(std::move(record()->paths));
    record().reset();
    auto* claim = new Claim{webkit_script_message_reply_ref(reply), GRef<JSCContext>::ref(context)};
    GTask* task = g_task_new(nullptr, nullptr, on_loaded, claim);
    g_task_set_task_data(task, paths, [](gpointer p) { delete static_cast<std::vector<std::string>*>(p); });
    g_task_run_in_thread(task, load_files);
    g_object_unref(task);
    return TRUE;
  }
  GRef<JSCValue> none = GRef<JSCValue>::adopt(jsc_value_new_array(context, G_TYPE_NONE));
  webkit_script_message_reply_return_value(reply, none.get());
  return TRUE;
}

}  // namespace

void install_file_drop(WebKitUserContentManager* scripts, WebKitWebView* view) {
  watch_drags_once();
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), nullptr);
  if (g_object_get_data(G_OBJECT(scripts), kInstalledKey) != nullptr) return;
  g_object_set_data(G_OBJECT(scripts), kInstalledKey, GINT_TO_POINTER(1));
  const std::string source = resource_text("scripts/file-drop.js").value_or("");
  WebKitUserScript* script =
      webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kFileDropWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(scripts, script);
  webkit_user_script_unref(script);
  // In the page's own world: the drag's types as upload zones expect them ("Files").
  const std::string types = resource_text("scripts/file-drag-types.js").value_or("");
  WebKitUserScript* types_script = webkit_user_script_new(types.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(scripts, types_script);
  webkit_user_script_unref(types_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(scripts, kChannel, kFileDropWorld);
  g_signal_connect(scripts, "script-message-with-reply-received::veskDrop", G_CALLBACK(on_message), nullptr);
}

}  // namespace vesk
