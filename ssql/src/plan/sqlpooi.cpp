// The output-order pass: removes SORT and UNIQ steps whose input already
// arrives in the order, or free of the duplicates, they would make; puts
// the keys of a lower sort or grouping in the order asked above it; asks
// table scans to deliver a stored order; and clears the "ordered" claim of
// steps above inputs that lost their order.
//
// Everything changes the plan in place; nothing runs.  Memory comes from
// statement memory.
#include <atomic>
#include <cstring>
#include <utility>

#include "hs.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlplnint.h"
#include "sqxsrc.h"
#include "sqxstr.h"
#include "xm.h"
#include "yp.h"

namespace {

// A nonzero value set through sqlpooitest takes the place of the statement's MAGIC option in Off,
// in every build. Relaxed access is enough because the number stands alone and no other data is
// published with it.
std::atomic<int32_t> gTestMagic{0};

// Switches of the debug build's MAGIC option (and of the test hook).
constexpr int64_t kOffAll = 99999;
constexpr int64_t kOffSortAny = 22222;
constexpr int64_t kOffSortGby = 33333;
constexpr int64_t kOffSortJm = 44444;
constexpr int64_t kOffSortUniq = 55555;
constexpr int64_t kOffUniqAny = 66666;

constexpr int32_t kSoValid = 0x2;
constexpr int32_t kSoSelfChecked = 0x4;
// Either no-duplicates claim of a table's order (0x40 rows, 0x80 sort
// keys): with exactly the UNIQ's keys as sort columns both make the scan's
// rows distinct on them.
constexpr int32_t kSoNoDup = 0x40 | 0x80;
// Bit of a UNIQ's attribs: its output need not be in key order even when its ordered flag is set,
// so handle_uniqany may also accept an input that is merely free of duplicates.
constexpr int64_t kOrderOptional = 0x1000;

// A nonzero hook value decides alone: with 22222 set there, handle_sortany is off and a MAGIC of
// 99999 is ignored. handle_jm reads opt.magic itself, so the hook does not reach it.
bool Off(const SQL_GCB* gcb, int64_t what) {
  const int32_t t = gTestMagic.load(std::memory_order_relaxed);
  if (t != 0) return t == what;
  return hsdebugbuild && gcb->opt.magic == what;
}

// Scratch arrays of a rule, given back to statement memory when it ends.
template <typename T>
T* Scratch(SQL_GCB* gcb, int32_t n) {
  // A count of zero still gets one element, so the pointer can be used and released normally.
  // containst and handle_sortjm read elements before they write them, so they depend on this
  // memory arriving zeroed.
  return static_cast<T*>(sqlmem(gcb, (int64_t)sizeof(T) * (n > 0 ? n : 1), 0));
}
template <typename T>
void Release(SQL_GCB* gcb, T* p, int32_t n) {
  // The size is computed again from n, so n must be the count given to Scratch. Null is accepted,
  // which handle_sortjm needs for a perm it never allocated.
  if (p) xmfree(gcb->sqlpool, p, (long)sizeof(T) * (n > 0 ? n : 1));
}

SQSTEP* StepOf(const SQLOP* t) { return t ? static_cast<SQSTEP*>(t->nodeinfo) : nullptr; }
// A step carries two key lists. The SORT rules take what a SORT must deliver from SegsOf and
// compare it with KeysOf of the step below; handle_uniqany compares KeysOf on both sides.
sqllist KeysOf(const SQSTEP* u) { return static_cast<sqllist>(u->oo_info.o_desc); }
sqllist SegsOf(const SQSTEP* u) { return static_cast<sqllist>(u->oo_info.o_sgdesc); }
const OOI_KEY* Key(const SQLLIST_NODE* n) { return static_cast<const OOI_KEY*>(n->datapointer); }

// ORs bits into a step's order flags (the adornment's routine of the same
// name sets or clears).
void ooi_adj_flags(SQSTEP* u, int32_t bits) { u->oo_info.flags |= bits; }

// List node i of `l`, or null.
SQLLIST_NODE* Nth(sqllist l, int32_t i) {
  for (; l && i > 0; --i) l = l->next;
  return l;
}

// Looks for each of the first first_n keys of list2 among the first first_n keys of list1, by
// symbol and without regard to direction. A list1 key can be matched once, so (a, b) does not
// contain (a, a). An empty list2 is contained in anything.
int32_t containst(SQL_GCB* gcb, sqllist list1, sqllist list2, int32_t first_n, sqllstf* lf) {
  const int32_t l1 = lf->length(list1);
  const int32_t m = l1 < first_n ? l1 : first_n;
  auto* used = Scratch<char>(gcb, m);
  int32_t seen = 0;
  bool ok = true;
  for (SQLLIST_NODE* b = list2; b && seen < first_n && ok; b = b->next, ++seen) {
    bool found = false;
    int32_t i = 0;
    for (SQLLIST_NODE* a = list1; a && i < m && !found; a = a->next, ++i)
      if (!used[i] && Key(a)->sym == Key(b)->sym) {
        used[i] = 1;
        found = true;
      }
    ok = found;
  }
  Release(gcb, used, m);
  return ok ? 1 : 0;
}

// True when list1 holds the keys of list2 in any order; extra keys in list1 do no harm. The huge
// limit makes containst look at both lists in full.
int32_t contains(SQL_GCB* gcb, sqllist list1, sqllist list2, sqllstf* lf) {
  return containst(gcb, list1, list2, 2147483647, lf);
}
// The first m keys of both lists, m the shorter length, hold the same
// symbols in any order.
int32_t equalt(SQL_GCB* gcb, sqllist list1, sqllist list2, sqllstf* lf) {
  const int32_t a = lf->length(list1), b = lf->length(list2);
  return containst(gcb, list1, list2, a < b ? a : b, lf);
}

// The SORT's key list is a prefix, key by key and direction by direction,
// of the lower step's order.
bool compatible(SQL_GCB* gcb, SQSTEP* u_sort, SQSTEP* u_any, int32_t* p_min_length, sqllstf* lf) {
  // Bit 2 is the step's claim that its output is ordered; without it the key list says nothing
  // about how rows arrive.
  if (!(u_any->oo_info.flags & 2)) return false;
  sqllist s = SegsOf(u_sort), a = KeysOf(u_any);
  const int32_t n = lf->length(s);
  if (n > lf->length(a)) return false;
  *p_min_length = n;
  if (!equalt(gcb, s, a, lf)) return false;
  // equalt has matched the symbols as a set; this adds position and direction. For a SORT by (a,
  // b), an input ordered by (a, b, c) passes with n = 2, while (b, a, c) gets past equalt and
  // fails at i = 0.
  for (int32_t i = 0; i < n; ++i) {
    const OOI_KEY* x = Key(Nth(s, i));
    const OOI_KEY* y = Key(Nth(a, i));
    if (x->sym != y->sym || x->direction != y->direction) return false;
  }
  return true;
}

SQLDS* TableOf(const SQLOP* src) {
  const SQLOP* t = sqwget(src, 1);
  return t && t->code == SQL_TABL ? t->u.tleaf.ds : nullptr;
}

// Decides whether a lower step can stand in for the SORT or UNIQ above it. Steps other than a
// table scan pass at once; a scan must have a stored order that fits. Success usually also writes
// the request into the data set and the scan's flags, so call it after the other tests of a rule
// have passed.
bool check_srtd_src(SQL_GCB* gcb, SQLOP* parent, SQLOP* any, int32_t prefix_length, sqllstf* lf) {
  if ((parent->code != SQL_SORT && parent->code != SQL_UNIQ) || any->code != SQL_SRC) return true;
  // An empty key list can get this far, since compatible accepts n = 0. A stored order cannot be
  // requested for no keys, so the scan is refused.
  if (prefix_length < 1) {
    if (hsdebugbuild) {
      xpslog("sqlpooi: check_srtd_src : prefix_length = %d", (int)prefix_length);
      gcb->preprc |= 0x20;
    }
    return false;
  }
  SQLDS* ds = TableOf(any);
  if (!ds || !ds->fid || !sqlexcl(gcb, ds)) return false;
  // Kept for the comparison below, because the data set's pointer is replaced by a freshly read
  // order before the result of that read is known.
  const XO_SORT_ORDER* prev = ds->sort_order;
  auto* so = static_cast<XO_SORT_ORDER*>(sqlmem(gcb, sizeof(XO_SORT_ORDER), 0));
  ds->sort_order = so;
  const int32_t rc = sqldsio(nullptr)->info(static_cast<XO_FID*>(ds->fid), 56, so);
  if (sqlxver(rc)) return false;
  if (so->collate[0] == '\0' || so->collate[0] == ' ') memset(so->collate, ' ', 8);
  // Accepted without comparing variables, and before any flag or key of the data set or step is
  // changed.
  if (so->flags & kSoSelfChecked) return true;
  const auto* vars = static_cast<const int32_t*>(so->list);
  const int32_t nvars = vars ? so->count : 0;
  // A SORT on a can use a table stored by (a, b), because a prefix is enough. A UNIQ on a cannot:
  // rows without duplicate (a, b) pairs may still repeat a, so the count must match exactly and a
  // no-duplicates claim is required.
  if (parent->code == SQL_SORT ? nvars < prefix_length
                               : (nvars != prefix_length || !(so->flags & kSoNoDup)))
    return false;
  const auto* pvars = prev ? static_cast<const int32_t*>(prev->list) : nullptr;
  // The fresh order must agree, number by number over the prefix, with the one the data set held
  // before. With no earlier list there is nothing to confirm it against, so the scan is refused.
  if (!pvars || prev->count < prefix_length) return false;
  for (int32_t i = 0; i < prefix_length; ++i)
    if (vars[i] != pvars[i]) return false;
  SQSTEP* u = StepOf(any);
  sqllist keys = KeysOf(u);
  if (lf->length(keys) < prefix_length) return false;
  const bool valid = (so->flags & kSoValid) != 0;
  // Assigned rather than ORed, so earlier flags of the data set are dropped. 0x8 and 0x4 exclude
  // each other, as do 0x10 and 0x20 on the step below, and both choices follow the same valid bit.
  ds->flags = valid ? (0x1 | 0x2 | 0x8) : (0x1 | 0x2 | 0x4);
  u->oo_info.flags &= ~0x30;
  ooi_adj_flags(u, valid ? 0x10 : 0x20);
  ds->nukeys = prefix_length;
  // The array points at the step's own OOI_KEY objects and does not copy them, so those objects
  // must outlive it.
  ds->ooikey = static_cast<void**>(sqlmem(gcb, (int64_t)sizeof(void*) * prefix_length, 0));
  SQLLIST_NODE* n = keys;
  for (int32_t i = 0; i < prefix_length; ++i, n = n->next) ds->ooikey[i] = n->datapointer;
  // When fewer keys are requested than the step has, its no-duplicates bit no longer holds: rows
  // distinct on three keys can repeat on the first two. handle_uniqany relies on this bit.
  if (ds->nukeys < u->oo_info.num_odesc) u->oo_info.flags &= ~1;
  return true;
}

bool check_ndxd_src(SQL_GCB* gcb, SQLOP*, SQLOP* src) {
  SQLDS* ds = TableOf(src);
  return ds && ds->fid && sqlexcl(gcb, ds) && sqlfuk(src, ds);
}

// Four children with child 2 empty means the step only orders or removes duplicates, so it can
// leave the plan whole. With anything more, the callers turn it into a filter that keeps the other
// children.
bool Plain(const SQLOP* t) { return sqlnarg(t) == 4 && !sqwget(t, 2); }

// Keeps the node and its input in place but gives it the filter's code, function and name. The BY
// list is freed, as a filter has no keys.
void convert_to_fil(SQL_GCB* gcb, SQLOP* node) {
  node->code = SQL_FIL;
  SQSTEP* u = StepOf(node);
  if (u) {
    u->fun = gcb->gfp.sqxfil;
    memset(u->name, 0, sizeof u->name);
    memcpy(u->name, "sqxfil", 6);
  }
  SQLOP* by = sqwget(node, 3);
  if (by) {
    node->u.node.arg[3] = nullptr;
    sqlfret(gcb, &by);
  }
  // Trailing empty slots are cut from the count. With four children and the BY list just freed,
  // the count falls to 3, or to 2 if child 2 is empty too; a filled fifth child would keep it at
  // 5.
  int32_t n = node->u.node.narg;
  while (n > 0 && !sqwget(node, n - 1)) --n;
  node->u.node.narg = n;
}

// Drops `node` (a plain SORT or UNIQ) from the plan: `in` takes its place
// as child `idx` of `parent`.
void Unlink(SQL_GCB* gcb, SQLOP* node, SQLOP* in, SQLOP* parent, int32_t idx) {
  sqldlnk(gcb, node);
  // Must come before sqlfret, which frees the whole subtree and would take `in` with it.
  node->u.node.arg[1] = nullptr;
  sqlfret(gcb, &node);
  sqlset(gcb, parent, idx, in);
}

// Position by position, both lists must be plain columns with the same symbol. An expression on
// either side counts as different, even if both are alike.
bool SameColumns(const SQLOP* a, const SQLOP* b) {
  const int32_t n = sqlnarg(a);
  if (n != sqlnarg(b)) return false;
  for (int32_t i = 0; i < n; ++i) {
    const SQLOP* x = sqwget(a, i);
    const SQLOP* y = sqwget(b, i);
    if (!x || !y || x->code != SQL_SYM || y->code != SQL_SYM || x->u.symleaf.sym != y->u.symleaf.sym)
      return false;
  }
  return true;
}

int32_t ChildIndex(const SQLOP* parent, const SQLOP* child) {
  for (int32_t i = 0; i < sqlnarg(parent); ++i)
    if (sqwget(parent, i) == child) return i;
  return -1;
}

// Removes a SORT or UNIQ whose work its input already does. With a null parent the node must be
// the traversal's current one, and sqlup finds its parent. handle_gbysort passes the AGGR instead,
// because there the traversal stands on the AGGR and the SORT is its child.
void reduce_step1(SQL_GCB* gcb, SQLOP* node, SQLOP* new_curr, SQLOP* parent) {
  int32_t idx = -1;
  const bool given = parent != nullptr;
  if (parent) {
    if (parent->code != SQL_AGGR || !sqwget(parent, 3)) {
      if (hsdebugbuild) {
        xpslog("sqlpooi: reduce_step1: parent is not a  GROUPed BY AGGR");
        gcb->preprc |= 0x20;
      }
      return;
    }
    idx = ChildIndex(parent, node);
  } else {
    sqlup(gcb, &parent, &idx);
  }
  if (!parent || idx < 0 || sqwget(parent, idx) != node) return;
  // These parents see the child's columns directly, so the input may replace the node only if it
  // delivers the same columns in the same places. Otherwise a SORT stays as a filter that still
  // maps the columns, and a UNIQ stays unchanged.
  if (parent->code == SQL_SSEL || parent->code == SQL_SVW) {
    const SQLOP* mine = sqwget(node, 0);
    const SQLOP* theirs = sqwget(new_curr, 0);
    if (sqlnarg(mine) != sqlnarg(theirs) || !SameColumns(mine, theirs)) {
      if (node->code == SQL_SORT)
        convert_to_fil(gcb, node);
      else if (hsdebugbuild)
        xpslog("%n* reduce_step1: UNIQ_nobj != n_c_nobj *%n");
      return;
    }
  }
  if (!Plain(node)) {
    convert_to_fil(gcb, node);
    return;
  }
  // Worked out before Unlink, which frees the node.
  const bool current = !given && gcb->trav.top >= 0 && gcb->trav.rstack[gcb->trav.top] == node;
  Unlink(gcb, node, new_curr, parent, idx);
  // The traversal holds the freed node: it goes on after its input.
  if (current) {
    sqltrst(gcb, new_curr);
    sqlhold(gcb);
  }
}

// Exchanges the keys and leaves the nodes linked as they are, so node pointers held by a caller
// stay good but now show the other key.
void SwapKeys(SQLLIST_NODE* a, SQLLIST_NODE* b) {
  void* t = a->datapointer;
  a->datapointer = b->datapointer;
  b->datapointer = t;
}

// Keeps the BY list parallel to a key list after SwapKeys. Both children are fetched before either
// slot is overwritten.
void swap_BY_info(SQL_GCB* gcb, SQLOP* by, int32_t i, int32_t j) {
  if (i == j) return;
  SQLOP* a = sqwget(by, i);
  SQLOP* b = sqwget(by, j);
  sqlset(gcb, by, i, b);
  sqlset(gcb, by, j, a);
}

// Keys of one step's lists are shared by its two lists; a key the rules
// change gets its own copy first, so that no other step's list sees it.
OOI_KEY* Own(SQL_GCB* gcb, SQLLIST_NODE* n, SQLLIST_NODE* seg) {
  // The copy goes into both of the step's lists when seg is given, so they keep sharing one key
  // and a later change shows in both.
  auto* k = static_cast<OOI_KEY*>(sqlmem(gcb, sizeof(OOI_KEY), 0));
  *k = *Key(n);
  n->datapointer = k;
  if (seg) seg->datapointer = k;
  return k;
}

// The key test comes first because check_srtd_src may change the data set and scan; n, the number
// of SORT keys, is the prefix asked of the scan.
bool handle_sortany(SQL_GCB* gcb, SQLOP* sort, SQLOP* any, sqllstf* lf) {
  if (Off(gcb, kOffSortAny)) return false;
  int32_t n = 0;
  if (!compatible(gcb, StepOf(sort), StepOf(any), &n, lf)) return false;
  if (!check_srtd_src(gcb, sort, any, n, lf)) return false;
  reduce_step1(gcb, sort, any, nullptr);
  return true;
}

// Drops one of two steps that make the same rows distinct. Key order does not matter for that: a
// UNIQ on (a, b) over rows distinct on (b, a) has nothing to remove. Order matters only when the
// UNIQ must also deliver it.
bool handle_uniqany(SQL_GCB* gcb, SQLOP* uniq, SQLOP* any, sqllstf* lf) {
  if (Off(gcb, kOffUniqAny)) return false;
  SQSTEP* uu = StepOf(uniq);
  SQSTEP* ua = StepOf(any);
  const int32_t k = lf->length(KeysOf(uu));
  if (!(ua->oo_info.flags & 1)) return false;
  const bool must = (uu->oo_info.flags & 2) && !(uu->attribs & kOrderOptional);
  const bool ordered = ua->oo_info.flags & 2;
  if (must && !ordered) return false;
  if (lf->length(KeysOf(uu)) != lf->length(KeysOf(ua)) || !equalt(gcb, KeysOf(uu), KeysOf(ua), lf) ||
      sqlnarg(sqwget(uniq, 0)) != sqlnarg(sqwget(any, 0)))
    return false;
  // Of two UNIQs in a row the lower one goes, so the upper still makes whatever order it promises
  // and no order test is needed.
  if (any->code == SQL_UNIQ) {
    if (Plain(any)) {
      SQLOP* below = sqwget(any, 1);
      sqldlnk(gcb, any);
      any->u.node.arg[1] = nullptr;
      sqlfret(gcb, &any);
      sqlset(gcb, uniq, 1, below);
    } else {
      convert_to_fil(gcb, any);
    }
    return true;
  }
  if (must && ordered) {
    SQLOP* parent = nullptr;
    int32_t idx = 0;
    sqlup(gcb, &parent, &idx);
    // Unless the parent is an SSEL, the input's keys must also match in position and direction,
    // since the steps above were planned for the UNIQ's exact order.
    if (!parent || parent->code != SQL_SSEL) {
      for (int32_t i = 0; i < k; ++i) {
        const OOI_KEY* x = Key(Nth(KeysOf(uu), i));
        const OOI_KEY* y = Key(Nth(KeysOf(ua), i));
        if (x->sym != y->sym || x->direction != y->direction) return false;
      }
    }
    if (!check_srtd_src(gcb, uniq, any, k, lf)) return false;
    reduce_step1(gcb, uniq, any, nullptr);
    return true;
  }
  // When order is optional, a scan qualifies by either route: check_ndxd_src is tried first, then
  // the stored order.
  if ((uu->attribs & kOrderOptional) && any->code == SQL_SRC) {
    if (check_ndxd_src(gcb, uniq, any) || check_srtd_src(gcb, uniq, any, k, lf)) {
      reduce_step1(gcb, uniq, any, nullptr);
      return true;
    }
    return false;
  }
  if (!check_srtd_src(gcb, uniq, any, k, lf)) return false;
  reduce_step1(gcb, uniq, any, nullptr);
  return true;
}

// A UNIQ finds the same duplicates whatever the order of its keys, so it can do the SORT's work
// too. The SORT's keys move to the front with their directions: SORT by b descending over UNIQ on
// (a, b, c) gives UNIQ on (b descending, a, c).
bool handle_sortuniq(SQL_GCB* gcb, SQLOP* sort, SQLOP* uniq, sqllstf* lf) {
  if (Off(gcb, kOffSortUniq)) return false;
  SQSTEP* us = StepOf(sort);
  SQSTEP* uu = StepOf(uniq);
  sqllist sk = SegsOf(us), uk = KeysOf(uu);
  const int32_t n = lf->length(sk);
  if (!(uu->oo_info.flags & 2) || n > lf->length(uk) || !contains(gcb, uk, sk, lf)) return false;
  SQLOP* by = sqwget(uniq, 3);
  for (int32_t i = 0; i < n; ++i) {
    const SQLSYM* s = Key(Nth(sk, i))->sym;
    // The search starts at i because earlier places already hold their final keys.
    int32_t j = i;
    SQLLIST_NODE* hit = Nth(uk, i);
    while (hit && Key(hit)->sym != s) hit = hit->next, ++j;
    if (!hit) continue;
    SwapKeys(Nth(uk, i), hit);
    swap_BY_info(gcb, by, i, j);
  }
  int32_t i = 0;
  for (SQLLIST_NODE* m = uk; m; m = m->next, ++i) {
    // Keys past the SORT's are copied and renumbered as well, since the swaps may have moved them;
    // their direction stays.
    OOI_KEY* k = Own(gcb, m, nullptr);
    k->rel_posn = i;
    if (i < n) {
      k->direction = Key(Nth(sk, i))->direction;
      SQLOP* e = sqwget(by, i);
      if (e) e->code = static_cast<int16_t>(k->direction == 1 ? SQL_ASC : SQL_DESC);
    }
  }
  // A SORT that passes on fewer columns than the UNIQ is still needed to drop the extra ones, so
  // it stays as a filter.
  if (sqlnarg(sqwget(sort, 0)) < sqlnarg(sqwget(uniq, 0)))
    convert_to_fil(gcb, sort);
  else
    reduce_step1(gcb, sort, uniq, nullptr);
  return true;
}

// Grouping only needs equal keys to be adjacent, so the AGGR can adopt the order its SORT's input
// already has. For GROUP BY a, b over input ordered by (b descending, a, c), n is 2 and the AGGR's
// keys become (b descending, a). Input ordered by (b, c, a) fails, as c comes between the grouping
// keys.
bool handle_gbysort(SQL_GCB* gcb, SQLOP* aggr, SQLOP* sort, sqllstf* lf) {
  SQLOP* s = sqwget(sort, 1);
  SQSTEP* us = StepOf(sort);
  SQSTEP* ua = StepOf(aggr);
  SQSTEP* ui = StepOf(s);
  if (!ui || !(ui->oo_info.flags & 2)) return false;
  const int32_t n = lf->length(SegsOf(us));
  if (n > lf->length(KeysOf(ui)) || !containst(gcb, SegsOf(us), KeysOf(ui), n, lf) ||
      !check_srtd_src(gcb, sort, s, n, lf))
    return false;
  SQLOP* gby = sqwget(aggr, 3);
  sqllist ak = KeysOf(ua), ag = SegsOf(ua);
  for (int32_t i = 0; i < n; ++i) {
    const OOI_KEY* want = Key(Nth(KeysOf(ui), i));
    int32_t j = i;
    SQLLIST_NODE* hit = Nth(ak, i);
    while (hit && Key(hit)->sym != want->sym) hit = hit->next, ++j;
    if (!hit) continue;
    SwapKeys(Nth(ak, i), hit);
    if (Nth(ag, i) && Nth(ag, j)) SwapKeys(Nth(ag, i), Nth(ag, j));
    swap_BY_info(gcb, gby, i, j);
    // The direction is written into a private copy, because the key object may still be shared
    // with another step's list.
    Own(gcb, Nth(ak, i), Nth(ag, i))->direction = want->direction;
  }
  int32_t i = 0;
  for (SQLLIST_NODE* m = ak; m; m = m->next, ++i) Own(gcb, m, Nth(ag, i))->rel_posn = i;
  // The AGGR is passed as parent because the traversal stands on it, not on the SORT being
  // removed.
  reduce_step1(gcb, sort, s, aggr);
  return true;
}

// If the groups do not already come out in the SORT's order, the order of the grouping and of the
// SORT feeding it can be changed together. SORT by b over GROUP BY a, b over SORT by (a, b) turns
// both lower steps to (b, a), and the top SORT goes.
bool handle_sortgby(SQL_GCB* gcb, SQLOP* sort, SQLOP* aggr, sqllstf* lf) {
  if (Off(gcb, kOffSortGby)) return false;
  SQSTEP* us = StepOf(sort);
  SQSTEP* ua = StepOf(aggr);
  int32_t n = 0;
  if (compatible(gcb, us, ua, &n, lf)) {
    reduce_step1(gcb, sort, aggr, nullptr);
    return true;
  }
  sqllist sk = SegsOf(us);
  if (!contains(gcb, KeysOf(ua), sk, lf)) return false;
  // The swaps below move keys but set no direction, so a descending key cannot be handed down.
  for (SQLLIST_NODE* m = sk; m; m = m->next)
    if (Key(m)->direction != 1) return false;
  SQLOP* s2 = sqwget(aggr, 1);
  SQSTEP* u2 = StepOf(s2);
  if (!s2 || s2->code != SQL_SORT || !u2) return false;
  n = lf->length(sk);
  SQLOP* gby = sqwget(aggr, 3);
  SQLOP* by2 = sqwget(s2, 3);
  sqllist ak = KeysOf(ua), k2 = KeysOf(u2), g2 = SegsOf(u2);
  for (int32_t i = 0; i < n; ++i) {
    const SQLSYM* sym = Key(Nth(sk, i))->sym;
    int32_t j = i;
    SQLLIST_NODE* hit = Nth(ak, i);
    while (hit && Key(hit)->sym != sym) hit = hit->next, ++j;
    if (hit) {
      SwapKeys(Nth(ak, i), hit);
      if (Nth(SegsOf(ua), i) && Nth(SegsOf(ua), j)) SwapKeys(Nth(SegsOf(ua), i), Nth(SegsOf(ua), j));
      swap_BY_info(gcb, gby, i, j);
    }
    // The lower SORT is searched on its own, since the key may sit at a different position there
    // than in the AGGR.
    j = i;
    hit = Nth(k2, i);
    while (hit && Key(hit)->sym != sym) hit = hit->next, ++j;
    if (hit) {
      SwapKeys(Nth(k2, i), hit);
      if (Nth(g2, i) && Nth(g2, j)) SwapKeys(Nth(g2, i), Nth(g2, j));
      swap_BY_info(gcb, by2, i, j);
    }
  }
  int32_t i = 0;
  for (SQLLIST_NODE* m = k2; m; m = m->next, ++i) Own(gcb, m, Nth(g2, i))->rel_posn = i;
  reduce_step1(gcb, sort, aggr, nullptr);
  return true;
}

// Old pair p of the join moves to place perm[p].
void PermuteJoin(SQL_GCB* gcb, SQLOP* join, SQSTEP* uj, const int32_t* perm, int32_t pairs,
                 sqllstf* lf) {
  // New arrays are filled from the old ones, since writing pairs to their new places in the same
  // arrays would overwrite pairs not yet read.
  SQXJCC* old = uj->jcc;
  auto* j = static_cast<SQXJCC*>(sqlmem(gcb, sizeof(SQXJCC), 0));
  *j = *old;
  const int32_t cnt = old->cnt;
  j->outer_cd = static_cast<SQLSYMLF**>(sqlmem(gcb, (int64_t)sizeof(void*) * cnt, 0));
  j->inner_cd = static_cast<SQLSYMLF**>(sqlmem(gcb, (int64_t)sizeof(void*) * cnt, 0));
  j->subclause = static_cast<SQLOP**>(sqlmem(gcb, (int64_t)sizeof(void*) * cnt, 0));
  for (int32_t p = 0; p < cnt; ++p) {
    // Entries past the numbered pairs keep their places.
    const int32_t to = p < pairs ? perm[p] : p;
    j->outer_cd[to] = old->outer_cd ? old->outer_cd[p] : nullptr;
    j->inner_cd[to] = old->inner_cd ? old->inner_cd[p] : nullptr;
    j->subclause[to] = old->subclause ? old->subclause[p] : nullptr;
  }
  uj->jcc = j;
  SQLOP* eq = sqwget(join, 3);
  if (eq && sqlnarg(eq) >= pairs) {
    SQLOP* copy = sqlaloc(gcb, eq->code);
    copy->tag = eq->tag;
    copy->type = eq->type;
    for (int32_t p = 0; p < sqlnarg(eq); ++p)
      sqlset(gcb, copy, p < pairs ? perm[p] : p, sqwget(eq, p));
    sqlfrehd(gcb, eq);  // its children live on in the copy
    join->u.node.arg[3] = nullptr;
    sqlset(gcb, join, 3, copy);
  }
  SQLOP* from = sqwget(join, 1);
  for (int32_t side = 0; side < 2; ++side) {
    SQLOP* s = sqwget(from, side);
    SQSTEP* us = StepOf(s);
    SQLOP* by = sqwget(s, 3);
    // Each input's BY items and keys are gathered at their new places first and written back
    // afterwards. With perm {1, 0}, writing in place would lose pair 1 before it was read.
    auto** items = Scratch<SQLOP*>(gcb, pairs);
    auto** keys = Scratch<void*>(gcb, pairs);
    auto** segs = Scratch<void*>(gcb, pairs);
    for (int32_t p = 0; p < pairs; ++p) {
      items[perm[p]] = sqwget(by, p);
      SQLLIST_NODE* k = Nth(KeysOf(us), p);
      SQLLIST_NODE* g = Nth(SegsOf(us), p);
      keys[perm[p]] = k ? k->datapointer : nullptr;
      segs[perm[p]] = g ? g->datapointer : nullptr;
    }
    for (int32_t p = 0; p < pairs; ++p) {
      if (items[p]) sqlset(gcb, by, p, items[p]);
      if (SQLLIST_NODE* k = Nth(KeysOf(us), p)) k->datapointer = keys[p];
      if (SQLLIST_NODE* g = Nth(SegsOf(us), p)) g->datapointer = segs[p];
    }
    Release(gcb, items, pairs);
    Release(gcb, keys, pairs);
    Release(gcb, segs, pairs);
  }
  (void)lf;
}

// A merge join may compare its pairs in any order, so the pairs the SORT names can go first. For x
// and y pairs with a SORT by y, the y pair gets number 1 and x number 2, giving perm {1, 0}. The
// SORT goes at once if nothing has to move, else only if both inputs are SORTs that can be
// reordered alike.
bool handle_sortjm(SQL_GCB* gcb, SQLOP* sort, SQLOP* join, sqllstf* lf) {
  if (Off(gcb, kOffSortJm)) return false;
  SQSTEP* us = StepOf(sort);
  SQSTEP* uj = StepOf(join);
  sqllist jk = KeysOf(uj), sk = SegsOf(us);
  const int32_t nj = lf->length(jk), ns = lf->length(sk);
  if (nj < 1 || !contains(gcb, jk, sk, lf)) return false;
  for (SQLLIST_NODE* m = sk; m; m = m->next)
    if (Key(m)->direction != 1) return false;
  // The two columns of a pair carry the same rel_posn, so the last key's number plus one gives the
  // count of pairs.
  const int32_t pairs = Key(Nth(jk, nj - 1))->rel_posn + 1;
  auto* claimed = Scratch<int32_t>(gcb, nj);  // join key -> claiming sort key + 1
  auto* pairof = Scratch<int32_t>(gcb, ns);   // sort key -> claimed join key
  auto* num = Scratch<int32_t>(gcb, nj);      // join key -> new pair number + 1
  bool ok = true;
  int32_t s = 0;
  for (SQLLIST_NODE* m = sk; m; m = m->next, ++s) {
    int32_t j = 0;
    pairof[s] = -1;
    for (SQLLIST_NODE* a = jk; a; a = a->next, ++j)
      if (!claimed[j] && Key(a)->sym == Key(m)->sym) {
        claimed[j] = s + 1;
        pairof[s] = j;
        break;
      }
  }
  // Keys of one pair must stand together in the SORT. With a.x = b.x and a.y = b.y, a SORT by a.x,
  // a.y, b.x is refused, because another pair lies between the two x columns.
  for (int32_t a = 0; a < ns && ok; ++a)
    for (int32_t b = a + 2; b < ns && ok; ++b)
      if (pairof[a] >= 0 && pairof[b] >= 0 &&
          Key(Nth(jk, pairof[a]))->rel_posn == Key(Nth(jk, pairof[b]))->rel_posn) {
        bool neighbours = true;
        for (int32_t c = a + 1; c < b; ++c)
          neighbours = neighbours && pairof[c] >= 0 &&
                       Key(Nth(jk, pairof[c]))->rel_posn == Key(Nth(jk, pairof[a]))->rel_posn;
        ok = neighbours;
      }
  int32_t given = 0;
  auto partner = [&](int32_t j) {
    const int32_t r = Key(Nth(jk, j))->rel_posn;
    if (j + 1 < nj && Key(Nth(jk, j + 1))->rel_posn == r) return j + 1;
    if (j > 0 && Key(Nth(jk, j - 1))->rel_posn == r) return j - 1;
    return -1;
  };
  for (int32_t a = 0; a < ns && ok; ++a) {
    const int32_t j = pairof[a];
    // The pair already has its number if its other column came earlier in the SORT.
    if (j < 0 || num[j]) continue;
    num[j] = ++given;
    const int32_t p = partner(j);
    if (p >= 0 && !num[p]) num[p] = given;
  }
  // Pairs the SORT does not mention follow in their old order.
  for (int32_t j = 0; j < nj && ok; ++j) {
    if (num[j]) continue;
    num[j] = ++given;
    if (j + 1 < nj && Key(Nth(jk, j + 1))->rel_posn == Key(Nth(jk, j))->rel_posn && !num[j + 1])
      num[j + 1] = given;
  }
  bool changed = false;
  // A mismatch means the join's keys do not describe whole pairs; the SORT then stays and the
  // condition is logged.
  if (ok && given != pairs) {
    xpslog("sqlpooi: handle_sortjm, num_pairs==%d and (pair+1)==%d.", (int)pairs, (int)given);
    gcb->preprc |= 0x20;
    ok = false;
  }
  int32_t* perm = nullptr;
  bool identity = true;
  if (ok) {
    perm = Scratch<int32_t>(gcb, pairs);
    for (int32_t p = 0; p < pairs; ++p) perm[p] = -1;
    for (int32_t j = 0; j < nj && ok; ++j) {
      const int32_t p = Key(Nth(jk, j))->rel_posn;
      if (p < 0 || p >= pairs) {
        ok = false;
        break;
      }
      // num counts from 1 so that 0 can mean not yet numbered; perm counts from 0.
      perm[p] = num[j] - 1;
      identity = identity && perm[p] == p;
    }
  }
  if (ok && identity) {
    reduce_step1(gcb, sort, join, nullptr);
    changed = true;
  } else if (ok) {
    SQLOP* from = sqwget(join, 1);
    SQLOP* a = sqwget(from, 0);
    SQLOP* b = sqwget(from, 1);
    // Each input sorts by one key per pair (a constant key is not sorted
    // on: then the pairs cannot move).
    auto sorts_pairs = [&](const SQLOP* in) {
      return in && in->code == SQL_SORT && StepOf(in) && sqlnarg(sqwget(in, 3)) >= pairs &&
             lf->length(KeysOf(StepOf(in))) >= pairs;
    };
    if (sorts_pairs(a) && sorts_pairs(b) && uj->jcc && uj->jcc->cnt >= pairs) {
      PermuteJoin(gcb, join, uj, perm, pairs, lf);
      // The join now delivers the SORT's order and takes over its lists. The SORT's copy is
      // cleared so that the two steps do not share them while the SORT is being removed.
      uj->oo_info = us->oo_info;
      memset(&us->oo_info, 0, sizeof us->oo_info);
      reduce_step1(gcb, sort, join, nullptr);
      changed = true;
    }
  }
  Release(gcb, claimed, nj);
  Release(gcb, pairof, ns);
  Release(gcb, num, nj);
  Release(gcb, perm, pairs);
  return changed;
}

// Takes out the SORT planned below a join input: a plain one leaves its
// input in its place, any other becomes a filter.
void reduce_step2(SQL_GCB* gcb, SQLOP* sort, SQLOP* from, int32_t idx) {
  if (!Plain(sort)) {
    convert_to_fil(gcb, sort);
    return;
  }
  Unlink(gcb, sort, sqwget(sort, 1), from, idx);
}

constexpr int32_t kMaxHashJoins = 4;
constexpr int64_t kStashSize = 102400;

// Why a merge join stays, in the debug build's trace.
void Why(SQL_GCB* gcb, const char* text) {
  if (!hsdebugbuild) return;
  const uint64_t both = SQL_DBG_PLAN | SQL_DBG_VERBOSE;
  if (sqldbg(gcb, "pooi$why_jm$") || (gcb->opt.dbg & both) == both) xpslog(text);
}

bool RowSort(const SQLOP* in) { return in && in->code == SQL_SORT; }

// The memory a hash join would take can be had: the trial pool, two
// work-memory pages per output block from it, then the table itself from
// statement memory (*table).
bool MemoryTrial(SQL_GCB* gcb, const SQXJ_HASH_SHR& h, char** table) {
  // The pool is made at the first trial and used again by later ones; sqlpooi deletes it when the
  // pass ends.
  if (!gcb->memstash) {
    gcb->memstash = xmpoolc(kStashSize, 4096, 0);
    if (!gcb->memstash) {
      Why(gcb, "%n*** WHY_jm?: couldn't set up the private pool%n");
      return false;
    }
    if (!getmem(gcb, kStashSize)) {
      Why(gcb, "%n*** WHY_jm?: couldn't get enough mem for stash%n");
      return false;
    }
  }
  // Two work-memory pages per output block: with 8 blocks and a page size of 4096 that would be
  // 65536 bytes.
  const int64_t pages = (int64_t)(h.num_output_blocks * 2.0) * sqxbsiz(gcb);
  void* held = nullptr;
  if (pages > 0 && !(held = getmem(gcb, pages))) {
    Why(gcb, "%n*** WHY_jm?: not enough mem for the xbuf pages%n");
    return false;
  }
  *table = static_cast<char*>(sqlmem(gcb, h.ht_size, SQL_MEM_MAYFAIL));
  if (!*table) {
    // The pages are returned before giving up, so a failed trial does not reduce what the next one
    // can get.
    freemem(gcb, held, pages);
    Why(gcb, "%n*** WHY_jm?: not enough mem for hash table%n");
    return false;
  }
  return true;
}

// A merge join becomes a hash join when the inner input (the smaller one)
// is sorted only for it and its table fills few times: 1 when it did.
int32_t handle_jm(SQL_GCB* gcb, SQSTEP* u, SQLOP* join, int32_t* p_num_hash_joins) {
  const int64_t magic = gcb->opt.magic;
  if (hsdebugbuild && magic == 11111) {
    Why(gcb, "%n*** WHY_jm?: SQL_MAGIC_SKIP_H_JM%n");
    return 0;
  }
  if (magic == 102 || (hsdebugbuild && sqldbg(gcb, "planjm$"))) {
    Why(gcb, "%n*** WHY_jm?: honor the merge join request%n");
    return 0;
  }
  // Forcing skips the tests of useful orders and of table estimates; the parent, join-count,
  // sizing and memory tests still apply. In the debug build MAGIC values 103000 to 103999 force it
  // as well.
  const bool forced =
      magic == 103 || (hsdebugbuild && (sqldbg(gcb, "planjhsh$") || magic / 1000 == 103));
  SQLOP* parent = nullptr;
  int32_t at = -1;
  sqlup(gcb, &parent, &at);
  // The grouping above needs the order that a merge join delivers and a hash join does not.
  if (parent && parent->code == SQL_AGGR && sqwget(parent, 3)) {
    Why(gcb, "%n*** WHY_jm?: jm's parent is a grouped SQL_AGGR%n");
    return 0;
  }
  if (*p_num_hash_joins >= kMaxHashJoins) {
    Why(gcb, "%n*** WHY_jm?: max # hash joins reached***%n");
    return 0;
  }
  SQLOP* from = sqwget(join, 1);
  SQSTEP* uo = StepOf(sqwget(from, 0));
  SQSTEP* ui = StepOf(sqwget(from, 1));
  if (!from || !uo || !ui || !u->jcc) return 0;
  if (!forced) {
    // A SORT here means the input was ordered just for this join. An input without one already
    // arrives in order, which a hash join would waste.
    const bool so = RowSort(sqwget(from, 0)), si = RowSort(sqwget(from, 1));
    if (!so && !si) {
      Why(gcb, "%n*** WHY_jm?: both srcs have useful o'put orders%n");
      return 0;
    }
    if (so && !si) {
      Why(gcb, "%n*** WHY_jm?: inner src had useful o'put order%n");
      return 0;
    }
    if (!so && si && uo->size == ui->size) {
      Why(gcb, "%n*** WHY_jm?: outer src had useful o'put order%n");
      return 0;
    }
  }
  // The hash table is built from the inner input, so with sizes 10 outside and 50 inside the two
  // change places. From here on each refusal must go through reject, which swaps them back.
  const bool swapped = uo->size < ui->size;
  if (swapped) {
    sqlswap(gcb, u->jcc, join);
    std::swap(uo, ui);
  }
  auto reject = [&] {
    if (swapped) sqlswap(gcb, u->jcc, join);
    return 0;
  };
  SQXJ_HASH_SHR h{};
  double est = 0, overhead = 0;
  if (!jhsh_sizing(gcb, ui->bufleng, ui->size, ui->nobs, &h, &est, &overhead)) {
    Why(gcb, "%n*** WHY_jm?: num_OBBs_needed >= num_mBlocks%n");
    return reject();
  }
  if (!forced && !jhsh_accepted(est, overhead)) {
    if (est > 5)
      Why(gcb, "%n*** WHY_jm?: more than 5 hash tables predicted.%n");
    else
      Why(gcb, "%n*** WHY_jm?: too much signature and status overhead%n");
    return reject();
  }
  char* table = nullptr;
  if (!MemoryTrial(gcb, h, &table)) return reject();
  // All tests have passed, so the step is changed only from this point on.
  u->fun = gcb->gfp.sqxjhsh;
  memset(u->name, 0, sizeof u->name);
  memcpy(u->name, "sqxjhsh", 7);
  auto* shr = static_cast<SQXJ_HASH_SHR*>(sqlmem(gcb, sizeof(SQXJ_HASH_SHR), 0));
  *shr = h;
  shr->hash_table = table;
  // The signature area starts right behind the records: with a record length of 40 and room for
  // 100, at byte 4000.
  shr->sig_and_status = table + shr->ht_reclen * shr->ht_capacity;
  u->hash_shr = shr;
  // A hash join gives no order. Clearing the claim here lets Visit clear it in the steps above as
  // well.
  u->oo_info.flags &= ~0x02;
  u->oo_info.flags &= (u->oo_info.flags & 0x10) ? ~0x10 : ~0x20;
  for (int32_t side = 0; side < 2; ++side)
    if (SQLOP* in = sqwget(from, side); RowSort(in)) reduce_step2(gcb, in, from, side);
  if (forced || (gcb->opt.dbg & SQL_DBG_PLAN) || (hsdebugbuild && sqldbg(gcb, "plan$"))) xpmlog(3, 671);
  ++*p_num_hash_joins;
  return 1;
}

bool Grouped(const SQLOP* t) { return t && t->code == SQL_AGGR && sqwget(t, 3); }

// Chooses one rule from the step and the step below it. Merge joins are tried as hash joins first;
// other steps without keys, or without a lower step, are left alone.
void Visit(SQL_GCB* gcb, SQLOP* t, sqllstf* lf, int32_t* hashes) {
  SQSTEP* u = StepOf(t);
  if (!u) return;
  if (t->code == SQL_JOIN && u->fun && u->fun == gcb->gfp.sqxjm) {
    handle_jm(gcb, u, t, hashes);
    return;
  }
  if (u->oo_info.num_odesc <= 0 && u->oo_info.num_sgdesc <= 0) return;
  SQLOP* low = sqwget(t, 1);
  SQSTEP* ul = low && sqlisstep(low->code) ? StepOf(low) : nullptr;
  if (!ul) return;
  const bool ordering = t->code == SQL_SORT || t->code == SQL_UNIQ || Grouped(t);
  const bool lowkeys = ul->oo_info.num_odesc > 0;
  if (ordering && !lowkeys) return;
  if (!ordering) {
    // An ordered claim can be no better than the input's. A lost order moves up one step per
    // visit, which requires inputs to be visited before the steps above them.
    if (!(ul->oo_info.flags & 2) || !lowkeys) u->oo_info.flags &= ~2;
    return;
  }
  // The particular lower steps come first because their keys can be rearranged; handle_sortany
  // takes the rest and accepts only an order that already fits.
  if (t->code == SQL_SORT) {
    if (low->code == SQL_UNIQ)
      handle_sortuniq(gcb, t, low, lf);
    else if (Grouped(low))
      handle_sortgby(gcb, t, low, lf);
    else if (low->code == SQL_JOIN && ul->fun && ul->fun == gcb->gfp.sqxjm)
      handle_sortjm(gcb, t, low, lf);
    else
      handle_sortany(gcb, t, low, lf);
  } else if (t->code == SQL_UNIQ) {
    handle_uniqany(gcb, t, low, lf);
  } else if (low->code == SQL_SORT) {
    handle_gbysort(gcb, t, low, lf);
  }
}

}  // namespace

// The value holds for all later statements in the process until it is set back to 0.
void sqlpooitest(int32_t magic) { gTestMagic.store(magic, std::memory_order_relaxed); }

// Runs the rules over the whole plan in one traversal and returns 0 whether or not anything
// changed. The list routines are set up once for all rules, and hashes counts across the plan, so
// kMaxHashJoins limits one call and not one join tree.
int32_t sqlpooi(SQL_GCB* gcb) {
  if (Off(gcb, kOffAll)) return 0;
  sqllstf lf;
  sqllsti(&lf);
  int32_t hashes = 0;
  SQLTRV trv{gcb, gcb->sqltree, -2, 0};
  // Visit may free t, so t is not used after it; reduce_step1 has by then moved the traversal on
  // to the input.
  for (SQLOP* t; (t = sqltrav(&trv)) != nullptr;)
    if (sqlisstep(t->code)) Visit(gcb, t, &lf, &hashes);
  // The trial pool serves this pass alone. Clearing the pointer makes a later call set up its own.
  if (gcb->memstash) {
    xmpoold(gcb->memstash);
    gcb->memstash = nullptr;
  }
  return 0;
}
