// The INSERT step: rows of a VALUES list, of SET lists or of a query added
// to one table through the data-set layer.  Rejected rows either end the
// statement with the rows added so far taken back or abandoned (undo on),
// or are counted and reported in a summary while the rest go in.
#include <cstring>

#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxcg.h"
#include "sqxchg.h"
#include "sqxcmp.h"
#include "sqxstr.h"
#include "yp.h"

namespace {

constexpr int32_t kNextSetRow = 900;
constexpr int32_t kInsertFailed = (int32_t)0x8004009C;

SQSTEP* Step(const SQLOP* op) { return op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr; }

// The step's own state beyond the INS record: whether the statement has
// finished (its message given).
struct INSX {
  INS ins;
  bool done;
};

// Records the id of the row just added.  When the id cannot be kept (no
// further page, or the note fails) that row is deleted again, so that the
// undo leaves nothing behind it does not know of; false then.
bool note_rid(INS* ins, XO_FID* fid) {
  CTL& r = ins->rid;
  bool ok = sqxctlroom(r.ctl, &r.page, &r.offset, r.maxx);
  if (ok) {
    ins->xop.orid = r.offset;
    ok = sqlxver(xonote(&ins->xop)) == 0;
  } else {
    xpmlog(3, 603);
  }
  if (!ok) {
    sqlxver(xodel(fid));
    return false;
  }
  sqxctlput(r.ctl, r.page, &r.offset, r.leng);
  return true;
}

// The failure path: abandon (mode 2) or take back the rows added.
int32_t Fail(INS* ins) {
  if (ins->undo == 2) {
    sqxabandon(ins->ds, &ins->fid);
    ins->xop.fileid = nullptr;
  } else {
    undo_em(ins);
  }
  return SQX_RC_ERROR;
}

void FreeLists(INS* ins) {
  for (CTL* c : {&ins->rid, &ins->obs}) {
    if (c->ctl) sqxbtrm(c->ctl);
    c->ctl = nullptr;
  }
}

void Finish(SQL_GCB* gcb, INSX* x) {
  INS* ins = &x->ins;
  if (x->done) return;
  x->done = true;
  if (ins->slop) sqxpush(gcb, ins->slop, SQX_CLOSE);
  const SQLDS* ds = ins->ds;
  const int memlen = ds->memlen < 0 ? 0 : (ds->memlen > 32 ? 32 : ds->memlen);
  if (ins->undo == 0 && ins->errors > 0)
    sqxunms(674, ds->lib, ds->mem, memlen, ins->errors + (int64_t)gcb->nobs, ins->errors);
  else
    sqxchgmsg(ds, (int64_t)gcb->nobs, 598, 595, 525);
  FreeLists(ins);
}

// The OUTOBS check of a row to add: true (message 379) when no further row
// may go in.
bool Limit(SQL_GCB* gcb, INS* ins) {
  if (!sqxchglim(gcb, &ins->outobs)) return false;
  xpmlog(3, 379, (long)ins->outobs.count);
  return true;
}

// A row that could not be added: counted; -3 with undo on, else 0.
int32_t Rejected(SQL_GCB* gcb, INS* ins) {
  ++ins->errors;
  --gcb->nobs;
  return ins->undo != 0 ? SQX_RC_ERROR : 0;
}

int32_t ins_values(INS* ins, SQL_GCB* gcb, SQLOP* obj, SQLOP* val, XO_FID* fid) {
  const int32_t n = obj && !sqlisleaf(obj->code) ? obj->u.node.narg : 0;
  auto* var = static_cast<int32_t*>(sqlmem(gcb, (int64_t)(n > 0 ? n : 1) * 4, 0));
  for (int32_t k = 0; k < n; ++k) {
    const SQLOP* c = sqwget(obj, k);
    var[k] = c && c->code == SQL_SYM && c->u.symleaf.sym ? c->u.symleaf.sym->var : 0;
  }
  int32_t result = 0;
  const int32_t rows = sqlisleaf(val->code) ? 0 : val->u.node.narg;
  for (int32_t r = 0; r < rows; ++r) {
    if (Limit(gcb, ins)) break;
    SQLOP* row = sqwget(val, r);
    if (sqlxver(xvmiss(fid, nullptr))) return SQX_RC_ERROR;
    ++gcb->nobs;
    bool stored = row && !sqlisleaf(row->code) && row->u.node.narg == n;
    for (int32_t k = 0; k < n && stored; ++k) {
      const SQLOP* v = sqwget(row, k);
      int32_t rc = XV_RC_NOCOL;
      if (v && v->code == SQL_LITN) {
        const double d = v->u.nleaf.nbr;
        rc = xvput1(fid, var[k], reinterpret_cast<const char*>(&d), 8);
      } else if (v && v->code == SQL_LITC) {
        rc = xvput1(fid, var[k], v->u.cleaf.c, v->u.cleaf.leng);
      }
      stored = sqlxver(rc) == 0;
    }
    if (!stored) {
      if (Rejected(gcb, ins) != 0) return SQX_RC_ERROR;
      continue;
    }
    if (sqlxver(sqxfpadd(fid))) {
      if (Rejected(gcb, ins) != 0) return SQX_RC_ERROR;
      xpmlog(3, 734, (long)((int64_t)gcb->nobs + ins->errors));
      result = kInsertFailed;
      continue;
    }
    if (ins->undo == 1 && !note_rid(ins, fid)) return SQX_RC_ERROR;
  }
  return result;
}

// The compiled put from the source map `xsym` into the target columns of
// `xtmp`.
int32_t do_xvput(INS* ins, XO_FID* fid, const SQXSYM* xtmp, int32_t xtmpn, const SQXSYM* xsym) {
  if (sqlxver(xvputi(fid, xtmpn, 0, &ins->xvp))) return SQX_RC_ERROR;
  for (int32_t i = 0; i < xtmpn; ++i) {
    const SQLSYM* t = xtmp[i].sym;
    NAMESTR* nm = t ? t->u.var.nm : nullptr;
    if (!nm && t && sqlxver(xvname(fid, t->var, &nm))) return SQX_RC_ERROR;
    const SQXSYM& s = xsym[i];
    int32_t rc;
    if (s.l.leng <= 0) {
      rc = xvputd(ins->xvp, nm, 0, &ins->blank, 1, nullptr, nullptr);
    } else {
      int64_t len = s.l.leng;
      if (s.sym && s.sym->type == 2) {
        for (const SQLSYM* y = s.sym; y; y = y->inherit) {
          if (y->optlen > 0) {
            if (y->optlen < len) len = y->optlen;
            break;
          }
        }
      }
      rc = xvputd(ins->xvp, nm, s.buf_off, nullptr, len, nullptr, nullptr);
    }
    if (sqlxver(rc)) return SQX_RC_ERROR;
  }
  return sqlxver(xvpute(ins->xvp)) ? SQX_RC_ERROR : 0;
}

int32_t set_xvput(SQSTEP* u, INS* ins, XO_FID* fid) { return do_xvput(ins, fid, u->xtmp, u->xtmpn, u->xtmp); }

int32_t slct_xvput(SQSTEP* u, SQLOP* op, INS* ins, XO_FID* fid) {
  ins->slop = sqwget(op, 2);
  ins->slct = Step(ins->slop);
  SQSTEP* q = ins->slct;
  if (!q || q->xsymn < u->xtmpn) {
    xpmlog(3, 381, (int)SQX_INIT);
    return SQX_RC_INTERNAL;
  }
  if (ins->onepass) {
    ins->buf = static_cast<char*>(sqlmem(u->gcb, q->bufleng > 0 ? q->bufleng : 1, 0));
    q->buf = ins->buf;
  } else {
    CTL& o = ins->obs;
    o.leng = q->bufleng > 0 ? (q->bufleng + 7) & ~int64_t{7} : 1;
    if (!sqxctlini(u, o.leng, &o.ctl, &o.page, &o.offset, &o.maxx)) return SQX_RC_ERROR;
    q->buf = o.offset;
  }
  return do_xvput(ins, fid, u->xtmp, u->xtmpn, q->xsym);
}

int32_t put_rec(SQL_GCB* gcb, INS* ins, XO_FID* fid, XV_PUT* xvp, char* buf) {
  ++gcb->nobs;
  int32_t rc = xvmiss(fid, nullptr);
  if (rc >= 0) rc = xvput(xvp, buf);
  if (rc >= 0) rc = sqxfpadd(fid);
  if (sqlxver(rc)) return Rejected(gcb, ins);
  if (ins->undo == 1 && !note_rid(ins, fid)) return SQX_RC_ERROR;
  return 0;
}

int32_t Init(SQLOP* op, SQSTEP* u, INSX* x) {
  SQL_GCB* gcb = u->gcb;
  INS* ins = &x->ins;
  ins->blank = ' ';
  SQLOP* tab = sqwget(op, 1);
  ins->ds = tab && tab->code == SQL_TABL ? tab->u.tleaf.ds : nullptr;
  if (!ins->ds || !ins->ds->fid) {
    xpmlog(3, 381, (int)SQX_INIT);
    return SQX_RC_INTERNAL;
  }
  ins->fid = static_cast<XO_FID*>(ins->ds->fid);
  ins->xop.fileid = ins->fid;
  if (sqxundo(gcb, ins->ds, "INSERT", &ins->undo, &ins->onepass) != 0) return SQX_RC_ERROR;
  ins->fid = static_cast<XO_FID*>(ins->ds->fid);
  ins->xop.fileid = ins->fid;
  if (sqlxver(xvsele(ins->fid))) return SQX_RC_ERROR;
  if (ins->undo == 1) {
    int32_t ridlen = 0;
    if (sqlxver(xoinfo(ins->fid, SQX_INFO_RIDLEN, &ridlen))) return SQX_RC_ERROR;
    CTL& r = ins->rid;
    r.leng = ridlen;
    if (ridlen < 1 || !sqxctlini(u, ridlen, &r.ctl, &r.page, &r.offset, &r.maxx)) {
      xpmlog(3, 603);
      return SQX_RC_ERROR;
    }
  }
  SQLOP* src = sqwget(op, 2);
  if (!src) {
    xpmlog(3, 381, (int)SQX_INIT);
    return SQX_RC_INTERNAL;
  }
  ins->type = src->code == SQL_IVAL ? 1 : src->code == SQL_USET ? 2 : 3;
  if (ins->type == 1) {
    const int32_t rc = ins_values(ins, gcb, sqwget(op, 0), src, ins->fid);
    if (rc == SQX_RC_ERROR) return Fail(ins);
    Finish(gcb, x);
    return rc;
  }
  if (ins->type == 2) {
    const int32_t rc = set_xvput(u, ins, ins->fid);
    if (rc != 0) return rc;
    sqxpush(gcb, op, kNextSetRow);
    return rc;
  }
  const int32_t rc = slct_xvput(u, op, ins, ins->fid);
  if (rc != 0) return rc;
  sqxpush(gcb, op, -SQX_OPEN);
  sqxpush(gcb, ins->slop, SQX_OPEN);
  sqxpush(gcb, ins->slop, SQX_INIT);
  return rc;
}

// One SET row (from its start with 900, resumed after a subquery with 10).
int32_t SetRow(SQLOP* op, SQSTEP* u, INSX* x, int32_t action, int32_t lastrc) {
  SQL_GCB* gcb = u->gcb;
  INS* ins = &x->ins;
  SQLOP* set = sqwget(op, 2);
  if (action == kNextSetRow) {
    if (Limit(gcb, ins)) {
      Finish(gcb, x);
      return lastrc;
    }
    if (sqxmbuf(u->source[0], u->xtmp, u->xtmpn) < 0) return Fail(ins);
  }
  int32_t rc = sqxasgn(u, sqwget(set, ins->setn));
  if (rc == SQX_RC_SUSPEND) return 0;
  if (rc < 0) return Fail(ins);
  rc = put_rec(gcb, ins, ins->fid, ins->xvp, u->source[0]);
  if (rc == SQX_RC_ERROR) return Fail(ins);
  if (++ins->setn >= set->u.node.narg) {
    Finish(gcb, x);
    return rc;
  }
  sqxpush(gcb, op, kNextSetRow);
  return rc;
}

// The rows buffered while the query ran, added in their order.
int32_t AddBuffered(SQL_GCB* gcb, INS* ins) {
  CTL& o = ins->obs;
  for (char* p = sqxbr1(o.ctl); p; p = sqxbrnx(o.ctl)) {
    const int64_t n = sqxctlcnt(p);
    for (int64_t i = 0; i < n && i < o.maxx; ++i)
      if (put_rec(gcb, ins, ins->fid, ins->xvp, p + 8 + i * o.leng) == SQX_RC_ERROR) return SQX_RC_ERROR;
  }
  return 0;
}

// The query has answered (post-getrec).
int32_t QueryRow(SQLOP* op, SQSTEP* u, INSX* x, int32_t lastrc) {
  SQL_GCB* gcb = u->gcb;
  INS* ins = &x->ins;
  if (Limit(gcb, ins) || lastrc == SQX_RC_EOF) {
    if (!ins->onepass && ins->obs.ctl && AddBuffered(gcb, ins) == SQX_RC_ERROR) return Fail(ins);
    Finish(gcb, x);
    return lastrc;
  }
  int32_t rc = 0;
  if (ins->onepass) {
    rc = put_rec(gcb, ins, ins->fid, ins->xvp, ins->buf);
    if (rc == SQX_RC_ERROR) return Fail(ins);
  } else {
    CTL& o = ins->obs;
    sqxctlput(o.ctl, o.page, &o.offset, o.leng);
    // Nothing has been added yet: no failure path.
    if (!sqxctlroom(o.ctl, &o.page, &o.offset, o.maxx)) {
      xpmlog(3, 603);
      return SQX_RC_ERROR;
    }
    ins->slct->buf = o.offset;
  }
  sqxpush(gcb, op, -SQX_GETREC);
  sqxpush(gcb, ins->slop, SQX_GETREC);
  return rc;
}

}  // namespace

