// Output-order records of plan steps, the SORT and UNIQ steps the planner
// inserts, and the order pass that takes out the ones that change nothing,
// on plans built by hand over tables of a stand-in data-set layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

namespace sqlpooi_test {

// A table of the stand-in layer: its stored order (item 56), whether the
// statement holds it alone or may come to (items 26/27), its engine.
struct Table {
  XO_SORT_ORDER so{};
  int32_t vars[8]{};
  int32_t info56 = 0;  // status of item 56
  // Number of columns the layer reports, which the no-two-rows-alike claim is weighed against.
  int32_t info4 = -1;  // < 0: item 4 fails
  bool held = false;
  // When false, a request for sole use still returns 0 but leaves held as it was, so the caller
  // has to ask item 26 to learn the outcome.
  bool grant = true;
  char engine[8] = {'T', 'E', 'S', 'T', ' ', ' ', ' ', ' '};
};
Table gTab[4];
XO_FID gFid[4];
// A table and its file id share one index, so the pointer must be to an element of gFid.
int Index(XO_FID* f) { return (int)(f - gFid); }

int32_t Info(XO_FID* fid, int32_t item, void* where) {
  Table& t = gTab[Index(fid)];
  switch (item) {
    case 1: {
      auto* in = static_cast<INFOSTR*>(where);
      memcpy(in->engine, t.engine, 8);
      return 0;
    }
    case 4:
      if (t.info4 < 0) return -1;
      memcpy(where, &t.info4, 4);
      return 0;
    case 56: {
      if (t.info56 < 0) return t.info56;
      // The list pointer is set in a copy, so the caller gets the column numbers of this table
      // while the table's own record keeps its list unset.
      XO_SORT_ORDER so = t.so;
      so.list = t.vars;
      memcpy(where, &so, sizeof so);
      return 0;
    }
    case 26: {
      XHSHRSTR s{};
      s.shr1 = t.held ? 2 : 0;
      memcpy(where, &s, sizeof s);
      return 0;
    }
    case 27:
      if (t.grant) t.held = true;
      return 0;
    default: return 0;
  }
}
int32_t Zero1(XO_FID*) { return 0; }
int32_t Reopen(XO_FID*, int32_t) { return 0; }
int32_t Keys(XO_FID*, XIKEYSTR** l) {
  *l = nullptr;
  return 0;
}
const SQLDSIO kLayer = {nullptr, nullptr, Info, nullptr, Zero1, Keys, nullptr, Reopen, nullptr};

class Order : public sqltest::Planning {
 protected:
  Order() : Planning(&kLayer) {}
  void SetUp() override {
    Planning::SetUp();
    // The tables are globals and would carry settings from one test to the next. gFid is not reset
    // here, so a test that changes it must restore it itself.
    for (Table& t : gTab) t = Table{};
  }

