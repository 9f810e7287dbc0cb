// Compiled expressions: the kind walk and its conversions, the emitted
// instruction sequences of the worked predicates, and a differential table
// of expression forms over rows with missing values, blanks, minus zero and
// long strings, each run as generated code and through the interpreter.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "hsnum.h"
#include "sqlds.h"
#include "sqltest.h"
#include "sqxexptest.h"
#include "sqlstr.h"
#include "sqxcg.h"
#include "sqxstr.h"
#include "sqxval.h"
#include "fnc.h"
#include "vg.h"
#include "wg.h"
#include "xf.h"
#include "znum.h"

namespace sqlcgexp_test {

// Doubles are compared by their bits where == is too weak or too strict: it takes 0 and -0 as
// equal, and a NaN is not equal even to itself. The bits also tell one kind of missing value from
// another.
uint64_t Bits(double d) {
  uint64_t b;
  memcpy(&b, &d, sizeof b);
  return b;
}
// The missing value of kind c: '.' is the ordinary one, a letter or '_' a special one.
double Miss(char c) { return zmissv(c); }

// The row every step reads (source 1): numeric a at 0, b at 8, c stored in
// 4 bytes at 16, character s (8 bytes) at 24, long character l (300 bytes)
// at 32; the pattern column p (8 bytes) at 332.
constexpr int kA = 0, kB = 8, kC = 16, kS = 24, kL = 32, kP = 332, kRow = 340;
// The offsets above rest on this length: l starts at 32 and ends at 332, where p starts, and p's 8
// bytes end the row at 340. A change here moves kP and kRow too.
constexpr int kLLen = 300;

// One row before it is stored. Fill cuts the strings to the width of their columns and shortens c
// to 4 bytes, so what an expression reads can differ from what is written here.
struct Row {
  const char* what;
  double a, b, c;
  std::string s, l, p;
};

// Builds expression trees by hand and runs them in steps. The order is Step for each tree,
// Compile, Bind, then for each row Fill and a run with sqxexpr (a predicate) or sqxasgn
// (assignments). A predicate answers 0 for true and 2 for false; a run that stops for a subquery
// answers 3. A node's type is its length in bytes, negative for a number: -8 is a full number, 8 a
// text of 8 bytes.
class Cg : public sqltest::Statement {
 protected:
  void SetUp() override {
    Statement::SetUp();
    memset(row, ' ', sizeof row);
  }
  void TearDown() override {
    // The generated code hangs from gcb, so it is closed before the base class takes the statement
    // down.
    sqxcgcl(gcb);
    Statement::TearDown();
  }

  SQLOP* Str(const std::string& s) {
    SQLOP* n = Leaf(SQL_LITC);
    n->u.cleaf.leng = (int32_t)s.size();
    n->u.cleaf.c = static_cast<char*>(sqlmem(gcb, (int64_t)s.size() + 1, 0));
    memcpy(n->u.cleaf.c, s.data(), s.size());
    // An empty literal keeps leng 0 but gets type 1, so its type never reads as a text of no
    // length.
    n->type = (int16_t)(s.empty() ? 1 : s.size());
    return n;
  }
  // A column at byte `off` of a source: source 1 is the shared row, source 0 the step's own
  // buffer. Type 1 is a number and 2 a text. The place goes into the leaf itself, and the sign of
  // n->type tells the kinds apart, so the 4-byte number c has type -4.
  SQLOP* Col(int source, int off, int type, int leng) {
    auto* s = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
    s->type = (int16_t)type;
    s->leng = (int16_t)leng;
    SQLOP* n = Leaf(SQL_SYM);
    n->u.symleaf.sym = s;
    n->u.symleaf.d = SQLOC{off, (int16_t)source, (int16_t)leng, (int16_t)type};
    n->type = (int16_t)(type == 1 ? -leng : leng);
    return n;
  }
  SQLOP* A() { return Col(1, kA, 1, 8); }
  SQLOP* B() { return Col(1, kB, 1, 8); }
  SQLOP* C() { return Col(1, kC, 1, 4); }
  SQLOP* S() { return Col(1, kS, 2, 8); }
  SQLOP* L() { return Col(1, kL, 2, kLLen); }
  SQLOP* P() { return Col(1, kP, 2, 8); }
  // Sets by hand the result type of a node such as MIN, COALESCE, CASE or a concatenation. It must
  // fit the operands: s || 'x' || s is 8 + 1 + 8 = 17 bytes.
  SQLOP* Typed(SQLOP* n, int type) {
    n->type = (int16_t)type;
    return n;
  }
  // A call of library function `name` (kind 1 numeric, 2 character of
  // `leng` bytes) on the arguments.
  SQLOP* Fn(const char* name, int kind, int leng, std::initializer_list<SQLOP*> args) {
    // The library is asked for the function's code by name, so a misspelt name fails here and not
    // later in a run.
    long code = 0;
    EXPECT_EQ(xfname(name, (int)strlen(name), 'U', nullptr, &code), 0) << name;
    auto* s = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
    s->symtype = SQL_SYM_FUNC;
    s->namelen = (int16_t)strlen(name);
    memcpy(s->name, name, strlen(name));
    s->type = (int16_t)kind;
    s->leng = (int16_t)(kind == 1 ? 8 : leng);
    s->u.func.code = code;
    s->u.func.xftype = kind;
    // A text result needs a buffer that belongs to the call; a number is returned without one.
    if (kind == 2) s->u.func.res = Result(leng);
    SQLOP* head = Leaf(SQL_SYM);
    head->u.symleaf.sym = s;
    SQLOP* f = Node(SQL_FLST, {head});
    // Child 0 of the call is the leaf with the function's symbol, the arguments follow from child
    // 1. FnSym relies on this.
    for (SQLOP* a : args) sqlset(gcb, f, -1, a);
    f->type = (int16_t)(kind == 1 ? -8 : leng);
    sqldsfn(gcb, f);
    return f;
  }
  // A function's character result of `leng` bytes.
  X_STRING* Result(int leng) {
    // Header and text share one block, with data pointing just behind the header, so there is a
    // single piece of memory per result. The lengths are 16-bit, so leng may not exceed 32767.
    auto* res = static_cast<X_STRING*>(sqlmem(gcb, (int64_t)sizeof(X_STRING) + leng + 1, 0));
    res->maxlen = res->curlen = (int16_t)leng;
    res->data = reinterpret_cast<char*>(res + 1);
    return res;
  }
  // PUT or INPUT of `value` with the default format or informat (handle
  // 0) of width wid: kind 4 (PUT numeric), 8, 16 or 32.
  SQLOP* Fmt(int kind, SQLOP* value, int wid, int ndec, int leng) {
    auto* s = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
    s->symtype = SQL_SYM_FUNC;
    memcpy(s->name, kind == 4 || kind == 8 ? "PUT" : "INPUT", kind == 4 || kind == 8 ? 3 : 5);
    s->namelen = kind == 4 || kind == 8 ? 3 : 5;
    s->type = (int16_t)(kind == 16 ? 1 : 2);
    s->u.func.xftype = kind;
    // Kind 16 is the INPUT that gives a number: it has no text buffer and its type is -8. The
    // other three kinds give a text of `leng` bytes.
    if (kind != 16) s->u.func.res = Result(leng);
    SQLOP* head = Leaf(SQL_SYM);
    head->u.symleaf.sym = s;
    SQLOP* fmt = Leaf(SQL_FMT);
    fmt->u.fmt.wid = (int16_t)wid;
    fmt->u.fmt.ndec = (int16_t)ndec;
    // A call of kind 8 consists of head and value only; the other kinds carry the format node as a
    // third child.
    SQLOP* f = kind == 8 ? Node(SQL_FLST, {head, value}) : Node(SQL_FLST, {head, value, fmt});
    f->type = (int16_t)(kind == 16 ? -8 : leng);
    return f;
  }
  static SQLSYM* FnSym(const SQLOP* f) { return sqwget(f, 0)->u.symleaf.sym; }
  SQLOP* Set(std::initializer_list<SQLOP*> items) { return Node(SQL_SET, items); }
  SQLOP* Range(int code, SQLOP* lo, SQLOP* hi) { return Node(code, {lo, hi}); }

  // The parent links and run-time holders the plan's finishing pass makes.
  void Link(SQLOP* t, SQLOP* parent = nullptr) { sqltest::Finish(gcb, t, parent, true); }

