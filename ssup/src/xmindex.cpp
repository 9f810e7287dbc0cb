// The index of a pool's puddles: the first puddle in list order that can
// serve a request, and the puddle that holds an address, each found without
// walking the list (see XMPIDX in xmint.h).
#include <cstdlib>
#include <cstring>

#include "xmint.h"

namespace {

// What a puddle can serve now: the largest block of a variable-size
// puddle, 1 when a fixed-size puddle has an item.
long Cap(const XMPOOL* pool, const XMPUDL* u) {
  if (pool->type == XM_TYPE_VAR) return XmVarCap(u);
  if (u->free) return 1;
  return u->hwmark && u->end - u->hwmark >= pool->size ? 1 : 0;
}

inline long Max(long a, long b) { return a > b ? a : b; }

}  // namespace

// Sets leaf i and the nodes above it that change.
void XmIndexSet(XMPIDX* x, int i, long v) {
  long* t = x->tree;
  int k = x->cap + i;
  if (t[k] == v) return;
  t[k] = v;
  for (k >>= 1; k >= 1; k >>= 1) {
    long m = Max(t[2 * k], t[2 * k + 1]);
    if (t[k] == m) break;
    t[k] = m;
  }
}

namespace {

// Room for at least one more puddle: the arrays doubled, the tree rebuilt.
bool Grow(XMPIDX* x) {
  int cap = x->cap ? x->cap * 2 : 4;
  XMPUDL** order = static_cast<XMPUDL**>(realloc(x->order, sizeof(XMPUDL*) * (size_t)cap));
  if (!order) return false;
  x->order = order;
  XMPUDL** addr = static_cast<XMPUDL**>(realloc(x->addr, sizeof(XMPUDL*) * (size_t)cap));
  if (!addr) return false;
  x->addr = addr;
  long* tree = static_cast<long*>(calloc((size_t)cap * 2, sizeof(long)));
  if (!tree) return false;
  for (int i = 0; i < x->n; i++) tree[cap + i] = x->tree[x->cap + i];
  for (int k = cap - 1; k >= 1; k--) tree[k] = Max(tree[2 * k], tree[2 * k + 1]);
  free(x->tree);
  x->tree = tree;
  x->cap = cap;
  return true;
}

}  // namespace

namespace {

bool Append(XMPOOL* pool, XMPIDX* x, XMPUDL* u);

// The index made when the list reaches kIndexFrom puddles: the listed ones
// in their order, then u.
bool Make(XMPOOL* pool, XMPUDL* u) {
  XMPIDX* x = static_cast<XMPIDX*>(calloc(1, sizeof(XMPIDX)));
  if (!x) return false;
  bool ok = true;
  for (XMPUDL* q = pool->puddles; q && ok; q = q->next) ok = Append(pool, x, q);
  if (ok) ok = Append(pool, x, u);
  if (!ok) {
    free(x->order);
    free(x->addr);
    free(x->tree);
    free(x);
    return false;
  }
  pool->pidx = x;
  return true;
}

bool Append(XMPOOL* pool, XMPIDX* x, XMPUDL* u) {
  if (x->n == x->cap && !Grow(x)) return false;
  int i = x->n++;
  u->ix = i;
  x->order[i] = u;
  // Puddles never overlap: the place by address is the first start above.
  int lo = 0, hi = i;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (x->addr[mid]->start < u->start)
      lo = mid + 1;
    else
      hi = mid;
  }
  memmove(x->addr + lo + 1, x->addr + lo, sizeof(XMPUDL*) * (size_t)(i - lo));
  x->addr[lo] = u;
  XmIndexSet(x, i, Cap(pool, u));
  return true;
}

}  // namespace

bool XmIndexAdd(XMPOOL* pool, XMPUDL* u) {
  if (pool->pidx) return Append(pool, pool->pidx, u);
  int n = 1;
  for (XMPUDL* q = pool->puddles; q; q = q->next) n++;
  return n < kIndexFrom || Make(pool, u);
}

void XmIndexRefresh(XMPOOL* pool, XMPUDL* u) {
  XMPIDX* x = pool->pidx;
  if (x && u && u->ix >= 0 && u->ix < x->n && x->order[u->ix] == u) XmIndexSet(x, u->ix, Cap(pool, u));
}

void XmIndexRefreshAll(XMPOOL* pool) {
  XMPIDX* x = pool->pidx;
  if (!x) return;
  for (int i = 0; i < x->n; i++) XmIndexSet(x, i, Cap(pool, x->order[i]));
}

void XmIndexDrop(XMPOOL* pool) {
  XMPIDX* x = pool->pidx;
  if (!x) return;
  free(x->order);
  free(x->addr);
  free(x->tree);
  free(x);
  pool->pidx = nullptr;
}

XMPUDL* XmFindPuddleSlow(XMPOOL* pool, const void* addr) {
  const char* a = static_cast<const char*>(addr);
  const XMPIDX* x = pool->pidx;
  // The last puddle starting at or below the address.
  int lo = 0, hi = x->n;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (x->addr[mid]->start <= a)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0) return nullptr;
  XMPUDL* u = x->addr[lo - 1];
  return a < u->end ? u : nullptr;
}
