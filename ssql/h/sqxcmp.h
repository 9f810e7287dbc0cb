// Value comparison of the executor outside generated code, the missing
// fill of a row's columns and the column descriptor of an output column.
//
// A value is its start, its length in bytes and its type: 1 numeric (an
// IEEE double in its length's most significant bytes, 1 to 8), anything
// else character (blank padded).  Missing numbers sort below every number:
// "._" < "." < ".A" < ... < ".Z"; equal missing codes are equal.
// Character values compare blank padded, byte by byte; sqxcseq and
// xlat_compare translate them first through the statement's collating
// table (`opt.xlat`, 256 bytes) when it has one.
//
// Everything here works on the caller's buffers and keeps no state.
#pragma once

#include <cstdint>

#include "sqlgcb.h"
#include "sqxstr.h"

struct NAMESTR;

// -1, 0 or 1.
int32_t sqxcmp2(const void* comp_0, const void* comp_1, int32_t leng_0, int32_t leng_1, int32_t type);
// The same, character values through the statement's translation table.
int32_t sqxcseq(SQL_GCB* gcb, const void* comp_0, const void* comp_1, int32_t leng_0, int32_t leng_1,
                int32_t type);
// Translated, blank-padded character comparison; a negative length is a
// NUL-terminated value.  Its sign orders the values.
int32_t xlat_compare(SQL_GCB* gcb, const void* p1, int32_t l1, const void* p2, int32_t l2);
// Two values at their locations in the step's source buffers (the first
// location's type).
int32_t sqxcmp(SQSTEP* step, const SQLOC* comp_0, const SQLOC* comp_1);
// Two row buffers along a column map: the first unequal column decides.
int32_t sqxcbuf(const char* buf_1, const char* buf_2, const SQXSYM* xsym, int32_t xsymn);
// Two rows of one output layout along its column map, character values
// through the statement's collating table: the first unequal column
// decides (-1 or 1), 0 when all are equal.
int32_t cbuf_seq(SQL_GCB* gcb, const char* buf_1, const char* buf_2, const SQXSYM* xsym, int32_t xsymn);
// Sets the n columns of the map in buf to missing ("." and blanks); -1
// when a number cannot be stored (the columns before it are set).
int32_t sqxmbuf(char* buf, const SQXSYM* xsym, int32_t n);
// Fills the column descriptor of the output column xsym (see sqxcmp.cpp).
void sqxnmst(SQL_GCB* gcb, const SQXSYM* xsym, NAMESTR* pp);

// The missing code of an expanded number: 1 "._", 2 ".", 3 to 28 ".A" to
// ".Z"; 0 for a number.
int32_t sqxmcode(double v);
