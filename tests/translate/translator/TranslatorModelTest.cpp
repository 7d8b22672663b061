// The translator component with the real nllb library and generated random-weight models.

#include "translate/FMXNllb.h"

#include "tests/common/TestSupport.h"
#include "tests/translate/GeneratedModel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace lumenote {
namespace {

// Each test is run for each weight type. Without the nllb library in the build every test skips.
// Otherwise the default library name is bound, and TearDown unloads it so that each test starts
// unbound.
class TranslatorModelTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
#ifndef LUMENOTE_HAVE_NLLB
    GTEST_SKIP() << "the nllb library is not part of this build";
#endif
    SetTranslatorLibraryName("libnllb.so");
  }
  void TearDown() override { UnloadTranslatorLibrary(); }

  // Every setting is stored before SetActive(true), because activation is where the model and
  // tokenizer are loaded and where a bad folder raises.
  static void Open(TFMXTranslator& translator, const test::TGeneratedModel& model) {
    translator.SetModel(model.folder.string());
    translator.SetSpmModel(model.spm.string());
    translator.SetSourceLang("eng_Latn");
    translator.SetTargetLang("fra_Latn");
    translator.SetActive(true);
  }
};

// Reads the length from each lead byte: below 0x80 means 1 byte, 110xxxxx 2, 1110xxxx 3, 11110xxx
// 4, and anything else is refused. For 0xE4, 0xE4 >> 4 is 14, so 3 bytes. Every following byte
// must be 10xxxxxx, and a sequence cut off by the end fails.
bool IsWholeUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3
                               : lead >> 3 == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

TEST_P(TranslatorModelTest, ActivatesAndTranslatesDeterministically) {
  const auto model = test::GeneratedNllbModel(GetParam());
  TFMXTranslator translator;
  Open(translator, model);
  ASSERT_TRUE(translator.Active());
  const std::string text = "The radio station plays jazz every evening. How was your day?";
  const std::string first = translator.Translate(text);
  EXPECT_FALSE(first.empty());
  // The result must fit the 1024-byte buffer with its terminator.
  EXPECT_LE(first.size(), 1023u);
  EXPECT_TRUE(IsWholeUtf8(first));
  EXPECT_EQ(translator.Translate(text), first);

  // A second handle on the same folder gives the same result.
  TFMXTranslator other;
  Open(other, model);
  EXPECT_EQ(other.Translate(text), first);
}

INSTANTIATE_TEST_SUITE_P(Dtypes, TranslatorModelTest,
                         ::testing::Values("int8", "float16", "float32"));

class TranslatorRealLibraryTest : public TranslatorModelTest {};

TEST_F(TranslatorRealLibraryTest, ActiveTrueFalseTrueRebindsAndTranslatesTheSame) {
  const auto model = test::GeneratedNllbModel("int8");
  TFMXTranslator translator;
  Open(translator, model);
  const std::string before = translator.Translate("Good evening and welcome to the news.");
  // Deactivating the last translator unloads the library, and reactivating binds it again with the
  // same result.
  translator.SetActive(false);
  EXPECT_FALSE(TranslatorLibraryLoaded());
  translator.SetActive(true);
  EXPECT_TRUE(TranslatorLibraryLoaded());
  EXPECT_EQ(translator.Translate("Good evening and welcome to the news."), before);
}

TEST_F(TranslatorRealLibraryTest, LoopGuardsShortenALoopingTranslationAndOffChangeNothing) {
  const auto model = test::GeneratedNllbModel("int8");
  TFMXTranslator translator;
  Open(translator, model);
  // Loop guards are off by default. Turning them on must shorten the looping output, and turning
  // them off again must restore the plain text exactly.
  ASSERT_TRUE(TFMXTranslator::LoopGuardsAvailable());
  const std::string text = "Good evening and welcome to the news.";
  const std::string plain = translator.Translate(text);
  translator.SetLoopGuards(true);
  const std::string guarded = translator.Translate(text);
  EXPECT_LT(guarded.size(), plain.size()) << "the random model loops to the length bound";
  translator.SetLoopGuards(false);
  EXPECT_EQ(translator.Translate(text), plain);
}

TEST_F(TranslatorRealLibraryTest, FolderThatIsNoModelFailsToLoad) {
  const auto model = test::GeneratedNllbModel("int8");
  // An empty temporary folder passes the checks made before the library is called. The library's
  // refusal then raises "Failed to load translate model" and leaves the translator inactive.
  test::TempDir empty;
  TFMXTranslator translator;
  translator.SetModel(empty.path().string());
  translator.SetSpmModel(model.spm.string());
  try {
    translator.SetActive(true);
    FAIL() << "activation succeeded";
  } catch (const ETranslateError& error) {
    EXPECT_STREQ(error.what(), "Failed to load translate model");
  }
  EXPECT_FALSE(translator.Active());
}

