// Library assignment of a statement's worker threads.
#include "sqlstarutl.h"

#include <cstdlib>
#include <cstring>

#include "sqlgcb.h"
#include "sqpdrv.h"
#include "xh.h"

namespace {

constexpr int32_t kNoMemory = -4;

// A character that would end or change the quoted option value.
bool Unquotable(const char* s, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const unsigned char c = (unsigned char)s[i];
    if (c == '\'' || c == '"' || c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

const char* DefaultEngine(SQL_GCB* gcb) {
  const SQPCONNECT* con = gcb ? static_cast<const SQPCONNECT*>(gcb->sqpcon) : nullptr;
  return con ? con->defeng : nullptr;
}

}  // namespace

int32_t sqxlibasgn(SQL_GCB* gcb, const char* libref, const char* conn_str, const char* phs_name, int32_t phs_len) {
  char deflib[8];
  xhgetdeflib(deflib);
  if (memcmp(deflib, libref, 8) == 0) return 0;

  void* cursor = nullptr;
  for (;;) {
    XHLINFO info;
    memset(&info, 0, sizeof info);
    const int32_t rc = xhlnext(&cursor, &info);
    if (rc == XH_RC_EOL) break;
    if (rc != 0) return rc;
    if (memcmp(info.libname, libref, 8) == 0) return 0;
  }

  const char* eng = DefaultEngine(gcb);
  if (!eng) return XH_RC_BADARG;
  const char* opts = conn_str ? conn_str : "";
  if (!phs_name || phs_len <= 0) return xhlasgn(libref, eng, nullptr, 0, 0, opts);

  // A ":digits" prefix of the physical name is dropped.
  if (phs_name[0] == ':') {
    int32_t k = 1;
    while (k < phs_len && phs_name[k] >= '0' && phs_name[k] <= '9') ++k;
    phs_name += k;
    phs_len -= k;
  }
  if (Unquotable(phs_name, phs_len)) return XH_RC_BADARG;

  static const char kTempdir[] = " TEMPDIR='";
  const size_t olen = strlen(opts);
  char* text = static_cast<char*>(calloc(1, olen + (size_t)phs_len + 12));
  if (!text) return kNoMemory;
  char* p = text;
  memcpy(p, opts, olen);
  p += olen;
  memcpy(p, kTempdir, sizeof kTempdir - 1);
  p += sizeof kTempdir - 1;
  memcpy(p, phs_name, (size_t)phs_len);
  p += phs_len;
  *p = '\'';
  const int32_t rc = xhlasgn(libref, eng, nullptr, 0, 0, text);
  // The option text may carry a password: it is wiped before it goes.
  memset(text, 0, olen + (size_t)phs_len + 12);
  free(text);
  return rc;
}

namespace {

// The next library of the walk, its name in `name` (the default library's
// blank name replaced): 0, XH_RC_EOL, or the walk's failure.
int32_t NextName(void** cursor, const char* deflib, char* name) {
  XHLINFO info;
  memset(&info, 0, sizeof info);
  const int32_t rc = xhlnext(cursor, &info);
  if (rc != 0) return rc;
  memcpy(name, info.libname, 8);
  if (memcmp(name, "        ", 8) == 0) memcpy(name, deflib, 8);
  return 0;
}

}  // namespace

int32_t sqxfreelibs(SQL_GCB*) {
  char deflib[8];
  xhgetdeflib(deflib);
  // The names are taken first and deassigned after, so that a library the
  // engine keeps (members still open on it) is not met again and again.
  int32_t n = 0;
  char name[8];
  void* cursor = nullptr;
  int32_t first = 0;
  for (;;) {
    const int32_t rc = NextName(&cursor, deflib, name);
    if (rc == XH_RC_EOL) break;
    if (rc != 0) {
      first = rc;
      break;
    }
    ++n;
  }
  if (n == 0) return first;
  char* names = static_cast<char*>(calloc((size_t)n, 8));
  if (!names) return kNoMemory;
  int32_t have = 0;
  cursor = nullptr;
  while (have < n && NextName(&cursor, deflib, names + 8 * have) == 0) ++have;
  for (int32_t i = 0; i < have; ++i) {
    const int32_t rc = xhldasn(names + 8 * i);
    if (rc != 0 && first == 0) first = rc;
  }
  free(names);
  return first;
}
