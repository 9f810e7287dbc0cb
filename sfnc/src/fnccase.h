// The shared body of LOWCASE and UPCASE.
#pragma once

#include <cstring>

#include "fncint.h"
#include "hsnls.h"
#include "zstr.h"

namespace fncsub {

// Copies the argument and changes its case in place: by the data
// environment's method when the call has one, else by the ASCII rules.
inline rctype ChangeCase(FNCPAR* p, W_STRING* r, bool upper) {
  int n;
  const char* s = Text(p, 1, &n);
  const int len = Min(n, Room(r));
  memmove(r->data, s, (size_t)len);
  r->curlen = (short)len;
  HS_NLSENV* env = p->xfenv ? p->xfenv->dataenv : nullptr;
  if (env && (upper ? env->nls_upcase : env->nls_lowcase)) {
    if (upper)
      env->nls_upcase(env, r->data, len);
    else
      env->nls_lowcase(env, r->data, len);
  } else if (upper) {
    zstrup(r->data, len);
  } else {
    zstrlo(r->data, len);
  }
  return FNC_OK;
}

}  // namespace fncsub
