// The index definition (18, reply 19) and index status (19, replies 20)
// requests over real tables: indexes built by scan answer key lookups as
// the rows do, the refusals leave the table's indexes as they were, a
// failed build is dropped and logged, and registered indexes are built in
// one scan, each finished or dropped and reported once with eof on the
// last reply.  The handlers are called as the monitor thread calls them:
// with the body already in the connection's input buffer.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <pthread.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../sda/opentest.h"
#include "hs.h"
#include "hsnum.h"
#include "ix.h"
#include "ixbld.h"
#include "qvixh.h"
#include "qvmeth.h"
#include "qvsock.h"
#include "qvtbl.h"
#include "qvtest.h"
#include "qvyoekit.h"
#include "testkit.h"
#include "tkwire.h"

namespace qviedef_test {

using opentest::Defs;
using qvtest::CallAsync;
using qvtest::Result;
using Rows = std::set<hs_obsno_t>;

constexpr int32_t kBadArg = (int32_t)0x80000220;
constexpr int32_t kNotServed = (int32_t)0x80000327;
constexpr int32_t kDupKey = (int32_t)0x80000523;
constexpr int32_t kIntr = (int32_t)0x8000051a;

std::string Host32(const std::vector<int32_t>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), 4 * v.size());
}
std::string BE32(int32_t v) {
  std::string s;
  testkit::PutBE32(&s, v);
  return s;
}
std::string Padded(const std::string& s) {
  std::string f = s;
  f.resize(32, ' ');
  return f;
}
// The body of request 18.
std::string Def(int32_t id, const std::string& name, int32_t flags, const std::vector<int32_t>& cols) {
  return BE32(id) + Padded(name) + BE32(flags) + BE32((int32_t)cols.size()) + BE32(4 * (int32_t)cols.size()) +
         Host32(cols);
}
std::string DefRaw(int32_t id, const std::string& name, int32_t flags, int32_t varnum, int32_t nvarlen,
                   const std::string& list) {
  return BE32(id) + Padded(name) + BE32(flags) + BE32(varnum) + BE32(nvarlen) + list;
}

// A numeric key value in its stored (order-preserving) form.
std::string Key(double v) {
  char b[8];
  memcpy(b, &v, 8);
  hscsdbl(b, 8);
  return std::string(b, 8);
}

class IndexDefinition : public qvyoekit::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    if (HasFatalFailure()) return;
    yhe_ = qvyoekit::NewLib(g_, dir_.path());
    g_->seqiobufmin = 1024;  // several buffers per scan
  }

  // Table T: A (numeric, 1..n), B (numeric, A mod 3), C (character 8);
  // rows in `deleted` are marked deleted; an index per (name, key flags)
  // on A.
  void Table(int rows, const std::vector<std::pair<std::string, uint32_t>>& indexes = {},
             const std::vector<hs_obsno_t>& deleted = {}) {
    Defs d({{"A", DA_NSNUM, 8}, {"B", DA_NSNUM, 8}, {"C", DA_NSCHAR, 8}});
    std::string buf;
    for (int i = 1; i <= rows; ++i) {
      double a = i, b = i % 3;
      buf.append(reinterpret_cast<const char*>(&a), 8);
      buf.append(reinterpret_cast<const char*>(&b), 8);
      buf += "row     ";
      a_[i] = a;
      b_[i] = b;
    }
    DA_LIB* lp = yhe_->lib;
    ASSERT_NO_FATAL_FAILURE(qvyoekit::MakeTable(lp, "T", d, 64, buf, rows, indexes));
    if (!deleted.empty()) {
      DA_OPNSTR u = metatest::Request("T", DA_OMUPDATE);
      DA_FID* f = nullptr;
      ASSERT_EQ(lp->mt.openfid(lp, &u, &f), 0);
      for (hs_obsno_t n : deleted) {
        ASSERT_EQ(f->head.mt.delobs(f, n), 0);
        a_.erase(n);
        b_.erase(n);
      }
      ASSERT_EQ(f->head.mt.closefid(f), 0);
    }
  }
  // T opened as a utility open (one that may change indexes), with the
  // rights `perms`.
  QV_YOEHDL* Open(uint32_t perms = 15, bool async = false) {
    QV_YOEHDL* y = qvyoekit::OpenUtility(yhe_, "T");
    y->perms = perms;
    y->wr.ixthreads = 2;
    if (async) y->flags |= QV_YOE_ASYNCIX;
    return y;
  }
  // The names of the table's indexes as storage lists them.
  static std::set<std::string> Indexes(QV_YOEHDL* y) {
    std::set<std::string> out;
    DA_FID* f = y->fid;
    for (int32_t i = 0; i < f->xoehdr->nindexes; ++i)
      out.insert(std::string(f->allindexes[i].name, (size_t)f->allindexes[i].len));
    return out;
  }
  // The rows whose key equals `key`, through the index's global part when
  // it has one, else segment by segment.
  static Rows Lookup(QV_YOEHDL* y, const std::string& name, const std::string& key) {
    return qvtest::IndexLookup(y->fid, name, key);
  }
  // The rows whose column (1 A, 2 B) equals v, from the rows written.
  Rows Expected(int col, double v) const {
    Rows out;
    for (const auto& [n, a] : col == 1 ? a_ : b_)
      if (a == v) out.insert(n);
    return out;
  }
  static DA_KEYSTAT KeyStat(QV_YOEHDL* y, const std::string& name) {
    U_SNAME n = qvyoekit::Name(name.c_str());
    DA_KEYSTR* ks = nullptr;
    EXPECT_EQ(y->fid->head.mt.queryicb(y->fid, &n, &ks), 0) << name;
    return ks ? ks->keystat : DA_KEYSTAT{};
  }
  static std::string Text(int32_t rc) {
    const char* t = hsstrer(rc);
    return t ? t : "";
  }

  testkit::TempDir dir_;
  std::map<hs_obsno_t, double> a_, b_;
};

