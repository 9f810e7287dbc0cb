// Output-order records of plan steps: in which order a step's rows come
// out, whether they are distinct, and under which sort sequence.
//
// Every record is built while the step is planned; the order pass
// (sqlpooi.cpp) reads and adjusts them afterwards.  Keys and list nodes
// come from statement memory.
#include <cstring>

#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlplnint.h"
#include "sqxsrc.h"
#include "sqxstr.h"
#include "yp.h"

namespace {

// A table's declared order: flag 0x2 validated; the two no-duplicates
// claims: 0x80 no two rows share the values of the sort columns, 0x40 no
// two rows are equal in every column.  So the selected sort columns are
// distinct under 0x80 when they are all the sort columns, and under 0x40
// only when the sort columns are all the table's columns (item 4).
constexpr int32_t kSoNoDupRows = 0x40;
constexpr int32_t kSoNoDupKeys = 0x80;
constexpr int32_t kOptJoinWh1Thr = 0x400;

// The SRC table flags of the declared order.
constexpr int64_t kDsSorted = SQL_DSF_SORTED;
constexpr int64_t kDsValidated = SQL_DSF_SORTB;

sqllist& Keys(void*& list) { return *reinterpret_cast<sqllist*>(&list); }

// Steps that keep their own sort or grouping keys beside their order.
bool KeepsSegments(const SQSTEP* u) {
  const SQLOP* s = u->step;
  if (!s) return false;
  return s->code == SQL_SORT || s->code == SQL_XPGB || s->code == SQL_XPJN ||
         (s->code == SQL_AGGR && (u->oo_info.flags & 0x4));
}

// Sets or clears bits of the order flags (the order pass has its own,
// which only ORs).
void ooi_adj_flags(SQSTEP* u, int32_t attribute, int32_t set_flag) {
  if (set_flag)
    u->oo_info.flags |= attribute;
  else
    u->oo_info.flags &= ~attribute;
}

void Append(SQL_GCB* gcb, sqllstf* lf, SQSTEP* u, SQLSYM* sym, int32_t direction, int32_t rel_posn) {
  auto* k = static_cast<OOI_KEY*>(sqlmem(gcb, sizeof(OOI_KEY), 0));
  k->sym = sym;
  k->direction = direction;
  k->rel_posn = rel_posn;
  lf->insertb(gcb, &Keys(u->oo_info.o_desc), k);
  if (KeepsSegments(u)) lf->insertb(gcb, &Keys(u->oo_info.o_sgdesc), k);
}

// The item of select list `list` that is a SYM leaf of `sym`, looking
// through an ASGN item to its child 0; null when absent.
SQLOP* find_sym(const SQLSYM* sym, const SQLOP* list) {
  const int32_t n = sqlnarg(list);
  for (int32_t i = 0; i < n; ++i) {
    SQLOP* c = sqwget(list, i);
    if (c && c->code == SQL_ASGN) c = sqwget(c, 0);
    if (c && c->code == SQL_SYM && c->u.symleaf.sym == sym) return c;
  }
  return nullptr;
}

SQLDS* TableOf(const SQLOP* src) {
  const SQLOP* t = sqwget(src, 1);
  return t && t->code == SQL_TABL ? t->u.tleaf.ds : nullptr;
}

// The open table's label slot is in use: its declared order is not
// relied on.
bool Labelled(const XO_FID* fid) {
  static const char kNone[8] = {};
  return memcmp(fid->label, kNone, sizeof kNone) != 0;
}

// The table's engine is the server's own, which reads WHERE clauses with
// several threads.
bool ParallelEngine(XO_FID* fid) {
  INFOSTR in;
  memset(&in, 0, sizeof in);
  if (sqldsio(nullptr)->info(fid, 1, &in) < 0) return false;
  return memcmp(in.engine, "ZAVADIZ ", 8) == 0;
}

// The scan feeds a join (its parent is a FROM) or a summary (its
// grandparent is an AGGR).
bool FeedsJoinOrSummary(SQL_GCB* gcb) {
  SQLOP *p = nullptr, *g = nullptr;
  int32_t i = 0;
  sqlupn(gcb, 1, &p, &i);
  sqlupn(gcb, 2, &g, &i);
  return (p && p->code == SQL_FROM) || (g && g->code == SQL_AGGR);
}

SQLSYM* LeafSym(const SQLOP* t) { return t && t->code == SQL_SYM ? t->u.symleaf.sym : nullptr; }

// A "asgn" symbol whose expression is a leaf of a "var" symbol stands for
// that column.
const SQLSYM* Canonical(const SQLSYM* s) {
  if (s && s->symtype == SQL_SYM_ASGN) {
    const SQLSYM* e = LeafSym(s->u.asgn.expr);
    if (e && e->symtype == SQL_SYM_VAR) return e;
  }
  return s;
}

bool Matches(const SQLOP* a, const SQLOP* b) {
  const SQLSYM* x = Canonical(LeafSym(a));
  return x && x == Canonical(LeafSym(b));
}

// An ORDR list of ASC entries, one per SYM item of `obj`.
SQLOP* OrderOf(SQL_GCB* gcb, const SQLOP* obj, uint64_t tag) {
  SQLOP* ordr = sqlaloc(gcb, SQL_ORDR);
  ordr->tag = tag;
  const int32_t n = sqlnarg(obj);
  for (int32_t i = 0; i < n; ++i) {
    const SQLOP* c = sqwget(obj, i);
    if (!LeafSym(c)) continue;
    sqlset(gcb, ordr, -1, sqlordkey(gcb, &c->u.symleaf, SQL_ASC, tag));
  }
  return ordr;
}

// The order of a DISTINCT is needed by the first ancestor above the
// filters and lists, when that is a set operation, a join or a summary
// without groups.
bool OrderNeeded(SQL_GCB* gcb) {
  for (int32_t n = 1;; ++n) {
    SQLOP* a = nullptr;
    int32_t i = 0;
    sqlupn(gcb, n, &a, &i);
    if (!a) return false;
    switch (a->code) {
      case SQL_FIL:
      case SQL_FROM: continue;
      case SQL_UNIO:
      case SQL_XCPT:
      case SQL_XALL:
      case SQL_NSCT:
      case SQL_NALL:
      case SQL_JOIN:
      case SQL_OTRJ: return true;
      case SQL_AGGR: return sqwget(a, 3) == nullptr;
      default: return false;
    }
  }
}

}  // namespace

