// The hybrid bitmap index's build against SQLite's CREATE INDEX.
//
//   vs_hybrid --side ours|sqlite --dir DIR [--scale S] [--cache-mb N]
//
// 10 million rows (at scale 1; never fewer than 1 million, the size that
// --check runs) of one integer column, uniform over 1,000 distinct values
// and, in a second table, over 1 million.  Our side sorts the (value, row)
// records and builds a hybrid index from them through the sorted add
// (segments of 8192 rows), both components in files through
// pread/pwrite with a write buffer of 64 KiB at the end of the file (as
// the component layer's buffered handle keeps one), the value tree's page
// cache as large as the peer's, the finish and an fsync included; the
// peer loads the column into a table untimed and times CREATE INDEX and
// an fsync of its file (journal off, synchronous off, the same cache size,
// PRAGMA threads=1 as ours sorts on one thread).
//
// Prints RESULT hybrid.build.1k and hybrid.build.1m with the rows and the
// number of distinct values, which both sides must agree on.
//
//   vs_hybrid --case count --side ours|sqlite|csv --dir DIR [--scale S]
//
// The count of the rows with x IN (3, 500, 997) over the 1,000-value
// column (0.3% of the rows), five times: ours through the hybrid index's
// segment evaluation (initseg of the three equality terms into one row
// list, segment by segment, as a WHERE thread does, and the list's rows
// counted), the index built untimed; SQLite's SELECT count(*) through its
// index, built untimed.  Also reported: the same count through
// pre-evaluation, and from the three values' statistics scans (gscan over
// [value, value], the metascan's path, which reads no segment).  `csv` writes the column (one value a line) for
// the PostgreSQL peer that tools/bench loads and asks itself.  Prints
// RESULT hybrid.count with the rows and the count.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "benchdata.h"
#include "vsmain.h"

#include "daopn.h"
#include "damdf.h"
#include "ixbld.h"
#include "ixhy.h"
#include "ixtype.h"
#include "op.h"
#include "skb.h"
#include "vssqlite.h"