  // Column `var` of a table.
  SQLSYM* Col(const char* name, int var) { return sqltest::NewSym(gcb, name, 1, 8, SQL_SYM_VAR, var); }
  // An ORDR list: a negative entry is descending.
  SQLOP* By(std::initializer_list<std::pair<SQLSYM*, bool>> keys) {
    SQLOP* o = sqlaloc(gcb, SQL_ORDR);
    // The bool of a pair is true for a descending key. Each key becomes a direction node over a
    // column reference, appended in the order given.
    for (auto [s, desc] : keys) sqlset(gcb, o, -1, Step(desc ? SQL_DESC : SQL_ASC, {{0, Ref(s)}}));
    return o;
  }
  SQLOP* Asc(std::initializer_list<SQLSYM*> syms) {
    SQLOP* o = sqlaloc(gcb, SQL_ORDR);
    for (SQLSYM* s : syms) sqlset(gcb, o, -1, Step(SQL_ASC, {{0, Ref(s)}}));
    return o;
  }
  SQLOP* Grp(std::initializer_list<SQLSYM*> syms) {
    SQLOP* o = sqlaloc(gcb, SQL_GRP);
    // Grouping columns are bare references, without the direction node that an ORDR list has.
    for (SQLSYM* s : syms) sqlset(gcb, o, -1, Ref(s));
    return o;
  }
  // Table k declared sorted by `vars` (negative descending) with the
  // order's flags; the descriptor as the open leaves it.
  SQLDS* Declared(int k, std::vector<int32_t> vars, int32_t flags, const char* collate = "        ") {
    // At most eight columns fit. Entries of an earlier, longer order may remain in vars, so count
    // is what bounds the list: after {1, 2, 3} a declaration of {1} has count 1 but still holds 2
    // and 3 behind it.
    Table& t = gTab[k];
    memcpy(t.so.collate, collate, 8);
    t.so.flags = flags;
    t.so.count = (int32_t)vars.size();
    for (size_t i = 0; i < vars.size(); ++i) t.vars[i] = vars[i];
    auto* ds = Ds(k + 1);
    ds->fid = &gFid[k];
    auto* so = static_cast<XO_SORT_ORDER*>(sqlmem(gcb, sizeof(XO_SORT_ORDER), 0));
    *so = t.so;
    // The descriptor gets its own list in planner memory, so it does not share vars with the table
    // that Info reports from.
    so->list = sqlmem(gcb, 32, 0);
    memcpy(so->list, t.vars, 32);
    ds->sort_order = so;
    // The descriptor counts as sorted only when there are keys and bit 4 is clear. Bit 2, the
    // validated order, chooses between the two kinds of sorted flag.
    if (!vars.empty() && !(flags & 4)) ds->flags |= SQL_DSF_SORTED | ((flags & 2) ? SQL_DSF_SORTB : SQL_DSF_SORTA);
    return ds;
  }
  SQLOP* Src(SQLDS* ds, std::initializer_list<SQLSYM*> syms) {
    return Step(SQL_SRC, {{0, Obj(syms)}, {1, Tabl(ds)}});
  }
  // The planner's record of a step. It is null until the step has been made, which Merge checks
  // for.
  static SQSTEP* U(const SQLOP* t) { return static_cast<SQSTEP*>(t->nodeinfo); }
  // The keys of a step's order: "name+" ascending, "name-" descending,
  // "name?" unordered; then the positions.
  static std::string KeysOf(const SQLOP* t, bool seg = false) {
    // With seg the segment keys are read instead of the order keys. Each key ends in one space,
    // which the scan test counts to get the number of keys.
    std::string s;
    const SQSTEP* u = U(t);
    for (auto* n = static_cast<SQLLIST_NODE*>(seg ? u->oo_info.o_sgdesc : u->oo_info.o_desc); n;
         n = n->next) {
      const auto* k = static_cast<const OOI_KEY*>(n->datapointer);
      s += std::string(k->sym->name, (size_t)k->sym->namelen);
      s += k->direction == 1 ? "+" : k->direction == 2 ? "-" : "?";
      s += std::to_string(k->rel_posn) + " ";
    }
    return s;
  }
  // The BY entries of a SORT/UNIQ: "a+ b-".
  static std::string ByOf(const SQLOP* t) {
    std::string s;
    // Slot 3 holds the BY list, and each entry there is a direction node whose child 0 is the
    // column.
    const SQLOP* by = sqwget(t, 3);
    for (int i = 0; i < sqlnarg(by); ++i) {
      const SQLOP* e = sqwget(by, i);
      const SQLSYM* sym = sqwget(e, 0)->u.symleaf.sym;
      s += std::string(sym->name, (size_t)sym->namelen) + (e->code == SQL_DESC ? "-" : "+") + " ";
    }
    return s;
  }
  // Plans `root` with the order pass off; `patch` then completes what the
  // planner's stand-ins leave (join methods, summaries), and the pass runs
  // (unless `pass` is false).
  template <typename F>
  void Plan(SQLOP* root, F patch, bool pass = true) {
    gcb->sqltree = root;
    // The trees here are those the planner has once the rewrites before
    // planning are done (sorts under summaries and joins come later).
    sqlpbrntest(1);
    // Keeps the pass inside sqlplan from running, since the join methods and summaries that patch
    // supplies do not exist yet. The switch is set back to 0 below, before the pass is called
    // directly.
    sqlpooitest(99999);
    ASSERT_EQ(sqlplan(gcb), 0);
    sqlpooitest(0);
    sqlpbrntest(0);
    patch();
    if (pass) {
      // The hook must exist before the pass starts in order to catch its lines. Logged searches
      // what the latest pass wrote.
      HookLines hook;
      EXPECT_EQ(sqlpooi(gcb), 0);
      log = hook.Texts();
    }
  }
  void Plan(SQLOP* root, bool pass = true) {
    Plan(root, [] {}, pass);
  }
  // A summary's record as its planner builds it.
  void Summary(SQLOP* aggr) {
    // Cleared first, so that the new record does not build on keys left from planning.
    U(aggr)->oo_info = SQXOOI{};
    adorn_aggr(gcb, U(aggr), &lf);
  }
  // JOIN `j` becomes a merge join on the pairs (outer, inner).
  void Merge(SQLOP* j, std::vector<std::pair<SQLSYM*, SQLSYM*>> pairs) {
    // A join that has not been planned yet gets its step here, so this works both in a Plan patch
    // and on a tree built by hand.
    SQSTEP* u = U(j) ? U(j) : sqxstep(gcb, j);
    u->fun = gcb->gfp.sqxjm;
    auto* jcc = static_cast<SQXJCC*>(sqlmem(gcb, sizeof(SQXJCC), 0));
    jcc->cnt = (int32_t)pairs.size();
    // Three parallel arrays: entry i of each belongs to pair i, so any reordering has to move them
    // together.
    jcc->outer_cd = static_cast<SQLSYMLF**>(sqlmem(gcb, 8 * (int64_t)pairs.size(), 0));
    jcc->inner_cd = static_cast<SQLSYMLF**>(sqlmem(gcb, 8 * (int64_t)pairs.size(), 0));
    jcc->subclause = static_cast<SQLOP**>(sqlmem(gcb, 8 * (int64_t)pairs.size(), 0));
    SQLOP* eq = sqlaloc(gcb, SQL_LAND);
    for (size_t i = 0; i < pairs.size(); ++i) {
      SQLOP* ceq = Step(SQL_CEQ, {{0, Ref(pairs[i].first)}, {1, Ref(pairs[i].second)}});
      jcc->outer_cd[i] = &sqwget(ceq, 0)->u.symleaf;
      jcc->inner_cd[i] = &sqwget(ceq, 1)->u.symleaf;
      jcc->subclause[i] = ceq;
      // The same condition node hangs in the tree and in subclause, which lets a test follow it by
      // pointer after the pairs are reordered.
      sqlset(gcb, eq, -1, ceq);
    }
    sqlset(gcb, j, 3, eq);
    u->jcc = jcc;
    // Comes last, because the join's order record is derived from the pairs filled in above.
    adorn_jm(gcb, u, &lf);
  }
  bool Logged(const std::string& part) const {
    for (const auto& l : log)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  std::vector<std::string> log;
};

// ------------------------------------------------------------ records

TEST_F(Order, ScanRecordsFromTheDeclaredOrder) {
  // In soflags 0x2 is a validated order, 0x80 says no two keys are alike and 0x40 no two rows. In
  // the expected step flags 0x2 means ordered, 0x10 adds validated, 0x20 not validated, and 0x1
  // means distinct rows. So 0x13 is a validated order with distinct rows.
  struct Case {
    const char* what;
    std::vector<int32_t> vars;
    int32_t soflags;
    const char* collate;
    std::vector<int> select;  // column numbers: 1 a, 2 b, 3 c
    int32_t info4;
    std::string keys;
    int32_t flags;
  } cases[] = {
      {"(a, desc b) selecting b, a, validated", {1, -2}, 0x2, "        ", {2, 1}, -1, "a+0 b-1 ", 0x12},
      {"the same, not validated", {1, -2}, 0, "        ", {2, 1}, -1, "a+0 b-1 ", 0x22},
      {"another collating sequence: no order", {1, -2}, 0x2, "DANISH  ", {2, 1}, -1, "a+0 b-1 ", 0},
      {"selecting only b", {1, -2}, 0x2, "        ", {2}, -1, "", 0},
      {"no two keys alike, all selected", {1, 2}, 0x82, "        ", {1, 2}, -1, "a+0 b+1 ", 0x13},
      {"no two keys alike, other sequence", {1, 2}, 0x82, "DANISH  ", {1, 2}, -1, "a+0 b+1 ", 0x1},
      {"no two keys alike, not all selected", {1, 2}, 0x82, "        ", {1}, -1, "a+0 ", 0x12},
      {"no two rows alike, every column a key", {1, 2}, 0x42, "        ", {1, 2}, 2, "a+0 b+1 ", 0x13},
      {"no two rows alike, more columns than keys", {1, 2}, 0x42, "        ", {1, 2}, 3, "a+0 b+1 ", 0x12},
      {"no two rows alike, column count unknown: no strength", {1, 2}, 0x42, "        ", {1, 2}, -1, "a+0 b+1 ", 0x2},
  };
  const char* names[] = {"", "a", "b", "c"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SQLDS* ds = Declared(0, c.vars, c.soflags, c.collate);
    // Declared does not touch info4, so it is set per case. With two keys, a count of 2 makes
    // distinct rows the same as distinct keys, while a count of 3 does not.
    gTab[0].info4 = c.info4;
    SQLOP* obj = sqlaloc(gcb, SQL_OBJ);
    // The select order may differ from the stored one: b, a is selected, but the record still
    // lists a before b.
    for (int v : c.select) sqlset(gcb, obj, -1, Ref(Col(names[v], v)));
    SQLOP* src = Step(SQL_SRC, {{0, obj}, {1, Tabl(ds)}});
    ASSERT_EQ(do_step(gcb, src, &lf), 0);
    EXPECT_EQ(KeysOf(src), c.keys);
    EXPECT_EQ(U(src)->oo_info.flags, c.flags);
    EXPECT_EQ(U(src)->oo_info.num_odesc, (int)std::count(c.keys.begin(), c.keys.end(), ' '));
    // The collating sequence is recorded even where a foreign one makes the order unusable.
    EXPECT_EQ(std::string(U(src)->oo_info.sortseq, 8), c.collate);
  }
}

// A table whose open carries a label, or whose indexed scan has a WHERE,
// does not rely on its declared order.
TEST_F(Order, ALabelOrAnIndexedWhereDropsTheDeclaredOrder) {
  for (int k : {0, 1}) {
    SQLDS* ds = Declared(0, {1}, 0x2);
    SQLSYM* a = Col("a", 1);
    SQLOP* src = Src(ds, {a});
    if (k == 0) {
      memcpy(gFid[0].label, "LABELLED", 8);
    } else {
      // The second round combines an index with a WHERE clause, the other way to lose the order.
      ds->keys = static_cast<XIKEYSTR*>(sqlmem(gcb, sizeof(XIKEYSTR), 0));
      sqlset(gcb, src, 2, Step(SQL_CGT, {{0, Ref(a)}, {1, Num(0)}}));
    }
    ASSERT_EQ(do_step(gcb, src, &lf), 0);
    EXPECT_EQ(U(src)->oo_info.flags, 0) << k;
    // Declared had set the sorted flag, so this shows that the planner withdraws it from the
    // descriptor as well as from the step.
    EXPECT_EQ(ds->flags & SQL_DSF_SORTED, 0) << k;
    // The label would otherwise reach the second round and later tests, and hide what the index
    // does.
    memset(gFid[0].label, 0, 8);
    ds->keys = nullptr;
  }
}

// The thread count last asked for. Zero means the engine was not asked.
int32_t gThreads = 0;
int32_t CountThreads(void*, int32_t n) {
  gThreads = n;
  return 0;
}

// A scan with a WHERE of the server's engine (which reads with several
// threads) feeding a join keeps its declared order only when the option
// asks that engine for one thread.
TEST_F(Order, TheServersEngineIsAskedForOneThreadUnderAJoin) {
  for (bool one : {false, true}) {
    SCOPED_TRACE(one);
    XHENTRY entries{};
    entries.yosthcnt = reinterpret_cast<xhslot_t>(reinterpret_cast<void (*)()>(CountThreads));
    memcpy(gFid[0].eye, "OFID", 4);
    // The entry table lives on the stack of this round, so gFid[0] has to be reset before the
    // round ends.
    gFid[0].entries = &entries;
    memcpy(gTab[0].engine, "ZAVADIZ ", 8);
    gThreads = 0;
    gcb->opt.opt = one ? 0x400 : 0;
    SQLSYM *a = Col("a", 1), *x = Col("x", 1);
    SQLDS* ds = Declared(0, {1}, 0x2);
    SQLOP* src = Src(ds, {a});
    sqlset(gcb, src, 2, Step(SQL_CGT, {{0, Ref(a)}, {1, Num(0)}}));
    SQLOP* join = Step(SQL_JOIN, {{0, Obj({a, x})}, {1, Step(SQL_FROM, {{0, src}, {1, Src(Declared(1, {}, 0), {x})}})}});
    // The pass is off, so the order seen here is what planning itself decided.
    Plan(Step(SQL_SSEL, {{0, join}}), false);
    EXPECT_EQ(gThreads, one ? 1 : 0);
    EXPECT_EQ(KeysOf(src), one ? "a+0 " : "");
    // The flag follows the step's record: without the request for one thread both lose the order.
    EXPECT_EQ(ds->flags & SQL_DSF_SORTED, one ? SQL_DSF_SORTED : 0);
    gFid[0] = XO_FID{};
  }
}

TEST_F(Order, AFilterThatDropsTheFirstKeyHasNoOrder) {
  SQLSYM *a = Col("a", 1), *b = Col("b", 2);
  SQLOP* src = Src(Declared(0, {1, 2}, 0x2), {a, b});
  SQLOP* fil = Step(SQL_FIL, {{0, Obj({b})}, {1, src}});
  SQLOP* src2 = Src(Declared(1, {1, 2}, 0x82), {a, b});
  SQLOP* keep = Step(SQL_FIL, {{0, Obj({a})}, {1, src2}});
  // Inputs go before the steps above them, because a filter derives its order from its input's
  // record.
  for (SQLOP* t : {src, fil, src2, keep}) ASSERT_EQ(do_step(gcb, t, &lf), 0);
  EXPECT_EQ(KeysOf(src), "a+0 b+1 ");
  // Without a, the order on b means nothing: rows (1,5), (2,3) are sorted by a and b, but b alone
  // runs 5, 3.
  EXPECT_EQ(KeysOf(fil), "");
  EXPECT_EQ(U(fil)->oo_info.flags, 0);
  EXPECT_EQ(U(src2)->oo_info.flags, 0x13);
  EXPECT_EQ(KeysOf(keep), "a+0 ") << "the leading key it keeps";
  // Rows (1,1) and (1,2) differ, yet both give a = 1, so the distinct flag goes while the order on
  // a stays.
  EXPECT_EQ(U(keep)->oo_info.flags, 0x12) << "fewer columns need not be distinct";
}

// A DISTINCT gets its key list from its select list; its order is needed
// only by a join, a set operation or a summary without groups above it.
TEST_F(Order, DistinctUnderAJoinNeedsItsOrderUnderTheStatementNot) {
  SQLSYM *a = Col("a", 1), *b = Col("b", 2);
  SQLOP* top = Step(SQL_UNIQ, {{0, Obj({b, a})}, {1, Src(Declared(0, {}, 0), {a, b})}});
  Plan(Step(SQL_SSEL, {{0, top}}), false);
  // The keys follow the select list b, a and not the column order of the table.
  EXPECT_EQ(ByOf(top), "b+ a+ ");
  EXPECT_EQ(KeysOf(top), "b+0 a+1 ");
  EXPECT_EQ(U(top)->oo_info.flags, 19);
  // Bit 0x1000 marks a DISTINCT whose order nobody above needs. It is set directly under the
  // statement and clear under the join below.
  EXPECT_NE(U(top)->attribs & 0x1000, 0);
  SQLOP* under = Step(SQL_UNIQ, {{0, Obj({a})}, {1, Src(Declared(1, {}, 0), {a})}});
  SQLOP* join = Step(SQL_JOIN, {{0, Obj({a})}, {1, Step(SQL_FROM, {{0, under}, {1, Src(Declared(2, {}, 0), {b})}})}});
  Plan(Step(SQL_SSEL, {{0, join}}), false);
  EXPECT_EQ(U(under)->attribs & 0x1000, 0);
  EXPECT_EQ(ByOf(under), "a+ ");
}

TEST_F(Order, AMergeJoinOnTwoConditionsHasFourKeys) {
  SQLSYM *a = Col("a", 1), *b = Col("b", 2), *x = Col("x", 1), *y = Col("y", 2);
  SQLOP* join = Step(SQL_JOIN, {{0, Obj({a, b, x, y})},
                                {1, Step(SQL_FROM, {{0, Src(Declared(0, {}, 0), {a, b})},
                                                    {1, Src(Declared(1, {}, 0), {x, y})}})}});
  Plan(Step(SQL_SSEL, {{0, join}}), [&] { Merge(join, {{a, x}, {b, y}}); }, false);
  // The two columns of a pair are equal in every joined row, so they share one position: a and x
  // at 0, b and y at 1.
  EXPECT_EQ(KeysOf(join), "a+0 x+0 b+1 y+1 ");
  EXPECT_EQ(U(join)->oo_info.flags, 18);
}

// ------------------------------------------------------------ insertion

TEST_F(Order, InsertedSortsAndUniqs) {
  SQLSYM *a = Col("a", 1), *b = Col("b", 2), *x = Col("x", 1);
  // A computed column whose expression is the literal 1, used below as a constant join column.
  auto* k = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
  k->symtype = SQL_SYM_ASGN;
  k->u.asgn.expr = Num(1);
  // GROUP BY a, b: one SORT, two ascending keys in that order.
  SQLOP* in = Src(Declared(0, {}, 0), {a, b});
  SQLOP* aggr = Step(SQL_AGGR, {{0, Obj({a})}, {1, in}, {3, Grp({a, b})}});
  ASSERT_EQ(do_step(gcb, in, &lf), 0);
  // The third argument picks the input of the step above, and the fourth asks for a SORT (0) or a
  // UNIQ (1).
  ASSERT_EQ(ins_sort_or_uniq(gcb, aggr, 0, 0, &lf), 0);
  SQLOP* sort = sqwget(aggr, 1);
  ASSERT_EQ(sort->code, SQL_SORT);
  // The sort is spliced in between: it takes the aggregate's input slot and has the old input as
  // its own.
  EXPECT_EQ(sqwget(sort, 1), in);
  EXPECT_EQ(ByOf(sort), "a+ b+ ");
  EXPECT_EQ(KeysOf(sort, true), "a+0 b+1 ");
  EXPECT_STREQ(U(sort)->name, "sqxsort");
  EXPECT_EQ(U(sort)->restriction, 1.0);
  // A merge join whose outer column is a constant: only the inner side.
  SQLOP* o = Src(Declared(1, {}, 0), {a});
  SQLOP* i = Src(Declared(2, {}, 0), {x});
  SQLOP* join = Step(SQL_JOIN, {{0, Obj({a, x})}, {1, Step(SQL_FROM, {{0, o}, {1, i}})}});
  do_step(gcb, o, &lf);
  do_step(gcb, i, &lf);
  Merge(join, {{k, x}});
  ASSERT_EQ(ins_sort_or_uniq(gcb, join, 0, 0, &lf), 0);
  ASSERT_EQ(ins_sort_or_uniq(gcb, join, 1, 0, &lf), 0);
  // A constant is the same in every outer row, so that side is in order as it stands and gets no
  // SORT.
  EXPECT_EQ(sqwget(sqwget(join, 1), 0), o);
  EXPECT_EQ(sqwget(sqwget(join, 1), 1)->code, SQL_SORT);
  // INTERSECT of literals: an empty UNIQ, but a repetition step is only
  // marked.
  auto* lit = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
  lit->symtype = SQL_SYM_ASGN;
  // An expression over literals gives no sort key, which is why the UNIQ below has an empty BY
  // list.
  lit->u.asgn.expr = Step(SQL_SWIT, {{0, Num(1)}, {1, Num(2)}});
  SQLOP* reps = Step(SQL_REPS, {{0, Obj({a})}});
  SQLOP* plain = Src(Declared(3, {}, 0), {a});
  SQLOP* nsct = Step(SQL_NSCT, {{0, Obj({lit})}, {1, Step(SQL_FROM, {{0, plain}, {1, reps}})}});
  do_step(gcb, reps, &lf);
  do_step(gcb, plain, &lf);
  ASSERT_EQ(ins_sort_or_uniq(gcb, nsct, 0, 1, &lf), 0);
  ASSERT_EQ(ins_sort_or_uniq(gcb, nsct, 1, 1, &lf), 0);
  SQLOP* u0 = sqwget(sqwget(nsct, 1), 0);
  ASSERT_EQ(u0->code, SQL_UNIQ);
  EXPECT_EQ(sqlnarg(sqwget(u0, 3)), 0);
  EXPECT_NE(U(u0)->attribs & 0x100, 0);
  // The repetition step stays directly under the INTERSECT, with bit 0x200 in its attributes
  // instead of a UNIQ above it.
  EXPECT_EQ(sqwget(sqwget(nsct, 1), 1), reps);
  EXPECT_NE(U(reps)->attribs & 0x200, 0);
}

TEST_F(Order, AWrongKindOfStepAboveFailsWithItsName) {
  SQLOP* fil = Step(SQL_FIL, {{1, Src(Declared(0, {}, 0), {Col("a", 1)})}});
  HookLines hook;
  EXPECT_EQ(ins_sort_or_uniq(gcb, fil, 0, 0, &lf), -1);
  bool named = false;
  // The name may stand in any of the lines, so they are all searched.
  for (const auto& l : hook.Texts()) named |= l.find("FIL") != std::string::npos;
  EXPECT_TRUE(named);
}

TEST_F(Order, AUnionBecomesAUniqOverUnionAll) {
  SQLSYM* a = Col("a", 1);
  SQLOP* s1 = Src(Declared(0, {}, 0), {a});
  SQLOP* s2 = Src(Declared(1, {}, 0), {a});
  SQLOP* unio = Step(SQL_UNIO, {{0, Obj({a})}, {1, Step(SQL_FROM, {{0, s1}, {1, s2}})}});
  SQLOP* ssel = Step(SQL_SSEL, {{0, unio}});
  // The union needs its planner step before the rewrite, which has to divide it between two nodes.
  sqxstep(gcb, unio);
  ASSERT_EQ(ins_uniq(gcb, unio, &lf), 0);
  EXPECT_EQ(sqwget(ssel, 0), unio) << "the parent points at the same node, now the UNIQ";
  EXPECT_EQ(unio->code, SQL_UNIQ);
  SQLOP* below = sqwget(unio, 1);
  // The UNIQ keeps the old node, so a new UNION ALL node takes over the FROM list with both
  // inputs.
  EXPECT_EQ(below->code, SQL_UALL);
  EXPECT_EQ(sqwget(below, 1)->code, SQL_FROM);
  EXPECT_EQ(U(below)->step, below);
  EXPECT_EQ(ByOf(unio), "a+ ");
  EXPECT_EQ(U(unio)->step, unio);
  // Each node needs a step of its own that points back at it. A shared step would describe the
  // wrong node for one of them.
  EXPECT_NE(U(unio), U(below));
}

// ------------------------------------------------------------ the pass

TEST_F(Order, ASortOverAStoredOrderGoesWhenTheTableIsHeld) {
  // A stored order serves when the sort's keys are a leading part of it with the same directions.
  // Order (a, b, c) is also an order on (a, b), but (a) alone leaves b unsettled. The dsflags and
  // stepflags values are compared only where the sort goes.
  struct Case {
    const char* what;
    std::vector<int32_t> stored;
    int32_t soflags;
    bool grant;
    bool desc;  // the ORDER BY's second key descending
    bool gone;
    int64_t dsflags;
    int32_t stepflags;
  } cases[] = {
      {"validated", {1, 2}, 0x2, true, false, true, 0x1 | 0x2 | 0x8, 0x12},
      {"not validated: checked while read", {1, 2}, 0, true, false, true, 0x1 | 0x2 | 0x4, 0x22},
      {"longer stored order", {1, 2, 3}, 0x2, true, false, true, 0x1 | 0x2 | 0x8, 0x12},
      {"not held alone", {1, 2}, 0x2, false, false, false, 0, 0},
      {"too few stored columns", {1}, 0x2, true, false, false, 0, 0},
      {"another first column", {2, 1}, 0x2, true, false, false, 0, 0},
      {"a direction reversed", {1, 2}, 0x2, true, true, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SQLSYM *a = Col("a", 1), *b = Col("b", 2), *cc = Col("c", 3);
    SQLDS* ds = Declared(0, c.stored, c.soflags);
    gTab[0].grant = c.grant;
    // The table starts out not held, so the pass has to ask for it, and grant decides whether it
    // succeeds.
    gTab[0].held = false;
    SQLOP* src = Src(ds, {a, b, cc});
    SQLOP* sort = Step(SQL_SORT, {{0, Obj({a, b, cc})}, {1, src}, {3, By({{a, false}, {b, c.desc}})}});
    // The filter gives the sort a parent other than the statement, so the sort can be taken out
    // altogether instead of being turned into a filter.
    SQLOP* fil = Step(SQL_FIL, {{0, Obj({a, b, cc})}, {1, sort}});
    SQLOP* ssel = Step(SQL_SSEL, {{0, fil}});
    const int64_t before = ds->flags;
    Plan(ssel);
    EXPECT_EQ(sqwget(fil, 1) == src, c.gone);
    if (c.gone) {
      EXPECT_EQ(ds->flags, c.dsflags);
      EXPECT_EQ(U(src)->oo_info.flags, c.stepflags);
      // The scan is given the sort's two keys, even when the stored order has three.
      EXPECT_EQ(ds->nukeys, 2);
      ASSERT_NE(ds->ooikey, nullptr);
      EXPECT_EQ(static_cast<OOI_KEY*>(ds->ooikey[1])->sym, b);
    } else {
      EXPECT_EQ(sqwget(fil, 1), sort);
      // A refused removal must leave no trace on the descriptor.
      EXPECT_EQ(ds->flags, before);
      EXPECT_EQ(sort->code, SQL_SORT);
    }
  }
}

// Under the statement the sort's columns are the statement's.
TEST_F(Order, UnderTheStatementAShorterSortBecomesAFilterAUniqStays) {
  for (int code : {SQL_SORT, SQL_UNIQ}) {
    SQLSYM *a = Col("a", 1), *b = Col("b", 2);
    // The order is validated and carries both no-duplicates claims, so the UNIQ does not stay for
    // want of a claim.
    SQLDS* ds = Declared(0, {1}, 0xC2);
    gTab[0].held = true;
    gTab[0].info4 = 1;
    SQLOP* src = Src(ds, {a, b});
    // The step returns a while the scan returns a and b. Putting the scan directly under the
    // statement would change the result columns, so the node stays to cut the list.
    SQLOP* step = Step(code, {{0, Obj({a})}, {1, src}, {3, By({{a, false}})}});
    Plan(Step(SQL_SSEL, {{0, step}}));
    EXPECT_EQ(step->code, code == SQL_SORT ? SQL_FIL : SQL_UNIQ) << code;
    EXPECT_EQ(sqwget(step, 1), src);
    if (code == SQL_SORT) {
      EXPECT_STREQ(U(step)->name, "sqxfil");
      EXPECT_EQ(U(step)->fun, gcb->gfp.sqxfil);
      EXPECT_EQ(sqlnarg(step), 2) << "the BY list is cut";
    }
  }
}

TEST_F(Order, AnUnneededSortWithAFilterBecomesAFilterKeepingIt) {
  SQLSYM *a = Col("a", 1), *b = Col("b", 2);
  SQLDS* ds = Declared(0, {1}, 0x2);
  gTab[0].held = true;
  SQLOP* src = Src(ds, {a, b});
  // The condition sits in the sort's own slot 2. Dropping the node would let rows with b <= 0
  // through.
  SQLOP* cond = Step(SQL_CGT, {{0, Ref(b)}, {1, Num(0)}});
  SQLOP* sort = Step(SQL_SORT, {{0, Obj({a, b})}, {1, src}, {2, cond}, {3, By({{a, false}})}});
  SQLOP* fil = Step(SQL_FIL, {{0, Obj({a, b})}, {1, sort}});
  Plan(Step(SQL_SSEL, {{0, fil}}));
  EXPECT_EQ(sqwget(fil, 1), sort);
  EXPECT_EQ(sort->code, SQL_FIL);
  EXPECT_EQ(sqwget(sort, 2), cond);
  // Slots 0 to 2 remain, and the BY list in slot 3 is cut off.
  EXPECT_EQ(sqlnarg(sort), 3);
}

// The claim must cover exactly the UNIQ's keys. Rows (1,1,1) and (1,1,2) are distinct on three
// stored keys but alike on a and b, so the UNIQ has to stay there.
TEST_F(Order, AUniqOverAScanGoesOnlyForANoDuplicatesClaimOfItsKeyCount) {
  struct Case {
    std::vector<int32_t> stored;
    int32_t soflags;
    bool gone;
  } cases[] = {
      {{1, 2}, 0x82, true},
      {{1, 2}, 0x42, true},
      {{1, 2}, 0x02, false},
      {{1, 2, 3}, 0x82, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soflags);
    SQLSYM *a = Col("a", 1), *b = Col("b", 2);
    SQLDS* ds = Declared(0, c.stored, c.soflags);
    gTab[0].held = true;
    // Two columns for two keys, so that the no-two-rows-alike claim of the second case counts as
    // distinct keys.
    gTab[0].info4 = 2;
    SQLOP* src = Src(ds, {a, b});
    // No BY list is given; planning fills it in from the select list as a, b.
    SQLOP* uniq = Step(SQL_UNIQ, {{0, Obj({a, b})}, {1, src}});
    SQLOP* fil = Step(SQL_FIL, {{0, Obj({a, b})}, {1, uniq}});
    Plan(Step(SQL_SSEL, {{0, fil}}));
    EXPECT_EQ(sqwget(fil, 1) == src, c.gone);
  }
}

// ORDER BY the second grouping column: the grouping sort runs on (b, a)
// and the ORDER BY sort goes; descending, it stays.
TEST_F(Order, OrderByAGroupingColumnReordersTheGroupingSort) {
  for (bool desc : {false, true}) {
    SCOPED_TRACE(desc);
    SQLSYM *a = Col("a", 1), *b = Col("b", 2);
    SQLOP* src = Src(Declared(0, {}, 0), {a, b});
    SQLOP* s2 = Step(SQL_SORT, {{0, Obj({a, b})}, {1, src}, {3, Asc({a, b})}});
    // Grouping needs equal (a, b) rows next to each other, and a sort on (b, a) does that as well.
    // That freedom lets one sort serve both the summary and the ORDER BY.
    SQLOP* aggr = Step(SQL_AGGR, {{0, Obj({a, b})}, {1, s2}, {3, Grp({a, b})}});
    SQLOP* sort = Step(SQL_SORT, {{0, Obj({a, b})}, {1, aggr}, {3, By({{b, desc}})}});
    SQLOP* fil = Step(SQL_FIL, {{0, Obj({a, b})}, {1, sort}});
    Plan(Step(SQL_SSEL, {{0, fil}}), [&] { Summary(aggr); });
    if (desc) {
      EXPECT_EQ(sqwget(fil, 1), sort);
      // When the ORDER BY sort stays, the grouping sort must keep its first sequence too.
      EXPECT_EQ(ByOf(s2), "a+ b+ ");
      continue;
    }
    EXPECT_EQ(sqwget(fil, 1), aggr);
    EXPECT_EQ(ByOf(s2), "b+ a+ ");
    // The grouping sort's keys are numbered anew after the swap, in the order record and in the
    // segment record alike.
    EXPECT_EQ(KeysOf(s2), "b+0 a+1 ");
    EXPECT_EQ(KeysOf(s2, true), "b+0 a+1 ");
    EXPECT_EQ(KeysOf(aggr), "b+1 a+0 ") << "the summary's keys keep their positions";
    EXPECT_EQ(sqwget(sqwget(aggr, 3), 0)->u.symleaf.sym, b);
  }
}

// Sorts over a merge join: its pairs can run in the sort's sequence.
// Merge joins are asked for (MAGIC 102): with both inputs sorted for it
// the join would else become a hash join, whose rows have no order.
TEST_F(Order, SortsOverAMergeJoin) {
  gcb->opt.magic = 102;
  struct Case {
    const char* what;
    int pairs;                  // 1: a=x; 2: a=x, b=y
    std::vector<int> sortkeys;  // 0 a, 1 b, 2 x, 3 y
    bool sortedinputs;
    bool gone;
    // Where the sort goes, the record may shrink to what the sort asked for: sorting on b alone
    // leaves "b+0 ", with the pair b = y now first.
    std::string joinkeys;
  } cases[] = {
      {"a, x over a=x", 1, {0, 2}, false, true, "a+0 x+0 "},
      {"a, y, x: a pair split", 2, {0, 3, 2}, true, false, "a+0 x+0 b+1 y+1 "},
      {"the second pair first", 2, {1}, true, true, "b+0 "},
      {"the second pair, inputs not sorted", 2, {1}, false, false, "a+0 x+0 b+1 y+1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SQLSYM *a = Col("a", 1), *b = Col("b", 2), *x = Col("x", 1), *y = Col("y", 2);
    SQLSYM* sym[] = {a, b, x, y};
    SQLOP* o = Src(Declared(0, {}, 0), {a, b});
    SQLOP* i = Src(Declared(1, {}, 0), {x, y});
    // Running the pairs in another sequence means both inputs must arrive in it. Input sorts can
    // have their BY lists changed, while bare scans offer nothing to change, so the last case
    // keeps its sort.
    if (c.sortedinputs) {
      o = Step(SQL_SORT, {{0, Obj({a, b})}, {1, o}, {3, Asc({a, b})}});
      i = Step(SQL_SORT, {{0, Obj({x, y})}, {1, i}, {3, Asc({x, y})}});
    }
    SQLOP* join = Step(SQL_JOIN, {{0, Obj({a, b, x, y})}, {1, Step(SQL_FROM, {{0, o}, {1, i}})}});
    SQLOP* by = sqlaloc(gcb, SQL_ORDR);
    for (int k : c.sortkeys) sqlset(gcb, by, -1, Step(SQL_ASC, {{0, Ref(sym[k])}}));
    SQLOP* sort = Step(SQL_SORT, {{0, Obj({a, b, x, y})}, {1, join}, {3, by}});
    SQLOP* fil = Step(SQL_FIL, {{0, Obj({a, b, x, y})}, {1, sort}});
    std::vector<std::pair<SQLSYM*, SQLSYM*>> pairs = {{a, x}};
    if (c.pairs == 2) pairs.push_back({b, y});
    SQLOP* firstcond = nullptr;
    Plan(Step(SQL_SSEL, {{0, fil}}), [&] {
      Merge(join, pairs);
      // Taken after Merge has built the conditions and before the pass runs, so it still names a =
      // x as the first pair.
      firstcond = U(join)->jcc->subclause[0];
    });
    EXPECT_EQ(sqwget(fil, 1) == join, c.gone);
    EXPECT_EQ(KeysOf(join), c.joinkeys);
    if (c.gone && c.pairs == 2) {
      // The swap must reach the column arrays, the conditions, the condition tree in slot 3 and
      // the sorts of both inputs. If one were missed, the join would compare columns in a sequence
      // its inputs do not have.
      EXPECT_EQ(U(join)->jcc->outer_cd[0]->sym, b);
      EXPECT_EQ(U(join)->jcc->inner_cd[1]->sym, x);
      EXPECT_EQ(U(join)->jcc->subclause[1], firstcond);
      EXPECT_EQ(sqwget(sqwget(join, 3), 1), firstcond);
      EXPECT_EQ(ByOf(o), "b+ a+ ");
      EXPECT_EQ(ByOf(i), "y+ x+ ");
      EXPECT_EQ(KeysOf(o), "b+1 a+0 ") << "the keys move with their pairs";
    }
  }
}

// A join whose keys number more pairs than they hold: logged, marked,
// nothing changed.
TEST_F(Order, AnInconsistentPairCountIsLoggedAndChangesNothing) {
  SQLSYM *a = Col("a", 1), *x = Col("x", 1);
  SQLOP* o = Src(Declared(0, {}, 0), {a});
  SQLOP* i = Src(Declared(1, {}, 0), {x});
  SQLOP* join = Step(SQL_JOIN, {{0, Obj({a, x})}, {1, Step(SQL_FROM, {{0, o}, {1, i}})}});
  SQLOP* sort = Step(SQL_SORT, {{0, Obj({a, x})}, {1, join}, {3, Asc({a})}});
  SQLOP* ssel = Step(SQL_SSEL, {{0, sort}});
  Plan(ssel, [&] {
    Merge(join, {{a, x}});
    // The list holds a and then x, both at position 0. Position 5 on the last key implies 5 + 1 =
    // 6 pairs, while two keys make up just one.
    auto* last = static_cast<SQLLIST_NODE*>(U(join)->oo_info.o_desc)->next;
    static_cast<OOI_KEY*>(last->datapointer)->rel_posn = 5;  // six pairs claimed
  });
  EXPECT_TRUE(Logged("handle_sortjm, num_pairs==6 and (pair+1)==2.")) << (log.empty() ? "" : log[0]);
  // The bit is the mark that an inconsistency was met. Planning still succeeds, as Plan expects a
  // return of 0.
  EXPECT_NE(gcb->preprc & 0x20, 0);
  EXPECT_EQ(sqwget(ssel, 0), sort);
  EXPECT_EQ(sort->code, SQL_SORT);
}

// Above an input that lost its order, a step loses its claim too.
TEST_F(Order, AStepAboveAnUnorderedInputLosesItsOrder) {
  SQLSYM *a = Col("a", 1), *x = Col("x", 1);
  SQLOP* o = Src(Declared(0, {}, 0), {a});
  SQLOP* i = Src(Declared(1, {}, 0), {x});
  SQLOP* join = Step(SQL_JOIN, {{0, Obj({a, x})}, {1, Step(SQL_FROM, {{0, o}, {1, i}})}});
  SQLOP* fil = Step(SQL_FIL, {{0, Obj({a, x})}, {1, join}});
  SQLOP* fil2 = Step(SQL_FIL, {{0, Obj({a})}, {1, fil}});
  Plan(Step(SQL_SSEL, {{0, fil2}}), [&] {
    Merge(join, {{a, x}});
    // The filters take their records from the bottom up, after the join has its own, so both
    // inherit the order on a.
    adorn_frs(gcb, U(fil), &lf);
    adorn_frs(gcb, U(fil2), &lf);
    // Makes sure there is a claim to lose, since otherwise the checks after the pass would hold
    // without it doing anything.
    ASSERT_NE(U(fil2)->oo_info.flags & 2, 0);
    U(join)->oo_info.flags &= ~2;  // as a hash join leaves it
  });
  EXPECT_EQ(U(fil)->oo_info.flags & 2, 0);
  // The loss has to travel up through two levels, not just to the step directly above the join.
  EXPECT_EQ(U(fil2)->oo_info.flags & 2, 0);
}

TEST_F(Order, TheSwitchesTurnTheRulesOff) {
  for (int32_t magic : {99999, 22222}) {
    SQLSYM* a = Col("a", 1);
    SQLDS* ds = Declared(0, {1}, 0x2);
    // Held table, validated order and matching key: without the switch this sort would be taken
    // out.
    gTab[0].held = true;
    SQLOP* src = Src(ds, {a});
    SQLOP* sort = Step(SQL_SORT, {{0, Obj({a})}, {1, src}, {3, Asc({a})}});
    SQLOP* fil = Step(SQL_FIL, {{0, Obj({a})}, {1, sort}});
    gcb->sqltree = Step(SQL_SSEL, {{0, fil}});
    sqlpooitest(magic);
    // Called directly instead of through Plan, so that the pass inside sqlplan runs with the
    // switch value under test.
    ASSERT_EQ(sqlplan(gcb), 0);
    EXPECT_EQ(sqwget(fil, 1), sort) << magic;
    // The switch outlives the round, so it is put back for the tests that follow.
    sqlpooitest(0);
  }
}

}  // namespace sqlpooi_test
