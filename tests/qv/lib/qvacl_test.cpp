// Access control in the requests against real table storage in a
// temporary library: the rights check of the handlers with the library
// entry, the owner rule and a failing table, the ACL list callback, the
// delete and rename of a member's entries with its column entries, and the
// additions through a shared resource list.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "acl.h"
#include "dagcb.h"
#include "darc.h"
#include "hs.h"
#include "qvgcb.h"
#include "qvlib.h"
#include "tkacl.h"
#include "tkstorage.h"
#include "zcrypt.h"

namespace qvacl_test {

using tkacl::Cid;
using tkacl::Mid;
using tkacl::Tok;
// Strips the blank padding that fixed-width table fields and names carry, so they compare equal to
// short literals. The argument is a copy, and a string of blanks only comes back empty.
std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The library's open of tables, replaced by one that counts or fails.
std::atomic<int> gOpens{0};
// Zero lets CountingOpen pass the call on. Any other value becomes the status of every open made
// through it until it is set back, which TearDown also does.
std::atomic<int32_t> gFail{0};
// Saved by SetUp before anything is swapped. CountingOpen calls through it, so it must be set
// before CountingOpen is installed in a library.
hs_int32_t (*gRealOpen)(DA_LIB*, DA_OPNSTR*, DA_FID**) = nullptr;
hs_int32_t CountingOpen(DA_LIB* lp, DA_OPNSTR* o, DA_FID** f) {
  // Counts before the failure is decided, so a refused open is counted as well.
  gOpens++;
  int32_t fail = gFail.load();
  if (fail != 0) {
    *f = nullptr;
    return fail;
  }
  return gRealOpen(lp, o, f);
}

// Fixture that ties three things together for each test: a library on temporary storage, an ACL
// handle made on it, and yhe_, which carries both into the qvrs calls. The base class supplies the
// storage.
class QvAcl : public tkacl::AclEnv {
 protected:
  void SetUp() override {
    AclEnv::SetUp();
    // alice, the usual owner, shares the group staff with carol. bob is in another group, so
    // without a profile of his own he shows what an entry grants to everybody else.
    alice_ = Tok("alice", "staff");
    bob_ = Tok("bob", "other");
    carol_ = Tok("carol", "staff");
    anon_ = Tok("anonymou", "");
    // With AC_SPECIAL this user is answered like the owner of any member, with status AC_RC_OWNER.
    root_ = Tok("root", "sys", AC_SPECIAL);
    AssignLib("QVACL   ", &lib_);
    gRealOpen = lib_->mt.openfid;
    // A failed ASSERT leaves SetUp here with yhe_ unfilled. The test body is then skipped but
    // TearDown still runs, which is why it checks h_ and lib_ for null.
    ASSERT_EQ(aclinit2(&h_, lib_, &alice_, 0), 0);
    // Clears the flags too, so library inheritance is off until a test sets QV_YHE_ACLINHERIT.
    memset(&yhe_, 0, sizeof yhe_);
    yhe_.lib = lib_;
    yhe_.acl = h_;
  }
  void TearDown() override {
    // The real open goes back first, so that ending the handle and freeing the library no longer
    // pass through the counting one. The handle was made on the library and therefore ends before
    // it.
    if (lib_) lib_->mt.openfid = gRealOpen;
    gFail = 0;
    if (h_) aclterm(h_);
    if (lib_) lib_->mt.freelib(lib_);
    // The anonymous owner is set without any handle, so a changed name would outlast this fixture
    // and alter the results of later tests.
    acsetanon(AC_ANONOWNER_DEF);
    StorageEnv::TearDown();
  }
  std::pair<uint32_t, int32_t> Rights(const PSTOKEN& who, const std::string& id,
                                      const PSTOKEN& owner, int32_t clsflags = QV_CLS_DATA) {
    // 99 is no result that a test expects. A check that compares with 0 therefore also proves that
    // qvrsgtp wrote the rights, even when it returns an error status.
    uint32_t r = 99;
    int32_t rc = qvrsgtp(&yhe_, &who, &owner, clsflags, id.c_str(), &r);
    return {r, rc};
  }
  // The ids of the resource table's rows, with their rights byte.
  std::set<std::string> Entries() {
    // Being a set, it ignores row order, and two rows with the same class, id and rights would
    // show up as one.
    std::set<std::string> out;
    DA_OPNSTR o;
    memset(&o, 0, sizeof o);
    o.name.len = 8;
    // The name field is blank padded over its full length; only its first 8 characters are filled
    // in.
    memset(o.name.name, ' ', U_SNAMELEN);
    memcpy(o.name.name, AC_RESTABLE, 8);
    o.mode = DA_OMINPUT;
    o.semtype = DA_SEMRYXOACL;
    DA_FID* f = nullptr;
    // Calls the saved open directly, so that reading the table here neither raises gOpens nor
    // fails through gFail. A table that cannot be opened gives the empty set, the same answer as a
    // table without rows.
    if (gRealOpen(lib_, &o, &f) < 0 || !f) return out;
    int32_t len = (int32_t)f->xoehdr->obslen;
    DA_IOCB* c = nullptr;
    DA_IOB* iob = nullptr;
    int32_t bs = 0;
    EXPECT_EQ(f->head.mt.getiocb(f, 20, &c), 0);
    EXPECT_EQ(damdiob(len, 3, 1, 1, &iob, &bs), 0);
    EXPECT_EQ(c->mt.setbuf(c, iob, bs), 0);
    // The limit on reads keeps a table that never reports its end from hanging the test.
    for (int guard = 0; guard < 10000; guard++) {
      iob->locator = -1;
      // Any nonzero status ends the loop, so a read error shortens the result just as the end of
      // the table does.
      if (c->mt.dareadv(c, 1) != 0) break;
      // One read can deliver several rows, packed one after the other at a distance of len bytes.
      for (int32_t i = 0; i < iob->numobs; i++) {
        const char* row = iob->bufptr + (size_t)i * len;
        // Byte 0 is the class, byte 1 the rights, and the id runs from AC_RESFIXED to the end of
        // the row. Class 1, member NEWS of type DATA and rights 1 give "1:DATA    NEWS:1"; the
        // padding inside the id stays and only the trailing blanks go.
        out.insert(std::to_string((int)row[0]) + ":" +
                   Trim(std::string(row + AC_RESFIXED, (size_t)(len - AC_RESFIXED))) + ":" +
                   std::to_string((int)(unsigned char)row[1]));
      }
    }
    // The control block still points to the buffer, so it is released before the buffer, and the
    // file is closed last.
    c->mt.freeiocb(c);
    dafriob(iob);
    f->head.mt.closefid(f);
    return out;
  }

