// A worker started through the parent stand-in, its library t holding
// tables made by the client and loaded from CSV files (a VALUES list of
// thousands of rows took the worker longer to prepare than the queries to
// run), the same rows in SQLite; queries run as scripts in each mode and
// their rows compared with SQLite's.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../e2e/e2ekit.h"
#include "tksqlite.h"
#include "tkworker.h"

namespace csvtables {

using e2ekit::Ran;
using Rows = std::vector<std::string>;

class CsvTables : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&parent_, {"--workpath", work_.path()}, {"SQLROWTRACE=NO"}, &port_));
    ASSERT_EQ(Client({"assign", "t", data_.path()}).code, 0);
  }
  void TearDown() override {
    ASSERT_TRUE(parent_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
  }

  // Makes the table `name` (its columns NAME:num:8 or NAME:char:N) and
  // loads `rows` in their order: each a list of values as SQL writes them
  // (numbers, 'text'), a value "." a missing number (an empty field; null
  // in SQLite).  SQLite's copy (columns `litecols`) is made by Lite.
  void Table(const std::string& name, const std::vector<std::string>& cols, const std::string& litecols,
             const std::vector<std::string>& rows) {
    std::vector<std::string> create = {"create", "t." + name};
    create.insert(create.end(), cols.begin(), cols.end());
    std::string csv;
    lite_text_ += "create table " + name + " (" + litecols + ");\ninsert into " + name + " values ";
    for (size_t i = 0; i < rows.size(); ++i) {
      std::string lite;
      size_t from = 0;
      for (;;) {
        const size_t comma = rows[i].find(',', from);
        std::string v = rows[i].substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        v.erase(0, v.find_first_not_of(' '));
        v.erase(v.find_last_not_of(' ') + 1);
        const bool missing = v == ".";
        lite += std::string(from ? "," : "") + (missing ? "null" : v);
        v.erase(std::remove(v.begin(), v.end(), '\''), v.end());
        csv += std::string(from ? "," : "") + (missing ? "" : v);
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
      csv += '\n';
      lite_text_ += std::string(i ? "," : "") + "(" + lite + ")";
    }
    lite_text_ += ";\n";
    Ran r = Client(create);
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
    r = Client({"load", "t." + name, script_.Write(name + ".csv", csv)});
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  }
  // Makes SQLite's copies of the tables made so far, then runs `more`.
  void Lite(const std::string& more = "") {
    lite_.Exec(lite_text_ + more);
    lite_text_.clear();
  }

  Ran Client(std::vector<std::string> args) { return e2ekit::RunClient(port_, state_.path(), std::move(args)); }
  Ran Script(const std::string& text) {
    return Client({"sql", "t", "--csv", "-f", script_.Write("s" + std::to_string(++scripts_) + ".sql", text)});
  }

  // SQLite's rows of q: integer columns joined by ",", a null as ".",
  // sorted.  With `missing_meet`, each " = " of q is an IS (missing values
  // meet their own kind in our dialect).
  Rows Oracle(std::string q, bool missing_meet = false) {
    if (missing_meet)
      for (size_t at = 0; (at = q.find(" = ", at)) != std::string::npos;) q.replace(at, 3, " is ");
    Rows rows;
    lite_.Each(q, {}, [&](sqlite3_stmt* st) {
      std::string row;
      for (int k = 0; k < sqlite3_column_count(st); ++k)
        row += std::string(k ? "," : "") +
               (sqlite3_column_type(st, k) == SQLITE_NULL ? "." : std::to_string(sqlite3_column_int64(st, k)));
      rows.push_back(row);
    });
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Runs the queries as one script in each mode (compiled, interpreted)
  // and checks each result set, sorted, against `want`; with
  // `none_empty`, an empty `want` is a weak check and fails.
  void ExpectAsSqlite(const std::vector<std::string>& qs, const std::vector<Rows>& want, bool none_empty) {
    for (const char* mode : {"", "reset nocodegen;"}) {
      SCOPED_TRACE(std::string("mode \"") + mode + "\"");
      std::string script = std::string(mode) + "\n";
      for (const std::string& q : qs) script += q + ";\n";
      Ran r = Script(script);
      EXPECT_EQ(r.code, 0) << r.err.substr(0, 2000);
      std::vector<Rows> sets = e2ekit::CsvSets(r.out);
      ASSERT_EQ(sets.size(), qs.size()) << r.out.substr(0, 2000) << r.err.substr(0, 2000);
      for (size_t q = 0; q < qs.size(); ++q) {
        std::sort(sets[q].begin(), sets[q].end());
        if (none_empty) {
          EXPECT_FALSE(want[q].empty()) << "query " << q << " selects nothing: a weak check";
        }
        EXPECT_EQ(sets[q], want[q]) << "query " << q << ": " << qs[q];
      }
    }
  }

  testkit::TempDir work_, state_, data_, script_;
  testkit::Process parent_;
  testkit::SqlOracle lite_;
  std::string lite_text_;
  int port_ = 0;
  int scripts_ = 0;
};

}  // namespace csvtables
