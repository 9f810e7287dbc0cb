// Row I/O for engines: read and write control blocks over a table-storage
// cursor, with the block buffer of compressed and encrypted tables, single
// rows, and pre-extension of a member.
//
// The control block handed to the caller is the XQ_IOB itself; it carries
// its cursor, and is installed as the cursor's buffer vector.
#include <cstdlib>
#include <cstring>

#include "darc.h"
#include "datbl.h"
#include "xq.h"

namespace {

// Zero leaves ryxogrow alone. A negative value stands in for a failed growth and sends it down the
// path that truncates the file back.
int32_t gGrowFail = 0;  // test hook, read atomically

inline XQ_IOB* Iob(void* v) { return (XQ_IOB*)v; }
inline DA_FID* Fid(const XQ_IOB* b) { return b->xqfid->dafid; }
inline int32_t RowLen(const XQ_IOB* b) { return Fid(b)->xoehdr->obslen; }
// The result is at least 1, so BlockSetLoc can divide by it even when the header gives no blocking
// factor.
inline int32_t BlockRows(const XQ_IOB* b) {
  int32_t bf = Fid(b)->xoehdr->blockfactor;
  return bf < 1 ? 1 : bf;
}

// Rounds up to a multiple of 8, so 13 gives 20 & ~7 = 16. It keeps what follows the record in its
// allocation aligned for 8-byte row numbers.
size_t Align8(size_t n) { return (n + 7) & ~(size_t)7; }

// Frees the record and its cursor: the cursor's status.
int32_t FreeBlock(XQ_IOB* b) {
  // The cursor pointer is taken out first because it lives in the record being freed. A row-number
  // vector at the record's tail goes with the record; only ownvec is an allocation of its own.
  DA_IOCB* c = b->iocb;
  free(b->ownvec);
  free(b);
  return c ? c->mt.freeiocb(c) : 0;
}

// One table-storage read of the one buffer, inside a read share lock when
// the member is shared dynamically.
int32_t ReadOnce(XQ_IOB* b) {
  DA_FID* fid = Fid(b);
  DA_IOCB* c = b->iocb;
  int32_t rc = 0;
  if (fid->head.mt.setshare) {
    rc = fid->head.mt.setshare(fid, DA_SHRREAD);
    if (rc < 0) return rc;
  }
  rc = c->mt.dareadv(c, 1);
  if (fid->head.mt.setshare) {
    int32_t crc = fid->head.mt.setshare(fid, DA_SHRCLEAR);
    // A failure to clear the share lock replaces success or end of data, but it never hides an
    // error of the read itself.
    if (crc < 0 && (rc == 0 || rc == XQ_RC_EOF)) rc = crc;
  }
  return rc;
}

bool HasInput(const XQ_FID* f) { return (f->tpflags & XQ_TP_INPUT) && f->itph; }
bool HasOutput(const XQ_FID* f) { return (f->tpflags & XQ_TP_OUTPUT) && f->otph; }

// Block-buffer mode positioning: the block holding obsnum is read again.
int32_t BlockSetLoc(XQ_IOB* b, xq_obsno_t obsnum) {
  DA_IOCB* c = b->iocb;
  int32_t bf = BlockRows(b);
  // Finds the first row of the block. With 10 rows a block, row 25 gives 25 - (24 % 10) = 21.
  xq_obsno_t first = obsnum - ((obsnum - 1) % bf);
  int32_t rc = 0;
  if (c->curobs != first) rc = c->mt.setloc(c, first);
  // With no rows left to hand out, the next xqreadv must read the block afresh. That matters
  // because rows are transcoded in place, and rows still in the buffer could otherwise be
  // converted twice. obsnum keeps the row inside the block where that read resumes.
  b->numobs = 0;
  b->daiob.numobs = 0;
  b->blockobs = first;
  b->obsnum = obsnum;
  return rc;
}

}  // namespace

