// INTERIM: start of the WHERE planner's global state and the grouped
// aggregation's floating-point fault check, until they are in.
#include "wh.h"

extern "C" {

int32_t whgblinit(void) { return 0; }

int whgsfpexc(void) { return 0; }

}  // extern "C"
