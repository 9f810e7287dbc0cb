// The calling thread's function work area.
#include <cstring>

#include "fnc.h"
#include "vv.h"
#include "xm.h"

namespace {

constexpr int kWorkSlot = 12;
const char kDelimiters[] = " .<(+&!$*);^-/,%|";

void* Take(long len) { return xmalloc(XM_THREAD_POOL, len, XM_ZERO); }

void Give(void* b, long len) {
  if (b) xmfree(XM_THREAD_POOL, b, len);
}

// Also takes a half-built area, since Give skips null blocks; g goes last because its members are
// read first.
void Drop(FNCGCBSTR* g) {
  Give(g->bin, sizeof(ZRANBIN));
  Give(g->gam, sizeof(ZRANGAM));
  Give(g->poi, sizeof(ZRANPOI));
  Give(g->scntab, sizeof(u_scntab));
  Give(g->scnzeros, sizeof(u_scntab));
  Give(g, sizeof(FNCGCBSTR));
}

double NoSave() {
  const uint64_t b = FNC_NOSAVE_BITS;
  double d;
  memcpy(&d, &b, sizeof d);
  return d;
}

}  // namespace

// A filled slot returns at once, so repeated calls are cheap. The slot is set only after every
// block is allocated and filled in; a failed call frees what it took and leaves the slot empty, so
// the next call tries again.
extern "C" int fnzinit(void) {
  if (vvgvlcb(kWorkSlot)) return FNC_OK;
  FNCGCBSTR* g = (FNCGCBSTR*)Take(sizeof(FNCGCBSTR));
  if (!g) return FNC_NOCOMPUTE;
  g->bin = (ZRANBIN*)Take(sizeof(ZRANBIN));
  g->gam = (ZRANGAM*)Take(sizeof(ZRANGAM));
  g->poi = (ZRANPOI*)Take(sizeof(ZRANPOI));
  g->scntab = (u_scntab*)Take(sizeof(u_scntab));
  g->scnzeros = (u_scntab*)Take(sizeof(u_scntab));
  if (!g->bin || !g->gam || !g->poi || !g->scntab || !g->scnzeros) {
    Drop(g);
    return FNC_NOCOMPUTE;
  }
  g->bin->nsave = FNC_NOSAVE_N;
  g->bin->psave = NoSave();
  g->trih = NoSave();
  g->gam->alphasave = NoSave();
  g->poi->lambdasave = NoSave();
  // The loop stops at the terminating NUL, so byte 0 is not marked as a delimiter.
  for (const char* c = kDelimiters; *c; ++c) (*g->scntab)[(unsigned char)*c] = 1;
  vvsvlcb(kWorkSlot, g);
  return FNC_OK;
}
