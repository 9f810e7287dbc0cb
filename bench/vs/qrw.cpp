// qrw: the query rewrite of correlated subqueries, sent as SQL by a client
// through the worker's SQL requests, with the rewrite (_QRWENABLE, a
// temporary domain set) and without (NO_QRWENABLE), against PostgreSQL.
//
// The outer table o: 1 million rows at scale 1 (`--scale`), id the row
// number, a key k (pseudo-random in 1 .. n), a second key j (1 .. 4) and a
// payload p = 3 id.  The inner table i: as many rows, k pseudo-random in
// 1 .. n/2 (so about 43 of 100 outer rows meet one), j in 1 .. 4 and a
// date d in 1 .. 1,000,000.  No index on either: the rewritten form makes
// its own.  Every value is a function of the seed and the row number; no
// value is missing (so the answers are the same under either rule for
// missing values).
//
//   exists      SELECT o.id, o.p FROM o o WHERE EXISTS
//                 (SELECT * FROM i i WHERE i.k = o.k)
//   notexists   SELECT o.id, o.p FROM o o WHERE NOT EXISTS
//                 (SELECT * FROM i i WHERE i.k = o.k AND i.j = o.j)
//   latest      SELECT o.id, o.p FROM o o WHERE o.k IN (SELECT q.k FROM i q
//                 WHERE q.d = (SELECT MAX(r.d) FROM i r WHERE r.k = q.k))
//
// Each query timed from its prepare to its destroy, the rewrite's tables
// and indexes (made during the prepare) counted in; the client takes the
// rows from the data connection, counting them and adding up both columns.
// With --rewrite 0 the queries run unrewritten: a query still running after
// --timeout seconds (0: no limit) ends with its worker (killed) and prints
// "RESULT qrw.NAME.norewrite ... stopped=1" with the limit as its seconds
// (the time is at least that); a new worker runs the next one.  Both forms
// are run by one program call with --rewrite both (the default), and the
// rows of each query must agree between them.
//
//   vs_qrw --side ours --dir DIR [--scale S] [--rewrite 1|0|both] [--timeout S]
//   vs_qrw --side csv --table o|i [--scale S]
//   vs_qrw --side query        the peers' queries, one a line: name, text
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "benchdata.h"
#include "tkopen.h"
#include "tksql.h"
#include "tkwire.h"
#include "tkworker.h"
#include "vsmain.h"
#include "vssqlw.h"
#include "vstable.h"

