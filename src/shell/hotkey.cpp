#include "shell/hotkey.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib names its result type with a macro that hides ours.
#undef Status

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace vesk {
namespace {

// One grabbed combination. A press is matched by key code and modifiers, not by the symbol the
// key makes: with Shift held, "k" makes "K", and a match on the symbol would never agree with a
// binding that names Shift.
struct Binding {
  std::string accelerator;
  guint keyval = 0;
  unsigned modifiers = 0;        // real X modifier bits the combination needs
  std::vector<int> key_codes;    // every key that makes `keyval` in the current key map
  bool down = false;             // pressed and not released yet: a held key's repeats do nothing
  std::function<void(const std::string&)> fired;
};

struct Grabs {
  std::vector<std::unique_ptr<Binding>> bindings;
  // Modifiers that are part of no combination: Caps Lock, Num Lock and Scroll Lock. Each
  // combination is grabbed with every mix of them, so that a lock that is on does not hide it.
  unsigned lock_modifiers = LockMask;
};

Grabs& grabs() {
  static Grabs g;
  return g;
}

Display* x_display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }
Window x_root() { return GDK_WINDOW_XID(gdk_get_default_root_window()); }

unsigned lock_modifiers(Display* display) {
  return LockMask | XkbKeysymToModifiers(display, XK_Num_Lock) | XkbKeysymToModifiers(display, XK_Scroll_Lock);
}

// Every mix of the lock modifiers (the subsets of the mask's bits).
std::vector<unsigned> lock_mixes(unsigned mask) {
  std::vector<unsigned> mixes;
  for (unsigned subset = mask;; subset = (subset - 1) & mask) {
    mixes.push_back(subset);
    if (subset == 0) break;
  }
  return mixes;
}

std::vector<int> key_codes_for(guint keyval) {
  std::vector<int> codes;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys,
                                        &count)) {
    for (gint i = 0; i < count; ++i)
      if (std::find(codes.begin(), codes.end(), static_cast<int>(keys[i].keycode)) == codes.end())
        codes.push_back(static_cast<int>(keys[i].keycode));
    g_free(keys);
  }
  return codes;
}

// Grabs (or releases) every key code of `binding` with every lock mix; true when the display
// took all of it.
bool set_grab(const Binding& binding, bool grab) {
  GdkDisplay* gdk_display = gdk_display_get_default();
  Display* display = x_display();
  const Window root = x_root();
  gdk_x11_display_error_trap_push(gdk_display);
  for (int code : binding.key_codes)
    for (unsigned mix : lock_mixes(grabs().lock_modifiers)) {
      if (grab) {
        XGrabKey(display, code, binding.modifiers | mix, root, False, GrabModeAsync, GrabModeAsync);
      } else {
        XUngrabKey(display, code, binding.modifiers | mix, root);
      }
    }
  return gdk_x11_display_error_trap_pop(gdk_display) == 0;
}

// The key map changed (another layout, or a new keyboard): the same symbols may sit on other
// keys now, so every combination is grabbed again.
void on_keys_changed(GdkKeymap*, gpointer) {
  Grabs& g = grabs();
  for (auto& binding : g.bindings) set_grab(*binding, false);
  g.lock_modifiers = lock_modifiers(x_display());
  for (auto& binding : g.bindings) {
    binding->key_codes = key_codes_for(binding->keyval);
    binding->down = false;
    set_grab(*binding, true);
  }
}

GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer) {
  auto* event = static_cast<XEvent*>(native);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  Grabs& g = grabs();
  const XKeyEvent& key = event->xkey;
  // Only the modifier bits count (not the mouse buttons), and the locks not at all.
  const unsigned held = key.state & (ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask |
                                     LockMask) & ~g.lock_modifiers;
  for (auto& binding : g.bindings) {
    if (std::find(binding->key_codes.begin(), binding->key_codes.end(), static_cast<int>(key.keycode)) ==
        binding->key_codes.end())
      continue;
    if (event->type == KeyRelease) {
      // The key itself coming up ends the press, whatever was let go before it.
      binding->down = false;
      continue;
    }
    if (held != binding->modifiers || binding->down) continue;
    binding->down = true;
    binding->fired(binding->accelerator);
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace

bool hotkey_grabs_supported() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display);
}

Status hotkey_service_start() {
  static bool started = false;
  if (started) return ok_status();
  if (!hotkey_grabs_supported())
    return Status::error("global key grabs need an X11 display; this session's display is not one");
  grabs().lock_modifiers = lock_modifiers(x_display());
  gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, nullptr);
  g_signal_connect(gdk_keymap_get_for_display(gdk_display_get_default()), "keys-changed",
                   G_CALLBACK(on_keys_changed), nullptr);
  started = true;
  return ok_status();
}

Status hotkey_bind(const std::string& accelerator, std::function<void(const std::string&)> fired) {
  if (!hotkey_grabs_supported()) return Status::error("global key grabs need an X11 display");
  guint keyval = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(accelerator.c_str(), &keyval, &modifiers);
  if (keyval == 0) return Status::error("the key combination names no key");
  // Super, Meta and Hyper are virtual: the key map says which real modifier each one is.
  GdkModifierType real = modifiers;
  gdk_keymap_map_virtual_modifiers(gdk_keymap_get_for_display(gdk_display_get_default()), &real);
  auto binding = std::make_unique<Binding>();
  binding->accelerator = accelerator;
  binding->keyval = keyval;
  binding->modifiers = static_cast<unsigned>(real) &
                       (ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask) &
                       ~grabs().lock_modifiers;
  binding->key_codes = key_codes_for(keyval);
  binding->fired = std::move(fired);
  if (binding->key_codes.empty()) return Status::error("no key of this keyboard makes that key");
  if (!set_grab(*binding, true)) {
    set_grab(*binding, false);
    return Status::error("the key combination could not be grabbed (another program may hold it)");
  }
  // Kept for the life of the process: the grab is never released.
  grabs().bindings.push_back(std::move(binding));
  return ok_status();
}

}  // namespace vesk
