// The assignment pass: calculated columns, their lists on the steps and
// the names that name resolution left unbound.
#include <cstdlib>
#include <cstring>

#include "sqlgcb.h"
#include "sqlsem.h"
#include "sqlsemint.h"
#include "sqxstr.h"
#include "yp.h"
#include "zstr.h"

namespace {

using namespace sqlsem;

// Walks the SQL tree and, for each query step, makes symbols for its computed columns and then
// binds names still open in its clauses. The lists travel upward: build_assign moves a source's
// lists from slots 5 and 6 into slot 6 of the step that reads it, and puts the step's own new
// symbols in slot 5 for its reader in turn. A source must therefore be finished before its
// consumer. sqlasgn picks a handler by node code, and the handlers run build_assign, directly or
// through asgn_step, before lookup needs the lists. Problems are recorded as bits in gcb->preprc.
constexpr uint64_t kDbgAsgn = 0x2;


// The first match of `name` among the first `n` entries of `list`; with
// `novar` only real calculations count (no columns, no plain renames).
SQLOP* find_name(SQL_GCB* gcb, const char* name, int32_t namelen, int32_t num, SQLOP* list, int32_t n,
                bool novar) {
  // The count is a prefix limit: 0 switches the list off, and a value above the list's length is
  // cut back to it.
  if (n > Count(list)) n = Count(list);
  for (int32_t i = 0; i < n; ++i) {
    SQLOP* k = sqwget(list, i);
    // An entry that is not a bound symbol ends the search with an error, even if a later entry
    // would have matched.
    if (!k || k->code != SQL_SYM || !k->u.symleaf.sym) {
      xpmlog(3, 104);
      gcb->preprc |= SQL_PRE_ERROR;
      return nullptr;
    }
    const SQLSYM* s = k->u.symleaf.sym;
    if (s->namelen != namelen || wzstcmn(s->name, s->namelen, name, namelen) != 0) continue;
    // With `num` 0 the name alone decides. The sign is dropped because set_tags uses a negative
    // number to mark outer references, so -3 matches var 3.
    if (num != 0 && s->var != std::abs(num)) continue;
    if (novar) {
      if (s->symtype == SQL_SYM_VAR) continue;
      // A column defined as x+1 passes, while one whose whole expression is a column symbol is
      // skipped as a rename, and the search goes on to later entries.
      const SQLOP* e = s->symtype == SQL_SYM_ASGN ? s->u.asgn.expr : nullptr;
      if (e && e->code == SQL_SYM && e->u.symleaf.sym && e->u.symleaf.sym->symtype == SQL_SYM_VAR) continue;
    }
    return k;
  }
  return nullptr;
}

// l1 wins when both lists hold the name. If neither does, the leaf keeps its code, which is how
// set_tags recognises a failed binding.
void lookup_tag(SQL_GCB* gcb, SQLOP* t, SQLOP* l1, int32_t l1n, SQLOP* l2, int32_t l2n, int32_t subsel,
               bool novar) {
  SQLOP* f = find_name(gcb, t->u.vleaf.name, t->u.vleaf.namelen, t->u.vleaf.var, l1, l1n, novar);
  if (!f) f = find_name(gcb, t->u.vleaf.name, t->u.vleaf.namelen, t->u.vleaf.var, l2, l2n, novar);
  if (!f) return;
  sqlsymx(gcb, t, f->u.symleaf.sym);
  // A name bound from inside a nested step carries tag 0, so it adds no source bits when set_tags
  // combines the tags of its parents.
  if (subsel >= 1) {
    t->u.symleaf.flags |= SQL_SYMLF_CORR;
    t->tag = 0;
  }
  if (novar) t->u.symleaf.flags |= SQL_SYMLF_CALC;
}

// Binds the ANAM and XNAM leaves of `t`: plain names in l1 then l2,
// CALCULATED names in l2 then l1 (with their own counts).
void lookup(SQL_GCB* gcb, SQLOP* t, SQLOP* l1, int32_t l1n, int32_t l1c, SQLOP* l2, int32_t l2n, int32_t l2c) {
  if (!t) return;
  // Counts the steps open below `t`, not `t` itself. A name directly in `t` is bound at depth 0,
  // one in a subquery at depth 1 or more and so is flagged as correlated.
  int32_t depth = 0;
  SQLTRV trv{gcb, t, -3, 0};
  while (SQLOP* n = sqltrav(&trv)) {
    if (n != t && sqlisstep(n->code)) depth += trv.dir == SQL_TRV_ENTER ? 1 : -1;
    if (trv.dir != SQL_TRV_ENTER) continue;
    if (n->code == SQL_ANAM)
      lookup_tag(gcb, n, l1, l1n, l2, l2n, depth, false);
    else if (n->code == SQL_XNAM)
      lookup_tag(gcb, n, l2, l2c, l1, l1c, depth, true);
  }
}

// Binds the plain names of an expression and returns the tag of its root. Names found in neither
// list are handed to sqlursv under gcb->unresolved. Children must be visited before their parents
// for the new tags to reach the root.
uint64_t set_tags(SQL_GCB* gcb, SQLOP* tree, SQLOP* ta, int32_t ta_n, SQLOP* tc, int32_t tc_n) {
  if (!tree) return 0;
  bool resolved = false;
  SQLTRV trv{gcb, tree, -2, 0};
  while (SQLOP* n = sqltrav(&trv)) {
    if (n->code == SQL_ANAM) {
      lookup_tag(gcb, n, ta, ta_n, tc, tc_n, n->u.vleaf.var < 0 ? 1 : 0, false);
      if (n->code == SQL_SYM)
        resolved = true;
      else
        sqlursv(gcb, n->u.vleaf.name, n->u.vleaf.namelen, &gcb->unresolved);
    } else if (resolved && !sqlisleaf(n->code)) {
      // Rebuilt as the OR of the children's tags: 1 and 4 give 5. Before the first name is bound
      // this is skipped, so existing tags stand.
      uint64_t tag = 0;
      for (int32_t i = 0; i < n->u.node.narg; ++i)
        if (const SQLOP* k = sqwget(n, i)) tag |= k->tag;
      n->tag = tag;
    }
  }
  return tree->tag;
}

// Appends `v` to the list of code `code` in slot `slot` of `step`.
SQLOP* ListIn(SQL_GCB* gcb, SQLOP* step, int32_t slot, int32_t code) {
  // Returns the list in the slot, creating an empty one if there is none; the callers do the
  // appending with sqlset and index -1.
  SQLOP* l = sqwget(step, slot);
  if (!l) {
    l = sqlaloc(gcb, code);
    sqlset(gcb, step, slot, l);
  }
  return l;
}

void Sources(SQLOP* sel, SQLOP** from, int32_t* n) {
  SQLOP* src = sqwget(sel, 1);
  if (src && src->code == SQL_FROM) {
    *from = src;
    *n = src->u.node.narg;
  } else {
    *from = nullptr;
    *n = src ? 1 : 0;
  }
}

void build_assign(SQL_GCB* gcb, SQLOP* sel) {
  SQLOP* from = nullptr;
  int32_t nsrc = 0;
  Sources(sel, &from, &nsrc);
  int32_t appended = 0;
  // With the slot as the outer loop, the slot 5 entries of all sources come before any slot 6
  // entry, so a source's own computed columns are found ahead of those it passed on.
  for (int32_t slot : {5, 6}) {
    for (int32_t i = 0; i < nsrc; ++i) {
      SQLOP* src = from ? sqwget(from, i) : sqwget(sel, 1);
      if (!src || src->code <= SQL_LFHI) continue;
      SQLOP* list = sqwget(src, slot);
      if (!list) continue;
      SQLOP* alst = ListIn(gcb, sel, 6, SQL_ALST);
      for (int32_t k = 0; k < Count(list); ++k) {
        if (SQLOP* e = sqwget(list, k)) {
          // The entry changes owner here. The source's slot is cleared after the loop so that the
          // same node is not reachable from two lists.
          sqlset(gcb, alst, -1, e);
          ++appended;
        }
      }
      *KidSlot(src, slot) = nullptr;
    }
  }
  SQLOP* alst = sqwget(sel, 6);
  SQLOP* obj = sqwget(sel, 0);
  SQLOP* source = sqwget(sel, 1);
  for (int32_t j = 0; j < Count(obj); ++j) {
    SQLOP* item = sqwget(obj, j);
    if (!item || item->code != SQL_ASGN) continue;
    SQLOP* leaf = sqwget(item, 0);
    if (!leaf || !sqlisleaf(leaf->code) || leaf->code == SQL_SYM) continue;  // made already
    SQLOP* e = sqwget(item, 1);
    // Only the lists inherited from the sources are searched here; a reference to another column
    // of this same step has to wait for lookup.
    leaf->tag = set_tags(gcb, e, alst, appended, nullptr, 0);
    e = sqwget(item, 1);
    const SQLOP* lab = sqwget(item, 2);
    const SQLOP* fmt = sqwget(item, 3);
    const SQLOP* infmt = sqwget(item, 4);
    const SQLOP* len = sqwget(item, 5);
    SQLSYM* s = sqlsyma(gcb, leaf, e, lab ? lab->u.cleaf.c : nullptr, lab ? lab->u.cleaf.leng : 0,
                        fmt ? &fmt->u.fmt : nullptr, infmt ? &infmt->u.fmt : nullptr,
                        len ? (int32_t)len->u.nleaf.nbr : 0);
    s->type = s->leng = 0;
    leaf->u.symleaf.d.type = leaf->u.symleaf.d.leng = 0;
    leaf->type = 0;
    // An expression without source bits, such as a constant, takes the tag of the whole source, so
    // that symbol, leaf and expression agree. The symbol keeps just the low 32 bits.
    if (!e || e->tag == 0) {
      uint64_t tag = source ? source->tag : 0;
      s->tag = (int32_t)(uint32_t)tag;
      leaf->tag = tag;
      if (e) e->tag = tag;
    }
    // The label, formats and length were operands for sqlsyma, so they may be freed only after
    // that call. The item is then cut to target and expression.
    for (int32_t k = 2; k < Count(item) && k <= 5; ++k) {
      SQLOP** slot = KidSlot(item, k);
      if (*slot) sqlfret(gcb, slot);
    }
    item->u.node.narg = 2;
    // The list gets its own node, since the next step up will take it over while the original leaf
    // stays in the item.
    SQLOP* copy = sqlaloc(gcb, SQL_SYM);
    sqlcopo(leaf, copy);
    sqlset(gcb, ListIn(gcb, sel, 5, SQL_CLST), -1, copy);
  }
  if (hsdebugbuild && sqldbg(gcb, "buildassign")) {
    xpslog("%nSub-Tree after build_assign.%n");
    sqltrep(gcb, sel);
  }
}

bool UserIn(const SQLOP* list, bool under) {
  for (int32_t i = 0; i < Count(list); ++i) {
    const SQLOP* k = sqwget(list, i);
    if (under) k = sqwget(k, 0);
    if (k && k->code == SQL_USER) return true;
  }
  return false;
}

void asgn_step(SQL_GCB* gcb, SQLOP* t) {
  build_assign(gcb, t);
  SQLOP* alst = sqwget(t, 6);
  SQLOP* clst = sqwget(t, 5);
  int32_t a = Count(alst), b = Count(clst);
  SQLOP* obj = sqwget(t, 0);
  // Item j sees only the first j entries of clst for CALCULATED names, so item 2 can use entries 0
  // and 1. Plain names are looked up in alst alone, hence the count of 0 for clst.
  for (int32_t j = 0; j < Count(obj); ++j) lookup(gcb, sqwget(obj, j), alst, a, 0, clst, 0, j);
  // Plain names may not reach this step's own columns here, but CALCULATED ones may, and those try
  // clst before alst.
  lookup(gcb, sqwget(t, 2), alst, a, a, clst, 0, b);
  SQLOP* grp = sqwget(t, 3);
  lookup(gcb, grp, alst, a, a, clst, b, b);
  // The lists are swapped: plain names prefer this step's columns over inherited ones, and
  // CALCULATED names try alst first.
  lookup(gcb, sqwget(t, 4), clst, b, b, alst, a, a);
  if (grp && grp->code == SQL_GRP && UserIn(grp, false)) {
    xpmlog(3, 638);
    gcb->preprc |= SQL_PRE_ERROR;
  }
}

void asgn_sort(SQL_GCB* gcb, SQLOP* t) {
  build_assign(gcb, t);
  // build_assign reads the old object list, so the empty one may go in only after it.
  sqlset(gcb, t, 0, sqlaloc(gcb, SQL_OBJ));
  SQLOP* alst = sqwget(t, 6);
  SQLOP* clst = sqwget(t, 5);
  int32_t a = Count(alst), b = Count(clst);
  SQLOP* ordr = sqwget(t, 3);
  lookup(gcb, ordr, alst, a, a, clst, b, b);
  // Each sort entry wraps its expression, so the test looks at the entry's first child rather than
  // the entry itself.
  if (UserIn(ordr, true)) {
    xpmlog(3, 638);
    gcb->preprc |= SQL_PRE_ERROR;
  }
}

void asgn_otrj(SQL_GCB* gcb, SQLOP* t) {
  asgn_step(gcb, t);
  SQLOP* jtag = sqwget(t, 3);
  SQLOP* from = sqwget(t, 1);
  if (!jtag || jtag->code != SQL_JTAG || !from) return;
  // Only the last decimal digit selects the side: 1 takes the first source's tag, 2 the second's,
  // 3 that of the whole FROM. A value of 12 therefore acts as 2.
  switch (jtag->u.jtag.jds % 10) {
    case 1:
      jtag->u.jtag.tagfrom = (int32_t)(sqwget(from, 0) ? sqwget(from, 0)->tag : 0);
      break;
    case 2:
      jtag->u.jtag.tagfrom = (int32_t)(sqwget(from, 1) ? sqwget(from, 1)->tag : 0);
      break;
    case 3:
      jtag->u.jtag.tagfrom = (int32_t)from->tag;
      break;
    default:
      if (hsdebugbuild) xpslog("asgn_otrj: jtag.jds??");
      break;
  }
}

// Copies label, formats and length from the two operands of a set operation to the result column.
// Each attribute is settled separately and the first operand having it wins: if operand 0 has only
// a label and operand 1 a label and a format, the result gets label 0 and format 1. The target
// must already be a symbol, so asgn_step has to run first.
void inherit(SQL_GCB* gcb, SQLOP* asgn, SQLOP* swit) {
  SQLOP* leaf = sqwget(asgn, 0);
  if (!leaf || leaf->code != SQL_SYM || !leaf->u.symleaf.sym) return;
  if (hsdebugbuild && sqldbg(gcb, "inherit")) {
    xpslog("%nInherit this.%n");
    sqltrep(gcb, asgn);
  }
  SQLSYM* to = leaf->u.symleaf.sym;
  bool lab = false, fmt = false, infmt = false, len = false;
  auto has = [](const SQLOP_FMT& f) { return f.name[0] != ' ' || f.wid >= 1; };
  for (int32_t i = 0; i < 2; ++i) {
    const SQLOP* c = sqwget(swit, i);
    if (!c || c->code != SQL_SYM || !c->u.symleaf.sym) continue;
    const SQLSYM* s = c->u.symleaf.sym;
    if (!lab && s->lab) {
      to->lab = s->lab;  // the text and its length travel together
      to->lablen = s->lablen;
      lab = true;
    }
    if (!fmt && has(s->fmt)) {
      to->fmt = s->fmt;
      fmt = true;
    }
    if (!infmt && has(s->infmt)) {
      to->infmt = s->infmt;
      infmt = true;
    }
    if (!len && s->optlen >= 1) {
      to->optlen = s->optlen;
      len = true;
    }
  }
}

void asgn_setop(SQL_GCB* gcb, SQLOP* t) {
  asgn_step(gcb, t);
  SQLOP* obj = sqwget(t, 0);
  for (int32_t j = 0; j < Count(obj); ++j) {
    SQLOP* item = sqwget(obj, j);
    SQLOP* e = item && item->code == SQL_ASGN ? sqwget(item, 1) : nullptr;
    if (e && e->code == SQL_SWIT) inherit(gcb, item, e);
  }
}

void asgn_view(SQL_GCB* gcb, SQLOP* t) {
  // Sorts are skipped because asgn_sort leaves them an empty object list; the columns to match are
  // those of the query below.
  SQLOP* q = sqwget(t, 1);
  while (q && q->code == SQL_SORT) q = sqwget(q, 1);
  SQLOP* under = sqwget(q, 0);
  SQLOP* obj = sqwget(t, 0);
  // Columns pair up by position, so a differing count stops the view before asgn_step runs.
  if (Count(obj) != Count(under)) {
    xpmlog(3, 106);
    gcb->preprc |= SQL_PRE_ERROR;
    return;
  }
  for (int32_t j = 0; j < Count(obj); ++j) {
    SQLOP* item = sqwget(obj, j);
    if (!item || item->code != SQL_ASGN) continue;
    SQLOP* u = sqwget(under, j);
    if (u && u->code == SQL_ASGN) u = sqwget(u, 0);
    if (!u || !sqlisleaf(u->code)) {
      xpmlog(3, 107);
      gcb->preprc |= SQL_PRE_ERROR;
      continue;
    }
    // The view column gets a copy of the underlying leaf as its expression, in place of any old
    // one. This must precede asgn_step, which builds the symbol from that expression.
    SQLOP* copy = sqlcpy(gcb, u);
    if (SQLOP** slot = item->u.node.narg > 1 ? KidSlot(item, 1) : nullptr; slot && *slot) sqlfret(gcb, slot);
    sqlset(gcb, item, 1, copy);
  }
  asgn_step(gcb, t);
}

void asgn_into(SQL_GCB* gcb, SQLOP* t) {
  SQLOP *parent = nullptr, *grand = nullptr, *above = nullptr;
  int32_t i = 0, gi = 0, ai = 0;
  sqlup(gcb, &parent, &i);
  sqlupn(gcb, 2, &grand, &gi);
  sqlupn(gcb, 3, &above, &ai);
  // An INTO directly below a sort is left alone; this also covers one that the code below has
  // moved there, should the walk meet it again.
  if (!parent || parent->code == SQL_SORT || parent->code == SQL_INTO) return;
  bool sortg = grand && grand->code == SQL_SORT;
  if ((grand && grand->code == SQL_SSEL) || (sortg && above && above->code == SQL_SSEL)) {
    int32_t n = t->u.node.narg;
    int32_t m = Count(sqwget(parent, 0));
    if (m < n) {
      xpmlog(3, 86);
      gcb->preprc |= SQL_PRE_WARN;
      // Surplus targets are freed and the count lowered: with 4 targets and 3 columns, target 3
      // goes.
      for (int32_t k = m; k < n; ++k)
        if (SQLOP** slot = KidSlot(t, k); *slot) sqlfret(gcb, slot);
      t->u.node.narg = m;
    } else if (n < m) {
      xpmlog(3, 87);
      gcb->preprc |= SQL_PRE_WARN;
    }
    // When a sort lies above the query, the targets move to the sort's slot 10. The old slot is
    // cleared first so that the node has one parent.
    if (sortg) {
      *KidSlot(parent, i) = nullptr;
      sqlset(gcb, grand, 10, t);
    }
    return;
  }
  xpmlog(3, 85);
  gcb->preprc |= SQL_PRE_WARN;
  // Outside those positions the INTO is dropped with a warning, and `t` must not be used after
  // this.
  SQLOP** slot = KidSlot(parent, i);
  if (slot && *slot == t) sqlfret(gcb, slot);
}

}  // namespace

