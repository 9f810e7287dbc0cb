// The planner driver and the construction of step records.
#include <cstring>

#include "hs.h"
#include "sqlgcb.h"
#include "sqlpgb.h"
#include "sqlplnint.h"
#include "sqxstr.h"
#include "yp.h"

namespace {

constexpr int64_t kUniqMax = 32767;  // longest row a UNIQ step compares

// The step's function slot and name by node code; false for the codes
// whose function is set later (set operators, joins, summaries, star joins)
// and for codes without one (`known` false).
struct StepFun {
  sqxstepfp_t fun;
  const char* name;
  // May be null, and is called only when do_step is given a file list.
  void (*adorn)(SQL_GCB*, SQSTEP*, sqllstf*);
};

// False with `known` still true means that a later routine sets the function; do_step reports an
// error only when `known` is false.
bool FunOf(SQL_GCB* gcb, int code, StepFun* f, bool* known) {
  const SQXGFP& g = gcb->gfp;
  *known = true;
  switch (code) {
    case SQL_EXTR: *f = {g.sqxextr, "sqxextr", nullptr}; return true;
    case SQL_SRC: *f = {g.sqxsrc, "sqxsrc", adorn_src}; return true;
    case SQL_FIL: *f = {g.sqxfil, "sqxfil", adorn_frs}; return true;
    case SQL_UNIQ: *f = {g.sqxuniq, "sqxuniq", adorn_sort_or_uniq}; return true;
    case SQL_SORT: *f = {g.sqxsort, "sqxsort", adorn_sort_or_uniq}; return true;
    case SQL_STJ: *f = {g.sqxstj, "sqxstj", adorn_frs}; return true;
    case SQL_SOB: *f = {g.sqxsob, "sqxsob", nullptr}; return true;
    case SQL_REPS: *f = {g.sqxreps, "sqxreps", adorn_frs}; return true;
    // The parallel group-select steps: the grouped read's step function is
    // set directly (the table's slot stays empty); the join form's comes
    // with the join strategies.
    case SQL_XPGB: *f = {sqxxpgb, "sqxxpgb", adorn_pgb}; return true;
    case SQL_XPJN: *f = {sqxxpjn, "sqxxpjn", adorn_pgb}; return true;
    case SQL_UNIO:
    case SQL_UALL:
    case SQL_XCPT:
    case SQL_XALL:
    case SQL_NSCT:
    case SQL_NALL:
    case SQL_OTRU:
    case SQL_JOIN:
    case SQL_AGGR:
    case SQL_OTRJ:
    case SQL_XSTJ: return false;
    default: *known = false; return false;
  }
}

// At most size - 1 bytes are copied over a zeroed field, so a long name is cut but stays
// terminated.
void SetName(SQSTEP* u, const char* name) {
  memset(u->name, 0, sizeof u->name);
  memcpy(u->name, name, strlen(name) < sizeof u->name ? strlen(name) : sizeof u->name - 1);
}

// The next offset of a value of `sym` placed at `off`: numbers on
// multiples of 8, characters where they fall.
int64_t Place(const SQLSYM* sym, int64_t off) {
  // A number at offset 13 goes to (13 + 7) & ~7 = 16, one at 16 stays there, and a character value
  // at 13 stays at 13.
  return sym->type == 1 ? (off + 7) & ~int64_t{7} : off;
}

void Entry(SQXSYM* e, SQLSYM* sym, int64_t off) {
  e->sym = sym;
  e->l.type = sym->type;
  e->l.leng = sym->leng;
  e->buf_off = off;
}

// The symbol of a temporaries item: the assigned symbol of an ASGN, the
// symbol of a SYM leaf, else none.
SQLSYM* TempSym(const SQLOP* item) {
  if (!item) return nullptr;
  if (item->code == SQL_SYM) return item->u.symleaf.sym;
  if (item->code == SQL_ASGN) {
    const SQLOP* s = sqwget(item, 0);
    if (s && s->code == SQL_SYM) return s->u.symleaf.sym;
  }
  return nullptr;
}

// Either the planner's debug option turns tracing on or, in debug builds, the "plan$" switch.
bool PlanTrace(const SQL_GCB* gcb) {
  return (gcb->opt.dbg & SQL_DBG_PLAN) || (hsdebugbuild && sqldbg(gcb, "plan$"));
}

void Trace(SQL_GCB* gcb, int msg) {
  xpmlog(3, msg);
  sqltrep(gcb, gcb->sqltree);
}

// Output map of child 0; answers whether a "coun" symbol is in it.
int32_t OutputMap(SQL_GCB* gcb, SQLOP* step, SQSTEP* u, bool* coun) {
  *coun = false;
  // Cleared first, so a step without an output list ends up with an empty map and not with values
  // from an earlier call.
  u->xsym = nullptr;
  u->xsymn = 0;
  u->bufleng = 0;
  SQLOP* obj = sqwget(step, 0);
  if (!obj) return 0;
  int32_t rc = 0;
  const int32_t n = obj->u.node.narg;
  // Sized for all children, though only the accepted ones are entered; k counts those and becomes
  // xsymn.
  u->xsym = n > 0 ? static_cast<SQXSYM*>(sqlmem(gcb, (int64_t)sizeof(SQXSYM) * n, 0)) : nullptr;
  int64_t off = 0;
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i) {
    SQLOP* c = sqwget(obj, i);
    if (!c || c->code != SQL_SYM || !c->u.symleaf.sym) {
      xpmlog(3, 217, c ? (int)c->code : -1);
      rc = -1;
      // The walk goes on after a bad child, so one call reports them all and still ends in -1.
      continue;
    }
    SQLSYM* sym = c->u.symleaf.sym;
    off = Place(sym, off);
    Entry(&u->xsym[k++], sym, off);
    off += sym->leng;
    if (sym->symtype == SQL_SYM_COUN) *coun = true;
  }
  u->xsymn = k;
  // The length ends with the last value, without padding: a 3-byte character value and then an
  // 8-byte number lie at 0 and 8 and give 16; in the reverse order they lie at 0 and 8 and give
  // 11.
  u->bufleng = off;
  return rc;
}

