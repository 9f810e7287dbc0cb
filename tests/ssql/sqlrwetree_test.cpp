// Tree operations of the rewrites: skipping a query's "select", swapping a
// child, finding a node's parent (across the blocks of a wide node).
#include <gtest/gtest.h>

#include <string>

#include "sqlds.h"
#include "sqlrweg.h"
#include "sqlstmt.h"
#include "sqlstr.h"
#include "sqltest.h"
#include "sqpnattest.h"
#include "xik.h"
#include "xo.h"

namespace sqlrwetree_test {

TEST(RweMatchSel, Cases) {
  struct Case {
    std::string text;
    int32_t rc;
    std::string rest;
  };
  const Case cases[] = {
      {"  SELECT  x", 0, "x"},
      {"select a, b from t", 0, "a, b from t"},
      {"SeLeCt", 0, ""},
      {"selec", -1, ""},
      {"  selec", -1, ""},
      {"", -1, ""},
      {"     ", -1, ""},
      {"selext x", -1, ""},
  };
  for (const Case& c : cases) {
    const char* p = c.text.c_str();
    int32_t len = (int32_t)c.text.size();
    EXPECT_EQ(sqlrwe_matchsel(&p, &len), c.rc) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(std::string(p, (size_t)len), c.rest) << c.text;
    } else {
      EXPECT_EQ(p, c.text.c_str()) << "refused text left in place: " << c.text;
      EXPECT_EQ(len, (int32_t)c.text.size());
    }
  }
  const char* p = "  SELECT  x";
  int32_t len = 11;
  ASSERT_EQ(sqlrwe_matchsel(&p, &len), 0);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(*p, 'x');
}

class RweTreeOps : public sqltest::Statement {};

TEST_F(RweTreeOps, SwapAndFind) {
  SQLOP* a = Leaf(SQL_NAME);
  SQLOP* b = Leaf(SQL_NAME);
  SQLOP* c = Leaf(SQL_NAME);
  SQLOP* inner = Node(SQL_SSEL, {a, b});
  SQLOP* top = Node(SQL_FROM, {c, inner});
  SQLOP* other = Leaf(SQL_NAME);

  SQLOP* parent = nullptr;
  int32_t slot = -1;
  ASSERT_EQ(sqlrwe_findop(top, b, &parent, &slot), 0);
  EXPECT_EQ(parent, inner);
  EXPECT_EQ(slot, 1);
  EXPECT_EQ(sqlrwe_findop(top, other, &parent, &slot), (int32_t)0x8001000f);
  EXPECT_EQ(sqlrwe_findop(a, b, &parent, &slot), (int32_t)0x8001000f) << "a leaf has no children";

  // Not a child (a grandchild is not either): -1 and no change.
  EXPECT_EQ(sqlrwe_swap(gcb, top, b, other), -1);
  EXPECT_EQ(sqlnarg(top), 2);
  EXPECT_EQ(inner->u.node.arg[1], b);
  EXPECT_EQ(sqlrwe_swap(gcb, inner, b, other), 1);
  EXPECT_EQ(inner->u.node.arg[1], other);
  EXPECT_EQ(sqlrwe_swap(gcb, inner, other, nullptr), 1);
  EXPECT_EQ(inner->u.node.arg[1], nullptr);
  EXPECT_EQ(sqlrwe_findop(top, a, &parent, &slot), 0) << "a null slot is passed over";
  EXPECT_EQ(slot, 0);
}

// A node of more than one block: the children behind the first 13.
TEST_F(RweTreeOps, WideNode) {
  SQLOP* wide = Node(SQL_SSEL, {});
  std::vector<SQLOP*> kids;
  for (int i = 0; i < 20; i++) {
    kids.push_back(Leaf(SQL_NAME));
    sqlset(gcb, wide, -1, kids.back());
  }
  ASSERT_EQ(sqlnarg(wide), 20);
  SQLOP* parent = nullptr;
  int32_t slot = -1;
  ASSERT_EQ(sqlrwe_findop(wide, kids[17], &parent, &slot), 0);
  EXPECT_EQ(parent, wide);
  EXPECT_EQ(slot, 17);
  SQLOP* n = Leaf(SQL_NAME);
  EXPECT_EQ(sqlrwe_swap(gcb, wide, kids[15], n), 15);
  ASSERT_EQ(sqlrwe_findop(wide, n, &parent, &slot), 0);
  EXPECT_EQ(slot, 15);
}

