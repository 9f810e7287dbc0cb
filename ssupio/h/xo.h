// Open data sets: a data set (rows of columns: a table, a view, a table of
// another database) is opened through the engine of its library; the layer
// keeps the open data set's record XO_FID, answers information requests,
// passes data-set options and other requests to the engine and closes it.
//
// A member of type "VIEW    " is opened through the engine its stored
// header names, after an access check against the header's acc_flags.
// That engine is loaded like a libref's: only when ENGINELIST allows it
// and only from ENGINEPATH (xh.h); "ZULDSV  " is read as "RYXODSV ".  The
// view's byte-stream member is handed to the view engine in
// XOPNSTR.view_fid, positioned after the header; xoclose closes it unless
// the engine took it over by setting the request's view_fid to null while
// it opened the view (it must then close it itself).
//
// Mode XO_VIEWREAD (input allowed on a view that grants no read right) is
// honoured only from xoopenin, the open of the server's own internal
// callers; xoopen drops it from the request.
//
// Records (xorec.cpp): a data set is selected (xvsele) before it is read
// by record id (XO_PHSOBS) or positioned; the layer's fast-path entries
// (fp_sup) hand the scan and insert loops over to the engine's (fp_engine)
// after the first successful get next or output append, and every failure
// or point puts the layer's back in force (fp.cur names the table).
//
// Memory: an XO_FID, its copy of the request, its column lists (xonlist,
// name: taken from the thread's pool with a length header, so that an
// engine or a compiled put that replaces them must take them the same way)
// and its record-id buffer live in the opening thread's pool.  An open data
// set is pushed on its library's fidhead list and taken off it when closed.
//
// Locking: none; an open data set belongs to the thread that opened it.
// Engine loading for views takes XHENGLOCK (xh.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "xc.h"
#include "xh.h"

struct TOKSTR;
struct XOWOP;
struct XIKLINK;
struct XV_GET;
struct XV_PUT;

// Open modes (XOPNSTR.opnmode); other bits are passed to the engine.
#define XO_INPUT 0x1
#define XO_OUTPUT 0x2
#define XO_UPDATE 0x8
#define XO_UPDATE2 0x4000
#define XO_VIEWREAD 0x1000   // input on a view without read right: xoopenin only
#define XO_ATTRCHG 0x8000    // column names, labels and formats may change
#define XO_OPENED 0x400      // added to openmode

// Statuses.
#define XO_RC_NOFID ((int32_t)0x8004000c)     // no data set given
#define XO_RC_VIEWOUT ((int32_t)0x8004003e)   // output to a read-only view
#define XO_RC_VIEWUPD ((int32_t)0x8004003f)   // update of a read-only view
#define XO_RC_VIEWNOUPD ((int32_t)0x80040008) // update not granted by the view
#define XO_RC_VIEWMODE ((int32_t)0x80040028)  // mode not granted by the view
#define XO_ST_DSNAME 0x04000A                 // low 24 bits: gets the data set's name
#define XO_RC_EOD ((int32_t)0x00010001)       // end of data
#define XO_RC_NOTSEL ((int32_t)0x8004000d)    // get before selection; incomplete key
#define XO_RC_INMISS ((int32_t)0x80040010)    // missing values for input without a buffer
#define XO_RC_MODE ((int32_t)0x80040028)      // not allowed in the open mode
#define XO_RC_NOCUR ((int32_t)0x8004002c)     // no current record
#define XO_RC_EMPTY ((int32_t)0x8004002d)     // rewind of an empty data set
#define XO_RC_NOREC ((int32_t)0x8004002e)     // no record read yet, or no output buffer
#define XO_RC_NOADD ((int32_t)0x80040007)     // the engine cannot append
// A delete the engine cannot do: the record was set to missing and
// rewritten instead (a warning; the row is still there).
#define XO_ST_DELUPD ((int32_t)0x0004002f)
#define XO_ST_NOTSUP 0x01000B                 // low 24 bits of an engine status: not supported

// The stored header of a view member (its first 120 bytes; a file layout).
struct YO_VHD {
  char engine[8];        // the engine that reads the view, blank padded
  uint64_t acc_flags;    // 0x1 read, 0x2 write, 0x4 update; 0: everything
  uint64_t expansion[13];
};
static_assert(offsetof(YO_VHD, acc_flags) == 8);
static_assert(offsetof(YO_VHD, expansion) == 16);
static_assert(sizeof(YO_VHD) == 120);
#define YO_VHD_READ 0x1
#define YO_VHD_WRITE 0x2
#define YO_VHD_UPDATE 0x4

