// Helpers shared by the cursor kinds.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "dacurint.h"
#include "dadmp.h"
#include "darc.h"

// Carries a cursor through the steps its kinds have in common. dacurnewbuf checks a copy of the
// row header, allocates the cursor and counts it on its open, and dacurdrop takes that count back.
// dancsetbuf sizes the stored-row buffer and dancsized checks it again before a transfer, both
// through MakeStored. dacurpos turns a locator into curobs and curblock, and dacurend or
// dacurwrend closes the loop.
void dacuradd(DA_FIDP* fid) {
  pthread_mutex_lock(&fid->iocbLock);
  fid->iocbCount++;
  pthread_mutex_unlock(&fid->iocbLock);
}

void dacurzeroreuse(DA_FCB* fcb) {
  pthread_rwlock_wrlock(&fcb->updateLock);
  memset(fcb->xoe.xoe.spare4, 0, sizeof fcb->xoe.xoe.spare4);
  pthread_rwlock_unlock(&fcb->updateLock);
}

hs_int32_t dacurhead(DA_FCB* fcb, DA_XOEHEAD* x) {
  constexpr size_t from = offsetof(DA_XOEHEAD, numobs);
  constexpr size_t to = offsetof(DA_XOEHEAD, numdelete) + sizeof(int64_t);
  // The two copies below step over exactly these 2 x 8 = 16 bytes. A field placed between the
  // counts would be left uncopied, so the build stops instead.
  static_assert(to == from + 2 * sizeof(int64_t), "the two counts lie together");
  if (pthread_rwlock_rdlock(&fcb->updateLock) != 0) return DA_RC_THRLOCK;
  char* dst = reinterpret_cast<char*>(x);
  const char* src = reinterpret_cast<const char*>(&fcb->xoe.xoe);
  memcpy(dst, src, from);
  memcpy(dst + to, src + to, sizeof *x - to);
  pthread_rwlock_unlock(&fcb->updateLock);
  x->numobs = dacurnumobs(fcb);
  x->numdelete = dacurnumdel(fcb);
  return 0;
}

hs_int32_t dacurnewbuf(DA_FIDP* fid, da_flags_t iom, size_t size, DA_IOCB** iocbp) {
  if (iom & DA_IOMMAP) return DA_RC_NOTSUPP;
  iom |= DA_IOBUF;
  if (!(iom & (DA_IOBYOBS | DA_IOBYBLK))) iom |= DA_IOBYBLK;
  if (!(iom & (DA_IOSEQ | DA_IORAN))) iom |= DA_IOSEQ;
  DA_XOEHEAD head;
  hs_int32_t hrc = dacurhead(fid->fcb, &head);
  if (hrc != 0) return hrc;
  if (head.obslen <= 0 || head.odsreclen <= 0) return DA_RC_INVALID;
  // Every refusal comes before the cursor is counted, so nothing has to be undone. Once counted,
  // it must go through a release that calls dacurdrop.
  DA_IOCB* p = (DA_IOCB*)calloc(1, size);
  if (!p) return DA_RC_NOMEM;
  dacuradd(fid);
  DA_FID* fp = &fid->pub;
  p->fp = fp;
  p->iom = iom;
  p->bufsize = fp->blocksize;
  p->obsperbuf = fp->blockfactor;
  p->bfi = -1;
  if (fid->mode == DA_OMAPPEND) {
    hs_obsno_t numobs = dacurnumobs(fid->fcb);
    // An append cursor starts at the row after the last: with 100 rows and 30 to a block that is
    // row 101, in block 100 / 30 = 3, whose first row is 91.
    p->curobs = numobs + 1;
    p->curblock = numobs / dacurbf(p);
  } else {
    p->curobs = 1;
    p->curblock = 0;
  }
  *iocbp = p;
  return 0;
}

void dacurdrop(DA_FIDP* fid, const char* stem, int line) {
  pthread_mutex_lock(&fid->iocbLock);
  if (fid->iocbCount <= 0) {
    daassert(stem, line);
    fid->iocbCount = 0;
  } else {
    fid->iocbCount--;
  }
  pthread_mutex_unlock(&fid->iocbLock);
}

hs_int32_t danoiov(DA_IOCB*, int32_t) { return danoval(); }

// Row and block are worked out in locals and stored after the last check, so a refused locator
// leaves the cursor where it was. With 30 rows to a block, row 31 gives block 30 / 30 = 1, and
// block 1 gives row 1 x 30 + 1 = 31.
hs_int32_t dacurpos(DA_IOCB* iocb, hs_obsno_t loc, hs_obsno_t limit) {
  int32_t bf = dacurbf(iocb);
  hs_obsno_t row, block;
  if (iocb->iom & DA_IOBYOBS) {
    if (loc < 1) return DA_RC_OUTSIDE;
    row = loc;
    block = (loc - 1) / bf;
  } else {
    // The upper bound keeps loc * bf + 1 within 64 bits.
    if (loc < 0 || loc > (INT64_MAX - 1) / bf) return DA_RC_OUTSIDE;
    block = loc;
    row = loc * bf + 1;
  }
  if (row > limit) return DA_RC_OUTSIDE;
  iocb->curobs = row;
  iocb->curblock = block;
  return 0;
}