// Indexes are trusted by the next open of their table: their statistics
// cover every row and their components are clean, the B-trees' (whose main
// component is written by direct I/O) as well as the hybrid ones.
TEST_F(IndexDefinition, BuiltIndexesAreTrustedAfterTheTableIsClosed) {
  ASSERT_NO_FATAL_FAILURE(Table(300, {{"FIXSEG", 0x50}, {"FIXHYB", 0x240}}));
  QV_YOEHDL* y = Open();
  ASSERT_EQ(CallAsync(g_, qviedef, 18, Def(y->objid, "SEGB", QV_IXD_SEGBT, {2})).rc, 0);
  ASSERT_EQ(CallAsync(g_, qviedef, 18, Def(y->objid, "HYBC", QV_IXD_HYBRID, {3})).rc, 0);
  ASSERT_EQ(y->fid->head.mt.closefid(y->fid), 0);
  DA_OPNSTR r = metatest::Request("T", DA_OMINPUT);
  y->fid = nullptr;
  ASSERT_EQ(yhe_->lib->mt.openfid(yhe_->lib, &r, &y->fid), 0);
  for (const char* name : {"FIXSEG", "FIXHYB", "SEGB", "HYBC"}) {
    U_SNAME n = qvyoekit::Name(name);
    DA_KEYSTR* ks = nullptr;
    ASSERT_EQ(y->fid->head.mt.queryicb(y->fid, &n, &ks), 0) << name;
    EXPECT_EQ(ks->keystat.highobs, 300) << name;
    EXPECT_EQ(ks->keystat.finstat, 0) << name;
    EXPECT_EQ((uint32_t)ks->keystat.flags, 0u) << name;
  }
}

