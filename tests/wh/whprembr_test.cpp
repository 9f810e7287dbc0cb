// Verdicts of WHERE clauses for the members of a cluster partitioned by
// value, from the members' ranges: always false, always true or potential,
// the default (last) member judged over the gaps between the others.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dacl.h"
#include "darc.h"
#include "datbl.h"
#include "whtable.h"

namespace whprembr_test {

using namespace whtest;

constexpr int32_t kFalse = WH_ALWAYS_FALSE, kTrue = WH_ALWAYS_TRUE, kMaybe = WH_POTENTIAL_TRUE;

// The last argument is the column number. The test for another column uses y with number 3, which
// is no range variable here.
WhNode X() { return WhName("x", 8, 1); }
WhNode Cmp(int code, WhNode a, WhNode b) { return WhOp(code, {std::move(a), std::move(b)}); }
WhNode And(WhNode a, WhNode b) { return WhOp(SQL_LAND, {std::move(a), std::move(b)}); }

// A cluster over x: the members' clauses (the last member has none), its
// ranges built the way the cluster builds them, and a getinfo that
// answers from them.
struct Cluster {
  FakeTable t;
  // One range variable, so vals has one row per member and bufs one 8-byte number for each end of
  // a range. The rows point into bufs, so a copied Cluster would still point at the buffers of the
  // first. No more than six member clauses fit, the default member needing no row.
  DA_RANGEVAR var{};
  DA_RANGEVALS vals[6]{};
  char bufs[6][2][8]{};
  std::vector<std::string> texts;
  int32_t nmbrs = 0;
  bool ranged = true;
  // GetInfo is installed as a plain function pointer and gets no Cluster, so it finds the one to
  // answer for here. The constructor sets it and the destructor clears it, so keep just one
  // Cluster alive at a time.
  static inline Cluster* cur = nullptr;

  explicit Cluster(const std::vector<WhNode>& members) {
    cur = this;
    t.fid.head.mt.getinfo = GetInfo;
    // The extra one is the default member. It has no clause, and its number is the highest: two
    // clauses give members 0 and 1 and the default member 2.
    nmbrs = (int32_t)members.size() + 1;
    for (int m = 0; m < 6; m++)
      for (int k = 0; k < 2; k++) vals[m].range[k].val = bufs[m][k];
    // The definition clause serves to name the range variable x. The bounds come from the members'
    // own clauses, so the 0 here does not limit them.
    std::string def = WhEncode(Cmp(SQL_CLT, X(), WhNum(0)));
    int32_t n = 0;
    DA_RANGEVAR* v = nullptr;
    EXPECT_EQ(whrngvars(&t.fid, def.data(), (int64_t)def.size(), &n, &v), 0);
    // The variable is copied out because the array goes back to the heap on the next line, while
    // whrngmbrinit and GetInfo need it for the life of the Cluster.
    if (v) var = v[0];
    free(v);
    wh_whmbrrange_t* b = nullptr;
    EXPECT_EQ(whrngmbrinit(&t.fid, 1, &var, vals, &b), 0);
    for (size_t m = 0; m < members.size(); m++) {
      std::string c = WhEncode(members[m]);
      char* text = nullptr;
      EXPECT_EQ(whrngmbr(b, c.data(), (int64_t)c.size(), (int32_t)m, &text), 0);
      // A member without text still gets an entry, so that the index into texts stays the member
      // number.
      texts.push_back(text ? text : "");
      free(text);
    }
    EXPECT_EQ(whrngmbrterm(b), 0);
  }
  ~Cluster() { cur = nullptr; }

