// String methods of national language environments: release and string
// manager of every kind, and the byte-wise methods of the ASCII and
// multi-byte kinds (u_8bit_), the single-byte kind with its case tables
// (u_sbcs_) and the UTF-8 kind (u_utf8_).
//
// Methods other than release and getsm read only their arguments and tables
// fixed when the environment was made; they need no lock.
#include <cctype>
#include <cstring>

#include "hsnls.h"
#include "zstr.h"

namespace {

const char* const kStem = "hsnlslib";

const HS_NLSENVSBCS* Sbcs(hs_nlsenv_t* env) { return (const HS_NLSENVSBCS*)hsnlspriv(env); }

int Sign(int d) { return (d > 0) - (d < 0); }

int ByteCompare(const char* s1, const char* s2, hs_int32_t n) {
  if (n <= 0) return 0;
  return Sign(memcmp(s1, s2, (size_t)n));
}

int BytesEqual(const char* s1, const char* s2, hs_int32_t n) {
  return n <= 0 || memcmp(s1, s2, (size_t)n) == 0 ? 1 : 0;
}

// The lowest (which 1) or highest value in byte order.
void Fill(int which, char* s, hs_int32_t n) {
  if (n > 0) memset(s, which == 1 ? 0x00 : 0xFF, (size_t)n);
}

void Blanks(char* s, hs_int32_t n) {
  if (n > 0) memset(s, ' ', (size_t)n);
}

int AllBlank(const char* s, hs_int32_t n) {
  for (hs_int32_t i = 0; i < n; i++)
    if (s[i] != ' ') return 0;
  return 1;
}

// Case-blind compare through a fold table: the difference of the folded
// bytes at the first position where they differ.
int FoldCompare(const hs_nlsttab_t* fold, const char* s1, const char* s2, hs_int32_t n) {
  for (hs_int32_t i = 0; i < n; i++) {
    int a = fold[(unsigned char)s1[i]];
    int b = fold[(unsigned char)s2[i]];
    if (a != b) return a - b;
  }
  return 0;
}

void Translate(const hs_nlsttab_t* tab, char* s, hs_int32_t n) {
  for (hs_int32_t i = 0; i < n; i++) s[i] = (char)tab[(unsigned char)s[i]];
}

// Bytes below 0x80 through an ASCII table; the others, which belong to
// multi-byte sequences, stay as they are.
void TranslateAscii(const hs_nlsttab_t* tab, char* s, hs_int32_t n) {
  for (hs_int32_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)s[i];
    if (c < 0x80) s[i] = (char)tab[c];
  }
}

}  // namespace

