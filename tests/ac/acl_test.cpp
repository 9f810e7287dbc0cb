// The access-control tables against real table storage in a temporary
// library: row layouts read back through storage, the generic lookup, the
// authority rules of the change operations, profiles, searches over
// several index segments, the retries of a busy table, the handles, and
// threads sharing one library.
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
#include "dacol.h"
#include "dagcb.h"
#include "daidx.h"
#include "darc.h"
#include "hs.h"
#include "tkacl.h"
#include "tkstorage.h"
#include "zcrypt.h"

namespace acl_test {

using tkacl::Cid;
using tkacl::Lines;
using tkacl::Mid;
using tkacl::Tok;

// Resizing also cuts, so a text longer than n loses its end.
std::string Pad(std::string s, size_t n, char c = ' ') {
  s.resize(n, c);
  return s;
}

// The owner of every entry (made once the cipher is up).
PSTOKEN kAlice{};

// The storage fake of a busy table: the library's open answers 0x80000232
// the given number of times before it opens for real.
std::atomic<int> gBusyLeft{0};
// Counts every try, failed ones included, so a test can check how often the open was repeated.
std::atomic<int> gOpens{0};
// Must hold the library's own open before BusyOpen or BrokenCreateOpen is installed, as both call
// through it.
hs_int32_t (*gRealOpen)(DA_LIB*, DA_OPNSTR*, DA_FID**) = nullptr;
hs_int32_t BusyOpen(DA_LIB* lp, DA_OPNSTR* o, DA_FID** f) {
  gOpens++;
  // fetch_sub gives the value before the subtraction: with 2 left, the first two calls see 2 and 1
  // and fail, and the third sees 0 and opens.
  if (gBusyLeft.fetch_sub(1) > 0) {
    *f = nullptr;
    return DA_RC_READFAIL;
  }
  return gRealOpen(lp, o, f);
}
std::atomic<int> gDelays{0};
// Installed in acdelayhook by SetUp, so that a test can count the delays between tries.
void CountDelay(int32_t) { gDelays++; }
// A create whose column definition fails after the table's file exists.
hs_int32_t FailDefvars(DA_FID*, int32_t, DA_NAMESTR*) { return DA_RC_INVALID; }
// Lets the real open make the file and only then swaps defvars on that one table. Opens in other
// modes pass through unchanged, so just a create is broken.
hs_int32_t BrokenCreateOpen(DA_LIB* lp, DA_OPNSTR* o, DA_FID** f) {
  hs_int32_t rc = gRealOpen(lp, o, f);
  if (rc >= 0 && *f && o->mode == DA_OMOUTPUT) (*f)->head.mt.defvars = FailDefvars;
  return rc;
}

// Each test gets an empty library in its own directory and one handle, h_, on it. Further handles
// on the same library go to others_. No table exists until the first add makes it.
class Acl : public tkacl::AclEnv {
 protected:
  void SetUp() override {
    // Host support with its NLS: new tables get their encoding from it.
    AclEnv::SetUp();
    // Has to follow the base set-up, because making a token needs the cipher.
    kAlice = Tok("alice", "staff");
    acdelayhook.store(CountDelay);
    // The counter is global and would otherwise carry over from the test before.
    gDelays = 0;
    lib_ = Assign(dir());
    ASSERT_NE(lib_, nullptr);
    // Succeeds although the library holds no tables yet. The last argument, 0, chooses the usual
    // id length of 76.
    ASSERT_EQ(aclinit2(&h_, lib_, &kAlice, 0), 0);
    ASSERT_NE(h_, nullptr);
  }
  void TearDown() override {
    // Handles end before the library is freed, since they work on tables opened through it.
    if (h_) aclterm(h_);
    for (ACL_HANDLE* o : others_) aclterm(o);
    if (lib_) lib_->mt.freelib(lib_);
    acdelayhook.store(nullptr);
    StorageEnv::TearDown();
  }
  // The library name is the same for every directory; only the path tells libraries apart. The
  // caller frees the result with freelib.
  static DA_LIB* Assign(const std::string& d) {
    DA_LIBSTR ls;
    memset(&ls, 0, sizeof ls);
    memcpy(ls.name, "ACLTEST ", 8);
    ls.libpath = d.c_str();
    ls.liblen = (int32_t)d.size();
    ls.flags = DA_LSF_NOFILE;
    DA_LIB* lp = nullptr;
    EXPECT_GE(dagtlib(&ls, &lp), 0);
    return lp;
  }
  ACL_HANDLE* Another() {
    ACL_HANDLE* o = nullptr;
    EXPECT_EQ(aclinit2(&o, lib_, &kAlice, 0), 0);
    // TearDown ends the handle, so a test must not call aclterm on it.
    others_.push_back(o);
    return o;
  }

  // The rows of a table of the library (deleted ones skipped), read back
  // through storage.
  std::vector<std::string> Rows(const char* table) {
    // A table that cannot be opened gives the same empty result as one without rows. Tests use
    // this to check that no table was made.
    std::vector<std::string> out;
    DA_OPNSTR o;
    memset(&o, 0, sizeof o);
    o.name.len = (int16_t)strlen(table);
    memset(o.name.name, ' ', U_SNAMELEN);
    memcpy(o.name.name, table, strlen(table));
    o.mode = DA_OMINPUT;
    o.semtype = DA_SEMRYXOACL;
    DA_FID* f = nullptr;
    if (lib_->mt.openfid(lib_, &o, &f) < 0 || !f) return out;
    int32_t len = (int32_t)f->xoehdr->obslen;
    DA_IOCB* c = nullptr;
    DA_IOB* iob = nullptr;
    int32_t bs = 0;
    EXPECT_EQ(f->head.mt.getiocb(f, 20, &c), 0);
    EXPECT_EQ(damdiob(len, 3, 1, 1, &iob, &bs), 0);
    EXPECT_EQ(c->mt.setbuf(c, iob, bs), 0);
    // The bound ends the loop even if the cursor should never report the end of the table.
    for (int guard = 0; guard < 100000; guard++) {
      iob->locator = -1;
      hs_int32_t rc = c->mt.dareadv(c, 1);
      if (rc != 0) {
        EXPECT_EQ(rc, DA_RC_EOF);
        break;
      }
      // One read can bring several rows, which lie back to back in the buffer, each len bytes
      // long.
      for (int32_t i = 0; i < iob->numobs; i++) out.emplace_back(iob->bufptr + (size_t)i * len, (size_t)len);
    }
    // The cursor goes first, because setbuf gave it the buffer freed next and it reads from the
    // table closed last.
    c->mt.freeiocb(c);
    dafriob(iob);
    f->head.mt.closefid(f);
    return out;
  }

