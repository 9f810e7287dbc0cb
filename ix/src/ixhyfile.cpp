// The hybrid index file: header read, value records, segment-list readers,
// and the read open with its refresh and value-tree handles.
#include <cstdlib>
#include <cstring>
#include <new>

#include "daopn.h"
#include "ixbtp.h"
#include "ixhy.h"
#include "ixtype.h"
#include "op.h"

namespace {

const int32_t kMaxChunkSlots = (INT32_MAX - 24) / 24;

// A chunk header that cannot be part of a sound chain: among them one whose
// entries, each of its own segment, do not fit between its low and high one.
bool BadChunk(const IXH_SEGCHUNK_D& c) {
  return c.max_segs < 1 || c.max_segs > kMaxChunkSlots || c.n_segs < 1 ||
         c.n_segs > c.max_segs || c.low_segno < 0 || c.high_segno > (int32_t)IXH_MAXSEGNO ||
         c.low_segno > c.high_segno || (int64_t)c.high_segno - c.low_segno + 1 < c.n_segs;
}

// A damaged chain: the assertion line and the status.
hs_int32_t Damaged(int line) {
  ix_assertion_failure("ixhyfile", line);
  return IX_RC_DAMAGED;
}

// The upper bound on the chunks of one value's chain: every chunk holds at
// least one of its seg_data segments, and no chain has more chunks than the
// whole index.
int64_t ChainLimit(const IXH_HEADER_D* hdr, const IXHYBRID_BTDATA_D* rec) {
  int64_t n = rec->seg_data;
  int64_t chunks = hdr ? __atomic_load_n(&hdr->n_chunks, __ATOMIC_ACQUIRE) : 0;
  if (chunks > 0 && chunks < n) n = chunks;
  return n;
}

// A segment-list record that can be walked.
bool SoundSegl(const IXHYBRID_BTDATA_D* rec) {
  return rec->data_loc > 0 && rec->seg_data > 0 && rec->seg_data <= (int32_t)IXH_MAXSEGNO + 1;
}

void OneEntry(const IXHYBRID_BTDATA_D* rec, IXH_ST_ENTRY_D* e) {
  memset(e, 0, sizeof *e);
  int32_t type = ixhy_rec_type(rec);
  e->bits = ixhy_ste_bits(ixhy_rec_segno(rec), type);
  if (type == Bm_One_Bit_Set) {
    e->data = rec->obs_data;
    e->bm_offset = 0;
  } else {
    e->data = rec->seg_data;
    e->bm_offset = rec->data_loc;
  }
}

bool IsDeleted(const IXHYBRID_BTDATA_D* rec) { return ixhy_rec_type(rec) == Bm_Deleted; }

// The entry of seg_no of a record that is not a segment list: 0 with *out,
// -1 when the value has no rows there; 1 for a sound segment list, whose
// chain holds the answer; else the status of a damaged record.
hs_int32_t SingleEntry(const IXHYBRID_BTDATA_D* rec, int32_t seg_no, IXH_ST_ENTRY_D* out) {
  if (IsDeleted(rec)) return -1;
  if (ixhy_rec_oneseg(rec)) {
    if (seg_no != ixhy_rec_segno(rec)) return -1;
    OneEntry(rec, out);
    return 0;
  }
  return SoundSegl(rec) ? 1 : Damaged(__LINE__);
}

hs_int32_t ReadEntries(DA_IDX* iid, int64_t off, int32_t n, IXH_ST_ENTRY_D* out) {
  int32_t len = n * (int32_t)sizeof(IXH_ST_ENTRY_D);
  return DAPREAD(iid, out, len, off) == len ? 0 : IX_RC_SHORT;
}

bool EntriesInOrder(int32_t n, int32_t low, int32_t high, const IXH_ST_ENTRY_D* t) {
  return ixhy_entries_in_order(n, low, high, t);
}
bool EntriesInOrder(const IXH_SEGCHUNK_D& c, const IXH_ST_ENTRY_D* t) {
  return ixhy_entries_in_order(c.n_segs, c.low_segno, c.high_segno, t);
}

// The segment of a chunk's entry i, or -1 when it cannot be read.
int32_t EntrySegment(DA_IDX* iid, int64_t ents, int32_t i) {
  IXH_ST_ENTRY_D e;
  return ReadEntries(iid, ents + (int64_t)i * (int64_t)sizeof e, 1, &e) == 0 ? ixhy_ste_segno(&e)
                                                                           : -1;
}

// An integer option, or -1 when it cannot be read.
int32_t IntOption(const char* name, int32_t* rc) {
  int32_t v = 0;
  *rc = opgetop(opgtgbl(), name, &v, nullptr);
  return v;
}

// Rereads a thread's value tree.  A tree that cannot be reread is closed
// and its slot emptied, so that the thread's next walk opens it afresh.
hs_int32_t Reread(const IXH_HEADER_R* hr, DB** slot) {
  DB* db = *slot;
  db->lock(db, DA_IDXLKRD);
  int brc = __bt_reread(db);
  db->lock(db, DA_IDXUNLK);
  hs_int32_t rc = brc == 0                  ? ixhy_check_value_tree(db, hr->value_len, hr->is_unique)
                  : brc == BT_OPEN_VERSION ? IXBT_RC_VERSION
                                           : IXBT_RC_OPEN;
  if (rc == 0) return 0;
  __bt_close(db, -1, nullptr, 1);
  *slot = nullptr;
  return rc;
}

}  // namespace

