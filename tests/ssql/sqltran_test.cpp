// The WHERE normaliser, the comparison algebra over value sets and the
// semantic pre-pass, on trees built by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "hs.h"
#include "sqlgcb.h"
#include "sqltest.h"
#include "sqltran.h"
#include "sqxstr.h"
#include "tkbits.h"
#include "tksqlite.h"

namespace sqltran_test {

using testkit::BitsOf;
using testkit::DoubleOf;

// ------------------------------------------------------------ tree building

SQL_GCB* G = nullptr;  // the block of the running test

// A missing value: '_' for ._, '.' for ., 'A' to 'Z' for .A to .Z.
double Miss(char k) {
  const int kind = k == '_' ? 1 : k == '.' ? 2 : 3 + (k - 'A');
  return DoubleOf(0xFFFF000000000000ull | ((uint64_t)(uint8_t)(int8_t)-kind << 40));
}

bool IsMiss(double d) { return (BitsOf(d) >> 48) == 0xFFFF; }

SQLOP* Name(const char* name, int leng = 8, int type = -8) {
  SQLOP* t = sqlaloc(G, SQL_NAME);
  t->u.vleaf.namelen = (int16_t)strlen(name);
  memcpy(t->u.vleaf.name, name, strlen(name));
  t->u.vleaf.leng = (int16_t)leng;
  t->type = (int16_t)type;
  return t;
}
SQLOP* X() { return Name("x"); }
SQLOP* Y() { return Name("y"); }
// A character column of 3 bytes.
SQLOP* Col() { return Name("c", 3, 3); }

SQLOP* L(double v) {
  SQLOP* t = sqlaloc(G, SQL_LITN);
  t->type = -8;
  t->u.nleaf.nbr = v;
  return t;
}

SQLOP* C(const std::string& s) {
  SQLOP* t = sqlaloc(G, SQL_LITC);
  t->type = (int16_t)s.size();
  t->u.cleaf.leng = (int32_t)s.size();
  memcpy(t->u.cleaf.string, s.data(), s.size());
  t->u.cleaf.c = t->u.cleaf.string;
  return t;
}

SQLOP* Op(int code, std::initializer_list<SQLOP*> kids) {
  SQLOP* t = sqlaloc(G, code);
  for (SQLOP* k : kids) sqlset(G, t, -1, k);
  return t;
}
SQLOP* Set(std::initializer_list<SQLOP*> kids) { return Op(SQL_SET, kids); }
SQLOP* Rng(int code, double lo, double hi) { return Op(code, {L(lo), L(hi)}); }

// The alphabet of the cut-text tests (below, at and above the blank) and
// every value of the 3-byte column over it.
const char kAbc[] = "\t !ab";
std::vector<std::string> AllValues() {
  std::vector<std::string> values;
  for (char p : std::string(kAbc))
    for (char q : std::string(kAbc))
      for (char r : std::string(kAbc)) values.push_back(std::string{p, q, r});
  return values;
}

// ------------------------------------------------------------ tree as text

std::string Lit(const SQLOP* t) {
  if (t->code == SQL_LITC) {
    std::string s = "'";
    for (int i = 0; i < t->u.cleaf.leng; i++) s += t->u.cleaf.c[i] == '\t' ? std::string("\\t") : std::string(1, t->u.cleaf.c[i]);
    return s + "'";
  }
  const double d = t->u.nleaf.nbr;
  if (IsMiss(d)) {
    const int kind = -(int)(int8_t)((BitsOf(d) >> 40) & 0xFF);
    return kind == 1 ? "._" : kind == 2 ? "." : std::string(".") + (char)('A' + kind - 3);
  }
  char buf[32];
  snprintf(buf, sizeof buf, "%g", d);
  return buf;
}

SQLOP* Kid(const SQLOP* t, int i) { return sqwget(t, i); }

std::string Show(const SQLOP* t) {
  if (!t) return "null";
  switch (t->code) {
    case SQL_NAME:
      return std::string(t->u.vleaf.name, (size_t)t->u.vleaf.namelen);
    case SQL_LITN:
    case SQL_LITC:
      return Lit(t);
    case SQL_STAR:
      return "*";
    default:
      break;
  }
  static const char* const cmp[] = {"=", "<>", "<", "<=", ">", ">="};
  if (t->code >= SQL_CEQ && t->code <= SQL_CGE && t->u.node.narg == 2)
    return Show(Kid(t, 0)) + cmp[t->code - SQL_CEQ] + Show(Kid(t, 1));
  if (t->code >= SQL_RANB && t->code <= SQL_RANN) {
    const int k = t->code - SQL_RANB;
    return std::string(k >= 2 ? "(" : "[") + Show(Kid(t, 0)) + ".." + Show(Kid(t, 1)) + (k & 1 ? ")" : "]");
  }
  std::string kids;
  for (int i = 0; i < t->u.node.narg; i++) kids += (i ? "," : "") + Show(Kid(t, i));
  if (t->code == SQL_SET) return "{" + kids + "}";
  if ((t->code == SQL_IN || t->code == SQL_NIN) && t->u.node.narg == 2)
    return Show(Kid(t, 0)) + (t->code == SQL_IN ? " IN " : " NIN ") + Show(Kid(t, 1));
  const char* name;
  switch (t->code) {
    case SQL_LAND: name = "AND"; break;
    case SQL_LOR: name = "OR"; break;
    case SQL_LNOT: name = "NOT"; break;
    case SQL_INOT: name = "INOT"; break;
    case SQL_IN: name = "IN"; break;
    case SQL_NIN: name = "NIN"; break;
    case SQL_BETW: name = "BETW"; break;
    case SQL_NBTW: name = "NBTW"; break;
    case SQL_LIKE: name = "LIKE"; break;
    case SQL_NLKE: name = "NLKE"; break;
    case SQL_ANEG: name = "NEG"; break;
    case SQL_FLST: name = "FN"; break;
    case 200: name = "EXST"; break;
    case 201: name = "NEXS"; break;
    case 180: name = "OBJ"; break;
    case 183: name = "INTO"; break;
    default: name = nullptr; break;
  }
  return (name ? std::string(name) : "#" + std::to_string(t->code)) + "(" + kids + ")";
}

// ------------------------------------------------------------- evaluation

// A value: a number (missing values below all numbers) or a text.
struct Val {
  bool num = true;
  double d = 0;
  std::string s;
};

struct Row {
  double x = 0, y = 0;
  std::string c;  // the 3-byte character column
};

// -1, 0, 1: numbers with missing values ordered ._ < . < .A .. .Z < numbers,
// texts blank padded.
int Order(const Val& a, const Val& b) {
  if (!a.num) {
    size_t n = std::max(a.s.size(), b.s.size());
    for (size_t i = 0; i < n; i++) {
      unsigned char p = i < a.s.size() ? a.s[i] : ' ', q = i < b.s.size() ? b.s[i] : ' ';
      if (p != q) return p < q ? -1 : 1;
    }
    return 0;
  }
  auto key = [](double d) { return IsMiss(d) ? -1e300 - (double)(uint8_t)(BitsOf(d) >> 40) * 1e290 : d; };
  const double p = key(a.d), q = key(b.d);
  return p < q ? -1 : p > q ? 1 : 0;
}

bool Truth(const Val& v) {
  if (!v.num) return v.s.find_first_not_of(' ') != std::string::npos;
  return !IsMiss(v.d) && v.d != 0;
}

Val Num(double d) { return Val{true, d, {}}; }
Val Bool(bool b) { return Num(b ? 1 : 0); }

Val Eval(const SQLOP* t, const Row& r);

// Whether v lies in the member m of a set.
bool InMember(const Val& v, const SQLOP* m, const Row& r) {
  if (m->code >= SQL_RANB && m->code <= SQL_RANN) {
    const int bits = m->code - SQL_RANB;  // 2: low end out, 1: high end out
    const int lo = Order(v, Eval(Kid(m, 0), r)), hi = Order(v, Eval(Kid(m, 1), r));
    return (bits & 2 ? lo > 0 : lo >= 0) && (bits & 1 ? hi < 0 : hi <= 0);
  }
  return Order(v, Eval(m, r)) == 0;
}

bool InSet(const Val& v, const SQLOP* s, const Row& r) {
  for (int i = 0; i < s->u.node.narg; i++)
    if (Kid(s, i) && InMember(v, Kid(s, i), r)) return true;
  return false;
}

bool Between(const SQLOP* t, int first, const Row& r) {
  const Val v = Eval(Kid(t, 0), r), p = Eval(Kid(t, first), r), q = Eval(Kid(t, first + 1), r);
  const Val& lo = Order(p, q) <= 0 ? p : q;
  const Val& hi = Order(p, q) <= 0 ? q : p;
  return Order(v, lo) >= 0 && Order(v, hi) <= 0;
}

Val Eval(const SQLOP* t, const Row& r) {
  switch (t->code) {
    case SQL_NAME: {
      const std::string n(t->u.vleaf.name, (size_t)t->u.vleaf.namelen);
      if (n == "c") return Val{false, 0, r.c};
      return Num(n == "x" ? r.x : r.y);
    }
    case SQL_LITN:
      return Num(t->u.nleaf.nbr);
    case SQL_LITC:
      return Val{false, 0, std::string(t->u.cleaf.c, (size_t)t->u.cleaf.leng)};
    case SQL_ANEG: {
      const Val v = Eval(Kid(t, 0), r);
      return IsMiss(v.d) ? v : Num(-v.d);
    }
    case SQL_APOS:
      return Eval(Kid(t, 0), r);
    case SQL_LAND:
      for (int i = 0; i < t->u.node.narg; i++)
        if (Kid(t, i) && !Truth(Eval(Kid(t, i), r))) return Bool(false);
      return Bool(true);
    case SQL_LOR:
      for (int i = 0; i < t->u.node.narg; i++)
        if (Kid(t, i) && Truth(Eval(Kid(t, i), r))) return Bool(true);
      return Bool(false);
    case SQL_LNOT:
      return Bool(!Truth(Eval(Kid(t, 0), r)));
    case SQL_IN:
    case SQL_NIN:
      return Bool(InSet(Eval(Kid(t, 0), r), Kid(t, 1), r) == (t->code == SQL_IN));
    case SQL_BETW:
    case SQL_NBTW:
      return Bool(Between(t, 1, r) == (t->code == SQL_BETW));
    case SQL_INOT: {
      // x NOT P(...): P's operands follow x.
      const SQLOP* p = Kid(t, 1);
      const Val v = Eval(Kid(t, 0), r);
      if (p->code == SQL_IN) return Bool(!InSet(v, Kid(p, 0), r));
      const Val a = Eval(Kid(p, 0), r), b = Eval(Kid(p, 1), r);
      const Val& lo = Order(a, b) <= 0 ? a : b;
      const Val& hi = Order(a, b) <= 0 ? b : a;
      return Bool(!(Order(v, lo) >= 0 && Order(v, hi) <= 0));
    }
    default:
      break;
  }
  const int o = Order(Eval(Kid(t, 0), r), Eval(Kid(t, 1), r));
  switch (t->code) {
    case SQL_CEQ: return Bool(o == 0);
    case SQL_CNE: return Bool(o != 0);
    case SQL_CLT: return Bool(o < 0);
    case SQL_CLE: return Bool(o <= 0);
    case SQL_CGT: return Bool(o > 0);
    case SQL_CGE: return Bool(o >= 0);
    default: ADD_FAILURE() << "no evaluation for " << Show(t); return Bool(false);
  }
}

// ------------------------------------------------------------------ fixture

class Tran : public sqltest::Statement {
 protected:
  void SetUp() override {
    sqltest::Statement::SetUp();
    G = gcb;
  }
  void TearDown() override {
    G = nullptr;
    sqltest::Statement::TearDown();
  }
  // Starts a new statement (frees every node so far).
  void Restart() {
    sqlstt(gcb);
    ASSERT_EQ(sqlsti(gcb), 0);
  }
  static std::string Tr(SQLOP* t) {
    sqltran(G, t, 0);
    return Show(t);
  }
};

// ----------------------------------------------------- combination, tables

struct Case {
  const char* what;
  std::function<SQLOP*()> tree;
  const char* want;
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SQLOP* t = c.tree();
    sqltran(G, t, 0);
    EXPECT_EQ(Show(t), c.want) << c.what;
  }
}

