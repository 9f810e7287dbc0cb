// Member value ranges: the range variable of a range-definition clause, each
// member's bounds, the range order with overlaps refused, the order flags,
// and the row router.
#include <cstring>
#include <string>
#include <vector>

#include "dacl.h"
#include "whtable.h"

namespace whrng_test {

using namespace whtest;

class WhRng : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(whgblinit(), 0); }
};

WhNode X() { return WhName("x", 8, 1); }
// Column number 2, which starts at byte 8 of a row, right after the 8 bytes of x.
WhNode S() { return WhName("s", 10, 2); }
WhNode Lt(WhNode a, WhNode b) { return WhOp(SQL_CLT, {std::move(a), std::move(b)}); }
WhNode Le(WhNode a, WhNode b) { return WhOp(SQL_CLE, {std::move(a), std::move(b)}); }
WhNode Gt(WhNode a, WhNode b) { return WhOp(SQL_CGT, {std::move(a), std::move(b)}); }
WhNode Ge(WhNode a, WhNode b) { return WhOp(SQL_CGE, {std::move(a), std::move(b)}); }
WhNode Fn(const std::string& name) {
  WhNode n = Leaf(SQL_FUNC);
  n.name = name;
  return n;
}
// A function call is a list node whose first child names the function and whose remaining children
// are its arguments.
WhNode Call(const std::string& name, WhNode col) { return WhOp(SQL_FLST, {Fn(name), std::move(col)}); }
WhNode And(WhNode a, WhNode b) { return WhOp(SQL_LAND, {std::move(a), std::move(b)}); }

// Ranges of up to four members of one variable, with their value buffers.
struct Ranges {
  FakeTable t;
  DA_RANGEVAR var{};
  DA_RANGEVALS vals[4]{};
  char bufs[4][2][16]{};
  // Not null just while the builder is open. Term clears it so that the destructor does not close
  // it a second time.
  wh_whmbrrange_t* b = nullptr;
  Ranges() {
    for (int m = 0; m < 4; m++)
      for (int k = 0; k < 2; k++) vals[m].range[k].val = bufs[m][k];
  }
  // Takes the range variable from the definition clause, keeps a copy in var, and opens the
  // builder on var and vals. The first non-zero code is returned, and after a refused definition
  // no builder is opened.
  hs_int32_t Vars(const WhNode& def) {
    std::string c = WhEncode(def);
    int32_t n = 0;
    DA_RANGEVAR* v = nullptr;
    hs_int32_t rc = whrngvars(&t.fid, c.data(), (int64_t)c.size(), &n, &v);
    if (rc == 0) {
      EXPECT_EQ(n, 1);
      var = v[0];
    }
    free(v);
    if (rc == 0) rc = whrngmbrinit(&t.fid, 1, &var, vals, &b);
    return rc;
  }
  // Hands the return code back without checking it, because many tests expect a refusal. The
  // clause text is released whether or not the caller asked for it.
  hs_int32_t Member(int m, const WhNode& clause, std::string* text = nullptr) {
    std::string c = WhEncode(clause);
    char* tx = nullptr;
    hs_int32_t rc = whrngmbr(b, c.data(), (int64_t)c.size(), m, &tx);
    if (text && tx) *text = tx;
    free(tx);
    return rc;
  }
  // The flags are read after whrngmbrterm, once the builder is closed and the order of all the
  // members is known.
  uint32_t Term() {
    EXPECT_EQ(whrngmbrterm(b), 0);
    b = nullptr;
    return var.flags;
  }
  // A failed ASSERT leaves the test before Term is reached, and then the builder is closed here.
  ~Ranges() {
    if (b) whrngmbrterm(b);
  }
  // Reads the bound as a number, so it suits numeric variables only. The op of the same side has
  // to be looked at too, since it tells whether there is a bound at all.
  double Lo(int m) { return *(double*)vals[m].range[0].val; }
  double Hi(int m) { return *(double*)vals[m].range[1].val; }
};

TEST_F(WhRng, RangeVariableOfAColumn) {
  Ranges r;
  ASSERT_EQ(r.Vars(Lt(X(), WhNum(10))), 0);
  EXPECT_EQ(r.var.nvar0, 1);
  EXPECT_EQ(r.var.rtype, 1);
  EXPECT_EQ(r.var.rlng, 8);
  Ranges c;
  ASSERT_EQ(c.Vars(Lt(WhName("S", 10, 2), WhText("m"))), 0);
  EXPECT_EQ(c.var.nvar0, 2);
  // Type 2 is a character variable and type 1 a number. The length is the column's 10, not the
  // length of the one-character literal.
  EXPECT_EQ(c.var.rtype, 2);
  EXPECT_EQ(c.var.rlng, 10);
}

