/*
 * Tests TPreferences, which reads a JSON preferences file into typed entries declared as
 * TPreference constants, each holding a key and a default. A missing file loads as defaults, and
 * Save creates it starting with a UTF-8 byte order mark. Members the program does not know keep
 * their values and order through a save. A value of another type or out of range reads as the
 * default, and a file that fails to load makes Save throw until ResetToDefaults is called.
 */
#include "store/Preferences.h"

#include "store/JsonFile.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace lumenote {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Each constant gives the key and the default returned when the member is absent or unusable.
constexpr TPreference<bool> kGate{"SkipMusicAndSilence", true};
constexpr TPreference<int> kBackoff{"ReconnectMaxSeconds", 60};
constexpr TPreference<double> kSensitivity{"VoiceThreshold", 0.5};
constexpr TPreference<std::string> kDirectory{"DirectoryAddress", "https://example.invalid"};

TEST(PreferencesFile, AMissingFileGivesTheDefaultsAndASaveCreatesIt) {
  TempDir dir;
  TPreferences prefs;
  EXPECT_TRUE(prefs.Load(dir / "Preferences.json"));
  EXPECT_TRUE(prefs.Get(kGate));
  EXPECT_EQ(prefs.Get(kBackoff), 60);
  EXPECT_EQ(prefs.Get(kDirectory), "https://example.invalid");

  prefs.Set(kGate, false);
  prefs.Set(kSensitivity, 0.25);
  prefs.Save();
  TPreferences again;
  ASSERT_TRUE(again.Load(dir / "Preferences.json"));
  EXPECT_FALSE(again.Get(kGate));
  EXPECT_DOUBLE_EQ(again.Get(kSensitivity), 0.25);
  // A saved file starts with the UTF-8 byte order mark.
  EXPECT_EQ(ReadFileBytes(dir / "Preferences.json").substr(0, 3), std::string(kUtf8Bom));
}

TEST(PreferencesFile, UnknownMembersAndTheirOrderSurviveASave) {
  TempDir dir;
  const auto file = dir / "Preferences.json";
  WriteFileBytes(file, R"({"Zeta":{"nested":[1,2]},"ReconnectMaxSeconds":30,"Alpha":"kept"})");
  TPreferences prefs;
  ASSERT_TRUE(prefs.Load(file));
  EXPECT_EQ(prefs.Get(kBackoff), 30);
  prefs.Set(kBackoff, 45);
  prefs.Set(kGate, true);
  prefs.Save();

  // substr(3) skips the byte order mark before parsing; ordered_json keeps members in file order
  // so the order can be checked.
  const nlohmann::ordered_json saved = nlohmann::ordered_json::parse(ReadFileBytes(file).substr(3));
  std::string order;
  for (const auto& [key, value] : saved.items()) order += key + ",";
  // Known members keep their place and a member set for the first time is appended at the end.
  EXPECT_EQ(order, "Zeta,ReconnectMaxSeconds,Alpha,SkipMusicAndSilence,");
  EXPECT_EQ(saved["Zeta"]["nested"][1], 2);
  EXPECT_EQ(saved["ReconnectMaxSeconds"], 45);
}

TEST(PreferencesFile, AValueOfAnotherTypeOrOutOfRangeGivesTheDefault) {
  TempDir dir;
  const auto file = dir / "Preferences.json";
  // 1e12 is beyond the int range, so ReconnectMaxSeconds falls back to 60; the string and the
  // number 7 are of the wrong type.
  WriteFileBytes(file, R"({"SkipMusicAndSilence":"no","ReconnectMaxSeconds":1e12,)"
                       R"("VoiceThreshold":1,"DirectoryAddress":7})");
  TPreferences prefs;
  ASSERT_TRUE(prefs.Load(file));
  EXPECT_TRUE(prefs.Get(kGate));
  EXPECT_EQ(prefs.Get(kBackoff), 60);
  EXPECT_DOUBLE_EQ(prefs.Get(kSensitivity), 1.0);  // an integer is a number too
  EXPECT_EQ(prefs.Get(kDirectory), "https://example.invalid");
}

TEST(PreferencesFile, ABrokenFileIsNeverOverwrittenUntilTheUserResetsIt) {
  TempDir dir;
  const auto file = dir / "Preferences.json";
  // One file is truncated JSON; the other is valid JSON but an array, not an object.
  for (const std::string& broken : {std::string("{\"SkipMusicAndSilence\": fal"), std::string("[1,2]")}) {
    WriteFileBytes(file, broken);
    TPreferences prefs;
    EXPECT_FALSE(prefs.Load(file));
    EXPECT_NE(prefs.LoadError().find("Preferences.json"), std::string::npos) << prefs.LoadError();
    EXPECT_TRUE(prefs.Get(kGate));
    prefs.Set(kGate, false);
    // Save refuses after a failed load, and the broken bytes stay on disk unchanged.
    EXPECT_THROW(prefs.Save(), std::runtime_error);
    EXPECT_EQ(ReadFileBytes(file), broken);

    // After ResetToDefaults, Save may replace the broken file.
    prefs.ResetToDefaults();
    prefs.Set(kGate, false);
    prefs.Save();
    TPreferences again;
    ASSERT_TRUE(again.Load(file));
    EXPECT_FALSE(again.Get(kGate));
  }
}

}  // namespace
}  // namespace lumenote
