// Status codes of the record compressors and the page cipher.  The
// general host-support codes (0x80000407 out of memory) are in hs.h.
#pragma once

#include <cstdint>

// LZW compression would not make the data smaller (not an error).
#define HSX_RC_NOSHRINK ((int32_t)0x00000405)
// Corrupt or cut-short compressed data; a refused cipher request or setting.
#define HSX_RC_BADDATA ((int32_t)0x80000406)
// No memory for a work area.
#define HSX_RC_NOMEM ((int32_t)0x80000407)
// Expanded data exceeds the room given.
#define HSX_RC_OVERFLOW ((int32_t)0x80000408)
