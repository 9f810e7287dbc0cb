// The SQL parser against SQLite's statement preparation.
//
//   vs_parse --side ours|sqlite [--scale S]
//
// 10,000 SELECT statements from one seeded generator (1 to 6 tables joined
// by commas, JOIN or LEFT JOIN, WHERE clauses of comparisons, BETWEEN, IN
// lists, LIKE, IS NULL and nested IN and EXISTS subqueries, CASE and
// function calls in the select list, GROUP BY with HAVING and ORDER BY;
// 20 to 200 tokens each) are parsed to trees by SQLPparse, or prepared by
// sqlite3_prepare_v2 against a schema of the six tables (SQLite also
// resolves names and generates its program: more work, counted in its
// favour).  Each pass parses every statement once; passes = max(1, 20 *
// scale).  Both sides print RESULT parse with the statement count and a
// checksum of the texts, and the memory a statement took (ours: the bytes
// of the nodes it took from its node pool; SQLite: sqlite3_memory_used
// while it is prepared).  Our statement's start and end (sqlsti, sqlstt)
// are timed with it, as SQLite's finalize is.
#include <string>
#include <vector>

#include "benchdata.h"
#include "vsmain.h"

#include "hs.h"
#include "sqlgcb.h"
#include "sqlp.h"
#include "vssqlite.h"
#include "vv.h"

