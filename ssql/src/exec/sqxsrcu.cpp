// Record-level access through the table scan step: an outside engine that
// presents the query as a table positions, notes, converts row ids and
// updates, adds and deletes rows of the query's table through the plan,
// each changed row tested against the query's conditions first.
//
// These actions are served only for a statement block that is an ESDCB
// (vieweng 2); any other statement gets message 484 and nothing is read
// past its SQL_GCB.  The reopen for update is preceded by an open for
// update of the same table, so that the user's WRITE right is checked as
// any open for update checks it.
#include <cstring>

#include "hsnum.h"
#include "sqxchg.h"
#include "sqxesd.h"
#include "sqxsrc.h"
#include "wh.h"
#include "xv.h"
#include "yp.h"

namespace {

constexpr int32_t kUpdateOpen = 0x4408;
constexpr int32_t kUpdateModes = 0x4008;
constexpr int32_t kNoRow = 0x10001;  // low 24 bits: no row (end of rows)

// One column of the map between put_rec, the step buffer and tmp_buf
// (40 bytes).
struct SRCVAR {
  int32_t var;      // the column's number in the table
  int32_t tlen;     // its length in the table's record
  int64_t put_off;  // its place in put_rec
  char* tmp;        // its place in tmp_buf, or none
  int64_t buf_off;  // its place in the scan's buffer, -1 when the scan has none
  int32_t leng;     // its length in put_rec
  int32_t type;     // 1 numeric, 2 character
};
static_assert(sizeof(SRCVAR) == 40);

SQSTEP* Step(const SQLOP* op) { return op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr; }
ESDCB* Esd(SQL_GCB* gcb) { return gcb && gcb->vieweng == SQX_VIEWENG_RECORD ? reinterpret_cast<ESDCB*>(gcb) : nullptr; }
SRCVAR* Vars(SRC* src) { return reinterpret_cast<SRCVAR*>(src->vars); }
// The length of the table's record.
int64_t RecLen(const XO_FID* fid) { return fid->fp.lrecl > 0 ? fid->fp.lrecl : fid->info.rec_len; }
bool NoRow(int32_t rc) { return (rc & 0xFFFFFF) == kNoRow; }

// The column a computed item stands for when it is a plain column.
SQLSYM* Plain(SQLSYM* sym) {
  for (int guard = 0; sym && sym->symtype == SQL_SYM_ASGN && guard < 64; ++guard) {
    SQLOP* e = sym->u.asgn.expr;
    if (!e || e->code != SQL_SYM) break;
    sym = e->u.symleaf.sym;
  }
  return sym;
}

// A value moved between two row layouts: a number read in `from_len`
// bytes and stored in `to_len`, characters cut or blank padded.
void Move(const char* from, int32_t from_len, char* to, int32_t to_len, int32_t type) {
  if (from_len <= 0 || to_len <= 0) return;
  if (type == 1) {
    double d = 0;
    hsrftrc(from, from_len, &d);
    hscftrc(d, to, to_len);
    return;
  }
  const int32_t n = from_len < to_len ? from_len : to_len;
  memcpy(to, from, (size_t)n);
  if (n < to_len) memset(to + n, ' ', (size_t)(to_len - n));
}

// An open for update of the scan's table, closed at once: the rights an
// update open needs, checked as such an open checks them.
int32_t WriteRight(const SQLDS* ds) {
  XOPNSTR o;
  memset(&o, 0, sizeof o);
  memcpy(o.name.lib.libref, ds->lib, 8);
  const int32_t len = ds->memlen < 0 ? 0 : ds->memlen > U_SNAMELEN ? U_SNAMELEN : ds->memlen;
  memset(o.name.mem.name, ' ', sizeof o.name.mem.name);
  memcpy(o.name.mem.name, ds->mem, (size_t)len);
  o.name.mem.len = (int16_t)len;
  memcpy(o.name.type, "DATA    ", 8);
  o.opnmode = XO_UPDATE;
  o.obs = -1;
  o.maxrc = 1;
  if (ds->pw) memcpy(o.auth, ds->pw, sizeof o.auth);
  XO_FID* f = nullptr;
  const int32_t rc = xoopen(&f, &o);
  memset(o.auth, 0, sizeof o.auth);
  if (f) xoclose(f, 0);
  return rc < 0 ? rc : 0;
}

// uopen: the table reopened for update; the map and the compiled put of
// put_rec built from the plan's first step.
int32_t Uopen(SQSTEP* u, SRC* src, ESDCB* esd, int32_t lastrc) {
  SQL_GCB* gcb = u->gcb;
  esd->fake_get = 0;
  esd->esrc = 0;
  SQLDS* ds = src->ds;
  XO_FID* fid = src->fid;
  if (!ds || !fid) {
    esd->update = 0;
    esd->esrc = XO_RC_NOFID;
    return lastrc;
  }
  if ((ds->type & kUpdateModes) == 0) {
    int32_t rc = WriteRight(ds);
    if (rc == 0) rc = xoreopn(fid, kUpdateOpen);
    if (rc < 0) {
      esd->update = 0;
      esd->esrc = rc;
      return lastrc;
    }
    ds->type = kUpdateOpen;
  }
  SQSTEP* top = Step(gcb->sqltree);
  SQSTEP* first = top && top->next ? top->next : u;
  esd->where_other = 0;
  for (SQSTEP* s = first; s; s = s->next)
    if (s != u && s->step && sqwget(s->step, 2)) esd->where_other = 1;
  esd->namestr_size = (int64_t)sizeof(NAMESTR);
  XV_PUT* put = nullptr;
  int32_t rc = xvputi(fid, first->xsymn, 0, &put);
  src->put_ptr = put;
  const int64_t lrecl = RecLen(fid);
  src->tmp_buf = nullptr;
  const bool holds = src->where.active || sqwget(u->step, 2) || sqwget(u->step, 3);
  if ((holds || esd->where_other) && lrecl > 0) src->tmp_buf = static_cast<char*>(sqlmem(gcb, lrecl, 0));
  src->varsize = (int64_t)sizeof(SRCVAR);
  auto* vars = static_cast<SRCVAR*>(sqlmem(gcb, (int64_t)sizeof(SRCVAR) * (first->xsymn > 0 ? first->xsymn : 1), 0));
  src->vars = reinterpret_cast<int32_t*>(vars);
  src->nvars = 0;
  for (int32_t i = 0; i < first->xsymn && rc >= 0; ++i) {
    const SQXSYM& x = first->xsym[i];
    SQLSYM* sym = Plain(x.sym);
    if (!sym || sym->symtype != SQL_SYM_VAR || !sym->u.var.nm) continue;
    bool seen = false;
    for (int32_t k = 0; k < src->nvars && !seen; ++k) seen = vars[k].var == sym->var;
    if (seen) continue;
    NAMESTR* nm = sym->u.var.nm;
    rc = xvputd(put, nm, x.buf_off, nullptr, x.l.leng, nullptr, nullptr);
    SRCVAR& v = vars[src->nvars++];
    v = {sym->var, nm->nlng, x.buf_off, nullptr, -1, x.l.leng, x.l.type};
    if (src->tmp_buf && nm->npos >= 0 && nm->npos + nm->nlng <= lrecl) v.tmp = src->tmp_buf + nm->npos;
    for (int32_t k = 0; k < u->xsymn; ++k) {
      const SQXSYM& own = u->xsym[k];
      if (own.sym && own.sym->symtype == SQL_SYM_VAR && own.sym->var == sym->var) v.buf_off = own.buf_off;
    }
  }
  if (rc >= 0) rc = xvpute(put);
  esd->namestr_size = 0;
  esd->esrc = rc;
  if (rc < 0) esd->update = 0;
  return lastrc;
}

// The row check of update and add: 0 the row passes, 1 it fails
// (esrc 0x8004006B), or -4 / -1 when the evaluation failed.
int32_t CheckRow(SQSTEP* u, SRC* src, ESDCB* esd) {
  SQL_GCB* gcb = u->gcb;
  SQLOP* where = src->where.active;
  if (!where && !esd->where_other) return 0;
  if (!src->tmp_buf || !esd->put_rec) {
    esd->esrc = SQX_ESD_ROWFAILS;
    return 1;
  }
  if (!src->where.check) src->where.check = sqlaloc(gcb, SQL_LAND);
  for (int32_t k = 0; k < src->nvars; ++k) {
    const SRCVAR& v = Vars(src)[k];
    if (v.tmp) Move(esd->put_rec + v.put_off, v.leng, v.tmp, v.tlen, v.type);
  }
  bool fails = false;
  if (where) {
    int match = 0;
    const int32_t rc = wheval(&gcb->whenv, where, src->tmp_buf, src->where.check, 1, &match);
    whevstatefree(where);
    if (rc == WH_RC_NOMEM) return SQX_RC_NOMEM;
    if (rc != 0) {
      xprlog(rc);
      return SQX_RC_INTERNAL;
    }
    fails = !match;
  }
  if (!fails && esd->where_other) {
    esd->fake_get = 1;
    esd->esrc = kNoRow;
    sqxexec(gcb, 0, SQX_UPLAN);
    fails = NoRow(esd->esrc);
    esd->fake_get = 0;
  }
  if (fails) esd->esrc = SQX_ESD_ROWFAILS;
  return fails ? 1 : 0;
}

int32_t Upoint(SRC* src, ESDCB* esd, int32_t lastrc) {
  char* rid = esd->rid;
  if (!rid) {
    esd->esrc = XO_RC_NOCUR;
    return lastrc;
  }
  if (rid[0] == '#' && rid[1] && strchr("dcnlp", rid[1])) ++rid;
  src->xop.opcode = rid;
  esd->esrc = xopnt(&src->xop);
  if (esd->where_other) {
    const char kind = rid[0];
    esd->rid_flag = kind && strchr("dcn", kind) ? 'n' : kind && strchr("lp", kind) ? 'p' : 0;
    esd->where_found = 1;
  }
  return lastrc;
}

int32_t Change(SQSTEP* u, SRC* src, ESDCB* esd, int32_t action, int32_t lastrc) {
  if (!src->put_ptr || !esd->put_rec) {
    esd->esrc = XO_RC_NOREC;
    return lastrc;
  }
  if (action == SQX_ADD && src->tmp_buf) memset(src->tmp_buf, 0, (size_t)RecLen(src->fid));
  const int32_t check = CheckRow(u, src, esd);
  if (check < 0) return check;
  if (check == 1) return lastrc;
  auto* put = static_cast<XV_PUT*>(src->put_ptr);
  int32_t rc = 0;
  if (action == SQX_UPDATE) {
    rc = xvput(put, esd->put_rec);
    if (rc >= 0) rc = xoupd(&src->xop);
  } else {
    rc = xvmiss(src->fid, nullptr);
    if (rc >= 0) rc = xvput(put, esd->put_rec);
    if (rc >= 0) rc = sqxfpadd(src->fid);
  }
  esd->esrc = rc;
  return lastrc;
}

// The row to write, column by column, into the step's buffer.
void ToBuffer(SQSTEP* u, SRC* src, ESDCB* esd) {
  if (!esd->put_rec || !u->buf) return;
  for (int32_t k = 0; k < src->nvars; ++k) {
    const SRCVAR& v = Vars(src)[k];
    if (v.buf_off < 0) continue;
    const int32_t room = v.type == 1 && v.leng < 8 ? 8 : v.leng;
    if (v.buf_off + room > u->bufleng) continue;
    Move(esd->put_rec + v.put_off, v.leng, u->buf + v.buf_off, room, v.type);
  }
}

}  // namespace

