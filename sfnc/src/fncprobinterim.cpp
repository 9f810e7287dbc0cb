// INTERIM handlers of the probability and quantile functions: until they are
// in, each gives the missing value "." (an empty string for a character
// result) and status 2, "cannot compute"; see fnc.h.
#include "fnc.h"

#define FNC_STUB_SCALAR(f) \
  rctype f(double, double* r) { \
    if (r) *r = fncmissing(); \
    return FNC_NOCOMPUTE; \
  }
#define FNC_STUB_NUM(f) \
  rctype f(FNCPAR*, double* r) { \
    if (r) *r = fncmissing(); \
    return FNC_NOCOMPUTE; \
  }

extern "C" {

FNC_STUB_NUM(fncbinv)
FNC_STUB_NUM(fnccinv)
FNC_STUB_NUM(fncfinv)
FNC_STUB_NUM(fncgami)
FNC_STUB_NUM(fncpfh)
FNC_STUB_NUM(fncpoi)
FNC_STUB_NUM(fncprb)
FNC_STUB_NUM(fncprbn)
FNC_STUB_NUM(fncprc)
FNC_STUB_NUM(fncprf)
FNC_STUB_NUM(fncprg)
FNC_STUB_SCALAR(fncpri)
FNC_STUB_NUM(fncprne)
FNC_STUB_SCALAR(fncprno)
FNC_STUB_NUM(fncprt)
FNC_STUB_NUM(fnctinv)

}  // extern "C"
