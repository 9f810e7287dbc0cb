// Private to the B-tree engine: the file layouts (meta page, catalog pages,
// page header and entries), the BTREE state behind a DB, and the page pool.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ixbt.h"
#include "ixlist.h"

// ------------------------------------------------------------ file layout
#define BT_MAGIC 0x053162
#define BT_VERSION 1
#define BT_VERMINOR 2
#define BT_METASIZE 368
#define BT_SEGOFF 296  // the meta page's own catalog page
#define BT_DIRSLOTS 50
#define BT_PAGEHDR 20
#define BT_MINPSIZE 512
#define BT_MAXPSIZE 65536
#define BT_MAXUPPER 65532

// Catalog page descriptor.
struct BTDESC {
  pgno_t m_next;
  uint32_t m_maxindex;
  uint32_t m_curindex;
  uint32_t m_index_small;
  uint32_t m_index_large;
  uint32_t m_index_filemax;
  int64_t m_lastcount;
  uint32_t m_treemax;
  uint32_t m_free_1, m_free_2, m_free_3, m_free_4;
};
static_assert(sizeof(BTDESC) == 56);
static_assert(offsetof(BTDESC, m_maxindex) == 4);
static_assert(offsetof(BTDESC, m_curindex) == 8);
static_assert(offsetof(BTDESC, m_index_small) == 12);
static_assert(offsetof(BTDESC, m_index_large) == 16);
static_assert(offsetof(BTDESC, m_index_filemax) == 20);
static_assert(offsetof(BTDESC, m_lastcount) == 24);
static_assert(offsetof(BTDESC, m_treemax) == 32);
static_assert(offsetof(BTDESC, m_free_1) == 36);

// One catalog entry: the tree of one segment.
struct BTSEGTREE {
  pgno_t m_rootpageno;
  uint32_t m_treelen;
  uint32_t m_minval;
  uint32_t m_maxval;
};
static_assert(sizeof(BTSEGTREE) == 16);

// A catalog page: the descriptor, then its entries (BT_SEGENT).
typedef BTDESC BTSEGPAGE;
static inline BTSEGTREE* BT_SEGENT(BTSEGPAGE* p, uint32_t i) {
  return (BTSEGTREE*)((char*)p + sizeof(BTDESC) + (size_t)i * sizeof(BTSEGTREE));
}

// The meta record at the start of page 0 (the first 368 bytes).
struct BTMETA {
  IX_HEADER_D header;
  uint32_t m_magic;
  uint32_t m_version;
  uint32_t m_verminor;
  uint32_t m_psize;
  pgno_t m_free;
  uint32_t m_nrecs;
  uint32_t m_flags;
  uint32_t m_pad1;
  int64_t m_segsize;
  int64_t m_unique_count;
  uint32_t m_data_len;
  uint32_t m_unused[2];
  int32_t m_segp_dircount;
  pgno_t m_segp_directory[BT_DIRSLOTS];
  uint32_t m_placeholder;
  uint32_t m_pad2;
  BTDESC m_segpage;          // the meta page's own catalog page
  BTSEGTREE m_seginfo0;      // its first entry; the others follow in the page
};
static_assert(sizeof(BTMETA) == BT_METASIZE);
static_assert(offsetof(BTMETA, m_magic) == 24);
static_assert(offsetof(BTMETA, m_version) == 28);
static_assert(offsetof(BTMETA, m_verminor) == 32);
static_assert(offsetof(BTMETA, m_psize) == 36);
static_assert(offsetof(BTMETA, m_free) == 40);
static_assert(offsetof(BTMETA, m_nrecs) == 44);
static_assert(offsetof(BTMETA, m_flags) == 48);
static_assert(offsetof(BTMETA, m_segsize) == 56);
static_assert(offsetof(BTMETA, m_unique_count) == 64);
static_assert(offsetof(BTMETA, m_data_len) == 72);
static_assert(offsetof(BTMETA, m_unused) == 76);
static_assert(offsetof(BTMETA, m_segp_dircount) == 84);
static_assert(offsetof(BTMETA, m_segp_directory) == 88);
static_assert(offsetof(BTMETA, m_placeholder) == 288);
static_assert(offsetof(BTMETA, m_segpage) == BT_SEGOFF);
static_assert(offsetof(BTMETA, m_seginfo0) == 352);

// Page header; the slots follow at offset 20.
struct PAGE {
  pgno_t pgno;
  pgno_t prevpg;
  pgno_t nextpg;
  uint32_t flags;
  indx_t lower;
  indx_t upper;
};
static_assert(sizeof(PAGE) == BT_PAGEHDR);
static_assert(offsetof(PAGE, lower) == 16);
static_assert(offsetof(PAGE, upper) == 18);

