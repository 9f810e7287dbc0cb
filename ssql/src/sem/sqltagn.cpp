// The tagging pass and the lists of unresolved names.
#include <cstring>

#include "sqlgcb.h"
#include "sqlrslv.h"
#include "sqlsem.h"
#include "sqlsemint.h"
#include "sqxstr.h"
#include "yp.h"
#include "zstr.h"

namespace {

using namespace sqlsem;

bool Traced(SQL_GCB* gcb) {
  return hsdebugbuild && (sqldbg(gcb, "tagn$") || (gcb->opt.dbg & (SQL_DBG_TRACE | SQL_DBG_VERBOSE)) ==
                                                      (SQL_DBG_TRACE | SQL_DBG_VERBOSE));
}

// Entering a view or in-line view: constant columns belong to the view.
void EnterView(SQL_GCB* gcb, SQLOP* t) {
  // Runs before the view's children are visited. A symbol that gets the view's tag here keeps it
  // in LeaveNamedItem, where an expression with tag 0 does not overwrite a nonzero symbol tag.
  SQLOP* obj = sqwget(t, 0);
  for (int32_t i = 0; obj && i < obj->u.node.narg; ++i) {
    SQLOP* item = sqwget(obj, i);
    if (!item || item->code != SQL_ASGN) continue;
    SQLOP* e = sqwget(item, 1);
    SQLOP* s = sqwget(item, 0);
    if (e && e->tag == 0 && s && s->code == SQL_SYM && s->u.symleaf.sym)
      s->u.symleaf.sym->tag = (int32_t)(uint32_t)t->tag;
  }
  if (t->code != SQL_ILVW) return;
  for (SQLILVW* v = gcb->sqlilvw.list; v; v = v->next)
    if (v->which == t) v->tag = (int32_t)(uint32_t)t->tag;
}

void Leaf(SQL_GCB* gcb, SQLOP* t, int32_t flags) {
  // A plain name still in the tree at this point counts as unresolved. With SQL_TAGN_COMPLAIN it
  // goes to gcb->unresolved, while an XNAM goes to gcb->uncalc.
  if (t->code == SQL_NAME) t->code = SQL_ANAM;
  switch (t->code) {
    case SQL_ANAM:
    case SQL_XNAM:
      if (flags & SQL_TAGN_COMPLAIN) {
        gcb->freespace[0] = SQL_RC_UNRESOLVED;
        sqlursv(gcb, t->u.vleaf.name, t->u.vleaf.namelen, t->code == SQL_ANAM ? &gcb->unresolved : &gcb->uncalc);
      }
      break;
    case SQL_TABL:
      if (t->u.tleaf.ds) t->tag = t->u.tleaf.ds->tag;
      break;
    case SQL_SYM: {
      const SQLSYM* s = t->u.symleaf.sym;
      t->tag = s ? (uint64_t)(uint32_t)s->tag : 0;
      // Without SQL_TAGN_CORRTAG a correlated symbol counts as reading nothing, so the tags ORed
      // together above it leave out the outer query's table.
      if (!(flags & SQL_TAGN_CORRTAG) && (t->u.symleaf.flags & SQL_SYMLF_CORR)) t->tag = 0;
      break;
    }
    default:
      break;
  }
}

// Leaving a CLST or ALST with `drop`: the list goes, and trailing empty
// slots above 3 with it.
void Drop(SQL_GCB* gcb, SQLOP* t) {
  SQLOP* parent = nullptr;
  int32_t idx = 0;
  sqlup(gcb, &parent, &idx);
  if (!parent || idx < 0 || idx >= parent->u.node.narg) return;
  // The slot must still hold this node, and it is cleared before the subtree is freed, so the
  // parent keeps no pointer to freed memory.
  SQLOP** slot = KidSlot(parent, idx);
  if (!slot || *slot != t) return;
  *slot = nullptr;
  sqlfret(gcb, &t);
  // With six slots, slot 5 just dropped and slot 4 already empty, narg goes from 6 to 4. Slots 0
  // to 3 stay even when empty, and a list dropped from the middle leaves a hole.
  if (idx != parent->u.node.narg - 1 || idx <= 3) return;
  while (parent->u.node.narg > 4 && !sqwget(parent, parent->u.node.narg - 1)) --parent->u.node.narg;
}

// A named select item: the column's symbol, its leaf and the item share
// the expression's tag, unless the symbol already has one and the
// expression reads nothing.
void LeaveNamedItem(SQLOP* t) {
  // The caller has checked that the leaf is a symbol leaf with a symbol of type SQL_SYM_ASGN;
  // nothing is tested again here.
  SQLOP* leaf = sqwget(t, 0);
  SQLOP* e = sqwget(t, 1);
  SQLSYM* s = leaf->u.symleaf.sym;
  if (s->tag != 0 && e && e->tag == 0) {
    t->tag = (uint64_t)(uint32_t)s->tag;
  } else {
    uint64_t tag = e ? e->tag : 0;
    s->tag = (int32_t)(uint32_t)tag;
    leaf->tag = tag;
    t->tag = tag;
  }
  s->u.asgn.expr = e;
}

}  // namespace

