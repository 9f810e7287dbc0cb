// star: the star join, sent as SQL by a client through the worker's SQL
// requests: CARTESIAN (STARMAGIC 8: the kept dimension keys combined and
// probed in the fact table's composite index), IN-SET (STARMAGIC 16: the
// kept keys handed to the fact table's one-column indexes) and the
// ordinary plan (NOSTARJOIN), against PostgreSQL on the same rows and
// indexes.
//
// The fact table sf: 10 million rows at scale 1 (`--scale`; at least
// 100,000, so that a small scale still joins some rows), three keys
// k1, k2, k3 and a payload v (1 .. 1000).  Three dimensions sd1, sd2, sd3
// of 1,000, 10,000 and 100,000 rows at scale 1 (the scale's share, at
// least 100, a multiple of 100): a key k (0 .. rows - 1, unique), a class
// a = k mod 100 and a payload p (0 .. 999).  A fact row's keys are
// pseudo-random keys of each dimension, independent of each other.  The
// filters keep 10%, 10% and 1% of the dimensions (a < 10, a < 10, a < 1),
// so each alone keeps as large a share of the fact rows, and all three
// together about 1 in 10,000 of them.  Every value is a function of the
// seed and the row number.  Indexes (made untimed): sf on (k1, k2, k3) and
// on each of k1, k2, k3; each dimension unique on k.
//
//   SELECT f.v, d1.p, d2.p, d3.p FROM sf f, sd1 d1, sd2 d2, sd3 d3
//    WHERE f.k1 = d1.k AND f.k2 = d2.k AND f.k3 = d3.k
//      AND d1.a < 10 AND d2.a < 10 AND d3.a < 1
//
// Each way timed from the prepare to the destroy, the client taking the
// rows from the data connection, counting them and adding up the four
// columns; the rows of the three ways must agree.  The star join's way is
// checked in the method listing of the prepare (the star join step taken
// under STARMAGIC, not under NOSTARJOIN); then, untimed, the star ways run
// once more with the join's verbose notes, whose fact probes (and those
// in key order), fact hits and joined rows are printed as fields.
//
//   vs_star --side ours --dir DIR [--scale S]
//   vs_star --side csv --table sf|sd1|sd2|sd3 [--scale S]
//   vs_star --side query        the peers' query: name, text
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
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

constexpr int64_t kFactAt1 = 10000000;
constexpr int64_t kDimAt1[3] = {1000, 10000, 100000};
constexpr uint64_t kSeed = 0x57a4bull;
constexpr int kLongMs = 3600 * 1000;
constexpr int kClasses = 100;
const char* const kUser = "bench";

const benchdata::Column kFactCols[4] = {{"k1", true, 8, benchdata::Dist::kUniform, 0, 0},
                                         {"k2", true, 8, benchdata::Dist::kUniform, 0, 0},
                                         {"k3", true, 8, benchdata::Dist::kUniform, 0, 0},
                                         {"v", true, 8, benchdata::Dist::kUniform, 0, 0}};
const benchdata::Dataset kFact = {"star_sf", kFactAt1, kSeed, 4, kFactCols, 32};
const benchdata::Column kDimCols[3] = {{"k", true, 8, benchdata::Dist::kUniform, 0, 0},
                                        {"a", true, 8, benchdata::Dist::kUniform, 0, 0},
                                        {"p", true, 8, benchdata::Dist::kUniform, 0, 0}};
const benchdata::Dataset kDim = {"star_sd", 1000, kSeed, 3, kDimCols, 24};

const char* const kQuery =
    "SELECT f.v, d1.p, d2.p, d3.p FROM sf f, sd1 d1, sd2 d2, sd3 d3 "
    "WHERE f.k1 = d1.k AND f.k2 = d2.k AND f.k3 = d3.k AND d1.a < 10 AND d2.a < 10 AND d3.a < 1";

uint64_t Mix(uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}
uint64_t H(int64_t r, int col) { return Mix(kSeed ^ Mix((uint64_t)r * 16 + (uint64_t)col)); }

struct Sizes {
  int64_t fact;
  int64_t dim[3];
};

