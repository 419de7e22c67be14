/*
 * Checks the code that saves and restores window geometry: which state flags apply, and how
 * take_sample folds display reports into a WindowState. It also checks how WindowStateFile writes
 * labelled states as JSON text and reads them back, and how sane_geometry fits a saved geometry to
 * the current monitors. Parsing is tested hardest: whole-file damage empties the set and sets the
 * damaged flag, a bad entry is dropped alone while the flag is set, and missing or unknown fields
 * are tolerated. Random and truncated input must never throw.
 */
#include "core/window_state.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace vesk {
namespace {

TEST(StateFlags, FullscreenStartRestoresOnlyFullscreen) {
  // The fullscreen start is expected to restore a smaller mask than a normal start.
  EXPECT_EQ(state_flags_for(true), 32u);
  EXPECT_EQ(state_flags_for(false), 55u);  // everything but visibility
}

TEST(StateFlags, WithoutReportedPositionsThePositionIsNeitherSavedNorRestored) {
  // A false second argument, for displays that report no positions, lowers the normal mask but
  // leaves the fullscreen one unchanged.
  EXPECT_EQ(state_flags_for(false, false), 53u);
  EXPECT_EQ(state_flags_for(true, false), 32u);
}

// A run of samples as a display reports a window's life, with what the state keeps after each.
TEST(TakeSample, KeepsTheLastNormalGeometryAndAPositionOnlyWhereThereIsOne) {
  struct Step {
    const char* what;
    WindowSample sample;
    int width, height, x, y;
    bool maximized, fullscreen;
  };
  // While maximized or fullscreen the stored size and position keep the last normal values, a
  // sample without a position leaves x and y as they were, and a normal sample replaces both.
  const Step steps[] = {
      {"normal, with a position", {800, 600, 40, 30, false, false}, 800, 600, 40, 30, false, false},
      {"maximized", {1600, 1000, 0, 0, true, false}, 800, 600, 40, 30, true, false},
      {"fullscreen from maximized", {1600, 1000, 0, 0, true, true}, 800, 600, 40, 30, true, true},
      {"back to normal, resized", {900, 650, 41, 31, false, false}, 900, 650, 41, 31, false, false},
      {"no position reported", {700, 500, std::nullopt, std::nullopt, false, false}, 700, 500, 41, 31, false, false},
      {"maximized, no position", {1600, 1000, std::nullopt, std::nullopt, true, false}, 700, 500, 41, 31, true, false},
  };
  WindowState state;
  state.decorated = false;
  state.visible = true;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    take_sample(state, step.sample);
    EXPECT_EQ(state.width, step.width);
    EXPECT_EQ(state.height, step.height);
    EXPECT_EQ(state.x, step.x);
    EXPECT_EQ(state.y, step.y);
    EXPECT_EQ(state.maximized, step.maximized);
    EXPECT_EQ(state.fullscreen, step.fullscreen);
  }
  // What a sample does not carry stays as it was.
  EXPECT_FALSE(state.decorated);
  EXPECT_TRUE(state.visible);
}

// A negative x, maximized and fullscreen together, and non-default visible and decorated make a
// round trip carry every field.
WindowState sample_state() {
  WindowState s;
  s.width = 1024;
  s.height = 768;
  s.x = -1920;  // left of the primary monitor
  s.y = 40;
  s.maximized = true;
  s.visible = true;
  s.decorated = false;
  s.fullscreen = true;
  return s;
}

TEST(WindowStateFile, RoundTripsSeveralLabels) {
  WindowStateFile file;
  const WindowState main = sample_state();
  WindowState second;  // all defaults
  second.width = 400;
  second.height = 300;
  WindowState extremes;
  extremes.width = INT_MAX;
  extremes.height = 1;
  extremes.x = INT_MIN;
  extremes.y = INT_MAX;
  file.put("vesk", main);
  file.put("vesk-1", second);
  file.put("vesk-2", extremes);
  file.put("vesk-3", WindowState{});  // no saved size
  // Non-ASCII letters, quotes and a backslash check that labels are escaped on write and unescaped
  // on read.
  file.put("fenêtre \"quoted\" \\ label", main);

  const std::string text = file.serialize();
  bool damaged = true;
  const WindowStateFile back = WindowStateFile::parse(text, &damaged);
  EXPECT_FALSE(damaged);
  EXPECT_EQ(back.get("vesk"), main);
  EXPECT_EQ(back.get("vesk-1"), second);
  EXPECT_EQ(back.get("vesk-2"), extremes);
  EXPECT_EQ(back.get("vesk-3"), WindowState{});
  EXPECT_EQ(back.get("fenêtre \"quoted\" \\ label"), main);
  EXPECT_EQ(back.get("vesk-4"), std::nullopt);
  // Stable text: rewriting an unchanged file gives identical bytes.
  EXPECT_EQ(back.serialize(), text);
}

