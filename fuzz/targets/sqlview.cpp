// The view member reader over arbitrary bytes stored as a view member of a
// library of the server's own engine: the engine header, the view header,
// the stored tree and a materialized view's record, read as a statement
// naming the view reads them and as DESCRIBE does (the tree alone).  A
// refused member must give a negative status (or 0x4006c for a member of
// another engine); a tree the reader hands back must be a view's, naming
// the member, with its query.  The same bytes checked in memory
// (sqlvcheck) are sound or refused with a reason.
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "fuzzutil.h"
#include "sqlrslv.h"
#include "sqlstr.h"
#include "sqlview.h"
#include "sqwlin.h"
#include "viewlib.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzutil::QuietStdout();
  viewlib::Start();
  return 0;
}

namespace {

// The view V as the statement names it.
void Name(SQLDS* ds) {
  memset(ds, 0, sizeof *ds);
  memcpy(ds->lib, "FUZZVW  ", 8);
  memset(ds->mem, ' ', sizeof ds->mem);
  ds->mem[0] = 'V';
  ds->memlen = 1;
  memset(ds->alias, ' ', sizeof ds->alias);
}

// One read of the member; runs under the abort jump: nothing here holds an
// object with a destructor.
void ReadOnce(SQL_GCB* gcb, int32_t flag) {
  SQLDS ds;
  Name(&ds);
  SQLOP* view = nullptr;
  const int32_t rc = sqlvget(gcb, &ds, &view, flag);
  if (rc == 0) {
    if (!view || view->code != SQL_VIEW) abort();
    SQLOP* q = sqwget(view, 1);
    SQLOP* n = sqwget(view, 2);
    if (!q || sqlisleaf(q->code) || !n || n->code != SQL_TABL || n->u.tleaf.memlen != 1) abort();
    if (n->u.tleaf.mem[0] != 'V' && n->u.tleaf.mem[0] != 'v') abort();
  } else if (rc != 5 && rc != SQL_RC_NOTVIEW && rc >= 0) {
    abort();
  } else if (rc == 5 && (flag & SQLV_TREEONLY)) {
    abort();
  }
}

// The same checks on the bytes held in memory (the repair request's):
// sound, or refused with a reason, never another status.
void CheckInMemory(const uint8_t* data, size_t size) {
  char why[200];
  const int32_t rc = sqlvcheck(reinterpret_cast<const char*>(data), (int64_t)size, "V", 1, why, (int32_t)sizeof why);
  if (rc != 0 && rc != SQL_RC_VIEWREAD && rc != (int32_t)0x80010003) abort();
  if (rc == SQL_RC_VIEWREAD && why[0] == '\0') abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (viewlib::Write("V", data, size) != 0) abort();
  for (int32_t flag : {0, (int32_t)SQLV_TREEONLY}) {
    SQL_GCB* gcb = viewlib::NewGcb();
    jmp_buf jb;
    jmp_buf* old = nullptr;
    if (hssetabort(&jb, &old) != 0) abort();
    int v = setjmp(jb);
    if (v == 0) {
      ReadOnce(gcb, flag);
    } else if (v != SQW_RC_FATAL && v != (int)0x80010003) {
      abort();
    }
    hssetabort(old, nullptr);
    viewlib::EndGcb(gcb);
  }
  CheckInMemory(data, size);
  return 0;
}
