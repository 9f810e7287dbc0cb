// Helpers of the cluster tests: opens through the library's openfid and
// the control block of a cluster open.
#pragma once

#include "dacl.h"
#include "metatest.h"

namespace clutest {

inline hs_int32_t Open(metatest::Lib& lib, DA_OPNSTR* r, DA_FID** f) {
  return lib.lib->pub.mt.openfid(&lib.lib->pub, r, f);
}

// Opens an existing table or cluster in `mode` (for a generation open, the
// date that chooses the generation).
inline DA_FID* OpenAs(metatest::Lib& lib, const char* name, int32_t mode, double date = 0) {
  DA_OPNSTR r = metatest::Request(name, mode);
  r.gendate = date;
  DA_FID* f = nullptr;
  EXPECT_EQ(Open(lib, &r, &f), 0) << name;
  return f;
}

inline CD_FCB* Fcb(DA_FID* f) { return cdfidp(f)->fcb; }

}  // namespace clutest
