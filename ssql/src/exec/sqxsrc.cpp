// The table scan step and the WHERE hand-off to the table engine.
#include "sqxsrc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "hs.h"
#include "hsnum.h"
#include "xik.h"
#include "xq.h"
#include "sqltran.h"
#include "sqxcmp.h"
#include "sqxesd.h"
#include "sqxlmap.h"
#include "wh.h"
#include "xv.h"
#include "yp.h"

namespace {

constexpr int32_t kAccessModes = 0x700;  // SQLDS.type: the access mode bits
constexpr int32_t kRepeatMode = 0x100;   // the mode of repeated scans
constexpr int32_t kKeyedMode = 0x400;
constexpr int32_t kChangeModes = 0x4008;  // opened for changes by a DML step
constexpr int64_t kDsOrdered = 2;         // SQLDS.flags: the plan relies on the declared order
constexpr int64_t kDsUnverified = 4;      // ... which is not verified
constexpr int32_t kNoKeep = 0x200000;     // opt.opt: NOKEEP
constexpr uint64_t kDbgPlan = 0x20;
constexpr int32_t kNodePushedOrder = 0x20;  // nodeflags: order pushed to the engine
constexpr int32_t kLongLiteral = 48;          // LITC text kept outside its node from here
constexpr int64_t kInnerMapFirstRows = 1024;  // an index join's inner map's first room

bool EndOfData(int32_t rc) { return (rc & 0xFFFFFF) == 0x10001; }
bool Declined(int32_t rc) {
  const int32_t low = rc & 0xFFFFFF;
  return low == 0x1000B || low == 0x40002;
}

// A numeric literal that is 0 or missing: a WHERE that no row passes.
bool ConstantlyFalse(const SQLOP* t) {
  if (!t || t->code != SQL_LITN) return false;
  return t->u.nleaf.nbr == 0 || sqxmcode(t->u.nleaf.nbr) != 0 || t->u.nleaf.nbr != t->u.nleaf.nbr;
}

int32_t Kids(const SQLOP* t) { return t && !sqlisleaf(t->code) ? t->u.node.narg : 0; }

SQLOP* Child(const SQLOP* op, int32_t i) { return sqwget(op, i); }

// The second word of a join's shared record: the IN list of a hash join.
SQLOP* InList(const SQSTEP* u) { return u->step_shr ? static_cast<SQLOP**>(u->step_shr)[1] : nullptr; }
// The first word: the index-lookup plan of an index join.
void* LookupPlan(const SQSTEP* u) { return u->step_shr ? static_cast<void**>(u->step_shr)[0] : nullptr; }

// The WHERE is tested in the step: the table is positioned by key, or the
// layer asks its caller to test the rows the engine would not filter.
bool WhereInStep(const SRC* src, const SQLOP* op, const SQSTEP* u) {
  return Child(op, 2) && (src->corr.best_index || LookupPlan(u));
}

// Gives every long character literal of a tree bytes of its own in the
// statement's memory: the values of subquery parameters are pointed at in
// a correlation buffer that changes with every outer row.
void OwnLongLiterals(SQL_GCB* gcb, SQLOP* t) {
  if (!t) return;
  if (t->code == SQL_LITC) {
    if (t->u.cleaf.leng >= kLongLiteral && t->u.cleaf.c && t->u.cleaf.c != t->u.cleaf.string) {
      char* own = static_cast<char*>(sqlmem(gcb, t->u.cleaf.leng, 0));
      memcpy(own, t->u.cleaf.c, (size_t)t->u.cleaf.leng);
      t->u.cleaf.c = own;
    }
    return;
  }
  const int32_t n = Kids(t);
  for (int32_t i = 0; i < n; ++i) OwnLongLiterals(gcb, sqwget(t, i));
}

// The symbol under a chain of assignments: the column a computed item
// stands for, or the symbol itself.
SQLSYM* Underlying(SQLSYM* sym) {
  for (int guard = 0; sym && sym->symtype == SQL_SYM_ASGN && guard < 64; ++guard) {
    SQLOP* e = sym->u.asgn.expr;
    if (!e || e->code != SQL_SYM) break;
    sym = e->u.symleaf.sym;
  }
  return sym;
}

// The column leaves of tree t (an upper bound of the columns it reads).
int32_t ColumnLeaves(const SQLOP* t) {
  if (!t) return 0;
  int32_t k = t->code == SQL_SYM || t->code == SQL_NAME ? 1 : 0;
  const int32_t n = Kids(t);
  for (int32_t i = 0; i < n; ++i) k += ColumnLeaves(sqwget(t, i));
  return k;
}

// Adds to vars[0..*count) the table's columns that tree t reads and the
// list lacks, with their lengths to *sum.
void WhereColumns(const SQLDS* ds, const SQLOP* t, int32_t* vars, int32_t* count, int64_t* sum) {
  if (!t) return;
  int32_t var = 0, leng = 0;
  if (t->code == SQL_SYM) {
    const SQLSYM* sym = Underlying(t->u.symleaf.sym);
    if (sym && sym->symtype == SQL_SYM_VAR && sym->u.var.ds == ds) {
      var = sym->var;
      leng = sym->leng;
    }
  } else if (t->code == SQL_NAME) {
    var = t->u.vleaf.nvar0;
    leng = t->u.vleaf.leng;
  }
  if (var > 0 && std::find(vars, vars + *count, var) == vars + *count) {
    vars[(*count)++] = var;
    *sum += leng;
  }
  const int32_t n = Kids(t);
  for (int32_t i = 0; i < n; ++i) WhereColumns(ds, sqwget(t, i), vars, count, sum);
}

// Points the column leaves of a WHERE the layer tests at the places of
// their columns in the record the table hands over: a KEEP list packs the
// kept columns, so a column's place in the table's row is not its place in
// the record then.
void PlaceNames(const XO_FID* fid, SQLOP* t) {
  if (!t || !fid || !fid->xonlist) return;
  if (t->code == SQL_NAME) {
    const int32_t var = t->u.vleaf.var;
    if (var >= 1 && var <= fid->num_var) t->u.vleaf.offset = fid->xonlist[var - 1].offset;
    return;
  }
  const int32_t n = Kids(t);
  for (int32_t i = 0; i < n; ++i) PlaceNames(fid, sqwget(t, i));
}

// The KEEP list: the step's columns, and those of its WHERE, which the
// rows must still hold when the engine declines it and the rows are
// tested here.
void Keep(SRC* src, SQLOP* op, SQSTEP* u) {
  SQL_GCB* gcb = src->gcb;
  SQLOP* obj = Child(op, 0);
  const int32_t n = Kids(obj);
  if ((op->nodeflags & kNodePushedOrder) || (src->where.doit && WhereInStep(src, op, u)) ||
      (gcb->opt.opt & kNoKeep) || n == 0)
    return;
  SQLOP* wheres[3] = {Child(op, 2), Child(op, 3), InList(u)};
  int32_t room = n;
  for (SQLOP* w : wheres) room += ColumnLeaves(w);
  int64_t sum = 0;
  int64_t lrecl = -1;
  int32_t* vars = static_cast<int32_t*>(sqlmem(gcb, (int64_t)room * 4, 0));
  int32_t count = 0;
  for (int32_t i = 0; i < n; ++i) {
    SQLOP* leaf = sqwget(obj, i);
    SQLSYM* sym = leaf && leaf->code == SQL_SYM ? Underlying(leaf->u.symleaf.sym) : nullptr;
    if (!sym || sym->symtype != SQL_SYM_VAR) return;
    vars[count++] = sym->var;
    sum += sym->leng;
    if (lrecl < 0) lrecl = sym->u.var.ds ? sym->u.var.ds->lrecl : 0;
  }
  for (SQLOP* w : wheres) WhereColumns(src->ds, w, vars, &count, &sum);
  // Above 95% of the record the list is not worth handing over.
  if ((double)sum > 0.95 * (double)lrecl) return;
  XO_FID* fid = static_cast<XO_FID*>(src->ds->fid);
  xokeep(fid, vars, count);
  if (fid && (fid->sup_flags & SQW_SUP_LAYERWH)) PlaceNames(fid, reinterpret_cast<SQLOP*>(fid->wh_active));
  if (gcb->opt.dbg & kDbgPlan)
    xpslog("%3zSQXSRC Keep pushed for src step for table %.*s", (int)src->ds->memlen, src->ds->mem);
}

// The joins' actions are not served here.
int32_t Unknown(int32_t action, int32_t lastrc) {
  xpmlog(3, 484, (int)action);
  return lastrc;
}

int32_t Open(SQLOP* op, SQSTEP* u, SRC* src, int32_t lastrc) {
  SQL_GCB* gcb = u->gcb;
  src->gcb = gcb;
  SQLOP* tab = Child(op, 1);
  src->ds = tab ? tab->u.tleaf.ds : nullptr;
  src->rid_off = -1;
  SQLDS* ds = src->ds;
  if (!ds || !ds->fid) {
    xpslog("%1zThe table of an SQL scan step is not open.");
    return SQX_RC_ERROR;
  }
  // A correlated subquery scans its table again for every outer row.
  if (!(ds->type & (kRepeatMode | kKeyedMode)) && u->subq && Kids(u->subq->step) >= 2 &&
      fixmode(ds, kRepeatMode) != 0)
    return SQX_RC_ERROR;
  if ((ds->flags & kDsOrdered) && (ds->flags & kDsUnverified)) {
    src->sort.prev = static_cast<char*>(sqlmem(gcb, u->bufleng > 0 ? u->bufleng : 1, 0));
    const int32_t nk = ds->nukeys > 0 && ds->ooikey ? ds->nukeys : 0;
    src->sort.buf_off = static_cast<int64_t*>(sqlmem(gcb, (int64_t)(nk + 1) * 8, 0));
    src->sort.col = static_cast<const SQXSYM**>(sqlmem(gcb, (int64_t)(nk + 1) * sizeof(void*), 0));
    src->sort.firstqr = 1;
    src->sort.nkeys = nk;
    for (int32_t k = 0; k < nk; ++k) {
      const OOI_KEY* key = static_cast<const OOI_KEY*>(ds->ooikey[k]);
      const SQXSYM* col = nullptr;
      for (int32_t i = 0; i < u->xsymn && !col; ++i)
        if (u->xsym[i].sym && key->sym && u->xsym[i].sym->var == key->sym->var) col = &u->xsym[i];
      if (!col) {
        const SQLSYM* ks = key->sym;
        xpmlog(3, 635, ks ? (int)ks->namelen : 0, ks ? ks->name : "");
        return SQX_RC_ERROR;
      }
      src->sort.col[k] = col;
      src->sort.buf_off[k] = col->buf_off;
    }
  }
  if (Child(op, 2)) src->where.doit = 1;
  src->fid = src->fop = static_cast<XO_FID*>(ds->fid);
  src->xop.fileid = src->fid;
  if (Child(op, 3)) {
    src->subp = 1;
    src->where.doit = 1;
    if (CheckCorr(gcb, op, src) != 0) return SQX_RC_ERROR;
  }
  u->eof = 0;
  src->eof = 0;
  Keep(src, op, u);
  // Rewinds and restarts position the table: it must be selected for
  // record access (a second selection does nothing).
  if (sqlxver(xvsele(src->fid))) return SQX_RC_ERROR;
  if (sqlxver(xvgeti(src->fid, u->xsymn, &src->xvd))) return SQX_RC_ERROR;
  for (int32_t i = 0; i < u->xsymn; ++i) {
    const SQXSYM& x = u->xsym[i];
    const int32_t kind = x.sym ? x.sym->symtype : 0;
    if (kind == SQL_SYM_VAR) {
      if (sqlxver(xvgetd(src->xvd, x.sym->var, x.buf_off, nullptr, x.l.leng, 0, nullptr, nullptr)))
        return SQX_RC_ERROR;
    } else if (kind == SQL_SYM_RID) {
      src->rid_off = x.buf_off;
    } else if (kind != SQL_SYM_COUN) {
      xpmlog(3, 482, (int)kind);
      return SQX_RC_INTERNAL;
    }
  }
  if (sqlxver(xvgete(src->xvd))) return SQX_RC_ERROR;
  // An uncorrelated table read again for every row of a correlated
  // subquery is read once, into the cache.
  if (Child(op, 2) && !Child(op, 3) && u->subq && !u->step_shr && Kids(u->subq->step) >= 2 &&
      CacheWhereResult(gcb, op, src) != 0)
    return SQX_RC_ERROR;
  return lastrc;
}

// Reads the next row of the table through its current reader.
int32_t ReadNext(SRC* src) {
  XO_FID* f = src->fid;
  if (!f) return XO_RC_EOD;
  XOFPENT* cur = f->fp.cur;
  int32_t rc = cur->getn(cur->fpfid, &f->fp.buf);
  f->fp._rc = rc;
  if (rc != 0) rc = xofprc(f, rc, 1, nullptr);
  return rc;
}

// Tests the raw record against a WHERE: 1 a match, 0 none, or a step result.
// Notes a tree the step tests rows against (once), so that what the
// evaluation keeps in its nodes is released at the step's end.
void Remember(SQL_GCB* gcb, SRC* src, SQLOP* where) {
  for (SRC_EVALED* e = src->evaled; e; e = e->next)
    if (e->tree == where) return;
  auto* e = static_cast<SRC_EVALED*>(sqlmem(gcb, sizeof(SRC_EVALED), 0));
  e->tree = where;
  e->next = src->evaled;
  src->evaled = e;
}

void ForgetEvaluated(SRC* src) {
  for (SRC_EVALED* e = src->evaled; e; e = e->next) whevstatefree(e->tree);
  src->evaled = nullptr;
}

int32_t TestRow(SQL_GCB* gcb, SRC* src, SQLOP* where) {
  char* rec = nullptr;
  if (sqlxver(xoinfo(src->fid, 18, &rec))) return SQX_RC_ERROR;
  Remember(gcb, src, where);
  SQLOP result;
  memset(&result, 0, sizeof result);
  int match = 0;
  const int32_t rc = wheval(&gcb->whenv, where, rec, &result, 1, &match);
  if (rc == WH_RC_NOMEM) return SQX_RC_NOMEM;
  if (rc != 0) {
    xprlog(rc);
    return SQX_RC_INTERNAL;
  }
  return match ? 1 : 0;
}

int32_t MapRow(SQSTEP* u, SQXLKUP* lk, int32_t lastrc);

int32_t GetRec(SQLOP* op, SQSTEP* u, SRC* src, int32_t lastrc) {
  SQL_GCB* gcb = src->gcb;
  if (int32_t r = 0; gcb->vieweng == SQX_VIEWENG_RECORD && sqxsrcug(u, src, lastrc, &r)) return r;
  const int64_t inobs = gcb->opt.restriction.inobs;
  if (inobs >= 0) {
    const int64_t old = src->inobs.count++;
    if (old >= src->inobs.max &&
        sqxpaus(gcb, static_cast<const char*>(gcb->str.inobs), inobs, &src->inobs)) {
      if (!u->eof) {
        const SQLDS* ds = src->ds;
        xpmlog(3, 481, ds->lib, (int)ds->memlen, ds->mem, (int)ds->aliaslen, ds->alias,
               (long)src->inobs.count);
      }
      u->eof = 1;
      return SQX_RC_EOF;
    }
  }
  // A small inner table of an index join answered from memory.
  if (auto* lk = static_cast<SQXLKUP*>(LookupPlan(u)); lk && lk->lmap) return MapRow(u, lk, lastrc);
  if (src->where.doit) {
    if (src->corr.best_index) {
      if (RefreshCorr(gcb, op, src) != 0) return SQX_RC_ERROR;
    } else if (stick_wh(gcb, src, op, u, u->subq) != 0) {
      return SQX_RC_ERROR;
    }
    src->where.doit = 0;
  }
  if (src->eof) {
    u->eof = 1;
    return SQX_RC_EOF;
  }
  if (src->where.cachevalid) {
    const int32_t rc = ReadWhereCache(gcb, op, src);
    if (rc == 0) return lastrc;
    if (EndOfData(rc)) {
      u->eof = 1;
      return SQX_RC_EOF;
    }
    xprlog(rc);
    return SQX_RC_ERROR;
  }
  SQLOP* in_step = WhereInStep(src, op, u) ? Child(op, 2) : nullptr;
  SQLOP* corr_test = src->corr.best_index ? src->corr.test : nullptr;
  for (;;) {
    const int32_t rc = ReadNext(src);
    if (rc != 0) {
      if (EndOfData(rc)) {
        u->eof = 1;
        return SQX_RC_EOF;
      }
      if ((rc & 0xFFFFFF) == 0x1000D) {
        gcb->srcrc = rc;
        return lastrc;
      }
      if (rc < 0) {
        // The outside engine of record-level access reads the failure
        // from the statement's last scan status.
        if (gcb->vieweng == SQX_VIEWENG_RECORD)
          gcb->srcrc = rc;
        else
          xprlog(rc);
        return SQX_RC_ERROR;
      }
    }
    // The engine declined the WHERE and the layer leaves it to its caller.
    SQLOP* layer = src->fid && (src->fid->sup_flags & SQW_SUP_LAYERWH) ? reinterpret_cast<SQLOP*>(src->fid->wh_active)
                                                                       : nullptr;
    int32_t take = 1;
    if (in_step) take = TestRow(gcb, src, in_step);
    if (take == 1 && corr_test) take = TestRow(gcb, src, corr_test);
    if (take == 1 && layer) take = TestRow(gcb, src, layer);
    if (take < 0) return take;
    if (take == 1) break;
  }
  if (u->bufleng > 0) memset(u->buf, 0, (size_t)u->bufleng);
  if (sqlxver(xvget(src->xvd, u->buf))) return SQX_RC_ERROR;
  const SQLDS* ds = src->ds;
  if ((ds->flags & kDsOrdered) && (ds->flags & kDsUnverified) && validation_fails(src, u)) {
    if (ds->aliaslen > 0)
      xpmlog(3, 636, ds->lib, (int)ds->memlen, ds->mem, (int)ds->aliaslen, ds->alias);
    else
      xpmlog(3, 667, ds->lib, (int)ds->memlen, ds->mem);
    return SQX_RC_ERROR;
  }
  // A step that keeps no row id (an EXISTS reading nothing) may have no
  // buffer at all.
  if (src->rid_off >= 0) {
    src->xop.orid = u->buf + src->rid_off;
    if (sqlxver(xonote(&src->xop))) return SQX_RC_ERROR;
  }
  if (gcb->vieweng == SQX_VIEWENG_RECORD) sqxsrcur(src, gcb);
  return lastrc;
}

// Up to `max` rows of a plain scan (no test of its own, no kept rows, no
// row limit, no record-level access), each read and moved as GetRec does,
// without its per-row look at the step's state: false when the scan is not
// plain now (GetRec then reads each row).
bool PlainRows(SQLOP* op, SQSTEP* u, SRC* src, char* raw, int64_t stride, int32_t max, int32_t* n, int32_t* result) {
  SQL_GCB* gcb = src->gcb;
  const SQLDS* ds = src->ds;
  if (gcb->vieweng == SQX_VIEWENG_RECORD || gcb->opt.restriction.inobs >= 0 || LookupPlan(u) || src->where.doit ||
      src->eof || src->where.cachevalid || src->corr.best_index || WhereInStep(src, op, u) || !ds ||
      ((ds->flags & kDsOrdered) && (ds->flags & kDsUnverified)))
    return false;
  *result = 0;
  for (int32_t i = 0; i < max; ++i) {
    if (__atomic_load_n(&gcb->interrupt, __ATOMIC_RELAXED) == SQX_INT_ASKED) {
      *result = SQX_RC_LATER;
      return true;
    }
    char* buf = raw + i * stride;
    u->buf = buf;
    int32_t rc = 0;
    for (;;) {
      rc = ReadNext(src);
      if (rc != 0) {
        if (EndOfData(rc)) {
          u->eof = 1;
          *result = SQX_RC_EOF;
          return true;
        }
        if ((rc & 0xFFFFFF) == 0x1000D) {
          gcb->srcrc = rc;
          break;
        }
        if (rc < 0) {
          xprlog(rc);
          *result = SQX_RC_ERROR;
          return true;
        }
      }
      SQLOP* layer = src->fid && (src->fid->sup_flags & SQW_SUP_LAYERWH)
                         ? reinterpret_cast<SQLOP*>(src->fid->wh_active)
                         : nullptr;
      const int32_t take = layer ? TestRow(gcb, src, layer) : 1;
      if (take < 0) {
        *result = take;
        return true;
      }
      if (take == 1) break;
    }
    ++*n;
    // A row the engine asked to be passed over keeps the buffer it has,
    // as GetRec's does.
    if ((rc & 0xFFFFFF) == 0x1000D) continue;
    if (u->bufleng > 0) memset(buf, 0, (size_t)u->bufleng);
    if (sqlxver(xvget(src->xvd, buf))) {
      --*n;
      *result = SQX_RC_ERROR;
      return true;
    }
    if (src->rid_off >= 0) {
      src->xop.orid = buf + src->rid_off;
      if (sqlxver(xonote(&src->xop))) {
        --*n;
        *result = SQX_RC_ERROR;
        return true;
      }
    }
  }
  return true;
}

int32_t Reopen(SQSTEP* u, SRC* src, int32_t lastrc) {
  SQLDS* ds = src->ds;
  if (!ds) return SQX_RC_ERROR;
  if (src->subp) {
    src->where.doit = 1;
    u->eof = 0;
    src->eof = 0;
  } else {
    u->eof = src->where.wfalse;
    src->eof = src->where.wfalse;
  }
  if (src->where.cachevalid) {
    if (RewindWhereCache(src->gcb, u->step, src) != 0) return SQX_RC_ERROR;
  } else if (ds->type & kAccessModes) {
    if (sqlxver(yopnt2(static_cast<XO_FID*>(ds->fid)))) return SQX_RC_ERROR;
  } else {
    if (sqlxver(xoreopn(static_cast<XO_FID*>(ds->fid), ds->type))) return SQX_RC_ERROR;
    src->where.doit = 1;
  }
  if ((ds->flags & kDsOrdered) && (ds->flags & kDsUnverified)) src->sort.firstqr = 1;
  // The hash join above dropped the IN list of its earlier run: the table
  // was handed its WHERE with the list, and is handed it again without
  // before it is read (a table reopened by position keeps the WHERE it
  // holds).
  if (src->where.listed != InList(u)) {
    if (auto* lk = static_cast<SQXLKUP*>(LookupPlan(u)); lk && lk->lmap) sqxlmapdrop(src->gcb, lk);
    src->where.doit = 1;
    u->eof = 0;
    src->eof = 0;
  }
  return lastrc;
}

int32_t Close(SQSTEP* u, SRC* src, int32_t lastrc) {
  if (src->where.cachevalid || src->where.cachefd) FreeWhereCache(src->gcb, u->step, src);
  if (src->fid && src->ds && !(src->ds->type & kChangeModes)) {
    sqlxver(xoclose(src->fid, 0));
    src->fid = nullptr;
    src->fop = nullptr;
    src->xop.fileid = nullptr;
    src->xvd = nullptr;
    src->ds->fid = nullptr;
  }
  return lastrc;
}

}  // namespace

