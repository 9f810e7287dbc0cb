// The release of open tables and libraries on real storage (the member
// kept, replaced or deleted; failures that do not stop the release), the
// path texts of an assignment, the deletion of a library directory, and
// the member locks of the record-level server with their request.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../sda/libtest.h"
#include "../sda/opentest.h"
#include "acl.h"
#include "datbl.h"
#include "hsnls.h"
#include "qvlib.h"
#include "qvmeth.h"
#include "qvtbl.h"
#include "qvtest.h"
#include "qvyoekit.h"
#include "testkit.h"
#include "tkworker.h"
#include "tkwire.h"

namespace qvlibrel_test {

using opentest::Defs;

bool Exists(DA_LIB* lp, const char* name) {
  U_SNAME n;
  memset(&n, 0, sizeof n);
  n.len = (int16_t)strlen(name);
  memcpy(n.name, name, strlen(name));
  return qvexist(lp, &n, "DATA    ", nullptr, nullptr) == 0;
}

// The column count of a member (-1 when it cannot be opened).
int Columns(DA_LIB* lp, const char* name) {
  DA_OPNSTR r = metatest::Request(name, DA_OMINPUT);
  DA_FID* f = nullptr;
  if (lp->mt.openfid(lp, &r, &f) < 0) return -1;
  int n = f->numvar ? *f->numvar : -1;
  f->head.mt.closefid(f);
  return n;
}

using qvyoekit::Name;

// A library with a path file in its own directory, with a connection.
class Release : public qvyoekit::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    if (HasFatalFailure()) return;
    memcpy(g_->user, "TESTER", 7);
    memcpy(g_->osuser, "tester", 7);
    g_->zultid = 4242;
    yhe_ = NewLib(g_);
  }
  QV_YHEHDL* NewLib(QVDGCB* g, DA_LIB* shared = nullptr) {
    if (shared) shared_ = true;
    return qvyoekit::NewLib(g, dir_.path(), shared);
  }
  void MakeMember(const char* name, int cols) {
    std::vector<opentest::Col> c = {{"A", DA_NSNUM, 8}};
    if (cols > 1) c.push_back({"B", DA_NSCHAR, 8});
    Defs d(c);
    DA_LIB* lp = yhe_->lib;
    DA_OPNSTR r = metatest::Request(name, DA_OMOUTPUT);
    DA_FID* f = nullptr;
    ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  // An open table of the library: `opn` opened for output under its open
  // name (two columns), or the member itself opened for input.
  QV_YOEHDL* Table(const char* mem, const char* opn, bool output, int flags = 0, uint32_t perms = 15) {
    QV_YOEHDL* y = qvyoekit::NewTable(yhe_, mem, opn, output);
    y->flags = flags;
    y->perms = perms;
    if (output && y->fid) {
      Defs d({{"A", DA_NSNUM, 8}, {"B", DA_NSCHAR, 8}});
      EXPECT_EQ(y->fid->head.mt.defvars(y->fid, d.n(), d.data()), 0);
    }
    return y;
  }
  libtest::OptionBlock opts_;
  testkit::TempDir dir_;
  bool shared_ = false;
};

// ------------------------------------------------------------ path texts
TEST(PathText, QuotedPathsOneBlankApart) {
  char a[] = "a", bc[] = "bc";
  DA_PATHINFO p[2] = {};
  p[0].pathlen = 1;
  p[0].path = a;
  p[1].pathlen = 2;
  p[1].path = bc;
  p[1].status = 7;
  char* t = nullptr;
  int32_t st = 0;
  EXPECT_EQ(MakePath(2, p, &t, &st), 8);
  EXPECT_STREQ(t, "'a' 'bc'");
  EXPECT_EQ(st, 7);
  free(t);
  st = 3;  // unchanged when every path is usable
  p[1].status = 0;
  EXPECT_EQ(MakePath(1, p, &t, &st), 3);
  EXPECT_EQ(st, 3);
  free(t);
}

// ------------------------------------------------------------ qvfryoe
// A failing rename, for the replacement's failure: the rename of gFailFrom
// fails; the rest go to table storage.
std::string gFailFrom;
hs_int32_t (*gRealRename)(DA_LIB*, U_SNAME*, const char*, U_SNAME*, const char*) = nullptr;
hs_int32_t FailingRename(DA_LIB* lp, U_SNAME* o, const char* ot, U_SNAME* n, const char* nt) {
  if (std::string(o->name, (size_t)o->len) == gFailFrom) return (hs_int32_t)0x80000224;
  return gRealRename(lp, o, ot, n, nt);
}

