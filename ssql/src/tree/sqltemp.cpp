// Temporary names of a statement.
#include "sqlgcb.h"

// Count 7 with letter G gives "#TEMG007". Numbers repeat after 1000 calls, and each call
// overwrites the shared buffer.
char* sqltemp(SQL_GCB* gcb, char letter) {
  int n = ++gcb->tmpn;
  char* b = gcb->yow.codetext;
  b[0] = '#';
  b[1] = 'T';
  b[2] = 'E';
  b[3] = 'M';
  b[4] = letter;
  int v = (n + 1000) % 1000;
  if (v < 0) v = -v;
  b[5] = (char)('0' + v / 100);
  b[6] = (char)('0' + v / 10 % 10);
  b[7] = (char)('0' + v % 10);
  return b;
}
