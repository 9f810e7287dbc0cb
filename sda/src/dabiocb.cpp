// The cursor of tables with a transfer size: the data file is kept in
// transfer blocks of transfersize bytes, each holding transferfactor whole
// rows (row r in block (r - 1) / transferfactor, at
// ((r - 1) mod transferfactor) x odsreclen within it; the bytes after a
// block's last row are slack).  The cursor keeps one block in memory, its
// transfer buffer.  Reads go through it, or straight into the caller's
// buffer when that is one aligned block or small (TRANSFERRATIO); writes
// go through it or straight to the file.  Appends always leave whole
// blocks in the file, so that the next block starts at its end.
//
// Locking: update-mode reads hold the table's updateLock for reading and
// update-mode writes for writing, for the whole call (unless the caller
// holds it, DA_IOUPDONLY).  Appends take no lock of their own.
#include <cstdlib>
#include <cstring>

#include "dacol.h"
#include "dacurint.h"
#include "dadmp.h"
#include "darc.h"

namespace {

// ioflags.
#define BIO_DIRTY 0x1    // the buffer holds rows not yet written
#define BIO_APPEND 0x4   // the buffer is being filled by appends
#define BIO_REREAD 0x8   // the block must be read again before use
#define BIO_FROMFILE 0x10  // the buffer holds the block as read from the file

struct DA_BIOCB {
  DA_IOCB pub;
  DA_GIOCB gen;
  da_iofp_t rdiob;
  da_iofp_t wriob;
  char* iobuf;           // transfersize bytes, rounded up to a multiple of 4
  int64_t iobufOffset;   // file offset of the block held, -1 none
  hs_obsno_t iofirstob;  // its first row, -1 none
  int64_t transnum;      // its number, -1 none
  uint32_t ioflags;
  int64_t lastnum;       // highest block written so far
};
static_assert(offsetof(DA_BIOCB, gen) == sizeof(DA_IOCB));

DA_BIOCB* Cur(DA_IOCB* iocb) { return reinterpret_cast<DA_BIOCB*>(iocb); }
DA_FCB* Fcb(DA_BIOCB* b) { return dacurfcb(&b->pub); }
DA_XOEHEAD* Xoe(DA_BIOCB* b) { return &Fcb(b)->xoe.xoe; }
int64_t TS(DA_BIOCB* b) { return Xoe(b)->transfersize; }
int64_t TF(DA_BIOCB* b) { return Xoe(b)->transferfactor; }
int64_t RL(DA_BIOCB* b) { return Xoe(b)->odsreclen; }
int64_t BlockOf(DA_BIOCB* b, hs_obsno_t r) { return (r - 1) / TF(b); }
int64_t RowOff(DA_BIOCB* b, hs_obsno_t r) {
  return BlockOf(b, r) * TS(b) + (r - 1) % TF(b) * RL(b);
}
bool FirstOfBlock(DA_BIOCB* b, hs_obsno_t r) { return (r - 1) % TF(b) == 0; }
// Row r may be read or written as one aligned block: it starts a block, or
// the blocks have no slack and its offset is a multiple of the quantum.
bool Aligned(DA_BIOCB* b, hs_obsno_t r) {
  if (FirstOfBlock(b, r)) return true;
  if (TS(b) % RL(b) != 0) return false;
  int64_t q = Xoe(b)->transferquantum;
  return q <= 1 || RowOff(b, r) % q == 0;
}
// A new partition is due before row r when r - 1 is a positive multiple
// of the rows per partition.
bool PartStart(DA_BIOCB* b, hs_obsno_t r) {
  DA_XOEHEAD* x = Xoe(b);
  return x->partsize > 0 && x->partfactor > 0 && r > 1 && (r - 1) % x->partfactor == 0;
}
// One block written straight from row r (transfersize bytes) would run over
// the start of the next partition, which would then not start at its row.
bool CrossesPartition(DA_BIOCB* b, hs_obsno_t r) {
  DA_XOEHEAD* x = Xoe(b);
  if (x->partsize <= 0 || x->partfactor <= 0) return false;
  hs_obsno_t next = ((r - 1) / x->partfactor + 1) * x->partfactor + 1;
  return next <= r + TS(b) / RL(b) - 1;
}
bool NoDeleted(DA_BIOCB* b) { return dacurnumdel(dacurfcb(&b->pub)) <= 0; }
int32_t Ratio() { return dagcb ? dagcb->transferratio : 0; }
// TRANSFERRATIO percent of a block holds nrows rows.
bool SmallEnough(DA_BIOCB* b, int64_t nrows) {
  int32_t ratio = Ratio();
  return ratio != 0 && (int64_t)ratio * TS(b) / 100 >= nrows * RL(b);
}

hs_int32_t NewPart(DA_BIOCB* b) {
  DA_FD* fd = Fcb(b)->dffd;
  return fd->mt.fdcntl(fd, DA_FDNEWPART, nullptr);
}

// Reads n bytes at off; an end of file is the end of data.
hs_int32_t ReadAt(DA_BIOCB* b, void* buf, int64_t n, int64_t off, int32_t* nread) {
  *nread = 0;
  if (n > INT32_MAX) return DA_RC_INVALID;
  DA_FD* fd = Fcb(b)->dffd;
  hs_int32_t rc = fd->mt.fdread(fd, buf, (int32_t)n, off, nread);
  if (*nread < 0 || *nread > n) *nread = 0;
  return rc == DA_RC_EOFERR ? DA_RC_EOF : rc;
}

hs_int32_t WriteAt(DA_BIOCB* b, const void* buf, int64_t n, int64_t off) {
  if (n > INT32_MAX) return DA_RC_INVALID;
  if (n <= 0) return 0;
  DA_FD* fd = Fcb(b)->dffd;
  return fd->mt.fdwrite(fd, buf, (int32_t)n, &off);
}

// After rows up to row `last` were written: numobs follows.
void Grew(DA_BIOCB* b, hs_obsno_t last) {
  DA_FCB* fcb = Fcb(b);
  if (last > fcb->xoe.xoe.numobs) {
    dasetnumobs(fcb, last);
    fcb->flags |= DA_FCB_XOE;
  }
}

// Reads block transnum into the transfer buffer, unless it is a block
// being appended that holds no row yet.
hs_int32_t ReadTransfer(DA_BIOCB* b) {
  DA_XOEHEAD* x = Xoe(b);
  if ((b->ioflags & BIO_APPEND) && !(b->ioflags & BIO_REREAD) && x->numobs % TF(b) == 0) return 0;
  b->ioflags |= BIO_FROMFILE;
  int32_t nread = 0;
  hs_int32_t rc = ReadAt(b, b->iobuf, TS(b), b->transnum * TS(b), &nread);
  if (rc == DA_RC_SHORTREAD) {
    // The last block may end after its last row.
    int64_t rows = x->numobs - b->transnum * TF(b);
    if (rows > TF(b)) rows = TF(b);
    if (rows > 0 && nread >= rows * RL(b)) rc = 0;
  }
  if (rc != 0) {
    b->ioflags &= ~BIO_FROMFILE;
    b->transnum = -1;
    b->iobufOffset = -1;
    b->iofirstob = -1;
    return rc;
  }
  b->ioflags &= ~BIO_REREAD;
  b->iobufOffset = b->transnum * TS(b);
  b->iofirstob = b->transnum * TF(b) + 1;
  return 0;
}

// Writes the transfer buffer as block transnum.
hs_int32_t WriteTransfer(DA_BIOCB* b) {
  DA_IOCB* p = &b->pub;
  b->iofirstob = b->transnum * TF(b) + 1;
  if (!(b->ioflags & BIO_FROMFILE) && b->transnum > b->lastnum && p->curobs > Xoe(b)->numobs &&
      PartStart(b, p->curobs)) {
    hs_int32_t rc = NewPart(b);
    if (rc != 0) return rc;
  }
  hs_int32_t rc = WriteAt(b, b->iobuf, TS(b), b->transnum * TS(b));
  if (rc != 0) return rc;
  b->iobufOffset = b->transnum * TS(b);
  if (b->transnum > b->lastnum) b->lastnum = b->transnum;
  b->ioflags &= ~(BIO_DIRTY | BIO_FROMFILE);
  return 0;
}

// Copies rows from curobs to the end of the block held (at most numobs
// and at most want) into dst; 0x206 once the copy reached numobs.
hs_int32_t GetTransfer(DA_BIOCB* b, char* dst, int64_t want, int32_t* n) {
  DA_IOCB* p = &b->pub;
  hs_obsno_t numobs = Xoe(b)->numobs;
  hs_obsno_t last = b->iofirstob + TF(b) - 1;
  if (last > numobs) last = numobs;
  int64_t k = last - p->curobs + 1;
  if (k > want) k = want;
  if (k < 0) k = 0;
  memcpy(dst, b->iobuf + (p->curobs - b->iofirstob) * RL(b), (size_t)(k * RL(b)));
  p->curobs += k;
  *n = (int32_t)k;
  return p->curobs > numobs ? DA_RC_EOF : 0;
}

// ------------------------------------------------------------ one buffer
// Read through the transfer buffer.
hs_int32_t dabdrio(DA_IOCB* iocb, DA_IOB* iob) {
  DA_BIOCB* b = Cur(iocb);
  int64_t want = iocb->obsperbuf;
  if (want <= 0) return DA_RC_INVALID;
  int64_t copied = 0;
  hs_int32_t rc = 0;
  while (copied < want) {
    if (iocb->curobs > Xoe(b)->numobs) {
      rc = DA_RC_EOF;
      break;
    }
    int64_t t = BlockOf(b, iocb->curobs);
    if (t != b->transnum || (b->ioflags & BIO_REREAD)) {
      b->transnum = t;
      b->ioflags &= ~BIO_APPEND;
      rc = ReadTransfer(b);
      if (rc != 0) break;
    }
    int32_t n = 0;
    rc = GetTransfer(b, iob->bufptr + copied * RL(b), want - copied, &n);
    copied += n;
    if (rc != 0) break;
  }
  iob->numobs = (int32_t)copied;
  iocb->curblock = (iocb->curobs - 1) / dacurbf(iocb);
  return copied > 0 ? 0 : rc;
}

// The same, skipping deleted rows; the row numbers go to the row vector.
hs_int32_t dabddmp(DA_IOCB* iocb, DA_IOB* iob) {
  int32_t saved = iocb->obsperbuf;
  iob->numobs = 0;
  if (saved <= 0) return DA_RC_INVALID;
  int64_t rl = RL(Cur(iocb));
  int32_t remain = saved;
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
    iocb->obsperbuf = nrun < remain ? nrun : remain;
    DA_IOB part = {iob->bufptr + (int64_t)iob->numobs * rl, nullptr, 0, -1};
    rc = dabdrio(iocb, &part);
    int32_t got = part.numobs;
    if (iob->obsvec)
      for (int32_t i = 0; i < got; i++) iob->obsvec[iob->numobs + i] = runobs + i;
    iob->numobs += got;
    remain -= got;
    if (rc != 0 || got == 0) break;
  }
  iocb->obsperbuf = saved;
  return iob->numobs > 0 ? 0 : rc;
}