TEST_F(Release, OutputKeptOverAnExistingMemberReplacesIt) {
  MakeMember("CARS", 1);
  QV_YOEHDL* y = Table("CARS", "NEWCARS", true, QV_YOE_OPNNAME);
  int before = yhe_->numyoe;
  EXPECT_EQ(qvfryoe(y, 0), 0);
  EXPECT_EQ(Columns(yhe_->lib, "CARS"), 2);  // the new table
  EXPECT_FALSE(Exists(yhe_->lib, "NEWCARS"));
  EXPECT_EQ(yhe_->numyoe, before - 1);
  EXPECT_TRUE(hslempty(&yhe_->yoelist));
  // No backup name is left behind: the library holds one member.
  void* h = nullptr;
  ASSERT_EQ(dauopdir(dir_.path().c_str(), &h), 0);
  int mdf = 0;
  char* e;
  int32_t n;
  while (daurddir(h, &e, &n) == 0) mdf += std::string(e, (size_t)n).find(".mdf.") != std::string::npos;
  daucldir(h);
  EXPECT_EQ(mdf, 1);
}

TEST_F(Release, AFailedReplacementKeepsBothTables) {
  MakeMember("CARS", 1);
  QV_YOEHDL* y = Table("CARS", "NEWCARS", true, QV_YOE_OPNNAME);
  gRealRename = yhe_->lib->mt.rename;
  yhe_->lib->mt.rename = FailingRename;
  gFailFrom = "NEWCARS";
  testkit::CaptureStdout out;
  EXPECT_EQ(qvfryoe(y, 0), (int32_t)0x80000224);
  std::string log = out.Finish();
  yhe_->lib->mt.rename = gRealRename;
  EXPECT_NE(log.find("Member CARS not replaced(DARENAME failed): Reason="), std::string::npos) << log;
  EXPECT_EQ(Columns(yhe_->lib, "CARS"), 1);     // the old member, back under its name
  EXPECT_EQ(Columns(yhe_->lib, "NEWCARS"), 2);  // the new table, under its open name
}

TEST_F(Release, DiscardedOutputDeletesOnlyItsOpenName) {
  MakeMember("CARS", 1);
  QV_YOEHDL* y = Table("CARS", "NEWCARS", true, QV_YOE_OPNNAME);
  EXPECT_EQ(qvfryoe(y, QV_DISP_DISCARD), 0);
  EXPECT_FALSE(Exists(yhe_->lib, "NEWCARS"));
  EXPECT_EQ(Columns(yhe_->lib, "CARS"), 1);
}

TEST_F(Release, DiscardedInputWithoutAlterDeletesNothing) {
  MakeMember("CARS", 1);
  QV_YOEHDL* y = Table("CARS", "CARS", false, 0, 0x1 | 0x2);
  EXPECT_EQ(qvfryoe(y, QV_DISP_DISCARD), QV_RC_NOALTER);
  EXPECT_TRUE(Exists(yhe_->lib, "CARS"));
}

TEST_F(Release, DiscardedInputWithAlterDeletesTheMemberAndNoEntryIsNoFailure) {
  MakeMember("CARS", 1);
  ASSERT_EQ(aclinit2(&yhe_->acl, yhe_->lib, nullptr, 0), 0);
  QV_YOEHDL* y = Table("CARS", "CARS", false, 0, 15);
  acupncr("TESTER  ", "STAFF   ", &y->owner_token);
  U_SNAME n = Name("CARS");
  acmmres(&n, "DATA    ", y->resid);
  testkit::CaptureStdout out;
  EXPECT_EQ(qvfryoe(y, QV_DISP_DISCARD), 0);  // no entry (0x8000000b) is not returned
  std::string log = out.Finish();
  EXPECT_EQ(log.find("Unable to delete ACL"), std::string::npos) << log;
  EXPECT_FALSE(Exists(yhe_->lib, "CARS"));
}

// A close that fails after closing, for the library release.
hs_int32_t (*gRealClose)(DA_FID*) = nullptr;
hs_int32_t FailingClose(DA_FID* f) {
  gRealClose(f);
  return (hs_int32_t)0x80000232;
}

