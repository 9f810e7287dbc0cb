// The executor's sort driver (key areas, the sort through the front end,
// sorted rows in paged work memory and the dump file) and the SORT and
// UNIQ steps, run through the dispatcher over a scripted input with the
// statement's generated row moves.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <xmmintrin.h>

#include "../ssup/vvtest.h"
#include "../ssupio/xdskit.h"
#include "hs.h"
#include "hsnum.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqltest.h"
#include "sqxkit.h"
#include "sqxcg.h"
#include "sqxstr.h"
#include "sqxval.h"
#include "sqxzsrt.h"
#include "wg.h"
#include "ztrans.h"

namespace sqxsort_test {

// ------------------------------------------------------------ key areas

using sqxkit::Bits;
using sqxkit::Rank;

int RefCompare(double a, double b) {
  auto ra = Rank(a), rb = Rank(b);
  return ra < rb ? -1 : rb < ra ? 1 : 0;
}

std::vector<double> Values(size_t randoms) {
  std::vector<double> v = {0.0, -0.0, INFINITY, -INFINITY, 1.0, -1.0, 1e-300, -1e-300, 5e-324,
                           -5e-324, 1.7976931348623157e308, -1.7976931348623157e308};
  v.push_back(Bits(Z_MISS_BITS_UNDERSCORE));
  v.push_back(Bits(Z_MISS_BITS_DOT));
  for (uint64_t k = 0; k < 26; ++k) v.push_back(Bits(Z_MISS_BITS_A - (k << 40)));
  std::mt19937_64 rng(129);
  std::uniform_int_distribution<int> e(-300, 300);
  std::uniform_real_distribution<double> m(-1, 1);
  for (size_t i = 0; i < randoms; ++i) v.push_back(std::ldexp(m(rng), e(rng)));
  return v;
}

std::string Key(double d, int16_t flags) {
  SORVDSTR vd{0, 8, 1, flags};
  unsigned char k[8];
  sortkey(k, reinterpret_cast<const char*>(&d), 1, &vd, nullptr);
  return std::string(reinterpret_cast<char*>(k), 8);
}

TEST(SortKey, UnsignedBytesOfTheKeysOrderAsTheValues) {
  const std::vector<double> v = Values(2000);
  ASSERT_EQ(v.size(), 2000u + 12 + 28);
  for (int16_t flags : {int16_t{1}, int16_t{2}}) {
    SCOPED_TRACE(flags == 1 ? "ascending" : "descending");
    std::vector<std::string> keys;
    for (double d : v) keys.push_back(Key(d, flags));
    for (size_t i = 0; i < v.size(); ++i)
      for (size_t j = 0; j < v.size(); j += 7) {
        int want = RefCompare(v[i], v[j]);
        if (flags == 2) want = -want;
        const int got = memcmp(keys[i].data(), keys[j].data(), 8);
        ASSERT_EQ(got < 0 ? -1 : got > 0 ? 1 : 0, want) << v[i] << " vs " << v[j];
      }
  }
  // The missing values in their own order, and in reverse when descending.
  const std::vector<uint64_t> order = {Z_MISS_BITS_UNDERSCORE, Z_MISS_BITS_DOT, Z_MISS_BITS_A,
                                       Z_MISS_BITS_Z};
  for (size_t i = 1; i < order.size(); ++i) {
    EXPECT_LT(Key(Bits(order[i - 1]), 1), Key(Bits(order[i]), 1));
    EXPECT_GT(Key(Bits(order[i - 1]), 2), Key(Bits(order[i]), 2));
  }
  EXPECT_LT(Key(Bits(Z_MISS_BITS_Z), 1), Key(-INFINITY, 1));
  EXPECT_GT(Key(Bits(Z_MISS_BITS_Z), 2), Key(-INFINITY, 2)) << "descending: missing values last";
  EXPECT_EQ(Key(-0.0, 1), Key(0.0, 1));
  EXPECT_EQ(Key(-0.0, 2), Key(0.0, 2));
}

TEST(SortKey, ShortNumbersCharactersAndTheCollatingTable) {
  // Two keys: a 4-byte number at 8, then 3 characters at 0, descending.
  char row[12];
  memcpy(row, "abC", 3);
  hscftrc(-2.5, row + 8, 4);
  const SORVDSTR vd[2] = {{8, 4, 1, 1}, {0, 3, 2, 2}};
  unsigned char table[512];
  for (int i = 0; i < 256; ++i) table[i] = table[256 + i] = (unsigned char)toupper(i);
  unsigned char k[7], plain[7];
  sortkey(k, row, 2, vd, table);
  sortkey(plain, row, 2, vd, nullptr);
  unsigned char want[4];
  hscftrc(-2.5, want, 4);
  hscsdbl(want, 4);
  EXPECT_EQ(memcmp(k, want, 4), 0);
  EXPECT_EQ(k[4], (unsigned char)~'A');
  EXPECT_EQ(k[5], (unsigned char)~'B');
  EXPECT_EQ(k[6], (unsigned char)~'C');
  EXPECT_EQ(plain[4], (unsigned char)~'a');
  EXPECT_EQ(std::string(row, 3), "abC") << "the row keeps its bytes";
}

// ------------------------------------------------------------ plans

// A row of the tests: a number at 0, 4 characters at 8, its sequence
// number at 16; the scripted input hands them out in order.
using sqxkit::Col;
using sqxkit::Pack;
using sqxkit::Row;
using sqxkit::Said;
using sqxkit::Unpack;

const std::vector<Col> kRow = {{1, 0, 8, 1, 0}, {1, 8, 4, 2, 8}, {1, 16, 8, 1, 16}};
const std::vector<Col> kInputRow = {{0, 0, 8, 1, 0}, {0, 8, 4, 2, 8}, {0, 16, 8, 1, 16}};

class SortSteps : public sqxkit::Steps {
 protected:
  // A SYM leaf over a location of the input row (for SORT) or naming the
  // symbol of the step's map entry (for UNIQ).
  SQLOP* At(int64_t off, int16_t leng, int16_t type, SQLSYM* sym = nullptr) {
    SQLOP* n = sqlaloc(gcb, SQL_SYM);
    n->u.symleaf.sym = sym ? sym : Sym(type, leng);
    n->u.symleaf.d = SQLOC{off, 1, leng, type};
    return n;
  }
  SQLOP* Asc(SQLOP* col) { return Node(SQL_ASC, {col}); }
  // The step's filter, with the parent links the plan's finishing pass
  // leaves in a condition.
  void Filter(SQLOP* cond) {
    Link(cond, nullptr);
    sqlset(gcb, step, 2, cond);
  }
  SQLOP* Desc(SQLOP* col) { return Node(SQL_DESC, {col}); }

