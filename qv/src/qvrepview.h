// The repair request on a view (table/qvrepview.cpp): called by the repair
// request when the member type is VIEW.
#pragma once

#include <cstdint>

#include "qvlib.h"

// Repairs what a stopped statement left of view `name` of the library and
// reports a view member that cannot be read: sends replies 57 and 58 and
// answers 0, or answers the status of an error reply (a lock conflict's
// text in *errbuf; 0x80000225 when there is neither the view nor anything
// left of one).
int32_t qvrepview(QV_YHEHDL* yhe, U_SNAME* name, char** errbuf);
