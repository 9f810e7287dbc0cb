// The base host access method ZULXBAM: filerefs (logical names of up to 8
// characters) bound to physical files (a disk file, a list of directories,
// or the dummy device), file options and host file names, directories of
// member files, and files opened for records in the formats of the option
// block, with their positions.  The dispatching layer (xx.h) reaches these
// entries through the method's entry table; each is also exported by name.
//
// Names are 8-character blank-padded fields; a physical name length of -1
// means NUL-terminated.  Every entry returns a status (0 success; bit 31
// an error; group 9 the external-file codes below); a status given with a
// substitution stores it (xrmksub, one string) before the entry returns.
//
// Host paths are confined.  A fileref can name only files that lie, once
// symbolic links are resolved, under one of the directories of the setting
// FILEROOTS (absolute directories separated by ":"; unset or empty: no
// host file at all, only the dummy device); a path with a ".." component
// is refused as well, both with WX_RC_PERM.  Physical names given to
// wxasgn expand "!" environment references only when the setting
// FILEENVREFS is "1" or "YES" (otherwise a "!" gives WX_RC_NOPNAME), and
// a word of a client's physical name is never replaced by an environment
// variable of that name.  Both settings are read from the option block,
// else the environment, when the method's block is made (wxinit).  Paths
// are checked at assignment and again when a file, directory or member is
// opened or a file deleted.
//
// Locking: VX_GCB.lock guards the fileref, physical-file and open lists and
// the counts in their records (nlinks, multi, inlock, outlock) and a
// directory's host handle.  Reads, writes, flushes and positioning of one
// open file are not locked: they belong to the thread that uses the file.
// Lock order: the dispatching layer's lock, then VX_GCB.lock, then the host
// file layer's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvtoken.h"
#include "vx.h"

// ------------------------------------------------------------- statuses
#define WX_RC_ISDIR ((int32_t)0x00090002)     // wxmexst: the member is a directory
#define WX_RC_NEXTFILE ((int32_t)0x00090003)  // the next file of a list begins
#define WX_RC_NOTASGNW ((int32_t)0x00090004)  // fileref not assigned (warning)
#define WX_RC_NOTDISK ((int32_t)0x00090005)   // existence test on a non-disk device
#define WX_RC_NOFILEW ((int32_t)0x00090006)   // the file does not exist (warning)
#define WX_RC_GENNAME ((int32_t)0x00090008)   // wxnext: a generated name
#define WX_RC_TRUNC ((int32_t)0x00090009)     // record truncated
#define WX_RC_NOTASGN ((int32_t)0x80090004)   // fileref not assigned
#define WX_RC_NOFILE ((int32_t)0x80090006)    // file not found
#define WX_RC_BADDEV ((int32_t)0x8009000b)    // unknown device type
#define WX_RC_NOLEN ((int32_t)0x8009000c)     // no length argument, or too long a request
#define WX_RC_BADNAME ((int32_t)0x8009000e)   // invalid fileref name
#define WX_RC_BADMODE ((int32_t)0x8009000f)   // invalid mode, output to a list or member
#define WX_RC_DIRONLY ((int32_t)0x80090010)   // directories only; wxname: bad file name
#define WX_RC_NOPNAME ((int32_t)0x80090011)   // no physical name; invalid argument
#define WX_RC_SEEK ((int32_t)0x80090012)      // seek missed; not on a record boundary
#define WX_RC_BADFMT ((int32_t)0x80090013)    // record format or modifier not acceptable
#define WX_RC_RECZERO ((int32_t)0x80090014)   // record number 0
#define WX_RC_NOTDIR ((int32_t)0x80090015)    // not a directory; file type not accepted
#define WX_RC_BADLOC ((int32_t)0x80090016)    // wxname: location not acceptable
#define WX_RC_BADOPT ((int32_t)0x80090017)    // unknown option keyword
#define WX_RC_OPTVAL ((int32_t)0x80090018)    // option value not acceptable
#define WX_RC_INUSE ((int32_t)0x80090019)     // file in use by another open; busy
#define WX_RC_HOST ((int32_t)0x8009001a)      // other host errors
#define WX_RC_NFILES ((int32_t)0x8009001c)    // host open-file limit reached
#define WX_RC_PERM ((int32_t)0x8009001d)      // permission denied; outside the roots
#define WX_RC_DELFAIL ((int32_t)0x8009001e)   // delete failed, or not a disk file
#define WX_RC_READOUT ((int32_t)0x80090020)   // read from a file open for output
#define WX_RC_WRITEIN ((int32_t)0x80090023)   // write to a file open for input
#define WX_RC_OPENFILES ((int32_t)0x80090024) // clearing a fileref with open files
#define WX_RC_BADHANDLE ((int32_t)0x80090025) // null or wrongly tagged handle
#define WX_RC_NOMETHOD ((int32_t)0x8009002a)  // no access method of that name
#define WX_RC_NOMEM ((int32_t)0x80010003)     // pool exhausted
#define WX_RC_NOSPACE ((int32_t)0x80010004)   // no space left while writing
#define WX_RC_FMTDEV ((int32_t)0x80010008)    // fixed/variable format on another device
#define WX_RC_NOTSUP ((int32_t)0x8001000b)    // not supported
#define WX_RC_EOF ((int32_t)0x00010001)       // end of file
#define WX_RC_EOL ((int32_t)0x00010002)       // end of a list

