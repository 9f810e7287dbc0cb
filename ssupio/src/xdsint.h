// What the member, byte-stream, catalog and data-set sources share: the
// library look-up of a three-level name, names for messages, the typed
// engine slots.
#pragma once

#include <cstdint>

#include "hs.h"
#include "xh.h"

// An engine slot of the generic vector as the type the layer calls it by;
// null when the engine left it empty.
template <class F>
inline F xsslot(xhslot_t s) {
  // Through void (*)(void), the type that stands for any function type.
  return reinterpret_cast<F>(reinterpret_cast<void (*)(void)>(s));
}

// Looks the library of fn up: writes the resolved libref back (blank for
// the default library), sets fn's libhandle and *lib.  0, or xhlinfo's
// status (XH_RC_NOLIB with the libref as substitution string);
// XH_RC_BADARG for a member name length outside 0 to 32.
int32_t xsresolve(FNAME3* fn, XH_LIB** lib);
// "LIBREF.MEMBER.TYPE" (blanks trimmed; the library's own libref when fn's
// is blank) into out, at most cap - 1 characters and a NUL; its length.
// type null: fn's own.
int32_t xsname(const FNAME3* fn, const XH_LIB* lib, const char* type, char* out, int32_t cap);
// Sets the name as the one substitution string.
void xssubname(const FNAME3* fn, const XH_LIB* lib);
// Formats message 120 of group 4 (a member cannot be opened for output
// because another member has its name) as the substitution string.
void xssubclash(const FNAME3* req, const char* reqtype, const FNAME3* other, const XH_LIB* lib,
                const char* othertype);
// The status of that refusal: the engine status with the substitution bit,
// so that the text formatted by xssubclash is its message.
inline int32_t xsclashrc() { return (int32_t)((uint32_t)XH_RC_NOENG | HS_RC_SUBBIT); }
