// The stored badge count, the label decisions and the launcher mapping.

#include "core/badge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk {
namespace {

// Concatenates `times` copies of `piece`, so a case can hold an exact number of characters whose
// byte length differs: sixteen copies of a two-byte character are 16 characters but 32 bytes, and
// the case passing shows the limit counts characters, not bytes.
std::string repeat(const char* piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// The whole error text set_label must give when the trimmed label passes 16 characters; both label
// tests compare it exactly.
constexpr const char* kTooLong = "Badge label must be 16 characters or fewer";

// One badge command and what must follow from it.
struct Step {
  // Selects the BadgeCounter call the scenario loop makes; only SetCount reads `count` and only
  // SetLabel reads `label`.
  enum class Op { Increment, SetCount, SetLabel, Clear } op;
  std::optional<std::int64_t> count;  // argument of SetCount
  std::optional<std::string> label;   // argument of SetLabel
  std::optional<std::string> shows;   // label the icon must show; nullopt: no badge
  std::int64_t stored;                // stored count afterwards
  // When true, `shows` is not compared, since a rejected label answers with an error instead of a
  // shown text.
  bool rejected = false;              // SetLabel answered with the length error
};

Step increment(const char* shows, std::int64_t stored) { return {Step::Op::Increment, {}, {}, shows, stored}; }
Step set_count(std::optional<std::int64_t> count, std::optional<std::string> shows, std::int64_t stored) {
  return {Step::Op::SetCount, count, {}, std::move(shows), stored};
}
Step set_label(std::optional<std::string> label, std::optional<std::string> shows) {
  // Every accepted label expects a stored count of 0: a label, even a digit one such as "41",
  // resets the count, so the next increment shows "1".
  return {Step::Op::SetLabel, {}, std::move(label), std::move(shows), 0};
}
// A rejected label still expects a stored count of 0, matching the scenario where a 17-character
// label is refused yet the earlier count of 9 is gone.
Step rejected_label(std::string label) { return {Step::Op::SetLabel, {}, std::move(label), {}, 0, true}; }
Step clear() { return {Step::Op::Clear, {}, {}, {}, 0}; }

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

// Each scenario gets a fresh BadgeCounter, so steps share state only within one scenario. Example:
// after set_count(99998), two increments both show "99999", so the count stops at the limit;
// set_count(100000) instead clears to no badge and count 0 rather than being cut down.
TEST(BadgeCounter, Scenarios) {
  const std::vector<Scenario> scenarios = {
      {"three increments from start", {increment("1", 1), increment("2", 2), increment("3", 3)}},
      {"increment stops at the upper limit",
       {set_count(99998, "99998", 99998), increment("99999", 99999), increment("99999", 99999)}},
      {"increment counts on from a set count", {set_count(5, "5", 5), increment("6", 6)}},
      {"counts at the limits are shown", {set_count(1, "1", 1), set_count(99999, "99999", 99999)}},
      {"zero clears", {set_count(7, "7", 7), set_count(0, std::nullopt, 0), increment("1", 1)}},
      {"negative clears", {set_count(7, "7", 7), set_count(-3, std::nullopt, 0), increment("1", 1)}},
      {"above the limit clears, not cut down",
       {set_count(7, "7", 7), set_count(100000, std::nullopt, 0), increment("1", 1)}},
      {"extreme counts clear",
       {set_count(7, "7", 7), set_count(INT64_MAX, std::nullopt, 0), set_count(7, "7", 7),
        set_count(INT64_MIN, std::nullopt, 0), increment("1", 1)}},
      {"no count clears", {set_count(7, "7", 7), set_count(std::nullopt, std::nullopt, 0), increment("1", 1)}},
      {"a text label resets the count", {set_count(42, "42", 42), set_label("  New  ", "New"), increment("1", 1)}},
      {"a digit label is text too", {set_count(42, "42", 42), set_label("41", "41"), increment("1", 1)}},
      {"16 characters are shown, 17 rejected yet the count is reset",
       {set_count(9, "9", 9), set_label("abcdefghijklmnop", "abcdefghijklmnop"), set_count(9, "9", 9),
        rejected_label("abcdefghijklmnopq"), increment("1", 1)}},
      {"white space only clears", {set_count(3, "3", 3), set_label(" \t\n ", std::nullopt)}},
      {"no label clears", {set_count(3, "3", 3), set_label(std::nullopt, std::nullopt)}},
      {"clear", {set_count(42, "42", 42), clear(), increment("1", 1)}},
  };

  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    BadgeCounter badge;
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
      // Together with the outer trace, this puts the scenario name and the 1-based step number
      // into each failure message.
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const Step& step = scenario.steps[i];
      std::optional<std::string> shows;
      switch (step.op) {
        case Step::Op::Increment:
          shows = badge.increment();
          break;
        case Step::Op::SetCount:
          shows = badge.set_count(step.count);
          break;
        case Step::Op::SetLabel: {
          auto answer = badge.set_label(step.label);
          // A mismatch here ends the test, since neither dereferencing the answer nor reading its
          // error fits the other kind.
          ASSERT_EQ(answer.ok(), !step.rejected);
          if (answer.ok()) {
            shows = *answer;
          } else {
            EXPECT_EQ(answer.error(), kTooLong);
          }
          break;
        }
        case Step::Op::Clear:
          shows = badge.clear();
          break;
      }
      if (!step.rejected) {
        EXPECT_EQ(shows, step.shows);
      }
      EXPECT_EQ(badge.count(), step.stored);
    }
  }
}

