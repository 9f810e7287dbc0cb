// The cluster row cursor: one table of rows numbered from 1 across the open
// members in slot order, read and written through one cursor per member.
// Rows go between the member cursors and the caller's buffers without a
// copy: a member cursor is pointed at the unfilled part of the caller's
// buffer.  Member cursors are made when a transfer first reaches their
// member and kept until the cluster cursor is released.
//
// The block's counts and the members' ranges are read and changed under
// its cntLock (dacl.h); the lock is never held while a member cursor
// transfers rows.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dacl.h"
#include "dacurint.h"
#include "dacur.h"
#include "darc.h"

namespace {

// The cast undoes the `&c->pub` handed out by dacgetiocb, so pub has to stay the first member of
// CD_IOCB.
CD_IOCB* Cur(DA_IOCB* i) { return reinterpret_cast<CD_IOCB*>(i); }
CD_FCB* Block(DA_IOCB* i) { return cdfidp(i->fp)->fcb; }
// A block factor below 1 counts as 1, so the divisions by it here cannot divide by zero.
int32_t Bf(const DA_FID* f) { return f->blockfactor < 1 ? 1 : f->blockfactor; }
DA_FCB* MemFcb(DA_FID* f) { return reinterpret_cast<DA_FIDP*>(f)->fcb; }

// The result is a snapshot: another cursor may append once the lock is dropped. FindMemIOCB and
// dacdawritev therefore read the count again before they choose a member.
hs_obsno_t NumObs(CD_FCB* fcb) {
  pthread_mutex_lock(&fcb->cntLock);
  hs_obsno_t n = fcb->xoe.xoe.numobs;
  pthread_mutex_unlock(&fcb->cntLock);
  return n;
}

// Positions the cursor at a buffer's locator: a row number (DA_IOBYOBS) or
// a block number, at most one row after the last; else 0x8000020f.
hs_int32_t Locate(DA_IOCB* p, CD_FCB* fcb, hs_obsno_t loc) {
  hs_obsno_t n = NumObs(fcb);
  int32_t bf = Bf(p->fp);
  hs_obsno_t row, blk;
  // With a block factor of 10, row locator 21 and block locator 2 both lead to row 21 in block 2.
  // Locator 0 is a valid block but not a valid row.
  if (p->iom & DA_IOBYOBS) {
    if (loc < 1) return DA_RC_BADOFF;
    row = loc;
    blk = (loc - 1) / bf;
  } else {
    // Bounds loc so that loc * bf + 1 cannot overflow 64 bits.
    if (loc > (INT64_MAX - 1) / bf) return DA_RC_BADOFF;
    row = loc * bf + 1;
    blk = loc;
  }
  // With 20 rows, row 21 is accepted: a read there meets the end of the cluster and a write
  // appends. Row 22 is refused, and the cursor keeps its old position.
  if (row > n + 1) return DA_RC_BADOFF;
  p->curobs = row;
  p->curblock = blk;
  return 0;
}

// Points the member cursor at its row r and gives it room for `rows` rows.
void AtMemberRow(DA_IOCB* m, DA_FID* mfid, hs_obsno_t r) {
  m->curobs = r;
  m->curblock = (r - 1) / Bf(mfid);
}

// The row count and the byte size describe the same buffer and must change together. Both transfer
// functions call this before each member transfer, because the room left in the caller's buffer
// shrinks as members deliver their rows.
void Room(DA_IOCB* m, int32_t rows, int32_t obslen) {
  if (m->obsperbuf != rows) {
    m->obsperbuf = rows;
    m->bufsize = rows * obslen;
  }
}

// Makes the member of `slot` current, with its cursor.
hs_int32_t MakeCurrent(CD_FCB* fcb, CD_IOCB* c, int32_t slot) {
  // The current member, its cursor and its slot change together, and only after the cursor exists.
  // On failure the cluster cursor still describes the previous member.
  CD_MEM* e = &fcb->memvec[slot];
  if (!c->cache[slot]) {
    hs_int32_t rc = GetMemIOCB(c, e);
    if (rc != 0) return rc;
  }
  c->ment = e;
  c->miocb = c->cache[slot];
  c->mnum = slot;
  return 0;
}

}  // namespace

