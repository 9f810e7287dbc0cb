// Catalog members: a catalog is a library member holding typed entries,
// each read and written as a sequence of records (user formats and
// informats are kept as entries of the types "FORMAT  ", "FORMATC ",
// "INFMT   " and "INFMTC  ").  A catalog and its entries are opened
// through the engine of the catalog's library.
//
// Locking: none; an open catalog and its entries belong to the calling
// thread.
#pragma once

#include <cstdint>

#include "xh.h"

// The entry-type table: rows numbered from 1, each 8 characters blank
// padded and two NULs; rows 3, 40, 57 and 58 are the format types.  Unused
// rows are blank and match no entry type.
#define XL_NTYPES 222
extern "C" const char objtypename[XL_NTYPES][10];

struct XL_MFID;

// The catalog open request (the caller's).
struct XLPARM {
  char libname[XH_NAMELEN];
  U_SNAME catname;
  int32_t opentype;
  int16_t flag;
};

// An open catalog (thread's pool).
struct XL_FID {
  XH_LIB* lib;
  void* fid;        // the engine's catalog handle
  XL_MFID* next;    // the open entries, newest first
  XHENTRY* tbl;     // the engine's entries (the layer's own)
};

struct XLENTRYNAME {
  XL_FID* cat_id;
  U_SNAME name;
  char type[XH_NAMELEN];
  int16_t level;
  int32_t dirflag;
  void* logfcbptr;
};

struct XLSR {
  double crdtm, moddtm;
  int64_t flag, totrec, totlen, maxlen;
  int16_t blocksize;
  int16_t pad;
  uint16_t comp_groupsize;
  char extdesc[18];
};

// The entry open request (the caller's).
struct XLMPARM {
  XLENTRYNAME ename;
  XLSR sr;
  int32_t opentype;
  u_slabel desc;
  void* lockid;
  char bccode;
};

// An open entry (thread's pool).
struct XL_MFID {
  XL_MFID* next;   // the next open entry of the catalog
  XL_FID* lfid;
  void* mfid;      // the engine's entry handle
};

// A record transfer (the caller's).
struct XLMRWPARM {
  void* dataptr;
  int64_t reclen;     // xlmread: the buffer's size in, the record's length out
  uint16_t rectype;
  uint16_t recflag;
  int32_t compname, filt_rectype, skipnum, filtflag;
};

// The engine slots this module calls.
typedef int32_t (*yleopen_t)(void* enggcb, yhlibref* libref, const char* catname32,
                             int32_t opentype, int16_t flag, void** fid);
typedef int32_t (*yleclos_t)(void* fid, int32_t flag);
// objname40: the entry type (8) and its name (32, blank padded).
typedef int32_t (*ylemopn_t)(void* fid, const char* objname40, int16_t blocksize, int32_t opentype,
                             const u_slabel* desc, int64_t flag, void** mfid);
typedef int32_t (*ylemcls_t)(void* mfid, int32_t disposition);
// len: the buffer's size in, the record's length out.
typedef int32_t (*ylemrd_t)(void* mfid, void* buf, int64_t* len, uint16_t* type);
typedef int32_t (*ylemwt_t)(void* mfid, const void* buf, int64_t len, uint16_t type);

extern "C" {

// 0 and *cat; on failure *cat is null.
int32_t xlopen(XLPARM* pb, XL_FID** cat);
// 0 and *entry; on failure *entry is null.  An entry type that is not in
// objtypename: XH_RC_BADARG.
int32_t xlmopen(XLMPARM* pb, XL_MFID** entry);
int32_t xlmread(XL_MFID* entry, XLMRWPARM* pb);
int32_t xlmwrit(XL_MFID* entry, XLMRWPARM* pb);
// Closes and frees one entry; 0.
int32_t xlmclos(XL_MFID* entry, int32_t disposition);
// Closes every open entry, then the catalog; the catalog close's status.
int32_t xlclose(XL_FID* cat, int32_t flags);
// Copies the 8 characters of row `row` (from 1); 0, XH_RC_BADARG outside
// the table.
int32_t xlmname(int32_t row, char* out);

}  // extern "C"
