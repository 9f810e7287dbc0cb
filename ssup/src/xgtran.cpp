// Compiled record moves: the routine is an ordinary code stream whose
// objects are the fields of the handle's `fp`; plain moves between the two
// records are queued and merged, moves at absolute addresses and
// conversions are emitted as they are added.
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "wg.h"
#include "xg.h"

namespace {

// Turns a list of field moves into a generated routine. xgtrani opens the stream and defines the
// handle's fields as objects, xgtrand adds one field at a time, and xgtrane merges and emits the
// queued moves, closes the loop and binds the code. Moves relative to both records wait in the
// queue until xgtrane, so they come after everything xgtrand emitted directly. A failing step
// frees the handle and nulls the caller's pointer, which later calls answer with WG_RC_BADARG;
// xgtrant frees a finished handle.
objloc Lit(long v) { return (objloc)(uint64_t)v; }
objloc LitPtr(const void* p) { return (objloc)(uint64_t)(uintptr_t)p; }

// Also serves half-built handles: a null handle, a stream that was never opened and a missing move
// list are all accepted.
void Free(XG_XVSTR* xv) {
  if (!xv) return;
  if (xv->fp.wgid) wgexect(xv->fp.wgid);
  free(xv->emittor.moves);
  free(xv);
}

// Frees the handle and nulls the caller's pointer; returns rc.
int32_t Fail(XG_XVSTR** xvp, int32_t rc) {
  Free(*xvp);
  *xvp = nullptr;
  return rc;
}

// The IPARM_ of one area: at an absolute address, or at an offset of the
// record whose address is in `base`.
int32_t AreaParm(VGSEGHD* s, char* adr, objloc base, long pos, long len) {
  if (adr) return wgemit(s, IPARM_, WG_LONG, WGALIT | WGRLIT, LitPtr(adr), 0, Lit(len));
  return wgemit(s, IPARM_, WG_LONG, WGBLIT | WGRLIT, base, Lit(pos), Lit(len));
}

// The address of a field into `into`.
int32_t FieldAddr(VGSEGHD* s, char* adr, objloc base, long pos, objloc into) {
  if (adr) return wgemit(s, ADDR_, WG_AREA, WGALIT, LitPtr(adr), 0, into);
  return wgemit(s, ADDR_, WG_AREA, WGBLIT, base, Lit(pos), into);
}

// The loop head: curobs = 0, the loop label, and the guard that skips a
// run of no records.
int32_t LoopHead(XG_XVSTR* xv) {
  VGSEGHD* s = xv->fp.wgid;
  int32_t rc = wgemit(s, MOV_, WG_LONG, WGALIT, 0, 0, xv->ocurobs);
  // The test stands before the label, so it runs once; later rounds are decided by the BLT_ that
  // xgtrane emits.
  if (!rc) rc = wgemit(s, BGE_, WG_LONG, 0, xv->ocurobs, xv->onumobs, xv->oendlab);
  if (!rc) rc = wgemit(s, LABEL_, WG_LABEL, 0, 0, 0, xv->owglabel);
  return rc;
}

int32_t BindGuarded(VGSEGHD* s) {
  // Internal errors of generation jump here instead of abandoning the
  // request.  Nothing in these frames has a destructor.
  jmp_buf jb;
  int32_t jumped = setjmp(jb);
  if (jumped) {
    // The buffer dies with this frame, so it is unregistered on both ways out. Left in place, a
    // later error would jump into a frame that has returned.
    wgfail(s, nullptr);
    return jumped;
  }
  wgfail(s, &jb);
  int32_t rc = wgbind(s);
  wgfail(s, nullptr);
  return rc;
}

}  // namespace