extern "C" {

hs_int32_t ixhy_rdhdr(DA_IDX* iid, IXH_HEADER_D* out, uint32_t options) {
  if (!iid || !out) return IX_RC_FAIL;
  IXH_HEADER_D h;
  if (DAPREAD(iid, &h, IXH_HEADER_SIZE, 0) != IXH_HEADER_SIZE) return IX_RC_SHORT;
  if (h.version != IXH_VERSION) return IXH_RC_VERSION;
  if (h.dstate == IXH_CANNOT_BE_REPAIRED || h.dstate > IXH_CANNOT_BE_REPAIRED)
    return IXH_RC_CANNOT;
  bool repair = (options & IXH_OPT_REPAIR) != 0;
  if ((h.dstate == IXH_PARTIAL_REPAIR || h.dstate == IXH_FULL_REPAIR) && !repair)
    return IXH_RC_REPAIR;
  if (h.dstate == IXH_GOOD && repair) {
    ix_assertion_failure("ixhyfile", __LINE__);
    return IX_RC_FAIL;
  }
  // Counts that no writer makes.
  if (h.n_segs < 0 || h.n_chunks < 0 || h.n_values < 0 || h.n_vdeletes < 0 ||
      h.n_segl_values < 0 || h.common.segment_size < 1 || h.common.value_len < 1)
    return Damaged(__LINE__);
  *out = h;
  return 0;
}

int32_t ixhy_convert_uniq_btdata(const IXHYBRID_UNIQ_BTDATA_D* in, int64_t segment_size,
                                 IXHYBRID_BTDATA_D* out) {
  memset(out, 0, sizeof *out);
  out->obs_data = in->obs_no;
  if (in->obs_no == 0) {
    out->bits = ixhy_rec_bits(0, false, false, Bm_Deleted);
    return 0;
  }
  int64_t seg = in->obs_no < 1 || segment_size < 1 ? 0 : (in->obs_no - 1) / segment_size;
  if (seg > IXH_MAXSEGNO) seg = IXH_MAXSEGNO;
  out->bits = ixhy_rec_bits((int32_t)seg, true, false, Bm_One_Bit_Set);
  return (int32_t)seg;
}

hs_int32_t ixhy_read_btdata(const IXH_HEADER_D* hdr, const void* data, size_t len,
                            IXHYBRID_BTDATA_D* out) {
  if (hdr->is_unique) {
    if (len != sizeof(IXHYBRID_UNIQ_BTDATA_D)) return IX_RC_FAIL;
    IXHYBRID_UNIQ_BTDATA_D u;
    memcpy(&u, data, sizeof u);
    ixhy_convert_uniq_btdata(&u, hdr->common.segment_size, out);
    return 0;
  }
  if (len != sizeof(IXHYBRID_BTDATA_D)) return IX_RC_FAIL;
  memcpy(out, data, sizeof *out);
  return 0;
}

hs_int32_t ixhy_get_next_sc(DA_IDX* iid, int64_t cur, IXH_SEGCHUNK_D* chunk, int64_t* entries,
                            int64_t* chunkoff) {
  if (cur == 0) return -1;
  if (cur < 0) return Damaged(__LINE__);
  if (DAPREAD(iid, chunk, (int32_t)sizeof *chunk, cur) != (int32_t)sizeof *chunk)
    return IX_RC_SHORT;
  if (chunkoff) *chunkoff = cur;
  if (entries) *entries = cur + (int64_t)sizeof *chunk;
  return 0;
}

bool ixhy_entries_in_order(int32_t n, int32_t low, int32_t high, const IXH_ST_ENTRY_D* t) {
  if (n < 1 || ixhy_ste_segno(&t[0]) != low || ixhy_ste_segno(&t[n - 1]) != high) return false;
  for (int32_t i = 1; i < n; i++)
    if (ixhy_ste_segno(&t[i]) <= ixhy_ste_segno(&t[i - 1])) return false;
  return true;
}

int32_t ixhy_find_ste(const IXH_ST_ENTRY_D* entries, int32_t count, int32_t seg_no) {
  int32_t lo = 0, hi = count - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int32_t s = ixhy_ste_segno(&entries[mid]);
    if (s == seg_no) return mid;
    if (s < seg_no)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

hs_int32_t ixhy_get_value_ste(DA_IDX* iid, const IXH_HEADER_D* hdr, const IXHYBRID_BTDATA_D* rec,
                              int32_t seg_no, IXH_ST_ENTRY_D* out) {
  hs_int32_t first = SingleEntry(rec, seg_no, out);
  if (first != 1) return first;
  int64_t limit = ChainLimit(hdr, rec);
  int64_t cur = rec->data_loc;
  int32_t below = INT32_MAX;  // every segment of the next chunk must lie below this
  int64_t above = 0;          // the entries of the chunk met last, 0 before the head
  int64_t segs = 0;           // the entries of the chunks met, at most the value's
  for (int64_t step = 0;; step++) {
    IXH_SEGCHUNK_D c;
    int64_t ents = 0;
    hs_int32_t rc = ixhy_get_next_sc(iid, cur, &c, &ents, nullptr);
    if (rc == -1) {
      // Below every chunk: a miss only when the chain's entries add up to
      // the value's and the oldest chunk starts where its header says.
      if (segs != rec->seg_data || above == 0 || EntrySegment(iid, above, 0) != below)
        return Damaged(__LINE__);
      return -1;
    }
    if (rc != 0) return rc;
    segs += c.n_segs;
    if (step >= limit || BadChunk(c) || c.high_segno >= below || segs > rec->seg_data)
      return Damaged(__LINE__);
    if (c.low_segno <= seg_no) {
      // A hit, a miss inside the chunk and one above it are all decided by
      // the chunk's entries, read and checked alike.
      IXH_ST_ENTRY_D* tab = (IXH_ST_ENTRY_D*)malloc((size_t)c.n_segs * sizeof(IXH_ST_ENTRY_D));
      if (!tab) return IX_RC_NOMEM;
      rc = ReadEntries(iid, ents, c.n_segs, tab);
      if (rc == 0 && !EntriesInOrder(c, tab)) rc = Damaged(__LINE__);
      if (rc == 0) {
        int32_t i = ixhy_find_ste(tab, c.n_segs, seg_no);
        if (i < 0)
          rc = -1;
        else
          *out = tab[i];
      }
      free(tab);
      // Above the chunk's highest segment the miss falls between it and the
      // chunk met before it, whose first entry must be the low its header
      // gave the walk.
      if (rc == -1 && seg_no > c.high_segno && above != 0 && EntrySegment(iid, above, 0) != below)
        rc = Damaged(__LINE__);
      return rc;
    }
    below = c.low_segno;
    above = ents;
    cur = c.next;
  }
}

void ixhy_segcur_init(IXH_SEGCUR_R* c, const IXHYBRID_BTDATA_D* rec) {
  c->rec = *rec;
  c->ndir = 0;
  c->next = rec->data_loc;
  c->below = INT32_MAX;
  c->segs = 0;
  c->held = -1;
  c->hint = 0;
}

void ixhy_segcur_done(IXH_SEGCUR_R* c) {
  free(c->dir);
  free(c->ents);
  c->dir = nullptr;
  c->ents = nullptr;
  c->ndir = c->dircap = c->entcap = 0;
  c->held = -1;
}

}  // extern "C"

namespace {

// Loads chunk k of the cursor's directory into its entries, which must be
// the chunk's ascending segments from its low to its high one.
hs_int32_t Hold(DA_IDX* iid, IXH_SEGCUR_R* c, int32_t k) {
  if (c->held == k) return 0;
  c->held = -1;
  IXH_SEGCUR_R::Chunk& ch = c->dir[k];
  if (ch.n_segs > c->entcap) {
    free(c->ents);
    c->entcap = 0;
    c->ents = (IXH_ST_ENTRY_D*)malloc((size_t)ch.n_segs * sizeof(IXH_ST_ENTRY_D));
    if (!c->ents) return IX_RC_NOMEM;
    c->entcap = ch.n_segs;
  }
  hs_int32_t rc = ReadEntries(iid, ch.entries, ch.n_segs, c->ents);
  if (rc != 0) return rc;
  if (!EntriesInOrder(ch.n_segs, ch.low_segno, ch.high_segno, c->ents)) return Damaged(__LINE__);
  ch.checked = 1;
  c->held = k;
  c->hint = 0;
  return 0;
}

// Chunk k's header proven by its entries, read once per cursor.
hs_int32_t Proven(DA_IDX* iid, IXH_SEGCUR_R* c, int32_t k) {
  return c->dir[k].checked ? 0 : Hold(iid, c, k);
}

}  // namespace

extern "C" {

hs_int32_t ixhy_segcur_ste(DA_IDX* iid, const IXH_HEADER_D* hdr, IXH_SEGCUR_R* c, int32_t seg_no,
                           IXH_ST_ENTRY_D* out) {
  const IXHYBRID_BTDATA_D* rec = &c->rec;
  hs_int32_t first = SingleEntry(rec, seg_no, out);
  if (first != 1) return first;
  // The chunk holding seg_no: the first met (newest first) whose lowest
  // segment is not above it.  The chunks met are kept, in descending order.
  int32_t k = -1;
  if (c->ndir > 0 && c->dir[c->ndir - 1].low_segno <= seg_no) {
    int32_t lo = 0, hi = c->ndir - 1;
    while (lo < hi) {
      int32_t mid = lo + (hi - lo) / 2;
      if (c->dir[mid].low_segno <= seg_no)
        hi = mid;
      else
        lo = mid + 1;
    }
    k = lo;
  }
  // Otherwise the chain goes on from where the cursor stopped, every chunk
  // checked as the walk from the head checks it.
  int64_t limit = ChainLimit(hdr, rec);
  while (k < 0) {
    IXH_SEGCHUNK_D ch;
    int64_t ents = 0;
    hs_int32_t rc = ixhy_get_next_sc(iid, c->next, &ch, &ents, nullptr);
    if (rc == -1) {
      // Below every chunk: a miss only when the chain's entries add up to
      // the value's and the oldest chunk starts where its header says.
      if (c->segs != rec->seg_data || c->ndir == 0) return Damaged(__LINE__);
      rc = Proven(iid, c, c->ndir - 1);
      return rc != 0 ? rc : -1;
    }
    if (rc != 0) return rc;
    c->segs += ch.n_segs;
    if (c->ndir >= limit || BadChunk(ch) || ch.high_segno >= c->below || c->segs > rec->seg_data)
      return Damaged(__LINE__);
    if (c->ndir == c->dircap) {
      int32_t cap = c->dircap ? 2 * c->dircap : 4;
      IXH_SEGCUR_R::Chunk* d =
          (IXH_SEGCUR_R::Chunk*)realloc(c->dir, (size_t)cap * sizeof(IXH_SEGCUR_R::Chunk));
      if (!d) return IX_RC_NOMEM;
      c->dir = d;
      c->dircap = cap;
    }
    c->dir[c->ndir] = IXH_SEGCUR_R::Chunk{ents, ch.n_segs, ch.low_segno, ch.high_segno, 0};
    c->ndir++;
    c->below = ch.low_segno;
    c->next = ch.next;
    if (ch.low_segno <= seg_no) k = c->ndir - 1;
  }
  if (c->dir[k].high_segno < seg_no) {
    // Between chunk k and the one before it: a miss only when both headers
    // are proven by their entries.
    hs_int32_t rc = Proven(iid, c, k);
    if (rc == 0 && k > 0) rc = Proven(iid, c, k - 1);
    return rc != 0 ? rc : -1;
  }
  hs_int32_t rc = Hold(iid, c, k);
  if (rc != 0) return rc;
  const IXH_SEGCUR_R::Chunk& ch = c->dir[k];
  // Ascending segments: the entry after the last answer is tried first.
  int32_t i = -1;
  for (int32_t h = c->hint; h <= c->hint + 1 && h < ch.n_segs; h++)
    if (ixhy_ste_segno(&c->ents[h]) == seg_no) {
      i = h;
      break;
    }
  if (i < 0) i = ixhy_find_ste(c->ents, ch.n_segs, seg_no);
  if (i < 0) return -1;
  c->hint = i;
  *out = c->ents[i];
  return 0;
}

hs_int32_t ixhy_get_value_segl_1(DA_IDX* iid, const IXH_HEADER_D* hdr,
                                 const IXHYBRID_BTDATA_D* rec, int32_t capacity,
                                 IXH_ST_ENTRY_D* entries) {
  if (IsDeleted(rec)) return Damaged(__LINE__);
  if (ixhy_rec_oneseg(rec)) {
    if (capacity < 1) return IX_RC_NOMEM;
    OneEntry(rec, &entries[0]);
    return 0;
  }
  if (!SoundSegl(rec)) return Damaged(__LINE__);
  if (capacity < rec->seg_data) return IX_RC_NOMEM;
  int64_t limit = ChainLimit(hdr, rec);
  int32_t pos = rec->seg_data;
  int32_t below = INT32_MAX;
  int64_t cur = rec->data_loc;
  for (int64_t step = 0;; step++) {
    IXH_SEGCHUNK_D c;
    int64_t ents = 0;
    hs_int32_t rc = ixhy_get_next_sc(iid, cur, &c, &ents, nullptr);
    if (rc == -1) break;
    if (rc != 0) return rc;
    // The room left is checked before anything is read into the array.
    if (step >= limit || BadChunk(c) || c.n_segs > pos || c.high_segno >= below)
      return Damaged(__LINE__);
    pos -= c.n_segs;
    rc = ReadEntries(iid, ents, c.n_segs, entries + pos);
    if (rc != 0) return rc;
    if (!EntriesInOrder(c, entries + pos)) return Damaged(__LINE__);
    below = c.low_segno;
    cur = c.next;
  }
  // Entries that do not fill the array exactly: the front is not the
  // value's.
  if (pos != 0) return Damaged(__LINE__);
  return 0;
}

hs_int32_t ixhy_get_value_segl(DA_IDX* iid, const IXH_HEADER_D* hdr, const IXHYBRID_BTDATA_D* rec,
                               int32_t* count, IXH_ST_ENTRY_D** entries) {
  *count = 0;
  *entries = nullptr;
  int32_t n = 1;
  if (!ixhy_rec_oneseg(rec)) {
    if (!SoundSegl(rec)) return Damaged(__LINE__);
    n = rec->seg_data;
    // Every entry of a segment list lies in the file: a count the file
    // cannot hold is damage, not an allocation of that size.
    const int64_t fsize = iid->filesize ? __atomic_load_n(iid->filesize, __ATOMIC_ACQUIRE) : -1;
    if (fsize >= 0 && (int64_t)n * (int64_t)sizeof(IXH_ST_ENTRY_D) > fsize) return Damaged(__LINE__);
  }
  IXH_ST_ENTRY_D* tab = (IXH_ST_ENTRY_D*)malloc((size_t)n * sizeof(IXH_ST_ENTRY_D));
  if (!tab) return IX_RC_NOMEM;
  hs_int32_t rc = ixhy_get_value_segl_1(iid, hdr, rec, n, tab);
  if (rc != 0) {
    free(tab);
    return rc;
  }
  *count = n;
  *entries = tab;
  return 0;
}

hs_int32_t ixhy_get_value_segrange(DA_IDX* iid, const IXH_HEADER_D* hdr,
                                   const IXHYBRID_BTDATA_D* rec, int32_t* low, int32_t* high) {
  if (IsDeleted(rec)) return Damaged(__LINE__);
  if (ixhy_rec_oneseg(rec)) {
    *low = *high = ixhy_rec_segno(rec);
    return 0;
  }
  if (!SoundSegl(rec)) return Damaged(__LINE__);
  // The headers give the range; the chain's entries must add up to the
  // value's, and the two entries the range comes from must say the same.
  int64_t limit = ChainLimit(hdr, rec);
  int32_t below = INT32_MAX;
  int64_t segs = 0;
  int64_t cur = rec->data_loc, oldest = 0;
  for (int64_t step = 0;; step++) {
    IXH_SEGCHUNK_D c;
    int64_t ents = 0;
    hs_int32_t rc = ixhy_get_next_sc(iid, cur, &c, &ents, nullptr);
    if (rc == -1) break;
    if (rc != 0) return rc;
    segs += c.n_segs;
    if (step >= limit || BadChunk(c) || c.high_segno >= below || segs > rec->seg_data)
      return Damaged(__LINE__);
    if (step == 0) {
      *high = c.high_segno;
      if (EntrySegment(iid, ents, c.n_segs - 1) != c.high_segno) return Damaged(__LINE__);
    }
    *low = c.low_segno;
    below = c.low_segno;
    oldest = ents;
    cur = c.next;
  }
  if (below == INT32_MAX || segs != rec->seg_data || EntrySegment(iid, oldest, 0) != below)
    return Damaged(__LINE__);
  return 0;
}

void ixhy_init_read_seg(const IXH_HEADER_D* hdr, const IXH_ST_ENTRY_D* entry,
                        IX_BITMAP_SEGMENT_R* seg) {
  seg->bitmap = nullptr;
  seg->next = nullptr;
  seg->disk.segment_loc = entry->bm_offset;
  seg->disk.base = (int64_t)ixhy_ste_segno(entry) * hdr->common.segment_size + 1;
  seg->disk.data = entry->data;
  seg->disk.cpr_t = (bm_cpr_t)ixhy_ste_type(entry);
}

hs_int32_t ixhy_get_value_obsrange(DA_IDX* iid, const IXH_HEADER_D* hdr,
                                   const IXHYBRID_BTDATA_D* rec, void* cprbuf, uint32_t* bitmap,
                                   hs_obsno_t* low, hs_obsno_t* high) {
  IXH_ST_ENTRY_D ends[2];
  if (IsDeleted(rec)) return Damaged(__LINE__);
  if (ixhy_rec_oneseg(rec)) {
    OneEntry(rec, &ends[0]);
    ends[1] = ends[0];
  } else {
    IXH_ST_ENTRY_D* all = nullptr;
    int32_t n = 0;
    hs_int32_t rc = ixhy_get_value_segl(iid, hdr, rec, &n, &all);
    if (rc != 0) return rc;
    ends[0] = all[0];
    ends[1] = all[n - 1];
    free(all);
  }
  int64_t S = hdr->common.segment_size;
  int32_t size = bm_bitmap_size(S);
  if (size == 0) return IX_RC_FAIL;
  for (int i = 0; i < 2; i++) {
    if (i == 1 && ixhy_rec_oneseg(rec) && ixhy_ste_type(&ends[0]) != Bm_One_Bit_Set) break;
    IXH_ST_ENTRY_D* e = &ends[i];
    hs_obsno_t first = 0, last = 0;
    if (ixhy_ste_type(e) == Bm_One_Bit_Set) {
      first = last = e->data;
    } else {
      IX_BITMAP_SEGMENT_R seg;
      ixhy_init_read_seg(hdr, e, &seg);
      seg.bitmap = bitmap;
      memset(bitmap, 0, (size_t)size);
      hs_int32_t rc = ix_get_bitmap_1(iid, S, &seg, cprbuf);
      if (rc != 0) return rc;
      if (ixhy_ste_type(e) == Bm_Bit_List) {
        int64_t n = e->data / 8;
        if (n < 1) return Damaged(__LINE__);
        memcpy(&first, bitmap, 8);
        memcpy(&last, (char*)bitmap + (n - 1) * 8, 8);
      } else {
        int64_t cnt = 0;
        if (bm_info(bitmap, size, seg.disk.base, &cnt, &first, &last) != 0) return IX_RC_FAIL;
      }
    }
    if (ixhy_rec_oneseg(rec)) {
      *low = first;
      *high = last;
      break;
    }
    if (i == 0)
      *low = first;
    else
      *high = last;
  }
  return 0;
}

int32_t ixhy_segratio_limit(int32_t table_ratio) {
  int32_t r = table_ratio;
  if (r == -1) {
    int32_t rc = 0;
    int32_t v = opgtgbl() ? IntOption("MAXSEGRATIO", &rc) : 0;
    r = opgtgbl() && rc == 0 ? v : 75;
  }
  return r < 0 ? 0 : r;
}

hs_int32_t ixhy_btrfr(DA_IDX*, void*) { return 0; }

hs_int32_t ixhy_btrof(IX_HEADER_D* header, DA_IDX* hybiid, DB** out) {
  *out = nullptr;
  IX_HEADER_D h = *header;
  h.type = IX_GLOBAL_BTREE;
  BTREEINFO info;
  memset(&info, 0, sizeof info);
  info.flags = 1;
  int32_t rc = 0;
  int32_t v = IntOption("BTREE_PAGESIZE", &rc);
  info.psize = rc == 0 && v > 0 ? (uint32_t)v : 8192;
  v = IntOption("INDEX_MAXMEMORY", &rc);
  info.cachesize = rc == 0 && v > 0 ? (uint32_t)v : 0;
  info.options_present = rc == -24 ? 0 : 1;
  info.segsize = h.segment_size;
  info.segcount = 1;
  info.openmode = BT_OM_READ;
  DB* db = nullptr;
  int orc = __bt_open(hybiid, BT_OM_READ, &info, &h, &db, 0);
  if (orc != 0) return orc == BT_OPEN_VERSION ? IXBT_RC_VERSION : IXBT_RC_OPEN;
  orc = db->lock(db, DA_IDXLKRD);
  if (orc == 0) {
    orc = __bt_open(hybiid, BT_OM_READ, &info, &h, &db, 1);
    int urc = db->lock(db, DA_IDXUNLK);
    if (orc == 0 && urc != 0) orc = -1;
  }
  if (orc != 0) {
    __bt_close(db, -1, nullptr, 1);
    return orc == BT_OPEN_VERSION ? IXBT_RC_VERSION : IXBT_RC_OPEN;
  }
  if (__bt_load_desc(db) != 0) {
    __bt_close(db, -1, nullptr, 1);
    return IXBT_RC_CATALOG;
  }
  *out = db;
  return 0;
}

hs_int32_t ixhy_check_value_len(const IXH_HEADER_D* hdr, const DA_IDX* iid) {
  if (iid->skb && hdr->common.value_len != iid->skb->info.colkeylen) return Damaged(__LINE__);
  return 0;
}

hs_int32_t ixhy_check_value_tree(DB* db, int32_t value_len, int32_t is_unique) {
  const BTREE* t = db->internal;
  uint32_t want = is_unique ? sizeof(IXHYBRID_UNIQ_BTDATA_D) : sizeof(IXHYBRID_BTDATA_D);
  if (t->bt_data_len == want && t->keylen == (uint32_t)value_len) return 0;
  ix_assertion_failure("ixhyfile", __LINE__);
  return IXBT_RC_OPEN;
}

void ixhy_set_entry_points(IX_INDEXFP_T* fp, ix_openopt_t options) {
  fp->close = ixhyclose;
  fp->count = ixhycount;
  fp->vallist = ixhyvlst;
  fp->minnomiss = ixhyminnomiss;
  fp->gsetpnt = ixhygsetpnt;
  fp->ggetpnt = ixhyggetpnt;
  fp->gcount = ixhygcount;
  fp->ggetlist = ixhyggetlist;
  fp->gsetrng = ixhygsetrng;
  fp->ggetrng = ixhyggetrng;
  fp->gscan = ixhygscan;
  if (options & IX_OO_NOSEG) return;
  fp->initseg = ixhyseg;
  fp->pnt = ixhypnt;
  fp->preseg = ixhypreseg;
  fp->prepnt = ixhyprepnt;
  fp->preeval = ixhypreeval;
  fp->preevalpnt = ixhypreevalpnt;
  fp->preevallist = ixhypreevallist;
  fp->preevalcln = ixhypreevalcln;
}

// The header read again by a refresh, into hr->disk (the caller holds
// hr->lock).  WHERE threads other than 0 read the header without the lock:
// the parts fixed when the index was made (common, is_unique) are
// written only when they differ, and the counts they read (n_segs,
// n_chunks, n_vdeletes) are stored atomically.
static void TakeHeader(IXH_HEADER_R* hr, const IXH_HEADER_D& h) {
  IXH_HEADER_D& d = hr->disk;
  if (memcmp(&d.common, &h.common, sizeof h.common) != 0) d.common = h.common;
  if (d.is_unique != h.is_unique) d.is_unique = h.is_unique;
  __atomic_store_n(&d.n_segs, h.n_segs, __ATOMIC_RELEASE);
  __atomic_store_n(&d.n_chunks, h.n_chunks, __ATOMIC_RELEASE);
  __atomic_store_n(&d.n_vdeletes, h.n_vdeletes, __ATOMIC_RELEASE);
  d.max_obslist_size = h.max_obslist_size;
  d.n_segl_values = h.n_segl_values;
  constexpr size_t from = offsetof(IXH_HEADER_D, not_used_2);
  constexpr size_t vdel = offsetof(IXH_HEADER_D, n_vdeletes);
  constexpr size_t after = vdel + sizeof(int64_t);
  static_assert(offsetof(IXH_HEADER_D, is_unique) + sizeof(uint32_t) == from);
  char* to = reinterpret_cast<char*>(&d);
  const char* src = reinterpret_cast<const char*>(&h);
  memcpy(to + from, src + from, vdel - from);
  memcpy(to + after, src + after, sizeof h - after);
}

hs_int32_t ixhy_refresh(DA_IDX* iid, void*) {
  IXH_HEADER_R* hr = iid ? (IXH_HEADER_R*)iid->anchor : nullptr;
  if (!hr) return IX_RC_FAIL;
  // The users of slot 0 read the header all through their call: the new
  // one goes in between them.
  pthread_mutex_lock(&hr->lock);
  // What the segment-evaluation cursors keep is void from here on.
  hr->refreshes.fetch_add(1, std::memory_order_acq_rel);
  int32_t before = hr->disk.n_segs;
  IXH_HEADER_D h;
  hs_int32_t rc = ixhy_rdhdr(iid, &h, 0);
  if (rc == 0) {
    TakeHeader(hr, h);
    if (h.n_segs < before) ix_assertion_failure("ixhyfile", __LINE__);
  }
  pthread_mutex_unlock(&hr->lock);
  if (rc != 0) return rc;
  int32_t t = iid->thrno;
  // Other threads may be walking their trees: each rereads its own before
  // its next walk.  This refresh is the only news of the change they get,
  // also when it runs for one thread.  Slot 0 is also the tree of the
  // slot-0 users, who may run on another thread: it is always left to
  // them.
  for (int32_t i = 0; i < hr->max_threads; i++)
    if (i != t || t == 0) hr->stale[i].store(1, std::memory_order_release);
  if (t > 0 && t < hr->max_threads && hr->db_ptr_ptr[t]) {
    // The calling thread's own tree, at once.
    hs_int32_t brc = Reread(hr, &hr->db_ptr_ptr[t]);
    if (brc != 0) return brc;
    hr->stale[t].store(0, std::memory_order_release);
  }
  hr->is_updated.store(true, std::memory_order_release);
  return 0;
}

hs_int32_t ixhy_thread_tree(IXH_HEADER_R* hr, int32_t t) {
  if (t < 0 || t >= hr->max_threads) return IX_RC_FAIL;
  DB*& db = hr->db_ptr_ptr[t];
  if (!db) {
    hr->stale[t].store(0, std::memory_order_relaxed);
    hs_int32_t rc = ixhy_btrof(&hr->disk.common, hr->hybiid, &db);
    if (rc == 0 && (rc = ixhy_check_value_tree(db, hr->value_len, hr->is_unique)) != 0) {
      __bt_close(db, -1, nullptr, 1);
      db = nullptr;
    }
    return rc;
  }
  // Read first: the exchange, a locked write, only when a refresh marked
  // the tree.
  if (hr->stale[t].load(std::memory_order_acquire) && hr->stale[t].exchange(0, std::memory_order_acq_rel))
    return Reread(hr, &db);
  return 0;
}

hs_int32_t ixhyopen(DA_FID* fid, U_SNAME* name, ix_openopt_t options, IX_INDEX_T* ix,
                    IX_HEADER_D* header, DA_IDX* iid, int32_t maxthreads) {
  if (!fid || !name || !ix || !header || !iid) return IX_RC_FAIL;
  IXH_HEADER_R* hr = new (std::nothrow) IXH_HEADER_R();
  if (!hr) return IX_RC_NOMEM;
  int32_t n = maxthreads < 1 ? 1 : maxthreads;
  hr->db_ptr_ptr = (DB**)calloc((size_t)n, sizeof(DB*));
  hr->evalcur = (IXH_EVALCUR_R**)calloc((size_t)n, sizeof(IXH_EVALCUR_R*));
  hr->stale = new (std::nothrow) std::atomic<uint8_t>[(size_t)n];
  if (!hr->db_ptr_ptr || !hr->evalcur || !hr->stale) {
    free(hr->evalcur);
    free(hr->db_ptr_ptr);
    delete[] hr->stale;
    delete hr;
    return IX_RC_NOMEM;
  }
  for (int32_t i = 0; i < n; i++) hr->stale[i].store(0, std::memory_order_relaxed);
  hr->disk.common = *header;
  hr->iid = iid;
  hr->fid = fid;
  hr->bitmap_size = bm_bitmap_size(header->segment_size);
  hr->max_threads = n;
  pthread_mutex_init(&hr->lock, nullptr);
  hs_int32_t rc = ixhy_rdhdr(iid, &hr->disk, 0);
  // The segment size is the table's, as the append open requires: another
  // one sizes every bitmap and segment after bytes of the file.
  if (rc == 0 && (hr->bitmap_size == 0 || hr->disk.common.segment_size != header->segment_size ||
                  (fid && fid->xoehdr && header->segment_size != fid->xoehdr->idxsegsize)))
    rc = IX_RC_SEGSIZE;
  if (rc == 0) rc = ixhy_check_value_len(&hr->disk, iid);
  hr->value_len = hr->disk.common.value_len;
  hr->is_unique = hr->disk.is_unique;
  if (rc == 0) {
    DA_FIDMT* mt = &fid->head.mt;
    rc = mt->openidx ? mt->openidx(fid, name, DA_IO_HYB | DA_IO_NODIRTY, &hr->hybiid)
                     : IX_RC_FAIL;
    if (rc > 0) rc = 0;
    if (rc == 0 && !hr->hybiid) rc = IX_RC_FAIL;
  }
  if (rc != 0) {
    pthread_mutex_destroy(&hr->lock);
    free(hr->evalcur);
    free(hr->db_ptr_ptr);
    delete[] hr->stale;
    delete hr;
    return rc;
  }
  // The value component's handles are opened per thread later; its
  // callback is set once here.
  hr->hybiid->anchor = hr;
  hr->hybiid->refreshcb = ixhy_btrfr;
  ix->ix_private = hr;
  ixhy_set_entry_points(&ix->fp, options);
  iid->refreshcb = ixhy_refresh;
  iid->anchor = hr;
  hr->max_seg_ratio = ixhy_segratio_limit(fid->maxsegratio);
  hr->max_glob_obsno = (hr->bitmap_size / 144) * 16;
  return 0;
}

}  // extern "C"
