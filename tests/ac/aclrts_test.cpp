// The rights check of an access-control handle, the ACL list parser and
// the shared resource lists, against real table storage in a temporary
// library.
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
#include "tkacl.h"
#include "tkstorage.h"
#include "zcrypt.h"

namespace aclrts_test {

using tkacl::Lines;
using tkacl::Mid;
using tkacl::Tok;

// The cast matters to the expected results: alice and carol share group staff, bob and dave share
// group other, and root carries AC_SPECIAL. The handle is opened for alice, who also owns most of
// the entries the tests add.
class Rts : public tkacl::AclEnv {
 protected:
  void SetUp() override {
    AclEnv::SetUp();
    alice_ = Tok("alice", "staff");
    bob_ = Tok("bob", "other");
    carol_ = Tok("carol", "staff");
    dave_ = Tok("dave", "other");
    root_ = Tok("root", "sys", AC_SPECIAL);
    AssignLib("RTSTEST ", &lib_);
    ASSERT_EQ(aclinit2(&h_, lib_, &alice_, 0), 0);
  }
  void TearDown() override {
    // The handle was built on the library, so it goes first. Both pointers are tested because a
    // failed SetUp can leave either one null.
    if (h_) aclterm(h_);
    if (lib_) lib_->mt.freelib(lib_);
    StorageEnv::TearDown();
  }
  // The rights and status of a check of the data member.
  std::pair<uint32_t, int32_t> Check(const PSTOKEN& who, const std::string& member,
                                     const PSTOKEN* owner = nullptr, int32_t cls = AC_RCL_DATA) {
    // Starts at 99, which no case expects, so an expected 0 also proves that acrsgtp wrote the
    // result and did not just return a status.
    uint32_t rights = 99;
    int32_t rc = acrsgtp(h_, &who, owner ? owner : &alice_, cls, Mid(member).c_str(), &rights);
    return {rights, rc};
  }

