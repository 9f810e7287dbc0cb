// Row lists: the segment chain, adding and masking rows, the cursor, the
// count, the list algebra (AND, OR, XOR; NOT over a segment) and the
// removal of deleted rows.
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "dadmp.h"
#include "dagcb.h"
#include "dalib.h"
#include "daopn.h"
#include "ixlist.h"
#include "ixlistp.h"

namespace {

const uint32_t kTop = 0x80000000u;

IX_BITMAP_SEGMENT_R* First(ix_list_t l) { return l->head.next; }

// The thread's spare segments: loaded bitmaps of one size, kept when a
// list lets them go so that the next segment made on the thread (a list
// cleared and filled segment by segment) needs no allocation.  At most
// kSpares are kept; they go with the thread.
const int32_t kSpares = 64;
struct Spares {
  IX_BITMAP_SEGMENT_R* head = nullptr;
  int32_t n = 0;
  int32_t size = 0;  // bytes of each one's bitmap
  // Stored forms read to be counted.
  unsigned char* buf = nullptr;
  int64_t bufcap = 0;
  void Drop() {
    while (head) {
      IX_BITMAP_SEGMENT_R* s = head;
      head = s->next;
      bseg_destroy(s);
    }
    n = 0;
  }
  ~Spares() {
    Drop();
    free(buf);
  }
};
thread_local Spares tSpares;

// Frees a chain of segments; loaded bitmaps of `size` bytes (a list's own
// segment size, 0 when unknown) are kept as the thread's spares.
void FreeChain(IX_BITMAP_SEGMENT_R* s, int32_t size = 0) {
  Spares& sp = tSpares;
  while (s) {
    IX_BITMAP_SEGMENT_R* n = s->next;
    // Only a buffer that holds the size is kept: a list's segment size may
    // have been set after its segments were made.
    if (size > 0 && s->bitmap && s->disk.cpr_t == Bm_Not_Compressed &&
        malloc_usable_size(s->bitmap) >= (size_t)size) {
      if (sp.size != size) {
        sp.Drop();
        sp.size = size;
      }
      if (sp.n < kSpares) {
        s->next = sp.head;
        sp.head = s;
        sp.n++;
        s = n;
        continue;
      }
    }
    bseg_destroy(s);
    s = n;
  }
}

int32_t ListSize(ix_list_t l) { return l->seg_size < 1 ? 0 : bm_bitmap_size(l->seg_size); }

// Replaces the list's chain with `chain` and frees the old one.
void SetChain(ix_list_t l, IX_BITMAP_SEGMENT_R* chain) {
  IX_BITMAP_SEGMENT_R* old = l->head.next;
  l->head.next = chain;
  l->seek.cur_seg = nullptr;
  FreeChain(old, ListSize(l));
}

// The thread's buffer of at least n bytes; null when memory is short.
unsigned char* Scratch(int64_t n) {
  Spares& sp = tSpares;
  if (n > sp.bufcap) {
    free(sp.buf);
    sp.bufcap = 0;
    sp.buf = (unsigned char*)malloc((size_t)n);
    if (!sp.buf) return nullptr;
    sp.bufcap = n;
  }
  return sp.buf;
}

// Rows of a bit list: n when every row lies in the segment and each is
// above the one before (a list as the index stores it), else -1: the list
// is then counted through its bitmap, which takes each row once.
int64_t ListRows(const unsigned char* src, int64_t n, hs_obsno_t base, hs_obsno_t S) {
  int64_t prev = base - 1;
  for (int64_t i = 0; i < n; i++) {
    int64_t r;
    memcpy(&r, src + 8 * i, 8);
    if (r <= prev || r - base >= S) return -1;
    prev = r;
  }
  return n;
}

// Rows of the run-length pairs of a segment whose bitmap has no bits past
// the segment's rows: each pair counts its byte's bits times its count.  -1
// for pairs that do not fit the bitmap (they go to the bitmap loader, which
// answers for them).
int64_t RunRows(const unsigned char* src, int64_t len, int32_t size) {
  int64_t w = 0, i = 0, rows = 0;
  while (w < size && i + 1 < len) {
    int64_t c = src[i];
    if (c == 0 || w + c > size) return -1;
    rows += c * __builtin_popcount(src[i + 1]);
    w += c;
    i += 2;
  }
  return i < len ? -1 : rows;
}

// The rows of a segment counted in the form it is held in: *n, or -1 when
// it must be loaded as a bitmap to be counted.  0, or the status of a
// stored form that cannot be read.
hs_int32_t CountForm(ix_list_t list, IX_BITMAP_SEGMENT_R* s, hs_obsno_t S, int32_t size, int64_t* n) {
  *n = -1;
  const IX_BITMAP_SEGMENT_D* d = &s->disk;
  if (size <= 0) return 0;  // the loader refuses the segment size
  if (s->bitmap) {
    if (d->cpr_t == Bm_Bit_List) *n = ListRows((const unsigned char*)s->bitmap, d->data / 8, d->base, S);
    return 0;
  }
  // Not loaded: the checks are those of the loader.
  bool whole = S % 32 == 0 && (int64_t)size * 8 == S;  // no bits past the rows
  switch (d->cpr_t) {
    case Bm_Not_Defined:
      *n = 0;
      return 0;
    case Bm_One_Bit_Set:
      if (d->data >= d->base && d->data - d->base < S) *n = 1;
      return 0;
    case Bm_Compression_1:
    case Bm_Bit_List: {
      bool rows = d->cpr_t == Bm_Bit_List;
      int64_t most = rows ? size : 2 * (int64_t)size;
      if (!list->iid || (!rows && !whole) || d->data <= 0 || d->data > most || d->segment_loc < 0 ||
          (rows && d->data % 8 != 0))
        return 0;
      unsigned char* buf = Scratch(d->data);
      if (!buf) return IX_RC_NOMEM;
      int32_t got = DAPREAD(list->iid, buf, (int32_t)d->data, d->segment_loc);
      if (got < 0 || got < d->data) return IX_RC_SHORT;
      *n = rows ? ListRows(buf, d->data / 8, d->base, S) : RunRows(buf, d->data, size);
      return 0;
    }
    default:
      return 0;
  }
}

// Clears bits [from, to) of a segment bitmap.
void ClearRange(uint32_t* bm, int64_t from, int64_t to) {
  while (from < to) {
    int64_t w = from / 32;
    int32_t b = (int32_t)(from % 32);
    int64_t span = 32 - b;
    if (span > to - from) span = to - from;
    uint32_t m = span == 32 ? 0xFFFFFFFFu : (((1u << span) - 1u) << (32 - b - span));
    bm[w] &= ~m;
    from += span;
  }
}

// A new segment of `base` whose bitmap is a copy of `src` (or zero).
IX_BITMAP_SEGMENT_R* NewSeg(int64_t base, hs_obsno_t segsize, const uint32_t* src, int32_t size) {
  IX_BITMAP_SEGMENT_R* s = ixnewseg(base, bm_bitmap_size(segsize));
  if (s && src) memcpy(s->bitmap, src, (size_t)size);
  return s;
}

// Appends to a chain being built (tail pointer).
void Append(IX_BITMAP_SEGMENT_R*** tail, IX_BITMAP_SEGMENT_R* s) {
  s->next = nullptr;
  **tail = s;
  *tail = &s->next;
}

}  // namespace