TEST_F(IndexDefinition, BuiltByScanAnswersLikeTheRows) {
  ASSERT_NO_FATAL_FAILURE(Table(500, {}, {2, 5, 64, 65, 300}));
  QV_YOEHDL* y = Open();
  struct Case {
    const char* name;
    int32_t flags;
    std::vector<int32_t> cols;
    uint32_t keyflags;
  } cases[] = {
      // A segmented B-tree goes by scan without being asked.
      {"SEGA", QV_IXD_SEGBT, {1}, 0x50},
      {"GLOBB", QV_IXD_SEGBT | QV_IXD_GLOBAL | QV_IXD_SCAN, {2}, 0x170},
      {"HYB", QV_IXD_HYBRID | QV_IXD_SCAN, {3, 2}, 0x240},
      {"UNIA", QV_IXD_UNIQUE | QV_IXD_HYBRID | QV_IXD_SCAN, {1, 3}, 0x241},
      {"BA", QV_IXD_SEGBT | QV_IXD_GLOBAL | QV_IXD_NOMISS | QV_IXD_SCAN, {2, 1}, 0x172},
      // So does one with its global part: the sort would fill that part only.
      {"AB", QV_IXD_SEGBT | QV_IXD_GLOBAL, {1, 2}, 0x170},
  };
  for (const Case& c : cases) {
    Result r = CallAsync(g_, qviedef, 18, Def(y->objid, c.name, c.flags, c.cols));
    ASSERT_EQ(r.rc, 0) << c.name;
    ASSERT_EQ(r.replies.size(), 1u) << c.name;
    const testkit::Reply& a = r.one();
    EXPECT_EQ(a.hdr.id, 19);
    EXPECT_EQ(a.hdr.len, 24);
    EXPECT_EQ(a.hdr.type, "RPLY");
    EXPECT_EQ(a.hdr.rcode, 0);
    EXPECT_EQ(a.hdr.rclass, 0);
    EXPECT_EQ(a.body, std::string(4, '\0'));
    U_SNAME n = qvyoekit::Name(c.name);
    DA_KEYSTR* ks = nullptr;
    ASSERT_EQ(y->fid->head.mt.queryicb(y->fid, &n, &ks), 0) << c.name;
    EXPECT_EQ(ks->keyflags & 0xfff, c.keyflags) << c.name;
    ASSERT_EQ(ks->nvar, (int32_t)c.cols.size());
    EXPECT_EQ(std::vector<int32_t>(ks->nvar0, ks->nvar0 + ks->nvar), c.cols) << c.name;
    EXPECT_EQ(ks->keystat.highobs, 500) << c.name;
  }
  EXPECT_TRUE(!y->wr.ixs.next || hslempty(&y->wr.ixs));  // nothing registered
  EXPECT_EQ(y->wr.numasync, 0);
  for (double v : {1.0, 2.0, 3.0, 63.0, 64.0, 65.0, 128.0, 500.0, 501.0})
    EXPECT_EQ(Lookup(y, "SEGA", Key(v)), Expected(1, v)) << v;
  for (double v : {0.0, 1.0, 2.0, 3.0}) {
    EXPECT_EQ(Lookup(y, "GLOBB", Key(v)), Expected(2, v)) << v;
    EXPECT_EQ(Expected(2, v).size() > 0, v < 3) << v;
  }
  EXPECT_EQ(KeyStat(y, "HYB").numvals, 3);
  EXPECT_EQ(KeyStat(y, "UNIA").numvals, 495);
  // The composite key: B then A.
  EXPECT_EQ(Lookup(y, "BA", Key(1) + Key(4)), Rows({4}));
  EXPECT_EQ(Lookup(y, "BA", Key(2) + Key(5)), Rows());  // row 5 is deleted
  EXPECT_EQ(Lookup(y, "AB", Key(4) + Key(1)), Rows({4}));
  EXPECT_EQ(Lookup(y, "AB", Key(5) + Key(2)), Rows());
}