  DA_LIB* lib_ = nullptr;
  ACL_HANDLE* h_ = nullptr;
  // Holds copies of the lib_ and h_ pointers. A test that replaces h_ has to store the new handle
  // in yhe_.acl as well, or the checks would use the one already ended.
  QV_YHEHDL yhe_;
  PSTOKEN alice_, bob_, carol_, anon_, root_;
};

using Result = std::pair<uint32_t, int32_t>;

// ------------------------------------------------------------ qvrsgtp
TEST_F(QvAcl, TheLibraryEntryIsTriedUnderInheritanceOnly) {
  char libid[AC_RESIDLEN] = {};
  acmmres(&QVDLIBRES, "DATA    ", libid);
  // The sixth argument holds the rights for everybody, the last one those for the owner's group.
  // bob is outside staff and is judged by the sixth.
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 1, libid, AC_M_SETREAD | AC_M_SETWRITE, 0), 0);
  EXPECT_EQ(Rights(bob_, Mid("SALES"), alice_), Result(0, AC_RC_NOENTRY));
  yhe_.flags = QV_YHE_ACLINHERIT;
  EXPECT_EQ(Rights(bob_, Mid("SALES"), alice_), Result(AC_READ | AC_WRITE, 0));
  EXPECT_EQ(Rights(bob_, libid, alice_), Result(AC_READ | AC_WRITE, 0));
  // An entry of the member itself comes first.
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 1, Mid("SALES").c_str(), AC_M_SETALTER, 0), 0);
  // AC_ALTER alone: the member's entry replaces the library entry's read and write rights and is
  // not merged with them.
  EXPECT_EQ(Rights(bob_, Mid("SALES"), alice_), Result(AC_ALTER, 0));
}