  // A filter step whose child `slot` is `expr`, reading the row.
  SQSTEP* Step(SQLOP* expr, int slot, int ownlen = 32) {
    // Every step made here reads the same `row`, so one Fill serves all of them, while source[0]
    // is a zeroed buffer of its own. Slot 2 takes a predicate and slot 6 an assignment list.
    // Targets must fit in `ownlen`; the widest one below, 17 bytes, fits the default of 32.
    SQLOP* op = sqlaloc(gcb, SQL_FIL);
    SQSTEP* u = sqxstep(gcb, op);
    u->source[1] = row;
    u->source[0] = static_cast<char*>(sqlmem(gcb, ownlen, 0));
    memset(u->source[0], 0, ownlen);
    Link(expr);
    sqlset(gcb, op, slot, expr);
    return u;
  }
  // Reads the expression from the step again instead of keeping the pointer given to Step, because
  // compiling may put a new node above the root, as it does with XTOL for a plain column used as a
  // condition.
  static SQLOP* Expr(SQSTEP* u, int slot) { return sqwget(u->step, slot); }
  // An assignment list of one item: target in the step's own buffer.
  SQLOP* Asgn(SQLOP* value, int type, int leng) {
    return Node(SQL_OBJE, {Node(SQL_ASGN, {Col(0, 0, type, leng), value})});
  }
  SQXCG* Code() const { return static_cast<SQXCG*>(gcb->codegen); }
  // Steps that exist now get code where their expressions allow it; steps made afterwards have
  // none and are interpreted. The value stack and its length are set together. A failed ASSERT
  // leaves only this helper and not the test that called it.
  void Compile() {
    ASSERT_EQ(sqlcg(gcb), 0);
    gcb->valstack = sqlmem(gcb, 16 * (int64_t)sizeof(VALSTACK), 0);
    gcb->val_len = 16;
  }
  // Has to run after Compile and before generated code is executed. The tests that look at
  // instructions with Ops do so between the two.
  void Bind() { ASSERT_EQ(sqxcgbd(gcb), 0); }
  void Fill(const Row& r) {
    // The whole row is blanked first, so short strings end in blanks and nothing of the previous
    // row is left behind.
    memset(row, ' ', sizeof row);
    memcpy(row + kA, &r.a, 8);
    memcpy(row + kB, &r.b, 8);
    // c is stored through the truncating conversion because its column has only 4 bytes. a and b
    // are copied whole, so missing values and minus zero keep their exact bits.
    hscftrc(r.c, row + kC, 4);
    memcpy(row + kS, r.s.data(), std::min<size_t>(r.s.size(), 8));
    memcpy(row + kL, r.l.data(), std::min<size_t>(r.l.size(), kLLen));
    memcpy(row + kP, r.p.data(), std::min<size_t>(r.p.size(), 8));
  }

  // The opcodes of routine `thread` (from its start label to its last TERM).
  std::vector<int> Ops(int thread) {
    // Walks the instruction list from its start, p being null at first and again past the end.
    // Routines are counted from 1 by their segment 0 labels. The label that opens the wanted
    // routine is skipped and the next such label ends it, while labels of other segments are
    // branch targets inside the routine and are listed.
    std::vector<int> v;
    PINST* p = nullptr;
    int seen = 0;
    bool in = false;
    for (;;) {
      EXPECT_EQ(vgnexti(Code()->xgp, &p), 0);
      if (!p) break;
      if (p->opcode == LABEL_ && !in) {
        // Routine starts are labels on client slots (segment 0).
        if (wglocseg(p->r) == 0 && ++seen == thread) in = true;
        if (in) continue;
      }
      if (!in) continue;
      if (p->opcode == LABEL_ && wglocseg(p->r) == 0) break;
      v.push_back(p->opcode);
    }
    return v;
  }

