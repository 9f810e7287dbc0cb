// Hybrid index scans and statistics over the values, without row lists:
// the rows of one value in one segment (count), the table of all values
// (vallist), the smallest value that is not missing (minnomiss), the rows
// of a value range (gcount) and the statistics of a value range (gscan).
//
// All of them walk the value tree on slot 0 with a cursor of their own and
// read only the value records, except count, which reads one stored
// segment.  Locking: each holds the open index's mutex for the whole call
// (see ixhy.h).
//
// gcount sums in 64 bits: a range of more than 2^31 - 1 rows answers
// 0x80000520 with the count not set, rather than a wrapped number.
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "hsnum.h"
#include "ixbtp.h"
#include "ixhy.h"

namespace {

IXH_HEADER_R* Hr(IX_INDEX_T* ix) { return ix ? (IXH_HEADER_R*)ix->ix_private : nullptr; }

// The key as the main component's key builder describes it.
struct KeyDesc {
  int32_t nlng;  // the key's length
  int32_t ntype;  // 1 numeric, 2 character, anything else as character
  skb_cmp_t cmp;
  hs_nlsenv_t* env;  // the data encoding, for the missing test of characters
};

KeyDesc Describe(IXH_HEADER_R* hr) {
  KeyDesc k{hr->disk.common.value_len, 0, memcmp, nullptr};
  SKB_KEY* skb = hr->iid ? hr->iid->skb : nullptr;
  if (skb && skb->info.cols) {
    if (skb->info.cols[0].nlng > 0) k.nlng = skb->info.cols[0].nlng;
    k.ntype = skb->info.cols[0].ntype;
    if (skb->mt.cmp) k.cmp = skb->mt.cmp;
    k.env = skb->info.dataenv;
  }
  return k;
}

// A numeric key value (its byte-sortable form) as a double.
double Decode(const char* v, int32_t L) {
  unsigned char tmp[8];
  int n = L < 8 ? L : 8;
  memcpy(tmp, v, (size_t)n);
  hsrsdbl(tmp, n);
  double d = 0.0;
  hsrftrc(tmp, n, &d);
  return d;
}

bool MissingDouble(double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  return (bits >> 48) == 0xFFFF;
}

bool Missing(const KeyDesc& k, const char* v, int32_t L) {
  if (k.ntype == SKB_TNUM) return MissingDouble(Decode(v, L));
  if (k.env && k.env->nls_missing) return k.env->nls_missing(k.env, v, L) != 0;
  return false;
}

int64_t RowsOf(const IXHYBRID_BTDATA_D* rec) {
  return ixhy_rec_type(rec) == Bm_One_Bit_Set ? 1 : rec->obs_data;
}

bool GoodLow(const IX_SEGOP_T* b) { return b->op == IX_GT || b->op == IX_GE; }
bool GoodHigh(const IX_SEGOP_T* b) { return b->op == IX_LT || b->op == IX_LE; }

// Walks the values of [lo, hi] (either null: no bound) on slot 0, calling
// fn(value, record) until it answers non-zero: 0 at the end of the range
// (or when fn stops with 1), else the failure.
template <typename Fn>
hs_int32_t Walk(IXH_HEADER_R* hr, const IX_SEGOP_T* lo, const IX_SEGOP_T* hi, Fn fn) {
  int32_t L = hr->disk.common.value_len;
  const void* lowkey = lo ? lo->value : nullptr;
  int32_t lowlen = lowkey ? lo->v_length : 0;
  int32_t lowop = lo ? lo->op : IX_GE;
  if ((lowkey && (lowlen < 1 || lowlen > L)) ||
      (hi && hi->value && (hi->v_length < 1 || hi->v_length > L)))
    return IX_RC_FAIL;
  hs_int32_t rc = ixhy_thread_tree(hr, 0);
  if (rc != 0) return rc;
  IXH_GLOBAL_R* g = nullptr;
  if ((rc = ixhy_alloc_global(hr, &g)) != 0) return rc;
  g->hicomp = IX_LE;
  if (hi && hi->value) {
    g->hival = (char*)(g + 1);
    memcpy(g->hival, hi->value, (size_t)hi->v_length);
    g->hilen = hi->v_length;
    g->hicomp = hi->op;
  }
  int32_t exact = 0;
  rc = ixhy_seq(hr, 0, g, lowkey, lowlen, lowop, &exact);
  while (rc == 0) {
    if ((rc = fn(g->cur_val, &g->cur_data)) != 0) break;
    rc = ixhy_seq_next(hr, 0, g);
  }
  ixhy_cleanup_global(g);
  return rc == 1 ? 0 : rc;
}

// --------------------------------------------------------------- count
hs_int32_t Count(IXH_HEADER_R* hr, const void* value, int64_t segbase, int32_t* out) {
  *out = 0;
  int32_t L = hr->disk.common.value_len;
  int64_t S = hr->disk.common.segment_size;
  hs_int32_t rc = ixhy_thread_tree(hr, 0);
  if (rc != 0) return rc;
  IXH_GLOBAL_R* g = nullptr;
  if ((rc = ixhy_alloc_global(hr, &g)) != 0) return rc;
  g->hival = (char*)(g + 1);
  memcpy(g->hival, value, (size_t)L);
  g->hilen = L;
  g->hicomp = IX_LE;
  int32_t exact = 0;
  // Every failure from here on counts as no rows.
  rc = ixhy_seq(hr, 0, g, value, L, IX_GE, &exact);
  IXH_ST_ENTRY_D e;
  // The segment of the row segbase (the segment's first row).
  int64_t seg_no = segbase <= 0 ? 0 : (segbase - 1) / S;
  if (rc != 0 || !g->has_data || memcmp(g->cur_val, value, (size_t)L) != 0 ||
      seg_no > (int64_t)IXH_MAXSEGNO ||
      ixhy_get_value_ste(hr->iid, &hr->disk, &g->cur_data, (int32_t)seg_no, &e) != 0) {
    ixhy_cleanup_global(g);
    return 0;
  }
  ixhy_cleanup_global(g);
  int32_t type = ixhy_ste_type(&e);
  if (type == Bm_One_Bit_Set) {
    *out = 1;
    return 0;
  }
  if (type == Bm_Bit_List) {
    int64_t n = e.data / 8;
    *out = n < 0 || n > S ? 0 : (int32_t)n;
    return 0;
  }
  IX_BITMAP_SEGMENT_R seg;
  ixhy_init_read_seg(&hr->disk, &e, &seg);
  if (ix_get_bitmap(hr->iid, S, &seg, 1) != 0) {
    free(seg.bitmap);
    return 0;
  }
  int64_t n = 0;
  hs_obsno_t first = 0, last = 0;
  if (bm_info(seg.bitmap, hr->bitmap_size, seg.disk.base, &n, &first, &last) == 0 && n >= 0 &&
      n <= INT32_MAX)
    *out = (int32_t)n;
  free(seg.bitmap);
  return 0;
}

// --------------------------------------------------------------- vallist
void* Vallist(IXH_HEADER_R* hr, int32_t order, int64_t* nvalues, int32_t* vlen) {
  int64_t nv = hr->disk.n_values;
  int32_t L = hr->disk.common.value_len;
  if (nv == 0) return nullptr;
  if (ixhy_thread_tree(hr, 0) != 0) return nullptr;
  BTREE* t = hr->db_ptr_ptr[0]->internal;
  // The header's count of values is the value tree's: another count is
  // damage, and nothing is allocated after it.
  int64_t stored = 0;
  if (nv < 0 || hr->disk.n_vdeletes < 0 || __builtin_add_overflow(nv, hr->disk.n_vdeletes, &stored) ||
      (int64_t)t->bt_unique_count != stored) {
    IX_ASSERT_FAILED();
    return nullptr;
  }
  if ((uint64_t)nv > (uint64_t)SIZE_MAX / (uint64_t)L) return nullptr;
  char* tab = (char*)malloc((size_t)nv * (size_t)L);
  if (!tab) return nullptr;
  int64_t at = 0;
  bool more = false;
  hs_int32_t rc = Walk(hr, nullptr, nullptr, [&](const char* v, const IXHYBRID_BTDATA_D*) {
    if (at == nv) {
      more = true;
      return 1;
    }
    int64_t slot = order == IX_DESCENDING ? nv - 1 - at : at;
    memcpy(tab + slot * L, v, (size_t)L);
    at++;
    return 0;
  });
  // A walk that failed or met another count of values than the header's
  // gives no list (never one with slots unset).
  if (rc != 0 || more || at < nv) {
    if (more || at < nv) IX_ASSERT_FAILED();
    free(tab);
    return nullptr;
  }
  *nvalues = nv;
  *vlen = L;
  return tab;
}

// --------------------------------------------------------------- minnomiss
hs_int32_t MinNoMiss(IXH_HEADER_R* hr, void* value, int32_t len, int64_t* nmiss,
                     int64_t* nvalues) {
  KeyDesc k = Describe(hr);
  int32_t L = hr->disk.common.value_len;
  if (len != k.nlng) return IX_RC_FAIL;
  size_t copy = (size_t)(len < L ? len : L);
  *nmiss = 0;
  *nvalues = 0;
  return Walk(hr, nullptr, nullptr, [&](const char* v, const IXHYBRID_BTDATA_D* rec) {
    if (!Missing(k, v, L)) {
      if (value) memcpy(value, v, copy);
      return 1;
    }
    *nmiss += RowsOf(rec);
    *nvalues += 1;
    return 0;
  });
}

// --------------------------------------------------------------- gcount
hs_int32_t GCount(IXH_HEADER_R* hr, IX_SEGOP_T* lo, IX_SEGOP_T* hi, int32_t* count) {
  int64_t sum = 0;
  bool over = false;
  hs_int32_t rc = Walk(hr, lo, hi, [&](const char*, const IXHYBRID_BTDATA_D* rec) {
    int64_t r = RowsOf(rec);
    if (r < 0 || r > INT32_MAX - sum) {
      over = true;
      return 1;
    }
    sum += r;
    return 0;
  });
  if (rc != 0) return rc;
  if (over) return IX_RC_FAIL;
  *count = (int32_t)sum;
  return 0;
}

// --------------------------------------------------------------- gscan
// Adding x to t leaves the range of doubles.
bool AddOverflows(double t, double x) {
  double room = DBL_MAX - fabs(t);
  return t >= 0 ? x > room : x < -room;
}

// a * b leaves the range of normal doubles, above or below.  Below, the
// bound is the smallest normal double rather than the smallest subnormal
// one: a product that came out subnormal would trap where underflow traps
// are on, and is flagged instead.
bool MulOverflows(double a, double b) {
  double fa = fabs(a), fb = fabs(b);
  if (fa == 0.0 || fb == 0.0) return false;
  double l = log(fa) + log(fb);
  return l < -708.3964185322641 || l > 709.78271289338;
}

void AddSums(IX_GSCAN* s, double d, double r) {
  if ((s->stats & 0x80) && !s->sumdexcp) {
    if (AddOverflows(s->sumd, d))
      s->sumdexcp = 1;
    else
      s->sumd += d;
  }
  if ((s->stats & 0x40) && !s->sumexcp) {
    if (MulOverflows(d, r) || AddOverflows(s->sum, d * r))
      s->sumexcp = 1;
    else
      s->sum += d * r;
  }
  bool sqover = MulOverflows(d, d);
  if ((s->stats & 0x200) && !s->ussdexcp) {
    if (sqover || AddOverflows(s->ussd, d * d))
      s->ussdexcp = 1;
    else
      s->ussd += d * d;
  }
  if ((s->stats & 0x100) && !s->ussexcp) {
    if (sqover) {
      s->ussexcp = 1;
    } else {
      // One addition per row, as the rows would be summed one by one.
      double sq = d * d;
      for (double i = 0; i < r; i += 1) {
        if (AddOverflows(s->uss, sq)) {
          s->ussexcp = 1;
          break;
        }
        s->uss += sq;
      }
    }
  }
}

hs_int32_t GScan(IXH_HEADER_R* hr, IX_SEGOP_T* lo, IX_SEGOP_T* hi, IX_GSCAN* s) {
  KeyDesc k = Describe(hr);
  int32_t L = hr->disk.common.value_len;
  bool wantmin = (s->stats & 0x1) != 0, wantmax = (s->stats & 0x2) != 0;
  bool numeric = k.ntype == SKB_TNUM;
  if (k.ntype == SKB_TCHAR && ((wantmin && !s->minc) || (wantmax && !s->maxc))) return IX_RC_NOMEM;
  double m = 0, n = 0, kd = 0;
  double candmin = 0, lastd = 0;
  char* candc = nullptr;  // character candidate minimum, made on first need
  char* lastc = nullptr;  // the last value walked (character keys)
  bool nomem = false;
  hs_int32_t rc = Walk(hr, lo, hi, [&](const char* v, const IXHYBRID_BTDATA_D* rec) {
    double r = (double)RowsOf(rec);
    if (!numeric) {
      if (wantmax) {
        if (!lastc && !(lastc = (char*)malloc((size_t)L))) {
          nomem = true;
          return 1;
        }
        memcpy(lastc, v, (size_t)L);
      }
      if (Missing(k, v, L)) {
        m += r;
        return 0;
      }
      if (n == 0 && wantmin) {
        if (!candc && !(candc = (char*)malloc((size_t)L))) {
          nomem = true;
          return 1;
        }
        memcpy(candc, v, (size_t)L);
      }
      kd += 1;
      n += r;
      return 0;
    }
    double d = Decode(v, L);
    lastd = d;
    if (MissingDouble(d)) {
      m += r;
      return 0;
    }
    if (n == 0) candmin = d;
    AddSums(s, d, r);
    kd += 1;
    n += r;
    return 0;
  });
  if (rc == 0 && nomem) rc = IX_RC_NOMEM;
  if (rc == 0) {
    if (n != 0) {
      if (wantmin) {
        if (numeric) {
          if (!(s->stats & 0x1000) || candmin < s->min) s->min = candmin;
        } else if (candc && s->minc &&
                   (!(s->stats & 0x1000) || k.cmp(candc, s->minc, (size_t)L) < 0)) {
          memcpy(s->minc, candc, (size_t)L);
        }
        s->stats |= 0x1000;
      }
      if (wantmax) {
        if (numeric) {
          if (!(s->stats & 0x2000) || lastd > s->max) s->max = lastd;
        } else if (lastc && s->maxc &&
                   (!(s->stats & 0x2000) || k.cmp(lastc, s->maxc, (size_t)L) >= 1)) {
          memcpy(s->maxc, lastc, (size_t)L);
        }
        s->stats |= 0x2000;
      }
    }
    s->countd += kd;
    s->count += n;
    s->nmiss += m;
  }
  free(candc);
  free(lastc);
  return rc;
}

}  // namespace

