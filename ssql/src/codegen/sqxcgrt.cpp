// Run-time support routines of generated expression code: what a compiled
// routine calls out for (CONTAINS, sounds-like, LIKE with its pattern
// cache, the power operator, the subquery call, PUT and INPUT) and the
// one-time error report of functions and formats.
//
// Generated code runs with the floating-point traps enabled; a routine
// here that does floating-point work of its own masks them for the work
// and puts them back before it returns, so a fault inside it is seen as a
// status (fetestexcept), never as a signal in C++ frames.
#include <algorithm>
#include <cfenv>
#include <cstring>
#include <strings.h>

#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxcg.h"
#include "sqxstr.h"
#include "sqxval.h"
#include "wh.h"
#include "xf.h"
#include "xffmt.h"
#include "yp.h"
#include "znum.h"
#include "zstr.h"

namespace {

constexpr uint64_t kMissingBits = 0xFFFFFE0000000000ULL;
constexpr int kFaults = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

double Missing() {
  double d;
  memcpy(&d, &kMissingBits, sizeof d);
  return d;
}

bool IsMissing(double d) {
  uint64_t b;
  memcpy(&b, &d, sizeof b);
  return (b >> 48) == 0xFFFF;
}

int Len(const X_STRING* s) { return s && s->curlen > 0 ? s->curlen : 0; }

// Floating-point work with the traps masked: Mask gives the traps to put
// back, Unmask puts them back and tells whether the work faulted.  (An
// abandon in between leaves them to the run's own restore record.)
int Mask() {
  const int before = fegetexcept();
  if (before) fedisableexcept(FE_ALL_EXCEPT);
  feclearexcept(FE_ALL_EXCEPT);
  return before;
}

bool Unmask(int before) {
  const bool faulted = fetestexcept(kFaults) != 0;
  feclearexcept(FE_ALL_EXCEPT);
  if (before) feenableexcept(before);
  return faulted;
}

// The one message of a failing function or format.
void Report(int32_t rc, SQLSYM* fnc) {
  if (!fnc || fnc->u.func.message) return;
  fnc->u.func.message = 1;
  const int n = std::clamp<int>(fnc->namelen, 0, (int)sizeof fnc->name);
  if (rc == 1)
    xpmlog(3, 668, n, fnc->name);
  else if (rc == 2)
    xpmlog(3, 355, n, fnc->name);
  else if (rc >= 256)
    xpmlog(3, 354, rc == 256 ? 1 : rc - 256, n, fnc->name);
}

int Width(const SQLOP* fmt) { return fmt && fmt->u.fmt.wid > 0 ? fmt->u.fmt.wid : 0; }
int Decimals(const SQLOP* fmt) { return fmt && fmt->u.fmt.ndec > 0 ? fmt->u.fmt.ndec : 0; }

}  // namespace

int32_t contains(const X_STRING* pa, const X_STRING* pb) {
  if (Len(pb) == 0) return 1;
  return zstrndx(pa->data, Len(pa), pb->data, Len(pb)) >= 0 ? 1 : 0;
}

int32_t soundslik(const X_STRING* pa, const X_STRING* pb) {
  return whsndx(pa->data, Len(pa), pb->data, Len(pb));
}

int32_t likepat(SQLOP* op, const X_STRING* a, const X_STRING* b) {
  auto* lik = static_cast<SQLIKE*>(sqlgetx(op));
  if (!lik) return 0;
  const int32_t len = Len(b);
  int32_t action = 1;
  if (!lik->pconst && (len != lik->plen || (len > 0 && memcmp(lik->pattern, b->data, len) != 0))) {
    // The holder's buffer has the room the plan gave the pattern; a longer
    // one is matched without being kept.
    const SQLOP* pn = sqwget(op, 1);
    const int32_t room = pn && pn->type > 0 ? pn->type : 0;
    if (len > room || !lik->pattern) {
      LIKE* once = nullptr;
      return sqwlike(a->data, Len(a), b->data, len, 0, &once);
    }
    if (len > 0) memcpy(lik->pattern, b->data, (size_t)len);
    lik->plen = len;
    action = 2;
  }
  return sqwlike(a->data, Len(a), lik->pattern, lik->plen, action,
                 reinterpret_cast<LIKE**>(&lik->parse));
}

