// Interim: the plain routines of one buffer that the cursors of
// transfer-size, row-cipher and access-control tables use, until the plain
// cursors take their place.  They read and write rows at
// (r - 1) x odsreclen in the table's data file.
#include "dacur.h"
#include "dadmp.h"
#include "darc.h"

extern "C" {

// Moves one buffer between the data file and the cursor's position: dandrio and dandwio start at
// curobs, advance it by the rows moved and derive curblock from it, so that successive calls run
// on through the table. darsloc sets the same position from a locator without touching the file.
// None of them takes a lock, and dandwio may change the shared numobs, so the caller must hold the
// table's lock around a transfer.
hs_int32_t dandrio(DA_IOCB* iocb, DA_IOB* iob) {
  if (!iocb || !iob) return DA_RC_INVALID;
  DA_FCB* fcb = dacurfcb(iocb);
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  if (iocb->curobs > x->numobs) return DA_RC_EOF;
  int32_t rl = x->odsreclen;
  if (iocb->obsperbuf <= 0 || rl <= 0 || (int64_t)iocb->obsperbuf * rl > INT32_MAX ||
      iocb->curobs < 1)
    return DA_RC_INVALID;
  int64_t left = x->numobs - iocb->curobs + 1;
  // The last buffer is cut to the rows left: with 10 rows, curobs 8 and obsperbuf 5, left is 3 and
  // three rows are read.
  int32_t n = left < iocb->obsperbuf ? (int32_t)left : iocb->obsperbuf;
  int32_t nread = 0;
  hs_int32_t rc =
      fcb->dffd->mt.fdread(fcb->dffd, iob->bufptr, n * rl, (iocb->curobs - 1) * rl, &nread);
  // Only whole rows count: 50 bytes read with an rl of 20 give 2 rows, and curobs moves by 2.
  int32_t got = nread / rl;
  if (got < 0 || got > n) got = 0;
  iob->numobs = got;
  iocb->curobs += got;
  iocb->curblock = (iocb->curobs - 1) / dacurbf(iocb);
  return rc;
}

hs_int32_t dandwio(DA_IOCB* iocb, DA_IOB* iob) {
  if (!iocb || !iob) return DA_RC_INVALID;
  DA_FCB* fcb = dacurfcb(iocb);
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  int32_t n = iob->numobs;
  if (n <= 0) return 0;
  int32_t rl = x->odsreclen;
  if (rl <= 0 || (int64_t)n * rl > INT32_MAX || iocb->curobs < 1) return DA_RC_INVALID;
  int64_t off = (iocb->curobs - 1) * rl;
  hs_int32_t rc = fcb->dffd->mt.fdwrite(fcb->dffd, iob->bufptr, n * rl, &off);
  if (rc != 0) return rc;
  iocb->curobs += n;
  iocb->curblock = (iocb->curobs - 1) / dacurbf(iocb);
  // Rewriting existing rows leaves the count alone; only a write that ends past numobs raises it
  // and marks the header as changed.
  if (iocb->curobs - 1 > x->numobs) {
    x->numobs = iocb->curobs - 1;
    fcb->flags |= DA_FCB_XOE;
  }
  return 0;
}

hs_int32_t darsloc(DA_IOCB* iocb, hs_obsno_t loc) {
  if (!iocb) return DA_RC_INVALID;
  DA_FIDP* fid = dacurfid(iocb);
  hs_obsno_t numobs = fid->fcb->xoe.xoe.numobs;
  int32_t bf = dacurbf(iocb);
  hs_obsno_t row, block;
  if (iocb->iom & DA_IOBYBLK) {
    if (loc < 0 || loc > INT32_MAX) return DA_RC_OUTSIDE;
    block = loc;
    row = block * bf + 1;
  } else {
    if (loc < 1) return DA_RC_OUTSIDE;
    row = loc;
    block = (loc - 1) / bf;
  }
  // An open that is not for input may stand one row past the end, where an append begins.
  hs_obsno_t limit = fid->mode == DA_OMINPUT ? numobs : numobs + 1;
  if (row > limit) return DA_RC_OUTSIDE;
  iocb->curblock = block;
  iocb->curobs = row;
  return 0;
}

}  // extern "C"
