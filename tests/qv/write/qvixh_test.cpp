// Writers of an open table's rows over real tables: the index handles
// (open, flush, release, the one-row append with its undo of a failed add),
// the unique-key pools of appended batches with the rejects table of save
// mode (and SQLite's INSERT OR IGNORE as the oracle of reject mode), and
// the row update whose index entries move back when an index or the row
// write fails (on hybrid and on B-tree indexes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../sda/opentest.h"
#include "dacur.h"
#include "ixbld.h"
#include "qvixh.h"
#include "qvtbl.h"
#include "qvyoekit.h"
#include "testkit.h"
#include "tksqlite.h"

namespace qvixh_test {

using opentest::Defs;

constexpr uint32_t kUnique = 0x241;  // unique hybrid index
constexpr uint32_t kPlain = 0x240;   // hybrid index
constexpr int32_t kObslen = 32;     // A, B, C numbers and D 8 characters

struct IxDef {
  const char* name;
  uint32_t flags;
  int32_t col;
};

std::string Row(double a, double b, double c, const char* d = "row") {
  std::string r(kObslen, ' ');
  memcpy(&r[0], &a, 8);
  memcpy(&r[8], &b, 8);
  memcpy(&r[16], &c, 8);
  memcpy(&r[24], d, std::min<size_t>(strlen(d), 8));
  return r;
}
double Num(const std::string& r, int col) {
  double v;
  memcpy(&v, r.data() + (col - 1) * 8, 8);
  return v;
}

std::string Name(const U_SNAME& n) { return std::string(n.name, (size_t)std::max<int16_t>(n.len, 0)); }

QV_IXHDL* Handle(QV_YOEHDL* y, const char* name) {
  for (QV_LIST* l = y->wr.ixs.next; l != &y->wr.ixs; l = l->next) {
    QV_IXHDL* ix = reinterpret_cast<QV_IXHDL*>(l);
    if (Name(ix->name) == name) return ix;
  }
  return nullptr;
}
std::vector<std::string> Order(QV_YOEHDL* y) {
  std::vector<std::string> v;
  if (!y->wr.ixs.next) return v;
  for (QV_LIST* l = y->wr.ixs.next; l != &y->wr.ixs; l = l->next)
    v.push_back(Name(reinterpret_cast<QV_IXHDL*>(l)->name));
  return v;
}

// The row holding the key of `probe` in the index, 0 when the key is not
// there.
hs_obsno_t Holder(QV_IXHDL* ix, const std::string& probe) {
  hs_obsno_t found = 0;
  hs_int32_t rc = ix->fp->fp.find(ix->fp, probe.data(), 0, &found);
  if (rc == 0) return 0;
  EXPECT_EQ(rc, QV_RC_DUPKEY);
  return found;
}

// Flushes every index.
void Settle(QV_YOEHDL* y) {
  for (QV_LIST* l = y->wr.ixs.next; l != &y->wr.ixs; l = l->next)
    reinterpret_cast<QV_IXHDL*>(l)->flags |= QV_IXH_PENDING;
  int32_t splits = 0;
  EXPECT_EQ(qvflixs(y, 0x260, &splits), 0);
}

// Stand-ins planted in method slots, with what they saw.
struct Plant {
  static inline int calls = 0;
  static inline int failat = 0;  // call number that fails, 0: none
  static inline hs_int32_t failrc = (hs_int32_t)0x80000599;
  static inline const char* failname = "";
  static inline int keystats = 0;
  static inline int forces = 0;
  static inline IX_FILEFP_T saved = {};
  static inline DA_FIDMT savedmt = {};
  static void Reset() {
    calls = failat = keystats = forces = 0;
    failrc = (hs_int32_t)0x80000599;
  }
  static hs_int32_t Add(IX_FILE_T* f, const void* rows, hs_obsno_t first, int32_t* n) {
    if (++calls == failat) return failrc;
    return saved.add(f, rows, first, n);
  }
  static hs_int32_t Update(IX_FILE_T*, const void*, const void*, hs_obsno_t) {
    ++calls;
    return failrc;
  }
  static hs_int32_t CountUpdate(IX_FILE_T* f, const void* o, const void* n, hs_obsno_t obs) {
    ++calls;
    return saved.update(f, o, n, obs);
  }
  static hs_int32_t Queryicb(DA_FID* fp, U_SNAME* name, DA_KEYSTR** key) {
    if (Name(*name) == failname) return failrc;
    return savedmt.queryicb(fp, name, key);
  }
  static hs_int32_t Setkeystat(DA_FID* fp, U_SNAME* name, DA_KEYSTAT* st) {
    ++keystats;
    return savedmt.setkeystat(fp, name, st);
  }
  static hs_int32_t Force(DA_FID* fp, da_flags_t flags) {
    ++forces;
    return savedmt.force(fp, flags);
  }
  static hs_int32_t FailWrite(DA_IOCB*, int32_t) { return failrc; }
};

class Writers : public qvyoekit::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    if (HasFatalFailure()) return;
    yhe_ = qvyoekit::NewLib(g_, dir_.path());
    Plant::Reset();
  }
  void TearDown() override {
    qvdsdup_seed = nullptr;
    LibraryTest::TearDown();
  }

  // Table `name` with columns A, B, C (numbers) and D (8 characters), or
  // the given columns, and the indexes, empty.
  void MakeTable(const char* name, const std::vector<IxDef>& ixs, Defs* cols = nullptr) {
    DA_LIB* lp = yhe_->lib;
    DA_OPNSTR r = metatest::Request(name, DA_OMOUTPUT);
    r.idxsegsize = 64;
    DA_FID* f = nullptr;
    ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0);
    Defs d({{"A", DA_NSNUM, 8}, {"B", DA_NSNUM, 8}, {"C", DA_NSNUM, 8}, {"D", DA_NSCHAR, 8}});
    Defs* use = cols ? cols : &d;
    ASSERT_EQ(f->head.mt.defvars(f, use->n(), use->data()), 0);
    for (const IxDef& x : ixs) {
      U_SNAME n = qvyoekit::Name(x.name);
      int32_t col = x.col;
      IX_FILE_T* h = nullptr;
      ASSERT_EQ(ixcreat(f, &n, x.flags, 1, &col, nullptr, nullptr, 1, &h), 0) << x.name;
      char mm[16] = {};
      DA_KEYSTAT ks = {};
      ks.minval = mm;
      ks.maxval = mm + 8;
      ASSERT_EQ(h->fp.finish(h, 0, &ks), 0);
      ASSERT_EQ(f->head.mt.setkeystat(f, &n, &ks), 0);
    }
    ASSERT_EQ(f->head.mt.force(f, 4), 0);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  // The table opened for update as an open table of the connection.
  QV_YOEHDL* Open(const char* name, int32_t mode = DA_OMUPDATE) {
    QV_YOEHDL* y = qvyoekit::NewTable(yhe_, name, name, 0x4, mode);
    hslinit(&y->wr.ixs);
    return y;
  }
  // Appends rows one by one (no duplicate callback).
  int32_t Append(QV_YOEHDL* y, const std::vector<std::string>& rows, qv_dupcb_t cb = nullptr, void* arg = nullptr) {
    DA_IOCB* c = nullptr;
    EXPECT_EQ(qvgtioc(y, 0, 4, &c), 0);
    std::string all;
    for (const std::string& r : rows) all += r;
    int32_t rc = qvasync(y, c, y->fid->xoehdr->numobs + 1, (int32_t)rows.size(), (const unsigned char*)all.data(), cb, arg);
    EXPECT_EQ(qvfrioc(c), 0);
    return rc;
  }
  // Every row of an open table, or of member `name` opened for input.
  std::vector<std::string> Rows(DA_FID* f) { return qvtest::StoredRows(f); }
  std::vector<std::string> Rows(const std::string& name, DA_FID** keep = nullptr) {
    DA_OPNSTR r = metatest::Request(name.c_str(), DA_OMINPUT);
    DA_FID* f = nullptr;
    EXPECT_EQ(yhe_->lib->mt.openfid(yhe_->lib, &r, &f), 0) << name;
    if (!f) return {};
    std::vector<std::string> out = Rows(f);
    if (keep)
      *keep = f;
    else
      EXPECT_EQ(f->head.mt.closefid(f), 0);
    return out;
  }

  testkit::TempDir dir_;
};