extern "C" {

hs_int32_t GetMemIOCB(CD_IOCB* c, CD_MEM* e) {
  CD_FCB* fcb = Block(&c->pub);
  // The slot is the distance from the start of memvec, so e must point into that array; it also
  // picks the cache entry.
  int32_t slot = (int32_t)(e - fcb->memvec);
  if (!e->fid || slot < 0 || slot >= fcb->cdfhdr->genmax) return DA_ASSERT();
  DA_IOCB* m = nullptr;
  hs_int32_t rc = e->fid->head.mt.getiocb(e->fid, c->pub.iom, &m);
  if (rc < 0) return rc;
  if (!m) return DA_ASSERT();
  // The cursor is stored before setbuf is tried, so that dacfreeiocb releases it even if setbuf
  // fails.
  c->cache[slot] = m;
  rc = m->mt.setbuf(m, nullptr, c->pub.bufsize);
  if (rc != 0) return rc;
  c->ncache++;
  return 0;
}

// Turns the cluster position curobs into a member and a row within it. A row past the last gives
// DA_RC_EOF, which the reader takes as the normal end; a row that no open member covers gives
// DA_RC_BADOFF.
hs_int32_t FindMemIOCB(CD_FCB* fcb, CD_IOCB* c) {
  DA_IOCB* p = &c->pub;
  hs_obsno_t r = p->curobs;
  int32_t genmax = fcb->cdfhdr->genmax;
  pthread_mutex_lock(&fcb->cntLock);
  hs_obsno_t n = fcb->xoe.xoe.numobs;
  int32_t slot = -1;
  hs_int32_t rc = 0;
  if (r > n) {
    rc = DA_RC_EOF;
  } else if (r < 1) {
    rc = DA_RC_BADOFF;
  } else if (c->ment && c->ment->fid && r >= c->ment->minobs && r <= c->ment->maxobs) {
    slot = c->mnum;
  } else {
    // Picks where the scan starts. With slot 3 current, a row past its range is sought from slot 4
    // upwards. A row before it is sought from slot 2 downwards by a sequential cursor, and from
    // slot 0 upwards by a random one.
    int32_t start = 0, step = 1;
    if (c->ment) {
      if (r > c->ment->maxobs) {
        start = c->mnum + 1;
      } else if (!(p->iom & DA_IORAN)) {
        start = c->mnum - 1;
        step = -1;
      }
    }
    for (int32_t i = start; i >= 0 && i < genmax; i += step) {
      CD_MEM* e = &fcb->memvec[i];
      if (e->fid && r >= e->minobs && r <= e->maxobs) {
        slot = i;
        break;
      }
    }
    if (slot < 0) rc = DA_RC_BADOFF;
  }
  // minobs is copied while the lock is held, because an append to an earlier member shifts it.
  hs_obsno_t minobs = slot >= 0 ? fcb->memvec[slot].minobs : 0;
  pthread_mutex_unlock(&fcb->cntLock);
  if (rc != 0) return rc;
  rc = MakeCurrent(fcb, c, slot);
  if (rc != 0) return rc;
  // With minobs 101, cluster row 105 is row 5 of the member.
  AtMemberRow(c->miocb, c->ment->fid, r - minobs + 1);
  return 0;
}

hs_int32_t dacgetiocb(DA_FID* fid, da_flags_t iom, DA_IOCB** iocbp) {
  if (!iocbp) return DA_RC_INVALID;
  *iocbp = nullptr;
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb) return DA_RC_INVALID;
  CD_FCB* fcb = fp->fcb;
  if (dacunusable(fcb)) return DA_RC_UNUSABLE;
  int32_t genmax = fcb->cdfhdr->genmax;
  // One allocation holds the cursor and, right behind it, one cache pointer per slot. calloc
  // leaves these null, which MakeCurrent reads as "no cursor yet".
  CD_IOCB* c = (CD_IOCB*)calloc(1, sizeof(CD_IOCB) + (size_t)genmax * sizeof(DA_IOCB*));
  if (!c) return DA_RC_NOMEM;
  pthread_mutex_lock(&fp->lock);
  fp->iocbCount++;
  pthread_mutex_unlock(&fp->lock);
  // Rows always move through the caller's buffers: a mapped member cursor
  // would keep its own.
  iom &= ~(uint32_t)(DA_IOMMAP | DA_IOREUSE | DA_IOINHOLE);
  // Row or block addressing and sequential or random access get a default here if the caller named
  // neither, since later code tests these bits. Member cursors are opened with the same flags.
  iom |= DA_IOBUF;
  if (!(iom & (DA_IOBYOBS | DA_IOBYBLK))) iom |= DA_IOBYBLK;
  if (!(iom & (DA_IOSEQ | DA_IORAN))) iom |= DA_IOSEQ;
  DA_IOCB* p = &c->pub;
  p->iom = iom;
  p->fp = fid;
  p->bufsize = fid->blocksize;
  p->obsperbuf = fid->blockfactor;
  p->bfi = -1;
  c->cache = reinterpret_cast<DA_IOCB**>(c + 1);
  c->mnum = -1;
  // Append mode starts just past the last row: with 20 rows and a block factor of 10, that is row
  // 21 in block 2.
  if (fp->mode == DA_OMAPPEND) {
    hs_obsno_t n = NumObs(fcb);
    p->curobs = n + 1;
    p->curblock = n / Bf(fid);
  } else {
    p->curobs = 1;
    p->curblock = 0;
  }
  p->mt.freeiocb = dacfreeiocb;
  // The open mode is enforced by the method table: an output open gets danoiov in place of the
  // reader, and an input open gets it in place of the writer.
  p->mt.dareadv = fp->mode == DA_OMOUTPUT ? danoiov : dacdareadv;
  p->mt.dawritev = fp->mode == DA_OMINPUT ? danoiov : dacdawritev;
  p->mt.setloc = dacsetloc;
  p->mt.setbuf = dacsetbuf;
  *iocbp = p;
  return 0;
}