  DA_LIB* lib_ = nullptr;
  ACL_HANDLE* h_ = nullptr;
  PSTOKEN alice_, bob_, carol_, dave_, root_;
};

using Result = std::pair<uint32_t, int32_t>;

// ------------------------------------------------------------ acrsgtp
TEST_F(Rts, WithoutEntriesOwnerAndSpecialGetFullRightsWithStatusTwelve) {
  // Two captures keep the silent checks apart from the logged ones: alice as owner and bob without
  // an entry must print nothing.
  testkit::CaptureStdout cap;
  EXPECT_EQ(Check(alice_, "SALES"), Result(15, AC_RC_OWNER));
  EXPECT_EQ(Check(bob_, "SALES"), Result(0, AC_RC_NOENTRY));
  EXPECT_EQ(Lines(cap.Finish()), "");
  testkit::CaptureStdout cap2;
  EXPECT_EQ(Check(root_, "SALES"), Result(15, AC_RC_OWNER));
  EXPECT_EQ(Check(root_, "TOOL", nullptr, AC_RCL_UTIL), Result(15, AC_RC_OWNER));
  EXPECT_EQ(Check(root_, "SALES", nullptr, AC_RCL_COLUMN), Result(15, AC_RC_OWNER));
  // Three checks by root give only two lines: the column class grants the same full rights but is
  // not logged.
  EXPECT_EQ(Lines(cap2.Finish()),
            "RYXOBASE-DS ACCESS (SALES, ALICE) by ROOT\n"
            "RYXOBASE-UTIL ACCESS (TOOL, ALICE) by ROOT\n");
}

TEST_F(Rts, DecisionTableOverEntriesProfilesOwnershipAndGroups) {
  // SALES: default READ, group WRITE|READ for the owner's group "staff".
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 1, Mid("SALES").c_str(), AC_M_SETREAD,
                    AC_M_SETREAD | AC_M_SETWRITE),
            0);
  // KEPT: persistent, default READ, no group rights.
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 1, Mid("KEPT").c_str(), AC_M_SETREAD | AC_M_PERSIST, 0), 0);
  // PROF: default READ; alice's own profile 3, bob's user profile 5,
  // group "other" profile 2.
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 1, Mid("PROF").c_str(), AC_M_SETREAD, 0), 0);
  // A null profile name means the calling user, here alice. The mask only clears two rights, yet
  // the table expects READ and WRITE, so a new owner profile starts from the owner's full rights:
  // 15 less ALTER and CONTROL.
  ASSERT_EQ(acprapd(h_, &alice_, &alice_, 1, Mid("PROF").c_str(), nullptr,
                    AC_M_CLRALTER | AC_M_CLRCONTROL),
            0);
  ASSERT_EQ(acprapd(h_, &alice_, &alice_, 1, Mid("PROF").c_str(), "bob",
                    AC_M_SETREAD | AC_M_SETALTER),
            0);
  // The name may be a group as well as a user. Dave has no profile of his own, so he gets this
  // one: the default READ is cleared and WRITE added, which leaves WRITE alone.
  ASSERT_EQ(acprapd(h_, &alice_, &alice_, 1, Mid("PROF").c_str(), "other",
                    AC_M_CLRREAD | AC_M_SETWRITE),
            0);
  // KPROF: persistent with a profile for bob.
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 1, Mid("KPROF").c_str(), AC_M_SETREAD | AC_M_PERSIST, 0),
            0);
  // The mask does not name READ, but the table expects READ, WRITE and PERSIST for bob: his
  // profile starts from the entry's default and the mask changes only the bits it names.
  ASSERT_EQ(acprapd(h_, &alice_, &alice_, 1, Mid("KPROF").c_str(), "bob",
                    AC_M_SETWRITE | AC_M_PERSIST),
            0);
  // Same owner name with two different groups. AC_LIBNAM makes the check use the group stored with
  // the entry (staff), while "other" replaces it, so on SALES carol drops to the default and dave
  // gains the group rights.
  PSTOKEN libowner = Tok("alice", AC_LIBNAM), otherowner = Tok("alice", "other");
  struct Case {
    const char* what;
    const PSTOKEN* who;
    const char* member;
    const PSTOKEN* owner;
    Result want;
  };
  // Read together, the rows fix the precedence: a user profile, then a group profile, then
  // ownership, then group rights, then the default. Group rights replace the default and are not
  // added to it: on PROF carol gets 0 although the default is READ.
  const Case cases[] = {
      {"owner, entry, no profile", &alice_, "SALES", nullptr, {15, 0}},
      {"other user: default", &bob_, "SALES", nullptr, {AC_READ, 0}},
      {"owner's group: group rights", &carol_, "SALES", nullptr, {AC_READ | AC_WRITE, 0}},
      {"*LIBNAM*: the entry's group", &carol_, "SALES", &libowner, {AC_READ | AC_WRITE, 0}},
      {"owner group other: default", &carol_, "SALES", &otherowner, {AC_READ, 0}},
      {"owner group other: its members", &dave_, "SALES", &otherowner, {AC_READ | AC_WRITE, 0}},
      {"persistent bit ORed in", &bob_, "KEPT", nullptr, {AC_READ | AC_PERSIST, 0}},
      {"owner of a persistent entry", &alice_, "KEPT", nullptr, {15 | AC_PERSIST, 0}},
      {"special: entry's persistent bit", &root_, "KEPT", nullptr, {15 | AC_PERSIST, AC_RC_OWNER}},
      {"special with an entry", &root_, "SALES", nullptr, {15, AC_RC_OWNER}},
      {"owner's own profile beats ownership", &alice_, "PROF", nullptr, {AC_READ | AC_WRITE, 0}},
      {"user profile beats group profile", &bob_, "PROF", nullptr, {AC_READ | AC_ALTER, 0}},
      {"group profile", &dave_, "PROF", nullptr, {AC_WRITE, 0}},
      {"no profile, owner's group: group rights", &carol_, "PROF", nullptr, {0, 0}},
      {"profile rights as stored", &bob_, "KPROF", nullptr, {AC_READ | AC_WRITE | AC_PERSIST, 0}},
      {"no entry, other", &bob_, "NONE", nullptr, {0, AC_RC_NOENTRY}},
  };
  testkit::CaptureStdout cap;
  for (const Case& c : cases) EXPECT_EQ(Check(*c.who, c.member, c.owner), c.want) << c.what;
  std::string log = Lines(cap.Finish());
  // Only root's checks are logged, in the order of the table, so KEPT comes before SALES. Moving
  // or adding a root row changes this text. Owner and group accesses leave no line.
  EXPECT_EQ(log,
            "RYXOBASE-DS ACCESS (KEPT, ALICE) by ROOT\n"
            "RYXOBASE-DS ACCESS (SALES, ALICE) by ROOT\n");
}

