// Helpers shared by the source files of the columns: the column records'
// encoding, reading and writing, and the statistics record.
#pragma once

#include <cstdint>

#include "dacol.h"

// The most columns a table may have: their records fit one 32-bit write.
#define DA_MAXCOLS (INT32_MAX / DA_NAME7LEN)

// Writes the record of column v->nvar0 of the records at nameOff.
hs_int32_t dawrname(DA_FD* mdfd, int64_t nameOff, const DA_NAMESTR* v);
// Reads the statistics record at vsOffset and points each column that has
// a pair at it; 0x80000216 for a record of another length or a pair that
// does not fit its column or the pool.
hs_int32_t dardvstat(DA_STRPHDL* phdl, int64_t vsOffset, int32_t nvar, DA_NAMESTR* vars);
// Whether a column's statistics can be kept: numeric, or character of at
// most DA_VSTATCHARMAX bytes.
bool dastatok(const DA_NAMESTR* v);