// ------------------------------------------------------------ handles

TEST_F(Writers, OpenPutsUniqueIndexesFirstAndCounts) {
  MakeTable("T", {{"IC", kPlain, 3}, {"UA", kUnique, 1}, {"UB", kUnique, 2}});
  QV_YOEHDL* y = Open("T");
  ASSERT_EQ(qvopixs(y), 0);
  EXPECT_EQ(Order(y), (std::vector<std::string>{"UA", "UB", "IC"}));
  EXPECT_EQ(y->wr.numunique, 2);
  EXPECT_EQ(y->wr.numsorted, 3);  // hybrid indexes count as sorted
  for (QV_LIST* l = y->wr.ixs.next; l != &y->wr.ixs; l = l->next) {
    QV_IXHDL* ix = reinterpret_cast<QV_IXHDL*>(l);
    EXPECT_NE(ix->fp, nullptr);
    EXPECT_EQ(ix->startobs, 1);
    EXPECT_EQ(ix->keystat.maxval, (char*)ix->keystat.minval + ix->kstr->length);
  }
  EXPECT_EQ(qvfrixs(y, 0), 0);
  EXPECT_TRUE(hslempty(&y->wr.ixs));
  // Open mode 0x400 leaves sorted indexes uncounted.
  y->opnmode |= QV_OPNM_NOSORTED;
  ASSERT_EQ(qvopixs(y), 0);
  EXPECT_EQ(y->wr.numsorted, 0);
  EXPECT_EQ(qvchkix(y), 0);
  // One handle goes by name, in any case.
  U_SNAME ub = qvyoekit::Name("ub");
  EXPECT_EQ(qvfrixn(y, &ub), 0);
  EXPECT_EQ(Order(y), (std::vector<std::string>{"UA", "IC"}));
  EXPECT_EQ(y->wr.numunique, 1);
}

TEST_F(Writers, TableWithoutIndexes) {
  MakeTable("T", {});
  QV_YOEHDL* y = Open("T");
  y->wr.numunique = y->wr.numsorted = 7;
  ASSERT_EQ(qvopixs(y), 0);
  EXPECT_TRUE(hslempty(&y->wr.ixs));
  EXPECT_EQ(y->wr.numunique, 0);
  EXPECT_EQ(y->wr.numsorted, 0);
}