TEST_F(Rts, AGenericEntryAndTheStarApply) {
  // An id is the type padded to eight characters followed by the member pattern. SAL* covers SALES
  // but not OTHER, which stays without an entry until "*" is added.
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 1, "DATA    SAL*", AC_M_SETREAD | AC_M_SETWRITE, 0), 0);
  EXPECT_EQ(Check(bob_, "SALES"), Result(AC_READ | AC_WRITE, 0));
  EXPECT_EQ(Check(bob_, "OTHER"), Result(0, AC_RC_NOENTRY));
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 1, "*", AC_M_SETREAD, 0), 0);
  EXPECT_EQ(Check(bob_, "OTHER"), Result(AC_READ, 0));
  // A profile on the generic entry is found under the generic id.
  ASSERT_EQ(acprapd(h_, &alice_, &alice_, 1, "DATA    SAL*", "bob", AC_M_SETCONTROL), 0);
  // READ and WRITE show that SAL* still answers for SALES although "*", with READ only, now
  // matches too. The profile adds just CONTROL.
  EXPECT_EQ(Check(bob_, "SALES"), Result(AC_READ | AC_WRITE | AC_CONTROL, 0));
}

TEST_F(Rts, TokensThatDoNotDecipherGetNothing) {
  PSTOKEN junk;
  // Fills the whole token with bytes that were never enciphered. It is then tried once as the user
  // and once as the owner, since acrsgtp has to decipher both.
  for (int i = 0; i < 28; i++) junk.tok[i] = (unsigned char)(0xA0 + i);
  EXPECT_EQ(Check(junk, "SALES"), Result(0, AC_RC_BADTOKEN));
  EXPECT_EQ(Check(bob_, "SALES", &junk), Result(0, AC_RC_BADTOKEN));
}

// A change made on the handle leaves nothing that a later check returns:
// every check reads the stored rights of its own resource.
TEST_F(Rts, AChangeOnOneMemberDoesNotLeakIntoTheNextCheck) {
  std::string a = Mid("A"), b = Mid("B");
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 1, a.c_str(), AC_M_SETREAD, 0), 0);
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 1, b.c_str(), AC_M_SETREAD, 0), 0);
  // Bob holds CONTROL over A through his profile and raises it to all.
  ASSERT_EQ(acprapd(h_, &alice_, &alice_, 1, a.c_str(), "bob", AC_M_SETREAD | AC_M_SETCONTROL), 0);
  // Bob acts for himself here: the null name selects his own profile, and the CONTROL he holds on
  // A is what lets him change it.
  ASSERT_EQ(acprapd(h_, &bob_, &alice_, 1, a.c_str(), nullptr,
                    AC_M_SETWRITE | AC_M_SETALTER),
            0);
  // B is checked first, straight after the change to A. Rights left over on the handle would show
  // here as more than B's default READ.
  EXPECT_EQ(Check(bob_, "B"), Result(AC_READ, 0));
  EXPECT_EQ(Check(bob_, "A"), Result(15, 0));
  // A revoked right does not come back on the next check.
  ASSERT_EQ(acprapd(h_, &bob_, &alice_, 1, a.c_str(), nullptr, AC_M_CLRWRITE), 0);
  // 15 less WRITE. The check is repeated because the first one could itself leave something on the
  // handle that the second would return.
  EXPECT_EQ(Check(bob_, "A"), Result(AC_READ | AC_ALTER | AC_CONTROL, 0));
  EXPECT_EQ(Check(bob_, "A"), Result(AC_READ | AC_ALTER | AC_CONTROL, 0));
  // The same for the default rights of an entry.
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 1, b.c_str(), AC_M_SETWRITE | AC_M_SETALTER, 0), 0);
  // Dave has no profile, so he sees the plain defaults. B has just gained WRITE and ALTER, and A
  // must still give READ alone.
  EXPECT_EQ(Check(dave_, "A"), Result(AC_READ, 0));
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 1, b.c_str(), AC_M_CLRWRITE | AC_M_SETREAD | AC_M_SETALTER,
                    0),
            0);
  EXPECT_EQ(Check(dave_, "B"), Result(AC_READ | AC_ALTER, 0));
}