  char row[kRow + 16];
};

// ------------------------------------------------------------ kinds

TEST_F(Cg, AnAbandonedWalkLeavesTheTreeAsItWasAndTheStepInterpreted) {
  // (a > 1) + 1 = 2 OR a IS a row value: the CMPS leaf makes the walk fail
  // after the comparison's kind was found; no LTON may be left behind.
  SQLOP* gt = Node(SQL_CGT, {A(), Num(1)});
  // Adding 1 to the result of a comparison would need a conversion of that truth value to a
  // number, so this node shows whether the walk changed anything before it gave up.
  SQLOP* sum = Node(SQL_AADD, {gt, Num(1)});
  SQLOP* eq = Node(SQL_CEQ, {sum, Num(2)});
  SQLOP* bad = Node(SQL_CEQ, {Node(SQL_CMPS, {A(), B()}), Node(SQL_CMPS, {Num(1), Num(2)})});
  SQLOP* pred = Node(SQL_LOR, {eq, bad});
  SQSTEP* u = Step(pred, 2);
  Compile();
  EXPECT_EQ(Expr(u, 2), pred);
  EXPECT_EQ(pred->cg, nullptr);
  EXPECT_EQ(sqwget(sum, 0), gt) << "no conversion inserted";
  Bind();
  // With a = 2 the left side is (2 > 1) + 1 = 2, which is true, and that alone makes the OR true.
  Fill(Row{"", 2, 0, 0, "", "", ""});
  EXPECT_EQ(sqxexpr(u, Expr(u, 2)), 0) << "the interpreter accepts the tree";
}

TEST_F(Cg, ConversionsOfAWalkThatSucceeded) {
  // WHERE a: the root is wrapped in XTOL; (a > b) + 1: LTON; a = (b > c):
  // LTON and the equality compares numbers.
  SQLOP* gt = Node(SQL_CGT, {B(), C()});
  SQLOP* eq = Node(SQL_CEQ, {A(), gt});
  SQSTEP* u1 = Step(A(), 2);
  SQSTEP* u2 = Step(eq, 2);
  // Worked on the row a = 3, b = 2, c = 1 filled below: 3 > 2 is 1, plus 1 gives the 2.0 expected.
  SQLOP* plus = Node(SQL_AADD, {Node(SQL_CGT, {A(), B()}), Num(1)});
  SQSTEP* u3 = Step(Asgn(plus, 1, 8), 6);
  Compile();
  // The root itself was replaced, so it is read through Expr, whereas the LTON nodes below went in
  // under operators whose pointers are still good.
  EXPECT_EQ(Expr(u1, 2)->code, SQL_XTOL);
  EXPECT_NE(Expr(u1, 2)->cg, nullptr);
  EXPECT_EQ(sqwget(eq, 1)->code, SQL_LTON);
  EXPECT_EQ(eq->type, -8);
  EXPECT_EQ(sqwget(plus, 0)->code, SQL_LTON);
  Bind();
  Fill(Row{"", 3, 2, 1, "", "", ""});
  EXPECT_EQ(sqxexpr(u1, Expr(u1, 2)), 0);
  // b > c is 2 > 1, so it counts as 1, and a = 3 is not equal to it.
  EXPECT_EQ(sqxexpr(u2, Expr(u2, 2)), 2) << "3 = 1 is false";
  EXPECT_EQ(sqxasgn(u3, Expr(u3, 6)), 0);
  double got;
  memcpy(&got, u3->source[0], 8);
  EXPECT_EQ(got, 2.0);
  Fill(Row{"", 0, 2, 1, "", "", ""});
  EXPECT_EQ(sqxexpr(u1, Expr(u1, 2)), 2) << "zero is false";
}

TEST_F(Cg, StepsThatNeverCompileAChild) {
  // Made by hand since Step builds only SQL_FIL steps. The condition goes into child 3, where a
  // filter would have it in child 2.
  SQLOP* op = sqlaloc(gcb, SQL_SORT);
  SQSTEP* u = sqxstep(gcb, op);
  u->source[1] = row;
  SQLOP* p3 = Node(SQL_CGT, {A(), Num(1)});
  Link(p3);
  sqlset(gcb, op, 3, p3);
  SQLOP* op2 = sqlaloc(gcb, SQL_FIL);
  SQSTEP* j = sqxstep(gcb, op2);
  j->joinflag = 0x08;
  SQLOP* p2 = Node(SQL_CGT, {A(), Num(1)});
  Link(p2);
  sqlset(gcb, op2, 2, p2);
  SQLOP* apos = Node(SQL_APOS, {A()});
  SQSTEP* k = Step(Node(SQL_CGT, {apos, Num(1)}), 2);
  gcb->opt.ansimiss = 1;
  SQSTEP* m = Step(Node(SQL_CLT, {A(), Num(1)}), 2);
  Compile();
  EXPECT_EQ(p3->cg, nullptr) << "SORT child 3";
  EXPECT_EQ(p2->cg, nullptr) << "joinflag 0x08";
  EXPECT_EQ(Expr(k, 2)->cg, nullptr) << "APOS";
  EXPECT_EQ(Expr(m, 2)->cg, nullptr) << "comparisons under ansimiss";
  Bind();
  Fill(Row{"", Miss('.'), 0, 0, "", "", ""});
  EXPECT_EQ(sqxexpr(m, Expr(m, 2)), 2) << ". < 1 has no answer under ansimiss";
  (void)u;
  (void)j;
}

// ------------------------------------------------------------ sequences

TEST_F(Cg, TheWorkedPredicatesEmitTheirSequences) {
  Step(Node(SQL_LAND, {Node(SQL_CGT, {A(), Num(1)}), Node(SQL_CEQ, {S(), Str("x")})}), 2);
  Step(Node(SQL_LOR, {Node(SQL_CEQ, {A(), Num(1)}), Node(SQL_CEQ, {B(), Num(2)})}), 2);
  Step(Node(SQL_LNOT, {Node(SQL_LOR, {Node(SQL_CEQ, {A(), Num(1)}), Node(SQL_CEQ, {B(), Num(2)})})}),
       2);
  Compile();
  SQSTEP* st[3];
  int i = 0;
  // At most three steps are taken, and the ASSERT after the loop makes sure that all three were
  // there before any is used.
  for (auto* u = static_cast<SQSTEP*>(gcb->steplist); u && i < 3; u = u->next) st[i++] = u;
  ASSERT_EQ(i, 3);
  std::swap(st[0], st[2]);  // the step list is newest first
  // Gives the number of a step's routine as recorded with its code, so the test need not assume in
  // what order the routines were made.
  auto thread = [&](int k) { return static_cast<SQXCG_THREAD*>(Expr(st[k], 2)->cg)->thread; };
  // a > 1 AND b = 'x': a <= 1 to false, b <> 'x' to false, on to true.
  EXPECT_EQ(Ops(thread(0)), (std::vector<int>{ADDR_, BLE_, ADDR_, BNE_, BR_, LABEL_, TERM_, LABEL_, TERM_}));
  // a = 1 OR b = 2: each equality to true; falling off is false.
  EXPECT_EQ(Ops(thread(1)), (std::vector<int>{ADDR_, BEQ_, ADDR_, BEQ_, LABEL_, TERM_, LABEL_, TERM_}));
  // NOT (a = 1 OR b = 2): the same branches to the swapped label, then on
  // to the routine's true label.
  EXPECT_EQ(Ops(thread(2)), (std::vector<int>{ADDR_, BEQ_, ADDR_, BEQ_, BR_, LABEL_, TERM_, LABEL_, TERM_}));
  Bind();
  struct Case {
    double a, b;
    int and_, or_, not_;
  };
  // s holds 'x' in each case, so the AND depends on a alone. For a = 2, b = 2 both AND and OR hold
  // (0) and the negation fails (2); for 1, 3 only the OR holds; for 0, 0 only the negation does.
  for (const Case& c : {Case{2, 2, 0, 0, 2}, Case{1, 3, 2, 0, 2}, Case{0, 0, 2, 2, 0}}) {
    Fill(Row{"", c.a, c.b, 0, "x", "", ""});
    EXPECT_EQ(sqxexpr(st[0], Expr(st[0], 2)), c.and_) << c.a;
    EXPECT_EQ(sqxexpr(st[1], Expr(st[1], 2)), c.or_) << c.a;
    EXPECT_EQ(sqxexpr(st[2], Expr(st[2], 2)), c.not_) << c.a;
  }
}

TEST_F(Cg, InStopsAtTheFirstItemAboveTheValue) {
  SQSTEP* u = Step(Node(SQL_IN, {A(), Set({Num(1), Num(3), Num(5)})}), 2);
  Compile();
  // x = 2: equal 1? below 1? equal 3? below 3 -> false; 5 is never compared.
  const std::vector<int> ops = Ops(1);
  // Each of the three items costs one test for equal and one for below, hence three of each in the
  // routine, however many of them a given value passes through.
  int eq = 0, lt = 0;
  for (int o : ops) {
    eq += o == BEQ_;
    lt += o == BLT_;
  }
  EXPECT_EQ(eq, 3);
  EXPECT_EQ(lt, 3);
  Bind();
  // The values meet each item, a gap between two items (2), the end of the list (6), and a missing
  // value, which matches no item.
  for (double x : {1.0, 2.0, 3.0, 5.0, 6.0, Miss('.')}) {
    Fill(Row{"", x, 0, 0, "", "", ""});
    const bool in = x == 1.0 || x == 3.0 || x == 5.0;
    EXPECT_EQ(sqxexpr(u, Expr(u, 2)), in ? 0 : 2) << x;
  }
}

// ------------------------------------------------------------ differential

struct Form {
  const char* what;
  // A function and not a tree, because each form is built more than once: compiling inserts
  // conversions into the nodes it is given, so the interpreted twin needs nodes of its own.
  std::function<SQLOP*()> tree;
  int slot;           // 2 a predicate, 6 an assignment of type/leng below
  int type = 0, leng = 0;
};

TEST_F(Cg, CompiledAndInterpretedAgree) {
  const double dot = Miss('.');
  // Fills the long column to its last byte, so this value has no trailing blanks, unlike the other
  // texts stored in l.
  const std::string longer(kLLen, 'q');
  const std::vector<Row> rows = {
      {"plain", 2, 3, 4, "abc", "hello world", "a%"},
      {"a missing", dot, 3, 4, "x", "", "_b%"},
      {"special missing", Miss('A'), Miss('Z'), Miss('_'), "", "x", "%"},
      {"zeros", 0, -0.0, 0, "        ", "", ""},
      {"minus zero", -0.0, 0, -0.0, "abc", "abc", "abc"},
      {"negative", -5, 10, 1, "zz", longer, "q%q"},
      {"blanks", 5, 5, 5, "", "", "        "},
      {"long", 1e300, 1e300, 0.5, "ABC", longer + "", "%c"},
  };
  // A predicate is judged by its return code, an assignment by the bytes it leaves, so only the
  // latter state a type and length for their target.
  std::vector<Form> forms = {
      {"a < b", [&] { return Node(SQL_CLT, {A(), B()}); }, 2},
      {"a <= b", [&] { return Node(SQL_CLE, {A(), B()}); }, 2},
      {"a = b", [&] { return Node(SQL_CEQ, {A(), B()}); }, 2},
      {"a <> b", [&] { return Node(SQL_CNE, {A(), B()}); }, 2},
      {"a >= c", [&] { return Node(SQL_CGE, {A(), C()}); }, 2},
      {"a > .", [&] { return Node(SQL_CGT, {A(), Num(dot)}); }, 2},
      {"s = 'abc'", [&] { return Node(SQL_CEQ, {S(), Str("abc")}); }, 2},
      {"s < l", [&] { return Node(SQL_CLT, {S(), L()}); }, 2},
      {"s = ''", [&] { return Node(SQL_CEQ, {S(), Str("")}); }, 2},
      {"a", [&] { return A(); }, 2},
      {"s", [&] { return S(); }, 2},
      {"a AND s", [&] { return Node(SQL_LAND, {A(), S()}); }, 2},
      {"a OR b OR c", [&] { return Node(SQL_LOR, {A(), B(), C()}); }, 2},
      {"NOT (a > 1 AND b < 4)",
       [&] { return Node(SQL_LNOT, {Node(SQL_LAND, {Node(SQL_CGT, {A(), Num(1)}), Node(SQL_CLT, {B(), Num(4)})})}); },
       2},
      {"(a > 1 OR b = 3) AND NOT c = 4",
       [&] {
         return Node(SQL_LAND, {Node(SQL_LOR, {Node(SQL_CGT, {A(), Num(1)}), Node(SQL_CEQ, {B(), Num(3)})}),
                                Node(SQL_LNOT, {Node(SQL_CEQ, {C(), Num(4)})})});
       },
       2},
      {"a IN (., 0, 2, 5)", [&] { return Node(SQL_IN, {A(), Set({Num(dot), Num(0), Num(2), Num(5)})}); }, 2},
      {"a NOT IN (2, 3)", [&] { return Node(SQL_NIN, {A(), Set({Num(2), Num(3)})}); }, 2},
      {"a IN (range 1..3 incl, range 4..6 excl)",
       [&] {
         // Of the rows above, a = 2 lies in the first range and a = 5 in the second.
         return Node(SQL_IN, {A(), Set({Range(SQL_RANB, Num(1), Num(3)), Range(SQL_RANN, Num(4), Num(6))})});
       },
       2},
      {"s IN ('', 'abc', 'x')", [&] { return Node(SQL_IN, {S(), Set({Str(""), Str("abc"), Str("x")})}); }, 2},
      {"a BETWEEN b AND c", [&] { return Node(SQL_BETW, {A(), B(), C()}); }, 2},
      {"a BETWEEN 10 AND 1", [&] { return Node(SQL_BETW, {A(), Num(10), Num(1)}); }, 2},
      {"a NOT BETWEEN . AND 3", [&] { return Node(SQL_NBTW, {A(), Num(dot), Num(3)}); }, 2},
      {"s BETWEEN 'b' AND 'a'", [&] { return Node(SQL_BETW, {S(), Str("b"), Str("a")}); }, 2},
      {"a IS MISSING", [&] { return Node(SQL_ISNL, {A()}); }, 2},
      {"c IS NOT MISSING", [&] { return Node(SQL_NTNL, {C()}); }, 2},
      {"s IS MISSING", [&] { return Node(SQL_ISNL, {S()}); }, 2},
      {"l IS NOT MISSING", [&] { return Node(SQL_NTNL, {L()}); }, 2},
      {"s CONTAINS 'bc'", [&] { return Node(SQL_CONT, {S(), Str("bc")}); }, 2},
      {"s CONTAINS ''", [&] { return Node(SQL_CONT, {S(), Str("")}); }, 2},
      {"l NOT CONTAINS 'lo w'", [&] { return Node(SQL_NCON, {L(), Str("lo w")}); }, 2},
      {"s LIKE 'a%'", [&] { return Node(SQL_LIKE, {S(), Str("a%")}); }, 2},
      {"l LIKE p", [&] { return Node(SQL_LIKE, {L(), P()}); }, 2},
      {"s NOT LIKE p", [&] { return Node(SQL_NLKE, {S(), P()}); }, 2},
      {"s =* 'abc'", [&] { return Node(SQL_SDX, {S(), Str("abc")}); }, 2},
      {"(a > b) = (b > c)",
       [&] { return Node(SQL_CEQ, {Node(SQL_CGT, {A(), B()}), Node(SQL_CGT, {B(), C()})}); }, 2},
      {"a + b + c", [&] { return Node(SQL_AADD, {A(), B(), C()}); }, 6, 1, 8},
      {"a - b", [&] { return Node(SQL_ASUB, {A(), B()}); }, 6, 1, 8},
      {"a * b", [&] { return Node(SQL_AMUL, {A(), B()}); }, 6, 1, 8},
      {"a / b / c", [&] { return Node(SQL_ADIV, {A(), B(), C()}); }, 6, 1, 8},
      {"a / 0", [&] { return Node(SQL_ADIV, {A(), Num(0)}); }, 6, 1, 8},
      {"-a", [&] { return Node(SQL_ANEG, {A()}); }, 6, 1, 8},
      {"a ** b ** c", [&] { return Node(SQL_APOW, {A(), B(), C()}); }, 6, 1, 8},
      {"2 ** 3 ** 2", [&] { return Node(SQL_APOW, {Num(2), Num(3), Num(2)}); }, 6, 1, 8},
      {"MIN(a, b)", [&] { return Typed(Node(SQL_MIN, {A(), B()}), -8); }, 6, 1, 8},
      {"MAX(a, c)", [&] { return Typed(Node(SQL_MAX, {A(), C()}), -8); }, 6, 1, 8},
      {"MAX(s, 'b')", [&] { return Typed(Node(SQL_MAX, {S(), Str("b")}), 8); }, 6, 2, 8},
      {"COALESCE(a, b, 0)", [&] { return Typed(Node(SQL_FCOA, {A(), B(), Num(0)}), -8); }, 6, 1, 8},
      {"COALESCE(s, 'none')", [&] { return Typed(Node(SQL_FCOA, {S(), Str("none")}), 8); }, 6, 2, 8},
      {"s || 'x' || s", [&] { return Typed(Node(SQL_CONC, {S(), Str("x"), S()}), 17); }, 6, 2, 17},
      {"CASE a WHEN 2 THEN 'two' WHEN . THEN 'dot' END",
       [&] {
         // The first child of a CASE is the value that each WHEN is compared with. Type 3 is the
         // length of the longest result, 'two' or 'dot'.
         return Typed(Node(SQL_CASE, {A(), Node(SQL_WHEN, {Num(2), Str("two")}),
                                      Node(SQL_WHEN, {Num(dot), Str("dot")})}),
                      3);
       },
       6, 2, 3},
      {"CASE WHEN a > b THEN a ELSE b END",
       [&] {
         // A SQL_NULL leaf in first place means there is no value to compare, and each WHEN holds
         // a condition of its own. A WHEN whose condition is null is the ELSE.
         return Typed(Node(SQL_CASE, {Leaf(SQL_NULL), Node(SQL_WHEN, {Node(SQL_CGT, {A(), B()}), A()}),
                                      Node(SQL_WHEN, {nullptr, B()})}),
                      -8);
       },
       6, 1, 8},
      {"CASE WHEN s THEN 1 END", [&] {
         // There is no ELSE, so a row whose s counts as false gets a missing value.
         return Typed(Node(SQL_CASE, {Leaf(SQL_NULL), Node(SQL_WHEN, {S(), Num(1)})}), -8);
       }, 6, 1, 8},
      {"a > b stored in 4 bytes", [&] { return Node(SQL_CGT, {A(), B()}); }, 6, 1, 4},
      {"c + 1 stored in 4 bytes", [&] { return Node(SQL_AADD, {C(), Num(1)}); }, 6, 1, 4},
      {"l stored in 5 bytes", [&] { return L(); }, 6, 2, 5},
      {"ABS(a)", [&] { return Fn("ABS", 1, 8, {A()}); }, 6, 1, 8},
      {"MAX(a, b, c) the function", [&] { return Fn("MAX", 1, 8, {A(), B(), C()}); }, 6, 1, 8},
      {"SQRT(b - a)", [&] { return Fn("SQRT", 1, 8, {Node(SQL_ASUB, {B(), A()})}); }, 6, 1, 8},
      {"UPCASE(s)", [&] { return Fn("UPCASE", 2, 8, {S()}); }, 6, 2, 8},
      {"PUT(a, 6.2)", [&] { return Fmt(4, A(), 6, 2, 6); }, 6, 2, 6},
      {"PUT(s, $8.)", [&] { return Fmt(8, S(), 8, 0, 8); }, 6, 2, 8},
      {"UPCASE(s) = 'ABC'", [&] { return Node(SQL_CEQ, {Fn("UPCASE", 2, 8, {S()}), Str("ABC")}); }, 2},
  };
  // Each predicate also in the false-jumping context (under AND) and
  // negated.
  std::vector<Form> all;
  for (const Form& f : forms) {
    all.push_back(f);
    // Assignments have no true or false branch, so they stay as they are.
    if (f.slot != 2) continue;
    // Copied out of f, because f refers into `forms`, which is replaced after the loop while the
    // new lambdas live on.
    auto tree = f.tree;
    // The 1 is true, so the answer is that of the predicate alone; what changes is that the
    // generated code now has to jump away when the predicate fails.
    all.push_back(Form{f.what, [this, tree] { return Node(SQL_LAND, {tree(), Num(1)}); }, 2});
    all.push_back(Form{f.what, [this, tree] { return Node(SQL_LNOT, {tree()}); }, 2});
  }
  forms = all;
  // One compiled step per form, then the same trees on steps made after
  // the code: those are interpreted.
  std::vector<SQSTEP*> compiled, interpreted;
  for (const Form& f : forms) {
    SQLOP* t = f.tree();
    compiled.push_back(Step(f.slot == 2 ? t : Asgn(t, f.type, f.leng), f.slot));
  }
  // This call divides the twins: the steps made above get code, those made below do not. Moving it
  // after the second loop would compile both sets and leave nothing to compare with.
  Compile();
  for (const Form& f : forms) {
    SQLOP* t = f.tree();
    interpreted.push_back(Step(f.slot == 2 ? t : Asgn(t, f.type, f.leng), f.slot));
  }
  Bind();
  // Without this check a form left to the interpreter would pass unnoticed, since the interpreter
  // would be compared with itself.
  for (size_t i = 0; i < forms.size(); ++i)
    EXPECT_NE(Expr(compiled[i], forms[i].slot)->cg, nullptr) << forms[i].what << " is compiled";
  for (const Row& r : rows) {
    for (size_t i = 0; i < forms.size(); ++i) {
      const Form& f = forms[i];
      SCOPED_TRACE(std::string(f.what) + " over " + r.what);
      Fill(r);
      SQSTEP* cu = compiled[i];
      SQSTEP* iu = interpreted[i];
      if (f.slot == 2) {
        const int want = sqxexpr(iu, Expr(iu, 2));
        EXPECT_EQ(sqxexpr(cu, Expr(cu, 2)), want);
        continue;
      }
      // Both targets start with the same filler, so a byte that only one of the two ways writes
      // shows up as a difference.
      memset(cu->source[0], 0x55, f.leng);
      memset(iu->source[0], 0x55, f.leng);
      ASSERT_EQ(sqxasgn(iu, Expr(iu, 6)), 0);
      ASSERT_EQ(sqxasgn(cu, Expr(cu, 6)), 0);
      if (f.type == 1) {
        // The number is read back with its stored length, as some targets have only 4 bytes.
        // Comparing bits also catches a minus zero turned into zero or one missing value into
        // another.
        double w = 0, g = 0;
        hsrftrc(iu->source[0], f.leng, &w);
        hsrftrc(cu->source[0], f.leng, &g);
        EXPECT_EQ(Bits(g), Bits(w)) << g << " vs " << w;
      } else {
        // All `leng` bytes are compared, so the blanks behind a short text must agree as well.
        EXPECT_EQ(std::string(cu->source[0], f.leng), std::string(iu->source[0], f.leng));
      }
    }
  }
}

}  // namespace sqlcgexp_test

