// Name resolution over trees built by hand: tables through a stand-in
// access layer, columns by scope, stars, view column lists, UPDATE SET
// lists, set-operator columns, join flattening and the refusals, each
// reported once in one walk.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../ssup/vvtest.h"
#include "sqlds.h"
#include "sqldstest.h"
#include "sqlrslv.h"
#include "sqltest.h"
#include "sqxstr.h"

namespace sqlrslv_test {

// The stand-in layer: tables by member name, their columns, and what was
// asked of it.
struct Fake : sqldstest::Tables {
  std::vector<std::string> vins;   // members tried as views
  // The default makes every reference an ordinary table. Zero lets Vin go on to the view function,
  // and any other value is handed back to the pass as it is.
  int32_t vin_rc = SQL_RC_NOTVIEW;
  SQLOP* (*view)(SQL_GCB*) = nullptr;  // the query a view stands for
  // Linfo passes this on as the library's access bits, which decide whether views are tried at
  // all.
  uint16_t file_acc = 0;
  int linfos = 0;
};
// The access layer calls plain functions that get no test object, so they reach the running test's
// data through this pointer. It is set in SetUp and null between tests.
Fake* gFake = nullptr;

int32_t Linfo(XHLINFO* info) {
  // The caller receives a pointer to this structure, so it must outlive the call. It is shared by
  // all calls and filled again in each of them.
  static XHEATTR attr;
  gFake->linfos++;
  attr.file_acc = gFake->file_acc;
  info->attrib = &attr;
  return 0;
}
int32_t Vin(SQL_GCB* gcb, SQLOP* ref, SQLDS* ds, XMPOOL*, void**, int32_t flag) {
  EXPECT_EQ(flag, 1);
  std::string mem(ds->mem, (size_t)ds->memlen);
  // The name is recorded before any answer is chosen, so vins also lists the attempts that end in
  // an error or in "not a view".
  gFake->vins.push_back(mem);
  if (gFake->vin_rc != 0) return gFake->vin_rc;
  // Only members whose name begins with V are views. For VZ the function goes on; for B, the table
  // inside the stored view, it answers "not a view", and that ends the recursion.
  if (!gFake->view || mem.rfind("V", 0) != 0) return SQL_RC_NOTVIEW;
  // Splice the view in the reference's place, as the view layer does.
  SQLOP* view = gFake->view(gcb);
  auto* vd = static_cast<SQLVDESC*>(sqlmem(gcb, sizeof(SQLVDESC), 0));
  memcpy(vd->name, ds->mem, (size_t)ds->memlen);
  vd->namelen = ds->memlen;
  // The alias has to travel with the view, since the node that carried it is replaced below and
  // v.z could no longer be matched.
  memcpy(vd->alias, ds->alias, (size_t)ds->aliaslen);
  vd->aliaslen = ds->aliaslen;
  view->nodeinfo = vd;
  SQLOP** slot = nullptr;
  // The entry one level up on the walk's stack leads to the parent of the reference. The parent is
  // needed because a child can only be replaced through its slot.
  sqlstkpeek(gcb, 1, &slot);
  SQLOP* parent = *slot;
  // The slot is found by comparing pointers, so an equal reference to the same table elsewhere in
  // the list is left alone.
  for (int i = 0; i < parent->u.node.narg; ++i)
    if (sqwget(parent, i) == ref) sqlset(gcb, parent, i, view);
  return 0;
}
const SQLRSLVIO kIo = {Vin, Linfo, sqldstest::Find, sqldstest::Name};

// The helpers are made public because the case tables hold lambdas that call them through a Rslv
// pointer, and protected members cannot be reached that way from a derived test class.
class Rslv : public sqltest::Statement {
 public:
  using sqltest::Statement::Leaf;
  using sqltest::Statement::Name;
  using sqltest::Statement::Node;
  using sqltest::Statement::Num;

 protected:
  void SetUp() override {
    sqltest::Statement::SetUp();
    // Several tests call TearDown and SetUp again in their body. A fresh Fake clears the recorded
    // calls and the settings of the previous round.
    fake = Fake();
    gFake = &fake;
    sqldstest::gTables = &fake;
    // Each column is a name, a type and a length, where type 1 is a number and type 2 is
    // character. The expected results number columns by their place in this list, so a of table U
    // is a#3 and z of table B is z#2.
    fake.tables = {{"T", {{"x", 1, 8}, {"y", 2, 4}}},
                   {"A", {{"x", 1, 8}, {"w", 1, 8}}},
                   {"B", {{"x", 1, 8}, {"z", 2, 3}}},
                   {"T1", {{"p", 1, 8}, {"q", 1, 8}}},
                   {"T2", {{"x", 1, 8}, {"r", 1, 8}}},
                   {"U", {{"c", 1, 8}, {"d", 1, 8}, {"a", 1, 8}, {"b", 1, 8}}}};
    saved_layer = sqldsio(&sqldstest::kLayer);
    saved_io = sqlrslvio(&kIo);
  }
  void TearDown() override {
    sqlrslvio(saved_io);
    sqldsio(saved_layer);
    gFake = nullptr;
    sqldstest::gTables = nullptr;
    sqltest::Statement::TearDown();
  }

