#pragma once
// The sentence-aligned plan of a memento run, beside the fixed-length chapter plan: the recording
// is cut at the transcript's sentence ends, never inside a sentence, into pieces whose speech
// lasts as close to the segment length as whole sentences allow; each cut is widened by a start
// and an end padding. Padded pieces may overlap their neighbours, so every piece of every
// template variant is rendered by a command of its own (an input seek into the recording), and
// the clips join the rendered pieces as the fixed plan's clips join its segments.
//
// Pure text and arithmetic, no files: the job writes the texts and runs the commands.
//
// Command list: the T x N render commands first (command t x N + n renders variant t of piece
// n into "t_n.mp4"), then one concat command per group, numbered as in the fixed plan.

#include "memento/job/ChapterPlan.h"
#include "speech/Segment.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumenote {

// A transcript line as the plan reads it: seconds from the recording's start.
struct TTimedLine {
  double Start = 0;
  double End = 0;
  std::string Text;
};

struct TSentencePiece {
  double Start = 0;  // the padded cut, within the recording
  double End = 0;
  int32_t FirstLine = 0;  // the lines it holds, by index
  int32_t LastLine = 0;
};

struct TSentenceInputs {
  std::vector<TTimedLine> Lines;
  double TargetSeconds = 60;  // a
  double StartPadding = 0.25;
  double EndPadding = 0.25;
  double DurationSeconds = 0;  // D
};

struct TSentencePlan {
  // No line ends a sentence: the caller falls back to the fixed segments and says so (Note).
  bool FellBack = false;
  std::string Note;
  std::vector<TSentencePiece> Pieces;
};

inline constexpr double kDefaultSentencePadding = 0.25;

// True when the text, its trailing spaces, quotes and brackets left aside, ends with . ! ? or
// an ellipsis, in Latin or CJK punctuation.
bool EndsSentence(const std::string& text);

// Throws std::invalid_argument for a target below one second or a negative padding.
TSentencePlan PlanSentencePieces(const TSentenceInputs& inputs);

// The render command of variant `entry` for one piece: the recording read from the piece's start
// for its length (an input seek), the subtitles drawn at the recording's times (the picture's
// times are shifted by the start for the subtitle filter and back).
std::string PieceCommand(int32_t entry, int32_t piece, TTemplateType type, const std::string& recording,
                         const TSentencePiece& cut);

// The chapter plan over pieces: groups of SegmentsPerClip pieces, their list files and clips as in
// PlanChapters; RenderCommands is T x N.
TChapterPlan PlanSentenceChapters(const TChapterInputs& inputs, const std::vector<TSentencePiece>& pieces);

// The transcript's segments as the plan reads them.
std::vector<TTimedLine> TimedLines(const TSegmentList& segments);

// The subtitle timeline of a group's clip as it plays: for each of its pieces in order, each of
// the `variants` template variants in turn plays the piece, so the piece's lines repeat once per
// variant, at their times within the piece, cut to the piece. Texts and translations are the
// segments' own.
TSegmentList ClipTimeline(const TClipGroup& group, const std::vector<TSentencePiece>& pieces,
                          const TSegmentList& segments, int32_t variants);
// "../Clips/Clip_<stamp>_<g>.srt" beside "../Clips/Clip_<stamp>_<g>.mp4".
std::string ClipSubtitleFile(const std::string& clipFile);

}  // namespace lumenote
