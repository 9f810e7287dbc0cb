// The grouped parallel join (the XPJN step) of an SQL statement over two
// tables of the server's own engine, at 1, 2, 4 and 8 join threads,
// against DuckDB and PostgreSQL on the same rows.
//
//   vs_pgbjoin --side ours --query Q --threads T [--scale S] [--dir D]
//   vs_pgbjoin --side csv --table o|i [--scale S]
//   vs_pgbjoin --side query --query Q
//
// At scale 1 the table i has 10 million rows with the keys (r * 104729 +
// 7) mod 100,000 (each key a hundred times, scrambled) and the value
// r mod 1000; the table o has 100,000 rows with the unique keys (r * 7919
// + 13) mod 100,000 and two grouping columns, g1 = r mod 100 and g2 = r
// (100 and 100,000 groups).  Every row of i meets one row of o.  The
// queries (Q): count, COUNT(*) alone; g100 and g1e5, SELECT g, COUNT(*),
// SUM(x), AVG(x) grouped by g1 or g2.
//
// Our side writes both tables untimed, prepares the statement under
// PLLJOIN, GRPSEL and CONCURRENCY T, and times the XPJN step from its init
// to its last grouped row; the time to the first row (which waits for the
// whole join) is reported.  RESULT pgbjoin.Q.tT carries groups (rows
// returned), count (the counts added up) and sum (the sums added up).
// The peers run --side query's text, which reduces the groups to those
// three figures.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ac.h"
#include "dagcb.h"
#include "hs.h"
#include "hsnls.h"
#include "sqlgcb.h"
#include "sqlp.h"
#include "sqlstmt.h"
#include "sqlstr.h"
#include "sqpdrv.h"
#include "sqxgfp.h"
#include "sqxstr.h"
#include "tkdirs.h"
#include "vsinproc.h"
#include "vsmain.h"
#include "vstable.h"
#include "vv.h"
#include "xh.h"
#include "sqlpgb.h"
#include "whgs.h"
// The parallel join's handle, for its figures.
#include "../../ssql/src/parallel/sqlpllj.h"

