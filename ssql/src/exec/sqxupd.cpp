// The UPDATE step: rewrites the rows its input delivers (the row id, then
// the new values of the changed columns), either while the scan is on the
// row or, buffered, after the scan has ended, finding each row again by
// its id.  In undo mode 1 the before image of every row is kept so that a
// failure can put the old values back.
#include <cstring>

#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxchg.h"
#include "sqxstr.h"
#include "yp.h"

namespace {

constexpr int32_t kUpdateFailed = (int32_t)0x8004009D;

SQSTEP* Step(const SQLOP* op) { return op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr; }

int32_t Fail(SQL_GCB* gcb, UPD* upd) {
  if (upd->undo == 2) {
    sqxabandon(upd->ds, &upd->fid);
    upd->xop.fileid = nullptr;
  } else {
    undo_upd(gcb, upd);
  }
  return SQX_RC_ERROR;
}

// A row that could not be rewritten: counted; -3 after the failure path
// with undo on, else 0.
int32_t Failed(SQL_GCB* gcb, UPD* upd) {
  ++upd->errors;
  return upd->undo != 0 ? Fail(gcb, upd) : 0;
}

bool StartList(SQSTEP* u, UPD_IMAGE* l, int64_t len) {
  l->len = len < 1 ? 1 : len;
  if (sqxctlini(u, l->len, &l->ctl, &l->page, &l->off, &l->n)) return true;
  xpmlog(3, 603);
  return false;
}

// The input's column map: a row id at offset 0 first, then the values.
bool MapOk(const SQSTEP* in) {
  if (!in || !in->xsym || in->xsymn < 1) return false;
  const SQXSYM& r = in->xsym[0];
  return r.sym && r.sym->symtype == SQL_SYM_RID && r.buf_off == 0 && r.l.leng > 0 && r.sym->u.var.ds &&
         r.sym->u.var.ds->fid;
}

// The compiled moves of the new values, and in undo mode 1 those of the
// before images.
int32_t Moves(SQL_GCB* gcb, SQSTEP* u, UPD* upd, const SQSTEP* in) {
  const int32_t n = in->xsymn - 1;
  if (sqlxvmm(gcb, xvputi(upd->fid, n, 0, &upd->xvp))) return SQX_RC_ERROR;
  for (int32_t i = 1; i <= n; ++i) {
    const SQXSYM& e = in->xsym[i];
    NAMESTR* nm = nullptr;
    if (!e.sym || sqlxvmm(gcb, xvname(upd->fid, e.sym->var, &nm))) return SQX_RC_ERROR;
    const int32_t rc = e.l.leng <= 0 ? xvputd(upd->xvp, nm, 0, &upd->blank, 1, nullptr, nullptr)
                                     : xvputd(upd->xvp, nm, e.buf_off, nullptr, e.l.leng, nullptr, nullptr);
    if (sqlxvmm(gcb, rc)) return SQX_RC_ERROR;
  }
  if (sqlxvmm(gcb, xvpute(upd->xvp))) return SQX_RC_ERROR;
  if (upd->undo != 1) return 0;
  if (sqlxvmm(gcb, xvgeti(upd->fid, n, &upd->bixvg))) return SQX_RC_ERROR;
  if (sqlxvmm(gcb, xvputi(upd->fid, n, 0, &upd->bixvp))) return SQX_RC_ERROR;
  int64_t off = in->xsym[0].l.leng;
  for (int32_t i = 1; i <= n; ++i) {
    NAMESTR* nm = nullptr;
    if (sqlxvmm(gcb, xvname(upd->fid, in->xsym[i].sym->var, &nm))) return SQX_RC_ERROR;
    if (sqlxvmm(gcb, xvgetd(upd->bixvg, in->xsym[i].sym->var, off, nullptr, nm->nlng, 0, nullptr, nullptr)))
      return SQX_RC_ERROR;
    if (sqlxvmm(gcb, xvputd(upd->bixvp, nm, off, nullptr, nm->nlng, nullptr, nullptr))) return SQX_RC_ERROR;
    off += nm->nlng;
  }
  if (sqlxvmm(gcb, xvgete(upd->bixvg)) || sqlxvmm(gcb, xvpute(upd->bixvp))) return SQX_RC_ERROR;
  return StartList(u, &upd->before, off) ? 0 : SQX_RC_ERROR;
}

int32_t NextRow(SQLOP* op, SQSTEP* u, UPD* upd) {
  SQL_GCB* gcb = u->gcb;
  SQLOP* t = sqwget(op, 0);
  SQSTEP* in = Step(t);
  if (sqxchglim(gcb, &upd->outobs)) {
    xpmlog(3, 520, (long)upd->outobs.count);
    sqxpush(gcb, op, SQX_CLOSE);
    sqxpush(gcb, t, SQX_CLOSE);
    return 0;
  }
  if (!upd->onepass) {
    UPD_IMAGE& w = upd->update;
    if (!sqxctlroom(w.ctl, &w.page, &w.off, w.n)) {
      xpmlog(3, 603);
      return SQX_RC_ERROR;
    }
    in->buf = w.off;
  }
  sqxpush(gcb, op, -SQX_GETREC);
  sqxpush(gcb, t, SQX_GETREC);
  return 0;
}

int32_t PostOpen(SQLOP* op, SQSTEP* u, UPD* upd) {
  SQL_GCB* gcb = u->gcb;
  SQSTEP* in = Step(sqwget(op, 0));
  if (!MapOk(in)) {
    xpmlog(3, 522);
    return SQX_RC_INTERNAL;
  }
  upd->ds = in->xsym[0].sym->u.var.ds;
  upd->fid = static_cast<XO_FID*>(upd->ds->fid);
  upd->xop.fileid = upd->fid;
  upd->blank = ' ';
  if (sqxundo(gcb, upd->ds, "UPDATE", &upd->undo, &upd->onepass) != 0) return SQX_RC_ERROR;
  if (Moves(gcb, u, upd, in) != 0) return SQX_RC_ERROR;
  if (!upd->onepass) {
    const int64_t len = in->bufleng > 0 ? (in->bufleng + 7) & ~int64_t{7} : 1;
    if (!StartList(u, &upd->update, len)) return SQX_RC_ERROR;
  } else {
    upd->buf = static_cast<char*>(sqlmem(gcb, in->bufleng > 0 ? in->bufleng : 1, 0));
    in->buf = upd->buf;
  }
  u->source[1] = in->buf;
  return NextRow(op, u, upd);
}

int32_t Delivered(SQLOP* op, SQSTEP* u, UPD* upd, int32_t lastrc) {
  SQL_GCB* gcb = u->gcb;
  if (lastrc == SQX_RC_EOF) {
    sqxpush(gcb, op, SQX_CLOSE);
    sqxpush(gcb, sqwget(op, 0), SQX_CLOSE);
    return 0;
  }
  ++gcb->nobs;
  if (upd->onepass) {
    int32_t rc = xvput(upd->xvp, upd->buf);
    if (rc >= 0) rc = xoupd(&upd->xop);
    if (sqlxver(rc) && Failed(gcb, upd) != 0) return SQX_RC_ERROR;
  } else {
    UPD_IMAGE& w = upd->update;
    sqxctlput(w.ctl, w.page, &w.off, w.len);
  }
  return NextRow(op, u, upd);
}

// Positions the table on the row an entry names and reads it.
int32_t Find(UPD* upd, char* entry) {
  XO_PARMS pb = upd->xop;
  pb.opcode = entry;
  int32_t rc = xopnt(&pb);
  if (rc < 0) return rc;
  XO_FID* fid = upd->fid;
  XOFPENT* cur = fid->fp.cur;
  rc = cur->getn(cur->fpfid, &fid->fp.buf);
  fid->fp._rc = rc;
  if (rc != 0) rc = xofprc(fid, rc, 1, nullptr);
  // A row that is not there any more is a failure of this rewrite.
  return rc > 0 ? XO_RC_NOREC : rc;
}

// One buffered rewrite: 0, or a step result after a failure.
int32_t Apply(SQL_GCB* gcb, UPD* upd, char* entry, const SQSTEP* in) {
  UPD_IMAGE& b = upd->before;
  if (upd->undo == 1) {
    if (!sqxctlroom(b.ctl, &b.page, &b.off, b.n)) {
      xpmlog(3, 603);
      undo_upd(gcb, upd);
      return SQX_RC_ERROR;
    }
    memcpy(b.off, entry, (size_t)in->xsym[0].l.leng);
  }
  int32_t rc = Find(upd, entry);
  if (rc >= 0 && upd->undo == 1) {
    rc = xvget(upd->bixvg, b.off);
    if (rc >= 0) sqxctlput(b.ctl, b.page, &b.off, b.len);
  }
  if (rc >= 0) rc = xvput(upd->xvp, entry);
  if (rc >= 0) rc = xoupd(&upd->xop);
  if (sqlxver(rc)) return Failed(gcb, upd);
  return 0;
}

int32_t Close(SQLOP* op, SQSTEP* u, UPD* upd, int32_t lastrc) {
  SQL_GCB* gcb = u->gcb;
  const SQSTEP* in = Step(sqwget(op, 0));
  UPD_IMAGE& w = upd->update;
  if (gcb->nobs != 0 && !upd->onepass && w.ctl) {
    for (char* p = sqxbr1(w.ctl); p; p = sqxbrnx(w.ctl)) {
      const int64_t n = sqxctlcnt(p);
      for (int64_t i = 0; i < n && i < w.n; ++i)
        if (Apply(gcb, upd, p + 8 + i * w.len, in) == SQX_RC_ERROR) return SQX_RC_ERROR;
    }
  }
  const SQLDS* ds = upd->ds;
  if (upd->undo == 0 && upd->errors > 0) {
    const int memlen = ds->memlen < 0 ? 0 : (ds->memlen > 32 ? 32 : ds->memlen);
    sqxunms(676, ds->lib, ds->mem, memlen, (int64_t)gcb->nobs, upd->errors);
    return kUpdateFailed;
  }
  sqxchgmsg(ds, (int64_t)gcb->nobs, 600, 597, 527);
  return lastrc;
}

}  // namespace

