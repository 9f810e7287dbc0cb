// Grouped aggregation: the plan of a handle, the refusal of select lists,
// GROUP BY and ORDER BY entries that cannot be served, the pool sizing, the
// statistics against an independent reference (gen_stats.py), the overflow
// tests, accumulation with spills (also from several threads), the message
// texts and the floating-point fault hook.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include "whgs.h"

#include <dirent.h>
#include <fenv.h>
#include <signal.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dafio.h"
#include "hsmem.h"
#include "hsnum.h"
#include "qvmain.h"
#include "tkstorage.h"
#include "vggen.h"
#include "whgskit.h"
#include "whtable.h"
#include "zavl.h"

namespace whgs_test {

using namespace whtest;
using namespace whgskit;

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new WhEnv);

// Rows built with this value carry an ordinary missing number, which the tests below expect the
// aggregates to skip as a value and to count as 0 when it is a weight.
const double kMiss = Miss('.');
#include "whstats.inc"

// Columns of FakeTable.
constexpr int X = 1, S = 2, Y = 3, Z = 4;

// ------------------------------------------------------------ aggregate names
TEST(WhgsNames, TableBothWays) {
  // One name lookup: rc 0 is a known name and 1 an unknown one. A name of eight blanks counts as
  // known, with code 0, while lower-case "mean" does not.
  struct Case {
    const char* name;
    int rc;
    int code;
    const char* canon;  // after mode 4
  } cases[] = {
      {"        ", 0, 0, "        "},  {"COUNT   ", 0, 2, "COUNT   "},
      {"MEAN    ", 0, 1, "AVG     "},  {"FREQ    ", 0, 3, "COUNT   "},
      {"N       ", 0, 3, "COUNT   "},  {"STDERRD ", 0, 23, "STDERRD "},
      {"UWSUM   ", 0, 15, "UWSUM   "}, {"mean    ", 1, -1, "mean    "},
      {"MEAN", 1, -1, "MEAN"},
  };
  for (const Case& c : cases) {
    // The buffer starts as zero bytes and takes just the characters given, so "MEAN" without its
    // four blanks is followed by NULs and does not match the padded table entry "MEAN    ".
    char name[9] = {};
    memcpy(name, c.name, strlen(c.name));
    // Preset to -1 so that an unknown name shows that it leaves the code untouched; a code of 0
    // could not be told from the blank name's result.
    PS_FuncTypes_t f = (PS_FuncTypes_t)-1;
    EXPECT_EQ(PSaggrfunc(name, &f, 4), c.rc) << c.name;
    EXPECT_EQ((int)f, c.code) << c.name;
    // Mode 4 also rewrites the name in place: MEAN becomes AVG, and both FREQ and N become COUNT
    // although their code is 3 and not COUNT's own 2.
    EXPECT_EQ(std::string(name, strlen(c.canon)), c.canon) << c.name;
  }
  // Mode 2 goes from code to name. It fills eight characters padded with blanks and the buffer has
  // no room for a terminator, so the length 8 is given when the string is made. FREQ keeps its own
  // name here, unlike in mode 4.
  char name[8];
  PS_FuncTypes_t f = PS_FT_AVG;
  EXPECT_EQ(PSaggrfunc(name, &f, 2), 0);
  EXPECT_EQ(std::string(name, 8), "AVG     ");
  f = PS_FT_FREQ;
  EXPECT_EQ(PSaggrfunc(name, &f, 2), 0);
  EXPECT_EQ(std::string(name, 8), "FREQ    ");
  // The codes of a failed mode 2 call are distinct: 2 for a function that has no name, such as
  // SUMWGT, and 3 for a missing code pointer. The last call shows that mode 8 answers 0.
  f = PS_FT_SUMWGT;
  EXPECT_EQ(PSaggrfunc(name, &f, 2), 2);
  EXPECT_EQ(PSaggrfunc(name, nullptr, 2), 3);
  EXPECT_EQ(PSaggrfunc(name, &f, 8), 0);
}

// --------------------------------------------------------------- the plan
struct PlanCase {
  const char* what;
  std::vector<Sel> sel;
  std::vector<int32_t> grp, ord;
  int flags;
  // Counts the select columns plus the hidden ones that derived statistics add. SUM(x) with AVG(x)
  // gives 3, because AVG adds a COUNT but reuses the SUM. RANGE with a 4-byte MIN gives 4, because
  // RANGE needs an 8-byte MIN of its own beside its MAX.
  int nused;   // used columns
  // 0x28 appears when the order of the group keys does not serve the ORDER BY: an aggregate,
  // another sequence, more entries than GROUP BY, or no GROUP BY. Grouping by formatted values
  // gives 0x2c even where ORDER BY is absent or names the group column.
  int hflags;  // handle flags expected among 0x4 | 0x8 | 0x20
  // The length before rounding: 8 for the number y, 18 for y and the 10 characters of s. A
  // formatted part takes the format's width, so width 5 gives 5, and width 0 gives 128. Without
  // GROUP BY the key still has 8 bytes.
  int keylen;  // ztkey_grpby_len
  int desc0;   // flag 1 of GROUP BY part 0
};

TEST(WhgsPlan, Table) {
  const PlanCase cases[] = {
      {"SUM and AVG share one SUM", {{"SUM", X}, {"AVG", X}}, {}, {}, 0, 3, 0, 8, 0},
      {"AVG STD VAR add SUM COUNT USS",
       {{"AVG", X}, {"STD", X}, {"VAR", X}},
       {},
       {},
       0,
       6,
       0,
       8,
       0},
      {"MEAN is AVG", {{"MEAN", X}}, {}, {}, 0, 3, 0, 8, 0},
      {"RANGE adds MIN and MAX", {{"RANGE", X}, {"MIN", X}}, {}, {}, 0, 3, 0, 8, 0},
      {"a 4-byte MIN is not shared", {{"RANGE", Z}, {"MIN", Z}}, {}, {}, 0, 4, 0, 8, 0},
      {"a name not in the table is plain", {{"FOO", Y}, {"SUM", X}}, {Y}, {}, 0, 2, 0, 8, 0},
      {"ORDER BY = GROUP BY prefix", {{"", Y}, {"", S}, {"SUM", X}}, {Y, S}, {1}, 0, 3, 0, 18, 0},
      {"descending prefix", {{"", Y}, {"", S}, {"SUM", X}}, {Y, S}, {-1, 2}, 0, 3, 0, 18, 1},
      {"ORDER BY on an aggregate", {{"", Y}, {"SUM", X}}, {Y}, {-2}, 0, 2, 0x28, 8, 0},
      {"ORDER BY in another order",
       {{"", Y}, {"", S}, {"SUM", X}},
       {Y, S},
       {2, 1},
       0,
       3,
       0x28,
       18,
       0},
      {"ORDER BY longer than GROUP BY", {{"", Y}, {"", S}}, {Y}, {1, 2}, 0, 2, 0x28, 8, 0},
      {"ORDER BY without GROUP BY", {{"SUM", X}}, {}, {1}, 0, 1, 0x28, 8, 0},
      {"width-0 format",
       {{"", X, 0, "F", 0}, {"COUNT", 0}},
       {X},
       {},
       GS_MF_FMTGRP,
       2,
       0x2c,
       128,
       0},
      {"format width 5", {{"", X, 0, "F", 5}, {"COUNT", 0}}, {X}, {1}, GS_MF_FMTGRP, 2, 0x2c, 5, 0},
  };
  for (const PlanCase& c : cases) {
    FakeTable t;
    Plan p = MakePlan(t.vars, c.sel, c.grp, c.ord, -1, c.flags);
    Gs g;
    Build(&g, &t, &p);
    ASSERT_EQ(g.rc, 0) << c.what << ": " << g.Err();
    ASSERT_NE(g.h, nullptr);
    EXPECT_EQ(g.h->nusedcols, c.nused) << c.what;
    EXPECT_EQ(g.h->flags.load() & 0x2c, c.hflags) << c.what;
    EXPECT_EQ(g.h->ztkey_grpby_len, c.keylen) << c.what;
    EXPECT_EQ(g.h->grpby[0].flags & WHGS_KD_DESC, c.desc0) << c.what;
    // Keys are compared in whole 4-byte words, so the total length must be a multiple of 4. The 18
    // bytes of y and s, for example, grow to 20.
    EXPECT_EQ(g.h->ztkey_len % 4, 0);
    EXPECT_EQ(g.h->nodesize % 8, 0) << c.what;
    // One node holds the tree header, the key and the data area in a row, and the tests below
    // compute the address of a group's data from exactly this layout.
    EXPECT_GE(g.h->nodesize, (int)sizeof(AVLTREE) + g.h->ztkey_len + g.h->ztdata_len);
    EXPECT_TRUE(g.h->flags.load() & WHGS_F_NOGROUP);
    EXPECT_EQ(g.err, nullptr);
  }
}