  DA_LIB* lib_ = nullptr;
  ACL_HANDLE* h_ = nullptr;
  std::vector<ACL_HANDLE*> others_;
};

// ------------------------------------------------------------ layouts
TEST_F(Acl, ANewEntryCreatesTheResourceTableWithItsRowLayout) {
  std::string id = Mid("sales");
  // Creating the table on the first add must happen without a line on standard output.
  testkit::CaptureStdout cap;
  ASSERT_EQ(acrsapd(h_, &kAlice, &kAlice, AC_RCL_DATA, id.c_str(), AC_M_SETREAD | AC_M_SETCONTROL,
                    AC_M_SETWRITE),
            0);
  EXPECT_EQ(Lines(cap.Finish()), "");
  std::vector<std::string> rows = Rows(AC_RESTABLE);
  ASSERT_EQ(rows.size(), 1u);
  // Offsets in the 116-byte row: class 0, default rights 1, profile flag 2, owner 3 to 10, bypass
  // 11, owning group 12 to 19, group rights 20, zeros 21 to 39, id 40 to 115. Other tests pick
  // bytes 1, 2, 20 and 40 directly, so a change of layout touches them too.
  std::string want;
  want += '\x01';                      // class
  want += (char)(AC_READ | AC_CONTROL);  // default rights
  want += '\0';                        // no profile yet
  want += "ALICE   ";                  // owner
  want += '\0';                        // bypass
  want += "STAFF   ";                  // owning group
  want += (char)AC_WRITE;              // group rights
  want += std::string(19, '\0');       // padding and free space
  want += Pad("DATA    SALES", 76);    // the id, upper case for class 1
  ASSERT_EQ(want.size(), 116u);
  EXPECT_EQ(rows[0], want);

  // Its attributes and its one index: class + owner + id.
  ASSERT_NE(h_->res_fid, nullptr);
  EXPECT_EQ(memcmp(h_->res_fid->xoehdr->dstype, "XQRES2.0", 8), 0);
  EXPECT_EQ(h_->res_fid->xoehdr->obslen, 116);
  DA_KEYSTR* k = nullptr;
  U_SNAME n = {8, "classres"};
  ASSERT_EQ(h_->res_fid->head.mt.queryicb(h_->res_fid, &n, &k), 0);
  EXPECT_EQ(k->length, 1 + 8 + 76);
  EXPECT_EQ(k->nvar, 3);
}

TEST_F(Acl, AProfileRowAndItsTableHaveTheirOwnLayoutAndType) {
  std::string id = Mid("sales");
  ASSERT_EQ(acrsapd(h_, &kAlice, &kAlice, AC_RCL_DATA, id.c_str(), AC_M_SETREAD, 0), 0);
  ASSERT_EQ(acprapd(h_, &kAlice, &kAlice, AC_RCL_DATA, id.c_str(), "bob", AC_M_SETWRITE), 0);
  std::vector<std::string> rows = Rows(AC_PROTABLE);
  ASSERT_EQ(rows.size(), 1u);
  // Offsets in the 102-byte row: class 0, rights 1, owner 2 to 9, user 10 to 17, zeros 18 to 25,
  // id 26 to 101. The rights are 3, READ from the entry and WRITE from the mask.
  std::string want;
  want += '\x01';
  want += (char)(AC_READ | AC_WRITE);  // the entry's default rights with the mask
  want += "ALICE   ";
  want += "BOB     ";
  want += std::string(8, '\0');
  want += Pad("DATA    SALES", 76);
  ASSERT_EQ(want.size(), 102u);
  EXPECT_EQ(rows[0], want);
  // The entry says it has profiles now.
  std::vector<std::string> res = Rows(AC_RESTABLE);
  ASSERT_EQ(res.size(), 1u);
  EXPECT_EQ(res[0][2], 1);
  // The data-set type is set, not taken over from the resource table made
  // before on the same handle.
  ASSERT_NE(h_->pro_fid, nullptr);
  EXPECT_EQ(std::string(h_->pro_fid->xoehdr->dstype, 8), "DATASET ");
  DA_KEYSTR* k = nullptr;
  U_SNAME n = {6, "clreus"};
  ASSERT_EQ(h_->pro_fid->head.mt.queryicb(h_->pro_fid, &n, &k), 0);
  // The key is 93 bytes, the 85 of the resource index and eight more for the user, so one entry
  // can have a profile for each user.
  EXPECT_EQ(k->length, 1 + 8 + 76 + 8);
}

TEST_F(Acl, TheCreatorIsTheUserCutToEight) {
  // Kept as a copy, because the pointer from getenv may no longer be good once setenv has changed
  // the variable.
  const char* saved = getenv("USER");
  std::string keep = saved ? saved : "";
  setenv("USER", "averylongusername", 1);
  // USER is put back right after this call and before the table is made, so the name must be taken
  // when the handle is opened, not at the create.
  ACL_HANDLE* o = Another();
  if (saved)
    setenv("USER", keep.c_str(), 1);
  else
    unsetenv("USER");
  ASSERT_EQ(acrsapd(o, &kAlice, &kAlice, AC_RCL_DATA, Mid("a").c_str(), AC_M_SETREAD, 0), 0);
  ASSERT_NE(o->res_fid, nullptr);
  EXPECT_EQ(std::string(o->res_fid->xoehdr->who_created, 8), "averylon");
  EXPECT_EQ(std::string(o->res_fid->xoehdr->label.text, 40), "acl     " + std::string(32, '*'));
}

// ------------------------------------------------------------ generic lookup
struct GenericCase {
  const char* name;
  std::vector<std::string> members;  // entries: member names, each with its own rights
  int cls;
  std::string column;                // for class 5
  // Runs parallel to members and is empty for class 1. An entry whose member is "*" ignores its
  // column.
  std::vector<std::string> columns;  // the column of each entry (class 5)
  int want;                          // index of the entry that applies, -1 none
};

// The order in which entries are added does not matter: SAL* is found for SALES though S* was
// added first. SALESMAN does not match, being longer than what is asked for. For columns only the
// member is shortened: SAL* with column D is passed over for SA* with column C.
TEST_F(Acl, TheGenericLookupTriesShorterIdsThenTheStar) {
  const std::vector<GenericCase> cases = {
      {"exact", {"SALES", "SAL*", "*"}, 1, "", {}, 0},
      {"sales-star", {"SALES*", "S*"}, 1, "", {}, 0},
      {"longest prefix", {"S*", "SAL*", "SA*"}, 1, "", {}, 1},
      {"only S*", {"S*", "T*"}, 1, "", {}, 0},
      {"last resort", {"X*", "*"}, 1, "", {}, 1},
      {"none", {"SALESMAN", "T*"}, 1, "", {}, -1},
      {"column exact", {"SALES", "SAL*"}, 5, "C", {"C", "C"}, 0},
      {"column generic keeps the column", {"SAL*", "SA*"}, 5, "C", {"D", "C"}, 1},
      {"column falls to star", {"SAL*", "*"}, 5, "C", {"D", ""}, 1},
  };
  int n = 0;
  for (const GenericCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A library for each case, or the entries of one would answer the lookups of the next.
    testkit::TempDir d;
    DA_LIB* lp = Assign(d.path());
    ACL_HANDLE* h = nullptr;
    ASSERT_EQ(aclinit2(&h, lp, &kAlice, 0), 0);
    for (size_t i = 0; i < c.members.size(); i++) {
      // The last resort is stored as a bare star, without type or column, for both classes.
      std::string id = c.members[i] == "*"  ? std::string("*")
                       : c.cls == 5         ? Cid(c.members[i], c.columns[i])
                                            : Mid(c.members[i]);
      // Rights i + 1 tell the entries apart (READ, WRITE, READ|WRITE).
      uint32_t mask = (uint32_t)(i + 1) & 3;
      ASSERT_EQ(acrsapd(h, &kAlice, &kAlice, c.cls, id.c_str(), mask, 0), 0) << id;
    }
    std::string ask = c.cls == 5 ? Cid("SALES", c.column) : Mid("SALES");
    // Starts at a value that no entry has, so that the 0 after a failed lookup is known to be
    // written.
    uint32_t rights = 99, grights = 99;
    char group[8];
    int32_t rc = acrsunv(h, &kAlice, &kAlice, c.cls, ask.c_str(), &rights, group, &grights);
    if (c.want < 0) {
      EXPECT_EQ(rc, AC_RC_NOENTRY);
      EXPECT_EQ(rights, 0u);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(rights, (uint32_t)((c.want + 1) & 3));
      // The group returned is the entry's owning group, taken from Alice's token when the entry
      // was added.
      EXPECT_EQ(std::string(group, 8), "STAFF   ");
    }
    aclterm(h);
    lp->mt.freelib(lp);
    n++;
  }
  EXPECT_EQ(n, (int)cases.size());
}

TEST_F(Acl, AMissingResourceTableIsNoEntryWithStatusZero) {
  testkit::CaptureStdout cap;
  // proclin puts class, id and owner into the handle; the lower-level searches take what they look
  // for from there.
  ASSERT_EQ(proclin(h_, &kAlice, AC_RCL_DATA, 0, nullptr, Mid("SALES").c_str(), &kAlice), 0);
  acprtors(h_);
  EXPECT_EQ(resdsbm(h_, AC_RCL_DATA), 0);
  // The cursor still at the start of the row area means that nothing was found. resdsbm reports
  // that with status 0, and it is acrsunv that turns it into AC_RC_NOENTRY.
  EXPECT_EQ(h_->obscur, h_->obsbegin);
  uint32_t rights = 7;
  EXPECT_EQ(acrsunv(h_, &kAlice, &kAlice, AC_RCL_DATA, Mid("SALES").c_str(), &rights, nullptr,
                    nullptr),
            AC_RC_NOENTRY);
  EXPECT_EQ(rights, 0u);
  // For acrsuniq 0 means that the id is free.
  EXPECT_EQ(acrsuniq(h_, &kAlice, &kAlice, AC_RCL_DATA, Mid("SALES").c_str()), 0);
  // A wrong count to begin with, to show that the call resets it even when there is no table.
  int32_t count = 3;
  U_SNAME* v = nullptr;
  EXPECT_EQ(acrsgcn(h_, &kAlice, Mid("SALES").c_str(), 0, &count, &v), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(Lines(cap.Finish()), "");  // silently
}

// ------------------------------------------------------------ authority
enum Kind { kOwner, kDefCtl, kGrpCtl, kOwnProf, kGrpProf, kSpecial, kNone };

struct AuthCase {
  const char* name;
  Kind kind;
  // Expected results of a change, a delete and a rename, in the order of op 0, 1 and 2 in the
  // test.
  int32_t apd, del, rnm;
};

// Alice's entry for SALES, arranged for the kind; the requester returned.
PSTOKEN Arrange(ACL_HANDLE* h, Kind kind, const std::string& id) {
  // Everybody gets READ only; each kind then adds CONTROL in one place at most, so a success can
  // come from that place alone.
  uint32_t mask = AC_M_SETREAD, gmask = 0;
  if (kind == kDefCtl) mask |= AC_M_SETCONTROL;
  if (kind == kGrpCtl) gmask |= AC_M_SETCONTROL;
  EXPECT_EQ(acrsapd(h, &kAlice, &kAlice, AC_RCL_DATA, id.c_str(), mask, gmask), 0);
  if (kind == kOwnProf) {
    EXPECT_EQ(acprapd(h, &kAlice, &kAlice, AC_RCL_DATA, id.c_str(), "bob", AC_M_SETCONTROL), 0);
  }
  if (kind == kGrpProf) {
    // The profile is made for the name of a group. Bob is later returned as a member of dev and
    // meets it through his group.
    EXPECT_EQ(acprapd(h, &kAlice, &kAlice, AC_RCL_DATA, id.c_str(), "dev", AC_M_SETCONTROL), 0);
  }
  switch (kind) {
    case kOwner: return kAlice;
    // Staff is the owning group of the entry, so Bob gets the group rights here.
    case kGrpCtl: return Tok("bob", "staff");
    case kGrpProf: return Tok("bob", "dev");
    case kSpecial: return Tok("root", "sys", AC_SPECIAL);
    // Bob in a group that has no part in the entry: only the default rights or a profile in his
    // own name can help him.
    default: return Tok("bob", "other");
  }
}

// CONTROL that comes only through a group's profile is enough to change the rights, but not to
// delete or rename the entry. The other sources of CONTROL allow all three.
TEST_F(Acl, ChangesFollowOwnerControlAndSpecial) {
  const std::vector<AuthCase> cases = {
      {"owner", kOwner, 0, 0, 0},
      {"CONTROL by default rights", kDefCtl, 0, 0, 0},
      {"CONTROL by group rights", kGrpCtl, 0, 0, 0},
      {"CONTROL by own profile", kOwnProf, 0, 0, 0},
      {"CONTROL by group profile", kGrpProf, 0, AC_RC_NOAUTH, AC_RC_NOAUTH},
      {"special", kSpecial, 0, 0, 0},
      {"none", kNone, AC_RC_NOAUTH, AC_RC_NOAUTH, AC_RC_NOAUTH},
  };
  for (const AuthCase& c : cases) {
    for (int op = 0; op < 3; op++) {
      SCOPED_TRACE(std::string(c.name) + " op " + std::to_string(op));
      // Every operation starts from a fresh library, since a delete or rename uses up the entry.
      testkit::TempDir d;
      DA_LIB* lp = Assign(d.path());
      ACL_HANDLE* h = nullptr;
      ASSERT_EQ(aclinit2(&h, lp, &kAlice, 0), 0);
      std::string id = Mid("SALES");
      PSTOKEN req = Arrange(h, c.kind, id);
      // Started after Arrange, so that only the operation under test can write to the log.
      testkit::CaptureStdout cap;
      int32_t rc;
      const char* what;
      if (op == 0) {
        rc = acrsapd(h, &req, &kAlice, AC_RCL_DATA, id.c_str(), AC_M_SETWRITE, 0);
        what = "MODIFY";
      } else if (op == 1) {
        rc = acrsdel(h, &req, &kAlice, AC_RCL_DATA, id.c_str(), 0);
        what = "DELETE";
      } else {
        rc = acrsrnm(h, &req, &kAlice, AC_RCL_DATA, id.c_str(), Mid("NEWS").c_str(), 0);
        what = "RENAME";
      }
      std::string log = Lines(cap.Finish());
      int32_t want = op == 0 ? c.apd : op == 1 ? c.del : c.rnm;
      EXPECT_EQ(rc, want);
      if (c.kind == kSpecial)
        EXPECT_EQ(log, std::string("RYXOBASE-ACL ") + what + " (SALES, ALICE) by ROOT\n");
      else
        EXPECT_EQ(log, "");
      // What is stored afterwards.
      uint32_t rights = 0;
      // Asked as the owner, so the answer shows what is stored whatever the requester may do.
      int32_t old = acrsunv(h, &kAlice, &kAlice, AC_RCL_DATA, id.c_str(), &rights, nullptr, nullptr);
      // The three outputs may be null when only the return code matters.
      int32_t moved =
          acrsunv(h, &kAlice, &kAlice, AC_RCL_DATA, Mid("NEWS").c_str(), nullptr, nullptr, nullptr);
      if (want != 0) {
        EXPECT_EQ(old, 0);
        // After a refusal the entry must still be there without WRITE, which shows that rights are
        // checked before anything is stored.
        EXPECT_EQ(rights & AC_WRITE, 0u);
      } else if (op == 0) {
        EXPECT_EQ(rights & AC_WRITE, (uint32_t)AC_WRITE);
      } else {
        EXPECT_EQ(old, AC_RC_NOENTRY);
        // A rename leaves the entry under the new id only, and a delete leaves it under neither.
        EXPECT_EQ(moved, op == 2 ? 0 : AC_RC_NOENTRY);
      }
      aclterm(h);
      lp->mt.freelib(lp);
    }
  }
}

TEST_F(Acl, PersistenceAndRenameTargetsAreRefused) {
  // A becomes a persistent entry, B and C ordinary ones.
  std::string a = Mid("A"), b = Mid("B"), c = Mid("C");
  ASSERT_EQ(acrsapd(h_, &kAlice, &kAlice, 1, a.c_str(), AC_M_SETREAD | AC_M_PERSIST, 0), 0);
  ASSERT_EQ(acrsapd(h_, &kAlice, &kAlice, 1, b.c_str(), AC_M_SETREAD, 0), 0);
  ASSERT_EQ(acrsapd(h_, &kAlice, &kAlice, 1, c.c_str(), AC_M_SETREAD, 0), 0);
  // A change of persistence, a delete or rename with the other flag.
  EXPECT_EQ(acrsapd(h_, &kAlice, &kAlice, 1, a.c_str(), AC_M_SETWRITE, 0), AC_RC_PERSIST);
  EXPECT_EQ(acrsdel(h_, &kAlice, &kAlice, 1, a.c_str(), 0), AC_RC_PERSIST);
  // The flag must agree with the entry in both directions: a persistent one is not deleted without
  // it, nor an ordinary one with it.
  EXPECT_EQ(acrsdel(h_, &kAlice, &kAlice, 1, b.c_str(), AC_M_PERSIST), AC_RC_PERSIST);
  // Rename onto an existing entry.
  EXPECT_EQ(acrsrnm(h_, &kAlice, &kAlice, 1, b.c_str(), a.c_str(), 0), AC_RC_RNMPERS);
  // Two codes for a target that is taken: B onto the persistent A gives AC_RC_RNMPERS, A onto the
  // ordinary C gives AC_RC_RNMEXIST. The flag matches the source in both calls, so the target is
  // what stops them.
  EXPECT_EQ(acrsrnm(h_, &kAlice, &kAlice, 1, a.c_str(), c.c_str(), AC_M_PERSIST), AC_RC_RNMEXIST);
  EXPECT_EQ(acrsdel(h_, &kAlice, &kAlice, 1, Mid("Z").c_str(), 0), AC_RC_NOENTRY);
  // After all the refusals above, A must still be stored.
  EXPECT_EQ(acrsuniq(h_, &kAlice, &kAlice, 1, a.c_str()), AC_RC_UNIQUE);
  EXPECT_EQ(acrsuniq(h_, &kAlice, &kAlice, 1, Mid("Z").c_str()), 0);
  // A lower-case new id is stored as the lookups find it.
  ASSERT_EQ(acrsrnm(h_, &kAlice, &kAlice, 1, b.c_str(), "DATA    newb", 0), 0);
  // Looking up the upper-case form finds the entry, so acrsrnm upper-cased the new id for class 1
  // before storing it.
  EXPECT_EQ(acrsuniq(h_, &kAlice, &kAlice, 1, Mid("NEWB").c_str()), AC_RC_UNIQUE);
}

TEST_F(Acl, AMaskThatChangesNothingWritesNothing) {
  std::string id = Mid("SALES");
  ASSERT_EQ(acrsapd(h_, &kAlice, &kAlice, 1, id.c_str(), AC_M_SETREAD, AC_M_SETREAD), 0);
  std::vector<std::string> rows = Rows(AC_RESTABLE);
  // The stored count is compared as well as the rows, so neither an added row nor an altered one
  // goes unnoticed.
  hs_obsno_t n = h_->res_fid->xoehdr->numobs;
  EXPECT_EQ(acrsapd(h_, &kAlice, &kAlice, 1, id.c_str(), AC_M_SETREAD, AC_M_SETREAD), 0);
  EXPECT_EQ(h_->res_fid->xoehdr->numobs, n);
  EXPECT_EQ(Rows(AC_RESTABLE), rows);
  // A change rewrites the entry with the new rights only.
  EXPECT_EQ(acrsapd(h_, &kAlice, &kAlice, 1, id.c_str(), AC_M_SETWRITE | AC_M_CLRREAD, 0), 0);
  rows = Rows(AC_RESTABLE);
  ASSERT_EQ(rows.size(), 1u);
  // READ 1 with WRITE set and READ cleared becomes 2.
  EXPECT_EQ(rows[0][1], AC_WRITE);
  // The group mask was 0, which keeps the group rights as they were.
  EXPECT_EQ(rows[0][20], AC_READ);
}

TEST_F(Acl, ABadTokenIsRefused) {
  PSTOKEN junk;
  // The same byte pattern in both token positions below: the requester's token is checked, and so
  // is the owner's.
  for (int i = 0; i < 28; i++) junk.tok[i] = (unsigned char)(0xA0 + i);
  std::string id = Mid("SALES");
  EXPECT_EQ(acrsapd(h_, &junk, &kAlice, 1, id.c_str(), 1, 0), AC_RC_BADTOKEN);
  EXPECT_EQ(acrsapd(h_, &kAlice, &junk, 1, id.c_str(), 1, 0), AC_RC_BADTOKEN);
  EXPECT_EQ(acprapd(h_, &junk, &kAlice, 1, id.c_str(), nullptr, 1), AC_RC_BADTOKEN);
  int32_t count = 5;
  U_SNAME* v = nullptr;
  EXPECT_EQ(acrsgcn(h_, &junk, id.c_str(), 0, &count, &v), AC_RC_BADTOKEN);
  EXPECT_EQ(count, 0);
  // Tokens are checked before the table is created, so a refused add leaves no rows behind.
  EXPECT_TRUE(Rows(AC_RESTABLE).empty());
}

// ------------------------------------------------------------ profiles
TEST_F(Acl, TheOwnersFirstProfileStartsFromFullRights) {
  std::string id = Mid("SALES");
  ASSERT_EQ(acrsapd(h_, &kAlice, &kAlice, 1, id.c_str(), AC_M_SETREAD, 0), 0);
  EXPECT_TRUE(Rows(AC_PROTABLE).empty());
  // Clears READ (1) and sets WRITE (2), ALTER (4) and CONTROL (8), so the byte stored is 14. A
  // null user name, as passed below, means the owner.
  uint32_t mask = AC_M_CLRREAD | AC_M_SETWRITE | AC_M_SETALTER | AC_M_SETCONTROL;
  ASSERT_EQ(acprapd(h_, &kAlice, &kAlice, 1, id.c_str(), nullptr, mask), 0);
  std::vector<std::string> rows = Rows(AC_PROTABLE);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], 14);
  // The first profile also sets the profile flag in the resource row, so two tables change in one
  // call.
  EXPECT_EQ(Rows(AC_RESTABLE)[0][2], 1);
  // A second profile is appended; a repeat that changes nothing writes nothing.
  ASSERT_EQ(acprapd(h_, &kAlice, &kAlice, 1, id.c_str(), "carol", AC_M_SETWRITE), 0);
  EXPECT_EQ(acprapd(h_, &kAlice, &kAlice, 1, id.c_str(), "carol", AC_M_SETWRITE), 0);
  ACL_ACCESS_EXT* l = nullptr;
  ASSERT_EQ(acrsqry(h_, &kAlice, &kAlice, 1, id.c_str(), &l), 0);
  // current_index is the number of filled elements. It is still 2 after three adds, because the
  // repeated one wrote nothing.
  ASSERT_EQ(l->current_index, 2);
  std::set<std::string> users;
  for (int i = 0; i < l->current_index; i++)
    users.insert(std::string(l->acstruct[i].username, 8) + (char)('0' + l->acstruct[i].privmask));
  // The last character is '0' plus the rights: 14 gives '>' for Alice, and 3 stands for Carol's
  // READ by default with WRITE added.
  EXPECT_EQ(users, (std::set<std::string>{"ALICE   >", "CAROL   3"}));
  // The list belongs to the caller and is given back with acfrqry.
  acfrqry(l);
  // Without a resource entry there is nothing to add to.
  EXPECT_EQ(acprapd(h_, &kAlice, &kAlice, 1, Mid("OTHER").c_str(), "bob", 1), AC_RC_NOENTRY);
  // A user without CONTROL may not add; a special one may, with one line.
  PSTOKEN bob = Tok("bob", "other"), root = Tok("root", "sys", AC_SPECIAL);
  // The refusal comes before the special user's add of the same name, so it cannot be due to an
  // existing profile.
  EXPECT_EQ(acprapd(h_, &bob, &kAlice, 1, id.c_str(), "dave", 1), AC_RC_NOAUTH);
  testkit::CaptureStdout cap;
  EXPECT_EQ(acprapd(h_, &root, &kAlice, 1, id.c_str(), "dave", 1), 0);
  EXPECT_EQ(Lines(cap.Finish()), "RYXOBASE-ACL ADD (SALES, ALICE) by ROOT\n");
}