TEST_F(Tran, ComparisonsOfOneColumnCombine) {
  RunCases({
      {"x=1 OR x=2 OR x=3", [] { return Op(SQL_LOR, {Op(SQL_CEQ, {X(), L(1)}), Op(SQL_CEQ, {X(), L(2)}), Op(SQL_CEQ, {X(), L(3)})}); },
       "x IN {1,2,3}"},
      {"x=3 OR x=1 (ordered)", [] { return Op(SQL_LOR, {Op(SQL_CEQ, {X(), L(3)}), Op(SQL_CEQ, {X(), L(1)})}); }, "x IN {1,3}"},
      {"x>1 AND x<=5", [] { return Op(SQL_LAND, {Op(SQL_CGT, {X(), L(1)}), Op(SQL_CLE, {X(), L(5)})}); }, "x IN {(1..5]}"},
      {"x>=1 AND x<5", [] { return Op(SQL_LAND, {Op(SQL_CGE, {X(), L(1)}), Op(SQL_CLT, {X(), L(5)})}); }, "x IN {[1..5)}"},
      {"x>5 AND x<1", [] { return Op(SQL_LAND, {Op(SQL_CGT, {X(), L(5)}), Op(SQL_CLT, {X(), L(1)})}); }, "0"},
      {"x<3 OR x>3", [] { return Op(SQL_LOR, {Op(SQL_CLT, {X(), L(3)}), Op(SQL_CGT, {X(), L(3)})}); }, "x<>3"},
      {"x<=3 OR x>=3", [] { return Op(SQL_LOR, {Op(SQL_CLE, {X(), L(3)}), Op(SQL_CGE, {X(), L(3)})}); }, "1"},
      {"x<1 OR x>5", [] { return Op(SQL_LOR, {Op(SQL_CLT, {X(), L(1)}), Op(SQL_CGT, {X(), L(5)})}); }, "x NIN {[1..5]}"},
      {"x=5 AND x IN (5,6)", [] { return Op(SQL_LAND, {Op(SQL_CEQ, {X(), L(5)}), Op(SQL_IN, {X(), Set({L(5), L(6)})})}); }, "x=5"},
      {"x=5 AND x IN (1,2)", [] { return Op(SQL_LAND, {Op(SQL_CEQ, {X(), L(5)}), Op(SQL_IN, {X(), Set({L(1), L(2)})})}); }, "0"},
      {"x<>1 AND x<>2", [] { return Op(SQL_LAND, {Op(SQL_CNE, {X(), L(1)}), Op(SQL_CNE, {X(), L(2)})}); }, "x NIN {1,2}"},
      {"x<>1 AND x<>2 AND x<>3", [] { return Op(SQL_LAND, {Op(SQL_CNE, {X(), L(1)}), Op(SQL_CNE, {X(), L(2)}), Op(SQL_CNE, {X(), L(3)})}); },
       "x NIN {1,2,3}"},
      {"AND(1, x=2)", [] { return Op(SQL_LAND, {L(1), Op(SQL_CEQ, {X(), L(2)})}); }, "x=2"},
      {"AND(x=2)", [] { return Op(SQL_LAND, {Op(SQL_CEQ, {X(), L(2)})}); }, "x=2"},
      {"x=. OR x<0", [] { return Op(SQL_LOR, {Op(SQL_CEQ, {X(), L(Miss('.'))}), Op(SQL_CLT, {X(), L(0)})}); }, "x<0"},
      {"x=._ OR x=.A OR x=.", [] { return Op(SQL_LOR, {Op(SQL_CEQ, {X(), L(Miss('_'))}), Op(SQL_CEQ, {X(), L(Miss('A'))}), Op(SQL_CEQ, {X(), L(Miss('.'))})}); },
       "x IN {._,.,.A}"},
      {"x>2 AND y<2 AND x>4 (other column untouched)",
       [] { return Op(SQL_LAND, {Op(SQL_CGT, {X(), L(2)}), Op(SQL_CLT, {Y(), L(2)}), Op(SQL_CGT, {X(), L(4)})}); }, "AND(x>4,y<2)"},
  });
}

