// The merge join step over two inputs already in key order, against
// PostgreSQL's merge join (hash join switched off there).
//
//   vs_mjoin --side ours|csv|query [--scale S] [--table o|i]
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
// Prints RESULT mjoin with rows and sum, which the sides must agree on.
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
#include "vsmain.h"
#include "vv.h"

namespace {

constexpr int64_t kDup = 1000;

struct Side {
  int64_t n;
  int64_t next;
  double mult;
};
Side outer_side, inner_side;
int64_t out_rows = 0;
double out_sum = 0;

double KeyOf(int64_t r, int64_t n) { return r < n - kDup ? (double)r : (double)n; }

SQSTEP* Step(const SQLOP* op) { return static_cast<SQSTEP*>(op->nodeinfo); }

template <Side* S>
int32_t Feed(int32_t action, SQLOP* op, int32_t lastrc) {
  if (action == SQX_REOPN) S->next = 0;
  if (action != SQX_GETREC) return lastrc;
  if (S->next == S->n) return SQX_RC_EOF;
  const double v[2] = {KeyOf(S->next, S->n), (double)S->next * S->mult};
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
    u->fun = gcb->gfp.sqxjm;
    memcpy(u->name, "sqxjm   ", 8);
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

int Ours(int64_t n) {
  if (hsgblinit() != 0 || vvinit() != 0) vs::Fail("mjoin: init");
  auto* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  memcpy(gcb->yow.tag, "SQLGCB", 6);
  if (sqlinit(gcb) != 0 || sqlsti(gcb) != 0) vs::Fail("mjoin: statement");
  gcb->opt.restriction.outobs = -1;
  gcb->opt.restriction.loops = -1;
  gcb->opt.restriction.inobs = -1;
  outer_side = {n, 0, 3};
  inner_side = {n, 0, 5};
  Plan p{gcb};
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
  vs::Result("mjoin", secs, (double)out_rows, "rows=%lld sum=%.0f dump_bytes=%ld", (long long)out_rows, out_sum,
             dump);
  sqxcgcl(gcb);
  sqlstt(gcb);
  sqlterm(gcb);
  free(gcb);
  return 0;
}

int Csv(int64_t n, const std::string& table) {
  const double mult = table == "o" ? 3 : 5;
  for (int64_t r = 0; r < n; ++r) printf("%.0f,%.0f\n", KeyOf(r, n), (double)r * mult);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  const std::string side = args.Get("side", "ours");
  const double scale = args.Num("scale", 1.0);
  const int64_t n = std::max<int64_t>(2 * kDup, (int64_t)(1e6 * scale));
  if (side == "query") {
    printf("SELECT count(*), sum(o.p + i.p) FROM o JOIN i ON o.k = i.k\n");
    return 0;
  }
  if (side == "csv") return Csv(n, args.Get("table", "o"));
  return Ours(n);
}
