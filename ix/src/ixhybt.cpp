// The hybrid index's value tree, build side: lookup, put, in-place update,
// deleted form, sync, key statistics, the unique-key check and the record
// validator.
#include <cstdlib>
#include <cstring>

#include "ixbtp.h"
#include "ixhyp.h"

namespace {

// Passed with the line number to ix_assertion_failure, so a report tells which check here failed.
const char kStem[] = "ixhybt";

// Values travel as bare pointers with no length of their own, so a buffer handed to these
// functions must hold at least value_len bytes.
int32_t Klen(IXH_HEADER_B* hb) { return hb->disk.common.value_len; }

// The data of the entry's record in the tree's form (8 or 24 bytes).
DBT DataOf(IXH_HEADER_B* hb, IXH_VENTRY_B* ve) {
  // A unique value holds one row, so its row number is the whole record. Either way the DBT points
  // into the entry itself, which must stay in place until the tree call returns.
  if (hb->disk.is_unique) return DBT{&ve->btdata.obs_data, sizeof(int64_t)};
  return DBT{&ve->btdata, sizeof(IXHYBRID_BTDATA_D)};
}

bool DeletedData(IXH_HEADER_B* hb, const DBT& d) {
  IXHYBRID_BTDATA_D r;
  // Data that cannot be read counts as not deleted, so EdgeLive stops on it instead of skipping
  // it.
  if (ixhy_read_btdata(&hb->disk, d.data, d.size, &r) != 0) return false;
  return ixhy_rec_type(&r) == Bm_Deleted;
}

// Overwrites the data of the entry at e with the deleted form.
void WriteDeleted(IXH_HEADER_B* hb, BTREE* t, EPG* e) {
  char* ent = ENTRY(e->page, e->index);
  // In a unique tree these zeros are the whole deleted form. Otherwise only bits is set
  // afterwards, and ixhy_validate_btdata compares the full record, so a byte left from the old
  // data would fail it.
  memset(ent, 0, t->bt_data_len);
  if (!hb->disk.is_unique && t->bt_data_len >= sizeof(IXHYBRID_BTDATA_D)) {
    uint32_t bits = ixhy_rec_bits(0, false, false, Bm_Deleted);
    memcpy(ent + offsetof(IXHYBRID_BTDATA_D, bits), &bits, 4);
  }
}

// Reads up to the first (or last) value not in deleted form.
int EdgeLive(IXH_HEADER_B* hb, DB* db, bool first, DBT* k) {
  DBT d{nullptr, 0};
  int32_t ex = 0;
  int rc = db->seq(db, k, &d, first ? R_FIRST : R_LAST, &ex);
  while (rc == 0 && DeletedData(hb, d)) rc = db->seq(db, k, &d, first ? R_NEXT : R_PREV, &ex);
  // When every value is in deleted form, the status with which seq ends the scan comes back, and k
  // names no live value.
  return rc;
}

}  // namespace

