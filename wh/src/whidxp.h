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

}  // namespace whidx
