// The WHERE-set request (23, reply 25) over real tables: a plain table and
// a cluster partitioned by value, the reply's bytes, the planning text,
// the exclusion list, the planner's input flags, the contexts of a read,
// and the refusals (lengths past the body, an unknown open id).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../sda/opentest.h"
#include "dacl.h"
#include "dacur.h"
#include "datbl.h"
#include "hsnls.h"
#include "qvlib.h"
#include "qvmeth.h"
#include "qvtbl.h"
#include "qvtest.h"
#include "qvyoekit.h"
#include "testkit.h"
#include "tkwhere.h"
#include "tkwire.h"
#include "wh.h"

namespace qvwhere_test {

using opentest::Defs;
using testkit::WhEncode;
using testkit::WhName;
using testkit::WhNode;
using testkit::WhNum;
using testkit::WhOp;
using testkit::WhText;

WhNode X() { return WhName("X", 8, 1); }
WhNode Cmp(int code, WhNode a, WhNode b) { return WhOp(code, {std::move(a), std::move(b)}); }
WhNode And(WhNode a, WhNode b) { return WhOp(SQL_LAND, {std::move(a), std::move(b)}); }
WhNode Or(WhNode a, WhNode b) { return WhOp(SQL_LOR, {std::move(a), std::move(b)}); }

// Writes the values of the one numeric column after the table's last row.
void Append(DA_FID* f, std::vector<double> v) {
  if (v.empty()) return;
  DA_IOCB* c = nullptr;
  ASSERT_EQ(f->head.mt.getiocb(f, DA_IOBYOBS | DA_IOSEQ, &c), 0);
  DA_IOB iob{(char*)v.data(), nullptr, (int32_t)v.size(), -1};
  EXPECT_EQ(c->mt.setbuf(c, &iob, f->xoehdr->ioreclen * (int32_t)v.size()), 0);
  EXPECT_EQ(c->mt.dawritev(c, 1), 0);
  EXPECT_EQ(c->mt.freeiocb(c), 0);
}

// A member clause of a cluster: its length in 4 bytes (host order), then
// the clause.
std::string RangeText(const WhNode& n) {
  std::string c = WhEncode(n);
  int32_t len = (int32_t)c.size();
  return std::string((const char*)&len, 4) + c;
}

struct Answer {
  int32_t rc = 0;
  int32_t len = 0;
  int32_t msglen = -1, all = -1, treel = -1;
  std::string tree;
};

// A connection with a library of its own, and open tables on it.
class WhereSet : public qvyoekit::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(whgblinit(), 0);
    g_->maxwhthreads = 4;
    g_->shmoptr = opts_.get();
    yhe_ = qvyoekit::NewLib(g_, dir_.path());
  }

  // A table of one numeric column X with the values; segsize rows per
  // index segment.
  void MakeTable(const char* name, const std::vector<double>& vals, int64_t segsize = 32) {
    DA_LIB* lp = yhe_->lib;
    DA_OPNSTR r = metatest::Request(name, DA_OMOUTPUT);
    r.idxsegsize = segsize;
    DA_FID* f = nullptr;
    ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0);
    Defs d({{"X", DA_NSNUM, 8}});
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    Append(f, vals);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  // A cluster partitioned by value over X: members X < 10, 10 <= X < 20 and
  // the rest, with the values routed into them.
  void MakeCluster(const char* name, const std::vector<double>& vals) {
    DA_LIB* lp = yhe_->lib;
    DA_OPNSTR r = metatest::Request(name, DA_OMOUTPUT);
    r.flags = DA_OF_CLUSTER;
    r.gennum_max = 2;
    r.rangesize = 2;
    r.idxsegsize = 64;
    DA_FID* f = nullptr;
    ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0);
    Defs d({{"X", DA_NSNUM, 8}});
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    std::string a = RangeText(Cmp(SQL_CLT, X(), WhNum(10)));
    std::string b = RangeText(And(Cmp(SQL_CGE, X(), WhNum(10)), Cmp(SQL_CLT, X(), WhNum(20))));
    char* texts[2] = {a.data(), b.data()};
    ASSERT_EQ(f->head.mt.setrange(f, 2, texts), 0);
    Append(f, vals);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  // The table opened for input as the connection's open table.
  QV_YOEHDL* Open(const char* name) {
    QV_YOEHDL* y = qvyoekit::NewTable(yhe_, name, name, false);
    y->wh.whthreads = 4;
    return y;
  }

  // Sends a framed body through the handler and reads reply 25 when it
  // answers.
  Answer Send(const std::string& body) {
    testkit::Socket a, b;
    EXPECT_TRUE(testkit::SocketPair(&a, &b));
    EXPECT_TRUE(b.Write(body));
    int saved = g_->cs_zul;
    g_->cs_zul = a.fd();
    DS_HDR_METHOD hdr = {23, (int32_t)(12 + body.size()), {' ', ' ', ' ', ' '}};
    QV_METPB pb = {g_, &hdr, 0, 0, nullptr};
    qvoewse(&pb);
    g_->cs_zul = saved;
    Answer ans;
    ans.rc = pb.rc;
    if (pb.rc != 0) {
      // A failing handler sends nothing: the dispatcher answers.
      char c;
      EXPECT_EQ(recv(b.fd(), &c, 1, MSG_DONTWAIT), -1);
      return ans;
    }
    testkit::Reply r;
    EXPECT_TRUE(testkit::ReadReply(b, &r));
    EXPECT_EQ(r.hdr.id, 25);
    EXPECT_EQ(r.hdr.type, "RPLY");
    EXPECT_EQ(r.hdr.rcode, 0);
    EXPECT_EQ(r.hdr.rclass, 0);
    EXPECT_EQ((size_t)r.hdr.len, 20 + r.body.size());
    ans.len = r.hdr.len;
    if (r.body.size() >= 12) {
      ans.msglen = testkit::GetBE32(r.body, 0);
      ans.all = testkit::GetBE32(r.body, 4);
      ans.treel = testkit::GetBE32(r.body, 8);
      ans.tree = r.body.substr(12);
    }
    return ans;
  }
  // The body of a request: open id, the clause with its length, the names.
  static std::string Body(int32_t id, const std::string& where, const std::string& names = "") {
    std::string body;
    testkit::PutBE32(&body, id);
    testkit::PutBE32(&body, (int32_t)where.size());
    body += where;
    testkit::PutBE32(&body, (int32_t)names.size());
    return body + names;
  }
  Answer Set(QV_YOEHDL* y, const WhNode& clause, const std::string& names = "") {
    return Send(Body(y->objid, WhEncode(clause), names));
  }

  qvtest::OptBlock opts_{true, {}};
  testkit::TempDir dir_;
};

