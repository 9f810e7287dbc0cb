// Delete maps: the run finders, and the read and write routines that
// cursors use while their table has deleted rows.
#include <cstdlib>
#include <cstring>

#include "dacur.h"
#include "dadmpint.h"
#include "darc.h"

namespace {

// The first relative row in [from, to] whose bit is set (or clear); to + 1
// when none.  Works a 32-bit word at a time, the first row of a word being
// its most significant bit.
int64_t NextBit(const uint32_t* bm, int64_t from, int64_t to, bool set) {
  // With from 33 and to 70 the first word is bm[1]; shifting the mask by 1 drops row 32, and a hit
  // on the word's second highest bit gives 32 + 1 = 33.
  int64_t i = from;
  while (i <= to) {
    uint32_t w = bm[i >> 5];
    if (!set) w = ~w;
    w &= 0xFFFFFFFFu >> (i & 31);
    // __builtin_clz is undefined for 0, so a word without a hit moves i on to the first row of the
    // next word, where the mask keeps all 32 bits.
    if (w) {
      int64_t r = (i & ~(int64_t)31) + __builtin_clz(w);
      // The word is not masked above to, so a hit may lie past the range and then counts as none.
      return r <= to ? r : to + 1;
    }
    i = (i & ~(int64_t)31) + 32;
  }
  return to + 1;
}

// A count above INT32_MAX is cut to it, where a plain cast could turn it negative.
int32_t Clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : (int32_t)v; }

// The cursor's cache, made on first use for the map's bitmap size.
hs_int32_t CursorCache(DA_IOCB* iocb, DA_DMPCB* mcb, DA_DMPBM** out) {
  // The cache stays with the cursor until dadmfree, so dadmrun does not load bitmaps into the
  // writers' shared mcb->bmap.
  DA_GIOCB* g = dagiocb(iocb);
  if (!g->bmp) {
    g->bmp = dadmgetbm(mcb->dmphdr.bmapsize);
    if (!g->bmp) return DA_RC_NOMEM;
  }
  *out = g->bmp;
  return 0;
}

// Clears (or with apply false only checks) the bits of n rows from start,
// a segment at a time: one rewrite of each bitmap touched.
hs_int32_t ResetRows(DA_FCB* fcb, hs_obsno_t start, int64_t n, bool apply) {
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  DA_DMPCB* mcb = fcb->dmpcb;
  int64_t segsize = 0;
  if (!mcb || x->numdelete <= 0) return DA_RC_ASSERT;
  hs_int32_t rc = dadmsegsize(fcb, &segsize);
  if (rc != 0) return rc;
  DA_DMPBM* c = mcb->bmap;
  int64_t cleared = 0;
  hs_obsno_t r = start;
  hs_obsno_t end = start + n;  // exclusive
  while (r < end) {
    hs_obsno_t segobs = dadmsegobs(r, segsize);
    // With segsize 1000, start 990 and n 20, end is 1010: the first pass takes rows 990 to 1000,
    // the second 1001 to 1009.
    hs_obsno_t last = segobs + segsize;  // exclusive
    if (last > end) last = end;
    rc = dalocdm(fcb, segobs, c);
    if (rc != 0) return rc;
    if (!c->hte) {
      hsprint("dadmreset: No delete bit map for obs = %lld on %s\n", (long long)r, fcb->iname);
      return DA_RC_ASSERT;
    }
    // With apply false this stays 0, so the pass neither stores a bitmap nor touches a count.
    int64_t changed = 0;
    // Readers copy the bits under bmLock.
    if (apply) pthread_mutex_lock(&mcb->bmLock);
    for (; r < last; r++) {
      int64_t relobs = r - segobs;
      // numdelete is lowered only after the segment's loop, so changed is subtracted here to keep
      // the count from going below 0.
      if (!dadmisset(c->bitmap, relobs) || (apply && x->numdelete - changed <= 0)) {
        hsprint("dadmreset: Delete bit not set for obs = %lld on %s\n", (long long)r, fcb->iname);
        rc = DA_RC_ASSERT;
        break;
      }
      if (apply) {
        c->bitmap[relobs / 32] &= ~DA_DMPBIT(relobs);
        changed++;
      }
    }
    // Bits cleared before a failing row are still stored and counted, which keeps the map and
    // numdelete in step although the call returns an error.
    if (changed > 0) {
      // Every change moves the seqno, so that the caches of cursors and
      // handles take the cleared bits.
      hs_int32_t wrc = dadmchanged(fcb, c);
      if (wrc == 0) {
        dasetnumdel(fcb, x->numdelete - changed);
        cleared += changed;
      } else {
        c->offset = -1;  // read the stored bits again next time
        c->hte = nullptr;
        c->bitmap = c->own;
        if (rc == 0) rc = wrc;
      }
    }
    if (apply) pthread_mutex_unlock(&mcb->bmLock);
    if (rc != 0) break;
  }
  // Segments finished before an error count here too. The sum is formed unsigned so that it wraps
  // without signed overflow, and DA_FCB_XOE marks the row header as still to be written.
  if (cleared > 0) {
    int32_t reused = 0;
    memcpy(&reused, x->spare4, sizeof reused);
    reused = (int32_t)((uint32_t)reused + (uint32_t)cleared);
    memcpy(x->spare4, &reused, sizeof reused);
    fcb->flags |= DA_FCB_XOE;
  }
  return rc;
}

}  // namespace