int32_t fixmode(SQLDS* ds, int32_t mode) {
  if (ds->type & mode) return 0;
  const int32_t newmode = mode | (ds->type & ~kAccessModes);
  if (sqlxver(xoreopn(static_cast<XO_FID*>(ds->fid), newmode))) return 1;
  ds->type = newmode;
  return 0;
}

int32_t validation_fails(SRC* src, SQSTEP* u) {
  if (src->sort.firstqr) {
    src->sort.firstqr = 0;
    memcpy(src->sort.prev, u->buf, (size_t)u->bufleng);
    return 0;
  }
  const SQLDS* ds = src->ds;
  for (int32_t k = 0; k < src->sort.nkeys; ++k) {
    const OOI_KEY* key = static_cast<const OOI_KEY*>(ds->ooikey[k]);
    const SQXSYM* col = src->sort.col[k];
    const int64_t off = src->sort.buf_off[k];
    const int32_t type = key->sym && key->sym->type ? key->sym->type : col->l.type;
    int32_t r = sqxcseq(src->gcb, src->sort.prev + off, u->buf + off, col->l.leng, col->l.leng, type);
    if (r == 0) continue;
    if (key->direction != 1) r = -r;
    if (r > 0) return 1;
    memcpy(src->sort.prev, u->buf, (size_t)u->bufleng);
    return 0;
  }
  return (u->oo_info.flags & 1) ? 1 : 0;
}

