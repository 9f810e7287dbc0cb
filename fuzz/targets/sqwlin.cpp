// The reader of stored view trees (the linear form, versions "0002" to
// "0007") over arbitrary bytes, as a view member holds them after its
// length field.  A refused input must give 0x8001000f (or abandon the
// statement for a pass-through source in an old tree); a tree it accepts
// is written again and must read back.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzzutil.h"
#include "hs.h"
#include "sqlgcb.h"
#include "sqlp.h"
#include "sqwlin.h"
#include "vv.h"
#include "xm.h"

static SQL_GCB* g_gcb = nullptr;
static XMPOOL* g_pool = nullptr;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (hsgblinit() != 0 || vvinit() != 0) abort();
  g_gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  memcpy(g_gcb->yow.tag, "SQLGCB", 6);
  if (sqlinit(g_gcb) != 0) abort();
  SQLPinit(g_gcb);
  return 0;
}

namespace {

// Reads, and writes an accepted tree again; the reader's result.  Runs
// under the abort jump: nothing here holds an object with a destructor.
int32_t Check(const uint8_t* data, size_t size) {
  SQLOP* root = sqlaloc(g_gcb, SQL_NULL);
  int32_t rc = sqwtget(g_gcb, reinterpret_cast<const char*>(data), (int64_t)size, root);
  if (rc != 0) {
    if (rc != SQW_RC_BAD) abort();
    return rc;
  }
  XOWBUFR* chain = nullptr;
  if (sqwtput(root, g_pool, &chain) != 0) return 0;  // e.g. an old tree's EXTQ
  const int64_t total = sqwtlen(chain);
  char* flat = static_cast<char*>(malloc((size_t)total));
  int64_t at = 0;
  for (XOWBUFR* b = chain; b; b = b->next) {
    if (b->len > b->size || b->len < 0) abort();
    memcpy(flat + at, b->buf, (size_t)b->len);
    at += b->len;
  }
  SQLOP* again = sqlaloc(g_gcb, SQL_NULL);
  const int32_t rc2 = sqwtget(g_gcb, flat + 4, total - 4, again);
  free(flat);
  if (rc2 != 0) abort();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzutil::Buf copy(size, data);
  if (sqlsti(g_gcb) != 0) abort();
  g_pool = xmpoolc(4096, 4096, 0);
  if (!g_pool) abort();
  jmp_buf jb;
  jmp_buf* old = nullptr;
  if (hssetabort(&jb, &old) != 0) abort();
  int v = setjmp(jb);
  if (v == 0) {
    Check(copy.data(), size);
  } else if (v != SQW_RC_FATAL && v != (int)0x80010003) {
    abort();
  }
  hssetabort(old, nullptr);
  xmpoold(g_pool);
  g_pool = nullptr;
  sqlstt(g_gcb);
  return 0;
}
