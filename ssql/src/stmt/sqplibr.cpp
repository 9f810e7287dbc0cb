// The LIBREF statement (sqp.h).
#include <cstring>

#include "sqldisp.h"
#include "sqlgcb.h"
#include "sqp.h"
#include "sqxstr.h"
#include "xh.h"
#include "xm.h"

// Takes up to three operands from the tree root: the library name, which must be a name leaf, then
// an optional engine and option literal. On success, libref receives exactly 8 blank-padded
// characters with no terminator; on failure it is left untouched.
int32_t sqplibr(SQL_GCB* gcb, const char* defeng, const char* defopts, int32_t deflen, char* libref) {
  SQLOP* root = gcb->sqltree;
  SQLOP* lib = root && sqlnarg(root) > 0 ? sqwget(root, 0) : nullptr;
  if (!lib || !sqlisleaf(lib->code) || lib->code != SQL_NAME) return SQL_RC_STMTERR;
  SQLOP* eng = sqlnarg(root) > 1 ? sqwget(root, 1) : nullptr;
  SQLOP* opt = sqlnarg(root) > 2 ? sqwget(root, 2) : nullptr;
  // An operand of another kind counts as absent, so the engine falls back to defeng, or to blanks
  // without one.
  if (eng && eng->code != SQL_NAME) eng = nullptr;
  if (opt && opt->code != SQL_LITC) opt = nullptr;
  if (!defopts || deflen < 0) deflen = 0;
  const char* ot = opt && opt->u.cleaf.c ? opt->u.cleaf.c : "";
  const int32_t ol = opt && opt->u.cleaf.c && opt->u.cleaf.leng > 0 ? opt->u.cleaf.leng : 0;
  // Room for both texts, a separating blank and the terminator: deflen 5 and ol 3 give 10 bytes.
  // The sum is 64-bit so that two large lengths cannot overflow.
  const int64_t size = opt ? (int64_t)deflen + ol + 2 : (int64_t)deflen + 1;
  auto* text = static_cast<char*>(xmalloc(XM_THREAD_POOL, size, 0));
  if (!text) return SQL_RC_NOMEMORY;
  int64_t n = 0;
  if (deflen) memcpy(text, defopts, (size_t)deflen), n = deflen;
  if (opt) {
    if (n > 0) text[n++] = ' ';
    if (ol) memcpy(text + n, ot, (size_t)ol), n += ol;
  }
  text[n] = '\0';
  // The names as the leaves hold them, blank padded to 8 characters.
  char name[8], engine[8];
  memset(name, ' ', sizeof name);
  // nl keeps the full length: the copy stops at 8 characters, and the check at the assignment
  // rejects longer names, still passing through the cleanup of text.
  int32_t nl = lib->u.vleaf.namelen;
  if (nl < 0) nl = 0;
  memcpy(name, lib->u.vleaf.name, (size_t)(nl < 8 ? nl : 8));
  if (eng) {
    memset(engine, ' ', sizeof engine);
    int32_t el = eng->u.vleaf.namelen;
    if (el < 0) el = 0;
    memcpy(engine, eng->u.vleaf.name, (size_t)(el < 8 ? el : 8));
  } else if (defeng) {
    // Reads 8 bytes regardless of content, so defeng must be blank padded to that length.
    memcpy(engine, defeng, sizeof engine);
  } else {
    memset(engine, ' ', sizeof engine);
  }
  // A client's option text: never the server's own assignment (0 bits), so
  // that it cannot claim another user.
  int32_t rc = nl > 8 ? SQL_RC_STMTERR : xhlasgn(name, engine, nullptr, 0, 0, text);
  memset(text, 0, (size_t)size);  // it may hold credentials
  xmfree(XM_THREAD_POOL, text, size);
  if (rc == 0) memcpy(libref, name, sizeof name);
  return rc;
}
