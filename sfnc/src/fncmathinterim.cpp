// INTERIM handlers of the arithmetic, mathematical and bitwise functions:
// until they are in, each gives the missing value "." (an empty string for a
// character result) and status 2, "cannot compute"; see fnc.h.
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

FNC_STUB_SCALAR(fncabs)
FNC_STUB_SCALAR(fncacos)
FNC_STUB_NUM(fncaddr)
FNC_STUB_SCALAR(fncasin)
FNC_STUB_SCALAR(fncatan)
FNC_STUB_NUM(fncband)
FNC_STUB_NUM(fncblsh)
FNC_STUB_NUM(fncbnot)
FNC_STUB_NUM(fncbor)
FNC_STUB_NUM(fncbrsh)
FNC_STUB_NUM(fncbxor)
FNC_STUB_SCALAR(fncceil)
FNC_STUB_SCALAR(fnccos)
FNC_STUB_SCALAR(fnccosh)
FNC_STUB_SCALAR(fncdgam)
FNC_STUB_SCALAR(fncerf)
FNC_STUB_SCALAR(fncerfc)
FNC_STUB_SCALAR(fncexp)
FNC_STUB_SCALAR(fncflr)
FNC_STUB_SCALAR(fncfuzz)
FNC_STUB_SCALAR(fncgam)
FNC_STUB_SCALAR(fncint)
FNC_STUB_NUM(fncispe)
FNC_STUB_NUM(fncispl)
FNC_STUB_SCALAR(fnclg)
FNC_STUB_SCALAR(fnclg10)
FNC_STUB_SCALAR(fnclg2)
FNC_STUB_SCALAR(fnclgam)
FNC_STUB_NUM(fncmod)
FNC_STUB_SCALAR(fncrcp)
FNC_STUB_NUM(fncrnd)
FNC_STUB_NUM(fncrnu)
FNC_STUB_NUM(fncsgnu)
FNC_STUB_SCALAR(fncsign)
FNC_STUB_SCALAR(fncsin)
FNC_STUB_SCALAR(fncsinh)
FNC_STUB_SCALAR(fncsqrt)
FNC_STUB_SCALAR(fnctan)
FNC_STUB_SCALAR(fnctanh)
FNC_STUB_SCALAR(fnctgam)

}  // extern "C"