// Reads one whole block straight into the caller's buffer.
hs_int32_t dabdread(DA_IOCB* iocb, DA_IOB* iob) {
  DA_BIOCB* b = Cur(iocb);
  hs_obsno_t numobs = Xoe(b)->numobs;
  if (iocb->curobs > numobs) return DA_RC_EOF;
  int64_t full = TS(b) / RL(b);
  int64_t n = numobs - iocb->curobs + 1;
  if (n > full) n = full;
  int32_t nread = 0;
  hs_int32_t rc = ReadAt(b, iob->bufptr, n == full ? TS(b) : n * RL(b), RowOff(b, iocb->curobs),
                         &nread);
  int64_t got = nread / RL(b);
  if (got > n) got = n;
  iob->numobs = (int32_t)got;
  iocb->curobs += got;
  iocb->curblock = (iocb->curobs - 1) / dacurbf(iocb);
  return got > 0 ? 0 : rc;
}

// Reads a small buffer straight from the file: the rows up to the end of
// curobs's block, then the rest from the start of the next block.
hs_int32_t dabrdiob(DA_IOCB* iocb, DA_IOB* iob) {
  DA_BIOCB* b = Cur(iocb);
  if (iocb->obsperbuf > TF(b)) return DA_RC_OUTSIDE;
  if (iocb->obsperbuf <= 0) return DA_RC_INVALID;
  hs_obsno_t numobs = Xoe(b)->numobs;
  if (iocb->curobs > numobs) return DA_RC_EOF;
  int64_t n = numobs - iocb->curobs + 1;
  if (n > iocb->obsperbuf) n = iocb->obsperbuf;
  hs_obsno_t blockend = (BlockOf(b, iocb->curobs) + 1) * TF(b);
  int64_t first = blockend - iocb->curobs + 1;
  if (first > n) first = n;
  int32_t nread = 0;
  hs_int32_t rc = ReadAt(b, iob->bufptr, first * RL(b), RowOff(b, iocb->curobs), &nread);
  int64_t got = nread / RL(b);
  if (got > first) got = first;
  if (rc == 0 && got == first && n > first) {
    int32_t more = 0;
    rc = ReadAt(b, iob->bufptr + first * RL(b), (n - first) * RL(b), RowOff(b, blockend + 1),
                &more);
    int64_t g2 = more / RL(b);
    if (g2 > n - first) g2 = n - first;
    got += g2;
    if (rc == DA_RC_EOF) rc = 0;
  }
  iob->numobs = (int32_t)got;
  iocb->curobs += got;
  iocb->curblock = (iocb->curobs - 1) / dacurbf(iocb);
  return got > 0 ? 0 : rc;
}