#define P_BINTERNAL 0x01
#define P_BLEAF 0x02
#define P_OVERFLOW 0x04
#define P_RINTERNAL 0x08
#define P_RLEAF 0x10
#define P_TYPE 0x1f
#define P_PRESERVE 0x20
#define P_TRNTBL 0x40

static inline indx_t* LINP(PAGE* h) { return (indx_t*)((char*)h + BT_PAGEHDR); }
static inline uint32_t NEXTINDEX(const PAGE* h) {
  return h->lower >= BT_PAGEHDR ? (uint32_t)(h->lower - BT_PAGEHDR) / 2 : 0;
}
static inline char* ENTRY(PAGE* h, uint32_t i) { return (char*)h + LINP(h)[i]; }
static inline bool ISLEAF(const PAGE* h) {
  return (h->flags & P_TYPE) == P_BLEAF || (h->flags & P_TYPE) == P_RLEAF;
}

// Internal entry.
struct BINTERNAL {
  uint32_t ksize;
  pgno_t pgno;
  uint32_t flags;
  // the separator bytes follow
};
static_assert(sizeof(BINTERNAL) == 12);
#define BI_BYTES(bi) ((char*)(bi) + sizeof(BINTERNAL))
#define P_BIGDATA 0x1
#define P_BIGKEY 0x2
static inline uint32_t BI_SIZE(uint32_t ksize) { return (12 + ksize + 3) & ~3u; }

// Overflow reference.
struct STOREKEY {
  pgno_t pgno;
  uint32_t size;
};
static_assert(sizeof(STOREKEY) == 8);

struct EPGNO {
  pgno_t pgno;
  indx_t index;
};
struct EPG {
  PAGE* page;
  indx_t index;
};

// ------------------------------------------------------------ page pool
#define MPOOL_DIRTY 0x1
#define MPOOL_PINNED 0x2
#define MPOOL_IGNOREPIN 0x4  // mpool_get: do not read, the caller overwrites
#define MPOOL_INFREE 0x8     // the buffer is on the clean list
#define MPOOL_ORDERED 0x10   // a leaf whose keys were found in order since it was read or last changed
#define MPOOL_HASHSIZE 128  // chains at least; more when the buffer limit is larger

struct BKT {
  BKT* hnext;
  BKT* hprev;
  BKT* cnext;  // towards the least recently used end
  BKT* cprev;  // towards the most recently used end
  BKT* fnext;  // the clean list (neither dirty nor pinned), same sense
  BKT* fprev;
  void* page;
  pgno_t pgno;
  uint32_t flags;
};
static_assert(sizeof(BKT) % 16 == 0);

struct BKTHDR {
  BKT* head;
  BKT* tail;
};

// The private handle one WHERE thread keeps between the terms of one
// segment of a segmented tree (ixbtseg).
struct BTSEGKEEP {
  DB* priv;         // null: none kept
  int64_t segment;  // the term's segment (its first row)
  uint32_t poolno;  // the shared handle's pool count when it was made
  int32_t keylen;
  int64_t segsize;
  int32_t busy;     // a term is using the slot (taken atomically)
};

struct MPOOL {
  BKTHDR free;       // buffers neither dirty nor pinned, least recently used at the tail
  BKTHDR lru;        // head: most recently used
  BKT** hashtable;   // hashsize chain heads
  uint32_t hashsize; // a power of two, at least 128 and at least the buffer limit
  pgno_t curcache;   // buffers allocated
  pgno_t maxcache;   // buffer limit
  pgno_t npages;     // the next new page number
  pgno_t max_written;
  uint32_t pagesize;
  DA_IDX* fd;
  uint32_t writemode;  // 0 reading, 2 appending or updating, 4 creating
  uint32_t sorted_append;
  const char* mmap;    // read-only mapping, or null
  // Checks a page brought in from the file: -1 damaged, 0 sound, 1 sound
  // and a leaf whose keys are in order (the buffer gets the leaf-order
  // mark); null: no check.
  int (*check)(void* arg, const void* page, pgno_t pgno);
  void* checkarg;
  // Test hook: every offset written, when set.
  void (*onwrite)(int64_t offset, void* arg);
  void* onwritearg;
  // The buffer records, in blocks apart from the page buffers (so that
  // the lists and chains are walked in a small piece of memory): the
  // newest block first.
  struct BKTSLAB* slabs;
  size_t pagebytes;  // bytes of page buffers made so far
  // Dirty pages of consecutive numbers gathered for one write of the file
  // (made on the first such run; null until then, or when it could not be
  // had: the pages then go one by one).
  char* runbuf;
  uint32_t runpages;  // pages the run buffer holds
  // A reading pool: the page last read from the file (or read ahead), and
  // the buffer of a read of several pages (made on the first such read).
  pgno_t lastread;
  uint32_t seqreads;  // reads in page order that led up to it
  char* aheadbuf;
};