namespace {

// 1 when the tree holds a leaf that the row tests cannot read.
bool Unreadable(const SQLOP* t) {
  if (!t) return false;
  if (t->code == SQL_SYM || t->code == SQL_SUBP) return true;
  if (sqlisleaf(t->code)) return false;
  const int32_t n = t->u.node.narg;
  for (int32_t i = 0; i < n; ++i)
    if (Unreadable(sqwget(t, i))) return true;
  return false;
}

}  // namespace

SQLOP* sqxcolleaf(SQL_GCB* gcb, const SQLOP* from) {
  const SQLSYM* sym = from->u.symleaf.sym;
  const NAMESTR* nm = sym && sym->symtype == SQL_SYM_VAR ? sym->u.var.nm : nullptr;
  if (!nm || nm->nlng < 1 || nm->nlng > 32767 || nm->npos < 0) return sqlcpy(gcb, from);
  SQLOP* n = sqlaloc(gcb, SQL_NAME);
  n->tag = from->tag;
  const int32_t len = sym->namelen < 0 ? 0 : sym->namelen > 32 ? 32 : sym->namelen;
  memcpy(n->u.vleaf.name, sym->name, (size_t)len);
  n->u.vleaf.namelen = (int16_t)len;
  n->u.vleaf.ds = sym->u.var.ds;
  n->u.vleaf.var = sym->var;
  n->u.vleaf.nvar0 = sym->var;
  n->u.vleaf.leng = (int16_t)nm->nlng;
  n->u.vleaf.offset = nm->npos;
  n->type = (int16_t)(nm->ntype == 1 ? -nm->nlng : nm->nlng);
  return n;
}

