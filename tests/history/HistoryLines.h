#pragma once
// What the history suites share: seconds as TDateTime days and short names for the two kinds.
#include "history/TranscriptHistory.h"

namespace lumenote::test {

inline TDateTime Seconds(double seconds) { return seconds / kSecondsPerDay; }
inline constexpr THistoryKind kTranscript = THistoryKind::hkTranscript;
inline constexpr THistoryKind kTranslation = THistoryKind::hkTranslation;

}  // namespace lumenote::test
