// A WHERE clause evaluated on a table's rows against SQLite's (and, in the
// harness, DuckDB's) evaluation of the same predicate.
//
//   vs_whereeval --side ours|kernel|sqlite|csv [--scale S] [--dir D]
//                [--threads N]
//
// 10 million rows (at scale 1) of three columns, a (number), b (8
// characters, a 3-letter word blank padded), c (number), and the clause
// a > 5 AND (b = 'XYZ' OR c < 2.5).  Our side (ours) writes the rows into a
// table untimed, then reads it through the get engine as the worker does,
// the clause handed to the table handle and evaluated by the read's
// threads, on one thread (where.eval.1thr) and on N (where.eval.<N>thr, 8
// by default), the rows kept taken by the in-process consumer, which
// counts them; wall-clock time from the read's start to its end.  The
// kernel alone (kernel) runs wheval over a tree of WHERE nodes on rows
// held in one buffer (made untimed), with the floating-point traps of a
// read thread on, on one thread, timed by that thread's CPU time
// (where.eval.kernel).  SQLite answers SELECT count(*) with the predicate
// from an in-memory table loaded untimed: where.eval (wall clock) and
// where.eval.kernel (the thread's CPU time) of the one query.  `--side csv`
// writes the rows (a,b,c) for the harness's peers.
//
// Every RESULT carries rows and count (the rows that qualify), which the
// sides must agree on.
#include <fenv.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "benchdata.h"
#include "sqlstr.h"
#include "tkwhere.h"
#include "vsget.h"
#include "vsmain.h"
#include "vstable.h"
#include "wh.h"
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

// The columns of row r (from 1): whole numbers 0..9, a word, 0.00..4.99.
double AOf(int64_t r) { return (double)(benchdata::Rand(kSeed, (uint64_t)r, 1) % 10); }
const char* BOf(int64_t r) { return kWords[benchdata::Rand(kSeed, (uint64_t)r, 2) % 4]; }
double COf(int64_t r) { return (double)(benchdata::Rand(kSeed, (uint64_t)r, 3) % 500) / 100.0; }

SQLOP* Node(int16_t code, int16_t type) {
  SQLOP* n = nullptr;
  if (get_node(&n) != 0) vs::Fail("no node");
  n->code = code;
  n->type = type;
  return n;
}
SQLOP* Col(int16_t type, int64_t off) {
  SQLOP* n = Node(SQL_NAME, type);
  n->u.vleaf.offset = off;
  return n;
}
SQLOP* Num(double d) {
  SQLOP* n = Node(SQL_LITN, -8);
  n->u.nleaf.nbr = d;
  return n;
}
SQLOP* Text(const char* s) {
  SQLOP* n = Node(SQL_LITC, (int16_t)strlen(s));
  memcpy(n->u.cleaf.string, s, strlen(s));
  n->u.cleaf.c = n->u.cleaf.string;
  n->u.cleaf.leng = (int32_t)strlen(s);
  return n;
}
SQLOP* Op(int16_t code, SQLOP* a, SQLOP* b) {
  SQLOP* n = Node(code, 0);
  if (set_child(n, 0, a) != 0 || set_child(n, 1, b) != 0) vs::Fail("no node");
  return n;
}

const benchdata::Column kCols[3] = {{"a", true, 8, benchdata::Dist::kUniform, 0, 0},
                                    {"b", false, 8, benchdata::Dist::kWord, 0, 0},
                                    {"c", true, 8, benchdata::Dist::kUniform, 0, 0}};
const benchdata::Dataset kTable = {"where", 10000000, kSeed, 3, kCols, kRowLen};
constexpr int64_t kSegSize = 65536;

void MakeRow(int64_t r, char* p) {
  double a = AOf(r), c = COf(r);
  memset(p, ' ', kRowLen);
  memcpy(p, &a, 8);
  memcpy(p + 8, BOf(r), 3);
  memcpy(p + 16, &c, 8);
}

