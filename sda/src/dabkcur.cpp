// The cursors of codec-block tables: variable-size blocks (storage kind 3,
// davgioc) and fixed-size blocks (storage kind 4, dafgioc).  Rows are
// copied out of and into whole blocks; writes go through the table's write
// cache of two blocks (ioblk: an existing block being rewritten, newblk:
// the block being appended), and a full block is stored at once.  A buffer
// that starts at a block's first row and has room for the whole block gets
// the unconverted rows straight from the codec, and a whole new block is
// converted straight from the caller's buffer.  The variable-block cursor
// also refills blocks whose rows are all deleted, a block at a time.
//
// Locking: the store's mutex (vblock or fblock, dabcb.h) is held while a
// cursor looks at or changes the write cache, the table's vector cache or
// the directory, and while it reads a block: a reader never copies a block
// that a writer is filling or storing.  Update reads take the table's
// updateLock shared for the call, update writes exclusively (not with
// DA_IOUPDONLY, whose caller holds it); plain reads and appends take only
// the store's mutex.  Lock order: updateLock, then the store's mutex.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dabcb.h"
#include "dacurint.h"
#include "dadmp.h"
#include "darc.h"
#include "darcmeta.h"

namespace {

constexpr hs_int32_t kNotStored = 518;

DA_VIOCB* Cur(DA_IOCB* iocb) { return reinterpret_cast<DA_VIOCB*>(iocb); }
DA_XOEHEAD* Xoe(DA_FCB* fcb) { return &fcb->xoe.xoe; }
int32_t TabBf(DA_FCB* fcb) { return fcb->xoe.xoe.blockfactor; }

void Lock(DA_VIOCB* c) { pthread_mutex_lock(c->ops.lock); }
void Unlock(DA_VIOCB* c) { pthread_mutex_unlock(c->ops.lock); }

void MakeOps(DA_FCB* fcb, DA_BKOPS* o) {
  memset(o, 0, sizeof *o);
  if (fcb->xoe.xoe.semtype == DA_SEMXCVBS) {
    DA_VBCB* v = fcb->vbcb;
    o->lock = &v->vblock;
    o->flags = &v->flags;
    o->maxvbn = &v->maxvbn;
    o->none = DA_VBNONE;
    o->curblk = &v->curblk;
    o->ioblk = &v->ioblk;
    o->newblk = &v->newblk;
    o->shared = &v->iobuf;
    o->gen = &v->gen;
    o->tabvec = &v->vbvnode;
    o->get = davb::GetBlock;
    o->put = davb::PutBlock;
    o->mkshared = davb::MakeShared;
    o->vb = 1;
  } else {
    DA_FBCB* f = fcb->fbcb;
    o->lock = &f->fblock;
    o->flags = &f->flags;
    o->maxvbn = &f->maxvbn;
    o->none = DA_FBNONE;
    o->curblk = &f->curblk;
    o->ioblk = &f->ioblk;
    o->newblk = &f->newblk;
    o->shared = &f->iobuf;
    o->gen = &f->gen;
    o->get = dafb::GetBlock;
    o->put = dafb::PutBlock;
    o->mkshared = dafb::MakeShared;
  }
}

// The table's row count after rows up to `last` were written.
void Grew(DA_FCB* fcb, hs_obsno_t last) {
  if (last > fcb->xoe.xoe.numobs) __atomic_store_n(&fcb->xoe.xoe.numobs, last, __ATOMIC_RELEASE);
}

// Block numbers are kept in 32 bits by the codecs and the locators: rows
// of a block at or above 2^31 are refused rather than wrapped.
bool BlockOk(DA_FCB* fcb, hs_obsno_t row) {
  int32_t bf = TabBf(fcb);
  return row >= 1 && bf >= 1 && (row - 1) / bf <= INT32_MAX;
}

// The cursor's private buffers: the vector and codec buffer, and the block
// buffer for blocks read in part.
hs_int32_t GetIOBuffers(DA_VIOCB* c) {
  DA_FCB* fcb = dacurfcb(&c->pub);
  if (c->iobuf && c->blockbuf) return 0;
  DA_XOEHEAD* x = Xoe(fcb);
  int64_t vec = 0;
  int32_t span = 0, type = 0;
  int64_t io;
  if (c->ops.vb) {
    span = fcb->vbcb->vbhdr.vbvspan;
    type = fcb->vbcb->vbhdr.vbvtype;
    vec = ((int64_t)fcb->vbcb->vbhdr.vbvecsize + 7) / 8 * 8;
    if (span < 1 || vec < 8) return DA_RC_INVALID;
    io = ((int64_t)davb::MaxData(fcb) + 7) / 8 * 8 + 16;
  } else {
    io = ((int64_t)fcb->xcext->iomaxbuf + 7) / 8 * 8 + 16;
  }
  if (!c->iobuf) {
    c->iobuf = (char*)calloc(1, (size_t)(vec + io));
    if (!c->iobuf) return DA_RC_NOMEM;
    if (c->ops.vb) {
      // An appender empties the vector caches of the listed cursors under
      // the store's lock.
      Lock(c);
      c->vbvnode.vbvec = c->iobuf;
      davb::InitVBV(&c->vbvnode.vbv, c->iobuf, span, type);
      dabkemptyvec(&c->vbvnode);
      Unlock(c);
    }
    c->ioblk.iobuf = c->iobuf + vec;
  }
  if (!c->blockbuf) {
    c->blockbuf = (char*)calloc(1, (size_t)x->blocksize + 16);
    if (!c->blockbuf) return DA_RC_NOMEM;
  }
  return 0;
}

// Copies rows from a cached block, from curobs: at most `want`.
hs_int32_t CopyBlock(DA_VIOCB* c, const DA_BLOCK* blk, char* dst, int64_t want, int64_t* n) {
  DA_IOCB* iocb = &c->pub;
  DA_FCB* fcb = dacurfcb(iocb);
  hs_obsno_t off = iocb->curobs - blk->blockobs;
  if (off < 0 || off >= blk->numobs) {
    hs_int32_t rc = DA_ASSERT();
    if (c->ops.vb)
      hsprint("CopyBlock: DS=%s vbn=%d curobs=%d blockobs=%d numobs=%d\n", fcb->iname, (int)blk->vbn,
              (int)iocb->curobs, (int)blk->blockobs, (int)blk->numobs);
    else
      hsprint("CopyBlock: DS=%s vbn=%lld curobs=%lld blockobs=%lld numobs=%d\n", fcb->iname,
              (long long)blk->vbn, (long long)iocb->curobs, (long long)blk->blockobs,
              (int)blk->numobs);
    return rc;
  }
  int64_t k = blk->numobs - off;
  if (k > want) k = want;
  int64_t rl = Xoe(fcb)->odsreclen;
  memcpy(dst, blk->blockbuf + off * rl, (size_t)(k * rl));
  *n = k;
  return 0;
}

// ------------------------------------------------------------ reading
hs_int32_t ReadNormal(DA_IOCB* iocb, DA_IOB* iob) {
  if (!iocb || !iob) return DA_RC_INVALID;
  DA_VIOCB* c = Cur(iocb);
  DA_FCB* fcb = dacurfcb(iocb);
  DA_XOEHEAD* x = Xoe(fcb);
  hs_obsno_t numobs = dacurnumobs(fcb);
  iob->numobs = 0;
  if (iocb->curobs > numobs) return DA_RC_EOF;
  if (iocb->curobs < 1 || iocb->obsperbuf < 1 || !iob->bufptr) return DA_RC_INVALID;
  int64_t want = numobs - iocb->curobs + 1;
  if (want > iocb->obsperbuf) want = iocb->obsperbuf;
  hs_int32_t rc = GetIOBuffers(c);
  if (rc != 0) return rc;
  int32_t bf = x->blockfactor;
  int64_t rl = x->odsreclen;
  char* dst = iob->bufptr;
  int64_t got = 0;
  while (got < want) {
    if (!BlockOk(fcb, iocb->curobs)) {
      rc = DA_RC_OUTSIDE;
      break;
    }
    hs_obsno_t b = (iocb->curobs - 1) / bf;
    hs_obsno_t first = b * bf + 1;
    int64_t n = 0;
    Lock(c);
    const DA_BLOCK* cached = nullptr;
    if (*c->ops.shared) {
      if (c->ops.ioblk->vbn == b && c->ops.ioblk->numobs > 0)
        cached = c->ops.ioblk;
      else if (c->ops.newblk->vbn == b && c->ops.newblk->numobs > 0)
        cached = c->ops.newblk;
    }
    if (cached) {
      rc = CopyBlock(c, cached, dst, want - got, &n);
    } else {
      DA_VBVNODE* node = &c->vbvnode;
      DA_VBVNODE* tab = c->ops.tabvec;
      if (tab && *c->ops.shared && tab->offset >= 0 &&
          tab->vbvno == b / fcb->vbcb->vbhdr.vbvspan)
        node = tab;
      if (iocb->curobs == first && iocb->obsperbuf - got >= bf) {
        // The whole block goes straight into the caller's buffer.
        DA_BLOCK tmp = c->ioblk;
        tmp.blockbuf = dst;
        rc = c->ops.get(fcb, b, node, &tmp);
        if (rc == 0) {
          n = tmp.numobs < want - got ? tmp.numobs : want - got;
          if (n < 1) rc = DA_RC_SHORTREAD;
        }
      } else {
        if (!(c->ioblk.vbn == b && c->blkgen == *c->ops.gen)) {
          dabkempty(&c->ioblk);
          c->ioblk.blockbuf = c->blockbuf;
          rc = c->ops.get(fcb, b, node, &c->ioblk);
          if (rc == 0)
            c->blkgen = *c->ops.gen;
          else
            dabkempty(&c->ioblk);
        }
        if (rc == 0) {
          if (iocb->curobs - c->ioblk.blockobs >= c->ioblk.numobs)
            rc = DA_RC_SHORTREAD;  // rows the row count promises but the block lacks
          else
            rc = CopyBlock(c, &c->ioblk, dst, want - got, &n);
        }
      }
    }
    Unlock(c);
    if (rc == kNotStored) rc = DA_RC_SHORTREAD;
    if (rc != 0) break;
    dst += n * rl;
    got += n;
    iocb->curobs += n;
  }
  iob->numobs = (int32_t)got;
  iocb->curblock = (iocb->curobs - 1) / dacurbf(iocb);
  return got > 0 ? 0 : rc;
}

hs_int32_t ReadDelete(DA_IOCB* iocb, DA_IOB* iob) {
  if (!iocb || !iob) return DA_RC_INVALID;
  DA_FCB* fcb = dacurfcb(iocb);
  int32_t room = iocb->obsperbuf;
  iob->numobs = 0;
  if (room < 1 || !iob->bufptr) return DA_RC_INVALID;
  int64_t rl = Xoe(fcb)->odsreclen;
  int32_t total = 0;
  hs_int32_t rc = 0;
  while (total < room && iocb->curobs <= dacurnumobs(fcb)) {
    hs_obsno_t start = 0;
    int32_t len = 0;
    rc = dadmrun(iocb, room - total, &start, &len);
    if (rc != 0 || len < 1) break;
    iocb->curobs = start;
    DA_IOB part = {iob->bufptr + total * rl, nullptr, 0, -1};
    iocb->obsperbuf = len < room - total ? len : room - total;
    rc = ReadNormal(iocb, &part);
    iocb->obsperbuf = room;
    if (rc != 0) break;
    if (iob->obsvec)
      for (int32_t k = 0; k < part.numobs; k++) iob->obsvec[total + k] = start + k;
    total += part.numobs;
    if (part.numobs < 1) break;
  }
  iocb->obsperbuf = room;
  iob->numobs = total;
  iocb->curblock = (iocb->curobs - 1) / dacurbf(iocb);
  if (total > 0) return 0;
  return rc != 0 ? rc : DA_RC_EOF;
}

da_iofp_t Reader(DA_IOCB* iocb) {
  if ((iocb->iom & DA_IOSHOWDEL) || dacurnumdel(dacurfcb(iocb)) < 1) return ReadNormal;
  return ReadDelete;
}

// Positions at a buffer's locator: the rows of a block at or above 2^31
// are refused.
hs_int32_t Position(DA_IOCB* iocb, hs_obsno_t loc, hs_obsno_t limit) {
  if ((iocb->iom & DA_IOBYBLK) && (loc < 0 || loc > INT32_MAX)) return DA_RC_OUTSIDE;
  hs_int32_t rc = dacurpos(iocb, loc, limit);
  if (rc != 0) return rc;
  return BlockOk(dacurfcb(iocb), iocb->curobs) ? 0 : DA_RC_OUTSIDE;
}

enum ReadKind { kSeq, kByLocator };

hs_int32_t Read(DA_IOCB* iocb, int32_t numbuf, ReadKind kind, bool update, bool stats) {
  DA_VIOCB* c = Cur(iocb);
  DA_FCB* fcb = dacurfcb(iocb);
  iocb->numbuf = numbuf < 0 ? 0 : numbuf;
  if (!iocb->iobvec && iocb->numbuf > 0) return dacurend(iocb, -1, DA_RC_INVALID, !update);
  if (update && pthread_rwlock_rdlock(&fcb->updateLock) != 0)
    return dacurend(iocb, -1, DA_RC_THRLOCK, false);
  if (update) c->rdiob = Reader(iocb);
  DA_XOEHEAD* x = Xoe(fcb);
  stats = stats && (x->flags & DA_XOE_STATS) && (x->flags & DA_XOE_STATSBLD);
  int32_t last = -1;
  hs_int32_t rc = 0;
  for (int32_t i = 0; i < iocb->numbuf; i++) {
    iocb->bfi = i - 1;
    DA_IOB* iob = &iocb->iobvec[i];
    if (kind == kByLocator && iob->locator >= 0) {
      // The append point is accepted; reading there finds no row.
      rc = Position(iocb, iob->locator, dacurnumobs(fcb) + 1);
      if (rc != 0) break;
    }
    rc = c->rdiob(iocb, iob);
    if (rc == 0 && stats) rc = dalckvars(fcb, iob);
    if (rc != 0) break;
    last = i;
  }
  if (update) pthread_rwlock_unlock(&fcb->updateLock);
  return dacurend(iocb, last, rc, !update);
}

// ------------------------------------------------------------ writing
// Makes block b the current block of the write cache.
hs_int32_t BlockSwap(DA_VIOCB* c, hs_obsno_t b, DA_BLOCK** out) {
  DA_FCB* fcb = dacurfcb(&c->pub);
  DA_BKOPS* o = &c->ops;
  int32_t bf = TabBf(fcb);
  DA_BLOCK* cur = *o->curblk;
  hs_int32_t rc;
  if (cur && cur->vbn != b && cur->dirty && cur->numobs >= bf) {
    rc = o->put(fcb, cur);
    if (rc != 0) return rc;
    cur->dirty = 0;
    if (cur == o->newblk) dabkempty(cur);
    *o->curblk = nullptr;
  }
  DA_BLOCK* blk;
  if (o->ioblk->vbn == b) {
    blk = o->ioblk;
  } else if (o->newblk->vbn == b) {
    blk = o->newblk;
  } else if (b > *o->maxvbn) {
    blk = o->newblk;
    if (blk->dirty && blk->vbn != DA_VBNONE) {
      rc = o->put(fcb, blk);
      if (rc != 0) return rc;
    }
    dabkempty(blk);
    blk->vbn = b;
    blk->blockobs = b * bf + 1;
  } else {
    blk = o->ioblk;
    if (blk->dirty) {
      rc = o->put(fcb, blk);
      if (rc != 0) return rc;
      blk->dirty = 0;
    }
    dabkempty(blk);
    rc = o->get(fcb, b, o->tabvec, blk);
    if (rc != 0) {
      dabkempty(blk);
      return rc == kNotStored ? DA_ASSERT() : rc;
    }
  }
  *o->curblk = blk;
  *out = blk;
  return 0;
}

// Copies k rows into the cached block at row offset off; a block that
// becomes full is stored at once.
hs_int32_t Fill(DA_VIOCB* c, DA_BLOCK* blk, int64_t off, const char* src, int64_t k) {
  DA_FCB* fcb = dacurfcb(&c->pub);
  int32_t bf = TabBf(fcb);
  int64_t rl = Xoe(fcb)->odsreclen;
  bool wasFull = blk->numobs >= bf;
  memcpy(blk->blockbuf + off * rl, src, (size_t)(k * rl));
  blk->dirty = 1;
  if (off + k > blk->numobs) blk->numobs = (int32_t)(off + k);
  Grew(fcb, blk->blockobs + off + k - 1);
  if (wasFull || blk->numobs < bf) return 0;
  hs_int32_t rc = c->ops.put(fcb, blk);
  if (rc != 0) return rc;
  blk->dirty = 0;
  if (blk == c->ops.newblk) {
    dabkempty(blk);
    if (*c->ops.curblk == blk) *c->ops.curblk = nullptr;
  }
  return 0;
}

hs_int32_t EnsureShared(DA_VIOCB* c) {
  if (*c->ops.shared) return 0;
  return c->ops.mkshared(dacurfcb(&c->pub));
}

hs_int32_t WriteAll(DA_IOCB* iocb, DA_IOB* iob) {
  if (!iocb || !iob) return DA_RC_INVALID;
  DA_VIOCB* c = Cur(iocb);
  DA_FCB* fcb = dacurfcb(iocb);
  DA_XOEHEAD* x = Xoe(fcb);
  int32_t n = iob->numobs;
  if (n <= 0) return 0;
  if (!iob->bufptr || iocb->curobs < 1) return DA_RC_INVALID;
  hs_obsno_t numobs = x->numobs;
  if (dacurnumdel(fcb) >= 1 && iocb->curobs <= numobs && !(iocb->iom & DA_IONODELMAP)) {
    // The rows of the range that lie inside the table must all be live.
    int64_t inside = numobs - iocb->curobs + 1;
    int32_t want = inside < n ? (int32_t)inside : n;
    hs_obsno_t runobs = 0;
    int32_t nrun = 0;
    hs_int32_t rc = dadmrun(iocb, want, &runobs, &nrun);
    if (rc != 0) return rc;
    if (runobs != iocb->curobs || nrun != want) return DA_RC_DELETED;
  }
  int32_t bf = x->blockfactor;
  int64_t rl = x->odsreclen;
  const char* src = iob->bufptr;
  int64_t left = n;
  Lock(c);
  hs_int32_t rc = EnsureShared(c);
  while (rc == 0 && left > 0) {
    if (!BlockOk(fcb, iocb->curobs)) {
      rc = DA_RC_OUTSIDE;
      break;
    }
    hs_obsno_t b = (iocb->curobs - 1) / bf;
    int64_t off = iocb->curobs - (b * bf + 1);
    int64_t k;
    DA_BLOCK* nb = c->ops.newblk;
    if (b > *c->ops.maxvbn && nb->vbn == DA_VBNONE && off == 0 && left >= bf) {
      // A whole new block, converted straight from the caller's buffer.
      char* own = nb->blockbuf;
      nb->vbn = b;
      nb->blockobs = b * bf + 1;
      nb->numobs = bf;
      nb->blockbuf = const_cast<char*>(src);
      rc = c->ops.put(fcb, nb);
      nb->blockbuf = own;
      dabkempty(nb);
      if (rc != 0) break;
      k = bf;
      Grew(fcb, iocb->curobs + bf - 1);
    } else {
      DA_BLOCK* blk = nullptr;
      rc = BlockSwap(c, b, &blk);
      if (rc != 0) break;
      if (off > blk->numobs) {
        if (c->ops.vb) {
          rc = DA_ASSERT();
          hsprint("WriteAll: DS=%s vbn=%lld curobs=%lld blockobs=%lld numobs=%d\n", fcb->iname,
                  (long long)blk->vbn, (long long)iocb->curobs, (long long)blk->blockobs,
                  (int)blk->numobs);
        } else {
          rc = DA_RC_ASSERT;
          hsprint("Bug: DS=%s vbn=%lld curobs=%lld blockobs=%lld numobs=%d\n", fcb->iname,
                  (long long)blk->vbn, (long long)iocb->curobs, (long long)blk->blockobs,
                  (int)blk->numobs);
        }
        break;
      }
      k = bf - off < left ? bf - off : left;
      rc = Fill(c, blk, off, src, k);
      if (rc != 0) break;
    }
    src += k * rl;
    iocb->curobs += k;
    left -= k;
  }
  Unlock(c);
  fcb->flags |= DA_FCB_XOE;
  iocb->curblock = (iocb->curobs - 1) / dacurbf(iocb);
  return rc;
}

// Whether the block starting at row `first` has all its rows deleted (the
// last block: all the rows it has).  The caller holds the update lock.
hs_int32_t BlockFree(DA_FCB* fcb, hs_obsno_t first, bool* isFree) {
  *isFree = false;
  hs_obsno_t numobs = fcb->xoe.xoe.numobs;
  int32_t bf = TabBf(fcb);
  if (bf < 1 || first < 1 || first > numobs || (first - 1) % bf != 0) return 0;
  if (dacurnumdel(fcb) < 1) return 0;
  int32_t run = 0;
  hs_int32_t rc = dadmdelrun(fcb, first, &run);
  if (rc != 0) return rc;
  *isFree = run >= bf || (run > 0 && first + run - 1 >= numobs);
  return 0;
}

// The first block whose rows are all deleted: its first row, or 0.  Sets
// flag 4 of the store when there is one.  The caller holds the update
// lock, not the store's mutex.
hs_int32_t CheckFreeBlock(DA_VIOCB* c, hs_obsno_t* row) {
  DA_FCB* fcb = dacurfcb(&c->pub);
  *row = 0;
  Lock(c);
  *c->ops.flags &= ~(uint32_t)DA_VBF_FREEBLK;
  Unlock(c);
  hs_obsno_t numobs = fcb->xoe.xoe.numobs;
  int32_t bf = TabBf(fcb);
  if (dacurnumdel(fcb) < 1 || numobs < 1 || bf < 1) return 0;
  for (hs_obsno_t first = 1; first <= numobs; first += bf) {
    bool isFree = false;
    hs_int32_t rc = BlockFree(fcb, first, &isFree);
    if (rc != 0) return rc;
    if (isFree) {
      *row = first;
      Lock(c);
      *c->ops.flags |= DA_VBF_FREEBLK;
      Unlock(c);
      return 0;
    }
  }
  return 0;
}

// Leaves the reuse of deleted blocks: the cursor goes to the append point.
void LeaveHole(DA_IOCB* iocb) {
  DA_VIOCB* c = Cur(iocb);
  DA_FCB* fcb = dacurfcb(iocb);
  iocb->curobs = fcb->xoe.xoe.numobs + 1;
  iocb->curblock = (iocb->curobs - 1) / dacurbf(iocb);
  iocb->iom &= ~(uint32_t)(DA_IOINHOLE | DA_IOBLKREUSE);
  if (c->gen.savwriob) c->wriob = c->gen.savwriob;
}

hs_int32_t WriteDelete(DA_IOCB* iocb, DA_IOB* iob) {
  if (!iocb || !iob) return DA_RC_INVALID;
  DA_VIOCB* c = Cur(iocb);
  DA_FCB* fcb = dacurfcb(iocb);
  DA_XOEHEAD* x = Xoe(fcb);
  int32_t n = iob->numobs;
  if (n <= 0) return 0;
  int32_t bf = x->blockfactor;
  if (n > bf || !iob->bufptr) return DA_ASSERT();
  // The block may have been refilled since the cursor found it: it is
  // looked at again before a row is copied, and another free block or the
  // append point taken when it is no longer free.
  bool isFree = false;
  hs_int32_t rc = BlockFree(fcb, iocb->curobs, &isFree);
  if (rc != 0) return rc;
  if (!isFree) {
    hs_obsno_t row = 0;
    rc = CheckFreeBlock(c, &row);
    if (rc != 0) return rc;
    if (row == 0) {
      LeaveHole(iocb);
      return c->wriob(iocb, iob);
    }
    iocb->curobs = row;
  }
  hs_obsno_t numobs = x->numobs;
  hs_obsno_t b = (iocb->curobs - 1) / bf;
  Lock(c);
  rc = EnsureShared(c);
  DA_BLOCK* blk = nullptr;
  if (rc == 0) rc = BlockSwap(c, b, &blk);
  if (rc == 0 && iocb->curobs != blk->blockobs) {
    rc = DA_ASSERT();
    hsprint("WriteDelete: DS=%s vbn=%lld curobs=%lld blockobs=%lld\n", fcb->iname,
            (long long)blk->vbn, (long long)iocb->curobs, (long long)blk->blockobs);
  }
  if (rc == 0) rc = Fill(c, blk, 0, iob->bufptr, n);
  Unlock(c);
  if (rc != 0) return rc;
  int64_t reused = numobs - iocb->curobs + 1;
  if (reused > n) reused = n;
  rc = dadmreset(fcb, iocb->curobs, (int32_t)reused);
  fcb->flags |= DA_FCB_XOE;
  if (rc != 0) return rc;
  hs_obsno_t row = 0;
  rc = CheckFreeBlock(c, &row);
  if (rc != 0) return rc;
  if (row != 0) {
    iocb->curobs = row;
    iocb->curblock = (row - 1) / dacurbf(iocb);
  } else {
    LeaveHole(iocb);
  }
  return 0;
}

// Feeds the column statistics, when the table keeps them, from the
// buffers about to be written, and checks their row counts.
hs_int32_t Prepare(DA_IOCB* iocb) {
  DA_FCB* fcb = dacurfcb(iocb);
  if (!iocb->iobvec && iocb->numbuf > 0) return DA_RC_INVALID;
  for (int32_t i = 0; i < iocb->numbuf; i++) {
    const DA_IOB* b = &iocb->iobvec[i];
    if (b->numobs > iocb->obsperbuf || (b->numobs > 0 && !b->bufptr)) return DA_RC_INVALID;
  }
  if (!(fcb->xoe.xoe.flags & DA_XOE_STATS)) return 0;
  for (int32_t i = 0; i < iocb->numbuf; i++) {
    DA_IOB* iob = &iocb->iobvec[i];
    if (iob->numobs < 1) continue;
    hs_int32_t rc = dalckvars(fcb, iob);
    if (rc != 0) return rc;
  }
  return 0;
}

hs_int32_t Append(DA_IOCB* iocb, int32_t numbuf) {
  DA_VIOCB* c = Cur(iocb);
  DA_FCB* fcb = dacurfcb(iocb);
  iocb->numbuf = numbuf < 0 ? 0 : numbuf;
  hs_int32_t rc = Prepare(iocb);
  if (rc != 0) return dacurend(iocb, -1, rc, false);
  bool parts = fcb->xoe.xoe.partsize != 0;
  iocb->curobs = dacurnumobs(fcb) + 1;
  c->wriob = WriteAll;
  int32_t last = -1;
  for (int32_t i = 0; i < iocb->numbuf; i++) {
    iocb->bfi = i - 1;
    rc = parts ? danpwio(iocb, &iocb->iobvec[i]) : WriteAll(iocb, &iocb->iobvec[i]);
    if (rc != 0) break;
    last = i;
  }
  iocb->curblock = (iocb->curobs - 1) / dacurbf(iocb);
  return dacurend(iocb, last, rc, false);
}

hs_int32_t Update(DA_IOCB* iocb, int32_t numbuf) {
  DA_VIOCB* c = Cur(iocb);
  DA_FCB* fcb = dacurfcb(iocb);
  DA_XOEHEAD* x = Xoe(fcb);
  bool locked = !(iocb->iom & DA_IOUPDONLY);
  bool parts = x->partsize != 0;
  iocb->numbuf = numbuf < 0 ? 0 : numbuf;
  if (locked && pthread_rwlock_wrlock(&fcb->updateLock) != 0)
    return dacurend(iocb, -1, DA_RC_THRLOCK, false);
  hs_int32_t rc = Prepare(iocb);
  int32_t last = -1;
  if (rc == 0) {
    c->gen.savwriob = WriteAll;
    c->wriob = (iocb->iom & DA_IOINHOLE) ? WriteDelete : WriteAll;
    for (int32_t i = 0; i < iocb->numbuf; i++) {
      iocb->bfi = i - 1;
      DA_IOB* iob = &iocb->iobvec[i];
      if (iob->locator >= 0) {
        hs_obsno_t before = iocb->curobs;
        // The append point is a place to write to.
        rc = Position(iocb, iob->locator, x->numobs + 1);
        if (rc != 0) break;
        // A buffer placed elsewhere is written there, not into a free block.
        if ((iocb->iom & DA_IOINHOLE) && iocb->curobs != before) {
          iocb->iom &= ~(uint32_t)(DA_IOINHOLE | DA_IOBLKREUSE);
          c->wriob = WriteAll;
        }
      }
      rc = parts ? danpwio(iocb, iob) : c->wriob(iocb, iob);
      if (rc != 0) break;
      last = i;
    }
  }
  return dacurwrend(iocb, fcb, locked, last, rc);
}

// ------------------------------------------------------------ positioning
hs_int32_t SetLoc(DA_IOCB* iocb, hs_obsno_t loc, bool reuse) {
  if (!iocb) return DA_RC_INVALID;
  DA_VIOCB* c = Cur(iocb);
  DA_FIDP* fid = dacurfid(iocb);
  DA_FCB* fcb = fid->fcb;
  int32_t bf = dacurbf(iocb);
  hs_obsno_t row, block;
  if (iocb->iom & DA_IOBYBLK) {
    if (loc < 0 || loc > INT32_MAX) return DA_RC_OUTSIDE;
    block = loc;
    row = loc * bf + 1;
  } else {
    if (loc < 1) return DA_RC_OUTSIDE;
    row = loc;
    block = (loc - 1) / bf;
  }
  if (!BlockOk(fcb, row)) return DA_RC_OUTSIDE;
  hs_obsno_t numobs = dacurnumobs(fcb);
  if (row > (fid->mode == DA_OMINPUT ? numobs : numobs + 1)) return DA_RC_OUTSIDE;
  if (reuse) {
    iocb->iom &= ~(uint32_t)(DA_IOINHOLE | DA_IOBLKREUSE);
    Lock(c);
    bool known = (*c->ops.flags & DA_VBF_FREEBLK) != 0;
    Unlock(c);
    if ((iocb->iom & DA_IOREUSE) && iocb->udata && fid->mode == DA_OMUPDATE && known &&
        row == numobs + 1) {
      bool locked = !(iocb->iom & DA_IOUPDONLY);
      if (locked && pthread_rwlock_wrlock(&fcb->updateLock) != 0) return DA_RC_THRLOCK;
      hs_obsno_t free = 0;
      hs_int32_t rc = CheckFreeBlock(c, &free);
      if (locked) pthread_rwlock_unlock(&fcb->updateLock);
      if (rc != 0) return rc;
      if (free != 0) {
        row = free;
        block = (row - 1) / bf;
        *static_cast<int32_t*>(iocb->udata) = TabBf(fcb);
        iocb->iom |= DA_IOINHOLE | DA_IOBLKREUSE;
      }
    }
  }
  iocb->curblock = block;
  iocb->curobs = row;
  return 0;
}

// ------------------------------------------------------------ make and free
hs_int32_t Free(DA_IOCB* iocb, const char* stem, int line) {
  if (!iocb) return DA_RC_INVALID;
  DA_VIOCB* c = Cur(iocb);
  DA_FIDP* fid = dacurfid(iocb);
  if (c->ops.vb && fid->fcb && fid->fcb->vbcb) {
    // Other cursors' makes and frees change the links under the lock.
    Lock(c);
    if (c->list.next) hslunlink(&c->list);
    Unlock(c);
  }
  free(c->iobuf);
  free(c->blockbuf);
  dadmfree(iocb);
  if (iocb->iom & DA_IOREUSE) free(iocb->udata);
  iocb->udata = nullptr;
  dacurdrop(fid, stem, line);
  free(c);
  return 0;
}

hs_int32_t Make(DA_FID* fp, da_flags_t iom, DA_IOCB** iocbp, bool vb);

}  // namespace

