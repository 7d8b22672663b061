// Decoding through the engine and the C interface: determinism, the end conditions, the
// caller's buffer, sentence splitting, failures and two threads on one handle.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/translate/nllb/NllbFixtures.h"
#include "translate/nllb/Engine.h"
#include "translate/nllb/NllbError.h"
#include "translate/nllb/nllb.h"

namespace lumenote::test {
namespace {

using nllb::Engine;

// Three English sentences; the last one has no end mark.
const std::vector<std::string> kSentences = {"How was your day at work today?",
                                             "The radio station plays jazz every evening after the news.",
                                             "Please turn down the volume"};

// Gives the C call a buffer of size bytes plus 8 guard '#' bytes, checks the result code and that
// the guard bytes are untouched, and returns the text up to the first NUL. Because the buffer
// starts as '#', a failing call is expected to leave an empty string at its start.
std::string Translate(void* handle, const std::string& text, int size = 1024, const char* src = "eng_Latn",
                      const char* tgt = "fra_Latn", int expected_result = NLLB_OK) {
  std::string buffer(size + 8, '#');
  EXPECT_EQ(nllb_translate(handle, text.c_str(), src, tgt, buffer.data(), size), expected_result);
  EXPECT_EQ(buffer.substr(size), "########") << "wrote past a buffer of " << size;
  return buffer.c_str();
}

// Both generated models are built once for the whole suite in SetUpTestSuite and freed in
// TearDownTestSuite. Every test reads them through these static pointers.
class NllbTranslate : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    model_ = new TGeneratedModel(TinyModel("int8"));
    // End tokens made likely, so that hypotheses end before the length bound.
    ending_ = new TGeneratedModel(GeneratedNllbModel("int8", "--eos-scale 6"));
  }
  static void TearDownTestSuite() {
    delete model_;
    delete ending_;
  }
  static TGeneratedModel* model_;
  static TGeneratedModel* ending_;
};
TGeneratedModel* NllbTranslate::model_ = nullptr;
TGeneratedModel* NllbTranslate::ending_ = nullptr;

TEST_F(NllbTranslate, HypothesesEndWithTheEndTokenOrTheLengthBound) {
  Engine plain(model_->folder, model_->spm, 2);
  Engine ending(ending_->folder, ending_->spm, 2);
  const int fra = plain.TokenId("fra_Latn");
  bool some_ended_early = false;
  for (const auto& sentence : kSentences) {
    SCOPED_TRACE(sentence);
    const auto source = plain.SourceIds(sentence, plain.TokenId("eng_Latn"));
    // At least the language token, one text token and the end token.
    ASSERT_GE(source.size(), 3u);
    EXPECT_EQ(source.front(), plain.TokenId("eng_Latn"));
    EXPECT_EQ(source.back(), plain.EndId());
    const auto tokens = plain.Generate(source, fra);
    EXPECT_EQ(tokens, plain.Generate(source, fra)) << "not deterministic";
    // 256 positions count the language token; the end token is not returned.
    EXPECT_LE(tokens.size(), 255u);
    EXPECT_EQ(std::count(tokens.begin(), tokens.end(), plain.EndId()), 0);
    nllb::SearchOptions shorter;
    shorter.max_length = 6;
    // A bound of 6 includes the language token, so at most 5 tokens come back.
    EXPECT_LE(plain.Generate(source, fra, shorter).size(), 5u);

    const auto ended = ending.Generate(ending.SourceIds(sentence, ending.TokenId("eng_Latn")), fra);
    EXPECT_EQ(std::count(ended.begin(), ended.end(), ending.EndId()), 0);
    // With end tokens made likely, at least one of the three sentences must stop before the
    // 255-token bound.
    some_ended_early = some_ended_early || ended.size() < 255;
  }
  EXPECT_TRUE(some_ended_early);
}

TEST_F(NllbTranslate, LongInputIsCutKeepingTheEndToken) {
  Engine engine(model_->folder, model_->spm, 1);
  std::string text;
  // 400 repetitions give well over 1100 tokens. The source must be cut to 1024 ids that still
  // start with the language token and end with the end token.
  for (int i = 0; i < 400; ++i) text += "jazz radio evening news ";
  ASSERT_GT(engine.Tokenize(text).size(), 1100u);
  const auto source = engine.SourceIds(text, engine.TokenId("eng_Latn"));
  ASSERT_EQ(source.size(), 1024u);
  EXPECT_EQ(source.front(), engine.TokenId("eng_Latn"));
  EXPECT_EQ(source.back(), engine.EndId());
}

