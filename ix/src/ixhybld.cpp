// The hybrid index's build handle: create, append open, finish, abort,
// flush on request and the dynamic finish; the value entries and segment
// buffers; the main component's writes and the saved repair value.
//
// Ordering rule of every writer here: bytes new to the file are written at
// its end first; the value record is stored next; only then are bytes that
// an existing record already refers to rewritten in place.  A failure
// before the store is undone by truncating the file back; a failure of an
// in-place rewrite after the store cannot be undone and makes the index
// IXH_CANNOT_BE_REPAIRED.
#include <cstdlib>
#include <cstring>

#include "daopn.h"
#include "ixbtp.h"
#include "ixhyp.h"
#include "ixtype.h"

// Counts calls to ixhy_pwrite. With ixhy_fail_from 5 and ixhy_fail_n 2, calls 5 and 6 return
// IXH_RC_WRITE without touching the file and call 7 writes again; a from of 0 turns this off.
std::atomic<int64_t> ixhy_write_count{0};
std::atomic<int64_t> ixhy_fail_from{0};
std::atomic<int64_t> ixhy_fail_n{0};

namespace {

const char kStem[] = "ixhybld";

void FreeSeg(IXH_BITMAP_SEGMENT_B* g) {
  if (!g) return;
  free(g->obslist);
  free(g->bitmap);
  free(g);
}

void FreeUpdt(IXH_VENTRY_B* ve) {
  IXH_UPDT_B* u = ve->updt;
  while (u) {
    IXH_UPDT_B* n = u->next;
    free(u->seg_tbl);
    free(u);
    u = n;
  }
  ve->updt = nullptr;
}

// Every value entry of the handle, the tree turned into a list first.
void FreeEntries(IXH_HEADER_B* hb) {
  // An entry is cast straight to a tree node, so the node links must stay at the start of
  // IXH_VENTRY_B. The entries are freed while walking, which is why the tree is flattened first
  // and the next pointer is read before the cleanup.
  if (hb->ventry_tree) {
    zavlP p = hb->ventry_tree_is_list ? hb->ventry_tree : zavl2list(hb->ventry_tree);
    while (p && p != (zavlP)1) {
      // The low bit of rlink is a tag and not part of the address, so it is masked off before the
      // link is followed.
      zavlP n = (zavlP)((uintptr_t)p->rlink & ~(uintptr_t)1);
      ixhy_cleanup_ventry(hb, (IXH_VENTRY_B*)p);
      p = n;
    }
  }
  hb->ventry_tree = nullptr;
  hb->ventry_tree_is_list = false;
  // hb->ventry is freed apart from the tree, so it must not also be linked into the tree here, or
  // it would be freed twice.
  if (hb->ventry) ixhy_cleanup_ventry(hb, hb->ventry);
  hb->ventry = nullptr;
}

// The pointer is cleared before the close, so a failed close is not tried a second time. The
// failed flag is only ever raised, so the caller must set it to 0 first.
void CloseTree(IXH_HEADER_B* hb, int* failed) {
  if (!hb->db_ptr) return;
  DB* db = hb->db_ptr;
  hb->db_ptr = nullptr;
  if (db->close(db, -1, nullptr, 1) != 0 && failed) *failed = 1;
}

void CloseValueComp(IXH_HEADER_B* hb, int32_t state) {
  DA_IDX* h = hb->hybiid;
  hb->hybiid = nullptr;
  if (h && h->mt.closeidx) h->mt.closeidx(h, state);
}

}  // namespace