  // sink <- step(code) <- input; the step's row is `cols` over the input
  // row; the input is a table scan when `scan`.
  SQLOP* Plan(int code, std::initializer_list<SQLOP*> keys, bool scan = false,
              const std::vector<Col>& cols = kRow, int64_t inlen = 0, int64_t len = 0) {
    input = MapStep(scan ? SQL_SRC : SQL_FIL, kInputRow, inlen);
    U(input)->fun = sqxkit::Feed;
    memcpy(U(input)->name, "sqxfeed ", 8);
    step = MapStep(code, cols, len);
    U(step)->fun = code == SQL_SORT ? gcb->gfp.sqxsort : gcb->gfp.sqxuniq;
    memcpy(U(step)->name, code == SQL_SORT ? "sqxsort " : "sqxuniq ", 8);
    sqlset(gcb, step, 1, input);
    sqlset(gcb, step, 3, Node(SQL_ORDR, keys));
    top = Top(step);
    return step;
  }
  static std::vector<Row> Got() {
    std::vector<Row> v;
    for (const std::string& s : sqxkit::got) v.push_back(Unpack(s));
    return v;
  }
  static std::vector<double> Seqs() {
    std::vector<double> v;
    for (const Row& r : Got()) v.push_back(r.x);
    return v;
  }
  void Feed(const std::vector<Row>& rows) {
    sqxkit::feed.rows.clear();
    for (const Row& r : rows) sqxkit::feed.rows.push_back(Pack(r));
  }

  // The planned step driven by hand (Drive), not through the sink: its
  // code generated and bound, its row a buffer of 24 bytes.
  void ByHand() {
    ASSERT_EQ(sqlcg(gcb), 0);
    gcb->valstack = sqlmem(gcb, 10 * (int64_t)sizeof(VALSTACK), 0);
    gcb->val_len = 10;
    sqxmini(gcb);
    ASSERT_EQ(sqxcgbd(gcb), 0);
    U(step)->buf = static_cast<char*>(sqlmem(gcb, 24, 0));
    last = 0;
  }
  int32_t Drive(int32_t action) {
    sqxpush(gcb, step, action);
    sqxdisp(gcb, &last);
    return last;
  }
  void EndByHand() {
    Drive(SQX_TERM);
    sqxterm(gcb, U(step));
    sqxcgcl(gcb);
  }

  SQLOP *input = nullptr, *step = nullptr, *top = nullptr;
  int32_t last = 0;  // the last action's answer (Drive)
};

// ------------------------------------------------------------ the driver

TEST_F(SortSteps, ABigSortThroughTheDumpFileEqualsAStableSort) {
  // 200,000 rows, keys with many duplicates and every kind of missing
  // value, two pages of work memory: the output pages go to the dump file.
  std::mt19937_64 rng(7);
  std::vector<double> specials = {Bits(Z_MISS_BITS_DOT), Bits(Z_MISS_BITS_UNDERSCORE), Bits(Z_MISS_BITS_Z),
                                  -0.0, 0.0, -INFINITY, INFINITY};
  std::vector<Row> rows;
  for (int i = 0; i < 200000; ++i) {
    const uint64_t r = rng();
    const double n = r % 50 == 0 ? specials[r / 50 % specials.size()] : (double)((int64_t)(r % 2001) - 1000) / 4;
    rows.push_back({n, std::string(1, (char)('a' + r / 7 % 3)) + "   ", (double)i});
  }
  // The reference: positions of the rows in a stable sort by n ascending,
  // then c descending; sorted once for both runs, by position (moving rows
  // with their strings took most of the test's time without optimization).
  // Each row's rank is worked out once, not at every comparison.
  std::vector<uint32_t> want(rows.size());
  std::vector<std::pair<int, double>> ranks(rows.size());
  for (uint32_t i = 0; i < want.size(); ++i) {
    want[i] = i;
    ranks[i] = Rank(rows[i].n);
  }
  const Row* rp = rows.data();
  const std::pair<int, double>* rk = ranks.data();
  std::stable_sort(want.begin(), want.end(), [rp, rk](uint32_t a, uint32_t b) {
    return rk[a] != rk[b] ? rk[a] < rk[b] : rp[a].c > rp[b].c;
  });
  for (bool scan : {false, true}) {
    SCOPED_TRACE(scan ? "pulled from a scan" : "collected");
    Again();
    Feed(rows);
    snprintf(gcb->opt.details, sizeof gcb->opt.details, "xmempages=2");
    // n ascending, then the character column descending.
    Plan(SQL_SORT, {Asc(At(0, 8, 1)), Desc(At(8, 4, 2))}, scan);
    const int32_t opens = Block()->bs_opens, closes = Block()->bs_closes;
    ASSERT_EQ(Run(), 1);
    EXPECT_EQ(Block()->bs_opens, opens + 1) << "the dump file";
    EXPECT_EQ(Block()->bs_closes, closes + 1) << "closed with the statement's work memory";
    const std::vector<Row> got = Got();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const Row& w = rp[want[i]];
      // A plain comparison per row; the assertions only for a wrong one.
      if (RefCompare(got[i].n, w.n) == 0 && got[i].c == w.c && got[i].x == w.x) continue;
      ASSERT_EQ(RefCompare(got[i].n, w.n), 0) << i;
      ASSERT_EQ(got[i].c, w.c) << i;
      ASSERT_EQ(got[i].x, w.x) << i << ": rows of equal keys keep their order";
    }
  }
}