TEST_F(QvAcl, ARequestOnTheLibraryEntryItselfIsNotRetried) {
  // Without tables every check tries to open the resource table once.
  aclterm(h_);
  lib_->mt.openfid = CountingOpen;
  ASSERT_EQ(aclinit2(&h_, lib_, &alice_, 0), 0);
  yhe_.acl = h_;
  yhe_.flags = QV_YHE_ACLINHERIT;
  char libid[AC_RESIDLEN] = {};
  acmmres(&QVDLIBRES, "DATA    ", libid);
  // Reset only after the new handle exists, so opens made by aclinit2 do not enter the count.
  gOpens = 0;
  EXPECT_EQ(Rights(bob_, Mid("SALES"), alice_), Result(0, AC_RC_NOENTRY));
  // One open for the member itself and a second for the retry with the library entry.
  EXPECT_EQ(gOpens.load(), 2);
  gOpens = 0;
  EXPECT_EQ(Rights(bob_, libid, alice_), Result(0, AC_RC_NOENTRY));
  EXPECT_EQ(gOpens.load(), 1);
  // A member whose name only begins with it is retried.
  gOpens = 0;
  EXPECT_EQ(Rights(bob_, Mid("*LIBNAM*X"), alice_), Result(0, AC_RC_NOENTRY));
  EXPECT_EQ(gOpens.load(), 2);
}

TEST_F(QvAcl, WithoutEntryUtilitiesAndTheAnonymousOwnerGetFullRights) {
  testkit::CaptureStdout cap;
  // 15 is the full mask of four rights. The status still reports that no entry was found, so a
  // caller has to look at the rights and not only at the status. A catalog gets no such grant.
  EXPECT_EQ(Rights(bob_, Mid("TOOL", "UTIL    "), alice_, QV_CLS_OTHER), Result(15, AC_RC_NOENTRY));
  EXPECT_EQ(Rights(bob_, Mid("CAT", "CATALOG "), alice_, QV_CLS_CATALOG), Result(0, AC_RC_NOENTRY));
  EXPECT_EQ(Rights(alice_, Mid("SALES"), alice_), Result(15, AC_RC_OWNER));
  EXPECT_EQ(Rights(root_, Mid("SALES"), alice_), Result(15, AC_RC_OWNER));
  EXPECT_EQ(Rights(bob_, Mid("SALES"), anon_), Result(15, AC_RC_NOENTRY));
  // qvcmput answers yes or no from the two tokens alone: 1 for the owner himself or for a member
  // of the anonymous owner, otherwise 0.
  EXPECT_EQ(qvcmput(&bob_, &anon_), 1);
  EXPECT_EQ(qvcmput(&alice_, &alice_), 1);
  EXPECT_EQ(qvcmput(&bob_, &alice_), 0);
  // The anonymous owner is a setting.
  acsetanon("");
  EXPECT_EQ(Rights(bob_, Mid("SALES"), anon_), Result(0, AC_RC_NOENTRY));
  EXPECT_EQ(qvcmput(&bob_, &anon_), 0);
  acsetanon("alice");
  // bob gets everything on alice's member because her name is now the anonymous one, but with
  // AC_RC_NOENTRY, since he is not treated as the owner.
  EXPECT_EQ(Rights(bob_, Mid("SALES"), alice_), Result(15, AC_RC_NOENTRY));
  acsetanon(AC_ANONOWNER_DEF);
  // An entry decides, whoever the owner.
  ASSERT_EQ(acrsapd(h_, &anon_, &anon_, 1, Mid("SALES").c_str(), AC_M_SETREAD, 0), 0);
  // The same pair of user and owner had 15 before the entry was added; the entry narrows it to
  // reading.
  EXPECT_EQ(Rights(bob_, Mid("SALES"), anon_), Result(AC_READ, 0));
  cap.Finish();
  // Without access-control handle no entry applies.
  yhe_.acl = nullptr;
  EXPECT_EQ(Rights(bob_, Mid("SALES"), alice_), Result(0, AC_RC_NOENTRY));
  EXPECT_EQ(Rights(alice_, Mid("SALES"), alice_), Result(15, AC_RC_OWNER));
  EXPECT_EQ(Rights(bob_, Mid("SALES"), anon_), Result(15, AC_RC_NOENTRY));
  EXPECT_EQ(Rights(bob_, Mid("T", "UTIL    "), alice_, QV_CLS_OTHER), Result(15, AC_RC_NOENTRY));
}

