// The cursor of access-control tables: the rows are stored encoded as in
// row-cipher tables, and every call runs inside a sync of the table
// (daacl.h).  A read for update takes the exclusive sync and, when it
// filled a buffer, the cursor keeps the table until the write-back, a new
// position or its free (flag DA_ACHOLD); a keep that was taken over after
// its bound is lost, and the cursor then has nothing.
#include <cstdlib>
#include <cstring>

#include "daaclint.h"
#include "dacurint.h"
#include "dadmp.h"
#include "darc.h"

namespace {

#define DA_ACHOLD 0x1  // the cursor keeps the table between calls

struct DA_ACIOCB {
  DA_IOCB pub;
  DA_GIOCB gen;
  da_iofp_t rdiob;
  da_iofp_t wriob;
  DA_IOB* eiob;
  uint32_t flags;
};
static_assert(offsetof(DA_ACIOCB, gen) == offsetof(DA_NCIOCB, gen));
static_assert(offsetof(DA_ACIOCB, rdiob) == offsetof(DA_NCIOCB, rdiob));
static_assert(offsetof(DA_ACIOCB, wriob) == offsetof(DA_NCIOCB, wriob));
static_assert(offsetof(DA_ACIOCB, eiob) == offsetof(DA_NCIOCB, eiob));

DA_ACIOCB* Cur(DA_IOCB* iocb) { return reinterpret_cast<DA_ACIOCB*>(iocb); }

hs_int32_t daacwap(DA_IOCB* iocb, int32_t numbuf);
hs_int32_t daacwup(DA_IOCB* iocb, int32_t numbuf);

// Whether the cursor still keeps the table; takes it back for this call.
bool Holding(DA_ACIOCB* c) {
  if (!(c->flags & DA_ACHOLD)) return false;
  if (daacresume(dacurfid(&c->pub), c) == 0) return true;
  c->flags &= ~DA_ACHOLD;
  return false;
}

da_iofp_t Writer(DA_IOCB* iocb) {
  return dacurnumdel(dacurfcb(iocb)) > 0 && !(iocb->iom & DA_IONODELMAP) ? dawrdmp : dandwio;
}

// Writes the row header when the rows changed it.
hs_int32_t WriteHeader(DA_FCB* fcb) {
  if (!(fcb->flags & DA_FCB_XOE)) return 0;
  hs_int32_t rc = dawrxoe(fcb->mdfd, &fcb->xoe, fcb->dshdr.links[DA_LINK_XOE]);
  if (rc == 0) fcb->flags &= ~DA_FCB_XOE;
  return rc;
}

// Encodes and writes the buffers (by their locators when bylocator).
hs_int32_t WriteLoop(DA_ACIOCB* c, bool bylocator, int32_t* last) {
  DA_IOCB* iocb = &c->pub;
  DA_FCB* fcb = dacurfcb(iocb);
  if (hs_int32_t rc = dancsized(iocb, &c->eiob); rc != 0) return rc;
  for (int32_t i = 0; i < iocb->numbuf; i++) {
    DA_IOB* ciob = &iocb->iobvec[i];
    hs_int32_t rc = 0;
    if (bylocator && ciob->locator >= 0) rc = dacurpos(iocb, ciob->locator, fcb->xoe.xoe.numobs);
    if (rc == 0 && ciob->numobs > iocb->obsperbuf) rc = DA_RC_INVALID;
    if (rc == 0) {
      c->eiob->obsvec = ciob->obsvec;
      rc = daeniob(fcb, ciob, c->eiob);
    }
    if (rc == 0) rc = c->wriob(iocb, c->eiob);
    if (rc != 0) return rc;
    *last = i;
  }
  return 0;
}

hs_int32_t Read(DA_IOCB* iocb, int32_t numbuf, bool bylocator, bool forupdate) {
  DA_ACIOCB* c = Cur(iocb);
  DA_FIDP* fid = dacurfid(iocb);
  DA_FCB* fcb = fid->fcb;
  iocb->numbuf = numbuf < 0 ? 0 : numbuf;
  if (!c->eiob || !iocb->iobvec) return dacurend(iocb, -1, DA_RC_INVALID, true);
  bool held = Holding(c);
  if (!held) {
    // A read for update takes the exclusive sync: its rows are written
    // back under it.
    hs_int32_t rc = daacbegin(fid, forupdate ? DA_FDSYNCWR : DA_FDSYNCRD);
    if (rc != 0) return dacurend(iocb, -1, rc, true);
  }
  c->rdiob = dacurnumdel(fcb) > 0 && !(iocb->iom & DA_IOSHOWDEL) ? darddmp : dandrio;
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
    if (rc == 0) rc = dadeiob(fcb, ciob, c->eiob);
    if (rc != 0) break;
    last = i;
  }
  if (forupdate && last >= 0) {
    c->flags |= DA_ACHOLD;
    iocb->mt.dawritev = daacwup;
    daackeep(fid, c);
  } else if (forupdate || !held) {
    // Nothing was written under the sync.
    daacend(fid, false);
    c->flags &= ~DA_ACHOLD;
    if (forupdate) iocb->mt.dawritev = daacwap;
  } else {
    daackeep(fid, c);  // a plain read while the cursor keeps the table
  }
  return dacurend(iocb, last, rc, true);
}

hs_int32_t daacrus(DA_IOCB* iocb, int32_t numbuf) { return Read(iocb, numbuf, false, false); }
hs_int32_t daacrur(DA_IOCB* iocb, int32_t numbuf) { return Read(iocb, numbuf, true, false); }
hs_int32_t daacrup(DA_IOCB* iocb, int32_t numbuf) { return Read(iocb, numbuf, true, true); }