// The third index cannot be described: the first two were opened and are
// finished (their statistics stored), not aborted, and no handle is left.
TEST_F(Writers, OpenFailingAtTheThirdIndexLeavesNoHandles) {
  MakeTable("T", {{"UA", kUnique, 1}, {"UB", kUnique, 2}, {"IC", kPlain, 3}});
  QV_YOEHDL* y = Open("T");
  Plant::savedmt = y->fid->head.mt;
  Plant::failname = "IC";
  y->fid->head.mt.queryicb = Plant::Queryicb;
  y->fid->head.mt.setkeystat = Plant::Setkeystat;
  EXPECT_EQ(qvopixs(y), Plant::failrc);
  EXPECT_TRUE(hslempty(&y->wr.ixs));
  EXPECT_EQ(Plant::keystats, 2);
  // A damaged index is counted.
  EXPECT_EQ(qvchkix(y), 1);
  y->fid->head.mt = Plant::savedmt;
  EXPECT_EQ(qvchkix(y), 0);
}

TEST_F(Writers, FlushAllWithAMaskThatMatchesNothing) {
  MakeTable("T", {{"UA", kUnique, 1}, {"IC", kPlain, 3}});
  QV_YOEHDL* y = Open("T");
  ASSERT_EQ(qvopixs(y), 0);
  ASSERT_EQ(Append(y, {Row(1, 1, 1), Row(2, 2, 2)}), 0);
  for (const char* n : {"UA", "IC"}) EXPECT_TRUE(Handle(y, n)->flags & QV_IXH_PENDING) << n;
  Plant::savedmt = y->fid->head.mt;
  y->fid->head.mt.force = Plant::Force;
  int32_t splits = -1;
  EXPECT_EQ(qvflixs(y, 0x100000, &splits), 0);
  EXPECT_EQ(splits, 0);
  EXPECT_EQ(Plant::forces, 0);
  for (const char* n : {"UA", "IC"}) EXPECT_FALSE(Handle(y, n)->flags & QV_IXH_PENDING) << n;
  // With a matching mask the pending indexes are flushed and the table
  // forced once.
  ASSERT_EQ(Append(y, {Row(3, 3, 3)}), 0);
  EXPECT_EQ(qvflixs(y, 0x60, &splits), 0);
  EXPECT_EQ(Plant::forces, 1);
  EXPECT_FALSE(Handle(y, "UA")->flags & QV_IXH_PENDING);
  // A single index by name.
  ASSERT_EQ(Append(y, {Row(4, 4, 4)}), 0);
  U_SNAME ic = qvyoekit::Name("IC");
  EXPECT_EQ(qvflixn(y, &ic), 0);
  EXPECT_FALSE(Handle(y, "IC")->flags & QV_IXH_PENDING);
  EXPECT_TRUE(Handle(y, "UA")->flags & QV_IXH_PENDING);
  y->fid->head.mt = Plant::savedmt;
}

// An index registered on the list by a definition (a table opened for
// asynchronous index creation) keeps its one handle when the writers open
// the indexes: only the others get one, and a failure frees only those.
TEST_F(Writers, OpenMakesOneHandlePerIndex) {
  MakeTable("T", {{"UA", kUnique, 1}, {"IC", kPlain, 3}});
  QV_YOEHDL* y = Open("T", DA_OMUTIL);
  y->flags |= QV_YOE_ASYNCIX;
  U_SNAME nb = qvyoekit::Name("NB");
  int32_t col = 2;
  ASSERT_EQ(qvyoeixdef(y, &nb, 1, &col, QV_IXD_HYBRID), 0);
  QV_IXHDL* reg = Handle(y, "NB");
  ASSERT_NE(reg, nullptr);
  ASSERT_EQ(y->fid->xoehdr->nindexes, 3);
  const int32_t async = y->wr.numasync, sorted = y->wr.numsorted;
  const uint32_t regflags = (uint32_t)reg->flags;
  IX_FILE_T* regfp = reg->fp;

  // The third index cannot be described: the handles made are gone, the
  // registered one stays as it was.
  Plant::savedmt = y->fid->head.mt;
  Plant::failname = "IC";
  y->fid->head.mt.queryicb = Plant::Queryicb;
  testkit::CaptureStdout out;
  EXPECT_EQ(qvopixs(y), Plant::failrc);
  out.Finish();
  y->fid->head.mt = Plant::savedmt;
  EXPECT_EQ(Order(y), (std::vector<std::string>{"NB"}));
  EXPECT_EQ(Handle(y, "NB"), reg);
  EXPECT_EQ(y->wr.numunique, 0);
  EXPECT_EQ(y->wr.numsorted, sorted);

  ASSERT_EQ(qvopixs(y), 0);
  EXPECT_EQ(Order(y), (std::vector<std::string>{"UA", "IC", "NB"}));
  EXPECT_EQ(Handle(y, "NB"), reg);
  EXPECT_EQ((uint32_t)reg->flags, regflags);
  EXPECT_EQ(reg->fp, regfp);
  EXPECT_EQ(y->wr.numasync, async);
  EXPECT_EQ(y->wr.numunique, 1);
  EXPECT_EQ(y->wr.numsorted, sorted + 2);
  // Called again, it makes nothing new.
  ASSERT_EQ(qvopixs(y), 0);
  EXPECT_EQ(Order(y), (std::vector<std::string>{"UA", "IC", "NB"}));
  EXPECT_EQ(y->wr.numunique, 1);
  EXPECT_EQ(y->wr.numsorted, sorted + 2);
  // Released, the registered index goes with its handle; the others stay.
  EXPECT_EQ(qvfrixs(y, 0), 0);
  EXPECT_TRUE(hslempty(&y->wr.ixs));
  ASSERT_EQ(y->fid->xoehdr->nindexes, 2);
}

