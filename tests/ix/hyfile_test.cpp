// The hybrid index file: the fixture written by gen_hybrid.py from the
// file layout (value records in their four forms, chains of chunks, stored
// bitmaps), damaged chains, the header checks, unique-index records, the
// segment ratio limit, open, refresh and close.
#include <gtest/gtest.h>

#include <cstdint>

#include "hytest.h"
#include "op.h"

namespace hyfile_test {

#include "hyfix.inc"

using namespace hytest;

IXHYBRID_BTDATA_D RecOf(const HyFixVal& v) {
  return IXHYBRID_BTDATA_D{v.data_loc, v.obs_data, v.seg_data, v.bits};
}
const HyFixVal& Fix(const char* key) {
  for (const HyFixVal& v : kHyVals)
    if (strcmp(v.key, key) == 0) return v;
  for (const HyFixVal& v : kHyBadVals)
    if (strcmp(v.key, key) == 0) return v;
  abort();
}

// The fixture's index in a table of 1280 rows.
struct FixTab : Tab {
  explicit FixTab(const unsigned char* main, size_t len) : Tab(kHyFixL, kHyFixS, 1280) {
    SetMain(std::string((const char*)main, len));
    std::vector<Value> vals;
    for (const HyFixVal& v : kHyVals)
      vals.push_back(Value{v.key, Rec(v.data_loc, v.obs_data, v.seg_data, v.bits)});
    BuildTree(vals);
  }
  FixTab() : FixTab(kHyMain, sizeof kHyMain) {}
  IXH_HEADER_D Header() {
    IXH_HEADER_D h;
    EXPECT_EQ(ixhy_rdhdr(&t.idx.pub, &h, 0), 0);
    return h;
  }
};

// Reads of the main component: their lengths.
std::vector<int32_t>& Reads() {
  static std::vector<int32_t> r;
  return r;
}
hs_int32_t CountingRead(DA_IDX* idx, void* buf, int32_t size, int64_t off, int32_t* n) {
  Reads().push_back(size);
  return ixtest::MemRead(idx, buf, size, off, n);
}

TEST(IxHyFile, FixtureHeaderAndLayout) {
  static_assert(sizeof(IXH_HEADER_D) == 536);
  FixTab f;
  IXH_HEADER_D h = f.Header();
  EXPECT_EQ(h.common.type, IX_HYBRID);
  EXPECT_EQ(h.common.segment_size, kHyFixS);
  EXPECT_EQ(h.n_segs, kHyFixNsegs);
  EXPECT_EQ(h.n_chunks, 5);
  EXPECT_EQ(h.n_segl_values, 2);
  EXPECT_EQ(h.n_values, 7);
  EXPECT_EQ(h.n_vdeletes, 1);
  EXPECT_EQ(h.subversion, 1);
  // The value records as the writer laid them out.
  IXHYBRID_BTDATA_D one = RecOf(Fix("aone"));
  EXPECT_TRUE(ixhy_rec_oneseg(&one));
  EXPECT_EQ(ixhy_rec_type(&one), Bm_One_Bit_Set);
  EXPECT_EQ(ixhy_rec_segno(&one), 1);
  IXHYBRID_BTDATA_D segl = RecOf(Fix("eseg"));
  EXPECT_FALSE(ixhy_rec_oneseg(&segl));
  EXPECT_TRUE(ixhy_rec_spare(&segl));
  EXPECT_EQ(ixhy_rec_segno(&segl), 8);
}

TEST(IxHyFile, SegmentListAscendingHeadLast) {
  FixTab f;
  IXH_HEADER_D h = f.Header();
  IXHYBRID_BTDATA_D rec = RecOf(Fix("eseg"));
  int32_t n = 0;
  IXH_ST_ENTRY_D* e = nullptr;
  ASSERT_EQ(ixhy_get_value_segl(&f.t.idx.pub, &h, &rec, &n, &e), 0);
  ASSERT_EQ(n, 5);
  const int32_t segs[] = {0, 2, 4, 5, 8};
  const int32_t types[] = {Bm_One_Bit_Set, Bm_Bit_List, Bm_Not_Compressed, Bm_One_Bit_Set,
                           Bm_Compression_1};
  for (int32_t i = 0; i < n; i++) {
    EXPECT_EQ(ixhy_ste_segno(&e[i]), segs[i]) << i;
    EXPECT_EQ(ixhy_ste_type(&e[i]), types[i]) << i;
  }
  EXPECT_EQ(e[0].data, 1);
  EXPECT_EQ(e[0].bm_offset, 0);
  EXPECT_EQ(e[1].data, 16);  // two row numbers
  free(e);
  // Too small an array is refused before anything is read.
  IXH_ST_ENTRY_D four[4];
  EXPECT_EQ(ixhy_get_value_segl_1(&f.t.idx.pub, &h, &rec, 4, four), IX_RC_NOMEM);
}

TEST(IxHyFile, SingleRowAndOneSegmentEntries) {
  FixTab f;
  IXH_HEADER_D h = f.Header();
  IXHYBRID_BTDATA_D one = RecOf(Fix("aone"));
  IXH_ST_ENTRY_D e;
  EXPECT_EQ(ixhy_get_value_ste(&f.t.idx.pub, &h, &one, 0, &e), -1);
  ASSERT_EQ(ixhy_get_value_ste(&f.t.idx.pub, &h, &one, 1, &e), 0);
  EXPECT_EQ(ixhy_ste_type(&e), Bm_One_Bit_Set);
  EXPECT_EQ(e.data, 140);
  EXPECT_EQ(e.bm_offset, 0);
  int32_t n = 0;
  IXH_ST_ENTRY_D* all = nullptr;
  ASSERT_EQ(ixhy_get_value_segl(&f.t.idx.pub, &h, &one, &n, &all), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(all[0].data, 140);
  EXPECT_EQ(ixhy_ste_segno(&all[0]), 1);
  free(all);
  IXHYBRID_BTDATA_D bnc = RecOf(Fix("bnc1"));
  ASSERT_EQ(ixhy_get_value_ste(&f.t.idx.pub, &h, &bnc, 2, &e), 0);
  EXPECT_EQ(ixhy_ste_type(&e), Bm_Not_Compressed);
  EXPECT_EQ(e.data, 16);
  EXPECT_EQ(e.bm_offset, bnc.data_loc);
  // A deleted value has no segment.
  IXHYBRID_BTDATA_D del = RecOf(Fix("fdel"));
  EXPECT_EQ(ixhy_get_value_ste(&f.t.idx.pub, &h, &del, 0, &e), -1);
}

TEST(IxHyFile, SegmentAndRowRanges) {
  FixTab f;
  IXH_HEADER_D h = f.Header();
  struct Case {
    const char* key;
    int32_t lows, highs;
    hs_obsno_t lowr, highr;
  };
  const Case cases[] = {
      {"aone", 1, 1, 140, 140}, {"bnc1", 2, 2, 260, 380}, {"ccp2", 3, 3, 385, 500},
      {"dbl3", 0, 0, 5, 128},   {"eseg", 0, 8, 1, 1100},  {"gtwo", 1, 3, 129, 393},
      {"hnin", 9, 9, 1280, 1280},
  };
  std::vector<uint32_t> bm(64);
  std::vector<char> cpr(256);
  for (const Case& c : cases) {
    IXHYBRID_BTDATA_D rec = RecOf(Fix(c.key));
    int32_t lo = -1, hi = -1;
    EXPECT_EQ(ixhy_get_value_segrange(&f.t.idx.pub, &h, &rec, &lo, &hi), 0) << c.key;
    EXPECT_EQ(lo, c.lows) << c.key;
    EXPECT_EQ(hi, c.highs) << c.key;
    hs_obsno_t lr = -1, hr = -1;
    EXPECT_EQ(ixhy_get_value_obsrange(&f.t.idx.pub, &h, &rec, cpr.data(), bm.data(), &lr, &hr), 0)
        << c.key;
    EXPECT_EQ(lr, c.lowr) << c.key;
    EXPECT_EQ(hr, c.highr) << c.key;
  }
}

// A miss is read from the entries around it: the chunk whose range it
// falls in or above (its header, then its entry table), and above that
// chunk the first entry of the chunk met before it.
TEST(IxHyFile, SegmentBetweenChunksReadsTheEntriesAroundIt) {
  FixTab f;
  IXH_HEADER_D h = f.Header();
  IXHYBRID_BTDATA_D rec = RecOf(Fix("eseg"));
  f.t.idx.pub.mt.readidx = CountingRead;
  IXH_ST_ENTRY_D e;
  // Chunks (newest first) 8 | 4 5 | 0 2.
  const struct {
    int32_t seg;
    std::vector<int32_t> reads;
  } cases[] = {
      {3, {24, 24, 24, 48, 24}},  // above the oldest chunk, below the middle one
      {6, {24, 24, 48, 24}},      // above the middle chunk, below the head
      {9, {24, 24}},              // above the head
      {1, {24, 24, 24, 48}},      // inside the oldest chunk
  };
  for (const auto& c : cases) {
    Reads().clear();
    EXPECT_EQ(ixhy_get_value_ste(&f.t.idx.pub, &h, &rec, c.seg, &e), -1) << c.seg;
    EXPECT_EQ(Reads(), c.reads) << "segment " << c.seg;
  }
  // Segment 8 is in the head: its header, then its entry table.
  Reads().clear();
  ASSERT_EQ(ixhy_get_value_ste(&f.t.idx.pub, &h, &rec, 8, &e), 0);
  EXPECT_EQ(Reads(), (std::vector<int32_t>{24, 24}));
  EXPECT_EQ(ixhy_ste_type(&e), Bm_Compression_1);
  // Segment 2: the oldest chunk after the two above it.
  ASSERT_EQ(ixhy_get_value_ste(&f.t.idx.pub, &h, &rec, 2, &e), 0);
  EXPECT_EQ(ixhy_ste_type(&e), Bm_Bit_List);
}

TEST(IxHyFile, DamagedChainsEndWithAStatus) {
  FixTab f(kHyBad, sizeof kHyBad);
  IXH_HEADER_D h = f.Header();
  struct Case {
    const char* key;
    hs_int32_t segl;
    int32_t probe;  // a segment whose lookup meets the damage
    hs_int32_t ste;
  };
  const Case cases[] = {
      {"cycl", IX_RC_DAMAGED, 0, IX_RC_DAMAGED},
      {"zero", IX_RC_DAMAGED, 1, IX_RC_DAMAGED},
      {"over", IX_RC_DAMAGED, 2, 0},  // the head is sound; only the count is off
      {"fewr", IX_RC_DAMAGED, 6, 0},
      {"past", IX_RC_SHORT, 0, IX_RC_SHORT},
  };
  for (const Case& c : cases) {
    IXHYBRID_BTDATA_D rec = RecOf(Fix(c.key));
    // Exactly seg_data entries, with guards on both sides.
    std::vector<IXH_ST_ENTRY_D> arr((size_t)rec.seg_data + 2);
    IXH_ST_ENTRY_D guard;
    memset(&guard, 0xA5, sizeof guard);
    arr.front() = guard;
    arr.back() = guard;
    EXPECT_EQ(ixhy_get_value_segl_1(&f.t.idx.pub, &h, &rec, rec.seg_data, arr.data() + 1),
              c.segl)
        << c.key;
    EXPECT_EQ(memcmp(&arr.front(), &guard, sizeof guard), 0) << c.key;
    EXPECT_EQ(memcmp(&arr.back(), &guard, sizeof guard), 0) << c.key;
    int32_t n = -1;
    IXH_ST_ENTRY_D* all = (IXH_ST_ENTRY_D*)&guard;
    EXPECT_EQ(ixhy_get_value_segl(&f.t.idx.pub, &h, &rec, &n, &all), c.segl) << c.key;
    EXPECT_EQ(all, nullptr);
    EXPECT_EQ(n, 0);
    IXH_ST_ENTRY_D e;
    EXPECT_EQ(ixhy_get_value_ste(&f.t.idx.pub, &h, &rec, c.probe, &e), c.ste) << c.key;
  }
  int32_t lo, hi;
  IXHYBRID_BTDATA_D cyc = RecOf(Fix("cycl"));
  EXPECT_EQ(ixhy_get_value_segrange(&f.t.idx.pub, &h, &cyc, &lo, &hi), IX_RC_DAMAGED);
  IXHYBRID_BTDATA_D zero = RecOf(Fix("zero"));
  EXPECT_EQ(ixhy_get_value_segrange(&f.t.idx.pub, &h, &zero, &lo, &hi), IX_RC_DAMAGED);
  // A segment-list record whose counts no writer makes.
  IXHYBRID_BTDATA_D wild = cyc;
  wild.seg_data = -3;
  IXH_ST_ENTRY_D e;
  EXPECT_EQ(ixhy_get_value_ste(&f.t.idx.pub, &h, &wild, 0, &e), IX_RC_DAMAGED);
  wild.seg_data = INT32_MAX;
  int32_t n = 0;
  IXH_ST_ENTRY_D* all = nullptr;
  EXPECT_EQ(ixhy_get_value_segl(&f.t.idx.pub, &h, &wild, &n, &all), IX_RC_DAMAGED);
  // The largest count a segment list may have, far more entries than the
  // file holds: damaged, before any table of that size is made (the fuzzer
  // found it as a 3 GB allocation).
  wild.seg_data = (int32_t)IXH_MAXSEGNO + 1;
  EXPECT_EQ(ixhy_get_value_segl(&f.t.idx.pub, &h, &wild, &n, &all), IX_RC_DAMAGED);
  EXPECT_EQ(all, nullptr);
}

// Chunks of "eseg" (segments 0 2 | 4 5 | 8, newest first) whose headers or
// entries say other than the chain holds.  A lookup that meets one answers
// damaged: neither a miss nor a narrower row range given as success.
TEST(IxHyFile, ChunksThatContradictTheirEntriesAnswerDamaged) {
  IXHYBRID_BTDATA_D rec = RecOf(Fix("eseg"));
  std::string good((const char*)kHyMain, sizeof kHyMain);
  // The chain's chunk offsets, newest first.
  std::vector<int64_t> at;
  for (int64_t off = rec.data_loc; off != 0;) {
    IXH_SEGCHUNK_D c;
    ASSERT_LE(off + 24, (int64_t)good.size());
    memcpy(&c, good.data() + off, sizeof c);
    at.push_back(off);
    off = c.next;
  }
  ASSERT_EQ(at.size(), 3u);
  struct Case {
    const char* what;
    int chunk;   // 0 the head, 2 the oldest
    void (*damage)(IXH_SEGCHUNK_D* c, IXH_ST_ENTRY_D* t);
    int32_t probe;  // a segment whose lookup meets the damage
  };
  const Case cases[] = {
      {"oldest chunk's entries swapped", 2,
       [](IXH_SEGCHUNK_D*, IXH_ST_ENTRY_D* t) { std::swap(t[0], t[1]); }, 0},
      {"head chunk's header names segment 7", 0,
       [](IXH_SEGCHUNK_D* c, IXH_ST_ENTRY_D*) { c->low_segno = c->high_segno = 7; }, 7},
      {"middle chunk counts one entry", 1, [](IXH_SEGCHUNK_D* c, IXH_ST_ENTRY_D*) { c->n_segs = 1; },
       5},
      {"oldest chunk's two entries in one segment", 2,
       [](IXH_SEGCHUNK_D* c, IXH_ST_ENTRY_D*) { c->high_segno = c->low_segno; }, 0},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    char* p = bad.data() + at[(size_t)c.chunk];
    IXH_SEGCHUNK_D ch;
    memcpy(&ch, p, sizeof ch);
    std::vector<IXH_ST_ENTRY_D> t((size_t)ch.n_segs);
    memcpy(t.data(), p + 24, t.size() * sizeof t[0]);
    c.damage(&ch, t.data());
    memcpy(p, &ch, sizeof ch);
    memcpy(p + 24, t.data(), t.size() * sizeof t[0]);
    FixTab f((const unsigned char*)bad.data(), bad.size());
    IXH_HEADER_D h = f.Header();
    int32_t lo = -1, hi = -1;
    EXPECT_EQ(ixhy_get_value_segrange(&f.t.idx.pub, &h, &rec, &lo, &hi), IX_RC_DAMAGED)
        << c.what << ": segments " << lo << "-" << hi;
    IXH_ST_ENTRY_D e;
    EXPECT_EQ(ixhy_get_value_ste(&f.t.idx.pub, &h, &rec, c.probe, &e), IX_RC_DAMAGED) << c.what;
    IXH_SEGCUR_R cur{};
    ixhy_segcur_init(&cur, &rec);
    EXPECT_EQ(ixhy_segcur_ste(&f.t.idx.pub, &h, &cur, c.probe, &e), IX_RC_DAMAGED) << c.what;
    ixhy_segcur_done(&cur);
    int32_t n = 0;
    IXH_ST_ENTRY_D* all = nullptr;
    EXPECT_EQ(ixhy_get_value_segl(&f.t.idx.pub, &h, &rec, &n, &all), IX_RC_DAMAGED) << c.what;
    EXPECT_EQ(all, nullptr);
  }
}

// Chunks of "eseg" whose headers say other than their entries where a
// lookup of a segment the value has no rows in would end: a miss is
// answered only when the entries around it prove it, else damaged (before,
// each of these answered "no rows" as success, though for the first two
// the value has rows in the segment asked).
TEST(IxHyFile, AMissIsProvenByTheEntriesAroundIt) {
  IXHYBRID_BTDATA_D rec = RecOf(Fix("eseg"));
  std::string good((const char*)kHyMain, sizeof kHyMain);
  std::vector<int64_t> at;
  for (int64_t off = rec.data_loc; off != 0;) {
    IXH_SEGCHUNK_D c;
    ASSERT_LE(off + 24, (int64_t)good.size());
    memcpy(&c, good.data() + off, sizeof c);
    at.push_back(off);
    off = c.next;
  }
  ASSERT_EQ(at.size(), 3u);  // 8 | 4 5 | 0 2
  struct Case {
    const char* what;
    int chunk;
    void (*damage)(IXH_SEGCHUNK_D* c);
    int32_t probe;
  };
  const Case cases[] = {
      {"middle chunk's header says 3-4 (its entries 4, 5)", 1,
       [](IXH_SEGCHUNK_D* c) {
         c->low_segno = 3;
         c->high_segno = 4;
       },
       5},
      {"head chunk's header says 9 (its entry 8)", 0,
       [](IXH_SEGCHUNK_D* c) { c->low_segno = c->high_segno = 9; }, 8},
      {"oldest chunk's header says 1-2 (its entries 0, 2)", 2,
       [](IXH_SEGCHUNK_D* c) { c->low_segno = 1; }, 0},
      {"the chain ends after the middle chunk", 1, [](IXH_SEGCHUNK_D* c) { c->next = 0; }, 3},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    IXH_SEGCHUNK_D ch;
    memcpy(&ch, bad.data() + at[(size_t)c.chunk], sizeof ch);
    c.damage(&ch);
    memcpy(bad.data() + at[(size_t)c.chunk], &ch, sizeof ch);
    FixTab f((const unsigned char*)bad.data(), bad.size());
    IXH_HEADER_D h = f.Header();
    IXH_ST_ENTRY_D e;
    EXPECT_EQ(ixhy_get_value_ste(&f.t.idx.pub, &h, &rec, c.probe, &e), IX_RC_DAMAGED) << c.what;
    // The cursor, asked first for a segment it finds, then for the probe.
    for (bool warm : {false, true}) {
      IXH_SEGCUR_R cur{};
      ixhy_segcur_init(&cur, &rec);
      if (warm) (void)ixhy_segcur_ste(&f.t.idx.pub, &h, &cur, 8, &e);
      EXPECT_EQ(ixhy_segcur_ste(&f.t.idx.pub, &h, &cur, c.probe, &e), IX_RC_DAMAGED)
          << c.what << (warm ? " (cursor warm)" : "");
      ixhy_segcur_done(&cur);
    }
  }
  // The sound chain answers the same probes' neighbours as misses, through
  // both readers, and a cursor asked twice reads each chunk's entries once.
  FixTab f;
  IXH_HEADER_D h = f.Header();
  IXH_SEGCUR_R cur{};
  ixhy_segcur_init(&cur, &rec);
  IXH_ST_ENTRY_D e;
  for (int32_t seg : {1, 3, 6, 7, 9}) {
    EXPECT_EQ(ixhy_get_value_ste(&f.t.idx.pub, &h, &rec, seg, &e), -1) << seg;
    EXPECT_EQ(ixhy_segcur_ste(&f.t.idx.pub, &h, &cur, seg, &e), -1) << seg;
  }
  f.t.idx.pub.mt.readidx = CountingRead;
  Reads().clear();
  for (int32_t seg : {1, 3, 6, 7, 9}) EXPECT_EQ(ixhy_segcur_ste(&f.t.idx.pub, &h, &cur, seg, &e), -1);
  for (int32_t len : Reads()) EXPECT_EQ(len, 48) << "only a reload of a chunk's two entries";
  EXPECT_LE(Reads().size(), 2u);
  ixhy_segcur_done(&cur);
}

TEST(IxHyFile, HeaderStates) {
  struct Case {
    int32_t version;
    uint32_t dstate;
    uint32_t options;
    hs_int32_t want;
  };
  const Case cases[] = {
      {1, IXH_GOOD, 0, 0},
      {2, IXH_GOOD, 0, IXH_RC_VERSION},
      {0, IXH_GOOD, 0, IXH_RC_VERSION},
      {1, IXH_PARTIAL_REPAIR, 0, IXH_RC_REPAIR},
      {1, IXH_FULL_REPAIR, 0, IXH_RC_REPAIR},
      {1, IXH_PARTIAL_REPAIR, IXH_OPT_REPAIR, 0},
      {1, IXH_FULL_REPAIR, IXH_OPT_REPAIR, 0},
      {1, IXH_CANNOT_BE_REPAIRED, 0, IXH_RC_CANNOT},
      {1, IXH_CANNOT_BE_REPAIRED, IXH_OPT_REPAIR, IXH_RC_CANNOT},
      {1, 9, 0, IXH_RC_CANNOT},
      {1, IXH_GOOD, IXH_OPT_REPAIR, IX_RC_FAIL},
  };
  for (const Case& c : cases) {
    Tab t(4, 64, 10);
    Writer w(64, 4);
    t.SetMain(w.Finish(10, c.dstate, c.version));
    t.BuildTree({});
    IXH_HEADER_D h;
    EXPECT_EQ(ixhy_rdhdr(&t.t.idx.pub, &h, c.options), c.want)
        << c.version << "/" << c.dstate << "/" << c.options;
    // A read open never accepts a repair state.
    hs_int32_t rc = 0;
    IX_INDEX_T* ix = t.Open(2, &rc);
    if (c.options == 0) {
      EXPECT_EQ(rc, c.want) << c.version << "/" << c.dstate;
    }
    if (ix) {
      EXPECT_EQ(ix_common_close(ix), 0);
    }
  }
  // A file shorter than the header.
  Tab t(4, 64, 10);
  t.SetMain(std::string(100, '\0'));
  IXH_HEADER_D h;
  EXPECT_EQ(ixhy_rdhdr(&t.t.idx.pub, &h, 0), IX_RC_SHORT);
}

TEST(IxHyFile, UniqueRecords) {
  struct Case {
    int64_t obs;
    int32_t type, segno;
  };
  const Case cases[] = {{0, Bm_Deleted, 0}, {1, Bm_One_Bit_Set, 0}, {10, Bm_One_Bit_Set, 0},
                        {11, Bm_One_Bit_Set, 1}, {25, Bm_One_Bit_Set, 2}};
  for (const Case& c : cases) {
    IXHYBRID_UNIQ_BTDATA_D u{c.obs};
    IXHYBRID_BTDATA_D r;
    memset(&r, 0x5A, sizeof r);
    EXPECT_EQ(ixhy_convert_uniq_btdata(&u, 10, &r), c.segno) << c.obs;
    EXPECT_EQ(ixhy_rec_type(&r), c.type) << c.obs;
    EXPECT_EQ(ixhy_rec_segno(&r), c.segno) << c.obs;
    EXPECT_EQ(ixhy_rec_oneseg(&r), c.obs != 0) << c.obs;
    EXPECT_EQ(r.obs_data, c.obs);
    EXPECT_EQ(r.data_loc, 0);
    EXPECT_EQ(r.seg_data, 0);
  }
}

TEST(IxHyFile, SegmentRatioLimit) {
  char* saved = opgtgbl();
  std::vector<char> opts((size_t)optini1());
  ASSERT_EQ(optini2(opts.data()), 0);
  ASSERT_EQ(optini3(opts.data()), 0);
  int32_t v = 40;
  ASSERT_EQ(opsetop(opts.data(), "MAXSEGRATIO", &v, 4), 0);
  opstgbl(opts.data());
  EXPECT_EQ(ixhy_segratio_limit(-1), 40);
  EXPECT_EQ(ixhy_segratio_limit(30), 30);
  EXPECT_EQ(ixhy_segratio_limit(-5), 0);
  EXPECT_EQ(ixhy_segratio_limit(0), 0);
  opstgbl(nullptr);
  EXPECT_EQ(ixhy_segratio_limit(-1), 75);
  EXPECT_EQ(ixhy_segratio_limit(-5), 0);
  // The open takes the table's ratio.
  {
    FixTab f;
    f.t.fid.maxsegratio = 12;
    IX_INDEX_T* ix = f.Open();
    ASSERT_NE(ix, nullptr);
    EXPECT_EQ(Hr(ix)->max_seg_ratio, 12);
    EXPECT_EQ(ix_common_close(ix), 0);
  }
  opstgbl(saved);
}

TEST(IxHyFile, OpenSlotsAndClose) {
  FixTab f;
  ixtest::Log().clear();
  IX_INDEX_T* ix = f.Open(3);
  ASSERT_NE(ix, nullptr);
  EXPECT_TRUE(ixtest::Logged("open 12"));  // the value component, read only
  IXH_HEADER_R* hr = Hr(ix);
  EXPECT_EQ(hr->max_threads, 3);
  EXPECT_EQ(hr->bitmap_size, 16);
  EXPECT_EQ(hr->max_glob_obsno, 0);
  for (int32_t i = 0; i < 3; i++) EXPECT_EQ(hr->db_ptr_ptr[i], nullptr);
  EXPECT_EQ(ix->fp.initseg, ixhyseg);
  EXPECT_EQ(ix->fp.preevallist, ixhypreevallist);
  EXPECT_EQ(f.t.idx.pub.refreshcb, ixhy_refresh);
  EXPECT_EQ(ix_common_close(ix), 0);
  EXPECT_EQ(f.t.idx.closed, DA_IDXIGNORE);
  EXPECT_EQ(f.hbx.closed, DA_IDXIGNORE);
  // Without the segment slots.
  IX_INDEX_T* ns = nullptr;
  ASSERT_EQ(ixopen(&f.t.fid, &f.name, IX_OO_NOSEG, 2, nullptr, &ns), 0);
  EXPECT_EQ(ns->fp.initseg, ix_default_initseg);
  EXPECT_EQ(ns->fp.preseg, ix_default_preseg);
  EXPECT_EQ(ix_common_close(ns), 0);
  // At least one thread slot.
  IX_INDEX_T* z = f.Open(0);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(Hr(z)->max_threads, 1);
  EXPECT_EQ(ix_common_close(z), 0);
}

TEST(IxHyFile, RefreshForAllThreadsLeavesTheirTreesAlone) {
  FixTab f;
  IX_INDEX_T* ix = f.Open(3);
  ASSERT_NE(ix, nullptr);
  Rows r;
  ASSERT_EQ(Seg(ix, "aone", IX_EQ, 129, &r, 1), 0);
  ASSERT_EQ(Seg(ix, "aone", IX_EQ, 129, &r, 2), 0);
  EXPECT_EQ(r, (Rows{140}));
  IXH_HEADER_R* hr = Hr(ix);
  // Every thread: nothing of the value component is read now.
  f.hbxreads = 0;
  f.t.idx.pub.thrno = -1;
  ASSERT_EQ(f.t.idx.pub.refreshcb(&f.t.idx.pub, nullptr), 0);
  EXPECT_EQ(f.hbxreads, 0);
  EXPECT_TRUE(hr->is_updated.load());
  for (int32_t i = 0; i < 3; i++) EXPECT_EQ(hr->stale[i].load(), 1);
  // Each thread rereads its own tree before its next walk.
  r.clear();
  ASSERT_EQ(Seg(ix, "eseg", IX_EQ, 513, &r, 1), 0);
  EXPECT_GT(f.hbxreads, 0);
  EXPECT_EQ(hr->stale[1].load(), 0);
  EXPECT_EQ(hr->stale[2].load(), 1);
  EXPECT_EQ(r, (Rows{513, 600, 640}));
  // One thread: that thread's tree at once; the others' (thread 1 had
  // just reread its own) before their next walk, since no later refresh
  // tells them of this change.
  f.hbxreads = 0;
  f.t.idx.pub.thrno = 2;
  ASSERT_EQ(f.t.idx.pub.refreshcb(&f.t.idx.pub, nullptr), 0);
  EXPECT_GT(f.hbxreads, 0);
  EXPECT_EQ(hr->stale[2].load(), 0);
  EXPECT_EQ(hr->stale[1].load(), 1);
  EXPECT_EQ(hr->stale[0].load(), 1);
  r.clear();
  ASSERT_EQ(Seg(ix, "eseg", IX_EQ, 513, &r, 1), 0);
  EXPECT_EQ(hr->stale[1].load(), 0);
  EXPECT_EQ(r, (Rows{513, 600, 640}));
  // Thread 0 shares its slot with the slot-0 users: left stale for them.
  f.t.idx.pub.thrno = 0;
  ASSERT_EQ(f.t.idx.pub.refreshcb(&f.t.idx.pub, nullptr), 0);
  for (int32_t i = 0; i < 3; i++) EXPECT_EQ(hr->stale[i].load(), 1);
  // A refresh that finds a repair state fails.
  uint32_t two = IXH_FULL_REPAIR;
  memcpy(f.t.idx.bytes.data() + offsetof(IXH_HEADER_D, dstate), &two, 4);
  f.t.idx.pub.thrno = -1;
  EXPECT_EQ(f.t.idx.pub.refreshcb(&f.t.idx.pub, nullptr), IXH_RC_REPAIR);
  EXPECT_EQ(ix_common_close(ix), 0);
}

}  // namespace hyfile_test
