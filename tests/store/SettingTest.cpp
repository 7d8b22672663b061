/*
 * Tests TSetting, which holds display and translation settings and reads and writes them as a JSON
 * settings file. Save writes a UTF-8 byte order mark and compact JSON with members in a fixed
 * order. Load requires FontSize, FontColor and TranscribeBufferDuration, throwing a runtime_error
 * with a set message when one is missing or not convertible, and only then reads the optional
 * members, leaving any that are absent or of the wrong type unchanged. NonDefaultSetting and
 * ExpectSame let each test see which fields a Load changed; the last test covers lookups between
 * language display names and codes.
 */
#include "store/Setting.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace lumenote {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// The exact bytes Save writes for defaults after the byte order mark, with colours as unsigned
// 32-bit decimals.
constexpr const char* kDefaultsJson =
    R"({"FontSize":24,"FontColor":4294967040,"TranscribeBufferDuration":7,)"
    R"("SourceLang":"eng_Latn","TargetLang":"zho_Hans","TranslationTH":18,)"
    R"("TransFontSize":24,"TransFontColor":4294309365})";

// Every field set away from its default, colours with the top bit set.
TSetting NonDefaultSetting() {
  TSetting setting;
  setting.SetFontSize(40);
  // 0x80000001 exceeds the signed 32-bit maximum, so a signed write would come out negative.
  setting.SetFontColor(0x80000001);
  setting.SetTranscribeBufferDuration(12);
  setting.SetSourceLang("fra_Latn");
  setting.SetTargetLang("deu_Latn");
  setting.SetTranslationTh(5);
  setting.SetTransFontSize(17);
  setting.SetTransFontColor(0xFFFFFFFF);
  return setting;
}

void ExpectSame(const TSetting& a, const TSetting& b) {
  EXPECT_EQ(a.FontSize(), b.FontSize());
  EXPECT_EQ(a.FontColor(), b.FontColor());
  EXPECT_EQ(a.TranscribeBufferDuration(), b.TranscribeBufferDuration());
  EXPECT_EQ(a.SourceLang(), b.SourceLang());
  EXPECT_EQ(a.TargetLang(), b.TargetLang());
  EXPECT_EQ(a.TranslationTh(), b.TranslationTh());
  EXPECT_EQ(a.TransFontSize(), b.TransFontSize());
  EXPECT_EQ(a.TransFontColor(), b.TransFontColor());
}

TEST(SettingFile, DefaultsAreWrittenByteForByteAndReadBackByPythonAndLoad) {
  TempDir dir;
  const auto file = dir / "Setting.json";
  TSetting().Save(file);

  // The whole file is compared, so member order, spacing and number forms are all fixed.
  EXPECT_EQ(ReadFileBytes(file), std::string("\xEF\xBB\xBF") + kDefaultsJson);

  // Python's json module sees the same members, values and order.
  std::string python;
  // python3 opens the file with utf-8-sig, which drops the byte order mark, and prints it again
  // compactly; the command must exit 0.
  ASSERT_EQ(test::RunCommand("/usr/bin/python3 -c \"import json,sys; "
                             "print(json.dumps(json.load(open(sys.argv[1], encoding='utf-8-sig')),"
                             " separators=(',', ':')))\" '" + file.string() + "'",
                             &python),
            0);
  // print adds a trailing newline, so matching text shows the same members, values and order.
  EXPECT_EQ(python, std::string(kDefaultsJson) + "\n");

  // Starting from non-default values forces Load to overwrite every field to match the defaults.
  TSetting loaded = NonDefaultSetting();
  loaded.Load(file);
  ExpectSame(loaded, TSetting());
}

TEST(SettingFile, SaveAndLoadRoundTripIncludingTopBitColours) {
  TempDir dir;
  const auto file = dir / "Setting.json";
  const TSetting saved = NonDefaultSetting();
  saved.Save(file);
  // 0xFFFFFFFF is written as 4294967295, not as a negative number.
  EXPECT_NE(ReadFileBytes(file).find("\"TransFontColor\":4294967295"), std::string::npos);
  TSetting loaded;
  loaded.Load(file);
  ExpectSame(loaded, saved);
}