// A handle of an index being defined goes with its index, also when the
// others are finished (indexes are defined on a table opened for utility).
TEST_F(Writers, ReleaseDropsAnIndexBeingDefined) {
  MakeTable("T", {{"UA", kUnique, 1}, {"IC", kPlain, 3}});
  QV_YOEHDL* y = Open("T", DA_OMUTIL);
  ASSERT_EQ(qvopixs(y), 0);
  Handle(y, "IC")->flags |= QV_IXH_CREATE;
  EXPECT_EQ(qvfrixs(y, 0), 0);
  ASSERT_EQ(y->fid->xoehdr->nindexes, 1);
  EXPECT_EQ(Name(y->fid->allindexes[0]), "UA");
  ASSERT_EQ(qvopixs(y), 0);
  EXPECT_EQ(Order(y), (std::vector<std::string>{"UA"}));
}

// A writer's cursor: one buffer of the asked rows, with row-number arrays
// on request, and the mode that reads deleted rows when the open asks so.
TEST_F(Writers, WriterCursors) {
  MakeTable("T", {});
  QV_YOEHDL* y = Open("T");
  for (int32_t flags : {0, 1}) {
    DA_IOCB* c = nullptr;
    ASSERT_EQ(qvgtioc(y, flags, 5, &c), 0);
    EXPECT_EQ(c->obsperbuf, 5);
    EXPECT_EQ(c->iobvec->obsvec != nullptr, flags == 1);
    EXPECT_FALSE(c->iom & DA_IOSHOWDEL);
    EXPECT_EQ(qvfrioc(c), 0);
  }
  y->opnmode |= QV_OPNM_READDEL;
  DA_IOCB* c = nullptr;
  ASSERT_EQ(qvgtioc(y, 0, 2, &c), 0);
  EXPECT_TRUE(c->iom & DA_IOSHOWDEL);
  EXPECT_EQ(qvfrioc(c), 0);
}

// ------------------------------------------------------------ qvasync

int32_t Accept(void* arg, QV_IXHDL*, const void*, hs_obsno_t) {
  ++*static_cast<int*>(arg);
  return 0;
}

TEST_F(Writers, AppendSkipsADuplicateTheCallbackAccepts) {
  MakeTable("T", {{"UA", kUnique, 1}, {"UB", kUnique, 2}});
  QV_YOEHDL* y = Open("T");
  ASSERT_EQ(qvopixs(y), 0);
  int seen = 0;
  ASSERT_EQ(Append(y, {Row(1, 10, 0), Row(2, 20, 0), Row(3, 20, 0), Row(4, 40, 0)}, Accept, &seen), 0);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(Name(y->wr.uniqind), "UB");
  std::vector<std::string> rows = Rows(y->fid);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(Num(rows[2], 1), 4);
  // The skipped row is neither written nor indexed.
  EXPECT_EQ(Holder(Handle(y, "UA"), Row(3, 0, 0)), 0);
  EXPECT_EQ(Holder(Handle(y, "UA"), Row(4, 0, 0)), 3);
  // Without a callback the duplicate stops the append.
  EXPECT_EQ(Append(y, {Row(9, 10, 0)}), QV_RC_DUPKEY);
  EXPECT_EQ(y->fid->xoehdr->numobs, 3);
}

// The index add of the fourth row fails in the last index: the table is cut
// back to three rows and the indexes ahead of the failing one no longer
// hold the removed row's key.
TEST_F(Writers, AppendStoppedByAnIndexAddRemovesTheRowEverywhere) {
  MakeTable("T", {{"UA", kUnique, 1}, {"UB", kUnique, 2}, {"IC", kPlain, 3}});
  QV_YOEHDL* y = Open("T");
  ASSERT_EQ(qvopixs(y), 0);
  QV_IXHDL* ic = Handle(y, "IC");
  Plant::saved = ic->fp->fp;
  Plant::failat = 4;
  ic->fp->fp.add = Plant::Add;
  EXPECT_EQ(Append(y, {Row(1, 1, 1), Row(2, 2, 2), Row(3, 3, 3), Row(4, 4, 4), Row(5, 5, 5)}), Plant::failrc);
  ic->fp->fp = Plant::saved;
  Settle(y);
  EXPECT_EQ(y->fid->xoehdr->numobs, 3);
  EXPECT_EQ(Rows(y->fid).size(), 3u);
  EXPECT_EQ(Holder(Handle(y, "UA"), Row(4, 0, 0)), 0);
  EXPECT_EQ(Holder(Handle(y, "UB"), Row(0, 4, 0)), 0);
  EXPECT_EQ(Holder(Handle(y, "UA"), Row(3, 0, 0)), 3);
  // The row can be appended again.
  EXPECT_EQ(Append(y, {Row(4, 4, 4)}), 0);
  EXPECT_EQ(Holder(Handle(y, "UA"), Row(4, 0, 0)), 4);
}