// Statement kinds of an option block (WXBAG_STR.env): the low four bits.
#define WX_ENV_FILE 1
#define WX_ENV_INFILE 2
#define WX_ENV_FILENAME 4
#define WX_ENV_INCLUDE 8
#define WX_ENV_CALLER 16  // the caller keeps the block

// Record formats and modifiers (rcfmt).
#define WX_FMT_DEFAULT 1
#define WX_FMT_STREAM 2
#define WX_FMT_LINES4 4
#define WX_FMT_FIXED 8
#define WX_FMT_VARIABLE 32
#define WX_MOD_PRINT 16
#define WX_MOD_BYTE 64
#define WX_MOD_DROPPRINT 512

// Open-mode bits (omode above the low four mode bits).
#define WX_OM_BLOCK 16    // block buffering
#define WX_OM_POS 32      // positioning allowed
#define WX_OM_NOBUF 256   // no buffering

// Buffer sizes that callers provide.
#define WX_NAMESIZE 1026  // wxname's result: a location of 1012, "/", 8, ".", 3, NUL
#define WX_MEMSIZE 256    // a directory entry name with its NUL

// The host option block of a file statement.
struct WXBAG_STR {
  int64_t blksize;     // BLK, BLKSIZE (not read)
  int64_t lrecl;       // LRECL (and RECFM=N); 0 not set
  int32_t recfm;       // 1 default, 2 stream, 8 fixed, 32 variable; 0 not set
  int32_t recfm_mod;   // 16 print, 64 byte-addressed; 0 not set
  int32_t omode;       // open-mode bits forced by RECFM=N (32)
  int32_t mod;         // 1 after MOD: opens append
  int32_t old;         // 1 after OLD (not read)
  int32_t new_;        // 1 after NEW (not read)
  int32_t env;         // the statement kind
  int32_t crlf;        // 1 after TERMSTRING=CRLF
};
static_assert(sizeof(WXBAG_STR) == 48 && offsetof(WXBAG_STR, env) == 40);

// A fileref.
struct VX_LTP {
  VX_LTP* gnext;
  char tag[8];      // "VX_LTP"
  char lname[8];    // case unchanged, blank-padded
  int32_t nlinks;   // files and directories open through it
  char* mname;      // member name (a fileref made by wxasgnl on a list), or null
  int32_t mlen;
  WXBAG_STR* hinfo; // the option block given at assignment, or null
  VX_PFI* pfi;
};

// A physical file, shared by the filerefs that name it.
struct VX_PFI {
  VX_PFI* gnext;
  char tag[8];       // "VX_PFI"
  char* pname;       // NUL-terminated
  char* pname_uc;    // upper-cased copy
  int32_t pnlen;
  int32_t argc;      // host paths the name stands for
  char** argv;
  int32_t curdir;    // the path being read in a list
  int32_t devid;     // 1 disk, 2 dummy
  int32_t nlinks;    // files and directories open on it
  int32_t multi;     // filerefs assigned to it
  int32_t outlock;   // opens for output (disk)
  int32_t inlock;    // opens for input (disk)
};

// An open directory of member files.
struct VX_DCB {
  void* tnext;
  char tag[8];      // "VX_DCB"
  int64_t fh;       // host directory handle, -1 while none is read
  int32_t curdir;   // the path of the list being read
  void* tid;
  VX_LTP* ltp;
  VX_FCB* memgrp;   // open members, newest first, through their memgrp
};

// A position of an open file (16 bytes).
struct VX_POS {
  unsigned char flag;  // 0 start, 255 end, 'x' made here
  int64_t fpos;
};
static_assert(sizeof(VX_POS) == 16 && offsetof(VX_POS, fpos) == 8);

