// INTERIM: the grouped aggregation's global state and floating-point fault
// check, until grouped aggregation is in.
#include "whgs.h"

extern "C" {

int32_t gsinit(void) { return 0; }

int32_t gsterm(void) { return 0; }

int whgsfpexc(void) { return 0; }

}  // extern "C"