TEST(WhgsPlan, AuxiliaryColumnsAndDataArea) {
  FakeTable t;
  // s plain (key part), y plain numeric, MIN(s) character, SUM(x), AVG(x),
  // STD(y).
  Plan p = MakePlan(t.vars, {{"", S}, {"", Y}, {"MIN", S}, {"SUM", X}, {"AVG", X}, {"STD", Y}},
                    {S, Y}, {});
  Gs g;
  Build(&g, &t, &p);
  ASSERT_EQ(g.rc, 0) << g.Err();
  WHGS_HANDLE* h = g.h;
  // Used: 6 select columns, COUNT(x) for AVG, SUM, COUNT and USS of y.
  ASSERT_EQ(h->nusedcols, 10);
  // The room set aside is the worst case: six select columns, two helpers for AVG and three for
  // STD. Since AVG finds SUM(x) already in the select list, 10 of the 11 places are used.
  EXPECT_EQ(h->ntotcols, 6 + 2 + 3);
  EXPECT_EQ(h->cols[4].aux[WHGS_AUX_SUM], &h->cols[3]);  // AVG(x) shares SUM(x)
  // Hidden columns follow the six select columns in the order they were needed, so COUNT(x) is
  // number 6 and the SUM, COUNT and USS of y are 7, 8 and 9.
  EXPECT_EQ(h->cols[4].aux[WHGS_AUX_CNT], &h->cols[6]);
  EXPECT_EQ(h->cols[5].aux[WHGS_AUX_USS], &h->cols[9]);
  EXPECT_EQ(std::string(h->cols[6].coldesc.func, 8), "COUNT   ");
  EXPECT_EQ(h->cols[6].coldesc.nvar0[0], X);
  EXPECT_TRUE(h->cols[4].is_complex && h->cols[5].is_complex);
  // Key: s (10) then y (8), rounded to 20.
  EXPECT_EQ(h->ztkey_grpby_len, 18);
  EXPECT_EQ(h->ztkey_len, 20);
  EXPECT_EQ(h->cols[0].keypart, &h->grpby[0]);
  // An offset of -1 means that the column has no bytes in the data area; the value of s stands in
  // the key. The number y is a key part too, yet it gets a data slot of its own.
  EXPECT_EQ(h->cols[0].ztdataoff, -1);
  // Data: y's slot 0..8, MIN(s) 8..18, exception bytes of SUM(x) and the
  // four auxiliaries 18..23, filler to 28 (20 + 28 = 48), accumulators.
  EXPECT_EQ(h->cols[1].ztdataoff, 0);
  EXPECT_EQ(h->cols[2].ztdataoff, 8);
  EXPECT_EQ(h->cols[3].excflg_off, 18);
  EXPECT_EQ(h->cols[9].excflg_off, 22);
  EXPECT_EQ(h->cols[3].ztdataoff, 28);
  EXPECT_EQ(h->cols[9].ztdataoff, 28 + 4 * 8);
  // Five accumulators of 8 bytes follow offset 28: SUM(x), COUNT(x) and the three helpers of y.
  // That makes 28 + 40 = 68 bytes.
  EXPECT_EQ(h->ztdata_len, 28 + 5 * 8);
  EXPECT_EQ(h->cols[4].ztdataoff, -1);  // derived: no data
  int32_t rl = 0, nc = 0, np = 0;
  EXPECT_EQ(whgsinfo(h, &rl), 0);
  EXPECT_EQ(rl, p.m.projlen);
  EXPECT_EQ(whgsinfocols(h, &nc, &np), 0);
  EXPECT_EQ(nc, 6);
  EXPECT_EQ(np, 6);
  GS_ColDesc_t* cd = nullptr;
  EXPECT_EQ(whgsinfocoldesc(h, 5, &cd), 0);
  EXPECT_EQ(cd, &h->cols[5].coldesc);
  cd = nullptr;
  // Position 6 is a used column, but a hidden one, so the caller cannot ask for its description. A
  // refused call leaves the pointer as it was.
  EXPECT_EQ(whgsinfocoldesc(h, 6, &cd), 1);
  EXPECT_EQ(whgsinfocoldesc(h, -1, &cd), 1);
  EXPECT_EQ(cd, nullptr);
  // Both results start with values that cannot be right, so the checks prove that the call stores
  // a null pointer and a zero length when there is nothing to report.
  char* msg = reinterpret_cast<char*>(1);
  int32_t len = -1;
  EXPECT_EQ(whgsmsg(h, &msg, &len), 0);
  EXPECT_EQ(msg, nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(h->msgbuf, nullptr);  // nothing allocated
}

TEST(WhgsPlan, DistinctPartsFollowGroupBy) {
  FakeTable t;
  Plan p = MakePlan(t.vars, {{"", Y}, {"COUNTD", S}, {"SUMD", X}}, {Y}, {});
  Gs g;
  Build(&g, &t, &p);
  ASSERT_EQ(g.rc, 0) << g.Err();
  // The columns of COUNTD and SUMD become further key parts behind the GROUP BY part: y at 0, s at
  // 8 and x at 18. That is 26 bytes, rounded to 28, while ztkey_grpby_len stays at the 8 bytes of
  // y.
  ASSERT_EQ(g.h->ngrpby, 3);
  ASSERT_EQ(g.h->ncntdgrpby, 2);
  EXPECT_EQ(g.h->grpby[1].keyoff, 8);
  EXPECT_EQ(g.h->grpby[1].len, 10);
  EXPECT_EQ(g.h->grpby[2].keyoff, 18);
  EXPECT_EQ(g.h->ztkey_grpby_len, 8);
  EXPECT_EQ(g.h->ztkey_len, 28);
  // The length of a distinct part's own key is rounded to whole words by itself: 10 characters of
  // s take 12 bytes.
  EXPECT_EQ(g.h->dstnctp[0].ztkeylen, 12);
  EXPECT_EQ(g.h->dstnctp[0].func, PS_FT_CNTD);
  EXPECT_EQ(g.h->dstnctp[1].colidx, 2);
  EXPECT_EQ(g.h->dstnctp[1].keypart, &g.h->grpby[2]);
}

// ----------------------------------------------------------- refusals
struct BadCase {
  const char* what;
  std::vector<Sel> sel;
  std::vector<int32_t> grp, ord;
  int flags;
  // Entries are numbered from 1 in the texts. The value is compared as a prefix, so a case may
  // stop before the part that it leaves open, as the INT_MIN cases do.
  const char* text;  // start of the error text
};

TEST(WhgsPlan, BadEntriesAreRefused) {
  const BadCase cases[] = {
      {"GROUP BY 0", {{"", Y}}, {0}, {}, 0, "Groupby entry 1: column number 0"},
      {"GROUP BY negative", {{"", Y}}, {-1}, {}, 0, "Groupby entry 1: column number -1"},
      {"GROUP BY INT_MIN", {{"", Y}}, {INT_MIN}, {}, 0, "Groupby entry 1"},
      {"GROUP BY past the columns", {{"", Y}}, {Y, 6}, {}, 0, "Groupby entry 2: column number 6"},
      {"ORDER BY 0", {{"", Y}}, {Y}, {0}, 0, "Orderby entry 1: select position 0"},
      {"ORDER BY INT_MIN", {{"", Y}}, {Y}, {INT_MIN}, 0, "Orderby entry 1"},
      {"ORDER BY past the select list", {{"", Y}}, {Y}, {1, -2}, 0, "Orderby entry 2"},
      {"nvar0 negative", {{"SUM", -3}}, {}, {}, 0, "Select column 1: column number -3"},
      {"nvar0 INT_MIN", {{"SUM", INT_MIN}}, {}, {}, 0, "Select column 1: column number"},
      {"nvar0 past the columns", {{"SUM", 6}}, {}, {}, 0, "Select column 1: column number 6"},
      {"weight past the columns", {{"SUM", X, 9}}, {}, {}, 0, "Select column 1: column number 9"},
      {"weight not numeric", {{"SUM", X, S}}, {}, {}, 0, "Select column 1: the weight"},
      {"SUM without a column", {{"SUM", 0}}, {}, {}, 0, "Select column 1: SUM      needs"},
      {"SUM of characters", {{"SUM", S}}, {}, {}, 0, "Select column 1: SUM      needs a numeric"},
      {"not in select list",
       {{"SUM", X}},
       {S},
       {},
       GS_MF_FMTGRP,
       "Groupby Column s not in select list"},
      {"format not found",
       {{"", X, 0, "NOSUCHFM", 4}},
       {X},
       {},
       GS_MF_FMTGRP,
       "Format NOSUCHFM not found"},
  };
  for (const BadCase& c : cases) {
    FakeTable t;
    Plan p = MakePlan(t.vars, c.sel, c.grp, c.ord, -1, c.flags);
    Gs g;
    // The handle starts as a non-null junk pointer, so the check after the call proves that a
    // refused request stores null in it and does not leave the old value behind.
    g.h = reinterpret_cast<WHGS_HANDLE*>(8);
    Build(&g, &t, &p);
    EXPECT_EQ(g.rc, WH_RC_ARGS) << c.what;
    EXPECT_EQ(g.h, nullptr) << c.what;
    EXPECT_EQ(g.Err().rfind(c.text, 0), 0u) << c.what << ": " << g.Err();
    // Strictly less, so that the text and its terminator fit within WHGS_ERRMSG bytes.
    EXPECT_LT(g.Err().size(), (size_t)WHGS_ERRMSG);
  }
}

TEST(WhgsPlan, BadRecordsAreRefused) {
  FakeTable t;
  struct Case {
    const char* what;
    // Each function breaks one field of a plan that is valid otherwise, so a refusal can be put
    // down to that field. For "place past the row", the 8-byte SUM is moved to 4 bytes before the
    // end of the row, so its last 4 bytes would lie outside.
    void (*spoil)(Plan*);
  } cases[] = {
      {"no columns", [](Plan* p) { p->m.ncols = 0; }},
      {"negative columns", [](Plan* p) { p->m.ncols = -5; }},
      {"nproj beyond ncols", [](Plan* p) { p->m.nproj = 3; }},
      {"place past the row", [](Plan* p) { p->cols[1].off = p->m.reclen - 4; }},
      {"negative length", [](Plan* p) { p->cols[0].len = -1; }},
      {"aggregate of 4 bytes", [](Plan* p) { p->cols[1].len = 4; }},
      {"GROUP BY count negative", [](Plan* p) { p->m.ngroupby = -1; }},
      {"ORDER BY count too large", [](Plan* p) { p->m.norderby = INT_MAX; }},
      {"type 3", [](Plan* p) { p->cols[0].ntype = 3; }},
  };
  for (const auto& c : cases) {
    Plan p = MakePlan(t.vars, {{"", Y}, {"SUM", X}}, {Y}, {});
    c.spoil(&p);
    Gs g;
    Build(&g, &t, &p);
    EXPECT_EQ(g.rc, WH_RC_ARGS) << c.what;
    EXPECT_EQ(g.h, nullptr) << c.what;
    EXPECT_FALSE(g.Err().empty()) << c.what;
  }
  // A thread count of 0 and a missing record.
  Plan p = MakePlan(t.vars, {{"", Y}}, {Y}, {});
  Gs g;
  Build(&g, &t, &p, 0);
  EXPECT_EQ(g.rc, WH_RC_ARGS);
  WHGS_HANDLE* h = nullptr;
  // This call passes neither a plan record nor a place for the error text, so the refusal must
  // work without writing a message.
  EXPECT_EQ(whgsinit(nullptr, &t.fid, nullptr, p.cols.data(), nullptr, nullptr, nullptr, 0, 1, &h,
                     nullptr, 0),
            WH_RC_ARGS);
  EXPECT_EQ(h, nullptr);
}

// A HAVING clause in transport form is read within its bytes; a cut one
// is refused and nothing stays behind.
TEST(WhgsPlan, HavingClause) {
  FakeTable t;
  std::string clause = WhEncode(Eq(WhName("#000008#", 8, 0), WhNum(3)), V9());
  Plan p = MakePlan(t.vars, {{"", Y}, {"SUM", X}}, {Y}, {}, -1, GS_MF_HAVING);
  {
    Gs g;
    g.rc = whgsinit(nullptr, &t.fid, &p.m, p.cols.data(), p.grp.data(), nullptr, clause.data(),
                    (int64_t)clause.size(), 1, &g.h, &g.err, 0);
    ASSERT_EQ(g.rc, 0) << g.Err();
    EXPECT_NE(g.h->havtree, nullptr);
  }
  Gs g;
  // The bytes are all there, but the length passed is 3 short. The reader must go by the length it
  // is given and refuse the clause as malformed, not as a bad argument. The first handle has left
  // its scope by now, so the check for freed memory covers both calls.
  g.rc = whgsinit(nullptr, &t.fid, &p.m, p.cols.data(), p.grp.data(), nullptr, clause.data(),
                  (int64_t)clause.size() - 3, 1, &g.h, &g.err, 0);
  EXPECT_EQ(g.rc, WH_RC_FORM);
  EXPECT_EQ(g.h, nullptr);
  EXPECT_TRUE(AllFree());
}

// --------------------------------------------------------------- pool sizing
class WhgsPool : public testkit::StorageEnv {};

TEST_F(WhgsPool, SizingTable) {
  // Expected sizes: the bytes of one extra area, the number of areas in the whole pool, and the
  // number one thread may take. 1 GiB in areas of 16 MiB gives 64, or 8 for each of 8 threads.
  struct Case {
    double cache;  // 0: unset
    int threads;
    int flags;
    int osa;
    int total;
    // The total divided by the threads and rounded up: 22 areas for 16 threads give 2. These
    // shares can add up to more than the pool, here 32 against 22, so the total is a limit of its
    // own. With GS_MF_DYNPOOL each thread may take the whole total.
    int per;
  } cases[] = {
      {1073741824.0, 8, 0, 16 << 20, 64, 8},
      {100000000.0, 16, 0, 4 << 20, 22, 2},
      {0, 8, 0, 2 << 20, 8, 1},
      {0, 8, GS_MF_DYNPOOL, 2 << 20, 8, 8},
      {0.5, 2, 0, 4 << 20, 2, 1},               // below one byte: one unit
      {1e30, 1, 0, 1 << 30, 8381903, 8381903},  // areas of at most 1 GiB
  };
  FakeTable t;
  for (const Case& c : cases) {
    SetSize("GRPBYROWCACHE", c.cache);  // 0: the default sizing
    Plan p = MakePlan(t.vars, {{"", Y}, {"SUM", X}}, {Y}, {}, -1, c.flags);
    Gs g;
    Build(&g, &t, &p, c.threads);
    ASSERT_EQ(g.rc, 0) << g.Err();
    EXPECT_EQ(g.h->ztpool.osa_sz, c.osa) << c.cache;
    EXPECT_EQ(g.h->ztpool.max_osa, c.total) << c.cache;
    for (int j = 0; j < c.threads; j++) EXPECT_EQ(g.h->thrd_data[j].max_osa, c.per) << c.cache;
    // The first area of a thread has a fixed size, whatever the budget; the cache size governs the
    // extra areas.
    EXPECT_EQ(g.h->thrd_data[0].ztalist.size, WHGS_AREA0);
  }
}

// ------------------------------------------------------------ statistics
double Acc(WHGS_HANDLE*, WHGS_COL* c, const char* data, bool* exc) {
  // Reads one accumulator and its exception byte from a group's data area. It must not be called
  // for a derived column, whose offset is -1. The copy by memcpy asks for no alignment of the
  // address.
  double v;
  memcpy(&v, data + c->ztdataoff, 8);
  *exc = data[c->excflg_off] != 0;
  return v;
}

TEST(WhgsStat, AgainstReference) {
  // The order of these names ties three things together: select position k, column h->cols[k] and
  // reference sc.ref[k]. Changing it here means changing the order of the references as well.
  static const char* const kFn[8] = {"COUNT", "SUM", "USS", "AVG", "CSS", "VAR", "STD", "STDERR"};
  for (const StatCase& sc : kStatCases) {
    FakeTable t;
    std::vector<Sel> sel;
    for (const char* f : kFn) sel.push_back({f, X});
    Plan p = MakePlan(t.vars, sel, {}, {});
    Gs g;
    Build(&g, &t, &p);
    ASSERT_EQ(g.rc, 0) << g.Err();
    WHGS_HANDLE* h = g.h;
    std::string rows;
    for (int i = 0; i < sc.nvals; i++) rows += Row().Num(X, sc.vals[i]).b;
    {
      Traps traps;
      ASSERT_EQ(whgsaggr(h, 0, rows.data(), kRowLen, sc.nvals), 0) << sc.name;
    }
    WHGS_PTHREAD* thr = &h->thrd_data[0];
    ASSERT_EQ(thr->nrows, 1);
    // Groups are kept in a hash table while rows are added. This call links them in key order, and
    // zavltree is read after it in all these tests. Without GROUP BY there is one node, whose data
    // starts behind the header and the key.
    whgsorder(h, thr);
    const char* data = (const char*)thr->zavltree + sizeof(AVLTREE) + h->ztkey_len;
    for (int k = 0; k < 8; k++) {
      WHGS_COL* c = &h->cols[k];
      double v;
      bool warn = false;
      if (!c->is_complex) {
        v = Acc(h, c, data, &warn);
      } else {
        // A derived statistic has no data of its own and is computed from its helper columns. AVG
        // has no USS helper, so 0 is passed in its place. The exception bytes of the sum and of
        // USS go along, so that an overflow during accumulation can reach the result.
        bool se = false, ue = false, ce = false;
        double s = Acc(h, c->aux[WHGS_AUX_SUM], data, &se);
        double n = Acc(h, c->aux[WHGS_AUX_CNT], data, &ce);
        double u = c->aux[WHGS_AUX_USS] ? Acc(h, c->aux[WHGS_AUX_USS], data, &ue) : 0;
        Traps traps;
        v = whgs_calc_stat(h, thr, c, n, s, u, se, ue);
        warn = c->math_excep.load();
      }
      const StatRef& r = sc.ref[k];
      std::string what = std::string(sc.name) + " " + kFn[k];
      bool miss = whgs_ismiss(v);
      // State 0 expects a value, state 2 a missing value with an overflow mark, and other states a
      // missing value without the mark, so that too little data is not reported as an overflow.
      if (r.state == 0) {
        ASSERT_FALSE(miss) << what;
        // The tolerance is relative to the reference and shrinks to nothing at 0, so a zero is
        // compared exactly. That matters for statistics such as the variance of equal values,
        // where rounding residue would show.
        if (r.value == 0)
          EXPECT_EQ(v, 0.0) << what;  // exactly
        else
          EXPECT_NEAR(v, r.value, std::fabs(r.value) * 1e-9) << what;
        EXPECT_FALSE(warn) << what;
      } else {
        EXPECT_TRUE(miss) << what;
        EXPECT_EQ(warn, r.state == 2) << what;
      }
    }
    // The handle's flag gathers the marks of all columns: it must be set if at least one of the
    // eight statistics overflowed, and must stay clear otherwise.
    bool anywarn = false;
    for (int k = 0; k < 8; k++) anywarn = anywarn || sc.ref[k].state == 2;
    EXPECT_EQ((h->flags.load() & WHGS_F_EXCP) != 0, anywarn) << sc.name;
  }
}

TEST(WhgsStat, OverflowTests) {
  // The checks judge a product or quotient from its operands and answer 1 if the result would
  // leave the range at either end. The sign plays no part: -1e200 * 1e200 is refused like the
  // positive product.
  EXPECT_EQ(whgs_mul_exception(1e200, 1e200), 1);
  EXPECT_EQ(whgs_mul_exception(-1e200, 1e200), 1);
  EXPECT_EQ(whgs_mul_exception(1e-200, 1e-200), 1);  // underflow
  EXPECT_EQ(whgs_mul_exception(1e-300, 1e-9), 1);    // 1e-309 < 5.6e-309
  // 1e-308 is already below the smallest normal double, about 2.2e-308, but above the limit, which
  // is close to 1 divided by the largest double. So the limit lets some subnormal results through.
  EXPECT_EQ(whgs_mul_exception(1e-300, 1e-8), 0);
  // A zero operand gives an exact zero, which must not be taken for an underflow. The same holds
  // for minus zero and for the quotient 0 / 5.
  EXPECT_EQ(whgs_mul_exception(0.0, 1e300), 0);
  EXPECT_EQ(whgs_mul_exception(1e300, -0.0), 0);
  EXPECT_EQ(whgs_mul_exception(3.0, 4.0), 0);
  EXPECT_EQ(whgs_div_exception(1.0, 0.0), 1);
  EXPECT_EQ(whgs_div_exception(0.0, 0.0), 1);
  EXPECT_EQ(whgs_div_exception(0.0, 5.0), 0);
  EXPECT_EQ(whgs_div_exception(1e300, 1e-10), 1);
  EXPECT_EQ(whgs_div_exception(1e-300, 1e10), 1);
  EXPECT_EQ(whgs_div_exception(6.0, 3.0), 0);
  WHGS_PTHREAD thr{};
  const double M = 1.7976931348623157e308;
  Traps traps;
  EXPECT_EQ(whgs_sum(&thr, M, 0.0), M);
  EXPECT_FALSE(thr.excp_occurred);
  // The addend is about 1.8e293, while neighbouring doubles near M are about 2e292 apart. The sum
  // therefore lies past the largest double by several steps and overflows; a much smaller addend
  // would be rounded away.
  whgs_sum(&thr, M, M * 1e-15);
  EXPECT_TRUE(thr.excp_occurred);
  // The helpers report through this flag and not through their result, so it is cleared by hand
  // before the next call; otherwise an earlier overflow would pass for a new one.
  thr.excp_occurred = false;
  whgs_sum(&thr, -M, -M);
  EXPECT_TRUE(thr.excp_occurred);
  thr.excp_occurred = false;
  EXPECT_EQ(whgs_sum(&thr, M, -M), 0.0);
  EXPECT_FALSE(thr.excp_occurred);
  // The largest double is about 1.797e308. 1.3e154 squared is 1.69e308 and fits, while 1.35e154
  // squared, further down, is 1.82e308 and does not.
  EXPECT_EQ(whgs_square(&thr, 1.3e154), 1.3e154 * 1.3e154);
  EXPECT_FALSE(thr.excp_occurred);
  whgs_square(&thr, -1.35e154);
  EXPECT_TRUE(thr.excp_occurred);
}

// A weight multiplies SUM and the squares of USS, and SUMWGT adds the
// weights; a missing weight counts 0.
TEST(WhgsAggr, Weights) {
  FakeTable t;
  Plan p = MakePlan(t.vars, {{"SUM", X, Y}, {"USS", X, Y}, {"COUNT", X}, {"UWSUM", X, Y}}, {}, {});
  Gs g;
  Build(&g, &t, &p);
  ASSERT_EQ(g.rc, 0) << g.Err();
  WHGS_HANDLE* h = g.h;
  // SUMWGT has no name: a hidden column made the way derived ones are.
  WHGS_COL* sw = whgsgetcol(h, PS_FT_SUMWGT, &t.vars[X - 1]);
  ASSERT_EQ(sw, nullptr);  // the column table is full
  // Four rows of x and weight y: (2, 3), (5, 0.5), (7, missing) and (missing, 4). SUM is 6 + 2.5 +
  // 0 = 8.5 and USS is 12 + 12.5 + 0 = 24.5. COUNT takes the three rows with an x whatever the
  // weight, and UWSUM ignores the weights: 14.
  std::string rows = Row().Num(X, 2).Num(Y, 3).b + Row().Num(X, 5).Num(Y, 0.5).b +
                     Row().Num(X, 7).Num(Y, kMiss).b + Row().Num(X, kMiss).Num(Y, 4).b;
  {
    Traps traps;
    ASSERT_EQ(whgsaggr(h, 0, rows.data(), kRowLen, 4), 0);
  }
  whgsorder(h, &h->thrd_data[0]);
  const char* data = (const char*)h->thrd_data[0].zavltree + sizeof(AVLTREE) + h->ztkey_len;
  bool e;
  EXPECT_EQ(Acc(h, &h->cols[0], data, &e), 2 * 3 + 5 * 0.5 + 7 * 0);
  EXPECT_EQ(Acc(h, &h->cols[1], data, &e), 4 * 3 + 25 * 0.5 + 49 * 0);
  EXPECT_EQ(Acc(h, &h->cols[2], data, &e), 3);
  EXPECT_EQ(Acc(h, &h->cols[3], data, &e), 2 + 5 + 7);
}

// MIN and MAX of a 4-byte column in its own length and as 8-byte
// auxiliaries of RANGE; a missing first value is stored and replaced.
TEST(WhgsAggr, MinMaxOfShortNumbers) {
  FakeTable t;
  Plan p = MakePlan(t.vars, {{"MIN", Z}, {"RANGE", Z}, {"MAX", S}}, {}, {});
  Gs g;
  Build(&g, &t, &p);
  ASSERT_EQ(g.rc, 0) << g.Err();
  WHGS_HANDLE* h = g.h;
  // Three select columns and two hidden ones. The MIN in the select list has 4 bytes, so RANGE
  // cannot use it and gets its own 8-byte MIN and MAX.
  ASSERT_EQ(h->nusedcols, 5);
  // The first row opens the group with a missing z and a blank s. If the missing value were kept
  // as an ordinary minimum, it would rank below -2 and stay; the blank rows must likewise not
  // disturb the MAX "kiwi".
  std::string rows = Row().Num(Z, kMiss).Chr(S, "").b + Row().Num(Z, 3).Chr(S, "kiwi").b +
                     Row().Num(Z, -2).Chr(S, "").b + Row().Num(Z, 7).Chr(S, "fig").b;
  {
    Traps traps;
    ASSERT_EQ(whgsaggr(h, 0, rows.data(), kRowLen, 4), 0);
  }
  whgsorder(h, &h->thrd_data[0]);
  const char* data = (const char*)h->thrd_data[0].zavltree + sizeof(AVLTREE) + h->ztkey_len;
  double v = 0;
  // This MIN is stored in the 4-byte short form, so it has to be expanded to a double before it
  // can be compared; copying 8 bytes would take in the neighbouring data.
  hsrftrc(data + h->cols[0].ztdataoff, 4, &v);
  EXPECT_EQ(v, -2);
  bool e;
  EXPECT_EQ(Acc(h, h->cols[1].aux[WHGS_AUX_MIN], data, &e), -2);
  EXPECT_EQ(Acc(h, h->cols[1].aux[WHGS_AUX_MAX], data, &e), 7);
  EXPECT_EQ(std::string(data + h->cols[2].ztdataoff, 10), "kiwi      ");
}

// A plain numeric column carried in a longer slot keeps its value.
TEST(WhgsAggr, PlainShortNumberWidened) {
  FakeTable t;
  Plan p = MakePlan(t.vars, {{"", Z}, {"COUNT", 0}}, {Y}, {});
  ASSERT_EQ(p.cols[0].len, 4);
  // The select slot grows from 4 to 8 bytes, so the column behind it and both row lengths must
  // move by the same 4 bytes; otherwise the two slots would overlap.
  p.cols[0].len = 8;
  p.cols[1].off += 4;
  p.m.reclen += 4;
  p.m.projlen += 4;
  Gs g;
  Build(&g, &t, &p);
  ASSERT_EQ(g.rc, 0) << g.Err();
  // Neither row sets y, the group column, so both fall into one group. The plain column keeps 3.5
  // from the first row and not -1 from the second.
  std::string rows = Row().Num(Z, 3.5).b + Row().Num(Z, -1).b;
  ASSERT_EQ(whgsaggr(g.h, 0, rows.data(), kRowLen, 2), 0);
  whgsorder(g.h, &g.h->thrd_data[0]);
  const char* data = (const char*)g.h->thrd_data[0].zavltree + sizeof(AVLTREE) + g.h->ztkey_len;
  double v;
  memcpy(&v, data + g.h->cols[0].ztdataoff, 8);
  EXPECT_EQ(v, 3.5);  // the value of the row that opened the group
}

// The groups kept in the hash table come out in exactly the order, with
// exactly the keys and counts, that the AVL tree of group keys (the
// former store of a thread's groups) gives for the same rows: numbers
// negative, zero, minus zero, tiny, huge and missing of several kinds,
// characters, several keys with a short number, many groups (the table
// grows), one group.
TEST(WhgsAggr, HashedGroupsComeOutInTheTreesOrder) {
  const double nums[] = {-3.5, -0.0,      0.0,      1e-300,   -1e300, 2,
                         7.25, Miss('.'), Miss('A'), Miss('_'), -2,     1e300};
  const char* const words[] = {"pear", "", "apple", "Apple", "fig  x", "\x80\xff", "zz"};
  struct Case {
    const char* name;
    std::vector<int32_t> grp;
    int nrows;
    int spread;  // 0: one group; else how many distinct values the row number is taken modulo
  };
  const Case cases[] = {{"numbers", {X}, 3000, 12},        {"characters", {S}, 3000, 7},
                        {"several keys", {X, S, Z}, 5000, 84}, {"many groups", {Y}, 30000, 30000},
                        {"one group", {X}, 1000, 0},         {"two keys, many groups", {Y, S}, 20000, 20000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTable t;
    Plan p = MakePlan(t.vars, {{"COUNT", 0}}, c.grp, {});
    Gs g;
    Build(&g, &t, &p);
    ASSERT_EQ(g.rc, 0) << g.Err();
    WHGS_HANDLE* h = g.h;
    std::string rows;
    for (int i = 0; i < c.nrows; i++) {
      // 7919 is prime and shares no factor with the spreads used, so the rows visit every residue
      // in a scattered order. With 30000 rows and a spread of 30000 each row opens its own group.
      // The 84 of "several keys" is 12 numbers times 7 words, and each pair occurs.
      int k = c.spread ? (int)((unsigned)(i * 7919) % (unsigned)c.spread) : 0;
      rows += Row()
                  .Num(X, nums[k % 12])
                  .Chr(S, words[(k / 12 + k) % 7])
                  .Num(Y, c.spread > 1000 ? (double)k - c.spread / 2 : nums[k % 12])
                  .Num(Z, nums[(k / 3) % 12])
                  .b;
    }
    // The tree, built from the same keys.
    const int hdr = (int)sizeof(AVLTREE);
    // The reference tree is linked through these buffers, so they must live as long as root is
    // used. Each holds a header, a key and, behind the key, the number of rows as an int.
    std::vector<std::vector<char>> nodes;
    std::vector<int> counts;
    zavlP root = nullptr;
    nodes.reserve((size_t)c.nrows);
    std::vector<char> node((size_t)(hdr + h->ztkey_len), 0);
    for (int i = 0; i < c.nrows; i++) {
      nodes.emplace_back((size_t)(hdr + h->ztkey_len + 8), 0);
      char* n = nodes.back().data();
      const char* row = rows.data() + (size_t)i * kRowLen;
      ASSERT_EQ(whgsbldkey(h, 1, h->grpby, h->ngrpby, row, h->ztkey_len, n + hdr), 0);
      zavlP got = zavl_add_uinta(&root, (zavlP)n, hdr, h->ztkey_len / 4);
      int one = 1;
      // A different pointer means that the key was already in the tree. The new buffer was then
      // not linked, so it can be dropped, and the count is raised in the node that was found.
      if (got != (zavlP)n) {
        nodes.pop_back();
        memcpy(&one, (char*)got + hdr + h->ztkey_len, sizeof one);
        one++;
      }
      memcpy((char*)got + hdr + h->ztkey_len, &one, sizeof one);
    }
    {
      Traps traps;
      // Batches of 777 rows make groups continue across calls, and the last batch is a short one:
      // 3000 rows give three full batches and one of 669.
      for (int at = 0; at < c.nrows; at += 777)
        ASSERT_EQ(whgsaggr(h, 0, rows.data() + (size_t)at * kRowLen, kRowLen, std::min(777, c.nrows - at)),
                  0);
    }
    WHGS_PTHREAD* thr = &h->thrd_data[0];
    EXPECT_EQ((size_t)thr->nrows, nodes.size());
    whgsorder(h, thr);
    zavlP n = thr->zavltree;
    size_t seen = 0;
    // Both lists are walked in step, comparing the whole key, padding included, and then the
    // count. The list of the handle must end exactly where the tree does, which the null check
    // after the loop proves.
    for (zavlP r = zavl_first_node(root); r; r = zavl_next_node(r), seen++) {
      ASSERT_NE(n, nullptr) << "group " << seen;
      ASSERT_EQ(memcmp((char*)n + hdr, (char*)r + hdr, (size_t)h->ztkey_len), 0) << "group " << seen;
      int want;
      memcpy(&want, (char*)r + hdr + h->ztkey_len, sizeof want);
      bool e;
      EXPECT_EQ(Acc(h, &h->cols[0], (char*)n + hdr + h->ztkey_len, &e), want) << "group " << seen;
      n = n->rlink;
    }
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(seen, nodes.size());
    if (c.spread == 0) {
      EXPECT_EQ(seen, 1u);
    }
  }
}

// The keys of a batch of rows are byte for byte the keys whgsbldkey makes
// of each row: 8-byte numbers on their own (ascending and descending, also
// two of them) and with character and short parts.
TEST(WhgsAggr, KeysOfABatchAreEachRowsKey) {
  const double nums[] = {-3.5,      -0.0,      0.0,      1e-300, -1e300,   2,         HUGE_VAL,
                         -HUGE_VAL, Miss('.'), Miss('A'), Miss('_'), -1e-310, 1e300, 7.25};
  const char* const words[] = {"pear", "", "apple", "\x80\xff"};
  struct Case {
    const char* name;
    std::vector<int32_t> grp;
    std::vector<int32_t> ord;
  };
  const Case cases[] = {{"number", {X}, {}},
                        {"number descending", {X}, {-1}},
                        {"two numbers", {Y, X}, {}},
                        {"two numbers, the first descending", {Y, X}, {-1, 2}},
                        {"number and characters", {X, S}, {}},
                        {"short number", {Z}, {}},
                        {"no GROUP BY", {}, {}}};
  std::string rows;
  // 14 values of x for each of 14 values of y, so the plans with two numbers see every pair, among
  // them infinities, both zeros, a subnormal and three kinds of missing value.
  const int n = 14 * 14;
  for (int i = 0; i < n; i++)
    rows += Row().Num(X, nums[i % 14]).Num(Y, nums[i / 14]).Num(Z, nums[(i + 3) % 14]).Chr(S, words[i % 4]).b;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTable t;
    // The select list repeats the GROUP BY columns in front of COUNT, so the ORDER BY positions 1
    // and 2 name the key parts. An entry of -1 then makes the first part of the key descending.
    std::vector<Sel> sel;
    for (int32_t k : c.grp) sel.push_back({"", k});
    sel.push_back({"COUNT", 0});
    Plan p = MakePlan(t.vars, sel, c.grp, c.ord);
    Gs g;
    Build(&g, &t, &p);
    ASSERT_EQ(g.rc, 0) << g.Err();
    WHGS_HANDLE* h = g.h;
    const size_t klen = (size_t)h->ztkey_len;
    // The two buffers start with different filler. A byte that one of the two builders leaves
    // unwritten, in the rounding at the end of the key for instance, would show up as a
    // difference.
    std::string keys(n * klen, 'q'), one(klen, 'r');
    int32_t built = -1;
    ASSERT_EQ(whgsbldkeys(h, rows.data(), kRowLen, n, keys.data(), &built), 0);
    EXPECT_EQ(built, n);
    for (int i = 0; i < n; i++) {
      ASSERT_EQ(whgsbldkey(h, 1, h->grpby, h->ngrpby, rows.data() + (size_t)i * kRowLen, h->ztkey_len,
                           one.data()),
                0);
      ASSERT_EQ(keys.substr((size_t)i * klen, klen), one) << "row " << i;
    }
  }
}

// The extra node areas and a large group table go to the kept blocks when
// the handle is released, and the next request of the same shape takes
// them from there instead of fresh pages.
TEST_F(WhgsPool, NodeAreasAndLargeTablesAreKeptForTheNextRequest) {
  SetSize("GRPBYROWCACHE", 64e6);
  // Blocks kept by earlier tests are dropped first, so that round 0 has to fetch fresh memory and
  // what round 1 finds was left by round 0.
  hskeepdrop();
  const int kGroups = 40000;
  std::string rows;
  for (int i = 0; i < kGroups; i++) rows += Row().Num(Y, i).b;
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    FakeTable t;
    Plan p = MakePlan(t.vars, {{"", Y}, {"COUNT", 0}}, {Y}, {});
    Gs g;
    Build(&g, &t, &p);
    ASSERT_EQ(g.rc, 0) << g.Err();
    // Taken after the handle is built and before rows are added, so the change that follows is
    // what the aggregation itself took from the kept blocks.
    size_t before = hskeepheld();
    {
      Traps traps;
      ASSERT_EQ(whgsaggr(g.h, 0, rows.data(), kRowLen, kGroups), 0);
    }
    WHGS_PTHREAD* thr = &g.h->thrd_data[0];
    EXPECT_EQ(thr->nrows, kGroups);
    ASSERT_GT(thr->n_osa, 0);
    // The mask is one less than the number of slots, each a pointer. The 256 KiB asked for next
    // are 32768 slots of 8 bytes; the test needs a table that large, since it is about large ones
    // being kept.
    const size_t table = ((size_t)thr->memomask + 1) * sizeof(AVLTREE*);
    ASSERT_GE(table, 256u * 1024);
    const size_t areas = (size_t)thr->n_osa * (size_t)g.h->ztpool.osa_sz;
    if (round == 1) {
      // The amount held must have fallen by at least the size of all extra areas. Round 0 is left
      // out because it starts with nothing held.
      EXPECT_LE(hskeepheld() + areas, before);  // every area came from the kept blocks
    }
    whgsfree(g.h);
    // The handle was released by hand just before, so the pointer is cleared to keep the holder
    // from releasing it a second time.
    g.h = nullptr;
    EXPECT_GE(hskeepheld(), areas + table);
  }
  hskeepdrop();
  EXPECT_EQ(hskeepheld(), 0u);
}

