// The base method's files: opening the file a fileref names (or the member
// it names), records in the formats of the option block, flush, close and
// positions; see wx.h.
//
// An open reserves its counts (nlinks of the fileref and the physical file,
// inlock or outlock) under the lock before the host file is opened, so that
// the fileref cannot be cleared and a competing open sees it at once; a
// failure gives them back.  Mode 3 (input and output) counts as output at
// open and at close alike.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>

#include "wx.h"
#include "wxint.h"
#include "yp.h"

namespace {

using wxint::Alloc;
using wxint::Free;
using wxint::NoSub;
using wxint::Sub;

// Settle cuts a longer record length to this instead of refusing it.
constexpr int32_t kMaxRecord = 65535;

// A handle is judged by its tag alone, so the caller must not pass one that was closed. A
// directory handle fails the test.
bool IsFile(const void* p) { return wxint::Tagged(p, "VX_FCB") || wxint::Tagged(p, "VX_MCB"); }

// A member opened through a fileref that names it: its directory was
// opened for it, and closes with it.
bool ViaMemberFref(const VX_FCB* f) {
  const VX_DCB* d = (const VX_DCB*)f->dcb;
  return wxint::Tagged(f, "VX_MCB") && d && d->ltp && d->ltp->mname;
}

// Whether an open of this mode counts as input.
bool Input(int32_t iomode) { return iomode == 1; }

// Gives back what an open reserved (the lock held).
void Release(VX_LTP* l, int32_t iomode) {
  // The mode must be the settled one that wxopen counted with; the mode the caller asked for could
  // take the count from the other lock. Only disk files touch inlock and outlock, just as in
  // wxopen.
  l->nlinks--;
  l->pfi->nlinks--;
  if (l->pfi->devid == HX_DEV_DISK) {
    if (Input(iomode))
      l->pfi->inlock--;
    else
      l->pfi->outlock--;
  }
}

// The pending bytes of a write go out.
int32_t FlushPending(VX_FCB* f) {
  // The flag is cleared only after the write succeeds, so after a failure the bytes still count as
  // pending and the flush at close tries them again. fsize only grows here: a write in the middle
  // of a file leaves it alone.
  if (!(f->flags & VX_BUFWRITE)) return 0;
  int32_t n;
  int32_t rc = vx_write_buffer(f, &n);
  if (rc) return rc;
  f->flags &= ~VX_BUFWRITE;
  if (f->fpos > f->fsize) f->fsize = f->fpos;
  return 0;
}

// Only a full disk is told apart, with the physical name in the message when the file has one;
// other errors become WX_RC_HOST.
int32_t WriteError(VX_FCB* f, int32_t e) {
  if (e == ENOSPC) {
    const char* pn = f->ltp && f->ltp->pfi ? f->ltp->pfi->pname : "";
    return Sub(WX_RC_NOSPACE, pn, -1);
  }
  return NoSub(WX_RC_HOST);
}

// A fresh file behind the same record: the buffer starts empty at 0.
void Restart(VX_FCB* f, int32_t fh) {
  // The buffer itself is kept from the file before. Both positions go to 0 because offsets count
  // from the start of each file, not through the whole list.
  f->fh = fh;
  f->cur = f->eobuf = f->buf;
  f->flags = 0;
  f->file_pos = f->fpos = f->fsize = 0;
}

// The next file of a list of paths or of a "*" member after the end of
// the current one: WX_RC_NEXTFILE, or WX_RC_EOF.
int32_t NextFile(VX_GCB* g, VX_FCB* f) {
  // The old file is closed before the next is known. With fh at -1, every failure below leaves a
  // handle on which wxread reports the end again and CloseFile has nothing to close.
  if (f->fh != -1 && f->device == HX_DEV_DISK) hxclose(f->fh);
  f->fh = -1;
  char path[HX_PATHMAX + 1];
  void* tid = f->tid;
  pthread_mutex_lock(&g->lock);
  int32_t rc = 0;
  if (wxint::Tagged(f, "VX_MCB")) {
    VX_DCB* d = (VX_DCB*)f->dcb;
    char name[WX_MEMSIZE];
    // Only a member with a concat pattern has a successor. The path is built after vxcatnext
    // because it uses the directory's curdir, which tells the path of the list where the name
    // belongs.
    if (!f->concat || vxcatnext(d, (const char*)f->concat, name, (int32_t)sizeof name) != 0 ||
        hxbuild(path, d->ltp->pfi->argv[d->curdir], name, nullptr, -1) != 0) {
      rc = WX_RC_EOF;
    } else {
      // The copy is made before the old name is freed, so a failed allocation ends the list with
      // memname still valid.
      char* mn = wxint::Dup(g, name, (long)strlen(name));
      if (!mn) {
        rc = WX_RC_EOF;
      } else {
        Free(g, f->memname);
        f->memname = mn;
        tid = d->tid;
      }
    }
  } else {
    VX_PFI* p = f->ltp->pfi;
    if (f->curdir + 1 >= p->argc) {
      rc = WX_RC_EOF;
    } else {
      f->curdir++;
      strcpy(path, p->argv[f->curdir]);
    }
  }
  // A path outside the roots ends the list like a missing one; the reader gets no separate error.
  // The check is made under the lock, the host open after it.
  if (!rc && wxint::Confine(g, path) != 0) rc = WX_RC_EOF;
  pthread_mutex_unlock(&g->lock);
  if (rc) return rc;
  int32_t fh = -1;
  // A file that cannot be opened also ends the list, and files after it are not tried. On success
  // no record has been read yet: WX_RC_NEXTFILE tells the caller to read again.
  if (hxopen(&fh, path, f->openmode, f->device, tid) != 0) return WX_RC_EOF;
  Restart(f, fh);
  return WX_RC_NEXTFILE;
}

}  // namespace