extern "C" {
MPOOL* mpool_open(void* ignored, DA_IDX* fd, uint32_t pagesize, pgno_t maxcache,
                  uint32_t writemode, uint32_t sorted, const void* mapping);
void* mpool_get(MPOOL* mp, pgno_t pgno, uint32_t flags);
void* mpool_new(MPOOL* mp, pgno_t* pgnoaddr);
int mpool_put(MPOOL* mp, void* page, uint32_t flags);
int mpool_pin_page(MPOOL* mp, void* page);
int mpool_dirty_page(MPOOL* mp, void* page);
// The leaf-order mark of a buffer: set once a leaf's keys were checked in
// order (by the page check when the page is read from the file, or by a
// positioning on it); the page's next change (a dirty mark) or a new
// reading of it takes it away.  Pages of a read-only mapping carry none
// (always 0).
int mpool_ordered(MPOOL* mp, const void* page);
void mpool_setordered(MPOOL* mp, void* page);
int mpool_releasepage(MPOOL* mp, void* page);
int mpool_unpin(MPOOL* mp);
int mpool_sync(MPOOL* mp);
int mpool_close(MPOOL* mp);
int mpool_read(MPOOL* mp, void* buf, pgno_t pgno);
int64_t mpool_writenext(MPOOL* mp, void* buf);
int mpool_writeagain(MPOOL* mp, void* buf, pgno_t pgno);
void mpool_setsize(MPOOL* mp, pgno_t last);
pgno_t mpool_lastpage(MPOOL* mp);
pgno_t mpool_filesize(MPOOL* mp);
void mpool_trim_back(MPOOL* mp, pgno_t count);
void mpool_growcache(MPOOL* mp, pgno_t maxcache);
void* mpool_look(MPOOL* mp, pgno_t pgno);
void mpool_setcheck(MPOOL* mp, int (*check)(void*, const void*, pgno_t), void* arg);
}

// Error number of the engine (the system error number of the thread).
#define BT_EINVAL 22
#define BT_ESHORT 666

// ------------------------------------------------------------ tree state
struct BT_UPDATE {
  int32_t prevsegno;
  int32_t minseg;
  int32_t maxseg;
  BTSEGPAGE* segp;
  pgno_t meta_pgno;
  uint32_t curindex;
};

