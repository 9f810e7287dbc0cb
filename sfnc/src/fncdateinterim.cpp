// INTERIM handlers of the date, time and interval functions: until they are
// in, each gives the missing value "." (an empty string for a character
// result) and status 2, "cannot compute"; see fnc.h.
#include "fnc.h"

#define FNC_STUB_NUM(f) \
  rctype f(FNCPAR*, double* r) { \
    if (r) *r = fncmissing(); \
    return FNC_NOCOMPUTE; \
  }

extern "C" {

FNC_STUB_NUM(fncdat)
FNC_STUB_NUM(fncdatj)
FNC_STUB_NUM(fncdatp)
FNC_STUB_NUM(fncdatt)
FNC_STUB_NUM(fncday)
FNC_STUB_NUM(fncdhms)
FNC_STUB_NUM(fnchms)
FNC_STUB_NUM(fnchour)
FNC_STUB_NUM(fncick)
FNC_STUB_NUM(fncinx)
FNC_STUB_NUM(fncmdy)
FNC_STUB_NUM(fncminu)
FNC_STUB_NUM(fncmon)
FNC_STUB_NUM(fncqtr)
FNC_STUB_NUM(fncsec)
FNC_STUB_NUM(fnctim)
FNC_STUB_NUM(fnctimp)
FNC_STUB_NUM(fncwkdy)
FNC_STUB_NUM(fncyear)

}  // extern "C"
