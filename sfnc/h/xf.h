// The function and format registry: the tables of the built-in functions,
// formats and informats, their handles, the lookups and calls through them,
// and the registry's process block.
//
// Handles are signed 64-bit values: bits 20..30 name the class, bit 31 marks
// a user format (its bits 16..19 carry the category), the low 16 bits hold
// the row or slot.
//   row | 0x20000000   function, row 1..160 of fnc_table
//   row | 0x40000000   built-in format or informat, row 1..109 of fmt_table
//   slot | 0xC0030000  user format or informat (yf.h)
//   1, 2, 4, 5, 99     default formats and informats (xffmt.h); 0 no handle
//
// Callers look a name up once (xfname), keep the handle and call through it:
// xfxfn for functions (xfxfnck when the argument list comes from outside the
// process, such as a WHERE tree sent by a client), xfxfp for the entry point
// of generated code, xffmt and its wrappers (xffmt.h) for formats.
//
// Locking: the tables are read-only and the lookups and calls take no lock,
// except that xfname holds `fmtmut` of the process block around the
// user-format lookup.  xfinit and xfterm run while the process is
// single-threaded; the rest of the block is read-only after xfinit.
#pragma once

#include <mutex>

#include "fnc.h"
#include "vv.h"
#include "xffmt.h"
#include "yf.h"

#define XF_NFNC 160  // named rows of fnc_table
#define XF_NFMT 109  // named rows of fmt_table

#define XF_FNC_CLASS 0x2000  // (handle >> 16) & 0x7FF0 of a function
#define XF_FMT_CLASS 0x4000  // ... of a built-in format
#define XF_FNC_HANDLE 0x20000000L
#define XF_FMT_HANDLE 0x40000000L
#define XF_USER_HANDLE 0xC0030000L
#define XF_USER_BIT 0x80000000L

// fdesc bits of a function row.
#define XF_CALLRTN 0x1     // call routine: no result
#define XF_CHARRES 0x2     // character result in a W_STRING
#define XF_NOCOMPILE 0x4   // SQL and WHERE cannot compile the call
#define XF_LEN200 0x8      // character result of length 200
#define XF_LENARG1 0x10    // character result as long as argument 1
#define XF_DPAIRS 0x20     // statistics over (derivative, value) pairs
#define XF_LEN1 0x80       // character result of length 1
#define XF_LEN20 0x100     // character result of length 20
#define XF_STATEFUL 0x400  // keeps state in the call site's block
#define XF_SCALAR 0x800    // handler(value of argument 1, result)
#define XF_ARGLOC 0x1000   // with 0x2: handler(location of argument 1, result)
#define XF_NOHANDLER 0x2000

// fargi codes, 3 bits per argument from bit 0; the last code given applies
// to every further argument.
#define XF_ARG_NONE 0
#define XF_ARG_NUM 1
#define XF_ARG_CHR 2
#define XF_ARG_EITHER 3
#define XF_ARG_REF 5

// One built-in function.  `input` and `result` hold type letters ("n" none,
// "r" numeric, "c" character, "b" either, "R" numeric by reference; a blank
// result: a call routine), blank-padded.
struct FNCTBL_ENT {
  char name[9];  // upper case, blank-padded to 8, NUL
  u_igfptr entpt;  // null for the rows without a handler
  int min;       // least number of arguments
  int max;       // greatest; 0 no limit
  char input[9];
  char result[9];
  long fdesc;
  long fargi;
};

// One built-in format ("$..." character) or informat ("@..."), its
// attributes readable as a FATTRSTR.
struct FMTTBL_ENT {
  char name[10];  // blank-padded to 9, NUL
  u_igfptr entpt;
  union {
    struct {
      short minw, maxw, defw, just, mind, maxd, defd, defm;
    };
    FATTRSTR attr;
  };
};
static_assert(sizeof(FMTTBL_ENT) == 40);

