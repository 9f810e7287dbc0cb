// The parallel join of an SQL statement over two tables of the server's
// own engine, at 1, 2, 4 and 8 join threads, against PostgreSQL's
// parallel hash join with as many workers.
//
//   vs_pjoin --side ours --threads T [--method merge|range|modulo]
//            [--keys uniform|skew] [--scale S] [--dir D]
//   vs_pjoin --side csv --table o|i [--keys uniform|skew] [--scale S]
//   vs_pjoin --side query
//
// --method chooses the join's method: merge (the default), range (a join
// index of 4 ranges a thread, written untimed, over equal parts of the key
// domain) or modulo (PLLJMAGIC 300: one unit a thread).  With --keys skew
// every fifth inner row has key 0, so that one key holds 20% of the inner
// rows (and of the joined ones).  The result is named pjoin.tT for the
// Merge method on uniform keys and pjoin.METHOD.KEYS.tT otherwise; it also
// carries the join threads' busy time (least and greatest), the units
// each joined, the Modulo rounds waited for and the full scans a unit
// made.
//
// At scale 1 the outer table o has 1 million rows with the unique keys
// (r * 7919 + 13) mod 1,000,000 (every key once, in scrambled order) and
// the inner table i 10 million rows with the keys (r * 104729 + 7) mod
// 1,000,000 (each key ten times, scrambled); the payloads are r * 3 and
// r * 5 as 8-byte doubles.  Every inner row meets one outer row: the join
// gives 10 million rows.  Neither table is stored in key order, so the
// join sorts both (the outer once, the inner in one slice a thread).
//
// Our side writes both tables untimed through table storage, assigns
// their directory through the server's engine, prepares "SELECT o.p, i.p
// FROM o, i WHERE o.k = i.k" under PLLJOIN and CONCURRENCY T, and times
// the join step from its start to its last row (the rows taken from the
// step as the statement's consumer takes them, their payloads summed); it
// reports the time to the first row, the rounds join threads waited at the
// outer-row barrier and the bytes written to spill files.  The peer loads
// what --side csv writes (untimed) and runs --side query with T parallel
// workers (the server's time).  RESULT pjoin.tT carries rows and sum.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "ac.h"
#include "dagcb.h"
#include "hs.h"
#include "hsnls.h"
#include "ixjdx.h"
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
// The parallel join's handle, for its figures.
#include "../../ssql/src/parallel/sqlpllj.h"

