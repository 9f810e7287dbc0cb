// View members: the records of a stored view and of a materialized view,
// and CREATE [MATERIALIZED] VIEW (sqlview.cpp).
//
// A view is a library member of type "VIEW    ":
//   0        120  YO_VHD (xo.h): engine "VODUDER ", acc_flags 0x10 for a
//                 materialized view, the rest zero
//   120      200  SQLVIEW_HDR
//   320    4 + L  the query tree in linear form (sqwlin.h)
//   mvoffset      SQLMV_HDR and its SQLMV_TABS (materialized views only)
// The integers and doubles of the headers and of the materialized-view
// record are in the host's (little-endian) order; the creation date is an
// IBM double, most significant byte first; the linear form has its own
// conventions.  A materialized view also owns the table named "." and the
// view's name, which holds the query's rows and copies of the sources'
// simple indexes; its refresh statement is kept in SQLMV_HDR.text.
//
// Locking: none; a CREATE runs on its statement's thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct SQL_GCB;
struct SQLOP;
struct SQLDS;
struct XC_FID;

#define SQLVIEW_ENGINE "VODUDER "
#define SQLVIEW_TYPE "VIEW    "
#define SQLVIEW_SIG "0003"
#define SQLVIEW_MATERIALIZED 0x10  // YO_VHD.acc_flags, and TABL nodeflags
#define SQLVIEW_HDROFF 120
#define SQLVIEW_TREEOFF 320

struct SQLVIEW_HDR {
  char sig[4];        // "0003"
  unsigned char date[8];  // seconds since 1960, IBM double, big-endian
  char unused1[4];
  int64_t mvoffset;   // SQLMV_HDR's offset in the member; 0: a plain view
  char unused2[176];
};
static_assert(offsetof(SQLVIEW_HDR, date) == 4);
static_assert(offsetof(SQLVIEW_HDR, mvoffset) == 16);
static_assert(sizeof(SQLVIEW_HDR) == 200);

// A counted name: length, 32 characters.
struct SQLMV_NAME {
  int16_t len;
  char name[32];
};
static_assert(sizeof(SQLMV_NAME) == 34);

// One source table of a materialized view.
struct SQLMV_TABS {
  char libref[8];
  SQLMV_NAME table;
  char owner[8];
  char group[8];
  char unused[6];
  double lastmod;  // the source's modification time when last looked at
};
static_assert(offsetof(SQLMV_TABS, table) == 8);
static_assert(offsetof(SQLMV_TABS, owner) == 42);
static_assert(offsetof(SQLMV_TABS, group) == 50);
static_assert(offsetof(SQLMV_TABS, lastmod) == 64);
static_assert(sizeof(SQLMV_TABS) == 72);

#define SQLMV_TEXTLEN 4096
#define SQLMV_MAXINDEX 25

// SQLMV_HDR.flags.
#define SQLMV_CURRENT 0x1   // the table holds the rows as of modtime
#define SQLMV_REFRESH 0x2   // a refresh is running
#define SQLMV_STALE 0x4     // cleared by a refresh
#define SQLMV_INDEXES 0x8   // index names are recorded

struct SQLMV_HDR {
  int32_t length;   // 5144 + 72 * numtabs
  int32_t version;
  int32_t flags;
  int32_t numtabs;
  double modtime;   // seconds since 1960
  char text[SQLMV_TEXTLEN];  // the refresh statement, NUL-terminated
  SQLMV_NAME mvname;
  char unused[2];
  int32_t numindex;
  int32_t ixnlen[SQLMV_MAXINDEX];
  char ixname[SQLMV_MAXINDEX][32];
  char pad[84];
  SQLMV_TABS mvtabs[1];  // numtabs of them
};
static_assert(offsetof(SQLMV_HDR, modtime) == 16);
static_assert(offsetof(SQLMV_HDR, text) == 24);
static_assert(offsetof(SQLMV_HDR, mvname) == 4120);
static_assert(offsetof(SQLMV_HDR, numindex) == 4156);
static_assert(offsetof(SQLMV_HDR, ixnlen) == 4160);
static_assert(offsetof(SQLMV_HDR, ixname) == 4260);
static_assert(offsetof(SQLMV_HDR, pad) == 5060);
static_assert(offsetof(SQLMV_HDR, mvtabs) == 5144);
#define SQLMV_FIXED 5144

// The record's length for n source tables.
inline int64_t sqlmvlen(int64_t n) { return SQLMV_FIXED + (int64_t)sizeof(SQLMV_TABS) * n; }

// The refresh statement of a materialized view from its CREATE
// MATERIALIZED VIEW text `oldtext`: "create materialized table ", the
// table's name `tname`, a blank and the text after the view's name, into
// the SQLMV_TEXTLEN bytes at `newtext`, NUL-terminated.  The keywords are
// matched without regard to case within the text's first 2048 bytes; the
// user's text is kept as it is.  0; -1 when the text does not begin with
// CREATE MATERIALIZED VIEW and a name; -2 when the result would not fit
// (nothing usable is written).
int32_t cr_mvtext(const char* oldtext, char* newtext, const SQLMV_NAME* tname);

// ------------------------------------------------------------ reading
// A view is read (sqlvget) and put in place of the table reference that
// names it (sqlvin, sqlrslv.h).  A materialized view is read like a plain
// one: its query answers.
#define SQL_RC_VIEWREAD ((int32_t)0x80040067)   // the view member cannot be read
#define SQL_RC_VIEWNOHDR ((int32_t)0x80040068)  // no view header at 64 or 120

// Finds the view header ("0003") at offset 64, else at 120: 0,
// SQL_RC_VIEWNOHDR, or the failed position's or read's status (logged).
int32_t ReadViewHeader(XC_FID* xc, SQLVIEW_HDR* vhdr);
// Reads the header and the tree of the open member `xc` into a new root in
// *view: 0, SQL_RC_VIEWREAD, SQL_RC_VIEWNOHDR or sqwtget's status.  The
// tree's length field is read in either byte order and bounded; `date`,
// `lib` and `ds` are not used.
int32_t sqlvrd(SQL_GCB* gcb, XC_FID* xc, SQLOP** view, const char* date, const char* lib, SQLDS* ds);
// Reads the view `ds` names: 0 with the tree in *view (its root's
// nodeinfo an SQLVDESC with the name, owner and group), SQL_RC_NOTVIEW
// when the member is no SQL view, or the open's or the reader's negative
// status.  The library the open settled on is written back into ds->lib.
int32_t sqlvget(SQL_GCB* gcb, SQLDS* ds, SQLOP** view, int32_t xcflag);
// Tables of the tree without a library get `libname`; every table gets
// `owner` and `group` when they are given (non-null, not empty).
void set_libname(SQL_GCB* gcb, SQLOP* root, const char* libname, const char* owner, const char* group);
