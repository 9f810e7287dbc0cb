// Libraries of a statement's worker threads: sqxlibasgn assigns a libref
// the way the statement's thread has it (the option text, the physical
// name handed to the engine as TEMPDIR), sqxfreelibs drops every library
// of the calling thread.  Driven through the test engine, whose block
// keeps the option runs of the last assignment; the server's own engine
// takes TEMPDIR as the library's directory.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sqlddltest.h"
#include "sqlstarutl.h"

namespace sqlstarutl_test {
namespace {

class LibAsg : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(xdskit::LoadEngines("tsteng", &held_));
    ASSERT_EQ(vvinit(), 0);
    ASSERT_NO_FATAL_FAILURE(xdskit::OwnLibBlock(&saved_, &gcb_));
    sql_ = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
    con_ = static_cast<SQPCONNECT*>(calloc(1, sizeof(SQPCONNECT)));
    con_->defeng = eng_;
    sql_->sqpcon = con_;
  }
  void TearDown() override {
    Block()->fail_deassign = 0;
    xdskit::DropLibBlock(saved_, gcb_, false);
    vvterm();
    xdskit::UnloadEngines(held_);
    free(con_);
    free(sql_);
  }
  TSTENG_BLOCK* Block() const { return (TSTENG_BLOCK*)held_->eng_id; }
  static bool Assigned(const char* libref) {
    XHLINFO info;
    memset(&info, 0, sizeof info);
    memcpy(info.libname, libref, 8);
    return xhlinfo(&info) == 0;
  }
  static int Count() {
    int n = 0;
    void* cursor = nullptr;
    XHLINFO info;
    while (xhlnext(&cursor, &info) == 0) ++n;
    return n;
  }
  char eng_[9] = "TSTENG  ";
  XHETBL* held_ = nullptr;
  void* saved_ = nullptr;
  XH_GCB* gcb_ = nullptr;
  SQL_GCB* sql_ = nullptr;
  SQPCONNECT* con_ = nullptr;
};

// What reaches the engine for each physical name and option text.
TEST_F(LibAsg, ThePhysicalNameReachesTheEngineAsTempdir) {
  struct Case {
    const char* opts;
    const char* phys;  // null: absent
    int32_t len;       // -1: strlen
    const char* runs;  // the engine's parsed option runs
    const char* path;  // the library's physical name at the engine
  } cases[] = {
      {"user=bob", ":12/work/tmp", -1, "USER=BOB;TEMPDIR='/work/tmp';", "/tsteng/default"},
      {"", "/data/x", -1, "TEMPDIR='/data/x';", "/tsteng/default"},
      {nullptr, "/data/x", -1, "TEMPDIR='/data/x';", "/tsteng/default"},
      {"user=bob", nullptr, 0, "USER=BOB;", "/tsteng/default"},
      {"user=bob", "/data/x", 0, "USER=BOB;", "/tsteng/default"},
      {"", ":7a", -1, "TEMPDIR='a';", "/tsteng/default"},
      // Only the digits right after the colon go; the rest is the name.
      {"", ":1:2", -1, "TEMPDIR=':2';", "/tsteng/default"},
      // The length counts, not a terminator.
      {"", "/data/xyz", 7, "TEMPDIR='/data/x';", "/tsteng/default"},
  };
  for (const Case& c : cases) {
    const int32_t len = c.len < 0 ? (int32_t)strlen(c.phys) : c.len;
    ASSERT_EQ(sqxlibasgn(sql_, "WLIB    ", c.opts, c.phys, len), 0) << c.phys;
    EXPECT_STREQ(Block()->last_options, c.runs) << (c.phys ? c.phys : "(none)");
    EXPECT_STREQ(Block()->last_libref, "WLIB    ");
    XHLINFO info;
    memset(&info, 0, sizeof info);
    memcpy(info.libname, "WLIB    ", 8);
    ASSERT_EQ(xhlinfo(&info), 0);
    EXPECT_EQ(std::string(info.engname, 8), "TSTENG  ");
    EXPECT_EQ(std::string(info.phs_name, (size_t)info.phs_len), c.path);
    ASSERT_EQ(xhldasn("WLIB    "), 0);
  }
}

// A name that only a quote or a control character could end the quoted
// value with is refused, nothing assigned; a name of the colon and digits
// alone leaves an empty directory.
TEST_F(LibAsg, NamesThatWouldBreakTheOptionAreRefused) {
  for (const char* bad : {"/a' user='root", "/a\"b", "/a\nb", "/a\tb"}) {
    const int32_t assigns = Block()->assigns;
    EXPECT_EQ(sqxlibasgn(sql_, "WLIB    ", "", bad, (int32_t)strlen(bad)), XH_RC_BADARG) << bad;
    EXPECT_EQ(Block()->assigns, assigns) << bad;
    EXPECT_FALSE(Assigned("WLIB    ")) << bad;
  }
  ASSERT_EQ(sqxlibasgn(sql_, "WLIB    ", "", ":123", 4), 0);
  EXPECT_STREQ(Block()->last_options, "TEMPDIR='';");
}

// The default library and a libref the thread already has are kept as
// they are: nothing reaches the engine.
TEST_F(LibAsg, KnownNamesAreLeftAlone) {
  xhdeflib("DEFLIB  ");
  int32_t assigns = Block()->assigns;
  EXPECT_EQ(sqxlibasgn(sql_, "DEFLIB  ", "user=x", "/p", 2), 0);
  EXPECT_EQ(Block()->assigns, assigns);
  EXPECT_FALSE(Assigned("DEFLIB  "));
  xhdeflib("        ");

  ASSERT_EQ(xhlasgn("HAVE    ", "TSTENG  ", "/mine", 5, 0, "user=first"), 0);
  assigns = Block()->assigns;
  EXPECT_EQ(sqxlibasgn(sql_, "HAVE    ", "user=second", "/other", 6), 0);
  EXPECT_EQ(Block()->assigns, assigns);
  XHLINFO info;
  memset(&info, 0, sizeof info);
  memcpy(info.libname, "HAVE    ", 8);
  ASSERT_EQ(xhlinfo(&info), 0);
  EXPECT_EQ(std::string(info.phs_name, (size_t)info.phs_len), "/mine");
  EXPECT_STREQ(info.conn_string, "user=first");
}

