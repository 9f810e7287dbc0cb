// The star join on statement trees built by hand over a stand-in access
// layer (row counts, index lists and index statistics per table): the
// checks and their reasons, the planning of the dimensions and of the fact
// access, the tree rewrite, the source row layouts, and the XSTJ step
// against a stand-in driver thread.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cfenv>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hsbmc.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlplnint.h"
#include "sqlstarint.h"
#include "sqpdrv.h"
#include "sqltest.h"
#include "sqxstr.h"
#include "xq.h"

namespace sqlstarjoin_test {

// What the stand-in layer answers for one table.
struct Fake {
  int64_t rows = 100;
  XIKEYSTR* keys = nullptr;
  int32_t keysrc = 0;  // a failing index list
};
std::map<const void*, Fake*> gFakes;
std::map<const XIKEYSTR*, int64_t> gNumvals;

Fake* Of(XO_FID* fid) {
  auto it = gFakes.find(fid);
  return it == gFakes.end() ? nullptr : it->second;
}
int32_t Info(XO_FID* fid, int32_t item, void* where) {
  Fake* f = Of(fid);
  if (item != 2 || !f) return -1;
  memcpy(where, &f->rows, sizeof f->rows);
  return 0;
}
int32_t Keys(XO_FID* fid, XIKEYSTR** list) {
  Fake* f = Of(fid);
  *list = f ? f->keys : nullptr;
  return f ? f->keysrc : 0;
}
int32_t Stat(XO_FID*, XIKEYSTR* key, XIKSTAT* st) {
  *st = XIKSTAT{};
  auto it = gNumvals.find(key);
  if (it != gNumvals.end() && it->second < 0) return (int32_t)it->second;
  st->numvals = it == gNumvals.end() ? 0 : it->second;
  return 0;
}
const SQLDSIO kLayer = {nullptr, nullptr, Info, nullptr, nullptr, Keys, Stat, nullptr, nullptr};

std::vector<std::string> Reasons(const HookLines& h) {
  std::vector<std::string> r;
  for (const std::string& l : h.Texts())
    if (l.rfind("+--Reason=", 0) == 0) r.push_back(l.substr(10));
  return r;
}

bool Has(const HookLines& h, const std::string& text) {
  for (const std::string& l : h.Texts())
    if (l.find(text) != std::string::npos) return true;
  return false;
}

class StarBase : public sqltest::OpenStatement {
 public:

  // A table of the statement with `ncols` columns (type 2 where `chars`
  // says so, of length 3; else numeric).
  struct Tab {
    SQLDS* ds = nullptr;
    Fake* fake = nullptr;
    Fake own;
    std::vector<SQLSYM*> cols;
  };

  void SetUp() override {
    sqltest::Statement::SetUp();
    old_ = sqldsio(&kLayer);
    gcb->opt.dbg |= 0x20 | SQL_DBG_VERBOSE;
  }
  void TearDown() override {
    sqldsio(old_);
    tabs_.clear();
    gFakes.clear();
    gNumvals.clear();
    sqltest::Statement::TearDown();
  }

  Tab* Table(const char* name, int64_t rows, std::vector<const char*> cols, std::vector<int> types = {}) {
    tabs_.push_back(std::make_unique<Tab>());
    Tab* t = tabs_.back().get();
    t->ds = Ds((int)tabs_.size());
    memset(t->ds->mem, ' ', sizeof t->ds->mem);
    memcpy(t->ds->mem, name, strlen(name));
    t->ds->memlen = (int16_t)strlen(name);
    t->ds->fid = &ids_[tabs_.size() - 1];
    for (size_t i = 0; i < cols.size(); ++i) {
      auto* s = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
      memset(s->name, ' ', sizeof s->name);
      memcpy(s->name, cols[i], strlen(cols[i]));
      s->namelen = (int16_t)strlen(cols[i]);
      s->symtype = SQL_SYM_VAR;
      s->var = (int32_t)i + 1;
      const int type = i < types.size() ? types[i] : 1;
      s->type = (int16_t)type;
      s->leng = (int16_t)(type == 1 ? 8 : 3);
      s->u.var.ds = t->ds;
      s->u.var.nm = static_cast<NAMESTR*>(sqlmem(gcb, sizeof(NAMESTR), 0));
      s->u.var.nm->nvar0 = s->var;
      t->cols.push_back(s);
    }
    Rows(t, rows);
    return t;
  }
  void Rows(Tab* t, int64_t rows) {
    t->fake = &t->own;
    t->fake->rows = rows;
    gFakes[t->ds->fid] = t->fake;
  }
  // An index on the columns (numbers from 1), appended to the table's list.
  XIKEYSTR* Index(Tab* t, const char* name, std::vector<int> parts, int64_t numvals = 10, int flags = 0) {
    const size_t size = sizeof(XIKEYSTR) + sizeof(XIKLINK) * parts.size();
    auto* k = static_cast<XIKEYSTR*>(sqlmem(gcb, (int64_t)size, 0));
    memcpy(k->kname, name, strlen(name));
    k->knamel = (int16_t)strlen(name);
    k->keyparts = (int32_t)parts.size();
    k->keyflags = (int16_t)flags;
    for (size_t i = 0; i < parts.size(); ++i) xikpart(k, (int32_t)i)->kvarnum = parts[i];
    XIKEYSTR** at = &t->fake->keys;
    while (*at) at = &(*at)->next;
    *at = k;
    gNumvals[k] = numvals;
    return k;
  }
  SQLOP* Sym(SQLSYM* s) {
    SQLOP* t = Leaf(SQL_SYM);
    t->u.symleaf.sym = s;
    t->type = (int16_t)(s->type == 1 ? -s->leng : s->leng);
    return t;
  }
  SQLOP* C(Tab* t, int col) { return Sym(t->cols[(size_t)col - 1]); }
  SQLOP* Filter(Tab* t) { return Node(SQL_CGT, {C(t, 2), Num(0)}); }
  // SRC(OBJ(columns), TABL, where).
  SQLOP* Src(Tab* t, std::vector<int> cols, SQLOP* where = nullptr) {
    SQLOP* obj = Node(SQL_OBJ, {});
    for (int c : cols) sqlset(gcb, obj, -1, C(t, c));
    SQLOP* s = Node(SQL_SRC, {obj, Tabl(t->ds)});
    if (where) sqlset(gcb, s, 2, where);
    return s;
  }
  SQLOP* Eq(Tab* a, int ca, Tab* b, int cb) { return Node(SQL_CEQ, {C(a, ca), C(b, cb)}); }
  SQLOP* Join(std::vector<SQLOP*> obj, std::vector<SQLOP*> from, std::vector<SQLOP*> eqs) {
    SQLOP* o = Node(SQL_OBJ, {});
    for (SQLOP* x : obj) sqlset(gcb, o, -1, x);
    SQLOP* f = Node(SQL_FROM, {});
    for (SQLOP* x : from) sqlset(gcb, f, -1, x);
    SQLOP* l = Node(SQL_LAND, {});
    for (SQLOP* x : eqs) sqlset(gcb, l, -1, x);
    return Node(SQL_JOIN, {o, f, l});
  }

