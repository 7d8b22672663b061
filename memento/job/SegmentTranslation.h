#pragma once
// The translation pass of a memento run: every segment of a finished transcript is translated in
// order, one at a time. A segment whose translation fails keeps an empty translation and the pass
// goes on, so one refusal never costs the whole transcript; a stop request ends the pass between
// two segments.
//
// Pure work on the segment list: the caller supplies the translator call and where the progress
// goes, and runs it on whatever thread owns the list.

#include "speech/Segment.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace lumenote {

using TTranslateText = std::function<std::string(const std::string& text)>;
// done of total segments translated (failures count as done); called with 0 first.
using TTranslationProgress = std::function<void(int32_t done, int32_t total)>;

struct TTranslationOutcome {
  int32_t Done = 0;    // segments handled, failed ones included
  int32_t Failed = 0;  // segments left without a translation because the translator failed
  std::string FirstError;
  bool Stopped = false;  // the stop request ended the pass before the last segment
};

TTranslationOutcome TranslateSegments(TSegmentList& segments, const TTranslateText& translate,
                                      const TTranslationProgress& progress,
                                      const std::atomic<bool>& stop);

// "Translating 12 of 340".
std::string TranslationProgressText(int32_t done, int32_t total);
// What the user is told about failed translations; empty when none failed.
std::string TranslationFailureText(const TTranslationOutcome& outcome);

}  // namespace lumenote