TEST_F(NllbTranslate, CInterfaceTranslatesSentenceBySentenceIntoTheBuffer) {
  void* handle = nllb_init(model_->folder.c_str(), model_->spm.c_str());
  ASSERT_NE(handle, nullptr);
  const auto first = Translate(handle, kSentences[0]);
  const auto second = Translate(handle, kSentences[1]);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(Translate(handle, kSentences[0]), first);
  // The two spaces between sentences are not kept: French sentences are joined by one space. The
  // 4096-byte buffer keeps the result from being cut.
  const auto both = Translate(handle, kSentences[0] + "  " + kSentences[1], 4096);
  EXPECT_EQ(both, first + " " + second);
  // In the default 1024-byte buffer, 1023 bytes are usable and a character has at most 4 bytes.
  // The cut therefore drops at most 3 bytes, so at least min(full size, 1020) bytes remain.
  const auto both_cut = Translate(handle, kSentences[0] + "  " + kSentences[1]);
  EXPECT_EQ(both.compare(0, both_cut.size(), both_cut), 0);
  EXPECT_GE(both_cut.size(), std::min<size_t>(both.size(), 1020));
  // Smaller buffers get a prefix cut between characters, never past their end.
  for (int size : {1, 2, 7, 64, 300}) {
    const auto cut = Translate(handle, kSentences[0], size);
    // The terminator takes one byte, so a buffer of 1 gives "" and a buffer of 7 gives at most 6
    // bytes.
    EXPECT_LT(cut.size(), static_cast<size_t>(size));
    EXPECT_EQ(first.compare(0, cut.size(), cut), 0);
  }
  // Empty and blank-only input give empty text with NLLB_OK.
  EXPECT_EQ(Translate(handle, ""), "");
  EXPECT_EQ(Translate(handle, " \n\t "), "");
  nllb_uninit(handle);
}

TEST_F(NllbTranslate, ChineseAndJapaneseSentencesAreJoinedWithoutASpace) {
  void* handle = nllb_init(model_->folder.c_str(), model_->spm.c_str());
  ASSERT_NE(handle, nullptr);
  const std::string two = kSentences[0] + " " + kSentences[1];
  for (const char* target : {"zho_Hans", "zho_Hant", "yue_Hant", "jpn_Jpan", "kor_Hang", "fra_Latn"}) {
    SCOPED_TRACE(target);
    const auto first = Translate(handle, kSentences[0], 4096, "eng_Latn", target);
    const auto second = Translate(handle, kSentences[1], 4096, "eng_Latn", target);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    // Only kor_Hang and fra_Latn join with a space. The Chinese, Cantonese and Japanese targets
    // join sentences directly.
    const bool spaced = std::string(target) == "kor_Hang" || std::string(target) == "fra_Latn";
    EXPECT_EQ(Translate(handle, two, 4096, "eng_Latn", target), first + (spaced ? " " : "") + second);
  }
  nllb_uninit(handle);
}

TEST_F(NllbTranslate, RefusedCodesAndBadArgumentsReturnTheirFailure) {
  void* handle = nllb_init(model_->folder.c_str(), model_->spm.c_str());
  ASSERT_NE(handle, nullptr);
  // Tokens of the vocabulary that are no language of NLLB-200 are refused like unknown codes.
  struct Case {
    const char* src;
    const char* tgt;
    int result;
  } cases[] = {
      {"xxx_Latn", "fra_Latn", NLLB_UNKNOWN_SOURCE_LANGUAGE}, {"eng_Latn", "", NLLB_UNKNOWN_TARGET_LANGUAGE},
      {"</s>", "fra_Latn", NLLB_UNKNOWN_SOURCE_LANGUAGE},     {"eng_Latn", "<mask>", NLLB_UNKNOWN_TARGET_LANGUAGE},
      {"<unk>", "fra_Latn", NLLB_UNKNOWN_SOURCE_LANGUAGE},    {"eng_Latn", "madeupword0", NLLB_UNKNOWN_TARGET_LANGUAGE},
      {"eng_latn", "fra_Latn", NLLB_UNKNOWN_SOURCE_LANGUAGE},
  };
  // Stderr is captured so that the messages printed for the refused calls can be checked.
  testing::internal::CaptureStderr();
  // Each call must return its own code and leave empty text. "eng_latn" shows that codes are
  // matched case-sensitively.
  for (const Case& c : cases) EXPECT_EQ(Translate(handle, kSentences[0], 1024, c.src, c.tgt, c.result), "") << c.src << " > " << c.tgt;
  // A null handle gives NLLB_FAILED and a "null handle" message.
  EXPECT_EQ(Translate(nullptr, kSentences[0], 1024, "eng_Latn", "fra_Latn", NLLB_FAILED), "");
  const auto messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("unknown source language code \"xxx_Latn\""), std::string::npos) << messages;
  EXPECT_NE(messages.find("unknown target language code \"<mask>\""), std::string::npos) << messages;
  EXPECT_NE(messages.find("null handle"), std::string::npos) << messages;
  // Blanks around a code are ignored, as the component passes codes as stored.
  EXPECT_EQ(Translate(handle, kSentences[0], 1024, " eng_Latn ", "fra_Latn "), Translate(handle, kSentences[0]));
  nllb_uninit(handle);
}

