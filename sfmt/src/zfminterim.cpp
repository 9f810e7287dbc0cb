// INTERIM informat handlers; see zfm.h.  The handlers not built yet fail
// with status 1 (a numeric informat: the missing value "."; a character
// informat: a blank field).
#include <cstdint>
#include <cstring>

#include "zfm.h"

namespace {

void Blanks(char* out, int w) {
  if (out && w > 0) memset(out, ' ', (size_t)w);
}

void Missing(double* out) {
  const uint64_t dot = 0xFFFFFE0000000000ull;
  if (out) memcpy(out, &dot, sizeof dot);
}

}  // namespace

#define ZF_STUB_NUMI(f) \
  int f(char*, int, int, double* out) { return Missing(out), 1; }
#define ZF_STUB_CHRF(f) \
  int f(char*, int, int w, int, char* out) { return Blanks(out, w), 1; }
#define ZF_STUB_CHRI(f) ZF_STUB_CHRF(f)

extern "C" {

ZF_STUB_NUMI(zifmcma)
ZF_STUB_NUMI(zifmcmx)
ZF_STUB_NUMI(zifmdat)
ZF_STUB_NUMI(zifmdmy)
ZF_STUB_NUMI(zifmdtm)
ZF_STUB_NUMI(zifmjul)
ZF_STUB_NUMI(zifmmdy)
ZF_STUB_NUMI(zifmmse)
ZF_STUB_NUMI(zifmmyy)
ZF_STUB_NUMI(zifmpct)
ZF_STUB_NUMI(zifmpdt)
ZF_STUB_NUMI(zifmpk)
ZF_STUB_NUMI(zifmpnc)
ZF_STUB_NUMI(zifmrms)
ZF_STUB_NUMI(zifmrow)
ZF_STUB_NUMI(zifmshr)
ZF_STUB_NUMI(zifmsms)
ZF_STUB_NUMI(zifmtim)
ZF_STUB_NUMI(zifmtod)
ZF_STUB_NUMI(zifmtu)
ZF_STUB_NUMI(zifmymd)
ZF_STUB_NUMI(zifmyyq)
ZF_STUB_CHRI(zifmccb)

}  // extern "C"
