// INTERIM release of user formats; see yf.h.
#include "yf.h"

extern "C" void yfdel(int, void*, void*) {}
