// The grouped-select requests over a real open table, each handler called
// with its request (and the column frames that follow it) on a socket
// pair: the grouping context a request leaves on the table and its reply,
// the refusals of malformed bodies and frames (an earlier context stays),
// and the message request with and without a running sender.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "../sda/opentest.h"
#include "qvmeth.h"
#include "qvtbl.h"
#include "qvtest.h"
#include "qvyoekit.h"
#include "testkit.h"
#include "tkwire.h"
#include "whgs.h"

namespace qvgrpsel_test {

using opentest::Defs;
using qvtest::Result;

std::string BE32(int32_t v) {
  std::string s;
  testkit::PutBE32(&s, v);
  return s;
}
std::string Host32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// One select column as its frame carries it.
struct Col {
  std::string func;
  int32_t nvar0, off, len, ntype;
  int32_t fmtlen = 0;
  int32_t framelen = 84;
};

std::string Frame(const Col& c) {
  std::string b = (c.func + std::string(8, ' ')).substr(0, 8);
  b += BE32(c.nvar0) + BE32(0) + BE32(c.off) + BE32(c.len) + BE32(c.ntype);
  b += std::string(32, ' ') + BE32(c.fmtlen) + BE32(0) + BE32(0);
  b.resize((size_t)(c.framelen > 12 ? c.framelen - 12 : 0), ' ');
  return Host32(80) + Host32(c.framelen) + "    " + b;
}

// The body of request 79 and the frames after it.
struct Grp {
  int32_t openid = 0;
  std::vector<Col> cols;
  int32_t projlen = 16;
  int32_t ngroupby = 0;
  std::vector<int32_t> groupby;  // host order, as the client sends it
  int32_t flags = 0;
  int32_t grplen = -1;  // -1: the list's own length
  std::string hav;
  bool cut = false;  // the body ends after grpvar0l
};

class GroupedSelect : public qvyoekit::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    if (HasFatalFailure()) return;
    g_->maxwhthreads = 2;
    yhe_ = qvyoekit::NewLib(g_, dir_.path());
    Defs d({{"A", DA_NSNUM, 8}, {"B", DA_NSCHAR, 8}});
    std::string buf;
    for (int i = 1; i <= 10; ++i) {
      double v = i;
      buf.append(reinterpret_cast<const char*>(&v), 8);
      buf += "row     ";
    }
    ASSERT_NO_FATAL_FAILURE(qvyoekit::MakeTable(yhe_->lib, "T", d, 64, buf, 10));
    yoe_ = qvyoekit::NewTable(yhe_, "T", "T", false);
    yoe_->dp.wirblksize = 4096;
  }

  Result Send(const Grp& g) {
    std::string body = BE32(g.openid ? g.openid : yoe_->objid) + BE32((int32_t)g.cols.size()) +
                       BE32(g.projlen) + BE32((int32_t)g.cols.size()) + BE32(g.projlen) + BE32(g.ngroupby) +
                       BE32(0) + BE32(g.flags);
    std::string list;
    for (int32_t v : g.groupby) list += Host32(v);
    body += BE32(g.grplen >= 0 ? g.grplen : (int32_t)list.size()) + list;
    if (!g.cut) body += BE32(0) + BE32((int32_t)g.hav.size()) + g.hav;
    std::string frames;
    for (const Col& c : g.cols) frames += Frame(c);
    return qvtest::CallHandler(g_, qvoegrp, 79, body, frames);
  }
  // COUNT and SUM(A): 16 bytes a result.
  static std::vector<Col> Summary() { return {{"COUNT", 0, 0, 8, 1}, {"SUM", 1, 8, 8, 1}}; }
  static int32_t Block(const Result& r) {
    EXPECT_EQ(r.rc, 0) << r.err;
    const testkit::Reply& p = r.one();
    EXPECT_EQ(p.hdr.id, 91);
    EXPECT_EQ(p.hdr.len, 24);
    EXPECT_EQ(p.hdr.rcode, 0);
    EXPECT_EQ(p.hdr.rclass, 0);
    return p.body.size() == 4 ? testkit::GetBE32(p.body, 0) : -1;
  }
  Result Message() { return qvtest::CallHandler(g_, qvoesgs, 81, BE32(yoe_->objid)); }

  testkit::TempDir dir_;
  QV_YOEHDL* yoe_ = nullptr;
};

