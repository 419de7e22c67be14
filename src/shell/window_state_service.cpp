#include "shell/window_state_service.h"

#include <glib/gstdio.h>

#include <cstdio>

#include "shell/gref.h"

namespace vesk {
namespace {

constexpr char kLabelKey[] = "vesk-window-state-label";
// A change is written once no other one came for this long: a drag or a resize by the user
// gives one write at its end instead of one per step.
constexpr guint kSettleMs = 250;

const std::string& label_of(GtkWidget* widget) {
  return *static_cast<const std::string*>(g_object_get_data(G_OBJECT(widget), kLabelKey));
}

// The work areas of the monitors of the window's display, the primary one first.
std::vector<ScreenArea> monitor_areas(GtkWindow* window) {
  std::vector<ScreenArea> areas;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (display == nullptr) return areas;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = -1; i < count; ++i) {
    GdkMonitor* monitor = i < 0 ? primary : gdk_display_get_monitor(display, i);
    if (monitor == nullptr || (i >= 0 && monitor == primary)) continue;
    GdkRectangle r;
    gdk_monitor_get_workarea(monitor, &r);
    if (r.width > 0 && r.height > 0) areas.push_back(ScreenArea{r.x, r.y, r.width, r.height});
  }
  return areas;
}

}  // namespace

WindowStateService::WindowStateService(std::string directory, std::uint32_t flags)
    : directory_(std::move(directory)), flags_(flags) {
  gchar* text = nullptr;
  gsize length = 0;
  if (g_file_get_contents(file_path().c_str(), &text, &length, nullptr)) {
    GCharPtr owned(text);
    bool damaged = false;
    file_ = WindowStateFile::parse(std::string_view(text, length), &damaged);
    // A damaged file is replaced by what can still be read, so it never stays broken.
    if (damaged) write();
  }
}

WindowStateService::~WindowStateService() { cancel_scheduled_save(); }

std::string WindowStateService::file_path() const {
  GCharPtr path(g_build_filename(directory_.c_str(), std::string(kWindowStateFileName).c_str(), nullptr));
  return path.get();
}

void WindowStateService::restore_and_track(GtkWindow* window, const std::string& label, int min_width,
                                           int min_height) {
  g_object_set_data_full(G_OBJECT(window), kLabelKey, new std::string(label),
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  Tracked& tracked = tracked_[label];
  tracked = Tracked{};
  tracked.window = window;
  if (auto stored = file_.get(label)) {
    // A size no screen can hold, or a place off every monitor, is not brought back as it is.
    int default_width = 0;
    int default_height = 0;
    gtk_window_get_default_size(window, &default_width, &default_height);
    const WindowState saved =
        sane_geometry(*stored, min_width, min_height, default_width, default_height, monitor_areas(window));
    tracked.state = saved;
    if ((flags_ & kStateSize) && saved.width > 0 && saved.height > 0)
      gtk_window_set_default_size(window, saved.width, saved.height);
    if (flags_ & kStatePosition) gtk_window_move(window, saved.x, saved.y);
    if ((flags_ & kStateMaximized) && saved.maximized) gtk_window_maximize(window);
    if (flags_ & kStateDecorations) gtk_window_set_decorated(window, saved.decorated);
    if ((flags_ & kStateFullscreen) && saved.fullscreen) gtk_window_fullscreen(window);
  }
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
}

void WindowStateService::note_change(GtkWidget* widget) {
  tracked_[label_of(widget)].known = true;
  schedule_save();
}

// The window is read as a whole once its changes have settled, not event by event: a display
// may report the new size of a window it maximizes before the new state (Wayland does), and
// that size would otherwise be kept as the normal one.
void WindowStateService::sample(Tracked& tracked) {
  GtkWindow* window = tracked.window;
  if (window == nullptr || !tracked.known) return;
  WindowSample now;
  gtk_window_get_size(window, &now.width, &now.height);
  if (flags_ & kStatePosition) {
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    now.x = x;
    now.y = y;
  }
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
    const GdkWindowState state = gdk_window_get_state(gdk);
    now.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    now.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  } else {
    now.maximized = tracked.state.maximized;
    now.fullscreen = tracked.state.fullscreen;
  }
  take_sample(tracked.state, now);
  tracked.state.visible = gtk_widget_get_visible(GTK_WIDGET(window));
  tracked.state.decorated = gtk_window_get_decorated(window);
}