// Fixups over the stand-in table T (x numeric 8, informat BEST12.2; y
// character 4, format $CHAR4.) of the stand-in access layer.
class RweFixups : public sqltest::Statement {
 protected:
  void SetUp() override {
    sqltest::Statement::SetUp();
    world_ = new sqpnattest::World();
    memset(&rwep_, 0, sizeof rwep_);
    rwep_.gcb = gcb;
    hslinit(&list_);
  }
  void TearDown() override {
    sqlrwe_delfixups(gcb, &list_);
    sqlclos(gcb, 0);
    delete world_;
    sqltest::Statement::TearDown();
  }
  SQLOP* Tabl(const char* mem) { return sqlrwe_maketabl(&rwep_, "WORK    ", mem, (int32_t)strlen(mem), "_1", 2); }
  SQL_RWEFIXUP* Add(HS_LIST* list, SQLOP* node, SQL_RWEST* st = nullptr) {
    SQL_RWEFIXUP* f = nullptr;
    EXPECT_EQ(sqlrwe_addfixup(gcb, list, st, node, &f), 0);
    return f;
  }
  int32_t Do(std::vector<std::string>* lines = nullptr) {
    HookLines hook;
    int32_t rc = sqlrwe_dofixups(gcb, &list_, nullptr);
    if (lines) *lines = hook.Texts();
    return rc;
  }
  static std::string Str(const char* p, int n) { return std::string(p, (size_t)n); }

  sqpnattest::World* world_ = nullptr;
  SQL_RWEP rwep_;
  HS_LIST list_;
};

// A table of a statement that refers to another group's statement reads
// the shared table: leaf and data set are renamed (and given its alias)
// before the open; its columns then come from the real table.
TEST_F(RweFixups, ReferenceRenamesThenColumnsResolve) {
  SQL_RWEST ref{};
  memcpy(ref.table.name, "T", 1);
  ref.table.len = 1;
  memcpy(ref.alias.name, "_7", 2);
  ref.alias.len = 2;
  SQL_RWEST st{};
  st.refst = &ref;
  SQLOP* t = Tabl("_RWE00000002");
  SQLOP* y = sqlrwe_makesymv(&rwep_, "y", 1, t);
  SQLOP* x = sqlrwe_makesymv(&rwep_, "x", 1, t);
  SQLOP* n = sqlrwe_makename(&rwep_, "Y", 1, t);
  SQL_RWEFIXUP* ft = Add(&list_, t, &st);
  Add(&ft->deplist, y, &st);
  Add(&ft->deplist, x, &st);
  Add(&ft->deplist, n, &st);
  ASSERT_EQ(Do(), 0);
  SQLDS* ds = t->u.tleaf.ds;
  EXPECT_EQ(Str(t->u.tleaf.mem, t->u.tleaf.memlen), "T");
  EXPECT_EQ(Str(ds->mem, ds->memlen), "T");
  EXPECT_EQ(Str(ds->alias, ds->aliaslen), "_7");
  ASSERT_NE(ds->fid, nullptr);
  EXPECT_NE(ds->tag, 0u);
  EXPECT_EQ(t->tag, ds->tag);

  const SQLSYM* sy = y->u.symleaf.sym;
  EXPECT_EQ(sy->var, 2);
  EXPECT_EQ(sy->type, 2);
  EXPECT_EQ(sy->leng, 4);
  EXPECT_EQ(y->type, 4);
  EXPECT_EQ(sy->u.var.nm, &sqpnattest::TableT::cols[1]);
  EXPECT_EQ(Str(sy->fmt.name, sy->fmt.namelen), "$CHAR");
  EXPECT_EQ(sy->fmt.wid, 4);
  EXPECT_EQ(sy->infmt.namelen, 0);
  const SQLSYM* sx = x->u.symleaf.sym;
  EXPECT_EQ(sx->var, 1);
  EXPECT_EQ(sx->type, 1);
  EXPECT_EQ(x->type, -8);
  EXPECT_EQ(Str(sx->infmt.name, sx->infmt.namelen), "BEST");
  EXPECT_EQ(sx->infmt.wid, 12);
  EXPECT_EQ(sx->infmt.ndec, 2);
  EXPECT_EQ(x->tag, ds->tag);

  EXPECT_EQ(n->u.vleaf.ds, ds);
  EXPECT_EQ(n->u.vleaf.nvar0, 2);
  EXPECT_EQ(n->u.vleaf.leng, 4);
  EXPECT_EQ(n->u.vleaf.offset, sqpnattest::TableT::cols[1].npos);
}