// Global-only indexes (the global B-tree alone, plain and unique) are
// opened for appending like any other: the appended rows reach them, a
// unique one refuses a key it holds, and a later open appends again.
TEST_F(Writers, GlobalOnlyIndexesTakeAppendedRows) {
  MakeTable("T", {{"UA", 0x21, 1}, {"GB", 0x20, 2}});
  std::vector<std::string> all;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    QV_YOEHDL* y = Open("T");
    ASSERT_EQ(qvopixs(y), 0);
    EXPECT_EQ(Order(y), (std::vector<std::string>{"UA", "GB"}));
    std::vector<std::string> rows;
    for (int i = 1; i <= 150; ++i) {
      int k = round * 150 + i;
      rows.push_back(Row((k * 37) % 1009, k % 13, 0));
    }
    ASSERT_EQ(Append(y, rows), 0);
    all.insert(all.end(), rows.begin(), rows.end());
    EXPECT_EQ(Holder(Handle(y, "UA"), all[9]), 10);
    EXPECT_EQ(Append(y, {Row((10 * 37) % 1009, 0, 0)}), QV_RC_DUPKEY);
    ASSERT_EQ(qvfrixs(y, 0), 0);
    EXPECT_EQ(y->fid->head.mt.closefid(y->fid), 0);
    y->fid = nullptr;
  }
  DA_FID* f = nullptr;
  ASSERT_EQ(Rows("T", &f).size(), all.size());
  for (const IxDef& x : std::vector<IxDef>{{"UA", 0x21, 1}, {"GB", 0x20, 2}}) {
    SCOPED_TRACE(x.name);
    // Key order, ties by row: what the global tree gives back.
    std::vector<std::pair<double, hs_obsno_t>> want;
    for (size_t i = 0; i < all.size(); ++i) want.emplace_back(Num(all[i], x.col), (hs_obsno_t)i + 1);
    std::sort(want.begin(), want.end());
    std::vector<hs_obsno_t> order;
    for (auto& w : want) order.push_back(w.second);
    EXPECT_EQ(qvyoekit::KeyOrder(f, x.name, true), order);
    U_SNAME n = qvyoekit::Name(x.name);
    DA_KEYSTR* k = nullptr;
    ASSERT_EQ(f->head.mt.queryicb(f, &n, &k), 0);
    EXPECT_EQ(k->keystat.highobs, (hs_obsno_t)all.size());
    EXPECT_EQ(k->keystat.finstat, 0);
    EXPECT_EQ(k->keystat.numvals, x.col == 1 ? 300 : 13);
  }
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

// ------------------------------------------------------------ unique pools

std::vector<double> Firsts(const std::string& all, int32_t n) {
  std::vector<double> v;
  for (int32_t i = 0; i < n; ++i) v.push_back(Num(all.substr((size_t)i * kObslen, kObslen), 1));
  return v;
}

