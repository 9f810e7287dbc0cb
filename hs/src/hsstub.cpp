// Interim host-support entry points so that every module links while the
// real catalog, log and pool code is written.  Replaced module by module.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "hs.h"
#include "hsmem.h"

HS_GCB* HSGCB = nullptr;
YPMSG_GCB* YKGCB = nullptr;
int hsdebugbuild = 0;
static char gDefaultID[5] = "RYXO";
const char* gPrintID = gDefaultID;

extern "C" {

hs_int32_t hsgblinit(void) { return 0; }
hs_int32_t hsgblterm(void) { return 0; }

const char* UnknownError(hs_int32_t rc) {
  static thread_local char buf[256];
  snprintf(buf, sizeof buf, "No error text. Code=%d(0x%X)\n", rc, (unsigned)rc);
  return buf;
}
const char* hsstrer(hs_int32_t rc) { return UnknownError(rc); }

void hsprint(const char* format, ...) {
  char stamp[60];
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  strftime(stamp, sizeof stamp, "%x %X:", &tmv);
  printf("%s(%d) %s- ", stamp, (int)getpid(), gPrintID);
  va_list ap;
  va_start(ap, format);
  vprintf(format, ap);
  va_end(ap);
  fflush(stdout);
}

hs_int32_t hs_trace_error(const char* module, int lno, hs_int32_t rc) {
  int e = errno;
  hsprint("HS_TRACE: file=%s line=%d errno=%d errc=0x%8.8x text=%s\n", module, lno, e,
          (unsigned)rc, hsstrer(rc));
  return rc;
}

}  // extern "C"
