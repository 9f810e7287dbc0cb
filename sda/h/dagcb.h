// Table storage's process-wide block DA_GCB, the method tables of libraries
// (DA_LIBMT) and open tables (DA_FIDMT) with the templates they are copied
// from, start-up and end (dainit, daterm), and the library path file
// ".ryxolib11" with its path records (StorePath, LoadPath, CheckPath).
//
// Locking: dainit runs on the start-up thread before other threads use
// table storage (a second call only restarts the file layer).  Afterwards
// each list of the block has its own mutex: libLock guards libs and libseq,
// lcbLock the member lock records, libFileLock libFileList and the
// reference counts of the path files in it, ranseqLock ranseqSeed and
// seqLock seqSeed; no operation holds two of them at once.  The codec
// list xcbs is guarded by the codec registry's own mutex (dacodec.h).
// The templates and the option fields never change after dainit.  A path
// file is guarded by the locks of its DA_LFH (dalib.h), not by this block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "dafio.h"
#include "dalist.h"
#include "damdf.h"
#include "dapath.h"
#include "dauio.h"
#include "hs.h"

// ------------------------------------------------------------ status codes
#define DA_RC_WPDEFAULT ((hs_int32_t)0x00000205)   // WORKPATH failed validation; default used
#define DA_RC_NODATAPATH ((hs_int32_t)0x80000213)  // a data path does not exist
#define DA_RC_NOIDXPATH ((hs_int32_t)0x80000214)   // an index path does not exist
#define DA_RC_NOMETAPATH ((hs_int32_t)0x80000215)  // a metadata path does not exist
#define DA_RC_NOTMPDIR ((hs_int32_t)0x80000217)    // no temporary directory for work files
#define DA_RC_BADLIBF ((hs_int32_t)0x80000221)     // library path file not valid
#define DA_RC_NOLIBF ((hs_int32_t)0x80000226)      // path file missing, library read-only
#define DA_RC_PATHREAD ((hs_int32_t)0x80000249)    // path record read failed or short
#define DA_RC_THRLOCK ((hs_int32_t)0x8000038b)     // in-process lock failure

// ------------------------------------------------------------ object types
// Defined with the operations that make them.
struct DA_LIB;         // library (dalib.h)
struct DA_FID;         // open table
struct DA_OPNSTR;      // open request
struct DA_DIR;         // member listing
struct DA_LOCK;        // member lock record
struct DA_UF;          // utility file
struct DA_NAMESTR;     // column descriptor
struct DA_IOCB;        // row cursor (dahelp.h)
struct DA_IDX;         // open index component
struct DA_KEYSTR;      // index key description
struct DA_KEYSTAT;     // index key statistics
struct DA_DMP;         // delete-map handle
struct DA_SORTINFO;    // sort information of a table
struct DA_BACKUPINFO;  // backup information of a table
struct U_SNAME;        // counted name: 16-bit length, 32 characters

