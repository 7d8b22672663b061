/*
 * Builds the text of a chapter plan: the commands that render every segment of the recording in
 * each template variant, and the list lines and concat commands that join runs of consecutive
 * segments into clips. PlanChapters checks its inputs, counts the segments and appends one segment
 * command per template entry. AddGroups then appends a group and its concat command each time a
 * new run starts. Because commands are pushed in that order, a group's CommandIndex is the entry
 * count plus its number minus one.
 */
#include "memento/job/ChapterPlan.h"

#include <stdexcept>

namespace lumenote {

namespace {

constexpr const char* kSubtitleStyle =
    ":force_style='Fontsize=18,Alignment=2,PrimaryColour=&H00FFFF&'";

// Raw has no subtitle file; the empty result makes SubtitleFilter return empty and SegmentCommand
// leave out "-vf".
std::string SubtitleFile(TTemplateType type) {
  switch (type) {
    case TTemplateType::Transcribe:
      return "../Recordings/src.srt";
    case TTemplateType::Translate:
      return "../Recordings/tgt.srt";
    case TTemplateType::All:
      return "../Recordings/all.srt";
    case TTemplateType::Raw:
      break;
  }
  return {};
}

}  // namespace

std::string StillPicture(TTemplateType type) {
  return std::string(kClipStillFolder) +
         (type == TTemplateType::Raw ? "BrindleListen.jpg" : "Brindle.jpg");
}

std::string SubtitleFilter(TTemplateType type) {
  const std::string file = SubtitleFile(type);
  return file.empty() ? std::string() : "subtitles=" + file + kSubtitleStyle;
}

std::string SegmentCommand(int32_t entry, TTemplateType type, const std::string& recording,
                           int32_t segmentSeconds) {
  // The still picture is looped as the video input beside the recording's audio; "-shortest" below
  // ends the output with the audio.
  std::string command = "-loop 1 -i " + QuotedArgument(StillPicture(type)) + " -i " + QuotedArgument(recording);
  const std::string filter = SubtitleFilter(type);
  if (!filter.empty()) command += " -vf " + QuotedArgument(filter);
  // The segment muxer cuts every segmentSeconds and resets timestamps, numbering outputs from 0,
  // so its files match RenderedSegmentFile(entry, n).
  command +=
      " -c:v libx264 -tune stillimage -c:a aac -b:a 192k -pix_fmt yuv420p -shortest -s 1920x1080"
      " -f segment -segment_time " +
      std::to_string(segmentSeconds) + " -reset_timestamps 1 " +
      QuotedArgument(std::to_string(entry) + "_%d.mp4");
  return command;
}

std::string ConcatListFile(int32_t group) { return "concat" + std::to_string(group) + ".txt"; }

std::string ClipFileName(const std::string& baseFileName, int32_t group) {
  return std::string(kClipsFolder) + "Clip_" + baseFileName + "_" + std::to_string(group) + ".mp4";
}

std::string ConcatCommand(int32_t group, const std::string& baseFileName) {
  return "-f concat -safe 0 -i " + ConcatListFile(group) + " -c copy -aspect 16:9 " +
         QuotedArgument(ClipFileName(baseFileName, group));
}

std::string RenderedSegmentFile(int32_t entry, int32_t segment) {
  return std::to_string(entry) + "_" + std::to_string(segment) + ".mp4";
}

// Ceiling division: 150 s in 60 s segments gives 2 + 1 = 3, and a duration of 0 gives 0.
// segmentSeconds must be at least 1, which PlanChapters checks first.
int32_t SegmentCount(int32_t durationSeconds, int32_t segmentSeconds) {
  return durationSeconds / segmentSeconds + (durationSeconds % segmentSeconds != 0 ? 1 : 0);
}

// A linear search; segment command indices lie below every CommandIndex, so they yield null.
const TClipGroup* TChapterPlan::GroupOfCommand(int32_t commandIndex) const {
  for (const TClipGroup& group : Groups) {
    if (group.CommandIndex == commandIndex) return &group;
  }
  return nullptr;
}

TChapterPlan PlanChapters(const TChapterInputs& inputs) {
  if (inputs.SegmentSeconds < 1) throw std::invalid_argument("The segment length must be at least 1 second");
  if (inputs.SegmentsPerClip < 1) throw std::invalid_argument("A clip must hold at least 1 segment");
  if (inputs.DurationSeconds < 0) throw std::invalid_argument("The recording's duration is negative");

  TChapterPlan plan;
  plan.SegmentCount = SegmentCount(inputs.DurationSeconds, inputs.SegmentSeconds);
  const auto entries = static_cast<int32_t>(inputs.Templates.size());
  for (int32_t t = 0; t < entries; ++t) {
    plan.Commands.push_back(
        SegmentCommand(t, inputs.Templates[t], inputs.RecordingFile, inputs.SegmentSeconds));
  }
  plan.RenderCommands = entries;
  // Without a template entry the lists would be empty: no group, no clip.
  if (entries == 0) return plan;
  AddGroups(plan, inputs, plan.SegmentCount);
  return plan;
}

void AddGroups(TChapterPlan& plan, const TChapterInputs& inputs, int32_t segments) {
  const auto entries = static_cast<int32_t>(inputs.Templates.size());
  for (int32_t n = 0; n < segments; ++n) {
    // A new group opens at each multiple of SegmentsPerClip: with 7 segments and 3 per clip the
    // groups hold {0,1,2}, {3,4,5} and {6}.
    if (n % inputs.SegmentsPerClip == 0) {
      TClipGroup group;
      group.Number = static_cast<int32_t>(plan.Groups.size()) + 1;
      group.ListFile = ConcatListFile(group.Number);
      group.ClipFile = ClipFileName(inputs.BaseFileName, group.Number);
      group.CommandIndex = static_cast<int32_t>(plan.Commands.size());
      plan.Commands.push_back(ConcatCommand(group.Number, inputs.BaseFileName));
      plan.Groups.push_back(std::move(group));
    }
    // back() always exists, because n = 0 opens the first group.
    TClipGroup& current = plan.Groups.back();
    current.Segments.push_back(n);
    // For each segment, every variant is listed in template order before the next segment.
    for (int32_t t = 0; t < entries; ++t) {
      current.ListLines.push_back("file " + RenderedSegmentFile(t, n));
    }
  }
}

std::string CrLfText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace lumenote
