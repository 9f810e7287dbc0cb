// INTERIM user formats; see yf.h.  No format catalog is read yet: every name
// is unknown, no handle names a package, and there is nothing to release.
#include "yf.h"

extern "C" {

int find_ufmt(const char*, int, int, FATTRSTR*, long* fmtcode) {
  if (fmtcode) *fmtcode = 0;
  return 1;
}

int yfloctb(long*, int* fmtcat, FMTREC** fmtrec, FMTCDTBL** tabl, u_igfptr* fmtr) {
  if (fmtcat) *fmtcat = 0;
  if (fmtrec) *fmtrec = nullptr;
  if (tabl) *tabl = nullptr;
  if (fmtr) *fmtr = nullptr;
  return 1;
}

int yffproc(XF_ENV*, char*, int, int, int, char*, FMTCDTBL*, int) { return 1; }

int yfxfa2(int, int, long, u_igfptr* fmtrtn, void** fmttable, FATTRSTR** fattrptr) {
  if (fmtrtn) *fmtrtn = nullptr;
  if (fmttable) *fmttable = nullptr;
  if (fattrptr) *fattrptr = nullptr;
  return 1;
}

void yfdel(int, void*, void*) {}

}  // extern "C"