TEST_F(IndexDefinition, RefusalsLeaveTheIndexesAsTheyWere) {
  ASSERT_NO_FATAL_FAILURE(Table(20, {{"IA", 0x20}}));
  QV_YOEHDL* y = Open();
  QV_YOEHDL* in = qvyoekit::NewTable(yhe_, "T", "T", false);  // an input open
  QV_YOEHDL* noalter = Open(0x1 | 0x2 | 0x8);
  const int32_t seg = QV_IXD_SEGBT | QV_IXD_SCAN;
  struct Case {
    const char* what;
    std::string body;
    int32_t rc;
  } cases[] = {
      {"the name in another case", Def(y->objid, "ia", seg, {2}), QV_RC_IXEXISTS},
      {"the same columns in the same order", Def(y->objid, "OTHER", seg, {1}), QV_RC_IXEXISTS},
      {"no kind", Def(y->objid, "K", QV_IXD_NOMISS | QV_IXD_SCAN | QV_IXD_UNIQUE, {2}), QV_RC_IXNOKIND},
      {"a column twice", Def(y->objid, "K", seg, {2, 3, 2}), QV_RC_KEYTWICE},
      {"column 0", Def(y->objid, "K", seg, {0}), kBadArg},
      {"beyond the table", Def(y->objid, "K", seg, {4}), kBadArg},
      {"negative", Def(y->objid, "K", seg, {INT_MIN}), kBadArg},
      {"no columns", Def(y->objid, "K", seg, {}), kBadArg},
      {"count and length disagree", DefRaw(y->objid, "K", seg, 2, 4, Host32({2})), kBadArg},
      {"count without a list", DefRaw(y->objid, "K", seg, 1, 0, ""), kBadArg},
      {"list beyond the body", DefRaw(y->objid, "K", seg, 2, 8, Host32({2})), kBadArg},
      {"negative length", DefRaw(y->objid, "K", seg, -1, -4, ""), kBadArg},
      {"huge count", DefRaw(y->objid, "K", seg, INT_MAX, 4, Host32({2})), kBadArg},
      {"a path in the name", Def(y->objid, "../X", seg, {2}), kBadArg},
      {"a slash in the name", Def(y->objid, "A/B", seg, {2}), kBadArg},
      {"a blank name", Def(y->objid, "", seg, {2}), kBadArg},
      {"an input open", Def(in->objid, "K", seg, {2}), QV_RC_NOALTER},
      {"no ALTER right", Def(noalter->objid, "K", seg, {2}), QV_RC_NOALTER},
      {"an unknown id", Def(999, "K", seg, {2}), QV_RC_ASSERT},
      {"a short body", std::string(47, '\0'), QV_RC_NOBODY},
  };
  for (const Case& c : cases) {
    Result r = CallAsync(g_, qviedef, 18, c.body);
    EXPECT_EQ(r.rc, c.rc) << c.what;
    EXPECT_TRUE(r.replies.empty()) << c.what;
    EXPECT_EQ(Indexes(y), std::set<std::string>({"IA"})) << c.what;
  }
  // An index on the same columns in another order is no clash.
  ASSERT_EQ(CallAsync(g_, qviedef, 18, Def(y->objid, "AB", seg, {1, 2})).rc, 0);
  EXPECT_EQ(CallAsync(g_, qviedef, 18, Def(y->objid, "BA", seg, {2, 1})).rc, 0);
  EXPECT_EQ(CallAsync(g_, qviedef, 18, Def(y->objid, "AB2", seg, {1, 2})).rc, QV_RC_IXEXISTS);
  EXPECT_EQ(Indexes(y), std::set<std::string>({"IA", "AB", "BA"}));
  // A table with damaged indexes: the damage status with the table's
  // auxiliary status.
  y->flags |= QV_YOEF_UNUSABLE;
  y->auxrc = 0x1234;
  std::string body = Def(y->objid, "K", seg, {2});
  memcpy(g_->inbuf, body.data(), body.size());
  DS_HDR_METHOD hdr = {18, (int32_t)(12 + body.size()), {' ', ' ', ' ', ' '}};
  QV_METPB pb = {g_, &hdr, 0, 0, nullptr};
  qviedef(&pb);
  EXPECT_EQ(pb.rc, QV_RC_UNUSABLE);
  EXPECT_EQ(pb.auxrc, 0x1234);
  // Its text names the table.
  ASSERT_NE(pb.errbuf, nullptr);
  EXPECT_EQ(std::string(pb.errbuf), "Table " + std::string(y->memname.name, (size_t)y->memname.len) + ": " +
                                        hsstrer(QV_RC_UNUSABLE));
  free(pb.errbuf);
}

TEST_F(IndexDefinition, FailedBuildsAreDroppedAndLogged) {
  ASSERT_NO_FATAL_FAILURE(Table(50));
  QV_YOEHDL* y = Open();
  // Through the parallel sort: a unique index over duplicate keys fails
  // there and is dropped.
  testing::internal::CaptureStdout();
  Result r = CallAsync(g_, qviedef, 18, Def(y->objid, "H", QV_IXD_UNIQUE | QV_IXD_HYBRID, {2}));
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.rc, kDupKey);
  EXPECT_TRUE(r.replies.empty());
  EXPECT_NE(log.find("qviedef:qvpxcre failed: Member=T Index=H Reason=" + Text(kDupKey)), std::string::npos) << log;
  EXPECT_TRUE(Indexes(y).empty());
  // The same by a scan: the scan stops at the first duplicate.
  testing::internal::CaptureStdout();
  r = CallAsync(g_, qviedef, 18, Def(y->objid, "U", QV_IXD_UNIQUE | QV_IXD_HYBRID | QV_IXD_SCAN, {2}));
  log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.rc, kDupKey);
  EXPECT_NE(log.find("qviedef:QVSCANDATA failed: Member=T Index=U"), std::string::npos) << log;
  EXPECT_TRUE(Indexes(y).empty());
  // The connection's stop word ends the build.
  __atomic_store_n(&g_->interrupt, 1, __ATOMIC_SEQ_CST);
  testing::internal::CaptureStdout();
  r = CallAsync(g_, qviedef, 18, Def(y->objid, "S", QV_IXD_SEGBT, {1}));
  testing::internal::GetCapturedStdout();
  __atomic_store_n(&g_->interrupt, 0, __ATOMIC_SEQ_CST);
  EXPECT_EQ(r.rc, kIntr);
  EXPECT_TRUE(Indexes(y).empty());
  // The table is still good for a definition.
  EXPECT_EQ(CallAsync(g_, qviedef, 18, Def(y->objid, "S", QV_IXD_SEGBT, {1})).rc, 0);
  EXPECT_EQ(Indexes(y), std::set<std::string>({"S"}));
}