TEST_F(WhereSet, PlainTablePlannedThenCleared) {
  MakeTable("T", {1, 2, 3, 4, 5, 6, 7, 8});
  QV_YOEHDL* y = Open("T");
  y->ixctx = static_cast<QV_IXCTX*>(calloc(1, sizeof(QV_IXCTX)));
  Answer a = Set(y, Cmp(SQL_CGT, X(), WhNum(5)));
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.len, 32);
  EXPECT_EQ(a.msglen, 0);
  EXPECT_EQ(a.all, 1);  // the server applies the whole clause
  EXPECT_EQ(a.treel, 0);
  EXPECT_EQ(y->ixctx, nullptr);  // the keyed read is dropped
  ASSERT_NE(y->wh.whctx, nullptr);
  EXPECT_EQ(y->wh.numwhc, 1);
  EXPECT_EQ(y->wh.whctx[0].mfid, y->fid);
  EXPECT_NE(y->wh.whctx[0].whh, nullptr);
  EXPECT_EQ(y->wh.whctx[0].whflags & (WH_EVAL2 | WH_ALL), WH_EVAL2 | WH_ALL);
  EXPECT_EQ(y->wh.whflags & (WH_NONE | WH_ALL), WH_ALL);
  // Set again: replanned in place.
  ASSERT_EQ(Set(y, Cmp(SQL_CLT, X(), WhNum(3))).all, 1);
  EXPECT_EQ(y->wh.numwhc, 1);
  // len 0 takes the WHERE away.
  a = Send(Body(y->objid, ""));
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.all, 0);
  EXPECT_EQ(a.treel, 0);
  EXPECT_EQ(y->wh.whctx, nullptr);
  EXPECT_EQ(y->wh.numwhc, 0);
  EXPECT_EQ(y->wh.whflags, 0);
}

