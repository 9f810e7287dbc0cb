// The parallel join (Merge method) of an SQL statement over two tables of
// the server's own engine, at 1, 2, 4 and 8 join threads, against
// PostgreSQL's parallel hash join with as many workers.
//
//   vs_pjoin --side ours --threads T [--scale S] [--dir D]
//   vs_pjoin --side csv --table o|i [--scale S]
//   vs_pjoin --side query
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
#include "vsmain.h"
#include "vstable.h"
#include "vv.h"
#include "xh.h"
// The parallel join's handle, for its figures.
#include "../../ssql/src/sqlpllj.h"

namespace {

int64_t OuterRows(double scale) { return std::max<int64_t>(1000, (int64_t)(1e6 * scale)); }
int64_t InnerRows(double scale) { return 10 * OuterRows(scale); }
double OuterKey(int64_t r, int64_t m) { return (double)((r * 7919 + 13) % m); }
double InnerKey(int64_t r, int64_t m) { return (double)((r * 104729 + 7) % m); }

struct Run {
  int32_t threads;
  int64_t m;
  int64_t rows = 0;
  double sum = 0;
  double secs = 0, first = -1;
  int64_t waits = 0, spill = 0;
  int32_t nthreads = 0;
  std::string error;
};

// The statement on a thread of the thread service with the user BENCH,
// whose identity the join's threads inherit.
void* Statement(void* arg) {
  Run* run = static_cast<Run*>(arg);
  PSTOKEN tok;
  if (acupncr("BENCH   ", "STAFF   ", &tok) != 0) {
    run->error = "no user token";
    return nullptr;
  }
  vvsetuser("BENCH   ", "STAFF   ", &tok);
  auto* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  memcpy(gcb->yow.tag, "SQLGCB", 6);
  if (sqlinit(gcb) != 0 || sqlsti(gcb) != 0) {
    run->error = "statement";
    return nullptr;
  }
  SQLPinit(gcb);
  static char eng[9] = "ZAVADIZ ";
  SQPCONNECT con;
  memset(&con, 0, sizeof con);
  con.defeng = eng;
  gcb->sqpcon = &con;
  gcb->opt.opt |= 0x80000;  // PLLJOIN
  gcb->opt.concurrency = run->threads;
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
  sqxjpll(5, join, 0);
  if (rc != 1) run->error = "the join failed: status 0x" + std::to_string((unsigned)gcb->srcrc);
  sqlclos(gcb, 0);
  sqlstt(gcb);
  sqlterm(gcb);
  free(gcb);
  return nullptr;
}

int Ours(double scale, int32_t threads, const std::string& top) {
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
        const double k = o ? OuterKey(r - 1, m) : InnerKey(r - 1, m);
        const double p = (double)(r - 1) * (o ? 3 : 5);
        memcpy(out, &k, 8);
        memcpy(out + 8, &p, 8);
      });
    }
  }
  if (hsgblinit() != 0 || vvinit() != 0 || hsnlsinit() != 0 || dainit() != 0) vs::Fail("pjoin: start");
  setenv("ENGINEPATH", RYXO_BUILD_DIR "/engines", 1);
  setenv("ENGINELIST", "ZAVADIZ", 1);
  XH_GCB* lcb = xhinit();
  if (!lcb) vs::Fail("pjoin: no library block");
  vvsvlcb(2, lcb);
  if (xhlasgn("PJ      ", "ZAVADIZ ", dir.data(), (int32_t)dir.size(), XH_ASG_SERVER,
              "user=bench aclgrp=staff trust=yes") != 0)
    vs::Fail("pjoin: the library could not be assigned");
  Run run;
  run.threads = threads;
  run.m = m;
  pthread_t tid;
  if (vvcthrl(nullptr, 0, Statement, &run, 0, &tid, 0) != 0) vs::Fail("pjoin: thread");
  pthread_join(tid, nullptr);
  xhldasn("PJ      ");
  vs::RemoveDir(dir);
  if (!run.error.empty()) vs::Fail("pjoin: %s", run.error.c_str());
  vs::Result(("pjoin.t" + std::to_string(threads)).c_str(), run.secs, (double)run.rows,
             "rows=%lld sum=%.0f threads=%d first_row_seconds=%.4f barrier_waits=%lld spill_bytes=%lld",
             (long long)run.rows, run.sum, run.nthreads, run.first, (long long)run.waits, (long long)run.spill);
  return 0;
}

int Csv(double scale, const std::string& table) {
  const bool o = table == "o";
  const int64_t m = OuterRows(scale);
  const int64_t n = o ? m : InnerRows(scale);
  for (int64_t r = 0; r < n; ++r)
    printf("%.0f,%.0f\n", o ? OuterKey(r, m) : InnerKey(r, m), (double)r * (o ? 3 : 5));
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
  if (side == "csv") return Csv(scale, args.Get("table", "o"));
  const char* top = getenv("RYXO_BENCH_DIR");
  return Ours(scale, (int32_t)args.Num("threads", 1), args.Get("dir", top && *top ? top : "/tmp"));
}
