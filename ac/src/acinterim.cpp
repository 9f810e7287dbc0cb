// INTERIM: the start of the access-control global state and the look-up of
// a user's own entry, until the access-control tables are in.
#include "ac.h"

#include <cstring>

extern "C" {

int32_t acginit(int) { return 0; }

// No tables: no entry applies.
int32_t acrsunv(ACL_HANDLE*, const PSTOKEN*, const PSTOKEN*, int32_t, const char*, uint32_t* rights,
                char* group, uint32_t* grights) {
  if (rights) *rights = 0;
  if (group) memset(group, ' ', 8);
  if (grights) *grights = 0;
  return AC_RC_NOENTRY;
}

}  // extern "C"
