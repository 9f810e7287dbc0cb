// Applying a format or informat by its handle, and the records that describe
// a format: its attributes and the shapes of its handlers.
//
// Handles (see xf.h): a built-in row | 0x40000000, a user format's slot |
// 0xC0030000, or one of the default codes below; 0 is "no handle", which the
// four wrappers replace by their default code.
//
// Locking: none here; the tables are read-only, and the user-format path
// runs under the registry's format mutex (xf.h) where it loads or looks up.
#pragma once

#include <cstdint>

struct HS_NLSENV;

// The NLS environments of a call: `dataenv` for the data, `targenv` for the
// client.  Either may be null; a null environment record uses neither.
struct XF_ENV {
  HS_NLSENV* dataenv;
  HS_NLSENV* targenv;
};
typedef XF_ENV xf_env_t;

// A format's attributes, in the order of a table row's `minw` to `defm`.
struct FATTRSTR {
  short fwmin;
  short fwmax;
  short fwdef;
  short fjust;
  short fdmin;
  short fdmax;
  short fddef;
  short fmdef;
};
static_assert(sizeof(FATTRSTR) == 16);

// A format's record: package slot and item, then the attributes.
struct FMTREC {
  short fpack;
  short fnum;
  short minw;
  short maxw;
  short defw;
  short just;
  short mind;
  short maxd;
  short defd;
  short defm;
};
static_assert(sizeof(FMTREC) == 20);

// A named format record: the name blank-padded to 32 with a NUL.
struct FMTITEM {
  char fmtname[33];
  FMTREC fmtrec;
};
static_assert(sizeof(FMTITEM) == 54);

// A handler as the tables keep it; the row decides its real shape.
typedef int (*u_igfptr)(void);

// The handler shapes of formats and informats.  Status 0 success, anything
// else failure.
typedef int (*xf_numfmt_t)(double* x, int w, int d, char* out);      // numeric format
typedef int (*xf_numinf_t)(char* in, int inw, int d, double* out);    // numeric informat
typedef int (*xf_chrfmt_t)(char* in, int inw, int w, int d, char* out);  // character format
typedef int (*xf_chrinf_t)(char* in, int inw, int w, int d, char* out);  // character informat

// Default handles.
#define XF_DEFAULT_NUMERIC 1    // zfmt
#define XF_DEFAULT_CHAR 2       // zfmc
#define XF_DEFAULT_NONE 3       // refused
#define XF_DEFAULT_NUMINFMT 4   // wzifmn
#define XF_DEFAULT_CHARINFMT 5  // zifmc
#define XF_DEFAULT_BEST 99      // zfmb

extern "C" {

// Applies the format or informat `code` and gives the handler's status.
// `value` and `inw` are the input and its length (a number stored in `inw`
// bytes for a numeric format), `width` and `ndec` the requested width and
// decimals, `destptr` the output and `destlen` its room in bytes.
//
// A numeric format whose `width` is above the row's greatest width gets the
// greatest, and the excess is written as blanks after its field (before it
// when the row's `defm` is not 0).  A numeric informat writes a double:
// `destlen` must be at least 8.  Every other kind writes `width` bytes:
// `width` must lie in 0..`destlen`, else the call is refused with a log line
// and status 1 and nothing is written.  An unknown handle logs
// "xffmt(): Unrecognized format code %d" and gives 0 without writing; the
// default code 3 logs "xffmt(): Unrecognized fmtcat %i" and gives 0.
int xffmt(XF_ENV* xfenv, const void* value, int inw, int width, int ndec, char* destptr,
          int destlen, long code);

// A character value through a character format (code 0: $F) into `outlen`
// bytes.
int xfxpc(XF_ENV* xfenv, const char* inptr, int fw, long code, char* outvalptr, int outlen);
// A number through a numeric format (code 0: F) into `fw` bytes.
int xfxpn(XF_ENV* xfenv, double inval, int fw, int ndec, long code, char* outvalptr);
// `fw` bytes of text through a numeric informat (code 0: F); on a non-zero
// status the output is the missing value ".".
int xfxin(XF_ENV* xfenv, const char* inptr, int fw, int ndec, long code, double* outvalptr);
// `fw` bytes of text through a character informat into `outlen` bytes; on a
// non-zero status the output is `outlen` blanks.  Code 0 is refused: a log
// line, blanks, status 1.
int xfxic(XF_ENV* xfenv, const char* inptr, int fw, long code, char* outvalptr, int outlen);

}  // extern "C"