namespace sqlcgexp_test {

// Checks results against fixed values, where the test above only shows that both ways agree and
// would miss an error common to them. For the power, 2 ** (3 ** 2) is 2 ** 9 = 512, whereas
// grouping from the left would give 8 ** 2 = 64.
TEST_F(Cg, ValuesOfTheIssuesCases) {
  const double dot = Miss('.');
  struct Case {
    const char* what;
    std::function<SQLOP*()> tree;
    Row row;
    double want;
  };
  const std::vector<Case> cases = {
      {"COALESCE(a, b, 0), a = ., b = 0", [&] { return Typed(Node(SQL_FCOA, {A(), B(), Num(0)}), -8); },
       Row{"", dot, 0, 0, "", "", ""}, 0},
      {"COALESCE(a, b, 7), both missing", [&] { return Typed(Node(SQL_FCOA, {A(), B(), Num(7)}), -8); },
       Row{"", dot, Miss('B'), 0, "", "", ""}, 7},
      {"CASE a WHEN 1 THEN 5 END, a = 2",
       [&] { return Typed(Node(SQL_CASE, {A(), Node(SQL_WHEN, {Num(1), Num(5)})}), -8); },
       Row{"", 2, 0, 0, "", "", ""}, dot},
      {"a ** b ** c is a ** (b ** c)", [&] { return Node(SQL_APOW, {A(), B(), C()}); },
       Row{"", 2, 3, 2, "", "", ""}, 512},
      {"a / b with b = 0 is missing", [&] { return Node(SQL_ADIV, {A(), B()}); },
       Row{"", 1, 0, 0, "", "", ""}, dot},
      {"x ** y with x missing", [&] { return Node(SQL_APOW, {A(), B()}); },
       Row{"", dot, 0, 0, "", "", ""}, dot},
      {"10 ** 400 is missing",
       [&] { return Node(SQL_APOW, {A(), B()}); }, Row{"", 10, 400, 0, "", "", ""}, dot},
      {"1E300 * 1E300 overflows in the routine itself: missing",
       [&] { return Node(SQL_AMUL, {A(), B()}); }, Row{"", 1e300, 1e300, 0, "", "", ""}, dot},
  };
  // All cases are compiled together in one statement, one step each, and every case fills the
  // shared row anew before its own step runs.
  std::vector<SQSTEP*> st;
  for (const Case& c : cases) st.push_back(Step(Asgn(c.tree(), 1, 8), 6));
  // A text CASE without a match. It must give blanks over the full 4 bytes of the target, which is
  // why the target is filled with 'x' before the run.
  SQSTEP* ch = Step(Asgn(Typed(Node(SQL_CASE, {A(), Node(SQL_WHEN, {Num(1), Str("a")})}), 1), 2, 4), 6);
  // The bounds stand in the wrong order on purpose: a value between them counts as inside
  // whichever comes first.
  SQSTEP* between = Step(Node(SQL_BETW, {A(), Num(10), Num(1)}), 2);
  // Dividing by zero must not end the run; the quotient is missing, so IS MISSING answers true.
  SQSTEP* divide = Step(Node(SQL_ISNL, {Node(SQL_ADIV, {A(), B()})}), 2);
  Compile();
  Bind();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_NE(Expr(st[i], 6)->cg, nullptr);
    Fill(cases[i].row);
    ASSERT_EQ(sqxasgn(st[i], Expr(st[i], 6)), 0);
    double got;
    memcpy(&got, st[i]->source[0], 8);
    EXPECT_EQ(Bits(got), Bits(cases[i].want)) << got;
  }
  Fill(Row{"", 2, 0, 0, "", "", ""});
  memset(ch->source[0], 'x', 4);
  ASSERT_EQ(sqxasgn(ch, Expr(ch, 6)), 0);
  EXPECT_EQ(std::string(ch->source[0], 4), "    ");
  Fill(Row{"", 5, 0, 0, "", "", ""});
  EXPECT_EQ(sqxexpr(between, Expr(between, 2)), 0) << "5 BETWEEN 10 AND 1";
  Fill(Row{"", 1, 0, 0, "", "", ""});
  EXPECT_EQ(sqxexpr(divide, Expr(divide, 2)), 0) << "1 / 0 is missing, no error";
}

