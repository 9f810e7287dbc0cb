// Grouped aggregation against the GROUP BY of SQLite, PostgreSQL and
// DuckDB.
//
//   vs_group --side ours|kernel|sqlite|csv|query [--scale S] [--threads N]
//            [--dir D]
//
// 10 million rows (at scale 1) of four numbers: a group key k (100,000
// groups at scale 1, uniform) and three whole numbers a, b, c.  The summary
// is k, count, and the sum and mean of each of a, b and c, grouped by k.
// Our side (ours) writes the rows into a table untimed, then runs the
// grouped select on it as the worker does: the grouping handle made from
// the table (whgsinit) is set on a table handle, and a read through the get
// engine scans the table on N threads, folds its rows into the grouping and
// delivers the groups over a loopback data connection to a client thread,
// which keeps them; they are added up after the read.  The kernel alone
// (kernel) folds the same rows held in memory (made untimed) on N threads
// into the grouping handle (whgsaggr) and delivers the groups through the
// merge and resolution (whgsgetr) to a callback that adds them up.  The
// peers answer
//   SELECT count(*), sum(n), sum(sa), sum(sb), sum(sc), sum(ma + mb + mc)
//   FROM (SELECT k, count(*) n, sum(a) sa, avg(a) ma, ... GROUP BY k)
// over a table loaded untimed (SQLite in memory here; PostgreSQL and DuckDB
// by the harness from the rows `--side csv` writes).  The seconds are
// wall-clock time of the summary alone on every side.
//
// Prints RESULT group with groups, rows and the sums of a, b and c over all
// groups (whole numbers, exact on every side), which the sides must agree
// on; every side checks its means against its sums itself.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "benchdata.h"
#include "dacol.h"
#include "dagcb.h"
#include "op.h"
#include "vsget.h"
#include "vsmain.h"
#include "vstable.h"
#include "wh.h"
#include "whgs.h"
#ifdef RYXO_BENCH_SQLITE
#include "vssqlite.h"
#endif

