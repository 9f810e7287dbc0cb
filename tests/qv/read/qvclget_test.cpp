// BY reads of real cluster tables through the get engine, the data
// connection one end of a socket pair read as the client: members stored
// sorted by the BY columns merged without a sort (both directions, ties by
// cluster row number), a member that breaks its claimed order, a read that
// touches one member, WHERE verdicts that leave one or all members, the
// method choice, and the checks that drop member ranges that do not pay
// off (BYRANGEPENALTY).
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../sda/opentest.h"
#include "dacl.h"
#include "dacur.h"
#include "tkwhere.h"
#include "qvcols.h"
#include "qvget.h"
#include "qvtbl.h"
#include "qvtest.h"
#include "qvyoekit.h"
#include "testkit.h"
#include "wh.h"

namespace qvclget_test {

using opentest::Defs;
using qvtest::WireRow;

constexpr int32_t kRowLen = 16;  // A numeric 8, C character 8

// A stored row: A = a, C = the tag.
std::string Row(double a, const std::string& tag) {
  std::string r(kRowLen, ' ');
  memcpy(&r[0], &a, 8);
  memcpy(&r[8], tag.data(), std::min<size_t>(tag.size(), 8));
  return r;
}

// A member table: its name, the A values in storage order, and the sort
// order it claims (0: none; 1 ascending by A, -1 descending).
struct Member {
  std::string name;
  std::vector<double> a;
  int32_t sortedby = 1;
};

// A member range handle whose release is counted.
struct FakeRanges {
  BY_RMH pub;
  int freed = 0;
};
int32_t NoNext(BY_RMH*, int32_t* m, int32_t* f) {
  *m = -1;
  *f = 0;
  return 0;
}
void CountFree(BY_RMH* h) { reinterpret_cast<FakeRanges*>(h)->freed++; }

// Runs a range check over fake ranges of the table's BY context: whether
// it kept them (a dropped handle released exactly once).
bool Kept(QV_YOEHDL* y, int32_t (*check)(QV_YOEHDL*, QV_BYCTX*), int32_t matchflags, int32_t nbymatch) {
  FakeRanges fr;
  fr.pub.mt.range_next = NoNext;
  fr.pub.mt.range_free = CountFree;
  fr.pub.matchflags = matchflags;
  fr.pub.nbymatch = nbymatch;
  y->byctx->byrmh = &fr.pub;
  EXPECT_EQ(check(y, y->byctx), 0);
  const bool kept = y->byctx->byrmh != nullptr;
  EXPECT_EQ(fr.freed, kept ? 0 : 1);
  y->byctx->byrmh = nullptr;
  return kept;
}

class ClusterBy : public qvyoekit::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    if (HasFatalFailure()) return;
    yhe_ = qvyoekit::NewLib(g_, dir_.path());
    qvsyncclose_ms = 2000;
    QVDRECORD = 0;
  }
  void TearDown() override {
    client_.Close();
    QVDRECORD = 1;
    LibraryTest::TearDown();
    qvsyncclose_ms = QV_SYNCCLOSE_MS;
  }

  void Table(const Member& m) {
    Defs d({{"A", DA_NSNUM, 8}, {"C", DA_NSCHAR, 8}});
    DA_OPNSTR r = metatest::Request(m.name.c_str(), DA_OMOUTPUT);
    r.idxsegsize = 1024;
    DA_FID* f = nullptr;
    DA_LIB* lp = yhe_->lib;
    ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    std::string buf;
    for (size_t i = 0; i < m.a.size(); ++i) buf += Row(m.a[i], m.name + std::to_string(i));
    if (!m.a.empty()) {
      ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &buf[0], (int32_t)buf.size(), (int32_t)m.a.size()));
    }
    if (m.sortedby != 0) {
      DA_SORTINFO si;
      memset(&si, 0, sizeof si);
      memset(si.collate, ' ', sizeof si.collate);
      si.nvars = 1;
      si.nvar0[0] = m.sortedby;
      ASSERT_EQ(f->head.mt.setsortinfo(f, &si), 0);
    }
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  // Member-list cluster `name` of the member tables, in this order.
  void Cluster(const std::string& name, const std::vector<Member>& members) {
    std::vector<DA_CLUMEM> mem(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
      ASSERT_NO_FATAL_FAILURE(Table(members[i]));
      U_SNAME n = qvyoekit::Name(members[i].name.c_str());
      ASSERT_EQ(dacluopen(yhe_->lib, &n, &mem[i]), 0) << members[i].name;
    }
    DA_OPNSTR r = metatest::Request(name.c_str(), DA_OMOUTPUT);
    r.flags = DA_OF_CLUSTER | CD_OF_LIST;
    r.gennum_max = 8;
    DA_FID* f = nullptr;
    ASSERT_EQ(daccreate(yhe_->lib, &r, mem.data(), (int32_t)mem.size(), &f), 0);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
    for (DA_CLUMEM& m : mem) EXPECT_EQ(dacluclose(&m), 0);
  }
  // The rows of the members as the cluster numbers them.
  static std::vector<WireRow> Numbered(const std::vector<Member>& members) {
    std::vector<WireRow> v;
    int64_t obs = 0;
    for (const Member& m : members)
      for (size_t i = 0; i < m.a.size(); ++i) v.push_back(WireRow{++obs, Row(m.a[i], m.name + std::to_string(i))});
    return v;
  }
  // Those rows in BY order of A (descending when `down`), equal values in
  // cluster row order.
  static std::vector<WireRow> ByA(std::vector<WireRow> v, bool down = false) {
    auto a = [](const WireRow& r) {
      double d;
      memcpy(&d, r.data.data(), 8);
      return d;
    };
    std::stable_sort(v.begin(), v.end(), [&](const WireRow& x, const WireRow& y) {
      return down ? a(x) > a(y) : a(x) < a(y);
    });
    return v;
  }

  // An input open with four rows per wire block, ordered by `by`, with a
  // fresh data connection.
  QV_YOEHDL* Open(const std::string& name, int32_t by = 1) {
    QV_YOEHDL* y = qvyoekit::NewTable(yhe_, name.c_str(), name.c_str(), false);
    y->dp.netpsize = 4 * kRowLen;
    qvwirbf(y);
    y->wh.whthreads = 4;
    Connect(y);
    EXPECT_EQ(qvyoeordby(y, 1, &by), 0);
    return y;
  }
  void Connect(QV_YOEHDL* y) {
    client_.Close();
    testkit::Socket server;
    EXPECT_TRUE(testkit::SocketPair(&server, &client_));
    y->dp.dpcon = server.release();
  }
  // Member verdicts of a WHERE: each context TRUE, FALSE or undecided (0),
  // as a WHERE set leaves them.
  void Verdicts(QV_YOEHDL* y, const std::vector<int32_t>& flags) {
    ASSERT_EQ(qvmakewhc(y), 0);
    ASSERT_EQ(y->wh.numwhc, (int32_t)flags.size());
    y->wh.whflags = WH_EVAL2;
    y->wh.whnumtrue = y->wh.whnumfalse = 0;
    for (size_t i = 0; i < flags.size(); ++i) {
      y->wh.whctx[i].whflags = flags[i] ? flags[i] : WH_EVAL2;
      if (flags[i] == WH_TRUE) y->wh.whnumtrue++;
      if (flags[i] == WH_FALSE) y->wh.whnumfalse++;
    }
  }
  std::vector<WireRow> Stream() {
    std::vector<WireRow> rows;
    EXPECT_TRUE(qvtest::ReadStream(client_, kRowLen, true, &rows));
    return rows;
  }
  int32_t End(QV_YOEHDL* y) {
    client_.Close();
    qvcleardp(y, 0);
    return y->dp.dprc;
  }

  testkit::TempDir dir_;
  testkit::Socket client_;
};

