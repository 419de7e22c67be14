/*
 * Starts a window-manager move of the window holding a web view once a press the page reported has
 * travelled past the drag threshold. arm_window_drag records the press position in a DragArm kept
 * on the view, and the motion and release handlers installed with it either hand the move to the
 * window manager or disarm. A release, a motion without the primary button, or the start of a move
 * each clear the arm, so one press starts at most one move.
 */
#include "app/window_drag.h"

#include <cmath>

namespace vesk {
namespace {

constexpr char kDragKey[] = "vesk-window-drag";

// Where the armed press was, in root coordinates; one per web view, alive as long as it.
struct DragArm {
  bool armed = false;
  double x_root = 0;
  double y_root = 0;
};

int drag_threshold(GtkWidget* widget) {
  // Kept when the settings object does not fill the value in.
  int threshold = 8;
  g_object_get(gtk_widget_get_settings(widget), "gtk-dnd-drag-threshold", &threshold, nullptr);
  return threshold;
}

// Runs before the web view's own handler (the signal runs its class handler last); the page
// still sees every motion.
gboolean on_motion(GtkWidget* view, GdkEventMotion* event, gpointer data) {
  auto* arm = static_cast<DragArm*>(data);
  if (!arm->armed) return FALSE;
  if ((event->state & GDK_BUTTON1_MASK) == 0) {
    arm->armed = false;
    return FALSE;
  }
  const int threshold = drag_threshold(view);
  // Example: a press at (100, 100) and a motion to (105, 106) is about 7.8 pixels away, so nothing
  // happens at threshold 8; a motion to (106, 106) is about 8.5 pixels away and starts the move.
  if (std::hypot(event->x_root - arm->x_root, event->y_root - arm->y_root) < threshold) return FALSE;
  // Cleared before the move begins, so later motions of the same press do not ask again.
  arm->armed = false;
  GtkWidget* toplevel = gtk_widget_get_toplevel(view);
  if (!GTK_IS_WINDOW(toplevel)) return FALSE;
  // The move starts from the press point, not the current pointer, so the window follows as if
  // grabbed where the button went down.
  gtk_window_begin_move_drag(GTK_WINDOW(toplevel), GDK_BUTTON_PRIMARY, static_cast<gint>(std::lround(arm->x_root)),
                             static_cast<gint>(std::lround(arm->y_root)), event->time);
  return FALSE;
}

gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->button == GDK_BUTTON_PRIMARY) static_cast<DragArm*>(data)->armed = false;
  return FALSE;
}

DragArm* drag_arm(WebKitWebView* view) {
  auto* arm = static_cast<DragArm*>(g_object_get_data(G_OBJECT(view), kDragKey));
  if (arm != nullptr) return arm;
  arm = new DragArm();
  // The DragArm lives exactly as long as the view, so the two handlers below are connected only
  // once and never see a freed arm.
  g_object_set_data_full(G_OBJECT(view), kDragKey, arm, [](gpointer p) { delete static_cast<DragArm*>(p); });
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), arm);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_release), arm);
  return arm;
}

}  // namespace

bool arm_window_drag(GtkWindow* window, WebKitWebView* view) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (surface == nullptr || pointer == nullptr || view == nullptr) return false;
  GdkModifierType mask{};
  // The button state is read from the device itself, so a press that ended before this call arms
  // nothing.
  gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &mask);
  DragArm* arm = drag_arm(view);
  if ((mask & GDK_BUTTON1_MASK) == 0) {
    arm->armed = false;
    return false;
  }
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  *arm = DragArm{true, static_cast<double>(x), static_cast<double>(y)};
  return true;
}

}  // namespace vesk
