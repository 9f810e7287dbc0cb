// The hybrid index's append flush: each gathered value's new segments go
// into the free slots of its head chunk, a new head chunk or a fresh
// record; the value tree is synced and the header written with a clean or
// a repair state.
//
// Per value the order is: new bytes at the end of the file (one write),
// entries into slots no reader looks at yet, the value record, and last
// the rewrites in place (a bitmap at its old place, the merged last entry
// and the head chunk's header).  A failure before the record is stored
// leaves the file as it was once it is truncated back; a failure of a
// rewrite after it leaves the index IXH_CANNOT_BE_REPAIRED.
#include <cstdlib>
#include <cstring>

#include "ixbtp.h"
#include "ixhyp.h"

namespace {

const char kStem[] = "ixhyflush";

// Bytes of a segment to store at the end: the entry's new offset.
hs_int32_t StoreAtEnd(IXH_HEADER_B* hb, IXH_BITMAP_SEGMENT_B* g) {
  if (ixhy_ste_type(&g->ste) == Bm_One_Bit_Set) return 0;
  int64_t off = 0;
  hs_int32_t rc = ixhy_wbuf_add(hb, g->store, g->store_len, &off);
  if (rc == 0) g->ste.bm_offset = off;
  return rc;
}

// Rewrites in place the stored bytes of the segments that kept their place.
hs_int32_t WriteInPlace(IXH_HEADER_B* hb, IXH_VENTRY_B* ve) {
  for (IXH_BITMAP_SEGMENT_B* g = ve->stable; g; g = g->next) {
    if (!(g->flags & IXH_SB_INPLACE)) continue;
    hs_int32_t rc = ixhy_pwrite(hb->iid, g->store, g->store_len, g->ste.bm_offset);
    if (rc != 0) return rc;
    g->flags &= ~(uint32_t)IXH_SB_INPLACE;
  }
  return 0;
}

// Gives a value its fresh record (ixhy_create_value_seglist) without
// writing: the bytes go to the handle's write buffer.
hs_int32_t CreateRecord(IXH_HEADER_B* hb, IXH_VENTRY_B* ve) {
  if (!(ve->flags & (IXH_VE_NEW | IXH_VE_RELIST))) ix_assertion_failure(kStem, __LINE__);
  IXHYBRID_BTDATA_D* rec = &ve->btdata;
  int32_t n = ve->n_segments;
  if (n < 1 || !ve->stable) {
    ix_assertion_failure(kStem, __LINE__);
    return IX_RC_FAIL;
  }
  hs_int32_t rc;
  if (n == 1) {
    if (ve->flags & IXH_VE_KEEPFIRST) ix_assertion_failure(kStem, __LINE__);
    IXH_BITMAP_SEGMENT_B* g = ve->stable;
    if ((rc = ixhycprbm(hb, ve, g, true)) != 0) return rc;
    int32_t type = ixhy_ste_type(&g->ste);
    int32_t seg = ixhy_ste_segno(&g->ste);
    memset(rec, 0, sizeof *rec);
    rec->bits = ixhy_rec_bits(seg, true, false, type);
    if (type == Bm_One_Bit_Set) {
      rec->obs_data = g->ste.data;
      return 0;
    }
    if (g->ste.bm_offset != 0) {
      if (!(ve->flags & IXH_VE_RELIST)) ix_assertion_failure(kStem, __LINE__);
      g->flags |= IXH_SB_INPLACE;
    } else if ((rc = StoreAtEnd(hb, g)) != 0) {
      return rc;
    }
    rec->data_loc = g->ste.bm_offset;
    rec->obs_data = ve->n_obs;
    rec->seg_data = (int32_t)g->ste.data;
    return 0;
  }
  int64_t spare = hb->disk.n_spare_chunkslots > 0 ? hb->disk.n_spare_chunkslots : 0;
  int64_t max_segs = (int64_t)n + spare;
  int64_t chunk_pos = hb->wbuf_len, chunk_off = 0;
  if ((rc = ixhy_wbuf_add(hb, nullptr, 24 + 24 * max_segs, &chunk_off)) != 0) return rc;
  int32_t i = 0;
  IXH_SEGCHUNK_D c = {0, (int32_t)max_segs, n, 0, 0};
  for (IXH_BITMAP_SEGMENT_B* g = ve->stable; g; g = g->next, i++) {
    if (i >= n) {
      ix_assertion_failure(kStem, __LINE__);
      return IX_RC_FAIL;
    }
    if (!(i == 0 && (ve->flags & IXH_VE_KEEPFIRST))) {
      if ((rc = ixhycprbm(hb, ve, g, false)) != 0) return rc;
      if ((rc = StoreAtEnd(hb, g)) != 0) return rc;
    }
    memcpy(hb->wbuf + chunk_pos + 24 + 24 * (int64_t)i, &g->ste, 24);
    if (i == 0) c.low_segno = ixhy_ste_segno(&g->ste);
    c.high_segno = ixhy_ste_segno(&g->ste);
  }
  memcpy(hb->wbuf + chunk_pos, &c, sizeof c);
  ve->flags |= IXH_VE_NEWCHUNK | IXH_VE_NEWSEGL;
  memset(rec, 0, sizeof *rec);
  rec->bits = ixhy_rec_bits(c.high_segno, false, max_segs != n, 0);
  rec->seg_data = n;
  rec->obs_data = ve->n_obs;
  rec->data_loc = chunk_off;
  return 0;
}

// Header counters of a value written.
void Count(IXH_HEADER_B* hb, IXH_VENTRY_B* ve) {
  IXH_HEADER_D* d = &hb->disk;
  hb->n_good_appends++;
  d->discarded_bytes += (double)ve->discarded_bytes;
  if (ve->flags & IXH_VE_DROPCHUNKS) d->n_chunks -= ve->discarded_chunks;
  if (ve->flags & IXH_VE_NEWCHUNK) d->n_chunks++;
  if (ve->flags & IXH_VE_NEW) d->n_values++;
  if (ve->flags & IXH_VE_UNDELETED) d->n_vdeletes--;
  if (ve->flags & IXH_VE_NEWSEGL) d->n_segl_values++;
}

DA_KEYSTAT* ValueStats(IXH_HEADER_B* hb) {
  return hb->hybiid && hb->hybiid->keystr ? &hb->hybiid->keystr->keystat : nullptr;
}

void KeepStats(IXH_HEADER_B* hb, const void* low, const void* high) {
  DA_KEYSTAT* ks = ValueStats(hb);
  if (!ks) return;
  size_t L = (size_t)hb->disk.common.value_len;
  bool changed = false;
  if (low && ks->minval && ixhy_cmp(hb, low, ks->minval) < 0) {
    memcpy(ks->minval, low, L);
    changed = true;
  }
  if (high && ks->maxval && ixhy_cmp(hb, high, ks->maxval) > 0) {
    memcpy(ks->maxval, high, L);
    changed = true;
  }
  if (changed && hb->iid && hb->iid->keystr) hb->iid->keystr->keystat.flags |= 0x40;
}

}  // namespace