SQLOP* sqlordkey(SQL_GCB* gcb, const SQLSYMLF* leaf, int32_t code, uint64_t tag) {
  SQLOP* e = sqlaloc(gcb, code);
  e->tag = tag;
  SQLOP* s = sqlaloc(gcb, SQL_SYM);
  s->u.symleaf = *leaf;
  s->tag = tag;
  if (leaf->sym) s->type = leaf->sym->type == 1 ? (int16_t)-8 : leaf->sym->leng;
  sqlset(gcb, e, 0, s);
  return e;
}

void ooi_prepare(SQL_GCB*, sqllstf* lf, SQSTEP* u, int32_t n, int32_t attribute) {
  u->oo_info.num_odesc = n;
  u->oo_info.flags = attribute;
  lf->init(&Keys(u->oo_info.o_desc));
  if (KeepsSegments(u)) {
    u->oo_info.num_sgdesc = n;
    lf->init(&Keys(u->oo_info.o_sgdesc));
  }
}

void ooi_insert(SQL_GCB* gcb, sqllstf* lf, SQSTEP* u, const SQLOP* p_symleaf, int32_t direction,
                int32_t rel_posn) {
  Append(gcb, lf, u, LeafSym(p_symleaf), direction, rel_posn);
}

void ooi_adj_num_odesc(SQSTEP* u, int32_t n) {
  u->oo_info.num_odesc = n;
  if (n == 0) {
    u->oo_info.o_desc = nullptr;
    u->oo_info.sortflags = 0;
    u->oo_info.flags = 0;
  }
}

void set_ssie(SQL_GCB* gcb, SQSTEP* u) { sqlsseq(gcb, u->oo_info.sortseq); }

