// Keeps each window's size, position and state across runs, keyed by window label.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <string>

#include "core/window_state.h"

namespace vesk {

class WindowStateService {
 public:
  // `directory` holds the state file; `flags` (StateFlags) selects what is saved and restored.
  WindowStateService(std::string directory, std::uint32_t flags);
  WindowStateService(const WindowStateService&) = delete;
  WindowStateService& operator=(const WindowStateService&) = delete;

  ~WindowStateService();

  // Applies the saved state of `label` to a window that is not shown yet, then follows the
  // window's changes. The file follows them a moment after they settle (so that a crash or a
  // kill keeps the last state, and so that a test can see what the app itself saw), and once
  // more when the window is destroyed.
  void restore_and_track(GtkWindow* window, const std::string& label, int min_width = 0, int min_height = 0);

  // Saves the last known state of one window label.
  void save(const std::string& label);
  // Saves every known window with the given flags (the service's own flags when 0).
  void save_all(std::uint32_t flags = 0);

  std::string file_path() const;

 private:
  struct Tracked {
    WindowState state;
    GtkWindow* window = nullptr;  // while it lives
    bool known = false;           // the window reported its state at least once
  };
  static gboolean on_configure(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_settled(gpointer self);
  // Marks the window's state as changed: it is read once the change has settled.
  void note_change(GtkWidget* widget);
  // Reads what the display reports of the window now into its tracked state.
  void sample(Tracked& tracked);
  void schedule_save();
  void cancel_scheduled_save();
  // Copies the tracked state of `label` into file_; false when the window never reported its
  // state. `*changed` (when given) becomes true if file_ changed.
  bool merge(const std::string& label, std::uint32_t flags, bool* changed = nullptr);
  void write();

  std::string directory_;
  std::uint32_t flags_;
  WindowStateFile file_;
  std::map<std::string, Tracked> tracked_;
  guint settle_source_ = 0;  // pending save after the latest change, 0 when none
};

}  // namespace vesk
