// The parallel loader over real tables: loads through the loader with 1, 2
// and k + 1 workers and several buffer counts against the reference of a
// sequential add of every row (index contents, key statistics, and every
// key's row reading back its row), the data saver of a table without
// indexes, stop and term at the edges, a duplicate across buffers in a
// unique index, the interrupt at a buffer boundary and in the merge, the
// end-buffer checks, the refusals of bad input, and the sizing of buffers
// and bins as tables.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../sda/libtest.h"
#include "../sda/opentest.h"
#include "dacur.h"
#include "ixbld.h"
#include "ixlist.h"
#include "qvplint.h"
#include "qvpllib.h"
#include "qvyoekit.h"
#include "testkit.h"

namespace qvpllib_test {

using opentest::Defs;

constexpr int32_t kObslen = 32;  // K1, K2, K3 8 characters each, N a number
constexpr int32_t kSegsize = 64;

constexpr uint32_t kUniqueHybrid = 0x241;
constexpr uint32_t kHybrid = 0x240;
constexpr uint32_t kGlobalHybrid = 0x260;

struct IxDef {
  const char* name;
  uint32_t flags;
  int32_t col;
};

// Four indexes: a unique one and three others, of every kind the loader
// sorts for.
const std::vector<IxDef> kFour = {
    {"UK", kUniqueHybrid, 1}, {"HK", kHybrid, 2}, {"GK", kGlobalHybrid, 3}, {"BK", kGlobalHybrid, 2}};

std::string Name(const U_SNAME& n) { return std::string(n.name, (size_t)std::max<int16_t>(n.len, 0)); }

// Row i: K1 unique ("U" and 7 digits of a permutation of i), K2 one of 37
// values, K3 one of 11, N = i.
std::string Row(int64_t i, int64_t salt = 0) {
  std::string r(kObslen, ' ');
  char b[16];
  snprintf(b, sizeof b, "U%07lld", (long long)((i * 7919 + salt) % 10000000));
  memcpy(&r[0], b, 8);
  snprintf(b, sizeof b, "V%03lld", (long long)(i % 37));
  memcpy(&r[8], b, 4);
  snprintf(b, sizeof b, "W%02lld", (long long)(i % 11));
  memcpy(&r[16], b, 3);
  double n = (double)i;
  memcpy(&r[24], &n, 8);
  return r;
}
std::string Rows(int64_t from, int64_t to, int64_t salt = 0) {
  std::string s;
  for (int64_t i = from; i <= to; i++) s += Row(i, salt);
  return s;
}

typedef std::vector<std::pair<std::string, hs_obsno_t>> Pairs;

// Stand-ins planted in the slots of an index file or a row cursor.
struct Plant {
  static inline int srtadds = 0;
  static inline int* interrupt = nullptr;
  static inline IX_FILEFP_T saved = {};
  static inline hs_int32_t failrc = (hs_int32_t)0x80000599;
  static inline DA_FIDMT savedmt = {};
  // The first batch goes in, then the producer's interrupt is raised.
  static hs_int32_t InterruptingSrtadd(IX_SORTCRE* sc, const void* recs, hs_obsno_t first, int32_t n) {
    ++srtadds;
    hs_int32_t rc = saved.srtadd(sc, recs, first, n);
    __atomic_store_n(interrupt, 1, __ATOMIC_RELEASE);
    return rc;
  }
  static hs_int32_t FailSrtadd(IX_SORTCRE*, const void*, hs_obsno_t, int32_t) { return failrc; }
  static hs_int32_t FailWrite(DA_IOCB*, int32_t) { return failrc; }
  static hs_int32_t FailingCursor(DA_FID* f, da_flags_t mode, DA_IOCB** out) {
    hs_int32_t rc = savedmt.getiocb(f, mode, out);
    if (rc == 0 && *out) (*out)->mt.dawritev = FailWrite;
    return rc;
  }
};

class Loader : public qvyoekit::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    if (HasFatalFailure()) return;
    yhe_ = qvyoekit::NewLib(g_, dir_.path());
    // Small buffers and bins, so that buffers cycle and bins spill runs.
    SetDouble("INDEX_SORTSIZE", 3.0 * kSegsize * 16 * 4);
    SetInt("MAXIOBUF", 40 * kObslen);
    Plant::srtadds = 0;
  }
  void SetInt(const char* name, int32_t v) { ASSERT_EQ(opsetop(opts_.p(), name, &v, sizeof v), 0) << name; }
  void SetDouble(const char* name, double v) { ASSERT_EQ(opsetop(opts_.p(), name, &v, sizeof v), 0) << name; }

  // Table `name` with the indexes, holding rows 1..pre with their keys.
  void MakeTable(const char* name, const std::vector<IxDef>& ixs, int64_t pre) {
    DA_LIB* lp = yhe_->lib;
    DA_OPNSTR r = metatest::Request(name, DA_OMOUTPUT);
    r.idxsegsize = kSegsize;
    DA_FID* f = nullptr;
    ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0);
    Defs d({{"K1", DA_NSCHAR, 8}, {"K2", DA_NSCHAR, 8}, {"K3", DA_NSCHAR, 8}, {"N", DA_NSNUM, 8}});
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    std::string rows = Rows(1, pre);
    if (pre > 0) qvtest::WriteRows(f, rows.data(), (int32_t)rows.size(), (int32_t)pre);
    for (const IxDef& x : ixs) qvtest::BuildIndex(f, x.name, x.flags, x.col, rows, (int32_t)pre);
    ASSERT_EQ(f->head.mt.force(f, 4), 0);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  DA_FID* Open(const char* name, int32_t mode) {
    DA_OPNSTR r = metatest::Request(name, mode);
    DA_FID* f = nullptr;
    EXPECT_EQ(yhe_->lib->mt.openfid(yhe_->lib, &r, &f), 0) << name;
    return f;
  }
  void Close(DA_FID* f) { EXPECT_EQ(f->head.mt.closefid(f), 0); }

  // Every row of the table.
  std::vector<std::string> Read(DA_FID* f) { return qvtest::StoredRows(f); }

  // The (key, row) pairs of an index, in key order: through the global
  // component when there is one, else value by value and segment by
  // segment over the values of column `col` of `rows`.
  Pairs Contents(DA_FID* f, const IxDef& x, const std::vector<std::string>& rows) {
    U_SNAME n = qvyoekit::Name(x.name);
    IX_INDEX_T* ix = nullptr;
    hs_int32_t rc = ixopen(f, &n, (x.flags & 0x20) ? IX_OO_GLOBAL : 0, 1, nullptr, &ix);
    EXPECT_GE(rc, 0) << x.name;
    Pairs out;
    if (!ix) return out;
    if (x.flags & 0x20) {
      EXPECT_EQ(ix->fp.gsetpnt(ix, nullptr, IX_GE, 8, nullptr, IX_LE, 8, 0), 0);
      std::vector<char> vals(64 * 8);
      std::vector<hs_obsno_t> obs(64);
      for (int guard = 0; guard < 100000; guard++) {
        int32_t got = 64;
        EXPECT_EQ(ix->fp.ggetpnt(ix, nullptr, vals.data(), obs.data(), &got), 0);
        for (int32_t i = 0; i < got; i++) out.emplace_back(std::string(vals.data() + i * 8, 8), obs[(size_t)i]);
        if (got < 64) break;
      }
    } else {
      std::set<std::string> values;
      for (const std::string& r : rows) values.insert(r.substr((size_t)(x.col - 1) * 8, 8));
      int64_t nsegs = ((int64_t)rows.size() + kSegsize - 1) / kSegsize;
      for (const std::string& v : values) {
        for (int64_t s = 0; s < nsegs; s++) {
          IX_SEGOP_T term = {};
          term.value = const_cast<char*>(v.data());
          term.v_length = 8;
          term.op = IX_EQ;
          term.segment = s * kSegsize + 1;
          EXPECT_EQ(ixgetl(&term.list), 0);
          EXPECT_EQ(ix->fp.initseg(ix, &term, 0, 0), 0);
          ixrwndl(term.list);
          hs_obsno_t buf[64];
          for (;;) {
            int32_t k = 64;
            if (ixrtrve(term.list, buf, &k) != 0 || k == 0) break;
            for (int32_t i = 0; i < k; i++) out.emplace_back(v, buf[i]);
          }
          ixfreel(term.list);
        }
      }
    }
    EXPECT_EQ(ix->fp.close(ix), 0);
    std::sort(out.begin(), out.end());
    return out;
  }

  // The reference: every row written, then each index built by adding
  // every row in turn.
  void Reference(const char* name, const std::vector<IxDef>& ixs, const std::string& all, int64_t nrows) {
    DA_LIB* lp = yhe_->lib;
    DA_OPNSTR r = metatest::Request(name, DA_OMOUTPUT);
    r.idxsegsize = kSegsize;
    DA_FID* f = nullptr;
    ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0);
    Defs d({{"K1", DA_NSCHAR, 8}, {"K2", DA_NSCHAR, 8}, {"K3", DA_NSCHAR, 8}, {"N", DA_NSNUM, 8}});
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    std::string copy = all;
    qvtest::WriteRows(f, copy.data(), (int32_t)copy.size(), (int32_t)nrows);
    for (const IxDef& x : ixs) qvtest::BuildIndex(f, x.name, x.flags, x.col, all, (int32_t)nrows);
    ASSERT_EQ(f->head.mt.force(f, 4), 0);
    Close(f);
  }

  // Statistics of index `name` as stored in the table.
  DA_KEYSTAT Stats(DA_FID* f, const char* name, std::string* minmax) {
    U_SNAME n = qvyoekit::Name(name);
    DA_KEYSTR* k = nullptr;
    EXPECT_EQ(f->head.mt.queryicb(f, &n, &k), 0);
    if (!k) return {};
    *minmax = std::string((const char*)k->keystat.minval, (size_t)k->length) +
              std::string((const char*)k->keystat.maxval, (size_t)k->length);
    return k->keystat;
  }

  // The index files of the table opened for appending, for a type 2 handle.
  std::vector<PL_IX> OpenFiles(DA_FID* f, int* interrupt) {
    std::vector<PL_IX> v;
    for (int32_t i = 0; i < f->xoehdr->nindexes; i++) {
      PL_IX x = {};
      EXPECT_EQ(f->head.mt.queryicb(f, &f->allindexes[i], &x.ixkstr), 0);
      EXPECT_GE(ixappnd(f, &f->allindexes[i], 0, reinterpret_cast<ix_intr_t*>(interrupt), 1, &x.ixfp), 0);
      v.push_back(x);
    }
    return v;
  }
  // Cuts the table back to `numobs` rows, as a producer does after a failed
  // load, and finishes a type 2 handle's files as covering them.
  void FinishFiles(DA_FID* f, std::vector<PL_IX>& v, hs_obsno_t numobs) {
    EXPECT_EQ(f->head.mt.truncobs(f, numobs), 0);
    for (size_t i = 0; i < v.size(); i++) {
      char mm[16] = {};
      DA_KEYSTAT ks = v[i].ixkstr->keystat;
      ks.minval = mm;
      ks.maxval = mm + 8;
      EXPECT_EQ(v[i].ixfp->fp.finish(v[i].ixfp, numobs, &ks), 0);
      EXPECT_EQ(f->head.mt.setkeystat(f, &f->allindexes[i], &ks), 0);
    }
  }

  // A load through a type 2 handle: table `name` with the four indexes and
  // rows 1..pre, open for update, the contents of its indexes before the
  // load, and the handle, started, over index files opened here (`prep`
  // may plant stand-ins in them first).
  struct Session {
    DA_FID* f = nullptr;
    std::map<std::string, Pairs> before;
    std::vector<PL_IX> files;
    PL_HANDLE* h = nullptr;
    PL_INFO info = {};
  };
  void Begin(Session* s, const char* name, int64_t pre, int numbuf, int* intr,
             void (*prep)(std::vector<PL_IX>&) = nullptr, const std::vector<IxDef>& ixs = kFour) {
    MakeTable(name, ixs, pre);
    s->f = Open(name, DA_OMUPDATE);
    ASSERT_NE(s->f, nullptr);
    std::vector<std::string> rows = Read(s->f);
    for (const IxDef& x : ixs) s->before[x.name] = Contents(s->f, x, rows);
    s->files = OpenFiles(s->f, intr);
    if (prep) prep(s->files);
    ASSERT_EQ(plinit2(0, name, (int)strlen(name), s->f, s->files.data(), numbuf, 0, 5, 1, intr, &s->h), 0);
    s->h->mt->plinfo(s->h, &s->info);
    ASSERT_EQ(s->h->mt->plstart(s->h), 0);
  }
  // After the load failed: the table cut back, the files finished, and
  // every index holding what it held before the load.
  void ExpectPreload(Session& s, const char* name, int64_t pre, const std::vector<IxDef>& ixs = kFour) {
    FinishFiles(s.f, s.files, pre);
    Close(s.f);
    DA_FID* f = Open(name, DA_OMINPUT);
    std::vector<std::string> all = Read(f);
    for (const IxDef& x : ixs) EXPECT_EQ(Contents(f, x, all), s.before[x.name]) << x.name;
    Close(f);
  }

  testkit::TempDir dir_;
  libtest::OptionBlock opts_;
};

