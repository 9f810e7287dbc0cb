// The row interpreter against SQLite's evaluation of the same predicate.
//
//   vs_whereeval --side ours|sqlite [--scale S]
//
// 10 million rows (at scale 1) of three columns, a (number), b (3
// characters), c (number), are made in memory untimed; then, on one thread,
// the clause a > 5 AND (b = 'XYZ' OR c < 2.5) is tested on every row: our
// side runs wheval over a tree of WHERE nodes on rows held in one buffer,
// with the floating-point traps of a read thread on; the peer answers
// SELECT count(*) with the same predicate from an in-memory table.
//
// Prints RESULT where.eval with rows and count (the rows that qualify),
// which both sides must agree on.  The seconds are the evaluating thread's
// CPU time on both sides: the work is one thread's, and on a shared machine
// the wall clock mostly measures the wait for a core.
#include <fenv.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "benchdata.h"
#include "vsmain.h"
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

int Ours(int64_t rows) {
  if (whgblinit() != 0) vs::Fail("whgblinit");
  std::vector<char> data((size_t)rows * kRowLen, ' ');
  for (int64_t r = 1; r <= rows; r++) {
    char* p = &data[(size_t)(r - 1) * kRowLen];
    double a = AOf(r), c = COf(r);
    memcpy(p, &a, 8);
    memcpy(p + 8, BOf(r), 3);
    memcpy(p + 16, &c, 8);
  }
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
  vs::Result("where.eval", secs, (double)rows, "rows=%lld count=%lld", (long long)rows, (long long)count);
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
  double t0 = CpuNow();
  if (sqlite3_step(q) != SQLITE_ROW) vs::Fail("sqlite: %s", sqlite3_errmsg(db));
  int64_t count = sqlite3_column_int64(q, 0);
  double secs = CpuNow() - t0;
  sqlite3_finalize(q);
  sqlite3_close(db);
  vs::Result("where.eval", secs, (double)rows, "rows=%lld count=%lld", (long long)rows, (long long)count);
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
  return Ours(rows);
}