  // The star schema used throughout: F(K1, K2, K3, AMT) with D1, D2, D3
  // (KEY, ATTR), D1 filtered; D2 of 10 rows, D3 of 11 rows, both
  // unfiltered unless asked.
  void Schema(bool filter2 = false, bool filter3 = false) {
    f = Table("FACT", 1000, {"K1", "K2", "K3", "AMT"});
    d1 = Table("DIM1", 50, {"KEY", "ATTR"});
    d2 = Table("DIM2", 10, {"KEY", "ATTR"});
    d3 = Table("DIM3", 11, {"KEY", "ATTR"});
    join = Join({C(f, 4), C(d1, 2)},
                {Src(f, {1, 2, 3, 4}), Src(d1, {1, 2}, Filter(d1)), Src(d2, {1, 2}, filter2 ? Filter(d2) : nullptr),
                 Src(d3, {1, 2}, filter3 ? Filter(d3) : nullptr)},
                {Eq(f, 1, d1, 1), Eq(f, 2, d2, 1), Eq(f, 3, d3, 1)});
  }
  void KeyAllDims() {
    for (Tab* d : {d1, d2, d3}) Index(d, "KEY", {1}, d->fake->rows);
  }

  // The seed of the join, checked.
  bool Check(SQLOP* j, SQSS* seed) {
    *seed = SQSS{};
    seed->gcb = gcb;
    int32_t accepted = -1;
    EXPECT_EQ(StarChecks(seed, j, &accepted), 0);
    return accepted == 1;
  }
  static SQSSDQB* Block(const SQSSSDC* sdc, int eq) { return &sdc->dqbvec[eq]; }

