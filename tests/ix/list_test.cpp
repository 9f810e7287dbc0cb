// Row lists: the list algebra against an independent model (std::set of
// row numbers), the cursor, counting, masking, NOT over a segment, the
// removal of deleted rows and segments loaded from their stored forms.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "dadmp.h"
#include "ixtest.h"

namespace list_test {

using namespace ixtest;

typedef std::set<hs_obsno_t> Rows;

struct ListPtr {
  ix_list_t l = nullptr;
  ListPtr() { EXPECT_EQ(ixgetl(&l), 0); }
  ~ListPtr() { ixfreel(l); }
  operator ix_list_t() const { return l; }
};

void Fill(ix_list_t l, const Rows& rows, hs_obsno_t S) {
  for (hs_obsno_t r : rows) ASSERT_EQ(ixadnum(l, r, S), 0) << r;
}

// Every row from the start, read in batches of `batch`.
Rows ReadAll(ix_list_t l, int32_t batch) {
  Rows out;
  ixrwndl(l);
  std::vector<hs_obsno_t> buf((size_t)batch);
  for (int guard = 0; guard < 1000000; guard++) {
    int32_t n = batch;
    int rc = ixrtrve(l, buf.data(), &n);
    if (rc == 1) {
      EXPECT_EQ(n, 0);
      break;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_GT(n, 0);
    for (int32_t i = 0; i < n; i++) {
      EXPECT_TRUE(out.empty() || buf[(size_t)i] > *out.rbegin()) << "rows out of order";
      out.insert(buf[(size_t)i]);
    }
  }
  return out;
}

int64_t Count(ix_list_t l) {
  int64_t n = -1;
  EXPECT_EQ(ixcntl(l, &n), 0);
  return n;
}

Rows Random(std::mt19937_64& g, hs_obsno_t maxrow, double density, hs_obsno_t S,
            const std::set<int64_t>& skipsegs) {
  Rows r;
  std::bernoulli_distribution pick(density);
  for (hs_obsno_t i = 1; i <= maxrow; i++)
    if (!skipsegs.count((i - 1) / S) && pick(g)) r.insert(i);
  return r;
}

Rows Apply(const Rows& a, const Rows& b, int op) {
  Rows out;
  if (op == IX_AND) {
    for (auto r : a)
      if (b.count(r)) out.insert(r);
  } else if (op == IX_OR) {
    out = a;
    out.insert(b.begin(), b.end());
  } else {
    for (auto r : a)
      if (!b.count(r)) out.insert(r);
    for (auto r : b)
      if (!a.count(r)) out.insert(r);
  }
  return out;
}

// AND, OR and XOR of random row sets, into a fresh list and in place into
// either operand, with segment sizes that fill the last word (1024) and
// that leave bits over in it (1000); read back in small batches and
// counted.
TEST(IxList, AlgebraMatchesModel) {
  std::mt19937_64 g(24);
  enum { FRESH, INTO1, INTO2 };
  for (hs_obsno_t S : {1024, 1000}) {
    for (int op : {IX_AND, IX_OR, IX_XOR}) {
      for (int where : {FRESH, INTO1, INTO2}) {
        for (double density : {0.002, 0.3, 0.97}) {
          SCOPED_TRACE(testing::Message() << "S=" << S << " op=" << op << " where=" << where
                                          << " density=" << density);
          hs_obsno_t maxrow = 6 * S - 17;
          Rows a = Random(g, maxrow, density, S, {1});
          Rows b = Random(g, maxrow, density, S, {3});
          ListPtr la, lb, lr;
          Fill(la, a, S);
          Fill(lb, b, S);
          ix_list_t result = where == FRESH ? lr.l : where == INTO1 ? la.l : lb.l;
          ASSERT_EQ(ixop(la, lb, result, op), 0);
          Rows want = Apply(a, b, op);
          EXPECT_EQ(ReadAll(result, 7), want);
          EXPECT_EQ(Count(result), (int64_t)want.size());
          EXPECT_EQ(result->seg_size, S);
          if (where == FRESH) {  // the operands are untouched
            EXPECT_EQ(ReadAll(la, 64), a);
            EXPECT_EQ(ReadAll(lb, 64), b);
          }
        }
      }
    }
  }
}

TEST(IxList, AlgebraSegmentRules) {
  const hs_obsno_t S = 1024;
  {  // AND of {1, 2049} and {1025, 2049} keeps only 2049
    ListPtr a, b, r;
    Fill(a, {1, 2049}, S);
    Fill(b, {1025, 2049}, S);
    ASSERT_EQ(ixop(a, b, r, IX_AND), 0);
    EXPECT_EQ(ReadAll(r, 8), Rows({2049}));
    ASSERT_NE(r.l->head.next, nullptr);
    EXPECT_EQ(r.l->head.next->disk.base, 2049);
    EXPECT_EQ(r.l->head.next->next, nullptr);
  }
  {  // an AND without a common row in a segment drops that segment
    ListPtr a, b, r;
    Fill(a, {5, 2050}, S);
    Fill(b, {6, 2050}, S);
    ASSERT_EQ(ixop(a, b, r, IX_AND), 0);
    EXPECT_EQ(r.l->head.next->disk.base, 2049);
    EXPECT_EQ(r.l->head.next->next, nullptr);
  }
  {  // XOR of two equal lists keeps every segment, all zero
    ListPtr a, b, r;
    Fill(a, {3, 1500, 5000}, S);
    Fill(b, {3, 1500, 5000}, S);
    ASSERT_EQ(ixop(a, b, r, IX_XOR), 0);
    EXPECT_EQ(ixhasl(r), 1);
    int segs = 0;
    for (auto* s = r.l->head.next; s; s = s->next) segs++;
    EXPECT_EQ(segs, 3);
    EXPECT_EQ(Count(r), 0);
    int32_t n = 4;
    hs_obsno_t rows[4];
    ixrwndl(r);
    EXPECT_EQ(ixrtrve(r, rows, &n), 1);
    EXPECT_EQ(n, 0);
  }
  {  // differing segment sizes, a bad operation, null lists
    ListPtr a, b, r;
    Fill(a, {1}, 1024);
    Fill(b, {1}, 2048);
    EXPECT_EQ(ixop(a, b, r, IX_OR), 1);
    ListPtr c;
    Fill(c, {9}, 1024);
    EXPECT_EQ(ixop(a, c, r, 7), 1);
    EXPECT_EQ(ixop(nullptr, c, r, IX_OR), 1);
  }
  {  // empty with non-empty: the segment size is shared, AND is empty
    ListPtr a, b, r;
    Fill(b, {70}, 1000);
    ASSERT_EQ(ixop(a, b, r, IX_AND), 0);
    EXPECT_EQ(a.l->seg_size, 1000);
    EXPECT_EQ(ixhasl(r), 0);
    ASSERT_EQ(ixop(a, b, r, IX_OR), 0);
    EXPECT_EQ(ReadAll(r, 3), Rows({70}));
  }
}

TEST(IxList, RetrieveInBatches) {
  ListPtr l;
  Fill(l, {5, 6, 7, 40}, 1024);
  ixrwndl(l);
  hs_obsno_t rows[3];
  int32_t n = 3;
  EXPECT_EQ(ixrtrve(l, rows, &n), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::vector<hs_obsno_t>(rows, rows + 3), (std::vector<hs_obsno_t>{5, 6, 7}));
  n = 3;
  EXPECT_EQ(ixrtrve(l, rows, &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(rows[0], 40);
  n = 3;
  EXPECT_EQ(ixrtrve(l, rows, &n), 1);
  EXPECT_EQ(n, 0);
}

// Batches that end on the last bit of a word, of a segment and of the
// list, over rows at word and segment edges.
TEST(IxList, RetrieveAtEdges) {
  Rows rows = {1, 32, 33, 64, 1000, 1001, 1024, 1025, 2048, 2049, 5000};
  for (int32_t batch = 1; batch <= 12; batch++) {
    ListPtr l;
    Fill(l, rows, 1024);
    EXPECT_EQ(ReadAll(l, batch), rows) << batch;
  }
  ListPtr l;
  Fill(l, {1025}, 1024);  // row 1025 is the top bit of word 0 of segment 1025
  EXPECT_EQ(l.l->head.next->disk.base, 1025);
  EXPECT_EQ(l.l->head.next->bitmap[0], 0x80000000u);
}

TEST(IxList, AddAndIdentity) {
  {  // a differing segment size sets the bit, in the list's own segments
    ListPtr l;
    ASSERT_EQ(ixadnum(l, 10, 1024), 0);
    EXPECT_EQ(ixadnum(l, 1500, 2048), 1);
    EXPECT_EQ(ReadAll(l, 5), Rows({10, 1500}));
    EXPECT_EQ(l.l->seg_size, 1024);
  }
  EXPECT_EQ(ixadnum(nullptr, 1, 1024), 1);
  {  // a whole segment, with S leaving bits over in the last word
    for (hs_obsno_t S : {1024, 1000}) {
      ListPtr l;
      ASSERT_EQ(ixidntl(l, S + 1, S, S), 0);
      EXPECT_EQ(Count(l), S);
      Rows got = ReadAll(l, 100);
      EXPECT_EQ(*got.begin(), S + 1);
      EXPECT_EQ(*got.rbegin(), 2 * S);
    }
  }
  {  // a run inside a segment
    ListPtr l;
    ASSERT_EQ(ixidntl(l, 30, 5, 1024), 0);
    EXPECT_EQ(ReadAll(l, 2), Rows({30, 31, 32, 33, 34}));
  }
}

TEST(IxList, Mask) {
  struct Case {
    hs_obsno_t S, first, n;
    int rc;
  } cases[] = {
      {1024, 1, 0, 0},      {1024, 3, 5, 0},     {1024, 30, 40, 0},   {1024, 1, 1024, 0},
      {1024, 1000, 25, 0},  {1024, 1000, 26, 1}, {1000, 990, 11, 0},  {1000, 990, 12, 1},
      {1000, 1001, 1000, 0}, {1000, 1500, 501, 0}, {1000, 1993, 8, 0}, {1024, 3000, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "S=" << c.S << " first=" << c.first << " n=" << c.n);
    Rows all;
    for (hs_obsno_t r = 1; r <= 2 * c.S; r++) all.insert(r);
    ListPtr l;
    Fill(l, all, c.S);
    EXPECT_EQ(ixmaskl(l, c.first, c.n, c.S), c.rc);
    if (c.first > 2 * c.S) continue;
    hs_obsno_t segend = ((c.first - 1) / c.S + 1) * c.S;
    Rows want;
    for (auto r : all)
      if (r < c.first || r >= c.first + c.n || r > segend) want.insert(r);
    EXPECT_EQ(ReadAll(l, 50), want);
  }
  EXPECT_EQ(ixmaskl(nullptr, 1, 1, 1024), 1);
  ListPtr empty;
  EXPECT_EQ(ixmaskl(empty, 1, 5, 1024), 0);
}

// NOT of one segment: exactly the rows of the segment inside the table
// that the operand lacks.
TEST(IxList, NotOfSegment) {
  std::mt19937_64 g(7);
  struct Case {
    hs_obsno_t S;
    int64_t segno;
    hs_obsno_t numobs;
  } cases[] = {{1024, 0, 1000}, {1024, 0, 1024}, {1024, 2, 2100}, {1000, 1, 1500},
               {1000, 1, 1993}, {1000, 0, 1},    {1000, 3, 4000}, {1024, 1, 5000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "S=" << c.S << " seg=" << c.segno << " n=" << c.numobs);
    hs_obsno_t base = c.S * c.segno + 1;
    Rows op;
    std::bernoulli_distribution pick(0.4);
    for (hs_obsno_t r = base; r < base + c.S && r <= c.numobs; r++)
      if (pick(g)) op.insert(r);
    ListPtr l;
    Fill(l, op, c.S);
    ASSERT_EQ(ixunary(l, l, IX_NOT, c.segno, c.S, c.numobs), 0);
    Rows want;
    for (hs_obsno_t r = base; r < base + c.S && r <= c.numobs; r++)
      if (!op.count(r)) want.insert(r);
    EXPECT_EQ(ReadAll(l, 9), want);
    EXPECT_EQ(Count(l), (int64_t)want.size());
  }
  {  // an empty operand: every row of the segment in the table
    ListPtr l;
    ASSERT_EQ(ixunary(l, l, IX_NOT, 0, 1024, 1000), 0);
    Rows got = ReadAll(l, 100);
    EXPECT_EQ(got.size(), 1000u);
    EXPECT_EQ(*got.rbegin(), 1000);
  }
  ListPtr l;
  EXPECT_EQ(ixunary(l, l, IX_AND, 0, 1024, 10), 1);
  EXPECT_EQ(ixunary(nullptr, l, IX_NOT, 0, 1024, 10), 1);
}

TEST(IxList, ClearAndFree) {
  ListPtr l;
  Fill(l, {1, 2000, 9000}, 1024);
  ixrwndl(l);
  EXPECT_EQ(ixfbseg(l, l.l->head.next->next), 0);
  EXPECT_EQ(ReadAll(l, 4), Rows({1}));
  EXPECT_EQ(ixclearl(l), 0);
  EXPECT_EQ(ixhasl(l), 0);
  EXPECT_EQ(ixrwndl(l), 0);
  EXPECT_EQ(ixrwndl(nullptr), 1);
  EXPECT_EQ(ixfreel(nullptr), 0);
  ListPtr to;
  EXPECT_EQ(ixcopyl(l, to), 0);
  EXPECT_EQ(to.l->seg_size, 1024);
  EXPECT_EQ(ixgetl(nullptr), 1);
}

// ------------------------------------------------------------ deleted rows

struct FakeDmp {
  DA_DMP pub;
  std::map<hs_obsno_t, std::vector<uint32_t>> maps;  // by segment base
  hs_int32_t failAt = -1;
  int freed = 0;
};
FakeDmp* gDmp = nullptr;

hs_int32_t ReadDel(DA_DMP* d, hs_obsno_t segobs, uint32_t** bm, int32_t* size) {
  FakeDmp* f = (FakeDmp*)d;
  if (segobs == f->failAt) return (hs_int32_t)0x80000216;
  auto it = f->maps.find(segobs);
  if (it == f->maps.end()) {
    *bm = nullptr;
    *size = 0;
    return DA_RC_NODELMAP;
  }
  *bm = it->second.data();
  *size = (int32_t)(it->second.size() * 4);
  return 0;
}
hs_int32_t FreeDel(DA_DMP* d) {
  ((FakeDmp*)d)->freed++;
  return 0;
}

TEST(IxList, RemoveDeletedRows) {
  FakeTable t;
  FakeDmp dmp;
  dmp.pub.mt.readdelmap = ReadDel;
  dmp.pub.mt.freedelmap = FreeDel;
  gDmp = &dmp;
  t.fid.head.mt.getdelmap = [](DA_FID*, DA_DMP** out) -> hs_int32_t {
    *out = &gDmp->pub;
    return 0;
  };
  const hs_obsno_t S = 1024;
  std::vector<uint32_t> del(32, 0);
  del[0] = 0xC0000000u;  // rows 1 and 2 of the segment
  del[31] = 0x1u;        // its last row
  dmp.maps[1025] = del;
  ListPtr l;
  Fill(l, {1, 2, 1025, 1026, 1027, 2048, 3000}, S);
  ASSERT_EQ(ixrmdel(&t.fid, l), 0);
  EXPECT_EQ(ReadAll(l, 3), Rows({1, 2, 1027, 3000}));
  EXPECT_EQ(dmp.freed, 1);

  dmp.failAt = 2049;
  EXPECT_EQ(ixrmdel(&t.fid, l), (hs_int32_t)0x80000216);
  EXPECT_EQ(dmp.freed, 2);

  t.xoe.idxsegsize = 2048;
  EXPECT_EQ(ixrmdel(&t.fid, l), IX_RC_SEGSIZE);
  gDmp = nullptr;
}

// ------------------------------------------------------------ stored forms

// A list of one segment of `base` whose stored form lies in the component.
struct DiskList {
  ListPtr l;
  MemComp comp;
  IX_BITMAP_SEGMENT_R* seg;
  DiskList(hs_obsno_t S, int64_t base, bm_cpr_t form, const std::string& stored, int64_t data) {
    InitComp(&comp, "idx", nullptr);
    comp.bytes = std::string(16, 'x') + stored;
    comp.size = (int64_t)comp.bytes.size();
    l.l->iid = &comp.pub;
    l.l->seg_size = S;
    seg = bseg_create(base);
    seg->disk.segment_loc = 16;
    seg->disk.data = data;
    seg->disk.cpr_t = form;
    bseg_insert(&l.l->head, seg);
  }
};

std::string Bytes(const std::vector<uint32_t>& w) {
  return std::string((const char*)w.data(), w.size() * 4);
}
std::string RowBytes(const std::vector<int64_t>& rows) {
  return std::string((const char*)rows.data(), rows.size() * 8);
}

TEST(IxList, StoredForms) {
  const hs_obsno_t S = 1024;
  std::vector<uint32_t> plain(32, 0);
  plain[0] = 0x80000001u;  // rows base, base + 31
  plain[31] = 0x1u;        // row base + 1023
  Rows want = {2049, 2080, 3072};
  {
    DiskList d(S, 2049, Bm_Not_Compressed, Bytes(plain), 128);
    EXPECT_EQ(ReadAll(d.l, 2), want);
    EXPECT_EQ(d.seg->disk.cpr_t, Bm_Not_Compressed);
  }
  {
    unsigned char out[300];
    bm_cpr_t form;
    int32_t n = bm_compress(plain.data(), out, 300, 2049, 0, 0, 128, &form);
    ASSERT_EQ(form, Bm_Compression_1);
    DiskList d(S, 2049, Bm_Compression_1, std::string((char*)out, (size_t)n), n);
    EXPECT_EQ(Count(d.l), 3);
    EXPECT_EQ(ReadAll(d.l, 2), want);
  }
  {  // a bit list is read in stored order unless expanded
    DiskList d(S, 2049, Bm_Bit_List, RowBytes({3072, 2049, 2080}), 24);
    ixrwndl(d.l);
    hs_obsno_t rows[4];
    int32_t n = 4;
    EXPECT_EQ(ixrtrve(d.l, rows, &n), 0);
    EXPECT_EQ(std::vector<hs_obsno_t>(rows, rows + n), (std::vector<hs_obsno_t>{3072, 2049, 2080}));
    EXPECT_EQ(d.seg->disk.cpr_t, Bm_Bit_List);
    EXPECT_EQ(Count(d.l), 3);  // counting expands it
    EXPECT_EQ(d.seg->disk.cpr_t, Bm_Not_Compressed);
    EXPECT_EQ(ReadAll(d.l, 2), want);
  }
  {
    DiskList d(S, 2049, Bm_One_Bit_Set, "", 2100);
    EXPECT_EQ(ReadAll(d.l, 2), Rows({2100}));
    EXPECT_EQ(Count(d.l), 1);
  }
  {
    DiskList d(S, 2049, Bm_Not_Defined, "", 0);
    EXPECT_EQ(Count(d.l), 0);
  }
}

// A segment in each stored form counted against the rows a scan of it
// gives: empty, one row, a full segment, runs, compressed and plain
// bitmaps, row lists (one with a row twice, counted once), with a segment
// size that fills the bitmap (counted in the stored form, nothing loaded)
// and one that leaves bits over in its last word (those bits are no rows);
// then the same segment with deleted rows taken out (the count is the
// scan's less the deleted rows it held: a count of the stored form would
// still see them).
TEST(IxList, CountsOfEveryStoredFormMatchTheScan) {
  FakeTable t;
  FakeDmp dmp;
  dmp.pub.mt.readdelmap = ReadDel;
  dmp.pub.mt.freedelmap = FreeDel;
  gDmp = &dmp;
  t.fid.head.mt.getdelmap = [](DA_FID*, DA_DMP** out) -> hs_int32_t {
    *out = &gDmp->pub;
    return 0;
  };
  const Rows deleted = {1, 8, 500, 999};
  std::vector<uint32_t> delmap(32, 0);
  for (hs_obsno_t r : deleted) delmap[(size_t)(r - 1) / 32] |= 0x80000000u >> ((r - 1) % 32);
  dmp.maps[1] = delmap;
  std::vector<uint32_t> sparse(32, 0);
  sparse[0] = 0x80000001u;
  sparse[17] = 0x00F00000u;
  sparse[31] = 0xFFFFFFFFu;  // the last word: past row 1000 with S = 1000
  unsigned char enc[300];
  bm_cpr_t form;
  int32_t nenc = bm_compress(sparse.data(), enc, 300, 1, 0, 0, 128, &form);
  ASSERT_EQ(form, Bm_Compression_1);
  std::string full = std::string("\x80\xff", 2);                      // 128 bytes of 0xFF
  std::string runs = std::string("\x03\x81\x0a\x00\x02\xff\x01\x10", 8);  // 3x81 10x00 2xFF 1x10
  struct Case {
    const char* what;
    bm_cpr_t form;
    std::string stored;
    int64_t data;
    bool arithmetic;  // counted without loading when S fills the bitmap
  };
  const Case cases[] = {
      {"empty", Bm_Not_Defined, "", 0, true},
      {"one row", Bm_One_Bit_Set, "", 1000, true},
      {"full", Bm_Compression_1, full, 2, true},
      {"runs", Bm_Compression_1, runs, 8, true},
      {"compressed", Bm_Compression_1, std::string((char*)enc, (size_t)nenc), nenc, true},
      {"plain", Bm_Not_Compressed, Bytes(sparse), 128, false},
      {"row list", Bm_Bit_List, RowBytes({1, 7, 999, 1000}), 32, true},
      {"row list with a row twice", Bm_Bit_List, RowBytes({5, 5, 9}), 24, false},
  };
  for (hs_obsno_t S : {1024, 1000}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " S=" + std::to_string(S));
      DiskList d(S, 1, c.form, c.stored, c.data);
      int64_t n = -1;
      ASSERT_EQ(ixcntl(d.l, &n), 0);
      bool stored = c.arithmetic && (S == 1024 || c.form == Bm_Bit_List || c.form == Bm_One_Bit_Set ||
                                     c.form == Bm_Not_Defined);
      EXPECT_EQ(d.seg->bitmap == nullptr, stored);
      Rows scan = ReadAll(d.l, 7);
      EXPECT_EQ(n, (int64_t)scan.size());
      EXPECT_EQ(Count(d.l), n);  // as the scan left it (a row list loaded as it is stored)
      // Once loaded, the same count.
      ASSERT_EQ(ix_get_bitmap(&d.comp.pub, S, d.seg, 1), 0);
      EXPECT_EQ(Count(d.l), n);
      // Deleted rows taken out of a segment not loaded.
      DiskList del(S, 1, c.form, c.stored, c.data);
      t.xoe.idxsegsize = S;
      ASSERT_EQ(ixrmdel(&t.fid, del.l), 0);
      Rows left;
      for (hs_obsno_t r : scan)
        if (!deleted.count(r)) left.insert(r);
      EXPECT_EQ(Count(del.l), (int64_t)left.size());
      EXPECT_EQ(ReadAll(del.l, 5), left);
    }
  }
  gDmp = nullptr;
  // Lists emptied and filled again on one thread reuse their segments:
  // a reused segment holds none of the rows of its last list.
  ListPtr a;
  Fill(a, {1, 2, 3, 2000}, 1024);
  ASSERT_EQ(ixclearl(a), 0);
  ListPtr b;
  Fill(b, {5, 1030}, 1024);
  EXPECT_EQ(ReadAll(b, 4), Rows({5, 1030}));
  EXPECT_EQ(Count(b), 2);
}

// Stored forms whose lengths or rows do not fit the segment, or of forms the
// list does not load, fail without writing outside the bitmap (the
// sanitizer watches) and leave the segment unloaded.
TEST(IxList, BadStoredForms) {
  const hs_obsno_t S = 1024;
  std::string big(400, '\xff');
  struct Case {
    const char* what;
    bm_cpr_t form;
    std::string stored;
    int64_t data;
    hs_int32_t rc;
  } cases[] = {
      {"plain longer than the bitmap", Bm_Not_Compressed, big, 400, IX_RC_DAMAGED},
      {"plain read short", Bm_Not_Compressed, std::string(20, 'a'), 128, IX_RC_SHORT},
      {"pairs past the bitmap", Bm_Compression_1, std::string("\xff\x01\xff\x01", 4), 4,
       IX_RC_DAMAGED},
      {"pairs longer than any encoding", Bm_Compression_1, big, 400, IX_RC_DAMAGED},
      {"bit list longer than the buffer", Bm_Bit_List, RowBytes(std::vector<int64_t>(20, 2050)),
       160, IX_RC_DAMAGED},
      {"bit list row below the segment", Bm_Bit_List, RowBytes({2048}), 8, IX_RC_DAMAGED},
      {"bit list row past the segment", Bm_Bit_List, RowBytes({3073}), 8, IX_RC_DAMAGED},
      {"bit list length not whole rows", Bm_Bit_List, RowBytes({2050}), 7, IX_RC_DAMAGED},
      {"one row past the segment", Bm_One_Bit_Set, "", 5000, IX_RC_DAMAGED},
      {"one row below the segment", Bm_One_Bit_Set, "", 3, IX_RC_DAMAGED},
      {"negative length", Bm_Not_Compressed, big, -8, IX_RC_DAMAGED},
      {"form 5", Bm_Deleted, "", 0, IX_RC_FAIL},
      {"form 6", Bm_Glob_Eval, "", 0, IX_RC_FAIL},
      {"form 9", (bm_cpr_t)9, "", 0, IX_RC_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiskList d(S, 2049, c.form, c.stored, c.data);
    int64_t n = 0;
    EXPECT_EQ(ixcntl(d.l, &n), c.rc);
    EXPECT_EQ(d.seg->bitmap, nullptr);
    EXPECT_EQ(ix_get_bitmap(&d.comp.pub, S, d.seg, 0), c.rc);
    ixrwndl(d.l);
    hs_obsno_t rows[8];
    int32_t k = 8;
    EXPECT_NE(ixrtrve(d.l, rows, &k), 0);
  }
}

TEST(IxList, ReloadIntoHeldBitmap) {
  const hs_obsno_t S = 1024;
  std::vector<uint32_t> plain(32, 0);
  plain[3] = 0x10u;
  unsigned char enc[256];
  bm_cpr_t form;
  int32_t n = bm_compress(plain.data(), enc, 256, 1, 0, 0, 128, &form);
  DiskList d(S, 1, Bm_Compression_1, std::string((char*)enc, (size_t)n), n);
  ASSERT_EQ(bm_alloc_bitmap(S, &d.seg->bitmap), 128);
  memset(d.seg->bitmap, 0xAB, 128);  // the reload clears what it does not set
  std::vector<unsigned char> buf(256);
  ASSERT_EQ(ix_get_bitmap_1(&d.comp.pub, S, d.seg, buf.data()), 0);
  EXPECT_EQ(std::vector<uint32_t>(d.seg->bitmap, d.seg->bitmap + 32), plain);
  EXPECT_EQ(d.seg->disk.cpr_t, Bm_Compression_1);
  EXPECT_EQ(ix_get_bitmap_1(&d.comp.pub, S, d.seg, nullptr), IX_RC_FAIL);
  d.seg->disk.cpr_t = Bm_One_Bit_Set;
  EXPECT_EQ(ix_get_bitmap_1(&d.comp.pub, S, d.seg, buf.data()), IX_RC_FAIL);
}

}  // namespace list_test
