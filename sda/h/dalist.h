// List links of table storage: every list of the store (libraries, path
// files, table control blocks, opens, codecs, member locks) is a ring of
// host support's list links through a head (hslinit, hslinshead,
// hslinstail, hslunlink, hslempty).
//
// Locking: none here; each list is guarded by the lock its owner names.
#pragma once

#include "hslist.h"

typedef HS_LIST DA_LIST;