// The scan's rows pass one output page inside the front end, where the
// dump file is opened: its failure must not jump over the front end.  The
// statement is abandoned through the caller's abort point; a caller that
// has none (a thread of its own) gets the status from the executor, whose
// thread goes on.
TEST_F(SortSteps, ADumpFileThatCannotBeOpenedInsideTheSortAbandonsTheStatementAfterIt) {
  std::vector<Row> rows;
  for (int i = 0; i < 20000; ++i) rows.push_back({(double)(i * 7919 % 20000), "r", (double)i});
  Feed(rows);
  snprintf(gcb->opt.details, sizeof gcb->opt.details, "xmempages=2");
  Plan(SQL_SORT, {Asc(At(0, 8, 1))}, true);
  ASSERT_EQ(sqlcg(gcb), 0);
  // A first sort of the same kind, which succeeds, makes whatever the
  // thread keeps for later sorts.
  ASSERT_EQ(sqltest::UnderAbort([](void* g) { sqxexec(static_cast<SQL_GCB*>(g), 3, 0); }, gcb), 0);
  ASSERT_EQ(sqxkit::got.size(), rows.size());
  sqxcgcl(gcb);
  for (bool guarded : {true, false}) {
    SCOPED_TRACE(guarded);
    Again();
    snprintf(gcb->opt.details, sizeof gcb->opt.details, "xmempages=2");
    Plan(SQL_SORT, {Asc(At(0, 8, 1))}, true);
    const int pools = PoolCount();
    ASSERT_EQ(sqlcg(gcb), 0);
    xhdeflib("NOLIB   ");  // the temporary library is not there
    HookLines hook;
    int rc = 0;
    if (guarded) {
      rc = sqltest::UnderAbort([](void* g) { sqxexec(static_cast<SQL_GCB*>(g), 1, 0); }, gcb);
    } else {
      // On a thread of its own, without an abort point: it comes back.
      bool returned = false;
      std::vector<std::string> said;
      const std::function<void()> body = [&] {
        xhdeflib("NOLIB   ");
        HookLines own;
        rc = sqxexec(gcb, 1, 0);
        said = own.Texts();
        returned = true;
      };
      pthread_t tid{};
      auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
      };
      ASSERT_EQ(vvcthrl(nullptr, 0, run, const_cast<std::function<void()>*>(&body), 0, &tid, 0), 0);
      pthread_join(tid, nullptr);
      EXPECT_TRUE(returned) << "the thread ended inside the executor";
      EXPECT_TRUE(Said(said, "Execute aborted by SQL run-time exception."));
      EXPECT_TRUE(Said(said, "could not be saved")) << "message 602";
    }
    xhdeflib("LIBA    ");
    EXPECT_EQ(rc, (int)SQX_RC_DUMPOPEN);
    if (guarded) {
      EXPECT_TRUE(Said(hook.Texts(), "could not be saved")) << "message 602";
    }
    EXPECT_LT(sqxkit::got.size(), rows.size());
    sqxterm(gcb, nullptr);
    sqxcgcl(gcb);
    EXPECT_EQ(PoolCount(), pools) << "the sort's pool is gone";
  }
}

// A sort set up by hand over an input buffer of `n` rows of 24 bytes.
class SortDriver : public SortSteps {
 protected:
  void Sort(int n) {
    st = MapStep(SQL_SORT, kRow);
    sqxzsfrin(&z.in);
    sqxzspf(gcb, &z);
    memset(&z, 0, sizeof z);
    z.in.lrecl = 24;
    ASSERT_EQ(sqxzsinb(U(st), &z.in, true), 0);
    for (int i = 0; i < n; ++i) {
      int32_t c;
      memcpy(&c, z.in.page, 4);
      if (c == z.in.pagrecs) {
        sqxbwrt(z.in.xbuf);
        z.in.page = sqxbwnx(z.in.xbuf);
        ASSERT_NE(z.in.page, nullptr);
        c = 0;
        z.in.pagoff = 8;
      }
      const std::string r = Pack({(double)(n - i), "r", (double)i});
      memcpy(z.in.page + z.in.pagoff, r.data(), 24);
      z.in.pagoff += 24;
      ++c;
      memcpy(z.in.page, &c, 4);
      ++z.in.recs;
    }
    vd = SORVDSTR{0, 8, 1, 1};
    z.sorvd = &vd;
    z.sorvn = 1;
    z.zsort.info.inrec = -77;  // only a run of the front end changes it
    ASSERT_EQ(sqxzssp(U(st), &z), n);
  }
  std::vector<double> Read() {
    std::vector<double> v;
    char* rec = nullptr;
    int32_t rc;
    while ((rc = sqxgsor(&z, &rec)) == 0) v.push_back(Unpack(std::string(rec, 24)).x);
    EXPECT_EQ(rc, SQX_RC_EOF);
    EXPECT_EQ(z.curr.eof, 1);
    EXPECT_EQ(sqxgsor(&z, &rec), SQX_RC_EOF) << "and again";
    return v;
  }
  void TearDown() override {
    sqxzsfrin(&z.in);
    sqxzspf(gcb, &z);
    SortSteps::TearDown();
  }
  SQLOP* st = nullptr;
  SQXZSRT z{};
  SORVDSTR vd{};
};

TEST_F(SortDriver, NoRowsOneRowAndTwo) {
  sqxmini(gcb);
  SQXZSRT never{};
  char* none = nullptr;
  EXPECT_EQ(sqxgsor(&never, &none), SQX_RC_EOF) << "a descriptor that never sorted has no rows";
  Sort(0);
  EXPECT_EQ(z.zsort.info.inrec, -77) << "no sort runs";
  EXPECT_EQ(Read(), std::vector<double>{});
  sqxzsfrin(&z.in);
  Sort(1);
  EXPECT_EQ(z.zsort.info.inrec, -77) << "one row is copied without the front end";
  EXPECT_EQ(Read(), std::vector<double>{0});
  sqxzsfrin(&z.in);
  Sort(2);
  EXPECT_EQ(z.zsort.info.inrec, 2);
  EXPECT_EQ(Read(), (std::vector<double>{1, 0}));
  EXPECT_EQ(z.out.lrecl, 24);
  EXPECT_EQ(memcmp(z.tag, "SQXZSRT!", 8), 0);
}

TEST_F(SortDriver, TheReadStateIsSavedAndRestoredAcrossPages) {
  gcb->opt.bufsiz = 1000;  // small pages: 1,364 rows each
  snprintf(gcb->opt.details, sizeof gcb->opt.details, "xmempages=2");
  sqxmini(gcb);
  Sort(5000);
  char* rec = nullptr;
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(sqxgsor(&z, &rec), 0);
  VARPART saved;
  rmbr_curr_state(&z, &saved);
  const std::string at(rec, 24);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(sqxgsor(&z, &rec), 0);
  EXPECT_NE(z.curr.pagecurr, nullptr);
  ASSERT_EQ(posn_to_second(&saved, &z), 0);
  ASSERT_EQ(sqxgsor(&z, &rec), 0);
  EXPECT_EQ(Unpack(std::string(rec, 24)).x, Unpack(at).x - 1) << "the record after the saved one";
  EXPECT_EQ(z.curr.acpart.recs_read, 1001);
}