// The rows of the buffer that lie inside the table must all be live.
hs_int32_t CheckLive(DA_IOCB* iocb, const DA_IOB* iob) {
  hs_obsno_t numobs = dacurfcb(iocb)->xoe.xoe.numobs;
  hs_obsno_t cur = iocb->curobs;
  if (iob->numobs <= 0 || cur > numobs) return 0;
  int64_t inside = numobs - cur + 1;
  int32_t want = inside < iob->numobs ? (int32_t)inside : iob->numobs;
  hs_obsno_t runobs = 0;
  int32_t nrun = 0;
  hs_int32_t rc = dadmrun(iocb, want, &runobs, &nrun);
  if (rc != 0) return rc;
  return runobs == cur && nrun == want ? 0 : DA_RC_DELETED;
}

// Writes the rows that fit in curobs's block through the transfer buffer,
// which holds that block; the buffer's count becomes the rows written.
hs_int32_t dabdwio(DA_IOCB* iocb, DA_IOB* iob) {
  DA_BIOCB* b = Cur(iocb);
  int64_t t = BlockOf(b, iocb->curobs);
  if (t != b->transnum) return DA_ASSERT();
  hs_obsno_t first = t * TF(b) + 1;
  int64_t n = first + TF(b) - iocb->curobs;
  if (n > iob->numobs) n = iob->numobs;
  if (n <= 0) {
    iob->numobs = 0;
    return 0;
  }
  memcpy(b->iobuf + (iocb->curobs - first) * RL(b), iob->bufptr, (size_t)(n * RL(b)));
  b->ioflags |= BIO_DIRTY;
  hs_int32_t rc = WriteTransfer(b);
  if (rc != 0) return rc;
  iocb->curobs += n;
  iocb->curblock = (iocb->curobs - 1) / dacurbf(iocb);
  iob->numobs = (int32_t)n;
  Grew(b, iocb->curobs - 1);
  return 0;
}

