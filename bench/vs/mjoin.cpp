// The merge join step over two inputs already in key order, against
// PostgreSQL's merge join (hash join switched off there); with --join hash
// the hash join step against PostgreSQL's hash join.
//
//   vs_mjoin --side ours|csv|query [--scale S] [--table o|i]
//   vs_mjoin --join hash --times T --side ours|sqlite|csv|query [--scale S] [--table o|i]
//
// Each input has 1 million rows at scale 1 (`RYXO_BENCH_SCALE`): rows
// 0 .. n-1001 with the unique keys 0 .. n-1001, then 1,000 rows of the one
// key n (a duplicate group), a key and a payload (the row number times 3
// on the outer side, times 5 on the inner side) as 8-byte doubles.  The
// join gives n - 1,000 + 1,000,000 rows.  Our side (ours) builds the plan
// as the planner does (a JOIN node with the merge join step over two input
// steps that make their rows in key order as they are asked, an SSEL top
// that counts the joined rows and adds up their payloads), compiles the
// row moves and runs it through the dispatcher; the seconds are the run's
// wall-clock time.  The dump file's bytes are reported (the duplicate
// group fits in the outer run's memory pages).  The peer loads the rows
// that `--side csv --table o|i` writes into two tables clustered on the
// key, untimed, and answers the `--side query` statement; the server times
// it.
//
// The hash join: 1 million outer rows at scale 1 with the keys r mod m, m
// inner rows with the unique keys 0 .. m-1, so every outer row meets one
// inner row.  The table holds 100,000 rows at scale 1 (its capacity the
// smallest prime above that divided by 0.71); m is T times that (1, 2 or
// 10).  At 1 the inner input fits; at 2 the table is written out as images
// and the outer rows are stashed; at 10 one block in 5 goes to the table
// (images) and the others to 4 partitions joined chunk by chunk.  Our side
// reports the table images written and replayed against the stash, the
// stashed outer rows and the bytes written to the overflow member and the
// partitions.
//
// Prints RESULT mjoin (or hjoin) with rows and sum, which the sides must
// agree on.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "hs.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxcg.h"
#include "sqxgfp.h"
#include "sqxstr.h"
#include "tkdirs.h"
#include "vsmain.h"
#include "vssqlite.h"
#include "vstable.h"
#include "vv.h"
#include "dagcb.h"
#include "xh.h"
// The hash join step's private block, for its counters.
#include "../../ssql/src/join/sqxjhsh.h"

namespace {

constexpr int64_t kDup = 1000;

struct Side {
  int64_t n;
  int64_t next;
  double mult;
  int64_t mod;  // the hash join's keys: r mod this
};
Side outer_side, inner_side;
int64_t out_rows = 0;
double out_sum = 0;
JHSH hash_seen;  // the hash join's counters when its end arrived
bool hash_join = false;

double KeyOf(int64_t r, int64_t n) { return r < n - kDup ? (double)r : (double)n; }
double KeyOf(const Side& s, int64_t r) { return s.mod ? (double)(r % s.mod) : KeyOf(r, s.n); }

// The hash join's table: the smallest prime above rows / 0.71.
struct Table {
  int64_t capacity, max_recs;
};
Table TableFor(int64_t rows) {
  auto prime = [](int64_t c) {
    for (int64_t d = 2; d * d <= c; ++d)
      if (c % d == 0) return false;
    return c > 1;
  };
  int64_t c = (int64_t)((double)rows / 0.71) + 1;
  while (!prime(c)) ++c;
  return {c, (int64_t)((double)c * 0.71)};
}

SQSTEP* Step(const SQLOP* op) { return static_cast<SQSTEP*>(op->nodeinfo); }

template <Side* S>
int32_t Feed(int32_t action, SQLOP* op, int32_t lastrc) {
  if (action == SQX_REOPN) S->next = 0;
  if (action != SQX_GETREC) return lastrc;
  if (S->next == S->n) return SQX_RC_EOF;
  const double v[2] = {KeyOf(*S, S->next), (double)S->next * S->mult};
  memcpy(Step(op)->buf, v, sizeof v);
  ++S->next;
  return 0;
}

// The top step: asks for every joined row, counts them and adds up the
// two payloads of each.
int32_t Top(int32_t action, SQLOP* op, int32_t lastrc) {
  SQSTEP* u = Step(op);
  SQL_GCB* gcb = u->gcb;
  SQLOP* t = sqwget(op, 0);
  SQSTEP* in = Step(t);
  switch (action) {
    case SQX_INIT:
      sqxpush(gcb, op, SQX_OPEN);
      sqxpush(gcb, t, SQX_INIT);
      break;
    case SQX_OPEN:
      sqxpush(gcb, op, -SQX_OPEN);
      sqxpush(gcb, t, SQX_OPEN);
      break;
    case -SQX_OPEN:
      if (lastrc < 0) return lastrc;
      in->buf = static_cast<char*>(sqlmem(gcb, in->bufleng, 0));
      sqxpush(gcb, op, SQX_GETREC);
      break;
    case -SQX_GETREC: {
      if (lastrc < 0) return lastrc;
      if (lastrc == SQX_RC_EOF) {
        if (hash_join && in->stephook) hash_seen = *static_cast<JHSH*>(in->stephook);
        sqxpush(gcb, t, SQX_CLOSE);
        break;
      }
      double v[4];
      memcpy(v, in->buf, sizeof v);
      ++out_rows;
      out_sum += v[1] + v[3];
    }
      [[fallthrough]];
    case SQX_GETREC:
      sqxpush(gcb, op, -SQX_GETREC);
      sqxpush(gcb, t, SQX_GETREC);
      break;
    default:
      break;
  }
  return lastrc;
}

struct Plan {
  SQL_GCB* gcb;
  int32_t ht_blocks = 0, out_blocks = 0;  // the hash join's blocks (none: the merge join)
  Table table = {0, 0};
  int nsym = 0;