// Reply 20 decoded.
struct Status {
  int32_t id = 0, len = 0, code = 0, rclass = 0;
  std::string name;
  int32_t eof = -1;
  std::string msg;
};
Status Decode(const testkit::Reply& r) {
  Status s;
  s.id = r.hdr.id;
  s.len = r.hdr.len;
  s.code = r.hdr.rcode;
  s.rclass = r.hdr.rclass;
  if (r.body.size() < 40) return s;
  s.name = r.body.substr(0, 32);
  s.eof = testkit::GetBE32(r.body, 32);
  int32_t ml = testkit::GetBE32(r.body, 36);
  s.msg = r.body.substr(40);
  EXPECT_EQ((size_t)ml, s.msg.size());
  return s;
}

TEST_F(IndexDefinition, StatusWithNothingRegistered) {
  ASSERT_NO_FATAL_FAILURE(Table(5));
  QV_YOEHDL* y = Open(15, true);
  Result r = CallAsync(g_, qviests, 19, BE32(y->objid));
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.replies.size(), 1u);
  Status s = Decode(r.one());
  std::string text = Text(QV_RC_IXNONE);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(s.id, 20);
  EXPECT_EQ(s.len, 20 + 40 + (int32_t)text.size() + 1);
  EXPECT_EQ(s.code, QV_RC_IXNONE);
  EXPECT_EQ(s.rclass, 2);
  EXPECT_EQ(s.name, std::string(32, '\0'));
  EXPECT_EQ(s.eof, 1);
  EXPECT_EQ(s.msg, text + std::string(1, '\0'));
  // Refusals: an unknown id, a short body, an open that may not alter.
  EXPECT_EQ(CallAsync(g_, qviests, 19, BE32(999)).rc, QV_RC_ASSERT);
  EXPECT_EQ(CallAsync(g_, qviests, 19, "").rc, QV_RC_NOBODY);
  QV_YOEHDL* in = qvyoekit::NewTable(yhe_, "T", "T", false);
  r = CallAsync(g_, qviests, 19, BE32(in->objid));
  EXPECT_EQ(r.rc, QV_RC_NOALTER);
  EXPECT_TRUE(r.replies.empty());
}