TEST_F(WhRng, RefusedClauses) {
  // A member's range has one lower and one upper bound on a single variable. An or, or a ne, can
  // leave two separate pieces, so it has no such form, and a comparison needs a column on one side
  // and a literal on the other.
  struct Case {
    const char* what;
    WhNode def;
    hs_int32_t rc;
  } cases[] = {
      {"or", WhOp(SQL_LOR, {Lt(X(), WhNum(1)), Gt(X(), WhNum(5))}), WH_RC_SHAPE},
      {"ne", WhOp(SQL_CNE, {X(), WhNum(1)}), WH_RC_SHAPE},
      {"two names", Lt(X(), WhName("y", 8, 3)), WH_RC_SHAPE},
      {"two literals", Lt(WhNum(1), WhNum(2)), WH_RC_SHAPE},
      {"unknown column", Lt(WhName("q", 8, 9), WhNum(1)), WH_RC_RNGVAR},
      {"function of two arguments", Lt(WhOp(SQL_FLST, {Fn("ABS"), X(), X()}), WhNum(1)),
       WH_RC_RNGFUNC},
      {"function of a literal", Lt(WhOp(SQL_FLST, {Fn("ABS"), WhNum(2)}), WhNum(1)),
       WH_RC_RNGFUNC},
  };
  for (const Case& c : cases) {
    // Each case gets its own object, so a refused definition leaves nothing behind for the next
    // one.
    Ranges r;
    EXPECT_EQ(r.Vars(c.def), c.rc) << c.what;
  }
}

TEST_F(WhRng, BoundsOfMemberClauses) {
  Ranges r;
  ASSERT_EQ(r.Vars(Lt(X(), WhNum(10))), 0);
  // 10 > x reads as x < 10.
  ASSERT_EQ(r.Member(0, Gt(WhNum(10), X())), 0);
  EXPECT_EQ(r.vals[0].partnum, 0);
  // On the lower side, op 1 means there is no bound. On the upper side, 0x2 is a strict less-than.
  EXPECT_EQ(r.vals[0].range[0].op, 1);
  EXPECT_EQ(r.vals[0].range[1].op, 0x2);
  EXPECT_EQ(r.Hi(0), 10);
  // 10 <= x and x < 20.
  ASSERT_EQ(r.Member(1, And(Le(WhNum(10), X()), Lt(X(), WhNum(20)))), 0);
  // 0x10 is an inclusive lower bound. With the literal on the left the comparison is turned round,
  // so 10 <= x becomes x >= 10.
  EXPECT_EQ(r.vals[1].range[0].op, 0x10);
  EXPECT_EQ(r.Lo(1), 10);
  EXPECT_EQ(r.vals[1].range[1].op, 0x2);
  EXPECT_EQ(r.Hi(1), 20);
  EXPECT_EQ(r.Term(), 0x2u | 0x4u);
  // x = -3.
  Ranges e;
  ASSERT_EQ(e.Vars(Lt(X(), WhNum(10))), 0);
  // The minus sign is a node of its own above the literal 3, and the stored bound must already be
  // -3.
  ASSERT_EQ(e.Member(0, Eq(X(), WhOp(SQL_ANEG, {WhNum(3)}))), 0);
  // An equality fills both sides with the same value and has its own codes, 0x18 below and 0xC
  // above.
  EXPECT_EQ(e.vals[0].range[0].op, 0x18);
  EXPECT_EQ(e.vals[0].range[1].op, 0xC);
  EXPECT_EQ(e.Lo(0), -3);
  EXPECT_EQ(e.Hi(0), -3);
}