// Hands rows to a handle in batches of varying size, or through plgbuf and
// plebuf in batches of whole rows.
void Feed(PL_HANDLE* h, const std::string& rows, bool bybuf, uint32_t seed) {
  std::mt19937 rng(seed);
  size_t at = 0;
  int32_t total = (int32_t)(rows.size() / kObslen);
  int32_t done = 0;
  while (done < total) {
    if (bybuf) {
      void* buf = nullptr;
      int size = 0;
      ASSERT_EQ(h->mt->plgbuf(h, &buf, &size), 0);
      int32_t k = std::min<int32_t>(total - done, size / kObslen);
      k = std::max<int32_t>(1, (int32_t)(rng() % (uint32_t)k) + 1);
      memcpy(buf, rows.data() + at, (size_t)k * kObslen);
      ASSERT_EQ(h->mt->plebuf(h, k * kObslen), 0);
      done += k;
      at += (size_t)k * kObslen;
    } else {
      int32_t k = std::min<int32_t>(total - done, (int32_t)(rng() % 97) + 1);
      ASSERT_EQ(h->mt->pladd(h, rows.data() + at, k), 0);
      done += k;
      at += (size_t)k * kObslen;
    }
  }
}

// ------------------------------------------------------------ differential

TEST_F(Loader, LoadsEqualTheSequentialAddWithAnyWorkersAndBuffers) {
  constexpr int64_t kPre = 150, kTotal = 2600;
  std::string all = Rows(1, kTotal);
  Reference("REF", kFour, all, kTotal);
  DA_FID* ref = Open("REF", DA_OMINPUT);
  ASSERT_NE(ref, nullptr);
  std::vector<std::string> refrows = Read(ref);
  std::map<std::string, Pairs> want;
  for (const IxDef& x : kFour) want[x.name] = Contents(ref, x, refrows);

  struct Case {
    int threads;
    int numbuf;
    bool bybuf;
    int flags;
  } cases[] = {{1, 1, false, 0}, {2, 3, true, PL_QUICKSORT}, {5, 8, false, PL_HEAPSORT}, {5, 2, true, 0}};
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "T" + std::to_string(n++);
    SCOPED_TRACE(name);
    MakeTable(name.c_str(), kFour, kPre);
    DA_FID* f = Open(name.c_str(), DA_OMUPDATE);
    ASSERT_NE(f, nullptr);
    int intr = 0;
    PL_HANDLE* h = nullptr;
    ASSERT_EQ(plinit(c.flags, name.c_str(), (int)name.size(), f, c.numbuf, 0, c.threads, &intr, &h), 0);
    PL_INFO info;
    h->mt->plinfo(h, &info);
    EXPECT_EQ(info.numused, 0);
    EXPECT_EQ(info.numpassed, 0);
    EXPECT_EQ(info.numindex, 4);
    EXPECT_EQ(info.numbuf, c.numbuf);
    ASSERT_EQ(h->mt->plstart(h), 0);
    Feed(h, all.substr((size_t)kPre * kObslen), c.bybuf, (uint32_t)n);
    ASSERT_EQ(h->mt->plstop(h), 0);
    h->mt->plinfo(h, &info);
    EXPECT_EQ(info.numrows, kTotal);
    EXPECT_GE(info.numpassed, (int32_t)((kTotal - kPre) / info.rowsperbuf));
    EXPECT_GE(info.numused, 1);
    ASSERT_EQ(h->mt->plterm(h, 0), 0);
    Close(f);

    f = Open(name.c_str(), DA_OMINPUT);
    ASSERT_NE(f, nullptr);
    std::vector<std::string> got = Read(f);
    EXPECT_EQ(got, refrows);
    for (const IxDef& x : kFour) {
      Pairs p = Contents(f, x, got);
      EXPECT_EQ(p, want[x.name]) << x.name;
      // Every key's row holds that key (character keys are the column).
      for (const auto& [key, row] : p) {
        ASSERT_GE(row, 1);
        ASSERT_LE(row, (hs_obsno_t)got.size());
        EXPECT_EQ(got[(size_t)row - 1].substr((size_t)(x.col - 1) * 8, 8), key) << x.name << " row " << row;
      }
      std::string a, b;
      DA_KEYSTAT s = Stats(f, x.name, &a);
      DA_KEYSTAT r = Stats(ref, x.name, &b);
      EXPECT_EQ(s.highobs, kTotal) << x.name;
      EXPECT_EQ(s.highobs, r.highobs) << x.name;
      EXPECT_EQ(s.numvals, r.numvals) << x.name;
      EXPECT_EQ(s.nummiss, r.nummiss) << x.name;
      EXPECT_EQ(s.finstat, r.finstat) << x.name;
      EXPECT_EQ(a, b) << x.name;
    }
    Close(f);
  }
  Close(ref);
}

