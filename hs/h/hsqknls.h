// Interface of the national-language-support library (ryxonlslib, and
// ryxonlslibd for the debug program): the objects it makes, their
// operations, its status codes and its encoding numbering.
//
// The library is loaded by name at start-up (hsnlsinit) and entered through
// RYXONLSLIB; everything else is reached through the operation slots of the
// objects it hands back.  Every object starts with a QK_GENERIC_S head and is
// destroyed through its `destroy` member.
//
// Characters of the library ("library characters", QKChar) are Unicode code
// points, one 32-bit unit each, in host byte order.
//
// Threads: the extension object, pipelines and string managers may be used
// by any number of threads at once; the library serialises what it must.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int32_t QKStatus;
typedef uint32_t QKNLScei;  // encoding identifier
typedef uint32_t QKChar;    // library character

// ------------------------------------------------------ encoding identifiers
#define U_INVALID_CE ((QKNLScei)-1)  // no encoding: bytes are taken as they are
#define U_DEFAULT_CE ((QKNLScei)0)   // the default encoding (ASCII)
#define U_UTF8_CE ((QKNLScei)20)
#define U_UTF16LE_CE ((QKNLScei)21)
#define U_UTF16BE_CE ((QKNLScei)22)
#define U_UTF32LE_CE ((QKNLScei)23)
#define U_UTF32BE_CE ((QKNLScei)24)
#define U_ASCII_CE ((QKNLScei)28)
#define U_LATIN1_CE ((QKNLScei)29)   // ISO 8859-1
#define U_LATIN2_CE ((QKNLScei)30)   // ISO 8859-2
#define U_LATIN3_CE ((QKNLScei)31)   // ISO 8859-3
#define U_LATIN4_CE ((QKNLScei)32)   // ISO 8859-4
#define U_CYRILLIC_CE ((QKNLScei)33) // ISO 8859-5
#define U_ARABIC_CE ((QKNLScei)34)   // ISO 8859-6
#define U_GREEK_CE ((QKNLScei)35)    // ISO 8859-7
#define U_HEBREW_CE ((QKNLScei)36)   // ISO 8859-8
#define U_LATIN5_CE ((QKNLScei)37)   // ISO 8859-9
#define U_LATIN6_CE ((QKNLScei)38)   // ISO 8859-10
#define U_LATIN7_CE ((QKNLScei)39)   // ISO 8859-13
#define U_LATIN9_CE ((QKNLScei)40)   // ISO 8859-15
#define U_WLATIN2_CE ((QKNLScei)60)  // Windows-1250
#define U_WCYRILLIC_CE ((QKNLScei)61) // Windows-1251
#define U_WLATIN1_CE ((QKNLScei)62)  // Windows-1252
#define U_WGREEK_CE ((QKNLScei)63)   // Windows-1253
#define U_WTURKISH_CE ((QKNLScei)64) // Windows-1254
#define U_WHEBREW_CE ((QKNLScei)65)  // Windows-1255
#define U_WARABIC_CE ((QKNLScei)66)  // Windows-1256
#define U_WBALTIC_CE ((QKNLScei)67)  // Windows-1257
#define U_WVIETNAMESE_CE ((QKNLScei)68) // Windows-1258
#define U_SJIS_CE ((QKNLScei)80)     // Shift_JIS
#define U_EUCJP_CE ((QKNLScei)81)
#define U_ISO2022JP_CE ((QKNLScei)82)
#define U_GBK_CE ((QKNLScei)83)
#define U_BIG5_CE ((QKNLScei)84)
#define U_EUCKR_CE ((QKNLScei)85)

// Encoding methods (QKNLS_ENCODING_ATTRIB.method).
#define QKNLS_METHOD_SBCS 0     // one byte per character
#define QKNLS_METHOD_UTF8 1
#define QKNLS_METHOD_WIDE2 2    // wide characters of 2 bytes
#define QKNLS_METHOD_WIDE4 3    // wide characters of 4 bytes
#define QKNLS_METHOD_MODAL 4    // modal (shift-state) multi-byte
#define QKNLS_METHOD_MBCS 5     // non-modal multi-byte

// ------------------------------------------------------------ status codes
#define QK_RC_OK 0
#define QK_RC_BADARG ((QKStatus)0x803FE801)     // argument not valid
#define QK_RC_NOMEM ((QKStatus)0x803FE802)      // out of memory
#define QK_RC_UNKENC ((QKStatus)0x803FE803)     // encoding not known
#define QK_RC_UNKLOCALE ((QKStatus)0x803FE804)  // locale not known
#define QK_RC_NOTSUPP ((QKStatus)0x803FE805)    // operation not served
#define QK_RC_VERSION ((QKStatus)0x803FE806)    // entry called with another argument count
#define QK_RC_TRUNC ((QKStatus)0x803FE807)      // output cut short: it did not fit
#define QK_RC_NOMAP ((QKStatus)0x803FE808)      // characters substituted (no mapping, or bad input)
#define QK_RC_RANGE ((QKStatus)0x803FE809)      // position outside the string
#define QK_RC_LOCALEWARN ((QKStatus)0x803FE819) // locale found under its canonical spelling

// Argument count that RYXONLSLIB expects.
#define QKNLS_ENTRY_ARGC 3

// -------------------------------------------------------------- the objects
struct QK_GENERIC_S {
  void (*destroy)(void* self);
};

