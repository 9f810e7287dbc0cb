// INTERIM: access-control start and user-token readers, until access control
// is in.
#include "ac.h"

#include <cctype>
#include <cstring>

#include "zcrypt.h"

namespace {

constexpr int kPlainLen = 17;

bool Decipher(const PSTOKEN* token, unsigned char* plain) {
  unsigned char buf[sizeof(PSTOKEN)];
  memcpy(buf, token->tok, sizeof buf);
  if (zdcrypt(buf, (int)sizeof buf, kPlainLen) != 0) return false;
  memcpy(plain, buf, kPlainLen);
  return true;
}

void UpperCopy(char* out, const unsigned char* in) {
  for (int i = 0; i < 8; ++i) out[i] = (char)toupper(in[i]);
}

}  // namespace

extern "C" {

int32_t acginit(int) { return 0; }

int32_t acupdcr(const PSTOKEN* token, char* user) {
  unsigned char plain[kPlainLen];
  if (!Decipher(token, plain)) return AC_RC_BADTOKEN;
  UpperCopy(user, plain);
  return 0;
}

int32_t acupdcg(const PSTOKEN* token, char* group) {
  memset(group, ' ', 8);
  unsigned char plain[kPlainLen];
  if (!Decipher(token, plain)) return AC_RC_BADTOKEN;
  UpperCopy(group, plain + 8);
  return 0;
}

int32_t acupspc(const PSTOKEN* token, int* special) {
  *special = 0;
  unsigned char plain[kPlainLen];
  if (!Decipher(token, plain)) return AC_RC_BADTOKEN;
  *special = plain[16];
  return 0;
}

}  // extern "C"
