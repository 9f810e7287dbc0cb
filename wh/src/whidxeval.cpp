// Evaluation of the index tree: the keys of an index node built from the
// clause's constants (with the odometer over its value lists), the row
// list of one segment (EVAL1), row numbers in batches from one index node
// (EVAL3) and the row list of the whole table (EVAL4).
//
// Keys.  A key is built in place in the calling thread's key buffer from
// pointers to the constants: numeric literals as their high-order bytes,
// character constants as the key parts made at planning.  A range member
// of a value list makes a low and a high key; the high key has descriptors
// of its own (after the low key's), and a range is accepted only in a key
// of one part: a range member in a key of several parts is refused with
// 0x80000606, never built over another part's descriptor.
//
// Locking: see wh.h (per-thread key states; EVAL3 and EVAL4 on one thread).
#include <cstdlib>
#include <cstring>

#include "daidx.h"
#include "damdf.h"
#include "daopn.h"
#include "ixbld.h"
#include "ixfw.h"
#include "whidxp.h"

using whidx::Info;
using whidx::IsLogic;
using whidx::IsRange;

namespace whidx {

// Offset of the high key behind the low key in the key buffer, rounded up to a multiple of 8: a
// length of 9 gives 16, a length of 8 gives 8. whmakeidxkey writes the high key there, and Eval1
// and wheval3 must find it by the same rule.
int32_t HighOff(const wh_idxkey_t* key, const DA_KEYSTR* k) {
  int64_t sum = 0;
  for (int32_t i = 0; i < key->ncnt; i++) sum += whidx::PartLen(k, i);
  int64_t n = key->len > sum ? key->len : sum;
  return (int32_t)((n + 7) / 8 * 8);
}

// Both ends are included unless the code says otherwise. For 5 to 9, SQL_RANL gives >= 5 and < 9,
// SQL_RANH gives > 5 and <= 9, and SQL_RANN excludes both ends.
void RangeOps(int code, int32_t* lo, int32_t* hi) {
  *lo = (code == SQL_RANH || code == SQL_RANN) ? IX_GT : IX_GE;
  *hi = (code == SQL_RANL || code == SQL_RANN) ? IX_LT : IX_LE;
}

// Finds the range from which the current pair of keys was made, so that the caller can take its
// operators. Looking at the first part is enough, as whmakeidxkey accepts ranges only in keys of
// one part. Call it before Advance moves the member positions.
SQLOP* RangeMember(SQLOP* tree, const wh_idxset_t* sp) {
  wh_node_t* w = Info(tree);
  if (!sp || !w || w->idx.key.ncnt < 1 || !w->idx.key.nodes) return nullptr;
  wh_node_t* p = Info(w->idx.key.nodes[0]);
  if (!p || !whidx::IsListKind(p->idx.ntype) || !p->idx.valu) return nullptr;
  SQLOP* m = get_child(p->idx.valu, sp[0].ii);
  return IsRange(m) ? m : nullptr;
}

// Sets the odometer back to the first combination, which is needed because an evaluation that
// broke off early leaves its positions behind.
void ResetMembers(wh_idxtsm_t* s, const wh_idxkey_t* key) {
  wh_idxset_t* sp = (wh_idxset_t*)s->setptrs;
  for (int32_t i = 0; sp && i < key->setcnt; i++) sp[i].ii = 0;
  // A set leaf's descriptor starts again from its first member.
  if (s->vds) ((ix_var_t*)s->vds)[0].value = nullptr;
}

// Steps to the next combination, the last list turning fastest. With lists of 2 and 3 members
// (maxii 1 and 2), position (0, 2) is followed by (1, 0). After the last combination the positions
// are back at zero and the result is false; without lists it is false at once.
bool Advance(wh_idxset_t* sp, int32_t setcnt) {
  for (int32_t s = setcnt - 1; sp && s >= 0; s--) {
    if (sp[s].ii < sp[s].maxii) {
      sp[s].ii++;
      return true;
    }
    sp[s].ii = 0;
  }
  return false;
}

int IxCode(int code) {
  switch (code) {
    case SQL_CEQ:
      return IX_EQ;
    case SQL_CNE:
      return IX_NE;
    case SQL_CLT:
      return IX_LT;
    case SQL_CLE:
      return IX_LE;
    case SQL_CGT:
      return IX_GT;
    case SQL_CGE:
      return IX_GE;
    default:
      return -1;
  }
}

}  // namespace whidx

