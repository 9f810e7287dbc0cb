// The pass-through rows step (EXTR): the rows of a query another database
// system answers, fetched through the connection's driver straight into
// the step's row buffer.  The columns the plan uses are bound to their
// places in the buffer; the others go to a scratch area.  A column
// selected twice is copied to its further places after every fetch.
//
// The driver writes a column's `len` bytes at its bound place: a place
// shorter than that is refused at open.  Only the driver's truncation
// status marks a row with cut values; any other failing fetch ends the
// statement.
#include <cstring>

#include "hs.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqpdrv.h"
#include "sqpstr.h"
#include "sqxstr.h"
#include "yp.h"

namespace {

constexpr int32_t kEndOfRows = 0x010001;  // low 24 bits of the driver's "no more rows"
constexpr int64_t kUnbound = -99;
constexpr uint64_t kTraceSqp = 0x2000;  // debug bit _SQP

struct SQXEXTR_DUP {
  SQXEXTR_DUP* next;
  int64_t from;
  int64_t to;
  int32_t len;
};

struct SQXEXTR {
  SQPTABLE* tab;
  SQXEXTR_DUP* dup;
  SQXLIMIT inobs;
  int64_t obs;
  int64_t zulobs;
  char* lastbuf;
  char* trash;
  char resume;
  char trunc;
};

SQSTEP* Step(const SQLOP* op) { return op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr; }

bool Traced(const SQL_GCB* gcb) { return (gcb->opt.dbg & kTraceSqp) || (hsdebugbuild && sqldbg(gcb, "sqp$")); }

int Len(int32_t n, int32_t max) { return n < 0 ? 0 : n > max ? max : n; }

// The pass-through table of the node: child 1's leaf.
SQPTABLE* TableOf(const SQLOP* op) {
  const SQLOP* leaf = sqwget(op, 1);
  if (!leaf || leaf->code != SQL_EXTL) return nullptr;
  auto* tab = static_cast<SQPTABLE*>(leaf->u.ext.table);
  if (!tab || tab->nvar < 0 || !tab->mod || !tab->mod->fnc.fetch) return nullptr;
  return tab;
}

// Binds every column the plan uses to its place in the buffer: 0, or -3
// when a place cannot hold what the driver writes there.
int32_t Bind(SQSTEP* u, SQXEXTR* x) {
  SQL_GCB* gcb = u->gcb;
  SQPTABLE* tab = x->tab;
  for (int32_t i = 0; i < tab->nvar; ++i) tab->name[i].offset = kUnbound;
  for (int32_t i = 0; i < u->xsymn; ++i) {
    const SQXSYM& c = u->xsym[i];
    if (!c.sym || c.sym->symtype != SQL_SYM_EXT || !c.sym->u.ext.nm) continue;
    SQPNAME* nm = c.sym->u.ext.nm;
    if (nm < tab->name || nm >= tab->name + tab->nvar) continue;
    const int64_t room = c.l.leng < u->bufleng - c.buf_off ? c.l.leng : u->bufleng - c.buf_off;
    if (nm->len < 0 || c.buf_off < 0 || room < nm->len) {
      xpmlog(3, 743, Len(nm->sname.len, U_SNAMELEN), nm->sname.name, (int)nm->len, (long)(room < 0 ? 0 : room));
      return SQX_RC_ERROR;
    }
    if (nm->offset == kUnbound) {
      nm->offset = c.buf_off;
    } else {
      auto* d = static_cast<SQXEXTR_DUP*>(sqlmem(gcb, sizeof(SQXEXTR_DUP), 0));
      *d = {x->dup, nm->offset, c.buf_off, nm->len};
      x->dup = d;
    }
  }
  int32_t longest = 0;
  for (int32_t i = 0; i < tab->nvar; ++i)
    if (tab->name[i].offset == kUnbound && tab->name[i].len > longest) longest = tab->name[i].len;
  if (longest > 0) x->trash = static_cast<char*>(sqlmem(gcb, longest, 0));
  x->zulobs = -1;
  return 0;
}

void Trace(const SQXEXTR* x, int32_t changed) {
  xpslog("NOTE: sqpextr %p fetches these values. changed is %d.", (const void*)x, (int)changed);
  const SQPTABLE* tab = x->tab;
  for (int32_t i = 0; i < tab->nvar; ++i) {
    const SQPNAME& n = tab->name[i];
    const int nl = Len(n.sname.len, U_SNAMELEN);
    const auto* p = static_cast<const char*>(n.data);
    if (!p) continue;
    if (n.type == 2) {
      int32_t l = n.len;
      while (l > 0 && p[l - 1] == ' ') --l;
      xpslog("----- p=%p n=%*s >>> %*s", (const void*)p, nl, n.sname.name, (int)l, p);
    } else {
      double d = 0;
      memcpy(&d, p, (size_t)(n.len < 8 ? (n.len < 0 ? 0 : n.len) : 8));
      xpslog("----- p=%p n=%*s >>> %g", (const void*)p, nl, n.sname.name, d);
    }
  }
}

int32_t End(SQSTEP* u, SQXEXTR* x) {
  u->eof = 1;
  if (Traced(u->gcb)) xpslog("NOTE: sqpextr %p gets EOF.", (const void*)x);
  return SQX_RC_EOF;
}

int32_t GetRec(SQSTEP* u, SQXEXTR* x, int32_t lastrc) {
  SQL_GCB* gcb = u->gcb;
  if (u->eof || (x->zulobs >= 0 && x->obs >= x->zulobs)) return End(u, x);
  const int64_t inobs = gcb->opt.restriction.inobs;
  if (inobs >= 0) {
    const int64_t taken = x->inobs.count++;
    if (taken >= x->inobs.max && sqxpaus(gcb, static_cast<const char*>(gcb->str.inobs), inobs, &x->inobs)) {
      const SQPCONNECT* con = x->tab->con;
      xpmlog(3, 665, con ? Len(con->alias.len, U_SNAMELEN) : 0, con ? con->alias.name : "", (long)x->inobs.count);
      u->eof = 1;
      return SQX_RC_EOF;
    }
  }
  SQPTABLE* tab = x->tab;
  int32_t changed = 0;
  if (x->lastbuf != u->buf) {
    x->lastbuf = u->buf;
    if (u->buf && u->bufleng > 0) memset(u->buf, 0, (size_t)u->bufleng);
    for (int32_t i = 0; i < tab->nvar; ++i) {
      SQPNAME& n = tab->name[i];
      n.data = n.offset >= 0 && u->buf ? u->buf + n.offset : x->trash;
    }
    changed = 1;
  }
  if (SQPCONNECT* con = tab->con) {
    con->sqlxrc = {0, nullptr};
    con->sqlxmsg = {0, nullptr};
  }
  int32_t rc = tab->mod->fnc.fetch(tab->stmt, changed);
  if ((rc & 0xFFFFFF) == kEndOfRows && rc >= 0) return End(u, x);
  if (Traced(gcb)) Trace(x, changed);
  if (rc == SQP_RC_TRUNC) {
    for (int32_t i = 0; i < tab->nvar; ++i) {
      SQPNAME& n = tab->name[i];
      if (!n.trunc) continue;
      n.trunc = 0;
      if (n.data == x->trash) continue;
      ++n.trunc_count;
      x->trunc = '1';
    }
    rc = 0;
  }
  if (rc < 0) {
    xprlog(rc);
    u->eof = 1;
    return SQX_RC_ERROR;
  }
  ++x->obs;
  for (const SQXEXTR_DUP* d = x->dup; d && u->buf; d = d->next) memmove(u->buf + d->to, u->buf + d->from, (size_t)d->len);
  return lastrc;
}

void Close(const SQXEXTR* x) {
  if (x->trunc != '1') return;
  const SQPTABLE* tab = x->tab;
  for (int32_t i = 0; i < tab->nvar; ++i) {
    const SQPNAME& n = tab->name[i];
    if (n.trunc_count == 0) continue;
    xpmlog(3, 666, Len(n.sname.len, U_SNAMELEN), n.sname.name, Len(n.dname.len, U_SNAMELEN), n.dname.name,
           (long)n.trunc_count);
  }
}

}  // namespace

