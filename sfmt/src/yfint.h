// Internals of the user formats shared by the reader, the package table and
// the routines that apply a loaded format.
#pragma once

#include <cfenv>
#include <cstdint>
#include <cstring>

#include "yf.h"
#include "yfrec.h"

// Converts one record to the native layout at `target` (room `targetlen`):
// the native length, or YF_RC_BADREC when a field lies outside the record
// or the room.  *handle is 0 for an entry's first record and keeps the
// layout; *typep is -1 for the header, and receives the record type.
int process_record(int* handle, const void* record, int64_t reclen, int* typep, void* target,
                   int64_t targetlen);
// Looks up the format named by a label while the format mutex is held:
// built-in first, then among the user formats (loading it when needed).
// 0 with the attributes and handle, 1 when unknown.
int yflbfmt(const char* name, int namel, int fmttype, FATTRSTR* attr, long* code);

// Catalog values (fuzz, multipliers) are arbitrary doubles: arithmetic on
// them runs between feholdexcept and fesetenv (every trap masked, the
// caller's mask and flags back afterwards), written out in each place so
// that no frame holds an object with a destructor.

inline bool yfmissing(double d) {
  uint64_t b;
  memcpy(&b, &d, 8);
  return (b >> 48) == 0xFFFF;
}

// A routine as a handle's entry point keeps it, and back in its shape.
template <class F>
inline u_igfptr yfentry(F f) {
  return reinterpret_cast<u_igfptr>(reinterpret_cast<void (*)(void)>(f));
}
template <class F>
inline F yfshape(u_igfptr f) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)(void)>(f));
}

// The loaded format's routine for its header, as yffproc chooses it; null
// for a type that is not applied.
u_igfptr yfroutine(const FMTCDTBL* tabl);