void pow_xyr(double a, double b, double* res) {
  if (IsMissing(a) || IsMissing(b)) {
    *res = Missing();
    return;
  }
  const int traps = Mask();
  int rc = 0;
  const double r = zpower(a, b, &rc);
  const bool faulted = Unmask(traps);
  *res = faulted || IsMissing(r) ? Missing() : r;
}

// The statement's value stack is left as it is: the suspended routine keeps
// its values in its own temporaries, and the stack's pointer and length
// must stay together for the interpreted expressions that run meanwhile.
void sq_prolog(SQSTEP* ostep, SQLOP* subq, VALSTACK* val) {
  SQL_GCB* gcb = ostep->gcb;
  ostep->svstk = val;
  ostep->svstkl = 1;
  ostep->svop = subq;
  sqxpush(gcb, ostep->step, SQX_SUBQR);
  sqxpush(gcb, subq, SQX_SUB_X);
}

void char_rc(int32_t rc, SQLSYM* fnc, X_STRING* out) {
  if (rc == 0) return;
  if (out && out->data && out->maxlen > 0) memset(out->data, '*', (size_t)out->maxlen);
  Report(rc, fnc);
}

int32_t func_rc(int32_t rc, SQLSYM* fnc, void* res) {
  Report(rc, fnc);
  if (!fnc || !res) return 0;
  if (fnc->type == 1) {
    const double m = Missing();
    memcpy(res, &m, sizeof m);
    return 0;
  }
  if (fnc->namelen == 6 && strncasecmp(fnc->name, "SUBSTR", 6) == 0) return 0;
  auto* s = static_cast<X_STRING*>(res);
  if (s->data && s->maxlen > 0) s->data[0] = ' ';
  s->curlen = 1;
  return 0;
}

int32_t putnum(SQL_GCB* gcb, SQLOP*, SQLSYM* fnc, const SQLOP* fmt, double in, X_STRING* pout) {
  const int traps = Mask();
  const int32_t rc = xfxpn(&gcb->xfenv, in, std::min<int>(Width(fmt), std::max<int>(pout->maxlen, 0)),
                           Decimals(fmt), (long)fnc->u.func.code, pout->data);
  Unmask(traps);
  if (rc != 0 && rc != 2) char_rc(rc, fnc, pout);
  return rc;
}

int32_t outputchar(SQL_GCB* gcb, SQLOP*, SQLSYM* fnc, const X_STRING* pin, X_STRING* pout) {
  const int32_t rc = xfxpc(&gcb->xfenv, pin->data, Len(pin), (long)fnc->u.func.code, pout->data,
                           std::max<int>(pout->maxlen, 0));
  if (rc != 0) char_rc(rc, fnc, pout);
  return rc;
}

int32_t inputnum(SQL_GCB* gcb, SQLOP*, SQLSYM* fnc, const SQLOP* fmt, const X_STRING* pin,
                 double* out) {
  const int traps = Mask();
  int32_t rc = xfxin(&gcb->xfenv, pin->data, std::min(Len(pin), Width(fmt)), Decimals(fmt),
                     (long)fnc->u.func.code, out);
  if (Unmask(traps) && rc == 0) rc = 256;
  if (rc != 0) func_rc(rc, fnc, out);
  return 0;
}

int32_t inputchar(SQL_GCB* gcb, SQLOP*, SQLSYM* fnc, const SQLOP* fmt, const X_STRING* pin,
                  X_STRING* pout) {
  const int32_t rc = xfxic(&gcb->xfenv, pin->data, std::min(Len(pin), Width(fmt)),
                           (long)fnc->u.func.code, pout->data,
                           std::min<int>(std::max<int>(pout->maxlen, 0), Width(fmt)));
  if (rc != 0) char_rc(rc, fnc, pout);
  return 0;
}

int32_t sqxcgfn(SQXCG_FN* h, void* res) {
  auto& fn = h->fnc->u.func;
  const int traps = Mask();
  int32_t rc = xfxfn((long)fn.code, static_cast<FNCPAR*>(fn.par), res);
  if (Unmask(traps) && rc == 0) rc = 256;
  if (rc != 0) func_rc(rc, h->fnc, res);
  return rc;
}

void sqxcgcarg(X_STRING* to, const X_STRING* from) { *to = *from; }