// A run switches the traps on for the routine only: the thread's own
// state comes back after it, whether its traps were masked (the client
// thread) or on (a worker thread), also after the routine trapped, and no
// exception flag is left raised.
TEST_F(Cg, ARunPutsBackTheThreadsOwnTrapState) {
  SQSTEP* u = Step(Asgn(Node(SQL_AMUL, {A(), B()}), 1, 8), 6);
  Compile();
  Bind();
  ASSERT_NE(Expr(u, 6)->cg, nullptr);
  // In the SSE control register bits 0 to 5 are the exception flags and bits 7 to 12 their masks.
  // A mask bit that is set means the trap is off.
  constexpr unsigned kMasks = 0x3Fu << 7, kFlags = 0x3Fu;
  const unsigned saved = _mm_getcsr();
  // The invalid, divide by zero, overflow and underflow exceptions, moved up to their mask bits.
  // Clearing these bits in the second state below turns the four traps on.
  const unsigned workerTraps = (0x01u | 0x04u | 0x08u | 0x10u) << 7;
  for (unsigned own : {saved | kMasks, (saved | kMasks) & ~workerTraps}) {
    for (double b : {2.0, 1e300}) {  // 1e300 * 1e300 traps inside the routine
      Fill(Row{"", 1e300, b, 0, "", "", ""});
      // The flags start out clear, so one that is found afterwards was raised by the run.
      _mm_setcsr(own & ~kFlags);
      const int32_t rc = sqxasgn(u, Expr(u, 6));
      // The register is read directly after the call and put back before any check, so the test
      // framework does its own work under the state the test began with.
      const unsigned after = _mm_getcsr();
      _mm_setcsr(saved);
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(after & kMasks, own & kMasks) << std::hex << own << " b=" << b;
      EXPECT_EQ(after & kFlags, 0u) << std::hex << own << " b=" << b;
      double got;
      memcpy(&got, u->source[0], 8);
      if (b == 2.0)
        EXPECT_EQ(got, 2e300);
      else
        EXPECT_EQ(Bits(got), Bits(Miss('.'))) << "an overflow is missing";
    }
  }
}

// swit_src of the step selects the operand, 0 the first and 1 the second. It is read when the
// routine runs: the same code gives another operand after a change, and going back to 0 shows that
// nothing sticks.
TEST_F(Cg, ASwitchTakesTheValueOfTheRowsInput) {
  SQSTEP* u = Step(Asgn(Typed(Node(SQL_SWIT, {A(), B()}), -8), 1, 8), 6);
  SQSTEP* c = Step(Asgn(Typed(Node(SQL_SWIT, {S(), Str("other")}), 8), 2, 8), 6);
  Compile();
  Bind();
  ASSERT_NE(Expr(u, 6)->cg, nullptr);
  ASSERT_NE(Expr(c, 6)->cg, nullptr);
  Fill(Row{"", 1, 2, 0, "first", "", ""});
  for (int which : {0, 1, 0}) {
    u->swit_src = c->swit_src = which;
    ASSERT_EQ(sqxasgn(u, Expr(u, 6)), 0);
    ASSERT_EQ(sqxasgn(c, Expr(c, 6)), 0);
    double got;
    memcpy(&got, u->source[0], 8);
    EXPECT_EQ(got, which ? 2.0 : 1.0);
    // Both texts are filled up with blanks to the 8 bytes of the target.
    EXPECT_EQ(std::string(c->source[0], 8), which ? "other   " : "first   ");
  }
}

TEST_F(Cg, AssignmentsFollowTheStepsBufferWhereverItIs) {
  // The target's address is read from the step's own slot when the routine
  // runs: a buffer replaced after the code was made is the one written.
  SQSTEP* u = Step(Node(SQL_OBJE, {Node(SQL_ASGN, {Col(0, 0, 1, 8), Node(SQL_AADD, {A(), Num(1)})}),
                                   Node(SQL_ASGN, {Col(0, 8, 2, 4), S()})}),
                   6);
  Compile();
  Bind();
  ASSERT_NE(Expr(u, 6)->cg, nullptr);
  // Keeps the buffer the step had when its code was made, so that it can be checked for stray
  // writes after the switch.
  char* first = u->source[0];
  std::vector<char> moved(32, 0);
  u->source[0] = moved.data();
  Fill(Row{"", 41, 0, 0, "ab", "", ""});
  // Sixteen zero bytes cover both targets, the number at 0 to 7 and the text at 8 to 11, so a
  // write to either old place would be seen.
  memset(first, 0, 16);
  ASSERT_EQ(sqxasgn(u, Expr(u, 6)), 0);
  double got;
  memcpy(&got, moved.data(), 8);
  // 41 + 1, written at the start of the new buffer.
  EXPECT_EQ(got, 42.0);
  EXPECT_EQ(std::string(moved.data() + 8, 4), "ab  ");
  EXPECT_EQ(std::string(first, 16), std::string(16, '\0')) << "the old buffer is not touched";
}