TEST_F(Tran, FirstPassAndNotPushDown) {
  RunCases({
      {"5 < x", [] { return Op(SQL_CLT, {L(5), X()}); }, "x>5"},
      {"-(-x) > 1", [] { return Op(SQL_CGT, {Op(SQL_ANEG, {Op(SQL_ANEG, {X()})}), L(1)}); }, "x>1"},
      {"x = -(3)", [] { return Op(SQL_CEQ, {X(), Op(SQL_ANEG, {L(3)})}); }, "x=-3"},
      {"x = -(.A) keeps the missing value", [] { return Op(SQL_CEQ, {X(), Op(SQL_ANEG, {L(Miss('A'))})}); }, "x=.A"},
      {"x = +(2)", [] { return Op(SQL_CEQ, {X(), Op(SQL_APOS, {L(2)})}); }, "x=2"},
      {"NOT (x=1 OR y<2)", [] { return Op(SQL_LNOT, {Op(SQL_LOR, {Op(SQL_CEQ, {X(), L(1)}), Op(SQL_CLT, {Y(), L(2)})})}); }, "AND(x<>1,y>=2)"},
      {"NOT (x IN (1,2))", [] { return Op(SQL_LNOT, {Op(SQL_IN, {X(), Set({L(1), L(2)})})}); }, "x NIN {1,2}"},
      {"NOT NOT NOT x<1", [] { return Op(SQL_LNOT, {Op(SQL_LNOT, {Op(SQL_LNOT, {Op(SQL_CLT, {X(), L(1)})})})}); }, "x>=1"},
      {"x NOT IN (2,1)", [] { return Op(SQL_INOT, {X(), Op(SQL_IN, {Set({L(2), L(1)})})}); }, "x NIN {1,2}"},
      {"x BETWEEN 5 AND 5", [] { return Op(SQL_BETW, {X(), L(5), L(5)}); }, "x=5"},
      {"x BETWEEN 9 AND 2", [] { return Op(SQL_BETW, {X(), L(9), L(2)}); }, "x IN {[2..9]}"},
      {"x NOT BETWEEN 2 AND 9", [] { return Op(SQL_NBTW, {X(), L(2), L(9)}); }, "x NIN {[2..9]}"},
      {"x NOT BETWEEN (infix) 3 AND 3", [] { return Op(SQL_INOT, {X(), Op(SQL_BETW, {L(3), L(3)})}); }, "x<>3"},
      {"AND(x>1, AND(y>1, AND(x<4)))", [] { return Op(SQL_LAND, {Op(SQL_CGT, {X(), L(1)}), Op(SQL_LAND, {Op(SQL_CGT, {Y(), L(1)}), Op(SQL_LAND, {Op(SQL_CLT, {X(), L(4)})})})}); },
       "AND(x IN {(1..4)},y>1)"},
  });
}

// Two BETWEENs that share their column and first bound are no duplicates:
// only two-operand nodes are compared as pairs.
TEST_F(Tran, ThreeOperandNodesAreNotTakenForDuplicates) {
  SQLOP* t = Op(SQL_LAND, {Op(SQL_BETW, {X(), L(1), Y()}), Op(SQL_BETW, {X(), L(1), Name("z")})});
  EXPECT_EQ(Tr(t), "AND(BETW(x,1,y),BETW(x,1,z))");
  SQLOP* o = Op(SQL_LOR, {Op(SQL_BETW, {X(), L(1), Y()}), Op(SQL_BETW, {X(), L(1), Name("z")})});
  EXPECT_EQ(Tr(o), "OR(BETW(x,1,y),BETW(x,1,z))");
}