TEST_F(WhereSet, EmptyTableIsFalseAndKeepsItsContext) {
  MakeTable("E", {});
  QV_YOEHDL* y = Open("E");
  Answer a = Set(y, Cmp(SQL_CGT, X(), WhNum(5)));
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.all, 3);
  ASSERT_NE(y->wh.whctx, nullptr);
  EXPECT_EQ(y->wh.whflags, WH_FALSE);
  EXPECT_EQ(y->wh.whnumfalse, 1);
  EXPECT_EQ(y->wh.whctx[0].whh, nullptr);
  EXPECT_EQ((uint32_t)y->wh.whctx[0].whflags, 0x80004000u | WH_FALSE);
}

TEST_F(WhereSet, ClusterMembersSettledByTheirRanges) {
  MakeCluster("C", {5, 15, 25, 12, 3});
  QV_YOEHDL* y = Open("C");
  ASSERT_NE(y->fid->cdfhdr, nullptr);
  auto flags = [&](int m) { return (uint32_t)y->wh.whctx[m].whflags; };
  // x >= 20: members 0 and 1 hold no such row, the default member only such.
  Answer a = Set(y, Cmp(SQL_CGE, X(), WhNum(20)));
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(y->wh.numwhc, 3);
  EXPECT_NE(y->wh.whprevh, nullptr);
  EXPECT_EQ(flags(0), 0x80004000u | WH_FALSE);
  EXPECT_EQ(flags(1), 0x80004000u | WH_FALSE);
  EXPECT_EQ(flags(2), 0x80004000u | WH_TRUE);
  EXPECT_EQ(y->wh.whnumtrue, 1);
  EXPECT_EQ(y->wh.whnumfalse, 2);
  for (int m = 0; m < 3; m++) EXPECT_EQ(y->wh.whctx[m].whh, nullptr) << m;
  EXPECT_EQ(a.all, 1);
  // x = 5: member 0 is planned, the others are false.
  a = Set(y, Cmp(SQL_CEQ, X(), WhNum(5)));
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.all, 1);
  EXPECT_NE(y->wh.whctx[0].whh, nullptr);
  EXPECT_EQ(flags(0) & WH_EVAL2, (uint32_t)WH_EVAL2);
  EXPECT_EQ(flags(1), 0x80004000u | WH_FALSE);
  // Every member true.
  a = Set(y, Or(Cmp(SQL_CLT, X(), WhNum(10)), Cmp(SQL_CGE, X(), WhNum(10))));
  EXPECT_EQ(a.all, 2);
  EXPECT_EQ(y->wh.whflags, WH_TRUE);
  // Every member false.
  a = Set(y, And(Cmp(SQL_CGE, X(), WhNum(10)), Cmp(SQL_CLT, X(), WhNum(10))));
  EXPECT_EQ(a.all, 3);
  EXPECT_EQ(y->wh.whflags, WH_FALSE);
}

