// sqlq: SQL queries sent by a client through the SQL requests of the real
// worker, against the same queries in the peers.
//
// The table t: 10 columns of 92 bytes a row, every value a function of
// the seed, the row number and the column:
//   id  the row number             a   a whole number 0..9
//   b   one of four 3-letter words x   an amount 0.00..100.00
//   k1  a group 0..999             k2  a whole number 0..999,999,999
//   d   a whole number 0..999,999 (the 1-million-value column)
//   c   a number 0.00..4.99        s1  a word of 16 characters
//   s2  a random code of 12 characters
//
// The queries (each answer checked by its row count and sums, the same on
// every side):
//   proj      SELECT id, x, s1 FROM t                     (3 of 10 columns)
//   where     SELECT x FROM t WHERE a > 5 AND b = 'XYZ'   (the client counts
//             the rows and sums x: the count and sum form waits for the
//             summary steps)
//   order     SELECT k1, k2, id FROM t ORDER BY k1, k2    (the client checks
//             the order)
//   distinct  SELECT DISTINCT d FROM t
//   group10, group1e4, group1e6
//             SELECT <key>, COUNT(*), SUM(x), AVG(x) FROM t GROUP BY <key>
//             with 10 groups (a), 10^4 (a, k1) and about 10^6 (d); the
//             counts are added up (every row once)
//   groupdist SELECT a, COUNT(DISTINCT k1) FROM t GROUP BY a (10 groups of
//             1,000 distinct values each; the counts are added up)
//
//   ours     the table written untimed through a write cursor; the real
//            worker started the parent's way (testkit's worker harness);
//            an SQL connection over the table's directory; each query
//            timed from its prepare through the describe, the fetch and
//            the last buffer of its data connection (taken by this
//            process, whole rows checked and summed) to its destroy; the
//            phases (prepare+describe, fetch reply, first buffer, stream)
//            go into the result line
//   sqlite   the rows loaded untimed into an in-memory database; each
//            query stepped to its last row, every value taken as ours
//   csv      the rows as CSV on standard output (for PostgreSQL, DuckDB)
//   query    the queries for the peers (`t` unqualified) as a JSON list of
//            [name, query, check]: the check gives the query's row count
//            and the sum of its first column times 100, rounded (the
//            fields `rows` and `sum1` every side reports)
//
//   vs_sqlq --side ours|sqlite --dir DIR [--scale S] [--cases a,b,..] [--options TEXT]
//   (--options: an options statement run on the connection first, for
//   example "reset nogrpsel" to group through the summary steps)
//   vs_sqlq --side csv [--scale S]
//   vs_sqlq --side query [--cases a,b,..]
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "benchdata.h"
#include "tkopen.h"
#include "tksql.h"
#include "tkwire.h"
#include "tkworker.h"
#include "vsmain.h"
#include "vssqlw.h"
#include "vstable.h"
#ifdef RYXO_BENCH_SQLITE
#include "vssqlite.h"
#endif

