// Index component I/O: reads and writes of an open component through a
// one-block buffer or straight to its partitioned file, truncation, the
// refresh of the other handles on a component, the close that leaves a
// component state in the index record, the state setter and the lock of
// access-control components.
//
// A handle's logical size is the component's size field in the index
// record; the physical size is the size of the component file, which is
// kept in whole blocks.  Writes may start at the logical size but not
// beyond it.  The buffer holds at most one block; whole blocks move
// between the file and the caller without passing through it, and a read
// of whole blocks takes the buffered block's unwritten bytes into account.
#include <cstdlib>
#include <cstring>

#include "daidxp.h"
#include "darc.h"

static hs_int32_t daidxwrsize(DA_IDXP* h);

namespace {

DA_IDXP* Priv(DA_IDX* idx) { return reinterpret_cast<DA_IDXP*>(idx); }

bool IsAcl(const DA_FCB* fcb) { return fcb->xoe.xoe.semtype == DA_SEMRYXOACL; }

int64_t Phys(const DA_IDXP* h) { return *h->ixfd->filesize; }
int64_t Logical(const DA_IDXP* h) { return *h->pub.filesize; }
int64_t Bs(const DA_IDXP* h) { return h->pub.blocksize; }

// A failed read, write or truncate leaves its status in the open table.
hs_int32_t Fail(DA_IDXP* h, hs_int32_t rc) {
  if (rc < 0 && h->fid) h->fid->pub.errrc = rc;
  return rc;
}

void LogH(const char* fmt, int line, const DA_IDXP* h, hs_int32_t rc) {
  const U_SNAME* n = &h->icb->head->head7.name;
  hsprint(fmt, line, h->icb->fcb->iname, (int)n->len, n->name, hsstrer(rc));
}

void SetPos(DA_IDXP* h, int64_t off) {
  h->offset = off;
  h->blockOffset = off - off % Bs(h);
}

// Writes the buffered block.
hs_int32_t WriteBlock(DA_IDXP* h) {
  int64_t off = h->bufOffset;
  hs_int32_t rc = h->ixfd->mt.fdwrite(h->ixfd, h->bufpool, (int32_t)Bs(h), &off);
  if (rc == 0) h->flags &= ~(uint32_t)DA_IDXP_UNWRITTEN;
  return rc;
}

hs_int32_t Flush(DA_IDXP* h) {
  if (!(h->flags & DA_IDXP_UNWRITTEN) || h->bufOffset < 0 || !h->bufpool) return 0;
  return WriteBlock(h);
}

// Reads the block at blockOffset into the buffer; the part of it beyond
// the physical end reads as zero.
hs_int32_t ReadBlock(DA_IDXP* h) {
  int64_t avail = Phys(h) - h->blockOffset;
  int32_t n = (int32_t)(avail < Bs(h) ? avail : Bs(h));
  int32_t got = 0;
  hs_int32_t rc = h->ixfd->mt.fdread(h->ixfd, h->bufpool, n, h->blockOffset, &got);
  if (rc != 0) return rc;
  if (got < 0 || got > n) return DA_ASSERT();
  memset(h->bufpool + got, 0, (size_t)(Bs(h) - got));
  h->bufOffset = h->blockOffset;
  return 0;
}

// Moves to an offset, writing the buffer first when it holds unwritten
// bytes of another block.
hs_int32_t MoveTo(DA_IDXP* h, int64_t off) {
  SetPos(h, off);
  if (h->blockOffset != h->bufOffset) return Flush(h);
  return 0;
}

// n bytes at offset through the buffer (within one block).
hs_int32_t ReadThrough(DA_IDXP* h, char* dst, int32_t n) {
  if (h->blockOffset != h->bufOffset) {
    if (h->blockOffset >= Phys(h)) return DA_RC_EOF;
    hs_int32_t rc = Flush(h);
    if (rc == 0) rc = ReadBlock(h);
    if (rc != 0) return rc;
  }
  memcpy(dst, h->bufpool + (h->offset - h->blockOffset), (size_t)n);
  SetPos(h, h->offset + n);
  return 0;
}

// n bytes at offset through the buffer (within one block); with `now` the
// block is written at once.
hs_int32_t WriteThrough(DA_IDXP* h, const char* src, int32_t n, bool now) {
  if (h->blockOffset != h->bufOffset) {
    hs_int32_t rc = Flush(h);
    if (rc != 0) return rc;
    if (h->blockOffset < Phys(h)) {
      rc = ReadBlock(h);
      if (rc != 0) return rc;
    } else {
      memset(h->bufpool, 0, (size_t)Bs(h));
      h->bufOffset = h->blockOffset;
      now = true;
    }
  }
  memcpy(h->bufpool + (h->offset - h->blockOffset), src, (size_t)n);
  if (now) {
    hs_int32_t rc = WriteBlock(h);
    if (rc != 0) {
      h->flags |= DA_IDXP_UNWRITTEN;
      return rc;
    }
  } else {
    h->flags |= DA_IDXP_UNWRITTEN;
  }
  SetPos(h, h->offset + n);
  return 0;
}

// The logical size after a write that ended at `end`.
hs_int32_t Grow(DA_IDXP* h, int64_t end) {
  if (end <= Logical(h)) return 0;
  *h->pub.filesize = end;
  if (h->flags & DA_IDXP_DEFERSIZE) {
    h->icb->flags |= DA_ICB_SIZE;
    return 0;
  }
  return daidxwrsize(h);
}

bool ValidIo(const DA_IDXP* h, const void* buf, int32_t size, int64_t offset) {
  return h && h->ixfd && size >= 0 && offset >= 0 && (buf || size == 0);
}

bool ValidState(int32_t state) { return state >= DA_IDXCLEAN && state <= DA_IDXIGNORE; }

// Ends the handle's lock (read or write) on an access-control component.
hs_int32_t Unlock(DA_IDXP* h) {
  DA_ICB* icb = h->icb;
  hs_int32_t rc = 0;
  if (h->lmode == DA_IDXLKRD) {
    pthread_mutex_lock(&icb->lock);
    if (icb->nreaders > 0) icb->nreaders--;
    if (icb->nreaders == 0) {
      icb->last_scbflags = 0;
      rc = h->ixfd->mt.fdcntl(h->ixfd, DA_FDUNSYNC, nullptr);
      if (rc != 0) DA_ASSERT();
    }
    pthread_mutex_unlock(&icb->lock);
  } else if (h->lmode == DA_IDXLKWR) {
    rc = h->ixfd->mt.fdcntl(h->ixfd, DA_FDUNSYNC, nullptr);
    if (rc != 0) DA_ASSERT();
  } else {
    return 0;
  }
  h->lmode = DA_IDXUNLK;
  pthread_rwlock_unlock(&icb->rwlock);
  return rc;
}

}  // namespace

