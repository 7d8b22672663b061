/*
 * Splits a transcript's timed lines into sentences and groups the sentences greedily into pieces
 * close to a target length, with padding at each end. It then builds one render command per
 * template and piece, in template order. Later it maps a clip's transcript lines onto that clip's
 * own timeline. TimedLines feeds PlanSentencePieces; PlanSentenceChapters and ClipTimeline must be
 * given the same pieces, and the segment list the lines came from.
 */
#include "memento/job/SentencePlan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace lumenote {
namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Spaces, quotes and closing brackets after a sentence's last mark.
std::string WithoutClosers(std::string text) {
  static const char* const closers[] = {" ", "\t", "\r", "\n", "\"", "'", ")", "]", "\u201D",
                                        "\u2019", "\u300D", "\u300F", "\uFF09"};
  // Passes repeat until one trims nothing, so stacked closers go: `end.")` loses ")" in one pass
  // and the quote in the next, leaving `end.`.
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    for (const char* closer : closers) {
      if (EndsWith(text, closer)) {
        // Some closers are multi-byte UTF-8, so the closer's byte length is removed, not one
        // character.
        text.resize(text.size() - std::string(closer).size());
        trimmed = true;
      }
    }
  }
  return text;
}

// A sentence: lines first..last, spoken from start to end.
struct TSentence {
  int32_t First = 0;
  int32_t Last = 0;
  double Start = 0;
  double End = 0;
};

std::vector<TSentence> Sentences(const std::vector<TTimedLine>& lines) {
  std::vector<TSentence> sentences;
  const auto count = static_cast<int32_t>(lines.size());
  for (int32_t i = 0; i < count; ++i) {
    // At i = 0 the list is empty, so lines[i - 1] is never read; a line whose predecessor has no
    // sentence mark joins that predecessor's sentence.
    if (sentences.empty() || EndsSentence(lines[i - 1].Text)) {
      sentences.push_back({i, i, lines[i].Start, lines[i].End});
    }
    TSentence& sentence = sentences.back();
    sentence.Last = i;
    // Min and max let out-of-order or overlapping line times only widen the sentence.
    sentence.Start = std::min(sentence.Start, lines[i].Start);
    sentence.End = std::max(sentence.End, lines[i].End);
  }
  return sentences;
}

std::string Seconds(double value) {
  char text[32];
  // Three decimals, as the render commands expect: 12.5 becomes "12.500".
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

}  // namespace

bool EndsSentence(const std::string& text) {
  const std::string rest = WithoutClosers(text);
  for (const char* mark : {".", "!", "?", "\u2026", "\u3002", "\uFF01", "\uFF1F", "\uFF0E"}) {
    if (EndsWith(rest, mark)) return true;
  }
  return false;
}

TSentencePlan PlanSentencePieces(const TSentenceInputs& inputs) {
  // Written as a negation, so a NaN target is rejected too.
  if (!(inputs.TargetSeconds >= 1)) throw std::invalid_argument("The segment length must be at least 1 second");
  if (!(inputs.StartPadding >= 0) || !(inputs.EndPadding >= 0)) {
    throw std::invalid_argument("A padding cannot be negative");
  }
  TSentencePlan plan;
  const bool punctuated = std::any_of(inputs.Lines.begin(), inputs.Lines.end(),
                                      [](const TTimedLine& line) { return EndsSentence(line.Text); });
  // Without one sentence mark the plan has no pieces and FellBack is set for the caller.
  if (!punctuated) {
    plan.FellBack = true;
    plan.Note = "The transcript has no sentence ends, so the recording is cut into segments of "
                "equal length instead.";
    return plan;
  }
  // Greedy: a sentence joins the piece while that brings the piece's speech closer to the
  // target; on a tie the shorter piece is kept. A sentence longer than the target is a piece.
  std::vector<TSentence> current;
  // Measures speech only, from the first sentence's start to the last one's end, without padding.
  const auto length = [](const std::vector<TSentence>& piece) { return piece.back().End - piece.front().Start; };
  const auto close = [&] {
    TSentencePiece piece;
    piece.FirstLine = current.front().First;
    piece.LastLine = current.back().Last;
    // Example: speech 2.0 to 9.5 with paddings 0.5 and 1 in a 10-second recording gives 1.5 to
    // 10.0.
    piece.Start = std::max(0.0, current.front().Start - inputs.StartPadding);
    piece.End = current.back().End + inputs.EndPadding;
    if (inputs.DurationSeconds > 0) piece.End = std::min(piece.End, inputs.DurationSeconds);
    piece.End = std::max(piece.End, piece.Start);
    plan.Pieces.push_back(piece);
    current.clear();
  };
  for (const TSentence& sentence : Sentences(inputs.Lines)) {
    if (!current.empty()) {
      std::vector<TSentence> longer = current;
      longer.push_back(sentence);
      // With a 30-second target, a 20-second piece (off by 10) closes when adding the next
      // sentence would make it 45 (off by 15); on an equal distance it closes as well.
      if (std::abs(length(longer) - inputs.TargetSeconds) >= std::abs(length(current) - inputs.TargetSeconds)) {
        close();
      }
    }
    current.push_back(sentence);
  }
  // The sentences left over after the loop form the last piece.
  if (!current.empty()) close();
  return plan;
}

