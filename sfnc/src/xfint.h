// Private helpers of the registry.
#pragma once

#include "xf.h"

// The row (1..160) of a function handle, or 0 for any other handle.
int xffncrow(long fmtcode);
// The row (1..109) of a built-in format handle, or 0 for any other handle.
int xffmtrow(long fmtcode);

// A handler as the tables keep it, and back in its own shape.
template <class F>
inline u_igfptr xffp(F f) {
  return reinterpret_cast<u_igfptr>(reinterpret_cast<void (*)(void)>(f));
}

template <class F>
inline F xfas(u_igfptr f) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)(void)>(f));
}
