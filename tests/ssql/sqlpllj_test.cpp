// The parallel join's check on join trees built by hand (each shape
// accepted, or declined with the line and reason its trace gives), its
// method choice, and the figures of its set-up: thread counts, rows per
// result buffer, inner slices and the order of keys.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "../ssupio/xdskit.h"
#include "hs.h"
#include "ixjdx.h"
#include "sqlgcb.h"
#include "sqlpllj.h"
#include "sqlplnint.h"
#include "sqlstr.h"
#include "sqxstr.h"
#include "ztrans.h"

namespace sqlpllj_test {

// Fixture that gives each test a fresh zeroed gcb and small helpers that put join trees together
// from it. Child positions carry the meaning: a source holds its column list in 0, its table in 1
// and its own WHERE in 2; a join holds projection, FROM, WHERE and ON in 0 to 3, and an outer join
// adds its tag in 4.
class PlljCheck : public xdskit::XdsEnv {
 protected:
  void SetUp() override {
    ASSERT_EQ(hsgblinit(), 0);
    ASSERT_EQ(vvinit(), 0);
    // A fatal assertion only leaves the function it is in, so the base SetUp is wrapped; otherwise
    // a failure there would let this SetUp run on.
    ASSERT_NO_FATAL_FAILURE(xdskit::XdsEnv::SetUp());
    gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
    // The tag is written into the zeroed block before sqlinit is handed the block.
    memcpy(gcb->yow.tag, "SQLGCB", 6);
    ASSERT_EQ(sqlinit(gcb), 0);
    ASSERT_EQ(sqlsti(gcb), 0);
    // PLLJOIN is 0x80000 and GRPSEL 0x200. Tests of the gating overwrite this word, so a new test
    // that needs other options has to set them after SetUp.
    gcb->opt.opt = 0x80000 | 0x200;  // PLLJOIN, GRPSEL
    gcb->opt.dbg = 0x20;             // _PLAN
  }
  // Undoes SetUp in reverse order; gcb is freed only after sqlstt and sqlterm, which still take
  // it.
  void TearDown() override {
    sqlstt(gcb);
    sqlterm(gcb);
    free(gcb);
    xdskit::XdsEnv::TearDown();
    vvterm();
  }
  SQLOP* Node(int code, std::initializer_list<SQLOP*> kids) {
    SQLOP* n = sqlaloc(gcb, code);
    // Index -1 appends, so the children take slots 0, 1, 2 in the order of the list. Join and Src
    // rely on that order.
    for (SQLOP* k : kids) sqlset(gcb, n, -1, k);
    return n;
  }
  SQLDS* Ds(int num, const char* lib = "LIBA    ") {
    auto* ds = static_cast<SQLDS*>(sqlmem(gcb, sizeof(SQLDS), 0));
    ds->num = num;
    // One bit per table: 1 gives 1, 2 gives 2, 3 gives 4. Numbers start at 1, since 0 would shift
    // by a negative count.
    ds->tag = 1u << (num - 1);
    // The library name is eight bytes, blank-padded and copied without a terminator, so a caller
    // must pass at least eight characters.
    memcpy(ds->lib, lib, 8);
    // Every number but 1 is named T2, so table 3 of the three-table case differs from table 2 by
    // its number and tag, not by its name.
    memcpy(ds->mem, num == 1 ? "T1" : "T2", 2);
    ds->memlen = 2;
    return ds;
  }
  // A column of `ds` (numeric unless `len` is given).
  SQLSYM* Col(SQLDS* ds, int var, int len = 0, int16_t kind = SQL_SYM_VAR) {
    auto* s = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
    s->namelen = 1;
    // The letter only follows the number: column 1 is B, column 9 is J.
    s->name[0] = (char)('A' + var);
    // Type 1 is numeric and type 2 character. A length of 0 selects a numeric column of 8 bytes,
    // so a character column needs a length above 0.
    s->type = len ? 2 : 1;
    s->leng = (int16_t)(len ? len : 8);
    s->symtype = kind;
    s->var = var;
    s->u.var.ds = ds;
    return s;
  }
  // A computed column that only copies `of`.
  SQLSYM* Copy(SQLSYM* of) {
    auto* s = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
    *s = *of;
    // The kind and the expression are set after the whole symbol was copied; done earlier, the
    // copy would overwrite them. Type and length stay those of the source column.
    s->symtype = SQL_SYM_ASGN;
    s->u.asgn.expr = Ref(of);
    return s;
  }
  SQLOP* Ref(SQLSYM* s) {
    SQLOP* t = sqlaloc(gcb, SQL_SYM);
    t->u.symleaf.sym = s;
    return t;
  }
  // An empty list yields a node without children, which the empty projection case needs.
  SQLOP* Obj(std::initializer_list<SQLSYM*> syms) {
    SQLOP* o = sqlaloc(gcb, SQL_OBJ);
    for (SQLSYM* s : syms) sqlset(gcb, o, -1, Ref(s));
    return o;
  }
  SQLOP* Src(SQLDS* ds, std::initializer_list<SQLSYM*> cols) {
    SQLOP* t = sqlaloc(gcb, SQL_TABL);
    t->u.tleaf.ds = ds;
    return Node(SQL_SRC, {Obj(cols), t});
  }
  SQLOP* Eq(SQLSYM* a, SQLSYM* b) { return Node(SQL_CEQ, {Ref(a), Ref(b)}); }
  // JOIN(projection, FROM(s1, s2), where, on).
  SQLOP* Join(SQLOP* obj, SQLOP* s1, SQLOP* s2, SQLOP* where, SQLOP* on = nullptr) {
    SQLOP* j = Node(SQL_JOIN, {obj, Node(SQL_FROM, {s1, s2})});
    // WHERE is stored even when null, which keeps slot 2 taken and leaves ON its own place in slot
    // 3.
    sqlset(gcb, j, 2, where);
    if (on) sqlset(gcb, j, 3, on);
    return j;
  }
  // Turns an inner join into an outer join in place and returns the same node. The callers here
  // all pass a join that has its condition in ON.
  SQLOP* Otrj(SQLOP* join, int32_t jds, int kids = 5) {
    join->code = SQL_OTRJ;
    // Stores slot 3 back into itself, so its value is unchanged and the slot is there before the
    // tag goes into slot 4.
    sqlset(gcb, join, 3, sqwget(join, 3));
    SQLOP* tag = sqlaloc(gcb, SQL_JTAG);
    // The cases below use 1 for a left join, 3 for a full join and 11 for a nomiss join.
    tag->u.jtag.jds = jds;
    sqlset(gcb, join, 4, tag);
    // Seven children means a null slot 5 and an SQL_OBJE in slot 6. Any other count leaves the
    // five-child form.
    if (kids == 7) {
      sqlset(gcb, join, 5, nullptr);
      sqlset(gcb, join, 6, sqlaloc(gcb, SQL_OBJE));
    }
    return join;
  }
  // The check's answer: the handle (null when declined) and the trace.
  SQXPLLJ* Checked(SQLOP* join, std::string* trace) {
    // The hook has to exist before the check runs, because the trace lines are gathered from it
    // afterwards.
    HookLines hook;
    // Starts as a non-null value, so a null answer proves that the check cleared the handle
    // itself.
    void* h = reinterpret_cast<void*>(1);
    // Declining is not an error: the return code is 0 either way, and only the handle and the
    // trace tell the outcomes apart.
    EXPECT_EQ(SQLpllj_check(gcb, join, &h), 0);
    // Lines are appended, so a string passed to two calls holds the trace of both.
    for (const std::string& l : hook.Texts()) *trace += l + "\n";
    return static_cast<SQXPLLJ*>(h);
  }
  SQL_GCB* gcb = nullptr;
};

// Every shape outside the accepted ones is declined with its line and
// reason; the accepted ones get a handle with the number of keys.
TEST_F(PlljCheck, EachTreeIsAcceptedOrDeclinedWithItsReason) {
  struct Case {
    const char* name;
    // A function and not a finished tree, so each tree is built only when its case runs, while the
    // columns are shared by all cases.
    std::function<SQLOP*()> tree;
    int line;            // the trace's line number; 645 accepted
    const char* reason;  // null when accepted
    // Compared only for accepted trees; the declined rows just carry 0.
    int njvar;
  };
  SQLDS* d1 = Ds(1);
  SQLDS* d2 = Ds(2);
  SQLSYM* a = Col(d1, 1);
  SQLSYM* s = Col(d1, 2, 8);
  SQLSYM* x = Col(d2, 1);
  SQLSYM* y = Col(d2, 2, 8);
  // Two bytes longer than s and y, for the case of character keys of unequal length.
  SQLSYM* z = Col(d2, 3, 10);
  auto plain = [&]() { return Join(Obj({a, x}), Src(d1, {a, s}), Src(d2, {x, y, z}), Eq(a, x)); };
  std::vector<Case> cases = {
      {"inner join", plain, 645, nullptr, 1},
      {"keys written the other way", [&] { return Join(Obj({a}), Src(d1, {a}), Src(d2, {x}), Eq(x, a)); }, 645,
       nullptr, 1},
      {"two keys", [&] { return Join(Obj({a}), Src(d1, {a, s}), Src(d2, {x, y}), Node(SQL_LAND, {Eq(a, x), Eq(s, y)})); },
       645, nullptr, 2},
      {"ON condition", [&] { return Join(Obj({a}), Src(d1, {a}), Src(d2, {x}), nullptr, Eq(a, x)); }, 645, nullptr, 1},
      {"computed copies", [&] { return Join(Obj({Copy(a)}), Src(d1, {a}), Src(d2, {x}), Eq(Copy(a), x)); }, 645,
       nullptr, 1},
      {"left join", [&] { return Otrj(Join(Obj({a}), Src(d1, {a}), Src(d2, {x}), nullptr, Eq(a, x)), 1); }, 645,
       nullptr, 1},
      {"full join of 7 children",
       [&] { return Otrj(Join(Obj({a}), Src(d1, {a}), Src(d2, {x}), nullptr, Eq(a, x)), 3, 7); }, 645, nullptr, 1},
      {"count alone with GRPSEL",
       [&] { return Join(Obj({Col(d1, 9, 0, SQL_SYM_COUN)}), Src(d1, {a}), Src(d2, {x}), Eq(a, x)); }, 645, nullptr, 1},
      {"not a join", [&] { return Src(d1, {a}); }, 292, "Not a SQL_JOIN or SQL_OTRJ tree", 0},
      {"outer join aliases",
       [&] {
         // Seven children as in the accepted full join, but slot 5 holds a column list where that
         // one has null.
         SQLOP* j = Otrj(Join(Obj({a}), Src(d1, {a}), Src(d2, {x}), nullptr, Eq(a, x)), 1, 7);
         sqlset(gcb, j, 5, Obj({a}));
         return j;
       },
       305, "SQL_OTRJ with non-supported aliases", 0},
      {"outer join of 6 children",
       [&] {
         SQLOP* j = Otrj(Join(Obj({a}), Src(d1, {a}), Src(d2, {x}), nullptr, Eq(a, x)), 1);
         // Adds a sixth child to the five-child form, giving a count that is neither 5 nor 7.
         sqlset(gcb, j, 5, Obj({a}));
         return j;
       },
       311, "SQL_OTRJ with non-supported tree structure", 0},
      {"outer join without its tag",
       [&] {
         SQLOP* j = Otrj(Join(Obj({a}), Src(d1, {a}), Src(d2, {x}), nullptr, Eq(a, x)), 1);
         // Replaces the tag by a column list: the number of children stays 5, so only the kind of
         // child 4 is at odds.
         sqlset(gcb, j, 4, Obj({a}));
         return j;
       },
       318, "SQL_OTRJ missing SQL_JTAG node", 0},
      {"nomiss outer join", [&] { return Otrj(Join(Obj({a}), Src(d1, {a}), Src(d2, {x}), nullptr, Eq(a, x)), 11); },
       320, "Nomiss join", 0},
      {"no projection", [&] { return Join(Src(d1, {a}), Src(d1, {a}), Src(d2, {x}), Eq(a, x)); }, 329,
       "Projected var not a simple table column", 0},
      {"empty projection", [&] { return Join(Obj({}), Src(d1, {a}), Src(d2, {x}), Eq(a, x)); }, 335,
       "No Projected Columns", 0},
      {"projected expression",
       [&] {
         SQLOP* o = Obj({a});
         // The first projected item is a plain column, so the check has to look past it to find
         // the comparison.
         sqlset(gcb, o, -1, Node(SQL_CEQ, {Ref(a), Ref(x)}));
         return Join(o, Src(d1, {a}), Src(d2, {x}), Eq(a, x));
       },
       345, "Projected var not a simple table column", 0},
      {"projected statistic", [&] { return Join(Obj({Col(d1, 5, 0, SQL_SYM_STAT)}), Src(d1, {a}), Src(d2, {x}), Eq(a, x)); },
       361, "Projected var not a simple table column", 0},
      {"three tables",
       [&] {
         SQLOP* j = plain();
         // Appends to the FROM node, child 1 of the join, which then has three sources.
         sqlset(gcb, sqwget(j, 1), -1, Src(Ds(3), {}));
         return j;
       },
       381, "Does not involve two simple tables", 0},
      {"filtered source", [&] {
         SQLOP* fil = Node(SQL_FIL, {Obj({a}), Src(d1, {a}), Node(SQL_CLT, {Ref(a), Ref(a)})});
         return Join(Obj({a}), fil, Src(d2, {x}), Eq(a, x));
       },
       398, "Join Table has a sub-query", 0},
      {"source not a table", [&] { return Join(Obj({a}), Obj({a}), Src(d2, {x}), Eq(a, x)); }, 407,
       "Join Table not a simple table", 0},
      {"correlated source",
       [&] {
         SQLOP* s2 = Src(d2, {x});
         // Slot 3 of a source, not slot 2: a clause in slot 2 would be the table's own WHERE.
         sqlset(gcb, s2, 3, Eq(x, x));
         return Join(Obj({a}), Src(d1, {a}), s2, Eq(a, x));
       },
       417, "Table 2 has correlation", 0},
      {"source over a view",
       [&] { return Join(Obj({a}), Node(SQL_SRC, {Obj({a}), Obj({a})}), Src(d2, {x}), Eq(a, x)); }, 425,
       "Table 1 is not a simple table", 0},
      {"library not assigned",
       [&] { return Join(Obj({a}), Src(Ds(1, "NOLIB   "), {a}), Src(d2, {x}), Eq(a, x)); }, 433,
       "Cannot get libinfo for Table 1", 0},
      {"post-join filter", [&] { return Join(Obj({a}), Src(d1, {a}), Src(d2, {x}), Node(SQL_CLT, {Ref(a), Ref(x)})); },
       457, "Post join where filtering", 0},
      {"ON condition beside the equality",
       [&] { return Join(Obj({a}), Src(d1, {a}), Src(d2, {x}), Eq(a, x), Node(SQL_CLT, {Ref(a), Ref(x)})); }, 458,
       "Post join where filtering", 0},
      {"no equality", [&] { return Join(Obj({a}), Src(d1, {a}), Src(d2, {x}), nullptr, Node(SQL_LOR, {Eq(a, x)})); },
       466, "Not an Equi Join", 0},
      {"conjunction with a comparison",
       [&] {
         // One usable equality is not enough: a single other comparison in the conjunction
         // declines the whole join.
         return Join(Obj({a}), Src(d1, {a}), Src(d2, {x}), Node(SQL_LAND, {Eq(a, x), Node(SQL_CLT, {Ref(a), Ref(x)})}));
       },
       185, "Not an Equi Join", 0},
      {"key of a literal",
       [&] {
         SQLOP* eq = Node(SQL_CEQ, {Ref(a), sqlaloc(gcb, SQL_LITN)});
         return Join(Obj({a}), Src(d1, {a}), Src(d2, {x}), eq);
       },
       194, "Join var not a simple column", 0},
      {"number with characters", [&] { return Join(Obj({a}), Src(d1, {a}), Src(d2, {y}), Eq(a, y)); }, 212,
       "Join var not of same type", 0},
      {"characters of 8 and 10", [&] { return Join(Obj({a}), Src(d1, {s}), Src(d2, {z}), Eq(s, z)); }, 218,
       "CHAR join vars  of different len", 0},
      {"both keys of one table", [&] { return Join(Obj({a}), Src(d1, {a}), Src(d2, {x}), Eq(a, a)); }, 220,
       "Join vars not of both tables", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string trace;
    SQXPLLJ* h = Checked(c.tree(), &trace);
    char line[64];
    snprintf(line, sizeof line, c.reason ? "PLLJ rejected at line %d" : "PLLJ accepted at line %d", c.line);
    EXPECT_NE(trace.find(line), std::string::npos) << trace;
    if (c.reason) {
      EXPECT_EQ(h, nullptr);
      // The closing newline pins the end of the reason, so a longer reason with the same beginning
      // does not match.
      EXPECT_NE(trace.find(std::string("+--Reason=") + c.reason + "\n"), std::string::npos) << trace;
    } else {
      // Fatal, because the handle is dereferenced next.
      ASSERT_NE(h, nullptr) << trace;
      EXPECT_EQ(h->njvar, c.njvar);
      EXPECT_EQ(h->kind, SQLPLLJ_MERGE);
      EXPECT_EQ(h->gcb, gcb);
    }
  }
}

// Without PLLJOIN nothing is looked at or written; COUNT(*) alone needs
// GRPSEL.
TEST_F(PlljCheck, OptionsGateTheCheck) {
  SQLDS* d1 = Ds(1);
  SQLDS* d2 = Ds(2);
  SQLSYM* a = Col(d1, 1);
  SQLSYM* x = Col(d2, 1);
  std::string trace;
  gcb->opt.opt = 0;
  // This source has no children at all, yet with the option off it is neither declined nor
  // reported.
  EXPECT_EQ(Checked(Node(SQL_SRC, {}), &trace), nullptr);
  EXPECT_EQ(Checked(Join(Obj({a}), Src(d1, {a}), Src(d2, {x}), Eq(a, x)), &trace), nullptr);
  // Covers both calls above, since the trace accumulates.
  EXPECT_EQ(trace, "");
  // PLLJOIN without GRPSEL, so the count-only projection accepted in the previous test is declined
  // here.
  gcb->opt.opt = 0x80000;
  EXPECT_EQ(Checked(Join(Obj({Col(d1, 9, 0, SQL_SYM_COUN)}), Src(d1, {a}), Src(d2, {x}), Eq(a, x)), &trace), nullptr);
  EXPECT_NE(trace.find("PLLJ rejected at line 371\n+--Reason=Count(*) alone can only be done with grpsel\n"),
            std::string::npos)
      << trace;
}

// PLLJMAGIC 200 takes the Merge method; 300 would take the Modulo method
// for numeric keys, which this server does not have: it goes on to Merge
// and says so; character keys never ask for it.
TEST_F(PlljCheck, TheMethodFollowsPlljmagic) {
  SQLDS* d1 = Ds(1);
  SQLDS* d2 = Ds(2);
  SQLSYM* a = Col(d1, 1);
  SQLSYM* x = Col(d2, 1);
  SQLSYM* s = Col(d1, 2, 8);
  SQLSYM* y = Col(d2, 2, 8);
  // 300 to 364 with a numeric key: Modulo; anything else without a join
  // index (these tables have none): Merge.
  struct Case {
    // Only the low part selects the method: 0x10000 | 316 is 65852, far above 364 as a whole, and
    // is still treated as 316.
    int32_t magic;
    bool numeric;
    sqlpllj_t kind;
  } cases[] = {{200, true, SQLPLLJ_MERGE},  {300, true, SQLPLLJ_MODULO}, {364, true, SQLPLLJ_MODULO},
               {365, true, SQLPLLJ_MERGE},  {299, true, SQLPLLJ_MERGE},  {300, false, SQLPLLJ_MERGE},
               {0x10000 | 316, true, SQLPLLJ_MODULO}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.magic);
    gcb->opt.plljmagic = c.magic;
    std::string trace;
    SQLOP* j = c.numeric ? Join(Obj({a}), Src(d1, {a}), Src(d2, {x}), Eq(a, x))
                         : Join(Obj({a}), Src(d1, {s}), Src(d2, {y}), Eq(s, y));
    SQXPLLJ* h = Checked(j, &trace);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->kind, c.kind);
    // The init function has to agree with the kind, as it is what starts the chosen method.
    EXPECT_EQ(h->plljinit, c.kind == SQLPLLJ_MODULO ? PllJoinModInit : PllJoinMrgInit);
  }
}