int32_t eq_ssie(const XO_SORT_ORDER* so, const char* seq) {
  return so && memcmp(so->collate, seq, 8) == 0 ? 1 : 0;
}

void prune_ooinfo(SQL_GCB*, SQLOP* any, sqllstf* lf) {
  auto* u = static_cast<SQSTEP*>(any->nodeinfo);
  if (!u || u->oo_info.num_odesc == 0) return;
  const SQLOP* obj = sqwget(any, 0);
  int32_t kept = 0;
  SQLLIST_NODE* last = nullptr;
  sqllist l = Keys(u->oo_info.o_desc);
  for (SQLLIST_NODE* n = lf->iterator(l, nullptr); n; n = lf->iterator(l, n)) {
    const auto* k = static_cast<const OOI_KEY*>(n->datapointer);
    if (!find_sym(k->sym, obj)) break;
    last = n;
    ++kept;
  }
  if (last) {
    last->next = nullptr;
    u->oo_info.num_odesc = kept;
  } else {
    ooi_adj_num_odesc(u, 0);
  }
}

void adorn_unique_src(SQL_GCB* gcb, SQSTEP* u, sqllstf* lf) {
  ooi_prepare(gcb, lf, u, 0, 0);
  const SQLOP* obj = sqwget(u->step, 0);
  const int32_t n = sqlnarg(obj);
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i)
    if (SQLSYM* s = LeafSym(sqwget(obj, i))) Append(gcb, lf, u, s, -1, k++);
  ooi_adj_num_odesc(u, k);
  if (k > 0) u->oo_info.flags |= 1;
}

void adorn_src(SQL_GCB* gcb, SQSTEP* u, sqllstf* lf) {
  SQLOP* src = u->step;
  SQLDS* ds = TableOf(src);
  if (!ds) return;
  auto* fid = static_cast<XO_FID*>(ds->fid);
  const XO_SORT_ORDER* so = ds->sort_order;
  const bool where = sqwget(src, 2) || sqwget(src, 3);
  if ((ds->flags & kDsSorted) && ((ds->keys && where) || (fid && Labelled(fid))))
    ds->flags &= ~kDsSorted;
  if ((ds->flags & kDsSorted) && sqwget(src, 2) && fid && FeedsJoinOrSummary(gcb) &&
      ParallelEngine(fid)) {
    if (gcb->opt.opt & kOptJoinWh1Thr)
      (void)xosthcnt(fid, 1);
    else
      ds->flags &= ~kDsSorted;
  }
  if (!(ds->flags & kDsSorted) || !so) {
    if (sqlfuk(src, ds)) adorn_unique_src(gcb, u, lf);
    return;
  }
  char seq[8];
  sqlsseq(gcb, seq);
  const bool same = eq_ssie(so, seq) != 0;
  ooi_prepare(gcb, lf, u, 0, 0);
  const SQLOP* obj = sqwget(src, 0);
  const int32_t nobj = sqlnarg(obj);
  const auto* vars = static_cast<const int32_t*>(so->list);
  const int32_t nvars = vars && so->count > 0 ? so->count : 0;
  int32_t appended = 0;
  for (int32_t j = 0; j < nvars; ++j) {
    const int32_t col = vars[j] < 0 ? -vars[j] : vars[j];
    SQLSYM* hit = nullptr;
    for (int32_t i = 0; i < nobj && !hit; ++i) {
      SQLSYM* s = LeafSym(sqwget(obj, i));
      if (s && s->var == col) hit = s;
    }
    if (!hit) break;
    Append(gcb, lf, u, hit, vars[j] < 0 ? 2 : 1, j);
    ++appended;
  }
  ooi_adj_num_odesc(u, appended);
  bool check = true;
  if (appended == 0) {
    // The first declared column is not selected: no order at all.
  } else if (appended == nvars && (so->flags & kSoNoDupKeys)) {
    u->oo_info.flags |= same ? 3 : 1;
  } else if (so->flags & kSoNoDupRows) {
    int32_t count = 0;
    const int32_t rc = fid ? sqldsio(nullptr)->info(fid, 4, &count) : -1;
    if (same) u->oo_info.flags |= 2;
    if (rc < 0)
      check = false;
    else if (count == appended)
      u->oo_info.flags |= 1;
  } else if (same) {
    u->oo_info.flags |= 2;
  }
  if (check && (u->oo_info.flags & 2)) u->oo_info.flags |= (ds->flags & kDsValidated) ? 0x10 : 0x20;
  memcpy(u->oo_info.sortseq, so->collate, 8);
  if (appended > 0 && !(u->oo_info.flags & 1) && nobj == appended && appended == nvars &&
      sqlfuk(src, ds)) {
    bool all = true;
    for (int32_t i = 0; i < nobj && all; ++i) {
      const SQLSYM* s = LeafSym(sqwget(obj, i));
      bool in = false;
      for (int32_t j = 0; j < nvars && !in && s; ++j) in = (vars[j] < 0 ? -vars[j] : vars[j]) == s->var;
      all = in;
    }
    if (all) u->oo_info.flags |= 1;
  }
}

