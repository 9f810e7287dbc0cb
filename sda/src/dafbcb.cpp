// The fixed-block store: every block passes through a codec that turns a
// full block into exactly iomaxbuf bytes, so block b lies at b x iomaxbuf
// of the data file and needs no directory; the last block may hold fewer
// rows and be stored shorter.  The table's write cache of two blocks is
// shared by its cursors (dabkcur.cpp).
//
// Every routine of namespace dafb runs under the table's fblock.
#include <cstdlib>
#include <cstring>

#include "dabcb.h"
#include "darcmeta.h"

namespace {

DA_FBCB* Fb(DA_FCB* fcb) { return fcb->fbcb; }

// Block numbers start at 0: 25 rows at a blockfactor of 10 give 2. An empty table gives DA_FBNONE,
// so that it differs from one whose only block is 0.
hs_obsno_t MaxVbn(DA_FCB* fcb) {
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  if (x->numobs < 1) return DA_FBNONE;
  if (x->blockfactor < 1) return 0;
  return (x->numobs - 1) / x->blockfactor;
}

// Makes the control without block buffers, which MakeShared adds on first need; a second control
// for the same table is refused.
hs_int32_t NewFbcb(DA_FCB* fcb) {
  if (fcb->fbcb) return DA_RC_INVALID;
  DA_FBCB* f = (DA_FBCB*)calloc(1, sizeof(DA_FBCB));
  if (!f) return DA_RC_NOMEM;
  pthread_mutex_init(&f->fblock, nullptr);
  dabkempty(&f->ioblk);
  dabkempty(&f->newblk);
  fcb->fbcb = f;
  f->maxvbn = MaxVbn(fcb);
  return 0;
}

// Stores cached blocks before the row header, so a failed block write returns with the header
// unwritten and its flag still set for a later flush.
hs_int32_t Flush(DA_FCB* fcb) {
  DA_FBCB* f = Fb(fcb);
  hs_int32_t rc;
  if (f->iobuf) {
    rc = dabkflush(fcb, &f->curblk, &f->ioblk, &f->newblk, dafb::PutBlock, "daflfbcb", "new block");
    if (rc != 0) return rc;
  }
  if (fcb->flags & DA_FCB_XOE) {
    rc = dawrxoe(fcb->mdfd, &fcb->xoe, fcb->dshdr.links[DA_LINK_XOE]);
    if (rc != 0) {
      hsprint("daflfbcb: Unable to flush XOEHEAD on %s: Reason=%s\n", fcb->iname, hsstrer(rc));
      return rc;
    }
    fcb->flags &= ~(uint32_t)DA_FCB_XOE;
  }
  return 0;
}

}  // namespace

