// The page pool of a B-tree file: a cache of page buffers over one index
// component with 128 hash chains, an LRU list, pinning and dirty marks, and
// a write-back that lets the file grow only without holes: a page above
// max_written + 1 stays in memory until every page below it is written.
//
// The buffer records lie together in blocks of their own, and each page
// buffer starts with a pointer to its record: finding a page and moving it
// on the LRU list touch only the records, not the memory of the pages.
// A dirty page evicted takes other dirty pages of the least recently used
// end with it, written in page order, so that the next evictions find
// clean buffers.  Dirty pages of consecutive numbers (a sync, such a
// write-back, the finished leaves of a sorted append) go to the file in one
// write of up to 256 KiB, copied together into a run buffer.
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "btint.h"

// A block of buffer records (16 KiB, each record on a cache line of its
// own).
struct BKTSLAB {
  BKTSLAB* next;
  uint32_t used;
  uint32_t cap;  // records (and page buffers) of the block
  char* pages;   // the page buffers of the records, in one piece
  alignas(64) BKT b[255];
};
static_assert(sizeof(BKT) == 64 && sizeof(BKTSLAB) == 16384);

namespace {

const char kMod[] = "btmpool";
const pgno_t BT_NOPAGE = (pgno_t)-1;
constexpr uint32_t kSlabBkts = 255;
// Buffers of a pool's first block.
constexpr uint32_t kFirstBkts = 8;
// Bytes before a page buffer: the pointer to its record (the page stays
// 64-byte aligned).
constexpr size_t kPageLead = 64;
// Dirty pages written with an evicted one: at most this many, from at
// most four times as many buffers of the least recently used end.
constexpr int kWriteBack = 32;
// Bytes of one write of a run of consecutive pages.
constexpr uint32_t kRunBytes = 256 * 1024;

// Page buffer blocks of closed pools, kept for the pools opened next (at
// most kKeptBytes in all): a statement opens its indexes' pools anew, and
// memory fresh from the system costs a page fault and the clearing of each
// page at its first touch, about as much again as reading the page into it.
// A block is taken again only by a pool asking for one of its very size
// (the same page size and cache limit make the same blocks).  kept_lock
// guards the list; the blocks' bytes are not read before they are written.
constexpr size_t kKeptBytes = (size_t)64 << 20;
constexpr int kKeptBlocks = 64;
struct KeptBlock {
  void* mem;
  size_t bytes;
};
std::mutex kept_lock;
KeptBlock kept[kKeptBlocks];
int nkept = 0;
size_t keptbytes = 0;

// (The lock is taken and released by hand: nothing between can abandon
// the request, and the frames hold no object with a destructor.)
void* TakeKept(size_t bytes) {
  void* mem = nullptr;
  kept_lock.lock();
  for (int i = nkept - 1; i >= 0; i--) {
    if (kept[i].bytes != bytes) continue;
    mem = kept[i].mem;
    kept[i] = kept[--nkept];
    kept[nkept] = KeptBlock{};
    keptbytes -= bytes;
    break;
  }
  kept_lock.unlock();
  if (mem) ASAN_UNPOISON_MEMORY_REGION(mem, bytes);
  return mem;
}

// Keeps a block of a closed pool, or frees it when the list is full.
void GiveKept(void* mem, size_t bytes) {
  // A page of a closed pool used after its close is still reported.
  ASAN_POISON_MEMORY_REGION(mem, bytes);
  kept_lock.lock();
  const bool keep = nkept < kKeptBlocks && keptbytes + bytes <= kKeptBytes;
  if (keep) {
    kept[nkept++] = KeptBlock{mem, bytes};
    keptbytes += bytes;
  }
  kept_lock.unlock();
  if (keep) return;
  ASAN_UNPOISON_MEMORY_REGION(mem, bytes);
  free(mem);
}

inline BKT* BktOf(void* page) {
  BKT* b;
  memcpy(&b, (char*)page - kPageLead, sizeof b);
  return b;
}

// A new buffer record and its page buffer, or null.  The page buffers of
// a block are made together: the first block holds a few, each later one
// as many as the pool already has (at most a block's records, and no more
// than the cache may still take).  A pool opened for a short read -- a
// private handle answering one index term, made and closed once per value
// of a long IN list -- thus makes a few buffers from the heap, not a block
// of 2 MiB mapped, touched and unmapped each time.  A piece of 2 MiB or
// more after the first asks for huge pages, which spare the page walks of
// a large cache read in random order.  The first block never does: the
// first touch of a huge page clears 2 MiB (and may wait for the kernel to
// gather them: milliseconds on some machines), which a tree read for a
// few pages would pay in full.
BKT* NewBkt(MPOOL* mp) {
  BKTSLAB* s = mp->slabs;
  const size_t stride = kPageLead + mp->pagesize;
  if (!s || s->used == s->cap) {
    uint32_t cap = mp->curcache < kFirstBkts ? kFirstBkts
                   : mp->curcache < kSlabBkts ? (uint32_t)mp->curcache
                                              : kSlabBkts;
    if (mp->maxcache > mp->curcache && mp->maxcache - mp->curcache < cap)
      cap = mp->maxcache - mp->curcache;
    size_t bytes = stride * cap;
    const size_t huge = (size_t)2 << 20;
    void* pages = TakeKept(bytes);
    if (!pages) {
      if (posix_memalign(&pages, bytes >= huge ? huge : 64, bytes) != 0) return nullptr;
      if (bytes >= huge && s) (void)madvise(pages, bytes & ~(huge - 1), MADV_HUGEPAGE);
    }
    void* mem = nullptr;
    if (posix_memalign(&mem, 64, sizeof(BKTSLAB)) != 0) {
      GiveKept(pages, bytes);
      return nullptr;
    }
    s = (BKTSLAB*)mem;
    s->used = 0;
    s->cap = cap;
    s->pages = (char*)pages;
    s->next = mp->slabs;
    mp->slabs = s;
    mp->pagebytes += bytes;
  }
  char* mem = s->pages + stride * s->used;
  BKT* b = &s->b[s->used++];
  memset(b, 0, sizeof(BKT));
  b->page = mem + kPageLead;
  memcpy(mem, &b, sizeof b);
  return b;
}
// The chain of a page, in unsigned arithmetic: page 0 goes to the last chain.
inline uint32_t Chain(const MPOOL* mp, pgno_t pgno) {
  return (uint32_t)(pgno - 1u) & (mp->hashsize - 1);
}

// Chains for a buffer limit: 128, or the limit's next power of two, so
// that a chain stays short however large the cache.
uint32_t HashSizeFor(pgno_t maxcache) {
  uint32_t n = MPOOL_HASHSIZE;
  while (n < maxcache && n < (1u << 24)) n <<= 1;
  return n;
}

void HashInsert(MPOOL* mp, BKT* b) {
  BKT** head = &mp->hashtable[Chain(mp, b->pgno)];
  b->hprev = nullptr;
  b->hnext = *head;
  if (*head) (*head)->hprev = b;
  *head = b;
}
void HashRemove(MPOOL* mp, BKT* b) {
  if (b->hprev)
    b->hprev->hnext = b->hnext;
  else
    mp->hashtable[Chain(mp, b->pgno)] = b->hnext;
  if (b->hnext) b->hnext->hprev = b->hprev;
  b->hnext = b->hprev = nullptr;
}
void LruInsertHead(MPOOL* mp, BKT* b) {
  b->cprev = nullptr;
  b->cnext = mp->lru.head;
  if (mp->lru.head) mp->lru.head->cprev = b;
  mp->lru.head = b;
  if (!mp->lru.tail) mp->lru.tail = b;
}
void LruRemove(MPOOL* mp, BKT* b) {
  if (b->cprev)
    b->cprev->cnext = b->cnext;
  else
    mp->lru.head = b->cnext;
  if (b->cnext)
    b->cnext->cprev = b->cprev;
  else
    mp->lru.tail = b->cprev;
  b->cnext = b->cprev = nullptr;
}
// The clean list: the buffers that are neither dirty nor pinned, so that a
// clean buffer is found without walking the LRU list.  A buffer that turns
// clean on use goes to its head, one cleaned by a write or dropped to its
// tail (it is reused first).
void FreeRemove(MPOOL* mp, BKT* b) {
  if (!(b->flags & MPOOL_INFREE)) return;
  if (b->fprev)
    b->fprev->fnext = b->fnext;
  else
    mp->free.head = b->fnext;
  if (b->fnext)
    b->fnext->fprev = b->fprev;
  else
    mp->free.tail = b->fprev;
  b->fnext = b->fprev = nullptr;
  b->flags &= ~(uint32_t)MPOOL_INFREE;
}
void FreeInsert(MPOOL* mp, BKT* b, bool athead) {
  if (athead) {
    b->fprev = nullptr;
    b->fnext = mp->free.head;
    if (mp->free.head) mp->free.head->fprev = b;
    mp->free.head = b;
    if (!mp->free.tail) mp->free.tail = b;
  } else {
    b->fnext = nullptr;
    b->fprev = mp->free.tail;
    if (mp->free.tail) mp->free.tail->fnext = b;
    mp->free.tail = b;
    if (!mp->free.head) mp->free.head = b;
  }
  b->flags |= MPOOL_INFREE;
}
// Sets a listed buffer's dirty and pinned marks and keeps the clean list;
// a dirty mark takes the leaf-order mark away.
void SetFlags(MPOOL* mp, BKT* b, uint32_t marks, bool athead) {
  uint32_t keep = b->flags & (MPOOL_INFREE | ((marks & MPOOL_DIRTY) ? 0u : (uint32_t)MPOOL_ORDERED));
  b->flags = keep | (marks & (MPOOL_DIRTY | MPOOL_PINNED));
  const bool clean = (marks & (MPOOL_DIRTY | MPOOL_PINNED)) == 0;
  const bool listed = (keep & MPOOL_INFREE) != 0;
  if (clean && !listed) FreeInsert(mp, b, athead);
  else if (!clean && listed) FreeRemove(mp, b);
}
inline uint32_t Marks(const BKT* b) { return b->flags & (MPOOL_DIRTY | MPOOL_PINNED); }

BKT* Lookup(MPOOL* mp, pgno_t pgno) {
  for (BKT* b = mp->hashtable[Chain(mp, pgno)]; b; b = b->hnext)
    if (b->pgno == pgno) return b;
  return nullptr;
}

// A buffer that holds no page: clean, unpinned, at the least recently
// used end so that it is reused first.
void Unnumber(MPOOL* mp, BKT* b) {
  b->flags = 0;
  b->pgno = BT_NOPAGE;
  HashInsert(mp, b);
  b->cnext = nullptr;
  b->cprev = mp->lru.tail;
  if (mp->lru.tail)
    mp->lru.tail->cnext = b;
  else
    mp->lru.head = b;
  mp->lru.tail = b;
  FreeInsert(mp, b, false);
}

int WriteBuf(MPOOL* mp, const void* page, pgno_t pgno) {
  if (mp->mmap) return -1;
  int64_t off = (int64_t)pgno * mp->pagesize;
  if (mp->onwrite) mp->onwrite(off, mp->onwritearg);
  int32_t n = DAPWRITE(mp->fd, page, (int32_t)mp->pagesize, off);
  if (n != (int32_t)mp->pagesize) return hs_trace_error(kMod, 1, -1);
  if (pgno > mp->max_written) mp->max_written = pgno;
  return 0;
}

int mpool_write(MPOOL* mp, BKT* b) {
  if (WriteBuf(mp, b->page, b->pgno) != 0) return -1;
  SetFlags(mp, b, Marks(b) & ~(uint32_t)MPOOL_DIRTY, false);
  return 0;
}

bool IsLeaf(const BKT* b);

// Pages of one run write: as many as fit in 256 KiB (at least one).
uint32_t RunPages(const MPOOL* mp) {
  uint32_t n = kRunBytes / (mp->pagesize ? mp->pagesize : 1);
  return n < 1 ? 1 : n;
}

// Writes the dirty buffers v[0 .. n - 1], whose pages follow one another
// (v[i]->pgno == v[0]->pgno + i), with one write of the file: the file gets
// the bytes that writing them one by one in page order gives it, for a
// fraction of the system calls.  Without a run buffer they go one by one.
// On a failure the run's pages stay dirty.
int WriteRun(MPOOL* mp, BKT* const* v, int n) {
  if (n > 1 && !mp->runbuf && !mp->mmap) {
    mp->runpages = RunPages(mp);
    if (mp->runpages > 1) mp->runbuf = (char*)malloc((size_t)mp->runpages * mp->pagesize);
  }
  if (n == 1 || !mp->runbuf) {
    for (int i = 0; i < n; i++)
      if (mpool_write(mp, v[i]) != 0) return -1;
    return 0;
  }
  for (int at = 0; at < n;) {
    int k = std::min<int>(n - at, (int)mp->runpages);
    const int64_t off = (int64_t)v[at]->pgno * mp->pagesize;
    for (int i = 0; i < k; i++) {
      if (mp->onwrite) mp->onwrite(off + (int64_t)i * mp->pagesize, mp->onwritearg);
      memcpy(mp->runbuf + (size_t)i * mp->pagesize, v[at + i]->page, mp->pagesize);
    }
    const int32_t bytes = (int32_t)((size_t)k * mp->pagesize);
    if (DAPWRITE(mp->fd, mp->runbuf, bytes, off) != bytes) return hs_trace_error(kMod, 4, -1);
    const pgno_t last = v[at + k - 1]->pgno;
    if (last > mp->max_written) mp->max_written = last;
    for (int i = 0; i < k; i++) SetFlags(mp, v[at + i], Marks(v[at + i]) & ~(uint32_t)MPOOL_DIRTY, false);
    at += k;
  }
  return 0;
}

// Writes the dirty buffers of v[0 .. n - 1], in ascending page order, a run
// of consecutive pages at a time.  With `nohole` a page that would leave a
// hole (numbered beyond max_written + 1 when its turn comes) stays dirty.
int WriteSorted(MPOOL* mp, BKT* const* v, int n, bool nohole) {
  for (int i = 0; i < n;) {
    if (nohole && (uint64_t)v[i]->pgno > (uint64_t)mp->max_written + 1) {
      i++;
      continue;
    }
    int j = i + 1;
    while (j < n && v[j]->pgno == v[j - 1]->pgno + 1) j++;
    if (WriteRun(mp, v + i, j - i) != 0) return -1;
    i = j;
  }
  return 0;
}

// With the dirty leaf b about to be written in a sorted append, the finished
// leaves that follow it in the file (in the pool, dirty, not in use) go in
// the same write: buffers the append takes next are then found clean.
int WriteLeafRun(MPOOL* mp, BKT* b) {
  BKT* v[kWriteBack];
  int n = 0;
  v[n++] = b;
  const int most = (int)std::min<uint32_t>(kWriteBack, RunPages(mp));
  while (n < most) {
    BKT* x = Lookup(mp, b->pgno + (pgno_t)n);
    if (!x || (x->flags & (MPOOL_DIRTY | MPOOL_PINNED)) != MPOOL_DIRTY || !IsLeaf(x)) break;
    v[n++] = x;
  }
  return WriteRun(mp, v, n);
}

// Writes the dirty page of `victim`, which may be written now, with the
// other dirty unpinned pages near the least recently used end, in page
// order; a page that would leave a hole stays dirty.
int WriteBack(MPOOL* mp, BKT* victim) {
  BKT* v[kWriteBack];
  int n = 0;
  v[n++] = victim;
  int most = (int)std::min<pgno_t>(kWriteBack, std::max<pgno_t>(1, mp->maxcache / 4));
  int looked = 0;
  for (BKT* b = mp->lru.tail; b && n < most && looked < 4 * kWriteBack; b = b->cprev, looked++)
    if (b != victim && (b->flags & (MPOOL_DIRTY | MPOOL_PINNED)) == MPOOL_DIRTY) v[n++] = b;
  std::sort(v, v + n, [](const BKT* a, const BKT* b) { return a->pgno < b->pgno; });
  return WriteSorted(mp, v, n, true);
}

// Takes a listed buffer out of every list for reuse.
BKT* Take(MPOOL* mp, BKT* b) {
  FreeRemove(mp, b);
  HashRemove(mp, b);
  LruRemove(mp, b);
  b->flags = 0;
  return b;
}

// A finished leaf, or the translation-table page, which never changes
// after it is made.
bool IsLeaf(const BKT* b) {
  uint32_t f = ((const PAGE*)b->page)->flags;
  return (f & P_TYPE) == P_BLEAF || ((f & P_TYPE) == 0 && (f & P_TRNTBL));
}

// Finds a buffer for a page: a clean one (or, in a sorted append, a finished
// leaf that may be written now), a new one while below the limit, else the
// least recently used one that can be written without a hole.
BKT* mpool_bkt(MPOOL* mp) {
  if (mp->writemode != 0) {
    if (mp->free.tail) return Take(mp, mp->free.tail);
    if (mp->sorted_append) {
      // A short look, as below: the oldest unwritten page is often an inner
      // page, and then no leaf behind it may be written yet; walking the
      // whole list for every new page made large sorted appends quadratic.
      int looked = 0;
      for (BKT* b = mp->lru.tail; b && looked < 16; b = b->cprev, looked++) {
        if ((b->flags & MPOOL_PINNED) || (uint64_t)b->pgno > (uint64_t)mp->max_written + 1 ||
            !IsLeaf(b))
          continue;
        if ((b->flags & MPOOL_DIRTY) && WriteLeafRun(mp, b) != 0) return nullptr;
        return Take(mp, b);
      }
    }
  }
  if (mp->curcache < mp->maxcache) {
    BKT* b = NewBkt(mp);
    if (!b) return nullptr;
    mp->curcache++;
    return b;
  }
  // A short look at the least recently used end.
  int looked = 0;
  for (BKT* b = mp->lru.tail; b && looked < 16; b = b->cprev, looked++) {
    if ((b->flags & MPOOL_PINNED) ||
        !(b->pgno == BT_NOPAGE || (uint64_t)b->pgno <= (uint64_t)mp->max_written + 1))
      continue;
    if ((b->flags & MPOOL_DIRTY) && WriteBack(mp, b) != 0) return nullptr;
    return Take(mp, b);
  }
  // The pages that follow the written end of the file are all in memory
  // (none of them can leave before it is written): write a run of them in
  // order, which keeps the file without holes and frees their buffers.
  {
    BKT* v[64];
    int n = 0;
    while (n < 64) {
      BKT* w = Lookup(mp, mp->max_written + 1 + (pgno_t)n);
      if (!w || !(w->flags & MPOOL_DIRTY)) break;
      v[n++] = w;
    }
    if (n > 0 && WriteRun(mp, v, n) != 0) return nullptr;
  }
  if (mp->free.tail) return Take(mp, mp->free.tail);
  for (;;) {
    bool wrote = false;
    for (BKT* b = mp->lru.tail; b; b = b->cprev) {
      bool inorder =
          b->pgno == BT_NOPAGE || (uint64_t)b->pgno <= (uint64_t)mp->max_written + 1;
      if (!(b->flags & MPOOL_PINNED)) {
        if (!inorder) continue;
        if ((b->flags & MPOOL_DIRTY) && mpool_write(mp, b) != 0) return nullptr;
        return Take(mp, b);
      }
      if ((b->flags & MPOOL_DIRTY) && (uint64_t)b->pgno == (uint64_t)mp->max_written + 1) {
        if (mpool_write(mp, b) != 0) return nullptr;
        wrote = true;
      }
    }
    if (!wrote) return nullptr;
  }
}

// Pages read with a page of a reading pool: as many as fit in 64 KiB.
constexpr uint32_t kAheadBytes = 64 * 1024;

// Reads of the file in page order before the pool reads ahead.
constexpr uint32_t kAheadAfter = 3;

// The pages to read after page pgno with it: some when the pool only reads,
// the pages read from the file last were the ones before pgno (a walk along
// the leaves, or probes in key order), and the buffer for them can be had;
// else 0.  A pool that reads a few pages (a private handle answering one
// term) reads no more than those.
int32_t AheadPages(MPOOL* mp, pgno_t pgno) {
  mp->seqreads = pgno != 0 && pgno == mp->lastread + 1 ? mp->seqreads + 1 : 0;
  if (mp->writemode != 0 || mp->seqreads < kAheadAfter) return 0;
  const uint32_t most = kAheadBytes / (mp->pagesize ? mp->pagesize : 1);
  if (most < 2) return 0;
  // At most a quarter of the pool: pages read ahead must not push out the
  // ones read with them before they are asked for.
  uint64_t left = std::min<uint64_t>((uint64_t)mp->npages - pgno - 1, mp->maxcache / 4);
  int32_t k = (int32_t)std::min<uint64_t>(most - 1, left);
  if (k <= 0) return 0;
  if (!mp->aheadbuf) {
    mp->aheadbuf = (char*)malloc((size_t)most * mp->pagesize);
    if (!mp->aheadbuf) return 0;
  }
  return k;
}

// A buffer for a page read ahead: a new one while the pool may grow, else
// a clean unpinned one of the least recently used end; null when there is
// none (nothing is written for a page read ahead).
BKT* SpareBkt(MPOOL* mp) {
  if (mp->curcache < mp->maxcache) {
    BKT* b = NewBkt(mp);
    if (b) mp->curcache++;
    return b;
  }
  int looked = 0;
  for (BKT* b = mp->lru.tail; b && looked < 4; b = b->cprev, looked++)
    if (!(b->flags & (MPOOL_PINNED | MPOOL_DIRTY))) return Take(mp, b);
  return nullptr;
}

// Puts the k pages that follow page pgno, read with it into `from` (page
// pgno first), into the pool: clean, unpinned, checked like a page read on
// its own.  A page already in the pool keeps its buffer; a page the check
// finds damaged is left out (it is read again, and refused, when it is
// asked for).
void PoolAhead(MPOOL* mp, pgno_t pgno, const char* from, int32_t k) {
  for (int32_t i = 1; i <= k; i++) {
    const pgno_t pg = pgno + (pgno_t)i;
    const char* page = from + (size_t)i * mp->pagesize;
    mp->lastread = pg;
    if (Lookup(mp, pg)) continue;
    const int verdict = mp->check ? mp->check(mp->checkarg, page, pg) : 0;
    if (verdict < 0) continue;
    BKT* b = SpareBkt(mp);
    if (!b) return;
    memcpy(b->page, page, mp->pagesize);
    b->pgno = pg;
    b->flags = verdict > 0 ? MPOOL_ORDERED : 0;
    HashInsert(mp, b);
    LruInsertHead(mp, b);
    FreeInsert(mp, b, true);
  }
}

int CmpBkt(const void* a, const void* b) {
  pgno_t x = (*(BKT* const*)a)->pgno, y = (*(BKT* const*)b)->pgno;
  return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

extern "C" {

MPOOL* mpool_open(void*, DA_IDX* fd, uint32_t pagesize, pgno_t maxcache, uint32_t writemode,
                  uint32_t sorted, const void* mapping) {
  MPOOL* mp = (MPOOL*)calloc(1, sizeof(MPOOL));
  if (!mp) return nullptr;
  mp->hashsize = HashSizeFor(maxcache);
  mp->hashtable = (BKT**)calloc(mp->hashsize, sizeof(BKT*));
  if (!mp->hashtable) {
    free(mp);
    return nullptr;
  }
  mp->fd = fd;
  mp->pagesize = pagesize;
  mp->maxcache = maxcache;
  mp->writemode = writemode;
  mp->sorted_append = sorted;
  mp->mmap = (const char*)mapping;
  mp->lastread = BT_NOPAGE;
  return mp;
}

void* mpool_get(MPOOL* mp, pgno_t pgno, uint32_t flags) {
  if (mp->mmap) {
    int64_t size = mp->fd && mp->fd->filesize ? *mp->fd->filesize : 0;
    if (pgno >= mp->npages || ((int64_t)pgno + 1) * mp->pagesize > size) {
      errno = BT_EINVAL;
      return nullptr;
    }
    const void* page = mp->mmap + (int64_t)pgno * mp->pagesize;
    if (mp->check && mp->check(mp->checkarg, page, pgno) < 0) {
      errno = BT_EINVAL;
      return nullptr;
    }
    return (void*)page;
  }
  BKT* b = Lookup(mp, pgno);
  if (b) {
    LruRemove(mp, b);
    LruInsertHead(mp, b);
    SetFlags(mp, b, Marks(b) | MPOOL_PINNED, true);
    return b->page;
  }
  if (pgno >= mp->npages) {
    errno = BT_EINVAL;
    return nullptr;
  }
  b = mpool_bkt(mp);
  if (!b) return nullptr;
  b->pgno = pgno;
  b->flags = MPOOL_PINNED;
  if (!(flags & MPOOL_IGNOREPIN)) {
    // Pages asked for one after another from a reading pool come with the
    // pages that follow them in one read of the file.
    const char* from = nullptr;
    int32_t n = 0;
    int32_t ahead = AheadPages(mp, pgno);
    if (ahead > 0) {
      n = DAPREAD(mp->fd, mp->aheadbuf, (int32_t)(((size_t)ahead + 1) * mp->pagesize),
                  (int64_t)pgno * mp->pagesize);
      if (n >= (int32_t)mp->pagesize) {
        memcpy(b->page, mp->aheadbuf, mp->pagesize);
        from = mp->aheadbuf;
        ahead = n / (int32_t)mp->pagesize - 1;
        n = (int32_t)mp->pagesize;
      }
    } else {
      n = DAPREAD(mp->fd, b->page, (int32_t)mp->pagesize, (int64_t)pgno * mp->pagesize);
    }
    const int verdict = n == (int32_t)mp->pagesize && mp->check ? mp->check(mp->checkarg, b->page, pgno) : 0;
    const bool bad = verdict < 0;
    if (bad) errno = BT_EINVAL;
    if (n != (int32_t)mp->pagesize || bad) {
      if (n >= 0 && !bad) errno = BT_ESHORT;
      Unnumber(mp, b);
      return nullptr;
    }
    // A leaf found in order by the check keeps the mark until it changes or
    // leaves the pool.
    if (verdict > 0) b->flags |= MPOOL_ORDERED;
    mp->lastread = pgno;
    if (from) PoolAhead(mp, pgno, from, ahead);
  }
  HashInsert(mp, b);
  LruInsertHead(mp, b);
  return b->page;
}

void* mpool_new(MPOOL* mp, pgno_t* pgnoaddr) {
  if (mp->mmap) return nullptr;
  if (mp->npages == (pgno_t)-1) return nullptr;
  BKT* stale = Lookup(mp, mp->npages);
  if (stale) {
    // A dropped copy beyond the file's end (a tree moved back).
    HashRemove(mp, stale);
    stale->pgno = BT_NOPAGE;
    HashInsert(mp, stale);
    SetFlags(mp, stale, 0, false);
  }
  BKT* b = mpool_bkt(mp);
  if (!b) return nullptr;
  b->pgno = mp->npages++;
  b->flags = MPOOL_PINNED;
  memset(b->page, 0, mp->pagesize);
  HashInsert(mp, b);
  LruInsertHead(mp, b);
  if (mp->writemode != BT_OM_CREATE) {
    int64_t size = mp->fd && mp->fd->filesize ? *mp->fd->filesize : 0;
    if (size < ((int64_t)b->pgno + 1) * mp->pagesize - 1) {
      if (WriteBuf(mp, b->page, b->pgno) != 0) {
        HashRemove(mp, b);
        LruRemove(mp, b);
        mp->npages--;
        Unnumber(mp, b);
        return nullptr;
      }
    }
  }
  *pgnoaddr = b->pgno;
  return b->page;
}

int mpool_put(MPOOL* mp, void* page, uint32_t flags) {
  if (mp->mmap || !page) return 0;
  BKT* b = BktOf(page);
  SetFlags(mp, b, (Marks(b) & ~(uint32_t)MPOOL_PINNED) | (flags & MPOOL_DIRTY), true);
  return 0;
}

int mpool_pin_page(MPOOL* mp, void* page) {
  if (!mp->mmap && page) SetFlags(mp, BktOf(page), Marks(BktOf(page)) | MPOOL_PINNED, true);
  return 0;
}

int mpool_dirty_page(MPOOL* mp, void* page) {
  if (!mp->mmap && page) SetFlags(mp, BktOf(page), Marks(BktOf(page)) | MPOOL_DIRTY, true);
  return 0;
}

int mpool_ordered(MPOOL* mp, const void* page) {
  if (mp->mmap || !page) return 0;
  return (BktOf(const_cast<void*>(page))->flags & MPOOL_ORDERED) ? 1 : 0;
}

void mpool_setordered(MPOOL* mp, void* page) {
  if (mp->mmap || !page) return;
  BKT* b = BktOf(page);
  // A dirty page may still change before it is written: no mark.
  if (!(b->flags & MPOOL_DIRTY)) b->flags |= MPOOL_ORDERED;
}

int mpool_releasepage(MPOOL* mp, void* page) {
  if (!mp->mmap && page) SetFlags(mp, BktOf(page), 0, false);
  return 0;
}

int mpool_unpin(MPOOL* mp) {
  for (BKT* b = mp->lru.head; b; b = b->cnext)
    SetFlags(mp, b, Marks(b) & ~(uint32_t)MPOOL_PINNED, true);
  return 0;
}

int mpool_sync(MPOOL* mp) {
  if (mp->mmap) return 0;
  size_t n = 0;
  for (BKT* b = mp->lru.head; b; b = b->cnext)
    if (b->flags & MPOOL_DIRTY) n++;
  if (n == 0) return 0;
  BKT** v = (BKT**)malloc(n * sizeof(BKT*));
  if (v) {
    size_t k = 0;
    for (BKT* b = mp->lru.head; b; b = b->cnext)
      if (b->flags & MPOOL_DIRTY) v[k++] = b;
    qsort(v, n, sizeof(BKT*), CmpBkt);
    int rc = 0;
    for (size_t i = 0; i < n && rc == 0;) {
      size_t k = std::min<size_t>(n - i, INT32_MAX);
      rc = WriteSorted(mp, v + i, (int)k, false);
      i += k;
    }
    free(v);
    return rc;
  }
  // No memory for the order: pick the lowest dirty page again and again.
  for (;;) {
    BKT* low = nullptr;
    for (BKT* b = mp->lru.head; b; b = b->cnext)
      if ((b->flags & MPOOL_DIRTY) && (!low || b->pgno < low->pgno)) low = b;
    if (!low) return 0;
    if (mpool_write(mp, low) != 0) return -1;
  }
}

int mpool_close(MPOOL* mp) {
  if (!mp) return 0;
  for (BKTSLAB* s = mp->slabs; s;) {
    BKTSLAB* next = s->next;
    GiveKept(s->pages, (size_t)s->cap * (kPageLead + mp->pagesize));
    free(s);
    s = next;
  }
  free(mp->hashtable);
  free(mp->runbuf);
  free(mp->aheadbuf);
  free(mp);
  return 0;
}

int mpool_read(MPOOL* mp, void* buf, pgno_t pgno) {
  int64_t off = (int64_t)pgno * mp->pagesize;
  if (mp->mmap) {
    int64_t size = mp->fd && mp->fd->filesize ? *mp->fd->filesize : 0;
    if (off + mp->pagesize > size) return hs_trace_error(kMod, 2, BT_OPEN_SHORT);
    memcpy(buf, mp->mmap + off, mp->pagesize);
    return 0;
  }
  int32_t n = DAPREAD(mp->fd, buf, (int32_t)mp->pagesize, off);
  if (n != (int32_t)mp->pagesize) return hs_trace_error(kMod, 3, BT_OPEN_SHORT);
  return 0;
}

int64_t mpool_writenext(MPOOL* mp, void* buf) {
  pgno_t n = mp->npages;
  if (WriteBuf(mp, buf, n) != 0) return -1;
  mp->npages = n + 1;
  return n;
}

int mpool_writeagain(MPOOL* mp, void* buf, pgno_t pgno) {
  return WriteBuf(mp, buf, pgno) == 0 ? 0 : -1;
}

void mpool_setsize(MPOOL* mp, pgno_t last) {
  mp->max_written = last;
  mp->npages = last == 0 ? 0 : last + 1;
}

pgno_t mpool_lastpage(MPOOL* mp) { return mp->npages - 1; }
pgno_t mpool_filesize(MPOOL* mp) { return mp->max_written; }
void mpool_trim_back(MPOOL* mp, pgno_t count) {
  mp->npages = count > mp->npages ? 0 : mp->npages - count;
}
void mpool_growcache(MPOOL* mp, pgno_t maxcache) {
  mp->maxcache = maxcache;
  uint32_t n = HashSizeFor(maxcache);
  if (n <= mp->hashsize) return;
  BKT** table = (BKT**)calloc(n, sizeof(BKT*));
  if (!table) return;  // the chains stay as they are, only longer
  BKT** old = mp->hashtable;
  uint32_t oldn = mp->hashsize;
  mp->hashtable = table;
  mp->hashsize = n;
  for (uint32_t i = 0; i < oldn; i++) {
    BKT* b = old[i];
    while (b) {
      BKT* next = b->hnext;
      HashInsert(mp, b);
      b = next;
    }
  }
  free(old);
}

void mpool_setcheck(MPOOL* mp, int (*check)(void*, const void*, pgno_t), void* arg) {
  if (!mp) return;
  mp->check = check;
  mp->checkarg = arg;
}

void* mpool_look(MPOOL* mp, pgno_t pgno) {
  if (mp->mmap) return nullptr;
  BKT* b = Lookup(mp, pgno);
  return b ? b->page : nullptr;
}

}  // extern "C"
