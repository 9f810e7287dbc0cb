// An in-memory SQLite database as the reference answer of tests that check
// query results against another engine.  Header only: the test programs
// that use it link SQLite themselves (tests/CMakeLists.txt), the others
// need not.  Every failure of SQLite is a test failure.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace testkit {

class SqlOracle {
 public:
  SqlOracle() { EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
  ~SqlOracle() { sqlite3_close(db_); }
  SqlOracle(const SqlOracle&) = delete;
  SqlOracle& operator=(const SqlOracle&) = delete;

  sqlite3* db() const { return db_; }

  // Runs statements that return no rows.
  void Exec(const std::string& sql) {
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << sql;
    sqlite3_free(err);
  }

  // Runs a query with text parameters (?1, ?2, ...) and calls row(st)
  // for each of its rows.
  template <class Row>
  void Each(const std::string& sql, const std::vector<std::string>& args, Row&& row) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    for (size_t i = 0; i < args.size(); i++)
      sqlite3_bind_text(st, (int)i + 1, args[i].data(), (int)args[i].size(), SQLITE_TRANSIENT);
    while (st && sqlite3_step(st) == SQLITE_ROW) row(st);
    sqlite3_finalize(st);
  }

  // A query's rows as `ryxoclient sql --csv` prints them: the values of a
  // row joined by ",", NULL as the missing value ".", numbers in their
  // shortest form ("%.12g"), text as it stands.
  std::vector<std::string> CsvRows(const std::string& sql) {
    std::vector<std::string> out;
    Each(sql, {}, [&](sqlite3_stmt* st) {
      std::string row;
      for (int k = 0; k < sqlite3_column_count(st); ++k) {
        if (k) row += ",";
        const int type = sqlite3_column_type(st, k);
        if (type == SQLITE_NULL) {
          row += ".";
        } else if (type == SQLITE_TEXT) {
          row += reinterpret_cast<const char*>(sqlite3_column_text(st, k));
        } else {
          char b[64];
          snprintf(b, sizeof b, "%.12g", sqlite3_column_double(st, k));
          row += b;
        }
      }
      out.push_back(row);
    });
    return out;
  }

  // The first column of a query's rows, as integers.
  std::set<int64_t> IntSet(const std::string& sql, const std::vector<std::string>& args = {}) {
    std::set<int64_t> out;
    Each(sql, args, [&](sqlite3_stmt* st) { out.insert(sqlite3_column_int64(st, 0)); });
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace testkit
