// Test support of the index tests: a component held in memory, a table
// whose index methods are recording stand-ins, a key builder over one
// 8-byte numeric column, and a table of index types whose operations
// record every call.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dagcb.h"
#include "dalib.h"
#include "daopn.h"
#include "damdf.h"
#include "darc.h"
#include "ix.h"
#include "skb.h"

namespace ixtest {

// Every call made by the stand-ins, in order ("addidx", "open 64", ...).
inline std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}
inline bool Logged(const std::string& what) {
  for (auto& s : Log())
    if (s == what) return true;
  return false;
}

// A component file in memory.
struct MemComp {
  DA_IDX pub;  // first: the handle the index code sees
  std::string name;
  std::string bytes;
  int64_t size = 0;
  int32_t closed = -1;  // state given to closeidx, -1 while open
  hs_int32_t readrc = 0;
};
static_assert(offsetof(MemComp, pub) == 0);

inline hs_int32_t MemRead(DA_IDX* idx, void* buf, int32_t size, int64_t offset, int32_t* nread) {
  MemComp* c = (MemComp*)idx;
  *nread = 0;
  if (c->readrc) return c->readrc;
  if (offset >= (int64_t)c->bytes.size()) return DA_RC_EOF;
  int64_t n = std::min<int64_t>(size, (int64_t)c->bytes.size() - offset);
  memcpy(buf, c->bytes.data() + offset, (size_t)n);
  *nread = (int32_t)n;
  return n < size ? DA_RC_EOF : 0;
}
inline hs_int32_t MemWrite(DA_IDX* idx, const void* buf, int32_t size, int64_t offset,
                           int32_t* nw) {
  MemComp* c = (MemComp*)idx;
  if ((int64_t)c->bytes.size() < offset + size) c->bytes.resize((size_t)(offset + size));
  memcpy(c->bytes.data() + offset, buf, (size_t)size);
  c->size = (int64_t)c->bytes.size();
  *nw = size;
  return 0;
}
inline hs_int32_t MemClose(DA_IDX* idx, int32_t state) {
  MemComp* c = (MemComp*)idx;
  c->closed = state;
  Log().push_back("close " + c->name + " " + std::to_string(state));
  return 0;
}

inline void InitComp(MemComp* c, const std::string& name, SKB_KEY* skb) {
  memset(&c->pub, 0, sizeof c->pub);
  c->name = name;
  c->pub.mt.readidx = MemRead;
  c->pub.mt.writeidx = MemWrite;
  c->pub.mt.closeidx = MemClose;
  c->pub.skb = skb;
  c->pub.filesize = &c->size;
  c->pub.thrno = -1;
}

// The component header bytes.
inline std::string Header(int32_t version, int32_t type, int64_t segsize, int32_t vlen,
                          int32_t state) {
  IX_HEADER_D h{version, type, segsize, vlen, state};
  return std::string((const char*)&h, sizeof h);
}
inline int32_t StateOf(const MemComp& c) {
  int32_t s = 0;
  if (c.bytes.size() >= 24) memcpy(&s, c.bytes.data() + 20, 4);
  return s;
}

// A key builder over one 8-byte numeric column at offset 0 of the row.
struct NumKey {
  SKB_KEY skb;
  NumKey() {
    EXPECT_EQ(skbinit(&skb, nullptr, nullptr, nullptr, SKB_MAKEKEY | SKB_OBSNO, 8, 1), 0);
    EXPECT_EQ(skb.mt.addcol(&skb, 0, 8, SKB_TNUM, 0), 0);
    EXPECT_EQ(skb.mt.addend(&skb, 0), 0);
  }
  ~NumKey() {
    if (skb.mt.destroy) skb.mt.destroy(&skb);
  }
};

// A table whose index methods are stand-ins: one index with an "idx" and
// an "aux" component in memory.
struct FakeTable {
  DA_FID fid;
  DA_XOEHEAD xoe;
  DA_KEYSTR kstr;
  MemComp idx, aux;
  NumKey key;
  uint32_t keyflags = 0;
  hs_int32_t openrc = 0, addrc = 0, sharerc = 0;
  int shares = 0;  // read shares taken minus those cleared
  std::map<std::string, int> opened;

  FakeTable() {
    memset(&fid, 0, sizeof fid);
    memset(&xoe, 0, sizeof xoe);
    memset(&kstr, 0, sizeof kstr);
    xoe.idxsegsize = 1024;
    xoe.obslen = 8;
    xoe.numobs = 0;
    fid.xoehdr = &xoe;
    InitComp(&idx, "idx", &key.skb);
    InitComp(&aux, "aux", &key.skb);
    Current() = this;
    DA_FIDMT* mt = &fid.head.mt;
    mt->addidx = [](DA_FID*, U_SNAME*, da_flags_t kf, int32_t, int32_t*) -> hs_int32_t {
      Current()->keyflags = kf;
      Log().push_back("addidx " + std::to_string(kf));
      return Current()->addrc;
    };
    mt->dropidx = [](DA_FID*, U_SNAME*, da_flags_t f) -> hs_int32_t {
      Log().push_back("dropidx " + std::to_string(f));
      return 0;
    };
    mt->openidx = [](DA_FID*, U_SNAME*, da_flags_t f, DA_IDX** out) -> hs_int32_t {
      FakeTable* t = Current();
      Log().push_back("open " + std::to_string(f));
      *out = nullptr;
      if (t->openrc) return t->openrc;
      MemComp* c = (f & DA_IO_AUX) ? &t->aux : &t->idx;
      c->closed = -1;
      *out = &c->pub;
      return 0;
    };
    mt->queryicb = [](DA_FID*, U_SNAME*, DA_KEYSTR** k) -> hs_int32_t {
      FakeTable* t = Current();
      t->kstr.keyflags = t->keyflags;
      *k = &t->kstr;
      return 0;
    };
    mt->setshare = [](DA_FID*, int32_t mode) -> hs_int32_t {
      FakeTable* t = Current();
      Log().push_back("share " + std::to_string(mode));
      if (mode == DA_SHRREAD && t->sharerc) return t->sharerc;
      t->shares += mode == DA_SHRREAD ? 1 : -1;
      return 0;
    };
    mt->setkeystat = [](DA_FID*, U_SNAME*, DA_KEYSTAT*) -> hs_int32_t {
      Log().push_back("setkeystat");
      return 0;
    };
  }
  ~FakeTable() { Current() = nullptr; }
  static FakeTable*& Current() {
    static FakeTable* t = nullptr;
    return t;
  }
};

inline U_SNAME Name(const char* s) {
  U_SNAME n;
  memset(&n, ' ', sizeof n);
  n.len = (int16_t)strlen(s);
  memcpy(n.name, s, strlen(s));
  return n;
}

}  // namespace ixtest
