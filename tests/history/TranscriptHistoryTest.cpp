/*
 * Exercises the transcript history and its item model. It covers SRT and plain-text export, an
 * ffmpeg round trip of the SRT file, case-insensitive search compared with a Qt filter proxy,
 * refusal of lines with bad times, and a heap budget for a long session. Most tests build the same
 * two-station session with FillSession, so row numbers 0-4 refer to its lines in the order they
 * are added.
 */
#include "history/HistoryModel.h"
#include "history/TranscriptHistory.h"

#include "store/JsonFile.h"
#include "tests/common/TestSupport.h"
#include "tests/history/HistoryLines.h"

#include <QSortFilterProxyModel>

#include <gtest/gtest.h>

#include <cmath>
#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of live heap bytes (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace lumenote {
namespace {

using namespace lumenote::test;

const TDateTime kMorning = 46'000.0 + 10.0 / 24;  // a day at 10:00:00

// Bytes the heap holds for the program right now.
size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer, the sanitizer's own count is used, because its allocator replaces the
  // one that mallinfo2 reports on.
  return __sanitizer_get_current_allocated_bytes();
#else
  // glibc reports bytes in use in ordinary heap blocks (uordblks) and in separately mapped large
  // blocks (hblkhd); their sum is the live total.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// Two station runs: three segments of the first station, a translation of the last two, then a
// second station whose timeline starts again at zero.
void FillSession(THistoryModel& model) {
  model.StartStation("Radio One", kMorning);
  model.AddLine(kTranscript, kMorning + Seconds(4), Seconds(0), Seconds(1.5), " Good morning.");
  model.AddLine(kTranscript, kMorning + Seconds(4), Seconds(1.5), Seconds(3.25), " Here is the news.");
  // The leading space, the blank line and the indentation test the export's whitespace handling:
  // the SRT cue shows the text as two lines with no empty line between them.
  model.AddLine(kTranscript, kMorning + Seconds(9), Seconds(5.5), Seconds(7), " Stürme im Norden,\n\n  Regen im Süden.");
  // The translation covers the last two segments, from the start of the second at 1.5 s to the end
  // of the third at 7 s.
  model.AddLine(kTranslation, kMorning + Seconds(10), Seconds(1.5), Seconds(7), "Voici les nouvelles. Tempêtes au nord.");
  model.StartStation("Radio Two", kMorning + Seconds(60));
  model.AddLine(kTranscript, kMorning + Seconds(66), Seconds(4), Seconds(6.5), " Weather next.");
}

TEST(TranscriptHistory, SrtPlacesSegmentsOnTheStationsTimelineAndTranslationsOverTheirSegments) {
  THistoryModel model;
  FillSession(model);
  // In this expectation, the translation (cue 3) precedes the segment starting at 5.5 even though
  // it was added after it. The second station's cue starts again at 4.0 because each station has
  // its own timeline.
  const std::string expected =
      "\xEF\xBB\xBF"
      "1\r\n00:00:00,000 --> 00:00:01,500\r\nGood morning.\r\n\r\n"
      "2\r\n00:00:01,500 --> 00:00:03,250\r\nHere is the news.\r\n\r\n"
      "3\r\n00:00:01,500 --> 00:00:07,000\r\nVoici les nouvelles. Tempêtes au nord.\r\n\r\n"
      "4\r\n00:00:05,500 --> 00:00:07,000\r\nStürme im Norden,\r\nRegen im Süden.\r\n\r\n"
      "5\r\n00:00:04,000 --> 00:00:06,500\r\nWeather next.\r\n\r\n";
  EXPECT_EQ(model.History().SrtText(), expected);
}

TEST(TranscriptHistory, FfmpegReadsTheSrtExportBackAsSubtitles) {
  THistoryModel model;
  model.StartStation("Radio One", kMorning);
  // 40 segments, each 3 s apart, plus a translation after every fourth one (i = 3, 7, …, 39) give
  // 50 cues.
  for (int i = 0; i < 40; ++i) {
    model.AddLine(kTranscript, kMorning + Seconds(3 * i), Seconds(3 * i + 0.25), Seconds(3 * i + 2.75),
                  " Line " + std::to_string(i) + " äöü");
    if (i % 4 == 3) {
      // The translation spans four segments: from the start of segment i-3 to the end of segment
      // i. For i = 7 that is 12.25 s to 23.75 s.
      model.AddLine(kTranslation, kMorning + Seconds(3 * i + 1), Seconds(3 * (i - 3) + 0.25), Seconds(3 * i + 2.75),
                    "Zeile " + std::to_string(i));
    }
  }
  TempDir dir;
  model.History().ExportSrt(dir / "session.srt");
  std::string converted;
  // The test needs an ffmpeg command; a nonzero exit status means ffmpeg could not parse the
  // export.
  ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -i '" + (dir / "session.srt").string() +
                           "' -f srt pipe:1",
                       &converted),
            0);
  // ffmpeg writes each cue back with its own numbering: a time line, then the text.
  std::vector<std::tuple<std::string, std::string, std::string>> cues;
  std::vector<std::string> lines;
  for (size_t start = 0; start < converted.size();) {
    // When no newline is left, find returns npos; taking the minimum with the size makes the last
    // line run to the end, and start then passes the end.
    const size_t end = std::min(converted.find('\n', start), converted.size());
    std::string line = converted.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    // A cue time line is two 12-character timestamps joined by " --> ", so 29 characters in all.
    // The loop bound guarantees that a text line follows it.
    if (line.size() == 29 && line.substr(12, 5) == " --> ") {
      cues.emplace_back(line.substr(0, 12), line.substr(17), lines[i + 1]);
    }
  }
  ASSERT_EQ(cues.size(), 50u) << converted;
  EXPECT_EQ(cues[0], std::make_tuple("00:00:00,250", "00:00:02,750", "Line 0 äöü"));
  EXPECT_EQ(cues[49], std::make_tuple("00:01:57,250", "00:01:59,750", "Line 39 äöü"));
  const auto translation = std::find_if(cues.begin(), cues.end(), [](const auto& c) { return std::get<2>(c) == "Zeile 7"; });
  ASSERT_NE(translation, cues.end());
  EXPECT_EQ(std::get<0>(*translation), "00:00:12,250");  // from line 4's start ...
  EXPECT_EQ(std::get<1>(*translation), "00:00:23,750");  // ... to line 7's end
}

