/*
 * Tests the catalogue of clips and recordings that TdmApp keeps in an SQLite file. The Catalogue
 * fixture creates the tables in a temporary file before calling DataModuleCreate, which fails on a
 * catalogue without them. Count runs a counting query over its own connection to see rows the
 * module does not list. The tests cover newest-first ordering, listing only finished recordings,
 * storing quoted text as data, the SQLite error texts for missing tables and files, recreating
 * tables without losing rows, and duration formatting.
 */
#include "store/DataModule.h"
#include "store/Records.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

namespace lumenote {
namespace {

using test::TempDir;

class Catalogue : public ::testing::Test {
 protected:
  // The tables must exist before DataModuleCreate, which otherwise throws "no such table" as the
  // failure test shows.
  Catalogue() {
    CreateCatalogueTables(file_);
    module_.DataModuleCreate();
  }
  // The query must name its single result column n; only its first row is read.
  int64_t Count(const char* sql) {
    auto statement = TSqliteDatabase::Open(file_).Prepare(sql);
    EXPECT_TRUE(statement.Step());
    return statement.ColumnInt("n");
  }

  TempDir dir_;
  // Members are built in declaration order, so dir_ exists before file_ is formed from it and
  // file_ before module_ uses it.
  std::filesystem::path file_ = dir_ / "Lumenote.sqlite";
  TdmApp module_{file_};
};

TEST_F(Catalogue, ClipRowsAreListedNewestFirstWithNumbersFromOne) {
  // Read as fractions of a day, 1/86400000 is one millisecond, so newer checks that sub-second
  // precision survives storage.
  const TDateTime older = 46000.25, newer = 46001.5 + 1.0 / 86400000.0;
  const int32_t first = module_.InsertClip("Radio One", "../Clips/Clip_a_1.mp4", 0, older);
  const int32_t second = module_.InsertClip("Radio Two", "../Clips/Clip_b_2.mp4", 1, newer);
  EXPECT_GT(second, first);

  const auto rows = module_.QueryClips();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].radio, "Radio Two");
  EXPECT_EQ(rows[0].timestamp, newer);  // date-times come back unchanged
  EXPECT_EQ(rows[1].filename, "../Clips/Clip_a_1.mp4");
  EXPECT_EQ(rows[1].clip, 0);

  const TClip clip(rows[1].radio, rows[1].timestamp, 3725.5f, rows[1].filename, rows[1].clip);
  // The clip number is shown counting from one: stored clip 0 gives "Clip 1".
  EXPECT_EQ(clip.Radio(), "Radio One Clip 1");
  // 3725.5 seconds is 1 hour, 2 minutes and 5.5 seconds.
  EXPECT_EQ(clip.Duration(), "Duration:01:02:05.500");
}

TEST_F(Catalogue, OnlyFinishedRecordingsAreListedNewestFirst) {
  // InsertRecording stamps the current time itself, so the test can only bracket it between before
  // and after.
  const TDateTime before = Now();
  const int32_t a = module_.InsertRecording("A", "../Recordings/A.wav");
  const int32_t unfinished = module_.InsertRecording("B", "../Recordings/B.wav");
  const int32_t c = module_.InsertRecording("C", "../Recordings/C.wav");
  const TDateTime after = Now();
  EXPECT_TRUE(module_.FinishRecording(a));
  EXPECT_TRUE(module_.FinishRecording(c));
  // unfinished + 100 names no row, so FinishRecording returns false and B stays unfinished.
  EXPECT_FALSE(module_.FinishRecording(unfinished + 100));

  const auto rows = module_.QueryRecordings();
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_NE(row.radio, "B");
    EXPECT_GE(row.timestamp, before);
    EXPECT_LE(row.timestamp, after);
  }
  EXPECT_GE(rows[0].timestamp, rows[1].timestamp);
  // A was inserted first, so newest first puts it last.
  EXPECT_EQ(rows[1].filename, "../Recordings/A.wav");
  EXPECT_EQ(Count("select count(*) as n from recordings where finished=false"), 1);
}