using whidx::Advance;
using whidx::HighOff;
using whidx::IxCode;
using whidx::RangeMember;
using whidx::RangeOps;
using whidx::ResetMembers;

namespace {

// A macro, so that __LINE__ is the line of the failing call.
#define TRAP(mod, rc) wh_trap_error(mod, __LINE__, (hs_int32_t)(rc))

// Values that stay fixed while one segment is evaluated, handed down the recursion. base is the
// number of the segment's first row, counted from 1.
struct Env {
  WH_HANDLE* wh;
  int64_t segno;
  int32_t thr;
  hs_obsno_t segsize;
  hs_obsno_t numobs;
  hs_obsno_t base;
};

// Clears hy_list and ixpriv too, so a reused probe carries nothing over; a caller that needs
// ixpriv must set it after this call.
void Probe(IX_SEGOP_T* p, ix_list_t list, void* value, int32_t op, hs_obsno_t seg, int32_t len) {
  p->list = list;
  p->value = value;
  p->op = op;
  p->segment = seg;
  p->v_length = len;
  p->hy_list = nullptr;
  p->ixpriv = nullptr;
}

// Inverts the list in place within the segment. The result can include deleted rows, so callers
// count it in *nun and wheval1 then removes them.
hs_int32_t Complement(const Env& e, ix_list_t list) {
  if (ixunary(list, list, IX_NOT, e.segno, e.segsize, e.numobs) != 0) return TRAP("wheval1", IX_RC_FAIL);
  return 0;
}

hs_int32_t Eval1(const Env& e, SQLOP* tree, ix_list_t acc, int32_t* nun);

hs_int32_t Eval1Logic(const Env& e, SQLOP* tree, ix_list_t acc, int32_t* nun) {
  int32_t op = tree->code == SQL_LAND ? IX_AND : IX_OR;
  bool first = true;
  ix_list_t work = nullptr;
  hs_int32_t rc = 0;
  for (int32_t i = 0; i < tree->u.node.narg; i++) {
    SQLOP* c = get_child(tree, i);
    if (!c) {
      rc = WH_RC_INVALID;
      break;
    }
    // PART members of a composite are skipped, because their head's key already answers them.
    if (!Info(c) || Info(c)->idx.status != WH_XST_ALL) continue;
    // The first child is evaluated straight into acc. Combining it with a still empty list would
    // make a LAND empty from the start.
    if (first) {
      first = false;
      rc = Eval1(e, c, acc, nun);
      if (rc != 0) break;
      continue;
    }
    if (work) ixfreel(work);
    work = nullptr;
    if (ixgetl(&work) != 0) {
      rc = TRAP("wheval1", IX_RC_NOMEM);
      break;
    }
    rc = Eval1(e, c, work, nun);
    if (rc != 0) break;
    if (ixop(acc, work, acc, op) != 0) {
      rc = TRAP("wheval1", IX_RC_FAIL);
      break;
    }
  }
  if (work) ixfreel(work);
  return rc;
}

// Evaluates one index node for one segment into acc, by one of four routes: a pre-evaluated list,
// a single comparison, the members of a value set, or the combinations of value lists and
// composite parts. Key buffer and positions are those of e.thr, so threads working on different
// segments do not disturb each other.
hs_int32_t Eval1(const Env& e, SQLOP* tree, ix_list_t acc, int32_t* nun) {
  wh_node_t* w = Info(tree);
  if (!tree || !w || !acc) return WH_RC_INVALID;
  if (IsLogic(tree)) return Eval1Logic(e, tree, acc, nun);
  wh_idx_t* x = &w->idx;
  if (x->status != WH_XST_ALL) return WH_RC_INVALID;
  IX_INDEX_T* ix = x->ixh;
  if (!ix || !x->key.tsm || e.thr >= x->key.numthreads) return WH_RC_INVALID;
  wh_idxtsm_t* ts = &x->key.tsm[e.thr];
  unsigned char* kb = (unsigned char*)ts->keybuf;
  bool negated = whidx::IsNegList(x->ntype) || tree->code == SQL_CNE;
  IX_SEGOP_T p, q;
  hs_int32_t rc = 0;
  int32_t nk = 0;

  if (x->didpreeval) {
    Probe(&p, acc, nullptr, 0, e.base, x->key.len);
    p.ixpriv = x->preevalpvt;
    rc = ix->fp.preevallist(ix, &p, e.thr);
    if (rc != 0) return TRAP("wheval1", rc);
    // The pre-evaluated list holds the rows that match the positive form, so both <> and NOT IN
    // are complemented here. On the probing route <> goes to the index as IX_NE instead.
    if (negated) {
      rc = Complement(e, acc);
      if (rc != 0) return rc;
      (*nun)++;
    }
    return 0;
  }

  // The head of a composite can also be a plain comparison, but its key has several parts, so it
  // takes the combination route below.
  if (x->ntype == WH_XNT_COMPARELIT && !(x->flags & WH_IDXF_HEAD)) {
    int op = IxCode(tree->code);
    if (op < 0) return WH_RC_INVALID;
    rc = whmakeidxkey(tree, e.thr, nullptr, &nk);
    if (rc != 0) return rc;
    Probe(&p, acc, kb, op, e.base, x->key.len);
    rc = ix->fp.initseg(ix, &p, e.thr, 0);
    if (rc != 0) return TRAP("wheval1", rc);
    // Counted like a complement, so that wheval1 removes deleted rows from the list.
    if (tree->code == SQL_CNE) (*nun)++;
    return 0;
  }

  ix_list_t work = nullptr;
  if (x->ntype == WH_XNT_INSJSET && !(x->flags & WH_IDXF_HEAD)) {
    SQLOP* set = x->valu ? get_child(x->valu, 0) : nullptr;
    if (!set || (set->code != SQL_SETN && set->code != SQL_SETC)) return WH_RC_INVALID;
    ((ix_var_t*)ts->vds)[0].value = nullptr;
    for (int32_t m = 0; m < set->u.setleaf.num && rc == 0; m++) {
      // Each call moves the set's descriptor on by one member, so the number of calls must match
      // the number of members.
      rc = whmakeidxkey(tree, e.thr, nullptr, &nk);
      if (rc != 0) break;
      ix_list_t into = acc;
      // The first member fills acc directly; later ones go to a fresh work list that is merged
      // into acc by OR.
      if (m > 0) {
        if (work) ixfreel(work);
        work = nullptr;
        if (ixgetl(&work) != 0) {
          rc = TRAP("wheval1", IX_RC_NOMEM);
          break;
        }
        into = work;
      }
      // Further members of this segment follow but on the last: the
      // index may keep what it read for them (the rows do not change).
      Probe(&p, into, kb, IX_EQ, e.base, x->key.len);
      rc = ix->fp.initseg(ix, &p, e.thr, m < set->u.setleaf.num - 1 ? 1 : 0);
      if (rc != 0) {
        rc = TRAP("wheval1", rc);
        break;
      }
      if (m > 0 && ixop(acc, work, acc, IX_OR) != 0) rc = TRAP("wheval1", IX_RC_FAIL);
    }
    if (work) ixfreel(work);
    return rc;
  }

  // Value lists and composite keys: every combination of members.
  wh_idxset_t* sp = (wh_idxset_t*)ts->setptrs;
  ResetMembers(ts, &x->key);
  int32_t hoff = HighOff(&x->key, x->xkeystr);
  int64_t perms = x->key.permutations;
  // One pass per combination: IN lists of 2 and 3 members in a composite key make six keys, and
  // their rows are joined by OR.
  for (int64_t k = 0; k < perms && rc == 0; k++) {
    rc = whmakeidxkey(tree, e.thr, sp, &nk);
    if (rc != 0) break;
    ix_list_t into = acc;
    if (k > 0) {
      if (work) ixfreel(work);
      work = nullptr;
      if (ixgetl(&work) != 0) {
        rc = TRAP("wheval1", IX_RC_NOMEM);
        break;
      }
      into = work;
    }
    int32_t cache = k < perms - 1 ? 1 : 0;
    if (nk == 1) {
      Probe(&p, into, kb, IX_EQ, e.base, x->key.len);
      rc = ix->fp.initseg(ix, &p, e.thr, cache);
    } else {
      // Two keys mean the current member is a range, evaluated as one interval between the low and
      // the high key.
      SQLOP* r = RangeMember(tree, sp);
      if (!r) {
        rc = WH_RC_KEY;
        break;
      }
      int32_t lo, hi;
      RangeOps(r->code, &lo, &hi);
      Probe(&p, into, kb, lo, e.base, x->key.len);
      Probe(&q, into, kb + hoff, hi, e.base, x->key.len);
      rc = ix->fp.pnt(ix, &p, &q, e.thr, cache);
    }
    if (rc != 0) {
      rc = TRAP("wheval1", rc);
      break;
    }
    if (k > 0 && ixop(acc, work, acc, IX_OR) != 0) {
      rc = TRAP("wheval1", IX_RC_FAIL);
      break;
    }
    // Moves on only after the probe, since RangeMember reads the same positions.
    if (sp) Advance(sp, x->key.setcnt);
  }
  if (work) ixfreel(work);
  // The complement comes once, after the members are joined: NOT IN (1, 2) means neither 1 nor 2,
  // whereas complements joined one by one with OR would select each row.
  if (rc == 0 && whidx::IsNegList(x->ntype)) {
    rc = Complement(e, acc);
    if (rc == 0) (*nun)++;
  }
  return rc;
}

// Whole-table counterpart of Eval1. Logic nodes combine lists in the same way, but a leaf reads
// its row numbers through wheval3 in batches of 100.
hs_int32_t Eval4(WH_HANDLE* wh, SQLOP* tree, ix_list_t acc) {
  wh_node_t* w = Info(tree);
  if (!tree || !w || !acc) return WH_RC_INVALID;
  if (IsLogic(tree)) {
    int32_t op = tree->code == SQL_LAND ? IX_AND : IX_OR;
    bool first = true;
    ix_list_t work = nullptr;
    hs_int32_t rc = 0;
    for (int32_t i = 0; i < tree->u.node.narg && rc == 0; i++) {
      SQLOP* c = get_child(tree, i);
      if (!c) {
        rc = WH_RC_INVALID;
        break;
      }
      if (!Info(c) || Info(c)->idx.status != WH_XST_ALL) continue;
      if (first) {
        first = false;
        rc = Eval4(wh, c, acc);
        continue;
      }
      if (work) ixfreel(work);
      work = nullptr;
      if (ixgetl(&work) != 0) {
        rc = TRAP("wheval4", IX_RC_NOMEM);
        break;
      }
      rc = Eval4(wh, c, work);
      if (rc == 0 && ixop(acc, work, acc, op) != 0) rc = TRAP("wheval4", IX_RC_FAIL);
    }
    if (work) ixfreel(work);
    return rc;
  }
  if (w->idx.status != WH_XST_ALL) return WH_RC_NOIDX;
  // wheval3 takes its node from the handle and not as an argument, so this must be set before the
  // first batch of each leaf.
  wh->eval3 = tree;
  hs_obsno_t rows[100];
  hs_obsno_t segsize = wh->fid->segsize;
  bool rewind = true;
  for (;;) {
    int32_t n = 100;
    hs_int32_t rc = wheval3(wh, rewind ? 1 : 0, rows, nullptr, &n);
    if (rc != 0) return rc;
    rewind = false;
    // An empty batch is the end signal. A batch that is merely short is stored, and the next call
    // returns none.
    if (n == 0) return 0;
    for (int32_t i = 0; i < n; i++)
      if (ixadnum(acc, rows[i], segsize) != 0) return TRAP("wheval4", IX_RC_FAIL);
  }
}

}  // namespace