TEST_F(GroupedSelect, ColumnsSetUpTheContextAndNoColumnsEndIt) {
  // No columns without grouped selection: block 0, nothing changes.
  EXPECT_EQ(Block(Send(Grp{})), 0);
  EXPECT_EQ(yoe_->grpctx, nullptr);

  Grp g;
  g.cols = Summary();
  EXPECT_EQ(Block(Send(g)), 256);
  QV_GRPCTX* gp = yoe_->grpctx;
  ASSERT_NE(gp, nullptr);
  EXPECT_EQ(gp->flags, 0);
  EXPECT_EQ(gp->reclen, 16);
  EXPECT_EQ(gp->blkfac, 256);
  EXPECT_EQ(gp->blksize, 4096);
  ASSERT_NE(gp->gsh, nullptr);
  int32_t ncols = 0, nproj = 0;
  EXPECT_EQ(whgsinfocols(gp->gsh, &ncols, &nproj), 0);
  EXPECT_EQ(nproj, 2);

  // A second description replaces the first in the same context; a result
  // longer than the wire block goes one to a block.
  yoe_->dp.wirblksize = 8;
  WHGS_HANDLE* first = gp->gsh;
  g.cols = {{"SUM", 1, 0, 8, 1}, {"MAX", 1, 8, 8, 1}, {"MIN", 1, 16, 8, 1}};
  g.projlen = 24;
  EXPECT_EQ(Block(Send(g)), 1);
  ASSERT_EQ(yoe_->grpctx, gp);
  EXPECT_NE(gp->gsh, first);
  EXPECT_EQ(gp->blkfac, 1);
  EXPECT_EQ(gp->blksize, 24);
  EXPECT_EQ(gp->reclen, 24);

  EXPECT_EQ(Block(Send(Grp{})), 0);
  EXPECT_EQ(yoe_->grpctx, nullptr);
}

TEST_F(GroupedSelect, GroupByListIsHandedOnAsReceived) {
  Grp g;
  g.cols = {{"", 2, 0, 8, 2}, {"COUNT", 0, 8, 8, 1}};
  g.ngroupby = 1;
  g.groupby = {2};
  EXPECT_EQ(Block(Send(g)), 256);
  ASSERT_NE(yoe_->grpctx, nullptr);
  EXPECT_EQ(yoe_->grpctx->gsh->ngrpby, 1);
}

// Malformed requests are refused and leave the earlier grouped selection
// as it was; the frames that follow are read all the same.
TEST_F(GroupedSelect, MalformedRequestsKeepTheEarlierContext) {
  Grp good;
  good.cols = Summary();
  ASSERT_EQ(Block(Send(good)), 256);
  QV_GRPCTX* gp = yoe_->grpctx;
  WHGS_HANDLE* gsh = gp->gsh;

  struct Case {
    const char* what;
    Grp g;
    int32_t rc;
  };
  std::vector<Case> cases;
  {
    Grp g = good;
    g.cols[1].framelen = 100;  // longer than the first
    cases.push_back({"long frame", g, (int32_t)0x80000220});
  }
  {
    Grp g = good;
    g.cols[0].framelen = 40;
    cases.push_back({"short frame", g, (int32_t)0x80000220});
  }
  {
    Grp g = good;
    g.cols[0].framelen = INT32_MIN;  // the body's length would overflow
    cases.push_back({"frame length below its header", g, (int32_t)0x80000220});
  }
  {
    Grp g = good;
    g.cols[1].fmtlen = 33;
    cases.push_back({"fmtlen above 32", g, (int32_t)0x80000220});
  }
  {
    Grp g = good;
    g.grplen = 4000;
    cases.push_back({"grpvar0l beyond the body", g, (int32_t)0x80000344});
  }
  {
    Grp g = good;
    g.cut = true;
    cases.push_back({"ordvar0l missing", g, (int32_t)0x80000344});
  }
  {
    Grp g = good;
    g.hav = "0006";
    g.cut = false;
    cases.push_back({"havlen beyond the body", g, (int32_t)0x80000344});
  }
  {
    Grp g = good;
    g.ngroupby = 2;
    g.groupby = {2};
    cases.push_back({"fewer GROUP BY numbers than counted", g, (int32_t)0x80000220});
  }
  {
    Grp g = good;
    g.openid = 4711;
    cases.push_back({"unknown id", g, (int32_t)0x8000032c});
  }
  {
    Grp g = good;
    g.cols[1].func = "SUM";
    g.cols[1].nvar0 = 2;  // a character column
    cases.push_back({"refused by the aggregation", g, (int32_t)0x80000601});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result r;
    if (std::string(c.what) == "havlen beyond the body") {
      // havlen says 8 bytes, 4 follow.
      std::string body = BE32(yoe_->objid) + BE32(2) + BE32(16) + BE32(2) + BE32(16) + BE32(0) + BE32(0) +
                         BE32(0) + BE32(0) + BE32(0) + BE32(8) + "0006";
      r = qvtest::CallHandler(g_, qvoegrp, 79, body, Frame(good.cols[0]) + Frame(good.cols[1]));
    } else {
      r = Send(c.g);
    }
    EXPECT_EQ(r.rc, c.rc) << r.err;
    EXPECT_TRUE(r.replies.empty());
    EXPECT_EQ(yoe_->grpctx, gp);
    EXPECT_EQ(gp->gsh, gsh);
    EXPECT_EQ(gp->blkfac, 256);
    if (c.rc == (int32_t)0x80000601) {
      EXPECT_FALSE(r.err.empty());
    }
  }
  // Too many columns to be a select list: refused before any frame.
  Grp many = good;
  many.cols.clear();
  std::string body = BE32(yoe_->objid) + BE32(WHGS_MAXCOLS + 1) + std::string(24, '\0') + BE32(0) + BE32(0) + BE32(0);
  EXPECT_EQ(qvtest::CallHandler(g_, qvoegrp, 79, body).rc, (int32_t)0x80000220);
  EXPECT_EQ(gp->gsh, gsh);
}

