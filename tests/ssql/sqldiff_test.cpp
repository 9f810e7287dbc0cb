// The differential check: seeded generated queries over three small tables
// (missing values, duplicates, blank-padded text) through the real worker
// (`ryxoclient sql`), each answer set against SQLite's under the rules of
// tests/e2e/sqlpeer.h.  Every query runs compiled and interpreted (`reset
// nocodegen`), over the bare tables and over them with indexes made on
// them: four rounds, each a test.  RYXO_DIFF_SEED and RYXO_DIFF_COUNT
// choose the seed and the number of queries (`tools/dev diff SEED COUNT`
// runs a long round in the optimized build); a mismatch prints the seed,
// the query and both answers.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../e2e/sqlpeer.h"
#include "sqldiffgen.h"
#include "tkmix.h"

namespace sqldiff_test {

using sqlpeer::Row;

uint64_t EnvNumber(const char* name, uint64_t dflt) {
  const char* v = getenv(name);
  if (!v || !*v) return dflt;
  char* end = nullptr;
  const unsigned long long n = strtoull(v, &end, 10);
  return *end ? dflt : (uint64_t)n;
}

// Queries a client run carries (one statement a line).
constexpr size_t kChunk = 150;

class SqlDiff : public sqlpeer::SqlPeer {
 protected:
  // The lines of the client's standard error about script line `line`:
  // the server's text before the client's own line.
  // (When it said nothing of the line, the run broke off: its exit status
  // and last lines, and the end of the server's log.)
  std::string ErrorsOf(const std::vector<std::string>& err, int line, int code) {
    const std::string tag = "ryxoclient: line " + std::to_string(line) + ": ";
    for (size_t i = 0; i < err.size(); ++i)
      if (err[i].compare(0, tag.size(), tag) == 0) {
        std::string s;
        for (size_t j = i >= 3 ? i - 3 : 0; j <= i; ++j) s += "  " + err[j] + "\n";
        return s;
      }
    std::string s = "  (the client said nothing about it; it ended with status " + std::to_string(code) + ")\n";
    for (size_t j = err.size() > 5 ? err.size() - 5 : 0; j < err.size(); ++j) s += "  " + err[j] + "\n";
    const std::string log = parent_.Log();
    return s + "  the server's log ends:\n" + log.substr(log.size() > 2000 ? log.size() - 2000 : 0) + "\n";
  }
};

// One round: every query in one mode (compiled or interpreted) over the
// bare tables or over them with their indexes.  The four rounds are tests
// of their own, so that the programs' shards share them out (one test of
// all four was the longest of the sanitizer tree's shards by far).
struct Round {
  bool indexed;
  const char* mode;  // the client line that sets it
  const char* name;
};

// Shown by name in the test's messages.
void PrintTo(const Round& r, std::ostream* os) { *os << r.name; }

class SqlDiffRound : public SqlDiff, public ::testing::WithParamInterface<Round> {};

TEST_P(SqlDiffRound, GeneratedQueriesAnswerAsSqliteDoes) {
  const Round& round = GetParam();
  const uint64_t seed = EnvNumber("RYXO_DIFF_SEED", 174);
  // Under ThreadSanitizer the first 75 queries (its threads are those of
  // every other query's).
  const size_t count = (size_t)EnvNumber("RYXO_DIFF_COUNT", testkit::UnderThreadSanitizer() ? 75 : 300);
  const sqldiffgen::Script setup = sqldiffgen::Setup();
  e2ekit::Ran r = Sql(setup.ours);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  testkit::SqlOracle db;
  db.Exec(setup.lite);

  sqldiffgen::Gen gen(seed);
  std::vector<sqldiffgen::Query> qs;
  std::vector<std::vector<Row>> lite;
  for (size_t i = 0; i < count; ++i) {
    qs.push_back(gen.Next((int)i));
    std::string why;
    lite.push_back(sqlpeer::Oracle(db, qs.back().lite, qs.back().kinds, &why));
    ASSERT_TRUE(why.empty()) << "SQLite refused the generated text (seed " << seed << "): " << why << "\n"
                             << qs.back().lite;
  }

  if (round.indexed) {
    r = Sql(sqldiffgen::Indexes());
    ASSERT_EQ(r.code, 0) << r.out << r.err;
  }
  size_t mismatches = 0, shown = 0;
  const char* const mode = round.mode;
  const bool indexed = round.indexed;
  for (size_t from = 0; from < count; from += kChunk) {
    const size_t to = std::min(count, from + kChunk);
    // Line 1 sets the mode; query i is on line i - from + 2.
    std::string script = std::string(mode) + "\n";
    for (size_t i = from; i < to; ++i) script += qs[i].ours + ";\n";
    r = Sql(script, 600000);
    std::map<std::string, const sqlpeer::Set*> byname;
    const std::vector<sqlpeer::Set> sets = sqlpeer::Sets(r.out);
    for (const sqlpeer::Set& s : sets) {
      std::string n = s.head.empty() ? "" : s.head[0];
      for (char& ch : n) ch = (char)tolower((unsigned char)ch);
      byname[n] = &s;
    }
    std::vector<std::string> err;
    {
      std::istringstream in(r.err);
      std::string l;
      while (std::getline(in, l)) err.push_back(l);
    }
    for (size_t i = from; i < to; ++i) {
      const auto it = byname.find("q" + std::to_string(i));
      const bool same =
          it != byname.end() && sqlpeer::SameAnswer(it->second->rows, lite[i], qs[i].kinds, qs[i].keys);
      if (same) continue;
      ++mismatches;
      if (++shown > 20) continue;
      ADD_FAILURE() << "seed " << seed << ", query " << i << ", " << mode << (indexed ? " indexed" : " no indexes")
                    << ":\n  " << qs[i].ours << "\nSQLite asked:\n  " << qs[i].lite << "\nours:\n"
                    << (it == byname.end() ? "  (no answer)\n" + ErrorsOf(err, (int)(i - from + 2), r.code)
                                           : sqlpeer::ShowRows(it->second->rows))
                    << "SQLite:\n"
                    << sqlpeer::ShowRows(lite[i]);
    }
  }
  printf("differential check: seed %llu, %zu queries, %s, %s: %zu mismatches\n", (unsigned long long)seed, count,
         mode, indexed ? "with indexes" : "without indexes", mismatches);
  EXPECT_EQ(mismatches, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rounds, SqlDiffRound,
                         ::testing::Values(Round{false, "reset codegen;", "compiled"},
                                           Round{false, "reset nocodegen;", "interpreted"},
                                           Round{true, "reset codegen;", "compiled_indexed"},
                                           Round{true, "reset nocodegen;", "interpreted_indexed"}),
                         [](const ::testing::TestParamInfo<Round>& info) { return std::string(info.param.name); });

}  // namespace sqldiff_test