// Information lists: one block holding the node, its pairs and their texts.
struct W_PAIRS {
  char* nameptr;
  int32_t namelen;
  char* valueptr;
  int32_t valuelen;
};
struct W_INFSTR {
  W_INFSTR* nextinfo;  // null
  char* lvldesc;
  int32_t lvldlen;
  int64_t pairnum;
  int64_t pairlen;     // 0
  W_PAIRS pairs[1];    // pairnum of them
};

extern "C" {
// ------------------------------------------------------ block and filerefs
VX_GCB* wxinit(void);
void wxterm(VX_GCB* gcb);
// A blank or NUL-led lname is replaced, in the caller's field, by a
// generated "#LN" name.
int32_t wxasgn(char* lname, const char* dtype, const char* physname, int32_t pnlen,
               WXBAG_STR* hinfo);
int32_t wxasgnl(char* lname, const char* devtype, const char* name1, int32_t name1len,
                const char* name2, int32_t name2len, int32_t flags, void* hostptr,
                const char* ftype);
int32_t wxdasgn(const char* lname);
int32_t wxdelet(const char* lname);
int32_t wxexstl(const char* lname);
int32_t wxexstp(const char* lname);
int32_t wxexst2(const char* lname);
// Copies the physical name and its NUL into pname of pnsize bytes;
// WX_RC_NOLEN (pname emptied) when it does not fit.
int32_t wxpname(const char* lname, char* pname, int32_t pnsize);
// *listptr the cursor (null: from the newest); *pname points to the
// physical name, valid while the fileref stays assigned.
int32_t wxnext(void** listptr, char* lname, const char** pname, int32_t* pnlen);
int32_t wxvalid(const char* lname);
// Each out name holds HX_PATHMAX + 1 bytes; any may be null.
int32_t wxflnm(const char* lname, const char* mname, const char* ftype, char* file_name,
               char* dir_name, char* full_name);
// *pname points to the name, valid while the file is open.
int32_t wxinfo(void* fileptr, const char** pname, int32_t* pnlen, int32_t* rcfmt, int64_t* rclen,
               char* dtype, int64_t* fsize, int64_t* poslen, int64_t* flag);
int32_t wxinfsy(void* fileptr, W_INFSTR** ps);
int32_t wxinfsr(void* fileptr, W_INFSTR* ps);
int32_t wxhb2pb(const char* lname, void* hostptr, void** portptr, int32_t* portlen);
int32_t wxpb2hb(const char* lname, const void* portptr, int32_t portlen, void** hostptr);
int32_t wxhbfr(const char* lname, void* hostptr);
int32_t wxamvec(void* fileptr, void** vecptr);

// ---------------------------------------------------- options and names
int32_t wxparse(const char* lname, const char* accmethod, int32_t env, TOKSTR* track,
                int32_t* ntokens, void** bagp);
// pname holds WX_NAMESIZE bytes.
int32_t wxname(char* pname, const char* fname, const char* ftype, const char* where);

// ------------------------------------------------- directories and members
int32_t wxdopen(void** dirptr, const char* lname, void* tid);
// memname holds WX_MEMSIZE bytes; ftype 8.
int32_t wxdnext(void** listptr, void* dirptr, char* memname, int32_t* namelen, char* ftype,
                int32_t flag);
int32_t wxdclos(void* dirptr);
int32_t wxdinfs(void* dirptr, W_INFSTR** ps);
int32_t wxdinfr(void* dirptr, W_INFSTR* physinfo);
int32_t wxmexst(void* dirptr, const char* mname, char* ftype);
int32_t wxmopen(void** fileptr, void* dirptr, const char* mname, const char* ftype, int32_t omode,
                int32_t rcfmt, int64_t* rclen, void* hostptr);
int32_t wxmclos(void* fileptr);

// ------------------------------------------------------ files and records
int32_t wxopen(void** fileptr, const char* lname, int32_t omode, int32_t recfmt, int64_t* rclen,
               void* hostptr, void* tid);
int32_t wxread(void* fileptr, char** rcptr, int32_t* rclen, char* cc);
int32_t wxwrite(void* fileptr, const char* rcptr, int32_t rclen, char cc);
int32_t wxflush(void* fileptr);
int32_t wxclose(void* fileptr);
int32_t wxnote(void* fileptr, VX_POS* pos);
int32_t wxpoint(void* fileptr, const VX_POS* pos);
int32_t wxpos2b(void* fileptr, double* cb, const VX_POS* pos);
int32_t wxb2pos(void* fileptr, double cb, VX_POS* pos);
int32_t wxpos2r(void* fileptr, int64_t* rnum, const VX_POS* pos);
int32_t wxr2pos(void* fileptr, int64_t rnum, VX_POS* pos);
}
