// The reader of the WHERE clause's transport form ("0006" and "0009"
// envelopes, records, literals, names, sets and redirections) over
// arbitrary bytes; a tree it accepts is rendered as text, copied and freed,
// and every node goes back to the pool.
#include <cstdio>

#include "fuzzutil.h"
#include "qvmain.h"
#include "wh.h"

// The resolver of '@' literals, registered as the worker's start-up does.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvhooks();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::Buf buf(size, data);
  int64_t chunks0 = 0, free0 = 0;
  wh_poolstat(&chunks0, &free0);
  SQLOP* root = nullptr;
  hs_int32_t rc = wh_getatree(buf.data(), (int64_t)size, &root);
  if (rc != 0) {
    if (root != nullptr) abort();
  } else if (root != nullptr) {
    WH_HANDLE h{};
    h.tree = root;
    char* text = nullptr;
    if (whsayit(&h, &text) >= 0 && text == nullptr) abort();
    free(text);
    SQLOP* copy = nullptr;
    if (copytree(root, &copy) == 0) free_tree(&copy, nullptr);
    free_tree(&root, nullptr);
  }
  int64_t chunks1 = 0, free1 = 0;
  wh_poolstat(&chunks1, &free1);
  // Every node taken from the pool went back (a chunk holds 20 nodes).
  int64_t used0 = 20 * chunks0 - free0, used1 = 20 * chunks1 - free1;
  if (used1 != used0) {
    fprintf(stderr, "where: %lld nodes not given back\n", (long long)(used1 - used0));
    abort();
  }
  return 0;
}