void adorn_frs(SQL_GCB* gcb, SQSTEP* u, sqllstf* lf) {
  SQLOP* step = u->step;
  const SQLOP* in = sqwget(step, 1);
  const auto* ui = in && sqlisstep(in->code) ? static_cast<const SQSTEP*>(in->nodeinfo) : nullptr;
  if (!ui) {
    if (hsdebugbuild && !in && step->code != SQL_REPS) {
      xpslog("%1zadorn_frs: %s is missing it's source step!!!!", sqlcode(gcb, step->code));
      gcb->preprc |= 0x4;
    }
    return;
  }
  sqllist il = Keys(const_cast<SQSTEP*>(ui)->oo_info.o_desc);
  if (lf->length(il) < 1) return;
  ooi_prepare(gcb, lf, u, 0, ui->oo_info.flags);
  const SQLOP* obj = sqwget(step, 0);
  const int32_t nobj = sqlnarg(obj);
  int32_t appended = 0;
  for (SQLLIST_NODE* n = lf->iterator(il, nullptr); n && appended < nobj; n = lf->iterator(il, n)) {
    const auto* k = static_cast<const OOI_KEY*>(n->datapointer);
    if (!find_sym(k->sym, obj)) break;
    Append(gcb, lf, u, k->sym, k->direction, k->rel_posn);
    ++appended;
  }
  ooi_adj_num_odesc(u, appended);
  prune_ooinfo(gcb, step, lf);
  // Rows distinct over all the input's columns need not be distinct over
  // fewer of them.
  if ((ui->oo_info.flags & 1) && sqlnarg(obj) != sqlnarg(sqwget(in, 0))) ooi_adj_flags(u, 1, 0);
  set_ssie(gcb, u);
}

void adorn_sort_or_uniq(SQL_GCB* gcb, SQSTEP* u, sqllstf* lf) {
  SQLOP* node = u->step;
  if (node->code == SQL_UNIQ && !sqwget(node, 3)) {
    if (!OrderNeeded(gcb)) u->attribs |= 0x1000;
    const SQLOP* in = sqwget(node, 1);
    const uint64_t tag = in ? in->tag : 0;
    node->tag = tag;
    sqlset(gcb, node, 3, OrderOf(gcb, sqwget(node, 0), tag));
    if (gcb->trav.top >= 0) sqltrst(gcb, nullptr);
  }
  set_ssie(gcb, u);
  const SQLOP* ordr = sqwget(node, 3);
  const int32_t n = sqlnarg(ordr);
  ooi_prepare(gcb, lf, u, n, node->code == SQL_SORT ? 18 : 19);
  for (int32_t i = 0; i < n; ++i) {
    const SQLOP* e = sqwget(ordr, i);
    Append(gcb, lf, u, LeafSym(sqwget(e, 0)), e && e->code == SQL_DESC ? 2 : 1, i);
  }
  prune_ooinfo(gcb, node, lf);
}

