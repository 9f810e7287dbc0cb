// Shared by the programs whose peer is SQLite: a fresh database file set up
// for bulk work, statements without rows, and a table t of one integer
// column filled by row number.
#pragma once

#ifdef RYXO_BENCH_SQLITE
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "vsmain.h"

namespace vs {

// Runs a statement that returns no rows; a failure ends the program.
inline void SqlExec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) Fail("sqlite: %s: %s", sql, err ? err : "?");
}

// A new database at `path` (an old file is removed): no journal, no syncs,
// a page cache of `cache` bytes.
inline sqlite3* SqlOpenFresh(const std::string& path, uint32_t cache) {
  unlink(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("sqlite: cannot open %s", path.c_str());
  SqlExec(db, "PRAGMA journal_mode=OFF");
  SqlExec(db, "PRAGMA synchronous=OFF");
  std::string cs = "PRAGMA cache_size=-" + std::to_string(cache / 1024);
  SqlExec(db, cs.c_str());
  return db;
}

// Creates table t with the integer column `col` and inserts rows 1 to n,
// row r with rowid r and value value(r), in one transaction.
template <class F>
void SqlFillInts(sqlite3* db, const char* col, int64_t n, F value) {
  std::string create = std::string("CREATE TABLE t (") + col + " INTEGER)";
  std::string insert = std::string("INSERT INTO t (rowid, ") + col + ") VALUES (?, ?)";
  SqlExec(db, create.c_str());
  SqlExec(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  if (sqlite3_prepare_v2(db, insert.c_str(), -1, &ins, nullptr) != SQLITE_OK) Fail("sqlite: prepare");
  for (int64_t r = 1; r <= n; r++) {
    sqlite3_bind_int64(ins, 1, r);
    sqlite3_bind_int64(ins, 2, (sqlite3_int64)value(r));
    if (sqlite3_step(ins) != SQLITE_DONE) Fail("sqlite: insert");
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  SqlExec(db, "COMMIT");
}

}  // namespace vs
#endif