TEST_F(Acl, GroupControlThroughAProfileLetsAUserAddWithoutALine) {
  std::string id = Mid("SALES");
  ASSERT_EQ(acrsapd(h_, &kAlice, &kAlice, 1, id.c_str(), AC_M_SETREAD, 0), 0);
  ASSERT_EQ(acprapd(h_, &kAlice, &kAlice, 1, id.c_str(), "dev", AC_M_SETCONTROL), 0);
  // Bob is neither owner nor special; the profile of his group dev is his only source of CONTROL.
  PSTOKEN bob = Tok("bob", "dev");
  testkit::CaptureStdout cap;
  EXPECT_EQ(acprapd(h_, &bob, &kAlice, 1, id.c_str(), "erin", AC_M_SETWRITE), 0);
  // The log line belongs to the special right alone: someone with CONTROL of his own adds
  // silently.
  EXPECT_EQ(Lines(cap.Finish()), "");
}

TEST_F(Acl, ARenameMovesEveryProfileAndADeleteRemovesThem) {
  std::string id = Mid("SALES"), nw = Mid("REVENUE");
  ASSERT_EQ(acrsapd(h_, &kAlice, &kAlice, 1, id.c_str(), AC_M_SETREAD, 0), 0);
  for (const char* u : {"bob", "carol", "dave"})
    ASSERT_EQ(acprapd(h_, &kAlice, &kAlice, 1, id.c_str(), u, AC_M_SETWRITE), 0);
  ASSERT_EQ(acrsrnm(h_, &kAlice, &kAlice, 1, id.c_str(), nw.c_str(), 0), 0);
  ACL_ACCESS_EXT* l = nullptr;
  EXPECT_EQ(acrsqry(h_, &kAlice, &kAlice, 1, id.c_str(), &l), AC_RC_NOENTRY);
  // A failed query sets the list pointer to null, so there is nothing to free.
  EXPECT_EQ(l, nullptr);
  ASSERT_EQ(acrsqry(h_, &kAlice, &kAlice, 1, nw.c_str(), &l), 0);
  // All three profiles are found under the new id, so acrsrnm moves the rows of both tables.
  EXPECT_EQ(l->current_index, 3);
  acfrqry(l);
  ASSERT_EQ(acrsdel(h_, &kAlice, &kAlice, 1, nw.c_str(), 0), 0);
  EXPECT_EQ(acrsqry(h_, &kAlice, &kAlice, 1, nw.c_str(), &l), AC_RC_NOENTRY);
}

