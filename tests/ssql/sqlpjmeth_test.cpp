// The join method of a join of two inputs (nested loop, index join, merge
// join), its join columns, the index chosen for an index join and its
// lookup plan, and the merge-or-hash decision with the hash table's
// sizing: on joins built by hand over tables of a stand-in layer whose
// index statistics and row-id length a test sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "hs.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlplnint.h"
#include "sqlplantest.h"
#include "sqltest.h"
#include "sqxsrc.h"
#include "sqxstr.h"

namespace sqlpjmeth_test {

constexpr int32_t kBadStat = (int32_t)0x8004000A;

// What the stand-in layer answers: the distinct values of each index
// (absent: the statistics cannot be read), the row-id length (negative:
// item 9 fails).
std::map<const XIKEYSTR*, int64_t> gNumvals;
int32_t gRidLen = 8;
// Reads of statistics that succeed before every later one fails (-1: no
// limit).
int gStatReads = -1;
XO_FID gFid[8];

int32_t Stat(XO_FID*, XIKEYSTR* key, XIKSTAT* st) {
  auto it = gNumvals.find(key);
  if (it == gNumvals.end() || gStatReads == 0) return kBadStat;
  if (gStatReads > 0) --gStatReads;
  st->numvals = it->second;
  return 0;
}
int32_t Info(XO_FID*, int32_t item, void* where) {
  if (item != 9) return 0;
  if (gRidLen < 0) return kBadStat;
  memcpy(where, &gRidLen, sizeof gRidLen);
  return 0;
}
int32_t Keys(XO_FID*, XIKEYSTR** l) {
  *l = nullptr;
  return 0;
}
const SQLDSIO kLayer = {nullptr, nullptr, Info, nullptr, nullptr, Keys, Stat, nullptr, nullptr};

class JoinMethod : public sqltest::Planning {
 protected:
  JoinMethod() : Planning(&kLayer) {}
  void SetUp() override {
    Planning::SetUp();
    gNumvals.clear();
    gRidLen = 8;
    gStatReads = -1;
  }

  // A column of table `num` (numeric unless `len` is given).
  SQLSYM* Col(int num, const char* name, int len = 0) {
    SQLSYM* s = sqltest::NewSym(gcb, name, len ? 2 : 1, len ? len : 8, SQL_SYM_VAR, ++serial);
    s->tag = 1 << (num - 1);
    return s;
  }
  SQLOP* Ref(SQLSYM* s) {
    SQLOP* t = sqlaloc(gcb, SQL_SYM);
    t->u.symleaf.sym = s;
    t->u.symleaf.d.type = s->type;
    t->u.symleaf.d.leng = s->leng;
    t->type = (int16_t)(s->type == 1 ? -8 : s->leng);
    t->tag = (uint64_t)s->tag;
    return t;
  }
  SQLOP* Obj(const std::vector<SQLSYM*>& syms) {
    SQLOP* o = sqlaloc(gcb, SQL_OBJ);
    for (SQLSYM* s : syms) {
      sqlset(gcb, o, -1, Ref(s));
      o->tag |= (uint64_t)s->tag;
    }
    return o;
  }
  SQLOP* Eq(SQLSYM* a, SQLSYM* b, bool inferred = false) {
    SQLOP* c = Node(SQL_CEQ, {Ref(a), Ref(b)});
    c->tag = (uint64_t)(a->tag | b->tag);
    if (inferred) c->attr |= 0x1;
    return c;
  }
  SQLOP* Lt(SQLSYM* a, SQLSYM* b) {
    SQLOP* c = Node(SQL_CLT, {Ref(a), Ref(b)});
    c->tag = (uint64_t)(a->tag | b->tag);
    return c;
  }
  SQLOP* And(std::initializer_list<SQLOP*> kids) {
    SQLOP* a = Node(SQL_LAND, kids);
    for (SQLOP* k : kids) a->tag |= k->tag;
    return a;
  }
  // A table scan of table `num` with `nobs` rows (negative: unknown) and
  // an estimate of `est` rows (negative: nobs).
  SQLOP* Src(int num, int64_t nobs, const std::vector<SQLSYM*>& cols, double est = -1) {
    SQLDS* ds = Ds(num);
    ds->nobs = nobs;
    ds->maxobs = -1;
    ds->fid = &gFid[num];
    SQLOP* src = Node(SQL_SRC, {Obj(cols), Tabl(ds)});
    src->tag = ds->tag;
    EXPECT_EQ(do_step(gcb, src, &lf), 0);
    U(src)->nobs = est >= 0 ? est : (double)nobs;
    U(src)->size = U(src)->nobs * (double)U(src)->bufleng;
    return src;
  }
  static SQLDS* DsOf(const SQLOP* src) {
    const SQLOP* s = src->code == SQL_FIL ? sqwget(src, 1) : src;
    return sqwget(s, 1)->u.tleaf.ds;
  }
  // An index of the scan's table over `cols` (in key order) with
  // `numvals` distinct values (negative: its statistics fail).
  XIKEYSTR* Index(SQLOP* src, const char* name, const std::vector<SQLSYM*>& cols, int64_t numvals,
                  int16_t flags = 0) {
    const int64_t bytes = (int64_t)sizeof(XIKEYSTR) + (int64_t)sizeof(XIKLINK) * (int64_t)cols.size();
    auto* k = static_cast<XIKEYSTR*>(sqlmem(gcb, bytes, 0));
    k->knamel = (int16_t)strlen(name);
    memcpy(k->kname, name, strlen(name));
    k->keyparts = (int32_t)cols.size();
    k->keyflags = flags;
    for (size_t i = 0; i < cols.size(); ++i) {
      auto* nm = static_cast<NAMESTR*>(sqlmem(gcb, sizeof(NAMESTR), 0));
      nm->name_p = cols[i]->name;
      nm->namelen = cols[i]->namelen;
      nm->nvar0 = cols[i]->var;
      xikpart(k, (int32_t)i)->knamptr = nm;
      k->keylen += cols[i]->leng;
    }
    SQLDS* ds = DsOf(src);
    XIKEYSTR** at = &ds->keys;
    while (*at) at = &(*at)->next;
    *at = k;
    if (numvals >= 0) gNumvals[k] = numvals;
    return k;
  }
  // A JOIN of the two inputs selecting `cols`, with its step.
  SQLOP* Join(SQLOP* outer, SQLOP* inner, SQLOP* ej, SQLOP* wh, const std::vector<SQLSYM*>& cols,
              int code = SQL_JOIN) {
    SQLOP* from = Node(SQL_FROM, {outer, inner});
    from->tag = outer->tag | inner->tag;
    SQLOP* j = Node(code, {Obj(cols), from});
    if (wh) sqlset(gcb, j, 2, wh);
    if (ej) sqlset(gcb, j, 3, ej);
    j->tag = from->tag;
    EXPECT_EQ(do_step(gcb, j, &lf), 0);
    return j;
  }
  int32_t Choose(SQLOP* j) {
    HookLines hook;
    const int32_t rc = j->code == SQL_OTRJ ? plan_otrj(gcb, j, &lf, &noopt, &hashes, 0)
                                           : do_join(gcb, j, &lf, &noopt, &hashes, 0);
    for (const std::string& l : hook.Texts()) log.push_back(l);
    return rc;
  }
  static SQSTEP* U(const SQLOP* t) { return static_cast<SQSTEP*>(t->nodeinfo); }
  static std::string Method(const SQLOP* j) { return U(j)->name; }
  static SQLOP* In(const SQLOP* j, int i) { return sqwget(sqwget(j, 1), i); }
  int Logged(const std::string& part) const {
    int n = 0;
    for (const auto& l : log) n += l.find(part) != std::string::npos;
    return n;
  }
  static std::string Name(const SQLSYMLF* l) { return std::string(l->sym->name, (size_t)l->sym->namelen); }
  // The join columns: "outer=inner ...".
  static std::string Pairs(const SQLOP* j) {
    const SQXJCC* c = U(j)->jcc;
    std::string s;
    for (int32_t i = 0; c && i < c->cnt; ++i) s += Name(c->outer_cd[i]) + "=" + Name(c->inner_cd[i]) + " ";
    return s;
  }
  // A clause as "a=x & b<y" (null: "-").
  static std::string Clause(const SQLOP* t) {
    if (!t) return "-";
    if (t->code == SQL_LAND) {
      std::string s;
      for (int i = 0; i < sqlnarg(t); ++i) s += (i ? " & " : "") + Clause(sqwget(t, i));
      return s;
    }
    const char* op = t->code == SQL_CEQ ? "=" : t->code == SQL_CLT ? "<" : "?";
    return Name(&sqwget(t, 0)->u.symleaf) + op + Name(&sqwget(t, 1)->u.symleaf);
  }

