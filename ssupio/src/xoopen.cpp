// Open data sets: open (with the view check), reopen, close, information
// items, data-set options, repair and the pass-throughs (see xo.h).
#include <cstring>

#include "hs.h"
#include "xc.h"
#include "xd.h"
#include "xdsint.h"
#include "xhint.h"
#include "xm.h"
#include "xo.h"
#include "xoint.h"
#include "xv.h"
#include "yp.h"

namespace {

// The open data set and its copy of the request, one block.
struct Block {
  // Must stay the first member: callers hold only the address of fid, and xoclose frees the whole
  // block through it.
  XO_FID fid;
  // The open data set's opn points here, so the caller's request need not live beyond the open.
  XOPNSTR opn;
};

// Bounds on what an engine reports: columns and record-id length.  A
// record id of the layer's own forms is at least 16 bytes.
constexpr int32_t kMaxCols = 1 << 20;
constexpr int32_t kMaxRid = 4096;
constexpr int32_t kMinRid = 16;

constexpr int32_t kUpdate = XO_UPDATES;

// Takes the data set off its library's list; one without a library is in no list and stays
// untouched.
void Unlink(XO_FID* f) {
  if (!f->lib) return;
  for (XO_FID** p = &f->lib->fidhead; *p; p = &(*p)->libnext)
    if (*p == f) {
      *p = f->libnext;
      break;
    }
  f->libnext = nullptr;
}

// The access a view's header grants for mode m: 0 or the refusal.
int32_t ViewRule(int32_t m, uint64_t a) {
  // A header without access flags sets no limits.
  if (a == 0) return 0;
  const bool upd = (m & kUpdate) != 0;
  // Each kind of access asked for needs its own grant. Input also passes without the read flag
  // when XO_VIEWREAD is set, which Open leaves in place only for xoopenin.
  const bool ok = (!(m & XO_OUTPUT) || (a & YO_VHD_WRITE)) &&
                  (!(m & XO_INPUT) || (a & YO_VHD_READ) || (m & XO_VIEWREAD)) && (!upd || (a & YO_VHD_UPDATE));
  if (ok) return 0;
  // The refusal depends on what the view does grant. With read alone, output gives XO_RC_VIEWOUT
  // and update XO_RC_VIEWUPD; input on a view with write alone gives XO_RC_VIEWMODE, and update
  // there gives XO_RC_VIEWNOUPD.
  if ((m & XO_OUTPUT) && (a & YO_VHD_READ)) return XO_RC_VIEWOUT;
  if (upd && (a & YO_VHD_READ)) return XO_RC_VIEWUPD;
  if (!upd || (a & YO_VHD_UPDATE)) return XO_RC_VIEWMODE;
  return XO_RC_VIEWNOUPD;
}

// Reads the view's 120-byte header: all of it or a failure.
int32_t ReadHeader(XC_FID* v, YO_VHD* hd) {
  memset(hd, 0, sizeof *hd);
  yceread_t read = xsslot<yceread_t>(v->entries->yceread);
  if (!read) return XH_RC_NOTSUP;
  // The length goes in as the room available and comes back as what was read.
  int64_t len = (int64_t)sizeof *hd;
  int32_t rc = read(v->fd, hd, &len);
  if (rc < 0) return rc;
  if (len != (int64_t)sizeof *hd) {
    // A partial header is wiped, so no caller can act on half of its fields.
    memset(hd, 0, sizeof *hd);
    return XH_RC_BADARG;
  }
  return 0;
}

void CloseView(XC_FID* v) {
  if (v) xcclose(v, 0);
}

// Resolves the library, switches to the view's engine if a view of that name exists, opens the
// data set, then loads its columns and information. Until the engine's open succeeds, a failure
// has only the view and the block to undo; after it, the engine's data set must be closed as well.
// The caller gets a handle only when all steps worked.
int32_t Open(XO_FID** fid, XOPNSTR* opn, bool internal) {
  if (!fid || !opn) return XH_RC_BADARG;
  *fid = nullptr;
  if (!internal) opn->opnmode &= ~XO_VIEWREAD;
  // Cleared first, so a value left from an earlier use of the request is not taken for an open
  // view.
  opn->view_fid = nullptr;
  XH_LIB* lib = nullptr;
  int32_t rc = xsresolve(&opn->name, &lib);
  // Apart from a bad argument, each failure to find the library is reported as XH_RC_NOENG.
  if (rc != 0) return rc == XH_RC_BADARG ? rc : XH_RC_NOENG;
  // A request without a member type means a data set; this must be settled before the type is
  // compared with the view's.
  if (opn->name.type[0] == ' ' || opn->name.type[0] == '\0') memcpy(opn->name.type, "DATA    ", XH_NAMELEN);
  const int32_t m = opn->opnmode;
  void* enggcb = lib->enggcb;
  XHENTRY* tbl = lib->tbl;

  // A view of the same name: refused for output or update of another
  // member type, opened through its own engine otherwise.
  FNAME3 vfn = opn->name;
  memcpy(vfn.type, "VIEW    ", XH_NAMELEN);
  const bool asked = memcmp(opn->name.type, "VIEW    ", XH_NAMELEN) == 0;
  XC_FID* view = nullptr;
  // A result of 0 means that the view exists. This is tested for each open, so a request for plain
  // data can also end at a view.
  if (xdfxst(&vfn) == 0) {
    if (!asked && (m & (XO_OUTPUT | kUpdate))) {
      xssubclash(&opn->name, nullptr, &vfn, lib, nullptr);
      return xsclashrc();
    }
    // The caller's request is changed too, so the engine and the names stored later see a view.
    memcpy(opn->name.type, "VIEW    ", XH_NAMELEN);
    rc = xcopen(&view, &vfn, 0x401);
    YO_VHD hd;
    memset(&hd, 0, sizeof hd);
    if (rc >= 0) {
      rc = ReadHeader(view, &hd);
      if (rc == XH_RC_BADARG) {
        char n[64];
        xsname(&vfn, lib, nullptr, n, sizeof n);
        hsprint("The header of view %s is short.\n", n);
      }
    }
    if (rc < 0) {
      xhlogkeep(rc);
      CloseView(view);
      return rc;
    }
    rc = ViewRule(m, hd.acc_flags);
    if (rc != 0) {
      char req[64], vn[64];
      int32_t vl = xsname(&vfn, lib, nullptr, vn, sizeof vn);
      // This refusal names two members, the data set asked for and the view; the others name the
      // view only.
      if (rc == XO_RC_VIEWOUT) {
        int32_t rl = xsname(&opn->name, lib, "DATA    ", req, sizeof req);
        xrmksub(2, req, rl, vn, vl);
      } else {
        xrmksub(1, vn, vl);
      }
      xhlogkeep(rc);
      CloseView(view);
      return rc;
    }
    char eng[XH_NAMELEN];
    memcpy(eng, hd.engine, XH_NAMELEN);
    if (memcmp(eng, "ZULDSV  ", XH_NAMELEN) == 0) memcpy(eng, "RYXODSV ", XH_NAMELEN);
    // Loaded like a libref's engine: allowed names, the configured place.
    XHETBL* e = nullptr;
    rc = yheload(eng, &e);
    // An engine that loads but has no table of entries cannot serve the open, so it counts as not
    // supported.
    if (rc == 0 && !e->entries) rc = XH_RC_NOTSUP;
    if (rc != 0) {
      xhlogkeep(rc);
      CloseView(view);
      return rc;
    }
    // From here on the calls go to the view's engine, while the data set still belongs to the
    // library that was resolved.
    enggcb = e->eng_id;
    tbl = e->entries;
    opn->view_fid = view;
  }

  if (opn->label.text[0] == '\0') memset(opn->label.text, ' ', sizeof opn->label.text);
  if (opn->type[0] == '\0') memset(opn->type, ' ', sizeof opn->type);
  yoeopen_t open = xsslot<yoeopen_t>(tbl->yoeopen);
  Block* b = open ? (Block*)xmalloc(XM_THREAD_POOL, sizeof(Block), XM_ZERO) : nullptr;
  // Null stands for a missing open entry as well as for lack of memory; the return below tells
  // them apart by open.
  if (!b) {
    CloseView(view);
    opn->view_fid = nullptr;
    return open ? XH_RC_NOMEM : XH_RC_NOTSUP;
  }
  XO_FID* f = &b->fid;
  f->entries = tbl;
  // Copied after the type was settled, so fn holds VIEW when a view was found.
  f->fn = opn->name;
  // Two sets of record functions are kept: the engine's own here and the layer's in fp_sup, which
  // Open makes the current one.
  f->fp_engine.getn = xsslot<xofp_getn_t>(tbl->yoegetn);
  f->fp_engine.getr = xsslot<xofp_getr_t>(tbl->yoegetr);
  f->fp_engine.pnt = xsslot<xofp_pnt_t>(tbl->yoepnt);
  f->fp_engine.add = xsslot<xofp_add_t>(tbl->yoeaddl);
  int32_t mlen = 0;
  void* mtbl = nullptr;
  xhdefmacinfo(&mlen, &mtbl);
  opn->mactbl = mtbl;
  // The engine gets the address of its set, which lies in the block; the block must therefore not
  // move while the data set is open.
  opn->fast_path = &f->fp_engine;
  opn->name.lib.libhandle = lib->libref.lib_handle;
  void* fd = nullptr;
  rc = open(enggcb, &fd, opn);
  if (rc < 0) {
    // Failures of this status class speak of the data set by name, so the name is set as a
    // substitution string for the message.
    if ((rc & XD_ST_MASK) == XO_ST_DSNAME) xssubname(&opn->name, lib);
    // A member the view engine took over is its own to close.
    CloseView(opn->view_fid);
    opn->view_fid = nullptr;
    xmfree(XM_THREAD_POOL, b, sizeof(Block));
    return rc;
  }
  // A result above 0 is kept aside, because rc is used again below and the caller must still get
  // the engine's answer.
  const int32_t openrc = rc;
  // Copied only after the engine's open, so it holds the engine's changes to the request, among
  // them whether it took over the view.
  b->opn = *opn;
  memcpy(f->eye, "OFID", 4);
  f->lib = lib;
  f->fd = fd;
  f->opn = &b->opn;
  f->fp_engine.fpfid = fd;
  f->fp_sup.getn = yogetn;
  f->fp_sup.getr = xogetr;
  f->fp_sup.pnt = yopnt;
  f->fp_sup.add = yyoadd;
  f->fp_sup.fpfid = f;
  // Records pass through the layer's functions at first, which receive the XO_FID rather than the
  // engine's handle.
  f->fp.cur = &f->fp_sup;

  rc = 0;
  // A plain output open has no columns to read yet; num_var stays 0 and the lists stay null.
  if (m & (XO_INPUT | kUpdate)) {
    yveprji_t prji = xsslot<yveprji_t>(tbl->yveprji);
    yveprjl_t prjl = xsslot<yveprjl_t>(tbl->yveprjl);
    int32_t n = 0;
    rc = prji && prjl ? prji(fd, &n) : XH_RC_NOTSUP;
    // The count comes from the engine and sizes two allocations, so it is bounded first.
    if (rc >= 0 && (n < 0 || n > kMaxCols)) rc = XH_RC_BADARG;
    if (rc >= 0) {
      // With no columns xotake still returns a block of 1 byte, so a null pointer means lack of
      // memory and nothing else.
      f->xonlist = (XONLIST*)xotake((int64_t)n * (int64_t)sizeof(XONLIST));
      f->name = (NAMESTR**)xotake((int64_t)n * (int64_t)sizeof(NAMESTR*));
      rc = f->xonlist && f->name ? prjl(fd, f->xonlist, f->name) : XH_RC_NOMEM;
      if (rc >= 0) f->num_var = n;
    }
  }
  if (rc >= 0) {
    f->attrib = lib->attrib;
    f->firstobs = 1;
    f->openmode = m | XO_OPENED;
    yoeinfo_t info = xsslot<yoeinfo_t>(tbl->yoeinfo);
    if (info) info(fd, 1, &f->info);
    // The layer's settled type replaces what the engine reported, so item 46 of xoinfo gives VIEW
    // for a view.
    memcpy(f->info.memtype, opn->name.type, XH_NAMELEN);
    const int32_t rl = f->info.rid_len;
    if (rl < 0 || rl > kMaxRid) {
      rc = XH_RC_BADARG;
    } else {
      // The block is never smaller than 16 bytes, but ridlen keeps the engine's length: a length
      // of 8 gives a 16-byte block and a ridlen of 8.
      f->dummy_rid = (char*)xotake(rl < kMinRid ? kMinRid : rl);
      f->ridlen = rl;
      if (!f->dummy_rid) rc = XH_RC_NOMEM;
    }
  }
  if (rc < 0) {
    // The engine's data set is closed again: nothing stays open behind a
    // failed open.
    xhlogkeep(rc);
    yoeclos_t close = xsslot<yoeclos_t>(tbl->yoeclos);
    if (close) close(fd, 0);
    // The copy's field is used because it is null when the engine took the view over, which avoids
    // closing it twice.
    CloseView(b->opn.view_fid);
    opn->view_fid = nullptr;
    xogive(f->xonlist);
    xogive(f->name);
    xogive(f->dummy_rid);
    xmfree(XM_THREAD_POOL, b, sizeof(Block));
    return rc;
  }
  // Linked as the last step, so none of the failures above has to take the data set off the list.
  f->libnext = lib->fidhead;
  lib->fidhead = f;
  *fid = f;
  return openrc;
}

}  // namespace