TEST_F(Cg, AFailingFunctionReportsOnceAndGivesAMissingValue) {
  SQLOP* f = Fn("SQRT", 1, 8, {A()});
  SQSTEP* u = Step(Asgn(f, 1, 8), 6);
  Compile();
  Bind();
  ASSERT_NE(Expr(u, 6)->cg, nullptr);
  HookLines hook;
  // Two failing arguments and then a good one: the second failure must stay silent, and the
  // function must still work afterwards, giving 3 for 9.
  for (double x : {-1.0, -4.0, 9.0}) {
    Fill(Row{"", x, 0, 0, "", "", ""});
    // The run itself succeeds even when the function fails; the failure shows only in the value
    // and in the log.
    ASSERT_EQ(sqxasgn(u, Expr(u, 6)), 0);
    double got;
    memcpy(&got, u->source[0], 8);
    if (x < 0)
      EXPECT_EQ(Bits(got), Bits(Miss('.'))) << x;
    else
      EXPECT_EQ(got, 3.0);
  }
  int reported = 0;
  for (const auto& t : hook.Texts()) reported += t.find("SQRT") != std::string::npos;
  EXPECT_EQ(reported, 1);
  // The note that the failure was reported is kept in the function's symbol, which is what
  // silences the later rows.
  EXPECT_EQ(FnSym(f)->u.func.message, 1);
}

TEST_F(Cg, FunctionCallsOfAnUnknownKindAreInterpreted) {
  SQLOP* f = Fn("ABS", 1, 8, {A()});
  // Overwritten after Fn and before Compile: the call is well formed except for a kind the
  // generator does not handle. Such a call is left without code and is no error, unlike the bad
  // handle tested next.
  FnSym(f)->u.func.xftype = 64;
  SQSTEP* u = Step(Asgn(f, 1, 8), 6);
  Compile();
  EXPECT_EQ(Expr(u, 6)->cg, nullptr);
}

// UnderAbort takes a plain function with one untyped argument, so the call of sqlcg is wrapped.
// Its return value does not matter, because here the abort ends the call.
void CompileUnderAbort(void* g) { sqlcg(static_cast<SQL_GCB*>(g)); }

TEST_F(Cg, AnInvalidFunctionHandleAbortsTheStatement) {
  SQLOP* f = Fn("ABS", 1, 8, {A()});
  // Replaces the valid code that Fn found, so the generator meets a handle that belongs to no
  // function.
  FnSym(f)->u.func.code = 999999;
  Step(Asgn(f, 1, 8), 6);
  HookLines hook;
  // The constant is too large for a signed int and is therefore unsigned in C++; the cast makes it
  // the negative value to compare with.
  EXPECT_EQ(sqltest::UnderAbort(CompileUnderAbort, gcb), (int)0x8001000B);
  std::string all;
  for (const auto& t : hook.Texts()) all += t;
  EXPECT_NE(all.find("sqlcg: invalid func.code"), std::string::npos) << all;
}

// ------------------------------------------------------------ support routines

TEST_F(Cg, ContainsCountsTrailingBlanks) {
  // The blank in "BC " belongs to its length of 3. "ABC" contains "BC" but not "BC " and so the
  // answer is 0, where a comparison that ignored trailing blanks would say 1.
  char abc[] = "ABC", bc[] = "BC ", b[] = "B";
  const X_STRING s{3, 3, abc};
  // An empty text is contained in every text, and its data pointer is null, so the answer must
  // come without reading it.
  const X_STRING empty{0, 0, nullptr};
  const X_STRING bcb{3, 3, bc};
  const X_STRING bb{1, 1, b};
  EXPECT_EQ(contains(&s, &empty), 1);
  EXPECT_EQ(contains(&s, &bcb), 0);
  EXPECT_EQ(contains(&s, &bb), 1);
}

TEST_F(Cg, ALikePatternFromAColumnIsCompiledOnlyWhenItChanges) {
  SQLOP* like = Node(SQL_LIKE, {S(), P()});
  Link(like);
  // The holder exists only after Link. It keeps the last pattern, its length and its parsed form
  // from one row to the next.
  auto* lik = static_cast<SQLIKE*>(sqlgetx(like));
  char value[] = "b", ap[] = "a%", bp[] = "b%", cp[] = "c%";
  const X_STRING v{1, 1, value};
  const X_STRING a{2, 2, ap};
  EXPECT_EQ(likepat(like, &v, &a), 0);
  EXPECT_EQ(lik->plen, 2);
  // The kept list swapped for that of "b%" behind the holder's back: the
  // same pattern again uses the kept list, so "b" now matches.
  LIKE* other = nullptr;
  sqwlike("", 0, bp, 2, 1, &other);
  // Saved because the holder loses sight of it when `other` takes its place; it is released at the
  // end of the test.
  LIKE* kept = static_cast<LIKE*>(lik->parse);
  lik->parse = other;
  EXPECT_EQ(likepat(like, &v, &a), 1) << "not compiled again";
  // Another pattern is compiled.
  const X_STRING c{2, 2, cp};
  EXPECT_EQ(likepat(like, &v, &c), 0);
  EXPECT_EQ(std::string(lik->pattern, lik->plen), "c%");
  // Two parsed lists are released by hand: the first one, which was swapped out above, and the one
  // the holder has now.
  sqwlike("", 0, nullptr, 0, 3, &kept);
  sqwlike("", 0, nullptr, 0, 3, reinterpret_cast<LIKE**>(&lik->parse));
}

TEST_F(Cg, PowerOfAMissingValueIsMissing) {
  double r = 0;
  pow_xyr(Miss('.'), 2, &r);
  EXPECT_EQ(Bits(r), Bits(Miss('.')));
  // The special missing value 'A' is not handed on: the result is the ordinary '.', whichever
  // operand was missing and of whatever kind.
  pow_xyr(2, Miss('A'), &r);
  EXPECT_EQ(Bits(r), Bits(Miss('.')));
  pow_xyr(2, 10, &r);
  EXPECT_EQ(r, 1024);
}

TEST_F(Cg, FailuresOfFunctionsAndFormatsReportOnce) {
  // The empty braces clear the whole symbol, so it starts as one that has not reported a failure
  // yet.
  SQLSYM f{};
  memcpy(f.name, "SUBSTR", 6);
  f.namelen = 6;
  f.type = 2;
  char buf[5] = {'a', 'b', 'c', 'd', 'e'};
  X_STRING out{5, 5, buf};
  HookLines hook;
  char_rc(2, &f, &out);
  EXPECT_EQ(std::string(buf, 5), "*****");
  // The text is put back so that the second call must write the asterisks again: it is silent in
  // the log but treats the result as before.
  memcpy(buf, "abcde", 5);
  char_rc(2, &f, &out);
  EXPECT_EQ(std::string(buf, 5), "*****");
  EXPECT_EQ(hook.Texts().size(), 1u) << "the second failure reports nothing";
  // SUBSTR keeps its result; another character function gets one blank.
  memcpy(buf, "abcde", 5);
  func_rc(1, &f, &out);
  EXPECT_EQ(std::string(buf, 5), "abcde");
  SQLSYM g{};
  memcpy(g.name, "UPCASE", 6);
  g.namelen = 6;
  g.type = 2;
  // The result shrinks to one blank by its current length, and only the first byte of the buffer
  // is checked.
  func_rc(1, &g, &out);
  EXPECT_EQ(out.curlen, 1);
  EXPECT_EQ(buf[0], ' ');
  SQLSYM n{};
  n.type = 1;
  double d = 5;
  // A numeric symbol makes func_rc take the result as a double, and the 5 in it is replaced by a
  // missing value. The call answers 0, so the run can go on.
  EXPECT_EQ(func_rc(256, &n, &d), 0);
  EXPECT_EQ(Bits(d), Bits(Miss('.')));
  // One text for each of the three symbols. f had its own from char_rc, so its later func_rc call
  // added none.
  EXPECT_EQ(hook.Texts().size(), 3u);
}

TEST_F(Cg, TheSubqueryPrologSchedulesTheSubqueryThenTheResume) {
  SQLOP* op = sqlaloc(gcb, SQL_FIL);
  SQSTEP* u = sqxstep(gcb, op);
  SQLOP* subc = Node(SQL_SUBC, {Leaf(SQL_NULL)});
  VALSTACK val{};
  void* stack = gcb->valstack = sqlmem(gcb, 4 * (int64_t)sizeof(VALSTACK), 0);
  gcb->val_len = 4;
  sq_prolog(u, subc, &val);
  // The step remembers where the value entry is and that there is one of them, and svop tells
  // which node it waits for. The caller's entry must therefore outlive the wait for the subquery.
  EXPECT_EQ(u->svstk, &val);
  EXPECT_EQ(u->svstkl, 1);
  EXPECT_EQ(u->svop, subc);
  EXPECT_EQ(gcb->valstack, stack) << "the stack keeps its pointer with its length";
  auto* top = static_cast<SQXSTACK*>(gcb->stack);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->op, subc);
  // The stack is worked from the top, so the entry that starts the subquery has to lie above the
  // one that resumes the waiting step.
  EXPECT_EQ(top->action, SQX_SUB_X);
  ASSERT_NE(top->next, nullptr);
  EXPECT_EQ(top->next->op, op);
  EXPECT_EQ(top->next->action, SQX_SUBQR);
}

}  // namespace sqlcgexp_test