namespace {

using vs::Watchdog;

constexpr int64_t kRowsAt1 = 1000000;
constexpr uint64_t kSeed = 0x9a3e1ull;
constexpr int kLongMs = 3600 * 1000;
const char* const kUser = "bench";

const benchdata::Column kOuterCols[4] = {{"id", true, 8, benchdata::Dist::kUniform, 0, 0},
                                          {"k", true, 8, benchdata::Dist::kUniform, 0, 0},
                                          {"j", true, 8, benchdata::Dist::kUniform, 0, 0},
                                          {"p", true, 8, benchdata::Dist::kUniform, 0, 0}};
const benchdata::Dataset kOuter = {"qrw_o", kRowsAt1, kSeed, 4, kOuterCols, 32};
const benchdata::Column kInnerCols[3] = {{"k", true, 8, benchdata::Dist::kUniform, 0, 0},
                                          {"j", true, 8, benchdata::Dist::kUniform, 0, 0},
                                          {"d", true, 8, benchdata::Dist::kUniform, 0, 0}};
const benchdata::Dataset kInner = {"qrw_i", kRowsAt1, kSeed, 3, kInnerCols, 24};

uint64_t Mix(uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}
int64_t H(int64_t r, int col, int64_t mod) {
  return 1 + (int64_t)(Mix(kSeed ^ Mix((uint64_t)r * 8 + (uint64_t)col)) % (uint64_t)mod);
}

struct Outer {
  int64_t id, k, j, p;
};
struct Inner {
  int64_t k, j, d;
};
Outer OuterAt(int64_t r, int64_t n) { return {r, H(r, 1, n), H(r, 2, 4), 3 * r}; }
Inner InnerAt(int64_t r, int64_t n) { return {H(r, 3, n / 2 > 0 ? n / 2 : 1), H(r, 4, 4), H(r, 5, 1000000)}; }

struct OuterMaker {
  int64_t n;
  void operator()(int64_t r, char* p) const {
    const Outer o = OuterAt(r, n);
    const double v[4] = {(double)o.id, (double)o.k, (double)o.j, (double)o.p};
    memcpy(p, v, sizeof v);
  }
};
struct InnerMaker {
  int64_t n;
  void operator()(int64_t r, char* p) const {
    const Inner i = InnerAt(r, n);
    const double v[3] = {(double)i.k, (double)i.j, (double)i.d};
    memcpy(p, v, sizeof v);
  }
};

struct Query {
  const char* name;
  const char* text;
};
const Query kQueries[3] = {
    {"exists", "SELECT o.id, o.p FROM o o WHERE EXISTS (SELECT * FROM i i WHERE i.k = o.k)"},
    {"notexists", "SELECT o.id, o.p FROM o o WHERE NOT EXISTS (SELECT * FROM i i WHERE i.k = o.k AND i.j = o.j)"},
    {"latest",
     "SELECT o.id, o.p FROM o o WHERE o.k IN (SELECT q.k FROM i q WHERE q.d = "
     "(SELECT MAX(r.d) FROM i r WHERE r.k = q.k))"}};


// ------------------------------------------------------------ our side
class Session {
 public:
  // `domain`: the rewrite's temporary domain (empty: the rewrite off).
  Session(const std::string& dir, const std::string& domain) : dir_(dir), domain_(domain) { Start(); }

  // Runs a query: false when it failed (*why says how); else its seconds,
  // row count and sum.
  bool Run(const std::string& text, double* secs, int64_t* rows, double* sum, std::string* why) {
    testkit::SqlClient sql(W().client(), kLongMs);
    const double t0 = vs::Now();
    testkit::SqlPrepareReply p;
    if (!sql.Prepare(Con(), text, &p) || p.status() != 0) return Why("prepare", p, why);
    if (list_) fprintf(stderr, "qrw: %s\n%s\n", text.c_str(), p.log.c_str());
    testkit::SqlDescribeReply dsc;
    if (!sql.Describe(p.stmtid, p.nvar, &dsc) || dsc.status() != 0) return Why("describe", dsc, why);
    testkit::SqlFetchReply f;
    if (!sql.Fetch(p.stmtid, &f) || f.status() != 0) return Why("fetch", f, why);
    if (!Stream(f, rows, sum, why)) return false;
    testkit::SqlReply x;
    if (!sql.Destroy(p.stmtid, &x) || x.status() != 0) return Why("destroy", x, why);
    *secs = vs::Now() - t0;
    return true;
  }

  // Run with a time limit: a query still running after `limit` seconds
  // ends with its worker, and a new one is started; *stopped says so.
  bool Limited(const std::string& text, double limit, double* secs, int64_t* rows, double* sum, bool* stopped,
               std::string* why) {
    bool ok, fired;
    {
      Watchdog wd(limit, [this] { W().Signal(SIGKILL); });
      ok = Run(text, secs, rows, sum, why);
      fired = wd.fired();
    }
    *stopped = fired && !ok;
    if (fired) Start();
    return ok;
  }

 private:
  template <class R>
  static bool Why(const char* step, const R& r, std::string* why) {
    char b[64];
    snprintf(b, sizeof b, "%s: 0x%x ", step, (unsigned)r.status());
    *why = b + r.why + " " + r.log;
    return false;
  }

