// The translator component against stand-ins of the nllb library: binding, messages, the
// output buffer contract and the Active life cycle.

#include "translate/FMXNllb.h"

#include "tests/common/TestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

namespace lumenote {
namespace {

using test::TempDir;

// Binds the stub by path and leaves the binding as it found it.
class TranslatorTest : public ::testing::Test {
 protected:
  // Creates a non-empty tokenizer file, a model folder, and a "reject-model" folder whose name
  // makes the stub's nllb_init return NULL. The stub is then bound by its path.
  void SetUp() override {
    std::ofstream(dir / "tokenizer.model") << "spm";
    std::filesystem::create_directory(dir / "model");
    std::filesystem::create_directory(dir / "reject-model");
    SetTranslatorLibraryName(NLLB_STUB_LIBRARY);
  }
  // Unloads and restores the default name so that later suites bind the real library again.
  void TearDown() override {
    UnloadTranslatorLibrary();
    SetTranslatorLibraryName("libnllb.so");
  }

  void Configure(TFMXTranslator& translator, const std::string& model = "model") {
    translator.SetModel((dir / model).string());
    translator.SetSpmModel((dir / "tokenizer.model").string());
  }

  static bool StubMapped() {
    // RTLD_NOLOAD returns a handle only if the library is already mapped and never loads it. The
    // dlclose gives back the reference that this check took.
    void* library = dlopen(NLLB_STUB_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (library != nullptr) dlclose(library);
    return library != nullptr;
  }

  TempDir dir;
};

// Returns the message of an ETranslateError, or "(no exception)" if none was thrown. Any other
// exception type passes through.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ETranslateError& error) {
    return error.what();
  }
  return "(no exception)";
}

// The partial stub lacks nllb_translate. A missing folder, a file given as the folder, or an empty
// path raises the model message. A missing file, a folder given as the file, or an empty path
// raises the spm message. The reject folder makes nllb_init fail.
TEST_F(TranslatorTest, FailedActivationsRaiseTheirMessageAndStayInactive) {
  struct Case {
    const char* library;
    const char* model;
    const char* spm;
    std::string expected;
  } cases[] = {
      {NLLB_PARTIAL_STUB_LIBRARY, "model", "tokenizer.model", "Load nllb_translate failed!"},
      {NLLB_STUB_LIBRARY, "missing-folder", "tokenizer.model", "No model file specified"},
      {NLLB_STUB_LIBRARY, "tokenizer.model", "tokenizer.model", "No model file specified"},
      {NLLB_STUB_LIBRARY, "", "tokenizer.model", "No model file specified"},
      {NLLB_STUB_LIBRARY, "model", "missing.model", "No spm model file specified"},
      {NLLB_STUB_LIBRARY, "model", "model", "No spm model file specified"},
      {NLLB_STUB_LIBRARY, "model", "", "No spm model file specified"},
      {NLLB_STUB_LIBRARY, "reject-model", "tokenizer.model", "Failed to load translate model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected + " / " + c.model + " / " + c.spm);
    // Unloads before changing the name so that each case really binds its own library.
    UnloadTranslatorLibrary();
    SetTranslatorLibraryName(c.library);
    TFMXTranslator translator;
    // An empty name is passed as an empty path, not as the temporary folder itself.
    translator.SetModel(*c.model ? (dir / c.model).string() : "");
    translator.SetSpmModel(*c.spm ? (dir / c.spm).string() : "");
    EXPECT_EQ(MessageOf([&] { translator.SetActive(true); }), c.expected);
    EXPECT_FALSE(translator.Active());
  }
}

TEST_F(TranslatorTest, UnloadableLibraryNamesTheLibraryAndTheLoaderMessage) {
  const std::string name = (dir / "libnllb-missing.so").string();
  SetTranslatorLibraryName(name);
  TFMXTranslator translator;
  Configure(translator);
  const std::string message = MessageOf([&] { translator.SetActive(true); });
  // The message is "Can not load <path> " followed by the loader's reason. The reason must name
  // the file and stay within 256 bytes.
  const std::string prefix = "Can not load " + name + " ";
  ASSERT_EQ(message.substr(0, prefix.size()), prefix);
  const std::string reason = message.substr(prefix.size());
  EXPECT_NE(reason.find("libnllb-missing.so"), std::string::npos) << reason;
  EXPECT_LE(reason.size(), 256u);
  EXPECT_FALSE(translator.Active());
  EXPECT_FALSE(TranslatorLibraryLoaded());
}

TEST_F(TranslatorTest, TranslatePassesTextAndCodesAsStoredWithAZeroedBuffer) {
  TFMXTranslator translator;
  Configure(translator);
  translator.SetActive(true);
  ASSERT_TRUE(translator.Active());
  translator.SetSourceLang(" eng_Latn ");
  translator.SetTargetLang("fra_Latn");
  // The stub's echo shows that the blanks around " eng_Latn " are kept, that the buffer was
  // zero-filled ("clean"), and that its size is 1024.
  EXPECT_EQ(translator.Translate("Hello, wörld"),
            "clean| eng_Latn >fra_Latn|Hello, wörld|handle=1|inits=1|size=1024");
  // An empty text still reaches the library, as an empty string.
  EXPECT_EQ(translator.Translate(""), "clean| eng_Latn >fra_Latn||handle=1|inits=1|size=1024");
}

TEST_F(TranslatorTest, OutputWithoutTerminatorIsReadToTheEndOfTheBuffer) {
  TFMXTranslator translator;
  Configure(translator);
  translator.SetActive(true);
  // The stub fills all 1024 bytes with no terminator, and the translator must return exactly those
  // 1024 bytes.
  EXPECT_EQ(translator.Translate("fill"), std::string(1024, 'x'));
}

TEST_F(TranslatorTest, AFailureOfTheLibraryIsRaisedNotReturnedAsText) {
  TFMXTranslator translator;
  Configure(translator);
  translator.SetActive(true);
  translator.SetSourceLang("eng_Latn");
  translator.SetTargetLang("xyz_Abcd");
  struct Case {
    const char* text;
    std::string expected;
  } cases[] = {
      {"fail:1", "Unknown source language code eng_Latn"},
      {"fail:2", "Unknown target language code xyz_Abcd"},
      {"fail:3", "Translation failed"},
      {"fail:-1", "Translation failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageOf([&] { translator.Translate(c.text); }), c.expected) << c.text;
  EXPECT_TRUE(translator.Active());
}

TEST_F(TranslatorTest, BlankLanguageCodesFailBeforeTheLibraryIsCalled) {
  TFMXTranslator translator;
  // Default codes are eng_Latn and zho_Hans. Blank or empty codes raise before the library is
  // called. When both codes are blank, the source is reported first.
  EXPECT_EQ(translator.SourceLang(), "eng_Latn");
  EXPECT_EQ(translator.TargetLang(), "zho_Hans");
  Configure(translator);
  translator.SetActive(true);
  translator.SetSourceLang(" \t ");
  // "fill" would return 1024 'x' if the library were reached.
  EXPECT_EQ(MessageOf([&] { translator.Translate("fill"); }), "No Source Lang specified");
  translator.SetSourceLang("eng_Latn");
  translator.SetTargetLang("");
  EXPECT_EQ(MessageOf([&] { translator.Translate("fill"); }), "No Target Lang specified");
  translator.SetSourceLang("");
  EXPECT_EQ(MessageOf([&] { translator.Translate("fill"); }), "No Source Lang specified");
}

TEST_F(TranslatorTest, InactiveTranslatorReturnsEmptyTextWithoutTheLibrary) {
  TFMXTranslator translator;
  // An inactive translator returns "" and never loads the library.
  EXPECT_EQ(translator.Translate("fill"), "");
  EXPECT_FALSE(TranslatorLibraryLoaded());
}

TEST_F(TranslatorTest, ActiveTrueFalseTrueReleasesAndBindsTheLibraryAgain) {
  TFMXTranslator translator;
  Configure(translator);
  translator.SetActive(true);
  translator.SetActive(true);  // unchanged: no second handle
  EXPECT_TRUE(TranslatorLibraryLoaded());
  // The repeated SetActive(true) opened no second handle, so handle and init count are both 1.
  EXPECT_EQ(translator.Translate("a"), "clean|eng_Latn>zho_Hans|a|handle=1|inits=1|size=1024");

  translator.SetActive(false);
  EXPECT_FALSE(translator.Active());
  EXPECT_FALSE(TranslatorLibraryLoaded());
  // Deactivating must release the library until it is no longer mapped, which the stub's counter
  // shows after reactivating.
  EXPECT_FALSE(StubMapped());

  translator.SetActive(true);
  EXPECT_TRUE(translator.Active());
  // A library that had stayed mapped would count this as its second init.
  EXPECT_EQ(translator.Translate("b"), "clean|eng_Latn>zho_Hans|b|handle=1|inits=1|size=1024");
}

TEST_F(TranslatorTest, DestroyingAnActiveTranslatorClosesItsHandleAndReleasesTheLibrary) {
  {
    TFMXTranslator translator;
    Configure(translator);
    translator.SetActive(true);
    ASSERT_TRUE(StubMapped());
  }
  // The stub's handle is heap memory: LeakSanitizer reports it if nllb_uninit was skipped.
  EXPECT_FALSE(TranslatorLibraryLoaded());
  EXPECT_FALSE(StubMapped());
}

TEST_F(TranslatorTest, LibraryStaysBoundWhileAnotherTranslatorHoldsAHandle) {
  TFMXTranslator first;
  TFMXTranslator second;
  Configure(first);
  Configure(second);
  first.SetActive(true);
  second.SetActive(true);
  first.SetActive(false);
  // The library stays loaded as long as any translator holds a handle, and it is unloaded only
  // after the last one closes. The second translator got handle 2 from the same mapped copy.
  EXPECT_TRUE(TranslatorLibraryLoaded());
  EXPECT_EQ(second.Translate("still here"),
            "clean|eng_Latn>zho_Hans|still here|handle=2|inits=2|size=1024");
  second.SetActive(false);
  EXPECT_FALSE(TranslatorLibraryLoaded());
}

TEST_F(TranslatorTest, LoadTranslatorLibraryBindsOnceAndUnloadReleases) {
  LoadTranslatorLibrary();
  // A second load does not stack, so a single unload leaves the stub unmapped.
  LoadTranslatorLibrary();
  EXPECT_TRUE(TranslatorLibraryLoaded());
  UnloadTranslatorLibrary();
  EXPECT_FALSE(TranslatorLibraryLoaded());
  EXPECT_FALSE(StubMapped());
}

}  // namespace
}  // namespace lumenote
