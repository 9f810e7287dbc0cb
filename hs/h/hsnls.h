// National language support: one shared, reference-counted environment per
// pair of encoding and locale, with the string methods of its kind (ASCII,
// single-byte, UTF-8, multi-byte); the case tables and sort sequences of
// single-byte environments, read from locale files along RYXO_NLSPATH or
// taken from the built-in Latin tables; and the NLS library loaded at
// start-up (hsqknls.h).
//
// Locking: the NLS block's `lock` guards the list of environments, their
// creation (initializers, and so the reading of locale files, run under it)
// and every reference count.  An environment's own `lock` guards its
// `nlssm`.  Everything else in an environment is set before it is handed
// out and only read afterwards, so its methods need no lock.  hsnlsinit and
// hsnlsterm run while no other thread uses NLS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <pthread.h>

#include "hs.h"
#include "hslist.h"
#include "hsqknls.h"

typedef uint32_t hs_nlscei_t;
typedef QKExtensionh hs_qknlsext_t;
typedef unsigned char hs_nlsttab_t;  // one entry of a 256-byte table

#define HS_NLS_LOCALE_MAX 32
typedef char hs_nlslocale_t[HS_NLS_LOCALE_MAX + 1];

// Status codes of national language support.
#define HS_RC_NLSNAME ((hs_int32_t)0x8000040E)      // locale name too long or not valid
#define HS_RC_NLSINIT ((hs_int32_t)0x8000040F)      // NLS not started (ASCII pipeline)
#define HS_RC_NLSENC ((hs_int32_t)0x80000410)       // encoding or locale not known
#define HS_RC_NLSNODATA ((hs_int32_t)0x00000410)    // no locale file and no built-in table
#define HS_RC_NLSXCODE ((hs_int32_t)0x80000411)     // transcoding the locale name failed
#define HS_RC_NLSCASEFILE ((hs_int32_t)0x80000413)  // case table file not valid
#define HS_RC_NLSVALUE ((hs_int32_t)0x80000414)     // bad value, or table cut short
#define HS_RC_NLSPATH ((hs_int32_t)0x80000415)      // RYXO_NLSPATH not valid
#define HS_RC_NLSSORTFILE ((hs_int32_t)0x80000416)  // sort sequence file not valid
#define HS_RC_NLSLOAD ((hs_int32_t)0x8000041A)      // library not loaded, or no entry
#define HS_RC_NLSSM ((hs_int32_t)0x8000041F)        // no string manager

struct HS_NLSENV;
struct HS_NLSENVP;
struct HS_NLSGCB;
typedef HS_NLSENV hs_nlsenv_t;
typedef HS_NLSENVP hs_nlsenvp_t;

// Method slots.  Lengths of 0 or less touch nothing.
typedef hs_int32_t (*hs_nlsrelease_t)(hs_nlsenv_t* env);
typedef int (*hs_nlscasecmp_t)(hs_nlsenv_t* env, const char* s1, const char* s2, hs_int32_t n);
typedef void (*hs_nlsupcase_t)(hs_nlsenv_t* env, char* s, hs_int32_t n);
typedef void (*hs_nlslowcase_t)(hs_nlsenv_t* env, char* s, hs_int32_t n);
typedef int (*hs_nlsstrcoll_t)(hs_nlsenv_t* env, const char* s1, const char* s2, hs_int32_t n);
typedef int (*hs_nlsstreq_t)(hs_nlsenv_t* env, const char* s1, const char* s2, hs_int32_t n);
typedef void (*hs_nlsfillstr_t)(hs_nlsenv_t* env, int which, char* s, hs_int32_t n);
typedef int (*hs_nlsstrcom_t)(hs_nlsenv_t* env, const char* p1, hs_int32_t l1, const char* p2,
                              hs_int32_t l2);
typedef void (*hs_nlsblankfill_t)(hs_nlsenv_t* env, char* s, hs_int32_t n);
typedef int (*hs_nlsmissing_t)(hs_nlsenv_t* env, const char* s, hs_int32_t n);
typedef hs_int32_t (*hs_nlsgetsm_t)(hs_nlsenv_t* env, QKNLS_SM_S** smhp);

typedef void (*hs_nlsdestroy_t)(HS_NLSGCB* nlsgcb, hs_nlsenvp_t* env);
typedef hs_int32_t (*hs_nlsinitializer_t)(HS_NLSGCB* nlsgcb, hs_nlscei_t encoding, const char* locale,
                                          int locale_l, hs_nlsenv_t** env);

// The public part of an environment: what callers hold.
struct HS_NLSENV {
  char* locale;  // NUL-terminated copy of the locale name
  int locale_l;  // its significant length
  hs_nlscei_t encoding;
  hs_int32_t minbyteschar;
  hs_int32_t maxbyteschar;
  hs_nlsrelease_t nls_release;
  hs_nlscasecmp_t nls_casecmp;
  hs_nlsupcase_t nls_upcase;
  hs_nlslowcase_t nls_lowcase;
  hs_nlsstrcoll_t nls_strcoll;
  hs_nlsstreq_t nls_streq;
  hs_nlsfillstr_t nls_fillstr;
  hs_nlsstrcom_t nls_strcom;
  hs_nlsblankfill_t nls_blankfill;
  hs_nlsmissing_t nls_missing;
  hs_nlsgetsm_t nls_getsm;
  QKNLS_SM_S* nlssm;  // made on the first nls_getsm; guarded by the private lock
};

