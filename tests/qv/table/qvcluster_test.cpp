// The cluster requests on real storage, each handler called with its request
// body on a socket pair: create from tables, add, undo, list and modify with
// their exact bodies and replies, their rights, their refusals of bad bodies
// and names, lock conflicts, the clean-up of failed creations and adds, and
// the modify's scan threads, its restore and what it keeps of the cluster.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../sda/opentest.h"
#include "ac.h"
#include "acl.h"
#include "dacix.h"
#include "dacl.h"
#include "dalk.h"
#include "hsnum.h"
#include "ix.h"
#include "qverr.h"
#include "qvclint.h"
#include "qvlib.h"
#include "qvmeth.h"
#include "qvsub.h"
#include "qvtest.h"
#include "testkit.h"
#include "tkwire.h"
#include "zdate.h"

namespace qvcluster_test {

using opentest::Col;
using opentest::Defs;
using qvtest::Result;

U_SNAME Name(const std::string& s) {
  U_SNAME n;
  memset(&n, 0, sizeof n);
  n.len = (int16_t)s.size();
  memcpy(n.name, s.data(), s.size());
  return n;
}

std::string Pad(const std::string& s, size_t n = 32) { return s + std::string(n - s.size(), ' '); }

std::string BE32(int32_t v) {
  std::string s;
  testkit::PutBE32(&s, v);
  return s;
}

int32_t GetBE32(const std::string& s, size_t at) {
  EXPECT_LE(at + 4, s.size());
  if (at + 4 > s.size()) return -1;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(s.data() + at);
  return (int32_t)((uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3]);
}

PSTOKEN Token(const char* user, const char* group = "STAFF") {
  PSTOKEN t;
  acupncr(Pad(user, 8).c_str(), Pad(group, 8).c_str(), &t);
  return t;
}

std::string Names(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += Pad(n);
  return s;
}

class Clusters : public qvtest::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(acginit(0), 0);
    g_->user_token = Token("TESTER");
    memcpy(g_->user, "TESTER", 7);
    g_->maxgennum = 512;
    // The library's encoding and locale, as an assignment records them.
    DA_OPNSTR d = metatest::Request("x");
    yhe_->encoding = d.encoding_cei;
    memcpy(yhe_->locale, d.locale, sizeof yhe_->locale);
    QVDRECORD = 0;  // the requests are refused in record-level mode
  }
  void TearDown() override {
    QVDRECORD = 1;
    LibraryTest::TearDown();
  }
  DA_LIB* lib() { return yhe_->lib; }
  int32_t libid() { return yhe_->objid; }

  ACL_HANDLE* Acl() {
    if (!yhe_->acl) {
      EXPECT_EQ(aclinit2(&yhe_->acl, lib(), nullptr, 0), 0);
    }
    return yhe_->acl;
  }
  // An entry for the member giving everybody the rights of `mask`
  // (AC_M_SET*).
  void Entry(const std::string& mem, const PSTOKEN& owner, uint32_t mask) {
    char resid[AC_MAXRESID + 1];
    U_SNAME n = Name(mem);
    acmmres(&n, "DATA    ", resid);
    ASSERT_EQ(acrsapd(Acl(), &owner, &owner, 1, resid, mask, 0), 0);
  }

  // A table with the numeric column A (values `keys`, statistics flag
  // `aflags`) and the character column B, owned by `owner`, with index "K"
  // on A made with `keyflags` (none when 0).
  void Table(const std::string& name, const std::vector<double>& keys, uint32_t keyflags = 0,
             const PSTOKEN* owner = nullptr, uint32_t aflags = 0) {
    Defs d({Col("A", DA_NSNUM, 8, "", "", "", aflags), Col("B", DA_NSCHAR, 8)});
    DA_OPNSTR r = metatest::Request(name.c_str(), DA_OMOUTPUT);
    r.idxsegsize = 1024;
    memcpy(r.owner_token, (owner ? *owner : g_->user_token).tok, DA_TOKENLEN);
    DA_FID* f = nullptr;
    ASSERT_EQ(lib()->mt.openfid(lib(), &r, &f), 0);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    std::string buf;
    for (double v : keys) {
      buf.append(reinterpret_cast<const char*>(&v), 8);
      buf += "row     ";
    }
    int32_t rows = (int32_t)keys.size();
    if (rows > 0) {
      ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &buf[0], (int32_t)buf.size(), rows));
    }
    if (keyflags != 0) qvtest::BuildIndex(f, "K", keyflags, 1, buf, rows);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  // A table whose only column is the character column Z.
  void Other(const std::string& name) {
    Defs d({Col("Z", DA_NSCHAR, 4)});
    DA_OPNSTR r = metatest::Request(name.c_str(), DA_OMOUTPUT);
    memcpy(r.owner_token, g_->user_token.tok, DA_TOKENLEN);
    DA_FID* f = nullptr;
    ASSERT_EQ(lib()->mt.openfid(lib(), &r, &f), 0);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  bool Exists(const std::string& name) {
    U_SNAME n = Name(name);
    return qvexist(lib(), &n, "DATA    ", nullptr, nullptr) == 0;
  }
  // The row-header flags of a table opened by itself (0 when it cannot be).
  uint32_t Flags(const std::string& name) {
    DA_OPNSTR r = metatest::Request(name.c_str(), DA_OMINPUT);
    DA_FID* f = nullptr;
    if (lib()->mt.openfid(lib(), &r, &f) < 0) return 0xFFFFFFFF;
    uint32_t fl = f->xoehdr->flags;
    f->head.mt.closefid(f);
    return fl;
  }

  std::string CreateBody(const std::string& cl, int32_t slots, const std::vector<std::string>& mems,
                         int32_t flags = 0) {
    std::string list = Names(mems);
    return BE32(libid()) + Pad(cl) + BE32(slots) + BE32((int32_t)list.size()) + list + BE32(flags);
  }
  std::string AddBody(const std::string& cl, const std::vector<std::string>& mems) {
    std::string list = Names(mems);
    return BE32(libid()) + Pad(cl) + BE32((int32_t)list.size()) + list;
  }
  std::string NameBody(const std::string& cl) { return BE32(libid()) + Pad(cl); }
  std::string ListBody(const std::string& cl, int32_t flags = 0) { return NameBody(cl) + BE32(flags); }

  Result Create(const std::string& cl, int32_t slots, const std::vector<std::string>& mems, int32_t flags = 0) {
    return qvtest::CallHandler(g_, qvcrtcl, 100, CreateBody(cl, slots, mems, flags));
  }
  Result Add(const std::string& cl, const std::vector<std::string>& mems) {
    return qvtest::CallHandler(g_, qvaddcl, 95, AddBody(cl, mems));
  }
  Result Undo(const std::string& cl) { return qvtest::CallHandler(g_, qvundocl, 94, NameBody(cl)); }
  Result Modify(const std::string& cl, int32_t flags = 0, const std::vector<std::string>& cols = {}) {
    std::string list = Names(cols);
    return qvtest::CallHandler(g_, qvmodcl, 101, NameBody(cl) + BE32(flags) + BE32((int32_t)list.size()) + list);
  }
  Result List(const std::string& cl, int32_t flags = 0, const std::string& after = "") {
    return qvtest::CallHandler(g_, qvlistcl, 102, ListBody(cl, flags), after);
  }
  // The member names of a listing reply, blanks removed.
  static std::vector<std::string> Listed(const testkit::Reply& r) {
    std::vector<std::string> out;
    int32_t n = GetBE32(r.body, 40) / 32;
    for (int32_t i = 0; i < n; ++i) {
      std::string s = r.body.substr(44 + 32 * (size_t)i, 32);
      s.erase(s.find_last_not_of(' ') + 1);
      out.push_back(s);
    }
    return out;
  }
  // A 24-byte reply `id` with msglen 0.
  static void ExpectDone(const Result& r, int32_t id) {
    ASSERT_EQ(r.rc, 0) << r.err;
    ASSERT_EQ(r.replies.size(), 1u);
    EXPECT_EQ(r.one().hdr.id, id);
    EXPECT_EQ(r.one().hdr.len, 24);
    EXPECT_EQ(r.one().hdr.type, "RPLY");
    EXPECT_EQ(r.one().body, std::string(4, '\0'));
  }
};