hs_int32_t dacfreeiocb(DA_IOCB* iocb) {
  if (!iocb) return DA_RC_INVALID;
  CD_IOCB* c = Cur(iocb);
  CD_FIDP* fp = cdfidp(iocb->fp);
  pthread_mutex_lock(&fp->lock);
  fp->iocbCount--;
  pthread_mutex_unlock(&fp->lock);
  hs_int32_t last = 0;
  int32_t genmax = fp->fcb && fp->fcb->cdfhdr ? fp->fcb->cdfhdr->genmax : 0;
  for (int32_t i = 0; i < genmax; i++) {
    DA_IOCB* m = c->cache[i];
    if (!m) continue;
    // A member cursor that fails to close does not stop the loop. The last error is returned, and
    // the cluster cursor is freed all the same.
    hs_int32_t rc = m->mt.freeiocb(m);
    if (rc != 0) {
      hsprint("dacfreeiocb: DAFREEIOCB failed: Reason=%s\n", hsstrer(rc));
      last = rc;
    }
    c->cache[i] = nullptr;
  }
  free(c);
  return last;
}

// Fills the buffers in order. bfi ends as the index of the last completed buffer, and the call
// returns 0 if there is at least one. The reason for stopping is then found only in status, so a
// caller has to look at both.
hs_int32_t dacdareadv(DA_IOCB* iocb, int32_t numbuf) {
  if (!iocb) return DA_RC_INVALID;
  CD_IOCB* c = Cur(iocb);
  DA_IOCB* p = iocb;
  CD_FCB* fcb = Block(p);
  p->bfi = -1;
  if (dacunusable(fcb)) return DA_RC_UNUSABLE;
  if (numbuf < 0 || (numbuf > 0 && !p->iobvec)) return DA_RC_INVALID;
  p->numbuf = numbuf;
  int32_t obslen = fcb->xoe.xoe.obslen;
  bool seq = !(p->iom & DA_IORAN);
  hs_int32_t st = 0;
  int32_t b = 0;
  for (; b < numbuf; b++) {
    DA_IOB* iob = &p->iobvec[b];
    // A negative locator means "go on from the current position".
    if (iob->locator >= 0) {
      st = Locate(p, fcb, iob->locator);
      if (st != 0) break;
    }
    iob->numobs = 0;
    int32_t want = p->obsperbuf;
    char* fill = iob->bufptr;
    hs_obsno_t* ov = iob->obsvec;
    bool stop = false;
    while (want > 0) {
      st = FindMemIOCB(fcb, c);
      // Running out of rows in a partly filled buffer completes that buffer as a short one. The
      // next buffer, or the next call, then gets DA_RC_EOF with no rows.
      if (st == DA_RC_EOF && iob->numobs > 0) {
        st = 0;
        break;
      }
      if (st != 0) {
        stop = true;
        break;
      }
      DA_IOCB* m = c->miocb;
      CD_MEM* e = c->ment;
      DA_FCB* mf = MemFcb(e->fid);
      // The member's range is copied under the lock and used after the transfer, during which the
      // lock is not held.
      pthread_mutex_lock(&fcb->cntLock);
      bool cldel = fcb->xoe.xoe.numdelete > 0;
      hs_obsno_t mn = e->minobs, mx = e->maxobs;
      pthread_mutex_unlock(&fcb->cntLock);
      hs_obsno_t mrows = dacurnumobs(mf);
      int64_t mdel = dacurnumdel(mf);
      // The member may deliver at most the rows still missing, which keeps it inside the caller's
      // buffer.
      Room(m, want, obslen);
      if (cldel && mdel >= mrows) {
        // Every row of the member is deleted: on to the next member.
        p->curobs = mx + 1;
        continue;
      }
      c->miob.bufptr = fill;
      c->miob.obsvec = ov;
      c->miob.numobs = 0;
      // Locator -1 makes the member cursor read from the row that FindMemIOCB has just set.
      c->miob.locator = -1;
      m->iobvec = &c->miob;
      hs_int32_t mrc = m->mt.dareadv(m, 1);
      int32_t k = c->miob.numobs > 0 ? c->miob.numobs : 0;
      if (k > want) {
        st = DA_ASSERT();
        stop = true;
        break;
      }
      if (k > 0) {
        want -= k;
        iob->numobs += k;
        // The member cursor now stands after the rows it delivered. With minobs 101 and member row
        // 11 next, the cluster goes on at row 111.
        p->curobs = m->curobs + mn - 1;
        fill += (int64_t)k * obslen;
        // Row numbers must come out in cluster terms. For a member without deletions they are
        // counted back from the new position: 10 rows ending before row 111 get 101 to 110.
        // Otherwise the member's own numbers are shifted, so its row 5 becomes 105.
        if (cldel && ov) {
          if (mdel == 0) {
            for (int32_t j = 0; j < k; j++) ov[j] = p->curobs - k + j;
          } else {
            for (int32_t j = 0; j < k; j++) ov[j] += mn - 1;
          }
          ov += k;
        }
      }
      if (mrc == 0) {
        // Success without rows would leave want and curobs unchanged and repeat the loop for ever.
        if (k == 0) {
          st = DA_ASSERT();
          stop = true;
          break;
        }
        continue;
      }
      if (mrc == DA_RC_EOF && cldel && mdel > 0 && seq) {
        // The member's last rows were deleted.
        p->curobs = mx + 1;
        continue;
      }
      st = mrc;
      stop = true;
      break;
    }
    if (stop) break;
    p->bfi = b;
    st = 0;
  }
  // Buffers after the one that stopped the call are marked -1, while that buffer keeps the count
  // of rows it did receive. After a full run b equals numbuf and nothing is marked.
  for (int32_t i = b + 1; i < numbuf; i++) p->iobvec[i].numobs = -1;
  p->status = st;
  return p->bfi != -1 ? 0 : st;
}

