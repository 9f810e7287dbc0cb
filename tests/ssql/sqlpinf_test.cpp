// Predicate inference of the join decomposition: the safe-function and
// constant tests, placement of derived predicates, restriction propagation
// across column comparisons, the relation matrix with its predicate graph
// (also checked against a brute-force solver over random comparison sets)
// and the join order chosen on the graph.
#include <cstring>
#include <functional>
#include <random>
#include <set>

#include "qvsqlcap.h"
#include "sqldfrint.h"
#include "sqlds.h"
#include "sqlpasstest.h"
#include "sqlpinf.h"
#include "sqlplnint.h"
#include "xf.h"

namespace sqlpinf_test {

using sqlpass::V;
using namespace sqlpi;

class Inf : public sqlpass::Tables {
 protected:
  void SetUp() override {
    Tables::SetUp();
    sqllsti(&listfcb);
    sqlgphi(&grphfcb, &listfcb);
  }

 public:
  // Column `name`: its first letter names the table (a to d), the second
  // the column (x 1, y 2, z 3, w 4); a SYM node tagged with its table.
  SQLOP* C(const char* name) {
    int t = name[0] - 'a';
    int col = name[1] == 'w' ? 4 : name[1] - 'x' + 1;
    SQLOP* s = Col(name, ds[t], col);
    s->tag = ds[t]->tag;
    s->type = -8;
    return s;
  }
  // The same column as a NAME node (the form inside a table read).
  SQLOP* Nm(const char* name) {
    SQLOP* s = C(name);
    symV_to_name(s, s);
    return s;
  }
  SQLOP* Cmp(int code, SQLOP* l, SQLOP* r) {
    SQLOP* n = Op(code, l, r);
    n->tag = (l ? l->tag : 0) | (r ? r->tag : 0);
    n->type = -8;
    return n;
  }
  SQLOP* And(std::initializer_list<SQLOP*> kids) {
    SQLOP* n = Node(SQL_LAND, kids);
    for (SQLOP* k : kids) n->tag |= k ? k->tag : 0;
    return n;
  }
  SQLOP* Chr(const char* text) {
    SQLOP* n = Leaf(SQL_LITC);
    n->u.cleaf.leng = (int32_t)strlen(text);
    memcpy(n->u.cleaf.string, text, strlen(text));
    n->u.cleaf.c = n->u.cleaf.string;
    n->type = (int16_t)strlen(text);
    return n;
  }
  // A function call in table-read form: FLST(FUNC name, args).
  SQLOP* Fn(const char* name, std::initializer_list<SQLOP*> args) {
    SQLOP* f = Leaf(SQL_FUNC);
    memcpy(f->u.func.name, name, strlen(name));
    f->u.func.namelen = (int16_t)strlen(name);
    long code = 0;
    if (xfname(name, (int)strlen(name), 'U', nullptr, &code) == 0) f->u.func.code = code;
    f->type = -8;
    SQLOP* c = Node(SQL_FLST, {f});
    for (SQLOP* a : args) sqlset(gcb, c, -1, a);
    c->type = -8;
    return c;
  }
  // The same call with its head a function-result symbol (the planner's form).
  SQLOP* FnSym(const char* name, std::initializer_list<SQLOP*> args) {
    SQLOP* c = Fn(name, args);
    SQLOP* head = sqwget(c, 0);
    sqlsymf(gcb, head, -8, nullptr, head->u.func.code, 1);
    return c;
  }
  // A step of `code` over `input` with output list `items`.
  SQLOP* StepOf(int code, std::initializer_list<SQLOP*> items, SQLOP* input, SQLOP* where = nullptr) {
    SQLOP* obj = Node(SQL_OBJ, items);
    for (SQLOP* k : items) obj->tag |= k ? k->tag : 0;
    SQLOP* s = Node(code, {obj, input});
    if (where) sqlset(gcb, s, 2, where);
    s->tag = input ? input->tag : obj->tag;
    return s;
  }
  // A table read of table t (0 to 3) delivering `items`.
  SQLOP* Src(int t, std::initializer_list<SQLOP*> items, SQLOP* where = nullptr) {
    SQLOP* s = StepOf(SQL_SRC, items, Tabl(ds[t]), where);
    s->tag = ds[t]->tag;
    return s;
  }
  SQLOP* From(std::initializer_list<SQLOP*> srcs) {
    SQLOP* f = Node(SQL_FROM, srcs);
    for (SQLOP* s : srcs) f->tag |= s->tag;
    return f;
  }
  SQLOP* Join(std::initializer_list<SQLOP*> srcs, SQLOP* where) {
    SQLOP* from = From(srcs);
    SQLOP* j = Node(SQL_JOIN, {Node(SQL_OBJ, {}), from});
    if (where) sqlset(gcb, j, 2, where);
    j->tag = from->tag;
    return j;
  }

  // One line: CODE(child,...); a SYM by its name, a NAME as #name, a
  // number, a text in quotes; * after a node made by the inference (0x1),
  // ! after a copied restriction (0x2).
  std::string P(const SQLOP* n) {
    if (!n) return "-";
    std::string r;
    switch (n->code) {
      case SQL_NAME:
        r = "#" + std::string(n->u.vleaf.name, (size_t)n->u.vleaf.namelen);
        break;
      case SQL_SYM: {
        const SQLSYM* s = n->u.symleaf.sym;
        r = std::string(s->name, (size_t)s->namelen);
        break;
      }
      case SQL_FUNC:
        r = std::string(n->u.func.name, (size_t)n->u.func.namelen);
        break;
      case SQL_LITN: {
        uint64_t bits;
        memcpy(&bits, &n->u.nleaf.nbr, 8);
        if ((bits >> 48) == 0xFFFF) {
          r = ".";
        } else {
          char b[32];
          snprintf(b, sizeof b, "%g", n->u.nleaf.nbr);
          r = b;
        }
        break;
      }
      case SQL_LITC:
        r = "'" + std::string(n->u.cleaf.c, (size_t)n->u.cleaf.leng) + "'";
        break;
      default:
        r = sqlcode(gcb, n->code);
        if (!sqlisleaf(n->code)) {
          r += "(";
          for (int i = 0; i < n->u.node.narg; ++i) r += (i ? "," : "") + P(sqwget(n, i));
          r += ")";
        }
    }
    if (n->code != SQL_JOIN && (n->attr & kAttrInferred)) r += "*";
    if (n->attr & kAttrCopied) r += "!";
    return r;
  }
  // The WHERE clause (child 2) of a step.
  std::string W(const SQLOP* step) { return P(sqwget(step, 2)); }