extern "C" {

// ------------------------------------------------------------ file
hs_int32_t ixhy_pwrite(DA_IDX* iid, const void* buf, int32_t len, int64_t off) {
  int64_t n = ixhy_write_count.fetch_add(1, std::memory_order_relaxed) + 1;
  int64_t from = ixhy_fail_from.load(std::memory_order_relaxed);
  if (from > 0 && n >= from && n < from + ixhy_fail_n.load(std::memory_order_relaxed))
    return IXH_RC_WRITE;
  // A short write counts as a failure, even though some of the bytes may have reached the file.
  return DAPWRITE(iid, buf, len, off) == len ? 0 : IXH_RC_WRITE;
}

hs_int32_t ixhywrite(IXH_HEADER_B* hb, const void* buf, int32_t len) {
  hs_int32_t rc = ixhy_pwrite(hb->iid, buf, len, hb->filep);
  if (rc != 0) return rc;
  // The position moves only after a full write; after a failure filep still names the place where
  // the failed bytes began.
  hb->filep += len;
  return 0;
}

int64_t ixhyfilep(IXH_HEADER_B* hb) { return hb->filep; }

// The header goes to offset 0 and leaves hb->filep alone, so it can be rewritten in the middle of
// an append.
hs_int32_t ixhywrhdr(DA_IDX* iid, const IXH_HEADER_D* hdr) {
  return ixhy_pwrite(iid, hdr, IXH_HEADER_SIZE, 0);
}

// Collects bytes for the end of the file and reports the offset they will have there: with filep
// 8192 and 100 bytes waiting, the next piece gets 8292. That holds only if filep does not move
// before ixhy_wbuf_flush, so no direct ixhywrite may come in between.
hs_int32_t ixhy_wbuf_add(IXH_HEADER_B* hb, const void* buf, int64_t len, int64_t* off) {
  // The total is held within INT32_MAX because the flush passes it on as an int32_t; comparing
  // against the remaining room avoids overflow in the sum.
  if (len < 0 || len > INT32_MAX - hb->wbuf_len) return IX_RC_NOMEM;
  if (hb->wbuf_len + len > hb->wbuf_cap) {
    // Capacity doubles until the piece fits: 4000 bytes waiting plus 5000 new ones need 9000, so
    // 4096 becomes 8192 and then 16384.
    int64_t cap = hb->wbuf_cap ? hb->wbuf_cap : 4096;
    while (cap < hb->wbuf_len + len) cap *= 2;
    // The result goes through p, so when realloc fails the old buffer and its bytes are still
    // owned by the handle.
    unsigned char* p = (unsigned char*)realloc(hb->wbuf, (size_t)cap);
    if (!p) return IX_RC_NOMEM;
    hb->wbuf = p;
    hb->wbuf_cap = cap;
  }
  if (off) *off = hb->filep + hb->wbuf_len;
  // A null buf reserves len zero bytes in the output.
  if (buf)
    memcpy(hb->wbuf + hb->wbuf_len, buf, (size_t)len);
  else
    memset(hb->wbuf + hb->wbuf_len, 0, (size_t)len);
  hb->wbuf_len += len;
  return 0;
}

hs_int32_t ixhy_wbuf_flush(IXH_HEADER_B* hb) {
  if (hb->wbuf_len == 0) return 0;
  hs_int32_t rc = ixhywrite(hb, hb->wbuf, (int32_t)hb->wbuf_len);
  // The buffer is emptied even when the write failed, so its bytes are gone and the offsets handed
  // out for them no longer hold. The allocation is kept for reuse.
  hb->wbuf_len = 0;
  return rc;
}

int ixhy_cmp(IXH_HEADER_B* hb, const void* a, const void* b) {
  SKB_KEY* skb = hb->iid ? hb->iid->skb : nullptr;
  size_t n = (size_t)hb->disk.common.value_len;
  if (skb && skb->mt.cmp) return skb->mt.cmp(a, b, n);
  return memcmp(a, b, n);
}

// ------------------------------------------------------------ repair value
hs_int32_t ixhy_save_repair_value(IXH_HEADER_B* hb, const void* value) {
  int32_t L = hb->disk.common.value_len;
  hs_int32_t rc = 0;
  if (hb->disk.subversion >= 1) {
    // The slot right after the header is the one ixhycreat fills with value_len zero bytes, so
    // this overwrites it without moving anything else.
    rc = ixhy_pwrite(hb->iid, value, L, IXH_HEADER_SIZE);
  } else {
    if (L > (int32_t)sizeof hb->disk.first_repair) return IXH_RC_CANNOT;
    // Here only the header in memory changes; the value reaches the file with the next ixhywrhdr.
    memcpy(hb->disk.first_repair, value, (size_t)L);
  }
  if (rc != 0) return rc;
  // The handle keeps its own copy: a later add of this handle compares
  // against it.
  if (!hb->repair_value) hb->repair_value = (char*)malloc((size_t)L);
  if (hb->repair_value) memcpy(hb->repair_value, value, (size_t)L);
  return 0;
}

// The caller must have allocated hb->repair_value with value_len bytes, as ixhyapnd does before
// calling.
hs_int32_t ixhy_read_repair_value(IXH_HEADER_B* hb) {
  int32_t L = hb->disk.common.value_len;
  if (!hb->repair_value) return IX_RC_FAIL;
  if (hb->disk.subversion >= 1) {
    if (DAPREAD(hb->iid, hb->repair_value, L, IXH_HEADER_SIZE) != L) return IX_RC_SHORT;
  } else {
    // The copy stops at the size of first_repair; for a longer value the rest of the buffer keeps
    // what it held, which is zeros after the calloc in ixhyapnd.
    memcpy(hb->repair_value, hb->disk.first_repair,
           (size_t)(L < (int32_t)sizeof hb->disk.first_repair ? L : (int32_t)sizeof hb->disk.first_repair));
  }
  return 0;
}

// ------------------------------------------------------------ buffers
hs_int32_t ixhy_alloc_headerb(IX_HEADER_D* common, DA_FID* fid, U_SNAME* name, DA_IDX* iid,
                              IXH_HEADER_B** out, int32_t maxthreads) {
  *out = nullptr;
  // The translate table shares the block with the header buffer and starts right behind it, so it
  // goes away with free(hb) and must not be freed on its own.
  IXH_HEADER_B* hb = (IXH_HEADER_B*)calloc(1, sizeof(IXH_HEADER_B) + (size_t)hsttsiz());
  if (!hb) return IX_RC_NOMEM;
  hb->disk.common = *common;
  hb->bitmap_size = bm_bitmap_size(common->segment_size);
  int32_t m = bm_mincpr(hb->bitmap_size) / 8;
  // The limit is even and at least 2: a bm_mincpr result of 40 gives m = 5 and a limit of 10,
  // while a result below 16 gives 2. An append open replaces it with the limit read from the file.
  hb->disk.max_obslist_size = 2 * (m > 1 ? m : 1);
  hb->iid = iid;
  hb->bstate = IXH_INITIAL;
  hb->data_set = fid;
  hb->max_threads = maxthreads;
  if (name) hb->index_name = *name;
  hb->trntbl = (hs_trntbl_t*)(hb + 1);
  *out = hb;
  return 0;
}

hs_int32_t ixhy_alloc_ventry(IXH_HEADER_B* hb, const void* value, IXH_VENTRY_B** out) {
  int32_t L = hb->disk.common.value_len;
  // The value area has at least 8 bytes, so a 3-byte value gets 8, the last 5 of them zero.
  size_t size = offsetof(IXH_VENTRY_B, value) + (size_t)(L > 8 ? L : 8);
  IXH_VENTRY_B* ve = (IXH_VENTRY_B*)calloc(1, size);
  if (!ve) return IX_RC_NOMEM;
  if (value) memcpy(ve->value, value, (size_t)L);
  *out = ve;
  return 0;
}

// Empties an entry but leaves its value bytes. With keep set, the segments move to hb->bseg_cache,
// where ixhy_alloc_bseg picks them up again.
void ixhy_reset_ventry(IXH_HEADER_B* hb, IXH_VENTRY_B* ve, bool keep) {
  IXH_BITMAP_SEGMENT_B* g = ve->stable;
  while (g) {
    IXH_BITMAP_SEGMENT_B* n = g->next;
    if (keep) {
      g->next = (IXH_BITMAP_SEGMENT_B*)hb->bseg_cache;
      hb->bseg_cache = g;
    } else {
      FreeSeg(g);
    }
    g = n;
  }
  FreeUpdt(ve);
  // This wipes the tree links too, so the entry must already be out of the tree, or the tree would
  // lose the nodes below it.
  memset(ve, 0, offsetof(IXH_VENTRY_B, value));
}

void ixhy_cleanup_ventry(IXH_HEADER_B* hb, IXH_VENTRY_B* ve) {
  if (!ve) return;
  ixhy_reset_ventry(hb, ve, false);
  free(ve);
}

// Returns an empty segment already linked into ve->stable, so the entry owns it; null means out of
// memory, with the entry unchanged.
IXH_BITMAP_SEGMENT_B* ixhy_alloc_bseg(IXH_HEADER_B* hb, IXH_VENTRY_B* ve, int32_t segno) {
  int32_t T = hb->disk.max_obslist_size;
  IXH_BITMAP_SEGMENT_B* g = (IXH_BITMAP_SEGMENT_B*)hb->bseg_cache;
  if (g) {
    hb->bseg_cache = g->next;
    // A cached segment keeps its obslist and bitmap allocations. The bitmap needs clearing only if
    // its last owner used it.
    if (g->bitmap && g->bitmap_used) memset(g->bitmap, 0, (size_t)hb->bitmap_size);
  } else {
    g = (IXH_BITMAP_SEGMENT_B*)calloc(1, sizeof *g);
    if (!g) return nullptr;
    g->obslist = (hs_obsno_t*)malloc((size_t)T * sizeof(hs_obsno_t));
    if (!g->obslist) {
      free(g);
      return nullptr;
    }
  }
  memset(&g->ste, 0, sizeof g->ste);
  g->ste.bits = ixhy_ste_bits(segno, 0);
  // Low above high stands for an empty range.
  g->low_obsno = INT64_MAX;
  g->high_obsno = 0;
  g->n_obs = 0;
  g->flags = 0;
  g->store = nullptr;
  g->store_len = 0;
  g->bitmap_used = false;
  g->next = nullptr;
  // A cached list still holds its former numbers, so the whole list is set to -1.
  for (int32_t i = 0; i < T; i++) g->obslist[i] = -1;
  // Outside an append, an entry that already has segments may get another only when it is flagged
  // IXH_VE_RELIST or IXH_VE_DELETED.
  if (hb->bstate != IXH_APPEND && ve->stable &&
      !(ve->flags & (IXH_VE_RELIST | IXH_VE_DELETED)))
    ix_assertion_failure(kStem, __LINE__);
  // Ascending by segment: appended above the last one, else before the
  // first higher one.
  if (!ve->stable) {
    ve->stable = ve->current_seg = g;
  } else if (ixhy_ste_segno(&ve->current_seg->ste) < segno) {
    // current_seg is the last segment of the list. With segments 2 and 5, segment 7 goes behind 5
    // and becomes current; segment 3 goes between them and current stays at 5.
    ve->current_seg->next = g;
    ve->current_seg = g;
  } else {
    IXH_BITMAP_SEGMENT_B** pp = &ve->stable;
    while (*pp && ixhy_ste_segno(&(*pp)->ste) < segno) pp = &(*pp)->next;
    g->next = *pp;
    *pp = g;
  }
  return g;
}

// Drops the pending entries and buffers and returns to IXH_INITIAL, but leaves the open tree, the
// value component and the disk header as they are, so the handle can start another append.
void ixhy_reset_headerb(IXH_HEADER_B* hb) {
  FreeEntries(hb);
  IXH_BITMAP_SEGMENT_B* g = (IXH_BITMAP_SEGMENT_B*)hb->bseg_cache;
  while (g) {
    IXH_BITMAP_SEGMENT_B* n = g->next;
    FreeSeg(g);
    g = n;
  }
  hb->bseg_cache = nullptr;
  free(hb->segtbl_ptr);
  hb->segtbl_ptr = nullptr;
  hb->segtbl_cnt = 0;
  free(hb->wbuf);
  hb->wbuf = nullptr;
  hb->wbuf_len = hb->wbuf_cap = 0;
  // The repair value stays with the handle while it lives: a repair state
  // left by a failed flush is compared against it by the next add.
  hb->bstate = IXH_INITIAL;
  hb->need_to_flush = false;
  hb->is_sorted_append = false;
  hb->n_good_appends = 0;
}

// Releases memory only. The tree and the value component must be closed before this, since their
// pointers are lost with the handle.
void ixhy_cleanup_headerb(IXH_HEADER_B* hb) {
  if (!hb) return;
  if (hb->bstate != IXH_INITIAL) ixhy_reset_headerb(hb);
  FreeEntries(hb);
  IXH_BITMAP_SEGMENT_B* g = (IXH_BITMAP_SEGMENT_B*)hb->bseg_cache;
  while (g) {
    IXH_BITMAP_SEGMENT_B* n = g->next;
    FreeSeg(g);
    g = n;
  }
  free(hb->segtbl_ptr);
  free(hb->wbuf);
  free(hb->repair_value);
  hb->bstate = IXH_INVALID;
  free(hb);
}

void ixhyfilfp(IX_SPECIFIC_T* sp) {
  sp->add = ixhyadd;
  sp->srtadd = ixhysrtadd;
  sp->bucketadd = ixhybucketadd;
  sp->finish = ixhyfin;
  sp->abort = ixhyabort;
  sp->del = ixhydelete;
  sp->update = ixhyupdt;
  sp->flush = ixhyflush;
  sp->find = ixhyfind;
  sp->trunc = ixhytruncate;
}

// ------------------------------------------------------------ create, append
hs_int32_t ixhycreat(IX_HEADER_D* header, DA_FID* fid, U_SNAME* name, DA_IDX* iid,
                     uint32_t options, IX_SPECIFIC_T* specific, int32_t maxthreads) {
  if (!header || !fid || !iid || !specific) return IX_RC_FAIL;
  if (header->type != IX_HYBRID || maxthreads < 1) ix_assertion_failure(kStem, __LINE__);
  if (header->segment_size < 1 || bm_bitmap_size(header->segment_size) == 0 ||
      header->value_len < 1)
    return IX_RC_SEGSIZE;
  IXH_HEADER_B* hb = nullptr;
  hs_int32_t rc = ixhy_alloc_headerb(header, fid, name, iid, &hb, maxthreads);
  if (rc != 0) return rc;
  // From here on a failure returns with the handle still in ix_private and not freed, unlike in
  // ixhyapnd, which frees it and clears the pointer.
  specific->ix_private = hb;
  ixhyfilfp(specific);
  DA_FIDMT* mt = &fid->head.mt;
  if (!mt->openidx) return IX_RC_FAIL;
  rc = mt->openidx(fid, name, DA_IO_HYB, &hb->hybiid);
  if (rc < 0) {
    hb->hybiid = nullptr;
    return rc;
  }
  rc = 0;
  bool unique = (options & IX_OPT_UNIQUE) != 0;
  int32_t datalen = unique ? 8 : 24;
  // The caller's header is lent to the tree code under the tree's type and gets its own type back
  // whether or not the call succeeds. hb->disk.common is a copy made earlier and is not affected.
  header->type = IX_GLOBAL_BTREE;
  hsttdfl(hb->trntbl);
  IX_SPECIFIC_T tsp = {};
  rc = ixbtrcr(header, fid, hb->hybiid, 0x51, datalen, &tsp);
  header->type = IX_HYBRID;
  if (rc == 0) {
    // Set as soon as the tree exists, because the failure path below tells by db_ptr whether there
    // is a tree to abort and an index to drop.
    hb->db_ptr = (DB*)tsp.ix_private;
    if (__bt_trntbl(hb->db_ptr, hb->trntbl, IX_WRITE_TRNTBL) != 0) rc = IX_RC_FAIL;
  }
  if (rc == 0) {
    hb->disk.common.type = IX_HYBRID;
    hb->disk.n_segs = 0;
    hb->disk.version = IXH_VERSION;
    hb->disk.subversion = 1;
    hb->disk.is_unique = unique ? 1 : 0;
    // The file starts with the header and then value_len zeros, so with 8-byte values the first
    // free offset is IXH_HEADER_SIZE + 8.
    hb->filep = 0;
    rc = ixhywrite(hb, &hb->disk, IXH_HEADER_SIZE);
    if (rc == 0) {
      void* zero = calloc(1, (size_t)header->value_len);
      if (!zero)
        rc = IX_RC_NOMEM;
      else
        rc = ixhywrite(hb, zero, header->value_len);
      free(zero);
    }
  }
  if (rc != 0) {
    if (hb->db_ptr) {
      hb->db_ptr->abort(hb->db_ptr);
      hb->db_ptr = nullptr;
      CloseValueComp(hb, DA_IDXDIRTY);
      if (mt->dropidx) mt->dropidx(fid, name, 0x200);
    } else {
      CloseValueComp(hb, DA_IDXDIRTY);
    }
  }
  return rc;
}

hs_int32_t ixhyapnd(IX_HEADER_D* header, DA_IDX* iid, IX_SPECIFIC_T* specific, DA_FID* fid,
                    U_SNAME* name, uint32_t options, int32_t maxthreads) {
  if (!header || !fid || !fid->xoehdr || !iid || !specific) return IX_RC_FAIL;
  if (header->type != IX_HYBRID || maxthreads < 1) ix_assertion_failure(kStem, __LINE__);
  IXH_HEADER_B* hb = nullptr;
  hs_int32_t rc = ixhy_alloc_headerb(header, fid, name, iid, &hb, maxthreads);
  if (rc != 0) return rc;
  // The loop body runs once: a break leads to the shared cleanup below, and success returns from
  // inside.
  do {
    // This replaces the header copied from the caller, while bitmap_size was computed from the
    // caller's segment size; the next check makes sure both agree.
    if ((rc = ixhy_rdhdr(iid, &hb->disk, options & IXH_OPT_REPAIR)) != 0) break;
    // The segment size is the table's, as the read open requires.
    if (hb->bitmap_size == 0 || hb->disk.common.segment_size != header->segment_size ||
        header->segment_size != fid->xoehdr->idxsegsize) {
      rc = IX_RC_SEGSIZE;
      break;
    }
    if (hb->disk.common.value_len != header->value_len) {
      rc = IX_RC_FAIL;
      break;
    }
    if ((rc = ixhy_check_value_len(&hb->disk, iid)) != 0) break;
    // The list limit is the file's own.
    if (hb->disk.max_obslist_size < 2 || hb->disk.max_obslist_size > 4096) {
      rc = IX_RC_FAIL;
      break;
    }
    if (options & IXH_OPT_REPAIR) {
      // Below subversion 1 the repair value is kept in the header's first_repair field, so a
      // longer value cannot be repaired there.
      if (header->value_len > 200 && hb->disk.subversion < 1) {
        rc = IXH_RC_CANNOT;
        break;
      }
      hb->is_repair_append = true;
      hb->repair_value = (char*)calloc(1, (size_t)header->value_len);
      if (!hb->repair_value) {
        rc = IX_RC_NOMEM;
        break;
      }
      if ((rc = ixhy_read_repair_value(hb)) != 0) break;
    }
    DA_FIDMT* mt = &fid->head.mt;
    if (!mt->openidx) {
      rc = IX_RC_FAIL;
      break;
    }
    rc = mt->openidx(fid, name, DA_IO_HYB, &hb->hybiid);
    if (rc < 0) {
      hb->hybiid = nullptr;
      break;
    }
    rc = 0;
    header->type = IX_GLOBAL_BTREE;
    // ixhy_update_refresh finds the handle through the anchor, so the two are set together and
    // cleared together.
    iid->updatecb = ixhy_update_refresh;
    iid->anchor = hb;
    IX_SPECIFIC_T tsp = {};
    rc = ixbtrap(header, hb->hybiid, &tsp, fid, name, 0x41);
    header->type = IX_HYBRID;
    if (rc != 0) break;
    hb->db_ptr = (DB*)tsp.ix_private;
    rc = ixhy_check_value_tree(hb->db_ptr, hb->disk.common.value_len, hb->disk.is_unique);
    if (rc != 0) break;
    if (__bt_trntbl(hb->db_ptr, hb->trntbl, IX_READ_TRNTBL) != 0) {
      rc = IX_RC_FAIL;
      break;
    }
    specific->ix_private = hb;
    ixhyfilfp(specific);
    // The append starts one above this: with numobs 1000, ixhy_prepare_for_append sets start_obsno
    // to 1001.
    hb->last_obsno = fid->xoehdr->numobs;
    return 0;
  } while (false);
  // Must come before the handle is freed, or a later refresh would follow the anchor into freed
  // memory.
  if (iid->anchor == hb) {
    iid->updatecb = nullptr;
    iid->anchor = nullptr;
  }
  if (hb->db_ptr) {
    hb->db_ptr->close(hb->db_ptr, -1, nullptr, 1);
    hb->db_ptr = nullptr;
  }
  CloseValueComp(hb, DA_IDXIGNORE);
  ixhy_cleanup_headerb(hb);
  specific->ix_private = nullptr;
  return rc;
}

hs_int32_t ixhy_prepare_for_append(IXH_HEADER_B* hb) {
  if (hb->bstate != IXH_INITIAL) ix_assertion_failure(kStem, __LINE__);
  hb->add_error = 0;
  hb->n_good_appends = 0;
  hb->need_to_flush = false;
  hb->cannot = false;
  // Set before the header write, so that even if that write fails ixhyabort takes its append
  // branch and marks the index.
  hb->bstate = IXH_APPEND;
  hb->start_obsno = hb->last_obsno + 1;
  // New bytes go behind everything already in the file, which is what lets a failed append be
  // undone by truncation.
  hb->filep = hb->iid->filesize ? *hb->iid->filesize : 0;
  hb->wbuf_len = 0;
  hb->disk.common.state = IX_DIRTY;
  // The dirty state is written before any appended bytes, so an append that stops halfway leaves a
  // header that says so.
  return ixhywrhdr(hb->iid, &hb->disk);
}

// ------------------------------------------------------------ finish, abort
hs_int32_t ixhyfin(void* priv, DA_KEYSTAT* stats) {
  IXH_HEADER_B* hb = (IXH_HEADER_B*)priv;
  if (!hb || !stats) return IX_RC_FAIL;
  hs_int32_t rc;
  if (hb->bstate == IXH_UPDATE) {
    rc = ixhy_flush_update(hb);
  } else {
    hs_obsno_t last = 0;
    rc = ixhy_flush_append(hb, &last);
    stats->highobs = last;
  }
  // The statistics are read from the tree, so this has to come before CloseTree.
  if (rc == 0 && hb->db_ptr) rc = ixhy_get_bt_stats(hb, stats);
  int failed = 0;
  CloseTree(hb, &failed);
  hs_int32_t crc = 0;
  if (failed) {
    crc = IXH_RC_CLOSE;
    // A failed close takes the reported range back to before the append: a start_obsno of 1001
    // gives highobs 1000.
    if (rc == 0) stats->highobs = hb->start_obsno - 1;
  }
  if (hb->iid && hb->iid->anchor == hb) {
    hb->iid->updatecb = nullptr;
    hb->iid->anchor = nullptr;
  }
  CloseValueComp(hb, rc != 0 || crc != 0 ? DA_IDXDIRTY : DA_IDXCLEAN);
  ixhy_cleanup_headerb(hb);
  return crc != 0 ? crc : rc;
}

hs_int32_t ixhyabort(void* priv) {
  IXH_HEADER_B* hb = (IXH_HEADER_B*)priv;
  if (!hb) return IX_RC_FAIL;
  hs_int32_t rc = 0;
  if (hb->bstate == IXH_APPEND || hb->bstate == IXH_UPDATE) {
    // The mark is written before the tree is aborted, so it is in place even if that abort fails.
    // In the other branch nothing is pending, and only a failed close sets it.
    hb->disk.dstate = IXH_CANNOT_BE_REPAIRED;
    ixhywrhdr(hb->iid, &hb->disk);
    if (hb->db_ptr) {
      rc = hb->db_ptr->abort(hb->db_ptr) != 0 ? IX_RC_FAIL : 0;
      hb->db_ptr = nullptr;
    }
    CloseValueComp(hb, DA_IDXDIRTY);
  } else {
    int failed = 0;
    CloseTree(hb, &failed);
    if (failed) {
      rc = IXH_RC_CLOSE;
      hb->disk.dstate = IXH_CANNOT_BE_REPAIRED;
      ixhywrhdr(hb->iid, &hb->disk);
    }
    CloseValueComp(hb, failed ? DA_IDXDIRTY : DA_IDXCLEAN);
  }
  if (hb->iid && hb->iid->anchor == hb) {
    hb->iid->updatecb = nullptr;
    hb->iid->anchor = nullptr;
  }
  ixhy_cleanup_headerb(hb);
  return rc;
}

// Writes out what is pending and keeps the handle open; a missing handle or one with nothing
// started counts as success.
hs_int32_t ixhyflush(IX_HEADER_D*, DA_IDX*, IX_SPECIFIC_T* sp, DA_FID*, U_SNAME*) {
  if (!sp || !sp->ix_private) return 0;
  IXH_HEADER_B* hb = (IXH_HEADER_B*)sp->ix_private;
  if (hb->bstate == IXH_APPEND) {
    hs_obsno_t last = 0;
    return ixhy_flush_append(hb, &last);
  }
  if (hb->bstate == IXH_UPDATE) return ixhy_flush_update(hb);
  return 0;
}

// Unlike ixhyfin, this closes and frees nothing: it fills the statistics and marks the value
// component clean while the handle stays in use.
hs_int32_t ixhydynfin(void* priv, DA_KEYSTAT* stats) {
  IXH_HEADER_B* hb = (IXH_HEADER_B*)priv;
  if (!hb || !stats) return IX_RC_FAIL;
  hs_int32_t rc = ixhy_get_bt_stats(hb, stats);
  if (rc == 0 && hb->hybiid) rc = dasetstate(hb->hybiid, DA_IDXCLEAN) != 0 ? IX_RC_FAIL : 0;
  return rc;
}

hs_int32_t ixhy_update_refresh(DA_IDX* iid, void* arg) {
  (void)arg;
  IXH_HEADER_B* hb = iid ? (IXH_HEADER_B*)iid->anchor : nullptr;
  if (!hb) return IX_RC_FAIL;
  IXH_HEADER_D h;
  // A handle already in a repair state must ask for the header with IXH_OPT_REPAIR, as the append
  // open does for a repair.
  bool repair = hb->disk.dstate == IXH_PARTIAL_REPAIR || hb->disk.dstate == IXH_FULL_REPAIR;
  hs_int32_t rc = ixhy_rdhdr(iid, &h, repair ? IXH_OPT_REPAIR : 0);
  if (rc != 0) return rc;
  if (h.n_segs < hb->disk.n_segs) ix_assertion_failure(kStem, __LINE__);
  // While this handle appends or updates, its header counts what it wrote
  // since the header on disk was: that one is older, not newer.
  if (hb->bstate == IXH_INITIAL) hb->disk = h;
  if (hb->db_ptr && hb->hybiid && hb->hybiid->anchor == hb->db_ptr)
    rc = ixbtrfr(hb->hybiid, nullptr);
  return rc;
}

}  // extern "C"