TEST_F(SortDriver, RowsOfAByteStreamMember) {
  sqxmini(gcb);
  // Five rows in a member, keys 1, 4, 2, 5, 3.
  FNAME3 fn = xdskit::Name("LIBA", "ROWS", "UTILITY");
  XC_FID* f = nullptr;
  ASSERT_EQ(xcopen(&f, &fn, XC_OUTPUT), 0);
  for (int i = 0; i < 5; ++i) {
    const std::string r = Pack({(double)(i * 3 % 5 + 1), "m", (double)i});
    ASSERT_EQ(xcwrite(f, r.data(), 24), 0);
  }
  ASSERT_EQ(xcclose(f, 0), 0);
  ASSERT_EQ(xcopen(&f, &fn, XC_INPUT), 0);
  st = MapStep(SQL_SORT, kRow);
  vd = SORVDSTR{0, 8, 1, 1};
  for (int64_t recs : {int64_t{5}, int64_t{1}, int64_t{0}}) {
    SCOPED_TRACE(recs);
    sqxzspf(gcb, &z);
    memset(&z, 0, sizeof z);
    z.in.lrecl = 24;
    z.in.recs = recs;
    z.sorfd = f;
    z.sorvd = &vd;
    z.sorvn = 1;
    ASSERT_EQ(sqxzssp(U(st), &z), recs);
    const std::vector<double> want = recs == 5 ? std::vector<double>{0, 2, 4, 1, 3}
                                     : recs == 1 ? std::vector<double>{0}
                                                 : std::vector<double>{};
    EXPECT_EQ(Read(), want) << "read again from the member's first byte each time";
  }
  EXPECT_EQ(xcclose(f, 0), 0);
}

// ------------------------------------------------------------ SORT

TEST_F(SortSteps, SortOrdersByItsListAndRunsItsFilterOnSortedRows) {
  Feed({{3, "c", 0}, {1, "b", 1}, {2, "a", 2}, {1, "a", 3}, {Bits(Z_MISS_BITS_A), "z", 4}});
  // ORDER BY n DESC, 2 (the step's second column) ASC; WHERE n > 1.
  Plan(SQL_SORT, {Desc(At(0, 8, 1)), Asc(Num(2))});
  Filter(Node(SQL_CGT, {At(0, 8, 1), Num(1)}));
  ASSERT_EQ(Run(), 1);
  EXPECT_EQ(Seqs(), (std::vector<double>{0, 2})) << "3, 2; the 1s and the missing value fail";
  Again();
  Plan(SQL_SORT, {Desc(At(0, 8, 1)), Asc(Num(2))});
  ASSERT_EQ(Run(), 1);
  EXPECT_EQ(Seqs(), (std::vector<double>{0, 2, 3, 1, 4})) << "the missing value last when descending";
}

TEST_F(SortSteps, SortKeepsOneRowPerKeyWhenAsked) {
  Feed({{2, "x", 0}, {1, "y", 1}, {2, "z", 2}, {-0.0, "w", 3}, {0.0, "v", 4}});
  Plan(SQL_SORT, {Asc(At(0, 8, 1))});
  U(step)->attribs |= 0x100;
  ASSERT_EQ(Run(), 1);
  const std::vector<Row> got = Got();
  ASSERT_EQ(got.size(), 3u) << "no count check with duplicates removed";
  EXPECT_EQ(got[0].n, 0);
  EXPECT_EQ(got[1].n, 1);
  EXPECT_EQ(got[2].n, 2);
}

TEST_F(SortSteps, EmptyInputGivesNoRowsAndNoSort) {
  for (bool scan : {false, true}) {
    Again();
    Plan(SQL_SORT, {Asc(At(0, 8, 1))}, scan);
    const int32_t opens = Block()->bs_opens;
    ASSERT_EQ(Run(), 1);
    EXPECT_TRUE(sqxkit::got.empty());
    EXPECT_EQ(Block()->bs_opens, opens);
  }
}

TEST_F(SortSteps, ACollatingTableOrdersByTranslatedBytesAndKeepsTheRows) {
  unsigned char table[512];
  for (int i = 0; i < 256; ++i) table[i] = table[256 + i] = (unsigned char)toupper(i);
  for (bool collate : {false, true}) {
    SCOPED_TRACE(collate);
    Again();
    gcb->opt.xlat = collate ? table : nullptr;
    Feed({{0, "c", 0}, {0, "B", 1}, {0, "a", 2}});
    Plan(SQL_SORT, {Asc(At(8, 4, 2))});
    ASSERT_EQ(Run(), 1);
    const std::vector<Row> got = Got();
    ASSERT_EQ(got.size(), 3u);
    std::vector<std::string> cs;
    for (const Row& r : got) cs.push_back(r.c);
    if (collate)
      EXPECT_EQ(cs, (std::vector<std::string>{"a   ", "B   ", "c   "}));
    else
      EXPECT_EQ(cs, (std::vector<std::string>{"B   ", "a   ", "c   "}));
  }
  gcb->opt.xlat = nullptr;
}

TEST_F(SortSteps, AFailingScanStopsTheSort) {
  for (int32_t rc : {SQX_RC_ERROR, SQX_RC_STOP, SQX_RC_INTERNAL}) {
    SCOPED_TRACE(rc);
    Again();
    Feed({{1, "a", 0}, {2, "b", 1}, {3, "c", 2}});
    sqxkit::feed.fail_at = 2;
    sqxkit::feed.fail_rc = rc;
    Plan(SQL_SORT, {Asc(At(0, 8, 1))}, true);
    gcb->preprc = 0;
    std::vector<std::string> log;
    EXPECT_EQ(Run(&log), SQX_RC_ERROR);
    EXPECT_TRUE(sqxkit::got.empty());
    EXPECT_TRUE(Said(log, "The SQL step sqxfeed ended with an error")) << "message 343, the producer's name";
    const int32_t mark = rc == SQX_RC_STOP ? SQX_PRC_STOP : rc == SQX_RC_ERROR ? SQX_PRC_ERROR : SQX_PRC_INCONS;
    EXPECT_TRUE(gcb->preprc & mark) << gcb->preprc;
  }
}