TEST(WindowStateFile, EmptySetRoundTripsUndamaged) {
  const WindowStateFile file;
  bool damaged = true;
  // Serializing an empty set must give text that parses back without counting as damage.
  const WindowStateFile back = WindowStateFile::parse(file.serialize(), &damaged);
  EXPECT_FALSE(damaged);
  EXPECT_TRUE(back.empty());
}

TEST(WindowStateFile, SerializedFormatIsReadable) {
  WindowStateFile file;
  WindowState s;
  s.width = 800;
  s.height = 600;
  s.x = 10;
  s.y = 20;
  s.visible = true;
  file.put("vesk", s);
  // Entries are indented two spaces per level with fields in a fixed order; decorated defaults to
  // true, while maximized and fullscreen, left unset, default to false.
  EXPECT_EQ(file.serialize(),
            "{\n"
            "  \"vesk\": {\n"
            "    \"width\": 800,\n"
            "    \"height\": 600,\n"
            "    \"x\": 10,\n"
            "    \"y\": 20,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}\n");
}

TEST(WindowStateFile, PutReplacesExistingLabel) {
  WindowStateFile file;
  file.put("vesk", sample_state());
  WindowState later;
  later.width = 640;
  later.height = 480;
  file.put("vesk", later);
  EXPECT_EQ(file.get("vesk"), later);
  // put overwrites rather than adding a second entry, so the serialized text holds only the later
  // state.
  EXPECT_EQ(WindowStateFile::parse(file.serialize()).get("vesk"), later);
}

TEST(WindowStateFile, InvalidUtf8LabelDoesNotBreakSerialize) {
  WindowStateFile file;
  // The length argument keeps all five bytes, including the ones that are not valid UTF-8;
  // serialize must not throw, and the valid label must still come back.
  file.put(std::string("bad\xff\xfe", 5), sample_state());
  file.put("vesk", sample_state());
  std::string text;
  ASSERT_NO_THROW(text = file.serialize());
  bool damaged = true;
  const WindowStateFile back = WindowStateFile::parse(text, &damaged);
  EXPECT_FALSE(damaged);
  EXPECT_EQ(back.get("vesk"), sample_state());
}

// Whole-file damage: nothing usable, and the caller is told so.
struct DamagedFile {
  const char* name;
  std::string text;
};

// gtest shows a failing case's parameter with these: its name and what it holds (the start of
// it, for the long ones) rather than the object's raw bytes.
void PrintTo(const DamagedFile& file, std::ostream* os) {
  // Only the first 40 bytes are shown, with an ellipsis when more follow, so the 100000-byte case
  // stays readable in failure output.
  constexpr std::size_t kShown = 40;
  *os << file.name << " (" << file.text.size() << " bytes: " << ::testing::PrintToString(file.text.substr(0, kShown))
      << (file.text.size() > kShown ? "...)" : ")");
}

class DamagedFileTest : public ::testing::TestWithParam<DamagedFile> {};

TEST_P(DamagedFileTest, YieldsEmptySetAndReportsDamage) {
  bool damaged = false;
  // The parse is repeated with a null flag pointer to show that the flag is optional.
  const WindowStateFile file = WindowStateFile::parse(GetParam().text, &damaged);
  EXPECT_TRUE(file.empty());
  EXPECT_TRUE(damaged);
  EXPECT_NO_THROW(WindowStateFile::parse(GetParam().text, nullptr));
}

// An entry that parses on its own, reused to build the damaged and partly bad files below.
const std::string kValidEntry = R"({"width":800,"height":600,"x":1,"y":2})";