// A failing table or token grants nothing, also on a member of the
// anonymous owner; the real owner keeps his rights.
TEST_F(QvAcl, ATableOrTokenThatFailsGrantsNothing) {
  // The entry has to be written while the table can still be opened. It is needed again at the
  // end, when the failure is lifted.
  ASSERT_EQ(acrsapd(h_, &anon_, &anon_, 1, Mid("SALES").c_str(), AC_M_SETREAD, 0), 0);
  aclterm(h_);
  lib_->mt.openfid = CountingOpen;
  // Set before aclinit2, which must succeed all the same: the failure is to surface in the single
  // checks.
  gFail = DA_RC_INVALID;
  testkit::CaptureStdout cap;
  ASSERT_EQ(aclinit2(&h_, lib_, &alice_, 0), 0);
  yhe_.acl = h_;
  yhe_.flags = QV_YHE_ACLINHERIT;
  EXPECT_EQ(Rights(bob_, Mid("SALES"), anon_), Result(0, DA_RC_INVALID));
  // This member has no entry, yet the answer is the table's error and not AC_RC_NOENTRY. The grant
  // for the anonymous owner depends on knowing that no entry exists.
  EXPECT_EQ(Rights(bob_, Mid("OTHER"), anon_), Result(0, DA_RC_INVALID));
  EXPECT_EQ(Rights(anon_, Mid("SALES"), anon_), Result(15, AC_RC_OWNER));
  cap.Finish();
  gFail = 0;
  PSTOKEN junk;
  // Fills the token with the bytes 0xA0 to 0xBB, which the checks refuse with AC_RC_BADTOKEN
  // before the utility or the anonymous owner rule can grant anything.
  for (int i = 0; i < 28; i++) junk.tok[i] = (unsigned char)(0xA0 + i);
  EXPECT_EQ(Rights(junk, Mid("SALES"), anon_), Result(0, AC_RC_BADTOKEN));
  EXPECT_EQ(Rights(junk, Mid("TOOL", "UTIL    "), anon_, QV_CLS_OTHER), Result(0, AC_RC_BADTOKEN));
  EXPECT_EQ(qvcmput(&junk, &anon_), 0);
  // With the table back, the entry decides again.
  EXPECT_EQ(Rights(bob_, Mid("SALES"), anon_), Result(AC_READ, 0));
}

// ------------------------------------------------------------ ACL lists
TEST_F(QvAcl, AnAclListBecomesProfilesOnEveryMember) {
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 1, Mid("A").c_str(), AC_M_SETREAD, 0), 0);
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 1, Mid("B").c_str(), 0, 0), 0);
  // The block takes names as fixed fields of 32 bytes without separators: A with 31 blanks, then B
  // with 31 blanks, 64 bytes for numres 2.
  std::string members = std::string("A") + std::string(31, ' ') + "B" + std::string(31, ' ');
  QV_ACLPB pb{};
  pb.acl = h_;
  pb.dsowner = &alice_;
  pb.dsuser = &alice_;
  pb.numres = 2;
  pb.resources = members.data();
  // The answers stand for rights by position, and an empty position changes nothing. For carol the
  // n takes away the read right that A gives everybody and the fourth position adds control, which
  // leaves AC_CONTROL alone.
  std::string list = "bob(y,y,n,n) carol(n,,,y) dave(y, n)";
  testkit::CaptureStdout cap;
  // The list as a whole is refused, but the users ahead of the bad item keep their profiles,
  // because the callback runs while the list is being read. A caller cannot take an error to mean
  // that nothing was changed.
  EXPECT_EQ(qvpracl(list.data(), (int32_t)list.size(), qvupacl, &pb), AC_RC_BADLIST);
  cap.Finish();
  EXPECT_EQ(Rights(bob_, Mid("A"), alice_), Result(AC_READ | AC_WRITE, 0));
  EXPECT_EQ(Rights(bob_, Mid("B"), alice_), Result(AC_READ | AC_WRITE, 0));
  EXPECT_EQ(Rights(carol_, Mid("A"), alice_), Result(AC_CONTROL, 0));
  EXPECT_EQ(Rights(Tok("dave", "x"), Mid("A"), alice_), Result(AC_READ, 0));
  // A member without entry ends the loop with its status.
  std::string missing = "C" + std::string(31, ' ');
  pb.numres = 1;
  pb.resources = missing.data();
  EXPECT_EQ(qvpracl("bob(y)", 6, qvupacl, &pb), AC_RC_NOENTRY);
  // The persistent flag of the block is passed with every mask.
  pb.numres = 2;
  pb.resources = members.data();
  pb.cflags = AC_M_PERSIST;
  EXPECT_EQ(qvpracl("bob(y)", 6, qvupacl, &pb), AC_RC_PERSIST);
}