  // Stands in for the table's information call. The kind decides which type the where pointer has:
  // a count for the first two, an address for the next two, a DA_WHTEXTINFO for the clause text.
  static hs_int32_t GetInfo(DA_FID*, int32_t kind, void* where) {
    Cluster* c = cur;
    switch (kind) {
      case DA_INFONRANGE:
        *static_cast<int32_t*>(where) = c->ranged ? 1 : 0;
        return 0;
      case DA_INFONMEM:
        *static_cast<int32_t*>(where) = c->nmbrs;
        return 0;
      case DA_INFORANGES:
        *static_cast<void**>(where) = &c->var;
        return 0;
      case DA_INFORANGEVAL:
        *static_cast<void**>(where) = c->vals;
        return 0;
      case CD_INFO_WHTEXT: {
        DA_WHTEXTINFO* wi = static_cast<DA_WHTEXTINFO*>(where);
        if (wi->memnum < 0 || wi->memnum >= c->nmbrs) return DA_RC_INVALID;
        // The default member passes the range check above but has no entry in texts, so its text
        // is null, not an empty string.
        wi->whtextp = wi->memnum < (int32_t)c->texts.size() ? c->texts[(size_t)wi->memnum].data()
                                                           : nullptr;
        return 0;
      }
      default:
        return DA_RC_INVALID;
    }
  }

  // The answer for every member.
  std::vector<int32_t> Verdicts(const WhNode& clause, FILE* trace = nullptr) {
    std::string c = WhEncode(clause);
    // A cluster has at least one member, so a count left unset fails the comparison below.
    int32_t n = -1;
    wh_whprembr_t* h = nullptr;
    EXPECT_EQ(whprembrinit(&t.fid, c.data(), (int64_t)c.size(), &n, &h), 0);
    EXPECT_EQ(n, nmbrs);
    std::vector<int32_t> out;
    for (int32_t m = 0; m < nmbrs; m++) {
      int32_t a = -1;
      EXPECT_EQ(whprembreval(h, trace, m, &a), 0) << m;
      out.push_back(a);
    }
    EXPECT_EQ(whprembrterm(h), 0);
    return out;
  }
};

using V = std::vector<int32_t>;

class WhPreMbr : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test calls the range code
  // without its global setup.
  void SetUp() override { ASSERT_EQ(whgblinit(), 0); }
};

TEST_F(WhPreMbr, ContiguousMembersAndTheDefault) {
  // 0: x < 10, 1: 10 <= x < 20, 2: the rest (x >= 20).
  Cluster c({Cmp(SQL_CLT, X(), WhNum(10)),
             And(Cmp(SQL_CGE, X(), WhNum(10)), Cmp(SQL_CLT, X(), WhNum(20)))});
  struct Case {
    const char* what;
    WhNode clause;
    // One verdict per member in member order, the default last. For x <= 10, member 0 lies wholly
    // below 10 and is true, member 1 holds 10 but also larger values and is potential, and the
    // default starts at 20 and is false. For x > 19, member 1 is potential because 19.5 also
    // belongs to it.
    V want;
  } cases[] = {
      {"x = 5", Cmp(SQL_CEQ, X(), WhNum(5)), {kMaybe, kFalse, kFalse}},
      {"x >= 20", Cmp(SQL_CGE, X(), WhNum(20)), {kFalse, kFalse, kTrue}},
      {"x < 10", Cmp(SQL_CLT, X(), WhNum(10)), {kTrue, kFalse, kFalse}},
      {"x <= 10", Cmp(SQL_CLE, X(), WhNum(10)), {kTrue, kMaybe, kFalse}},
      {"x > 19", Cmp(SQL_CGT, X(), WhNum(19)), {kFalse, kMaybe, kTrue}},
      {"x ne 5", Cmp(SQL_CNE, X(), WhNum(5)), {kMaybe, kTrue, kTrue}},
      {"x in (3, 15)", WhOp(SQL_IN, {X(), WhOp(SQL_SET, {WhNum(3), WhNum(15)})}),
       {kMaybe, kMaybe, kFalse}},
      {"x not in (3, 15)", WhOp(SQL_NIN, {X(), WhOp(SQL_SET, {WhNum(3), WhNum(15)})}),
       {kMaybe, kMaybe, kTrue}},
      {"x in (0 thru 30)", WhOp(SQL_IN, {X(), WhOp(SQL_SET, {WhOp(SQL_RANB, {WhNum(0), WhNum(30)})})}),
       {kMaybe, kTrue, kMaybe}},
      {"x = 5 or x >= 20",
       WhOp(SQL_LOR, {Cmp(SQL_CEQ, X(), WhNum(5)), Cmp(SQL_CGE, X(), WhNum(20))}),
       {kMaybe, kFalse, kTrue}},
      {"x >= 10 and x < 20",
       And(Cmp(SQL_CGE, X(), WhNum(10)), Cmp(SQL_CLT, X(), WhNum(20))), {kFalse, kTrue, kFalse}},
      // Shapes the ranges cannot decide: potential everywhere.
      {"another column", Cmp(SQL_CEQ, WhName("y", 8, 3), WhNum(5)), {kMaybe, kMaybe, kMaybe}},
      {"literal first", Cmp(SQL_CGT, WhNum(5), X()), {kMaybe, kMaybe, kMaybe}},
      {"a character literal", Cmp(SQL_CEQ, X(), WhText("5")), {kMaybe, kMaybe, kMaybe}},
  };
  for (const Case& k : cases) EXPECT_EQ(c.Verdicts(k.clause), k.want) << k.what;
}