// The append cursor of a table fails the first time after it is armed.
std::atomic<int> gFailAppends{0};
hs_int32_t (*gRealCursor)(DA_FID*, da_flags_t, DA_IOCB**) = nullptr;
hs_int32_t FailingCursor(DA_FID* f, da_flags_t iom, DA_IOCB** c) {
  // Mode 21 is the append cursor; others, such as the 20 used by Rows, pass through. With one
  // failure armed, the first append fails and the next, which puts the row back, succeeds.
  if (iom == 21 && gFailAppends.fetch_sub(1) > 0) return (hs_int32_t)0x80000229;
  return gRealCursor(f, iom, c);
}

TEST_F(Acl, AProfileWhoseMoveFailsIsPutBackNotLost) {
  std::string id = Mid("SALES"), nw = Mid("REVENUE");
  ASSERT_EQ(acrsapd(h_, &kAlice, &kAlice, 1, id.c_str(), AC_M_SETREAD, 0), 0);
  for (const char* u : {"bob", "carol", "dave"})
    ASSERT_EQ(acprapd(h_, &kAlice, &kAlice, 1, id.c_str(), u, AC_M_SETWRITE), 0);
  // The cursor function is replaced on the open profile table itself, so the handle must already
  // have it open.
  ASSERT_NE(h_->pro_fid, nullptr);
  gRealCursor = h_->pro_fid->head.mt.getiocb;
  h_->pro_fid->head.mt.getiocb = FailingCursor;
  gFailAppends = 1;
  // prornm is called below acrsrnm and does not set up the handle itself: it moves the profiles of
  // the id that proclin left there.
  ASSERT_EQ(proclin(h_, &kAlice, 1, 0, nullptr, id.c_str(), &kAlice), 0);
  EXPECT_EQ(prornm(h_, nw.c_str()), (hs_int32_t)0x80000229);
  // Restored before the query, so that the check reads through the real functions.
  h_->pro_fid->head.mt.getiocb = gRealCursor;
  ACL_ACCESS_EXT* l = nullptr;
  ASSERT_EQ(acrsqry(h_, &kAlice, &kAlice, 1, id.c_str(), &l), 0);
  // All three are still under the old id: the row whose append failed was put back, and the
  // failure stopped the move of the rest.
  EXPECT_EQ(l->current_index, 3);
  acfrqry(l);
}

