// The build layer against recording stand-in types: refusals and clean-up
// of ixcreat, the order of the global and main adds, append opens, update,
// finish states on disk and in the record, flush, and the translation and
// key helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "hsnum.h"
#include "ixfake.h"

namespace bld_test {

using namespace ixtest;
using ixfake::Glob;
using ixfake::Main;
using ixfake::TypeTest;

class IxBuild : public TypeTest {
 protected:
  hs_int32_t Create(uint32_t flags, IX_FILE_T** f, int32_t threads = 2,
                    ix_intr_t* intr = nullptr) {
    U_SNAME n = Name("ix1");
    return ixcreat(&t.fid, &n, flags, 1, nullptr, nullptr, intr, threads, f);
  }
  hs_int32_t Append(uint32_t keyflags, IX_FILE_T** f, uint32_t options = 0) {
    t.keyflags = keyflags;
    U_SNAME n = Name("ix1");
    return ixappnd(&t.fid, &n, options, nullptr, 2, f);
  }
  void Headers(int32_t mstate, int32_t gstate, int32_t mtype = 1) {
    t.idx.bytes = Header(1000, mtype, 1024, 8, mstate);
    t.aux.bytes = Header(1000, 4, 1024, 8, gstate);
  }
  FakeTable t;
};

std::vector<double> Rows(std::initializer_list<double> v) { return std::vector<double>(v); }

TEST_F(IxBuild, CreateRefusals) {
  struct Case {
    const char* what;
    uint32_t flags;
    int32_t threads;
  } cases[] = {
      {"no threads", 0x50, 0},         {"negative threads", 0x50, -1},
      {"hybrid global unique", 0x261, 1}, {"hybrid with 0x08", 0x248, 1},
      {"hybrid with 0x10", 0x250, 1},  {"hybrid without main", 0x200, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log().clear();
    IX_FILE_T* f = (IX_FILE_T*)1;
    EXPECT_EQ(Create(c.flags, &f, c.threads), IX_RC_INVALID);
    EXPECT_EQ(f, nullptr);
    EXPECT_TRUE(Log().empty());  // no index record
  }
}

TEST_F(IxBuild, CreateFailuresDropComponents) {
  struct Case {
    const char* what;
    uint32_t flags;
    int64_t segsize;
    hs_int32_t mopen;
    hs_int32_t rc;
    std::vector<std::string> tail;  // the last calls
  };
  std::vector<Case> cases = {
      {"segment size 0", 0x70, 0, 0, IX_RC_SEGSIZE,
       {"close idx 1", "dropidx 64", "close aux 1", "dropidx 32"}},
      {"hybrid, segment size 0", 0x240, 0, 0, IX_RC_SEGSIZE, {"close idx 1", "dropidx 576"}},
      {"main type refuses", 0x50, 1024, (hs_int32_t)0x80000529, (hs_int32_t)0x80000529,
       {"m:btrcr 1 0 8", "close idx 1", "dropidx 64"}},
      {"main type answers 1", 0x50, 1024, 1, IX_RC_FAIL, {"m:btrcr 1 0 8", "close idx 1", "dropidx 64"}},
      {"main neither B-tree nor hybrid", 0x40, 1024, 0, IX_RC_INVALID, {"close idx 1", "dropidx 64"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log().clear();
    t.xoe.idxsegsize = c.segsize;
    Main().openrc = c.mopen;
    IX_FILE_T* f = nullptr;
    EXPECT_EQ(Create(c.flags, &f), c.rc);
    EXPECT_EQ(f, nullptr);
    ASSERT_GE(Log().size(), c.tail.size() + 1);
    EXPECT_EQ(Log()[0], "addidx " + std::to_string(c.flags));
    EXPECT_EQ(std::vector<std::string>(Log().end() - (long)c.tail.size(), Log().end()), c.tail);
  }
  {  // the index record is refused: nothing opened
    Log().clear();
    t.xoe.idxsegsize = 1024;
    Main().openrc = 0;
    t.addrc = (hs_int32_t)0x8000021c;
    IX_FILE_T* f = nullptr;
    EXPECT_EQ(Create(0x50, &f), (hs_int32_t)0x8000021c);
    EXPECT_EQ(Log(), std::vector<std::string>{"addidx 80"});
  }
}

TEST_F(IxBuild, CreateAndAdd) {
  IX_FILE_T* f = nullptr;
  ASSERT_EQ(Create(0x71, &f), 0);  // unique B-tree with a global component
  ASSERT_NE(f, nullptr);
  IX_COMMON_T* c = f->ix_private;
  EXPECT_EQ(c->options, (uint32_t)(IX_OPT_UNIQUE | IX_OPT_GLOBAL));
  EXPECT_EQ(c->rank_type, IX_GLOBAL_BTREE);
  EXPECT_EQ(c->start_obsno, 1);
  EXPECT_TRUE(Logged("m:btrcr 1 0 8"));
  EXPECT_TRUE(Logged("g:btrcr 4 1 8"));
  EXPECT_TRUE(Logged("g:trntbl 0 65"));
  // Headers as the types got them: dirty, the table's segment size.
  IX_HEADER_D h;
  memcpy(&h, t.idx.bytes.data(), 24);
  EXPECT_EQ(h.version, 1000);
  EXPECT_EQ(h.type, 1);
  EXPECT_EQ(h.segment_size, 1024);
  EXPECT_EQ(h.value_len, 8);
  EXPECT_EQ(h.state, IX_DIRTY);
  EXPECT_EQ(StateOf(t.aux), IX_DIRTY);

  Log().clear();
  auto rows = Rows({3, 4, 5});
  int32_t n = 3;
  Main().addrc = 0;
  EXPECT_EQ(f->fp.add(f, rows.data(), 10, &n), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(Log(), (std::vector<std::string>{"g:add 3 10 0", "m:add 3 10 0", "g:add 4 11 0",
                                             "m:add 4 11 0", "g:add 5 12 0", "m:add 5 12 0"}));
  // A failing main add undoes the global add of that row.
  Log().clear();
  Main().addrc = (hs_int32_t)0x80000514;
  n = 3;
  EXPECT_EQ(f->fp.add(f, rows.data(), 20, &n), (hs_int32_t)0x80000514);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(Log(), (std::vector<std::string>{"g:add 3 20 0", "m:add 3 20 0", "g:del 3 20"}));
  n = 0;
  EXPECT_EQ(f->fp.add(f, rows.data(), 20, &n), 0);
  EXPECT_EQ(n, 0);
  // Operations of an append only.
  EXPECT_EQ(f->fp.del(f, rows.data(), 1), IX_RC_FAIL);
  EXPECT_EQ(f->fp.update(f, rows.data(), rows.data() + 1, 1), IX_RC_FAIL);
  EXPECT_EQ(f->fp.truncate(f, 1), IX_RC_FAIL);
  EXPECT_EQ(f->fp.getfile(f, 3), f);
  EXPECT_EQ(f->fp.keybuf(f), c->key_buf);
  Log().clear();
  EXPECT_EQ(f->fp.abort(f), 0);
  EXPECT_EQ(Log(), (std::vector<std::string>{"m:abort", "g:abort", "close idx 1", "close aux 1"}));
}

// Rows with explicit numbers (a scan that skips deleted rows) come in row
// order with their keys in any order: both trees take them through their
// add slots, never the sorted-load slots.
TEST_F(IxBuild, AddWithRowNumbers) {
  IX_FILE_T* f = nullptr;
  ASSERT_EQ(Create(0x70, &f), 0);
  Log().clear();
  auto rows = Rows({5, 3, 4});
  hs_obsno_t obs[3] = {2, 7, 9};
  int32_t n = 3;
  EXPECT_EQ(f->fp.addran(f, rows.data(), obs, &n), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(Log(), (std::vector<std::string>{"g:add 5 2 0", "m:add 5 2 0", "g:add 3 7 0", "m:add 3 7 0",
                                             "g:add 4 9 0", "m:add 4 9 0"}));
  f->fp.abort(f);
}

TEST_F(IxBuild, Interrupt) {
  ix_intr_t stop{0};
  IX_FILE_T* f = nullptr;
  ASSERT_EQ(Create(0x50, &f, 1, &stop), 0);
  auto rows = Rows({1, 2});
  int32_t n = 2;
  stop.store(1);
  EXPECT_EQ(f->fp.add(f, rows.data(), 1, &n), IX_RC_INTR);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(ix_check_interrupt(nullptr), 0);
  stop.store(0);
  n = 2;
  EXPECT_EQ(f->fp.add(f, rows.data(), 1, &n), 0);
  EXPECT_EQ(n, 2);
  f->fp.abort(f);
}

TEST_F(IxBuild, FinishAfterCreate) {
  struct Case {
    const char* what;
    hs_int32_t mfin, gfin;
    hs_obsno_t ghigh;
    hs_int32_t rc;
    int32_t mstate, gstate;  // on disk
    int32_t mclose, gclose;  // in the record
  } cases[] = {
      {"clean", 0, 0, -1, 0, IX_CLEAN, IX_CLEAN, DA_IDXCLEAN, DA_IDXCLEAN},
      {"main fails", (hs_int32_t)0x80000514, 0, -1, (hs_int32_t)0x80000514, IX_DIRTY, IX_CLEAN,
       DA_IDXDIRTY, DA_IDXCLEAN},
      {"global fails", 0, (hs_int32_t)0x80000510, -1, (hs_int32_t)0x80000510, IX_CLEAN, IX_DIRTY,
       DA_IDXCLEAN, DA_IDXDIRTY},
      {"global missed rows", 0, 0, 90, 0, IX_CLEAN, IX_DIRTY, DA_IDXCLEAN, DA_IDXDIRTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Main().finrc = c.mfin;
    Glob().finrc = c.gfin;
    Glob().highobs = c.ghigh;
    IX_FILE_T* f = nullptr;
    ASSERT_EQ(Create(0x70, &f), 0);
    DA_KEYSTAT st = {};
    EXPECT_EQ(f->fp.finish(f, 100, &st), c.rc);
    EXPECT_EQ(st.finstat, c.rc);  // after create the finish status is the result
    EXPECT_EQ(StateOf(t.idx), c.mstate);
    EXPECT_EQ(StateOf(t.aux), c.gstate);
    EXPECT_EQ(t.idx.closed, c.mclose);
    EXPECT_EQ(t.aux.closed, c.gclose);
    if (c.gstate == IX_DIRTY) {
      EXPECT_EQ(st.numvals, 0);
    }
  }
}

TEST_F(IxBuild, AppendOpen) {
  struct Case {
    const char* what;
    std::string mhdr;
    hs_int32_t rc;
    int32_t closed;  // the main component's close state on failure
  };
  std::vector<Case> cases = {
      {"clean", Header(1000, 1, 1024, 8, 7), 0, -1},
      {"dirty", Header(1000, 1, 1024, 8, 13), IX_RC_DIRTY, -1},
      {"short header", Header(1000, 1, 1024, 8, 7).substr(0, 20), IX_RC_SHORT, DA_IDXCLEAN},
      {"version 999", Header(999, 1, 1024, 8, 13), IX_RC_VERSION, DA_IDXDIRTY},
      {"other segment size", Header(1000, 1, 2048, 8, 7), IX_RC_FAIL, DA_IDXCLEAN},
      {"odd state", Header(1000, 1, 512, 8, 3), IX_RC_FAIL, DA_IDXIGNORE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log().clear();
    t.idx.bytes = c.mhdr;
    t.xoe.numobs = 40;
    IX_FILE_T* f = nullptr;
    EXPECT_EQ(Append(0x50, &f, 0x1), c.rc);
    if (c.closed >= 0) {
      EXPECT_EQ(f, nullptr);
      EXPECT_EQ(t.idx.closed, c.closed);
      continue;
    }
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(Logged("m:btrap 1 32"));
    EXPECT_EQ(f->ix_private->options, (uint32_t)(IX_OPT_REPAIR | IX_OPT_APPEND));
    EXPECT_EQ(f->ix_private->start_obsno, 40);
    EXPECT_EQ(StateOf(t.idx), IX_DIRTY);
    EXPECT_EQ(f->fp.abort(f), 0);
  }
}

// A global-only index is opened for appending by its global header: the
// table's segment size, or the largest value that indexes made before the
// header kept the table's size hold; any other size is refused.  It is cut
// back through its global tree.
TEST_F(IxBuild, GlobalOnlyAppendOpen) {
  struct Case {
    int64_t segsize;
    hs_int32_t rc;
  } cases[] = {{1024, 0}, {INT64_MAX, 0}, {2048, IX_RC_FAIL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segsize);
    t.idx.bytes.clear();
    t.aux.bytes = Header(1000, 4, c.segsize, 8, IX_CLEAN);
    t.aux.closed = -1;
    IX_FILE_T* f = nullptr;
    EXPECT_EQ(Append(0x21, &f), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(f, nullptr);
      EXPECT_EQ(t.aux.closed, DA_IDXCLEAN);
      continue;
    }
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ix_private->segment_size, 1024);
    EXPECT_EQ(f->ix_private->options, (uint32_t)(IX_OPT_UNIQUE | IX_OPT_GLOBAL | IX_OPT_APPEND));
    EXPECT_EQ(StateOf(t.aux), IX_DIRTY);
    // Its truncation goes to the global tree.
    Log().clear();
    EXPECT_EQ(f->fp.truncate(f, 4), 0);
    EXPECT_EQ(Log(), (std::vector<std::string>{"g:trunc 4"}));
    DA_KEYSTAT st = {};
    EXPECT_EQ(f->fp.finish(f, 40, &st), 0);
  }
}

TEST_F(IxBuild, UpdateDeleteTruncate) {
  Headers(IX_CLEAN, IX_CLEAN);
  IX_FILE_T* f = nullptr;
  ASSERT_EQ(Append(0x70, &f), 0);
  EXPECT_TRUE(Logged("g:btrap 4 6"));
  EXPECT_TRUE(Logged("g:trntbl 1 0"));
  EXPECT_EQ(f->ix_private->trntbl[65], 'a');  // read back from the global tree
  EXPECT_EQ(StateOf(t.aux), IX_DIRTY);
  auto rows = Rows({7, 7, 9});
  Log().clear();
  EXPECT_EQ(f->fp.update(f, &rows[0], &rows[1], 3), IX_RC_SAMEKEY);
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(f->fp.update(f, &rows[0], &rows[2], 3), 0);
  EXPECT_EQ(Log(), (std::vector<std::string>{"m:update 7 9 3", "g:update 7 9 3"}));
  Log().clear();
  EXPECT_EQ(f->fp.del(f, &rows[2], 4), 0);
  EXPECT_EQ(Log(), (std::vector<std::string>{"g:del 9 4", "m:del 9 4"}));
  EXPECT_EQ(f->fp.truncate(f, 4), IX_RC_FAIL);  // not a hybrid without a global component
  hs_obsno_t found = 0;
  Log().clear();
  EXPECT_EQ(f->fp.find(f, &rows[2], 4, &found), 0);
  EXPECT_EQ(found, 77);
  EXPECT_EQ(Log(), (std::vector<std::string>{"g:find 9 4"}));
  f->fp.abort(f);

  Headers(IX_CLEAN, IX_CLEAN, 5);
  ASSERT_EQ(Append(0x240, &f), 0);
  EXPECT_TRUE(Logged("m:hyapnd 5 0"));
  Log().clear();
  EXPECT_EQ(f->fp.truncate(f, 4), 0);
  EXPECT_EQ(Log(), (std::vector<std::string>{"m:trunc 4"}));
  f->fp.abort(f);

  Headers(IX_CLEAN, IX_CLEAN, 5);
  ASSERT_EQ(Append(0x260, &f), 0);
  EXPECT_EQ(f->fp.truncate(f, 4), IX_RC_FAIL);
  f->fp.abort(f);
}

// After an append, a global tree whose highest row is below the last row
// leaves 0x8000051b in the finish status and the global component dirty on
// disk and in the index record.
TEST_F(IxBuild, FinishAfterAppend) {
  struct Case {
    const char* what;
    uint32_t keyflags;
    hs_obsno_t mhigh, ghigh;
    hs_int32_t finstat;
    int32_t gstate, gclose;
  } cases[] = {
      {"both complete", 0x70, -1, -1, 0, IX_CLEAN, DA_IDXCLEAN},
      {"global behind", 0x70, -1, 99, IX_RC_HIGHOBS, IX_DIRTY, DA_IDXDIRTY},
      {"main behind", 0x70, 98, 100, IX_RC_HIGHOBS, IX_CLEAN, DA_IDXCLEAN},
      {"global only, behind", 0x20, -1, 50, IX_RC_HIGHOBS, IX_DIRTY, DA_IDXDIRTY},
      {"main only", 0x50, 60, -1, 0, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Headers(IX_CLEAN, IX_CLEAN);
    t.aux.closed = -1;
    Main().highobs = c.mhigh;
    Glob().highobs = c.ghigh;
    IX_FILE_T* f = nullptr;
    ASSERT_EQ(Append(c.keyflags, &f), 0);
    DA_KEYSTAT st = {};
    EXPECT_EQ(f->fp.finish(f, 100, &st), 0);
    EXPECT_EQ(st.finstat, c.finstat);
    if (c.gstate >= 0) {
      EXPECT_EQ(StateOf(t.aux), c.gstate);
      EXPECT_EQ(t.aux.closed, c.gclose);
    }
    if (c.keyflags & 0x40) {
      EXPECT_EQ(StateOf(t.idx), IX_CLEAN);
    }
  }
}

TEST_F(IxBuild, FlushAndBuckets) {
  IX_FILE_T* f = nullptr;
  ASSERT_EQ(Create(0x70, &f), 0);
  Log().clear();
  EXPECT_EQ(f->fp.flush(f, 0), IX_RC_INVALID);
  EXPECT_EQ(f->fp.flush(f, 0x20), 0);
  EXPECT_EQ(f->fp.flush(f, 0x40), 0);
  EXPECT_EQ(Log(), (std::vector<std::string>{"g:flush nohdr", "m:flush 6/13"}));
  // Bucket records: the key, then the row number big-endian.
  std::vector<unsigned char> recs(32, 0);
  for (int i = 0; i < 2; i++) {
    double v = 40 + i;
    memcpy(&recs[(size_t)i * 16], &v, 8);
    hscsdbl(&recs[(size_t)i * 16], 8);
    recs[(size_t)i * 16 + 15] = (unsigned char)(200 + i);
  }
  Log().clear();
  int32_t n = 2;
  EXPECT_EQ(f->fp.bucketadd(f, recs.data(), 16, 1, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(Log(), (std::vector<std::string>{"m:bucketadd 40 200 1", "m:bucketadd 41 201 1"}));
  // A key of the row.
  double row = 12;
  unsigned char key[8];
  EXPECT_EQ(f->fp.buildkey(f, &row, key), 0);
  EXPECT_EQ(ixfake::K(key), "12");
  f->fp.abort(f);

  ASSERT_EQ(Create(0x240, &f), 0);
  EXPECT_TRUE(Logged("m:hycreat 5 0 2"));
  n = 2;
  Log().clear();
  EXPECT_EQ(f->fp.bucketadd(f, recs.data(), 16, 1, &n), 0);  // a hybrid ignores buckets
  EXPECT_EQ(n, 2);
  EXPECT_TRUE(Log().empty());
  // Sorted adds go to the hybrid's main component, each with the row of its
  // own record (the starting row given is not used).
  IX_SORTCRE sc = {};
  sc.fp = f;
  EXPECT_EQ(f->fp.srtadd(&sc, recs.data(), 7, 2), 0);
  EXPECT_EQ(Log(), (std::vector<std::string>{"m:srtadd 40 200 1", "m:srtadd 41 201 1"}));
  // The dynamic finish passes a type failure on.
  Main().finrc = 1;
  DA_KEYSTAT st = {};
  EXPECT_EQ(ix_dyn_finish(f, 10, &st), IX_RC_FAIL);
  f->fp.abort(f);
}

TEST(IxKeys, TranslationTables) {
  hs_trntbl_t id[256], inv[256], t[256];
  EXPECT_EQ(hsttsiz(), 256);
  hsttdfl(id);
  EXPECT_EQ(hsttntv(id), 1);
  hsttinv(inv, id);
  EXPECT_EQ(hsttcmp(inv, id), 0);
  memcpy(t, id, 256);
  t[255] = 0;
  EXPECT_EQ(hsttntv(t), 0);
  EXPECT_EQ(hsttcmp(t, id), 1);
  for (int i = 0; i < 256; i++) t[i] = (hs_trntbl_t)(255 - i);
  hsttinv(inv, t);
  for (int i = 0; i < 256; i++) EXPECT_EQ(inv[t[i]], i);
  char s[] = "AB";
  EXPECT_EQ(hsttrans(t, s, 2), 0);
  EXPECT_EQ((unsigned char)s[0], 255 - 'A');
  EXPECT_EQ(hsttrans(t, s, 0), 0);
  EXPECT_EQ((unsigned char)s[0], 255 - 'A');
}

TEST(IxKeys, MakeAndGetKey) {
  // Numeric parts become byte-sortable: keys compare as the values.
  std::vector<double> vals = {-1e9, -2.5, -0.0, 0.0, 1e-300, 3.0, 7e20};
  for (size_t i = 0; i + 1 < vals.size(); i++) {
    unsigned char a[12], b[12];
    ix_var_t pa[2] = {{"xy", 2, IX_CHARACTER}, {&vals[i], 8, IX_NUMERIC}};
    ix_var_t pb[2] = {{"xy", 2, IX_CHARACTER}, {&vals[i + 1], 8, IX_NUMERIC}};
    EXPECT_EQ(ixmkkey(pa, 2, a), 2);
    EXPECT_EQ(ixmkkey(pb, 2, b), 2);
    EXPECT_EQ(memcmp(a, "xy", 2), 0);
    if (vals[i] == vals[i + 1])
      EXPECT_EQ(memcmp(a, b, 10), 0);
    else
      EXPECT_LT(memcmp(a, b, 10), 0) << vals[i];
  }
  ix_var_t bad[2] = {{"ab", 2, IX_CHARACTER}, {"cd", 2, 5}};
  unsigned char k[8];
  EXPECT_EQ(ixmkkey(bad, 2, k), 1);
  // From a row: a part at an offset; a numeric part not 8 bytes stops.
  struct {
    char name[4];
    double v;
  } row = {{'a', 'b', 'c', 'd'}, 2.0};
  ix_varoff_t parts[3] = {{8, 8, IX_NUMERIC}, {1, 2, IX_CHARACTER}, {0, 4, IX_NUMERIC}};
  unsigned char key[16];
  EXPECT_EQ(ixgetkey(&row, parts, 3, key), 2);
  EXPECT_EQ(memcmp(key + 8, "bc", 2), 0);
  hsrsdbl(key, 8);
  double back;
  memcpy(&back, key, 8);
  EXPECT_EQ(back, 2.0);
}

}  // namespace bld_test