const std::vector<Member> kUp = {{"M1", {1, 4, 7, 10}}, {"M2", {2, 5, 7}}, {"M3", {0, 3, 6, 9, 12}}};
const std::vector<Member> kDown = {{"D1", {9, 5, 5, 1}, -1}, {"D2", {8, 6, 2}, -1}};

TEST_F(ClusterBy, SortedMembersAreMergedInByOrder) {
  ASSERT_NO_FATAL_FAILURE(Cluster("UP", kUp));
  ASSERT_NO_FATAL_FAILURE(Cluster("DOWN", kDown));
  struct Case {
    const char* cluster;
    int32_t by;
    std::vector<WireRow> rows;
  };
  for (const Case& c : {Case{"UP", 1, ByA(Numbered(kUp))}, Case{"DOWN", -1, ByA(Numbered(kDown), true)}}) {
    SCOPED_TRACE(c.cluster);
    QV_YOEHDL* y = Open(c.cluster, c.by);
    ASSERT_EQ(qvgetstart(y, 0, 0), 0);
    EXPECT_EQ(y->dp.dpmeth, qvclbyget);
    EXPECT_TRUE(y->flags & QV_YOE_CLBYMERGE);
    EXPECT_EQ(Stream(), c.rows);
    EXPECT_EQ(End(y), 0);
    // The member readers went with the read.
    EXPECT_EQ(y->byctx->sr_head, nullptr);
    EXPECT_FALSE(y->byctx->clusteredby);
    // A second read over the same BY order merges again.
    Connect(y);
    ASSERT_EQ(qvgetstart(y, 0, 0), 0);
    EXPECT_EQ(y->dp.dpmeth, qvclbyget);
    EXPECT_EQ(Stream(), c.rows);
    EXPECT_EQ(End(y), 0);
  }
}

