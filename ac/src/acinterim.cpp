// INTERIM: access-control start and user-token readers, until access control
// is in.
#include "acinterim.h"

#include <cctype>
#include <cstring>

#if __has_include("zcrypt.h")
#include "zcrypt.h"
#define AC_HAVE_ZCRYPT 1
#endif

namespace {

constexpr int kPlainLen = 17;

#ifndef AC_HAVE_ZCRYPT
// Until the credential cipher is in: the plain form followed by a marker.
constexpr char kMarker[11] = {'R', 'Y', 'X', 'O', 'T', 'O', 'K', 'E', 'N', 0, 0};
#endif

bool Decipher(const PSTOKEN* token, unsigned char* plain) {
  unsigned char buf[sizeof(PSTOKEN)];
  memcpy(buf, token->tok, sizeof buf);
#ifdef AC_HAVE_ZCRYPT
  if (zdcrypt(buf, (int)sizeof buf, kPlainLen) != 0) return false;
#else
  if (memcmp(buf + kPlainLen, kMarker, sizeof kMarker) != 0) return false;
#endif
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

void acinterim_mktoken(const char* user, const char* group, int special, PSTOKEN* token) {
  unsigned char buf[sizeof(PSTOKEN)] = {};
  memcpy(buf, user, 8);
  memcpy(buf + 8, group, 8);
  buf[16] = (unsigned char)special;
#ifdef AC_HAVE_ZCRYPT
  zncrypt(buf, kPlainLen, (int)sizeof buf);
#else
  memcpy(buf + kPlainLen, kMarker, sizeof kMarker);
#endif
  memcpy(token->tok, buf, sizeof buf);
}

}  // extern "C"