TEST_F(WhPreMbr, SingleValueMember) {
  // Both bounds of member 0 are 7, so an equality can be always true for it. In a wider range the
  // same clause could be no more than potential.
  Cluster c({Cmp(SQL_CEQ, X(), WhNum(7))});
  EXPECT_EQ(c.Verdicts(Cmp(SQL_CEQ, X(), WhNum(7)))[0], kTrue);
  EXPECT_EQ(c.Verdicts(Cmp(SQL_CNE, X(), WhNum(7)))[0], kFalse);
  // The default member holds everything but 7.
  EXPECT_EQ(c.Verdicts(Cmp(SQL_CNE, X(), WhNum(7)))[1], kTrue);
  EXPECT_EQ(c.Verdicts(Cmp(SQL_CEQ, X(), WhNum(7)))[1], kFalse);
}

TEST_F(WhPreMbr, DefaultMemberHoldingOnlyTheValueBetween) {
  // x < 10 and x > 10: 10 belongs to neither, so to the default member.
  Cluster c({Cmp(SQL_CLT, X(), WhNum(10)), Cmp(SQL_CGT, X(), WhNum(10))});
  // The default member's gap is the single point 10. The expected answer there is potential, not
  // always true, while both open ranges stop short of 10 and are ruled out.
  EXPECT_EQ(c.Verdicts(Cmp(SQL_CEQ, X(), WhNum(10))), (V{kFalse, kFalse, kMaybe}));
  EXPECT_EQ(c.Verdicts(Cmp(SQL_CEQ, X(), WhNum(11))), (V{kFalse, kMaybe, kFalse}));
}

TEST_F(WhPreMbr, GapsOfMembersOutOfOrder) {
  // Member 0 above member 1, with gaps below, between and above them.
  Cluster c({And(Cmp(SQL_CGE, X(), WhNum(20)), Cmp(SQL_CLT, X(), WhNum(30))),
             And(Cmp(SQL_CGE, X(), WhNum(0)), Cmp(SQL_CLT, X(), WhNum(10)))});
  // The mask keeps bits 0x2, 0x4 and 0x8. Only 0x8 may be set, since the range order runs from
  // member 1 to member 0, against the member numbers.
  EXPECT_EQ(c.var.flags & 0xEu, 0x8u);
  EXPECT_EQ(c.Verdicts(Cmp(SQL_CEQ, X(), WhNum(15)))[2], kMaybe);
  EXPECT_EQ(c.Verdicts(Cmp(SQL_CGE, X(), WhNum(10)))[2], kMaybe);  // the gap below 0 says no
  EXPECT_EQ(c.Verdicts(Cmp(SQL_CEQ, X(), WhNum(25)))[2], kFalse);
  // The clause spells out the three gaps: below 0, from 10 up to 20, and from 30 on. Always true
  // needs each gap to be covered, so dropping one of the terms would turn the answer into
  // potential.
  EXPECT_EQ(c.Verdicts(WhOp(SQL_LOR, {Cmp(SQL_CLT, X(), WhNum(0)),
                                      WhOp(SQL_LOR, {And(Cmp(SQL_CGE, X(), WhNum(10)),
                                                         Cmp(SQL_CLT, X(), WhNum(20))),
                                                     Cmp(SQL_CGE, X(), WhNum(30))})}))[2],
            kTrue);
}

