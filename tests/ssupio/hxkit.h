// Test support of the host file layer: a base access method block hung in
// slot 8 of the process block for the life of a test, with the layer's own
// block made by hxinit; small file helpers.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "hx.h"
#include "testkit.h"
#include "tkfile.h"
#include "vv.h"
#include "vx.h"
#include "xx.h"

namespace hxkit {

class HxEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = vvgvlcb(8);
    memset(&xx_, 0, sizeof xx_);
    memset(&vx_, 0, sizeof vx_);
    memcpy(vx_.tag, "VX_GCB  ", 8);
    vx_.bufsiz = 4096;
    vx_.termid = -1;
    vx_.wxpid = xmpoolc(0, 65536, 0);
    ASSERT_NE(vx_.wxpid, nullptr);
    pthread_mutex_init(&vx_.lock, nullptr);
    xx_.host_wx = &vx_;
    vvsvlcb(8, &xx_);
    vx_.hxgcb = hxinit(&vx_);
    ASSERT_NE(vx_.hxgcb, nullptr);
  }
  void TearDown() override {
    hxterm(vx_.hxgcb);
    vx_.hxgcb = nullptr;
    vvsvlcb(8, saved_);
    pthread_mutex_destroy(&vx_.lock);
    xmpoold(vx_.wxpid);
  }
  HX_GCB* gcb() { return vx_.hxgcb; }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }

  testkit::TempDir dir_;
  XX_GCB xx_;
  VX_GCB vx_;
  void* saved_ = nullptr;
};

using testkit::FileText;

// Runs fn in a forked child; its result (0 success, else the failing check's
// number) is the child's exit status, returned here (-1 when it died).
inline int InChild(const std::function<int()>& fn) {
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace hxkit
