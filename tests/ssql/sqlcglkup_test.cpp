// Index probes in generated code: INX and NINX (a value looked up in an
// index) and INXM and NIXM (columns of the current row looked up) compile
// to calls of the lookup routines instead of leaving their predicates to
// the interpreter; a probe that cannot be made ends the routine with the
// statement's error, as the interpreter's evaluation does, and is never
// taken as "not in the index" (NOT IN would then be true because of a
// fault).  The answers over real indexes are compared with the
// interpreter's in tests/e2e/sqlcglkup_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sqlstr.h"
#include "sqltest.h"
#include "sqxcg.h"
#include "sqxlkupm.h"
#include "sqxstr.h"
#include "sqxval.h"
#include "xik.h"
#include "xo.h"

namespace sqlcglkup_test {

// The row every step reads (source 1): numeric a at 0, character s (8
// bytes) at 8.
constexpr int kA = 0, kS = 8, kRow = 16;

class CgLookup : public sqltest::Statement {
 protected:
  void TearDown() override {
    sqxcgcl(gcb);
    Statement::TearDown();
  }
  SQLOP* Col(int off, int type, int leng) {
    auto* s = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
    s->type = (int16_t)type;
    s->leng = (int16_t)leng;
    SQLOP* n = Leaf(SQL_SYM);
    n->u.symleaf.sym = s;
    n->u.symleaf.d = SQLOC{off, 1, (int16_t)leng, (int16_t)type};
    n->type = (int16_t)(type == 1 ? -leng : leng);
    return n;
  }
  SQLOP* A() { return Col(kA, 1, 8); }
  SQLOP* S() { return Col(kS, 2, 8); }
  // An index of one key part of `leng` bytes (numeric when type 1) on no
  // open table: every probe of it fails when it positions the index.
  XIKEYSTR* Index(int type, int leng) {
    auto* name = static_cast<NAMESTR*>(sqlmem(gcb, sizeof(NAMESTR), 0));
    name->ntype = (unsigned char)type;
    name->nlng = leng;
    auto* key = static_cast<XIKEYSTR*>(sqlmem(gcb, sizeof(XIKEYSTR), 0));
    key->keyparts = 1;
    key->keylen = leng;
    key->kl[0].knamptr = name;
    return key;
  }
  // value INX (or NINX) an index of the value's kind.
  SQLOP* Inx(int code, SQLOP* value, int type, int leng) {
    auto* plan = static_cast<SQXLKUP*>(sqlmem(gcb, sizeof(SQXLKUP), 0));
    plan->keyptr = Index(type, leng);
    plan->kvalptr = plan->kmaxptr = static_cast<char*>(sqlmem(gcb, leng, 0));
    plan->perm = static_cast<PERM*>(sqlmem(gcb, sizeof(PERM), 0));
    plan->ridptr = static_cast<char*>(sqlmem(gcb, 16, 0));
    SQLOP* lk = Node(SQL_LKUP, {Name("X")});
    lk->nodeinfo = plan;
    SQLOP* t = Node(code, {value, lk});
    t->type = -8;
    return t;
  }
  // INXM (or NIXM) over the row's column `col`.
  SQLOP* Inxm(int code, SQLOP* col, int type, int leng) {
    auto* plan = static_cast<SQXLKUPM*>(sqlmem(gcb, sizeof(SQXLKUPM), 0));
    plan->keyptr = Index(type, leng);
    plan->kvalptr = plan->kmaxptr = static_cast<char*>(sqlmem(gcb, leng, 0));
    plan->ridptr = static_cast<char*>(sqlmem(gcb, 16, 0));
    plan->ncvars = 1;
    plan->ocvars = static_cast<SQLOP**>(sqlmem(gcb, sizeof(SQLOP*), 0));
    plan->ocvars[0] = col;
    plan->perm = static_cast<int32_t*>(sqlmem(gcb, sizeof(int32_t), 0));
    SQLOP* lk = Node(SQL_LKUP, {Name("X")});
    lk->nodeinfo = plan;
    // The rewrite's node keeps the EXISTS subquery's columns as child 0.
    SQLOP* t = Node(code, {Name("Y"), lk});
    t->type = -8;
    return t;
  }
  // The parent links the plan's finishing pass makes.
  void Link(SQLOP* t, SQLOP* parent = nullptr) {
    if (parent) t->nodeinfo = t->code == SQL_LKUP ? t->nodeinfo : parent;
    if (sqlisleaf(t->code) || t->code == SQL_LKUP) return;
    for (int i = 0; i < t->u.node.narg; ++i)
      if (SQLOP* k = sqwget(t, i)) Link(k, t);
  }
  // A filter step whose WHERE (child 2) is `expr`, reading the row.
  SQSTEP* Step(SQLOP* expr) {
    SQLOP* op = sqlaloc(gcb, SQL_FIL);
    SQSTEP* u = sqxstep(gcb, op);
    u->source[1] = row;
    u->source[0] = static_cast<char*>(sqlmem(gcb, 16, 0));
    Link(expr);
    sqlset(gcb, op, 2, expr);
    return u;
  }
  void Compile() {
    ASSERT_EQ(sqlcg(gcb), 0);
    gcb->valstack = sqlmem(gcb, 16 * (int64_t)sizeof(VALSTACK), 0);
    gcb->val_len = 16;
  }