extern "C" {

// Points one key descriptor at a constant without copying it, so the constant must stay in place
// until ixmkkey has built the key. For value sets the descriptor is also the cursor: a null value
// starts at the first member, otherwise it moves on by one. The caller has to check for the end of
// the set.
hs_int32_t add_keypart(SQLOP* valnode, int32_t keylen, void* vdp) {
  ix_var_t* v = (ix_var_t*)vdp;
  if (!valnode || !v || keylen < 1) return WH_RC_KEY;
  v->length = keylen;
  switch (valnode->code) {
    case SQL_LITN:
      if (keylen > 8) return WH_RC_KEY;
      v->type = IX_NUMERIC;
      // Takes the last keylen bytes of the 8-byte number: a key part of 3 bytes starts at byte 5.
      v->value = (const char*)&valnode->u.nleaf.nbr + (8 - keylen);
      return 0;
    case SQL_SETN:
      if (keylen > 8 || !valnode->u.setleaf.p) return WH_RC_KEY;
      v->type = IX_NUMERIC;
      // A full 8 bytes per step keeps the offset of 8 - keylen within each member.
      v->value = v->value ? (const char*)v->value + 8
                          : (const char*)valnode->u.setleaf.p + (8 - keylen);
      return 0;
    case SQL_SETC: {
      wh_node_t* w = Info(valnode);
      if (!w || !w->normkeypart) return WH_RC_KEY;
      v->type = IX_CHARACTER;
      v->value = v->value ? (const char*)v->value + w->normkeylen : w->normkeypart;
      return 0;
    }
    default: {
      wh_node_t* w = Info(valnode);
      if (valnode->code != SQL_LITC || !w || !w->normkeypart || w->normkeylen < keylen)
        return WH_RC_KEY;
      v->type = IX_CHARACTER;
      v->value = w->normkeypart;
      return 0;
    }
  }
}

// Builds the key for the current combination in the thread's buffer. *numkeys becomes 1, or 2 when
// the member is a range and a high key lies at HighOff. setptrs may be null only for keys without
// value lists.
hs_int32_t whmakeidxkey(SQLOP* tree, int32_t threadno, wh_idxset_t* setptrs, int32_t* numkeys) {
  wh_node_t* w = Info(tree);
  if (!tree || !w || !numkeys) return WH_RC_INVALID;
  wh_idxkey_t* key = &w->idx.key;
  const DA_KEYSTR* ks = w->idx.xkeystr;
  if (!ks || key->ncnt < 1 || !key->nodes || !key->tsm || threadno < 0 ||
      threadno >= key->numthreads)
    return WH_RC_INVALID;
  wh_idxtsm_t* ts = &key->tsm[threadno];
  ix_var_t* vds = (ix_var_t*)ts->vds;
  unsigned char* kb = (unsigned char*)ts->keybuf;
  if (!vds || !kb) return WH_RC_INVALID;
  int32_t s = 0;
  bool high = false;
  for (int32_t i = 0; i < key->ncnt; i++) {
    SQLOP* leaf = key->nodes[i];
    wh_node_t* lw = Info(leaf);
    int32_t keylen = whidx::PartLen(ks, i);
    if (!leaf || !lw || !keylen) return WH_RC_INVALID;
    hs_int32_t rc = 0;
    if (whidx::IsListKind(lw->idx.ntype)) {
      if (!setptrs || s >= key->setcnt) return WH_RC_KEY;
      SQLOP* list = lw->idx.valu;
      // List positions are used up in key-part order, so the entries of setptrs must stand in that
      // same order.
      int32_t ii = setptrs[s++].ii;
      SQLOP* m = list && ii >= 0 && ii < list->u.node.narg ? get_child(list, ii) : nullptr;
      if (!m) return WH_RC_KEY;
      if (IsRange(m)) {
        // Only a key of one part takes a range; its high key is built in
        // the descriptors after the low key's.
        if (i != 0 || key->ncnt != 1 || m->u.node.narg != 2) return WH_RC_KEY;
        rc = add_keypart(get_child(m, 0), keylen, &vds[0]);
        if (rc == 0) rc = add_keypart(get_child(m, 1), keylen, &vds[key->ncnt]);
        high = true;
      } else {
        rc = add_keypart(m, keylen, &vds[i]);
      }
    } else if (lw->idx.ntype == WH_XNT_INSJSET) {
      SQLOP* set = lw->idx.valu ? get_child(lw->idx.valu, 0) : nullptr;
      if (!set || (set->code != SQL_SETN && set->code != SQL_SETC)) return WH_RC_KEY;
      // The next member must lie within the set.
      if (vds[i].value) {
        // Recovers the current member's number from the descriptor. In a numeric set of 3, a value
        // 16 bytes past the base is member 2, and the step to member 3 is refused.
        const char* base = set->code == SQL_SETN
                               ? (const char*)set->u.setleaf.p + (8 - keylen)
                               : (const char*)Info(set)->normkeypart;
        int64_t step = set->code == SQL_SETN ? 8 : Info(set)->normkeylen;
        if (!base || step < 1) return WH_RC_KEY;
        int64_t at = ((const char*)vds[i].value - base) / step;
        if (at + 1 >= set->u.setleaf.num) return WH_RC_KEY;
      } else if (set->u.setleaf.num < 1) {
        return WH_RC_KEY;
      }
      rc = add_keypart(set, keylen, &vds[i]);
    } else {
      rc = add_keypart(lw->idx.valu, keylen, &vds[i]);
    }
    if (rc != 0) return rc;
  }
  if (ixmkkey(vds, key->ncnt, kb) != key->ncnt) {
    wh_trap_error("whmkkey", __LINE__, IX_RC_FAIL);
    return WH_RC_TRAP;
  }
  *numkeys = 1;
  if (high) {
    // The high key's descriptors start at vds[ncnt], where the range branch above put them.
    if (ixmkkey(vds + key->ncnt, key->ncnt, kb + HighOff(key, ks)) != key->ncnt) {
      wh_trap_error("whmkkey", __LINE__, IX_RC_FAIL);
      return WH_RC_TRAP;
    }
    *numkeys = 2;
  }
  return 0;
}

hs_int32_t eval1(WH_HANDLE* wh, SQLOP* tree, int64_t segno, int32_t threadno, ix_list_t accumlist,
                 int32_t* n_unaryp) {
  if (!wh || !tree || !accumlist || !n_unaryp || !wh->fid || !wh->fid->xoehdr) return WH_RC_INVALID;
  Env e{wh, segno, threadno, wh->fid->segsize, wh->fid->xoehdr->numobs, 0};
  // The division test keeps segno * segsize + 1 within 64 bits before base is computed. Segment 2
  // with 1000 rows per segment starts at row 2001.
  if (e.segsize < 1 || segno < 0 || segno > (INT64_MAX - 1) / e.segsize || threadno < 0)
    return WH_RC_INVALID;
  e.base = segno * e.segsize + 1;
  return Eval1(e, tree, accumlist, n_unaryp);
}

// Returns the rows of one segment that the index tree selects. Success with a null *obs_list means
// that no row qualifies, so callers must test both; otherwise the list passes to the caller.
hs_int32_t wheval1(WH_HANDLE* where_handle, int64_t segno, int32_t threadno, ix_list_t* obs_list) {
  if (!where_handle || !obs_list) return WH_RC_ARGS;
  *obs_list = nullptr;
  WH_HANDLE* wh = where_handle;
  DA_FID* fid = wh->fid;
  if (!fid || !fid->xoehdr || fid->segsize < 1 || segno < 0 ||
      segno > (INT64_MAX - 1) / fid->segsize)
    return WH_RC_INVALID;
  ix_list_t list = nullptr;
  if (ixgetl(&list) != 0) return TRAP("wheval1", IX_RC_NOMEM);
  int32_t nun = 0;
  hs_int32_t rc = 0;
  // Without an index tree the segment's rows are all candidates. The last segment may be short:
  // with 2500 rows and segments of 1000, segment 2 starts at 2001 and has 500. A segment past the
  // end gives an empty list.
  if (!wh->xtree) {
    hs_obsno_t first = segno * fid->segsize + 1;
    hs_obsno_t n = fid->xoehdr->numobs - first + 1;
    if (n > fid->segsize) n = fid->segsize;
    if (n > 0 && ixidntl(list, first, n, fid->segsize) != 0) rc = TRAP("wheval1", IX_RC_FAIL);
    nun = 1;
  } else {
    rc = eval1(wh, wh->xtree, segno, threadno, list, &nun);
  }
  // Deleted rows are removed only if the list came from a complement, an IX_NE probe or the full
  // segment, as counted in nun.
  if (rc == 0 && nun > 0 && fid->xoehdr->numdelete != 0 && ixhasl(list)) {
    hs_int32_t d = ixrmdel(fid, list);
    if (d != 0) rc = TRAP("wheval1", d);
  }
  if (rc != 0 || !ixhasl(list)) {
    ixfreel(list);
    return rc;
  }
  // A list whose segments hold no row is as good as empty.
  int64_t cnt = 0;
  if (ixcntl(list, &cnt) == 0 && cnt == 0) {
    ixfreel(list);
    return 0;
  }
  *obs_list = list;
  return 0;
}

// Returns row numbers of wh->eval3 in batches and resumes where the last call stopped. *obs_count
// is the room on entry and the number of rows delivered on return, even after most failures.
// valstart and probedone on the handle, together with the member positions of thread 0, hold the
// state between calls, so the first call for a node must rewind.
hs_int32_t wheval3(WH_HANDLE* where_handle, int rewind_flag, hs_obsno_t* obs_ptr,
                   IX_BOUNDS_T* bounds, int32_t* obs_count) {
  WH_HANDLE* wh = where_handle;
  if (!wh || !wh->eval3 || !(wh->call_flags & (WH_EVAL3 | WH_EVAL4)) || !obs_count)
    return WH_RC_ARGS;
  int32_t room = *obs_count;
  if (room < 0 || (room > 0 && !obs_ptr)) return WH_RC_ARGS;
  SQLOP* node = wh->eval3;
  wh_node_t* w = Info(node);
  if (!w) return WH_RC_ARGS;
  IX_INDEX_T* ix = w->idx.ixh;
  if (!ix) return WH_RC_NOIDX;
  wh_idxkey_t* key = &w->idx.key;
  if (!key->tsm || key->numthreads < 1) return WH_RC_INVALID;
  wh_idxtsm_t* ts = &key->tsm[0];
  wh_idxset_t* sp = (wh_idxset_t*)ts->setptrs;
  unsigned char* kb = (unsigned char*)ts->keybuf;
  *obs_count = 0;
  if (rewind_flag) {
    ResetMembers(ts, key);
    wh->valstart = true;
    wh->probedone = false;
  } else if (wh->probedone) {
    return 0;
  }
  int32_t got = 0;
  while (got < room && !wh->probedone) {
    // Set when a new key interval has to be opened; while it is false, the loop goes on reading
    // the interval opened earlier, possibly by a previous call.
    if (wh->valstart) {
      int32_t nk = 0;
      hs_int32_t rc = whmakeidxkey(node, 0, sp, &nk);
      if (rc != 0) {
        *obs_count = got;
        return rc;
      }
      void *lo = kb, *hi = kb;
      // By default both bounds are the same key, so >= and <= together mean equality. The branches
      // below replace one bound for ranges and for open-ended comparisons.
      int32_t lop = IX_GE, hop = IX_LE, llen = key->len, hlen = key->len;
      if (nk == 2) {
        SQLOP* r = RangeMember(node, sp);
        if (!r) {
          *obs_count = got;
          return WH_RC_KEY;
        }
        RangeOps(r->code, &lop, &hop);
        hi = kb + HighOff(key, w->idx.xkeystr);
      } else if (node->code == SQL_CLT || node->code == SQL_CLE) {
        lo = nullptr;
        llen = 0;
        lop = 0;
        hop = node->code == SQL_CLT ? IX_LT : IX_LE;
      } else if (node->code == SQL_CGT || node->code == SQL_CGE) {
        hi = nullptr;
        hlen = 0;
        hop = 0;
        lop = node->code == SQL_CGT ? IX_GT : IX_GE;
      }
      hs_int32_t st = ix->fp.gsetpnt(ix, lo, lop, llen, hi, hop, hlen, 0);
      if (st != 0) {
        *obs_count = got;
        return TRAP("wheval3", st);
      }
      wh->valstart = false;
    }
    int32_t ask = room - got, n = ask;
    hs_int32_t st = ix->fp.ggetpnt(ix, bounds, nullptr, obs_ptr + got, &n);
    if (st < 0 || n < 0 || n > ask) {
      *obs_count = got;
      return TRAP("wheval3", st < 0 ? st : IX_RC_FAIL);
    }
    got += n;
    // Fewer rows than asked for means this interval is used up. With room for 100 and 30 rows from
    // the first member, the next pass opens the second member and asks for 70. An interval that
    // ends exactly at the limit is noticed on the next call, which reads 0 rows from it.
    if (n < ask) {
      if (key->setcnt == 0 || !sp)
        wh->probedone = true;
      else if (Advance(sp, key->setcnt))
        wh->valstart = true;
      else
        wh->probedone = true;
    }
  }
  *obs_count = got;
  return 0;
}

hs_int32_t eval4(WH_HANDLE* wh, SQLOP* xtree, ix_list_t accumlist) {
  if (!wh || !xtree || !accumlist || !wh->fid) return WH_RC_INVALID;
  return Eval4(wh, xtree, accumlist);
}

// Differs from wheval1 in two ways: a missing index tree is refused with WH_RC_NOIDX instead of
// selecting the rows of the table, and a result without rows still comes back as a list that the
// caller owns.
hs_int32_t wheval4(WH_HANDLE* where_handle, ix_list_t* obs_list) {
  if (!where_handle || !obs_list) return WH_RC_ARGS;
  *obs_list = nullptr;
  WH_HANDLE* wh = where_handle;
  if (!(wh->call_flags & WH_EVAL4)) return WH_RC_NOIDX;
  ix_list_t list = nullptr;
  if (ixgetl(&list) != 0) return TRAP("wheval4", IX_RC_NOMEM);
  hs_int32_t rc = wh->xtree ? eval4(wh, wh->xtree, list) : WH_RC_NOIDX;
  if (rc != 0) {
    ixfreel(list);
    return rc;
  }
  ixrwndl(list);
  *obs_list = list;
  return 0;
}

}  // extern "C"
