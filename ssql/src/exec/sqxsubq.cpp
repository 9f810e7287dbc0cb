// The subquery steps.  SUBC (`sqxsubq`) produces the value of a subquery
// for the current outer row: a scalar row, the rows behind an ANY or ALL
// comparison one at a time, whether a row exists, or whether the IN value
// is among the rows.  SUBA (`sqxsuba`) runs an ANY or ALL comparison over
// the rows of its SUBC.
//
// A correlated subquery copies the outer values it uses into its
// correlation buffer (source slot 7).  When they are byte for byte those
// of the previous outer row, the previous answer stands; scalar and EXISTS
// answers are also kept per set of correlation values in a cache.  An IN
// subquery reads its rows lazily, stops at the first match and keeps every
// row read in a dictionary, which answers later outer rows.
//
// The subquery runs on its own value stack, installed as the statement's
// while its steps run; the evaluator that stopped for the subquery puts
// its own back when it resumes.
#include <cstdio>
#include <cstring>

#include "hs.h"
#include "hsnum.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxcg.h"
#include "sqxcmp.h"
#include "sqxstr.h"
#include "sqxval.h"
#include "yp.h"
#include "zstr.h"
#include "ztrans.h"

namespace {

constexpr int64_t kDbgSubq = 0x80;  // debug option _SUBQ
constexpr int32_t kStack = 10;      // entries of a new value stack

SQSTEP* Step(const SQLOP* op) { return op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr; }

double Dot() {
  double d;
  const uint64_t b = Z_MISS_BITS_DOT;
  memcpy(&d, &b, 8);
  return d;
}

bool Traced(const SQL_GCB* gcb) { return (gcb->opt.dbg & kDbgSubq) != 0; }

// The subquery's value stack becomes the statement's (made on first use).
void Install(SQL_GCB* gcb, SQX_SUBQSTEP* sq) {
  if (!sq->valstack) {
    sq->valstack = static_cast<VALSTACK*>(sqlmem(gcb, kStack * (int64_t)sizeof(VALSTACK), 0));
    sq->val_len = kStack;
  }
  gcb->valstack = sq->valstack;
  gcb->val_len = sq->val_len;
}

// The stack as the subquery's steps left it (the interpreter may have
// grown it, giving the old one back).
void Keep(SQL_GCB* gcb, SQX_SUBQSTEP* sq) {
  if (gcb->valstack && gcb->valstack != sq->valstack && gcb->val_len > sq->val_len) {
    sq->valstack = static_cast<VALSTACK*>(gcb->valstack);
    sq->val_len = gcb->val_len;
  }
}

// Reads the next row of the subquery, then comes back to post-getrec.
void NextRow(SQL_GCB* gcb, SQLOP* op) {
  sqxpush(gcb, op, -SQX_GETREC);
  sqxpush(gcb, sqwget(op, 0), SQX_GETREC);
}

void dump_corr(const SQXSYM* xsym, int32_t xsymn, const char* base) {
  const char* text = nullptr;
  int len = 0;
  char title[128];
  if (xkread(3, 495, &text, &len) == 0 && text && len > 0)
    snprintf(title, sizeof title, "%.*s", len, text);
  else
    snprintf(title, sizeof title, "???");
  sqxdbuf(title, xsym, xsymn, base);
}

// 1 when the probe equals the row's value.
int32_t compare_it(const char* inval, const char* buf, int32_t len, int32_t type) {
  if (type == 1) return buf && sqxcmp2(inval, buf, len, len, 1) == 0 ? 1 : 0;
  if (type != 2) return 0;
  if (buf) return memcmp(inval, buf, (size_t)len) == 0 ? 1 : 0;
  for (int32_t i = 0; i < len; ++i)
    if (inval[i] != ' ') return 0;
  return 1;
}

// Where outer value i (from 1) of the SUBC lies now: a column of the
// parent step's current row, or a correlation value of the enclosing
// subquery.  Null when it cannot be found.
const char* OuterValue(const SQLOP* op, const SQSTEP* u, int32_t i) {
  const SQLOP* leaf = sqwget(op, i);
  if (!leaf) return nullptr;
  if (leaf->code == SQL_SYM) {
    const SQLOC& d = leaf->u.symleaf.d;
    const SQSTEP* p = u->parent;
    if (!p || d.source < 0 || d.source >= SQX_NSOURCE || !p->source[d.source]) return nullptr;
    return p->source[d.source] + d.offset;
  }
  if (leaf->code == SQL_SUBP) {
    const SQSTEP* e = u->subq;
    const int32_t k = leaf->u.subparm;
    if (!e || k < 1 || k > e->xsubn || !e->source[7]) return nullptr;
    return e->source[7] + e->xsub[k - 1].buf_off;
  }
  return nullptr;
}

// Copies the outer values into the correlation buffer: 1 when one of them
// changed, 0 when none did, -1 when one cannot be found.
int32_t Correlate(const SQLOP* op, SQSTEP* u) {
  int32_t changed = 0;
  for (int32_t i = 1; i <= u->xsubn; ++i) {
    const SQXSYM& x = u->xsub[i - 1];
    const char* from = OuterValue(op, u, i);
    if (!from || !u->source[7] || x.l.leng <= 0) {
      xpslog("%1zThe outer value %d of a correlated subquery cannot be found.", (int)i);
      return -1;
    }
    char* to = u->source[7] + x.buf_off;
    if (memcmp(to, from, (size_t)x.l.leng) != 0) {
      memcpy(to, from, (size_t)x.l.leng);
      changed = 1;
    }
  }
  return changed;
}

// The IN probe from the top of the parent's saved value stack: 1 made, 0
// the value cannot equal any row (longer than the rows' value and not
// blank beyond it), -1 no value.
int32_t MakeProbe(SQL_GCB* gcb, SQSTEP* u, SQX_SUBQSTEP* sq) {
  const SQSTEP* p = u->parent;
  if (!p || !p->svstk || p->svstkl < 1 || sq->res_len <= 0) {
    xpslog("%1zThe value of an IN subquery's test cannot be found.");
    return -1;
  }
  const VALSTACK* v = p->svstk + (p->svstkl - 1);
  if (!sq->in.inval) sq->in.inval = static_cast<char*>(sqlmem(gcb, sq->res_len, 0));
  sq->in.keytype = v->type;
  if (Traced(gcb)) sqxdval("xsubq: IN value is", v);
  if (v->type == 1) {
    if (sq->res_len == 8)
      memcpy(sq->in.inval, &v->u.nbr, 8);
    else
      hscftrc(v->u.nbr, sq->in.inval, sq->res_len);
    return 1;
  }
  const int32_t len = v->u.c.curlen > 0 ? v->u.c.curlen : 0;
  if (len < sq->res_len) {
    if (len) memcpy(sq->in.inval, v->u.c.data, (size_t)len);
    memset(sq->in.inval + len, ' ', (size_t)(sq->res_len - len));
    return 1;
  }
  if (zstrip(v->u.c.data, len) > sq->res_len) return 0;
  memcpy(sq->in.inval, v->u.c.data, (size_t)sq->res_len);
  return 1;
}

// The correlation cache is tried on this many look-ups; when fewer than
// one in kCacheHitShare of them found an answer, the outer rows hardly ever
// repeat their values and the cache goes: keeping it would cost a look-up
// and an insertion for every outer row and save nothing.
constexpr int64_t kCacheTrial = 1024;
constexpr int64_t kCacheHitShare = 16;

// The cached answer of the correlation values `key`: true when found.  A
// cache that has not paid off over its trial is ended here.
bool Cached(SQX_SUBQSTEP* sq, const char* key, char** data) {
  const bool found = sqxdfnd(sq->corr.dict, key, data) == 0;
  ++sq->corr.probes;
  if (found) ++sq->corr.hits;
  if (!found && sq->corr.probes >= kCacheTrial && sq->corr.hits * kCacheHitShare < sq->corr.probes) {
    sqxdtrm(sq->corr.dict);
    sq->corr.dict = nullptr;
  }
  return found;
}

int32_t SubX(SQLOP* op, SQSTEP* u, SQX_SUBQSTEP* sq, int32_t lastrc) {
  SQL_GCB* gcb = u->gcb;
  SQLOP* top = sqwget(op, 0);
  SQSTEP* ts = Step(top);
  // The IN probe first: a value no row can equal is answered without
  // touching the correlation buffer, which must keep describing the rows
  // the IN dictionary holds.
  if (sq->type == SQX_SUBQ_IN) {
    const int32_t made = MakeProbe(gcb, u, sq);
    if (made < 0) return SQX_RC_INTERNAL;
    if (made == 0) {
      sq->result = Dot();
      return SQX_RC_DONE;
    }
  }
  int32_t changed = 0;
  if (u->xsubn > 0 && !sq->carryon) {
    changed = Correlate(op, u);
    if (changed < 0) return SQX_RC_INTERNAL;
    if (Traced(gcb)) {
      xpmlog(3, 497, changed ? "" : "un-");
      dump_corr(u->xsub, u->xsubn, u->source[7]);
    }
  }
  if (changed || sq->state < 0) {
    char* cached = nullptr;
    if (sq->corr.dict && Cached(sq, u->source[7], &cached)) {
      if (sq->res_len == 0)
        sq->result = 1.0;
      else if (ts && ts->buf && cached)
        memcpy(ts->buf, cached, (size_t)sq->res_len);
      u->nobs = 1;
      return SQX_RC_DONE;
    }
    if (sq->state < 0) {
      Install(gcb, sq);
      NextRow(gcb, op);
      sqxpush(gcb, top, SQX_OPEN);
      sqxpush(gcb, top, SQX_INIT);
      sq->state = -sq->state;
      sq->count = 0;
      u->eof = 0;
      if (sq->corr.keylen > 0) {
        sq->corr.dict = sqxdcre(gcb, sq->corr.keylen, sq->res_len, u->stepid);
        if (!sq->corr.dict) return SQX_RC_ERROR;
      }
      return lastrc;
    }
    Install(gcb, sq);
    if (sq->type == SQX_SUBQ_IN && sq->in.dict && !sqxdclr(sq->in.dict)) {
      xpmlog(3, 498);
      return SQX_RC_ERROR;
    }
    NextRow(gcb, op);
    sq->count = 0;
    u->eof = 0;
    sqxpush(gcb, top, SQX_REOPN);
    return lastrc;
  }
  switch (sq->type) {
    case SQX_SUBQ_IN: {
      char* data = nullptr;
      const int32_t f = sq->in.dict ? sqxdfnd(sq->in.dict, sq->in.inval, &data) : -1;
      if (f == 0) {
        sq->result = 1.0;
        return SQX_RC_DONE;
      }
      if (f < -1) return SQX_RC_ERROR;
      if (u->eof) {
        sq->result = Dot();
        return SQX_RC_DONE;
      }
      Install(gcb, sq);
      NextRow(gcb, op);
      return lastrc;
    }
    case SQX_SUBQ_ANY:
    case SQX_SUBQ_ALL:
      Install(gcb, sq);
      NextRow(gcb, op);
      return lastrc;
    default:
      return SQX_RC_DONE;  // the previous value stands
  }
}

// The value's columns missing (numbers) and blank (characters).
int32_t Empty(SQSTEP* u) {
  if (u->xsymn > 0 && u->source[0] && sqxmbuf(u->source[0], u->xsym, u->xsymn) != 0) return SQX_RC_ERROR;
  return SQX_RC_DONE;
}

int32_t PostGet(SQLOP* op, SQSTEP* u, SQX_SUBQSTEP* sq, int32_t lastrc) {
  SQL_GCB* gcb = u->gcb;
  Keep(gcb, sq);
  if (lastrc < 0) return lastrc;
  SQSTEP* ts = Step(sqwget(op, 0));
  const char* row = ts ? ts->buf : nullptr;
  const bool ended = lastrc == SQX_RC_EOF;
  if (ended && (sq->count == 0 || sq->type == SQX_SUBQ_IN)) {
    u->eof = 1;
    u->nobs = sq->count;
    return Empty(u);
  }
  if (ended && sq->count == 1 && sq->type == SQX_SUBQ_SCALAR) {
    u->nobs = 1;
    return SQX_RC_DONE;
  }
  if (!ended) ++sq->count;
  if ((sq->type == SQX_SUBQ_SCALAR || sq->type == SQX_SUBQ_EXISTS) && sq->corr.dict && !ended && sq->count == 1) {
    if (sqxdput(sq->corr.dict, u->source[7], row) < 0) return SQX_RC_ERROR;
  }
  switch (sq->type) {
    case SQX_SUBQ_SCALAR:
      if (sq->count != 1) {
        xpmlog(3, 494);
        if (sq->state == -SQX_SUBQ_CORRELATED) dump_corr(u->xsub, u->xsubn, u->source[7]);
        return SQX_RC_STOP;
      }
      NextRow(gcb, op);  // make sure no second row exists
      return SQX_RC_DONE;
    case SQX_SUBQ_ANY:
    case SQX_SUBQ_ALL:
      u->nobs = sq->count;
      if (!ended) return SQX_RC_DONE;
      u->eof = 1;
      return Empty(u) == SQX_RC_DONE ? SQX_RC_EOF : SQX_RC_ERROR;
    case SQX_SUBQ_EXISTS:
      sq->result = 1.0;
      u->nobs = sq->count;
      return SQX_RC_DONE;
    case SQX_SUBQ_IN:
      if (Traced(gcb) && ts) sqxdbuf("xsubq: next record retrieved was: ", ts->xsym, ts->xsymn, row);
      if (!sq->in.dict || !row || sqxdput(sq->in.dict, row, nullptr) < 0) {
        xpmlog(3, 496);
        return SQX_RC_ERROR;
      }
      u->nobs = sq->count;
      if (compare_it(sq->in.inval, row, sq->res_len, sq->in.keytype)) {
        sq->result = 1.0;
        return SQX_RC_DONE;
      }
      NextRow(gcb, op);
      return SQX_RC_DONE;
    default:
      xpmlog(3, 492, (int)sq->type);
      return SQX_RC_INTERNAL;
  }
}

}  // namespace