// The same, refusing a range with a deleted row inside the table.
hs_int32_t dabrdmp(DA_IOCB* iocb, DA_IOB* iob) {
  hs_int32_t rc = CheckLive(iocb, iob);
  return rc != 0 ? rc : dabdwio(iocb, iob);
}

// Writes a whole buffer through the transfer buffer, block by block.  A
// block that holds rows of the table is read before its rows are replaced,
// so that the rows the buffer does not cover keep their values.
hs_int32_t dabpwio(DA_IOCB* iocb, DA_IOB* iob) {
  DA_BIOCB* b = Cur(iocb);
  int32_t remaining = iob->numobs;
  if (remaining <= 0) return 0;
  DA_IOB work = *iob;
  for (;;) {
    int64_t t = BlockOf(b, iocb->curobs);
    if (t != b->transnum) {
      b->transnum = t;
      if (t * TF(b) + 1 <= Xoe(b)->numobs) {
        b->ioflags = (b->ioflags & ~(uint32_t)BIO_APPEND) | BIO_REREAD;
        hs_int32_t rc = ReadTransfer(b);
        if (rc == DA_RC_EOF) rc = DA_RC_WRITEFAIL;
        if (rc != 0) return rc;
      } else {
        // A block past the end: nothing of it is in the file yet.
        b->ioflags = (b->ioflags & ~(uint32_t)(BIO_REREAD | BIO_FROMFILE)) | BIO_APPEND;
        b->iofirstob = t * TF(b) + 1;
        b->iobufOffset = -1;
      }
    }
    work.numobs = remaining;
    hs_int32_t rc = b->wriob(iocb, &work);
    if (rc != 0) return rc;
    if (work.numobs <= 0) return DA_ASSERT();
    remaining -= work.numobs;
    if (remaining <= 0) return 0;
    work.bufptr += (int64_t)work.numobs * RL(b);
    if (work.obsvec) work.obsvec += work.numobs;
  }
}