namespace {

constexpr uint64_t kSeed = 0x5A1F0E5E;
constexpr int kStatements = 10000;

struct Gen {
  benchdata::Sequence seq{kSeed};
  int tokens = 0;
  int R(int n) { return (int)(seq.Next() % (uint64_t)n); }
};

// Appends words, counting tokens roughly (one per word or symbol given).
void Put(std::string& s, Gen& g, const std::string& text, int ntok = 1) {
  if (!s.empty() && s.back() != '(' && text != ")" && text != ",") s += ' ';
  s += text;
  g.tokens += ntok;
}

std::string Col(Gen& g, const std::vector<std::string>& aliases) {
  return aliases[(size_t)g.R((int)aliases.size())] + ".c" + std::to_string(1 + g.R(7));
}

std::string Query(Gen& g, int depth, bool single);

void Predicate(std::string& s, Gen& g, const std::vector<std::string>& al, int depth) {
  int k = g.R(depth < 2 ? 9 : 7);
  std::string c = Col(g, al);
  switch (k) {
    case 0: Put(s, g, c + " = " + std::to_string(g.R(100)), 3); break;
    case 1: Put(s, g, c + " between " + std::to_string(g.R(10)) + " and " + std::to_string(10 + g.R(90)), 5); break;
    case 2: Put(s, g, c + " in (" + std::to_string(g.R(9)) + ", " + std::to_string(g.R(9)) + ", -" + std::to_string(g.R(9)) + ")", 10); break;
    case 3: Put(s, g, al[0] + ".c8 like 'w" + std::to_string(g.R(99)) + "%'", 3); break;
    case 4: Put(s, g, c + " is not null", 4); break;
    case 5: Put(s, g, c + " < " + Col(g, al), 3); break;
    case 6: Put(s, g, "(" + c + " > 3 or " + Col(g, al) + " <= 2.5)", 9); break;
    case 7:
      Put(s, g, c + " in (", 3);
      s += Query(g, depth + 1, true);
      Put(s, g, ")");
      break;
    default:
      Put(s, g, "exists (", 2);
      s += Query(g, depth + 1, false);
      Put(s, g, ")");
      break;
  }
}

std::string Query(Gen& g, int depth, bool single) {
  std::string s;
  int ntab = depth == 0 ? 1 + g.R(6) : 1 + g.R(2);
  std::vector<std::string> al;
  for (int i = 0; i < ntab; ++i) al.push_back("x" + std::to_string(depth) + "_" + std::to_string(i));
  Put(s, g, "select");
  int nitems = single ? 1 : 1 + g.R(5);
  for (int i = 0; i < nitems; ++i) {
    if (i) Put(s, g, ",");
    switch (single ? 0 : g.R(5)) {
      case 0: Put(s, g, Col(g, al)); break;
      case 1: Put(s, g, Col(g, al) + " + " + Col(g, al) + " * 3", 5); break;
      case 2: Put(s, g, "case when " + Col(g, al) + " > 2 then 1 else 0 end", 10); break;
      case 3: Put(s, g, "abs(" + Col(g, al) + ")", 4); break;
      default: Put(s, g, "coalesce(" + Col(g, al) + ", 0) as v" + std::to_string(i), 8); break;
    }
  }
  Put(s, g, "from t" + std::to_string(1 + g.R(6)) + " " + al[0], 3);
  for (int i = 1; i < ntab; ++i) {
    std::string t = "t" + std::to_string(1 + g.R(6)) + " " + al[(size_t)i];
    switch (g.R(3)) {
      case 0: Put(s, g, ", " + t, 3); break;
      case 1: Put(s, g, "join " + t + " on " + al[(size_t)i] + ".c1 = " + al[(size_t)i - 1] + ".c2", 7); break;
      default: Put(s, g, "left join " + t + " on " + al[(size_t)i] + ".c3 = " + al[0] + ".c3", 8); break;
    }
  }
  int npred = g.R(5);
  for (int i = 0; i < npred; ++i) {
    Put(s, g, i ? (g.R(3) ? "and" : "or") : "where");
    Predicate(s, g, al, depth);
  }
  if (!single && g.R(4) == 0) {
    std::string c = Col(g, al);
    Put(s, g, "group by " + c + " having count(*) > 1", 9);
  }
  return s;
}

std::vector<std::string> Statements() {
  Gen g;
  std::vector<std::string> out;
  while ((int)out.size() < kStatements) {
    g.tokens = 0;
    std::string q = Query(g, 0, false);
    if (g.R(2)) Put(q, g, "order by 1", 3);
    q += ";";
    g.tokens++;
    if (g.tokens < 20 || g.tokens > 200) continue;
    out.push_back(q);
  }
  return out;
}

uint64_t TextSum(const std::vector<std::string>& st) {
  benchdata::Checksum sum;
  for (const auto& s : st) sum.Add(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  return sum.Value();
}

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  std::string side = args.Get("side", "ours");
  double scale = args.Num("scale", 1);
  int passes = scale * 20 < 1 ? 1 : (int)(scale * 20);
  std::vector<std::string> st = Statements();
  uint64_t sum = TextSum(st);
  double bytes = 0;
  vs::Stopwatch sw;
  if (side == "ours") {
    std::vector<std::vector<char>> bufs;
    for (const auto& s : st) bufs.emplace_back(s.c_str(), s.c_str() + s.size() + 1);
    if (hsgblinit() != 0 || vvinit() != 0) vs::Fail("vs_parse: no process block");
    SQL_GCB* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
    memcpy(gcb->yow.tag, "SQLGCB", 6);
    if (sqlinit(gcb) != 0) vs::Fail("vs_parse: sqlinit failed");
    SQLPinit(gcb);
    for (int p = 0; p < passes; ++p) {
      for (auto& b : bufs) {
        SQLOP* tree = nullptr;
        sw.Start();
        if (sqlsti(gcb) != 0) vs::Fail("vs_parse: sqlsti failed");
        int32_t nodes0 = gcb->yow.opcount;
        int rc = SQLPparse(gcb, b.data(), &tree, nullptr, nullptr, nullptr);
        int32_t nodes = gcb->yow.opcount - nodes0;
        sqlstt(gcb);
        sw.Stop();
        if (rc != 0 || !tree) vs::Fail("vs_parse: statement refused (0x%08X): %s", (unsigned)rc, b.data());
        if (p == 0) bytes += (double)nodes * (double)sizeof(SQLOP);
      }
    }
    sqlterm(gcb);
    free(gcb);
  } else {
#ifdef RYXO_BENCH_SQLITE
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) vs::Fail("sqlite: cannot open");
    for (int t = 1; t <= 6; ++t) {
      std::string ddl = "create table t" + std::to_string(t) +
                        " (c1 real, c2 real, c3 real, c4 real, c5 real, c6 real, c7 real, c8 text)";
      vs::SqlExec(db, ddl.c_str());
    }
    for (int p = 0; p < passes; ++p) {
      for (const auto& s : st) {
        sqlite3_stmt* stmt = nullptr;
        int64_t before = p == 0 ? sqlite3_memory_used() : 0;
        sw.Start();
        int rc = sqlite3_prepare_v2(db, s.c_str(), (int)s.size() + 1, &stmt, nullptr);
        sw.Stop();
        if (rc != SQLITE_OK) vs::Fail("sqlite: %s: %s", s.c_str(), sqlite3_errmsg(db));
        if (p == 0) bytes += (double)(sqlite3_memory_used() - before);
        sw.Start();
        sqlite3_finalize(stmt);
        sw.Stop();
      }
    }
    sqlite3_close(db);
#else
    vs::Fail("vs_parse: built without SQLite");
#endif
  }
  vs::Result("parse", sw.total, (double)st.size() * passes, "statements=%zu checksum=%llu bytes_per_stmt=%.0f",
             st.size(), (unsigned long long)sum, bytes / (double)st.size());
  return 0;
}
