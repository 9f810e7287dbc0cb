// The hybrid index's adds: rows in table order (ixhyadd) and rows sorted
// by value (ixhysrtadd) gathered per value and segment; stored segments
// merged back for appends; the stored form of a segment (ixhycprbm); and
// the truncation of a unique index.
#include <cstdlib>
#include <cstring>

#include "ixbtp.h"
#include "ixhyp.h"

namespace {

// Gathers the rows of each value per segment, first as a short row list and, beyond
// max_obslist_size rows, as a bitmap. The unsorted add keeps its value entries in a tree searched
// by value; the sorted add holds one entry in hb->ventry and hands it to ixhy_append_value_seglist
// when the value changes. Both look up the value's stored record first, and ixhy_merge_segment
// takes a stored segment back when the new row may continue it. The header carries the shared
// state: StartAppend must run before a row is taken, and a failure left in add_error is returned
// to later adds.
const char kStem[] = "ixhyadd";

// Ends a running update and starts the append.
hs_int32_t StartAppend(IXH_HEADER_B* hb, bool* started) {
  if (started) *started = false;
  if (hb->bstate == IXH_APPEND) return 0;
  // An update still running is flushed first; if that fails, the state is left as the flush left
  // it and no append begins.
  if (hb->bstate == IXH_UPDATE) {
    hs_int32_t rc = ixhy_flush_update(hb);
    if (rc != 0) return rc;
  }
  // True tells the caller that this very call made the change of state; ixhysrtadd then takes
  // last_obsno from the table once.
  if (started) *started = true;
  return ixhy_prepare_for_append(hb);
}

// True while an append repeated after a partial failure still has values to skip. The test of
// repair_value comes last and guards the callers, which compare keys with it right after.
bool Repairing(IXH_HEADER_B* hb) {
  return hb->is_repair_append && hb->disk.dstate == IXH_PARTIAL_REPAIR && hb->repair_value;
}

}  // namespace

extern "C" {
// The block of bitmap and compression output (3 bitmaps: a stored
// run-length form may take twice the bitmap), cleared.
hs_int32_t ixhy_need_bitmap(IXH_HEADER_B* hb, IXH_BITMAP_SEGMENT_B* g) {
  size_t size = (size_t)hb->bitmap_size;
  if (!g->bitmap) {
    // With a bitmap_size of 1024 this is 3072 bytes: the bitmap in the first 1024, cprbuf in the
    // 2048 after it. One free of g->bitmap would release both, as cprbuf is no allocation of its
    // own.
    g->bitmap = (uint32_t*)calloc(3, size);
    if (!g->bitmap) return IX_RC_NOMEM;
    g->cprbuf = (unsigned char*)g->bitmap + size;
  } else if (g->bitmap_used) {
    // Clears the bitmap but not cprbuf. A second call therefore wipes bits already set, so callers
    // ask once and then set every row again.
    memset(g->bitmap, 0, size);
  }
  g->bitmap_used = true;
  return 0;
}
}  // extern "C"

namespace {

// First row of the segment, counted from 1: with 8192 rows per segment, segment 2 starts at 2 *
// 8192 + 1 = 16385. The cast comes before the product so that it is taken in 64 bits.
hs_obsno_t Base(IXH_HEADER_B* hb, IXH_BITMAP_SEGMENT_B* g) {
  return (hs_obsno_t)ixhy_ste_segno(&g->ste) * hb->disk.common.segment_size + 1;
}

}  // namespace

extern "C" {
// Moves the set bits of the bitmap into the row list (n <= T rows).
void ixhy_seg_to_list(IXH_HEADER_B* hb, IXH_BITMAP_SEGMENT_B* g) {
  hs_obsno_t base = Base(hb, g);
  int32_t words = hb->bitmap_size / 4;
  int64_t n = 0;
  int32_t T = hb->disk.max_obslist_size;
  for (int32_t w = 0; w < words && n < T; w++) {
    uint32_t v = g->bitmap[w];
    while (v && n < T) {
      // The highest bit of a word is its lowest row, so counting leading zeros yields ascending
      // rows: in word 1, bit 0x80000000 gives b = 0 and row base + 32. The loop condition keeps v
      // nonzero, since the builtin is undefined for 0.
      int b = __builtin_clz(v);
      g->obslist[n++] = base + (hs_obsno_t)w * 32 + b;
      v &= ~(0x80000000u >> b);
    }
  }
  // The unused tail is overwritten with -1 so that no earlier row stays behind in it.
  for (int64_t i = n; i < T; i++) g->obslist[i] = -1;
}
}  // extern "C"

