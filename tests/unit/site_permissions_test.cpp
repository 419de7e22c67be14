/*
 * Covers how a page address becomes the origin key that permission decisions are stored under, and
 * how SitePermissions combines the remembered decisions for the kinds in one request. It also
 * covers how the store's JSON form round-trips and rejects damaged text, and how the prompt
 * sentence is worded. The locale test for spell_checking_languages sits here as well. Each test
 * builds its own store, so no state passes between them.
 */
#include "core/site_permissions.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "core/spell_checking.h"

namespace vesk {
namespace {

using K = PermissionKind;

TEST(SitePermissionsTest, OriginIsSchemeHostAndPortWithoutDefaults) {
  // The host is lowercased and user info, path, query and fragment are dropped; a port is kept
  // only when it differs from the scheme's default, so https on port 80 keeps it while http on 80
  // loses it. Addresses without a network host, a non-numeric port and the empty string give
  // nullopt.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://Meet.Example.com/room/1?x=1#y", "https://meet.example.com"},
      {"https://meet.example.com:443/", "https://meet.example.com"},
      {"http://127.0.0.1:18470/index.html", "http://127.0.0.1:18470"},
      {"http://example.com:80", "http://example.com"},
      {"https://example.com:80/", "https://example.com:80"},
      {"https://user:pw@example.com/", "https://example.com"},
      {"http://[::1]:8080/a", "http://[::1]:8080"},
      {"vesk://localhost/index.html", "vesk://localhost"},
      {"about:blank", std::nullopt},
      {"data:text/html,hi", std::nullopt},
      {"file:///home/u/a.html", std::nullopt},
      {"https://example.com:8x/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [address, origin] : cases) EXPECT_EQ(permission_origin(address), origin) << address;
  EXPECT_EQ(permission_host("https://Meet.Example.com:8443/x"), "meet.example.com");
  // Unlike permission_origin, permission_host has a fallback: an address without a host comes back
  // as it is.
  EXPECT_EQ(permission_host("about:blank"), "about:blank");
}

// The expectations: Allow when every kind in the request is remembered as allowed, Deny once any
// kind is denied even if another is allowed, otherwise Ask, and Ask for an empty request.
TEST(SitePermissionsTest, AnswerCombinesTheKindsOfOneRequest) {
  SitePermissions store;
  const std::string site = "https://meet.example.com";
  EXPECT_EQ(store.answer(site, {K::Camera}), PermissionAnswer::Ask);
  store.remember(site, {K::Camera}, true);
  EXPECT_EQ(store.answer(site, {K::Camera}), PermissionAnswer::Allow);
  // Camera allowed, microphone never asked: a call must still ask.
  EXPECT_EQ(store.answer(site, {K::Camera, K::Microphone}), PermissionAnswer::Ask);
  store.remember(site, {K::Microphone}, false);
  EXPECT_EQ(store.answer(site, {K::Camera, K::Microphone}), PermissionAnswer::Deny);
  // Decisions are per origin and per kind.
  EXPECT_EQ(store.answer("https://other.example.com", {K::Camera}), PermissionAnswer::Ask);
  EXPECT_EQ(store.answer(site, {K::Location}), PermissionAnswer::Ask);
  EXPECT_EQ(store.answer(site, {}), PermissionAnswer::Ask);
  store.remember(site, {K::Camera, K::Microphone}, true);
  EXPECT_EQ(store.answer(site, {K::Camera, K::Microphone}), PermissionAnswer::Allow);
  store.clear();
  EXPECT_EQ(store.answer(site, {K::Camera}), PermissionAnswer::Ask);
}

TEST(SitePermissionsTest, FileRoundTripsEveryKind) {
  SitePermissions store;
  store.remember("https://a.example", {K::Camera, K::Microphone, K::ScreenCapture}, true);
  store.remember("http://127.0.0.1:18470", {K::Location, K::ClipboardRead, K::DeviceEnumeration}, false);
  store.remember("idp.example on app.example", {K::StorageAccess}, true);
  // Comparing to_json of the copy with the original shows the text is stable for the same content;
  // the name loop checks that each of the seven listed kinds maps back to itself.
  auto loaded = SitePermissions::from_json(store.to_json());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->to_json(), store.to_json());
  EXPECT_EQ(loaded->answer("https://a.example", {K::Camera, K::Microphone, K::ScreenCapture}), PermissionAnswer::Allow);
  EXPECT_EQ(loaded->answer("http://127.0.0.1:18470", {K::ClipboardRead}), PermissionAnswer::Deny);
  EXPECT_EQ(loaded->answer("idp.example on app.example", {K::StorageAccess}), PermissionAnswer::Allow);
  for (K kind : {K::Camera, K::Microphone, K::ScreenCapture, K::Location, K::ClipboardRead, K::DeviceEnumeration,
                 K::StorageAccess})
    EXPECT_EQ(permission_kind_from_name(permission_kind_name(kind)), kind);
}

TEST(SitePermissionsTest, DamagedFileIsAnErrorSoEverythingIsAskedAgain) {
  const char* damaged[] = {
      "",
      "{",
      R"({"version":1,"origins":{"https://a.example":{"camera":"allow"})",  // cut short
      "[]",
      R"({"origins":{}})",
      R"({"version":2,"origins":{}})",
      R"({"version":"1","origins":{}})",
      R"({"version":1,"origins":[]})",
      R"({"version":1,"origins":{"https://a.example":"allow"}})",
      "\xff\xfe{}",
  };
  // Malformed JSON, a non-object top level, a missing, wrong or string version, and origins that
  // are not an object of objects must each make from_json fail as a whole.
  for (const char* text : damaged) EXPECT_FALSE(SitePermissions::from_json(text)) << text;
}

TEST(SitePermissionsTest, UnknownEntriesInAValidFileAreSkipped) {
  auto loaded = SitePermissions::from_json(
      R"({"version":1,"origins":{"https://a.example":{"camera":"allow","microphone":"maybe","teleport":"allow",
          "location":true,"screen":"deny"}}})");
  // Inside a valid file an unknown kind, an unknown decision word and a non-string value are
  // skipped one by one, while the known entries, including screen for ScreenCapture, still load.
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->answer("https://a.example", {K::Camera}), PermissionAnswer::Allow);
  EXPECT_EQ(loaded->answer("https://a.example", {K::Microphone}), PermissionAnswer::Ask);
  EXPECT_EQ(loaded->answer("https://a.example", {K::Location}), PermissionAnswer::Ask);
  EXPECT_EQ(loaded->answer("https://a.example", {K::ScreenCapture}), PermissionAnswer::Deny);
}

