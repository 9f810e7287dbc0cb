// Interim field placement: one process-wide line of 256 columns that is
// written to standard output (carriage-control blank, the columns, then a
// newline) when a field does not fit, until the message formatter provides
// xppos and xpcdo2 over its own lines.
#include <cstring>
#include <unistd.h>

#include "xpplace.h"

namespace {

constexpr int kLineSize = 256;
struct Line {
  char text[kLineSize + 2];  // byte 0 carriage control, 1..256 the columns
  int colnum = 0;            // last column filled
  Line() { memset(text, ' ', sizeof text); }
};
Line gLine;

void WriteLine() {
  ssize_t rc = write(1, gLine.text, (size_t)gLine.colnum + 1);
  rc = write(1, "\n", 1);
  (void)rc;
  memset(gLine.text, ' ', sizeof gLine.text);
  gLine.colnum = 0;
}

}  // namespace

extern "C" int xppos(int pos, int fw) {
  int start = pos >= 1 ? pos - 1 : gLine.colnum - pos;
  if (start < 0) start = 0;
  if (fw > kLineSize) fw = kLineSize;
  if (start + fw > kLineSize) {
    WriteLine();
    start = 0;
  }
  return start;
}

extern "C" void xpcdo2(const char* message, int length, int pos, int newpos) {
  if (pos < 0) pos = 0;
  if (length > kLineSize - pos) length = kLineSize - pos;
  if (length > 0) memcpy(gLine.text + 1 + pos, message, (size_t)length);
  if (newpos > kLineSize) newpos = kLineSize;
  if (newpos > gLine.colnum) gLine.colnum = newpos;
}