// The client's stop of an earlier acknowledged read does not end the next
// one: the merge's delivery block is shared and does not clear it itself.
TEST_F(ClusterBy, AnAcknowledgedMergeIgnoresAnEarlierStop) {
  ASSERT_NO_FATAL_FAILURE(Cluster("UP", kUp));
  QV_YOEHDL* y = Open("UP");
  y->rd.syncerr = QV_RC_SYNCSTOP;
  ASSERT_EQ(qvgetstart(y, 0, QV_GMSG_ACK), 0);
  EXPECT_EQ(y->dp.dpmeth, qvclbyget);
  std::vector<WireRow> rows;
  EXPECT_TRUE(qvtest::ReadStream(client_, kRowLen, true, &rows, true));
  EXPECT_EQ(rows, ByA(Numbered(kUp)));
  EXPECT_EQ(End(y), 0);
}

TEST_F(ClusterBy, AMemberOutOfItsClaimedOrderEndsTheRead) {
  const std::vector<Member> bad = {{"B1", {1, 2, 3}}, {"B2", {4, 9, 5, 10}}};
  ASSERT_NO_FATAL_FAILURE(Cluster("BAD", bad));
  QV_YOEHDL* y = Open("BAD");
  ASSERT_EQ(qvgetstart(y, 0, 0), 0);
  EXPECT_EQ(y->dp.dpmeth, qvclbyget);
  // Whatever rows came first, the read ends without the end-of-data mark.
  std::vector<WireRow> rows;
  EXPECT_FALSE(qvtest::ReadStream(client_, kRowLen, true, &rows));
  EXPECT_EQ(End(y), QV_RC_NOTORDERED);
  EXPECT_EQ(y->byctx->sr_head, nullptr);
}