// The clause read from a stored table by the get engine, on one thread and
// on `threads`.
int Ours(int64_t rows, const std::string& top, int threads) {
  const std::string dir = vs::RunDir(top, "where");
  {
    vs::GetEnv e(dir, kTable, "WHELIB  ", "WHE", kSegSize, "where");
    vs::WriteRows(&e.tl, e.Open(DA_OMOUTPUT), kTable, rows, MakeRow);
    e.gcb->maxwhthreads = threads;
    QV_YOEHDL* y = e.OpenRead();
    using testkit::WhName;
    using testkit::WhNum;
    using testkit::WhOp;
    const std::string clause = testkit::WhEncode(WhOp(
        SQL_LAND, {WhOp(SQL_CGT, {WhName("a", 8, 1), WhNum(5)}),
                   WhOp(SQL_LOR, {WhOp(SQL_CEQ, {WhName("b", 8, 2), testkit::WhText("XYZ")}),
                                  WhOp(SQL_CLT, {WhName("c", 8, 3), WhNum(2.5)})})}));
    for (int n : {1, threads}) {
      y->wh.whthreads = n;
      int32_t rc = qvyoewset(y, clause.data(), (int32_t)clause.size(), nullptr, 0);
      if (rc != 0) vs::Fail("where: the WHERE set failed: 0x%08x", (unsigned)rc);
      int64_t count = 0;
      double secs = vs::TunnelRead(y, [&](const unsigned char*, int32_t k, int32_t, int32_t) { count += k; });
      std::string name = "where.eval." + std::to_string(n) + "thr";
      vs::Result(name.c_str(), secs, (double)rows, "rows=%lld count=%lld threads=%d", (long long)rows,
                 (long long)count, n);
      if (n == threads) break;
    }
    vs::GetEnv::CloseRead(y);
    qvfrgcb(e.gcb);
  }
  vs::RemoveDir(dir);
  return 0;
}

// The rows as CSV (a,b,c) for the harness's peers.
int Csv(int64_t rows) {
  std::string buf;
  char line[64];
  for (int64_t r = 1; r <= rows; r++) {
    int n = snprintf(line, sizeof line, "%.0f,%s,%.2f\n", AOf(r), BOf(r), COf(r));
    buf.append(line, (size_t)n);
    if (buf.size() > (1 << 20)) {
      if (fwrite(buf.data(), 1, buf.size(), stdout) != buf.size()) vs::Fail("where: write");
      buf.clear();
    }
  }
  if (fwrite(buf.data(), 1, buf.size(), stdout) != buf.size() || fflush(stdout) != 0) vs::Fail("where: write");
  return 0;
}

// The kernel alone: wheval on rows held in memory, one thread.
int Kernel(int64_t rows) {
  if (whgblinit() != 0) vs::Fail("whgblinit");
  std::vector<char> data((size_t)rows * kRowLen);
  for (int64_t r = 1; r <= rows; r++) MakeRow(r, &data[(size_t)(r - 1) * kRowLen]);
  // a > 5 AND (b = 'XYZ' OR c < 2.5)
  SQLOP* tree = Op(SQL_LAND, Op(SQL_CGT, Col(-8, 0), Num(5)),
                   Op(SQL_LOR, Op(SQL_CEQ, Col(8, 8), Text("XYZ")), Op(SQL_CLT, Col(-8, 16), Num(2.5))));
  wh_env_t env{nullptr, nullptr};
  int64_t count = 0;
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
  double t0 = CpuNow();
  const char* rec = data.data();
  for (int64_t r = 0; r < rows; r++, rec += kRowLen) {
    int t = 0;
    if (wheval(&env, tree, rec, nullptr, 1, &t) != 0) vs::Fail("wheval failed at row %lld", (long long)r);
    count += t;
  }
  double secs = CpuNow() - t0;
  fedisableexcept(FE_ALL_EXCEPT);
  vs::Result("where.eval.kernel", secs, (double)rows, "rows=%lld count=%lld", (long long)rows, (long long)count);
  free_tree(&tree, nullptr);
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
  sqlite3_stmt* q = vs::SqlPrepare(db, "SELECT count(*) FROM t WHERE a > 5 AND (b = 'XYZ' OR c < 2.5)");
  double t0 = CpuNow(), w0 = vs::Now();
  if (sqlite3_step(q) != SQLITE_ROW) vs::Fail("sqlite: %s", sqlite3_errmsg(db));
  int64_t count = sqlite3_column_int64(q, 0);
  double secs = CpuNow() - t0, wall = vs::Now() - w0;
  sqlite3_finalize(q);
  sqlite3_close(db);
  vs::Result("where.eval", wall, (double)rows, "rows=%lld count=%lld", (long long)rows, (long long)count);
  vs::Result("where.eval.kernel", secs, (double)rows, "rows=%lld count=%lld", (long long)rows, (long long)count);
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  std::string side = args.Get("side", "ours");
  double scale = args.Num("scale", 1.0);
  int64_t rows = std::max<int64_t>(1000, (int64_t)(10e6 * scale));
  if (side == "sqlite") {
#ifdef RYXO_BENCH_SQLITE
    return Peer(rows);
#else
    printf("UNAVAILABLE SQLite library not found at build time\n");
    return 0;
#endif
  }
  if (side == "csv") return Csv(rows);
  if (side == "kernel") return Kernel(rows);
  int threads = (int)args.Num("threads", 8);
  if (threads < 1 || threads > 64) vs::Fail("where: --threads must be 1 to 64");
  return Ours(rows, args.Get("dir", "."), threads);
}