// Lays out the symbols of three lists (children 5, 6 and 7) one after another in a single buffer,
// source[0], with one map xtmp over all of them.
int32_t Temporaries(SQL_GCB* gcb, SQLOP* step, SQSTEP* u, bool coun) {
  SQLOP* lists[3] = {sqwget(step, 5), sqwget(step, 6), sqwget(step, 7)};
  int32_t total = 0;
  for (SQLOP* l : lists)
    if (l && !sqlisleaf(l->code)) total += l->u.node.narg;
  if (hsdebugbuild && PlanTrace(gcb)) xpmlog(3, 219, (int)total);
  if (total <= 0) {
    // A step with a "coun" symbol gets a buffer even when it has no temporaries, so source[0] is
    // set for it too.
    if (coun) u->source[0] = static_cast<char*>(sqlmem(gcb, 1, 0));
    return 0;
  }
  int32_t rc = 0;
  u->xtmp = static_cast<SQXSYM*>(sqlmem(gcb, (int64_t)sizeof(SQXSYM) * total, 0));
  int64_t off = 0;
  int32_t k = 0;
  for (SQLOP* l : lists) {
    if (!l || sqlisleaf(l->code)) continue;
    for (int32_t i = 0; i < l->u.node.narg; ++i) {
      SQLOP* item = sqwget(l, i);
      SQLSYM* sym = TempSym(item);
      if (!sym) {
        xpmlog(3, 218, item ? (int)item->code : -1);
        rc = -1;
        continue;
      }
      off = Place(sym, off);
      Entry(&u->xtmp[k], sym, off);
      // Temporaries carry their offset in the value descriptor as well as in buf_off; the two must
      // stay equal.
      u->xtmp[k].l.offset = off;
      ++k;
      off += sym->leng;
    }
  }
  u->xtmpn = k;
  u->source[0] = static_cast<char*>(sqlmem(gcb, off > 0 ? off : 1, 0));
  return rc;
}

// A UNIO under a FROM under a UNIO: the outer UNION removes the duplicates.
void RecodeInnerUnion(SQL_GCB* gcb, SQLOP* t) {
  // The ancestors are looked up from the walk's current place, not from t, so this must run while
  // the walk stands on t.
  if (t->code != SQL_UNIO) return;
  SQLOP *parent = nullptr, *grand = nullptr;
  int32_t i = 0;
  sqlupn(gcb, 1, &parent, &i);
  sqlupn(gcb, 2, &grand, &i);
  if (parent && parent->code == SQL_FROM && grand && grand->code == SQL_UNIO) t->code = SQL_UALL;
}

