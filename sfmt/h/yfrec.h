// Stored user formats: the records of a format-catalog entry in the native
// layout in which a loaded format is held, the loaded format, and the
// reader.
//
// A catalog entry is a header record, `nranges` + `nranges2` range
// records, then `nlabels` label records.  Entries are written in three
// layouts (8-byte longs and pointers; 4-byte longs and 8-byte pointers;
// 4-byte longs and pointers), layout 0 in either byte order, and in an old
// layout of fixed 64-byte ranges and 56-byte labels; the reader converts
// every record to the native layout (layout 0, little-endian) below.
//
// Catalogs are data that users write: the reader trusts no length, count,
// offset or label number read from them.  Every field is read within the
// record's actual length, counts are checked against the records present,
// label numbers against 1..nlabels and record types against the format's
// kind; a bad entry loads nothing.
//
// In memory, label numbers are label addresses, picture labels (type 8 in a
// catalog) are type 12 records (ILABELSTR_P2) and format-name labels
// (type 9) hold the handle of the format they name.
//
// Locking: none here; a loaded format is read-only and its pool is freed
// only when no thread uses it (yf.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "xffmt.h"

struct XMPOOL;
struct XL_FID;
struct FMTUSR;

// Status codes of the reader.
#define YF_RC_NOMEM ((int32_t)0x80010003)    // no pool or memory
#define YF_RC_OPTION ((int32_t)0x80010005)   // "Unexpected RYXO option error"
#define YF_RC_NOENTRY ((int32_t)0x80010030)  // catalog or entry missing
#define YF_RC_BADREC ((int32_t)0x8001003C)   // header unreadable or a record that does not convert
#define YF_RC_BADRANGE ((int32_t)0x8001003E) // a range record missing, too long or wrong
#define YF_RC_BADLABEL ((int32_t)0x80010040) // a label record missing, too long or wrong
#define YF_RC_NOLABFMT ((int32_t)0x80010050) // a label names an unknown format

// Header types.
#define YF_T_NUM 1    // numeric format
#define YF_T_NUM2 2   // numeric format of the second kind; held as 3, not applied
#define YF_T_NUM2H 3
#define YF_T_CHR 11   // character format
#define YF_T_NINF 20  // numeric informat
#define YF_T_CINF 30  // character informat

// Range flags (at byte 16 of a type 3 record, else at byte 1).
#define YF_R_LOW 0x01
#define YF_R_HIGH 0x02
#define YF_R_SEXCL 0x04
#define YF_R_EEXCL 0x08
#define YF_R_MULTI 0x10

// A label number in a catalog, a label address in memory; with YF_R_MULTI
// the address of a YFLABVEC.
union YFU {
  int64_t n;
  void* p;
};
static_assert(sizeof(YFU) == 8);

// `count`, then that many label addresses.
struct YFLABVEC {
  int64_t count;
};
inline void** yflabels(YFLABVEC* v) { return (void**)((char*)v + sizeof(YFLABVEC)); }

// The header (type 0), 184 bytes; the offsets are those of layout 0.
struct HEADSTR {
  int16_t rectype;
  char fmtname[8];
  double crdate;
  int16_t type;
  int16_t h_min, h_max, h_def;
  int16_t truelen;
  int64_t nranges;
  int64_t nlabels;
  double fuzz;
  char low, high;
  unsigned char vernum;
  char upcase, just;
  int64_t otherlab;
  int64_t totlabsize;
  int64_t totrangsize;
  void* otherptr;
  int64_t nranges2;
  int16_t maxstartl, maxendl, maxlabl;
  char rangsort, round, ni_special, range_group, usevarlen;
  int64_t v5nosupp;
  int16_t maxprefl;
  char multilabel;
  XMPOOL* poolptr;
  char fmtname_long[32];
};
static_assert(offsetof(HEADSTR, crdate) == 16 && offsetof(HEADSTR, type) == 24);
static_assert(offsetof(HEADSTR, nranges) == 40 && offsetof(HEADSTR, fuzz) == 56);
static_assert(offsetof(HEADSTR, low) == 64 && offsetof(HEADSTR, just) == 68);
static_assert(offsetof(HEADSTR, otherlab) == 72 && offsetof(HEADSTR, otherptr) == 96);
static_assert(offsetof(HEADSTR, nranges2) == 104 && offsetof(HEADSTR, maxstartl) == 112);
static_assert(offsetof(HEADSTR, rangsort) == 118 && offsetof(HEADSTR, usevarlen) == 122);
static_assert(offsetof(HEADSTR, v5nosupp) == 128 && offsetof(HEADSTR, maxprefl) == 136);
static_assert(offsetof(HEADSTR, multilabel) == 138 && offsetof(HEADSTR, poolptr) == 144);
static_assert(offsetof(HEADSTR, fmtname_long) == 152 && sizeof(HEADSTR) == 184);