void sqlasgn(SQL_GCB* gcb) {
  bool dbg = (gcb->opt.dbg & kDbgAsgn) || (hsdebugbuild && sqldbg(gcb, "asgn$"));
  if (dbg) {
    xpmlog(3, 101);
    sqltrep(gcb, gcb->sqltree);
  }
  // The debug build's trace of each subtree the pass is about to handle.
  bool subdbg = hsdebugbuild && sqldbg(gcb, "asgn$");
  int32_t steps = 0;
  SQLTRV trv{gcb, gcb->sqltree, -2, 0};
  while (SQLOP* t = sqltrav(&trv)) {
    int code = t->code;
    if (subdbg && (code == SQL_INTO || code == SQL_SINS || sqlisstep(code))) {
      xpslog("%nSub-Tree before pass %d.%n", (int)steps);
      sqltrep(gcb, t);
    }
    // asgn_into may free the node, so the loop goes straight on without touching `t`; an INTO does
    // not count as a step.
    if (code == SQL_INTO) {
      asgn_into(gcb, t);
      continue;
    }
    if (!sqlisstep(code)) continue;
    if (code == SQL_VIEW || code == SQL_ILVW)
      asgn_view(gcb, t);
    else if (code == SQL_SORT)
      asgn_sort(gcb, t);
    else if (code == SQL_OTRJ)
      asgn_otrj(gcb, t);
    else if (code >= SQL_SETL && code <= SQL_SETH)
      asgn_setop(gcb, t);
    else
      asgn_step(gcb, t);
    sqltrst(gcb, nullptr);
    ++steps;
    if (dbg) {
      xpmlog(3, 102, (int)steps);
      sqltrep(gcb, gcb->sqltree);
    }
  }
}