hs_int32_t dabkflush(DA_FCB* fcb, DA_BLOCK** curblk, DA_BLOCK* ioblk, DA_BLOCK* newblk,
                     hs_int32_t (*put)(DA_FCB* fcb, DA_BLOCK* blk), const char* who,
                     const char* newtext) {
  if (ioblk->dirty && newblk->dirty && ioblk->vbn == newblk->vbn) DA_ASSERT();
  hs_int32_t rc;
  if (ioblk->dirty) {
    rc = put(fcb, ioblk);
    if (rc != 0) {
      hsprint("%s: Unable to flush block on %s: Reason=%s\n", who, fcb->iname, hsstrer(rc));
      return rc;
    }
    ioblk->dirty = 0;
  }
  if (newblk->dirty) {
    rc = put(fcb, newblk);
    if (rc != 0) {
      hsprint("%s: Unable to flush %s on %s: Reason=%s\n", who, newtext, fcb->iname, hsstrer(rc));
      return rc;
    }
    newblk->dirty = 0;
    if (newblk->numobs >= TabBf(fcb)) {
      if (*curblk == newblk) *curblk = nullptr;
      dabkempty(newblk);
    }
  }
  return 0;
}

extern "C" {

// ------------------------------------------------------------ variable blocks
static hs_int32_t davfioc(DA_IOCB* iocb) { return Free(iocb, "dabkcur", __LINE__); }
static hs_int32_t davsloc(DA_IOCB* iocb, hs_obsno_t loc) { return SetLoc(iocb, loc, true); }
static hs_int32_t davsbuf(DA_IOCB* iocb, DA_IOB* iobvec, int32_t bufsize) {
  return darsbuf(iocb, iobvec, bufsize);
}
static hs_int32_t davsrds(DA_IOCB* iocb, int32_t numbuf) {
  return iocb ? Read(iocb, numbuf, kSeq, false, true) : DA_RC_INVALID;
}
static hs_int32_t davsrdr(DA_IOCB* iocb, int32_t numbuf) {
  return iocb ? Read(iocb, numbuf, kByLocator, false, false) : DA_RC_INVALID;
}
static hs_int32_t davsrus(DA_IOCB* iocb, int32_t numbuf) {
  return iocb ? Read(iocb, numbuf, kSeq, true, false) : DA_RC_INVALID;
}
static hs_int32_t davsrur(DA_IOCB* iocb, int32_t numbuf) {
  return iocb ? Read(iocb, numbuf, kByLocator, true, false) : DA_RC_INVALID;
}
static hs_int32_t davswrs(DA_IOCB* iocb, int32_t numbuf) {
  return iocb ? Append(iocb, numbuf) : DA_RC_INVALID;
}
static hs_int32_t davswup(DA_IOCB* iocb, int32_t numbuf) {
  return iocb ? Update(iocb, numbuf) : DA_RC_INVALID;
}
hs_int32_t davgioc(DA_FID* fp, da_flags_t iom, DA_IOCB** iocbp) { return Make(fp, iom, iocbp, true); }

// ------------------------------------------------------------ fixed blocks
static hs_int32_t daffioc(DA_IOCB* iocb) { return Free(iocb, "dabkcur", __LINE__); }
static hs_int32_t dafsloc(DA_IOCB* iocb, hs_obsno_t loc) { return SetLoc(iocb, loc, false); }
static hs_int32_t dafsbuf(DA_IOCB* iocb, DA_IOB* iobvec, int32_t bufsize) {
  return darsbuf(iocb, iobvec, bufsize);
}
static hs_int32_t dafsrds(DA_IOCB* iocb, int32_t numbuf) { return davsrds(iocb, numbuf); }
static hs_int32_t dafsrdr(DA_IOCB* iocb, int32_t numbuf) { return davsrdr(iocb, numbuf); }
static hs_int32_t dafsrus(DA_IOCB* iocb, int32_t numbuf) { return davsrus(iocb, numbuf); }
static hs_int32_t dafsrur(DA_IOCB* iocb, int32_t numbuf) { return davsrur(iocb, numbuf); }
static hs_int32_t dafswrs(DA_IOCB* iocb, int32_t numbuf) { return davswrs(iocb, numbuf); }
static hs_int32_t dafswup(DA_IOCB* iocb, int32_t numbuf) { return davswup(iocb, numbuf); }
hs_int32_t dafgioc(DA_FID* fp, da_flags_t iom, DA_IOCB** iocbp) { return Make(fp, iom, iocbp, false); }

}  // extern "C"

