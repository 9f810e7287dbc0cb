// A SORT over a hash join whose outer input is a compiled filter straight
// over a scan: the sort collects the join's rows itself, and the join's
// holds (the code's, and the batch of its filter's rows) are kept over the
// rows collected instead of being taken and put back for every row.  Run
// through the dispatcher over scripted inputs, compiled and interpreted,
// with a LOOPS limit above what the run dispatches (every row then goes
// through the dispatcher's frames): the same rows in the same order, ties
// of the sort key included; a value that divides by zero in one row (a
// missing value); an empty outer input; an interrupt during the collection
// (no row read after it, nothing handed on); a request abandoned inside
// the collection, and a run after it; the thread's traps and running
// stream as before every run; the join's table written out in images, and
// its rows in partitions.  Kept by the collection, the join also makes
// its rows into the sort's pages at once, not a getrec a row.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <xmmintrin.h>

#include "hs.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqltest.h"
#include "sqxcg.h"
#include "sqxgfp.h"
#include "sqxjhsh.h"
#include "sqxjoin.h"
#include "sqxkit.h"
#include "sqxstr.h"
#include "sqxzsrt.h"
#include "wg.h"

namespace sqxsortjhsh_test {

using sqxkit::Col;
using sqxkit::Step;

// The scan's row: a number key at 0, a sequence number at 8, 4 characters
// at 16.  The filter's row adds q = 1 / (seq - 3) at 24.
constexpr int64_t kScanLen = 20;
constexpr int64_t kFilLen = 32;
constexpr int kOuterRows = 600;
constexpr int kKeys = 7;  // outer keys 0..6: many ties of the sort key

JHSH seen;  // the join's private block when the sort's input ended
int join_getrecs = 0;  // getrecs the join step was called for

// The hash join step, its getrecs counted: it stands in the step table.
int32_t CountedJoin(int32_t action, SQLOP* op, int32_t lastrc) {
  if (action == SQX_GETREC) ++join_getrecs;
  return sqxjhsh(action, op, lastrc);
}
bool have_seen = false;
SQL_GCB* asking = nullptr;
size_t event_at = 0;

std::string Packed(double key, double seq) {
  std::string s((size_t)kScanLen, ' ');
  memcpy(&s[0], &key, 8);
  memcpy(&s[8], &seq, 8);
  return s;
}

class SortOverHashJoin : public sqxkit::Steps {
 protected:
  void Fresh() override {
    have_seen = false;
    join_getrecs = 0;
    sqxkit::before_get = nullptr;
    sqxkit::at_end = [](SQSTEP* sort) {
      SQSTEP* join = Step(sqwget(sort->step, 1));
      if (join->stephook) {
        seen = *static_cast<JHSH*>(join->stephook);
        have_seen = true;
      }
    };
  }
  // sink <- SORT by the outer key <- hash join(FIL over a scan of
  // `outer_rows` rows, a scripted inner input of a row a key); with
  // `join_divides` the join's output list also computes 1 / (seq - 3),
  // into 40 (a routine that may fault: the join holds the code itself).
  // `sizing` 0 keeps the inner rows in the table, 1 writes its images out
  // (the outer rows stashed and met against each), 2 routes rows to
  // partitions.
  void Plan(int outer_rows, bool join_divides, int sizing) {
    SQLOP* scan = MapStep(SQL_SRC, {{0, 0, 8, 1, 0}, {0, 8, 8, 1, 8}, {0, 16, 4, 2, 16}}, kScanLen);
    // The scripted scan stands in for the table scan, which the dispatcher
    // and the filter run at once.
    gcb->gfp.sqxsrc = sqxkit::Input;
    U(scan)->fun = sqxkit::Input;
    memcpy(U(scan)->name, "sqxsrc  ", 8);
    // A table scan reads into a row of its own.
    U(scan)->buf = static_cast<char*>(sqlmem(gcb, kScanLen, 0));
    // Keys spread so that neighbours in the scan differ.
    for (int i = 0; i < outer_rows; ++i) sqxkit::scripts[scan].rows.push_back(Packed((double)(i * 5 % kKeys), i));
    outer_scan = scan;
    SQLOP* fil = MapStep(SQL_FIL, {{1, 0, 8, 1, 0}, {1, 8, 8, 1, 8}, {1, 16, 4, 2, 16}, {0, 0, 8, 1, 24}}, kFilLen);
    U(fil)->fun = gcb->gfp.sqxfil;
    memcpy(U(fil)->name, "sqxfil  ", 8);
    U(fil)->source[0] = static_cast<char*>(sqlmem(gcb, 8, 0));
    sqlset(gcb, fil, 1, scan);
    SQLOP* q = Link(Node(SQL_ADIV, {Num(1), Node(SQL_ASUB, {ColAt(1, 8), Num(3)})}));
    sqlset(gcb, fil, 6, Node(SQL_ERLY, {Node(SQL_ASGN, {ColAt(0, 0), q})}));
    SQLOP* inner = MapStep(SQL_FIL, {{0, 0, 8, 1, 0}, {0, 8, 8, 1, 8}, {0, 16, 4, 2, 16}}, kScanLen);
    U(inner)->fun = sqxkit::Input;
    memcpy(U(inner)->name, "sqxfeed ", 8);
    for (int k = 0; k < kKeys; ++k) sqxkit::scripts[inner].rows.push_back(Packed(k, 1000 + k));
    // The join's row: the filter's 32 bytes, the inner seq at 32, its
    // own value at 40.
    SQLOP* join = MapStep(SQL_JOIN, {{1, 0, 8, 1, 0}, {1, 8, 8, 1, 8}, {1, 16, 4, 2, 16}, {1, 24, 8, 1, 24},
                                     {2, 8, 8, 1, 32}, {0, 0, 8, 1, 40}});
    gcb->gfp.sqxjhsh = CountedJoin;
    U(join)->fun = gcb->gfp.sqxjhsh;
    memcpy(U(join)->name, "sqxjhsh ", 8);
    U(join)->source[0] = static_cast<char*>(sqlmem(gcb, 16, 0));
    const double one = 1;
    memcpy(U(join)->source[0], &one, 8);
    if (join_divides) {
      SQLOP* r = Link(Node(SQL_ADIV, {Num(1), Node(SQL_ASUB, {ColAt(1, 8), Num(3)})}));
      sqlset(gcb, join, 6, Node(SQL_ERLY, {Node(SQL_ASGN, {ColAt(0, 0), r})}));
    }
    sqlset(gcb, join, 1, Node(SQL_FROM, {fil, inner}));
    SQLOP* eq = Link(Node(SQL_CEQ, {ColAt(1, 0), ColAt(2, 0)}));
    sqlset(gcb, join, 3, eq);
    auto* jcc = static_cast<SQXJCC*>(sqlmem(gcb, sizeof(SQXJCC), 0));
    jcc->outer_cd = static_cast<SQLSYMLF**>(sqlmem(gcb, sizeof(SQLSYMLF*), 0));
    jcc->inner_cd = static_cast<SQLSYMLF**>(sqlmem(gcb, sizeof(SQLSYMLF*), 0));
    jcc->subclause = static_cast<SQLOP**>(sqlmem(gcb, sizeof(SQLOP*), 0));
    jcc->subclause[0] = eq;
    jcc->outer_cd[0] = &sqwget(eq, 0)->u.symleaf;
    jcc->inner_cd[0] = &sqwget(eq, 1)->u.symleaf;
    jcc->vel_cnt = jcc->cnt = 1;
    jcc->o_buf_id = 1;
    jcc->i_buf_id = 2;
    U(join)->jcc = jcc;
    auto* h = static_cast<SQXJ_HASH_SHR*>(sqlmem(gcb, sizeof(SQXJ_HASH_SHR), 0));
    h->ht_reclen = (kScanLen + 7) / 8 * 8;
    h->ht_sslen = 16;
    h->ht_capacity = sizing == 1 ? 5 : 1009;
    h->max_ht_recs = sizing == 1 ? 3 : 716;
    h->ht_size = h->ht_capacity * (h->ht_reclen + 16);
    h->hash_table = static_cast<char*>(sqlmem(gcb, h->ht_size, 0));
    h->sig_and_status = h->hash_table + h->ht_capacity * h->ht_reclen;
    h->num_adj_ht_blocks = 1;
    h->num_output_blocks = sizing == 2 ? 4 : 0;
    h->num_mBlocks = h->num_adj_mBlocks = 1 + h->num_output_blocks;
    U(join)->hash_shr = h;
    SQLOP* sort = MapStep(SQL_SORT, {{1, 0, 8, 1, 0}, {1, 8, 8, 1, 8}, {1, 16, 4, 2, 16}, {1, 24, 8, 1, 24},
                                     {1, 32, 8, 1, 32}, {1, 40, 8, 1, 40}});
    U(sort)->fun = gcb->gfp.sqxsort;
    memcpy(U(sort)->name, "sqxsort ", 8);
    sqlset(gcb, sort, 1, join);
    SQLOP* by = sqlaloc(gcb, SQL_SYM);
    by->u.symleaf.sym = Sym(1, 8);
    by->u.symleaf.d = SQLOC{0, 1, 8, 1};
    sqlset(gcb, sort, 3, Node(SQL_ORDR, {Node(SQL_ASC, {by})}));
    Top(sort);
  }
  SQLOP* outer_scan = nullptr;
};

double At(const std::string& row, size_t off) {
  double d;
  memcpy(&d, row.data() + off, 8);
  return d;
}

TEST_F(SortOverHashJoin, TheJoinsHoldsAreKeptOverTheRowsTheSortCollects) {
  enum class Event { None, Interrupt, Abandon };
  struct Case {
    const char* what;
    uint64_t opt;   // 0x40: no code generated for the expressions
    int64_t loops;  // the LOOPS limit, -1 none
    int rows;       // the outer scan's
    bool divides;   // the join's own list divides (Plan)
    Event event;    // at the outer scan's row event_at
    size_t at;
    int sizing = 0;  // Plan's
  };
  const Case cases[] = {
      {"compiled", 0, -1, kOuterRows, false, Event::None, 0},
      {"interpreted", 0x40, -1, kOuterRows, false, Event::None, 0},
      {"compiled, under a LOOPS limit", 0, 1000000000, kOuterRows, false, Event::None, 0},
      {"interpreted, under a LOOPS limit", 0x40, 1000000000, kOuterRows, false, Event::None, 0},
      {"compiled, the join divides", 0, -1, kOuterRows, true, Event::None, 0},
      {"interpreted, the join divides", 0x40, -1, kOuterRows, true, Event::None, 0},
      {"compiled, the join divides, under a LOOPS limit", 0, 1000000000, kOuterRows, true, Event::None, 0},
      {"compiled, no outer row", 0, -1, 0, false, Event::None, 0},
      {"compiled, an interrupt in the collection", 0, -1, kOuterRows, false, Event::Interrupt, 317},
      {"compiled, the join divides, an interrupt", 0, -1, kOuterRows, true, Event::Interrupt, 317},
      {"compiled, abandoned in the collection", 0, -1, kOuterRows, false, Event::Abandon, 317},
      {"compiled, the join divides, abandoned", 0, -1, kOuterRows, true, Event::Abandon, 317},
      {"compiled, after the abandon", 0, -1, kOuterRows, false, Event::None, 0},
      {"compiled, table images", 0, -1, kOuterRows, false, Event::None, 0, 1},
      {"interpreted, table images", 0x40, -1, kOuterRows, false, Event::None, 0, 1},
      {"compiled, table images, under a LOOPS limit", 0, 1000000000, kOuterRows, false, Event::None, 0, 1},
      {"compiled, partitions", 0, -1, kOuterRows, true, Event::None, 0, 2},
      {"interpreted, partitions", 0x40, -1, kOuterRows, true, Event::None, 0, 2},
      {"compiled, partitions, under a LOOPS limit", 0, 1000000000, kOuterRows, true, Event::None, 0, 2},
  };
  constexpr unsigned kTrapMasks = 0x1D << 7;
  std::vector<std::string> first[2][3];  // without and with the join's division, by sizing
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Again();
    gcb->opt.opt = c.opt;
    gcb->opt.restriction.loops = c.loops;
    gcb->interrupt = 0;
    gcb->intstop = 0;
    Plan(c.rows, c.divides, c.sizing);
    event_at = c.at;
    asking = gcb;
    if (c.event == Event::Interrupt)
      sqxkit::before_get = [](const SQLOP* op, size_t next) {
        if (next == event_at && sqxkit::scripts[op].rows.size() == kOuterRows)
          __atomic_store_n(&asking->interrupt, SQX_INT_ASKED, __ATOMIC_RELAXED);
      };
    if (c.event == Event::Abandon)
      sqxkit::before_get = [](const SQLOP* op, size_t next) {
        if (next == event_at && sqxkit::scripts[op].rows.size() == kOuterRows) hsabort(4242);
      };
    const unsigned csr = _mm_getcsr();
    std::vector<std::string> log;
    if (c.event == Event::Abandon) {
      ASSERT_EQ(sqlcg(gcb), 0);
      EXPECT_EQ(sqltest::UnderAbort([](void* g) { sqxexec(static_cast<SQL_GCB*>(g), 3, 0); }, gcb), 4242);
      sqxterm(gcb, nullptr);
      sqxcgcl(gcb);
    } else {
      Run(&log);
    }
    sqxkit::before_get = nullptr;
    EXPECT_EQ(_mm_getcsr() & ~0x3Fu, csr & ~0x3Fu) << "the thread's traps are as before";
    EXPECT_EQ(_mm_getcsr() & kTrapMasks, csr & kTrapMasks);
    EXPECT_EQ(wggthrcp(), nullptr) << "no stream left running";
    if (c.event != Event::None) {
      // Abandoned before its row is handed out; interrupted after.
      EXPECT_EQ(sqxkit::scripts[outer_scan].next, c.event == Event::Abandon ? c.at : c.at + 1)
          << "no outer row read after it";
      EXPECT_TRUE(sqxkit::got.empty());
      if (c.event == Event::Interrupt) {
        EXPECT_EQ(gcb->intstop, 1);
        EXPECT_TRUE(sqxkit::Said(log, "The query was interrupted")) << lastlog;
        EXPECT_FALSE(sqxkit::Said(log, "ended with an error")) << lastlog;
      }
      continue;
    }
    ASSERT_EQ(sqxkit::got.size(), (size_t)c.rows) << lastlog;
    ASSERT_TRUE(have_seen);
    if (c.rows == 0) {
      EXPECT_EQ(seen.num_o_batches, 0);
      continue;
    }
    for (size_t i = 0; i < sqxkit::got.size(); ++i) {
      const std::string& g = sqxkit::got[i];
      ASSERT_EQ(g.size(), 48u);
      if (i > 0) {
        ASSERT_LE(At(sqxkit::got[i - 1], 0), At(g, 0)) << i << ": ordered by the key";
      }
      EXPECT_EQ(At(g, 32), 1000 + At(g, 0)) << i << ": met the inner row of its key";
      const double seq = At(g, 8);
      uint64_t bits;
      memcpy(&bits, g.data() + 24, 8);
      if (seq == 3)
        EXPECT_EQ(bits >> 48, 0xFFFFu) << i << ": a missing value where the divisor is 0";
      else
        EXPECT_EQ(At(g, 24), 1 / (seq - 3)) << i;
      memcpy(&bits, g.data() + 40, 8);
      if (!c.divides)
        EXPECT_EQ(At(g, 40), 1) << i;
      else if (seq == 3)
        EXPECT_EQ(bits >> 48, 0xFFFFu) << i << ": the join's missing value";
      else
        EXPECT_EQ(At(g, 40), 1 / (seq - 3)) << i;
    }
    std::vector<std::string>& same = first[c.divides ? 1 : 0][c.sizing];
    if (same.empty())
      same = sqxkit::got;
    else
      EXPECT_TRUE(same == sqxkit::got) << "the same rows in the same order, bit for bit";
    // Compiled without a limit the outer filter's rows are pulled under
    // batches of holds the collection keeps: a few, not one a row.
    if (c.opt == 0 && c.loops < 0) {
      EXPECT_GT(seen.num_o_batches, 0);
      EXPECT_LE(seen.num_o_batches, 3);
    }
    // Without a limit the join makes its rows for the collection at once:
    // a getrec for the first and for each inner row read through frames,
    // not one a row; under the limit every row is a getrec of its own.
    if (c.sizing == 1) {
      EXPECT_GT(seen.num_ht_writes, 0) << "images were written";
      EXPECT_GT(seen.num_stash_recs, 0);
    }
    if (c.loops < 0)
      EXPECT_LT(join_getrecs, c.rows / 10);
    else
      EXPECT_GT(join_getrecs, c.rows);
  }
}

}  // namespace sqxsortjhsh_test
