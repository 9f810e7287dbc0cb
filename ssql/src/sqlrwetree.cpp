// Tree operations of the rewrites: skipping the "select" of a written
// query, swapping a child and finding a node's parent.
#include <cctype>

#include "sqlrweg.h"
#include "sqlstr.h"

namespace {

bool Inner(const SQLOP* t) { return t && (t->code < 1 || t->code > SQL_LFHI); }

// Slot `i` of inner node `t`, in the block that holds it, or null.
SQLOP** Slot(SQLOP* t, int32_t i) {
  while (t && i >= SQL_NARG) {
    t = t->u.node.ext;
    i -= SQL_NARG;
  }
  return t ? &t->u.node.arg[i] : nullptr;
}

}  // namespace

int32_t sqlrwe_matchsel(const char** text, int32_t* len) {
  const char* p = *text;
  int32_t n = *len;
  if (!p || n <= 0) return -1;
  while (n > 0 && *p == ' ') {
    p++;
    n--;
  }
  static const char kWord[] = "select";
  if (n < 6) return -1;
  for (int i = 0; i < 6; i++)
    if (std::tolower(static_cast<unsigned char>(p[i])) != kWord[i]) return -1;
  p += 6;
  n -= 6;
  while (n > 0 && *p == ' ') {
    p++;
    n--;
  }
  *text = p;
  *len = n;
  return 0;
}

int32_t sqlrwe_swap(SQL_GCB*, SQLOP* parent, SQLOP* oldop, SQLOP* newop) {
  if (!Inner(parent)) return -1;
  for (int32_t i = 0; i < parent->u.node.narg; i++) {
    SQLOP** s = Slot(parent, i);
    if (!s) break;
    if (*s == oldop) {
      *s = newop;
      return i;
    }
  }
  return -1;
}

int32_t sqlrwe_findop(SQLOP* start, SQLOP* want, SQLOP** parent, int32_t* slot) {
  if (!Inner(start)) return SQL_RWE_RC_INVALID;
  for (int32_t i = 0; i < start->u.node.narg; i++) {
    SQLOP** s = Slot(start, i);
    if (!s) break;
    SQLOP* k = *s;
    if (!k) continue;
    if (k == want) {
      *parent = start;
      *slot = i;
      return 0;
    }
    if (Inner(k) && sqlrwe_findop(k, want, parent, slot) == 0) return 0;
  }
  return SQL_RWE_RC_INVALID;
}
