// Index joins: which input of a join has an index that the join's
// equalities can drive (every key column an inner column of an equality;
// the most distinct key values win), and the lookup plan SQXLKUP that the
// index-join step and the inner table scan share.
//
// Everything comes from statement memory; planning runs on the
// statement's thread.
#include <cstddef>
#include <cstring>

#include "hs.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlpinf.h"
#include "sqlplnint.h"
#include "sqxstr.h"
#include "xm.h"
#include "yp.h"
#include "zavl.h"

namespace {

// A node of the tree of join column names.
struct CTREE {
  // Kept as the first member, so a TREE pointer is also the address of its CTREE and an offset
  // counted from the node reaches the name.
  TREE t;
  char colname[32];  // blank padded
};
constexpr int kNameLen = 32;

SQSTEP* StepOf(const SQLOP* t) { return t ? static_cast<SQSTEP*>(t->nodeinfo) : nullptr; }
SQLOP* Input(const SQLOP* join, int32_t i) { return sqwget(sqwget(join, 1), i); }
// Looks through one filter only; the input itself comes back when it is no filter.
SQLOP* ThroughFil(SQLOP* in) { return in && in->code == SQL_FIL ? sqwget(in, 1) : in; }
bool ColumnLeaf(const SQLOP* t) { return t && t->code == SQL_SYM && t->u.symleaf.sym; }
bool JoinEquality(const SQLOP* c) {
  return c && c->code == SQL_CEQ && ColumnLeaf(sqwget(c, 0)) && ColumnLeaf(sqwget(c, 1));
}
// A lone CEQ counts as a list of one, so callers loop over a single equality and an AND alike. No
// clause gives 0, and ClauseAt must not be called then.
int32_t ClauseCount(const SQLOP* clause) { return !clause ? 0 : clause->code == SQL_CEQ ? 1 : sqlnarg(clause); }
SQLOP* ClauseAt(SQLOP* clause, int32_t i) { return clause->code == SQL_CEQ ? clause : sqwget(clause, i); }
// True when every bit of the tag is in the source: 0x2 is within 0x6, 0x9 is not within 0x8. A
// zero tag is within no source.
bool Within(uint64_t tag, uint64_t source) { return tag != 0 && (tag & source) == tag; }

// The tree compares fixed 32-byte keys, so stored and probed names both go through here. Longer
// names are cut at 32, and the result has no terminating null.
void Padded(char* to, const char* name, int32_t len) {
  memset(to, ' ', kNameLen);
  if (len > kNameLen) len = kNameLen;
  if (len > 0) memcpy(to, name, (size_t)len);
}

template <typename T>
T* Array(SQL_GCB* gcb, int32_t n) {
  // At least one element is asked for, so an n of 0 still gets storage. Release works out its size
  // the same way and must be given the same n.
  return static_cast<T*>(sqlmem(gcb, (int64_t)sizeof(T) * (n > 0 ? n : 1), 0));
}
template <typename T>
void Release(SQL_GCB* gcb, T* p, int32_t n) {
  if (p) xmfree(gcb->sqlpool, p, (long)sizeof(T) * (n > 0 ? n : 1));
}

const char* ShownName(const SQLDS* ds, int* len) {
  const bool noalias = ds->aliaslen <= 0 || ds->alias[0] == ' ';
  *len = noalias ? ds->memlen : ds->aliaslen;
  return noalias ? ds->mem : ds->alias;
}

}  // namespace

// The two flags are set afresh for each input, while the two counts add up over the calls and must
// start at 0.
void keep_track(SQLOP* source, int32_t* isa_src, int32_t* q_src_count, int32_t* has_whr, int32_t* whr_count) {
  *isa_src = 0;
  *has_whr = 0;
  SQLOP* src = ThroughFil(source);
  if (!src || src->code != SQL_SRC) return;
  ++*q_src_count;
  *isa_src = 1;
  if (sqwget(src, 3)) {
    ++*whr_count;
    *has_whr = 1;
  }
}

