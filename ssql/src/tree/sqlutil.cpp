// Small operations on the statement tree and the statement's tables that
// the compile passes, the planner and the join strategies share.
#include <cstring>
#include <utility>

#include "fnc.h"
#include "hs.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqxstr.h"
#include "yp.h"
#include "zstr.h"

namespace {

// A deep copy of `f` whose inner nodes keep no step record.
SQLOP* CopyTree(SQL_GCB* gcb, const SQLOP* f) {
  SQLOP* n = sqlaloc(gcb, SQL_NULL);
  sqlcopo(f, n);
  if (sqlisleaf(f->code)) return n;
  memset(&n->u.node, 0, sizeof n->u.node);
  n->nodeinfo = nullptr;
  int32_t narg = f->u.node.narg;
  for (int32_t i = 0; i < narg; ++i) {
    const SQLOP* c = sqwget(f, i);
    sqlset(gcb, n, i, c ? CopyTree(gcb, c) : nullptr);
  }
  return n;
}

// The trace condition of the planner's traces: the DETAILS token (debug
// build), or the debug bit together with VERBOSE.
bool PlanTraced(const SQL_GCB* gcb, uint64_t bit, const char* token) {
  if (hsdebugbuild && sqldbg(gcb, token)) return true;
  return (gcb->opt.dbg & (bit | SQL_DBG_VERBOSE)) == (bit | SQL_DBG_VERBOSE);
}

// Whether a symbol leaf stands for an aggregate: a statistic, or a
// calculated column whose expression holds one outside any subquery.
int32_t SymAggregate(SQL_GCB* gcb, const SQLOP* leaf, bool* decided) {
  const SQLSYM* s = leaf->u.symleaf.sym;
  *decided = true;
  if (!s) return 0;
  switch (s->symtype) {
    case SQL_SYM_VAR:
      return 0;
    case SQL_SYM_STAT:
      return 1;
    case SQL_SYM_ASGN:
      return s->u.asgn.expr ? sqlrsf(gcb, s->u.asgn.expr) : 0;
    default:
      *decided = false;
      return 0;
  }
}

// The control-level option among the data-set options: "CNTLLEV" (in any
// letter case, as the access layer reads option names) followed by blanks
// and '='.
bool ControlLevelGiven(const char* opt, int32_t len) {
  static const char kWord[] = "CNTLLEV";
  const int32_t wl = (int32_t)sizeof kWord - 1;
  int32_t from = 0;
  while (from < len) {
    int32_t at = zstrndxnc(opt + from, len - from, kWord, wl);
    if (at < 0) return false;
    int32_t p = from + at + wl;
    while (p < len && opt[p] == ' ') ++p;
    if (p < len && opt[p] == '=') return true;
    from = p > from + at ? p : from + at + 1;
  }
  return false;
}

bool Exclusive(const XHSHRSTR& s) { return (s.shr1 & 3) != 0; }

}  // namespace

void sqlmand(SQL_GCB* gcb, SQLOP* fromnode, int32_t fromi, SQLOP* tonode, int32_t toi) {
  SQLOP* f = fromi == -1 ? fromnode : sqwget(fromnode, fromi);
  if (sqlisnull(f)) return;
  SQLOP* t = sqwget(tonode, toi);
  if (!sqlisnull(t)) {
    if (t->code != SQL_LAND) {
      SQLOP* a = sqlaloc(gcb, SQL_LAND);
      sqlset(gcb, a, -1, t);
      sqlset(gcb, tonode, toi, a);
      t = a;
    }
    if (f->code == SQL_LAND) {
      int32_t narg = f->u.node.narg;
      for (int32_t i = 0; i < narg; ++i) {
        SQLOP* c = sqwget(f, i);
        if (!sqlisnull(c)) sqlset(gcb, t, -1, c);
      }
      sqlfrehd(gcb, f);
    } else {
      sqlset(gcb, t, -1, f);
    }
  } else {
    sqlset(gcb, tonode, toi, f);
  }
  if (fromi != -1) sqlset(gcb, fromnode, fromi, nullptr);
}

void sqlinfx(SQL_GCB* gcb, SQLOP* from, int32_t code, SQLOP* newnode) {
  SQLTRV trv{gcb, from, -1, 0};
  while (SQLOP* n = sqltrav(&trv)) {
    if (n == from || n->code == code) continue;
    SQLOP* parent = nullptr;
    int32_t i = -1;
    sqlup(gcb, &parent, &i);
    sqlset(gcb, newnode, -1, n);
    if (parent) sqlset(gcb, parent, i, nullptr);
    sqlhold(gcb);
  }
}

