// The B-tree file: two-phase open, close, abort, sync, locking and reread,
// the meta page, the segment catalog loaded for reading, private read
// handles of one segment, page allocation and the descent stack.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "btint.h"

extern "C" {
// Declared ahead of its definition because __bt_open calls it when the second phase fails.
static void bt_release_all(BTREE* t);
}

namespace {

// Tags for hs_trace_error. The number passed with a tag marks the failing place and is not reused
// under the same tag. __bt_sync reports under kClose, with numbers from 10 up.
const char kOpen[] = "btopen";
const char kClose[] = "btclose";
const char kStack[] = "btstack";

// Rounds up to a multiple of 4: 13 gives 16, 12 stays 12. CheckPage relies on this when it refuses
// entry offsets that are not multiples of 4.
inline uint32_t Round4(uint32_t n) { return (n + 3) & ~3u; }

// A leaf entry of a segment's private handle whose row lies outside the
// segment: the catalog sent the handle to another segment's tree.
bool OutsideSegment(const BTREE* t, const char* ent) {
  // Entries whose data is not an inline 8-byte row number cannot be judged here, so they count as
  // inside.
  if (t->bt_data_len != 8 || (t->bt_bigflags & P_BIGDATA)) return false;
  const unsigned char* p = (const unsigned char*)ent;
  uint64_t v = 0;
  // The row number stands at the start of the entry. With B_NOEQUALS it is in the machine's own
  // byte order; otherwise it is big-endian, so that it sorts bytewise as part of the stored key.
  // The bytes 00 00 00 00 00 00 01 02 then read as row 258.
  if (F_ISSET(t, B_NOEQUALS)) {
    memcpy(&v, p, 8);
  } else {
    for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
  }
  int64_t row = (int64_t)v;
  return row < t->bt_rowlo || row > t->bt_rowhi;
}

// The keys of a leaf, entries 0 .. n - 1 at the checked offsets linp[],
// do not descend (the row suffix left out: equal keys may stand in any row
// order).  Trees that keep their keys on overflow pages are not compared.
bool LeafKeysAscend(BTREE* t, const PAGE* h, const indx_t* linp, uint32_t n) {
  // Fewer than two keys cannot be out of order, and keys on overflow pages count as ascending
  // without a look.
  if ((t->bt_bigflags & P_BIGKEY) || n < 2) return true;
  // A leaf entry holds its data first and the key after it, so adding the data length once to the
  // base makes each linp offset lead straight to a key.
  const char* base = (const char*)h + t->bt_data_len;
  const uint32_t L = t->keylen;
  if (t->skbp->mt.cmp == memcmp && L <= 32 && L % 8 == 0) {
    // Keys of whole 8-byte words compare word by word without a branch on
    // the words (runs of equal leading words made the branches of the
    // general comparison mispredict).
    const uint32_t words = L / 8;
    uint64_t prev[4] = {0, 0, 0, 0};
    for (uint32_t w = 0; w < words; w++) prev[w] = BT_BE64(base + linp[0] + 8 * w);
    for (uint32_t i = 1; i < n; i++) {
      const char* k = base + linp[i];
      bool gt = false, eq = true;
      for (uint32_t w = 0; w < words; w++) {
        const uint64_t v = BT_BE64(k + 8 * w);
        // gt is set when the previous key is larger in the first word that differs; eq switches
        // off the words after that. From (5,9) to (5,7) the first words tie, then 9 > 7 sets gt
        // and the leaf fails. From (6,1) to (7,0) eq drops at the first word, so 1 > 0 no longer
        // counts.
        gt |= eq & (prev[w] > v);
        eq &= prev[w] == v;
        prev[w] = v;
      }
      if (gt) return false;
    }
    return true;
  }
  // Short keys of other lengths still compare as raw bytes. Longer keys, or keys with their own
  // comparison routine, go through BT_KCMP below.
  if (t->skbp->mt.cmp == memcmp && L <= 32) {
    for (uint32_t i = 1; i < n; i++)
      if (BT_RAWCMP(base + linp[i - 1], base + linp[i], L) > 0) return false;
    return true;
  }
  for (uint32_t i = 1; i < n; i++)
    if (BT_KCMP(t, base + linp[i - 1], base + linp[i], L) > 0) return false;
  return true;
}

// Checks a page read from the file before the engine walks it: the page's
// own number, its type, and every slot and entry inside the page.  -1 for
// damage; 1 for a leaf whose keys were found in order as well (the pool
// marks it so: positionings on it do not compare them again), else 0.
int CheckPage(BTREE* t, const PAGE* h, pgno_t pgno) {
  uint32_t P = t->bt_psize;
  uint32_t type = h->flags & P_TYPE;
  // A page that carries another page's number was written to, or read from, the wrong place,
  // however sound its contents look.
  if (h->pgno != pgno) return -1;
  // Overflow pages have no slot array, so the checks below do not apply to them.
  if (type == P_OVERFLOW) return 0;
  // The translation-table page is read on its own (__bt_trntbl), never
  // through the pool: a tree page that points at it is damage.
  if (type != P_BINTERNAL && type != P_BLEAF) return -1;
  uint32_t top = P < BT_MAXUPPER ? P : BT_MAXUPPER;
  // These bounds must hold before NEXTINDEX is used: it takes the slot count from lower, and a
  // wild value would send the loop below past the page. The cap on upper is the same one nroot
  // uses for an empty page.
  if (h->lower < BT_PAGEHDR || (h->lower & 1) || h->upper > top || h->lower > h->upper) return -1;
  uint32_t n = NEXTINDEX(h);
  const indx_t* linp = (const indx_t*)((const char*)h + BT_PAGEHDR);
  for (uint32_t i = 0; i < n; i++) {
    uint32_t o = linp[i];
    // An offset below upper would lie in the free space or in the slot array itself.
    if (o < h->upper || (o & 3)) return -1;
    if (type == P_BLEAF) {
      // The sum is taken in 64 bits so that a large entry size cannot wrap round and pass.
      if ((uint64_t)o + t->entsize > P) return -1;
      // bt_rowhi is nonzero just for private handles of one segment, set in __bt_prep_get; other
      // handles skip the row check.
      if (t->bt_rowhi != 0 && OutsideSegment(t, (const char*)h + o)) return -1;
    } else {
      if ((uint64_t)o + sizeof(BINTERNAL) > P) return -1;
      const BINTERNAL* bi = (const BINTERNAL*)((const char*)h + o);
      // ksize is bounded by the page size first, so BI_SIZE works on a small number. The fixed
      // part of the entry was checked above, which is what allows ksize to be read at all.
      if (bi->ksize > P || (uint64_t)o + BI_SIZE(bi->ksize) > P) return -1;
    }
  }
  // Keys out of order are not reported as damage. The leaf just goes without the mark, and its
  // keys are compared again when a position is sought.
  if (type == P_BLEAF && LeafKeysAscend(t, h, linp, n)) return 1;
  return 0;
}

// The pointers are cleared as well, so a second release finds null and frees nothing twice.
void FreeKeyBuffers(BTREE* t) {
  char** bufs[] = {&t->bt_extended_key, &t->bt_filemax, &t->bt_filemin, &t->bt_metamax,
                   &t->bt_metamin,      &t->bt_segmax,  &t->bt_segmin};
  for (char** b : bufs) {
    free(*b);
    *b = nullptr;
  }
}

// Allocates the zeroed key buffers and gives the bounds their starting values. If an allocation
// fails, the buffers already made stay in the BTREE, and bt_release_all frees them once __bt_open
// sees the error.
int AllocKeyBuffers(BTREE* t) {
  size_t n = (size_t)t->keylen + 8;
  char** bufs[] = {&t->bt_extended_key, &t->bt_filemax, &t->bt_filemin, &t->bt_metamax,
                   &t->bt_metamin,      &t->bt_segmax,  &t->bt_segmin};
  for (char** b : bufs) {
    *b = (char*)calloc(1, n);
    if (!*b) return -1;
  }
  // Maxima start at the lowest key and minima at the highest, so the first real key replaces both.
  BT_FILLLOW(t, t->bt_filemax);
  BT_FILLLOW(t, t->bt_metamax);
  BT_FILLLOW(t, t->bt_segmax);
  BT_FILLHIGH(t, t->bt_filemin);
  BT_FILLHIGH(t, t->bt_metamin);
  BT_FILLHIGH(t, t->bt_segmin);
  return 0;
}

// Sets up an empty catalog overflow page. Its capacity comes from BT_CN; the catalog on the meta
// page has a capacity of its own, BT_C0, and the two must not be mixed up, since the load checks
// compare against them exactly.
void InitCatalogBuffer(BTREE* t, char* buf) {
  BTDESC* d = (BTDESC*)buf;
  d->m_curindex = 0;
  d->m_maxindex = BT_CN(t->bt_psize);
}

void FillSlots(DB* db) {
  db->abort = __bt_abort;
  db->close = __bt_close;
  db->del = __bt_delete;
  db->get = __bt_get;
  db->range = __bt_range;
  db->lock = __bt_lock;
  db->put = __bt_put;
  db->seq = __bt_seq;
  db->sync = __bt_sync;
}

// Phase 0: the handle, no file.
int OpenPhase0(DA_IDX* comp, const BTREEINFO* info, DB** dbp) {
  // Works on a copy, because defaults are filled in below and the caller's info is const.
  BTREEINFO b = *info;
  if ((b.flags & ~(uint64_t)1) != 0 || b.psize < BT_MINPSIZE || b.psize > BT_MAXPSIZE)
    return BT_OPEN_BADINFO;
  if (b.minkeypage == 0) b.minkeypage = 2;
  if (b.minkeypage < 2) return BT_OPEN_BADINFO;
  // Key order comes from the component's skb, so callers may not bring compare or prefix routines
  // of their own.
  if (b.compare || b.prefix) return BT_OPEN_BADINFO;
  if (b.lorder == 0) b.lorder = byteorder();
  if (b.lorder != 0 && b.lorder != 1) return BT_OPEN_BADINFO;
  if (!comp || !comp->skb || !comp->skb->mt.cmp || !comp->skb->mt.fillkey) return BT_OPEN_BADINFO;
  int32_t keylen = comp->skb->info.colkeylen;
  if (keylen <= 0 || keylen > BT_MAXPSIZE) return BT_OPEN_BADINFO;

  BTREE* t = (BTREE*)calloc(1, sizeof(BTREE));
  if (!t) return BT_OPEN_NOMEM;
  t->bt_lorder = b.lorder;
  t->bt_openmode = b.openmode;
  t->bt_segsize = b.segsize;
  t->bt_fd = comp;
  t->skbp = comp->skb;
  t->keylen = (uint32_t)keylen;
  memset(t->bt_minval, 0xFF, sizeof t->bt_minval);
  // Until the second phase clears this, __bt_lock ignores a notice that the file has changed:
  // nothing has been loaded yet that could be stale.
  t->bt_open_in_progress = 1;
  t->bt_minkeypage = (uint32_t)b.minkeypage;
  t->bt_psize = b.psize;
  t->bt_bflags = (uint32_t)b.flags;
  t->bt_cachesize = b.cachesize;
  t->cursor_key = (char*)calloc(1, (size_t)keylen);
  if (!t->cursor_key) {
    free(t);
    return BT_OPEN_NOMEM;
  }
  // A new file's page must hold four keys where the size limit allows it. The page grows key by
  // key, with 8 bytes of overhead per key and 256 per page. With psize 8192, keylen 5000 and no
  // data, k starts at 7936 / 5000 = 1, the size goes through 10272 and 15280 to 20288, and
  // rounding to 512 gives 20480. If the limit stops the growth at two or three keys, that size is
  // kept.
  if (b.openmode & BT_OM_CREATE) {
    uint64_t kd = (uint64_t)keylen + b.dsize;
    uint64_t k = (b.psize - 256) / kd;
    uint32_t psize = b.psize;
    while (k < 4) {
      uint64_t size = (k + 1) * (kd + 8) + 256;
      if (size > BT_MAXPSIZE) break;
      k++;
      psize = (uint32_t)size;
    }
    // Not even two keys on a page of at most 64 KiB.
    if (k < 2) {
      free(t->cursor_key);
      free(t);
      return BT_OPEN_KEYSIZE;
    }
    t->bt_psize = (psize + 511) & ~511u;
    // Taken from the caller just for a new file. For an existing one the flags stored in the meta
    // page decide.
    if (b.noequals) F_SET(t, B_NOEQUALS);
  }
  DB* db = (DB*)calloc(1, sizeof(DB));
  if (!db) {
    free(t->cursor_key);
    free(t);
    return BT_OPEN_NOMEM;
  }
  db->type = DB_BTREE;
  db->internal = t;
  FillSlots(db);
  db->current_op = BT_OP_OPENED;
  db->file_handle = comp;
  db->options_present = b.options_present;
  t->bt_dbp = db;
  if (t->bt_lorder != byteorder()) F_SET(t, B_NEEDSWAP);
  *dbp = db;
  return 0;
}

// Checks the loaded meta page's own catalog page against the file.
int CheckMetaCatalog(BTREE* t) {
  BTMETA* m = BT_META(t);
  BTSEGPAGE* s = BT_METASEG(t);
  if (s->m_maxindex != BT_C0(t->bt_psize) || s->m_curindex > s->m_maxindex) return -1;
  // The three indexes pick entries of this catalog, so they must lie below the number in use. An
  // empty catalog has no entry to point at, and the test is skipped.
  if (s->m_curindex && (s->m_index_filemax >= s->m_curindex || s->m_index_small >= s->m_curindex ||
                        s->m_index_large >= s->m_curindex))
    return -1;
  // -1 means that the catalog has no overflow pages. The upper limit keeps the walk in
  // __bt_load_desc inside the directory's slots.
  if (m->m_segp_dircount < -1 || m->m_segp_dircount >= BT_DIRSLOTS) return -1;
  return 0;
}

// Creates or loads the file for a handle made by OpenPhase0. The page size, flags and data length
// must be settled before the entry sizes, those before the overflow limit, and the cache size
// before the pool is opened. Error returns leave what was built so far in place; __bt_open
// releases it.
int OpenPhase1(DB* db, uint32_t openflags, const BTREEINFO* info, const IX_HEADER_D* header) {
  BTREE* t = db->internal;
  t->bt_open_in_progress = 0;
  if (header->type == IX_GLOBAL_BTREE) F_SET(t, B_GLOBAL);
  uint32_t dsize = info ? info->dsize : 0;
  uint32_t sorted = info ? info->sorted : 0;
  bool create = (openflags & BT_OM_CREATE) != 0;
  int rc = 0;
  if (create) {
    uint32_t P = t->bt_psize;
    t->metapage = (char*)calloc(1, P);
    t->segoverflow1 = (char*)calloc(1, P);
    t->segoverflow2 = (char*)calloc(1, P);
    if (!t->metapage || !t->segoverflow1 || !t->segoverflow2) return BT_OPEN_NOMEM;
    t->bt_data_len = dsize;
    BT_META(t)->m_data_len = dsize;
    if (AllocKeyBuffers(t) != 0) return BT_OPEN_NOMEM;
    DA_KEYSTR* ks = t->bt_fd->keystr;
    if (ks && ks->keystat.minval && ks->keystat.maxval) {
      // A maximum known to the component starts low and a minimum starts high, like the tree's own
      // bounds, so that the keys put in later set them.
      BT_FILLLOW(t, ks->keystat.maxval);
      BT_FILLHIGH(t, ks->keystat.minval);
    }
    memcpy(t->metapage, header, sizeof(IX_HEADER_D));
    BT_META(t)->m_psize = P;
    t->segpage = BT_METASEG(t);
    t->segpage->m_maxindex = BT_C0(P);
    InitCatalogBuffer(t, t->segoverflow1);
    InitCatalogBuffer(t, t->segoverflow2);
    // No overflow catalog page yet: the directory count is the index of the last used slot, so an
    // empty directory has to be -1, not 0.
    BT_META(t)->m_segp_dircount = -1;
    t->bt_unique_count = 0;
    BT_META(t)->m_unique_count = 0;
    t->bt_free = 0;
    t->bt_nrecs = 0;
    db->next_append = 1;
    t->bt_last_committed_obs = 0;
    db->current_op = BT_OP_NEWFILE;
  } else {
    // Just the fixed meta record is read at first, because the page size needed to read the whole
    // page stands in it and has to be checked before it is used for an allocation.
    BTMETA m;
    if (DAPREAD(t->bt_fd, &m, BT_METASIZE, 0) != BT_METASIZE)
      return hs_trace_error(kOpen, 1, BT_OPEN_SHORT);
    // A file of the other byte order is refused: only the meta record
    // could be converted, the catalog and the pages could not.
    F_CLR(t, B_NEEDSWAP);
    if (m.m_magic != BT_MAGIC) return hs_trace_error(kOpen, 2, BT_OPEN_BADMETA);
    if (m.m_version != BT_VERSION) return hs_trace_error(kOpen, 3, BT_OPEN_VERSION);
    // Flag bits outside B_KEPT are not among those bt_meta writes, so a file that carries them is
    // refused before they are merged into the handle's flags.
    if (m.m_psize < BT_MINPSIZE || m.m_psize > BT_MAXPSIZE || (m.m_psize & 1) ||
        (m.m_flags & ~(uint32_t)B_KEPT))
      return hs_trace_error(kOpen, 4, BT_OPEN_BADMETA);
    t->bt_psize = m.m_psize;
    t->bt_flags |= m.m_flags;
    t->bt_free = m.m_free;
    t->bt_nrecs = m.m_nrecs;
    // Minor versions below 2 are taken to have 8-byte data whatever the field holds. The result is
    // stored back into the loaded page below, so that both places agree.
    t->bt_data_len = (m.m_version == 1 && m.m_verminor < 2) ? 8 : m.m_data_len;
    if (t->bt_data_len > BT_MAXPSIZE) return hs_trace_error(kOpen, 5, BT_OPEN_BADMETA);
    uint32_t P = t->bt_psize;
    t->metapage = (char*)malloc(P);
    if (!t->metapage) return BT_OPEN_NOMEM;
    if (DAPREAD(t->bt_fd, t->metapage, (int32_t)P, 0) != (int32_t)P)
      return hs_trace_error(kOpen, 6, BT_OPEN_SHORT);
    BT_META(t)->m_data_len = t->bt_data_len;
    t->segpage = BT_METASEG(t);
    if (CheckMetaCatalog(t) != 0) return hs_trace_error(kOpen, 7, BT_OPEN_BADMETA);
    t->bt_segsize = BT_META(t)->m_segsize;
    // Rows are mapped to segments by dividing by this size, so zero or less cannot be accepted.
    if (t->bt_segsize <= 0) return hs_trace_error(kOpen, 8, BT_OPEN_BADMETA);
    t->bt_unique_count = BT_META(t)->m_unique_count;
    t->segoverflow1 = (char*)calloc(1, P);
    t->segoverflow2 = (char*)calloc(1, P);
    if (!t->segoverflow1 || !t->segoverflow2) return BT_OPEN_NOMEM;
    // An append handle gets empty catalog buffers and key bounds to fill. Other modes take over
    // the component's file mapping, if there is one, and leave the key buffers null.
    if (!(t->bt_openmode & BT_OM_APPEND)) {
      t->bt_mmap = (const char*)t->bt_fd->mapaddr;
    } else {
      InitCatalogBuffer(t, t->segoverflow1);
      InitCatalogBuffer(t, t->segoverflow2);
      if (AllocKeyBuffers(t) != 0) return BT_OPEN_NOMEM;
      db->current_op = BT_OP_IDLE;
    }
  }
  db->extended_key = F_ISSET(t, B_NOEQUALS) ? nullptr : t->bt_extended_key;

  // Lengths: L key, K stored key, D data, E leaf entry.
  uint32_t P = t->bt_psize;
  // Without B_NOEQUALS the data is part of the stored key, which makes equal keys distinct by row.
  // For a 10-byte key and 8-byte data the stored key is 18 bytes and the entry Round4(26) = 28;
  // with B_NOEQUALS they are 10 and Round4(18) = 20.
  t->skeylen = F_ISSET(t, B_NOEQUALS) ? t->keylen : t->keylen + t->bt_data_len;
  t->entsize = Round4(t->skeylen + t->bt_data_len);
  // At least one entry with its 2-byte slot must fit behind the page header.
  if ((uint64_t)t->entsize + 2 + BT_PAGEHDR > P) return hs_trace_error(kOpen, 9, BT_OPEN_BADMETA);

  // Cache size in pages.
  uint64_t C = t->bt_cachesize;
  bool given = C != 0;
  // A given size is rounded up to whole pages and raised to 20 pages at least. With P = 8192,
  // 100000 becomes 13 pages or 106496 bytes, and then 163840.
  if (C != 0 && C % P != 0) C = (C / P + 1) * P;
  if (C == 0) {
    if (t->bt_openmode == BT_OM_READ)
      C = F_ISSET(t, B_GLOBAL) ? 0xA00000 : 0x400000;
    else if (t->bt_openmode & BT_OM_CREATE)
      C = 0x400000;
    else
      C = 0x1400000;
  }
  if (given && C < 20ull * P) C = 20ull * P;
  // Writers start with a pool of at most 4 MiB and keep the full figure in bt_grow_ncache. A 20
  // MiB cache of 8192-byte pages gives a growth figure of 2560 pages and a first pool of 512.
  if (t->bt_openmode & (BT_OM_APPEND | BT_OM_CREATE)) {
    t->bt_grow_ncache = (pgno_t)((C + P - 1) / P);
    if (C > 0x400000) C = 0x400000;
  }
  // Without options the sizes worked out above are dropped, a given cache size included, and 40
  // MiB is used for both figures.
  if (db->options_present == 0) {
    C = 0x2800000;
    t->bt_grow_ncache = (pgno_t)((C + P - 1) / P);
  }
  t->bt_ncache = (pgno_t)((C + P - 1) / P);

  // Entry bound.
  uint32_t E = t->entsize + 2;
  uint64_t ovfl = (uint64_t)(P - 20) / t->bt_minkeypage - E;
  t->bt_ovflsize = (indx_t)ovfl;
  if (t->bt_ovflsize < E) t->bt_ovflsize = (indx_t)E;
  if (t->skeylen + t->bt_data_len > t->bt_ovflsize) t->bt_bigflags |= P_BIGKEY;

  t->bt_mp = mpool_open(nullptr, t->bt_fd, P, t->bt_ncache, t->bt_openmode & ~1u, sorted,
                        t->bt_mmap);
  if (!t->bt_mp) return BT_OPEN_NOMEM;
  if (create) {
    // The meta page has to be the first page written to the empty pool, since every later open
    // reads it at offset 0. The root made by nroot comes after it.
    mpool_setsize(t->bt_mp, 0);
    if (mpool_writenext(t->bt_mp, t->metapage) != 0) return hs_trace_error(kOpen, 10, BT_OPEN_WRITE);
    if (header->type != IX_GLOBAL_BTREE) {
      rc = nroot(t);
      if (rc != 0) return rc;
    }
  }
  // A global index has a single tree, described by catalog entry 0. The root and the last page are
  // taken from there: root 1 with 7 pages ends at page 7. The end is computed in 64 bits so that a
  // damaged length cannot wrap past the limit.
  if (header->type == IX_GLOBAL_BTREE && (t->bt_openmode & 0x3) && !create) {
    BTSEGPAGE* s = BT_METASEG(t);
    if (s->m_curindex == 0) return hs_trace_error(kOpen, 11, BT_OPEN_BADMETA);
    BTSEGTREE* e = BT_SEGENT(s, 0);
    if (e->m_rootpageno == 0 || e->m_treelen == 0 ||
        (uint64_t)e->m_rootpageno + e->m_treelen - 1 > 0xFFFFFFF0u)
      return hs_trace_error(kOpen, 12, BT_OPEN_BADMETA);
    t->bt_root = e->m_rootpageno;
    t->bt_lastpage = t->bt_root + e->m_treelen - 1;
    mpool_setsize(t->bt_mp, t->bt_lastpage);
    memcpy(t->bt_minval, &e->m_minval, 4);
    memcpy(t->bt_maxval, &e->m_maxval, 4);
  }
  return 0;
}

}  // namespace

