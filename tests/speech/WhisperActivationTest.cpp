/*
 * Checks how TFMXWhisper turns its properties into whisper.cpp's whisper_full_params when
 * SetActive(true) loads the model. The tests pin the defaults of a new instance. They check the
 * exact EWhisperError text of each failed activation and that the instance stays inactive after
 * it. They show that properties are read only on a transition to active. They follow, field by
 * field, how default and set properties land in the block read through FullParams, comparing
 * untouched fields with whisper_full_default_params.
 */
#include "speech/FMXWhisper.h"

#include "tests/common/TestSupport.h"
#include "tests/speech/SpeechFixtures.h"

#include <gtest/gtest.h>

namespace lumenote {
namespace {

using namespace lumenote::test;

TEST(WhisperProperties, DefaultsAndInactiveStart) {
  TFMXWhisper w;
  EXPECT_EQ(w.Threads(), 4);
  EXPECT_EQ(w.Processors(), 1);
  EXPECT_EQ(w.TimeOffsetMS(), 0);
  EXPECT_EQ(w.SegmentIndexOffset(), 0);
  EXPECT_EQ(w.AudioDurationMS(), 0);
  // -1 keeps the library's text context, as the parameter tests below show.
  EXPECT_EQ(w.MaxContextToken(), -1);
  // 0 here still becomes max_len 60 in the parameter block.
  EXPECT_EQ(w.MaxSegmentLength(), 0);
  EXPECT_FALSE(w.SplitOnWord());
  EXPECT_EQ(w.BestCandidates(), 0);
  EXPECT_EQ(w.BeamSize(), 0);
  EXPECT_FLOAT_EQ(w.WordTSProbTH(), 0.01f);
  EXPECT_FLOAT_EQ(w.EntropyTH(), 2.4f);
  EXPECT_FLOAT_EQ(w.LogProbTH(), -1.0f);
  EXPECT_FALSE(w.Translate());
  EXPECT_FALSE(w.Diarize());
  EXPECT_FALSE(w.TinyDiarize());
  EXPECT_FALSE(w.NoFallback());
  EXPECT_EQ(w.Language(), "auto");
  EXPECT_EQ(w.Prompt(), "");
  EXPECT_EQ(w.Model(), "");
  EXPECT_EQ(w.InputAudio(), "");
  EXPECT_FALSE(w.UseGPU());
  EXPECT_FALSE(w.FlashAttention());
  EXPECT_EQ(w.OpenvinoEncodeDevice(), "CPU");
  EXPECT_EQ(w.AudioContext(), 0);
  EXPECT_FLOAT_EQ(w.Temperature(), 0.0f);
  EXPECT_FLOAT_EQ(w.TemperatureInc(), 0.2f);
  EXPECT_FALSE(w.Active());
  // Deactivating an instance that never loaded must not throw.
  w.SetActive(false);  // nothing to release
  EXPECT_FALSE(w.Active());
}

// setup prepares a fresh instance from the test model path and a junk file path; message is the
// exact what() text SetActive(true) must throw.
struct FailureCase {
  const char* name;
  void (*setup)(TFMXWhisper&, const std::string& model, const std::string& junk);
  const char* message;
};

TEST(WhisperActivation, FailuresKeepTheInstanceInactive) {
  TempDir dir;
  const std::string model = TestWhisperModel().string();
  const std::string junk = (dir / "junk.bin").string();
  WriteFileBytes(junk, "not a ggml model at all");
  const FailureCase cases[] = {
      {"unknown language", [](TFMXWhisper& w, const std::string& m, const std::string&) {
         w.SetModel(m);
         // The language is lowercased before it is checked, so the message reads xx.
         w.SetLanguage("XX");
       }, "unknown language xx"},
      {"both diarizers", [](TFMXWhisper& w, const std::string& m, const std::string&) {
         w.SetModel(m);
         w.SetDiarize(true);
         w.SetTinyDiarize(true);
       }, "cannot use both diarize and tinydiarize"},
      {"no model", [](TFMXWhisper&, const std::string&, const std::string&) {}, "No model file specified"},
      {"model is a folder", [](TFMXWhisper& w, const std::string&, const std::string&) { w.SetModel("/tmp"); },
       "No model file specified"},
      {"not a model", [](TFMXWhisper& w, const std::string&, const std::string& j) { w.SetModel(j); },
       "failed to initialize whisper context"},
  };
  // Each case gets a new instance so no property leaks between cases; a directory path fails with
  // the same message as no model at all.
  for (const FailureCase& c : cases) {
    TFMXWhisper w;
    c.setup(w, model, junk);
    try {
      w.SetActive(true);
      // Reached only when SetActive(true) returned without throwing.
      ADD_FAILURE() << c.name << ": activated";
    } catch (const EWhisperError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
    // A failed activation leaves Active false, whichever step failed.
    EXPECT_FALSE(w.Active()) << c.name;
  }
}

TEST(WhisperActivation, LoadsOnceAndReleases) {
  TFMXWhisper w;
  w.SetModel(TestWhisperModel().string());
  // Upper-case AUTO is stored in the parameter block as auto.
  w.SetLanguage("AUTO");
  w.SetActive(true);
  ASSERT_TRUE(w.Active());
  EXPECT_STREQ(w.FullParams().language, "auto");
  // Properties are read at activation only: a second true changes nothing, so no failure.
  w.SetLanguage("xx");
  // Already active: the new language xx is not read, so nothing throws and the block keeps auto.
  w.SetActive(true);
  EXPECT_STREQ(w.FullParams().language, "auto");
  w.SetActive(false);
  EXPECT_FALSE(w.Active());
  EXPECT_THROW(w.SetActive(true), EWhisperError);  // now "xx" is read
  w.SetLanguage("De");
  w.SetActive(true);
  // De is lowercased to de.
  EXPECT_STREQ(w.FullParams().language, "de");
}

TEST(WhisperActivation, DefaultPropertiesMapOntoTheParameterBlock) {
  TFMXWhisper w;
  w.SetModel(TestWhisperModel().string());
  w.SetActive(true);
  const whisper_full_params& p = w.FullParams();
  // Library defaults for both strategies, used to check that fields the properties leave unset
  // keep them.
  const whisper_full_params greedy = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  const whisper_full_params beam = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  EXPECT_EQ(p.strategy, WHISPER_SAMPLING_GREEDY);
  EXPECT_FALSE(p.print_realtime);
  EXPECT_TRUE(p.print_progress);
  EXPECT_TRUE(p.print_timestamps);
  EXPECT_FALSE(p.print_special);
  EXPECT_FALSE(p.translate);
  EXPECT_FALSE(p.detect_language);
  // Threads defaults to 4 and is copied into n_threads.
  EXPECT_EQ(p.n_threads, 4);
  // MaxContextToken -1 keeps the library's n_max_text_ctx.
  EXPECT_EQ(p.n_max_text_ctx, greedy.n_max_text_ctx);
  EXPECT_EQ(p.offset_ms, 0);
  EXPECT_EQ(p.duration_ms, 0);
  EXPECT_FALSE(p.token_timestamps);
  EXPECT_FLOAT_EQ(p.thold_pt, 0.01f);
  EXPECT_EQ(p.audio_ctx, 0);
  // MaxSegmentLength 0 becomes max_len 60.
  EXPECT_EQ(p.max_len, 60);
  EXPECT_FALSE(p.split_on_word);
  EXPECT_FALSE(p.debug_mode);
  EXPECT_FALSE(p.tdrz_enable);
  EXPECT_STREQ(p.initial_prompt, "");
  EXPECT_EQ(p.greedy.best_of, greedy.greedy.best_of);
  EXPECT_EQ(p.beam_search.beam_size, beam.beam_search.beam_size);
  EXPECT_FLOAT_EQ(p.temperature_inc, 0.2f);
  EXPECT_FLOAT_EQ(p.temperature, 0.0f);
  EXPECT_FLOAT_EQ(p.entropy_thold, 2.4f);
  EXPECT_FLOAT_EQ(p.logprob_thold, -1.0f);
  EXPECT_FALSE(p.no_timestamps);
  // All four callbacks are set so segments, progress, encoder start and abort checks reach the
  // instance, whose address is passed as user data.
  EXPECT_NE(p.new_segment_callback, nullptr);
  EXPECT_NE(p.progress_callback, nullptr);
  EXPECT_NE(p.encoder_begin_callback, nullptr);
  EXPECT_NE(p.abort_callback, nullptr);
  EXPECT_EQ(p.new_segment_callback_user_data, &w);
  EXPECT_EQ(p.abort_callback_user_data, &w);
  // Fields the mapping does not name keep the library's defaults.
  EXPECT_EQ(p.no_context, greedy.no_context);
  EXPECT_EQ(p.suppress_blank, greedy.suppress_blank);
  EXPECT_FLOAT_EQ(p.no_speech_thold, greedy.no_speech_thold);
  EXPECT_EQ(p.vad, greedy.vad);
  EXPECT_EQ(p.vad_model_path, greedy.vad_model_path);
  EXPECT_FLOAT_EQ(p.vad_params.threshold, greedy.vad_params.threshold);
}

TEST(WhisperActivation, SetPropertiesMapOntoTheParameterBlock) {
  struct Case {
    int beam;
    int best;
    int maxContext;
    bool noFallback;
    whisper_sampling_strategy strategy;
    int beamSize;
    int bestOf;
    int textCtx;
    float temperatureInc;
  };
  const int defaultBeam = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH).beam_search.beam_size;
  const int defaultBest = whisper_full_default_params(WHISPER_SAMPLING_GREEDY).greedy.best_of;
  const int defaultCtx = whisper_full_default_params(WHISPER_SAMPLING_GREEDY).n_max_text_ctx;
  // Per case: beam size, best candidates, context limit and no-fallback in, then the expected
  // strategy, beam_size, best_of, n_max_text_ctx and temperature_inc. Beam 0 and 1 stay greedy and
  // only 2 switches to beam search. A 0 for beam or best keeps the library value, while 1 and 3
  // are copied. Context -1 keeps the library value, while 0 and 64 are copied. NoFallback forces
  // temperature_inc to 0 despite the 0.7 set below.
  const Case cases[] = {
      {0, 0, -1, false, WHISPER_SAMPLING_GREEDY, defaultBeam, defaultBest, defaultCtx, 0.7f},
      {1, 3, 0, true, WHISPER_SAMPLING_GREEDY, 1, 3, 0, 0.0f},
      {2, 0, 64, false, WHISPER_SAMPLING_BEAM_SEARCH, 2, defaultBest, 64, 0.7f},
  };
  const std::string model = TestWhisperModel().string();
  for (const Case& c : cases) {
    TFMXWhisper w;
    w.SetModel(model);
    w.SetBeamSize(c.beam);
    w.SetBestCandidates(c.best);
    w.SetMaxContextToken(c.maxContext);
    w.SetNoFallback(c.noFallback);
    w.SetTemperatureInc(0.7f);
    w.SetThreads(2);
    w.SetTimeOffsetMS(1500);
    w.SetAudioDurationMS(4000);
    w.SetMaxSegmentLength(12);
    w.SetSplitOnWord(true);
    w.SetWordTSProbTH(0.05f);
    w.SetEntropyTH(2.0f);
    w.SetLogProbTH(-0.5f);
    w.SetTranslate(true);
    // TinyDiarize alone is accepted; activation fails only when Diarize is set as well.
    w.SetTinyDiarize(true);
    w.SetPrompt("radio news");
    w.SetAudioContext(768);
    w.SetTemperature(0.1f);
    w.SetActive(true);
    const whisper_full_params& p = w.FullParams();
    EXPECT_EQ(p.strategy, c.strategy) << c.beam;
    EXPECT_EQ(p.beam_search.beam_size, c.beamSize) << c.beam;
    EXPECT_EQ(p.greedy.best_of, c.bestOf) << c.beam;
    EXPECT_EQ(p.n_max_text_ctx, c.textCtx) << c.beam;
    EXPECT_FLOAT_EQ(p.temperature_inc, c.temperatureInc) << c.beam;
    EXPECT_EQ(p.n_threads, 2);
    EXPECT_EQ(p.offset_ms, 1500);
    EXPECT_EQ(p.duration_ms, 4000);
    // token_timestamps is on here although no setter names it, unlike in the default block.
    EXPECT_TRUE(p.token_timestamps);
    EXPECT_EQ(p.max_len, 12);
    EXPECT_TRUE(p.split_on_word);
    EXPECT_FLOAT_EQ(p.thold_pt, 0.05f);
    EXPECT_FLOAT_EQ(p.entropy_thold, 2.0f);
    EXPECT_FLOAT_EQ(p.logprob_thold, -0.5f);
    EXPECT_TRUE(p.translate);
    EXPECT_TRUE(p.tdrz_enable);
    EXPECT_STREQ(p.initial_prompt, "radio news");
    EXPECT_EQ(p.audio_ctx, 768);
    EXPECT_FLOAT_EQ(p.temperature, 0.1f);
  }
}

}  // namespace
}  // namespace lumenote