TEST_F(Catalogue, RowsWithTheSameTimestampAreAllListed) {
  // Rows sharing one timestamp are not collapsed by the newest-first ordering.
  for (int i = 0; i < 3; ++i) module_.InsertClip("Same", "f" + std::to_string(i), i, 46000.0);
  EXPECT_EQ(module_.QueryClips().size(), 3u);
}

TEST_F(Catalogue, TextWithQuotesReachesTheTablesOnlyAsData) {
  // Holds quotes, a statement separator and a comment marker; text spliced into the SQL would
  // break the insert or drop the table.
  const std::string hostile = R"(O'Brien "Radio"; DROP TABLE clips; --)";
  const std::string path = R"(../Clips/it's "x".mp4)";
  module_.InsertClip(hostile, path, 7, 46000.0);
  const int32_t id = module_.InsertRecording(hostile, path);
  module_.FinishRecording(id);

  const auto clips = module_.QueryClips();
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].radio, hostile);
  EXPECT_EQ(clips[0].filename, path);
  ASSERT_EQ(module_.QueryRecordings().size(), 1u);
  EXPECT_EQ(module_.QueryRecordings()[0].radio, hostile);
}

TEST(CatalogueFailures, MissingTablesAndFilesGiveSqliteErrorText) {
  TempDir dir;
  const auto empty = dir / "empty.sqlite";
  // Creates a database file that has no tables.
  TSqliteDatabase::Open(empty, /*create=*/true);

  TdmApp module(empty);
  try {
    module.DataModuleCreate();
    ADD_FAILURE() << "a catalogue without tables opened";
  } catch (const ESqliteError& error) {
    EXPECT_STREQ(error.what(), "no such table: recordings");
  }
  EXPECT_THROW(module.QueryClips(), ESqliteError);
  try {
    module.InsertClip("r", "f", 0, 1.0);
    ADD_FAILURE();
  } catch (const ESqliteError& error) {
    EXPECT_STREQ(error.what(), "no such table: clips");
  }
  EXPECT_THROW(module.InsertRecording("r", "f"), ESqliteError);

  // Without the create flag, opening a missing file fails and no file is made.
  TdmApp missing(dir / "missing.sqlite");
  try {
    missing.DataModuleCreate();
    ADD_FAILURE() << "a missing catalogue opened";
  } catch (const ESqliteError& error) {
    EXPECT_STREQ(error.what(), "unable to open database file");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.sqlite")) << "the program creates no catalogue";
}

TEST(CatalogueTables, CreatingThemAgainKeepsTheRows) {
  TempDir dir;
  const auto file = dir / "Lumenote.sqlite";
  CreateCatalogueTables(file);
  // The temporary TdmApp inserts without DataModuleCreate, and the second CreateCatalogueTables
  // must leave that row in place.
  TdmApp(file).InsertClip("Kept", "f", 0, 1.0);
  CreateCatalogueTables(file);
  EXPECT_EQ(TdmApp(file).QueryClips().size(), 1u);
}

TEST(FormatDuration, FormatsHoursMinutesSecondsAndMilliseconds) {
  // 360000 seconds is 100 hours, so the hours field grows past two digits; 0.999 shows
  // milliseconds are not rounded up to a second.
  const std::pair<float, const char*> cases[] = {
      {3725.5f, "01:02:05.500"}, {0.0f, "00:00:00.000"},   {59.25f, "00:00:59.250"},
      {360000.0f, "100:00:00.000"}, {0.999f, "00:00:00.999"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(FormatDuration(seconds), text) << seconds;
  EXPECT_EQ(TRecording("r", 0, 3725.5f, "f").Duration(), "Duration:01:02:05.500");
}

}  // namespace
}  // namespace lumenote
