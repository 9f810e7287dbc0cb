// The cursor of row-cipher tables: every row is stored encoded on its own
// (dacur.h), the data file laid out like a plain table's.  The cursor reads
// and writes stored rows through the plain routines (or, while the table
// has deleted rows, those of the delete map) into a buffer of its own and
// converts between that buffer and the caller's.
//
// Locking: reads hold the table's updateLock for reading and writes for
// writing, for the whole call.
#include <cstdlib>
#include <cstring>

#include "dacurint.h"
#include "dadmp.h"
#include "darc.h"
#include "hscrypt.h"

namespace {

// Moves rows one caller buffer at a time: a read fills eiob with stored rows through rdiob and has
// dadeiob decode them into the caller's buffer, while a write encodes with daeniob first and then
// stores through wriob. dancgio makes the cursor and fills its method slots, dancsbf must give it
// buffers before a transfer is accepted, and dancfio releases it. Buffers without a locator go on
// from curobs, which the plain routines advance. dacurend turns the outcome of each loop into bfi,
// status and the return code.
DA_NCIOCB* Cur(DA_IOCB* iocb) { return reinterpret_cast<DA_NCIOCB*>(iocb); }

bool Deleted(DA_IOCB* iocb) {
  return dacurnumdel(dacurfcb(iocb)) > 0 && !(iocb->iom & DA_IOSHOWDEL);
}

hs_int32_t Read(DA_IOCB* iocb, int32_t numbuf, bool bylocator) {
  DA_NCIOCB* c = Cur(iocb);
  DA_FCB* fcb = dacurfcb(iocb);
  iocb->numbuf = numbuf < 0 ? 0 : numbuf;
  // numbuf is stored before this check because dacurend walks iobvec up to iocb->numbuf. eiob
  // stays null until dancsbf has run.
  if (!c->eiob || !iocb->iobvec) return dacurend(iocb, -1, DA_RC_INVALID, true);
  if (pthread_rwlock_rdlock(&fcb->updateLock) != 0) return dacurend(iocb, -1, DA_RC_THRLOCK, true);
  c->rdiob = Deleted(iocb) ? darddmp : dandrio;
  int32_t last = -1;
  hs_int32_t rc = dancsized(iocb, &c->eiob);
  for (int32_t i = 0; rc == 0 && i < iocb->numbuf; i++) {
    DA_IOB* ciob = &iocb->iobvec[i];
    if (bylocator && ciob->locator >= 0) {
      rc = dacurpos(iocb, ciob->locator, fcb->xoe.xoe.numobs);
      if (rc != 0) break;
    }
    c->eiob->obsvec = ciob->obsvec;
    c->eiob->numobs = 0;
    rc = c->rdiob(iocb, c->eiob);
    if (rc != 0) break;
    rc = dadeiob(fcb, ciob, c->eiob);
    if (rc != 0) break;
    // Only a decoded buffer counts as completed: with three buffers and a failure at index 1, bfi
    // becomes 0, entries 1 and 2 get a row count of -1, and the call returns 0 with the code in
    // status.
    last = i;
  }
  pthread_rwlock_unlock(&fcb->updateLock);
  return dacurend(iocb, last, rc, true);
}

hs_int32_t dancrus(DA_IOCB* iocb, int32_t numbuf) { return Read(iocb, numbuf, false); }
hs_int32_t dancrur(DA_IOCB* iocb, int32_t numbuf) { return Read(iocb, numbuf, true); }

hs_int32_t dancwup(DA_IOCB* iocb, int32_t numbuf) {
  DA_NCIOCB* c = Cur(iocb);
  DA_FCB* fcb = dacurfcb(iocb);
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  iocb->numbuf = numbuf < 0 ? 0 : numbuf;
  if (!c->eiob || !iocb->iobvec) return dacurend(iocb, -1, DA_RC_INVALID, false);
  if (pthread_rwlock_wrlock(&fcb->updateLock) != 0)
    return dacurend(iocb, -1, DA_RC_THRLOCK, false);
  c->wriob = dacurnumdel(dacurfcb(iocb)) > 0 && !(iocb->iom & DA_IONODELMAP) ? dawrdmp : dandwio;
  int32_t last = -1;
  hs_int32_t rc = dancsized(iocb, &c->eiob);
  for (int32_t i = 0; rc == 0 && i < iocb->numbuf; i++) {
    DA_IOB* ciob = &iocb->iobvec[i];
    if (ciob->locator >= 0) {
      // The limit lets a locator name the first free row: with 10 rows, row 11 appends and row 12
      // is refused. numobs is read again each turn because an earlier buffer may have raised it.
      rc = dacurpos(iocb, ciob->locator, x->numobs + 1);
      if (rc != 0) break;
    }
    // eiob has room for obsperbuf rows, so a larger count would make daeniob write past its end.
    if (ciob->numobs > iocb->obsperbuf) {
      rc = DA_RC_INVALID;
      break;
    }
    c->eiob->obsvec = ciob->obsvec;
    rc = daeniob(fcb, ciob, c->eiob);
    if (rc != 0) break;
    rc = c->wriob(iocb, c->eiob);
    if (rc != 0) break;
    last = i;
  }
  hs_int32_t frc = (fcb->flags & DA_FCB_DIRTY) ? daflfcb(fcb) : 0;
  pthread_rwlock_unlock(&fcb->updateLock);
  hs_int32_t res = dacurend(iocb, last, rc, false);
  if (rc == 0 && frc != 0) {
    iocb->status = frc;
    return frc;
  }
  return res;
}

hs_int32_t dancsbf(DA_IOCB* iocb, DA_IOB* iobvec, int32_t bufsize) {
  if (!iocb) return DA_RC_INVALID;
  return dancsetbuf(iocb, &Cur(iocb)->eiob, iobvec, bufsize);
}

hs_int32_t dancfio(DA_IOCB* iocb) {
  if (!iocb) return DA_RC_INVALID;
  DA_NCIOCB* c = Cur(iocb);
  free(c->eiob);
  c->eiob = nullptr;
  dadmfree(iocb);
  // This must come before free(c), since dacurfid takes the cursor.
  dacurdrop(dacurfid(iocb), "dacrpio", __LINE__);
  free(c);
  return 0;
}

}  // namespace