namespace {

// A copy of tree `from`: its inner nodes as they stand (a CONC keeps its
// holder), each leaf as `leaf` makes it.
template <class Leaf>
SQLOP* CopyTree(SQL_GCB* gcb, const SQLOP* from, const Leaf& leaf) {
  if (!from) return nullptr;
  if (from->code <= SQL_LFHI) return leaf(from);
  SQLOP* to = sqlaloc(gcb, from->code);
  sqlcopo(from, to);
  to->u.node.narg = 0;
  to->u.node.ext = nullptr;
  for (int s = 0; s < SQL_NARG; ++s) to->u.node.arg[s] = nullptr;
  const int32_t n = from->u.node.narg;
  for (int32_t i = 0; i < n; ++i) sqlset(gcb, to, -1, CopyTree(gcb, sqwget(from, i), leaf));
  if (from->code == SQL_CONC) sqlsetx(to, sqlgetx(from));
  return to;
}

// The place of subquery parameter `n` (from 1) in the enclosing subquery's
// correlation buffer, or null when it is not there.
const SQXSYM* Parameter(const SQSTEP* subq, int32_t n) {
  if (!subq || n < 1 || n > subq->xsubn || !subq->source[7]) return nullptr;
  return &subq->xsub[n - 1];
}

// A leaf of copysub's copy.
SQLOP* SubLeaf(SQL_GCB* gcb, SQSTEP* subq, const SQLOP* from) {
  if (from->code == SQL_SYM) return sqxcolleaf(gcb, from);
  if (from->code != SQL_SUBP || !subq) return sqlcpy(gcb, from);
  const SQXSYM* at = Parameter(subq, from->u.subparm);
  if (!at) {
    xpslog("%1zThe value of subquery parameter %d is not available.", (int)from->u.subparm);
    return sqlcpy(gcb, from);
  }
  const SQXSYM& x = *at;
  const char* p = subq->source[7] + x.buf_off;
  SQLOP* lit;
  if (x.l.type == 1) {
    lit = sqlaloc(gcb, SQL_LITN);
    lit->type = -8;
    hsrftrc(p, x.l.leng, &lit->u.nleaf.nbr);
  } else {
    lit = sqlaloc(gcb, SQL_LITC);
    lit->type = x.l.leng;
    lit->u.cleaf.leng = x.l.leng;
    if (x.l.leng < kLongLiteral) {
      memcpy(lit->u.cleaf.string, p, (size_t)(x.l.leng > 0 ? x.l.leng : 0));
      lit->u.cleaf.c = lit->u.cleaf.string;
    } else {
      lit->u.cleaf.c = const_cast<char*>(p);  // sqwnew's copy takes bytes of its own
    }
  }
  lit->tag = from->tag;
  return lit;
}

}  // namespace

SQLOP* copysub(SQL_GCB* gcb, SQSTEP* subq, const SQLOP* from) {
  return CopyTree(gcb, from, [&](const SQLOP* leaf) { return SubLeaf(gcb, subq, leaf); });
}

int32_t stick_wh(SQL_GCB* gcb, SRC* src, SQLOP* op, SQSTEP* u, SQSTEP* subq) {
  SQLOP* parts[3] = {Child(op, 2), Child(op, 3), InList(u)};
  src->where.listed = parts[2];
  // Found false again below if it still is (an IN list of an earlier run
  // may have made it so).
  src->where.wfalse = 0;
  int32_t present = 0;
  for (SQLOP* p : parts) {
    if (!p) continue;
    ++present;
    if (ConstantlyFalse(p)) {
      src->where.doit = 0;
      src->eof = 1;
      src->where.wfalse = 1;
      return 0;
    }
  }
  SQLOP* tree = nullptr;
  if (present > 0) {
    tree = sqlaloc(gcb, SQL_LAND);
    for (SQLOP* p : parts)
      if (p) sqlset(gcb, tree, -1, copysub(gcb, subq, p));
    if (present == 1) {
      SQLOP* only = sqwget(tree, 0);
      tree->u.node.arg[0] = nullptr;
      tree->u.node.narg = 0;
      sqlfree(gcb, &tree);
      tree = only;
    }
  }
  if ((gcb->opt.dbg & SQL_DBG_TRACE) && (gcb->opt.dbg & SQL_DBG_VERBOSE)) {
    xpmlog(3, 483, (int)src->ds->memlen, src->ds->mem);
    sqltrep(gcb, tree);
  }
  // The tree handed before goes: what its evaluation kept goes first
  // (a tree in use again is noted again when rows are next tested).
  ForgetEvaluated(src);
  const int32_t rc = sqwnew(gcb, src->fop, tree);
  sqlfret(gcb, &tree);
  src->where.doit = 0;
  src->where.check = nullptr;
  if (rc < 0) {
    gcb->srcrc = rc;
    xprlog(rc);
    return -1;
  }
  src->where.active = reinterpret_cast<SQLOP*>(src->fop->wh_active);
  // The rows of a declined WHERE are tested here: a leaf the row tests
  // cannot read would pass or fail rows silently.
  if ((src->fop->sup_flags & SQW_SUP_LAYERWH) && Unreadable(src->where.active)) {
    xpslog("%1zThe WHERE clause of table %.*s cannot be tested on its rows.", (int)src->ds->memlen,
           src->ds->mem);
    return -1;
  }
  return 0;
}