// Writes the buffers in order; bfi, status and the return value work as in dacdareadv. A buffer
// that fails midway may already have put rows into members: its numobs is not adjusted, but curobs
// has moved past the rows written.
hs_int32_t dacdawritev(DA_IOCB* iocb, int32_t numbuf) {
  if (!iocb) return DA_RC_INVALID;
  CD_IOCB* c = Cur(iocb);
  DA_IOCB* p = iocb;
  CD_FCB* fcb = Block(p);
  DA_CDFHEAD* h = fcb->cdfhdr;
  if (CD_KIND(h->flags) == CD_KPART) return dacrangewrite(iocb, numbuf);
  if (dacunusable(fcb)) return DA_RC_UNUSABLE;
  p->bfi = -1;
  if (numbuf < 0 || (numbuf > 0 && !p->iobvec)) return DA_RC_INVALID;
  p->numbuf = numbuf;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  int32_t obslen = x->obslen;
  bool list = CD_KIND(h->flags) == CD_KLIST;
  hs_int32_t st = 0;
  for (int32_t b = 0; b < numbuf && st == 0; b++) {
    DA_IOB* iob = &p->iobvec[b];
    if (iob->locator >= 0) {
      st = Locate(p, fcb, iob->locator);
      if (st != 0) break;
    }
    int32_t remain = iob->numobs;
    if (remain < 0 || (remain > 0 && !iob->bufptr)) {
      st = DA_RC_INVALID;
      break;
    }
    c->miob.bufptr = iob->bufptr;
    c->miob.obsvec = iob->obsvec;
    while (remain > 0) {
      // Count and append slot are read afresh on each pass, since the pass before, or another
      // cursor, may have added rows.
      pthread_mutex_lock(&fcb->cntLock);
      hs_obsno_t n = x->numobs;
      int32_t ap = fcb->appnum;
      pthread_mutex_unlock(&fcb->cntLock);
      if (p->curobs == n + 1) {
        // Rows after the last go to the append member.
        if (ap < 0 || ap >= h->genmax) {
          st = CD_RC_NOBASE;
          break;
        }
        if (!fcb->memvec[ap].fid) {
          st = DA_ASSERT();
          break;
        }
        // FindMemIOCB would answer DA_RC_EOF for the row after the last, so the append member is
        // set up directly. If it starts at row 101 and the cluster holds 150 rows, row 151 is its
        // row 51.
        st = MakeCurrent(fcb, c, ap);
        if (st != 0) break;
        pthread_mutex_lock(&fcb->cntLock);
        hs_obsno_t mn = c->ment->minobs;
        pthread_mutex_unlock(&fcb->cntLock);
        AtMemberRow(c->miocb, c->ment->fid, p->curobs - mn + 1);
      } else {
        st = FindMemIOCB(fcb, c);
        if (st != 0) break;
      }
      DA_IOCB* m = c->miocb;
      CD_MEM* e = c->ment;
      DA_FCB* mf = MemFcb(e->fid);
      Room(m, remain, obslen);
      c->miob.numobs = remain;
      c->miob.locator = -1;
      m->iobvec = &c->miob;
      hs_obsno_t before = dacurnumobs(mf);
      hs_int32_t mrc = m->mt.dawritev(m, 1);
      if (mrc < 0) {
        st = mrc;
        break;
      }
      // The member reports how many rows it took. Fewer than asked is fine, as the loop offers the
      // rest again; zero would never end.
      int32_t w = c->miob.numobs;
      if (w < 1 || w > remain) {
        st = DA_ASSERT();
        break;
      }
      // Growth is measured by the member's count before and after, not by w, because rows written
      // over existing ones add nothing.
      hs_obsno_t after = dacurnumobs(mf);
      pthread_mutex_lock(&fcb->cntLock);
      hs_obsno_t mn = e->minobs;
      p->curobs = m->curobs + mn - 1;
      remain -= w;
      c->miob.bufptr += (int64_t)w * obslen;
      if (c->miob.obsvec) c->miob.obsvec += w;
      if (after > before) {
        // The member grew: the cluster and the members after it follow.
        hs_obsno_t d = after - before;
        e->maxobs += d;
        // If a member covering 101 to 150 gains 5 rows, it ends at 155, and a later member
        // starting at 151 now starts at 156. This happens under one hold of the lock, so that
        // FindMemIOCB never sees ranges that overlap or disagree with the count.
        for (int32_t i = c->mnum + 1; i < h->genmax; i++) {
          CD_MEM* o = &fcb->memvec[i];
          if (!o->fid) continue;
          o->minobs += d;
          o->maxobs += d;
        }
        x->numobs += d;
        fcb->flags |= CD_XOE;
        if (h->flags & CD_CF_SAVED) {
          hs_obsno_t total;
          // With CD_CF_SAVED set, the first 8 bytes of spare hold a count that has to grow by the
          // same amount. memcpy avoids relying on the alignment of spare.
          memcpy(&total, x->spare, 8);
          total += d;
          memcpy(x->spare, &total, 8);
        }
        if (list && fcb->glbmem && fcb->glbmem->fid) {
          DA_FCB* g = MemFcb(fcb->glbmem->fid);
          if (g) {
            dasetnumobs(g, x->numobs);
            g->flags |= DA_FCB_XOE;
          }
        }
      }
      // The cluster's record of the member follows the member's modification date; CD_CDF is set
      // only when the two differ.
      if (e->cmem && e->cmem->genmod != e->fid->xoehdr->moddate) {
        e->cmem->genmod = e->fid->xoehdr->moddate;
        fcb->flags |= CD_CDF;
      }
      pthread_mutex_unlock(&fcb->cntLock);
    }
    if (st == 0) p->bfi = b;
  }
  p->status = st;
  return p->bfi != -1 ? 0 : st;
}

