// The window-state file: one saved state per window label, kept across runs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Which parts of a window's state are saved and restored.
enum StateFlags : std::uint32_t {
  kStateSize = 1,
  kStatePosition = 2,
  kStateMaximized = 4,
  kStateVisible = 8,
  kStateDecorations = 16,
  kStateFullscreen = 32,
};

// The flag set for a configuration: only fullscreen when the window starts fullscreen. The
// position only where the display reports where windows are (X11): a Wayland compositor tells a
// client nothing of it, so a run there keeps the position an X11 run saved.
constexpr std::uint32_t state_flags_for(bool start_fullscreen, bool positions_reported = true) {
  if (start_fullscreen) return kStateFullscreen;
  const std::uint32_t flags = kStateSize | kStatePosition | kStateMaximized | kStateDecorations | kStateFullscreen;
  return positions_reported ? flags : (flags & ~std::uint32_t{kStatePosition});
}

// Size and position are the window's normal (not maximized, not fullscreen) geometry.
// A width and height of 0 mean "no saved size": the window keeps its configured size.
struct WindowState {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool maximized = false;
  bool visible = false;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const WindowState&) const = default;
};

// What the display reports of a window at one moment, read once its changes have settled.
struct WindowSample {
  int width = 0;
  int height = 0;
  std::optional<int> x;  // none where the display reports no positions (Wayland)
  std::optional<int> y;
  bool maximized = false;
  bool fullscreen = false;
};

// Takes a sample into the state kept for a window. The maximized and fullscreen states are
// always taken; the size and the position only from a normal window (neither maximized nor
// fullscreen), so that the state keeps the last normal geometry whatever order the display
// reported a change of size and of state in; and a position only where there is one.
void take_sample(WindowState& state, const WindowSample& sample);

// A rectangle of the screen: a monitor's work area.
struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The largest window side a screen can hold (X11 and GDK keep sizes in 16 bits), and the
// smallest one a user can have made by resizing.
inline constexpr int kLargestWindowSide = 32767;
inline constexpr int kSmallestWindowSide = 50;

// What a saved geometry may safely be restored as on the screens of now:
// - a size outside [max(kSmallestWindowSide, min), kLargestWindowSide] in either direction is
//   damage: the size is dropped (width and height 0), so the configured size applies;
// - a position that leaves less than a grip of the window (its top edge, where the title bar
//   is) on every monitor is moved onto the first monitor, centred in its work area; a window
//   without a saved size is placed with its configured size (`default_width` x `default_height`).
// With no monitors known, the position is left alone.
WindowState sane_geometry(WindowState saved, int min_width, int min_height, int default_width, int default_height,
                          const std::vector<ScreenArea>& monitors);

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

class WindowStateFile {
 public:
  // Parses the file's text; never throws. A file that is not a JSON object (empty, truncated,
  // garbage, an array...) yields an empty set. An entry that is not an object, or has a field of
  // the wrong type or an integer outside the int range, is dropped and the rest are kept. Either
  // case sets `*was_damaged` (otherwise it is set to false). Missing fields take the
  // WindowState defaults and unknown fields are ignored. A width or height <= 0 is not damage:
  // the entry is kept with width and height both 0 (no saved size).
  static WindowStateFile parse(std::string_view text, bool* was_damaged = nullptr);

  // Pretty-printed JSON object keyed by label, each entry's fields in a fixed order:
  // {"vesk": {"width": 800, "height": 600, "x": 0, "y": 0, "maximized": false,
  //           "visible": true, "decorated": true, "fullscreen": false}}
  // parse(serialize()) gives back the same set (labels that are not valid UTF-8 are written
  // with U+FFFD replacements). Never throws.
  std::string serialize() const;

  std::optional<WindowState> get(const std::string& label) const;
  void put(const std::string& label, const WindowState& state);
  bool empty() const { return states_.empty(); }

 private:
  std::map<std::string, WindowState> states_;
};

}  // namespace vesk