// Two rows whose formatted values are equal fall into one group; the
// first row's raw value is carried.
TEST(WhgsAggr, FormattedGrouping) {
  FakeTable t;
  Plan p =
      MakePlan(t.vars, {{"", X, 0, "F", 3}, {"COUNT", 0}, {"MIN", S}}, {X}, {}, -1, GS_MF_FMTGRP);
  Gs g;
  Build(&g, &t, &p);
  ASSERT_EQ(g.rc, 0) << g.Err();
  WHGS_HANDLE* h = g.h;
  // With width 3 and no decimals, 1.2, 0.9 and 1.4 all print as 1 and 2.6 prints as 3, which makes
  // two groups. The first has three rows, keeps 1.2 from the row that opened it, and has "apple"
  // as its minimum, because the blank s of the last row does not count.
  std::string rows = Row().Num(X, 1.2).Chr(S, "pear").b + Row().Num(X, 0.9).Chr(S, "apple").b +
                     Row().Num(X, 2.6).Chr(S, "fig").b + Row().Num(X, 1.4).Chr(S, "").b;
  {
    Traps traps;
    ASSERT_EQ(whgsaggr(h, 0, rows.data(), kRowLen, 4), 0);
  }
  WHGS_PTHREAD* thr = &h->thrd_data[0];
  ASSERT_EQ(thr->nrows, 2);
  whgsorder(h, thr);
  zavlP n = thr->zavltree;
  ASSERT_NE(n, nullptr);
  const char* data = (const char*)n + sizeof(AVLTREE) + h->ztkey_len;
  bool e;
  EXPECT_EQ(Acc(h, &h->cols[1], data, &e), 3);
  double carried;
  memcpy(&carried, data + h->cols[0].ztdataoff, 8);
  EXPECT_EQ(carried, 1.2);
  EXPECT_EQ(std::string(data + h->cols[2].ztdataoff, 10), "apple     ");
}