namespace {

// Hands a copy of `active` to the table; `stack` keeps its shape.
int32_t Hand(SQL_GCB* gcb, XO_FID* fid, SQLOP* active, bool stack) {
  if (!fid) return XO_RC_NOFID;
  fid->eng_flags &= ~SQW_ENG_NOROWS;
  SQLOP* old = reinterpret_cast<SQLOP*>(fid->wh_active);
  if (active && active->code == SQL_LAND) {
    if (active->u.node.narg == 0)
      active = nullptr;
    else if (active->u.node.narg == 1 && !stack)
      active = sqwget(active, 0);
  }
  SQLOP* copy = nullptr;
  if (active) {
    copy = sqlcpy(gcb, active);
    OwnLongLiterals(gcb, copy);
    if (!stack) sqltran(gcb, copy, 0);
  }
  const bool output = (fid->openmode & XO_OUTPUT) != 0;
  int32_t rc = 0;
  XOWOP* w = reinterpret_cast<XOWOP*>(copy);
  if (ConstantlyFalse(copy)) {
    if (old && !output) {
      rc = xowset(fid, w);
      if (Declined(rc)) rc = 0;
    }
    fid->wh_active = w;
    fid->sup_flags |= SQW_SUP_LAYERWH;
    fid->eng_flags |= SQW_ENG_NOROWS;
    fid->sup_flags &= ~SQW_SUP_ENGREAD;
    fid->fp.cur = &fid->fp_sup;
  } else {
    if (!output) rc = xowset(fid, w);
    fid->wh_active = w;
    fid->sup_flags &= ~SQW_SUP_LAYERWH;
    if (Declined(rc)) {
      if (copy) fid->sup_flags |= SQW_SUP_LAYERWH;
      PlaceNames(fid, copy);
      rc = 0;
    }
    if (rc == 0 && !output) {
      if (copy && (fid->sup_flags & SQW_SUP_LAYERWH)) {
        fid->sup_flags &= ~SQW_SUP_ENGREAD;
        fid->fp.cur = &fid->fp_sup;
      }
      fid->sup_flags |= SQW_SUP_RESTART;
      fid->io_cnt = 1;
      char d[16] = {'d'};
      XO_PARMS pb;
      memset(&pb, 0, sizeof pb);
      pb.fileid = fid;
      pb.opcode = d;
      rc = xopnt(&pb);
      fid->io_cnt = 0;
    }
  }
  if (rc < 0) {
    sqlfret(gcb, &copy);
    fid->wh_active = reinterpret_cast<XOWOP*>(old);
    return rc;
  }
  sqlfret(gcb, &old);
  return rc;
}

}  // namespace

int32_t sqwnew(SQL_GCB* gcb, XO_FID* fid, SQLOP* active) { return Hand(gcb, fid, active, false); }

// ------------------------------------------------------------ positioning by key

