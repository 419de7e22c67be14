#include "core/window_state.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

namespace vesk {

namespace {

using Json = nlohmann::json;

// Reads an int field into `out`. A missing field leaves `out` as it is; a field that is not an
// integer, or does not fit in an int, is damage (returns false).
bool read_int(const Json& entry, const char* key, int& out) {
  const auto it = entry.find(key);
  if (it == entry.end()) return true;
  constexpr auto kMin = static_cast<std::int64_t>(std::numeric_limits<int>::min());
  constexpr auto kMax = static_cast<std::int64_t>(std::numeric_limits<int>::max());
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(kMax)) return false;
    out = static_cast<int>(value);
    return true;
  }
  if (it->is_number_integer()) {
    const auto value = it->get<std::int64_t>();
    if (value < kMin || value > kMax) return false;
    out = static_cast<int>(value);
    return true;
  }
  return false;  // floats (including integers too big for 64 bits), strings, null, ...
}

bool read_bool(const Json& entry, const char* key, bool& out) {
  const auto it = entry.find(key);
  if (it == entry.end()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

std::optional<WindowState> read_entry(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  WindowState state;
  const bool ok = read_int(entry, "width", state.width) && read_int(entry, "height", state.height) &&
                  read_int(entry, "x", state.x) && read_int(entry, "y", state.y) &&
                  read_bool(entry, "maximized", state.maximized) &&
                  read_bool(entry, "visible", state.visible) &&
                  read_bool(entry, "decorated", state.decorated) &&
                  read_bool(entry, "fullscreen", state.fullscreen);
  if (!ok) return std::nullopt;
  // A size is only usable as a pair of positive values; anything else means "no saved size".
  if (state.width <= 0 || state.height <= 0) {
    state.width = 0;
    state.height = 0;
  }
  return state;
}

}  // namespace

WindowStateFile WindowStateFile::parse(std::string_view text, bool* was_damaged) {
  WindowStateFile file;
  bool damaged = false;
  try {
    // A raw NUL can never appear in JSON text, but the parser takes it for the end of input, so
    // "{}" followed by NULs (a zero-filled tail after a crash) would otherwise read as clean.
    const bool has_nul = text.find('\0') != std::string_view::npos;
    const Json root = has_nul ? Json(Json::value_t::discarded)
                              : Json::parse(text.begin(), text.end(), /*cb=*/nullptr,
                                            /*allow_exceptions=*/false);
    if (!root.is_object()) {
      damaged = true;  // includes the "discarded" value returned for unparseable text
    } else {
      for (const auto& [label, entry] : root.items()) {
        if (auto state = read_entry(entry)) {
          file.states_[label] = *state;
        } else {
          damaged = true;
        }
      }
    }
  } catch (const Json::exception&) {
    file.states_.clear();
    damaged = true;
  }
  if (was_damaged != nullptr) *was_damaged = damaged;
  return file;
}

std::string WindowStateFile::serialize() const {
  // ordered_json keeps the fields in the order written here, which reads better than the
  // alphabetical order of a plain json object; labels come out sorted from the std::map.
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  for (const auto& [label, state] : states_) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["width"] = state.width;
    entry["height"] = state.height;
    entry["x"] = state.x;
    entry["y"] = state.y;
    entry["maximized"] = state.maximized;
    entry["visible"] = state.visible;
    entry["decorated"] = state.decorated;
    entry["fullscreen"] = state.fullscreen;
    root[label] = std::move(entry);
  }
  // Replace rather than throw on a label that is not valid UTF-8.
  return root.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::replace) +
         "\n";
}

std::optional<WindowState> WindowStateFile::get(const std::string& label) const {
  const auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

void WindowStateFile::put(const std::string& label, const WindowState& state) {
  states_[label] = state;
}

void take_sample(WindowState& state, const WindowSample& sample) {
  state.maximized = sample.maximized;
  state.fullscreen = sample.fullscreen;
  if (sample.maximized || sample.fullscreen) return;
  state.width = sample.width;
  state.height = sample.height;
  if (sample.x && sample.y) {
    state.x = *sample.x;
    state.y = *sample.y;
  }
}

WindowState sane_geometry(WindowState saved, int min_width, int min_height, int default_width, int default_height,
                          const std::vector<ScreenArea>& monitors) {
  const auto fits = [](int side, int min) {
    return side >= std::max(kSmallestWindowSide, min) && side <= kLargestWindowSide;
  };
  if (saved.width != 0 || saved.height != 0) {
    if (!fits(saved.width, min_width) || !fits(saved.height, min_height)) saved.width = saved.height = 0;
  }
  if (monitors.empty()) return saved;
  // How much of the window's top edge must lie on a monitor for the user to grab it.
  constexpr int kGrip = 40;
  const long width = saved.width > 0 ? saved.width : std::max(default_width, kGrip);
  const long height = saved.height > 0 ? saved.height : std::max(default_height, 0);
  for (const ScreenArea& area : monitors) {
    const long left = std::max<long>(saved.x, area.x);
    const long right = std::min<long>(long{saved.x} + width, long{area.x} + area.width);
    const bool top_inside = saved.y >= area.y && long{saved.y} + kGrip <= long{area.y} + area.height;
    if (top_inside && right - left >= std::min<long>(kGrip, width)) return saved;
  }
  const ScreenArea& first = monitors.front();
  const long w = std::min<long>(width, first.width);
  const long h = std::min<long>(height, first.height);
  saved.x = static_cast<int>(first.x + std::max<long>(0, (first.width - w) / 2));
  saved.y = static_cast<int>(first.y + std::max<long>(0, (first.height - h) / 2));
  return saved;
}

}  // namespace vesk