TEST_F(Rts, TheRightsByteAsAMaskReproducesItself) {
  const unsigned char bits[] = {AC_READ, AC_WRITE, AC_ALTER, AC_CONTROL, AC_PERSIST};
  // Each of the 32 values picks a subset of the five bits; 5, for example, is binary 00101 and
  // gives READ and ALTER.
  for (int combo = 0; combo < 32; combo++) {
    unsigned char want = 0;
    for (int k = 0; k < 5; k++)
      if (combo & (1 << k)) want |= bits[k];
    unsigned char got = 0;
    acmodpv(&got, acpvtomask(want));
    EXPECT_EQ(got, want) << combo;
    // From full rights too: every right is set or cleared explicitly.
    unsigned char full = 0x4F;
    acmodpv(&full, acpvtomask(want));
    EXPECT_EQ(full, want) << combo;
  }
}

TEST_F(Rts, TheAnonymousOwnerIsASetting) {
  char name[8];
  // The name comes back as exactly eight bytes, cut or padded with blanks and not terminated,
  // hence the explicit length in every comparison. The return value is 1 when a name is set and 0
  // when it is empty.
  ASSERT_EQ(acgetanon(name), 1);
  EXPECT_EQ(std::string(name, 8), "ANONYMOU");
  acsetanon("nobody");
  ASSERT_EQ(acgetanon(name), 1);
  EXPECT_EQ(std::string(name, 8), "NOBODY  ");
  acsetanon("");
  EXPECT_EQ(acgetanon(name), 0);
  setenv("ACLANONOWNER", "guest", 1);
  // acginit reads the environment variable again, so a change to it takes effect only after this
  // call.
  ASSERT_EQ(acginit(0), 0);
  ASSERT_EQ(acgetanon(name), 1);
  EXPECT_EQ(std::string(name, 8), "GUEST   ");
  // Taking the variable away and initialising again brings the default back and leaves no "guest"
  // setting behind in the process.
  unsetenv("ACLANONOWNER");
  ASSERT_EQ(acginit(0), 0);
  ASSERT_EQ(acgetanon(name), 1);
  EXPECT_EQ(std::string(name, 8), "ANONYMOU");
}

// ------------------------------------------------------------ ACL lists
struct Seen {
  // Holds the items in the order the parser delivered them; the comparison with the wanted list
  // checks that order too.
  std::vector<std::pair<std::string, uint32_t>> items;
  int32_t fail_at = -1;  // the callback fails on this item
};
int32_t Record(const char* user, uint32_t mask, void* arg) {
  Seen* s = static_cast<Seen*>(arg);
  EXPECT_LE(strlen(user), 8u);
  s->items.emplace_back(user, mask);
  // The index counts from 0 and the item is stored before the test, so the failing item is in the
  // list. With fail_at at -1 this never matches, as the size is at least 1 here.
  if ((int32_t)s->items.size() - 1 == s->fail_at) return 0x8000000a;
  return 0;
}