// Writes the caller's buffer as one whole block at curobs.
hs_int32_t dabpwdvr(DA_IOCB* iocb, DA_IOB* iob) {
  DA_BIOCB* b = Cur(iocb);
  if (iob->numobs <= 0) return 0;
  int64_t t = BlockOf(b, iocb->curobs);
  if (iocb->curobs > Xoe(b)->numobs && t > b->lastnum && PartStart(b, iocb->curobs)) {
    hs_int32_t rc = NewPart(b);
    if (rc != 0) return rc;
  }
  hs_int32_t rc = WriteAt(b, iob->bufptr, TS(b), RowOff(b, iocb->curobs));
  if (rc != 0) return rc;
  iocb->curobs += iob->numobs;
  iocb->curblock = (iocb->curobs - 1) / dacurbf(iocb);
  Grew(b, iocb->curobs - 1);
  if (t > b->lastnum) b->lastnum = t;
  b->transnum = -1;  // the block held may be out of date
  return 0;
}

// Writes the buffer's rows straight to their places, block by block: at a
// partition boundary past the end a new partition first, and a block new
// to the file is completed to its end, so that the next block starts at
// the end of the file.
hs_int32_t dabwriob(DA_IOCB* iocb, DA_IOB* iob) {
  DA_BIOCB* b = Cur(iocb);
  int64_t left = iob->numobs;
  if (left <= 0) return 0;
  const char* src = iob->bufptr;
  hs_obsno_t r = iocb->curobs;
  hs_int32_t rc = 0;
  while (left > 0) {
    int64_t t = BlockOf(b, r);
    int64_t k = (t + 1) * TF(b) + 1 - r;
    if (k > left) k = left;
    bool fresh = t > b->lastnum;
    if (r > Xoe(b)->numobs && fresh && PartStart(b, r)) {
      rc = NewPart(b);
      if (rc != 0) break;
    }
    int64_t off = RowOff(b, r);
    rc = WriteAt(b, src, k * RL(b), off);
    if (rc == 0 && fresh) {
      int64_t end = off + k * RL(b);
      int64_t blockend = (t + 1) * TS(b);
      rc = WriteAt(b, b->iobuf + (end - t * TS(b)), blockend - end, end);
      if (rc == 0) b->lastnum = t;
    }
    if (rc != 0) break;
    if (b->transnum == t) b->transnum = -1;  // the block held is out of date
    r += k;
    left -= k;
    src += k * RL(b);
    iocb->curobs = r;
    Grew(b, r - 1);
  }
  iocb->curblock = (iocb->curobs - 1) / dacurbf(iocb);
  return rc;
}

// ------------------------------------------------------------ reads
// The reader of one buffer by default: through the transfer buffer,
// skipping deleted rows unless they are to be shown.
da_iofp_t Default(DA_BIOCB* b) {
  return NoDeleted(b) || (b->pub.iom & DA_IOSHOWDEL) ? dabdrio : dabddmp;
}

// The reader for the current position (input mode).
da_iofp_t Choose(DA_BIOCB* b) {
  DA_IOCB* p = &b->pub;
  if (NoDeleted(b) && SmallEnough(b, p->obsperbuf)) return dabrdiob;
  if (p->bufsize == TS(b) && NoDeleted(b) && Aligned(b, p->curobs)) return dabdread;
  return Default(b);
}

hs_int32_t Begin(DA_IOCB* iocb, int32_t numbuf) {
  iocb->numbuf = numbuf < 0 ? 0 : numbuf;
  if (!iocb->iobvec || iocb->obsperbuf <= 0) return DA_RC_INVALID;
  // A block kept from an earlier call may have changed since.
  Cur(iocb)->ioflags |= BIO_REREAD;
  return 0;
}

hs_int32_t dabsrds(DA_IOCB* iocb, int32_t numbuf) {
  DA_BIOCB* b = Cur(iocb);
  hs_int32_t rc = Begin(iocb, numbuf);
  if (rc != 0) return dacurend(iocb, -1, rc, true);
  if (iocb->curobs > Xoe(b)->numobs) return dacurend(iocb, -1, DA_RC_EOF, true);
  da_iofp_t rd = Choose(b);
  DA_XOEHEAD* x = Xoe(b);
  bool stats = (x->flags & 0x8000) && (x->flags & 0x20000);
  int32_t last = -1;
  for (int32_t i = 0; i < iocb->numbuf; i++) {
    rc = rd(iocb, &iocb->iobvec[i]);
    if (rc == 0 && stats) rc = dalckvars(Fcb(b), &iocb->iobvec[i]);
    if (rc != 0) break;
    last = i;
  }
  return dacurend(iocb, last, rc, true);
}