// The HAVING clause is text from the wire: the flag that would make the
// aggregation take its bytes for an operator tree is not passed on.
TEST_F(GroupedSelect, HavingBytesAreNeverAnOperatorTree) {
  Grp g;
  g.cols = Summary();
  g.flags = GS_MF_HAVING | GS_MF_HAVTREE;
  g.hav = std::string("\x41\x41\x41\x41\x41\x41\x41\x41", 8);
  Result r = Send(g);
  // Refused as a malformed clause or taken as text; either way no crash.
  if (r.rc == 0) {
    ASSERT_NE(yoe_->grpctx, nullptr);
  } else {
    EXPECT_EQ(yoe_->grpctx, nullptr);
  }
}

// Data that needs transcoding on a table opened without transcoding ends
// grouped selection.
TEST_F(GroupedSelect, UntranscodedDataEndsGroupedSelection) {
  Grp g;
  g.cols = Summary();
  ASSERT_EQ(Block(Send(g)), 256);
  yoe_->flags |= 0x1000000;
  yoe_->fid->tpsummary = 1;
  Result r = Send(g);
  EXPECT_EQ(r.rc, (int32_t)0x8000038f);
  EXPECT_EQ(yoe_->grpctx, nullptr);
  yoe_->fid->tpsummary = 0;
}

TEST_F(GroupedSelect, MessageRequestReturnsTheAggregationsText) {
  Result r = Message();
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.one().hdr.id, 92);
  EXPECT_EQ(r.one().hdr.len, 24);
  EXPECT_EQ(r.one().body, BE32(0));

  Grp g;
  g.cols = Summary();
  ASSERT_EQ(Block(Send(g)), 256);
  yoe_->grpctx->gsh->flags.fetch_or(WHGS_F_METASCAN);
  r = Message();
  ASSERT_EQ(r.rc, 0);
  const testkit::Reply& p = r.one();
  EXPECT_EQ(p.hdr.id, 92);
  ASSERT_GE(p.body.size(), 4u);
  int32_t len = testkit::GetBE32(p.body, 0);
  EXPECT_EQ(p.hdr.len, 24 + len);
  EXPECT_EQ((size_t)len + 4, p.body.size());
  EXPECT_NE(p.body.find("RYXO_NOTE: Metascan used to resolve this query."), std::string::npos);
}

// A sender that ends only when the table is interrupted.
std::atomic<bool> gStopped{false};
void* Sender(void* arg) {
  QV_YOEHDL* y = static_cast<QV_YOEHDL*>(arg);
  for (int i = 0; i < 2000000 && !__atomic_load_n(&y->dp.interrupt, __ATOMIC_SEQ_CST); ++i) usleep(5);
  gStopped = __atomic_load_n(&y->dp.interrupt, __ATOMIC_SEQ_CST) != 0;
  return nullptr;
}

TEST_F(GroupedSelect, MessageRequestInterruptsTheSenderFirst) {
  Grp g;
  g.cols = Summary();
  ASSERT_EQ(Block(Send(g)), 256);
  gStopped = false;
  ASSERT_EQ(pthread_create(&yoe_->dp.dpthr, nullptr, Sender, yoe_), 0);
  yoe_->dp.dptid = 1;
  Result r = Message();
  EXPECT_TRUE(gStopped);
  EXPECT_EQ(yoe_->dp.dptid, 0);
  EXPECT_EQ(yoe_->dp.interrupt, 0);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.one().hdr.id, 92);
}

}  // namespace qvgrpsel_test