// ------------------------------------------------------------ no indexes, stop and term

TEST_F(Loader, TableWithoutIndexesUsesTheSaverAndStopAndTermKeepTheirWord) {
  // Stop right after start: only the end buffer is posted, nothing written.
  MakeTable("E", {}, 5);
  DA_FID* f = Open("E", DA_OMUPDATE);
  int intr = 0;
  PL_HANDLE* h = nullptr;
  ASSERT_EQ(plinit(0, "E", 1, f, 3, 0, 2, &intr, &h), 0);
  ASSERT_EQ(h->mt->plstart(h), 0);
  ASSERT_EQ(h->mt->plstop(h), 0);
  PL_INFO info;
  h->mt->plinfo(h, &info);
  EXPECT_EQ(info.numpassed, 1);
  EXPECT_EQ(info.numrows, 5);
  EXPECT_EQ(h->mt->plterm(h, 0), 0);

  // Rows through the saver.
  ASSERT_EQ(plinit(0, "E", 1, f, 3, 0, 2, &intr, &h), 0);
  ASSERT_EQ(h->mt->plstart(h), 0);
  std::string rows = Rows(6, 500);
  Feed(h, rows, false, 7);
  ASSERT_EQ(h->mt->plstop(h), 0);
  ASSERT_EQ(h->mt->plterm(h, 0), 0);
  EXPECT_EQ(f->xoehdr->numobs, 500);

  // Term without stop: the buffers posted full are written, the one being
  // filled is discarded.
  ASSERT_EQ(plinit(0, "E", 1, f, 3, 0, 2, &intr, &h), 0);
  h->mt->plinfo(h, &info);
  int32_t rpb = info.rowsperbuf;
  ASSERT_GT(rpb, 1);
  ASSERT_EQ(h->mt->plstart(h), 0);
  std::string more = Rows(501, 500 + 2 * rpb + rpb / 2);
  ASSERT_EQ(h->mt->pladd(h, more.data(), 2 * rpb + rpb / 2), 0);
  EXPECT_EQ(h->mt->plterm(h, 0), 0);
  EXPECT_EQ(f->xoehdr->numobs, 500 + 2 * rpb);
  // With one buffer the buffer being filled is the only one.
  ASSERT_EQ(plinit(0, "E", 1, f, 1, 0, 2, &intr, &h), 0);
  ASSERT_EQ(h->mt->plstart(h), 0);
  ASSERT_EQ(h->mt->pladd(h, more.data(), 1), 0);
  EXPECT_EQ(h->mt->plterm(h, 0), 0);
  EXPECT_EQ(f->xoehdr->numobs, 500 + 2 * rpb);
  Close(f);
  f = Open("E", DA_OMINPUT);
  std::vector<std::string> got = Read(f);
  ASSERT_EQ(got.size(), (size_t)(500 + 2 * rpb));
  for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], Row((int64_t)i + 1)) << i;
  Close(f);
}