// The sort takes a scan's rows a bin at a time under one abort point: a
// scan abandoned at any row of a bin (its first, one inside, its last)
// stops the sort, hands no row on, leaves no pool behind and abandons the
// statement with the scan's status once the front end has returned.
TEST_F(SortSteps, AScanAbandonedInsideABinAbandonsTheStatementAfterTheSort) {
  std::vector<Row> rows;
  for (int i = 0; i < 3000; ++i) rows.push_back({(double)(i * 7919 % 3000), "r", (double)i});
  static size_t abort_at;
  for (size_t at : {size_t{0}, size_t{1}, size_t{1717}, size_t{2999}}) {
    SCOPED_TRACE(at);
    Again();
    Feed(rows);
    Plan(SQL_SORT, {Asc(At(0, 8, 1))}, true);
    abort_at = at;
    sqxkit::before_get = [](const SQLOP*, size_t next) {
      if (next == abort_at) hsabort(4242);
    };
    const int pools = PoolCount();
    ASSERT_EQ(sqlcg(gcb), 0);
    const int rc = sqltest::UnderAbort([](void* g) { sqxexec(static_cast<SQL_GCB*>(g), 1, 0); }, gcb);
    sqxkit::before_get = nullptr;
    EXPECT_EQ(rc, 4242);
    EXPECT_TRUE(sqxkit::got.empty());
    EXPECT_EQ(sqxkit::feed.gets, (int)at + 1) << "no row read after the abandon";
    sqxterm(gcb, nullptr);
    sqxcgcl(gcb);
    EXPECT_EQ(PoolCount(), pools) << "the sort's pool is gone";
  }
}

// A compiled filter straight over a scan is pulled by the sort a bin at a
// time, its routines run under one hold of the statement's code: the
// quotient 1 / (n - 3) of every row is the interpreter's, bit for bit, the
// division by zero in the rows of n = 3 giving a missing value in those rows
// only; the scan between the rows runs with the thread's own traps (masked);
// a scan abandoned in the middle of the bin leaves the thread's traps and
// running stream as they were, and the next statement runs as the first.
TEST_F(SortSteps, ACompiledFilterPulledByTheSortRunsItsRowsUnderOneHold) {
  std::vector<Row> rows;
  for (int i = 0; i < 3000; ++i) rows.push_back({(double)(i * 5 % 7), "r", (double)i});
  static int scan_traps_on;
  scan_traps_on = 0;
  struct Case {
    const char* what;
    uint64_t opt;     // 0x40: no code generated for the expressions
    long abandon_at;  // the scan's row where the request is abandoned, or -1
  };
  const Case cases[] = {{"compiled", 0, -1},
                        {"interpreted", 0x40, -1},
                        {"compiled, abandoned in the middle of the bin", 0, 1717},
                        {"compiled, after the abandon", 0, -1}};
  constexpr unsigned kTrapMasks = 0x1D << 7;  // invalid, divide, overflow, underflow
  std::vector<std::string> first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Again();
    Feed(rows);
    gcb->opt.opt = c.opt;
    SQLOP* scan = MapStep(SQL_SRC, kInputRow);
    U(scan)->fun = sqxkit::Feed;
    memcpy(U(scan)->name, "sqxfeed ", 8);
    // FIL: the scan's row and q = 1 / (n - 3), a temporary moved to 24.
    std::vector<Col> cols = kRow;
    cols.push_back({0, 0, 8, 1, 24});
    SQLOP* fil = MapStep(SQL_FIL, cols);
    U(fil)->fun = gcb->gfp.sqxfil;
    U(fil)->source[0] = static_cast<char*>(sqlmem(gcb, 8, 0));
    sqlset(gcb, fil, 1, scan);
    SQLOP* q = Node(SQL_ADIV, {Num(1), Node(SQL_ASUB, {ColAt(1, 0), Num(3)})});
    Link(q);
    SQLOP* post = Node(SQL_ERLY, {Node(SQL_ASGN, {ColAt(0, 0), q})});
    sqlset(gcb, fil, 6, post);
    std::vector<Col> sorted = kRow;
    sorted.push_back({1, 24, 8, 1, 24});
    step = MapStep(SQL_SORT, sorted);
    U(step)->fun = gcb->gfp.sqxsort;
    memcpy(U(step)->name, "sqxsort ", 8);
    sqlset(gcb, step, 1, fil);
    sqlset(gcb, step, 3, Node(SQL_ORDR, {Desc(At(16, 8, 1))}));
    top = Top(step);
    sqxkit::before_get = [](const SQLOP*, size_t) {
      if ((_mm_getcsr() & kTrapMasks) != kTrapMasks) ++scan_traps_on;
    };
    const unsigned csr = _mm_getcsr();
    if (c.abandon_at >= 0) {
      static size_t abandon_at;
      abandon_at = (size_t)c.abandon_at;
      sqxkit::before_get = [](const SQLOP*, size_t next) {
        if (next == abandon_at) hsabort(4242);
      };
      ASSERT_EQ(sqlcg(gcb), 0);
      EXPECT_EQ(sqltest::UnderAbort([](void* g) { sqxexec(static_cast<SQL_GCB*>(g), 1, 0); }, gcb), 4242);
      sqxterm(gcb, nullptr);
      sqxcgcl(gcb);
      EXPECT_TRUE(sqxkit::got.empty());
      EXPECT_EQ(sqxkit::feed.gets, c.abandon_at + 1) << "no row read after the abandon";
    } else {
      ASSERT_EQ(Run(), 1);
    }
    sqxkit::before_get = nullptr;
    EXPECT_EQ(_mm_getcsr() & ~0x3Fu, csr & ~0x3Fu) << "the thread's traps are as before";
    EXPECT_EQ(wggthrcp(), nullptr) << "no stream left running";
    if (c.abandon_at >= 0) continue;
    ASSERT_EQ(sqxkit::got.size(), rows.size());
    for (size_t i = 0; i < sqxkit::got.size(); ++i) {
      const std::string& g = sqxkit::got[i];
      ASSERT_EQ(g.size(), 32u);
      const Row r = Unpack(g);
      ASSERT_EQ(r.x, (double)(rows.size() - 1 - i)) << "descending sequence";
      uint64_t bits;
      memcpy(&bits, g.data() + 24, 8);
      if (r.n == 3) {
        ASSERT_EQ(bits >> 48, 0xFFFFu) << i << ": a missing value where the divisor is 0";
      } else {
        double v;
        memcpy(&v, &bits, 8);
        ASSERT_EQ(v, 1 / (r.n - 3)) << i;
      }
    }
    if (first.empty())
      first = sqxkit::got;
    else
      EXPECT_TRUE(first == sqxkit::got) << "the same rows, bit for bit";
  }
  EXPECT_EQ(scan_traps_on, 0) << "the scan ran with the thread's traps";
}

