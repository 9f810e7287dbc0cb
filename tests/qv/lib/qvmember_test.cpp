// The member requests on real storage, each handler called with its request
// body on a socket pair: exists, delete and rename with their rights, locks
// and access-control entries; member listings; the truncate request with
// its failures; the utility-file requests with their mode table.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "../sda/libtest.h"
#include "../sda/opentest.h"
#include "acl.h"
#include "dalk.h"
#include "dacl.h"
#include "dautl.h"
#include "hsnls.h"
#include "ix.h"
#include "zdate.h"
#include "qvlib.h"
#include "qvmemreq.h"
#include "qvmeth.h"
#include "qvtbl.h"
#include "qvtest.h"
#include "testkit.h"
#include "tkwire.h"

namespace qvmember_test {

using opentest::Defs;

// The status by which the exists, truncate and utility-open requests fail for a member that is not
// there. Delete and rename do not fail then: they answer with 0x310 in a reply.
constexpr int32_t kNotFound = (int32_t)0x80000225;

// A counted name: the struct is zeroed first, so the bytes after the name are zero. The length is
// not checked against the name array, so callers pass short names only.
U_SNAME Name(const std::string& s) {
  U_SNAME n;
  memset(&n, 0, sizeof n);
  n.len = (int16_t)s.size();
  memcpy(n.name, s.data(), s.size());
  return n;
}

// Fills with blanks up to n, so Pad("DATA", 8) has four blanks at the end. The string must not be
// longer than n: the subtraction is unsigned and would wrap to a huge count.
std::string Pad(const std::string& s, size_t n) { return s + std::string(n - s.size(), ' '); }

std::string BE32(int32_t v) {
  std::string s;
  testkit::PutBE32(&s, v);
  return s;
}

// High half first, as two BE32 words. The offset -100 goes out as ffffffff ffffff9c, which is how
// a test sends a negative offset.
std::string BE64(int64_t v) { return BE32((int32_t)(v >> 32)) + BE32((int32_t)v); }

// Pads both names to 8 characters before packing them. Tests make a foreign owner with another
// user and group, such as BOB in OTHERS, so that neither name matches the connection user's.
PSTOKEN Token(const char* user, const char* group = "STAFF") {
  PSTOKEN t;
  acupncr(Pad(user, 8).c_str(), Pad(group, 8).c_str(), &t);
  return t;
}

using qvtest::Result;

// The fixture for member requests: one library and one connection whose user is TESTER. Its
// helpers come in two kinds: some prepare or inspect members straight through the library's method
// table, the others build a request body and run the handler through Call. A test can so check a
// handler's effect without relying on another handler.
class Members : public qvtest::LibraryTest {
 protected:
  // The base set-up comes first because g_ is used right after it. The token is what the rights
  // checks take, while the plain user name is what the audit line shows. The copies of 7 bytes
  // include the terminating zero.
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(acginit(0), 0);
    g_->user_token = Token("TESTER");
    memcpy(g_->user, "TESTER", 7);
    memcpy(g_->osuser, "tester", 7);
    g_->zultid = 4242;
    g_->maxwhthreads = 2;
  }
  void TearDown() override {
    // The hook is a global, so it is cleared here and not at the end of a test: a failed ASSERT
    // leaves a test early, and the next test's truncate would still call the hook.
    qvtrunc_hook = nullptr;
    LibraryTest::TearDown();
  }
  // Ends the library in the middle of a test. With yhe_ null, lib(), libid() and the helpers built
  // on them can't be used any more, so a test must save the ids it still needs beforehand.
  void Release() {
    qvfryhe(yhe_);
    yhe_ = nullptr;
  }
  DA_LIB* lib() { return yhe_->lib; }
  int32_t libid() { return yhe_->objid; }

  // The library's access-control handle (tables made on first use).
  ACL_HANDLE* Acl() {
    if (!yhe_->acl) {
      EXPECT_EQ(aclinit2(&yhe_->acl, lib(), nullptr, 0), 0);
    }
    return yhe_->acl;
  }
  // An entry for the member giving everybody `rights` (plus `flags`).
  void Entry(const std::string& mem, const char* type, const PSTOKEN& owner, unsigned char rights,
             uint32_t flags = 0) {
    char resid[AC_MAXRESID + 1];
    U_SNAME n = Name(mem);
    acmmres(&n, type, resid);
    // Data members are entered under class 1, any other type under 4. The extra flags, such as
    // AC_M_PERSIST, are joined to the mask made from the plain rights bits.
    ASSERT_EQ(acrsapd(Acl(), &owner, &owner, qvrsclass(type) == QV_CLS_DATA ? 1 : 4, resid,
                      acpvtomask(rights) | flags, 0),
              0);
  }
  // The connection user's rights on a member id, and the status.
  int32_t RightsOn(const std::string& mem, const PSTOKEN& owner, uint32_t* rights) {
    char resid[AC_MAXRESID + 1];
    U_SNAME n = Name(mem);
    acmmres(&n, "DATA    ", resid);
    // The user is the connection's, while the owner is whatever the caller says the member has.
    // The type is fixed to DATA, so entries of utility files can't be looked up with this.
    return qvrsgtp(yhe_, &g_->user_token, &owner, QV_CLS_DATA, resid, rights);
  }

