/*
 * Implements the catalogue data module: the SQL for the recordings and clips tables, a connection
 * opened on the first statement, and one method per insert, update and query. Each call prepares
 * its statement afresh, binds named parameters, and reads result columns by name. The process-wide
 * instance is a raw pointer stored by SetDmApp and returned by dmApp. CreateCatalogueTables builds
 * the schema through a connection of its own, opened with create set.
 */
#include "store/DataModule.h"

#include <stdexcept>

namespace lumenote {
namespace {

// Selects every column because QueryRecordings reads them by name. The descending order puts the
// newest first.
constexpr const char* kRecordingQuery =
    "select * from recordings where finished=true order by timestamp desc";
constexpr const char* kClipQuery = "select * from clips order by timestamp desc";
// The ascending timestamp order puts the oldest first. Only id and filename are read back.
constexpr const char* kUnfinishedQuery =
    "select id, filename from recordings where finished=false order by timestamp";
constexpr const char* kInsertClip =
    "INSERT INTO clips (timestamp, filename, radio, clip) "
    "VALUES (:timestamp, :filename, :radio, :clip)";
constexpr const char* kInsertRecording =
    "INSERT INTO recordings (timestamp, finished, filename, radio) "
    "VALUES (:timestamp, :finished, :filename, :radio)";
constexpr const char* kFinishRecording = "UPDATE recordings SET finished = :finished WHERE id = :id";

// IF NOT EXISTS on every statement makes running the script again harmless. The timestamp indexes
// serve the queries' ordering.
constexpr const char* kCreateTables = R"sql(
CREATE TABLE IF NOT EXISTS recordings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  timestamp REAL NOT NULL,
  finished BOOLEAN NOT NULL DEFAULT FALSE,
  filename TEXT NOT NULL,
  radio TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS recordings_by_time ON recordings (timestamp);
CREATE TABLE IF NOT EXISTS clips (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  timestamp REAL NOT NULL,
  filename TEXT NOT NULL,
  radio TEXT NOT NULL,
  clip INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS clips_by_time ON clips (timestamp);
)sql";

// SetDmApp only stores the pointer; nothing here deletes the module.
TdmApp* gDataModule = nullptr;

}  // namespace

TdmApp::TdmApp(std::filesystem::path database) : FDatabase(std::move(database)) {}

const std::vector<QIcon>& TdmApp::ilImages() const {
  // The names follow TImageIndex: cancel 0, next 1, play 2, pause 3.
  if (FImages.empty()) {
    for (const char* name : {"cancel", "next", "play", "pause"})
      FImages.emplace_back(QStringLiteral(":/images/%1.png").arg(QLatin1String(name)));
  }
  return FImages;
}

TSqliteDatabase& TdmApp::conDb() {
  if (!FConnection) FConnection.emplace(TSqliteDatabase::Open(FDatabase));
  return *FConnection;
}

void TdmApp::DataModuleCreate() {
  // Opening the recordings query proves that the catalogue is there and holds its table.
  conDb().Prepare(kRecordingQuery).Step();
}

int32_t TdmApp::InsertClip(const std::string& radio, const std::string& fname, int32_t clip,
                           TDateTime timestamp) {
  auto& db = conDb();
  auto statement = db.Prepare(kInsertClip);
  statement.Bind(":timestamp", timestamp);
  statement.Bind(":filename", fname);
  statement.Bind(":radio", radio);
  statement.Bind(":clip", static_cast<int64_t>(clip));
  statement.Execute();
  return static_cast<int32_t>(db.LastInsertRowId());
}

int32_t TdmApp::InsertRecording(const std::string& radio, const std::string& fileName) {
  auto& db = conDb();
  auto statement = db.Prepare(kInsertRecording);
  // The recording is stamped with Now(), while InsertClip takes its timestamp from the caller.
  statement.Bind(":timestamp", Now());
  statement.BindBool(":finished", false);
  statement.Bind(":filename", fileName);
  statement.Bind(":radio", radio);
  statement.Execute();
  return static_cast<int32_t>(db.LastInsertRowId());
}

bool TdmApp::FinishRecording(int32_t id) {
  auto& db = conDb();
  auto statement = db.Prepare(kFinishRecording);
  statement.BindBool(":finished", true);
  statement.Bind(":id", static_cast<int64_t>(id));
  statement.Execute();
  return db.Changes() > 0;
}

std::vector<TRecordingRow> TdmApp::QueryRecordings() {
  auto statement = conDb().Prepare(kRecordingQuery);
  std::vector<TRecordingRow> rows;
  while (statement.Step()) {
    rows.push_back({statement.ColumnDouble("timestamp"), statement.ColumnText("filename"),
                    statement.ColumnText("radio")});
  }
  return rows;
}

std::vector<TClipRow> TdmApp::QueryClips() {
  auto statement = conDb().Prepare(kClipQuery);
  std::vector<TClipRow> rows;
  while (statement.Step()) {
    rows.push_back({statement.ColumnDouble("timestamp"), statement.ColumnText("filename"),
                    statement.ColumnText("radio"),
                    static_cast<int32_t>(statement.ColumnInt("Clip"))});
  }
  return rows;
}

std::vector<TUnfinishedRecording> TdmApp::QueryUnfinishedRecordings() {
  auto statement = conDb().Prepare(kUnfinishedQuery);
  std::vector<TUnfinishedRecording> rows;
  while (statement.Step()) {
    // Reads the row id back so the caller can pass it to FinishRecording.
    rows.push_back({static_cast<int32_t>(statement.ColumnInt("id")), statement.ColumnText("filename")});
  }
  return rows;
}

TdmApp& dmApp() {
  // Raises instead of returning an empty reference when SetDmApp has not run.
  if (gDataModule == nullptr) throw std::logic_error("the data module has not been created");
  return *gDataModule;
}

void SetDmApp(TdmApp* module) { gDataModule = module; }

void CreateCatalogueTables(const std::filesystem::path& database) {
  // Execute runs the whole multi-statement script on the new connection.
  TSqliteDatabase::Open(database, /*create=*/true).Execute(kCreateTables);
}

}  // namespace lumenote
