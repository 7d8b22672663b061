#pragma once
// The catalogue: the SQLite database "../Data/Lumenote.sqlite" with the tables `recordings` and
// `clips`, reached through one connection held by the data module.
//
// Storage: `timestamp` is a REAL holding the date-time as days since 1899-12-30 (TDateTime), so
// it sorts by time and comes back unchanged; `finished` is 0 or 1, which SQLite's FALSE and TRUE
// stand for, so "finished=true" matches a finished row.
//
// Thread safety: none. Every statement runs on the UI thread and none overlaps another.

#include "platform/DateTime.h"
#include "platform/RuntimeFiles.h"
#include "store/Sqlite.h"
#include "translate/FMXNllb.h"

#include <QIcon>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumenote {


// One row of the recordings list query.
struct TRecordingRow {
  TDateTime timestamp = 0;
  std::string filename;
  std::string radio;
};

// A recording row that was never marked finished.
struct TUnfinishedRecording {
  int32_t id = 0;
  std::string filename;
};

// One row of the clips list query.
struct TClipRow {
  TDateTime timestamp = 0;
  std::string filename;
  std::string radio;
  int32_t clip = 0;
};

class TdmApp {
 public:
  explicit TdmApp(std::filesystem::path database = kCatalogueFile);
  TdmApp(const TdmApp&) = delete;
  TdmApp& operator=(const TdmApp&) = delete;

  // The creation handler: connects to the catalogue and runs the recordings query once. Raises
  // ESqliteError with SQLite's text (a missing file, a missing table). A statement run later
  // connects first when this has failed, and fails the same way.
  void DataModuleCreate();

  // Catalogues a memento clip; returns its row id (cut to 32 bits).
  int32_t InsertClip(const std::string& radio, const std::string& fname, int32_t clip,
                     TDateTime timestamp);
  // Catalogues a recording that starts now, unfinished; returns its row id.
  int32_t InsertRecording(const std::string& radio, const std::string& fileName);
  // Marks a recording finished; true when a row changed.
  bool FinishRecording(int32_t id);

  // The finished recordings, newest first.
  std::vector<TRecordingRow> QueryRecordings();
  // The clips, newest first.
  std::vector<TClipRow> QueryClips();
  // The recordings never marked finished, oldest first.
  std::vector<TUnfinishedRecording> QueryUnfinishedRecordings();

  const std::filesystem::path& DatabaseFile() const { return FDatabase; }

  // The one translator of the process, shared by the live pipeline and the memento wizard. The
  // main window gives it its model, languages and activation at start-up.
  TFMXTranslator transLang;

  // The button images of the secondary windows, by index.
  enum TImageIndex { iiCancel = 0, iiNext = 1, iiPlay = 2, iiPause = 3 };
  const std::vector<QIcon>& ilImages() const;

 private:
  TSqliteDatabase& conDb();  // the connection, opened on first use

  std::filesystem::path FDatabase;
  std::optional<TSqliteDatabase> FConnection;
  mutable std::vector<QIcon> FImages;  // loaded on first use: icons need the application object
};

// The data module of the process. The program creates it before the main window and installs it
// here for the rest of the run; dmApp() raises std::logic_error when none is installed.
TdmApp& dmApp();
void SetDmApp(TdmApp* module);

// Creates the two tables when they are missing (and the database file when it is missing);
// leaves existing tables and rows alone.
void CreateCatalogueTables(const std::filesystem::path& database);

}  // namespace lumenote
