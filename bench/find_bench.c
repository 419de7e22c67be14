/* Find-in-page benchmark: the find panel script against WebKit's own find controller, on the
 * same page in the same web view, in one run.
 *
 *   vesk-find-bench PAGE.html FIND_SCRIPT.js RUNS QUERY...
 *
 * The page is loaded with the find panel script injected as the app injects it (after a
 * configuration object with enable_find). Then, for every query and RUNS rounds (after one
 * warm-up round), alternating which goes first:
 *   - script: veskFind.search(query), timed inside the page from the call until it returns with
 *     the counter updated, and from this program around the evaluation;
 *   - native: webkit_find_controller_count_matches(query, case-insensitive, 1000), timed from
 *     the call until "counted-matches".
 * Each measurement is printed as one line of JSON on stdout; bench/find_in_page.py reads them.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

#define MAX_MATCHES 1000

typedef struct {
  WebKitWebView *view;
  WebKitFindController *finder;
  char **queries;
  int query_count;
  int runs;
  int query; /* index of the current query */
  int round; /* 0 is the warm-up */
  int half;  /* 0: first measurement of the round, 1: second */
  gint64 started;
} Bench;

static void next_step(Bench *b);

static gboolean script_first(const Bench *b) { return (b->round % 2) == 0; }

static void emit(const Bench *b, const char *kind, double round_trip_ms, const char *extra) {
  printf("{\"query\": \"%s\", \"round\": %d, \"kind\": \"%s\", \"round_trip_ms\": %.3f%s%s}\n", b->queries[b->query],
         b->round, kind, round_trip_ms, extra ? ", " : "", extra ? extra : "");
  fflush(stdout);
}

static void on_counted(WebKitFindController *finder, guint count, gpointer data) {
  Bench *b = data;
  (void)finder;
  double ms = (double)(g_get_monotonic_time() - b->started) / 1000.0;
  char extra[64];
  snprintf(extra, sizeof extra, "\"count\": %u", count);
  emit(b, "native", ms, extra);
  next_step(b);
}

static void on_script_done(GObject *source, GAsyncResult *result, gpointer data) {
  Bench *b = data;
  double ms = (double)(g_get_monotonic_time() - b->started) / 1000.0;
  GError *error = NULL;
  JSCValue *value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    fprintf(stderr, "script failed: %s\n", error->message);
    exit(1);
  }
  char *json = jsc_value_to_json(value, 0);
  char *extra = g_strdup_printf("\"page\": %s", json);
  emit(b, "script", ms, extra);
  g_free(extra);
  g_free(json);
  g_object_unref(value);
  next_step(b);
}

/* The page's own timing: from the call of search() until it returns, the counter updated.
 * Afterwards the results are cleared and the panel's input emptied, so that the native count
 * sees the page alone (it also counts text in form fields, the panel's input included). */
static const char kTimedSearch[] =
    "veskFind.search('');"
    "const counter = document.querySelector('[data-vesk-find-counter]');"
    "const t0 = performance.now();"
    "const state = veskFind.search(query);"
    "const ms = performance.now() - t0;"
    "const result = {ms, count: state.matchCount, truncated: state.truncated, counter: counter.textContent};"
    "veskFind.search('');"
    "return result;";

static void run_script(Bench *b) {
  GVariantDict args;
  g_variant_dict_init(&args, NULL);
  g_variant_dict_insert(&args, "query", "s", b->queries[b->query]);
  b->started = g_get_monotonic_time();
  webkit_web_view_call_async_javascript_function(b->view, kTimedSearch, -1, g_variant_dict_end(&args), NULL, NULL, NULL,
                                                 on_script_done, b);
}

static void run_native(Bench *b) {
  b->started = g_get_monotonic_time();
  webkit_find_controller_count_matches(b->finder, b->queries[b->query], WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE,
                                       MAX_MATCHES);
}

static void next_step(Bench *b) {
  if (b->half == 2) {
    b->half = 0;
    if (++b->round > b->runs) {
      b->round = 0;
      if (++b->query == b->query_count) {
        gtk_main_quit();
        return;
      }
    }
  }
  const gboolean script = (b->half == 0) == script_first(b);
  b->half++;
  if (script)
    run_script(b);
  else
    run_native(b);
}

static void on_opened(GObject *source, GAsyncResult *result, gpointer data) {
  GError *error = NULL;
  JSCValue *value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    fprintf(stderr, "opening the find panel failed: %s\n", error->message);
    exit(1);
  }
  g_object_unref(value);
  next_step(data);
}

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_evaluate_javascript(view, "veskFind.open(); true", -1, NULL, NULL, NULL, on_opened, data);
}

int main(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s PAGE.html FIND_SCRIPT.js RUNS QUERY...\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  char *script_text = NULL;
  GError *error = NULL;
  if (!g_file_get_contents(argv[2], &script_text, NULL, &error)) {
    fprintf(stderr, "%s\n", error->message);
    return 1;
  }
  Bench b = {0};
  b.runs = atoi(argv[3]);
  b.queries = argv + 4;
  b.query_count = argc - 4;

  WebKitUserContentManager *scripts = webkit_user_content_manager_new();
  const char *sources[] = {"window.veskConfig = {\"enable_find\": true};", script_text};
  for (size_t i = 0; i < G_N_ELEMENTS(sources); i++) {
    WebKitUserScript *s = webkit_user_script_new(sources[i], WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(scripts, s);
    webkit_user_script_unref(s);
  }
  b.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", scripts, NULL));
  b.finder = webkit_web_view_get_find_controller(b.view);
  g_signal_connect(b.finder, "counted-matches", G_CALLBACK(on_counted), &b);
  g_signal_connect(b.view, "load-changed", G_CALLBACK(on_load_changed), &b);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(b.view));
  gtk_widget_show_all(window);

  char *uri = g_filename_to_uri(argv[1], NULL, &error);
  if (!uri) {
    fprintf(stderr, "%s\n", error->message);
    return 1;
  }
  webkit_web_view_load_uri(b.view, uri);
  gtk_main();
  g_free(uri);
  g_free(script_text);
  return 0;
}
