// Private helpers of the function handlers: reading the parameter block and
// writing results.
#pragma once

#include "fnc.h"

namespace fncsub {

inline long Argc(const FNCPAR* p) { return p->par[0].loc.argc; }

// Whether argument k is there: within the count and with a location.
inline bool Given(const FNCPAR* p, int k) { return Argc(p) >= k && p->par[k].loc.uloc; }

inline void Flag(FNCPAR* p, int k) { p->par[k].flags |= 1; }

// A character argument's bytes and length; a left-out or unusable one is
// empty.
inline const char* Text(const FNCPAR* p, int k, int* len) {
  const W_STRING* s = Given(p, k) ? p->par[k].loc.tloc : nullptr;
  if (!s || s->curlen <= 0 || !s->data) {
    *len = 0;
    return "";
  }
  *len = s->curlen;
  return s->data;
}

// The room of a result.
inline int Room(const W_STRING* r) { return r->maxlen > 0 && r->data ? r->maxlen : 0; }

// A numeric argument, or "." when left out.
inline double Num(const FNCPAR* p, int k) {
  return Given(p, k) ? *p->par[k].loc.floc : fncmissing();
}

inline int Min(int a, int b) { return a < b ? a : b; }

}  // namespace fncsub