// With a keep list the merged rows are the kept columns (C before A here);
// a BY column that is not kept ends the read before any row is sent.
TEST_F(ClusterBy, TheMergeSendsTheKeptColumns) {
  ASSERT_NO_FATAL_FAILURE(Cluster("UP", kUp));
  auto keep = [](QV_YOEHDL* y, const std::vector<std::pair<int32_t, int32_t>>& cols) {
    std::string v;
    for (auto [npos, nvar0] : cols) {
      v.append(reinterpret_cast<const char*>(&npos), 4);
      v.append(reinterpret_cast<const char*>(&nvar0), 4);
    }
    ASSERT_EQ(qvyoekeep(y, (int32_t)cols.size(), reinterpret_cast<const unsigned char*>(v.data())), 0);
  };
  QV_YOEHDL* y = Open("UP");
  ASSERT_NO_FATAL_FAILURE(keep(y, {{0, 2}, {8, 1}}));
  ASSERT_EQ(qvgetstart(y, 0, 0), 0);
  EXPECT_EQ(y->dp.dpmeth, qvclbyget);
  std::vector<WireRow> want = ByA(Numbered(kUp));
  for (WireRow& r : want) r.data = r.data.substr(8) + r.data.substr(0, 8);
  EXPECT_EQ(Stream(), want);
  EXPECT_EQ(End(y), 0);

  y = Open("UP");
  ASSERT_NO_FATAL_FAILURE(keep(y, {{0, 2}}));
  ASSERT_EQ(qvgetstart(y, 0, 0), 0);
  EXPECT_EQ(y->dp.dpmeth, qvclbyget);
  std::string got;
  EXPECT_FALSE(client_.ReadExact(1, &got, 5000));
  EXPECT_EQ(End(y), (int32_t)0x80000216);
}

// A read whose rows lie in one member reads it row by row, with the
// cluster's row numbers and no merge.
TEST_F(ClusterBy, ARowRangeInsideOneMemberIsReadRowByRow) {
  ASSERT_NO_FATAL_FAILURE(Cluster("UP", kUp));
  const std::vector<WireRow> all = Numbered(kUp);
  struct Case {
    int64_t first, last;
  };
  for (const Case& c : {Case{1, 3}, Case{5, 7}, Case{9, 11}}) {
    SCOPED_TRACE(c.first);
    QV_YOEHDL* y = Open("UP");
    y->rd.firstobs = c.first;
    y->rd.lastobs = c.last;
    ASSERT_EQ(qvgetstart(y, 0, 0), 0);
    EXPECT_EQ(y->dp.dpmeth, qvclbyget);
    EXPECT_EQ(Stream(), std::vector<WireRow>(all.begin() + (c.first - 1), all.begin() + c.last));
    EXPECT_EQ(End(y), 0);
  }
}