// The cases cover non-object top levels, text after a complete object, NUL bytes inside or after
// it, a number past double range, invalid UTF-8, comments and single quotes, which JSON forbids,
// and 100000 open brackets. The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    WindowStateFile, DamagedFileTest,
    ::testing::Values(
        DamagedFile{"Empty", ""}, DamagedFile{"Whitespace", " \n\t"},
        DamagedFile{"OpenBrace", "{"}, DamagedFile{"Array", "[]"},
        DamagedFile{"ArrayOfEntries", "[" + kValidEntry + "]"}, DamagedFile{"Null", "null"},
        DamagedFile{"Number", "42"}, DamagedFile{"HugeNumber", std::string(400, '9')},
        DamagedFile{"String", "\"vesk\""}, DamagedFile{"Bool", "true"},
        DamagedFile{"TrailingGarbage", R"({"vesk":)" + kValidEntry + "}xyz"},
        DamagedFile{"TwoObjects", "{}{}"},
        DamagedFile{"EmbeddedNul", std::string("{\"vesk\":{}}\0{}", 14)},
        DamagedFile{"NulOnly", std::string(8, '\0')},
        DamagedFile{"ZeroFilledTail", "{}" + std::string(64, '\0')},
        // The parser rejects numbers beyond double range outright.
        DamagedFile{"NumberOverflowsDouble", R"({"vesk":{"width":1e400}})"},
        DamagedFile{"InvalidUtf8InKey", "{\"ve\xffsk\":" + kValidEntry + "}"},
        DamagedFile{"InvalidUtf8Bare", "\xc3\x28\xa0\xa1"},
        DamagedFile{"Comment", "// saved\n{}"}, DamagedFile{"SingleQuotes", "{'vesk':{}}"},
        DamagedFile{"DeepNesting", std::string(100000, '[')}),
    [](const ::testing::TestParamInfo<DamagedFile>& info) { return std::string(info.param.name); });

TEST(WindowStateFile, EveryTruncationOfAValidFileIsDamage) {
  WindowStateFile file;
  file.put("vesk", sample_state());
  file.put("vesk-1", sample_state());
  const std::string text = file.serialize();
  // Stopping at the final closing brace makes every prefix an incomplete object; the trailing
  // newline after it would parse and is left out of the loop.
  const std::size_t end = text.rfind('}');
  ASSERT_NE(end, std::string::npos);
  for (std::size_t len = 0; len <= end; ++len) {
    bool damaged = false;
    const WindowStateFile cut = WindowStateFile::parse(std::string_view(text).substr(0, len), &damaged);
    EXPECT_TRUE(cut.empty()) << "length " << len;
    EXPECT_TRUE(damaged) << "length " << len;
  }
}

TEST(WindowStateFile, RandomBytesNeverThrowOrYieldEntriesSilently) {
  // A fixed seed makes the 2000 rounds the same on every run, so a failure can be reproduced.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 200);
  for (int round = 0; round < 2000; ++round) {
    std::string text(static_cast<std::size_t>(length(rng)), '\0');
    for (char& c : text) c = static_cast<char>(byte(rng));
    // Start some rounds like a real file so the parser gets past the first byte.
    if (round % 2 == 0) text.insert(0, "{\"vesk\":{\"width\":");
    bool damaged = false;
    WindowStateFile file;
    ASSERT_NO_THROW(file = WindowStateFile::parse(text, &damaged)) << "round " << round;
    // Random input may still parse, so the test only asks that a non-empty result serializes and
    // an empty one is flagged.
    if (!file.empty()) {
      EXPECT_FALSE(file.serialize().empty());
    } else {
      EXPECT_TRUE(damaged) << "round " << round;
    }
  }
}

TEST(WindowStateFile, DamageFlagIsClearedForAGoodFile) {
  bool damaged = true;
  // The flag starts true to show that parse clears it for a good file rather than leaving it
  // untouched.
  const WindowStateFile file = WindowStateFile::parse("{}", &damaged);
  EXPECT_FALSE(damaged);
  EXPECT_TRUE(file.empty());
}

// One bad entry among good ones: it alone is dropped, and the file counts as damaged.
struct BadEntry {
  const char* name;
  const char* json;
};

void PrintTo(const BadEntry& entry, std::ostream* os) { *os << entry.name << " " << entry.json; }

class BadEntryTest : public ::testing::TestWithParam<BadEntry> {};

TEST_P(BadEntryTest, IsDroppedWhileOthersAreKept) {
  // The bad entry sits between two valid ones, so dropping it must not take a neighbour with it.
  const std::string text = std::string("{\"vesk\":") + kValidEntry + ",\"vesk-1\":" + GetParam().json +
                           ",\"vesk-2\":" + kValidEntry + "}";
  bool damaged = false;
  const WindowStateFile file = WindowStateFile::parse(text, &damaged);
  EXPECT_TRUE(damaged);
  EXPECT_EQ(file.get("vesk-1"), std::nullopt);
  WindowState good;
  good.width = 800;
  good.height = 600;
  good.x = 1;
  good.y = 2;
  EXPECT_EQ(file.get("vesk"), good);
  EXPECT_EQ(file.get("vesk-2"), good);
}