  void Start() {
    sw_.reset();
    // The connection's libraries are the server's own, the rewrite's work
    // library among them.
    sw_ = std::make_unique<vs::SqlWorker>(dir_, kUser, "qrw", kLongMs, "HOST=localhost");
    // RYXO_BENCH_QRW_LIST=1: the rewrite's listing of each query (its
    // generated statements) on standard error.
    const char* l = getenv("RYXO_BENCH_QRW_LIST");
    list_ = l && strcmp(l, "1") == 0;
    Execute(domain_.empty() ? "RESET NO_QRWENABLE"
                            : std::string(list_ ? "RESET _QRW " : "RESET ") + "_QRWENABLE TMPDOMAIN='" + domain_ + "'");
  }

  void Execute(const std::string& text) {
    testkit::SqlClient sql(W().client(), kLongMs);
    testkit::SqlExecuteReply x;
    if (!sql.Execute(Con(), text, &x) || x.status() != 0)
      vs::Fail("qrw: %s: %s 0x%x %s", text.c_str(), x.why.c_str(), (unsigned)x.status(), x.log.c_str());
  }

  // The rows of two numbers from the data connection, buffer by buffer.
  bool Stream(const testkit::SqlFetchReply& f, int64_t* rows, double* sum, std::string* why) {
    *rows = 0;
    *sum = 0;
    if (f.lrecl != 16) vs::Fail("qrw: rows of %d bytes", f.lrecl);
    if (f.numobs <= 0 || f.portno <= 0) vs::Fail("qrw: fetch reply without a stream");
    std::string from = testkit::LocalAddress(W().client());
    testkit::Socket d;
    if (!d.ConnectLoopback(f.portno, from.empty() ? nullptr : from.c_str())) vs::Fail("qrw: data connection");
    unsigned char ackb;
    if (!testkit::ReadAckByte(d, &ackb, kLongMs)) return (*why = "no acknowledgement byte", false);
    const size_t room = (size_t)f.lrecl * (size_t)f.numobs;
    std::string word, data, plain;
    for (;;) {
      if (!d.ReadExact(4, &word, kLongMs)) return (*why = "stream without its end word", false);
      const int32_t w = testkit::GetLE32(word, 0);
      if (w == testkit::kSqlEndError) return (*why = "the stream ended by an error", false);
      if (w == 0) break;
      const size_t n = (size_t)(w < 0 ? -(int64_t)w : w);
      if (n > room || !d.ReadExact(n, &data, kLongMs)) return (*why = "a buffer cut short", false);
      const std::string* r = &data;
      if (w > 0) {
        if (!testkit::SqlRleExpand(data, room, &plain)) vs::Fail("qrw: damaged compressed buffer");
        r = &plain;
      }
      if (r->empty() || r->size() % 16) vs::Fail("qrw: buffer not whole rows");
      for (size_t at = 0; at < r->size(); at += 16) {
        double v[2];
        memcpy(v, r->data() + at, 16);
        *sum += v[0] + v[1];
        ++*rows;
      }
    }
    return true;
  }

  testkit::Worker& W() { return sw_->worker(); }
  int32_t Con() const { return sw_->con(); }