extern "C" {

// Looks at the lowest-addressed byte of the number 1: returns 0 on a little-endian machine and 1
// on a big-endian one.
int byteorder(void) {
  uint32_t x = 1;
  unsigned char c;
  memcpy(&c, &x, 1);
  return c == 1 ? 0 : 1;
}

// Validates a page read from the file (the pool calls it after each read).
static int bt_checkpage(void* arg, const void* page, pgno_t pgno) {
  return CheckPage((BTREE*)arg, (const PAGE*)page, pgno);
}

// Runs in two calls. With partno 0 it makes the handle and stores it in *dbp; with another value
// it takes that handle and opens the file. If the second call fails, the buffers are gone but the
// DB and BTREE remain, and the caller still has to drop them with __bt_abort or a full __bt_close.
// Page checking starts once the second phase has succeeded.
int __bt_open(DA_IDX* component, uint32_t openflags, const BTREEINFO* info,
              const IX_HEADER_D* header, DB** dbp, int32_t partno) {
  if (!dbp) return BT_OPEN_BADINFO;
  if (partno == 0) {
    if (!info) return BT_OPEN_BADINFO;
    *dbp = nullptr;
    return OpenPhase0(component, info, dbp);
  }
  DB* db = *dbp;
  if (!db || !header) return BT_OPEN_BADINFO;
  int rc = OpenPhase1(db, openflags, info, header);
  if (rc != 0) bt_release_all(db->internal);
  else mpool_setcheck(db->internal->bt_mp, bt_checkpage, db->internal);
  return rc;
}

// Releases the private handles kept by segment terms (their range bounds
// were freed when they were kept).
static void bt_release_kept(BTREE* t) {
  if (!t->bt_segkeep) return;
  for (uint32_t i = 0; i < t->bt_nsegkeep; i++)
    if (t->bt_segkeep[i].priv) __bt_term_get(t->bt_segkeep[i].priv);
  free(t->bt_segkeep);
  t->bt_segkeep = nullptr;
  t->bt_nsegkeep = 0;
}

// Releases every buffer of the state (close step 6 without the handle).
static void bt_release_all(BTREE* t) {
  if (!t) return;
  // The pool goes first, and the page pointers into it are cleared right after, because they point
  // at memory the pool owned.
  if (t->bt_mp) mpool_close(t->bt_mp);
  t->bt_poolno++;
  t->bt_mp = nullptr;
  t->bt_pinned = nullptr;
  t->bt_fastpath_h = nullptr;
  t->bt_bcursor_put.pgno = 0;
  t->bt_maxstack = t->bt_sp = 0;
  t->bt_dbufsz = t->bt_kbufsz = 0;
  free(t->bt_stack);
  free(t->bt_kbuf);
  free(t->bt_dbuf);
  t->bt_stack = nullptr;
  t->bt_kbuf = t->bt_dbuf = nullptr;
  // A private handle made by __bt_prep_get shares everything below with its parent: the meta page,
  // the catalog pages and the key buffers. Freeing them here would pull them from under the
  // parent.
  if (t->is_copy) return;
  for (uint32_t i = 0; i < t->bt_nsegpages; i++) {
    char* p = (char*)t->bt_segpages[i];
    // The first two catalog pages live in segoverflow1 and segoverflow2, which are freed on their
    // own below.
    if (p != t->segoverflow1 && p != t->segoverflow2) free(p);
  }
  free(t->bt_segpages);
  t->bt_segpages = nullptr;
  t->bt_nsegpages = t->bt_nsegpalloc = 0;
  free(t->metapage);
  free(t->segoverflow1);
  free(t->segoverflow2);
  t->metapage = t->segoverflow1 = t->segoverflow2 = nullptr;
  t->segpage = t->oldsegp = nullptr;
  t->upd.segp = nullptr;
  FreeKeyBuffers(t);
  // The DB's extended_key is a second pointer to a buffer FreeKeyBuffers has just freed. The
  // cursor key is not touched here, since __bt_reread goes on using the handle.
  if (t->bt_dbp) t->bt_dbp->extended_key = nullptr;
}

// Copies the running values of the handle into the meta page in memory and writes that page over
// page 0. Changes to those fields reach the file by this path, so a caller must update the BTREE
// before calling.
int bt_meta(BTREE* t) {
  BTMETA* m = BT_META(t);
  m->m_magic = BT_MAGIC;
  m->m_version = BT_VERSION;
  m->m_verminor = BT_VERMINOR;
  m->m_psize = t->bt_psize;
  m->m_free = t->bt_free;
  m->m_nrecs = t->bt_nrecs;
  m->m_flags = t->bt_flags & B_KEPT;
  m->m_segsize = t->bt_segsize;
  m->m_unique_count = t->bt_unique_count;
  m->m_data_len = t->bt_data_len;
  if (mpool_writeagain(t->bt_mp, t->metapage, 0) != 0) return hs_trace_error(kOpen, 20, -1);
  return 0;
}

int nroot(BTREE* t) {
  pgno_t n;
  PAGE* h = (PAGE*)mpool_new(t->bt_mp, &n);
  if (!h) return hs_trace_error(kOpen, 21, -1);
  // An empty leaf: lower sits right behind the header, so there are no slots, and upper at the
  // page's end, so the rest is free space.
  h->pgno = n;
  h->prevpg = h->nextpg = 0;
  h->lower = BT_PAGEHDR;
  h->upper = (indx_t)(t->bt_psize < BT_MAXUPPER ? t->bt_psize : BT_MAXUPPER);
  h->flags = P_BLEAF;
  mpool_put(t->bt_mp, h, MPOOL_DIRTY);
  t->bt_root = n;
  t->bt_nroot = 1;
  return 0;
}

// Finishes pending work, writes it out and releases the buffers. The order matters: the pinned
// page and a pending cursor delete come first, then the commit or rollback that suits the current
// operation, then the sync, then the global tree's catalog entry and statistics. An error skips
// the later steps but not the release. With fullrelease 0 the DB and BTREE survive for
// __bt_reread.
int __bt_close(DB* db, int64_t rollback, DA_KEYSTAT* stats, int fullrelease) {
  if (!db) return -1;
  BTREE* t = db->internal;
  int rc = 0;
  if (t->bt_mp) {
    if (t->bt_pinned) {
      mpool_put(t->bt_mp, t->bt_pinned, 0);
      t->bt_pinned = nullptr;
    }
    if (F_ISSET(t, B_DELCRSR) && __bt_crsrdel(t, &t->bt_bcursor) != 0)
      rc = hs_trace_error(kClose, 1, -1);
    if (rc == 0 && t->bt_openmode != BT_OM_READ) {
      // rollback -1 asks to keep everything. The second test is the case where nothing was
      // appended past the rollback point: for rollback 500 the next row would be 501.
      if (rollback == -1 || db->next_append == rollback + 1) {
        switch (db->current_op) {
          case BT_OP_NEWFILE:
            // Without this an empty new file would look unchanged, and __bt_sync would return
            // before writing.
            if (db->next_append == 1) F_SET(t, B_MODIFIED);
            rc = __bt_meta_addtree(db);
            break;
          case BT_OP_APPEND:
            rc = __bt_stop_append(db, -1);
            break;
          case BT_OP_UPDATE:
            rc = __bt_update_commit(db);
            break;
          default:
            break;
        }
      } else if (db->current_op == BT_OP_UPDATE) {
        rc = __bt_update_commit(db);
      } else if (rollback == t->bt_last_committed_obs) {
        // The wanted state is the last committed one. Clearing B_MODIFIED makes __bt_sync return
        // without flushing the later changes.
        F_CLR(t, B_MODIFIED);
      } else if (t->bt_last_committed_obs < rollback) {
        // Rows past the last commit cannot be the target of a rollback.
        rc = hs_trace_error(kClose, 2, -1);
      } else {
        rc = __bt_hard_rollback(db, rollback);
      }
    }
    if (rc == 0) rc = __bt_sync(db, 0);
    if (rc == 0 && F_ISSET(t, B_GLOBAL) && t->bt_openmode != BT_OM_READ) {
      // The global tree runs from its root to the end of the file, so its length is last page -
      // root + 1: root 1 and last page 7 give 7. The stored length is raised here but not lowered.
      pgno_t n = mpool_lastpage(t->bt_mp) - t->bt_root + 1;
      BTSEGPAGE* s = BT_METASEG(t);
      BTSEGTREE* e = BT_SEGENT(s, 0);
      bool changed = false;
      if (s->m_curindex == 0) {
        s->m_curindex = 1;
        e->m_rootpageno = t->bt_root;
        changed = true;
      }
      if (e->m_treelen < n) {
        e->m_treelen = n;
        changed = true;
      }
      if (changed || BT_META(t)->m_unique_count != t->bt_unique_count) rc = bt_meta(t);
    }
    if (rc == 0 && stats && F_ISSET(t, B_GLOBAL)) {
      stats->numvals = t->bt_unique_count;
      int64_t highobs =
          db->current_op != BT_OP_NEWFILE ? t->bt_last_committed_obs : db->next_append - 1;
      // An empty tree has no first or last key to fetch. The keys must be copied before the
      // release below, because the pool goes with it.
      if (highobs != 0) {
        DBT k, d;
        int32_t exact;
        if (__bt_seq(db, &k, &d, R_FIRST, &exact) == 0 && stats->minval)
          memcpy(stats->minval, k.data, t->keylen);
        if (__bt_seq(db, &k, &d, R_LAST, &exact) == 0 && stats->maxval)
          memcpy(stats->maxval, k.data, t->keylen);
      }
    }
  }
  bt_release_all(t);
  if (fullrelease) {
    bt_release_kept(t);
    free(t->cursor_key);
    free(t);
    free(db);
  }
  return rc;
}

// Drops the handle without committing, syncing or applying a pending cursor delete. It also works
// for a handle that has been through the first phase alone.
int __bt_abort(DB* db) {
  if (!db) return 0;
  BTREE* t = db->internal;
  bt_release_all(t);
  bt_release_kept(t);
  free(t->cursor_key);
  free(t);
  free(db);
  return 0;
}

int __bt_range(DB*, void*) { return 0; }

int __bt_sync(DB* db, uint32_t flags) {
  BTREE* t = db->internal;
  if (!t->bt_mp) return 0;
  if (t->bt_pinned) {
    mpool_put(t->bt_mp, t->bt_pinned, 0);
    t->bt_pinned = nullptr;
  }
  // Hands back the page the fast insert path keeps hold of, so that its changes are part of the
  // flush. Without the flag the page stays held.
  if ((flags & BT_SYNC_FASTPATH) && t->bt_bcursor_put.pgno != 0) {
    mpool_put(t->bt_mp, t->bt_fastpath_h, MPOOL_DIRTY);
    t->bt_fastpath_h = nullptr;
    t->bt_bcursor_put.pgno = 0;
  }
  if (!F_ISSET(t, B_MODIFIED)) return 0;
  if (t->bt_openmode == BT_OM_READ || t->bt_mp->mmap) return 0;
  int rc = 0;
  char* saved = nullptr;
  bool deleted = false;
  // An entry deleted under the cursor is still on its page. It is taken out for the flush, so the
  // file does not show it, and the saved image is put back afterwards so that the cursor keeps its
  // place in memory. B_DELCRSR stays set, and __bt_close does the lasting delete.
  if (F_ISSET(t, B_DELCRSR)) {
    saved = (char*)malloc(t->bt_psize);
    if (!saved) return hs_trace_error(kClose, 10, -1);
    PAGE* h = (PAGE*)mpool_get(t->bt_mp, t->bt_bcursor.pgno, 0);
    if (!h) {
      free(saved);
      return hs_trace_error(kClose, 11, -1);
    }
    memcpy(saved, h, t->bt_psize);
    // If the entry cannot be removed, the page is returned unmarked and the flush is skipped.
    if (__bt_dleaf(t, h, t->bt_bcursor.index) != 0) {
      mpool_put(t->bt_mp, h, 0);
      rc = hs_trace_error(kClose, 12, -1);
    } else {
      mpool_put(t->bt_mp, h, MPOOL_DIRTY);
      deleted = true;
    }
  }
  if (rc == 0) {
    if (mpool_sync(t->bt_mp) == 0)
      F_CLR(t, B_MODIFIED);
    else
      rc = hs_trace_error(kClose, 13, -1);
  }
  if (saved) {
    // The image goes back even when mpool_sync failed, since the entry has already left the pooled
    // page.
    if (deleted) {
      PAGE* h = (PAGE*)mpool_get(t->bt_mp, t->bt_bcursor.pgno, 0);
      if (!h) {
        rc = hs_trace_error(kClose, 14, -1);
      } else {
        memcpy(h, saved, t->bt_psize);
        mpool_put(t->bt_mp, h, MPOOL_DIRTY);
      }
    }
    free(saved);
  }
  return rc;
}

int __bt_lock(DB* db, int32_t type) {
  DA_IDX* c = db->file_handle;
  if (!c || !c->mt.lockidx) return 0;
  BTREE* t = db->internal;
  if (type == DA_IDXUNLK) {
    // Changes are flushed while the lock is still held, so that the next holder finds them in the
    // file. The lock is given up even if the flush failed; the flush error then takes precedence
    // over the unlock result. BT_RC_SPLIT does not count as a failure.
    int frc = __bt_flush_internal(db);
    hs_int32_t crc = c->mt.lockidx(c, DA_IDXUNLK);
    if (crc == DA_RC_IDXCHANGED) crc = 0;
    if (frc != 0 && frc != BT_RC_SPLIT) return frc;
    return crc;
  }
  hs_int32_t crc = c->mt.lockidx(c, type);
  // Another user has changed the file since it was last locked, so the loaded meta page, catalog
  // and pool are stale and are read anew.
  if (crc == DA_RC_IDXCHANGED) {
    if (t->bt_open_in_progress) return 0;
    return __bt_reread(db);
  }
  return crc;
}

// Closes the file state and opens it again on the same DB and BTREE, so that pointers to the
// handle stay good.
int __bt_reread(DB* db) {
  BTREE* t = db->internal;
  if (__bt_close(db, -1, nullptr, 0) != 0) return hs_trace_error(kOpen, 30, -1);
  IX_HEADER_D h;
  if (DAPREAD(t->bt_fd, &h, (int32_t)sizeof h, 0) != (int32_t)sizeof h)
    return hs_trace_error(kOpen, 31, -1);
  BTREEINFO info;
  memset(&info, 0, sizeof info);
  // The second phase only adds bits to both flag words, so old ones must be cleared here or they
  // would outlast the file state they describe.
  t->bt_bigflags = 0;
  t->bt_flags &= B_NEEDSWAP | B_GLOBAL | B_NOEQUALS;
  int rc = __bt_open(t->bt_fd, t->bt_openmode, &info, &h, &db, 1);
  if (rc != 0) return rc;
  if (t->bt_openmode & BT_OM_READ) {
    if (__bt_load_desc(db) != 0) {
      // This failure frees the DB and BTREE as well, so the caller's pointer is dead after this
      // return code. After the earlier error returns the handle still exists.
      __bt_close(db, -1, nullptr, 1);
      return (int)0x80000515;
    }
  }
  return 0;
}

int __bt_resync(void* ixhandle, int32_t) {
  if (!ixhandle) return -1;
  // The handle passed in must begin with its DB pointer.
  DB* db = *(DB**)ixhandle;
  return __bt_reread(db);
}

// Raises bt_lastpage to the end of the tree at m_index_filemax and tells the pool. Root 10 with 5
// pages ends at 14. The value is not lowered, so calls for several catalog pages leave the highest
// end. An empty catalog or a tree of length 0 counts as success; an index out of range or an end
// past the page limit gives -1.
int __bt_lastpage(BTREE* t, BTSEGPAGE* seg) {
  if (seg->m_curindex == 0) return 0;
  if (seg->m_index_filemax >= seg->m_curindex || seg->m_curindex > seg->m_maxindex) return -1;
  BTSEGTREE* e = BT_SEGENT(seg, seg->m_index_filemax);
  if (e->m_treelen == 0) return 0;
  uint64_t last = (uint64_t)e->m_rootpageno + e->m_treelen - 1;
  if (last >= 0xFFFFFFF0u) return -1;
  if (last > t->bt_lastpage) t->bt_lastpage = (pgno_t)last;
  mpool_setsize(t->bt_mp, t->bt_lastpage);
  return 0;
}

// Loads the catalog for reading: the meta page's part first, then the overflow pages named in the
// directory, then the chain that goes on from the last of them. After an error the pages already
// read stay counted in bt_segpages, and closing the handle frees them.
int __bt_load_desc(DB* db) {
  BTREE* t = db->internal;
  if (!t->metapage || !t->bt_mp) return hs_trace_error(kOpen, 39, -1);
  uint32_t P = t->bt_psize;
  uint32_t cn = BT_CN(P);
  if (__bt_lastpage(t, BT_METASEG(t)) != 0) return hs_trace_error(kOpen, 40, -1);
  pgno_t lastcat = 0;
  BTMETA* m = BT_META(t);
  if (m->m_segp_dircount >= 0) {
    // The file's page count bounds the chain (a cycle cannot go on).
    int64_t fsize = t->bt_fd->filesize ? *t->bt_fd->filesize : 0;
    // An unmapped file of unknown size gives no useful limit, so just the range of page numbers
    // bounds the walk.
    if (t->bt_fd->mapaddr == nullptr && fsize <= 0) fsize = INT64_MAX;
    uint64_t maxpages = fsize == INT64_MAX ? 0xFFFFFFFFull : (uint64_t)fsize / P;
    // The count is the index of the last used slot, so 2 means three pages, in slots 0 to 2.
    uint32_t n = (uint32_t)m->m_segp_dircount + 1;
    t->bt_segpages = (BTSEGPAGE**)calloc(n, sizeof(BTSEGPAGE*));
    if (!t->bt_segpages) return BT_OPEN_NOMEM;
    t->bt_nsegpalloc = n;
    t->bt_nsegpages = 0;
    pgno_t link = 0;
    for (uint32_t i = 0; i < n; i++) {
      pgno_t pg = m->m_segp_directory[i];
      if (pg == 0 || pg >= maxpages) return hs_trace_error(kOpen, 41, -1);
      char* buf = i == 0 ? t->segoverflow1 : i == 1 ? t->segoverflow2 : (char*)malloc(P);
      if (!buf) return BT_OPEN_NOMEM;
      if (i >= 2) t->bt_segpages[i] = (BTSEGPAGE*)buf;
      int rc = mpool_read(t->bt_mp, buf, pg);
      if (rc != 0) {
        if (i >= 2) {
          free(buf);
          t->bt_segpages[i] = nullptr;
        }
        return rc;
      }
      BTSEGPAGE* s = (BTSEGPAGE*)buf;
      t->bt_segpages[i] = s;
      // Counted before the checks below, so that a page that fails them is still freed by
      // bt_release_all.
      t->bt_nsegpages = i + 1;
      if (s->m_maxindex != cn || s->m_curindex > cn) return hs_trace_error(kOpen, 42, -1);
      if (__bt_lastpage(t, s) != 0) return hs_trace_error(kOpen, 43, -1);
      lastcat = pg;
      link = s->m_next;
    }
    // The chain is followed just when the directory is full; the link comes from the page in its
    // last slot.
    if (n == BT_DIRSLOTS) {
      uint64_t steps = 0;
      while (link != 0) {
        if (link >= maxpages || ++steps > maxpages) return hs_trace_error(kOpen, 44, -1);
        if (t->bt_nsegpages == t->bt_nsegpalloc) {
          uint32_t na = t->bt_nsegpalloc + BT_DIRSLOTS;
          BTSEGPAGE** v = (BTSEGPAGE**)realloc(t->bt_segpages, na * sizeof(BTSEGPAGE*));
          if (!v) return BT_OPEN_NOMEM;
          memset(v + t->bt_nsegpalloc, 0, BT_DIRSLOTS * sizeof(BTSEGPAGE*));
          t->bt_segpages = v;
          t->bt_nsegpalloc = na;
        }
        char* buf = (char*)malloc(P);
        if (!buf) return BT_OPEN_NOMEM;
        int rc = mpool_read(t->bt_mp, buf, link);
        if (rc != 0) {
          free(buf);
          return rc;
        }
        BTSEGPAGE* s = (BTSEGPAGE*)buf;
        t->bt_segpages[t->bt_nsegpages++] = s;
        if (s->m_maxindex != cn || s->m_curindex > cn) return hs_trace_error(kOpen, 45, -1);
        if (__bt_lastpage(t, s) != 0) return hs_trace_error(kOpen, 46, -1);
        lastcat = link;
        link = s->m_next;
      }
    }
    // The row count is taken from the last catalog page, the one that describes the newest
    // segments.
    t->bt_lastcount = t->bt_segpages[t->bt_nsegpages - 1]->m_lastcount;
  } else {
    t->bt_lastcount = BT_METASEG(t)->m_lastcount;
  }
  // Catalog pages may lie behind the last tree page, so the pool's size must cover whichever comes
  // later.
  mpool_setsize(t->bt_mp, lastcat > t->bt_lastpage ? lastcat : t->bt_lastpage);
  return 0;
}

// Makes a private read handle for the segment that holds a row. It is a flat copy of the DB and
// BTREE with its own pool, cursor key and descent stack, while the meta page, catalog and key
// buffers stay the parent's. It must therefore be released, with __bt_term_get, before the parent
// closes. When no tree is found the result is BT_NOTREE and *newdb stays null.
int __bt_prep_get(DB* db, DB** newdb, int64_t row, int32_t* keylen, int64_t* segsize) {
  BTREE* t = db->internal;
  *newdb = nullptr;
  if (!t->metapage || !t->bt_mp) return hs_trace_error(kOpen, 49, -1);
  DB* nd = (DB*)malloc(sizeof(DB));
  BTREE* nt = (BTREE*)malloc(sizeof(BTREE));
  if (!nd || !nt) {
    free(nd);
    free(nt);
    return BT_OPEN_NOMEM;
  }
  memcpy(nd, db, sizeof(DB));
  memcpy(nt, t, sizeof(BTREE));
  nd->internal = nt;
  nt->bt_dbp = nd;
  nt->is_copy = 1;
  nt->bt_segkeep = nullptr;
  nt->bt_nsegkeep = 0;
  if (keylen) *keylen = (int32_t)t->keylen;
  if (segsize) *segsize = BT_META(t)->m_segsize;
  // The copied pointers and page positions belong to the parent's stack and pool. Left as they
  // are, releasing the copy would free the parent's stack and key buffers.
  nt->bt_stack = nullptr;
  nt->bt_sp = nt->bt_maxstack = 0;
  nt->bt_kbuf = nt->bt_dbuf = nullptr;
  nt->bt_kbufsz = nt->bt_dbufsz = 0;
  nt->bt_pinned = nullptr;
  nt->bt_fastpath_h = nullptr;
  nt->bt_bcursor_put.pgno = 0;
  nt->bt_bcursor.pgno = 0;
  nt->bt_flags &= ~(uint32_t)(B_DELCRSR | B_SEQINIT | B_MODIFIED | B_REREAD);
  nt->cursor_key = (char*)calloc(1, t->keylen);
  nt->bt_mp = mpool_open(nullptr, t->bt_fd, t->bt_psize, t->bt_ncache, t->bt_openmode & ~1u, 0,
                         t->bt_mmap);
  if (!nt->cursor_key || !nt->bt_mp) {
    if (nt->bt_mp) mpool_close(nt->bt_mp);
    free(nt->cursor_key);
    free(nt);
    free(nd);
    return BT_OPEN_NOMEM;
  }
  mpool_setsize(nt->bt_mp, t->bt_lastpage);
  // The check gets the new handle, not the parent, so that pages are tested against this handle's
  // row range.
  mpool_setcheck(nt->bt_mp, bt_checkpage, nt);
  int64_t ss = BT_META(t)->m_segsize;
  bool found = false;
  pgno_t root = 0;
  if (row >= 1 && ss > 0) {
    // Rows count from 1. With 1000 rows to a segment, row 1000 falls in segment 0 and row 1001 in
    // segment 1.
    int64_t i = (row - 1) / ss;
    BTSEGPAGE* ms = BT_METASEG(t);
    int64_t C0 = ms->m_maxindex, U = ms->m_curindex;
    if (i < C0) {
      if (i < U) {
        found = true;
        root = BT_SEGENT(ms, (uint32_t)i)->m_rootpageno;
      }
    } else if (t->bt_nsegpages > 0) {
      int64_t j = i - U;
      int64_t c = t->bt_segpages[0]->m_maxindex;
      // The quotient picks the overflow page and the remainder the entry on it: with 100 entries
      // to a page, j = 250 is entry 50 of page 2.
      if (c > 0 && j / c < (int64_t)t->bt_nsegpages) {
        BTSEGPAGE* s = t->bt_segpages[j / c];
        if (j % c < (int64_t)s->m_curindex) {
          found = true;
          root = BT_SEGENT(s, (uint32_t)(j % c))->m_rootpageno;
        }
      }
    }
  }
  // A root of 0 marks a segment without a tree, and a root past the last known page cannot be
  // read.
  if (!found || root == 0 || root > t->bt_lastpage) {
    mpool_close(nt->bt_mp);
    free(nt->cursor_key);
    free(nt);
    free(nd);
    return BT_NOTREE;
  }
  nt->bt_root = root;
  // Every row of a segment's tree lies in the segment (a global tree's one
  // tree holds the rows of every segment).
  if (!F_ISSET(t, B_GLOBAL)) {
    // With 1000 rows to a segment, row 1001 gives the range 1001 to 2000. The upper end is capped
    // at INT64_MAX, since adding a huge segment size would overflow.
    int64_t seg = (row - 1) / ss;
    nt->bt_rowlo = seg * ss + 1;
    nt->bt_rowhi = ss > INT64_MAX - nt->bt_rowlo ? INT64_MAX : nt->bt_rowlo + ss - 1;
  }
  *newdb = nd;
  return 0;
}

// Releases a handle from __bt_prep_get. Its is_copy mark makes bt_release_all stop before the
// buffers shared with the parent.
int __bt_term_get(DB* db) {
  if (!db) return 0;
  BTREE* t = db->internal;
  bt_release_all(t);
  free(t->cursor_key);
  free(t);
  free(db);
  return 0;
}

// Takes the head of the free list, or a new page at the end of the file if the list is empty or
// its head cannot be read. A reused page comes with its old contents, so the caller must set up
// the header itself. The page is held until the caller puts it back.
PAGE* __bt_new(BTREE* t, pgno_t* npg) {
  if (t->bt_free != 0) {
    PAGE* h = (PAGE*)mpool_get(t->bt_mp, t->bt_free, 0);
    if (h) {
      *npg = t->bt_free;
      t->bt_free = h->nextpg;
      return h;
    }
  }
  return (PAGE*)mpool_new(t->bt_mp, npg);
}

// Puts the page at the head of the free list, linked through nextpg; 0 ends the list, which works
// because page 0 is the meta page. Freeing 7 and then 9 gives 9 -> 7 -> 0, and __bt_new hands out
// 9 first. The page is returned to the pool here, so h must not be used afterwards.
int __bt_free(BTREE* t, PAGE* h) {
  h->prevpg = 0;
  h->nextpg = t->bt_free;
  t->bt_free = h->pgno;
  return mpool_put(t->bt_mp, h, MPOOL_DIRTY);
}

// Records one step of a descent. The stack grows by 50 entries when full; if that fails, the old
// stack is kept and nothing is pushed.
int __bt_push(BTREE* t, pgno_t pgno, indx_t index) {
  if (t->bt_sp == t->bt_maxstack) {
    uint32_t n = t->bt_maxstack + 50;
    EPGNO* s = (EPGNO*)realloc(t->bt_stack, n * sizeof(EPGNO));
    if (!s) return hs_trace_error(kStack, 1, -1);
    t->bt_stack = s;
    t->bt_maxstack = n;
  }
  t->bt_stack[t->bt_sp].pgno = pgno;
  t->bt_stack[t->bt_sp].index = index;
  t->bt_sp++;
  return 0;
}

int64_t bt_unique_count(DB* db) { return db->internal->bt_unique_count; }
int64_t bt_last_committed_obs(DB* db) { return db->internal->bt_last_committed_obs; }
uint32_t bt_page_size(DB* db) { return db->internal->bt_psize; }
// The flags as they stand in memory, run-time bits included; bt_meta stores just the B_KEPT part
// in the file.
uint32_t bt_tree_flags(DB* db) { return db->internal->bt_flags; }
pgno_t bt_root_page(DB* db) { return db->internal->bt_root; }

}  // extern "C"