// A value that is not an object, a field of the wrong JSON type, a float where an integer is
// wanted, integers just outside int range, and booleans given as numbers, strings, objects or
// null.
INSTANTIATE_TEST_SUITE_P(
    WindowStateFile, BadEntryTest,
    ::testing::Values(BadEntry{"Number", "5"}, BadEntry{"String", "\"800x600\""},
                      BadEntry{"Null", "null"}, BadEntry{"Array", "[800,600]"},
                      BadEntry{"WidthString", R"({"width":"800","height":600})"},
                      BadEntry{"WidthFloat", R"({"width":800.5,"height":600})"},
                      BadEntry{"HeightNull", R"({"width":800,"height":null})"},
                      BadEntry{"XAboveIntMax", R"({"x":2147483648})"},
                      BadEntry{"YBelowIntMin", R"({"y":-2147483649})"},
                      BadEntry{"WidthBeyondUint64", R"({"width":99999999999999999999999})"},
                      BadEntry{"MaximizedNumber", R"({"maximized":1})"},
                      BadEntry{"VisibleString", R"({"visible":"true"})"},
                      BadEntry{"DecoratedObject", R"({"decorated":{}})"},
                      BadEntry{"FullscreenNull", R"({"fullscreen":null})"}),
    [](const ::testing::TestParamInfo<BadEntry>& info) { return std::string(info.param.name); });

TEST(WindowStateFile, IntLimitsAreAccepted) {
  bool damaged = true;
  const WindowStateFile file = WindowStateFile::parse(
      R"({"vesk":{"width":2147483647,"height":1,"x":-2147483648,"y":2147483647}})", &damaged);
  EXPECT_FALSE(damaged);
  const auto s = file.get("vesk");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->width, INT_MAX);
  EXPECT_EQ(s->x, INT_MIN);
  EXPECT_EQ(s->y, INT_MAX);
}

TEST(WindowStateFile, MissingFieldsTakeDefaultsAndUnknownFieldsAreIgnored) {
  bool damaged = true;
  // An empty object gives a default WindowState, and partial objects fill only the named fields.
  // Unknown fields of any type, nested ones included, are ignored without marking damage.
  const WindowStateFile file = WindowStateFile::parse(
      R"({"vesk":{},
          "vesk-1":{"width":500,"height":400,"maximized":true},
          "vesk-2":{"x":5,"monitor":"HDMI-1","opacity":0.5,"extra":{"nested":[1,2]}}})",
      &damaged);
  EXPECT_FALSE(damaged);
  EXPECT_EQ(file.get("vesk"), WindowState{});
  WindowState partial;
  partial.width = 500;
  partial.height = 400;
  partial.maximized = true;
  EXPECT_EQ(file.get("vesk-1"), partial);
  WindowState with_unknown;
  with_unknown.x = 5;
  EXPECT_EQ(file.get("vesk-2"), with_unknown);
}

// A width or height <= 0 is "no saved size": the entry stays, with both dimensions 0.
struct UnusableSize {
  int width;
  int height;
};

void PrintTo(const UnusableSize& size, std::ostream* os) {
  *os << "width " << size.width << ", height " << size.height;
}

// "Width800_HeightMinus1": test names allow letters, digits and underscores only.
std::string size_test_name(const ::testing::TestParamInfo<UnusableSize>& info) {
  // The value is widened to long long before negating, since negating INT_MIN as an int overflows;
  // -2147483648 becomes Minus2147483648.
  auto part = [](const char* what, int value) {
    const long long v = value;
    return std::string(what) + (v < 0 ? "Minus" + std::to_string(-v) : std::to_string(v));
  };
  return part("Width", info.param.width) + "_" + part("Height", info.param.height);
}

class UnusableSizeTest : public ::testing::TestWithParam<UnusableSize> {};

TEST_P(UnusableSizeTest, KeepsEntryWithoutASize) {
  // Only the size is discarded: x, y, maximized and decorated keep their file values and no damage
  // is reported, e.g. width 800 with height -1 still yields width 0.
  const std::string text = "{\"vesk\":{\"width\":" + std::to_string(GetParam().width) +
                           ",\"height\":" + std::to_string(GetParam().height) +
                           ",\"x\":30,\"y\":-40,\"maximized\":true,\"decorated\":false}}";
  bool damaged = true;
  const WindowStateFile file = WindowStateFile::parse(text, &damaged);
  EXPECT_FALSE(damaged);
  WindowState expected;
  expected.x = 30;
  expected.y = -40;
  expected.maximized = true;
  expected.decorated = false;
  EXPECT_EQ(file.get("vesk"), expected);
}

INSTANTIATE_TEST_SUITE_P(WindowStateFile, UnusableSizeTest,
                         ::testing::Values(UnusableSize{0, 0}, UnusableSize{0, 600},
                                           UnusableSize{800, 0}, UnusableSize{-800, 600},
                                           UnusableSize{800, -1}, UnusableSize{INT_MIN, INT_MIN}),
                         size_test_name);