IX_BITMAP_SEGMENT_R* ixnewseg(int64_t base, int32_t size) {
  if (size <= 0) return nullptr;
  Spares& sp = tSpares;
  IX_BITMAP_SEGMENT_R* s = nullptr;
  if (sp.head && sp.size == size) {
    s = sp.head;
    sp.head = s->next;
    sp.n--;
    memset(s->bitmap, 0, (size_t)size);
    memset(&s->disk, 0, sizeof s->disk);
    s->next = nullptr;
  } else {
    s = (IX_BITMAP_SEGMENT_R*)calloc(1, sizeof *s);
    if (s) s->bitmap = (uint32_t*)calloc(1, (size_t)size);
    if (!s || !s->bitmap) {
      bseg_destroy(s);
      return nullptr;
    }
  }
  s->disk.base = base;
  s->disk.cpr_t = Bm_Not_Compressed;
  return s;
}

extern "C" {

// ------------------------------------------------------------ chain
IX_BITMAP_SEGMENT_R* bseg_find(IX_BITMAP_SEGMENT_R* head, int64_t base) {
  if (!head) return nullptr;
  for (IX_BITMAP_SEGMENT_R* s = head->next; s; s = s->next)
    if (s->disk.base >= base) return s->disk.base == base ? s : nullptr;
  return nullptr;
}

IX_BITMAP_SEGMENT_R* bseg_create(int64_t base) {
  IX_BITMAP_SEGMENT_R* s = (IX_BITMAP_SEGMENT_R*)calloc(1, sizeof *s);
  if (!s) return nullptr;
  s->disk.base = base;
  s->disk.cpr_t = Bm_Not_Defined;
  return s;
}

void bseg_insert(IX_BITMAP_SEGMENT_R* head, IX_BITMAP_SEGMENT_R* seg) {
  IX_BITMAP_SEGMENT_R* p = head;
  while (p->next && p->next->disk.base <= seg->disk.base) p = p->next;
  seg->next = p->next;
  p->next = seg;
}

void bseg_delete(IX_BITMAP_SEGMENT_R* head, IX_BITMAP_SEGMENT_R* seg) {
  for (IX_BITMAP_SEGMENT_R* p = head; p->next; p = p->next) {
    if (p->next == seg) {
      p->next = seg->next;
      seg->next = nullptr;
      return;
    }
  }
  ix_assertion_failure("ixdbseg", __LINE__);
}

void bseg_destroy(IX_BITMAP_SEGMENT_R* seg) {
  if (!seg) return;
  free(seg->bitmap);
  free(seg);
}

// ------------------------------------------------------------ lists
int ixgetl(ix_list_t* list) {
  if (!list) return 1;
  *list = (ix_list_t)calloc(1, sizeof(IX_LISTPV_T));
  if (!*list) return 1;
  (*list)->seek.mask = kTop;
  (*list)->seg_size = -1;
  return 0;
}

int ixfreel(ix_list_t list) {
  if (!list) return 0;
  FreeChain(list->head.next, ListSize(list));
  free(list);
  return 0;
}

int ixclearl(ix_list_t list) {
  if (!list) return 0;
  SetChain(list, nullptr);
  return 0;
}

int ixfbseg(ix_list_t list, IX_BITMAP_SEGMENT_R* first) {
  if (!list || !first) return 1;
  for (IX_BITMAP_SEGMENT_R* p = &list->head; p->next; p = p->next) {
    if (p->next == first) {
      p->next = nullptr;
      for (IX_BITMAP_SEGMENT_R* s = first; s; s = s->next)
        if (list->seek.cur_seg == s) list->seek.cur_seg = nullptr;
      FreeChain(first);
      return 0;
    }
  }
  return 1;
}

int ixcopyl(ix_list_t from, ix_list_t to) {
  if (!from || !to) return 1;
  to->iid = from->iid;
  to->seg_size = from->seg_size;
  return 0;
}

int ixhasl(ix_list_t list) { return list && list->head.next ? 1 : 0; }

int ixrwndl(ix_list_t list) {
  if (!list) return 1;
  list->seek.cur_seg = list->head.next;
  list->seek.word_offset = 0;
  list->seek.mask = kTop;
  return list->head.next ? 1 : 0;
}

int ixadnum(ix_list_t list, hs_obsno_t obsno, hs_obsno_t segsize) {
  if (!list || obsno < 1 || segsize < 1) return 1;
  // The bit goes into the list's own segments: a segment size that differs
  // from the list's is reported, but never addresses past a bitmap.
  bool first = list->seg_size < 1;
  hs_obsno_t s = first ? segsize : list->seg_size;
  if (bm_bitmap_size(s) == 0) return 1;
  int64_t base = ((obsno - 1) / s) * s + 1;
  IX_BITMAP_SEGMENT_R* seg = bseg_find(&list->head, base);
  if (!seg) {
    seg = NewSeg(base, s, nullptr, 0);
    if (!seg) return 1;
    bseg_insert(&list->head, seg);
  } else if (ix_get_bitmap(list->iid, s, seg, 1) != 0) {
    return 1;
  }
  bm_set_bit(seg->bitmap, base, obsno);
  if (!first) return s != segsize ? 1 : 0;
  list->seg_size = segsize;
  list->seek.cur_seg = seg;
  list->seek.word_offset = 0;
  list->seek.mask = kTop;
  return 0;
}

int ixidntl(ix_list_t list, hs_obsno_t first, hs_obsno_t n, hs_obsno_t segsize) {
  if (!list) return 1;
  int rc = ixadnum(list, first, segsize);
  if (rc != 0) return rc;
  hs_obsno_t s = list->seg_size;
  if (n == s && (first - 1) % s == 0) {
    IX_BITMAP_SEGMENT_R* seg = bseg_find(&list->head, first);
    if (!seg || !seg->bitmap) return 1;
    memset(seg->bitmap, 0xFF, (size_t)bm_bitmap_size(s));
    ixcleartail(seg->bitmap, s);
    return 0;
  }
  for (hs_obsno_t r = first + 1; r < first + n; r++)
    if ((rc = ixadnum(list, r, segsize)) != 0) return rc;
  return 0;
}

int ixmaskl(ix_list_t list, hs_obsno_t first, hs_obsno_t n, hs_obsno_t segsize) {
  if (!list) return 1;
  if (n <= 0 || !list->head.next) return 0;
  if (segsize < 1 || segsize != list->seg_size) return 1;
  int64_t base = first <= 0 ? 1 : ((first - 1) / segsize) * segsize + 1;
  IX_BITMAP_SEGMENT_R* seg = bseg_find(&list->head, base);
  if (!seg) return 1;
  if (ix_get_bitmap(list->iid, segsize, seg, 1) != 0) return 1;
  int64_t d = first <= 0 ? 0 : first - base;
  int64_t end = d + n;
  bool past = end > segsize;
  ClearRange(seg->bitmap, d, past ? segsize : end);
  return past ? 1 : 0;
}

int ixrtrve(ix_list_t list, hs_obsno_t* rows, int32_t* n) {
  if (!list || !rows || !n) return 1;
  hs_obsno_t S = list->seg_size;
  int32_t size = bm_bitmap_size(S);
  if (size <= 0) return 1;
  IX_BSEG_SEEK_T* k = &list->seek;
  if (!k->cur_seg) {
    *n = 0;
    return 1;
  }
  int32_t want = *n;
  if (want <= 0) {
    *n = 0;
    return 0;
  }
  int32_t got = 0;
  int32_t nwords = size / 4;
  IX_BITMAP_SEGMENT_R* seg = k->cur_seg;
  int32_t w = k->word_offset;
  uint32_t mask = k->mask;
  while (seg) {
    int64_t base = seg->disk.base;
    if (!seg->bitmap && seg->disk.cpr_t == Bm_One_Bit_Set) {
      int64_t r = seg->disk.data;
      if (r < base || r - base >= S) return IX_RC_FAIL;
      rows[got++] = r;
      seg = seg->next;
      w = 0;
      mask = kTop;
      if (got == want) break;
      continue;
    }
    hs_int32_t rc = ix_get_bitmap(list->iid, S, seg, 0);
    if (rc != 0) {
      k->cur_seg = seg;
      k->word_offset = w;
      k->mask = mask;
      *n = got;
      return rc;
    }
    if (seg->disk.cpr_t == Bm_Bit_List) {
      const int64_t* ents = (const int64_t*)seg->bitmap;
      int64_t cnt = seg->disk.data / 8;
      while (w < cnt && got < want) rows[got++] = ents[w++];
      if (got == want && w < cnt) break;
    } else {
      const uint32_t* bm = seg->bitmap;
      for (; w < nwords; w++, mask = kTop) {
        uint32_t v = bm[w] & (mask | (mask - 1));
        if (!v) continue;
        for (uint32_t m = mask; m; m >>= 1) {
          if (!(v & m)) continue;
          int64_t d = (int64_t)w * 32 + __builtin_clz(m);
          if (d >= S) break;
          rows[got++] = base + d;
          if (got == want) {
            mask = m >> 1;
            if (!mask) {
              w++;
              mask = kTop;
            }
            break;
          }
        }
        if (got == want) break;
      }
      if (got == want && w < nwords) break;
    }
    seg = seg->next;
    w = 0;
    mask = kTop;
    if (got == want) break;
  }
  k->cur_seg = seg;
  k->word_offset = w;
  k->mask = mask;
  *n = got;
  if (got == want) return 0;
  return got == 0 ? 1 : 0;
}

int ixcntl(ix_list_t list, int64_t* count) {
  if (!list || !count) return 1;
  int64_t total = 0;
  hs_obsno_t S = list->seg_size;
  int32_t size = bm_bitmap_size(S);
  for (IX_BITMAP_SEGMENT_R* s = First(list); s; s = s->next) {
    int64_t n = -1;
    hs_int32_t rc = CountForm(list, s, S, size, &n);
    if (rc != 0) return rc;
    if (n < 0) {
      if ((rc = ix_get_bitmap(list->iid, S, s, 1)) != 0) return rc;
      bm_info(s->bitmap, size, s->disk.base, &n, nullptr, nullptr);
    }
    total += n;
  }
  *count = total;
  return 0;
}

int ixop(ix_list_t op1, ix_list_t op2, ix_list_t result, int32_t operation) {
  if (!op1 || !op2 || !result) return 1;
  bool has1 = op1->head.next != nullptr, has2 = op2->head.next != nullptr;
  if (has1 && has2 && op1->seg_size != op2->seg_size) return 1;
  if (has1) {
    op2->seg_size = result->seg_size = op1->seg_size;
  } else if (has2) {
    op1->seg_size = result->seg_size = op2->seg_size;
  } else {
    ixclearl(result);
    return 0;
  }
  if (operation != IX_AND && operation != IX_OR && operation != IX_XOR) return 1;
  hs_obsno_t S = op1->seg_size;
  int32_t size = bm_bitmap_size(S);
  if (size == 0) return 1;
  int32_t nwords = size / 4;
  // The result is built as a new chain and put in place at the end, so that
  // a result that is also an operand is read whole before it changes, and a
  // failure leaves every list as it was.
  IX_BITMAP_SEGMENT_R* chain = nullptr;
  IX_BITMAP_SEGMENT_R** tail = &chain;
  IX_BITMAP_SEGMENT_R* a = First(op1);
  IX_BITMAP_SEGMENT_R* b = First(op2);
  hs_int32_t rc = 0;
  if (operation == IX_AND) {
    while (a && b && rc == 0) {
      if (a->disk.base < b->disk.base) {
        a = a->next;
        continue;
      }
      if (b->disk.base < a->disk.base) {
        b = b->next;
        continue;
      }
      if ((rc = ix_get_bitmap(op1->iid, S, a, 1)) != 0) break;
      if ((rc = ix_get_bitmap(op2->iid, S, b, 1)) != 0) break;
      IX_BITMAP_SEGMENT_R* r = NewSeg(a->disk.base, S, nullptr, 0);
      if (!r) {
        rc = IX_RC_NOMEM;
        break;
      }
      int32_t nz = 0;
      for (int32_t w = 0; w < nwords; w++)
        if ((r->bitmap[w] = a->bitmap[w] & b->bitmap[w]) != 0) nz++;
      if (nz)
        Append(&tail, r);
      else
        bseg_destroy(r);
      a = a->next;
      b = b->next;
    }
  } else {
    while ((a || b) && rc == 0) {
      IX_BITMAP_SEGMENT_R* one = nullptr;
      DA_IDX* oneiid = nullptr;
      if (a && (!b || a->disk.base < b->disk.base)) {
        one = a;
        oneiid = op1->iid;
        a = a->next;
      } else if (b && (!a || b->disk.base < a->disk.base)) {
        one = b;
        oneiid = op2->iid;
        b = b->next;
      }
      if (one) {
        if ((rc = ix_get_bitmap(oneiid, S, one, 1)) != 0) break;
        IX_BITMAP_SEGMENT_R* r = NewSeg(one->disk.base, S, one->bitmap, size);
        if (!r) {
          rc = IX_RC_NOMEM;
          break;
        }
        Append(&tail, r);
        continue;
      }
      if ((rc = ix_get_bitmap(op1->iid, S, a, 1)) != 0) break;
      if ((rc = ix_get_bitmap(op2->iid, S, b, 1)) != 0) break;
      IX_BITMAP_SEGMENT_R* r = NewSeg(a->disk.base, S, nullptr, 0);
      if (!r) {
        rc = IX_RC_NOMEM;
        break;
      }
      if (operation == IX_OR)
        for (int32_t w = 0; w < nwords; w++) r->bitmap[w] = a->bitmap[w] | b->bitmap[w];
      else
        for (int32_t w = 0; w < nwords; w++) r->bitmap[w] = a->bitmap[w] ^ b->bitmap[w];
      Append(&tail, r);
      a = a->next;
      b = b->next;
    }
  }
  if (rc != 0) {
    FreeChain(chain);
    return rc;
  }
  SetChain(result, chain);
  ixrwndl(result);
  return 0;
}

int ixunary(ix_list_t op, ix_list_t result, int32_t operation, int64_t segno, hs_obsno_t segsize,
            hs_obsno_t numobs) {
  if (!op || !result) return 1;
  if (!op->head.next && op->seg_size < 1024) op->seg_size = segsize;
  result->seg_size = op->seg_size;
  if (operation != IX_NOT) return 1;
  hs_obsno_t S = op->seg_size;
  int32_t size = bm_bitmap_size(S);
  if (size == 0 || S != segsize || segno < 0 || segno > (INT64_MAX - 1) / S) return 1;
  int64_t base = S * segno + 1;
  if (numobs < base) return 1;
  int32_t nwords = size / 4;
  // Every segment of the operand is inverted; the segment asked for is
  // there even when the operand has no row in it.
  if (!bseg_find(&op->head, base)) {
    IX_BITMAP_SEGMENT_R* z = NewSeg(base, S, nullptr, 0);
    if (!z) return IX_RC_NOMEM;
    bseg_insert(&op->head, z);
  }
  IX_BITMAP_SEGMENT_R* chain = nullptr;
  IX_BITMAP_SEGMENT_R** tail = &chain;
  hs_int32_t rc = 0;
  for (IX_BITMAP_SEGMENT_R* s = First(op); s; s = s->next) {
    int64_t b = s->disk.base;
    if (b > numobs) continue;  // wholly past the table: nothing to invert into
    if ((rc = ix_get_bitmap(op->iid, S, s, 1)) != 0) break;
    IX_BITMAP_SEGMENT_R* r = NewSeg(b, S, nullptr, 0);
    if (!r) {
      rc = IX_RC_NOMEM;
      break;
    }
    for (int32_t w = 0; w < nwords; w++) r->bitmap[w] = ~s->bitmap[w];
    // Rows past the segment or past the table are not in the result.
    int64_t rows = numobs - b + 1 < S ? numobs - b + 1 : S;
    ClearRange(r->bitmap, rows, (int64_t)nwords * 32);
    Append(&tail, r);
  }
  if (rc != 0) {
    FreeChain(chain);
    return rc;
  }
  SetChain(result, chain);
  ixrwndl(result);
  return 0;
}

hs_int32_t ixrmdel(DA_FID* fid, ix_list_t list) {
  if (!fid || !list || !fid->xoehdr) return IX_RC_FAIL;
  hs_obsno_t S = fid->xoehdr->idxsegsize;
  if (list->seg_size != S) return IX_RC_SEGSIZE;
  if (!list->head.next) return 0;
  if (!fid->head.mt.getdelmap) return IX_RC_FAIL;
  DA_DMP* dmp = nullptr;
  hs_int32_t rc = fid->head.mt.getdelmap(fid, &dmp);
  if (rc != 0) return rc;
  int32_t size = bm_bitmap_size(S);
  hs_int32_t last = 0;
  for (IX_BITMAP_SEGMENT_R* s = First(list); s; s = s->next) {
    uint32_t* del = nullptr;
    int32_t dsize = 0;
    rc = dmp->mt.readdelmap(dmp, s->disk.base, &del, &dsize);
    if (rc == DA_RC_NODELMAP) continue;
    if (rc != 0) {
      last = rc;
      break;
    }
    if ((rc = ix_get_bitmap(list->iid, S, s, 1)) != 0) {
      last = rc;
      break;
    }
    int32_t words = (dsize < size ? dsize : size) / 4;
    for (int32_t w = 0; w < words; w++) s->bitmap[w] &= ~del[w];
  }
  dmp->mt.freedelmap(dmp);
  return last;
}

}  // extern "C"