extern "C" {

// The sign is that of value against repair_value. ixhyfind relies on a negative result for values
// below the repair point, so the argument order matters.
int ixhy_compare_repair_value(IXH_HEADER_B* hb, const void* value) {
  BTREE* t = hb->db_ptr->internal;
  return BT_KCMP(t, value, hb->repair_value, (size_t)Klen(hb));
}

// A record in deleted form is returned with 0 like any other, so the caller must test its type. On
// a nonzero tree status, such as 1 for a missing key, rec is left unfilled.
hs_int32_t ixhy_get_bt_btdata(IXH_HEADER_B* hb, const void* value, int32_t sorted,
                              IXHYBRID_BTDATA_D* rec, hyputinfo* pos) {
  DB* db = hb->db_ptr;
  DBT k{const_cast<void*>(value), (size_t)Klen(hb)}, d{nullptr, 0};
  int rc;
  // Only this branch passes pos to the tree; the plain get leaves it as it was.
  if (sorted && pos) {
    rc = __bt_hyget(db, &k, &d, pos);
  } else {
    bt_drop_hyfast(db->internal);
    rc = db->get(db, &k, &d, 0);
  }
  if (rc == -1) return IXH_RC_SEGREAD;
  if (rc != 0) return rc;
  if (ixhy_read_btdata(&hb->disk, d.data, d.size, rec) != 0) {
    ix_assertion_failure(kStem, __LINE__);
    return IX_RC_FAIL;
  }
  return 0;
}

hs_int32_t ixhy_put_bt_btdata(IXH_HEADER_B* hb, IXH_VENTRY_B* ve) {
  bool append = hb->bstate == IXH_APPEND;
  if (!append) ix_assertion_failure(kStem, __LINE__);
  DBT k{ve->value, (size_t)Klen(hb)};
  DBT d = DataOf(hb, ve);
  int rc = __bt_hyput(hb->db_ptr, &k, &d, hb->is_sorted_append ? &ve->putinfo : nullptr);
  if (rc == -1) return append ? IXH_RC_PUT : IXH_RC_UPDATE;
  return rc;
}

hs_int32_t ixhy_update_bt_btdata(IXH_HEADER_B* hb, IXH_VENTRY_B* ve) {
  if (hb->bstate != IXH_UPDATE) ix_assertion_failure(kStem, __LINE__);
  DB* db = hb->db_ptr;
  BTREE* t = db->internal;
  DBT k{ve->value, (size_t)Klen(hb)};
  DBT d = DataOf(hb, ve);
  // A value that is both new and undeleted still has its key in the tree, so it must take the
  // in-place path below rather than a second insert.
  if ((ve->flags & IXH_VE_NEW) && !(ve->flags & IXH_VE_UNDELETED)) {
    bt_drop_hyfast(t);
    int rc = db->put(db, &k, &d, R_PUT);
    return rc == -1 ? IXH_RC_UPDATE : rc;
  }
  // A unique value holds one row, so only a value coming back from its
  // deleted form (a row moved back to a value it left) is rewritten here;
  // any other stored unique value is a broken update.
  if (hb->disk.is_unique && !(ve->flags & IXH_VE_UNDELETED)) ix_assertion_failure(kStem, __LINE__);
  bt_drop_hyfast(t);
  int exact = 0;
  // The page comes back pinned even when the match is not exact, so each later exit has to release
  // it with mpool_put.
  EPG* e = __bt_search(t, &k, &exact);
  if (!e) return IXH_RC_UPDATE;
  // The copy below overwrites a slot of fixed length: a longer record would run into the
  // neighbouring bytes, a shorter one would leave old data behind.
  if (!exact || d.size != t->bt_data_len) {
    mpool_put(t->bt_mp, e->page, 0);
    ix_assertion_failure(kStem, __LINE__);
    return IX_RC_FAIL;
  }
  memcpy(ENTRY(e->page, e->index), d.data, d.size);
  // This write bypasses db->put, so both the page and the tree have to be marked as changed by
  // hand.
  mpool_put(t->bt_mp, e->page, MPOOL_DIRTY);
  F_SET(t, B_MODIFIED);
  return 0;
}

// Keeps the key and overwrites only its data, so the value can later be revived in place by
// ixhy_update_bt_btdata. ixhy_bt_del is the call that removes the key itself.
hs_int32_t ixhy_vdelete_value(IXH_HEADER_B* hb, IXH_VENTRY_B* ve) {
  if (hb->bstate != IXH_UPDATE) ix_assertion_failure(kStem, __LINE__);
  BTREE* t = hb->db_ptr->internal;
  DBT k{ve->value, (size_t)Klen(hb)};
  bt_drop_hyfast(t);
  int exact = 0;
  EPG* e = __bt_search(t, &k, &exact);
  if (!e) return IXH_RC_UPDATE;
  if (!exact) {
    mpool_put(t->bt_mp, e->page, 0);
    ix_assertion_failure(kStem, __LINE__);
    return IX_RC_FAIL;
  }
  WriteDeleted(hb, t, e);
  mpool_put(t->bt_mp, e->page, MPOOL_DIRTY);
  F_SET(t, B_MODIFIED);
  return 0;
}

hs_int32_t ixhy_vdelete_cur_value(IXH_HEADER_B* hb) {
  BTREE* t = hb->db_ptr->internal;
  PAGE* h = t->bt_pinned;
  // No search is made here: the entry is the one under the tree's cursor, so the pinned page must
  // be the cursor's page and the index must lie within it.
  if (!h || h->pgno != t->bt_bcursor.pgno || t->bt_bcursor.index >= NEXTINDEX(h)) {
    ix_assertion_failure(kStem, __LINE__);
    return 0;
  }
  EPG e{h, t->bt_bcursor.index};
  WriteDeleted(hb, t, &e);
  // The page is marked dirty but not released, because the pin belongs to the cursor, which goes
  // on using it.
  mpool_dirty_page(t->bt_mp, h);
  F_SET(t, B_MODIFIED);
  return 0;
}

hs_int32_t ixhy_bt_del(IXH_HEADER_B* hb, const void* key) {
  DB* db = hb->db_ptr;
  bt_drop_hyfast(db->internal);
  DBT k{const_cast<void*>(key), (size_t)Klen(hb)};
  // The tree's delete already counts one distinct key less: lowering the
  // count again here would leave it short by one for every delete.
  int rc = db->del(db, &k, 0);
  if (rc == -1) return IXH_RC_UPDATE;
  return rc;
}

hs_int32_t ixhy_sync_btree(IXH_HEADER_B* hb, uint32_t flags) {
  DB* db = hb->db_ptr;
  BTREE* t = db->internal;
  if (__bt_sync(db, flags) != 0) return IXH_RC_UPDATE;
  // Counts the pages from the root to the last one, both included: root 10 and last page 14 give
  // 14 - 10 + 1 = 5.
  int64_t len = (int64_t)mpool_lastpage(t->bt_mp) - (int64_t)t->bt_root + 1;
  BTSEGTREE* seg = BT_SEGENT(BT_METASEG(t), 0);
  bool write = false;
  // The recorded length only grows here. If it has not grown, the metadata is written only when
  // the distinct-key count differs from the stored one.
  if (len > (int64_t)seg->m_treelen) {
    seg->m_treelen = (uint32_t)len;
    write = true;
  } else {
    write = BT_META(t)->m_unique_count != t->bt_unique_count;
  }
  if (write && bt_meta(t) != 0) return IXH_RC_UPDATE;
  return 0;
}

hs_int32_t ixhy_get_bt_stats(IXH_HEADER_B* hb, DA_KEYSTAT* st) {
  st->numvals = hb->disk.n_values;
  // With no values, minval and maxval are left untouched.
  if (st->numvals == 0) return 0;
  DB* db = hb->db_ptr;
  bt_drop_hyfast(db->internal);
  size_t L = (size_t)Klen(hb);
  DBT k{nullptr, 0};
  int rc = EdgeLive(hb, db, true, &k);
  if (rc != 0) return rc == -1 ? IXH_RC_SEGREAD : rc;
  // The tree's keys are of the value length (checked at open): a shorter
  // one is not copied.
  if (k.size < L) return IXH_RC_SEGREAD;
  // Copied before the second EdgeLive call, which reuses k for the last value.
  if (st->minval) memcpy(st->minval, k.data, L);
  rc = EdgeLive(hb, db, false, &k);
  if (rc != 0) return rc == -1 ? IXH_RC_SEGREAD : rc;
  if (k.size < L) return IXH_RC_SEGREAD;
  if (st->maxval) memcpy(st->maxval, k.data, L);
  return 0;
}

hs_int32_t ixhyfind(void* priv, const void* value, hs_obsno_t obsno, hs_obsno_t* found) {
  IXH_HEADER_B* hb = (IXH_HEADER_B*)priv;
  if (!hb || !hb->db_ptr || !value) return IX_RC_FAIL;
  // During a partial repair, a value below the repair point is reported as free without a lookup.
  if (hb->is_repair_append && hb->disk.dstate == IXH_PARTIAL_REPAIR && hb->repair_value &&
      ixhy_compare_repair_value(hb, value) < 0)
    return 0;
  // Rows moved or removed by the pending update are only in the gathered
  // entries: flush them into the tree first, so that the lookup answers
  // for the rows as they are now.
  if (hb->bstate == IXH_UPDATE && hb->need_to_flush) {
    hs_int32_t frc = ixhy_flush_update(hb);
    if (frc != 0) return frc;
  }
  DB* db = hb->db_ptr;
  bt_drop_hyfast(db->internal);
  DBT k{const_cast<void*>(value), (size_t)Klen(hb)}, d{nullptr, 0};
  int rc = db->get(db, &k, &d, 0);
  if (rc == 0) {
    IXHYBRID_BTDATA_D r;
    if (ixhy_read_btdata(&hb->disk, d.data, d.size, &r) != 0) return IX_RC_FAIL;
    // A deleted form does not hold the value. If row 7 holds it, asking for row 7 gives 0, while
    // asking for row 9 gives IXH_RC_TAKEN with 7 in found.
    if (ixhy_rec_type(&r) != Bm_Deleted) {
      if (obsno != 0 && obsno == r.obs_data) return 0;
      if (found) *found = r.obs_data;
      return IXH_RC_TAKEN;
    }
  } else if (rc != 1) {
    return IXH_RC_SEGREAD;
  }
  // While appending, a row may still be only in the gathered entries, so a miss in the tree is not
  // final. The current sorted entry is tried first, then the AVL tree, unless it has been turned
  // into a list, which cannot be searched by key.
  if (hb->bstate == IXH_APPEND) {
    BTREE* t = db->internal;
    IXH_VENTRY_B* ve = nullptr;
    if (hb->ventry && (hb->ventry->flags & IXH_VE_SORTED) &&
        BT_KCMP(t, value, hb->ventry->value, (size_t)Klen(hb)) == 0)
      ve = hb->ventry;
    else if (hb->ventry_tree && !hb->ventry_tree_is_list)
      ve = (IXH_VENTRY_B*)zavl_find_skb(hb->ventry_tree, value, (int)offsetof(IXH_VENTRY_B, value),
                                        t->skbp, Klen(hb));
    if (ve) {
      if (obsno == ve->btdata.obs_data) return 0;
      if (found) *found = ve->btdata.obs_data;
      return IXH_RC_TAKEN;
    }
  }
  return 0;
}

// Returns 1 for a sound record and 0 otherwise. Deleted and one-segment records are judged from
// their fields alone; a chained one is read through and recounted.
int ixhy_validate_btdata(IXH_HEADER_B* hb, const IXHYBRID_BTDATA_D* r) {
  int32_t type = ixhy_rec_type(r);
  auto bad = [](int line) {
    ix_assertion_failure(kStem, line);
    return 0;
  };
  if (type == Bm_Deleted) {
    IXHYBRID_BTDATA_D z;
    memset(&z, 0, sizeof z);
    z.bits = ixhy_rec_bits(0, false, false, Bm_Deleted);
    return memcmp(&z, r, sizeof z) == 0 ? 1 : bad(__LINE__);
  }
  if (ixhy_rec_oneseg(r)) {
    if (ixhy_rec_spare(r)) return bad(__LINE__);
    if (type == Bm_One_Bit_Set)
      return r->obs_data > 0 && r->data_loc == 0 && r->seg_data == 0 ? 1 : bad(__LINE__);
    return type >= 1 && r->data_loc > 0 && r->seg_data > 0 && r->obs_data > 1 ? 1 : bad(__LINE__);
  }
  // Each segment in a chain holds at least one row, so 3 segments with 2 rows are refused.
  if (type != 0 || r->data_loc <= 0 || r->seg_data <= 1 || r->obs_data < r->seg_data)
    return bad(__LINE__);
  int64_t S = hb->disk.common.segment_size;
  int32_t size = bm_bitmap_size(S);
  if (size == 0) return bad(__LINE__);
  // Walk the chain: every chunk's ends, the head's fill, and the counts.
  int64_t segs = 0, rows = 0;
  int64_t cur = r->data_loc;
  // The first size bytes take the decoded bitmap or row list; the other two thirds are the work
  // buffer for ix_get_bitmap_1.
  char* buf = (char*)malloc(3 * (size_t)size);
  if (!buf) return 0;
  bool ok = true;
  bool head = true;
  // Chunks run from high segments to low: after one covering 40 to 60, the next must end at 39 or
  // lower. The start value lets any head chunk pass.
  int32_t below = INT32_MAX;
  for (int64_t step = 0; ok; step++) {
    IXH_SEGCHUNK_D c;
    int64_t ents = 0;
    hs_int32_t rc = ixhy_get_next_sc(hb->iid, cur, &c, &ents, nullptr);
    if (rc == -1) break;
    // The step limit ends a chain that loops back on itself, and n_segs is bounded before it sizes
    // the allocation below.
    if (rc != 0 || step >= r->seg_data || c.n_segs < 1 || c.n_segs > c.max_segs ||
        c.n_segs > r->seg_data - segs || c.high_segno >= below) {
      ok = false;
      break;
    }
    if (head) {
      // The spare bit must be set exactly when the head chunk has room left, so full and spare
      // being equal is an error.
      bool full = c.n_segs == c.max_segs;
      if (full == ixhy_rec_spare(r) || c.high_segno != ixhy_rec_segno(r)) ok = false;
      head = false;
    }
    IXH_ST_ENTRY_D* tab = (IXH_ST_ENTRY_D*)malloc((size_t)c.n_segs * sizeof(IXH_ST_ENTRY_D));
    int32_t len = c.n_segs * (int32_t)sizeof(IXH_ST_ENTRY_D);
    if (!tab || DAPREAD(hb->iid, tab, len, ents) != len) {
      free(tab);
      ok = false;
      break;
    }
    if (ixhy_ste_segno(&tab[0]) != c.low_segno || ixhy_ste_segno(&tab[c.n_segs - 1]) != c.high_segno)
      ok = false;
    for (int32_t i = 0; i < c.n_segs && ok; i++) {
      // A one-row entry has no stored bitmap to read.
      if (ixhy_ste_type(&tab[i]) == Bm_One_Bit_Set) {
        rows++;
        continue;
      }
      IX_BITMAP_SEGMENT_R seg;
      ixhy_init_read_seg(&hb->disk, &tab[i], &seg);
      seg.bitmap = (uint32_t*)buf;
      memset(buf, 0, (size_t)size);
      if (ix_get_bitmap_1(hb->iid, S, &seg, buf + size) != 0) {
        ok = false;
        break;
      }
      if (seg.disk.cpr_t == Bm_Bit_List) {
        // A row list takes 8 bytes a row, so 40 bytes count as 5 rows.
        rows += seg.disk.data / 8;
      } else {
        int64_t n = 0;
        hs_obsno_t f = 0, l = 0;
        bm_info((uint32_t*)buf, size, seg.disk.base, &n, &f, &l);
        rows += n;
      }
    }
    free(tab);
    segs += c.n_segs;
    below = c.low_segno;
    cur = c.next;
  }
  free(buf);
  // A chain that ends early passes the loop and is caught here by its totals.
  if (!ok || segs != r->seg_data || rows != r->obs_data) return bad(__LINE__);
  return 1;
}

}  // extern "C"
