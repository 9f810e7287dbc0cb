// Log lines on standard output (stamp, process id and tag, then the text),
// status messages and the diagnostic line of a status.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "hs.h"
#include "yp.h"

char gDefaultID[5] = "RYXO";
char gPrintTag[65];
const char* gPrintID = gDefaultID;

namespace {

constexpr size_t kMaxTag = sizeof gPrintTag - 1;
constexpr int kStatusText = 2048;  // a status text formatted with its arguments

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

// A status text is formatted by the message formatter with the caller's
// arguments (never as a printf format).  Without a formatter block the text
// is printed as it stands and the arguments are not used.
void hsmprnt(hs_int32_t msgno, ...) {
  const char* text = hsstrer(msgno);
  char buf[kStatusText];
  va_list ap;
  va_start(ap, msgno);
  int n = YpFormatText(buf, (int)sizeof buf, text, -1, ap);
  va_end(ap);
  flockfile(stdout);
  LogHead("%x %X: ");
  fputs(n >= 0 ? buf : text, stdout);
  fputc('\n', stdout);
  fflush(stdout);
  funlockfile(stdout);
}

// Without arguments of the caller's, a text that asks for some gets empty
// ones (an empty text, a zero through an indirect directive) rather than
// whatever lies behind the call.
void hserror(hs_int32_t rc) {
  static const char kNone[16] = {};
  hsmprnt(rc, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone);
}

// The status text of rc with the arguments into msgbuf, bounded by bufsize
// and NUL-terminated; answers the number of characters written.
int hssprrc(char* msgbuf, size_t bufsize, hs_int32_t rc, ...) {
  if (!msgbuf || bufsize == 0) return 0;
  const char* text = hsstrer(rc);
  int size = bufsize > (size_t)INT_MAX ? INT_MAX : (int)bufsize;
  va_list ap;
  va_start(ap, rc);
  int n = YpFormatText(msgbuf, size, text, -1, ap);
  va_end(ap);
  if (n >= 0) return n;
  size_t m = strnlen(text, bufsize - 1);
  memcpy(msgbuf, text, m);
  msgbuf[m] = '\0';
  return (int)m;
}

hs_int32_t hs_trace_error(const char* module, int lno, hs_int32_t rc) {
  int e = errno;
  hsprint("HS_TRACE: file=%s line=%d errno=%d errc=0x%8.8x text=%s\n", module ? module : "",
          lno, e, (unsigned)rc, hsstrer(rc));
  return rc;
}

}  // extern "C"
