#include "app/pages/PreferenceRows.h"

#include "app/live/LivePreferences.h"

namespace lumenote {
namespace {

void AddSkipMusicAndSilenceRow(TPreferencesGroup& group) {
  group.AddSwitch(kSkipMusicAndSilence, QStringLiteral("Skip music and silence"),
                  QStringLiteral("Default: on when the voice detector model is present "
                                 "(Model/ggml-silero-v6.2.0.bin); only speech is transcribed"));
}

void AddVoiceThresholdRow(TPreferencesGroup& group) {
  group.AddNumber(kVoiceThreshold, QStringLiteral("Voice detector threshold"), 0.05, 0.95, 0.05,
                  QStringLiteral("Default: 0.50; lower hears quieter speech and lets more music through"));
}

void AddGuardAgainstLoopsRow(TPreferencesGroup& group) {
  group.AddSwitch(kGuardAgainstLoops, QStringLiteral("Guard against looping text"),
                  QStringLiteral("Default: on; a line that repeats one phrase keeps one copy, lines whisper "
                                 "judges silent are dropped, translations stop at twice their input's length"));
}

}  // namespace

void AddPreferenceRows(TPreferencesGroup& group) {
  AddSkipMusicAndSilenceRow(group);
  AddVoiceThresholdRow(group);
  AddGuardAgainstLoopsRow(group);
}

}  // namespace lumenote
