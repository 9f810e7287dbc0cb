// Test support of the code generator: a process block with an open code
// stream, running a call under the stream's jump buffer, encoding one
// record, and an independent disassembler (objdump) over encoded bytes.
#pragma once

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

#include "vg.h"
#include "vginst.h"
#include "vvtest.h"
#include "wg.h"

// A process block and one stream opened with `flags`; the stream's
// code-generation pool is its own pool, as during generation.
class StreamTest : public ProcessBlock {
 protected:
  void Open(uint64_t flags) {
    ASSERT_EQ(wgopen(&root_, flags, nullptr, 0), 0);
    ASSERT_NE(root_, nullptr);
    root_->codegen_pool = root_->vgpool;
  }
  void SetUp() override {
    ProcessBlock::SetUp();
    Open(0);
  }
  void TearDown() override {
    if (root_) wgexect(root_);
    root_ = nullptr;
    ProcessBlock::TearDown();
  }
  VGSEGHD* root_ = nullptr;
};

// Runs f() with the stream's jump buffer registered: the status it jumped
// with, or 0 when it returned.  f and the frames below it hold nothing with
// a non-trivial destructor.
template <class F>
int32_t Jumped(VGSEGHD* root, F f) {
  jmp_buf jb;
  volatile int32_t rc = setjmp(jb);
  if (rc != 0) {
    wgfail(root, nullptr);
    return rc;
  }
  wgfail(root, &jb);
  f();
  wgfail(root, nullptr);
  return 0;
}

// One instruction disassembled by objdump: offset, length, text (the
// "rex" markers of empty or ignored REX bits dropped, blanks collapsed).
struct DisLine {
  int off;
  int len;
  std::string text;
};

// Disassembles the bytes as 64-bit code with objdump (Intel syntax).
// Fails the test when objdump cannot be run.
std::vector<DisLine> Objdump(const std::vector<uint8_t>& bytes);

std::string Hex(const std::vector<uint8_t>& bytes);
