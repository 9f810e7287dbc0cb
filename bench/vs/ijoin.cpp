// ijoin: the index join, sent as SQL by a client through the worker's SQL
// requests, against PostgreSQL's nested loop with an index scan.
//
// The inner table i: 1 million rows at scale 1 (`--scale`), k the row
// number (unique; indexed by CREATE INDEX, untimed) and a payload p = 5k.
// The outer table o: as many rows, id the row number, a payload p = 3 id
// and three keys in random order: k1, k10 and k100 meet an inner key in
// 1, 10 and 100 of 100 rows (a pseudo-random one of 1 .. n), the others
// hold n + id, which no inner row carries.  Every value is a function of
// the seed and the row number.
//
//   SELECT o.p, i.p FROM o, i WHERE o.kM = i.k       (M = 1, 10, 100)
//
// Our side plans it as an index join (the planner's own choice: the inner
// key is unique and indexed); each query timed from its prepare to its
// destroy, the client taking the rows from the data connection, counting
// them and adding up both payloads; run with OUTRSRTJNDX (the outer table
// asked for its rows in key order, the default) and with NOOUTRSRTJNDX.
// The probes are the outer rows: one index point each.
//
//   vs_ijoin --side ours --dir DIR [--scale S]
//   vs_ijoin --side csv --table o|i [--scale S]
//   vs_ijoin --side query        the peers' queries, one a line: name, text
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

namespace {

constexpr int64_t kRowsAt1 = 1000000;
constexpr uint64_t kSeed = 0x1d0e5ull;
constexpr int kLongMs = 3600 * 1000;
const char* const kUser = "bench";
const int kRates[3] = {1, 10, 100};

const benchdata::Column kInnerCols[2] = {{"k", true, 8, benchdata::Dist::kUniform, 0, 0},
                                          {"p", true, 8, benchdata::Dist::kUniform, 0, 0}};
const benchdata::Dataset kInner = {"ijoin_i", kRowsAt1, kSeed, 2, kInnerCols, 16};
const benchdata::Column kOuterCols[5] = {
    {"id", true, 8, benchdata::Dist::kUniform, 0, 0},   {"k1", true, 8, benchdata::Dist::kUniform, 0, 0},
    {"k10", true, 8, benchdata::Dist::kUniform, 0, 0},  {"k100", true, 8, benchdata::Dist::kUniform, 0, 0},
    {"p", true, 8, benchdata::Dist::kUniform, 0, 0}};
const benchdata::Dataset kOuter = {"ijoin_o", kRowsAt1, kSeed, 5, kOuterCols, 40};

uint64_t Mix(uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}
uint64_t H(int64_t r, int col) { return Mix(kSeed ^ Mix((uint64_t)r * 16 + (uint64_t)col)); }

// Outer row r's key of match rate `rate` among n inner rows.
double Key(int64_t r, int rate, int64_t n) {
  if ((int)(H(r, rate) % 100) < rate) return (double)(1 + (int64_t)(H(r, 100 + rate) % (uint64_t)n));
  return (double)(n + r);
}

void InnerRow(int64_t r, char* p) {
  const double v[2] = {(double)r, 5.0 * (double)r};
  memcpy(p, v, sizeof v);
}

struct OuterMaker {
  int64_t n;
  void operator()(int64_t r, char* p) const {
    const double v[5] = {(double)r, Key(r, 1, n), Key(r, 10, n), Key(r, 100, n), 3.0 * (double)r};
    memcpy(p, v, sizeof v);
  }
};

std::string Query(int rate, const char* lib) {
  char buf[160];
  if (lib)
    snprintf(buf, sizeof buf, "SELECT o.p, i.p FROM %s.o o, %s.i i WHERE o.k%d = i.k", lib, lib, rate);
  else
    snprintf(buf, sizeof buf, "SELECT o.p, i.p FROM o, i WHERE o.k%d = i.k", rate);
  return buf;
}

// ------------------------------------------------------------ our side
class Session {
 public:
  explicit Session(const std::string& dir) : sw_(dir, kUser, "ijoin", kLongMs) {}

  void Execute(const std::string& text) {
    testkit::SqlClient sql(w_.client(), kLongMs);
    testkit::SqlExecuteReply x;
    if (!sql.Execute(con_, text, &x) || x.status() != 0)
      vs::Fail("ijoin: %s: %s 0x%x %s", text.c_str(), x.why.c_str(), (unsigned)x.status(), x.log.c_str());
  }

  // Runs a query: its seconds, row count and payload sum.
  double Run(const std::string& text, int64_t* rows, double* sum) {
    testkit::SqlClient sql(w_.client(), kLongMs);
    const double t0 = vs::Now();
    testkit::SqlPrepareReply p;
    if (!sql.Prepare(con_, text, &p) || p.status() != 0)
      vs::Fail("ijoin: prepare: %s 0x%x %s", p.why.c_str(), (unsigned)p.status(), p.log.c_str());
    testkit::SqlDescribeReply dsc;
    if (!sql.Describe(p.stmtid, p.nvar, &dsc) || dsc.status() != 0) vs::Fail("ijoin: describe: %s", dsc.log.c_str());
    testkit::SqlFetchReply f;
    if (!sql.Fetch(p.stmtid, &f) || f.status() != 0)
      vs::Fail("ijoin: fetch: %s 0x%x %s", f.why.c_str(), (unsigned)f.status(), f.log.c_str());
    Stream(f, rows, sum);
    testkit::SqlReply x;
    if (!sql.Destroy(p.stmtid, &x) || x.status() != 0) vs::Fail("ijoin: destroy: %s", x.log.c_str());
    return vs::Now() - t0;
  }

