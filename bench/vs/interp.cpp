// The SQL expression interpreter on rows already in memory against SQLite's
// evaluation of the same predicates on an in-memory table.
//
//   vs_interp --side ours|sqlite [--scale S]
//
// 10 million rows (at scale 1) of a (number), b (8 characters, a word of 3
// letters blank padded) and c (number).  Two predicates:
// interp.where, a > 5 AND (b = 'XYZ' OR c < 2.5), and interp.like,
// b LIKE '%XY%'.  Our side builds the expression trees by hand, links them
// as the plan's finishing pass does and calls sqxexpi once a row, the
// row buffer being the step's source; SQLite answers SELECT count(*) with
// the predicate, the table loaded untimed.  Both timed by the thread's CPU
// time.  Every RESULT carries rows and count, which the sides must agree on.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "benchdata.h"
#include "hs.h"
#include "sqlgcb.h"
#include "sqxval.h"
#include "vsmain.h"
#include "vv.h"
#ifdef RYXO_BENCH_SQLITE
#include "vssqlite.h"
#endif

namespace {

double CpuNow() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

constexpr uint64_t kSeed = 0x44E7A1;
constexpr int kRowLen = 24;  // a @0 (8), b @8 (8, blank-padded), c @16 (8)
const char* const kWords[4] = {"XYZ", "ABC", "XYY", "QRS"};

double AOf(int64_t r) { return (double)(benchdata::Rand(kSeed, (uint64_t)r, 1) % 10); }
const char* BOf(int64_t r) { return kWords[benchdata::Rand(kSeed, (uint64_t)r, 2) % 4]; }
double COf(int64_t r) { return (double)(benchdata::Rand(kSeed, (uint64_t)r, 3) % 500) / 100.0; }

void MakeRow(int64_t r, char* p) {
  double a = AOf(r), c = COf(r);
  memset(p, ' ', kRowLen);
  memcpy(p, &a, 8);
  memcpy(p + 8, BOf(r), 3);
  memcpy(p + 16, &c, 8);
}

struct Trees {
  SQL_GCB* gcb;
  SQLSYM syms[3];

