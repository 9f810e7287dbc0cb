// Interim registration of the built-in codecs, until the codec registry is
// built: registers nothing.
#pragma once

#include "hs.h"

extern "C" {
// Answers 0.
hs_int32_t daxcini(void);
}