namespace sqlcgexp_test {

// A scalar subquery in generated code, with a fake subquery step: the
// routine stops with 3 having scheduled it, and continues where it stopped
// once the value (or no row) is there.
class CgSubq : public Cg {
 protected:
  // Makes a subquery node with a call record but nothing to run behind it. `call` always points to
  // the latest record, so a test with several subqueries saves it after each Subc and puts it back
  // before Ran. All the records share subrow, where each column takes 8 bytes, so at most 8
  // columns fit.
  SQLOP* Subc(int columns = 1) {
    SQLOP* s = Node(SQL_SUBC, {Leaf(SQL_NULL)});
    s->type = -8;
    call = sqxstep(gcb, s);
    call->source[0] = subrow;
    call->xsymn = columns;
    call->xsym = static_cast<SQXSYM*>(sqlmem(gcb, columns * (int64_t)sizeof(SQXSYM), 0));
    for (int i = 0; i < columns; ++i) {
      call->xsym[i].l = SQLOC{0, 0, 8, 1};
      call->xsym[i].buf_off = 8 * i;
    }
    return s;
  }
  // The subquery ran: `rows` rows, the last value v.
  void Ran(int rows, double v) {
    // The row count and the value are set independently. With 0 rows a value still lies in the
    // buffer, and the routine must not use it.
    call->nobs = rows;
    memcpy(subrow, &v, sizeof v);
  }
  // A step whose condition (child 2) `cond` makes over a new subquery:
  // the step; the subquery's call record through `rec` and its node
  // through `subc` when given.
  SQSTEP* OverSubq(const std::function<SQLOP*(SQLOP*)>& cond, SQSTEP** rec, SQLOP** subc = nullptr) {
    SQLOP* s = Subc();
    if (subc) *subc = s;
    *rec = call;
    // The record was stored first, from the Subc call just above, since `call` changes with the
    // next subquery that is made.
    return Step(cond(s), 2);
  }
  // Compiles and binds the statement; each step's condition is compiled.
  void Ready(std::initializer_list<SQSTEP*> steps) {
    Compile();
    Bind();
    // An ASSERT that fails here leaves only this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    for (SQSTEP* u : steps) ASSERT_NE(Expr(u, 2)->cg, nullptr);
  }
  SQSTEP* call = nullptr;
  char subrow[64] = {};
};

TEST_F(CgSubq, AComparisonWithASubqueryOfNoRowsIsFalseInBothContexts) {
  // a = (subq) jumps to true when it holds; a = (subq) AND b = 1 jumps to
  // false when it fails.
  SQSTEP *call1, *call2;
  SQSTEP* t = OverSubq([&](SQLOP* s) { return Node(SQL_CEQ, {A(), s}); }, &call1);
  SQSTEP* f = OverSubq([&](SQLOP* s) { return Node(SQL_LAND, {Node(SQL_CEQ, {A(), s}), Node(SQL_CEQ, {B(), Num(1)})}); },
                       &call2);
  ASSERT_NO_FATAL_FAILURE(Ready({t, f}));
  struct Case {
    int rows;
    double v;
    int want;
  };
  Fill(Row{"", 5, 1, 0, "", "", ""});
  // a is 5 and b is 1, so the second half of the AND holds each time and both steps must agree: 5
  // = 5 is true (0), 5 = 6 is false (2), and with no rows the 5 left in the buffer must not make
  // it true.
  for (const Case& c : {Case{1, 5, 0}, Case{1, 6, 2}, Case{0, 5, 2}}) {
    SCOPED_TRACE(c.rows);
    for (auto [u, sc] : {std::pair{t, call1}, std::pair{f, call2}}) {
      // Nothing in this test takes the scheduled entries off, so the stack is emptied before each
      // run; the top entry then belongs to this run.
      gcb->stack = nullptr;
      ASSERT_EQ(sqxexpr(u, Expr(u, 2)), 3);
      auto* top = static_cast<SQXSTACK*>(gcb->stack);
      ASSERT_NE(top, nullptr);
      EXPECT_EQ(top->action, SQX_SUB_X);
      EXPECT_EQ(top->op, sc->step);
      EXPECT_EQ(top->next->action, SQX_SUBQR);
      EXPECT_EQ(top->next->op, u->step);
      call = sc;
      Ran(c.rows, c.v);  // the buffer holds a matching value also with no rows
      // sqxexpc continues the stopped routine with the value now in the buffer. Calling sqxexpr
      // again would be a new start.
      EXPECT_EQ(sqxexpc(u), c.want);
    }
  }
}

// An ANY or ALL comparison in generated code: the routine stops for its
// step, then branches on the step's answer, alone and under AND, OR and
// NOT; in a select list it gives 1 or 0.
TEST_F(CgSubq, AQuantifiedComparisonBranchesOnItsStepsAnswer) {
  auto Suba = [&] {
    SQLOP* s = Subc();
    // Starts from a scalar subquery and changes it into the quantified form. Type 0 replaces the
    // -8, since this node stands for a truth value and not for a number.
    s->code = SQL_SUBA;
    s->type = 0;
    return s;
  };
  SQLOP* q1 = Suba();
  SQSTEP* c1 = call;
  SQSTEP* alone = Step(q1, 2);
  SQLOP* q2 = Suba();
  SQSTEP* c2 = call;
  SQSTEP* both = Step(Node(SQL_LAND, {Node(SQL_CEQ, {B(), Num(1)}), q2}), 2);
  SQLOP* q3 = Suba();
  SQSTEP* c3 = call;
  SQSTEP* notq = Step(Node(SQL_LNOT, {q3}), 2);
  SQLOP* q4 = Suba();
  SQSTEP* c4 = call;
  SQSTEP* value = Step(Asgn(q4, 1, 8), 6);
  Compile();
  Bind();
  for (SQSTEP* u : {alone, both, notq}) ASSERT_NE(Expr(u, 2)->cg, nullptr) << sqlcode(gcb, Expr(u, 2)->code);
  ASSERT_NE(Expr(value, 6)->cg, nullptr);
  Fill(Row{"", 5, 1, 0, "", "", ""});
  for (double answer : {1.0, 0.0}) {
    SCOPED_TRACE(answer);
    for (auto [u, sc, negated] : {std::tuple{alone, c1, false}, std::tuple{both, c2, false},
                                  std::tuple{notq, c3, true}}) {
      gcb->stack = nullptr;
      ASSERT_EQ(sqxexpr(u, Expr(u, 2)), 3);
      call = sc;
      Ran(1, answer);
      // The answer decides, turned round for the NOT: answer 1 gives 0 (true) for the plain and
      // the AND step and 2 for the negated one; answer 0 gives the reverse. b is 1, so the AND
      // hangs on the subquery alone.
      EXPECT_EQ(sqxexpc(u), (answer != 0.0) != negated ? 0 : 2);
    }
    gcb->stack = nullptr;
    ASSERT_EQ(sqxasgn(value, Expr(value, 6)), 3);
    call = c4;
    Ran(1, answer);
    // An assignment is resumed by calling sqxasgn a second time, while a predicate goes on through
    // sqxexpc.
    EXPECT_EQ(sqxasgn(value, Expr(value, 6)), 0);
    double got;
    memcpy(&got, value->source[0], 8);
    EXPECT_EQ(got, answer);
  }
}

// The debug build's traces of code generation under _EXPR: the statement,
// each routine with its blocks, and an operator left to the interpreter;
// the optimized build writes none of them.
TEST_F(Cg, TheDebugBuildTracesBlocksAndOperatorsLeftOut) {
  SQSTEP* p = Step(Node(SQL_LAND, {Node(SQL_CGT, {A(), Num(1)}), Node(SQL_CEQ, {B(), Num(2)})}), 2);
  // CTEQ is the operator left to the interpreter here. Its step is needed for the last trace line
  // checked below.
  SQSTEP* left = Step(Node(SQL_CTEQ, {S(), Str("ab")}), 2);
  gcb->opt.dbg = SQL_DBG_EXPR;
  const int saved = hsdebugbuild;
  std::string all;
  {
    HookLines hook;
    // The switch is global, so its value was saved above and is put back after the second
    // compilation; other tests would see the change otherwise.
    hsdebugbuild = 0;
    Compile();
    EXPECT_TRUE(hook.Texts().empty());
  }
  ASSERT_NE(Expr(p, 2)->cg, nullptr);
  EXPECT_EQ(Expr(left, 2)->cg, nullptr);
  // Both steps are set back to having no code, so the second compilation goes through them again,
  // now with traces.
  for (SQSTEP* u : {p, left}) sqwget(u->step, 2)->cg = nullptr;
  {
    HookLines hook;
    hsdebugbuild = 1;
    Compile();
    hsdebugbuild = saved;
    for (const auto& l : hook.Texts()) all += l + "\n";
  }
  gcb->opt.dbg = 0;
  const char* const want[] = {"sqlcg: generate code for this puppy.", "Generate code for this puppy. Thread=",
                              "NOTE: CGBLK-pre  for LAND", "NOTE: CGBLK-pre  for CGT", "NOTE: CGBLK-post for CGT",
                              "NOTE: CGBLK-post for LAND"};
  size_t at = 0;
  for (const char* w : want) {
    // The search starts at the previous hit, so the lines must come in this order, which shows the
    // nesting: LAND opens, CGT opens and closes inside it, then LAND closes. Other lines may stand
    // between them.
    const size_t found = all.find(w, at);
    ASSERT_NE(found, std::string::npos) << "'" << w << "' in\n" << all;
    at = found;
  }
  EXPECT_NE(all.find("bits= EFALSE."), std::string::npos) << all;
  EXPECT_NE(all.find("PMK: no cgen for 270, CTEQ."), std::string::npos) << all;
}

// Under _EXPR the subquery's value is shown as the routine resumes.
TEST_F(CgSubq, TheTraceShowsTheValueTheRoutineResumesWith) {
  SQLOP* s = Subc();
  SQSTEP* sc = call;
  SQSTEP* t = Step(Node(SQL_CEQ, {A(), s}), 2);
  Compile();
  Bind();
  ASSERT_NE(Expr(t, 2)->cg, nullptr);
  Fill(Row{"", 5, 1, 0, "", "", ""});
  gcb->stack = nullptr;
  ASSERT_EQ(sqxexpr(t, Expr(t, 2)), 3);
  call = sc;
  Ran(1, 5);
  HookLines hook;
  // Tracing is switched on only for the resumption, so the lines caught come from there and not
  // from compiling or from the first half of the run.
  gcb->opt.dbg = SQL_DBG_EXPR;
  EXPECT_EQ(sqxexpc(t), 0);
  gcb->opt.dbg = 0;
  std::string all;
  for (const auto& l : hook.Texts()) all += l + "\n";
  const size_t at = all.find("Value pushed on resuming after the subquery:");
  ASSERT_NE(at, std::string::npos) << all;
  // Searched from the heading onwards, so that a 5 printed earlier cannot satisfy the check.
  EXPECT_NE(all.find("the number 5", at), std::string::npos) << all;
}

TEST_F(CgSubq, AnAssignmentResumesAfterTheSubqueryAndNotBefore) {
  // v = a + 1, w = (subq) * 2: the first is stored before the stop, the
  // routine continues with the second.
  SQLOP* s = Subc();
  SQSTEP* u = Step(Node(SQL_OBJE, {Node(SQL_ASGN, {Col(0, 0, 1, 8), Node(SQL_AADD, {A(), Num(1)})}),
                                   Node(SQL_ASGN, {Col(0, 8, 1, 8), Node(SQL_AMUL, {s, Num(2)})})}),
                   6);
  Compile();
  Bind();
  ASSERT_NE(Expr(u, 6)->cg, nullptr);
  Fill(Row{"", 1, 0, 0, "", "", ""});
  ASSERT_EQ(sqxasgn(u, Expr(u, 6)), 3);
  // Bit 0x40 marks the step as stopped in the middle of its list. It makes the next sqxasgn
  // continue instead of starting over, and it has to be clear once the list is done.
  EXPECT_TRUE(u->attribs & 0x40);
  double v = 0, w = 0;
  memcpy(&v, u->source[0], 8);
  EXPECT_EQ(v, 2.0);
  // a changes while the routine waits. If the first assignment ran again, v would become 101
  // instead of staying 2; w is 21 * 2 = 42.
  Fill(Row{"", 100, 0, 0, "", "", ""});  // not evaluated again
  Ran(1, 21);
  ASSERT_EQ(sqxasgn(u, Expr(u, 6)), 0);
  EXPECT_FALSE(u->attribs & 0x40);
  memcpy(&v, u->source[0], 8);
  memcpy(&w, u->source[0] + 8, 8);
  EXPECT_EQ(v, 2.0);
  EXPECT_EQ(w, 42.0);
}

TEST_F(CgSubq, ExistsTellsWhetherTheSubqueryGaveARow) {
  // EXISTS and NOT EXISTS as the predicate (true-jumping) and under AND
  // (false-jumping).
  struct Form {
    const char* what;
    bool negated, under_and;
  };
  const Form forms[] = {{"EXISTS", false, false}, {"NOT EXISTS", true, false},
                        {"EXISTS AND a = 5", false, true}, {"NOT EXISTS AND a = 5", true, true}};
  std::vector<std::pair<SQSTEP*, SQSTEP*>> st;
  for (const Form& f : forms) {
    SQLOP* e = Node(f.negated ? SQL_NEXS : SQL_EXST, {Subc()});
    // Subc was called while e was built, so `call` is the record of this form's subquery and is
    // kept with its step.
    SQSTEP* c = call;
    st.emplace_back(Step(f.under_and ? Node(SQL_LAND, {e, Node(SQL_CEQ, {A(), Num(5)})}) : e, 2), c);
  }
  Compile();
  Bind();
  Fill(Row{"", 5, 0, 0, "", "", ""});
  for (int rows : {0, 3}) {
    for (size_t i = 0; i < st.size(); ++i) {
      SCOPED_TRACE(std::string(forms[i].what) + (rows ? " with rows" : " without rows"));
      SQSTEP* u = st[i].first;
      ASSERT_NE(Expr(u, 2)->cg, nullptr);
      ASSERT_EQ(sqxexpr(u, Expr(u, 2)), 3);
      call = st[i].second;
      // EXISTS looks only at the number of rows, so the value handed over does not matter.
      Ran(rows, 0);
      // With 3 rows EXISTS is true (0) and NOT EXISTS false (2); with none it is the other way
      // round. a is 5, so the AND forms follow the same rule.
      EXPECT_EQ(sqxexpc(u), (rows > 0) != forms[i].negated ? 0 : 2);
    }
  }
}

TEST_F(CgSubq, InASubqueryHandsTheValueOverAndTestsTheAnswer) {
  // a IN (subq), s NOT IN (subq) under AND: the routine loads the left
  // value into the call's value entry, the subquery answers 1 or 0 there.
  SQLOP *q1, *q2;
  SQSTEP *c1, *c2;
  SQSTEP* u1 = OverSubq([&](SQLOP* s) { return Node(SQL_IN, {A(), s}); }, &c1, &q1);
  SQSTEP* u2 = OverSubq([&](SQLOP* s) { return Node(SQL_LAND, {Node(SQL_NIN, {S(), s}), Node(SQL_CGT, {A(), Num(0)})}); },
                        &c2, &q2);
  ASSERT_NO_FATAL_FAILURE(Ready({u1, u2}));
  Fill(Row{"", 7, 0, 0, "abc", "", ""});
  for (double answer : {1.0, 0.0}) {
    SCOPED_TRACE(answer);
    ASSERT_EQ(sqxexpr(u1, Expr(u1, 2)), 3);
    // The value entry sits in the run-time holder of the subquery's node. At the stop it must
    // already hold the left operand, a = 7, because the subquery needs it for its search.
    const auto* v1 = static_cast<SQXCG_SUBQ*>(sqlgetx(q1))->val;
    EXPECT_EQ(v1->type, 1);
    EXPECT_EQ(v1->u.nbr, 7.0);
    EXPECT_EQ(u1->svstk, v1) << "the subquery finds the value where the step keeps it";
    call = c1;
    Ran(1, answer);
    // An answer of 1 means the value was found, so IN is true. The NOT IN below turns the same
    // answer into false.
    EXPECT_EQ(sqxexpc(u1), answer ? 0 : 2);
    ASSERT_EQ(sqxexpr(u2, Expr(u2, 2)), 3);
    const auto* v2 = static_cast<SQXCG_SUBQ*>(sqlgetx(q2))->val;
    EXPECT_EQ(v2->type, 2);
    // The text is handed over at the full width of its column, with its trailing blanks.
    EXPECT_EQ(std::string(v2->u.c.data, v2->u.c.curlen), "abc     ");
    call = c2;
    Ran(1, answer);
    EXPECT_EQ(sqxexpc(u2), answer ? 2 : 0);
  }
}

TEST_F(CgSubq, ASubqueryOfTwoColumnsFeedingGeneratedCodeFails) {
  SQLOP* s = Subc(2);
  // The number of columns does not keep the condition from being compiled. The routine still stops
  // with 3 as usual, and the second column is reported only on resuming, when the value is
  // fetched, with -3 as the result.
  SQSTEP* u = Step(Node(SQL_CEQ, {A(), s}), 2);
  Compile();
  Bind();
  ASSERT_EQ(sqxexpr(u, Expr(u, 2)), 3);
  Ran(1, 5);
  HookLines hook;
  EXPECT_EQ(sqxexpc(u), -3);
  std::string all;
  for (const auto& l : hook.Texts()) all += l;
  EXPECT_NE(all.find("subq >1 return value."), std::string::npos) << all;
}

}  // namespace sqlcgexp_test