// ------------------------------------------------------------ searches
TEST_F(Acl, SearchesCoverEverySegment) {
  // Has to be set before the first add, because a table takes its segment size when it is created.
  h_->ggostr0.idxsegsize = 4;  // small segments
  std::string id = Mid("SALES");
  ASSERT_EQ(acrsapd(h_, &kAlice, &kAlice, 1, id.c_str(), AC_M_SETREAD, 0), 0);
  ASSERT_EQ(acrsapd(h_, &kAlice, &kAlice, 1, Mid("OTHER").c_str(), AC_M_SETREAD, 0), 0);
  for (int i = 0; i < 7; i++) {
    std::string u = "u" + std::to_string(i);
    // The adds alternate between the two ids, so every segment holds rows of both and a search
    // that stopped after one segment would miss some. The 14 rows need four segments: 4, 4, 4 and
    // 2.
    ASSERT_EQ(acprapd(h_, &kAlice, &kAlice, 1, id.c_str(), u.c_str(), AC_M_SETWRITE), 0);
    ASSERT_EQ(acprapd(h_, &kAlice, &kAlice, 1, Mid("OTHER").c_str(), u.c_str(), AC_M_SETWRITE), 0);
  }
  ASSERT_NE(h_->pro_fid, nullptr);
  EXPECT_EQ(h_->pro_fid->xoehdr->idxsegsize, 4);
  EXPECT_EQ(h_->pro_fid->xoehdr->numobs, 14);

  // A find keeps two profile rows; the rest are counted as dropped.
  ASSERT_EQ(proclin(h_, &kAlice, 1, 0, "        ", id.c_str(), &kAlice), 0);
  // The whole 102-byte profile row serves as the search key; its key columns have been filled by
  // proclin.
  memcpy(h_->keybegin, h_->profile, 102);
  // Resets the place where found rows are collected. acrunop moves obscur on by one row length for
  // each row it keeps.
  h_->obscur = h_->obsbegin;
  h_->status = 0;
  // acrunop walks the indexes linked to the handle, so the list is built by hand here with the
  // profile index as its only member.
  hslinit(&h_->ggindexes);
  hslinit(&h_->pro_ix.links);
  hslinstail(&h_->ggindexes, &h_->pro_ix.links);
  h_->ggopmode = AC_OPFIND;
  // The full key is 93 bytes. These 85 leave out the eight of the user, which makes the search
  // match the profiles of every user of the id.
  h_->ggrevised_keylen = 76 + 9;
  EXPECT_EQ(acrunop(h_, h_->pro_fid, &h_->pro_index_mode), 0);
  // Two rows of 102 bytes are kept of the seven that match. The return code stays 0, and the
  // overflow shows only in status.
  EXPECT_EQ(h_->obscur - h_->obsbegin, 204);
  EXPECT_EQ(h_->status, AC_RC_OVERFLOW);

  // Take one takes exactly one row.
  h_->obscur = h_->obsbegin;
  h_->status = 0;
  // A take removes the row it returns, which is why 13 rows are left of 14.
  h_->ggopmode = AC_OPTAKE;
  EXPECT_EQ(acrunop(h_, h_->pro_fid, &h_->pro_index_mode), 0);
  EXPECT_EQ(h_->obscur - h_->obsbegin, 102);
  EXPECT_EQ(h_->status, 0);
  h_->ggrevised_keylen = 0;
  EXPECT_EQ(Rows(AC_PROTABLE).size(), 13u);

  // A prefix delete removes the matches of every segment and nothing else.
  ASSERT_EQ(prodel(h_), 0);
  std::vector<std::string> rest = Rows(AC_PROTABLE);
  // Six SALES rows were left after the take; with them deleted, the seven of OTHER remain.
  ASSERT_EQ(rest.size(), 7u);
  // The id starts at byte 26 of a profile row.
  for (const std::string& r : rest) EXPECT_EQ(r.substr(26, 13), "DATA    OTHER");
}