TEST(SettingFile, LoadsTheSameWithAndWithoutByteOrderMark) {
  TempDir dir;
  const std::string body =
      R"({"FontSize":30,"FontColor":4278190335,"TranscribeBufferDuration":9,"SourceLang":"jpn_Jpan"})";
  for (const std::string prefix : {"", "\xEF\xBB\xBF"}) {
    WriteFileBytes(dir / "s.json", prefix + body);
    TSetting setting;
    setting.Load(dir / "s.json");
    EXPECT_EQ(setting.FontSize(), 30) << "BOM: " << !prefix.empty();
    // 4278190335 is 0xFF0000FF: 0xFF000000 is 4278190080 plus 255.
    EXPECT_EQ(setting.FontColor(), 0xFF0000FFu);
    EXPECT_EQ(setting.TranscribeBufferDuration(), 9);
    EXPECT_EQ(setting.SourceLang(), "jpn_Jpan");
  }
}

TEST(SettingFile, OnlyRequiredMembersKeepTheOtherDefaults) {
  TempDir dir;
  WriteFileBytes(dir / "s.json", R"({"FontSize":20,"FontColor":1,"TranscribeBufferDuration":3})");
  // Starting non-default shows which members Load leaves alone.
  TSetting setting = NonDefaultSetting();
  setting.Load(dir / "s.json");
  EXPECT_EQ(setting.FontSize(), 20);
  EXPECT_EQ(setting.FontColor(), 1u);
  EXPECT_EQ(setting.TranscribeBufferDuration(), 3);
  EXPECT_EQ(setting.SourceLang(), "fra_Latn");  // kept, not reset to the default
  EXPECT_EQ(setting.TransFontColor(), 0xFFFFFFFFu);
}

TEST(SettingFile, RequiredMemberErrorsNameTheMemberAndKeepEarlierValues) {
  struct Case {
    const char* json;
    const char* message;
    int32_t fontSizeAfter;
  };
  // fontSizeAfter shows what was assigned before the throw: members are read FontSize, FontColor,
  // TranscribeBufferDuration, so a bad FontSize leaves 40, while a later failure comes after
  // FontSize became 20. FontColor -1 and 4294967296 lie outside the unsigned 32-bit range.
  const Case cases[] = {
      {R"({"FontColor":1,"TranscribeBufferDuration":3})", "Value 'FontSize' not found", 40},
      {R"({"FontSize":20,"TranscribeBufferDuration":3})", "Value 'FontColor' not found", 20},
      {R"({"FontSize":20,"FontColor":1})", "Value 'TranscribeBufferDuration' not found", 20},
      {R"({"FontSize":"20","FontColor":1,"TranscribeBufferDuration":3})",
       "Conversion from JSON string to Integer is not supported", 40},
      {R"({"FontSize":20.5,"FontColor":1,"TranscribeBufferDuration":3})",
       "Conversion from JSON number to Integer is not supported", 40},
      {R"({"FontSize":20,"FontColor":-1,"TranscribeBufferDuration":3})",
       "Conversion from JSON number to TAlphaColor is not supported", 20},
      {R"({"FontSize":20,"FontColor":4294967296,"TranscribeBufferDuration":3})",
       "Conversion from JSON number to TAlphaColor is not supported", 20},
      {R"({"FontSize":20,"FontColor":1,"TranscribeBufferDuration":[3]})",
       "Conversion from JSON array to Integer is not supported", 20},
  };
  TempDir dir;
  for (const auto& c : cases) {
    WriteFileBytes(dir / "s.json", c.json);
    TSetting setting = NonDefaultSetting();
    try {
      setting.Load(dir / "s.json");
      ADD_FAILURE() << "no error for " << c.json;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message) << c.json;
    }
    EXPECT_EQ(setting.FontSize(), c.fontSizeAfter) << c.json;
    // TranslationTh stays 5 in every case because the optional members are not reached once a
    // required one throws.
    EXPECT_EQ(setting.TranslationTh(), 5) << "optional members are read after the required ones";
  }
}

