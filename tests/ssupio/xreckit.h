// Test support of records, compiled gets and puts, columns and keys: an
// open data set of the test engine with rows, record ids, column values.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "hs.h"
#include "vv.h"
#include "xdskit.h"
#include "xm.h"
#include "xo.h"

namespace xreckit {

typedef std::array<char, 16> Rid;

inline Rid MakeRid(char code, int64_t n = 0) {
  Rid r{};
  r[0] = code;
  memcpy(r.data() + 8, &n, 8);
  return r;
}

inline int64_t RidNum(const char* r) {
  int64_t n = 0;
  memcpy(&n, r + 8, 8);
  return n;
}

// The number at offset off of a record.
inline double Num(const char* rec, int64_t off) {
  double d;
  memcpy(&d, rec + off, 8);
  return d;
}

inline std::string Chars(const char* rec, int64_t off, size_t n) { return std::string(rec + off, n); }

// The test engine's data set "T" of `rows` rows with columns C1 (number at
// 0), C2 (10 characters at 8), C3 (number at 18); record length 26.
// A function as an engine slot.
template <class F>
xhslot_t SlotOf(F f) {
  return reinterpret_cast<xhslot_t>(reinterpret_cast<void (*)(void)>(f));
}

// Bytes of the calling thread's pool in use (handed out and not freed):
// a test compares it before and after, since the pool does not go
// through the leak checker.
inline long PoolUsed() {
  XMPOOL* p = vvxmpid();
  if (!p) p = xminit()->defpool;
  long used = 0;
  for (XMPUDL* u = p->puddles; u; u = u->next) {
    used += u->end - u->start;
    if (u->hwmark) used -= u->end - u->hwmark;
    for (XMFREE* c = u->free; c; c = c->next) used -= c->size;
  }
  return used;
}

// The process block (vvinit) comes first: compiled moves need the code
// generator's slot and the abort jump's thread key.
class RecEnv : public xdskit::XdsEnv {
 protected:
  void SetUp() override {
    ASSERT_EQ(hsgblinit(), 0);
    ASSERT_EQ(vvinit(), 0);
    xdskit::XdsEnv::SetUp();
  }
  void TearDown() override {
    xdskit::XdsEnv::TearDown();
    vvterm();
  }
  XO_FID* Open(int32_t mode, int32_t rows = 5, const std::string& mem = "T") {
    Block()->nrows = rows;
    if (!(mode & XO_OUTPUT)) Make("LIBA", mem, "DATA");
    XOPNSTR o;
    memset(&o, 0, sizeof o);
    o.name = xdskit::Name("LIBA", mem, "DATA");
    o.opnmode = mode;
    XO_FID* f = nullptr;
    EXPECT_EQ(xoopen(&f, &o), 0);
    return f;
  }
  // Reads with a record id of that code and number: the status; *rec.
  static int32_t Get(XO_FID* f, char code, int64_t n = 0, char** rec = nullptr) {
    Rid r = MakeRid(code, n);
    char* p = nullptr;
    int32_t rc = xogetr(f, r.data(), &p);
    if (rec) *rec = p;
    return rc;
  }
  // The C1 value of the current record (the row number).
  static double Cur(const XO_FID* f) { return f->fp.buf ? Num(f->fp.buf, 0) : -1; }
};

}  // namespace xreckit
