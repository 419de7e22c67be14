/* Start-up trace for bench/startup_phases.py: preloaded (LD_PRELOAD) into a GTK/WebKit program, it
 * writes a line "<CLOCK_MONOTONIC seconds> <mark>" to the file named by VESK_STARTUP_TRACE at each
 * step of the program's own start:
 *
 *   libraries loaded     the dynamic loader has loaded and relocated every library (this
 *                        library's constructor)
 *   main                 the program's main() is entered
 *   gtk_init begin/end   gtk_init_check() (the display is opened)
 *   application created  gtk_application_new()
 *   main loop            g_application_run() is entered
 *   startup done         the application's "startup" handlers have run (after the bus name)
 *   activate done        the application's "activate" handlers have run
 *   window shown         the first gtk_widget_show_all() returned
 *   window presented     the first gtk_window_present() returned
 *   load_uri             the first webkit_web_view_load_uri() is called
 *   load started/committed/finished   that view's first "load-changed" of each kind
 *
 * The calls are caught by interposing the functions the program calls in the toolkit and the
 * engine (dlsym(RTLD_NEXT) for the real ones); the program itself carries no trace. The library
 * removes LD_PRELOAD from the environment at load, so the web and network processes that the
 * program starts run without it (the benchmark times them from /proc).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static int trace_fd = -1;

static void mark(const char* what) {
  if (trace_fd < 0) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[128];
  int n = snprintf(line, sizeof line, "%lld.%09ld %s\n", (long long)now.tv_sec, now.tv_nsec, what);
  /* One write per line with O_APPEND: lines from threads never mix. */
  if (n > 0 && write(trace_fd, line, (size_t)n) < 0) trace_fd = -1;
}

static void* next_symbol(const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == NULL) {
    fprintf(stderr, "startup trace: %s not found\n", name);
    abort();
  }
  return symbol;
}

__attribute__((constructor)) static void trace_start(void) {
  const char* path = getenv("VESK_STARTUP_TRACE");
  if (path != NULL && *path != '\0') trace_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  unsetenv("LD_PRELOAD");
  unsetenv("VESK_STARTUP_TRACE");
  mark("libraries loaded");
}

/* main(): wrapped through the C library's start routine, which receives it. */
typedef int (*main_fn)(int, char**, char**);
static main_fn real_main;

static int traced_main(int argc, char** argv, char** envp) {
  mark("main");
  return real_main(argc, argv, envp);
}

int __libc_start_main(main_fn main, int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*rtld_fini)(void), void* stack_end) {
  typedef int (*start_fn)(main_fn, int, char**, void (*)(void), void (*)(void), void (*)(void), void*);
  start_fn next = (start_fn)next_symbol("__libc_start_main");
  real_main = main;
  return next(traced_main, argc, argv, init, fini, rtld_fini, stack_end);
}

gboolean gtk_init_check(int* argc, char*** argv) {
  static gboolean (*next)(int*, char***);
  if (next == NULL) next = (gboolean(*)(int*, char***))next_symbol("gtk_init_check");
  mark("gtk_init begin");
  gboolean ok = next(argc, argv);
  mark("gtk_init end");
  return ok;
}

GtkApplication* gtk_application_new(const gchar* id, GApplicationFlags flags) {
  static GtkApplication* (*next)(const gchar*, GApplicationFlags);
  if (next == NULL) next = (GtkApplication * (*)(const gchar*, GApplicationFlags)) next_symbol("gtk_application_new");
  mark("application created");
  return next(id, flags);
}

static void on_startup(GApplication* app, gpointer data) {
  (void)app;
  (void)data;
  mark("startup done");
}

static void on_activate(GApplication* app, gpointer data) {
  (void)app;
  (void)data;
  mark("activate done");
}

int g_application_run(GApplication* app, int argc, char** argv) {
  static int (*next)(GApplication*, int, char**);
  static gboolean seen;
  if (next == NULL) next = (int (*)(GApplication*, int, char**))next_symbol("g_application_run");
  if (!seen) {
    seen = TRUE;
    mark("main loop");
    /* Connected after the program's own handlers: these run once those are done. */
    g_signal_connect_after(app, "startup", G_CALLBACK(on_startup), NULL);
    g_signal_connect_after(app, "activate", G_CALLBACK(on_activate), NULL);
  }
  return next(app, argc, argv);
}

void gtk_widget_show_all(GtkWidget* widget) {
  static void (*next)(GtkWidget*);
  static gboolean seen;
  if (next == NULL) next = (void (*)(GtkWidget*))next_symbol("gtk_widget_show_all");
  next(widget);
  if (!seen) {
    seen = TRUE;
    mark("window shown");
  }
}

void gtk_window_present(GtkWindow* window) {
  static void (*next)(GtkWindow*);
  static gboolean seen;
  if (next == NULL) next = (void (*)(GtkWindow*))next_symbol("gtk_window_present");
  next(window);
  if (!seen) {
    seen = TRUE;
    mark("window presented");
  }
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  static gboolean seen[4];
  static const char* const names[4] = {"load started", "load redirected", "load committed", "load finished"};
  if ((unsigned)event < 4 && !seen[event]) {
    seen[event] = TRUE;
    mark(names[event]);
  }
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  static void (*next)(WebKitWebView*, const gchar*);
  static gboolean seen;
  if (next == NULL) next = (void (*)(WebKitWebView*, const gchar*))next_symbol("webkit_web_view_load_uri");
  if (!seen) {
    seen = TRUE;
    mark("load_uri");
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  }
  next(view, uri);
}
