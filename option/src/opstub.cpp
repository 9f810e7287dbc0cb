// Interim option entry points until the option block lands: there is no
// block, so every lookup answers -24 and readers take their defaults.
#include "op.h"

static char* gOptBlock = nullptr;

extern "C" {
int32_t opt_find(char*, const char*, OPTITEM** found, int* negop) {
  if (found) *found = nullptr;
  if (negop) *negop = 0;
  return OP_NOBLOCK;
}
int32_t opgetop(char*, const char*, void*, int32_t*) { return OP_NOBLOCK; }
int32_t opbingt(char*, const char*) { return OP_NOBLOCK; }
int32_t opqopt(char*, const char*) { return OP_NOBLOCK; }
int32_t opsetop(char*, const char*, const void*, int32_t) { return OP_NOBLOCK; }
int32_t opsetop1(char*, const char*, const void*, int32_t, int) { return OP_NOBLOCK; }
int32_t opbinst(char*, const char*) { return OP_NOBLOCK; }
int32_t opbinst1(char*, const char*, int) { return OP_NOBLOCK; }
void opstgbl(char* tableptr) { gOptBlock = tableptr; }
char* opgtgbl(void) { return gOptBlock; }
char* opclonegbl(void) { return nullptr; }
}