// ------------------------------------------------------------------ spills
class WhgsSpill : public testkit::StorageEnv {
 protected:
  // Files of the work directory whose names start with the prefix.
  int SpillFiles() {
    int n = 0;
    DIR* d = opendir(dir().c_str());
    // An unreadable directory gives -1, which no test expects, so it cannot pass for a directory
    // without spill files.
    if (!d) return -1;
    while (dirent* e = readdir(d))
      if (strncmp(e->d_name, WHGS_SPILLPREFIX, strlen(WHGS_SPILLPREFIX)) == 0) n++;
    closedir(d);
    return n;
  }
};

// A record's key back in its byte form.
void Unstore(WHGS_HANDLE* h, std::string* rec) {
  // Stored keys have the bytes of each 4-byte word in reverse, so that comparing words as integers
  // gives the order of the bytes. Swapping 0 with 3 and 1 with 2 turns 04 03 02 01 into 01 02 03
  // 04. Doing it twice undoes it, so it must run once per record. The data behind the key is left
  // alone.
  for (int32_t k = 0; k + 4 <= h->ztkey_len; k += 4) {
    std::swap((*rec)[(size_t)k], (*rec)[(size_t)k + 3]);
    std::swap((*rec)[(size_t)k + 1], (*rec)[(size_t)k + 2]);
  }
}