// Answers how many inputs (0 to 2) have a usable index, each left in keyptr at its input's number,
// or -1 for a clause that is neither CEQ nor AND.
int32_t can_use_jndx(SQL_GCB* gcb, SQLOP* join, XIKEYSTR** keyptr, uint64_t outertag) {
  keyptr[0] = keyptr[1] = nullptr;
  SQLOP* ej = sqwget(join, 3);
  if (!ej) return 0;
  if (ej->code != SQL_CEQ && ej->code != SQL_LAND) {
    xpmlog(3, 223);
    return -1;
  }
  int32_t isa[2], has[2], q_src = 0, whr = 0;
  SQLOP* in[2] = {Input(join, 0), Input(join, 1)};
  keep_track(in[0], &isa[0], &q_src, &has[0], &whr);
  keep_track(in[1], &isa[1], &q_src, &has[1], &whr);
  // When whr equals q_src, every table read has its own condition in child 3 and none is eligible.
  // Two reads with one condition (2 and 1) go on, and `tried` then leaves out the read that has
  // it.
  if (q_src == 0 || whr == q_src) return 0;
  SQLDS* ds[2] = {get_ds(in[0]), get_ds(in[1])};
  if (!(ds[0] && ds[0]->keys) && !(ds[1] && ds[1]->keys)) return 0;
  bool tried[2];
  for (int i = 0; i < 2; ++i) tried[i] = isa[i] && !has[i] && ds[i] && ds[i]->keys;

  SQLOP* wh = sqwget(join, 2);
  const bool looked = wh && wh->code == SQL_LAND;
  bool moved = false;
  SQLOP *saved_wh = nullptr, *saved_ej = nullptr;
  if (looked) {
    // The moves below are a trial: both clauses are saved first, so that the join can be put back
    // as it was if no index turns up.
    save_wh_ej(gcb, join, &saved_wh, &saved_ej);
    const SQLOP* s0 = ThroughFil(in[0]);
    const SQLOP* s1 = ThroughFil(in[1]);
    const uint64_t t0 = s0 ? s0->tag : 0, t1 = s1 ? s1->tag : 0;
    for (int32_t i = 0; i < sqlnarg(wh); ++i) {
      SQLOP* c = sqwget(wh, i);
      if (!JoinEquality(c)) continue;
      const uint64_t a = sqwget(c, 0)->tag, b = sqwget(c, 1)->tag;
      // The operands must come from different inputs, in either order; an equality within one
      // input cannot drive a lookup from the other and stays in WHERE.
      if ((Within(a, t0) && Within(b, t1)) || (Within(a, t1) && Within(b, t0))) {
        sqlmand(gcb, wh, i, join, 3);
        moved = true;
      }
    }
    // Cleaning waits until the loop is over, since i must keep naming the same conjunct while
    // others are moved out.
    sqlcln(gcb, wh);
    sqlset(gcb, join, 2, sqlpi::simp_and(gcb, wh));
  }
  int32_t count = 0;
  for (int32_t i = 0; i < 2; ++i) {
    if (!tried[i]) continue;
    XIKEYSTR* match = nullptr;
    // find_bndx reads child 3 again, so the equalities just moved count too. Its -1 is treated
    // like no index.
    if (find_bndx(gcb, join, ds[i]->keys, &match, ds[i], i, outertag) == 1) {
      keyptr[i] = match;
      ++count;
    }
  }
  if (looked) {
    // With an index found, the moved equalities stay in child 3, where construct_pmap picks them
    // up.
    if (moved && count == 0) restore_wh_ej(gcb, join, saved_wh, saved_ej);
    else free_wh_ej(gcb, &saved_wh, &saved_ej);
  }
  return count;
}

int32_t find_mskey(XIKEYSTR* head_keystr, XIKEYSTR** match_keystr, SQLDS* ds, void* head_ctree, int32_t offset) {
  *match_keystr = nullptr;
  int64_t best_vals = 0;
  int32_t best_parts = 0;
  auto* head = static_cast<TREE*>(head_ctree);
  const SQLDSIO* io = sqldsio(nullptr);
  for (XIKEYSTR* k = head_keystr; k; k = k->next) {
    XIKSTAT st{};
    if (sqlxver(io->stat(static_cast<XO_FID*>(ds->fid), k, &st))) {
      if (hsdebugbuild) {
        int len = 0;
        const char* nm = ShownName(ds, &len);
        xpslog("%2zfind_mskey: problem getting stat info for %8b.%.*s", ds->lib, len, nm);
      }
      // Missing statistics rule out this index only; the search goes on with the next.
      continue;
    }
    if (st.numvals <= 0 || k->keyparts <= 0) continue;
    bool all = true;
    for (int32_t j = 0; j < k->keyparts && all; ++j) {
      const NAMESTR* nm = xikpart(k, j)->knamptr;
      if (!nm || !nm->name_p) {
        all = false;
        break;
      }
      CTREE probe{};
      Padded(probe.colname, nm->name_p, nm->namelen);
      all = ztrefdf(&head, &probe.t, kNameLen, offset, nullptr) != nullptr;
    }
    if (!all) continue;
    // Tested after the names have matched, so the message appears only for an index whose key
    // columns are all covered.
    if (k->keyflags & 0x4) {
      xpmlog(3, 585, (int)k->knamel, k->kname, ds->lib, (int)ds->memlen, ds->mem);
      continue;
    }
    // With 500 values on one part, 500 on two parts and 900 on one part, the last wins; without it
    // the two-part index does. On a full tie the earlier index in the list stays.
    if (st.numvals > best_vals || (st.numvals == best_vals && k->keyparts > best_parts)) {
      *match_keystr = k;
      best_vals = st.numvals;
      best_parts = k->keyparts;
    }
  }
  return *match_keystr ? 1 : 0;
}

