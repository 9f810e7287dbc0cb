// INTERIM handlers of the state and ZIP code functions: until they are in,
// each gives the missing value "." (an empty string for a character result)
// and status 2, "cannot compute"; see fnc.h.
#include "fnc.h"

#define FNC_STUB_NUM(f) \
  rctype f(FNCPAR*, double* r) { \
    if (r) *r = fncmissing(); \
    return FNC_NOCOMPUTE; \
  }
#define FNC_STUB_CHAR(f) \
  rctype f(FNCPAR*, W_STRING* r) { \
    if (r) r->curlen = 0; \
    return FNC_NOCOMPUTE; \
  }

extern "C" {

FNC_STUB_CHAR(fncfpn)
FNC_STUB_CHAR(fncfpnl)
FNC_STUB_CHAR(fncfps)
FNC_STUB_NUM(fncstf)
FNC_STUB_CHAR(fncstn)
FNC_STUB_CHAR(fncstnl)
FNC_STUB_NUM(fnczpf)
FNC_STUB_CHAR(fnczpn)
FNC_STUB_CHAR(fnczpnl)
FNC_STUB_CHAR(fnczps)

}  // extern "C"
