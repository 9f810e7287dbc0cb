// The hybrid index's updates and deletes: changes gathered per value in the
// build handle and flushed in two passes.  The first pass only appends new
// bytes to the main component and queues chunk rewrites; the second pass
// rewrites chunks and segments in place, unlinks emptied chunks and stores
// the value records.
//
// A delete must name a row that the value holds: otherwise 0x80000520 and
// nothing changes.  A value touched by an update's insert half and then by
// a delete (or an update whose new value was touched before in the same
// update) first has the changes gathered so far flushed, so each value's
// entry sees one kind of change per flush.
#include <cstdlib>
#include <cstring>

#include "ixbtp.h"
#include "ixhyp.h"

namespace {

const char kStem[] = "ixhyupd";

hs_int32_t Bad(int line) {
  ix_assertion_failure(kStem, line);
  return IX_RC_FAIL;
}

// A chain that does not hold together: the assertion line and the index's
// damage status.
hs_int32_t Damaged(int line) {
  ix_assertion_failure(kStem, line);
  return IX_RC_DAMAGED;
}

// Rows count from 1, so with a segment_size of 1000 segment 0 starts at row 1 and segment 2 at row
// 2001. The cast comes before the multiplication so that the product is not formed in 32 bits from
// s alone.
hs_obsno_t Base(IXH_HEADER_B* hb, int32_t s) {
  return (hs_obsno_t)s * hb->disk.common.segment_size + 1;
}

// Ends a running append and starts an update.
hs_int32_t StartUpdate(IXH_HEADER_B* hb) {
  // A second call within the same update does nothing, so ixhydelete can call this for each row.
  // Append entries are flushed first because the update gathers its own entries per value.
  if (hb->bstate == IXH_UPDATE) return 0;
  hs_int32_t rc;
  if (hb->bstate == IXH_APPEND) {
    hs_obsno_t last = 0;
    if ((rc = ixhy_flush_append(hb, &last)) != 0) return rc;
  }
  if ((rc = ixhy_prepare_for_update(hb, 0)) != 0) return rc;
  // This must follow ixhy_prepare_for_update, which clears the flag. With the flag clear,
  // ixhy_flush_update takes its short way out, resets the handle and writes a clean header without
  // applying the gathered changes.
  hb->need_to_flush = true;
  return 0;
}

IXH_VENTRY_B* FindEntry(IXH_HEADER_B* hb, const void* value) {
  // ixhy_flush_update turns the tree into a linked list, and from then on its links no longer lead
  // a search, so nothing is looked up in it.
  if (!hb->ventry_tree || hb->ventry_tree_is_list) return nullptr;
  return (IXH_VENTRY_B*)zavl_find_skb(hb->ventry_tree, value, (int)offsetof(IXH_VENTRY_B, value),
                                      hb->db_ptr->internal->skbp, hb->disk.common.value_len);
}

IXH_BITMAP_SEGMENT_B* FindSeg(IXH_VENTRY_B* ve, int32_t s) {
  // The buffers are linked in ascending segment order, which lets the search stop at the first
  // higher number.
  for (IXH_BITMAP_SEGMENT_B* g = ve->stable; g; g = g->next) {
    int32_t gs = ixhy_ste_segno(&g->ste);
    if (gs == s) return g;
    if (gs > s) break;
  }
  return nullptr;
}

// Unlinks and frees a segment buffer.
void DropSeg(IXH_VENTRY_B* ve, IXH_BITMAP_SEGMENT_B* g) {
  // The predecessor is tracked because current_seg may point at the buffer being freed; it then
  // falls back to the one before, or to null when the head goes. A buffer that is not in the chain
  // is left alone.
  IXH_BITMAP_SEGMENT_B** pp = &ve->stable;
  IXH_BITMAP_SEGMENT_B* prev = nullptr;
  while (*pp && *pp != g) {
    prev = *pp;
    pp = &(*pp)->next;
  }
  if (!*pp) return;
  *pp = g->next;
  if (ve->current_seg == g) ve->current_seg = prev;
  ve->n_segments--;
  free(g->obslist);
  free(g->bitmap);
  free(g);
}

// The chain of a segment-list record, bounded by its segment count.
hs_int32_t ReadChunk(IXH_HEADER_B* hb, int64_t off, IXH_SEGCHUNK_D* c) {
  // Offset 0 ends a chain, and callers test for it before they read, so it counts as damage here.
  if (off <= 0) return Damaged(__LINE__);
  if (DAPREAD(hb->iid, c, 24, off) != 24) return IX_RC_SHORT;
  // The bound on max_segs keeps 24 + 24 * max_segs, the size of a whole chunk, within 32 bits, so
  // the n * 24 lengths used by the readers and writers cannot overflow.
  if (c->max_segs < 1 || c->n_segs < 0 || c->n_segs > c->max_segs ||
      c->max_segs > (INT32_MAX - 24) / 24)
    return Damaged(__LINE__);
  return 0;
}

// The entries of chunk c at off, in a table with room for `room`: a chunk
// whose entries are not its ascending segments from its low to its high one
// is damaged (the binary search over them could miss an entry it holds, and
// the update would then add that segment a second time).
hs_int32_t ReadTable(IXH_HEADER_B* hb, int64_t off, const IXH_SEGCHUNK_D& c, int32_t room,
                     IXH_ST_ENTRY_D** out) {
  // The caller owns the table on success and gets a null pointer on failure. A room of n_segs + 1
  // leaves a free slot for an insertion. The chunk header must have come through ReadChunk's
  // checks, since n * 24 is computed without another test.
  const int32_t n = c.n_segs;
  *out = (IXH_ST_ENTRY_D*)malloc((size_t)(room > 0 ? room : 1) * sizeof(IXH_ST_ENTRY_D));
  if (!*out) return IX_RC_NOMEM;
  hs_int32_t rc = 0;
  if (n > 0 && DAPREAD(hb->iid, *out, n * 24, off + 24) != n * 24)
    rc = IX_RC_SHORT;
  else if (n > 0 && !ixhy_entries_in_order(n, c.low_segno, c.high_segno, *out))
    rc = Damaged(__LINE__);
  if (rc != 0) {
    free(*out);
    *out = nullptr;
  }
  return rc;
}

// New bytes of a segment: kept in place (written at apply) or at the end.
hs_int32_t StoreSeg(IXH_HEADER_B* hb, IXH_VENTRY_B* ve, IXH_BITMAP_SEGMENT_B* g) {
  hs_int32_t rc = ixhycprbm(hb, ve, g, true);
  if (rc != 0) return rc;
  // A one-row entry carries its row in the entry's data field and has no stored bytes, so there is
  // nothing to place.
  if (ixhy_ste_type(&g->ste) == Bm_One_Bit_Set) return 0;
  // An offset that is still set after ixhycprbm means the old place is reused. Writing there now
  // would change live data in the first pass, so the flag leaves it to
  // ixhy_apply_value_seglist_update.
  if (g->ste.bm_offset != 0) {
    g->flags |= IXH_SB_INPLACE;
    return 0;
  }
  int64_t off = 0;
  if ((rc = ixhy_wbuf_add(hb, g->store, g->store_len, &off)) != 0) return rc;
  g->ste.bm_offset = off;
  return 0;
}

// Takes over tbl: the queued rewrite owns it, or it is freed here on failure, so callers must not
// touch it afterwards. A null tbl rewrites only the chunk header. An earlier error in *rc is kept.
void Queue(IXH_HEADER_B* hb, IXH_VENTRY_B* ve, const IXH_SEGCHUNK_D* sc, IXH_ST_ENTRY_D* tbl,
           int64_t off, hs_int32_t* rc) {
  hs_int32_t r = ixhy_alloc_vupdtb(hb, ve, sc, tbl, off);
  if (r != 0) {
    free(tbl);
    if (*rc == 0) *rc = r;
  }
}

// A new one-slot chunk before `next` (ixhy_add_update_segchunk); prev is
// the newer chunk that must point to it, absent when it becomes the head.
hs_int32_t OneSlot(IXH_HEADER_B* hb, IXH_VENTRY_B* ve, const IXH_ST_ENTRY_D* e, int64_t next,
                   const IXH_SEGCHUNK_D* prev, int64_t prevoff) {
  IXHYBRID_BTDATA_D* rec = &ve->btdata;
  // The data_loc of a one-segment record points to the segment's own bytes rather than to a chunk,
  // so there is no chain to link into.
  if (ixhy_rec_oneseg(rec)) return Bad(__LINE__);
  int32_t s = ixhy_ste_segno(e);
  IXH_SEGCHUNK_D c = {next, 1, 1, s, s};
  int64_t off = 0;
  hs_int32_t rc = ixhy_wbuf_add(hb, &c, 24, &off);
  // The entry has to land directly behind its header, since ReadTable looks for entries at the
  // chunk's offset + 24; no other append may come between these two calls.
  if (rc == 0) rc = ixhy_wbuf_add(hb, e, 24, nullptr);
  if (rc != 0) return rc;
  if (!prev) {
    rec->data_loc = off;
    // The new head is full with one entry of one slot, so the spare flag is off. The segment
    // number stays as it was; ixhy_update_updated_value_seglist raises it afterwards if the new
    // entry is the highest.
    rec->bits = ixhy_rec_bits(ixhy_rec_segno(rec), false, false, 0);
  } else {
    IXH_SEGCHUNK_D p = *prev;
    p.next = off;
    Queue(hb, ve, &p, nullptr, prevoff, &rc);
  }
  ve->flags |= IXH_VE_NEWCHUNK;
  return rc;
}

// Places an entry above chunk C: into C when it has room; else a one-slot
// chunk between C and its newer neighbour N when C is the head or N is
// full; else into N, before its entries.  NN is N's newer neighbour.
hs_int32_t Above(IXH_HEADER_B* hb, IXH_VENTRY_B* ve, const IXH_ST_ENTRY_D* e,
                 const IXH_SEGCHUNK_D& c, int64_t coff, IXH_ST_ENTRY_D* ctbl, bool haveN,
                 const IXH_SEGCHUNK_D& n, int64_t noff) {
  // Takes over ctbl on each path. Example: C holds 3 and 5 in two slots, N holds 9 with room to
  // spare. Entry 7 then goes into N before 9, and N's low segment becomes 7. N needs no neighbour
  // passed along, because a chunk with room is rewritten where it stands.
  if (c.n_segs < c.max_segs)
    return ixhy_update_segchunk(hb, ve, &c, coff, haveN ? &n : nullptr, noff, ctbl, e);
  free(ctbl);
  if (!haveN || n.n_segs >= n.max_segs) return OneSlot(hb, ve, e, coff, haveN ? &n : nullptr, noff);
  return ixhy_update_segchunk(hb, ve, &n, noff, nullptr, 0, nullptr, e);
}

}  // namespace

