// Answers of the real worker (`ryxoclient sql --csv`) set against SQLite's
// answers to the same question, under this dialect's rules:
//   - a missing value is a value: the lowest of all, equal to another
//     missing value (SQLite's NULL; the SQLite text asks with IS, or
//     compares coalesce(x, -1e300), where the dialect compares);
//   - comparisons are true or false, never unknown;
//   - character values compare blank-padded: SQLite holds them with their
//     trailing blanks cut (a blank value is ''), so that its plain
//     comparison orders them alike;
//   - text results are compared with trailing blanks stripped, and a
//     character result SQLite leaves NULL is the blank value;
//   - numbers are equal within a relative 1e-9 (the client prints twelve
//     digits at most);
//   - rows are compared as multisets, except that under ORDER BY the
//     sequence of the ordered key columns must match too (the order of
//     rows whose keys tie is free).
// SqlPeer is the fixture: the parent stand-in with the real worker and
// library t over a directory of its own.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkanswer.h"
#include "tksqlite.h"
#include "tkworker.h"

namespace sqlpeer {

using Row = std::vector<std::string>;

// A result set: its heading and its rows, each split at the commas.
struct Set {
  Row head;
  std::vector<Row> rows;
};

// Splits one CSV line (quoted values may hold commas and doubled quotes).
inline Row SplitCsv(const std::string& line) { return testkit::AnswerSplitCsv(line); }

// The result sets of a CSV run: an empty line before each but the first.
inline std::vector<Set> Sets(const std::string& out) {
  std::vector<Set> sets;
  std::istringstream in(out);
  std::string line;
  bool heading = true;
  while (std::getline(in, line)) {
    if (line.empty()) {
      heading = true;
      continue;
    }
    if (heading) {
      sets.emplace_back();
      sets.back().head = SplitCsv(line);
      heading = false;
      continue;
    }
    sets.back().rows.push_back(line == "\"\"" ? Row{""} : SplitCsv(line));
  }
  return sets;
}

// The kind of each result column: true for a number.
using Kinds = std::vector<bool>;

// SQLite's rows under the rules above: NULL is "." in a numeric column and
// "" in a character one; text has its trailing blanks cut.
inline std::vector<Row> Oracle(testkit::SqlOracle& db, const std::string& sql, const Kinds& kinds,
                               std::string* error = nullptr) {
  std::vector<Row> out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db.db(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    if (error) *error = sqlite3_errmsg(db.db());
    sqlite3_finalize(st);
    return out;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    Row row;
    for (int k = 0; k < sqlite3_column_count(st); ++k) {
      const bool num = (size_t)k < kinds.size() ? kinds[(size_t)k] : sqlite3_column_type(st, k) != SQLITE_TEXT;
      if (sqlite3_column_type(st, k) == SQLITE_NULL) {
        row.push_back(num ? "." : "");
        continue;
      }
      if (num) {
        char b[64];
        snprintf(b, sizeof b, "%.15g", sqlite3_column_double(st, k));
        row.push_back(b);
      } else {
        std::string v = reinterpret_cast<const char*>(sqlite3_column_text(st, k));
        while (!v.empty() && v.back() == ' ') v.pop_back();
        row.push_back(v);
      }
    }
    out.push_back(row);
  }
  sqlite3_finalize(st);
  return out;
}

// Two values of a column of the kind given are equal under the rules.
inline bool SameValue(const std::string& a, const std::string& b, bool num) {
  return testkit::AnswerSameValue(a, b, num);
}

// Orders values of a column as the dialect does (missing lowest, numbers
// by value, text by its bytes without trailing blanks): -1, 0 or 1.
inline int CompareValue(const std::string& a, const std::string& b, bool num) {
  return testkit::AnswerCompareValue(a, b, num);
}

inline int CompareRow(const Row& a, const Row& b, const Kinds& kinds) { return testkit::AnswerCompareRow(a, b, kinds); }

inline std::string ShowRows(const std::vector<Row>& rows) {
  std::string s;
  for (const Row& r : rows) {
    s += "  ";
    for (size_t k = 0; k < r.size(); ++k) s += (k ? "|" : "") + r[k];
    s += "\n";
  }
  return s.empty() ? "  (no rows)\n" : s;
}

// Whether our rows answer as SQLite's do under the rules above; `keys`
// are the ordered columns (0-based) of a query with ORDER BY.
inline bool SameAnswer(const std::vector<Row>& ours, const std::vector<Row>& lite, const Kinds& kinds,
                       const std::vector<size_t>& keys = {}) {
  return testkit::AnswerSameRows(ours, lite, kinds, keys);
}

// A result set of ours against SQLite's answer to `lite` (SQLite's failure,
// or both row sets where they differ, in the message).
inline ::testing::AssertionResult AnswersAsSqlite(testkit::SqlOracle& db, const Set& ours, const std::string& text,
                                                  const std::string& lite, const Kinds& kinds) {
  std::string why;
  const std::vector<Row> want = Oracle(db, lite, kinds, &why);
  if (!why.empty()) return ::testing::AssertionFailure() << lite << ": " << why;
  if (SameAnswer(ours.rows, want, kinds)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << text << "\nours:\n" << ShowRows(ours.rows) << "SQLite:\n" << ShowRows(want);
}

// The ways a query is run: compiled and interpreted (`reset nocodegen`),
// and each join method MAGIC forces, also interpreted.
inline const std::vector<std::string>& JoinModes() {
  static const std::vector<std::string> modes = {"",
                                                 "reset nocodegen;",
                                                 "reset magic=101;",
                                                 "reset magic=102;",
                                                 "reset magic=103;",
                                                 "reset nocodegen magic=101;",
                                                 "reset nocodegen magic=103;"};
  return modes;
}

// The parent stand-in with the real worker; library t over a directory of
// its own; IN subqueries rewritten over temporary tables (TMPDOMAIN).  A
// script runs on past a failed statement.
class SqlPeer : public e2ekit::DomainTest {
 protected:
  SqlPeer() {
    lib_ = "t";
    stop_on_error_ = false;
  }
  e2ekit::Ran Sql(const std::string& text, int timeout_ms = testkit::kWorkerTimeoutMs) {
    return Client({"sql", lib_, "--csv", "-c", text}, timeout_ms);
  }
};

}  // namespace sqlpeer