TEST_F(WhPreMbr, NoRangeVariablesNoHandle) {
  Cluster c({Cmp(SQL_CLT, X(), WhNum(10))});
  c.ranged = false;
  std::string w = WhEncode(Cmp(SQL_CEQ, X(), WhNum(1)));
  int32_t n = -1;
  // The handle starts as a non-null pointer that is not a real handle, so the null check below
  // proves that whprembrinit wrote to it. It is not used before that.
  wh_whprembr_t* h = reinterpret_cast<wh_whprembr_t*>(&c);
  EXPECT_EQ(whprembrinit(&c.t.fid, w.data(), (int64_t)w.size(), &n, &h), 0);
  EXPECT_EQ(h, nullptr);
  int32_t a = 77;
  // A null handle is accepted and the answer is left as it was, here 77. A caller has to put its
  // own default in the answer before the call.
  EXPECT_EQ(whprembreval(nullptr, nullptr, 0, &a), 0);
  EXPECT_EQ(a, 77);
  EXPECT_EQ(whprembrinit(&c.t.fid, nullptr, 0, &n, &h), WH_RC_ARGS);
  EXPECT_EQ(whprembrterm(nullptr), 0);
}

TEST_F(WhPreMbr, BadMemberNumbers) {
  Cluster c({Cmp(SQL_CLT, X(), WhNum(10))});
  std::string w = WhEncode(Cmp(SQL_CEQ, X(), WhNum(1)));
  int32_t n = 0;
  wh_whprembr_t* h = nullptr;
  ASSERT_EQ(whprembrinit(&c.t.fid, w.data(), (int64_t)w.size(), &n, &h), 0);
  int32_t a = 0;
  EXPECT_EQ(whprembreval(h, nullptr, -1, &a), WH_RC_ARGS);
  // One clause plus the default gives members 0 and 1, so 2 is the first number past the end.
  EXPECT_EQ(whprembreval(h, nullptr, 2, &a), WH_RC_ARGS);
  EXPECT_EQ(whprembrterm(h), 0);
}

TEST_F(WhPreMbr, TraceNamesTheRangeAndTheAnswer) {
  Cluster c({Cmp(SQL_CLT, X(), WhNum(10))});
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  c.Verdicts(Cmp(SQL_CEQ, X(), WhNum(5)), f);
  // A stream that was written must be repositioned before it is read, and this also moves back to
  // the start of the trace.
  rewind(f);
  std::string got;
  char buf[256];
  while (fgets(buf, sizeof buf, f)) got += buf;
  fclose(f);
  // The expected text uses what whrngmbr returned for member 0, so the test does not depend on how
  // the clause is spelled. The default member has no text and is listed under a fixed name.
  EXPECT_EQ(got, "\nwhprembreval of range: " + c.texts[0] +
                     "\nwhprembreval returns: WH_POTENTIAL_TRUE\n"
                     "\nwhprembreval of range: Default Range\n"
                     "whprembreval returns: WH_ALWAYS_FALSE\n");
}

}  // namespace whprembr_test