  // A data table of two columns (A numeric, B character 8) owned by
  // `owner` with `rows` rows (A = 1..rows) and an index on A per name in
  // `indexes`; `key` encrypts it.
  void Table(const std::string& name, int rows = 0, const std::vector<std::string>& indexes = {},
             const PSTOKEN* owner = nullptr, const char* key = nullptr) {
    Defs d({{"A", DA_NSNUM, 8}, {"B", DA_NSCHAR, 8}});
    DA_OPNSTR r = metatest::Request(name.c_str(), DA_OMOUTPUT);
    r.idxsegsize = 1024;
    // The owner is stored with the table, and the handlers judge the connection user's rights
    // against it. Without an owner argument the table belongs to that user.
    memcpy(r.owner_token, (owner ? *owner : g_->user_token).tok, DA_TOKENLEN);
    if (key) {
      metatest::SetKey(&r, key);
      r.flags |= DA_OF_ENCRYPT;
    }
    DA_FID* f = nullptr;
    ASSERT_EQ(lib()->mt.openfid(lib(), &r, &f), 0);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    // Rows are packed as 16 bytes each, the 8 bytes of a double and then 8 characters, to match
    // the two columns defined above. Two rows make 32 bytes. The same buffer then feeds the index
    // builds.
    std::string buf;
    for (int i = 1; i <= rows; ++i) {
      double v = i;
      buf.append(reinterpret_cast<const char*>(&v), 8);
      buf += "row     ";
    }
    // An ASSERT that fails inside a helper leaves only that helper. The wrapper makes this
    // function stop as well, so it does not go on with a half-written table.
    if (rows > 0) {
      ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &buf[0], (int32_t)buf.size(), rows));
    }
    for (const std::string& ixname : indexes) {
      ASSERT_NO_FATAL_FAILURE(qvtest::BuildIndex(f, ixname, IX_KF_GLOBAL, 1, buf, rows));
    }
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  // Only status 0 counts as existing, so a look-up that fails for another reason also reads as
  // absent.
  bool Exists(const std::string& name, const char* type = "DATA    ") {
    U_SNAME n = Name(name);
    return qvexist(lib(), &n, type, nullptr, nullptr) == 0;
  }
  // Row count and index count of a table (-1, -1 when it cannot be opened).
  std::pair<int64_t, int32_t> Shape(const std::string& name, const char* key = nullptr) {
    DA_OPNSTR r = metatest::Request(name.c_str(), DA_OMINPUT);
    if (key) metatest::SetKey(&r, key);
    DA_FID* f = nullptr;
    // Negative statuses are failures; a positive one is a warning and still gives an open table. A
    // wrong key makes the open fail, and tests use the resulting -1 to show which key a table has.
    if (lib()->mt.openfid(lib(), &r, &f) < 0) return {-1, -1};
    std::pair<int64_t, int32_t> s = {f->xoehdr->numobs, f->xoehdr->nindexes};
    f->head.mt.closefid(f);
    return s;
  }
  // The files of the library whose names begin with "$" (temporary and
  // backup members, which listings leave out).
  std::vector<std::string> DollarFiles() {
    std::vector<std::string> out;
    for (const std::string& f : testkit::ListDir(dir_.path()))
      if (!f.empty() && f[0] == '$') out.push_back(f);
    return out;
  }
  // The member names of the library (every type).
  std::vector<std::string> Members_() {
    // Reads through the listing until its end. A table with indexes gives a single name here, so
    // an indexed T is expected as just "T".
    std::vector<std::string> out;
    DA_DIR* d = nullptr;
    if (lib()->mt.opendir(lib(), 0, &d) < 0) return out;
    U_SNAME n;
    char type[8];
    da_flags_t fl = 0;
    for (;;) {
      int32_t rc = qvrddir(lib(), d, &n, type, nullptr, &fl);
      // 0x206 marks the end of the listing and is the way out of the loop. An entry read with
      // another nonzero status is left out.
      if (rc == 0x206) break;
      if (rc == 0) out.push_back(std::string(n.name, (size_t)n.len));
    }
    lib()->mt.closedir(lib(), d);
    return out;
  }

  Result Call(qv_method_t h, int32_t id, const std::string& body) { return qvtest::CallHandler(g_, h, id, body); }
  // The part that the exists, delete, rename and utility-open requests share: library id (4
  // bytes), member name (32) and type (8), 44 bytes in all. Names are sent as given, so tests can
  // pass paths and control characters.
  std::string MemBody(const std::string& mem, const std::string& type = "DATA") {
    return BE32(libid()) + Pad(mem, 32) + Pad(type, 8);
  }
  Result Delete(const std::string& mem, const std::string& type = "DATA") { return Call(qvdedel, 6, MemBody(mem, type)); }
  // Appends the target name and type to the common part, which makes 84 bytes.
  Result Rename(const std::string& from, const std::string& to) {
    return Call(qvdernm, 7, MemBody(from) + Pad(to, 32) + Pad("DATA", 8));
  }
  // The key field is 40 bytes whatever the key. The default of -2 sends the key's real length;
  // other values go out unchanged, so that a test can claim a length of -1 or 41 that does not fit
  // the field.
  Result Truncate(const std::string& mem, const std::string& key = "", int32_t keylen = -2) {
    std::string k = key + std::string(40 - key.size(), '\0');
    return Call(qvhetrunc, 97, BE32(libid()) + Pad(mem, 32) + BE32(keylen == -2 ? (int32_t)key.size() : keylen) + k);
  }
};

// ------------------------------------------------------------ exists, delete, rename
TEST_F(Members, ExistsAnswersWithReplyTwoOrTheErrorOfAMissingMember) {
  Table("CARS");
  Result r = Call(qvdexis, 2, MemBody("CARS"));
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.one().hdr.id, 2);
  // The length counts the 20-byte header too: 20 plus a 4-byte status word. Replies without a
  // body, as for delete and rename, have length 20.
  EXPECT_EQ(r.one().hdr.len, 24);
  EXPECT_EQ(r.one().hdr.rcode, 0);
  EXPECT_EQ(r.one().body, BE32(0));
  // Here the handler itself fails and sends no reply, unlike delete and rename of a missing
  // member.
  r = Call(qvdexis, 2, MemBody("NOSUCH"));
  EXPECT_EQ(r.rc, kNotFound);
  EXPECT_TRUE(r.replies.empty());
}

// Separates two outcomes. For a missing member the request succeeds and its reply has the warning
// 0x310; for a refused name or right the handler fails and nothing is sent. The checks after the
// loop show that refusals left members and entries as they were.
TEST_F(Members, DeleteAndRenameTableOfCases) {
  PSTOKEN bob = Token("BOB", "OTHERS");
  Table("MINE");
  Table("RENAMED");
  Table("BOBS", 0, {}, &bob);
  Entry("BOBS", "DATA    ", bob, 0x3);  // READ and WRITE, no ALTER
  struct Case {
    const char* what;
    int request;  // 6 delete, 7 rename
    std::string member, target;
    int32_t rc;     // the request's status
    int32_t reply;  // the reply's status when rc is 0
  } cases[] = {
      {"missing member: delete", 6, "NOSUCH", "", 0, 0x310},
      {"missing member: rename", 7, "NOSUCH", "OTHER", 0, 0x310},
      {"no ALTER: delete", 6, "BOBS", "", (int32_t)0x8000031a, 0},
      {"no ALTER: rename", 7, "BOBS", "OTHER", (int32_t)0x80000320, 0},
      {"reserved name", 6, ".XQRES11", "", (int32_t)0x80000224, 0},
      {"reserved name in any case", 6, ".xqPro11", "", (int32_t)0x80000224, 0},
      {"reserved rename target", 7, "MINE", ".XQPWD11", (int32_t)0x80000224, 0},
      {"path in a name", 6, "../MINE", "", (int32_t)0x80000220, 0},
      {"slash in a target", 7, "MINE", "A/B", (int32_t)0x80000220, 0},
      {"leading dot", 7, "MINE", ".HIDDEN", (int32_t)0x80000220, 0},
      {"control character", 7, "MINE", "A\tB", (int32_t)0x80000220, 0},
  };
  for (const Case& c : cases) {
    testkit::CaptureStdout out;
    Result r = c.request == 6 ? Delete(c.member) : Rename(c.member, c.target);
    // The capture ends before the checks, so that their own failure messages are not swallowed by
    // it.
    std::string log = out.Finish();
    if (c.member == "BOBS") {  // the refused right is audited
      EXPECT_NE(log.find("AUDIT: Lib=" + dir_.path() + "/ Res=BOBS.DATA Owner=(BOB.OTHERS) User=TESTER"),
                std::string::npos)
          << c.what << log;
    }
    EXPECT_EQ(r.rc, c.rc) << c.what;
    if (c.rc == 0) {
      ASSERT_EQ(r.replies.size(), 1u) << c.what;
      EXPECT_EQ(r.one().hdr.id, c.request == 6 ? 14 : 15) << c.what;
      EXPECT_EQ(r.one().hdr.len, 20) << c.what;
      EXPECT_EQ(r.one().hdr.rcode, c.reply) << c.what;
      // Class 1 goes with a warning such as 0x310. A negative status in a reply has class 2, as
      // the failed utility write further down shows.
      EXPECT_EQ(r.one().hdr.rclass, 1) << c.what;
    } else {
      EXPECT_TRUE(r.replies.empty()) << c.what;
    }
  }
  // Nothing changed.
  EXPECT_TRUE(Exists("MINE"));
  EXPECT_TRUE(Exists("BOBS"));
  uint32_t rights = 0;
  EXPECT_EQ(RightsOn("BOBS", bob, &rights), 0);
  // Still READ and WRITE: the refused delete did not remove the entry of BOBS.
  EXPECT_EQ(rights & 0xf, 0x3u);
}