// A function's description as the lookups give it.
struct FNCSTR {
  short fpack;  // left as the caller set it
  short fnum;   // row - 1
  short fmin;
  short fmax;
  char fprod;   // left as the caller set it
  long fdesc;
  long fargi;
};

// The registry's process block (slot 9 of the process control block).
struct YFGCBSTR {
  u_scntab scans[5];
  u_scntab* scnalpha;  // c for the 52 ASCII letters, else 0
  u_scntab* scnnota;   // 0 for the letters, else 1
  u_scntab* scnnum;    // c for "0".."9", else 0
  u_scntab* scnnotn;   // 0 for the digits, else 1
  u_scntab* scnalnum;  // c for letters and digits, else 0
  char datearea[500];
  // The date words, each a length byte and its characters: 0..11 the month
  // names, 12..23 the month abbreviations (upper case; the formats use
  // their first three characters), 24..30 the weekday names from Sunday.
  char* datestgs[31];
  FFGCB xfmtgbl;      // the user-format package table
  std::mutex fmtmut;  // serialises user-format lookup and loading
  PSTOKEN usertoken;  // not filled here
  char username[8];   // not filled here
  void* reserved[5];
};

extern "C" {

extern const FNCTBL_ENT fnc_table[XF_NFNC + 1];
extern const FMTTBL_ENT fmt_table[XF_NFMT + 1];
// The rows behind the default codes 1, 2, 3, 4, 5 and 99 (row 6).
extern const FMTITEM deflts[6];

// Looks a name up.  `fmttype` 'U' or 'B' a function, 'F' a format, 'I' an
// informat; anything else gives 1.  `fmtnamex` is not NUL-terminated; a
// function name counts up to `fmtlen` bytes (at most 8) or a NUL, trailing
// blanks not counting, case significant.  `fattrptr` (FNCSTR for functions,
// FATTRSTR for formats) and `fmtcode` may be null.  0 found, 1 not; a format
// name the table does not know goes to the user formats under `fmtmut`.
// For a function, a null name or a length of 9 or more describes the handle
// already in *fmtcode instead (0, or 1 for a handle that is no function).
int xfname(const char* fmtnamex, int fmtlen, int fmttype, void* fattrptr, long* fmtcode);
// As xfname for the built-in formats ('F') and informats ('I') only: never
// goes to the user formats and takes no lock (for callers that hold
// `fmtmut`).
int xfnamebi(const char* fmtnamex, int fmtlen, int fmttype, FATTRSTR* fattrptr, long* fmtcode);
// The row of a function handle, or null.
const FNCTBL_ENT* xfshow(long fmtcode);
// The handler of a function handle: 0, or 1 for no function or no handler.
int xfxfp(long fmtcode, u_igfptr* fptr);
// Calls the handler of a function handle in its row's calling form with the
// block `p` and the result `r` (a double, or a W_STRING for a character
// result) and gives its status; -1 for no function or no handler.  Nothing
// is checked: for argument lists built inside the process from the row's
// fmin, fmax and fargi.
int xfxfn(long fmtcode, FNCPAR* p, void* r);
// As xfxfn after checking the block against the row: the argument count
// within fmin..fmax, each argument's type as fargi allows, every argument
// present (only COLLATE takes left-out ones) with a usable location, and a
// usable result.  -1 for no function or no handler, -2 for a block that
// does not fit (the handler is not called; the result is "." or an empty
// string).
int xfxfnck(long fmtcode, FNCPAR* p, void* r);
// The handler and attributes of a format handle (each output may be null;
// `fmttable` only for user formats): 0, or 1 for no format.
int xfxfa(long fmtcode, u_igfptr* fmtrtn, void** fmttable, FATTRSTR** fattrptr);

// The process block, from the supervisor pool, or null.  The date words come
// from message group 8, numbers 32 to 34; when the catalog lacks them (or
// they do not make 31 words) English words are used.
YFGCBSTR* xfinit(void);
// Frees the block with its package table; null does nothing.
void xfterm(YFGCBSTR* p);

}  // extern "C"
