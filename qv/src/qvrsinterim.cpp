// INTERIM: the rights check of the request handlers, until the
// access-control tables are in.  Without tables no entry ever applies, so
// the answer is the one for a resource without entries: full rights for
// the owner, a special user, a library owned by "ANONYMOU" and member types
// outside the data classes; none for anyone else.
#include <cstring>

#include "ac.h"
#include "qvlib.h"

namespace {

// 1 when the user's name equals the owner's or the owner is "ANONYMOU"; a
// token that does not decipher matches nothing.
int OwnerMatch(const PSTOKEN* user, const PSTOKEN* owner) {
  char u[8], o[8];
  if (acupdcr(owner, o) != 0) return 0;
  if (memcmp(o, "ANONYMOU", 8) == 0) return 1;
  if (acupdcr(user, u) != 0) return 0;
  return memcmp(u, o, 8) == 0;
}

}  // namespace

extern "C" {

int32_t qvrsgtp(QV_YHEHDL*, const PSTOKEN* user, const PSTOKEN* owner, int32_t clsflags, const char*,
                uint32_t* rights) {
  *rights = 0;
  int special = 0;
  if (acupspc(user, &special) != 0) return AC_RC_BADTOKEN;
  char u[8], o[8];
  bool owns = acupdcr(owner, o) == 0 && acupdcr(user, u) == 0 && memcmp(u, o, 8) == 0;
  if (owns || (special & AC_SPECIAL)) {
    *rights = AC_FULL;
    return 0x0000000c;  // rights from ownership or the special flag
  }
  if (clsflags & QV_CLS_OTHER) {
    *rights = AC_FULL;
    return AC_RC_NOENTRY;
  }
  *rights = OwnerMatch(user, owner) ? AC_FULL : 0;
  return AC_RC_NOENTRY;
}

}  // extern "C"