// ------------------------------------------------------------ delete, rename
TEST_F(QvAcl, AMembersColumnEntriesFollowItsDeleteAndRename) {
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 1, Mid("SALES").c_str(), AC_M_SETREAD, 0), 0);
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 5, Cid("SALES", "C1").c_str(), AC_M_SETREAD, 0), 0);
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 5, Cid("SALES", "C2").c_str(), AC_M_SETWRITE, 0), 0);
  // SALES2 begins with the name SALES. Its column entry must survive the rename and the delete
  // below, which shows that member names are compared in full.
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 5, Cid("SALES2", "C1").c_str(), AC_M_SETREAD, 0), 0);
  ASSERT_EQ(acprapd(h_, &alice_, &alice_, 1, Mid("SALES").c_str(), "bob", AC_M_SETALTER), 0);
  // Moves the member's entry, its profiles and its class 5 column entries in one call.
  EXPECT_EQ(qvrsrnm(&yhe_, &alice_, &alice_, QV_CLS_DATA, Mid("SALES").c_str(), Mid("NEWS").c_str()), 0);
  EXPECT_EQ(Entries(), (std::set<std::string>{"1:DATA    NEWS:1", "5:" + Trim(Cid("NEWS", "C1")) + ":1",
                                              "5:" + Trim(Cid("NEWS", "C2")) + ":2",
                                              "5:" + Trim(Cid("SALES2", "C1")) + ":1"}));
  // Read comes from the entry and alter from bob's profile, so the profile has followed the new
  // name.
  EXPECT_EQ(Rights(bob_, Mid("NEWS"), alice_), Result(AC_READ | AC_ALTER, 0));
  EXPECT_EQ(qvrsdel(&yhe_, &alice_, &alice_, QV_CLS_DATA, Mid("NEWS").c_str()), 0);
  EXPECT_EQ(Entries(), (std::set<std::string>{"5:" + Trim(Cid("SALES2", "C1")) + ":1"}));
  EXPECT_EQ(Rights(bob_, Mid("NEWS"), alice_), Result(0, AC_RC_NOENTRY));
  // No entry: 0, and the column entries of the member still go.
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 5, Cid("LONE", "X").c_str(), AC_M_SETREAD, 0), 0);
  // LONE has a column entry but none of its own, so the missing member entry must not end the
  // delete early.
  EXPECT_EQ(qvrsdel(&yhe_, &alice_, &alice_, QV_CLS_DATA, Mid("LONE").c_str()), 0);
  EXPECT_EQ(Entries().count("5:" + Trim(Cid("LONE", "X")) + ":1"), 0u);
  EXPECT_EQ(qvrsrnm(&yhe_, &alice_, &alice_, QV_CLS_DATA, Mid("NONE").c_str(), Mid("N2").c_str()), 0);
  // A utility member: class 4, no columns.
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 4, Mid("T", "UTIL    ").c_str(), AC_M_SETREAD, 0), 0);
  EXPECT_EQ(qvrsdel(&yhe_, &alice_, &alice_, QV_CLS_OTHER, Mid("T", "UTIL    ").c_str()), 0);
  EXPECT_EQ(Entries(), (std::set<std::string>{"5:" + Trim(Cid("SALES2", "C1")) + ":1"}));
  // Someone without rights is refused.
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 1, Mid("MINE").c_str(), AC_M_SETREAD, 0), 0);
  EXPECT_EQ(qvrsdel(&yhe_, &bob_, &alice_, QV_CLS_DATA, Mid("MINE").c_str()), AC_RC_NOAUTH);
}

TEST_F(QvAcl, APersistentEntryIsNeitherDeletedNorRenamed) {
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 1, Mid("KEPT").c_str(), AC_M_SETREAD | AC_M_PERSIST, 0), 0);
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 5, Cid("KEPT", "C").c_str(), AC_M_SETREAD, 0), 0);
  std::set<std::string> before = Entries();
  // The refusal must come before any column entry is touched. The snapshot holds the column entry
  // of KEPT too, and after both calls it has to be unchanged.
  EXPECT_EQ(qvrsdel(&yhe_, &alice_, &alice_, QV_CLS_DATA, Mid("KEPT").c_str()), AC_RC_PERSIST);
  EXPECT_EQ(qvrsrnm(&yhe_, &alice_, &alice_, QV_CLS_DATA, Mid("KEPT").c_str(), Mid("K2").c_str()),
            AC_RC_PERSIST);
  EXPECT_EQ(Entries(), before);
}

