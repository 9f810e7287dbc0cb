// Cluster tables.  For now only their start-up, interim
// (dacinitinterim.cpp) until the cluster code is built: it fills the cluster
// template of DA_GCB with operations that answer not supported.
#pragma once

#include "dagcb.h"

extern "C" {
// Fills gcb->fidmt_c; answers 0.
hs_int32_t dacinit(DA_GCB* gcb);
}
