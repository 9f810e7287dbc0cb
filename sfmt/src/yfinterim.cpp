// INTERIM release of user formats; see yfinterim.h.
#include "yfinterim.h"

extern "C" void yfdel(int, void*, void*) {}