TEST_F(WhereSet, PlanningTextFromTheWhereLog) {
  MakeCluster("C", {5, 15, 25});
  QV_YOEHDL* y = Open("C");
  y->wh.whoflags = 0x2;
  Answer a = Set(y, Cmp(SQL_CEQ, X(), WhNum(5)));
  ASSERT_EQ(a.rc, 0);
  ASSERT_NE(g_->whereLog, nullptr);
  fflush(g_->whereLog);
  long size = ftell(g_->whereLog);
  ASSERT_GT(size, 0);
  EXPECT_EQ(a.treel, size + 1);
  EXPECT_EQ(a.len, 32 + a.treel);
  ASSERT_EQ(a.tree.size(), (size_t)a.treel);
  EXPECT_EQ(a.tree.back(), '\0');
  std::string log(a.tree.data(), a.tree.size() - 1);
  EXPECT_NE(log.find("whprembreval of range: Default Range\n"), std::string::npos) << log;
  EXPECT_NE(log.find("whprembreval returns: WH_ALWAYS_FALSE\n"), std::string::npos) << log;
  EXPECT_NE(log.find("whinit"), std::string::npos) << log;
  // A second set starts the log afresh.
  a = Set(y, Cmp(SQL_CEQ, X(), WhNum(15)));
  fflush(g_->whereLog);
  EXPECT_EQ(a.treel, ftell(g_->whereLog) + 1);
  EXPECT_EQ(std::string(a.tree.data()).find("X=5"), std::string::npos);
  // Without 0x2 no text.
  y->wh.whoflags = 0;
  EXPECT_EQ(Set(y, Cmp(SQL_CEQ, X(), WhNum(15))).treel, 0);
}

TEST_F(WhereSet, ClauseNothingOfWhichTheServerCanApply) {
  MakeTable("T", {1, 2, 3});
  QV_YOEHDL* y = Open("T");
  // A call that binds to no function is pruned: the client applies it.
  WhNode fn;
  fn.code = SQL_FNAM;
  fn.name = "NOSUCHFN";
  WhNode f = WhOp(SQL_FLST, {std::move(fn), X()});
  Answer a = Set(y, Cmp(SQL_CGT, std::move(f), WhNum(1)));
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.all, 0);
  EXPECT_EQ(y->wh.whctx, nullptr);
  EXPECT_EQ(y->wh.whflags, 0);
}

