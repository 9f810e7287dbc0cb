// The sort driver's paged buffers in memory: a sort whose input and output
// span many pages keeps them in its buffers' memory slots (no page goes to
// the dump file) and answers as a stable sort does; under a page budget the
// same sort spills and answers the same.  Work pages come many to a puddle
// and none of them splits the statement's own pool.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sqxkit.h"
#include "sqxstr.h"
#include "sqxzsrt.h"
#include "xm.h"
#include "ztrans.h"

namespace sqxsortmem_test {

using sqxkit::Col;
using sqxkit::Pack;
using sqxkit::Row;
using sqxkit::Unpack;

const std::vector<Col> kRow = {{1, 0, 8, 1, 0}, {1, 8, 4, 2, 8}, {1, 16, 8, 1, 16}};

using sqxkit::Bits;
using sqxkit::Rank;

class SortBuffers : public sqxkit::Steps {
 protected:
  // Sorts `rows` (collected into an input buffer of 24-byte records) by
  // the number descending, then the characters ascending; answers the rows
  // in the order read back and counts the dump-file slots in use right
  // after the sort in *spilled.
  std::vector<Row> Sort(const std::vector<Row>& rows, int* spilled) {
    SQLOP* st = MapStep(SQL_SORT, kRow);
    memset(&z, 0, sizeof z);
    z.in.lrecl = 24;
    EXPECT_EQ(sqxzsinb(U(st), &z.in, true), 0);
    for (const Row& r : rows) {
      int32_t c;
      memcpy(&c, z.in.page, 4);
      if (c == z.in.pagrecs) {
        sqxbwrt(z.in.xbuf);
        z.in.page = sqxbwnx(z.in.xbuf);
        if (!z.in.page) {
          ADD_FAILURE() << "no further input page";
          return {};
        }
        c = 0;
        z.in.pagoff = 8;
      }
      memcpy(z.in.page + z.in.pagoff, Pack(r).data(), 24);
      z.in.pagoff += 24;
      ++c;
      memcpy(z.in.page, &c, 4);
      ++z.in.recs;
    }
    vd[0] = SORVDSTR{0, 8, 1, 2};
    vd[1] = SORVDSTR{8, 4, 2, 1};
    z.sorvd = vd;
    z.sorvn = 2;
    EXPECT_EQ(sqxzssp(U(st), &z), (int64_t)rows.size());
    *spilled = 0;
    const auto* mf = static_cast<const SQXMEMFILE*>(gcb->xmemfid);
    const auto* map = static_cast<const uint8_t*>(gcb->xmemused);
    for (int64_t i = 0; mf && map && i < mf->bitmaplen; ++i) *spilled += __builtin_popcount(map[i]);
    std::vector<Row> got;
    char* rec = nullptr;
    int32_t rc;
    while ((rc = sqxgsor(&z, &rec)) == 0) got.push_back(Unpack(std::string(rec, 24)));
    EXPECT_EQ(rc, SQX_RC_EOF);
    sqxzsfrin(&z.in);
    sqxzspf(gcb, &z);
    return got;
  }
  void TearDown() override {
    sqxzsfrin(&z.in);
    sqxzspf(gcb, &z);
    sqxkit::Steps::TearDown();
  }
  SQXZSRT z{};
  SORVDSTR vd[2]{};
};

TEST_F(SortBuffers, ManyPagesStayInMemoryUnlessTheBudgetIsSpentAndTheAnswerIsTheSame) {
  // 60,000 rows over some 45 small pages (1,364 rows each): keys with many
  // duplicates, every kind of missing value, minus zero beside zero; the
  // sequence number tells the input order.
  std::mt19937_64 rng(175);
  const std::vector<double> specials = {Bits(Z_MISS_BITS_DOT), Bits(Z_MISS_BITS_UNDERSCORE),
                                        Bits(Z_MISS_BITS_A), Bits(Z_MISS_BITS_Z), -0.0, 0.0};
  std::vector<Row> rows;
  for (int i = 0; i < 60000; ++i) {
    const uint64_t r = rng();
    const double n = r % 40 == 0 ? specials[r / 40 % specials.size()] : (double)((int64_t)(r % 301) - 150);
    rows.push_back({n, std::string(1, (char)('a' + r / 11 % 4)) + "   ", (double)i});
  }
  std::vector<Row> want = rows;
  std::stable_sort(want.begin(), want.end(), [](const Row& a, const Row& b) {
    const auto ra = Rank(a.n), rb = Rank(b.n);
    if (ra != rb) return rb < ra;  // descending
    return a.c < b.c;
  });
  struct Case {
    const char* details;
    bool spills;
  };
  for (const Case& c : {Case{"", false}, Case{"xmempages=3", true}}) {
    SCOPED_TRACE(*c.details ? c.details : "no page budget");
    ASSERT_NO_FATAL_FAILURE(Again());
    gcb->opt.bufsiz = 1000;  // small pages
    snprintf(gcb->opt.details, sizeof gcb->opt.details, "%s", c.details);
    sqxmini(gcb);
    int spilled = -1;
    const std::vector<Row> got = Sort(rows, &spilled);
    if (c.spills)
      EXPECT_GT(spilled, 0) << "the budget bounds the memory slots: pages go to the dump file";
    else
      EXPECT_EQ(spilled, 0) << "no page of the input or the output went to the dump file";
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(Rank(got[i].n), Rank(want[i].n)) << i;
      ASSERT_EQ(got[i].c, want[i].c) << i;
      ASSERT_EQ(got[i].x, want[i].x) << i << ": rows of equal keys keep their input order";
    }
  }
}

int Puddles(const XMPOOL* pool) {
  int n = 0;
  for (const XMPUDL* u = pool ? pool->puddles : nullptr; u; u = u->next) ++n;
  return n;
}

TEST_F(SortBuffers, WorkPagesTakeNoPuddleOfTheStatementPoolEach) {
  // Each page of the statement's pool took a puddle of its own, which every
  // later page taken or given back walked: a sort of some hundred MB paid
  // for it thousands of times over.
  sqxmini(gcb);
  const int before = Puddles(gcb->sqlpool);
  std::vector<void*> pages;
  for (int i = 0; i < 300; ++i) {
    pages.push_back(sqxmem(gcb, 1, 0));
    ASSERT_NE(pages.back(), nullptr);
    // The page proper is the caller's to fill.
    memset(pages.back(), 0x5A, (size_t)sqxmsiz(gcb) + 8);
  }
  EXPECT_LE(Puddles(gcb->sqlpool), before + 2) << "the statement's pool is not split by the pages";
  EXPECT_LE(Puddles(gcb->xmempool), 12) << "300 pages of " << sqxmsiz(gcb) << " bytes, many to a puddle";
  // Given back, the pages are taken again without new puddles.
  const int held = Puddles(gcb->xmempool);
  for (void* p : pages) EXPECT_EQ(sqxmfre(gcb, p), 0);
  for (void*& p : pages) p = sqxmem(gcb, 1, 0);
  EXPECT_EQ(Puddles(gcb->xmempool), held);
  for (void* p : pages) EXPECT_EQ(sqxmfre(gcb, p), 0);
}

}  // namespace sqxsortmem_test
