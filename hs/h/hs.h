// Host support services: status codes, the message catalog and status texts,
// log lines and diagnostics, the host-support global block, per-thread exit
// hooks, the per-thread abort jump and the traceback line.
//
// Locking: the catalog is loaded once (a private lock serialises lookups
// that race to the first load) and only read afterwards.  A log line is
// written under the standard-output stream lock, so lines stay whole.  The
// traceback line is written under the traceback block's lock.  Exit hooks,
// error-text buffers and abort buffers are per thread.  hsgblinit, hsgblterm
// and hssetpl run while the process is single-threaded.
//
// The abort rule: no frame between the one that sets the jump buffer
// (hssetabort) and the one that calls hsabort may hold an object with a
// non-trivial destructor.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

typedef int32_t hs_int32_t;
typedef uint32_t hs_uint32_t;
typedef int64_t hs_obsno_t;  // row number, counted from 1

// ---------------------------------------------------------------- status codes
// bit 31 error; bit 30 text is the first substitution string; bit 29 (with
// bit 31 clear) note, else warning; bits 16..23 group; number = low byte +
// 200 * bits 8..15.
#define HS_RC_ERRBIT 0x80000000u
#define HS_RC_SUBBIT 0x40000000u
#define HS_RC_NOTEBIT 0x20000000u

#define HS_RC_NOMEM ((hs_int32_t)0x80000407)    // host support: out of memory
#define HS_RC_SYSCALL ((hs_int32_t)0x80000408)  // host support: system call failed
#define HS_RC_NOCAT ((hs_int32_t)0x80010003)    // memory or catalog not available
#define HS_RC_THRFAIL ((hs_int32_t)0x80010005)  // thread-service or queue failure

inline bool hsrciserr(hs_int32_t rc) { return ((hs_uint32_t)rc & HS_RC_ERRBIT) != 0; }
inline int hsrcgroup(hs_int32_t rc) { return (int)(((hs_uint32_t)rc >> 16) & 0xFF); }
inline int hsrcnumber(hs_int32_t rc) {
  return (int)((hs_uint32_t)rc & 0xFF) + 200 * (int)(((hs_uint32_t)rc >> 8) & 0xFF);
}

// ------------------------------------------------------------- message catalog
#define YK_NGROUPS 11

struct YPMSG_GRPNAME {
  int msggrp;
  const char* name;
  int msgmax;
};

struct MSGLIST {
  int msgmax;          // number of the last message defined in the file
  char* msgc;          // text area
  int32_t* msgoff;     // offset of the text of number n in entry n-1
  int16_t* msglen;     // length of the text of number n in entry n-1
};

struct YPMSG_GCB {
  MSGLIST* msggrp[YK_NGROUPS];
  const YPMSG_GRPNAME* msgtbl;
};

struct HS_TBGCB {
  pthread_mutex_t lock;
};

// ------------------------------------------------------- host-support global
// The field order is handed to loaded table engines: keep it.
struct HS_GCB {
  pthread_key_t gAbortKey;
  pthread_key_t gExitKey;
  pthread_key_t gBufKey;
  void* openlist;
  int opentot;
  int openmax;
  void* QKEZXHandle;
  char session_req_vec[24];
  char* tmpdir;
  int* tmpdirlen;
  int tmpdircount;
  pthread_mutex_t tmpdirlock;
  char gPrintID[9];
  int debug;
  int (*xxopen)(const char*, int, ...);
  ssize_t (*xxpread)(int, void*, size_t, off_t);
  ssize_t (*xxpwrite)(int, const void*, size_t, off_t);
  int (*xxclose)(int);
  off_t (*xxlseek)(int, off_t, int);
  int (*xxstat)(const char*, struct stat*);
  int (*xxfstat)(int, struct stat*);
  int (*xxunlink)(const char*);
  int (*xxfcntl)(int, int, ...);
  int (*xxrename)(const char*, const char*);
  int (*xxstatvfs)(const char*, struct statvfs*);
  char* (*xxrealpath)(const char*, char*);
  void* nlsgcb;
  void* xmgcb;
  HS_TBGCB* zultbgcb;
  void* hsmemgcb;
  // Which of the three keys exist: glibc may hand out key 0, so a key's
  // value never says whether it was made.  Bits 0x1 abort, 0x2 exit, 0x4 buf.
  int keysmade;
};

#define HS_KEY_ABORT 0x1
#define HS_KEY_EXIT 0x2
#define HS_KEY_BUF 0x4

typedef void (*hs_exitfp_t)(void*);

struct HS_XENT {
  hs_exitfp_t exitfp;
  void* exitap;
};

#define HS_MAXEXIT 10

struct HS_XVEC {
  int exiting;
  int used;
  HS_XENT xent[HS_MAXEXIT];
};

extern "C" {

extern HS_GCB* HSGCB;
extern YPMSG_GCB* YKGCB;
extern const YPMSG_GRPNAME msgtbl[YK_NGROUPS];
extern const char* gPrintID;   // the tag of every log line
extern char gDefaultID[5];      // "RYXO", the tag until hssetpl
extern char gPrintTag[65];      // the tag set by hssetpl, at most 64 characters

// Set by the program's main: 1 in the debug variant ryxobased.
extern int hsdebugbuild;

// catalog and status texts
YPMSG_GCB* xkinit(void);
int xkread(int msggrp, int msgno, const char** buf, int* len);
void xkterm(YPMSG_GCB* gcb);
FILE* OpenMsgFile(const char* msgpath, const char* name);
void FreeTable(YPMSG_GCB* gcb);
const char* hsstrer(hs_int32_t rc);
const char* UnknownError(hs_int32_t rc);
void hs_free_errbuf(void* arg);

// global block
hs_int32_t hsgblinit(void);
hs_int32_t hsgblterm(void);

// log lines and diagnostics
int hssetpl(const char* print_label);
void hsprint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void hsmprnt(hs_int32_t msgno, ...);
void hserror(hs_int32_t rc);
int hssprrc(char* msgbuf, size_t bufsize, hs_int32_t rc, ...);
hs_int32_t hs_trace_error(const char* module, int lno, hs_int32_t rc);

// exit hooks
hs_int32_t hsaexit(hs_exitfp_t exitfp, void* exitap);
void hsuexit(hs_exitfp_t exitfp, void* exitap);
void hs_thread_exit(void* arg);

// abort jump
hs_int32_t hssetabort(jmp_buf* jbuf, jmp_buf** oldjbuf);
jmp_buf* hsgetabort(void);
[[noreturn]] void hsabort(hs_int32_t rc);

// traceback
hs_int32_t hstbinit(void);
void hstbterm(void);
void hstbtraceback(int signo, void* vucx);

// The NLS start and end inside the global block (national language support).
hs_int32_t hsnlsinit(void);
void hsnlsterm(void);

}  // extern "C"

// The diagnostic line of a status, naming the caller's source file (without
// its directories) and line; evaluates to the status.
#define HS_TRACE_ERROR(rc) hs_trace_error(__FILE_NAME__, __LINE__, (rc))
