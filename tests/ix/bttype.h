// Test support of the B-tree index type tests: a table (the index tests'
// stand-in) whose keys are L plain bytes, with deleted rows, and the calls
// that build a segmented (type 1) or global (type 4) component row by row,
// open it for reading and answer terms segment by segment.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../../ix/src/ixbtp.h"
#include "dadmp.h"
#include "ixtest.h"

namespace bttype {

typedef std::set<hs_obsno_t> Rows;

// The table's deleted rows, as the delete map hands them out.
typedef std::map<hs_obsno_t, std::vector<uint32_t>> DelMaps;  // by segment base
struct Dmp {
  DA_DMP pub;
  DelMaps* maps;
};
static_assert(offsetof(Dmp, pub) == 0);

inline hs_int32_t ReadDel(DA_DMP* d, hs_obsno_t segobs, uint32_t** bm, int32_t* size) {
  Dmp* f = (Dmp*)d;
  auto it = f->maps->find(segobs);
  if (it == f->maps->end()) {
    *bm = nullptr;
    *size = 0;
    return DA_RC_NODELMAP;
  }
  *bm = it->second.data();
  *size = (int32_t)(it->second.size() * 4);
  return 0;
}
inline hs_int32_t FreeDel(DA_DMP*) { return 0; }

// Key bytes of a number (8 bytes, big-endian: byte order is numeric order).
inline std::string Num(uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; i++) s[(size_t)i] = (char)(v >> (56 - 8 * i));
  return s;
}

struct Tab {
  ixtest::FakeTable t;
  SKB_KEY skb;
  int32_t L;
  int64_t S;
  DelMaps delmaps;
  Dmp dmp;
  U_SNAME name = ixtest::Name("IX");
  std::vector<std::string> keys;  // per row from 1; "" for a row without key
  std::set<hs_obsno_t> deleted;

  Tab(int32_t keylen, int64_t segsize, int64_t numobs) : L(keylen), S(segsize) {
    EXPECT_EQ(skbmeminit(&skb, keylen, keylen + 8), 0);
    t.idx.pub.skb = &skb;
    t.aux.pub.skb = &skb;
    t.xoe.idxsegsize = segsize;
    t.xoe.numobs = numobs;
    t.fid.segsize = segsize;
    dmp.maps = &delmaps;
    dmp.pub.mt.readdelmap = ReadDel;
    dmp.pub.mt.freedelmap = FreeDel;
    Self() = this;
    t.fid.head.mt.getdelmap = [](DA_FID*, DA_DMP** out) -> hs_int32_t {
      *out = &Self()->dmp.pub;
      return 0;
    };
  }
  ~Tab() { Self() = nullptr; }
  static Tab*& Self() {
    static Tab* p = nullptr;
    return p;
  }

  DA_IDX* Comp(int32_t type) { return type == IX_GLOBAL_BTREE ? &t.aux.pub : &t.idx.pub; }
  IX_HEADER_D Header(int32_t type) { return IX_HEADER_D{IX_VERSION, type, S, L, IX_DIRTY}; }

  void MarkDeleted(hs_obsno_t r) {
    hs_obsno_t base = (r - 1) / S * S + 1;
    auto& v = delmaps[base];
    if (v.empty()) v.assign((size_t)bm_bitmap_size(S) / 4, 0);
    bm_set_bit(v.data(), base, r);
    deleted.insert(r);
  }

  // A new global tree starts with its translation table, as the build
  // layer writes it.
  static void WriteTable(int32_t type, IX_SPECIFIC_T* sp) {
    if (type != IX_GLOBAL_BTREE) return;
    hs_trntbl_t tbl[256];
    hsttdfl(tbl);
    ASSERT_EQ(sp->trntbl(sp->ix_private, tbl, IX_WRITE_TRNTBL), 0);
  }

