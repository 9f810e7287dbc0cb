// Test support of generated routines: a process block with the abort jump
// key, streams built through the WG calls, bound and run, and probes that
// C callees use to see how generated code called them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hs.h"
#include "vg.h"
#include "vggen.h"
#include "vvtest.h"
#include "wg.h"
#include "wgtest.h"

extern "C" {
// Set by the probe stubs at the call: the caller's stack pointer, its value
// modulo 16, and AL.
extern uintptr_t gProbeSp;
extern int gProbeAlign;
extern int gProbeAl;
}

// A stream under construction.
struct Prog {
  VGSEGHD* s = nullptr;

  objloc Var(void* p) {
    objloc o = 0;
    EXPECT_EQ(wgdfobj(s, p, 0, &o), 0);
    return o;
  }
  objloc Con(void* p) {
    objloc o = 0;
    EXPECT_EQ(wgdfobj(s, p, 1, &o), 0);
    return o;
  }
  objloc Fn(void* f) {
    objloc o = 0;
    EXPECT_EQ(wgintrn(s, f, &o), 0);
    return o;
  }
  objloc Label() {
    if (labelseg < 0) {
      EXPECT_EQ(wgsegi(s, WG_C_LABEL, &labelseg), 0);
    }
    objloc o = 0;
    EXPECT_EQ(wgsegal(s, labelseg, WG_LABEL, 0, 1, &o), 0);
    return o;
  }
  void Emit(int op, int type, uint64_t mod, objloc a, objloc b, objloc r) {
    EXPECT_EQ(wgemit(s, op, type, mod, a, b, r), 0);
  }
  void Parm(int type, objloc r, uint64_t mod = 0) { Emit(PARM_, type, mod, 0, 0, r); }
  void Func(int type, objloc fn, objloc r = 0, uint64_t mod = 0) { Emit(FUNC_, type, mod, fn, 0, r); }
  void TermLit(int rc) { Emit(TERM_, WG_INT, WGRLIT, 0, 0, (objloc)(uint32_t)rc); }
  void TermVar(objloc r) { Emit(TERM_, WG_INT, 0, 0, 0, r); }
  void DefLabel(objloc l) { Emit(LABEL_, WG_LABEL, 0, 0, 0, l); }
  void Link(objloc l) { Emit(LINK_, WG_LABEL, 0, 0, 0, l); }
  void Ret() { Emit(RET_, WG_VOID, 0, 0, 0, 0); }

  int labelseg = -1;
};

class RoutineTest : public ProcessBlock {
 protected:
  void SetUp() override {
    ASSERT_EQ(hsgblinit(), 0);  // the abort jump's thread key
    ProcessBlock::SetUp();
  }
  void TearDown() override {
    for (VGSEGHD* s : streams_) wgexect(s);
    streams_.clear();
    ProcessBlock::TearDown();
  }
  Prog Open(uint64_t flags = 0) {
    Prog p;
    EXPECT_EQ(wgopen(&p.s, flags, nullptr, 0), 0);
    streams_.push_back(p.s);
    return p;
  }
  void End(VGSEGHD* s) {
    for (size_t i = 0; i < streams_.size(); ++i)
      if (streams_[i] == s) streams_.erase(streams_.begin() + (long)i);
    EXPECT_EQ(wgexect(s), 0);
  }
  // wgbind under the stream's jump buffer: its status, or the jump's.
  static int32_t Bind(VGSEGHD* s) {
    int32_t rc = 0;
    int32_t j = Jumped(s, [&] { rc = wgbind(s); });
    return j ? j : rc;
  }
  static int Run(VGSEGHD* s) {
    int r = -12345;
    EXPECT_EQ(wgexec(s, 0, &r), 0);
    return r;
  }
  // The routine's code, from the start of its code block to its end.
  static std::vector<uint8_t> Code(VGSEGHD* s) {
    return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(s->code.c_start),
                                reinterpret_cast<uint8_t*>(s->code.c_end));
  }
  // The routine's code as objdump lists it, one instruction a line.
  static std::vector<std::string> Listing(VGSEGHD* s) {
    std::vector<std::string> v;
    for (const DisLine& d : Objdump(Code(s))) v.push_back(d.text);
    return v;
  }
  std::vector<VGSEGHD*> streams_;
};