// A column description (the engine fills one per column).
struct NAMESTR {
  char nid[4];               // "NAME"
  int64_t freespace[2];
  int16_t nfl, nfd, nifl, nifd;
  int16_t freespac[2];
  unsigned char free[4];
  int64_t nflags;
  int64_t npos;              // byte position in the record
  int32_t nlng;              // length in bytes
  int32_t user_lng;
  int16_t namelen, nlablen;
  char nform[32];
  char niform[32];
  unsigned char ntype;       // 1 numeric, 2 character
  unsigned char nsort, nindex, nfj;
  int64_t nfcode, nifcode;
  int64_t flags;
  void* nengptr;
  char* name_p;              // namelen characters
  char* label_p;
  int32_t nvar0;             // 1-based column number
  int16_t nflen;
  int64_t npadd;
  XIKLINK* nklink;
};
typedef NAMESTR* nameptr;

// One column of an open data set's name list.
struct XONLIST {
  char name[32];     // blank padded
  int64_t offset;    // position in the record
  int32_t type;      // 1 numeric, 2 character
  uint32_t len;
};
static_assert(sizeof(XONLIST) == 48);

// A fast-path entry table: the record entries and the handle to pass them.
typedef int32_t (*xofp_getn_t)(void* handle, char** rec);
typedef int32_t (*xofp_getr_t)(void* handle, char* rid, char** rec);
typedef int32_t (*xofp_pnt_t)(void* handle, char* rid);
typedef int32_t (*xofp_add_t)(void* handle, char** buf);
struct XOFPENT {
  xofp_getn_t getn;
  xofp_getr_t getr;
  xofp_pnt_t pnt;
  xofp_add_t add;
  void* fpfid;
};

// The fast-path header that callers read directly.
struct XOFAST {
  void* next;
  void* previous;
  char tag[4];
  XOFPENT* cur;      // the entry table in force
  char* buf;         // the current record
  int32_t _rc;
  void* bybuf;
  void* byfid;
  int64_t lrecl;
  int64_t fpflags;
  int64_t free;
};

struct XHSHRSTR {
  int16_t shr1;
  int16_t shr2;
};

// An encryption password: 8 characters or two 64-bit words.
union XOENCRYPT {
  char key[8];
  int64_t w[2];
};
static_assert(sizeof(XOENCRYPT) == 16);

struct XO_SORT_ORDER {
  char collate[8];   // collating sequence
  int32_t flags;
  int32_t count;
  void* list;        // the sort columns
};

struct WC_AUTH_MOD {
  WC_AUTH pw[3];
  WC_AUTH newpw[3];
};

// The open request (the caller's; the layer normalises some fields and
// keeps a copy).
struct XOPNSTR {
  FNAME3 name;
  int32_t opnmode;
  char owner[8];
  char group[8];
  int64_t firstobs;
  int64_t obs;
  int32_t maxrc;
  void* dkrptr;
  int64_t flags;
  int64_t pagesize;
  char compress[8];
  int32_t bcount;
  WC_AUTH auth[3];
  char reuse;
  char replace;
  char free_space[2];
  char type[8];        // data-set type; a NUL first character becomes blanks
  u_slabel label;      // a NUL first character of the text becomes blanks
  XHSHRSTR shr;
  void* peng_op;
  void* where;
  void* peng_lib;
  void* xhet;
  XC_FID* view_fid;    // set by the layer for a view (see above)
  int64_t sup_flags;
  void* pool_id;
  int32_t fileclose;
  XOFPENT* fast_path;  // set by the layer: the engine may fill it while it opens
  void* keyptr;
  void* sortordr;
  char filefmt[8];
  XOENCRYPT e;
  int64_t xpnd[2];
  void* mactbl;        // set by the layer from the library's macro table
  // Storage settings of a member being made, from its data-set options
  // (0: the library's or the engine's own): partition size in bytes, rows
  // per index segment, encoding.  The I/O block size goes in pagesize, the
  // compression in compress.
  int64_t partsize;
  int64_t segsize;
  int32_t encoding;
};

// An open data set's information, filled by the engine (item 1).
struct INFOSTR {
  char libname[8];
  U_SNAME memname;
  char memtype[8];
  int32_t max_rc;
  int64_t num_lrec;
  void* currec;
  int32_t opnmode;
  int32_t max_gen;
  char engine[8];
  double crdate, modate;
  int32_t num_vars, rid_len, radix_addr, unused2;
  char type[8];
  u_slabel label;
  int64_t rec_len;
  int64_t num_prec, num_del;
  XHSHRSTR shr;
  XHEATTR* attr;
  XO_SORT_ORDER sortedby;
  void* rca;
  int64_t flags;
  WC_AUTH_MOD authmod;
  char compress[8];
  int64_t bufsize;
  void* wh_tree;
  char auditlib[8];
  char filefmt[8];
  int64_t sh_flat_wh_len;
  XOENCRYPT e;
  int64_t growth;
};

