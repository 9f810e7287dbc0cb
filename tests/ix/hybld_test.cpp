// The hybrid index's build side: create, sorted and unsorted appends,
// updates and deletes from random data against SQLite's answers; the
// repair states left by failing writes and the repair append that mends
// them; the stored-form rule; the update scenarios on chunks; unique
// indexes and their truncation; the segment-number limit.  With
// RYXO_HYFSCK_OUT set, DumpForFsck writes a built index for the
// independent checker (fsck_hy.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "../../ix/src/ixhyp.h"
#include "hytest.h"
#include "testkit.h"
#include "tksqlite.h"

namespace hybld_test {

using namespace hytest;

std::string Key(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++) s[(size_t)i] = (char)(v >> (24 - 8 * i));
  return s;
}

hs_int32_t Trunc(DA_IDX* i, int64_t end) {
  ixtest::MemComp* c = (ixtest::MemComp*)i;
  c->bytes.resize((size_t)end);
  c->size = end;
  return 0;
}

// The hook off again at the end of each test.
struct Hook {
  Hook(int64_t from, int64_t n) {
    ixhy_write_count = 0;
    ixhy_fail_from = from;
    ixhy_fail_n = n;
  }
  ~Hook() { ixhy_fail_from = 0; }
};

// One hybrid index of 4-byte keys over the test table.
struct Hy {
  Tab t;
  IX_SPECIFIC_T sp{};
  Hy(int64_t S, int64_t numobs) : t(4, S, numobs) {
    t.t.idx.pub.mt.truncidx = Trunc;
    t.t.idx.bytes.clear();
    t.t.idx.size = 0;
  }
  IXH_HEADER_B* B() { return (IXH_HEADER_B*)sp.ix_private; }
  hs_int32_t Create(bool unique) {
    IX_HEADER_D h{IX_VERSION, IX_HYBRID, t.S, 4, IX_DIRTY};
    sp = IX_SPECIFIC_T{};
    return ixhycreat(&h, &t.t.fid, &t.name, &t.t.idx.pub, unique ? IX_OPT_UNIQUE : 0, &sp, 1);
  }
  hs_int32_t Append(uint32_t options = 0) {
    IX_HEADER_D h;
    memcpy(&h, t.t.idx.bytes.data(), sizeof h);
    sp = IX_SPECIFIC_T{};
    return ixhyapnd(&h, &t.t.idx.pub, &sp, &t.t.fid, &t.name, options, 1);
  }
  hs_int32_t Add(uint32_t v, hs_obsno_t row) {
    std::string k = Key(v);
    return sp.add(sp.ix_private, k.data(), row, 0);
  }
  hs_int32_t Srt(uint32_t v, hs_obsno_t row) {
    std::string r = Key(v);
    for (int i = 7; i >= 0; i--) r.push_back((char)(row >> (8 * i)));
    return sp.srtadd(sp.ix_private, r.data(), row, 0);
  }
  hs_int32_t Del(uint32_t v, hs_obsno_t row) {
    std::string k = Key(v);
    return sp.del(sp.ix_private, k.data(), row);
  }
  hs_int32_t Upd(uint32_t a, uint32_t b, hs_obsno_t row) {
    std::string ka = Key(a), kb = Key(b);
    return sp.update(sp.ix_private, ka.data(), kb.data(), row);
  }
  hs_int32_t Fin(hs_obsno_t* high = nullptr) {
    DA_KEYSTAT st{};
    hs_int32_t rc = sp.finish(sp.ix_private, &st);
    sp = IX_SPECIFIC_T{};
    ix_save_state(&t.hbx.pub, IX_CLEAN);
    if (high) *high = st.highobs;
    return rc;
  }
  IXH_HEADER_D Hdr() {
    IXH_HEADER_D h;
    memcpy(&h, t.t.idx.bytes.data(), sizeof h);
    return h;
  }
  // Every value with its record, through a read open.
  std::map<std::string, IXHYBRID_BTDATA_D> Records() {
    std::map<std::string, IXHYBRID_BTDATA_D> out;
    IX_INDEX_T* ix = t.Open(1);
    if (!ix) return out;
    IXH_HEADER_R* hr = Hr(ix);
    EXPECT_EQ(ixhy_thread_tree(hr, 0), 0);
    DB* db = hr->db_ptr_ptr[0];
    DBT k{nullptr, 0}, d{nullptr, 0};
    int32_t ex = 0;
    int rc = db->seq(db, &k, &d, R_FIRST, &ex);
    while (rc == 0) {
      IXHYBRID_BTDATA_D r;
      EXPECT_EQ(ixhy_read_btdata(&hr->disk, d.data, d.size, &r), 0);
      out[std::string((char*)k.data, 4)] = r;
      rc = db->seq(db, &k, &d, R_NEXT, &ex);
    }
    ix_common_close(ix);
    return out;
  }
};

// The reference: the same rows in SQLite.
struct Sql : testkit::SqlOracle {
  Sql() { Exec("CREATE TABLE t(r INTEGER PRIMARY KEY, v INTEGER)"); }
  Rows Query(const std::string& where) { return IntSet("SELECT r FROM t WHERE " + where); }
};

// Every value's rows and two ranges through the read side, against SQLite.
void Compare(Hy& h, Sql& sql, uint32_t nvalues, hs_obsno_t numobs) {
  IX_INDEX_T* ix = h.t.Open(2);
  ASSERT_NE(ix, nullptr);
  int64_t nsegs = (numobs - 1) / h.t.S + 1;
  for (uint32_t v = 0; v <= nvalues; v++) {
    Rows got = Direct(ix, Key(v), IX_EQ, nsegs, h.t.S);
    EXPECT_EQ(got, sql.Query("v = " + std::to_string(v))) << "value " << v;
  }
  Rows ge = Pre(ix, Key(nvalues / 2), IX_GE, nsegs, h.t.S, numobs);
  EXPECT_EQ(ge, sql.Query("v >= " + std::to_string(nvalues / 2)));
  Rows lt = Direct(ix, Key(nvalues / 3), IX_LT, nsegs, h.t.S);
  EXPECT_EQ(lt, sql.Query("v < " + std::to_string(nvalues / 3)));
  ix_common_close(ix);
}

// Header counters against the value records.
void Counters(Hy& h) {
  auto recs = h.Records();
  IXH_HEADER_D d = h.Hdr();
  int64_t live = 0, deleted = 0, segl = 0;
  for (auto& [k, r] : recs) {
    if (ixhy_rec_type(&r) == Bm_Deleted) {
      deleted++;
      continue;
    }
    live++;
    if (!ixhy_rec_oneseg(&r)) segl++;
  }
  EXPECT_EQ(d.n_values, live);
  EXPECT_EQ(d.n_vdeletes, deleted);
  EXPECT_EQ(d.n_segl_values, segl);
  EXPECT_EQ(d.dstate, (uint32_t)IXH_GOOD);
  EXPECT_EQ(d.common.state, IX_CLEAN);
}

