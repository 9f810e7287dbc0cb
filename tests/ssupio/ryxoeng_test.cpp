// The server's own table engine ZAVADIZ (platform/engine/ryxoeng.h),
// loaded from the build's engine directory: its object and entry, the
// option text of an assignment with its refusals, and libraries assigned
// in process through the server's own assign.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../../platform/engine/ryxoeng.h"
#include "../qv/qvtest.h"
#include "dagcb.h"
#include "dauio.h"
#include "hsnls.h"
#include "testkit.h"
#include "vv.h"
#include "xdskit.h"
#include "xh.h"
#include "yp.h"

namespace ryxoeng_test {

class Eng : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qvtest::ThreadServiceStarted());
    if (!HSGCB->nlsgcb) {
      ASSERT_EQ(hsnlsinit(), 0);
    }
    ASSERT_EQ(dainit(), 0);
    datrace(0);
    setenv("ENGINEPATH", xdskit::EngineDir().c_str(), 1);
    setenv("ENGINELIST", "ZAVADIZ", 1);
    ASSERT_EQ(yheload("ZAVADIZ ", &held_), 0);
    ASSERT_NO_FATAL_FAILURE(xdskit::OwnLibBlock(&saved_, &gcb_));
  }
  void TearDown() override {
    xdskit::DropLibBlock(saved_, gcb_, true);
    yheunld(held_);
    unsetenv("ENGINEPATH");
    unsetenv("ENGINELIST");
    daterm();
  }
  RYXOENG_BLOCK* Block() const { return static_cast<RYXOENG_BLOCK*>(held_->eng_id); }
  int32_t Assign(const char* libref, const std::string& phys, const char* options) {
    return xhlasgn(libref, "ZAVADIZ ", phys.data(), (int32_t)phys.size(), 0, options);
  }

  XHETBL* held_ = nullptr;
  void* saved_ = nullptr;
  XH_GCB* gcb_ = nullptr;
  testkit::TempDir dir_;
};

// ZAVADIZ is the object ryxoeng.so of the engine directory, entered
// through ryxoeng, which hands back its block and entry vector.
TEST_F(Eng, LoadsTheObjectRyxoengUnderTheNameZavadiz) {
  EXPECT_EQ(memcmp(held_->eng_name, "ZAVADIZ ", 8), 0);
  ASSERT_NE(Block(), nullptr);
  EXPECT_STREQ(Block()->tag, "RYXOENG");
  EXPECT_GE(Block()->entries.load(), 1);
  ASSERT_NE(held_->entries, nullptr);
  ASSERT_NE(held_->entries->yhelasg, nullptr);
  Dl_info info;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(held_->entries->yhelasg), &info), 0);
  EXPECT_EQ(std::string(info.dli_fname), xdskit::EngineDir() + "/ryxoeng.so");
  // Loaded again, the same engine is counted once more.
  XHETBL* again = nullptr;
  ASSERT_EQ(yheload("zavadiz", &again), 0);
  EXPECT_EQ(again, held_);
  yheunld(again);
}

// Option texts the engine refuses: each gives its status, and the
// library is not left half assigned (the deassign finds no libref).
TEST_F(Eng, RefusedOptionsLeaveNoLibrary) {
  const std::string hex(2 * sizeof(PSTOKEN), '0');
  const std::string badtok = "user=tester aclgrp=staff token='" + hex + "'";
  struct Case {
    std::string options;
    int32_t rc;
  } cases[] = {
      {"colour=blue", XH_RC_OPTNAME},
      {"serv=0", XH_RC_OPTVAL},
      {"serv=65536", XH_RC_OPTVAL},
      {"port=99999", XH_RC_OPTVAL},
      {"serv=abc", XH_RC_OPTVAL},
      {"serv", XH_RC_OPTVAL},
      {"trust=maybe", XH_RC_OPTVAL},
      {"token='12G4'", XH_RC_OPTVAL},
      {"host='db.elsewhere.example' serv=5000", RYXOENG_RC_REMOTE},
      {"user=tester aclgrp=staff", RYXOENG_RC_CLAIM},
      {"user=tester aclgrp=staff trust=no", RYXOENG_RC_CLAIM},
      {badtok, RYXOENG_RC_CLAIM},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Assign("BADLIB  ", dir_.path(), c.options.c_str()), c.rc) << c.options;
    EXPECT_EQ(xhldasn("BADLIB  "), XH_RC_NOLIB) << c.options;
  }
}

// A library assigned in process is the server's: the physical name is
// the directory, and a directory that cannot be a library is refused by
// the server's assign with nothing left behind.
TEST_F(Eng, AssignsAndDeassignsAServerLibrary) {
  int32_t assigns = Block()->assigns, deassigns = Block()->deassigns;
  ASSERT_EQ(Assign("MYLIB   ", dir_.path(), "user=tester aclgrp=staff trust=yes serv=5555 locking=yes"), 0);
  EXPECT_EQ(Block()->assigns - assigns, 1);
  XHLINFO info;
  memset(&info, 0, sizeof info);
  memcpy(info.libname, "MYLIB   ", 8);
  ASSERT_EQ(xhlinfo(&info), 0);
  EXPECT_EQ(std::string(info.phs_name, (size_t)info.phs_len), dir_.path());
  EXPECT_EQ(memcmp(info.engname, "ZAVADIZ ", 8), 0);
  EXPECT_EQ(xhldasn("MYLIB   "), 0);
  EXPECT_EQ(Block()->deassigns - deassigns, 1);

  std::string missing = dir_.path() + "/no/such/dir";
  int32_t rc = Assign("MYLIB   ", missing, "user=tester aclgrp=staff trust=yes");
  EXPECT_LT(rc, 0);
  EXPECT_EQ(xhldasn("MYLIB   "), XH_RC_NOLIB);
  struct stat st;
  EXPECT_NE(stat(missing.c_str(), &st), 0);
  EXPECT_EQ(Assign("MYLIB   ", "", "user=tester aclgrp=staff trust=yes"), XH_RC_BADARG);
}

}  // namespace ryxoeng_test
