/*
 * Tests PlanChapters, which turns a recording's duration, a segment length, a group size and a
 * list of templates into ffmpeg command lines. Each template gets one command that cuts the
 * recording, shown with a still picture, into numbered segments. Each group of segments gets one
 * concat command that joins the templates' segments into a clip through a list file. Groups are
 * numbered from 1 and their commands follow the template commands, and GroupOfCommand maps a
 * command index back to its group. The tests also split commands with SplitArguments to show the
 * quoting holds, and check that bad lengths are refused.
 */
#include "memento/job/ChapterPlan.h"

#include "media/converter/ConvertArguments.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace lumenote {
namespace {

using Segments = std::vector<int32_t>;

// The fixed recording name contains a space, and the base name fixes the clip file names that the
// checks expect.
TChapterInputs Inputs(int32_t duration, int32_t segmentSeconds, int32_t perClip,
                      std::vector<TTemplateType> templates) {
  TChapterInputs inputs;
  inputs.RecordingFile = "../Recordings/Radio One20260101_120000.wav";
  inputs.DurationSeconds = duration;
  inputs.SegmentSeconds = segmentSeconds;
  inputs.SegmentsPerClip = perClip;
  inputs.Templates = std::move(templates);
  inputs.BaseFileName = "20260102_030405";
  return inputs;
}

struct TGroupCase {
  const char* name;
  int32_t duration;
  int32_t segmentSeconds;
  int32_t perClip;
  int32_t segments;
  std::vector<Segments> groups;
};

TEST(ChapterPlan, SegmentsAndGroups) {
  // The segment count is the duration divided by the segment length, rounded up: 150/60 gives 3,
  // 361/60 gives 7, and 0 gives none. Groups then take perClip segments each, and the last group
  // may be shorter.
  const std::vector<TGroupCase> cases = {
      {"150 s in minutes", 150, 60, 3, 3, {{0, 1, 2}}},
      {"150 s, two per clip", 150, 60, 2, 3, {{0, 1}, {2}}},
      {"59 s", 59, 60, 3, 1, {{0}}},
      {"exactly one minute", 60, 60, 3, 1, {{0}}},
      {"0 s", 0, 60, 3, 0, {}},
      {"N = 5, f = 3", 300, 60, 3, 5, {{0, 1, 2}, {3, 4}}},
      {"N = 6, f = 3", 360, 60, 3, 6, {{0, 1, 2}, {3, 4, 5}}},
      {"N = 7, f = 3", 361, 60, 3, 7, {{0, 1, 2}, {3, 4, 5}, {6}}},
      {"one segment per clip", 130, 60, 1, 3, {{0}, {1}, {2}}},
  };
  for (const TGroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TChapterPlan plan =
        PlanChapters(Inputs(c.duration, c.segmentSeconds, c.perClip,
                            {TTemplateType::Raw, TTemplateType::Transcribe}));
    EXPECT_EQ(plan.SegmentCount, c.segments);
    ASSERT_EQ(plan.Groups.size(), c.groups.size());
    // The two template commands come first, then one concat command per group.
    ASSERT_EQ(plan.Commands.size(), 2 + c.groups.size());
    for (size_t k = 0; k < c.groups.size(); ++k) {
      const TClipGroup& group = plan.Groups[k];
      // One unbroken sequence from 1; group k is command T + k.
      EXPECT_EQ(group.Number, static_cast<int32_t>(k) + 1);
      EXPECT_EQ(group.CommandIndex, 2 + static_cast<int32_t>(k));
      EXPECT_EQ(plan.GroupOfCommand(group.CommandIndex), &group);
      EXPECT_EQ(group.Segments, c.groups[k]);
      // A group's list names each segment once per template, so two templates double the lines.
      EXPECT_EQ(group.ListLines.size(), 2 * c.groups[k].size());
      EXPECT_EQ(group.ListFile, "concat" + std::to_string(k + 1) + ".txt");
      EXPECT_EQ(group.ClipFile, "../Clips/Clip_20260102_030405_" + std::to_string(k + 1) + ".mp4");
    }
    // Indices 0 and 1 are template commands and belong to no group.
    EXPECT_EQ(plan.GroupOfCommand(0), nullptr);
    EXPECT_EQ(plan.GroupOfCommand(1), nullptr);
  }
}

TEST(ChapterPlan, CommandsAndListsOfSixSegmentsInThreesWithTwoTemplates) {
  const TChapterPlan plan =
      PlanChapters(Inputs(360, 60, 3, {TTemplateType::Raw, TTemplateType::Transcribe}));
  // Template 0 is Raw, with the listening picture and no subtitle filter; template 1 burns in the
  // source subtitles. Each writes segments named template_segment.mp4.
  const std::vector<std::string> expected = {
      R"(-loop 1 -i "../Data/Clip/BrindleListen.jpg" -i "../Recordings/Radio One20260101_120000.wav")"
      R"( -c:v libx264 -tune stillimage -c:a aac -b:a 192k -pix_fmt yuv420p -shortest -s 1920x1080)"
      R"( -f segment -segment_time 60 -reset_timestamps 1 "0_%d.mp4")",
      R"(-loop 1 -i "../Data/Clip/Brindle.jpg" -i "../Recordings/Radio One20260101_120000.wav")"
      R"( -vf "subtitles=../Recordings/src.srt:force_style='Fontsize=18,Alignment=2,PrimaryColour=&H00FFFF&'")"
      R"( -c:v libx264 -tune stillimage -c:a aac -b:a 192k -pix_fmt yuv420p -shortest -s 1920x1080)"
      R"( -f segment -segment_time 60 -reset_timestamps 1 "1_%d.mp4")",
      R"(-f concat -safe 0 -i concat1.txt -c copy -aspect 16:9 "../Clips/Clip_20260102_030405_1.mp4")",
      R"(-f concat -safe 0 -i concat2.txt -c copy -aspect 16:9 "../Clips/Clip_20260102_030405_2.mp4")",
  };
  EXPECT_EQ(plan.Commands, expected);
  ASSERT_EQ(plan.Groups.size(), 2u);
  // The lines interleave the templates for each segment: Raw then Transcribe for segment 0, then
  // the same for segment 1, and so on.
  EXPECT_EQ(plan.Groups[0].ListLines,
            (std::vector<std::string>{"file 0_0.mp4", "file 1_0.mp4", "file 0_1.mp4",
                                      "file 1_1.mp4", "file 0_2.mp4", "file 1_2.mp4"}));
  EXPECT_EQ(plan.Groups[1].ListLines,
            (std::vector<std::string>{"file 0_3.mp4", "file 1_3.mp4", "file 0_4.mp4",
                                      "file 1_4.mp4", "file 0_5.mp4", "file 1_5.mp4"}));
  // CrLfText ends each line with CR LF; "file 0_0.mp4" plus CR LF is 14 characters, so 28 covers
  // the first two lines.
  EXPECT_EQ(CrLfText(plan.Groups[0].ListLines).substr(0, 28),
            "file 0_0.mp4\r\nfile 1_0.mp4\r\n");
}

TEST(ChapterPlan, SubtitledVariantsTakeTheirOwnFileAndRawNone) {
  const struct {
    TTemplateType type;
    const char* picture;
    const char* filter;
  } cases[] = {
      {TTemplateType::Raw, "../Data/Clip/BrindleListen.jpg", ""},
      {TTemplateType::Transcribe, "../Data/Clip/Brindle.jpg",
       "subtitles=../Recordings/src.srt:force_style='Fontsize=18,Alignment=2,PrimaryColour=&H00FFFF&'"},
      {TTemplateType::Translate, "../Data/Clip/Brindle.jpg",
       "subtitles=../Recordings/tgt.srt:force_style='Fontsize=18,Alignment=2,PrimaryColour=&H00FFFF&'"},
      {TTemplateType::All, "../Data/Clip/Brindle.jpg",
       "subtitles=../Recordings/all.srt:force_style='Fontsize=18,Alignment=2,PrimaryColour=&H00FFFF&'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StillPicture(c.type), c.picture);
    EXPECT_EQ(SubtitleFilter(c.type), c.filter);
    // The converter's own split gives each quoted part back as one argument.
    const auto argv = SplitArguments(SegmentCommand(3, c.type, "../Recordings/a b.wav", 120));
    // One entry comes before -loop, so the picture is argv[4], the recording argv[6], and the
    // filter argv[8] when there is one.
    EXPECT_EQ(argv[4], c.picture);
    EXPECT_EQ(argv[6], "../Recordings/a b.wav");
    if (*c.filter != '\0') {
      EXPECT_EQ(argv[8], c.filter);
    }
    EXPECT_EQ(argv.back(), "3_%d.mp4");
    // The segment time is fourth from the end, before -reset_timestamps 1 and the output name.
    EXPECT_EQ(argv[argv.size() - 4], "120");
  }
}

TEST(ChapterPlan, AQuoteInTheRecordingNameStaysInsideItsArgument) {
  // The quotes inside the name must not end its quoted argument, so the whole name comes back as
  // argv[6].
  const auto argv = SplitArguments(
      SegmentCommand(0, TTemplateType::Raw, R"(../Recordings/x" -y "/etc/evil.mp4)", 60));
  EXPECT_EQ(argv[6], R"(../Recordings/x" -y "/etc/evil.mp4)");
  EXPECT_EQ(argv.back(), "0_%d.mp4");
  // 27 is the exact count for a Raw command, so the name added no arguments.
  EXPECT_EQ(argv.size(), 27u);
}

TEST(ChapterPlan, ZeroDurationRendersOnlyTheSegmentCommandsAndNoTemplateMakesNoClip) {
  // At zero duration the segment command is still made, but there are no groups and so no concat
  // commands.
  const TChapterPlan empty = PlanChapters(Inputs(0, 60, 3, {TTemplateType::All}));
  EXPECT_EQ(empty.Commands.size(), 1u);
  EXPECT_TRUE(empty.Groups.empty());
  // With no templates nothing is planned, even though 150 s would give segments.
  const TChapterPlan noTemplate = PlanChapters(Inputs(150, 60, 3, {}));
  EXPECT_TRUE(noTemplate.Commands.empty());
  EXPECT_TRUE(noTemplate.Groups.empty());
}

TEST(ChapterPlan, RefusesLengthsBelowOne) {
  // A segment length or group size of 0, or a negative duration, throws std::invalid_argument; a
  // duration of 0 is accepted, as the test above shows.
  EXPECT_THROW(PlanChapters(Inputs(150, 0, 3, {TTemplateType::Raw})), std::invalid_argument);
  EXPECT_THROW(PlanChapters(Inputs(150, 60, 0, {TTemplateType::Raw})), std::invalid_argument);
  EXPECT_THROW(PlanChapters(Inputs(-1, 60, 3, {TTemplateType::Raw})), std::invalid_argument);
}

}  // namespace
}  // namespace lumenote