TEST_F(WhereSet, ExcludedIndexNames) {
  U_SNAME* v = nullptr;
  int32_t n = -1;
  std::string names = "IDX1" + std::string(28, ' ') + "PARTIAL!";  // 40 bytes
  ASSERT_EQ(MakeExclude(names.data(), 40, &v, &n), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(v[0].len, 4);
  EXPECT_EQ(std::string(v[0].name, 4), "IDX1");
  free(v);
  ASSERT_EQ(MakeExclude(names.data(), 31, &v, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(v, nullptr);
  // Through the request: planned, the list gone with the planning.
  MakeTable("T", {1, 2, 3});
  QV_YOEHDL* y = Open("T");
  Answer a = Set(y, Cmp(SQL_CGT, X(), WhNum(1)), names);
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.all, 1);
  EXPECT_EQ(y->wh.whctx[0].xixnames, nullptr);
  EXPECT_EQ(y->wh.whctx[0].nxixnames, 0);
}

TEST_F(WhereSet, PlannerInputFlags) {
  MakeTable("T", {1});
  MakeTable("S", {1}, 33);
  QV_YOEHDL* t = Open("T");
  QV_YOEHDL* s = Open("S");
  qvtest::OptBlock costing(true, {"WHERECOSTING=YES"});
  qvtest::OptBlock nocost(true, {"WHERECOSTING=NO"});
  struct Case {
    const char* what;
    QV_YOEHDL* y;
    int flags, whoflags, opnmode, audit;
    bool cost;
    int32_t want;
  } cases[] = {
      {"nothing", t, 0, 0, 0x1, 0, false, 0},
      {"noindex", t, 0x10, 0, 0x1, 0, false, WH_IF_NOINDEX},
      {"segments not whole words", s, 0, 0, 0x1, 0, false, WH_IF_NOINDEX},
      {"caller bit", t, 0, 0x4, 0x1, 0, false, WH_IF_CALLER},
      {"counts", t, 0, 0x1, 0x1, 0, true, WH_IF_EVAL34},
      {"costing", t, 0, 0, 0x1, 0, true, WH_IF_COST},
      {"no costing for this open", t, 0, 0, 0x1000001, 0, true, 0},
      {"audit text", t, 0, 0, 0x1, 1, false, WH_IF_TEXT},
  };
  for (const Case& c : cases) {
    c.y->flags = c.flags;
    c.y->wh.whoflags = c.whoflags;
    c.y->opnmode = c.opnmode;
    g_->whereaudit = c.audit;
    g_->audfd = c.audit ? 99 : 0;
    g_->shmoptr = c.cost ? costing.get() : nocost.get();
    EXPECT_EQ(qvwhiflags(c.y), c.want) << c.what;
  }
  g_->whereaudit = 0;
  g_->audfd = 0;
  g_->shmoptr = opts_.get();
  t->opnmode = s->opnmode = 0x1;
}

TEST_F(WhereSet, LengthsPastTheBodyAreRefused) {
  MakeTable("T", {1, 2, 3});
  QV_YOEHDL* y = Open("T");
  QV_GRPCTX grp{};
  y->grpctx = &grp;
  std::string w = WhEncode(Cmp(SQL_CGT, X(), WhNum(1)));
  ASSERT_EQ(Set(y, Cmp(SQL_CGT, X(), WhNum(2))).rc, 0);
  ASSERT_NE(y->wh.whctx, nullptr);
  EXPECT_EQ(grp.flags & 1, 0);
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"len past the body", [&] {
         std::string b = Body(y->objid, w);
         b[7] = (char)(b[7] + 5);
         return b;
       }()},
      {"negative len", [&] {
         std::string b;
         testkit::PutBE32(&b, y->objid);
         testkit::PutBE32(&b, -8);
         testkit::PutBE32(&b, 0);
         return b;
       }()},
      {"indxlen past the body", Body(y->objid, w).substr(0, 12 + w.size() - 4) + [] {
         std::string b;
         testkit::PutBE32(&b, 64);
         return b + std::string(32, ' ');
       }()},
      {"no room for indxlen", Body(y->objid, w).substr(0, 8 + w.size())},
      {"four bytes", std::string(4, '\0')},
  };
  for (const Case& c : cases) {
    Answer a = Send(c.body);
    EXPECT_EQ(a.rc, (int32_t)0x80000344) << c.what;
  }
  // Refused before anything changed: the WHERE of the last good set and
  // the grouped context stay as they were.
  EXPECT_EQ(grp.flags & 1, 0);
  ASSERT_NE(y->wh.whctx, nullptr);
  EXPECT_NE(y->wh.whctx[0].whh, nullptr);
  y->grpctx = nullptr;
}

TEST_F(WhereSet, FailedSetLeavesNoWhere) {
  MakeTable("T", {1, 2, 3});
  QV_YOEHDL* y = Open("T");
  QV_GRPCTX grp{};
  y->grpctx = &grp;
  ASSERT_EQ(Set(y, Cmp(SQL_CGT, X(), WhNum(2))).rc, 0);
  ASSERT_NE(y->wh.whctx, nullptr);
  // A column the table does not have.
  Answer a = Set(y, Cmp(SQL_CGT, WhName("NOPE", 8, 7), WhNum(2)));
  EXPECT_LT(a.rc, 0);
  EXPECT_EQ(y->wh.whctx, nullptr);
  EXPECT_EQ(y->wh.numwhc, 0);
  EXPECT_EQ(grp.flags & 1, 1);  // a grouped read refuses to start
  y->grpctx = nullptr;
}