TEST_F(Rts, AclListsParseIntoMasks) {
  using Items = std::vector<std::pair<std::string, uint32_t>>;
  struct Case {
    std::string text;
    Items want;
    int32_t rc;
    std::string log;
  };
  // The four positions are READ, WRITE, ALTER and CONTROL; y sets, n clears and an empty place
  // leaves the right alone, so an item without letters is not delivered. A malformed item is
  // dropped whole, even after a good letter: carol(y, n) yields nothing for carol. The end of the
  // text closes an open item. Names are cut to eight characters and keep their case.
  const Case cases[] = {
      {"alice(y,y,n,n) bob(n)",
       {{"alice", AC_M_SETREAD | AC_M_SETWRITE | AC_M_CLRALTER | AC_M_CLRCONTROL}, {"bob", AC_M_CLRREAD}},
       0,
       ""},
      {"carol(y, n) bob(y)", {{"bob", AC_M_SETREAD}}, AC_RC_BADLIST,
       "Misformed ACL item ignored:  n)\n"},
      {"dave()", {}, 0, ""},
      {"dave(,,,)", {}, 0, ""},
      {"erin(y,y,y,y,y) bob(,y)", {{"bob", AC_M_SETWRITE}}, AC_RC_BADLIST,
       "Misformed ACL item ignored: ,y)\n"},
      {"frank bob(y) carol(n)", {{"carol", AC_M_CLRREAD}}, AC_RC_BADLIST,
       "Misformed ACL item ignored: frank bob(y)\n"},
      {"ALICE(Y,N,,Y)", {{"ALICE", AC_M_SETREAD | AC_M_CLRWRITE | AC_M_SETCONTROL}}, 0, ""},
      {"abcdefghijkl(y)", {{"abcdefgh", AC_M_SETREAD}}, 0, ""},
      {"alice(y", {{"alice", AC_M_SETREAD}}, 0, ""},
      {"alice(x bob", {}, AC_RC_BADLIST, ""},
      {"(y) bob(n)", {{"bob", AC_M_CLRREAD}}, AC_RC_BADLIST, "Misformed ACL item ignored: (y)\n"},
      {"  \t\n ", {}, 0, ""},
      {"ev(y\nFORGED LINE)", {}, AC_RC_BADLIST,
       "Misformed ACL item ignored: \\x0aFORGED LINE)\n"},
  };
  for (const Case& c : cases) {
    Seen seen;
    testkit::CaptureStdout cap;
    int32_t rc = qvpracl(c.text.data(), (int32_t)c.text.size(), Record, &seen);
    EXPECT_EQ(rc, c.rc) << c.text;
    EXPECT_EQ(seen.items, c.want) << c.text;
    EXPECT_EQ(Lines(cap.Finish()), c.log) << c.text;
  }
  // Without a callback the status alone; a failing callback ends the parse.
  EXPECT_EQ(qvpracl("a(y) b(", 7, nullptr, nullptr), 0);
  Seen s;
  s.fail_at = 0;
  // The callback's own status is returned unchanged, and b is never delivered.
  EXPECT_EQ(qvpracl("a(y) b(y)", 9, Record, &s), (int32_t)0x8000000a);
  EXPECT_EQ(s.items.size(), 1u);
  // The length bounds the text.
  Seen t;
  // Four characters cover exactly "a(y)", so the second item lies outside the text.
  EXPECT_EQ(qvpracl("a(y) b(y)", 4, Record, &t), 0);
  EXPECT_EQ(t.items.size(), 1u);
}

// ------------------------------------------------------------ shared lists
struct Rows {
  std::vector<std::string> ids;
  // The action stops after this many rows; -1 never equals a size and so means no limit.
  int stop_after = -1;
};
// Action for qvacscan. It checks that the owner token handed over deciphers to the same eight
// bytes the row stores at offset 3, then notes the resource id.
int32_t Collect(void* arg, QV_RES*, const unsigned char* row, const PSTOKEN* owner) {
  Rows* r = static_cast<Rows*>(arg);
  char o[8];
  EXPECT_EQ(acupdcr(owner, o), 0);
  EXPECT_EQ(memcmp(o, row + 3, 8), 0);
  // The id field is padded with blanks. Trimming the end gives short ids such as "DATA    A",
  // where the blanks inside belong to the type.
  std::string id((const char*)row + AC_RESFIXED, AC_RESIDLEN);
  while (!id.empty() && id.back() == ' ') id.pop_back();
  r->ids.push_back(id);
  if ((int)r->ids.size() == r->stop_after) return 77;
  return 0;
}

