// The sort-key builder of the sort library, for now as far as the AVL trees
// use it: its operation table with the compare slot.  The sort library
// brings the full SKB_KEY (operation table, geometry and column table).
#pragma once

#include <cstddef>

struct SKB_KEY;

// Compares `length` bytes of two keys: negative, 0 or positive, as memcmp.
typedef int (*skb_cmp_t)(const void* left, const void* right, size_t length);

// The builder's operations in their order; the trees call only `cmp`.
struct SKB_MT {
  void (*destroy)(SKB_KEY* skb);
  int (*addcol)(SKB_KEY* skb, int npos, int nlng, int ntype, int order);
  int (*addend)(SKB_KEY* skb, int endflags);
  void (*makekey)(void);     // typed by the sort library
  void (*extractkey)(void);  // typed by the sort library
  int (*ismissing)(SKB_KEY* skb, const void* key);
  skb_cmp_t cmp;
  void (*fillkey)(SKB_KEY* skb, int which, void* key, int length);
};

struct SKB_KEY {
  SKB_MT mt;
};

typedef SKB_KEY skb_key_t;
typedef SKB_MT skb_mt_t;
