/*
 * Translates the segments in list order, writing each result into the segment's Translation field
 * in place and keeping in the outcome how many were handled, how many failed and the first
 * failure's message. The two text helpers turn the counts into the progress line and the failure
 * summary shown to the user.
 */
#include "memento/job/SegmentTranslation.h"

#include <exception>

namespace lumenote {

TTranslationOutcome TranslateSegments(TSegmentList& segments, const TTranslateText& translate,
                                      const TTranslationProgress& progress,
                                      const std::atomic<bool>& stop) {
  TTranslationOutcome outcome;
  const auto total = static_cast<int32_t>(segments.size());
  if (progress) progress(0, total);
  for (auto& segment : segments) {
    // Checked before each segment, so a stop leaves the segments before it translated and the rest
    // untouched.
    if (stop.load()) {
      outcome.Stopped = true;
      return outcome;
    }
    try {
      segment->Translation = translate(segment->Text);
    } catch (const std::exception& error) {
      segment->Translation.clear();
      // The post-increment compares the old count, so only the first failure's message is kept:
      // with three failures, FirstError holds the first one's text.
      if (outcome.Failed++ == 0) outcome.FirstError = error.what();
    }
    ++outcome.Done;
    if (progress) progress(outcome.Done, total);
  }
  return outcome;
}

std::string TranslationProgressText(int32_t done, int32_t total) {
  return "Translating " + std::to_string(done) + " of " + std::to_string(total);
}

std::string TranslationFailureText(const TTranslationOutcome& outcome) {
  if (outcome.Failed == 0) return {};
  // Done is used as the whole, so "2 lines of 340" names every segment handled, failed ones
  // included.
  const std::string lines = outcome.Failed == 1 ? "1 line" : std::to_string(outcome.Failed) + " lines";
  return lines + " of " + std::to_string(outcome.Done) +
         " could not be translated and " + (outcome.Failed == 1 ? "is" : "are") +
         " left without a translation (the transcript is kept): " + outcome.FirstError;
}

}  // namespace lumenote