int32_t sqxsrcu(int32_t action, SQSTEP* u, SRC* src, int32_t lastrc) {
  ESDCB* esd = Esd(u->gcb);
  if (!esd || !src || action < SQX_UOPEN || action > SQX_UFROMPAR || action == 22 || action == SQX_UPLAN) {
    xpmlog(3, 484, (int)action);
    return lastrc;
  }
  if (action != SQX_UOPEN && action != SQX_UTERM && !src->fid) {
    esd->esrc = XO_RC_NOFID;
    return lastrc;
  }
  switch (action) {
    case SQX_UOPEN:
      return Uopen(u, src, esd, lastrc);
    case SQX_UPOINT:
      return Upoint(src, esd, lastrc);
    case SQX_UNOTE:
      src->xop.orid = esd->prid;
      esd->esrc = esd->prid ? xonote(&src->xop) : XO_RC_NOREC;
      return lastrc;
    case SQX_URID2N:
      esd->esrc = esd->prid ? xorid2n(src->fid, esd->prid, &esd->pobs) : XO_RC_NOREC;
      return lastrc;
    case SQX_UN2RID:
      esd->esrc = esd->rid ? xon2rid(src->fid, esd->obs, esd->rid) : XO_RC_NOREC;
      return lastrc;
    case SQX_UPDATE:
    case SQX_ADD:
      return Change(u, src, esd, action, lastrc);
    case SQX_DELETE:
      esd->esrc = xodel(src->fid);
      return lastrc;
    case SQX_UTERM:
      src->tmp_buf = nullptr;
      return sqxsrc(SQX_TERM, u->step, lastrc);
    case SQX_UTOBUF:
      ToBuffer(u, src, esd);
      return lastrc;
    case SQX_UFROMPAR:
      if (esd->put_rec && u->parent && u->parent->buf && u->parent->bufleng > 0)
        memcpy(esd->put_rec, u->parent->buf, (size_t)u->parent->bufleng);
      return lastrc;
    default:
      xpmlog(3, 484, (int)action);
      return lastrc;
  }
}

