// INTERIM: the index handles of an open table (ixs) until the index-handle
// code is in.  Nothing makes handles yet; a handle found by name is
// released without a build thread or index file to settle, and there is
// no buffered row to flush.
#include <strings.h>

#include <cstdlib>

#include "hslist.h"
#include "qvtbl.h"

namespace {

QV_IXHDL* FindHandle(QV_YOEHDL* yoe, const U_SNAME* name) {
  for (QV_LIST* l = yoe->ixs.next; l && l != &yoe->ixs; l = l->next) {
    QV_IXHDL* h = reinterpret_cast<QV_IXHDL*>(l);
    if (h->name.len == name->len && strncasecmp(h->name.name, name->name, (size_t)name->len) == 0) return h;
  }
  return nullptr;
}

}  // namespace

extern "C" {

int32_t qvflixn(QV_YOEHDL* yoe, U_SNAME* name) {
  QV_IXHDL* h = FindHandle(yoe, name);
  if (h) h->flags &= ~0x2;
  return 0;
}

int32_t qvfrixn(QV_YOEHDL* yoe, U_SNAME* name) {
  QV_IXHDL* h = FindHandle(yoe, name);
  if (!h) return 0;
  hslunlink(&h->list);
  free(h);
  return 0;
}

}  // extern "C"