namespace dafb {

hs_int32_t MakeShared(DA_FCB* fcb) {
  DA_FBCB* f = Fb(fcb);
  if (f->iobuf) return 0;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  if (!fcb->xcext || fcb->xcext->iomaxbuf < 1 || x->blocksize < 1) return DA_RC_INVALID;
  // Sizes gain 16 bytes and round up to a multiple of 8: a blocksize of 1001 gives 1024.
  int64_t blk = ((int64_t)x->blocksize + 16 + 7) / 8 * 8;
  int64_t io = ((int64_t)fcb->xcext->iomaxbuf + 16 + 7) / 8 * 8;
  char* b = (char*)calloc(1, (size_t)(2 * blk + io));
  if (!b) return DA_RC_NOMEM;
  f->iobuf = b;
  f->ioblk.blockbuf = b;
  f->newblk.blockbuf = b + blk;
  // Both blocks share one conversion buffer, so reading or storing one overwrites the converted
  // bytes of the other. All three buffers are one allocation, freed through f->iobuf.
  f->ioblk.iobuf = f->newblk.iobuf = b + 2 * blk;
  dabkempty(&f->ioblk);
  dabkempty(&f->newblk);
  f->curblk = nullptr;
  return 0;
}

hs_int32_t GetBlock(DA_FCB* fcb, hs_obsno_t vbn, DA_VBVNODE*, DA_BLOCK* blk) {
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  DA_XCEXT* xc = fcb->xcext;
  if (vbn < 0 || !xc || xc->iomaxbuf < 1) return DA_RC_INVALID;
  int64_t off = vbn * xc->iomaxbuf;
  int64_t left = *fcb->dffd->filesize - off;
  if (left <= 0) return 518;
  // Only the last block may be short: with iomaxbuf 4096 and a file of 10000 bytes, block 2 starts
  // at 8192 and has 1808 bytes.
  int64_t len = left < xc->iomaxbuf ? left : xc->iomaxbuf;
  hs_int32_t rc = dardfull(fcb->dffd, blk->iobuf + 16, (int32_t)len, off);
  if (rc != 0) return rc;
  int outlen = x->blocksize;
  // The mask fits the block number into the codec's int; PutBlock masks the same way, so both
  // directions pass the same number.
  int r = xc->xcb->mt.unconvert(xc->xcthdl, (int)(vbn & 0x7fffffff), blk->iobuf + 16, (int)len,
                                blk->blockbuf, &outlen);
  if (r != 0 || outlen < 0 || outlen > x->blocksize) return DA_RC_XCUNCONV;
  if (x->obslen < 1 || outlen % x->obslen != 0) {
    rc = DA_ASSERT();
    hsprint("Bad unconvert on file %s: VBN=%lld Obslen=%d Blocklen=%d\n", fcb->iname, (long long)vbn,
            (int)x->obslen, outlen);
    return rc;
  }
  blk->blockOffset = off;
  blk->vbn = vbn;
  blk->numobs = outlen / x->obslen;
  // Rows count from 1: block 2 with a blockfactor of 10 begins at row 21.
  blk->blockobs = vbn * x->blockfactor + 1;
  return 0;
}

// Converts one block and stores it at its fixed place. An empty block is nothing to do, and maxvbn
// and gen move only after the write succeeded.
hs_int32_t PutBlock(DA_FCB* fcb, DA_BLOCK* blk) {
  DA_FBCB* f = Fb(fcb);
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  DA_XCEXT* xc = fcb->xcext;
  if (blk->numobs <= 0) return 0;
  if (!xc || !xc->hooked || x->obslen < 1 || blk->vbn < 0) return DA_RC_INVALID;
  int64_t rawlen = (int64_t)blk->numobs * x->obslen;
  if (rawlen > x->blocksize) return DA_ASSERT();
  int out = xc->iomaxbuf;
  int r = xc->xcb->mt.convert(xc->xcthdl, (int)(blk->vbn & 0x7fffffff), blk->blockbuf, (int)rawlen,
                              blk->iobuf + 16, &out);
  // Every block is stored converted, and a full block fills its place
  // exactly: anything else would move the blocks after it.
  if (r != 0) return out > xc->iomaxbuf ? DA_RC_XCGREW : DA_RC_XCCONV;
  if (out < 1 || out > xc->iomaxbuf) return DA_RC_XCGREW;
  if (blk->numobs >= x->blockfactor && out != xc->iomaxbuf) return DA_RC_XCCONV;
  int64_t off = blk->vbn * xc->iomaxbuf;
  if (blk->vbn > f->maxvbn && blk != &f->newblk) DA_ASSERT();
  hs_int32_t rc = fcb->dffd->mt.fdwrite(fcb->dffd, blk->iobuf + 16, out, &off);
  if (rc != 0) return rc;
  blk->blockOffset = off;
  if (blk->vbn > f->maxvbn) f->maxvbn = blk->vbn;
  f->gen++;
  return 0;
}

}  // namespace dafb

extern "C" {

hs_int32_t daifbcb(DA_FCB* fcb) {
  if (!fcb) return DA_RC_INVALID;
  return NewFbcb(fcb);
}

hs_int32_t dalfbcb(DA_FCB* fcb) {
  if (!fcb) return DA_RC_INVALID;
  return NewFbcb(fcb);
}

// Resets the control to the row header's present count and forgets both cached blocks without
// writing them, so changes to be kept must be flushed first. The buffers stay allocated.
hs_int32_t darffbcb(DA_FCB* fcb) {
  if (!fcb) return DA_RC_INVALID;
  DA_FBCB* f = Fb(fcb);
  if (!f) return 0;
  pthread_mutex_lock(&f->fblock);
  f->maxvbn = MaxVbn(fcb);
  dabkempty(&f->ioblk);
  dabkempty(&f->newblk);
  f->curblk = nullptr;
  f->gen++;
  pthread_mutex_unlock(&f->fblock);
  return 0;
}

// Without a control this returns 0 at once, and the row header is not written here either.
hs_int32_t daflfbcb(DA_FCB* fcb) {
  if (!fcb) return DA_RC_INVALID;
  DA_FBCB* f = Fb(fcb);
  if (!f) return 0;
  pthread_mutex_lock(&f->fblock);
  hs_int32_t rc = Flush(fcb);
  pthread_mutex_unlock(&f->fblock);
  return rc;
}

// Flushes when the table is open for writing and has both files, then frees the control even if
// the flush failed; the flush's code is returned.
hs_int32_t daffbcb(DA_FCB* fcb) {
  if (!fcb) return DA_RC_INVALID;
  DA_FBCB* f = Fb(fcb);
  if (!f) return 0;
  hs_int32_t rc = 0;
  pthread_mutex_lock(&f->fblock);
  if (fcb->mode != DA_OMINPUT && fcb->mdfd && fcb->dffd) rc = Flush(fcb);
  pthread_mutex_unlock(&f->fblock);
  // The lock is released and then destroyed, so the caller must make sure that no other thread
  // still uses or waits for this control.
  free(f->iobuf);
  pthread_mutex_destroy(&f->fblock);
  free(f);
  fcb->fbcb = nullptr;
  return rc;
}

}  // extern "C"
