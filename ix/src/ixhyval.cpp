// The hybrid index's value cursor on a thread's value-tree handle: the
// first value of a range and the next one, passing over deleted values.
//
// The high bound is tested on every value the cursor stands on, the first
// one included: a low bound that meets an existing value exactly does not
// excuse that value from the high bound (x >= 5 AND x < 5 holds nothing).
#include <cstdlib>
#include <cstring>

#include "ixbtp.h"
#include "ixhy.h"

namespace {

// The value the tree handed out is in deleted form.
bool Deleted(IXH_HEADER_R* hr, const DBT& d) {
  IXHYBRID_BTDATA_D r;
  if (ixhy_read_btdata(&hr->disk, d.data, d.size, &r) != 0) return false;
  return ixhy_rec_type(&r) == Bm_Deleted;
}

bool SkipDeleted(IXH_HEADER_R* hr, IXH_GLOBAL_R* g) {
  return !g->include_deleted && __atomic_load_n(&hr->disk.n_vdeletes, __ATOMIC_ACQUIRE) != 0;
}

// Steps with R_NEXT from the cursor's value, over deleted ones.
int Next(IXH_HEADER_R* hr, IXH_GLOBAL_R* g, DB* db, DBT* k, DBT* d) {
  int32_t ex = 0;
  int rc = db->seq(db, k, d, R_NEXT, &ex);
  while (rc == 0 && SkipDeleted(hr, g) && Deleted(hr, *d)) rc = db->seq(db, k, d, R_NEXT, &ex);
  return rc;
}

// The key lies within the high bound.
bool Within(const IXH_GLOBAL_R* g, const void* key) {
  if (!g->hival) return true;
  int c = memcmp(key, g->hival, (size_t)g->hilen);
  switch (g->hicomp) {
    case IX_EQ:
      return c == 0;
    case IX_LT:
      return c < 0;
    default:
      return c <= 0;
  }
}

hs_int32_t Take(IXH_HEADER_R* hr, IXH_GLOBAL_R* g, const DBT& k, const DBT& d) {
  int32_t L = hr->disk.common.value_len;
  if (k.size < (size_t)L || ixhy_read_btdata(&hr->disk, d.data, d.size, &g->cur_data) != 0) {
    ix_assertion_failure("ixhyval", __LINE__);
    return IX_RC_FAIL;
  }
  memcpy(g->cur_val, k.data, (size_t)L);
  g->has_data = true;
  return 0;
}

}  // namespace

extern "C" {

// The cursor, then three values: the high bound, the current value and
// the last one.
size_t ixhy_global_size(const IXH_HEADER_R* hr) {
  int32_t L = hr->disk.common.value_len;
  return sizeof(IXH_GLOBAL_R) + 3 * (size_t)(L < 1 ? 0 : L);
}

IXH_GLOBAL_R* ixhy_place_global(const IXH_HEADER_R* hr, void* mem) {
  int32_t L = hr->disk.common.value_len;
  if (L < 1 || !mem) return nullptr;
  char* p = (char*)mem;
  memset(p, 0, ixhy_global_size(hr));
  IXH_GLOBAL_R* g = (IXH_GLOBAL_R*)p;
  g->cur_val = p + sizeof(IXH_GLOBAL_R) + L;
  g->last_val = p + sizeof(IXH_GLOBAL_R) + 2 * (size_t)L;
  return g;
}

void ixhy_leave_global(IXH_GLOBAL_R* g) {
  if (g && g->glist) ixfreel(g->glist);
  if (g) g->glist = nullptr;
}

hs_int32_t ixhy_alloc_global(IXH_HEADER_R* hr, IXH_GLOBAL_R** out) {
  *out = nullptr;
  if (hr->disk.common.value_len < 1) return IX_RC_FAIL;
  void* p = malloc(ixhy_global_size(hr));
  if (!p) return IX_RC_NOMEM;
  *out = ixhy_place_global(hr, p);
  return 0;
}

void ixhy_cleanup_global(IXH_GLOBAL_R* g) {
  if (!g) return;
  ixhy_leave_global(g);
  free(g);
}

hs_int32_t ixhy_seq(IXH_HEADER_R* hr, int32_t thrno, IXH_GLOBAL_R* g, const void* lowkey,
                    int32_t lowlen, int32_t lowcomp, int32_t* exact) {
  *exact = 0;
  g->has_data = false;
  if (thrno < 0 || thrno >= hr->max_threads || !hr->db_ptr_ptr[thrno]) return IX_RC_FAIL;
  DB* db = hr->db_ptr_ptr[thrno];
  int32_t L = hr->disk.common.value_len;
  if (lowkey && (lowlen < 1 || lowlen > L)) return IX_RC_FAIL;
  DBT k{const_cast<void*>(lowkey), lowkey ? (size_t)lowlen : 0}, d{nullptr, 0};
  int32_t ex = 0;
  int rc = db->seq(db, &k, &d, lowkey ? R_CURSOR : R_FIRST, &ex);
  while (rc == 0 && SkipDeleted(hr, g) && Deleted(hr, d)) rc = db->seq(db, &k, &d, R_NEXT, &ex);
  if (rc == 0 && lowkey && memcmp(k.data, lowkey, (size_t)lowlen) == 0) *exact = 1;
  if (rc == 0 && *exact && lowcomp == IX_GT) {
    while (rc == 0 && memcmp(k.data, lowkey, (size_t)lowlen) == 0) rc = Next(hr, g, db, &k, &d);
    *exact = 0;
  }
  if (rc == 1) return 1;
  if (rc != 0) return IXH_RC_SEGREAD;
  if (!Within(g, k.data)) return 1;
  return Take(hr, g, k, d);
}

hs_int32_t ixhy_seq_next(IXH_HEADER_R* hr, int32_t thrno, IXH_GLOBAL_R* g) {
  if (g->hicomp != IX_EQ && g->hicomp != IX_LT && g->hicomp != IX_LE)
    ix_assertion_failure("ixhyval", __LINE__);
  if (!g->has_data) return 1;
  if (thrno < 0 || thrno >= hr->max_threads || !hr->db_ptr_ptr[thrno]) return IX_RC_FAIL;
  DB* db = hr->db_ptr_ptr[thrno];
  DBT k{nullptr, 0}, d{nullptr, 0};
  int rc = Next(hr, g, db, &k, &d);
  if (rc == 1) return 1;
  if (rc != 0) return IXH_RC_SEGREAD;
  if (!Within(g, k.data)) return 1;
  return Take(hr, g, k, d);
}

}  // extern "C"