  // Creates the component and adds every row that has a key; the finish
  // counts the rest.  Type 4 then takes the deleted rows out through an
  // append open.
  void Build(int32_t type, uint32_t options = 0) {
    IX_HEADER_D h = Header(type);
    IX_SPECIFIC_T sp = {};
    ASSERT_EQ(ixbtrcr(&h, &t.fid, Comp(type), options, 8, &sp), 0);
    WriteTable(type, &sp);
    for (size_t i = 0; i < keys.size(); i++) {
      if (!keys[i].empty()) {
        ASSERT_EQ(sp.add(sp.ix_private, keys[i].data(), (hs_obsno_t)i + 1, 0), 0);
      }
    }
    DA_KEYSTAT st = {};
    ASSERT_EQ(sp.finish(sp.ix_private, &st), 0);
    ix_save_state(Comp(type), IX_CLEAN);
    if (type == IX_GLOBAL_BTREE && !deleted.empty()) {
      IX_SPECIFIC_T ap = {};
      ASSERT_EQ(ixbtrap(&h, Comp(type), &ap, &t.fid, &name, options), 0);
      for (hs_obsno_t r : deleted) {
        if (!keys[(size_t)r - 1].empty()) {
          ASSERT_EQ(ap.del(ap.ix_private, keys[(size_t)r - 1].data(), r), 0) << r;
        }
      }
      ASSERT_EQ(ap.finish(ap.ix_private, &st), 0);
      ix_save_state(Comp(type), IX_CLEAN);
    }
  }

  IX_INDEX_T* Open(int32_t type) {
    IX_INDEX_T* ix = nullptr;
    hs_int32_t rc = ixopen(&t.fid, &name, type == IX_GLOBAL_BTREE ? IX_OO_GLOBAL : 0, 4, nullptr, &ix);
    EXPECT_TRUE(rc == 0 || rc == IX_RC_DIRTY) << std::hex << rc;
    return ix;
  }
};

// The rows of a list.
inline Rows ListRows(ix_list_t l) {
  Rows out;
  ixrwndl(l);
  hs_obsno_t buf[64];
  for (;;) {
    int32_t n = 64;
    if (ixrtrve(l, buf, &n) != 0 || n == 0) break;
    out.insert(buf, buf + n);
  }
  return out;
}

// One term on the segment of row `first`: the status and the rows.
inline hs_int32_t Term(IX_INDEX_T* ix, const std::string& v, int32_t op, hs_obsno_t first,
                       Rows* rows) {
  IX_SEGOP_T term = {};
  EXPECT_EQ(ixgetl(&term.list), 0);
  std::string copy = v;
  term.value = copy.data();
  term.v_length = (int32_t)v.size();
  term.op = op;
  term.segment = first;
  hs_int32_t rc = ix->fp.initseg(ix, &term, 0, 0);
  Rows r = ListRows(term.list);
  if (rows) rows->insert(r.begin(), r.end());
  ixfreel(term.list);
  EXPECT_EQ(copy, v) << "the term's value changed";
  return rc;
}

// The union of a term over every segment of the table.
inline Rows Where(IX_INDEX_T* ix, const std::string& v, int32_t op, int64_t numobs, int64_t S) {
  Rows out;
  for (hs_obsno_t first = 1; first <= numobs; first += S)
    EXPECT_EQ(Term(ix, v, op, first, &out), 0) << "segment " << first << " op " << op;
  return out;
}

struct Hit {
  std::string key;
  hs_obsno_t row;
  bool operator==(const Hit& o) const { return key == o.key && row == o.row; }
};

// Every entry of the range in batches of cap.
inline std::vector<Hit> Range(IX_INDEX_T* ix, int32_t L, IX_BOUNDS_T* bounds, int32_t cap,
                              std::vector<int32_t>* batches = nullptr) {
  std::vector<Hit> out;
  std::vector<char> keys((size_t)cap * (size_t)L);
  std::vector<hs_obsno_t> rows((size_t)cap);
  for (int guard = 0; guard < 100000; guard++) {
    int32_t n = cap;
    EXPECT_EQ(ix->fp.ggetpnt(ix, bounds, keys.data(), rows.data(), &n), 0);
    if (batches) batches->push_back(n);
    if (n == 0) break;
    for (int32_t i = 0; i < n; i++)
      out.push_back(Hit{std::string(keys.data() + (size_t)i * (size_t)L, (size_t)L), rows[(size_t)i]});
  }
  return out;
}

}  // namespace bttype