TEST_F(WhRng, ThreeChildComparison) {
  Ranges r;
  ASSERT_EQ(r.Vars(Lt(X(), WhNum(10))), 0);
  // 5 < x < 10.
  ASSERT_EQ(r.Member(0, WhOp(SQL_CLT, {WhNum(5), X(), WhOp(SQL_CLT, {WhNum(10)})})), 0);
  EXPECT_EQ(r.vals[0].range[0].op, 0x20);
  EXPECT_EQ(r.Lo(0), 5);
  EXPECT_EQ(r.vals[0].range[1].op, 0x2);
  EXPECT_EQ(r.Hi(0), 10);
  // 5 < x and x < 10: the same bounds.
  ASSERT_EQ(r.Member(1, And(Lt(WhNum(5), X()), Lt(X(), WhNum(10)))), WH_RC_OVERLAP);
  EXPECT_EQ(r.vals[1].range[0].op, 0x20);
  EXPECT_EQ(r.Lo(1), 5);
  EXPECT_EQ(r.vals[1].range[1].op, 0x2);
  EXPECT_EQ(r.Hi(1), 10);
}

TEST_F(WhRng, EmptyAndOverlappingRanges) {
  Ranges r;
  ASSERT_EQ(r.Vars(Lt(X(), WhNum(10))), 0);
  // No value is both at least 5 and below 5. An empty range is refused with the overlap code,
  // though no other member exists yet.
  EXPECT_EQ(r.Member(0, And(Ge(X(), WhNum(5)), Lt(X(), WhNum(5)))), WH_RC_OVERLAP);
  // The same member number can be entered again after a refusal. With both ends included the range
  // holds the single value 5, which is accepted.
  ASSERT_EQ(r.Member(0, And(Ge(X(), WhNum(5)), Le(X(), WhNum(5)))), 0);
  ASSERT_EQ(r.Member(1, Lt(X(), WhNum(0))), 0);
  // x < 20 overlaps both.
  EXPECT_EQ(r.Member(2, Lt(X(), WhNum(20))), WH_RC_OVERLAP);
  // A bound given twice.
  EXPECT_EQ(r.Member(2, And(Lt(X(), WhNum(20)), Le(X(), WhNum(30)))), WH_RC_SHAPE);
  // A character literal for a number.
  EXPECT_EQ(r.Member(2, Gt(X(), WhText("a"))), WH_RC_LITTYPE);
}

// Two members' ranges, entered in both orders: whether they overlap
// follows the bounds themselves, a shared value counting only when both
// sides include it.
TEST_F(WhRng, OverlapOfTwoMembersFollowsTheBounds) {
  // Pointers to the builders let the table below hold comparison operators as plain data, with
  // null for an open side.
  WhNode (*lt)(WhNode, WhNode) = Lt;
  WhNode (*le)(WhNode, WhNode) = Le;
  WhNode (*gt)(WhNode, WhNode) = Gt;
  WhNode (*ge)(WhNode, WhNode) = Ge;
  // lo op lov and hi op hiv; a null op leaves that side open.
  struct Side {
    WhNode (*lo)(WhNode, WhNode);
    double lov;
    WhNode (*hi)(WhNode, WhNode);
    double hiv;
  };
  // At least one side must have an op. With both null the first line would call through a null
  // pointer.
  auto Clause = [](const Side& s) {
    if (!s.lo) return s.hi(X(), WhNum(s.hiv));
    if (!s.hi) return s.lo(X(), WhNum(s.lov));
    return And(s.lo(X(), WhNum(s.lov)), s.hi(X(), WhNum(s.hiv)));
  };
  struct Case {
    const char* what;
    Side a, b;
    bool overlap;
  } cases[] = {
      {"[0,10) then [10,20)", {ge, 0, lt, 10}, {ge, 10, lt, 20}, false},
      {"[0,10] then (10,20)", {ge, 0, le, 10}, {gt, 10, lt, 20}, false},
      {"(0,10) then (10,20): 10 in neither", {gt, 0, lt, 10}, {gt, 10, lt, 20}, false},
      {"x < 10 then x >= 10", {nullptr, 0, lt, 10}, {ge, 10, nullptr, 0}, false},
      {"x <= 10 then x > 10", {nullptr, 0, le, 10}, {gt, 10, nullptr, 0}, false},
      {"[0,10] then [10,20]: 10 in both", {ge, 0, le, 10}, {ge, 10, le, 20}, true},
      {"x <= 10 then x >= 10", {nullptr, 0, le, 10}, {ge, 10, nullptr, 0}, true},
      {"[0,20) then [5,10): nested", {ge, 0, lt, 20}, {ge, 5, lt, 10}, true},
      {"[0,10) then [0,10): the same", {ge, 0, lt, 10}, {ge, 0, lt, 10}, true},
      {"[0,10) then [5,20): crossing", {ge, 0, lt, 10}, {ge, 5, lt, 20}, true},
      {"x < 10 then x < 5: both open below", {nullptr, 0, lt, 10}, {nullptr, 0, lt, 5}, true},
      {"[0,10) then [30,40): disjoint", {ge, 0, lt, 10}, {ge, 30, lt, 40}, false},
      {"x < 0 then x > 100: disjoint", {nullptr, 0, lt, 0}, {gt, 100, nullptr, 0}, false},
  };
  for (const Case& c : cases) {
    // Each pair is entered in both orders, because the second member is placed relative to the one
    // already there, once from below and once from above.
    for (int swap = 0; swap < 2; swap++) {
      const Side& first = swap ? c.b : c.a;
      const Side& second = swap ? c.a : c.b;
      std::string what = std::string(c.what) + (swap ? " (entered the other way)" : "");
      Ranges r;
      ASSERT_EQ(r.Vars(Lt(X(), WhNum(10))), 0);
      ASSERT_EQ(r.Member(0, Clause(first)), 0) << what;
      EXPECT_EQ(r.Member(1, Clause(second)), c.overlap ? WH_RC_OVERLAP : 0) << what;
      // Apart, the lower range comes first: ascending when member 0 is
      // the lower one, descending otherwise.
      if (!c.overlap) {
        EXPECT_EQ(r.Term() & 0xCu, swap ? 0x8u : 0x4u) << what;
      }
    }
  }
}