// The private part; it ends with the public part.
struct HS_NLSENVP {
  hs_list_t list;
  HS_NLSGCB* nlsgcb;
  hs_nlsdestroy_t destroy;
  hs_int32_t refcount;  // guarded by the NLS block's lock
  hs_int32_t pflags;    // 0x1: hsnlsterm unlinks but does not free
  hs_nlslocale_t plocale;
  pthread_mutex_t lock;
  HS_NLSENV pub;
};

#define HS_NLSENV_KEEP 0x1

struct HS_NLSENVUTF8 {
  HS_NLSENVP com;
};
struct HS_NLSENVMBCS {
  HS_NLSENVP com;
};
struct HS_NLSENVSBCS {
  HS_NLSENVP com;
  const hs_nlsttab_t* sortseq;
  const hs_nlsttab_t* toupper;
  const hs_nlsttab_t* tolower;
};

// The NLS block, hung in the NLS slot of the host-support global block.
struct HS_NLSGCB {
  void* dlhdl;
  pthread_mutex_t lock;
  hs_int32_t numenv;
  hs_list_t nlsenvs;
  QKExtensionh nlsh;
  hs_int32_t dolingcmp;
  QKNLSPipelineh ascii_qkchar;
};

struct HS_NLSENVI {
  hs_nlsinitializer_t initializer;
};
#define NUMNLSENVITAB 4

struct HS_NLSCASE {
  hs_nlscei_t encoding;
  const char* locale;  // null: any locale
  const hs_nlsttab_t* lctab;
  const hs_nlsttab_t* uctab;
};
#define NUMNLSCASETAB 4

// The private record of a public environment.
inline hs_nlsenvp_t* hsnlspriv(hs_nlsenv_t* env) {
  return (hs_nlsenvp_t*)((char*)env - offsetof(HS_NLSENVP, pub));
}