TEST_F(Members, DeleteAndRenameCarryTheEntriesUnlessPersistent) {
  PSTOKEN me = g_->user_token;
  Table("A");
  Table("B");
  Entry("A", "DATA    ", me, 0xf);
  // The persist flag is stored with the rights and is returned as bit 0x40 when they are looked
  // up, next to the four plain rights of 0xf.
  Entry("B", "DATA    ", me, 0xf, AC_M_PERSIST);
  Result r = Rename("A", "A2");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.one().hdr.rcode, 0);
  EXPECT_FALSE(Exists("A"));
  EXPECT_TRUE(Exists("A2"));
  uint32_t rights = 0;
  // (12: no entry, the user owns the member.)
  EXPECT_EQ(RightsOn("A2", me, &rights), 0);
  EXPECT_EQ(RightsOn("A", me, &rights), 12);

  r = Delete("A2");
  ASSERT_EQ(r.rc, 0);
  EXPECT_FALSE(Exists("A2"));
  EXPECT_EQ(RightsOn("A2", me, &rights), 12);

  // Rights bit 0x40: the member goes, its entry stays.
  r = Delete("B");
  ASSERT_EQ(r.rc, 0);
  EXPECT_FALSE(Exists("B"));
  EXPECT_EQ(RightsOn("B", me, &rights), 0);
  EXPECT_EQ(rights & 0x40, 0x40u);
}

TEST_F(Members, AMemberLockedElsewhereIsRefusedWithTheHolder) {
  Table("BUSY");
  U_SNAME n = Name("BUSY");
  DA_LOCK* lid = nullptr;
  int32_t pid = 0;
  // Takes the lock directly from storage under the id 77, which is not the connection's, so the
  // handlers meet a foreign holder. The unlock must name the same level, mode and id.
  ASSERT_EQ(lib()->mt.lockmem(lib(), &n, "DATA    ", DA_LKMEMBER, DA_OMUPDATE, 77, 0, &lid, &pid), 0);
  Result r = Delete("BUSY");
  EXPECT_LT(r.rc, 0);
  EXPECT_FALSE(r.err.empty());
  r = Rename("BUSY", "FREE");
  EXPECT_LT(r.rc, 0);
  EXPECT_TRUE(Exists("BUSY"));
  EXPECT_FALSE(Exists("FREE"));
  lib()->mt.unlockmem(lib(), lid, DA_LKMEMBER, DA_OMUPDATE, 77);
  // The same delete works once the lock is gone, so the lock was the only reason for the refusals
  // above.
  EXPECT_EQ(Delete("BUSY").rc, 0);
}

TEST_F(Members, ARecordLevelMemberLockFollowsTheRename) {
  Table("OLD");
  U_SNAME o = Name("OLD"), nn = Name("NEW");
  QV_MEMLOCK* m = nullptr;
  int32_t pid = 0;
  ASSERT_EQ(qvmemlock(yhe_, &o, "DATA    ", &pid, &m), 0);
  Result r = Rename("OLD", "NEW");
  ASSERT_EQ(r.rc, 0) << r.err;
  QV_MEMLOCK* held = nullptr;
  // The status alone proves nothing: qvismlock returns 0 for a free member and also for one that
  // this connection holds. The returned lock tells them apart: set for the new name, null for the
  // old one.
  EXPECT_EQ(qvismlock(yhe_, &nn, "DATA    ", &pid, &held), 0);
  EXPECT_NE(held, nullptr);
  EXPECT_EQ(qvismlock(yhe_, &o, "DATA    ", &pid, &held), 0);
  EXPECT_EQ(held, nullptr);
  EXPECT_TRUE(Exists("NEW"));
}

