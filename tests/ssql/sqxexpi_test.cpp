// The expression interpreter: comparison modes, truth, arithmetic, the
// predicates, the value stack's growth and the stop at a subquery.  Trees
// are built by hand with the parent links the plan's finishing pass makes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "../ssup/vvtest.h"
#include "sqltest.h"
#include "sqxexptest.h"
#include "sqxval.h"
#include "znum.h"

namespace {

// Compares doubles by their bytes. A missing value can then be matched exactly, and "." told from
// ".A", without relying on how doubles compare.
uint64_t Bits(double d) {
  uint64_t b;
  memcpy(&b, &d, sizeof b);
  return b;
}
double Miss(char c) { return zmissv(c); }  // "." for '.', ".A" for 'A'

// A test builds a tree with the helpers here, runs it through Eval or Truth and reads the value
// from Top(). The step, its symbols and its row buffer belong to the fixture, and gtest makes a
// new fixture for each test, so nothing carries over between tests.
class Interp : public sqltest::Statement {
 protected:
  // The base set-up comes first because Evaluating and Leaf work on its gcb. Plain array members
  // start with undefined contents, hence the clearing of the symbols and the blanks in the row.
  // The row goes into source 1 because ColAt gives its columns source number 1.
  void SetUp() override {
    Statement::SetUp();
    sqltest::Evaluating(gcb, &step);
    // The step needs a node of its own: when a subquery stops the evaluation, the frame that
    // resumes this step carries it.
    step.step = Leaf(SQL_NULL);
    for (auto& s : syms) memset(&s, 0, sizeof s);
    memset(row, ' ', sizeof row);
    step.source[1] = row;
  }

  // A character literal.
  SQLOP* Str(const char* s) {
    SQLOP* n = Leaf(SQL_LITC);
    const size_t len = strlen(s);
    n->u.cleaf.leng = (int32_t)len;
    // The extra byte keeps the request above zero for the empty literal. No terminator is written
    // on purpose; the length alone bounds the text.
    n->u.cleaf.c = static_cast<char*>(sqlmem(gcb, (int64_t)len + 1, 0));
    memcpy(n->u.cleaf.c, s, len);
    n->type = (int16_t)len;
    return n;
  }
  // A column of the row buffer (source 1) at `off`: numeric of 8 bytes
  // holding `v`.
  SQLOP* Col(int off, double v) {
    // The value is stored when the node is built, not when the tree is evaluated. Two columns at
    // the same offset therefore share the last value written, and a test may change the row later
    // without rebuilding its tree.
    memcpy(row + off, &v, sizeof v);
    return ColAt(off, 1, 8);
  }
  // Describes a column without touching the row, so the caller fills the bytes. Type 1 is numeric
  // and 2 is character: ColAt(8, 2, 3) is a character column of 3 bytes at offset 8.
  SQLOP* ColAt(int off, int type, int leng) {
    SQLSYM* s = &syms[nsym++];
    s->type = (int16_t)type;
    s->leng = (int16_t)leng;
    SQLOP* n = Leaf(SQL_SYM);
    n->u.symleaf.sym = s;
    n->u.symleaf.d = SQLOC{off, 1, (int16_t)leng, (int16_t)type};
    return n;
  }
  // Sets the parent links and the holders as the plan's finishing pass does.
  void Link(SQLOP* t, SQLOP* parent = nullptr) { sqltest::Finish(gcb, t, parent, false); }
  // Links the tree before running it, since hand-built nodes lack the links the interpreter needs.
  // The result is 0 for true, 2 for false, 3 for a stop at a subquery and -1 for a failed
  // evaluation; the value itself is left in the first stack entry.
  int Eval(SQLOP* t) {
    Link(t);
    return sqxexpi(&step, t, static_cast<VALSTACK*>(gcb->valstack), 0, 0);
  }
  // Reads the stack pointer from gcb at each use. A stop at a subquery takes the stack out of gcb
  // and resuming puts it back, so a reference should not be kept across an evaluation.
  VALSTACK& Top() { return static_cast<VALSTACK*>(gcb->valstack)[0]; }
  // The truth of `t` in the mode.
  bool Truth(SQLOP* t, bool ansi) {
    // The mode stays set after the call, so a plain Eval that follows runs in the mode used last.
    gcb->opt.ansimiss = ansi;
    const int rc = Eval(t);
    // A failure or a stop is reported here; otherwise it would pass for a plain false.
    EXPECT_TRUE(rc == 0 || rc == 2) << rc;
    return rc == 0;
  }