namespace {

// Loads a stored segment entry into g: its rows, count and bounds.
hs_int32_t LoadStored(IXH_HEADER_B* hb, IXH_BITMAP_SEGMENT_B* g, const IXH_ST_ENTRY_D* e,
                      int64_t* nout) {
  int64_t S = hb->disk.common.segment_size;
  int32_t T = hb->disk.max_obslist_size;
  hs_obsno_t base = Base(hb, g);
  int32_t type = ixhy_ste_type(e);
  *nout = 0;
  if (type == Bm_One_Bit_Set) {
    // For a single row, data is the row number itself and nothing is read from the file; it must
    // fall inside this segment.
    if (e->data < base || e->data - base >= S) return IX_RC_FAIL;
    g->obslist[0] = e->data;
    g->low_obsno = g->high_obsno = e->data;
    *nout = 1;
    return 0;
  }
  if (type == Bm_Bit_List) {
    // For a row list, data is a length in bytes: 80 means 10 rows. It is checked against the
    // segment size before it sizes the allocation and the read.
    if (e->data < 8 || e->data % 8 != 0 || e->data / 8 > S || e->bm_offset <= 0)
      return IX_RC_FAIL;
    int64_t n = e->data / 8;
    hs_obsno_t* rows = (hs_obsno_t*)malloc((size_t)e->data);
    if (!rows) return IX_RC_NOMEM;
    if (DAPREAD(hb->iid, rows, (int32_t)e->data, e->bm_offset) != (int32_t)e->data) {
      free(rows);
      return IX_RC_SHORT;
    }
    for (int64_t i = 0; i < n; i++) {
      // Strictly ascending rows within the segment are required: the bounds are taken from the two
      // ends of the list, and the bits are set relative to base.
      if (rows[i] < base || rows[i] - base >= S || (i > 0 && rows[i] <= rows[i - 1])) {
        free(rows);
        return IX_RC_FAIL;
      }
    }
    // Up to T rows live in obslist, more in the bitmap. ixhy_seg_add relies on this split when it
    // goes on adding to the loaded segment.
    if (n <= T) {
      memcpy(g->obslist, rows, (size_t)e->data);
    } else {
      hs_int32_t rc = ixhy_need_bitmap(hb, g);
      if (rc != 0) {
        free(rows);
        return rc;
      }
      for (int64_t i = 0; i < n; i++) bm_set_bit(g->bitmap, base, rows[i]);
    }
    g->low_obsno = rows[0];
    g->high_obsno = rows[n - 1];
    free(rows);
    *nout = n;
    return 0;
  }
  if (type != Bm_Not_Compressed && type != Bm_Compression_1) return IX_RC_FAIL;
  hs_int32_t rc = ixhy_need_bitmap(hb, g);
  if (rc != 0) return rc;
  IX_BITMAP_SEGMENT_R seg;
  memset(&seg, 0, sizeof seg);
  ixhy_init_read_seg(&hb->disk, e, &seg);
  seg.bitmap = g->bitmap;
  if ((rc = ix_get_bitmap_1(hb->iid, S, &seg, g->cprbuf)) != 0) return rc;
  int64_t n = 0;
  hs_obsno_t f = 0, l = 0;
  // The count is taken from the bits, because for these forms the entry's data does not give the
  // number of rows.
  if (bm_info(g->bitmap, hb->bitmap_size, base, &n, &f, &l) != 0 || n < 1) return IX_RC_FAIL;
  g->low_obsno = f;
  g->high_obsno = l;
  // Back to a list to keep the rule of T. The bits stay in the bitmap, but bitmap_used is set, so
  // the next ixhy_need_bitmap clears them.
  if (n <= T) ixhy_seg_to_list(hb, g);
  *nout = n;
  return 0;
}

// The key statistics of the main component (the flag) and the value
// component (min and max).
DA_KEYSTAT* ValueStats(IXH_HEADER_B* hb) {
  // Null when there is no value component or it has no key statistics; callers test for it.
  return hb->hybiid && hb->hybiid->keystr ? &hb->hybiid->keystr->keystat : nullptr;
}

void MarkStats(IXH_HEADER_B* hb) {
  if (hb->iid && hb->iid->keystr) hb->iid->keystr->keystat.flags |= 0x40;
}

hs_int32_t Fail(IXH_HEADER_B* hb, hs_int32_t rc) {
  // The code stays in the header: the adds return it before they touch another row, until
  // something such as ixhytruncate resets it.
  hb->add_error = rc;
  hb->need_to_flush = true;  // the finish must see the failure
  return rc;
}

// Saves the key of a failed sorted add as the repair value.
hs_int32_t SortedFail(IXH_HEADER_B* hb, const void* key, hs_int32_t rc) {
  // When the key cannot be saved, IXH_RC_CANNOT replaces the original code, as a repair would have
  // no value to resume from.
  if (ixhy_save_repair_value(hb, key) != 0) rc = IXH_RC_CANNOT;
  return Fail(hb, rc);
}

// The segment under construction for segment s: the current one, or a new
// one.
hs_int32_t SegFor(IXH_HEADER_B* hb, IXH_VENTRY_B* ve, int32_t s, IXH_BITMAP_SEGMENT_B** out) {
  // Compares with the current segment alone, so the rows of one value have to come segment by
  // segment; going back to an earlier segment would open a second entry for it.
  if (ve->current_seg && ixhy_ste_segno(&ve->current_seg->ste) == s) {
    *out = ve->current_seg;
    return 0;
  }
  IXH_BITMAP_SEGMENT_B* g = ixhy_alloc_bseg(hb, ve, s);
  if (!g) return IX_RC_NOMEM;
  ve->n_segments++;
  *out = g;
  return 0;
}

}  // namespace