TEST_F(Acl, ATableWithoutRowsFindsNothing) {
  std::string id = Mid("SALES");
  ASSERT_EQ(acrsapd(h_, &kAlice, &kAlice, 1, id.c_str(), AC_M_SETREAD, 0), 0);
  ASSERT_NE(h_->res_fid, nullptr);
  // The table stays open with its index but has no rows, which is a different case from a table
  // that does not exist.
  ASSERT_EQ(h_->res_fid->head.mt.truncobs(h_->res_fid, 0), 0);
  EXPECT_EQ(h_->res_fid->xoehdr->numobs, 0);
  ASSERT_EQ(proclin(h_, &kAlice, 1, 0, nullptr, id.c_str(), &kAlice), 0);
  acprtors(h_);
  EXPECT_EQ(resindx(h_), 0);
  EXPECT_EQ(h_->obscur, h_->obsbegin);
  // Deleting where nothing matches counts as success.
  EXPECT_EQ(resdel(h_), 0);
}

TEST_F(Acl, AKeyColumnThatIsNotThereIsRefusedByTheIndexLayer) {
  // Changes the third key column in the handle's description of the index. The first add builds
  // the index from it, so this must come before any table is made.
  memcpy(h_->res_ix.vnames[2].name, "nosuch", 6);
  h_->res_ix.vnames[2].len = 6;
  testkit::CaptureStdout cap;
  int32_t rc = acrsapd(h_, &kAlice, &kAlice, 1, Mid("SALES").c_str(), 1, 0);
  std::string log = Lines(cap.Finish());
  EXPECT_LT(rc, 0);
  // The add fails as a whole, and the log names the index that could not be built.
  EXPECT_NE(log.find("ixcreat failed for index: classres\n"), std::string::npos) << log;
}

TEST_F(Acl, TheColumnsOfAMemberAreListedOnce) {
  for (const char* col : {"C1", "C2"})
    ASSERT_EQ(acrsapd(h_, &kAlice, &kAlice, 5, Cid("SALES", col).c_str(), 1, 0), 0);
  // SALES2 begins with SALES: its column would be listed if the member were compared as a mere
  // prefix.
  ASSERT_EQ(acrsapd(h_, &kAlice, &kAlice, 5, Cid("SALES2", "C3").c_str(), 1, 0), 0);
  // An entry of class 1 for the member itself has no column and must not appear either.
  ASSERT_EQ(acrsapd(h_, &kAlice, &kAlice, 1, Mid("SALES").c_str(), 1, 0), 0);
  PSTOKEN bob = Tok("bob", "x");
  ASSERT_EQ(acrsapd(h_, &bob, &bob, 5, Cid("SALES", "C9").c_str(), 1, 0), 0);  // another owner
  int32_t count = 0;
  U_SNAME* v = nullptr;
  ASSERT_EQ(acrsgcn(h_, &kAlice, Mid("SALES").c_str(), 1, &count, &v), 0);
  std::set<std::string> got;
  for (int i = 0; i < count; i++) got.insert(std::string(v[i].name, (size_t)v[i].len));
  // The array is handed over to the caller and released with plain free.
  free(v);
  EXPECT_EQ(got, (std::set<std::string>{"C1", "C2"}));
  // The set drops duplicates, so the count is what proves that each column is listed once.
  EXPECT_EQ(count, 2);
  // An id without a blank cannot be split into type and member.
  EXPECT_EQ(acrsgcn(h_, &kAlice, "NOBLANK", 1, &count, &v), AC_RC_BADID);
}