TEST_F(Members, AClusterIsNotTruncated) {
  // A cluster by month, made without columns or parts. Truncate must refuse it and leave it under
  // its own name.
  DA_OPNSTR r = metatest::Request("MONTHCL", DA_OMOUTPUT);
  r.flags = DA_OF_CLUSTER | CD_OF_MONTH;
  r.gennum_max = 4;
  r.gendate = ziddmdy(3, 15, 2021);
  DA_FID* f = nullptr;
  ASSERT_EQ(lib()->mt.openfid(lib(), &r, &f), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  EXPECT_EQ(Truncate("MONTHCL").rc, (int32_t)0x80000397);
  EXPECT_TRUE(Exists("MONTHCL"));
}

TEST_F(Members, IdsOfAnotherKindAreRefused) {
  Table("T");
  // An open listing supplies an id that exists in the connection's map but belongs to an object of
  // another kind, so the refusals below come from the check of the kind and not from a failed
  // look-up.
  Result lst = Call(qvdedop, 3, BE32(libid()));
  ASSERT_EQ(lst.rc, 0);
  int32_t listid = testkit::GetBE32(lst.one().body, 4);
  for (auto [h, id] : {std::pair<qv_method_t, int>{qvdexis, 2}, {qvdedel, 6}, {qvdernm, 7}}) {
    // Long enough for the rename, the longest of the three requests, so that a short body can't be
    // the reason for the refusal.
    std::string body = BE32(listid) + Pad("T", 32) + Pad("DATA", 8) + Pad("U", 32) + Pad("DATA", 8);
    EXPECT_EQ(Call(h, id, body).rc, (int32_t)0x8000032c) << id;
  }
  // The opposite mix-up: a library id where a listing id is expected.
  EXPECT_EQ(Call(qvdedrd, 4, BE32(libid()) + BE32(1)).rc, (int32_t)0x8000032c);
  EXPECT_EQ(Call(qvcered, 54, BE32(listid) + BE32(10) + BE64(0)).rc, (int32_t)0x8000032c);
  EXPECT_EQ(Call(qvhetrunc, 97, BE32(listid) + Pad("T", 32) + BE32(0) + std::string(40, '\0')).rc,
            (int32_t)0x8000032c);
  EXPECT_TRUE(Exists("T"));
}

// ------------------------------------------------------------ listings
struct Entry40 {
  std::string name, type;
};

// Splits a listing reply: a status word, the byte count of the entries, then 40 bytes per entry
// (name 32, type 8). Two entries would give a count of 80 and a body of 88 bytes. A body under 8
// bytes gives an empty list.
std::vector<Entry40> Entries(const testkit::Reply& r) {
  std::vector<Entry40> out;
  if (r.body.size() < 8) return out;
  int32_t bytes = testkit::GetBE32(r.body, 4);
  EXPECT_EQ(testkit::GetBE32(r.body, 0), 0);
  EXPECT_EQ(bytes % 40, 0);
  EXPECT_EQ(r.body.size(), 8u + (size_t)bytes);
  for (size_t at = 8; at + 40 <= r.body.size(); at += 40) out.push_back({r.body.substr(at, 32), r.body.substr(at + 32, 8)});
  return out;
}

TEST_F(Members, ListingShowsReadableMembersAndPendingIndexEntries) {
  PSTOKEN bob = Token("BOB", "OTHERS");
  Table("WITHIX", 3, {"A"});
  Table("HIDDEN", 0, {}, &bob);  // no right for this user
  Entry("WITHIX", "DATA    ", g_->user_token, 0xf);  // makes the access-control tables
  Result o = Call(qvdedop, 3, BE32(libid()));
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(o.one().hdr.id, 3);
  EXPECT_EQ(o.one().hdr.len, 28);
  ASSERT_EQ(o.one().body.size(), 8u);
  EXPECT_EQ(testkit::GetBE32(o.one().body, 0), 0);
  int32_t id = testkit::GetBE32(o.one().body, 4);

  Result r1 = Call(qvdedrd, 4, BE32(id) + BE32(1));
  ASSERT_EQ(r1.rc, 0);
  EXPECT_EQ(r1.one().hdr.id, 4);
  std::vector<Entry40> e = Entries(r1.one());
  // The one entry asked for is the table itself. Its index entry no longer fits and stays with the
  // listing for the next read.
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].name, Pad("WITHIX", 32));
  EXPECT_EQ(e[0].type, "DATA    ");
  EXPECT_EQ(r1.one().hdr.rcode, 0);

  // A read of 0 entries returns the pending "INDEX   " entry alone.
  Result r0 = Call(qvdedrd, 4, BE32(id) + BE32(0));
  e = Entries(r0.one());
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].name, Pad("WITHIX", 32));
  EXPECT_EQ(e[0].type, "INDEX   ");
  // Still 0 and not 0x206, since the directory has not been read to its end.
  EXPECT_EQ(r0.one().hdr.rcode, 0);
  Result r2 = Call(qvdedrd, 4, BE32(id) + BE32(10));
  EXPECT_TRUE(Entries(r2.one()).empty());  // HIDDEN and the tables are left out
  EXPECT_EQ(r2.one().hdr.rcode, 0x206);
  EXPECT_EQ(r2.one().hdr.rclass, 1);
  // Reading on after the end must be harmless: the listing stays open and gives the same empty
  // answer each time until it is closed.
  for (int i = 0; i < 2; ++i) {
    Result again = Call(qvdedrd, 4, BE32(id) + BE32(5));
    EXPECT_EQ(again.one().hdr.rcode, 0x206);
    EXPECT_TRUE(Entries(again.one()).empty());
  }
  EXPECT_EQ(Call(qvdedrd, 4, BE32(id) + BE32(-1)).rc, (int32_t)0x80000220);
  Result c = Call(qvdecls, 5, BE32(id));
  EXPECT_EQ(c.rc, 0);
  EXPECT_EQ(c.one().hdr.id, 5);
  EXPECT_EQ(c.one().hdr.len, 24);
  EXPECT_EQ(Call(qvdecls, 5, BE32(id)).rc, (int32_t)0x8000032c);
}

// The persistent entry outlives its table, so the library directory is not empty although no
// member is left to show.
TEST_F(Members, ALibraryOfOnlyAccessControlTablesListsNothing) {
  Table("GONE");
  Entry("GONE", "DATA    ", g_->user_token, 0xf, AC_M_PERSIST);
  ASSERT_EQ(Delete("GONE").rc, 0);
  bool tables = false;  // the access-control tables are there
  // A test for the beginning of the file name. On disk the name is in lower case, while requests
  // name the member .XQRES11.
  for (const std::string& f : testkit::ListDir(dir_.path())) tables = tables || f.rfind(".xqres11.mdf", 0) == 0;
  EXPECT_TRUE(tables);
  Result o = Call(qvdedop, 3, BE32(libid()));
  int32_t id = testkit::GetBE32(o.one().body, 4);
  // At 40 bytes each, 2^30 entries would need about 43 thousand million bytes, more than a 32-bit
  // byte count can hold.
  Result r = Call(qvdedrd, 4, BE32(id) + BE32(1 << 30));  // capped, not allocated
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.one().hdr.rcode, 0x206);
  EXPECT_EQ(r.one().hdr.rclass, 1);
  EXPECT_TRUE(Entries(r.one()).empty());
}

TEST_F(Members, ListingsCloseWithTheirLibrary) {
  Table("T");
  Result o = Call(qvdedop, 3, BE32(libid()));
  int32_t id = testkit::GetBE32(o.one().body, 4);
  // The library counts its open listings, and releasing it has to close them. The id was saved
  // above because the library handle is gone after Release.
  EXPECT_EQ(yhe_->numyde, 1);
  Release();
  EXPECT_EQ(Call(qvdedrd, 4, BE32(id) + BE32(1)).rc, (int32_t)0x8000032c);
}