namespace {

constexpr int64_t kRowsAt1 = 10000000;
constexpr uint64_t kSeed = 0x51a9e5ull;
constexpr int kRowLen = 92;
constexpr int kLongMs = 3600 * 1000;
const char* const kUser = "bench";
const char* const kWords[4] = {"XYZ", "ABC", "QRS", "MNO"};

const benchdata::Column kCols[10] = {
    {"id", true, 8, benchdata::Dist::kUniform, 0, 0},  {"a", true, 8, benchdata::Dist::kUniform, 0, 0},
    {"b", false, 8, benchdata::Dist::kWord, 0, 0},     {"x", true, 8, benchdata::Dist::kUniform, 0, 0},
    {"k1", true, 8, benchdata::Dist::kUniform, 0, 0},  {"k2", true, 8, benchdata::Dist::kUniform, 0, 0},
    {"d", true, 8, benchdata::Dist::kUniform, 0, 0},   {"c", true, 8, benchdata::Dist::kUniform, 0, 0},
    {"s1", false, 16, benchdata::Dist::kWord, 0, 0},   {"s2", false, 12, benchdata::Dist::kCode, 0, 0}};
const benchdata::Dataset kTable = {"sqlq", kRowsAt1, kSeed, 10, kCols, kRowLen};

uint64_t Mix(uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}
uint64_t H(int64_t r, int col) { return Mix(kSeed ^ Mix((uint64_t)r * 16 + (uint64_t)col)); }

struct Row {
  double id, a, x, k1, k2, d, c;
  const char* b;
  char s1[17], s2[13];
};

void Values(int64_t r, Row* v) {
  v->id = (double)r;
  v->a = (double)(H(r, 1) % 10);
  v->b = kWords[H(r, 2) % 4];
  v->x = (double)(H(r, 3) % 10001) / 100.0;
  v->k1 = (double)(H(r, 4) % 1000);
  v->k2 = (double)(H(r, 5) % 1000000000);
  v->d = (double)(H(r, 6) % 1000000);
  v->c = (double)(H(r, 7) % 500) / 100.0;
  // s1: 8 to 16 lower-case letters; s2: 12 upper-case letters and digits.
  uint64_t h = H(r, 8);
  int n = 8 + (int)(h % 9);
  for (int i = 0; i < n; i++) v->s1[i] = (char)('a' + (H(r, 20 + i) % 26));
  v->s1[n] = 0;
  static const char kCode[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  uint64_t g = H(r, 9);
  for (int i = 0; i < 12; i++) {
    v->s2[i] = kCode[g % 36];
    g = i % 6 == 5 ? H(r, 40 + i) : g / 36;
  }
  v->s2[12] = 0;
}

void MakeRow(int64_t r, char* p) {
  Row v;
  Values(r, &v);
  memset(p, ' ', kRowLen);
  const double nums[] = {v.id, v.a};
  memcpy(p, nums, 16);
  memcpy(p + 16, v.b, 3);
  const double more[] = {v.x, v.k1, v.k2, v.d, v.c};
  memcpy(p + 24, more, 40);
  memcpy(p + 64, v.s1, strlen(v.s1));
  memcpy(p + 80, v.s2, 12);
}

struct Query {
  const char* name;
  const char* text;   // %s: the table's name
  const char* first;  // the first column's name
};
const Query kQueries[] = {
    {"proj", "SELECT id, x, s1 FROM %s", "id"},
    {"where", "SELECT x FROM %s WHERE a > 5 AND b = 'XYZ'", "x"},
    {"order", "SELECT k1, k2, id FROM %s ORDER BY k1, k2", "k1"},
    {"distinct", "SELECT DISTINCT d FROM %s", "d"},
    {"group10", "SELECT a, COUNT(*), SUM(x), AVG(x) FROM %s GROUP BY a", "a"},
    {"group1e4", "SELECT a, k1, COUNT(*), SUM(x), AVG(x) FROM %s GROUP BY a, k1", "a"},
    {"group1e6", "SELECT d, COUNT(*), SUM(x), AVG(x) FROM %s GROUP BY d", "d"},
    {"groupdist", "SELECT a, COUNT(DISTINCT k1) FROM %s GROUP BY a", "a"},
};

std::string Text(const Query& q, const char* table) {
  char buf[256];
  snprintf(buf, sizeof buf, q.text, table);
  return buf;
}

// What every side computes over a query's rows: the count, the sum of the
// first column, the sum of the second (or of the first's squares when
// there is one column), and whether the rows came in the asked order.
struct Answer {
  int64_t rows = 0;
  double s1 = 0, s2 = 0;
  bool ordered = true;
  double pk1 = -1, pk2 = -1;
  void Take(const char* name, const double* nums, int nnum, int textlen) {
    rows++;
    s1 += nums[0];
    if (strcmp(name, "proj") == 0) {
      s2 += nums[1] + textlen;
    } else if (strcmp(name, "order") == 0) {
      s2 += nums[2];
      if (nums[0] < pk1 || (nums[0] == pk1 && nums[1] < pk2)) ordered = false;
      pk1 = nums[0];
      pk2 = nums[1];
    } else if (strncmp(name, "group", 5) == 0) {
      s2 += nums[strcmp(name, "group1e4") == 0 ? 2 : 1];  // the group's count
    } else if (nnum == 1) {
      s2 += nums[0] * nums[0] / 1e6;
    }
  }
  // The sums rounded where the amounts would leave binary noise.
  void Print(const char* name, double secs, const char* extra) const {
    if (!ordered) vs::Fail("sqlq: the rows of %s came out of order", name);
    std::string m = std::string("sql.") + name;
    vs::Result(m.c_str(), secs, (double)rows, "rows=%lld sum1=%.0f sum2=%.0f ordered=%d%s", (long long)rows,
               std::round(s1 * 100), std::round(s2), ordered ? 1 : 0, extra);
  }
};

int Trimmed(const char* p, int n) {
  while (n > 0 && p[n - 1] == ' ') n--;
  return n;
}

bool Wanted(const std::string& cases, const char* name) {
  if (cases.empty()) return true;
  std::string c = "," + cases + ",";
  return c.find(std::string(",") + name + ",") != std::string::npos;
}

// ------------------------------------------------------------ our side
class Session {
 public:
  explicit Session(const std::string& dir) : sw_(dir, kUser, "sqlq", kLongMs) {}

  // Runs an options statement on the connection.
  void Options(const std::string& text) {
    testkit::SqlClient sql(w_.client(), kLongMs);
    testkit::SqlExecuteReply r;
    if (!sql.Execute(con_, text, &r) || r.status() != 0)
      vs::Fail("sqlq: %s: %s 0x%x %s", text.c_str(), r.why.c_str(), (unsigned)r.status(), r.log.c_str());
  }

  // Runs one query: the answer and its phases in seconds.
  void Run(const Query& q, Answer* ans, double* secs, double ph[4]) {
    testkit::SqlClient sql(w_.client(), kLongMs);
    const std::string text = Text(q, "X0000001.t");
    double t0 = vs::Now();
    testkit::SqlPrepareReply p;
    if (!sql.Prepare(con_, text, &p) || p.status() != 0)
      vs::Fail("sqlq: prepare %s: %s 0x%x %s", q.name, p.why.c_str(), (unsigned)p.status(), p.log.c_str());
    testkit::SqlDescribeReply dsc;
    if (!sql.Describe(p.stmtid, p.nvar, &dsc) || dsc.status() != 0)
      vs::Fail("sqlq: describe %s: %s %s", q.name, dsc.why.c_str(), dsc.log.c_str());
    double t1 = vs::Now();
    testkit::SqlFetchReply f;
    if (!sql.Fetch(p.stmtid, &f) || f.status() != 0)
      vs::Fail("sqlq: fetch %s: %s 0x%x %s\n%s", q.name, f.why.c_str(), (unsigned)f.status(), f.log.c_str(),
               w_.Log().c_str());
    double t2 = vs::Now();
    double tfirst = 0;
    Stream(f, q.name, dsc.cols, ans, &tfirst);
    testkit::SqlReply x;
    if (!sql.Destroy(p.stmtid, &x) || x.status() != 0) vs::Fail("sqlq: destroy %s: %s", q.name, x.log.c_str());
    double t3 = vs::Now();
    *secs = t3 - t0;
    ph[0] = t1 - t0;
    ph[1] = t2 - t1;
    ph[2] = tfirst - t2;
    ph[3] = t3 - tfirst;
    if (w_.Log().find("Sanitizer") != std::string::npos) vs::Fail("sqlq: worker log:\n%s", w_.Log().c_str());
  }

 private:
  // Reads the data connection buffer by buffer (nothing kept but the
  // answer), checking whole rows as the test client does.
  void Stream(const testkit::SqlFetchReply& f, const char* name, const std::vector<testkit::SqlColumn>& cols,
              Answer* ans, double* tfirst) {
    if (f.lrecl <= 0 || f.numobs <= 0 || f.portno <= 0) vs::Fail("sqlq: fetch reply without a stream");
    std::string from = testkit::LocalAddress(w_.client());
    testkit::Socket d;
    if (!d.ConnectLoopback(f.portno, from.empty() ? nullptr : from.c_str())) vs::Fail("sqlq: data connection");
    unsigned char ackb;
    if (!testkit::ReadAckByte(d, &ackb, kLongMs)) vs::Fail("sqlq: no acknowledgement byte");
    const size_t room = (size_t)f.lrecl * (size_t)f.numobs;
    std::vector<int> offs;
    int textoff = -1, textlen = 0, off = 0;
    for (const testkit::SqlColumn& c : cols) {
      if (c.type == 1) offs.push_back(off);
      else if (textoff < 0) textoff = off, textlen = c.len;
      off += c.len;
    }
    if (off != f.lrecl || offs.empty()) vs::Fail("sqlq: columns of %d bytes in rows of %d", off, f.lrecl);
    std::string word, data, plain;
    bool first = true;
    for (;;) {
      if (!d.ReadExact(4, &word, kLongMs)) vs::Fail("sqlq: stream without its end word");
      if (first) *tfirst = vs::Now(), first = false;
      int32_t w = testkit::GetLE32(word, 0);
      if (w == testkit::kSqlEndError) vs::Fail("sqlq: the stream of %s ended by an error", name);
      if (w == 0) break;
      size_t n = (size_t)(w < 0 ? -(int64_t)w : w);
      if (n > room || !d.ReadExact(n, &data, kLongMs)) vs::Fail("sqlq: buffer of %zu bytes", n);
      const std::string* rows = &data;
      if (w > 0) {
        if (!testkit::SqlRleExpand(data, room, &plain)) vs::Fail("sqlq: damaged compressed buffer");
        rows = &plain;
      }
      if (rows->empty() || rows->size() % (size_t)f.lrecl) vs::Fail("sqlq: buffer not whole rows");
      double nums[3];
      int nn = (int)std::min<size_t>(offs.size(), 3);
      for (size_t at = 0; at < rows->size(); at += (size_t)f.lrecl) {
        const char* r = rows->data() + at;
        for (int i = 0; i < nn; i++) memcpy(&nums[i], r + offs[(size_t)i], 8);
        ans->Take(name, nums, nn, textoff < 0 ? 0 : Trimmed(r + textoff, textlen));
      }
    }
    if (first) *tfirst = vs::Now();
  }

  vs::SqlWorker sw_;
  testkit::Worker& w_ = sw_.worker();
  const int32_t con_ = sw_.con();
};

void Ours(const std::string& top, int64_t rows, const std::string& cases, const std::string& options) {
  const std::string dir = vs::RunDir(top, "sqlq");
  {
    vs::TableLib tl(dir, kTable, "SQLQLIB ", "sqlq");
    PSTOKEN tok = testkit::TestToken(kUser, "staff");
    vs::WriteRows(&tl, tl.Open("t", DA_OMOUTPUT, 65536, "SQLQ    ", tok.tok, sizeof tok.tok), kTable, rows,
                  MakeRow);
  }
  {
    Session s(dir);
    if (!options.empty()) s.Options(options);
    for (const Query& q : kQueries) {
      if (!Wanted(cases, q.name)) continue;
      Answer a;
      double secs, ph[4];
      s.Run(q, &a, &secs, ph);
      char extra[160];
      snprintf(extra, sizeof extra, " prepare=%.4f fetch=%.4f first=%.4f stream=%.4f", ph[0], ph[1], ph[2], ph[3]);
      a.Print(q.name, secs, extra);
    }
  }
  vs::RemoveDir(dir);
}

// ------------------------------------------------------------ SQLite
#ifdef RYXO_BENCH_SQLITE
void Sqlite(int64_t rows, const std::string& cases) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) vs::Fail("sqlite: open");
  vs::SqlExec(db, "PRAGMA cache_size = -262144");
  vs::SqlExec(db, "CREATE TABLE t (id REAL, a REAL, b TEXT, x REAL, k1 REAL, k2 REAL, d REAL, c REAL, s1 TEXT, "
                  "s2 TEXT)");
  vs::SqlExec(db, "BEGIN");
  sqlite3_stmt* ins = vs::SqlPrepare(db, "INSERT INTO t VALUES (?,?,?,?,?,?,?,?,?,?)");
  for (int64_t r = 1; r <= rows; r++) {
    Row v;
    Values(r, &v);
    const double nums[7] = {v.id, v.a, v.x, v.k1, v.k2, v.d, v.c};
    const int at[7] = {1, 2, 4, 5, 6, 7, 8};
    for (int i = 0; i < 7; i++) sqlite3_bind_double(ins, at[i], nums[i]);
    sqlite3_bind_text(ins, 3, v.b, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 9, v.s1, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 10, v.s2, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(ins) != SQLITE_DONE) vs::Fail("sqlite: %s", sqlite3_errmsg(db));
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  vs::SqlExec(db, "COMMIT");
  for (const Query& q : kQueries) {
    if (!Wanted(cases, q.name)) continue;
    Answer a;
    double t0 = vs::Now();
    sqlite3_stmt* st = vs::SqlPrepare(db, Text(q, "t").c_str());
    int ncol = sqlite3_column_count(st);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      double nums[3];
      int nn = 0, tl = 0;
      for (int i = 0; i < ncol; i++) {
        if (sqlite3_column_type(st, i) == SQLITE_TEXT) tl = sqlite3_column_bytes(st, i);
        else if (nn < 3) nums[nn++] = sqlite3_column_double(st, i);
      }
      a.Take(q.name, nums, nn, tl);
    }
    if (rc != SQLITE_DONE) vs::Fail("sqlite: %s", sqlite3_errmsg(db));
    sqlite3_finalize(st);
    a.Print(q.name, vs::Now() - t0, "");
  }
  sqlite3_close(db);
}
#endif