TEST_F(Release, LibraryReleaseReturnsTheFirstFailureAndFreesEverything) {
  MakeMember("A", 1);
  MakeMember("B", 1);
  QV_YOEHDL* a = Table("A", "A", false);
  Table("B", "B", false);
  gRealClose = a->fid->head.mt.closefid;
  a->fid->head.mt.closefid = FailingClose;
  int id = yhe_->objid;
  int before = g_->numyhe;
  testkit::CaptureStdout out;
  pthread_mutex_lock(&g_->yhelock);
  hslunlink(&yhe_->list);  // as the deassign does
  --g_->numyhe;
  pthread_mutex_unlock(&g_->yhelock);
  EXPECT_EQ(qvfryhe(yhe_), (int32_t)0x80000232);
  yhe_ = nullptr;
  std::string log = out.Finish();
  EXPECT_NE(log.find("qvfryoe: DACLOSE failed on A: Reason="), std::string::npos) << log;
  EXPECT_EQ(osmobj(g_->osm, id, QV_OSM_YHE), nullptr);
  EXPECT_EQ(g_->numyhe, before - 1);
  EXPECT_TRUE(hslempty(&g_->yhelist));
}

// ------------------------------------------------------------ qvrmdir
TEST_F(Release, DeletingALibraryDirectoryRemovesMembersFilesAndTheDirectory) {
  for (bool nul : {false, true}) {
    testkit::TempDir top;
    std::string d = top.path() + "/lib";
    libtest::LibReq r(d);
    r.create = 1;
    DA_LIB* lp = nullptr;
    ASSERT_GE(dagtlib(r.get(), &lp), 0);
    QV_YHEHDL* saved = yhe_;
    QV_YHEHDL tmp;
    memset(static_cast<void*>(&tmp), 0, sizeof tmp);
    tmp.lib = lp;
    yhe_ = &tmp;
    MakeMember("ONE", 1);
    MakeMember("TWO", 2);
    yhe_ = saved;
    ASSERT_EQ(lp->mt.freelib(lp), 0);
    std::ofstream(d + "/stray.txt") << "x";
    std::string arg = d;
    if (nul) arg.push_back('\0');
    EXPECT_EQ(qvrmdir(g_, arg.data(), (int32_t)arg.size()), 0) << nul;
    struct stat sb;
    EXPECT_NE(stat(d.c_str(), &sb), 0) << nul;
  }
}

TEST_F(Release, AnEmptyDirectoryThatIsNoLibraryIsRemovedWithItsStatus) {
  testkit::TempDir top;
  std::string d = top.path() + "/plain";
  ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  EXPECT_EQ(qvrmdir(g_, d.data(), (int32_t)d.size()), (int32_t)0x80000226);
  struct stat sb;
  EXPECT_NE(stat(d.c_str(), &sb), 0);
}

// ------------------------------------------------------------ member locks
// Sends a member-lock request through the handler on a socket pair: the
// handler's status, and the reply's flag and names when it sent one.
struct LockAnswer {
  int32_t rc = 0;
  int32_t flag = -1;
  std::string ryxouser, user;
};

LockAnswer LockRequest(QVDGCB* g, int32_t libid, const std::string& mem, const std::string& type, int32_t flag) {
  testkit::Socket a, b;
  EXPECT_TRUE(testkit::SocketPair(&a, &b));
  std::string body;
  testkit::PutBE32(&body, libid);
  body += mem + std::string(32 - mem.size(), ' ');
  body += type + std::string(8 - type.size(), ' ');
  testkit::PutBE32(&body, flag);
  EXPECT_TRUE(b.Write(body));
  int saved = g->cs_zul;
  g->cs_zul = a.fd();
  DS_HDR_METHOD hdr = {83, (int32_t)(12 + body.size()), {' ', ' ', ' ', ' '}};
  QV_METPB pb = {g, &hdr, 0, 0, nullptr};
  qvhelok(&pb);
  g->cs_zul = saved;
  LockAnswer ans;
  ans.rc = pb.rc;
  if (pb.rc == 0) {
    testkit::Reply r;
    EXPECT_TRUE(testkit::ReadReply(b, &r));
    EXPECT_EQ(r.hdr.id, 94);
    EXPECT_EQ(r.hdr.len, 40);
    EXPECT_EQ(r.body.size(), 20u);
    if (r.body.size() == 20) {
      ans.flag = testkit::GetBE32(r.body, 0);
      ans.ryxouser = r.body.substr(4, 8);
      ans.user = r.body.substr(12, 8);
    }
  }
  return ans;
}

int Entries() {
  int n = 0;
  pthread_mutex_lock(&QVDMEMLOCK);
  for (QV_LIST* l = QVDMEMLIST.next; l != &QVDMEMLIST; l = l->next) ++n;
  pthread_mutex_unlock(&QVDMEMLOCK);
  return n;
}

