// Column views: renumbered columns, shared and private index structures,
// reuse of a view, and the queries of an open that has one.
#include "idxtest.h"

namespace cvb_test {

using namespace idxtest;
using metatest::Meta;

class Cvb : public Meta {};

// Each test builds its own five-column table T, open for output; the second number of a pair is
// the column's length. The members depend on one another in order: the open needs the table, the
// table needs the library, and destruction runs the other way.
struct Fixture {
  Lib lib;
  Cols cols{{{1, 8}, {2, 4}, {1, 8}, {2, 6}, {1, 3}}};
  Table t{lib, "T", cols};
  Open out{t.fcb, DA_OMOUTPUT};
  hs_int32_t Add(const char* name, std::vector<int32_t> c) {
    U_SNAME n = Name(name);
    return daadidx(out.fid(), &n, DA_KF_IDX, (int32_t)c.size(), c.data());
  }
  // A view returned here carries one reference, which the caller gives back with dafreecvb. The
  // result is null when the request is refused.
  DA_CVB* View(std::vector<int32_t> hide, hs_int32_t want = 0) {
    DA_CVB* v = nullptr;
    EXPECT_EQ(dagetcvb(&t.fcb->cvblist, out.fid(), (int32_t)hide.size(), hide.data(), &v), want);
    return v;
  }
  // The list is circular and its head in the control block is no view, so the walk ends on coming
  // back to the head; an empty list counts 0.
  int Views() {
    int n = 0;
    for (DA_LIST* l = t.fcb->cvblist.next; l != &t.fcb->cvblist; l = l->next) n++;
    return n;
  }
};

// Also checks that each descriptor's number is its position from 1. Names are taken by their
// stored length.
std::vector<std::string> ColNames(const DA_CVB* v) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < v->numvar; i++) {
    out.emplace_back(v->vars[i].name, (size_t)v->vars[i].name_l);
    EXPECT_EQ(v->vars[i].nvar0, i + 1);
  }
  return out;
}

std::vector<std::string> IndexNames(const DA_CVB* v) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < v->numindex; i++) out.emplace_back(v->indexes[i].name, (size_t)v->indexes[i].len);
  return out;
}

// With column 2 hidden, C3 becomes number 2 in the view while the table still calls it 3, so the
// view's descriptors must be copies.
TEST_F(Cvb, HidingAColumnRenumbersTheOthers) {
  Fixture f;
  DA_CVB* v = f.View({2});
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(ColNames(v), std::vector<std::string>({"C1", "C3", "C4", "C5"}));
  EXPECT_EQ(v->numindex, 0);
  EXPECT_EQ(v->keytab, nullptr);
  EXPECT_EQ(v->keystrs, nullptr);
  EXPECT_EQ(v->refcount, 1);
  EXPECT_EQ(v->reffid, f.out.fid());
  // The table's own descriptors keep their numbers.
  EXPECT_EQ(f.t.fcb->vars[2].nvar0, 3);
  dafreecvb(v);
  EXPECT_EQ(f.Views(), 0);
}

// Index A is on column 1, which keeps its number when column 2 goes. The pointer comparisons prove
// sharing, not just equal contents.
TEST_F(Cvb, AViewWithoutRenumberedKeysSharesTheTables) {
  Fixture f;
  ASSERT_EQ(f.Add("A", {1}), 0);
  DA_CVB* v = f.View({2});
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->flags, 0u);
  EXPECT_EQ(v->indexes, f.t.fcb->indexes);
  EXPECT_EQ(v->numindex, 1);
  EXPECT_EQ(v->keytab, f.t.fcb->keytab);
  dafreecvb(v);
}

TEST_F(Cvb, TheSameRequestSharesTheView) {
  Fixture f;
  DA_CVB* a = f.View({2});
  DA_CVB* b = f.View({2});
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->refcount, 2);
  DA_CVB* c = f.View({2, 3});
  EXPECT_NE(c, a);
  EXPECT_EQ(c->numvar, 3);
  EXPECT_EQ(f.Views(), 2);
  // Another open gets its own view.
  Open other(f.t.fcb, DA_OMINPUT);
  DA_CVB* d = nullptr;
  int32_t two = 2;
  ASSERT_EQ(dagetcvb(&f.t.fcb->cvblist, other.fid(), 1, &two, &d), 0);
  EXPECT_NE(d, a);
  dafreecvb(d);
  dafreecvb(c);
  // Views a and b are one view with two references: this call only takes the count from 2 to 1,
  // and the view leaves the list at the next one.
  dafreecvb(b);
  EXPECT_EQ(f.Views(), 1);
  dafreecvb(a);
  EXPECT_EQ(f.Views(), 0);
}