TEST_F(Loader, StopRightAfterStartWithIndexesWritesNothing) {
  MakeTable("S", kFour, 40);
  DA_FID* f = Open("S", DA_OMUPDATE);
  int intr = 0;
  PL_HANDLE* h = nullptr;
  ASSERT_EQ(plinit(0, "S", 1, f, 2, 0, 3, &intr, &h), 0);
  ASSERT_EQ(h->mt->plstart(h), 0);
  ASSERT_EQ(h->mt->plstop(h), 0);
  PL_INFO info;
  h->mt->plinfo(h, &info);
  EXPECT_EQ(info.numpassed, 1);
  EXPECT_EQ(info.numrows, 40);
  ASSERT_EQ(h->mt->plterm(h, 0), 0);
  Close(f);
  f = Open("S", DA_OMINPUT);
  std::vector<std::string> rows = Read(f);
  EXPECT_EQ(rows.size(), 40u);
  EXPECT_EQ(Contents(f, kFour[0], rows).size(), 40u);
  Close(f);
}

// ------------------------------------------------------------ failures

TEST_F(Loader, DuplicateAcrossBuffersLeavesEveryIndexWithItsPreloadKeys) {
  constexpr int64_t kPre = 100;
  int intr = 0;
  Session s;
  Begin(&s, "D", kPre, 2, &intr);
  if (HasFatalFailure()) return;
  PL_HANDLE* h = s.h;
  // Row 101 and the last row carry the same unique key, buffers apart.
  std::string rows = Rows(kPre + 1, kPre + 5 * s.info.rowsperbuf);
  memcpy(&rows[rows.size() - kObslen], rows.data(), 8);
  Feed(h, rows, false, 3);
  testing::internal::CaptureStdout();
  EXPECT_EQ(h->mt->plstop(h), PL_RC_DUPKEY);
  std::string log = testing::internal::GetCapturedStdout();
  // The loader's texts as they stand, "Reason-" included.
  EXPECT_NE(log.find("PLLIB: Error in IXADDSRT: Member=D Index=UK Reason="), std::string::npos) << log;
  EXPECT_NE(log.find("PLLIB: Index merge failed: Member=D Index=UK Reason-"), std::string::npos) << log;
  EXPECT_EQ(h->mt->pladd(h, rows.data(), 1), PL_RC_DUPKEY);
  EXPECT_EQ(h->mt->plterm(h, 0), 0);
  EXPECT_EQ(intr, 0);  // a merge failure does not raise the flag
  ExpectPreload(s, "D", kPre);
}