extern "C" {

int32_t xgtrani(XG_XVSTR** xvptr, long nvar, int flags, int fromfmt, int tofmt,
                const unsigned char* trantable, int* bypass) {
  *bypass = 0;
  *xvptr = nullptr;
  if (nvar < 0 || nvar > (1L << 24)) return WG_RC_BADARG;
  XG_XVSTR* xv = static_cast<XG_XVSTR*>(calloc(1, sizeof(XG_XVSTR)));
  if (!xv) return WG_RC_NOMEM;
  xv->fromfmt = fromfmt;
  xv->tofmt = tofmt;
  xv->trantable = trantable;
  xv->flags = flags;
  int32_t rc = wgopen(&xv->fp.wgid, 0, nullptr, 0);
  if (rc) {
    xv->fp.wgid = nullptr;
    return Fail(&xv, rc);
  }
  // The extra entry keeps the request above zero bytes for nvar = 0, where calloc may return null
  // without having failed.
  xv->emittor.moves = static_cast<XG_MOVE*>(calloc((size_t)nvar + 1, sizeof(XG_MOVE)));
  if (!xv->emittor.moves) return Fail(&xv, WG_RC_NOMEM);
  xv->maxmoves = nvar;
  VGSEGHD* s = xv->fp.wgid;
  struct {
    void* field;
    objloc* obj;
  } objs[] = {{&xv->fp.basefrom, &xv->obasefrm}, {&xv->fp.baseto, &xv->obaseto},
              {&xv->fp.offfrom, &xv->oofffrm},   {&xv->fp.offto, &xv->ooffto},
              {&xv->fp.numobs, &xv->onumobs},     {&xv->fp.curobs, &xv->ocurobs},
              {&xv->fp.obssize, &xv->oobssize},   {&xv->fp.wglabel, &xv->owglabel},
              {&xv->fp.tobssize, &xv->otobssize}};
  // The first four objects are needed by each routine, the other five only by a loop. The order of
  // the table above therefore matters.
  int nobj = (flags & XG_LOOP) ? 9 : 4;
  for (int i = 0; i < nobj; ++i)
    if ((rc = wgdfobj(s, objs[i].field, 0, objs[i].obj)) != 0) return Fail(&xv, rc);
  if (flags & XG_LOOP) {
    int seg = -1;
    if ((rc = wgsegi(s, WG_C_LABEL, &seg)) != 0) return Fail(&xv, rc);
    if ((rc = wgsegal(s, seg, WG_LABEL, 0, 1, &xv->oendlab)) != 0) return Fail(&xv, rc);
  }
  *xvptr = xv;
  return 0;
}

int32_t xgtrand(XG_XVSTR** xvp, int ntype, char* srcadr, long srcpos, long srclng, char* dstadr,
                long dstpos, long dstlng) {
  XG_XVSTR* xv = *xvp;
  if (!xv) return WG_RC_BADARG;
  // ntype is 1 for numeric and 2 for character fields.
  if (ntype != 1 && ntype != 2) return Fail(xvp, -1);
  if (srclng < 0 || dstlng < 0 || srclng > 0x7FFF || dstlng > 0x7FFF) return Fail(xvp, WG_RC_BADARG);
  VGSEGHD* s = xv->fp.wgid;
  unsigned type = ntype == 1 ? XG_NUMERIC : XG_CHARACTER;
  // A move needs no conversion when both formats are 1, or when it is a character field without a
  // translation table.
  bool plain = (xv->fromfmt == 1 && xv->tofmt == 1) || (ntype == 2 && !xv->trantable);
  int32_t rc = 0;
  // The loop head is emitted with the first field, so that every instruction of a field lies
  // inside the loop. Without fields there is neither head nor tail.
  if ((xv->flags & XG_LOOP) && !xv->inited) {
    if ((rc = LoopHead(xv)) != 0) return Fail(xvp, rc);
    xv->inited = 1;
  }
  if (plain) {
    if (!srcadr && !dstadr) {
      if (xv->emittor.movecount >= xv->maxmoves) return Fail(xvp, WG_RC_BADARG);
      xv->emittor.moves[xv->emittor.movecount++] = XG_MOVE{srcpos, srclng, dstpos, dstlng, type};
      return 0;
    }
    // The parameters go in as source, then target, directly ahead of the instruction that uses
    // them.
    rc = AreaParm(s, srcadr, xv->obasefrm, srcpos, srclng);
    if (!rc) rc = AreaParm(s, dstadr, xv->obaseto, dstpos, dstlng);
    if (!rc) rc = wgemit(s, MOVEGEN_, (int)type, 0, 0, 0, 0);
  } else {
    rc = FieldAddr(s, srcadr, xv->obasefrm, srcpos, xv->oofffrm);
    if (!rc) rc = FieldAddr(s, dstadr, xv->obaseto, dstpos, xv->ooffto);
    // Here the second operand carries the format and not an offset as in AreaParm; the position is
    // already part of the address that FieldAddr computed.
    if (!rc) rc = wgemit(s, IPARM_, WG_LONG, WGBLIT | WGRLIT, xv->oofffrm, Lit(xv->fromfmt), Lit(srclng));
    if (!rc) rc = wgemit(s, IPARM_, WG_LONG, WGBLIT | WGRLIT, xv->ooffto, Lit(xv->tofmt), Lit(dstlng));
    if (!rc) rc = wgemit(s, TRANS_, (int)type, WGALIT, LitPtr(xv->trantable), 0, 0);
  }
  if (rc) return Fail(xvp, rc);
  return 0;
}

int32_t xgtrane(XG_XVSTR** xvp) {
  XG_XVSTR* xv = *xvp;
  if (!xv) return WG_RC_BADARG;
  VGSEGHD* s = xv->fp.wgid;
  int32_t rc = 0;
  XG_MOVE* q = xv->emittor.moves;
  long n = xgmerge(q, xv->emittor.movecount);
  xv->emittor.movecount = n;
  for (long i = 0; i < n && !rc; ++i) {
    rc = AreaParm(s, nullptr, xv->obasefrm, q[i].src_offset, q[i].src_len);
    if (!rc) rc = AreaParm(s, nullptr, xv->obaseto, q[i].dst_offset, q[i].dst_len);
    if (!rc) rc = wgemit(s, MOVEGEN_, (int)q[i].flags, 0, 0, 0, 0);
  }
  if (!rc && (xv->flags & XG_LOOP) && xv->inited) {
    // The loop advances the base fields of the handle themselves, so after a run they no longer
    // point at the first record.
    rc = wgemit(s, ADD_, WG_LONG, 0, xv->obasefrm, xv->oobssize, xv->obasefrm);
    if (!rc) rc = wgemit(s, ADD_, WG_LONG, 0, xv->obaseto, xv->otobssize, xv->obaseto);
    if (!rc) rc = wgemit(s, ADD_, WG_LONG, WGBLIT, xv->ocurobs, Lit(1), xv->ocurobs);
    if (!rc) rc = wgemit(s, BLT_, WG_LONG, 0, xv->ocurobs, xv->onumobs, xv->owglabel);
    // Placed after the backward branch, this label is where the guard in LoopHead goes when there
    // are no records.
    if (!rc) rc = wgemit(s, LABEL_, WG_LABEL, 0, 0, 0, xv->oendlab);
  }
  if (!rc) rc = wgemit(s, TERM_, WG_INT, WGRLIT, 0, 0, 0);
  if (!rc) rc = wgclose(s);
  if (!rc) rc = BindGuarded(s);
  if (rc) return Fail(xvp, rc);
  return 0;
}

// Joins neighbours in place and returns the new count. Moves of 4 bytes from 0 to 0 and 8 bytes
// from 4 to 4 become one move of 12 bytes from 0 to 0. Only entries next to each other in the
// queue are joined, and only when source and target both continue without a gap; a move with
// unequal lengths stays alone.
long xgmerge(XG_MOVE* q, long n) {
  long out = 0;
  for (long i = 0; i < n;) {
    XG_MOVE m = q[i++];
    if (m.src_len == m.dst_len) {
      while (i < n && q[i].src_len == q[i].dst_len && q[i].src_offset == m.src_offset + m.src_len &&
             q[i].dst_offset == m.dst_offset + m.dst_len) {
        m.src_len += q[i].src_len;
        m.dst_len += q[i].dst_len;
        // A joined run may cover fields of different types, so it is copied as characters; a move
        // that stays single keeps its own type.
        m.flags = XG_CHARACTER;
        ++i;
      }
    }
    q[out++] = m;
  }
  return out;
}

int32_t xgtrant(XG_XVSTR* xv) {
  Free(xv);
  return 0;
}

}  // extern "C"
