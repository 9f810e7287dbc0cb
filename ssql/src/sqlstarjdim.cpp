// The rows of a star join's dimension block: the buffer a dimension thread
// loads (spilling whole buffers to one temporary file beyond its size), the
// row sources that hand the kept rows out again on every pass (memory or
// temporary file), and the block's close (sqlstarint.h).
#include <cstring>

#include "sqlgcb.h"
#include "sqlstarint.h"
#include "sqxstr.h"
#include "xik.h"
#include "xo.h"
#include "xq.h"
#include "xv.h"

namespace {

constexpr char kStem[] = "sqlstarjdim";

#define STJ_TRACE(dqb, rc) sqlstartrace(Gcb(dqb), (rc), kStem, __LINE__)
#define STJ_ASSERT() sqlstarassert(kStem, __LINE__)

SQL_GCB* Gcb(const SQSSDQB* dqb) { return dqb->sdc ? dqb->sdc->gcb : nullptr; }

// Writes the loaded bytes to the temporary file.
int32_t Spill(SQSSDQB* dqb) {
  if (dqb->used <= 0) return 0;
  if (!dqb->spill) {
    void* tfd = nullptr;
    const int32_t rc = xqtmpfil(&tfd);
    if (rc != 0) return STJ_TRACE(dqb, rc);
    dqb->spill = tfd;
  }
  const int32_t n = xqtmpwr(dqb->spill, dqb->rowbuf, (int32_t)dqb->used);
  if (n != (int32_t)dqb->used) return STJ_TRACE(dqb, SQSS_RC_SHORTWRITE);
  dqb->used = 0;
  dqb->nrows = 0;
  return 0;
}

}  // namespace

int32_t StarDimBuffer(SQSSDQB* dqb, int64_t rowlen, int64_t dimbuf) {
  if (rowlen <= 0 || dimbuf <= 0) return STJ_ASSERT();
  int64_t size = dimbuf > rowlen ? dimbuf : rowlen;
  // One write to the temporary file is at most 2 GiB.
  if (size > 0x7FFFFFFF) size = 0x7FFFFFFF;
  dqb->rowlen = rowlen;
  dqb->rowsperbuf = size / rowlen;
  dqb->bufsize = dqb->rowsperbuf * rowlen;
  SQL_GCB* gcb = Gcb(dqb);
  dqb->rowbuf = gcb ? static_cast<char*>(sqlmem(gcb, dqb->bufsize, SQL_MEM_MAYFAIL)) : nullptr;
  if (!dqb->rowbuf) return STJ_ASSERT(), SQSS_RC_NOMEM;
  dqb->used = dqb->row = dqb->nrows = dqb->nobs = dqb->ndups = 0;
  return 0;
}

int32_t StarDimRoom(SQSSDQB* dqb, int64_t srclen) {
  if (dqb->used + srclen <= dqb->bufsize) return 0;
  return Spill(dqb);
}

void StarDimKeep(SQSSDQB* dqb, int32_t keylen) {
  char* row = dqb->rowbuf + dqb->used;
  if (keylen > 0 && dqb->keybuf) {
    if (dqb->nobs > 0 && memcmp(row, dqb->keybuf, (size_t)keylen) == 0) {
      ++dqb->ndups;
      return;
    }
    memcpy(dqb->keybuf, row, (size_t)keylen);
  }
  dqb->used += dqb->rowlen;
  ++dqb->nrows;
  ++dqb->nobs;
}

int32_t StarDimEnd(SQSSDQB* dqb) {
  if (dqb->spill) {
    if (int32_t rc = Spill(dqb); rc != 0) return rc;
    dqb->next = NextSpillRow;
    dqb->rewind = RewindSpill;
  } else {
    dqb->next = NextMemRow;
    dqb->rewind = RewindMem;
  }
  return dqb->rewind(dqb);
}

int32_t NextMemRow(SQSSDQB* dqb, char** row) {
  if (dqb->row >= dqb->nobs) return SQSS_RC_EOD;
  *row = dqb->rowbuf + dqb->used;
  dqb->currow = *row;
  dqb->used += dqb->rowlen;
  ++dqb->row;
  return 0;
}

int32_t RewindMem(SQSSDQB* dqb) {
  dqb->used = 0;
  dqb->row = 0;
  return 0;
}

int32_t NextSpillRow(SQSSDQB* dqb, char** row) {
  if (dqb->row >= dqb->nrows) {
    const int32_t n = xqtmprd(dqb->spill, dqb->rowbuf, (int32_t)dqb->bufsize);
    if (n < 0) return STJ_TRACE(dqb, SQSS_RC_READ);
    if (n == 0) return SQSS_RC_EOD;
    // A file that does not hold whole rows was not written by this block.
    if (n % dqb->rowlen != 0) return STJ_TRACE(dqb, SQSS_RC_READ);
    dqb->nrows = n / dqb->rowlen;
    dqb->row = 0;
    dqb->used = 0;
  }
  *row = dqb->rowbuf + dqb->used;
  dqb->currow = *row;
  dqb->used += dqb->rowlen;
  ++dqb->row;
  return 0;
}

int32_t RewindSpill(SQSSDQB* dqb) {
  if (xqtmpseek(dqb->spill, 0, 0) < 0) return STJ_TRACE(dqb, SQSS_RC_READ);
  dqb->nrows = dqb->row = dqb->used = 0;
  return 0;
}

int32_t CloseDQB(SQSSDQB* dqb, int32_t flags) {
  if (dqb->xvid) {
    xvgett(dqb->xvid);
    dqb->xvid = nullptr;
  }
  if (dqb->lookupkey) {
    if (dqb->xofid) xikset(dqb->xofid, nullptr);
    dqb->lookupkey = nullptr;
  }
  if (dqb->xofid) {
    xoclose(dqb->xofid, 0);
    dqb->xofid = nullptr;
  }
  memset(dqb->libref, 0, sizeof dqb->libref);
  if ((flags & 1) && dqb->spill) {
    xqtmpclose(dqb->spill);
    dqb->spill = nullptr;
  }
  return 0;
}
