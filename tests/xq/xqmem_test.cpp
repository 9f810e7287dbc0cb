// Table members for engines: library names, open and close, the table
// facts, column descriptors, the client environment and the member lock.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "xqtest.h"

namespace xqmem_test {

using xqtest::Col;
using xqtest::TableDef;

// Checks the life of a member around its row I/O: assigning a library, opening a table in it,
// asking for facts and column descriptors, and closing. Facts come from ryxoinfo, where a kind
// number selects both the fact and the type of the result, so the caller must pass storage of the
// matching type. Many tests fill results with a marker first, to tell what a call writes, clears
// or leaves alone. The last tests open one member twice at the same time, with and without the
// member lock.
class XqMem : public xqtest::Env {};

// The name is taken as exactly eight characters, without relying on a terminating null.
std::string LibName(void* lib) { return std::string(dalibp((DA_LIB*)lib)->name, 8); }

TableDef Plain() {
  TableDef s;
  s.cols = {{"N", DA_NSNUM, 8}, {"C", DA_NSCHAR, 8}};
  return s;
}

TEST_F(XqMem, LibraryNamesCountAndWrap) {
  struct Case {
    uint16_t start;
    const char* first;
    const char* second;
  };
  for (const Case& c : {Case{0, "DRYM0000", "DRYM0001"}, Case{0x00AB, "DRYM00AB", "DRYM00AC"},
                        Case{0xFFFF, "DRYMFFFF", "DRYM0000"}}) {
    // The name is DRYM and the 16-bit sequence number as four hexadecimal digits. Starting at
    // 0x00AB gives 00AB and then 00AC; after FFFF the number wraps to 0000.
    xqsetlibseq(c.start);
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(xqlasgn(libdir_.path().c_str(), &a), 0);
    ASSERT_EQ(xqlasgn(libdir_.path().c_str(), &b), 0);
    EXPECT_EQ(LibName(a), c.first);
    EXPECT_EQ(LibName(b), c.second);
    EXPECT_EQ(xqldeasgn(a), 0);
    EXPECT_EQ(xqldeasgn(b), 0);
  }
}

TEST_F(XqMem, SimultaneousAssignsDrawDistinctNames) {
  xqsetlibseq(0);
  const int kPer = 40;
  std::vector<std::string> names[2];
  auto work = [&](int t) {
    for (int i = 0; i < kPer; i++) {
      void* l = nullptr;
      // A failed assign is skipped here, but it doesn't go unnoticed: the total of 80 names
      // checked after the joins would fall short.
      if (xqlasgn(libdir_.path().c_str(), &l) != 0) continue;
      names[t].push_back(LibName(l));
      // Each library is released before the next is assigned, so distinct names must come from the
      // shared sequence and not from names still being in use.
      xqldeasgn(l);
    }
  };
  std::thread t0(work, 0), t1(work, 1);
  t0.join();
  t1.join();
  std::set<std::string> all(names[0].begin(), names[0].end());
  all.insert(names[1].begin(), names[1].end());
  EXPECT_EQ(names[0].size() + names[1].size(), (size_t)(2 * kPer));
  // The set drops duplicates, so it reaches 80 only if no name was drawn twice by either thread.
  EXPECT_EQ(all.size(), (size_t)(2 * kPer));
}

TEST_F(XqMem, AssignFailureLeavesNoLibrary) {
  void* l = (void*)1;
  EXPECT_LT(xqlasgn((libdir_.path() + "/no/such/dir").c_str(), &l), 0);
  EXPECT_EQ(l, nullptr);
  EXPECT_EQ(xqlasgn(nullptr, &l), DA_RC_INVALID);
}

TEST_F(XqMem, FactsOfAPlainTable) {
  TableDef s = Plain();
  s.label = "my label";
  s.locale = "en_US";
  Make("T1", s, xqtest::Rows(1, 5, 8));
  XQ_FID* f = Open("T1");
  ASSERT_NE(f, nullptr);

  // Kind 1, the row count, needs the 64-bit variable; the other numeric kinds asked here fill the
  // 32-bit one.
  int32_t i32 = -1;
  int64_t i64 = -1;
  EXPECT_EQ(ryxoinfo(f, 0, &i32), 0);
  EXPECT_EQ(i32, 16);
  EXPECT_EQ(ryxoinfo(f, 1, &i64), 0);
  EXPECT_EQ(i64, 5);
  EXPECT_EQ(ryxoinfo(f, 3, &i32), 0);
  EXPECT_EQ(i32, 0);
  EXPECT_EQ(ryxoinfo(f, 6, &i32), 0);
  EXPECT_EQ(i32, 28);
  EXPECT_EQ(ryxoinfo(f, 9, &i32), 0);
  EXPECT_EQ(i32, 24);
  EXPECT_EQ(ryxoinfo(f, 12, &i32), 0);
  EXPECT_EQ(i32, 0);
  EXPECT_EQ(ryxoinfo(f, 13, &i32), 0);
  EXPECT_EQ(i32, 0);
  DA_FID* fid = nullptr;
  EXPECT_EQ(ryxoinfo(f, 8, &fid), 0);
  // Kind 8 hands out the member's own DA_FID pointer, not a copy, so it is of use only while the
  // member is open.
  EXPECT_EQ(fid, f->dafid);
  U_SNAME nm;
  EXPECT_EQ(ryxoinfo(f, 5, &nm), 0);
  EXPECT_EQ(std::string(nm.name, (size_t)nm.len), "T1");
  U_SNAME loc;
  EXPECT_EQ(ryxoinfo(f, 7, &loc), 0);
  EXPECT_EQ(loc.len, 5);
  // The locale field is blank padded to 32 characters, 5 + 27, while len counts only the name
  // itself.
  EXPECT_EQ(std::string(loc.name, 32), "en_US" + std::string(27, ' '));

  RYXOINFO r;
  // The marker makes untouched bytes visible. The codec names must turn to nulls for a plain
  // table, whereas the byte after the eight label characters must keep its X.
  memset(&r, 'X', sizeof r);
  EXPECT_EQ(ryxoinfo(f, 2, &r), 0);
  EXPECT_EQ(std::string(r.dstype, 8), "DATA    ");
  EXPECT_EQ(r.numobs, 5);
  EXPECT_EQ(r.numdelete, 0);
  EXPECT_EQ(r.numvar, 2);
  EXPECT_EQ(r.obslen, 16);
  EXPECT_EQ(r.numindex, 0);
  EXPECT_EQ(std::string(r.diskcomp, 8), std::string(8, '\0'));
  EXPECT_EQ(std::string(r.encrypt, 8), std::string(8, '\0'));
  EXPECT_EQ(r.label_l, 8);
  EXPECT_EQ(std::string(r.label, 8), "my label");
  EXPECT_EQ(r.label[8], 'X') << "only the label's own characters are written";

  // Unknown kinds write nothing.
  for (int32_t k : {-1, 14, 99}) {
    char buf[sizeof(RYXOINFO)];
    memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(ryxoinfo(f, k, buf), -1) << k;
    EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'Z')) << k;
  }
  EXPECT_EQ(ryxoclose(f), 0);
}

