// BY order over the members of a real cluster partitioned by value: the
// member order in both directions, the placement of the default member,
// discrete members, ranges with a gap, and BY lists that give no order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../sda/opentest.h"
#include "by.h"
#include "dacl.h"
#include "dacur.h"
#include "datbl.h"
#include "tkstorage.h"
#include "tkwhere.h"
#include "wh.h"

namespace byrange_test {

using testkit::WhEncode;
using testkit::WhName;
using testkit::WhNode;
using testkit::WhNum;
using testkit::WhOp;

WhNode X() { return WhName("X", 8, 1); }
WhNode Cmp(int code, WhNode a, WhNode b) { return WhOp(code, {std::move(a), std::move(b)}); }
WhNode And(WhNode a, WhNode b) { return WhOp(SQL_LAND, {std::move(a), std::move(b)}); }

// A member clause: its length (4 bytes, host order), then the clause.
std::string RangeText(const WhNode& n) {
  std::string c = WhEncode(n);
  int32_t len = (int32_t)c.size();
  return std::string((const char*)&len, 4) + c;
}

struct Order {
  std::vector<int32_t> members, flags;
  int32_t matchflags = -1;
  bool handle = false;
};

class ByRange : public testkit::StorageEnv {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testkit::StartHostNls());
    StorageEnv::SetUp();
    ASSERT_EQ(whgblinit(), 0);
    lib_ = std::make_unique<metatest::Lib>();
  }
  void TearDown() override {
    if (fid_) {
      EXPECT_EQ(fid_->head.mt.closefid(fid_), 0);
    }
    lib_.reset();
    StorageEnv::TearDown();
  }
  // A cluster over X (numeric) and Y (numeric) with one member per clause
  // and a default member; the X values routed into them.
  void Cluster(const std::vector<WhNode>& clauses, const std::vector<double>& xs) {
    DA_LIB* lp = &lib_->lib->pub;
    DA_OPNSTR r = metatest::Request("C", DA_OMOUTPUT);
    r.flags = DA_OF_CLUSTER;
    r.gennum_max = (int32_t)clauses.size();
    r.rangesize = (int32_t)clauses.size();
    r.idxsegsize = 64;
    DA_FID* f = nullptr;
    ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0);
    opentest::Defs d({{"X", DA_NSNUM, 8}, {"Y", DA_NSNUM, 8}});
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    std::vector<std::string> texts;
    for (const WhNode& c : clauses) texts.push_back(RangeText(c));
    std::vector<char*> ptrs;
    for (std::string& t : texts) ptrs.push_back(t.data());
    ASSERT_EQ(f->head.mt.setrange(f, (int32_t)ptrs.size(), ptrs.data()), 0);
    if (!xs.empty()) {
      std::vector<double> rows;
      for (double x : xs) {
        rows.push_back(x);
        rows.push_back(0);
      }
      DA_IOCB* c = nullptr;
      ASSERT_EQ(f->head.mt.getiocb(f, DA_IOBYOBS | DA_IOSEQ, &c), 0);
      DA_IOB iob{(char*)rows.data(), nullptr, (int32_t)xs.size(), -1};
      EXPECT_EQ(c->mt.setbuf(c, &iob, f->xoehdr->ioreclen * (int32_t)xs.size()), 0);
      EXPECT_EQ(c->mt.dawritev(c, 1), 0);
      EXPECT_EQ(c->mt.freeiocb(c), 0);
    }
    ASSERT_EQ(f->head.mt.closefid(f), 0);
    r = metatest::Request("C", DA_OMINPUT);
    ASSERT_EQ(lp->mt.openfid(lp, &r, &fid_), 0);
  }
  Order Check(std::vector<int32_t> by) {
    Order o;
    BY_RMH* h = nullptr;
    EXPECT_EQ(by_range_check(nullptr, fid_, (int32_t)by.size(), by.data(), &h), 0);
    if (!h) return o;
    o.handle = true;
    o.matchflags = h->matchflags;
    for (int i = 0; i < 10; i++) {
      int32_t m = -2, fl = -1;
      EXPECT_EQ(h->mt.range_next(h, &m, &fl), 0);
      if (m < 0) break;
      o.members.push_back(m);
      o.flags.push_back(fl);
    }
    h->mt.range_free(h);
    return o;
  }

  std::unique_ptr<metatest::Lib> lib_;
  DA_FID* fid_ = nullptr;
};

TEST_F(ByRange, MembersInRangeOrderWithTheDefaultMemberPlaced) {
  Cluster({Cmp(SQL_CLT, X(), WhNum(10)), And(Cmp(SQL_CGE, X(), WhNum(10)), Cmp(SQL_CLT, X(), WhNum(20)))},
          {1, 12, 25, 30});
  Order o = Check({1});
  ASSERT_TRUE(o.handle);
  EXPECT_EQ(o.members, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(o.matchflags, 0);  // placed: the default member holds x >= 20
  o = Check({-1});
  ASSERT_TRUE(o.handle);
  EXPECT_EQ(o.members, (std::vector<int32_t>{2, 1, 0}));
  EXPECT_EQ(o.flags, (std::vector<int32_t>{0, 0, 0}));
  // Y is no range variable; X Y walks no further than X, so Y is never
  // walked and no order is given; mixed directions neither.
  EXPECT_FALSE(Check({2}).handle);
  EXPECT_FALSE(Check({1, 2}).handle);
}

TEST_F(ByRange, DiscreteMembers) {
  Cluster({Cmp(SQL_CEQ, X(), WhNum(1)), Cmp(SQL_CEQ, X(), WhNum(2)), Cmp(SQL_CEQ, X(), WhNum(3))}, {3, 1, 2, 2});
  Order o = Check({1});
  ASSERT_TRUE(o.handle);
  EXPECT_EQ(o.matchflags, BY_RM_DISCRETE);
  EXPECT_EQ(o.members, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(o.flags, (std::vector<int32_t>{1, 1, 1}));
  o = Check({-1});
  EXPECT_EQ(o.members, (std::vector<int32_t>{2, 1, 0}));
}

TEST_F(ByRange, AGapLeavesTheDefaultMemberUnplaced) {
  Cluster({Cmp(SQL_CLT, X(), WhNum(10)), Cmp(SQL_CGE, X(), WhNum(20))}, {1, 15, 25});
  Order o = Check({1});
  ASSERT_TRUE(o.handle);
  EXPECT_EQ(o.matchflags & BY_RM_UNPLACED, BY_RM_UNPLACED);
  EXPECT_EQ(o.members, (std::vector<int32_t>{0, 1}));  // the default member is not handed out
}

TEST_F(ByRange, APlainTableGivesNoOrder) {
  opentest::Defs d({{"X", DA_NSNUM, 8}});
  opentest::Make(*lib_, "P", d);
  DA_OPNSTR r = metatest::Request("P", DA_OMINPUT);
  ASSERT_EQ(opentest::Open(*lib_, &r, &fid_), 0);
  EXPECT_FALSE(Check({1}).handle);
}

}  // namespace byrange_test
