// Test support of filerefs and the base host access method: a real
// external-files block (xxinit) hung in slot 8 of the process block for the
// life of a test, host paths confined to a temporary directory, and small
// helpers for names, substitutions and files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hxkit.h"
#include "testkit.h"
#include "vv.h"
#include "wx.h"
#include "xx.h"
#include "yp.h"

namespace wxkit {

// An 8-character blank-padded name field (with a NUL after it).
struct Name8 {
  explicit Name8(const char* s) {
    memset(c, ' ', 8);
    memcpy(c, s, strnlen(s, 8));
    c[8] = 0;
  }
  std::string str() const { return std::string(c, 8); }
  char c[9];
};

// The substitution string stored last, or "" when none.
inline std::string Sub() {
  char* p = nullptr;
  int l = 0;
  if (xrgtsub(&p, &l) != 0 || !p) return "";
  return std::string(p, (size_t)l);
}

inline std::string Cwd() {
  char b[PATH_MAX];
  return getcwd(b, sizeof b) ? std::string(b) : std::string();
}

class WxEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("FILEENVREFS");
    setenv("FILEROOTS", Roots().c_str(), 1);
    Start();
  }
  void TearDown() override { Stop(); }
  // The roots of the test: its temporary directory.
  virtual std::string Roots() { return dir_.path(); }
  void Start() {
    saved_ = vvgvlcb(8);
    x_ = xxinit();
    ASSERT_NE(x_, nullptr);
    vvsvlcb(8, x_);
    xrmksub(0);
  }
  void Stop() {
    if (!x_) return;
    xxterm(x_);  // while the block is still the one in slot 8
    x_ = nullptr;
    vvsvlcb(8, saved_);
  }
  // A new block that reads the settings again.
  void Restart() {
    Stop();
    Start();
  }
  VX_GCB* wx() { return x_->host_wx; }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  std::string Write(const std::string& name, const std::string& contents) {
    return dir_.Write(name, contents);
  }
  // Assigns name to a path through the dispatching layer.
  int32_t Assign(const char* name, const std::string& path, const char* dev = "DISK    ",
                 WXBAG_STR* opts = nullptr) {
    Name8 n(name);
    return xxasgn(n.c, dev, path.c_str(), -1, opts);
  }
  // Opens a fileref; *len in and out.
  int32_t Open(XXFCB** f, const char* name, int32_t mode, int32_t fmt, int64_t* len,
               WXBAG_STR* opts = nullptr) {
    Name8 n(name);
    return xxopen(f, n.c, mode, fmt, len, opts, nullptr);
  }
  VX_PFI* Pfi(const char* name) {
    Name8 n(name);
    for (VX_LTP* l = wx()->ltphead; l; l = l->gnext)
      if (strncasecmp(l->lname, n.c, 8) == 0) return l->pfi;
    return nullptr;
  }

  testkit::TempDir dir_;
  XX_GCB* x_ = nullptr;
  void* saved_ = nullptr;
};

// Parses one option text through xxparse: the status, with the count and
// the block.
struct Parsed {
  int32_t rc = 0;
  int32_t ntokens = 0;
  WXBAG_STR* bag = nullptr;
};
inline Parsed ParseOne(const char* lname, const char* text, int32_t env = 20,
                       WXBAG_STR* bag = nullptr) {
  Parsed p;
  p.bag = bag;
  TOKSTR* t = ytrakcp();
  if (!t) {
    p.rc = -1;
    return p;
  }
  yttpshb(t, text);
  Name8 n(lname);
  p.rc = xxparse(n.c, "        ", env, t, &p.ntokens, (void**)&p.bag);
  ytrakdp(t);
  return p;
}

}  // namespace wxkit