// Writes the 8-byte logical size of a handle's component at its size field.
static hs_int32_t daidxwrsize(DA_IDXP* h) {
  DA_FD* md = h->icb->fcb->mdfd;
  if (!md || h->filesizeOff < 0) return DA_ASSERT();
  int64_t off = h->filesizeOff;
  return md->mt.fdwrite(md, h->pub.filesize, (int32_t)sizeof(int64_t), &off);
}

// Calls refreshcb(arg) on every other handle of the same open that shares
// the handle's control block and component; the last non-zero result.
static hs_int32_t daidxrefothers(DA_IDXP* h, void* arg) {
  DA_FIDP* fp = h->fid;
  hs_int32_t last = 0;
  pthread_mutex_lock(&fp->indexLock);
  for (DA_LIST* l = fp->indexList.next; l != &fp->indexList; l = l->next) {
    DA_IDXP* o = (DA_IDXP*)l;
    if (o == h || o->icb != h->icb || o->icbfd != h->icbfd || !o->pub.refreshcb) continue;
    hs_int32_t rc = o->pub.refreshcb(&o->pub, arg);
    if (rc != 0) last = rc;
  }
  pthread_mutex_unlock(&fp->indexLock);
  return last;
}

extern "C" {

hs_int32_t daridxb(DA_IDX* idx, void* buf, int32_t size, int64_t offset, int32_t* nread) {
  DA_IDXP* h = Priv(idx);
  if (nread) *nread = 0;
  if (!ValidIo(h, buf, size, offset) || !h->bufpool) return h ? Fail(h, DA_RC_INVALID) : DA_RC_INVALID;
  int64_t logical = Logical(h);
  if (offset >= logical) return DA_RC_EOF;
  int64_t want = logical - offset < size ? logical - offset : size;
  char* out = (char*)buf;
  int64_t left = want;
  int64_t bs = Bs(h);
  hs_int32_t rc = MoveTo(h, offset);
  if (rc == 0 && left > 0 && offset % bs != 0) {
    int64_t n = bs - offset % bs;
    if (n > left) n = left;
    rc = ReadThrough(h, out, (int32_t)n);
    out += n;
    left -= n;
  }
  if (rc == 0 && left >= bs) {
    int64_t whole = left / bs * bs;
    int64_t at = h->offset;
    int32_t got = 0;
    rc = h->ixfd->mt.fdread(h->ixfd, out, (int32_t)whole, at, &got);
    if (rc == 0 && got != whole) rc = DA_RC_SHORTREAD;
    // The buffered block may hold bytes not written yet.
    if (rc == 0 && (h->flags & DA_IDXP_UNWRITTEN) && h->bufOffset >= at && h->bufOffset < at + whole)
      memcpy(out + (h->bufOffset - at), h->bufpool, (size_t)bs);
    if (rc == 0) {
      SetPos(h, at + whole);
      out += whole;
      left -= whole;
    }
  }
  if (rc == 0 && left > 0) {
    rc = ReadThrough(h, out, (int32_t)left);
    if (rc == 0) left = 0;
  }
  if (nread) *nread = (int32_t)(want - left);
  return rc == 0 ? 0 : Fail(h, rc);
}

hs_int32_t daridxd(DA_IDX* idx, void* buf, int32_t size, int64_t offset, int32_t* nread) {
  DA_IDXP* h = Priv(idx);
  if (nread) *nread = 0;
  if (!ValidIo(h, buf, size, offset)) return h ? Fail(h, DA_RC_INVALID) : DA_RC_INVALID;
  int64_t logical = Logical(h);
  if (offset >= logical) return DA_RC_EOF;
  int32_t want = (int32_t)(logical - offset < size ? logical - offset : size);
  int32_t got = 0;
  hs_int32_t rc = h->ixfd->mt.fdread(h->ixfd, buf, want, offset, &got);
  if (nread) *nread = got;
  return rc == 0 ? 0 : Fail(h, rc);
}

hs_int32_t dawidxb(DA_IDX* idx, const void* buf, int32_t size, int64_t offset, int32_t* nwritten) {
  DA_IDXP* h = Priv(idx);
  if (nwritten) *nwritten = 0;
  if (!ValidIo(h, buf, size, offset) || !h->bufpool) return h ? Fail(h, DA_RC_INVALID) : DA_RC_INVALID;
  if (offset > Logical(h)) return Fail(h, DA_RC_BADOFF);
  const char* in = (const char*)buf;
  int64_t left = size;
  int64_t bs = Bs(h);
  hs_int32_t rc = MoveTo(h, offset);
  if (rc == 0 && left > 0 && offset % bs != 0) {
    int64_t room = bs - offset % bs;
    int64_t n = room < left ? room : left;
    rc = WriteThrough(h, in, (int32_t)n, n == room);
    in += n;
    left -= n;
  }
  if (rc == 0 && left >= bs) {
    int64_t whole = left / bs * bs;
    int64_t at = h->offset;
    if (at > Phys(h)) {
      rc = DA_RC_BADOFF;
    } else {
      int64_t off = at;
      rc = h->ixfd->mt.fdwrite(h->ixfd, in, (int32_t)whole, &off);
    }
    if (rc == 0) {
      // The buffered block, when among them, now holds what is on disk.
      if (h->bufOffset >= at && h->bufOffset < at + whole) {
        memcpy(h->bufpool, in + (h->bufOffset - at), (size_t)bs);
        h->flags &= ~(uint32_t)DA_IDXP_UNWRITTEN;
      }
      SetPos(h, at + whole);
      in += whole;
      left -= whole;
    }
  }
  if (rc == 0 && left > 0) {
    rc = WriteThrough(h, in, (int32_t)left, false);
    if (rc == 0) left = 0;
  }
  int64_t done = size - left;
  if (nwritten) *nwritten = (int32_t)done;
  hs_int32_t grc = Grow(h, offset + done);
  if (rc == 0) rc = grc;
  return rc == 0 ? 0 : Fail(h, rc);
}

hs_int32_t dawidxd(DA_IDX* idx, const void* buf, int32_t size, int64_t offset, int32_t* nwritten) {
  DA_IDXP* h = Priv(idx);
  if (nwritten) *nwritten = 0;
  if (!ValidIo(h, buf, size, offset)) return h ? Fail(h, DA_RC_INVALID) : DA_RC_INVALID;
  if (offset > Logical(h)) return Fail(h, DA_RC_BADOFF);
  int64_t end = offset + size;
  int64_t phys = Phys(h);
  int64_t bs = Bs(h);
  hs_int32_t rc = 0;
  if (end > phys) {
    // Whole blocks from the physical end, read back as zero bytes until
    // they are written.
    int64_t grown = phys + (end - phys + bs - 1) / bs * bs;
    // A write from within the file that ends on that block boundary (a
    // page appended at the end) makes the whole blocks itself: no growth
    // of its own, which cost a write of one byte before every such page.
    if (offset > phys || grown != end) rc = h->ixfd->mt.fdcntl(h->ixfd, DA_FDGROW, &grown);
  }
  if (rc == 0 && size > 0) {
    int64_t off = offset;
    rc = h->ixfd->mt.fdwrite(h->ixfd, buf, size, &off);
  }
  if (rc != 0) return Fail(h, rc);
  if (nwritten) *nwritten = size;
  rc = Grow(h, end);
  return rc == 0 ? 0 : Fail(h, rc);
}

hs_int32_t datridx(DA_IDX* idx, int64_t end) {
  DA_IDXP* h = Priv(idx);
  if (!h || !h->ixfd) return DA_RC_INVALID;
  if (end < 0 || end > Logical(h)) return Fail(h, DA_RC_BADOFF);
  int64_t bs = Bs(h);
  int64_t b = end - end % bs;
  hs_int32_t rc = 0;
  if (b + bs < Phys(h)) rc = h->ixfd->mt.fdtrunc(h->ixfd, b + bs);
  if (rc != 0) return Fail(h, rc);
  *h->pub.filesize = end;
  rc = daidxwrsize(h);
  if (h->offset > end) {
    h->offset = end;
    h->blockOffset = b;
  }
  if (h->bufOffset > b) {
    h->flags &= ~(uint32_t)DA_IDXP_UNWRITTEN;
    h->bufOffset = -1;
  }
  return rc == 0 ? 0 : Fail(h, rc);
}

hs_int32_t darfidx(DA_IDX* idx, void* arg) {
  DA_IDXP* h = Priv(idx);
  if (!h || !h->ixfd) return DA_RC_INVALID;
  hs_int32_t rc = Flush(h);
  if (rc != 0) return rc;
  if (h->icb->flags & DA_ICB_SIZE) {
    rc = daidxwrsize(h);
    if (rc != 0) return rc;
    h->icb->flags &= ~(uint32_t)DA_ICB_SIZE;
  }
  return daidxrefothers(h, arg);
}

hs_int32_t daclidx(DA_IDX* idx, int32_t state) {
  DA_IDXP* h = Priv(idx);
  if (!h) return DA_RC_INVALID;
  DA_ICB* icb = h->icb;
  DA_FCB* fcb = icb->fcb;
  DA_FIDP* fp = h->fid;
  const U_SNAME* n = &icb->head->head7.name;
  hs_int32_t last = 0;
  // Off the open's list first: the refresh walks of other threads do not
  // meet a handle being taken apart.
  pthread_mutex_lock(&fp->indexLock);
  hslunlink(&h->pub.list);
  pthread_mutex_unlock(&fp->indexLock);
  if (!ValidState(state)) state = DA_IDXDIRTY;
  if (h->ixfd && !IsAcl(fcb) && fp->mode != DA_OMINPUT &&
      !(h->opnflags & (DA_IO_NODIRTY | DA_IO_DIRECT))) {
    hs_int32_t rc = Flush(h);
    if (rc != 0) {
      LogH("daclidx(%d): DAFDWRITE failed: Member=%s Index=%.*s Reason=%s\n", 2397, h, rc);
      state = DA_IDXDIRTY;
      last = rc;
    }
    int64_t bs = Bs(h);
    int64_t daio = Phys(h) / bs;
    int64_t logical = Logical(h) < 0 ? 0 : Logical(h);
    int64_t icbBlocks = logical / bs + (logical % bs != 0 ? 1 : 0);
    if (daio != icbBlocks) {
      const char* kind = (h->opnflags & DA_IO_AUX) ? "AUX" : (h->opnflags & DA_IO_HYB) ? "HYB" : "IDX";
      hsprint("daclidx(%d): Index size mismatch: Member=%s Index=%.*s Kind=%s ICB=%ld DAIO=%ld\n", 2423,
              fcb->iname, (int)n->len, n->name, kind, (long)icbBlocks, (long)daio);
      state = DA_IDXDIRTY;
    }
    pthread_mutex_lock(&fcb->indexLock);
    if (state != DA_IDXIGNORE) *h->icbfd->state = state;
    icb->flags |= DA_ICB_WRITE;
    rc = daflicb(icb);
    pthread_mutex_unlock(&fcb->indexLock);
    if (rc != 0) {
      LogH("daclidx(%d): daflicb failed: Member=%s Index=%.*s Reason=%s\n", 2452, h, rc);
      last = rc;
    }
  }
  pthread_mutex_lock(&fcb->indexLock);
  DA_ICBFD* s = h->icbfd;
  if (s && s->refcount > 0 && --s->refcount == 0) {
    if (s->mapaddr && s->fd) {
      hs_int32_t rc = s->fd->mt.fdunmap(s->fd, 0, s->mapsize, s->mapaddr);
      if (rc != 0) {
        LogH("daclidx(%d): DAFDUNMAP failed: Member=%s Index=%.*s Reason=%s\n", 2473, h, rc);
        last = rc;
      }
    }
    s->mapaddr = nullptr;
    s->mapsize = 0;
    if (s->fd) {
      hs_int32_t rc = s->fd->mt.fdclose(s->fd);
      if (rc != 0) last = rc;
    }
    s->fd = nullptr;
  }
  pthread_mutex_unlock(&fcb->indexLock);
  free(h->bufpool);
  free(h);
  return last;
}

hs_int32_t dasetstate(DA_IDX* idx, int32_t state) {
  DA_IDXP* h = Priv(idx);
  if (!h || !ValidState(state)) return DA_RC_INVALID;
  if (!h->ixfd || !h->icbfd || *h->icbfd->state == state) return 0;
  DA_ICB* icb = h->icb;
  pthread_mutex_lock(&icb->fcb->indexLock);
  *h->icbfd->state = state;
  icb->flags |= DA_ICB_WRITE;
  hs_int32_t rc = daflicb(icb);
  pthread_mutex_unlock(&icb->fcb->indexLock);
  if (rc != 0) LogH("dasetstate(%d): daflicb failed: Member=%s Index=%.*s Reason=%s\n", 3525, h, rc);
  return rc;
}

hs_int32_t dalkidx(DA_IDX* idx, int32_t lmode) {
  DA_IDXP* h = Priv(idx);
  if (!h || !h->ixfd) return DA_RC_INVALID;
  if (lmode != DA_IDXLKRD && lmode != DA_IDXLKWR && lmode != DA_IDXUNLK) return DA_RC_INVALID;
  if (lmode == h->lmode) return 0;
  if (lmode == DA_IDXUNLK) return Unlock(h);
  DA_ICB* icb = h->icb;
  DA_FIDP* fp = h->fid;
  if (h->lmode != DA_IDXUNLK) {
    // A change of mode without an unlock in between: the held lock goes
    // first, or the thread would wait on its own lock.
    DA_ASSERT();
    Unlock(h);
  }
  da_flags_t sflags = 0;
  if (lmode == DA_IDXLKWR) {
    pthread_rwlock_wrlock(&icb->rwlock);
    DA_FDSCB scb = {fp->timeout, 0};
    hs_int32_t rc = h->ixfd->mt.fdcntl(h->ixfd, DA_FDSYNCWR, &scb);
    if (rc != 0) {
      pthread_rwlock_unlock(&icb->rwlock);
      DA_ASSERT();
      return rc;
    }
    sflags = scb.flags;
  } else {
    pthread_rwlock_rdlock(&icb->rwlock);
    pthread_mutex_lock(&icb->lock);
    icb->nreaders++;
    if (icb->nreaders == 1) {
      DA_FDSCB scb = {fp->timeout, 0};
      hs_int32_t rc = h->ixfd->mt.fdcntl(h->ixfd, DA_FDSYNCRD, &scb);
      if (rc != 0) {
        icb->nreaders--;
        pthread_mutex_unlock(&icb->lock);
        pthread_rwlock_unlock(&icb->rwlock);
        DA_ASSERT();
        return rc;
      }
      icb->last_scbflags = scb.flags;
    }
    sflags = icb->last_scbflags;
    pthread_mutex_unlock(&icb->lock);
  }
  h->lmode = lmode;
  if (!(sflags & 0x1)) return 0;
  hs_int32_t rc = dardfull(icb->fcb->mdfd, h->pub.filesize, (int32_t)sizeof(int64_t), h->filesizeOff);
  if (rc != 0) {
    Unlock(h);
    return rc;
  }
  daidxrefothers(h, nullptr);
  return DA_RC_IDXCHANGED;
}

}  // extern "C"
