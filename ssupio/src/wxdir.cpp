// The base method's directories of member files: opening a fileref's list
// of directories, listing its entries, testing and opening members (input
// only), and closing them; see wx.h.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>

#include <cctype>
#include <cstring>

#include "dafio.h"
#include "wx.h"
#include "wxint.h"
#include "yp.h"

namespace {

using wxint::Alloc;
using wxint::Free;
using wxint::NoSub;
using wxint::Sub;

// Manages open directories of a fileref and the member files opened through them. wxdopen checks
// the fileref's paths and makes a VX_DCB, which wxdnext, wxmexst and wxmopen then work from;
// wxdclos closes it together with its members. wxdnext and a "*" open in wxmopen share one read
// position, the handle fh and the index curdir, so each moves the other's place. Open directories
// and members are chained on the global fcbhead list, and members also on their directory's
// memgrp, both changed under the global lock. An fh of -1 means nothing is open.
bool IsDir(const void* p) { return wxint::Tagged(p, "VX_DCB"); }

// The extension of a file type (8 blanks: none); false for a type the map
// does not know.
bool TypeExt(const char* ftype, char* ext) {
  // ext must have 4 bytes. It is emptied first, so a blank or missing type succeeds with no
  // extension.
  ext[0] = 0;
  if (!ftype || ftype[0] == ' ' || ftype[0] == 0) return true;
  return vxftype_to_ext(ftype, ext) == 0;
}

// A member name of the caller, trimmed: a file name in the directory, never
// a path.  False when it is not acceptable.
bool MemberName(const char* mname, char* out, size_t cap) {
  if (!mname) return false;
  // The length is tested before the trailing blanks are dropped, so those blanks count toward cap.
  // A name that is all blanks is refused.
  size_t n = strnlen(mname, cap);
  if (n >= cap) return false;
  while (n > 0 && mname[n - 1] == ' ') n--;
  if (n == 0 || dackfnam(mname, (int32_t)n, (int32_t)cap - 1) != 0) return false;
  memcpy(out, mname, n);
  out[n] = 0;
  return true;
}

// Opens path i of the directory's list (the lock held): 0 or a host error.
int32_t OpenPath(VX_DCB* d, int32_t i) {
  if (d->fh != -1) hxdclos(d->fh);
  d->fh = -1;
  // Set before the range test on purpose: running past the list leaves curdir at argc, which
  // vxcatnext later reads as the end. hxdopen reports errors as positive numbers, so -1 stands
  // only for the end of the list.
  d->curdir = i;
  if (i >= d->ltp->pfi->argc) return -1;
  int64_t h;
  int32_t rc = hxdopen(&h, d->ltp->pfi->argv[i], d->tid);
  if (rc == 0) d->fh = h;
  return rc;
}

}  // namespace

namespace wxint {

int32_t MemberClose(VX_GCB* g, VX_FCB* f) {
  if (f->device == HX_DEV_DISK && f->fh != -1) {
    hxclose(f->fh);
    f->fh = -1;
  }
  // This takes the lock itself, so CloseDir calls it before locking.
  pthread_mutex_lock(&g->lock);
  Unlink(g, f);
  VX_DCB* d = (VX_DCB*)f->dcb;
  bool found = false;
  if (d) {
    // pp points at the link and not at the member, so the first member is taken out in the same
    // way as a later one.
    for (VX_FCB** pp = &d->memgrp; *pp; pp = (VX_FCB**)&(*pp)->memgrp) {
      if (*pp == f) {
        *pp = (VX_FCB*)f->memgrp;
        found = true;
        break;
      }
    }
  }
  // Only logged: the block is freed below in either case.
  if (!found) xpslog("vxmclos: Something's wrong with member list.\n");
  pthread_mutex_unlock(&g->lock);
  FreeFcb(g, f);
  return 0;
}

int32_t CloseDir(VX_GCB* g, VX_DCB* d) {
  while (d->memgrp) MemberClose(g, d->memgrp);
  pthread_mutex_lock(&g->lock);
  if (d->fh != -1) hxdclos(d->fh);
  d->fh = -1;
  // Undoes the two counts that wxdopen raised, on the fileref and on its physical file.
  d->ltp->nlinks--;
  d->ltp->pfi->nlinks--;
  Unlink(g, d);
  pthread_mutex_unlock(&g->lock);
  Free(g, d);
  return 0;
}

}  // namespace wxint