// The engine's refusal comes back unchanged.
TEST_F(LibAsg, TheAssignsStatusComesBack) {
  EXPECT_EQ(sqxlibasgn(sql_, "WLIB    ", "nosuch=1", nullptr, 0), XH_RC_OPTNAME);
  memcpy(eng_, "NOSUCHEN", 8);
  EXPECT_NE(sqxlibasgn(sql_, "WLIB    ", "", nullptr, 0), 0);
  EXPECT_FALSE(Assigned("WLIB    "));
}

// Every library goes, a failing deassign among them: its status is the
// answer; an empty list answers 0 at once.
TEST_F(LibAsg, FreeingDropsEveryLibraryAndAnswersTheFirstFailure) {
  EXPECT_EQ(sqxfreelibs(sql_), 0);
  for (const char* l : {"L1      ", "L2      ", "L3      "}) ASSERT_EQ(sqxlibasgn(sql_, l, "", "/d", 2), 0);
  xhdeflib("L2      ");
  Block()->fail_deassign = (int32_t)0x80077799;
  const int32_t deassigns = Block()->deassigns;
  EXPECT_EQ(sqxfreelibs(sql_), (int32_t)0x80077799);
  EXPECT_EQ(Block()->deassigns, deassigns + 3);
  EXPECT_EQ(Count(), 0);
  Block()->fail_deassign = 0;
  EXPECT_EQ(sqxfreelibs(sql_), 0);
}

// Worker threads with library lists of their own: each assigns and frees
// its libraries; the statement's thread keeps its own.
struct Worker {
  SQL_GCB* sql;
  int index;
  bool ok = false;
};

void* WorkerRun(void* arg) {
  Worker* w = static_cast<Worker*>(arg);
  char lib[9];
  snprintf(lib, sizeof lib, "W%-7d", w->index);
  bool ok = sqxlibasgn(w->sql, "MAIN    ", "", "/main", 5) == 0;
  ok = ok && sqxlibasgn(w->sql, lib, "user=x", "/w", 2) == 0;
  void* cursor = nullptr;
  XHLINFO info;
  int n = 0;
  while (xhlnext(&cursor, &info) == 0) ++n;
  ok = ok && n == 2;
  ok = ok && sqxfreelibs(w->sql) == 0;
  cursor = nullptr;
  ok = ok && xhlnext(&cursor, &info) == XH_RC_EOL;
  w->ok = ok;
  return arg;
}

TEST_F(LibAsg, EachWorkerThreadHasItsOwnList) {
  ASSERT_EQ(xhlasgn("MAIN    ", "TSTENG  ", "/main", 5, 0, nullptr), 0);
  std::vector<Worker> runs(4);
  std::vector<pthread_t> tids(4);
  for (int i = 0; i < 4; ++i) {
    runs[(size_t)i].sql = sql_;
    runs[(size_t)i].index = i;
    ASSERT_EQ(vvcthrl(nullptr, 0, WorkerRun, &runs[(size_t)i], 0, &tids[(size_t)i], VV_OWNFMT | VV_OWNLIBREF), 0);
  }
  for (pthread_t t : tids) pthread_join(t, nullptr);
  for (const Worker& w : runs) EXPECT_TRUE(w.ok) << w.index;
  EXPECT_TRUE(Assigned("MAIN    "));
  EXPECT_EQ(Count(), 1);
}

}  // namespace
}  // namespace sqlstarutl_test

namespace sqlddl_test {
namespace {

// The server's own engine takes TEMPDIR as the library's directory when
// the assignment names none: a table written under one libref reads back
// under the other.
TEST_F(Ddl, TheServersEngineTakesTempdirAsTheDirectory) {
  ASSERT_NO_FATAL_FAILURE(Write("T", {"ID:N", "NAME:C4"}, {{"1", "ab"}, {"2", "cd"}}));
  const std::string opts = "user=tester aclgrp=staff trust=yes tempdir='" + dir_.path() + "'";
  ASSERT_EQ(xhlasgn("OTHER   ", "ZAVADIZ ", nullptr, 0, XH_ASG_SERVER, opts.c_str()), 0);
  XHLINFO info;
  memset(&info, 0, sizeof info);
  memcpy(info.libname, "OTHER   ", 8);
  ASSERT_EQ(xhlinfo(&info), 0);
  EXPECT_EQ(std::string(info.phs_name, (size_t)info.phs_len), dir_.path());
  std::string log;
  EXPECT_EQ(Run("create table mylib.u as select * from other.t where id = 2;", &log), 0) << log;
  Table u = Read("U");
  ASSERT_EQ(u.rows.size(), 1u);
  EXPECT_EQ(xhldasn("OTHER   "), 0);
  // Without a directory of either kind the assignment is refused.
  EXPECT_EQ(xhlasgn("OTHER   ", "ZAVADIZ ", nullptr, 0, XH_ASG_SERVER, "user=tester aclgrp=staff trust=yes"),
            XH_RC_BADARG);
  EXPECT_EQ(xhlasgn("OTHER   ", "ZAVADIZ ", nullptr, 0, XH_ASG_SERVER, "tempdir=''"), XH_RC_OPTVAL);
}

}  // namespace
}  // namespace sqlddl_test
