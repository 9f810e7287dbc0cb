// The CREATE TABLE AS step: the top step of CREATE TABLE ... AS SELECT.
// It creates the table with one column per output column of its input,
// writes every input row through a compiled put and the fast-path add
// (the input run from here row after row when the dispatcher allows),
// records the input's row order as the table's sort order, honours
// OUTOBS, and at term closes the table with its note, or discards it when
// the statement failed anywhere.
#include <cstring>

#include "sqldmst.h"
#include "sqlgcb.h"
#include "sqllist.h"
#include "sqlstr.h"
#include "sqxchg.h"
#include "sqxcmp.h"
#include "sqxsrc.h"
#include "sqxstr.h"
#include "xv.h"
#include "yp.h"

namespace {

constexpr int32_t kMaxSortKeys = 127;
constexpr int32_t kSortInfo = 57;             // information item: the sort order
constexpr int32_t kColumnWarning = 0x040001;  // low 24 bits: a column defined with a warning
constexpr int32_t kFailedBits = 0x2 | 0x4 | 0x8 | 0x10 | 0x20;

struct CRT {
  XOPNSTR opn;
  XO_PARMS xop;
  const char* opt;
  XO_FID* fid;
  XV_PUT* xvp;
  char* pw;
  int32_t nvar;
  int32_t first;
  bool allput;  // the put fills every column of the table (defined without warning)
  SQXLIMIT outobs;
  SQLOP* desc;  // the description of the table (a table leaf)
};

SQSTEP* Step(const SQLOP* op) { return op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr; }

// The failing path: the half-made table is discarded.
int32_t Fail(CRT* c, int32_t status) {
  if (status < 0) xprlog(status);
  if (c->fid) xoclose(c->fid, 1);
  c->fid = nullptr;
  c->xop.fileid = nullptr;
  return SQX_RC_ERROR;
}

// A positive status of the layer is a warning of the statement.
void Warn(SQL_GCB* gcb, int32_t status) {
  xprlog(status);
  gcb->preprc |= SQL_PRE_WARN;
}

// Post-open: the table created with its columns.
int32_t Create(SQSTEP* u, CRT* c, SQSTEP* t) {
  SQL_GCB* gcb = u->gcb;
  if (t->bufleng > 0 && !t->buf) t->buf = static_cast<char*>(sqlmem(gcb, t->bufleng, 0));
  u->source[1] = t->buf;
  c->opn.opnmode = XO_OUTPUT;
  c->opn.maxrc = 1;
  c->first = 1;
  // my_open parses the option text, hands over the passwords, opens
  // (creates) and logs a warning; its failures are logged.
  if (my_open(gcb, c->desc, c->opt, &c->fid, &c->opn, 0, 0) != 0) return Fail(c, 0);
  c->xop.fileid = c->fid;
  c->nvar = t->xsymn;
  int32_t rc = xvputi(c->fid, c->nvar, 0, &c->xvp);
  if (rc < 0) return Fail(c, rc);
  c->allput = true;
  for (int32_t i = 0; i < c->nvar; ++i) {
    const SQXSYM& x = t->xsym[i];
    NAMESTR nm;
    sqxnmst(gcb, &x, &nm);
    rc = xvputd(c->xvp, &nm, x.buf_off, nullptr, nm.nlng, nullptr, nullptr);
    if (rc < 0 && (rc & 0xFFFFFF) == kColumnWarning) {
      c->allput = false;
      Warn(gcb, rc);
    } else if (rc < 0) {
      return Fail(c, rc);
    }
  }
  rc = xvpute(c->xvp);
  if (rc < 0) return Fail(c, rc);
  xvnamfr(c->fid);
  return 0;
}

// The key's column number in the new table, signed by its direction; 0
// when the table has no such column.
int32_t KeyColumn(XO_FID* fid, const OOI_KEY* k) {
  if (!k || !k->sym) return 0;
  int32_t len = k->sym->namelen;
  while (len > 0 && k->sym->name[len - 1] == ' ') --len;
  int32_t num = 0;
  if (xvfind(fid, k->sym->name, len, &num, 0) != 0 || num < 1) return 0;
  return k->direction == 2 ? -num : num;
}

// Writes one input row: 0, or -3 (the table discarded).
int32_t Write(SQSTEP* u, CRT* c, SQSTEP* t) {
  SQL_GCB* gcb = u->gcb;
  // The record is set to missing values before the first row.  After it,
  // when the put fills every column of the table, each row overwrites all
  // of them (whatever buffer the add left behind): clearing them again
  // would change nothing.
  bool clear = !c->allput || c->fid->num_var != c->nvar;
  if (c->first) {
    c->first = 0;
    clear = true;
    if (int32_t rc = crta_sort(gcb, c, t); rc != 0) xprlog(rc);
  }
  int32_t rc = clear ? xvmiss(c->fid, nullptr) : 0;
  if (rc >= 0) rc = xvput(c->xvp, u->source[1]);
  if (rc < 0) return Fail(c, rc);
  rc = sqxfpadd(c->fid);
  if (rc < 0) return Fail(c, rc);
  ++gcb->nobs;
  return 0;
}

// The OUTOBS check before a row is written: true (message 339) when no
// further row may go in.
bool Limit(SQL_GCB* gcb, CRT* c) {
  if (!sqxchglim(gcb, &c->outobs)) return false;
  xpmlog(3, 339, (long)c->outobs.count);
  return true;
}

// The input's answer to a getrec: the row written, then the next one
// asked for.  While the dispatcher would run the input's frame at once, the
// input is run here, row after row, without the two frames a row; an input
// that pushes frames of its own gets this step's frame under them.
int32_t Rows(SQLOP* op, SQSTEP* u, CRT* c, SQSTEP* t, SQLOP* top, int32_t lastrc) {
  SQL_GCB* gcb = u->gcb;
  for (;;) {
    if (lastrc < 0) return lastrc;
    if (lastrc == SQX_RC_EOF || !c->fid || Limit(gcb, c)) {
      sqxpush(gcb, top, SQX_CLOSE);
      return lastrc == SQX_RC_EOF ? SQX_RC_DONE : lastrc;
    }
    if (Write(u, c, t) != 0) return SQX_RC_ERROR;
    if (!sqxrunnable(gcb)) break;
    bool queued = false;
    lastrc = sqxrunkid(gcb, op, -SQX_GETREC, top, SQX_GETREC, lastrc, &queued);
    if (queued) return lastrc;
  }
  sqxpush(gcb, op, -SQX_GETREC);
  sqxpush(gcb, top, SQX_GETREC);
  return lastrc;
}

int32_t End(SQL_GCB* gcb, CRT* c, int32_t lastrc) {
  if (!c) return lastrc;
  // An interrupted statement did not copy every row: no table is kept.
  if ((gcb->preprc & kFailedBits) || gcb->intstop) {
    if (c->fid) xoclose(c->fid, 1);
    c->fid = nullptr;
    return SQX_RC_ERROR;
  }
  if (c->fid) {
    const int32_t rc = sqxclom(c->fid, 0, gcb->nobs);
    c->fid = nullptr;
    if (rc != 0) xprlog(rc);
  }
  return lastrc;
}

}  // namespace