void Csv(int64_t rows) {
  std::string out;
  char buf[256];
  for (int64_t r = 1; r <= rows; r++) {
    Row v;
    Values(r, &v);
    int n = snprintf(buf, sizeof buf, "%.0f,%.0f,%s,%.2f,%.0f,%.0f,%.0f,%.2f,%s,%s\n", v.id, v.a, v.b, v.x, v.k1, v.k2,
                     v.d, v.c, v.s1, v.s2);
    out.append(buf, (size_t)n);
    vs::CsvFlush(&out, false);
  }
  vs::CsvFlush(&out, true);
}

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  std::string side = args.Get("side", "");
  const char* dir = args.Get("dir", nullptr);
  double scale = args.Num("scale", 1.0);
  int64_t rows = (int64_t)std::llround((double)kRowsAt1 * scale);
  if (rows < 1) rows = 1;
  std::string cases = args.Get("cases", "");
  std::string options = args.Get("options", "");
  if (side == "csv") {
    Csv(rows);
  } else if (side == "query") {
    // No quotes or backslashes to escape in the texts but the literal's
    // single quotes.
    const char* sep = "[";
    for (const Query& q : kQueries) {
      if (!Wanted(cases, q.name)) continue;
      std::string t = Text(q, "t");
      printf("%s[\"%s\", \"%s\", \"SELECT count(*), round(sum(%s) * 100) FROM (%s) q\"]", sep, q.name, t.c_str(),
             q.first, t.c_str());
      sep = ", ";
    }
    printf("]\n");
  } else if (side == "ours" && dir) {
    Ours(dir, rows, cases, options);
  } else if (side == "sqlite") {
#ifdef RYXO_BENCH_SQLITE
    Sqlite(rows, cases);
#else
    printf("UNAVAILABLE SQLite library not found at build time\n");
#endif
  } else {
    vs::Fail("usage: vs_sqlq --side ours|sqlite|csv|query [--dir DIR] [--scale S] [--cases a,b]");
  }
  return 0;
}
