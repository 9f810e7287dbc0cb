// Private helpers of the index planner and the index evaluators.
#pragma once

#include "daidx.h"
#include "dacol.h"
#include "wh.h"

namespace whidx {

// The planning record of a node (every pool node has one).
inline wh_node_t* Info(SQLOP* n) { return n ? (wh_node_t*)n->nodeinfo : nullptr; }

inline bool IsRange(const SQLOP* n) {
  return n && n->code >= SQL_RANB && n->code <= SQL_RANN;
}
inline bool IsLogic(const SQLOP* n) { return n && (n->code == SQL_LAND || n->code == SQL_LOR); }
inline bool IsListKind(int32_t k) { return k >= WH_XNT_INLITSET && k <= WH_XNT_NINMIXSET; }
inline bool IsNegList(int32_t k) { return k == WH_XNT_NINLITSET || k == WH_XNT_NINMIXSET; }

// Widest key part we accept from an index description.
constexpr int32_t kMaxPart = 32767;

// The width of key column i of an index, or 0 when the description does
// not give a usable one.
inline int32_t PartLen(const DA_KEYSTR* k, int32_t i) {
  if (!k || !k->nstrs || i < 0 || i >= k->nvar || !k->nstrs[i]) return 0;
  int32_t l = k->nstrs[i]->nlng;
  return l >= 1 && l <= kMaxPart ? l : 0;
}

// Whether a character value of the client can be brought into the table's
// encoding for a key part of `width` bytes (transcoding that fails, or that
// has to substitute characters, gives a key no stored value should match).
bool XcodeOk(WH_HANDLE* wh, const char* text, int32_t len, int32_t width);

// Replaces a node that has at most one child by that child (or nothing)
// and returns the node to the pool.
void Collapse(SQLOP** place);

// Keys of an index node (whidxeval.cpp).  Offset of the high key of a
// range in a key buffer.
int32_t HighOff(const wh_idxkey_t* key, const DA_KEYSTR* k);
// Compare codes (IX_*) of a range member: low and high.
void RangeOps(int code, int32_t* lo, int32_t* hi);
// The member in use of the first value-list part when it is a range.
SQLOP* RangeMember(SQLOP* tree, const wh_idxset_t* sp);
// Every value-list part back on its first member, and a set leaf's
// descriptor back on the set's first value.
void ResetMembers(wh_idxtsm_t* s, const wh_idxkey_t* key);
// The next combination of members, the last part fastest; false when every
// combination has been used (and every part is back on its first member).
bool Advance(wh_idxset_t* sp, int32_t setcnt);
// The index compare code of a comparison, or -1.
int IxCode(int code);

// The table's index segment size and segment count (numobs / segment size,
// rounded up), from the low 32 bits of the header's 64-bit segment size;
// false when there is no header or those bits are 0, so that no caller
// divides by zero (whidxcost.cpp).
bool TableSegs(const WH_HANDLE* wh, int64_t* segsize, int64_t* tblsegs);

}  // namespace whidx