// AB and B use the hidden column and go; A and D stay in their order. A keytab slot is the column
// number less one, so D's key, moved from column 4 to 3, sits in slot 2, and slot 1 is null
// because C3 has no index.
TEST_F(Cvb, HidingAColumnOfACompositeIndexDropsThatIndex) {
  Fixture f;
  ASSERT_EQ(f.Add("A", {1}), 0);
  ASSERT_EQ(f.Add("AB", {1, 2}), 0);
  ASSERT_EQ(f.Add("D", {4}), 0);
  ASSERT_EQ(f.Add("B", {2}), 0);
  DA_CVB* v = f.View({2});
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(IndexNames(v), std::vector<std::string>({"A", "D"}));
  EXPECT_TRUE(v->flags & DA_CVB_OWNNAMES);
  // Column 4 became 3: the view has its own keys.
  ASSERT_TRUE(v->flags & DA_CVB_OWNKEYS);
  ASSERT_NE(v->keystrs, nullptr);
  EXPECT_EQ(v->keystrs[1]->nvar0[0], 3);
  EXPECT_EQ(v->keystrs[1]->nstrs[0], &v->vars[2]);
  ASSERT_NE(v->keytab[2], nullptr);
  EXPECT_EQ(v->keytab[2]->numused, 1);
  EXPECT_EQ(v->keytab[2]->keys[0], v->keystrs[1]);
  ASSERT_NE(v->keytab[0], nullptr);
  EXPECT_EQ(v->keytab[0]->numused, 1);
  EXPECT_EQ(v->keytab[1], nullptr);
  // The table still has all four.
  EXPECT_EQ(f.t.fcb->xoe.xoe.nindexes, 4);
  EXPECT_EQ(f.t.fcb->keytab[0]->numused, 2);
  dafreecvb(v);
}

// No index is dropped, so the index name array stays shared, but K's column goes from 3 to 2 and
// needs a private key structure.
TEST_F(Cvb, HidingColumnOneGivesPrivateKeysWithTheNewNumbers) {
  Fixture f;
  ASSERT_EQ(f.Add("K", {3}), 0);
  DA_CVB* v = f.View({1});
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->numindex, 1);
  EXPECT_EQ(v->indexes, f.t.fcb->indexes);
  ASSERT_NE(v->keystrs, nullptr);
  DA_KEYSTR* k = v->keystrs[0];
  DA_KEYSTR* orig = &daluicb(f.t.fcb, "K", 1)->kstr;
  EXPECT_NE(k, orig);
  EXPECT_EQ(k->nvar0[0], 2);
  EXPECT_EQ(orig->nvar0[0], 3);
  EXPECT_EQ(k->name, orig->name);
  EXPECT_EQ(k->length, 8);
  ASSERT_NE(v->keytab[1], nullptr);
  EXPECT_EQ(v->keytab[1]->keys[0], k);
  EXPECT_EQ(v->keytab[1]->numalloc, f.t.fcb->keytab[2]->numalloc);

  // The open answers from its view.
  f.out.fp.cvb = v;
  int32_t count = 0;
  DA_KEYSTR** keys = nullptr;
  ASSERT_EQ(daqyidx(f.out.fid(), 2, &count, &keys), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(keys[0], k);
  ASSERT_EQ(daqyidx(f.out.fid(), 3, &count, &keys), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(daqyidx(f.out.fid(), 5, &count, &keys), DA_RC_INVALID);
  U_SNAME n = Name("k");
  DA_KEYSTR* q = nullptr;
  ASSERT_EQ(daqyicb(f.out.fid(), &n, &q), 0);
  EXPECT_EQ(q, k);
  // Detached before the free, or the open would still point at a freed view when the fixture is
  // torn down.
  f.out.fp.cvb = nullptr;
  dafreecvb(v);
}

// A view without columns is still a view, not an error. The hidden numbers keep the request's
// order, so the first one stored is 5.
TEST_F(Cvb, HidingEveryColumn) {
  Fixture f;
  ASSERT_EQ(f.Add("K", {3}), 0);
  DA_CVB* v = f.View({5, 4, 3, 2, 1});
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->numvar, 0);
  EXPECT_EQ(v->numindex, 0);
  EXPECT_EQ(v->keytab, nullptr);
  EXPECT_EQ(v->ndrop, 5);
  EXPECT_EQ(v->dnvar0[0], 5);
  dafreecvb(v);
}

TEST_F(Cvb, BadColumnNumbersMakeNoView) {
  Fixture f;
  // Valid numbers are 1 to 5, each at most once; the last case also names more columns than the
  // table has.
  const std::vector<std::vector<int32_t>> cases = {{0}, {6}, {-1}, {2, 2}, {1, 2, 3, 4, 5, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(f.View(c, DA_RC_INVALID), nullptr);
    EXPECT_EQ(f.Views(), 0);
  }
}

TEST_F(Cvb, AKeyColumnMissingFromTheViewIsRefused) {
  Fixture f;
  ASSERT_EQ(f.Add("K", {3}), 0);
  // A key whose column descriptor is not among the view's columns.
  DA_NAMESTR stray = f.t.fcb->vars[2];
  stray.name = (char*)"ZZ";
  stray.name_l = 2;
  DA_ICB* icb = daluicb(f.t.fcb, "K", 1);
  icb->kstr.nstrs[0] = &stray;
  testkit::CaptureStdout log;
  EXPECT_EQ(f.View({1}, DA_RC_ASSERT), nullptr);
  EXPECT_EQ(f.Views(), 0);
  // The fixture outlives stray, so the key must point at the table's own column again before the
  // table is closed.
  icb->kstr.nstrs[0] = &f.t.fcb->vars[2];
}

}  // namespace cvb_test