// The index's files for the checker: the main component and the value
// records as text ("key-hex record-hex" a line).
void Dump(Hy& h, const char* dir, const char* name) {
  std::string base = std::string(dir) + "/" + name;
  FILE* f = fopen((base + ".main").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(h.t.t.idx.bytes.data(), 1, h.t.t.idx.bytes.size(), f);
  fclose(f);
  f = fopen((base + ".values").c_str(), "w");
  ASSERT_NE(f, nullptr);
  IX_INDEX_T* ix = h.t.Open(1);
  ASSERT_NE(ix, nullptr);
  IXH_HEADER_R* hr = Hr(ix);
  ASSERT_EQ(ixhy_thread_tree(hr, 0), 0);
  DB* db = hr->db_ptr_ptr[0];
  DBT k{nullptr, 0}, d{nullptr, 0};
  int32_t ex = 0;
  for (int rc = db->seq(db, &k, &d, R_FIRST, &ex); rc == 0; rc = db->seq(db, &k, &d, R_NEXT, &ex)) {
    for (int i = 0; i < h.t.L; i++) fprintf(f, "%02x", ((unsigned char*)k.data)[i]);
    fputc(' ', f);
    for (size_t i = 0; i < d.size; i++) fprintf(f, "%02x", ((unsigned char*)d.data)[i]);
    fputc('\n', f);
  }
  fclose(f);
  ix_common_close(ix);
}

struct Case {
  bool sorted;
  bool unique;
  int64_t S;
};

// Build, append, update and delete from random data; the answers must be
// SQLite's.
void RoundTrip(const Case& c, uint32_t seed, const char* dumpdir, const char* name) {
  const uint32_t kValues = c.unique ? 100000 : 40;
  const hs_obsno_t kFirst = 1500, kMore = 900;
  std::mt19937 rng(seed);
  std::vector<uint32_t> val(kFirst + kMore + 1);
  std::vector<uint32_t> pool;
  for (uint32_t i = 0; i < kFirst + kMore + 10; i++) pool.push_back(i * 7 + 3);
  std::shuffle(pool.begin(), pool.end(), rng);
  for (hs_obsno_t r = 1; r <= kFirst + kMore; r++)
    val[(size_t)r] = c.unique ? pool[(size_t)r] % kValues : (uint32_t)(rng() % kValues);
  Hy h(c.S, kFirst);
  Sql sql;
  auto load = [&](hs_obsno_t from, hs_obsno_t to) {
    if (c.sorted) {
      std::vector<std::pair<uint32_t, hs_obsno_t>> recs;
      for (hs_obsno_t r = from; r <= to; r++) recs.emplace_back(val[(size_t)r], r);
      std::sort(recs.begin(), recs.end());
      for (auto& [v, r] : recs) ASSERT_EQ(h.Srt(v, r), 0) << v << " " << r;
    } else {
      for (hs_obsno_t r = from; r <= to; r++) ASSERT_EQ(h.Add(val[(size_t)r], r), 0);
    }
    for (hs_obsno_t r = from; r <= to; r++)
      sql.Exec("INSERT INTO t VALUES(" + std::to_string(r) + "," + std::to_string(val[(size_t)r]) + ")");
  };
  ASSERT_EQ(h.Create(c.unique), 0);
  load(1, kFirst);
  hs_obsno_t high = 0;
  ASSERT_EQ(h.Fin(&high), 0);
  EXPECT_EQ(high, kFirst);
  Counters(h);
  Compare(h, sql, c.unique ? 400 : kValues, kFirst);
  // Append, the other way round from the build.
  h.t.t.xoe.numobs = kFirst;
  ASSERT_EQ(h.Append(), 0);
  h.t.t.xoe.numobs = kFirst + kMore;
  if (c.sorted) {
    for (hs_obsno_t r = kFirst + 1; r <= kFirst + kMore; r++) ASSERT_EQ(h.Add(val[(size_t)r], r), 0);
    for (hs_obsno_t r = kFirst + 1; r <= kFirst + kMore; r++)
      sql.Exec("INSERT INTO t VALUES(" + std::to_string(r) + "," + std::to_string(val[(size_t)r]) + ")");
  } else {
    std::vector<std::pair<uint32_t, hs_obsno_t>> recs;
    for (hs_obsno_t r = kFirst + 1; r <= kFirst + kMore; r++) recs.emplace_back(val[(size_t)r], r);
    std::sort(recs.begin(), recs.end());
    for (auto& [v, r] : recs) ASSERT_EQ(h.Srt(v, r), 0);
    for (hs_obsno_t r = kFirst + 1; r <= kFirst + kMore; r++)
      sql.Exec("INSERT INTO t VALUES(" + std::to_string(r) + "," + std::to_string(val[(size_t)r]) + ")");
  }
  ASSERT_EQ(h.Fin(&high), 0);
  EXPECT_EQ(high, kFirst + kMore);
  Counters(h);
  hs_obsno_t n = kFirst + kMore;
  Compare(h, sql, c.unique ? 400 : kValues, n);
  // Updates and deletes in several flushes.
  for (int round = 0; round < 3; round++) {
    ASSERT_EQ(h.Append(), 0);
    for (int i = 0; i < 150; i++) {
      hs_obsno_t r = 1 + (hs_obsno_t)(rng() % (uint64_t)n);
      if (val[(size_t)r] == UINT32_MAX) continue;
      if (rng() % 3 == 0) {
        ASSERT_EQ(h.Del(val[(size_t)r], r), 0) << r;
        sql.Exec("DELETE FROM t WHERE r = " + std::to_string(r));
        val[(size_t)r] = UINT32_MAX;
      } else {
        uint32_t nv = c.unique ? kValues + 3 * (uint32_t)r + (uint32_t)round
                               : (uint32_t)(rng() % kValues);
        if (nv == val[(size_t)r]) continue;
        ASSERT_EQ(h.Upd(val[(size_t)r], nv, r), 0) << r;
        sql.Exec("UPDATE t SET v = " + std::to_string(nv) + " WHERE r = " + std::to_string(r));
        val[(size_t)r] = nv;
      }
    }
    ASSERT_EQ(h.Fin(), 0);
    Counters(h);
  }
  Compare(h, sql, c.unique ? 400 : kValues, n);
  if (dumpdir) Dump(h, dumpdir, name);
}

const Case kCases[] = {
    {false, false, 64}, {true, false, 64}, {false, true, 64}, {true, true, 64},
    {false, false, 1024}, {true, false, 1024},
};

TEST(IxHyBuild, RoundTripAgainstSqlite) {
  uint32_t seed = 28;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.sorted ? "sorted" : "unsorted") + (c.unique ? " unique" : "") +
                 " S=" + std::to_string(c.S));
    RoundTrip(c, seed++, nullptr, nullptr);
  }
}

// Writes the files the independent checker reads (run by fsck_hy.py).
TEST(IxHyBuild, DumpForFsck) {
  const char* dir = getenv("RYXO_HYFSCK_OUT");
  if (!dir) GTEST_SKIP() << "RYXO_HYFSCK_OUT not set";
  int i = 0;
  for (const Case& c : kCases) {
    std::string name = "case" + std::to_string(i++);
    RoundTrip(c, 100 + (uint32_t)i, dir, name.c_str());
  }
}