// What a label turns into: shown (trimmed), no badge, or the length error. Characters are
// Unicode scalar values, white space is Unicode white space.
TEST(BadgeCounter, LabelTrimmingAndLength) {
  // Trimming comes before the length check: sixteen letters between five white-space characters
  // are accepted. Characters are counted as scalar values, not as what a reader sees: eight
  // letters each with a combining accent make 16 and pass, nine make 18 and fail. The NUL case is
  // built with an explicit length of 5, as a plain literal would end the string at the NUL.
  const struct {
    const char* name;
    std::string label;
    std::optional<std::string> shows;
    bool rejected;
  } cases[] = {
      {"inner spaces kept", " a  b ", "a  b", false},
      {"empty", "", std::nullopt, false},
      {"ideographic and no-break spaces", "\u3000\u00A0New\u2003\u2028", "New", false},
      {"line tabulation and next line", "\v\u0085x\u0085\v", "x", false},
      {"zero-width space is not white space", "\u200B", "\u200B", false},
      {"non-ASCII white space only", "\u00A0\u3000\u205F", std::nullopt, false},
      {"16 two-byte characters", repeat("\u00E9", 16), repeat("\u00E9", 16), false},
      {"17 four-byte characters", repeat("\U0001F514", 17), std::nullopt, true},
      {"white space does not count toward the limit", "   abcdefghijklmnop\u3000\u3000", "abcdefghijklmnop", false},
      {"combining marks count as characters", repeat("e\u0301", 8), repeat("e\u0301", 8), false},
      {"combining marks over the limit", repeat("e\u0301", 9), std::nullopt, true},
      {"bytes that are not UTF-8 become U+FFFD", " \xff" "a\xc3 ", "\uFFFD" "a\uFFFD", false},
      {"NUL is a character", std::string(" a\0b ", 5), std::string("a\0b", 3), false},
  };
  // The byte case writes its literal in two pieces because a hex escape takes every hex digit that
  // follows it, and the letter a would otherwise join the escape.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BadgeCounter badge;
    const auto answer = badge.set_label(c.label);
    ASSERT_EQ(answer.ok(), !c.rejected);
    if (answer.ok()) {
      EXPECT_EQ(*answer, c.shows);
    } else {
      EXPECT_EQ(answer.error(), kTooLong);
    }
  }
}

// A label made only of ASCII digits that fits int64 becomes a count, with leading zeros dropped
// ("007" gives 7) and "0" giving 0 with the second member true; no label or an empty one gives {0,
// false, false}. Anything else, including one past INT64_MAX, a sign, an inner space or a
// non-ASCII digit, gives no count and only the third member set.
TEST(LauncherProps, FromLabel) {
  const struct {
    std::optional<std::string> label;
    LauncherProps props;
  } cases[] = {
      {std::nullopt, {0, false, false}},
      {"", {0, false, false}},
      {"1", {1, true, false}},
      {"99999", {99999, true, false}},
      {"0", {0, true, false}},
      {"007", {7, true, false}},
      {"9223372036854775807", {INT64_MAX, true, false}},
      // not a count: only marked
      {"9223372036854775808", {std::nullopt, false, true}},
      {"\u2022", {std::nullopt, false, true}},
      {"New", {std::nullopt, false, true}},
      {"12a", {std::nullopt, false, true}},
      {"-3", {std::nullopt, false, true}},
      {"+3", {std::nullopt, false, true}},
      {"1 2", {std::nullopt, false, true}},
      {"\u0663", {std::nullopt, false, true}},  // ARABIC-INDIC DIGIT THREE
  };
  for (const auto& c : cases) {
    // value_or names the absent label in the trace; the empty label prints as an empty trace.
    SCOPED_TRACE(c.label.value_or("<none>"));
    EXPECT_EQ(launcher_props_for(c.label), c.props);
  }
}

}  // namespace
}  // namespace vesk