TEST_F(Writers, UniquePoolsDropDuplicatesOfTheBatchAndTheIndex) {
  MakeTable("T", {{"UA", kUnique, 1}, {"UB", kUnique, 2}});
  QV_YOEHDL* y = Open("T");
  ASSERT_EQ(qvopixs(y), 0);
  ASSERT_EQ(qviuniq(y, 8), 0);
  ASSERT_EQ(Append(y, {Row(100, 100, 0)}), 0);
  // Row 2 repeats row 1 in A; row 3 is in the index already (A 100); row 4
  // repeats row 1 in B only, so its A (5) stays free for row 5.
  std::string batch = Row(1, 1, 0) + Row(1, 2, 0) + Row(100, 3, 0) + Row(5, 1, 0) + Row(5, 5, 0);
  int32_t n = 5;
  ASSERT_EQ(qvcuniq(y, 2, (unsigned char*)batch.data(), &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(Firsts(batch, n), (std::vector<double>{1, 5}));
  EXPECT_EQ(Num(batch.substr(kObslen, kObslen), 2), 5);
  EXPECT_EQ(y->wr.numskip, 3);
  EXPECT_EQ(Name(y->wr.uniqind), "UA");  // the first rejecting index, kept
  EXPECT_EQ(y->wr.dupds, nullptr);       // reject mode makes no rejects table
  // A batch larger than the pools is refused whole.
  std::string big;
  for (int i = 0; i < 9; ++i) big += Row(200 + i, 200 + i, 0);
  n = 9;
  EXPECT_EQ(qvcuniq(y, 3, (unsigned char*)big.data(), &n), QV_RC_POOLFULL);
  EXPECT_EQ(n, 9);
  EXPECT_EQ(y->wr.numskip, 3);
  qvfruniq(y);
  EXPECT_EQ(Handle(y, "UA")->ucx, nullptr);
}

// Reject mode against SQLite's INSERT OR IGNORE into a table with a UNIQUE
// column: the same random batches, the same kept rows in the same order.
TEST_F(Writers, RejectModeKeepsWhatSqliteKeeps) {
  MakeTable("T", {{"UA", kUnique, 1}});
  QV_YOEHDL* y = Open("T");
  ASSERT_EQ(qvopixs(y), 0);
  ASSERT_EQ(qviuniq(y, 32), 0);
  testkit::SqlOracle sql;
  sql.Exec("CREATE TABLE t(a REAL UNIQUE, b REAL)");
  ASSERT_FALSE(HasFailure());
  sqlite3_stmt* ins = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(sql.db(), "INSERT OR IGNORE INTO t VALUES(?, ?)", -1, &ins, nullptr), SQLITE_OK);
  std::mt19937 rng(39);
  int serial = 0;
  for (int b = 0; b < 12; ++b) {
    int32_t n = (int32_t)(rng() % 32) + 1;
    std::string batch;
    for (int32_t i = 0; i < n; ++i) {
      double a = (double)(rng() % 60);
      double s = ++serial;
      batch += Row(a, s, 0);
      sqlite3_bind_double(ins, 1, a);
      sqlite3_bind_double(ins, 2, s);
      ASSERT_EQ(sqlite3_step(ins), SQLITE_DONE);
      sqlite3_reset(ins);
    }
    ASSERT_EQ(qvcuniq(y, y->fid->xoehdr->numobs + 1, (unsigned char*)batch.data(), &n), 0);
    std::vector<std::string> kept;
    for (int32_t i = 0; i < n; ++i) kept.push_back(batch.substr((size_t)i * kObslen, kObslen));
    ASSERT_EQ(Append(y, kept), 0);
  }
  sqlite3_finalize(ins);
  std::vector<std::pair<double, double>> want, got;
  sql.Each("SELECT a, b FROM t ORDER BY rowid", {}, [&](sqlite3_stmt* sel) {
    want.emplace_back(sqlite3_column_double(sel, 0), sqlite3_column_double(sel, 1));
  });
  ASSERT_FALSE(HasFailure());
  for (const std::string& r : Rows(y->fid)) got.emplace_back(Num(r, 1), Num(r, 2));
  EXPECT_EQ(got, want);
  EXPECT_EQ(y->wr.numskip, serial - (int)want.size());
}

// Save mode: every rejected row reaches the rejects table by the release,
// also a last buffer that is not full; the index-name column avoids a
// source column called xxx00000.
TEST_F(Writers, SaveModeWritesEveryRejectByTheRelease) {
  Defs d({{"A", DA_NSNUM, 8}, {"xxx00000", DA_NSNUM, 8}, {"C", DA_NSNUM, 8}, {"D", DA_NSCHAR, 8}});
  MakeTable("T", {{"UA", kUnique, 1}}, &d);
  QV_YOEHDL* y = Open("T");
  y->wr.dupmode = QV_DUPSAVE;
  ASSERT_EQ(qvopixs(y), 0);
  constexpr int32_t kRejects = 300;  // more than two buffers of the rejects table
  ASSERT_EQ(qviuniq(y, kRejects + 1), 0);
  std::string batch = Row(7, 0, 0, "first");
  for (int32_t i = 1; i <= kRejects; ++i) batch += Row(7, i, 0, "again");
  int32_t n = kRejects + 1;
  ASSERT_EQ(qvcuniq(y, 1, (unsigned char*)batch.data(), &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(y->wr.numskip, kRejects);
  EXPECT_EQ(y->auxrc, 0);
  ASSERT_NE(y->wr.dupds, nullptr);
  std::string uds = Name(y->wr.uniqds);
  EXPECT_EQ(uds.size(), 8u);
  EXPECT_EQ(uds[0], '_');
  EXPECT_EQ(Name(y->wr.uniqvar), "XXX00001");
  ASSERT_EQ(qvfryoe(y, 0), 0);
  DA_FID* f = nullptr;
  std::vector<std::string> rows = Rows(uds, &f);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(rows.size(), (size_t)kRejects);
  EXPECT_EQ(f->xoehdr->obslen, kObslen + 32);
  EXPECT_EQ(std::string(f->xoehdr->dstype, 8), "_REJECTS");
  ASSERT_EQ(f->xoehdr->nvar, 5);
  EXPECT_EQ(std::string(f->vars[4].name, (size_t)f->vars[4].name_l), "XXX00001");
  EXPECT_EQ(std::string(f->vars[4].label, (size_t)f->vars[4].label_l), "Duplicate index name");
  EXPECT_EQ(f->vars[4].npos, kObslen);
  for (int32_t i = 0; i < kRejects; ++i) {
    EXPECT_EQ(Num(rows[(size_t)i], 2), i + 1);
    EXPECT_EQ(rows[(size_t)i].substr(kObslen), "UA" + std::string(30, ' '));
  }
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

uint32_t FixedSeed() { return 0x10000000u; }

// Every one of the 100 names is taken: the rejects table is not made
// (0x8000021c), the append goes on without the row, and the lost row is
// reported through auxrc.
TEST_F(Writers, SaveModeWithEveryNameTaken) {
  MakeTable("T", {{"UA", kUnique, 1}});
  for (uint32_t i = 0; i < 100; ++i) {
    char nm[16];
    snprintf(nm, sizeof nm, "%8.8X", 0x10000000u + i);
    nm[0] = '_';
    MakeTable(nm, {});
  }
  qvdsdup_seed = FixedSeed;
  QV_YOEHDL* y = Open("T");
  y->wr.dupmode = QV_DUPSAVE;
  ASSERT_EQ(qvopixs(y), 0);
  ASSERT_EQ(qviuniq(y, 4), 0);
  std::string batch = Row(1, 0, 0) + Row(1, 1, 0) + Row(2, 2, 0);
  int32_t n = 3;
  ASSERT_EQ(qvcuniq(y, 1, (unsigned char*)batch.data(), &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(y->wr.numskip, 1);
  EXPECT_EQ(y->wr.dupds, nullptr);
  EXPECT_EQ(y->auxrc, DA_RC_EXISTS);
  // The members in the way are untouched.
  EXPECT_EQ(Rows("_0000000").size(), 0u);
}

// ------------------------------------------------------------ row update

class Update : public Writers {
 protected:
  // Table T with UA, UB (unique) and IC and rows 1..3 (A = B = C = row
  // number).
  QV_YOEHDL* Filled(uint32_t unique = kUnique, uint32_t plain = kPlain) {
    MakeTable("T", {{"UA", unique, 1}, {"UB", unique, 2}, {"IC", plain, 3}});
    QV_YOEHDL* y = Open("T");
    EXPECT_EQ(qvopixs(y), 0);
    EXPECT_EQ(Append(y, {Row(1, 1, 1), Row(2, 2, 2), Row(3, 3, 3)}), 0);
    return y;
  }
};

// The undo of a failed update on each kind of index: hybrid indexes, and
// B-tree indexes (the unique ones with a global component, which answers
// the lookups).
struct Kinds {
  const char* name;
  uint32_t unique;
  uint32_t plain;
};
void PrintTo(const Kinds& k, std::ostream* os) { *os << k.name; }

class UpdateUndo : public Update, public ::testing::WithParamInterface<Kinds> {
 protected:
  QV_YOEHDL* Filled() { return Update::Filled(GetParam().unique, GetParam().plain); }
};

INSTANTIATE_TEST_SUITE_P(Kinds, UpdateUndo,
                         ::testing::Values(Kinds{"Hybrid", kUnique, kPlain}, Kinds{"BTree", 0x71, 0x50}),
                         [](const ::testing::TestParamInfo<Kinds>& i) { return std::string(i.param.name); });

TEST_F(Update, RowAndIndexesMove) {
  QV_YOEHDL* y = Filled();
  int32_t splits = -1;
  ASSERT_EQ(qvupadd(y, 2, (const unsigned char*)Row(20, 21, 22).data(), &splits), 0);
  EXPECT_EQ(splits, 0);
  EXPECT_EQ(Num(Rows(y->fid)[1], 1), 20);
  EXPECT_EQ(Holder(Handle(y, "UA"), Row(20, 0, 0)), 2);
  EXPECT_EQ(Holder(Handle(y, "UA"), Row(2, 0, 0)), 0);
  EXPECT_EQ(Holder(Handle(y, "UB"), Row(0, 21, 0)), 2);
  // A key another row holds is refused before anything changes.
  EXPECT_EQ(qvupadd(y, 3, (const unsigned char*)Row(1, 30, 30).data(), &splits), QV_RC_DUPKEY);
  EXPECT_EQ(Name(y->wr.uniqind), "UA");
  EXPECT_EQ(Num(Rows(y->fid)[2], 2), 3);
  EXPECT_EQ(Holder(Handle(y, "UB"), Row(0, 3, 0)), 3);
  // Only the non-key column changes: no index is touched.
  QV_IXHDL* ic = Handle(y, "IC");
  Plant::saved = ic->fp->fp;
  ic->fp->fp.update = Plant::CountUpdate;
  ASSERT_EQ(qvupadd(y, 1, (const unsigned char*)Row(1, 1, 1, "new").data(), &splits), 0);
  EXPECT_EQ(Plant::calls, 0);
  EXPECT_EQ(Rows(y->fid)[0].substr(24, 3), "new");
  ic->fp->fp = Plant::saved;
}

// Three indexes, the second fails: the first is moved back, the third never
// touched, the status is the second's.
TEST_P(UpdateUndo, SecondIndexFailingUndoesTheFirst) {
  QV_YOEHDL* y = Filled();
  QV_IXHDL* ub = Handle(y, "UB");
  QV_IXHDL* ic = Handle(y, "IC");
  IX_FILEFP_T ubsaved = ub->fp->fp;
  Plant::saved = ic->fp->fp;
  ub->fp->fp.update = Plant::Update;
  ic->fp->fp.update = Plant::CountUpdate;
  int32_t splits = 0;
  EXPECT_EQ(qvupadd(y, 2, (const unsigned char*)Row(20, 21, 22).data(), &splits), Plant::failrc);
  EXPECT_EQ(Plant::calls, 1);  // the failing one; the third untouched
  ub->fp->fp = ubsaved;
  ic->fp->fp = Plant::saved;
  EXPECT_EQ(Holder(Handle(y, "UA"), Row(2, 0, 0)), 2);
  EXPECT_EQ(Holder(Handle(y, "UA"), Row(20, 0, 0)), 0);
  EXPECT_EQ(Num(Rows(y->fid)[1], 1), 2);
  Settle(y);  // the lookups above saw the undo before any flush
  EXPECT_EQ(Holder(Handle(y, "UA"), Row(2, 0, 0)), 2);
}

TEST_P(UpdateUndo, FailedRowWriteRestoresEveryIndex) {
  QV_YOEHDL* y = Filled();
  ASSERT_EQ(qvgtioc(y, 0, 1, &y->wr.upiocb), 0);
  auto write = y->wr.upiocb->mt.dawritev;
  y->wr.upiocb->mt.dawritev = Plant::FailWrite;
  int32_t splits = 0;
  EXPECT_EQ(qvupadd(y, 2, (const unsigned char*)Row(20, 21, 22).data(), &splits), Plant::failrc);
  y->wr.upiocb->mt.dawritev = write;
  EXPECT_EQ(Holder(Handle(y, "UA"), Row(2, 0, 0)), 2);
  EXPECT_EQ(Holder(Handle(y, "UB"), Row(0, 2, 0)), 2);
  EXPECT_EQ(Holder(Handle(y, "UA"), Row(20, 0, 0)), 0);
  EXPECT_EQ(Holder(Handle(y, "UB"), Row(0, 21, 0)), 0);
  EXPECT_EQ(Num(Rows(y->fid)[1], 3), 2);
  Settle(y);
  EXPECT_EQ(Holder(Handle(y, "UB"), Row(0, 2, 0)), 2);
}

// Option 0x2 leaves an index that does not hold the row alone, on the way
// forward and in the undo of a later failure.
TEST_P(UpdateUndo, HeldOnlySkipsIndexesWithoutTheRow) {
  QV_YOEHDL* y = Filled();
  QV_IXHDL* ua = Handle(y, "UA");
  QV_IXHDL* ic = Handle(y, "IC");
  ua->lastadd = 1;  // UA has not taken row 2 yet
  IX_FILEFP_T uasaved = ua->fp->fp;
  Plant::saved = uasaved;
  ua->fp->fp.update = Plant::CountUpdate;
  IX_FILEFP_T icsaved = ic->fp->fp;
  ic->fp->fp.update = Plant::Update;
  std::string oldrow = Rows(y->fid)[1];
  std::string newrow = Row(20, 21, 22);
  int32_t mask = -1;
  EXPECT_EQ(UpdateIndexes(y, 2, (const unsigned char*)oldrow.data(), (const unsigned char*)newrow.data(),
                          QV_UPD_HELDONLY, &mask),
            Plant::failrc);
  EXPECT_EQ(Plant::calls, 1);  // IC's failing update; UA neither updated nor undone
  ic->fp->fp = icsaved;
  EXPECT_EQ(Holder(Handle(y, "UB"), Row(0, 2, 0)), 2);  // UB moved back
  Settle(y);
  // Without a failure the row is still written while UA is left alone.
  Plant::calls = 0;
  y->wr.dupmode = QV_DUPREPLACE;
  DA_IOCB* c = nullptr;
  ASSERT_EQ(qvgtioc(y, 0, 1, &c), 0);
  ASSERT_EQ(qvupdate(y, c, 2, (const unsigned char*)Row(2, 2, 22).data()), 0);
  EXPECT_EQ(Plant::calls, 0);
  EXPECT_EQ(Num(Rows(y->fid)[1], 3), 22);
  ua->fp->fp = uasaved;
  // A unique key change through qvupdate is refused before anything changes.
  EXPECT_EQ(qvupdate(y, c, 2, (const unsigned char*)Row(99, 2, 5).data()), QV_RC_DUPKEY);
  EXPECT_EQ(Num(Rows(y->fid)[1], 3), 22);
  EXPECT_EQ(qvfrioc(c), 0);
}

// Record-level mode, through a stand-in row-lock table.
struct Locks {
  static inline std::set<hs_obsno_t> held;
  static int32_t Add(QV_YOEHDL*, hs_obsno_t r) {
    held.insert(r);
    return 0;
  }
  static int32_t Unlock(QV_YOEHDL*, hs_obsno_t r) { return held.erase(r) ? 0 : QV_RC_NOTLOCKED; }
  static int32_t UnlockAll(QV_YOEHDL*) {
    held.clear();
    return 0;
  }
  static int IsLocked(QV_YOEHDL*, hs_obsno_t r) { return held.count(r) ? 1 : 0; }
};

TEST_F(Update, RecordLevelLocks) {
  QV_YOEHDL* y = Filled();
  static int lmt;
  y->rlctx.lmt = reinterpret_cast<PLM_LMT*>(&lmt);
  y->rlctx.addlockfp = Locks::Add;
  y->rlctx.unlockfp = Locks::Unlock;
  y->rlctx.unlallfp = Locks::UnlockAll;
  y->rlctx.islockfp = Locks::IsLocked;
  Locks::held = {1, 3};
  int32_t splits = 0;
  EXPECT_EQ(qvupadd(y, 2, (const unsigned char*)Row(20, 21, 22).data(), &splits), QV_RC_NOTLOCKED);
  EXPECT_EQ(Num(Rows(y->fid)[1], 1), 2);
  EXPECT_EQ(qvupadd(y, 3, (const unsigned char*)Row(30, 31, 32).data(), &splits), 0);
  // An add releases this table's locks and leaves the new row locked.
  ASSERT_EQ(qvupadd(y, -1, (const unsigned char*)Row(4, 4, 4).data(), &splits), 0);
  EXPECT_EQ(Locks::held, (std::set<hs_obsno_t>{4}));
  EXPECT_EQ(y->lastrand, 4);
  EXPECT_EQ(Holder(Handle(y, "UA"), Row(4, 0, 0)), 4);
  y->rlctx.lmt = nullptr;
}

TEST_F(Update, AddMarksSortOrderLostAndRefusesDuplicates) {
  QV_YOEHDL* y = Filled();
  y->fid->sortinfo->nvars = 1;
  y->fid->sortinfo->nvar0[0] = 1;
  int32_t splits = 0;
  ASSERT_EQ(qvupadd(y, -1, (const unsigned char*)Row(4, 4, 4).data(), &splits), 0);  // keeps the order
  EXPECT_TRUE(y->flags & QV_YOEF_SORTLOST);
  EXPECT_EQ(y->fid->xoehdr->numobs, 4);
  EXPECT_EQ(qvupadd(y, -1, (const unsigned char*)Row(5, 1, 5).data(), &splits), QV_RC_DUPKEY);
  EXPECT_EQ(Name(y->wr.uniqind), "UB");
  EXPECT_EQ(y->fid->xoehdr->numobs, 4);
  y->fid->sortinfo->nvars = 0;
  // The unusable mark refuses the request.
  y->flags |= QV_YOEF_UNUSABLE;
  EXPECT_EQ(qvupadd(y, 1, (const unsigned char*)Row(1, 1, 1).data(), &splits), QV_RC_UNUSABLE);
}

}  // namespace qvixh_test