int32_t sqxfpadd(XO_FID* fid) {
  XOFPENT* cur = fid->fp.cur;
  int32_t rc = cur && cur->add ? cur->add(cur->fpfid, &fid->fp.buf) : XH_RC_NOTSUP;
  if (rc != 0) rc = xofprc(fid, rc, 4, nullptr);
  return rc;
}

int32_t sqxins(int32_t action, SQLOP* op, int32_t lastrc) {
  SQSTEP* u = Step(op);
  SQL_GCB* gcb = u->gcb;
  auto* x = static_cast<INSX*>(u->stephook);
  if (action != SQX_INIT && action != SQX_TERM && !x) {
    xpmlog(3, 381, (int)action);
    return SQX_RC_INTERNAL;
  }
  switch (action) {
    case SQX_INIT:
      x = static_cast<INSX*>(sqlmem(gcb, sizeof(INSX), 0));
      u->stephook = x;
      return Init(op, u, x);
    case kNextSetRow:
    case SQX_SUBQR:
      if (x->ins.type != 2) break;
      return SetRow(op, u, x, action, lastrc);
    case -SQX_OPEN:
      if (x->ins.type != 3) break;
      sqxpush(gcb, op, -SQX_GETREC);
      sqxpush(gcb, x->ins.slop, SQX_GETREC);
      return lastrc;
    case -SQX_GETREC:
      if (x->ins.type != 3) break;
      return QueryRow(op, u, x, lastrc);
    case SQX_CLOSE:
      Finish(gcb, x);
      return lastrc;
    case SQX_TERM:
      if (x) FreeLists(&x->ins);
      return lastrc;
    default:
      break;
  }
  xpmlog(3, 381, (int)action);
  return SQX_RC_INTERNAL;
}
