#include "app/engine_tuning.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/render_device.h"

namespace vesk {
namespace {

constexpr char kSpellCheckingOnKey[] = "vesk-spell-checking-on";

struct SpellCheckingHook {
  void (*enable)(WebKitWebContext*);
};

gboolean on_first_key(GtkWidget* widget, GdkEvent*, gpointer data) {
  // Runs before the view handles the key, so the key that turns checking on is checked too.
  WebKitWebContext* context = webkit_web_view_get_context(WEBKIT_WEB_VIEW(widget));
  if (g_object_get_data(G_OBJECT(context), kSpellCheckingOnKey) == nullptr) {
    g_object_set_data(G_OBJECT(context), kSpellCheckingOnKey, GINT_TO_POINTER(1));
    static_cast<SpellCheckingHook*>(data)->enable(context);
  }
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_first_key), data);
  return FALSE;
}

// Whether the machine has a GPU render node the user may open (looked up once).
bool has_gpu() {
  static const bool gpu = has_gpu_render_node("/dev/dri");
  return gpu;
}

}  // namespace

void follow_accessibility_bridge_choice() {
  // NO_AT_BRIDGE=1 keeps GTK's accessibility bridge, and so the app, off the accessibility bus
  // (the usual setting where a desktop has no such bus). WebKit's web processes do not read it:
  // a sandboxed one is always given the address of the proxy WebKit would start for that bus,
  // and where there is no bus there is no proxy, so each one printed "Can't connect to a11y
  // bus" on standard error. An empty WEBKIT_A11Y_BUS_ADDRESS keeps them off the bus too; a
  // value the user set stays.
  const char* no_bridge = g_getenv("NO_AT_BRIDGE");
  if (no_bridge != nullptr && std::atoi(no_bridge) == 1) g_setenv("WEBKIT_A11Y_BUS_ADDRESS", "", FALSE);
}

void keep_ui_process_off_software_gl() {
  // Without a GPU render node the only OpenGL is Mesa's software rasterizer, and the web
  // process hands each painted page to the UI process in shared memory, which draws it with
  // cairo. WebKit still opens an EGL display in the UI process when the web context is made:
  // that loads Mesa's driver and its LLVM, about a tenth of a second before the page can be
  // asked for and some 25 MiB, for nothing. libglvnd reads its list of EGL vendors once, at
  // the first EGL call: made here with an empty list, the UI process has no EGL and WebKit goes
  // on without it. The list is removed from the environment at once, so the web processes
  // (WebGL, video) and the programs the app starts get the system's drivers as before. A
  // vendor list of the user's own is left alone.
  if (has_gpu() || g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES") || g_getenv("__EGL_VENDOR_LIBRARY_DIRS")) return;
  // The engine's own library (already loaded with it); the handle is kept, and with it the
  // vendor list, for the engine's EGL calls.
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_GLOBAL);
  if (egl == nullptr) return;
  using QueryString = const char* (*)(void* display, int name);
  auto query = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString"));
  if (query == nullptr) return;
  constexpr int kEglExtensions = 0x3055;  // EGL_EXTENSIONS, of EGL_NO_DISPLAY: loads the vendors
  g_setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "", TRUE);
  (void)query(nullptr, kEglExtensions);
  g_unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
}

WebKitWebContext* new_tuned_web_context(WebKitWebsiteDataManager* data) {
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  // One site, used for hours: WebKit's default (a web browser's) lets the memory cache of
  // decoded resources and the back-forward cache grow with the machine's memory, up to hundreds
  // of MiB, for revisits of many sites. The document-browser model keeps a few pages in the
  // back-forward cache and a small memory cache; the site's files stay in the disk cache.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  return context;
}

void confine_web_processes(WebKitWebContext* context, WebSandboxProbe& probe) {
  // In the sandbox a web process sees the system's libraries, fonts and settings read-only, a
  // private /tmp and of the user's files only the folders WebKit binds itself (the app's cache
  // folders): pages reach files only through what the UI process hands them (the app's assets
  // through its own scheme, dropped files as their contents), and the dictionaries for spell
  // checking are read by the UI process. It also gets no network of its own and a filter of
  // system calls.
  const std::string reason = probe.wait();
  if (!reason.empty()) {
    std::fprintf(stderr, "[Vesk] Web pages run without a sandbox: %s\n", reason.c_str());
    std::fflush(stderr);
    return;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  // Locale data outside the system's folders, where the C library was pointed to it: without
  // it the web process would fall back to the "C" locale (dates, numbers, the page's language).
  // WebKit 2.50 resolves the home folder to check the path against it, and crashes when there
  // is no such folder (HOME pointing nowhere): then the web process keeps the "C" locale.
  const char* locales = g_getenv("LOCPATH");
  if (locales != nullptr && g_path_is_absolute(locales) && g_file_test(locales, G_FILE_TEST_IS_DIR) &&
      g_file_test(g_get_home_dir(), G_FILE_TEST_EXISTS))
    webkit_web_context_add_path_to_sandbox(context, locales, TRUE);
}

void tune_view_settings(WebKitSettings* settings) {
  // Without a GPU render node OpenGL is Mesa's software rasterizer: composited rendering then
  // costs the web process about 50 MiB and more CPU than painting the page directly, for no
  // gain. WebGL and video still play without it. With a GPU, WebKit's default stays.
  if (!has_gpu()) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void enable_spell_checking_on_first_key(WebKitWebView* view, void (*enable)(WebKitWebContext*)) {
  static SpellCheckingHook hook{nullptr};
  hook.enable = enable;
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_first_key), &hook);
}

}  // namespace vesk