extern "C" {

hs_int32_t ixhy_segno(IXH_HEADER_B* hb, hs_obsno_t row, int32_t* seg) {
  // Rows count from 1, so with 8192 rows per segment row 8192 is in segment 0 and row 8193 in
  // segment 1. Zero and negative rows fall into segment 0. The number stays 64 bits wide until it
  // has passed the limit check.
  int64_t s = row <= 0 ? 0 : (row - 1) / hb->disk.common.segment_size;
  if (s > (int64_t)IXH_MAXSEGNO) {
    // The error is recorded here, which is why the adds return this code directly and not through
    // Fail.
    hb->add_error = IXH_RC_OVERFLOW;
    hb->is_seg_overflow = true;
    if (hb->bstate == IXH_APPEND) hb->need_to_flush = true;
    return IXH_RC_OVERFLOW;
  }
  *seg = (int32_t)s;
  return 0;
}

// Counts the call, not the distinct bit, so each row must be added once. The value's own count,
// ve->n_obs, is the caller's to raise.
hs_int32_t ixhy_seg_add(IXH_HEADER_B* hb, IXH_BITMAP_SEGMENT_B* g, hs_obsno_t row) {
  if (row < g->low_obsno) g->low_obsno = row;
  if (row > g->high_obsno) g->high_obsno = row;
  int32_t T = hb->disk.max_obslist_size;
  int64_t n = g->n_obs;
  if (n < T) {
    g->obslist[n] = row;
  } else {
    hs_obsno_t base = Base(hb, g);
    // The list is full: its rows move into the bitmap before the new one. With T = 4 this happens
    // at the fifth row. It must happen at this count alone, because ixhy_need_bitmap would clear
    // the bits of later rows.
    if (n == T) {
      hs_int32_t rc = ixhy_need_bitmap(hb, g);
      if (rc != 0) return rc;
      for (int32_t i = 0; i < T; i++) bm_set_bit(g->bitmap, base, g->obslist[i]);
    }
    bm_set_bit(g->bitmap, base, row);
  }
  g->n_obs++;
  hb->need_to_flush = true;
  return 0;
}

// Returns 0 with a null *out when there is nothing to do, as for the delete of an absent value.
// *intree is true when an earlier call had already put the value into the tree.
hs_int32_t ixhy_get_unsorted_ventry(IXH_HEADER_B* hb, const void* value, bool del,
                                    IXH_VENTRY_B** out, bool* intree) {
  *out = nullptr;
  *intree = false;
  // The sorted add uses hb->ventry as its current value, this method as a spare node, so the two
  // may not mix in one append.
  if (hb->is_sorted_append) ix_assertion_failure(kStem, __LINE__);
  hs_int32_t rc;
  if (!hb->ventry) {
    if ((rc = ixhy_alloc_ventry(hb, value, &hb->ventry)) != 0) return rc;
  } else {
    // The spare was left over because the last value was in the tree already; it is reused with
    // the new value.
    memcpy(hb->ventry->value, value, (size_t)hb->disk.common.value_len);
  }
  IXH_VENTRY_B* spare = hb->ventry;
  if (hb->ventry_tree_is_list) ix_assertion_failure(kStem, __LINE__);
  BTREE* t = hb->db_ptr->internal;
  zavlP got = zavl_add_skb(&hb->ventry_tree, (zavlP)spare, (int)offsetof(IXH_VENTRY_B, value),
                           t->skbp, hb->disk.common.value_len);
  // Getting the spare itself back means it was inserted. The tree now holds it, so the header lets
  // go of it and the next call allocates another.
  if (got == (zavlP)spare) {
    hb->ventry = nullptr;
    IXHYBRID_BTDATA_D rec;
    rc = ixhy_get_bt_btdata(hb, spare->value, 0, &rec, nullptr);
    if (rc != 0 && rc != 1) return IXH_RC_SEGREAD;
    if (rc == 1) {
      if (del) {
        // The entry stays in the tree as a marker, so a repeated delete of this value is answered
        // without another index lookup.
        spare->flags |= IXH_VE_NOTHING;
        return 0;
      }
      spare->flags |= IXH_VE_NEW;
      *out = spare;
      return 0;
    }
    spare->btdata = rec;
    if (ixhy_rec_type(&rec) == Bm_Deleted) {
      // A record marked deleted counts as a new value, but the flag remembers that the key is
      // still in the index. The old record is cleared so that no stored segment is merged from it.
      spare->flags |= IXH_VE_UNDELETED | IXH_VE_NEW;
      memset(&spare->btdata, 0, sizeof spare->btdata);
    } else if (hb->disk.is_unique && hb->bstate == IXH_APPEND && !del) {
      // A unique index holds the value already: refused as the sorted add
      // refuses it; the entry stores nothing.
      spare->flags |= IXH_VE_NOTHING;
      return IXH_RC_TAKEN;
    }
    *out = spare;
    return 0;
  }
  IXH_VENTRY_B* ve = (IXH_VENTRY_B*)got;
  if (hb->disk.is_unique && hb->bstate == IXH_APPEND && !del) return IXH_RC_TAKEN;
  if (ve->flags & IXH_VE_NOTHING) {
    if (!del) ix_assertion_failure(kStem, __LINE__);
    return 0;
  }
  *intree = true;
  *out = ve;
  return 0;
}

// Opens segment s, taken from the stored record, for the row's segment r. Depending on the case it
// loads the stored rows, carries over the entry alone, or starts empty; the record's totals are
// then adjusted so that rows taken back are not counted twice.
hs_int32_t ixhy_merge_segment(IXH_HEADER_B* hb, IXH_VENTRY_B* ve, int32_t s, int32_t r,
                              IXH_BITMAP_SEGMENT_B** out) {
  *out = nullptr;
  bool append = hb->bstate == IXH_APPEND;
  if ((hb->disk.is_unique && append) || (ve->flags & IXH_VE_NEW))
    ix_assertion_failure(kStem, __LINE__);
  IXH_BITMAP_SEGMENT_B* g = ixhy_alloc_bseg(hb, ve, s);
  if (!g) return IX_RC_NOMEM;
  ve->n_segments++;
  IXHYBRID_BTDATA_D* rec = &ve->btdata;
  bool single = ixhy_rec_type(rec) == Bm_One_Bit_Set;
  int64_t n = 0;
  // The value's one stored segment is complete, as the row belongs to another. Its entry is
  // carried over without reading its rows, and the record is cleared because the value now needs a
  // segment list.
  if (append && ixhy_rec_oneseg(rec) && s != r) {
    hs_int32_t rc = ixhy_get_value_ste(hb->iid, &hb->disk, rec, s, &g->ste);
    if (rc != 0) {
      ix_assertion_failure(kStem, __LINE__);
      return IX_RC_FAIL;
    }
    // Must be read before the record is cleared below; a single-row record holds the row in
    // obs_data, not a count.
    n = single ? 1 : rec->obs_data;
    ve->flags |= IXH_VE_KEEPFIRST | IXH_VE_RELIST;
    memset(rec, 0, sizeof *rec);
  } else if (!single) {
    IXH_ST_ENTRY_D e;
    hs_int32_t rc = ixhy_get_value_ste(hb->iid, &hb->disk, rec, s, &e);
    if (rc == -1) {
      // In an update the segment may have no stored entry yet and starts empty; in an append the
      // number came from the record, so it has to exist.
      if (!append) {
        n = 0;
        goto counted;
      }
      ix_assertion_failure(kStem, __LINE__);
      return IX_RC_FAIL;
    }
    if (rc != 0) return rc;
    if (ixhy_rec_oneseg(rec) && !(ve->flags & IXH_VE_DELETED)) {
      ve->flags |= IXH_VE_RELIST;
      memset(rec, 0, sizeof *rec);
    }
    // The old entry is kept in g so that ixhycprbm can reuse its space or count it as discarded.
    g->ste = e;
    if ((rc = LoadStored(hb, g, &e, &n)) != 0) return rc;
  } else if (s == r) {
    // A single row is stored in the record itself, so it moves into the list without a read.
    n = 1;
    g->obslist[0] = rec->obs_data;
    g->low_obsno = g->high_obsno = rec->obs_data;
    ve->flags |= IXH_VE_RELIST;
    memset(rec, 0, sizeof *rec);
  }
counted:
  ve->n_obs += n;
  g->n_obs = n;
  if (append && !(ve->flags & IXH_VE_RELIST)) {
    // The segment taken back leaves the stored totals: a record of 500 rows in 3 segments whose
    // loaded one has 100 becomes 400 rows in 2. A cleared record has no totals to correct.
    rec->obs_data -= n;
    rec->seg_data -= 1;
  }
  *out = g;
  return 0;
}

// Chooses the stored form of g and sets its entry, store and store_len; writing the bytes is left
// to the caller. Space given up is added to ve->discarded_bytes.
hs_int32_t ixhycprbm(IXH_HEADER_B* hb, IXH_VENTRY_B* ve, IXH_BITMAP_SEGMENT_B* g, bool reuse) {
  int64_t n = g->n_obs;
  int32_t T = hb->disk.max_obslist_size;
  int32_t seg = ixhy_ste_segno(&g->ste);
  if (n <= 0) {
    ix_assertion_failure("ixhycpr", __LINE__);
    return IX_RC_FAIL;
  }
  // Evaluated before the entry is overwritten. A single-row entry is excluded because its data is
  // a row number and would be miscounted as bytes.
  bool stored = g->ste.bm_offset != 0 && ixhy_ste_type(&g->ste) != Bm_One_Bit_Set;
  if (n == 1) {
    if (stored) ve->discarded_bytes += g->ste.data;
    g->ste.data = g->obslist[0];
    g->ste.bits = ixhy_ste_bits(seg, Bm_One_Bit_Set);
    g->ste.bm_offset = 0;
    g->store = nullptr;
    g->store_len = 0;
    return 0;
  }
  hs_obsno_t base = Base(hb, g);
  const void* bytes;
  int64_t len;
  int32_t form;
  // A row list never longer than the bitmap (tiny segments): the bitmap.
  bool aslist = n <= T && 8 * n <= hb->bitmap_size;
  // The list would be larger than the bitmap: with a 64-byte bitmap, 8 rows take 64 bytes and stay
  // a list, 10 rows would take 80 and become bits.
  if (n <= T && !aslist) {
    hs_int32_t rc = ixhy_need_bitmap(hb, g);
    if (rc != 0) return rc;
    for (int64_t i = 0; i < n; i++) bm_set_bit(g->bitmap, base, g->obslist[i]);
  }
  if (!aslist) {
    bm_cpr_t f = Bm_Not_Compressed;
    int32_t clen = bm_compress(g->bitmap, g->cprbuf, hb->bitmap_size, base, g->low_obsno,
                               g->high_obsno, hb->bitmap_size, &f);
    // Without a usable compressed result the plain bitmap is stored at its full size.
    if (f == Bm_Compression_1 && clen > 0) {
      form = Bm_Compression_1;
      bytes = g->cprbuf;
      len = clen;
    } else {
      form = Bm_Not_Compressed;
      bytes = g->bitmap;
      len = hb->bitmap_size;
    }
  } else {
    form = Bm_Bit_List;
    bytes = g->obslist;
    len = 8 * n;
    int64_t S = hb->disk.common.segment_size;
    for (int64_t i = 0; i < n; i++)
      if (g->obslist[i] < base || g->obslist[i] - base >= S) {
        ix_assertion_failure("ixhycpr", __LINE__);
        break;
      }
  }
  g->ste.bits = ixhy_ste_bits(seg, form);
  // New bytes that fit stay at the old offset: 600 over 800 discards 200. Otherwise all 800 are
  // discarded and the offset becomes 0, meaning no place yet.
  if (reuse && stored && g->ste.data >= len) {
    ve->discarded_bytes += g->ste.data - len;
  } else {
    if (stored) ve->discarded_bytes += g->ste.data;
    g->ste.bm_offset = 0;
  }
  g->ste.data = len;
  // Points into g's own list or buffers, so it holds only until g is changed or released.
  g->store = bytes;
  g->store_len = (int32_t)len;
  return 0;
}

// ------------------------------------------------------------ adds
hs_int32_t ixhyadd(void* priv, const void* key, hs_obsno_t obsno, int32_t) {
  IXH_HEADER_B* hb = (IXH_HEADER_B*)priv;
  if (!hb || !hb->db_ptr) return IX_RC_FAIL;
  hs_int32_t rc = StartAppend(hb, nullptr);
  if (rc != 0) return rc;
  if (hb->add_error) return hb->add_error;
  int32_t s = 0;
  if ((rc = ixhy_segno(hb, obsno, &s)) != 0) return rc;
  // Set before the key is tested, so a row without a key still counts as reached by the append.
  hb->last_obsno = obsno;
  if (!key) return 0;
  if (Repairing(hb) && ixhy_compare_repair_value(hb, key) < 0) return 0;
  IXH_VENTRY_B* ve = nullptr;
  bool intree = false;
  if ((rc = ixhy_get_unsorted_ventry(hb, key, false, &ve, &intree)) != 0) return Fail(hb, rc);
  if (!ve) return 0;
  // A value of a unique index has one row, so the record can carry it directly.
  if (hb->disk.is_unique && (ve->flags & IXH_VE_NEW)) ve->btdata.obs_data = obsno;
  IXH_BITMAP_SEGMENT_B* g = nullptr;
  // The first row for a stored value takes a segment back if it falls into the record's segment,
  // or if the value has just one segment and may need a list now. SegFor then continues that
  // segment or opens the row's own.
  if (ve->n_segments == 0 && !(ve->flags & IXH_VE_NEW) &&
      (s == ixhy_rec_segno(&ve->btdata) || ixhy_rec_oneseg(&ve->btdata))) {
    if ((rc = ixhy_merge_segment(hb, ve, ixhy_rec_segno(&ve->btdata), s, &g)) != 0)
      return Fail(hb, rc);
  }
  if ((rc = SegFor(hb, ve, s, &g)) != 0) return Fail(hb, rc);
  ve->n_obs++;
  if ((rc = ixhy_seg_add(hb, g, obsno)) != 0) return Fail(hb, rc);
  return 0;
}

// rec is the value followed by its row in 8 big-endian bytes; the two unnamed arguments are not
// used. Records must come in ascending order, since one value at a time is held.
hs_int32_t ixhysrtadd(void* priv, const void* rec, hs_obsno_t, int32_t) {
  IXH_HEADER_B* hb = (IXH_HEADER_B*)priv;
  if (!hb || !hb->db_ptr) return IX_RC_FAIL;
  bool started = false;
  hs_int32_t rc = StartAppend(hb, &started);
  if (rc != 0) return rc;
  if (started && hb->data_set && hb->data_set->xoehdr) hb->last_obsno = hb->data_set->xoehdr->numobs;
  if (hb->add_error) return hb->add_error;
  if (!rec) return 0;
  int32_t L = hb->disk.common.value_len;
  if (Repairing(hb) && hb->is_repair_append) {
    // Values below the repair value were written before the failure; the
    // first one at or above it (the repair value itself, or the next one
    // when its rows were deleted meanwhile) ends the repair mode.
    if (ixhy_compare_repair_value(hb, rec) < 0) return 0;
    hb->is_repair_append = false;
  }
  const unsigned char* p = (const unsigned char*)rec + L;
  uint64_t v = 0;
  // Highest byte first: trailing bytes 01 02 after six zeros give row 258.
  for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
  hs_obsno_t row = (hs_obsno_t)v;
  // A later sorted add into the same append (before its flush) brings rows
  // the table gained since the append began: the append reaches them too.
  if (row > hb->last_obsno && hb->data_set && hb->data_set->xoehdr &&
      row <= hb->data_set->xoehdr->numobs)
    hb->last_obsno = hb->data_set->xoehdr->numobs;
  if (row > hb->last_obsno) IX_ASSERT_FAILED();
  int32_t s = 0;
  if ((rc = ixhy_segno(hb, row, &s)) != 0) return rc;
  IXH_VENTRY_B* ve = hb->ventry;
  if (ve && (ve->flags & IXH_VE_SORTED) && ixhy_cmp(hb, ve->value, rec) == 0) {
    if (hb->disk.is_unique) return SortedFail(hb, rec, IXH_RC_TAKEN);
  } else {
    // The value changed: the finished one is written out before its entry is reset and reused for
    // the new value.
    if (ve && (ve->flags & IXH_VE_SORTED)) {
      if ((rc = ixhy_append_value_seglist(hb, ve)) != 0) return rc;
      ixhy_reset_ventry(hb, ve, true);
    } else {
      if (!ve && (rc = ixhy_alloc_ventry(hb, rec, &hb->ventry)) != 0)
        return SortedFail(hb, rec, rc);
      ve = hb->ventry;
      hb->need_to_flush = true;
      hb->is_sorted_append = true;
      DA_KEYSTAT* ks = ValueStats(hb);
      // Reached for the first value of the append, which is the smallest because the input is
      // sorted; later values cannot lower the minimum.
      if (hb->start_obsno != 1 && ks && ks->minval && ixhy_cmp(hb, rec, ks->minval) < 0) {
        memcpy(ks->minval, rec, (size_t)L);
        MarkStats(hb);
      }
    }
    IXHYBRID_BTDATA_D found;
    // Code 1 means the value is absent. What the lookup leaves in putinfo stays with the entry for
    // its later write.
    rc = ixhy_get_bt_btdata(hb, rec, 1, &found, &ve->putinfo);
    if (rc == 1) {
      ve->flags |= IXH_VE_NEW;
    } else if (rc != 0) {
      IX_ASSERT_FAILED();
      return SortedFail(hb, rec, IX_RC_FAIL);
    } else if (ixhy_rec_type(&found) == Bm_Deleted) {
      ve->flags |= IXH_VE_NEW | IXH_VE_UNDELETED;
      memset(&ve->btdata, 0, sizeof ve->btdata);
    } else {
      if (hb->disk.is_unique) return SortedFail(hb, rec, IXH_RC_TAKEN);
      ve->btdata = found;
      memcpy(ve->value, rec, (size_t)L);
      if (s == ixhy_rec_segno(&found) || ixhy_rec_oneseg(&found)) {
        IXH_BITMAP_SEGMENT_B* g = nullptr;
        if ((rc = ixhy_merge_segment(hb, ve, ixhy_rec_segno(&found), s, &g)) != 0)
          return SortedFail(hb, rec, rc);
      }
    }
    // Marks the entry as holding a value in progress; the next call compares with it or writes it
    // out because of this flag.
    ve->flags |= IXH_VE_SORTED;
    memcpy(ve->value, rec, (size_t)L);
  }
  IXH_BITMAP_SEGMENT_B* g = nullptr;
  if ((rc = SegFor(hb, ve, s, &g)) != 0) return SortedFail(hb, rec, rc);
  ve->n_obs++;
  if ((rc = ixhy_seg_add(hb, g, row)) != 0) return SortedFail(hb, rec, rc);
  return 0;
}

// Changes no state and reports success, so a caller simply goes on.
hs_int32_t ixhybucketadd(void*, const void*, hs_obsno_t, int32_t) { return 0; }

// Deletes the values whose row lies above obsno by walking the whole tree. This needs a unique
// index, where each record names its one row.
hs_int32_t ixhytruncate(void* priv, hs_obsno_t obsno) {
  IXH_HEADER_B* hb = (IXH_HEADER_B*)priv;
  if (!hb || !hb->db_ptr) return IX_RC_FAIL;
  if (!hb->disk.is_unique) return IX_RC_FAIL;
  hs_int32_t rc = StartAppend(hb, nullptr);
  if (rc != 0) return rc;
  DB* db = hb->db_ptr;
  BTREE* t = db->internal;
  bt_drop_hyfast(t);
  if (__bt_sync(db, 2) != 0) return IXH_RC_UPDATE;
  // An earlier add failure is forgotten here, so adds can go on after the truncation.
  hb->add_error = 0;
  DBT k{nullptr, 0}, d{nullptr, 0};
  int32_t ex = 0;
  int brc = db->seq(db, &k, &d, R_FIRST, &ex);
  while (brc == 0) {
    IXHYBRID_UNIQ_BTDATA_D u{0};
    // A record of another size leaves obs_no at 0, so for an obsno of 0 or more it is kept.
    if (d.size == sizeof u) memcpy(&u, d.data, sizeof u);
    if (u.obs_no > obsno) {
      ixhy_vdelete_cur_value(hb);
      hb->disk.n_values--;
      hb->disk.n_vdeletes++;
    }
    brc = db->seq(db, &k, &d, R_NEXT, &ex);
  }
  // Code 1 is the regular end of the tree; another code means the walk stopped early with part of
  // the values unchecked.
  if (brc != 1) {
    hb->add_error = IXH_RC_SEGREAD;
    return IXH_RC_SEGREAD;
  }
  hb->is_truncate = true;
  hb->need_to_flush = true;
  hs_obsno_t last = hb->start_obsno - 1;
  // The lower of the two counts: with start_obsno 101, an obsno of 150 gives 100 and an obsno of
  // 80 gives 80.
  hb->last_obsno = obsno < last ? obsno : last;
  // A successful truncation is 0 (the cursor's end code is not passed on).
  return 0;
}

}  // extern "C"
