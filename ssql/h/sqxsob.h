// The step of the DICTIONARY tables (SOB steps): one row at a time from the
// library list, the member lists and the members' own facts.
//
// The library and member walk goes through the table SQXSOBIO; sqxsobio()
// swaps it for a stand-in (tests count the calls) and gives back the one
// in force.  The swap is process-wide: make it while no statement runs.
// Member opens, facts, column counts, index lists and closes go through the
// statement's data-set layer (sqldsio, sqlds.h), the same entries ordinary
// table reads use, so a member the user may not read is not opened here
// either (it is passed over).
#pragma once

#include <cstdint>

#include "xd.h"
#include "xh.h"

struct SQXSOBIO {
  int32_t (*lnext)(void** cursor, XHLINFO* info);
  int32_t (*linfo)(XHLINFO* info);
  int32_t (*dname)(const char* libname, const char* memtype, MEMLIST** list, int32_t* count);
  int32_t (*dnamcl)(MEMLIST* list);
};
// The table in force before the call; a non-null `use` replaces it.
const SQXSOBIO* sqxsobio(const SQXSOBIO* use);

// The text of a format (or informat) of name `name` (32 characters, blank
// padded), width w and decimals d into len bytes, blank padded: "DATE."
// for width 0, "DATE9." with a width, "COMMA12.2" with decimals; a blank
// name of width 0 stays blank.
void sqxsobfmt(const char* name, int32_t w, int32_t d, char* at, int32_t len);