// Reads by locators (block numbers for dabsrrb, row numbers for dabsrro):
// the reader is the default one for blocks, chosen per buffer for rows.
hs_int32_t ByLocator(DA_IOCB* iocb, int32_t numbuf, bool byrow) {
  DA_BIOCB* b = Cur(iocb);
  hs_int32_t rc = Begin(iocb, numbuf);
  if (rc != 0) return dacurend(iocb, -1, rc, true);
  int32_t last = -1;
  da_iofp_t stuck = nullptr;
  for (int32_t i = 0; i < iocb->numbuf; i++) {
    DA_IOB* iob = &iocb->iobvec[i];
    if (iob->locator >= 0) {
      rc = dacurpos(iocb, iob->locator, Xoe(b)->numobs);
      if (rc != 0) break;
    }
    if (iocb->curobs > Xoe(b)->numobs) {
      rc = DA_RC_EOF;
      break;
    }
    da_iofp_t rd = Default(b);
    if (byrow) {
      rd = stuck ? stuck : Choose(b);
      if (rd == dabrdiob) stuck = rd;
    }
    rc = rd(iocb, iob);
    if (rc != 0) break;
    last = i;
  }
  return dacurend(iocb, last, rc, true);
}

hs_int32_t dabsrrb(DA_IOCB* iocb, int32_t numbuf) { return ByLocator(iocb, numbuf, false); }
hs_int32_t dabsrro(DA_IOCB* iocb, int32_t numbuf) { return ByLocator(iocb, numbuf, true); }

// Update-mode reads, under the update lock taken for reading.
hs_int32_t UpdateRead(DA_IOCB* iocb, int32_t numbuf, bool bylocator) {
  DA_BIOCB* b = Cur(iocb);
  DA_FCB* fcb = Fcb(b);
  hs_int32_t rc = Begin(iocb, numbuf);
  if (rc != 0) return dacurend(iocb, -1, rc, true);
  if (!bylocator && iocb->curobs > Xoe(b)->numobs) return dacurend(iocb, -1, DA_RC_EOF, true);
  if (pthread_rwlock_rdlock(&fcb->updateLock) != 0) return dacurend(iocb, -1, DA_RC_THRLOCK, true);
  int32_t last = -1;
  for (int32_t i = 0; i < iocb->numbuf; i++) {
    DA_IOB* iob = &iocb->iobvec[i];
    if (bylocator) {
      if (iob->locator >= 0) {
        rc = dacurpos(iocb, iob->locator, Xoe(b)->numobs);
        if (rc != 0) break;
      }
      if (iocb->curobs > Xoe(b)->numobs) {
        rc = DA_RC_EOF;
        break;
      }
      b->ioflags |= BIO_REREAD;
    }
    da_iofp_t rd = Default(b);
    if (NoDeleted(b) && SmallEnough(b, iocb->obsperbuf)) rd = dabrdiob;
    rc = rd(iocb, iob);
    if (rc != 0) break;
    last = i;
  }
  pthread_rwlock_unlock(&fcb->updateLock);
  return dacurend(iocb, last, rc, true);
}

hs_int32_t dabsrus(DA_IOCB* iocb, int32_t numbuf) { return UpdateRead(iocb, numbuf, false); }
hs_int32_t dabsrur(DA_IOCB* iocb, int32_t numbuf) { return UpdateRead(iocb, numbuf, true); }

// ------------------------------------------------------------ writes
hs_int32_t WriteBegin(DA_IOCB* iocb, int32_t numbuf) {
  iocb->numbuf = numbuf < 0 ? 0 : numbuf;
  if (!iocb->iobvec) return DA_RC_INVALID;
  for (int32_t i = 0; i < iocb->numbuf; i++)
    if (iocb->iobvec[i].numobs > iocb->obsperbuf) return DA_RC_INVALID;
  return 0;
}

// Append without partitions: the rows straight to their places.
hs_int32_t dabswrs(DA_IOCB* iocb, int32_t numbuf) {
  DA_BIOCB* b = Cur(iocb);
  hs_int32_t rc = WriteBegin(iocb, numbuf);
  if (rc != 0) return dacurend(iocb, -1, rc, false);
  iocb->curobs = Xoe(b)->numobs + 1;
  int32_t last = -1;
  for (int32_t i = 0; i < iocb->numbuf; i++) {
    rc = dabwriob(iocb, &iocb->iobvec[i]);
    if (rc != 0) break;
    last = i;
  }
  iocb->curblock = (iocb->curobs - 1) / dacurbf(iocb);
  return dacurend(iocb, last, rc, false);
}

