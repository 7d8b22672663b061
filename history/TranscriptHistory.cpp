/*
 * Keeps the history as two vectors, station runs and lines, each line holding the index of the run
 * that was current when it was added. AddLine checks the bounds and attaches the line to the last
 * run, creating an unnamed run if none exists. SrtText and PlainText build the two export texts
 * from these vectors, and the Export methods pass them to WriteFileAtomically. CleanLineText
 * normalises a line's text for both exports and for the model's display.
 */
#include "history/TranscriptHistory.h"

#include "speech/Segment.h"
#include "store/JsonFile.h"

#include <algorithm>

namespace lumenote {
namespace {

constexpr std::string_view kCrLf = "\r\n";

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  // Trims spaces, tabs and line breaks at both ends; text made only of whitespace gives an empty
  // view.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string Clock(const QString& format, TDateTime value) {
  return FormatDateTime(format, value).toStdString();
}

}  // namespace

std::string CleanLineText(const std::string& text) {
  std::string out;
  std::string_view rest = text;
  while (!rest.empty()) {
    // Splits at every CR or LF on its own, so a CR LF pair leaves an empty piece that is then
    // dropped: " a \r\n\r\n b" becomes "a\r\nb".
    const auto end = rest.find_first_of("\r\n");
    const std::string_view line = Trim(rest.substr(0, end));
    if (!line.empty()) {
      if (!out.empty()) out += kCrLf;
      out += line;
    }
    if (end == std::string_view::npos) break;
    // Skips the break character itself; the loop ends when no break remains.
    rest.remove_prefix(end + 1);
  }
  return out;
}

void TTranscriptHistory::StartStation(const std::string& station, TDateTime wallClock) {
  FRuns.push_back({station, wallClock});
}

uint32_t TTranscriptHistory::CurrentRun(TDateTime wallClock) {
  // Lines that come before any station start get a run without a name.
  if (FRuns.empty()) FRuns.push_back({std::string(), wallClock});
  // Runs are only appended, so the last one is always the current run.
  return static_cast<uint32_t>(FRuns.size() - 1);
}

void TTranscriptHistory::CheckBounds(TDateTime from, TDateTime to) {
  // Written as negations so that a NaN bound, which fails every comparison, is refused too.
  if (!(from >= 0) || !(to >= from)) {
    throw std::invalid_argument("A history line must lie on the station's timeline and not end before it starts");
  }
}

size_t TTranscriptHistory::AddLine(THistoryKind kind, TDateTime wallClock, TDateTime from, TDateTime to,
                                   std::string text) {
  CheckBounds(from, to);
  FLines.push_back({kind, CurrentRun(wallClock), wallClock, from, to, std::move(text)});
  return FLines.size() - 1;
}

void TTranscriptHistory::Clear() {
  FLines.clear();
  // Releases the lines' memory, not just their count.
  FLines.shrink_to_fit();
  FRuns.clear();
}

std::vector<size_t> TTranscriptHistory::Search(const QString& query) const {
  std::vector<size_t> found;
  if (query.isEmpty()) return found;
  for (size_t i = 0; i < FLines.size(); ++i) {
    // Each line's text is converted to QString for the case-insensitive comparison.
    if (QString::fromStdString(FLines[i].text).contains(query, Qt::CaseInsensitive)) found.push_back(i);
  }
  return found;
}

std::string TTranscriptHistory::SrtText() const {
  std::string srt(kUtf8Bom);
  std::vector<size_t> order(FLines.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Runs stay in the order they were started; within a run the cues follow the timeline, so a
  // translation comes before the later segments it spans.
  std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
    if (FLines[a].run != FLines[b].run) return FLines[a].run < FLines[b].run;
    // Lines with equal from values keep the order they were added in, because the sort is stable.
    return FLines[a].from < FLines[b].from;
  });
  size_t number = 0;
  for (const size_t index : order) {
    const THistoryLine& line = FLines[index];
    // On-air lines give no cue, and numbers count only the cues written, so they run 1, 2, 3
    // without gaps.
    if (line.kind == THistoryKind::hkOnAir) continue;
    const std::string text = CleanLineText(line.text);
    if (text.empty()) continue;  // an empty cue would read as the end of the previous one
    srt += std::to_string(++number);
    srt += kCrLf;
    srt += FormatSrtTime(line.from) + " --> " + FormatSrtTime(line.to);
    srt += kCrLf;
    srt += text;
    srt += kCrLf;
    srt += kCrLf;
  }
  return srt;
}

std::string TTranscriptHistory::PlainText() const {
  std::string out(kUtf8Bom);
  const uint32_t none = UINT32_MAX;
  uint32_t run = none;
  const auto heading = [&](uint32_t next) {
    // Prints a heading for every run after the last one printed, up to next, so runs without lines
    // still get theirs: with runs 0, 1 and 2 and lines only in 0 and 2, reaching run 2 prints the
    // headings of runs 1 and 2.
    for (uint32_t r = run == none ? 0 : run + 1; r <= next; ++r) {
      // A blank line separates each run's block from the one before, but none is written at the
      // top.
      if (r > 0) out += kCrLf;
      out += (FRuns[r].station.empty() ? std::string("(no station)") : FRuns[r].station) + ", " +
             Clock(QStringLiteral("yyyy-MM-dd HH:mm:ss"), FRuns[r].started);
      out += kCrLf;
    }
    run = next;
  };
  for (const THistoryLine& line : FLines) {
    if (line.run != run) heading(line.run);
    out += "[" + Clock(QStringLiteral("HH:mm:ss"), line.wallClock) + "] ";
    if (line.kind == THistoryKind::hkTranslation) out += "Translation: ";
    if (line.kind == THistoryKind::hkOnAir) out += "On air: ";
    out += CleanLineText(line.text);
    out += kCrLf;
  }
  // With no lines, run is still none and every run's heading is printed; otherwise only the runs
  // after the last line's run are printed.
  if (!FRuns.empty()) heading(static_cast<uint32_t>(FRuns.size() - 1));  // runs without lines
  return out;
}

void TTranscriptHistory::ExportSrt(const std::filesystem::path& file) const {
  WriteFileAtomically(file, SrtText());
}

void TTranscriptHistory::ExportText(const std::filesystem::path& file) const {
  WriteFileAtomically(file, PlainText());
}

}  // namespace lumenote
