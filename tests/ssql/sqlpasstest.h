// Test support of the passes after typing: statements built by hand over
// stand-in data sets, the passes run as the compile pipeline runs them,
// and a compact one-line print of a tree.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "sqlsem.h"
#include "sqltest.h"
#include "sqxstr.h"

namespace sqlpass {

using V = std::vector<std::string>;

class Passes : public sqltest::OpenStatement {
 public:

  // A column of `ds`; `outer` marks a reference to an enclosing query.
  SQLOP* Col(const char* name, SQLDS* ds, int col = 1, bool outer = false) {
    SQLOP* t = Name(name);
    sqlsymv(gcb, t, name, (int32_t)strlen(name), col, ds, -8, nullptr);
    if (outer) t->u.symleaf.flags |= SQL_SYMLF_CORR;
    return t;
  }
  // A named select item; `var` keeps the columns of different items apart.
  SQLOP* Item(const char* name, int var, SQLOP* e) {
    SQLOP* n = Name(name);
    n->u.vleaf.var = var;
    return Node(SQL_ASGN, {n, e});
  }
  // A CALCULATED reference to an item named earlier.
  SQLOP* Calc(const char* name) {
    SQLOP* n = Name(name);
    n->code = SQL_XNAM;
    return n;
  }
  // A function call; DISTINCT wraps the argument.
  SQLOP* Call(const char* name, SQLOP* arg = nullptr, bool distinct = false) {
    SQLOP* f = Name(name);
    f->code = SQL_FNAM;
    SQLOP* c = Node(SQL_FLST, {f});
    if (arg) sqlset(gcb, c, 1, distinct ? Node(SQL_FDIS, {arg}) : arg);
    return c;
  }
  SQLOP* Star() { return Leaf(SQL_STAR); }
  SQLOP* Op(int code, SQLOP* l, SQLOP* r) { return Node(code, {l, r}); }
  // A step: select list, source (several go into a FROM), then WHERE,
  // GROUP BY items and HAVING as given.
  SQLOP* Step(std::initializer_list<SQLOP*> items, std::initializer_list<SQLOP*> from, SQLOP* where = nullptr,
              std::initializer_list<SQLOP*> grp = {}, SQLOP* having = nullptr, int code = SQL_SLCT) {
    SQLOP* src = from.size() == 1 ? *from.begin() : Node(SQL_FROM, from);
    SQLOP* q = Node(code, {Node(SQL_OBJ, items), src});
    if (where) sqlset(gcb, q, 2, where);
    if (grp.size()) sqlset(gcb, q, 3, Node(SQL_GRP, grp));
    if (having) sqlset(gcb, q, 4, having);
    return q;
  }
  // The passes up to the aggregate pass (and with `subq` the subquery
  // pass and its tagging run) over the statement; answers the log.
  V Run(SQLOP* stmt, bool subq = false) {
    gcb->sqltree = stmt;
    HookLines hook;
    sqltagn(gcb, 0);
    sqlasgn(gcb);
    sqltype(gcb);
    sqltagn(gcb, SQL_TAGN_COMPLAIN);
    sqlaggr(gcb);
    if (subq) {
      sqlsubq(gcb);
      sqltagn(gcb, SQL_TAGN_DROP | SQL_TAGN_CORRTAG | SQL_TAGN_TRAVDIR);
    }
    return hook.Texts();
  }
  // Log lines that hold `part`.
  static int Lines(const V& log, const std::string& part) {
    int n = 0;
    for (const auto& l : log) n += l.find(part) != std::string::npos;
    return n;
  }

  // One line: CODE(child,...) for inner nodes, a column's name, a
  // statistic as SUM(b) (+ for DISTINCT), its summary as ss(b), a number,
  // ^ behind an outer reference, P1 for parameter 1, - for an empty slot.
  std::string Shape(const SQLOP* t) {
    if (!t) return "-";
    switch (t->code) {
      case SQL_SYM: {
        const SQLSYM* s = t->u.symleaf.sym;
        std::string r;
        if (s->symtype == SQL_SYM_STAT || s->symtype == SQL_SYM_SS) {
          const SQLSYM* a = s->u.stat.statexpr;
          std::string arg = a ? std::string(a->name, (size_t)a->namelen) : "*";
          if (s->symtype == SQL_SYM_SS) {
            r = "ss(" + arg + ")";
          } else {
            const STATTAB* st = sqlstnm(s->u.stat.statpc);
            std::string nm = st ? std::string(st->name, 10) : "?";
            nm.erase(nm.find_last_not_of(' ') + 1);
            r = nm + "(" + (s->u.stat.statdist ? "+" : "") + arg + ")";
          }
        } else {
          r.assign(s->name, (size_t)s->namelen);
        }
        if (t->u.symleaf.flags & SQL_SYMLF_CORR) r += "^";
        return r;
      }
      case SQL_LITN: {
        char b[32];
        snprintf(b, sizeof b, "%g", t->u.nleaf.nbr);
        return b;
      }
      case SQL_SUBP:
        return "P" + std::to_string(t->u.subparm);
      default:
        break;
    }
    std::string r = sqlcode(gcb, t->code);
    if (sqlisleaf(t->code)) return r;
    r += "(";
    for (int i = 0; i < t->u.node.narg; ++i) r += (i ? "," : "") + Shape(sqwget(t, i));
    return r + ")";
  }
  static SQLOP* K(const SQLOP* t, int i) { return sqwget(t, i); }
  static int N(const SQLOP* t) { return t ? t->u.node.narg : 0; }
};

// Four stand-in data sets of the join planner's tests with their row
// counts.
class Tables : public Passes {
 protected:
  void SetUp() override {
    Passes::SetUp();
    for (int i = 0; i < 4; ++i) {
      ds[i] = Ds(i + 1);
      ds[i]->nobs = rows[i];
    }
  }

 public:
  SQLDS* ds[4] = {};
  int64_t rows[4] = {100, 10, 50, 20};
};

}  // namespace sqlpass
