// Test support of the member, byte-stream, catalog and data-set layers: a
// library control block of the test's own in slot 2, the test engines
// allowed from the build's engine directory, libraries assigned through
// the test engine (testkit/h/tsteng.h), names and the substitution string;
// the engine and library set-up the library and open tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "testkit.h"
#include "tsteng.h"
#include "vv.h"
#include "xc.h"
#include "xh.h"
#include "xl.h"
#include "yp.h"

namespace xdskit {

inline std::string EngineDir() { return testkit::BuildDir() + "/engines"; }

// The substitution string stored last, or "" when none.
inline std::string Sub() {
  char* p = nullptr;
  int l = 0;
  if (xrgtsub(&p, &l) != 0 || !p) return "";
  return std::string(p, (size_t)l);
}

// A three-level name.
inline FNAME3 Name(const char* lib, const std::string& mem, const char* type) {
  FNAME3 fn;
  memset(&fn, 0, sizeof fn);
  memset(fn.lib.libref, ' ', 8);
  memcpy(fn.lib.libref, lib, strlen(lib) < 8 ? strlen(lib) : 8);
  memset(fn.mem.name, ' ', 32);
  memcpy(fn.mem.name, mem.data(), mem.size());
  fn.mem.len = (int16_t)mem.size();
  memset(fn.type, ' ', 8);
  memcpy(fn.type, type, strlen(type) < 8 ? strlen(type) : 8);
  return fn;
}

// Engines from the build's engine directory, those of `list` allowed, the
// test engine loaded and held (so that its block stays mapped).
// A catalog open request of catalog `name` of `lib`.
inline XLPARM CatReq(const char* lib, const std::string& name, int32_t opentype = 0) {
  XLPARM pb;
  memset(&pb, 0, sizeof pb);
  memset(pb.libname, ' ', 8);
  memcpy(pb.libname, lib, strlen(lib));
  memset(pb.catname.name, ' ', 32);
  memcpy(pb.catname.name, name.data(), name.size());
  pb.catname.len = (int16_t)name.size();
  pb.opentype = opentype;
  return pb;
}

// An entry open request of entry `name` of `type` of the open catalog.
inline XLMPARM EntryReq(XL_FID* cat, const std::string& name, const char* type, int32_t opentype = 0) {
  XLMPARM pb;
  memset(&pb, 0, sizeof pb);
  pb.ename.cat_id = cat;
  memset(pb.ename.name.name, ' ', 32);
  memcpy(pb.ename.name.name, name.data(), name.size());
  pb.ename.name.len = (int16_t)name.size();
  memcpy(pb.ename.type, type, 8);
  pb.opentype = opentype;
  return pb;
}

inline void LoadEngines(const char* list, XHETBL** held) {
  setenv("ENGINEPATH", EngineDir().c_str(), 1);
  setenv("ENGINELIST", list, 1);
  ASSERT_EQ(yheload("TSTENG  ", held), 0);
}

inline void UnloadEngines(XHETBL* held) {
  yheunld(held);
  unsetenv("ENGINEPATH");
  unsetenv("ENGINELIST");
}

// A library control block of the test's own in slot 2 (*saved: the one it
// replaces) and no substitution string.
inline void OwnLibBlock(void** saved, XH_GCB** gcb) {
  *saved = vvgvlcb(2);
  *gcb = xhinit();
  ASSERT_NE(*gcb, nullptr);
  vvsvlcb(2, *gcb);
  xrmksub(0);
}

// Deassigns every library left in the test's block (expect_closed: none of
// them may have a member open), then ends the block and puts the saved one
// back.
inline void DropLibBlock(void* saved, XH_GCB* gcb, bool expect_closed) {
  while (gcb->libhead) {
    char name[9] = {};
    memcpy(name, gcb->libhead->libref.libname, 8);
    if (expect_closed) {
      EXPECT_EQ(gcb->libhead->fidhead, nullptr) << name;
      EXPECT_EQ(gcb->libhead->fidhead_c, nullptr) << name;
      gcb->libhead->fidhead_c = nullptr;
    }
    gcb->libhead->fidhead = nullptr;
    xhldasn(name);
  }
  vvsvlcb(2, saved);
  xhterm(gcb);
}

// Threads with library blocks of their own (vvinit), the engines of `list`
// allowed.
class ThreadsEnv : public ::testing::Test {
 protected:
  explicit ThreadsEnv(const char* list) : list_(list) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LoadEngines(list_, &held_));
    ASSERT_EQ(vvinit(), 0);
  }
  void TearDown() override {
    vvterm();
    UnloadEngines(held_);
  }
  XHETBL* held_ = nullptr;

 private:
  const char* list_;
};

class XdsEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LoadEngines("tsteng ryxodsv", &held_));
    ASSERT_NO_FATAL_FAILURE(OwnLibBlock(&saved_, &gcb_));
    Reset(Block());
    ASSERT_EQ(Assign("LIBA    ", "/a"), 0);
  }
  void TearDown() override {
    DropLibBlock(saved_, gcb_, true);
    Reset(Block());
    UnloadEngines(held_);
  }
  static void Reset(TSTENG_BLOCK* b) {
    if (!b) return;
    b->rid_len = 0;
    b->ncols = 0;
    b->fail_open = 0;
    b->fail_prjl = 0;
    b->short_ok = 0;
    b->take_view = 0;
    b->dir_fail = 0;
    b->nrows = 0;
    b->no_buf = 0;
    b->no_delete = 0;
    b->lazy = 0;
    b->indexes = 0;
    b->fail_bswrite = 0;
    b->fail_bsread = 0;
  }
  TSTENG_BLOCK* Block() const { return held_ ? (TSTENG_BLOCK*)held_->eng_id : nullptr; }
  static int32_t Assign(const char* libref, const std::string& phys) {
    return xhlasgn(libref, "TSTENG  ", phys.data(), (int32_t)phys.size(), 0, nullptr);
  }
  // Makes a member of `bytes` through the byte-stream layer.
  static void Make(const char* lib, const std::string& mem, const char* type, const std::string& bytes = "x") {
    FNAME3 fn = Name(lib, mem, type);
    XC_FID* f = nullptr;
    ASSERT_EQ(xcopen(&f, &fn, XC_OUTPUT), 0) << mem;
    ASSERT_EQ(xcwrite(f, bytes.data(), (int64_t)bytes.size()), 0);
    ASSERT_EQ(xcclose(f, 0), 0);
  }
  XHETBL* held_ = nullptr;
  void* saved_ = nullptr;
  XH_GCB* gcb_ = nullptr;
};

}  // namespace xdskit
