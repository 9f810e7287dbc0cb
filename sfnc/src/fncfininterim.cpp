// INTERIM handlers of the depreciation functions: until they are in, each
// gives the missing value "." and status 2, "cannot compute"; see fnc.h.
#include "fnc.h"

#define FNC_STUB_NUM(f) \
  rctype f(FNCPAR*, double* r) { \
    if (r) *r = fncmissing(); \
    return FNC_NOCOMPUTE; \
  }

extern "C" {

FNC_STUB_NUM(fncdcb)
FNC_STUB_NUM(fncdcbs)
FNC_STUB_NUM(fncdcsl)
FNC_STUB_NUM(fncdcsy)
FNC_STUB_NUM(fncdctb)
FNC_STUB_NUM(fncdpb)
FNC_STUB_NUM(fncdpbs)
FNC_STUB_NUM(fncdpsl)
FNC_STUB_NUM(fncdpsy)
FNC_STUB_NUM(fncdptb)

}  // extern "C"