extern "C" {

int32_t vxcatnext(VX_DCB* d, const char* ext, char* buf, int32_t bufsize) {
  buf[0] = 0;
  VX_PFI* p = d->ltp->pfi;
  // Used by wxmopen with the lock already held, so no lock is taken here. After a full read curdir
  // equals argc and each further call returns -1, until wxdnext starts the list again.
  if (d->fh == -1) {
    // Not being read: from the first directory, unless the list was read
    // to its end.
    if (d->curdir >= p->argc) return -1;
    int32_t rc = OpenPath(d, d->curdir);
    if (rc) return rc;
  }
  char name[WX_MEMSIZE];
  int32_t len;
  for (;;) {
    // The end of one directory leads on to the next, so the caller sees the whole list as one
    // sequence.
    if (hxdread(d->fh, name, &len) != 0) {
      int32_t rc = OpenPath(d, d->curdir + 1);
      if (rc == -1) return -1;
      if (rc) return rc;
      continue;
    }
    // The extension is compared by exact case on the last three characters: for "A.LOG", len is 5,
    // the dot is at 1 and LOG starts at 2. A name too long for buf is passed over.
    if (len >= 4 && name[len - 4] == '.' && memcmp(name + len - 3, ext, 3) == 0 &&
        len < bufsize) {
      memcpy(buf, name, (size_t)len + 1);
      return 0;
    }
  }
}

int32_t wxdopen(void** dirptr, const char* lname, void* tid) {
  VX_GCB* g = wxint::Gcb();
  if (!dirptr) return NoSub(WX_RC_BADHANDLE);
  *dirptr = nullptr;
  if (!g || !lname) return NoSub(WX_RC_BADNAME);
  pthread_mutex_lock(&g->lock);
  VX_LTP* l = wxint::FindLtp(g, lname);
  int32_t rc = 0;
  if (!l) {
    char n8[8];
    // The error text wants the fileref as 8 blank-padded characters, and lname may be shorter.
    memset(n8, ' ', 8);
    memcpy(n8, lname, strnlen(lname, 8));
    rc = Sub(WX_RC_NOTASGN, n8, 8);
  }
  // Every path in the list must be a directory that passes Confine; the first one that fails ends
  // the loop and no handle is made.
  for (int32_t i = 0; !rc && i < l->pfi->argc; i++) {
    const char* path = l->pfi->argv[i];
    int32_t e = l->pfi->devid == HX_DEV_DISK ? hxexist(path, 8) : ENOTDIR;
    if (e == 0 && wxint::Confine(g, path) != 0) e = EACCES;
    if (e == ENOENT)
      rc = Sub(WX_RC_NOFILE, l->pfi->pname, l->pfi->pnlen);
    else if (e == EACCES)
      rc = NoSub(WX_RC_PERM);
    else if (e == ENOTDIR)
      rc = Sub(WX_RC_NOTDIR, l->pfi->pname, l->pfi->pnlen);
    else if (e)
      rc = NoSub(WX_RC_HOST);
  }
  VX_DCB* d = nullptr;
  if (!rc) {
    d = (VX_DCB*)Alloc(g, sizeof(VX_DCB));
    if (!d) rc = NoSub(WX_RC_NOMEM);
  }
  if (!rc) {
    // IsDir recognizes a handle by this tag. curdir and memgrp are not set here, so they depend on
    // Alloc giving zeroed storage.
    memcpy(d->tag, "VX_DCB  ", 8);
    d->fh = -1;
    d->tid = tid;
    d->ltp = l;
    d->tnext = g->fcbhead;
    g->fcbhead = d;
    // The counts record that this directory uses the fileref and its physical file. CloseDir
    // lowers them again.
    l->nlinks++;
    l->pfi->nlinks++;
    *dirptr = d;
  }
  pthread_mutex_unlock(&g->lock);
  return rc;
}

int32_t wxdnext(void** listptr, void* dirptr, char* memname, int32_t* namelen, char* ftype,
                int32_t flag) {
  VX_GCB* g = wxint::Gcb();
  if (!g || !IsDir(dirptr) || !memname || !namelen) return NoSub(WX_RC_BADHANDLE);
  VX_DCB* d = (VX_DCB*)dirptr;
  memname[0] = 0;
  *namelen = 0;
  pthread_mutex_lock(&g->lock);
  int32_t rc = 0;
  // A null *listptr asks for a fresh start, and so does a directory that is not being read. After
  // the end of the list OpenPath leaves fh at -1, so the next call begins again at the first path.
  if (d->fh == -1 || !listptr || !*listptr) {
    if (OpenPath(d, 0) != 0) rc = NoSub(WX_RC_HOST);
  }
  if (ftype) memcpy(ftype, "        ", 8);
  int32_t len = 0;
  while (!rc) {
    if (hxdread(d->fh, memname, &len) != 0) {
      int32_t e = OpenPath(d, d->curdir + 1);
      if (e == -1)
        rc = WX_RC_EOL;
      else if (e)
        rc = NoSub(WX_RC_HOST);
      // Goes back to the loop test: an rc set above ends the loop, otherwise the newly opened
      // directory is read.
      continue;
    }
    // The directory itself and its parent are no members.
    if (strcmp(memname, ".") == 0 || strcmp(memname, "..") == 0) continue;
    break;
  }
  pthread_mutex_unlock(&g->lock);
  if (rc) {
    memname[0] = 0;
    return rc;
  }
  // With flag 2 a known extension moves from the name to the type: "report.log" becomes "report"
  // with type "LOG     ". An unknown extension stays in the name, and len > 4 makes sure at least
  // one character is left.
  if (flag == 2 && len > 4 && memname[len - 4] == '.') {
    char t[8];
    if (vxext_to_ftype(memname + len - 3, t) == 0 && memcmp(t, "        ", 8) != 0) {
      len -= 4;
      memname[len] = 0;
      if (ftype) memcpy(ftype, t, 8);
    }
  }
  *namelen = len;
  // Any value but null tells the next call to go on from here, so the caller must keep it between
  // calls.
  if (listptr) *listptr = memname;
  return 0;
}

int32_t wxdclos(void* dirptr) {
  VX_GCB* g = wxint::Gcb();
  if (!g || !IsDir(dirptr)) return NoSub(WX_RC_BADHANDLE);
  return wxint::CloseDir(g, (VX_DCB*)dirptr);
}

int32_t wxdinfs(void* dirptr, W_INFSTR** ps) {
  VX_GCB* g = wxint::Gcb();
  if (!g || !IsDir(dirptr) || !ps) return NoSub(WX_RC_BADHANDLE);
  VX_DCB* d = (VX_DCB*)dirptr;
  // The name is read under the lock, and *ps is then the caller's to give back through wxdinfr.
  pthread_mutex_lock(&g->lock);
  const char* names[] = {"DIRECTORY"};
  const char* values[] = {d->ltp->pfi->pname};
  int32_t lens[] = {d->ltp->pfi->pnlen};
  *ps = wxint::Info(g, 1, names, values, lens, "RYXOSUPV");
  pthread_mutex_unlock(&g->lock);
  return *ps ? 0 : NoSub(WX_RC_NOMEM);
}

int32_t wxdinfr(void* dirptr, W_INFSTR* physinfo) {
  VX_GCB* g = wxint::Gcb();
  if (!g || !dirptr || !physinfo) return NoSub(WX_RC_BADHANDLE);
  // Only a block whose pairnum is 1 is freed; with another value the call does nothing and still
  // returns 0.
  if (physinfo->pairnum == 1) Free(g, physinfo);
  return 0;
}

int32_t wxmexst(void* dirptr, const char* mname, char* ftype) {
  VX_GCB* g = wxint::Gcb();
  if (!g || !IsDir(dirptr)) return NoSub(WX_RC_BADHANDLE);
  VX_DCB* d = (VX_DCB*)dirptr;
  // The type is read from a copy: a NUL-led type counts as 8 blanks.
  char t[8];
  memset(t, ' ', 8);
  if (ftype && ftype[0]) memcpy(t, ftype, strnlen(ftype, 8));
  char ext[4];
  if (!TypeExt(t, ext)) return NoSub(WX_RC_NOTDIR);
  char name[WX_MEMSIZE];
  if (!MemberName(mname, name, sizeof name - 4)) return NoSub(WX_RC_BADNAME);
  pthread_mutex_lock(&g->lock);
  VX_PFI* p = d->ltp->pfi;
  char path[HX_PATHMAX + 1];
  int32_t i = hxlbuild(0, p->argc, p->argv, name, -1, ext, path);
  int32_t rc;
  // The member exists when some directory has it, the path passes Confine and it is not itself a
  // directory, which hxexist reports as ENOTDIR for flag 8.
  if (i >= 0 && wxint::Confine(g, path) == 0 && hxexist(path, 8) == ENOTDIR) {
    rc = 0;
  } else {
    char built[HX_PATHMAX + 1];
    // The message shows the fileref's whole physical name with the member added, because on a miss
    // there is no single path to name.
    if (hxbuild(built, p->pname, name, ext, -1) != 0) built[0] = 0;
    rc = Sub(i >= 0 && hxexist(path, 8) == 0 ? WX_RC_ISDIR : WX_RC_NOFILEW, built, -1);
  }
  pthread_mutex_unlock(&g->lock);
  return rc;
}

int32_t wxmopen(void** fileptr, void* dirptr, const char* mname, const char* ftype, int32_t omode,
                int32_t rcfmt, int64_t* rclen, void* hostptr) {
  if (!fileptr) return NoSub(WX_RC_BADHANDLE);
  *fileptr = nullptr;
  VX_GCB* g = wxint::Gcb();
  if (!g || !IsDir(dirptr)) return NoSub(WX_RC_BADHANDLE);
  if (!rclen) return NoSub(WX_RC_NOLEN);
  VX_DCB* d = (VX_DCB*)dirptr;
  WXBAG_STR fref{};
  pthread_mutex_lock(&g->lock);
  bool hasfref = d->ltp->hinfo != nullptr;
  // A copy is taken under the lock because Settle runs after the lock is released.
  if (hasfref) fref = *d->ltp->hinfo;
  int32_t device = d->ltp->pfi->devid;
  pthread_mutex_unlock(&g->lock);
  wxint::Settled s;
  int32_t rc = wxint::Settle(omode, rcfmt, rclen, (const WXBAG_STR*)hostptr,
                             hasfref ? &fref : nullptr, device, true, &s);
  if (rc) return rc;
  int32_t flags = hxmode(s.iomode);
  if (flags == -1) return NoSub(WX_RC_BADMODE);
  // Mode 1 is the only one accepted unless wrtmember is set; the text goes to standard output and
  // the caller also gets an error code.
  if (!g->wrtmember && s.iomode != 1) {
    fputs("You're not allowed to use wxmopen() to open for output", stdout);
    fputs(" or update.  Writing to a PDS is not portable across all", stdout);
    fputs(" operating systems\n", stdout);
    fflush(stdout);
    return NoSub(WX_RC_BADMODE);
  }
  char ext[4];
  if (!TypeExt(ftype, ext)) return NoSub(WX_RC_NOTDIR);
  bool star = mname && mname[0] == '*';
  char name[WX_MEMSIZE];
  char path[HX_PATHMAX + 1];
  pthread_mutex_lock(&g->lock);
  VX_PFI* p = d->ltp->pfi;
  if (star) {
    // A member name starting with "*" means the next file with the type's extension. vxcatnext
    // leaves curdir at the directory where it found the file, which is why the path is built from
    // argv[curdir].
    int32_t e = vxcatnext(d, ext, name, (int32_t)sizeof name);
    if (e == -1) {
      xrmksub(0);
      rc = WX_RC_NOFILE;
    } else if (e) {
      rc = NoSub(WX_RC_HOST);
    } else if (hxbuild(path, p->argv[d->curdir], name, nullptr, -1) != 0) {
      rc = NoSub(WX_RC_NOPNAME);
    }
  } else if (!MemberName(mname, name, sizeof name - 4)) {
    rc = NoSub(WX_RC_BADNAME);
  } else {
    // Named members are looked up in lower case, so "ABC" finds the file abc.
    for (char* c = name; *c; c++) *c = (char)tolower((unsigned char)*c);
    if (hxlbuild(0, p->argc, p->argv, name, -1, ext, path) < 0) {
      char built[HX_PATHMAX + 1];
      if (hxbuild(built, p->pname, name, ext, -1) != 0) built[0] = 0;
      rc = Sub(WX_RC_NOFILE, built, -1);
    } else {
      int32_t e = hxexist(path, 4);
      if (e == EACCES)
        rc = NoSub(WX_RC_PERM);
      else if (e)
        rc = NoSub(WX_RC_HOST);
    }
  }
  // Both ways of finding the path meet here, so the check covers a "*" member as well as a named
  // one, and it comes before the file is opened.
  if (!rc && wxint::Confine(g, path) != 0) rc = NoSub(WX_RC_PERM);
  int32_t fh = -1;
  if (!rc) {
    int32_t e = hxopen(&fh, path, flags, device, d->tid);
    if (e) rc = wxint::OpenError(e, path);
  }
  VX_FCB* f = nullptr;
  if (!rc) {
    f = wxint::NewFcb(g, "VX_MCB", s, fh, device, flags, d->ltp, d->tid, (WXBAG_STR*)hostptr);
    size_t nl = strlen(name);
    char* mn = f ? wxint::Dup(g, name, (long)nl) : nullptr;
    char* me = nullptr;
    char* cc = nullptr;
    bool ok = mn != nullptr;
    if (ok && !star && ext[0]) {
      // The 5 extra bytes are the dot, three extension letters and the NUL.
      me = (char*)Alloc(g, (long)nl + 5);
      ok = me != nullptr;
      if (ok) {
        memcpy(me, name, nl);
        me[nl] = '.';
        for (int k = 0; k < 3; k++) me[nl + 1 + k] = (char)tolower((unsigned char)ext[k]);
      }
    }
    // A "*" open keeps its extension in concat and has no memname_ext, since the name from the
    // directory already includes it.
    if (ok && star) {
      cc = (char*)Alloc(g, 8);
      ok = cc != nullptr;
      if (ok) memcpy(cc, ext, 4);
    }
    // All storage is obtained before the block is linked into any list, so a failure here only has
    // to free memory and close the file.
    if (!ok) {
      if (f) {
        Free(g, mn);
        Free(g, me);
        wxint::FreeFcb(g, f);
      }
      if (fh != -1 && device == HX_DEV_DISK) hxclose(fh);
      rc = NoSub(WX_RC_NOMEM);
    } else {
      f->dcb = d;
      f->memname = mn;
      f->memname_ext = me;
      f->concat = cc;
      f->memgrp = d->memgrp;
      d->memgrp = f;
      // Directories and members share this chain, which is why the head has to be cast.
      // MemberClose takes the member off both lists again.
      f->tnext = (VX_FCB*)g->fcbhead;
      g->fcbhead = f;
      if (device == HX_DEV_DISK) {
        f->fsize = hxfsize(fh);
      }
      *fileptr = f;
    }
  }
  pthread_mutex_unlock(&g->lock);
  return rc;
}

int32_t wxmclos(void* fileptr) {
  VX_GCB* g = wxint::Gcb();
  // The tag separates a member handle from a directory handle, so passing a directory here gives
  // WX_RC_BADHANDLE.
  if (!g || !wxint::Tagged(fileptr, "VX_MCB")) return NoSub(WX_RC_BADHANDLE);
  return wxint::MemberClose(g, (VX_FCB*)fileptr);
}

}  // extern "C"
