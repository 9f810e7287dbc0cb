// INTERIM handlers of the descriptive statistics functions: until they are
// in, each gives the missing value "." (an empty string for a character
// result) and status 2, "cannot compute"; see fnc.h.
#include "fnc.h"

#define FNC_STUB_NUM(f) \
  rctype f(FNCPAR*, double* r) { \
    if (r) *r = fncmissing(); \
    return FNC_NOCOMPUTE; \
  }

extern "C" {

FNC_STUB_NUM(fnccss)
FNC_STUB_NUM(fnccv)
FNC_STUB_NUM(fncdcss)
FNC_STUB_NUM(fncdmax)
FNC_STUB_NUM(fncdmea)
FNC_STUB_NUM(fncdmin)
FNC_STUB_NUM(fncdrng)
FNC_STUB_NUM(fncdstd)
FNC_STUB_NUM(fncdste)
FNC_STUB_NUM(fncdsum)
FNC_STUB_NUM(fncduss)
FNC_STUB_NUM(fncdvar)
FNC_STUB_NUM(fncfnon)
FNC_STUB_NUM(fnckurt)
FNC_STUB_NUM(fncmax)
FNC_STUB_NUM(fncmean)
FNC_STUB_NUM(fncmin)
FNC_STUB_NUM(fncn)
FNC_STUB_NUM(fncnmis)
FNC_STUB_NUM(fncord)
FNC_STUB_NUM(fncrang)
FNC_STUB_NUM(fncskew)
FNC_STUB_NUM(fncstd)
FNC_STUB_NUM(fncstde)
FNC_STUB_NUM(fncsum)
FNC_STUB_NUM(fncuss)
FNC_STUB_NUM(fncvar)

}  // extern "C"
