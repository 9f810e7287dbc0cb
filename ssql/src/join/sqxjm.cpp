// The merge join step: joins two inputs that both arrive in ascending order
// of the join keys, group of equal keys by group (see sqxjoin.cpp for the
// machine it shares with the nested-loop join).
//
// Keys are ordered by the executor's value comparison (missing numbers
// first, "._" < "." < ".A" ... < ".Z"; character values blank padded,
// through the statement's collating table when it has one), while a group
// ends at the first row whose key differs in its bytes: keys that collate
// equal but differ form groups of their own.
#include <cstring>

#include "hsnum.h"
#include "sqxcg.h"
#include "sqxcmp.h"
#include "sqxjoin.h"
#include "sqxsortint.h"
#include "yp.h"

namespace {

const SQXJKIND kMerge = {
    true, true,
    382,      // unknown resume point
    383, SQX_RC_ERROR,  // reopn cannot restart a run
    384,      // unknown state
    385,      // outer run cannot be read from page 1
    386,      // next outer page missing or empty
    387,      // no page to go on writing
    388,      // next page missing in the unmatched scan
    390,      // join flag
    391, 391, // a row too long for a page
    392,      // unknown action
    393,      // outer run cannot restart for a new group pair
};

const char* At(const SQSTEP* u, const SQLOC& l) {
  if (l.source < 0 || l.source >= SQX_NSOURCE || !u->source[l.source]) return nullptr;
  return u->source[l.source] + l.offset;
}

// Numbers stored in their leading bytes, expanded.
double Num(const char* p, int32_t leng) {
  double d = 0;
  if (leng >= 8)
    memcpy(&d, p, sizeof d);
  else
    hsrftrc(p, leng, &d);
  return d;
}

// The key bytes of a row and of its group's first row are the same (the
// control break's test of every outer row: an 8-byte number is the usual
// key).
bool SameBytes(const char* a, const char* b, int32_t leng) {
  if (leng == 8) {
    uint64_t x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    return x == y;
  }
  return memcmp(a, b, (size_t)leng) == 0;
}

}  // namespace

int32_t joincomp(SQSTEP* u) {
  const SQXJCC* j = u->jcc;
  if (!j) return 0;
  for (int32_t i = 0; i < j->cnt; ++i) {
    const SQLOP* eq = j->subclause ? j->subclause[i] : nullptr;
    const SQLOP* a = sqwget(eq, 0);
    const SQLOP* b = sqwget(eq, 1);
    if (!a || !b || a->code != SQL_SYM || b->code != SQL_SYM) continue;
    const SQLOC& la = a->u.symleaf.d;
    const SQLOC& lb = b->u.symleaf.d;
    const char* va = At(u, la);
    const char* vb = At(u, lb);
    if (!va || !vb) continue;
    const int32_t rc = sqxcseq(u->gcb, va, vb, la.leng, lb.leng, la.type);
    if (rc != 0) return rc < 0 ? -1 : 1;
  }
  return 0;
}

int32_t ctrlbrk(SQLOP* op, int32_t which_reln) {
  if (which_reln != 0 && which_reln != 1) {
    xpmlog(3, 389, (int)which_reln);
    return 0;
  }
  auto* u = static_cast<SQSTEP*>(op->nodeinfo);
  auto* jm = static_cast<JM*>(u->stephook);
  const SQXJCC* j = u->jcc;
  if (!j || !jm) return 0;
  const JMSTREAM& s = which_reln == 0 ? jm->outer : jm->inner;
  SQLSYMLF* const* cd = which_reln == 0 ? j->outer_cd : j->inner_cd;
  for (int32_t i = 0; cd && i < j->cnt; ++i) {
    if (!cd[i]) continue;
    const SQLOC& l = cd[i]->d;
    const char* cur = At(u, l);
    if (!cur || l.offset < 0 || l.offset + l.leng > s.bufsiz) continue;
    const char* key = s.grpbuf + l.offset;
    if (SameBytes(cur, key, l.leng)) {
      // The row's key is the group's, byte for byte: the same value,
      // unless it is a NaN that is no missing value (equal to nothing).
      if (l.type == 2) continue;
      const double a = Num(cur, l.leng);
      if (sqxmcode(a) != 0 || a == a) continue;
      return 1;
    }
    if (l.type == 2) return 1;
    const double a = Num(cur, l.leng), b = Num(key, l.leng);
    const int32_t ma = sqxmcode(a), mb = sqxmcode(b);
    if (ma != mb || (ma == 0 && a != b)) return 1;
  }
  return 0;
}

int32_t get_sort_rec(SQL_GCB* gcb, JM* jm, SQSTEP* sortstep, int32_t whichsrc, int32_t* p_lastrc) {
  JMSTREAM& s = whichsrc == 0 ? jm->outer : jm->inner;
  SQLOP* sop = sortstep->step;
  if (s.first_rec) {
    // The sort runs, and delivers its first row, through the dispatcher.
    s.first_rec = 0;
    sqxpush(gcb, sop, SQX_GETREC);
    return *p_lastrc = 0;
  }
  auto* so = static_cast<SORT*>(sortstep->stephook);
  if (!so) return *p_lastrc = SQX_RC_INTERNAL;
  for (;;) {
    if (sortstep->eof) return *p_lastrc = SQX_RC_EOF;
    char* rec = nullptr;
    const int32_t rc = sqxgsor(&so->zsrt, &rec);
    if (rc == SQX_RC_EOF) sortstep->eof = 1;
    if (rc != 0) return *p_lastrc = rc;
    sortstep->source[1] = rec;
    // The sort's own row test, with its own resume point: a subquery it
    // stops at resumes the sort step, which finishes this row (or reads
    // on) and answers the join's pending read.
    const int32_t t = sqxsrtrow(sop, sortstep, &so->resume, '1');
    if (t == 0) sqxotb2(sortstep, sortstep->buf);
    if (t != 2) return *p_lastrc = t;
  }
}

int32_t sqxjm(int32_t action, SQLOP* op, int32_t lastrc) { return sqxjrun(kMerge, action, op, lastrc); }