TEST_F(IndexDefinition, RegisteredIndexesBuiltInOneScan) {
  ASSERT_NO_FATAL_FAILURE(Table(400, {}, {7, 100}));
  QV_YOEHDL* y = Open(15, true);
  const int32_t scan = QV_IXD_SCAN;
  struct Def1 {
    const char* name;
    int32_t flags;
    std::vector<int32_t> cols;
  } defs[] = {
      {"DUPB", QV_IXD_UNIQUE | QV_IXD_HYBRID | scan, {2}},  // B repeats: fails
      {"UA", QV_IXD_UNIQUE | QV_IXD_HYBRID | scan, {1}},
      {"GB", QV_IXD_SEGBT | QV_IXD_GLOBAL | scan, {2, 3}},
      {"SA", QV_IXD_SEGBT, {1, 2}},
  };
  for (const Def1& d : defs) {
    Result r = CallAsync(g_, qviedef, 18, Def(y->objid, d.name, d.flags, d.cols));
    ASSERT_EQ(r.rc, 0) << d.name;
    ASSERT_EQ(r.replies.size(), 1u);
    EXPECT_EQ(r.one().hdr.id, 19);
  }
  EXPECT_EQ(y->wr.numasync, 4);
  EXPECT_EQ(y->wr.numsorted, 0);
  // Registered, not built: a second definition of a name is refused.
  EXPECT_EQ(CallAsync(g_, qviedef, 18, Def(y->objid, "ua", QV_IXD_SEGBT, {3})).rc, QV_RC_IXEXISTS);
  testing::internal::CaptureStdout();
  Result r = CallAsync(g_, qviests, 19, BE32(y->objid));
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.replies.size(), 4u);
  std::vector<Status> st;
  for (const testkit::Reply& rep : r.replies) st.push_back(Decode(rep));
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(st[i].id, 20);
    EXPECT_EQ(st[i].name, Padded(defs[i].name));
    EXPECT_EQ(st[i].eof, i == 3 ? 1 : 0);
  }
  EXPECT_EQ(st[0].code, kDupKey);
  EXPECT_EQ(st[0].rclass, 2);
  EXPECT_FALSE(st[0].msg.empty());
  EXPECT_EQ(st[0].len, 20 + 40 + (int32_t)st[0].msg.size());
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(st[i].code, 0) << defs[i].name;
    EXPECT_EQ(st[i].rclass, 0);
    EXPECT_EQ(st[i].msg, "");
    EXPECT_EQ(st[i].len, 60);
  }
  EXPECT_NE(log.find("MtLoadIndexes failed: Member=T Index=DUPB Reason="), std::string::npos) << log;
  // The failed index is dropped, the others finished over every row.
  EXPECT_EQ(Indexes(y), std::set<std::string>({"UA", "GB", "SA"}));
  for (const char* n : {"UA", "GB", "SA"}) EXPECT_EQ(KeyStat(y, n).highobs, 400) << n;
  EXPECT_EQ(y->wr.numasync, 0);
  EXPECT_TRUE(hslempty(&y->wr.ixs));
  for (double v : {1.0, 7.0, 8.0, 100.0, 400.0}) {
    EXPECT_EQ(Lookup(y, "SA", Key(v) + Key((int)v % 3)), Expected(1, v)) << v;
  }
  for (double v : {0.0, 1.0, 2.0}) EXPECT_EQ(Lookup(y, "GB", Key(v) + "row     "), Expected(2, v)) << v;
  EXPECT_EQ(KeyStat(y, "UA").numvals, 398);
  // Everything reported: the next status request finds nothing.
  r = CallAsync(g_, qviests, 19, BE32(y->objid));
  ASSERT_EQ(r.replies.size(), 1u);
  EXPECT_EQ(r.one().hdr.rcode, QV_RC_IXNONE);
}

// Registered indexes of both kinds: the hybrid one is built by the sort,
// the segmented B-tree beside it by a scan; both are finished and answer
// lookups like the table.
TEST_F(IndexDefinition, RegisteredSortAndScanBuildsTogether) {
  ASSERT_NO_FATAL_FAILURE(Table(30));
  QV_YOEHDL* y = Open(15, true);
  ASSERT_EQ(CallAsync(g_, qviedef, 18, Def(y->objid, "H", QV_IXD_HYBRID, {2})).rc, 0);
  ASSERT_EQ(CallAsync(g_, qviedef, 18, Def(y->objid, "S", QV_IXD_SEGBT, {1})).rc, 0);
  EXPECT_EQ(y->wr.numasync, 2);
  EXPECT_EQ(y->wr.numsorted, 1);
  Result r = CallAsync(g_, qviests, 19, BE32(y->objid));
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.replies.size(), 2u);
  Status h = Decode(r.replies[0]), s = Decode(r.replies[1]);
  EXPECT_EQ(h.code, 0);
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(s.eof, 1);
  EXPECT_EQ(Indexes(y), std::set<std::string>({"H", "S"}));
  EXPECT_EQ(y->wr.numasync, 0);
  EXPECT_EQ(y->wr.numsorted, 0);
  for (double v : {0.0, 1.0, 2.0}) EXPECT_EQ(Lookup(y, "H", Key(v)), Expected(2, v)) << v;
  for (double v : {1.0, 15.0, 30.0}) EXPECT_EQ(Lookup(y, "S", Key(v)), Expected(1, v)) << v;
  EXPECT_EQ(KeyStat(y, "H").highobs, 30);
}