// The step walk, children before parents.
int32_t StepWalk(SQL_GCB* gcb, sqllstf* lf, bool* remerge) {
  // Results are ORed and the walk goes on after a failure, so later nodes are still planned and
  // their errors reported.
  int32_t err = 0;
  int32_t noopt_join_cnt = 0;
  int32_t num_hash_joins = 0;
  SQLTRV trv{gcb, gcb->sqltree, -2, 0};
  for (SQLOP* t; (t = sqltrav(&trv)) != nullptr;) {
    if (t->code == SQL_SSEL) err |= do_select(gcb, t);
    if (t->code == SQL_SDEL) err |= do_delete(gcb, t);
    // Runs before the branches below: do_step makes the record and its maps, and for set
    // operators, joins and summaries it leaves the function to the routine called next.
    if (sqlisstep(t->code)) err |= do_step(gcb, t, lf);
    if (t->code >= SQL_SETL && t->code <= SQL_SETH) {
      // Recoded before do_setop, which then plans the inner node as a UALL.
      RecodeInnerUnion(gcb, t);
      err |= do_setop(gcb, t, lf);
    } else if (t->code == SQL_JOIN) {
      // The two join counters are shared with plan_otrj and run on over the whole statement.
      err |= do_join(gcb, t, lf, &noopt_join_cnt, &num_hash_joins, 0);
    } else if (t->code == SQL_AGGR) {
      int32_t refs = 0;
      auto* u = static_cast<SQSTEP*>(t->nodeinfo);
      const int32_t rm = rmdetected(gcb, t, &refs);
      if (u) {
        // The attributes are set ahead of do_aggr, so they are in the record when it runs.
        if (rm) u->attribs |= SQX_ATTR_REMERGE;
        if (refs) u->attribs |= SQX_ATTR_STATREF;
        if (sqwget(t, 3)) u->attribs |= SQX_ATTR_GROUPBY;
      }
      if (rm) *remerge = true;
      err |= do_aggr(gcb, t, lf);
    } else if (t->code == SQL_OTRJ) {
      err |= plan_otrj(gcb, t, lf, &noopt_join_cnt, &num_hash_joins, 0);
    }
    if (t->code >= SQL_CEQ && t->code <= SQL_CGE) {
      SQLOP* sq = sqwget(t, 1);
      if (sq && sq->code == SQL_SUBC) err |= do_anyall(gcb, t, sq);
    }
  }
  return err;
}

// An EXTR read again by each run of a correlated subquery: the node becomes
// an STJ over a copy of itself, which stores the rows.
void WrapExtr(SQL_GCB* gcb, SQLOP* t) {
  // The copy takes over the node's contents while t keeps its address, so the parent's link to t
  // stays good and now leads to the STJ.
  SQLOP* copy = sqlaloc(gcb, SQL_EXTR);
  sqlcopo(t, copy);
  // The step record went along with the copy, so its back pointer must be turned from t to the
  // copy.
  if (auto* cu = static_cast<SQSTEP*>(copy->nodeinfo)) cu->step = copy;
  // Without this, t and the copy would both hold the same children.
  memset(&t->u, 0, sizeof t->u);
  t->code = SQL_STJ;
  t->nodeinfo = nullptr;
  if (SQLOP* list = sqwget(copy, 0)) sqlset(gcb, t, 0, sqlcpy(gcb, list));
  sqlset(gcb, t, 1, copy);
  sqxstep(gcb, t);
}

// Child 0 of the call is the subquery; any further children are outer values, so two or more
// children mean correlated.
bool IsCorrelated(const SQSTEP* cur) {
  return cur && cur->step && cur->step->code == SQL_SUBC && cur->step->u.node.narg >= 2;
}

// The subquery walk: links subquery steps and the enclosing subquery of
// every step.  Answers the OR of the results; *linked when a SUBC was met.
int32_t SubqueryWalk(SQL_GCB* gcb, sqllstf* lf, bool* linked) {
  int32_t err = 0;
  // The innermost subquery the walk is inside, null outside of any.
  SQSTEP* cur = nullptr;
  SQLTRV trv{gcb, gcb->sqltree, -3, 0};
  for (SQLOP* t; (t = sqltrav(&trv)) != nullptr;) {
    if (trv.dir == SQL_TRV_LEAVE) {
      // Leaving a subquery makes the enclosing one current again through its subq link: after B
      // inside A, cur is A.
      if (t->code == SQL_SUBC && t->nodeinfo) cur = static_cast<SQSTEP*>(t->nodeinfo)->subq;
      continue;
    }
    if (t->code == SQL_SUBC) {
      // Called before cur changes, so it is given the enclosing subquery and not the call's own
      // record.
      err |= do_subcall(gcb, t, cur, lf);
      if (auto* u = static_cast<SQSTEP*>(t->nodeinfo)) {
        u->gcb = gcb;
        cur = u;
      }
      *linked = true;
    }
    if (t->code == SQL_EXTR && IsCorrelated(cur)) {
      SQLOP* parent = nullptr;
      int32_t i = 0;
      sqlup(gcb, &parent, &i);
      // The parent test also ends the wrapping: when the walk comes to the copy under the new STJ,
      // its parent is an STJ and it is left alone.
      if (parent && parent->code != SQL_STJ) {
        WrapExtr(gcb, t);
        // The new STJ was not there during StepWalk, so its maps and function are set here;
        // without a file list its adorn routine is not run.
        err |= do_step(gcb, t, nullptr);
      }
    }
    if (t->code == SQL_REPS) {
      SQLOP* counted = sqwget(t, 3);
      // Child 3 may be a FROM list, a single item or absent, giving its length, 1 or 0.
      const int32_t n = counted && counted->code == SQL_FROM ? counted->u.node.narg
                        : counted                            ? 1
                                                             : 0;
      for (int32_t i = 0; i < n; ++i) {
        SQLOP* item = counted->code == SQL_FROM ? sqwget(counted, i) : counted;
        if (!item || sqlisleaf(item->code)) continue;
        SQLOP* obj = sqwget(item, 0);
        if (obj) sqlfret(gcb, &obj);
        // The item's output list is replaced by an empty one, so that no columns are named in it.
        sqlset(gcb, item, 0, sqlaloc(gcb, SQL_OBJ));
      }
    }
    if (sqlisstep(t->code) && t->nodeinfo) {
      auto* u = static_cast<SQSTEP*>(t->nodeinfo);
      u->subq = cur;
      u->gcb = gcb;
    }
  }
  return err;
}

}  // namespace