  SQLOP* Node(int code, std::initializer_list<SQLOP*> kids) {
    SQLOP* n = sqlaloc(gcb, code);
    for (SQLOP* k : kids) sqlset(gcb, n, -1, k);
    return n;
  }
  SQLOP* Num(double v) {
    SQLOP* n = sqlaloc(gcb, SQL_LITN);
    n->u.nleaf.nbr = v;
    n->type = -8;
    return n;
  }
  SQLOP* Text(const char* s) {
    SQLOP* n = sqlaloc(gcb, SQL_LITC);
    const int len = (int)strlen(s);
    memcpy(n->u.cleaf.string, s, (size_t)len);
    n->u.cleaf.c = n->u.cleaf.string;
    n->u.cleaf.leng = len;
    n->type = (int16_t)len;
    return n;
  }
  SQLOP* Col(int i, int off, int type) {
    SQLSYM* s = &syms[i];
    memset(static_cast<void*>(s), 0, sizeof *s);
    s->type = (int16_t)type;
    s->leng = 8;
    SQLOP* n = sqlaloc(gcb, SQL_SYM);
    n->u.symleaf.sym = s;
    n->u.symleaf.d = SQLOC{off, 1, 8, (int16_t)type};
    return n;
  }
  // Parent links and the LIKE holder, as the plan's finishing pass makes them.
  void Link(SQLOP* t, SQLOP* parent) {
    t->nodeinfo = parent;
    if (t->code == SQL_LIKE) {
      auto* h = static_cast<SQLIKE*>(sqlmem(gcb, sizeof(SQLIKE), 0));
      SQLOP* pat = sqwget(t, 1);
      h->pattern = pat->u.cleaf.c;
      h->plen = pat->u.cleaf.leng;
      h->pconst = 1;
      sqlsetx(t, h);
    }
    if (sqlisleaf(t->code)) return;
    for (int i = 0; i < t->u.node.narg; ++i) Link(sqwget(t, i), t);
  }
};

int Ours(int64_t rows) {
  if (hsgblinit() != 0 || vvinit() != 0) vs::Fail("interp: init");
  auto* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  memcpy(gcb->yow.tag, "SQLGCB", 6);
  if (sqlinit(gcb) != 0 || sqlsti(gcb) != 0) vs::Fail("interp: statement");
  gcb->valstack = sqlmem(gcb, 10 * (int64_t)sizeof(VALSTACK), 0);
  gcb->val_len = 10;
  Trees t{gcb, {}};
  SQLOP* where = t.Node(SQL_LAND, {t.Node(SQL_CGT, {t.Col(0, 0, 1), t.Num(5)}),
                                   t.Node(SQL_LOR, {t.Node(SQL_CEQ, {t.Col(1, 8, 2), t.Text("XYZ")}),
                                                    t.Node(SQL_CLT, {t.Col(2, 16, 1), t.Num(2.5)})})});
  SQLOP* like = t.Node(SQL_LIKE, {t.Col(1, 8, 2), t.Text("%XY%")});
  t.Link(where, nullptr);
  t.Link(like, nullptr);
  std::vector<char> data((size_t)rows * kRowLen);
  for (int64_t r = 1; r <= rows; r++) MakeRow(r, &data[(size_t)(r - 1) * kRowLen]);
  SQSTEP step;
  memset(static_cast<void*>(&step), 0, sizeof step);
  step.gcb = gcb;
  for (auto [name, tree] : {std::pair{"interp.where", where}, std::pair{"interp.like", like}}) {
    int64_t count = 0;
    char* rec = data.data();
    const double t0 = CpuNow();
    for (int64_t r = 0; r < rows; r++, rec += kRowLen) {
      step.source[1] = rec;
      const int32_t rc = sqxexpi(&step, tree, static_cast<VALSTACK*>(gcb->valstack), 0, 0);
      if (rc != 0 && rc != 2) vs::Fail("interp: %d at row %lld", rc, (long long)r);
      count += rc == 0;
    }
    vs::Result(name, CpuNow() - t0, (double)rows, "rows=%lld count=%lld", (long long)rows, (long long)count);
  }
  sqlstt(gcb);
  sqlterm(gcb);
  free(gcb);
  return 0;
}

#ifdef RYXO_BENCH_SQLITE
int Peer(int64_t rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) vs::Fail("sqlite: cannot open");
  vs::SqlFill(db, "CREATE TABLE t (a REAL, b TEXT, c REAL)", "INSERT INTO t VALUES (?, ?, ?)", rows,
              [](sqlite3_stmt* ins, int64_t r) {
                sqlite3_bind_double(ins, 1, AOf(r));
                sqlite3_bind_text(ins, 2, BOf(r), 3, SQLITE_STATIC);
                sqlite3_bind_double(ins, 3, COf(r));
              });
  // LIKE in SQLite ignores case by default; ours does not.
  sqlite3_exec(db, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr);
  for (auto [name, sql] : {std::pair{"interp.where", "SELECT count(*) FROM t WHERE a > 5 AND (b = 'XYZ' OR c < 2.5)"},
                           std::pair{"interp.like", "SELECT count(*) FROM t WHERE b LIKE '%XY%'"}}) {
    sqlite3_stmt* q = vs::SqlPrepare(db, sql);
    const double t0 = CpuNow();
    if (sqlite3_step(q) != SQLITE_ROW) vs::Fail("sqlite: %s", sqlite3_errmsg(db));
    const int64_t count = sqlite3_column_int64(q, 0);
    const double secs = CpuNow() - t0;
    sqlite3_finalize(q);
    vs::Result(name, secs, (double)rows, "rows=%lld count=%lld", (long long)rows, (long long)count);
  }
  sqlite3_close(db);
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  const std::string side = args.Get("side", "ours");
  const double scale = args.Num("scale", 1.0);
  const int64_t rows = std::max<int64_t>(1000, (int64_t)(10e6 * scale));
  if (side == "sqlite") {
#ifdef RYXO_BENCH_SQLITE
    return Peer(rows);
#else
    printf("UNAVAILABLE SQLite library not found at build time\n");
    return 0;
#endif
  }
  return Ours(rows);
}