namespace {

constexpr uint64_t kNoXsrcOpt = 0x10000;  // opt.opt: no index for a correlated predicate
constexpr int32_t kCacheBroken = (int32_t)0x8001000F;
constexpr int32_t kCacheEnd = 0x10001;

int32_t Assertion(int line) {
  xpslog("%1zASSERTION FAILED: FILE=%s LINE=%d", "sqxsrc", line);
  return kCacheBroken;
}

// The column number of a correlated equality's column operand: a NAME
// leaf, or a symbol leaf of a table column; 0 for anything else.
int32_t ColumnNumber(const SQLOP* t) {
  if (t->code == SQL_NAME) return t->u.vleaf.nvar0;
  if (t->code == SQL_SYM && t->u.symleaf.sym && t->u.symleaf.sym->symtype == SQL_SYM_VAR)
    return t->u.symleaf.sym->var;
  return 0;
}

int32_t FirstPartColumn(XIKEYSTR* k) {
  if (k->keyparts < 1) return 0;
  const XIKLINK* p = xikpart(k, 0);
  if (p->kvarnum > 0) return p->kvarnum;
  return p->knamptr ? p->knamptr->nvar0 : 0;
}

SQXLKUP* Plan(const SQSTEP* u) { return static_cast<SQXLKUP*>(LookupPlan(u)); }

// The column number of a correlated equality `t` (a column against a
// subquery parameter, either way round) and its parameter leaf in *param;
// 0 when t is not one.
int32_t CorrEquality(SQLOP* t, SQLOP** param) {
  if (!t || t->code != SQL_CEQ || Kids(t) != 2) return 0;
  SQLOP* a = Child(t, 0);
  SQLOP* b = Child(t, 1);
  if (!a || !b) return 0;
  if (a->code == SQL_SUBP) std::swap(a, b);
  if (b->code != SQL_SUBP) return 0;
  const int32_t var = ColumnNumber(a);
  if (var > 0) *param = b;
  return var;
}

// The simple index of `list` on column `var`; null when there is none.
// The positioning puts the outer row's value as the whole key: an index of
// more parts would be pointed at that value with its other parts empty and
// find none of the rows that have the value.
XIKEYSTR* Narrowest(XIKEYSTR* list, int32_t var) {
  for (XIKEYSTR* k = list; k; k = k->next)
    if (k->keyparts <= 1 && FirstPartColumn(k) == var) return k;
  return nullptr;
}

// Counts the subquery parameters of `t` and notes whether its evaluation
// keeps state made from its values.
void Survey(const SQLOP* t, int32_t* params, int32_t* stateful) {
  if (!t) return;
  if (t->code == SQL_SUBP) ++*params;
  if (t->code == SQL_LIKE || t->code == SQL_NLKE || t->code == SQL_CONC || t->code == SQL_SET) *stateful = 1;
  const int32_t n = Kids(t);
  for (int32_t i = 0; i < n; ++i) Survey(sqwget(t, i), params, stateful);
}

// A leaf of the correlated predicate in the form the row tests read: a
// column as a NAME leaf, a subquery parameter a literal bound to its place
// in the correlation buffer (a character one points there, a numeric one
// is noted in src->corr.nums to be read at each positioning).  A parameter
// that is not there stays a parameter (the tests cannot read it: the
// caller reports that).
SQLOP* BoundLeaf(SQL_GCB* gcb, SRC* src, SQSTEP* subq, const SQLOP* from) {
  if (from->code == SQL_SYM) return sqxcolleaf(gcb, from);
  if (from->code != SQL_SUBP) return sqlcpy(gcb, from);
  const SQXSYM* x = Parameter(subq, from->u.subparm);
  if (!x) {
    xpslog("%1zThe value of subquery parameter %d is not available.", (int)from->u.subparm);
    return sqlcpy(gcb, from);
  }
  SQLOP* lit;
  if (x->l.type == 1) {
    lit = sqlaloc(gcb, SQL_LITN);
    lit->type = -8;
    src->corr.nums[src->corr.nnum++] = SRC_CORRNUM{lit, from->u.subparm};
  } else {
    lit = sqlaloc(gcb, SQL_LITC);
    lit->type = x->l.leng;
    lit->u.cleaf.leng = x->l.leng;
    lit->u.cleaf.c = subq->source[7] + x->buf_off;
  }
  lit->tag = from->tag;
  return lit;
}

// The test the rows of this positioning pass: the correlated predicate
// with the current outer row's values, in the form the step's row tests
// read (as a WHERE the engine declines).  It is made at the first
// positioning; later ones only read the numeric values again (the
// character ones are read where they lie), so that nothing is copied,
// normalised or freed for each outer row.
int32_t CorrTest(SQL_GCB* gcb, SRC* src, SQSTEP* subq) {
  if (!src->corr.test) {
    int32_t params = 0, stateful = 0;
    Survey(src->corr.terms, &params, &stateful);
    src->corr.nums =
        static_cast<SRC_CORRNUM*>(sqlmem(gcb, (int64_t)sizeof(SRC_CORRNUM) * (params > 0 ? params : 1), 0));
    src->corr.nnum = 0;
    src->corr.stateful = stateful;
    SQLOP* t = CopyTree(gcb, src->corr.terms, [&](const SQLOP* leaf) { return BoundLeaf(gcb, src, subq, leaf); });
    if (Unreadable(t)) {
      sqlfret(gcb, &t);
      src->corr.nnum = 0;
      xpslog("%1zThe WHERE clause of table %.*s cannot be tested on its rows.", (int)src->ds->memlen, src->ds->mem);
      return kCacheBroken;
    }
    src->corr.test = t;
  } else if (src->corr.stateful) {
    whevstatefree(src->corr.test);
  }
  for (int32_t i = 0; i < src->corr.nnum; ++i) {
    const SRC_CORRNUM& k = src->corr.nums[i];
    const SQXSYM* x = Parameter(subq, k.parm);
    if (!x) {
      xpslog("%1zThe value of subquery parameter %d is not available.", (int)k.parm);
      return kCacheBroken;
    }
    hsrftrc(subq->source[7] + x->buf_off, x->l.leng, &k.lit->u.nleaf.nbr);
  }
  PlaceNames(src->fid, src->corr.test);
  return 0;
}

// Adds {pos, len} to the plan's list of outer-row tests (room for every
// key part and the end entry).
void AddSpecial(SQL_GCB* gcb, SQXLKUP* lk, char* pos, int32_t len) {
  if (!lk->spec) lk->spec = static_cast<SPECIAL*>(sqlmem(gcb, (int64_t)sizeof(SPECIAL) * (lk->keyparts + 1), 0));
  int32_t i = 0;
  while (lk->spec[i].len != 0) ++i;
  lk->spec[i] = SPECIAL{pos, len};
}

// Index open: the table keyed, the plan's key mapping from the outer row
// and its outer-row tests, the index selected, the plan's column get.
int32_t IndexOpen(SQLOP* op, SQSTEP* u, SRC* src, int32_t lastrc) {
  SQL_GCB* gcb = src->gcb;
  SQXLKUP* lk = Plan(u);
  if (!lk || !lk->keyptr || lk->keyparts < 1 || !lk->jcc || !src->ds) return SQX_RC_INTERNAL;
  if (hsdebugbuild && Child(op, 3)) {
    xpslog("sqxsrc::iopen has arg[3] (subparms)");
    return SQX_RC_INTERNAL;
  }
  if (fixmode(src->ds, kKeyedMode) != 0) return SQX_RC_ERROR;
  YVKSTR* yvk = nullptr;
  if (sqlxver(xvkdefi(lk->pfo, lk->keyptr, &yvk))) return SQX_RC_ERROR;
  for (int32_t j = 1; j <= lk->keyparts; ++j) {
    char* at = lk->outer_vaddr ? lk->outer_vaddr[j - 1] : nullptr;
    const int32_t len = lk->outer_vleng[j - 1];
    if (sqlxver(xvkdefd(yvk, j, 0, at, len))) return SQX_RC_ERROR;
    const int32_t k = lk->perm[j - 1].argid;
    const SQLSYMLF* inner = k >= 0 && k < lk->jcc->cnt ? lk->jcc->inner_cd[k] : nullptr;
    const int32_t inner_len = inner ? inner->d.leng : len;
    if (lk->outer_vtype[j - 1] == 2 && len > inner_len)
      AddSpecial(gcb, lk, at + inner_len, len - inner_len);
    else if (lk->outer_vtype[j - 1] == 1 && lk->ansimiss)
      AddSpecial(gcb, lk, at, -len);
  }
  lk->p_yvk = yvk;
  if (sqlxver(xvkdefe(yvk))) return SQX_RC_ERROR;
  if (sqlxver(xikset(lk->pfo, lk->keyptr))) return SQX_RC_ERROR;
  const int32_t n = std::min(Kids(Child(op, 0)), u->xsymn);
  if (sqlxver(xvgeti(lk->pfo, n, &lk->p_xv))) return SQX_RC_INTERNAL;
  for (int32_t i = 0; i < n; ++i) {
    const SQXSYM& x = u->xsym[i];
    const int32_t kind = x.sym ? x.sym->symtype : 0;
    if (kind == SQL_SYM_VAR) {
      if (sqlxver(xvgetd(lk->p_xv, x.sym->var, x.buf_off, nullptr, x.l.leng, 0, nullptr, nullptr)))
        return SQX_RC_INTERNAL;
    } else if (kind != SQL_SYM_COUN) {
      xpmlog(3, 482, (int)kind);
      return SQX_RC_INTERNAL;
    }
  }
  if (sqlxver(xvgete(lk->p_xv))) return SQX_RC_INTERNAL;
  src->where.doit = 0;
  if (ConstantlyFalse(Child(op, 2))) {
    src->where.wfalse = 1;
    src->eof = 1;
    return SQX_RC_EOF;
  }
  return lastrc;
}

// The inner table read once through the join's index, from the lowest key
// to the highest, the rows the step would deliver (those passing its
// WHERE, as GetRec tests them) kept grouped by key in the index's order,
// so that probes answered from the map give the rows, in the order, that
// the index gives.  Nothing is kept (the probes stay with the index) when
// the table or the step is not of the simple kind, the map would be over
// its bound, or anything fails or interrupts the reading: the next probe
// positions the index again and meets any failure itself.
void MakeInnerMap(SQLOP* op, SQSTEP* u, SRC* src, SQXLKUP* lk) {
  SQL_GCB* gcb = src->gcb;
  lk->lmapfrom = 0;
  const int32_t pair = lk->perm ? lk->perm[0].argid : -1;
  const SQLSYMLF* col = lk->jcc && pair >= 0 && pair < lk->jcc->cnt && lk->jcc->inner_cd ? lk->jcc->inner_cd[pair]
                                                                                          : nullptr;
  const SQLSYM* sym = col ? col->sym : nullptr;
  const SQLDS* ds = src->ds;
  if (lk->keyparts != 1 || !lk->keyptr || !sym || sym->symtype != SQL_SYM_VAR || !src->fid || !ds) return;
  const int32_t keylen = (int32_t)lk->keyptr->keylen;
  // The map's keys are made from the rows' values: only a column that is
  // the key as it stands gives the index's keys.
  if (keylen <= 0 || col->d.leng != keylen || u->bufleng <= 0) return;
  // One 8-byte number looked up by an 8-byte outer number: the keys in the
  // numbers' own form (sqxlmapnumkey).
  const bool num = keylen == 8 && sym->type == 1 && lk->outer_vaddr && lk->outer_vaddr[0] && lk->outer_vtype &&
                   lk->outer_vtype[0] == 1 && lk->outer_vleng && lk->outer_vleng[0] == 8;
  // Row ids, record-level access, row limits, cached or correlated WHEREs,
  // verified orders and tables being changed keep the row-by-row path.
  if (src->rid_off >= 0 || gcb->vieweng == SQX_VIEWENG_RECORD || gcb->opt.restriction.inobs >= 0 ||
      src->where.cachevalid || src->where.cachefd || src->corr.best_index || (ds->type & kChangeModes) ||
      ((ds->flags & kDsOrdered) && (ds->flags & kDsUnverified)))
    return;
  // The map starts small and doubles while the kept rows come, up to the
  // table's rows or the rows its bound holds, whichever is fewer: the rows
  // passing the WHERE may be few of a large table.  A scan with no WHERE
  // (the join's scan tests its WHERE itself) keeps every row: its map is
  // made for them all at once, without the copies of the growth.
  const int64_t most = std::min(lk->lmapcap, sqxlmapfit(lk->lmapbound, u->bufleng, keylen));
  if (most <= 0) return;
  SQLOP* in_step = WhereInStep(src, op, u) ? Child(op, 2) : nullptr;
  const bool every = !in_step && !(src->fid->sup_flags & SQW_SUP_LAYERWH);
  SQXLMAP* m = sqxlmapnew(gcb, every ? most : std::min(most, kInnerMapFirstRows), u->bufleng, keylen);
  if (!m) return;
  char* key = static_cast<char*>(sqlmem(gcb, (int64_t)keylen + 8, SQL_MEM_MAYFAIL));
  char* value = static_cast<char*>(sqlmem(gcb, (int64_t)keylen + 8, SQL_MEM_MAYFAIL));
  XV_GET* xv = nullptr;
  bool whole = key && value && xvgeti(src->fid, 1, &xv) == 0 &&
               xvgetd(xv, sym->var, 0, nullptr, keylen, 0, nullptr, nullptr) == 0 && xvgete(xv) == 0 &&
               xikpnt(lk->pfo, lk->keyptr, nullptr, 'E', nullptr, 'E') == 0;
  while (whole) {
    if (__atomic_load_n(&gcb->interrupt, __ATOMIC_RELAXED) != 0) {
      whole = false;
      break;
    }
    const int32_t rc = ReadNext(src);
    if (rc != 0) {
      whole = EndOfData(rc);
      break;
    }
    SQLOP* layer = (src->fid->sup_flags & SQW_SUP_LAYERWH) ? reinterpret_cast<SQLOP*>(src->fid->wh_active) : nullptr;
    int32_t take = 1;
    if (in_step) take = TestRow(gcb, src, in_step);
    if (take == 1 && layer) take = TestRow(gcb, src, layer);
    if (take < 0) whole = false;
    if (take != 1) continue;
    char* row = sqxlmaprow(m);
    if (!row && m->cap < most) {
      SQXLMAP* g = sqxlmapcopy(gcb, m, std::min(most, 2 * m->cap));
      if (g) {
        sqxlmapfree(gcb, m);
        m = g;
        row = sqxlmaprow(m);
      }
    }
    // More rows than the table said it had, or than the bound holds (or no
    // memory to grow): the probes stay with the index.
    if (!row) {
      whole = false;
      break;
    }
    memset(row, 0, (size_t)u->bufleng);
    memset(value, 0, (size_t)keylen);
    // A key met again after another one: the index does not group its
    // rows, and the map could not keep their order.
    if (xvget(src->xvd, row) != 0 || xvget(xv, value) != 0) {
      whole = false;
      break;
    }
    if (num)
      sqxlmapnumkey(value, key);
    else if (xvkput1(lk->keyptr, 1, value, keylen, key) < 0)
      whole = false;
    if (whole && sqxlmapkeep(m, key) != 0) whole = false;
  }
  if (xv) xvgett(xv);
  if (key) xmfree(gcb->sqlpool, key, (long)keylen + 8);
  if (value) xmfree(gcb->sqlpool, value, (long)keylen + 8);
  // The room not used is given back: a smaller hash answers the probes
  // of missing keys from fewer cache lines.
  if (whole && m->cap > m->nrows) {
    if (SQXLMAP* g = sqxlmapcopy(gcb, m, m->nrows)) {
      sqxlmapfree(gcb, m);
      m = g;
    }
  }
  if (!whole) {
    sqxlmapfree(gcb, m);
    return;
  }
  // Keys that are numbers close together: a direct index beside the hash.
  const XIKLINK* part = xikpart(lk->keyptr, 0);
  const bool ixnum = !num && sym->type == 1 && part && part->knamptr && part->knamptr->ntype == 1;
  sqxlmapdirect(gcb, m, num ? SQXLMAP_KEY_NUM : ixnum ? SQXLMAP_KEY_IXNUM : SQXLMAP_KEY_BYTES);
  const int64_t bytes = m->memsize;
  lk->lmap = m;
  lk->lmapnum = num ? 1 : 0;
  lk->lmapranged = 0;
  if ((gcb->opt.dbg & kDbgPlan) || (hsdebugbuild && sqldbg(gcb, "plan$")))
    xpslog("%3zRYXO Index join probes of table %*s from memory: %ll rows, %ll keys, %ll bytes after %ll probes%s",
           (int)ds->memlen, ds->mem, (long long)m->nrows, (long long)m->nkeys, (long long)bytes,
           (long long)lk->probes - 1,
           m->ndirect <= 0 ? "" : m->direct ? ", direct index of spans" : ", direct index of bits");
}

// The next row of the current key from the map: left there (`lmaprow`)
// for a join that reads it in place, else copied into the scan's buffer,
// where a step between the scan and the join (a filter computing columns
// of its own) reads it.
int32_t MapRow(SQSTEP* u, SQXLKUP* lk, int32_t lastrc) {
  if (lk->lmapnext >= lk->lmapend) {
    u->eof = 1;
    return SQX_RC_EOF;
  }
  const SQXLMAP* m = lk->lmap;
  char* row = m->rows + lk->lmapnext * m->rowstep;
  ++lk->lmapnext;
  if (lk->lmapinplace)
    lk->lmaprow = row;
  else
    memcpy(u->buf, row, (size_t)m->rowlen);
  return lastrc;
}

// Index point: the table positioned on the rows whose key is the one the
// index join built in the plan's key buffer (or those rows of the map).
int32_t IndexPoint(SQLOP* op, SQSTEP* u, SRC* src, int32_t lastrc) {
  if (src->where.wfalse) return SQX_RC_EOF;
  SQXLKUP* lk = Plan(u);
  if (!lk) return SQX_RC_INTERNAL;
  if (!lk->lmap && lk->lmapfrom > 0 && ++lk->probes >= lk->lmapfrom) MakeInnerMap(op, u, src, lk);
  if (const SQXLMAP* m = lk->lmap) {
    // The join found the key's rows already, unless the map was made just
    // now.
    if (!lk->lmapranged) {
      char num[8];
      const char* key = lk->kvalptr;
      if (lk->lmapnum) {
        sqxlmapnumkey(lk->outer_vaddr[0], num);
        key = num;
      }
      sqxlmaprange(m, key, &lk->lmapnext, &lk->lmapend);
    }
    lk->lmapranged = 0;
    u->eof = 0;
    src->eof = 0;
    return lastrc;
  }
  lk->lmapranged = 0;
  if (sqlxver(xikpnt(lk->pfo, lk->keyptr, lk->kvalptr, 'E', lk->kvalptr, 'E'))) return SQX_RC_ERROR;
  u->eof = 0;
  src->eof = 0;
  return lastrc;
}

// The cache could not be made or filled: the note, the status, and the
// scan reads the table again from its first row.
int32_t CacheFailed(SRC* src, int32_t status) {
  if (src->where.cachefd) xqtmpclose(src->where.cachefd);
  src->where.cachefd = nullptr;
  src->where.cachevalid = 0;
  src->where.doit = 1;
  xpslog("%1zUnable to cache WHERE clause on table %.*s", (int)src->ds->memlen, src->ds->mem);
  xprlog(status);
  return 0;
}

}  // namespace