Sizes SizesAt(double scale) {
  Sizes s;
  s.fact = (int64_t)std::llround((double)kFactAt1 * scale);
  if (s.fact < 100000) s.fact = 100000;
  for (int d = 0; d < 3; d++) {
    int64_t n = (int64_t)std::llround((double)kDimAt1[d] * scale / kClasses) * kClasses;
    s.dim[d] = n < kClasses ? kClasses : n;
  }
  return s;
}

struct FactRow {
  int64_t k[3], v;
};
FactRow FactAt(int64_t r, const Sizes& s) {
  FactRow f;
  for (int d = 0; d < 3; d++) f.k[d] = (int64_t)(H(r, 1 + d) % (uint64_t)s.dim[d]);
  f.v = 1 + (int64_t)(H(r, 4) % 1000);
  return f;
}
// Dimension d's row r (from 1): key, class, payload.
void DimAt(int d, int64_t r, int64_t v[3]) {
  v[0] = r - 1;
  v[1] = (r - 1) % kClasses;
  v[2] = (int64_t)(H(r, 8 + d) % 1000);
}

struct FactMaker {
  Sizes s;
  void operator()(int64_t r, char* p) const {
    const FactRow f = FactAt(r, s);
    const double v[4] = {(double)f.k[0], (double)f.k[1], (double)f.k[2], (double)f.v};
    memcpy(p, v, sizeof v);
  }
};
struct DimMaker {
  int d;
  void operator()(int64_t r, char* p) const {
    int64_t x[3];
    DimAt(d, r, x);
    const double v[3] = {(double)x[0], (double)x[1], (double)x[2]};
    memcpy(p, v, sizeof v);
  }
};

// The three ways: the RESET that selects each and whether the star join
// step must be in the plan.
struct Way {
  const char* name;
  const char* reset;
  bool star;
};
const Way kWays[3] = {{"cartesian", "STARMAGIC=8", true},
                      {"inset", "STARMAGIC=16", true},
                      {"nostar", "NOSTARJOIN", false}};

struct Answer {
  int64_t rows = 0;
  double sum = 0;
  std::string log;  // every reply's log text
};

// ------------------------------------------------------------ our side
class Session {
 public:
  Session(const std::string& dir, const std::string& reset) : sw_(dir, kUser, "star", kLongMs, "HOST=localhost") {
    if (!reset.empty()) Execute("RESET " + reset);
  }

  void Execute(const std::string& text) {
    testkit::SqlClient sql(W().client(), kLongMs);
    testkit::SqlExecuteReply x;
    if (!sql.Execute(sw_.con(), text, &x) || x.status() != 0)
      vs::Fail("star: %s: %s 0x%x %s", text.c_str(), x.why.c_str(), (unsigned)x.status(), x.log.c_str());
  }

  // Runs the query: its seconds; rows, sum and logs in *a.
  double Run(const std::string& text, Answer* a) {
    testkit::SqlClient sql(W().client(), kLongMs);
    const double t0 = vs::Now();
    testkit::SqlPrepareReply p;
    if (!sql.Prepare(sw_.con(), text, &p) || p.status() != 0)
      vs::Fail("star: prepare: %s 0x%x %s\n%s", p.why.c_str(), (unsigned)p.status(), p.log.c_str(),
               W().Log().c_str());
    testkit::SqlDescribeReply dsc;
    if (!sql.Describe(p.stmtid, p.nvar, &dsc) || dsc.status() != 0)
      vs::Fail("star: describe: %s 0x%x %s\n%s", dsc.why.c_str(), (unsigned)dsc.status(), dsc.log.c_str(),
               W().Log().c_str());
    testkit::SqlFetchReply f;
    if (!sql.Fetch(p.stmtid, &f) || f.status() != 0)
      vs::Fail("star: fetch: %s 0x%x %s\n%s", f.why.c_str(), (unsigned)f.status(), f.log.c_str(),
               W().Log().c_str());
    Stream(f, a);
    testkit::SqlReply x;
    if (!sql.Destroy(p.stmtid, &x) || x.status() != 0)
      vs::Fail("star: destroy: %s 0x%x %s\n%s", x.why.c_str(), (unsigned)x.status(), x.log.c_str(),
               W().Log().c_str());
    const double secs = vs::Now() - t0;
    a->log = p.log + "\n" + dsc.log + "\n" + f.log + "\n" + x.log;
    for (char& c : a->log)
      if (c == '\0') c = '\n';  // a log text may end in its NUL
    return secs;
  }