int32_t sqxsubq(int32_t action, SQLOP* op, int32_t lastrc) {
  SQSTEP* u = Step(op);
  SQL_GCB* gcb = u->gcb;
  auto* sq = static_cast<SQX_SUBQSTEP*>(u->stephook);
  SQLOP* top = sqwget(op, 0);
  if (!sq || !top) {
    if (action == SQX_TERM || action == -SQX_TERM) return lastrc;
    xpslog("%1zA subquery step has no plan.");
    return SQX_RC_INTERNAL;
  }
  switch (action) {
    case SQX_GETREC:
      NextRow(gcb, op);
      break;
    case SQX_CLOSE:
      sqxpush(gcb, top, SQX_CLOSE);
      break;
    case SQX_TERM:
      sqxdtrm(sq->in.dict);
      sqxdtrm(sq->corr.dict);
      sq->in.dict = nullptr;
      sq->corr.dict = nullptr;
      break;
    case SQX_SUB_X:
      return SubX(op, u, sq, lastrc);
    case SQX_REWIND:
      if (sq->state > 0) sqxpush(gcb, top, SQX_REWIND);
      sq->count = 0;
      u->eof = 0;
      break;
    case -SQX_GETREC:
      return PostGet(op, u, sq, lastrc);
    case -SQX_TERM:
      return SQX_RC_DONE;
    default:
      xpmlog(3, 499, (int)action);
      break;
  }
  return lastrc;
}

