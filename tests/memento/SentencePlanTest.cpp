// Sentence-aligned pieces against a segment length of one minute, and the command list over them.
#include "memento/job/SentencePlan.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace lumenote {
namespace {

// n sentences of `seconds` each, one line apiece, from 0.
std::vector<TTimedLine> Even(int n, double seconds) {
  std::vector<TTimedLine> lines;
  // Line i spans from i*seconds to (i+1)*seconds, and each line ends with a full stop, so each
  // line is a sentence of its own.
  for (int i = 0; i < n; ++i) lines.push_back({i * seconds, (i + 1) * seconds, " Word " + std::to_string(i) + "."});
  return lines;
}

struct TPieceCase {
  const char* name;
  std::vector<TTimedLine> lines;
  double duration;
  // Start, end, first line, last line of each piece.
  std::vector<std::tuple<double, double, int32_t, int32_t>> pieces;
  bool fellBack;
};

TEST(SentencePlan, PiecesAgainstOneMinute) {
  const std::vector<TPieceCase> cases = {
      {"sentences of 2 s: thirty to a piece, the padded cuts overlap", Even(60, 2), 120,
       {{0, 60.25, 0, 29}, {59.75, 120, 30, 59}}, false},
      {"sentences of 40 s: a tie keeps the shorter piece", Even(3, 40), 120,
       {{0, 40.25, 0, 0}, {39.75, 80.25, 1, 1}, {79.75, 120, 2, 2}}, false},
      {"a sentence of 200 s is never split",
       {{0, 50, " one"}, {50, 100, " long"}, {100, 150, " sentence"}, {150, 200, " ends."}, {200, 210, " Short."}},
       215, {{0, 200.25, 0, 3}, {199.75, 210.25, 4, 4}}, false},
      {"a last sentence shorter than the padding", {{0, 60, " Full minute."}, {60.1, 60.2, " Oh."}}, 60.3,
       {{0, 60.25, 0, 0}, {59.85, 60.3, 1, 1}}, false},
      {"two sentences closer than the paddings", {{0, 40, " First?"}, {40.1, 80, " \"Second!\""}}, 80,
       {{0, 40.25, 0, 0}, {39.85, 80, 1, 1}}, false},
      {"an open last sentence joins", {{0, 10, " Done."}, {10, 20, " and then"}}, 30, {{0, 20.25, 0, 1}}, false},
      {"CJK marks end sentences", {{0, 30, "\u4F60\u597D\u3002"}, {30, 90, "\u518D\u89C1\uFF01"}}, 90,
       {{0, 30.25, 0, 0}, {29.75, 90, 1, 1}}, false},
      {"no punctuation: the fixed segments", {{0, 10, " no"}, {10, 20, " marks"}}, 20, {}, true},
      {"no lines: the fixed segments", {}, 20, {}, true},
  };
  for (const TPieceCase& c : cases) {
    SCOPED_TRACE(c.name);
    TSentenceInputs inputs;
    inputs.Lines = c.lines;
    inputs.DurationSeconds = c.duration;
    const TSentencePlan plan = PlanSentencePieces(inputs);
    EXPECT_EQ(plan.FellBack, c.fellBack);
    // The plan carries a note exactly when it falls back.
    EXPECT_EQ(plan.Note.empty(), !c.fellBack);
    ASSERT_EQ(plan.Pieces.size(), c.pieces.size());
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      const auto& [start, end, first, last] = c.pieces[i];
      // Padded bounds are sums of doubles, so they are compared within 1e-9.
      EXPECT_NEAR(plan.Pieces[i].Start, start, 1e-9) << "piece " << i;
      EXPECT_NEAR(plan.Pieces[i].End, end, 1e-9) << "piece " << i;
      EXPECT_EQ(plan.Pieces[i].FirstLine, first) << "piece " << i;
      EXPECT_EQ(plan.Pieces[i].LastLine, last) << "piece " << i;
    }
  }
}

TEST(SentencePlan, PaddingsApartAndRefusals) {
  TSentenceInputs inputs;
  inputs.Lines = {{1, 5, " A."}, {70, 75, " B."}};
  inputs.DurationSeconds = 80;
  // The sentences span 1 to 75 s, 74 s together, far above 30, so each sentence becomes a piece of
  // its own.
  inputs.TargetSeconds = 30;  // 74 s together: apart
  inputs.StartPadding = 0.5;
  inputs.EndPadding = 1;
  const TSentencePlan plan = PlanSentencePieces(inputs);
  ASSERT_EQ(plan.Pieces.size(), 2u);
  // 1 - 0.5 = 0.5, 5 + 1 = 6, 70 - 0.5 = 69.5 and 75 + 1 = 76.
  EXPECT_DOUBLE_EQ(plan.Pieces[0].Start, 0.5);
  EXPECT_DOUBLE_EQ(plan.Pieces[0].End, 6);
  EXPECT_DOUBLE_EQ(plan.Pieces[1].Start, 69.5);
  EXPECT_DOUBLE_EQ(plan.Pieces[1].End, 76);
  inputs.StartPadding = -0.1;
  // A negative padding is refused with std::invalid_argument, and so is a target of 0.5 s.
  EXPECT_THROW(PlanSentencePieces(inputs), std::invalid_argument);
  inputs.StartPadding = 0;
  inputs.TargetSeconds = 0.5;
  EXPECT_THROW(PlanSentencePieces(inputs), std::invalid_argument);
}