TEST_F(XqMem, CodecNamesOfCompressedAndEncryptedTables) {
  struct Case {
    uint32_t flags;
    const char* diskcomp;
    const char* encrypt;
  };
  int i = 0;
  for (const Case& c : {Case{DA_OF_COMPRESS, "RYXORLC2", nullptr},
                        Case{DA_OF_ENCRYPT, nullptr, "RYXOCRYP"}}) {
    TableDef s = Plain();
    s.oflags = c.flags;
    s.blocksize = 64;
    std::string name = "C" + std::to_string(i++);
    Make(name, s, xqtest::Rows(1, 3, 8));
    char key[12];
    memset(key, ' ', sizeof key);
    memcpy(key, "k3y", 3);
    XQ_FID* f = Open(name, 0, 0, key);
    ASSERT_NE(f, nullptr) << name;
    RYXOINFO r;
    memset(&r, 0, sizeof r);
    EXPECT_EQ(ryxoinfo(f, 2, &r), 0);
    // The expected value is built with a count because a literal of null characters would end at
    // the first one and compare as an empty string.
    EXPECT_EQ(std::string(r.diskcomp, 8), c.diskcomp ? c.diskcomp : std::string(8, '\0'));
    EXPECT_EQ(std::string(r.encrypt, 8), c.encrypt ? c.encrypt : std::string(8, '\0'));
    EXPECT_EQ(ryxoclose(f), 0);
  }
}

TEST_F(XqMem, BlankLocaleGivesLengthZero) {
  TableDef s = Plain();
  Make("T2", s, {});
  XQ_FID* f = Open("T2");
  ASSERT_NE(f, nullptr);
  U_SNAME loc;
  // The marker shows that a blank locale still overwrites all 32 characters with blanks, although
  // the length is 0.
  memset(&loc, 'Q', sizeof loc);
  EXPECT_EQ(ryxoinfo(f, 7, &loc), 0);
  EXPECT_EQ(loc.len, 0);
  EXPECT_EQ(std::string(loc.name, 32), std::string(32, ' '));
  EXPECT_EQ(ryxoclose(f), 0);
}