hs_int32_t dacurend(DA_IOCB* iocb, int32_t last, hs_int32_t rc, bool read) {
  iocb->bfi = last;
  iocb->status = rc;
  if (read && iocb->iobvec)
    for (int32_t j = last + 1; j < iocb->numbuf; j++) iocb->iobvec[j].numobs = -1;
  // A loop that stopped partway still returns 0, so a caller must look at status and bfi to learn
  // that it stopped and where.
  return last >= 0 ? 0 : rc;
}

hs_int32_t dacurwrend(DA_IOCB* iocb, DA_FCB* fcb, bool locked, int32_t last, hs_int32_t rc) {
  if (!locked) return dacurend(iocb, last, rc, false);
  hs_int32_t frc = (fcb->flags & DA_FCB_DIRTY) ? daflfcb(fcb) : 0;
  pthread_rwlock_unlock(&fcb->updateLock);
  hs_int32_t res = dacurend(iocb, last, rc, false);
  if (rc == 0 && frc != 0) {
    iocb->status = frc;
    return frc;
  }
  return res;
}

namespace {

// The stored-row buffer of the row-cipher and access-control cursors: the
// buffer's header, then `room` bytes of stored rows.  The header comes
// first, so that the cursor keeps and frees the block through it.
struct StoredRows {
  DA_IOB iob;
  size_t room;
};
static_assert(offsetof(StoredRows, iob) == 0, "the header is the block's start");

// A stored-row buffer for per rows of rl bytes in *eiob (the old one freed).
hs_int32_t MakeStored(int32_t per, int32_t rl, DA_IOB** eiob) {
  // The product is formed in 64 bits: 70000 rows of 40000 bytes make 2800000000, which is refused
  // here but would overflow 32 bits.
  if (rl <= 0 || per < 0 || (int64_t)per * rl > INT32_MAX) return DA_RC_INVALID;
  size_t room = (size_t)per * (size_t)rl;
  StoredRows* e = (StoredRows*)calloc(1, sizeof(StoredRows) + room);
  if (!e) return DA_RC_NOMEM;
  e->iob.bufptr = (char*)(e + 1);
  e->iob.locator = -1;
  e->room = room;
  free(*eiob);
  *eiob = &e->iob;
  return 0;
}

}  // namespace

hs_int32_t dancsetbuf(DA_IOCB* iocb, DA_IOB** eiob, DA_IOB* iobvec, int32_t bufsize) {
  DA_FIDP* fid = dacurfid(iocb);
  DA_XOEHEAD* x = &fid->fcb->xoe.xoe;
  int32_t blk = iocb->fp->blocksize;
  int32_t unit = (iocb->iom & DA_IOBYBLK) ? blk : x->ioreclen;
  // With a blocksize of 800 and an ioreclen of 80, a by-block bufsize of 1600 gives 20 rows, while
  // 1000 is refused because it leaves 200 over.
  if (blk <= 0 || unit <= 0 || x->ioreclen <= 0 || bufsize <= 0 || bufsize % unit != 0)
    return DA_RC_INVALID;
  int32_t per = bufsize / x->ioreclen;
  hs_int32_t rc = MakeStored(per, x->odsreclen, eiob);
  if (rc != 0) return rc;
  iocb->obsperbuf = per;
  iocb->bufsize = bufsize;
  iocb->iobvec = iobvec;
  return 0;
}

hs_int32_t dancsized(DA_IOCB* iocb, DA_IOB** eiob) {
  const DA_XOEHEAD* x = &dacurfcb(iocb)->xoe.xoe;
  if (!*eiob || iocb->obsperbuf < 0 || x->obslen <= 0 || x->odsreclen <= 0) return DA_RC_DAMAGED;
  // The caller's rows are obslen bytes apart.
  if ((int64_t)iocb->obsperbuf * x->obslen > iocb->bufsize) return DA_RC_DAMAGED;
  const int64_t need = (int64_t)iocb->obsperbuf * x->odsreclen;
  if (need > INT32_MAX) return DA_RC_DAMAGED;
  // A buffer made for 20 rows of 108 bytes has room for 2160; if odsreclen is now 112 the need is
  // 2240 and a new one is made. A smaller need keeps the old buffer.
  if ((size_t)need <= reinterpret_cast<StoredRows*>(*eiob)->room) return 0;
  return MakeStored(iocb->obsperbuf, x->odsreclen, eiob);
}
