// MAGIC factors, size estimates and the decomposition of joins into joins
// of two, on statement trees built by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hs.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlplnint.h"
#include "sqltest.h"
#include "sqxstr.h"

namespace sqlpjd_test {

// Builds small statement trees in the memory of `gcb`, runs one planner function on them and then
// inspects the same nodes in place. Sources are told apart by tag bits, and a node's tag is the
// union of the bits below it, which is how a predicate is matched to the sources it needs.
// Estimates read the factors that SetUp installs through fishmagic, so that call comes before a
// source is built. Src leaves a step record with row count and size, and categorize orders sources
// by those records. Tests of the whole pass put their root in `gcb->sqltree` before calling
// sqlpjd.
class Pjd : public sqltest::Statement {
 protected:
  void SetUp() override {
    sqltest::Statement::SetUp();
    // Must follow the base SetUp, which provides `gcb`. The call also leaves the address of
    // `magic` in `gcb->str.fill4`.
    fishmagic(gcb, &magic);
  }
  // A numeric column of the source with tag `tag`.
  SQLOP* Col(uint64_t tag) {
    auto* s = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
    s->namelen = 1;
    s->name[0] = 'c';
    s->type = 1;
    s->leng = 8;
    s->symtype = SQL_SYM_VAR;
    // A fresh number per call makes two `Col(1)` two different columns of the same source, so
    // tests compare node or symbol pointers and not tags to tell them apart.
    s->var = ++serial;
    SQLOP* t = sqlaloc(gcb, SQL_SYM);
    t->u.symleaf.sym = s;
    t->type = -8;
    t->tag = tag;
    return t;
  }
  // An operator node over two operands, its tag the union of theirs.
  SQLOP* Op(int code, SQLOP* a, SQLOP* b) {
    SQLOP* n = Node(code, {a, b});
    // Operands of tag 1 and 2 give 3, so a predicate fits a step exactly when its tag has no bit
    // outside the step's tag.
    n->tag = a->tag | b->tag;
    // Codes from SQL_AADD upward get the type of the column leaves. This leans on the numeric
    // order of the operator codes.
    if (code >= SQL_AADD) n->type = -8;
    return n;
  }
  // A table read of `nobs` rows (negative: unknown) delivering `ncols`
  // numeric columns, with its step record and estimate.
  SQLOP* Src(uint64_t tag, int64_t nobs, int ncols = 1, int64_t maxobs = -1) {
    auto* ds = static_cast<SQLDS*>(sqlmem(gcb, sizeof(SQLDS), 0));
    ds->nobs = nobs;
    ds->maxobs = maxobs;
    SQLOP* tabl = sqlaloc(gcb, SQL_TABL);
    tabl->u.tleaf.ds = ds;
    SQLOP* obj = sqlaloc(gcb, SQL_OBJ);
    for (int i = 0; i < ncols; ++i) sqlset(gcb, obj, -1, Col(tag));
    obj->tag = tag;
    // Child 0 of a source is its output list and child 1 the table. A WHERE clause goes in as
    // child 2 when a test adds one.
    SQLOP* src = Node(SQL_SRC, {obj, tabl});
    src->tag = tag;
    // sqxstep supplies the record and guess_size fills in its figures. Without them a join over
    // this source would have no sizes to compare.
    guess_size(gcb, src, sqxstep(gcb, src));
    return src;
  }
  // A JOIN of `srcs` with WHERE clause `where` (may be null).
  // Sources a (tag 1, 100 rows), b (tag 2, 10 rows) and c (tag 4, 50 rows).
  std::array<SQLOP*, 3> ThreeSources() { return {Src(1, 100), Src(2, 10), Src(4, 50)}; }
  // The join of two sources that categorize put in the FROM of `j` beside
  // the third source.
  void NewJoin(SQLOP* j, SQLOP** from, SQLOP** inner) {
    *from = Kid(j, 1);
    // A failed ASSERT leaves only this helper, not the test. Callers therefore wrap the call in
    // ASSERT_NO_FATAL_FAILURE, as otherwise they would go on with an unset `inner`.
    ASSERT_EQ((*from)->u.node.narg, 2);
    *inner = Kid(*from, 0)->code == SQL_JOIN ? Kid(*from, 0) : Kid(*from, 1);
    ASSERT_EQ((*inner)->code, SQL_JOIN);
  }
  // With an empty list this gives a bare join whose sources the caller appends to child 1
  // afterwards. Such sources are missing from the output list, and their bits from the tags,
  // unless the caller adds them.
  SQLOP* Join(std::initializer_list<SQLOP*> srcs, SQLOP* where) {
    SQLOP* from = sqlaloc(gcb, SQL_FROM);
    SQLOP* obj = sqlaloc(gcb, SQL_OBJ);
    for (SQLOP* s : srcs) {
      sqlset(gcb, from, -1, s);
      from->tag |= s->tag;
      // Takes a copy of the first column of each source, so that the join's output list has its
      // own node and the source keeps its own.
      sqlset(gcb, obj, -1, sqlcpy(gcb, sqwget(sqwget(s, 0), 0)));
    }
    SQLOP* j = Node(SQL_JOIN, {obj, from});
    // The clause is child 2, as in a source. categorize moves equijoins from there to child 3, and
    // later tests use child 4 for the outer join tag, 5 for early assignments and 6 for computed
    // columns.
    if (where) sqlset(gcb, j, 2, where);
    j->tag = from->tag;
    // Only the record is made here. The join has no estimate until the code under test makes one.
    sqxstep(gcb, j);
    return j;
  }
  // Gives null for a step without a record, which is why some tests assert on the result before
  // reading it.
  static SQSTEP* U(const SQLOP* t) { return static_cast<SQSTEP*>(t->nodeinfo); }
  void Magic(const char* s) {
    snprintf(gcb->opt.sqlmagic, sizeof gcb->opt.sqlmagic, "%s", s);
    // Reads into the same struct each time, so a factor left over from an earlier text would show
    // up unless fishmagic puts the defaults back first.
    fishmagic(gcb, &magic);
  }
  // `gcb` keeps a pointer to this member, so it has to outlive the estimates made through it.
  MAGICNO magic{};
  int serial = 0;
};

// ------------------------------------------------------------ MAGIC factors

TEST_F(Pjd, FishmagicReadsUpToTheFirstBadField) {
  const MAGICNO d{0.10, 0.25, 0.10, 0.15, 0.10, 0.50, 0.33, 0.80, 0.50, 100000, 10000};
  // The first nine numbers are percentages and the last two are taken as they are:
  // `MAGIC1,2,...,12,` gives 0.01 to 0.09, then 10 and 11, and the twelfth is ignored. A number at
  // the very end of the text does not count, so `MAGIC5` changes nothing, while `MAGIC5x,` sets
  // the first factor and stops there. 150 is accepted as 1.50, but -3 ends the reading and leaves
  // 0.25 in place.
  struct Case {
    const char* text;
    MAGICNO want;
  } cases[] = {
      {"", d},
      {"NOFORCEINDEX", d},
      {"MAGIC", d},
      {"MAGIC5", d},
      {"MAGIC-5,7,", d},
      {"MAGIC=5,7,", d},
      {"MAGIC,7,", d},
      {"MAGIC20,25,10,15,10,50,33,80,50,100000,10000,",
       {0.20, 0.25, 0.10, 0.15, 0.10, 0.50, 0.33, 0.80, 0.50, 100000, 10000}},
      {"MAGIC 5 ,7, ", {0.05, 0.07, 0.10, 0.15, 0.10, 0.50, 0.33, 0.80, 0.50, 100000, 10000}},
      {"NOFORCEINDEX MAGIC5x,", {0.05, 0.25, 0.10, 0.15, 0.10, 0.50, 0.33, 0.80, 0.50, 100000, 10000}},
      {"MAGIC10,20,30,40,50,60,70,80,90,5,",
       {0.10, 0.20, 0.30, 0.40, 0.50, 0.60, 0.70, 0.80, 0.90, 5, 10000}},
      {"MAGIC1,2,3,4,5,6,7,8,9,10,11,12,", {0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.09, 10, 11}},
      {"MAGIC150,-3,", {1.50, 0.25, 0.10, 0.15, 0.10, 0.50, 0.33, 0.80, 0.50, 100000, 10000}},
  };
  for (const Case& c : cases) {
    Magic(c.text);
    EXPECT_EQ(gcb->str.fill4, &magic) << c.text;
    // Walks the struct as an array, which relies on `aggr` being the first of eleven consecutive
    // doubles. A change to the layout of MAGICNO needs a change here and in the positional
    // initializers above.
    const double* got = &magic.aggr;
    const double* want = &c.want.aggr;
    for (int i = 0; i < 11; ++i) EXPECT_DOUBLE_EQ(got[i], want[i]) << c.text << " factor " << i;
  }
}

// ------------------------------------------------------------ arithmetic

TEST_F(Pjd, CarefulArithmeticSaturatesAndRounds) {
  // The true product, 1e400, does not fit a double, so the result stops at DBL_MAX instead of
  // becoming infinite.
  EXPECT_EQ(careful_mult(1e200, 1e200), 1.7976931348623157e308);
  EXPECT_EQ(careful_mult(5, 0), 0);
  // A negative operand gives 0 and not -5, which keeps a bad count from turning into a negative
  // estimate.
  EXPECT_EQ(careful_mult(-1, 5), 0);
  EXPECT_EQ(careful_mult(3, 4), 12);
  EXPECT_EQ(careful_add(DBL_MAX, 1), DBL_MAX);
  // The sum 2e308 is beyond the largest double, about 1.8e308, and is held at that limit.
  EXPECT_EQ(careful_add(1e308, 1e308), DBL_MAX);
  EXPECT_EQ(careful_add(2, 3), 5);
  // The samples lie on both sides of the midpoint between 100000 and 200000. The midpoint itself
  // moves away from zero, and negative values mirror positive ones.
  EXPECT_EQ(our_round(149999.99), 100000);
  EXPECT_EQ(our_round(150000), 200000);
  EXPECT_EQ(our_round(-150000), -200000);
  EXPECT_EQ(our_round(-149999.99), -100000);
  EXPECT_EQ(our_round(0), 0);
}

// ------------------------------------------------------------ restriction factors

TEST_F(Pjd, RestrictionFactorOfEachPredicateKind) {
  SQLOP* missing = Num(0);
  uint64_t bits = 0xFFFFFE0000000000ull;
  // Copies the bits unchanged, as an assignment would convert the integer to a double of that
  // magnitude.
  memcpy(&missing->u.nleaf.nbr, &bits, sizeof bits);
  SQLOP* blank = sqlaloc(gcb, SQL_LITC);
  blank->u.cleaf.leng = 3;
  memcpy(blank->u.cleaf.string, "   ", 3);
  blank->u.cleaf.c = blank->u.cleaf.string;
  SQLOP* text = sqlcpy(gcb, blank);
  // Writes through the copy's own pointer. The "blank text" case still expects 0, so the copy must
  // not share its characters with `blank`.
  text->u.cleaf.c[1] = 'x';
  auto set = [&](bool range) {
    return range ? Node(SQL_SET, {Node(SQL_RANB, {Num(1), Num(2)})}) : Node(SQL_SET, {Num(1), Num(2)});
  };
  auto cmp = [&](int code) { return Op(code, Col(1), Col(2)); };
  // Compound cases follow from the simple ones. OR of two equalities is 0.1 + 0.1 - 0.1 x 0.1 =
  // 0.19, AND of `=` and `<` is 0.1 x 0.33 = 0.033, and NOT is 1 - 0.1 = 0.9. An absent clause and
  // an empty AND restrict nothing and give 1. A range list gives 0.25 for IN and its complement
  // 0.75 for NOT IN.
  struct Case {
    const char* what;
    SQLOP* w;
    double want;
  } cases[] = {
      {"none", nullptr, 1},
      {"literal 1", Num(1), 1},
      {"literal 0", Num(0), 0},
      {"missing literal", missing, 0},
      {"blank text", blank, 0},
      {"text", text, 1},
      {"NOT IN (1, 2)", Node(SQL_NIN, {Col(1), set(false)}), 0.9},
      {"NOT IN (other)", Node(SQL_NIN, {Col(1), Col(2)}), 0.5},
      {"NOT IN (SUBC)", Node(SQL_NIN, {Col(1), Node(SQL_SUBC, {})}), 0.1},
      {"IN (range)", Node(SQL_IN, {Col(1), set(true)}), 0.25},
      {"NOT IN (range)", Node(SQL_TNIN, {Col(1), set(true)}), 0.75},
      {"IN (subquery)", Node(SQL_TIN, {Col(1), Node(SQL_SUBC, {})}), 0.1},
      {"=", cmp(SQL_CEQ), 0.1},
      {"<>", cmp(SQL_CNE), 0.9},
      {">=", cmp(SQL_CGE), 0.33},
      {"CONTAINS", cmp(SQL_CONT), 0.15},
      {"INX", cmp(SQL_INX), 0.1},
      {"NINX", cmp(SQL_NIXM), 0.9},
      {"LIKE", cmp(SQL_LIKE), 0.5},
      {"OR", Node(SQL_LOR, {cmp(SQL_CEQ), cmp(SQL_CEQ)}), 0.19},
      {"AND", Node(SQL_LAND, {cmp(SQL_CEQ), cmp(SQL_CLT)}), 0.033},
      {"empty AND", Node(SQL_LAND, {}), 1},
      {"NOT", Node(SQL_LNOT, {cmp(SQL_CEQ)}), 0.9},
  };
  // Compared with a tolerance because products and complements of decimal fractions are not exact
  // in binary.
  for (const Case& c : cases) EXPECT_NEAR(rfact(gcb, c.w), c.want, 1e-12) << c.what;
}

// ------------------------------------------------------------ size estimates

TEST_F(Pjd, GuessSizeOfEachStepKind) {
  SQLOP* a = Src(1, 400, 2);  // 400 rows of 16 bytes
  EXPECT_EQ(U(a)->nobs, 400);
  EXPECT_EQ(U(a)->size, 6400);
  EXPECT_EQ(U(a)->restriction, 1);
  SQLOP* b = Src(2, 100);
  SQLOP* unknown = Src(4, -1);
  EXPECT_EQ(U(unknown)->nobs, 100000) << "unknown row count and maximum";
  // With the row count unknown, the maximum of 777 is used before the general default of 100000.
  SQLOP* capped = Src(4, -1, 1, 777);
  EXPECT_EQ(U(capped)->nobs, 777);
  // Each case gets a FROM of its own, but they share `a` and `b`, whose 400 and 100 rows must stay
  // unchanged from case to case.
  auto pair = [&] { return Node(SQL_FROM, {a, b}); };
  auto one = [&](SQLOP* input) { return input; };
  // Worked from 400 and 100 input rows with the default factors: the join is 400 x 100 x 0.1 =
  // 4000, UALL adds up to 500, and XCPT agrees with (400 - 100) x 0.8 = 240. XALL has its inputs
  // reversed, so the difference is negative and becomes 0. NALL is half of the smaller input, 50,
  // and NSCT is 0.8 of that, 40. Grouping keeps 0.1 of 400. EXTR has no input and takes the
  // default 100000, and SOB gives 10000 x 0.9 = 9000.
  struct Case {
    const char* what;
    SQLOP* step;
    double nobs, restriction, size;
  } cases[] = {
      {"SRC with WHERE", Node(SQL_SRC, {Node(SQL_OBJ, {Col(1)}), sqlcpy(gcb, sqwget(a, 1)),
                                        Op(SQL_CEQ, Col(1), Num(3))}),
       40, 0.1, 320},
      {"FIL", Node(SQL_FIL, {Node(SQL_OBJ, {Col(1)}), one(a), Op(SQL_CLT, Col(1), Num(3))}), 132, 0.33,
       1056},
      {"JOIN", Node(SQL_JOIN, {Node(SQL_OBJ, {Col(1)}), pair(), Op(SQL_CEQ, Col(1), Col(2))}), 4000,
       0.1, 32000},
      {"UNIO", Node(SQL_UNIO, {Node(SQL_OBJ, {Col(1)}), pair()}), 400, 0, 3200},
      {"UALL", Node(SQL_UALL, {Node(SQL_OBJ, {Col(1)}), pair()}), 500, 0, 4000},
      {"XCPT", Node(SQL_XCPT, {Node(SQL_OBJ, {Col(1)}), pair()}), 240, 0, 1920},
      {"XALL", Node(SQL_XALL, {Node(SQL_OBJ, {Col(1)}), Node(SQL_FROM, {b, a})}), 0, 0, 0},
      {"NSCT", Node(SQL_NSCT, {Node(SQL_OBJ, {Col(1)}), pair()}), 40, 0, 320},
      {"NALL", Node(SQL_NALL, {Node(SQL_OBJ, {Col(1)}), pair()}), 50, 0, 400},
      {"UNIQ", Node(SQL_UNIQ, {Node(SQL_OBJ, {Col(1)}), one(a)}), 400, 0.8, 3200},
      {"AGGR without GROUP BY", Node(SQL_AGGR, {Node(SQL_OBJ, {Col(1)}), one(a)}), 1, 1, 8},
      {"AGGR with GROUP BY", Node(SQL_AGGR, {Node(SQL_OBJ, {Col(1)}), one(a), Leaf(SQL_NULL),
                                             Node(SQL_GRP, {Col(1)})}),
       40, 1, 320},
      {"SORT without output list", Node(SQL_SORT, {Leaf(SQL_NULL), one(a)}), 400, 1, 400},
      {"REPS", Node(SQL_REPS, {Node(SQL_OBJ, {}), Leaf(SQL_NULL), Leaf(SQL_NULL), pair()}), 40000, 1,
       0},
      {"EXTR", Node(SQL_EXTR, {Node(SQL_OBJ, {Col(1)})}), 100000, 1, 800000},
      {"SOB", Node(SQL_SOB, {Node(SQL_OBJ, {Col(1)}), Leaf(SQL_NULL), Op(SQL_CNE, Col(1), Num(1))}),
       9000, 0.9, 72000},
  };
  for (const Case& c : cases) {
    // A NULL leaf stands for an absent child.
    for (int i = 0; i < c.step->u.node.narg; ++i)
      if (sqwget(c.step, i) && sqwget(c.step, i)->code == SQL_NULL) sqlset(gcb, c.step, i, nullptr);
    SQSTEP* s = sqxstep(gcb, c.step);
    guess_size(gcb, c.step, s);
    EXPECT_EQ(s->nobs, c.nobs) << c.what;
    EXPECT_NEAR(s->restriction, c.restriction, 1e-12) << c.what;
    // Size is rows times the width of the output list: 4000 rows of one 8-byte column make 32000.
    // A SORT without a list ends at one byte per row, and a REPS with an empty list at 0.
    EXPECT_EQ(s->size, c.size) << c.what;
  }
}

TEST_F(Pjd, GuessSizeOfAKindWithoutARuleNamesIt) {
  SQLOP* view = Node(SQL_VIEW, {Node(SQL_OBJ, {Col(1)})});
  SQSTEP* s = sqxstep(gcb, view);
  // Created after sqxstep and right before the call, so that the one line expected below belongs
  // to guess_size.
  HookLines hook;
  guess_size(gcb, view, s);
  EXPECT_EQ(s->nobs, 100000);
  ASSERT_EQ(hook.Texts().size(), 1u);
  EXPECT_NE(hook.Texts()[0].find("VIEW"), std::string::npos) << hook.Texts()[0];
}

// The pass reads SQLMAGIC itself: the factors weigh every estimate made
// inside it.  A group-select step without information is one row.
TEST_F(Pjd, PassWeighsEstimatesByTheStatementsFactors) {
  // Sets only the option text and does not call fishmagic, so the new factors can reach the
  // estimates only if the pass reads them itself.
  snprintf(gcb->opt.sqlmagic, sizeof gcb->opt.sqlmagic, "MAGIC10,25,50,");
  SQLOP* src = Src(1, 1000);
  // Added after Src made its estimate, so the record still says 1000 rows. The pass has to
  // estimate again to arrive at 1000 x 0.50 = 500.
  sqlset(gcb, src, 2, Op(SQL_CEQ, Col(1), Num(1)));
  SQLOP* pgb = Node(SQL_XPGB, {Node(SQL_OBJ, {Col(1), Col(1)}), src});
  gcb->sqltree = pgb;
  sqlpjd(gcb);
  EXPECT_EQ(U(src)->nobs, 500) << "ceq 0.50 from SQLMAGIC";
  EXPECT_EQ(U(pgb)->nobs, 1);
  EXPECT_EQ(U(pgb)->restriction, 1);
  // One row of two 8-byte columns.
  EXPECT_EQ(U(pgb)->size, 16);
}

// ------------------------------------------------------------ pairwise joins

TEST_F(Pjd, EquijoinJoinsItsTwoSourcesFirstSmallerFirst) {
  auto [a, b, c] = ThreeSources();
  SQLOP* eq = Op(SQL_CEQ, Col(1), Col(2));
  SQLOP* lt = Op(SQL_CLT, Col(2), Col(4));
  SQLOP* j = Join({a, b, c}, Node(SQL_LAND, {eq, lt}));
  j->tag = 7;
  categorize(gcb, j);
  SQLOP *from, *inner;
  // The new join of a and b (b first, the smaller) against c.
  ASSERT_NO_FATAL_FAILURE(NewJoin(j, &from, &inner));
  // Tags 1 and 2 together, so the new join stands for both sources in later tag tests.
  EXPECT_EQ(inner->tag, 3u);
  EXPECT_EQ(Kid(Kid(inner, 1), 0), b);
  EXPECT_EQ(Kid(Kid(inner, 1), 1), a);
  EXPECT_EQ(Kid(inner, 3), eq) << "the equijoin in the join conditions";
  EXPECT_EQ(Kid(inner, 2), nullptr);
  EXPECT_EQ(U(inner)->nobs, 100) << "10 x 100 x 0.1";
  // Its tag is 2 | 4 = 6, which is not contained in the inner join's 3, so it can be evaluated
  // only after c has been joined.
  EXPECT_EQ(Kid(j, 2), lt) << "b.z < c.w joins the new join and c";
  EXPECT_EQ(Kid(j, 3), nullptr);
  EXPECT_EQ(Kid(from, 0), c) << "c (400 bytes) is smaller than the inner join (1600)";
  EXPECT_EQ(Kid(inner, 0)->u.node.narg, 2) << "the inner join delivers a's and b's columns";
}

TEST_F(Pjd, SumAcrossTwoSourcesIsComputedByTheirJoin) {
  auto [a, b, c] = ThreeSources();
  SQLOP* sum = Op(SQL_AADD, Col(1), Col(2));
  // Needs all three sources, tag 7, but its left operand needs only a and b. That lets the sum be
  // computed one join earlier.
  SQLOP* eq = Op(SQL_CEQ, sum, Col(4));
  SQLOP* j = Join({a, b, c}, eq);
  categorize(gcb, j);
  SQLOP *from, *inner;
  ASSERT_NO_FATAL_FAILURE(NewJoin(j, &from, &inner));
  EXPECT_EQ(inner->tag, 3u);
  // The equality compares the temporary with c.z, as an equijoin.
  EXPECT_EQ(Kid(j, 3), eq);
  EXPECT_EQ(Kid(j, 2), nullptr);
  SQLOP* tmp = Kid(eq, 0);
  ASSERT_EQ(tmp->code, SQL_SYM);
  // Only the first five characters are fixed by this check. What follows them in the name is left
  // open.
  EXPECT_EQ(std::string(tmp->u.symleaf.sym->name, 5), "#TEMJ");
  EXPECT_EQ(tmp->u.symleaf.flags & SQL_SYMLF_TEMP, 0);
  SQLOP* obje = Kid(inner, 6);
  ASSERT_NE(obje, nullptr);
  ASSERT_EQ(obje->code, SQL_OBJE);
  ASSERT_EQ(Kid(obje, 0)->code, SQL_ASGN);
  // The same node as before, moved under the assignment and not copied.
  EXPECT_EQ(Kid(Kid(obje, 0), 1), sum);
  // The new column is the last in the output list. Sharing the symbol with the operand of `eq` is
  // what lets the outer join read the computed value.
  SQLOP* obj = Kid(inner, 0);
  EXPECT_EQ(Kid(obj, obj->u.node.narg - 1)->u.symleaf.sym, tmp->u.symleaf.sym)
      << "the temporary leaves the inner join";
}

// An equality over a difference of two sources' columns is no equijoin:
// moved around into a.x = 0 + b.y it would hold for two missing values,
// whose difference is missing and not 0.  It stays as written.
TEST_F(Pjd, DifferenceEqualToZeroStaysAsWrittenAndIsNoEquijoin) {
  auto [a, b, c] = ThreeSources();
  SQLOP* ax = Col(1);
  SQLOP* by = Col(2);
  SQLOP* diff = Op(SQL_ASUB, ax, by);
  SQLOP* zero = Num(0);
  SQLOP* eq = Op(SQL_CEQ, diff, zero);
  SQLOP* j = Join({a, b, c}, eq);
  categorize(gcb, j);
  // The difference is compared as it stands, or computed whole as a
  // column of the join of a and b.
  SQLOP* left = Kid(eq, 0);
  ASSERT_NE(left, nullptr);
  // Both outcomes are accepted. If a symbol took the place of the difference, the symbol must
  // still lead to the untouched expression.
  if (left != diff) {
    ASSERT_EQ(left->code, SQL_SYM);
    EXPECT_EQ(left->u.symleaf.sym->u.asgn.expr, diff);
  }
  EXPECT_EQ(Kid(eq, 1), zero);
  EXPECT_EQ(diff->code, SQL_ASUB);
  EXPECT_EQ(Kid(diff, 0), ax);
  EXPECT_EQ(Kid(diff, 1), by);
  EXPECT_EQ(b->code, SQL_SRC) << "nothing is computed in b";
  SQLOP* from = Kid(j, 1);
  // The nested join can stand at either position, since the order in FROM depends on the estimated
  // sizes.
  for (int i = 0; i < 2; ++i) {
    if (Kid(from, i)->code == SQL_JOIN) {
      EXPECT_NE(Kid(Kid(from, i), 3), eq) << "not an equijoin clause";
    }
  }
  EXPECT_NE(Kid(j, 3), eq) << "not an equijoin clause";
}

TEST_F(Pjd, WithoutComparisonsTheTwoSmallestAreJoinedFirst) {
  // Rows decide the order because the sources have equal width. In the second case the two slots
  // first hold sources 0 and 1 with 10 rows each. Source 2 with 5 rows then replaces slot 0, which
  // leaves 2 and 1.
  struct Case {
    std::vector<int64_t> rows;
    std::vector<int> first;  // sources (by index) of the first join built
  } cases[] = {
      {{50, 10, 30}, {1, 2}},
      {{10, 10, 5}, {2, 1}},  // equal slots: slot 0 is replaced
      {{10, 20, 30}, {0, 1}},
  };
  for (const Case& c : cases) {
    std::vector<SQLOP*> srcs;
    SQLOP* j = Join({}, nullptr);
    for (size_t i = 0; i < c.rows.size(); ++i) {
      srcs.push_back(Src(1u << i, c.rows[i]));
      sqlset(gcb, Kid(j, 1), -1, srcs.back());
    }
    categorize(gcb, j);
    // Three sources: the one nested join is the first built.
    SQLOP* t = Kid(Kid(j, 1), 0)->code == SQL_JOIN ? Kid(Kid(j, 1), 0) : Kid(Kid(j, 1), 1);
    ASSERT_EQ(t->code, SQL_JOIN);
    std::vector<SQLOP*> got{Kid(Kid(t, 1), 0), Kid(Kid(t, 1), 1)};
    std::vector<SQLOP*> want{srcs[c.first[0]], srcs[c.first[1]]};
    // Sorting makes this a comparison of sets: which two sources were joined counts here, not
    // which came first.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.rows.size();
  }
}

TEST_F(Pjd, TwoSourceJoinMovesSingleSourcePredicatesAndTheEquijoin) {
  SQLOP* a = Src(1, 100);
  SQLOP* b = Src(2, 10);
  SQLOP* fil = Node(SQL_FIL, {Node(SQL_OBJ, {Col(1)}), a});
  // Set by hand so that predicates on source 1 can be matched to the filter as they would be to
  // `a` itself.
  fil->tag = 1;
  // The filter needs its own estimate, as it is now the filter that is compared with `b`: 100 rows
  // against 10.
  guess_size(gcb, fil, sqxstep(gcb, fil));
  SQLOP* eq = Op(SQL_CEQ, Col(1), Col(2));
  SQLOP* own = Op(SQL_CGT, Col(1), Num(5));
  SQLOP* scan = Op(SQL_CGT, Col(2), Num(5));
  SQLOP* j = Join({fil, b}, Node(SQL_LAND, {own, eq, scan}));
  categorize(gcb, j);
  EXPECT_EQ(Kid(Kid(j, 1), 0), b) << "the smaller source first";
  EXPECT_EQ(Kid(j, 3), eq);
  EXPECT_EQ(Kid(fil, 2), own) << "moved into the filter's WHERE";
  EXPECT_EQ(Kid(j, 2), scan) << "a table read takes no predicate here";
}

// A best predicate whose operands both lie in one source names no pair of
// sources: the two smallest are joined instead of a source with itself.
TEST_F(Pjd, ComparisonWithinOneSourceJoinsTheTwoSmallest) {
  auto [a, b, c] = ThreeSources();
  // Two different columns, both of source 1, so the tag is 1 and there is no second source to
  // pair. By size b (80 bytes) and c (400) are then the two smallest, ahead of a (800).
  SQLOP* lt = Op(SQL_CLT, Col(1), Col(1));
  SQLOP* j = Join({a, b, c}, lt);
  categorize(gcb, j);
  SQLOP *from, *inner;
  ASSERT_NO_FATAL_FAILURE(NewJoin(j, &from, &inner));
  EXPECT_EQ(Kid(Kid(inner, 1), 0), b);
  EXPECT_EQ(Kid(Kid(inner, 1), 1), c);
  EXPECT_EQ(Kid(from, 0) == a || Kid(from, 1) == a, true);
  EXPECT_EQ(Kid(j, 2), lt) << "a table read takes no predicate here";
}

// Every decomposition of 3 to 6 sources joined along random predicates
// leaves joins of exactly two sources, every source and every predicate
// once, and each predicate where all its sources are available.
TEST_F(Pjd, DecompositionKeepsEverySourceAndPredicateEvaluable) {
  // A fixed seed, with plain remainders instead of library distributions, gives the same trees on
  // each run and platform.
  std::mt19937 rng(132);
  for (int round = 0; round < 40; ++round) {
    int n = 3 + round % 4;
    std::vector<SQLOP*> srcs;
    SQLOP* j = Join({}, nullptr);
    for (int i = 0; i < n; ++i) {
      srcs.push_back(Src(1u << i, 1 + rng() % 1000));
      sqlset(gcb, Kid(j, 1), -1, srcs.back());
      // The join was created empty, so the bits of its sources have to be collected here.
      Kid(j, 1)->tag |= 1u << i;
    }
    j->tag = Kid(j, 1)->tag;
    SQLOP* land = sqlaloc(gcb, SQL_LAND);
    std::vector<SQLOP*> preds;
    int np = 1 + (int)(rng() % (unsigned)(2 * n));
    for (int k = 0; k < np; ++k) {
      // x and y may be equal, and some sources may get no predicate. The rounds can thus include
      // single-source predicates and sources that nothing connects.
      int x = (int)(rng() % (unsigned)n), y = (int)(rng() % (unsigned)n);
      int code = rng() % 3 == 0 ? SQL_CLT : SQL_CEQ;
      preds.push_back(Op(code, Col(1u << x), Col(1u << y)));
      sqlset(gcb, land, -1, preds.back());
    }
    sqlset(gcb, j, 2, land);
    categorize(gcb, j);
    std::vector<SQLOP*> seen_src, seen_pred;
    // Walk the result; each clause lies within the sources of its step.
    std::vector<SQLOP*> todo{j};
    // Steps other than joins end the walk and count as sources. For a join, both inputs are
    // pushed, so nested joins are opened in turn.
    while (!todo.empty()) {
      SQLOP* t = todo.back();
      todo.pop_back();
      if (t->code != SQL_JOIN) {
        seen_src.push_back(t);
        for (int ci = 2; ci <= 3; ++ci)
          if (SQLOP* c = Kid(t, ci)) seen_pred.push_back(c);
        continue;
      }
      SQLOP* f = Kid(t, 1);
      ASSERT_EQ(f->u.node.narg, 2) << round;
      ASSERT_NE(U(t), nullptr);
      EXPECT_GE(U(t)->nobs, 1) << round;
      // Taken from the two inputs and not from the join's own tag, so a wrong tag on the join
      // cannot hide a misplaced predicate.
      uint64_t tag = Kid(f, 0)->tag | Kid(f, 1)->tag;
      for (int ci = 2; ci <= 3; ++ci) {
        SQLOP* c = Kid(t, ci);
        if (!c) continue;
        std::vector<SQLOP*> items;
        if (c->code == SQL_LAND)
          for (int i = 0; i < c->u.node.narg; ++i) items.push_back(Kid(c, i));
        else
          items.push_back(c);
        for (SQLOP* p : items) {
          // A predicate with tag 5 under inputs of tag 3 leaves bit 4 over and fails, as source 4
          // is not available there.
          EXPECT_EQ(p->tag & ~tag, 0u) << round;
          seen_pred.push_back(p);
        }
      }
      todo.push_back(Kid(f, 0));
      todo.push_back(Kid(f, 1));
    }
    // Both lists are sorted by address before the comparison, so a source that was lost and one
    // that appears twice would each make them differ.
    std::sort(seen_src.begin(), seen_src.end());
    std::sort(srcs.begin(), srcs.end());
    EXPECT_EQ(seen_src, srcs) << round;
    std::sort(seen_pred.begin(), seen_pred.end());
    std::sort(preds.begin(), preds.end());
    EXPECT_EQ(seen_pred, preds) << round;
  }
}

// ------------------------------------------------------------ the pass

TEST_F(Pjd, OuterJoinTagIsFixedAndItsSourcesOrdered) {
  // In these cases 12 and 13 come out as 2 and 3, ten less, and their flags carry 0x8 as well. Bit
  // 0x1 goes with the swapped order and 0x2 with the order as given.
  struct Case {
    int jds;
    int want_jds, want_flag;
    bool swapped;
  } cases[] = {
      {12, 2, 0x9, true},
      {1, 1, 0x1, true},
      {3, 3, 0x2, false},
      {13, 3, 0xA, false},
  };
  for (const Case& c : cases) {
    SQLOP* a = Src(1, 10);
    SQLOP* b = Src(2, 100);
    SQLOP* oj = Join({a, b}, nullptr);
    oj->code = SQL_OTRJ;
    // Drops the record that Join made, so the one checked after the pass must come from the pass.
    oj->nodeinfo = nullptr;
    SQLOP* jt = sqlaloc(gcb, SQL_JTAG);
    jt->u.jtag.jds = c.jds;
    jt->u.jtag.tagfrom = 1;
    sqlset(gcb, oj, 4, jt);
    gcb->sqltree = oj;
    sqlpjd(gcb);
    EXPECT_EQ(jt->u.jtag.jds, c.want_jds) << c.jds;
    ASSERT_NE(U(oj), nullptr);
    EXPECT_EQ(U(oj)->joinflag, c.want_flag) << c.jds;
    EXPECT_EQ(Kid(Kid(oj, 1), 1), c.swapped ? a : b) << c.jds;
    EXPECT_EQ(gcb->preprc, 0);
    EXPECT_EQ(gcb->str.fill4, nullptr) << "the factors live only while the pass runs";
  }
}

TEST_F(Pjd, OuterJoinWithoutItsTagFailsThePlan) {
  SQLOP* oj = Join({Src(1, 10), Src(2, 10)}, nullptr);
  oj->code = SQL_OTRJ;
  gcb->sqltree = oj;
  sqlpjd(gcb);
  // Tests the stop bits alone, as other bits of the return code may be set too.
  EXPECT_EQ(gcb->preprc & SQL_PRE_STOP, SQL_PRE_STOP);
}

TEST_F(Pjd, CountedSourcesAreMarkedAndARepsWithoutThemStopsThePass) {
  SQLOP* a = Src(1, 10);
  SQLOP* b = Src(2, 20);
  SQLOP* reps = Node(SQL_REPS, {Node(SQL_OBJ, {}), Leaf(SQL_NULL), Leaf(SQL_NULL),
                                Node(SQL_FROM, {a, b})});
  // The NULL leaves only held positions 1 and 2 so that FROM lands at child 3. They are cleared
  // before the pass sees the tree.
  sqlset(gcb, reps, 1, nullptr);
  sqlset(gcb, reps, 2, nullptr);
  gcb->sqltree = reps;
  sqlpjd(gcb);
  EXPECT_EQ(U(a)->attribs & 0x4, 0x4);
  EXPECT_EQ(U(b)->attribs & 0x4, 0x4);
  // The product of the two counts, 10 x 20.
  EXPECT_EQ(U(reps)->nobs, 200);
  EXPECT_EQ(gcb->preprc, 0);

  // A REPS with no FROM, placed below another step. Whether that step gets a record shows if the
  // pass went on past the REPS.
  SQLOP* bare = Node(SQL_REPS, {Node(SQL_OBJ, {})});
  SQLOP* top = Node(SQL_FIL, {Node(SQL_OBJ, {}), bare});
  gcb->sqltree = top;
  HookLines hook;
  sqlpjd(gcb);
  EXPECT_EQ(top->nodeinfo, nullptr) << "the pass returned at the REPS";
  // The steps above it are left without estimates and with their n-way
  // joins: the plan fails instead of going on with them.
  EXPECT_EQ(gcb->preprc & SQL_PRE_STOP, SQL_PRE_STOP);
  ASSERT_EQ(hook.Texts().size(), 1u);
  EXPECT_NE(hook.Texts()[0].find("REPS"), std::string::npos) << hook.Texts()[0];
}

TEST_F(Pjd, EarlyAssignmentsMoveToTheNestedJoinThatComputesThem) {
  SQLOP* a = Src(1, 10);
  SQLOP* b = Src(2, 10);
  SQLOP* c = Src(4, 10);
  SQLOP* inner = Join({a, b}, nullptr);
  SQLOP* t = Join({inner, c}, nullptr);
  SQLOP* target = Col(1);
  // Both operands have tag 1, which lies within the 3 of `inner`, so the assignment can move down.
  SQLOP* asg = Node(SQL_ASGN, {target, Col(1)});
  // Tag 5 is sources 1 and 4 together. `inner` covers 1 and 2 only, so this one has to stay at the
  // top.
  SQLOP* upper = Node(SQL_ASGN, {Col(5), Col(5)});
  SQLOP* bad = Num(1);
  sqlset(gcb, t, 5, Node(SQL_ERLY, {asg, bad, upper}));
  int before = Kid(inner, 0)->u.node.narg;
  HookLines hook;
  fix_earlylist(gcb, t);
  ASSERT_NE(Kid(inner, 5), nullptr);
  EXPECT_EQ(Kid(Kid(inner, 5), 0), asg);
  // The target must join the output list, or the steps above could not read the value computed
  // below.
  EXPECT_EQ(Kid(inner, 0)->u.node.narg, before + 1) << "the computed column leaves the join";
  SQLOP* left = Kid(t, 5);
  ASSERT_NE(left, nullptr);
  ASSERT_EQ(left->u.node.narg, 2) << "the bad item and the one no nested join covers stay";
  EXPECT_EQ(Kid(left, 0), bad);
  EXPECT_EQ(Kid(left, 1), upper);
  EXPECT_EQ(gcb->preprc & SQL_PRE_STOP, SQL_PRE_STOP);
  ASSERT_FALSE(hook.Texts().empty());
  EXPECT_NE(hook.Texts()[0].find("sqlpjd: expecting ASGN."), std::string::npos);
}

TEST_F(Pjd, PassGivesEveryStepItsRecordAndEstimate) {
  auto [a, b, c] = ThreeSources();
  // Src already attached records. Clearing them, and the join's below, means that what is found
  // afterwards was made by the pass.
  a->nodeinfo = b->nodeinfo = c->nodeinfo = nullptr;
  SQLOP* j = Join({a, b, c}, Node(SQL_LAND, {Op(SQL_CEQ, Col(1), Col(2)), Op(SQL_CEQ, Col(2), Col(4))}));
  j->nodeinfo = nullptr;
  SQLOP* sort = Node(SQL_SORT, {Node(SQL_OBJ, {Col(1)}), j});
  gcb->sqltree = sort;
  sqlpjd(gcb);
  EXPECT_EQ(gcb->preprc, 0);
  for (SQLOP* s : {a, b, c, j, sort}) ASSERT_NE(s->nodeinfo, nullptr);
  EXPECT_EQ(U(a)->nobs, 100);
  EXPECT_EQ(Kid(j, 1)->u.node.narg, 2);
  // A sort neither adds nor drops rows, so its estimate is that of the join below it.
  EXPECT_EQ(U(sort)->nobs, U(j)->nobs);
  EXPECT_GE(U(j)->nobs, 1);
}

}  // namespace sqlpjd_test
