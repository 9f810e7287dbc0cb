// The DELETE step: deletes every row its input delivers while the table is
// still on it, after making sure the table's current row is the delivered
// one.  It keeps no row ids: a failure closes the table with the abandon
// option, which an engine that can abandon a statement's changes honours.
#include <cstring>

#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxchg.h"
#include "sqxstr.h"
#include "yp.h"

namespace {

struct DLT {
  SQLDS* ds;
  XO_PARMS xop;
  XO_FID* fid;
  int32_t ridlen;
  int32_t undo;
  SQXLIMIT outobs;
  bool said;  // the engine said (item 61) that it abandons changes
  bool closed;
};

SQSTEP* Step(const SQLOP* op) { return op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr; }

int32_t Fail(DLT* d) {
  if (d->undo && d->fid) {
    sqxabandon(d->ds, &d->fid);
    d->xop.fileid = nullptr;
    // Only an engine that said it abandons changes has taken them back.
    if (d->said) xpmlog(3, 694);
  }
  return SQX_RC_ERROR;
}

int32_t Close(SQLOP* op, SQSTEP* u, DLT* d, int32_t lastrc) {
  SQL_GCB* gcb = u->gcb;
  if (d->closed) return lastrc;
  d->closed = true;
  if (d->ds) sqxchgmsg(d->ds, (int64_t)gcb->nobs, 599, 596, 526);
  sqxpush(gcb, sqwget(op, 0), SQX_CLOSE);
  return lastrc;
}

int32_t Next(SQLOP* op, SQSTEP* u, int32_t lastrc) {
  sqxpush(u->gcb, op, -SQX_GETREC);
  sqxpush(u->gcb, sqwget(op, 0), SQX_GETREC);
  return lastrc;
}

int32_t PostOpen(SQLOP* op, SQSTEP* u, DLT* d, int32_t lastrc) {
  SQL_GCB* gcb = u->gcb;
  SQSTEP* in = Step(sqwget(op, 0));
  if (in && in->bufleng > 0 && !in->buf) in->buf = static_cast<char*>(sqlmem(gcb, in->bufleng, 0));
  if (in) u->source[1] = in->buf;
  const SQXSYM* r = in && in->xsym && in->xsymn >= 1 ? &in->xsym[0] : nullptr;
  if (!r || !r->sym || r->sym->symtype != SQL_SYM_RID || r->buf_off != 0 || r->l.leng <= 0 ||
      r->l.leng > in->bufleng || !r->sym->u.var.ds || !r->sym->u.var.ds->fid) {
    xpmlog(3, 351);
    return SQX_RC_INTERNAL;
  }
  d->ds = r->sym->u.var.ds;
  d->fid = static_cast<XO_FID*>(d->ds->fid);
  d->xop.fileid = d->fid;
  d->ridlen = r->l.leng;
  d->xop.orid = static_cast<char*>(sqlmem(gcb, d->ridlen, 0));
  d->undo = 1;
  int32_t can = 0;
  if (xoinfo(d->fid, SQX_INFO_ABANDON, &can) == 0) {
    d->undo = can != 0;
    d->said = can != 0;
  }
  // A DELETE keeps nothing to take back: under REQUIRED only an engine
  // that abandons the statement's changes can meet the policy.
  if (gcb->opt.undo == SQX_UNDO_REQUIRED && !d->said) {
    xpmlog(3, 661);
    gcb->preprc |= 0x2;
    return SQX_RC_ERROR;
  }
  return Next(op, u, lastrc);
}

int32_t Delivered(SQLOP* op, SQSTEP* u, DLT* d, int32_t lastrc) {
  SQL_GCB* gcb = u->gcb;
  if (lastrc == SQX_RC_EOF) return Close(op, u, d, 0);
  if (sqxchglim(gcb, &d->outobs)) {
    xpmlog(3, 350, (long)d->outobs.count);
    return Close(op, u, d, 0);
  }
  const SQSTEP* in = Step(sqwget(op, 0));
  const int32_t rc = xonote(&d->xop);
  if (rc < 0 || memcmp(d->xop.orid, in->buf, (size_t)d->ridlen) != 0) {
    if (rc < 0) xprlog(rc);
    xpslog("%1zSQXDLT: record to be deleted is not current.");
    return Fail(d);
  }
  if (sqlxver(xodel(d->fid))) return Fail(d);
  ++gcb->nobs;
  return Next(op, u, 0);
}

}  // namespace

int32_t sqxdlt(int32_t action, SQLOP* op, int32_t lastrc) {
  SQSTEP* u = Step(op);
  SQL_GCB* gcb = u->gcb;
  auto* d = static_cast<DLT*>(u->stephook);
  if (action != SQX_INIT && action != SQX_TERM && !d) {
    xpmlog(3, 352, (int)action);
    return lastrc;
  }
  switch (action) {
    case SQX_INIT:
      u->stephook = sqlmem(gcb, sizeof(DLT), 0);
      sqxpush(gcb, op, -SQX_OPEN);
      sqxpush(gcb, sqwget(op, 0), SQX_OPEN);
      sqxpush(gcb, sqwget(op, 0), SQX_INIT);
      return lastrc;
    case -SQX_OPEN:
      return PostOpen(op, u, d, lastrc);
    case SQX_GETREC:
      return Next(op, u, lastrc);
    case -SQX_GETREC:
      if (!d->ds) break;
      return Delivered(op, u, d, lastrc);
    case SQX_CLOSE:
      return Close(op, u, d, lastrc);
    case SQX_TERM:
      return lastrc;
    default:
      break;
  }
  xpmlog(3, 352, (int)action);
  return lastrc;
}
