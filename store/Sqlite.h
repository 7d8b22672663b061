#pragma once
// A thin RAII layer over SQLite's C interface: one connection, prepared statements with bound
// parameters. Values reach SQL only as bound parameters, never as statement text.
//
// Thread safety: a TSqliteDatabase and its statements belong to one thread at a time.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lumenote {

// A failed SQLite call; the message is SQLite's own error text.
class ESqliteError : public std::runtime_error {
 public:
  ESqliteError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

class TSqliteStatement;

class TSqliteDatabase {
 public:
  // Opens an existing database file for reading and writing; with create, a missing file is
  // created empty.
  static TSqliteDatabase Open(const std::filesystem::path& file, bool create = false);

  void Execute(std::string_view sql);  // runs statements without parameters or results
  TSqliteStatement Prepare(std::string_view sql);
  int64_t LastInsertRowId() const;
  int Changes() const;  // rows changed by the last statement
  sqlite3* Handle() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit TSqliteDatabase(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Closer> db_;
};

class TSqliteStatement {
 public:
  // Parameters by name with their leading colon (":radio"); an unknown name raises.
  void Bind(const char* name, int64_t value);
  void Bind(const char* name, double value);
  void Bind(const char* name, std::string_view value);
  void BindBool(const char* name, bool value);  // stored as 1 or 0, what TRUE and FALSE mean

  // Runs to the next row; false when there is none.
  bool Step();
  void Execute();  // runs a statement that returns no rows

  // Columns of the current row by name, compared without regard to ASCII case.
  int ColumnIndex(std::string_view name) const;
  std::string ColumnText(std::string_view name) const;
  double ColumnDouble(std::string_view name) const;
  int64_t ColumnInt(std::string_view name) const;

 private:
  friend class TSqliteDatabase;
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  TSqliteStatement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  int ParameterIndex(const char* name) const;
  void Check(int result) const;

  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

}  // namespace lumenote