TEST_F(Loader, ADuplicateNeverHidesAnotherFailureOfTheMerge) {
  // Two unique indexes merged side by side: the first fails for another
  // reason, the second on a duplicate, joined in that order.
  const std::vector<IxDef> two = {{"UA", kUniqueHybrid, 1}, {"UB", kUniqueHybrid, 1}};
  constexpr int64_t kPre = 20;
  int intr = 0;
  Session s;
  Begin(&s, "F", kPre, 3, &intr, [](std::vector<PL_IX>& files) {
    Plant::saved = files[0].ixfp->fp;
    files[0].ixfp->fp.srtadd = Plant::FailSrtadd;
  }, two);
  if (HasFatalFailure()) return;
  PL_HANDLE* h = s.h;
  std::string rows = Rows(kPre + 1, 400);
  memcpy(&rows[rows.size() - kObslen], rows.data(), 8);
  Feed(h, rows, false, 5);
  EXPECT_EQ(h->mt->plstop(h), Plant::failrc);
  EXPECT_EQ(h->mt->plterm(h, 0), 0);
  s.files[0].ixfp->fp = Plant::saved;
  ExpectPreload(s, "F", kPre, two);
}

TEST_F(Loader, TermOfAFailedLoadNeverFinishesItsIndexesAsCoveringTheTable) {
  constexpr int64_t kPre = 50;
  MakeTable("G", kFour, kPre);
  DA_FID* f = Open("G", DA_OMUPDATE);
  int intr = 0;
  PL_HANDLE* h = nullptr;
  ASSERT_EQ(plinit(0, "G", 1, f, 2, 0, 5, &intr, &h), 0);
  ASSERT_EQ(h->mt->plstart(h), 0);
  std::string rows = Rows(kPre + 1, 700);
  memcpy(&rows[rows.size() - kObslen], rows.data(), 8);
  Feed(h, rows, false, 9);
  EXPECT_EQ(h->mt->plstop(h), PL_RC_DUPKEY);
  EXPECT_EQ(h->mt->plterm(h, 0), 0);
  EXPECT_EQ(f->xoehdr->numobs, 700);  // the rows stay written for the producer to decide
  Close(f);
  f = Open("G", DA_OMINPUT);
  for (const IxDef& x : kFour) {
    std::string mm;
    EXPECT_EQ(Stats(f, x.name, &mm).highobs, kPre) << x.name;
  }
  Close(f);
}