TEST_F(NllbTranslate, TheThreadCountChangesNothingButTheSpeed) {
  void* handle = nllb_init(model_->folder.c_str(), model_->spm.c_str());
  ASSERT_NE(handle, nullptr);
  const auto all = Translate(handle, kSentences[1]);
  // Thread counts of 1, 2 and 64, and also 0 and -3, are all accepted. Each must give NLLB_OK and
  // the same bytes as nllb_translate.
  for (int threads : {1, 2, 64, 0, -3}) {
    std::string buffer(1024, '\0');
    EXPECT_EQ(nllb_translate_threads(handle, kSentences[1].c_str(), "eng_Latn", "fra_Latn", buffer.data(), 1024,
                                     threads),
              NLLB_OK);
    EXPECT_EQ(buffer.c_str(), all) << threads << " threads";
  }
  nllb_uninit(handle);
}

TEST_F(NllbTranslate, TwoThreadsShareOneHandle) {
  void* handle = nllb_init(model_->folder.c_str(), model_->spm.c_str());
  ASSERT_NE(handle, nullptr);
  std::vector<std::string> expected;
  for (const auto& s : kSentences) expected.push_back(Translate(handle, s));
  // Each thread translates the three sentences twice, starting at offset t. Thread t's result i
  // must equal expected[(i mod 3 + t) mod 3]; for thread 1 and i = 4 that is expected[2]. The
  // check runs only after both joins, so the threads share only the handle.
  std::vector<std::vector<std::string>> got(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < kSentences.size(); ++i)
          got[t].push_back(Translate(handle, kSentences[(i + t) % kSentences.size()]));
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 2; ++t)
    for (size_t i = 0; i < got[t].size(); ++i)
      EXPECT_EQ(got[t][i], expected[(i % kSentences.size() + t) % kSentences.size()]) << "thread " << t;
  nllb_uninit(handle);
}

// Whether some n tokens occur twice in tokens.
bool RepeatsAnNgram(const std::vector<int>& tokens, size_t n) {
  // Compares every pair of start positions i < j, including overlapping windows, so {1,1,1,1,1}
  // repeats a 4-gram at i = 0, j = 1. Fewer than n + 1 tokens never repeat.
  for (size_t i = 0; i + n <= tokens.size(); ++i)
    for (size_t j = i + 1; j + n <= tokens.size(); ++j)
      if (std::equal(tokens.begin() + i, tokens.begin() + i + n, tokens.begin() + j)) return true;
  return false;
}

TEST_F(NllbTranslate, GuardsCutALoopingDecodingAndOffItIsTheEngineAsBefore) {
  Engine engine(model_->folder, model_->spm, 2);
  const int fra = engine.TokenId("fra_Latn");
  // The C defaults are copied into TranslationGuards in field order: length ratio, extra length,
  // and no-repeat n-gram size.
  const nllb_guard_params defaults = nllb_default_guard_params();
  const nllb::TranslationGuards guards{defaults.max_length_ratio, defaults.max_length_extra,
                                       defaults.no_repeat_ngram_size};
  for (const auto& sentence : kSentences) {
    SCOPED_TRACE(sentence);
    const auto source = engine.SourceIds(sentence, engine.TokenId("eng_Latn"));
    const auto plain = engine.Generate(source, fra);
    // The random-weight model must repeat a 4-gram when unguarded; otherwise the guards would have
    // nothing to cut.
    EXPECT_TRUE(RepeatsAnNgram(plain, 4)) << "the random model loops";
    auto guarded = engine.Generate(source, fra, engine.GuardedOptions(static_cast<int>(source.size()), guards));
    EXPECT_LE(guarded.size(), 2 * source.size() + 10);
    EXPECT_LT(guarded.size(), plain.size());
    guarded.insert(guarded.begin(), fra);  // the block counts the target prefix too
    EXPECT_FALSE(RepeatsAnNgram(guarded, 4));
  }
  // Through the C interface: no guards is nllb_translate byte for byte; the guards shorten it.
  void* handle = nllb_init(model_->folder.c_str(), model_->spm.c_str());
  ASSERT_NE(handle, nullptr);
  const std::string text = kSentences[0] + " " + kSentences[1];
  // nllb_translate_guarded with nullptr guards must match nllb_translate byte for byte. With the
  // defaults the result must be shorter. A bad code must still give its own failure code.
  const std::string plain = Translate(handle, text);
  std::string unguarded(1024, '\0'), guarded(1024, '\0');
  EXPECT_EQ(nllb_translate_guarded(handle, text.c_str(), "eng_Latn", "fra_Latn", unguarded.data(), 1024, 2, nullptr),
            NLLB_OK);
  EXPECT_EQ(nllb_translate_guarded(handle, text.c_str(), "eng_Latn", "fra_Latn", guarded.data(), 1024, 2, &defaults),
            NLLB_OK);
  EXPECT_EQ(std::string(unguarded.c_str()), plain);
  EXPECT_LT(std::string(guarded.c_str()).size(), plain.size());
  EXPECT_EQ(nllb_translate_guarded(handle, text.c_str(), "xxx_Xxxx", "fra_Latn", guarded.data(), 1024, 2, &defaults),
            NLLB_UNKNOWN_SOURCE_LANGUAGE);
  nllb_uninit(handle);
}

}  // namespace
}  // namespace lumenote::test