  SQSTEP step;
  // Entries are taken in order and not given back, so one test can use at most 64, counting the
  // function symbols of the call tests.
  SQLSYM syms[64];
  int nsym = 0;
  char row[512];
};

// ---------------------------------------------------------------- modes

TEST_F(Interp, ComparisonModes) {
  struct Case {
    const char* what;
    // A function rather than a finished tree: many cases put their column at offset 0, and Col
    // writes the row while building. Trees built ahead would all see the value of the last case.
    std::function<SQLOP*()> tree;
    bool zul, ansi;
  };
  // In the default mode missing values take part in the order, "._" below "." below the letters,
  // and all of them below the numbers. With ansimiss a scalar comparison with a missing operand
  // does not hold, though NOT of it is true. BETWEEN takes its bounds in either order, so 5 lies
  // between 10 and 1. Operands of different types satisfy neither = nor <>.
  const std::vector<Case> cases = {
      {". = .", [&] { return Node(SQL_CEQ, {Col(0, Miss('.')), Num(Miss('.'))}); }, true, false},
      {".A = .", [&] { return Node(SQL_CEQ, {Col(0, Miss('A')), Num(Miss('.'))}); }, false, false},
      {". <> .", [&] { return Node(SQL_CNE, {Col(0, Miss('.')), Num(Miss('.'))}); }, false, false},
      {"._ < .", [&] { return Node(SQL_CLT, {Num(Miss('_')), Num(Miss('.'))}); }, true, false},
      {".Z < -1E300", [&] { return Node(SQL_CLT, {Num(Miss('Z')), Num(-1e300)}); }, true, false},
      {".Z > .A", [&] { return Node(SQL_CGT, {Num(Miss('Z')), Num(Miss('A'))}); }, true, false},
      {"NOT (. > 1)",
       [&] { return Node(SQL_LNOT, {Node(SQL_CGT, {Col(0, Miss('.')), Num(1)})}); }, true, true},
      {"(., 1) = (., 1)",
       [&] {
         // Rows differ from single values here: (., 1) equals (., 1) even with ansimiss, where . =
         // . is false.
         return Node(SQL_CEQ, {Node(SQL_CMPS, {Num(Miss('.')), Num(1)}),
                               Node(SQL_CMPS, {Num(Miss('.')), Num(1)})});
       },
       true, true},
      {"(1, .) < (2, .)",
       [&] {
         // The first elements, 1 and 2, already decide the order, so the missing second elements
         // do not matter in either mode.
         return Node(SQL_CLT, {Node(SQL_CMPS, {Num(1), Num(Miss('.'))}),
                               Node(SQL_CMPS, {Num(2), Num(Miss('.'))})});
       },
       true, true},
      {"5 BETWEEN 10 AND 1", [&] { return Node(SQL_BETW, {Num(5), Num(10), Num(1)}); }, true, true},
      {"-7 BETWEEN . AND 1",
       [&] { return Node(SQL_BETW, {Num(-7), Num(Miss('.')), Num(1)}); }, true, false},
      {"2 BETWEEN . AND 1",
       [&] { return Node(SQL_BETW, {Num(2), Num(Miss('.')), Num(1)}); }, false, false},
      {"5 NOT BETWEEN 10 AND 1", [&] { return Node(SQL_NBTW, {Num(5), Num(10), Num(1)}); }, false,
       false},
      {"MAX(., 1) = 1",
       [&] { return Node(SQL_CEQ, {Node(SQL_MAX, {Num(Miss('.')), Num(1)}), Num(1)}); }, true,
       true},
      {"MIN(., 1) IS MISSING",
       [&] { return Node(SQL_ISNL, {Node(SQL_MIN, {Num(Miss('.')), Num(1)})}); }, true, true},
      {"'ab' = 'ab   '", [&] { return Node(SQL_CEQ, {Str("ab"), Str("ab   ")}); }, true, true},
      {"'' = '  '", [&] { return Node(SQL_CEQ, {Str(""), Str("  ")}); }, true, true},
      {"'ab' < 'abc'", [&] { return Node(SQL_CLT, {Str("ab"), Str("abc")}); }, true, true},
      {"blank value", [&] { return Str("   "); }, false, false},
      {"missing value", [&] { return Num(Miss('.')); }, false, false},
      {"zero", [&] { return Num(0); }, false, false},
      {"1 = 'a' (types differ)", [&] { return Node(SQL_CEQ, {Num(1), Str("a")}); }, false, false},
      {"1 <> 'a' (types differ)", [&] { return Node(SQL_CNE, {Num(1), Str("a")}); }, false, false},
  };
  // Traced, every leaf is loaded on its own and every operator applied by
  // the general routine: the answers are the same.
  HookLines hook;
  for (uint64_t dbg : {(uint64_t)0, (uint64_t)SQL_DBG_EXPR}) {
    gcb->opt.dbg = dbg;
    for (const Case& c : cases) {
      EXPECT_EQ(Truth(c.tree(), false), c.zul) << c.what << " (default) dbg " << dbg;
      EXPECT_EQ(Truth(c.tree(), true), c.ansi) << c.what << " (ansimiss) dbg " << dbg;
    }
  }
  gcb->opt.dbg = 0;
}

// The _EXPR trace: each leaf with its value, each operator before and
// after its application; nothing without it.
TEST_F(Interp, TheTraceShowsEachLeafAndOperator) {
  auto tree = [&] {
    return Node(SQL_LAND, {Node(SQL_CGT, {Col(0, 2), Num(1)}), Node(SQL_CEQ, {ColAt(8, 2, 3), Str("xy")})});
  };
  // ColAt leaves the row alone, so the column's bytes are set by hand. The column holds 'xy ' and
  // the literal 'xy'; the trace shows both lengths, yet they compare equal.
  memcpy(row + 8, "xy ", 3);
  {
    // The block ends this hook before the second one starts, so the untraced run is judged by its
    // own lines.
    HookLines hook;
    EXPECT_TRUE(Truth(tree(), false));
    EXPECT_TRUE(hook.Texts().empty());
  }
  HookLines hook;
  gcb->opt.dbg = SQL_DBG_EXPR;
  EXPECT_TRUE(Truth(tree(), false));
  gcb->opt.dbg = 0;
  std::string all;
  for (const auto& t : hook.Texts()) all += t + "\n";
  // The depths follow the stack: 2 and 1 are loaded at depths 1 and 2, and CGT replaces them with
  // one result. The next leaves therefore load at depths 2 and 3, and LAND finds two results at
  // depth 2.
  const char* const want[] = {
      "Leaf loaded, stack depth 1:", "the number 2", "Leaf loaded, stack depth 2:", "the number 1",
      "Applying CGT at stack depth 2 to 2 operands of width 1.", "Result of the operator:", "the number 1",
      "Leaf loaded, stack depth 2:", "3 characters: 'xy '", "Leaf loaded, stack depth 3:",
      "2 characters: 'xy'", "Applying CEQ at stack depth 3", "Result of the operator:", "the number 1",
      "Applying LAND at stack depth 2 to 2 operands", "Result of the operator:", "the number 1",
  };
  size_t at = 0;
  for (const char* w : want) {
    const size_t found = all.find(w, at);
    ASSERT_NE(found, std::string::npos) << "'" << w << "' after " << at << " in\n" << all;
    // The search goes on after the last match, so the order is checked too and a repeated text
    // such as "the number 1" must really occur again.
    at = found + strlen(w);
  }
  // A missing number shows as such.
  HookLines miss;
  gcb->opt.dbg = SQL_DBG_EXPR;
  EXPECT_FALSE(Truth(Node(SQL_CGT, {Col(0, Miss('.')), Num(1)}), false));
  gcb->opt.dbg = 0;
  std::string m;
  for (const auto& t : miss.Texts()) m += t + "\n";
  EXPECT_NE(m.find("a missing number"), std::string::npos) << m;
}

TEST_F(Interp, MixedTypesLogAndAnswerFalse) {
  HookLines hook;
  // One run in each mode, because the two comparison routines log under their own names. A false
  // answer alone would look like an ordinary unequal comparison.
  EXPECT_FALSE(Truth(Node(SQL_CEQ, {Num(1), Str("a")}), false));
  EXPECT_FALSE(Truth(Node(SQL_CEQ, {Num(1), Str("a")}), true));
  std::string all;
  for (const auto& t : hook.Texts()) all += t + "\n";
  EXPECT_NE(all.find("cmp_val_zul: incompatible compares."), std::string::npos) << all;
  EXPECT_NE(all.find("cmp_val_ansi: incompatible compares."), std::string::npos) << all;
}

// ---------------------------------------------------------------- values

TEST_F(Interp, Arithmetic) {
  struct Case {
    const char* what;
    std::function<SQLOP*()> tree;
    double want;
  };
  // Division and subtraction group from the left: 12 / 4 / 3 is 3 / 3 = 1. Powers group from the
  // right: 2 ** 3 ** 2 is 2 ** 9 = 512, not 64. Adding turns .A into a plain ".", while negation
  // keeps it. MAX passes over a missing value and MIN returns it. A comparison yields the number
  // 1, so (1 < 2) + 1 is 2.
  const std::vector<Case> cases = {
      {"1 + .", [&] { return Node(SQL_AADD, {Num(1), Col(0, Miss('.'))}); }, Miss('.')},
      {"1 + .A", [&] { return Node(SQL_AADD, {Num(1), Num(Miss('A'))}); }, Miss('.')},
      {"-(.A)", [&] { return Node(SQL_ANEG, {Num(Miss('A'))}); }, Miss('A')},
      {"-(3)", [&] { return Node(SQL_ANEG, {Num(3)}); }, -3},
      {"1 / 0", [&] { return Node(SQL_ADIV, {Num(1), Num(0)}); }, Miss('.')},
      {"12 / 4 / 3", [&] { return Node(SQL_ADIV, {Num(12), Num(4), Num(3)}); }, 1},
      {"10 - 4 - 3", [&] { return Node(SQL_ASUB, {Num(10), Num(4), Num(3)}); }, 3},
      {"2 * 3 * 4", [&] { return Node(SQL_AMUL, {Num(2), Num(3), Num(4)}); }, 24},
      {"2 ** 3 ** 2", [&] { return Node(SQL_APOW, {Num(2), Num(3), Num(2)}); }, 512},
      {"2 ** .", [&] { return Node(SQL_APOW, {Num(2), Num(Miss('.'))}); }, Miss('.')},
      {"(-8) ** 0.5", [&] { return Node(SQL_APOW, {Num(-8), Num(0.5)}); }, Miss('.')},
      {"MAX(., 1)", [&] { return Node(SQL_MAX, {Num(Miss('.')), Num(1)}); }, 1},
      {"MIN(., 1)", [&] { return Node(SQL_MIN, {Num(Miss('.')), Num(1)}); }, Miss('.')},
      {"(1 < 2) + 1", [&] { return Node(SQL_AADD, {Node(SQL_CLT, {Num(1), Num(2)}), Num(1)}); }, 2},
      {"5 BETWEEN 1 AND 9 as a number",
       [&] { return Node(SQL_BETW, {Num(5), Num(1), Num(9)}); }, 1},
  };
  for (const Case& c : cases) {
    // The return code tells only truth, and 1 / 0 is rightly false, so the checks look at the
    // value left on the stack.
    Eval(c.tree());
    ASSERT_EQ(Top().type, 1) << c.what;
    EXPECT_EQ(Bits(Top().u.nbr), Bits(c.want)) << c.what << ": " << Top().u.nbr;
  }
}

TEST_F(Interp, ConcatenationKeepsBlanksAndStopsAtTheNodeLength) {
  SQLOP* conc = Node(SQL_CONC, {Str("ab "), Str("c")});
  // A positive node type is the greatest length of the character result. The 4 characters fit in
  // 10, and the blank ending the first operand is kept.
  conc->type = 10;
  Eval(conc);
  ASSERT_EQ(Top().type, 2);
  EXPECT_EQ(std::string(Top().u.c.data, Top().u.c.curlen), "ab c");
  SQLOP* cut = Node(SQL_CONC, {Str("ab "), Str("cdef")});
  // The operands make 7 characters, "ab cdef", of which the first 5 remain.
  cut->type = 5;
  Eval(cut);
  EXPECT_EQ(std::string(Top().u.c.data, Top().u.c.curlen), "ab cd");
}

TEST_F(Interp, CoalesceCaseAndShortCircuits) {
  Eval(Node(SQL_FCOA, {Num(Miss('.')), Col(0, Miss('.')), Num(3)}));
  EXPECT_EQ(Top().u.nbr, 3);
  // With both operands missing the answer is .A, the second operand, and not a plain ".".
  Eval(Node(SQL_FCOA, {Num(Miss('.')), Num(Miss('A'))}));
  EXPECT_EQ(Bits(Top().u.nbr), Bits(Miss('A')));
  // CASE x WHEN 1 THEN 10 WHEN 2 THEN 20 END, x = 2, and with no match.
  auto when = [&](double v, double r) { return Node(SQL_WHEN, {Num(v), Num(r)}); };
  SQLOP* c = Node(SQL_CASE, {Col(0, 2), when(1, 10), when(2, 20)});
  // The type -8 makes the result numeric, while a positive type makes it character. The node's
  // type decides what a CASE without a match gives: "." for a number, as in the next case, and an
  // empty string for characters, as in the one after.
  c->type = -8;
  Eval(c);
  EXPECT_EQ(Top().u.nbr, 20);
  SQLOP* none = Node(SQL_CASE, {Col(8, 7), when(1, 10)});
  none->type = -8;
  Eval(none);
  EXPECT_EQ(Bits(Top().u.nbr), Bits(Miss('.')));
  SQLOP* chr = Node(SQL_CASE, {Col(16, 7), Node(SQL_WHEN, {Num(1), Str("x")})});
  chr->type = 1;
  Eval(chr);
  EXPECT_EQ(Top().type, 2);
  EXPECT_EQ(Top().u.c.curlen, 0);
  // CASE WHEN 0 THEN 1 ELSE 5 END: the ELSE has no condition (child 0 empty).
  SQLOP* els = Node(SQL_WHEN, {});
  sqlset(gcb, els, 1, Num(5));
  // Child 0 stays empty because this CASE has no operand, so a WHEN holds a condition instead of a
  // value to match. The condition 0 is false, which leads on to the ELSE.
  SQLOP* c2 = sqlaloc(gcb, SQL_CASE);
  sqlset(gcb, c2, 1, Node(SQL_WHEN, {Num(0), Num(1)}));
  sqlset(gcb, c2, 2, els);
  c2->type = -8;
  Eval(c2);
  EXPECT_EQ(Top().u.nbr, 5);
  // An operand "." matches WHEN . only in the default mode.
  for (bool ansi : {false, true}) {
    gcb->opt.ansimiss = ansi;
    SQLOP* m = Node(SQL_CASE, {Num(Miss('.')), when(Miss('.'), 1)});
    m->type = -8;
    Eval(m);
    EXPECT_EQ(Bits(Top().u.nbr), Bits(ansi ? Miss('.') : 1.0)) << ansi;
  }
  // 1 OR (operator 360) and 0 AND (operator 360): the bad operand is never
  // reached.
  EXPECT_TRUE(Truth(Node(SQL_LOR, {Num(1), Node(SQL_TIN, {Num(1)})}), false));
  EXPECT_FALSE(Truth(Node(SQL_LAND, {Num(0), Node(SQL_TIN, {Num(1)})}), false));
  // A character value that is not blank counts as true, so 0 OR 'x' holds and with it the whole
  // AND.
  EXPECT_TRUE(Truth(Node(SQL_LAND, {Num(1), Num(2), Node(SQL_LOR, {Num(0), Str("x")})}), false));
}

TEST_F(Interp, PredicatesOnCharacters) {
  EXPECT_TRUE(Truth(Node(SQL_CONT, {Str("abcdef"), Str("cd")}), false));
  EXPECT_FALSE(Truth(Node(SQL_CONT, {Str("abcdef"), Str("x")}), false));
  EXPECT_TRUE(Truth(Node(SQL_NCON, {Str("abcdef"), Str("x")}), false));
  EXPECT_TRUE(Truth(Node(SQL_ISNL, {Str("   ")}), false));
  EXPECT_TRUE(Truth(Node(SQL_ISNL, {Num(Miss('B'))}), true));
  // A partly missing row is neither missing nor not missing: (., 1) fails the first test and (2,
  // .) fails the second.
  EXPECT_FALSE(Truth(Node(SQL_ISNL, {Node(SQL_CMPS, {Num(Miss('.')), Num(1)})}), false));
  EXPECT_FALSE(Truth(Node(SQL_NTNL, {Node(SQL_CMPS, {Num(2), Num(Miss('.'))})}), false));
  EXPECT_TRUE(Truth(Node(SQL_NTNL, {Node(SQL_CMPS, {Num(2), Str("a")})}), false));
  // Robert and Rupert share the Soundex code R163; Smith has S530.
  EXPECT_TRUE(Truth(Node(SQL_SDX, {Str("Robert"), Str("Rupert")}), false));
  EXPECT_TRUE(Truth(Node(SQL_NSDX, {Str("Robert"), Str("Smith")}), false));
}

// ---------------------------------------------------------------- IN

TEST_F(Interp, InListRangesAtTheirBounds) {
  struct Case {
    int kind;
    double v;
    bool in;
  };
  // The range runs from 3 to 5. RANB includes both ends, RANL only the low one, RANH only the high
  // one and RANN neither.
  const std::vector<Case> cases = {
      {SQL_RANB, 3, true},  {SQL_RANB, 5, true},  {SQL_RANB, 4, true},  {SQL_RANB, 6, false},
      {SQL_RANL, 3, true},  {SQL_RANL, 5, false}, {SQL_RANH, 3, false}, {SQL_RANH, 5, true},
      {SQL_RANN, 3, false}, {SQL_RANN, 5, false}, {SQL_RANN, 4, true},  {SQL_RANB, 2.99, false},
  };
  for (const Case& c : cases) {
    // The literal 9 comes first and matches none of the values, so the search has to go on to the
    // range behind it.
    SQLOP* set = Node(SQL_SET, {Num(9), Node(c.kind, {Num(3), Num(5)})});
    EXPECT_EQ(Truth(Node(SQL_IN, {Col(0, c.v), set}), false), c.in) << c.kind << " " << c.v;
    // The same range is checked through NOT IN, alone in its list and with a literal instead of a
    // column as the value sought.
    SQLOP* set2 = Node(SQL_SET, {Node(c.kind, {Num(3), Num(5)})});
    EXPECT_EQ(Truth(Node(SQL_NIN, {Num(c.v), set2}), false), !c.in) << c.kind << " " << c.v;
  }
  // Character ranges and literals, blank padded.
  const char* lo = "b";
  // Blank padding applies at the bounds too: "b  " counts as the low bound 'b', and "d " as the
  // high bound 'd', which RANN leaves out.
  for (auto [v, kind, in] : std::vector<std::tuple<const char*, int, bool>>{
           {"b  ", SQL_RANB, true}, {"b", SQL_RANL, true}, {"b", SQL_RANH, false},
           {"d", SQL_RANH, true},   {"d ", SQL_RANN, false}, {"c", SQL_RANN, true}}) {
    SQLOP* set = Node(SQL_SET, {Str("zz"), Node(kind, {Str(lo), Str("d")})});
    EXPECT_EQ(Truth(Node(SQL_IN, {Str(v), set}), false), in) << v << " " << kind;
  }
  EXPECT_TRUE(Truth(Node(SQL_IN, {Str("zz  "), Node(SQL_SET, {Str("a"), Str("zz")})}), false));
  // A missing value is found only by "." in the default mode.
  EXPECT_TRUE(Truth(Node(SQL_IN, {Num(Miss('.')), Node(SQL_SET, {Num(Miss('.'))})}), false));
  EXPECT_FALSE(Truth(Node(SQL_IN, {Num(Miss('.')), Node(SQL_SET, {Num(Miss('.'))})}), true));
}

TEST_F(Interp, BadOperatorsAndListsEndTheEvaluation) {
  HookLines hook;
  // A range with a numeric and a character bound cannot be compared with any one value, so it must
  // fail the evaluation instead of counting as no match.
  SQLOP* mixed = Node(SQL_SET, {Node(SQL_RANB, {Num(1), Str("x")})});
  EXPECT_EQ(Eval(Node(SQL_IN, {Num(1), mixed})), -1);
  EXPECT_EQ(Eval(Node(SQL_CTEQ, {Num(1), Num(1)})), -1);
  EXPECT_EQ(Eval(Node(SQL_APOS, {Num(1)})), -1);
  EXPECT_EQ(Eval(Node(SQL_LTON, {Num(1)})), -1);
  // An unknown leaf leaves "." and fails rather than an undefined entry.
  Top().type = 2;
  EXPECT_EQ(Eval(Node(SQL_AADD, {Num(1), Leaf(SQL_NAME)})), -1);
  std::string all;
  for (const auto& t : hook.Texts()) all += t + "\n";
  // The evaluations above all give the same -1; only the logged texts tell their causes apart.
  for (const char* want : {"element of code 360", "IN list could not", "code 270", "code 286", "code 340",
                           "leaf of code 1"})
    EXPECT_NE(all.find(want), std::string::npos) << want << "\n" << all;
}

// ---------------------------------------------------------------- stack

TEST_F(Interp, DeepExpressionGrowsTheStackKeepingValues) {
  // (1, 2, ..., 20) = (1, 2, ..., 20) needs 40 entries at once.
  SQLOP* a = sqlaloc(gcb, SQL_CMPS);
  SQLOP* b = sqlaloc(gcb, SQL_CMPS);
  for (int i = 1; i <= 20; ++i) {
    // Index -1 appends a child. One row is made of literals and the other of columns, so the
    // columns can be changed later through the row buffer.
    sqlset(gcb, a, -1, Num(i));
    sqlset(gcb, b, -1, Col(8 * (i - 1), i));
  }
  EXPECT_TRUE(Truth(Node(SQL_CEQ, {a, b}), false));
  EXPECT_GE(gcb->val_len, 40);
  // The last element differs: every earlier pair must have kept its value.
  double v = 21;
  // Offset 152 holds the twentieth column, which goes from 20 to 21 without a new tree. The first
  // row is then less only if the 19 pairs before compare equal and 20 < 21 decides.
  memcpy(row + 8 * 19, &v, sizeof v);
  EXPECT_TRUE(Truth(Node(SQL_CLT, {a, b}), false));
  // 40 operands summed.
  SQLOP* sum = sqlaloc(gcb, SQL_AADD);
  for (int i = 1; i <= 40; ++i) sqlset(gcb, sum, -1, Num(i));
  Eval(sum);
  // The sum of 1 to 40 is 40 * 41 / 2 = 820, so an operand lost while the stack grew would show.
  EXPECT_EQ(Top().u.nbr, 820);
}

// ---------------------------------------------------------------- calls

TEST_F(Interp, InputAndPutCallsStayInTheResultBuffer) {
  // INPUT('abc', $20.) into a result of 4 bytes: the informat (handle 0 is
  // refused, status 1) writes blanks over the result buffer, not 20 bytes.
  std::vector<char> out(4, 'x');
  SQLSYM& f = syms[nsym++];
  f.type = 2;
  memcpy(f.name, "INPUT", 5);
  f.namelen = 5;
  X_STRING res{4, 4, out.data()};
  f.u.func.res = &res;
  f.u.func.xftype = 32;
  // The children are the function's symbol, its argument and the format. Each call builds a new
  // tree on the same symbol, whose message mark thus outlives the first tree and keeps the second
  // run from logging again.
  auto call = [&] {
    SQLOP* fs = Leaf(SQL_SYM);
    fs->u.symleaf.sym = &f;
    SQLOP* fmt = Leaf(SQL_FMT);
    // The width of 20 is larger than the 4 bytes of the result, so a write that followed the width
    // would run past the buffer.
    fmt->u.fmt.wid = 20;
    return Node(SQL_FLST, {fs, Str("abc"), fmt});
  };
  HookLines hook;
  EXPECT_EQ(Eval(call()), 2);  // blanks are false
  EXPECT_EQ(Top().type, 2);
  EXPECT_EQ(std::string(Top().u.c.data, Top().u.c.curlen), "    ");
  EXPECT_EQ(Eval(call()), 2);
  int reported = 0;
  for (const auto& t : hook.Texts()) reported += t.find("Function INPUT") != std::string::npos;
  EXPECT_EQ(reported, 1);  // once per function symbol
  EXPECT_EQ(f.u.func.message, 1);

  // PUT(3.14159, 6.2) with the default numeric format.
  std::vector<char> put(6, 'x');
  SQLSYM& g = syms[nsym++];
  g.type = 2;
  X_STRING pres{6, 6, put.data()};
  g.u.func.res = &pres;
  g.u.func.xftype = 4;
  SQLOP* gs = Leaf(SQL_SYM);
  gs->u.symleaf.sym = &g;
  SQLOP* fmt = Leaf(SQL_FMT);
  fmt->u.fmt.wid = 6;
  fmt->u.fmt.ndec = 2;
  // In 6 places with 2 decimals, 3.14159 becomes two blanks and 3.14. Comparing inside the tree
  // also shows that a function's result can serve as an operand.
  EXPECT_EQ(Eval(Node(SQL_CEQ, {Node(SQL_FLST, {gs, Num(3.14159), fmt}), Str("  3.14")})), 0)
      << std::string(put.data(), put.size());
}

// ---------------------------------------------------------------- subquery

class Subquery : public Interp {
 protected:
  // Here sub plays the step that runs the subquery. Its columns come from source 0, its own
  // buffer, so they cannot be confused with the outer row in source 1.
  void SetUp() override {
    Interp::SetUp();
    memset(&sub, 0, sizeof sub);
    sub.gcb = gcb;
    sub.source[0] = subrow;
  }
  // A SUBC node of `n` numeric columns holding 1, 2, ...
  SQLOP* Subc(int n) {
    // The single sub is shared, so a test can have one subquery at a time, and a new call replaces
    // the columns of the last. The buffer of 256 bytes holds at most 32 columns.
    SQLOP* s = Node(SQL_SUBC, {Leaf(SQL_NULL)});
    s->nodeinfo = &sub;
    sub.xsym = static_cast<SQXSYM*>(sqlmem(gcb, n * (int64_t)sizeof(SQXSYM), 0));
    sub.xsymn = n;
    for (int i = 0; i < n; ++i) {
      // The location is the same for all columns; what tells them apart is buf_off, 0, 8, 16 and
      // so on.
      sub.xsym[i].l = SQLOC{0, 0, 8, 1};
      sub.xsym[i].buf_off = 8 * i;
      double d = i + 1;
      memcpy(subrow + 8 * i, &d, sizeof d);
    }
    return s;
  }
  // Evaluates `t` whose SUBC hangs under `parent`; checks the stop.
  void Start(SQLOP* t, SQLOP* parent, SQLOP* subc) {
    // Must be the node directly above the SUBC, not the root: in 4 < (SELECT 1) + 5 it is the
    // addition.
    sub.svparent = parent;
    ASSERT_EQ(Eval(t), 3);
    EXPECT_EQ(step.svop, subc);
    EXPECT_EQ(step.interp, 1);
    EXPECT_EQ(sub.interp, 1);
    // The evaluation keeps its half-used stack in the step and leaves none in gcb, so the
    // subquery's own expressions cannot overwrite the values waiting there.
    EXPECT_EQ(gcb->valstack, nullptr);
    // The frame pushed last runs first, so the subquery's frame lies on top and the step's own
    // frame, which resumes the expression, lies below it.
    auto* f = static_cast<SQXSTACK*>(gcb->stack);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->op, subc);
    EXPECT_EQ(f->action, SQX_SUB_X);
    ASSERT_NE(f->next, nullptr);
    EXPECT_EQ(f->next->op, step.step);
    EXPECT_EQ(f->next->action, SQX_SUBQR);
    // No dispatcher runs here. The frames are dropped, and the test resumes the expression itself
    // by calling sqxexic.
    gcb->stack = nullptr;
    // The subquery step runs on a stack of its own.
    gcb->valstack = sqlmem(gcb, 10 * (int64_t)sizeof(VALSTACK), 0);
    gcb->val_len = 10;
  }
  SQSTEP sub;
  char subrow[256];
};