 public:
  SQLOP* Tabl(const char* mem) {
    SQLOP* t = sqlaloc(gcb, SQL_TABL);
    memcpy(t->u.tleaf.lib, "WORK    ", 8);
    // Member names are padded with blanks to 32 bytes and their real length is kept apart in
    // memlen. The name passed in must not be longer than the field.
    memset(t->u.tleaf.mem, ' ', 32);
    memcpy(t->u.tleaf.mem, mem, strlen(mem));
    t->u.tleaf.memlen = (int16_t)strlen(mem);
    return t;
  }
  SQLOP* As(SQLOP* ref, const char* alias) { return Node(SQL_ALIA, {ref, Name(alias)}); }
  // Builds a reference to a DICTIONARY table. Its name field is only 8 bytes wide, so longer names
  // must not be passed.
  SQLOP* Sob(const char* name) {
    SQLOP* t = sqlaloc(gcb, SQL_SOBT);
    memset(t->u.sob.mem, ' ', 8);
    memcpy(t->u.sob.mem, name, strlen(name));
    t->u.sob.memlen = (int16_t)strlen(name);
    return t;
  }
  // Without a second name the right side becomes a star, so Dot("T1", nullptr) stands for T1.*.
  SQLOP* Dot(const char* c, const char* v) { return Node(SQL_VDOT, {Name(c), v ? Name(v) : Leaf(SQL_STAR)}); }
  // Slot 0 is the name and slot 1 the value. Either may be null: a select item without an alias
  // has no name, and an unfinished SET entry has no value.
  SQLOP* Asgn(SQLOP* name, SQLOP* e) {
    SQLOP* a = sqlaloc(gcb, SQL_ASGN);
    sqlset(gcb, a, 0, name);
    sqlset(gcb, a, 1, e);
    return a;
  }
  SQLOP* Anam(const char* n) {
    // Name builds the leaf and only its code is changed, because both kinds of leaf keep their
    // text in the same place.
    SQLOP* a = Name(n);
    a->code = SQL_ANAM;
    return a;
  }
  SQLOP* Func(const char* f, SQLOP* arg) {
    SQLOP* fn = Name(f);
    fn->code = SQL_FNAM;
    return Node(SQL_FLST, {fn, arg});
  }
  // A query: select list, one source (several go into a JOIN over FROM),
  // WHERE.
  SQLOP* Query(std::initializer_list<SQLOP*> items, std::initializer_list<SQLOP*> from, SQLOP* where = nullptr) {
    SQLOP* src = nullptr;
    // A single source hangs directly in slot 1 of the query. Several are wrapped in a JOIN whose
    // own slot 1 holds the FROM list, which is why tests reach them by two sqwget steps.
    if (from.size() == 1) {
      src = *from.begin();
    } else {
      src = Node(SQL_JOIN, {nullptr, Node(SQL_FROM, from)});
    }
    SQLOP* q = Node(SQL_SLCT, {Node(SQL_OBJ, items), src});
    if (where) sqlset(gcb, q, 2, where);
    return q;
  }
  // Slot 0 stays empty for the result columns, which the pass fills in. The mark for CORRESPONDING
  // goes into slot 3 and is expected to be gone afterwards.
  SQLOP* Setop(int code, SQLOP* l, SQLOP* r, bool corr = false) {
    SQLOP* s = Node(code, {nullptr, Node(SQL_FROM, {l, r})});
    if (corr) sqlset(gcb, s, 3, Leaf(SQL_BYNM));
    return s;
  }
  // Runs the pass over the statement; the log's texts.
  std::vector<std::string> Run(SQLOP* stmt) {
    // The pass takes its tree from the control block, so the statement must be stored there before
    // the call.
    gcb->sqltree = stmt;
    HookLines hook;
    sqlrslv(gcb);
    return hook.Texts();
  }
  static int Count(const std::vector<std::string>& log, const std::string& part) {
    int n = 0;
    // Adds one for each line containing the part, however often the part occurs within that line.
    for (const auto& l : log) n += l.find(part) != std::string::npos;
    return n;
  }
  // "name" of a symbol or name leaf, with the code's letter and the
  // column number or var: SYM x#1, ANAM a, WNAM x.
  std::string Show(const SQLOP* t) {
    if (!t) return "-";
    // A bound column prints its name and column number, with "^" added if it belongs to an outer
    // query: w#2^.
    if (t->code == SQL_SYM) {
      const SQLSYM* s = t->u.symleaf.sym;
      return std::string(s->name, (size_t)s->namelen) + "#" + std::to_string(s->var) +
             ((t->u.symleaf.flags & SQL_SYMLF_CORR) ? "^" : "");
    }
    // The leading sign tells how far a name got: "@" for an ANAM leaf, "!" for a WNAM leaf and "?"
    // for a NAME leaf that the pass has not changed.
    if (t->code == SQL_ANAM || t->code == SQL_NAME || t->code == SQL_WNAM)
      return std::string(t->code == SQL_ANAM ? "@" : t->code == SQL_WNAM ? "!" : "?") +
             std::string(t->u.vleaf.name, (size_t)t->u.vleaf.namelen);
    // Only the name is shown, so =@q says that the item is an assignment to q and leaves its value
    // to be checked separately.
    if (t->code == SQL_ASGN) return "=" + Show(sqwget(t, 0));
    return "<" + std::string(sqlcode(gcb, t->code), 4) + ">";
  }
  // Reads the list in slot 0, so it serves queries, views and inline views alike. A step without a
  // list gives an empty vector.
  std::vector<std::string> Items(const SQLOP* step) {
    std::vector<std::string> v;
    const SQLOP* obj = sqwget(step, 0);
    for (int i = 0; obj && i < obj->u.node.narg; ++i) v.push_back(Show(sqwget(obj, i)));
    return v;
  }
  using V = std::vector<std::string>;
  Fake fake;
  const SQLDSIO* saved_layer = nullptr;
  const SQLRSLVIO* saved_io = nullptr;
};

TEST_F(Rslv, ColumnsResolveByScopeAndStage) {
  struct Case {
    const char* what;
    std::function<SQLOP*(Rslv*)> query;
    // A column that was found prints with its number, while a refused reference keeps its node and
    // prints as a code such as <VDOT>.
    std::string item;  // the first select item after the pass
    const char* message;  // a text the log must hold once, or null
    // The expected value is 2 where the case reports an error and 0 where it does not.
    int preprc;
  } cases[] = {
      {"x in two tables", [](Rslv* r) { return r->Query({r->Name("x")}, {r->Tabl("A"), r->Tabl("B")}); }, "!x",
       "Column x is found in more than one table of the query", 2},
      {"a.x, a the alias (stage 1)", [](Rslv* r) { return r->Query({r->Dot("a", "x")}, {r->As(r->Tabl("T"), "a")}); },
       "x#1", nullptr, 0},
      {"t.x of the aliased t (stage 3)",
       [](Rslv* r) { return r->Query({r->Dot("T", "y")}, {r->As(r->Tabl("T"), "a")}); }, "y#2", nullptr, 0},
      {"t.y missing", [](Rslv* r) { return r->Query({r->Dot("B", "y")}, {r->Tabl("B")}); }, "<VDOT>",
       "Column y is not a column of B", 2},
      {"q.x at the outermost level", [](Rslv* r) { return r->Query({r->Dot("q", "x")}, {r->Tabl("T")}); }, "<VDOT>",
       "No table of the query is named q", 2},
      {"B.y: the alias B first (stage 1)",
       [](Rslv* r) { return r->Query({r->Dot("B", "y")}, {r->As(r->Tabl("T"), "B"), r->Tabl("B")}); }, "y#2",
       nullptr, 0},
      {"B.z: then the unaliased table B (stage 2)",
       [](Rslv* r) { return r->Query({r->Dot("B", "z")}, {r->As(r->Tabl("T"), "B"), r->Tabl("B")}); }, "z#2",
       nullptr, 0},
      {"an unknown bare name", [](Rslv* r) { return r->Query({r->Name("nope")}, {r->Tabl("T")}); }, "@nope",
       nullptr, 0},
      {"COUNT(*)", [](Rslv* r) { return r->Query({r->Func("COUNT", r->Leaf(SQL_STAR))}, {r->Tabl("T")}); },
       "<FLST>", nullptr, 0},
      {"SUM(*)", [](Rslv* r) { return r->Query({r->Func("SUM", r->Leaf(SQL_STAR))}, {r->Tabl("T")}); }, "<FLST>",
       "Only COUNT takes *", 2},
      {"x + *", [](Rslv* r) { return r->Query({r->Node(SQL_AADD, {r->Name("x"), r->Leaf(SQL_STAR)})}, {r->Tabl("T")}); },
       "<AADD>", "A * stands only as a whole select item", 2},
      {"a.* inside an expression",
       [](Rslv* r) { return r->Query({r->Node(SQL_AADD, {r->Name("x"), r->Dot("T", nullptr)})}, {r->Tabl("T")}); },
       "<AADD>", "A * stands only as a whole select item", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case needs a statement of its own, because preprc and the tree belong to the control
    // block. The query is built after SetUp for the same reason.
    TearDown();
    SetUp();
    SQLOP* q = c.query(this);
    V log = Run(Node(SQL_SSEL, {q}));
    EXPECT_EQ(Items(q).at(0), c.item);
    EXPECT_EQ(gcb->preprc, c.preprc);
    if (c.message) {
      // The count must be exactly one, so a message repeated by a second visit to the same node
      // fails the case.
      EXPECT_EQ(Count(log, c.message), 1) << ::testing::PrintToString(log);
    }
  }
}

TEST_F(Rslv, AnOuterColumnOfACorrelatedSubqueryIsMarked) {
  // SELECT x FROM A WHERE EXISTS (SELECT z FROM B WHERE z = w)
  SQLOP* inner = Query({Name("z")}, {Tabl("B")}, Node(SQL_CEQ, {Name("z"), Name("w")}));
  // The subquery hangs under EXISTS in the outer WHERE. B has no column w, so the search has to
  // leave the inner scope and finds w as the second column of A.
  SQLOP* q = Query({Name("x")}, {Tabl("A")}, Node(SQL_EXST, {inner}));
  Run(Node(SQL_SSEL, {q}));
  EXPECT_EQ(gcb->preprc, 0);
  SQLOP* ceq = sqwget(inner, 2);
  // z is found in the subquery's own table, so it carries no mark.
  EXPECT_EQ(Show(sqwget(ceq, 0)), "z#2");
  EXPECT_EQ(Show(sqwget(ceq, 1)), "w#2^") << "w belongs to the outer query";
  EXPECT_EQ(Items(q), V{"x#1"});
}

TEST_F(Rslv, ASubqueryInASelectListIsResolvedAfterItsQueryWithTheSameScopes) {
  // SELECT (SELECT z FROM B WHERE z = w) FROM A
  SQLOP* inner = Query({Name("z")}, {Tabl("B")}, Node(SQL_CEQ, {Name("z"), Name("w")}));
  // The subquery is a select item here and not part of the WHERE. It must still see table A, or w
  // in its condition could not be bound.
  SQLOP* q = Query({inner}, {Tabl("A")});
  Run(Node(SQL_SSEL, {q}));
  EXPECT_EQ(gcb->preprc, 0);
  EXPECT_EQ(Show(sqwget(sqwget(inner, 2), 1)), "w#2^");
}

TEST_F(Rslv, OrderByFindsTheAliasFirstAndGroupByTheColumn) {
  // SELECT y AS x FROM T ORDER BY x: the select item named x.
  SQLOP* q = Query({Asgn(Anam("x"), Name("y"))}, {Tabl("T")});
  // The sort step keeps its query in slot 1 and the ORDER BY list in slot 3.
  SQLOP* sort = Node(SQL_SORT, {nullptr, q, nullptr, Node(SQL_ORDR, {Name("x")})});
  Run(Node(SQL_SSEL, {sort}));
  EXPECT_EQ(gcb->preprc, 0);
  // T has a column x too, so x#1 at this place would mean that the column was preferred to the
  // alias.
  EXPECT_EQ(Show(sqwget(sqwget(sort, 3), 0)), "@x");
  // SELECT y AS x FROM T GROUP BY x: the column x of T.
  TearDown();
  SetUp();
  q = Query({Asgn(Anam("x"), Name("y"))}, {Tabl("T")});
  // GROUP BY sits in slot 3 of the query. The same name x now has to give the column, the reverse
  // of the ORDER BY case.
  sqlset(gcb, q, 3, Node(SQL_GRP, {Name("x")}));
  Run(Node(SQL_SSEL, {q}));
  EXPECT_EQ(gcb->preprc, 0);
  EXPECT_EQ(Show(sqwget(sqwget(q, 3), 0)), "x#1");
  // ... and a select name when no column has it.
  TearDown();
  SetUp();
  q = Query({Asgn(Anam("k"), Name("y"))}, {Tabl("T")});
  sqlset(gcb, q, 3, Node(SQL_GRP, {Name("k")}));
  Run(Node(SQL_SSEL, {q}));
  // T has no column k, so the search falls back to the name given in the select list.
  EXPECT_EQ(Show(sqwget(sqwget(q, 3), 0)), "@k");
}

// A plain function, because Fake::view is a plain function pointer. It gets the control block as
// an argument and builds the tree without the fixture's helpers.
SQLOP* ViewQuery(SQL_GCB* gcb) {
  // The stored view: SELECT z, w FROM B (B has no column w).
  auto name = [gcb](const char* n) {
    SQLOP* l = sqlaloc(gcb, SQL_NAME);
    memcpy(l->u.vleaf.name, n, strlen(n));
    l->u.vleaf.namelen = (int16_t)strlen(n);
    return l;
  };
  SQLOP* b = sqlaloc(gcb, SQL_TABL);
  memcpy(b->u.tleaf.lib, "WORK    ", 8);
  memcpy(b->u.tleaf.mem, "B", 1);
  b->u.tleaf.memlen = 1;
  SQLOP* obj = sqlaloc(gcb, SQL_OBJ);
  // The index -1 appends to the list, so the view's columns come out in the order z, w.
  sqlset(gcb, obj, -1, name("z"));
  sqlset(gcb, obj, -1, name("w"));
  SQLOP* q = sqlaloc(gcb, SQL_SLCT);
  sqlset(gcb, q, 0, obj);
  sqlset(gcb, q, 1, b);
  SQLOP* v = sqlaloc(gcb, SQL_VIEW);
  // The query goes into slot 1 of the view. Slot 0 is left empty, and the test expects the pass to
  // put the view's columns there.
  sqlset(gcb, v, 1, q);
  return v;
}

TEST_F(Rslv, AStoredViewIsSplicedAndItsNamesNeverSeeTheOuterQuery) {
  fake.view = ViewQuery;
  // With a zero answer Vin calls ViewQuery for names beginning with V. The default would turn VZ
  // into an ordinary table.
  fake.vin_rc = 0;
  // SELECT z FROM A, VZ AS v: A has w, the view's w must not find it.
  SQLOP* q = Query({Dot("v", "z")}, {Tabl("A"), As(Tabl("VZ"), "v")});
  Run(Node(SQL_SSEL, {q}));
  EXPECT_EQ(fake.vins, (V{"A", "VZ", "B"})) << "the view's own tables are resolved in turn";
  EXPECT_EQ(gcb->preprc, 0);
  SQLOP* from = sqwget(sqwget(q, 1), 1);
  // The view now stands directly in the FROM list, so the splice has replaced the whole aliased
  // reference and not just the table below it.
  SQLOP* view = sqwget(from, 1);
  ASSERT_EQ(view->code, SQL_VIEW);
  EXPECT_EQ(Items(sqwget(view, 1)), (V{"z#2", "@w"})) << "w stays unbound inside the view";
  EXPECT_EQ(Items(view), (V{"z#2", "@w"}));
  // The outer v.z is found through the alias copied into the view's description and ends as the
  // column z#2.
  EXPECT_EQ(Items(q), V{"z#2"});
}

TEST_F(Rslv, TheViewAnswersDecideBetweenViewTableAndError) {
  struct Case {
    int32_t rc;
    bool opened;
    int preprc;
  } cases[] = {
      {SQL_RC_NOTVIEW, true, 0},
      {(int32_t)0x8004000A, true, 0},
      {(int32_t)0x7F04000A, true, 0},
      {SQL_RC_VIEWDEEP, false, 2 | 0x40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rc);
    TearDown();
    SetUp();
    // This has to follow SetUp, which replaces the whole Fake and with it the answer.
    fake.vin_rc = c.rc;
    SQLOP* q = Query({Name("w")}, {Tabl("T"), Tabl("A")});
    Run(Node(SQL_SSEL, {q}));
    EXPECT_EQ(fake.vins.size(), 2u) << "every table is tried, after an error too";
    // Both tables are opened when the answer lets the pass treat the name as a table, and neither
    // is opened after the error.
    EXPECT_EQ(fake.opens, c.opened ? 2 : 0);
    EXPECT_EQ(gcb->preprc, c.preprc);
    // T has no column w, so the name resolves to the second column of A. After an error the leaf
    // is still a plain NAME, shown as ?w.
    EXPECT_EQ(Items(q).at(0), c.opened ? "w#2" : "?w") << "columns wait for the tables";
  }
}

TEST_F(Rslv, NoViewIsTriedForATargetOrAnEngineThatHasNone) {
  // DELETE FROM T: the target gets one row-id leaf.
  SQLOP* step = Node(SQL_SLCT, {nullptr, Tabl("T")});
  Run(Node(SQL_SDEL, {step}));
  EXPECT_TRUE(fake.vins.empty());
  EXPECT_EQ(gcb->preprc, 0);
  SQLOP* obj = sqwget(step, 0);
  ASSERT_NE(obj, nullptr);
  ASSERT_EQ(obj->u.node.narg, 1);
  EXPECT_EQ(sqwget(obj, 0)->u.symleaf.sym->symtype, SQL_SYM_RID);
  // A library whose engine reads files itself.
  TearDown();
  SetUp();
  // This access bit makes the pass skip the view attempt. The library is asked for it once, and
  // the table is opened directly.
  fake.file_acc = 0x20;
  Run(Node(SQL_SSEL, {Query({Name("x")}, {Tabl("T")})}));
  EXPECT_TRUE(fake.vins.empty());
  EXPECT_EQ(fake.linfos, 1);
  EXPECT_EQ(fake.opens, 1);
}

TEST_F(Rslv, DictionaryTablesAreRefusedAsTargetsAndUnknownNamesReportedEach) {
  // The dictionary table stands where UPDATE expects its target, and that place is refused even
  // though the name TABLES is known.
  SQLOP* step = Node(SQL_SLCT, {Node(SQL_OBJ, {nullptr}), Sob("TABLES")});
  V log = Run(Node(SQL_SUPD, {step}));
  EXPECT_EQ(Count(log, "DICTIONARY.TABLES cannot be the table"), 1);
  EXPECT_EQ(gcb->preprc, 2 | 0x40);
  TearDown();
  SetUp();
  SQLOP* q = Query({Name("x")}, {Sob("NOPE"), Tabl("T"), Sob("NADA"), Tabl("MISSING")});
  log = Run(Node(SQL_SSEL, {q}));
  EXPECT_EQ(Count(log, "DICTIONARY.NOPE is not"), 1);
  EXPECT_EQ(Count(log, "DICTIONARY.NADA is not"), 1);
  EXPECT_EQ(fake.opens, 1) << "T is still opened after the first error";
  // Only these two bits are compared, so other bits may be set without failing the test.
  EXPECT_EQ(gcb->preprc & (2 | 0x40), 2 | 0x40);
  // A known one resolves with its columns.
  TearDown();
  SetUp();
  q = Query({Dot("d", "MEMNAME")}, {As(Sob("TABLES"), "d")});
  Run(Node(SQL_SSEL, {q}));
  EXPECT_EQ(gcb->preprc, 0);
  EXPECT_EQ(Items(q), V{"MEMNAME#2"});
}

TEST_F(Rslv, FortyNestedSubqueriesAreReportedOnce) {
  SQLOP* q = Query({Name("x")}, {Tabl("T")});
  // Each round wraps the query so far as the source of a new one. With the innermost that makes 41
  // levels, two more than the limit of 39, and still only one message is allowed.
  for (int i = 0; i < 40; ++i) q = Query({Name("x")}, {q});
  V log = Run(Node(SQL_SSEL, {q}));
  EXPECT_EQ(Count(log, "more than 39 levels"), 1);
  EXPECT_TRUE(gcb->preprc & SQL_PRE_STOP);
}

TEST_F(Rslv, StarsExpandInPlaceAndStayUnderExists) {
  // SELECT a, *, b FROM T
  SQLOP* q = Query({Name("a"), Leaf(SQL_STAR), Name("b")}, {Tabl("T")});
  Run(Node(SQL_SSEL, {q}));
  // The star gives way to both columns of T at its own place, so a and b stay first and last. T
  // has neither, so they remain unbound names.
  EXPECT_EQ(Items(q), (V{"@a", "x#1", "y#2", "@b"}));
  // SELECT T1.*, T2.x FROM T1, T2
  TearDown();
  SetUp();
  q = Query({Dot("T1", nullptr), Dot("T2", "x")}, {Tabl("T1"), Tabl("T2")});
  Run(Node(SQL_SSEL, {q}));
  // T1.* brings only the columns of T1, and T2.x follows with its number in T2, not its position
  // in the select list.
  EXPECT_EQ(Items(q), (V{"p#1", "q#2", "x#1"}));
  EXPECT_EQ(gcb->preprc, 0);
  // SELECT nope.* FROM T: left as written, a message without error.
  TearDown();
  SetUp();
  q = Query({Dot("nope", nullptr)}, {Tabl("T")});
  V log = Run(Node(SQL_SSEL, {q}));
  EXPECT_EQ(Items(q), V{"<VDOT>"});
  EXPECT_EQ(Count(log, "No table of the query is named nope"), 1);
  // WHERE EXISTS (SELECT * FROM B)
  TearDown();
  SetUp();
  SQLOP* inner = Query({Leaf(SQL_STAR)}, {Tabl("B")});
  q = Query({Name("x")}, {Tabl("A")}, Node(SQL_EXST, {inner}));
  Run(Node(SQL_SSEL, {q}));
  EXPECT_EQ(gcb->preprc, 0);
  // EXISTS asks only whether there are rows, so the star is not expanded and remains a leaf.
  EXPECT_EQ(Items(inner), V{"<STAR>"});
}

TEST_F(Rslv, InlineViewsNameTheirColumns) {
  // SELECT * FROM (SELECT x, y+1 FROM T) AS v
  SQLOP* inner = Query({Name("x"), Node(SQL_AADD, {Name("x"), Num(1)})}, {Tabl("T")});
  // An inline view keeps its query in slot 1, its alias in slot 3 and an optional column list in
  // slot 4.
  SQLOP* ilvw = Node(SQL_ILVW, {nullptr, inner, nullptr, Name("v")});
  SQLOP* q = Query({Leaf(SQL_STAR)}, {ilvw});
  Run(Node(SQL_SSEL, {q}));
  EXPECT_EQ(gcb->preprc, 0);
  // The expression has no name of its own, so it is wrapped in an assignment to a generated one.
  // The view and the outer star then refer to it by that name.
  EXPECT_EQ(Items(inner), (V{"x#1", "=@#TEMV001"}));
  EXPECT_EQ(Items(ilvw), (V{"x#1", "@#TEMV001"}));
  EXPECT_EQ(Items(q), (V{"x#1", "@#TEMV001"}));
  ASSERT_NE(gcb->sqlilvw.list, nullptr);
  EXPECT_EQ(std::string(gcb->sqlilvw.list->vdesc.alias, 1), "v");
  // ... with the column list (p, q), and v.q found by name.
  TearDown();
  SetUp();
  inner = Query({Name("x"), Node(SQL_AADD, {Name("x"), Num(1)})}, {Tabl("T")});
  ilvw = Node(SQL_ILVW, {nullptr, inner, nullptr, Name("v"), Node(SQL_OBJ, {Name("p"), Name("q")})});
  q = Query({Dot("v", "q"), Name("p")}, {ilvw});
  Run(Node(SQL_SSEL, {q}));
  EXPECT_EQ(gcb->preprc, 0);
  // The expression takes q from the column list directly, so no generated name appears. The plain
  // column x stays as it is in the inner query and is renamed to p one level up, in the view's own
  // list.
  EXPECT_EQ(Items(inner), (V{"x#1", "=@q"}));
  EXPECT_EQ(Items(ilvw), (V{"=@p", "@q"}));
  EXPECT_EQ(Items(q), (V{"@q", "@p"}));
}

TEST_F(Rslv, UpdateSetListsAreCheckedAndCompleted) {
  // UPDATE T SET x = 1, x = 2
  SQLOP* step = Node(SQL_SLCT, {Node(SQL_OBJ, {Leaf(SQL_NULL), Asgn(Anam("x"), Num(1)), Asgn(Anam("X"), Num(2))}), Tabl("T")});
  V log = Run(Node(SQL_SUPD, {step}));
  // Column names are compared without regard to case, so x and X are the same column. The message
  // shows the second spelling.
  EXPECT_EQ(Count(log, "Column X is set more than once"), 1);
  EXPECT_EQ(gcb->preprc, 2);
  // The empty leaf put into slot 0 keeps the place for the row id, which is why the assignments
  // start at slot 1.
  EXPECT_EQ(sqwget(sqwget(step, 0), 0)->u.symleaf.sym->symtype, SQL_SYM_RID) << "the row id in slot 0";
  // UPDATE T SET x, y: the missing value and a blank.
  TearDown();
  SetUp();
  SQLOP* setx = Asgn(Anam("x"), nullptr);
  SQLOP* sety = Asgn(Anam("y"), nullptr);
  step = Node(SQL_SLCT, {Node(SQL_OBJ, {Leaf(SQL_NULL), setx, sety}), Tabl("T")});
  Run(Node(SQL_SUPD, {step}));
  EXPECT_EQ(gcb->preprc, 0);
  EXPECT_EQ(sqwget(setx, 0)->u.vleaf.var, 1);
  // The type holds the length with a sign: -8 is a number of 8 bytes, and 4 below is a character
  // column of 4 bytes.
  EXPECT_EQ(sqwget(setx, 0)->type, -8);
  EXPECT_EQ(sqwget(sety, 0)->u.vleaf.var, 2);
  EXPECT_EQ(sqwget(sety, 0)->type, 4);
  SQLOP* vx = sqwget(setx, 1);
  ASSERT_EQ(vx->code, SQL_LITN);
  uint64_t bits;
  // The missing value is a NaN and compares unequal even to itself, so its bits are copied out and
  // compared as an integer.
  memcpy(&bits, &vx->u.nleaf.nbr, 8);
  EXPECT_EQ(bits, 0xFFFFFE0000000000ull);
  SQLOP* vy = sqwget(sety, 1);
  ASSERT_EQ(vy->code, SQL_LITC);
  EXPECT_EQ(vy->type, 4);
  // The stored text is a single blank although the type says 4: the type follows the column's
  // length, not the literal's.
  EXPECT_EQ(std::string(vy->u.cleaf.c, (size_t)vy->u.cleaf.leng), " ");
  // A column the table lacks.
  TearDown();
  SetUp();
  step = Node(SQL_SLCT, {Node(SQL_OBJ, {Leaf(SQL_NULL), Asgn(Anam("nope"), Num(1))}), Tabl("T")});
  Run(Node(SQL_SUPD, {step}));
  EXPECT_EQ(gcb->preprc, 2);
}

TEST_F(Rslv, SelectItemsWithoutAliasAreNamedAndNumbered) {
  SQLOP* a1 = Asgn(nullptr, Name("x"));
  SQLOP* a2 = Asgn(nullptr, Node(SQL_AADD, {Name("x"), Num(1)}));
  SQLOP* q = Query({a1, a2}, {Tabl("T")});
  Run(Node(SQL_SSEL, {q}));
  // An item that is a plain column is named after that column. The sum below has no such name and
  // gets a generated one, and both carry their position in the select list.
  EXPECT_EQ(Show(sqwget(a1, 0)), "@x");
  EXPECT_EQ(sqwget(a1, 0)->u.vleaf.var, 1);
  EXPECT_EQ(Show(sqwget(a2, 0)), "@#TEMA001");
  EXPECT_EQ(sqwget(a2, 0)->u.vleaf.var, 2);
}

TEST_F(Rslv, SetOperatorColumnsPairByPositionOrName) {
  struct Case {
    const char* what;
    std::function<SQLOP*(Rslv*)> stmt;
    // Each paired column reads as result name, left column, right column and zero-based position:
    // "=@a:a#3|c#1:0" takes a from the left and c from the right as the first result column.
    V cols;
    int preprc;
    const char* message;
  } cases[] = {
      {"by position",
       [](Rslv* r) {
         return r->Setop(SQL_UNIO, r->Query({r->Name("a"), r->Name("b")}, {r->Tabl("U")}),
                         r->Query({r->Name("c"), r->Name("d")}, {r->Tabl("U")}));
       },
       {"=@a:a#3|c#1:0", "=@b:b#4|d#2:1"}, 0, nullptr},
      {"a generated name yields to the right side",
       [](Rslv* r) {
         // The left item is x+1 and would be called #TEMA001. The right side offers the real name
         // y, so the result column takes that one.
         return r->Setop(SQL_UNIO, r->Query({r->Node(SQL_AADD, {r->Name("x"), r->Num(1)})}, {r->Tabl("T")}),
                         r->Query({r->Name("y")}, {r->Tabl("T")}));
       },
       {"=@y:@#TEMA001|y#2:0"}, 0, nullptr},
      {"fewer columns on the right",
       [](Rslv* r) {
         // The right side has no partner for b, so its place prints as "-". This is a warning with
         // the value 1, and the column is kept.
         return r->Setop(SQL_UALL, r->Query({r->Name("a"), r->Name("b")}, {r->Tabl("U")}),
                         r->Query({r->Name("c")}, {r->Tabl("U")}));
       },
       {"=@a:a#3|c#1:0", "=@b:b#4|-:1"}, 1, "have different numbers of columns"},
      {"CORRESPONDING pairs each right column once",
       [](Rslv* r) {
         // The left query names a twice and the right one only once. The first a uses up the right
         // column, so the second gets no pair and no result column.
         return r->Setop(SQL_UNIO, r->Query({r->Name("a"), r->Name("b"), r->Name("a")}, {r->Tabl("U")}),
                         r->Query({r->Name("b"), r->Name("a")}, {r->Tabl("U")}), true);
       },
       {"=@a:a#3|a#3:0", "=@b:b#4|b#4:1"}, 0, nullptr},
      {"CORRESPONDING: names differing in case do not pair",
       [](Rslv* r) {
         SQLOP* l = r->Query({r->Asgn(r->Anam("k"), r->Name("a"))}, {r->Tabl("U")});
         SQLOP* rq = r->Query({r->Asgn(r->Anam("K"), r->Name("a")), r->Asgn(r->Anam("kk"), r->Name("b"))}, {r->Tabl("U")});
         // The names k and K differ in case and are not paired, which leaves no common column and
         // ends in an error with an empty result list.
         return r->Setop(SQL_XCPT, l, rq, true);
       },
       {}, 2, "have no column name in common"},
      {"OUTER UNION keeps all columns",
       [](Rslv* r) {
         // Without CORRESPONDING the columns of both sides are simply lined up, so b appears twice
         // and there are no pairs.
         return r->Setop(SQL_OTRU, r->Query({r->Name("a"), r->Name("b")}, {r->Tabl("U")}),
                         r->Query({r->Name("b"), r->Name("c")}, {r->Tabl("U")}));
       },
       {"a#3", "b#4", "b#4", "c#1"}, 0, nullptr},
      {"OUTER UNION CORRESPONDING merges same names",
       [](Rslv* r) {
         // Only b occurs on both sides and becomes a pair at position 1, while a and c stay plain
         // columns.
         return r->Setop(SQL_OTRU, r->Query({r->Name("a"), r->Name("b")}, {r->Tabl("U")}),
                         r->Query({r->Name("b"), r->Name("c")}, {r->Tabl("U")}), true);
       },
       {"a#3", "=@b:b#4|b#4:1", "c#1"}, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    SQLOP* s = c.stmt(this);
    V log = Run(Node(SQL_SSEL, {s}));
    V cols;
    const SQLOP* obj = sqwget(s, 0);
    // The list may be absent when the pairing fails, and then the comparison is made with no
    // columns.
    for (int i = 0; obj && i < obj->u.node.narg; ++i) {
      const SQLOP* it = sqwget(obj, i);
      std::string t = Show(it);
      if (it->code == SQL_ASGN) {
        const SQLOP* sw = sqwget(it, 1);
        EXPECT_EQ(sw->code, SQL_SWIT);
        // The position comes from the SQLSWIT record attached to the pairing node, which also
        // holds the two sides as its children.
        t += ":" + Show(sqwget(sw, 0)) + "|" + Show(sqwget(sw, 1)) + ":" +
             std::to_string(static_cast<const SQLSWIT*>(sw->nodeinfo)->arg);
      }
      cols.push_back(t);
    }
    EXPECT_EQ(cols, c.cols);
    EXPECT_EQ(gcb->preprc, c.preprc);
    if (c.message) {
      EXPECT_EQ(Count(log, c.message), 1) << ::testing::PrintToString(log);
    }
    EXPECT_EQ(sqwget(s, 3), nullptr) << "the CORRESPONDING mark is gone";
  }
}

TEST_F(Rslv, NestedInnerJoinsFlattenAndOuterJoinsStay) {
  auto join = [this](SQLOP* l, SQLOP* r, SQLOP* on, int jds) {
    SQLOP* j = Node(SQL_JOIN, {nullptr, Node(SQL_FROM, {l, r}), on});
    // A negative value leaves slot 3 empty, which marks an inner join. Any other value is stored
    // in a tag there and keeps the join from being merged.
    if (jds >= 0) {
      SQLOP* tag = Leaf(SQL_JTAG);
      tag->u.jtag.jds = jds;
      sqlset(gcb, j, 3, tag);
    }
    return j;
  };
  SQLOP* p1 = Name("p1");
  SQLOP* p2 = Name("p2");
  SQLOP* top = join(join(Tabl("A"), Tabl("B"), p1, -1), Tabl("C"), p2, -1);
  gcb->sqltree = Node(SQL_SSEL, {top});
  // The flattening is called directly and not through the whole pass, so the tables are not opened
  // and the conditions stay the very leaves built above.
  flatten_inner_joins(gcb);
  SQLOP* from = sqwget(top, 1);
  ASSERT_EQ(from->code, SQL_FROM);
  ASSERT_EQ(from->u.node.narg, 3);
  EXPECT_EQ(std::string(sqwget(from, 2)->u.tleaf.mem, 1), "C");
  SQLOP* on = sqwget(top, 2);
  ASSERT_EQ(on->code, SQL_LAND);
  // The upper join's own condition comes first and the condition of the merged join follows.
  // Comparing pointers shows that both were moved and not copied.
  EXPECT_EQ(sqwget(on, 0), p2);
  EXPECT_EQ(sqwget(on, 1), p1);
  // An outer join inside the chain stays a node of its own.
  SQLOP* outer = join(Tabl("A"), Tabl("B"), Name("p1"), 101);
  top = join(outer, Tabl("C"), Name("p2"), -1);
  gcb->sqltree = Node(SQL_SSEL, {top});
  flatten_inner_joins(gcb);
  from = sqwget(top, 1);
  // The outer join counts as one source beside C. Taking it apart would change which rows it
  // keeps.
  ASSERT_EQ(from->u.node.narg, 2);
  EXPECT_EQ(sqwget(from, 0), outer);
  // With no join merged there is no second condition, so p2 stands alone without an AND.
  EXPECT_EQ(sqwget(top, 2)->code, SQL_NAME);
}

TEST_F(Rslv, ListsThatDoNotFitAreReportedWithoutStoppingTheWalk) {
  // A column list of three over a query of two: a message, no error.
  SQLOP* inner = Query({Name("x"), Name("y")}, {Tabl("T")});
  SQLOP* ilvw = Node(SQL_ILVW, {nullptr, inner, nullptr, Name("v"), Node(SQL_COLL, {Anam("p"), Anam("q"), Anam("r")})});
  SQLOP* q = Query({Leaf(SQL_STAR)}, {ilvw});
  V log = Run(Node(SQL_SSEL, {q}));
  EXPECT_EQ(Count(log, "The column list names 3 columns, the view's query gives 2"), 1);
  EXPECT_EQ(gcb->preprc, 0);
  // The view has as many columns as its query gives, so the surplus name r is dropped from the
  // star as well.
  EXPECT_EQ(Items(q), (V{"@p", "@q"})) << "r names no column";
  // ORDER BY a name that two select items carry: a warning, the first used.
  TearDown();
  SetUp();
  // The names k and K count as the same for ORDER BY, which makes the reference ambiguous.
  q = Query({Asgn(Anam("k"), Name("x")), Asgn(Anam("K"), Name("y"))}, {Tabl("T")});
  SQLOP* sort = Node(SQL_SORT, {nullptr, q, nullptr, Node(SQL_ORDR, {Name("k")})});
  log = Run(Node(SQL_SSEL, {sort}));
  EXPECT_EQ(Count(log, "Column k matches several select items"), 1);
  EXPECT_EQ(gcb->preprc, 1);
  // The number 1 is the position of the first matching select item.
  EXPECT_EQ(sqwget(sqwget(sort, 3), 0)->u.vleaf.var, 1);
  // A query step without a source, and a FROM child that is none.
  TearDown();
  SetUp();
  q = Query({Name("x")}, {Tabl("T"), Num(1)});
  SQLOP* bare = Node(SQL_SLCT, {Node(SQL_OBJ, {Name("x")}), Num(2)});
  // Both faulty queries hang as items of one valid query. That way a single run must report each
  // of them, and the first must not keep the second from being visited.
  log = Run(Node(SQL_SSEL, {Node(SQL_SLCT, {Node(SQL_OBJ, {q, bare}), Tabl("A")})}));
  EXPECT_EQ(Count(log, "has no source"), 1);
  EXPECT_EQ(Count(log, "that is no source"), 1);
  EXPECT_EQ(gcb->preprc, 2);
}

TEST_F(Rslv, AnInsertQueryLeavesUnknownNamesForTheAssignmentPass) {
  // INSERT INTO T SELECT nope FROM A: no message at once; the name waits.
  SQLOP* src = Query({Name("nope")}, {Tabl("A")});
  // The INSERT step holds its target in slot 1 and the query that supplies the rows in slot 2.
  SQLOP* step = Node(SQL_SLCT, {nullptr, Tabl("T"), src});
  V log = Run(Node(SQL_SINS, {step}));
  EXPECT_EQ(gcb->preprc, 0);
  EXPECT_EQ(Items(src), V{"@nope"});
  EXPECT_TRUE(fake.vins == V{"A"}) << "the target is never tried as a view";
}

// The pre-pass drops an INTO from a view's definition with a warning: the
// warning stays in the outcome and the names are still resolved.
TEST_F(Rslv, AWarningOfThePrePassSurvivesTheResolution) {
  SQLOP* q = Query({Name("x")}, {Tabl("T")});
  // Slot 10 of the query holds the INTO list. The test expects it to be empty afterwards.
  sqlset(gcb, q, 10, Node(SQL_INTO, {Leaf(SQL_HNAM)}));
  std::vector<std::string> log = Run(Node(SQL_VIEW, {nullptr, q}));
  EXPECT_EQ(gcb->preprc, SQL_PRE_WARN);
  EXPECT_EQ(log.size(), 1u) << "the warning only";
  EXPECT_EQ(sqwget(q, 10), nullptr);
  EXPECT_EQ(Items(q), V{"x#1"});
}

TEST_F(Rslv, TheTracesFollowThePass) {
  // The traces are written to the same log as the messages, so Run returns them together once
  // these debug bits are set.
  gcb->opt.dbg = 0x40 | SQL_DBG_VERBOSE;
  SQLOP* inner = Query({Leaf(SQL_STAR)}, {Tabl("T")});
  SQLOP* s = Setop(SQL_UNIO, Query({Name("x"), Name("y")}, {Node(SQL_ILVW, {nullptr, inner, nullptr, Name("v")})}),
                   Query({Name("c"), Name("d")}, {Tabl("U")}));
  V log = Run(Node(SQL_SSEL, {s}));
  EXPECT_EQ(gcb->preprc, 0);
  EXPECT_EQ(Count(log, "The statement before name resolution"), 1);
  EXPECT_EQ(Count(log, "The statement after the table pass"), 1);
  EXPECT_EQ(Count(log, "The statement after name resolution"), 1);
  // The statement has three queries: the two sides of the union and the one inside the inline
  // view. Each is entered once.
  EXPECT_EQ(Count(log, "rslv_var: entering SLCT"), 3);
  EXPECT_EQ(Count(log, "rslv_var: leaving UNIO"), 1);
  // Only the inline view's query contains a star, so its trace must appear a single time.
  EXPECT_EQ(Count(log, "rslv_step_star: tree after stars expanded"), 1);
  EXPECT_EQ(Count(log, "rslv_view: the view after its column list"), 1);
  EXPECT_EQ(Count(log, "rsop: the step after"), 1);
}

}  // namespace sqlrslv_test
