// INTERIM: the row-list operations and translation-table helpers that the
// request handlers call, until the index layer is in.  No row list can be
// made yet, so a list never holds the segment asked for.
#include "ix.h"

extern "C" {

int ixmaskl(ix_list_t list, hs_obsno_t, hs_obsno_t n, hs_obsno_t) {
  if (!list) return 1;
  return n == 0 ? 0 : 1;
}

int hsttntv(const unsigned char* table) {
  for (int i = 0; i < 256; ++i)
    if (table[i] != (unsigned char)i) return 0;
  return 1;
}

}  // extern "C"