// No entry is added here, so no resource table was ever created. Delete and rename take that, and
// also a null ACL handle, as success, since members without access control must stay deletable.
TEST_F(QvAcl, WithoutTablesDeleteAndRenameHaveNothingToDo) {
  EXPECT_EQ(qvrsdel(&yhe_, &alice_, &alice_, QV_CLS_DATA, Mid("SALES").c_str()), 0);
  EXPECT_EQ(qvrsrnm(&yhe_, &alice_, &alice_, QV_CLS_DATA, Mid("SALES").c_str(), Mid("B").c_str()), 0);
  yhe_.acl = nullptr;
  EXPECT_EQ(qvrsdel(&yhe_, &alice_, &alice_, QV_CLS_DATA, Mid("SALES").c_str()), 0);
  EXPECT_TRUE(Entries().empty());
}

// ------------------------------------------------------------ shared lists
class QvShared : public QvAcl {
 protected:
  void SetUp() override {
    QvAcl::SetUp();
    // qvacinit comes before the first qvacnew, and TearDown undoes the two in reverse order. The
    // list is opened by directory name and not through lib_, while Entries reads the outcome
    // through lib_.
    ASSERT_EQ(qvacinit(), 0);
    ASSERT_EQ(qvacnew(dir().c_str(), &alice_, &alice_, 0, &scan_), 0);
  }
  void TearDown() override {
    qvacfree(scan_);
    qvacterm();
    QvAcl::TearDown();
  }
  QV_RES* scan_ = nullptr;
};

TEST_F(QvShared, AModelsRightsAndProfilesAreReproducedExactly) {
  std::string model = Mid("MODEL");
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 1, model.c_str(), AC_M_SETREAD | AC_M_SETCONTROL,
                    AC_M_SETWRITE),
            0);
  // A profile starts from the rights for everybody, here read and control. bob loses read and
  // gains alter, which leaves alter and control; carol gains write and ends with read, write and
  // control, although her group has write only.
  ASSERT_EQ(acprapd(h_, &alice_, &alice_, 1, model.c_str(), "bob", AC_M_SETALTER | AC_M_CLRREAD), 0);
  ASSERT_EQ(acprapd(h_, &alice_, &alice_, 1, model.c_str(), "carol", AC_M_SETWRITE), 0);
  EXPECT_EQ(qvacaddmodel(scan_, 1, Mid("NEW").c_str(), model.c_str()), 0);
  std::set<std::string> e = Entries();
  EXPECT_EQ(e.count("1:DATA    NEW:" + std::to_string(AC_READ | AC_CONTROL)), 1u);
  ACL_ACCESS_EXT* l = nullptr;
  // The query allocates the list and the caller has to give it back with acfrqry. User names in it
  // are blank padded to 8 characters and in upper case, hence BOB for "bob".
  ASSERT_EQ(acrsqry(h_, &alice_, &alice_, 1, Mid("NEW").c_str(), &l), 0);
  std::set<std::string> users;
  for (int i = 0; i < l->current_index; i++)
    users.insert(Trim(std::string(l->acstruct[i].username, 8)) + "=" +
                 std::to_string(l->acstruct[i].privmask));
  acfrqry(l);
  EXPECT_EQ(users, (std::set<std::string>{"BOB=" + std::to_string(AC_ALTER | AC_CONTROL),
                                          "CAROL=" + std::to_string(AC_READ | AC_WRITE | AC_CONTROL)}));
  EXPECT_EQ(Rights(carol_, Mid("NEW"), alice_), Rights(carol_, model, alice_));
  // The new entry's group rights are the model's.
  EXPECT_EQ(Rights(Tok("erin", "staff"), Mid("NEW"), alice_), Result(AC_WRITE, 0));
  // Again: the entry exists; no model: 0x8000034e.
  EXPECT_EQ(qvacaddmodel(scan_, 1, Mid("NEW").c_str(), model.c_str()), AC_RC_UNIQUE);
  EXPECT_EQ(qvacaddmodel(scan_, 1, Mid("NEW2").c_str(), Mid("NOMODEL").c_str()), AC_RC_NOMODEL);
  // A model without profiles adds none.
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 1, Mid("PLAIN").c_str(), AC_M_SETREAD, 0), 0);
  EXPECT_EQ(qvacaddmodel(scan_, 1, Mid("NEW3").c_str(), Mid("PLAIN").c_str()), 0);
  EXPECT_EQ(Entries().count("1:DATA    NEW3:1"), 1u);
}