// Two range variables, x then y: members apart on x are apart whatever
// y allows; members with the same x bounds are told apart by y.
TEST_F(WhRng, OverlapOverTwoVariables) {
  WhNode (*lt)(WhNode, WhNode) = Lt;
  WhNode (*ge)(WhNode, WhNode) = Ge;
  // The x bounds are always given, lower included and upper excluded. A null yop leaves y without
  // any bound.
  auto Box = [&](double xlo, double xhi, WhNode (*yop)(WhNode, WhNode), double yv) {
    std::vector<WhNode> k = {Ge(X(), WhNum(xlo)), Lt(X(), WhNum(xhi))};
    if (yop) k.push_back(yop(Y(), WhNum(yv)));
    return WhOp(SQL_LAND, std::move(k));
  };
  struct Case {
    const char* what;
    std::vector<WhNode> members;
    hs_int32_t last;                // the answer for the last member
    // For the last two adjacent cases member 0 has y >= 5 and member 1 y < 5 when entered the
    // other way, so the expected order becomes 1, 0.
    std::vector<int32_t> order;     // the members in range order (when accepted)
  } cases[] = {
      {"x adjacent, y open", {Box(0, 10, nullptr, 0), Box(10, 20, nullptr, 0)}, 0, {0, 1}},
      {"x adjacent, y open, other way", {Box(10, 20, nullptr, 0), Box(0, 10, nullptr, 0)}, 0, {1, 0}},
      {"x apart, y ranges that cross", {Box(0, 10, lt, 5), Box(10, 20, ge, 0)}, 0, {0, 1}},
      {"same x, y adjacent", {Box(0, 10, lt, 5), Box(0, 10, ge, 5)}, 0, {0, 1}},
      {"same x, y adjacent, other way", {Box(0, 10, ge, 5), Box(0, 10, lt, 5)}, 0, {1, 0}},
      {"same x, y crossing", {Box(0, 10, lt, 5), Box(0, 10, ge, 3)}, WH_RC_OVERLAP, {}},
      {"x crossing", {Box(0, 10, nullptr, 0), Box(5, 20, nullptr, 0)}, WH_RC_OVERLAP, {}},
  };
  for (Case& c : cases) {
    // Ranges handles a single variable, so this test sets up its own rows and buffers.
    FakeTable t;
    std::string def = WhEncode(And(Lt(X(), WhNum(10)), Lt(Y(), WhNum(10))));
    int32_t n = 0;
    DA_RANGEVAR* v = nullptr;
    ASSERT_EQ(whrngvars(&t.fid, def.data(), (int64_t)def.size(), &n, &v), 0);
    ASSERT_EQ(n, 2);
    // Member m's row is vals[2m] (x) and vals[2m + 1] (y).
    DA_RANGEVALS vals[4]{};
    double slots[4][2]{};
    for (int i = 0; i < 4; i++)
      for (int k = 0; k < 2; k++) vals[i].range[k].val = &slots[i][k];
    wh_whmbrrange_t* b = nullptr;
    ASSERT_EQ(whrngmbrinit(&t.fid, 2, v, vals, &b), 0);
    for (size_t m = 0; m < c.members.size(); m++) {
      std::string cl = WhEncode(c.members[m]);
      char* text = nullptr;
      hs_int32_t rc = whrngmbr(b, cl.data(), (int64_t)cl.size(), (int32_t)m, &text);
      free(text);
      EXPECT_EQ(rc, m + 1 == c.members.size() ? c.last : 0) << c.what << ", member " << m;
    }
    if (c.last == 0) {
      std::vector<int32_t> got;
      // The list runs from the lowest range to the highest, and each entry carries its member
      // number. It belongs to the builder, so it must be read before whrngmbrterm.
      for (wh_rngentry_t* e = b->rnglist; e; e = e->next) got.push_back(e->mbrnum);
      EXPECT_EQ(got, c.order) << c.what;
    }
    EXPECT_EQ(whrngmbrterm(b), 0);
    // The builder was opened on v itself, not on a copy, so v is released only after the builder
    // is closed.
    free(v);
  }
}

