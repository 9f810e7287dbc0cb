// Index probes of IN predicates planned as lookups (INX, NINX, INXM,
// NIXM): one key built in the plan's buffer, one positioning on that exact
// key, one fetch.  A key that cannot be stored or an index that cannot be
// read is an error of the statement, not an answer: were it taken as "not
// in the index", NOT IN would be true because of an I/O fault.
#include <cstring>

#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxlkupm.h"
#include "sqxval.h"
#include "xik.h"
#include "xo.h"
#include "yp.h"

namespace {

constexpr int32_t kNoEntry = 0x10001;  // low 24 bits of "no entry in the range"

// Outcome of placing one key part.
enum class Part { Stored, Absent, Failed };

// Stores a value as key part k (1-based).  A character value longer than
// the key column and not blank beyond it cannot be in the index; an empty
// one searches one blank.
Part Put(XIKEYSTR* key, int32_t k, int32_t type, const char* value, int32_t len, char* kval) {
  if (type != 1) {
    const int32_t stored = xikpart(key, k - 1)->knamptr ? xikpart(key, k - 1)->knamptr->nlng : len;
    if (len > stored) {
      for (int32_t i = stored; i < len; ++i)
        if (value[i] != ' ') return Part::Absent;
    }
    if (len <= 0) {
      value = " ";
      len = 1;
    }
  }
  const int32_t rc = xvkput1(key, k, value, len, kval);
  if (rc < 0) {
    sqlxver(rc);
    return Part::Failed;
  }
  return Part::Stored;
}

// Positions on the key in the buffer and fetches one entry.
int32_t Probe(XO_FID* pfo, XIKEYSTR* key, char* kval, char* rid) {
  int32_t rc = xikpnt(pfo, key, kval, 'E', kval, 'E');
  if (rc < 0) {
    sqlxver(rc);
    return SQX_RC_ERROR;
  }
  rc = xikget(pfo, key, kval, rid);
  if (rc == 0) return SQX_LKUP_FOUND;
  if ((rc & 0xFFFFFF) == kNoEntry) return SQX_LKUP_ABSENT;
  if (rc < 0) {
    sqlxver(rc);
    return SQX_RC_ERROR;
  }
  return SQX_LKUP_ABSENT;
}

int32_t Finish(Part p) { return p == Part::Absent ? SQX_LKUP_ABSENT : SQX_RC_ERROR; }

}  // namespace

int32_t sqxlkup(SQL_GCB*, VALSTACK* baseval, int32_t, SQLOP* inop) {
  SQLOP* lk = inop ? sqwget(inop, 1) : nullptr;
  auto* plan = lk ? static_cast<SQXLKUP*>(lk->nodeinfo) : nullptr;
  if (!plan || !plan->keyptr || !plan->kvalptr || !plan->perm || !baseval) return SQX_RC_ERROR;
  XIKEYSTR* key = plan->keyptr;
  for (int32_t k = 1; k <= key->keyparts; ++k) {
    const VALSTACK* v = baseval + plan->perm[k - 1].argid;
    const Part p = v->type == 1
                       ? Put(key, k, 1, reinterpret_cast<const char*>(&v->u.nbr), 8, plan->kvalptr)
                       : Put(key, k, 2, v->u.c.data, v->u.c.curlen > 0 ? v->u.c.curlen : 0, plan->kvalptr);
    if (p != Part::Stored) return Finish(p);
  }
  return Probe(plan->pfo, key, plan->kvalptr, plan->ridptr);
}

int32_t sqxlkupm(SQL_GCB*, SQSTEP* u, SQLOP* inop) {
  SQLOP* lk = inop ? sqwget(inop, 1) : nullptr;
  auto* plan = lk ? static_cast<SQXLKUPM*>(lk->nodeinfo) : nullptr;
  if (!plan || !plan->keyptr || !plan->kvalptr || !plan->perm || !plan->ocvars || !u) return SQX_RC_ERROR;
  XIKEYSTR* key = plan->keyptr;
  if (plan->ncvars != key->keyparts) {
    xpslog("%1zAn index lookup plan names %d columns for an index of %d key parts.", (int)plan->ncvars,
           (int)key->keyparts);
    return SQX_RC_ERROR;
  }
  for (int32_t i = 0; i < plan->ncvars; ++i) {
    const int32_t at = plan->perm[i];
    const SQLOP* col = at >= 0 && at < plan->ncvars ? plan->ocvars[at] : nullptr;
    const SQLSYM* sym = col && col->code == SQL_SYM ? col->u.symleaf.sym : nullptr;
    const SQLOC& d = col ? col->u.symleaf.d : SQLOC{};
    if (!sym || d.source < 0 || d.source >= SQX_NSOURCE || !u->source[d.source] || sym->leng <= 0) {
      xpslog("%1zAn index lookup cannot read column %d of the current row.", (int)at);
      return SQX_RC_ERROR;
    }
    const Part p = Put(key, i + 1, sym->type, u->source[d.source] + d.offset, sym->leng, plan->kvalptr);
    if (p != Part::Stored) return Finish(p);
  }
  return Probe(plan->pfo, key, plan->kvalptr, plan->ridptr);
}