class MemberLocks : public Release {
 protected:
  void SetUp() override {
    Release::SetUp();
    hslinit(&QVDMEMLIST);
    h_ = Master();
    acupncr("OTHER   ", "STAFF   ", &h_->user_token);
    memcpy(h_->user, "OTHER", 6);
    memcpy(h_->osuser, "otheros", 8);
    h_->zultid = 5151;
    other_ = NewLib(h_, yhe_->lib);
  }
  void TearDown() override {
    qvpurlock(h_);
    if (other_) {
      other_->lib = nullptr;  // shared with yhe_, released with it
      qvfryhe(other_);
    }
    Release::TearDown();
  }
  QVDGCB* h_ = nullptr;
  QV_YHEHDL* other_ = nullptr;
};

TEST_F(MemberLocks, RequestTable) {
  // Lock twice: the second answer says it is held already, one entry.
  EXPECT_EQ(LockRequest(g_, yhe_->objid, "CARS", "DATA", 0).flag, 0);
  EXPECT_EQ(LockRequest(g_, yhe_->objid, "cars", "", 0).flag, 0x04);
  EXPECT_EQ(Entries(), 1);
  // Another connection: bit 0x10 with the holder's names, for lock, unlock
  // and query; the lock stays.
  for (int32_t flag : {0, 1, 2}) {
    LockAnswer a = LockRequest(h_, other_->objid, "CARS", "DATA", flag);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.flag, 0x10) << flag;
    EXPECT_EQ(a.ryxouser, std::string("TESTER\0\0", 8)) << flag;
    EXPECT_EQ(a.user, std::string("tester\0\0", 8)) << flag;
  }
  EXPECT_EQ(Entries(), 1);
  int32_t holder = 0;
  U_SNAME cars = Name("CARS");
  EXPECT_EQ(qvismlock(other_, &cars, "DATA    ", &holder, nullptr), QV_RC_MEMLOCKED);
  EXPECT_EQ(holder, 4242);
  EXPECT_EQ(qvismlock(yhe_, &cars, "DATA    ", &holder, nullptr), 0);
  // Unlock of a member nobody holds, query of a free member.
  EXPECT_EQ(LockRequest(g_, yhe_->objid, "TRUCKS", "DATA", 1).flag, 0x08);
  EXPECT_EQ(LockRequest(g_, yhe_->objid, "TRUCKS", "DATA", 2).flag, 0x08);
  EXPECT_EQ(LockRequest(h_, other_->objid, "TRUCKS", "DATA", 0).flag, 0);  // the query left no lock
  // Wrong type, unknown id, a library id of another kind.
  EXPECT_EQ(LockRequest(g_, yhe_->objid, "CARS", "CATALOG", 0).rc, (int32_t)0x80000377);
  EXPECT_EQ(LockRequest(g_, 999, "CARS", "DATA", 0).rc, QV_RC_ASSERT);
  int tid = 0;
  ASSERT_EQ(osmadd(g_->osm, g_, QV_OSM_YOE, &tid), 0);
  EXPECT_EQ(LockRequest(g_, tid, "CARS", "DATA", 0).rc, QV_RC_ASSERT);
  osmdel(g_->osm, tid);
  // The holder unlocks.
  EXPECT_EQ(LockRequest(g_, yhe_->objid, "CARS", "DATA", 1).flag, 0);
  EXPECT_EQ(Entries(), 1);  // TRUCKS of the other connection
}

TEST_F(MemberLocks, APerClientProcessRefuses) {
  int saved = QVDRECORD;
  QVDRECORD = 0;
  LockAnswer a = LockRequest(g_, yhe_->objid, "CARS", "DATA", 0);
  int32_t holder = -1;
  U_SNAME cars = Name("CARS");
  int32_t is = qvismlock(yhe_, &cars, "DATA    ", &holder, nullptr);
  QVDRECORD = saved;
  EXPECT_EQ(a.rc, (int32_t)0x80000378);
  EXPECT_EQ(is, 0);
  EXPECT_EQ(holder, 0);
}