TEST_F(XqMem, ColumnDescriptors) {
  TableDef s = Plain();
  s.cols.push_back({"LAST", DA_NSCHAR, 4});
  Make("T3", s, {});
  XQ_FID* f = Open("T3");
  ASSERT_NE(f, nullptr);
  DA_NAMESTR* np = nullptr;
  EXPECT_EQ(ryxogetnpp(f, 3, &np), 0);
  ASSERT_NE(np, nullptr);
  EXPECT_EQ(std::string(np->name, (size_t)np->name_l), "LAST");
  EXPECT_EQ(ryxogetnpp(f, 1, &np), 0);
  EXPECT_EQ(std::string(np->name, (size_t)np->name_l), "N");
  DA_NAMESTR* keep = np;
  // Column numbers run from 1 to 3 in this table. For a number outside that range np keeps its
  // former value, unlike the open calls, which set the handle to null on failure. A caller must
  // therefore check the code before using np.
  for (int32_t k : {0, -1, 4}) {
    EXPECT_EQ(ryxogetnpp(f, k, &np), XQ_RC_RANGE) << k;
    EXPECT_EQ(np, keep) << k;
  }
  EXPECT_EQ(ryxoclose(f), 0);
}

TEST_F(XqMem, ClientEnvironmentOfReadAndUpdate) {
  Make("T4", Plain(), xqtest::Rows(1, 2, 8));
  XQ_FID* r = Open("T4", 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->tpflags & XQ_TP_OWNENV, 0);
  // A read-only open without an encoding borrows the table's environment. An update open has one
  // of its own, marked by XQ_TP_OWNENV.
  EXPECT_EQ(r->clenv, r->dafid->nlsenv);
  XQ_FID* u = Update("T4", 0);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->tpflags & XQ_TP_OWNENV, XQ_TP_OWNENV) << "update asks for an environment";
  EXPECT_NE(u->clenv, nullptr);
  EXPECT_EQ(ryxoclose(u), 0);
  EXPECT_EQ(ryxoclose(r), 0);
}

TEST_F(XqMem, BadNamesAndMissingMembers) {
  Make("T5", Plain(), {});
  // The handle starts out non-null, so the first null check shows that the failed open cleared it.
  void* h = (void*)1;
  std::string longname(33, 'A');
  // One character more than the longest name allowed, 32. Bad lengths, this one and 0 below, give
  // DA_RC_INVALID, while a well-formed name without a member gives XQ_RC_OPEN.
  EXPECT_EQ(ryxoopen(lib_, longname.data(), 33, "DATA    ", 0, nullptr, 0, "", -1, 0, &h),
            DA_RC_INVALID);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(ryxoupdate(lib_, "T5", 0, "DATA    ", nullptr, 0, "", -1, 0, &h), DA_RC_INVALID);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(ryxoopen(lib_, "NOSUCH", 6, "DATA    ", 0, nullptr, 0, "", -1, 0, &h), XQ_RC_OPEN);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(ryxoupdate(lib_, "NOSUCH", 6, "DATA    ", nullptr, 0, "", -1, 2, &h), XQ_RC_OPEN);
  EXPECT_EQ(h, nullptr);
  // A name of 32 characters is taken whole.
  std::string n32(32, 'B');
  Make(n32, Plain(), {});
  XQ_FID* f = Open(n32);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->dsname.len, 32);
  EXPECT_EQ(std::string(f->dsname.name, 32), n32);
  EXPECT_EQ(ryxoclose(f), 0);
}

TEST_F(XqMem, MemberLockSharesReadsAndUpdates) {
  Make("T6", Plain(), xqtest::Rows(1, 4, 8));
  XQ_FID* r = Open("T6", 0, XQ_OF_MEMLOCK);
  ASSERT_NE(r, nullptr);
  // The reader is still open here: with the flag on both opens, reading and updating the same
  // member are possible together.
  XQ_FID* u = Update("T6", 0, XQ_OF_MEMLOCK);
  ASSERT_NE(u, nullptr);
  EXPECT_NE(r->dalid, nullptr);
  EXPECT_NE(u->dalid, nullptr);
  EXPECT_NE(r->dafid->head.mt.setshare, nullptr);
  int32_t of = 0;
  EXPECT_EQ(ryxoinfo(u, 13, &of), 0);
  EXPECT_EQ(of, XQ_OF_MEMLOCK);
  EXPECT_EQ(xqtest::ReadAll(r, 32, 16), xqtest::Seq(1, 4));
  EXPECT_EQ(xqtest::ReadAll(u, 32, 16), xqtest::Seq(1, 4));
  EXPECT_EQ(ryxoclose(u), 0);
  EXPECT_EQ(ryxoclose(r), 0);
  // Released: the member opens for update without the lock.
  XQ_FID* again = Update("T6");
  ASSERT_NE(again, nullptr);
  // Without XQ_OF_MEMLOCK no lock is attached. The open succeeding shows that closing both earlier
  // handles released theirs.
  EXPECT_EQ(again->dalid, nullptr);
  EXPECT_EQ(ryxoclose(again), 0);
}

}  // namespace xqmem_test