TEST(TranscriptHistory, TextExportHoldsEveryLineWithByteOrderMarkAndCrLf) {
  THistoryModel model;
  FillSession(model);
  // The third station adds no lines. Its heading must still appear, preceded by the blank line
  // that separates runs.
  model.StartStation("Quiet Radio", kMorning + Seconds(120));  // a run without lines keeps its heading
  TempDir dir;
  model.History().ExportText(dir / "session.txt");
  const std::string text = ReadFileBytes(dir / "session.txt");
  ASSERT_TRUE(text.starts_with(kUtf8Bom));
  // Each line feed must be preceded by a carriage return.
  for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) {
    ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "a bare line feed at byte " << i;
  }
  // The expected layout is a heading of station, date and start time, then one "[hh:mm:ss] text"
  // line per entry. Translations are prefixed with "Translation: ", and runs are separated by an
  // empty line.
  EXPECT_EQ(text,
            "\xEF\xBB\xBF"
            "Radio One, " + FormatDateTime("yyyy-MM-dd", kMorning).toStdString() + " 10:00:00\r\n"
            "[10:00:04] Good morning.\r\n"
            "[10:00:04] Here is the news.\r\n"
            "[10:00:09] Stürme im Norden,\r\nRegen im Süden.\r\n"
            "[10:00:10] Translation: Voici les nouvelles. Tempêtes au nord.\r\n"
            "\r\nRadio Two, " + FormatDateTime("yyyy-MM-dd", kMorning).toStdString() + " 10:01:00\r\n"
            "[10:01:06] Weather next.\r\n"
            "\r\nQuiet Radio, " + FormatDateTime("yyyy-MM-dd", kMorning).toStdString() + " 10:02:00\r\n");

  // An export to a folder that does not exist fails and writes nothing.
  EXPECT_THROW(model.History().ExportText(dir / "missing" / "session.txt"), EFCreateError);
  // The failed export must leave no folder behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(TranscriptHistory, SearchIgnoresCaseAndTheModelsFilterFindsTheSameLines) {
  THistoryModel model;
  FillSession(model);
  const struct {
    const char* query;
    std::vector<size_t> lines;
  } cases[] = {{"news", {1}}, {"STÜRME", {2}}, {"nouvelles", {3}}, {"e", {1, 2, 3, 4}}, {"", {}}, {"absent", {}}};
  QSortFilterProxyModel filter;
  filter.setSourceModel(&model);
  filter.setFilterRole(THistoryModel::TextRole);
  filter.setFilterCaseSensitivity(Qt::CaseInsensitive);
  for (const auto& [query, lines] : cases) {
    EXPECT_EQ(model.History().Search(QString::fromUtf8(query)), lines) << query;
    if (*query == '\0') continue;  // an empty filter shows every line
    filter.setFilterFixedString(QString::fromUtf8(query));
    ASSERT_EQ(filter.rowCount(), static_cast<int>(lines.size())) << query;
    for (int row = 0; row < filter.rowCount(); ++row) {
      // The proxy's rows must map back to the same source rows, in the same order, that Search
      // returns.
      EXPECT_EQ(filter.mapToSource(filter.index(row, 0)).row(), static_cast<int>(lines[row])) << query;
    }
  }
  // The display text of a row has the same form as a line of the text export.
  EXPECT_EQ(model.data(model.index(3, 0)).toString(), "[10:00:10] Translation: Voici les nouvelles. Tempêtes au nord.");
  EXPECT_EQ(model.data(model.index(4, 0), THistoryModel::StationRole).toString(), "Radio Two");
}