 private:
  // The rows of four numbers from the data connection, buffer by buffer.
  void Stream(const testkit::SqlFetchReply& f, Answer* a) {
    constexpr int kRow = 32;
    a->rows = 0;
    a->sum = 0;
    if (f.lrecl != kRow) vs::Fail("star: rows of %d bytes", f.lrecl);
    if (f.numobs <= 0 || f.portno <= 0) vs::Fail("star: fetch reply without a stream");
    std::string from = testkit::LocalAddress(W().client());
    testkit::Socket d;
    if (!d.ConnectLoopback(f.portno, from.empty() ? nullptr : from.c_str())) vs::Fail("star: data connection");
    unsigned char ackb;
    if (!testkit::ReadAckByte(d, &ackb, kLongMs)) vs::Fail("star: no acknowledgement byte");
    const size_t room = (size_t)f.lrecl * (size_t)f.numobs;
    std::string word, data, plain;
    for (;;) {
      if (!d.ReadExact(4, &word, kLongMs)) vs::Fail("star: stream without its end word");
      const int32_t w = testkit::GetLE32(word, 0);
      if (w == testkit::kSqlEndError) vs::Fail("star: the stream ended by an error");
      if (w == 0) break;
      const size_t n = (size_t)(w < 0 ? -(int64_t)w : w);
      if (n > room || !d.ReadExact(n, &data, kLongMs)) vs::Fail("star: buffer of %zu bytes", n);
      const std::string* r = &data;
      if (w > 0) {
        if (!testkit::SqlRleExpand(data, room, &plain)) vs::Fail("star: damaged compressed buffer");
        r = &plain;
      }
      if (r->empty() || r->size() % kRow) vs::Fail("star: buffer not whole rows");
      for (size_t at = 0; at < r->size(); at += kRow) {
        double v[4];
        memcpy(v, r->data() + at, kRow);
        a->sum += v[0] + v[1] + v[2] + v[3];
        ++a->rows;
      }
    }
  }

  testkit::Worker& W() { return sw_.worker(); }
  vs::SqlWorker sw_;
};

// The number that follows the last `key` in the log ("" when none).
std::string Noted(const std::string& log, const std::string& key) {
  const size_t at = log.rfind(key);
  if (at == std::string::npos) return "";
  size_t end = at + key.size();
  while (end < log.size() && log[end] >= '0' && log[end] <= '9') end++;
  return log.substr(at + key.size(), end - at - key.size());
}

