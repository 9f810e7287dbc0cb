// INTERIM: the start of table storage, until it is in (then this header and
// sda/src/dainterim.cpp go).
#pragma once

#include <cstdint>

extern "C" {

// Builds table storage's process block; 0 or a status.  The stand-in
// answers 0.
int32_t dainit(void);

}  // extern "C"