int32_t sqxextr(int32_t action, SQLOP* op, int32_t lastrc) {
  SQSTEP* u = Step(op);
  if (!u) return SQX_RC_INTERNAL;
  SQL_GCB* gcb = u->gcb;
  auto* x = static_cast<SQXEXTR*>(u->stephook);
  switch (action) {
    case SQX_INIT:
      if (gcb->opt.dbg & SQL_DBG_UTIL) sqxdst(u);
      if (sqlnarg(op) > 2) {
        xpslog("sqxextr can do no where stuff");
        return SQX_RC_INTERNAL;
      }
      return lastrc;
    case SQX_OPEN: {
      x = static_cast<SQXEXTR*>(sqlmem(gcb, sizeof(SQXEXTR), 0));
      x->tab = TableOf(op);
      if (!x->tab) {
        xpslog("%1zsqxextr: the pass-through table is missing.");
        return SQX_RC_INTERNAL;
      }
      u->stephook = x;
      if (Traced(gcb)) xpslog("NOTE: sqpextr %p is stmt %p", (const void*)x, x->tab->stmt);
      if (Bind(u, x) != 0) return SQX_RC_ERROR;
      return lastrc;
    }
    case SQX_GETREC:
      if (!x) return SQX_RC_INTERNAL;
      return GetRec(u, x, lastrc);
    case SQX_CLOSE:
      if (x) Close(x);
      return lastrc;
    case SQX_TERM:
      return lastrc;
    case SQX_REOPN:
      if (!x || x->obs == 0) return lastrc;
      xpslog("sqxextr cant reopen after fetch");
      return SQX_RC_INTERNAL;
    default:
      xpslog("%1zsqxextr: unrecognized action %d.", (int)action);
      return SQX_RC_INTERNAL;
  }
}