extern "C" {

// Finds the first run of live rows at or after curobs, at most remain long, and joins it across
// segment borders. A return of 0 with *numrun 0 means that no live row is left or remain was not
// positive. The cursor's position is not moved; the caller does that.
hs_int32_t dadmrun(DA_IOCB* iocb, int32_t remain, hs_obsno_t* runobs, int32_t* numrun) {
  if (!iocb || !runobs || !numrun) return DA_RC_INVALID;
  *runobs = 0;
  *numrun = 0;
  DA_FCB* fcb = dacurfcb(iocb);
  DA_DMPCB* mcb = dadmcb(fcb);
  DA_DMPBM* c = nullptr;
  if (mcb) {
    hs_int32_t rc = CursorCache(iocb, mcb, &c);
    if (rc != 0) return rc;
  }
  // Plain readers run beside appends: the row count is read atomically.
  hs_obsno_t numobs = dacurnumobs(fcb);
  hs_obsno_t pos = iocb->curobs < 1 ? 1 : iocb->curobs;
  if (remain <= 0 || pos > numobs) return 0;
  if (!mcb) {
    *runobs = pos;
    *numrun = Clamp32(numobs - pos + 1 < remain ? numobs - pos + 1 : remain);
    return 0;
  }
  int64_t segsize = 0;
  hs_int32_t rc = dadmsegsize(fcb, &segsize);
  if (rc != 0) return rc;
  int64_t left = remain, run = 0;
  hs_obsno_t start = 0;
  while (left > 0 && pos <= numobs) {
    hs_obsno_t segobs = dadmsegobs(pos, segsize);
    hs_obsno_t seglast = segobs + segsize - 1;
    if (seglast > numobs) seglast = numobs;
    // The window ends at the segment's last row or after left rows, whichever comes first, since
    // one bitmap covers one segment. left shrinks only by live rows, so skipping deleted ones does
    // not shorten the run.
    hs_obsno_t winend = pos + left - 1;
    if (winend > seglast) winend = seglast;
    rc = dalocdm(fcb, segobs, c);
    if (rc != 0) return rc;
    // A segment without a bitmap has no deleted rows, so the whole window joins the run.
    if (!c->hte) {
      if (run == 0) start = pos;
      run += winend - pos + 1;
      left -= winend - pos + 1;
      pos = winend + 1;
      continue;
    }
    int64_t a = pos - segobs, b = winend - segobs;
    // If only rows 4 and 5 are deleted, curobs 4 and remain 10 give a = 3 in a first segment of 20
    // rows or more; the first clear bit is 5, so the run starts at row 6 and grows to 10 rows,
    // through row 15.
    if (run == 0) {
      int64_t s = NextBit(c->bitmap, a, b, false);
      if (s > b) {
        pos = winend + 1;  // only deleted rows here
        continue;
      }
      start = segobs + s;
      a = s;
    } else if (dadmisset(c->bitmap, a)) {
      // The run reached the end of the segment before, and this segment's first row is deleted.
      break;
    }
    int64_t e = NextBit(c->bitmap, a, b, true);
    run += e - a;
    left -= e - a;
    if (e <= b) break;  // a deleted row ends the run
    pos = winend + 1;
  }
  *runobs = start;
  *numrun = Clamp32(run);
  return 0;
}

// Finds the table's first run of deleted rows by walking the segments from row 1. It uses the
// writers' shared cache and reads the counts plainly, unlike dadmrun. *delrun stays 0 when no row
// is deleted.
hs_int32_t dadmfind(DA_IOCB* iocb, hs_obsno_t* delobs, int32_t* delrun) {
  if (!iocb || !delobs || !delrun) return DA_RC_INVALID;
  *delobs = 0;
  *delrun = 0;
  DA_FCB* fcb = dacurfcb(iocb);
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  DA_DMPCB* mcb = fcb->dmpcb;
  if (!mcb || x->numdelete <= 0 || x->numobs <= 0) return 0;
  int64_t segsize = 0;
  hs_int32_t rc = dadmsegsize(fcb, &segsize);
  if (rc != 0) return rc;
  DA_DMPBM* c = mcb->bmap;
  int64_t run = 0;
  for (hs_obsno_t segobs = 1; segobs <= x->numobs; segobs += segsize) {
    hs_obsno_t seglast = segobs + segsize - 1;
    if (seglast > x->numobs) seglast = x->numobs;
    rc = dalocdm(fcb, segobs, c);
    if (rc != 0) return rc;
    if (!c->hte) {
      // All rows here are live: they end a run begun in the segment before, or are passed over
      // while none has begun.
      if (run > 0) break;
      continue;
    }
    int64_t a = 0, b = seglast - segobs;
    if (run == 0) {
      a = NextBit(c->bitmap, 0, b, true);
      if (a > b) continue;
      *delobs = segobs + a;
    } else if (!dadmisset(c->bitmap, 0)) {
      break;
    }
    int64_t e = NextBit(c->bitmap, a, b, false);
    run += e - a;
    if (e <= b) break;
  }
  *delrun = Clamp32(run);
  return 0;
}

// Measures the deleted run that begins exactly at startobs; it does not search ahead, so a live
// startobs gives 0.
hs_int32_t dadmdelrun(DA_FCB* fcb, hs_obsno_t startobs, int32_t* delrun) {
  if (!fcb || !delrun) return DA_RC_INVALID;
  *delrun = 0;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  DA_DMPCB* mcb = fcb->dmpcb;
  if (!mcb || x->numdelete <= 0 || startobs < 1) return 0;
  int64_t segsize = 0;
  hs_int32_t rc = dadmsegsize(fcb, &segsize);
  if (rc != 0) return rc;
  DA_DMPBM* c = mcb->bmap;
  int64_t run = 0;
  hs_obsno_t pos = startobs;
  // Once run reaches INT32_MAX the clamped answer cannot change, so no further bitmap is read.
  while (pos <= x->numobs && run < INT32_MAX) {
    hs_obsno_t segobs = dadmsegobs(pos, segsize);
    hs_obsno_t seglast = segobs + segsize - 1;
    if (seglast > x->numobs) seglast = x->numobs;
    rc = dalocdm(fcb, segobs, c);
    if (rc != 0) return rc;
    if (!c->hte) break;
    int64_t a = pos - segobs, b = seglast - segobs;
    int64_t e = NextBit(c->bitmap, a, b, false);
    run += e - a;
    if (e <= b) break;
    pos = seglast + 1;
  }
  *delrun = Clamp32(run);
  return 0;
}

// Makes deleted rows live again. The work goes segment by segment and is not undone, so after an
// error the rows of earlier segments stay cleared.
hs_int32_t dadmreset(DA_FCB* fcb, hs_obsno_t startobs, int32_t numobs) {
  if (!fcb || startobs < 1 || numobs < 0) return DA_RC_INVALID;
  if (numobs == 0) return 0;
  return ResetRows(fcb, startobs, numobs, true);
}

// Clears the delete bits of rows past the new row count numobs. Clear bits are no error here,
// unlike in dadmreset, and *cleared also holds what was done before a failure.
hs_int32_t dadmcut(DA_FCB* fcb, hs_obsno_t numobs, int64_t* cleared) {
  if (!fcb || !cleared || numobs < 0) return DA_RC_INVALID;
  *cleared = 0;
  DA_DMPCB* mcb = fcb->dmpcb;
  if (!mcb) return 0;
  int64_t segsize = 0;
  hs_int32_t rc = dadmsegsize(fcb, &segsize);
  if (rc != 0) return rc;
  DA_DMPBM* c = mcb->bmap;
  // Only segments with a bitmap can hold a set bit: the hash names them.
  for (int32_t h = 0; h < mcb->numht && rc == 0; h++) {
    for (DA_DMPHT* e = mcb->ht[h]; e && rc == 0; e = e->next) {
      hs_obsno_t segobs = e->ent.baseObs;
      if (segobs < 1 || segobs + segsize - 1 <= numobs) continue;
      rc = dalocdm(fcb, segobs, c);
      if (rc != 0) break;
      if (!c->hte) continue;
      // Every bit from the first row past the new end to the segment's end.
      int64_t from = numobs + 1 > segobs ? numobs + 1 - segobs : 0;
      int64_t words = c->bmsize / 4;
      int64_t changed = 0;
      pthread_mutex_lock(&mcb->bmLock);
      for (int64_t w = from / 32; w < words; w++) {
        // With segsize 1000 and numobs 1500, the segment at 1001 has from = 500: word 15 is masked
        // by a shift of 20, which keeps rows up to 1500, and later words are cleared whole.
        uint32_t mask = w == from / 32 ? 0xFFFFFFFFu >> (from % 32) : 0xFFFFFFFFu;
        uint32_t hit = c->bitmap[w] & mask;
        if (!hit) continue;
        changed += __builtin_popcount(hit);
        c->bitmap[w] &= ~mask;
      }
      if (changed > 0) rc = dadmchanged(fcb, c);
      if (rc != 0) {
        c->offset = -1;  // read the stored bits again next time
        c->hte = nullptr;
        c->bitmap = c->own;
      }
      pthread_mutex_unlock(&mcb->bmLock);
      if (rc != 0) break;
      if (changed == 0) continue;
      int64_t left = fcb->xoe.xoe.numdelete - changed;
      dasetnumdel(fcb, left < 0 ? 0 : left);
      *cleared += changed;
    }
  }
  return rc;
}

// Fills the buffer with up to obsperbuf live rows, one file read per run, packed without gaps;
// obsvec, when given, receives their row numbers. An error or end of table after some rows returns
// 0, and numobs tells how many came.
hs_int32_t darddmp(DA_IOCB* iocb, DA_IOB* iob) {
  if (!iocb || !iob) return DA_RC_INVALID;
  DA_FCB* fcb = dacurfcb(iocb);
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  iob->numobs = 0;
  int32_t remain = iocb->obsperbuf;
  int32_t rl = x->odsreclen;
  // The product is checked in 64 bits because want * rl below is computed in 32.
  if (remain <= 0 || rl <= 0 || (int64_t)remain * rl > INT32_MAX) return DA_RC_INVALID;
  char* buf = iob->bufptr;
  hs_int32_t rc = 0;
  while (remain > 0) {
    hs_obsno_t runobs = 0;
    int32_t nrun = 0;
    rc = dadmrun(iocb, remain, &runobs, &nrun);
    if (rc != 0) break;
    if (nrun == 0) {
      rc = DA_RC_EOF;
      break;
    }
    iocb->curobs = runobs;
    int32_t want = nrun < remain ? nrun : remain;
    int32_t nread = 0;
    rc = fcb->dffd->mt.fdread(fcb->dffd, buf, want * rl, (runobs - 1) * rl, &nread);
    // Only whole rows count; a partial row at the end of a read is dropped, and a senseless length
    // counts as 0.
    int32_t got = nread / rl;
    if (got < 0 || got > want) got = 0;
    if (rc == 0 && got < want) rc = DA_RC_SHORTREAD;
    if (iob->obsvec)
      for (int32_t i = 0; i < got; i++) iob->obsvec[iob->numobs + i] = runobs + i;
    buf += (int64_t)got * rl;
    iocb->curobs += got;
    iob->numobs += got;
    remain -= got;
    if (rc != 0) break;
  }
  // With curobs 11 and a dacurbf of 10, curblock becomes 1.
  iocb->curblock = (iocb->curobs - 1) / dacurbf(iocb);
  return iob->numobs > 0 ? 0 : rc;
}

hs_int32_t dawrdmp(DA_IOCB* iocb, DA_IOB* iob) {
  if (!iocb || !iob) return DA_RC_INVALID;
  DA_FCB* fcb = dacurfcb(iocb);
  hs_obsno_t numobs = fcb->xoe.xoe.numobs;
  hs_obsno_t cur = iocb->curobs;
  if (iob->numobs > 0 && cur >= 1 && cur <= numobs) {
    // The rows of the range that lie inside the table must all be live.
    int64_t inside = numobs - cur + 1;
    // With 100 rows, cur 96 and 10 rows to write, only the 5 rows 96 to 100 are checked; the rest
    // lie past the table's end and have no delete bit to test.
    int32_t want = inside < iob->numobs ? (int32_t)inside : iob->numobs;
    hs_obsno_t runobs = 0;
    int32_t nrun = 0;
    hs_int32_t rc = dadmrun(iocb, want, &runobs, &nrun);
    if (rc != 0) return rc;
    // A run that starts later means row cur is deleted; a shorter one means a later row of the
    // range is.
    if (runobs != cur || nrun != want) return DA_RC_DELETED;
  }
  return dandwio(iocb, iob);
}

// Reuses deleted rows: check, write, then clear the bits. Clearing comes last so that a failed
// write leaves the rows deleted instead of showing half-written data as live.
hs_int32_t dawrdel(DA_IOCB* iocb, DA_IOB* iob) {
  if (!iocb || !iob) return DA_RC_INVALID;
  DA_FCB* fcb = dacurfcb(iocb);
  hs_obsno_t cur = iocb->curobs;
  int32_t n = iob->numobs;
  if (n <= 0) return 0;
  if (cur < 1 || cur > fcb->xoe.xoe.numobs - n + 1) return DA_RC_ASSERT;
  // Every row must be deleted before any is overwritten.
  hs_int32_t rc = ResetRows(fcb, cur, n, false);
  if (rc == 0) rc = dandwio(iocb, iob);
  if (rc == 0) rc = dadmreset(fcb, cur, n);
  return rc;
}

void dadmfree(DA_IOCB* iocb) {
  if (!iocb) return;
  DA_GIOCB* g = dagiocb(iocb);
  // The bitmap shares the cache's allocation, so one free releases both; the null lets CursorCache
  // make a new cache later.
  free(g->bmp);
  g->bmp = nullptr;
}

}  // extern "C"