// Append with partitions.  The way of each buffer: one aligned whole block
// straight from the caller's buffer, a small buffer straight to the file
// (TRANSFERRATIO), or through the transfer buffer.
hs_int32_t dabpwrs(DA_IOCB* iocb, int32_t numbuf) {
  DA_BIOCB* b = Cur(iocb);
  DA_FCB* fcb = Fcb(b);
  hs_int32_t rc = WriteBegin(iocb, numbuf);
  if (rc == 0 && iocb->numbuf > 0 && (Xoe(b)->flags & 0x8000))
    rc = dalckvars(fcb, &iocb->iobvec[0]);
  if (rc != 0) return dacurend(iocb, -1, rc, false);
  iocb->curobs = Xoe(b)->numobs + 1;
  b->wriob = dabdwio;
  b->transnum = -1;  // the last block is read again when it is written to
  int32_t last = -1;
  for (int32_t i = 0; i < iocb->numbuf; i++) {
    DA_IOB* iob = &iocb->iobvec[i];
    if (iocb->bufsize == TS(b) && Aligned(b, iocb->curobs) && !CrossesPartition(b, iocb->curobs))
      rc = dabpwdvr(iocb, iob);
    else if (iocb->numbuf > 0 && SmallEnough(b, iocb->iobvec[0].numobs))
      rc = dabwriob(iocb, iob);
    else
      rc = dabpwio(iocb, iob);
    if (rc != 0) break;
    last = i;
  }
  iocb->curblock = (iocb->curobs - 1) / dacurbf(iocb);
  return dacurend(iocb, last, rc, false);
}

// Update (with or without partitions): under the update lock taken for
// writing unless the caller holds it; the metadata is flushed at the end.
hs_int32_t UpdateWrite(DA_IOCB* iocb, int32_t numbuf, bool parts) {
  DA_BIOCB* b = Cur(iocb);
  DA_FCB* fcb = Fcb(b);
  bool locked = !(iocb->iom & DA_IOUPDONLY);
  hs_int32_t rc = WriteBegin(iocb, numbuf);
  if (rc != 0) return dacurend(iocb, -1, rc, false);
  if (locked && pthread_rwlock_wrlock(&fcb->updateLock) != 0)
    return dacurend(iocb, -1, DA_RC_THRLOCK, false);
  if (parts && iocb->numbuf > 0 && (Xoe(b)->flags & 0x8000)) rc = dalckvars(fcb, &iocb->iobvec[0]);
  bool check = !NoDeleted(b) && !(iocb->iom & DA_IONODELMAP);
  b->wriob = check ? dabrdmp : dabdwio;
  int32_t last = -1;
  for (int32_t i = 0; rc == 0 && i < iocb->numbuf; i++) {
    DA_IOB* iob = &iocb->iobvec[i];
    if (iob->locator >= 0) {
      hs_obsno_t numobs = Xoe(b)->numobs;
      rc = dacurpos(iocb, iob->locator, (iocb->iom & DA_IOBYOBS) ? numobs + 1 : numobs);
      if (rc != 0) break;
    }
    hs_obsno_t numobs = Xoe(b)->numobs;
    // A whole block from the caller's buffer only where the bytes after
    // its rows cover no row of the table.
    bool whole = iocb->bufsize == TS(b) && NoDeleted(b) && FirstOfBlock(b, iocb->curobs) &&
                 (iob->numobs >= TS(b) / RL(b) || iocb->curobs + iob->numobs > numobs) &&
                 !CrossesPartition(b, iocb->curobs);
    if (parts && whole) {
      rc = dabpwdvr(iocb, iob);
    } else if (parts && SmallEnough(b, iob->numobs)) {
      rc = check ? CheckLive(iocb, iob) : 0;
      if (rc == 0) rc = dabwriob(iocb, iob);
    } else {
      b->transnum = -1;  // the block is always read again
      rc = dabpwio(iocb, iob);
    }
    if (rc != 0) break;
    last = i;
  }
  return dacurwrend(iocb, fcb, locked, last, rc);
}

hs_int32_t dabswup(DA_IOCB* iocb, int32_t numbuf) { return UpdateWrite(iocb, numbuf, false); }
hs_int32_t dabpwup(DA_IOCB* iocb, int32_t numbuf) { return UpdateWrite(iocb, numbuf, true); }

// ------------------------------------------------------------ the rest
hs_int32_t dabsloc(DA_IOCB* iocb, hs_obsno_t loc) {
  if (!iocb) return DA_RC_INVALID;
  DA_FIDP* fid = dacurfid(iocb);
  hs_obsno_t numobs = fid->fcb->xoe.xoe.numobs;
  return dacurpos(iocb, loc, fid->mode == DA_OMINPUT ? numobs : numobs + 1);
}