TEST_F(QvShared, AnAddIsMadeOnceAsTheEffectiveUser) {
  EXPECT_EQ(qvacadd(scan_, 1, Mid("X").c_str(), AC_M_SETREAD | AC_M_SETWRITE, AC_M_SETREAD), 0);
  EXPECT_EQ(qvacadd(scan_, 1, Mid("X").c_str(), AC_M_SETREAD, 0), AC_RC_UNIQUE);
  // Read is 1 and write is 2, together 3: the refused second add has not reduced the entry to
  // read.
  EXPECT_EQ(Entries(), (std::set<std::string>{"1:DATA    X:3"}));
  // The owner has all rights here too, but with status 0, because an entry exists; without one the
  // status is AC_RC_OWNER.
  EXPECT_EQ(Rights(alice_, Mid("X"), alice_), Result(15, 0));
  EXPECT_EQ(Rights(bob_, Mid("X"), alice_), Result(AC_READ | AC_WRITE, 0));
  EXPECT_EQ(qvacmatch(&alice_, &alice_), 1);
  EXPECT_EQ(qvacmatch(&alice_, &bob_), 0);
  testkit::CaptureStdout cap;
  qvacmsg(scan_, "qvtest", AC_RC_UNIQUE);
  std::string log = cap.Finish();
  EXPECT_NE(log.find("qvtest: User=ALICE    Lib=" + dir() + " Reason="), std::string::npos) << log;
}

// Adds and scans of one list on several threads.
int32_t Count(void* arg, QV_RES*, const unsigned char*, const PSTOKEN*) {
  // The argument is the scanning thread's own counter, so it needs no lock.
  ++*static_cast<int*>(arg);
  return 0;
}

TEST_F(QvShared, AddsAndScansShareTheListOnThreads) {
  ASSERT_EQ(acginit(1), 0);
  // Makes sure that the table exists and that every scan finds at least one entry, however the
  // threads interleave.
  ASSERT_EQ(qvacadd(scan_, 1, Mid("FIRST").c_str(), AC_M_SETREAD, 0), 0);
  std::atomic<int> bad{0};
  // Each thread works with a list object of its own. The thread number in the member names keeps
  // them distinct, since a repeated name would return AC_RC_UNIQUE and count as bad.
  auto Adder = [&](int k) {
    QV_RES* s = nullptr;
    if (qvacnew(dir().c_str(), &alice_, &alice_, 0, &s) != 0) {
      bad++;
      return;
    }
    for (int i = 0; i < 5; i++)
      if (qvacadd(s, 1, Mid("T" + std::to_string(k) + "_" + std::to_string(i)).c_str(), AC_M_SETREAD,
                  0) != 0)
        bad++;
    qvacfree(s);
  };
  auto Scanner = [&]() {
    QV_RES* s = nullptr;
    if (qvacnew(dir().c_str(), &alice_, &alice_, -1, &s) != 0) {
      bad++;
      return;
    }
    for (int i = 0; i < 5; i++) {
      int n = 0, count = 0;
      // Every round starts over from the first entry. The total may grow between rounds while
      // others add, so only the agreement between callback calls and reported count is checked,
      // not a fixed number.
      if (qvacscan(s, 1, QV_ACSCAN_REWIND, Count, &n, &count) != 0 || n != count || n < 1) bad++;
    }
    qvacfree(s);
  };
  std::vector<std::thread> threads;
  for (int k = 0; k < 3; k++) {
    // k is copied into the thread, so the next step of the loop cannot change the number that an
    // adder uses.
    threads.emplace_back(Adder, k);
    threads.emplace_back(Scanner);
  }
  // The lambdas refer to locals of this test, so all threads must end before it returns and before
  // bad is judged.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  // FIRST plus 3 adders with 5 entries each makes 16, so no add was lost.
  EXPECT_EQ(Entries().size(), 16u);
}

}  // namespace qvacl_test