namespace {

constexpr uint64_t kSeed = 0x4B1D0028;
constexpr int64_t kSegSize = 8192;

inline uint64_t ValueOf(int64_t r, uint64_t ndistinct) {
  return benchdata::Rand(kSeed, (uint64_t)r, ndistinct) % ndistinct;
}
inline void BigEndian(uint64_t v, unsigned char* out) {
  for (int i = 0; i < 8; i++) out[i] = (unsigned char)(v >> (56 - 8 * i));
}

// A component file: reads and writes through pread/pwrite, and writes
// that continue the file gathered in a buffer first.
struct FileComp {
  DA_IDX pub;
  int fd = -1;
  int64_t size = 0;       // logical size, buffered bytes included
  int64_t bufstart = 0;   // file offset of buf[0]
  std::vector<char> buf;  // bytes at bufstart .. size
};
constexpr size_t kBuf = 64 * 1024;

int Drain(FileComp* c) {
  size_t n = c->buf.size();
  if (n && pwrite(c->fd, c->buf.data(), n, c->bufstart) != (ssize_t)n) return -1;
  c->bufstart += (int64_t)n;
  c->buf.clear();
  return 0;
}

hs_int32_t FileRead(DA_IDX* idx, void* buf, int32_t n, int64_t off, int32_t* got) {
  FileComp* c = (FileComp*)idx;
  if (off + n > c->bufstart && !c->buf.empty() && Drain(c) != 0) return (hs_int32_t)0x80000220;
  ssize_t r = pread(c->fd, buf, (size_t)n, off);
  *got = r < 0 ? 0 : (int32_t)r;
  return r < 0 ? (hs_int32_t)0x80000220 : 0;
}
hs_int32_t FileWrite(DA_IDX* idx, const void* buf, int32_t n, int64_t off, int32_t* put) {
  FileComp* c = (FileComp*)idx;
  if (off == c->size && off == c->bufstart + (int64_t)c->buf.size() && (size_t)n < kBuf) {
    if (c->buf.size() + (size_t)n > kBuf && Drain(c) != 0) return (hs_int32_t)0x80000220;
    if (c->buf.empty()) c->bufstart = off;
    c->buf.insert(c->buf.end(), (const char*)buf, (const char*)buf + n);
    c->size = off + n;
    *put = n;
    return 0;
  }
  if (Drain(c) != 0) return (hs_int32_t)0x80000220;
  ssize_t r = pwrite(c->fd, buf, (size_t)n, off);
  if (r != n) return (hs_int32_t)0x80000220;
  if (off + n > c->size) c->size = off + n;
  c->bufstart = c->size;
  *put = n;
  return 0;
}
hs_int32_t FileTrunc(DA_IDX* idx, int64_t end) {
  FileComp* c = (FileComp*)idx;
  if (Drain(c) != 0 || ftruncate(c->fd, end) != 0) return (hs_int32_t)0x80000220;
  c->size = c->bufstart = end;
  return 0;
}
hs_int32_t FileClose(DA_IDX* idx, int32_t) { return Drain((FileComp*)idx) == 0 ? 0 : (hs_int32_t)0x80000220; }

void OpenComp(FileComp* c, const std::string& path, SKB_KEY* skb) {
  memset(&c->pub, 0, sizeof c->pub);
  c->fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (c->fd < 0) vs::Fail("cannot open %s", path.c_str());
  c->size = c->bufstart = 0;
  c->buf.reserve(kBuf);
  c->pub.mt.readidx = FileRead;
  c->pub.mt.writeidx = FileWrite;
  c->pub.mt.truncidx = FileTrunc;
  c->pub.mt.closeidx = FileClose;
  c->pub.skb = skb;
  c->pub.filesize = &c->size;
  c->pub.thrno = -1;
}

FileComp* gHyb = nullptr;
FileComp* gMain = nullptr;

hs_int32_t OpenIdx(DA_FID*, U_SNAME*, da_flags_t f, DA_IDX** out) {
  *out = (f & DA_IO_HYB) || !gMain ? &gHyb->pub : &gMain->pub;
  return 0;
}

constexpr uint64_t kInValues[3] = {3, 500, 997};
constexpr int kCountReps = 5;

// Counts the rows of x IN (kInValues) through segment evaluation of the
// built index, kCountReps times; returns the seconds and the count.
double CountIn(DA_FID* fid, U_SNAME* name, int64_t nrows, int64_t* count, double* tpre,
               double* tscan) {
  IX_INDEX_T* ix = nullptr;
  hs_int32_t rc = ixopen(fid, name, 0, 1, nullptr, &ix);
  if (rc != 0 && rc != IX_RC_DIRTY) vs::Fail("hybrid open: 0x%x", (unsigned)rc);
  unsigned char keys[3][8];
  for (int i = 0; i < 3; i++) BigEndian(kInValues[i], keys[i]);
  ix_list_t list = nullptr;
  if (ixgetl(&list) != 0) vs::Fail("row list");
  int64_t nsegs = (nrows - 1) / kSegSize + 1;
  double t0 = vs::Now();
  for (int rep = 0; rep < kCountReps; rep++) {
    int64_t total = 0;
    for (int64_t s = 0; s < nsegs; s++) {
      for (int i = 0; i < 3; i++) {
        IX_SEGOP_T term;
        memset(&term, 0, sizeof term);
        term.list = list;
        term.value = keys[i];
        term.v_length = 8;
        term.op = IX_EQ;
        term.segment = s * kSegSize + 1;
        rc = ix->fp.initseg(ix, &term, 0, 0);
        if (rc != 0) vs::Fail("hybrid initseg: 0x%x", (unsigned)rc);
      }
      int64_t c = 0;
      if (ixcntl(list, &c) != 0) vs::Fail("row count");
      total += c;
      ixclearl(list);
    }
    *count = total;
  }
  double t = vs::Now() - t0;
  // The same through pre-evaluation: each term's segments gathered once,
  // then taken segment by segment.
  double t1 = vs::Now();
  for (int rep = 0; rep < kCountReps; rep++) {
    IX_SEGOP_T terms[3];
    for (int i = 0; i < 3; i++) {
      memset(&terms[i], 0, sizeof terms[i]);
      terms[i].value = keys[i];
      terms[i].v_length = 8;
      terms[i].op = IX_EQ;
      terms[i].segment = 1;
      rc = ix->fp.preeval(ix, &terms[i]);
      if (rc != 0) vs::Fail("hybrid preeval: 0x%x", (unsigned)rc);
    }
    int64_t total = 0;
    for (int64_t s = 0; s < nsegs; s++) {
      for (int i = 0; i < 3; i++) {
        IX_SEGOP_T one = terms[i];
        one.list = list;
        one.segment = s * kSegSize + 1;
        rc = ix->fp.preevallist(ix, &one, 0);
        if (rc != 0) vs::Fail("hybrid preevallist: 0x%x", (unsigned)rc);
      }
      int64_t c = 0;
      if (ixcntl(list, &c) != 0) vs::Fail("row count");
      total += c;
      ixclearl(list);
    }
    for (int i = 0; i < 3; i++) ix->fp.preevalcln(ix, terms[i].ixpriv);
    if (total != *count) vs::Fail("hybrid: pre-evaluation counted %lld, not %lld", (long long)total,
                                  (long long)*count);
  }
  *tpre = vs::Now() - t1;
  // The same from the value records alone, as a metascan takes it: each
  // value's statistics scan over the range [value, value], no segment read.
  double t2 = vs::Now();
  for (int rep = 0; rep < kCountReps; rep++) {
    double total = 0;
    for (int i = 0; i < 3; i++) {
      IX_SEGOP_T lo, hi;
      memset(&lo, 0, sizeof lo);
      lo.value = keys[i];
      lo.v_length = 8;
      lo.op = IX_GE;
      hi = lo;
      hi.op = IX_LE;
      IX_GSCAN g;
      memset(&g, 0, sizeof g);
      g.stats = 0x8 | 0x4;
      rc = ix->fp.gscan(ix, &lo, &hi, &g);
      if (rc != 0) vs::Fail("hybrid gscan: 0x%x", (unsigned)rc);
      total += g.count + g.nmiss;
    }
    if ((int64_t)total != *count)
      vs::Fail("hybrid: the statistics scan counted %.0f, not %lld", total, (long long)*count);
  }
  *tscan = vs::Now() - t2;
  ixfreel(list);
  ix_common_close(ix);
  return t;
}

// Builds the index of nrows rows over ndistinct values; returns seconds and
// the distinct values the index counted.  With `count`, then counts the
// rows of x IN (kInValues) through it (*count; *tcount the seconds).
double Build(const std::string& dir, int64_t nrows, uint64_t ndistinct, int64_t* nvalues,
             int64_t* count = nullptr, double* tcount = nullptr, double* tpre = nullptr,
             double* tscan = nullptr) {
  SKB_KEY skb;
  skbmeminit(&skb, 8, 16);
  FileComp mainc, hybc;
  OpenComp(&mainc, dir + "/hybrid.idx", &skb);
  OpenComp(&hybc, dir + "/hybrid.hbx", &skb);
  gHyb = &hybc;
  DA_XOEHEAD xoe;
  memset(&xoe, 0, sizeof xoe);
  xoe.idxsegsize = kSegSize;
  xoe.numobs = nrows;
  DA_FID fid;
  memset(&fid, 0, sizeof fid);
  fid.xoehdr = &xoe;
  fid.head.mt.openidx = OpenIdx;
  U_SNAME name;
  memset(&name, ' ', sizeof name);
  name.len = 1;
  name.name[0] = 'V';
  // The records as the scan hands them over, untimed.
  std::vector<unsigned char> recs((size_t)nrows * 16);
  for (int64_t r = 1; r <= nrows; r++) {
    unsigned char* p = recs.data() + (size_t)(r - 1) * 16;
    BigEndian(ValueOf(r, ndistinct), p);
    BigEndian((uint64_t)r, p + 8);
  }
  double t0 = vs::Now();
  // The sort of the index build: by value, then row.
  struct Rec {
    unsigned char b[16];
  };
  Rec* rs = (Rec*)recs.data();
  std::sort(rs, rs + nrows, [](const Rec& a, const Rec& b) { return memcmp(a.b, b.b, 16) < 0; });
  IX_HEADER_D h{IX_VERSION, IX_HYBRID, kSegSize, 8, IX_DIRTY};
  IX_SPECIFIC_T sp = {};
  hs_int32_t rc = ixhycreat(&h, &fid, &name, &mainc.pub, 0, &sp, 1);
  if (rc != 0) vs::Fail("hybrid create: 0x%x", (unsigned)rc);
  for (int64_t i = 0; i < nrows; i++) {
    rc = sp.srtadd(sp.ix_private, rs[i].b, 0, 0);
    if (rc != 0) vs::Fail("hybrid add %lld: 0x%x", (long long)i, (unsigned)rc);
  }
  DA_KEYSTAT st;
  memset(&st, 0, sizeof st);
  rc = sp.finish(sp.ix_private, &st);
  if (rc != 0) vs::Fail("hybrid finish: 0x%x", (unsigned)rc);
  if (Drain(&mainc) != 0 || Drain(&hybc) != 0) vs::Fail("hybrid: write");
  fsync(mainc.fd);
  fsync(hybc.fd);
  double t = vs::Now() - t0;
  if (st.highobs != nrows) vs::Fail("hybrid: the index covers %lld rows", (long long)st.highobs);
  IXH_HEADER_D hd;
  if (pread(mainc.fd, &hd, sizeof hd, 0) != (ssize_t)sizeof hd) vs::Fail("hybrid header");
  *nvalues = hd.n_values;
  if (count) {
    gMain = &mainc;
    *tcount = CountIn(&fid, &name, nrows, count, tpre, tscan);
    gMain = nullptr;
  }
  close(mainc.fd);
  close(hybc.fd);
  unlink((dir + "/hybrid.idx").c_str());
  unlink((dir + "/hybrid.hbx").c_str());
  return t;
}

// The value tree's page cache: the peer's cache size.
void Options(std::vector<char>* opts, uint32_t cache) {
  opts->resize((size_t)optini1());
  if (optini2(opts->data()) != 0 || optini3(opts->data()) != 0) vs::Fail("option block");
  if (opsetop(opts->data(), "INDEX_READSIZE", &cache, 4) != 0) vs::Fail("INDEX_READSIZE");
  opstgbl(opts->data());
}

int OursCount(const std::string& dir, int64_t nrows, uint32_t cache) {
  std::vector<char> opts;
  Options(&opts, cache);
  int64_t v = 0, count = 0;
  double t = 0, tpre = 0, tscan = 0;
  Build(dir, nrows, 1000, &v, &count, &t, &tpre, &tscan);
  vs::Result("hybrid.count", t, (double)nrows * kCountReps, "rows=%lld count=%lld",
             (long long)nrows, (long long)count);
  vs::Result("hybrid.count.pre", tpre, (double)nrows * kCountReps, "rows=%lld count=%lld",
             (long long)nrows, (long long)count);
  vs::Result("hybrid.count.gscan", tscan, (double)nrows * kCountReps, "rows=%lld count=%lld",
             (long long)nrows, (long long)count);
  return 0;
}

// The column for the PostgreSQL peer, one value a line.
int Csv(int64_t nrows) {
  std::string out;
  out.reserve(1 << 20);
  for (int64_t r = 1; r <= nrows; r++) {
    out += std::to_string(ValueOf(r, 1000));
    out += '\n';
    if (out.size() > (1 << 20) - 32) {
      if (fwrite(out.data(), 1, out.size(), stdout) != out.size()) vs::Fail("csv: write");
      out.clear();
    }
  }
  if (fwrite(out.data(), 1, out.size(), stdout) != out.size()) vs::Fail("csv: write");
  return 0;
}

int Ours(const std::string& dir, int64_t nrows, uint32_t cache) {
  std::vector<char> opts;
  Options(&opts, cache);
  int64_t v1 = 0, v2 = 0;
  double t1 = Build(dir, nrows, 1000, &v1);
  double t2 = Build(dir, nrows, 1000000, &v2);
  vs::Result("hybrid.build.1k", t1, (double)nrows, "rows=%lld values=%lld", (long long)nrows, (long long)v1);
  vs::Result("hybrid.build.1m", t2, (double)nrows, "rows=%lld values=%lld", (long long)nrows, (long long)v2);
  return 0;
}

#ifdef RYXO_BENCH_SQLITE
sqlite3* gDb = nullptr;
void Exec(const char* sql) { vs::SqlExec(gDb, sql); }

double PeerOne(const std::string& dir, int64_t nrows, uint64_t ndistinct, uint32_t cache,
               int64_t* nvalues) {
  std::string path = dir + "/hybrid.sqlite";
  gDb = vs::SqlOpenFresh(path, cache, 1);
  vs::SqlFillInts(gDb, "v", nrows, [&](int64_t r) { return (int64_t)ValueOf(r, ndistinct); });
  double t0 = vs::Now();
  Exec("CREATE INDEX i ON t (v)");
  vs::SyncFile(path);
  double t = vs::Now() - t0;
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(gDb, "SELECT count(DISTINCT v) FROM t", -1, &q, nullptr) != SQLITE_OK ||
      sqlite3_step(q) != SQLITE_ROW)
    vs::Fail("sqlite: count");
  *nvalues = sqlite3_column_int64(q, 0);
  sqlite3_finalize(q);
  sqlite3_close(gDb);
  unlink(path.c_str());
  return t;
}

