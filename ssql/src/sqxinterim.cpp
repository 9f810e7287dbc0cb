// Interim executor services for the statement tree and the compile passes,
// with the contracts of sqxstr.h.  The executor replaces this file with its
// own routines.
#include <cstring>
#include <string_view>

#include "hs.h"
#include "sqlgcb.h"

void* sqlmem(SQL_GCB* gcb, int64_t n, int32_t flags) {
  if (n <= 0) return nullptr;
  void* p = gcb->sqlpool ? xmalloc(gcb->sqlpool, (long)n, XM_ZERO) : nullptr;
  if (!p && !(flags & SQL_MEM_MAYFAIL)) sqlmxit(gcb);
  return p;
}

void sqlmxit(SQL_GCB* gcb) {
  if (gcb) gcb->preprc |= SQL_PRE_NOMEM;
  hsabort(SQL_RC_NOMEM);
}

SQLOP* sqwget(const SQLOP* node, int32_t i) {
  if (!node || node->code <= SQL_LFHI || i < 0 || i >= node->u.node.narg) return nullptr;
  const SQLOP* b = node;
  while (i >= SQL_NARG) {
    b = b->u.node.ext;
    if (!b) return nullptr;
    i -= SQL_NARG;
  }
  return b->u.node.arg[i];
}

int32_t sqlcopo(const SQLOP* from, SQLOP* to) {
  if (from == to) return to->code;
  memcpy((void*)to, (const void*)from, sizeof *to);
  if ((from->code == SQL_LITC || from->code == SQL_LABL) && from->u.cleaf.c == from->u.cleaf.string)
    to->u.cleaf.c = to->u.cleaf.string;
  return to->code;
}

namespace {

// No step kind runs until the executor is built.
int32_t NoStep(int32_t, SQLOP*, int32_t) { return (int32_t)0x8001000B; }  // not supported

}  // namespace

void sqxgfpi(SQL_GCB* gcb) {
  auto* slot = reinterpret_cast<sqxstepfp_t*>(&gcb->gfp);
  for (size_t i = 0; i < sizeof gcb->gfp / sizeof *slot; ++i) slot[i] = NoStep;
}

void sqxcgcl(SQL_GCB* gcb) { gcb->codegen = nullptr; }

int32_t sqldbg(const SQL_GCB* gcb, const char* token) {
  const char* d = gcb->opt.details;
  size_t n = strnlen(d, 200);
  size_t k = 0;
  while (k < n && d[k] == ' ') ++k;
  if (k == n) return 0;
  std::string_view text(d, n);
  if (text.find("$all$") != std::string_view::npos) return 1;
  return token && *token && text.find(token) != std::string_view::npos ? 1 : 0;
}