// A grouped read whose metascan planner claims the clause: the planner's
// status 1 is a complete plan, kept with its row test; the WHERE is not
// dropped (a grouped read would aggregate unfiltered rows).
TEST_F(WhereSet, ClaimedByTheMetascanPlannerKeepsTheWhere) {
  MakeTable("T", {1, 2, 3, 8, 9});
  QV_YOEHDL* y = Open("T");
  GS_ColDesc_t col{};
  memcpy(col.func, "COUNT   ", 8);
  col.len = 8;
  col.ntype = 1;
  GS_MainRec_t m{};
  m.ncols = m.nproj = 1;
  m.reclen = m.projlen = 8;
  m.flags = GS_MF_METASCAN;
  WHGS_HANDLE* gs = nullptr;
  char* err = nullptr;
  ASSERT_EQ(whgsinit(nullptr, y->fid, &m, &col, nullptr, nullptr, nullptr, 0, 1, &gs, &err, 1), 0);
  free(err);
  ASSERT_TRUE(gs->flags.load() & WHGS_F_ROWCNT);
  // As a previous plan that the indexes answered alone left the handle.
  gs->flags.fetch_or(WHGS_F_MSPLANNED | WHGS_F_IDXONLY);
  QV_GRPCTX grp{};
  grp.gsh = gs;
  y->grpctx = &grp;
  Answer a = Set(y, Cmp(SQL_CGT, X(), WhNum(5)));
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.all, 1);
  ASSERT_NE(y->wh.whctx, nullptr);
  ASSERT_NE(y->wh.whctx[0].whh, nullptr);
  EXPECT_EQ(y->wh.whctx[0].whh->whinitrc, 1);  // the planner's answer was status 1
  EXPECT_EQ(y->wh.whctx[0].whflags & (WH_EVAL2 | WH_ALL), WH_EVAL2 | WH_ALL);
  EXPECT_EQ(grp.flags & 1, 0);
  y->grpctx = nullptr;
  EXPECT_EQ(whgsfree(gs), 0);
}

TEST_F(WhereSet, UnknownOpenId) {
  testkit::CaptureStdout out;
  Answer a = Send(Body(4711, WhEncode(Cmp(SQL_CGT, X(), WhNum(2)))));
  std::string log = out.Finish();
  EXPECT_EQ(a.rc, (int32_t)0x8000032c);
  EXPECT_NE(log.find("BUGCHECK:(qvoewse/"), std::string::npos) << log;
  EXPECT_NE(log.find(" ID=4711\n"), std::string::npos) << log;
}

// A handle whose table is no longer open (a close that keeps the handle
// leaves it so) is refused like an unknown id.
TEST_F(WhereSet, HandleWithoutOpenTable) {
  MakeTable("T", {1, 2, 3});
  QV_YOEHDL* y = Open("T");
  DA_FID* fid = y->fid;
  y->fid = nullptr;
  testkit::CaptureStdout out;
  Answer a = Send(Body(y->objid, WhEncode(Cmp(SQL_CGT, X(), WhNum(2)))));
  std::string log = out.Finish();
  y->fid = fid;
  EXPECT_EQ(a.rc, (int32_t)0x8000032c);
  EXPECT_NE(log.find("BUGCHECK:(qvoewse/"), std::string::npos) << log;
  EXPECT_EQ(y->wh.whctx, nullptr);
}

