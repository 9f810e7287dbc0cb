// Table and temporary-file routines for table engines.  An engine that keeps
// its tables in the server's table storage assigns a library over a path
// list (xqlasgn), opens members of it for reading or update (ryxoopen,
// ryxoupdate), describes them (ryxoinfo, ryxogetnpp), reads and writes rows
// through row control blocks (xqnewrd, xqnewwr, xqreadv, xqwritev, xqgetr),
// pre-extends a member (ryxogrow) and closes it (ryxoclose).  Character
// columns are transcoded between the table's encoding and the client's
// (xqnlsinit, xqitptrans, xqotptrans, xqnlsterm).  Scratch files that vanish
// when closed are made over the work directories (xqtmpfil and its
// companions).  Every routine is exported by name; the handles are opaque to
// the engines.
//
// Locking: the library-name counter of xqlasgn is atomic.  A member handle
// is used by one thread at a time, except that several threads may each
// drive their own row control block on one handle: what they share there is
// the transcoding state, where each pipeline is used under its own mutex
// (itplock, otplock) with a scratch buffer guarded by the same mutex, and
// the loss counters, which are raised atomically.  Between processes,
// sharing rests on the member lock taken at open (oflags value 2).  A spill
// file handle belongs to one thread at a time.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "dacur.h"
#include "dahelp.h"
#include "dalib.h"
#include "darc.h"
#include "dalk.h"
#include "daopn.h"
#include "hs.h"
#include "hslist.h"
#include "hsnls.h"
#include "hsqknls.h"

typedef int64_t xq_obsno_t;  // row number, from 1
typedef int64_t xq_int64_t;  // count or size
typedef int64_t xq_off64_t;  // byte offset of a spill file
typedef char xq_ekey_t[12];  // key of an encrypted table

// Status codes of these routines.
#define XQ_RC_NOMEM ((int32_t)0x80000407)      // no memory for a handle
#define XQ_RC_IOBMEM ((int32_t)0x80000408)     // no memory for a row control block
#define XQ_RC_OPEN ((int32_t)0x80010005)       // the member could not be opened
#define XQ_RC_RANGE ((int32_t)0x8001000E)      // column number outside the table
#define XQ_RC_TMPDOMAIN ((int32_t)0x80000408)  // TMPDOMAIN lookup failed
#define XQ_RC_TPFAIL ((int32_t)0x80000411)     // transcoding failed
#define XQ_RC_ITPTRUNC ((int32_t)0x8000041B)   // input value cut short
#define XQ_RC_OTPTRUNC ((int32_t)0x8000041C)   // output value cut short
#define XQ_RC_ITPMAP ((int32_t)0x8000041D)     // input characters substituted
#define XQ_RC_OTPMAP ((int32_t)0x8000041E)     // output characters substituted
#define XQ_RC_EOF ((int32_t)0x00000206)        // end of data (table storage's)

// Open flags (oflags).
#define XQ_OF_COUNTLOSS 0x1  // transcoding losses are counted, not errors
#define XQ_OF_MEMLOCK 0x2    // take the member lock, share the table dynamically

// Transcoding flags (tpflags).
#define XQ_TP_INPUT 0x1   // input pipeline wanted
#define XQ_TP_OUTPUT 0x2  // output pipeline wanted
#define XQ_TP_OWNENV 0x4  // clenv belongs to the handle