// Create, list, add, list and undo: the replies byte for byte, and the
// tables plain again afterwards.
TEST_F(Clusters, CreateListAddUndo) {
  Table("t1", {1, 2, 3});
  Table("t2", {4, 5});
  Table("t3", {6});
  ExpectDone(Create("cl", 4, {"t1", "T2"}), 106);
  EXPECT_NE(Flags("t1") & 0x4000, 0u);

  Result l = List("CL");
  ASSERT_EQ(l.rc, 0) << l.err;
  ASSERT_EQ(l.replies.size(), 1u);
  const testkit::Reply& r = l.one();
  EXPECT_EQ(r.hdr.id, 115);
  EXPECT_EQ(r.hdr.len, 68 + 64);
  EXPECT_EQ(r.body.substr(0, 32), Pad("CL"));
  EXPECT_EQ(GetBE32(r.body, 32), 4);  // slots
  EXPECT_EQ(GetBE32(r.body, 36), 0);  // no index
  EXPECT_EQ(GetBE32(r.body, 40), 64);
  EXPECT_EQ(Listed(r), (std::vector<std::string>{"t1", "T2"}));
  EXPECT_EQ(GetBE32(r.body, 44 + 64), 0);

  ExpectDone(Add("cl", {"t3"}), 108);
  l = List("cl");
  EXPECT_EQ(Listed(l.one()), (std::vector<std::string>{"t1", "T2", "t3"}));

  ExpectDone(Undo("cl"), 107);
  EXPECT_FALSE(Exists("cl"));
  for (const char* t : {"t1", "t2", "t3"}) EXPECT_EQ(Flags(t) & 0x4000, 0u) << t;
}

// Indexed members: the listing says 4, or 5 when the creation left the
// unique check off.
TEST_F(Clusters, ListShowsIndexesAndTheUniqueCheck) {
  Table("t1", {1, 2}, IX_KF_HYBRID | IX_KF_MAIN);
  Table("t2", {3}, IX_KF_HYBRID | IX_KF_MAIN);
  ExpectDone(Create("c4", 2, {"t1", "t2"}), 106);
  EXPECT_EQ(GetBE32(List("c4").one().body, 36), 4);
  ExpectDone(Undo("c4"), 107);
  ExpectDone(Create("c5", 2, {"t1", "t2"}, 0x1), 106);
  EXPECT_EQ(GetBE32(List("c5").one().body, 36), 5);
}