  char row[kRow] = {};
};

// Every form compiles; run as generated code and interpreted, a probe of
// an index that cannot be read is the statement's error in both, alone,
// negated, under AND and under OR.
TEST_F(CgLookup, IndexProbesCompileAndAFailedProbeIsAnError) {
  struct Form {
    const char* what;
    std::function<SQLOP*()> tree;
  };
  const std::vector<Form> forms = {
      {"a INX", [&] { return Inx(SQL_INX, A(), 1, 8); }},
      {"a NINX", [&] { return Inx(SQL_NINX, A(), 1, 8); }},
      {"s INX", [&] { return Inx(SQL_INX, S(), 2, 8); }},
      {"s NINX", [&] { return Inx(SQL_NINX, S(), 2, 8); }},
      {"(a > 1) INX", [&] { return Inx(SQL_INX, Node(SQL_CGT, {A(), Num(1)}), 1, 8); }},
      {"a INXM", [&] { return Inxm(SQL_INXM, A(), 1, 8); }},
      {"s NIXM", [&] { return Inxm(SQL_NIXM, S(), 2, 8); }},
      {"a > 0 AND a NINX", [&] { return Node(SQL_LAND, {Node(SQL_CGT, {A(), Num(0)}), Inx(SQL_NINX, A(), 1, 8)}); }},
      {"a < 0 OR s NIXM", [&] { return Node(SQL_LOR, {Node(SQL_CLT, {A(), Num(0)}), Inxm(SQL_NIXM, S(), 2, 8)}); }},
      {"NOT a INX", [&] { return Node(SQL_LNOT, {Inx(SQL_INX, A(), 1, 8)}); }},
  };
  std::vector<SQSTEP*> compiled, interpreted;
  for (const Form& f : forms) compiled.push_back(Step(f.tree()));
  Compile();
  for (const Form& f : forms) interpreted.push_back(Step(f.tree()));
  ASSERT_EQ(sqxcgbd(gcb), 0);
  const double five = 5;
  memcpy(row + kA, &five, 8);
  memcpy(row + kS, "abc     ", 8);
  for (size_t i = 0; i < forms.size(); ++i) {
    SCOPED_TRACE(forms[i].what);
    SQLOP* c = sqwget(compiled[i]->step, 2);
    EXPECT_NE(c->cg, nullptr) << "compiled";
    SQLOP* t = sqwget(interpreted[i]->step, 2);
    EXPECT_EQ(t->cg, nullptr);
    const int32_t want = sqxexpr(interpreted[i], t);
    EXPECT_EQ(want, SQX_RC_ERROR);
    EXPECT_EQ(sqxexpr(compiled[i], c), want);
  }
}

// A probe of a row value stays interpreted: the lookup takes its key parts
// from several values of the stack.
TEST_F(CgLookup, ARowValueProbeStaysInterpreted) {
  SQLOP* t = Inx(SQL_INX, Node(SQL_CMPS, {A(), S()}), 1, 8);
  SQSTEP* u = Step(t);
  Compile();
  EXPECT_EQ(sqwget(u->step, 2)->cg, nullptr);
}

}  // namespace sqlcglkup_test