std::string PieceCommand(int32_t entry, int32_t piece, TTemplateType type, const std::string& recording,
                         const TSentencePiece& cut) {
  std::string command = "-loop 1 -i " + QuotedArgument(StillPicture(type)) + " -ss " + Seconds(cut.Start) +
                        " -t " + Seconds(cut.End - cut.Start) + " -i " + QuotedArgument(recording);
  const std::string filter = SubtitleFilter(type);
  if (!filter.empty()) {
    // The subtitle file counts from the recording's start; the piece's picture from zero.
    command += " -vf " + QuotedArgument("setpts=PTS+" + Seconds(cut.Start) + "/TB," + filter +
                                        ",setpts=PTS-STARTPTS");
  }
  // The looped picture never ends, so -shortest stops the output with the audio cut.
  command +=
      " -c:v libx264 -tune stillimage -c:a aac -b:a 192k -pix_fmt yuv420p -shortest -s 1920x1080 " +
      QuotedArgument(RenderedSegmentFile(entry, piece));
  return command;
}

TChapterPlan PlanSentenceChapters(const TChapterInputs& inputs, const std::vector<TSentencePiece>& pieces) {
  if (inputs.SegmentsPerClip < 1) throw std::invalid_argument("A clip must hold at least 1 segment");
  TChapterPlan plan;
  plan.SegmentCount = static_cast<int32_t>(pieces.size());
  const auto entries = static_cast<int32_t>(inputs.Templates.size());
  // Command index is t * SegmentCount + n: with 5 pieces, template 1's first piece is command 5.
  for (int32_t t = 0; t < entries; ++t) {
    for (int32_t n = 0; n < plan.SegmentCount; ++n) {
      plan.Commands.push_back(PieceCommand(t, n, inputs.Templates[t], inputs.RecordingFile, pieces[n]));
    }
  }
  // Taken before AddGroups runs, so it counts only the piece renders.
  plan.RenderCommands = static_cast<int32_t>(plan.Commands.size());
  if (entries == 0) return plan;
  AddGroups(plan, inputs, plan.SegmentCount);
  return plan;
}

std::vector<TTimedLine> TimedLines(const TSegmentList& segments) {
  std::vector<TTimedLine> lines;
  for (const auto& segment : segments) {
    // Segment times are fractions of a day; the product is seconds.
    lines.push_back({segment->Fromtime * kSecondsPerDay, segment->ToTime * kSecondsPerDay, segment->Text});
  }
  return lines;
}

TSegmentList ClipTimeline(const TClipGroup& group, const std::vector<TSentencePiece>& pieces,
                          const TSegmentList& segments, int32_t variants) {
  TSegmentList timeline;
  double offset = 0;  // seconds of the clip before the current variant
  for (const int32_t n : group.Segments) {
    const TSentencePiece& piece = pieces.at(n);
    const double length = piece.End - piece.Start;
    // Every variant of a piece plays in turn: a 10-second piece with 2 variants places its lines
    // at 0 to 10 and again at 10 to 20.
    for (int32_t v = 0; v < variants; ++v) {
      for (int32_t i = piece.FirstLine; i <= piece.LastLine; ++i) {
        const TSegment& source = *segments.at(i);
        // Clamping keeps each line inside the piece, padding included; a line that began before
        // the cut starts at 0, and its end never precedes its start.
        const double from = std::clamp(source.Fromtime * kSecondsPerDay - piece.Start, 0.0, length);
        const double to = std::clamp(source.ToTime * kSecondsPerDay - piece.Start, from, length);
        auto line = std::make_unique<TSegment>(source);
        // Back to fractions of a day, the unit the subtitle writers read.
        line->Fromtime = (offset + from) / kSecondsPerDay;
        line->ToTime = (offset + to) / kSecondsPerDay;
        timeline.push_back(std::move(line));
      }
      offset += length;
    }
  }
  return timeline;
}

std::string ClipSubtitleFile(const std::string& clipFile) {
  // Replaces the text after the last dot: "clip_3.mp4" gives "clip_3.srt"; with no dot, ".srt" is
  // appended.
  const std::string::size_type dot = clipFile.rfind('.');
  return (dot == std::string::npos ? clipFile : clipFile.substr(0, dot)) + ".srt";
}

}  // namespace lumenote