// ------------------------------------------------------------ forms
// The main component's refresh rereads the value tree while a sorted
// append holds the position of its current value: the value is still
// stored where it belongs (by a search), without an assertion report,
// whether the index was empty or not, and whichever point of the append
// the refresh falls on.
TEST(IxHyBuild, RefreshDuringASortedAppend) {
  struct Case {
    const char* what;
    hs_obsno_t pre;   // rows built before the append
    int refreshat;    // sorted records added before the refresh; -1: just before the finish
  } cases[] = {
      {"empty index, refresh before the finish", 0, -1},
      {"empty index, refresh within a value", 0, 5},
      {"built index, refresh before the finish", 600, -1},
      {"built index, refresh between values", 600, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const hs_obsno_t kMore = 900;
    std::mt19937 rng(7);
    std::vector<uint32_t> val((size_t)(c.pre + kMore + 1));
    for (auto& v : val) v = (uint32_t)(rng() % 300);
    Hy h(64, c.pre);
    Sql sql;
    ASSERT_EQ(h.Create(false), 0);
    for (hs_obsno_t r = 1; r <= c.pre; r++) ASSERT_EQ(h.Add(val[(size_t)r], r), 0);
    ASSERT_EQ(h.Fin(), 0);
    ASSERT_EQ(h.Append(), 0);
    h.t.t.xoe.numobs = c.pre + kMore;
    std::vector<std::pair<uint32_t, hs_obsno_t>> recs;
    for (hs_obsno_t r = c.pre + 1; r <= c.pre + kMore; r++) recs.emplace_back(val[(size_t)r], r);
    std::sort(recs.begin(), recs.end());
    ASSERT_LT(c.refreshat, (int)recs.size());
    testing::internal::CaptureStdout();
    DA_IDX* main = &h.t.t.idx.pub;
    for (size_t i = 0; i < recs.size(); i++) {
      if ((int)i == c.refreshat) {
        ASSERT_NE(main->updatecb, nullptr);
        EXPECT_EQ(main->updatecb(main, nullptr), 0);
      }
      ASSERT_EQ(h.Srt(recs[i].first, recs[i].second), 0);
    }
    if (c.refreshat < 0) {
      EXPECT_EQ(main->updatecb(main, nullptr), 0);
    }
    hs_obsno_t high = 0;
    EXPECT_EQ(h.Fin(&high), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(high, c.pre + kMore);
    for (hs_obsno_t r = 1; r <= c.pre + kMore; r++)
      sql.Exec("INSERT INTO t VALUES(" + std::to_string(r) + "," + std::to_string(val[(size_t)r]) + ")");
    Counters(h);
    Compare(h, sql, 300, c.pre + kMore);
  }
}

// Two sorted adds of later rows into one append before its flush: the
// second one's rows came after the append began; they are stored without
// an assertion report and the index ends clean at the new row count.
TEST(IxHyBuild, SecondSortedAddBeforeTheFlush) {
  Hy h(64, 0);
  ASSERT_EQ(h.Create(false), 0);
  ASSERT_EQ(h.Fin(), 0);
  Sql sql;
  std::vector<std::pair<uint32_t, hs_obsno_t>> first, second;
  for (hs_obsno_t r = 1; r <= 150; r++) first.emplace_back((uint32_t)(r % 7), r);
  for (hs_obsno_t r = 151; r <= 300; r++) second.emplace_back((uint32_t)(7 + r % 5), r);
  std::sort(first.begin(), first.end());
  std::sort(second.begin(), second.end());
  ASSERT_EQ(h.Append(), 0);
  h.t.t.xoe.numobs = 150;
  testing::internal::CaptureStdout();
  for (auto& [v, r] : first) ASSERT_EQ(h.Srt(v, r), 0);
  h.t.t.xoe.numobs = 300;
  for (auto& [v, r] : second) ASSERT_EQ(h.Srt(v, r), 0);
  hs_obsno_t high = 0;
  EXPECT_EQ(h.Fin(&high), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(high, 300);
  for (auto* part : {&first, &second})
    for (auto& [v, r] : *part)
      sql.Exec("INSERT INTO t VALUES(" + std::to_string(r) + "," + std::to_string(v) + ")");
  Counters(h);
  Compare(h, sql, 12, 300);
}

TEST(IxHyBuild, FormTableWithT4) {
  Hy h(16384, 0);
  ASSERT_EQ(h.Create(false), 0);
  IXH_HEADER_B* hb = h.B();
  ASSERT_EQ(hb->disk.max_obslist_size, 4);
  hb->bstate = IXH_APPEND;
  IXH_VENTRY_B* ve = nullptr;
  ASSERT_EQ(ixhy_alloc_ventry(hb, Key(1).data(), &ve), 0);
  struct Row {
    int n;
    int32_t form;
    int64_t len;
  };
  for (Row c : {Row{5, -1, -1}, Row{4, Bm_Bit_List, 32}, Row{1, Bm_One_Bit_Set, 0}}) {
    IXH_BITMAP_SEGMENT_B* g = ixhy_alloc_bseg(hb, ve, 3);
    ASSERT_NE(g, nullptr);
    for (int i = 0; i < c.n; i++) ASSERT_EQ(ixhy_seg_add(hb, g, 3 * 16384 + 1 + 10 * i), 0);
    ASSERT_EQ(ixhycprbm(hb, ve, g, false), 0);
    int32_t form = ixhy_ste_type(&g->ste);
    if (c.form < 0) {
      EXPECT_TRUE(form == Bm_Compression_1 || form == Bm_Not_Compressed) << form;
    } else {
      EXPECT_EQ(form, c.form);
      if (c.form == Bm_One_Bit_Set) {
        EXPECT_EQ(g->ste.data, 3 * 16384 + 1);
        EXPECT_EQ(g->store, nullptr);
      } else {
        EXPECT_EQ(g->ste.data, c.len);
      }
    }
    ixhy_reset_ventry(hb, ve, true);
  }
  // Reuse: 100 bytes of old space hold the new 32; 24 do not.
  for (int64_t oldlen : {100, 24}) {
    IXH_BITMAP_SEGMENT_B* g = ixhy_alloc_bseg(hb, ve, 3);
    for (int i = 0; i < 4; i++) ASSERT_EQ(ixhy_seg_add(hb, g, 3 * 16384 + 1 + i), 0);
    g->ste.bits = ixhy_ste_bits(3, Bm_Bit_List);
    g->ste.data = oldlen;
    g->ste.bm_offset = 5000;
    ve->discarded_bytes = 0;
    ASSERT_EQ(ixhycprbm(hb, ve, g, true), 0);
    if (oldlen == 100) {
      EXPECT_EQ(g->ste.bm_offset, 5000);
      EXPECT_EQ(g->ste.data, 32);
      EXPECT_EQ(ve->discarded_bytes, 68);
    } else {
      EXPECT_EQ(g->ste.bm_offset, 0);
      EXPECT_EQ(g->ste.data, 32);
      EXPECT_EQ(ve->discarded_bytes, 24);
    }
    ixhy_reset_ventry(hb, ve, true);
  }
  ixhy_cleanup_ventry(hb, ve);
  hb->bstate = IXH_INITIAL;
  ASSERT_EQ(h.Fin(), 0);
}

TEST(IxHyBuild, SegmentNumberOverflow) {
  Hy h(8, 0);
  ASSERT_EQ(h.Create(false), 0);
  EXPECT_EQ(h.Add(1, 1), 0);
  EXPECT_EQ(h.Add(1, 0), 0);  // row 0 falls into segment 0 as row 1 does
  hs_obsno_t over = ((hs_obsno_t)IXH_MAXSEGNO + 1) * 8 + 1;
  EXPECT_EQ(h.Add(2, over), IXH_RC_OVERFLOW);
  EXPECT_TRUE(h.B()->is_seg_overflow);
  EXPECT_EQ(h.B()->add_error, IXH_RC_OVERFLOW);
  EXPECT_EQ(h.Fin(), IXH_RC_OVERFLOW);
  EXPECT_EQ(h.Hdr().dstate, (uint32_t)IXH_FULL_REPAIR);
}

// ------------------------------------------------------------ repair states
// Five values, each with a row list of two rows in one segment: one
// stored write each.  The third value's write fails.
struct Five {
  Hy h{1024, 10};
  void Build() {
    ASSERT_EQ(h.Create(false), 0);
    for (uint32_t v = 1; v <= 5; v++) {
      ASSERT_EQ(h.Add(v, 2 * v - 1), 0);
      ASSERT_EQ(h.Add(v, 2 * v), 0);
    }
  }
};

TEST(IxHyBuild, ThirdOfFiveFailsGivesPartialRepair) {
  Five f;
  f.h.t.t.xoe.numobs = 0;
  ASSERT_EQ(f.h.Create(false), 0);
  ASSERT_EQ(f.h.Fin(), 0);
  int64_t before = 0;
  // Writes of the append: the header (1), the five values (2..6).
  f.h.t.t.xoe.numobs = 0;
  ASSERT_EQ(f.h.Append(), 0);
  f.h.t.t.xoe.numobs = 10;
  Hook hook(4, 1);
  for (uint32_t v = 1; v <= 5; v++) {
    ASSERT_EQ(f.h.Add(v, 2 * v - 1), 0);
    ASSERT_EQ(f.h.Add(v, 2 * v), 0);
  }
  IXH_HEADER_B* hb = f.h.B();
  hs_obsno_t last = 0;
  size_t len0 = f.h.t.t.idx.bytes.size();
  (void)before;
  EXPECT_EQ(ixhy_flush_append(hb, &last), IXH_RC_WRITE);
  EXPECT_EQ(last, 0);  // start_obsno - 1
  IXH_HEADER_D d = f.h.Hdr();
  EXPECT_EQ(d.dstate, (uint32_t)IXH_PARTIAL_REPAIR);
  EXPECT_EQ(d.n_values, 2);
  // Truncated to its length before the third value: two row lists of 16.
  EXPECT_EQ(f.h.t.t.idx.bytes.size(), len0 + 32);
  EXPECT_EQ(f.h.t.t.idx.bytes.substr(IXH_HEADER_SIZE, 4), Key(3));
  // The handle keeps the repair value and says so.
  EXPECT_TRUE(hb->is_repair_append);
  EXPECT_EQ(std::string(hb->repair_value, 4), Key(3));
  ASSERT_EQ(f.h.Fin(), 0);  // nothing gathered since: the table has more rows
  EXPECT_EQ(f.h.Hdr().dstate, (uint32_t)IXH_FULL_REPAIR);
}

TEST(IxHyBuild, RepairStatesAndRepairAppend) {
  struct Run {
    int64_t fail_from, fail_n;
    uint32_t want;
  };
  // Writes: 1 header, 2..6 values, then the repair value.
  for (Run c : {Run{4, 1, IXH_PARTIAL_REPAIR}, Run{2, 1, IXH_FULL_REPAIR},
                Run{4, 2, IXH_CANNOT_BE_REPAIRED}}) {
    SCOPED_TRACE(c.fail_from);
    Hy h(64, 0);
    ASSERT_EQ(h.Create(false), 0);
    ASSERT_EQ(h.Fin(), 0);
    ASSERT_EQ(h.Append(), 0);
    h.t.t.xoe.numobs = 10;
    {
      Hook hook(c.fail_from, c.fail_n);
      for (uint32_t v = 1; v <= 5; v++) {
        ASSERT_EQ(h.Add(v, 2 * v - 1), 0);
        ASSERT_EQ(h.Add(v, 2 * v), 0);
      }
      hs_obsno_t high = 99;
      EXPECT_NE(h.Fin(&high), 0);
      EXPECT_EQ(high, 0);
    }
    IXH_HEADER_D d = h.Hdr();
    EXPECT_EQ(d.dstate, c.want);
    hs_int32_t orc = 0;
    IX_INDEX_T* ix = h.t.Open(1, &orc);
    EXPECT_EQ(ix, nullptr);
    EXPECT_EQ(orc, c.want == IXH_CANNOT_BE_REPAIRED ? IXH_RC_CANNOT : IXH_RC_REPAIR);
    if (c.want == IXH_CANNOT_BE_REPAIRED) {
      EXPECT_EQ(h.Append(IXH_OPT_REPAIR), IXH_RC_CANNOT);
      continue;
    }
    // The repair append: every row again, values below the repair value
    // passed over; the answers are those of a clean build.
    EXPECT_EQ(h.Append(), IXH_RC_REPAIR);
    h.t.t.xoe.numobs = 0;
    ASSERT_EQ(h.Append(IXH_OPT_REPAIR), 0);
    h.t.t.xoe.numobs = 10;
    for (uint32_t v = 1; v <= 5; v++) {
      ASSERT_EQ(h.Add(v, 2 * v - 1), 0);
      ASSERT_EQ(h.Add(v, 2 * v), 0);
    }
    ASSERT_EQ(h.Fin(), 0);
    EXPECT_EQ(h.Hdr().dstate, (uint32_t)IXH_GOOD);
    Counters(h);
    Sql sql;
    for (uint32_t v = 1; v <= 5; v++) {
      sql.Exec("INSERT INTO t VALUES(" + std::to_string(2 * v - 1) + "," + std::to_string(v) + ")");
      sql.Exec("INSERT INTO t VALUES(" + std::to_string(2 * v) + "," + std::to_string(v) + ")");
    }
    Compare(h, sql, 6, 10);
  }
}

TEST(IxHyBuild, SortedRepairResumesAtFirstKeyNotBelow) {
  Hy h(64, 0);
  ASSERT_EQ(h.Create(false), 0);
  ASSERT_EQ(h.Fin(), 0);
  ASSERT_EQ(h.Append(), 0);
  h.t.t.xoe.numobs = 10;
  {
    Hook hook(4, 1);  // value 3 (written when value 4 arrives)
    for (uint32_t v = 1; v <= 5; v++) {
      hs_int32_t rc = h.Srt(v, 2 * v - 1);
      if (v <= 3) {
        ASSERT_EQ(rc, 0);
      }
      if (rc == 0) h.Srt(v, 2 * v);
    }
    EXPECT_NE(h.Fin(), 0);
  }
  EXPECT_EQ(h.Hdr().dstate, (uint32_t)IXH_PARTIAL_REPAIR);
  // Meanwhile value 3's rows were deleted from the table: the repair
  // append never sees key 3 and must still take 4 and 5.
  h.t.t.xoe.numobs = 0;
  ASSERT_EQ(h.Append(IXH_OPT_REPAIR), 0);
  h.t.t.xoe.numobs = 10;
  for (uint32_t v : {1u, 2u, 4u, 5u}) {
    ASSERT_EQ(h.Srt(v, 2 * v - 1), 0);
    ASSERT_EQ(h.Srt(v, 2 * v), 0);
  }
  ASSERT_EQ(h.Fin(), 0);
  Sql sql;
  for (uint32_t v : {1u, 2u, 4u, 5u}) {
    sql.Exec("INSERT INTO t VALUES(" + std::to_string(2 * v - 1) + "," + std::to_string(v) + ")");
    sql.Exec("INSERT INTO t VALUES(" + std::to_string(2 * v) + "," + std::to_string(v) + ")");
  }
  Compare(h, sql, 6, 10);
}

// An append whose first new row merges into the value's last stored
// segment: the record is stored before the chunk's entry is rewritten in
// place.  A failure before the store is undone by the truncation; one
// after it cannot be, and says so.
TEST(IxHyBuild, InPlaceRewriteAfterTheStore) {
  // Value 1: row 1 (segment 0) and a row list 1025, 1026 (segment 1), a
  // full head chunk.  The append adds 1027..1029 (merged into segment 1,
  // whose new form fits its old place) and 2049, 2050 (a new chunk).
  // Writes counted from the flush: 1 the new chunk and its list at the
  // end, then (after the store) 2 segment 1 in place, 3 its entry.
  struct Run {
    int64_t fail;
    uint32_t want;
  };
  const std::vector<hs_obsno_t> kNew = {1027, 1028, 1029, 2049, 2050};
  for (Run c : {Run{1, IXH_FULL_REPAIR}, Run{2, IXH_CANNOT_BE_REPAIRED},
                Run{3, IXH_CANNOT_BE_REPAIRED}, Run{0, IXH_GOOD}}) {
    SCOPED_TRACE(c.fail);
    Hy h(1024, 1026);
    ASSERT_EQ(h.Create(false), 0);
    for (hs_obsno_t r : {1, 1025, 1026}) ASSERT_EQ(h.Add(1, r), 0);
    ASSERT_EQ(h.Fin(), 0);
    std::string before = h.t.t.idx.bytes;
    ASSERT_EQ(h.Append(), 0);
    h.t.t.xoe.numobs = 2050;
    for (hs_obsno_t r : kNew) ASSERT_EQ(h.Add(1, r), 0);
    {
      Hook hook(c.fail, c.fail ? 1 : 0);
      EXPECT_EQ(h.Fin() != 0, c.fail != 0);
    }
    EXPECT_EQ(h.Hdr().dstate, c.want);
    if (c.want == IXH_FULL_REPAIR) {
      // The file is as before but for the header and the repair value.
      EXPECT_EQ(h.t.t.idx.bytes.size(), before.size());
      EXPECT_EQ(h.t.t.idx.bytes.substr(IXH_HEADER_SIZE, 4), Key(1));
      EXPECT_EQ(h.t.t.idx.bytes.substr(IXH_HEADER_SIZE + 4), before.substr(IXH_HEADER_SIZE + 4));
    }
    if (c.want != IXH_GOOD) continue;
    IXHYBRID_BTDATA_D r = h.Records()[Key(1)];
    EXPECT_EQ(r.seg_data, 3);
    EXPECT_EQ(r.obs_data, 8);
    Counters(h);
    Sql sql;
    for (hs_obsno_t row : {1, 1025, 1026, 1027, 1028, 1029, 2049, 2050})
      sql.Exec("INSERT INTO t VALUES(" + std::to_string(row) + ",1)");
    Compare(h, sql, 2, 2050);
  }
}

TEST(IxHyBuild, AbortDuringAppendCannotBeRepaired) {
  Hy h(64, 0);
  ASSERT_EQ(h.Create(false), 0);
  ASSERT_EQ(h.Fin(), 0);
  ASSERT_EQ(h.Append(), 0);
  h.t.t.xoe.numobs = 3;
  ASSERT_EQ(h.Add(1, 1), 0);
  EXPECT_EQ(h.sp.abort(h.sp.ix_private), 0);
  EXPECT_EQ(h.Hdr().dstate, (uint32_t)IXH_CANNOT_BE_REPAIRED);
}

// ------------------------------------------------------------ unique
TEST(IxHyBuild, UniqueDuplicatesAndTruncation) {
  {
    Hy h(64, 4);
    ASSERT_EQ(h.Create(true), 0);
    ASSERT_EQ(h.Srt(1, 1), 0);
    ASSERT_EQ(h.Srt(2, 2), 0);
    EXPECT_EQ(h.Srt(2, 3), IXH_RC_TAKEN);
    EXPECT_EQ(std::string(h.B()->repair_value, 4), Key(2));
    EXPECT_EQ(h.t.t.idx.bytes.substr(IXH_HEADER_SIZE, 4), Key(2));
    EXPECT_NE(h.Fin(), 0);
    EXPECT_EQ(h.Hdr().dstate, (uint32_t)IXH_PARTIAL_REPAIR);
  }
  {
    Hy h(64, 4);
    ASSERT_EQ(h.Create(true), 0);
    ASSERT_EQ(h.Add(1, 1), 0);
    EXPECT_EQ(h.Add(1, 2), IXH_RC_TAKEN);  // gathered in this append
    EXPECT_EQ(h.Fin(), IXH_RC_TAKEN);
  }
  {
    Hy h(64, 20);
    ASSERT_EQ(h.Create(true), 0);
    for (hs_obsno_t r = 1; r <= 20; r++) ASSERT_EQ(h.Add((uint32_t)(100 - r), r), 0);
    ASSERT_EQ(h.Fin(), 0);
    // A value the index holds already, unsorted: refused, never merged.
    ASSERT_EQ(h.Append(), 0);
    h.t.t.xoe.numobs = 21;
    EXPECT_EQ(h.Add(95, 21), IXH_RC_TAKEN);
    EXPECT_NE(h.Fin(), 0);
    h.t.t.xoe.numobs = 20;
    ASSERT_EQ(h.Append(IXH_OPT_REPAIR), 0);
    // Truncation to row 10: a success, every value above it deleted.
    EXPECT_EQ(h.sp.trunc(h.sp.ix_private, 10), 0);
    h.t.t.xoe.numobs = 10;
    ASSERT_EQ(h.Fin(), 0);
    IXH_HEADER_D d = h.Hdr();
    EXPECT_EQ(d.dstate, (uint32_t)IXH_GOOD);
    EXPECT_EQ(d.n_values, 10);
    EXPECT_EQ(d.n_vdeletes, 10);
    Sql sql;
    for (hs_obsno_t r = 1; r <= 10; r++)
      sql.Exec("INSERT INTO t VALUES(" + std::to_string(r) + "," + std::to_string(100 - r) + ")");
    Compare(h, sql, 100, 10);
  }
  {
    Hy h(64, 4);
    ASSERT_EQ(h.Create(false), 0);
    EXPECT_EQ(h.sp.trunc(h.sp.ix_private, 2), IX_RC_FAIL);  // not unique
    ASSERT_EQ(h.Fin(), 0);
  }
}

// ------------------------------------------------------------ updates
TEST(IxHyBuild, DeleteScenarios) {
  // Segment size 128: T = 2, row lists of two rows fill the bitmap's 16.
  Hy h(128, 512);
  ASSERT_EQ(h.Create(false), 0);
  ASSERT_EQ(h.Add(1, 5), 0);                                      // single row
  for (hs_obsno_t r : {1, 129, 257}) ASSERT_EQ(h.Add(2, r), 0);  // three segments
  for (hs_obsno_t r : {2, 3, 4}) ASSERT_EQ(h.Add(3, r), 0);      // 3 rows: a bitmap
  ASSERT_EQ(h.Add(4, 512), 0);
  ASSERT_EQ(h.Fin(), 0);
  IXH_HEADER_D d0 = h.Hdr();
  EXPECT_EQ(d0.n_values, 4);
  EXPECT_EQ(d0.n_segl_values, 1);
  EXPECT_EQ(d0.n_chunks, 1);
  ASSERT_EQ(h.Append(), 0);
  // A row the value does not hold: refused, nothing changes.
  EXPECT_EQ(h.Del(1, 6), IX_RC_FAIL);
  EXPECT_EQ(h.Del(2, 130), IX_RC_FAIL);
  EXPECT_EQ(h.Del(3, 9), IX_RC_FAIL);
  ASSERT_EQ(h.Fin(), 0);
  EXPECT_EQ(h.Records()[Key(2)].obs_data, 3);
  EXPECT_EQ(h.Records()[Key(3)].obs_data, 3);
  ASSERT_EQ(h.Append(), 0);
  ASSERT_EQ(h.Del(1, 5), 0);  // the last row of a single-row value
  ASSERT_EQ(h.Del(2, 1), 0);  // down to one segment of three
  ASSERT_EQ(h.Del(2, 257), 0);
  ASSERT_EQ(h.Del(3, 3), 0);  // 3 -> 2 rows: back to a row list
  ASSERT_EQ(h.Fin(), 0);
  auto recs = h.Records();
  IXH_HEADER_D d = h.Hdr();
  EXPECT_EQ(ixhy_rec_type(&recs[Key(1)]), Bm_Deleted);
  EXPECT_EQ(d.n_values, 3);
  EXPECT_EQ(d.n_vdeletes, 1);
  IXHYBRID_BTDATA_D r2 = recs[Key(2)];
  EXPECT_TRUE(ixhy_rec_oneseg(&r2));
  EXPECT_EQ(ixhy_rec_type(&r2), Bm_One_Bit_Set);
  EXPECT_EQ(r2.obs_data, 129);
  EXPECT_EQ(d.n_segl_values, 0);
  EXPECT_EQ(d.n_chunks, 0);
  EXPECT_GE(d.discarded_bytes, 24 + 24 * 3);
  IXHYBRID_BTDATA_D r3 = recs[Key(3)];
  EXPECT_EQ(ixhy_rec_type(&r3), Bm_Bit_List);
  EXPECT_EQ(r3.seg_data, 16);
  hs_obsno_t rows[2];
  ASSERT_EQ(DAPREAD(&h.t.t.idx.pub, rows, 16, r3.data_loc), 16);
  EXPECT_EQ(rows[0], 2);
  EXPECT_EQ(rows[1], 4);
  Counters(h);
}

TEST(IxHyBuild, ChunkScenarios) {
  // Value 1 in segments 0, 1 (the first chunk) and then 4, 5 (the second
  // chunk, the head); both full.
  Hy h(128, 384);
  ASSERT_EQ(h.Create(false), 0);
  ASSERT_EQ(h.Add(1, 1), 0);
  ASSERT_EQ(h.Add(1, 129), 0);
  ASSERT_EQ(h.Add(2, 257), 0);
  ASSERT_EQ(h.Fin(), 0);
  ASSERT_EQ(h.Append(), 0);
  h.t.t.xoe.numobs = 768;
  ASSERT_EQ(h.Add(1, 513), 0);
  ASSERT_EQ(h.Add(1, 641), 0);
  ASSERT_EQ(h.Add(2, 768), 0);
  ASSERT_EQ(h.Fin(), 0);
  IXHYBRID_BTDATA_D r = h.Records()[Key(1)];
  ASSERT_EQ(r.seg_data, 4);
  int64_t oldhead = r.data_loc;
  EXPECT_EQ(h.Hdr().n_chunks, 3);  // value 2 has a list of two segments
  // Row 257 (segment 2) moves to value 1: a one-slot chunk between the
  // two full ones; the head stays.
  ASSERT_EQ(h.Append(), 0);
  ASSERT_EQ(h.Upd(2, 1, 257), 0);
  ASSERT_EQ(h.Fin(), 0);
  r = h.Records()[Key(1)];
  EXPECT_EQ(r.seg_data, 5);
  EXPECT_EQ(r.obs_data, 5);
  EXPECT_EQ(r.data_loc, oldhead);
  EXPECT_EQ(h.Hdr().n_chunks, 3);  // value 2's chunk given up, the one-slot chunk
  // Row 769 (segment 6) above the head: a new one-slot head, no spare slot.
  h.t.t.xoe.numobs = 896;
  ASSERT_EQ(h.Append(), 0);
  ASSERT_EQ(h.Add(3, 769), 0);
  ASSERT_EQ(h.Fin(), 0);
  ASSERT_EQ(h.Append(), 0);
  ASSERT_EQ(h.Upd(3, 1, 769), 0);
  ASSERT_EQ(h.Fin(), 0);
  r = h.Records()[Key(1)];
  EXPECT_EQ(r.seg_data, 6);
  EXPECT_NE(r.data_loc, oldhead);
  EXPECT_EQ(ixhy_rec_segno(&r), 6);
  EXPECT_FALSE(ixhy_rec_spare(&r));
  IXH_SEGCHUNK_D c;
  ASSERT_EQ(DAPREAD(&h.t.t.idx.pub, &c, 24, r.data_loc), 24);
  EXPECT_EQ(c.max_segs, 1);
  EXPECT_EQ(c.next, oldhead);
  // Emptying the one-slot head unlinks it: the old head is the head again.
  ASSERT_EQ(h.Append(), 0);
  ASSERT_EQ(h.Del(1, 769), 0);
  ASSERT_EQ(h.Fin(), 0);
  r = h.Records()[Key(1)];
  EXPECT_EQ(r.data_loc, oldhead);
  EXPECT_EQ(ixhy_rec_segno(&r), 5);
  EXPECT_EQ(r.seg_data, 5);
  // A row into a segment the value has: its entry is replaced.
  ASSERT_EQ(h.Append(), 0);
  ASSERT_EQ(h.Upd(2, 1, 768), 0);
  ASSERT_EQ(h.Fin(), 0);
  r = h.Records()[Key(1)];
  EXPECT_EQ(r.seg_data, 5);
  EXPECT_EQ(r.obs_data, 6);
  Counters(h);
  Sql sql;
  for (int row : {1, 129, 257, 513, 641, 768})
    sql.Exec("INSERT INTO t VALUES(" + std::to_string(row) + ",1)");
  Compare(h, sql, 4, 896);
}

// A chunk without room takes a new entry by moving to the file end with one
// slot more: the record follows a moved head, the newer chunk's link follows
// a moved older chunk; the old place counts as given up, and the moved
// chunk passes the disk validator.
TEST(IxHyBuild, FullChunkMoves) {
  struct Case {
    const char* what;
    bool head;  // move the head chunk (segments 4, 5), else the older one (0, 1)
  } cases[] = {{"the head moves", true}, {"an older chunk moves", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Value 1 in segments 0, 1 (the older chunk) and 4, 5 (the head), both full.
    Hy h(128, 384);
    ASSERT_EQ(h.Create(false), 0);
    ASSERT_EQ(h.Add(1, 1), 0);
    ASSERT_EQ(h.Add(1, 129), 0);
    ASSERT_EQ(h.Add(2, 257), 0);
    ASSERT_EQ(h.Fin(), 0);
    ASSERT_EQ(h.Append(), 0);
    h.t.t.xoe.numobs = 896;
    ASSERT_EQ(h.Add(1, 513), 0);
    ASSERT_EQ(h.Add(1, 641), 0);
    ASSERT_EQ(h.Add(2, 896), 0);
    ASSERT_EQ(h.Fin(), 0);
    IXHYBRID_BTDATA_D r = h.Records()[Key(1)];
    ASSERT_EQ(r.seg_data, 4);
    DA_IDX* main = &h.t.t.idx.pub;
    IXH_SEGCHUNK_D hc, oc;
    ASSERT_EQ(DAPREAD(main, &hc, 24, r.data_loc), 24);
    ASSERT_EQ(hc.n_segs, hc.max_segs);
    ASSERT_NE(hc.next, 0);
    ASSERT_EQ(DAPREAD(main, &oc, 24, hc.next), 24);
    ASSERT_EQ(oc.n_segs, oc.max_segs);
    ASSERT_EQ(oc.high_segno, 1);
    int64_t hoff = r.data_loc, ooff = hc.next;

    // Row 770 (segment 6) into the full head, or row 300 (segment 2) into
    // the full older chunk: the rewrite a placement would ask for.
    hs_obsno_t row = c.head ? 770 : 300;
    int32_t seg = (int32_t)((row - 1) / 128);
    ASSERT_EQ(h.Append(), 0);
    IXH_HEADER_B* hb = h.B();
    ASSERT_EQ(ixhy_prepare_for_update(hb, 0), 0);
    IXH_VENTRY_B* ve = (IXH_VENTRY_B*)calloc(1, sizeof(IXH_VENTRY_B) + 8);
    ASSERT_NE(ve, nullptr);
    memcpy(ve->value, Key(1).data(), 4);
    ve->btdata = r;
    IXH_ST_ENTRY_D e{ixhy_ste_bits(seg, Bm_One_Bit_Set), 0, row, 0};
    testing::internal::CaptureStdout();
    hs_int32_t rc = c.head ? ixhy_update_segchunk(hb, ve, &hc, hoff, nullptr, 0, nullptr, &e)
                           : ixhy_update_segchunk(hb, ve, &oc, ooff, &hc, hoff, nullptr, &e);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ixhy_wbuf_flush(hb), 0);
    ve->btdata.obs_data += 1;
    ve->btdata.seg_data += 1;
    if (seg > ixhy_rec_segno(&ve->btdata))
      ve->btdata.bits = ixhy_rec_bits(seg, false, ixhy_rec_spare(&ve->btdata), 0);
    ve->flags |= IXH_VE_STORE;
    EXPECT_EQ(ixhy_apply_value_seglist_update(hb, ve), 0);
    EXPECT_EQ(ve->discarded_bytes, 24 + 24 * (c.head ? hc.max_segs : oc.max_segs));
    hb->disk.discarded_bytes += (double)ve->discarded_bytes;
    while (IXH_UPDT_B* u = ve->updt) {
      ve->updt = u->next;
      free(u->seg_tbl);
      free(u);
    }
    free(ve);
    EXPECT_EQ(ixhy_sync_btree(hb, 0), 0);
    ASSERT_EQ(h.Fin(), 0);

    r = h.Records()[Key(1)];
    EXPECT_EQ(r.seg_data, 5);
    EXPECT_EQ(r.obs_data, 5);
    int64_t moved = c.head ? r.data_loc : 0;
    if (c.head) {
      EXPECT_NE(r.data_loc, hoff);
      EXPECT_EQ(ixhy_rec_segno(&r), 6);
      EXPECT_FALSE(ixhy_rec_spare(&r));
    } else {
      EXPECT_EQ(r.data_loc, hoff);
      IXH_SEGCHUNK_D h2;
      ASSERT_EQ(DAPREAD(main, &h2, 24, hoff), 24);
      EXPECT_NE(h2.next, ooff);
      moved = h2.next;
    }
    IXH_SEGCHUNK_D m;
    ASSERT_EQ(DAPREAD(main, &m, 24, moved), 24);
    IXH_SEGCHUNK_D was = c.head ? hc : oc;
    EXPECT_EQ(m.max_segs, was.max_segs + 1);
    EXPECT_EQ(m.n_segs, was.n_segs + 1);
    EXPECT_EQ(m.next, was.next);
    EXPECT_EQ(m.low_segno, c.head ? 4 : 0);
    EXPECT_EQ(m.high_segno, c.head ? 6 : 2);
    ASSERT_EQ(h.Append(), 0);
    EXPECT_EQ(ixhy_validate_disk_segchunk(h.B(), main, moved), 1);
    ASSERT_EQ(h.Fin(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_GE(h.Hdr().discarded_bytes, 24 + 24 * was.max_segs);
    Counters(h);
    Sql sql;
    for (int rw : {1, 129, 513, 641, (int)row})
      sql.Exec("INSERT INTO t VALUES(" + std::to_string(rw) + ",1)");
    for (int rw : {257, 896}) sql.Exec("INSERT INTO t VALUES(" + std::to_string(rw) + ",2)");
    Compare(h, sql, 4, 896);
  }
}

// The disk validator reports each broken rule of a stored chunk as an
// assertion line and reads nothing past a count it cannot trust.
TEST(IxHyBuild, DiskChunkValidator) {
  Hy h(128, 384);
  ASSERT_EQ(h.Create(false), 0);
  for (hs_obsno_t r : {1, 129, 257}) ASSERT_EQ(h.Add(1, r), 0);
  ASSERT_EQ(h.Fin(), 0);
  IXHYBRID_BTDATA_D r = h.Records()[Key(1)];
  int64_t off = r.data_loc;
  ASSERT_EQ(h.Append(), 0);
  IXH_HEADER_B* hb = h.B();
  DA_IDX* main = &h.t.t.idx.pub;
  std::string good = h.t.t.idx.bytes;
  struct Case {
    const char* what;
    int64_t at;        // byte offset from the chunk
    int32_t value;     // written there (4 bytes)
    bool broken;
  } cases[] = {
      {"as stored", 0, 0, false},
      {"more entries than slots", 12, 9, true},
      {"a huge slot count", 8, 0x7fffffff, true},
      {"low segment not the first entry", 16, 1, true},
      {"entries out of order", 24 + 24, 0, true},
      {"a one-row entry with a stored offset", 24 + 16, 64, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    h.t.t.idx.bytes = good;
    if (c.broken) memcpy(&h.t.t.idx.bytes[(size_t)(off + c.at)], &c.value, 4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ixhy_validate_disk_segchunk(hb, main, off), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("ixhyupd") != std::string::npos, c.broken) << out;
  }
  h.t.t.idx.bytes = good;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ixhy_validate_disk_segchunk(hb, main, (int64_t)good.size() - 8), 1);  // past the end
  EXPECT_NE(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(h.Fin(), 0);
}

TEST(IxHyBuild, UpdateOfAValueTouchedBeforeFlushesFirst) {
  Hy h(16, 8);
  ASSERT_EQ(h.Create(false), 0);
  for (hs_obsno_t r = 1; r <= 8; r++) ASSERT_EQ(h.Add((uint32_t)(r % 2), r), 0);
  ASSERT_EQ(h.Fin(), 0);
  ASSERT_EQ(h.Append(), 0);
  ASSERT_EQ(h.Upd(0, 1, 2), 0);
  ASSERT_EQ(h.Upd(1, 0, 3), 0);  // 0 was touched by the first update
  ASSERT_EQ(h.Upd(1, 0, 2), 0);  // 1 took row 2 in this update
  ASSERT_EQ(h.Fin(), 0);
  Sql sql;
  for (hs_obsno_t r = 1; r <= 8; r++)
    sql.Exec("INSERT INTO t VALUES(" + std::to_string(r) + "," +
             std::to_string(r == 3 ? 0 : r % 2) + ")");
  Compare(h, sql, 2, 8);
  Counters(h);
}

// A row moved to another value and back, in one update (the second move
// flushes the first) and in two: on a unique index the old value comes
// back from its deleted form as a stored value, quietly.
TEST(IxHyBuild, UniqueRowMovedThereAndBack) {
  for (bool apart : {false, true}) {
    SCOPED_TRACE(apart ? "two updates" : "one update");
    Hy h(64, 3);
    ASSERT_EQ(h.Create(true), 0);
    for (hs_obsno_t r = 1; r <= 3; r++) ASSERT_EQ(h.Add((uint32_t)r, r), 0);
    ASSERT_EQ(h.Fin(), 0);
    testkit::CaptureStdout out;
    ASSERT_EQ(h.Append(), 0);
    ASSERT_EQ(h.Upd(2, 20, 2), 0);
    if (apart) {
      ASSERT_EQ(h.Fin(), 0);
      ASSERT_EQ(h.Append(), 0);
    }
    ASSERT_EQ(h.Upd(20, 2, 2), 0);
    ASSERT_EQ(h.Fin(), 0);
    EXPECT_EQ(out.Finish(), "");
    IXH_HEADER_D d = h.Hdr();
    EXPECT_EQ(d.dstate, (uint32_t)IXH_GOOD);
    EXPECT_EQ(d.n_values, 3);
    EXPECT_EQ(d.n_vdeletes, 1);  // 20 keeps its entry in deleted form
    auto recs = h.Records();
    EXPECT_EQ(ixhy_rec_type(&recs[Key(20)]), Bm_Deleted);
    EXPECT_EQ(recs[Key(2)].obs_data, 2);
    Sql sql;
    for (hs_obsno_t r = 1; r <= 3; r++)
      sql.Exec("INSERT INTO t VALUES(" + std::to_string(r) + "," + std::to_string(r) + ")");
    Compare(h, sql, 21, 3);
    Counters(h);
  }
}

// The unique-key check sees the rows an update moved and the rows a delete
// removed before the index is flushed.
TEST(IxHyBuild, UniqueFindSeesPendingUpdatesAndDeletes) {
  Hy h(64, 3);
  ASSERT_EQ(h.Create(true), 0);
  for (hs_obsno_t r = 1; r <= 3; r++) ASSERT_EQ(h.Add((uint32_t)r, r), 0);
  ASSERT_EQ(h.Fin(), 0);
  ASSERT_EQ(h.Append(), 0);
  ASSERT_EQ(h.Upd(2, 20, 2), 0);
  ASSERT_EQ(h.Del(3, 3), 0);
  struct Case {
    uint32_t value;
    hs_obsno_t row;
    hs_int32_t rc;
    hs_obsno_t holder;  // -1: not given
  } cases[] = {
      {20, 0, IXH_RC_TAKEN, 2}, {20, 2, 0, -1}, {20, 3, IXH_RC_TAKEN, 2},
      {2, 0, 0, -1},            {3, 1, 0, -1},  {1, 2, IXH_RC_TAKEN, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string k = Key(c.value);
    hs_obsno_t found = -1;
    EXPECT_EQ(h.sp.find(h.sp.ix_private, k.data(), c.row, &found), c.rc);
    EXPECT_EQ(found, c.holder);
  }
  ASSERT_EQ(h.Fin(), 0);
  Sql sql;
  sql.Exec("INSERT INTO t VALUES(1,1)");
  sql.Exec("INSERT INTO t VALUES(2,20)");
  Compare(h, sql, 21, 3);
  Counters(h);
}

// ------------------------------------------------------------ damaged files

// Bytes of a file changed in place.
void PokeU32(std::string& b, size_t off, uint32_t v) { memcpy(b.data() + off, &v, 4); }

// A hybrid index of 300 rows (values 1..30, ten rows each; unique: values
// 1..300) on segments of 128, with a value tree of several pages.
void BuildDamageFixture(Hy& h, bool unique) {
  ASSERT_EQ(h.Create(unique), 0);
  for (hs_obsno_t r = 1; r <= 300; r++)
    ASSERT_EQ(h.Add(unique ? (uint32_t)r : (uint32_t)(r % 30 + 1), r), 0);
  ASSERT_EQ(h.Fin(), 0);
}

// Where the value tree's meta record keeps its root (the first catalog
// entry) and its data length; where the main header keeps the value length.
const size_t kTreeRoot = 352, kTreeDataLen = 72, kValueLen = 16, kSegSize = 8;

// The answers of a damaged hybrid index to a WHERE on its column, to an
// append and to a unique lookup: a status, never a read of a page that is
// not a tree page nor an answer from records of the wrong length.
TEST(IxHyBuild, DamagedValueTreeAnswersAStatus) {
  struct Case {
    const char* what;
    bool unique;
    bool hbx;  // the change is in the value component (else the main one)
    size_t off;
    uint32_t value;
    hs_int32_t where;   // of the WHERE term (initseg), or of the read open
    hs_int32_t append;  // of the append open, or of the first add
  } cases[] = {
      {"value tree root on the translation table", false, true, kTreeRoot, 1, IXH_RC_SEGREAD,
       IXH_RC_SEGREAD},
      {"unique: value tree root on the translation table", true, true, kTreeRoot, 1,
       IXH_RC_SEGREAD, IXH_RC_SEGREAD},
      {"value tree data length 0", false, true, kTreeDataLen, 0, IXBT_RC_OPEN, IXBT_RC_OPEN},
      {"value tree data length 8 (a unique index's)", false, true, kTreeDataLen, 8, IXBT_RC_OPEN,
       IXBT_RC_OPEN},
      {"unique: value tree data length 24", true, true, kTreeDataLen, 24, IXBT_RC_OPEN,
       IXBT_RC_OPEN},
      {"value length 64 in the main header", false, false, kValueLen, 64, IX_RC_DAMAGED,
       IX_RC_DAMAGED},
      // Not the table's segment size: every bitmap would be sized after it.
      {"segment size 2^29 in the main header", false, false, kSegSize, 1u << 29, IX_RC_SEGSIZE,
       IX_RC_SEGSIZE},
      {"value length 65536 in the main header", true, false, kValueLen, 65536, IX_RC_DAMAGED,
       IX_RC_DAMAGED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Hy h(128, 300);
    ASSERT_NO_FATAL_FAILURE(BuildDamageFixture(h, c.unique));
    std::string& file = c.hbx ? h.t.hbx.bytes : h.t.t.idx.bytes;
    PokeU32(file, c.off, c.value);
    // The WHERE: value 5 holds rows 4, 34, ... (unique: row 5) in segment 0.
    hs_int32_t orc = 0;
    IX_INDEX_T* ix = h.t.Open(1, &orc);
    if (ix) {
      Rows rows;
      EXPECT_EQ(Seg(ix, Key(5), IX_EQ, 1, &rows), c.where);
      EXPECT_TRUE(rows.empty());
      ix_common_close(ix);
    } else {
      EXPECT_EQ(orc, c.where);
    }
    // The append (an add looks the value up in the tree) and the unique
    // lookup of the same value.
    h.t.t.xoe.numobs = 301;
    hs_int32_t arc = h.Append();
    if (arc != 0) {
      EXPECT_EQ(arc, c.append);
      continue;
    }
    hs_int32_t rc;
    if (c.unique) {
      hs_obsno_t found = -1;
      std::string k = Key(7);
      rc = h.sp.find(h.sp.ix_private, k.data(), 301, &found);
      EXPECT_EQ(found, -1);
    } else {
      rc = h.Add(5, 301);
      if (rc == 0) rc = h.Fin();
    }
    EXPECT_EQ(rc, c.append);
    if (h.sp.ix_private) h.Fin();
  }
}

// A chunk of a value's segment list whose entries are out of order (their
// two segments swapped on disk), met by an update that moves a row of
// another value into one of its segments: the update answers damaged.
// Before, the binary search missed the segment the chunk holds and the
// update added it a second time, as success.
TEST(IxHyBuild, UpdateMeetingAChunkOutOfOrderAnswersDamaged) {
  // Value 1 in segments 0, 1, 4 and 5 (one chunk); row 130 of value 2 in
  // segment 1.
  Hy h(128, 768);
  ASSERT_EQ(h.Create(false), 0);
  for (hs_obsno_t row : {1, 129, 513, 641}) ASSERT_EQ(h.Add(1, row), 0);
  ASSERT_EQ(h.Add(2, 130), 0);
  ASSERT_EQ(h.Fin(), 0);
  IXHYBRID_BTDATA_D r = h.Records()[Key(1)];
  ASSERT_EQ(r.seg_data, 4);
  std::string& file = h.t.t.idx.bytes;
  IXH_SEGCHUNK_D c;
  ASSERT_LE((size_t)r.data_loc + 24 + 4 * 24, file.size());
  memcpy(&c, file.data() + r.data_loc, 24);
  ASSERT_EQ(c.n_segs, 4);
  ASSERT_EQ(c.low_segno, 0);
  // The entries of segments 0 and 1 swapped: the search for segment 1
  // misses it.
  char* ents = file.data() + r.data_loc + 24;
  char tmp[24];
  memcpy(tmp, ents, 24);
  memmove(ents, ents + 24, 24);
  memcpy(ents + 24, tmp, 24);
  const std::string damaged = file.substr((size_t)r.data_loc, 24 + 4 * 24);
  ASSERT_EQ(h.Append(), 0);
  hs_int32_t rc = h.Upd(2, 1, 130);
  if (rc == 0) rc = h.Fin();
  EXPECT_EQ(rc, IX_RC_DAMAGED);
  if (h.sp.ix_private) h.Fin();
  // Nothing written into the chunk, and the record still points at it.
  EXPECT_EQ(file.substr((size_t)r.data_loc, 24 + 4 * 24), damaged) << "the chunk took segment 1 a second time";
}

// The main header's count of values against the value tree's: a count
// made huge, one more or one less gives no value list (before: an
// allocation of the count's size, a list with a slot never set, a list
// short of a value, each given as the answer).
TEST(IxHyBuild, ValueCountOtherThanTheTreesGivesNoList) {
  const size_t kNValues = 72;
  for (int64_t delta : {int64_t(0), int64_t(1), int64_t(-1), int64_t(0x70000000)}) {
    SCOPED_TRACE(delta);
    Hy h(128, 300);
    ASSERT_NO_FATAL_FAILURE(BuildDamageFixture(h, false));
    std::string& file = h.t.t.idx.bytes;
    int64_t nv;
    memcpy(&nv, file.data() + kNValues, 8);
    ASSERT_EQ(nv, 30);
    nv += delta;
    memcpy(file.data() + kNValues, &nv, 8);
    hs_int32_t orc = 0;
    IX_INDEX_T* ix = h.t.Open(1, &orc);
    ASSERT_NE(ix, nullptr) << orc;
    int64_t n = -1;
    int32_t vlen = -1;
    void* list = ix->fp.vallist(ix, 0, &n, &vlen);
    if (delta == 0) {
      EXPECT_NE(list, nullptr);
      EXPECT_EQ(n, 30);
      EXPECT_EQ(vlen, 4);
    } else {
      EXPECT_EQ(list, nullptr);
      EXPECT_EQ(n, 0);
    }
    free(list);
    ix_common_close(ix);
  }
}

}  // namespace hybld_test