int32_t find_bndx(SQL_GCB* gcb, SQLOP* join, XIKEYSTR* head_keystr, XIKEYSTR** match_keystr, SQLDS* ds,
                  int32_t ds_position, uint64_t outertag) {
  *match_keystr = nullptr;
  SQLOP* ej = sqwget(join, 3);
  if (!ej) {
    if (hsdebugbuild) xpslog("%1zfind_bndx: ej_clause is NULL!!");
    return -1;
  }
  const int32_t n = ClauseCount(ej);
  CTREE* nodes = Array<CTREE>(gcb, n);
  TREE* head = nullptr;
  int32_t used = 0;
  for (int32_t i = 0; i < n; ++i) {
    SQLOP* ceq = ClauseAt(ej, i);
    if (!JoinEquality(ceq)) continue;
    sqlmako(gcb, ceq, (uint32_t)outertag);
    // sqlmako has put the outer input's column in operand 0, so ds_position (0 or 1) picks the
    // column of the input whose indexes are searched.
    const SQLSYM* sym = sqwget(ceq, ds_position)->u.symleaf.sym;
    CTREE* node = &nodes[used];
    Padded(node->colname, sym->name, sym->namelen);
    TREE* got = ztrebdf(&head, &node->t, kNameLen, (int)offsetof(CTREE, colname), nullptr);
    if (!got) {
      if (hsdebugbuild) xpslog("%1zfind_bndx: ztrebdf() failed.");
      Release(gcb, nodes, n);
      return -1;
    }
    if (got == &node->t) ++used;  // else the spare node is used for the next name
  }
  const int32_t found = find_mskey(head_keystr, match_keystr, ds, head, (int32_t)offsetof(CTREE, colname));
  // The tree's nodes lie in this array, so it can go only after the search. The match points into
  // the key list and outlives it.
  Release(gcb, nodes, n);
  return found;
}

