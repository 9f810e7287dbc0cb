// Librefs and table engines.  A libref is a library name of up to eight
// characters bound to a table engine, a shared object loaded at run time
// that keeps the library.  Librefs are per thread: each thread that uses
// the layer has its own library control block (slot 2 of its control
// block, made by xhinit), and a libref assigned in one thread is unknown in
// another.  Loaded engines are shared by the whole process and counted.
//
// Engines are loaded only by name from one directory and only when the
// name is allowed:
//   ENGINEPATH  the directory (an absolute path) the engines are loaded
//               from, as "<dir>/<name in lower case>.so" ("<name>d.so" in
//               the debug program ryxobased);
//   ENGINELIST  the engine names that may be loaded (letters, digits and
//               "_", at most 8 characters, separated by blanks or commas;
//               any case).
// Both are read from the option block when it carries them, else from the
// environment.  An engine name that is not allowed, or an object that
// cannot be opened or lacks its entry point, gives XH_RC_NOENG with the
// substitution "Unable to load engine <name>".
//
// The option text of an assignment (XH_LIB.conn_string, handed out by
// xhlinfo) may hold credentials: it is never logged nor listed, and an
// option token that an engine rejects is reported with password values
// masked (hspwmask).
//
// Locking: XH_GCB, its library list and its pool belong to one thread; no
// lock guards them.  XHENGLOCK (a process-wide mutex made by xhgblinit)
// guards the list of loaded engines and their use counts, and serialises
// the library-level engine calls yhelasg, yheldas and yhedlasg; the
// engine's object is opened and its entry point runs under it.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "hslist.h"
#include "xm.h"

struct TOKSTR;

#define XH_RC_NOLIB ((int32_t)0x80040040)    // libref not assigned
#define XH_RC_INUSE ((int32_t)0x80040041)    // members of the library are still open
#define XH_RC_BADOPT ((int32_t)0x80040064)   // option not valid (data-set options)
#define XH_RC_OPTNAME ((int32_t)0x80040065)  // option not recognized (engine parser)
#define XH_RC_OPTVAL ((int32_t)0x80040066)   // option value not valid (engine parser)
#define XH_RC_NOENG ((int32_t)0x80010005)    // engine cannot be loaded
#define XH_RC_NOMEM ((int32_t)0x80010003)    // memory or token tracker exhausted
#define XH_RC_NOTSUP ((int32_t)0x8001000b)   // not supported
#define XH_RC_EOL ((int32_t)0x00010001)      // end of the library list
#define XH_RC_BADARG ((int32_t)0x8001000e)   // an argument is not valid

#define XH_NAMELEN 8  // librefs and engine names, blank padded

// An engine's attributes.
struct XHEATTR {
  uint16_t file_acc;
  uint16_t rec_acc;  // 0x10: no current record after an append
  uint16_t key_acc;
  uint16_t byte_acc;
  uint16_t acc_ordr;  // 0x20: reads by record number itself; 0x80: skips records itself
  uint16_t hdr_acc;
  uint16_t dict_acc;
  uint16_t dta_typ;
  uint16_t concur;
  uint16_t integrity;
  uint16_t authoriz;
  uint16_t dat_modl;
  uint16_t rel_op;
  uint16_t max_physname;
  uint16_t dir_acc;
  uint16_t pars_exit;
  uint16_t xl_acc;
  uint16_t loading;
  uint16_t options;
  int32_t encoding_cei;
  char locale[32];
  int32_t growth[5];
};
static_assert(offsetof(XHEATTR, options) == 36);
static_assert(offsetof(XHEATTR, encoding_cei) == 40);
static_assert(offsetof(XHEATTR, locale) == 44);
static_assert(offsetof(XHEATTR, growth) == 76);
static_assert(sizeof(XHEATTR) == 96);

// The libref and the engine's handle of the library.
struct yhlibref {
  char libname[XH_NAMELEN];
  void* lib_handle;
};

// The library-level slots this layer calls; the slots of data sets,
// members, indexes and catalogs are typed by the layers that call them.
typedef int32_t (*xhslot_t)();
typedef int32_t (*yhelasg_t)(void* enggcb, yhlibref* libref, const char* engname, char** phys,
                             int32_t* physl, void* bag, int32_t* format, XHEATTR** attrib,
                             void** usertok);
typedef int32_t (*yheldas_t)(void* enggcb, yhlibref* libref);
typedef int32_t (*yhelpar_t)(void* enggcb, yhlibref* libref, TOKSTR* tracker, int32_t* used,
                             void** bag);