int32_t crta_sort(SQL_GCB* gcb, void* crt, SQSTEP* t) {
  auto* c = static_cast<CRT*>(crt);
  if (!(t->oo_info.flags & 0x2)) return 0;
  int32_t cols[kMaxSortKeys];
  int32_t n = 0;
  int32_t taken = 0;
  for (sqllist l = static_cast<sqllist>(t->oo_info.o_desc); l && taken < t->oo_info.num_odesc && taken < kMaxSortKeys;
       l = l->next, ++taken) {
    const int32_t col = KeyColumn(c->fid, static_cast<const OOI_KEY*>(l->datapointer));
    if (col == 0) break;
    bool seen = false;
    for (int32_t j = 0; j < n && !seen; ++j) seen = cols[j] == col || cols[j] == -col;
    if (!seen) cols[n++] = col;
  }
  if (n == 0) return 0;
  XO_SORT_ORDER so;
  memset(&so, 0, sizeof so);
  memcpy(so.collate, t->oo_info.sortseq, sizeof so.collate);
  const SQLOP* tab = t->step && t->step->code == SQL_SRC ? sqwget(t->step, 1) : nullptr;
  const SQLDS* ds = tab && tab->code == SQL_TABL ? tab->u.tleaf.ds : nullptr;
  so.flags = (t->oo_info.flags & 0x10) || (ds && (ds->flags & 0x2)) ? 2 : 1;
  if (t->oo_info.flags & 0x1) so.flags |= 0x80;
  so.count = n;
  so.list = cols;
  (void)gcb;
  return xoinfo(c->fid, kSortInfo, &so);
}

int32_t sqxcrta(int32_t action, SQLOP* op, int32_t lastrc) {
  SQSTEP* u = Step(op);
  SQL_GCB* gcb = u->gcb;
  SQLOP* top = sqwget(op, 0);
  SQSTEP* t = Step(top);
  auto* c = action == SQX_INIT ? nullptr : static_cast<CRT*>(u->stephook);
  if (action != SQX_INIT && action != SQX_TERM && (!c || !t)) {
    xpmlog(3, 340, (int)action);
    return SQX_RC_INTERNAL;
  }
  switch (action) {
    case SQX_INIT: {
      auto* desc = static_cast<SQLOP*>(u->stephook);
      if (!desc || desc->code != SQL_TABL || !t) {
        xpmlog(3, 340, (int)action);
        return SQX_RC_INTERNAL;
      }
      c = static_cast<CRT*>(sqlmem(gcb, sizeof(CRT), 0));
      c->desc = desc;
      c->pw = desc->u.tleaf.pw;
      c->opt = sqldmopt(gcb, desc);
      memset(c->opn.name.type, ' ', sizeof c->opn.name.type);
      c->opn.opnmode = XO_OUTPUT;
      c->opn.maxrc = 1;
      u->stephook = c;
      sqxpush(gcb, op, SQX_OPEN);
      sqxpush(gcb, top, SQX_INIT);
      return lastrc;
    }
    case SQX_OPEN:
      sqxpush(gcb, op, -SQX_OPEN);
      sqxpush(gcb, top, SQX_OPEN);
      return lastrc;
    case -SQX_OPEN:
      if (lastrc < 0) return lastrc;
      if (Create(u, c, t) != 0) return SQX_RC_ERROR;
      sqxpush(gcb, op, -SQX_GETREC);
      sqxpush(gcb, top, SQX_GETREC);
      return lastrc;
    case SQX_GETREC:
      sqxpush(gcb, op, -SQX_GETREC);
      sqxpush(gcb, top, SQX_GETREC);
      return lastrc;
    case -SQX_GETREC:
      return Rows(op, u, c, t, top, lastrc);
    case SQX_CLOSE:
      sqxpush(gcb, top, SQX_CLOSE);
      return lastrc;
    case SQX_TERM:
      return End(gcb, c, lastrc);
    default:
      xpmlog(3, 340, (int)action);
      return SQX_RC_INTERNAL;
  }
}