struct QKNLS_ENCODING_ATTRIB {
  QKNLScei cei;          // the encoding's identifier (0 resolves to the default's)
  int32_t method;        // QKNLS_METHOD_*
  int32_t minbytes;      // smallest and largest byte width of one character
  int32_t maxbytes;
  int32_t asciicompat;   // 1 when bytes 0x00..0x7F are ASCII characters
  char name[24];         // the encoding's name, NUL-terminated
};

// Options of pipeline creation.  The flags word is not read by this library:
// a pipeline always substitutes what it cannot map and says so.
struct QKNLS_Trans_Opts_S {
  uint32_t flags;
};

struct QKNLS_PIPELINE {
  QK_GENERIC_S gen;
  // Transcodes `inlen` bytes into at most `outroom` bytes, storing the bytes
  // written in *outlen.  Input and output may be the same buffer.  Returns 0;
  // QK_RC_TRUNC when the output did not fit (what fitted is written, whole
  // characters only); QK_RC_NOMAP when characters were substituted; another
  // status on failure.  `options` is not read.
  QKStatus (*Transcode)(QKNLS_PIPELINE* pl, const void* in, size_t inlen, void* out, size_t outroom,
                        size_t* outlen, const void* options);
};
typedef QKNLS_PIPELINE* QKNLSPipelineh;

struct QKNLS_LOCALE {
  QK_GENERIC_S gen;
  char name[64];  // canonical name, NUL-terminated
};

// Cursor over a string of a string manager's encoding.  The caller sets
// `str` and `len`; the manager keeps `pos` (byte offset) and `charpos`.
struct QKNLS_String {
  const char* str;
  int32_t len;
  int32_t pos;
  int32_t charpos;
  int32_t curState;
  int32_t nextState;
  int32_t prevState;
};

struct QKNLS_SM_S {
  QK_GENERIC_S gen;
  QKNLScei cei;
  // Places the cursor on character `position` (0-based) counted from the
  // start of the string (`whence` 0) or from its current place (`whence` 1).
  // QK_RC_RANGE leaves it at the end of the string.
  QKStatus (*stringSetPos)(QKNLS_SM_S* sm, QKNLS_String* s, int32_t position, int32_t whence,
                           uint32_t options);
  // Pattern match and search: not served by this library (null).
  QKStatus (*stringLike)(QKNLS_SM_S* sm, const char* str, int32_t len, const char* pat, int32_t plen,
                         int32_t a5, int32_t a6, void** cache, int32_t a8, int32_t a9, char* result);
  int32_t (*stringContains)(QKNLS_SM_S* sm, const char* str, int32_t len, const char* text,
                            int32_t tlen, int32_t options);
};

// The extension object handed back by RYXONLSLIB.
struct QK_EXT_S {
  QK_GENERIC_S gen;
  // 1. Describe an encoding.  0 resolves to the default encoding, whose
  //    identifier comes back in `cei`.  QK_RC_UNKENC when not known.
  QKStatus (*describeEncoding)(QK_EXT_S* ext, QKNLScei cei, QKNLS_ENCODING_ATTRIB* attr);
  // 2. Non-zero when bytes of `src` must be transcoded to be read as `targ`.
  int32_t (*transcodeNeeded)(QK_EXT_S* ext, QKNLScei src, QKNLScei targ);
  // 3. A pipeline from `src` to `targ`; a `targ` of 0 means library
  //    characters.  Null when the pair cannot be served.  `opts` may be null.
  QKNLS_PIPELINE* (*pipelineCreate)(QK_EXT_S* ext, QKNLScei src, QKNLScei targ,
                                    const QKNLS_Trans_Opts_S* opts, uint32_t flags);
  // The largest output of transcoding `inlen` bytes of `src` into `targ`.
  QKStatus (*maxOutputLength)(QK_EXT_S* ext, QKNLScei src, uint32_t options, size_t inlen,
                              QKNLScei targ, size_t* outlen);
  // 4. Look up a locale given in library characters.  0, or
  //    QK_RC_LOCALEWARN with a handle when only the canonical spelling of the
  //    name is known; QK_RC_UNKLOCALE without one.  `flags` 1 asks for the
  //    handle; the caller destroys it.
  QKStatus (*localeLookup)(QK_EXT_S* ext, const QKChar* name, int32_t nchars, uint32_t flags,
                           QKNLS_LOCALE** loc);
  // 5. A string manager for an encoding.
  QKStatus (*qknlsSMCreate)(QK_EXT_S* ext, QKNLScei cei, uint32_t options, QKNLS_SM_S** sm);
};
typedef QK_EXT_S* QKExtensionh;

// The library's entry: called with QKNLS_ENTRY_ARGC and the vector
// {host-support global block, process control block, option block}.
typedef QKStatus (*hs_nlsinitfp_t)(int32_t argc, void** argv, QKExtensionh* ext);
#define QKNLS_ENTRY_NAME "RYXONLSLIB"

// Puts a string cursor on `position`: clears the shift states and positions
// through the manager.  The status of the positioning is not looked at.
static inline int StringInit(QKNLS_SM_S* sm, int32_t position, uint32_t options, QKNLS_String* s) {
  s->curState = 0;
  s->nextState = 0;
  s->prevState = 0;
  (void)sm->stringSetPos(sm, s, position, 0, options);
  return 0;
}