TEST_F(WhereSet, AuditedClause) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  g_->whereaudit = 1;
  g_->audfd = fds[0];
  MakeTable("T", {1, 2, 3});
  QV_YOEHDL* y = Open("T");
  testkit::CaptureStdout out;
  Answer a = Set(y, Cmp(SQL_CEQ, WhName("X", 8, 1), WhNum(2)));
  std::string log = out.Finish();
  ASSERT_EQ(a.rc, 0);
  EXPECT_NE(log.find("AUDIT: WHERE (X=2)\n"), std::string::npos) << log;
  char rec[4096];
  ssize_t n = recv(fds[1], rec, sizeof rec, MSG_DONTWAIT);
  EXPECT_GT(n, 0);
  EXPECT_NE(std::string(rec, n > 0 ? (size_t)n : 0).find("WHERE"), std::string::npos);
  g_->whereaudit = 0;
  g_->audfd = 0;
  close(fds[0]);
  close(fds[1]);
}

// ------------------------------------------------------------ a read's range
struct FakeMember {
  DA_FID fid{};
  DA_XOEHEAD xoe{};
  int32_t parts = 0;
  explicit FakeMember(hs_obsno_t rows, int32_t nparts) {
    xoe.numobs = rows;
    parts = nparts;
    fid.xoehdr = &xoe;
    fid.head.mt.getinfo = GetInfo;
  }
  static hs_int32_t GetInfo(DA_FID* f, int32_t kind, void* where) {
    if (kind != DA_INFONPAR) return (hs_int32_t)0x80000220;
    *static_cast<int32_t*>(where) = reinterpret_cast<FakeMember*>(f)->parts;
    return 0;
  }
};

std::vector<int64_t> Span(const QV_WHCTX& w) {
  return {w.segpb.firstobs, w.segpb.lastobs, w.segpb.firstseg, w.segpb.lastseg,
          w.numseg,         w.segno,         w.numpart};
}

TEST(WhereRange, MemberRelativeRowsAndSegments) {
  FakeMember m0(10, 2), m1(0, 0), m2(5, 3);
  FakeMember whole(15, 3);
  whole.fid.segsize = 4;
  QV_YOEHDL y{};
  y.fid = &whole.fid;
  y.wh.numwhc = 4;
  y.wh.whctx = static_cast<QV_WHCTX*>(calloc(4, sizeof(QV_WHCTX)));
  y.wh.whctx[0].mfid = &m0.fid;
  y.wh.whctx[1].mfid = &m1.fid;
  y.wh.whctx[2].mfid = &m2.fid;  // entry 3: an empty slot
  y.wh.whctx[1].segno = 9;
  y.rd.firstobs = 8;
  y.rd.lastobs = 12;
  ASSERT_EQ(qvresetwhc(&y), 0);
  EXPECT_EQ(y.wh.maxwhparts, 3);
  EXPECT_EQ(y.wh.firstwhx, 0);
  EXPECT_EQ(y.wh.lastwhx, 2);
  using S = std::vector<int64_t>;  // rows, segments, count, next, partitions
  EXPECT_EQ(Span(y.wh.whctx[0]), (S{8, 10, 1, 2, 2, 1, 2}));
  EXPECT_EQ(Span(y.wh.whctx[1]), (S{0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Span(y.wh.whctx[2]), (S{1, 2, 0, 0, 1, 0, 3}));
  EXPECT_EQ(Span(y.wh.whctx[3]), (S{0, 0, 0, 0, 0, 0, 0}));
  // To the end (lastobs 0) from row 12: the last member only.
  y.rd.firstobs = 12;
  y.rd.lastobs = 0;
  ASSERT_EQ(qvresetwhc(&y), 0);
  EXPECT_EQ(y.wh.firstwhx, 2);
  EXPECT_EQ(y.wh.lastwhx, 2);
  EXPECT_EQ(Span(y.wh.whctx[0]), (S{0, 0, 0, 0, 0, 0, 2}));
  EXPECT_EQ(Span(y.wh.whctx[2]), (S{2, 5, 0, 1, 2, 0, 3}));
  qvfrwhc(&y);
  EXPECT_EQ(y.wh.whctx, nullptr);
  EXPECT_EQ(y.wh.numwhc, 0);
  EXPECT_EQ(y.wh.maxwhparts, 0);
}

}  // namespace qvwhere_test
