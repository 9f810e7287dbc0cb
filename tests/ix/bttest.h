// Test support of the B-tree engine tests: a component in memory whose
// reads and writes can be watched, 8-byte keys compared as plain bytes,
// and the open/put/scan calls in the shapes the tests use.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../ix/src/btint.h"
#include "ixtest.h"

namespace bttest {

// A component in memory; every write offset (with its size) and every read
// is recorded.
struct Comp {
  ixtest::MemComp mem;
  ixtest::NumKey key;
  std::vector<int64_t> writes;
  std::vector<int32_t> sizes;  // of each write
  std::vector<int64_t> reads;
  bool record = false;

  Comp() {
    ixtest::InitComp(&mem, "idx", &key.skb);
    mem.pub.mt.writeidx = Write;
    mem.pub.mt.readidx = Read;
    Self() = this;
  }
  ~Comp() { Self() = nullptr; }
  DA_IDX* idx() { return &mem.pub; }
  std::string& bytes() { return mem.bytes; }

  static Comp*& Self() {
    static Comp* c = nullptr;
    return c;
  }
  static hs_int32_t Write(DA_IDX* i, const void* buf, int32_t size, int64_t off, int32_t* nw) {
    Comp* c = (Comp*)i;
    if (c->record) {
      c->writes.push_back(off);
      c->sizes.push_back(size);
    }
    return ixtest::MemWrite(i, buf, size, off, nw);
  }
  // The offset of every page written, in the order written: a write of
  // several pages gives each of its pages.
  std::vector<int64_t> PageWrites(uint32_t psize) const {
    std::vector<int64_t> v;
    for (size_t i = 0; i < writes.size(); i++) {
      v.push_back(writes[i]);
      for (int64_t at = psize; at < sizes[i]; at += psize) v.push_back(writes[i] + at);
    }
    return v;
  }
  static hs_int32_t Read(DA_IDX* i, void* buf, int32_t size, int64_t off, int32_t* nr) {
    Comp* c = (Comp*)i;
    if (c->record) c->reads.push_back(off);
    return ixtest::MemRead(i, buf, size, off, nr);
  }
};
static_assert(offsetof(Comp, mem) == 0);

// Key bytes of a number: big-endian, so byte order is numeric order.
inline void KeyOf(uint64_t v, unsigned char* out) {
  for (int i = 0; i < 8; i++) out[i] = (unsigned char)(v >> (56 - 8 * i));
}
inline uint64_t NumOf(const void* p) {
  const unsigned char* b = (const unsigned char*)p;
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v = (v << 8) | b[i];
  return v;
}

struct Opts {
  uint32_t psize = 8192;
  int64_t segsize = INT64_MAX;
  bool noequals = true;
  int32_t type = IX_CONTINUOUS;
  uint32_t cachesize = 0;
  uint32_t options_present = 1;
  uint32_t sorted = 0;
  int32_t minkeypage = 0;
};

inline IX_HEADER_D HeaderOf(const Opts& o) {
  return IX_HEADER_D{IX_VERSION, o.type, o.segsize, 8, IX_CLEAN};
}

// Opens (both phases); *rc gets the first failure.  Null on failure (the
// handle is then released).
inline DB* Open(Comp& c, uint32_t mode, const Opts& o, int* rc) {
  BTREEINFO info;
  memset(&info, 0, sizeof info);
  info.flags = 1;
  info.psize = o.psize;
  info.segsize = o.segsize;
  info.openmode = mode;
  info.noequals = o.noequals;
  info.dsize = 8;
  info.cachesize = o.cachesize;
  info.options_present = o.options_present;
  info.sorted = o.sorted;
  info.minkeypage = o.minkeypage;
  DB* db = nullptr;
  *rc = __bt_open(c.idx(), mode, &info, nullptr, &db, 0);
  if (*rc != 0) return nullptr;
  IX_HEADER_D h = HeaderOf(o);
  if (mode != BT_OM_CREATE) {
    if (c.bytes().size() >= sizeof h) memcpy(&h, c.bytes().data(), sizeof h);
  }
  *rc = __bt_open(c.idx(), mode, &info, &h, &db, 1);
  if (*rc != 0) {
    __bt_close(db, -1, nullptr, 1);
    return nullptr;
  }
  if (mode == BT_OM_READ) {
    *rc = __bt_load_desc(db);
    if (*rc != 0) {
      __bt_close(db, -1, nullptr, 1);
      return nullptr;
    }
  }
  return db;
}

// put of key v with row r (machine order).
inline int Put(DB* db, uint64_t v, int64_t r, uint32_t mode = R_PUT) {
  unsigned char k[8];
  KeyOf(v, k);
  DBT key{k, 8}, data{&r, 8};
  return db->put(db, &key, &data, mode);
}

struct Ent {
  uint64_t key;
  int64_t row;
  bool operator==(const Ent& o) const { return key == o.key && row == o.row; }
  bool operator<(const Ent& o) const { return key < o.key || (key == o.key && row < o.row); }
};

// Row of a returned data item, by the tree's form.
inline int64_t RowOf(DB* db, const DBT& d) {
  if (bt_tree_flags(db) & B_NOEQUALS) {
    int64_t r;
    memcpy(&r, d.data, 8);
    return r;
  }
  return (int64_t)NumOf(d.data);
}

// Every entry from first to last (or last to first), at most limit.
inline std::vector<Ent> Scan(DB* db, bool forward = true, size_t limit = 10000000) {
  std::vector<Ent> out;
  DBT k, d;
  int32_t ex;
  int rc = db->seq(db, &k, &d, forward ? R_FIRST : R_LAST, &ex);
  while (rc == 0 && out.size() < limit) {
    out.push_back(Ent{NumOf(k.data), RowOf(db, d)});
    rc = db->seq(db, &k, &d, forward ? R_NEXT : R_PREV, &ex);
  }
  EXPECT_GE(rc, 0);
  return out;
}

}  // namespace bttest