// ------------------------------------------------------------ truncate
TEST_F(Members, TruncateKeepsColumnsAndEmptyIndexes) {
  Table("T3", 5, {"A", "B2", "C3"});
  Result r = Truncate("T3");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.one().hdr.id, 6);
  EXPECT_EQ(r.one().hdr.len, 24);
  EXPECT_EQ(r.one().body, BE32(0));
  DA_OPNSTR req = metatest::Request("T3", DA_OMINPUT);
  DA_FID* f = nullptr;
  ASSERT_GE(lib()->mt.openfid(lib(), &req, &f), 0);
  EXPECT_EQ(f->xoehdr->numobs, 0);
  EXPECT_EQ(f->xoehdr->nvar, 2);
  // This must be an ASSERT, because the loop below reads three entries of the index list.
  ASSERT_EQ(f->xoehdr->nindexes, 3);
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    U_SNAME n = f->allindexes[i];
    names.emplace_back(n.name, (size_t)n.len);
    DA_KEYSTR* k = nullptr;
    ASSERT_EQ(f->head.mt.queryicb(f, &n, &k), 0);
    EXPECT_EQ(k->keystat.numvals, 0);
    EXPECT_EQ(k->keystat.highobs, 0);
  }
  // The order counts as well as the names: the rebuilt table lists its indexes as the old one did.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B2", "C3"}));
  f->head.mt.closefid(f);
  // Only the table is left: no temporary or backup member.
  EXPECT_EQ(Members_(), std::vector<std::string>{"T3"});
  EXPECT_TRUE(DollarFiles().empty());
}

