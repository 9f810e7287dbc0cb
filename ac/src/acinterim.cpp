// INTERIM: the start of the access-control global state, until the
// access-control tables are in.
#include "ac.h"

extern "C" {

int32_t acginit(int) { return 0; }

}  // extern "C"