int32_t CheckCorr(SQL_GCB* gcb, SQLOP* op, SRC* src) {
  src->corr.best_index = nullptr;
  src->corr.terms = nullptr;
  src->corr.test = nullptr;
  src->corr.nums = nullptr;
  src->corr.nnum = 0;
  src->corr.stateful = 0;
  const SQSTEP* u = static_cast<const SQSTEP*>(op->nodeinfo);
  SQLOP* corr = Child(op, 3);
  if ((gcb->opt.opt & kNoXsrcOpt) || !corr || (u && InList(u))) return 0;
  // The equalities that may point an index: the predicate itself, or the
  // terms of its AND.
  const bool conj = corr->code == SQL_LAND;
  const int32_t nterms = conj ? Kids(corr) : 1;
  bool any = false;
  for (int32_t i = 0; i < nterms && !any; ++i) {
    SQLOP* param = nullptr;
    any = CorrEquality(conj ? Child(corr, i) : corr, &param) > 0;
  }
  if (!any) return 0;
  XIKEYSTR* list = nullptr;
  int32_t rc = xikobtn(src->fid, &list);
  if (rc < 0) return rc;
  XIKEYSTR* best = nullptr;
  SQLOP* best_param = nullptr;
  for (int32_t i = 0; i < nterms; ++i) {
    SQLOP* param = nullptr;
    const int32_t var = CorrEquality(conj ? Child(corr, i) : corr, &param);
    XIKEYSTR* k = var > 0 ? Narrowest(list, var) : nullptr;
    if (!k || (best && k->keyparts >= best->keyparts)) continue;
    best = k;
    best_param = param;
  }
  if (!best) return 0;
  rc = xikset(src->fid, best);
  if (rc < 0) return rc;
  src->corr.keyset = 1;
  src->corr.subparm = best_param;
  src->corr.keybuf = static_cast<char*>(sqlmem(gcb, best->keylen > 0 ? best->keylen : 1, 0));
  src->corr.best_index = best;
  // The predicate is tested on the rows read: the other terms of an AND,
  // and the equality itself, whose value the key may hold cut (a longer
  // character value, a number of more bytes than the key part).
  src->corr.terms = corr;
  if ((gcb->opt.dbg & kDbgPlan) || (hsdebugbuild && sqldbg(gcb, "xsrc$")))
    xpslog("sqxsrc: CORRELATED INDEX ON TABLE=%.*s", (int)src->ds->memlen, src->ds->mem);
  return 0;
}