extern "C" {

hs_int32_t ixhy_create_value_seglist(IXH_HEADER_B* hb, IXH_VENTRY_B* ve) {
  hs_int32_t rc = CreateRecord(hb, ve);
  if (rc == 0) rc = ixhy_wbuf_flush(hb);
  hb->wbuf_len = 0;
  return rc;
}

hs_int32_t ixhy_append_value_seglist(IXH_HEADER_B* hb, IXH_VENTRY_B* ve) {
  int64_t end = hb->filep;
  hb->wbuf_len = 0;
  IXHYBRID_BTDATA_D* rec = &ve->btdata;
  hs_int32_t rc = 0;
  bool stored = false;
  // Rewrites after the store: the merged last entry and the head chunk.
  bool merging = false, hdr_changed = false;
  IXH_SEGCHUNK_D hc;
  memset(&hc, 0, sizeof hc);
  int64_t hoff = 0;
  IXH_ST_ENTRY_D merged;
  IXH_ST_ENTRY_D* slots = nullptr;
  int32_t fill = 0, old_n = 0;
  do {
    if (ve->flags & (IXH_VE_NEW | IXH_VE_RELIST)) {
      if ((rc = CreateRecord(hb, ve)) != 0) break;
    } else {
      if (ixhy_rec_oneseg(rec) || ixhy_rec_type(rec) != 0 || rec->data_loc <= 0)
        ix_assertion_failure(kStem, __LINE__);
      int32_t n = ve->n_segments;
      IXH_BITMAP_SEGMENT_B* g = ve->stable;
      if (n < 1 || !g) {
        rc = IX_RC_FAIL;
        break;
      }
      merging = ixhy_ste_segno(&g->ste) == ixhy_rec_segno(rec);
      if (ixhy_rec_spare(rec) || merging) {
        hoff = rec->data_loc;
        if (DAPREAD(hb->iid, &hc, 24, hoff) != 24) {
          rc = IX_RC_SHORT;
          break;
        }
        if (hc.n_segs < 1 || hc.max_segs < hc.n_segs || hc.high_segno != ixhy_rec_segno(rec)) {
          ix_assertion_failure(kStem, __LINE__);
          rc = IX_RC_FAIL;
          break;
        }
        old_n = hc.n_segs;
        int64_t free_slots = (int64_t)hc.max_segs - hc.n_segs + (merging ? 1 : 0);
        fill = (int32_t)(free_slots < n ? free_slots : n);
      }
      if (fill > 0) {
        slots = (IXH_ST_ENTRY_D*)malloc((size_t)fill * sizeof *slots);
        if (!slots) {
          rc = IX_RC_NOMEM;
          break;
        }
      }
      for (int32_t i = 0; i < fill && rc == 0; i++, g = g->next) {
        if ((rc = ixhycprbm(hb, ve, g, true)) != 0) break;
        if (ixhy_ste_type(&g->ste) != Bm_One_Bit_Set) {
          if (g->ste.bm_offset != 0) {
            if (!(i == 0 && merging)) ix_assertion_failure(kStem, __LINE__);
            g->flags |= IXH_SB_INPLACE;
          } else if ((rc = StoreAtEnd(hb, g)) != 0) {
            break;
          }
        }
        int32_t seg = ixhy_ste_segno(&g->ste);
        if (seg > hc.high_segno) {
          hc.high_segno = seg;
          hc.n_segs++;
          if (hc.n_segs > hc.max_segs) ix_assertion_failure(kStem, __LINE__);
          hdr_changed = true;
        }
        slots[i] = g->ste;
      }
      if (rc != 0) break;
      if (fill > 0) {
        rec->bits = ixhy_rec_bits(hc.high_segno, false, hc.n_segs < hc.max_segs, 0);
        if (merging) merged = slots[0];
      }
      int32_t left = n - fill;
      if (left > 0) {
        int64_t spare = hb->disk.n_spare_chunkslots > 0 ? hb->disk.n_spare_chunkslots : 0;
        int64_t max_segs = (int64_t)n + spare - (merging ? 1 : 0);
        int64_t chunk_pos = hb->wbuf_len, coff = 0;
        if ((rc = ixhy_wbuf_add(hb, nullptr, 24 + 24 * max_segs, &coff)) != 0) break;
        IXH_SEGCHUNK_D c = {rec->data_loc, (int32_t)max_segs, left, 0, 0};
        for (int32_t j = 0; j < left && g; j++, g = g->next) {
          if ((rc = ixhycprbm(hb, ve, g, false)) != 0) break;
          if ((rc = StoreAtEnd(hb, g)) != 0) break;
          memcpy(hb->wbuf + chunk_pos + 24 + 24 * (int64_t)j, &g->ste, 24);
          if (j == 0) c.low_segno = ixhy_ste_segno(&g->ste);
          c.high_segno = ixhy_ste_segno(&g->ste);
        }
        if (rc != 0) break;
        memcpy(hb->wbuf + chunk_pos, &c, sizeof c);
        rec->data_loc = coff;
        rec->bits = ixhy_rec_bits(c.high_segno, false, left < max_segs, 0);
        ve->flags |= IXH_VE_NEWCHUNK;
      }
      rec->seg_data += n;
      rec->obs_data += ve->n_obs;
    }
    // New bytes at the end, then the fresh slots of the head chunk.
    if ((rc = ixhy_wbuf_flush(hb)) != 0) break;
    int32_t first = merging ? 1 : 0;
    if (fill > first) {
      rc = ixhy_pwrite(hb->iid, slots + first, (fill - first) * 24, hoff + 24 + 24 * (int64_t)old_n);
      if (rc != 0) break;
    }
    if ((rc = ixhy_put_bt_btdata(hb, ve)) != 0) break;
    stored = true;
    if ((rc = WriteInPlace(hb, ve)) != 0) break;
    if (merging && fill > 0 &&
        (rc = ixhy_pwrite(hb->iid, &merged, 24, hoff + 24 + 24 * (int64_t)(old_n - 1))) != 0)
      break;
    if (hdr_changed && (rc = ixhy_pwrite(hb->iid, &hc, 24, hoff)) != 0) break;
  } while (false);
  free(slots);
  hb->wbuf_len = 0;
  if (rc == 0) {
    Count(hb, ve);
    return 0;
  }
  if (stored) {
    // The record already relies on what could not be rewritten.
    hb->cannot = true;
    hb->add_error = IXH_RC_CANNOT;
    return IXH_RC_CANNOT;
  }
  if (hb->filep != end) {
    if (hb->iid->mt.truncidx) hb->iid->mt.truncidx(hb->iid, end);
    hb->filep = end;
  }
  if (ixhy_save_repair_value(hb, ve->value) != 0) rc = IXH_RC_CANNOT;
  hb->add_error = rc;
  return rc;
}

hs_int32_t ixhy_flush_append(IXH_HEADER_B* hb, hs_obsno_t* last) {
  IXH_HEADER_D* d = &hb->disk;
  if (!hb->need_to_flush) {
    ixhy_reset_headerb(hb);
    hs_obsno_t numobs = hb->data_set && hb->data_set->xoehdr ? hb->data_set->xoehdr->numobs : 0;
    if (hb->last_obsno == numobs)
      d->common.state = IX_CLEAN;
    else
      d->dstate = IXH_FULL_REPAIR;
    *last = hb->last_obsno;
    return ixhywrhdr(hb->iid, d);
  }
  if (!hb->add_error && !hb->is_truncate) {
    const void* low = nullptr;
    const void* high = nullptr;
    if (hb->is_sorted_append) {
      IXH_VENTRY_B* ve = hb->ventry;
      if (ve && (ve->flags & IXH_VE_SORTED) && ve->n_segments > 0 &&
          ixhy_append_value_seglist(hb, ve) == 0)
        high = ve->value;
    } else if (hb->ventry_tree) {
      if (!hb->ventry_tree_is_list) {
        hb->ventry_tree = zavl2list(hb->ventry_tree);
        hb->ventry_tree_is_list = true;
      }
      for (zavlP p = hb->ventry_tree; p && p != (zavlP)1;
           p = (zavlP)((uintptr_t)p->rlink & ~(uintptr_t)1)) {
        IXH_VENTRY_B* ve = (IXH_VENTRY_B*)p;
        if ((ve->flags & IXH_VE_NOTHING) || ve->n_segments < 1) continue;
        if (ixhy_append_value_seglist(hb, ve) != 0) break;
        if (!low) low = ve->value;
        high = ve->value;
      }
    }
    if (hb->start_obsno != 1) KeepStats(hb, low, high);
  }
  hs_int32_t src = ixhy_sync_btree(hb, 2);
  if (hb->add_error || src != 0) {
    *last = hb->start_obsno - 1;
    if (src != 0 || hb->is_truncate || hb->add_error == IXH_RC_CANNOT || hb->cannot)
      d->dstate = IXH_CANNOT_BE_REPAIRED;
    else if (hb->n_good_appends == 0)
      d->dstate = IXH_FULL_REPAIR;
    else
      d->dstate = IXH_PARTIAL_REPAIR;
    // The handle may append again: it resumes as a repair append from the
    // same first row, against the repair value it keeps.
    hb->last_obsno = hb->start_obsno - 1;
    hb->is_repair_append = d->dstate != IXH_CANNOT_BE_REPAIRED;
  } else {
    hs_obsno_t lo = hb->last_obsno;
    int64_t segs = (lo >= 1 ? (lo - 1) / d->common.segment_size : 0) + 1;
    if (segs > d->n_segs) d->n_segs = (int32_t)segs;
    d->common.state = IX_CLEAN;
    d->dstate = IXH_GOOD;
    hb->is_repair_append = false;
    *last = hb->last_obsno;
  }
  hs_int32_t rc = src != 0 ? src : hb->add_error;
  ixhywrhdr(hb->iid, d);
  hb->is_truncate = false;
  ixhy_reset_headerb(hb);
  return rc;
}

}  // extern "C"