  Tab *f = nullptr, *d1 = nullptr, *d2 = nullptr, *d3 = nullptr;
  SQLOP* join = nullptr;
  std::vector<std::unique_ptr<Tab>> tabs_;
  char ids_[16] = {};
  const SQLDSIO* old_ = nullptr;
};

// ------------------------------------------------------------ the checks

class StarChecksTest : public StarBase {};

TEST_F(StarChecksTest, EachShapeIsAcceptedOrRejectedWithItsReason) {
  struct Case {
    const char* what;
    std::function<SQLOP*(StarChecksTest*)> tree;
    const char* reason;  // null: accepted
  } cases[] = {
      {"the star", [](StarChecksTest* x) { return x->join; }, nullptr},
      {"two sources",
       [](StarChecksTest* x) {
         return x->Join({x->C(x->f, 4)}, {x->Src(x->f, {1, 4}), x->Src(x->d1, {1}, x->Filter(x->d1))},
                        {x->Eq(x->f, 1, x->d1, 1)});
       },
       "SQL_FROM child count"},
      {"no filtered dimension",
       [](StarChecksTest* x) {
         return x->Join({x->C(x->f, 4)}, {x->Src(x->f, {1, 2, 4}), x->Src(x->d1, {1}), x->Src(x->d2, {1})},
                        {x->Eq(x->f, 1, x->d1, 1), x->Eq(x->f, 2, x->d2, 1)});
       },
       "TOO FEW FILTERED DIMENSIONS"},
      {"a dimension in two equalities",
       [](StarChecksTest* x) {
         return x->Join({x->C(x->f, 4)},
                        {x->Src(x->f, {1, 2, 3}), x->Src(x->d1, {1, 2}, x->Filter(x->d1)), x->Src(x->d2, {1})},
                        {x->Eq(x->f, 1, x->d1, 1), x->Eq(x->f, 2, x->d1, 2)});
       },
       "DIM TABLE USED IN MORE THAN 1 JOIN PREDICATE"},
      {"a dimension in none",
       [](StarChecksTest* x) {
         return x->Join({x->C(x->f, 4)},
                        {x->Src(x->f, {1, 2}), x->Src(x->d1, {1}, x->Filter(x->d1)), x->Src(x->d2, {1}),
                         x->Src(x->d3, {1})},
                        {x->Eq(x->f, 1, x->d1, 1), x->Eq(x->f, 2, x->d3, 1), x->Eq(x->f, 3, x->d3, 2)});
       },
       "DIM TABLE NOT USED IN JOIN PREDICATE"},
      {"an equality without the fact table",
       [](StarChecksTest* x) {
         return x->Join({x->C(x->f, 4)},
                        {x->Src(x->f, {1, 2}), x->Src(x->d1, {1}, x->Filter(x->d1)), x->Src(x->d2, {1}),
                         x->Src(x->d3, {1})},
                        {x->Eq(x->f, 1, x->d1, 1), x->Eq(x->f, 2, x->d2, 1), x->Eq(x->d2, 2, x->d3, 1)});
       },
       "FACT must be referenced in each join condition"},
      {"a subquery in a dimension's WHERE",
       [](StarChecksTest* x) {
         SQLOP* w = x->Node(SQL_LAND, {x->Filter(x->d1), x->Node(SQL_CGT, {x->C(x->d1, 1), x->Leaf(SQL_SUBQ)})});
         return x->Join({x->C(x->f, 4)}, {x->Src(x->f, {1, 2}), x->Src(x->d1, {1}, w), x->Src(x->d2, {1})},
                        {x->Eq(x->f, 1, x->d1, 1), x->Eq(x->f, 2, x->d2, 1)});
       },
       "SRC WHERE clause not admissible"},
      {"a FIL with a WHERE clause",
       [](StarChecksTest* x) {
         SQLOP* fil = x->Node(SQL_FIL, {x->Node(SQL_OBJ, {}), x->Src(x->d2, {1}), x->Filter(x->d2)});
         return x->Join({x->C(x->f, 4)}, {x->Src(x->f, {1, 2}), x->Src(x->d1, {1}, x->Filter(x->d1)), fil},
                        {x->Eq(x->f, 1, x->d1, 1), x->Eq(x->f, 2, x->d2, 1)});
       },
       "FIL node contains WHERE clause"},
      {"a FIL without WHERE clause",
       [](StarChecksTest* x) {
         SQLOP* fil = x->Node(SQL_FIL, {x->Node(SQL_OBJ, {}), x->Src(x->d2, {1})});
         return x->Join({x->C(x->f, 4)}, {x->Src(x->f, {1, 2}), x->Src(x->d1, {1}, x->Filter(x->d1)), fil},
                        {x->Eq(x->f, 1, x->d1, 1), x->Eq(x->f, 2, x->d2, 1)});
       },
       nullptr},
      {"a NAME leaf in the select list",
       [](StarChecksTest* x) {
         sqlset(x->gcb, sqwget(x->join, 0), -1, x->Name("AMT"));
         return x->join;
       },
       "OBJ node wrong type"},
      {"an OR of the equalities",
       [](StarChecksTest* x) {
         x->join->u.node.arg[2]->code = SQL_LOR;
         return x->join;
       },
       "Expected SQL_LAND"},
      {"a comparison among the equalities",
       [](StarChecksTest* x) {
         sqwget(sqwget(x->join, 2), 1)->code = SQL_CLT;
         return x->join;
       },
       "Not SQL_CEQ node"},
      {"not a JOIN", [](StarChecksTest* x) { return x->Node(SQL_FIL, {x->Node(SQL_OBJ, {})}); },
       "Expected SQL_JOIN"},
      {"no select list",
       [](StarChecksTest* x) {
         x->join->u.node.arg[0]->code = SQL_OBJE;
         return x->join;
       },
       "Expected SQL_OBJ"},
      {"a statistic in the select list",
       [](StarChecksTest* x) {
         SQLOP* t = x->C(x->f, 4);
         t->u.symleaf.sym->symtype = SQL_SYM_STAT;
         sqlset(x->gcb, sqwget(x->join, 0), -1, t);
         return x->join;
       },
       "SYM type not accepted"},
      {"a computed column without definition",
       [](StarChecksTest* x) {
         SQLSYM* s = static_cast<SQLSYM*>(sqlmem(x->gcb, sizeof(SQLSYM), 0));
         s->symtype = SQL_SYM_ASGN;
         sqlset(x->gcb, sqwget(x->join, 0), -1, x->Sym(s));
         return x->join;
       },
       "ASGN expr is NULL"},
      {"no FROM",
       [](StarChecksTest* x) {
         x->join->u.node.arg[1]->code = SQL_OBJ;
         return x->join;
       },
       "Expected SQL_FROM"},
      {"a source that is not a table read",
       [](StarChecksTest* x) {
         sqwget(sqwget(x->join, 1), 2)->code = SQL_UNIQ;
         return x->join;
       },
       "SRC node expected"},
      {"a read of a view",
       [](StarChecksTest* x) {
         sqwget(sqwget(sqwget(x->join, 1), 2), 1)->code = SQL_EXTL;
         return x->join;
       },
       "TABL node expected"},
      {"the first two equalities share no table",
       [](StarChecksTest* x) {
         return x->Join({x->C(x->f, 4)},
                        {x->Src(x->f, {1, 2}), x->Src(x->d1, {1}, x->Filter(x->d1)), x->Src(x->d2, {1}),
                         x->Src(x->d3, {1})},
                        {x->Eq(x->f, 1, x->d1, 1), x->Eq(x->d2, 1, x->d3, 1), x->Eq(x->f, 3, x->d3, 1)});
       },
       "Common FACTDS not found"},
      {"the equalities' common table is not among the sources",
       [](StarChecksTest* x) {
         Tab* other = x->Table("OTHER", 5, {"K1", "K2"});
         return x->Join({x->C(x->f, 4)}, {x->Src(x->f, {1}), x->Src(x->d1, {1}, x->Filter(x->d1)), x->Src(x->d2, {1})},
                        {x->Eq(other, 1, x->d1, 1), x->Eq(other, 2, x->d2, 1)});
       },
       "Common FACT table not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Schema();
    SQLOP* t = c.tree(this);
    HookLines h;
    SQSS seed;
    const bool ok = Check(t, &seed);
    EXPECT_EQ(ok, c.reason == nullptr);
    if (c.reason) {
      EXPECT_EQ(Reasons(h), std::vector<std::string>{c.reason});
      EXPECT_TRUE(Has(h, "STARJOIN: Reject tree <0x"));
    } else {
      EXPECT_TRUE(Reasons(h).empty());
      EXPECT_EQ(seed.factTable, sqwget(seed.factSrc, 1));
      EXPECT_EQ(seed.factTable->u.tleaf.ds, f->ds);
      EXPECT_EQ(seed.npreconds + seed.npostconds, sqlnarg(seed.jcond));
    }
  }
}

// A source known to be empty rejects the join; one whose count the engine
// cannot tell does not.
TEST_F(StarChecksTest, AnEmptySourceRejectsAndAnUnknownCountDoesNot) {
  for (int64_t rows : {0, -1}) {
    TearDown();
    SetUp();
    Schema();
    Rows(d2, rows);
    HookLines h;
    SQSS seed;
    EXPECT_EQ(Check(join, &seed), rows < 0) << rows;
    if (rows == 0) {
      EXPECT_EQ(Reasons(h), std::vector<std::string>{"Empty FROM data set"});
    }
  }
}

// Rejections are written only under _PLAN or "stj$".
TEST_F(StarChecksTest, RejectionsAreSilentWithoutTheTrace) {
  Schema();
  gcb->opt.dbg = 0;
  SQLOP* two = Join({C(f, 4)}, {Src(f, {1}), Src(d1, {1}, Filter(d1))}, {Eq(f, 1, d1, 1)});
  HookLines h;
  SQSS seed;
  EXPECT_FALSE(Check(two, &seed));
  EXPECT_TRUE(h.Texts().empty());
  snprintf(gcb->opt.details, sizeof gcb->opt.details, "stj$");
  EXPECT_FALSE(Check(two, &seed));
  EXPECT_EQ(Reasons(h), std::vector<std::string>{"SQL_FROM child count"});
}

// ------------------------------------------------------------ planning

class StarPlan : public StarBase {
 public:
  // Plans the schema's join; the plan or none, and the status.
  SQSSSDC* Plan(int32_t* rc = nullptr, SQLOP* j = nullptr) {
    SQSS* seed = static_cast<SQSS*>(sqlmem(gcb, sizeof(SQSS), 0));
    if (!Check(j ? j : join, seed)) return nullptr;
    SQSSSDC* sdc = nullptr;
    const int32_t r = PlanStarDriver(seed, j ? j : join, &sdc, false);
    if (rc) *rc = r;
    return sdc;
  }
  // Nothing the plan set is left on the tree.
  void ExpectClean() {
    for (int i = 0; i < 3; ++i) {
      SQLOP* ceq = sqwget(sqwget(join, 2), i);
      EXPECT_EQ(sqwget(ceq, 0)->nodeinfo, nullptr);
      EXPECT_EQ(sqwget(ceq, 1)->nodeinfo, nullptr);
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sqwget(sqwget(sqwget(join, 1), i), 1)->nodeinfo, nullptr);
  }
};

// Unfiltered dimensions of at most 10 rows are read first, larger ones
// looked up; STARMAGIC 0x01 reads them all first.
TEST_F(StarPlan, SmallUnfilteredDimensionsAreReadFirst) {
  for (int magic : {0, 1}) {
    SCOPED_TRACE(magic);
    TearDown();
    SetUp();
    Schema();
    gcb->opt.starmagic = magic;
    KeyAllDims();
    Index(f, "K123", {1, 2, 3});
    HookLines h;
    SQSSSDC* sdc = Plan();
    ASSERT_NE(sdc, nullptr);
    EXPECT_EQ(Block(sdc, 0)->flags & 0x3F, 0x21);
    EXPECT_EQ(Block(sdc, 1)->flags & 0x3F, 0x21) << "10 rows, unsorted: a dimension thread";
    EXPECT_EQ(Block(sdc, 2)->flags & 0x3F, magic ? 0x21 : 0x02) << "11 rows";
    EXPECT_EQ(sdc->npreconds, magic ? 3 : 2);
    EXPECT_EQ(sdc->strategy, SQSS_PHASE1_CARTESIAN);
    EXPECT_TRUE(Has(h, "STARJOIN using COMPOSITE strategy"));
    EXPECT_EQ(Has(h, "PHASE2: USING XIK LOOKUP FOR DIMENSION=DIM3"), magic == 0);
    FreePlan(sdc);
    ExpectClean();
  }
}

// A small dimension stored in its join column's order is read straight.
TEST_F(StarPlan, ASmallDimensionStoredInKeyOrderIsReadStraight) {
  Schema();
  KeyAllDims();
  Index(f, "K12", {1, 2});
  int32_t order[1] = {1};
  XO_SORT_ORDER so{};
  so.count = 1;
  so.list = order;
  d2->ds->sort_order = &so;
  HookLines h;
  SQSSSDC* sdc = Plan();
  ASSERT_NE(sdc, nullptr);
  EXPECT_EQ(Block(sdc, 1)->flags & 0x3F, 0x11);
  EXPECT_TRUE(Has(h, "PHASE1: USING XO FILE FOR DIMENSION=DIM2"));
  EXPECT_TRUE(Has(h, "PHASE1: USING DIMDRIVER FOR DIMENSION=DIM1"));
  FreePlan(sdc);
}

// Composite fact indexes: the widest coverage, then the fewest parts, then
// the first listed.
TEST_F(StarPlan, TheBestCompositeIndexCoversMostWithFewestParts) {
  struct Case {
    std::vector<std::vector<int>> indexes;
    int best;
    int maxpart;
  } cases[] = {
      {{{1}, {1, 2}}, 1, 1},
      {{{1, 2, 4}, {2, 1}, {1, 2}}, 1, 1},
      {{{2, 1}, {1, 2}, {1, 2, 3}}, 0, 1},
      {{{1, 2, 4}, {1, 2, 3}}, 0, 1},
      {{{4, 1, 2}, {1, 4}}, 1, 0},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    Schema(true);
    KeyAllDims();
    std::vector<XIKEYSTR*> made;
    for (size_t i = 0; i < c.indexes.size(); ++i) {
      char name[24];
      snprintf(name, sizeof name, "I%zu", i);
      made.push_back(Index(f, name, c.indexes[i]));
    }
    SQSSSDC* sdc = Plan();
    ASSERT_NE(sdc, nullptr) << c.best;
    EXPECT_EQ(sdc->best_index, made[(size_t)c.best]) << c.best;
    EXPECT_EQ(sdc->best_maxpart, c.maxpart);
    FreePlan(sdc);
  }
}

// An index covering only the first of three filtered dimensions: the other
// two are looked up instead, with the note.
TEST_F(StarPlan, PartialCoverageMovesDimensionsToPhase2) {
  Schema(true, true);
  KeyAllDims();
  Index(f, "K1AMT", {1, 4});
  HookLines h;
  SQSSSDC* sdc = Plan();
  ASSERT_NE(sdc, nullptr);
  EXPECT_EQ(sdc->strategy, SQSS_PHASE1_CARTESIAN);
  EXPECT_EQ(sdc->npreconds, 1);
  EXPECT_EQ(sdc->npostconds, 2);
  EXPECT_EQ(Block(sdc, 0)->flags & 0x3F, 0x21);
  EXPECT_EQ(Block(sdc, 1)->flags & 0x3F, 0x22);
  EXPECT_EQ(Block(sdc, 2)->flags & 0x3F, 0x22);
  EXPECT_EQ(sdc->factvec[0]->u.symleaf.sym, f->cols[0]);
  EXPECT_TRUE(Has(h, "STARJOIN FACT table join index may not be optimal"));
  EXPECT_TRUE(Has(h, "STARJOIN FACT TABLE=FACT: NEEDS INDEX USING (K1 K2 K3)"));
  EXPECT_TRUE(Has(h, "FACT TABLE=FACT PHASE1 DIMENSIONS MOVED TO PHASE2=(DIM2(KEY); DIM3(KEY))"));
  FreePlan(sdc);
}

// The planned order follows the index's key parts.
TEST_F(StarPlan, CoveredDimensionsComeInKeyPartOrder) {
  Schema(true, true);
  KeyAllDims();
  Index(f, "K31", {3, 1});
  SQSSSDC* sdc = Plan();
  ASSERT_NE(sdc, nullptr);
  EXPECT_EQ(sdc->npreconds, 2);
  EXPECT_EQ(sdc->factvec[0]->u.symleaf.sym, f->cols[2]);
  EXPECT_EQ(sdc->factvec[1]->u.symleaf.sym, f->cols[0]);
  EXPECT_EQ(sdc->factvec[2]->u.symleaf.sym, f->cols[1]);
  EXPECT_EQ(Block(sdc, 1)->flags & 0x03, 0x02);
  FreePlan(sdc);
}

// Single-column fact indexes on every filtered dimension's column, and key
// indexes on every dimension: the IN lists.
TEST_F(StarPlan, IndexesOfTheirOwnGiveInSet) {
  for (int magic : {0, 0x08}) {
    TearDown();
    SetUp();
    Schema(true);
    gcb->opt.starmagic = magic;
    KeyAllDims();
    XIKEYSTR* k1 = Index(f, "K1", {1});
    Index(f, "K2", {2});
    Index(f, "K21", {2, 1});
    HookLines h;
    SQSSSDC* sdc = Plan();
    ASSERT_NE(sdc, nullptr) << magic;
    if (magic) {
      EXPECT_EQ(sdc->strategy, SQSS_PHASE1_CARTESIAN) << "single-column indexes ignored";
      EXPECT_EQ(sdc->nbitmaps, 0);
    } else {
      EXPECT_EQ(sdc->strategy, SQSS_PHASE1_INSET);
      EXPECT_EQ(sdc->nbitmaps, 2);
      EXPECT_EQ(Block(sdc, 0)->factidx, k1);
      EXPECT_TRUE(Has(h, "STARJOIN using IN-SET strategy"));
    }
    FreePlan(sdc);
  }
}

// Declines leave the tree as it was; they are traced with their reasons.
TEST_F(StarPlan, DeclinesAreTracedAndLeaveNothingSet) {
  struct Case {
    const char* what;
    std::function<void(StarPlan*)> setup;
    const char* reason;
  } cases[] = {
      {"STARMAGIC 0x18 ignores every fact index",
       [](StarPlan* x) {
         x->KeyAllDims();
         x->Index(x->f, "K1", {1});
         x->Index(x->f, "K12", {1, 2});
         x->gcb->opt.starmagic = 0x18;
       },
       "Rejected FACT Phase1 plan"},
      {"no fact index starts with a filtered dimension's column",
       [](StarPlan* x) {
         x->KeyAllDims();
         x->Index(x->f, "K3", {3, 1});
       },
       "Rejected FACT Phase1 plan"},
      {"a looked-up dimension without a single-column key index",
       [](StarPlan* x) {
         x->Index(x->d1, "KEY", {1}, 50);
         x->Index(x->d3, "KEYATTR", {1, 2}, 11);
         x->Index(x->f, "K12", {1, 2});
       },
       "Rejected DIMENSION Phase2 plan"},
      {"a key index without statistics",
       [](StarPlan* x) {
         x->Index(x->d1, "KEY", {1}, 0);
         x->Index(x->f, "K12", {1, 2});
       },
       "DIMENSION KEY INDEX HAS NO STATISTICS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Schema();
    c.setup(this);
    HookLines h;
    int32_t rc = -1;
    EXPECT_EQ(Plan(&rc), nullptr);
    EXPECT_EQ(rc, 0) << "a decline is no failure";
    EXPECT_EQ(Reasons(h), std::vector<std::string>{c.reason});
    ExpectClean();
  }
}

// The needed indexes are named in the notes of the declines.
TEST_F(StarPlan, DeclinesNameTheIndexesNeeded) {
  Schema();
  Index(f, "K3", {3});
  Index(d1, "KEY", {1}, 50);
  HookLines h;
  EXPECT_EQ(Plan(), nullptr);
  EXPECT_TRUE(Has(h, "STARJOIN FACT TABLE=FACT: NEEDS INDEX USING (K1 K2)"));
  TearDown();
  SetUp();
  Schema();
  Index(f, "K12", {1, 2});
  Index(d1, "KEY", {1}, 50);
  HookLines h2;
  EXPECT_EQ(Plan(), nullptr);
  EXPECT_TRUE(Has(h2, "STARJOIN DIMENSION LOOKUPS NEEDED:"));
  EXPECT_TRUE(Has(h2, "+--TABLE=DIM3: NEEDS INDEX=KEY"));
}

// With a strategy planned, the offer is taken: the JOIN becomes the XSTJ
// step of the strategy's driver, noted once.
TEST_F(StarPlan, TheOfferIsTakenByTheStrategysDriver) {
  Schema();
  KeyAllDims();
  Index(f, "K12", {1, 2});
  HookLines h;
  int32_t accepted = -1;
  // Without a connection (whose engine the threads assign with) the join
  // is declined.
  EXPECT_EQ(sqlstarjoinprep(gcb, join, &accepted), 0);
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(join->code, SQL_JOIN);
  EXPECT_EQ(Reasons(h), std::vector<std::string>{"STARJOIN threads need the connection's engine"});
  ExpectClean();
  h.lines.clear();
  SQPCONNECT con{};
  char eng[9] = "ZAVADIZ ";
  con.defeng = eng;
  gcb->sqpcon = &con;
  EXPECT_EQ(sqlstarjoinprep(gcb, join, &accepted), 0);
  gcb->sqpcon = nullptr;
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(join->code, SQL_XSTJ);
  EXPECT_EQ(gcb->preprc, 0);
  EXPECT_TRUE(Reasons(h).empty());
  auto* u = static_cast<SQSTEP*>(join->nodeinfo);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->fun, sqxxstj);
  auto* sdc = reinterpret_cast<SQSSSDC*>(static_cast<SQSS*>(u->stephook)->jdc);
  EXPECT_EQ(sdc->strategy, SQSS_PHASE1_CARTESIAN);
  EXPECT_EQ(sdc->drvfunc, StarDriverCartesian);
  EXPECT_TRUE(Has(h, "STARJOIN optimization used in SQL execution"));
}

// A failure while planning fails the offer: traced, the statement's
// preprc bit 2, nothing left on the tree.
TEST_F(StarPlan, AFailureWhilePlanningFailsTheOffer) {
  Schema();
  Index(d1, "KEY", {1}, (int32_t)0x80040070);
  Index(f, "K12", {1, 2});
  HookLines h;
  int32_t accepted = -1;
  EXPECT_EQ(sqlstarjoinprep(gcb, join, &accepted), (int32_t)0x80040070);
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(gcb->preprc & SQL_PRE_ERROR, SQL_PRE_ERROR);
  EXPECT_EQ(join->code, SQL_JOIN);
  EXPECT_TRUE(Has(h, "STARJOIN: Error generated in sqlstarjoin at line"));
  ExpectClean();
}

// Source rows: numbers on multiples of 8, characters packed.
TEST_F(StarPlan, SourceRowsAlignNumbersAndPackCharacters) {
  Tab* t = Table("T", 5, {"N1", "C1", "N2", "C2", "C3", "N3"}, {1, 2, 1, 2, 2, 1});
  t->cols[1]->leng = 3;
  t->cols[3]->leng = 5;
  t->cols[4]->leng = 2;
  SQLOP* src = Src(t, {1, 2, 3, 4, 5, 6});
  ASSERT_EQ(SetupSyms(gcb, src), 0);
  auto* u = static_cast<SQSTEP*>(src->nodeinfo);
  ASSERT_EQ(u->xsymn, 6);
  const int64_t want[] = {0, 8, 16, 24, 29, 32};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(u->xsym[i].buf_off, want[i]) << i;
    EXPECT_EQ(u->xsym[i].sym, t->cols[(size_t)i]);
  }
  EXPECT_EQ(u->bufleng, 40);
  t->cols[5]->type = 3;
  HookLines h;
  EXPECT_EQ(SetupSyms(gcb, src), (int32_t)0x80040070);
}

// ------------------------------------------------------------ the rewrite

class StarFix : public StarBase {
 protected:
  // A computed column named `name` defined by `expr`: its symbol and its
  // ASGN definition.
  SQLOP* Computed(const char* name, SQLOP* expr, SQLOP** asgn) {
    auto* s = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
    memcpy(s->name, name, strlen(name));
    s->namelen = (int16_t)strlen(name);
    s->symtype = SQL_SYM_ASGN;
    s->type = 1;
    s->leng = 8;
    s->u.asgn.expr = expr;
    *asgn = Node(SQL_ASGN, {Sym(s), expr});
    return Sym(s);
  }
  static std::vector<SQLSYM*> Syms(const SQLOP* list) {
    std::vector<SQLSYM*> r;
    for (int i = 0; i < sqlnarg(list); ++i) r.push_back(sqwget(list, i)->u.symleaf.sym);
    return r;
  }
};

TEST_F(StarFix, AJoinOfColumnsBecomesTheStep) {
  Schema();
  SQSS seed;
  ASSERT_TRUE(Check(join, &seed));
  SQLOP* obj = sqwget(join, 0);
  ASSERT_EQ(FixupTree(gcb, &seed), 0);
  EXPECT_EQ(seed.join, join);
  EXPECT_EQ(join->code, SQL_XSTJ);
  EXPECT_EQ(sqlnarg(join), 2);
  EXPECT_EQ(sqwget(join, 0), obj);
  EXPECT_EQ(sqwget(join, 1)->code, SQL_EXTL);
}

// Computed select columns: a FIL computes them over a new XSTJ whose list
// names each column they need once.
TEST_F(StarFix, ComputedColumnsGoToAFilOverTheStep) {
  Schema();
  SQLOP *a1 = nullptr, *a2 = nullptr;
  SQLOP* x = Computed("X", Node(SQL_AADD, {C(f, 4), C(d1, 2)}), &a1);
  SQLOP* y = Computed("Y", Node(SQL_AMUL, {C(f, 4), Node(SQL_AADD, {C(f, 4), C(d1, 2)})}), &a2);
  SQLOP* j = Join({x, C(f, 1), y, C(d1, 2)},
                  {Src(f, {1, 2, 3, 4}), Src(d1, {1, 2}, Filter(d1)), Src(d2, {1, 2}), Src(d3, {1, 2})},
                  {Eq(f, 1, d1, 1), Eq(f, 2, d2, 1), Eq(f, 3, d3, 1)});
  sqlset(gcb, j, 6, Node(SQL_OBJE, {a1, a2}));
  SQSS seed;
  ASSERT_TRUE(Check(j, &seed));
  EXPECT_EQ(seed.nexpr, 2);
  ASSERT_EQ(FixupTree(gcb, &seed), 0);
  EXPECT_EQ(j->code, SQL_FIL);
  SQLOP* step = sqwget(j, 1);
  EXPECT_EQ(seed.join, step);
  ASSERT_EQ(step->code, SQL_XSTJ);
  EXPECT_EQ(sqwget(step, 1)->code, SQL_EXTL);
  EXPECT_EQ(Syms(sqwget(step, 0)), (std::vector<SQLSYM*>{f->cols[3], d1->cols[1], f->cols[0]}));
  SQLOP* obje = sqwget(j, 6);
  ASSERT_EQ(obje->code, SQL_OBJE);
  EXPECT_EQ(sqlnarg(obje), 2);
  EXPECT_EQ(sqwget(obje, 0), a1);
  EXPECT_EQ(sqwget(obje, 1), a2);
  EXPECT_EQ(sqwget(j, 2), nullptr);
}

// A computed column of a FIL source is found in that FIL's definitions;
// its columns come from that FIL's SRC.
TEST_F(StarFix, AColumnComputedInAFilSourceIsTakenFromIt) {
  Schema();
  SQLOP* a = nullptr;
  SQLOP* z = Computed("Z", Node(SQL_AADD, {C(d2, 2), Num(1)}), &a);
  SQLOP* fil = Node(SQL_FIL, {Node(SQL_OBJ, {}), Src(d2, {1, 2})});
  sqlset(gcb, fil, 6, Node(SQL_OBJE, {a}));
  SQLOP* j = Join({z, C(f, 4)}, {Src(f, {1, 2, 3, 4}), Src(d1, {1, 2}, Filter(d1)), fil, Src(d3, {1})},
                  {Eq(f, 1, d1, 1), Eq(f, 2, d2, 1), Eq(f, 3, d3, 1)});
  SQSS seed;
  ASSERT_TRUE(Check(j, &seed));
  ASSERT_EQ(FixupTree(gcb, &seed), 0);
  EXPECT_EQ(Syms(sqwget(seed.join, 0)), (std::vector<SQLSYM*>{d2->cols[1], f->cols[3]}));
}

// A column that no source delivers fails the rewrite.
TEST_F(StarFix, AColumnWithoutSourceFailsTheRewrite) {
  Schema();
  SQLOP* a = nullptr;
  SQLOP* z = Computed("Z", Node(SQL_AADD, {C(d3, 2), Num(1)}), &a);
  SQLOP* j = Join({z}, {Src(f, {1, 2, 3, 4}), Src(d1, {1, 2}, Filter(d1)), Src(d2, {1}), Src(d3, {1})},
                  {Eq(f, 1, d1, 1), Eq(f, 2, d2, 1), Eq(f, 3, d3, 1)});
  sqlset(gcb, j, 6, Node(SQL_OBJE, {a}));
  SQSS seed;
  ASSERT_TRUE(Check(j, &seed));
  HookLines h;
  EXPECT_EQ(FixupTree(gcb, &seed), (int32_t)0x8001000f);
  EXPECT_TRUE(Has(h, "STARJOIN: Error generated in sqlstarfix at line"));
}

// ------------------------------------------------------------ the step

// The stand-in driver thread: joined rows with AMT = i and ATTR = 2i, as
// many as asked (-1: until stopped), then the pool ended with the end of
// the rows or with the failure asked for.
std::atomic<int64_t> gMake{0};
std::atomic<int32_t> gFailWith{0};
std::atomic<int> gDriverEnded{0};
std::atomic<int> gDriverTraps{-1};

void* FakeDriver(void* arg) {
  auto* sdc = static_cast<SQSSSDC*>(arg);
  gDriverTraps.store(fegetexcept());
  xpslog("fake driver started");
  SQSSDQB* dim = &sdc->dqbvec[0];
  auto* fu = static_cast<SQSTEP*>(sdc->jdc.sqss->factSrc->nodeinfo);
  auto* du = static_cast<SQSTEP*>(dim->src->nodeinfo);
  int32_t rc = 0;
  const int64_t n = gMake.load();
  for (int64_t i = 0; n < 0 || i < n; ++i) {
    if (sqlstarstopping(sdc) || sqlstarinterrupted(sdc->gcb)) {
      rc = SQSS_RC_STOPPED;
      break;
    }
    const double amt = (double)i, attr = 2.0 * (double)i;
    memcpy(sdc->rowbuf + fu->xsym[3].buf_off, &amt, 8);
    memcpy(dim->currow + du->xsym[1].buf_off, &attr, 8);
    if ((rc = ProjectCols(sdc)) != 0) break;
  }
  if (rc == 0) rc = StarFlush(sdc);
  if (rc == 0 && gFailWith.load()) rc = gFailWith.load();
  hsbmabort(sdc->bmc, rc == 0 ? SQSS_RC_EOD : rc);
  gDriverEnded.store(1);
  return nullptr;
}

class StarStep : public StarBase {
 protected:
  void SetUp() override {
    StarBase::SetUp();
    gcb->opt.dbg = 0;
    gMake = 0;
    gFailWith = 0;
    gDriverEnded = 0;
    Schema();
    KeyAllDims();
    Index(f, "K12", {1, 2});
    seed = static_cast<SQSS*>(sqlmem(gcb, sizeof(SQSS), 0));
    ASSERT_TRUE(Check(join, seed));
    ASSERT_EQ(PlanStarDriver(seed, join, &sdc, false), 0);
    ASSERT_NE(sdc, nullptr);
    ASSERT_EQ(FixupTree(gcb, seed), 0);
    ASSERT_EQ(SetupSyms(gcb, join), 0);  // the step's own row layout
    u = static_cast<SQSTEP*>(join->nodeinfo);
    u->fun = sqxxstj;
    u->stephook = seed;
    u->buf = static_cast<char*>(sqlmem(gcb, u->bufleng, 0));
    seed->jdc = &sdc->jdc;
    sdc->drvfunc = FakeDriver;
    sdc->rowbuf = fact;
    sdc->dqbvec[0].currow = dim;
  }
  void TearDown() override {
    if (seed && seed->jdc) Act(SQX_TERM);
    StarBase::TearDown();
  }
  int32_t Act(int32_t action) { return sqxxstj(action, join, 0); }
  // Runs `body` as the statement's thread: one of the thread service, as
  // the statements of a connection run.
  // The statement ends on its thread: the driver (whose block comes from
  // that thread's pool) is stopped there.
  void OnThread(const std::function<void()>& test) {
    const std::function<void()> body = [&] {
      test();
      if (seed->jdc) Act(SQX_TERM);
    };
    pthread_t tid{};
    auto run = [](void* arg) -> void* {
      (*static_cast<const std::function<void()>*>(arg))();
      return nullptr;
    };
    ASSERT_EQ(vvcthrl(nullptr, 0, run, const_cast<std::function<void()>*>(&body), 0, &tid,
                      VV_OWNFMT | VV_OWNLIBREF),
              0);
    pthread_join(tid, nullptr);
  }
  double Col(int i) const {
    double d;
    memcpy(&d, u->buf + u->xsym[i].buf_off, 8);
    return d;
  }