TEST_F(Members, TruncateOfATableWithoutColumnsAndOfSortInformation) {
  // Closed without defining any column, which leaves truncate no columns to copy into the new
  // table.
  DA_OPNSTR r = metatest::Request("BARE", DA_OMOUTPUT);
  memcpy(r.owner_token, g_->user_token.tok, DA_TOKENLEN);
  DA_FID* f = nullptr;
  ASSERT_EQ(lib()->mt.openfid(lib(), &r, &f), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  Result t = Truncate("BARE");
  EXPECT_EQ(t.rc, 0) << t.err;
  EXPECT_EQ(t.one().hdr.id, 6);

  Table("SORTED", 4);
  r = metatest::Request("SORTED", DA_OMUPDATE);
  ASSERT_GE(lib()->mt.openfid(lib(), &r, &f), 0);
  DA_SORTINFO si;
  memset(&si, 0, sizeof si);
  memcpy(si.collate, "ASCII   ", 8);
  si.flags = 0x1;
  si.nvars = 1;
  si.nvar0[0] = 1;
  // Sort information can only be checked after a truncate if the table has some, so it is set on
  // an update open and stored by the close. Truncate must carry it to the new, empty table.
  ASSERT_EQ(f->head.mt.setsortinfo(f, &si), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  ASSERT_EQ(Truncate("SORTED").rc, 0);
  r = metatest::Request("SORTED", DA_OMINPUT);
  ASSERT_GE(lib()->mt.openfid(lib(), &r, &f), 0);
  EXPECT_EQ(f->xoehdr->numobs, 0);
  // Stops here if the information was lost, since the next lines read through the pointer.
  ASSERT_NE(f->sortinfo, nullptr);
  EXPECT_EQ(f->sortinfo->nvars, 1);
  EXPECT_EQ(f->sortinfo->nvar0[0], 1);
  EXPECT_EQ(memcmp(f->sortinfo->collate, "ASCII   ", 8), 0);
  f->head.mt.closefid(f);
}

TEST_F(Members, TruncateOfAnEncryptedTableUsesTheClientsKey) {
  Table("SECRET", 4, {}, nullptr, "K3Y");
  EXPECT_LT(Truncate("SECRET", "WRONG").rc, 0);
  // The wrong key must fail before anything is changed: all four rows are still there under the
  // right key.
  EXPECT_EQ(Shape("SECRET", "K3Y").first, 4);
  Result r = Truncate("SECRET", "K3Y");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(Shape("SECRET", "K3Y").first, 0);
  // The empty table is encrypted with the same key as before. If truncate dropped the key, this
  // open would succeed and give 0 rows.
  EXPECT_EQ(Shape("SECRET", "WRONG").first, -1);
}

TEST_F(Members, TruncateOfATableThatKeepsItsKeyKeepsIt) {
  Defs d({{"A", DA_NSNUM, 8}});
  DA_OPNSTR r = metatest::Request("KEPT", DA_OMOUTPUT);
  memcpy(r.owner_token, g_->user_token.tok, DA_TOKENLEN);
  metatest::SetKey(&r, "KEEPME");
  // The table keeps its key itself, so it can be opened without one. Truncate is then called with
  // key length 0 and has to take the key from the table.
  r.flags |= DA_OF_ENCRYPT | DA_OF_KEEPKEY;
  DA_FID* f = nullptr;
  ASSERT_EQ(lib()->mt.openfid(lib(), &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  Result t = Truncate("KEPT");  // no key from the client
  ASSERT_EQ(t.rc, 0) << t.err;
  r = metatest::Request("KEPT", DA_OMINPUT);
  ASSERT_GE(lib()->mt.openfid(lib(), &r, &f), 0);
  // Both flags must survive. With only the encryption flag, later opens would need a key that the
  // user never had to give before.
  EXPECT_EQ(f->xoehdr->flags & (DA_XOE_ENCRYPT | DA_XOE_KEPTKEY), (uint32_t)(DA_XOE_ENCRYPT | DA_XOE_KEPTKEY));
  f->head.mt.closefid(f);
  EXPECT_EQ(Shape("KEPT", "KEEPME").first, 0);
}

TEST_F(Members, TruncateRefusesBadKeysNamesAndRights) {
  PSTOKEN bob = Token("BOB", "OTHERS");
  Table("T", 2);
  Table("BOBS", 2, {}, &bob);
  // 41 is one more than the 40 bytes of the key field, and -1 is below its range; both are refused
  // as invalid lengths.
  EXPECT_EQ(Truncate("T", "", 41).rc, (int32_t)0x80000220);
  EXPECT_EQ(Truncate("T", "", -1).rc, (int32_t)0x80000220);
  EXPECT_EQ(Truncate(".XQRES11").rc, (int32_t)0x80000224);
  // BOBS has another owner and no entry that gives rights to this user.
  EXPECT_EQ(Truncate("BOBS").rc, (int32_t)0x8000031f);
  EXPECT_EQ(Truncate("NOSUCH").rc, kNotFound);
  EXPECT_EQ(Shape("T").first, 2);
  EXPECT_EQ(Shape("BOBS").first, 2);
}

// The backup names that truncate tried, in order. The hook also uses the number of names to
// recognise the first try, so a test that fakes this step clears the list first.
std::vector<std::string> gHookNames;
// The member named in the last delete step, which is the backup holding the old table.
std::string gDeleted;
// The status to give in place of the step named by gHookStep. Both keep their values between
// tests, so each test sets them before it installs the hook.
int32_t gHookFail = 0;
const char* gHookStep = "";

// Truncate calls this before its storage steps. Returning true replaces the step's result with
// *rc, and false lets the real step run. Names are recorded in either case.
bool Hook(const char* step, const U_SNAME* name, int32_t* rc) {
  if (strcmp(step, "DAEXISTSEX3") == 0) gHookNames.emplace_back(name->name, (size_t)name->len);
  if (strcmp(step, "DADELETE") == 0) gDeleted.assign(name->name, (size_t)name->len);
  if (strcmp(step, gHookStep) != 0) return false;
  // Only the first name check is faked. On the second call two names are recorded, so the real
  // check runs and finds the name free; otherwise every name would look taken.
  if (strcmp(step, "DAEXISTSEX3") == 0 && gHookNames.size() > 1) return false;
  *rc = gHookFail;
  return true;
}

TEST_F(Members, ATakenBackupNameMovesToTheNextNumber) {
  Table("T", 2);
  gHookNames.clear();
  gHookStep = "DAEXISTSEX3";
  // For a check of existence, status 0 means that the member is there.
  gHookFail = 0;  // the first name is taken
  qvtrunc_hook = Hook;
  Result r = Truncate("T");
  ASSERT_EQ(r.rc, 0) << r.err;
  ASSERT_EQ(gHookNames.size(), 2u);
  EXPECT_NE(gHookNames[0], gHookNames[1]);
  for (const std::string& n : gHookNames) {
    ASSERT_EQ(n.size(), 8u);
    EXPECT_EQ(n[0], '$');
    // The name is "$" and seven lower-case hexadecimal digits, 8 characters in all.
    EXPECT_EQ(n.find_first_not_of("0123456789abcdef", 1), std::string::npos) << n;
  }
  EXPECT_EQ(Shape("T").first, 0);
}

TEST_F(Members, AFailedIndexFinishPutsTheOldTableBack) {
  // The index is needed: without one, truncate has no index to finish and the faked failure would
  // not be met.
  Table("T", 7, {"A"});
  gHookStep = "IXFINISH";
  gHookFail = (int32_t)0x80000232;
  qvtrunc_hook = Hook;
  Result r = Truncate("T");
  EXPECT_EQ(r.rc, (int32_t)0x80000232);
  EXPECT_EQ(Shape("T"), (std::pair<int64_t, int32_t>{7, 1}));
  EXPECT_EQ(Members_(), std::vector<std::string>{"T"});
  EXPECT_TRUE(DollarFiles().empty());
}

TEST_F(Members, AFailedBackupDeleteFailsAndKeepsBoth) {
  Table("T", 3);
  gHookStep = "DADELETE";
  gHookFail = (int32_t)0x80000224;
  qvtrunc_hook = Hook;
  Result r = Truncate("T");
  EXPECT_EQ(r.rc, (int32_t)0x80000224);
  // The backup is deleted last, when the new empty table already has the name T. A failure there
  // is reported but not undone, and the three old rows stay under the "$" name.
  EXPECT_EQ(Shape("T").first, 0);
  ASSERT_EQ(gDeleted.size(), 8u);
  EXPECT_EQ(gDeleted[0], '$');
  EXPECT_EQ(Shape(gDeleted).first, 3);
  EXPECT_FALSE(DollarFiles().empty());
}

// ------------------------------------------------------------ utility files
struct Opened {
  int32_t rc = 0;
  int32_t id = 0;
  int32_t blocksize = 0;
  int64_t size = 0;
  std::string user, grp;
  // Borrowed from the connection's object map for looking at the handle's fields. It must not be
  // used after the close request, which frees the handle.
  QV_YCEHDL* yce = nullptr;
};

// Adds helpers for requests on utility files, with type CATALOG. File makes a file through storage
// directly; the others go through the handlers and use the id that Open got from the reply.
class Utility : public Members {
 protected:
  Opened Open(const std::string& mem, int32_t mode, int32_t block = 8192, const std::string& type = "CATALOG") {
    // After the common part come the mode, the wanted block size and the client's task id, here 7.
    Result r = Call(qvceopn, 51, MemBody(mem, type) + BE32(mode) + BE32(block) + BE32(7));
    Opened o;
    o.rc = r.rc;
    if (r.rc != 0) return o;
    const testkit::Reply& p = r.one();
    EXPECT_EQ(p.hdr.id, 59);
    EXPECT_EQ(p.hdr.len, 56);
    // The 36 bytes are status, block size, handle id, file size in two halves, and the owner's
    // user and group of 8 bytes each.
    if (p.body.size() != 36) return o;
    EXPECT_EQ(testkit::GetBE32(p.body, 0), 0);
    o.blocksize = testkit::GetBE32(p.body, 4);
    o.id = testkit::GetBE32(p.body, 8);
    // The low half goes through uint32_t first. If its top bit were set, a signed value would be
    // extended and fill the high half with ones.
    o.size = (int64_t)((uint64_t)(uint32_t)testkit::GetBE32(p.body, 12) << 32 | (uint32_t)testkit::GetBE32(p.body, 16));
    o.user = p.body.substr(20, 8);
    o.grp = p.body.substr(28, 8);
    o.yce = static_cast<QV_YCEHDL*>(osmobj(g_->osm, o.id, QV_OSM_YCE));
    return o;
  }
  Result Write(int32_t id, int64_t off, const std::string& data, int32_t len = -1) {
    // A negative len sends the real size of the data; a given one may claim more than is sent.
    return Call(qvcewrt, 55, BE32(id) + BE64(off) + BE32(len < 0 ? (int32_t)data.size() : len) + data);
  }
  Result Read(int32_t id, int32_t bytes, int64_t off) { return Call(qvcered, 54, BE32(id) + BE32(bytes) + BE64(off)); }
  // Disposition 0 keeps the file and 1 deletes it.
  Result Close(int32_t id, int32_t disp) { return Call(qvceclo, 53, BE32(id) + BE32(disp)); }
  // A utility file of `bytes` bytes owned by `owner`.
  void File(const std::string& mem, int64_t bytes, const PSTOKEN* owner = nullptr) {
    U_SNAME n = Name(mem);
    char tok[28];
    memcpy(tok, (owner ? *owner : g_->user_token).tok, 28);
    DA_UF* uf = nullptr;
    // 0x2105 is the same open word that the mode table expects when mode 0x08 creates a file.
    ASSERT_EQ(lib()->mt.openutl(lib(), &n, "CATALOG ", tok, 0x2105, &uf), 0);
    std::string data((size_t)bytes, 'x');
    if (bytes > 0) {
      ASSERT_EQ(uf->mt.utlwrite(uf, data.data(), (int32_t)bytes, 0), 0);
    }
    uf->mt.utlclose(uf, 0);
  }
};

// The rows run in order on one library, so each must leave HAVE with its 100 bytes for the later
// ones. Modes 0x02 and 0x04 both write to a temporary name, but 0x04 refuses a member that already
// exists.
TEST_F(Utility, TheModeTableRowByRow) {
  PSTOKEN bob = Token("BOB", "OTHERS");
  File("HAVE", 100);
  File("EMPTIED", 30);
  File("BOBRO", 10, &bob);
  Entry("BOBRO", "CATALOG ", bob, 0x1);  // READ only
  struct Row {
    const char* member;
    int32_t mode;
    int32_t rc;
    // In these rows bit 0x4 of the open word is set exactly where the open made a new file: NEW8
    // has 0x2105, while HAVE in the same mode has 0x2101.
    int32_t flagword;
    int32_t lmode;
    int32_t flags;  // handle flags after the open
    int64_t size;
  } rows[] = {
      {"ABSENT", 0x01, kNotFound, 0, 0, 0, 0},
      {"HAVE", 0x01, 0, 0x2002, DA_OMINPUT, 0, 100},
      {"NEW8", 0x08, 0, 0x2105, DA_OMUPDATE, QV_YCE_CREATED, 0},
      {"HAVE", 0x08, 0, 0x2101, DA_OMUPDATE, 0, 100},
      {"HAVE", 0x20, 0, 0x2001, DA_OMUPDATE, 0, 100},
      {"EMPTIED", 0x10, 0, 0x2101, DA_OMUPDATE, 0, 0},  // emptied at open
      {"NEW10", 0x10, 0, 0x2105, DA_OMUPDATE, QV_YCE_CREATED, 0},
      {"HAVE", 0x201, 0, 0x2002, DA_OMINPUT, 0, 100},  // no member lock
      {"ABSENT", 0x20, kNotFound, 0, 0, 0, 0},
      {"HAVE", 0x02, 0, 0x104, DA_OMOUTPUT, QV_YCE_TEMPNAME | QV_YCE_CREATED, 0},
      {"HAVE", 0x04, (int32_t)0x80000364, 0, 0, 0, 0},
      {"NEW4", 0x04, 0, 0x104, DA_OMOUTPUT, QV_YCE_TEMPNAME | QV_YCE_CREATED, 0},
      {"NEW2", 0x402, 0, 0x104 | 0x400000, DA_OMOUTPUT, QV_YCE_TEMPNAME | QV_YCE_CREATED, 0},
      {"HAVE", 0x200, (int32_t)0x8000032b, 0, 0, 0, 0},  // no mode bit
      {"BOBRO", 0x01, 0, 0x2002, DA_OMINPUT, 0, 10},
      {"BOBRO", 0x08, (int32_t)0x80000362, 0, 0, 0, 0},
      {"BOBRO", 0x02, (int32_t)0x80000361, 0, 0, 0, 0},
      {"BOBRO", 0x04, (int32_t)0x80000364, 0, 0, 0, 0},
      {".XQRES11", 0x08, (int32_t)0x80000224, 0, 0, 0, 0},
      {"../ESC", 0x08, (int32_t)0x80000220, 0, 0, 0, 0},
  };
  for (const Row& w : rows) {
    SCOPED_TRACE(std::string(w.member) + " mode " + std::to_string(w.mode));
    Opened o = Open(w.member, w.mode);
    EXPECT_EQ(o.rc, w.rc);
    // A refused open gives no handle to inspect or close.
    if (w.rc != 0) continue;
    ASSERT_NE(o.yce, nullptr);
    EXPECT_EQ(o.yce->opnflags, w.flagword);
    EXPECT_EQ(o.yce->lmode, w.lmode);
    EXPECT_EQ(o.yce->flags, w.flags);
    EXPECT_EQ(o.size, w.size);
    EXPECT_EQ(o.blocksize, 8192);
    // Handles of a created file delete it; the others keep theirs.
    EXPECT_EQ(Close(o.id, (w.flags & QV_YCE_CREATED) ? 1 : 0).one().hdr.rcode, 0);
  }
  EXPECT_FALSE(Exists("NEW8", "CATALOG "));
  EXPECT_FALSE(Exists("NEW4", "CATALOG "));
  EXPECT_TRUE(Exists("HAVE", "CATALOG "));
  // The output opened over HAVE with mode 0x02 was discarded at its close, so the old content is
  // untouched.
  EXPECT_EQ(Open("HAVE", 0x01).size, 100);
  EXPECT_FALSE(Exists("ABSENT", "CATALOG "));
}

TEST_F(Utility, BlockSizesAndReads) {
  File("BIG", 20000);
  // Block sizes are rounded up to a multiple of 8192, so 10000 becomes 16384. Zero and negative
  // sizes give the minimum of 8192, and the largest size is cut to 16 MiB.
  struct {
    int32_t asked, got;
  } sizes[] = {{100, 8192}, {10000, 16384}, {8192, 8192}, {0, 8192}, {-5, 8192}, {0x7fffffff, 16 * 1024 * 1024}};
  for (auto s : sizes) {
    Opened o = Open("BIG", 0x01, s.asked);
    EXPECT_EQ(o.blocksize, s.got) << s.asked;
    Close(o.id, 0);
  }
  Opened o = Open("BIG", 0x01, 8192);
  Result r = Read(o.id, 10, 0);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.replies.size(), 1u);
  EXPECT_EQ(r.one().hdr.id, 62);
  // Ten bytes were asked for, but data is sent in whole blocks: 20 bytes of header, two words for
  // status and count, and 8192 bytes of data.
  EXPECT_EQ(r.one().hdr.len, 28 + 8192);
  EXPECT_EQ(testkit::GetBE32(r.one().body, 0), 0);
  EXPECT_EQ(testkit::GetBE32(r.one().body, 4), 8192);
  // Three chunks, the last one short at the end of the file.
  r = Read(o.id, 30000, 0);
  // 30000 bytes would take four blocks, but the file ends at 20000: 8192, 8192 and the remaining
  // 3616.
  ASSERT_EQ(r.replies.size(), 3u);
  EXPECT_EQ(testkit::GetBE32(r.replies[2].body, 4), 20000 - 16384);
  EXPECT_EQ(Read(o.id, 0, 0).replies.size(), 0u);
  EXPECT_EQ(Read(o.id, -3, 0).replies.size(), 0u);
}

TEST_F(Utility, WritesAndTruncationsNeedAWritableOpen) {
  File("DOC", 50);
  Opened ro = Open("DOC", 0x01);
  EXPECT_EQ(Write(ro.id, 0, "abc").rc, (int32_t)0x80000362);
  EXPECT_EQ(Call(qvcetrc, 57, BE32(ro.id) + BE64(0)).rc, (int32_t)0x80000362);
  Close(ro.id, 0);

  Opened rw = Open("DOC", 0x20);
  Result w = Write(rw.id, 10, "hello");
  ASSERT_EQ(w.rc, 0);
  EXPECT_EQ(w.one().hdr.id, 63);
  EXPECT_EQ(w.one().hdr.len, 28);
  EXPECT_EQ(w.one().body, BE32(0) + BE32(0));
  // A failed write: the status in the reply, left = len, the request fine.
  w = Write(rw.id, -100, "hello");
  ASSERT_EQ(w.rc, 0);
  EXPECT_LT(w.one().hdr.rcode, 0);
  EXPECT_EQ(w.one().hdr.rclass, 2);
  int32_t msglen = testkit::GetBE32(w.one().body, 0);
  EXPECT_GT(msglen, 1);
  // The count of unwritten bytes follows the message text, so its place depends on the message
  // length. After a good write the length is 0 and the count comes right behind it.
  EXPECT_EQ(testkit::GetBE32(w.one().body, 4 + (size_t)msglen), 5);
  // A length beyond the body.
  EXPECT_EQ(Write(rw.id, 0, "abc", 4).rc, (int32_t)0x80000220);
  // Cuts the file in the middle of the "hello" written at 10, so 12 bytes remain of the original
  // 50.
  Result t = Call(qvcetrc, 57, BE32(rw.id) + BE64(12));
  EXPECT_EQ(t.rc, 0);
  EXPECT_EQ(t.one().hdr.id, 65);
  Close(rw.id, 0);
  EXPECT_EQ(Open("DOC", 0x01).size, 12);
}

TEST_F(Utility, ReopenCloseAndLock) {
  File("DOC", 5);
  Opened o = Open("DOC", 0x01);
  Result r = Call(qvcerop, 52, BE32(o.id) + BE32(0x01));
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.one().hdr.id, 61);
  EXPECT_EQ(r.one().hdr.len, 20);
  EXPECT_EQ(Call(qvcerop, 52, BE32(o.id) + BE32(0x02)).rc, (int32_t)0x8000032b);
  EXPECT_EQ(Call(qvcerop, 52, BE32(o.id) + BE32(0x200)).rc, (int32_t)0x8000032b);
  // Raises the reading handle to update in place. The id and the handle stay the same, and the
  // write that a read-only handle is refused now works.
  r = Call(qvcerop, 52, BE32(o.id) + BE32(0x20));
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(o.yce->opnflags, 0x2001);
  EXPECT_EQ(o.yce->lmode, DA_OMUPDATE);
  EXPECT_EQ(Write(o.id, 0, "ab").rc, 0);
  // Lock: the present state needs no storage call; a change is stored.
  r = Call(qvcelok, 66, BE32(o.id) + BE32(0));
  EXPECT_EQ(r.one().hdr.id, 75);
  r = Call(qvcelok, 66, BE32(o.id) + BE32(1));
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(o.yce->locked, 1);
  EXPECT_EQ(Call(qvcelok, 66, BE32(o.id) + BE32(0)).rc, 0);
  EXPECT_EQ(Call(qvcefor, 56, BE32(o.id)).one().hdr.id, 64);
  r = Close(o.id, 0);
  EXPECT_EQ(r.one().hdr.id, 60);
  EXPECT_EQ(r.one().hdr.len, 32);
  // A status word and a 64-bit value, 12 bytes after the 20-byte header.
  EXPECT_EQ(r.one().body, BE32(0) + BE64(0));
  EXPECT_EQ(Close(o.id, 0).rc, (int32_t)0x8000032c);
}

TEST_F(Utility, OutputFilesAreKeptByNameOrDeletedAtClose) {
  Opened o = Open("OUT", 0x02);
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(o.yce->opnname.len, 8);
  EXPECT_EQ(o.yce->opnname.name[0], '$');
  EXPECT_EQ(Write(o.id, 0, "payload").rc, 0);
  // Until the close the data exists only under the "$" name; closing with disposition 0 gives it
  // the requested name.
  EXPECT_FALSE(Exists("OUT", "CATALOG "));
  EXPECT_EQ(Close(o.id, 0).one().hdr.rcode, 0);
  EXPECT_TRUE(Exists("OUT", "CATALOG "));
  EXPECT_EQ(Open("OUT", 0x01).size, 7);

  Opened d = Open("GONE", 0x02);
  EXPECT_EQ(Write(d.id, 0, "x").rc, 0);
  EXPECT_EQ(Close(d.id, 1).one().hdr.rcode, 0);
  EXPECT_FALSE(Exists("GONE", "CATALOG "));
  EXPECT_EQ(Members_().size(), 1u);  // OUT alone: no temporary file left
}

TEST_F(Utility, DeleteAtCloseNeedsAlterUnlessTheOpenMadeTheFile) {
  PSTOKEN bob = Token("BOB", "OTHERS");
  File("BOBS", 10, &bob);
  Entry("BOBS", "CATALOG ", bob, 0x3);  // READ and WRITE
  Opened o = Open("BOBS", 0x01);
  ASSERT_EQ(o.rc, 0);
  // The refusal leaves the handle open, which is why the same id can be closed again below with
  // disposition 0.
  EXPECT_EQ(Close(o.id, 1).rc, (int32_t)0x8000031a);
  EXPECT_TRUE(Exists("BOBS", "CATALOG "));
  EXPECT_EQ(Close(o.id, 0).one().hdr.rcode, 0);  // still open until then
  Opened n = Open("MINE", 0x08);
  EXPECT_EQ(n.yce->flags & QV_YCE_CREATED, QV_YCE_CREATED);
  EXPECT_EQ(Close(n.id, 1).one().hdr.rcode, 0);
  EXPECT_FALSE(Exists("MINE", "CATALOG "));
}

TEST_F(Utility, SecondConnectionsGetTaskIdsOfTheirOwn) {
  QVDGCB* first = g_;
  QVDGCB* second = nullptr;
  ASSERT_EQ(qvnewgcb(g_, g_, &second), 0);
  Own(second);
  File("A", 1);
  Opened o1 = Open("A", 0x01);
  EXPECT_EQ(o1.yce->tid, 7);  // the client's own on a first connection
  // The one library handle is lent to the second connection: its connection and id are replaced
  // for a while, because Open takes both g_ and libid(). The old values are needed to put it back.
  QVDGCB* saved = yhe_->gcb;
  int32_t savedid = yhe_->objid;
  // The same library seen from two clones.
  yhe_->gcb = second;
  g_ = second;
  ASSERT_EQ(osmadd(g_->osm, yhe_, QV_OSM_YHE, &yhe_->objid), 0);
  Opened o2 = Open("A", 0x01);
  Opened o3 = Open("A", 0x01);
  ASSERT_NE(o2.yce, nullptr);
  ASSERT_NE(o3.yce, nullptr);
  // Both opens sent 7, so two different ids show that the handler chose them itself on a cloned
  // connection.
  EXPECT_NE(o2.yce->tid, o3.yce->tid);
  Close(o2.id, 0);
  Close(o3.id, 0);
  // Has to come before g_ and the id are put back, since the entry to remove is in the second
  // connection's map under the borrowed id.
  osmdel(g_->osm, yhe_->objid);
  g_ = first;
  yhe_->gcb = saved;
  yhe_->objid = savedid;
  // Closed last because its id belongs to the first connection's map, which is in use again only
  // now.
  Close(o1.id, 0);
}

}  // namespace qvmember_test