// ------------------------------------------------------------ method tables
// Every operation takes its object first and answers a status (getcdfobs
// answers a row number).  Tables are copied whole from the templates of
// DA_GCB: a library when it is assigned, an open table when it is opened
// (which then replaces a few slots).  A template slot whose operation this
// process does not offer holds a stand-in answering not supported
// (danoval); setshare alone stays empty (null) in every template.
struct DA_LIBMT {
  hs_int32_t (*openfid)(DA_LIB* lp, DA_OPNSTR* ostr, DA_FID** newfp);
  hs_int32_t (*freelib)(DA_LIB* lp);
  hs_int32_t (*opendir)(DA_LIB* lp, da_flags_t flags, DA_DIR** dirp);
  hs_int32_t (*readdir)(DA_LIB* lp, DA_DIR* dirp, U_SNAME* memname, char* memtype, char* owner,
                        int32_t* ownlen, da_flags_t* flags, int32_t* version);
  hs_int32_t (*closedir)(DA_LIB* lp, DA_DIR* dirp);
  hs_int32_t (*exists)(DA_LIB* lp, U_SNAME* memname, const char* memtype, da_flags_t flags,
                       char* owner, int32_t* ownlen, int32_t* version, da_flags_t* mflags,
                       char* password, int32_t* password_len);
  hs_int32_t (*rename)(DA_LIB* lp, U_SNAME* oldname, const char* oldtype, U_SNAME* newname,
                       const char* newtype);
  // The slot `delete` (a keyword of the language).
  hs_int32_t (*delete_)(DA_LIB* lp, U_SNAME* memname, const char* memtype);
  hs_int32_t (*lockmem)(DA_LIB* lp, U_SNAME* memname, const char* memtype, int32_t level,
                        int32_t omode, int32_t tid, da_flags_t dynflag, DA_LOCK** lid,
                        int32_t* ownpid);
  hs_int32_t (*unlockmem)(DA_LIB* lp, DA_LOCK* lid, int32_t level, int32_t omode, int32_t tid);
  hs_int32_t (*workfile)(DA_LIB* lp, da_flags_t opnflags, DA_FD** rfd);
  hs_int32_t (*convertlock)(DA_LIB* lp, DA_LOCK* lid, int32_t level, int32_t omode,
                            int32_t nmode, int32_t tid, int32_t* ownpid);
  hs_int32_t (*openutl)(DA_LIB* lp, U_SNAME* memname, const char* memtype, char* owner,
                        da_flags_t ioflags, DA_UF** newuf);
};
static_assert(sizeof(DA_LIBMT) == 13 * sizeof(void*));

struct DA_FIDMT {
  hs_int32_t (*closefid)(DA_FID* fp);
  hs_int32_t (*reopenfid)(DA_FID* fp, DA_OPNSTR* ostr);
  hs_int32_t (*force)(DA_FID* fp, da_flags_t flags);
  hs_int32_t (*fix)(DA_FID* fp);
  hs_int32_t (*defvars)(DA_FID* fp, int32_t nvars, DA_NAMESTR* vars);
  hs_int32_t (*getiocb)(DA_FID* fp, da_flags_t iom, DA_IOCB** iocbp);
  hs_int32_t (*addidx)(DA_FID* fp, U_SNAME* name, da_flags_t keyflags, int32_t nkeys,
                       int32_t* varnums);
  hs_int32_t (*dropidx)(DA_FID* fp, U_SNAME* name, da_flags_t dropflags);
  hs_int32_t (*replaceidx)(DA_FID* fp, U_SNAME* target, U_SNAME* source, da_flags_t dropflags);
  hs_int32_t (*openidx)(DA_FID* fp, U_SNAME* name, da_flags_t flags, DA_IDX** idx);
  hs_int32_t (*queryidx)(DA_FID* fp, int32_t varnum, int32_t* count, DA_KEYSTR*** keys);
  hs_int32_t (*queryicb)(DA_FID* fp, U_SNAME* name, DA_KEYSTR** key);
  hs_int32_t (*setkeystat)(DA_FID* fp, U_SNAME* name, DA_KEYSTAT* stat);
  hs_int32_t (*delobs)(DA_FID* fp, hs_obsno_t obsno);
  hs_int32_t (*getdelmap)(DA_FID* fp, DA_DMP** dmp);
  hs_int32_t (*truncobs)(DA_FID* fp, hs_obsno_t numobs);
  hs_int32_t (*setsortinfo)(DA_FID* fp, DA_SORTINFO* sinfo);
  hs_int32_t (*dropvars)(DA_FID* fp, int32_t ndrop, int32_t* nvar0);
  hs_int32_t (*setshare)(DA_FID* fp, int32_t smode);
  hs_int32_t (*setbackup)(DA_FID* fp, DA_BACKUPINFO* binfo);
  hs_int32_t (*getinfo)(DA_FID* fp, int32_t kind, void* where);
  hs_obsno_t (*getcdfobs)(DA_FID* fp, int32_t memnum, hs_obsno_t memobs);
  hs_int32_t (*vercryptpw)(DA_FID* fp, DA_OPNSTR* ostr);
  hs_int32_t (*setrange)(DA_FID* fp, int32_t count, char** wheretexts);
  hs_int32_t (*settranscodenvar0)(DA_FID* fp, int32_t nvar0, da_flags_t tpflags);
};
static_assert(sizeof(DA_FIDMT) == 25 * sizeof(void*));