// Range records.  Numeric bounds are 8-byte sortable keys (hscsdbl).
struct IRANGESTR_N_SE {  // type 1
  uint8_t rectype, flags;
  char pad[6];
  YFU u;
  unsigned char start[8], end[8], startrng[8], endrng[8];
};
static_assert(sizeof(IRANGESTR_N_SE) == 48);
struct IRANGESTR_N_S {  // type 2
  uint8_t rectype, flags;
  char pad[6];
  YFU u;
  unsigned char start[8];
};
static_assert(sizeof(IRANGESTR_N_S) == 24);
// Type 3: rectype at 0, startlen (16 bits) at 2, u at 8, flags at 16, the
// text at 17.  Type 4: rectype 0, flags 1, startlen 2, endlen 4, u 8, the
// start and end texts from 16.
#define YF_C_S_FLAGS 16
#define YF_C_S_TEXT 17
#define YF_C_SE_TEXT 16
struct IRANGESTR_C_S16 {  // type 10
  uint8_t rectype, flags;
  char pad[6];
  YFU u;
  char startc[16];
};
static_assert(sizeof(IRANGESTR_C_S16) == 32);
struct IRANGESTR_C_SE16 {  // type 11
  uint8_t rectype, flags;
  char pad[6];
  YFU u;
  char startc[16], endc[16];
};
static_assert(sizeof(IRANGESTR_C_SE16) == 48);

// Label records.  Type 5 (numeric informat value): rectype 0, samerror 1,
// the double at 2.  Types 6 (text) and 7 (character informat value):
// rectype 0, samerror 1 (type 7), length (16 bits) at 2, the text at 4.
#define YF_L_NUM 2
#define YF_L_LEN 2
#define YF_L_TEXT 4
struct ILABELSTR_FMT {  // type 9
  uint8_t rectype;
  int8_t d;  // -1: the format's default
  int16_t w;  // -1: the default; negative: minus the width
  char pad[4];
  union {
    char name[32];
    long handle;
  } u;
};
static_assert(sizeof(ILABELSTR_FMT) == 40);
// Type 12, the in-memory picture: the picture text at 29 (`lablen`
// characters), the prefix after it (`prefl` characters, at `pref`).
struct ILABELSTR_P2 {
  uint8_t rectype, datetype;
  char fill, decsep, dig3sep, pad;
  int16_t pref, prefl, length, lablen, ndigsel, language, languagel;
  unsigned char mult[8];
  uint8_t noedit;
  // the text follows at 29
};
#define YF_P2_TEXT 29
static_assert(offsetof(ILABELSTR_P2, mult) == 20 && offsetof(ILABELSTR_P2, noedit) == 28);

// The loaded table that the routines apply.
struct FMTCDTBL {
  int fmtcat;  // 3 a format, -3 an informat
  HEADSTR* headerp;
  void** rangeptr;  // nranges + nranges2 range records
  void** labelptr;  // null: labels are reached through the ranges and otherptr
  FMTUSR* usr;      // the package holding it (null for a table loaded alone)
};

// A package: `nfmt` items numbered from 1 (entry 0 is not used).
struct FMTUSR {
  int nfmt;
  FMTITEM* fmtitem;
};

// The reader's work record.
struct XFRWSTR {
  char libname[8];   // "1$$$FFFF"
  char objlibnm[8];  // "FORMATS "
  HEADSTR* header;
  void** rp;
  void** lp;
  XL_FID* xlo;      // an open catalog to read from, or null
  XMPOOL* poolptr;  // the pool to load into; (XMPOOL*)-2 for a new one
  char noreplace;
  char loadfmtaslbl;  // turn format-name labels into handles
  void* label_list;
  void* llp;
  char to_unicode;
};

// Where the records of one entry come from: `read` gives the next record
// into `buf` (its size in *len in, the record's length out: a record longer
// than the buffer is not copied whole); 0, 0x10001 at the end, else a
// failure status.
struct YF_RECSRC {
  void* ctx;
  int32_t (*read)(void* ctx, void* buf, int64_t* len);
};

// Connection parameters of the format library's assignment.
struct XFCONSTR {
  char plainuser[8];
  char plaingroup[8];
  unsigned char usertoken[28];
  int nameport;
  char namenode[257];
  char fmtdomain[33];
};

extern "C" {

// Reads the stored format `fmtname` (`fmtnlen` bytes: "$" a character
// format, "@$" a character informat, "@" a numeric informat, else a
// numeric format) from member "FORMATS " of library "1$$$FFFF", assigning
// the library in the calling thread first when it is not assigned.  0 with
// xfrwstr->header and ->rp set, or a status (YF_RC_*, or the assignment's).
int yfrdfmt(const char* fmtname, int fmtnlen, XFRWSTR* xfrwstr);
// The reading itself over a record source: the same results.  On failure
// nothing stays allocated (a pool made here is deleted).
int yfldrecs(const char* fmtname, int fmtnlen, YF_RECSRC* src, XFRWSTR* xfrwstr);
// The connection parameters: 0, or 0x80010005 when an option cannot be
// read.
int xfgetcon(XFCONSTR* constr);
// The option text of the format library's assignment into `out` (room
// `outl`): 0, or 0x80010005 when a name holds a quote or the text does not
// fit.  TRUST=YES is claimed only where the setting allows it (yf.h).
int xffmtopts(const XFCONSTR* c, char* out, int outl);
// Writes `width` characters of the picture label `tlabel` applied to `d`.
void yfpict(double d, int width, char* destptr, const ILABELSTR_P2* tlabel, int round);

}  // extern "C"