TEST_F(SortSteps, AFilterThatFailsStopsTheStepInsteadOfPassingTheRow) {
  for (int code : {SQL_SORT, SQL_UNIQ}) {
    SCOPED_TRACE(code);
    Again();
    Feed({{1, "a", 0}, {2, "b", 1}});
    SQLOP* key = code == SQL_SORT ? At(0, 8, 1) : nullptr;
    Plan(code, {});
    if (code == SQL_UNIQ) key = At(0, 8, 1, U(step)->xsym[0].sym);
    sqlset(gcb, step, 3, Node(SQL_ORDR, {Asc(key)}));
    Filter(Node(SQL_CTEQ, {At(0, 8, 1), Num(1)}));  // the interpreter cannot evaluate it
    EXPECT_EQ(Run(), SQX_RC_ERROR);
    EXPECT_TRUE(sqxkit::got.empty()) << "no row passes a failed filter";
  }
}

TEST_F(SortSteps, KeyColumnsBeyond32767BytesOfTheRow) {
  // A row of 40,024 bytes whose key lies at byte 40,000.
  gcb->opt.bufsiz = 400000;
  std::vector<Col> cols = {{1, 40000, 8, 1, 0}, {1, 16, 8, 1, 8}};
  sqxkit::feed.rows.clear();
  for (double v : {3.0, 1.0, 2.0}) {
    std::string r(40024, 'x');
    memcpy(&r[40000], &v, 8);
    memcpy(&r[16], &v, 8);
    sqxkit::feed.rows.push_back(r);
  }
  Plan(SQL_SORT, {Asc(At(40000, 8, 1))}, false, cols, 40024);
  ASSERT_EQ(Run(), 1);
  ASSERT_EQ(sqxkit::got.size(), 3u);
  std::vector<double> got;
  for (const std::string& s : sqxkit::got) {
    double d;
    memcpy(&d, s.data() + 8, 8);
    got.push_back(d);
  }
  EXPECT_EQ(got, (std::vector<double>{1, 2, 3}));
}

struct BadKey {
  const char* what;
  int64_t off;
  int16_t leng, type;
};

TEST_F(SortSteps, AKeyOutsideItsRowIsRefused) {
  const std::vector<BadKey> cases = {
      {"past the row's end", 20, 8, 1},     {"negative", -8, 8, 1}, {"numeric of 9 bytes", 0, 9, 1},
      {"no length", 0, 0, 2},               {"unknown type", 0, 8, 3},
  };
  for (const BadKey& c : cases) {
    SCOPED_TRACE(c.what);
    Again();
    Feed({{1, "a", 0}, {2, "b", 1}});
    Plan(SQL_SORT, {Asc(At(c.off, c.leng, c.type))});
    std::vector<std::string> log;
    EXPECT_EQ(Run(&log), SQX_RC_INTERNAL);
    EXPECT_TRUE(Said(log, "does not lie within the row")) << "message 518";
    EXPECT_TRUE(sqxkit::got.empty());
  }
  // A column number beyond the step's map.
  Again();
  Feed({{1, "a", 0}});
  Plan(SQL_SORT, {Asc(Num(4))});
  std::vector<std::string> log;
  EXPECT_EQ(Run(&log), SQX_RC_INTERNAL);
  EXPECT_TRUE(Said(log, "does not lie within the row"));
}

TEST_F(SortSteps, ARowLongerThanAPageIsRefused) {
  gcb->opt.bufsiz = 1000;  // pages of 32,755 bytes for rows
  for (int code : {SQL_SORT, SQL_UNIQ}) {
    for (bool scan : {false, true}) {
      if (code == SQL_UNIQ && scan) continue;
      SCOPED_TRACE(std::to_string(code) + (scan ? " scan" : ""));
      Again();
      gcb->opt.bufsiz = 1000;
      sqxkit::feed.rows.assign(2, std::string(40000, 'r'));
      Plan(code, {}, scan, {{1, 0, 8, 1, 0}, {1, 8, 8, 1, 39992}}, 40000, 40000);
      sqlset(gcb, step, 3, Node(SQL_ORDR, {Asc(At(0, 8, 1, U(step)->xsym[0].sym))}));
      std::vector<std::string> log;
      EXPECT_EQ(Run(&log), SQX_RC_INTERNAL);
      EXPECT_TRUE(Said(log, "does not fit in a work page")) << "message 535";
    }
  }
}

TEST_F(SortSteps, UnknownResumeCodesAndActions) {
  for (int code : {SQL_SORT, SQL_UNIQ}) {
    SCOPED_TRACE(code);
    Again();
    Feed({{1, "a", 0}});
    Plan(code, {});
    sqlset(gcb, step, 3, Node(SQL_ORDR, {Asc(At(0, 8, 1, U(step)->xsym[0].sym))}));
    ASSERT_EQ(sqlcg(gcb), 0);
    sqxstepfp_t fun = U(step)->fun;
    HookLines hook;
    EXPECT_EQ(fun(99, step, 6), 6);
    EXPECT_EQ(fun(SQX_SUBQR, step, 0), SQX_RC_INTERNAL) << "nothing set up";
    gcb->stack = nullptr;
    EXPECT_EQ(fun(-SQX_OPEN, step, 0), 0);
    EXPECT_EQ(fun(SQX_SUBQR, step, 0), SQX_RC_INTERNAL) << "nothing suspended";
    const std::vector<std::string> t = hook.Texts();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_NE(t[0].find("action 99"), std::string::npos) << t[0];
    EXPECT_NE(t[1].find(code == SQL_SORT ? "sort step was resumed" : "distinct step was resumed"),
              std::string::npos)
        << t[1];
    EXPECT_NE(t[2].find("unknown resume point 0"), std::string::npos) << t[2];
    fun(SQX_TERM, step, 0);
    sqxcgcl(gcb);
  }
}

TEST_F(SortSteps, ReopenSortsTheInputAgain) {
  Feed({{2, "b", 0}, {1, "a", 1}});
  Plan(SQL_SORT, {Asc(At(0, 8, 1))});
  ASSERT_EQ(Run(), 1);
  ASSERT_EQ(Seqs(), (std::vector<double>{1, 0}));
  // The same plan driven by hand: open, two rows, reopen, the rows again.
  Again();
  Plan(SQL_SORT, {Asc(At(0, 8, 1))});
  ByHand();
  ASSERT_FALSE(HasFatalFailure());
  Drive(SQX_OPEN);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<double> seqs;
    while (Drive(SQX_GETREC) == 0) seqs.push_back(Unpack(std::string(U(step)->buf, 24)).x);
    EXPECT_EQ(last, SQX_RC_EOF);
    EXPECT_EQ(seqs, (std::vector<double>{1, 0}));
    EXPECT_EQ(Drive(SQX_GETREC), SQX_RC_EOF) << "a getrec after the end";
    EXPECT_EQ(Drive(SQX_REOPN), 0);
  }
  EXPECT_EQ(sqxkit::feed.reopens, 2);
  EndByHand();
}

