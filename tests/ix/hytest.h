// Test support of the hybrid index tests: a table (the index tests'
// stand-in) with the main component and the value component of one hybrid
// index in memory, the value tree built through the B-tree type from a
// list of value records, and a small writer of main components from rows
// by value.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../../ix/src/ixbtp.h"
#include "ixhy.h"
#include "ixtest.h"

namespace hytest {

typedef std::set<hs_obsno_t> Rows;

struct Value {
  std::string key;
  std::string data;  // 24-byte record, or 8 bytes for a unique index
};

inline std::string Rec(int64_t loc, int64_t obs, int32_t segs, uint32_t bits) {
  IXHYBRID_BTDATA_D r{loc, obs, segs, bits};
  return std::string((const char*)&r, sizeof r);
}

struct Tab {
  ixtest::FakeTable t;
  ixtest::MemComp hbx;
  SKB_KEY skb;
  int32_t L;
  int64_t S;
  U_SNAME name = ixtest::Name("HY");
  int32_t hbxreads = 0;  // reads of the value component

  Tab(int32_t keylen, int64_t segsize, int64_t numobs) : L(keylen), S(segsize) {
    EXPECT_EQ(skbmeminit(&skb, keylen, keylen + 8), 0);
    t.idx.pub.skb = &skb;
    t.aux.pub.skb = &skb;
    ixtest::InitComp(&hbx, "hbx", &skb);
    t.xoe.idxsegsize = segsize;
    t.xoe.numobs = numobs;
    t.fid.segsize = segsize;
    t.fid.maxsegratio = -1;
    Self() = this;
    t.fid.head.mt.openidx = [](DA_FID*, U_SNAME*, da_flags_t f, DA_IDX** out) -> hs_int32_t {
      Tab* s = Self();
      ixtest::Log().push_back("open " + std::to_string(f));
      if (s->t.openrc) return s->t.openrc;
      ixtest::MemComp* c = (f & DA_IO_HYB) ? &s->hbx : &s->t.idx;
      c->closed = -1;
      *out = &c->pub;
      return 0;
    };
    hbx.pub.mt.readidx = [](DA_IDX* idx, void* buf, int32_t size, int64_t off,
                            int32_t* n) -> hs_int32_t {
      __atomic_add_fetch(&Self()->hbxreads, 1, __ATOMIC_RELAXED);
      return ixtest::MemRead(idx, buf, size, off, n);
    };
  }
  ~Tab() { Self() = nullptr; }
  static Tab*& Self() {
    static Tab* p = nullptr;
    return p;
  }

  void SetMain(const std::string& bytes) {
    t.idx.bytes = bytes;
    t.idx.size = (int64_t)bytes.size();
  }

  // The value tree from values in ascending key order.
  void BuildTree(const std::vector<Value>& values, int32_t datalen = 24) {
    hbx.bytes.clear();
    hbx.size = 0;
    IX_HEADER_D h{IX_VERSION, IX_GLOBAL_BTREE, S, L, IX_CLEAN};
    IX_SPECIFIC_T sp = {};
    ASSERT_EQ(ixbtrcr(&h, &t.fid, &hbx.pub, 0x51, datalen, &sp), 0);
    hs_trntbl_t tbl[256];
    hsttdfl(tbl);
    ASSERT_EQ(sp.trntbl(sp.ix_private, tbl, IX_WRITE_TRNTBL), 0);
    DB* db = (DB*)sp.ix_private;
    for (const Value& v : values) {
      ASSERT_EQ((int32_t)v.key.size(), L);
      ASSERT_EQ((int32_t)v.data.size(), datalen);
      DBT k{const_cast<char*>(v.key.data()), (size_t)L};
      DBT d{const_cast<char*>(v.data.data()), (size_t)datalen};
      ASSERT_EQ(db->lock(db, DA_IDXLKWR), 0);
      ASSERT_EQ(db->put(db, &k, &d, R_PUT), 0) << v.key;
      db->lock(db, DA_IDXUNLK);
    }
    int64_t keep = t.xoe.numobs;
    t.xoe.numobs = 0;
    DA_KEYSTAT st = {};
    ASSERT_EQ(sp.finish(sp.ix_private, &st), 0);
    t.xoe.numobs = keep;
    ix_save_state(&hbx.pub, IX_CLEAN);
    hbxreads = 0;
  }