void adorn_jm(SQL_GCB* gcb, SQSTEP* u, sqllstf* lf) {
  if (u->fun != gcb->gfp.sqxjm || (u->joinflag & 0x2) || !u->jcc) return;
  const SQXJCC* j = u->jcc;
  const SQLOP* obj = sqwget(u->step, 0);
  ooi_prepare(gcb, lf, u, 0, 18);
  int32_t appended = 0;
  auto attempt_an_insert = [&](const SQLSYMLF* leaf, int32_t posn) {
    if (!leaf || !find_sym(leaf->sym, obj)) return false;
    Append(gcb, lf, u, leaf->sym, 1, posn);
    ++appended;
    return true;
  };
  const int32_t n = j->cnt;
  if (u->step->code == SQL_OTRJ && (u->joinflag & 0x1)) {
    int32_t ok = 0;
    while (ok < n && attempt_an_insert(j->inner_cd[ok], ok)) ++ok;
    for (int32_t i = 0; ok == n && i < n; ++i)
      if (!attempt_an_insert(j->outer_cd[i], n + i)) break;
  } else {
    for (int32_t i = 0; i < n; ++i) {
      const bool a = attempt_an_insert(j->outer_cd[i], i);
      const bool b = attempt_an_insert(j->inner_cd[i], i);
      if (!a && !b) break;
    }
  }
  ooi_adj_num_odesc(u, appended);
  if (appended > 0) {
    prune_ooinfo(gcb, u->step, lf);
    set_ssie(gcb, u);
  }
}

void adorn_setop(SQL_GCB* gcb, SQSTEP* u, sqllstf* lf) {
  SQLOP* node = u->step;
  const int code = node->code;
  if (code != SQL_XCPT && code != SQL_XALL && code != SQL_NSCT && code != SQL_NALL) return;
  const SQLOP* obj = sqwget(node, 0);
  const int32_t n = sqlnarg(obj);
  ooi_prepare(gcb, lf, u, n, code == SQL_XCPT || code == SQL_NSCT ? 19 : 18);
  for (int32_t i = 0; i < n; ++i) Append(gcb, lf, u, LeafSym(sqwget(obj, i)), 1, i);
  prune_ooinfo(gcb, node, lf);
  set_ssie(gcb, u);
}

void adorn_aggr(SQL_GCB* gcb, SQSTEP* u, sqllstf* lf) {
  SQLOP* aggr = u->step;
  SQLOP* gby = sqwget(aggr, 3);
  const int32_t ng = sqlnarg(gby);
  if (ng <= 0) return;
  SQLOP* in = sqwget(aggr, 1);
  SQLOP* ordr = in && in->code == SQL_SORT ? sqwget(in, 3) : nullptr;
  if (ordr && in->nodeinfo) {
    const SQLOP* obj = sqwget(aggr, 0);
    int32_t front = 0;
    for (int32_t g = 0; g < ng; ++g) {
      bool hit = false;
      for (int32_t i = 0; i < sqlnarg(obj) && !hit; ++i) {
        const SQLOP* c = sqwget(obj, i);
        if (c && c->code == SQL_ASGN) c = sqwget(c, 0);
        hit = Matches(sqwget(gby, g), c);
      }
      if (!hit) continue;
      if (g != front) {
        SQLOP* a = sqwget(gby, g);
        sqlset(gcb, gby, g, sqwget(gby, front));
        sqlset(gcb, gby, front, a);
        if (g < sqlnarg(ordr) && front < sqlnarg(ordr)) {
          SQLOP* b = sqwget(ordr, g);
          sqlset(gcb, ordr, g, sqwget(ordr, front));
          sqlset(gcb, ordr, front, b);
        }
      }
      ++front;
    }
    if (front > 0) {
      adorn_sort_or_uniq(gcb, static_cast<SQSTEP*>(in->nodeinfo), lf);
      if (gcb->trav.top >= 0) sqltrst(gcb, nullptr);
    }
  }
  u->oo_info.flags = 22;
  ooi_prepare(gcb, lf, u, ng, 22);
  for (int32_t g = 0; g < ng; ++g) Append(gcb, lf, u, LeafSym(sqwget(gby, g)), 1, g);
  prune_ooinfo(gcb, aggr, lf);
  set_ssie(gcb, u);
}
