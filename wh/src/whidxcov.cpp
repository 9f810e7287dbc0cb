// Index coverage of a WHERE tree and its split: which predicates an index
// of the table answers (and with which index), the coverage rolled up
// through LAND and LOR, one composite index for several equality conjuncts,
// the split into the row tree and the index tree, and the removal of index
// predicates that the indexes' own minimum and maximum already decide.
//
// A predicate is offered to an index only when its literal side can become
// a key part of the column: numbers for a numeric column, character text
// for a character column, and, when the client writes in another encoding,
// text that transcodes cleanly.  Anything else stays in the row tree, where
// the row interpreter applies it.
//
// Locking: runs on the planning thread; the handle and its trees belong to
// it.
#include <cstdlib>
#include <cstring>

#include "daidx.h"
#include "daopn.h"
#include "hsnum.h"
#include "hsutil.h"
#include "whidxp.h"

using whidx::Info;
using whidx::IsLogic;
using whidx::IsRange;

namespace {

// Column kind test shared by FitsKey, SetBounds and setnodeidxinfo: a type of 1 or more counts as
// character, anything lower as numeric.
inline bool IsChrCol(const SQLOP* name) { return name->type >= 1; }

// Whether a value (literal, range, value set) can feed a key part of the
// column: of the column's kind and, under transcoding, transcodable.
bool FitsKey(WH_HANDLE* wh, const SQLOP* col, SQLOP* v, int32_t width) {
  if (!v) return false;
  bool chr = IsChrCol(col);
  switch (v->code) {
    case SQL_LITN:
      return !chr;
    case SQL_LITC:
      if (!chr) return false;
      if (wh->lin.needs_xcoding && !whidx::XcodeOk(wh, v->u.cleaf.c, v->u.cleaf.leng, width))
        return false;
      // An empty literal passes even with a null pointer; a longer one needs its bytes.
      return v->u.cleaf.leng >= 0 && (v->u.cleaf.leng == 0 || v->u.cleaf.c);
    case SQL_RANB:
    case SQL_RANL:
    case SQL_RANH:
    case SQL_RANN:
      // Both ends must fit the column, so a range that mixes a numeric and a character end is
      // refused for either kind of column.
      return v->u.node.narg == 2 && FitsKey(wh, col, get_child(v, 0), width) &&
             FitsKey(wh, col, get_child(v, 1), width);
    case SQL_SETN:
      return !chr && v->u.setleaf.num >= 0 && (v->u.setleaf.num == 0 || v->u.setleaf.p);
    case SQL_SETC: {
      if (!chr || v->u.setleaf.num < 0 || v->u.setleaf.len < 0) return false;
      if (v->u.setleaf.num > 0 && !v->u.setleaf.p) return false;
      if (!wh->lin.needs_xcoding) return true;
      const char* p = (const char*)v->u.setleaf.p;
      for (int32_t k = 0; k < v->u.setleaf.num; k++) {
        // Members lie len + 1 bytes apart: with len 4 the third one (k = 2) starts at byte 10. The
        // strnlen limit stops the scan at len when a member fills its whole width.
        const char* s = p + (int64_t)k * (v->u.setleaf.len + 1);
        if (!whidx::XcodeOk(wh, s, (int32_t)strnlen(s, (size_t)v->u.setleaf.len), width))
          return false;
      }
      return true;
    }
    default:
      return false;
  }
}

// Width of the column a leaf names (for the transcoding check).
int32_t ColWidth(const SQLOP* name) { return name->u.vleaf.leng > 0 ? name->u.vleaf.leng : 1; }

// A candidate's matches pointer is null once chk4composite has handed the array to a head node, so
// freeing the list leaves that node's key alone.
void FreeCands(WH_C4C* c) {
  while (c) {
    WH_C4C* n = c->next;
    free(c->matches);
    free(c);
    c = n;
  }
}

// Order of a numeric literal (8-byte sortable form) or a character literal
// (brought to k bytes) against an index's minimum and maximum.  False when
// the literal is not examined.
struct Bounds {
  // For numeric keys shorter than 8 bytes, min and max point into wmin and wmax of this same
  // struct, so a copied Bounds would still refer to the original's buffers.
  const unsigned char* min;
  const unsigned char* max;
  int32_t k;
  bool num;
  unsigned char wmin[8], wmax[8];  // numeric bounds widened to 8 bytes
};

// Brings a numeric key value of k bytes to the 8-byte sortable form that Order compares with
// memcmp. k must be 1 to 8, the size of t; SetBounds has checked that before it calls.
void Widen(const void* src, int32_t k, unsigned char* out) {
  unsigned char t[8];
  memcpy(t, src, (size_t)k);
  hsrsdbl(t, k);
  double d = 0;
  hsrftrc(t, k, &d);
  memcpy(out, &d, 8);
  hscsdbl(out, 8);
}

// Collects the minimum and maximum for one predicate. False means that pruning has nothing to go
// on, which PrunePred reports as undecided and not as an error. Only one-column indexes qualify,
// since a single literal is compared with the whole stored minimum and maximum; the head of a
// composite key is therefore left as it is.
bool SetBounds(WH_HANDLE* wh, SQLOP* node, const DA_KEYSTR* k, Bounds* b) {
  wh_node_t* w = Info(node);
  if (!w || w->idx.status != WH_XST_ALL || !k || k->nvar != 1) return false;
  if (!(k->keyflags & (0x20 | 0x200))) return false;
  if (!k->keystat.minval || !k->keystat.maxval || k->length < 1) return false;
  SQLOP* col = w->idx.name;
  if (!col) return false;
  b->num = !IsChrCol(col);
  b->k = k->length;
  if (b->num) {
    if (b->k > 8) return false;
    // An 8-byte bound is used where it lies; a shorter one is widened first, so that Order can
    // always compare 8 bytes with nbr_collatable.
    if (b->k == 8) {
      b->min = (const unsigned char*)k->keystat.minval;
      b->max = (const unsigned char*)k->keystat.maxval;
    } else {
      Widen(k->keystat.minval, b->k, b->wmin);
      Widen(k->keystat.maxval, b->k, b->wmax);
      b->min = b->wmin;
      b->max = b->wmax;
    }
  } else {
    // Minimum and maximum are in the table's encoding; a client literal in
    // another encoding is not compared with them.
    if (wh->lin.needs_xcoding) return false;
    b->min = (const unsigned char*)k->keystat.minval;
    b->max = (const unsigned char*)k->keystat.maxval;
  }
  return true;
}

inline int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// 0 not examined, 1 examined with *lo and *hi, 2 (comparisons only) a
// symbolic literal longer than the key: false.
int Order(WH_HANDLE* wh, const Bounds* b, SQLOP* lit, bool compare, int* lo, int* hi) {
  if (!lit) return 0;
  if (b->num) {
    if (lit->code != SQL_LITN) return 0;
    *lo = Sign(memcmp(lit->u.nleaf.nbr_collatable, b->min, 8));
    *hi = Sign(memcmp(lit->u.nleaf.nbr_collatable, b->max, 8));
    return 1;
  }
  if (lit->code != SQL_LITC) return 0;
  int32_t l = lit->u.cleaf.leng;
  // An empty literal is not examined, so its predicate stays undecided and is answered by the
  // index.
  if (l <= 0 || !lit->u.cleaf.c) return 0;
  if (compare && (lit->nodeflags & SQL_NF_SYMBOL) && l > b->k) return 2;
  // Running out of memory here costs only the pruning: 0 leaves the predicate in the index tree,
  // with the same rows as its answer.
  char* buf = (char*)malloc((size_t)b->k);
  if (!buf) return 0;
  hs_nlsenv_t* env = wh->whenv.dataenv;
  if (env && env->nls_blankfill)
    env->nls_blankfill(env, buf, b->k);
  else
    memset(buf, ' ', (size_t)b->k);
  // The buffer was blanked first, so a short literal ends up padded: two characters against a
  // 5-byte key are followed by three blanks. A longer one is cut to the key's width.
  memcpy(buf, lit->u.cleaf.c, (size_t)(l < b->k ? l : b->k));
  if (env && env->nls_strcoll) {
    *lo = Sign(env->nls_strcoll(env, buf, (const char*)b->min, b->k));
    *hi = Sign(env->nls_strcoll(env, buf, (const char*)b->max, b->k));
  } else {
    *lo = Sign(memcmp(buf, b->min, (size_t)b->k));
    *hi = Sign(memcmp(buf, b->max, (size_t)b->k));
  }
  free(buf);
  return 1;
}

// The answer of `column code literal` from the literal's order against the
// minimum and the maximum.
int32_t Decide(int code, int lo, int hi) {
  // lo is the literal's order against the minimum, hi against the maximum; 0 as the answer leaves
  // the predicate to the index. With a minimum of 10 and a maximum of 20, the literal 25 gives hi
  // > 0 and makes equality FALSE, while 15 gives lo > 0 and hi < 0 and decides nothing.
  switch (code) {
    case SQL_CEQ:
    case SQL_CNE:
      if (lo < 0 || hi > 0) return code == SQL_CEQ ? WH_FALSE : WH_TRUE;
      // The literal equals both bounds, so the index holds this one value only.
      if (lo == 0 && hi == 0) return code == SQL_CEQ ? WH_TRUE : WH_FALSE;
      return 0;
    case SQL_CLT:
    case SQL_CLE:
      // With bounds 10 and 20, "< 25" and "<= 20" are TRUE and "< 10" is FALSE, but "< 20" stays
      // open, because rows holding 20 fail it.
      if (hi > 0 || (hi == 0 && code == SQL_CLE)) return WH_TRUE;
      if (lo < 0 || (lo == 0 && code == SQL_CLT)) return WH_FALSE;
      return 0;
    case SQL_CGT:
    case SQL_CGE:
      // Mirror image of the case above: with bounds 10 and 20, "> 5" and ">= 10" are TRUE, "> 20"
      // is FALSE and ">= 20" stays open.
      if (lo < 0 || (lo == 0 && code == SQL_CGE)) return WH_TRUE;
      if (hi > 0 || (hi == 0 && code == SQL_CGT)) return WH_FALSE;
      return 0;
    default:
      return 0;
  }
}

// Examines one index predicate; *ans 0, WH_TRUE or WH_FALSE.
hs_int32_t PrunePred(WH_HANDLE* wh, SQLOP* node, int32_t* ans) {
  *ans = 0;
  wh_node_t* w = Info(node);
  Bounds b{};
  if (!w || !SetBounds(wh, node, w->idx.xkeystr, &b)) return 0;
  SQLOP* v = w->idx.valu;
  int lo = 0, hi = 0;
  switch (w->idx.ntype) {
    case WH_XNT_COMPARELIT: {
      int o = Order(wh, &b, v, true, &lo, &hi);
      if (o == 2)
        *ans = WH_FALSE;
      else if (o == 1)
        *ans = Decide(node->code, lo, hi);
      return 0;
    }
    // An IN list can be decided as a whole or merely shortened. With bounds 10 and 20, the list
    // (5, 15, 30) gets 5 and 30 marked and shrinks to (15), with *ans still 0; the list (5, 30) is
    // FALSE. Members that Order does not examine are kept, which also prevents the FALSE answer.
    case WH_XNT_INLITSET: {
      if (!v) return WH_RC_INVALID;
      int32_t n = v->u.node.narg, marked = 0;
      for (int32_t i = 0; i < n; i++) {
        SQLOP* e = get_child(v, i);
        if (!e) return WH_RC_INVALID;
        if (Order(wh, &b, e, false, &lo, &hi) != 1) continue;
        // Minimum, maximum and this member are one value, so the list is TRUE whatever its other
        // members are. Marks already set do not matter, because Prune frees the node.
        if (lo == 0 && hi == 0) {
          *ans = WH_TRUE;
          return 0;
        }
        if (lo < 0 || hi > 0) {
          if (Info(e)) Info(e)->idx.flags |= WH_IDXF_OUTSIDE;
          marked++;
        }
      }
      if (marked == 0) return 0;
      if (marked == n) {
        *ans = WH_FALSE;
        return 0;
      }
      // Marking and removing are separate passes: removal starts only once it is known that some
      // member stays. The slot is cleared before the member is freed, so the list does not keep a
      // pointer to it.
      for (int32_t i = 0; i < n; i++) {
        SQLOP* e = get_child(v, i);
        if (e && Info(e) && (Info(e)->idx.flags & WH_IDXF_OUTSIDE)) {
          hs_int32_t rc = set_child(v, i, nullptr);
          if (rc == 0) rc = free_tree(&e, nullptr);
          if (rc != 0) return rc;
        }
      }
      return shiftnodeargs(v);
    }
    case WH_XNT_INMIXSET: {
      // Only a list made of one single range is examined; several ranges, or ranges mixed with
      // literals, stay undecided.
      if (!v || v->u.node.narg != 1) return 0;
      SQLOP* r = get_child(v, 0);
      if (!IsRange(r) || r->u.node.narg != 2) return 0;
      int alo, ahi, blo, bhi;
      if (Order(wh, &b, get_child(r, 0), false, &alo, &ahi) != 1) return 0;
      if (Order(wh, &b, get_child(r, 1), false, &blo, &bhi) != 1) return 0;
      bool aex = r->code == SQL_RANH || r->code == SQL_RANN;
      bool bex = r->code == SQL_RANL || r->code == SQL_RANN;
      // FALSE when the range lies wholly above the maximum or below the minimum, TRUE when it
      // spans both. With bounds 10 and 20, a range from 20 with its low end excluded is FALSE, 10
      // to 20 with both ends included is TRUE, and 10 to 20 with an end excluded is undecided.
      if (ahi > 0 || (ahi == 0 && aex) || blo < 0 || (blo == 0 && bex)) {
        *ans = WH_FALSE;
      } else if ((alo < 0 || (alo == 0 && !aex)) && (bhi > 0 || (bhi == 0 && !bex))) {
        *ans = WH_TRUE;
      }
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace

namespace whidx {

// Puts the first child, or null when there is none, in place of the logic node and frees the node.
// The child is detached first so that it does not go with its parent. Callers use this only with
// fewer than two arguments; further children would be lost.
void Collapse(SQLOP** place) {
  SQLOP* t = *place;
  SQLOP* only = t->u.node.narg > 0 ? get_child(t, 0) : nullptr;
  if (t->u.node.narg > 0) set_child(t, 0, nullptr);
  t->u.node.narg = 0;
  free_node(t, nullptr);
  *place = only;
}

}  // namespace whidx

using whidx::Collapse;

namespace {

// Works bottom up. A nonzero *decided means the subtree at *place had a constant answer and was
// freed; with 0 the subtree remains, though it may have been shortened or replaced by its only
// child. The caller must therefore read *place again after the call.
hs_int32_t Prune(WH_HANDLE* wh, SQLOP** place, int32_t* decided) {
  *decided = 0;
  SQLOP* t = *place;
  if (!t) return WH_RC_INVALID;
  if (IsLogic(t)) {
    bool isand = t->code == SQL_LAND;
    int32_t removed = 0;
    for (int32_t i = 0; i < t->u.node.narg; i++) {
      SQLOP* c = get_child(t, i);
      if (!c) continue;  // emptied by an earlier step
      // Composite members with status PART are passed over here, since their head carries the key
      // for them.
      if (!Info(c) || Info(c)->idx.status != WH_XST_ALL) continue;
      SQLOP* slot = c;
      int32_t d = 0;
      hs_int32_t rc = Prune(wh, &slot, &d);
      if (rc != 0) return rc;
      // The child may have been freed or collapsed into another node; without this the parent
      // would keep the old pointer.
      if (slot != c) {
        rc = set_child(t, i, slot);
        if (rc != 0) return rc;
      }
      // One FALSE under LAND, or one TRUE under LOR, settles the whole node, and the remaining
      // children need no look.
      if ((isand && d == WH_FALSE) || (!isand && d == WH_TRUE)) {
        *decided = d;
        return free_tree(place, nullptr);
      }
      // The other answers, TRUE under LAND and FALSE under LOR, have no effect on the result, so
      // the child simply drops out.
      if (d) removed++;
    }
    if (removed) {
      hs_int32_t rc = shiftnodeargs(t);
      if (rc != 0) return rc;
      // With nothing left, a LAND had only TRUE children and a LOR only FALSE ones. This must be
      // worked out before Collapse, which frees t.
      if (t->u.node.narg == 0) *decided = isand ? WH_TRUE : WH_FALSE;
      if (t->u.node.narg < 2) Collapse(place);
    }
    return 0;
  }
  int32_t ans = 0;
  hs_int32_t rc = PrunePred(wh, t, &ans);
  if (rc != 0 || !ans) return rc;
  // The node has to be printed before free_tree releases it.
  if (wh->debugfp) {
    char head[80];
    snprintf(head, sizeof head, "whinit: pruning INDEX node which is trivially %s",
             ans == WH_TRUE ? "TRUE" : "FALSE");
    tree_print(head, t, wh->debugfp);
  }
  *decided = ans;
  return free_tree(place, nullptr);
}

// Same index name: same length, equal ignoring case.
bool SameName(const U_SNAME* a, const U_SNAME* b) {
  if (!a || !b || a->len != b->len || a->len < 0 || a->len > U_SNAMELEN) return false;
  return hscasecmp(a->name, b->name, a->len) == 0;
}

}  // namespace

extern "C" {

// Fills idx.keystrs with the usable indexes on the predicate's column. The node owns the array but
// not the entries, which belong to the table. Old results are dropped first, so a repeated call
// does not leak. No index at all is a normal outcome, with nmatch 0; a query that cannot be made
// or fails gives WH_RC_NOVARS.
hs_int32_t getindexes(WH_HANDLE* wh, SQLOP* node) {
  wh_node_t* w = Info(node);
  if (!wh || !w || !w->idx.name || !wh->fid) return WH_RC_INVALID;
  free(w->idx.keystrs);
  w->idx.keystrs = nullptr;
  w->idx.nmatch = 0;
  DA_FID* fid = wh->fid;
  int32_t count = 0;
  DA_KEYSTR** keys = nullptr;
  if (!fid->head.mt.queryidx) return WH_RC_NOVARS;
  hs_int32_t rc = fid->head.mt.queryidx(fid, w->idx.name->u.vleaf.nvar0, &count, &keys);
  if (rc != 0 || count < 0) return WH_RC_NOVARS;
  if (count == 0 || !keys) return 0;
  // Room for the full count; nmatch then tells how many entries were kept.
  w->idx.keystrs = (DA_KEYSTR**)wh_calloc((size_t)count, sizeof(DA_KEYSTR*));
  if (!w->idx.keystrs) return WH_RC_NOMEM;
  for (int32_t i = 0; i < count; i++) {
    DA_KEYSTR* k = keys[i];
    if (!k || !k->name || k->nvar < 1 || !k->nvar0 || !k->nstrs) continue;
    if ((k->keystat.flags & DA_KS_UNTRUSTED) || (k->keyflags & 0x2)) continue;
    // The planner counts only indexes with key flag 0x40 (the method
    // choice refuses any other): an index without it is no candidate, so
    // its column's predicates stay with the row scan instead of failing
    // the planning.
    if (!(k->keyflags & 0x40)) continue;
    bool excluded = false;
    for (int32_t e = 0; wh->exidxarr && e < wh->exidxcnt && !excluded; e++)
      excluded = SameName(&wh->exidxarr[e], k->name);
    if (excluded) continue;
    w->idx.keystrs[w->idx.nmatch++] = k;
  }
  return 0;
}

// Classifies one predicate and picks its index. Shapes it cannot use return 0 with status NONE,
// which leaves them in the row tree; a nonzero code is kept for broken nodes and failed calls.
hs_int32_t setnodeidxinfo(WH_HANDLE* wh, SQLOP* node) {
  wh_node_t* w = Info(node);
  if (!wh || !node) return WH_RC_INVALID;
  if (!w) return 0;
  w->idx.ntype = WH_XNT_UNKNOWN;
  w->idx.status = WH_XST_NONE;
  bool cmp = node->code >= SQL_CEQ && node->code <= SQL_CGE;
  bool inop = node->code == SQL_IN || node->code == SQL_NIN;
  if ((!cmp && !inop) || node->u.node.narg < 2) return 0;
  SQLOP* col = get_child(node, 0);
  SQLOP* val = get_child(node, 1);
  if (!col || col->code != SQL_NAME || !val) return 0;
  int32_t width = ColWidth(col);
  hs_int32_t rc = 0;
  if (cmp) {
    if (val->code != SQL_LITN && val->code != SQL_LITC) return 0;
    w->idx.ntype = WH_XNT_COMPARELIT;
    w->idx.name = col;
    w->idx.valu = val;
    // Under transcoding only equality and inequality on a character column may use an index: two
    // encodings can order the same characters differently, so "less than" could select other rows.
    // Ranges in IN lists are held back below for the same reason.
    bool ordered = node->code != SQL_CEQ && node->code != SQL_CNE;
    if (!(wh->lin.needs_xcoding && ordered && IsChrCol(col)) && FitsKey(wh, col, val, width)) {
      rc = getindexes(wh, node);
      if (rc != 0) return rc;
    } else {
      free(w->idx.keystrs);
      w->idx.keystrs = nullptr;
      w->idx.nmatch = 0;
    }
    // Equality, and further down plain IN lists, can fill one column of a composite key; other
    // operators are kept out of chk4composite by leaving this flag unset.
    if (w->idx.nmatch > 0 && node->code == SQL_CEQ) w->idx.flags |= WH_IDXF_CAND;
  } else {
    if (val->code != SQL_SET && val->code != SQL_STNX) return 0;
    w->idx.name = col;
    w->idx.valu = val;
    bool range = false, vset = false, fits = true;
    int32_t n = val->u.node.narg;
    for (int32_t i = 0; i < n; i++) {
      SQLOP* e = get_child(val, i);
      if (!e) return WH_RC_INVALID;
      if (IsRange(e)) range = true;
      if (e->code == SQL_SETN || e->code == SQL_SETC) {
        // A value set must be the only member of its list and is accepted with IN alone.
        if (n > 1 || node->code == SQL_NIN) return WH_RC_INVALID;
        vset = true;
      }
      if (fits && !FitsKey(wh, col, e, width)) fits = false;
    }
    free(w->idx.keystrs);
    w->idx.keystrs = nullptr;
    w->idx.nmatch = 0;
    // Such a list is turned into an ordinary SET but is offered to no index, so its predicate
    // stays with the row scan.
    if (val->code == SQL_STNX) {
      val->code = SQL_SET;
    } else if (fits && !(wh->lin.needs_xcoding && range && IsChrCol(col))) {
      rc = getindexes(wh, node);
      if (rc != 0) return rc;
    }
    if (node->code == SQL_IN)
      w->idx.ntype = range ? WH_XNT_INMIXSET : vset ? WH_XNT_INSJSET : WH_XNT_INLITSET;
    else
      w->idx.ntype = range ? WH_XNT_NINMIXSET : WH_XNT_NINLITSET;
    if (w->idx.nmatch > 0 && node->code == SQL_IN && !range && !vset) w->idx.flags |= WH_IDXF_CAND;
  }
  // The best single index: the one with the fewest key columns whose first
  // key column is the predicate's column.
  DA_KEYSTR* best = nullptr;
  for (int32_t i = 0; i < w->idx.nmatch; i++) {
    DA_KEYSTR* k = w->idx.keystrs[i];
    if (k->nvar0[0] != col->u.vleaf.nvar0 || !whidx::PartLen(k, 0)) continue;
    // The strict comparison keeps the first index found when two have equally few columns.
    if (!best || k->nvar < best->nvar) best = k;
  }
  if (!best) return 0;
  // An array from an earlier call is reused. chk4composite may later free it and put a longer one
  // in its place.
  if (!w->idx.key.nodes) {
    w->idx.key.nodes = (SQLOP**)wh_calloc(1, sizeof(SQLOP*));
    if (!w->idx.key.nodes) return WH_RC_NOMEM;
  }
  w->idx.status = WH_XST_ALL;
  w->idx.xkeystr = best;
  w->idx.key.nodes[0] = node;
  w->idx.key.ncnt = 1;
  w->idx.key.len = whidx::PartLen(best, 0);
  return 0;
}

// Bubble sort that relinks nodes: more matched columns first, then the smaller matched length. pp
// addresses the link itself, so a swap at the front also updates the caller's head pointer. Equal
// neighbours are not swapped, which keeps their order and lets the loop end.
void bsort_c4clist(WH_C4C** list) {
  if (!list) return;
  bool swapped = true;
  while (swapped) {
    swapped = false;
    WH_C4C** pp = list;
    while (*pp && (*pp)->next) {
      WH_C4C* a = *pp;
      WH_C4C* b = a->next;
      if (b->matchcnt > a->matchcnt || (b->matchcnt == a->matchcnt && b->matchlen < a->matchlen)) {
        a->next = b->next;
        b->next = a;
        *pp = b;
        swapped = true;
      }
      pp = &(*pp)->next;
    }
  }
}

// Looks for indexes whose leading columns are matched by several equality or IN children of one
// LAND. The first matched child becomes the head and carries the whole key; the others become PART
// and are answered through it. It runs after the children have their single indexes, because it
// weighs the composite against them.
hs_int32_t chk4composite(SQLOP* parent) {
  if (!parent || parent->code != SQL_LAND || parent->u.node.narg < 2) return WH_RC_ARGS;
  int32_t n = parent->u.node.narg;
  SQLOP** kids = (SQLOP**)wh_calloc((size_t)n, sizeof(SQLOP*));
  if (!kids) return WH_RC_NOMEM;
  int32_t nk = 0;
  for (int32_t i = 0; i < n; i++) {
    SQLOP* c = get_child(parent, i);
    if (c && Info(c) && (Info(c)->idx.flags & WH_IDXF_CAND)) kids[nk++] = c;
  }
  hs_int32_t rc = 0;
  WH_C4C* cands = nullptr;
  WH_C4C** tail = &cands;
  for (int32_t i = 0; i < nk && rc == 0; i++) {
    wh_node_t* w = Info(kids[i]);
    for (int32_t j = 0; j < w->idx.nmatch; j++) {
      DA_KEYSTR* k = w->idx.keystrs[j];
      // A candidate starts from the predicate on the index's first column, since a key can be
      // built only from its leading columns on.
      if (k->nvar < 2 || k->nvar0[0] != w->idx.name->u.vleaf.nvar0) continue;
      WH_C4C* c = (WH_C4C*)wh_calloc(1, sizeof(WH_C4C));
      if (c) c->matches = (SQLOP**)wh_calloc((size_t)k->nvar, sizeof(SQLOP*));
      if (!c || !c->matches) {
        free(c);
        rc = WH_RC_NOMEM;
        break;
      }
      c->keystr = k;
      c->nperms = 1;
      *tail = c;
      tail = &c->next;
    }
  }
  for (WH_C4C* c = cands; c && rc == 0; c = c->next) {
    // Matching stops at the first key column without a predicate: an index on (a, b, c) with
    // predicates on a and c matches a alone.
    for (int32_t col = 0; col < c->keystr->nvar; col++) {
      SQLOP* m = nullptr;
      for (int32_t i = 0; i < nk && !m; i++)
        if (Info(kids[i])->idx.name->u.vleaf.nvar0 == c->keystr->nvar0[col]) m = kids[i];
      if (!m) break;
      wh_node_t* mw = Info(m);
      c->matches[col] = m;
      c->matchcnt++;
      c->matchlen += mw->idx.name->u.vleaf.leng;
      if (mw->idx.ntype == WH_XNT_INLITSET) {
        int64_t e = mw->idx.valu ? mw->idx.valu->u.node.narg : 0;
        // Counts the keys the candidate would have to probe: IN lists of 3 and 4 members give 12.
        // The product is held at INT64_MAX instead of overflowing.
        c->nperms = e > 0 && c->nperms > INT64_MAX / e ? INT64_MAX : c->nperms * e;
      }
    }
  }
  if (rc == 0) bsort_c4clist(&cands);
  // Greedy choice in sorted order: what an earlier candidate claims counts against the later ones.
  for (WH_C4C* c = cands; c && rc == 0; c = c->next) {
    if (c->matchcnt < 1) continue;
    wh_node_t* h = Info(c->matches[0]);
    if (h->idx.flags & WH_IDXF_HEAD) continue;
    // A composite does not take over another composite's head: that head's
    // key would be lost and the predicates it carried left unanswered.
    // Nor is a key built twice from one predicate (an index naming a
    // column twice).
    bool takesHead = false;
    for (int32_t j = 1; j < c->matchcnt; j++) {
      if (Info(c->matches[j])->idx.flags & WH_IDXF_HEAD) takesHead = true;
      for (int32_t i = 0; i < j; i++)
        if (c->matches[i] == c->matches[j]) takesHead = true;
    }
    if (takesHead) continue;
    int32_t freecnt = 0;
    for (int32_t j = 0; j < c->matchcnt; j++)
      if (!(Info(c->matches[j])->idx.flags & WH_IDXF_CLAIMED)) freecnt++;
    // Prefers separate one-column indexes when the composite needs many probes or covers little of
    // its index. Two IN lists of 3 and 4 members give 2 * 4 < 12; two matched columns of a
    // five-column index give 2 < 3. It applies only if each matched predicate has a one-column
    // index, and setting freecnt to 0 then rejects the composite.
    if (freecnt > 1 && freecnt == c->matchcnt &&
        ((int64_t)c->matchcnt * 4 < c->nperms || c->matchcnt < (c->keystr->nvar + 1) / 2)) {
      bool all = true;
      for (int32_t j = 0; j < c->matchcnt; j++) {
        wh_node_t* mw = Info(c->matches[j]);
        if (!mw->idx.xkeystr || mw->idx.xkeystr->nvar != 1) {
          all = false;
          break;
        }
        mw->idx.flags |= WH_IDXF_CLAIMED;
      }
      if (all) freecnt = 0;
    }
    // The key is made of the index's own key columns, each of a usable width.
    int32_t keylen = 0;
    for (int32_t j = 0; j < c->matchcnt && keylen >= 0; j++)
      keylen = whidx::PartLen(c->keystr, j) ? keylen + whidx::PartLen(c->keystr, j) : -1;
    if (keylen < 0) continue;
    // At least half of the matched predicates, rounded down, must still be unclaimed. A match of
    // one column is pointless when the head already has a key of one part.
    if (freecnt > 0 && freecnt >= c->matchcnt / 2 && !(c->matchcnt == 1 && h->idx.key.ncnt == 1)) {
      h->idx.status = WH_XST_ALL;
      h->idx.flags |= WH_IDXF_HEAD | WH_IDXF_CLAIMED;
      free(h->idx.key.nodes);
      // The array passes to the head node; clearing c->matches keeps FreeCands from freeing it
      // again.
      h->idx.key.nodes = c->matches;
      c->matches = nullptr;
      h->idx.key.ncnt = c->matchcnt;
      h->idx.key.len = keylen;
      h->idx.xkeystr = c->keystr;
      // The other members give up their own keys. PART marks them as covered but not to be
      // evaluated on their own.
      for (int32_t j = 1; j < c->matchcnt; j++) {
        wh_node_t* mw = Info(h->idx.key.nodes[j]);
        mw->idx.flags |= WH_IDXF_CLAIMED;
        free(mw->idx.key.nodes);
        mw->idx.key.nodes = nullptr;
        mw->idx.key.ncnt = 0;
        mw->idx.key.len = 0;
        if (!(mw->idx.flags & WH_IDXF_HEAD)) mw->idx.status = WH_XST_PART;
      }
    }
  }
  FreeCands(cands);
  free(kids);
  return rc;
}

// Children come first, because a logic node's status is rolled up from theirs.
hs_int32_t chk4indexes(WH_HANDLE* wh, SQLOP* tree) {
  if (!wh || !tree) return WH_RC_INVALID;
  if (!IsLogic(tree)) return setnodeidxinfo(wh, tree);
  for (int32_t i = 0; i < tree->u.node.narg; i++) {
    SQLOP* c = get_child(tree, i);
    if (!c) return WH_RC_INVALID;
    hs_int32_t rc = chk4indexes(wh, c);
    if (rc != 0) return rc;
  }
  wh_node_t* w = Info(tree);
  if (!w) return WH_RC_INVALID;
  w->idx.ntype = WH_XNT_UNKNOWN;
  // A LOR is covered only if each branch is: rows found only by an uncovered branch would
  // otherwise be missed. It therefore has no SOME status.
  if (tree->code == SQL_LOR) {
    bool all = tree->u.node.narg > 0;
    for (int32_t i = 0; i < tree->u.node.narg && all; i++)
      all = Info(get_child(tree, i))->idx.status == WH_XST_ALL;
    w->idx.status = all ? WH_XST_ALL : WH_XST_NONE;
    return 0;
  }
  // Must precede the counting below, since it changes the children's statuses.
  hs_int32_t rc = chk4composite(tree);
  if (rc != 0) return rc;
  // PART counts as covered but not as a reason to split. A composite head, its PART member and one
  // uncovered child give covered 2 of 3 and some 1, hence SOME.
  int32_t covered = 0, some = 0;
  for (int32_t i = 0; i < tree->u.node.narg; i++) {
    wh_idxstatus_t s = Info(get_child(tree, i))->idx.status;
    if (s == WH_XST_ALL || s == WH_XST_PART) covered++;
    if (s == WH_XST_ALL || s == WH_XST_SOME) some++;
  }
  w->idx.status = covered == tree->u.node.narg ? WH_XST_ALL : some ? WH_XST_SOME : WH_XST_NONE;
  return 0;
}

// Moves the covered predicates out of *tree into *xtree; either may end up null. Fully covered
// trees move whole, uncovered ones stay, and a LAND with status SOME is divided child by child,
// which works because both halves must hold for a row.
hs_int32_t treesplit(WH_HANDLE* wh, SQLOP** tree, SQLOP** xtree) {
  if (!wh || !tree || !xtree || !*tree) return WH_RC_INVALID;
  *xtree = nullptr;
  SQLOP* t = *tree;
  wh_node_t* w = Info(t);
  if (!w) return WH_RC_INVALID;
  switch (w->idx.status) {
    case WH_XST_ALL:
      *xtree = t;
      *tree = nullptr;
      return 0;
    case WH_XST_NONE:
      return 0;
    // A PART node has no key of its own, so it cannot be split off without its head.
    case WH_XST_PART:
      return WH_RC_INVALID;
    default:
      break;
  }
  if (t->code != SQL_LAND) return WH_RC_INVALID;
  SQLOP* x = nullptr;
  hs_int32_t rc = get_node(&x);
  if (rc != 0) return rc;
  x->code = t->code;
  Info(x)->idx.ntype = w->idx.ntype;
  Info(x)->idx.status = w->idx.status;
  Info(x)->idx.flags = w->idx.flags;
  int32_t removed = 0;
  for (int32_t i = 0; i < t->u.node.narg && rc == 0; i++) {
    SQLOP* c = get_child(t, i);
    if (!c) {
      rc = WH_RC_INVALID;
      break;
    }
    wh_idxstatus_t s = Info(c)->idx.status;
    // A partly covered child is divided in turn: its row half stays in this slot and its index
    // half is appended to x.
    if (s == WH_XST_SOME) {
      SQLOP* slot = c;
      SQLOP* part = nullptr;
      rc = treesplit(wh, &slot, &part);
      if (rc == 0 && slot != c) rc = set_child(t, i, slot);
      if (rc == 0 && !slot) removed++;
      if (rc == 0 && part) rc = set_child(x, x->u.node.narg, part);
    } else if (s == WH_XST_ALL || s == WH_XST_PART) {
      // Detached from t before it is attached to x, so that the child does not hang in two trees.
      rc = set_child(t, i, nullptr);
      if (rc == 0) rc = set_child(x, x->u.node.narg, c);
      if (rc == 0) removed++;
    }
  }
  if (rc == 0 && removed) rc = shiftnodeargs(t);
  if (rc != 0) {
    // Put nothing back: the moved children stay reachable from x.
    free_tree(&x, nullptr);
    return rc;
  }
  if (t->u.node.narg < 2) Collapse(tree);
  if (x->u.node.narg < 2) {
    Collapse(&x);
  } else {
    // The copied status was SOME, yet x holds covered predicates only. Prune and the evaluation
    // skip nested nodes that are not ALL, so the status has to be raised.
    Info(x)->idx.status = WH_XST_ALL;
  }
  *xtree = x;
  return 0;
}

// On return *result is WH_TRUE or WH_FALSE when the whole index tree was decided and freed, or 0
// when what remains in *xtreep must still be evaluated.
hs_int32_t prune_xtree(WH_HANDLE* wh, SQLOP** xtreep, int32_t* result) {
  if (!result) return WH_RC_INVALID;
  *result = 0;
  if (!wh || !xtreep || !*xtreep) return WH_RC_INVALID;
  return Prune(wh, xtreep, result);
}

}  // extern "C"