TEST_F(WhRng, OrderFlags) {
  {
    Ranges r;
    ASSERT_EQ(r.Vars(Lt(X(), WhNum(10))), 0);
    ASSERT_EQ(r.Member(0, Lt(X(), WhNum(10))), 0);
    ASSERT_EQ(r.Member(1, And(Ge(X(), WhNum(10)), Lt(X(), WhNum(20)))), 0);
    // 0x4 says that the ranges ascend with the member numbers. 0x2 is set as well here, where the
    // members meet at 10 and only the low side of member 0 is open.
    EXPECT_EQ(r.Term(), 0x2u | 0x4u);
  }
  {
    Ranges r;
    ASSERT_EQ(r.Vars(Lt(X(), WhNum(10))), 0);
    ASSERT_EQ(r.Member(0, Lt(X(), WhNum(10))), 0);
    ASSERT_EQ(r.Member(1, And(Ge(X(), WhNum(10)), Lt(X(), WhNum(20)))), 0);
    ASSERT_EQ(r.Member(2, Ge(X(), WhNum(20))), 0);
    EXPECT_EQ(r.Term(), 0x4u);  // a second open bound
  }
  {
    Ranges r;
    ASSERT_EQ(r.Vars(Lt(X(), WhNum(10))), 0);
    ASSERT_EQ(r.Member(0, Gt(X(), WhNum(10))), 0);
    ASSERT_EQ(r.Member(1, Lt(X(), WhNum(10))), 0);
    EXPECT_EQ(r.Term(), 0x8u);  // 10 belongs to neither; member 1 first
  }
}

TEST_F(WhRng, CharacterBoundsAreCutOrPadded) {
  Ranges r;
  // Shortens column s before Vars is called, because the range length is taken from the column at
  // that point.
  r.t.vars[1].nlng = 4;
  ASSERT_EQ(r.Vars(Lt(S(), WhText("x"))), 0);
  EXPECT_EQ(r.var.rlng, 4);
  ASSERT_EQ(r.Member(0, Lt(S(), WhText("ABCDEF"))), 0);
  // The bound fills its 4 bytes with no terminator, so the length is given explicitly.
  EXPECT_EQ(std::string((char*)r.vals[0].range[1].val, 4), "ABCD");
  // 'AB' >= ... overlaps s < 'ABCD': a member of its own.
  EXPECT_EQ(r.Member(1, Ge(S(), WhText("AB"))), WH_RC_OVERLAP);
  // The short literal is padded with blanks to the column length. A blank sorts before 'C', so 'AB
  // ' lies below 'ABCD' and the two ranges share values, hence the overlap.
  EXPECT_EQ(std::string((char*)r.vals[1].range[0].val, 4), "AB  ");
}