// A sort that fails fails the common build: the index that failed answers
// its own status, every other registered one the common failure; all are
// dropped.
TEST_F(IndexDefinition, FailedCommonBuildDropsEveryRegisteredIndex) {
  ASSERT_NO_FATAL_FAILURE(Table(30));
  QV_YOEHDL* y = Open(15, true);
  ASSERT_EQ(CallAsync(g_, qviedef, 18, Def(y->objid, "H", QV_IXD_UNIQUE | QV_IXD_HYBRID, {2})).rc, 0);
  ASSERT_EQ(CallAsync(g_, qviedef, 18, Def(y->objid, "S", QV_IXD_SEGBT, {1})).rc, 0);
  EXPECT_EQ(y->wr.numasync, 2);
  EXPECT_EQ(y->wr.numsorted, 1);
  testing::internal::CaptureStdout();
  Result r = CallAsync(g_, qviests, 19, BE32(y->objid));
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.replies.size(), 2u);
  Status h = Decode(r.replies[0]), s = Decode(r.replies[1]);
  EXPECT_EQ(h.code, kDupKey);
  EXPECT_EQ(s.code, QV_RC_IXCOMMON);
  EXPECT_EQ(h.eof, 0);
  EXPECT_EQ(s.eof, 1);
  EXPECT_EQ(s.msg, Text(QV_RC_IXCOMMON) + std::string(1, '\0'));
  EXPECT_NE(log.find("Error in parallel index load: Member=T Reason="), std::string::npos) << log;
  EXPECT_TRUE(Indexes(y).empty());
  EXPECT_EQ(y->wr.numasync, 0);
  EXPECT_EQ(y->wr.numsorted, 0);
}

// One buffer to every registered index without a status; the scan goes on
// while one index takes rows and ends when none is left.
TEST_F(IndexDefinition, BufferGoesToEveryIndexStillBuilding) {
  ASSERT_NO_FATAL_FAILURE(Table(0));
  QV_YOEHDL* y = Open(15, true);
  ASSERT_EQ(CallAsync(g_, qviedef, 18, Def(y->objid, "SA", QV_IXD_SEGBT, {1})).rc, 0);
  ASSERT_EQ(CallAsync(g_, qviedef, 18, Def(y->objid, "SB", QV_IXD_SEGBT, {2})).rc, 0);
  QV_IXHDL* sa = reinterpret_cast<QV_IXHDL*>(y->wr.ixs.next);
  QV_IXHDL* sb = reinterpret_cast<QV_IXHDL*>(y->wr.ixs.next->next);
  std::string rows;
  for (double v : {4.0, 5.0, 6.0}) {
    rows.append(reinterpret_cast<const char*>(&v), 8);
    rows.append(reinterpret_cast<const char*>(&v), 8);
    rows += "row     ";
  }
  DA_IOB iob = {&rows[0], nullptr, 3, -1};
  EXPECT_EQ(MtLoadIndexes(y, 1, &iob), 0);
  EXPECT_EQ(sa->numobs, 3);
  EXPECT_EQ(sb->numobs, 3);
  EXPECT_NE(sa->flags & QV_IXH_PENDING, 0);
  EXPECT_EQ(sa->tid, 0u);
  // A failed index gets no more rows; the other goes on.
  sa->rc = kDupKey;
  EXPECT_EQ(MtLoadIndexes(y, 4, &iob), 0);
  EXPECT_EQ(sa->numobs, 3);
  EXPECT_EQ(sb->numobs, 6);
  // Rows out of order fail the last index: its status ends the scan.
  testing::internal::CaptureStdout();
  int32_t rc = MtLoadIndexes(y, 2, &iob);
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_LT(rc, 0);
  EXPECT_EQ(rc, sb->rc);
  EXPECT_NE(log.find("MtLoadIndexes failed: Member=T Index=SB"), std::string::npos) << log;
  // Nobody left to take a buffer.
  EXPECT_EQ(MtLoadIndexes(y, 7, &iob), QV_RC_IXCOMMON);
}

// Thread starts that fail from the `failat`-th on (counted from 1).
struct FailingStarts {
  explicit FailingStarts(int failat) {
    failat_ = failat;
    calls_ = 0;
    saved_ = qvixthrcreate;
    qvixthrcreate = Create;
  }
  ~FailingStarts() { qvixthrcreate = saved_; }
  static int Create(pthread_t* t, const pthread_attr_t* a, void* (*body)(void*), void* arg) {
    return ++calls_ >= failat_ ? EAGAIN : pthread_create(t, a, body, arg);
  }
  static inline int failat_ = 0;
  static inline int calls_ = 0;
  decltype(qvixthrcreate) saved_;
};