int PeerCount(const std::string& dir, int64_t nrows, uint32_t cache) {
  std::string path = dir + "/hybcount.sqlite";
  gDb = vs::SqlOpenFresh(path, cache);
  vs::SqlFillInts(gDb, "v", nrows, [&](int64_t r) { return (int64_t)ValueOf(r, 1000); });
  Exec("CREATE INDEX i ON t (v)");
  Exec("ANALYZE");
  std::string sql = "SELECT count(*) FROM t WHERE v IN (" + std::to_string(kInValues[0]) + ", " +
                    std::to_string(kInValues[1]) + ", " + std::to_string(kInValues[2]) + ")";
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(gDb, sql.c_str(), -1, &q, nullptr) != SQLITE_OK) vs::Fail("sqlite: prepare");
  int64_t count = 0;
  double t0 = vs::Now();
  for (int rep = 0; rep < kCountReps; rep++) {
    if (sqlite3_step(q) != SQLITE_ROW) vs::Fail("sqlite: count");
    count = sqlite3_column_int64(q, 0);
    sqlite3_reset(q);
  }
  double t = vs::Now() - t0;
  sqlite3_finalize(q);
  sqlite3_close(gDb);
  unlink(path.c_str());
  vs::Result("hybrid.count", t, (double)nrows * kCountReps, "rows=%lld count=%lld",
             (long long)nrows, (long long)count);
  return 0;
}