  IX_INDEX_T* Open(int32_t maxthreads = 4, hs_int32_t* rcout = nullptr) {
    IX_INDEX_T* ix = nullptr;
    hs_int32_t rc = ixopen(&t.fid, &name, 0, maxthreads, nullptr, &ix);
    if (rcout)
      *rcout = rc;
    else
      EXPECT_EQ(rc, 0) << std::hex << rc;
    return ix;
  }
};

inline IXH_HEADER_R* Hr(IX_INDEX_T* ix) { return (IXH_HEADER_R*)ix->ix_private; }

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

inline IX_SEGOP_T Term(const std::string& v, int32_t op, hs_obsno_t first) {
  IX_SEGOP_T term = {};
  term.value = v.empty() ? nullptr : const_cast<char*>(v.data());
  term.v_length = (int32_t)v.size();
  term.op = op;
  term.segment = first;
  return term;
}

// The same for a literal, which outlives the term.
inline IX_SEGOP_T Term(const char* v, int32_t op, hs_obsno_t first) {
  IX_SEGOP_T term = {};
  term.value = *v ? const_cast<char*>(v) : nullptr;
  term.v_length = (int32_t)strlen(v);
  term.op = op;
  term.segment = first;
  return term;
}

// One term on the segment of row `first` through initseg.
inline hs_int32_t Seg(IX_INDEX_T* ix, const std::string& v, int32_t op, hs_obsno_t first,
                      Rows* rows, int32_t thrno = 0) {
  IX_SEGOP_T term = Term(v, op, first);
  EXPECT_EQ(ixgetl(&term.list), 0);
  hs_int32_t rc = ix->fp.initseg(ix, &term, thrno, 0);
  int64_t n = -1;
  EXPECT_EQ(ixcntl(term.list, &n), 0);
  Rows r = ListRows(term.list);
  EXPECT_EQ(n, (int64_t)r.size()) << "count against the rows of segment " << first;
  if (rows) rows->insert(r.begin(), r.end());
  ixfreel(term.list);
  return rc;
}

// A term over every segment through initseg.
inline Rows Direct(IX_INDEX_T* ix, const std::string& v, int32_t op, int64_t nsegs, int64_t S) {
  Rows out;
  for (int64_t s = 0; s < nsegs; s++)
    EXPECT_EQ(Seg(ix, v, op, s * S + 1, &out), 0) << "segment " << s << " op " << op;
  return out;
}

// A term pre-evaluated, then every segment taken; an IX_NE term is
// complemented by the caller within the table's rows.
inline Rows Pre(IX_INDEX_T* ix, const std::string& v, int32_t op, int64_t nsegs, int64_t S,
                hs_obsno_t numobs) {
  Rows out;
  IX_SEGOP_T term = Term(v, op, 1);
  EXPECT_EQ(ix->fp.preeval(ix, &term), 0);
  for (int64_t s = 0; s < nsegs; s++) {
    IX_SEGOP_T one = term;
    EXPECT_EQ(ixgetl(&one.list), 0);
    one.segment = s * S + 1;
    EXPECT_EQ(ix->fp.preevallist(ix, &one, 0), 0);
    if (op == IX_NE && one.segment <= numobs) {
      EXPECT_EQ(ixunary(one.list, one.list, IX_NOT, s, S, numobs), 0);
    }
    Rows r = ListRows(one.list);
    out.insert(r.begin(), r.end());
    ixfreel(one.list);
  }
  EXPECT_EQ(ix->fp.preevalcln(ix, term.ixpriv), 0);
  return out;
}

// Writes main components from rows by value.  Forms: one row -> single
// row; one segment -> plain, run-length or row list in turn; more
// segments -> a segment list in chunks of `chunk` entries, the head part
// full or not in turn.
struct Writer {
  int64_t S;
  int32_t L;
  int32_t chunk = 3;
  bool unique = false;
  std::string bytes;
  int64_t n_chunks = 0, n_segl = 0, n_values = 0, n_vdeletes = 0;
  int32_t turn = 0;