namespace {

int64_t OuterRows(double scale) { return std::max<int64_t>(1000, (int64_t)(1e5 * scale)); }
int64_t InnerRows(double scale) { return 100 * OuterRows(scale); }
double OuterKey(int64_t r, int64_t m) { return (double)((r * 7919 + 13) % m); }
double InnerKey(int64_t r, int64_t m) { return (double)((r * 104729 + 7) % m); }

// Our statement of a query.
std::string OurQuery(const std::string& q) {
  if (q == "count") return "select count(*) as n from pj.i i, pj.o o where i.k = o.k;";
  const char* g = q == "g100" ? "g1" : "g2";
  return std::string("select o.") + g + ", count(*) as n, sum(i.x) as s, avg(i.x) as a from pj.i i, pj.o o " +
         "where i.k = o.k group by o." + g + ";";
}

// The peers' statement: the groups reduced to their number, the counts
// and the sums.
std::string PeerQuery(const std::string& q) {
  if (q == "count") return "SELECT 1, count(*), 0 FROM i JOIN o ON i.k = o.k";
  const char* g = q == "g100" ? "g1" : "g2";
  return std::string("SELECT count(*), sum(n), sum(s) FROM (SELECT o.") + g +
         ", count(*) AS n, sum(i.x) AS s, avg(i.x) AS a FROM i JOIN o ON i.k = o.k GROUP BY o." + g + ") q";
}

struct Run {
  int32_t threads;
  std::string query;
  int64_t groups = 0;
  double count = 0, sum = 0;
  double secs = 0, first = -1;
  int32_t nthreads = 0;
  std::string error;
};

void* Statement(void* arg) {
  Run* run = static_cast<Run*>(arg);
  if (!vs::ActAsBench(&run->error)) return nullptr;
  SQPCONNECT con;
  SQL_GCB* gcb = vs::NewStatement(&con, &run->error);
  if (!gcb) return nullptr;
  gcb->opt.opt |= 0x80000 | 0x200;  // PLLJOIN, GRPSEL
  gcb->opt.concurrency = run->threads;
  std::string text = OurQuery(run->query);
  int32_t more = -1, synerr = -1;
  sqlstmt(gcb, text.data(), &more, &synerr, nullptr);
  gcb->sqltree = gcb->yow.tree;
  if (synerr != 0 || (sqlprep(gcb, 0) & ~SQL_PRE_WARN) != 0) {
    run->error = "the statement did not prepare";
    return nullptr;
  }
  SQSTEP* u = nullptr;
  for (auto* s = static_cast<SQSTEP*>(gcb->steplist); s; s = s->next)
    if (memcmp(s->name, "sqxxpjn", 7) == 0) u = s;
  if (!u) {
    run->error = "no grouped parallel join was planned";
    return nullptr;
  }
  SQLOP* step = u->step;
  std::vector<char> row((size_t)u->bufleng + 8);
  u->buf = row.data();
  const bool grouped = u->xsymn >= 3;
  const int64_t on = grouped ? u->xsym[1].buf_off : u->xsym[0].buf_off;
  const int64_t os = grouped ? u->xsym[2].buf_off : 0;
  auto* pgb = static_cast<sqlpgb_t*>(u->stephook);
  auto* p = static_cast<SQXPLLJ*>(pgb->pllj);
  const auto t0 = std::chrono::steady_clock::now();
  int32_t rc = sqxxpjn(1, step, 0);
  if (rc == 0) rc = sqxxpjn(2, step, 0);
  while (rc == 0 && (rc = sqxxpjn(3, step, 0)) == 0) {
    if (run->groups++ == 0) run->first = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double n = 0, s = 0;
    memcpy(&n, row.data() + on, 8);
    if (grouped) memcpy(&s, row.data() + os, 8);
    run->count += n;
    run->sum += s;
  }
  run->secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  run->nthreads = p->nthreads;
  sqxxpjn(4, step, rc);
  sqxxpjn(5, step, rc);
  if (rc != 1) run->error = "the join failed: status 0x" + std::to_string((unsigned)gcb->srcrc);
  sqlclos(gcb, 0);
  sqlstt(gcb);
  sqlterm(gcb);
  free(gcb);
  return nullptr;
}

int Ours(double scale, const std::string& query, int32_t threads, const std::string& top) {
  const int64_t m = OuterRows(scale), n = InnerRows(scale);
  const std::string dir = vs::RunDir(top, "vs_pgbjoin");
  {
    static const benchdata::Column kO[] = {{"K", true, 8, {}, 0, 0}, {"G1", true, 8, {}, 0, 0}, {"G2", true, 8, {}, 0, 0}};
    static const benchdata::Column kI[] = {{"K", true, 8, {}, 0, 0}, {"X", true, 8, {}, 0, 0}};
    const benchdata::Dataset dso = {"pgbjoin", 0, 0, 3, kO, 24};
    const benchdata::Dataset dsi = {"pgbjoin", 0, 0, 2, kI, 16};
    PSTOKEN owner;
    if (acupncr("BENCH   ", "STAFF   ", &owner) != 0) vs::Fail("pgbjoin: no user token");
    {
      vs::TableLib tl(dir, dso, "PJ      ", "pgbjoin");
      DA_FID* f = tl.Open("O", DA_OMOUTPUT, 0, "VS_PGBJN", owner.tok, sizeof owner.tok);
      vs::WriteRows(&tl, f, dso, m, [&](int64_t r, char* out) {
        const double v[3] = {OuterKey(r - 1, m), (double)((r - 1) % 100), (double)(r - 1)};
        memcpy(out, v, 24);
      });
    }
    {
      vs::TableLib tl(dir, dsi, "PJ      ", "pgbjoin");
      DA_FID* f = tl.Open("I", DA_OMOUTPUT, 0, "VS_PGBJN", owner.tok, sizeof owner.tok);
      vs::WriteRows(&tl, f, dsi, n, [&](int64_t r, char* out) {
        const double v[2] = {InnerKey(r - 1, m), (double)((r - 1) % 1000)};
        memcpy(out, v, 16);
      });
    }
  }
  vs::StartInProcess("pgbjoin", tkdirs::Build(), "PJ      ", dir);
  // gsinit: the thread key of grouped aggregation, made at the server's start.
  if (gsinit() != 0) vs::Fail("pgbjoin: start");
  Run run;
  run.threads = threads;
  run.query = query;
  pthread_t tid;
  if (vvcthrl(nullptr, 0, Statement, &run, 0, &tid, 0) != 0) vs::Fail("pgbjoin: thread");
  pthread_join(tid, nullptr);
  xhldasn("PJ      ");
  vs::RemoveDir(dir);
  if (!run.error.empty()) vs::Fail("pgbjoin: %s", run.error.c_str());
  vs::Result(("pgbjoin." + query + ".t" + std::to_string(threads)).c_str(), run.secs, (double)n,
             "groups=%lld count=%.0f sum=%.0f threads=%d first_row_seconds=%.4f", (long long)run.groups, run.count,
             run.sum, run.nthreads, run.first);
  return 0;
}

int Csv(double scale, const std::string& table) {
  const bool o = table == "o";
  const int64_t m = OuterRows(scale);
  const int64_t n = o ? m : InnerRows(scale);
  for (int64_t r = 0; r < n; ++r) {
    if (o)
      printf("%.0f,%lld,%lld\n", OuterKey(r, m), (long long)(r % 100), (long long)r);
    else
      printf("%.0f,%lld\n", InnerKey(r, m), (long long)(r % 1000));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  const std::string side = args.Get("side", "ours");
  const double scale = args.Num("scale", 1.0);
  const std::string query = args.Get("query", "g100");
  if (query != "count" && query != "g100" && query != "g1e5") vs::Fail("pgbjoin: no query %s", query.c_str());
  if (side == "query") {
    printf("%s\n", PeerQuery(query).c_str());
    return 0;
  }
  if (side == "csv") return Csv(scale, args.Get("table", "o"));
  const char* top = getenv("RYXO_BENCH_DIR");
  return Ours(scale, query, (int32_t)args.Num("threads", 1), args.Get("dir", top && *top ? top : "/tmp"));
}