TEST_F(WhRng, RouterTestsBothBounds) {
  Ranges r;
  ASSERT_EQ(r.Vars(Lt(X(), WhNum(10))), 0);
  ASSERT_EQ(r.Member(0, Lt(X(), WhNum(10))), 0);
  ASSERT_EQ(r.Member(1, And(Ge(X(), WhNum(10)), Lt(X(), WhNum(20)))), 0);
  r.Term();
  wh_whrange_t* rt = nullptr;
  ASSERT_EQ(whrngevalinit(&r.t.fid, 2, 1, &r.var, r.vals, &rt), 0);
  char row[kRowLen] = {};
  // Puts the value in column x at byte 0 of the row and asks about one member. The match starts at
  // -1, so an answer that was not written equals neither expected value.
  auto at = [&](double x, int m) {
    memcpy(row, &x, 8);
    int32_t match = -1;
    EXPECT_EQ(whrngeval(rt, 1, m, row, &match), 0);
    return match;
  };
  EXPECT_EQ(at(5, 0), 1);
  // 10 is outside member 0, whose upper bound is strict, and inside member 1, whose lower bound
  // includes it. At 20 member 1 ends in the same strict way.
  EXPECT_EQ(at(10, 0), 0);
  EXPECT_EQ(at(10, 1), 1);
  EXPECT_EQ(at(19.5, 1), 1);
  EXPECT_EQ(at(20, 1), 0);
  // A missing value lies below every number.
  uint64_t miss = 0xFFFF2E0000000000ull;
  double m;
  memcpy(&m, &miss, 8);
  EXPECT_EQ(at(m, 0), 1);
  EXPECT_EQ(at(m, 1), 0);
  int32_t match = 0;
  // This router was opened for two members. 1 is accepted in this position above, and 2 is
  // refused.
  EXPECT_EQ(whrngeval(rt, 2, 0, row, &match), WH_RC_ARGS);
  EXPECT_EQ(whrngevalterm(rt), 0);
}

// A range over a function of the column: the router compares the
// function's result.
TEST_F(WhRng, FunctionOfTheColumn) {
  Ranges r;
  ASSERT_EQ(r.Vars(Lt(Call("ABS", X()), WhNum(10))), 0);
  // Bit 0x1 marks a variable that is a function of the column, and fcode then names the function.
  EXPECT_EQ(r.var.flags & 0x1u, 0x1u);
  EXPECT_NE(r.var.fcode, 0);
  EXPECT_EQ(r.var.rtype, 1);
  ASSERT_EQ(r.Member(0, Lt(Call("ABS", X()), WhNum(10))), 0);
  // The same column without the function is another variable.
  EXPECT_EQ(r.Member(1, Ge(X(), WhNum(10))), WH_RC_RNGFUNC);
  r.Term();
  wh_whrange_t* rt = nullptr;
  // Only one member is passed, which leaves out row 1 of the refused clause.
  ASSERT_EQ(whrngevalinit(&r.t.fid, 1, 1, &r.var, r.vals, &rt), 0);
  char row[kRowLen] = {};
  for (double x : {-20.0, -5.0, 5.0, 20.0}) {
    memcpy(row, &x, 8);
    int32_t match = -1;
    EXPECT_EQ(whrngeval(rt, 0, 0, row, &match), 0);
    // The absolute value is compared: -5 becomes 5 and matches, while -20 becomes 20 and does not,
    // although -20 itself is below 10.
    EXPECT_EQ(match, x > -10 && x < 10 ? 1 : 0) << x;
  }
  EXPECT_EQ(whrngevalterm(rt), 0);

  Ranges c;
  ASSERT_EQ(c.Vars(Lt(Call("UPCASE", S()), WhText("M"))), 0);
  EXPECT_EQ(c.var.rtype, 2);
  ASSERT_EQ(c.Member(0, Lt(Call("UPCASE", S()), WhText("M"))), 0);
  c.Term();
  ASSERT_EQ(whrngevalinit(&c.t.fid, 1, 1, &c.var, c.vals, &rt), 0);
  char srow[kRowLen];
  // Character columns are filled up with blanks, so the rest of the row must not stay zero or
  // undefined.
  memset(srow, ' ', sizeof srow);
  memcpy(srow + 8, "abc", 3);
  int32_t match = -1;
  EXPECT_EQ(whrngeval(rt, 0, 0, srow, &match), 0);
  // 'abc' becomes 'ABC', which is below 'M'. Without the function it would not match, since
  // lower-case letters sort after upper-case ones in ASCII.
  EXPECT_EQ(match, 1);
  memcpy(srow + 8, "xyz", 3);
  EXPECT_EQ(whrngeval(rt, 0, 0, srow, &match), 0);
  EXPECT_EQ(match, 0);
  EXPECT_EQ(whrngevalterm(rt), 0);
}

}  // namespace whrng_test