extern "C" {

// ------------------------------------------------------------ every kind
hs_int32_t nls_release(hs_nlsenv_t* env) {
  hs_nlsenvp_t* p = hsnlspriv(env);
  HS_NLSGCB* gcb = p->nlsgcb;
  pthread_mutex_lock(&gcb->lock);
  if (p->refcount < 1) HS_NLSASSERT(kStem);
  p->refcount--;
  pthread_mutex_unlock(&gcb->lock);
  return 0;
}

hs_int32_t nls_getsm(hs_nlsenv_t* env, QKNLS_SM_S** smhp) {
  QKNLS_SM_S* sm = __atomic_load_n(&env->nlssm, __ATOMIC_ACQUIRE);
  if (sm) {
    *smhp = sm;
    return 0;
  }
  hs_nlsenvp_t* p = hsnlspriv(env);
  pthread_mutex_lock(&p->lock);
  sm = env->nlssm;
  if (!sm) {
    QKExtensionh ext = p->nlsgcb->nlsh;
    QKStatus st = ext ? ext->qknlsSMCreate(ext, env->encoding, 0, &sm) : QK_RC_NOTSUPP;
    if (st != 0 || !sm) {
      hsprint("nls_getsm(%d): qknlsSMCreate failed: qkstat=0x%x\n", __LINE__, (unsigned)st);
      pthread_mutex_unlock(&p->lock);
      return HS_RC_NLSSM;
    }
    // Readers look at nlssm without the lock: publish the finished manager.
    __atomic_store_n(&env->nlssm, sm, __ATOMIC_RELEASE);
  }
  pthread_mutex_unlock(&p->lock);
  *smhp = sm;
  return 0;
}

// ------------------------------------------- ASCII and multi-byte (C library)
int u_8bit_casecmp(hs_nlsenv_t*, const char* s1, const char* s2, hs_int32_t n) {
  for (hs_int32_t i = 0; i < n; i++) {
    int a = toupper((unsigned char)s1[i]);
    int b = toupper((unsigned char)s2[i]);
    if (a != b) return a - b;
  }
  return 0;
}
void u_8bit_upcase(hs_nlsenv_t*, char* s, hs_int32_t n) {
  for (hs_int32_t i = 0; i < n; i++) s[i] = (char)toupper((unsigned char)s[i]);
}
void u_8bit_lowcase(hs_nlsenv_t*, char* s, hs_int32_t n) {
  for (hs_int32_t i = 0; i < n; i++) s[i] = (char)tolower((unsigned char)s[i]);
}
int u_8bit_strcoll(hs_nlsenv_t*, const char* s1, const char* s2, hs_int32_t n) {
  return ByteCompare(s1, s2, n);
}
int u_8bit_streq(hs_nlsenv_t*, const char* s1, const char* s2, hs_int32_t n) {
  return BytesEqual(s1, s2, n);
}
void u_8bit_fillstr(hs_nlsenv_t*, int which, char* s, hs_int32_t n) { Fill(which, s, n); }
int u_8bit_strcom(hs_nlsenv_t*, const char* p1, hs_int32_t l1, const char* p2, hs_int32_t l2) {
  return zstrcom(p1, l1, p2, l2);
}
void u_8bit_blankfill(hs_nlsenv_t*, char* s, hs_int32_t n) { Blanks(s, n); }
int u_8bit_missing(hs_nlsenv_t*, const char* s, hs_int32_t n) { return AllBlank(s, n); }

// ------------------------------------------------ single-byte (case tables)
int u_sbcs_casecmp(hs_nlsenv_t* env, const char* s1, const char* s2, hs_int32_t n) {
  return FoldCompare(Sbcs(env)->toupper, s1, s2, n);
}
void u_sbcs_upcase(hs_nlsenv_t* env, char* s, hs_int32_t n) { Translate(Sbcs(env)->toupper, s, n); }
void u_sbcs_lowcase(hs_nlsenv_t* env, char* s, hs_int32_t n) { Translate(Sbcs(env)->tolower, s, n); }
// The sort sequence is not used by the collating compare.
int u_sbcs_strcoll(hs_nlsenv_t*, const char* s1, const char* s2, hs_int32_t n) {
  return ByteCompare(s1, s2, n);
}
int u_sbcs_streq(hs_nlsenv_t*, const char* s1, const char* s2, hs_int32_t n) {
  return BytesEqual(s1, s2, n);
}
void u_sbcs_fillstr(hs_nlsenv_t*, int which, char* s, hs_int32_t n) { Fill(which, s, n); }
int u_sbcs_strcom(hs_nlsenv_t*, const char* p1, hs_int32_t l1, const char* p2, hs_int32_t l2) {
  return zstrcom(p1, l1, p2, l2);
}
void u_sbcs_blankfill(hs_nlsenv_t*, char* s, hs_int32_t n) { Blanks(s, n); }
int u_sbcs_missing(hs_nlsenv_t*, const char* s, hs_int32_t n) { return AllBlank(s, n); }

// ------------------------------------------------------------------ UTF-8
int u_utf8_casecmp(hs_nlsenv_t*, const char* s1, const char* s2, hs_int32_t n) {
  for (hs_int32_t i = 0; i < n; i++) {
    unsigned char a = (unsigned char)s1[i];
    unsigned char b = (unsigned char)s2[i];
    if (a < 0x80) a = U_8BIT_TOUPPER[a];
    if (b < 0x80) b = U_8BIT_TOUPPER[b];
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}
void u_utf8_upcase(hs_nlsenv_t*, char* s, hs_int32_t n) { TranslateAscii(U_8BIT_TOUPPER, s, n); }
void u_utf8_lowcase(hs_nlsenv_t*, char* s, hs_int32_t n) { TranslateAscii(U_8BIT_TOLOWER, s, n); }
int u_utf8_strcoll(hs_nlsenv_t*, const char* s1, const char* s2, hs_int32_t n) {
  return ByteCompare(s1, s2, n);
}
int u_utf8_streq(hs_nlsenv_t*, const char* s1, const char* s2, hs_int32_t n) {
  return BytesEqual(s1, s2, n);
}
void u_utf8_fill(hs_nlsenv_t*, int which, char* s, hs_int32_t n) { Fill(which, s, n); }
int u_utf8_strcom(hs_nlsenv_t*, const char* p1, hs_int32_t l1, const char* p2, hs_int32_t l2) {
  return zstrcom(p1, l1, p2, l2);
}
void u_utf8_blankfill(hs_nlsenv_t*, char* s, hs_int32_t n) { Blanks(s, n); }
int u_utf8_missing(hs_nlsenv_t*, const char* s, hs_int32_t n) { return AllBlank(s, n); }

}  // extern "C"