// Without a statement (an existing table) and without dependants the
// fixup only opens the table, under its own name.
TEST_F(RweFixups, ExistingTableOnlyOpens) {
  SQLOP* t = sqlrwe_maketabl(&rwep_, "LIB     ", "t", 1, nullptr, 0);
  Add(&list_, t);
  ASSERT_EQ(Do(), 0);
  EXPECT_EQ(Str(t->u.tleaf.mem, t->u.tleaf.memlen), "t");
  EXPECT_EQ(t->u.tleaf.ds->aliaslen, 0);
  EXPECT_NE(t->u.tleaf.ds->fid, nullptr);
  EXPECT_EQ(gcb->sqlds.list, t->u.tleaf.ds);
}

// The failures: an unknown column names column and table; a table that
// cannot be opened; a node of another kind.
TEST_F(RweFixups, Failures) {
  SQLOP* t = Tabl("T");
  SQL_RWEFIXUP* ft = Add(&list_, t);
  Add(&ft->deplist, sqlrwe_makesymv(&rwep_, "zz", 2, t));
  std::vector<std::string> lines;
  EXPECT_LT(Do(&lines), 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("xvfind failed for variable zz on table T"), std::string::npos) << lines.back();
  sqlrwe_delfixups(gcb, &list_);
  EXPECT_TRUE(hslempty(&list_));

  ft = Add(&list_, Tabl("T"));
  Add(&ft->deplist, sqlrwe_makename(&rwep_, "q", 1, t));
  EXPECT_LT(Do(&lines), 0);
  EXPECT_NE(lines.back().find("xvfind failed for variable q on table T"), std::string::npos) << lines.back();
  sqlrwe_delfixups(gcb, &list_);

  Add(&list_, Tabl("NOSUCH"));
  EXPECT_EQ(Do(), (int32_t)0x8001000f);
  sqlrwe_delfixups(gcb, &list_);
  gcb->preprc = 0;

  Add(&list_, Num(1));
  EXPECT_EQ(Do(&lines), (int32_t)0x8001000f);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("Unknown type 2 in sqlrwe_dofixups"), std::string::npos) << lines.back();
}

// Cleaning a subtree closes the data set of each table leaf in it and
// clears the record; a single leaf is a subtree too.
TEST_F(RweFixups, CleanTree) {
  SQLOP* t1 = Tabl("T");
  SQLOP* t2 = sqlrwe_maketabl(&rwep_, "LIB     ", "t", 1, nullptr, 0);
  Add(&list_, t1);
  Add(&list_, t2);
  ASSERT_EQ(Do(), 0);
  ASSERT_EQ(gcb->sqlds.numds, 2);
  sqlrwe_cleantree(gcb, t2);
  EXPECT_EQ(t2->u.tleaf.ds->fid, nullptr);
  EXPECT_EQ(t2->u.tleaf.ds->memlen, 0);
  EXPECT_EQ(gcb->sqlds.list, t1->u.tleaf.ds);
  SQLOP* sub = Node(SQL_SUBC, {Node(SQL_SRC, {Node(SQL_OBJ, {}), t1})});
  sqlrwe_cleantree(gcb, sub);
  EXPECT_EQ(t1->u.tleaf.ds->fid, nullptr);
  EXPECT_EQ(gcb->sqlds.list, nullptr);
}