// ------------------------------------------------------------ busy tables
TEST_F(Acl, SettingsComeFromTheEnvironment) {
  struct Case {
    const char* value;
    int32_t want;
    const char* log;
  };
  for (const Case& c : {Case{"0", 50, ""}, Case{"abc", 50, ""},
                        Case{"3", 3, "ACLMAXFAIL override. Old=50 New=3\n"}}) {
    setenv("ACLMAXFAIL", c.value, 1);
    testkit::CaptureStdout cap;
    ASSERT_EQ(acginit(0), 0);
    EXPECT_EQ(Lines(cap.Finish()), c.log) << c.value;
    // "0" and "abc" are not taken as counts and leave the default of 50 without a line; 3 is taken
    // and logged.
    EXPECT_EQ(ACLMAXFAIL.load(), c.want) << c.value;
  }
  // ACLMAXFAIL is still 3 from the last round of the loop, so its line appears again below. Old=50
  // there shows that acginit starts from the defaults each time.
  setenv("ACLDEBUG", "1", 1);
  testkit::CaptureStdout cap;
  ASSERT_EQ(acginit(0), 0);
  EXPECT_EQ(Lines(cap.Finish()),
            "ACLMAXFAIL override. Old=50 New=3\nACLDEBUG override. Old=0 New=1\n"
            "ACLDEBUG: ACLMAXFAIL=3 ACLDELAY=1\n");
}

TEST_F(Acl, ABusyTableIsTriedMaxFailTimes) {
  setenv("ACLMAXFAIL", "3", 1);
  ASSERT_EQ(acginit(0), 0);
  // The table has to exist before the fake is installed, or a failed open could not be told from a
  // missing table.
  ASSERT_EQ(acrsapd(h_, &kAlice, &kAlice, 1, Mid("SALES").c_str(), AC_M_SETREAD, 0), 0);
  gRealOpen = lib_->mt.openfid;
  lib_->mt.openfid = BusyOpen;
  ACL_HANDLE* o = nullptr;
  // Busy for good: three tries, one line, the status.
  gBusyLeft = 100;
  gOpens = 0;
  gDelays = 0;
  testkit::CaptureStdout cap;
  // Opening the handle succeeds although the table stays busy. The failure shows only in the log
  // and in the null res_fid.
  ASSERT_EQ(aclinit2(&o, lib_, &kAlice, 0), 0);
  std::string log = Lines(cap.Finish());
  EXPECT_EQ(gOpens.load(), 3);
  // Three delays for three tries: a delay follows each failed try, the last one included.
  EXPECT_EQ(gDelays.load(), 3);
  EXPECT_EQ(log,
            "ACLFAIL: acopen: Unable to open ACL table: Count=3 Table=.XQRES11 Error=" +
                std::string(hsstrer(DA_RC_READFAIL)) + "\n");
  EXPECT_EQ(o->res_fid, nullptr);
  // An add does not take the busy table for a missing one: nothing is
  // created, the entry made before stays.
  gBusyLeft = 100;
  // The handle has no table open, so the add tries the open again and returns its status instead
  // of going on to a create.
  EXPECT_EQ(acrsapd(o, &kAlice, &kAlice, 1, Mid("OTHER").c_str(), AC_M_SETWRITE, 0), DA_RC_READFAIL);
  gBusyLeft = 0;
  // The real open must be back before Rows, which opens the table through the same function
  // pointer.
  lib_->mt.openfid = gRealOpen;
  std::vector<std::string> rows = Rows(AC_RESTABLE);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(40, 13), "DATA    SALES");
  // Busy twice: the third try opens, without a line.
  lib_->mt.openfid = BusyOpen;
  // Two failures are below the limit of three, so the lookup opens the table that the handle could
  // not get before and answers normally.
  gBusyLeft = 2;
  gOpens = 0;
  testkit::CaptureStdout cap2;
  uint32_t rights = 0;
  EXPECT_EQ(acrsunv(o, &kAlice, &kAlice, 1, Mid("SALES").c_str(), &rights, nullptr, nullptr), 0);
  EXPECT_EQ(rights, (uint32_t)AC_READ);
  EXPECT_EQ(Lines(cap2.Finish()), "");
  // With ACLDEBUG every failed try is logged.
  setenv("ACLDEBUG", "2", 1);
  // Catches the override lines that acginit prints, to keep them out of the log compared below.
  testkit::CaptureStdout quiet;
  ASSERT_EQ(acginit(0), 0);
  quiet.Finish();
  // Ends the handle before its pointer is used for a new one; the handle now has the table open
  // and would not try again.
  aclterm(o);
  gBusyLeft = 1;
  testkit::CaptureStdout cap3;
  ASSERT_EQ(aclinit2(&o, lib_, &kAlice, 0), 0);
  EXPECT_EQ(Lines(cap3.Finish()),
            "ACLDEBUG: acopen: DAOPEN failed: Count=1 Table=.XQRES11 Error=" +
                std::string(hsstrer(DA_RC_READFAIL)) + "\n");
  // One failure, then success: the try is logged with its count, and the handle still ends up with
  // its table.
  EXPECT_NE(o->res_fid, nullptr);
  lib_->mt.openfid = gRealOpen;
  aclterm(o);
}

// A table whose create fails after its file exists is removed: the next
// add makes it afresh.
TEST_F(Acl, AFailedCreateLeavesNoTable) {
  gRealOpen = lib_->mt.openfid;
  lib_->mt.openfid = BrokenCreateOpen;
  testkit::CaptureStdout cap;
  EXPECT_NE(acrsapd(h_, &kAlice, &kAlice, 1, Mid("SALES").c_str(), AC_M_SETREAD, 0), 0);
  cap.Finish();
  // With the real open back, the checks below see the state that the failed create left on disk.
  lib_->mt.openfid = gRealOpen;
  U_SNAME n;
  memset(&n, 0, sizeof n);
  n.len = (int16_t)strlen(AC_RESTABLE);
  memset(n.name, ' ', U_SNAMELEN);
  memcpy(n.name, AC_RESTABLE, strlen(AC_RESTABLE));
  int32_t ownlen = 0, version = 0;
  da_flags_t fl = 0;
  char owner[DA_TOKENLEN];
  // A negative answer means that there is no such table. The search for it goes to the library,
  // not to the handle's own state.
  EXPECT_LT(lib_->mt.exists(lib_, &n, "DATA    ", 0, owner, &ownlen, &version, &fl, nullptr, nullptr), 0);
  // The same handle can still create the table, so the failure left nothing in it that blocks a
  // later add.
  ASSERT_EQ(acrsapd(h_, &kAlice, &kAlice, 1, Mid("SALES").c_str(), AC_M_SETREAD, 0), 0);
  std::vector<std::string> rows = Rows(AC_RESTABLE);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(40, 13), "DATA    SALES");
}

