// Test support of the thread service and the message formatter: a process
// control block for the test's life, the pools on the manager's chain, and
// the lines that reach a print hook.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vv.h"
#include "xm.h"
#include "yp.h"

// The process control block, built for the test and ended after it.  The
// thread that builds it writes through the process's formatter block, so
// each test starts with a fresh one.
class ProcessBlock : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(vvinit(), 0); }
  void TearDown() override { vvterm(); }
};

// Pools made by xmpoolc that still exist.
inline int PoolCount() {
  int n = 0;
  for (XMPOOL* p = xminit()->poolchain; p; p = p->next) ++n;
  return n;
}

// Lines handed to the calling thread's print hook while the object lives:
// the line type and the text with its carriage-control byte.
class HookLines {
 public:
  HookLines() {
    xpgetpm(&oldfp_, &olddata_);
    xpsetpm(Hook, this);
  }
  ~HookLines() { xpsetpm(oldfp_, olddata_); }
  HookLines(const HookLines&) = delete;
  HookLines& operator=(const HookLines&) = delete;

  std::vector<std::pair<long, std::string>> lines;

  // The texts without their carriage-control byte.
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const auto& l : lines) t.push_back(l.second.empty() ? "" : l.second.substr(1));
    return t;
  }

 private:
  // Threads that forward their lines to this hook (a join's threads) may
  // write while the thread that installed it writes too.
  static int Hook(void* data, long type, char* buf, long len) {
    auto* h = static_cast<HookLines*>(data);
    std::lock_guard<std::mutex> hold(h->mu_);
    h->lines.emplace_back(type, std::string(buf, (size_t)len));
    return 0;
  }
  std::mutex mu_;
  xppmfp_t oldfp_ = nullptr;
  void* olddata_ = nullptr;
};