// ------------------------------------------------------------ ANY and ALL

namespace {

// The answer of one evaluation of the comparison, with the loop over the
// rows: the next row is asked for while the rows cannot decide yet.
int32_t Decide(SQSTEP* u, SQX_SUBQSTEP* sq, SQLOP* cmp, SQSTEP* subc, int32_t b) {
  auto* csq = static_cast<SQX_SUBQSTEP*>(subc->stephook);
  for (;;) {
    Keep(u->gcb, sq);
    if (b == SQX_RC_SUSPEND) return SQX_RC_DONE;
    if (b < 0) return b;  // the evaluation failed and has said why
    if (subc->eof) b = 1;
    bool again = false;
    if (sq->type == SQX_SUBQ_ANY) {
      if (b == 0) sq->result = 1.0;
      else if (b == 1) sq->result = 0.0;
      else if (b == 2) again = true;
      else {
        xpmlog(3, 490, (int)b);
        return SQX_RC_INTERNAL;
      }
    } else if (sq->type == SQX_SUBQ_ALL) {
      if (b == 0) again = true;
      else if (b == 1) sq->result = 1.0;
      else if (b == 2) sq->result = 0.0;
      else {
        xpmlog(3, 491, (int)b);
        return SQX_RC_INTERNAL;
      }
    } else {
      xpmlog(3, 492, (int)sq->type);
      return SQX_RC_INTERNAL;
    }
    if (!again) break;
    csq->carryon = 1;
    b = sqxexpr(u, cmp);
  }
  u->source[0] = reinterpret_cast<char*>(&sq->result);
  u->nobs = 1;
  return SQX_RC_DONE;
}

}  // namespace

