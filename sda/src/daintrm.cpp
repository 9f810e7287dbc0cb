// Interim entry points of the table store's first share (see daintrm.h);
// they read the options themselves until the store's global block does.
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

#include "daintrm.h"
#include "darc.h"
#include "op.h"

namespace {

int32_t IntOption(const char* name, int32_t dflt) {
  char* blk = opgtgbl();
  if (!blk) return dflt;
  int32_t v = dflt;
  int32_t len = (int32_t)sizeof v;
  if (opgetop(blk, name, &v, &len) != 0) return dflt;
  return v;
}

// Bytes of address space the process uses now.
int64_t AddressSpaceUsed() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f) return -1;
  long pages = -1;
  if (fscanf(f, "%ld", &pages) != 1) pages = -1;
  fclose(f);
  return pages < 0 ? -1 : (int64_t)pages * sysconf(_SC_PAGESIZE);
}

}  // namespace

extern "C" {

hs_int32_t danoval(void) { return DA_RC_NOTSUPP; }

int damapok(int64_t size) {
  if (IntOption("ALLOWMMAP", 1) == 0) return 0;
  int64_t limit = (uint32_t)IntOption("MMAPLIMIT", 0x3fffffff);
  int64_t lowmem = (uint32_t)IntOption("MMAPLOWMEM", 0x100000);
  if (size < 0 || size > limit) return 0;
  struct rlimit rl;
  if (getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 1;
  int64_t used = AddressSpaceUsed();
  if (used < 0) return 0;
  int64_t left = (int64_t)rl.rlim_cur - used - size;
  return left >= lowmem ? 1 : 0;
}

}  // extern "C"
