// Interim memory of the parser until the statement pools exist: every
// block is kept on one list and released at the next SQLPinit.
#include <cstdlib>
#include <cstring>
#include <new>

#include "sqlpint.h"
#include "sqlstr.h"

namespace {

struct Blk {
  Blk* next;
  alignas(16) unsigned char data[1];
};
Blk* gBlocks = nullptr;
size_t gUsed = 0;

void* Take(size_t len) {
  void* p = calloc(1, offsetof(Blk, data) + len + 1);
  if (!p) return nullptr;
  gUsed += len;
  Blk* b = static_cast<Blk*>(p);
  b->next = gBlocks;
  gBlocks = b;
  return b->data;
}

struct Release {
  ~Release() { sqlp_release(); }
} gRelease;

}  // namespace

size_t sqlp_memused() { return gUsed; }

void sqlp_release() {
  gUsed = 0;
  while (gBlocks) {
    Blk* b = gBlocks;
    gBlocks = b->next;
    free(b);
  }
}

SQLOP* sqlp_newnode() {
  void* p = Take(sizeof(SQLOP));
  if (!p) SQLPabort(SQLP_RC_TOOLONG, "SQLPmakenode: alloc of node failed");
  return static_cast<SQLOP*>(p);
}

void sqlp_freenode(SQLOP*) {}

void* sqlp_trymem(size_t len) { return Take(len); }

void* sqlp_mem(size_t len) {
  void* p = Take(len);
  if (!p) SQLPabort(SQLP_RC_TOOLONG, "no memory for the statement");
  return p;
}

void* sqlp_errtext(size_t len) { return Take(len); }