TEST(SentencePlan, EveryPieceHasItsOwnCommandThenTheConcats) {
  TChapterInputs inputs;
  // The double quote in the path is doubled inside the quoted argument of the commands.
  inputs.RecordingFile = "../Recordings/R\"1.wav";
  // Two pieces to a clip: pieces 0 and 1 make the first clip, and piece 2 makes the second.
  inputs.SegmentsPerClip = 2;
  inputs.Templates = {TTemplateType::Raw, TTemplateType::Transcribe};
  inputs.BaseFileName = "20260102_030405";
  const std::vector<TSentencePiece> pieces = {{0, 60.25, 0, 29}, {59.75, 120, 30, 59}, {119.75, 130, 60, 61}};
  const TChapterPlan plan = PlanSentenceChapters(inputs, pieces);
  EXPECT_EQ(plan.SegmentCount, 3);
  // Three pieces times two templates give six render commands; the two concat commands follow
  // them.
  EXPECT_EQ(plan.RenderCommands, 6);
  ASSERT_EQ(plan.Commands.size(), 8u);
  // The render commands go template by template: Raw first, for pieces 0 to 2 at indices 0 to 2,
  // then Transcribe at 3 to 5. File names are template_piece, and -t gives the piece's length.
  EXPECT_EQ(plan.Commands[0],
            "-loop 1 -i \"../Data/Clip/BrindleListen.jpg\" -ss 0.000 -t 60.250 -i \"../Recordings/R\"\"1.wav\""
            " -c:v libx264 -tune stillimage -c:a aac -b:a 192k -pix_fmt yuv420p -shortest -s 1920x1080 \"0_0.mp4\"");
  // The Transcribe piece 1 command: its length is 120 - 59.75 = 60.25. The filter shifts the frame
  // timestamps by the piece start, so the whole recording's subtitles fall at the right time, then
  // resets them to start at zero.
  EXPECT_EQ(plan.Commands[4],
            "-loop 1 -i \"../Data/Clip/Brindle.jpg\" -ss 59.750 -t 60.250 -i \"../Recordings/R\"\"1.wav\""
            " -vf \"setpts=PTS+59.750/TB,subtitles=../Recordings/src.srt:force_style='Fontsize=18,"
            "Alignment=2,PrimaryColour=&H00FFFF&',setpts=PTS-STARTPTS\""
            " -c:v libx264 -tune stillimage -c:a aac -b:a 192k -pix_fmt yuv420p -shortest -s 1920x1080 \"1_1.mp4\"");
  EXPECT_EQ(plan.Commands[6], ConcatCommand(1, inputs.BaseFileName));
  EXPECT_EQ(plan.Commands[7], ConcatCommand(2, inputs.BaseFileName));
  ASSERT_EQ(plan.Groups.size(), 2u);
  // The list lines go piece by piece, each piece in every template, while the commands go template
  // by template.
  EXPECT_EQ(plan.Groups[0].ListLines,
            (std::vector<std::string>{"file 0_0.mp4", "file 1_0.mp4", "file 0_1.mp4", "file 1_1.mp4"}));
  EXPECT_EQ(plan.Groups[1].ListLines, (std::vector<std::string>{"file 0_2.mp4", "file 1_2.mp4"}));
  // Only a concat command belongs to a group; a render command such as index 5 has none.
  EXPECT_EQ(plan.GroupOfCommand(6), &plan.Groups[0]);
  EXPECT_EQ(plan.GroupOfCommand(5), nullptr);
}

// A clip of pieces 1 and 2 in two variants: each piece's lines once per variant, at their times
// in the piece, cut to it, one after the other.
TEST(SentencePlan, ClipTimelineCoversEveryVariantAsTheClipPlaysIt) {
  TSegmentList segments;
  for (const auto& [from, to] : std::vector<std::pair<double, double>>{{0, 5}, {10, 12}, {20, 31}}) {
    auto segment = std::make_unique<TSegment>();
    // Segment times are stored as fractions of a day.
    segment->Fromtime = from / kSecondsPerDay;
    segment->ToTime = to / kSecondsPerDay;
    segment->Text = "at " + std::to_string(static_cast<int>(from));
    segment->Translation = "t";
    segments.push_back(std::move(segment));
  }
  const std::vector<TSentencePiece> pieces = {{0, 5.25, 0, 0}, {9.75, 12.25, 1, 1}, {19.75, 30, 2, 2}};
  TClipGroup group;
  group.Segments = {1, 2};
  group.ClipFile = "../Clips/Clip_20260102_030405_2.mp4";
  const TSegmentList timeline = ClipTimeline(group, pieces, segments, 2);
  std::vector<std::tuple<std::string, std::string, std::string>> seen;
  for (const auto& line : timeline) {
    seen.emplace_back(FormatSrtTime(line->Fromtime), FormatSrtTime(line->ToTime), line->Text);
    EXPECT_EQ(line->Translation, "t");
  }
  using T = std::tuple<std::string, std::string, std::string>;
  EXPECT_EQ(seen, (std::vector<T>{T{"00:00:00,250", "00:00:02,250", "at 10"},
                                  T{"00:00:02,750", "00:00:04,750", "at 10"},
                                  T{"00:00:05,250", "00:00:15,250", "at 20"},   // cut at the piece's end
                                  T{"00:00:15,500", "00:00:25,500", "at 20"}}));
  // The clip's subtitles sit beside it, with the .srt extension in place of .mp4.
  EXPECT_EQ(ClipSubtitleFile(group.ClipFile), "../Clips/Clip_20260102_030405_2.srt");
}

}  // namespace
}  // namespace lumenote
