/*
 * Tests the history panel on screen: the listed lines with their time, station and tool tip, the
 * search filter and its status text, keeping the end in view, and export to SRT or plain text
 * through a replaceable file-name provider. Each test starts from a fixture of two station runs
 * timed from one fixed morning: Radio One with two transcript lines and a translation, Jazz FM
 * with two transcript lines. Screenshots are saved for a person to check, and ffmpeg reads the SRT
 * export back.
 */
#include "history/ui/HistoryPanel.h"

#include "platform/DateTime.h"
#include "platform/UiThread.h"
#include "tests/common/TestSupport.h"
#include "tests/history/HistoryLines.h"

#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSortFilterProxyModel>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace lumenote {
namespace {

using namespace lumenote::test;
// A fixed local time, so row texts and tool tips can be compared as exact strings.
const TDateTime kMorning = FromQDateTime(QDateTime(QDate(2026, 12, 15), QTime(9, 30, 0)));


// A panel on screen with two station runs: four transcript lines, one translation.
class HistoryPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    panel.resize(520, 260);
    panel.show();
    THistoryModel& model = panel.Model();
    model.StartStation("Radio One", kMorning);
    // Each line takes the time it was added and its start and end, all as day fractions from
    // Seconds; the leading space is trimmed in the listed row, and the newline comes out as CRLF
    // in the text export.
    model.AddLine(kTranscript, kMorning + Seconds(5), Seconds(0.5), Seconds(2.5), " Good morning, listeners.");
    model.AddLine(kTranscript, kMorning + Seconds(9), Seconds(5), Seconds(8), " The weather turns\ncold tonight.");
    model.AddLine(kTranslation, kMorning + Seconds(10), Seconds(5), Seconds(8), "Das Wetter wird heute Nacht kalt.");
    model.StartStation("Jazz FM", kMorning + Seconds(60));
    model.AddLine(kTranscript, kMorning + Seconds(64), Seconds(1), Seconds(3), "A zebra crossed the road.");
    model.AddLine(kTranscript, kMorning + Seconds(70), Seconds(5), Seconds(7), "And now, music.");
  }

  // Reads a row of the filtered model, which is what the list shows.
  QString Row(int row, int role = Qt::DisplayRole) {
    return panel.Filtered().index(row, 0).data(role).toString();
  }

  THistoryPanel panel;
  TempDir dir;
};

TEST_F(HistoryPanelTest, ListsLinesWithTimeAndStationAndTheSearchNarrowsThem) {
  // Five rows: the translation is listed among the transcripts with a Translation: prefix.
  ASSERT_EQ(panel.lvLines->model()->rowCount(), 5);
  EXPECT_EQ(Row(0), "[09:30:05] Good morning, listeners.");
  EXPECT_EQ(Row(0, THistoryModel::StationRole), "Radio One");
  EXPECT_EQ(Row(2), "[09:30:10] Translation: Das Wetter wird heute Nacht kalt.");
  EXPECT_EQ(Row(3, THistoryModel::StationRole), "Jazz FM");
  // The tool tip gives station, full date and time: 09:30:00 plus 64 s is 09:31:04.
  EXPECT_EQ(Row(3, Qt::ToolTipRole), "Jazz FM, 2026-12-15 09:31:04");
  EXPECT_EQ(panel.lblStatus->text(), "5 lines");
  EXPECT_TRUE(panel.btnExport->isEnabled());
  test::SaveScreenshot(panel, "history", "history-panel");

  // The search ignores case: ZEBRA finds zebra.
  panel.edtSearch->setText("ZEBRA");
  ASSERT_EQ(panel.lvLines->model()->rowCount(), 1);
  EXPECT_EQ(Row(0), "[09:31:04] A zebra crossed the road.");
  EXPECT_EQ(panel.lblStatus->text(), "1 of 5 lines");
  test::SaveScreenshot(panel, "history", "history-panel-search");

  // A line added while searching joins the list only when it matches.
  panel.Model().AddLine(kTranscript, kMorning + Seconds(80), Seconds(10), Seconds(11), "No match here");
  panel.Model().AddLine(kTranscript, kMorning + Seconds(81), Seconds(11), Seconds(12), "Zebras again");
  // Only the matching line joins, 1 + 1 = 2 rows; clearing the search shows all 7.
  EXPECT_EQ(panel.lvLines->model()->rowCount(), 2);
  panel.edtSearch->clear();
  EXPECT_EQ(panel.lvLines->model()->rowCount(), 7);
  EXPECT_EQ(panel.lblStatus->text(), "7 lines");

  // With no lines left the status changes and export is disabled.
  panel.Model().Clear();
  EXPECT_EQ(panel.lblStatus->text(), "No lines yet");
  EXPECT_FALSE(panel.btnExport->isEnabled());
}