void sqlcpyt(SQL_GCB* gcb, SQLOP* fromnode, int32_t fromi, SQLOP* tonode, int32_t toi) {
  const SQLOP* f = fromi == -1 ? fromnode : sqwget(fromnode, fromi);
  // The copy is made before the old target goes: the source may lie in it.
  SQLOP* copy = f ? CopyTree(gcb, f) : nullptr;
  SQLOP* old = sqwget(tonode, toi);
  if (old) {
    sqlset(gcb, tonode, toi, nullptr);
    sqlfret(gcb, &old);
  }
  if (copy) sqlset(gcb, tonode, toi, copy);
}

int32_t sqltgff(uint32_t tag, const SQLOP* tfrom) {
  if (!tfrom || (hsdebugbuild && tfrom->code != SQL_FROM)) {
    if (hsdebugbuild) xpmlog(3, 314);
    return -1;
  }
  int32_t narg = sqlnarg(tfrom);
  for (int32_t j = 0; j < narg; ++j) {
    const SQLOP* c = sqwget(tfrom, j);
    if (c && (tag & c->tag) == tag) return j;
  }
  return -1;
}

SQLOP* sqltmx(SQL_GCB* gcb, SQLOP* expr, const char* name, int32_t len, SQLOP* x, int32_t x_i) {
  SQLOP* leaf = sqlaloc(gcb, SQL_NULL);
  leaf->u.vleaf.var = ++gcb->anum;
  if (!name) {
    name = sqltemp(gcb, 'A');
    len = 8;
  }
  int32_t n = len < 0 ? 0 : (len > 32 ? 32 : len);
  memcpy(leaf->u.vleaf.name, name, (size_t)n);
  leaf->u.vleaf.namelen = (int16_t)n;
  sqlsyma(gcb, leaf, expr, nullptr, 0, nullptr, nullptr, 0);
  leaf->u.symleaf.flags |= SQL_SYMLF_TEMP;
  if (x) sqlset(gcb, x, x_i, leaf);
  return leaf;
}

SQLOP* sqltmxa(SQL_GCB* gcb, SQLOP* expr, const char* name, int32_t len, SQLOP* x, int32_t x_i) {
  SQLOP* leaf = sqltmx(gcb, expr, name, len, nullptr, 0);
  SQLOP* a = sqlaloc(gcb, SQL_ASGN);
  sqlset(gcb, a, 0, leaf);
  sqlset(gcb, a, 1, expr);
  if (x) sqlset(gcb, x, x_i, a);
  return leaf;
}

const char* sqlsonm(int32_t code) {
  switch (code) {
    case SQL_UNIO:
      return "UNION";
    case SQL_UALL:
      return "UNION ALL";
    case SQL_XCPT:
      return "EXCEPT";
    case SQL_XALL:
      return "EXCEPT ALL";
    case SQL_NSCT:
      return "INTERSECT";
    case SQL_NALL:
      return "INTERSECT ALL";
    case SQL_OTRU:
      return "OUTER UNION";
    default:
      return "***UNKNOWN SET OPERATOR***";
  }
}

int32_t sqlrsf(SQL_GCB* gcb, SQLOP* op) {
  if (!op) return 0;
  if (op->code == SQL_SYM) {
    bool decided = false;
    int32_t r = SymAggregate(gcb, op, &decided);
    if (decided) return r;
  } else if (sqlisleaf(op->code)) {
    return 0;
  }
  SQLTRV trv{gcb, op, -1, 0};
  while (SQLOP* n = sqltrav(&trv)) {
    if (sqlisstep(n->code)) {
      sqlhold(gcb);
      continue;
    }
    if (n->code != SQL_SYM) continue;
    bool decided = false;
    if (SymAggregate(gcb, n, &decided)) {
      sqltxit(gcb);
      return 1;
    }
  }
  return 0;
}

void sqldsfn(SQL_GCB* gcb, SQLOP* f) {
  int32_t narg = sqlnarg(f);
  SQLOP* head = sqwget(f, 0);
  if (narg < 1 || !head || head->code != SQL_SYM || !head->u.symleaf.sym) return;
  auto* par = static_cast<FNCPAR*>(sqlmem(gcb, (int64_t)FNCPAR_SIZE(narg), 0));
  head->u.symleaf.sym->u.func.par = par;
  par->access = 1;
  par->par[0].loc.argc = narg - 1;
  for (int32_t i = 1; i < narg; ++i) {
    const SQLOP* a = sqwget(f, i);
    par->par[i].type = (char)(a && a->type < 0 ? FNC_TNUM : FNC_TCHR);
  }
}