namespace wxint {

// Merges what the caller asks with the two option blocks, where the open's own block goes before
// the fileref's. rclen is both input and output: the length settled on is written back, even when
// a later check fails.
int32_t Settle(int32_t omode, int32_t recfmt, int64_t* rclen, const WXBAG_STR* open,
               const WXBAG_STR* fref, int32_t device, bool member, Settled* out) {
  if (!rclen) return NoSub(WX_RC_NOLEN);
  // The record length.
  int64_t len = *rclen;
  // Zero or less means the caller leaves the length to the option blocks, and a negative value
  // carries a fallback. With -80, an lrecl of 200 gives 200 and no lrecl gives 80; with 0 and no
  // lrecl it is 256. INT64_MIN has no positive counterpart, so it takes 256 too.
  if (len <= 0) {
    if (open && open->lrecl > 0)
      len = open->lrecl;
    else if (fref && fref->lrecl > 0)
      len = fref->lrecl;
    else if (len < 0 && len > INT64_MIN)
      len = -len;
    else
      len = 256;
  }
  // The limit also makes the later cast to 32 bits lossless.
  if (len > kMaxRecord) len = kMaxRecord;
  *rclen = len;
  // The mode.
  int32_t mode = omode & 15;
  if ((open && open->mod) || (fref && fref->mod)) {
    mode = 4;
  } else if (!member && (omode & 64) && (omode & 2) && (omode & (512 | 1024)) &&
             (recfmt & (1 | 16))) {
    // A caller's 3 becomes 2 here when the other bits agree: 3, 64 and 512 together with format
    // bit 1 settle as mode 2. The test sees the format bits as the caller passed them, before the
    // option blocks fill in a format below.
    mode = 2;
  }
  omode = (omode & ~15) | mode;
  // The open-mode bits.
  if (fref && fref->omode) omode = fref->omode | (omode & ~(16 | 32));
  // The open's block is applied after the fileref's, so its choice of bits 16 and 32 replaces the
  // fileref's, while the other bits of both add up.
  if (open && open->omode) omode = open->omode | (omode & ~(16 | 32));
  // The format and its modifier.
  if (vx_rcfmt(recfmt) == WX_FMT_DEFAULT) {
    // An explicit format from the caller is never overridden. In a block, 0 and 1 both count as no
    // choice, so a fileref's format still applies when the open's block holds only the default.
    int32_t r = open && open->recfm != 0 && open->recfm != 1 ? open->recfm
                : fref && fref->recfm != 0 && fref->recfm != 1 ? fref->recfm
                                                               : 0;
    if (r) recfmt = (recfmt & ~WX_FMT_DEFAULT) | r;
  }
  // The modifier is settled apart from the format: a caller may fix the format and still get, say,
  // the print modifier from a block. A modifier of the caller's own keeps both blocks out.
  if (vx_rcfmt_mod(recfmt) == 0) {
    int32_t m = open && open->recfm_mod ? open->recfm_mod : fref ? fref->recfm_mod : 0;
    recfmt |= m;
  }
  int32_t fmt = vx_rcfmt(recfmt);
  int32_t mods = recfmt & (16 | 64 | 128 | 256 | 512);
  switch (fmt) {
    // What has no format by now is read and written as lines, so the settled format is stream,
    // fixed or variable.
    case WX_FMT_DEFAULT:
    case WX_FMT_LINES4: fmt = WX_FMT_VARIABLE; break;
    case WX_FMT_STREAM: break;
    case WX_FMT_FIXED:
    case WX_FMT_VARIABLE:
      // A plain file on a device other than disk or dummy has to be opened as stream; members are
      // not held to this.
      if (!member && device != HX_DEV_DISK && device != HX_DEV_DUMMY) return NoSub(WX_RC_FMTDEV);
      break;
    default: return NoSub(WX_RC_BADFMT);
  }
  // The whole set of bits is compared, so two modifiers together, such as 64 and 128, match no
  // case and are refused.
  switch (mods) {
    case 0:
    case 16:
    case 128:
    case 256: break;
    case 64:
      // Byte positions are of use only if wxnote and wxpoint will work on the file, and both ask
      // for WX_OM_POS.
      if (!(omode & WX_OM_POS)) return NoSub(WX_RC_BADFMT);
      break;
    case 512:
      if (member) return NoSub(WX_RC_BADFMT);
      mods &= ~16;
      break;
    default: return NoSub(WX_RC_BADFMT);
  }
  out->iomode = mode;
  out->omode = omode;
  out->rcfmt = fmt | mods;
  out->rclen = (int32_t)len;
  out->crlf = (open && open->crlf) || (fref && fref->crlf) ? 1 : 0;
  return 0;
}

// Only a missing or busy file puts the path in the message. The default also takes ENAMETOOLONG,
// which wxopen gives for a path that does not fit.
int32_t OpenError(int32_t err, const char* path) {
  switch (err) {
    case ENOENT: return Sub(WX_RC_NOFILE, path, -1);
    case EBUSY: return Sub(WX_RC_INUSE, path, -1);
    case EACCES: return NoSub(WX_RC_PERM);
    case EINVAL: return NoSub(WX_RC_NOPNAME);
    case ENFILE:
    case EMFILE: return NoSub(WX_RC_NFILES);
    default: return NoSub(WX_RC_HOST);
  }
}

// Returns null when memory runs out, with nothing left allocated. The host file stays open then,
// and closing it is up to the caller. The new block is not yet in the list of open files.
VX_FCB* NewFcb(VX_GCB* g, const char* tag, const Settled& s, int32_t fh, int32_t device,
               int32_t openflags, VX_LTP* ltp, void* tid, WXBAG_STR* hinfo) {
  VX_FCB* f = (VX_FCB*)Alloc(g, sizeof(VX_FCB));
  if (!f) return nullptr;
  int32_t access = s.omode & 0x1b0;
  int32_t size = s.rclen;
  // Only input and update in block mode get the larger buffer, and never one smaller than a
  // record: bufsiz 32768 with records of 65535 gives 65535. Other opens hold one record.
  if ((s.iomode == 1 || s.iomode == 2) && (access & WX_OM_BLOCK) && !(access & WX_OM_NOBUF))
    size = g->bufsiz > s.rclen ? g->bufsiz : s.rclen;
  f->buf = (char*)Alloc(g, size);
  if (!f->buf) {
    Free(g, f);
    return nullptr;
  }
  // Tags are padded with blanks to eight and have no terminator.
  memset(f->tag, ' ', 8);
  memcpy(f->tag, tag, strlen(tag));
  f->hinfo = hinfo;
  f->ltp = ltp;
  f->tid = tid;
  f->fh = fh;
  f->device = device;
  f->rcfmt = s.rcfmt;
  f->iomode = s.iomode;
  f->openmode = openflags;
  f->access = access;
  f->rclen = s.rclen;
  f->bufsiz = size;
  f->cur = f->eobuf = f->buf;
  f->crlf = s.crlf;
  return f;
}

// Frees memory only. The host file, the counts, the place in the list and hinfo must be dealt with
// before, as CloseFile does.
void FreeFcb(VX_GCB* g, VX_FCB* f) {
  Free(g, f->buf);
  Free(g, f->memname);
  Free(g, f->memname_ext);
  Free(g, f->concat);
  Free(g, f);
}

// Goes on to the end after an error, so the handle is gone whatever the result; the first error is
// the one returned.
int32_t CloseFile(VX_GCB* g, VX_FCB* f) {
  int32_t rc = 0;
  if ((f->rcfmt & WX_MOD_PRINT) && !Input(f->iomode) && f->device == HX_DEV_DISK) {
    int32_t len;
    // The empty record goes through vxputcc before the flush, so that anything it leaves in the
    // buffer is still written.
    if (vxputcc(f, "", 0, ' ', &len) != 0) rc = NoSub(WX_RC_HOST);
  }
  if (f->device == HX_DEV_DISK) {
    int32_t e = FlushPending(f);
    if (e && !rc) rc = WriteError(f, e);
    // fh is -1 when a list was read to its end and NextFile has already closed the last file.
    if (f->fh != -1 && hxclose(f->fh) != 0 && !rc) rc = NoSub(WX_RC_HOST);
  }
  f->fh = -1;
  pthread_mutex_lock(&g->lock);
  Release(f->ltp, f->iomode);
  Unlink(g, f);
  pthread_mutex_unlock(&g->lock);
  // An option block belongs to the file once the open succeeds and is freed with it, unless
  // WX_ENV_CALLER marks it as the caller's own.
  if (f->hinfo && !(f->hinfo->env & WX_ENV_CALLER)) Free(g, f->hinfo);
  FreeFcb(g, f);
  return rc;
}

}  // namespace wxint