TEST_F(HistoryPanelTest, NewLinesKeepTheEndInViewOnlyWhileItIsShown) {
  // 300 filler lines overflow the 260-pixel-high panel, giving the scroll bar a range.
  for (int i = 0; i < 300; ++i) {
    panel.Model().AddLine(kTranscript, kMorning + Seconds(100 + i), Seconds(i), Seconds(i + 1),
                          "Filler " + std::to_string(i));
  }
  QScrollBar* bar = panel.lvLines->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());

  bar->setValue(0);  // the listener scrolls back to read; new lines leave the view alone
  panel.Model().AddLine(kTranscript, kMorning + Seconds(500), Seconds(400), Seconds(401), "Late line");
  EXPECT_EQ(bar->value(), 0);
}

TEST_F(HistoryPanelTest, ExportWritesSrtOrTextByTheChosenNameOrFilter) {
  struct TCase {
    QString name;      // as the dialog returns it
    QString filter;    // the filter chosen in the dialog
    QString expected;  // the file written
  };
  const QString base = QString::fromStdString(dir.path().string()) + "/";
  // A name already ending in .srt or .txt, in any case, is kept whatever the filter; otherwise the
  // filter's extension is appended, even after another dot, as with cues.v1.
  const TCase cases[] = {
      {base + "session.srt", THistoryPanel::TextFilter, base + "session.srt"},
      {base + "session.TXT", THistoryPanel::SrtFilter, base + "session.TXT"},
      {base + "plain", THistoryPanel::TextFilter, base + "plain.txt"},
      {base + "cues.v1", THistoryPanel::SrtFilter, base + "cues.v1.srt"},
  };
  for (const TCase& c : cases) {
    // The provider stands in for the file dialog: it checks the suggested name and sets the chosen
    // filter through the pointer.
    panel.SetExportFileNameProvider([&](QWidget*, const QString& suggested, QString* filter) {
      EXPECT_TRUE(suggested.startsWith("Transcript_") && suggested.endsWith(".srt")) << suggested.toStdString();
      *filter = c.filter;
      return c.name;
    });
    panel.btnExport->click();
    EXPECT_EQ(panel.lblStatus->text(), "Exported to " + QFileInfo(c.expected).fileName());
    const std::string written = ReadFileBytes(c.expected.toStdString());
    const bool srt = c.expected.endsWith(".srt");
    // The file must equal the history's own SRT or plain rendering byte for byte.
    EXPECT_EQ(written, srt ? panel.Model().History().SrtText() : panel.Model().History().PlainText())
        << c.name.toStdString();
  }

  // The text export holds every line; ffmpeg reads the SRT export back as five cues.
  const std::string text = ReadFileBytes(dir / "plain.txt");
  // The text export starts with the UTF-8 byte order mark.
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  for (const char* line : {"Good morning, listeners.", "The weather turns\r\ncold tonight.",
                           "Das Wetter wird heute Nacht kalt.", "A zebra crossed the road.",
                           "And now, music.", "Radio One", "Jazz FM"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  std::string converted;
  ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -i '" + (dir / "session.srt").string() +
                           "' -f srt pipe:1",
                       &converted),
            0);
  int cues = 0;
  // Counts cue timing lines by their arrow; five cues match the fixture's five lines, the
  // translation included.
  for (size_t at = converted.find(" --> "); at != std::string::npos; at = converted.find(" --> ", at + 1)) ++cues;
  EXPECT_EQ(cues, 5) << converted;
  EXPECT_NE(converted.find("A zebra crossed the road."), std::string::npos);
}

TEST_F(HistoryPanelTest, AFailedOrCancelledExportSaysSoAndWritesNothing) {
  // An empty name stands for a cancelled dialog: nothing is exported and the status keeps its line
  // count.
  panel.SetExportFileNameProvider([](QWidget*, const QString&, QString*) { return QString(); });
  EXPECT_TRUE(panel.Export().isEmpty());
  EXPECT_EQ(panel.lblStatus->text(), "5 lines");

  // A path inside a folder that does not exist makes the write fail; the status reports it and the
  // folder is not created.
  const std::string missing = (dir / "no such folder" / "a.srt").string();
  panel.SetExportFileNameProvider(
      [&](QWidget*, const QString&, QString*) { return QString::fromStdString(missing); });
  EXPECT_TRUE(panel.Export().isEmpty());
  EXPECT_TRUE(panel.lblStatus->text().startsWith("Export failed: ")) << panel.lblStatus->text().toStdString();
  EXPECT_FALSE(std::filesystem::exists(dir / "no such folder"));
}

}  // namespace
}  // namespace lumenote