namespace {

hs_int32_t Make(DA_FID* fp, da_flags_t iom, DA_IOCB** iocbp, bool vb) {
  if (!iocbp) return DA_RC_INVALID;
  *iocbp = nullptr;
  DA_FIDP* fid = reinterpret_cast<DA_FIDP*>(fp);
  if (!fid || !fid->fcb) return DA_RC_INVALID;
  DA_FCB* fcb = fid->fcb;
  DA_XOEHEAD head;
  hs_int32_t hrc = dacurhead(fcb, &head);
  if (hrc != 0) return hrc;
  const DA_XOEHEAD* x = &head;
  // Rows of these tables are always copied: no mapped cursor.
  if (iom & DA_IOMMAP) return DA_RC_INVALID;
  iom |= DA_IOBUF;
  if (!(iom & (DA_IOBYOBS | DA_IOBYBLK))) iom |= DA_IOBYBLK;
  if (!(iom & (DA_IOSEQ | DA_IORAN))) iom |= DA_IOSEQ;
  iom &= ~(uint32_t)(DA_IOREUSE | DA_IOINHOLE | DA_IOBLKREUSE);
  if ((iom & DA_IOUPDONLY) && fid->mode != DA_OMUPDATE) return DA_RC_INVALID;
  bool store = vb ? fcb->vbcb != nullptr : fcb->fbcb != nullptr;
  if (!store || !fcb->xcext || !fcb->xcext->hooked || fcb->xcext->iomaxbuf < 1 || x->obslen < 1 ||
      x->blockfactor < 1 || x->blocksize < 1 || x->odsreclen != x->obslen || fp->blockfactor < 1 ||
      (vb && fcb->vbcb->vbhdr.vbvspan < 1))
    return DA_RC_INVALID;
  DA_VIOCB* c = (DA_VIOCB*)calloc(1, sizeof(DA_VIOCB));
  if (!c) return DA_RC_NOMEM;
  dacuradd(fid);
  MakeOps(fcb, &c->ops);
  dabkempty(&c->ioblk);
  dabkemptyvec(&c->vbvnode);
  DA_IOCB* p = &c->pub;
  p->fp = fp;
  p->iom = iom;
  p->bufsize = fp->blocksize;
  p->obsperbuf = fp->blockfactor;
  p->bfi = -1;
  p->mt.freeiocb = vb ? davfioc : daffioc;
  if (vb) {
    Lock(c);
    hslinstail(&fcb->vbcb->viocbs, &c->list);
    Unlock(c);
  }
  hs_obsno_t numobs = dacurnumobs(fcb);
  if (fid->mode == DA_OMAPPEND) {
    p->curobs = numobs + 1;
    p->curblock = numobs / dacurbf(p);
  } else {
    p->curobs = 1;
    p->curblock = 0;
  }
  if (vb && (x->flags & DA_XOE_ADDAVAIL)) {
    if (dacurnumdel(fcb) >= 1 && (iom & DA_IOBYOBS)) {
      p->udata = calloc(1, sizeof(int32_t));
      if (!p->udata) {
        Free(p, "dabkcur", __LINE__);
        return DA_RC_NOMEM;
      }
      p->iom |= DA_IOREUSE;
    }
    dacurzeroreuse(fcb);
  }
  p->mt.setloc = vb ? davsloc : dafsloc;
  p->mt.setbuf = vb ? davsbuf : dafsbuf;
  hs_int32_t rc = 0;
  if (iom & DA_IOUPDONLY) {
    p->mt.dareadv = danoiov;
    p->mt.dawritev = vb ? davswup : dafswup;
  } else if (fid->mode == DA_OMUPDATE) {
    if (vb)
      p->mt.dareadv = (iom & DA_IOSEQ) ? davsrus : davsrur;
    else
      p->mt.dareadv = (iom & DA_IOSEQ) ? dafsrus : dafsrur;
    p->mt.dawritev = vb ? davswup : dafswup;
    if (p->iom & DA_IOREUSE) {
      hs_obsno_t row = 0;
      if (pthread_rwlock_wrlock(&fcb->updateLock) != 0) {
        rc = DA_RC_THRLOCK;
      } else {
        rc = CheckFreeBlock(c, &row);
        pthread_rwlock_unlock(&fcb->updateLock);
      }
    }
  } else {
    if (vb)
      p->mt.dareadv = (iom & DA_IOSEQ) ? davsrds : davsrdr;
    else
      p->mt.dareadv = (iom & DA_IOSEQ) ? dafsrds : dafsrdr;
    if (fid->mode == DA_OMINPUT)
      p->mt.dawritev = danoiov;
    else
      p->mt.dawritev = vb ? davswrs : dafswrs;
  }
  c->rdiob = Reader(p);
  c->wriob = WriteAll;
  c->gen.savwriob = WriteAll;
  if (rc == 0 && fid->mode != DA_OMINPUT) {
    // The shared buffer, and the partial last block in newblk so that
    // appends go on filling it.
    Lock(c);
    if (!*c->ops.shared) {
      rc = c->ops.mkshared(fcb);
      int32_t bf = x->blockfactor;
      if (rc == 0 && numobs % bf != 0) {
        DA_BLOCK* nb = c->ops.newblk;
        rc = c->ops.get(fcb, (numobs - 1) / bf, c->ops.tabvec, nb);
        if (rc == kNotStored) rc = DA_ASSERT();
        if (rc != 0)
          dabkempty(nb);
        else if (vb)
          *c->ops.curblk = nb;
      }
    }
    Unlock(c);
  }
  if (rc != 0) {
    Free(p, "dabkcur", __LINE__);
    return rc;
  }
  *iocbp = p;
  return 0;
}

}  // namespace