// A table's own WHERE clause goes to the table engine with the unit
// predicates of the Range and Modulo methods and with each open of the
// Merge method, so it is taken only when every node of it is one the
// engine evaluates, over the table's own columns.
TEST_F(PlljCheck, ATablesOwnWhereIsTakenOnlyWhereTheEngineGetsIt) {
  SQLDS* d1 = Ds(1);
  SQLDS* d2 = Ds(2);
  // One empty description serves both columns. It lives on the test's stack, as long as the trees
  // that point to it.
  NAMESTR nm{};
  SQLSYM* a = Col(d1, 1);
  SQLSYM* x = Col(d2, 1);
  a->u.var.nm = &nm;
  // x has a description too, so the case of another table's column is declined for its table and
  // not for a missing description.
  x->u.var.nm = &nm;
  auto num = [&](double v) {
    SQLOP* n = sqlaloc(gcb, SQL_LITN);
    n->u.nleaf.nbr = v;
    return n;
  };
  struct Case {
    const char* name;
    std::function<SQLOP*()> where;
    int32_t magic;
    const char* reason;  // null when accepted
    // Defaults to Modulo, so of the accepted rows only the one with PLLJMAGIC 200 has to name its
    // method. Declined rows ignore it.
    sqlpllj_t kind = SQLPLLJ_MODULO;  // the method when accepted
  } cases[] = {
      {"a comparison, Modulo", [&] { return Node(SQL_CGT, {Ref(a), num(100)}); }, 300, nullptr},
      {"AND, OR, NOT and IN", [&] {
         // Reads as NOT (a = 1) AND (a IN (1, 2) OR 3 <= a); the last comparison has its literal
         // on the left.
         return Node(SQL_LAND, {Node(SQL_LNOT, {Node(SQL_CEQ, {Ref(a), num(1)})}),
                                Node(SQL_LOR, {Node(SQL_IN, {Ref(a), Node(SQL_SET, {num(1), num(2)})}),
                                               Node(SQL_CLE, {num(3), Ref(a)})})});
       }, 300, nullptr},
      {"the Merge method", [&] { return Node(SQL_CGT, {Ref(a), num(100)}); }, 200, nullptr, SQLPLLJ_MERGE},
      {"arithmetic, the Merge method", [&] { return Node(SQL_CGT, {Node(SQL_AADD, {Ref(a), num(1)}), num(100)}); },
       200, "Table 1 has a WHERE clause the join threads cannot apply"},
      {"arithmetic", [&] { return Node(SQL_CGT, {Node(SQL_AADD, {Ref(a), num(1)}), num(100)}); }, 300,
       "Table 1 has a WHERE clause the join threads cannot apply"},
      {"another table's column", [&] { return Node(SQL_CGT, {Ref(a), Ref(x)}); }, 300,
       "Table 1 has a WHERE clause the join threads cannot apply"},
      {"a column without its description", [&] { return Node(SQL_CGT, {Ref(Col(d1, 2)), num(1)}); }, 300,
       "Table 1 has a WHERE clause the join threads cannot apply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gcb->opt.plljmagic = c.magic;
    SQLOP* s1 = Src(d1, {a});
    // Slot 2 is the source's own WHERE, apart from the WHERE of the join, which holds only the key
    // equality.
    sqlset(gcb, s1, 2, c.where());
    std::string trace;
    SQXPLLJ* h = Checked(Join(Obj({a}), s1, Src(d2, {x}), Eq(a, x)), &trace);
    if (!c.reason) {
      ASSERT_NE(h, nullptr) << trace;
      EXPECT_EQ(h->kind, c.kind);
    } else {
      EXPECT_EQ(h, nullptr);
      // Matches without a closing newline, so further text after the reason is allowed.
      EXPECT_NE(trace.find(std::string("+--Reason=") + c.reason), std::string::npos) << trace;
    }
  }
}

// Preevaluate of a table's WHERE against a range's keys [10, 50]: a
// comparison of the key decided over the interval, LAND and LOR of true,
// false and unknown children, an empty LAND or LOR true, a comparison of
// another column unknown, a missing child 0x80000603.
TEST_F(PlljCheck, PreevaluateDecidesAWhereOverARangesKeys) {
  SQLDS* d1 = Ds(1);
  SQLSYM* k = Col(d1, 1);
  SQLSYM* other = Col(d1, 2);
  auto name = [&](SQLSYM* s) { return PlljNameLeaf(gcb, s); };
  auto num = [&](double v) {
    SQLOP* n = sqlaloc(gcb, SQL_LITN);
    n->type = -8;
    n->u.nleaf.nbr = v;
    return n;
  };
  double lo = 10, hi = 50;
  IX_JRNGINF rng{};
  rng.nlng = 8;
  rng.ntype = 1;
  // The range holds pointers to lo and hi, not copies, so both must outlive the calls below.
  rng.tinf[1].min = &lo;
  rng.tinf[1].max = &hi;
  // With keys from 10 to 50, the lowest key already passes k > 5, the highest fails k > 100, and k
  // > 20 splits the range: 10 fails and 50 passes.
  auto T = [&] { return Node(SQL_CGT, {name(k), num(5)}); };    // true for all
  auto F = [&] { return Node(SQL_CGT, {name(k), num(100)}); };  // false for all
  auto U = [&] { return Node(SQL_CGT, {name(k), num(20)}); };   // some
  struct Case {
    const char* name;
    std::function<SQLOP*()> tree;
    // k = 50 is unknown because 50 lies on the bound and other keys may differ from it. One false
    // child settles an AND and one true child an OR, even beside an unknown. NOT of a false child
    // stays unknown.
    pllj_preval_t want;
  } cases[] = {
      {"k > 5", T, PLLJ_PREVAL_TRUE},
      {"k > 100", F, PLLJ_PREVAL_FALSE},
      {"k > 20", U, PLLJ_PREVAL_UNKNOWN},
      {"k in (60, 70)", [&] { return Node(SQL_IN, {name(k), Node(SQL_SET, {num(60), num(70)})}); }, PLLJ_PREVAL_FALSE},
      {"k = 50", [&] { return Node(SQL_CEQ, {name(k), num(50)}); }, PLLJ_PREVAL_UNKNOWN},
      {"another column", [&] { return Node(SQL_CGT, {name(other), num(100)}); }, PLLJ_PREVAL_UNKNOWN},
      {"AND(T, T)", [&] { return Node(SQL_LAND, {T(), T()}); }, PLLJ_PREVAL_TRUE},
      {"AND(T, F)", [&] { return Node(SQL_LAND, {T(), F()}); }, PLLJ_PREVAL_FALSE},
      {"AND(U, F)", [&] { return Node(SQL_LAND, {U(), F()}); }, PLLJ_PREVAL_FALSE},
      {"AND(T, U)", [&] { return Node(SQL_LAND, {T(), U()}); }, PLLJ_PREVAL_UNKNOWN},
      {"OR(F, F)", [&] { return Node(SQL_LOR, {F(), F()}); }, PLLJ_PREVAL_FALSE},
      {"OR(F, T)", [&] { return Node(SQL_LOR, {F(), T()}); }, PLLJ_PREVAL_TRUE},
      {"OR(U, T)", [&] { return Node(SQL_LOR, {U(), T()}); }, PLLJ_PREVAL_TRUE},
      {"OR(U, F)", [&] { return Node(SQL_LOR, {U(), F()}); }, PLLJ_PREVAL_UNKNOWN},
      {"AND()", [&] { return Node(SQL_LAND, {}); }, PLLJ_PREVAL_TRUE},
      {"OR()", [&] { return Node(SQL_LOR, {}); }, PLLJ_PREVAL_TRUE},
      {"NOT(F)", [&] { return Node(SQL_LNOT, {F()}); }, PLLJ_PREVAL_UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pllj_preval_t st = PLLJ_PREVAL_TRUE;
    // Unknown is a result and not a failure, so the return code is 0 for every row.
    EXPECT_EQ(Preevaluate(gcb, k, c.tree(), &rng, 1, &st), 0);
    EXPECT_EQ(st, c.want);
  }
  for (int code : {SQL_LAND, SQL_LOR}) {
    SQLOP* n = Node(code, {T()});
    // The child is cleared after the node was built, so the node still counts one child. That sets
    // it apart from the empty AND and OR above, which are true.
    n->u.node.arg[0] = nullptr;
    pllj_preval_t st = PLLJ_PREVAL_TRUE;
    // The constant does not fit a signed 32-bit integer, so it is cast to compare with the signed
    // return code.
    EXPECT_EQ(Preevaluate(gcb, k, n, &rng, 1, &st), (int32_t)0x80000603);
  }
}

// The preparation unlinks the input steps (through a FIL too) and blanks
// their tags.
TEST_F(PlljCheck, ThePreparationUnlinksTheInputSteps) {
  SQLDS* d1 = Ds(1);
  SQLDS* d2 = Ds(2);
  SQLSYM* a = Col(d1, 1);
  SQLSYM* x = Col(d2, 1);
  SQLOP* s1 = Src(d1, {a});
  SQLOP* s2 = Src(d2, {x});
  // The second input of the join is the FIL, with s2 one level below, so the preparation has to go
  // down through it.
  SQLOP* fil = Node(SQL_FIL, {Obj({x}), s2});
  SQLOP* j = Join(Obj({a}), s1, fil, Eq(a, x));
  for (SQLOP* n : {s1, s2, fil}) sqxstep(gcb, n);
  // Made last; the final check expects this step at the head of the list.
  SQSTEP* keep = sqxstep(gcb, j);
  EXPECT_EQ(SQLpllj_prep(gcb, j), 0);
  for (SQLOP* n : {s1, s2, fil}) {
    const SQSTEP* u = static_cast<const SQSTEP*>(n->nodeinfo);
    ASSERT_NE(u, nullptr);
    // The step is still reachable from its node; only its tag, now three blanks and a zero byte,
    // and its absence from the list show that it was unlinked.
    EXPECT_EQ(memcmp(u->tag, "   \0", 4), 0);
    for (auto* l = static_cast<SQSTEP*>(gcb->steplist); l; l = l->next) EXPECT_NE(l, u);
  }
  EXPECT_EQ(gcb->steplist, keep) << "the join's own step stays";
}

// ------------------------------------------------------------ figures

TEST(PlljFigures, ThreadCountsRowsPerBufferAndSlices) {
  // A positive request is taken as it is up to 64. Otherwise the count is half the second
  // argument, at least 2: 12 gives 6, while 1 would give 0 and is raised to 2.
  EXPECT_EQ(PlljThreads(100, 8), 64);
  EXPECT_EQ(PlljThreads(3, 8), 3);
  EXPECT_EQ(PlljThreads(0, 4), 2);
  EXPECT_EQ(PlljThreads(0, 12), 6);
  EXPECT_EQ(PlljThreads(-1, 1), 2);
  // A buffer is 1 MiB, 1048576 bytes, but never under 256 rows: rows of 10000 bytes would give 104
  // and are raised to 256, rows of 100 bytes give 10485.
  EXPECT_EQ(PlljBufRows(10000), 256);
  EXPECT_EQ(PlljBufRows(100), 10485);
  EXPECT_EQ(PlljBufRows(0), 1048576);  // a row without bytes counts as one byte
  // Depends on the machine, so only the lower bound can be checked.
  const int32_t cpus = PlljUsableCPU();
  EXPECT_GE(cpus, 1);
  struct Case {
    int64_t nobs;
    int32_t n;
    // First and last row of each slice, counted from 1; an end of 0 means up to the end of the
    // table. The last slice takes the remainder: 1030 rows in 4 give 257 each, and the last runs
    // from 772 over 259 rows.
    std::vector<std::pair<int64_t, int64_t>> slices;
  } cases[] = {
      {10000, 4, {{1, 2500}, {2501, 5000}, {5001, 7500}, {7501, 0}}},
      {1030, 4, {{1, 257}, {258, 514}, {515, 771}, {772, 0}}},
      {5, 1, {{1, 0}}},
  };
  for (const Case& c : cases) {
    for (int32_t k = 0; k < c.n; ++k) {
      // No expected value is negative, so a bound left unset would show.
      int64_t s = -1, e = -1;
      PlljSlice(c.nobs, c.n, k, &s, &e);
      EXPECT_EQ(s, c.slices[(size_t)k].first) << c.nobs << " " << k;
      EXPECT_EQ(e, c.slices[(size_t)k].second) << c.nobs << " " << k;
    }
  }
}

// Units and threads of the Modulo method: PLLJMAGIC 300 takes the thread
// count's units, above 300 that many units and never more threads than
// units; the sort memory of a read is SORTSIZE over twice the threads, at
// least 32 MiB.
TEST(PlljFigures, ModuloUnitsThreadsAndSortMemory) {
  struct Case {
    // 316 with 4 threads gives 16 units and 4 threads; 302 with 8 gives 2 units, which cuts the
    // threads to 2. The 0x10000 bit is ignored, so 0x10000 | 301 is one unit.
    int32_t magic, concurrency, units, threads;
  } cases[] = {{300, 4, 4, 4}, {316, 4, 16, 4}, {302, 8, 2, 2}, {307, 3, 7, 3}, {0x10000 | 301, 8, 1, 1}};
  for (const Case& c : cases) {
    int32_t u = 0, t = 0;
    PlljModFigures(c.magic, c.concurrency, &u, &t);
    EXPECT_EQ(u, c.units) << c.magic << " " << c.concurrency;
    EXPECT_EQ(t, c.threads) << c.magic << " " << c.concurrency;
  }
  // 16 MiB over twice one thread is 8 MiB, and over twice eight threads 1 MiB; both are raised to
  // 32 MiB, which is 33554432 bytes.
  EXPECT_EQ(PlljSortShare(1), (uint64_t)33554432);  // the default 16 MiB is below the least
  EXPECT_EQ(PlljSortShare(8), (uint64_t)33554432);
}

// Numeric keys: "._" below ".", "." below ".A", ".Z" below every number;
// 0 and -0 equal; a key shorter than 8 bytes is the number's leading
// bytes.  Character keys compare blank-padded.
TEST(PlljFigures, KeysCompareInTheJoinsOrder) {
  // Builds a missing value from its one-character code followed by seven zero bytes.
  auto miss = [](char c) { return zrtdbl(std::string(1, c).append(7, '\0').c_str(), 8); };
  const double order[] = {miss('_'), miss('.'), miss('A'), miss('Z'), -1e300, -1, 0, 5, 1e300};
  // Runs over each pair in both directions, so the sign must flip when the arguments are swapped.
  for (size_t i = 0; i < std::size(order); ++i)
    for (size_t j = 0; j < std::size(order); ++j) {
      char a[8], b[8];
      memcpy(a, &order[i], 8);
      memcpy(b, &order[j], 8);
      const int32_t c = PlljCompareKey(nullptr, 1, a, 8, b, 8);
      EXPECT_EQ(c < 0, i < j) << i << " " << j;
      EXPECT_EQ(c == 0, i == j) << i << " " << j;
    }
  // The two zeros differ in their sign bit, so a comparison of raw bytes would call them unequal.
  const double zero = 0, negzero = -0.0;
  EXPECT_EQ(PlljCompareKey(nullptr, 1, reinterpret_cast<const char*>(&zero), 8,
                           reinterpret_cast<const char*>(&negzero), 8),
            0);
  const double three = 3, four = 4;
  // On a little-endian machine the high-order bytes come last, hence the offset of 4. Both numbers
  // have zeros in the half left out: 3 begins 40 08 and 4 begins 40 10.
  const char* t = reinterpret_cast<const char*>(&three) + 4;  // the 4 leading bytes
  const char* f = reinterpret_cast<const char*>(&four) + 4;
  EXPECT_LT(PlljCompareKey(nullptr, 1, t, 4, f, 4), 0);
  EXPECT_EQ(PlljCompareKey(nullptr, 2, "ab", 2, "ab   ", 5), 0);
  // The shorter key is padded to "ab   ", so the fifth character decides: a blank against c.
  EXPECT_LT(PlljCompareKey(nullptr, 2, "ab", 2, "ab  c", 5), 0);
  // The first character decides, although the key that compares higher is the shorter one.
  EXPECT_GT(PlljCompareKey(nullptr, 2, "b", 1, "abc", 3), 0);
}

}  // namespace sqlpllj_test