// Fills the step's record, making it if there is none: output map, temporaries, then function and
// name. Any failure is answered as -1.
int32_t do_step(SQL_GCB* gcb, SQLOP* step, sqllstf* listfcb) {
  auto* u = static_cast<SQSTEP*>(step->nodeinfo);
  if (!u) u = sqxstep(gcb, step);
  bool coun = false;
  int32_t rc = OutputMap(gcb, step, u, &coun);
  // Needs bufleng, so it follows OutputMap; a row of exactly 32767 bytes still passes.
  if (step->code == SQL_UNIQ && u->bufleng > kUniqMax) {
    xpmlog(3, 198, (int)kUniqMax, (long)u->bufleng, (int)kUniqMax);
    return -1;
  }
  rc |= Temporaries(gcb, step, u, coun);
  StepFun f{};
  bool known = true;
  if (FunOf(gcb, step->code, &f, &known)) {
    u->fun = f.fun;
    SetName(u, f.name);
    if (step->code == SQL_XPGB || step->code == SQL_XPJN) {
      SQLOP* in = sqwget(step, 1);
      // Relies on the input's record being there already, which the children-first order of
      // StepWalk provides.
      u->stephook = in ? in->nodeinfo : nullptr;
    }
    if (f.adorn && listfcb) f.adorn(gcb, u, listfcb);
  } else if (!known) {
    xpmlog(3, 197, sqlcode(gcb, step->code));
    rc = -1;
  }
  return rc ? -1 : 0;
}

int32_t do_select(SQL_GCB* gcb, SQLOP* step) {
  // On entry nodeinfo may hold the table to create. It is taken out before sqxstep puts the step
  // record there, and kept in stephook; a second call would mistake the record for a table.
  void* table = step->nodeinfo;
  step->nodeinfo = nullptr;
  SQSTEP* u = sqxstep(gcb, step);
  if (table) {
    u->fun = gcb->gfp.sqxcrta;
    SetName(u, "sqxcrta");
    u->stephook = table;
  } else {
    u->fun = gcb->gfp.sqxslct;
    SetName(u, "sqxslct");
  }
  return 0;
}

int32_t sqlplan(SQL_GCB* gcb) {
  int32_t rc = resolve_symobs(gcb, nullptr, gcb->sqltree);
  if (rc != 0) return rc;
  const bool trace = PlanTrace(gcb);
  if (trace) Trace(gcb, 203);
  if ((gcb->opt.opt & SQL_OPT_GRPSEL) && (gcb->flags & 0x1)) {
    rc = do_pgbcheck(gcb);
    if (rc != 0) return rc;
  }
  int32_t err = sqlpbrn(gcb);
  sqlpjd(gcb);
  // Either bit ends planning here with 1, before step records are built by the walks below.
  if (gcb->preprc & (0x2 | 0x4)) return 1;
  // Has to follow sqlpjd, since it works on the decomposed joins, and to precede StepWalk, since
  // it adds columns to output lists from which the maps are made. Its answer is a count of moved
  // conditions, so it is not ORed into err.
  late_subq(gcb);
  sqllstf lf;
  sqllsti(&lf);
  SQLOP* root = gcb->sqltree;
  if (root && root->code == SQL_SINS) err |= do_insert(gcb);
  if (root && root->code == SQL_SUPD) {
    err |= do_update(gcb, root);
    if (hsdebugbuild && trace) Trace(gcb, 205);
  }
  bool remerge = false;
  err |= StepWalk(gcb, &lf, &remerge);
  if (remerge) {
    xpmlog(3, 194);
    if (hsdebugbuild && trace) Trace(gcb, 206);
  }
  err |= sqlpooi(gcb);
  bool linked = false;
  // Comes after StepWalk because it links the records made there.
  err |= SubqueryWalk(gcb, &lf, &linked);
  if (linked && hsdebugbuild && trace) Trace(gcb, 207);
  err |= sqlpbuf(gcb);
  if (trace) Trace(gcb, 208);
  return err;
}