// A list holding an expression is not a value set of the algebra: x = 3 is
// not refuted by x IN (1, y), and a union of such lists is not attempted.
TEST_F(Tran, ListsWithExpressionsAreLeftAlone) {
  SQLOP* t = Op(SQL_LAND, {Op(SQL_CEQ, {X(), L(3)}), Op(SQL_IN, {X(), Set({L(1), Y()})})});
  EXPECT_EQ(Tr(t), "AND(x=3,x IN {1,y})");
  SQLOP* o = Op(SQL_LOR, {Op(SQL_IN, {X(), Set({L(1), Y()})}), Op(SQL_IN, {X(), Set({L(2)})})});
  EXPECT_EQ(Tr(o), "OR(x IN {1,y},x IN {2})");
}

// -------------------------------------------------------- character cutting

TEST_F(Tran, CharacterLiteralsAreCutOrDecidedAgainstTheColumn) {
  RunCases({
      {"c = 'abcd'", [] { return Op(SQL_CEQ, {Col(), C("abcd")}); }, "0"},
      {"c <> 'abcd'", [] { return Op(SQL_CNE, {Col(), C("abcd")}); }, "1"},
      {"c = 'abc  '", [] { return Op(SQL_CEQ, {Col(), C("abc  ")}); }, "c='abc'"},
      {"c < 'abd!'", [] { return Op(SQL_CLT, {Col(), C("abd!")}); }, "c<='abd'"},
      {"c >= 'abc!'", [] { return Op(SQL_CGE, {Col(), C("abc!")}); }, "c>'abc'"},
      {"c <= 'abd!'", [] { return Op(SQL_CLE, {Col(), C("abd!")}); }, "c<='abd'"},
      // Past the column a tab sorts below the blank that pads the column.
      {"c < 'abd\\t'", [] { return Op(SQL_CLT, {Col(), C("abd\t")}); }, "c<'abd'"},
      {"c <= 'abd\\t'", [] { return Op(SQL_CLE, {Col(), C("abd\t")}); }, "c<'abd'"},
      {"c > 'abd\\t'", [] { return Op(SQL_CGT, {Col(), C("abd\t")}); }, "c>='abd'"},
      {"c >= 'abd \\t'", [] { return Op(SQL_CGE, {Col(), C("abd \t")}); }, "c>='abd'"},
      {"c IN ('abcd','ab')", [] { return Op(SQL_IN, {Col(), Set({C("abcd"), C("ab")})}); }, "c IN {'ab'}"},
      {"c IN ('abcd')", [] { return Op(SQL_IN, {Col(), Set({C("abcd")})}); }, "0"},
      {"c NIN ('abcd')", [] { return Op(SQL_NIN, {Col(), Set({C("abcd")})}); }, "1"},
      {"c BETWEEN 'abc!' AND 'abd\\t'", [] { return Op(SQL_BETW, {Col(), C("abc!"), C("abd\t")}); }, "c IN {('abc'..'abd')}"},
      {"c BETWEEN 'abc\\t' AND 'abd!'", [] { return Op(SQL_BETW, {Col(), C("abc\t"), C("abd!")}); }, "c IN {['abc'..'abd']}"},
  });
}

// `before` normalised answers as `before` on every value of the column.
void SameAfterTran(SQLOP* before, const std::vector<std::string>& values) {
  SQLOP* after = sqlcpy(G, before);
  sqltran(G, after, 0);
  for (const std::string& v : values) {
    Row row;
    row.c = v;
    ASSERT_EQ(Truth(Eval(before, row)), Truth(Eval(after, row))) << Show(before) << " became " << Show(after) << " at '" << v << "'";
  }
}

// Comparisons and sets of a 3-byte column with texts of 3 to 5 bytes answer
// alike before and after, on every column value of the same alphabet.
TEST_F(Tran, CutComparisonsKeepTheirAnswers) {
  const std::string abc = kAbc;
  const std::vector<std::string> values = AllValues();
  const auto check = [&](SQLOP* before) { ASSERT_NO_FATAL_FAILURE(SameAfterTran(before, values)); };
  // The range cut to one point ('ab!' excluded at its high end) takes the
  // point 'ab!' in a later cycle, once the NOT above it has gone.
  check(Op(SQL_LOR, {Op(SQL_BETW, {Col(), C("ab!\t\t"), C("ab!\t")}), Op(SQL_LNOT, {Op(SQL_LAND, {Op(SQL_CNE, {Col(), C("ab!")})})})}));
  std::mt19937 rng(113);
  for (int n = 0; n < 600; n++) {
    std::string lit;
    const int len = 3 + (int)(rng() % 3);
    for (int i = 0; i < len; i++) lit += abc[rng() % abc.size()];
    check(Op(SQL_CEQ + (int)(rng() % 6), {Col(), C(lit)}));
    check(Op(rng() % 2 ? SQL_IN : SQL_NIN, {Col(), Set({Op(SQL_RANB + (int)(rng() % 4), {C(lit), C(lit + "b")}), C(lit)})}));
  }
}

// Sets of many members (several blocks of children) tested against the
// character column: members cut to its length, cut away (text past it that
// no value reaches) and ranges with cut ends, spread over every block; the
// set is cleaned once all are seen.
TEST_F(Tran, CutMembersOfALongSetKeepTheirAnswers) {
  const std::string abc = kAbc;
  const std::vector<std::string> values = AllValues();
  std::mt19937 rng(131);
  for (int n = 0; n < 40; n++) {
    SQLOP* set = sqlaloc(G, SQL_SET);
    const int members = 30 + (int)(rng() % 30);
    for (int k = 0; k < members; k++) {
      std::string lit;
      const int len = 2 + (int)(rng() % 4);
      for (int i = 0; i < len; i++) lit += abc[rng() % abc.size()];
      sqlset(G, set, -1, rng() % 3 == 0 ? Op(SQL_RANB + (int)(rng() % 4), {C(lit), C(lit + "b")}) : C(lit));
    }
    ASSERT_NO_FATAL_FAILURE(SameAfterTran(Op(rng() % 2 ? SQL_IN : SQL_NIN, {Col(), set}), values));
  }
}

// ------------------------------------------------------------- value sets