TEST_F(SortSteps, AFilterStoppedAtASubqueryContinuesWithTheSameSortedRow) {
  // n > (SELECT v) over the sorted rows n = 1, 2, 3, 4 of a scan.
  Feed({{3, "c", 0}, {1, "a", 1}, {4, "d", 2}, {2, "b", 3}});
  SQSTEP sub;
  char subrow[8];
  SQLOP* subc = SubqOver(&sub, subrow);
  SQLOP* cond = Node(SQL_CGT, {At(0, 8, 1), subc});
  sub.svparent = cond;
  Plan(SQL_SORT, {Asc(At(0, 8, 1))}, true);
  cond->u.node.arg[0]->nodeinfo = cond;
  sqlset(gcb, step, 2, cond);
  ASSERT_EQ(sqlcg(gcb), 0);
  gcb->valstack = sqlmem(gcb, 10 * (int64_t)sizeof(VALSTACK), 0);
  gcb->val_len = 10;
  ASSERT_EQ(sqxcgbd(gcb), 0);
  char out[24] = {};
  U(step)->buf = out;
  ASSERT_EQ(sqxsort(-SQX_OPEN, step, 0), 0);
  auto n = [&] {
    double d;
    memcpy(&d, out, 8);
    return d;
  };
  // Runs the subquery's part: the frames the step pushed, then the resume.
  auto resume = [&](double v) -> int32_t {
    auto* f = static_cast<SQXSTACK*>(gcb->stack);
    EXPECT_NE(f, nullptr);
    if (!f) return SQX_RC_INTERNAL;
    EXPECT_EQ(f->op, subc);
    EXPECT_EQ(f->action, SQX_SUB_X);
    EXPECT_EQ(f->next->op, step);
    EXPECT_EQ(f->next->action, SQX_SUBQR);
    gcb->stack = nullptr;
    memcpy(subrow, &v, 8);
    gcb->valstack = sqlmem(gcb, 10 * (int64_t)sizeof(VALSTACK), 0);  // the subquery's own
    sub.nobs = 1;
    return sqxsort(SQX_SUBQR, step, 1);
  };
  gcb->valstack = sqlmem(gcb, 10 * (int64_t)sizeof(VALSTACK), 0);
  ASSERT_EQ(sqxsort(SQX_GETREC, step, 0), SQX_RC_SUSPEND) << "the sort ran, row 1 waits";
  EXPECT_EQ(resume(0.5), 0);
  EXPECT_EQ(n(), 1) << "row 1 passes on resume";
  gcb->valstack = sqlmem(gcb, 10 * (int64_t)sizeof(VALSTACK), 0);
  ASSERT_EQ(sqxsort(SQX_GETREC, step, 0), SQX_RC_SUSPEND);
  EXPECT_EQ(resume(7), SQX_RC_SUSPEND) << "row 2 fails; row 3 waits for its own value";
  EXPECT_EQ(n(), 1);
  EXPECT_EQ(resume(2.5), 0);
  EXPECT_EQ(n(), 3);
  EXPECT_EQ(sqxkit::feed.next, 4u);
  EXPECT_EQ(sqxkit::feed.reopens, 0) << "the scan was read once";
  sqxsort(SQX_TERM, step, 0);
  sqxterm(gcb, U(step));
  sqxcgcl(gcb);
}

// ------------------------------------------------------------ UNIQ

TEST_F(SortSteps, UniqKeepsOneRowPerKey) {
  const double dot = Bits(Z_MISS_BITS_DOT), dota = Bits(Z_MISS_BITS_A);
  Feed({{2, "x", 0}, {1, "y", 1}, {2, "z", 2}, {-0.0, "w", 3}, {0.0, "v", 4}, {dot, "u", 5},
        {dota, "t", 6}, {dot, "s", 7}});
  for (bool desc : {false, true}) {
    SCOPED_TRACE(desc ? "DESC" : "ASC");
    Again();
    Plan(SQL_UNIQ, {});
    SQLOP* key = At(0, 8, 1, U(step)->xsym[0].sym);
    sqlset(gcb, step, 3, Node(SQL_ORDR, {desc ? Desc(key) : Asc(key)}));
    ASSERT_EQ(Run(), 1);
    std::vector<std::pair<int, double>> ranks;
    for (const Row& r : Got()) ranks.push_back(Rank(r.n));
    std::vector<std::pair<int, double>> want = {
        Rank(dot), Rank(dota), Rank(0.0), Rank(1.0), Rank(2.0)};
    if (desc) std::reverse(want.begin(), want.end());
    EXPECT_EQ(ranks, want) << "rows differing outside the key once; -0 and 0 once; . and .A both";
  }
}

// Rows that come in key order with copies next to each other (a table
// read in the order of the key): the answer is the first row of each key,
// whatever copies, rows equal in key but not in their bytes (-0 and 0, the
// other columns) and page ends lie between them.
TEST_F(SortSteps, UniqOverAdjacentCopiesKeepsTheFirstRowOfEachKey) {
  struct Case {
    const char* what;
    std::vector<Row> rows;
  };
  std::vector<Case> cases = {
      {"copies, then a row of the key differing outside it",
       {{1, "a", 0}, {1, "a", 0}, {1, "a", 0}, {1, "b", 0}, {1, "a", 0}, {2, "a", 0}, {2, "a", 0}}},
      {"-0 then 0: equal keys, other bytes", {{-0.0, "a", 0}, {0.0, "a", 0}, {-0.0, "a", 0}, {0.0, "a", 0}}},
      {"copies apart", {{3, "c", 1}, {2, "b", 1}, {3, "c", 1}, {2, "b", 2}, {3, "c", 1}}},
      {"a missing value and its copies", {{Bits(Z_MISS_BITS_DOT), "m", 0}, {Bits(Z_MISS_BITS_DOT), "m", 0}, {1, "a", 0}}},
  };
  // Thousands of rows in key order, each key in a run of copies broken now
  // and then by a row differing outside the key; over two pages of work
  // memory, so that runs of copies straddle page ends.
  std::mt19937_64 rng(176);
  Case big{"runs over page ends", {}};
  for (int key = 0; big.rows.size() < 60000; ++key) {
    const int copies = 1 + (int)(rng() % 9);
    for (int i = 0; i < copies; ++i) {
      const bool other = rng() % 5 == 0;
      big.rows.push_back({(double)key, other ? "o" : "k", other ? (double)(rng() % 3) : 0.0});
    }
  }
  cases.push_back(big);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The reference: the first row of each key, in key order.
    std::vector<Row> want;
    for (const Row& r : c.rows) {
      bool seen = false;
      for (const Row& w : want) seen = seen || RefCompare(w.n, r.n) == 0;
      if (!seen && c.rows.size() < 100) want.push_back(r);
    }
    if (c.rows.size() >= 100) {
      for (const Row& r : c.rows)
        if (want.empty() || RefCompare(want.back().n, r.n) != 0) want.push_back(r);
    }
    std::stable_sort(want.begin(), want.end(), [](const Row& a, const Row& b) { return RefCompare(a.n, b.n) < 0; });
    Again();
    Feed(c.rows);
    if (c.rows.size() >= 100) snprintf(gcb->opt.details, sizeof gcb->opt.details, "xmempages=2");
    Plan(SQL_UNIQ, {});
    sqlset(gcb, step, 3, Node(SQL_ORDR, {Asc(At(0, 8, 1, U(step)->xsym[0].sym))}));
    ASSERT_EQ(Run(), 1);
    const std::vector<Row> got = Got();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      if (memcmp(&got[i].n, &want[i].n, 8) == 0 && got[i].c == want[i].c + std::string(4 - want[i].c.size(), ' ') &&
          got[i].x == want[i].x)
        continue;
      ASSERT_EQ(Bits(got[i].n), Bits(want[i].n)) << i << ": the first row's own bytes";
      ASSERT_EQ(got[i].c.substr(0, want[i].c.size()), want[i].c) << i;
      ASSERT_EQ(got[i].x, want[i].x) << i;
    }
  }
}