  std::string dir_, domain_;
  bool list_ = false;
  std::unique_ptr<vs::SqlWorker> sw_;
};

struct Answer {
  bool done = false;
  int64_t rows = 0;
  double sum = 0;
};

void Ours(const std::string& top, int64_t n, const std::string& which, double limit) {
  const std::string dir = vs::RunDir(top, "qrw");
  const PSTOKEN tok = testkit::TestToken(kUser, "staff");
  {
    vs::TableLib tl(dir, kOuter, "QRWLIB  ", "qrw");
    vs::WriteRows(&tl, tl.Open("o", DA_OMOUTPUT, 65536, "QRW     ", tok.tok, sizeof tok.tok), kOuter, n,
                  OuterMaker{n});
  }
  {
    vs::TableLib tl(dir, kInner, "QRWLIB  ", "qrw");
    vs::WriteRows(&tl, tl.Open("i", DA_OMOUTPUT, 65536, "QRW     ", tok.tok, sizeof tok.tok), kInner, n,
                  InnerMaker{n});
  }
  // The temporary domain holds at most 32 characters: a short directory
  // of its own.
  char dom[] = "/tmp/qrwXXXXXX";
  if (!mkdtemp(dom)) vs::Fail("qrw: cannot make the temporary domain: %s", strerror(errno));
  Answer seen[3];
  for (int pass = 0; pass < 2; pass++) {
    const bool rewrite = pass == 0;
    if (which != "both" && (which == "1") != rewrite) continue;
    Session s(dir, rewrite ? dom : "");
    for (int q = 0; q < 3; q++) {
      double secs = 0, sum = 0;
      int64_t rows = 0;
      bool stopped = false;
      std::string why;
      char m[48];
      snprintf(m, sizeof m, "qrw.%s%s", kQueries[q].name, rewrite ? "" : ".norewrite");
      const bool ok = rewrite ? s.Limited(kQueries[q].text, 0, &secs, &rows, &sum, &stopped, &why)
                              : s.Limited(kQueries[q].text, limit, &secs, &rows, &sum, &stopped, &why);
      if (stopped) {
        vs::Result(m, limit, (double)n, "stopped=1 outer_rows=%lld", (long long)n);
        continue;
      }
      if (!ok) vs::Fail("qrw: %s: %s", m, why.c_str());
      if (seen[q].done && (seen[q].rows != rows || seen[q].sum != sum))
        vs::Fail("qrw: %s: %lld rows (sum %.0f) against %lld (sum %.0f) rewritten", m, (long long)rows, sum,
                 (long long)seen[q].rows, seen[q].sum);
      seen[q] = {true, rows, sum};
      vs::Result(m, secs, (double)n, "rows=%lld sum=%.0f stopped=0 outer_rows=%lld", (long long)rows, sum,
                 (long long)n);
    }
  }
  vs::RemoveDir(dom);
  vs::RemoveDir(dir);
}

void Csv(const std::string& table, int64_t n) {
  std::string out;
  char buf[160];
  for (int64_t r = 1; r <= n; r++) {
    int len;
    if (table == "i") {
      const Inner i = InnerAt(r, n);
      len = snprintf(buf, sizeof buf, "%lld,%lld,%lld\n", (long long)i.k, (long long)i.j, (long long)i.d);
    } else {
      const Outer o = OuterAt(r, n);
      len = snprintf(buf, sizeof buf, "%lld,%lld,%lld,%lld\n", (long long)o.id, (long long)o.k, (long long)o.j,
                     (long long)o.p);
    }
    out.append(buf, (size_t)len);
    vs::CsvFlush(&out, false);
  }
  vs::CsvFlush(&out, true);
}

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  const std::string side = args.Get("side", "");
  const char* dir = args.Get("dir", nullptr);
  const double scale = args.Num("scale", 1.0);
  const std::string rewrite = args.Get("rewrite", "both");
  const double limit = args.Num("timeout", 0);
  int64_t n = (int64_t)std::llround((double)kRowsAt1 * scale);
  if (n < 2) n = 2;
  if (side == "csv") {
    Csv(args.Get("table", "o"), n);
  } else if (side == "query") {
    for (const Query& q : kQueries) printf("%s\t%s\n", q.name, q.text);
  } else if (side == "ours" && dir && (rewrite == "1" || rewrite == "0" || rewrite == "both") && limit >= 0) {
    Ours(dir, n, rewrite, limit);
  } else {
    vs::Fail("usage: vs_qrw --side ours|csv|query [--dir DIR] [--table o|i] [--scale S] [--rewrite 1|0|both] "
             "[--timeout S]");
  }
  return 0;
}