// The delete-map handle DA_DMP (the getdelmap slot of an open table) is in
// dadmp.h.

// ------------------------------------------------------------ global block
struct DA_GCB {
  pthread_mutex_t libLock;      // guards libs and libseq
  DA_LIST libs;                 // assigned libraries (DA_LIBP), newest first
  pthread_mutex_t shmcbLock;    // guards shmcbs
  DA_LIST shmcbs;               // shared-memory segment blocks; always empty
  DA_LIBMT libmt_d;             // template of libraries assigned with the debug switch
  DA_LIBMT libmt_r;             // template of all other libraries
  DA_FIDMT fidmt_d;             // not used
  DA_FIDMT fidmt_r;             // input opens
  DA_FIDMT fidmt_l;             // output, update, append and utility opens
  DA_FIDMT fidmt_f;             // invalidated opens: everything but close fails
  DA_FIDMT fidmt_c;             // cluster tables, filled by the cluster start-up
  int32_t sysPageSize;          // system page size
  int32_t numCpu;               // processors on line
  int32_t maxOpen;              // largest number of open files of the process
  int32_t maxFileSize;          // soft file-size limit (INT32_MAX when larger)
  int procfd;                   // the process's /proc directory, read-only
  pthread_mutex_t lcbLock;      // guards lcbs and every member lock record
  DA_LIST lcbs;                 // member lock records DA_LOCK of the process
  DA_LIST xcbs;                 // registered codecs DA_XCB (dacodec.h)
  pthread_mutex_t libFileLock;  // guards libFileList and the counts in it
  DA_LIST libFileList;          // open library path files DA_LFH, oldest first
  pthread_mutex_t ranseqLock;   // guards ranseqSeed
  int64_t ranseqSeed;           // state of the process-wide uniform generator
  pthread_mutex_t seqLock;      // guards seqSeed
  uint32_t seqSeed;             // process-wide counter; starts at 1
  int32_t mmaplimit;            // MMAPLIMIT: largest mapping allowed
  int32_t mmaplowmem;           // MMAPLOWMEM: least address space left free
  int32_t allowmmap;            // ALLOWMMAP
  int32_t traceio;              // not used: I/O tracing is switched by DA_TRACEIO
  char defcompress[8];          // DEFCOMPRESS: codec of "DEFAULT " compression
  char defencrypt[8];           // DEFENCRYPT: codec of "DEFAULT " encryption
  int32_t dpfdirectio;          // DPFDIRECTIO
  size_t miniobuf;              // 65536 once the options were read, else 0
  int32_t libseq;               // sequence number of the last library made
  int32_t nlstranscode;         // NLSTRANSCODE
  int32_t transferratio;        // TRANSFERRATIO
};

// Codecs of "DEFAULT " compression and encryption unless DEFCOMPRESS and
// DEFENCRYPT name others.
#define DA_DEFCOMPRESS "RYXORLC2"
#define DA_DEFENCRYPT "RYXOCRYP"

// ------------------------------------------------------------ path file
#define DA_LIBFNAME ".ryxolib11"
#define DA_LIBFNAMELEN 10
#define DA_LIBFVERSION 0x01010004
#define DA_LIBFVERMASK 0xFFFF0000u
#define DA_LIBFVERTOP 0x01010000u
#define DA_LIBHDRLEN 272
#define DA_LIBNLINKS 32
// Links of the header: the records of the three path lists and the owner.
#define DA_LIBLNKMETA 0
#define DA_LIBLNKDATA 1
#define DA_LIBLNKIDX 2
#define DA_LIBLNKOWNER 4