// Copies next to each other reach the sort once: 200,000 of one row fit in
// the first page of two, and no dump file is opened.
TEST_F(SortSteps, UniqHandsTheSortOneOfAdjacentCopies) {
  Feed(std::vector<Row>(200000, Row{7, "same", 3}));
  snprintf(gcb->opt.details, sizeof gcb->opt.details, "xmempages=2");
  Plan(SQL_UNIQ, {});
  sqlset(gcb, step, 3, Node(SQL_ORDR, {Asc(At(0, 8, 1, U(step)->xsym[0].sym))}));
  const int32_t opens = Block()->bs_opens;
  ASSERT_EQ(Run(), 1);
  ASSERT_EQ(sqxkit::got.size(), 1u);
  EXPECT_EQ(Got()[0].n, 7);
  EXPECT_EQ(Block()->bs_opens, opens) << "the rows were kept as one";
}

// A reopened step compares its first row with nothing of the last open:
// the first row of key 5, (5, a), is the answer on every open, also when
// the last row of the first open's first page is a copy of it.
TEST_F(SortSteps, AReopenedUniqForgetsTheRowsOfTheLastOpen) {
  for (int shift : {0, 1}) {
    SCOPED_TRACE(shift);
    Again();
    gcb->opt.bufsiz = 1000;
    // (5, a), (5, b), then distinct keys with (5, a) between them, every
    // other row: the row ending a page is (5, a) for one of the shifts.
    std::vector<Row> rows = {{5, "a", 0}, {5, "b", 0}};
    if (shift) rows.push_back({6, "a", 0});
    for (int k = 0; rows.size() < 4000; ++k) {
      rows.push_back({(double)(100 + k), "a", 0});
      rows.push_back({5, "a", 0});
    }
    Feed(rows);
    Plan(SQL_UNIQ, {});
    sqlset(gcb, step, 3, Node(SQL_ORDR, {Asc(At(0, 8, 1, U(step)->xsym[0].sym))}));
    ByHand();
    ASSERT_FALSE(HasFatalFailure());
    Drive(SQX_OPEN);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      std::vector<Row> got;
      while (Drive(SQX_GETREC) == 0) got.push_back(Unpack(std::string(U(step)->buf, 24)));
      EXPECT_EQ(last, SQX_RC_EOF);
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got[0].n, 5);
      EXPECT_EQ(got[0].c, "a   ") << "the first row of key 5";
      EXPECT_EQ(Drive(SQX_REOPN), 0);
    }
    EndByHand();
  }
}

TEST_F(SortSteps, UniqRunsItsFilterBeforeTheSort) {
  Feed({{3, "a", 0}, {1, "b", 1}, {3, "c", 2}, {2, "d", 3}});
  Plan(SQL_UNIQ, {});
  sqlset(gcb, step, 3, Node(SQL_ORDR, {Asc(At(0, 8, 1, U(step)->xsym[0].sym))}));
  Filter(Node(SQL_CGT, {At(0, 8, 1), Num(1)}));
  ASSERT_EQ(Run(), 1);
  std::vector<double> ns;
  for (const Row& r : Got()) ns.push_back(r.n);
  EXPECT_EQ(ns, (std::vector<double>{2, 3}));
  // Every row failing the filter: no rows, no sort.
  Again();
  Plan(SQL_UNIQ, {});
  sqlset(gcb, step, 3, Node(SQL_ORDR, {Asc(At(0, 8, 1, U(step)->xsym[0].sym))}));
  Filter(Node(SQL_CGT, {At(0, 8, 1), Num(10)}));
  ASSERT_EQ(Run(), 1);
  EXPECT_TRUE(sqxkit::got.empty());
}

TEST_F(SortSteps, UniqWithAnEmptyRowPassesEveryRowItsFilterLetsThrough) {
  Feed({{3, "a", 0}, {1, "b", 1}, {3, "c", 2}});
  Plan(SQL_UNIQ, {}, false, {});
  ASSERT_EQ(U(step)->bufleng, 0);
  Filter(Node(SQL_CGT, {At(0, 8, 1), Num(1)}));
  ASSERT_EQ(Run(), 1);
  EXPECT_EQ(sqxkit::got.size(), 2u);
}

TEST_F(SortSteps, AUniqKeyThatIsNotInTheMapIsRefused) {
  Feed({{1, "a", 0}, {2, "b", 1}});
  Plan(SQL_UNIQ, {});
  sqlset(gcb, step, 3, Node(SQL_ORDR, {Asc(At(0, 8, 1))}));  // a symbol of its own
  std::vector<std::string> log;
  EXPECT_EQ(Run(&log), SQX_RC_INTERNAL);
  EXPECT_TRUE(Said(log, "is not a column of its row")) << "message 519";
  EXPECT_TRUE(gcb->preprc & SQX_PRC_INCONS);
  EXPECT_TRUE(sqxkit::got.empty());
}

}  // namespace sqxsort_test