// Bad creations and bodies: each refused with its status, nothing made.
TEST_F(Clusters, CreateRefusals) {
  Table("t1", {1, 2});
  Table("t2", {3});
  Table("cl", {9});
  std::string good = CreateBody("nc", 4, {"t1", "t2"});
  struct Case {
    const char* what;
    std::string body;
    int32_t rc;
  } cases[] = {
      {"member named like the cluster", CreateBody("CL2", 4, {"t1", "cl2"}), (int32_t)0x8000037c},
      {"cluster name taken", CreateBody("CL", 4, {"t1"}), (int32_t)0x8000037c},
      {"member missing", CreateBody("nc", 4, {"t1", "nosuch"}), (int32_t)0x8000037c},
      {"name twice", CreateBody("nc", 4, {"t1", "t2", "T1"}), (int32_t)0x80000011},
      {"no names", CreateBody("nc", 4, {}), (int32_t)0x8000033d},
      {"slots above MAXGENNUM", CreateBody("nc", 600, {"t1"}), (int32_t)0x80000387},
      {"no slot", CreateBody("nc", 0, {"t1"}), (int32_t)0x80000387},
      {"fewer slots than members", CreateBody("nc", 1, {"t1", "t2"}), (int32_t)0x80000387},
      {"slash in the cluster name", CreateBody("a/b", 4, {"t1"}), (int32_t)0x80000216},
      {"dot dot", CreateBody("..", 4, {"t1"}), (int32_t)0x80000216},
      {"hash in a member name", CreateBody("nc", 4, {"t1", "x#001"}), (int32_t)0x80000216},
      {"cluster name of 32", CreateBody(std::string(32, 'c'), 4, {"t1"}), (int32_t)0x80000216},
      {"body short of the fixed part", good.substr(0, 47), (int32_t)0x80000344},
      {"negative dsnlen", BE32(libid()) + Pad("nc") + BE32(4) + BE32(-32) + BE32(0), (int32_t)0x80000344},
      {"dsnlen past the body", BE32(libid()) + Pad("nc") + BE32(4) + BE32(64) + Names({"t1"}) + BE32(0),
       (int32_t)0x80000344},
      {"unknown library", BE32(77) + good.substr(4), (int32_t)0x8000032c},
  };
  for (const Case& c : cases) {
    Result r = qvtest::CallHandler(g_, qvcrtcl, 100, c.body);
    EXPECT_EQ(r.rc, c.rc) << c.what;
    EXPECT_TRUE(r.replies.empty()) << c.what;
  }
  EXPECT_FALSE(Exists("nc"));
  EXPECT_FALSE(Exists("cl2"));
  EXPECT_EQ(Flags("t1") & 0x4000, 0u);
  EXPECT_EQ(Flags("t2") & 0x4000, 0u);
}

// Two tables whose unique index holds the key 2 in both: refused, and the
// cluster taken apart again.
TEST_F(Clusters, SharedUniqueKeyDissolvesTheNewCluster) {
  Table("u1", {1, 2}, IX_KF_HYBRID | IX_KF_MAIN | IX_KF_UNIQUE);
  Table("u2", {2, 3}, IX_KF_HYBRID | IX_KF_MAIN | IX_KF_UNIQUE);
  Result r = Create("uc", 4, {"u1", "u2"});
  EXPECT_EQ(r.rc, (int32_t)0x80000336);
  EXPECT_TRUE(r.replies.empty());
  EXPECT_FALSE(Exists("uc"));
  EXPECT_EQ(Flags("u1") & 0x4000, 0u);
  EXPECT_EQ(Flags("u2") & 0x4000, 0u);
  // Without the check the same tables make a cluster.
  ExpectDone(Create("uc", 4, {"u1", "u2"}, 0x1), 106);
}