hs_int32_t dabsbuf(DA_IOCB* iocb, DA_IOB* iobvec, int32_t bufsize) {
  if (!iocb) return DA_RC_INVALID;
  int32_t rl = dacurfcb(iocb)->xoe.xoe.ioreclen;
  if (bufsize < rl || rl <= 0) return DA_RC_INVALID;
  if (!(iocb->iom & DA_IOMMAP)) iocb->iobvec = iobvec;
  iocb->bufsize = bufsize;
  iocb->obsperbuf = bufsize / rl;
  return 0;
}

hs_int32_t dabfioc(DA_IOCB* iocb) {
  if (!iocb) return DA_RC_INVALID;
  DA_BIOCB* b = Cur(iocb);
  hs_int32_t rc = 0;
  if ((b->ioflags & BIO_DIRTY) && b->transnum >= 0) rc = WriteTransfer(b);
  dadmfree(iocb);
  dacurdrop(dacurfid(iocb), "dabiocb", __LINE__);
  free(b->iobuf);
  free(b);
  return rc;
}

}  // namespace

extern "C" {

hs_int32_t dabgioc(DA_FID* fp, da_flags_t iom, DA_IOCB** iocbp) {
  if (!iocbp) return DA_RC_INVALID;
  *iocbp = nullptr;
  DA_FIDP* fid = reinterpret_cast<DA_FIDP*>(fp);
  if (!fid || !fid->fcb) return DA_RC_INVALID;
  if (iom & DA_IOMMAP) {
    iom = (iom & ~(uint32_t)DA_IOBYBLK) | DA_IOBYOBS;
  } else {
    iom |= DA_IOBUF;
  }
  if (!(iom & (DA_IOBYOBS | DA_IOBYBLK))) iom |= DA_IOBYBLK;
  if (!(iom & (DA_IOSEQ | DA_IORAN))) iom |= DA_IOSEQ;
  if (((iom & DA_IOUPDONLY) && fid->mode != DA_OMUPDATE) || !(iom & DA_IOBUF))
    return DA_RC_INVALID;
  DA_XOEHEAD head;
  hs_int32_t hrc = dacurhead(fid->fcb, &head);
  if (hrc != 0) return hrc;
  const DA_XOEHEAD* x = &head;
  // The geometry the cursor relies on.
  if (x->transfersize <= 0 || x->odsreclen <= 0 || x->transferfactor < 1 ||
      (int64_t)x->transferfactor * x->odsreclen > x->transfersize || x->ioreclen != x->odsreclen ||
      x->numobs < 0)
    return DA_RC_INVALID;
  DA_BIOCB* b = (DA_BIOCB*)calloc(1, sizeof(DA_BIOCB));
  if (!b) return DA_RC_NOMEM;
  dacuradd(fid);
  DA_IOCB* p = &b->pub;
  p->fp = fp;
  p->iom = iom;
  p->bufsize = x->transfersize;
  p->obsperbuf = x->transfersize / x->ioreclen;
  p->bfi = -1;
  if (fid->mode == DA_OMAPPEND) {
    p->curobs = x->numobs + 1;
    p->curblock = x->numobs / dacurbf(p);
  } else {
    p->curobs = 1;
    p->curblock = 0;
  }
  p->mt.setloc = dabsloc;
  p->mt.setbuf = dabsbuf;
  p->mt.freeiocb = dabfioc;
  if (fid->mode == DA_OMUPDATE) {
    p->mt.dareadv = (iom & DA_IOSEQ) ? dabsrus : dabsrur;
    p->mt.dawritev = x->partsize > 0 ? dabpwup : dabswup;
  } else {
    p->mt.dareadv = (iom & DA_IOSEQ) ? dabsrds : (iom & DA_IOBYBLK) ? dabsrrb : dabsrro;
    if (fid->mode == DA_OMINPUT)
      p->mt.dawritev = danoiov;
    else
      p->mt.dawritev = x->partsize > 0 ? dabpwrs : dabswrs;
  }
  b->rdiob = Default(b);
  b->wriob = dabdwio;
  b->iobuf = (char*)calloc(1, ((size_t)x->transfersize + 3) & ~(size_t)3);
  if (!b->iobuf) {
    dabfioc(p);
    return DA_RC_NOMEM;
  }
  b->iobufOffset = -1;
  b->iofirstob = -1;
  b->transnum = -1;
  b->ioflags = 0;
  b->lastnum = x->numobs > 0 ? (x->numobs - 1) / x->transferfactor : -1;
  *iocbp = p;
  return 0;
}

}  // extern "C"
