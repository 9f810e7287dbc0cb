// INTERIM instruction listing: until the listing printer is in, a listed
// instruction writes no line.
#include "vginst.h"

extern "C" int disasm(VGSEGHD*, INST*, unsigned char*, int) { return 0; }
