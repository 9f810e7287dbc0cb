// Shared by the programs whose peer is SQLite: a fresh database file set up
// for bulk work, statements without rows, tables filled row by row in one
// transaction (a table t of one integer column by row number, for one).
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

// A new database at `path` (an old file is removed): no journal, no syncs
// (a build that our side ends with an fsync ends here with SyncFile too),
// a page cache of `cache` bytes and `threads` sort threads (PRAGMA threads:
// a benchmark gives the thread count of our side).
inline sqlite3* SqlOpenFresh(const std::string& path, uint32_t cache, int threads = 0) {
  unlink(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("sqlite: cannot open %s", path.c_str());
  SqlExec(db, "PRAGMA journal_mode=OFF");
  SqlExec(db, "PRAGMA synchronous=OFF");
  std::string cs = "PRAGMA cache_size=-" + std::to_string(cache / 1024);
  SqlExec(db, cs.c_str());
  if (threads > 0) {
    std::string th = "PRAGMA threads=" + std::to_string(threads);
    SqlExec(db, th.c_str());
  }
  return db;
}

// Prepares a statement; a failure ends the program.
inline sqlite3_stmt* SqlPrepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) Fail("sqlite: %s: %s", sql, sqlite3_errmsg(db));
  return st;
}

// Runs `create`, then `insert` for rows 1 to n in one transaction, with
// bind(statement, r) binding row r's values.
template <class B>
void SqlFill(sqlite3* db, const char* create, const char* insert, int64_t n, B bind) {
  SqlExec(db, create);
  SqlExec(db, "BEGIN");
  sqlite3_stmt* ins = SqlPrepare(db, insert);
  for (int64_t r = 1; r <= n; r++) {
    bind(ins, r);
    if (sqlite3_step(ins) != SQLITE_DONE) Fail("sqlite: %s", sqlite3_errmsg(db));
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  SqlExec(db, "COMMIT");
}

// Creates table t with the integer column `col` and inserts rows 1 to n,
// row r with rowid r and value value(r), in one transaction.
template <class F>
void SqlFillInts(sqlite3* db, const char* col, int64_t n, F value) {
  std::string create = std::string("CREATE TABLE t (") + col + " INTEGER)";
  std::string insert = std::string("INSERT INTO t (rowid, ") + col + ") VALUES (?, ?)";
  SqlFill(db, create.c_str(), insert.c_str(), n, [&](sqlite3_stmt* ins, int64_t r) {
    sqlite3_bind_int64(ins, 1, r);
    sqlite3_bind_int64(ins, 2, (sqlite3_int64)value(r));
  });
}

}  // namespace vs
#endif
