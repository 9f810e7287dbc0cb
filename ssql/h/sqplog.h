// Statement message logs.
//
// While SQL runs for a client, every line the message formatter prints
// (notes, warnings, errors, debug output) is caught in a statement log and
// sent to the client with the reply.  A log is an object whose first member
// is a table of eight operations; two back ends fill it:
//
// - a file log (flag SQP_LOG_FILE), one per SQL connection, kept in a file
//   "ryxolog_XXXXXXXX" of the last usable work directory, created exclusively
//   with the owner's rights only (0600);
// - a memory log (flag SQP_LOG_MEMORY) of fixed size (option SQLLOGSIZE, at
//   least 1024 bytes), made for a fetch, an execution or a view refresh.
//
// While a log is pushed it is the calling thread's print hook (xpsetpm), so
// each output line arrives at its writelog.  Pushes do not nest: a log pushed
// twice is popped by one poplog, which restores the hook found by the first.
//
// Locking: none.  A log is used by one thread at a time; the print hook is
// per thread.
#pragma once

#include <cstdint>

#include "hs.h"

struct SQP_LOG;

// Attribute numbers of setattr and getattr.
#define SQP_LOGATTR_KEEP 1  // keep flag: the file outlives getlog and closelog
#define SQP_LOGATTR_SIZE 2  // bytes of text held

// Flags of sqpmakelog.
#define SQP_LOG_FILE 1
#define SQP_LOG_MEMORY 2

// Statuses.
#define SQP_LOG_RC_NOMEM ((hs_int32_t)0x80000407)     // no memory for the log
#define SQP_LOG_RC_NOBACKEND ((hs_int32_t)0x80000408) // flags name no back end
#define SQP_LOG_RC_UNSUPP ((hs_int32_t)0x8001000b)    // operation not supported

// Smallest (and default) size of a memory log.
#define SQP_LOG_MINSIZE 1024

// The operations, in table order.
struct SQP_LOGMT {
  // Pops the log if it is installed, then releases it (a file log deletes its
  // file unless kept).  Returns 0.
  hs_int32_t (*closelog)(SQP_LOG* lp);
  // Appends one line of `blen` bytes; the signature of a print hook (`lp` is
  // the log, `ccon` is not used).  Returns 0.
  int (*writelog)(void* lp, long ccon, char* buf, long blen);
  // The whole text, then a newline and `xmsglen` bytes of `xmsgtxt` when
  // `xmsglen` > 0, then a failure note when text was lost, then a NUL, in
  // *pmbuf (owned by the log, valid until its next getlog or closelog);
  // empties the log.  Returns the length handed out, the NUL counted (an
  // empty file log gives 0).
  hs_int32_t (*getlog)(SQP_LOG* lp, const char* xmsgtxt, hs_int32_t xmsglen, char** pmbuf);
  // Moves the text of `lp` into `lpto`: 0, or SQP_LOG_RC_UNSUPP for a file
  // log.
  hs_int32_t (*mergelog)(SQP_LOG* lp, SQP_LOG* lpto);
  // Install and remove the log as the thread's print hook.  Return 0.
  hs_int32_t (*pushlog)(SQP_LOG* lp);
  hs_int32_t (*poplog)(SQP_LOG* lp);
  // Attributes SQP_LOGATTR_KEEP and SQP_LOGATTR_SIZE; another number gives
  // SQP_LOG_RC_UNSUPP.  setattr of a size below the text held shortens the
  // text (a file log returns the truncation's status).
  hs_int32_t (*setattr)(SQP_LOG* lp, hs_int32_t what, hs_int32_t val);
  hs_int32_t (*getattr)(SQP_LOG* lp, hs_int32_t what, hs_int32_t* val);
};
typedef SQP_LOGMT sqp_logmt_t;

// The public part of a log.
struct SQP_LOG {
  SQP_LOGMT mt;
  const char* logname;  // the file's path, or "MEMORY"
};
typedef SQP_LOG sqp_log_t;

// Makes a log: `flags` with SQP_LOG_FILE a file log, otherwise with
// SQP_LOG_MEMORY a memory log.  Returns 0 with *newlog set; on failure
// *newlog is null and the status is the directory parse's or the open's,
// 0x80000229 when every work directory is full, SQP_LOG_RC_NOMEM, or
// SQP_LOG_RC_NOBACKEND.
hs_int32_t sqpmakelog(hs_int32_t flags, sqp_log_t** newlog);

// The log that is the calling thread's print hook now, or null when the
// hook is something else (or none).
SQP_LOG* sqphooklog(void);