// The header at offset 0, host byte order.
struct DA_LIBHDR {
  int32_t version;  // DA_LIBFVERSION when written
  int32_t length;   // 272
  int32_t flags;    // library flags & 0xFFFF
  int32_t pad;
  double links[DA_LIBNLINKS];  // file offsets of the records, -1.0 when none
};
static_assert(sizeof(DA_LIBHDR) == DA_LIBHDRLEN);
static_assert(offsetof(DA_LIBHDR, flags) == 8);
static_assert(offsetof(DA_LIBHDR, links) == 16);

// Path modes of a path record.
enum da_pmod_t : int32_t {
  DA_PMODANY = 0,  // on reading: accept any stored mode
  DA_PMODLINEAR = 1,
  DA_PMODSTRIPED = 2,
};

// A path record: this head, then npaths entries of a 4-byte length and
// that many bytes of path text (no terminator, ending in "/").
struct DA_LIBPATH {
  int32_t pmod;
  int32_t nstripes;  // npaths for a striped list in a file created for it, else 0
  int32_t npaths;
  uint32_t pathoff;  // offset of the first entry: the record's own offset + 16
};
static_assert(sizeof(DA_LIBPATH) == 16);

// The owner record (DA_OWNODS, damdf.h) follows the path records.

// Library flags (header flags and DA_LIB flags).
#define DA_LIBF_METADIR 0x1    // the metadata list is the library directory alone
#define DA_LIBF_DATADIR 0x2    // the data list is the library directory alone
#define DA_LIBF_IDXDIR 0x4     // the index list is the library directory alone
#define DA_LIBF_WORKTMP 0x8    // the work list is the default temporary directory
#define DA_LIBF_NOTUFS 0x10000 // a path lies on a file system other than UFS

// Open flags of a path file.
#define DA_LFO_RDWR 0x1
#define DA_LFO_RDONLY 0x2
#define DA_LFO_CREATED 0x4
#define DA_LFO_RDLOCKED 0x10  // the process holds the file's shared record lock

// Access modes of CheckPath.
#define DA_CKP_STATUS 0
#define DA_CKP_READ 4
#define DA_CKP_RDWR 6

extern "C" {

extern DA_GCB* dagcb;

// Builds the block on the first call (0x80000227 no memory, 0x8000021f the
// process directory cannot be opened, or the failure of the cluster or
// codec start-up, after which no block is kept); every call then starts
// the file layer again.
hs_int32_t dainit(void);
// Frees every library through its freelib slot, ends the codecs
// (daxcterm), frees the block and stops the file layer.  Returns 0.
hs_int32_t daterm(void);

// The stand-ins of unavailable operations: 0x8000022e not supported for
// this object; 0x8000021d the open was invalidated.
hs_int32_t danoval(void);
hs_int32_t dafatal(void);
// Set every slot of a table to the not-supported stand-in (setshare: null).
void danovfid(DA_FIDMT* mt);

// Reports each path with a non-zero status ("%s: Path %s is invalid:
// Reason=%s") and, for modes 4 (read) and 6 (read and write), each path the
// process cannot access in that mode, whose status becomes 0x80000224.
// Answers the status of the last bad path, 0 when none.
hs_int32_t CheckPath(const char* label, int32_t mode, int32_t count, DA_PATHINFO* vec);
// Reads the path record at offset: a new vector of *count entries (null
// when empty).  pmod non-zero must equal the stored mode (else 0x80000220).
// Counts and lengths are checked against the file's size, and a path text
// holding a zero byte is refused (0x80000221);
// short reads give 0x80000249.  ORs 0x10000 into *libflags for every path
// not on UFS.
hs_int32_t LoadPath(int fd, int32_t pmod, int64_t offset, int32_t* count, DA_PATHINFO** vec,
                    uint32_t* libflags);
// Writes a path record at *offset and advances *offset past it; opnflags
// are the path file's open flags (DA_LFO_*).  A failed write cuts the file
// back to *offset and answers 0x80000229 (no space) or 0x8000023c.
hs_int32_t StorePath(int fd, int32_t pmod, uint32_t opnflags, int32_t count,
                     const DA_PATHINFO* vec, int64_t* offset, uint32_t* libflags);

}  // extern "C"