  sqllstf listfcb{};
  SQLGPHF grphfcb{};
};

// ------------------------------------------------------------ safe functions and constants

TEST_F(Inf, TheSafeListIsInByteOrderSoEveryNameIsFound) {
  for (int i = 0; i + 1 < kFuncNames; ++i)
    EXPECT_LT(memcmp(funcName[i], funcName[i + 1], 8), 0) << funcName[i] << " before " << funcName[i + 1];
  // Every name of the list is found through the binary search.
  for (int i = 0; i < kFuncNames; ++i) {
    std::string nm(funcName[i], 8);
    nm.erase(nm.find_last_not_of(' ') + 1);
    SQLOP* f = sqwget(Fn(nm.c_str(), {}), 0);
    EXPECT_EQ(safe_function(gcb, f), 1) << nm;
  }
}

TEST_F(Inf, SafeFunctionsAndConstants) {
  struct Case {
    const char* what;
    std::function<SQLOP*(Inf*)> expr;
    int constant;
  } cases[] = {
      {"5 + 3", [](Inf* x) { return x->Op(SQL_AADD, x->Num(5), x->Num(3)); }, 1},
      {"a character literal", [](Inf* x) { return x->Chr("abc"); }, 1},
      {"ROUND(2.5)", [](Inf* x) { return x->FnSym("ROUND", {x->Num(2.5)}); }, 1},
      {"round(2.5) in lower case", [](Inf* x) { return x->FnSym("round", {x->Num(2.5)}); }, 1},
      {"DIM10(1) like DIM1(1)", [](Inf* x) { return x->FnSym("DIM10", {x->Num(1)}); }, 1},
      {"DIM2(1)", [](Inf* x) { return x->FnSym("DIM2", {x->Num(1)}); }, 1},
      {"LBOUND10(1)", [](Inf* x) { return x->FnSym("LBOUND10", {x->Num(1)}); }, 1},
      {"HBOUND9(1)", [](Inf* x) { return x->FnSym("HBOUND9", {x->Num(1)}); }, 1},
      {"LOG(2)", [](Inf* x) { return x->FnSym("LOG", {x->Num(2)}); }, 1},
      {"LOGX(2): not on the list", [](Inf* x) { return x->FnSym("LOGX", {x->Num(2)}); }, 0},
      {"RANUNI(0)", [](Inf* x) { return x->FnSym("RANUNI", {x->Num(0)}); }, 0},
      {"TODAY()", [](Inf* x) { return x->FnSym("TODAY", {}); }, 0},
      {"DATE()", [](Inf* x) { return x->FnSym("DATE", {}); }, 0},
      {"ROUND(RANUNI(0))", [](Inf* x) { return x->FnSym("ROUND", {x->FnSym("RANUNI", {x->Num(0)})}); }, 0},
      {"a function node of the table-read form", [](Inf* x) { return x->Fn("ABS", {x->Num(-1)}); }, 1},
      {"a column", [](Inf* x) { return x->Op(SQL_AADD, x->C("ax"), x->Num(1)); }, 0},
      {"a column by name", [](Inf* x) { return x->Nm("ax"); }, 0},
      {"a subquery", [](Inf* x) { return x->Node(SQL_SUBC, {x->Num(1)}); }, 0},
      {"no expression", [](Inf*) { return nullptr; }, 1},
  };
  for (const Case& c : cases) {
    HookLines hook;
    EXPECT_EQ(isa_const_expr(gcb, c.expr(this)), c.constant) << c.what;
    // Nothing is logged: the registry's lack of TRANSLATE is not news for
    // every other function.
    EXPECT_TRUE(hook.Texts().empty()) << c.what << ": " << ::testing::PrintToString(hook.Texts());
  }
}

TEST_F(Inf, TheOutputListTestLooksAtTheColumnsTag) {
  SQLOP* src = Src(0, {C("ax"), C("ay")});
  EXPECT_EQ(sql_on_OBJ_clause(src, C("ax")), 1);
  EXPECT_EQ(sql_on_OBJ_clause(src, C("az")), 0);
  // Same column number, another table: its tag lies outside the step's.
  SQLOP* other = C("bx");
  EXPECT_EQ(sql_on_OBJ_clause(src, other), 0);
  SQLOP* join = Join({src, Src(1, {C("bx")})}, nullptr);
  EXPECT_EQ(find_sym(join, other), 1);
  EXPECT_EQ(find_sym(join, C("cx")), 0);
}

// ------------------------------------------------------------ placement

TEST_F(Inf, PlacementOfARestriction) {
  struct Case {
    const char* what;
    // Builds the tree; answers the start step, the column and the
    // predicate, and names the expected step.
    std::function<void(Inf*, SQLOP** start, SQLOP** col, SQLOP** pred, SQLOP** want)> build;
  } cases[] = {
      {"below a FIL: into the table read",
       [](Inf* x, SQLOP** s, SQLOP** c, SQLOP** p, SQLOP** w) {
         SQLOP* src = x->Src(1, {x->C("bx")});
         SQLOP* fil = x->StepOf(SQL_FIL, {x->C("bx")}, src);
         *s = x->Join({x->Src(0, {x->C("ax")}), fil}, nullptr);
         *c = x->C("bx");
         *p = x->Cmp(SQL_CGT, x->C("bx"), x->Num(5));
         *w = src;
       }},
      {"a CASE inside: stays in the FIL",
       [](Inf* x, SQLOP** s, SQLOP** c, SQLOP** p, SQLOP** w) {
         SQLOP* src = x->Src(1, {x->C("bx")});
         SQLOP* fil = x->StepOf(SQL_FIL, {x->C("bx")}, src);
         *s = x->Join({x->Src(0, {x->C("ax")}), fil}, nullptr);
         *c = x->C("bx");
         *p = x->Cmp(SQL_CGT, x->Node(SQL_CASE, {x->C("bx")}), x->Num(5));
         *w = fil;
       }},
      {"under an aggregate: the step above it",
       [](Inf* x, SQLOP** s, SQLOP** c, SQLOP** p, SQLOP** w) {
         SQLOP* aggr = x->StepOf(SQL_AGGR, {x->C("bx")}, x->Src(1, {x->C("bx")}));
         SQLOP* fil = x->StepOf(SQL_FIL, {x->C("bx")}, aggr);
         *s = x->Join({x->Src(0, {x->C("ax")}), fil}, nullptr);
         *c = x->C("bx");
         *p = x->Cmp(SQL_CGT, x->C("bx"), x->Num(5));
         *w = fil;
       }},
      {"a pass-through source: the join above it",
       [](Inf* x, SQLOP** s, SQLOP** c, SQLOP** p, SQLOP** w) {
         SQLOP* extr = x->StepOf(SQL_EXTR, {x->C("bx")}, nullptr);
         extr->tag = x->ds[1]->tag;
         *s = x->Join({x->Src(0, {x->C("ax")}), extr}, nullptr);
         *c = x->C("bx");
         *p = x->Cmp(SQL_CGT, x->C("bx"), x->Num(5));
         *w = *s;
       }},
      {"below a union inside an intersection: nowhere",
       [](Inf* x, SQLOP** s, SQLOP** c, SQLOP** p, SQLOP** w) {
         SQLOP* u = x->StepOf(SQL_UNIO, {x->C("bx")}, x->From({x->Src(1, {x->C("bx")})}));
         SQLOP* n = x->StepOf(SQL_NSCT, {x->C("bx")}, x->From({u}));
         *s = x->Join({x->Src(0, {x->C("ax")}), n}, nullptr);
         *c = x->C("bx");
         *p = x->Cmp(SQL_CGT, x->C("bx"), x->Num(5));
         *w = nullptr;
       }},
      {"below a union inside a join: the join",
       [](Inf* x, SQLOP** s, SQLOP** c, SQLOP** p, SQLOP** w) {
         SQLOP* u = x->StepOf(SQL_UNIO, {x->C("bx")}, x->From({x->Src(1, {x->C("bx")})}));
         *s = x->Join({x->Src(0, {x->C("ax")}), u}, nullptr);
         *c = x->C("bx");
         *p = x->Cmp(SQL_CGT, x->C("bx"), x->Num(5));
         *w = *s;
       }},
      {"not a column: the start step",
       [](Inf* x, SQLOP** s, SQLOP** c, SQLOP** p, SQLOP** w) {
         *s = x->Join({x->Src(0, {x->C("ax")}), x->Src(1, {x->C("bx")})}, nullptr);
         *c = x->Num(1);
         *p = x->Cmp(SQL_CGT, x->Num(1), x->Num(5));
         *w = *s;
       }},
  };
  for (const Case& c : cases) {
    SQLOP *start, *col, *pred, *want;
    c.build(this, &start, &col, &pred, &want);
    EXPECT_EQ(find_dqc(gcb, col->tag, nullptr, start, col, 1, pred), want) << c.what;
  }
}

// A restriction on a calculated column of a FIL: placed in the FIL, whose
// assignment of it (and of the column it depends on) moves to the early
// list; an assignment it does not need stays.
TEST_F(Inf, ACalculatedColumnMovesToTheEarlyList) {
  SQLOP* u = Item("u", 11, Op(SQL_AADD, C("bx"), Num(1)));
  SQLOP* unrelated = Item("v", 12, Op(SQL_AMUL, C("bx"), Num(2)));
  SQLOP* t = Item("t", 13, Op(SQL_AMUL, Num(3), Num(4)));
  // Symbols for the three calculated columns, t using u.
  auto Sym = [&](SQLOP* asgn, SQLOP* expr) {
    SQLOP* target = sqwget(asgn, 0);
    sqlsyma(gcb, target, expr, nullptr, 0, nullptr, nullptr, 8);
    target->tag = ds[1]->tag;
    asgn->tag = ds[1]->tag;
    return target;
  };
  SQLOP* us = Sym(u, sqwget(u, 1));
  Sym(unrelated, sqwget(unrelated, 1));
  SQLOP* tdef = Op(SQL_AADD, sqlcpy(gcb, us), Num(1));
  sqlset(gcb, t, 1, tdef);
  SQLOP* ts = Sym(t, tdef);
  SQLOP* src = Src(1, {C("bx")});
  SQLOP* fil = StepOf(SQL_FIL, {C("bx")}, src);
  sqlset(gcb, fil, 6, Node(SQL_OBJE, {u, unrelated, t}));
  SQLOP* join = Join({Src(0, {C("ax")}), fil}, nullptr);
  SQLOP* col = sqlcpy(gcb, ts);
  SQLOP* pred = Cmp(SQL_CGT, col, Num(5));
  EXPECT_EQ(find_dqc(gcb, col->tag, nullptr, join, col, 1, pred), fil);
  EXPECT_EQ(P(sqwget(fil, 5)), "ERLY(ASGN(u,AADD(bx,1)),ASGN(t,AADD(u,1)))");
  EXPECT_EQ(P(sqwget(fil, 6)), "OBJE(ASGN(v,AMUL(bx,2)))");
  // Once on the early list it is found there and nothing moves.
  EXPECT_EQ(find_dqc(gcb, col->tag, nullptr, join, col, 1, pred), fil);
  EXPECT_EQ(P(sqwget(fil, 6)), "OBJE(ASGN(v,AMUL(bx,2)))");
  // The last assignment moves alone and the list goes.
  SQLOP* vs = sqlcpy(gcb, sqwget(unrelated, 0));
  obje_to_erly(gcb, fil, vs);
  EXPECT_EQ(sqwget(fil, 6), nullptr);
  EXPECT_EQ(P(sqwget(fil, 5)), "ERLY(ASGN(u,AADD(bx,1)),ASGN(t,AADD(u,1)),ASGN(v,AMUL(bx,2)))");
}

TEST_F(Inf, ColumnFirstFormThroughTheJoin) {
  SQLOP* src = Src(1, {C("bx")}, Cmp(SQL_CLT, Num(5), Nm("bx")));
  SQLOP* join = Join({Src(0, {C("ax")}, And({Cmp(SQL_CGE, Num(1), C("ax")), Cmp(SQL_CEQ, C("ay"), Num(2))})), src},
                     Cmp(SQL_CNE, Num(7), C("ay")));
  place_in_cf(gcb, join);
  EXPECT_EQ(W(join), "CNE(ay,7)");
  EXPECT_EQ(W(sqwget(sqwget(join, 1), 0)), "LAND(CLE(ax,1),CEQ(ay,2))");
  EXPECT_EQ(W(src), "CGT(#bx,5)");
}

// ------------------------------------------------------------ restriction propagation

TEST_F(Inf, RestrictionsCarriedAcrossAComparison) {
  struct Case {
    const char* what;
    int code;  // a.x code b.y
    std::function<SQLOP*(Inf*)> awhere, bwhere;
    const char* a;  // the two reads' WHERE clauses afterwards
    const char* b;
    int added;
  } cases[] = {
      {"= with a.x > 5", SQL_CEQ, [](Inf* x) { return x->Cmp(SQL_CGT, x->Nm("ax"), x->Num(5)); }, nullptr,
       "CGT(#ax,5)", "CGT(#by,5)!", 1},
      {"< with a.x > 5", SQL_CLT, [](Inf* x) { return x->Cmp(SQL_CGT, x->Nm("ax"), x->Num(5)); }, nullptr,
       "CGT(#ax,5)", "CGT(#by,5)!", 1},
      {"< with a.x >= 5", SQL_CLT, [](Inf* x) { return x->Cmp(SQL_CGE, x->Nm("ax"), x->Num(5)); }, nullptr,
       "CGE(#ax,5)", "CGT(#by,5)!", 1},
      {"< with a.x < 5: nothing follows", SQL_CLT,
       [](Inf* x) { return x->Cmp(SQL_CLT, x->Nm("ax"), x->Num(5)); }, nullptr, "CLT(#ax,5)", "-", 0},
      {"< with b.y < 5: back to a", SQL_CLT, nullptr,
       [](Inf* x) { return x->Cmp(SQL_CLT, x->Nm("by"), x->Num(5)); }, "CLT(#ax,5)!", "CLT(#by,5)", 1},
      {"> with b.y >= 5: back to a", SQL_CGT, nullptr,
       [](Inf* x) { return x->Cmp(SQL_CGE, x->Nm("by"), x->Num(5)); }, "CGT(#ax,5)!", "CGE(#by,5)", 1},
      {"<> with a.x = 5", SQL_CNE, [](Inf* x) { return x->Cmp(SQL_CEQ, x->Nm("ax"), x->Num(5)); },
       nullptr, "CEQ(#ax,5)", "CNE(#by,5)!", 1},
      {"<> with a.x > 5 carries nothing", SQL_CNE, [](Inf* x) { return x->Cmp(SQL_CGT, x->Nm("ax"), x->Num(5)); },
       nullptr, "CGT(#ax,5)", "-", 0},
      {"= with a.x IN (1, 2)", SQL_CEQ,
       [](Inf* x) { return x->Cmp(SQL_IN, x->Nm("ax"), x->Node(SQL_SET, {x->Num(1), x->Num(2)})); }, nullptr,
       "IN(#ax,SET(1,2))", "IN(#by,SET(1,2))!", 1},
      {"= with a.x LIKE 'A%'", SQL_CEQ, [](Inf* x) { return x->Cmp(SQL_LIKE, x->Nm("ax"), x->Chr("A%")); },
       nullptr, "LIKE(#ax,'A%')", "LIKE(#by,'A%')!", 1},
      {"= with a.x > 5 when b already has b.y > 5", SQL_CEQ,
       [](Inf* x) { return x->Cmp(SQL_CGT, x->Nm("ax"), x->Num(5)); },
       [](Inf* x) { return x->Cmp(SQL_CGT, x->Nm("by"), x->Num(5)); }, "CGT(#ax,5)", "CGT(#by,5)", 0},
      {"both ways at once", SQL_CEQ, [](Inf* x) { return x->Cmp(SQL_CGT, x->Nm("ax"), x->Num(5)); },
       [](Inf* x) { return x->Cmp(SQL_CLT, x->Nm("by"), x->Num(9)); }, "LAND(CGT(#ax,5),CLT(#ax,9)!)",
       "LAND(CLT(#by,9),CGT(#by,5)!)", 2},
      {"a constant that calls an unsafe function is no restriction", SQL_CEQ,
       [](Inf* x) { return x->Cmp(SQL_CGT, x->Nm("ax"), x->Fn("RANUNI", {x->Num(0)})); }, nullptr,
       "CGT(#ax,FLST(RANUNI,0))", "-", 0},
      {"a safe function carries over", SQL_CEQ,
       [](Inf* x) { return x->Cmp(SQL_CGT, x->Nm("ax"), x->Fn("ABS", {x->Num(-3)})); }, nullptr,
       "CGT(#ax,FLST(ABS,-3))", "CGT(#by,FLST(ABS,-3))!", 1},
      {"a copied restriction is not copied back", SQL_CEQ,
       [](Inf* x) {
         SQLOP* r = x->Cmp(SQL_CGT, x->Nm("ax"), x->Num(5));
         r->attr |= kAttrCopied;
         return r;
       },
       nullptr, "CGT(#ax,5)!", "-", 0},
  };
  for (const Case& c : cases) {
    SQLOP* a = Src(0, {C("ax")}, c.awhere ? c.awhere(this) : nullptr);
    SQLOP* b = Src(1, {C("by")}, c.bwhere ? c.bwhere(this) : nullptr);
    SQLOP* join = Join({a, b}, nullptr);
    SQLOP* pred = Cmp(c.code, C("ax"), C("by"));
    EXPECT_EQ(propagate_str(gcb, sqwget(join, 1), 0, 1, pred), c.added) << c.what;
    EXPECT_EQ(W(a), c.a) << c.what;
    EXPECT_EQ(W(b), c.b) << c.what;
    // A second round: copies are never copied again, and a comparison
    // with a literal that is there already is not repeated; other kinds
    // of restriction (IN, LIKE, a function) are not checked for repeats.
    const std::string bw = W(b);
    const bool repeats = bw.find("SET") != std::string::npos || bw.find("LIKE") != std::string::npos ||
                         bw.find("FLST") != std::string::npos;
    if (c.added) {
      EXPECT_EQ(propagate_str(gcb, sqwget(join, 1), 0, 1, pred), repeats ? 1 : 0) << c.what;
    }
  }
}

TEST_F(Inf, NoCopyIntoAPassThroughSourceOrWhereThePlacementRefuses) {
  SQLOP* a = Src(0, {C("ax")}, Cmp(SQL_CGT, Nm("ax"), Num(5)));
  SQLOP* extr = StepOf(SQL_EXTR, {C("by")}, nullptr);
  extr->tag = ds[1]->tag;
  SQLOP* join = Join({a, extr}, nullptr);
  EXPECT_EQ(propagate_str(gcb, sqwget(join, 1), 0, 1, Cmp(SQL_CEQ, C("ax"), C("by"))), 0);
  EXPECT_EQ(W(extr), "-");
  // A union inside an intersection: no step takes the copy.
  SQLOP* u = StepOf(SQL_UNIO, {C("by")}, From({Src(1, {C("by")})}));
  SQLOP* n = StepOf(SQL_NSCT, {C("by")}, From({u}));
  SQLOP* join2 = Join({Src(0, {C("ax")}, Cmp(SQL_CGT, Nm("ax"), Num(5))), n}, nullptr);
  EXPECT_EQ(propagate_str(gcb, sqwget(join2, 1), 0, 1, Cmp(SQL_CEQ, C("ax"), C("by"))), 0);
}

// Into a step that is not a table read the copy takes the planner's form:
// columns as symbols, function calls with a result symbol.
TEST_F(Inf, ACopyIntoAFilterStepTakesThePlannersForm) {
  SQLOP* a = Src(0, {C("ax")}, Cmp(SQL_CGT, Nm("ax"), Fn("ABS", {Num(-3)})));
  SQLOP* bsrc = Src(1, {C("by")});
  SQLOP* fil = StepOf(SQL_FIL, {C("by")}, bsrc);
  // A CASE in the copy keeps it out of the table read.
  sqlset(gcb, a, 2, And({sqwget(a, 2), Cmp(SQL_CGT, Node(SQL_CASE, {Nm("ax")}), Num(0))}));
  sqwget(a, 2)->u.node.arg[1]->u.node.arg[0]->tag = ds[0]->tag;
  SQLOP* join = Join({a, fil}, nullptr);
  EXPECT_EQ(propagate_str(gcb, sqwget(join, 1), 0, 1, Cmp(SQL_CEQ, C("ax"), C("by"))), 1);
  EXPECT_EQ(W(bsrc), "CGT(#by,FLST(ABS,-3))!");
  EXPECT_EQ(W(fil), "-");
}

// An unknown function met while a restriction is rewritten: message 70,
// that restriction skipped, the next one still copied.
TEST_F(Inf, AnUnknownFunctionSkipsOnlyItsRestriction) {
  // JULDATE is on the safe list but the registry does not know it.
  SQLOP* r1 = Cmp(SQL_CGT, Nm("ax"), Fn("JULDATE", {Num(1)}));
  SQLOP* r2 = Cmp(SQL_CLT, Nm("ax"), Num(9));
  SQLOP* a = Src(0, {C("ax")}, And({r1, r2}));
  SQLOP* fil = StepOf(SQL_FIL, {C("by")}, Src(1, {C("by")}));
  // The FIL computes nothing, so the copies would go through to the read;
  // a filter whose child does not cover the column keeps them.
  sqwget(fil, 1)->tag = 0;
  SQLOP* join = Join({a, fil}, nullptr);
  HookLines hook;
  EXPECT_EQ(propagate_str(gcb, sqwget(join, 1), 0, 1, Cmp(SQL_CEQ, C("ax"), C("by"))), 1);
  EXPECT_EQ(W(fil), "CLT(by,9)!");
  EXPECT_EQ(Lines(hook.Texts(), "JULDATE"), 1) << ::testing::PrintToString(hook.Texts());
}

// ------------------------------------------------------------ the predicate graph

class InfGraph : public Inf {
 public:
  // The edges of the graph: "0-1:CEQ(ax,by)" each, in vertex order.
  std::string Edges(graph g) {
    if (!g) return "no graph";
    std::string r;
    for (int v = 0; v < g->number_of_vertices; ++v)
      for (SQLLIST_NODE* e = g->edge_list[v]; e; e = e->next) {
        auto* d = static_cast<edge_data*>(e->datapointer);
        if (d->vertex_number < v) continue;
        r += (r.empty() ? "" : " ") + std::to_string(v) + "-" + std::to_string(d->vertex_number) + ":";
        auto l = static_cast<sqllist>(d->asdatapointer);
        for (SQLLIST_NODE* n = l; n; n = n->next) r += P(static_cast<SQLOP*>(n->datapointer));
      }
    return r;
  }
  // SELECT a.x FROM the first n tables WHERE `where`, through the passes
  // and the deferral pass: answers the n-way JOIN.
  SQLOP* Deferred(int n, SQLOP* where) {
    SQLOP* from = Node(SQL_FROM, {});
    for (int i = 0; i < n; ++i) sqlset(gcb, from, -1, Tabl(ds[i]));
    SQLOP* join = Node(SQL_JOIN, {nullptr, from});
    SQLOP* s = Node(SQL_SSEL, {Step({Col("ax", ds[0], 1)}, {join}, where)});
    V log = Run(s, true);
    sqldfr(gcb);
    SQLOP* j = sqwget(s, 0);
    EXPECT_EQ(j ? j->code : 0, SQL_JOIN) << ::testing::PrintToString(log);
    return j;
  }
  // Columns for the pass fixture (untagged: the tagging pass tags them).
  SQLOP* U(const char* name) {
    int t = name[0] - 'a';
    int col = name[1] == 'w' ? 4 : name[1] - 'x' + 1;
    return Col(name, ds[t], col);
  }
  // The sources' WHERE clauses, "|" between them.
  std::string Sources(SQLOP* join) {
    std::string r;
    SQLOP* from = sqwget(join, 1);
    for (int i = 0; i < sqlnarg(from); ++i) r += (i ? "|" : "") + W(sqwget(from, i));
    return r;
  }
};

TEST_F(InfGraph, TheEdgeTable) {
  struct Case {
    const char* what;
    int n;
    std::function<SQLOP*(InfGraph*)> where;
    const char* join;     // the join's WHERE clause afterwards
    const char* sources;  // its sources' WHERE clauses
    const char* edges;
    int analysis;
    bool marked;
  } cases[] = {
      {"a.x = b.y AND b.y = c.z: a.x = c.z added, three edges", 3,
       [](InfGraph* x) { return x->Op(SQL_LAND, x->Op(SQL_CEQ, x->U("ax"), x->U("by")), x->Op(SQL_CEQ, x->U("by"), x->U("cz"))); },
       "LAND(CEQ(ax,by),CEQ(by,cz),CEQ(ax,cz)*)", "-|-|-", "0-1:CEQ(ax,by) 0-2:CEQ(ax,cz)* 1-2:CEQ(by,cz)", 1, false},
      {"the reversed duplicate and an exact repetition are deleted", 2,
       [](InfGraph* x) {
         return x->Node(SQL_LAND, {x->Op(SQL_CEQ, x->U("ax"), x->U("by")), x->Op(SQL_CEQ, x->U("by"), x->U("ax")),
                                   x->Op(SQL_CEQ, x->U("ax"), x->U("by"))});
       },
       "CEQ(ax,by)", "-|-", "0-1:CEQ(ax,by)", 1, false},
      {"a.x < b.y AND b.y < a.x: the missing value in every step, the join marked", 2,
       [](InfGraph* x) { return x->Op(SQL_LAND, x->Op(SQL_CLT, x->U("ax"), x->U("by")), x->Op(SQL_CLT, x->U("by"), x->U("ax"))); },
       "LAND(CLT(ax,by),CGT(ax,by),.*)", ".*|.*", "no graph", 0, true},
      {"a.x = b.y AND b.y = a.z: a.x = a.z goes into a's read, not the join", 2,
       [](InfGraph* x) { return x->Op(SQL_LAND, x->Op(SQL_CEQ, x->U("ax"), x->U("by")), x->Op(SQL_CEQ, x->U("by"), x->U("az"))); },
       "LAND(CEQ(ax,by),CEQ(az,by))", "CEQ(#ax,#az)*|-", "0-1:CEQ(ax,by)CEQ(az,by)", 1, false},
      {"a.x = b.y AND c.w = a.x: b.y = c.w joins the edge b-c", 3,
       [](InfGraph* x) { return x->Op(SQL_LAND, x->Op(SQL_CEQ, x->U("ax"), x->U("by")), x->Op(SQL_CEQ, x->U("cw"), x->U("ax"))); },
       "LAND(CEQ(ax,by),CEQ(ax,cw),CEQ(by,cw)*)", "-|-|-", "0-1:CEQ(ax,by) 0-2:CEQ(ax,cw) 1-2:CEQ(by,cw)*", 1, false},
      {"no equality: no graph, still inference", 3,
       [](InfGraph* x) { return x->Op(SQL_LAND, x->Op(SQL_CLT, x->U("ax"), x->U("by")), x->Op(SQL_CLE, x->U("by"), x->U("cz"))); },
       "LAND(CLT(ax,by),CLE(by,cz),CLT(ax,cz)*)", "-|-|-", "no graph", 0, false},
      {"a restriction follows the equality into the other read", 2,
       [](InfGraph* x) { return x->Op(SQL_LAND, x->Op(SQL_CEQ, x->U("ax"), x->U("by")), x->Op(SQL_CGT, x->U("ax"), x->Num(5))); },
       "CEQ(ax,by)", "CGT(#ax,5)|CGT(#by,5)!", "0-1:CEQ(ax,by)", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    SQLOP* join = Deferred(c.n, c.where(this));
    ASSERT_NE(join, nullptr);
    graph g = nullptr;
    int32_t analysis = -1;
    HookLines hook;
    construct_graph(gcb, &grphfcb, &g, join, &analysis);
    EXPECT_EQ(W(join), c.join);
    EXPECT_EQ(Sources(join), c.sources);
    EXPECT_EQ(Edges(g), c.edges);
    EXPECT_EQ(analysis, c.analysis);
    EXPECT_EQ((join->attr & kAttrUnsatSpread) != 0, c.marked);
    EXPECT_EQ(gcb->preprc & (SQL_PRE_ERROR | SQL_PRE_STOP), 0) << ::testing::PrintToString(hook.Texts());
    if (g) grphfcb.destroy(gcb, &grphfcb, &g, free_predicates, nullptr);
  }
}

// Hand-made joins: a column compared only with itself gives one vertex and
// nothing is inferred or deleted; with two vertices a.x = a.x repeats the
// diagonal's equality and goes.
TEST_F(InfGraph, OneColumnVertexAndTheDiagonal) {
  SQLOP* a = Src(0, {C("ax")});
  SQLOP* join = Join({a, Src(1, {C("by")})}, And({Cmp(SQL_CLE, C("ax"), C("ax")), Cmp(SQL_CGE, C("ax"), C("ax"))}));
  graph g = nullptr;
  int32_t analysis = -1;
  construct_graph(gcb, &grphfcb, &g, join, &analysis);
  EXPECT_EQ(W(join), "LAND(CLE(ax,ax),CGE(ax,ax))");
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(analysis, 0);

  SQLOP* join2 = Join({Src(0, {C("ax")}), Src(1, {C("by")})},
                      And({Cmp(SQL_CEQ, C("ax"), C("ax")), Cmp(SQL_CLT, C("ax"), C("by"))}));
  construct_graph(gcb, &grphfcb, &g, join2, &analysis);
  EXPECT_EQ(W(join2), "CLT(ax,by)");
  EXPECT_NE(g, nullptr);
  if (g) grphfcb.destroy(gcb, &grphfcb, &g, free_predicates, nullptr);
}

TEST(InferRules, TheUnsatisfiableRuleIsPinned) {
  // =: with <>, < or >.  Else <: with > or >=.  Else <= with >.  Nothing
  // else, on purpose: <= with >= and <> stays unmarked though no row can
  // meet it.
  for (uint32_t f = 0; f < 64; ++f) {
    bool eq = f & kRelEq, ne = f & kRelNe, lt = f & kRelLt, le = f & kRelLe, gt = f & kRelGt, ge = f & kRelGe;
    bool want = eq ? (ne || lt || gt) : lt ? (gt || ge) : (le && gt);
    EXPECT_EQ(unsatisfiable(f) != 0, want) << f;
  }
  EXPECT_EQ(unsatisfiable(kRelLe | kRelGe | kRelNe), 0);
  EXPECT_EQ(infer(kRelLe, kRelLt), kRelLt);
  EXPECT_EQ(infer(kRelEq, kRelNe | kRelGe), kRelNe | kRelGe);
  EXPECT_EQ(infer(kRelNe, kRelNe), 0u);
}

// ------------------------------------------------------------ soundness against a solver

namespace {

// Relations between variables 0..n-1: (x, code, y).
struct Rel {
  int x, y, code;
};

bool Holds(int code, int a, int b) {
  switch (code) {
    case SQL_CEQ: return a == b;
    case SQL_CNE: return a != b;
    case SQL_CLT: return a < b;
    case SQL_CLE: return a <= b;
    case SQL_CGT: return a > b;
    default: return a >= b;
  }
}

// Any solution of comparisons among n values uses at most n distinct
// ranks, so values 0..n-1 decide satisfiability.
bool Satisfiable(int n, const std::vector<Rel>& rels) {
  std::vector<int> v(n, 0);
  for (;;) {
    bool ok = true;
    for (const Rel& r : rels)
      if (!Holds(r.code, v[r.x], v[r.y])) {
        ok = false;
        break;
      }
    if (ok) return true;
    int k = 0;
    while (k < n && ++v[k] == n) v[k++] = 0;
    if (k == n) return false;
  }
}

}  // namespace

TEST_F(InfGraph, InferenceIsSoundAgainstASolver) {
  // Six columns: a.x a.y, b.x b.y, c.x c.y (variables 0..5).
  const char* names[6] = {"ax", "ay", "bx", "by", "cx", "cy"};
  const int codes[6] = {SQL_CEQ, SQL_CNE, SQL_CLT, SQL_CLE, SQL_CGT, SQL_CGE};
  const int strictCodes[3] = {SQL_CEQ, SQL_CLT, SQL_CGT};
  std::mt19937 rng(1370);
  int marked = 0, unsat = 0, inferred = 0, strictUnsat = 0;
  for (int round = 0; round < 300; ++round) {
    TearDown();
    SetUp();
    int nrel = 2 + (int)(rng() % 4);
    std::vector<Rel> rels;
    bool strict = true, selfcmp = false;
    SQLOP* land = Node(SQL_LAND, {});
    for (int k = 0; k < nrel; ++k) {
      // Every other round uses only =, < and >.
      const int code = round % 2 ? codes[rng() % 6] : strictCodes[rng() % 3];
      Rel r{(int)(rng() % 6), (int)(rng() % 6), code};
      rels.push_back(r);
      strict &= r.code == SQL_CEQ || r.code == SQL_CLT || r.code == SQL_CGT;
      selfcmp |= r.x == r.y;
      SQLOP* p = Cmp(r.code, C(names[r.x]), C(names[r.y]));
      sqlset(gcb, land, -1, p);
      land->tag |= p->tag;
    }
    SQLOP* srcs[3];
    for (int t = 0; t < 3; ++t) srcs[t] = Src(t, {C(names[2 * t]), C(names[2 * t + 1])});
    SQLOP* join = Join({srcs[0], srcs[1], srcs[2]}, land);
    graph g = nullptr;
    int32_t analysis = 0;
    construct_graph(gcb, &grphfcb, &g, join, &analysis);
    if (g) grphfcb.destroy(gcb, &grphfcb, &g, free_predicates, nullptr);
    const bool sat = Satisfiable(6, rels);
    const bool mark = (join->attr & kAttrUnsatSpread) != 0;
    std::string text = P(join);
    SCOPED_TRACE(text);
    marked += mark;
    unsat += !sat;
    // The mark is never set on a set that rows can meet.
    if (mark) {
      EXPECT_FALSE(sat);
    }
    // Without <=, >=, <> and self-comparisons every contradiction is found.
    if (!sat && strict && !selfcmp) {
      ++strictUnsat;
      EXPECT_TRUE(mark);
    }
    if (!sat) continue;
    // Every predicate the inference made, wherever it was placed, follows
    // from the stated ones.
    std::vector<SQLOP*> found;
    std::function<void(SQLOP*)> walk = [&](SQLOP* n) {
      if (!n || sqlisleaf(n->code)) return;
      if (n->code >= SQL_CLO && n->code <= SQL_CHI && (n->attr & kAttrInferred)) found.push_back(n);
      for (int i = 0; i < sqlnarg(n); ++i) walk(sqwget(n, i));
    };
    walk(join);
    for (SQLOP* p : found) {
      auto Var = [&](const SQLOP* o) {
        int tag = (int)o->tag, var = o->code == SQL_SYM ? o->u.symleaf.sym->var : o->u.vleaf.var;
        int t = tag == 1 ? 0 : tag == 2 ? 1 : 2;
        return 2 * t + var - 1;
      };
      Rel neg{Var(sqwget(p, 0)), Var(sqwget(p, 1)), 0};
      switch (p->code) {
        case SQL_CEQ: neg.code = SQL_CNE; break;
        case SQL_CNE: neg.code = SQL_CEQ; break;
        case SQL_CLT: neg.code = SQL_CGE; break;
        case SQL_CLE: neg.code = SQL_CGT; break;
        case SQL_CGT: neg.code = SQL_CLE; break;
        default: neg.code = SQL_CLT; break;
      }
      std::vector<Rel> with = rels;
      with.push_back(neg);
      EXPECT_FALSE(Satisfiable(6, with)) << "not implied: " << P(p);
      ++inferred;
    }
  }
  // The random sets reach every kind of outcome.
  EXPECT_GT(marked, 10);
  EXPECT_GT(unsat, marked - 1);
  EXPECT_GT(strictUnsat, 5);
  EXPECT_GT(inferred, 100);
}

// ------------------------------------------------------------ join order

class JoinOrder : public InfGraph {
 public:
  void TearDown() override {
    qvsqljoinpaths.store(SQL_JOINPATHS_DEFAULT);
    InfGraph::TearDown();
  }
  // The statement planned: sqlpjd over the deferred statement.
  SQLOP* Planned(int n, SQLOP* where) {
    SQLOP* j = Deferred(n, where);
    HookLines hook;
    sqlpjd(gcb);
    log = hook.Texts();
    return j;
  }
  // The join's shape: JOIN(FROM(...),WHERE,ON) without output lists;
  // a read by its table's letter.
  std::string J(const SQLOP* n) {
    if (!n) return "-";
    if (n->code == SQL_SRC) {
      const SQLOP* t = sqwget(n, 1);
      return std::string(1, (char)('a' + t->u.tleaf.ds->num - 1));
    }
    if (n->code != SQL_JOIN) return P(n);
    std::string r = "J(" + J(sqwget(sqwget(n, 1), 0)) + "," + J(sqwget(sqwget(n, 1), 1));
    for (int i = 2; i < n->u.node.narg && i <= 3; ++i) r += "," + P(sqwget(n, i));
    return r + ")";
  }
  V log;
};

TEST_F(JoinOrder, JoinsChosenOnThePredicateGraph) {
  struct Case {
    const char* what;
    int n;
    std::function<SQLOP*(JoinOrder*)> where;
    const char* join;
  } cases[] = {
      {"a chain a-b-c: b (10 rows) and c (50) first, the smaller partial join; then a", 3,
       [](JoinOrder* x) { return x->Op(SQL_LAND, x->Op(SQL_CEQ, x->U("ax"), x->U("by")), x->Op(SQL_CEQ, x->U("bz"), x->U("cx"))); },
       "J(a,J(b,c,-,CEQ(bz,cx)),-,CEQ(ax,by))"},
      {"a triangle: the third edge's equality joins the second join's conditions", 3,
       [](JoinOrder* x) {
         return x->Node(SQL_LAND, {x->Op(SQL_CEQ, x->U("ax"), x->U("by")), x->Op(SQL_CEQ, x->U("bz"), x->U("cx")),
                                   x->Op(SQL_CEQ, x->U("cy"), x->U("az"))});
       },
       "J(a,J(b,c,-,CEQ(bz,cx)),-,LAND(CEQ(ax,by),CEQ(az,cy)))"},
      {"two separate parts, then the pairwise rule joins them", 4,
       [](JoinOrder* x) {
         return x->Node(SQL_LAND, {x->Op(SQL_CEQ, x->U("ax"), x->U("by")), x->Op(SQL_CEQ, x->U("cx"), x->U("dy"))});
       },
       "J(J(b,a,-,CEQ(ax,by)),J(d,c,-,CEQ(cx,dy)))"},
      {"a four-source chain: the best path first, then d", 4,
       [](JoinOrder* x) {
         return x->Node(SQL_LAND, {x->Op(SQL_CEQ, x->U("ax"), x->U("by")), x->Op(SQL_CEQ, x->U("bz"), x->U("cx")),
                                   x->Op(SQL_CEQ, x->U("cy"), x->U("dx"))});
       },
       "J(d,J(a,J(b,c,-,CEQ(bz,cx)),-,CEQ(ax,by)),-,CEQ(cy,dx))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    SQLOP* j = Planned(c.n, c.where(this));
    EXPECT_EQ(gcb->preprc & (SQL_PRE_ERROR | SQL_PRE_STOP), 0) << ::testing::PrintToString(log);
    EXPECT_EQ(J(j), c.join) << P(j);
  }
}

// Equal sizes and equal smaller partial sizes: the path with more
// predicates in total ranks first.  A triangle of three small tables
// (every size rounds to 0): a-b joined by two equalities, b-c and a-c by
// one.  The paths through a-b (middle a or b, three predicates) rank
// before the one through c (two), so a and b are joined first, and the
// a-c equality waits for the second join.
TEST_F(JoinOrder, TiesGoToThePathWithMorePredicates) {
  rows[0] = rows[1] = rows[2] = 10;
  TearDown();
  SetUp();
  SQLOP* where = Node(SQL_LAND, {Op(SQL_CEQ, U("ax"), U("bx")), Op(SQL_CEQ, U("ay"), U("by")),
                                 Op(SQL_CEQ, U("bz"), U("cz")), Op(SQL_CEQ, U("az"), U("cx"))});
  SQLOP* j = Planned(3, where);
  EXPECT_EQ(gcb->preprc & (SQL_PRE_ERROR | SQL_PRE_STOP), 0) << ::testing::PrintToString(log);
  EXPECT_EQ(J(j), "J(J(a,b,-,LAND(CEQ(ax,bx),CEQ(ay,by))),c,-,LAND(CEQ(bz,cz),CEQ(az,cx)))") << P(j);
}

// Above the SQLJOINPATHS setting the path analysis is skipped and the
// pairwise rule decides: the first equality's sources first.
TEST_F(JoinOrder, AboveTheSettingThePairwiseRuleDecides) {
  qvsqljoinpaths.store(3);
  SQLOP* j = Planned(4, Node(SQL_LAND, {Op(SQL_CEQ, U("ax"), U("by")), Op(SQL_CEQ, U("bz"), U("cx")),
                                          Op(SQL_CEQ, U("cy"), U("dx"))}));
  EXPECT_EQ(J(j), "J(d,J(c,J(b,a,-,CEQ(ax,by)),-,CEQ(bz,cx)),-,CEQ(cy,dx))") << P(j);
}

// Seventy equalities on one edge: the selection masks hold 64 bits (no
// shift by 64) and every equality ends in the join of a and b once.
TEST_F(JoinOrder, AnEdgeOfMoreThanSixtyFourEqualities) {
  SQLOP* land = Node(SQL_LAND, {Op(SQL_CEQ, U("bz"), U("cx"))});
  for (int i = 0; i < 70; ++i) {
    char n[8];
    snprintf(n, sizeof n, "a%d", i);
    sqlset(gcb, land, -1, Op(SQL_CEQ, Col(n, ds[0], 10 + i), U("by")));
  }
  SQLOP* j = Planned(3, land);
  EXPECT_EQ(gcb->preprc & (SQL_PRE_ERROR | SQL_PRE_STOP), 0) << ::testing::PrintToString(log);
  // b and c are the smaller pair (restriction 0.1 against 0.1 to the 70th).
  std::string got = J(j);
  EXPECT_EQ(got.substr(0, 30), "J(J(b,a,-,LAND(CEQ(a0,by),CEQ(") << got;
  size_t count = 0;
  for (size_t at = 0; (at = got.find("CEQ(", at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, 71u) << got;
}

}  // namespace sqlpinf_test

namespace sqlpinf_test {

// A calculated column of a's columns compared with b.y, and b.y > 5: the
// read of a cannot evaluate the column (its table has no such column),
// so nothing is copied into it; the copy may go where the column is
// computed.
TEST_F(InfGraph, NoRestrictionOnACalculatedColumnGoesIntoATableRead) {
  SQLOP* where = Op(SQL_LAND, Op(SQL_CEQ, Calc("s"), U("by")), Op(SQL_CGT, U("by"), Num(5)));
  SQLOP* from = Node(SQL_FROM, {Tabl(ds[0]), Tabl(ds[1])});
  SQLOP* join = Node(SQL_JOIN, {nullptr, from});
  SQLOP* s = Node(SQL_SSEL, {Step({Item("s", 1, Op(SQL_AADD, U("ax"), Num(1)))}, {join}, where)});
  V log = Run(s, true);
  sqldfr(gcb);
  SQLOP* j = sqwget(s, 0);
  ASSERT_EQ(j->code, SQL_JOIN) << ::testing::PrintToString(log);
  graph g = nullptr;
  int32_t analysis = 0;
  construct_graph(gcb, &grphfcb, &g, j, &analysis);
  if (g) grphfcb.destroy(gcb, &grphfcb, &g, free_predicates, nullptr);
  std::string t = P(j);
  SQLOP* a = sqwget(sqwget(j, 1), 0);
  while (a && a->code != SQL_SRC) a = sqwget(a, 1);
  ASSERT_NE(a, nullptr) << t;
  EXPECT_EQ(W(a).find("#s"), std::string::npos) << t;
  // The column is computed by a filter over the read: its assignment moves
  // to the early list and the copy is evaluated there.
  EXPECT_EQ(t,
            "JOIN(OBJ(s),FROM(FIL(OBJ(s),SRC(OBJ(ax),TABL),CGT(s,5)!,-,-,ERLY(ASGN(s,AADD(ax,1)))),"
            "SRC(OBJ(by),TABL,CGT(#by,5))),CEQ(s,by))");
}

// A failing graph operation: -1, the message, and the graph is gone.
TEST_F(InfGraph, AFailedGraphOperationEndsTheAnalysis) {
  SQLOP* join = Join({Src(0, {C("ax")}), Src(1, {C("by")}), Src(2, {C("cz")})},
                     And({Cmp(SQL_CEQ, C("ax"), C("by")), Cmp(SQL_CEQ, C("by"), C("cz"))}));
  graph g = nullptr;
  int32_t analysis = 0;
  construct_graph(gcb, &grphfcb, &g, join, &analysis);
  ASSERT_NE(g, nullptr);
  SQLGPHF failing = grphfcb;
  failing.find_ccs = [](SQL_GCB*, SQLGPHF*, graph, int32_t*, sqllist*) -> int32_t { return -1; };
  int32_t done = 7;
  HookLines hook;
  EXPECT_EQ(analyze_graph(gcb, &failing, g, join, &done), -1);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(Lines(hook.Texts(), "find_connecteds() failed"), 1) << ::testing::PrintToString(hook.Texts());
  // The join is untouched: still three sources.
  EXPECT_EQ(sqlnarg(sqwget(join, 1)), 3);
}

// A clause comparing more columns than the closure takes (it is cubic in
// them): the comparisons stay as stated and nothing is inferred, but the
// equalities still make the graph.
TEST_F(InfGraph, AVeryLargeClauseKeepsItsComparisonsAsStated) {
  SQLOP* land = Node(SQL_LAND, {});
  for (int i = 0; i < 300; ++i) {
    char n[2][8];
    snprintf(n[0], sizeof n[0], "a%d", i);
    snprintf(n[1], sizeof n[1], "b%d", i);
    SQLOP* x = Col(n[0], ds[0], 10 + i);
    SQLOP* y = Col(n[1], ds[1], 10 + i);
    x->tag = ds[0]->tag, y->tag = ds[1]->tag;
    sqlset(gcb, land, -1, Cmp(SQL_CEQ, x, y));
    land->tag |= 3;
  }
  // A chain that would infer a0 = c.x at a smaller size.
  sqlset(gcb, land, -1, Cmp(SQL_CEQ, C("cx"), sqlcpy(gcb, sqwget(sqwget(land, 0), 1))));
  SQLOP* join = Join({Src(0, {}), Src(1, {}), Src(2, {C("cx")})}, land);
  graph g = nullptr;
  int32_t analysis = 0;
  construct_graph(gcb, &grphfcb, &g, join, &analysis);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(sqlnarg(sqwget(join, 2)), 301);
  EXPECT_EQ(listfcb.length(static_cast<sqllist>(g->edge_list[0]->datapointer ? static_cast<edge_data*>(g->edge_list[0]->datapointer)->asdatapointer : nullptr)), 300);
  grphfcb.destroy(gcb, &grphfcb, &g, free_predicates, nullptr);
}

}  // namespace sqlpinf_test