TEST_F(MemberLocks, ReleasingTheLibraryFreesItsConnectionsLocks) {
  EXPECT_EQ(LockRequest(h_, other_->objid, "CARS", "DATA", 0).flag, 0);
  EXPECT_EQ(LockRequest(g_, yhe_->objid, "BUS", "DATA", 0).flag, 0);
  other_->lib = nullptr;
  qvfrllock(other_);  // a library handle without storage drops nothing
  EXPECT_EQ(Entries(), 2);
  other_->lib = yhe_->lib;
  pthread_mutex_lock(&h_->yhelock);
  hslunlink(&other_->list);
  pthread_mutex_unlock(&h_->yhelock);
  other_->lib = nullptr;
  QV_YHEHDL* o = other_;
  other_ = nullptr;
  // As the deassign does: the storage library is shared, so only the
  // locks go with the handle here.
  o->lib = yhe_->lib;
  qvfrllock(o);
  o->lib = nullptr;
  qvfryhe(o);
  EXPECT_EQ(Entries(), 1);
  EXPECT_EQ(LockRequest(g_, yhe_->objid, "CARS", "DATA", 0).flag, 0);
}

TEST_F(MemberLocks, HolderNames) {
  QV_OWNINFO o;
  EXPECT_EQ(qvownid(5151, &o), 1);
  EXPECT_STREQ(o.ryxouser, "OTHER");
  EXPECT_STREQ(o.osuser, "otheros");
  EXPECT_EQ(qvownid(77777, &o), 0);
  EXPECT_STREQ(o.ryxouser, "********");
  EXPECT_STREQ(o.osuser, "********");
}

// Connections that lock, look holders up and end at the same time: the
// look-ups walk the connection list under its lock (ThreadSanitizer
// watches).
TEST_F(MemberLocks, LockAndLookUpFromThreads) {
  std::atomic<bool> stop{false};
  std::thread names([&] {
    QV_OWNINFO o;
    while (!stop) qvownid(5151, &o);
  });
  std::thread blocks([&] {
    for (int i = 0; i < 200; ++i) {
      QVDGCB* c = nullptr;
      if (qvnewgcb(g_, g_, &c) == 0) qvfrgcb(c);
    }
  });
  for (int i = 0; i < 200; ++i) {
    U_SNAME n = Name(i % 2 ? "ODD" : "EVEN");
    int32_t holder = 0;
    QV_MEMLOCK* m = nullptr;
    ASSERT_EQ(qvmemlock(yhe_, &n, "DATA    ", &holder, &m), 0);
    if (i % 3 == 0) qvfrmlock(m);
  }
  blocks.join();
  stop = true;
  names.join();
  qvpurlock(g_);
  EXPECT_EQ(Entries(), 0);
}

// ------------------------------------------------------------ assign rights
// The rights on "*LIBNAM*" at assign, for a library whose path file
// records an owner (or none), as a table: the owner the client claims does
// not count for an existing library.
class AssignRights : public Release {
 protected:
  // A library directory made with `owner` recorded ("" for none).
  std::string OwnedLibrary(const std::string& owner) {
    std::string d = top_.path() + "/lib" + std::to_string(++n_);
    libtest::LibReq r(d);
    r.create = 1;
    if (!owner.empty()) {
      PSTOKEN t = testkit::TestToken(owner, "*LIBNAM*");
      r.owner.assign(reinterpret_cast<const char*>(t.tok), sizeof t.tok);
      r.flags |= DA_LSF_OWNER;
    }
    DA_LIB* lp = nullptr;
    EXPECT_GE(dagtlib(r.get(), &lp), 0);
    if (lp) lp->mt.freelib(lp);
    return d;
  }
  // The assign of the directory by `user` (special byte), claiming owner
  // `claim`: the status, with the handle released again.
  int32_t AssignAs(const std::string& dir, const std::string& user, int special, const std::string& claim,
                   int32_t* flags = nullptr, const std::function<void(DA_LIB*)>& before = nullptr) {
    // A worker of one client assigns through table storage itself: the
    // fixture's record-level mode (kept for the release of its blocks)
    // would take the shared-library path, which needs the record-level
    // server's set-up that an earlier test of the same process may or may
    // not have left.
    struct PerClient {
      int saved = QVDRECORD;
      PerClient() { QVDRECORD = 0; }
      ~PerClient() { QVDRECORD = saved; }
    } per_client;
    g_->user_token = testkit::TestToken(user, "staff", special);
    g_->special = special;
    DS_YHELASG req;
    memset(&req, 0, sizeof req);
    memcpy(req.libname, "MYLIB   ", 8);
    req.physlen = (int32_t)dir.size();
    req.phys = dir.data();
    req.create = 1;
    memset(req.owner, 0, 8);
    memcpy(req.owner, claim.data(), std::min<size_t>(claim.size(), 8));
    if (before) {
      libtest::LibReq r(dir);
      DA_LIB* lp = nullptr;
      EXPECT_GE(dagtlib(r.get(), &lp), 0);
      before(lp);
      lp->mt.freelib(lp);
    }
    int before_n = g_->numyhe;
    QV_YHEHDL* y = nullptr;
    int32_t rc = qvyhelasg(g_, &req, &y);
    if (rc < 0) {
      EXPECT_EQ(y, nullptr);
      EXPECT_EQ(g_->numyhe, before_n);  // nothing left in the list or the map
      EXPECT_EQ(osmobj(g_->osm, before_n + 2, QV_OSM_YHE), nullptr);
      return rc;
    }
    if (flags) *flags = y->flags;
    pthread_mutex_lock(&g_->yhelock);
    hslunlink(&y->list);
    --g_->numyhe;
    pthread_mutex_unlock(&g_->yhelock);
    qvfryhe(y);
    return rc;
  }
  testkit::TempDir top_;
  int n_ = 0;
};