typedef int32_t (*yhelpfr_t)(void* bag);
typedef int32_t (*yhedlasg_t)(void* srchandle, const char* newlibref, const char* options,
                              char** phys, int32_t* physl, int32_t flag, void** newhandle);
typedef int32_t (*engtest_t)(void* driver);

// An engine's entry vector: 121 slots in this order.  An engine may leave
// a slot null; the layer tests for null only where it says so.
struct XHENTRY {
  xhslot_t yheterm, yhettrm, yhepurg;
  yhelasg_t yhelasg;
  yheldas_t yheldas;
  xhslot_t ycetrnc, yhelini;
  yhelpar_t yhelpar;
  yhelpfr_t yhelpfr;
  xhslot_t yhelxsp, yhelock, ydedel, ydernm, ydedopn, ydedrd, ydedcls, ydexist, ylemany, yoeopen,
      yoeclos, yoeropn, yoepars, yoepfr, yoefix, dummy3, yveprji, yveprjl, yveprjd, yveprje,
      yveprjf, yveallv, yvedefv, ycenotd, yvenamu, yoeaddl, yoeinfo, yoereca, yoeload, yoegetn,
      yoegetr, yoeadd, yoeupd, yoedel, yoenote, yoepnt, yoen2rd, yoerd2n, yoeforc, yoewset,
      yoewpsh, yoewpop, yhedbug, yoeordr, yoeunlk, yceopen, yceclos, yceropn, yceread, ycewrit,
      ycepnt, ycenote, yceforc, ycepwmd, yiedef, yiedrop, yieobtn, yiestat, yieset, yiepnt, yieget,
      ycepntd, yleopen, yleclos, ylemopn, ylemcls, ylemrd, ylemwt, yleterm, yledopn, yledcls,
      yledrd, yledlst, yledpnt, ylednt, ylemnt, ylempt, yleminf, yleinf, ylemdel, ylemren, ylemset,
      ylemops, ylemfd, ylemopg, yledinf, ylemskp, yleals, ylename, ylemdtm, ylemcop, yhelins,
      yhelinr, yoeinfs, yoeinfr, yceinfs, yceinfr, ylepurg, yledeas, ylemst;
  engtest_t engtest;
  xhslot_t ylefix, yleinfs, yleinfr, yoewho, yleochk, ycelock, yoesgrp, yoesget, yosthcnt;
  yhedlasg_t yhedlasg;
  xhslot_t yoekeep;
};
static_assert(sizeof(XHENTRY) == 121 * sizeof(void*));
static_assert(offsetof(XHENTRY, yhelpfr) == 8 * sizeof(void*));
static_assert(offsetof(XHENTRY, yoeopen) == 18 * sizeof(void*));
static_assert(offsetof(XHENTRY, engtest) == 109 * sizeof(void*));
static_assert(offsetof(XHENTRY, yhedlasg) == 119 * sizeof(void*));
typedef XHENTRY* xhenptr;

// A loaded engine (one per engine and process, in the supervisor pool).
struct XHETBL {
  XHETBL* next;  // XHENGHEAD, newest first
  XHETBL* prev;
  char tag[4];                  // "XHET"
  char eng_name[XH_NAMELEN];    // upper case, blank padded
  int32_t usage_cnt;            // loads not yet matched by an unload
  void* eng_id;                 // the engine's global block
  XHENTRY* entries;
  XHEATTR* attribs;
  void* idb;                    // the opened shared object
};
typedef XHETBL* xhetptr;

struct XO_FID;
struct XC_FID;

// A library as a three-level name carries it: the libref (blank: the
// thread's default library) and the engine's handle of the library, which
// the layer sets before each engine call.
struct xhlibrary {
  char libref[XH_NAMELEN];
  void* libreb;     // not used by the layer
  void* libhandle;  // the engine's handle of the library (yhlibref.lib_handle)
  int32_t libflags;
};

// A member's three-level name: library, counted member name (at most 32
// characters), member type (8 characters, blank padded).
struct FNAME3 {
  xhlibrary lib;
  U_SNAME mem;
  char type[XH_NAMELEN];
};

// A password as the layer passes it on (three of them: read, write, alter).
struct WC_AUTH {
  char pw[8];
};

// A counted label: a 16-bit length and 256 characters, blank padded.
struct u_slabel {
  int16_t len;
  char text[256];
};
static_assert(sizeof(u_slabel) == 258);