namespace {

constexpr uint64_t kSeed = 0x6A0C51;
constexpr int kRowLen = 32;  // k @0, a @8, b @16, c @24, doubles

struct Data {
  int64_t rows;
  int64_t groups;
};

double KOf(const Data& d, int64_t r) { return (double)(benchdata::Rand(kSeed, (uint64_t)r, 1) % (uint64_t)d.groups); }
double AOf(int64_t r) { return (double)(benchdata::Rand(kSeed, (uint64_t)r, 2) % 10000); }
double BOf(int64_t r) { return (double)(benchdata::Rand(kSeed, (uint64_t)r, 3) % 1000) - 500; }
double COf(int64_t r) { return (double)(benchdata::Rand(kSeed, (uint64_t)r, 4) % 100000); }

// What the summary adds up to.
struct Totals {
  int64_t groups = 0;
  double rows = 0, sa = 0, sb = 0, sc = 0, means = 0;
};

// `fold`: the seconds of the folding alone (our side), before delivery.
void Report(const Totals& t, double secs, int64_t rows, double fold = 0, const char* measure = "group") {
  vs::Result(measure, secs, (double)rows, "groups=%lld rows=%.0f sum_a=%.0f sum_b=%.0f sum_c=%.0f fold=%.3f",
             (long long)t.groups, t.rows, t.sa, t.sb, t.sc, fold);
}

// A mean must be its sum over its count.
void CheckMean(double mean, double sum, double n) {
  if (n <= 0 || std::fabs(mean * n - sum) > 1e-6 * std::max(1.0, std::fabs(sum)))
    vs::Fail("group: mean %.17g does not fit sum %.17g over %.0f rows", mean, sum, n);
}

// ------------------------------------------------------------- our side
// The delivered row: k, count, then sum and mean of a, b and c.
int Collect(void* rows, int n, SR_PARMS* p, void* cb) {
  Totals* t = (Totals*)cb;
  const char* r = (const char*)rows;
  int64_t stride = (int64_t)p->key_size + p->aux_size;
  for (int i = 0; i < n; i++, r += stride) {
    double v[8];
    memcpy(v, r + p->key_size, sizeof v);
    t->groups++;
    t->rows += v[1];
    t->sa += v[2];
    t->sb += v[4];
    t->sc += v[6];
    for (int k = 0; k < 3; k++) {
      CheckMean(v[3 + 2 * k], v[2 + 2 * k], v[1]);
      t->means += v[3 + 2 * k];
    }
  }
  return 0;
}

// The grouping's options: node memory for every thread's groups; spills go
// to the data directory.
void Options(std::vector<char>* opts, const std::string& dir) {
  opts->resize((size_t)optini1());
  if (optini2(opts->data()) != 0 || optini3(opts->data()) != 0) vs::Fail("group: option block");
  opstgbl(opts->data());
  double cache = 1024.0 * 1024 * 1024;
  std::string wp = "( '" + dir + "' )";
  if (opsetop(opts->data(), "GRPBYROWCACHE", &cache, 8) != 0 ||
      opsetop(opts->data(), "WORKPATH", wp.data(), (int32_t)wp.size()) != 0)
    vs::Fail("group: options");
}

// The summary's columns: k, then count, and sum and mean of a, b and c,
// each result 8 bytes at 8 * i.
void Columns(GS_ColDesc_t cd[8], GS_MainRec_t* m) {
  const char* funcs[8] = {"        ", "COUNT   ", "SUM     ", "AVG     ",
                          "SUM     ", "AVG     ", "SUM     ", "AVG     "};
  const int cols[8] = {1, 0, 2, 2, 3, 3, 4, 4};
  for (int i = 0; i < 8; i++) {
    memset(&cd[i], 0, sizeof cd[i]);
    memcpy(cd[i].func, funcs[i], 8);
    cd[i].nvar0[0] = cols[i];
    cd[i].off = 8 * i;
    cd[i].len = 8;
    cd[i].ntype = 1;
  }
  memset(m, 0, sizeof *m);
  m->ncols = m->nproj = 8;
  m->reclen = m->projlen = 64;
  m->ngroupby = 1;
}

const benchdata::Column kCols[4] = {{"k", true, 8, benchdata::Dist::kUniform, 0, 0},
                                    {"a", true, 8, benchdata::Dist::kUniform, 0, 0},
                                    {"b", true, 8, benchdata::Dist::kUniform, 0, 0},
                                    {"c", true, 8, benchdata::Dist::kUniform, 0, 0}};
const benchdata::Dataset kTable = {"group", 10000000, kSeed, 4, kCols, kRowLen};
constexpr int64_t kSegSize = 65536;

// The grouped select on a stored table, through the worker's read path.
int Ours(const Data& d, int threads, const std::string& top) {
  const std::string dir = vs::RunDir(top, "group");
  std::vector<char> opts;
  Options(&opts, dir);
  if (whgblinit() != 0) vs::Fail("group: whgblinit");
  Totals t;
  double secs = 0;
  {
    vs::GetEnv e(dir, kTable, "GRPLIB  ", "GRP", kSegSize, "group");
    vs::WriteRows(&e.tl, e.Open(DA_OMOUTPUT), kTable, d.rows, [&](int64_t r, char* out) {
      double v[4] = {KOf(d, r), AOf(r), BOf(r), COf(r)};
      memcpy(out, v, sizeof v);
    });
    e.gcb->maxwhthreads = threads;
    QV_YOEHDL* y = e.OpenRead();
    y->wh.whthreads = threads;
    GS_ColDesc_t cd[8];
    GS_MainRec_t m;
    Columns(cd, &m);
    int32_t grp[1] = {1};
    WHGS_HANDLE* h = nullptr;
    char* err = nullptr;
    if (whgsinit(y->wire.wireenv, y->fid, &m, cd, grp, nullptr, nullptr, 0, threads, &h, &err, 1) != 0)
      vs::Fail("group: whgsinit: %s", err ? err : "?");
    // As the grouped-select request leaves it: the next read delivers groups.
    y->grpctx = static_cast<QV_GRPCTX*>(calloc(1, sizeof(QV_GRPCTX)));
    if (!y->grpctx) vs::Fail("group: no memory");
    y->grpctx->gsh = h;
    y->grpctx->reclen = m.projlen;
    y->grpctx->blkfac = std::max(1, y->dp.wirblksize / m.projlen);
    y->grpctx->blksize = y->grpctx->blkfac * m.projlen;
    std::string got;
    vs::Stream s;
    s.keep = &got;
    secs = vs::GetRead(y, m.projlen, false, &s);
    for (size_t at = 0; at + 64 <= got.size(); at += 64) {
      double v[8];
      memcpy(v, &got[at], sizeof v);
      t.groups++;
      t.rows += v[1];
      t.sa += v[2];
      t.sb += v[4];
      t.sc += v[6];
      for (int k = 0; k < 3; k++) CheckMean(v[3 + 2 * k], v[2 + 2 * k], v[1]);
    }
    qvfrgrc(y);
    vs::GetEnv::CloseRead(y);
    qvfrgcb(e.gcb);
  }
  vs::RemoveDir(dir);
  Report(t, secs, d.rows);
  return 0;
}

// The kernel alone: the rows held in memory folded and delivered.
int Kernel(const Data& d, int threads, const std::string& dir) {
  std::vector<char> opts;
  Options(&opts, dir);
  if (dainit() != 0) vs::Fail("group: dainit");
  if (whgblinit() != 0) vs::Fail("group: whgblinit");

  std::vector<char> data((size_t)d.rows * kRowLen);
  for (int64_t r = 1; r <= d.rows; r++) {
    double v[4] = {KOf(d, r), AOf(r), BOf(r), COf(r)};
    memcpy(&data[(size_t)(r - 1) * kRowLen], v, sizeof v);
  }
  DA_NAMESTR vars[4]{};
  static char names[4][2] = {"k", "a", "b", "c"};
  for (int i = 0; i < 4; i++) {
    vars[i].name = names[i];
    vars[i].name_l = 1;
    vars[i].npos = 8 * i;
    vars[i].nlng = 8;
    vars[i].nvar0 = i + 1;
    vars[i].type = DA_NSNUM;
  }
  GS_ColDesc_t cd[8];
  GS_MainRec_t m;
  Columns(cd, &m);
  int32_t grp[1] = {1};
  WHGS_HANDLE* h = nullptr;
  char* err = nullptr;
  if (whgsvtinit(nullptr, &m, cd, 4, vars, grp, nullptr, nullptr, 0, threads, &h, &err) != 0)
    vs::Fail("group: whgsvtinit: %s", err ? err : "?");

  Totals t;
  double t0 = vs::Now();
  std::vector<std::thread> ths;
  std::vector<hs_int32_t> rcs((size_t)threads, 0);
  for (int j = 0; j < threads; j++)
    ths.emplace_back([&, j] {
      int64_t lo = d.rows * j / threads, hi = d.rows * (j + 1) / threads;
      const int kBatch = 1000;
      for (int64_t r = lo; r < hi && rcs[(size_t)j] == 0; r += kBatch) {
        int n = (int)std::min<int64_t>(kBatch, hi - r);
        rcs[(size_t)j] = whgsaggr(h, j, &data[(size_t)r * kRowLen], kRowLen, n);
      }
    });
  for (auto& th : ths) th.join();
  double fold = vs::Now() - t0;
  for (hs_int32_t rc : rcs)
    if (rc != 0) vs::Fail("group: whgsaggr: 0x%08x", (unsigned)rc);
  hs_int32_t rc = whgsgetr(h, Collect, &t);
  double secs = vs::Now() - t0;
  if (rc != 0) vs::Fail("group: whgsgetr: 0x%08x", (unsigned)rc);
  whgsfree(h);
  Report(t, secs, d.rows, fold, "group.kernel");
  return 0;
}

// The peers' summary query, with the means in the result so that no side
// can leave them out.
const char kQuery[] =
    "SELECT count(*), sum(n), sum(sa), sum(sb), sum(sc), sum(ma + mb + mc) FROM "
    "(SELECT k, count(*) AS n, sum(a) AS sa, avg(a) AS ma, sum(b) AS sb, avg(b) AS mb, "
    "sum(c) AS sc, avg(c) AS mc FROM g GROUP BY k) s";

// The rows as CSV (k,a,b,c) for the PostgreSQL peer's COPY.
int Csv(const Data& d) {
  std::string buf;
  buf.reserve(1 << 20);
  char line[128];
  for (int64_t r = 1; r <= d.rows; r++) {
    int n = snprintf(line, sizeof line, "%.0f,%.0f,%.0f,%.0f\n", KOf(d, r), AOf(r), BOf(r), COf(r));
    buf.append(line, (size_t)n);
    if (buf.size() > (1 << 20) - 128) {
      if (fwrite(buf.data(), 1, buf.size(), stdout) != buf.size()) vs::Fail("group: write");
      buf.clear();
    }
  }
  if (fwrite(buf.data(), 1, buf.size(), stdout) != buf.size() || fflush(stdout) != 0) vs::Fail("group: write");
  return 0;
}

#ifdef RYXO_BENCH_SQLITE
int Sqlite(const Data& d) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) vs::Fail("sqlite: cannot open");
  vs::SqlFill(db, "CREATE TABLE g (k REAL, a REAL, b REAL, c REAL)", "INSERT INTO g VALUES (?, ?, ?, ?)", d.rows,
              [&](sqlite3_stmt* ins, int64_t r) {
                sqlite3_bind_double(ins, 1, KOf(d, r));
                sqlite3_bind_double(ins, 2, AOf(r));
                sqlite3_bind_double(ins, 3, BOf(r));
                sqlite3_bind_double(ins, 4, COf(r));
              });
  sqlite3_stmt* q = vs::SqlPrepare(db, kQuery);
  double t0 = vs::Now();
  if (sqlite3_step(q) != SQLITE_ROW) vs::Fail("sqlite: %s", sqlite3_errmsg(db));
  double secs = vs::Now() - t0;
  Totals t;
  t.groups = sqlite3_column_int64(q, 0);
  t.rows = sqlite3_column_double(q, 1);
  t.sa = sqlite3_column_double(q, 2);
  t.sb = sqlite3_column_double(q, 3);
  t.sc = sqlite3_column_double(q, 4);
  sqlite3_finalize(q);
  sqlite3_close(db);
  Report(t, secs, d.rows);
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  std::string side = args.Get("side", "ours");
  double scale = args.Num("scale", 1.0);
  int threads = (int)args.Num("threads", 4);
  if (threads < 1 || threads > 64) vs::Fail("group: --threads must be 1 to 64");
  Data d;
  d.rows = std::max<int64_t>(1000, (int64_t)(10e6 * scale));
  d.groups = std::min<int64_t>(d.rows, std::max<int64_t>(10, (int64_t)(1e5 * scale)));
  if (side == "csv") return Csv(d);
  if (side == "query") {
    printf("%s\n", kQuery);
    return 0;
  }
  if (side == "sqlite") {
#ifdef RYXO_BENCH_SQLITE
    return Sqlite(d);
#else
    printf("UNAVAILABLE SQLite library not found at build time\n");
    return 0;
#endif
  }
  if (side == "kernel") return Kernel(d, threads, args.Get("dir", "."));
  return Ours(d, threads, args.Get("dir", "."));
}