extern "C" {

extern const HS_NLSENVI NLSENVITAB[NUMNLSENVITAB];
extern const HS_NLSCASE NLSCASETAB[NUMNLSCASETAB];

extern const hs_nlsttab_t U_8BIT_TOUPPER[256];
extern const hs_nlsttab_t U_8BIT_TOLOWER[256];
extern const hs_nlsttab_t U_8BIT_SORTSEQ[256];
extern const hs_nlsttab_t U_LATIN1_TOLOWER[256];
extern const hs_nlsttab_t U_LATIN1_TOUPPER[256];
extern const hs_nlsttab_t U_WLATIN1_TOLOWER[256];
extern const hs_nlsttab_t U_WLATIN1_TOUPPER[256];
extern const hs_nlsttab_t U_LATIN2_TOLOWER[256];
extern const hs_nlsttab_t U_LATIN2_TOUPPER[256];
extern const hs_nlsttab_t U_WLATIN2_TOLOWER[256];
extern const hs_nlsttab_t U_WLATIN2_TOUPPER[256];

// The NLS block (hsnlsinit and hsnlsterm are declared in hs.h).
HS_NLSGCB* hsnlsgcb(void);
hs_qknlsext_t hsnlshandle(void);
int hsnlsenabled(void);

// Environments.  A `locale_l` of -1 means a 32-character blank-padded field.
hs_int32_t hsnlsgetenv(hs_nlscei_t encoding, const char* locale, int locale_l, int flags,
                       hs_nlsenv_t** env);
hs_int32_t hsnlsnewenv(HS_NLSGCB* nlsgcb, size_t envsize, hs_nlscei_t encoding, const char* locale,
                       int locale_l, hs_nlsenvp_t** newenvp);
hs_int32_t hsnlslkup(HS_NLSGCB* nlsgcb, hs_nlscei_t encoding, const char* locale, int locale_l,
                     const HS_NLSENVI** envi);
int hsnlsorder(hs_nlsenv_t* targ, hs_nlsenv_t* src);
int hsnlsissame(hs_nlsenv_t* env1, hs_nlsenv_t* env2);
int hsnlstpneeded(hs_nlsenv_t* targenv, hs_nlsenv_t* srcenv);
hs_int32_t hsnlsvercei(hs_nlscei_t encoding);
hs_int32_t hsnlsverloc(const char* locale, int locale_l);

// Initializers of the four kinds.
hs_int32_t hsnlsi_u_ascii(HS_NLSGCB* nlsgcb, hs_nlscei_t encoding, const char* locale, int locale_l,
                          hs_nlsenv_t** env);
hs_int32_t hsnlsi_u_sbcs(HS_NLSGCB* nlsgcb, hs_nlscei_t encoding, const char* locale, int locale_l,
                         hs_nlsenv_t** env);
hs_int32_t hsnlsi_u_utf8(HS_NLSGCB* nlsgcb, hs_nlscei_t encoding, const char* locale, int locale_l,
                         hs_nlsenv_t** env);
hs_int32_t hsnlsi_u_mbcs(HS_NLSGCB* nlsgcb, hs_nlscei_t encoding, const char* locale, int locale_l,
                         hs_nlsenv_t** env);

// Methods.
hs_int32_t nls_release(hs_nlsenv_t* env);
hs_int32_t nls_getsm(hs_nlsenv_t* env, QKNLS_SM_S** smhp);

int u_8bit_casecmp(hs_nlsenv_t* env, const char* s1, const char* s2, hs_int32_t n);
void u_8bit_upcase(hs_nlsenv_t* env, char* s, hs_int32_t n);
void u_8bit_lowcase(hs_nlsenv_t* env, char* s, hs_int32_t n);
int u_8bit_strcoll(hs_nlsenv_t* env, const char* s1, const char* s2, hs_int32_t n);
int u_8bit_streq(hs_nlsenv_t* env, const char* s1, const char* s2, hs_int32_t n);
void u_8bit_fillstr(hs_nlsenv_t* env, int which, char* s, hs_int32_t n);
int u_8bit_strcom(hs_nlsenv_t* env, const char* p1, hs_int32_t l1, const char* p2, hs_int32_t l2);
void u_8bit_blankfill(hs_nlsenv_t* env, char* s, hs_int32_t n);
int u_8bit_missing(hs_nlsenv_t* env, const char* s, hs_int32_t n);

int u_sbcs_casecmp(hs_nlsenv_t* env, const char* s1, const char* s2, hs_int32_t n);
void u_sbcs_upcase(hs_nlsenv_t* env, char* s, hs_int32_t n);
void u_sbcs_lowcase(hs_nlsenv_t* env, char* s, hs_int32_t n);
int u_sbcs_strcoll(hs_nlsenv_t* env, const char* s1, const char* s2, hs_int32_t n);
int u_sbcs_streq(hs_nlsenv_t* env, const char* s1, const char* s2, hs_int32_t n);
void u_sbcs_fillstr(hs_nlsenv_t* env, int which, char* s, hs_int32_t n);
int u_sbcs_strcom(hs_nlsenv_t* env, const char* p1, hs_int32_t l1, const char* p2, hs_int32_t l2);
void u_sbcs_blankfill(hs_nlsenv_t* env, char* s, hs_int32_t n);
int u_sbcs_missing(hs_nlsenv_t* env, const char* s, hs_int32_t n);

int u_utf8_casecmp(hs_nlsenv_t* env, const char* s1, const char* s2, hs_int32_t n);
void u_utf8_upcase(hs_nlsenv_t* env, char* s, hs_int32_t n);
void u_utf8_lowcase(hs_nlsenv_t* env, char* s, hs_int32_t n);
int u_utf8_strcoll(hs_nlsenv_t* env, const char* s1, const char* s2, hs_int32_t n);
int u_utf8_streq(hs_nlsenv_t* env, const char* s1, const char* s2, hs_int32_t n);
void u_utf8_fill(hs_nlsenv_t* env, int which, char* s, hs_int32_t n);
int u_utf8_strcom(hs_nlsenv_t* env, const char* p1, hs_int32_t l1, const char* p2, hs_int32_t l2);
void u_utf8_blankfill(hs_nlsenv_t* env, char* s, hs_int32_t n);
int u_utf8_missing(hs_nlsenv_t* env, const char* s, hs_int32_t n);

// Locale files.  Tables read from files are the environment's; built-in
// tables are shared and never freed.
hs_int32_t hsnlsldlcuc(HS_NLSGCB* nlsgcb, hs_nlscei_t encoding, const char* locale, int locale_l,
                       const hs_nlsttab_t** lctab, const hs_nlsttab_t** uctab);
hs_int32_t hsnlsldsortseq(HS_NLSGCB* nlsgcb, hs_nlscei_t encoding, const char* seqnam, int seqnam_l,
                          const hs_nlsttab_t** sortseq);
// Searches the directories of RYXO_NLSPATH for the relative path `ftail`:
// 0 with the stream (or null when no file opened) in *ofile and the full
// path in `opath` (room for 1024 bytes); 0x80000415 for an empty element or
// one too long for a path.
hs_int32_t OpenNLSFile(const char* ftail, FILE** ofile, char* opath);
// 1 when `name` (`len` bytes) may stand in a locale file name: letters,
// digits, "_", "-", "@" and ".", with no "..".
int hsnlsnameok(const char* name, int len);
// 1 when the table is one of the built-in tables (not to be freed).
int hsnlsbuiltintab(const hs_nlsttab_t* tab);

}  // extern "C"

// Internal checks of the NLS code.
#define HS_NLSASSERT(stem) hsprint("NLSASSERT failed: %s line=%d\n", (stem), __LINE__)
