// Join decomposition on statements that went through the passes before it
// (tagging, typing, aggregation, subqueries, deferral): the plan's joins
// are checked on a printed tree.
#include <cstring>
#include <functional>

#include "sqldfrint.h"
#include "sqlds.h"
#include "sqlpasstest.h"
#include "sqlplnint.h"

namespace sqlpjdtree_test {

using sqlpass::V;

class PjdTree : public sqlpass::Tables {
 public:
  // Column `name` (its first letter names the table: a, b, c or d; the
  // second the column's number, x 1, y 2, z 3, w 4).
  SQLOP* C(const char* name) {
    int t = name[0] - 'a';
    int col = name[1] == 'w' ? 4 : name[1] - 'x' + 1;
    return Col(name, ds[t], col);
  }
  // SELECT items FROM the first `n` tables WHERE `where`, deferred and
  // decomposed.
  SQLOP* Plan(std::initializer_list<SQLOP*> items, int n, SQLOP* where, V* log) {
    SQLOP* from = Node(SQL_FROM, {});
    for (int i = 0; i < n; ++i) sqlset(gcb, from, -1, Tabl(ds[i]));
    SQLOP* join = Node(SQL_JOIN, {nullptr, from});
    SQLOP* s = Node(SQL_SSEL, {Step(items, {join}, where)});
    *log = Run(s, true);
    HookLines hook;
    sqldfr(gcb);
    sqlpjd(gcb);
    V more = hook.Texts();
    log->insert(log->end(), more.begin(), more.end());
    return s;
  }
  // Shape with each step's estimated rows: JOIN<rows>(...).
  std::string P(const SQLOP* n) {
    if (!n) return "-";
    if (n->code == SQL_NAME) return "#" + std::string(n->u.vleaf.name, (size_t)n->u.vleaf.namelen);
    if (n->code == SQL_SYM) {
      const SQLSYM* s = n->u.symleaf.sym;
      return std::string(s->name, s->name[0] == '#' ? 5 : (size_t)s->namelen);
    }
    if (sqlisleaf(n->code)) return Shape(n);
    std::string r = sqlcode(gcb, n->code);
    if (n->code == SQL_JOIN && n->nodeinfo) {
      char b[32];
      snprintf(b, sizeof b, "<%g>", static_cast<const SQSTEP*>(n->nodeinfo)->nobs);
      r += b;
    }
    r += "(";
    for (int i = 0; i < n->u.node.narg; ++i) r += (i ? "," : "") + P(sqwget(n, i));
    return r + ")";
  }
  // The JOIN under the statement (the first step below SSEL).
  static SQLOP* Top(SQLOP* s) { return sqwget(s, 0); }
};

// a has 100 rows, b 10, c 50, d 20; every read delivers the columns asked.
TEST_F(PjdTree, JoinsOfTwoOnPrintedTrees) {
  struct Case {
    const char* what;
    int n;
    std::function<SQLOP*(PjdTree*)> where;
    const char* join;  // the top JOIN without its output list
  } cases[] = {
      {"a.x = b.y AND b.z < c.w: a and b first, b the smaller, the equality in their join "
       "conditions; c before the larger join",
       3,
       [](PjdTree* x) {
         return x->Op(SQL_LAND, x->Op(SQL_CEQ, x->C("ax"), x->C("by")),
                      x->Op(SQL_CLT, x->C("bz"), x->C("cw")));
       },
       "FROM(SRC(OBJ(cw),TABL),JOIN<100>(OBJ(by,bz,ax),FROM(SRC(OBJ(by,bz),TABL),SRC(OBJ(ax),TABL)),-,"
       "CEQ(ax,by))),CLT(bz,cw)"},
      {"a.x + b.y = c.z: a and b joined first, computing the sum as a temporary that equals c.z",
       3,
       [](PjdTree* x) {
         return x->Op(SQL_CEQ, x->Op(SQL_AADD, x->C("ax"), x->C("by")), x->C("cz"));
       },
       "FROM(SRC(OBJ(cz),TABL),JOIN<1000>(OBJ(by,ax,#TEMJ),FROM(SRC(OBJ(by),TABL),SRC(OBJ(ax),TABL)),"
       "-,-,-,-,OBJE(ASGN(#TEMJ,AADD(ax,by))))),-,CEQ(cz,#TEMJ)"},
      {"a.x - b.y = 0: not moved around into a.x = 0 + b.y (both missing, the difference is missing and "
       "not 0; a.x = 0 + b.y would hold), so no equijoin: a and c join on a.y = c.z, then b with the "
       "difference as the residual condition",
       3,
       [](PjdTree* x) {
         return x->Op(SQL_LAND,
                      x->Op(SQL_CEQ, x->Op(SQL_ASUB, x->C("ax"), x->C("by")), x->Num(0)),
                      x->Op(SQL_CEQ, x->C("cz"), x->C("ay")));
       },
       "FROM(SRC(OBJ(by),TABL),JOIN<500>(OBJ(cz,ax,ay),FROM(SRC(OBJ(cz),TABL),SRC(OBJ(ax,ay),TABL)),-,"
       "CEQ(ay,cz))),CEQ(ASUB(ax,by),0)"},
      {"a chain over four sources: the path a-b-c ranks best (b, 10 rows, and c, 50, join to the "
       "fewest rows), so b and c first, then a; d last; each join puts the smaller input first",
       4,
       [](PjdTree* x) {
         return x->Node(SQL_LAND, {x->Op(SQL_CEQ, x->C("ax"), x->C("by")),
                                   x->Op(SQL_CEQ, x->C("bz"), x->C("cx")),
                                   x->Op(SQL_CEQ, x->C("cy"), x->C("dx"))});
       },
       "FROM(SRC(OBJ(dx),TABL),JOIN<500>(OBJ(ax,by,bz,cx,cy),FROM(SRC(OBJ(ax),TABL),JOIN<50>(OBJ(by,bz,cx,cy),"
       "FROM(SRC(OBJ(by,bz),TABL),SRC(OBJ(cx,cy),TABL)),-,CEQ(bz,cx))),-,CEQ(ax,by))),-,CEQ(cy,dx)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    V log;
    SQLOP* s = Plan({C("ax")}, c.n, c.where(this), &log);
    EXPECT_EQ(gcb->preprc & (SQL_PRE_ERROR | SQL_PRE_STOP), 0) << ::testing::PrintToString(log);
    SQLOP* j = Top(s);
    ASSERT_EQ(j->code, SQL_JOIN) << P(s);
    std::string got;
    for (int i = 1; i < j->u.node.narg; ++i) got += (i > 1 ? "," : "") + P(sqwget(j, i));
    EXPECT_EQ(got, c.join) << P(s);
  }
}

// A calculated column that the WHERE clause uses is evaluated early by the
// join; when the two sources it needs are joined first, its evaluation
// moves down to their join, which then delivers it.
TEST_F(PjdTree, AnEarlyColumnMovesToTheJoinOfItsSources) {
  rows[0] = 10, rows[1] = 20, rows[2] = 100;
  TearDown();
  SetUp();
  V log;
  SQLOP* s = Plan({Item("s", 1, Op(SQL_AADD, C("ax"), C("by")))}, 3, Op(SQL_CEQ, Calc("s"), C("cz")), &log);
  EXPECT_EQ(gcb->preprc & (SQL_PRE_ERROR | SQL_PRE_STOP), 0) << ::testing::PrintToString(log);
  SQLOP* j = Top(s);
  ASSERT_EQ(j->code, SQL_JOIN) << P(s);
  EXPECT_EQ(P(j),
            "JOIN<2000>(OBJ(s),FROM(SRC(OBJ(cz),TABL),JOIN<200>(OBJ(ax,by,s),FROM(SRC(OBJ(ax),TABL),"
            "SRC(OBJ(by),TABL)),-,-,-,ERLY(ASGN(s,AADD(ax,by))))),-,CEQ(s,cz))");
}

// b LEFT JOIN c inside a join with a: the preserved b goes second in the
// outer join (bit 0x1); the outer join (50 rows of 16 bytes) and a (100 of
// 8) are equal in size, so a stays first.
TEST_F(PjdTree, AnOuterJoinAmongThreeSources) {
  V log;
  SQLOP* from = Node(SQL_FROM, {Tabl(ds[1]), Tabl(ds[2])});
  SQLOP* oj = Node(SQL_OTRJ, {nullptr, from, Op(SQL_CEQ, C("by"), C("cx"))});
  SQLOP* tag = Leaf(SQL_JTAG);
  tag->u.jtag.jds = 1;
  tag->u.jtag.tagfrom = ds[1]->tag;
  sqlset(gcb, oj, 3, tag);
  SQLOP* join = Node(SQL_JOIN, {nullptr, Node(SQL_FROM, {Tabl(ds[0]), oj})});
  SQLOP* s = Node(SQL_SSEL, {Step({C("ax"), C("cw")}, {join}, Op(SQL_CEQ, C("ax"), C("bz")))});
  log = Run(s, true);
  HookLines hook;
  sqldfr(gcb);
  sqlpjd(gcb);
  EXPECT_EQ(gcb->preprc & (SQL_PRE_ERROR | SQL_PRE_STOP), 0) << ::testing::PrintToString(hook.Texts());
  EXPECT_EQ(P(Top(s)),
            "JOIN<500>(OBJ(ax,cw),FROM(SRC(OBJ(ax),TABL),OTRJ(OBJ(bz,cw),FROM(SRC(OBJ(cx,cw),TABL),"
            "SRC(OBJ(by,bz),TABL)),-,CEQ(by,cx),JTAG)),-,CEQ(ax,bz))");
  ASSERT_NE(oj->nodeinfo, nullptr);
  EXPECT_EQ(static_cast<SQSTEP*>(oj->nodeinfo)->joinflag, 0x1);
}

}  // namespace sqlpjdtree_test
