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
inline Row SplitCsv(const std::string& line) {
  Row out;
  std::string cur;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char ch = line[i];
    if (quoted) {
      if (ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        cur += '"';
        ++i;
      } else if (ch == '"') {
        quoted = false;
      } else {
        cur += ch;
      }
    } else if (ch == '"') {
      quoted = true;
    } else if (ch == ',') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  out.push_back(cur);
  return out;
}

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
  if (!num) {
    std::string x = a, y = b;
    while (!x.empty() && x.back() == ' ') x.pop_back();
    while (!y.empty() && y.back() == ' ') y.pop_back();
    return x == y;
  }
  if (a == "." || b == ".") return a == b;
  char* ea = nullptr;
  char* eb = nullptr;
  const double x = strtod(a.c_str(), &ea), y = strtod(b.c_str(), &eb);
  if (*ea || *eb || a.empty() || b.empty()) return a == b;
  return std::fabs(x - y) <= 1e-9 * std::max({1.0, std::fabs(x), std::fabs(y)});
}

// Orders values of a column as the dialect does (missing lowest, numbers
// by value, text by its bytes without trailing blanks): -1, 0 or 1.
inline int CompareValue(const std::string& a, const std::string& b, bool num) {
  if (SameValue(a, b, num)) return 0;
  if (!num) {
    std::string x = a, y = b;
    while (!x.empty() && x.back() == ' ') x.pop_back();
    while (!y.empty() && y.back() == ' ') y.pop_back();
    return x < y ? -1 : 1;
  }
  if (a == ".") return -1;
  if (b == ".") return 1;
  return strtod(a.c_str(), nullptr) < strtod(b.c_str(), nullptr) ? -1 : 1;
}

inline int CompareRow(const Row& a, const Row& b, const Kinds& kinds) {
  for (size_t k = 0; k < std::min(a.size(), b.size()); ++k) {
    const int c = CompareValue(a[k], b[k], k < kinds.size() && kinds[k]);
    if (c) return c;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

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
inline bool SameAnswer(std::vector<Row> ours, std::vector<Row> lite, const Kinds& kinds,
                       const std::vector<size_t>& keys = {}) {
  if (ours.size() != lite.size()) return false;
  for (size_t i = 0; i < ours.size(); ++i) {
    if (ours[i].size() != kinds.size() || lite[i].size() != kinds.size()) return false;
    for (size_t k : keys)
      if (k < kinds.size() && !SameValue(ours[i][k], lite[i][k], kinds[k])) return false;
  }
  const auto less = [&](const Row& a, const Row& b) { return CompareRow(a, b, kinds) < 0; };
  std::sort(ours.begin(), ours.end(), less);
  std::sort(lite.begin(), lite.end(), less);
  for (size_t i = 0; i < ours.size(); ++i)
    if (CompareRow(ours[i], lite[i], kinds) != 0) return false;
  return true;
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