TEST(TranscriptHistory, ALineMustLieOnTheTimelineAndNotEndBeforeItStarts) {
  THistoryModel model;
  FillSession(model);
  const std::pair<TDateTime, TDateTime> bad[] = {
      {Seconds(2), Seconds(1)}, {Seconds(-1), Seconds(1)}, {std::nan(""), Seconds(1)}, {Seconds(1), std::nan("")}};
  for (const auto& [from, to] : bad) {
    EXPECT_THROW(model.AddLine(kTranslation, kMorning, from, to, "x"), std::invalid_argument) << from << "-" << to;
  }
  // A refused line must not change the row count, so views are never told about a row that was not
  // added.
  EXPECT_EQ(model.rowCount(), 5) << "no row announced for a refused line";
  // An end equal to the start is accepted; AddLine returns the index of the new row.
  EXPECT_EQ(model.AddLine(kTranscript, kMorning, Seconds(3), Seconds(3), "An instant."), 5u);
  EXPECT_EQ(model.rowCount(), 6);
}

TEST(TranscriptHistory, TenThousandLinesStayUnderTwentyMegabytes) {
  // The heap is measured before the model exists, so the difference counts only what the model and
  // its lines allocate.
  const size_t before = AllocatedBytes();
  {
    THistoryModel model;
    model.StartStation("Radio One", kMorning);
    for (int i = 0; i < 10'000; ++i) {
      const std::string text = " Line " + std::to_string(i) + " of a long live session, with some words of speech.";
      model.AddLine(kTranscript, kMorning + Seconds(i), Seconds(i + 0.1), Seconds(i + 0.9), text);
      // Every fifth segment completes a translation, so the history holds translations as well.
      if (i % 5 == 4) {
        // Each translation spans the five segments from i-4 to i, mirroring how a translation
        // covers the lines gathered for it.
        model.AddLine(kTranslation, kMorning + Seconds(i), Seconds(i - 4 + 0.1), Seconds(i + 0.9),
                      "Ligne " + std::to_string(i) + " d'une longue session.");
      }
    }
    ASSERT_EQ(model.rowCount(), 12'000);
    const size_t grown = AllocatedBytes() - before;
    // 12,000 rows within 20 MiB allows about 1,747 bytes per row.
    EXPECT_LT(grown, 20u * 1024 * 1024) << grown << " bytes";
    RecordProperty("history_bytes", std::to_string(grown));
    // The search runs while the model is still in scope. The trailing space in the query keeps it
    // to the single matching line.
    EXPECT_EQ(model.History().Search("Line 9999 ").size(), 1u);
  }
}

}  // namespace
}  // namespace lumenote