 private:
  // The rows of two numbers from the data connection, buffer by buffer.
  void Stream(const testkit::SqlFetchReply& f, int64_t* rows, double* sum) {
    *rows = 0;
    *sum = 0;
    if (f.lrecl != 16) vs::Fail("ijoin: rows of %d bytes", f.lrecl);
    if (f.numobs <= 0 || f.portno <= 0) vs::Fail("ijoin: fetch reply without a stream");
    std::string from = testkit::LocalAddress(w_.client());
    testkit::Socket d;
    if (!d.ConnectLoopback(f.portno, from.empty() ? nullptr : from.c_str())) vs::Fail("ijoin: data connection");
    unsigned char ackb;
    if (!testkit::ReadAckByte(d, &ackb, kLongMs)) vs::Fail("ijoin: no acknowledgement byte");
    const size_t room = (size_t)f.lrecl * (size_t)f.numobs;
    std::string word, data, plain;
    for (;;) {
      if (!d.ReadExact(4, &word, kLongMs)) vs::Fail("ijoin: stream without its end word");
      const int32_t w = testkit::GetLE32(word, 0);
      if (w == testkit::kSqlEndError) vs::Fail("ijoin: the stream ended by an error");
      if (w == 0) break;
      const size_t n = (size_t)(w < 0 ? -(int64_t)w : w);
      if (n > room || !d.ReadExact(n, &data, kLongMs)) vs::Fail("ijoin: buffer of %zu bytes", n);
      const std::string* r = &data;
      if (w > 0) {
        if (!testkit::SqlRleExpand(data, room, &plain)) vs::Fail("ijoin: damaged compressed buffer");
        r = &plain;
      }
      if (r->empty() || r->size() % 16) vs::Fail("ijoin: buffer not whole rows");
      for (size_t at = 0; at < r->size(); at += 16) {
        double v[2];
        memcpy(v, r->data() + at, 16);
        *sum += v[0] + v[1];
        ++*rows;
      }
    }
  }

  vs::SqlWorker sw_;
  testkit::Worker& w_ = sw_.worker();
  const int32_t con_ = sw_.con();
};

void Ours(const std::string& top, int64_t n) {
  const std::string dir = vs::RunDir(top, "ijoin");
  const PSTOKEN tok = testkit::TestToken(kUser, "staff");
  {
    vs::TableLib tl(dir, kInner, "IJOINLIB", "ijoin");
    vs::WriteRows(&tl, tl.Open("i", DA_OMOUTPUT, 65536, "IJOIN   ", tok.tok, sizeof tok.tok), kInner, n, InnerRow);
  }
  {
    vs::TableLib tl(dir, kOuter, "IJOINLIB", "ijoin");
    vs::WriteRows(&tl, tl.Open("o", DA_OMOUTPUT, 65536, "IJOIN   ", tok.tok, sizeof tok.tok), kOuter, n,
                  OuterMaker{n});
  }
  {
    Session s(dir);
    s.Execute("create index k on X0000001.i (k);");
    for (bool sorted : {true, false}) {
      s.Execute(sorted ? "reset outrsrtjndx;" : "reset nooutrsrtjndx;");
      for (int rate : kRates) {
        int64_t rows = 0;
        double sum = 0;
        const double secs = s.Run(Query(rate, "X0000001"), &rows, &sum);
        char m[48];
        snprintf(m, sizeof m, "ijoin.%d%s", rate, sorted ? "" : ".unsorted");
        vs::Result(m, secs, (double)n, "rows=%lld sum=%.0f probes=%lld probes_per_s=%.0f", (long long)rows, sum,
                   (long long)n, (double)n / secs);
      }
    }
  }
  vs::RemoveDir(dir);
}

void Csv(const std::string& table, int64_t n) {
  std::string out;
  char buf[160];
  for (int64_t r = 1; r <= n; r++) {
    int len;
    if (table == "i") {
      len = snprintf(buf, sizeof buf, "%lld,%lld\n", (long long)r, (long long)(5 * r));
    } else {
      len = snprintf(buf, sizeof buf, "%lld,%.0f,%.0f,%.0f,%lld\n", (long long)r, Key(r, 1, n), Key(r, 10, n),
                     Key(r, 100, n), (long long)(3 * r));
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
  int64_t n = (int64_t)std::llround((double)kRowsAt1 * scale);
  if (n < 1) n = 1;
  if (side == "csv") {
    Csv(args.Get("table", "o"), n);
  } else if (side == "query") {
    for (int rate : kRates) printf("%d\t%s\n", rate, Query(rate, nullptr).c_str());
  } else if (side == "ours" && dir) {
    Ours(dir, n);
  } else {
    vs::Fail("usage: vs_ijoin --side ours|csv|query [--dir DIR] [--table o|i] [--scale S]");
  }
  return 0;
}