// An assigned library (one per libref, in the control block's pool).
struct XH_LIB {
  XH_LIB* next;
  char engname[XH_NAMELEN];  // as given to the assignment
  void* enggcb;              // the engine's global block
  yhlibref libref;
  XHENTRY* tbl;
  char* phys;                // the physical name as the engine returned it
  int32_t physl;
  // Open data sets and byte-stream members of the library: each one is
  // pushed here when opened and must unlink itself when closed; the
  // library cannot be deassigned while either list is not empty.
  XO_FID* fidhead;
  XC_FID* fidhead_c;
  XHETBL* eng;
  int32_t def;               // 1: the libref equalled deflib at assignment
  XHEATTR* attrib;
  char* conn_string;         // the option text (secret: never logged)
  void* usertok;
};
typedef XH_LIB xhlib;

// The library control block of a thread.
struct XH_GCB {
  char eye[4];            // "XHGC"
  XH_LIB* libhead;        // newest first
  XMPOOL* pool;           // every XH_LIB and its strings; deleting it frees the block
  char deflib[XH_NAMELEN];
  void* mactbl;
  int32_t mactbll;
};

// Library information, filled by xhlinfo and xhlnext; the caller owns it.
struct XHLINFO {
  char libname[8];      // the libref, blank padded (in)
  char engname[8];
  char* phs_name;       // the library's physical name (not terminated)
  XHEATTR* attrib;
  int32_t phs_len;
  int64_t flags;        // 0
  void* lib_handle;     // the XH_LIB
  char filefmt[8];      // blanks
  int64_t growth[2];    // untouched
  void* mactbl;
  char* conn_string;    // secret: never log or list it
  void* usertok;
};

// Option bits of xhlasgn.  XH_ASG_SERVER: the assignment is the server's
// own (its format library and the like), never made from a client's text;
// only then may an engine take a user claimed in the option text for a
// user other than the calling client's.  Callers that pass a client's
// option text pass 0.
#define XH_ASG_SERVER 0x1

extern "C" {

// Process state: XHENGLOCK.  xhgblinit: 0, or a negative status.
int xhgblinit(void);
void xhgblterm(void);
// A library control block in a new pool (initial size 1000, growth 100);
// null when the pool or the block cannot be had.
XH_GCB* xhinit(void);
// Deletes the block's pool, and with it every XH_LIB; null does nothing.
void xhterm(XH_GCB* gcb);

void xhdeflib(const char* name);
void xhgetdeflib(char* out);
void xhdefmac(int32_t len, const void* bytes);
void xhdefmacinfo(int32_t* len, void** ptr);

// Assigns libref (8 characters) to engine engname (8 characters) with the
// physical name phys of physl bytes, the option bits `bits` (XH_ASG_*) and
// the NUL-terminated option text options (null: none; ";" ends the options
// as the end does).
int32_t xhlasgn(const char* libref, const char* engname, const char* phys, int32_t physl,
                int32_t bits, const char* options);
// The option bits of the assignment whose engine call the calling thread
// is making (0 outside one): an engine's assign asks for them.
int32_t xhasgbits(void);
int32_t xhdlasgn(const char* srclibref, const char* newlibref, const char* options, int32_t flag);
// Deassigns: the engine's status (the library is gone all the same),
// XH_RC_NOLIB, or XH_RC_INUSE while data sets or members are open on it.
int32_t xhldasn(const char* libref);
// Looks info->libname up (blank or NUL: the default library) and fills the
// rest: 0, or XH_RC_NOLIB with the libref as substitution string.
int32_t xhlinfo(XHLINFO* info);
// Walks the libraries; *cursor null at the start; XH_RC_EOL at the end.
int32_t xhlnext(void** cursor, XHLINFO* info);

// Loads or finds an engine (8 characters, a blank ends it early).
int32_t yheload(const char* engname, XHETBL** xhet);
int32_t yheunld(XHETBL* xhet);
// Hands the option text to the engine's parser in token runs.
int32_t yhepars(XHETBL* xhet, const char* options, void** bag, yhlibref* libref);
int32_t xovload(void* ignored, const char* engname, XHETBL** xhet, void** token);
void xovunld(void* token);

// Operations that exist for engines and are not supported.
int32_t xhlinfs(void);
int32_t xhlinfr(void);
int32_t xhllist(void);
int32_t xhcinfo(void);
int32_t xhpwcrp(void);
int32_t xhpwpst(void);
int32_t xhpwptk(void);
int32_t xhlock(void);
int32_t xhlockp(void);
void* xhlhand(void);
void* xhcegcb(void);
void xyhlenm(void);

}  // extern "C"