struct BTREE {
  unsigned char bt_minval[4];
  unsigned char bt_maxval[4];
  MPOOL* bt_mp;
  DB* bt_dbp;
  EPG bt_cur;
  PAGE* bt_pinned;
  char* cursor_key;
  int64_t cursor_value;
  EPGNO bt_bcursor;
  EPGNO bt_bcursor_put;
  EPGNO* bt_stack;
  uint32_t bt_sp;
  uint32_t bt_maxstack;
  char* bt_kbuf;
  size_t bt_kbufsz;
  char* bt_dbuf;
  size_t bt_dbufsz;
  DA_IDX* bt_fd;
  SKB_KEY* skbp;
  pgno_t bt_free;
  uint32_t bt_nrecs;
  uint32_t bt_minkeypage;
  uint32_t bt_bflags;
  uint32_t bt_cachesize;
  uint32_t bt_psize;
  uint32_t bt_openmode;
  int32_t bt_open_in_progress;
  pgno_t bt_root;
  pgno_t bt_oldroot;
  pgno_t bt_oldlen;
  int64_t bt_segsize;
  uint32_t bt_segcount;
  int64_t bt_lastcount;
  int32_t bt_nroot;
  int32_t bt_last_is_meta;
  pgno_t bt_last_meta_pgno;  // the catalog page remembered with bt_last_is_meta
  int32_t bt_inner_update;
  int32_t bt_gone_out;
  int32_t bt_appflag;
  int64_t bt_last_committed_obs;
  int64_t bt_unique_count;
  uint32_t bt_bigflags;
  const char* bt_mmap;
  uint32_t bt_data_len;
  PAGE* bt_fastpath_h;
  uint32_t bt_poolno;  // page pools released so far: a position found before is void
  char* bt_extended_key;
  char* bt_filemax;
  char* bt_filemin;
  char* bt_metamax;
  char* bt_metamin;
  char* bt_segmax;
  char* bt_segmin;
  pgno_t bt_lastpage;
  pgno_t bt_ncache;
  pgno_t bt_grow_ncache;
  indx_t bt_ovflsize;
  int32_t bt_lorder;
  int32_t bt_order;
  EPGNO bt_last;
  // Root of the tree bt_last lies in: the position is used only while the
  // same tree is at the same place (a tree moved out to the end of the file
  // and back, or another segment's tree, has other page numbers).
  pgno_t bt_last_root;
  void* bt_cmp;
  void* bt_pfx;
  BT_UPDATE upd;
  char* metapage;
  BTSEGPAGE* segpage;
  BTSEGPAGE* oldsegp;
  char* segoverflow1;
  char* segoverflow2;
  uint32_t bt_flags;
  BTSEGPAGE** bt_segpages;
  uint32_t bt_nsegpalloc;
  uint32_t bt_nsegpages;
  // Derived lengths: L key, K stored key, D data, E leaf entry.
  uint32_t keylen;
  uint32_t skeylen;
  uint32_t entsize;
  int32_t is_copy;  // a private handle of __bt_prep_get
  // The cursor's entry was removed at once (delete at the cursor): its
  // index names the entry that followed, which the next step returns.
  int32_t crsr_after;
  // A rollback left rows above its point in recorded trees: the component
  // was marked dirty.
  int32_t bt_untrusted;
  // A private handle of one segment's tree: the rows its leaves may hold
  // (0 and 0 when not known).
  int64_t bt_rowlo;
  int64_t bt_rowhi;
  // Where the sequential cursor was last left: the tree's root and the
  // page pool of that moment (bt_poolno), beside bt_bcursor.
  pgno_t bt_seqroot;
  uint32_t bt_seqpool;
  // A read handle of a segmented tree: per WHERE thread number (below
  // bt_nsegkeep), the private handle kept between segment terms of one
  // segment (ixbtseg); null on copies and on other handles.
  struct BTSEGKEEP* bt_segkeep;
  uint32_t bt_nsegkeep;
  // The next sorted append's key already compared with the held entry at
  // bt_put_known_at: 0 not compared, 1 equal, 2 after it.  Good for that
  // one put only.
  int32_t bt_put_known;
  EPGNO bt_put_known_at;
};

static inline BTMETA* BT_META(BTREE* t) { return (BTMETA*)t->metapage; }
static inline BTSEGPAGE* BT_METASEG(BTREE* t) { return (BTSEGPAGE*)(t->metapage + BT_SEGOFF); }
static inline uint32_t BT_C0(uint32_t psize) { return (psize - 352) / 16; }
static inline uint32_t BT_CN(uint32_t psize) { return (psize - 56) / 16; }

#define F_SET(t, f) ((t)->bt_flags |= (f))
#define F_CLR(t, f) ((t)->bt_flags &= ~(uint32_t)(f))
#define F_ISSET(t, f) (((t)->bt_flags & (f)) != 0)

// Engine-internal routines.
extern "C" {
int bt_meta(BTREE* t);
int nroot(BTREE* t);
int __bt_lastpage(BTREE* t, BTSEGPAGE* seg);
PAGE* __bt_new(BTREE* t, pgno_t* npg);
int __bt_free(BTREE* t, PAGE* h);
int __bt_push(BTREE* t, pgno_t pgno, indx_t index);
// The way down from the root to a leaf: by key (the leaf's search index
// and whether it holds the key in *idx and *found), or with a null key
// along the first entries (last 0) or the last ones.  Every page is checked
// on the way: a tree page, met once, its keys within its parent's
// separators.  The leaf pinned; null on failure (errno BT_EINVAL for
// damage).  The way is left on the stack.
PAGE* __bt_descend(BTREE* t, const DBT* key, int last, uint32_t* idx, int* found);
EPG* __bt_search(BTREE* t, const DBT* key, int* exactp);
EPG* __bt_first(BTREE* t, const DBT* key, int* exactp);
// __bt_first without the descent, on leaf pg alone, for a key after the
// leaf's first key and not after its last: there the answer lies in the
// leaf (the keys before it are not after its first).  Only on a tree read
// and not changed, with the leaf's buffer in the pool and its order found
// since it was read; null, with nothing pinned, when that does not hold.
// Entry `near` of the leaf is tried first (the cursor's: ascending keys go
// on there), then the leaf is searched.  A key after the leaf's last key
// is looked for in the leaf that follows it, on the same terms, when that
// leaf is in the pool, linked back and in key order after it.
EPG* __bt_first_in(BTREE* t, const DBT* key, pgno_t pg, uint32_t near, int* exactp);
int __bt_cmp(BTREE* t, const DBT* k1, EPG* e);
int __bt_ret(BTREE* t, EPG* e, DBT* key, DBT* data);
int __bt_split(BTREE* t, PAGE* h, const DBT* key, const DBT* data, uint32_t flags,
               size_t ilen, uint32_t skip);
int __bt_dleaf(BTREE* t, PAGE* h, uint32_t index);
int __bt_crsrdel(BTREE* t, EPGNO* e);
int __ovfl_put(BTREE* t, const DBT* dbt, pgno_t* pg);
int __ovfl_get(BTREE* t, const void* p, size_t* ssz, char** buf, size_t* bufsz);
int __ovfl_delete(BTREE* t, const void* p);
int __bt_go_out(BTREE* t, pgno_t root, pgno_t len);
int __bt_come_back(BTREE* t, pgno_t newroot, pgno_t oldroot, pgno_t len);
int __bt_minmax(BTREE* t, int flags);
void __bt_meta_swap(BTREE* t);
}