// Keeps the list sorted by name and free of duplicates. Even a repeated name sets the error flag,
// since that happens before the search.
void sqlursv(SQL_GCB* gcb, const char* name, int32_t len, SQLURSV** head) {
  gcb->preprc |= SQL_PRE_ERROR;
  if (len < 0) len = 0;
  // The cut comes before the comparison, so names that agree in their first 32 characters share
  // one entry.
  if (len > 32) len = 32;
  SQLURSV** at = head;
  while (*at) {
    int c = zstrcom((*at)->name, (*at)->namelen, name, len);
    if (c == 0) return;
    // The first entry that sorts higher ends the search. `at` is the link to it, so inserting at
    // the head needs no special case.
    if (c > 0) break;
    at = &(*at)->next;
  }
  auto* u = static_cast<SQLURSV*>(sqlmem(gcb, (int64_t)sizeof(SQLURSV), 0));
  memcpy(u->name, name, (size_t)len);
  u->namelen = (int16_t)len;
  u->next = *at;
  *at = u;
}

void sqltagn(SQL_GCB* gcb, int32_t flags) {
  bool trace = Traced(gcb);
  if (trace) {
    xpmlog(3, 317);
    sqltrep(gcb, gcb->sqltree);
  }
  SQLTRV trv{gcb, gcb->sqltree, (flags & SQL_TAGN_TRAVDIR) ? -3 : -2, 0};
  while (SQLOP* t = sqltrav(&trv)) {
    if (sqlisleaf(t->code)) {
      Leaf(gcb, t, flags);
      continue;
    }
    if (trv.dir == SQL_TRV_ENTER) {
      if (t->code == SQL_VIEW || t->code == SQL_ILVW) EnterView(gcb, t);
      continue;
    }
    if (trv.dir != SQL_TRV_LEAVE) continue;
    // Drop may free the node, so it must not be touched afterwards; hence the jump to the next
    // one.
    if ((flags & SQL_TAGN_DROP) && (t->code == SQL_CLST || t->code == SQL_ALST)) {
      Drop(gcb, t);
      continue;
    }
    if (t->code == SQL_ASGN) {
      SQLOP* parent = nullptr;
      int32_t idx = 0;
      sqlup(gcb, &parent, &idx);
      SQLOP* leaf = sqwget(t, 0);
      // Only a calculated column's symbol has an expression to take.
      if (parent && parent->code == SQL_OBJ && leaf && leaf->code == SQL_SYM && leaf->u.symleaf.sym &&
          leaf->u.symleaf.sym->symtype == SQL_SYM_ASGN) {
        LeaveNamedItem(t);
        continue;
      }
    }
    uint64_t tag = 0;
    // Child 0 of a SUBC is the subquery itself. Just the parameters after it carry values of the
    // enclosing query, so they alone give the node its tag.
    for (int32_t i = t->code == SQL_SUBC ? 1 : 0; i < t->u.node.narg; ++i)
      if (const SQLOP* k = sqwget(t, i)) tag |= k->tag;
    t->tag = tag & 0xFFFFFFFFu;
  }
  if (trace) {
    xpmlog(3, 319);
    sqltrep(gcb, gcb->sqltree);
  }
}