// A table already in a cluster joins no second one, by creation or by add:
// deleting either cluster would delete it.  The requests do not see such a
// table (members are hidden from the existence test).  Released by an
// undo, it may join.
TEST_F(Clusters, ATableJoinsOneClusterAtMost) {
  Table("t1", {1});
  Table("t2", {2});
  ExpectDone(Create("c1", 3, {"t1"}), 106);
  ExpectDone(Create("c2", 3, {"t2"}), 106);
  struct Case {
    const char* what;
    Result r;
  } cases[] = {
      {"create", Create("c3", 3, {"t1"})},
      {"add", Add("c2", {"t1"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.r.rc, (int32_t)0x8000037c) << c.what;
    EXPECT_TRUE(c.r.replies.empty()) << c.what;
  }
  EXPECT_EQ(Listed(List("c1").one()), (std::vector<std::string>{"t1"}));
  EXPECT_EQ(Listed(List("c2").one()), (std::vector<std::string>{"t2"}));
  EXPECT_NE(List("c3").rc, 0);
  EXPECT_NE(Flags("t1") & 0x4000, 0u);
  ExpectDone(Undo("c1"), 107);
  ExpectDone(Add("c2", {"t1"}), 108);
  EXPECT_EQ(Listed(List("c2").one()), (std::vector<std::string>{"t2", "t1"}));
}

// An add whose second table is rejected: the text names it with the tag,
// and the first one stays a member.
TEST_F(Clusters, AddStopsAtARejectedTable) {
  Table("t1", {1});
  Table("t2", {2});
  Other("odd");
  ExpectDone(Create("cl", 4, {"t1"}), 106);
  Result r = Add("cl", {"t2", "odd"});
  EXPECT_EQ(r.rc, (int32_t)0x8000025a);
  std::string head = std::string(hsstrer((int32_t)0x8000025a)) + " odd ";
  EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
  EXPECT_GT(r.err.size(), head.size()) << "the rejection tag";
  EXPECT_EQ(Listed(List("cl").one()), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(Flags("odd") & 0x4000, 0u);
  // The add body is bounded too.
  Result bad = qvtest::CallHandler(g_, qvaddcl, 95, BE32(libid()) + Pad("cl") + BE32(40) + Names({"t2"}));
  EXPECT_EQ(bad.rc, (int32_t)0x80000344);
}

// Undo of a missing name and of a plain table.
TEST_F(Clusters, UndoRefusals) {
  Table("t1", {1});
  EXPECT_EQ(Undo("nosuch").rc, (int32_t)0x8000037c);
  Result r = Undo("t1");
  EXPECT_LT(r.rc, 0);
  EXPECT_TRUE(r.replies.empty());
  EXPECT_TRUE(Exists("t1"));
  EXPECT_EQ(Undo("a.b").rc, (int32_t)0x80000216);
}

// Rights: READ lists, WRITE alone does not; the owner without entries
// lists; a creation needs CONTROL on an owned library.
TEST_F(Clusters, Rights) {
  PSTOKEN other = Token("OTHER", "OTHERS");
  Table("t1", {1});
  ExpectDone(Create("cl", 2, {"t1"}), 106);
  EXPECT_EQ(List("cl").rc, 0);  // the creator owns the cluster, no entries

  Table("t2", {1}, 0, &other);
  Table("t3", {1}, 0, &other);
  Table("t4", {1}, 0, &other);
  Table("t6", {1}, 0, &other, 0x1000);
  g_->user_token = other;
  ExpectDone(Create("oc", 2, {"t2", "t3"}), 106);
  ExpectDone(Create("rc", 2, {"t6"}), 106);
  g_->user_token = Token("TESTER");
  // No entry: no right on another user's cluster or tables.
  EXPECT_EQ(Undo("oc").rc, (int32_t)0x8000039e);
  EXPECT_EQ(Add("cl", {"t4"}).rc, (int32_t)0x8000039e);
  Entry("oc", other, AC_M_SETWRITE);
  EXPECT_EQ(List("oc").rc, (int32_t)0x8000031b);
  // READ on the cluster lists it; the statistics of the members need READ
  // on the members too.
  Entry("rc", other, AC_M_SETREAD);
  EXPECT_EQ(List("rc").rc, 0);
  Result v = List("rc", 0x8, std::string(1, '\0'));
  EXPECT_EQ(v.rc, (int32_t)0x8000031b);
  EXPECT_TRUE(v.replies.empty());

  // A library owned by another user, without entries for the library.
  char* saved = lib()->owninfo;
  char owner[DA_TOKENLEN];
  memcpy(owner, other.tok, DA_TOKENLEN);
  lib()->owninfo = owner;
  Table("t5", {1});
  EXPECT_EQ(Create("nc", 2, {"t5"}).rc, (int32_t)0x8000039e);
  lib()->owninfo = saved;
  EXPECT_FALSE(Exists("nc"));
}

// A change refused for a missing right is audited as a granted one is;
// a refused listing is not.
TEST_F(Clusters, RefusalsForRightsAreAudited) {
  PSTOKEN other = Token("OTHER", "OTHERS");
  Table("t1", {1});
  ExpectDone(Create("cl", 2, {"t1"}), 106);
  Table("t2", {1}, 0, &other);
  Table("t4", {1}, 0, &other);
  g_->user_token = other;
  ExpectDone(Create("oc", 2, {"t2"}), 106);
  g_->user_token = Token("TESTER");
  char* saved = lib()->owninfo;
  char owner[DA_TOKENLEN];
  memcpy(owner, other.tok, DA_TOKENLEN);
  Table("t5", {1});
  struct Case {
    const char* what;
    std::function<Result()> call;
    int32_t rc;
    const char* audit;  // in the log line, or null for none
  } cases[] = {
      {"undo", [&] { return Undo("oc"); }, (int32_t)0x8000039e,
       "Res=oc.DATA Owner=(OTHER.OTHERS) User=TESTER Access=(UNDOCL."},
      {"modify", [&] { return Modify("oc"); }, (int32_t)0x8000039e,
       "Res=oc.DATA Owner=(OTHER.OTHERS) User=TESTER Access=("},
      {"add of a member without the right", [&] { return Add("cl", {"t4"}); }, (int32_t)0x8000039e,
       "Res=cl.DATA Owner=(TESTER.STAFF) User=TESTER Access=(ADDCL."},
      {"create in another user's library",
       [&] {
         lib()->owninfo = owner;
         Result r = Create("nc", 2, {"t5"});
         lib()->owninfo = saved;
         return r;
       },
       (int32_t)0x8000039e, "Res=nc.DATA Owner=(TESTER.STAFF) User=TESTER Access=(CREATE."},
      {"list", [&] { return List("oc"); }, (int32_t)0x8000031b, nullptr},
  };
  for (const Case& c : cases) {
    testkit::CaptureStdout out;
    Result r = c.call();
    std::string log = out.Finish();
    EXPECT_EQ(r.rc, c.rc) << c.what;
    if (c.audit) {
      size_t at = log.find("AUDIT: ");
      ASSERT_NE(at, std::string::npos) << c.what << ": " << log;
      EXPECT_NE(log.find(c.audit, at), std::string::npos) << c.what << ": " << log;
    } else {
      EXPECT_EQ(log.find("AUDIT: "), std::string::npos) << c.what << ": " << log;
    }
  }
}

// The verbose listing: a numeric statistics column whose members keep -1,
// a missing value and 2.5 as minimum; the go-ahead byte and its refusal.
TEST_F(Clusters, VerboseList) {
  for (const char* t : {"m0", "m1", "m2"}) Table(t, {1}, 0, nullptr, 0x1000);
  ExpectDone(Create("cl", 3, {"m0", "m1", "m2"}), 106);
  // Keep the cluster open so that the listing shares its control block,
  // whose members then carry the statistics set here.
  DA_OPNSTR o = metatest::Request("cl", DA_OMINPUT);
  DA_FID* f = nullptr;
  ASSERT_EQ(lib()->mt.openfid(lib(), &o, &f), 0);
  double lo[3] = {-1, 0, 2.5}, hi[3] = {4, 0, 7};
  uint64_t dot = 0xFFFFFE0000000000ull;
  memcpy(&lo[1], &dot, 8);
  memcpy(&hi[1], &dot, 8);
  CD_FCB* fcb = cdfidp(f)->fcb;
  for (int k = 0; k < 3; ++k) {
    DA_NAMESTR* v = &fcb->memvec[k].fid->allvars[0];
    v->flags |= 0x2000;
    v->minptr = &lo[k];
    v->maxptr = &hi[k];
  }
  Result r = List("cl", 0x8, std::string(1, '\0'));
  ASSERT_EQ(r.rc, 0) << r.err;
  ASSERT_EQ(r.replies.size(), 2u);
  EXPECT_EQ(GetBE32(r.replies[0].body, 44 + 96), 1);  // minmaxcount
  const testkit::Reply& c = r.replies[1];
  EXPECT_EQ(c.hdr.id, 116);
  ASSERT_EQ(c.hdr.len, 61 + 24 + 24);
  EXPECT_EQ(c.body.substr(0, 32), Pad("A"));
  EXPECT_EQ(c.body[32], 1);
  EXPECT_EQ(GetBE32(c.body, 33), 24);
  EXPECT_EQ(c.body.substr(37, 24), "      -1.       " + std::string("     2.5"));
  EXPECT_EQ(GetBE32(c.body, 61), 24);
  EXPECT_EQ(c.body.substr(65, 24), "       4.              7");

  // A go-ahead byte of 1: the main reply only.
  r = List("cl", 0x8, std::string(1, '\1'));
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.replies.size(), 1u);
  // Not verbose: no statistics, no go-ahead.
  r = List("cl");
  EXPECT_EQ(GetBE32(r.one().body, 44 + 96), 0);
  for (int k = 0; k < 3; ++k) {
    DA_NAMESTR* v = &fcb->memvec[k].fid->allvars[0];
    v->flags &= ~0x2000u;
    v->minptr = v->maxptr = nullptr;
  }
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

// Every request is refused in record-level mode.
TEST_F(Clusters, RecordLevelRefusesAll) {
  Table("t1", {1});
  QVDRECORD = 1;
  EXPECT_EQ(Create("cl", 2, {"t1"}).rc, (int32_t)0x80000251);
  EXPECT_EQ(Add("cl", {"t1"}).rc, (int32_t)0x80000251);
  EXPECT_EQ(Undo("cl").rc, (int32_t)0x80000251);
  EXPECT_EQ(List("cl").rc, (int32_t)0x80000251);
  QVDRECORD = 0;
  EXPECT_FALSE(Exists("cl"));
}

// A modify without statistics gives back the same cluster.
TEST_F(Clusters, ModifyRebuildsTheSameCluster) {
  Table("t1", {1, 2, 3}, IX_KF_HYBRID | IX_KF_MAIN);
  Table("t2", {4, 5}, IX_KF_HYBRID | IX_KF_MAIN);
  ExpectDone(Create("cl", 3, {"t1", "t2"}, 0x1), 106);
  ExpectDone(Modify("cl"), 113);
  Result l = List("cl");
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(Listed(l.one()), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(GetBE32(l.one().body, 32), 3);
  EXPECT_EQ(GetBE32(l.one().body, 36), 5);
}

// Statistics on column A (named in other case) over three members read by
// at most two threads: the verbose listing shows each member's minimum and
// maximum.  Refusals leave the cluster in place.
TEST_F(Clusters, ModifyComputesStatistics) {
  Table("t1", {3, 1, 2});
  Table("t2", {-4, 5});
  Table("t3", {});
  ExpectDone(Create("cl", 3, {"t1", "t2", "t3"}), 106);
  g_->maxwhthreads = 2;
  struct Case {
    const char* what;
    std::vector<std::string> cols;
    int32_t rc;
  } cases[] = {
      {"no such column", {"A", "NOSUCH"}, (int32_t)0x800003a4},
      {"column twice", {"A", "a"}, (int32_t)0x80000011},
      {"bad column name", {"a/b"}, (int32_t)0x80000216},
  };
  for (const Case& c : cases) {
    Result r = Modify("cl", 0x2, c.cols);
    EXPECT_EQ(r.rc, c.rc) << c.what;
    EXPECT_EQ(Listed(List("cl").one()), (std::vector<std::string>{"t1", "t2", "t3"})) << c.what;
  }
  Result bad = qvtest::CallHandler(g_, qvmodcl, 101, NameBody("cl") + BE32(2) + BE32(-32));
  EXPECT_EQ(bad.rc, (int32_t)0x80000344);
  bad = qvtest::CallHandler(g_, qvmodcl, 101, NameBody("cl") + BE32(2) + BE32(64) + Pad("A"));
  EXPECT_EQ(bad.rc, (int32_t)0x80000344);

  ExpectDone(Modify("cl", 0x2, {"a"}), 113);
  Result r = List("cl", 0x8, std::string(1, '\0'));
  ASSERT_EQ(r.rc, 0) << r.err;
  ASSERT_EQ(r.replies.size(), 2u);
  const testkit::Reply& c = r.replies[1];
  ASSERT_EQ(c.hdr.len, 61 + 24 + 24);
  EXPECT_EQ(c.body.substr(37, 24), "       1      -4.       ");
  EXPECT_EQ(c.body.substr(65, 24), "       3       5.       ");
  // Already a statistics column.
  EXPECT_EQ(Modify("cl", 0x2, {"A"}).rc, (int32_t)0x8000037c);
  EXPECT_EQ(Listed(List("cl").one()), (std::vector<std::string>{"t1", "t2", "t3"}));
}

// A monthly cluster is not rebuilt from its tables: refused, unchanged.
TEST_F(Clusters, ModifyRefusesOtherKinds) {
  DA_OPNSTR r = metatest::Request("gen", DA_OMOUTPUT);
  memcpy(r.owner_token, g_->user_token.tok, DA_TOKENLEN);
  r.flags = DA_OF_CLUSTER | CD_OF_MONTH;
  r.gennum_max = 3;
  r.gendate = ziddmdy(1, 15, 2021);
  DA_FID* f = nullptr;
  ASSERT_EQ(lib()->mt.openfid(lib(), &r, &f), 0);
  Defs d({Col("A")});
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  EXPECT_EQ(Modify("gen").rc, (int32_t)0x8000022e);
  Result l = List("gen");
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(Listed(l.one()).size(), 1u);
}

// What the probe of a modify saw, and the failures it makes.
struct Watch {
  std::vector<std::string> seen;
  int32_t refuse_start = -1;     // member whose scan thread cannot start
  int32_t fail_create = 0;       // status of the first creation
  // When set, another thread asks for the cluster's output lock as the
  // first member's scan starts (the cluster is then dissolved).
  DA_LIB* grab_lib = nullptr;
  U_SNAME grab_name{};
  DA_LOCK* grabbed = nullptr;
  int32_t grab_rc = 1;
};
Watch* g_watch = nullptr;

int32_t Observe(qvcl::Probe what, int32_t member) {
  Watch& w = *g_watch;
  switch (what) {
    case qvcl::Probe::kStart:
      if (w.grab_lib && member == 0) {
        int32_t pid = 0;
        w.grab_rc = w.grab_lib->mt.lockmem(w.grab_lib, &w.grab_name, "DATA    ", DA_LKMEMBER, DA_OMOUTPUT, 77, 0,
                                           &w.grabbed, &pid);
        if (w.grab_rc < 0) w.grabbed = nullptr;
      }
      w.seen.push_back("start " + std::to_string(member));
      return member == w.refuse_start ? EAGAIN : 0;
    case qvcl::Probe::kJoined:
      w.seen.push_back("joined " + std::to_string(member));
      return 0;
    case qvcl::Probe::kCreate:
      w.seen.push_back(member == 0 ? "create" : "restore");
      return member == 0 ? w.fail_create : 0;
  }
  return 0;
}

// Installs Observe over `w` for the life of the object.
class Watching {
 public:
  explicit Watching(Watch* w) {
    g_watch = w;
    qvcl::probe = Observe;
  }
  ~Watching() {
    qvcl::probe = nullptr;
    g_watch = nullptr;
  }
};

// Three members read by at most two threads: the third starts only after
// the first has been joined, never more than two run.  A thread that
// cannot start fails the request; the cluster comes back as it was,
// without the new statistics column.
TEST_F(Clusters, ModifyScanThreads) {
  Table("t1", {3, 1, 2});
  Table("t2", {-4, 5});
  Table("t3", {7});
  ExpectDone(Create("cl", 3, {"t1", "t2", "t3"}), 106);
  g_->maxwhthreads = 2;
  Watch w;
  w.refuse_start = 1;
  {
    Watching on(&w);
    testkit::CaptureStdout out;
    Result r = Modify("cl", 0x2, {"A"});
    std::string log = out.Finish();
    EXPECT_EQ(r.rc, (int32_t)0x80000407);
    EXPECT_NE(log.find("qvmodcl:Scanmembers: thr_create failed on t2: Reason=" + std::string(strerror(EAGAIN))),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(w.seen, (std::vector<std::string>{"start 0", "start 1", "joined 0", "restore"}));
  Result l = List("cl", 0x8, std::string(1, '\0'));
  ASSERT_EQ(l.rc, 0) << l.err;
  EXPECT_EQ(Listed(l.one()), (std::vector<std::string>{"t1", "t2", "t3"}));
  EXPECT_EQ(GetBE32(l.one().body, 44 + 96), 0);  // no statistics column
  for (const char* t : {"t1", "t2", "t3"}) EXPECT_EQ(Flags(t) & 0x20000, 0u) << t;

  w = Watch();
  {
    Watching on(&w);
    ExpectDone(Modify("cl", 0x2, {"A"}), 113);
  }
  EXPECT_EQ(w.seen, (std::vector<std::string>{"start 0", "start 1", "joined 0", "start 2", "joined 1",
                                              "joined 2", "create"}));
  int running = 0, most = 0;
  for (const std::string& e : w.seen) {
    running += e.rfind("start", 0) == 0 ? 1 : e.rfind("joined", 0) == 0 ? -1 : 0;
    most = std::max(most, running);
  }
  EXPECT_EQ(most, 2);
  l = List("cl", 0x8, std::string(1, '\0'));
  ASSERT_EQ(l.replies.size(), 2u);
  EXPECT_EQ(l.replies[1].body.substr(37, 24), "       1      -4       7");
  EXPECT_EQ(l.replies[1].body.substr(65, 24), "       3       5       7");
}

// Another thread asking for the cluster's name while a modify has it
// dissolved is kept out: the modify makes the cluster again.
TEST_F(Clusters, ModifyKeepsTheOutputLockWhileDissolved) {
  Table("t1", {3, 1});
  Table("t2", {-4});
  ExpectDone(Create("cl", 3, {"t1", "t2"}), 106);
  g_->maxwhthreads = 1;
  Watch w;
  w.grab_lib = lib();
  w.grab_name = Name("cl");
  {
    Watching on(&w);
    ExpectDone(Modify("cl", 0x2, {"A"}), 113);
  }
  EXPECT_LT(w.grab_rc, 0);
  if (w.grabbed) lib()->mt.unlockmem(lib(), w.grabbed, DA_LKMEMBER, DA_OMOUTPUT, 77);
  Result l = List("cl", 0x8, std::string(1, '\0'));
  ASSERT_EQ(l.rc, 0) << l.err;
  ASSERT_EQ(l.replies.size(), 2u);
  EXPECT_EQ(Listed(l.replies[0]), (std::vector<std::string>{"t1", "t2"}));
}

// A cluster's own label, type, sort information and global index part
// survive a modify, and a modify whose re-creation fails gives back the
// cluster as it was, with its old owner.
TEST_F(Clusters, ModifyKeepsWhatTheClusterHolds) {
  PSTOKEN me = g_->user_token, other = Token("OTHER", "OTHERS");
  for (const char* t : {"t1", "t2"}) {
    Table(t, {1, 2}, IX_KF_HYBRID | IX_KF_MAIN);
    DA_OPNSTR o = metatest::Request(t, DA_OMUTIL);
    DA_FID* f = nullptr;
    ASSERT_EQ(lib()->mt.openfid(lib(), &o, &f), 0);
    DA_SORTINFO si{};
    memcpy(si.collate, "ASCII   ", 8);
    si.nvars = 1;
    si.nvar0[0] = 1;
    ASSERT_EQ(f->head.mt.setsortinfo(f, &si), 0);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  ExpectDone(Create("cl", 3, {"t1", "t2"}), 106);
  {
    DA_OPNSTR o = metatest::Request("cl", DA_OMUTIL);
    DA_FID* f = nullptr;
    ASSERT_EQ(lib()->mt.openfid(lib(), &o, &f), 0);
    U_SNAME k = Name("K");
    ASSERT_EQ(dacixgcreat(f, &k, 1), 0);
    DA_SORTINFO si{};
    memcpy(si.collate, "ASCII   ", 8);
    si.nvars = 1;
    si.nvar0[0] = 1;
    ASSERT_EQ(f->head.mt.setsortinfo(f, &si), 0);
    CD_FCB* fcb = cdfidp(f)->fcb;
    fcb->xoe.xoe.label.len = 9;
    memcpy(fcb->xoe.xoe.label.text, "the sales", 9);
    memcpy(fcb->xoe.xoe.dstype, "SALES   ", 8);
    fcb->flags |= CD_XOE;
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  // Everybody may control the cluster and its tables.
  for (const char* t : {"cl", "t1", "t2"}) Entry(t, me, AC_M_SETCONTROL | AC_M_SETREAD);
  auto expect_kept = [&](const PSTOKEN& owner, const char* what) {
    DA_OPNSTR o = metatest::Request("cl", DA_OMINPUT);
    DA_FID* f = nullptr;
    ASSERT_EQ(lib()->mt.openfid(lib(), &o, &f), 0) << what;
    CD_FCB* fcb = cdfidp(f)->fcb;
    EXPECT_EQ(std::string(fcb->xoe.xoe.label.text, (size_t)fcb->xoe.xoe.label.len), "the sales") << what;
    EXPECT_EQ(std::string(fcb->xoe.xoe.dstype, 8), "SALES   ") << what;
    EXPECT_EQ(std::string(fcb->sort.sort.collate, 8), "ASCII   ") << what;
    EXPECT_EQ(fcb->sort.sort.nvars, 1) << what;
    U_SNAME k = Name("K");
    CD_ICB* icb = dacfindindex(fcb, &k);
    ASSERT_NE(icb, nullptr) << what;
    EXPECT_NE(icb->kstr.keyflags & CD_KF_GLOBAL, 0u) << what;
    ASSERT_NE(fcb->glbmem, nullptr) << what;
    EXPECT_NE(fcb->glbmem->fid, nullptr) << what;
    ASSERT_NE(f->owninfo, nullptr) << what;
    EXPECT_EQ(memcmp(f->owninfo, owner.tok, DA_TOKENLEN), 0) << what;
    EXPECT_EQ(f->head.mt.closefid(f), 0) << what;
  };
  g_->user_token = other;
  Watch w;
  w.fail_create = (int32_t)0x8000034c;
  {
    Watching on(&w);
    EXPECT_EQ(Modify("cl").rc, (int32_t)0x8000034c);
  }
  EXPECT_EQ(w.seen, (std::vector<std::string>{"create", "restore"}));
  expect_kept(me, "restored");
  ExpectDone(Modify("cl"), 113);
  expect_kept(other, "modified");
  EXPECT_EQ(Listed(List("cl").one()), (std::vector<std::string>{"t1", "t2"}));
}

// A cluster locked by another holder: every request that locks it answers
// with the lock's own status and text, and changes nothing.
TEST_F(Clusters, LockConflicts) {
  Table("t1", {1});
  Table("t2", {2});
  ExpectDone(Create("cl", 3, {"t1"}), 106);
  U_SNAME n = Name("cl");
  DA_LOCK* lid = nullptr;
  int32_t pid = 0;
  ASSERT_EQ(lib()->mt.lockmem(lib(), &n, "DATA    ", DA_LKMEMBER, DA_OMOUTPUT, 77, 0, &lid, &pid), 0);
  DA_LOCK* mine = nullptr;
  int32_t busy = lib()->mt.lockmem(lib(), &n, "DATA    ", DA_LKMEMBER, DA_OMUTIL, -1, 0, &mine, &pid);
  ASSERT_LT(busy, 0);
  char* text = nullptr;
  int32_t want = qvlkerr(yhe_, &n, DA_OMUTIL, busy, pid, &text);
  ASSERT_NE(text, nullptr);
  std::string wanttext = text;
  free(text);
  struct Case {
    const char* what;
    Result r;
  } cases[] = {
      {"undo", Undo("cl")},
      {"add", Add("cl", {"t2"})},
      {"modify", Modify("cl")},
      {"list", List("cl")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.r.rc, want) << c.what;
    EXPECT_EQ(c.r.err, wanttext) << c.what;
    EXPECT_TRUE(c.r.replies.empty()) << c.what;
  }
  lib()->mt.unlockmem(lib(), lid, DA_LKMEMBER, DA_OMOUTPUT, 77);
  EXPECT_EQ(Listed(List("cl").one()), (std::vector<std::string>{"t1"}));
  EXPECT_EQ(Flags("t2") & 0x4000, 0u);
}

// The scan buffer: the row count caps it; coded blocks double it; an empty
// member still gets one row.
TEST(ClusterScan, BufferSize) {
  DA_XOEHEAD x;
  memset(&x, 0, sizeof x);
  x.numobs = 10;
  x.obslen = 100;
  qvcl::ScanSize s = qvcl::ScanBuffer(&x, 4, 1048576);
  EXPECT_EQ(s.cursize, 1000);
  EXPECT_EQ(s.bufsize, 1000);
  x.flags = 0x1;
  s = qvcl::ScanBuffer(&x, 4, 1048576);
  EXPECT_EQ(s.cursize, 1000);
  EXPECT_EQ(s.bufsize, 2000);
  x.flags = 0;
  x.numobs = 1000;
  s = qvcl::ScanBuffer(&x, 4, 300);  // less than one block: one block
  EXPECT_EQ(s.cursize, 400);
  x.numdelete = 1;
  x.numobs = 3;
  s = qvcl::ScanBuffer(&x, 4, 1048576);
  EXPECT_EQ(s.cursize, 300);
  EXPECT_EQ(s.bufsize, 304 + 24);
  x.numobs = 0;
  x.numdelete = 0;
  s = qvcl::ScanBuffer(&x, 4, 1048576);
  EXPECT_EQ(s.cursize, 100);
}

}  // namespace qvcluster_test