TEST_F(Subquery, StopsAndResumesAtTheSameNode) {
  // 4 < (SELECT 1) + 5, then x = (SELECT 1).
  SQLOP* subc = Subc(1);
  SQLOP* add = Node(SQL_AADD, {subc, Num(5)});
  SQLOP* t = Node(SQL_CLT, {Num(4), add});
  // Set by hand, as no subquery step runs: one row was found, and its value waits in subrow.
  sub.nobs = 1;
  Start(t, add, subc);
  // Only the 4 was on the stack at the stop. Resuming adds the subquery's 1, then 1 + 5 gives 6
  // and 4 < 6 is true.
  EXPECT_EQ(step.svstkl, 1);
  EXPECT_EQ(sqxexic(&step), 0);
  EXPECT_EQ(Top().u.nbr, 1.0);
  // The saved stack is back in gcb, in place of the one Start made for the subquery.
  EXPECT_EQ(static_cast<VALSTACK*>(gcb->valstack), step.svstk);
}

// Traced, the stop tells its depth and each value the subquery gives is
// shown as it is pushed on resuming.
TEST_F(Subquery, TheTraceShowsTheStopAndTheValuesPushed) {
  SQLOP* subc = Subc(2);
  SQLOP* t = Node(SQL_CEQ, {Node(SQL_CMPS, {Num(1), Num(2)}), subc});
  sub.nobs = 1;
  HookLines hook;
  // Tracing stays on until after the resumption, because the pushed values are logged there and
  // not at the stop.
  gcb->opt.dbg = SQL_DBG_EXPR;
  Start(t, t, subc);
  EXPECT_EQ(sqxexic(&step), 0);
  gcb->opt.dbg = 0;
  std::string all;
  for (const auto& l : hook.Texts()) all += l + "\n";
  const size_t stop = all.find("The expression stops at a subquery at stack depth 2.");
  ASSERT_NE(stop, std::string::npos) << all;
  const size_t first = all.find("Value pushed on resuming after the subquery:", stop);
  ASSERT_NE(first, std::string::npos) << all;
  const size_t second = all.find("Value pushed on resuming after the subquery:", first + 1);
  ASSERT_NE(second, std::string::npos) << all;
  EXPECT_NE(all.find("the number 2", second), std::string::npos) << all;
}