extern "C" {

// On failure *fileptr is null and, for a plain file, hostptr is still the caller's, since only a
// finished file block takes it over.
int32_t wxopen(void** fileptr, const char* lname, int32_t omode, int32_t recfmt, int64_t* rclen,
               void* hostptr, void* tid) {
  if (!fileptr) return NoSub(WX_RC_BADHANDLE);
  *fileptr = nullptr;
  VX_GCB* g = wxint::Gcb();
  if (!g || !lname) return NoSub(WX_RC_BADNAME);
  char n8[8];
  memset(n8, ' ', 8);
  memcpy(n8, lname, strnlen(lname, 8));
  pthread_mutex_lock(&g->lock);
  VX_LTP* l = wxint::FindLtp(g, lname);
  if (!l) {
    pthread_mutex_unlock(&g->lock);
    return Sub(WX_RC_NOTASGN, n8, 8);
  }
  if (l->mname) {
    // A fileref that names a member: its directory, then the member.
    char mname[WX_MEMSIZE];
    // The name is copied while the lock is held, because the fileref may be cleared once it is
    // released, and wxdopen is called without the lock.
    strncpy(mname, l->mname, sizeof mname - 1);
    mname[sizeof mname - 1] = 0;
    pthread_mutex_unlock(&g->lock);
    void* d = nullptr;
    int32_t rc = wxdopen(&d, n8, tid);
    if (rc) return rc;
    rc = wxmopen(fileptr, d, mname, "        ", omode, recfmt, rclen, hostptr);
    // On success the caller never sees the directory handle; wxclose finds it through the member
    // and closes it.
    if (rc) wxdclos(d);
    return rc;
  }
  VX_PFI* p = l->pfi;
  int32_t rc = 0;
  wxint::Settled s{};
  if (p->devid == HX_DEV_DISK && hxlexist(p->argc, p->argv, 8) == 0)
    rc = Sub(WX_RC_DIRONLY, p->pname, p->pnlen);
  else if (!rclen)
    rc = NoSub(WX_RC_NOLEN);
  else
    rc = wxint::Settle(omode, recfmt, rclen, (const WXBAG_STR*)hostptr, l->hinfo, p->devid, false,
                       &s);
  // The counts are judged by the settled mode (MOD makes any open an
  // append), the one the open is counted with.
  if (!rc) {
    // A physical file has many readers or one writer. With inlock 2 and outlock 0 another input
    // passes and an append is refused as in use. A list of paths can only be read.
    bool in = Input(s.iomode);
    if (p->argc > 1 && !in)
      rc = NoSub(WX_RC_BADMODE);
    else if (!in && (p->inlock > 0 || p->outlock > 0))
      rc = Sub(WX_RC_INUSE, p->pname, p->pnlen);
    else if (in && p->outlock > 0)
      rc = Sub(WX_RC_INUSE, p->pname, p->pnlen);
  }
  int32_t flags = -1;
  if (!rc) {
    flags = hxmode(s.iomode);
    if (flags == -1) rc = NoSub(WX_RC_BADMODE);
  }
  if (!rc && p->devid == HX_DEV_DISK) {
    // Every path of a list is checked now, though only the first is opened here and NextFile opens
    // the others, so a missing later file fails the open rather than cutting the list short.
    for (int32_t i = 0; !rc && i < p->argc; i++) {
      const char* path = p->argv[i];
      if (wxint::Confine(g, path) != 0) {
        rc = NoSub(WX_RC_PERM);
      } else if (Input(s.iomode)) {
        int32_t e = hxexist(path, 4);
        if (e == ENOENT)
          rc = Sub(WX_RC_NOFILE, p->pname, p->pnlen);
        else if (e == EACCES)
          rc = NoSub(WX_RC_PERM);
        else if (e)
          rc = NoSub(WX_RC_HOST);
      } else if (hxexist(path, 2) == EACCES) {
        rc = NoSub(WX_RC_PERM);
      }
    }
  }
  if (rc) {
    pthread_mutex_unlock(&g->lock);
    return rc;
  }
  // Reserve the counts; the open goes on without the lock.
  l->nlinks++;
  // From here no failure may return directly: each has to reach the Release below, or the file
  // would stay in use.
  p->nlinks++;
  if (p->devid == HX_DEV_DISK) {
    if (Input(s.iomode))
      p->inlock++;
    else
      p->outlock++;
  }
  char path[HX_PATHMAX + 1];
  // A path too long is turned into an open error instead of an early return, so the reservation is
  // given back in the usual way.
  bool fits = strlen(p->argv[0]) <= HX_PATHMAX;
  if (fits) strcpy(path, p->argv[0]);
  int32_t devid = p->devid;
  pthread_mutex_unlock(&g->lock);
  int32_t fh = -1;
  int32_t e = fits ? hxopen(&fh, path, flags, devid, tid) : ENAMETOOLONG;
  if (e) rc = wxint::OpenError(e, p->pname);
  VX_FCB* f = nullptr;
  if (!rc) {
    f = wxint::NewFcb(g, "VX_FCB", s, fh, devid, flags, l, tid, (WXBAG_STR*)hostptr);
    if (!f) {
      if (devid == HX_DEV_DISK) hxclose(fh);
      rc = NoSub(WX_RC_NOMEM);
    }
  }
  if (f && devid == HX_DEV_DISK) {
    int64_t pos = 0;
    // An append file is positioned at its end: that is where its records go.
    hxlseek(fh, 0, s.iomode == 4 ? SEEK_END : SEEK_CUR, &pos);
    // Both positions start where the host file stands. Appending to a file of 1000 bytes starts at
    // 1000, so wxnote gives 1000 before the first write.
    f->fpos = f->file_pos = pos;
    f->fsize = hxfsize(fh);
  }
  pthread_mutex_lock(&g->lock);
  if (rc) {
    Release(l, s.iomode);
  } else {
    // Only a complete file enters the list, from which CloseFile unlinks it.
    f->tnext = (VX_FCB*)g->fcbhead;
    g->fcbhead = f;
  }
  pthread_mutex_unlock(&g->lock);
  *fileptr = f;
  return rc;
}

// *rcptr points to the record and *rclen gets its length. For stream files *rclen is read first,
// as the number of bytes wanted. WX_RC_NEXTFILE brings no record and asks for another read.
int32_t wxread(void* fileptr, char** rcptr, int32_t* rclen, char* cc) {
  if (!IsFile(fileptr) || !rcptr || !rclen) return NoSub(WX_RC_BADHANDLE);
  VX_FCB* f = (VX_FCB*)fileptr;
  *rcptr = nullptr;
  if (f->iomode & 2) return NoSub(WX_RC_READOUT);
  if (f->device == HX_DEV_DUMMY) {
    *rclen = 0;
    return WX_RC_EOF;
  }
  if (f->fh == -1) {  // a list read to its end
    *rclen = 0;
    return WX_RC_EOF;
  }
  int32_t n = 0;
  int32_t e;
  int32_t fmt = vx_rcfmt(f->rcfmt);
  bool lines = true;
  // The print modifier goes before the format, so such a file is read through vxgetcc even if its
  // format is fixed.
  if (f->rcfmt & WX_MOD_PRINT) {
    e = vxgetcc(f, rcptr, f->rclen, cc, &n);
  } else if (fmt == WX_FMT_VARIABLE || fmt == WX_FMT_DEFAULT || fmt == WX_FMT_LINES4) {
    e = vxgetv(f, rcptr, &n);
  } else if (fmt == WX_FMT_STREAM) {
    if (*rclen < 0 || *rclen > f->rclen) return NoSub(WX_RC_NOLEN);
    e = vxgetb(f, rcptr, *rclen, &n);
    lines = false;
  } else if (fmt == WX_FMT_FIXED) {
    e = vxgetb(f, rcptr, f->rclen, &n);
    lines = false;
  } else {
    return NoSub(WX_RC_NOTSUP);
  }
  int32_t rc = 0;
  if (e == HX_RC_SHORT) {
    // A cut line is reported but still delivered. For stream and fixed files a short read is a
    // success, and the caller must look at *rclen.
    rc = lines ? WX_RC_TRUNC : 0;
  } else if (e == HX_RC_EOF) {
    *rcptr = nullptr;
    *rclen = 0;
    if (wxint::Tagged(f, "VX_MCB") ? f->concat != nullptr : f->ltp->pfi->argc > 1) {
      VX_GCB* g = wxint::Gcb();
      return g ? NextFile(g, f) : WX_RC_EOF;
    }
    return WX_RC_EOF;
  } else if (e) {
    *rcptr = nullptr;
    *rclen = 0;
    return NoSub(WX_RC_HOST);
  }
  // A line of 81 bytes ending in a carriage return is given as 80. The byte stays in the buffer;
  // only the length leaves it out.
  if (f->crlf && n > 0 && (*rcptr)[n - 1] == '\r') n--;
  *rclen = n;
  return rc;
}

int32_t wxwrite(void* fileptr, const char* rcptr, int32_t rclen, char cc) {
  if (!IsFile(fileptr)) return NoSub(WX_RC_BADHANDLE);
  VX_FCB* f = (VX_FCB*)fileptr;
  if (Input(f->iomode)) return NoSub(WX_RC_WRITEIN);
  if (f->device == HX_DEV_DUMMY) return 0;
  if (rclen < 0 || (rclen > 0 && !rcptr)) return NoSub(WX_RC_NOLEN);
  VX_GCB* g = wxint::Gcb();
  if (g && f->device == g->termid) g->ccflag = 1;
  // A record too long is cut, not refused: 100 bytes with a record length of 80 write the first 80
  // and return WX_RC_TRUNC, but only if the write itself worked.
  int32_t n = rclen < f->rclen ? rclen : f->rclen;
  int32_t fmt = vx_rcfmt(f->rcfmt);
  int32_t len = 0;
  int32_t e = 0;
  if (f->rcfmt & WX_MOD_PRINT) {
    e = vxputcc(f, rcptr, n, cc, &len);
    if (e == -1) return NoSub(WX_RC_HOST);
    for (int32_t i = n; !e && fmt == WX_FMT_FIXED && i < f->rclen; i++) e = vxputb(f, " ", 1, &len);
  } else if (fmt == WX_FMT_VARIABLE || fmt == WX_FMT_DEFAULT || fmt == WX_FMT_LINES4) {
    e = vxputb(f, rcptr, n, &len);
    if (!e) e = vxputb(f, "\n", 1, &len);
  } else if (fmt == WX_FMT_STREAM) {
    e = vxputb(f, rcptr, n, &len);
  } else if (fmt == WX_FMT_FIXED) {
    e = vxputb(f, rcptr, n, &len);
    // A fixed record is filled with blanks because wxr2pos finds records by multiplying: 5 bytes
    // in a record of 80 get 75 blanks.
    for (int32_t i = n; !e && i < f->rclen; i++) e = vxputb(f, " ", 1, &len);
  } else {
    return NoSub(WX_RC_NOTSUP);
  }
  if (e) return WriteError(f, e);
  return rclen > f->rclen ? WX_RC_TRUNC : 0;
}

int32_t wxflush(void* fileptr) {
  if (!IsFile(fileptr)) return NoSub(WX_RC_BADHANDLE);
  VX_FCB* f = (VX_FCB*)fileptr;
  if (f->device != HX_DEV_DISK) return 0;
  int32_t e = FlushPending(f);
  return e ? WriteError(f, e) : 0;
}

int32_t wxclose(void* fileptr) {
  VX_GCB* g = wxint::Gcb();
  if (!g || !fileptr) return NoSub(WX_RC_BADHANDLE);
  VX_FCB* f = (VX_FCB*)fileptr;
  if (wxint::Tagged(f, "VX_MCB") && ViaMemberFref(f)) {
    // The directory is taken from the member first, as f must not be used after MemberClose. The
    // member has to go before the directory it belongs to.
    VX_DCB* d = (VX_DCB*)f->dcb;
    wxint::MemberClose(g, f);
    return wxint::CloseDir(g, d);
  }
  // A member opened from a directory the caller opened itself is refused here.
  if (!wxint::Tagged(f, "VX_FCB")) return NoSub(WX_RC_BADHANDLE);
  return wxint::CloseFile(g, f);
}

int32_t wxnote(void* fileptr, VX_POS* pos) {
  if (!IsFile(fileptr) || !pos) return NoSub(WX_RC_BADHANDLE);
  VX_FCB* f = (VX_FCB*)fileptr;
  if (!(f->access & WX_OM_POS)) return NoSub(WX_RC_NOTSUP);
  memset(pos, 0, sizeof *pos);
  // Any flag other than 0 and 255 makes wxpoint use fpos; those two mean the start and the end of
  // the file.
  pos->flag = 'x';
  pos->fpos = f->fpos;
  return 0;
}

int32_t wxpoint(void* fileptr, const VX_POS* pos) {
  if (!IsFile(fileptr) || !pos) return NoSub(WX_RC_BADHANDLE);
  VX_FCB* f = (VX_FCB*)fileptr;
  // Going back to the start is allowed without WX_OM_POS.
  if (pos->flag != 0 && !(f->access & WX_OM_POS)) return NoSub(WX_RC_NOTSUP);
  if (f->device != HX_DEV_DISK) {
    f->fpos = f->file_pos = pos->flag == 0 ? 0 : pos->flag == 255 ? f->fsize : pos->fpos;
    return 0;
  }
  if (!Input(f->iomode)) {
    // Pending bytes belong to the old position, so they go out before the move. The flush also
    // brings fsize up to date for a move to the end.
    int32_t e = FlushPending(f);
    if (e) return WriteError(f, e);
  }
  int64_t target;
  if (pos->flag == 255) {
    int64_t end = hxfsize(f->fh);
    target = end > f->fsize ? end : f->fsize;
  } else if (pos->flag != 0) {
    target = pos->fpos;
  } else {
    target = 0;
  }
  if (target < 0) return NoSub(WX_RC_SEEK);
  if (target != f->fpos) {
    int64_t got = -1;
    // A seek that lands elsewhere counts as failed. Nothing of the cursor or buffer has changed
    // yet, so fpos still holds the old position.
    if (hxlseek(f->fh, target, SEEK_SET, &got) != 0 || got != target) return NoSub(WX_RC_SEEK);
  }
  f->flags &= ~VX_LONGLINE;
  if (Input(f->iomode) && (f->flags & VX_BUFREAD)) {
    // Inside the data of the buffer the cursor moves there; outside, the
    // buffer is given up and the next read refills at the position.
    int64_t held = (int64_t)(f->eobuf + f->rclen - f->buf);
    if (target >= f->file_pos && target < f->file_pos + held) {
      // file_pos is the offset of the first byte in the buffer: with file_pos 4096, a target of
      // 4196 puts the cursor 100 bytes in.
      f->cur = f->buf + (target - f->file_pos);
    } else {
      f->flags &= ~VX_BUFREAD;
      f->cur = f->eobuf = f->buf;
      // An empty buffer must start at the target, or later offsets would be counted from the old
      // place.
      f->file_pos = target;
    }
  } else {
    f->flags &= ~(VX_BUFREAD | VX_BUFWRITE);
    f->cur = f->eobuf = f->buf;
    f->file_pos = target;
  }
  f->fpos = target;
  return 0;
}

int32_t wxb2pos(void* fileptr, double cb, VX_POS* pos) {
  if (pos) pos->flag = 'x';
  if (!IsFile(fileptr) || !pos) return NoSub(WX_RC_BADHANDLE);
  VX_FCB* f = (VX_FCB*)fileptr;
  if (!(f->rcfmt & WX_MOD_BYTE)) return NoSub(WX_RC_NOTSUP);
  // A byte number is from 1 to what a position can hold (never a NaN).
  if (!(cb >= 1.0 && cb < 9.2e18)) return NoSub(WX_RC_SEEK);
  // Bytes count from 1 and offsets from 0, and a fraction is dropped: 1.0 gives 0 and 10.7 gives
  // 9. The limit tested above keeps the cast within 64 bits.
  pos->fpos = (int64_t)cb - 1;
  return 0;
}

// The inverse of wxb2pos. Only fpos is read, not the flag, and a double is exact only up to 2^53.
int32_t wxpos2b(void* fileptr, double* cb, const VX_POS* pos) {
  if (!IsFile(fileptr) || !pos || !cb) return NoSub(WX_RC_BADHANDLE);
  VX_FCB* f = (VX_FCB*)fileptr;
  if (!(f->rcfmt & WX_MOD_BYTE)) return NoSub(WX_RC_NOTSUP);
  *cb = (double)(pos->fpos + 1);
  return 0;
}

int32_t wxr2pos(void* fileptr, int64_t rnum, VX_POS* pos) {
  if (pos) pos->flag = 'x';
  if (!IsFile(fileptr) || !pos) return NoSub(WX_RC_BADHANDLE);
  VX_FCB* f = (VX_FCB*)fileptr;
  int32_t fmt = vx_rcfmt(f->rcfmt);
  if (fmt == WX_FMT_STREAM) {
    if (rnum < 0) return NoSub(WX_RC_SEEK);
    // In a stream file the number is the offset itself, so 0 is valid here, unlike in a fixed
    // file.
    pos->fpos = rnum;
    return 0;
  }
  if (fmt != WX_FMT_FIXED) return NoSub(WX_RC_NOTSUP);
  if (rnum == 0) return NoSub(WX_RC_RECZERO);
  // The division tests for overflow before the product is formed. Record 3 at length 80 gives
  // offset 160.
  if (rnum < 0 || f->rclen <= 0 || rnum - 1 > INT64_MAX / f->rclen) return NoSub(WX_RC_SEEK);
  pos->fpos = (rnum - 1) * f->rclen;
  return 0;
}

int32_t wxpos2r(void* fileptr, int64_t* rnum, const VX_POS* pos) {
  if (!IsFile(fileptr) || !pos || !rnum) return NoSub(WX_RC_BADHANDLE);
  VX_FCB* f = (VX_FCB*)fileptr;
  int32_t fmt = vx_rcfmt(f->rcfmt);
  if (fmt == WX_FMT_STREAM) {
    *rnum = pos->fpos;
    return 0;
  }
  if (fmt != WX_FMT_FIXED) return NoSub(WX_RC_NOTSUP);
  // The offset must be the start of a record: at length 80, 160 is record 3 and 170 is refused.
  if (f->rclen <= 0 || pos->fpos < 0 || pos->fpos % f->rclen != 0) return NoSub(WX_RC_SEEK);
  *rnum = pos->fpos / f->rclen + 1;
  return 0;
}

}  // extern "C"