// The check an SQL connection's library passes before its libref is
// assigned: the assign's rights for the connection's user, nothing left
// behind either way, a path that is empty or names no library refused.
TEST_F(AssignRights, TheLibraryCheckOfAnSqlConnection) {
  std::string bob = OwnedLibrary("bob");
  struct PerClient {
    int saved = QVDRECORD;
    PerClient() { QVDRECORD = 0; }
    ~PerClient() { QVDRECORD = saved; }
  } per_client;
  struct Case {
    const char* user;
    std::string dir;
    int32_t rc;
  };
  const Case cases[] = {
      {"bob", bob, 0},
      {"alice", bob, (int32_t)0x8000034a},
      {"bob", "", DA_RC_INVALID},
      {"bob", bob + "/none", -1},
  };
  for (const Case& c : cases) {
    g_->user_token = testkit::TestToken(c.user, "staff", 0);
    int before = g_->numyhe;
    int32_t rc = qvlibchk(g_, c.dir.data(), (int32_t)c.dir.size());
    if (c.rc == -1)
      EXPECT_LT(rc, 0) << c.dir;
    else
      EXPECT_EQ(rc, c.rc) << c.user << " " << c.dir;
    EXPECT_EQ(g_->numyhe, before);
  }
  struct stat sb;
  EXPECT_NE(stat((bob + "/none").c_str(), &sb), 0);  // the check creates nothing
}

TEST_F(AssignRights, Table) {
  std::string none = OwnedLibrary("");
  std::string bob = OwnedLibrary("bob");
  std::string anon = OwnedLibrary("ANONYMOU");
  int32_t flags = 0;
  EXPECT_EQ(AssignAs(none, "alice", 0, "", &flags), 0);
  EXPECT_EQ(flags & QV_YHE_OWNED, 0);
  EXPECT_EQ(AssignAs(bob, "bob", 0, "", &flags), 0);
  EXPECT_EQ(flags & QV_YHE_OWNED, QV_YHE_OWNED);
  EXPECT_EQ(AssignAs(anon, "alice", 0, ""), 0);
  EXPECT_EQ(AssignAs(bob, "alice", 0x4, ""), 0);  // special bit 0x4
  // No READ: refused, nothing left behind; the claimed owner changes
  // nothing, nor does a claim of no owner.
  EXPECT_EQ(AssignAs(bob, "alice", 0, ""), (int32_t)0x8000034a);
  EXPECT_EQ(AssignAs(bob, "alice", 0, "ALICE"), (int32_t)0x8000034a);
  EXPECT_EQ(AssignAs(bob, "alice", 0, std::string(8, '\0')), (int32_t)0x8000034a);
  // READ without WRITE: assigned with the warning.
  int32_t rc = AssignAs(bob, "alice", 0, "", nullptr, [](DA_LIB* lp) {
    ACL_HANDLE* h = nullptr;
    PSTOKEN owner = testkit::TestToken("bob", "*LIBNAM*");
    ASSERT_EQ(aclinit2(&h, lp, &owner, 0), 0);
    char resid[AC_MAXRESID + 1];
    U_SNAME lib = QVDLIBRES;
    acmmres(&lib, "DATA    ", resid);
    EXPECT_EQ(acrsapd(h, &owner, &owner, 1, resid, acpvtomask(0x1), 0), 0);
    aclterm(h);
  });
  EXPECT_EQ(rc, 0x30c);
}

}  // namespace qvlibrel_test