// No row is not the same as a missing value: in the default mode 1 > . would be true, but with no
// row the result must be missing for all the operators, <> included.
TEST_F(Subquery, NoRowMakesEveryComparisonFalse) {
  for (int code = SQL_CEQ; code <= SQL_CGE; ++code) {
    SQLOP* subc = Subc(1);
    SQLOP* t = Node(code, {Num(1), subc});
    sub.nobs = 0;
    Start(t, t, subc);
    EXPECT_EQ(sqxexic(&step), 2) << code;
    EXPECT_EQ(Bits(Top().u.nbr), Bits(Miss('.'))) << code;
  }
  // Inside an OR the missing comparison lets the other operand decide.
  SQLOP* subc = Subc(1);
  SQLOP* cmp = Node(SQL_CNE, {Col(0, 1), subc});
  SQLOP* t = Node(SQL_LOR, {cmp, Node(SQL_CEQ, {Num(2), Num(2)})});
  sub.nobs = 0;
  // The subquery hangs under the comparison, so that node is the parent given here, while the
  // whole OR is evaluated.
  Start(t, cmp, subc);
  EXPECT_EQ(sqxexic(&step), 0);
}

TEST_F(Subquery, ManyColumnsOnResumeGrowTheStack) {
  // (1, ..., 12) = (SELECT 12 columns): 12 entries at the stop, 12 more on
  // resumption, past the saved stack's 20.
  SQLOP* subc = Subc(12);
  SQLOP* row = sqlaloc(gcb, SQL_CMPS);
  // The literals 1 to 12 equal the subquery's columns, so the final answer is true only if the 12
  // saved values survive the growth from 20 entries to the 24 needed.
  for (int i = 1; i <= 12; ++i) sqlset(gcb, row, -1, Num(i));
  SQLOP* t = Node(SQL_CEQ, {row, subc});
  sub.nobs = 1;
  Start(t, t, subc);
  EXPECT_EQ(step.svstkl, 12);
  EXPECT_EQ(step.svstkn, 20);
  EXPECT_EQ(sqxexic(&step), 0);
  EXPECT_GE(gcb->val_len, 24);
}

}  // namespace