TEST_F(Loader, AFailedWriteStopsTheLoadAndEveryLaterCallReturnsIt) {
  for (bool indexes : {false, true}) {
    SCOPED_TRACE(indexes ? "with indexes" : "without indexes");
    std::string name = indexes ? "WI" : "WN";
    MakeTable(name.c_str(), indexes ? kFour : std::vector<IxDef>{}, 10);
    DA_FID* f = Open(name.c_str(), DA_OMUPDATE);
    Plant::savedmt = f->head.mt;
    f->head.mt.getiocb = Plant::FailingCursor;
    int intr = 0;
    PL_HANDLE* h = nullptr;
    ASSERT_EQ(plinit(0, name.c_str(), 2, f, 2, 0, 3, &intr, &h), 0);
    f->head.mt = Plant::savedmt;
    ASSERT_EQ(h->mt->plstart(h), 0);
    std::string rows = Rows(11, 2000);
    int32_t rc = 0;
    for (int i = 0; i < 1990 && rc == 0; i += 10) rc = h->mt->pladd(h, rows.data() + (size_t)i * kObslen, 10);
    EXPECT_EQ(h->mt->plstop(h), Plant::failrc);
    EXPECT_EQ(h->mt->pladd(h, rows.data(), 1), Plant::failrc);
    void* b = nullptr;
    int size = 0;
    EXPECT_EQ(h->mt->plgbuf(h, &b, &size), Plant::failrc);
    EXPECT_EQ(h->mt->plebuf(h, 0), Plant::failrc);
    EXPECT_EQ(h->mt->plterm(h, 0), 0);
    EXPECT_EQ(f->xoehdr->numobs, 10);
    Close(f);
  }
}

TEST_F(Loader, InterruptStopsWorkersAtABufferBoundary) {
  constexpr int64_t kPre = 64;
  int intr = 0;
  Session s;
  Begin(&s, "I", kPre, 3, &intr);
  if (HasFatalFailure()) return;
  PL_HANDLE* h = s.h;
  int32_t rpb = s.info.rowsperbuf;
  std::string rows = Rows(kPre + 1, kPre + 6 * rpb);
  ASSERT_EQ(h->mt->pladd(h, rows.data(), 6 * rpb), 0);
  __atomic_store_n(&intr, 1, __ATOMIC_RELEASE);
  EXPECT_EQ(h->mt->plstop(h), PL_RC_INTR);
  EXPECT_EQ(h->mt->plterm(h, 0), 0);
  // Whole buffers written, and no index took a key of the load.
  hs_obsno_t n = s.f->xoehdr->numobs;
  EXPECT_EQ((n - kPre) % rpb, 0);
  EXPECT_LE(n, kPre + 6 * rpb);
  std::vector<std::string> written = Read(s.f);
  ASSERT_EQ((hs_obsno_t)written.size(), n);
  for (size_t i = 0; i < written.size(); i++) ASSERT_EQ(written[i], Row((int64_t)i + 1)) << i;
  ExpectPreload(s, "I", kPre);
}

TEST_F(Loader, InterruptInTheMergeStopsAtTheNextBatchAndCutsTheUniqueIndexBack) {
  constexpr int64_t kPre = 30;
  int intr = 0;
  Plant::interrupt = &intr;
  Session s;
  // The unique index (merged alone in the first pass) raises the interrupt
  // after its first batch.
  Begin(&s, "M", kPre, 4, &intr, [](std::vector<PL_IX>& files) {
    Plant::saved = files[0].ixfp->fp;
    files[0].ixfp->fp.srtadd = Plant::InterruptingSrtadd;
  });
  if (HasFatalFailure()) return;
  PL_HANDLE* h = s.h;
  Feed(h, Rows(kPre + 1, 1500), false, 11);
  EXPECT_EQ(h->mt->plstop(h), PL_RC_INTR);
  EXPECT_EQ(Plant::srtadds, 1);
  EXPECT_EQ(h->mt->plterm(h, 0), 0);
  EXPECT_EQ(s.f->xoehdr->numobs, 1500);  // the rows stay written
  s.files[0].ixfp->fp = Plant::saved;
  ExpectPreload(s, "M", kPre);
}

// ------------------------------------------------------------ end-buffer calls and bad input

TEST_F(Loader, EndBufferCallsCheckTheHeldBufferAndTheByteCount) {
  MakeTable("B", {{"UK", kUniqueHybrid, 1}}, 0);
  DA_FID* f = Open("B", DA_OMUPDATE);
  int intr = 0;
  PL_HANDLE* h = nullptr;
  ASSERT_EQ(plinit(0, "B", 1, f, 2, 0, 2, &intr, &h), 0);
  ASSERT_EQ(h->mt->plstart(h), 0);
  void* buf = nullptr;
  int size = 0;
  ASSERT_EQ(h->mt->plgbuf(h, &buf, &size), 0);
  ASSERT_GE(size, 4 * kObslen);
  std::string rows = Rows(1, 4);
  memcpy(buf, rows.data(), rows.size());
  struct Case {
    const char* what;
    int bytes;
  } bad[] = {{"partial row", 3 * kObslen + 5}, {"more than the buffer", size + kObslen}, {"negative", -kObslen}};
  for (const Case& c : bad) EXPECT_EQ(h->mt->plebuf(h, c.bytes), PL_RC_BADPARM) << c.what;
  // The buffer stayed held: the right count goes through.
  ASSERT_EQ(h->mt->plebuf(h, 4 * kObslen), 0);
  EXPECT_EQ(h->mt->plebuf(h, kObslen), PL_RC_BADPARM);  // none held now
  ASSERT_EQ(h->mt->plstop(h), 0);
  ASSERT_EQ(h->mt->plterm(h, 0), 0);
  EXPECT_EQ(f->xoehdr->numobs, 4);
  Close(f);
}