// A record id: a code byte ('n' next, 'c', 'p', 'l', 'd' the beginning,
// '@' by number, '&' skip forward, '*' an engine id follows, 0 an engine
// id, '#' a saved engine id replayed by the layer), the number of '@' and
// '&' in bytes 8 to 15.  Engine ids are the engine's rid_len bytes.
struct XO_PHSOBS {
  char code;
  char pad[7];
  int64_t obs;
};
static_assert(sizeof(XO_PHSOBS) == 16);

// The caller's record parameter block.
struct XO_PARMS {
  struct XO_FID* fileid;
  char* irid;
  char* orid;
  char* recptr;
  int64_t obsnum;
  char* opcode;    // the record id of xopnt
  int64_t growth;
};

// A name or label copy the layer made for a column (freed when replaced
// and at close).
struct XVNCOPY;

// An open data set (one block of the thread's pool with its request copy).
struct XO_FID {
  XOFAST fp;
  char eye[4];            // "OFID"
  XH_LIB* lib;
  void* fd;               // the engine's handle
  XOPNSTR* opn;           // the copy of the request, in the same block
  XONLIST* xonlist;       // num_var entries (length header)
  NAMESTR** name;         // num_var pointers, filled by the engine (length header)
  int32_t num_var;
  XO_FID* libnext;        // the library's fidhead list
  XHENTRY* entries;
  XHEATTR* attrib;
  void* buf;              // not used
  int32_t sup_flags;
  char* scratch_buf;
  int64_t io_cnt;
  int64_t firstobs;
  FNAME3 fn;
  char type[8];
  char label[40];
  XO_SORT_ORDER sortedby;
  int32_t maxrc;
  int32_t openmode;       // opnmode | 0x400
  XOWOP* wh_active;       // the WHERE set last handed to the engine
  INFOSTR info;
  int32_t rid_flag;
  char* dummy_rid;        // a record-id buffer of at least ridlen bytes
  int32_t eng_flags;
  int32_t ndel, nupd;
  char* newrid;
  int32_t ridlen;
  XOFPENT fp_engine;
  XOFPENT fp_sup;
  XV_PUT* xvputl;
  XV_GET* xvgetl;
  NAMESTR* np;
  void* dkrptr;
  char* fid_scratch;      // a record buffer of the layer's own
  int64_t fid_scratchlen;
  XVNCOPY* ncopies;       // column names and labels the layer copied
};
typedef XO_FID* xofid;

// The engine slots this module calls.
typedef int32_t (*yoeopen_t)(void* enggcb, void** fd, XOPNSTR* opn);
typedef int32_t (*yoeclos_t)(void* fd, int32_t disposition);
typedef int32_t (*yoeropn_t)(void* fd, int32_t mode);
typedef int32_t (*yoepars_t)(void* enggcb, int32_t env, TOKSTR* tracker, int32_t* used,
                             XOPNSTR* opn);
typedef int32_t (*yoefix_t)(void* enggcb, XOPNSTR* opn);
typedef int32_t (*yveprji_t)(void* fd, int32_t* count);
typedef int32_t (*yveprjl_t)(void* fd, XONLIST* list, NAMESTR** names);
typedef int32_t (*yveprjf_t)(void* fd);
typedef int32_t (*yveallv_t)(void* fd);
typedef int32_t (*yoeinfo_t)(void* fd, int32_t item, void* where);
typedef int32_t (*yoeforc_t)(void* fd);
typedef int32_t (*yoewset_t)(void* fd, XOWOP* where);
typedef int32_t (*yoekeep_t)(void* fd, int32_t count, int32_t* columns, NAMESTR** name,
                             XONLIST** xonlist);
typedef int32_t (*yoeordr_t)(void* fd, int32_t a, int32_t b, int32_t* c, int32_t* d);
typedef int32_t (*yoesgrp_t)(void* fd, void* a1, void* a2, void* a3, void* a4, void* a5, void* a6);
typedef int32_t (*yoesget_t)(void* fd, char** rec);
typedef int32_t (*yosthcnt_t)(void* fd, int32_t count);
typedef int32_t (*yoeload_t)(void* fd, char** buf);
typedef int32_t (*yveprje_t)(void* fd, int64_t* lrecl);
typedef int32_t (*yoeadd_t)(void* fd, char* buf);
typedef int32_t (*yoeupd_t)(void* fd, char* buf);
typedef int32_t (*yoedel_t)(void* fd);
typedef int32_t (*yoenote_t)(void* fd, char* rid);
typedef int32_t (*yoen2rd_t)(void* fd, int64_t n, char* rid);
typedef int32_t (*yoerd2n_t)(void* fd, char* rid, int64_t* n);