bool sqxsrcug(SQSTEP* u, SRC* src, int32_t lastrc, int32_t* result) {
  ESDCB* esd = Esd(u->gcb);
  if (!esd) return false;
  if (esd->fake_get) {
    if (!NoRow(esd->esrc)) {
      esd->esrc = kNoRow;
      *result = SQX_RC_EOF;
      return true;
    }
    esd->esrc = 0;
    if (u->bufleng > 0) memset(u->buf, 0, (size_t)u->bufleng);
    for (int32_t i = 0; i < u->xsymn && src->tmp_buf; ++i) {
      const SQXSYM& x = u->xsym[i];
      const NAMESTR* nm = x.sym && x.sym->symtype == SQL_SYM_VAR ? x.sym->u.var.nm : nullptr;
      if (!nm || nm->npos < 0 || nm->npos + nm->nlng > RecLen(src->fid)) continue;
      const int32_t room = x.l.type == 1 && nm->nlng < 8 ? 8 : x.l.leng;
      Move(src->tmp_buf + nm->npos, nm->nlng, u->buf + x.buf_off, room, x.l.type);
    }
    *result = lastrc;
    return true;
  }
  const int32_t last = u->gcb->srcrc;
  if (last < 0 || (last & 0xFFFFFF) == 0x1000D) {
    *result = SQX_RC_EOF;
    return true;
  }
  if (esd->where_other && !esd->where_found && src->xop.opcode) xopnt(&src->xop);
  esd->where_found = 0;
  return false;
}

void sqxsrcur(SRC* src, SQL_GCB* gcb) {
  ESDCB* esd = Esd(gcb);
  if (!esd || !src->tmp_buf) return;
  char* rec = nullptr;
  if (xoinfo(src->fid, 18, &rec) == 0 && rec) memcpy(src->tmp_buf, rec, (size_t)RecLen(src->fid));
}