hs_int32_t dacsetloc(DA_IOCB* iocb, hs_obsno_t loc) {
  if (!iocb) return DA_RC_INVALID;
  CD_FCB* fcb = Block(iocb);
  if (dacunusable(fcb)) return DA_RC_UNUSABLE;
  int32_t bf = Bf(iocb->fp);
  hs_obsno_t row, blk;
  if (iocb->iom & DA_IOBYBLK) {
    if (loc < 0 || loc > (INT64_MAX - 1) / bf) return DA_RC_INVALID;
    row = loc * bf + 1;
    blk = loc;
  } else {
    if (loc < 1) return DA_RC_INVALID;
    row = loc;
    blk = (loc - 1) / bf;
  }
  hs_obsno_t n = NumObs(fcb);
  hs_obsno_t limit = n;
  // An input cursor must land on an existing row, so an empty cluster refuses every position.
  // Other modes may also stand one row past the end in order to append, but a member list refuses
  // repositioning there altogether.
  if (cdfidp(iocb->fp)->mode != DA_OMINPUT) {
    if (CD_KIND(fcb->cdfhdr->flags) == CD_KLIST) return DA_RC_NOTSUPP;
    limit = n + 1;
  }
  if (row > limit) return DA_RC_INVALID;
  iocb->curblock = blk;
  iocb->curobs = row;
  return 0;
}