TEST_F(Loader, BadInputIsRefusedAtCreation) {
  MakeTable("X", {{"UK", kUniqueHybrid, 1}}, 0);
  MakeTable("Y", {{"UK", kUniqueHybrid, 1}, {"BT", 0x50, 2}}, 0);
  DA_FID* f = Open("X", DA_OMUPDATE);
  int intr = 0;
  PL_HANDLE* h = nullptr;
  // A client-sized buffer count is clamped.
  ASSERT_EQ(plinit(0, "X", 1, f, 1 << 30, 0, 2, &intr, &h), 0);
  PL_INFO info;
  h->mt->plinfo(h, &info);
  EXPECT_LE(info.numbuf, PL_MAXNUMBUF);
  EXPECT_GE(info.rowsperbuf, 1);
  EXPECT_EQ(h->mt->plterm(h, 1), 0);
  // A memory cap below one row leaves buffers without a row.
  SetInt("MAXIOBUF", kObslen - 1);
  h = reinterpret_cast<PL_HANDLE*>(&intr);
  EXPECT_EQ(plinit(0, "X", 1, f, 4, 0, 2, &intr, &h), PL_RC_BADPARM);
  EXPECT_EQ(h, nullptr);
  SetInt("MAXIOBUF", 0);
  // No worker for a table with indexes.
  EXPECT_EQ(plinit(0, "X", 1, f, 4, 0, 0, &intr, &h), PL_RC_BADPARM);
  Close(f);
  // An index that takes no part in key sorting.
  f = Open("Y", DA_OMUPDATE);
  EXPECT_EQ(plinit(0, "Y", 1, f, 4, 0, 2, &intr, &h), PL_RC_BADPARM);
  Close(f);
  // Calls before start.
  f = Open("X", DA_OMUPDATE);
  ASSERT_EQ(plinit(0, "X", 1, f, 4, 0, 2, &intr, &h), 0);
  std::string row = Row(1);
  EXPECT_EQ(h->mt->pladd(h, row.data(), 1), PL_RC_BADPARM);
  EXPECT_EQ(h->mt->plstop(h), 0);
  EXPECT_EQ(h->mt->plterm(h, 0), 0);
  EXPECT_EQ(f->xoehdr->numobs, 0);
  Close(f);
}

// ------------------------------------------------------------ sizing and options

DA_XOEHEAD Header(int32_t obslen, int32_t bf, uint32_t flags) {
  DA_XOEHEAD x;
  memset(&x, 0, sizeof x);
  x.obslen = obslen;
  x.blockfactor = bf;
  x.flags = flags;
  return x;
}

TEST(PlSizing, BuffersAsATable) {
  libtest::OptionBlock opts;
  struct Case {
    const char* what;
    DA_XOEHEAD x;
    int32_t openbf, numbuf;
    double cap;
    int32_t rc, numbuf_out, rows;
  } cases[] = {
      {"the 1 MiB floor", Header(100, 10, 0), 10, 4, 0, 0, 4, 2622},  // 10485 rows / 4
      {"memory wanted above the floor", Header(100, 1000, 0), 1000, 16, 0, 0, 16, 1000},
      {"a cap below 1 MiB wins over the floor", Header(100, 10, 0), 10, 4, 40000, 0, 4, 100},
      {"a negative cap caps nothing", Header(100, 10, 0), 10, 4, -1, 0, 4, 2622},
      {"compressed: rows rounded to the block factor", Header(100, 64, 0x1), 10, 4, 0, 0, 4, 2624},
      {"encrypted too", Header(100, 7, 0x2), 10, 3, 1000, 0, 3, 7},
      {"huge count clamped", Header(100, 10, 0), 10, 1 << 30, 0, 0, PL_MAXNUMBUF, 11},
      {"cap below the count: fewer buffers", Header(100, 10, 0), 10, 64, 1000, 0, 10, 1},
      {"cap below one row", Header(100, 10, 0), 10, 4, 99, PL_RC_BADPARM, 0, 0},
  };
  for (const Case& c : cases) {
    PL_BUFPLAN p = {};
    EXPECT_EQ(qvpl::PlanBuffers(&c.x, c.openbf, c.numbuf, c.cap, &p), c.rc) << c.what;
    if (c.rc != 0) continue;
    EXPECT_EQ(p.numbuf, c.numbuf_out) << c.what;
    EXPECT_EQ(p.rowsperbuf, c.rows) << c.what;
    EXPECT_EQ(p.bufsize, c.rows * c.x.obslen) << c.what;
  }
  // The option when the parameters give no cap; at most 0 caps nothing.
  DA_XOEHEAD x = Header(100, 10, 0);
  PL_BUFPLAN p = {};
  uint32_t v = 20000;
  ASSERT_EQ(opsetop(opts.p(), "MAXIOBUF", &v, sizeof v), 0);
  ASSERT_EQ(qvpl::PlanBuffers(&x, 10, 4, 0, &p), 0);
  EXPECT_EQ(p.rowsperbuf, 50);
  v = 0;
  ASSERT_EQ(opsetop(opts.p(), "MAXIOBUF", &v, sizeof v), 0);
  ASSERT_EQ(qvpl::PlanBuffers(&x, 10, 4, 0, &p), 0);
  EXPECT_EQ(p.rowsperbuf, 2622);
  // A table with a transfer size takes it as it is.
  x.flags = DA_XOE_TRANSFER;
  x.transfersize = 65536;
  x.transferfactor = 655;
  ASSERT_EQ(qvpl::PlanBuffers(&x, 10, 5, 0, &p), 0);
  EXPECT_EQ(p.numbuf, 5);
  EXPECT_EQ(p.rowsperbuf, 655);
  EXPECT_EQ(p.bufsize, 65536);
}