// A build thread that cannot start ends the common build: the started
// threads are joined, every registered index is dropped, the one whose
// thread failed with that status, the others as dropped with the build.
TEST_F(IndexDefinition, BuildThreadThatCannotStart) {
  ASSERT_NO_FATAL_FAILURE(Table(40));
  QV_YOEHDL* y = Open(15, true);
  for (const char* n : {"S1", "S2", "S3"}) {
    int32_t col = n[1] - '0';
    ASSERT_EQ(CallAsync(g_, qviedef, 18, Def(y->objid, n, QV_IXD_SEGBT, {col})).rc, 0) << n;
  }
  Result r;
  std::string err;
  {
    FailingStarts fail(2);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    r = CallAsync(g_, qviests, 19, BE32(y->objid));
    testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
  }
  EXPECT_NE(err.find("MtLoadIndexes thr_create failed"), std::string::npos) << err;
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.replies.size(), 3u);
  EXPECT_EQ(r.replies[0].hdr.rcode, QV_RC_IXCOMMON);
  EXPECT_EQ(r.replies[1].hdr.rcode, QV_RC_IXTHREAD);
  EXPECT_EQ(r.replies[2].hdr.rcode, QV_RC_IXCOMMON);
  EXPECT_TRUE(Indexes(y).empty());
}

TEST_F(IndexDefinition, EmptyTable) {
  ASSERT_NO_FATAL_FAILURE(Table(0));
  QV_YOEHDL* y = Open();
  ASSERT_EQ(CallAsync(g_, qviedef, 18, Def(y->objid, "SA", QV_IXD_SEGBT, {1})).rc, 0);
  EXPECT_EQ(KeyStat(y, "SA").highobs, 0);
  QV_YOEHDL* z = Open(15, true);
  ASSERT_EQ(CallAsync(g_, qviedef, 18, Def(z->objid, "SB", QV_IXD_SEGBT | QV_IXD_GLOBAL | QV_IXD_SCAN, {2})).rc, 0);
  Result r = CallAsync(g_, qviests, 19, BE32(z->objid));
  ASSERT_EQ(r.replies.size(), 1u);
  EXPECT_EQ(r.one().hdr.rcode, 0);
  EXPECT_EQ(Indexes(z), std::set<std::string>({"SA", "SB"}));
}

TEST_F(IndexDefinition, RegisteredIndexesLeaveWithTheirHandles) {
  ASSERT_NO_FATAL_FAILURE(Table(10));
  QV_YOEHDL* y = Open(15, true);
  ASSERT_EQ(CallAsync(g_, qviedef, 18, Def(y->objid, "H", QV_IXD_HYBRID, {2})).rc, 0);
  ASSERT_EQ(CallAsync(g_, qviedef, 18, Def(y->objid, "S", QV_IXD_SEGBT, {1})).rc, 0);
  ASSERT_EQ(CallAsync(g_, qviedef, 18, Def(y->objid, "U", QV_IXD_UNIQUE | QV_IXD_HYBRID | QV_IXD_SCAN, {3})).rc, 0);
  EXPECT_EQ(y->wr.numasync, 3);
  EXPECT_EQ(y->wr.numsorted, 1);
  EXPECT_EQ(y->wr.numunique, 0);
  // The drop request lowers the counts as the definition raised them.
  U_SNAME h = qvyoekit::Name("h");
  EXPECT_EQ(qvyoeixdrop(y, &h), 0);
  U_SNAME u = qvyoekit::Name("U");
  EXPECT_EQ(qvyoeixdrop(y, &u), 0);
  EXPECT_EQ(y->wr.numasync, 1);
  EXPECT_EQ(y->wr.numsorted, 0);
  EXPECT_EQ(y->wr.numunique, 0);
  EXPECT_EQ(Indexes(y), std::set<std::string>({"S"}));
  // Closing the table drops what is still registered.
  pthread_mutex_lock(&yhe_->yoelock);
  EXPECT_EQ(qvfryoe(y, 0), 0);
  pthread_mutex_unlock(&yhe_->yoelock);
  DA_FID* f = nullptr;
  DA_OPNSTR rq = metatest::Request("T", DA_OMINPUT);
  ASSERT_EQ(yhe_->lib->mt.openfid(yhe_->lib, &rq, &f), 0);
  EXPECT_EQ(f->xoehdr->nindexes, 0);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

}  // namespace qviedef_test