// The member verdicts of a WHERE decide the read: one member TRUE is read
// alone, all TRUE are merged, one undecided member leaves the evaluating
// read (only chosen here: the verdicts are made up, no clause is planned).
TEST_F(ClusterBy, WhereVerdictsChooseTheRead) {
  ASSERT_NO_FATAL_FAILURE(Cluster("UP", kUp));
  const std::vector<WireRow> all = Numbered(kUp);
  std::vector<WireRow> firstlast(all.begin(), all.begin() + 4);
  firstlast.insert(firstlast.end(), all.begin() + 7, all.end());
  struct Case {
    const char* what;
    std::vector<int32_t> verdicts;
    void (*meth)(QV_YOEHDL*);
    std::vector<WireRow> rows;
    bool read;
  };
  const std::vector<Case> cases = {
      {"second member only", {WH_FALSE, WH_TRUE, WH_FALSE}, qvclbyget, {all.begin() + 4, all.begin() + 7}, true},
      {"every member", {WH_TRUE, WH_TRUE, WH_TRUE}, qvclbyget, ByA(all), true},
      {"first and last member", {WH_TRUE, WH_FALSE, WH_TRUE}, qvclbyget, ByA(firstlast), true},
      {"one member undecided", {WH_TRUE, 0, WH_FALSE}, qvswpev, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QV_YOEHDL* y = Open("UP");
    ASSERT_NO_FATAL_FAILURE(Verdicts(y, c.verdicts));
    ASSERT_EQ(qvgetstart(y, 0, 0), 0);
    EXPECT_EQ(y->dp.dpmeth, c.meth);
    if (c.read) {
      EXPECT_EQ(Stream(), c.rows);
      EXPECT_EQ(End(y), 0);
    } else {
      End(y);
    }
  }
}

// Members not all sorted by the BY columns: the sort-based read, in BY
// order all the same.
TEST_F(ClusterBy, UnsortedOrDifferentlySortedMembersAreNotMerged) {
  const std::vector<Member> mix = {{"X1", {1, 2}}, {"X2", {4, 3}, 0}};
  const std::vector<Member> dir = {{"Y1", {1, 2}}, {"Y2", {4, 3}, -1}};
  ASSERT_NO_FATAL_FAILURE(Cluster("MIX", mix));
  ASSERT_NO_FATAL_FAILURE(Cluster("DIR", dir));
  for (const auto& [cl, members] : {std::pair{"MIX", mix}, std::pair{"DIR", dir}}) {
    SCOPED_TRACE(cl);
    QV_YOEHDL* y = Open(cl);
    ASSERT_EQ(qvgetstart(y, 0, QV_GMSG_NOBYIX), 0);
    EXPECT_EQ(y->dp.dpmeth, qvswpev);
    EXPECT_FALSE(y->flags & QV_YOE_CLBYMERGE);
    EXPECT_EQ(Stream(), ByA(Numbered(members)));
    EXPECT_EQ(End(y), 0);
  }
}

// The checks that drop member ranges, over a fake range handle: the
// BYRANGEPENALTY weighing with a WHERE (three members of one segment each,
// four threads), and the partition count without one.
TEST_F(ClusterBy, MemberRangesAreDroppedWhenTheyDoNotPayOff) {
  ASSERT_NO_FATAL_FAILURE(Cluster("UP", kUp));
  struct Case {
    const char* what;
    int32_t penalty;
    int32_t matchflags, nbymatch;
    bool decided;
    bool kept;
  };
  const std::vector<Case> eval = {
      {"penalty 25: one unit of three", 25, 0, 1, false, false},
      {"penalty 70", 70, 0, 1, false, true},
      {"penalty above 100", -1, 0, 1, false, false},
      {"above 100, every member decided", -1, 0, 1, true, true},
      {"above 100, discrete members ordering every BY column", -1, 0x1, 1, false, true},
      {"above 100, every BY column but not discrete", -1, 0, 1, false, false},
      {"a last member without a place", 100, 0x2, 1, true, false},
  };
  for (const Case& c : eval) {
    SCOPED_TRACE(c.what);
    QV_YOEHDL* y = Open("UP");
    ASSERT_NO_FATAL_FAILURE(Verdicts(y, c.decided ? std::vector<int32_t>{WH_TRUE, WH_TRUE, WH_FALSE}
                                                  : std::vector<int32_t>{WH_EVAL1, WH_EVAL1, WH_EVAL1}));
    y->gcb->byrangepenalty = c.penalty;
    EXPECT_EQ(Kept(y, CheckRangeEval, c.matchflags, c.nbymatch), c.kept);
  }
  g_->byrangepenalty = 25;

  // The cluster has no partition factor: one data partition.
  const int32_t nparts = 1;
  struct ByCase {
    const char* what;
    int32_t matchflags, nbymatch, threads;
    bool kept;
  };
  for (const ByCase& c : std::vector<ByCase>{{"a last member without a place", 0x3, 1, 1, false},
                                             {"every BY column ordered", 0, 1, nparts + 5, true},
                                             {"discrete members", 0x1, 0, nparts + 5, true},
                                             {"fewer partitions than threads", 0, 0, nparts + 1, false},
                                             {"as many partitions as threads", 0, 0, nparts, true}}) {
    SCOPED_TRACE(c.what);
    QV_YOEHDL* y = Open("UP");
    y->wh.whthreads = c.threads;
    EXPECT_EQ(Kept(y, CheckRangeBy, c.matchflags, c.nbymatch), c.kept);
  }
}

// Clusters partitioned by value over the numeric X (and Y beside it): one
// member per range clause and a last member for the rest (empty here).
class ValueClusterBy : public ClusterBy {
 protected:
  static testkit::WhNode X() { return testkit::WhName("X", 8, 1); }
  static testkit::WhNode Cmp(int code, testkit::WhNode a, double v) {
    return testkit::WhOp(code, {std::move(a), testkit::WhNum(v)});
  }
  // Cluster VP: below 10 and 10 to 20.
  void Ranges(const std::vector<double>& xs) {
    Make({Cmp(SQL_CLT, X(), 10), testkit::WhOp(SQL_LAND, {Cmp(SQL_CGE, X(), 10), Cmp(SQL_CLT, X(), 20)})}, xs);
  }
  // The rows (X, Y = the position in xs), routed to the members.
  void Make(const std::vector<testkit::WhNode>& clauses, const std::vector<double>& xs) {
    std::vector<std::string> texts;
    for (const testkit::WhNode& n : clauses) {
      std::string c = testkit::WhEncode(n);
      int32_t len = (int32_t)c.size();
      texts.push_back(std::string((const char*)&len, 4) + c);
    }
    DA_LIB* lp = yhe_->lib;
    DA_OPNSTR r = metatest::Request("VP", DA_OMOUTPUT);
    r.flags = DA_OF_CLUSTER;
    r.gennum_max = (int32_t)texts.size();
    r.rangesize = (int32_t)texts.size();
    r.idxsegsize = 64;
    DA_FID* f = nullptr;
    ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0);
    Defs d({{"X", DA_NSNUM, 8}, {"Y", DA_NSNUM, 8}});
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    std::vector<char*> ptrs;
    for (std::string& t : texts) ptrs.push_back(t.data());
    ASSERT_EQ(f->head.mt.setrange(f, (int32_t)ptrs.size(), ptrs.data()), 0);
    std::vector<double> rows;
    for (size_t i = 0; i < xs.size(); ++i) {
      rows.push_back(xs[i]);
      rows.push_back((double)i);
    }
    DA_IOCB* c = nullptr;
    ASSERT_EQ(f->head.mt.getiocb(f, DA_IOBYOBS | DA_IOSEQ, &c), 0);
    DA_IOB iob{(char*)rows.data(), nullptr, (int32_t)xs.size(), -1};
    EXPECT_EQ(c->mt.setbuf(c, &iob, f->xoehdr->ioreclen * (int32_t)xs.size()), 0);
    EXPECT_EQ(c->mt.dawritev(c, 1), 0);
    EXPECT_EQ(c->mt.freeiocb(c), 0);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  // The stored rows as the cluster numbers them: the rows of xs that
  // `in` routes to each member, member after member.
  static std::vector<WireRow> Numbered(const std::vector<double>& xs, const std::vector<bool (*)(double)>& in) {
    std::vector<WireRow> v;
    for (auto member : in)
      for (size_t i = 0; i < xs.size(); ++i) {
        if (!member(xs[i])) continue;
        std::string r(kRowLen, ' ');
        double y = (double)i;
        memcpy(&r[0], &xs[i], 8);
        memcpy(&r[8], &y, 8);
        v.push_back(WireRow{(int64_t)v.size() + 1, r});
      }
    return v;
  }
  // Every member's WHERE undecided (EVAL1) or all TRUE, as made up
  // verdicts for the choice.
  void AllVerdicts(QV_YOEHDL* y, int32_t flags) {
    ASSERT_EQ(qvmakewhc(y), 0);
    y->wh.whflags = WH_EVAL1;
    y->wh.whnumtrue = y->wh.whnumfalse = 0;
    for (int32_t i = 0; i < y->wh.numwhc; ++i) {
      y->wh.whctx[i].whflags = flags;
      if (flags == WH_TRUE) y->wh.whnumtrue++;
    }
  }
};

bool Below10(double x) { return x < 10; }
bool From10(double x) { return x >= 10 && x < 20; }
bool Is1(double x) { return x == 1; }
bool Is2(double x) { return x == 2; }

// The member ranges of BY X: kept without a WHERE (they order the whole BY
// list); with an undecided WHERE kept or dropped by BYRANGEPENALTY, a
// setting above 100 (-1) dropping them unless every member is decided.
// Only the choice is pinned: the verdicts are made up, no clause planned.
TEST_F(ValueClusterBy, MemberRangesFollowThePenalty) {
  ASSERT_NO_FATAL_FAILURE(Ranges({1, 12, 5, 15}));
  struct Case {
    const char* what;
    bool where;
    int32_t verdict;
    int32_t penalty;
    void (*meth)(QV_YOEHDL*);
  };
  for (const Case& c : std::vector<Case>{{"no WHERE", false, 0, 25, qvswpbv},
                                         {"undecided, penalty 100", true, WH_EVAL1, 100, qvswpbv},
                                         {"undecided, penalty above 100", true, WH_EVAL1, -1, qvswpev},
                                         {"all TRUE, penalty above 100", true, WH_TRUE, -1, qvswpbv}}) {
    SCOPED_TRACE(c.what);
    QV_YOEHDL* y = Open("VP");
    y->wh.whthreads = 2;
    if (c.where) {
      ASSERT_NO_FATAL_FAILURE(AllVerdicts(y, c.verdict));
    }
    g_->byrangepenalty = c.penalty;
    ASSERT_EQ(qvgetstart(y, 0, 0), 0);
    EXPECT_EQ(y->dp.dpmeth, c.meth);
    EXPECT_EQ(y->byctx->byrmh != nullptr, c.meth == qvswpbv);
    End(y);
  }
  g_->byrangepenalty = 25;
}

// Members of disjoint ranges, several segments each, read one after
// another in range order, each sorted by two threads: BY order in both
// directions.
TEST_F(ValueClusterBy, DisjointMembersComeInByOrder) {
  std::vector<double> xs;
  for (int i = 0; i < 400; ++i) xs.push_back((double)((i * 37) % 400) / 20.0);
  ASSERT_NO_FATAL_FAILURE(Ranges(xs));
  const std::vector<WireRow> stored = Numbered(xs, {Below10, From10});
  for (int32_t by : {1, -1}) {
    SCOPED_TRACE(by);
    QV_YOEHDL* y = Open("VP", by);
    y->wh.whthreads = 2;
    ASSERT_EQ(qvgetstart(y, 0, QV_GMSG_NOBYIX), 0);
    EXPECT_EQ(y->dp.dpmeth, qvswpbv);
    EXPECT_EQ(Stream(), ByA(stored, by < 0));
    EXPECT_EQ(End(y), 0);
  }
}

// Members of one value each need no sort: one thread reads each, its rows
// in storage order.
TEST_F(ValueClusterBy, DiscreteMembersAreSentInStorageOrder) {
  const std::vector<double> xs = {2, 1, 2, 1, 1, 2};
  ASSERT_NO_FATAL_FAILURE(Make({Cmp(SQL_CEQ, X(), 1), Cmp(SQL_CEQ, X(), 2)}, xs));
  QV_YOEHDL* y = Open("VP");
  y->wh.whthreads = 4;
  ASSERT_EQ(qvgetstart(y, 0, 0), 0);
  EXPECT_EQ(y->dp.dpmeth, qvswpbv);
  EXPECT_EQ(Stream(), Numbered(xs, {Is1, Is2}));
  EXPECT_EQ(End(y), 0);
}

}  // namespace qvclget_test