int32_t sqxupd(int32_t action, SQLOP* op, int32_t lastrc) {
  SQSTEP* u = Step(op);
  SQL_GCB* gcb = u->gcb;
  SQLOP* t = sqwget(op, 0);
  auto* upd = static_cast<UPD*>(u->stephook);
  if (action != SQX_INIT && action != SQX_TERM && !upd) {
    xpmlog(3, 523, (int)action);
    return SQX_RC_INTERNAL;
  }
  switch (action) {
    case SQX_INIT:
      u->stephook = sqlmem(gcb, sizeof(UPD), 0);
      sqxpush(gcb, op, -SQX_OPEN);
      sqxpush(gcb, t, SQX_OPEN);
      sqxpush(gcb, t, SQX_INIT);
      return lastrc;
    case -SQX_OPEN:
      if (upd->ds) break;
      return PostOpen(op, u, upd);
    case SQX_GETREC:
      return NextRow(op, u, upd);
    case -SQX_GETREC:
      return Delivered(op, u, upd, lastrc);
    case SQX_CLOSE:
      if (!upd->ds) break;
      return Close(op, u, upd, lastrc);
    case SQX_TERM:
      if (upd) {
        for (UPD_IMAGE* l : {&upd->before, &upd->update}) {
          if (l->ctl) sqxbtrm(l->ctl);
          l->ctl = nullptr;
        }
      }
      return lastrc;
    default:
      break;
  }
  xpmlog(3, 523, (int)action);
  return SQX_RC_INTERNAL;
}