  Writer(int64_t segsize, int32_t keylen) : S(segsize), L(keylen) {
    bytes.assign(IXH_HEADER_SIZE + (size_t)keylen, '\0');
  }
  int64_t Append(const std::string& b) {
    int64_t off = (int64_t)bytes.size();
    bytes += b;
    return off;
  }
  // The stored bytes of a segment; *form may fall back to the plain form.
  std::string Stored(int64_t segno, const std::vector<hs_obsno_t>& rows, int32_t* formio,
                     int64_t* data) {
    int32_t form = *formio;
    // A row list is kept only where it is shorter than the bitmap.
    if (form == Bm_Bit_List && (int64_t)rows.size() * 8 > bm_bitmap_size(S)) form = Bm_Compression_1;
    int32_t size = bm_bitmap_size(S);
    std::vector<uint32_t> bm((size_t)size / 4, 0);
    int64_t base = segno * S + 1;
    for (hs_obsno_t r : rows) bm_set_bit(bm.data(), base, r);
    std::string out;
    if (form == Bm_Bit_List) {
      out.assign((const char*)rows.data(), rows.size() * 8);
    } else if (form == Bm_Compression_1) {
      std::string enc((size_t)size * 2 + 8, '\0');
      bm_cpr_t f;
      int32_t n = bm_compress(bm.data(), (unsigned char*)enc.data(), (int32_t)enc.size(), base,
                              rows.front(), rows.back(), size, &f);
      if (f == Bm_Compression_1 && n > 0) {
        out = enc.substr(0, (size_t)n);
      } else {
        form = Bm_Not_Compressed;
      }
    }
    if (form == Bm_Not_Compressed) out.assign((const char*)bm.data(), (size_t)size);
    *data = (int64_t)out.size();
    *formio = form;
    return out;
  }
  // The value's record (24 bytes, or 8 for a unique index).
  std::string Add(const std::vector<hs_obsno_t>& sorted_rows) {
    if (sorted_rows.empty()) {
      n_vdeletes++;
      if (unique) return std::string(8, '\0');
      return Rec(0, 0, 0, ixhy_rec_bits(0, false, false, Bm_Deleted));
    }
    n_values++;
    std::map<int64_t, std::vector<hs_obsno_t>> bysegs;
    for (hs_obsno_t r : sorted_rows) bysegs[(r - 1) / S].push_back(r);
    if (unique) {
      int64_t r = sorted_rows.front();
      return std::string((const char*)&r, 8);
    }
    if (sorted_rows.size() == 1) {
      int64_t r = sorted_rows.front();
      return Rec(0, r, 0, ixhy_rec_bits((int32_t)((r - 1) / S), true, false, Bm_One_Bit_Set));
    }
    static const int32_t kForms[] = {Bm_Not_Compressed, Bm_Compression_1, Bm_Bit_List};
    if (bysegs.size() == 1) {
      int32_t form = kForms[turn++ % 3];
      int64_t data = 0;
      int64_t seg = bysegs.begin()->first;
      std::string b = Stored(seg, sorted_rows, &form, &data);
      return Rec(Append(b), (int64_t)sorted_rows.size(), (int32_t)data,
                 ixhy_rec_bits((int32_t)seg, true, false, form));
    }
    n_segl++;
    std::vector<IXH_ST_ENTRY_D> ents;
    for (auto& [seg, rows] : bysegs) {
      IXH_ST_ENTRY_D e = {};
      if (rows.size() == 1) {
        e.bits = ixhy_ste_bits((int32_t)seg, Bm_One_Bit_Set);
        e.data = rows[0];
      } else {
        int32_t form = kForms[turn++ % 3];
        int64_t data = 0;
        std::string b = Stored(seg, rows, &form, &data);
        e.bits = ixhy_ste_bits((int32_t)seg, form);
        e.data = data;
        e.bm_offset = Append(b);
      }
      ents.push_back(e);
    }
    // Chunks from the oldest: full ones of `chunk` entries, the head with
    // the rest, and a spare slot in every other head.
    bool spare = (turn++ % 2) == 0;
    size_t n = ents.size();
    size_t headn = n % (size_t)chunk == 0 ? (size_t)chunk : n % (size_t)chunk;
    int64_t next = 0;
    size_t at = 0;
    int32_t high = 0;
    bool headspare = false;
    while (at < n) {
      size_t take = (n - at == headn) ? headn : (size_t)chunk;
      int32_t maxs = chunk;
      if (at + take == n) {
        if (spare && take == (size_t)chunk) maxs = chunk + 1;
        if (take < (size_t)chunk) maxs = chunk;
        headspare = (int32_t)take < maxs;
      }
      IXH_SEGCHUNK_D c{next, maxs, (int32_t)take, ixhy_ste_segno(&ents[at]),
                       ixhy_ste_segno(&ents[at + take - 1])};
      std::string b((const char*)&c, sizeof c);
      b.append((const char*)&ents[at], take * sizeof(IXH_ST_ENTRY_D));
      b.append((size_t)(maxs - (int32_t)take) * sizeof(IXH_ST_ENTRY_D), '\0');
      next = Append(b);
      high = c.high_segno;
      n_chunks++;
      at += take;
    }
    return Rec(next, (int64_t)sorted_rows.size(), (int32_t)n,
               ixhy_rec_bits(high, false, headspare, 0));
  }
  // The header, with n_segs covering numobs rows.
  std::string Finish(hs_obsno_t numobs, uint32_t dstate = 0, int32_t version = 1) {
    IXH_HEADER_D h;
    memset(&h, 0, sizeof h);
    h.common = IX_HEADER_D{IX_VERSION, IX_HYBRID, S, L, IX_CLEAN};
    h.n_segs = numobs == 0 ? 1 : (int32_t)((numobs - 1) / S + 1);
    h.max_obslist_size = 2;
    h.n_segl_values = n_segl;
    h.n_chunks = n_chunks;
    h.is_unique = unique ? 1 : 0;
    h.version = version;
    h.dstate = dstate;
    h.n_values = n_values;
    h.subversion = 1;
    h.n_vdeletes = n_vdeletes;
    memcpy(bytes.data(), &h, sizeof h);
    return bytes;
  }
};

}  // namespace hytest