extern "C" {

hs_int32_t daeniob(DA_FCB* fcb, DA_IOB* ciob, DA_IOB* eiob) {
  if (!fcb || !ciob || !eiob) return DA_RC_INVALID;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  eiob->numobs = 0;
  int32_t n = ciob->numobs < 0 ? 0 : ciob->numobs;
  const unsigned char* in = (const unsigned char*)ciob->bufptr;
  unsigned char* out = (unsigned char*)eiob->bufptr;
  for (int32_t i = 0; i < n; i++) {
    // dalgeom can turn an obslen of 10 into an odsreclen of (10 + 5) / 3 x 4 = 20; row 2 then goes
    // from byte 20 to byte 40.
    int r = hsncryp(in + (size_t)i * x->obslen, x->obslen, out + (size_t)i * x->odsreclen,
                    x->odsreclen);
    // Rows are found by multiplying with odsreclen, so an encoded row must fill its slot exactly.
    if (r != x->odsreclen) return DA_RC_ASSERT;
    eiob->numobs++;
  }
  return 0;
}

hs_int32_t dadeiob(DA_FCB* fcb, DA_IOB* ciob, DA_IOB* eiob) {
  if (!fcb || !ciob || !eiob) return DA_RC_INVALID;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  ciob->numobs = 0;
  int32_t n = eiob->numobs < 0 ? 0 : eiob->numobs;
  unsigned char* out = (unsigned char*)ciob->bufptr;
  const unsigned char* in = (const unsigned char*)eiob->bufptr;
  for (int32_t i = 0; i < n; i++) {
    int r = hsdcryp(out + (size_t)i * x->obslen, x->obslen, in + (size_t)i * x->odsreclen,
                    x->odsreclen);
    if (r != x->ioreclen) return DA_RC_ASSERT;
    ciob->numobs++;
  }
  return 0;
}

hs_int32_t dancgio(DA_FID* fp, da_flags_t iom, DA_IOCB** iocbp) {
  if (!iocbp) return DA_RC_INVALID;
  *iocbp = nullptr;
  DA_FIDP* fid = reinterpret_cast<DA_FIDP*>(fp);
  if (!fid || !fid->fcb) return DA_RC_INVALID;
  DA_IOCB* p = nullptr;
  hs_int32_t rc = dacurnewbuf(fid, iom, sizeof(DA_NCIOCB), &p);
  if (rc != 0) return rc;
  p->mt.freeiocb = dancfio;
  // dacurnewbuf adds DA_IOSEQ when iom asks for neither order, so the choice rests on p->iom and
  // not on iom.
  p->mt.dareadv = (p->iom & DA_IOSEQ) ? dancrus : dancrur;
  p->mt.dawritev = fid->mode == DA_OMINPUT ? danoiov : dancwup;
  p->mt.setloc = darsloc;
  p->mt.setbuf = dancsbf;
  *iocbp = p;
  return 0;
}

}  // extern "C"