// One table member opened for an engine.
struct XQ_FID {
  DA_LIB* dalib;
  DA_FID* dafid;
  DA_LOCK* dalid;
  U_SNAME dsname;
  da_opnmode_t opnmode;
  int32_t oflags;
  hs_nlsenv_t* clenv;
  // Transcoding state.
  QKExtensionh nls;
  QKNLSPipelineh itph;
  QKNLSPipelineh otph;
  int32_t* tpnvar0;
  QKNLScei datacei;
  QKNLScei clientcei;
  QKNLS_Trans_Opts_S topts;
  int32_t tpflags;
  int32_t ntrans;
  uint32_t nitptrunc;  // raised atomically
  uint32_t nitpmap;
  uint32_t notptrunc;
  uint32_t notpmap;
  // Each pipeline is used under its mutex, with its scratch buffer of
  // scrlen bytes (the longest converted column): the conversion writes
  // there and the result is copied back into the row.
  pthread_mutex_t itplock;
  pthread_mutex_t otplock;
  char* itpscr;
  char* otpscr;
  int32_t scrlen;
};
typedef XQ_FID xq_fid_t;

// The table facts of ryxoinfo kind 2.
struct RYXOINFO {
  char dstype[8];
  xq_obsno_t numobs;
  xq_obsno_t numdelete;
  xq_int64_t partsize;
  xq_obsno_t partfactor;
  xq_obsno_t idxsegsize;
  int32_t numvar;
  int32_t obslen;
  int32_t blocksize;
  int32_t blockfactor;
  int32_t numindex;
  char diskcomp[8];
  char encrypt[8];
  int32_t label_l;
  char label[256];
};
typedef RYXOINFO ryxoinfo_t;
static_assert(offsetof(RYXOINFO, numobs) == 8);
static_assert(offsetof(RYXOINFO, numdelete) == 16);
static_assert(offsetof(RYXOINFO, partsize) == 24);
static_assert(offsetof(RYXOINFO, partfactor) == 32);
static_assert(offsetof(RYXOINFO, idxsegsize) == 40);
static_assert(offsetof(RYXOINFO, numvar) == 48);
static_assert(offsetof(RYXOINFO, obslen) == 52);
static_assert(offsetof(RYXOINFO, blocksize) == 56);
static_assert(offsetof(RYXOINFO, blockfactor) == 60);
static_assert(offsetof(RYXOINFO, numindex) == 64);
static_assert(offsetof(RYXOINFO, diskcomp) == 68);
static_assert(offsetof(RYXOINFO, encrypt) == 76);
static_assert(offsetof(RYXOINFO, label_l) == 84);
static_assert(offsetof(RYXOINFO, label) == 88);
static_assert(sizeof(RYXOINFO) == 344);

// ryxoinfo kinds.
enum xq_info_t : int32_t {
  XQ_INFOOBSLEN = 0,
  XQ_INFONOBS = 1,
  XQ_INFOREC = 2,
  XQ_INFONIDX = 3,
  XQ_INFOIDXNAMES = 4,
  XQ_INFONAME = 5,
  XQ_INFOCEI = 6,
  XQ_INFOLOCALE = 7,
  XQ_INFODAFID = 8,
  XQ_INFOOBSLEN8 = 9,
  XQ_INFOXFERSIZE = 10,
  XQ_INFOXFERFACTOR = 11,
  XQ_INFOMINMAX = 12,
  XQ_INFOOFLAGS = 13,
};

// A row control block: the buffer record, installed as its cursor's buffer
// vector, and the cursor; the block buffer and the row-number vector, when needed,
// follow it in the same allocation.
struct XQ_IOB {
  DA_IOB daiob;
  DA_IOCB* iocb;  // the table-storage cursor
  XQ_FID* xqfid;
  int32_t obsperbuf;    // block-buffer mode: most rows handed out per read
  xq_obsno_t blockobs;  // block-buffer mode: first row in the buffer
  xq_obsno_t obsnum;    // block-buffer mode: next row to hand out
  int32_t numobs;       // block-buffer mode: rows not yet handed out
  int32_t flags;        // XQ_IOB_*
  // A row-number vector of its own, made when xqsetrd installs a larger
  // buffer than the record's vector serves on a table with deleted rows.
  xq_obsno_t* ownvec;
  int32_t veclen;       // entries of the vector in use (either one)
};
typedef XQ_IOB xq_iob_t;
static_assert(offsetof(XQ_IOB, daiob) == 0, "the cursor's buffer vector is the record");