extern "C" {

hs_int32_t ixhycount(IX_INDEX_T* ix, void* value, int64_t segbase, int32_t* count) {
  IXH_HEADER_R* hr = Hr(ix);
  if (!hr || !value || !count) return IX_RC_FAIL;
  pthread_mutex_lock(&hr->lock);
  hs_int32_t rc = Count(hr, value, segbase, count);
  pthread_mutex_unlock(&hr->lock);
  return rc;
}

void* ixhyvlst(IX_INDEX_T* ix, int32_t order, int64_t* nvalues, int32_t* vlen) {
  IXH_HEADER_R* hr = Hr(ix);
  if (!hr || !nvalues || !vlen) return nullptr;
  *nvalues = 0;
  *vlen = 0;
  pthread_mutex_lock(&hr->lock);
  void* tab = Vallist(hr, order, nvalues, vlen);
  pthread_mutex_unlock(&hr->lock);
  return tab;
}

hs_int32_t ixhyminnomiss(IX_INDEX_T* ix, void* value, int32_t vlen, int64_t* nmiss,
                         int64_t* nvalues) {
  IXH_HEADER_R* hr = Hr(ix);
  if (!hr || !nmiss || !nvalues) return IX_RC_FAIL;
  pthread_mutex_lock(&hr->lock);
  hs_int32_t rc = MinNoMiss(hr, value, vlen, nmiss, nvalues);
  pthread_mutex_unlock(&hr->lock);
  return rc;
}

hs_int32_t ixhygcount(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high, int32_t* count) {
  IXH_HEADER_R* hr = Hr(ix);
  if (!hr || !count) return IX_RC_FAIL;
  if (!low || !high || !GoodLow(low) || !GoodHigh(high)) return IXH_RC_COMPARE;
  pthread_mutex_lock(&hr->lock);
  hs_int32_t rc = GCount(hr, low, high, count);
  pthread_mutex_unlock(&hr->lock);
  return rc;
}

hs_int32_t ixhygscan(IX_INDEX_T* ix, IX_SEGOP_T* low, IX_SEGOP_T* high, IX_GSCAN* scan) {
  IXH_HEADER_R* hr = Hr(ix);
  if (!hr || !scan) return IX_RC_FAIL;
  if ((low && !GoodLow(low)) || (high && !GoodHigh(high))) return IXH_RC_COMPARE;
  pthread_mutex_lock(&hr->lock);
  hs_int32_t rc = GScan(hr, low, high, scan);
  pthread_mutex_unlock(&hr->lock);
  return rc;
}

}  // extern "C"