extern "C" {

void xqsetgrowfail(int32_t rc) { __atomic_store_n(&gGrowFail, rc, __ATOMIC_RELAXED); }

int32_t xqnewrd(void* vfid, int32_t bufsize, void* iobuf, void** newiocb) {
  if (!newiocb) return DA_RC_INVALID;
  *newiocb = nullptr;
  if (!vfid) return DA_RC_INVALID;
  XQ_FID* f = (XQ_FID*)vfid;
  DA_FID* fid = f->dafid;
  const DA_XOEHEAD* x = fid->xoehdr;
  int32_t rowlen = x->obslen;
  if (rowlen < 1) return DA_RC_INVALID;
  // Compressed and encrypted tables are read a whole block at a time; rows
  // are handed out of the layer's own block buffer unless the caller's
  // buffer is one block.
  bool block = x->numdelete == 0 && (x->flags & (DA_XOE_COMPRESS | DA_XOE_ENCRYPT)) &&
               bufsize != x->blocksize;
  // A caller's buffer is required only when rows will be read straight into it. Block mode uses
  // the buffer allocated below, and a size below 1 asks for a block with no buffer yet.
  if (bufsize >= 1 && !block && !iobuf) return DA_RC_INVALID;

  DA_IOCB* c = nullptr;
  int32_t rc = fid->head.mt.getiocb(fid, XQ_IOM_READ, &c);
  if (rc < 0) return rc;

  // Makes a reader without a buffer. xqreadv and xqgetr refuse it while bufptr is null, so xqsetrd
  // has to install a buffer first. The record is hooked to the cursor by hand here because setbuf
  // is not called.
  if (bufsize < 1) {
    XQ_IOB* b = (XQ_IOB*)calloc(1, sizeof(XQ_IOB));
    if (!b) {
      c->mt.freeiocb(c);
      return XQ_RC_IOBMEM;
    }
    b->iocb = c;
    b->xqfid = f;
    b->flags = XQ_IOB_READ;
    b->daiob.locator = -1;
    c->iobvec = &b->daiob;
    *newiocb = b;
    return 0;
  }

  int64_t usable = 0;
  size_t extra = 0;
  int64_t nvec = 0;
  if (block) {
    if (x->blocksize < 1 || x->blockfactor < 1) {
      c->mt.freeiocb(c);
      return DA_RC_INVALID;
    }
    // The requested size is rounded up to whole blocks: 10000 bytes with blocks of 4096 gives 3
    // blocks, or 12288 bytes.
    int64_t nblocks = ((int64_t)bufsize + x->blocksize - 1) / x->blocksize;
    usable = nblocks * x->blocksize;
    int64_t rows = nblocks * x->blockfactor;
    // Both figures are worked out in 64 bits and checked here, since the buffer size is passed to
    // setbuf as 32 bits.
    if (usable > INT32_MAX || rows > INT32_MAX) {
      c->mt.freeiocb(c);
      return DA_RC_INVALID;
    }
    extra = (size_t)usable;
  } else {
    // Only whole rows count: 1000 bytes with rows of 300 gives 900 usable bytes. A buffer shorter
    // than one row is refused.
    usable = ((int64_t)bufsize / rowlen) * rowlen;
    if (usable < rowlen) {
      c->mt.freeiocb(c);
      return DA_RC_INVALID;
    }
    // With deleted rows present, positions in the buffer no longer give the row numbers, so there
    // is one vector entry for each row the buffer can hold.
    if (x->numdelete > 0) nvec = bufsize / rowlen;
    extra = (size_t)nvec * sizeof(xq_obsno_t);
  }
  size_t head = Align8(sizeof(XQ_IOB));
  XQ_IOB* b = (XQ_IOB*)calloc(1, head + Align8(extra));
  if (!b) {
    c->mt.freeiocb(c);
    return XQ_RC_IOBMEM;
  }
  b->iocb = c;
  b->xqfid = f;
  b->daiob.locator = -1;
  if (block) {
    b->flags = XQ_IOB_READ | XQ_IOB_BLOCK;
    b->daiob.bufptr = (char*)b + head;
    // The rows handed out per call follow from the size the caller asked for, not from the
    // rounded-up block buffer, and are never fewer than one.
    b->obsperbuf = bufsize / rowlen < 1 ? 1 : bufsize / rowlen;
    b->obsnum = 1;
    b->blockobs = 1;
  } else {
    b->flags = XQ_IOB_READ;
    b->daiob.bufptr = (char*)iobuf;
    if (nvec > 0) {
      b->daiob.obsvec = (hs_obsno_t*)((char*)b + head);
      b->veclen = (int32_t)nvec;
    }
  }
  rc = c->mt.setbuf(c, &b->daiob, (int32_t)usable);
  if (rc < 0) {
    FreeBlock(b);
    return rc;
  }
  *newiocb = b;
  return 0;
}

int32_t xqnewwr(void* vfid, int32_t bufsize, void* iobuf, int32_t flags, void** newiocb) {
  if (!newiocb) return DA_RC_INVALID;
  *newiocb = nullptr;
  if (!vfid || !iobuf || bufsize < 1) return DA_RC_INVALID;
  XQ_FID* f = (XQ_FID*)vfid;
  DA_FID* fid = f->dafid;
  const DA_XOEHEAD* x = fid->xoehdr;
  int32_t rowlen = x->obslen;
  if (rowlen < 1) return DA_RC_INVALID;
  // Tables with the transfer flag keep the full byte size given. For the others the size is cut to
  // whole rows, and a buffer below one row ends up as 0 and is refused.
  int32_t usable = (x->flags & DA_XOE_TRANSFER) ? bufsize : (bufsize / rowlen) * rowlen;
  if (usable < 1) return DA_RC_INVALID;
  DA_IOCB* c = nullptr;
  int32_t rc =
      fid->head.mt.getiocb(fid, (flags & 1) ? XQ_IOM_INPLACE : XQ_IOM_WRITE, &c);
  if (rc < 0) return rc;
  XQ_IOB* b = (XQ_IOB*)calloc(1, sizeof(XQ_IOB));
  if (!b) {
    c->mt.freeiocb(c);
    return XQ_RC_IOBMEM;
  }
  b->iocb = c;
  b->xqfid = f;
  b->flags = XQ_IOB_WRITE;
  b->daiob.bufptr = (char*)iobuf;
  b->daiob.locator = -1;
  rc = c->mt.setbuf(c, &b->daiob, usable);
  if (rc < 0) {
    FreeBlock(b);
    return rc;
  }
  *newiocb = b;
  return 0;
}

int32_t xqfreeio(void* viocb) {
  if (!viocb) return DA_RC_INVALID;
  // The caller's own row buffer is not freed here; it stays the caller's to release.
  return FreeBlock(Iob(viocb));
}

int32_t xqfreerd(void* viocb) { return xqfreeio(viocb); }

int32_t xqsetloc(void* viocb, xq_obsno_t obsnum) {
  if (!viocb || obsnum < 1) return DA_RC_INVALID;
  XQ_IOB* b = Iob(viocb);
  if (b->flags & XQ_IOB_BLOCK) return BlockSetLoc(b, obsnum);
  return b->iocb->mt.setloc(b->iocb, obsnum);
}

xq_obsno_t xqcurloc(void* viocb) {
  if (!viocb) return -1;
  XQ_IOB* b = Iob(viocb);
  // In block mode the cursor moves by whole blocks and may be well past the rows handed out, so
  // the record's own next row is the position the caller knows.
  return (b->flags & XQ_IOB_BLOCK) ? b->obsnum : b->iocb->curobs;
}

int32_t xqreadv(void* viocb, int32_t* numobs, char** bufp, xq_obsno_t** obsvec) {
  if (numobs) *numobs = 0;
  if (bufp) *bufp = nullptr;
  if (obsvec) *obsvec = nullptr;
  if (!viocb || !numobs || !bufp) return DA_RC_INVALID;
  XQ_IOB* b = Iob(viocb);
  if (!(b->flags & XQ_IOB_READ) || !b->daiob.bufptr) return DA_RC_INVALID;
  int32_t rowlen = RowLen(b);
  char* rows = nullptr;
  xq_obsno_t* vec = nullptr;
  int32_t n = 0;
  if (b->flags & XQ_IOB_BLOCK) {
    if (b->numobs <= 0) {
      // The position is noted before the read because the read moves the cursor on.
      b->blockobs = b->iocb->curobs;
      b->daiob.numobs = 0;
      int32_t rc = ReadOnce(b);
      // End of data is reported as success with a row count of zero, so callers must test the
      // count as well as the status.
      if (rc == XQ_RC_EOF) return 0;
      if (rc != 0) return rc;
      int32_t got = b->daiob.numobs < 0 ? 0 : b->daiob.numobs;
      // After BlockSetLoc the wanted row may lie inside the block and is kept. A row outside what
      // was just read falls back to the block's first row.
      if (b->obsnum < b->blockobs || b->obsnum >= b->blockobs + got) b->obsnum = b->blockobs;
      // With a block of 10 rows starting at 21 and row 25 wanted, 21 + 10 - 25 leaves 6 rows to
      // hand out.
      b->numobs = (int32_t)(b->blockobs + got - b->obsnum);
      if (b->numobs <= 0) return 0;
    }
    n = b->numobs < b->obsperbuf ? b->numobs : b->obsperbuf;
    rows = b->daiob.bufptr + (b->obsnum - b->blockobs) * (int64_t)rowlen;
    b->obsnum += n;
    b->numobs -= n;
  } else {
    b->daiob.numobs = 0;
    int32_t rc = ReadOnce(b);
    if (rc == XQ_RC_EOF) return 0;
    if (rc != 0) return rc;
    n = b->daiob.numobs < 0 ? 0 : b->daiob.numobs;
    if (n == 0) return 0;
    rows = b->daiob.bufptr;
    vec = b->daiob.obsvec;
  }
  int32_t rc = 0;
  // Conversion happens in the buffer itself. A failing status is returned, yet the rows and their
  // count are still given to the caller.
  if (HasInput(b->xqfid)) {
    int32_t done = 0;
    rc = xqitptrans(b->xqfid, rows, n, &done);
  }
  *bufp = rows;
  if (obsvec) *obsvec = vec;
  *numobs = n;
  return rc;
}

int32_t xqwritev(void* viocb, int32_t numobs) {
  if (!viocb) return DA_RC_INVALID;
  XQ_IOB* b = Iob(viocb);
  DA_IOCB* c = b->iocb;
  if (!(b->flags & XQ_IOB_WRITE) || !b->daiob.bufptr || numobs < 0) return DA_RC_INVALID;
  if (numobs > c->obsperbuf) return DA_RC_INVALID;
  if (numobs == 0) return 0;
  XQ_FID* f = b->xqfid;
  // The caller's buffer is converted in place, so after this step it holds the table's encoding
  // and must be refilled before another write. If the conversion fails, nothing is written.
  if (HasOutput(f)) {
    int32_t done = 0;
    int32_t rc = xqotptrans(f, b->daiob.bufptr, numobs, &done);
    if (rc != 0) return rc;
  }
  DA_FID* fid = f->dafid;
  b->daiob.numobs = numobs;
  int32_t rc = 0;
  if (fid->head.mt.setshare) {
    rc = fid->head.mt.setshare(fid, DA_SHRUPDATE);
    if (rc < 0) return rc;
  }
  rc = c->mt.dawritev(c, 1);
  if (fid->head.mt.setshare) {
    int32_t crc = fid->head.mt.setshare(fid, DA_SHRCLEAR);
    // The write's own status takes precedence; a failed clear is reported only when the write
    // succeeded.
    if (crc < 0 && rc == 0) rc = crc;
  }
  return rc;
}

int32_t xqgetr(void* viocb, xq_obsno_t obsnum, char** bufp) {
  if (bufp) *bufp = nullptr;
  if (!viocb || !bufp || obsnum < 1) return DA_RC_INVALID;
  XQ_IOB* b = Iob(viocb);
  DA_IOCB* c = b->iocb;
  if (!(b->flags & XQ_IOB_READ) || !b->daiob.bufptr) return DA_RC_INVALID;
  int32_t rowlen = RowLen(b);
  bool block = (b->flags & XQ_IOB_BLOCK) != 0;
  xq_obsno_t resume = b->obsnum;
  int32_t prev = c->bufsize;
  int32_t rc = 0;
  // The buffer is narrowed to one row so that the read below fetches just that row.
  if (prev != rowlen) {
    rc = c->mt.setbuf(c, &b->daiob, rowlen);
    if (rc < 0) return rc;
  }
  // The locator directs this one read to the wanted row. It goes back to -1 straight afterwards,
  // so that later reads follow the cursor.
  b->daiob.locator = obsnum;
  b->daiob.numobs = 0;
  rc = ReadOnce(b);
  b->daiob.locator = -1;
  // The caller's buffer size comes back whatever the read gave.
  int32_t src = prev != rowlen ? c->mt.setbuf(c, &b->daiob, prev) : 0;
  if (rc != 0) {
    if (block) BlockSetLoc(b, resume);
    xq_obsno_t last = __atomic_load_n(&Fid(b)->xoehdr->numobs, __ATOMIC_ACQUIRE);
    // A row number within the table that still gives end of data yields -1, meaning no such row,
    // as distinct from a position past the last row.
    if (rc == XQ_RC_EOF && obsnum <= last) return -1;
    // Table storage refuses to position past the last row; that is the
    // end of the data here.
    if (obsnum > last) return XQ_RC_EOF;
    return rc;
  }
  if (src < 0) return src;
  // A read of the wanted row leaves the cursor exactly one past it. Any other position, or no row
  // at all, means that row was not delivered.
  if (c->curobs != obsnum + 1 || b->daiob.numobs < 1) {
    if (block) BlockSetLoc(b, resume);
    return -1;
  }
  if (block) {
    // The row goes to the caller from a copy at the buffer's end, so that
    // repositioning the block reader does not overwrite it.
    char* keep = b->daiob.bufptr + (int64_t)c->bufsize - rowlen;
    // Source and copy overlap when the buffer is shorter than two rows, hence memmove.
    memmove(keep, b->daiob.bufptr, (size_t)rowlen);
    rc = BlockSetLoc(b, resume);
    if (rc < 0) return rc;
    if (HasInput(b->xqfid)) {
      int32_t done = 0;
      rc = xqitptrans(b->xqfid, keep, 1, &done);
      if (rc != 0) return rc;
    }
    *bufp = keep;
    return 0;
  }
  // Outside block mode the cursor is not put back: it stays just after the fetched row, and
  // xqcurloc reports that position.
  if (HasInput(b->xqfid)) {
    int32_t done = 0;
    rc = xqitptrans(b->xqfid, b->daiob.bufptr, 1, &done);
    if (rc != 0) return rc;
  }
  *bufp = b->daiob.bufptr;
  return 0;
}

int32_t xqsetrd(void* viocb, int32_t bufsize, void* iobuf) {
  if (!viocb || !iobuf || bufsize < 1) return DA_RC_INVALID;
  XQ_IOB* b = Iob(viocb);
  if (!(b->flags & XQ_IOB_READ) || (b->flags & XQ_IOB_BLOCK)) return DA_RC_INVALID;
  int32_t rowlen = RowLen(b);
  int32_t usable = (bufsize / rowlen) * rowlen;
  if (usable < rowlen) return DA_RC_INVALID;
  // Tables with deleted rows get a row number for every row the buffer
  // holds; a vector too short for the new buffer is replaced.
  int32_t need = usable / rowlen;
  xq_obsno_t* vec = b->daiob.obsvec;
  xq_obsno_t* made = nullptr;
  // For example, a buffer for 3 rows needs 3 entries, and a vector of 3 or more is kept as it is.
  if (Fid(b)->xoehdr->numdelete > 0 && (!vec || b->veclen < need)) {
    made = (xq_obsno_t*)calloc((size_t)need, sizeof(xq_obsno_t));
    if (!made) return XQ_RC_IOBMEM;
    vec = made;
  }
  char* oldbuf = b->daiob.bufptr;
  xq_obsno_t* oldvec = b->daiob.obsvec;
  b->daiob.bufptr = (char*)iobuf;
  b->daiob.obsvec = vec;
  int32_t rc = b->iocb->mt.setbuf(b->iocb, &b->daiob, usable);
  // The old buffer and vector are put back if the cursor refuses the new ones. For this reason the
  // previous ownvec is freed only after setbuf has succeeded.
  if (rc < 0) {
    b->daiob.bufptr = oldbuf;
    b->daiob.obsvec = oldvec;
    free(made);
    return rc;
  }
  if (made) {
    free(b->ownvec);
    b->ownvec = made;
    b->veclen = need;
  }
  return rc;
}

int32_t ryxogrow(void* vfid, xq_int64_t numadd) {
  if (!vfid || numadd < 0) return DA_RC_INVALID;
  XQ_FID* f = (XQ_FID*)vfid;
  DA_FID* fid = f->dafid;
  DA_XOEHEAD* x = fid->xoehdr;
  // The file size below is computed from a fixed row or transfer size, which compressed rows do
  // not have.
  if (x->flags & DA_XOE_COMPRESS) return DA_RC_ASSERT;
  DA_FD* fd = nullptr;
  int32_t rc = fid->head.mt.getinfo(fid, DA_INFODFFD, &fd);
  if (rc < 0) return rc;
  if (!fd || !fd->filesize) return DA_RC_INVALID;
  // Remembered before anything grows, as the size to truncate back to on failure.
  int64_t start = *fd->filesize;
  xq_obsno_t numobs = x->numobs;
  int64_t rowlen = x->odsreclen > 0 ? x->odsreclen : x->obslen;
  bool transfer = (x->flags & DA_XOE_TRANSFER) != 0;
  int64_t tf = x->transferfactor, ts = x->transfersize;
  int64_t pf = x->partfactor;
  // The bound on numadd is tested first so that numobs + numadd cannot overflow. The next test
  // then keeps the byte offset computed in the loop within 64 bits.
  if (rowlen < 1 || (transfer && (tf < 1 || ts < 1)) || numadd > INT64_MAX / 2 - numobs ||
      numobs + numadd > INT64_MAX / (transfer ? ts : rowlen) - 1)
    return DA_RC_INVALID;

  xq_obsno_t obs = numobs + 1;
  int64_t remain = numadd;
  // Rows that end exactly at a partition's end leave the next partition
  // unstarted (the writers start one before its first row): growing from
  // there starts it first, or the new rows would lengthen the full one.
  if (pf >= 1 && remain >= 1 && numobs > 0 && numobs % pf == 0) {
    int32_t npar = 0;
    rc = fid->head.mt.getinfo(fid, DA_INFONPAR, &npar);
    // With 100 rows a partition and 200 rows, 200 / 100 = 2. Having only 2 partitions means the
    // third is not started yet; a count of 3 means it is, and none is added.
    if (rc == 0 && npar <= numobs / pf) rc = fd->mt.fdcntl(fd, DA_FDNEWPART, nullptr);
  }
  while (rc == 0 && remain >= 1) {
    int64_t nadd = remain;
    if (pf >= 1) {
      // Each pass stops at the partition's end. With 100 rows a partition and row 151 next, the
      // end is row 200, so at most 50 rows are added in this pass.
      xq_obsno_t pmax = ((obs - 1) / pf) * pf + pf;
      if (pmax - obs + 1 < nadd) nadd = pmax - obs + 1;
    }
    obs += nadd;
    remain -= nadd;
    // obs - 1 is now the last row covered. Transfers are counted whole: 250 rows at 100 per
    // transfer need 3 transfers, so the end is 3 * ts.
    int64_t end = transfer ? ((obs - 1 + tf - 1) / tf) * ts : (obs - 1) * rowlen;
    int64_t size = fd->baseoff + end;
    rc = fd->mt.fdcntl(fd, DA_FDGROW, &size);
    // A partition is started only when rows remain for it, so growth that ends on a boundary
    // leaves the next one unstarted, as the check before the loop expects.
    if (rc == 0 && remain >= 1) rc = fd->mt.fdcntl(fd, DA_FDNEWPART, nullptr);
  }
  if (rc == 0) rc = __atomic_load_n(&gGrowFail, __ATOMIC_RELAXED);
  if (rc == 0) {
    // The new count is published only once the file has room for the rows. The release store pairs
    // with the acquire load in xqgetr. If forcing the header out fails, the old count is restored
    // before the file is cut back.
    __atomic_store_n(&x->numobs, numobs + numadd, __ATOMIC_RELEASE);
    rc = fid->head.mt.force(fid, 1);
    if (rc < 0) __atomic_store_n(&x->numobs, numobs, __ATOMIC_RELEASE);
  }
  if (rc < 0) {
    int32_t trc = fd->mt.fdtrunc(fd, start);
    // A failed truncation is only printed; the caller still gets the status that made the growth
    // fail.
    if (trc != 0) hsprint("Failed to truncate file to start size: Reason=%s\n", hsstrer(trc));
  }
  return rc;
}

}  // extern "C"