TEST(PlSizing, BinsAsATable) {
  libtest::OptionBlock opts;
  struct Case {
    const char* what;
    int64_t segbytes, segsize;
    double mem;
    int32_t maxseg;
    int64_t segments;
  } cases[] = {
      {"memory for 10 segments", 1000, 100, 10000, 0, 10},
      {"truncated", 1000, 100, 10999, 0, 10},
      {"below one segment still one", 1000, 100, 10, 0, 1},
      {"the segment limit", 1000, 100, 1e9, 7, 7},
      {"the limit option's default of 32", 1000, 100, 1e9, 0, 32},
      {"a limit above the count changes nothing", 1000, 100, 5000, 9, 5},
  };
  for (const Case& c : cases) {
    PL_BINPLAN p = {};
    ASSERT_EQ(qvpl::PlanBins(c.segbytes, c.segsize, c.mem, c.maxseg, &p), 0) << c.what;
    EXPECT_EQ(p.segments, c.segments) << c.what;
    EXPECT_EQ(p.keysperbin, c.segments * c.segsize) << c.what;
  }
  uint32_t v = 3;
  ASSERT_EQ(opsetop(opts.p(), "APPMAXSEGBIN", &v, sizeof v), 0);
  PL_BINPLAN p = {};
  ASSERT_EQ(qvpl::PlanBins(1000, 100, 1e9, 0, &p), 0);
  EXPECT_EQ(p.segments, 3);
  double m = 4500;
  ASSERT_EQ(opsetop(opts.p(), "INDEX_SORTSIZE", &m, sizeof m), 0);
  ASSERT_EQ(qvpl::PlanBins(1000, 100, 0, 0, &p), 0);
  EXPECT_EQ(p.segments, 3);
  ASSERT_EQ(qvpl::PlanBins(1000, 100, 0, 9, &p), 0);
  EXPECT_EQ(p.segments, 4);
  EXPECT_EQ(qvpl::PlanBins(1000, 1 << 20, 1e15, -1, &p), PL_RC_NOMEM);
}

TEST(PlSizing, SortTypeAndOptionDefaults) {
  {
    libtest::OptionBlock opts;
    EXPECT_EQ(GetSortType(), SR_HEAPSORT) << "unset";
    struct Case {
      const char* value;
      int32_t want;
    } cases[] = {{"QUICKSORT", SR_QUICKSORT}, {"QUICK", SR_QUICKSORT}, {"Q", SR_QUICKSORT},
                 {"quick", SR_HEAPSORT},      {"HEAPSORT", SR_HEAPSORT}, {"QUICKSORTS", SR_HEAPSORT},
                 {"", SR_HEAPSORT}};
    for (const Case& c : cases)
      EXPECT_EQ(qvpl::SortTypeFor(c.value, (int32_t)strlen(c.value)), c.want) << '"' << c.value << '"';
    EXPECT_EQ(GetIntParm("NOSUCHOPTION"), -1);
    EXPECT_EQ(GetDblParm("NOSUCHOPTION"), -1.0);
  }
  char* saved = opgtgbl();
  opstgbl(nullptr);
  EXPECT_EQ(GetIntParm("MAXIOBUF"), 33554432);
  EXPECT_EQ(GetIntParm("APPMAXSEGBIN"), 32);
  EXPECT_EQ(GetIntParm("OTHER"), -1);
  EXPECT_EQ(GetDblParm("INDEX_SORTSIZE"), 33554432.0);
  EXPECT_EQ(GetSortType(), SR_HEAPSORT);
  opstgbl(saved);
}

// The process's SORT_ALGORITHM setting (from the worker's environment)
// counts when the option block holds none; it refuses a word that names
// no algorithm and keeps what it had.
TEST(PlSizing, SortTypeFollowsTheProcessSetting) {
  libtest::OptionBlock opts;
  ASSERT_EQ(srsetalg("QUICK", 5), 0);
  EXPECT_EQ(GetSortType(), SR_QUICKSORT);
  EXPECT_EQ(srsetalg("MERGE", 5), SR_RC_BADALG);
  EXPECT_EQ(srsetalg("", 0), SR_RC_BADALG);
  EXPECT_EQ(sralgsetting(), SR_QUICKSORT);
  char* saved = opgtgbl();
  opstgbl(nullptr);
  EXPECT_EQ(GetSortType(), SR_QUICKSORT) << "no option block";
  opstgbl(saved);
  ASSERT_EQ(srsetalg("H", 1), 0);
  EXPECT_EQ(GetSortType(), SR_HEAPSORT);
  ASSERT_EQ(srsetalg(nullptr, 0), 0);
  EXPECT_EQ(sralgsetting(), SR_DEFAULTSORT);
  EXPECT_EQ(GetSortType(), SR_HEAPSORT);
}

}  // namespace qvpllib_test