extern "C" {

// Opens the data set named by opn->name in mode opn->opnmode: 0 and *fid,
// or a status (0x80010005 for an unassigned library, as the callers
// expect).  XO_VIEWREAD is dropped from the request.
int32_t xoopen(XO_FID** fid, XOPNSTR* opn);
// The same for the server's own callers: XO_VIEWREAD is honoured.
int32_t xoopenin(XO_FID** fid, XOPNSTR* opn);
// Reopens in another mode (output is refused: 0x80010005).
int32_t xoreopn(XO_FID* fid, int32_t mode);
// Ends the compiled puts, then the gets, closes the data set in the
// engine, closes the view's member and frees everything; the engine's
// status.
int32_t xoclose(XO_FID* fid, int32_t disposition);
int32_t xoinfo(XO_FID* fid, int32_t item, void* where);
int32_t xofix(XOPNSTR* opn);
// Data-set options for opn: env is the caller's context (1 read, 3 change).
int32_t xoopt(int32_t env, const char* options, XOPNSTR* opn);

// Pass-throughs to the engine.
int32_t xoforce(XO_FID* fid);
int32_t xowset(XO_FID* fid, XOWOP* where);
int32_t xokeep(XO_FID* fid, int32_t* columns, int32_t count);
int32_t xoordr(XO_FID* fid, int32_t a, int32_t b, int32_t* c, int32_t* d);
int32_t xvnamfr(XO_FID* fid);
int32_t xvallv(XO_FID* fid, int32_t* count);
int32_t xosetgrp(XO_FID* fid, void* a1, void* a2, void* a3, void* a4, void* a5, void* a6);
int32_t xogetrec(XO_FID* fid, char** rec);
int32_t xosthcnt(XO_FID* fid, int32_t count);

// Records: the layer's fast-path entries (the handle is the XO_FID) and
// output loading.
int32_t yogetn(void* fid, char** rec);
int32_t xogetr(void* fid, char* rid, char** rec);
int32_t yopnt(void* fid, char* rid);
int32_t yyoadd(void* fid, char** ignored);
int32_t yoload(XO_FID* fid);
int32_t xoload(XO_FID* fid);

// Selects the data set for record I/O (before xogetr): an output data set
// starts loading; otherwise the record length and buffer are set up and
// the data set is rewound.  A second call does nothing.
int32_t xvsele(XO_FID* fid);
// Positioning: xopnt is yopnt(pb->fileid, pb->opcode); yopnt2 points at
// 'd'.
int32_t xopnt(XO_PARMS* pb);
int32_t yopnt2(XO_FID* fid);
// Rewrites the current record (pb->recptr, when given, copied over the
// record buffer first) or deletes it.  A delete the engine cannot do sets
// the record to missing, rewrites it and answers XO_ST_DELUPD.
int32_t xoupd(XO_PARMS* pb);
int32_t xodel(XO_FID* fid);
// Record ids: the current record's (into pb->orid), of record number n,
// and the number of an id.
int32_t xonote(XO_PARMS* pb);
int32_t xon2rid(XO_FID* fid, int64_t n, char* rid);
int32_t xorid2n(XO_FID* fid, char* rid, int64_t* n);
// Sets every column of buf (null: the record buffer) to missing: numbers
// ".", characters blanks.
int32_t xvmiss(XO_FID* fid, char* buf);
// Records the outcome of a fast-path call (a failure puts the layer's
// entries back in force); answers status.  *rec, when given, becomes null.
int32_t xofprc(XO_FID* fid, int32_t status, int32_t flag, char** rec);
// Stores status in maxrc and answers it.
int32_t yyorc(XO_FID* fid, int32_t status);

// An integrity-constraint request (no engine keeps constraints: xocset
// refuses every request with XH_RC_NOTSUP and changes nothing).
struct XO_IC {
  int32_t type;     // 1 UNIQUE, 2 CHECK
  int32_t flags;
  const char* name; // the constraint's name
  int32_t namelen;
  int32_t nvar;     // UNIQUE: the number of columns
  void* more;       // UNIQUE: nvar 8-character column names; CHECK: the condition
};
int32_t xocset(XO_FID* fid = nullptr, XO_IC* ic = nullptr);

// Not supported.
int32_t xomsg(void);
int32_t xoobsm(void);
int32_t xopwreq(void);
int32_t xorecal(void);
int32_t xosrec(void);
int32_t xoinfsy(void);
int32_t xoinfsr(void);
int32_t xoparse(void);
int32_t xyopars(void);
int32_t xyopfre(void);
int32_t xofcomp(void);
int32_t xounlk(void);
int32_t xowhatr(void);   // -1
void* xowhbtr(void);     // null
void* xofnxt(void);      // null
void xonorep(void);

}  // extern "C"