class Shared : public Rts {
 protected:
  void SetUp() override {
    Rts::SetUp();
    ASSERT_EQ(qvacinit(), 0);
    ASSERT_EQ(qvacinit(), 0);  // once
  }
  void TearDown() override {
    // Ends the shared lists before the base fixture closes the handle and the library.
    qvacterm();
    Rts::TearDown();
  }
  int Lists() {
    int n = 0;
    QV_ACGCB* g = QVACGCB.load();
    // The list is circular and anchored in the control block, so the walk ends on returning to the
    // anchor. It takes no lock and must run while no worker thread is active.
    for (HS_LIST* l = g->reslist.next; l != &g->reslist; l = l->next) n++;
    return n;
  }
  std::vector<std::string> Scan(QV_RES* s, int32_t cls, uint32_t flags, int32_t* rc = nullptr) {
    Rows r;
    int32_t count = -1;
    int32_t st = qvacscan(s, cls, flags, Collect, &r, &count);
    if (rc)
      *rc = st;
    else
      EXPECT_EQ(st, 0);
    // Holds only because the action returns 0 for every row here: a row whose action fails is not
    // counted, so a stopped scan has to call qvacscan directly.
    EXPECT_EQ(count, (int32_t)r.ids.size());
    return r.ids;
  }
};

TEST_F(Shared, TwoScansOfOnePathShareOneListUntilTheLastIsFreed) {
  QV_RES *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(qvacnew(dir().c_str(), &alice_, &alice_, 0, &a), 0);
  // Different users, same path: the users belong to each scan, while the list and its ACL handle
  // are shared and counted.
  ASSERT_EQ(qvacnew(dir().c_str(), &bob_, &bob_, 0, &b), 0);
  EXPECT_EQ(a->acres, b->acres);
  EXPECT_EQ(a->acl, b->acl);
  EXPECT_EQ(a->acres->refcount, 2);
  EXPECT_STREQ(a->ruser, "ALICE   ");
  EXPECT_EQ(Lists(), 1);
  // Another spelling of the path is another list.
  std::string alias = dir() + "/";
  // The lists are matched by the path text as given, not by the directory it leads to.
  ASSERT_EQ(qvacnew(alias.c_str(), &alice_, &alice_, 0, &c), 0);
  EXPECT_NE(c->acres, a->acres);
  EXPECT_EQ(Lists(), 2);
  qvacfree(c);
  // Frees the scan that created the list while b still uses it; the list must survive with a count
  // of 1.
  qvacfree(a);
  EXPECT_EQ(Lists(), 1);
  EXPECT_EQ(b->acres->refcount, 1);
  qvacfree(b);
  EXPECT_EQ(Lists(), 0);
  // A token that does not decipher makes nothing.
  PSTOKEN junk;
  memset(junk.tok, 0xA5, sizeof junk.tok);
  QV_RES* d = nullptr;
  EXPECT_EQ(qvacnew(dir().c_str(), &junk, &alice_, 0, &d), AC_RC_BADTOKEN);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(Lists(), 0);
}