int32_t sqxsuba(int32_t action, SQLOP* op, int32_t lastrc) {
  SQSTEP* u = Step(op);
  SQL_GCB* gcb = u->gcb;
  auto* sq = static_cast<SQX_SUBQSTEP*>(u->stephook);
  SQLOP* cmp = sqwget(op, 2);
  SQLOP* subcop = cmp && !sqlisleaf(cmp->code) ? sqwget(cmp, 1) : nullptr;
  SQSTEP* subc = subcop && subcop->code == SQL_SUBC ? Step(subcop) : nullptr;
  if (!sq || !subc || !subc->stephook) {
    if (action == SQX_TERM) return lastrc;
    xpslog("%1zA quantified comparison step has no plan.");
    return SQX_RC_INTERNAL;
  }
  switch (action) {
    case SQX_GETREC:
      return Decide(u, sq, cmp, subc, sqxexpr(u, cmp));
    case SQX_SUBQR:
      u->eof = subc->eof;
      return Decide(u, sq, cmp, subc, sqxexpc(u));
    case SQX_CLOSE:
      sqxpush(gcb, subcop, SQX_CLOSE);
      break;
    case SQX_TERM:
      break;
    case SQX_SUB_X:
      Install(gcb, sq);
      if (SQSTEP* p = u->parent)
        for (int i = 0; i < SQX_NSOURCE; ++i) u->source[i] = p->source[i];
      cmp->nodeinfo = nullptr;  // evaluated as a whole expression
      static_cast<SQX_SUBQSTEP*>(subc->stephook)->carryon = 0;
      sqxpush(gcb, op, SQX_GETREC);
      sqxpush(gcb, subcop, SQX_REWIND);
      break;
    default:
      xpmlog(3, 493, (int)action);
      break;
  }
  return lastrc;
}