  int32_t noopt = 0, hashes = 0;
  int serial = 0;
  std::vector<std::string> log;
};

// ------------------------------------------------------------ method

TEST_F(JoinMethod, WithoutAnEqualityANestedLoopAndOneMessagePerStatement) {
  struct Case {
    bool contradicted;
    int messages;
  } cases[] = {{false, 1}, {true, 0}};
  for (const Case& c : cases) {
    noopt = 0;
    log.clear();
    for (int k = 0; k < 2; ++k) {
      SQLSYM *a = Col(1, "a"), *x = Col(2, "x");
      SQLOP* j = Join(Src(1, 10, {a}), Src(2, 10, {x}), nullptr, Lt(a, x), {a, x});
      if (c.contradicted) j->attr |= 0x4;
      ASSERT_EQ(Choose(j), 0);
      EXPECT_EQ(Method(j), "sqxjsl");
      EXPECT_EQ(U(j)->jcc, nullptr);
    }
    EXPECT_EQ(Logged("without equality conditions"), c.messages);
  }
}

TEST_F(JoinMethod, MagicForcesTheMethodAndNamesIt) {
  struct Case {
    int64_t magic;
    int code;
    const char* method;
    const char* message;  // null: none
  } cases[] = {
      {101, SQL_JOIN, "sqxjsl", "nested loop"}, {102, SQL_JOIN, "sqxjm", "sort-merge"},
      {103, SQL_JOIN, "sqxjm", "sort-merge"},   {101, SQL_OTRJ, "sqxjsl", "nested loop"},
      {103, SQL_OTRJ, "sqxjm", nullptr},        {0, SQL_JOIN, "sqxjndx", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.magic);
    SCOPED_TRACE(c.code);
    gcb->opt.magic = c.magic;
    log.clear();
    SQLSYM *a = Col(1, "a"), *x = Col(2, "x");
    SQLOP* in = Src(2, 1000, {x});
    Index(in, "x", {x}, 1000);
    SQLOP* j = Join(Src(1, 10, {a}), in, Eq(a, x), nullptr, {a, x}, c.code);
    ASSERT_EQ(Choose(j), 0);
    EXPECT_EQ(Method(j), c.method);
    if (c.message) {
      EXPECT_EQ(Logged(c.message), 1);
    } else {
      EXPECT_TRUE(log.empty()) << log[0];
    }
    // A merge join sorts both inputs by its columns; a loop and an index
    // join leave them.
    const bool sorted = std::string(c.method) == "sqxjm";
    EXPECT_EQ(In(j, 0)->code == SQL_SORT, sorted);
    EXPECT_EQ(In(j, 1)->code == SQL_SORT, sorted);
  }
}

// The rows fetched through the index against 15% of the inner table, and
// the distinct-value ratio against INDEXSELECTIVITY (0.7 unset).
TEST_F(JoinMethod, IndexJoinByTheSelectivityAndTheFifteenPercentRule) {
  struct Case {
    const char* what;
    double outer;
    int64_t inner, numvals;
    double xselect;
    const char* sqlmagic;
    const char* method;
  } cases[] = {
      {"10 x 10 = 100 <= 150", 10, 1000, 100, -1, "", "sqxjndx"},
      {"20 x 10 = 200 > 150", 20, 1000, 100, -1, "", "sqxjm"},
      {"ratio 0.1 above INDEXSELECTIVITY 0.05", 20, 1000, 100, 0.05, "", "sqxjndx"},
      {"ratio 0.1 at INDEXSELECTIVITY 0.1", 20, 1000, 100, 0.1, "", "sqxjm"},
      {"all keys distinct", 100000, 1000, 1000, -1, "", "sqxjndx"},
      {"all keys distinct, NOFORCEINDEX", 100000, 1000, 1000, -1, "NOFORCEINDEX", "sqxjm"},
      {"NOFORCEINDEX, few rows fetched", 100, 1000, 1000, -1, "NOFORCEINDEX", "sqxjndx"},
      {"unknown row count: 100000, 100 x 100 <= 15000", 100, -1, 1000, -1, "", "sqxjndx"},
      {"unknown row count: 100000, 20000 x 100 > 15000", 20000, -1, 1000, -1, "", "sqxjm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gcb->opt.xselect = c.xselect;
    snprintf(gcb->opt.sqlmagic, sizeof gcb->opt.sqlmagic, "%s", c.sqlmagic);
    log.clear();
    SQLSYM *a = Col(1, "a"), *x = Col(2, "x");
    SQLOP* in = Src(2, c.inner, {x}, 5);
    Index(in, "x", {x}, c.numvals);
    SQLOP* j = Join(Src(1, 10, {a}, c.outer), in, Eq(a, x), nullptr, {a, x});
    ASSERT_EQ(Choose(j), 0);
    EXPECT_EQ(Method(j), c.method);
    EXPECT_EQ(Logged("NOFORCEINDEX is in effect") > 0, std::string(c.sqlmagic) == "NOFORCEINDEX");
  }
  EXPECT_EQ(jndx_wanted(gcb, 10, 1000, 100), 1);
  EXPECT_EQ(jndx_wanted(gcb, 20, 1000, 100), 0);
}

// The index must be on the inner input: an index on the outer one
// exchanges the inputs with their join columns; both indexed, the larger
// table goes inside.  An outer join planned with its preserved table as
// the inner input (joinflag 0x1) uses only an index of the other table,
// which then becomes the inner input.
TEST_F(JoinMethod, TheIndexedTableBecomesTheInnerInput) {
  struct Case {
    const char* what;
    int code;
    int32_t joinflag;
    bool index0, index1;
    int64_t rows0, rows1;
    const char* method;
    bool swapped;
  } cases[] = {
      {"index on the outer input", SQL_JOIN, 0, true, false, 1000, 1000, "sqxjndx", true},
      {"index on the inner input", SQL_JOIN, 0, false, true, 1000, 1000, "sqxjndx", false},
      {"both, the outer larger", SQL_JOIN, 0, true, true, 2000, 1000, "sqxjndx", true},
      {"both, the inner larger", SQL_JOIN, 0, true, true, 1000, 2000, "sqxjndx", false},
      {"outer join, index on the other table", SQL_OTRJ, 1, true, false, 1000, 1000, "sqxjndx", true},
      {"outer join, index on the preserved table", SQL_OTRJ, 1, false, true, 1000, 1000, "sqxjm", false},
      {"outer join, both indexed", SQL_OTRJ, 1, true, true, 1000, 1000, "sqxjndx", true},
      {"outer join, both indexed, more preserved rows", SQL_OTRJ, 1, true, true, 5, 1000, "sqxjm", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SQLSYM *a = Col(1, "a"), *x = Col(2, "x");
    SQLOP* o = Src(1, c.rows0, {a}, 10);
    SQLOP* i = Src(2, c.rows1, {x}, 10);
    if (c.index0) Index(o, "a", {a}, c.rows0);
    if (c.index1) Index(i, "x", {x}, c.rows1);
    SQLOP* j = Join(o, i, Eq(a, x), nullptr, {a, x}, c.code);
    U(j)->joinflag = c.joinflag;
    ASSERT_EQ(Choose(j), 0);
    EXPECT_EQ(Method(j), c.method);
    const SQLOP* inner = In(j, 1)->code == SQL_SORT ? sqwget(In(j, 1), 1) : In(j, 1);
    EXPECT_EQ(inner == o, c.swapped);
    EXPECT_EQ(Pairs(j), c.swapped ? "x=a " : "a=x ");
    EXPECT_EQ(Clause(sqwget(j, 3)), c.swapped ? "x=a" : "a=x");
    if (Method(j) == "sqxjndx") {
      const SQXLKUP* lk = U(j)->jcc->jndxlkup;
      ASSERT_NE(lk, nullptr);
      EXPECT_EQ(lk->ds, DsOf(inner));
      EXPECT_EQ(static_cast<void**>(U(inner)->step_shr)[0], lk);
    }
  }
}

// An index join's estimate: the outer rows times the inner input's rows
// (its own clause applied) over the index's distinct values, the residual
// clause's restriction applied, where the decomposition's product of the
// inputs was higher; the size follows in proportion.  Another method
// keeps the estimate.
TEST_F(JoinMethod, AnIndexJoinIsEstimatedByTheRowsOfAKey) {
  struct Case {
    const char* what;
    int64_t inner, numvals;
    double inner_est;  // negative: inner
    bool residual;
    const char* method;
    double nobs;
  } cases[] = {
      {"ten rows a key", 1000, 100, -1, false, "sqxjndx", 100},
      {"a unique key", 1000, 1000, -1, false, "sqxjndx", 10},
      {"a unique key, the inner input keeps a tenth", 1000, 1000, 100, false, "sqxjndx", 1},
      {"ten rows a key, a residual a < y", 1000, 100, -1, true, "sqxjndx", 33},
      {"too many rows fetched: merge join", 1000, 10, -1, false, "sqxjm", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SQLSYM *a = Col(1, "a"), *x = Col(2, "x"), *y = Col(2, "y");
    SQLOP* in = Src(2, c.inner, {x, y}, c.inner_est);
    Index(in, "x", {x}, c.numvals);
    SQLOP* j = Join(Src(1, 10, {a}), in, Eq(a, x), c.residual ? Lt(a, y) : nullptr, {a, x});
    // The decomposition's figures: 10 x 1000 x 0.1.
    U(j)->restriction = 0.1;
    U(j)->nobs = 1000;
    U(j)->size = 1000 * 24;
    ASSERT_EQ(Choose(j), 0);
    EXPECT_EQ(Method(j), c.method);
    EXPECT_EQ(U(j)->nobs, c.nobs);
    EXPECT_EQ(U(j)->size, c.nobs * 24);
  }
}

// A join reads its inputs' estimates as their own choices left them: an
// index join found to give few rows makes the join above it an index join
// into a large table (without that, the decomposition's product of the
// inputs asks for a merge join sorting the whole table).
TEST_F(JoinMethod, AJoinAboveAnIndexJoinReadsItsNarrowedEstimate) {
  SQLSYM *a = Col(1, "a"), *x = Col(2, "x"), *k = Col(3, "k");
  SQLOP* mid = Src(2, 1000, {x});
  Index(mid, "x", {x}, 1000);
  SQLOP* low = Join(Src(1, 10, {a}), mid, Eq(a, x), nullptr, {a, x});
  SQLOP* big = Src(3, 10000, {k});
  Index(big, "k", {k}, 1000);
  SQLOP* top = Join(low, big, Eq(a, k), nullptr, {a, x, k});
  // The decomposition's figures, made before any method is chosen.
  U(low)->restriction = U(top)->restriction = 0.1;
  U(low)->nobs = 1000;
  U(low)->size = 1000 * 16;
  U(top)->nobs = 1000 * 10000 * 0.1;
  U(top)->size = U(top)->nobs * 24;
  ASSERT_EQ(Choose(low), 0);
  EXPECT_EQ(Method(low), "sqxjndx");
  EXPECT_EQ(U(low)->nobs, 10);
  ASSERT_EQ(Choose(top), 0);
  // 10 outer rows x 10 rows a key against 15% of 10,000.
  EXPECT_EQ(Method(top), "sqxjndx");
  EXPECT_EQ(U(top)->nobs, 100);
}

// Statistics that cannot be read when the index is weighed: no index
// join, the inputs exchanged back with their join columns, no failure.
TEST_F(JoinMethod, UnreadableStatisticsGiveAMergeJoin) {
  SQLSYM *a = Col(1, "a"), *x = Col(2, "x");
  SQLOP* o = Src(1, 1000, {a}, 10);
  SQLOP* i = Src(2, 1000, {x}, 10);
  Index(o, "a", {a}, 1000);
  SQLOP* j = Join(o, i, Eq(a, x), nullptr, {a, x});
  gStatReads = 1;  // the index search reads them, the decision cannot
  ASSERT_EQ(Choose(j), 0);
  EXPECT_EQ(Method(j), "sqxjm");
  EXPECT_EQ(sqwget(In(j, 0), 1), o);
  EXPECT_EQ(sqwget(In(j, 1), 1), i);
  EXPECT_EQ(Pairs(j), "a=x ");
  EXPECT_EQ(Clause(sqwget(j, 3)), "a=x");
  EXPECT_EQ(U(i)->step_shr, nullptr);
}

// ------------------------------------------------------------ join columns

TEST_F(JoinMethod, RepeatedJoinColumnsGoToTheResidualClause) {
  struct Case {
    const char* what;
    int pairs;            // a=x, a=y (outer repeated), b=x (inner repeated), b=y
    bool inferred;        // the repeated one was inferred
    const char* residual; // child 2 before: "b<y" when set
    const char* want_pairs, *want_ej, *want_wh;
  } cases[] = {
      {"x = x and x = y", 0, false, nullptr, "a=x ", "a=x", "a=y"},
      {"a repeated inner column", 1, false, nullptr, "a=x ", "a=x", "b=x"},
      {"an inferred repeat is dropped", 0, true, nullptr, "a=x ", "a=x", "-"},
      {"with a residual predicate", 0, false, "b<y", "a=x ", "a=x", "a=y & b<y"},
      {"no repeat", 2, false, "b<y", "a=x b=y ", "a=x & b=y", "b<y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SQLSYM *a = Col(1, "a"), *b = Col(1, "b"), *x = Col(2, "x"), *y = Col(2, "y");
    SQLOP* second = c.pairs == 0 ? Eq(a, y, c.inferred) : c.pairs == 1 ? Eq(b, x, c.inferred) : Eq(b, y);
    SQLOP* wh = c.residual ? Lt(b, y) : nullptr;
    SQLOP* j = Join(Src(1, 10, {a, b}), Src(2, 10, {x, y}), And({Eq(a, x), second}), wh, {a, b, x, y});
    gcb->opt.magic = 102;
    ASSERT_EQ(Choose(j), 0);
    EXPECT_EQ(Pairs(j), c.want_pairs);
    EXPECT_EQ(U(j)->jcc->vel_cnt, 2);
    EXPECT_EQ(Clause(sqwget(j, 3)), c.want_ej);
    EXPECT_EQ(Clause(sqwget(j, 2)), c.want_wh);
  }
}

TEST_F(JoinMethod, EqualitiesAreTurnedToTheOuterInput) {
  SQLSYM *a = Col(1, "a"), *x = Col(2, "x");
  SQLOP* j = Join(Src(1, 10, {a}), Src(2, 10, {x}), Eq(x, a), nullptr, {a, x});
  gcb->opt.magic = 102;
  ASSERT_EQ(Choose(j), 0);
  EXPECT_EQ(Pairs(j), "a=x ");
  EXPECT_EQ(U(j)->jcc->o_buf_id, 1);
  EXPECT_EQ(U(j)->jcc->i_buf_id, 2);
}

TEST_F(JoinMethod, InferredResidualPredicatesOfAJoinAreDropped) {
  struct Case {
    int code;
    const char* want;
  } cases[] = {{SQL_JOIN, "b<y"}, {SQL_OTRJ, "a<x & b<y"}};
  for (const Case& c : cases) {
    SQLSYM *a = Col(1, "a"), *b = Col(1, "b"), *x = Col(2, "x"), *y = Col(2, "y");
    SQLOP* inf = Lt(a, x);
    inf->attr |= 0x1;
    SQLOP* j = Join(Src(1, 10, {a, b}), Src(2, 10, {x, y}), Eq(a, x), And({inf, Lt(b, y)}), {a, b, x, y}, c.code);
    U(j)->joinflag = 0;
    ASSERT_EQ(Choose(j), 0);
    EXPECT_EQ(Clause(sqwget(j, 2)), c.want);
  }
}

// ------------------------------------------------------------ index choice

TEST_F(JoinMethod, TheIndexWithTheMostDistinctValuesAndEveryKeyColumnJoined) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::vector<int>, int64_t>> indexes;  // columns (0 x, 1 y, 2 z), numvals
    int flags_of_first;
    int want;  // index position, -1 none
  } cases[] = {
      {"(x, z): z is not joined", {{{0, 2}, 900}, {{0}, 10}}, 0, 1},
      {"more distinct values win", {{{0}, 10}, {{1}, 20}}, 0, 1},
      {"equal values: more key columns", {{{0}, 20}, {{0, 1}, 20}}, 0, 1},
      {"a full tie keeps the first", {{{0}, 20}, {{1}, 20}}, 0, 0},
      {"no statistics: skipped", {{{0}, -1}, {{1}, 5}}, 0, 1},
      {"no distinct values: skipped", {{{0}, 0}}, 0, -1},
      {"marked unusable: skipped", {{{0}, 50}, {{1}, 5}}, 0x4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    SQLSYM *a = Col(1, "a"), *b = Col(1, "b"), *x = Col(2, "x"), *y = Col(2, "y"), *z = Col(2, "z");
    SQLSYM* cols[] = {x, y, z};
    SQLOP* in = Src(2, 1000, {x, y, z});
    std::vector<XIKEYSTR*> made;
    for (size_t k = 0; k < c.indexes.size(); ++k) {
      std::vector<SQLSYM*> kc;
      for (int i : c.indexes[k].first) kc.push_back(cols[i]);
      made.push_back(Index(in, ("i" + std::to_string(k)).c_str(), kc, c.indexes[k].second,
                           k == 0 ? (int16_t)c.flags_of_first : (int16_t)0));
    }
    SQLOP* j = Join(Src(1, 10, {a, b}), in, And({Eq(a, x), Eq(b, y)}), nullptr, {a, b, x, y});
    XIKEYSTR* keyptr[2];
    HookLines hook;
    ASSERT_EQ(can_use_jndx(gcb, j, keyptr, In(j, 0)->tag), c.want >= 0 ? 1 : 0);
    EXPECT_EQ(keyptr[0], nullptr);
    EXPECT_EQ(keyptr[1], c.want >= 0 ? made[(size_t)c.want] : nullptr);
    bool unusable = false;
    for (const std::string& l : hook.Texts()) unusable |= l.find("marked unusable") != std::string::npos;
    EXPECT_EQ(unusable, c.flags_of_first == 0x4);
  }
}

TEST_F(JoinMethod, AnInputWithACorrelatedPredicateIsNoCandidate) {
  struct Case {
    bool corr0, corr1;
    int count;
    bool first, second;
  } cases[] = {{false, false, 2, true, true}, {true, false, 1, false, true}, {true, true, 0, false, false}};
  for (const Case& c : cases) {
    SQLSYM *a = Col(1, "a"), *x = Col(2, "x");
    SQLOP* o = Src(1, 100, {a});
    SQLOP* i = Src(2, 100, {x});
    Index(o, "a", {a}, 100);
    Index(i, "x", {x}, 100);
    if (c.corr0) sqlset(gcb, o, 3, Lt(a, a));
    if (c.corr1) sqlset(gcb, i, 3, Lt(x, x));
    SQLOP* j = Join(o, i, Eq(a, x), nullptr, {a, x});
    XIKEYSTR* keyptr[2];
    EXPECT_EQ(can_use_jndx(gcb, j, keyptr, o->tag), c.count);
    EXPECT_EQ(keyptr[0] != nullptr, c.first);
    EXPECT_EQ(keyptr[1] != nullptr, c.second);
  }
}

// Equalities between the inputs in a residual AND move into the equijoin
// clause when they lead to an index, and go back when none is found; a
// comparison with a constant stays.
TEST_F(JoinMethod, ResidualEqualitiesMoveInOnlyForAnIndex) {
  for (bool indexed : {true, false}) {
    SCOPED_TRACE(indexed);
    SQLSYM *a = Col(1, "a"), *b = Col(1, "b"), *x = Col(2, "x"), *y = Col(2, "y");
    SQLOP* i = Src(2, 100, {x, y});
    if (indexed) Index(i, "xy", {x, y}, 100);
    SQLOP* j = Join(Src(1, 100, {a, b}), i, Eq(a, x), And({Eq(b, y), Lt(b, b)}), {a, b, x, y});
    XIKEYSTR* keyptr[2];
    EXPECT_EQ(can_use_jndx(gcb, j, keyptr, In(j, 0)->tag), indexed ? 1 : 0);
    EXPECT_EQ(Clause(sqwget(j, 3)), indexed ? "a=x & b=y" : "a=x");
    EXPECT_EQ(Clause(sqwget(j, 2)), indexed ? "b<b" : "b=y & b<b");
  }
}

// A three-column equijoin and an index on two of its inner columns: the
// third equality goes to the residual clause; perm names the two
// conditions in key order, with the outer values' lengths and types.
TEST_F(JoinMethod, TheLookupPlanMapsKeyPartsToJoinConditions) {
  SQLSYM *a = Col(1, "a"), *b = Col(1, "b", 12), *c = Col(1, "c");
  SQLSYM *x = Col(2, "x"), *y = Col(2, "y", 6), *z = Col(2, "z");
  SQLOP* in = Src(2, 1000, {x, y, z});
  XIKEYSTR* k = Index(in, "zy", {z, y}, 1000);
  SQLOP* j = Join(Src(1, 10, {a, b, c}), in, And({Eq(a, x), Eq(b, y), Eq(c, z)}), nullptr, {a, b, c, x, y, z});
  gRidLen = 12;
  ASSERT_EQ(Choose(j), 0);
  ASSERT_EQ(Method(j), "sqxjndx");
  const SQXJCC* jcc = U(j)->jcc;
  const SQXLKUP* lk = jcc->jndxlkup;
  ASSERT_NE(lk, nullptr);
  EXPECT_EQ(lk->keyptr, k);
  EXPECT_EQ(lk->keyparts, 2);
  EXPECT_EQ(lk->perm[0].argid, 2);
  EXPECT_EQ(lk->perm[1].argid, 1);
  EXPECT_EQ(lk->outer_vleng[0], 8);
  EXPECT_EQ(lk->outer_vtype[0], 1);
  EXPECT_EQ(lk->outer_vleng[1], 12);
  EXPECT_EQ(lk->outer_vtype[1], 2);
  EXPECT_EQ(lk->kvalptr, lk->kmaxptr);
  EXPECT_NE(lk->kvalptr, nullptr);
  EXPECT_NE(lk->ridptr, nullptr);
  EXPECT_EQ(lk->pfo, static_cast<XO_FID*>(DsOf(in)->fid));
  EXPECT_EQ(lk->jcc, jcc);
  EXPECT_EQ(lk->spec, nullptr);
  EXPECT_EQ(jcc->cnt, 3);
  EXPECT_EQ(Clause(sqwget(j, 3)), "b=y & c=z");
  EXPECT_EQ(Clause(sqwget(j, 2)), "a=x");
  EXPECT_EQ(static_cast<void**>(U(in)->step_shr)[0], lk);
  EXPECT_EQ(static_cast<void**>(U(in)->step_shr)[1], nullptr);
}

// Equalities moved in from the residual clause join the join columns when
// the plan is built.
TEST_F(JoinMethod, MovedEqualitiesJoinTheJoinColumns) {
  SQLSYM *a = Col(1, "a"), *b = Col(1, "b"), *x = Col(2, "x"), *y = Col(2, "y");
  SQLOP* in = Src(2, 1000, {x, y});
  Index(in, "xy", {x, y}, 1000);
  SQLOP* j = Join(Src(1, 10, {a, b}), in, Eq(a, x), And({Eq(y, b), Lt(a, b)}), {a, b, x, y});
  ASSERT_EQ(Choose(j), 0);
  ASSERT_EQ(Method(j), "sqxjndx");
  EXPECT_EQ(Pairs(j), "a=x b=y ");
  EXPECT_EQ(U(j)->jcc->vel_cnt, 2);
  EXPECT_EQ(U(j)->jcc->jndxlkup->perm[1].argid, 1);
  EXPECT_EQ(Clause(sqwget(j, 2)), "a<b");
}

// Without the inner table's row-id length the plan cannot be built:
// message 232 and a failed plan.
TEST_F(JoinMethod, ALookupPlanWithoutARowIdLengthFails) {
  SQLSYM *a = Col(1, "a"), *x = Col(2, "x");
  SQLOP* in = Src(2, 1000, {x});
  Index(in, "x", {x}, 1000);
  SQLOP* j = Join(Src(1, 10, {a}), in, Eq(a, x), nullptr, {a, x});
  gRidLen = -1;
  EXPECT_EQ(Choose(j), -1);
  EXPECT_EQ(Logged("lookup plan of a join could not be built"), 1);
}

// ------------------------------------------------------------ parallel join

TEST_F(JoinMethod, ParallelJoinFailuresAreErrorsThatDoNotStopPlanning) {
  struct Case {
    uint64_t opt;
    int32_t check, prep;
    const char* method;
    const char* error;  // null: none
  } cases[] = {
      {0x80000, 0, 0, "sqxjm", nullptr},
      {0, 1, 0, "sqxjm", nullptr},
      {0x80000, 1, 0, "sqxjpll", nullptr},
      {0x80000, -5, 0, "sqxjm", "RYXO_ERROR: Unexpected Parallel Join Check Failure"},
      {0x80000, 1, -5, "sqxjm", "RYXO_ERROR: Unexpected Parallel Join Prep Failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.check);
    SCOPED_TRACE(c.prep);
    log.clear();
    gcb->opt.opt = c.opt;
    gcb->opt.dbg = 0x20;  // _PLAN
    sqlplljtest(c.check, c.prep);
    SQLSYM *a = Col(1, "a"), *x = Col(2, "x");
    SQLOP* j = Join(Src(1, 10, {a}), Src(2, 10, {x}), Eq(a, x), nullptr, {a, x});
    EXPECT_EQ(Choose(j), 0);
    EXPECT_EQ(Method(j), c.method);
    const bool parallel = std::string(c.method) == "sqxjpll";
    EXPECT_EQ(U(j)->stephook != nullptr, parallel);
    EXPECT_EQ(In(j, 0)->code == SQL_SORT, !parallel) << "a parallel join needs no sorts";
    EXPECT_EQ(Logged("chooses parallel join"), parallel ? 1 : 0);
    if (c.error) {
      EXPECT_EQ(Logged(c.error), 1);
    }
  }
  sqlplljtest(0, 0);
}

// ------------------------------------------------------------ merge or hash

class MergeOrHash : public JoinMethod {
 protected:
  // A merge join (its sorts below) of two tables of `rows0` and `rows1`
  // rows of `width` bytes (character columns of up to 30000 bytes).
  SQLOP* MergeJoin(double rows0, double rows1, int width = 8) {
    std::vector<SQLSYM*> c0, c1;
    for (int left = width, k = 0; left > 0; left -= 30000, ++k) {
      const int len = left > 30000 ? 30000 : left;
      c0.push_back(Col(1, ("a" + std::to_string(k)).c_str(), width == 8 ? 0 : len));
      c1.push_back(Col(2, ("x" + std::to_string(k)).c_str(), width == 8 ? 0 : len));
    }
    SQLOP* j = Join(Src(1, (int64_t)rows0, c0), Src(2, (int64_t)rows1, c1), Eq(c0[0], c1[0]), nullptr, {c0[0], c1[0]});
    EXPECT_EQ(Choose(j), 0);
    EXPECT_EQ(Method(j), "sqxjm");
    return j;
  }
  // The order pass over `top` under a statement node.
  void Pass(SQLOP* top) {
    gcb->sqltree = Node(SQL_SSEL, {top});
    HookLines hook;
    EXPECT_EQ(sqlpooi(gcb), 0);
    for (const std::string& l : hook.Texts()) log.push_back(l);
    EXPECT_EQ(gcb->memstash, nullptr) << "the trial pool goes with the pass";
  }
};

// A merge join whose inputs are sorted only for it becomes a hash join on
// the smaller input (exchanged to the inner side), its sorts removed and
// its sizing hung on the step; an outer input too large for five table
// fillings keeps the merge join, the inputs back where they were.
TEST_F(MergeOrHash, TheSmallerInputIsHashedOrTheMergeJoinStays) {
  struct Case {
    const char* what;
    double rows0, rows1;
    bool hash, swapped;
  } cases[] = {
      {"the inner input smaller", 5000, 1000, true, false},
      {"the outer input smaller: exchanged", 1000, 5000, true, true},
      {"too many fillings: exchanged back", 5000000, 9000000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SQLOP* j = MergeJoin(c.rows0, c.rows1);
    SQLOP* o = sqwget(In(j, 0), 1);
    SQLOP* i = sqwget(In(j, 1), 1);
    U(j)->oo_info.flags |= 0x2 | 0x10;
    Pass(j);
    EXPECT_EQ(Method(j), c.hash ? "sqxjhsh" : "sqxjm");
    EXPECT_EQ(In(j, 0), c.hash ? (c.swapped ? i : o) : In(j, 0));
    if (!c.hash) {
      EXPECT_EQ(sqwget(In(j, 0), 1), o);
      EXPECT_EQ(sqwget(In(j, 1), 1), i);
      EXPECT_EQ(U(j)->hash_shr, nullptr);
      EXPECT_EQ(Pairs(j), "a0=x0 ");
      continue;
    }
    EXPECT_EQ(In(j, 1), c.swapped ? o : i);
    EXPECT_EQ(Pairs(j), c.swapped ? "x0=a0 " : "a0=x0 ");
    const auto* h = static_cast<const SQXJ_HASH_SHR*>(U(j)->hash_shr);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(h->hash_table, nullptr);
    EXPECT_EQ(h->sig_and_status, h->hash_table + h->ht_reclen * h->ht_capacity);
    EXPECT_EQ(isa_prime(h->ht_capacity), 1);
    EXPECT_GE(h->max_ht_recs, 1);
    EXPECT_LT(h->max_ht_recs, h->ht_capacity);
    EXPECT_EQ(h->num_adj_mBlocks, h->num_adj_ht_blocks + h->num_output_blocks);
    EXPECT_EQ(U(j)->oo_info.flags & (0x2 | 0x10), 0);
  }
}

// MAGIC 102 keeps every merge join; MAGIC 103 makes them hash joins with
// message 671, four at most: the fifth of a statement stays.  Without
// MAGIC only the first join has both inputs sorted for it: each later one
// reads the join below unsorted, an order worth keeping.  A merge join
// right under a grouped summary stays.
TEST_F(MergeOrHash, AtMostFourHashJoinsAndNoneUnderAGroupedSummary) {
  struct Case {
    int64_t magic;
    bool grouped;
    int hashes;
  } cases[] = {{103, false, 4}, {102, false, 0}, {0, false, 1}, {103, true, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.magic);
    SCOPED_TRACE(c.grouped);
    gcb->opt.magic = c.magic;
    log.clear();
    std::vector<SQLOP*> joins;
    SQLOP* top = nullptr;
    for (int k = 0; k < 5; ++k) {
      SQLOP* j = MergeJoin(100, 50);
      joins.push_back(j);
      if (top) sqlset(gcb, sqwget(j, 1), 1, top);
      top = j;
    }
    if (c.grouped) {
      SQLSYM* g = Col(1, "g");
      top = Node(SQL_AGGR, {Obj({g}), top});
      sqlset(gcb, top, 3, Node(SQL_GRP, {Ref(g)}));
    }
    Pass(top);
    int made = 0;
    for (SQLOP* j : joins) made += Method(j) == "sqxjhsh";
    EXPECT_EQ(made, c.hashes);
    EXPECT_EQ(Method(joins[4]), c.hashes && !c.grouped ? "sqxjm" : Method(joins[4]));
    if (c.grouped) {
      EXPECT_EQ(Method(joins[4]), "sqxjm") << "under the grouped summary";
    }
    EXPECT_EQ(Logged("chooses a hash join"), c.magic == 103 ? c.hashes : 0);
  }
}

// A row longer than a page leaves no room for a table record: no hash
// join, not even under MAGIC 103.
TEST_F(MergeOrHash, ARowLongerThanAPageKeepsTheMergeJoinUnderMagic103) {
  gcb->opt.magic = 103;
  SQLOP* j = MergeJoin(10, 10, 70000);
  ASSERT_GT(U(In(j, 1))->bufleng, 65536);
  Pass(j);
  EXPECT_EQ(Method(j), "sqxjm");
  EXPECT_EQ(U(j)->hash_shr, nullptr);
  EXPECT_EQ(In(j, 0)->code, SQL_SORT);
  EXPECT_EQ(In(j, 1)->code, SQL_SORT);
}

// ------------------------------------------------------------ hash sizing

TEST_F(JoinMethod, PrimesAgainstATable) {
  const std::vector<int64_t> primes = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71,
                                       73, 79, 83, 89, 97};
  for (int64_t c = -3; c < 100; ++c) {
    const bool prime = std::find(primes.begin(), primes.end(), c) != primes.end();
    EXPECT_EQ(isa_prime(c), prime ? 1 : 0) << c;
    int64_t below = 0;
    for (int64_t p : primes)
      if (p <= c) below = p;
    EXPECT_EQ(nearest_prime(c), below) << c;
  }
  EXPECT_EQ(nearest_prime(3270), 3259);
  EXPECT_EQ(nearest_prime(2180), 2179);
  EXPECT_EQ(isa_prime(7919), 1);
  EXPECT_EQ(isa_prime(7917), 0);
  EXPECT_EQ(isa_prime(25), 0);
  EXPECT_EQ(isa_prime(49), 0);
}

TEST_F(JoinMethod, HashTableSizingNumbers) {
  struct Case {
    const char* what;
    int64_t bufleng;
    double size, nobs;
    int32_t sized;
    int32_t mblocks, obbs, adj_ht, adj_m;
    int64_t reclen, capacity, ht_size, max_recs;
    double est, overhead;
    int32_t accepted;
  } cases[] = {
      {"fits: 1,000 rows of 100 bytes", 100, 100000, 1000, 1, 3, 0, 6, 6, 104, 3259, 391080, 2313, 0.432, 0.133, 1},
      {"5,000,000 bytes, 50,000 rows", 100, 5e6, 50000, 1, 13, 9, 4, 13, 104, 2179, 2179 * 120, 1547, 9.945, 0.133,
       0},
      {"a 24-byte row: overhead 0.4", 24, 24000, 1000, 1, 2, 0, 4, 4, 24, 8179, 327160, 5807, 0.172, 0.4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SQXJ_HASH_SHR h{};
    double est = 0, overhead = 0;
    ASSERT_EQ(jhsh_sizing(gcb, c.bufleng, c.size, c.nobs, &h, &est, &overhead), c.sized);
    EXPECT_EQ(h.num_mBlocks, c.mblocks);
    EXPECT_EQ(h.num_output_blocks, c.obbs);
    EXPECT_EQ(h.ht_reclen, c.reclen);
    EXPECT_EQ(h.ht_sslen, 16);
    EXPECT_EQ(h.ht_capacity, c.capacity);
    EXPECT_EQ(h.ht_size, c.ht_size);
    EXPECT_EQ(h.max_ht_recs, c.max_recs);
    EXPECT_EQ(h.num_adj_ht_blocks, c.adj_ht);
    EXPECT_EQ(h.num_adj_mBlocks, c.adj_m);
    EXPECT_NEAR(est, c.est, 0.001);
    EXPECT_NEAR(overhead, c.overhead, 0.001);
    EXPECT_EQ(jhsh_accepted(est, overhead), c.accepted);
  }
  // Overhead above 0.3: only one filling or less.
  EXPECT_EQ(jhsh_accepted(1.0, 0.4), 1);
  EXPECT_EQ(jhsh_accepted(1.01, 0.4), 0);
  EXPECT_EQ(jhsh_accepted(5.0, 0.3), 1);
  EXPECT_EQ(jhsh_accepted(5.01, 0.1), 0);
}

// A row longer than a page has no room in the table; an input that 13
// blocks cannot hold has no block count: neither is sized.
TEST_F(JoinMethod, NoTableWithoutRoomForARecordOrABlockCount) {
  SQXJ_HASH_SHR h{};
  double est = 0, overhead = 0;
  EXPECT_EQ(jhsh_sizing(gcb, 70000, 70000, 1, &h, &est, &overhead), 0);
  EXPECT_EQ(jhsh_sizing(gcb, 65600, 65600, 1, &h, &est, &overhead), 0);
  EXPECT_EQ(jhsh_sizing(gcb, 100, 1e12, 1e10, &h, &est, &overhead), 0);
  EXPECT_EQ(calc_mno(gcb, 112, 120, 1e12, 13) >= 13, true);
}

}  // namespace sqlpjmeth_test