int Peer(const std::string& dir, int64_t nrows, uint32_t cache) {
  int64_t v1 = 0, v2 = 0;
  double t1 = PeerOne(dir, nrows, 1000, cache, &v1);
  double t2 = PeerOne(dir, nrows, 1000000, cache, &v2);
  vs::Result("hybrid.build.1k", t1, (double)nrows, "rows=%lld values=%lld", (long long)nrows, (long long)v1);
  vs::Result("hybrid.build.1m", t2, (double)nrows, "rows=%lld values=%lld", (long long)nrows, (long long)v2);
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  vs::Args args(argc, argv);
  std::string side = args.Get("side", "ours");
  std::string what = args.Get("case", "build");
  const char* dir = args.Get("dir", nullptr);
  double scale = args.Num("scale", 1.0);
  int64_t nrows = std::max<int64_t>(1000000, (int64_t)(10e6 * scale));
  if (what == "count" && side == "csv") return Csv(nrows);
  if (!dir || (what != "build" && what != "count"))
    vs::Fail("usage: vs_hybrid [--case build|count] --side ours|sqlite|csv --dir DIR [--scale S] "
             "[--cache-mb N]");
  uint32_t cache = (uint32_t)(args.Num("cache-mb", 64) * 1024 * 1024);
  if (side == "sqlite") {
#ifdef RYXO_BENCH_SQLITE
    return what == "count" ? PeerCount(dir, nrows, cache) : Peer(dir, nrows, cache);
#else
    printf("UNAVAILABLE SQLite library not found at build time\n");
    return 0;
#endif
  }
  return what == "count" ? OursCount(dir, nrows, cache) : Ours(dir, nrows, cache);
}