int32_t construct_pmap(SQL_GCB* gcb, SQLOP* join, SQXJCC* jcc, XIKEYSTR* keystr) {
  SQLOP* clause = sqwget(join, 3);
  if (!clause || (clause->code != SQL_CEQ && clause->code != SQL_LAND)) {
    if (hsdebugbuild) xpslog("%1zconstruct_pmap: ej_clause->code = %d.", clause ? (int)clause->code : 0);
    return -1;
  }
  const int32_t n = ClauseCount(clause);
  for (int32_t k = 0; k < n; ++k)
    if (!JoinEquality(ClauseAt(clause, k))) {
      if (hsdebugbuild) xpslog("%1zconstruct_pmap: Invalid CEQ kid in ej subt.");
      return -1;
    }
  // The clause can hold more equalities than jcc when can_use_jndx moved some in. With cnt 1 and n
  // 3, entry 0 is copied and entries 1 and 2 are built from the clause.
  if (n > jcc->cnt) {
    auto** outer = Array<SQLSYMLF*>(gcb, n);
    auto** inner = Array<SQLSYMLF*>(gcb, n);
    auto** sub = Array<SQLOP*>(gcb, n);
    for (int32_t k = 0; k < jcc->cnt; ++k) {
      outer[k] = jcc->outer_cd[k];
      inner[k] = jcc->inner_cd[k];
      sub[k] = jcc->subclause[k];
    }
    // Sized by vel_cnt, the allocated length, and not by cnt, the entries in use.
    Release(gcb, jcc->outer_cd, jcc->vel_cnt);
    Release(gcb, jcc->inner_cd, jcc->vel_cnt);
    Release(gcb, jcc->subclause, jcc->vel_cnt);
    // The further equalities are put with operand 0 in the outer input,
    // the join's first input since any exchange of the inputs.
    const SQLOP* o = Input(join, 0);
    const uint64_t outertag = o ? o->tag : 0;
    for (int32_t k = jcc->cnt; k < n; ++k) {
      SQLOP* ceq = ClauseAt(clause, k);
      sqlmako(gcb, ceq, (uint32_t)outertag);
      outer[k] = &sqwget(ceq, 0)->u.symleaf;
      inner[k] = &sqwget(ceq, 1)->u.symleaf;
      sub[k] = ceq;
    }
    jcc->outer_cd = outer;
    jcc->inner_cd = inner;
    jcc->subclause = sub;
    jcc->vel_cnt = jcc->cnt = n;
  }
  SQLOP* src = ThroughFil(Input(join, 1));
  SQLDS* ds = get_ds(Input(join, 1));
  SQSTEP* us = StepOf(src);
  const int32_t parts = keystr ? keystr->keyparts : 0;
  if (!ds || !us || parts <= 0 || parts > n) {
    if (hsdebugbuild) xpslog("%1zconstruct_pmap: kp_count = %d, keyparts = %d\n", 0, (int)parts);
    return -1;
  }
  auto* lk = static_cast<SQXLKUP*>(sqlmem(gcb, sizeof(SQXLKUP), 0));
  lk->perm = Array<PERM>(gcb, n);
  lk->ds = ds;
  lk->pfo = static_cast<XO_FID*>(ds->fid);
  lk->keyptr = keystr;
  lk->keyparts = parts;
  // Both pointers name one buffer, so a value written through either is seen through the other.
  lk->kvalptr = lk->kmaxptr = static_cast<char*>(sqlmem(gcb, keystr->keylen > 0 ? keystr->keylen : 1, 0));
  lk->jcc = jcc;
  lk->outer_vaddr = Array<char*>(gcb, parts);
  lk->outer_vleng = Array<int32_t>(gcb, parts);
  lk->outer_vtype = Array<int32_t>(gcb, parts);
  int32_t kp_count = 0;
  bool* used = Array<bool>(gcb, n);
  for (int32_t j = 0; j < parts; ++j) {
    const NAMESTR* nm = xikpart(keystr, j)->knamptr;
    for (int32_t k = 0; k < n && nm && nm->name_p; ++k) {
      const SQLSYM* s = jcc->inner_cd[k]->sym;
      if (!s || s->namelen != nm->namelen || memcmp(s->name, nm->name_p, (size_t)s->namelen) != 0) continue;
      // For an index on (B, A) and equalities on A, then B, this gives perm[0].argid 1 and
      // perm[1].argid 0. The argid counts in jcc's arrays, so it stays valid when the clause is
      // shortened below.
      lk->perm[kp_count++].argid = k;
      used[k] = true;
      lk->outer_vleng[j] = jcc->outer_cd[k]->d.leng;
      lk->outer_vtype[j] = jcc->outer_cd[k]->d.type;
      break;
    }
  }
  // A key part without a condition would key the lookup on nothing.
  if (kp_count != parts) {
    if (hsdebugbuild) xpslog("%1zconstruct_pmap: kp_count = %d, keyparts = %d\n", (int)kp_count, (int)parts);
    Release(gcb, used, n);
    return -1;
  }
  // Equalities that drive no key part go to WHERE, to be tested there: with an index on A alone,
  // the one on B moves.
  if (parts < n && clause->code == SQL_LAND) {
    for (int32_t k = 0; k < n; ++k)
      if (!used[k]) sqlmand(gcb, clause, k, join, 2);
    sqlcln(gcb, clause);
    sqlset(gcb, join, 3, sqlpi::simp_and(gcb, clause));
  }
  Release(gcb, used, n);
  int32_t ridlen = 0;
  const int32_t rc = sqldsio(nullptr)->info(static_cast<XO_FID*>(ds->fid), 9, &ridlen);
  if (sqlxver(rc) || ridlen <= 0) return -1;
  lk->ridptr = static_cast<char*>(sqlmem(gcb, ridlen, SQL_MEM_MAYFAIL));
  if (!lk->ridptr) return -1;
  auto** shr = static_cast<void**>(sqlmem(gcb, 2 * (int64_t)sizeof(void*), 0));
  shr[0] = lk;
  // The links are set last, so a failing return above has not attached a half-built plan to the
  // step or to jcc.
  us->step_shr = shr;
  jcc->jndxlkup = lk;
  return 0;
}