#define XQ_IOB_READ 0x1
#define XQ_IOB_WRITE 0x2
#define XQ_IOB_BLOCK 0x4

// Cursor mode words.
#define XQ_IOM_READ 0x19
#define XQ_IOM_WRITE 0x15
#define XQ_IOM_INPLACE 0x215

// One spill file.
struct XQ_TMPFILE {
  DA_FD* dafd;
  xq_off64_t loc;
  DA_FDSTR fstr;
  char fileName[80];
};
typedef XQ_TMPFILE xq_tmpfile_t;

// Room xqtmpdomain needs in its buffer (the option's longest value).
#define XQ_TMPDOMLEN 32

// Attempts at a fresh spill-file name before xqtmpfil gives up.
#define XQ_TMPTRIES 1000

extern "C" {

// ---- members
int32_t xqlasgn(const char* physpath, void** newlib);
int32_t xqldeasgn(void* vlib);
int32_t ryxoopen(void* vlib, const char* dsname, int32_t dsnamelen, const char* dstype,
                 int32_t gennum, const char* ekey, int32_t client_cei, const char* client_locale,
                 int32_t client_locale_l, int32_t oflags, void** newfid);
int32_t ryxoupdate(void* vlib, const char* dsname, int32_t dsnamelen, const char* dstype,
                   const char* ekey, int32_t client_cei, const char* client_locale,
                   int32_t client_locale_l, int32_t oflags, void** newfid);
int32_t ryxoclose(void* vfid);
int32_t ryxoinfo(void* vfid, int32_t which, void* ibuf);
int32_t ryxogetnpp(void* vfid, int32_t nvar0, DA_NAMESTR** npp);
// Test hook: the name counter's next value.
void xqsetlibseq(uint16_t next);

// ---- rows
int32_t xqnewrd(void* vfid, int32_t bufsize, void* iobuf, void** newiocb);
int32_t xqnewwr(void* vfid, int32_t bufsize, void* iobuf, int32_t flags, void** newiocb);
int32_t xqfreerd(void* viocb);
int32_t xqfreeio(void* viocb);
int32_t xqsetloc(void* viocb, xq_obsno_t obsnum);
xq_obsno_t xqcurloc(void* viocb);
int32_t xqreadv(void* viocb, int32_t* numobs, char** bufp, xq_obsno_t** obsvec);
int32_t xqwritev(void* viocb, int32_t numobs);
int32_t xqgetr(void* viocb, xq_obsno_t obsnum, char** bufp);
int32_t xqsetrd(void* viocb, int32_t bufsize, void* iobuf);
int32_t ryxogrow(void* vfid, xq_int64_t numadd);
// Test hook: when set, ryxogrow fails with this status after growing the
// data file (before the header is written).
void xqsetgrowfail(int32_t rc);

// ---- transcoding
int32_t xqnlsinit(XQ_FID* xqfid);
void xqnlsterm(XQ_FID* xqfid);
int32_t xqitptrans(XQ_FID* xqfid, char* obsbuf, int32_t numobs, int32_t* numtrans);
int32_t xqotptrans(XQ_FID* xqfid, char* obsbuf, int32_t numobs, int32_t* numtrans);

// ---- spill files and work paths
int32_t xqtmpfil(void** tfd);
int32_t xqtmprd(void* tfd, void* bufp, int32_t bufsiz);
int32_t xqtmpwr(void* tfd, const void* bufp, int32_t bufsiz);
xq_off64_t xqtmpseek(void* tfd, xq_off64_t offset, int32_t whence);
int32_t xqtmpclose(void* tfd);
int32_t xqworkpath(int32_t flags, int32_t* npath, char*** ppvec);
void xqworkfree(int32_t npath, char** ppvec);
int32_t xqtmpdomain(char* tmpdom, int32_t* tmpdomlen);

}  // extern "C"