TEST(SitePermissionsTest, QuestionNamesTheSiteAndWhatIsAsked) {
  EXPECT_EQ(permission_question("meet.example.com", {K::Camera, K::Microphone}),
            "meet.example.com wants to use your camera and microphone.");
  EXPECT_EQ(permission_question("a.example", {K::Microphone}), "a.example wants to use your microphone.");
  EXPECT_EQ(permission_question("a.example", {K::ScreenCapture}), "a.example wants to use your screen.");
  EXPECT_EQ(permission_question("a.example", {K::Location}), "a.example wants to know your location.");
  EXPECT_EQ(permission_question("a.example", {K::ClipboardRead}), "a.example wants to read your clipboard.");
  EXPECT_EQ(permission_question("idp.example", {K::StorageAccess}, "app.example"),
            "idp.example wants to use its cookies and site data while you are on app.example.");
}

TEST(SpellCheckingTest, LanguagesFromTheLocaleVariables) {
  using Env = std::map<std::string, std::string>;
  // LANGUAGE's colon list comes first and encodings and @ modifiers are cut off. An empty LC_ALL
  // is passed over, so LC_MESSAGES and then LANG are used. C, POSIX and values that do not look
  // like a locale are dropped, and en_US is the answer when nothing usable remains.
  const std::pair<Env, std::vector<std::string>> cases[] = {
      {{}, {"en_US"}},
      {{{"LANG", "C.UTF-8"}}, {"en_US"}},
      {{{"LANG", "POSIX"}, {"LC_ALL", "C"}}, {"en_US"}},
      {{{"LANG", "de_DE.UTF-8"}}, {"de_DE"}},
      {{{"LANG", "de_DE.UTF-8@euro"}}, {"de_DE"}},
      {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr_FR:en_GB:de_DE"}}, {"fr_FR", "en_GB", "de_DE"}},
      {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "pt_BR.UTF-8"}, {"LC_ALL", ""}}, {"pt_BR", "en_US"}},
      {{{"LANGUAGE", "::"}, {"LANG", "nl_NL"}}, {"nl_NL"}},
      {{{"LANG", "../../etc/x"}, {"LANGUAGE", "a b"}}, {"en_US"}},
  };
  for (const auto& [env, expected] : cases) {
    // Absent names give nullopt, so an unset variable differs from one set to the empty string.
    auto lookup = [&env](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(spell_checking_languages(lookup), expected) << ::testing::PrintToString(env);
  }
}

}  // namespace
}  // namespace vesk