// The records of one bin in their byte form.
std::vector<std::string> ReadBin(WHGS_HANDLE* h, WHGS_BIN* b) {
  int32_t reclen = h->ztkey_len + h->ztdata_len;
  std::vector<std::string> out;
  // A bin lies in the file of the thread that wrote it, as lastrow records of equal length from
  // startfpos on. The position is computed in 64 bits, because row number times record length can
  // exceed 32.
  DA_FD* fd = b->thr_handle->binfid;
  for (int32_t r = 0; r < b->lastrow; r++) {
    std::string rec((size_t)reclen, '\0');
    int32_t nread = 0;
    EXPECT_EQ(fd->mt.fdread(fd, rec.data(), reclen, b->startfpos + (int64_t)r * reclen, &nread), 0);
    EXPECT_EQ(nread, reclen);
    Unstore(h, &rec);
    out.push_back(rec);
  }
  return out;
}

// Every group of every bin and tree of the handle, as count per key:
// checks that each bin ascends.
void Collect(WHGS_HANDLE* h, std::map<std::string, double>* counts, int countcol, int* nbins) {
  // Totals are kept per GROUP BY key without the rounding bytes, while the order inside a bin is
  // checked on the full key. One group may stand in several bins and in memory as well, so its
  // parts are added up.
  int32_t klen = h->ztkey_grpby_len;
  WHGS_COL* cc = &h->cols[countcol];
  for (int j = 0; j < h->nthreads; j++) {
    WHGS_PTHREAD* thr = &h->thrd_data[j];
    for (WHGS_BIN* b = thr->binhead; b; b = b->next) {
      ++*nbins;
      std::vector<std::string> recs = ReadBin(h, b);
      for (size_t i = 0; i < recs.size(); i++) {
        // Strictly ascending, so a key may not occur twice in one bin: a group has been folded
        // into one record before it is written.
        if (i > 0) {
          EXPECT_LT(recs[i - 1].compare(0, (size_t)h->ztkey_len, recs[i], 0, (size_t)h->ztkey_len),
                    0);
        }
        double v;
        memcpy(&v, recs[i].data() + h->ztkey_len + cc->ztdataoff, 8);
        (*counts)[recs[i].substr(0, (size_t)klen)] += v;
      }
    }
    // What was not spilled is still in memory. It has to be put in order before the list can be
    // walked, and each node is copied so that turning the key back does not change the handle's
    // own groups.
    whgsorder(h, thr);
    for (zavlP n = thr->zavltree; n; n = n->rlink) {
      std::string rec((const char*)n + sizeof(AVLTREE), (size_t)(h->ztkey_len + h->ztdata_len));
      Unstore(h, &rec);
      double v;
      memcpy(&v, rec.data() + h->ztkey_len + cc->ztdataoff, 8);
      (*counts)[rec.substr(0, (size_t)klen)] += v;
    }
  }
}

