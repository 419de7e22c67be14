// The reading of command arguments.

#include "core/commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk {
namespace {

using nlohmann::json;

// Arguments as the bridge hands them over: parsed from the page's JSON text, where an
// empty text stands for a call without an argument object.
json args_of(std::string_view text) { return text.empty() ? json() : json::parse(text); }

// Either the value a reader must give or its whole error text.
template <typename T>
struct Case {
  std::string args;
  // Engaged means the reader must succeed with this value, otherwise `error` is the exact expected
  // text. For an optional T the outer optional matters: Count() is an engaged value holding no
  // count, so {"count": null} expects success with no count, not an error.
  std::optional<T> value;
  // Empty in success cases, where it is never read.
  std::string error;
};

// Reader is any callable that takes the json arguments and returns a result with ok(), error() and
// operator*, as each read_* function does.
template <typename T, typename Reader>
void check_cases(Reader read, const std::vector<Case<T>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("<no argument object>") : c.args);
    // Every non-empty args text must be valid JSON, since json::parse throws on anything else
    // instead of giving a case failure.
    const auto got = read(args_of(c.args));
    if (c.value) {
      // ASSERT in this helper returns from check_cases only: the cases after a failed one are
      // skipped but the test goes on; the streamed text shows the reader's own error.
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(*got, *c.value);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(CommandArgs, DownloadParams) {
  // Every error begins with the argument and command names. Checks go from the outside in: an
  // argument that is not an object (the top-level array) is reported as such, then a missing or
  // wrongly typed `params`, then the fields, url before filename before language. Keys match by
  // exact case, so "Params" and "URL" count as missing, and an empty args text is a missing key,
  // not a type error.
  const std::string cmd = "invalid args `params` for command `download_file`: ";
  check_cases<DownloadFileParams>(
      read_download_params,
      {
          {R"({"params": {"url": "https://a.test/r.pdf", "filename": "r.pdf", "language": "zh-CN"}})",
           DownloadFileParams{"https://a.test/r.pdf", "r.pdf", "zh-CN"}, ""},
          // language is optional; unknown keys are ignored at both levels
          {R"({"params": {"url": "u", "filename": "f"}})", DownloadFileParams{"u", "f", std::nullopt}, ""},
          {R"({"params": {"url": "u", "filename": "f", "language": null}})", DownloadFileParams{"u", "f", std::nullopt},
           ""},
          {R"({"params": {"url": "u", "filename": "f", "lang": "en", "size": 3}, "extra": true})",
           DownloadFileParams{"u", "f", std::nullopt}, ""},
          {R"({"params": {"url": "", "filename": ""}})", DownloadFileParams{"", "", std::nullopt}, ""},
          // the record itself
          {"", std::nullopt, cmd + "missing required key `params`"},
          {"{}", std::nullopt, cmd + "missing required key `params`"},
          {R"({"Params": {"url": "u", "filename": "f"}})", std::nullopt, cmd + "missing required key `params`"},
          {R"({"params": null})", std::nullopt, cmd + "invalid type: null, expected struct DownloadFileParams"},
          {R"({"params": "u"})", std::nullopt, cmd + R"(invalid type: string "u", expected struct DownloadFileParams)"},
          {R"({"params": ["u", "f"]})", std::nullopt, cmd + "invalid type: array, expected struct DownloadFileParams"},
          {R"(["u", "f"])", std::nullopt, cmd + "invalid type: array, expected an argument object"},
          // its fields, reported in field order
          {R"({"params": {"filename": "f"}})", std::nullopt, cmd + "missing field `url`"},
          {R"({"params": {"url": "u"}})", std::nullopt, cmd + "missing field `filename`"},
          {R"({"params": {"URL": "u", "filename": "f"}})", std::nullopt, cmd + "missing field `url`"},
          {R"({"params": {"url": null, "filename": "f"}})", std::nullopt,
           cmd + "field `url`: invalid type: null, expected a string"},
          {R"({"params": {"url": 5, "filename": "f"}})", std::nullopt,
           cmd + "field `url`: invalid type: integer `5`, expected a string"},
          {R"({"params": {"url": "u", "filename": {"name": "f"}}})", std::nullopt,
           cmd + "field `filename`: invalid type: object, expected a string"},
          {R"({"params": {"url": "u", "filename": "f", "language": false}})", std::nullopt,
           cmd + "field `language`: invalid type: boolean `false`, expected a string or null"},
      });
}

TEST(CommandArgs, NotificationParams) {
  // All three fields are required even when empty, and extra keys such as tag are dropped; a
  // non-object params names the struct in its error, as the download reader does.
  const std::string cmd = "invalid args `params` for command `send_notification`: ";
  check_cases<NotificationParams>(
      read_notification_params,
      {
          {R"({"params": {"title": "Hi", "body": "There", "icon": "https://a.test/i.png"}})",
           NotificationParams{"Hi", "There", "https://a.test/i.png"}, ""},
          // empty texts are kept as they are
          {R"({"params": {"title": "Hi", "body": "", "icon": "", "tag": "x"}})", NotificationParams{"Hi", "", ""}, ""},
          {"", std::nullopt, cmd + "missing required key `params`"},
          {R"({"params": {"title": "Hi", "body": ""}})", std::nullopt, cmd + "missing field `icon`"},
          {R"({"params": {"title": "Hi", "body": null, "icon": ""}})", std::nullopt,
           cmd + "field `body`: invalid type: null, expected a string"},
          {R"({"params": {"title": 1.5, "body": "", "icon": ""}})", std::nullopt,
           cmd + "field `title`: invalid type: floating point `1.5`, expected a string"},
          {R"({"params": true})", std::nullopt, cmd + "invalid type: boolean `true`, expected struct NotificationParams"},
      });
}

TEST(CommandArgs, BadgeCount) {
  using Count = std::optional<std::int64_t>;
  // Unlike params, count is optional: absent, null or a differently cased key all give no count.
  // 9223372036854775808 is one past INT64_MAX and fails as an integer out of range, while 2^64 is
  // past what the parser keeps as an integer and arrives as floating point, hence
  // 1.8446744073709552e+19 in its error. Integral floats such as 2.0 and 1e3 are still refused.
  const std::string cmd = "invalid args `count` for command `set_dock_badge`: ";
  check_cases<Count>(
      read_badge_count,
      {
          // not given
          {"", Count(), ""},
          {"{}", Count(), ""},
          {R"({"count": null})", Count(), ""},
          {R"({"Count": 5})", Count(), ""},
          // any integer of the i64 range; the limits of the badge are not the reader's business
          {R"({"count": 5, "other": "x"})", Count(5), ""},
          {R"({"count": 0})", Count(0), ""},
          {R"({"count": -3})", Count(-3), ""},
          {R"({"count": 100000})", Count(100000), ""},
          {R"({"count": 9223372036854775807})", Count(INT64_MAX), ""},
          {R"({"count": -9223372036854775808})", Count(INT64_MIN), ""},
          // anything else
          {R"({"count": 9223372036854775808})", std::nullopt,
           cmd + "invalid value: integer `9223372036854775808`, expected i64"},
          {R"({"count": 18446744073709551616})", std::nullopt,
           cmd + "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
          {R"({"count": 1.5})", std::nullopt, cmd + "invalid type: floating point `1.5`, expected i64"},
          {R"({"count": 2.0})", std::nullopt, cmd + "invalid type: floating point `2.0`, expected i64"},
          {R"({"count": 1e3})", std::nullopt, cmd + "invalid type: floating point `1000.0`, expected i64"},
          {R"({"count": "5"})", std::nullopt, cmd + R"(invalid type: string "5", expected i64)"},
          {R"({"count": true})", std::nullopt, cmd + "invalid type: boolean `true`, expected i64"},
          {R"({"count": [5]})", std::nullopt, cmd + "invalid type: array, expected i64"},
          {"5", std::nullopt, cmd + "invalid type: integer `5`, expected an argument object"},
      });
}

TEST(CommandArgs, BadgeLabel) {
  using Label = std::optional<std::string>;
  const std::string cmd = "invalid args `label` for command `set_dock_badge_label`: ";
  // An empty string stays an engaged Label(""), distinct from the no-label results of an absent or
  // null key; a wrong type is reported as "expected a string", with no mention of null.
  check_cases<Label>(read_badge_label,
                     {
                         {"", Label(), ""},
                         {"{}", Label(), ""},
                         {R"({"label": null})", Label(), ""},
                         // handed over untouched: trimming and the length limit belong to the badge
                         {R"({"label": "  New  ", "count": 3})", Label("  New  "), ""},
                         {R"({"label": ""})", Label(""), ""},
                         {R"({"label": 7})", std::nullopt, cmd + "invalid type: integer `7`, expected a string"},
                         {R"({"label": {}})", std::nullopt, cmd + "invalid type: object, expected a string"},
                     });
}

TEST(CommandArgs, ThemeMode) {
  const std::string cmd = "invalid args `mode` for command `update_theme_mode`: ";
  // Mode is required and taken as is: any string, "Dark" and the empty one included, passes
  // without a check of its value, and null is a type error rather than an absent mode.
  check_cases<std::string>(read_theme_mode,
                           {
                               {R"({"mode": "dark"})", "dark", ""},
                               {R"({"mode": "Dark"})", "Dark", ""},
                               {R"({"mode": ""})", "", ""},
                               {"", std::nullopt, cmd + "missing required key `mode`"},
                               {"{}", std::nullopt, cmd + "missing required key `mode`"},
                               {R"({"Mode": "dark"})", std::nullopt, cmd + "missing required key `mode`"},
                               {R"({"mode": null})", std::nullopt, cmd + "invalid type: null, expected a string"},
                               {R"({"mode": 1})", std::nullopt, cmd + "invalid type: integer `1`, expected a string"},
                           });
}

// Any page can ask for any number: the view gets one inside the engine's bounds, and a
// value that is not a number is an error, never a zoom.
TEST(CommandArgs, ZoomFactor) {
  const std::string cmd = "invalid args `factor` for command `set_zoom`: ";
  // Every number passes and is clamped: 1.3 and 1 come back unchanged (the integer as 1.0), while
  // 0.25, 0.2, 0 and -3 give kMinZoomFactor and 5, 5.01, 1e308 and the largest unsigned 64-bit
  // integer give kMaxZoomFactor, so integers of either kind are read as f64.
  check_cases<double>(read_zoom_factor,
                      {
                          {R"({"factor": 1.3})", 1.3, ""},
                          {R"({"factor": 1})", 1.0, ""},
                          {R"({"factor": 0.25})", kMinZoomFactor, ""},
                          {R"({"factor": 5})", kMaxZoomFactor, ""},
                          {R"({"factor": 0.2})", kMinZoomFactor, ""},
                          {R"({"factor": 0})", kMinZoomFactor, ""},
                          {R"({"factor": -3})", kMinZoomFactor, ""},
                          {R"({"factor": 5.01})", kMaxZoomFactor, ""},
                          {R"({"factor": 1e308})", kMaxZoomFactor, ""},
                          {R"({"factor": 18446744073709551615})", kMaxZoomFactor, ""},
                          {"", std::nullopt, cmd + "missing required key `factor`"},
                          {"{}", std::nullopt, cmd + "missing required key `factor`"},
                          {"[1.3]", std::nullopt, cmd + "invalid type: array, expected an argument object"},
                          // NaN and Infinity arrive as null through JSON.stringify.
                          {R"({"factor": null})", std::nullopt, cmd + "invalid type: null, expected f64"},
                          {R"({"factor": "1.3"})", std::nullopt, cmd + "invalid type: string \"1.3\", expected f64"},
                          {R"({"factor": true})", std::nullopt, cmd + "invalid type: boolean `true`, expected f64"},
                          {R"({"factor": {"valueOf": 2}})", std::nullopt, cmd + "invalid type: object, expected f64"},
                      });
  // NaN compares false with both bounds, so a clamp made of comparisons alone would hand it back;
  // this requires it to become 1.0. 1.25 is exact in binary, so comparing doubles with EXPECT_EQ
  // holds here.
  EXPECT_EQ(clamp_zoom_factor(std::nan("")), 1.0);
  EXPECT_EQ(clamp_zoom_factor(1.25), 1.25);
}

// Values built natively (not parsed) can carry bytes that are not UTF-8 and integers of
// the signed kind; the error text must still come out, as valid UTF-8.
TEST(CommandArgs, ErrorTextsOfNativeValues) {
  // A json built from a C string keeps its bytes as they are, with no UTF-8 check, so the reader
  // meets a byte the parser would have refused; the expected error quotes a replacement character
  // in its place.
  const auto count = read_badge_count(json{{"count", "\xff"}});
  ASSERT_FALSE(count.ok());
  EXPECT_EQ(count.error(),
            "invalid args `count` for command `set_dock_badge`: invalid type: string \"\xEF\xBF\xBD\", expected i64");

  // Built from std::int64_t the value is stored as a signed integer, while the parser stores a
  // non-negative integer such as 7 as unsigned, so this checks that the reader takes both kinds.
  const auto signed_count = read_badge_count(json{{"count", std::int64_t{7}}});
  ASSERT_TRUE(signed_count.ok()) << signed_count.error();
  EXPECT_EQ(*signed_count, 7);
}

}  // namespace
}  // namespace vesk