  SQSS* seed = nullptr;
  SQSSSDC* sdc = nullptr;
  SQSTEP* u = nullptr;
  char fact[64] = {};
  char dim[64] = {};
};

// Every row the driver makes arrives once, in order, through both buffers
// many times over; then the end.
TEST_F(StarStep, RowsArriveInOrderThenTheEnd) {
  OnThread([&] {
    gMake = 2500;
    HookLines h;
    ASSERT_EQ(Act(SQX_INIT), 0);
    ASSERT_EQ(Act(SQX_OPEN), 0);
    int64_t n = 0;
    int32_t rc;
    while ((rc = Act(SQX_GETREC)) == 0) {
      ASSERT_EQ(Col(0), (double)n);
      ASSERT_EQ(Col(1), 2.0 * (double)n);
      ++n;
    }
    EXPECT_EQ(rc, SQX_RC_EOF);
    EXPECT_EQ(n, 2500);
    EXPECT_EQ(seed->fetchrows, 2501);
    EXPECT_EQ(sdc->joinrows, 2500);
    EXPECT_EQ(Act(SQX_CLOSE), 0);
    EXPECT_TRUE(Has(h, "fake driver started")) << "the driver's lines reach the statement's hook";
    EXPECT_EQ(gDriverTraps.load(), FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
  });
}

TEST_F(StarStep, AnEmptyJoinEndsAtTheFirstFetch) {
  OnThread([&] {
    ASSERT_EQ(Act(SQX_INIT), 0);
    ASSERT_EQ(Act(SQX_OPEN), 0);
    EXPECT_EQ(Act(SQX_GETREC), SQX_RC_EOF);
    EXPECT_EQ(Act(SQX_TERM), 0);
    EXPECT_EQ(gDriverEnded.load(), 1);
  });
}

// Closing after one row stops the driver; the later term finds nothing to
// end.
TEST_F(StarStep, CloseStopsTheDriverAndTermAfterItDoesNothing) {
  OnThread([&] {
    gMake = -1;
    ASSERT_EQ(Act(SQX_INIT), 0);
    ASSERT_EQ(Act(SQX_OPEN), 0);
    ASSERT_EQ(Act(SQX_GETREC), 0);
    EXPECT_EQ(Act(SQX_CLOSE), 0);
    EXPECT_EQ(gDriverEnded.load(), 1);
    EXPECT_EQ(seed->jdc, nullptr);
    EXPECT_EQ(sdc->bmc, nullptr);
    EXPECT_EQ(sdc->hasdrv, 0);
    EXPECT_EQ(Act(SQX_TERM), 0);
    EXPECT_EQ(Act(SQX_GETREC), SQX_RC_EOF) << "an ended driver has no rows";
  });
}

// An interrupt ends the rows (1025): what was handed over, then the end.
TEST_F(StarStep, AnInterruptEndsTheRows) {
  OnThread([&] {
    gMake = -1;
    ASSERT_EQ(Act(SQX_INIT), 0);
    ASSERT_EQ(Act(SQX_OPEN), 0);
    ASSERT_EQ(Act(SQX_GETREC), 0);
    __atomic_store_n(&gcb->interrupt, 1, __ATOMIC_RELAXED);
    int32_t rc = 0;
    for (int i = 0; i < 100000 && rc == 0; ++i) rc = Act(SQX_GETREC);
    EXPECT_EQ(rc, SQX_RC_EOF);
    EXPECT_EQ(gcb->srcrc, 0);
    Act(SQX_TERM);
    EXPECT_EQ(gDriverEnded.load(), 1);
    __atomic_store_n(&gcb->interrupt, 0, __ATOMIC_RELAXED);
  });
}

// A driver that fails ends the pool with its status: the step fails with it.
TEST_F(StarStep, ADriverFailureFailsTheStep) {
  OnThread([&] {
    gMake = 5;
    gFailWith = (int32_t)0x80010009;
    ASSERT_EQ(Act(SQX_INIT), 0);
    ASSERT_EQ(Act(SQX_OPEN), 0);
    HookLines h;
    int32_t rc = 0;
    int n = 0;
    while ((rc = Act(SQX_GETREC)) == 0) ++n;
    EXPECT_LE(n, 5);
    EXPECT_EQ(rc, SQX_RC_ERROR);
    EXPECT_EQ(gcb->srcrc, (int32_t)0x80010009);
  });
}

// An output column that no source delivers fails init.
TEST_F(StarStep, AnOutputColumnWithoutSourceFailsInit) {
  OnThread([&] {
    auto* stray = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
    *stray = *u->xsym[1].sym;
    stray->u.var.nm = static_cast<NAMESTR*>(sqlmem(gcb, sizeof(NAMESTR), 0));
    u->xsym[1].sym = stray;
    HookLines h;
    EXPECT_EQ(Act(SQX_INIT), SQX_RC_ERROR);
    EXPECT_EQ(gcb->srcrc, (int32_t)0x80040070);
    EXPECT_TRUE(Has(h, "STARJOIN: Error generated in sqlstarstep"));
  });
}

// An output column that is an alias of a column is followed to it.
TEST_F(StarStep, AnAliasIsFollowedToItsColumn) {
  OnThread([&] {
    auto* alias = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
    alias->symtype = SQL_SYM_ASGN;
    alias->type = 1;
    alias->leng = 8;
    alias->u.asgn.expr = C(d1, 2);
    u->xsym[1].sym = alias;
    gMake = 3;
    ASSERT_EQ(Act(SQX_INIT), 0);
    EXPECT_EQ(alias->inherit, d1->cols[1]);
    EXPECT_EQ(sdc->dqbvec[0].noutcols, 1);
    ASSERT_EQ(Act(SQX_OPEN), 0);
    ASSERT_EQ(Act(SQX_GETREC), 0);
    ASSERT_EQ(Act(SQX_GETREC), 0);
    EXPECT_EQ(Col(1), 2.0);
  });
}

// A driver thread that cannot start fails open.
TEST_F(StarStep, ADriverThatCannotStartFailsOpen) {
  OnThread([&] {
    sdc->drvfunc = nullptr;
    ASSERT_EQ(Act(SQX_INIT), 0);
    HookLines h;
    EXPECT_EQ(Act(SQX_OPEN), SQX_RC_ERROR);
    EXPECT_EQ(gcb->srcrc, (int32_t)0x80040079);
    EXPECT_TRUE(Has(h, "Unable to start thread on STARJOIN"));
    EXPECT_EQ(sdc->hasdrv, 0);
  });
}

TEST_F(StarStep, AnUnknownActionFails) {
  OnThread([&] {
    HookLines h;
    EXPECT_EQ(Act(SQX_REOPN), SQX_RC_ERROR);
    EXPECT_TRUE(Has(h, "sqxxstj: Unexpected action code=9"));
  });
}

// ------------------------------------------------------------ dimension rows

// The open descriptors of the temporary files ("ryxo_...") of the process.
int SpillFiles() {
  int n = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    char link[64], text[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t len = readlink(link, text, sizeof text - 1);
    if (len <= 0) continue;
    text[len] = 0;
    n += strstr(text, "/ryxo_") != nullptr;
  }
  return n;
}

class StarDim : public sqltest::Statement {
 protected:
  void SetUp() override {
    sqltest::Statement::SetUp();
    sdc.gcb = gcb;
    dqb.sdc = &sdc;
    files = SpillFiles();
  }
  void TearDown() override {
    CloseDQB(&dqb, 1);
    EXPECT_EQ(SpillFiles(), files) << "the temporary file goes with the block";
    sqltest::Statement::TearDown();
  }
  // Loads rows of 16 bytes (key i / 2 when `pairs`, else i; then i) into
  // a buffer of `rows` rows; with `dedupe` repeated keys are dropped.
  void Load(int n, int rows, bool pairs = false, bool dedupe = false) {
    ASSERT_EQ(StarDimBuffer(&dqb, 16, 16 * rows + 5), 0);
    EXPECT_EQ(dqb.bufsize, 16 * rows);
    if (dedupe) dqb.keybuf = key;
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(StarDimRoom(&dqb, 16), 0);
      const double k = pairs ? i / 2 : i, v = i;
      memcpy(dqb.rowbuf + dqb.used, &k, 8);
      memcpy(dqb.rowbuf + dqb.used + 8, &v, 8);
      StarDimKeep(&dqb, dedupe ? 8 : 0);
    }
    ASSERT_EQ(StarDimEnd(&dqb), 0);
  }
  // One pass: the second value of every row.
  std::vector<double> Pass() {
    std::vector<double> out;
    char* row = nullptr;
    int32_t rc;
    while ((rc = dqb.next(&dqb, &row)) == 0) {
      EXPECT_EQ(row, dqb.currow);
      double v;
      memcpy(&v, row + 8, 8);
      out.push_back(v);
    }
    EXPECT_EQ(rc, SQSS_RC_EOD);
    EXPECT_EQ(dqb.rewind(&dqb), 0);
    return out;
  }
  static std::vector<double> Seq(int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(i);
    return v;
  }

  SQSSSDC sdc{};
  SQSSDQB dqb{};
  char key[8] = {};
  int files = 0;
};

// Rows that fit are kept in memory; one row more spills to one temporary
// file, and every pass gives all rows in the order read.
TEST_F(StarDim, RowsBeyondTheBufferSpillToOneFileReadOnEveryPass) {
  for (int n : {0, 4, 5, 13}) {
    SCOPED_TRACE(n);
    TearDown();
    SetUp();
    Load(n, 4);
    EXPECT_EQ(dqb.nobs, n);
    EXPECT_EQ(dqb.spill != nullptr, n > 4);
    EXPECT_EQ(SpillFiles(), files + (n > 4 ? 1 : 0));
    for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(Pass(), Seq(n)) << pass;
  }
}

// The bytes of a lookup dimension's map: a cache line's room, its hash of
// 16-byte slots (half as many again as the rows and 16 more; twice the
// rows for a small map, up to 32768 slots), its rows each on an 8-byte
// boundary, and for keys over 8 bytes the keys and their first rows (one
// more); none for a table too large to count or rows without length.
TEST(StarLookupMap, TheBytesOfAMapGrowWithTheRowsAndTheirLengths) {
  struct Case {
    int64_t rows, rowlen;
    int32_t keylen;
    int64_t bytes;
  } cases[] = {
      {0, 24, 8, 64 + 16 * 16},
      {1, 24, 8, 64 + 17 * 16 + 24},
      {8, 24, 8, 64 + 28 * 16 + 8 * 24},
      {9, 21, 8, 64 + 29 * 16 + 9 * 24},
      {3000, 32, 8, 64 + 6000 * 16 + 3000 * 32},
      {20000, 8, 8, 64 + 32768 * 16 + 20000 * 8},
      {40000, 20, 8, 64 + 60016 * 16 + 40000 * 24},
      {100, 24, 12, 64 + 200 * 16 + 100 * 24 + 101 * 8 + 100 * 12},
      {-1, 24, 8, -1},
      {5, 0, 8, -1},
      {5, 24, 0, -1},
      {int64_t{1} << 40, 24, 8, -1},
      {1000, INT64_MAX / 8, 8, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    EXPECT_EQ(StarLookupMapBytes(c.rows, c.rowlen, c.keylen), c.bytes);
  }
}

// Repeated keys arriving in key order are kept once; the count of those
// dropped tells whether the keys were unique.
TEST_F(StarDim, RepeatedKeysAreKeptOnce) {
  Load(9, 4, true, true);
  EXPECT_EQ(dqb.nobs, 5);
  EXPECT_EQ(dqb.ndups, 4);
  EXPECT_EQ(Pass(), (std::vector<double>{0, 2, 4, 6, 8}));
}

// Closing twice does nothing the second time; without bit 1 the file stays.
TEST_F(StarDim, CloseMayBeRepeatedAndKeepsTheFileWithoutBit1) {
  Load(6, 2);
  ASSERT_NE(dqb.spill, nullptr);
  memcpy(dqb.libref, "DIMLIB  ", 8);
  EXPECT_EQ(CloseDQB(&dqb, 0), 0);
  EXPECT_NE(dqb.spill, nullptr);
  EXPECT_EQ(std::string(dqb.libref, 8), std::string(8, '\0'));
  EXPECT_EQ(Pass(), Seq(6));
  EXPECT_EQ(CloseDQB(&dqb, 1), 0);
  EXPECT_EQ(dqb.spill, nullptr);
  EXPECT_EQ(CloseDQB(&dqb, 1), 0);
}

// A temporary file that holds a partial row was not written by the block:
// the read fails with 0x80010009.
TEST_F(StarDim, AFileOfPartialRowsFailsTheRead) {
  Load(6, 2);
  ASSERT_NE(dqb.spill, nullptr);
  ASSERT_EQ(xqtmpseek(dqb.spill, 0, 2), 96);
  ASSERT_EQ(xqtmpwr(dqb.spill, "xyz", 3), 3);
  ASSERT_EQ(dqb.rewind(&dqb), 0);
  HookLines h;
  char* row = nullptr;
  int32_t rc = 0;
  int n = 0;
  while ((rc = dqb.next(&dqb, &row)) == 0) ++n;
  EXPECT_EQ(rc, (int32_t)0x80010009);
  EXPECT_TRUE(Has(h, "STARJOIN: Error generated in sqlstarjdim"));
}

// A dimension thread's option text: its share of the sort memory and of
// the threads, then a blank and the table's own options.  Several GiB of
// sort memory stay a positive size; a small share keeps 128 KiB a thread.
TEST_F(StarDim, TheOptionTextSharesTheSortMemoryAndKeepsTheTablesOptions) {
  SQLDS ds{};
  char opt[] = "ENDOBS=5";
  ds.opt = opt;
  ds.optlen = (int16_t)strlen(opt);
  dqb.ds = &ds;
  struct Case {
    uint64_t sortsize;
    int32_t threads;
    const char* want;
  } cases[] = {
      {uint64_t{4} << 30, 8, "SORTSIZE=4294967296 THREADNUM=8 ENDOBS=5"},
      {uint64_t{5} << 31, 3, "SORTSIZE=10737418240 THREADNUM=3 ENDOBS=5"},
      {1000, 1, "SORTSIZE=262144 THREADNUM=2 ENDOBS=5"},
      {1025 * 1024 + 1, 2, "SORTSIZE=1050624 THREADNUM=2 ENDOBS=5"},
  };
  for (const Case& c : cases) {
    sdc.opt.sqsssortsize = c.sortsize;
    sdc.opt.sqssnthreads = c.threads;
    char text[200];
    StarDimOptions(&sdc, &dqb, text, sizeof text);
    EXPECT_STREQ(text, c.want);
  }
  ds.opt = nullptr;
  ds.optlen = 0;
  char text[200];
  StarDimOptions(&sdc, &dqb, text, sizeof text);
  EXPECT_STREQ(text, "SORTSIZE=1050624 THREADNUM=2");
  dqb.ds = nullptr;
}

}  // namespace sqlstarjoin_test