// The key form of a numeric GROUP BY value.
std::string NumKey(double d, bool desc = false) {
  // Builds the key that the handle should have made for this value, so the expected map can be
  // compared with the one read back. For a descending part every byte is complemented, which
  // reverses the byte order: 40 before C0 becomes BF after 3F.
  std::string k(8, '\0');
  memcpy(k.data(), &d, 8);
  hscsdbl(k.data(), 8);
  if (desc)
    for (char& c : k) {
      c = (char)~c;
    }
  return k;
}

TEST_F(WhgsSpill, TinyBudgetSpillsSortedBins) {
  for (int desc = 0; desc < 2; desc++) {
    FakeTable t;
    Plan p = MakePlan(t.vars, {{"", Y}, {"COUNT", X}, {"SUM", X}}, {Y}, {desc ? -1 : 1});
    Gs g;
    Build(&g, &t, &p);
    ASSERT_EQ(g.rc, 0) << g.Err();
    WHGS_HANDLE* h = g.h;
    // ORDER BY names the GROUP BY column in either direction, so the order of the keys serves it
    // and no sort is asked for.
    EXPECT_EQ(h->flags.load() & WHGS_F_SORT, 0);
    // No extra areas: the 64 KiB first area is the budget.
    h->ztpool.max_osa = 0;
    // The pool's total and the thread's own share are separate limits, so both are set to 0.
    h->thrd_data[0].max_osa = 0;
    std::map<std::string, double> want;
    std::string rows;
    const int kRows = 6000, kGroups = 2500;
    for (int i = 0; i < kRows; i++) {
      // 6000 rows over 2500 keys from -1000 to 1499: 1000 keys occur three times and the others
      // twice. The repeats lie far apart, so a group can come back after it has been spilled.
      double y = (double)((i * 7919) % kGroups) - 1000;
      rows += Row().Num(X, i).Num(Y, y).b;
      want[NumKey(y, desc)] += 1;
    }
    {
      Traps traps;
      for (int i = 0; i < kRows; i += 500)
        ASSERT_EQ(whgsaggr(h, 0, rows.data() + (size_t)i * kRowLen, kRowLen, 500), 0);
    }
    // At least two flushes are needed for groups that are split over bins. All flushes of the
    // thread go to one file and each makes one bin, which the counts below confirm.
    EXPECT_GE(h->thrd_data[0].nflushes, 2);
    EXPECT_EQ(SpillFiles(), 1);
    std::map<std::string, double> got;
    int nbins = 0;
    Collect(h, &got, 1, &nbins);
    EXPECT_EQ(nbins, h->thrd_data[0].nflushes);
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(SpillFiles(), 0);  // deleted with the handle
}

TEST_F(WhgsSpill, WithinBudgetNoSpillFile) {
  FakeTable t;
  Plan p = MakePlan(t.vars, {{"", Y}, {"COUNT", X}}, {Y}, {});
  Gs g;
  Build(&g, &t, &p);
  ASSERT_EQ(g.rc, 0);
  std::string rows;
  for (int i = 0; i < 300; i++) rows += Row().Num(Y, i % 40).b;
  ASSERT_EQ(whgsaggr(g.h, 0, rows.data(), kRowLen, 300), 0);
  // The spill file is opened when a flush needs it; 40 groups fit in memory, so there is none.
  EXPECT_EQ(g.h->thrd_data[0].binfid, nullptr);
  EXPECT_EQ(g.h->thrd_data[0].nrows, 40);
  EXPECT_EQ(SpillFiles(), 0);
  // A row shorter than the columns the plan reads is refused.
  EXPECT_EQ(whgsaggr(g.h, 0, rows.data(), 20, 1), WH_RC_INVALID);
  // The handle has one thread, so thread number 1 is out of range and is refused in the same way
  // as the short row.
  EXPECT_EQ(whgsaggr(g.h, 1, rows.data(), kRowLen, 1), WH_RC_INVALID);
}

// Records longer than the 64 KiB buffers: the first area and the output
// buffer hold one, and every spill makes progress.
TEST_F(WhgsSpill, RecordsLongerThanBuffers) {
  const int kLong = 70000;
  LongKeyVars lv(kLong);
  DA_NAMESTR* vars = lv.vars;
  Plan p = MakePlan(vars, {{"", 1}, {"SUM", 2}}, {1}, {});
  Gs g;
  BuildVt(&g, vars, 2, &p);
  ASSERT_EQ(g.rc, 0) << g.Err();
  WHGS_HANDLE* h = g.h;
  h->ztpool.max_osa = 0;
  h->thrd_data[0].max_osa = 0;
  const int rl = kLong + 8;
  std::string rows;
  std::map<std::string, double> want;
  // The twelve rows cycle through five keys, which differ in the first and the last byte.
  // Neighbouring rows thus have different keys, and with room for hardly more than one record the
  // groups must be flushed again and again.
  for (int i = 0; i < 12; i++) {
    std::string r((size_t)rl, ' ');
    r[(size_t)(kLong - 1)] = (char)('a' + i % 5);
    r[0] = (char)('z' - i % 5);
    double v = i;
    memcpy(&r[(size_t)kLong], &v, 8);
    rows += r;
  }
  ASSERT_EQ(whgsaggr(h, 0, rows.data(), rl, 12), 0);
  WHGS_PTHREAD* thr = &h->thrd_data[0];
  EXPECT_GE(thr->iobufrows, 1);
  EXPECT_GE(thr->outbufsz, h->ztkey_len + h->ztdata_len);
  EXPECT_GE(thr->nflushes, 4);
  std::map<std::string, double> got;
  int nbins = 0;
  // Column 1 is a SUM here, so the map holds sums per key. The values are 0 to 11, which add up to
  // 66 however the groups were split.
  Collect(h, &got, 1, &nbins);  // sums per key
  ASSERT_EQ(got.size(), 5u);
  double total = 0;
  for (auto& kv : got) total += kv.second;
  EXPECT_EQ(total, 66);
}

// Several threads fold into their own trees from one pool with a shared
// budget; the groups add up.
TEST_F(WhgsSpill, ThreadsShareThePool) {
  FakeTable t;
  const int kThreads = 4, kRows = 4000, kGroups = 1500;
  Plan p = MakePlan(t.vars, {{"", Y}, {"COUNT", X}}, {Y}, {}, -1, GS_MF_DYNPOOL);
  Gs g;
  Build(&g, &t, &p, kThreads);
  ASSERT_EQ(g.rc, 0) << g.Err();
  WHGS_HANDLE* h = g.h;
  // With GS_MF_DYNPOOL a thread's own share equals the former total, so this shared limit is the
  // one that bites. Four threads compete for one area, and the others have to spill.
  h->ztpool.max_osa = 1;  // one extra area for whoever comes first
  std::vector<std::string> rows(kThreads);
  std::map<std::string, double> want;
  for (int j = 0; j < kThreads; j++)
    for (int i = 0; i < kRows; i++) {
      // 31 shares no factor with 1500, so each thread meets all 1500 keys. The same group
      // therefore exists in several threads, and the expected counts hold only after adding them
      // up.
      double y = (double)((i * 31 + j * 7) % kGroups);
      rows[j] += Row().Num(X, i).Num(Y, y).b;
      want[NumKey(y)] += 1;
    }
  std::vector<std::thread> ths;
  // Preset to -1, so a thread that did not get to its end is not taken for a success. Each thread
  // writes its own element and uses its own number in the handle, so the vectors need no lock.
  std::vector<hs_int32_t> rcs(kThreads, -1);
  for (int j = 0; j < kThreads; j++)
    ths.emplace_back([&, j] {
      Traps traps;
      hs_int32_t rc = 0;
      for (int i = 0; i < kRows && rc == 0; i += 250)
        rc = whgsaggr(h, j, rows[j].data() + (size_t)i * kRowLen, kRowLen, 250);
      rcs[j] = rc;
    });
  for (auto& th : ths) th.join();
  for (int j = 0; j < kThreads; j++) EXPECT_EQ(rcs[j], 0);
  int spills = 0;
  for (int j = 0; j < kThreads; j++) spills += h->thrd_data[j].nflushes;
  EXPECT_GE(spills, 1);
  std::map<std::string, double> got;
  int nbins = 0;
  Collect(h, &got, 1, &nbins);
  EXPECT_EQ(got, want);
}

// ------------------------------------------------------------------ messages
const char kWarn[] =
    "\nRYXO_WARNING:  %s(%s) could not be computed because of an overflow/underflow.  A missing "
    "value is being returned as its result.\n";

std::string Warn(const char* f, const char* c) {
  char b[256];
  snprintf(b, sizeof b, kWarn, f, c);
  return b;
}

TEST(WhgsMsg, OverflowWarningAndMetascanNote) {
  FakeTable t;
  // The last argument delivers three of the four columns, which leaves STD out of the result row
  // and so out of the messages.
  Plan p = MakePlan(t.vars, {{"SUM", X}, {"AVG", Y}, {"COUNT", X}, {"STD", Y}}, {}, {}, 3);
  Gs g;
  Build(&g, &t, &p);
  ASSERT_EQ(g.rc, 0) << g.Err();
  // 1e308 + 1e308 is 2e308, past the largest double of about 1.8e308, so the sums of x and y both
  // overflow. COUNT(x) is not affected and gets no warning.
  std::string rows = Row().Num(X, 1e308).Num(Y, 1e308).b + Row().Num(X, 1e308).Num(Y, 1e308).b;
  {
    Traps traps;
    ASSERT_EQ(whgsaggr(g.h, 0, rows.data(), kRowLen, 2), 0);
  }
  char* msg = nullptr;
  int32_t len = 0;
  ASSERT_EQ(whgsmsg(g.h, &msg, &len), 0);
  // SUM(x) itself and AVG(y) through its SUM; STD(y) is not delivered.
  std::string want = Warn("SUM", "x") + Warn("AVG", "y") + "\n";
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(std::string(msg, (size_t)len), want);
  // Reported once.
  ASSERT_EQ(whgsmsg(g.h, &msg, &len), 0);
  // Reporting clears the marks, so a second call has nothing left but the closing line feed.
  EXPECT_EQ(std::string(msg, (size_t)len), "\n");
  g.h->flags.fetch_or(WHGS_F_METASCAN);
  ASSERT_EQ(whgsmsg(g.h, &msg, &len), 0);
  EXPECT_EQ(std::string(msg, (size_t)len), "\n\nRYXO_NOTE: Metascan used to resolve this query.\n");
}

// Warnings beyond 64 KiB grow the buffer; nothing is written past it.
TEST(WhgsMsg, LongTextGrows) {
  FakeTable t;
  const int kCols = 1200;
  std::vector<Sel> sel(kCols, Sel{"UWSUM", X});
  Plan p = MakePlan(t.vars, sel, {}, {});
  Gs g;
  Build(&g, &t, &p);
  ASSERT_EQ(g.rc, 0) << g.Err();
  // The marks are set by hand in place of 1200 real overflows; no rows are added.
  for (int i = 0; i < kCols; i++) g.h->cols[i].math_excep = true;
  g.h->flags.fetch_or(WHGS_F_EXCP);
  char* msg = nullptr;
  int32_t len = 0;
  ASSERT_EQ(whgsmsg(g.h, &msg, &len), 0);
  std::string one = Warn("UWSUM", "x");
  ASSERT_GT((size_t)len, (size_t)WHGS_MSGBUF);
  // One warning per column, also for equal columns, plus the closing line feed. The text must stay
  // below the capacity, which leaves room for a terminator.
  EXPECT_EQ((size_t)len, one.size() * kCols + 1);
  EXPECT_EQ(std::string(msg + len - 1 - one.size(), one.size()), one);
  EXPECT_LT(len, g.h->msgcap);
}

// --------------------------------------------------------------- fault hook
TEST(WhgsFault, HookAnswersOnlyArmedRecords) {
  FakeTable t;
  Plan p = MakePlan(t.vars, {{"SUM", X}}, {}, {});
  Gs g;
  Build(&g, &t, &p, 2);
  ASSERT_EQ(g.rc, 0);
  WHGS_PTHREAD* thr = &g.h->thrd_data[1];
  EXPECT_EQ(whgsfpexc(), 0);  // no record
  // Ties the record to the calling thread without arming it. The hook answers 1 when the thread
  // has a record and that record is armed, and it then marks the overflow in it.
  whgsthrset(thr);
  EXPECT_EQ(whgsfpexc(), 0);  // not armed
  EXPECT_FALSE(thr->excp_occurred);
  whgssetallowexcp(thr, 1);
  EXPECT_EQ(whgsfpexc(), 1);
  EXPECT_TRUE(thr->excp_occurred);
  whgssetallowexcp(thr, 0);
  EXPECT_EQ(whgsfpexc(), 0);
  // Armed on another thread, the record is not this one's.
  std::thread([&] { whgssetallowexcp(&g.h->thrd_data[0], 1); }).join();
  // The other thread armed its own record. This thread's record was disarmed above, so the answer
  // here stays 0.
  EXPECT_EQ(whgsfpexc(), 0);
  whgssetallowexcp(thr, 1);
  // The record is armed when the handle is released. If the thread kept its pointer, the next call
  // of the hook would write into freed memory.
  EXPECT_EQ(whgsfree(g.h), 0);  // the calling thread's record goes with it
  g.h = nullptr;
  EXPECT_EQ(whgsfpexc(), 0);
}

// A real overflow trap on a thread with an armed record: the process's
// fault handler (or that of generated code) gives it to the hook, and the
// thread goes on with the exception masked.
[[noreturn]] void TrapWithHandler(int which) {
  // A handler that returned without masking the exception would run into the same instruction for
  // ever. The alarm ends the process by a signal, which the test does not accept as exit code 0.
  alarm(10);
  struct sigaction act;
  memset(&act, 0, sizeof act);
  act.sa_flags = SA_SIGINFO;
  act.sa_sigaction = which == 0 ? sig_thread : vvgexcept;
  sigemptyset(&act.sa_mask);
  sigaction(SIGFPE, &act, nullptr);
  FakeTable t;
  Plan p = MakePlan(t.vars, {{"SUM", X}}, {}, {});
  WHGS_HANDLE* h = nullptr;
  if (whgsinit(nullptr, &t.fid, &p.m, p.cols.data(), nullptr, nullptr, nullptr, 0, 1, &h, nullptr,
               0) != 0)
    _exit(3);
  WHGS_PTHREAD* thr = &h->thrd_data[0];
  whgssetallowexcp(thr, 1);
  // Flags left over from earlier arithmetic are cleared before the traps are switched on, so that
  // the multiplication below is what raises the signal.
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
  // volatile keeps the compiler from working out the product itself; the overflow to 1e309 has to
  // happen at run time, with the traps on.
  volatile double big = 1e308;
  volatile double r = big * 10;
  (void)r;
  int masked = (_mm_getcsr() & 0x400) != 0;  // the overflow mask of SSE
  fprintf(stderr, "went on: excp=%d masked=%d\n", thr->excp_occurred ? 1 : 0, masked);
  // Leaves at once, without destructors or exit handlers, since the process is still in the
  // changed floating-point state. The test matches the line printed above and this exit code.
  _exit(0);
}

TEST(WhgsFaultDeathTest, TrapTakenByHookGoesOn) {
  // In this style the child process starts the test program anew instead of going on from a fork,
  // so threads started by earlier tests do not matter to it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(TrapWithHandler(0), testing::ExitedWithCode(0), "went on: excp=1 masked=1");
  EXPECT_EXIT(TrapWithHandler(1), testing::ExitedWithCode(0), "went on: excp=1 masked=1");
}

}  // namespace whgs_test