extern "C" {

int32_t xoopen(XO_FID** fid, XOPNSTR* opn) { return Open(fid, opn, false); }
int32_t xoopenin(XO_FID** fid, XOPNSTR* opn) { return Open(fid, opn, true); }

// Changes the mode of an open data set without closing it. For one opened for output it also
// builds the column list that the open left out.
int32_t xoreopn(XO_FID* fid, int32_t mode) {
  if (!xovalid(fid)) return XO_RC_NOFID;
  if (mode & XO_OUTPUT) return XH_RC_NOENG;
  yoeropn_t reopen = xsslot<yoeropn_t>(fid->entries->yoeropn);
  if (!reopen) return XH_RC_NOTSUP;
  int32_t rc = reopen(fid->fd, mode);
  // The open now works in the new mode: rewrites and deletes check it.
  if (rc >= 0 && !(fid->openmode & XO_OUTPUT)) {
    fid->openmode = mode | XO_OPENED;
    if (fid->opn) fid->opn->opnmode = mode;
  }
  // Only data sets opened for output go on; they keep their openmode, while the others have just
  // taken the new mode.
  if (rc < 0 || !(fid->openmode & XO_OUTPUT)) return rc;
  const int32_t n = fid->num_var;
  if (n < 0 || n > kMaxCols) return XH_RC_BADARG;
  XONLIST* list = (XONLIST*)xotake((int64_t)n * (int64_t)sizeof(XONLIST));
  if (!list) return XH_RC_NOMEM;
  for (int32_t i = 0; i < n; i++) {
    XONLIST* e = &list[i];
    memset(e->name, ' ', sizeof e->name);
    const NAMESTR* v = fid->name ? fid->name[i] : nullptr;
    // A missing column keeps its place in the list with a blank name and zero fields, so positions
    // still match fid->name.
    if (!v) continue;
    // The name length is held to the 32 characters of the field: -1 becomes 0 and 40 becomes 32.
    int32_t nl = v->namelen < 0 ? 0 : v->namelen > 32 ? 32 : v->namelen;
    if (v->name_p) memcpy(e->name, v->name_p, (size_t)nl);
    e->type = v->ntype;
    e->len = (uint32_t)v->nlng;
    e->offset = v->npos;
  }
  // The old list is released only once the new one is complete, so running out of memory leaves
  // the data set with the list it had.
  xogive(fid->xonlist);
  fid->xonlist = list;
  fid->sup_flags |= 0x80;
  return rc;
}

// Ends the compiled puts and gets first, while the engine's data set they work on is still open,
// then closes that and frees what the layer holds. A failing engine close does not stop the
// cleanup; its code is returned at the end.
int32_t xoclose(XO_FID* fid, int32_t disposition) {
  if (!xovalid(fid)) return XO_RC_NOFID;
  // Puts first, then gets; one that cannot be ended is dropped from the
  // list all the same.
  while (XV_PUT* p = fid->xvputl) {
    xvputt(p);
    // Moves on by hand only if the put is still at the head, as the loop would otherwise not end.
    if (fid->xvputl == p) fid->xvputl = p->next;
  }
  while (XV_GET* g = fid->xvgetl) {
    xvgett(g);
    if (fid->xvgetl == g) fid->xvgetl = g->next;
  }
  yoeclos_t close = xsslot<yoeclos_t>(fid->entries->yoeclos);
  int32_t rc = close ? close(fid->fd, disposition) : XH_RC_NOTSUP;
  // The view's member, unless its engine took it over.
  CloseView(fid->opn->view_fid);
  fid->opn->view_fid = nullptr;
  Unlink(fid);
  if (fid->fid_scratch) xmfree(XM_THREAD_POOL, fid->fid_scratch, fid->fid_scratchlen);
  xogive(fid->dummy_rid);
  xogive(fid->xonlist);
  xogive(fid->name);
  // Columns a compiled put defined and handed to the data set, and the
  // name and label copies of renamed columns.
  xogive(fid->np);
  xvncfree(fid);
  memset(fid->eye, 0, 4);
  // The size is that of the whole block, so the copy of the request behind fid->opn goes with it.
  xmfree(XM_THREAD_POOL, fid, sizeof(Block));
  return rc;
}

// Answers some items from the layer's own fields and sends the rest to the engine. The first
// switch exists to refuse a null address for the items handled here; other items reach the engine
// with whatever address was given.
int32_t xoinfo(XO_FID* fid, int32_t item, void* where) {
  if (!xovalid(fid)) return XO_RC_NOFID;
  yoeinfo_t info = xsslot<yoeinfo_t>(fid->entries->yoeinfo);
  switch (item) {
    case 3:
    case 41:
    case 5:
    case 11:
    case 12:
    case 15:
    case 18:
    case 20:
    case 25:
    case 28:
    case 35:
    case 37:
    case 42:
    case 46:
      if (!where) return XH_RC_BADARG;
      break;
    default:
      return info ? info(fid->fd, item, where) : XH_RC_NOTSUP;
  }
  int32_t i32 = 0;
  int64_t i64 = 0;
  switch (item) {
    case 3:
    case 41:
      // Both items are asked of the engine as its item 2.
      return info ? info(fid->fd, 2, where) : XH_RC_NOTSUP;
    case 5:
      memcpy(where, &i64, 8);
      return 0;
    case 11:
      memcpy(where, fid->info.libname, 8);
      return 0;
    case 12:
      memcpy(where, &fid->info.memname, sizeof(U_SNAME));
      return 0;
    case 15:
      memcpy(where, &fid->info.opnmode, 4);
      return 0;
    case 18:
      // The pointer itself is copied out, not the record it points to; item 25 does the same with
      // the record id.
      memcpy(where, &fid->fp.buf, sizeof(char*));
      return 0;
    case 20:
      // The one item that runs the other way: it reads 4 bytes from the caller and sets maxrc.
      memcpy(&fid->maxrc, where, 4);
      return 0;
    case 25:
      memcpy(where, &fid->dummy_rid, sizeof(char*));
      return 0;
    case 28:
      i32 = 1;
      memcpy(where, &i32, 4);
      return 0;
    case 35:
    case 37:
      memcpy(where, &i32, 4);
      return 0;
    case 42:
      i64 = 1;
      memcpy(where, &i64, 8);
      return 0;
    default:  // 46
      // Eight characters without a terminating zero.
      memcpy(where, fid->info.memtype, 8);
      return 0;
  }
}

// Works on a name, not on an open data set, so the engine is taken from the resolved library.
int32_t xofix(XOPNSTR* opn) {
  if (!opn) return XH_RC_BADARG;
  XH_LIB* lib = nullptr;
  int32_t rc = xsresolve(&opn->name, &lib);
  if (rc != 0) return rc;
  yoefix_t fix = xsslot<yoefix_t>(lib->tbl->yoefix);
  if (!fix) return XH_RC_NOTSUP;
  return fix(lib->enggcb, opn);
}

int32_t xoopt(int32_t env, const char* options, XOPNSTR* opn) {
  if (!opn) return XH_RC_BADARG;
  XH_LIB* lib = nullptr;
  int32_t rc = xsresolve(&opn->name, &lib);
  if (rc != 0) return rc;
  // Carries the arguments through the void pointer of the callback, since a lambda that captures
  // nothing is what converts to a plain function pointer.
  struct Ctx {
    XH_LIB* lib;
    int32_t env;
    XOPNSTR* opn;
  } ctx{lib, env, opn};
  rc = xhtokrun(
      options,
      [](void* c, TOKSTR* t, int32_t* used) -> int32_t {
        Ctx* x = (Ctx*)c;
        yoepars_t parse = xsslot<yoepars_t>(x->lib->tbl->yoepars);
        if (!parse) return XH_RC_NOTSUP;
        return parse(x->lib->enggcb, x->env, t, used, x->opn);
      },
      &ctx);
  if (rc != 0) {
    // The precise code is logged before a bad option name and a bad value are merged into
    // XH_RC_BADOPT for the caller.
    xhlogkeep(rc);
    if (rc == XH_RC_OPTNAME || rc == XH_RC_OPTVAL) rc = XH_RC_BADOPT;
  }
  return rc;
}

int32_t xoforce(XO_FID* fid) {
  if (!xovalid(fid)) return XO_RC_NOFID;
  yoeforc_t f = xsslot<yoeforc_t>(fid->entries->yoeforc);
  return f ? f(fid->fd) : XH_RC_NOTSUP;
}

int32_t xowset(XO_FID* fid, XOWOP* where) {
  if (!xovalid(fid)) return XO_RC_NOFID;
  yoewset_t f = xsslot<yoewset_t>(fid->entries->yoewset);
  int32_t rc = f ? f(fid->fd, where) : XH_RC_NOTSUP;
  fid->wh_active = where;
  return rc;
}

int32_t xokeep(XO_FID* fid, int32_t* columns, int32_t count) {
  if (!xovalid(fid)) return XO_RC_NOFID;
  yoekeep_t f = xsslot<yoekeep_t>(fid->entries->yoekeep);
  // The engine gets the count before the columns, and the address of the list pointer, so it can
  // put another list in place; xoclose frees whichever list is there.
  return f ? f(fid->fd, count, columns, fid->name, &fid->xonlist) : XH_RC_NOTSUP;
}

int32_t xoordr(XO_FID* fid, int32_t a, int32_t b, int32_t* c, int32_t* d) {
  if (!xovalid(fid)) return XO_RC_NOFID;
  yoeordr_t f = xsslot<yoeordr_t>(fid->entries->yoeordr);
  return f ? f(fid->fd, a, b, c, d) : XH_RC_NOTSUP;
}

int32_t xvnamfr(XO_FID* fid) {
  if (!xovalid(fid)) return XO_RC_NOFID;
  yveprjf_t f = xsslot<yveprjf_t>(fid->entries->yveprjf);
  return f ? f(fid->fd) : XH_RC_NOTSUP;
}

int32_t xvallv(XO_FID* fid, int32_t* count) {
  if (!xovalid(fid)) return XO_RC_NOFID;
  yveallv_t f = xsslot<yveallv_t>(fid->entries->yveallv);
  // An engine without this entry counts as success, and the count comes from the layer's num_var
  // in either case.
  int32_t rc = f ? f(fid->fd) : 0;
  if (count) *count = fid->num_var;
  return rc;
}

int32_t xosetgrp(XO_FID* fid, void* a1, void* a2, void* a3, void* a4, void* a5, void* a6) {
  if (!xovalid(fid)) return XO_RC_NOFID;
  yoesgrp_t f = xsslot<yoesgrp_t>(fid->entries->yoesgrp);
  return f ? f(fid->fd, a1, a2, a3, a4, a5, a6) : XH_RC_NOTSUP;
}

int32_t xogetrec(XO_FID* fid, char** rec) {
  if (!xovalid(fid)) return XO_RC_NOFID;
  yoesget_t f = xsslot<yoesget_t>(fid->entries->yoesget);
  if (!f) return XH_RC_NOTSUP;
  // Set before the call, so a rewind reaches the engine's grouped read even when this get fails.
  fid->sup_flags |= XO_SUP_GRPREAD;
  return f(fid->fd, rec);
}

int32_t xosthcnt(XO_FID* fid, int32_t count) {
  if (!xovalid(fid)) return XO_RC_NOFID;
  yosthcnt_t f = xsslot<yosthcnt_t>(fid->entries->yosthcnt);
  return f ? f(fid->fd, count) : XH_RC_NOTSUP;
}

// This call and the ones below do no work: they give a fixed refusal, -1 or a null pointer,
// whatever the state of the data set.
int32_t xocset(XO_FID*, XO_IC*) { return XH_RC_NOTSUP; }
int32_t xomsg(void) { return XH_RC_NOTSUP; }
int32_t xoobsm(void) { return XH_RC_NOTSUP; }
int32_t xopwreq(void) { return XH_RC_NOTSUP; }
int32_t xorecal(void) { return XH_RC_NOTSUP; }
int32_t xosrec(void) { return XH_RC_NOTSUP; }
int32_t xoinfsy(void) { return XH_RC_NOTSUP; }
int32_t xoinfsr(void) { return XH_RC_NOTSUP; }
int32_t xoparse(void) { return XH_RC_NOTSUP; }
int32_t xyopars(void) { return XH_RC_NOTSUP; }
int32_t xyopfre(void) { return XH_RC_NOTSUP; }
int32_t xofcomp(void) { return XH_RC_NOTSUP; }
int32_t xounlk(void) { return XH_RC_NOTSUP; }
int32_t xowhatr(void) { return -1; }
void* xowhbtr(void) { return nullptr; }
void* xofnxt(void) { return nullptr; }
void xonorep(void) {}

}  // extern "C"