// ------------------------------------------------------------ handles
TEST_F(Acl, APasswordHandleWithoutItsTableIsUsable) {
  ACL_HANDLE* p = nullptr;
  // The code reports the missing table, yet a handle is made all the same. A caller must therefore
  // end it with psterm even after this failure.
  EXPECT_EQ(psinit(&p, dir().c_str(), DA_OMINPUT), DA_RC_NOTFOUND);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->pwd_fid, nullptr);
  EXPECT_EQ(psterm(p), 0);
  // No path and no PASSPATH option.
  EXPECT_EQ(psinit(&p, nullptr, DA_OMINPUT), AC_RC_NOOPTION);
  // The pointer still held the address of the ended handle, so null shows that the call reset it.
  // Without a path there is no handle to end.
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(aclinit(&p, nullptr, &kAlice, 0), AC_RC_NOOPTION);
  EXPECT_EQ(p, nullptr);
}

TEST_F(Acl, AHandleAssignsALibraryOfItsOwn) {
  testkit::TempDir d;
  // With a null path aclinit falls back on this option, which points to a directory apart from the
  // fixture's library.
  SetText("ACLPATH", d.path());
  ACL_HANDLE* p = nullptr;
  ASSERT_EQ(aclinit(&p, nullptr, &kAlice, 0), 0);
  ASSERT_NE(p, nullptr);
  // Marks the library as the handle's own, in contrast to aclinit2, where the caller passes one in
  // and frees it.
  EXPECT_EQ(p->free_lib, 1);
  EXPECT_EQ(acrsapd(p, &kAlice, &kAlice, 1, Mid("X").c_str(), 1, 0), 0);
  EXPECT_EQ(aclterm(p), 0);
  // The table is in that directory, found by a new handle.
  ASSERT_EQ(aclinit(&p, d.path().c_str(), &kAlice, 0), 0);
  EXPECT_EQ(achascs(p), 1);
  EXPECT_EQ(acrsuniq(p, &kAlice, &kAlice, 1, Mid("X").c_str()), AC_RC_UNIQUE);
  aclterm(p);
  ACL_HANDLE* q = nullptr;
  // A negative id length is answered with 1 and no handle.
  EXPECT_EQ(aclinit2(&q, lib_, &kAlice, -1), 1);
  EXPECT_EQ(q, nullptr);
}

TEST_F(Acl, ATableOfAnotherIdLengthIsNotReadWithTheWrongOffsets) {
  ASSERT_EQ(acrsapd(h_, &kAlice, &kAlice, 1, Mid("A").c_str(), AC_M_SETREAD, 0), 0);
  ACL_HANDLE* o = nullptr;
  testkit::CaptureStdout cap;
  // An id length of 40 gives rows of 40+40, that is 80 bytes, while the stored table has 40+76,
  // that is 116. The handle opens, but the table is left out of it.
  ASSERT_EQ(aclinit2(&o, lib_, &kAlice, 40), 0);
  EXPECT_EQ(o->res_fid, nullptr);
  // The add is refused too: the existing table is neither used with wrong offsets nor replaced by
  // a new one.
  EXPECT_EQ(acrsapd(o, &kAlice, &kAlice, 1, Mid("B").c_str(), AC_M_SETREAD, 0), DA_RC_ASSERT);
  EXPECT_NE(Lines(cap.Finish()).find("ACLFAIL: Table=.XQRES11 has rows of 116 bytes, not 80\n"),
            std::string::npos);
  aclterm(o);
  EXPECT_EQ(Rows(AC_RESTABLE).size(), 1u);
}

TEST_F(Acl, OperationListsKeepTheirBounds) {
  // The list is allocated here with a fixed number of slots, AC_OPSLOTS, and released by acoptrm.
  // The count is kept by the caller and advanced by acaddop.
  ac_opslot_t* l = acopini();
  ASSERT_NE(l, nullptr);
  int32_t n = 0;
  std::string big(300, 'x');
  for (int i = 0; i < AC_OPSLOTS; i++) ASSERT_EQ(acaddop(&n, l, i == 3 ? big.c_str() : "op"), 0);
  EXPECT_EQ(n, AC_OPSLOTS);
  // The text of 300 characters is cut to 255, which leaves room for the terminator.
  EXPECT_EQ(strlen(l[3]), 255u);
  EXPECT_EQ(acaddop(&n, l, "one more"), AC_RC_OVERFLOW);
  // A full list refuses the addition and leaves the count as it was.
  EXPECT_EQ(n, AC_OPSLOTS);
  acoptrm(l);
}

TEST_F(Acl, AHandleSeesWhatAnotherHandleAddedSince) {
  // Opened while the library is still empty, so this handle also has to find a table that another
  // one creates later.
  ACL_HANDLE* o = Another();
  ASSERT_EQ(acrsapd(h_, &kAlice, &kAlice, 1, Mid("A").c_str(), AC_M_SETREAD, 0), 0);
  // Both handles have searched: their indexes are open for reading.
  EXPECT_EQ(acrsuniq(o, &kAlice, &kAlice, 1, Mid("A").c_str()), AC_RC_UNIQUE);
  EXPECT_EQ(acrsuniq(h_, &kAlice, &kAlice, 1, Mid("A").c_str()), AC_RC_UNIQUE);
  for (int i = 0; i < 3; i++) {
    std::string m = "B" + std::to_string(i);
    ASSERT_EQ(acrsapd(o, &kAlice, &kAlice, 1, Mid(m).c_str(), AC_M_SETREAD, 0), 0);
    // The reading index of h_ was opened before this row existed; it must find the row all the
    // same.
    EXPECT_EQ(acrsuniq(h_, &kAlice, &kAlice, 1, Mid(m).c_str()), AC_RC_UNIQUE) << m;
    // An add through the other handle modifies, not duplicates.
    ASSERT_EQ(acrsapd(h_, &kAlice, &kAlice, 1, Mid(m).c_str(), AC_M_SETWRITE, 0), 0);
  }
  // A and B0 to B2: a missed row would have made the second add append a duplicate and raised the
  // count.
  EXPECT_EQ(Rows(AC_RESTABLE).size(), 4u);
}

// ------------------------------------------------------------ threads
TEST_F(Acl, ThreadsShareTheLibraryUnderTheProcessLock) {
  // Called with 1, this sets up the process lock in ACLGCB. It has to be done before the threads
  // start.
  ASSERT_EQ(acginit(1), 0);
  ASSERT_NE(ACLGCB, nullptr);
  // Each thread works with a handle of its own, as a handle keeps the current search in its
  // fields; only the library is shared.
  ACL_HANDLE* a = Another();
  ACL_HANDLE* b = Another();
  // The threads count their failures here, and the main thread checks the sum after both have been
  // joined.
  std::atomic<int> failures{0};
  auto work = [&](ACL_HANDLE* h, const char* prefix) {
    for (int i = 0; i < 6; i++) {
      std::string m = std::string(prefix) + std::to_string(i);
      if (acrsapd(h, &kAlice, &kAlice, 1, Mid(m).c_str(), AC_M_SETREAD, 0) != 0) failures++;
    }
  };
  std::thread t1(work, a, "A"), t2(work, b, "B");
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 0);
  for (const char* p : {"A", "B"})
    for (int i = 0; i < 6; i++)
      EXPECT_EQ(acrsuniq(h_, &kAlice, &kAlice, 1, Mid(std::string(p) + std::to_string(i)).c_str()),
                AC_RC_UNIQUE)
          << p << i;
  // Six adds from each thread: neither lost a row of the other, and none was stored twice.
  EXPECT_EQ(Rows(AC_RESTABLE).size(), 12u);
}

}  // namespace acl_test
