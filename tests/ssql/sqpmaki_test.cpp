// The indexes of a stored table filled in one scan, on table storage
// itself: indexes defined empty on a table of rows, then filled through
// the parallel sort's output routine; an index kind that takes no sorted
// adds fails the build and every index opened for it is dropped.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../../ssql/src/stmt/sqpcsort.h"
#include "../../ssql/src/stmt/sqpmaki.h"
#include "../ssup/vvtest.h"
#include "../xq/xqtest.h"
#include "ixfw.h"
#include "sqlgcb.h"

namespace sqpmaki_test {

using xqtest::TableDef;

constexpr uint32_t kGlobal = 0x260;        // hybrid with its global component
constexpr uint32_t kUniqueHybrid = 0x241;  // hybrid alone, unique
constexpr uint32_t kBtreeOnly = 0x20;      // the global component alone: no sorted adds

struct Ix {
  const char* name;
  uint32_t flags;
  int32_t col;
};

U_SNAME Name(const char* s) {
  U_SNAME n;
  memset(&n, 0, sizeof n);
  n.len = (int16_t)strlen(s);
  memcpy(n.name, s, (size_t)n.len);
  return n;
}

class IndexFill : public xqtest::Env {
 protected:
  void SetUp() override {
    xqtest::Env::SetUp();
    ASSERT_EQ(vvinit(), 0);
  }
  void TearDown() override {
    vvterm();
    xqtest::Env::TearDown();
  }
  static TableDef Plain() {
    TableDef s;
    s.cols = {{"N", DA_NSNUM, 8}, {"C", DA_NSCHAR, 8}};
    return s;
  }
  // Table `name` with the indexes `ixs` defined while it is empty, then
  // rows 1..n appended by a write cursor of table storage (as the sorted
  // copy's store writes them), so that the indexes hold no key.
  void MakeTable(const std::string& name, int64_t n, const std::vector<Ix>& ixs) {
    ASSERT_NO_FATAL_FAILURE(Make(name, Plain(), {}));
    DA_OPNSTR r = Request(name, DA_OMUTIL, Plain());
    DA_FID* f = nullptr;
    ASSERT_EQ(lib()->mt.openfid(lib(), &r, &f), 0);
    for (const Ix& x : ixs) {
      U_SNAME nm = Name(x.name);
      int32_t col = x.col;
      IX_FILE_T* ix = nullptr;
      ASSERT_EQ(ixcreat(f, &nm, x.flags, 1, &col, nullptr, nullptr, 1, &ix), 0) << x.name;
      char mn[8], mx[8];
      DA_KEYSTAT ks;
      memset(&ks, 0, sizeof ks);
      ks.minval = mn;
      ks.maxval = mx;
      ASSERT_EQ(ix->fp.finish(ix, 0, &ks), 0);
      ASSERT_EQ(f->head.mt.setkeystat(f, &nm, &ks), 0);
    }
    ASSERT_EQ(f->head.mt.closefid(f), 0);
    XQ_FID* t = Update(name);
    ASSERT_NE(t, nullptr);
    std::string rows;
    for (const std::string& row : xqtest::Rows(1, n, 8)) rows += row;
    void* wr = nullptr;
    ASSERT_EQ(xqnewwr(t, (int32_t)rows.size(), &rows[0], 0, &wr), 0);
    ASSERT_EQ(xqwritev(wr, (int32_t)n), 0);
    ASSERT_EQ(xqfreeio(wr), 0);
    ASSERT_EQ(ryxoclose(t), 0);
  }
  // sqpmaki over the table's indexes named `names`, the table open for
  // index changes: its status.
  int32_t Build(const std::string& table, const std::vector<const char*>& names) {
    DA_OPNSTR r = Request(table, DA_OMUTIL, Plain());
    DA_FID* f = nullptr;
    EXPECT_EQ(lib()->mt.openfid(lib(), &r, &f), 0);
    if (!f) return -1;
    std::vector<U_SNAME> ns;
    for (const char* s : names) ns.push_back(Name(s));
    U_SNAME mem = Name(table.c_str());
    int32_t interrupt = 0;
    const int32_t rc = sqpmaki(&mem, f, (int32_t)ns.size(), ns.data(), &interrupt);
    EXPECT_EQ(f->head.mt.closefid(f), 0);
    return rc;
  }
  // The indexes of the table, by name.
  std::vector<std::string> Indexes(const std::string& table) {
    XQ_FID* t = Open(table);
    std::vector<std::string> out;
    if (!t) return out;
    int32_t n = 0;
    U_SNAME* names = nullptr;
    EXPECT_EQ(ryxoinfo(t, XQ_INFONIDX, &n), 0);
    EXPECT_EQ(ryxoinfo(t, XQ_INFOIDXNAMES, &names), 0);
    for (int32_t i = 0; i < n && names; ++i) out.emplace_back(names[i].name, (size_t)names[i].len);
    EXPECT_EQ(ryxoclose(t), 0);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The statistics of an index: the status of the query.
  int32_t Stats(const std::string& table, const char* index, DA_KEYSTAT* stat) {
    XQ_FID* t = Open(table);
    if (!t) return -1;
    U_SNAME n = Name(index);
    DA_KEYSTR* k = nullptr;
    const int32_t rc = t->dafid->head.mt.queryicb(t->dafid, &n, &k);
    if (rc == 0 && k) *stat = k->keystat;
    EXPECT_EQ(ryxoclose(t), 0);
    return rc;
  }
  // The global component's (key, row) pairs in key order, and the index's
  // statistics.
  std::vector<std::pair<std::string, int64_t>> Contents(const std::string& table, const char* index,
                                                        DA_KEYSTAT* stat) {
    XQ_FID* t = Open(table);
    std::vector<std::pair<std::string, int64_t>> out;
    if (!t) return out;
    U_SNAME n = Name(index);
    DA_KEYSTR* k = nullptr;
    EXPECT_EQ(t->dafid->head.mt.queryicb(t->dafid, &n, &k), 0);
    if (k) *stat = k->keystat;
    IX_INDEX_T* ix = nullptr;
    EXPECT_GE(ixopen(t->dafid, &n, IX_OO_GLOBAL, 1, nullptr, &ix), 0) << index;
    if (ix) {
      EXPECT_EQ(ix->fp.gsetpnt(ix, nullptr, IX_GE, 8, nullptr, IX_LE, 8, 0), 0);
      std::vector<char> vals(64 * 8);
      std::vector<hs_obsno_t> obs(64);
      for (int guard = 0; guard < 100000; ++guard) {
        int32_t got = 64;
        EXPECT_EQ(ix->fp.ggetpnt(ix, nullptr, vals.data(), obs.data(), &got), 0);
        for (int32_t i = 0; i < got; ++i) out.emplace_back(std::string(vals.data() + i * 8, 8), obs[(size_t)i]);
        if (got < 64) break;
      }
      EXPECT_EQ(ix->fp.close(ix), 0);
    }
    EXPECT_EQ(ryxoclose(t), 0);
    return out;
  }
};

// A unique index on the numbers and a plain one on the repeating letters
// are filled by one scan: every row once in each, in key order, with
// statistics covering every row.
TEST_F(IndexFill, AUniqueAndAPlainIndexFilledByOneScan) {
  const int64_t n = 3000;
  ASSERT_NO_FATAL_FAILURE(MakeTable("S", n, {{"UN", kUniqueHybrid, 1}, {"CK", kGlobal, 2}}));
  ASSERT_EQ(Build("S", {"UN", "CK"}), 0);
  EXPECT_EQ(Indexes("S"), std::vector<std::string>({"CK", "UN"}));

  DA_KEYSTAT st;
  memset(&st, 0, sizeof st);
  EXPECT_EQ(Stats("S", "UN", &st), 0);
  EXPECT_EQ(st.highobs, n);
  EXPECT_EQ(st.numvals, n);

  memset(&st, 0, sizeof st);
  auto ck = Contents("S", "CK", &st);
  std::vector<std::pair<std::string, int64_t>> want;
  for (int64_t r = 1; r <= n; ++r) want.emplace_back(xqtest::Row(r, 8).substr(8), r);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ck, want);
  EXPECT_EQ(st.highobs, n);
  EXPECT_EQ(st.numvals, 26);
}

// A repeated value under a unique index fails its sorted add: the failure
// is logged with the batch's first row, and every opened index is dropped.
TEST_F(IndexFill, ARepeatedKeyInAUniqueIndexDropsEveryOpenedIndex) {
  ASSERT_NO_FATAL_FAILURE(MakeTable("S", 500, {{"CK", kGlobal, 2}, {"UC", kUniqueHybrid, 2}}));
  HookLines log;
  EXPECT_LT(Build("S", {"CK", "UC"}), 0);
  EXPECT_EQ(Indexes("S"), std::vector<std::string>());
  bool logged = false, parms = false;
  for (const std::string& l : log.Texts()) {
    logged |= l.find("IXADDSRT failed: Member=S Index=UC") != std::string::npos;
    parms |= l.find("PARAMETERS: OBS=") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  EXPECT_TRUE(parms);
}

// An index kind without sorted adds fails with "Unsupported index type"
// and 0x8001000b; it and every index opened before it are dropped, one
// after it (never opened) stays as defined.
TEST_F(IndexFill, AnIndexWithoutSortedAddsIsUnsupported) {
  ASSERT_NO_FATAL_FAILURE(
      MakeTable("S", 200, {{"CK", kGlobal, 2}, {"BT", kBtreeOnly, 1}, {"LAST", kGlobal, 1}}));
  ASSERT_EQ(Indexes("S"), std::vector<std::string>({"BT", "CK", "LAST"}));
  HookLines log;
  EXPECT_EQ(Build("S", {"CK", "BT", "LAST"}), (int32_t)0x8001000b);
  EXPECT_EQ(Indexes("S"), std::vector<std::string>({"LAST"}));
  bool logged = false;
  for (const std::string& l : log.Texts())
    logged |= l.find("sqpmaki: Unsupported index type: Member=S Index=BT") != std::string::npos;
  EXPECT_TRUE(logged);
}

// The copy's entry: the target's indexes, named by its storage handle,
// filled from an update open of the target as the sorted copy leaves it.
TEST_F(IndexFill, TheCopysTargetGetsEveryIndexFilled) {
  ASSERT_NO_FATAL_FAILURE(MakeTable("T", 700, {{"CK", kGlobal, 2}, {"UN", kUniqueHybrid, 1}}));
  XQ_FID* t = Update("T");
  ASSERT_NE(t, nullptr);
  TOSTR to;
  memset(&to, 0, sizeof to);
  to.file.xqfid = t;
  to.file.dafid = t->dafid;
  SQL_GCB* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  EXPECT_EQ(MakeIndexes(gcb, &to), 0);
  free(gcb);
  EXPECT_EQ(ryxoclose(t), 0);
  for (const char* ix : {"CK", "UN"}) {
    DA_KEYSTAT st;
    memset(&st, 0, sizeof st);
    EXPECT_EQ(Stats("T", ix, &st), 0) << ix;
    EXPECT_EQ(st.highobs, 700) << ix;
  }
}

}  // namespace sqpmaki_test