int32_t sqlexcl(SQL_GCB*, SQLDS* ds) {
  const SQLDSIO* io = sqldsio(nullptr);
  auto* fid = static_cast<XO_FID*>(ds->fid);
  if (!fid) return 0;
  XHSHRSTR shr{};
  if (io->info(fid, 26, &shr) < 0) return 0;
  if (Exclusive(shr)) return 1;
  if (ds->opt && ds->optlen > 0 && ControlLevelGiven(ds->opt, ds->optlen)) return 0;
  shr.shr1 = 2;
  if (io->info(fid, 27, &shr) < 0) return 0;
  if (io->reopen(fid, ds->type) < 0) return 0;
  if (io->info(fid, 26, &shr) < 0) return 0;
  return Exclusive(shr) ? 1 : 0;
}

void sqlsseq(SQL_GCB* gcb, char* rtab) {
  const char c = gcb->opt.trantab[0];
  if (c != '\0' && c != ' ')
    memcpy(rtab, gcb->opt.trantab, 8);
  else
    memset(rtab, ' ', 8);
}

int32_t sqlmagk(SQL_GCB* gcb, const char* s) {
  if (!s) return 0;
  const char* m = gcb->opt.sqlmagic;
  int ml = (int)strnlen(m, sizeof gcb->opt.sqlmagic);
  int sl = (int)strlen(s);
  return zstrndx(m, ml, s, sl) >= 0 ? 1 : 0;
}

void sqldlnk(SQL_GCB* gcb, SQLOP* op) {
  if (!op || !op->nodeinfo) return;
  auto* want = static_cast<SQSTEP*>(op->nodeinfo);
  SQSTEP* prev = nullptr;
  for (auto* s = static_cast<SQSTEP*>(gcb->steplist); s; prev = s, s = s->next) {
    if (s != want) continue;
    if (prev)
      prev->next = s->next;
    else
      gcb->steplist = s->next;
    return;
  }
}

void sqlmako(SQL_GCB* gcb, SQLOP* ceq, uint32_t outertag) {
  SQLOP* l = sqwget(ceq, 0);
  SQLOP* r = sqwget(ceq, 1);
  const uint64_t ltag = l ? l->tag : 0;
  if (PlanTraced(gcb, 0x20, "make_outer$")) xpmlog(3, 225, (long)ltag, (long)outertag);
  if ((ltag & outertag) != ltag) {
    sqlset(gcb, ceq, 0, r);
    sqlset(gcb, ceq, 1, l);
  }
}

void sqlswap(SQL_GCB* gcb, SQXJCC* jcc, SQLOP* join) {
  std::swap(jcc->outer_cd, jcc->inner_cd);
  std::swap(jcc->o_buf_id, jcc->i_buf_id);
  SQLOP* in = sqwget(join, 1);
  SQLOP* a = sqwget(in, 0);
  SQLOP* b = sqwget(in, 1);
  sqlset(gcb, in, 0, b);
  sqlset(gcb, in, 1, a);
  const uint32_t outertag = b ? (uint32_t)b->tag : 0;
  SQLOP* cond = sqwget(join, 3);
  if (!cond) return;
  if (cond->code == SQL_CEQ) {
    sqlmako(gcb, cond, outertag);
    return;
  }
  int32_t narg = sqlnarg(cond);
  for (int32_t i = 0; i < narg; ++i)
    if (SQLOP* c = sqwget(cond, i)) sqlmako(gcb, c, outertag);
}

int32_t sqlfuk(SQLOP* src, SQLDS* ds) {
  if (!ds || !ds->keys) return 0;
  const SQLOP* list = sqwget(src, 0);
  const int32_t n = sqlnarg(list);
  const SQLDSIO* io = sqldsio(nullptr);
  for (XIKEYSTR* k = ds->keys; k; k = k->next) {
    if (!(k->keyflags & (2 | 8)) || k->keyparts != n) continue;
    XIKSTAT st{};
    int32_t rc = io->stat(static_cast<XO_FID*>(ds->fid), k, &st);
    if (sqlxver(rc)) {
      if (hsdebugbuild) {
        const bool noalias = ds->aliaslen <= 0 || ds->alias[0] == ' ';
        xpslog("%2zfind_unique_key: problem getting stat info for %8b.%.*s", ds->lib,
               noalias ? (int)ds->memlen : (int)ds->aliaslen, noalias ? ds->mem : ds->alias);
      }
      continue;
    }
    if (st.numvals == 0) continue;
    bool all = true;
    for (int32_t e = 0; e < k->keyparts && all; ++e) {
      const NAMESTR* nm = xikpart(k, e)->knamptr;
      bool found = false;
      for (int32_t j = 0; j < n && !found && nm; ++j) {
        const SQLOP* c = sqwget(list, j);
        found = c && c->code == SQL_SYM && c->u.symleaf.sym && c->u.symleaf.sym->var == nm->nvar0;
      }
      all = found;
    }
    if (!all) continue;
    if (k->keyflags & 4) continue;
    return 1;
  }
  return 0;
}