TEST_F(Tran, SetsMergeWhenMembersAreAdded) {
  SQLOP* s = Set({Rng(SQL_RANN, 1, 3)});
  add_to_set(G, s, L(3));
  EXPECT_EQ(Show(s), "{(1..3]}");
  add_to_set(G, s, L(1));
  EXPECT_EQ(Show(s), "{[1..3]}");
  add_to_set(G, s, L(2));
  EXPECT_EQ(Show(s), "{[1..3]}");
  add_to_set(G, s, L(0));
  EXPECT_EQ(Show(s), "{0,[1..3]}");

  SQLOP* t = Set({L(1), Rng(SQL_RANB, 2, 5)});
  add_to_set(G, t, Rng(SQL_RANB, 4, 6));
  EXPECT_EQ(Show(t), "{1,[2..6]}");

  SQLOP* u = Set({Rng(SQL_RANN, 2, 6)});
  add_to_set(G, u, Rng(SQL_RANN, 6, 8));
  EXPECT_EQ(Show(u), "{(2..6),(6..8)}");
  // 6 closes the gap: the three become one.
  add_to_set(G, u, L(6));
  EXPECT_EQ(Show(u), "{(2..8)}");

  SQLOP* v = Set({Rng(SQL_RANB, 1, 2), L(4), Rng(SQL_RANL, 6, 9)});
  add_to_set(G, v, Rng(SQL_RANH, 0, 7));
  EXPECT_EQ(Show(v), "{(0..9)}");

  EXPECT_EQ(Show(union_set(G, Set({L(1), L(3)}), Set({L(2), L(3)}))), "{1,2,3}");
  EXPECT_EQ(Show(union_set(G, Set({L(3), Rng(SQL_RANL, 5, 7)}), Set({L(7), L(4)}))), "{3,4,[5..7]}");
}

// The union of two sets holds what adding their members one by one holds
// (the literals are merged in one sort and the ranges added after them, so
// a set can come out tidier: [0..6] for [0..0],(0..6]), over sets of literals
// and ranges of every kind meeting, touching and covering each other, one-
// point ranges and missing values among them; literals alone come out the
// same member for member.
TEST_F(Tran, AUnionOfSetsHoldsTheirMembersAddedOneByOne) {
  std::mt19937 rng(176);
  const double miss = Miss('.');
  auto value = [&]() { return rng() % 12 == 0 ? miss : (double)(rng() % 9); };
  auto member = [&](bool ranges) -> SQLOP* {
    if (!ranges || rng() % 3) return L(value());
    double lo = value(), hi = value();
    if (IsMiss(hi) || (!IsMiss(lo) && hi < lo)) std::swap(lo, hi);
    return Rng(SQL_RANB + (int)(rng() % 4), lo, hi);
  };
  auto raw = [&](bool ranges) {
    SQLOP* t = Set({});
    for (int i = (int)(rng() % 7); i > 0; i--) sqlset(G, t, -1, member(ranges));
    return t;
  };
  std::vector<SQLOP*> probes = {L(Miss('_')), L(miss), L(Miss('A')), L(9.5)};
  for (int v = 0; v < 18; v++) probes.push_back(L(v / 2.0));
  int ranged = 0;
  for (int n = 0; n < 4000; n++) {
    const bool ranges = n % 4 != 0;
    SQLOP* s = raw(ranges);
    SQLOP* t = raw(ranges);
    SQLOP* want = Set({});
    for (SQLOP* from : {s, t})
      for (int32_t i = 0; i < sqlnarg(from); i++) add_to_set(G, want, sqwget(from, i));
    const std::string before = Show(s) + Show(t);
    SQLOP* got = union_set(G, s, t);
    EXPECT_EQ(Show(s) + Show(t), before) << "the operands are left as they were";
    if (!ranges) {
      ASSERT_EQ(Show(got), Show(want)) << before;
      continue;
    }
    for (SQLOP* p : probes) {
      const int in = in_set(p, s) || in_set(p, t);
      ASSERT_EQ(in_set(p, got), in) << before << " gave " << Show(got) << " at " << Show(p);
      ASSERT_EQ(in_set(p, want), in) << before << " one by one gave " << Show(want) << " at " << Show(p);
    }
    ranged += Show(got).find("..") != std::string::npos;
  }
  EXPECT_GT(ranged, 1000);
}

TEST_F(Tran, SetOrderingRemovesEqualLiterals) {
  SQLOP* s = Set({L(3), L(1), L(3), Rng(SQL_RANB, 5, 6), L(2), L(1)});
  EXPECT_EQ(do_set(s, G), 1);
  EXPECT_EQ(Show(s), "{1,2,3,[5..6]}");
  EXPECT_EQ(do_set(s, G), 0);
}