void WindowStateService::schedule_save() {
  cancel_scheduled_save();
  settle_source_ = g_timeout_add(kSettleMs, on_settled, this);
}

void WindowStateService::cancel_scheduled_save() {
  if (settle_source_ != 0) g_source_remove(settle_source_);
  settle_source_ = 0;
}

gboolean WindowStateService::on_settled(gpointer self) {
  auto* service = static_cast<WindowStateService*>(self);
  service->settle_source_ = 0;
  bool changed = false;
  for (auto& entry : service->tracked_) {
    service->sample(entry.second);
    service->merge(entry.first, service->flags_, &changed);
  }
  if (changed) service->write();
  return G_SOURCE_REMOVE;
}

gboolean WindowStateService::on_configure(GtkWidget* widget, GdkEvent*, gpointer self) {
  static_cast<WindowStateService*>(self)->note_change(widget);
  return FALSE;
}

gboolean WindowStateService::on_window_state(GtkWidget* widget, GdkEventWindowState*, gpointer self) {
  static_cast<WindowStateService*>(self)->note_change(widget);
  return FALSE;
}

void WindowStateService::on_destroy(GtkWidget* widget, gpointer self) {
  auto* service = static_cast<WindowStateService*>(self);
  const std::string& label = label_of(widget);
  service->save(label);
  service->tracked_[label].window = nullptr;
}

void WindowStateService::save(const std::string& label) {
  auto it = tracked_.find(label);
  if (it == tracked_.end()) return;
  sample(it->second);
  if (merge(label, flags_)) write();
}

void WindowStateService::save_all(std::uint32_t flags) {
  cancel_scheduled_save();
  bool changed = false;
  for (auto& entry : tracked_) {
    sample(entry.second);
    changed = merge(entry.first, flags != 0 ? flags : flags_) || changed;
  }
  if (changed) write();
}

bool WindowStateService::merge(const std::string& label, std::uint32_t flags, bool* changed) {
  auto it = tracked_.find(label);
  if (it == tracked_.end() || !it->second.known) return false;
  const std::optional<WindowState> before = file_.get(label);
  WindowState merged = before.value_or(WindowState{});
  const WindowState& now = it->second.state;
  if (flags & kStateSize) {
    merged.width = now.width;
    merged.height = now.height;
  }
  if (flags & kStatePosition) {
    merged.x = now.x;
    merged.y = now.y;
  }
  if (flags & kStateMaximized) merged.maximized = now.maximized;
  if (flags & kStateVisible) merged.visible = now.visible;
  if (flags & kStateDecorations) merged.decorated = now.decorated;
  if (flags & kStateFullscreen) merged.fullscreen = now.fullscreen;
  if (changed != nullptr && merged != before) *changed = true;
  file_.put(label, merged);
  return true;
}

void WindowStateService::write() {
  if (g_mkdir_with_parents(directory_.c_str(), 0700) != 0) return;
  const std::string text = file_.serialize();
  // g_file_set_contents writes a temporary file and renames it over the old one, so a crash
  // mid-write never leaves a truncated state file behind.
  GError* error = nullptr;
  if (!g_file_set_contents(file_path().c_str(), text.c_str(), static_cast<gssize>(text.size()), &error)) {
    std::fprintf(stderr, "[Vesk] Failed to save window state: %s\n", error->message);
    g_error_free(error);
  }
}

}  // namespace vesk