int32_t RefreshCorr(SQL_GCB* gcb, SQLOP* op, SRC* src) {
  const SQSTEP* u = static_cast<const SQSTEP*>(op->nodeinfo);
  SQSTEP* subq = u ? u->subq : nullptr;
  const int32_t n = src->corr.subparm ? src->corr.subparm->u.subparm : 0;
  if (!subq || n < 1 || n > subq->xsubn || !subq->source[7]) {
    xpslog("%1zThe value of subquery parameter %d is not available.", (int)n);
    return kCacheBroken;
  }
  const SQXSYM& x = subq->xsub[n - 1];
  XIKEYSTR* k = src->corr.best_index;
  int32_t rc = xvkput1(k, 1, subq->source[7] + x.buf_off, x.l.leng, src->corr.keybuf);
  if (rc < 0) return rc;
  rc = xikpnt(src->fid, k, src->corr.keybuf, 'E', src->corr.keybuf, 'E');
  if (rc < 0) return rc;
  if (src->corr.terms) return CorrTest(gcb, src, subq);
  return 0;
}

int32_t CacheWhereResult(SQL_GCB* gcb, SQLOP* op, SRC* src) {
  SQSTEP* u = static_cast<SQSTEP*>(op->nodeinfo);
  if (!src->where.doit) return Assertion(2465);
  void* fd = nullptr;
  int32_t rc = xqtmpfil(&fd);
  if (rc != 0) {
    Assertion(2472);
    return rc;
  }
  src->where.cachefd = fd;
  if (stick_wh(gcb, src, op, u, u->subq) != 0) {
    xqtmpclose(fd);
    src->where.cachefd = nullptr;
    return Assertion(2478);
  }
  if (!src->where.wfalse) {
    const int64_t len = u->bufleng > 0 ? u->bufleng : 1;
    if (!src->where.buf) src->where.buf = static_cast<char*>(sqlmem(gcb, len, 0));
    for (;;) {
      rc = ReadNext(src);
      if (rc != 0 && EndOfData(rc)) break;
      if (rc != 0) return CacheFailed(src, rc < 0 ? rc : kCacheBroken);
      // Rows of a WHERE the engine declined are tested here, as a read
      // would test them.
      if (src->fid->sup_flags & SQW_SUP_LAYERWH) {
        const int32_t take = TestRow(gcb, src, reinterpret_cast<SQLOP*>(src->fid->wh_active));
        if (take < 0) return CacheFailed(src, kCacheBroken);
        if (take == 0) continue;
      }
      memset(src->where.buf, 0, (size_t)len);
      rc = xvget(src->xvd, src->where.buf);
      if (rc < 0) return CacheFailed(src, rc);
      if (xqtmpwr(fd, src->where.buf, (int32_t)len) != (int32_t)len) return CacheFailed(src, kCacheBroken);
    }
  }
  if (xqtmpseek(fd, 0, SEEK_SET) != 0) return CacheFailed(src, kCacheBroken);
  src->where.cachevalid = 1;
  return 0;
}

int32_t ReadWhereCache(SQL_GCB*, SQLOP* op, SRC* src) {
  const SQSTEP* u = static_cast<const SQSTEP*>(op->nodeinfo);
  const int32_t len = u->bufleng > 0 ? (int32_t)u->bufleng : 1;
  const int32_t got = xqtmprd(src->where.cachefd, u->buf, len);
  if (got == len) return 0;
  return got == 0 ? kCacheEnd : kCacheBroken;
}

int32_t RewindWhereCache(SQL_GCB*, SQLOP*, SRC* src) {
  return xqtmpseek(src->where.cachefd, 0, SEEK_SET) == 0 ? 0 : kCacheBroken;
}

int32_t FreeWhereCache(SQL_GCB*, SQLOP*, SRC* src) {
  if (src->where.cachefd) xqtmpclose(src->where.cachefd);
  src->where.cachefd = nullptr;
  src->where.cachevalid = 0;
  return 0;
}

int32_t sqwhand(SQL_GCB* gcb, XO_FID* fid, SQLOP* stack) { return Hand(gcb, fid, stack, true); }

void sqxscanhold(SQXSCANHOLDS* hs, SQLOP* scan) {
  if (hs->n >= 2 || !scan || hs->scan[0] == scan || (hs->n > 1 && hs->scan[1] == scan)) return;
  const auto* u = static_cast<const SQSTEP*>(scan->nodeinfo);
  if (!u || !u->gcb || u->fun != u->gcb->gfp.sqxsrc) return;
  const auto* src = static_cast<const SRC*>(u->stephook);
  VGSEGHD* move = src && src->xvd ? src->xvd->pub.wgid : nullptr;
  if (!move || wgexhold(move, &hs->h[hs->n]) != 0) return;
  hs->scan[hs->n++] = scan;
}

void sqxscanrelease(SQXSCANHOLDS* hs) {
  while (hs->n > 0) wgexrelease(&hs->h[--hs->n]);
}

int32_t sqxsrcrows(SQLOP* op, char* raw, int64_t stride, int32_t max, int32_t* n) {
  SQSTEP* u = static_cast<SQSTEP*>(op->nodeinfo);
  SRC* src = static_cast<SRC*>(u->stephook);
  *n = 0;
  int32_t result = 0;
  if (PlainRows(op, u, src, raw, stride, max, n, &result)) return result;
  for (; *n < max; ++*n) {
    if (__atomic_load_n(&u->gcb->interrupt, __ATOMIC_RELAXED) == SQX_INT_ASKED) return SQX_RC_LATER;
    u->buf = raw + *n * stride;
    const int32_t rc = GetRec(op, u, src, 0);
    if (rc == SQX_RC_EOF || rc < 0) return rc;
  }
  return 0;
}

int32_t sqxsrc(int32_t action, SQLOP* op, int32_t lastrc) {
  SQSTEP* u = static_cast<SQSTEP*>(op->nodeinfo);
  SRC* src = static_cast<SRC*>(u->stephook);
  switch (action) {
    case SQX_INIT:
      sqxdst(u);
      u->stephook = sqlmem(u->gcb, sizeof(SRC), 0);
      return lastrc;
    case SQX_OPEN:
      return Open(op, u, src, lastrc);
    case SQX_GETREC:
      return GetRec(op, u, src, lastrc);
    case SQX_CLOSE:
      return Close(u, src, lastrc);
    case SQX_TERM:
      if (src) ForgetEvaluated(src);
      if (src && (src->where.cachevalid || src->where.cachefd)) FreeWhereCache(src->gcb, op, src);
      u->step_shr = nullptr;
      return lastrc;
    case SQX_REOPN:
      return Reopen(u, src, lastrc);
    case SQX_IOPEN:
      return IndexOpen(op, u, src, lastrc);
    case SQX_IPOINT:
      return IndexPoint(op, u, src, lastrc);
    case SQX_WHREFRESH:
      // The WHERE's values change: a map made with the old ones is dropped
      // (the next index point positions the table again), and so are the
      // rows kept of the first read, which the new WHERE would not narrow
      // and which would go on from the row last delivered.  The table is
      // then read again under the new WHERE from its first row, as a scan
      // without kept rows is.
      if (SQXLKUP* lk = Plan(u); lk && lk->lmap) sqxlmapdrop(src->gcb, lk);
      if (src->where.cachevalid || src->where.cachefd) FreeWhereCache(src->gcb, op, src);
      u->eof = 0;
      src->eof = 0;
      if (stick_wh(src->gcb, src, op, u, u->subq) != 0) return SQX_RC_ERROR;
      return lastrc;
    case SQX_UOPEN: case SQX_UPOINT: case SQX_UNOTE: case SQX_URID2N: case SQX_UN2RID: case SQX_UPDATE:
    case SQX_ADD: case SQX_DELETE: case 22: case SQX_UTERM: case SQX_UPLAN: case SQX_UTOBUF: case SQX_UFROMPAR:
      return sqxsrcu(action, u, src, lastrc);
    default:
      return Unknown(action, lastrc);
  }
}
