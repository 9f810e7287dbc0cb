// Compiled column gets and puts of an open data set (xo.h): moves between
// the data set's current record and a caller's buffer, compiled once (xg.h).
// A put on a data set being created (open mode exactly XO_OUTPUT) also
// defines its columns (positions one after the other); they are handed to
// the engine when the put is finished.  Column lookup by name and number
// and renaming are here too.
//
// Memory: gets, puts and their column definitions live in the calling
// thread's pool; defined columns pass to the data set at xvpute.
//
// Locking: none; gets and puts belong to the thread of their data set.
#pragma once

#include <cstdint>

#include "xg.h"

struct XO_FID;
struct NAMESTR;
struct XONLIST;

// The part of a get or put a caller may read.
struct XVFAST {
  VGSEGHD* wgid;   // the compiled move's code
  char** top;      // address of the move's destination base
  char** fromp;    // address of the move's source base
  XO_FID* fid;
};

struct XV_GET {
  XVFAST pub;
  XV_GET* next;    // the data set's xvgetl, newest first
  XV_GET* prev;
  XG_XVSTR* xgxvp; // null after a definition failed
  int32_t bypass;
};
typedef XV_GET* xv_get_t;

struct XV_PUT {
  XVFAST pub;
  XV_PUT* next;    // the data set's xvputl, newest first
  XV_PUT* prev;
  XG_XVSTR* xgxvp;
  int32_t bypass;
  NAMESTR* vars;   // columns defined while the data set is created
  int32_t nvalloc;
  int32_t nvused;
  int64_t obslen;
};
typedef XV_PUT* xv_put_t;

// The handle of a put on "_NULL_".
#define XV_NULLPUT ((XV_PUT*)(intptr_t)-1)

// A put or column definition on a data set being created named a column
// twice (a warning: nothing is added).
#define XV_ST_DUPCOL ((int32_t)0x00040001)
#define XV_RC_NOCOL ((int32_t)0x80040027)    // no such column
#define XV_RC_NAMEUSED ((int32_t)0x80040029) // new name used by another column
#define XV_RC_NAMEIDX ((int32_t)0x8004002a)  // new name used by a composite index

// Engine slots of columns.
typedef int32_t (*yvedefv_t)(void* fd, NAMESTR** cols, int32_t n, int64_t* length);
typedef int32_t (*yveprjd_t)(void* fd, int32_t varnum);
typedef int32_t (*yvenamu_t)(void* fd, NAMESTR* nv);

extern "C" {

// Gets: start one of at most nvar columns; add column varnum (1-based)
// moved to destlen bytes (0: 8 for a number, the column's length for
// characters) at destoff of the destination, or at destptr when given;
// generate it; run it from the current record into buf; end it.
// gettype, fmt and destfile are not used.
int32_t xvgeti(XO_FID* fid, int32_t nvar, XV_GET** xv);
int32_t xvgetd(XV_GET* xv, int32_t varnum, int64_t destoff, char* destptr, int64_t destlen,
               int32_t gettype, void* fmt, void* destfile);
int32_t xvgete(XV_GET* xv);
int32_t xvget(XV_GET* xv, char* buf);

// Puts: the same the other way, from a caller's buffer into the record
// buffer.  On "_NULL_" the handle is XV_NULLPUT and every call answers 0.
// flags, p_vnum and srcfile are not used.
int32_t xvputi(XO_FID* fid, int32_t nvar, int32_t flags, XV_PUT** xv);
int32_t xvputi2(XO_FID* fid, int32_t nvar, int32_t flags, XV_PUT** xv);
int32_t xvputd(XV_PUT* xv, NAMESTR* nv, int64_t offset, char* srcptr, int64_t srclen,
               int32_t* p_vnum, void* srcfile);
int32_t xvpute(XV_PUT* xv);
int32_t xvput(XV_PUT* xv, char* buf);
// Stores size bytes of data into column varnum of the current record:
// characters blank padded or cut, numbers widened or narrowed.
int32_t xvput1(XO_FID* fid, int32_t varnum, const char* data, int32_t size);

// Columns: by name (case and trailing blanks ignored; name_l -1: NUL
// ended) into *varnum (0 when not found: XV_RC_NOCOL); by name in the name
// list; by number (its description, which must be present); initialise a
// description; change a column's name (any length up to 32), label and
// formats (open mode XO_ATTRCHG).
int32_t xvfind(XO_FID* fid, const char* name, int32_t name_l, int32_t* varnum, int32_t ignored);
int32_t xvnlfnd(XO_FID* fid, const char* name, int32_t name_l, int32_t* nvar0, XONLIST** nl);
int32_t xvname(XO_FID* fid, int32_t varnum, NAMESTR** nv);
int32_t xvnamei(NAMESTR* nv);
int32_t xvnameu(XO_FID* fid, int32_t varnum, NAMESTR* nv);
// Renames the column of description nv (the caller checked the mode).
int32_t yvren(XO_FID* fid, NAMESTR* nv, const char* newname, int32_t len);

// End a get or put: frees its move, unlinks it from its data set and frees
// it (both from the thread's pool); the code generator's status.
int32_t xvgett(XV_GET* xv);
int32_t xvputt(XV_PUT* xv);

}  // extern "C"
