// INTERIM page-memory start and end, so that the host-support global block
// links before page memory is built.  Replaced, with this file, by the real
// page-memory source.
#include <unistd.h>

#include "hsmem.h"

hsmemgcb_t HSMEMGCB = {0, -1, 0, PTHREAD_MUTEX_INITIALIZER};

extern "C" {

hsmemgcb_t* hsmeminit(void) {
  if (!HSMEMGCB.inited) {
    HSMEMGCB.pagesize = sysconf(_SC_PAGESIZE) - 1;
    HSMEMGCB.inited = 1;
  }
  return &HSMEMGCB;
}

void hsmemterm(hsmemgcb_t*) {}

}  // extern "C"
