/*
 * Wraps an SQLite connection and its prepared statements in owning handles that raise ESqliteError
 * on failure. Open configures the connection. Prepare gives each statement the raw connection
 * pointer so its errors read the connection's message, which means a statement must not outlive
 * its database. Callers bind named parameters, Step through the rows and read columns by name from
 * the current row.
 */
#include "store/Sqlite.h"

#include <strings.h>

namespace lumenote {
namespace {

[[noreturn]] void Raise(sqlite3* db, int code) {
  // With a connection, the message is the latest error on it. Without one, the generic text of the
  // code is used.
  throw ESqliteError(code, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

}  // namespace

TSqliteDatabase TSqliteDatabase::Open(const std::filesystem::path& file, bool create) {
  sqlite3* raw = nullptr;
  // FULLMUTEX makes SQLite serialize calls on this connection internally.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
  if (create) flags |= SQLITE_OPEN_CREATE;
  const int result = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  // sqlite3_open_v2 can return a handle even when it fails. That handle must be closed, and raw
  // still gives Raise the detailed message.
  TSqliteDatabase database(raw);  // owns the handle even when opening failed
  if (result != SQLITE_OK) Raise(raw, result);
  // Extended codes let Code() carry the specific reason, for example SQLITE_CONSTRAINT_UNIQUE
  // rather than SQLITE_CONSTRAINT.
  sqlite3_extended_result_codes(raw, 1);
  // A locked database is retried for up to five seconds before SQLITE_BUSY is raised.
  sqlite3_busy_timeout(raw, 5000);
  return database;
}

void TSqliteDatabase::Execute(std::string_view sql) {
  const std::string text(sql);
  // sqlite3_exec needs a NUL-terminated string, hence the copy, and it runs each statement in the
  // text in turn.
  const int result = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, nullptr);
  if (result != SQLITE_OK) Raise(db_.get(), result);
}

TSqliteStatement TSqliteDatabase::Prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // The explicit length lets a string_view without a terminator be prepared. The tail pointer is
  // ignored, so only the first statement is compiled.
  const int result = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw,
                                        nullptr);
  // The statement is wrapped before the check; a failed prepare leaves raw null, which finalizing
  // ignores.
  TSqliteStatement statement(db_.get(), raw);
  if (result != SQLITE_OK) Raise(db_.get(), result);
  return statement;
}

int64_t TSqliteDatabase::LastInsertRowId() const { return sqlite3_last_insert_rowid(db_.get()); }

int TSqliteDatabase::Changes() const { return sqlite3_changes(db_.get()); }

int TSqliteStatement::ParameterIndex(const char* name) const {
  const int index = sqlite3_bind_parameter_index(statement_.get(), name);
  // Index 0 means no parameter of that name, reported with the code SQLITE_RANGE.
  if (index == 0) throw ESqliteError(SQLITE_RANGE, std::string("unknown parameter ") + name);
  return index;
}

void TSqliteStatement::Check(int result) const {
  if (result != SQLITE_OK) Raise(db_, result);
}

void TSqliteStatement::Bind(const char* name, int64_t value) {
  Check(sqlite3_bind_int64(statement_.get(), ParameterIndex(name), value));
}

void TSqliteStatement::Bind(const char* name, double value) {
  Check(sqlite3_bind_double(statement_.get(), ParameterIndex(name), value));
}

void TSqliteStatement::Bind(const char* name, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so value may go away right after the call.
  Check(sqlite3_bind_text64(statement_.get(), ParameterIndex(name), value.data(), value.size(),
                            SQLITE_TRANSIENT, SQLITE_UTF8));
}

void TSqliteStatement::BindBool(const char* name, bool value) {
  Bind(name, static_cast<int64_t>(value ? 1 : 0));
}

bool TSqliteStatement::Step() {
  const int result = sqlite3_step(statement_.get());
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  // Any other result, such as busy or a constraint failure, raises. Raise is noreturn, so no
  // return is needed here.
  Raise(db_, result);
}

void TSqliteStatement::Execute() {
  // Any rows the statement returns are discarded.
  while (Step()) {
  }
}

int TSqliteStatement::ColumnIndex(std::string_view name) const {
  const int count = sqlite3_column_count(statement_.get());
  for (int i = 0; i < count; ++i) {
    const char* column = sqlite3_column_name(statement_.get(), i);
    // Checking the length first makes strncasecmp compare whole names, so "id" does not match
    // "idx".
    if (column != nullptr && name.size() == std::char_traits<char>::length(column) &&
        strncasecmp(column, name.data(), name.size()) == 0) {
      return i;
    }
  }
  throw ESqliteError(SQLITE_RANGE, "no such column: " + std::string(name));
}

std::string TSqliteStatement::ColumnText(std::string_view name) const {
  const int index = ColumnIndex(name);
  const auto* text = sqlite3_column_text(statement_.get(), index);
  // The byte count is taken after the text pointer, in the order SQLite requires. A NULL column
  // gives a null pointer and so an empty string.
  const int size = sqlite3_column_bytes(statement_.get(), index);
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text), size) : std::string();
}

double TSqliteStatement::ColumnDouble(std::string_view name) const {
  return sqlite3_column_double(statement_.get(), ColumnIndex(name));
}

int64_t TSqliteStatement::ColumnInt(std::string_view name) const {
  return sqlite3_column_int64(statement_.get(), ColumnIndex(name));
}

}  // namespace lumenote
