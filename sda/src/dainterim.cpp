// INTERIM: start of table storage, until it is in.
#include "dainterim.h"

extern "C" int32_t dainit(void) { return 0; }
