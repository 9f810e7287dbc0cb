// User tokens: the readers of a token's plain content, the reader of a
// stored owner field, the token maker; the rights mask.
#include <cctype>
#include <cstring>

#include "ac.h"
#include "hscrypt.h"
#include "zcrypt.h"

namespace {

// Makes 28-byte user tokens from a user and group name, and reads the names and the special byte
// back out of them. The plain form is 17 bytes: user at 0, group at 8, special byte at 16. The
// readers decipher into local buffers, so a caller's token stays as it was. The last functions
// edit a rights byte, copy strings into blank-padded fields and map a class flag.
constexpr int kPlainLen = (int)sizeof(PLAIN_PSTOKEN);
constexpr int kTokenLen = (int)sizeof(PSTOKEN);
// The offsets 8 and 16 used below rest on this layout: 8 + 8 + 1 = 17.
static_assert(kTokenLen == 28 && kPlainLen == 17);

// Deciphers a copy of the token in place (zdcrypt).
bool DecipherCopy(const PSTOKEN* token, unsigned char* plain) {
  unsigned char buf[kTokenLen];
  memcpy(buf, token->tok, sizeof buf);
  if (zdcrypt(buf, kTokenLen, kPlainLen) != 0) return false;
  memcpy(plain, buf, kPlainLen);
  return true;
}

// Upper-cases n characters into out.
void Upper(char* out, const unsigned char* in, int n) {
  for (int i = 0; i < n; ++i) out[i] = (char)toupper(in[i]);
}

// Upper-cases a name in place up to its first blank.
void UpperToBlank(char* name, int n) {
  for (int i = 0; i < n && name[i] != ' '; ++i) name[i] = (char)toupper((unsigned char)name[i]);
}

}  // namespace

extern "C" {

int32_t acupdcr(const PSTOKEN* token, char* user) {
  unsigned char plain[kPlainLen];
  if (!DecipherCopy(token, plain)) return AC_RC_BADTOKEN;
  Upper(user, plain, 8);
  return 0;
}

// Unlike acupdcr, leaves the output blank on failure, and accepts only a full 17-byte result.
int32_t acupdcg(const PSTOKEN* token, char* group) {
  memset(group, ' ', 8);
  unsigned char plain[kPlainLen];
  if (hsdcryp(plain, kPlainLen, token->tok, kTokenLen) != kPlainLen) return AC_RC_BADTOKEN;
  Upper(group, plain + 8, 8);
  return 0;
}

int32_t acupspc(const PSTOKEN* token, int* special) {
  *special = 0;
  unsigned char plain[kPlainLen];
  if (!DecipherCopy(token, plain)) return AC_RC_BADTOKEN;
  *special = plain[16];
  return 0;
}

int32_t acupdcl(const char* owner, int32_t ownlen, char* out, int32_t* len) {
  if (ownlen < 0 || ownlen > AC_MAXOWNER) return AC_RC_BADTOKEN;
  unsigned char plain[AC_MAXOWNER];
  int n = hsdcryp(plain, (int)sizeof plain, reinterpret_cast<const unsigned char*>(owner), ownlen);
  if (n < 0) return AC_RC_BADTOKEN;
  int32_t room = *len > 0 ? *len : 0;
  memset(out, ' ', (size_t)room);
  // The count is the least of the caller's room, the plain length and 8. With *len 32 and "bob"
  // padded to 8, out gets "BOB" and 29 blanks, and *len becomes 8, blanks included.
  int32_t count = room;
  if (n < count) count = n;
  if (count > 8) count = 8;
  for (int32_t i = 0; i < count && plain[i] != ' '; ++i) out[i] = (char)toupper(plain[i]);
  *len = count;
  return 0;
}

int32_t actokplain(const PSTOKEN* token, PLAIN_PSTOKEN* plain) {
  // Zeroed because a shorter result is accepted here; the bytes not deciphered then read as zero.
  unsigned char buf[kPlainLen] = {};
  if (hsdcryp(buf, kPlainLen, token->tok, kTokenLen) < 0) return AC_RC_BADTOKEN;
  memcpy(plain, buf, kPlainLen);
  UpperToBlank(plain->user, 8);
  UpperToBlank(plain->group, 8);
  return 0;
}

// Both names must have 8 readable characters, blank-padded: no terminator is looked for. A null
// group becomes blanks, and the special byte is always 0. The token is written only on success.
int32_t acupncr(const char* user, const char* group, PSTOKEN* token) {
  unsigned char buf[kTokenLen] = {};
  Upper(reinterpret_cast<char*>(buf), reinterpret_cast<const unsigned char*>(user), 8);
  if (group)
    Upper(reinterpret_cast<char*>(buf + 8), reinterpret_cast<const unsigned char*>(group), 8);
  else
    memset(buf + 8, ' ', 8);
  buf[16] = 0;
  if (zncrypt(buf, kPlainLen, kTokenLen) != 0) return AC_RC_BADTOKEN;
  memcpy(token->tok, buf, sizeof buf);
  return 0;
}

void acmodpv(unsigned char* rights, uint32_t mask) {
  // A zero mask keeps everything, AC_PERSIST included; a nonzero mask without AC_M_PERSIST clears
  // that bit.
  if (mask == 0) return;
  unsigned char r = *rights;
  if (mask & AC_M_SETREAD) r |= AC_READ;
  if (mask & AC_M_SETWRITE) r |= AC_WRITE;
  if (mask & AC_M_SETALTER) r |= AC_ALTER;
  if (mask & AC_M_SETCONTROL) r |= AC_CONTROL;
  // Clears run after sets, so a right named in both ends up cleared.
  if (mask & AC_M_CLRREAD) r &= (unsigned char)~AC_READ;
  if (mask & AC_M_CLRWRITE) r &= (unsigned char)~AC_WRITE;
  if (mask & AC_M_CLRALTER) r &= (unsigned char)~AC_ALTER;
  if (mask & AC_M_CLRCONTROL) r &= (unsigned char)~AC_CONTROL;
  if (mask & AC_M_PERSIST)
    r |= AC_PERSIST;
  else
    r &= (unsigned char)~AC_PERSIST;
  *rights = r;
}

// Writes exactly len bytes and no terminator: "abc" with len 5 gives "abc" and two blanks.
void strbcpy(char* dst, const char* src, int len) {
  int i = 0;
  for (; i < len && src[i] != '\0'; ++i) dst[i] = src[i];
  if (i < len) memset(dst + i, ' ', (size_t)(len - i));
}

ac_rclass_t acrclass(qv_clsflag_t flag) { return flag == QV_CLS_DATA ? AC_RCL_DATA : AC_RCL_UTIL; }

}  // extern "C"