TEST(WindowStateFile, DuplicateLabelKeepsOneValidEntry) {
  bool damaged = true;
  // JSON leaves duplicate keys open, so either entry is accepted, but width and height must come
  // from the same one and no damage may be reported.
  const WindowStateFile file = WindowStateFile::parse(
      R"({"vesk":{"width":100,"height":100},"vesk":{"width":200,"height":200}})", &damaged);
  EXPECT_FALSE(damaged);
  const auto s = file.get("vesk");
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->width == 100 || s->width == 200);
  EXPECT_EQ(s->width, s->height);
}

// Geometry from the file against the screens of now: {saved} -> {restored}, on one
// 1600x1000 monitor whose work area starts below a 30 px panel, with a configured minimum of
// 300x200 (the side floor is the larger of that and the smallest side a user can make).
struct GeometryCase {
  const char* name;
  int width, height, x, y;
  int want_width, want_height, want_x, want_y;
};

TEST(SaneGeometry, SizesAndPlacesAgainstTheScreen) {
  // One monitor whose work area starts at (0, 30) and is 1600 by 970.
  const std::vector<ScreenArea> screen{{0, 30, 1600, 970}};
  // A side above kLargestWindowSide or below the floor becomes 0, meaning no saved size. A
  // position is kept while enough of the window stays on the work area: 100 px at x 1500 is
  // enough, but 10 px at 1590 is not. Otherwise the window is centred: 800x600 goes to x =
  // (1600-800)/2 = 400, y = 30 + (970-600)/2 = 215. A dropped size is placed by 1200x800, giving x
  // = 200 and y = 30 + 85 = 115. A window larger than the monitor goes to the work area's
  // top-left.
  const GeometryCase cases[] = {
      {"ordinary", 800, 600, 100, 100, 800, 600, 100, 100},
      {"largest side", kLargestWindowSide, 600, 0, 30, kLargestWindowSide, 600, 0, 30},
      {"beyond what a screen can hold", 2147483647, 2147483647, 10, 40, 0, 0, 10, 40},
      {"one side too large", 800, 40000, 10, 40, 0, 0, 10, 40},
      {"one by one", 1, 1, 10, 40, 0, 0, 10, 40},
      {"under the configured minimum", 299, 600, 10, 40, 0, 0, 10, 40},
      {"at the configured minimum", 300, 200, 10, 40, 300, 200, 10, 40},
      {"no saved size stays none", 0, 0, 10, 40, 0, 0, 10, 40},
      {"dropped size, placed by the configured one", 1, 1, 5000, 40, 0, 0, 200, 115},
      {"partly off the right edge", 800, 600, 1500, 100, 800, 600, 1500, 100},
      {"off the right edge", 800, 600, 1590, 100, 800, 600, 400, 215},
      {"far off", 800, 600, -30000, 90000, 800, 600, 400, 215},
      {"title above the work area", 800, 600, 100, 0, 800, 600, 400, 215},
      {"larger than the monitor and off it", 3000, 2000, 5000, 5000, 3000, 2000, 0, 30},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.name);
    WindowState saved;
    saved.width = c.width;
    saved.height = c.height;
    saved.x = c.x;
    saved.y = c.y;
    saved.maximized = true;
    // After the saved state come the configured minimum of 300x200 and the configured 1200x800
    // that places a window whose size was dropped.
    const WindowState got = sane_geometry(saved, 300, 200, 1200, 800, screen);
    EXPECT_EQ(got.width, c.want_width);
    EXPECT_EQ(got.height, c.want_height);
    EXPECT_EQ(got.x, c.want_x);
    EXPECT_EQ(got.y, c.want_y);
    EXPECT_TRUE(got.maximized);  // nothing but geometry changes
  }
}

TEST(SaneGeometry, AWindowOnTheSecondMonitorStaysThereAndNoMonitorsMovesNothing) {
  const std::vector<ScreenArea> two{{0, 0, 1600, 1000}, {1600, 0, 1280, 1024}};
  WindowState saved;
  saved.width = 800;
  saved.height = 600;
  saved.x = 2000;
  saved.y = 300;
  // A window wholly on the second monitor is left alone; with an empty monitor list there is
  // nothing to check against, so even x = -90000 comes back unchanged.
  EXPECT_EQ(sane_geometry(saved, 0, 0, 1200, 800, two), saved);
  saved.x = -90000;
  EXPECT_EQ(sane_geometry(saved, 0, 0, 1200, 800, {}), saved);
}

}  // namespace
}  // namespace vesk
