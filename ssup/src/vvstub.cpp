// Interim thread-service entry points until control blocks and the thread
// service land: no thread has a control block yet.
#include "xm.h"

extern "C" XMPOOL* vvxmpid(void) { return nullptr; }
