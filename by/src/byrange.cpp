// BY order over the members of a cluster partitioned by value: when the BY
// list begins with the cluster's range variables and the members' ranges
// do not interleave, reading the members one after another in range order
// gives the whole table in BY order (see by.h, by_range_check).
//
// Key records: per matched BY column its bound value (character values as
// stored, blank padded to the column; numbers as the column's most
// significant bytes of the double in their byte-sortable form; an open
// bound as the lowest or highest value), then the member number (4 bytes).
#include <cfloat>
#include <cstdlib>
#include <cstring>

#include "by.h"
#include "dacl.h"
#include "dacol.h"
#include "daopn.h"
#include "datbl.h"
#include "hsnls.h"
#include "hsnum.h"

namespace {

// Builds a handle that hands out member numbers in BY order, or decides that no such order exists.
// by_range_check writes the low and the high bounds of each member as two lists of key records,
// sorts the lists separately and makes a handle only if both name the members in the same
// sequence. NextMem then walks the stored sequence once, and one free releases it all. A return of
// 0 with a null *out means that the range order cannot be used, which is not an error.
constexpr int32_t kNoBound = 0x1;
constexpr int32_t kEqual = 0x8;
constexpr uint32_t kContiguous = 0x2;  // range descriptor: the ranges leave no gaps
constexpr int32_t kCharType = 2;
constexpr int32_t kFirst = 0x1, kLast = 0x2;  // iflags: where the last member goes

// While the bounds are gathered, the slot number is the member number and memno is still zero.
// After the sort the slots stand in delivery order and memno names the member.
struct BY_RMHMEM {
  int32_t memno;
  int32_t ndiscrete;
  int32_t flags;
};

// pub must stay the first field: NextMem casts the public pointer back to this struct, and
// FreeHandle passes it to free as the start of the whole allocation.
struct BY_RMHP {
  BY_RMH pub;
  DA_RANGEVAR* ranvars;
  DA_RANGEVALS* ranvals;
  BY_RMHMEM* memorder;
  char* swap;
  char* keylo;
  char* keyhi;
  int32_t nmembers;
  int32_t nranvars;
  int32_t curmem;
  int32_t keysize;
  int32_t reclen;
  int32_t iflags;
  hs_nlsenv_t* targenv;
  const DA_NAMESTR** keycols;
  int32_t* keyvar;  // per matched column, its range variable
};

int32_t MemNo(const BY_RMHP* h, const char* rec) {
  int32_t m;
  memcpy(&m, rec + h->keysize, 4);
  return m;
}

// The member number behind the key is not compared, so members with equal bounds count as equal.
// Numbers can go through memcmp because PutBound has put them in byte-sortable form.
int CompareKeys(const BY_RMHP* h, const char* a, const char* b) {
  int32_t off = 0;
  for (int32_t k = 0; k < h->pub.nbymatch; k++) {
    const DA_NAMESTR* c = h->keycols[k];
    int r;
    if (c->type == kCharType && h->targenv && h->targenv->nls_strcoll)
      r = h->targenv->nls_strcoll(h->targenv, a + off, b + off, c->nlng);
    else
      r = memcmp(a + off, b + off, (size_t)c->nlng);
    if (r != 0) return r;
    off += c->nlng;
  }
  return 0;
}

// A bubble sort of n records, ascending (dir 1) or descending (-1).
void SortKeys(BY_RMHP* h, char* recs, int32_t n, int dir) {
  size_t L = (size_t)h->reclen;
  int32_t end = n - 1;
  while (end > 0) {
    // Records behind the last swap are already in place, so the next pass ends there. Keys 3, 1, 2
    // become 1, 2, 3 in the first pass with the last swap at 1; the second pass swaps nothing, end
    // becomes 0 and the loop stops. Equal keys are not swapped and keep their member order in both
    // lists.
    int32_t lastswap = 0;
    for (int32_t i = 0; i < end; i++) {
      char* a = recs + (size_t)i * L;
      char* b = a + L;
      int c = CompareKeys(h, a, b);
      if ((dir > 0 && c > 0) || (dir < 0 && c < 0)) {
        memcpy(h->swap, a, L);
        memcpy(a, b, L);
        memcpy(b, h->swap, L);
        lastswap = i;
      }
    }
    end = lastswap;
  }
}

// One bound value of a matched column into a key record.
void PutBound(const DA_NAMESTR* c, const DA_RANGEVAR* v, const DA_RANGE& b, bool high, char* out) {
  int32_t len = c->nlng;
  if (c->type == kCharType) {
    if (b.op & kNoBound || !b.val) {
      memset(out, high ? 0xFF : 0x00, (size_t)len);
      return;
    }
    // A bound longer than the column is cut to the column's length, and a shorter one keeps the
    // blanks set below it, so each column fills its full width in the record.
    int32_t n = v->rlng < len ? v->rlng : len;
    memset(out, ' ', (size_t)len);
    memcpy(out, b.val, (size_t)(n > 0 ? n : 0));
    return;
  }
  double d = high ? DBL_MAX : -DBL_MAX;
  if (!(b.op & kNoBound) && b.val) memcpy(&d, b.val, 8);
  char full[8];
  memcpy(full, &d, 8);
  // The most significant bytes of a little-endian double are its last ones: a column of length 3
  // takes bytes 5 to 7.
  int32_t n = len > 8 ? 8 : (len < 1 ? 1 : len);
  memcpy(out, full + 8 - n, (size_t)n);
  hscsdbl(out, n);
}

// The member without a range, numbered nmembers - 1, comes out only if iflags places it before or
// after the others. Each flag is cleared on use, so the member is given once; after the end memno
// is -1 with a return of 0. Nothing resets curmem, so a handle serves one pass.
int32_t NextMem(BY_RMH* pub, int32_t* memno, int32_t* flags) {
  BY_RMHP* h = reinterpret_cast<BY_RMHP*>(pub);
  *flags = 0;
  if (h->iflags & kFirst) {
    h->iflags &= ~kFirst;
    *memno = h->nmembers - 1;
    return 0;
  }
  if (h->curmem < h->nmembers - 1) {
    *memno = h->memorder[h->curmem].memno;
    *flags = h->memorder[h->curmem].flags;
    h->curmem++;
    return 0;
  }
  if (h->iflags & kLast) {
    h->iflags &= ~kLast;
    *memno = h->nmembers - 1;
    return 0;
  }
  *memno = -1;
  return 0;
}

void FreeHandle(BY_RMH* pub) { free(pub); }

bool IsOpen(const DA_RANGE& b) { return (b.op & kNoBound) != 0; }

}  // namespace