hs_int32_t daacwap(DA_IOCB* iocb, int32_t numbuf) {
  DA_ACIOCB* c = Cur(iocb);
  DA_FIDP* fid = dacurfid(iocb);
  DA_FCB* fcb = fid->fcb;
  iocb->numbuf = numbuf < 0 ? 0 : numbuf;
  if (!c->eiob || !iocb->iobvec) return dacurend(iocb, -1, DA_RC_INVALID, false);
  if (!Holding(c)) {
    hs_int32_t rc = daacbegin(fid, DA_FDSYNCWR);
    if (rc != 0) return dacurend(iocb, -1, rc, false);
  }
  c->wriob = Writer(iocb);
  iocb->curobs = fcb->xoe.xoe.numobs + 1;
  iocb->curblock = fcb->xoe.xoe.numobs / dacurbf(iocb);
  int32_t last = -1;
  hs_int32_t rc = WriteLoop(c, false, &last);
  hs_int32_t hrc = WriteHeader(fcb);
  if (rc == 0) rc = hrc;
  hs_int32_t erc = daacend(fid, true);
  if (rc == 0) rc = erc;
  c->flags &= ~DA_ACHOLD;
  return dacurend(iocb, last, rc, false);
}

hs_int32_t daacwup(DA_IOCB* iocb, int32_t numbuf) {
  DA_ACIOCB* c = Cur(iocb);
  DA_FIDP* fid = dacurfid(iocb);
  DA_FCB* fcb = fid->fcb;
  iocb->numbuf = numbuf < 0 ? 0 : numbuf;
  if (!Holding(c)) return dacurend(iocb, -1, DA_RC_INVALID, false);
  hs_int32_t rc = 0;
  int32_t last = -1;
  if (!c->eiob || !iocb->iobvec) {
    rc = DA_RC_INVALID;
  } else {
    c->wriob = Writer(iocb);
    rc = WriteLoop(c, true, &last);
  }
  hs_int32_t hrc = WriteHeader(fcb);
  if (rc == 0) rc = hrc;
  // The write-sync release stores the change stamp: other processes see
  // the rows written back.
  hs_int32_t erc = daacend(fid, true);
  if (rc == 0) rc = erc;
  c->flags &= ~DA_ACHOLD;
  return dacurend(iocb, last, rc, false);
}

hs_int32_t daacloc(DA_IOCB* iocb, hs_obsno_t loc) {
  if (!iocb) return DA_RC_INVALID;
  DA_ACIOCB* c = Cur(iocb);
  DA_FIDP* fid = dacurfid(iocb);
  bool held = Holding(c);
  if (!held) {
    hs_int32_t rc = daacbegin(fid, DA_FDSYNCRD);
    if (rc != 0) return rc;
  }
  hs_obsno_t numobs = fid->fcb->xoe.xoe.numobs;
  bool input = fid->mode == DA_OMINPUT;
  int32_t bf = dacurbf(iocb);
  hs_obsno_t row = -1;
  if (iocb->iom & DA_IOBYBLK) {
    if (loc >= 0 && loc <= (INT64_MAX - 1) / bf) row = loc * bf + 1;
  } else {
    row = loc;
  }
  hs_int32_t rc = DA_RC_OUTSIDE;
  if (row >= 1 && row <= (input ? numobs : numobs + 1)) {
    iocb->curobs = row;
    iocb->curblock = (row - 1) / bf;
    if (!input) iocb->mt.dawritev = daacwap;
    rc = 0;
  }
  daacend(fid, false);  // nothing was written under it
  c->flags &= ~DA_ACHOLD;
  return rc;
}

hs_int32_t daacsbf(DA_IOCB* iocb, DA_IOB* iobvec, int32_t bufsize) {
  if (!iocb) return DA_RC_INVALID;
  return dancsetbuf(iocb, &Cur(iocb)->eiob, iobvec, bufsize);
}

hs_int32_t daacfio(DA_IOCB* iocb) {
  if (!iocb) return DA_RC_INVALID;
  DA_ACIOCB* c = Cur(iocb);
  DA_FIDP* fid = dacurfid(iocb);
  if (Holding(c)) daacend(fid, false);
  c->flags &= ~DA_ACHOLD;
  free(c->eiob);
  c->eiob = nullptr;
  dadmfree(iocb);
  dacurdrop(fid, "daaclio", __LINE__);
  free(c);
  return 0;
}

}  // namespace

extern "C" {

hs_int32_t daacgio(DA_FID* fp, da_flags_t iom, DA_IOCB** iocbp) {
  if (!iocbp) return DA_RC_INVALID;
  *iocbp = nullptr;
  DA_FIDP* fid = reinterpret_cast<DA_FIDP*>(fp);
  if (!fid || !fid->fcb || !(fid->fcb->locks & DA_FCBL_ACL)) return DA_RC_INVALID;
  DA_IOCB* p = nullptr;
  hs_int32_t rc = dacurnewbuf(fid, iom, sizeof(DA_ACIOCB), &p);
  if (rc != 0) return rc;
  p->mt.freeiocb = daacfio;
  p->mt.setloc = daacloc;
  p->mt.setbuf = daacsbf;
  bool random = (p->iom & DA_IORAN) != 0;
  if (fid->mode == DA_OMINPUT) {
    p->mt.dareadv = random ? daacrur : daacrus;
    p->mt.dawritev = danoiov;
  } else if (fid->mode == DA_OMUPDATE) {
    p->mt.dareadv = random ? daacrup : daacrus;
    p->mt.dawritev = daacwap;
  } else {
    p->mt.dareadv = random ? daacrur : daacrus;
    p->mt.dawritev = daacwap;
  }
  *iocbp = p;
  return 0;
}

}  // extern "C"
