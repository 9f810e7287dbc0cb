// The first missing argument of a block, counted from the last one asked.
#include "fnc.h"

extern "C" int fnzmiss(FNCPAR* p, int i) {
  for (int k = i; k >= 1; --k) {
    const FNCARG& a = p->par[k];
    if (!a.loc.uloc) return k;
    if (a.type != FNC_TCHR && fncismiss(*a.loc.floc)) return k;
  }
  return 0;
}