TEST_F(Shared, AScanReportsByControlOrEveryRowForSpecialMinusOne) {
  QV_RES* s = nullptr;
  // No resource table: nothing, status 0.
  ASSERT_EQ(qvacnew(dir().c_str(), &alice_, &alice_, -1, &s), 0);
  EXPECT_TRUE(Scan(s, -1, 0).empty());
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 1, Mid("A").c_str(), AC_M_SETREAD, 0), 0);
  ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 1, Mid("B").c_str(), AC_M_SETREAD | AC_M_SETCONTROL, 0), 0);
  ASSERT_EQ(acrsapd(h_, &bob_, &bob_, 1, Mid("C").c_str(), AC_M_SETREAD, 0), 0);
  ASSERT_EQ(acrsapd(h_, &bob_, &bob_, 4, Mid("U", "UTIL    ").c_str(), AC_M_SETREAD, 0), 0);
  // special -1 reports every row of the class, whoever the users.
  std::vector<std::string> all = Scan(s, -1, QV_ACSCAN_REWIND);
  // A multiset, so a row reported twice would fail the test.
  EXPECT_EQ(std::multiset<std::string>(all.begin(), all.end()),
            (std::multiset<std::string>{"DATA    A", "DATA    B", "DATA    C", "UTIL    U"}));
  all = Scan(s, 1, QV_ACSCAN_REWIND);
  EXPECT_EQ(all.size(), 3u);
  // The position is kept: a repeat without rewind reports nothing.
  EXPECT_TRUE(Scan(s, 1, 0).empty());
  qvacfree(s);

  // The real user's own rows without a check, for effective user "_ALL_".
  PSTOKEN all_ = Tok("_ALL_", "");
  ASSERT_EQ(qvacnew(dir().c_str(), &alice_, &all_, 0, &s), 0);
  std::vector<std::string> got = Scan(s, 1, 0);
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
            (std::set<std::string>{"DATA    A", "DATA    B"}));
  qvacfree(s);
  // Another user sees the rows where the rights check gives CONTROL.
  ASSERT_EQ(qvacnew(dir().c_str(), &dave_, &all_, 0, &s), 0);
  // Dave owns nothing here. Only B has CONTROL in its default rights; A and C give READ alone and
  // are left out.
  EXPECT_EQ(Scan(s, 1, 0), std::vector<std::string>{"DATA    B"});
  qvacfree(s);
  // Effective user alice: only her rows are considered.
  ASSERT_EQ(qvacnew(dir().c_str(), &dave_, &alice_, 0, &s), 0);
  EXPECT_EQ(Scan(s, 1, 0), std::vector<std::string>{"DATA    B"});
  qvacfree(s);
  // A non-zero special grants without a check.
  ASSERT_EQ(qvacnew(dir().c_str(), &carol_, &bob_, 1, &s), 0);
  // The effective user still limits the rows: only bob's two, C and U, are reported, although C
  // and U give READ alone.
  EXPECT_EQ(Scan(s, -1, 0).size(), 2u);
  qvacfree(s);
  // An action's status ends the scan; the next one goes on from there.
  ASSERT_EQ(qvacnew(dir().c_str(), &alice_, &alice_, -1, &s), 0);
  Rows r;
  r.stop_after = 1;
  int32_t count = 0;
  EXPECT_EQ(qvacscan(s, -1, 0, Collect, &r, &count), 77);
  // The one row seen does not count, because its action did not return 0.
  EXPECT_EQ(count, 0);
  // Four rows less the one already handed over: the row that stopped the scan is not repeated.
  EXPECT_EQ(Scan(s, -1, 0).size(), 3u);
  qvacfree(s);
}

TEST_F(Shared, ThreadsScanOneListTogether) {
  ASSERT_EQ(acginit(1), 0);  // the tables are opened under the process lock
  for (int i = 0; i < 30; i++)
    ASSERT_EQ(acrsapd(h_, &alice_, &alice_, 1, Mid("M" + std::to_string(i)).c_str(),
                      AC_M_SETREAD | AC_M_SETCONTROL, 0),
              0);
  // The workers only add to this counter; the main thread judges it after the join.
  std::atomic<int> bad{0};
  auto Worker = [&](int k) {
    for (int round = 0; round < 5; round++) {
      QV_RES* s = nullptr;
      const PSTOKEN& who = k % 2 ? bob_ : alice_;
      // Every round opens its own scan, so positions are not shared and rewinding a fresh scan
      // changes nothing. Workers 0 and 3 run with special -1.
      if (qvacnew(dir().c_str(), &who, &who, k % 3 == 0 ? -1 : 0, &s) != 0) {
        bad++;
        return;
      }
      Rows r;
      int32_t count = 0;
      if (qvacscan(s, 1, round % 2 ? QV_ACSCAN_REWIND : 0, Collect, &r, &count) != 0) bad++;
      // All rows belong to alice. Workers 1 and 5 scan as bob without special and find none of
      // his, so 0; workers 0, 2 and 4 are alice, and worker 3 is bob with special, so 30.
      size_t want = (k % 2 && k % 3 != 0) ? 0u : 30u;
      if (r.ids.size() != want) bad++;
      qvacfree(s);
    }
  };
  std::vector<std::thread> threads;
  for (int k = 0; k < 6; k++) threads.emplace_back(Worker, k);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  // Once every worker has freed its scans, no list may remain, however the threads overlapped.
  EXPECT_EQ(Lists(), 0);
}

}  // namespace aclrts_test
