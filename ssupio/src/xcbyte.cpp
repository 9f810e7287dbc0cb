// Byte-stream members: open, close, read, write, positions, force and
// lock through the engine of the member's library (see xc.h).
#include <cstring>

#include "hs.h"
#include "xc.h"
#include "xd.h"
#include "xdsint.h"
#include "xhint.h"
#include "xm.h"
#include "yp.h"

namespace {

// The open member and its copy of the request, one block.
struct Block {
  // The member comes first in the block, so the XC_FID pointer handed to callers is also the
  // address of the whole Block; xcclose relies on this when it frees fid with sizeof(Block).
  XC_FID fid;
  XCOPSTR opn;
};

// The test reads the eye-catcher through the pointer, so f must be null or point to readable
// memory. A null entries fails too, because the callers go straight on to the slots.
bool Valid(const XC_FID* f) { return f && memcmp(f->eye, "CFID", 4) == 0 && f->entries; }

void Unlink(XC_FID* f) {
  if (!f->lib) return;
  // The walk keeps the address of the link rather than the node, so removing the head of the list
  // takes the same assignment as removing one further down.
  for (XC_FID** p = &f->lib->fidhead_c; *p; p = &(*p)->libnext)
    if (*p == f) {
      *p = f->libnext;
      break;
    }
  f->libnext = nullptr;
}

}  // namespace

extern "C" {

int32_t xcopen(XC_FID** fid, FNAME3* fn, int32_t mode) {
  if (!fid || !fn) return XH_RC_BADARG;
  XCOPSTR opn;
  memset(&opn, 0, sizeof opn);
  opn.fn = *fn;
  opn.mode = mode;
  opn.max_rc = 1;
  int32_t rc = xcopen2(fid, &opn);
  // The resolved name goes back to the caller.
  fn->lib = opn.fn.lib;
  return rc;
}

int32_t xcopen2(XC_FID** fid, XCOPSTR* opn) {
  if (!fid || !opn) return XH_RC_BADARG;
  *fid = nullptr;
  XH_LIB* lib = nullptr;
  int32_t rc = xsresolve(&opn->fn, &lib);
  if (rc != 0) return rc;
  // A view may not be created over a data set of the same name. Only status 0 from xdfxst, meaning
  // the DATA member exists, refuses the open; with any other status it goes on.
  if (memcmp(opn->fn.type, "VIEW    ", XH_NAMELEN) == 0 && (opn->mode & (XC_OUTPUT | XC_UPDATE))) {
    FNAME3 data = opn->fn;
    memcpy(data.type, "DATA    ", XH_NAMELEN);
    if (xdfxst(&data) == 0) {
      xssubclash(&opn->fn, nullptr, &data, lib, nullptr);
      return xsclashrc();
    }
  }
  yceopen_t open = xsslot<yceopen_t>(lib->tbl->yceopen);
  if (!open) return XH_RC_NOTSUP;
  Block* b = (Block*)xmalloc(XM_THREAD_POOL, sizeof(Block), XM_ZERO);
  if (!b) return XH_RC_NOMEM;
  opn->fn.lib.libhandle = lib->libref.lib_handle;
  void* fd = nullptr;
  rc = open(lib->enggcb, &fd, opn);
  // Only a negative status is a failure. A positive one still leaves an open member, and is
  // returned at the end together with a valid *fid.
  if (rc < 0) {
    xmfree(XM_THREAD_POOL, b, sizeof(Block));
    return rc;
  }
  // The request is copied after the engine's open, so what the engine changed in it is kept.
  // f->opn points to this copy, which lets xcopen pass a request from its own stack.
  b->opn = *opn;
  XC_FID* f = &b->fid;
  memcpy(f->eye, "CFID", 4);
  f->lib = lib;
  f->fd = fd;
  f->opn = &b->opn;
  f->attrib = lib->attrib;
  f->entries = lib->tbl;
  f->fn = opn->fn;
  f->openmode = opn->mode | 0x400;
  // While the member is on this list, xhldasn refuses to deassign the library with XH_RC_INUSE, so
  // f->lib and f->entries stay usable until xcclose.
  f->libnext = lib->fidhead_c;
  lib->fidhead_c = f;
  *fid = f;
  return rc;
}

int32_t xcclose(XC_FID* fid, int32_t disposition) {
  if (!Valid(fid)) return XH_RC_BADARG;
  yceclos_t close = xsslot<yceclos_t>(fid->entries->yceclos);
  // A failed or unsupported close still unlinks and frees the block below, so the caller must not
  // use fid again whatever status comes back.
  int32_t rc = close ? close(fid->fd, disposition) : XH_RC_NOTSUP;
  Unlink(fid);
  memset(fid->eye, 0, 4);
  xmfree(XM_THREAD_POOL, fid, sizeof(Block));
  return rc;
}

int32_t xcread(XC_FID* fid, void* buf, int64_t len) {
  if (!Valid(fid) || len < 0 || (!buf && len > 0)) return XH_RC_BADARG;
  yceread_t read = xsslot<yceread_t>(fid->entries->yceread);
  if (!read) return XH_RC_NOTSUP;
  // The engine gets the address of the local length; a count it stores there does not reach the
  // caller, who sees only the status.
  return read(fid->fd, buf, &len);
}

int32_t xcwrite(XC_FID* fid, const void* buf, int64_t len) {
  if (!Valid(fid) || len < 0 || (!buf && len > 0)) return XH_RC_BADARG;
  ycewrit_t write = xsslot<ycewrit_t>(fid->entries->ycewrit);
  if (!write) return XH_RC_NOTSUP;
  return write(fid->fd, buf, &len);
}

int32_t xcpoint(XC_FID* fid, int64_t pos) {
  if (!Valid(fid)) return XH_RC_BADARG;
  ycepnt_t pnt = xsslot<ycepnt_t>(fid->entries->ycepnt);
  if (!pnt) return XH_RC_NOTSUP;
  // Position -2 is passed to the engine as 0; every other value goes through unchanged, so 5 stays
  // 5.
  return pnt(fid->fd, pos == -2 ? 0 : pos);
}

int32_t xcpntd(XC_FID* fid, double pos) {
  if (!Valid(fid)) return XH_RC_BADARG;
  ycepntd_t pnt = xsslot<ycepntd_t>(fid->entries->ycepntd);
  if (!pnt) return XH_RC_NOTSUP;
  return pnt(fid->fd, pos);
}

int32_t xcnote(XC_FID* fid, int64_t* pos) {
  if (!Valid(fid) || !pos) return XH_RC_BADARG;
  ycenote_t note = xsslot<ycenote_t>(fid->entries->ycenote);
  if (!note) return XH_RC_NOTSUP;
  return note(fid->fd, pos);
}

int32_t xcnoted(XC_FID* fid, double* pos) {
  if (!Valid(fid) || !pos) return XH_RC_BADARG;
  ycenotd_t note = xsslot<ycenotd_t>(fid->entries->ycenotd);
  if (!note) return XH_RC_NOTSUP;
  return note(fid->fd, pos);
}

int32_t xcforce(XC_FID* fid) {
  if (!Valid(fid)) return XH_RC_BADARG;
  yceforc_t force = xsslot<yceforc_t>(fid->entries->yceforc);
  if (!force) return XH_RC_NOTSUP;
  return force(fid->fd);
}

int32_t xclock(XC_FID* fid, int32_t code) {
  if (!Valid(fid)) return XH_RC_BADARG;
  ycelock_t lock = xsslot<ycelock_t>(fid->entries->ycelock);
  if (!lock) return XH_RC_NOTSUP;
  return lock(fid->fd, code);
}

}  // extern "C"