// The best index of a join column: the fewest parts among those that
// start with it; none gives null and still the row count.
TEST_F(RweFixups, JoinInfo) {
  SQLOP* t = Tabl("T");
  SQLOP* x = sqlrwe_makesymv(&rwep_, "x", 1, t);
  SQL_RWEFIXUP* ft = Add(&list_, t);
  Add(&ft->deplist, x);
  ASSERT_EQ(Do(), 0);
  int64_t nobs = 0;
  XIKEYSTR* key = reinterpret_cast<XIKEYSTR*>(1);
  ASSERT_EQ(sqlrwe_joininfo(x, &nobs, &key), 0);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(nobs, 10);

  NAMESTR* cx = &sqpnattest::TableT::cols[0];
  NAMESTR* cy = &sqpnattest::TableT::cols[1];
  auto make = [](int parts, NAMESTR* first) {
    size_t size = sizeof(XIKEYSTR) + (size_t)(parts - 1) * sizeof(XIKLINK);
    auto* k = static_cast<XIKEYSTR*>(calloc(1, size));
    k->keyparts = parts;
    for (int i = 0; i < parts; i++) k->kl[i].knamptr = first;
    return k;
  };
  XIKEYSTR* onY = make(1, cy);
  XIKEYSTR* three = make(3, cx);
  XIKEYSTR* two = make(2, cx);
  XIKEYSTR* one = make(1, cx);
  XIKEYSTR* one2 = make(1, cx);
  onY->next = three;
  three->next = two;
  two->next = one;
  one->next = one2;
  t->u.tleaf.ds->keys = onY;
  ASSERT_EQ(sqlrwe_joininfo(x, &nobs, &key), 0);
  EXPECT_EQ(key, one);
  one->next = nullptr;
  two->next = nullptr;
  ASSERT_EQ(sqlrwe_joininfo(x, &nobs, &key), 0);
  EXPECT_EQ(key, two);
  t->u.tleaf.ds->keys = nullptr;
  for (XIKEYSTR* k : {onY, three, two, one, one2}) free(k);
}

// Column leaves copied and aliases numbered.
TEST_F(RweFixups, CopyVarAndAliases) {
  SQLOP* t = Tabl("T");
  SQLOP* x = sqlrwe_makesymv(&rwep_, "x", 1, t);
  SQLOP* c = sqlrwe_copyvar(&rwep_, x);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, x);
  EXPECT_EQ(c->u.symleaf.sym, x->u.symleaf.sym);
  EXPECT_EQ(sqlrwe_copyvar(&rwep_, t), nullptr);
  x->u.symleaf.sym->symtype = SQL_SYM_ASGN;
  EXPECT_EQ(sqlrwe_copyvar(&rwep_, x), nullptr);
  U_SNAME a;
  sqlrwe_makevaralias(&rwep_, &a);
  EXPECT_EQ(Str(a.name, a.len), "_RWV1");
  sqlrwe_makevaralias(&rwep_, &a);
  EXPECT_EQ(Str(a.name, a.len), "_RWV2");
}

// A select list's assignment symbols get their expressions back from
// where they stand below the parent; an expression found nowhere fails.
TEST_F(RweFixups, FixupObj) {
  SQLOP* expr = Node(SQL_AADD, {Num(1), Num(2)});
  SQLOP* holder = Node(SQL_ASGN, {Leaf(SQL_NAME), expr});
  SQLOP* parent = Node(SQL_SRC, {holder});
  auto* sym = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
  sym->symtype = SQL_SYM_ASGN;
  sym->u.asgn.expr = expr;
  SQLOP* leaf = Leaf(SQL_SYM);
  leaf->u.symleaf.sym = sym;
  SQLOP* other = Num(3);
  SQLOP* obj = Node(SQL_OBJ, {other, leaf});
  ASSERT_EQ(sqlrwe_fixupobj(&rwep_, parent, obj), 0);
  EXPECT_EQ(Kid(obj, 0), other);
  EXPECT_EQ(Kid(obj, 1), expr);
  EXPECT_EQ(Kid(holder, 1), nullptr);

  SQLOP* leaf2 = Leaf(SQL_SYM);
  leaf2->u.symleaf.sym = sym;
  SQLOP* obj2 = Node(SQL_OBJ, {leaf2});
  EXPECT_EQ(sqlrwe_fixupobj(&rwep_, parent, obj2), (int32_t)0x8001000f);
}

}  // namespace sqlrwetree_test