// Long and short sets of literals of one kind come out as a stable sort
// by the pairwise order (sqlccmp) gives them, the first of equal members
// kept: numbers with missing values of several kinds and repeats, texts
// alike in their first 8 characters and apart after them, texts equal but
// for trailing blanks, texts with bytes below the blank.  A set long enough
// to be copied in its order keeps every text readable, and a second
// ordering leaves it as it is.
TEST_F(Tran, LiteralSetsSortAsThePairwiseOrderSortsThem) {
  const std::vector<std::string> heads = {"abcdefgh", "abcdefg", "abcdefgh ", "abcdefgh\t", "abcdefgh!x", "abcdefghij",
                                          "abcdefgh  ", "", " ", "\t", "abcdefgg~", "abcdefgi"};
  struct {
    const char* what;
    int n;
    bool text;
  } cases[] = {{"a short number list", 40, false}, {"a long number list", 700, false},
               {"a short text list", 40, true}, {"a long text list", 700, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SQLOP*> members;
    for (int i = 0; i < c.n; i++) {
      const int k = (int)((uint64_t)i * 7919u % (uint64_t)c.n);
      if (c.text) {
        std::string t = heads[(size_t)k % heads.size()];
        if (k % 3 == 0) t += std::to_string(k % 17);
        members.push_back(C(t.substr(0, 40)));
      } else {
        const double v = k % 11 == 0 ? Miss("_.AZ"[k % 4]) : (double)(k % 97) - 20;
        members.push_back(L(v));
      }
    }
    // The reference: copies in a stable sort by the pairwise order.
    std::vector<SQLOP*> want;
    for (SQLOP* m : members) want.push_back(sqlcpy(G, m));
    std::stable_sort(want.begin(), want.end(), [](const SQLOP* a, const SQLOP* b) { return sqlccmp(a, b, 2, 0) == 2; });
    std::string wanted;
    for (size_t i = 0; i < want.size(); i++)
      if (i == 0 || sqlccmp(want[i - 1], want[i], 2, 0) != 4) wanted += (wanted.empty() ? "" : ",") + Lit(want[i]);
    SQLOP* s = Op(SQL_SET, {});
    for (SQLOP* m : members) sqlset(G, s, -1, m);
    EXPECT_EQ(do_set(s, G), 1);
    EXPECT_EQ(Show(s), "{" + wanted + "}");
    EXPECT_EQ(do_set(s, G), 0);
    EXPECT_EQ(Show(s), "{" + wanted + "}");
  }
}

TEST_F(Tran, PointsAgainstARange) {
  struct {
    int code;
    double lo, at;  // the range is lo..3
    int want;
    const char* after;
  } cases[] = {
      {SQL_RANB, 1, 0, 1, "[1..3]"}, {SQL_RANB, 1, 1, 2, "[1..3]"}, {SQL_RANB, 1, 2, 2, "[1..3]"}, {SQL_RANB, 1, 3, 2, "[1..3]"},
      {SQL_RANB, 1, 4, 0, "[1..3]"}, {SQL_RANN, 1, 1, 4, "[1..3)"}, {SQL_RANN, 1, 3, 8, "(1..3]"}, {SQL_RANL, 1, 3, 8, "[1..3]"},
      // A range of one point holds it only with both ends in.
      {SQL_RANL, 3, 3, 4, "[3..3]"}, {SQL_RANN, 3, 3, 4, "[3..3]"}, {SQL_RANH, 3, 3, 4, "[3..3]"}, {SQL_RANB, 3, 3, 2, "[3..3]"},
  };
  for (const auto& c : cases) {
    SQLOP* r = Rng(c.code, c.lo, 3);
    EXPECT_EQ(point_in_set(r, L(c.at)), c.want) << Show(r) << " " << c.at;
    EXPECT_EQ(Show(r), c.after);
  }
  EXPECT_EQ(in_range(L(3), Rng(SQL_RANL, 1, 3)), 0);
  EXPECT_EQ(in_range(L(1), Rng(SQL_RANL, 1, 3)), 1);
  EXPECT_EQ(in_set(L(Miss('.')), Set({L(1), Rng(SQL_RANB, Miss('_'), Miss('A'))})), 1);
  EXPECT_EQ(range_code(1), SQL_RANH);
  EXPECT_EQ(range_code(2), SQL_RANL);
  EXPECT_EQ(range_bits(SQL_RANN), 3);
  EXPECT_EQ(range_bits(SQL_SET), 0);
}

// A member that is neither literal nor range breaks the set: the request is
// abandoned with a log line.
TEST_F(Tran, AMemberOfAnotherKindAbandonsTheRequest) {
  HookLines log;
  const int rc = sqltest::UnderAbort([](void*) { add_to_set(G, Set({L(1)}), X()); }, nullptr);
  EXPECT_EQ((uint32_t)rc, 0x8001000bu);
  ASSERT_EQ(log.Texts().size(), 1u);
  EXPECT_EQ(log.Texts()[0], "FATAL WHERE CLAUSE ERROR: add to set code = 1");
}

// ------------------------------------------------------- chained comparison

TEST_F(Tran, ChainedComparisonsSplitIntoPairs) {
  SQLOP* t = Op(SQL_CLT, {Name("a"), Name("b"), Op(SQL_CLE, {Name("c")}), Op(SQL_CGT, {Name("d")})});
  sqwrnge(G, t);
  EXPECT_EQ(Show(t), "AND(a<b,b<=c,c>d)");
}

// ------------------------------------------------------------ the pre-pass

TEST_F(Tran, PrePassFoldsNegationsAndSigns) {
  SQLOP* sub = Op(12, {});  // a subquery leaf stands for the query
  struct {
    const char* what;
    std::function<SQLOP*()> tree;
    const char* want;
  } cases[] = {
      {"NOT EXISTS", [&] { return Op(SQL_LNOT, {Op(200, {Name("q")})}); }, "NEXS(q)"},
      {"NOT NOT EXISTS", [&] { return Op(SQL_LNOT, {Op(SQL_LNOT, {Op(200, {Name("q")})})}); }, "EXST(q)"},
      {"NOT NOT NOT EXISTS", [&] { return Op(SQL_LNOT, {Op(SQL_LNOT, {Op(SQL_LNOT, {Op(200, {Name("q")})})})}); }, "NEXS(q)"},
      {"x NOT IN (1,2)", [&] { return Op(SQL_INOT, {X(), Op(SQL_IN, {Set({L(1), L(2)})})}); }, "x NIN {1,2}"},
      {"NOT (x NOT IN (1,2))", [&] { return Op(SQL_LNOT, {Op(SQL_INOT, {X(), Op(SQL_IN, {Set({L(1), L(2)})})})}); }, "x IN {1,2}"},
      {"NOT (x NIN (1,2))", [&] { return Op(SQL_LNOT, {Op(SQL_NIN, {X(), Set({L(1), L(2)})})}); }, "x IN {1,2}"},
      {"NOT (x LIKE 'a%')", [&] { return Op(SQL_LNOT, {Op(SQL_LIKE, {X(), C("a%")})}); }, "NLKE(x,'a%')"},
      {"x NOT BETWEEN 1 AND 2", [&] { return Op(SQL_INOT, {X(), Op(SQL_BETW, {L(1), L(2)})}); }, "NBTW(x,1,2)"},
      {"NOT (x = 1) stays", [&] { return Op(SQL_LNOT, {Op(SQL_CEQ, {X(), L(1)})}); }, "NOT(x=1)"},
      {"-5", [&] { return Op(SQL_ANEG, {L(5)}); }, "-5"},
      {"-(.) stays missing", [&] { return Op(SQL_ANEG, {L(Miss('.'))}); }, "."},
      {"a < b < c", [&] { return Op(SQL_CLT, {Name("a"), Name("b"), Op(SQL_CLT, {Name("c")})}); }, "AND(a<b,b<c)"},
      {"a < b", [&] { return Op(SQL_CLT, {Name("a"), Name("b")}); }, "a<b"},
  };
  (void)sub;
  for (const auto& c : cases) {
    SQLOP* t = c.tree();
    EXPECT_EQ(sqlrsem(G, t), 0) << c.what;
    EXPECT_EQ(Show(t), c.want) << c.what;
  }
}

TEST_F(Tran, PrePassGivesInsertAStarAndDropsIntoFromViews) {
  SQLOP* ins = Op(607, {Op(150, {Op(180, {})})});
  EXPECT_EQ(sqlrsem(G, ins), 0);
  EXPECT_EQ(Show(ins), "#607(#150(OBJ(*)))");
  SQLOP* listed = Op(607, {Op(150, {Op(180, {X()})})});
  EXPECT_EQ(sqlrsem(G, listed), 0);
  EXPECT_EQ(Show(listed), "#607(#150(OBJ(x)))");

  G->preprc = 0;
  SQLOP* view = Op(95, {Op(150, {Op(180, {X()}), Op(183, {Y()}), Op(SQL_LNOT, {Op(200, {Name("q")})})})});
  {
    HookLines log;
    EXPECT_EQ(sqlrsem(G, view), 0);
    ASSERT_EQ(log.Texts().size(), 1u);
    EXPECT_NE(log.Texts()[0].find("INTO clause of a view definition is ignored"), std::string::npos) << log.Texts()[0];
  }
  EXPECT_EQ(Show(view), "#95(#150(OBJ(x),NEXS(q)))");
  EXPECT_EQ(G->preprc & 1, 1);

  G->preprc = 0;
  SQLOP* query = Op(150, {Op(180, {X()}), Op(183, {Y()})});
  EXPECT_EQ(sqlrsem(G, query), 0);
  EXPECT_EQ(Show(query), "#150(OBJ(x),INTO(y))");
  EXPECT_EQ(G->preprc, 0);
}

// --------------------------------------------------------- random trees

// Values of the property test: numbers and missing values.
std::vector<double> Values(bool missing) {
  std::vector<double> v;
  for (int i = -2; i <= 6; i++) v.push_back(i);
  if (missing)
    for (char k : {'_', '.', 'A', 'Z'}) v.push_back(Miss(k));
  return v;
}

struct Gen {
  std::mt19937 rng;
  std::vector<double> vals;
  int Pick(int n) { return (int)(rng() % (unsigned)n); }
  SQLOP* Lit() {
    const double v = vals[(size_t)Pick((int)vals.size())];
    if (Pick(8) == 0) return Op(SQL_ANEG, {L(IsMiss(v) ? v : -v)});
    return L(v);
  }
  SQLOP* Column() {
    SQLOP* c = Pick(2) ? X() : Y();
    return Pick(10) == 0 ? Op(SQL_ANEG, {Op(SQL_ANEG, {c})}) : c;
  }
  SQLOP* Members() {
    SQLOP* s = Op(SQL_SET, {});
    const int n = 1 + Pick(4);
    for (int i = 0; i < n; i++)
      sqlset(G, s, -1, Pick(4) == 0 ? Range() : Lit());
    return s;
  }
  // A range with its bounds in order (one point at times): the normaliser
  // makes no other.
  SQLOP* Range() {
    SQLOP* lo = Lit();
    SQLOP* hi = Pick(5) == 0 ? sqlcpy(G, lo) : Lit();
    if (Order(Eval(lo, Row{}), Eval(hi, Row{})) > 0) std::swap(lo, hi);
    const int code = SQL_RANB + Pick(4);
    return Op(code, {lo, hi});
  }
  // The choices are drawn before the operands, so that a seed gives the
  // same trees whatever order a compiler evaluates arguments in.
  SQLOP* Pred() {
    const int kind = Pick(9), k = Pick(6);
    switch (kind) {
      case 0:
        return Op(SQL_CEQ + k, {Lit(), Column()});
      case 1:
        return Op(SQL_CEQ + k, {Column(), Column()});
      case 2:
        return Op(k % 2 ? SQL_BETW : SQL_NBTW, {Column(), Lit(), Lit()});
      case 3:
        return Op(k % 2 ? SQL_IN : SQL_NIN, {Column(), Members()});
      case 4:
        return k % 2 ? Op(SQL_INOT, {Column(), Op(SQL_IN, {Members()})}) : Op(SQL_INOT, {Column(), Op(SQL_BETW, {Lit(), Lit()})});
      case 5:
        return L(k % 2);
      default:
        return Op(SQL_CEQ + k, {Column(), Lit()});
    }
  }
  SQLOP* Tree(int depth) {
    if (depth == 0 || Pick(3) == 0) return Pred();
    if (Pick(5) == 0) return Op(SQL_LNOT, {Tree(depth - 1)});
    SQLOP* t = Op(Pick(2) ? SQL_LAND : SQL_LOR, {});
    const int n = 1 + Pick(4);
    for (int i = 0; i < n; i++) sqlset(G, t, -1, Tree(depth - 1));
    return t;
  }
};

// Random trees over two numeric columns with missing values answer alike
// before and after normalising, on every pair of values; none of them runs
// into the cycle cap.
TEST_F(Tran, NormalisingKeepsTheAnswerOfRandomTrees) {
  Gen g{std::mt19937(1130), Values(true)};
  HookLines log;
  for (int n = 0; n < 3000; n++) {
    if (n % 100 == 0) Restart();
    SQLOP* before = g.Tree(4);
    SQLOP* after = sqlcpy(G, before);
    sqltran(G, after, 0);
    for (double x : g.vals)
      for (double y : g.vals) {
        const Row row{x, y, {}};
        if (Truth(Eval(before, row)) != Truth(Eval(after, row))) {
          FAIL() << Show(before) << "\nbecame " << Show(after) << "\nat x=" << Lit(L(x)) << " y=" << Lit(L(y));
        }
      }
  }
  EXPECT_TRUE(log.Texts().empty()) << log.Texts()[0];
}

// The tree as SQLite's SQL (numbers only): the meaning of the system's
// nodes written out.
std::string Sql(const SQLOP* t) {
  switch (t->code) {
    case SQL_NAME:
      return std::string(t->u.vleaf.name, (size_t)t->u.vleaf.namelen);
    case SQL_LITN: {
      char b[32];
      snprintf(b, sizeof b, "%.17g", t->u.nleaf.nbr);
      return b;
    }
    case SQL_ANEG:
      return "(-(" + Sql(Kid(t, 0)) + "))";
    case SQL_LAND:
    case SQL_LOR: {
      std::string s = "(1=1";
      if (t->code == SQL_LOR) s = "(1=0";
      for (int i = 0; i < t->u.node.narg; i++)
        if (Kid(t, i)) s += (t->code == SQL_LAND ? " AND " : " OR ") + std::string("(") + Sql(Kid(t, i)) + " <> 0)";
      return s + ")";
    }
    case SQL_LNOT:
      return "(NOT (" + Sql(Kid(t, 0)) + " <> 0))";
    case SQL_BETW:
    case SQL_NBTW: {
      const std::string x = Sql(Kid(t, 0)), p = Sql(Kid(t, 1)), q = Sql(Kid(t, 2));
      return std::string(t->code == SQL_NBTW ? "(NOT " : "(") + x + " BETWEEN min(" + p + "," + q + ") AND max(" + p + "," + q + "))";
    }
    case SQL_IN:
    case SQL_NIN:
    case SQL_INOT: {
      const bool inot = t->code == SQL_INOT;
      const SQLOP* p = inot ? Kid(t, 1) : t;
      const std::string x = Sql(Kid(t, 0));
      if (inot && p->code == SQL_BETW) {
        const std::string a = Sql(Kid(p, 0)), b = Sql(Kid(p, 1));
        return "(NOT " + x + " BETWEEN min(" + a + "," + b + ") AND max(" + a + "," + b + "))";
      }
      const SQLOP* s = inot ? Kid(p, 0) : Kid(t, 1);
      std::string any = "(1=0";
      for (int i = 0; i < s->u.node.narg; i++) {
        const SQLOP* m = Kid(s, i);
        if (!m) continue;
        if (m->code >= SQL_RANB && m->code <= SQL_RANN) {
          const int k = m->code - SQL_RANB;
          any += " OR (" + x + (k & 2 ? " > " : " >= ") + Sql(Kid(m, 0)) + " AND " + x + (k & 1 ? " < " : " <= ") + Sql(Kid(m, 1)) + ")";
        } else {
          any += " OR " + x + " = " + Sql(m);
        }
      }
      any += ")";
      return t->code == SQL_IN ? any : "(NOT " + any + ")";
    }
    default:
      break;
  }
  static const char* const cmp[] = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
  return "(" + Sql(Kid(t, 0)) + cmp[t->code - SQL_CEQ] + Sql(Kid(t, 1)) + ")";
}

// The same trees without missing values, counted by SQLite over one table
// before and after.
TEST_F(Tran, NormalisedTreesCountAlikeInSqlite) {
  testkit::SqlOracle db;
  db.Exec("CREATE TABLE t(x INTEGER, y INTEGER)");
  std::mt19937 rows(7);
  std::string ins = "INSERT INTO t VALUES ";
  for (int i = 0; i < 300; i++) ins += (i ? ",(" : "(") + std::to_string((int)(rows() % 11) - 3) + "," + std::to_string((int)(rows() % 11) - 3) + ")";
  db.Exec(ins);
  Gen g{std::mt19937(2113), Values(false)};
  for (int n = 0; n < 400; n++) {
    if (n % 100 == 0) Restart();
    SQLOP* before = g.Tree(4);
    const std::string b = Sql(before);
    sqltran(G, before, 0);
    const std::string a = Sql(before);
    const auto count = [&](const std::string& where) {
      return *db.IntSet("SELECT count(*) FROM t WHERE (" + where + ") <> 0").begin();
    };
    ASSERT_EQ(count(b), count(a)) << b << "\nbecame " << a;
  }
}

// --------------------------------------------------------- termination

// The cap ends a normalisation that has not settled, with a log line, and
// leaves a tree that still answers alike.
TEST_F(Tran, TheCycleCapStopsWithALogLine) {
  const int32_t saved = sqltran_maxcycles;
  sqltran_maxcycles = 1;
  SQLOP* before = Op(SQL_LNOT, {Op(SQL_LOR, {Op(SQL_CEQ, {X(), L(1)}), Op(SQL_CEQ, {X(), L(2)})})});
  SQLOP* after = sqlcpy(G, before);
  {
    HookLines log;
    sqltran(G, after, 0);
    ASSERT_EQ(log.Texts().size(), 1u);
    EXPECT_EQ(log.Texts()[0], "WHERE clause normalisation stopped after 1 cycles without settling.");
  }
  sqltran_maxcycles = saved;
  EXPECT_EQ(Show(after), "AND(NOT(x=1),NOT(x=2))");
  for (double x : Values(true)) EXPECT_EQ(Truth(Eval(before, Row{x, 0, {}})), Truth(Eval(after, Row{x, 0, {}})));
  sqltran(G, after, 0);
  EXPECT_EQ(Show(after), "x NIN {1,2}");
}

// Random sets under AND and OR of one column settle well inside the cap.
TEST_F(Tran, RandomSetsSettle) {
  Gen g{std::mt19937(31), Values(true)};
  const int32_t saved = sqltran_maxcycles;
  sqltran_maxcycles = 50;
  HookLines log;
  for (int n = 0; n < 2000; n++) {
    if (n % 200 == 0) Restart();
    SQLOP* t = Op(g.Pick(2) ? SQL_LAND : SQL_LOR, {});
    const int k = 2 + g.Pick(5);
    for (int i = 0; i < k; i++) {
      const int code = g.Pick(3) == 0 ? SQL_CEQ + g.Pick(6) : g.Pick(2) ? SQL_IN : SQL_NIN;
      sqlset(G, t, -1, code == SQL_IN || code == SQL_NIN ? Op(code, {X(), g.Members()}) : Op(code, {X(), g.Lit()}));
    }
    sqltran(G, t, 0);
  }
  sqltran_maxcycles = saved;
  EXPECT_TRUE(log.Texts().empty()) << log.Texts()[0];
}

// In the debug program a non-zero switch shows the tree after the first
// pass and after each later pass that changed it; the pre-pass shows it
// before and after with its debug bit.
TEST_F(Tran, TheDebugProgramTracesThePasses) {
  const int saved = hsdebugbuild;
  hsdebugbuild = 1;
  strcpy(G->opt.details, "$generic");
  std::vector<std::string> lines;
  {
    HookLines log;
    sqltran(G, Op(SQL_LNOT, {Op(SQL_CLT, {L(5), X()})}), 1);
    lines = log.Texts();
  }
  std::vector<std::string> headings;
  for (const std::string& l : lines)
    if (l.find("transformations.") != std::string::npos) headings.push_back(l);
  EXPECT_EQ(headings, (std::vector<std::string>{"Pass 1 transformations.", "Pass 2a transformations."})) << ::testing::PrintToString(lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "-CLE-----"), lines.end()) << ::testing::PrintToString(lines);
  {
    HookLines log;
    sqltran(G, Op(SQL_CLT, {X(), L(1)}), 0);
    EXPECT_TRUE(log.Texts().empty());
  }
  G->opt.dbg |= 0x40;
  {
    HookLines log;
    sqlrsem(G, Op(SQL_ANEG, {L(5)}));
    const std::vector<std::string> t = log.Texts();
    ASSERT_EQ(t.size(), 5u) << ::testing::PrintToString(t);
    EXPECT_NE(t[0].find("before the semantic pre-pass"), std::string::npos) << t[0];
    EXPECT_EQ(t[2], "-ANEG----");
    EXPECT_NE(t[3].find("after the semantic pre-pass"), std::string::npos) << t[3];
    EXPECT_EQ(t[4], "-LITN(-5)");
  }
  hsdebugbuild = saved;
}

// A client expression nested far deeper than any thread stack would take
// by recursion is normalised.
TEST_F(Tran, DeeplyNestedTreesAreWalkedWithoutRecursion) {
  SQLOP* t = Op(SQL_CLT, {X(), L(1)});
  for (int i = 0; i < 200001; i++) t = Op(SQL_LNOT, {t});
  sqltran(G, t, 0);
  EXPECT_EQ(Show(t), "x>=1");
  SQLOP* e = X();
  for (int i = 0; i < 200000; i++) e = Op(SQL_ANEG, {e});
  SQLOP* c = Op(SQL_CGT, {e, L(2)});
  sqltran(G, c, 0);
  EXPECT_EQ(Show(c), "x>2");
  SQLOP* n = Op(SQL_LNOT, {Op(200, {Name("q")})});
  for (int i = 0; i < 100001; i++) n = Op(SQL_LNOT, {n});
  EXPECT_EQ(sqlrsem(G, n), 0);
  EXPECT_EQ(Show(n), "EXST(q)");
}

}  // namespace sqltran_test