void Ours(const std::string& top, const Sizes& sz) {
  const std::string dir = vs::RunDir(top, "star");
  const PSTOKEN tok = testkit::TestToken(kUser, "staff");
  {
    vs::TableLib tl(dir, kFact, "STARLIB ", "star");
    vs::WriteRows(&tl, tl.Open("sf", DA_OMOUTPUT, 65536, "STAR    ", tok.tok, sizeof tok.tok), kFact, sz.fact,
                  FactMaker{sz});
  }
  for (int d = 0; d < 3; d++) {
    vs::TableLib tl(dir, kDim, "STARLIB ", "star");
    const std::string name = "sd" + std::to_string(d + 1);
    vs::WriteRows(&tl, tl.Open(name.c_str(), DA_OMOUTPUT, 65536, "STAR    ", tok.tok, sizeof tok.tok), kDim,
                  sz.dim[d], DimMaker{d});
  }
  {
    Session s(dir, "");
    s.Execute("create index fk on sf (k1, k2, k3)");
    for (const char* k : {"k1", "k2", "k3"}) s.Execute(std::string("create index ") + k + " on sf (" + k + ")");
    for (const char* t : {"sd1", "sd2", "sd3"}) s.Execute(std::string("create unique index k on ") + t + " (k)");
  }
  // RYXO_BENCH_STAR_LIST=1: every reply's log on standard error.
  const char* l = getenv("RYXO_BENCH_STAR_LIST");
  const bool list = l && strcmp(l, "1") == 0;
  Answer first;
  bool have = false;
  for (const Way& w : kWays) {
    Answer a;
    double secs;
    {
      Session s(dir, std::string(w.reset) + " _METHOD");
      secs = s.Run(kQuery, &a);
    }
    if (list) fprintf(stderr, "star.%s:\n%s\n", w.name, a.log.c_str());
    const bool star = a.log.find("sqxxstj") != std::string::npos;
    if (star != w.star)
      vs::Fail("star: %s: the star join step is %sin the plan:\n%s", w.name, star ? "" : "not ", a.log.c_str());
    if (have && (a.rows != first.rows || a.sum != first.sum))
      vs::Fail("star: %s: %lld rows (sum %.0f) against %lld (sum %.0f) under CARTESIAN", w.name, (long long)a.rows,
               a.sum, (long long)first.rows, first.sum);
    if (!have) first = a, have = true;
    std::string probes = "-", sorted = "-", hits = "-", joined = "-";
    if (w.star) {
      // Untimed: the join's notes of the same run.
      Answer v;
      {
        Session s(dir, std::string(w.reset) + " _VERBOSE");
        s.Run(kQuery, &v);
      }
      if (list) fprintf(stderr, "star.%s verbose:\n%s\n", w.name, v.log.c_str());
      if (v.rows != a.rows || v.sum != a.sum) vs::Fail("star: %s: the verbose run's rows differ", w.name);
      probes = Noted(v.log, "FACT PROBES=");
      sorted = Noted(v.log, "(SORTED=");
      hits = Noted(v.log, "FACT HITS=");
      joined = Noted(v.log, "JOIN PRODUCED=");
    }
    char m[48];
    snprintf(m, sizeof m, "star.%s", w.name);
    vs::Result(m, secs, (double)sz.fact,
               "rows=%lld sum=%.0f fact_rows=%lld probes=%s sorted=%s fact_hits=%s joined=%s", (long long)a.rows,
               a.sum, (long long)sz.fact, probes.empty() ? "?" : probes.c_str(), sorted.empty() ? "?" : sorted.c_str(),
               hits.empty() ? "?" : hits.c_str(), joined.empty() ? "?" : joined.c_str());
  }
  vs::RemoveDir(dir);
}

void Csv(const std::string& table, const Sizes& sz) {
  std::string out;
  char buf[160];
  if (table == "sf") {
    for (int64_t r = 1; r <= sz.fact; r++) {
      const FactRow f = FactAt(r, sz);
      const int len = snprintf(buf, sizeof buf, "%lld,%lld,%lld,%lld\n", (long long)f.k[0], (long long)f.k[1],
                               (long long)f.k[2], (long long)f.v);
      out.append(buf, (size_t)len);
      vs::CsvFlush(&out, false);
    }
  } else {
    int d = -1;
    for (int i = 0; i < 3; i++)
      if (table == "sd" + std::to_string(i + 1)) d = i;
    if (d < 0) vs::Fail("star: no table %s", table.c_str());
    for (int64_t r = 1; r <= sz.dim[d]; r++) {
      int64_t x[3];
      DimAt(d, r, x);
      const int len = snprintf(buf, sizeof buf, "%lld,%lld,%lld\n", (long long)x[0], (long long)x[1], (long long)x[2]);
      out.append(buf, (size_t)len);
      vs::CsvFlush(&out, false);
    }
  }
  vs::CsvFlush(&out, true);
}

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  const std::string side = args.Get("side", "");
  const char* dir = args.Get("dir", nullptr);
  const Sizes sz = SizesAt(args.Num("scale", 1.0));
  if (side == "csv") {
    Csv(args.Get("table", "sf"), sz);
  } else if (side == "query") {
    printf("star\t%s\n", kQuery);
  } else if (side == "ours" && dir) {
    Ours(dir, sz);
  } else {
    vs::Fail("usage: vs_star --side ours|csv|query [--dir DIR] [--table sf|sd1|sd2|sd3] [--scale S]");
  }
  return 0;
}