namespace {

int64_t OuterRows(double scale) { return std::max<int64_t>(1000, (int64_t)(1e6 * scale)); }
int64_t InnerRows(double scale) { return 10 * OuterRows(scale); }
double OuterKey(int64_t r, int64_t m) { return (double)((r * 7919 + 13) % m); }
double InnerKey(int64_t r, int64_t m, bool skew = false) {
  return skew && r % 5 == 0 ? 0.0 : (double)((r * 104729 + 7) % m);
}

struct Run {
  int32_t threads;
  int64_t m;
  std::string method = "merge";
  int32_t magic = 0;
  int64_t rows = 0;
  double sum = 0;
  double secs = 0, first = -1;
  int64_t waits = 0, spill = 0;
  int32_t nthreads = 0, nunits = 0;
  double busymin = 0, busymax = 0;
  std::string units;  // units joined by each thread
  sqlpllj_t kind = SQLPLLJ_NONE;
  std::string error;
};

// The statement on a thread of the thread service with the user BENCH,
// whose identity the join's threads inherit.
void* Statement(void* arg) {
  Run* run = static_cast<Run*>(arg);
  if (!vs::ActAsBench(&run->error)) return nullptr;
  SQPCONNECT con;
  SQL_GCB* gcb = vs::NewStatement(&con, &run->error);
  if (!gcb) return nullptr;
  gcb->opt.opt |= 0x80000;  // PLLJOIN
  gcb->opt.concurrency = run->threads;
  gcb->opt.plljmagic = run->magic;
  std::string text = "select o.p, i.p from pj.o o, pj.i i where o.k = i.k;";
  int32_t more = -1, synerr = -1;
  sqlstmt(gcb, text.data(), &more, &synerr, nullptr);
  gcb->sqltree = gcb->yow.tree;
  if (synerr != 0 || (sqlprep(gcb, 0) & ~SQL_PRE_WARN) != 0) {
    run->error = "the statement did not prepare";
    return nullptr;
  }
  SQLOP* join = nullptr;
  for (auto* u = static_cast<SQSTEP*>(gcb->steplist); u; u = u->next)
    if (u->fun == gcb->gfp.sqxjpll) join = u->step;
  if (!join) {
    run->error = "no parallel join was planned";
    return nullptr;
  }
  SQSTEP* u = static_cast<SQSTEP*>(join->nodeinfo);
  std::vector<char> row((size_t)u->bufleng + 8);
  u->buf = row.data();
  const int64_t o0 = u->xsym[0].buf_off, o1 = u->xsym[1].buf_off;
  const auto t0 = std::chrono::steady_clock::now();
  int32_t rc = sqxjpll(1, join, 0);
  if (rc == 0) rc = sqxjpll(2, join, 0);
  while (rc == 0 && (rc = sqxjpll(3, join, 0)) == 0) {
    if (run->rows++ == 0) run->first = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double a, b;
    memcpy(&a, row.data() + o0, 8);
    memcpy(&b, row.data() + o1, 8);
    run->sum += a + b;
  }
  run->secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  auto* p = static_cast<SQXPLLJ*>(u->stephook);
  run->waits = p->barrierwaits;
  run->spill = p->spillbytes;
  run->nthreads = p->nthreads;
  run->nunits = p->nunits;
  run->kind = p->kind;
  if (p->kind == SQLPLLJ_RANGE || p->kind == SQLPLLJ_MODULO) {
    for (int32_t k = 0; k < p->nthreads; ++k) {
      const double b = (double)p->tcbp[k].busyns / 1e9;
      run->busymin = k == 0 || b < run->busymin ? b : run->busymin;
      run->busymax = b > run->busymax ? b : run->busymax;
      run->units += (k ? "/" : "") + std::to_string(p->tcbp[k].units);
    }
  }
  sqxjpll(5, join, 0);
  if (rc != 1) run->error = "the join failed: status 0x" + std::to_string((unsigned)gcb->srcrc);
  sqlclos(gcb, 0);
  sqlstt(gcb);
  sqlterm(gcb);
  free(gcb);
  return nullptr;
}

// A join index of O(K) and I(K) with `nr` ranges over equal parts of the
// key domain 0 .. m-1 (neither table in key order).
void WriteJoinIndex(vs::TableLib* tl, const std::string& dir, int64_t m, int64_t n, bool skew, int32_t nr) {
  std::vector<IX_JRNGINF> rng((size_t)nr);
  std::vector<double> keys((size_t)nr * 4);
  for (int e = 0; e < 2; ++e) {
    std::vector<int32_t> rows((size_t)nr, 0), nkeys((size_t)nr, 0);
    std::vector<double> lo((size_t)nr, 1e300), hi((size_t)nr, -1e300);
    std::vector<bool> seen((size_t)m, false);
    const int64_t count = e == 0 ? m : n;
    for (int64_t r = 0; r < count; ++r) {
      const double k = e == 0 ? OuterKey(r, m) : InnerKey(r, m, skew);
      const int32_t x = (int32_t)((int64_t)k * nr / m);
      rows[(size_t)x]++;
      if (!seen[(size_t)k]) {
        seen[(size_t)k] = true;
        nkeys[(size_t)x]++;
      }
      lo[(size_t)x] = std::min(lo[(size_t)x], k);
      hi[(size_t)x] = std::max(hi[(size_t)x], k);
    }
    for (int32_t x = 0; x < nr; ++x) {
      IX_JRNGINF& g = rng[(size_t)x];
      g.nlng = 8;
      g.ntype = 1;
      IX_JTBLINF& t = g.tinf[e];
      t.d.nrows = rows[(size_t)x];
      t.d.nkeys = nkeys[(size_t)x];
      // The table listed first: bounds that meet, the high bound of one
      // range the low bound of the next.
      double* at = &keys[(size_t)x * 4 + (size_t)e * 2];
      at[0] = e == 0 && x > 0 ? (double)((int64_t)x * m / nr) - 1 : rows[(size_t)x] ? lo[(size_t)x] : 0;
      at[1] = e == 0 && x < nr - 1 ? (double)((int64_t)(x + 1) * m / nr) - 1 : rows[(size_t)x] ? hi[(size_t)x] : 0;
      t.min = &at[0];
      t.max = &at[1];
    }
  }
  IX_JRNGDEF_T d;
  memset(&d, 0, sizeof d);
  DA_FID* f[2] = {nullptr, nullptr};
  for (int e = 0; e < 2; ++e) {
    const char* name = e == 0 ? "O" : "I";
    memset(d.tbl[e].ds.name, ' ', U_SNAMELEN);
    d.tbl[e].ds.name[0] = name[0];
    d.tbl[e].ds.len = 1;
    memset(d.tbl[e].col.name, ' ', U_SNAMELEN);
    d.tbl[e].col.name[0] = 'K';
    d.tbl[e].col.len = 1;
    PSTOKEN owner;
    if (acupncr("BENCH   ", "STAFF   ", &owner) != 0) vs::Fail("pjoin: no user token");
    f[e] = tl->Open(name, DA_OMINPUT, 0, "VS_PJOIN", owner.tok, sizeof owner.tok);
    d.tbl[e].fidp = f[e];
  }
  d.nranges = nr;
  d.rngtbl = rng.data();
  IX_JIDXHDL* h = nullptr;
  if (ix_creat_jidx(&d, dir.data(), (int32_t)dir.size(), &h) != 0 || ix_write_jidx(h, &d) != 0)
    vs::Fail("pjoin: the join index could not be written");
  ix_close_jidx(h);
  for (DA_FID* x : f) x->head.mt.closefid(x);
}

int Ours(double scale, int32_t threads, const std::string& top, const std::string& method, bool skew) {
  const int64_t m = OuterRows(scale), n = InnerRows(scale);
  const std::string dir = vs::RunDir(top, "vs_pjoin");
  {
    static const benchdata::Column kCols[] = {{"K", true, 8, {}, 0, 0}, {"P", true, 8, {}, 0, 0}};
    const benchdata::Dataset ds = {"pjoin", 0, 0, 2, kCols, 16};
    vs::TableLib tl(dir, ds, "PJ      ", "pjoin");
    PSTOKEN owner;
    if (acupncr("BENCH   ", "STAFF   ", &owner) != 0) vs::Fail("pjoin: no user token");
    for (const bool o : {true, false}) {
      DA_FID* f = tl.Open(o ? "O" : "I", DA_OMOUTPUT, 0, "VS_PJOIN", owner.tok, sizeof owner.tok);
      vs::WriteRows(&tl, f, ds, o ? m : n, [&](int64_t r, char* out) {
        const double k = o ? OuterKey(r - 1, m) : InnerKey(r - 1, m, skew);
        const double p = (double)(r - 1) * (o ? 3 : 5);
        memcpy(out, &k, 8);
        memcpy(out + 8, &p, 8);
      });
    }
    if (method == "range") WriteJoinIndex(&tl, dir, m, n, skew, 4 * threads);
  }
  vs::StartInProcess("pjoin", tkdirs::Build(), "PJ      ", dir);
  Run run;
  run.threads = threads;
  run.m = m;
  run.method = method;
  run.magic = method == "modulo" ? 300 : method == "merge" ? 200 : 0;
  pthread_t tid;
  if (vvcthrl(nullptr, 0, Statement, &run, 0, &tid, 0) != 0) vs::Fail("pjoin: thread");
  pthread_join(tid, nullptr);
  xhldasn("PJ      ");
  vs::RemoveDir(dir);
  if (!run.error.empty()) vs::Fail("pjoin: %s", run.error.c_str());
  const sqlpllj_t want = method == "range" ? SQLPLLJ_RANGE : method == "modulo" ? SQLPLLJ_MODULO : SQLPLLJ_MERGE;
  if (run.kind != want) vs::Fail("pjoin: the join took method %d, not the %s method", (int)run.kind, method.c_str());
  const std::string name = method == "merge" && !skew ? "pjoin.t" + std::to_string(threads)
                                                       : "pjoin." + method + (skew ? ".skew" : ".uniform") + ".t" +
                                                             std::to_string(threads);
  vs::Result(name.c_str(), run.secs, (double)run.rows,
             "rows=%lld sum=%.0f threads=%d first_row_seconds=%.4f barrier_waits=%lld spill_bytes=%lld units=%d "
             "units_per_thread=%s busy_min_seconds=%.3f busy_max_seconds=%.3f full_scans_per_unit=%d",
             (long long)run.rows, run.sum, run.nthreads, run.first, (long long)run.waits, (long long)run.spill,
             (int)run.nunits, run.units.empty() ? "-" : run.units.c_str(), run.busymin, run.busymax,
             method == "modulo" ? 2 : 0);
  return 0;
}

int Csv(double scale, const std::string& table, bool skew) {
  const bool o = table == "o";
  const int64_t m = OuterRows(scale);
  const int64_t n = o ? m : InnerRows(scale);
  for (int64_t r = 0; r < n; ++r)
    printf("%.0f,%.0f\n", o ? OuterKey(r, m) : InnerKey(r, m, skew), (double)r * (o ? 3 : 5));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  const std::string side = args.Get("side", "ours");
  const double scale = args.Num("scale", 1.0);
  if (side == "query") {
    printf("SELECT count(*), sum(o.p + i.p) FROM o JOIN i ON o.k = i.k\n");
    return 0;
  }
  const bool skew = std::string(args.Get("keys", "uniform")) == "skew";
  if (side == "csv") return Csv(scale, args.Get("table", "o"), skew);
  const char* top = getenv("RYXO_BENCH_DIR");
  const std::string method = args.Get("method", "merge");
  if (method != "merge" && method != "range" && method != "modulo") vs::Fail("pjoin: no method %s", method.c_str());
  return Ours(scale, (int32_t)args.Num("threads", 1), args.Get("dir", top && *top ? top : "/tmp"), method, skew);
}