// ------------------------------------------------------------ hybrid value insert
// The position a lookup of the hybrid value tree found: the held leaf and
// the index within it, exact 1 when the key is there, 0 when the index is
// where it would go.
struct hyputinfo {
  EPG e;
  int32_t exact;
  uint32_t pool;  // bt_poolno when the position was found
};

// bt_leaf_insert opens slot idx of leaf h and writes data then key there
// (the entry's tail zeroed); bt_cursor_insert then shifts the tree's cursor
// when the entry landed at or before it on its page.
void bt_leaf_insert(BTREE* t, PAGE* h, uint32_t idx, const DBT* key, const DBT* data);
void bt_cursor_insert(BTREE* t, pgno_t pgno, uint32_t idx);

extern "C" {
// The sorted append of a created tree past the last entry of its held
// leaf without the general put (btput.cpp): 1 when the key of `row` went
// in, 0 when the case is the put's.
int __bt_append_held(DB* db, const void* key, hs_obsno_t row);
}

extern "C" {
// Lookup and insert of a tree with flag 0x400 that holds each key once,
// keeping the leaf met last pinned as the fast-path page (bt_fastpath_h,
// bt_bcursor_put).  __bt_hyget: 0 and the data when present, 1 when absent,
// -1 on failure; the position is filled either way.  __bt_hyput: 0, or -1.
int __bt_hyget(DB* db, const DBT* key, DBT* data, hyputinfo* pos);
int __bt_hyput(DB* db, const DBT* key, const DBT* data, hyputinfo* pos);
// 1 with the position when the held leaf answers for the key, else 0.
int bt_is_hyfast(BTREE* t, const DBT* key, hyputinfo* pos);
// Releases the held fast-path leaf (dirty), if any.
void bt_drop_hyfast(BTREE* t);
}

// Keys of the key builder.  Keys compare as unsigned bytes unless the
// builder brings a comparison of its own: then 8-byte words (a numeric
// key in its byte-sortable form, a row-number suffix) compare as
// big-endian integers, in the order the bytes give, without a call.
static inline uint64_t BT_BE64(const void* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
static inline int BT_RAWCMP(const void* a, const void* b, size_t n) {
  const unsigned char* x = (const unsigned char*)a;
  const unsigned char* y = (const unsigned char*)b;
  for (; n >= 8; n -= 8, x += 8, y += 8) {
    uint64_t u = BT_BE64(x), v = BT_BE64(y);
    if (u != v) return u < v ? -1 : 1;
  }
  return n ? memcmp(x, y, n) : 0;
}
static inline int BT_KCMP(BTREE* t, const void* a, const void* b, size_t n) {
  skb_cmp_t cmp = t->skbp->mt.cmp;
  if (cmp == memcmp && n <= 32) return BT_RAWCMP(a, b, n);
  return cmp(a, b, n);
}
static inline void BT_FILLLOW(BTREE* t, void* k) {
  t->skbp->mt.fillkey(t->skbp, 1, k, (int)t->keylen);
}
static inline void BT_FILLHIGH(BTREE* t, void* k) {
  t->skbp->mt.fillkey(t->skbp, 2, k, (int)t->keylen);
}

#define BT_TRACE(mod, pt) hs_trace_error(mod, pt, -1)