extern "C" {

hs_int32_t ixhy_prepare_for_update(IXH_HEADER_B* hb, int32_t) {
  // Appended bytes get their offsets from the present end of the file, so old bytes stay untouched
  // while the first pass runs.
  hb->filep = hb->iid->filesize ? *hb->iid->filesize : 0;
  hb->wbuf_len = 0;
  hb->start_obsno = 0;
  hb->bstate = IXH_UPDATE;
  hb->need_to_flush = false;
  // The dirty state reaches the disk before the update changes anything, so an update that is cut
  // short leaves an index marked dirty rather than clean.
  hb->disk.common.state = IX_DIRTY;
  return ixhywrhdr(hb->iid, &hb->disk);
}

hs_int32_t ixhy_alloc_vupdtb(IXH_HEADER_B* hb, IXH_VENTRY_B* ve, const IXH_SEGCHUNK_D* sc,
                             IXH_ST_ENTRY_D* tbl, int64_t offset) {
  (void)hb;
  if (!tbl && (offset <= 0 || sc->n_segs <= 0)) ix_assertion_failure(kStem, __LINE__);
  IXH_UPDT_B* u = (IXH_UPDT_B*)calloc(1, sizeof *u);
  if (!u) return IX_RC_NOMEM;
  u->sc = *sc;
  u->seg_tbl = tbl;
  u->offset = offset;
  u->segl_offset = offset + 24;
  // Rewrites are pushed at the front, newest first; ixhy_apply_value_seglist_update reverses the
  // chain before writing.
  u->next = ve->updt;
  ve->updt = u;
  return 0;
}

// Reports each broken rule through ix_assertion_failure and still answers 1, so the answer says
// nothing about the chunk's state.
int ixhy_validate_segchunk(IXH_HEADER_B* hb, const IXH_SEGCHUNK_D* sc, const IXH_ST_ENTRY_D* t) {
  int64_t S = hb->disk.common.segment_size;
  if (sc->n_segs > sc->max_segs) ix_assertion_failure(kStem, __LINE__);
  for (int32_t i = 0; i < sc->n_segs; i++) {
    int32_t type = ixhy_ste_type(&t[i]);
    if (i > 0 && ixhy_ste_segno(&t[i]) <= ixhy_ste_segno(&t[i - 1]))
      ix_assertion_failure(kStem, __LINE__);
    if (t[i].data <= 0 || type < 1) ix_assertion_failure(kStem, __LINE__);
    // Only a one-row entry may lack stored bytes, and it must lack them. A bit list takes 8 bytes
    // per row, so with segments of 1000 rows its data is a multiple of 8 and at most 8000.
    if ((type == Bm_One_Bit_Set) != (t[i].bm_offset == 0)) ix_assertion_failure(kStem, __LINE__);
    if (type == Bm_Bit_List && (t[i].data % 8 != 0 || t[i].data > 8 * S))
      ix_assertion_failure(kStem, __LINE__);
  }
  if (sc->n_segs > 0 && (ixhy_ste_segno(&t[0]) != sc->low_segno ||
                         ixhy_ste_segno(&t[sc->n_segs - 1]) != sc->high_segno))
    ix_assertion_failure(kStem, __LINE__);
  return 1;
}

// Inserts an entry into a chunk.  A chunk without room moves to the file
// end with one slot more; the newer chunk that pointed to it (or the
// record, for the head) then points to the new place.
hs_int32_t ixhy_update_segchunk(IXH_HEADER_B* hb, IXH_VENTRY_B* ve, const IXH_SEGCHUNK_D* chunk,
                                int64_t off, const IXH_SEGCHUNK_D* prev, int64_t prevoff,
                                IXH_ST_ENTRY_D* tbl, const IXH_ST_ENTRY_D* e) {
  hs_int32_t rc = 0;
  IXH_SEGCHUNK_D sc = *chunk;
  // The test is stricter than ReadChunk's (>= instead of >) because the chunk may grow by one slot
  // below. The table belongs to this function from the start and is freed on each failure.
  if (sc.n_segs < 0 || sc.n_segs > sc.max_segs || sc.max_segs >= (INT32_MAX - 24) / 24) {
    free(tbl);
    return Bad(__LINE__);
  }
  if (!tbl && (rc = ReadTable(hb, off, sc, sc.n_segs + 1, &tbl)) != 0) return rc;
  // A table handed in may have exactly n_segs slots, so it is widened before the insertion. If
  // realloc fails, the old block still exists and has to be freed.
  IXH_ST_ENTRY_D* t = (IXH_ST_ENTRY_D*)realloc(tbl, (size_t)(sc.n_segs + 1) * sizeof *t);
  if (!t) {
    free(tbl);
    return IX_RC_NOMEM;
  }
  int32_t s = ixhy_ste_segno(e);
  int32_t i = sc.n_segs;
  // Higher entries move up one slot to keep the order that the binary search relies on. Inserting
  // 7 into 2, 5, 9 moves 9 up, puts 7 at index 2 and leaves low 2 and high 9.
  while (i > 0 && ixhy_ste_segno(&t[i - 1]) > s) {
    t[i] = t[i - 1];
    i--;
  }
  t[i] = *e;
  sc.n_segs++;
  sc.low_segno = ixhy_ste_segno(&t[0]);
  sc.high_segno = ixhy_ste_segno(&t[sc.n_segs - 1]);
  if (sc.n_segs <= sc.max_segs) {
    Queue(hb, ve, &sc, t, off, &rc);
    return rc;
  }
  // No room: the chunk moves.
  IXHYBRID_BTDATA_D* rec = &ve->btdata;
  // Something has to be redirected to the new place: the record if this is the head, else the
  // newer chunk. With neither at hand the moved chunk would be unreachable, so nothing is
  // appended.
  bool head = off == rec->data_loc;
  if (!head && !prev) {
    free(t);
    return Bad(__LINE__);
  }
  int32_t oldmax = sc.max_segs;
  sc.max_segs = sc.n_segs;
  int64_t moved = 0;
  rc = ixhy_wbuf_add(hb, &sc, 24, &moved);
  if (rc == 0) rc = ixhy_wbuf_add(hb, t, sc.n_segs * 24, nullptr);
  free(t);
  if (rc != 0) return rc;
  // The old place becomes dead space, counted by slots and not by entries: a chunk of 4 slots
  // gives 24 + 96 = 120 bytes.
  ve->discarded_bytes += 24 + 24 * (int64_t)oldmax;
  if (head) {
    rec->data_loc = moved;
    rec->bits = ixhy_rec_bits(ixhy_rec_segno(rec), false, false, 0);
  } else {
    // Only the neighbour's header changes, so it is queued without a table and its entries on disk
    // stay as they are.
    IXH_SEGCHUNK_D p = *prev;
    p.next = moved;
    Queue(hb, ve, &p, nullptr, prevoff, &rc);
  }
  return rc;
}

int ixhy_validate_disk_segchunk(IXH_HEADER_B* hb, DA_IDX* iid, int64_t off) {
  IXH_SEGCHUNK_D sc;
  if (off <= 0 || DAPREAD(iid, &sc, 24, off) != 24 || sc.n_segs < 0 ||
      sc.n_segs > sc.max_segs || sc.max_segs > (INT32_MAX - 24) / 24) {
    ix_assertion_failure(kStem, __LINE__);
    return 1;
  }
  IXH_ST_ENTRY_D* t = (IXH_ST_ENTRY_D*)malloc((size_t)(sc.n_segs > 0 ? sc.n_segs : 1) * sizeof *t);
  if (!t) return IX_RC_NOMEM;
  if (sc.n_segs > 0 && DAPREAD(iid, t, sc.n_segs * 24, off + 24) != sc.n_segs * 24)
    ix_assertion_failure(kStem, __LINE__);
  else
    ixhy_validate_segchunk(hb, &sc, t);
  free(t);
  return 1;
}

// ------------------------------------------------------------ delete
hs_int32_t ixhydelete(void* priv, const void* value, hs_obsno_t row) {
  IXH_HEADER_B* hb = (IXH_HEADER_B*)priv;
  if (!hb || !hb->db_ptr || !value) return IX_RC_FAIL;
  int32_t s = 0;
  hs_int32_t rc = ixhy_segno(hb, row, &s);
  if (rc != 0) return rc;
  hs_obsno_t base = Base(hb, s);
  if ((rc = StartUpdate(hb)) != 0) return rc;
  IXH_VENTRY_B* known = FindEntry(hb, value);
  if (known && (known->flags & IXH_VE_INSERTED)) {
    // The value took rows in this update: those go to disk first.
    if ((rc = ixhy_flush_update(hb)) != 0) return rc;
    // The flush ends the update it wrote out, so the state is set up again before this delete is
    // recorded.
    if ((rc = StartUpdate(hb)) != 0) return rc;
  }
  IXH_VENTRY_B* ve = nullptr;
  bool intree = false;
  if ((rc = ixhy_get_unsorted_ventry(hb, value, true, &ve, &intree)) != 0) return rc;
  if (!ve) return 0;
  IXHYBRID_BTDATA_D* rec = &ve->btdata;
  if (!(ve->flags & IXH_VE_DELETED)) {
    if (ixhy_rec_type(rec) == Bm_Deleted || (ve->flags & IXH_VE_NEW)) {
      // Not in the index (deleted form): nothing to delete.
      ve->flags |= IXH_VE_NOTHING;
      // The flag makes both passes of ixhy_flush_update skip the entry, so the refused delete has
      // no effect on disk.
      return IX_RC_FAIL;
    }
    ve->flags |= IXH_VE_DELETED;
    // Counts the segments that will still hold rows. For a one-segment record seg_data is a byte
    // length, not a number of segments, hence the fixed 1.
    ve->n_remaining_segs = ixhy_rec_oneseg(rec) ? 1 : rec->seg_data;
  }
  if (ixhy_rec_type(rec) == Bm_One_Bit_Set) {
    // In this form obs_data is the row number itself. Setting it to 0 marks the value as gone for
    // ixhy_flush_update, and a second delete of the same row fails this comparison.
    if (rec->obs_data != row) return Bad(__LINE__);
    rec->obs_data = 0;
    return 0;
  }
  if (rec->obs_data < 1) return Bad(__LINE__);
  IXH_BITMAP_SEGMENT_B* g = FindSeg(ve, s);
  if (!g) {
    if ((rc = ixhy_merge_segment(hb, ve, s, s, &g)) != 0) return rc;
    if (g->n_obs == 0) {
      // An empty buffer left in the chain would make the flush look for an entry that the value's
      // chunks do not hold.
      DropSeg(ve, g);
      return IX_RC_FAIL;  // the value has no rows in that segment
    }
  }
  int32_t T = hb->disk.max_obslist_size;
  // Up to T rows are kept as an ascending list with -1 in the free slots, more than T as a bitmap.
  if (g->n_obs > T) {
    if (!bm_isset_bit(g->bitmap, base, row)) return IX_RC_FAIL;
    bm_clear_bit(g->bitmap, base, row);
    // The next row inward is not searched for in the bitmap; both bounds are zeroed instead. They
    // get real values again below when the count comes down to T.
    if (row == g->low_obsno || row == g->high_obsno) g->low_obsno = g->high_obsno = 0;
  } else {
    int64_t i = 0;
    while (i < g->n_obs && g->obslist[i] != row) i++;
    if (i == g->n_obs) return IX_RC_FAIL;
    // Deleting 7 from 4, 7, 9 gives 4, 9, -1. The count is still 3 at this point, so the new last
    // row is at index n_obs - 2 = 1.
    for (; i + 1 < g->n_obs; i++) g->obslist[i] = g->obslist[i + 1];
    g->obslist[g->n_obs - 1] = -1;
    if (g->n_obs > 1) {
      g->low_obsno = g->obslist[0];
      g->high_obsno = g->obslist[g->n_obs - 2];
    }
  }
  g->n_obs--;
  rec->obs_data--;
  // Only a bitmap of T + 1 rows can arrive at exactly T here, since a list starts with T rows at
  // most. It goes back to list form to match the test on n_obs above.
  if (g->n_obs == T) {
    ixhy_seg_to_list(hb, g);
    g->low_obsno = g->obslist[0];
    g->high_obsno = g->obslist[T - 1];
  }
  if (g->n_obs == 0) {
    ve->n_remaining_segs--;
    if (ixhy_ste_type(&g->ste) != Bm_One_Bit_Set && g->ste.bm_offset != 0)
      ve->discarded_bytes += g->ste.data;
    // With one segment left the record will point straight at that segment, so the whole chunk
    // chain becomes dead space. The count passes from 2 to 1 once, so the chain is added once.
    if (ve->n_remaining_segs == 1 && !ixhy_rec_oneseg(rec)) {
      int64_t off = rec->data_loc;
      for (int64_t step = 0; off != 0; step++) {
        IXH_SEGCHUNK_D c;
        // Each chunk in a chain holds at least one segment, so more chunks than segments means the
        // chain loops or is broken.
        if (step > rec->seg_data) return Damaged(__LINE__);
        if ((rc = ReadChunk(hb, off, &c)) != 0) return rc;
        ve->discarded_chunks++;
        ve->discarded_bytes += 24 + 24 * (int64_t)c.max_segs;
        off = c.next;
      }
      ve->flags |= IXH_VE_DROPSEGL | IXH_VE_DROPCHUNKS;
    }
  }
  return 0;
}

// ------------------------------------------------------------ update
hs_int32_t ixhyupdt(void* priv, const void* oldvalue, const void* newvalue, hs_obsno_t row) {
  IXH_HEADER_B* hb = (IXH_HEADER_B*)priv;
  if (!hb || !hb->db_ptr || !oldvalue || !newvalue) return IX_RC_FAIL;
  int32_t s = 0;
  hs_int32_t rc = ixhy_segno(hb, row, &s);
  if (rc != 0) return rc;
  // Only an update's own entries matter here. In the append state StartUpdate, called by
  // ixhydelete, flushes what the append gathered.
  if (hb->bstate == IXH_UPDATE && FindEntry(hb, newvalue)) {
    // The new value was touched before in this update: flush first.
    if ((rc = ixhy_flush_update(hb)) != 0) return rc;
  }
  if (hb->disk.is_unique) {
    IXHYBRID_BTDATA_D r;
    // The check comes before the delete, so a taken value leaves the old one in place. An answer
    // of 1 means the value has no record; a record in deleted form does not block the value
    // either.
    rc = ixhy_get_bt_btdata(hb, newvalue, 0, &r, nullptr);
    if (rc != 0 && rc != 1) return rc;
    if (rc == 0 && ixhy_rec_type(&r) != Bm_Deleted) return IXH_RC_TAKEN;
  }
  if ((rc = ixhydelete(hb, oldvalue, row)) != 0) return rc;
  IXH_VENTRY_B* ve = nullptr;
  bool intree = false;
  if ((rc = ixhy_get_unsorted_ventry(hb, newvalue, false, &ve, &intree)) != 0) return rc;
  if (!ve) return 0;
  // After the flush above the new value must start with a fresh entry that has no segments.
  if (intree || ve->n_segments != 0) return Bad(__LINE__);
  ve->flags |= IXH_VE_INSERTED;
  IXH_BITMAP_SEGMENT_B* g = nullptr;
  IXHYBRID_BTDATA_D* rec = &ve->btdata;
  if (!(ve->flags & IXH_VE_NEW) && ixhy_rec_oneseg(rec)) {
    int32_t hs = ixhy_rec_segno(rec);
    // A one-segment record has no chunk that could take a second entry, so its segment is loaded
    // and the list can be built anew with the added row.
    if ((rc = ixhy_merge_segment(hb, ve, hs, hs, &g)) != 0) return rc;
  }
  if (ve->n_segments > 1) ix_assertion_failure(kStem, __LINE__);
  if (ve->stable && ixhy_ste_segno(&ve->stable->ste) == s) {
    g = ve->stable;
  } else if (ve->flags & (IXH_VE_NEW | IXH_VE_RELIST)) {
    g = ixhy_alloc_bseg(hb, ve, s);
    if (!g) return IX_RC_NOMEM;
    ve->n_segments++;
  } else {
    if ((rc = ixhy_merge_segment(hb, ve, s, s, &g)) != 0) return rc;
    // The record's row count already includes the rows merged from disk. Taking them off leaves
    // only the new row for ixhy_update_updated_value_seglist to add.
    ve->n_obs -= g->n_obs;
  }
  if (row < g->low_obsno) g->low_obsno = row;
  if (row > g->high_obsno) g->high_obsno = row;
  int32_t T = hb->disk.max_obslist_size;
  hs_obsno_t base = Base(hb, s);
  if (g->n_obs < T) {
    int64_t i = g->n_obs;
    if (g->obslist[i] != -1) ix_assertion_failure(kStem, __LINE__);
    // The row is inserted in order: 7 into 4, 9 moves 9 up and gives 4, 7, 9. A row that is
    // already present is refused, as it would be counted twice.
    while (i > 0 && g->obslist[i - 1] > row) {
      g->obslist[i] = g->obslist[i - 1];
      i--;
    }
    if (i > 0 && g->obslist[i - 1] == row) return Bad(__LINE__);
    g->obslist[i] = row;
  } else {
    // The list is full, so its T rows are copied into a bitmap before the new row is added as
    // number T + 1.
    if (g->n_obs == T) {
      if ((rc = ixhy_need_bitmap(hb, g)) != 0) return rc;
      for (int32_t i = 0; i < T; i++) bm_set_bit(g->bitmap, base, g->obslist[i]);
    }
    if (bm_isset_bit(g->bitmap, base, row)) return Bad(__LINE__);
    bm_set_bit(g->bitmap, base, row);
  }
  g->n_obs++;
  ve->n_obs++;
  hb->need_to_flush = true;
  return 0;
}

// ------------------------------------------------------------ flush
hs_int32_t ixhy_update_deleted_value_seglist(IXH_HEADER_B* hb, IXH_VENTRY_B* ve) {
  IXHYBRID_BTDATA_D* rec = &ve->btdata;
  if (!(ve->flags & IXH_VE_DELETED) || ixhy_rec_type(rec) == Bm_One_Bit_Set ||
      ve->n_remaining_segs < 1)
    return Bad(__LINE__);
  hs_int32_t rc = 0;
  if (ve->n_remaining_segs == 1) {
    // The surviving segment is either one of the buffers, with some rows deleted, or one that was
    // not touched and is known only from disk.
    IXH_BITMAP_SEGMENT_B* g = ve->stable;
    while (g && g->n_obs == 0) g = g->next;
    IXH_ST_ENTRY_D e;
    if (g) {
      if ((rc = StoreSeg(hb, ve, g)) != 0) return rc;
      e = g->ste;
    } else {
      if (ixhy_rec_oneseg(rec)) return Bad(__LINE__);
      int32_t n = 0;
      IXH_ST_ENTRY_D* all = nullptr;
      if ((rc = ixhy_get_value_segl(hb->iid, &hb->disk, rec, &n, &all)) != 0) return rc;
      int32_t i = 0;
      IXH_BITMAP_SEGMENT_B* b = ve->stable;
      // Both sequences ascend, so one pass finds the first entry on disk without a buffer. With 1,
      // 4, 7 on disk and buffers for the emptied 1 and 7, segment 4 survives.
      for (; i < n; i++) {
        int32_t es = ixhy_ste_segno(&all[i]);
        while (b && ixhy_ste_segno(&b->ste) < es) b = b->next;
        if (!b || ixhy_ste_segno(&b->ste) != es) break;
      }
      if (i == n) {
        free(all);
        return Bad(__LINE__);
      }
      e = all[i];
      free(all);
    }
    int32_t type = ixhy_ste_type(&e);
    rec->bits = ixhy_rec_bits(ixhy_ste_segno(&e), true, false, type);
    if (type == Bm_One_Bit_Set) {
      rec->data_loc = 0;
      rec->seg_data = 0;
      rec->obs_data = e.data;
    } else {
      // In one-segment form the record takes over the entry's fields: seg_data becomes the byte
      // length and data_loc the place of the segment's bytes.
      rec->seg_data = (int32_t)e.data;
      rec->data_loc = e.bm_offset;
    }
    ve->flags |= IXH_VE_STORE;
    return ixhy_wbuf_flush(hb);
  }
  // Several segments left: each touched segment's chunk is loaded once.
  bool have = false;
  IXH_SEGCHUNK_D lc;
  int64_t loff = 0;
  int32_t lo = 0, hi = -1;  // the loaded chunk's range as found on disk
  IXH_ST_ENTRY_D* ltab = nullptr;
  for (IXH_BITMAP_SEGMENT_B* g = ve->stable; g && rc == 0; g = g->next) {
    int32_t s = ixhy_ste_segno(&g->ste);
    // Buffers ascend, so those of one chunk follow each other. Reading a chunk again after
    // queueing it would give the disk's old entries, and the second rewrite would undo the first.
    if (!have || s < lo || s > hi) {
      if (have) {
        Queue(hb, ve, &lc, ltab, loff, &rc);
        ltab = nullptr;
        have = false;
        if (rc != 0) break;
      }
      int64_t off = rec->data_loc;
      for (int64_t step = 0;; step++) {
        if (off == 0 || step > rec->seg_data) {
          rc = Bad(__LINE__);
          break;
        }
        if ((rc = ReadChunk(hb, off, &lc)) != 0) break;
        if (lc.n_segs == 0) ix_assertion_failure(kStem, __LINE__);
        if (lc.n_segs > 0 && lc.low_segno <= s && s <= lc.high_segno) break;
        off = lc.next;
      }
      if (rc != 0) break;
      loff = off;
      lo = lc.low_segno;
      hi = lc.high_segno;
      if ((rc = ReadTable(hb, loff, lc, lc.n_segs, &ltab)) != 0) break;
      have = true;
    }
    int32_t i = ixhy_find_ste(ltab, lc.n_segs, s);
    if (i < 0) {
      rc = Bad(__LINE__);
      break;
    }
    if (g->n_obs > 0) {
      if ((rc = StoreSeg(hb, ve, g)) != 0) break;
      ltab[i] = g->ste;
    } else {
      // The last entry's chunk is only marked empty here. It stays linked until
      // ixhy_apply_value_seglist_update takes it out of the chain in the second pass.
      if (lc.n_segs < 2) {
        lc.n_segs = 0;
        ve->flags |= IXH_VE_EMPTYCHUNK;
      } else {
        memmove(&ltab[i], &ltab[i + 1], (size_t)(lc.n_segs - i - 1) * sizeof *ltab);
        lc.n_segs--;
        lc.low_segno = ixhy_ste_segno(&ltab[0]);
        lc.high_segno = ixhy_ste_segno(&ltab[lc.n_segs - 1]);
      }
      // The record carries the value's highest segment number. The new highest one is found in the
      // second pass, from the first chunk that still has entries.
      if (s == ixhy_rec_segno(rec)) ve->flags |= IXH_VE_EMPTYHIGH;
    }
  }
  if (have && rc == 0) {
    Queue(hb, ve, &lc, ltab, loff, &rc);
    ltab = nullptr;
  }
  free(ltab);
  if (rc != 0) return rc;
  rec->seg_data = ve->n_remaining_segs;
  ve->flags |= IXH_VE_STORE;
  return ixhy_wbuf_flush(hb);
}

hs_int32_t ixhy_update_updated_value_seglist(IXH_HEADER_B* hb, IXH_VENTRY_B* ve) {
  if (!(ve->flags & IXH_VE_INSERTED)) return Bad(__LINE__);
  hs_int32_t rc;
  // These values have no chunk list to change, so one is built from the buffers.
  if (ve->flags & (IXH_VE_NEW | IXH_VE_RELIST)) {
    if ((rc = ixhy_create_value_seglist(hb, ve)) != 0) return rc;
    ve->flags |= IXH_VE_STORE;
    return 0;
  }
  IXHYBRID_BTDATA_D* rec = &ve->btdata;
  if (ixhy_rec_oneseg(rec) || ve->n_segments != 1 || !ve->stable) return Bad(__LINE__);
  IXH_BITMAP_SEGMENT_B* g = ve->stable;
  if ((rc = StoreSeg(hb, ve, g)) != 0) return rc;
  IXH_ST_ENTRY_D e = g->ste;
  int32_t s = ixhy_ste_segno(&e);
  // Walk from the head; keep the chunk and its newer neighbour.
  IXH_SEGCHUNK_D cur, n1;
  memset(&cur, 0, sizeof cur);
  memset(&n1, 0, sizeof n1);
  int64_t coff = 0, n1off = 0;
  bool haveN1 = false, replaced = false, found = false;
  int64_t off = rec->data_loc;
  for (int64_t step = 0; off != 0; step++) {
    if (step > rec->seg_data) return Damaged(__LINE__);
    if (found) {
      n1 = cur;
      n1off = coff;
      haveN1 = true;
    }
    if ((rc = ReadChunk(hb, off, &cur)) != 0) return rc;
    if (cur.n_segs == 0) ix_assertion_failure(kStem, __LINE__);
    coff = off;
    found = true;
    // Chunks run from high segments to low. With chunks 8-9, 5-6 and 1-2, segment 7 stops at 5-6
    // with 8-9 as the neighbour, while segment 0 runs to the end and leaves 1-2 as the current
    // chunk.
    if (cur.high_segno < s || (cur.low_segno <= s && s <= cur.high_segno)) break;
    off = cur.next;
  }
  if (!found) return Bad(__LINE__);
  if (cur.low_segno <= s && s <= cur.high_segno) {
    IXH_ST_ENTRY_D* tab = nullptr;
    if ((rc = ReadTable(hb, coff, cur, cur.n_segs + 1, &tab)) != 0) return rc;
    int32_t i = ixhy_find_ste(tab, cur.n_segs, s);
    if (i >= 0) {
      tab[i] = e;
      Queue(hb, ve, &cur, tab, coff, &rc);
      replaced = true;
    } else if (cur.n_segs < cur.max_segs) {
      rc = ixhy_update_segchunk(hb, ve, &cur, coff, haveN1 ? &n1 : nullptr, n1off, tab, &e);
    } else {
      // Full: s goes in, the highest entry is pushed out above the chunk.
      int32_t j = cur.n_segs;
      // A full chunk of 3, 5, 8 that takes 4 becomes 3, 4, 5, and 8 is pushed out. ReadTable was
      // given one slot more than n_segs for this, and the pushed-out entry is copied before Queue
      // takes the table.
      while (j > 0 && ixhy_ste_segno(&tab[j - 1]) > s) {
        tab[j] = tab[j - 1];
        j--;
      }
      tab[j] = e;
      IXH_ST_ENTRY_D out = tab[cur.n_segs];
      cur.high_segno = ixhy_ste_segno(&tab[cur.n_segs - 1]);
      Queue(hb, ve, &cur, tab, coff, &rc);
      if (rc == 0) {
        if (ixhy_ste_segno(&out) > ixhy_rec_segno(rec))
          rec->bits = ixhy_rec_bits(ixhy_ste_segno(&out), false, ixhy_rec_spare(rec), 0);
        IXH_SEGCHUNK_D full = cur;
        full.n_segs = full.max_segs;
        rc = Above(hb, ve, &out, full, coff, nullptr, haveN1, n1, n1off);
      }
      // The entry that found a new place is now the pushed-out one, so the test for the highest
      // segment below must look at it.
      e = out;
    }
  } else if (cur.high_segno < s) {
    rc = Above(hb, ve, &e, cur, coff, nullptr, haveN1, n1, n1off);
  } else {
    // Below every chunk: into the oldest when it has room, else a one-slot
    // chunk after it.
    if (cur.n_segs < cur.max_segs)
      rc = ixhy_update_segchunk(hb, ve, &cur, coff, haveN1 ? &n1 : nullptr, n1off, nullptr, &e);
    else
      rc = OneSlot(hb, ve, &e, 0, &cur, coff);
  }
  if (rc != 0) return rc;
  rec->obs_data += ve->n_obs;
  // A replaced entry leaves the number of segments unchanged; otherwise exactly one was added, be
  // it in an old chunk or a new one.
  if (!replaced) {
    rec->seg_data += 1;
    int32_t ps = ixhy_ste_segno(&e);
    if (ps > ixhy_rec_segno(rec))
      rec->bits = ixhy_rec_bits(ps, false, ixhy_rec_spare(rec), 0);
  }
  ve->flags |= IXH_VE_STORE;
  return ixhy_wbuf_flush(hb);
}

hs_int32_t ixhy_apply_value_seglist_update(IXH_HEADER_B* hb, IXH_VENTRY_B* ve) {
  IXHYBRID_BTDATA_D* rec = &ve->btdata;
  hs_int32_t rc;
  for (IXH_BITMAP_SEGMENT_B* g = ve->stable; g; g = g->next) {
    if (!(g->flags & IXH_SB_INPLACE)) continue;
    if ((rc = ixhy_pwrite(hb->iid, g->store, g->store_len, g->ste.bm_offset)) != 0) return rc;
    g->flags &= ~(uint32_t)IXH_SB_INPLACE;
  }
  // Queued rewrites, oldest first, so that a later one of the same chunk
  // wins.
  IXH_UPDT_B* rev = nullptr;
  while (ve->updt) {
    IXH_UPDT_B* u = ve->updt;
    ve->updt = u->next;
    u->next = rev;
    rev = u;
  }
  ve->updt = rev;
  for (IXH_UPDT_B* u = ve->updt; u; u = u->next) {
    if ((rc = ixhy_pwrite(hb->iid, &u->sc, 24, u->offset)) != 0) return rc;
    // An emptied chunk gets its header written with n_segs 0 but no entries. The unlinking walk
    // below reads the chain back from disk and recognises it by that.
    if (u->seg_tbl && u->sc.n_segs > 0 &&
        (rc = ixhy_pwrite(hb->iid, u->seg_tbl, u->sc.n_segs * 24, u->segl_offset)) != 0)
      return rc;
    // The record's spare flag describes the head chunk only: it is set when that chunk has a free
    // slot.
    if (u->offset == rec->data_loc && !ixhy_rec_oneseg(rec))
      rec->bits = ixhy_rec_bits(ixhy_rec_segno(rec), false, u->sc.n_segs != u->sc.max_segs, 0);
  }
  if ((ve->flags & (IXH_VE_EMPTYCHUNK | IXH_VE_EMPTYHIGH)) && !ixhy_rec_oneseg(rec)) {
    if (!(ve->flags & IXH_VE_DELETED)) ix_assertion_failure(kStem, __LINE__);
    bool kept = false;
    IXH_SEGCHUNK_D pk;
    int64_t pkoff = 0;
    int64_t off = rec->data_loc;
    for (int64_t step = 0; off != 0; step++) {
      if (step > hb->disk.n_chunks + 1) return Damaged(__LINE__);
      IXH_SEGCHUNK_D c;
      if ((rc = ReadChunk(hb, off, &c)) != 0) return rc;
      if (c.n_segs > 0) {
        if (!kept)
          rec->bits = ixhy_rec_bits((ve->flags & IXH_VE_EMPTYHIGH) ? c.high_segno
                                                                   : ixhy_rec_segno(rec),
                                    false, c.n_segs != c.max_segs, 0);
        // The first chunk with entries gives the new highest segment. Without an emptied chunk
        // there is nothing to unlink, and the walk can stop there.
        if (ve->flags & IXH_VE_EMPTYHIGH) {
          ve->flags &= ~(uint32_t)IXH_VE_EMPTYHIGH;
          if (!(ve->flags & IXH_VE_EMPTYCHUNK)) break;
        }
        kept = true;
        pk = c;
        pkoff = off;
      } else {
        if (kept) {
          // pk keeps the changed link in memory, so empty chunks in a row work: with A, B, C, D
          // and B and C empty, A points first to C and then to D. Empty chunks before the first
          // kept one move the record's data_loc instead.
          pk.next = c.next;
          if ((rc = ixhy_pwrite(hb->iid, &pk, 24, pkoff)) != 0) return rc;
        } else {
          rec->data_loc = c.next;
        }
        ve->flags |= IXH_VE_DROPCHUNKS;
        ve->discarded_chunks++;
        ve->discarded_bytes += 24 + 24 * (int64_t)c.max_segs;
      }
      off = c.next;
    }
  }
  // The record is stored last, after the segments and chunks it points to have been written.
  if (ve->flags & IXH_VE_STORE) return ixhy_update_bt_btdata(hb, ve);
  return 0;
}

hs_int32_t ixhy_flush_update(IXH_HEADER_B* hb) {
  IXH_HEADER_D* d = &hb->disk;
  // No changes were gathered, so only the state that ixhy_prepare_for_update marked dirty is set
  // back.
  if (!hb->need_to_flush) {
    ixhy_reset_headerb(hb);
    d->common.state = IX_CLEAN;
    d->dstate = IXH_GOOD;
    return ixhywrhdr(hb->iid, d);
  }
  if (hb->ventry_tree && !hb->ventry_tree_is_list) {
    hb->ventry_tree = zavl2list(hb->ventry_tree);
    hb->ventry_tree_is_list = true;
  }
  // The low bit of a link is a mark and not part of the address, so it is masked off. The loops
  // accept null or 1 as the end.
  auto next = [](zavlP p) { return (zavlP)((uintptr_t)p->rlink & ~(uintptr_t)1); };
  hs_int32_t rc = 0;
  for (zavlP p = hb->ventry_tree; p && p != (zavlP)1 && rc == 0; p = next(p)) {
    IXH_VENTRY_B* ve = (IXH_VENTRY_B*)p;
    if (ve->flags & IXH_VE_NOTHING) continue;
    if (!(ve->flags & IXH_VE_DELETED))
      rc = ixhy_update_updated_value_seglist(hb, ve);
    else if (ve->btdata.obs_data != 0 && ixhy_rec_type(&ve->btdata) != Bm_One_Bit_Set)
      rc = ixhy_update_deleted_value_seglist(hb, ve);
  }
  bool first_failed = rc != 0;
  bool second_failed = false;
  for (zavlP p = hb->ventry_tree; !first_failed && p && p != (zavlP)1; p = next(p)) {
    IXH_VENTRY_B* ve = (IXH_VENTRY_B*)p;
    if (ve->flags & IXH_VE_NOTHING) continue;
    // A value without rows needs no work in the first pass. Here its record is turned to the
    // deleted form, which moves it from n_values to n_vdeletes and keeps their sum, the one
    // Vallist compares with the tree's count.
    bool gone = (ve->flags & IXH_VE_DELETED) && ve->btdata.obs_data == 0;
    rc = gone ? ixhy_vdelete_value(hb, ve) : ixhy_apply_value_seglist_update(hb, ve);
    if (rc != 0) {
      second_failed = true;
      break;
    }
    if (gone) {
      d->n_values--;
      d->n_vdeletes++;
    }
    if ((ve->flags & IXH_VE_UNDELETED) && ve->btdata.obs_data >= 1) d->n_vdeletes--;
    if (ve->flags & IXH_VE_NEWCHUNK) d->n_chunks++;
    if (ve->flags & IXH_VE_DROPCHUNKS) d->n_chunks -= ve->discarded_chunks;
    if (ve->flags & IXH_VE_NEWSEGL) d->n_segl_values++;
    if (ve->flags & IXH_VE_DROPSEGL) d->n_segl_values--;
    if (ve->flags & IXH_VE_NEW) d->n_values++;
    d->discarded_bytes += (double)ve->discarded_bytes;
  }
  hs_int32_t src = ixhy_sync_btree(hb, 0);
  if (second_failed || src != 0) {
    // The second pass writes in place, so a failure may leave some values changed and others not.
    d->dstate = IXH_CANNOT_BE_REPAIRED;
    d->common.state = IX_DIRTY;
  } else if (first_failed) {
    // Nothing on disk changed, but the gathered changes are lost: the
    // index no longer matches the table.
    d->dstate = IXH_FULL_REPAIR;
    d->common.state = IX_DIRTY;
  } else {
    d->common.state = IX_CLEAN;
    d->dstate = IXH_GOOD;
  }
  if (rc == 0) rc = src;
  // The header goes out after the tree has been synced, so a clean state is written only once the
  // records it vouches for were handed over without error.
  ixhywrhdr(hb->iid, d);
  ixhy_reset_headerb(hb);
  return rc;
}

}  // extern "C"
