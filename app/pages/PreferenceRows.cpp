/*
 * Builds the application's rows of the preferences group. AddPreferenceRows calls one local
 * builder per preference, and each builder makes a single AddSwitch, AddNumber or AddChoice call
 * on the group; the group then shows the stored value and stores every change. The order of the
 * calls here is the order of the rows on the page, and also the order of the keys the group
 * reports after "Use the defaults".
 */
#include "app/pages/PreferenceRows.h"

#include "app/live/LivePreferences.h"
#include <vector>

namespace lumenote {
namespace {

void AddSkipMusicAndSilenceRow(TPreferencesGroup& group) {
  group.AddSwitch(kSkipMusicAndSilence, QStringLiteral("Skip music and silence"),
                  QStringLiteral("Default: on when the voice detector model is present "
                                 "(Model/ggml-silero-v6.2.0.bin); only speech is transcribed"));
}

void AddVoiceThresholdRow(TPreferencesGroup& group) {
  // The range is 0.05 to 0.95 in steps of 0.05. The group's spin box shows two decimals, so a
  // stored 0.333 is shown as 0.33, and a stored value outside the range is shown clamped to that
  // range.
  group.AddNumber(kVoiceThreshold, QStringLiteral("Voice detector threshold"), 0.05, 0.95, 0.05,
                  QStringLiteral("Default: 0.50; lower hears quieter speech and lets more music through"));
}

void AddGuardAgainstLoopsRow(TPreferencesGroup& group) {
  group.AddSwitch(kGuardAgainstLoops, QStringLiteral("Guard against looping text"),
                  QStringLiteral("Default: on; a line that repeats one phrase keeps one copy, lines whisper "
                                 "judges silent are dropped, translations stop at twice their input's length"));
}

void AddEncoderSizedToChunkRow(TPreferencesGroup& group) {
  group.AddSwitch(kEncoderSizedToChunk, QStringLiteral("Encoder sized to the chunk"),
                  QStringLiteral("Default: off; on, whisper encodes the chunk's length (at least 10 s) instead of "
                                 "a full 30 s window, which is about three times faster"));
}

void AddSpokenLanguageRow(TPreferencesGroup& group) {
  // Detect is the first item. Each spoken language follows it, with its Nllb value as the stored
  // value and its Name as the shown text, so the store holds the value and never the name.
  std::vector<TPreferencesGroup::TChoiceItem> items{{kDetectLanguage, QStringLiteral("Detect")}};
  for (const auto& language : SpokenLanguages()) items.emplace_back(language.Nllb, QString::fromLatin1(language.Name));
  // A stored value that matches none of these items is shown as the item of the preference's
  // default, and the store keeps that value until the user picks one.
  group.AddChoice(kSpokenLanguage, QStringLiteral("Spoken language"), items,
                  QStringLiteral("Default: Detect, for every chunk; a fixed language saves that step"));
}

void AddThreadsByMeasurementRow(TPreferencesGroup& group) {
  group.AddSwitch(kThreadsByMeasurement, QStringLiteral("Recogniser threads by measurement"),
                  QStringLiteral("Default: off (4 threads, within the cores); on, the live recogniser measures "
                                 "1 thread against more, with and without a translation beside it, and keeps "
                                 "the faster"));
}

void AddTranscriptLinesAtOnceRow(TPreferencesGroup& group) {
  group.AddSwitch(kTranscriptLinesAtOnce, QStringLiteral("Transcript lines at once"),
                  QStringLiteral("Default: off (a line waits for the translation before it); on, lines are "
                                 "drawn as they are recognised, translations follow when ready, texts "
                                 "waiting for a busy translator are translated together, and the recogniser "
                                 "keeps a thread beside the translator"));
}

}  // namespace

// Each builder appends one row under the rows before it. A builder that is not called from here
// never gets a row.
void AddPreferenceRows(TPreferencesGroup& group) {
  AddSkipMusicAndSilenceRow(group);
  AddVoiceThresholdRow(group);
  AddGuardAgainstLoopsRow(group);
  AddEncoderSizedToChunkRow(group);
  AddSpokenLanguageRow(group);
  AddThreadsByMeasurementRow(group);
  AddTranscriptLinesAtOnceRow(group);
}

}  // namespace lumenote