  SQLSYM* Sym() {
    auto* s = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
    s->symtype = SQL_SYM_VAR;
    s->namelen = 1;
    s->name[0] = (char)('A' + nsym++ % 26);
    s->type = 1;
    s->leng = 8;
    return s;
  }
  // A step whose row is numbers at the given (source, offset) pairs.
  SQLOP* MapStep(int code, std::initializer_list<std::pair<int16_t, int64_t>> cols) {
    SQLOP* op = sqlaloc(gcb, code);
    SQSTEP* u = sqxstep(gcb, op);
    u->xsymn = (int32_t)cols.size();
    u->xsym = static_cast<SQXSYM*>(sqlmem(gcb, (int64_t)cols.size() * (int64_t)sizeof(SQXSYM), 0));
    int i = 0;
    for (auto [src, off] : cols) {
      u->xsym[i].sym = Sym();
      u->xsym[i].l = SQLOC{off, src, 8, 1};
      u->xsym[i].buf_off = 8 * i;
      ++i;
    }
    u->bufleng = 8 * i;
    return op;
  }
  SQLOP* Col(int16_t src) {
    SQLOP* n = sqlaloc(gcb, SQL_SYM);
    n->u.symleaf.sym = Sym();
    n->u.symleaf.d = SQLOC{0, src, 8, 1};
    return n;
  }
  SQLOP* Build() {
    SQLOP* o = MapStep(SQL_FIL, {{0, 0}, {0, 8}});
    Step(o)->fun = Feed<&outer_side>;
    SQLOP* i = MapStep(SQL_FIL, {{0, 0}, {0, 8}});
    Step(i)->fun = Feed<&inner_side>;
    SQLOP* join = MapStep(SQL_JOIN, {{1, 0}, {1, 8}, {2, 0}, {2, 8}});
    SQSTEP* u = Step(join);
    u->fun = hash_join ? gcb->gfp.sqxjhsh : gcb->gfp.sqxjm;
    memcpy(u->name, hash_join ? "sqxjhsh " : "sqxjm   ", 8);
    if (hash_join) {
      auto* h = static_cast<SQXJ_HASH_SHR*>(sqlmem(gcb, sizeof(SQXJ_HASH_SHR), 0));
      h->ht_reclen = 16;
      h->ht_sslen = 16;
      h->ht_capacity = table.capacity;
      h->max_ht_recs = table.max_recs;
      h->ht_size = table.capacity * 32;
      h->hash_table = static_cast<char*>(sqlmem(gcb, h->ht_size, 0));
      h->sig_and_status = h->hash_table + table.capacity * 16;
      h->num_adj_ht_blocks = ht_blocks;
      h->num_output_blocks = out_blocks;
      h->num_mBlocks = h->num_adj_mBlocks = ht_blocks + out_blocks;
      u->hash_shr = h;
    }
    SQLOP* from = sqlaloc(gcb, SQL_FROM);
    sqlset(gcb, from, -1, o);
    sqlset(gcb, from, -1, i);
    sqlset(gcb, join, 1, from);
    SQLOP* eq = sqlaloc(gcb, SQL_CEQ);
    sqlset(gcb, eq, -1, Col(1));
    sqlset(gcb, eq, -1, Col(2));
    sqwget(eq, 0)->nodeinfo = eq;
    sqwget(eq, 1)->nodeinfo = eq;
    sqlset(gcb, join, 3, eq);
    auto* j = static_cast<SQXJCC*>(sqlmem(gcb, sizeof(SQXJCC), 0));
    j->outer_cd = static_cast<SQLSYMLF**>(sqlmem(gcb, sizeof(SQLSYMLF*), 0));
    j->inner_cd = static_cast<SQLSYMLF**>(sqlmem(gcb, sizeof(SQLSYMLF*), 0));
    j->subclause = static_cast<SQLOP**>(sqlmem(gcb, sizeof(SQLOP*), 0));
    j->subclause[0] = eq;
    j->outer_cd[0] = &sqwget(eq, 0)->u.symleaf;
    j->inner_cd[0] = &sqwget(eq, 1)->u.symleaf;
    j->vel_cnt = j->cnt = 1;
    j->o_buf_id = 1;
    j->i_buf_id = 2;
    u->jcc = j;
    SQLOP* top = sqlaloc(gcb, SQL_SSEL);
    sqxstep(gcb, top)->fun = Top;
    sqlset(gcb, top, 0, join);
    return top;
  }
};

// The statement's default library, where its overflow member and dump
// file go: a directory of the run's own, assigned through the server's
// engine as the worker assigns (its work members are files without a name),
// under RYXO_BENCH_DIR, else TMPDIR.
std::string WorkLibrary() {
  const char* base = getenv("RYXO_BENCH_DIR");
  if (!base || !*base) base = getenv("TMPDIR");
  std::string dir = std::string(base && *base ? base : "/tmp") + "/vs_hjoin.XXXXXX";
  if (!mkdtemp(&dir[0])) vs::Fail("hjoin: no work directory");
  if (hsnlsinit() != 0 || dainit() != 0) vs::Fail("hjoin: table storage did not start");
  setenv("ENGINEPATH", (std::string(tkdirs::Build()) + "/engines").c_str(), 1);
  setenv("ENGINELIST", "ZAVADIZ", 1);
  XH_GCB* lcb = xhinit();
  if (!lcb) vs::Fail("hjoin: no library block");
  vvsvlcb(2, lcb);
  if (xhlasgn("WORK    ", "ZAVADIZ ", dir.data(), (int32_t)dir.size(), XH_ASG_SERVER,
              "user=bench aclgrp=staff trust=yes") != 0)
    vs::Fail("hjoin: the work library could not be assigned");
  xhdeflib("WORK    ");
  return dir;
}

int Ours(int64_t n, int64_t m, const Table& table, int times) {
  if (hsgblinit() != 0 || vvinit() != 0) vs::Fail("mjoin: init");
  const std::string work = hash_join ? WorkLibrary() : std::string();
  auto* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  memcpy(gcb->yow.tag, "SQLGCB", 6);
  if (sqlinit(gcb) != 0 || sqlsti(gcb) != 0) vs::Fail("mjoin: statement");
  gcb->opt.restriction.outobs = -1;
  gcb->opt.restriction.loops = -1;
  gcb->opt.restriction.inobs = -1;
  outer_side = {n, 0, 3, hash_join ? m : 0};
  inner_side = {m, 0, 5, hash_join ? m : 0};
  Plan p{gcb};
  if (hash_join) {
    p.table = table;
    p.ht_blocks = 1;
    p.out_blocks = times >= 10 ? 4 : 0;
  }
  gcb->sqltree = p.Build();
  if (sqlcg(gcb) != 0) vs::Fail("mjoin: code generation");
  const auto t0 = std::chrono::steady_clock::now();
  const int32_t rc = sqxexec(gcb, 3, 0);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (rc != SQX_RC_EOF) vs::Fail("mjoin: the run answered %d", rc);
  auto* mf = static_cast<SQXMEMFILE*>(gcb->xmemfid);
  // The dump file is opened at the first page it takes; none means no
  // bytes went to it or came back.
  const long dump = mf && mf->xcb ? -1 : 0;
  if (hash_join) {
    const JHSH& j = hash_seen;
    int64_t part_recs = 0;
    for (int32_t q = 0; q < j.num_output_blocks; ++q)
      part_recs += j.inner.total_ob_recs[q] * j.inner.buf_reclen + j.outer.total_ob_recs[q] * j.outer.buf_reclen;
    vs::Result(("hjoin.x" + std::to_string(times)).c_str(), secs, (double)out_rows,
               "rows=%lld sum=%.0f images=%lld replays=%lld stashed=%lld overflow_bytes=%lld partition_bytes=%lld "
               "restricted_away=0",
               (long long)out_rows, out_sum, (long long)j.num_ht_writes, (long long)j.num_ht_reads,
               (long long)j.num_stash_recs, (long long)(j.num_ht_writes * j.ht_size), (long long)part_recs);
  } else {
    vs::Result("mjoin", secs, (double)out_rows, "rows=%lld sum=%.0f dump_bytes=%ld", (long long)out_rows, out_sum,
               dump);
  }
  sqxcgcl(gcb);
  sqlstt(gcb);
  sqlterm(gcb);
  free(gcb);
  if (!work.empty()) {
    xhldasn("WORK    ");
    daterm();
    // The library's own file stays after the deassignment: it goes here.
    vs::RemoveDir(work);
  }
  return 0;
}

#ifdef RYXO_BENCH_SQLITE
// SQLite: both inputs filled untimed into an in-memory database, then the
// join timed (SQLite's plan: the outer table against an automatic index of
// the inner one).
int Sqlite(int64_t n, int64_t m, int times) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) vs::Fail("sqlite: cannot open");
  for (const bool o : {true, false}) {
    const Side s = {o ? n : m, 0, o ? 3.0 : 5.0, hash_join ? m : 0};
    vs::SqlFill(db, o ? "CREATE TABLE o(k REAL, p REAL)" : "CREATE TABLE i(k REAL, p REAL)",
                o ? "INSERT INTO o VALUES(?, ?)" : "INSERT INTO i VALUES(?, ?)", s.n, [&](sqlite3_stmt* ins, int64_t r) {
                  sqlite3_bind_double(ins, 1, KeyOf(s, r - 1));
                  sqlite3_bind_double(ins, 2, (double)(r - 1) * s.mult);
                });
  }
  const auto t0 = std::chrono::steady_clock::now();
  sqlite3_stmt* q = vs::SqlPrepare(db, "SELECT count(*), sum(o.p + i.p) FROM o JOIN i ON o.k = i.k");
  if (sqlite3_step(q) != SQLITE_ROW) vs::Fail("sqlite: %s", sqlite3_errmsg(db));
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const int64_t rows = sqlite3_column_int64(q, 0);
  const double sum = sqlite3_column_double(q, 1);
  sqlite3_finalize(q);
  sqlite3_close(db);
  const std::string name = hash_join ? "hjoin.x" + std::to_string(times) : std::string("mjoin");
  vs::Result(name.c_str(), secs, (double)rows, "rows=%lld sum=%.0f", (long long)rows, sum);
  return 0;
}
#endif

int Csv(int64_t n, int64_t m, const std::string& table) {
  const bool o = table == "o";
  const Side s = {o ? n : m, 0, o ? 3.0 : 5.0, hash_join ? m : 0};
  for (int64_t r = 0; r < s.n; ++r) printf("%.0f,%.0f\n", KeyOf(s, r), (double)r * s.mult);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  const std::string side = args.Get("side", "ours");
  const double scale = args.Num("scale", 1.0);
  const int64_t n = std::max<int64_t>(2 * kDup, (int64_t)(1e6 * scale));
  hash_join = std::string(args.Get("join", "merge")) == "hash";
  const int times = (int)args.Num("times", 1);
  const Table table = TableFor(std::max<int64_t>(100, (int64_t)(1e5 * scale)));
  const int64_t m = hash_join ? table.max_recs * times : n;
  if (side == "query") {
    printf("SELECT count(*), sum(o.p + i.p) FROM o JOIN i ON o.k = i.k\n");
    return 0;
  }
  if (side == "csv") return Csv(n, m, args.Get("table", "o"));
#ifdef RYXO_BENCH_SQLITE
  if (side == "sqlite") return Sqlite(n, m, times);
#endif
  return Ours(n, m, table, times);
}