TEST(SettingFile, OptionalMembersOfTheWrongTypeKeepTheirValues) {
  TempDir dir;
  WriteFileBytes(dir / "s.json",
                 R"({"FontSize":20,"FontColor":1,"TranscribeBufferDuration":3,)"
                 R"("SourceLang":{"code":"rus_Cyrl"},"TargetLang":"spa_Latn",)"
                 R"("TranslationTH":"30","TransFontSize":33,"TransFontColor":-5})");
  TSetting setting = NonDefaultSetting();
  setting.Load(dir / "s.json");
  EXPECT_EQ(setting.SourceLang(), "fra_Latn");
  EXPECT_EQ(setting.TargetLang(), "spa_Latn");
  EXPECT_EQ(setting.TranslationTh(), 5);
  EXPECT_EQ(setting.TransFontSize(), 33);
  EXPECT_EQ(setting.TransFontColor(), 0xFFFFFFFFu);

  WriteFileBytes(dir / "s.json",
                 R"({"FontSize":20,"FontColor":1,"TranscribeBufferDuration":3,"SourceLang":[1]})");
  setting.Load(dir / "s.json");
  EXPECT_EQ(setting.SourceLang(), "fra_Latn");
}

TEST(SettingFile, FilesThatAreNotASettingsObjectFail) {
  TempDir dir;
  struct Case {
    const char* bytes;
    const char* message;
  };
  // Empty bytes, a byte order mark alone, truncated JSON, a second value after the object and an
  // invalid UTF-8 byte fail to parse; valid JSON that is not an object gives the typecast error.
  const Case cases[] = {
      {"", "Failed to parse JSON"},
      {"\xEF\xBB\xBF", "Failed to parse JSON"},
      {R"({"FontSize":24,)", "Failed to parse JSON"},
      {R"({"FontSize":24} {})", "Failed to parse JSON"},
      {"{\"SourceLang\":\"\xFF\"}", "Failed to parse JSON"},
      {"[1,2]", "Invalid class typecast"},
  };
  for (const auto& c : cases) {
    WriteFileBytes(dir / "s.json", c.bytes);
    TSetting setting;
    try {
      setting.Load(dir / "s.json");
      ADD_FAILURE() << "no error for " << c.bytes;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message) << c.bytes;
    }
  }
  // A missing file gives EFOpenError, not the parse error.
  EXPECT_THROW(TSetting().Load(dir / "missing.json"), EFOpenError);
}

TEST(SettingFile, SaveReplacesTheFileWholeAndFailsCleanly) {
  TempDir dir;
  const auto file = dir / "Setting.json";
  // The old content is longer than any settings file, so leftover bytes would show if Save
  // overwrote in place instead of replacing the file.
  WriteFileBytes(file, "old content that is longer than the new settings file will ever be......"
                       "....................................................................");
  NonDefaultSetting().Save(file);
  TSetting loaded;
  loaded.Load(file);
  EXPECT_EQ(loaded.FontSize(), 40);
  // Nothing but the settings file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);

  try {
    // Saving into a missing folder throws EFCreateError whose message includes the path.
    TSetting().Save(dir / "no-such-folder" / "Setting.json");
    ADD_FAILURE() << "saving into a missing folder succeeded";
  } catch (const EFCreateError& error) {
    EXPECT_NE(std::string(error.what()).find("no-such-folder"), std::string::npos);
  }
}

TEST(LanguageMap, LooksUpCodesAndDisplayNames) {
  const TSetting setting;
  // Rows are in LangMap order, checked by index below.
  const std::pair<const char*, const char*> rows[] = {
      {"Chinese", "zho_Hans"}, {"Japanese", "jpn_Jpan"}, {"English", "eng_Latn"},
      {"French", "fra_Latn"},  {"Russian", "rus_Cyrl"},  {"Spanish", "spa_Latn"},
      {"Portuguese", "por_Latn"}, {"German", "deu_Latn"}};
  ASSERT_EQ(setting.LangMap().size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(setting.LangMap()[i].first, rows[i].first);
    EXPECT_EQ(setting.GetLangCode(rows[i].first), rows[i].second);
    EXPECT_EQ(setting.GetLangDisplay(rows[i].second), rows[i].first);
  }
  // An unknown code gives an empty display name, while an unknown display name throws EListError.
  EXPECT_EQ(setting.GetLangDisplay("kor_Hang"), "");
  EXPECT_EQ(setting.SourceLangDisplay(), "English");
  EXPECT_EQ(setting.TargetLangDisplay(), "Chinese");
  // Lookup by display name is case-sensitive, so "english" fails like the empty and the unlisted
  // names.
  for (const char* unknown : {"english", "", "Korean"}) {
    try {
      (void)setting.GetLangCode(unknown);
      ADD_FAILURE() << unknown;
    } catch (const EListError& error) {
      EXPECT_STREQ(error.what(), "Item not found");
    }
  }
}

}  // namespace
}  // namespace lumenote
