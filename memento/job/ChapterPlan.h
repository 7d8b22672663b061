#pragma once
// The chapter plan of a memento run: how a recording is cut into segments of equal length, which
// transcoding commands render every segment in every template variant, and how the rendered
// segments are joined into clips, a fixed number of consecutive segments per clip.
//
// Pure text work, no files: the wizard writes the texts and hands the commands to its converter.
//
// Groups are numbered 1, 2, ... without a gap; group g writes "concat<g>.txt" and the clip
// "../Clips/Clip_<base>_<g>.mp4". The command list holds the segment commands first (command t
// renders variant t of every segment), then one concat command per group (group g is command
// T + g − 1, T being the number of template entries).

#include "media/converter/ConvertArguments.h"
#include "platform/RuntimeFiles.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumenote {

// The variants a segment is rendered in.
enum class TTemplateType : int32_t { Raw = 0, Transcribe = 1, Translate = 2, All = 3 };

// One entry of the wizard's template list.
class TTemplate {
 public:
  explicit TTemplate(TTemplateType AType) : TemplateType(AType) {}
  TTemplateType TemplateType;
};

inline constexpr const char* kCommandListFile = "commandList.txt";

// The still picture a variant shows ("../Data/Clip/BrindleListen.jpg" for Raw).
std::string StillPicture(TTemplateType type);
// The value of "-vf" for a subtitled variant; empty for Raw.
std::string SubtitleFilter(TTemplateType type);

// The command text that renders variant `entry` of every segment of `recording`, cut into
// segments of `segmentSeconds`, written to "<entry>_<n>.mp4".
std::string SegmentCommand(int32_t entry, TTemplateType type, const std::string& recording,
                           int32_t segmentSeconds);
// The command text that joins the files listed in "concat<group>.txt" into the group's clip.
std::string ConcatCommand(int32_t group, const std::string& baseFileName);
std::string ConcatListFile(int32_t group);
std::string ClipFileName(const std::string& baseFileName, int32_t group);
// The name of the rendered segment n of variant t: "t_n.mp4".
std::string RenderedSegmentFile(int32_t entry, int32_t segment);

// Segments of `segmentSeconds` needed to cover `durationSeconds` (the last may be shorter).
int32_t SegmentCount(int32_t durationSeconds, int32_t segmentSeconds);

struct TChapterInputs {
  std::string RecordingFile;
  int32_t SegmentSeconds = 60;  // a
  int32_t DurationSeconds = 0;  // D
  int32_t SegmentsPerClip = 3;  // f
  std::vector<TTemplateType> Templates;
  std::string BaseFileName;  // "YYYYMMDD_HHNNSS"
};

// One clip: its consecutive segments and the list file that joins their rendered variants.
struct TClipGroup {
  int32_t Number = 0;             // g, from 1
  int32_t CommandIndex = 0;       // index of its concat command in the command list
  std::vector<int32_t> Segments;  // n, in order
  std::string ListFile;           // "concat<g>.txt"
  std::vector<std::string> ListLines;
  std::string ClipFile;  // "../Clips/Clip_<base>_<g>.mp4"
};

struct TChapterPlan {
  int32_t SegmentCount = 0;  // N
  // The commands before the first concat command: T (one per template entry) in this plan.
  int32_t RenderCommands = 0;
  std::vector<std::string> Commands;
  std::vector<TClipGroup> Groups;

  // The group whose concat command has this index; null for the segment commands.
  const TClipGroup* GroupOfCommand(int32_t commandIndex) const;
};

// Throws std::invalid_argument for a segment length or clip size below 1 or a negative duration.
TChapterPlan PlanChapters(const TChapterInputs& inputs);

// The groups of `segments` consecutive segments (or pieces) in runs of SegmentsPerClip, their list
// lines and concat commands, appended to plan.
void AddGroups(TChapterPlan& plan, const TChapterInputs& inputs, int32_t segments);

// The text of a list file: every line followed by CR LF.
std::string CrLfText(const std::vector<std::string>& lines);

}  // namespace lumenote