hs_int32_t dacsetbuf(DA_IOCB* iocb, DA_IOB* iobvec, int32_t bufsize) {
  if (!iocb) return DA_RC_INVALID;
  CD_IOCB* c = Cur(iocb);
  CD_FCB* fcb = Block(iocb);
  if (dacunusable(fcb)) return DA_RC_UNUSABLE;
  int32_t bs = iocb->fp->blocksize;
  int32_t rl = fcb->xoe.xoe.ioreclen;
  if (bs <= 0 || rl <= 0 || bufsize <= 0) return DA_RC_INVALID;
  // With blocks of 4000 bytes and rows of 40, a block cursor accepts 8000 bytes, which hold 200
  // rows, but not 6000. A row cursor accepts both.
  int32_t unit = (iocb->iom & DA_IOBYBLK) ? bs : rl;
  if (bufsize % unit != 0) return DA_RC_INVALID;
  iocb->iobvec = iobvec;
  iocb->bufsize = bufsize;
  iocb->obsperbuf = bufsize / rl;
  int32_t done = 0;
  // Member cursors that already exist get the new size here; those made later take it from bufsize
  // in GetMemIOCB.
  for (int32_t i = 0; i < fcb->cdfhdr->genmax && done < c->ncache; i++) {
    DA_IOCB* m = c->cache[i];
    if (!m) continue;
    done++;
    hs_int32_t rc = m->mt.setbuf(m, iobvec, bufsize);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // extern "C"