// The target's way of joining sentences comes through the component: none for Chinese and
// Japanese (the default target is zho_Hans), a space otherwise.
TEST_F(TranslatorRealLibraryTest, ChineseAndJapaneseSentencesAreJoinedWithoutASpace) {
  const auto model = test::GeneratedNllbModel("int8", "--eos-scale 6");
  TFMXTranslator translator;
  Open(translator, model);
  const std::string first = "How was your day at work today?";
  const std::string second = "Please turn down the volume.";
  for (const char* target : {"zho_Hans", "jpn_Jpan", "fra_Latn"}) {
    SCOPED_TRACE(target);
    translator.SetTargetLang(target);
    const std::string a = translator.Translate(first);
    const std::string b = translator.Translate(second);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    // The first part must lie well inside the buffer, or the join could not be seen. The combined
    // output may still be cut, so only a prefix of at least min(expected size, 1020) bytes is
    // compared.
    ASSERT_LT(a.size(), 1000u) << "the junction must lie inside the 1024-byte buffer";
    const std::string expected = a + (std::string(target) == "fra_Latn" ? " " : "") + b;
    const std::string both = translator.Translate(first + " " + second);
    EXPECT_EQ(both, expected.substr(0, both.size()));
    EXPECT_GE(both.size(), std::min<std::size_t>(expected.size(), 1020));
  }
}

// A code the library refuses raises instead of giving an empty translation.
TEST_F(TranslatorRealLibraryTest, RefusedLanguageCodesRaise) {
  const auto model = test::GeneratedNllbModel("int8");
  TFMXTranslator translator;
  Open(translator, model);
  // Each case sets both codes on the same active translator. The refused code must raise with a
  // message naming it, not give empty text.
  struct Case {
    const char* source;
    const char* target;
    const char* message;
  } cases[] = {
      {"eng_Latn", "zh", "Unknown target language code zh"},
      {"english", "zho_Hans", "Unknown source language code english"},
      {"eng_Latn", "<unk>", "Unknown target language code <unk>"},
      {"</s>", "fra_Latn", "Unknown source language code </s>"},
  };
  for (const Case& c : cases) {
    translator.SetSourceLang(c.source);
    translator.SetTargetLang(c.target);
    try {
      translator.Translate("Good evening.");
      ADD_FAILURE() << c.message << ": no exception";
    } catch (const ETranslateError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

// Runs the reference in its text mode from eng_Latn to fra_Latn and returns the "text" field of
// its JSON output. The text goes inside single quotes, so the texts passed here contain none. A
// non-zero exit is recorded as a failure before the parse.
std::string ReferenceTranslation(const test::TGeneratedModel& model, const std::string& text) {
  std::string output;
  const std::string command =
      std::string(test::kPython) + " '" +
      (test::SourceDir() / "tests/translate/reference/nllb_reference.py").string() +
      "' --model '" + model.folder.string() + "' --spm '" + model.spm.string() + "' --text '" +
      text + "' --source-lang eng_Latn --target-lang fra_Latn";
  EXPECT_EQ(test::RunCommand(command, &output), 0) << output;
  return nlohmann::json::parse(output)["text"];
}

// The whole stack (component, library, tokenizer, engine, detokenizer) against the NumPy
// reference, which tokenises with Debian's spm_encode and decodes on its own. A float32 model
// with a heavy </s> row, so that sentences end early, one of them at once with nothing to say.
TEST_F(TranslatorRealLibraryTest, TranslationsMatchTheNumpyReference) {
  // An end-token scale of 20 makes sentences end early.
  const auto model = test::GeneratedNllbModel("float32", "--eos-scale 20");
  TFMXTranslator translator;
  Open(translator, model);
  // German and Chinese texts are also sent with eng_Latn as the source code, and the reference
  // receives the same code.
  for (const std::string text : {"The weather forecast says it will rain tomorrow morning",
                                 "Guten Abend", "这个电台每天晚上新闻之后播放爵士乐"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(translator.Translate(text), ReferenceTranslation(model, text));
  }

  // Nine sentences, translated one by one and joined by spaces, make more text than the
  // 1024-byte buffer holds: the result is cut to whole characters.
  const std::string sentence = "Wo hast du das Auto geparkt?";
  // The expected paragraph is the single-sentence reference repeated nine times with spaces. This
  // holds because each sentence is translated alone and joined by one space for French.
  const std::string one = ReferenceTranslation(model, sentence);
  std::string paragraph = sentence, expected = one;
  for (int i = 1; i < 9; ++i) {
    paragraph += " " + sentence;
    expected += " " + one;
  }
  ASSERT_GT(expected.size(), 1023u) << "the model no longer gives a long enough text";
  const std::string actual = translator.Translate(paragraph);
  EXPECT_EQ(expected.substr(0, actual.size()), actual);
  // Between 1020 and 1023 bytes: 1023 are usable, and at most 3 bytes of a cut character are
  // dropped.
  EXPECT_GE(actual.size(), 1020u);
  EXPECT_LE(actual.size(), 1023u);
  EXPECT_TRUE(IsWholeUtf8(actual));
}

}  // namespace
}  // namespace lumenote