extern "C" {

int32_t by_range_nextmem(BY_RMH* h, int32_t* memno, int32_t* flags) { return NextMem(h, memno, flags); }

void by_range_free(BY_RMH* h) { FreeHandle(h); }

hs_int32_t by_range_check(hs_nlsenv_t* env, DA_FID* fid, int32_t nby, const int32_t* byvars, BY_RMH** out) {
  *out = nullptr;
  if (!fid || !fid->xoehdr || !(fid->xoehdr->flags & 0x80) || !fid->cdfhdr || CD_KIND(fid->cdfhdr->flags) != CD_KPART)
    return 0;
  if (nby < 1 || !byvars) return 0;
  int32_t nmembers = 0, nranvars = 0;
  DA_RANGEVAR* vars = nullptr;
  DA_RANGEVALS* vals = nullptr;
  hs_int32_t rc = fid->head.mt.getinfo(fid, DA_INFONMEM, &nmembers);
  if (rc == 0) rc = fid->head.mt.getinfo(fid, DA_INFONRANGE, &nranvars);
  if (rc == 0) rc = fid->head.mt.getinfo(fid, DA_INFORANGES, &vars);
  if (rc == 0) rc = fid->head.mt.getinfo(fid, DA_INFORANGEVAL, &vals);
  if (rc != 0) return rc;
  // The failed queries above return their code, while a cluster without usable ranges only gives
  // no handle.
  if (nmembers < 2 || nranvars < 1 || !vars || !vals) return 0;
  if (!env) env = fid->nlsenv;
  int32_t ncols = fid->numvar ? *fid->numvar : 0;
  // The leading BY columns that are range variables.
  int32_t nmatch = 0, walked = 0, keysize = 0, dir = 0;
  bool mixed = false, chr = false;
  constexpr int32_t kMaxMatch = 64;  // far more range variables than a cluster has
  int32_t matchcol[kMaxMatch], matchvar[kMaxMatch];
  for (int32_t i = 0; i < nby && nmatch < nranvars && nmatch < kMaxMatch; i++) {
    int32_t b = byvars[i];
    int d = b < 0 ? -1 : 1;
    if (dir == 0) dir = d;
    // Both key lists are sorted in one direction, so a BY list such as 1, -2 cannot be served.
    if (d != dir) mixed = true;
    walked = i + 1;
    // The number is widened before its sign is turned, since the lowest 32-bit value has no
    // positive counterpart.
    int64_t col = b < 0 ? -(int64_t)b : b;
    if (col < 1 || col > ncols) break;
    int32_t j = 0;
    while (j < nranvars && !(vars[j].nvar0 == col && vars[j].fcode == 0)) j++;
    if (j == nranvars) break;
    const DA_NAMESTR* c = &fid->vars[col - 1];
    keysize += c->nlng;
    if (c->type == kCharType) chr = true;
    matchcol[nmatch] = (int32_t)col - 1;
    matchvar[nmatch] = j;
    nmatch++;
  }
  if (nmatch == 0 || mixed || walked < nby) return 0;
  // Character bounds are compared in the collation of env. If that is not the table's own
  // environment, hsnlsorder has to accept the pair; numeric keys need no such test.
  if (chr && env != fid->nlsenv && !hsnlsorder(env, fid->nlsenv)) return 0;

  int32_t nr = nmembers - 1;  // members with a range
  int32_t reclen = keysize + 4;
  // One block holds the handle, the member slots, one swap record and the two key lists, then the
  // column arrays. With 3 ranged members and a key of 8 bytes, a record takes 12 bytes and the
  // record area 12 * (1 + 6) = 84. The size is rounded up to 8 because the pointers of keycols
  // follow.
  size_t fixed = sizeof(BY_RMHP) + sizeof(BY_RMHMEM) * (size_t)nr + (size_t)reclen * (1 + 2 * (size_t)nr);
  fixed = (fixed + 7) / 8 * 8;
  size_t size = fixed + sizeof(DA_NAMESTR*) * (size_t)nmatch + sizeof(int32_t) * (size_t)nmatch;
  char* mem = static_cast<char*>(calloc(1, size));
  if (!mem) return BY_RC_NOMEM;
  BY_RMHP* h = reinterpret_cast<BY_RMHP*>(mem);
  h->pub.mt.range_next = NextMem;
  h->pub.mt.range_free = FreeHandle;
  h->pub.nbymatch = nmatch;
  h->ranvars = vars;
  h->ranvals = vals;
  h->memorder = reinterpret_cast<BY_RMHMEM*>(mem + sizeof(BY_RMHP));
  h->swap = reinterpret_cast<char*>(h->memorder + nr);
  h->keylo = h->swap + reclen;
  h->keyhi = h->keylo + (size_t)reclen * (size_t)nr;
  h->keycols = reinterpret_cast<const DA_NAMESTR**>(mem + fixed);
  h->keyvar = reinterpret_cast<int32_t*>(h->keycols + nmatch);
  h->nmembers = nmembers;
  h->nranvars = nranvars;
  h->keysize = keysize;
  h->reclen = reclen;
  h->targenv = env;
  for (int32_t k = 0; k < nmatch; k++) {
    h->keycols[k] = &fid->vars[matchcol[k]];
    h->keyvar[k] = matchvar[k];
  }
  DA_MEMINFO mi;
  memset(&mi, 0, sizeof mi);
  mi.gennum = nmembers - 1;
  rc = fid->head.mt.getinfo(fid, DA_INFOMEM, &mi);
  if (rc != 0) {
    free(mem);
    return rc;
  }
  // The last member has no range of its own; if it holds rows, their place in the order is unknown
  // until the test at the end.
  if (mi.mfid && mi.mfid->xoehdr && mi.mfid->xoehdr->numobs > 0) h->pub.matchflags |= BY_RM_UNPLACED;
  bool alldiscrete = true;
  for (int32_t m = 0; m < nr; m++) {
    char* lo = h->keylo + (size_t)m * (size_t)reclen;
    char* hi = h->keyhi + (size_t)m * (size_t)reclen;
    int32_t off = 0;
    BY_RMHMEM* e = &h->memorder[m];
    for (int32_t k = 0; k < nmatch; k++) {
      // The values lie member by member, nranvars to each: member 2 and variable 1 of 3 give entry
      // 7.
      const DA_RANGEVALS* rv = &vals[(int64_t)m * nranvars + h->keyvar[k]];
      const DA_RANGEVAR* v = &vars[h->keyvar[k]];
      PutBound(h->keycols[k], v, rv->range[0], false, lo + off);
      PutBound(h->keycols[k], v, rv->range[1], true, hi + off);
      if (rv->range[0].op & kEqual) e->ndiscrete++;
      off += h->keycols[k]->nlng;
    }
    if (e->ndiscrete == nmatch)
      e->flags |= 0x1;
    else
      alldiscrete = false;
    // Records need not start on a 4-byte boundary, so the member number is copied in here and
    // copied out in MemNo.
    memcpy(lo + keysize, &m, 4);
    memcpy(hi + keysize, &m, 4);
  }
  if (alldiscrete && !(h->pub.matchflags & BY_RM_UNPLACED)) h->pub.matchflags |= BY_RM_DISCRETE;
  SortKeys(h, h->keylo, nr, dir);
  SortKeys(h, h->keyhi, nr, dir);
  // Members in order; ranges that interleave give no order.
  BY_RMHMEM* sorted = static_cast<BY_RMHMEM*>(malloc(sizeof(BY_RMHMEM) * (size_t)(nr > 0 ? nr : 1)));
  if (!sorted) {
    free(mem);
    return BY_RC_NOMEM;
  }
  for (int32_t i = 0; i < nr; i++) {
    int32_t a = MemNo(h, h->keylo + (size_t)i * (size_t)reclen);
    int32_t b = MemNo(h, h->keyhi + (size_t)i * (size_t)reclen);
    // Take member 0 with range 1 to 10 and member 1 with 3 to 5. The low bounds give 0, 1 and the
    // high bounds 1, 0, so the first position already differs and no handle is made.
    if (a != b || a < 0 || a >= nr) {
      free(sorted);
      free(mem);
      return 0;
    }
    sorted[i] = h->memorder[a];
    sorted[i].memno = a;
  }
  // The slots are collected in a second array first, as filling them in place would overwrite
  // entries that are still to be read by member number.
  memcpy(h->memorder, sorted, sizeof(BY_RMHMEM) * (size_t)nr);
  free(sorted);
  if ((h->pub.matchflags & BY_RM_UNPLACED) && nranvars == 1 && (vars[0].flags & kContiguous) && nr > 0) {
    const DA_RANGEVALS* f = &vals[(int64_t)h->memorder[0].memno * nranvars];
    const DA_RANGEVALS* l = &vals[(int64_t)h->memorder[nr - 1].memno * nranvars];
    // Contiguous ranges leave values outside only at the two ends. If the lowest range is open
    // below, the unplaced rows lie above all others: last when ascending, first when descending.
    // If only the highest range is open above, it is the other way round. With both ends closed
    // the rows may lie on either side, so BY_RM_UNPLACED stays set.
    if (dir > 0) {
      if (IsOpen(f->range[0]))
        h->iflags = kLast;
      else if (IsOpen(l->range[1]))
        h->iflags = kFirst;
    } else {
      if (IsOpen(l->range[0]))
        h->iflags = kFirst;
      else if (IsOpen(f->range[1]))
        h->iflags = kLast;
    }
    if (h->iflags) h->pub.matchflags &= ~BY_RM_UNPLACED;
  }
  *out = &h->pub;
  return 0;
}

}  // extern "C"
