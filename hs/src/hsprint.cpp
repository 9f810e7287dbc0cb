// Log lines on standard output (stamp, process id and tag, then the text),
// status messages and the diagnostic line of a status.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "hs.h"

char gDefaultID[5] = "RYXO";
char gPrintTag[65];
const char* gPrintID = gDefaultID;

namespace {

constexpr size_t kMaxTag = sizeof gPrintTag - 1;

// Writes the head of a log line: the local date and time in the stamp
// format, the process id and the tag.
void LogHead(const char* stampfmt) {
  char stamp[60];
  time_t now = time(nullptr);
  struct tm tmv;
  if (!localtime_r(&now, &tmv) || strftime(stamp, sizeof stamp, stampfmt, &tmv) == 0)
    stamp[0] = '\0';
  printf("%s(%d) %s- ", stamp, (int)getpid(), gPrintID);
}

}  // namespace

extern "C" {

int hssetpl(const char* print_label) {
  if (!print_label) return 0;
  size_t n = strnlen(print_label, kMaxTag);
  memcpy(gPrintTag, print_label, n);
  gPrintTag[n] = '\0';
  gPrintID = gPrintTag;
  return 0;
}

// The head and the text go out under the stream's lock, so that the lines
// of threads logging at the same instant stay whole.
void hsprint(const char* format, ...) {
  flockfile(stdout);
  LogHead("%x %X:");
  va_list ap;
  va_start(ap, format);
  vprintf(format, ap);
  va_end(ap);
  fflush(stdout);
  funlockfile(stdout);
}

// A catalog text is data, never a printf format: until status messages go
// through the message formatter, the text is printed as it stands and the
// arguments are not used.
void hsmprnt(hs_int32_t msgno, ...) {
  const char* text = hsstrer(msgno);
  flockfile(stdout);
  LogHead("%x %X: ");
  fputs(text, stdout);
  fputc('\n', stdout);
  fflush(stdout);
  funlockfile(stdout);
}

void hserror(hs_int32_t rc) { hsmprnt(rc); }

// The status text of rc into msgbuf, bounded by bufsize and NUL-terminated;
// answers the number of characters written.  As in hsmprnt, the catalog
// text is not used as a format.
int hssprrc(char* msgbuf, size_t bufsize, hs_int32_t rc, ...) {
  if (!msgbuf || bufsize == 0) return 0;
  const char* text = hsstrer(rc);
  size_t n = strnlen(text, bufsize - 1);
  memcpy(msgbuf, text, n);
  msgbuf[n] = '\0';
  return (int)n;
}

hs_int32_t hs_trace_error(const char* module, int lno, hs_int32_t rc) {
  int e = errno;
  hsprint("HS_TRACE: file=%s line=%d errno=%d errc=0x%8.8x text=%s\n", module ? module : "",
          lno, e, (unsigned)rc, hsstrer(rc));
  return rc;
}

}  // extern "C"
