// How request handlers report failure: the text of an error reply for a
// status and an auxiliary status (qvmkerr), the client status and text of a
// failed member lock (qvlkerr), the fixed log lines of index failures and
// method errors, the system-error line, and the end of a connection whose
// client socket failed.
//
// Locking: each thread has its own error-text buffer (QV_ERRBUF) under one
// process-wide thread key, created once; nothing else is shared.  A text of
// qvmkerr lives in the calling thread's buffer and stays valid only until
// that thread's next qvmkerr: callers send or copy it first (an error reply
// built after another call on the thread would send the wrong text).
//
// The code is in qv/src/core/qverr.cpp.
#pragma once

#include <cstdint>

#include "hscheck.h"
#include "hslist.h"
#include "qvgcb.h"
#include "qvproto.h"

struct QV_YHEHDL;
struct QV_YOEHDL;
struct QV_IXHDL;

// Client statuses of member-lock conflicts.
#define QV_RC_LOCKED ((int32_t)0x80000340)     // the member is locked by another process
#define QV_RC_LOCKSELF ((int32_t)0x8000033f)   // the lock conflicts with one this connection holds
#define QV_RC_LOCKCONN ((int32_t)0x8000037e)   // another connection of this server holds it
#define QV_RC_MEMLOCKED ((int32_t)0x80000379)  // member-locked by another connection
// A failed internal check or an unknown handle id (with "Assertion failed:
// %s/%d\n" logged).
#define QV_RC_ASSERT ((int32_t)0x8000032c)
// Client statuses of the requests, one name each (their texts are in the
// catalog, msg/ryxomsg.m).
#define QV_RC_NOACLHANDLE ((int32_t)0x80000318)  // the library's access-control handle could not be opened
#define QV_RC_NOOPENMODE ((int32_t)0x80000319)   // the open names no open mode
#define QV_RC_NOLIBWRITE ((int32_t)0x8000031d)   // no WRITE right on the library to create the table
#define QV_RC_NOTBLREAD ((int32_t)0x8000031e)    // no READ right on the table
#define QV_RC_NOALTERREPL ((int32_t)0x8000031f)  // no ALTER right to replace the table
#define QV_RC_NORENAME ((int32_t)0x80000320)     // the member cannot be renamed or altered now
#define QV_RC_NOTBLWRITE ((int32_t)0x80000321)   // no WRITE right on the table
#define QV_RC_NOALTERUTIL ((int32_t)0x80000322)  // no ALTER right for a utility open
#define QV_RC_NOAPPEND ((int32_t)0x80000323)     // no right to append
#define QV_RC_ACLOWNER ((int32_t)0x80000324)     // access rules change only by the owner or with CONTROL
#define QV_RC_RECLEN ((int32_t)0x8000032a)       // the record length is not the table's row length
#define QV_RC_BADMODE ((int32_t)0x8000032b)      // a bad open mode or generation number
#define QV_RC_DELFAIL ((int32_t)0x80000331)      // the row was not deleted completely
#define QV_RC_DIRRENAME ((int32_t)0x80000332)    // the directory was not renamed
#define QV_RC_NOEXPAND ((int32_t)0x80000334)     // the table cannot grow to hold the rows
#define QV_RC_SEQUENCE ((int32_t)0x80000342)     // the view definition's steps are out of sequence
#define QV_RC_NODATACON ((int32_t)0x80000348)    // the table has no data connection
#define QV_RC_RESERVED ((int32_t)0x80000349)     // a reserved name
#define QV_RC_NOLIBREAD ((int32_t)0x8000034a)    // no READ right on the library
#define QV_RC_NOKEYED ((int32_t)0x80000350)      // the index serves no keyed reads
#define QV_RC_NOREADRIGHT ((int32_t)0x8000035f)  // no READ right
#define QV_RC_NOCREATE ((int32_t)0x80000360)     // no WRITE right to create the member
#define QV_RC_NOALTERMEM ((int32_t)0x80000361)   // no ALTER right
#define QV_RC_NOWRITEMEM ((int32_t)0x80000362)   // no WRITE right
#define QV_RC_MEMEXISTS ((int32_t)0x80000364)    // the member exists already
#define QV_RC_BACKUPKEY ((int32_t)0x80000369)    // an encrypted table in a library assigned for backup
#define QV_RC_V1BITMAP ((int32_t)0x8000036a)     // first-version bitmap indexes: no update open
#define QV_RC_V1REPAIR ((int32_t)0x8000036e)     // first-version bitmap indexes cannot be repaired
#define QV_RC_ROWLOCKMODE ((int32_t)0x80000376)  // no row locks in the table's open mode
#define QV_RC_LOCKTYPE ((int32_t)0x80000377)     // member locks only for DATA members
#define QV_RC_NOTRECORD ((int32_t)0x80000378)    // member locks only in the record-level server
#define QV_RC_NOACTAS ((int32_t)0x80000380)      // acting for another user needs CONTROL
#define QV_RC_GENTIME ((int32_t)0x80000381)      // a generation cluster needs a base date
#define QV_RC_BADPART ((int32_t)0x80000383)      // a negative partition size
#define QV_RC_GENMAX ((int32_t)0x80000387)       // more generations than MAXGENNUM
#define QV_RC_TRANSCODE ((int32_t)0x8000038f)    // a value not transcodable to the session's encoding
#define QV_RC_MANYCOLS ((int32_t)0x80000393)     // too many columns for a library without an encoding
#define QV_RC_MANYROWS ((int32_t)0x80000394)     // too many rows for a library without an encoding
#define QV_RC_LONGFMT ((int32_t)0x80000395)      // a format name too long for a library without an encoding
#define QV_RC_CLUSTER ((int32_t)0x80000397)      // not for a cluster table
#define QV_RC_MEMBERLIST ((int32_t)0x8000039c)   // not for a member-list cluster
#define QV_RC_NOCTLRIGHT ((int32_t)0x8000039e)   // no CONTROL right
#define QV_RC_THREADFAULT ((int32_t)0x800003a3)  // a reading or writing thread failed
#define QV_RC_NOCOLUMN ((int32_t)0x800003a4)     // no column of the cluster has that name
#define QV_RC_NOLIBALTER ((int32_t)0x800003a6)   // no ALTER right on the library to create the table

// The per-thread error-text buffer: room for `alloc` characters and a NUL.
// It is never shrunk; a larger one replaces it.  Freed with free() when the
// thread ends.
struct QV_ERRBUF {
  int32_t alloc;
  char buf[];
};
typedef QV_ERRBUF qv_errbuf_t;

// Text of the failure of a group message when no buffer can be had.
#define QV_NOMSGBUF "***UNABLE TO ALLOCATE MESSAGE BUFFER***"

extern "C" {

// Points *msgbuf at the text for (errrc, auxrc) and returns its length
// counting the closing NUL:
//  - message group 0 without auxrc: the catalog text of errrc itself
//    (hsstrer), the thread's buffer untouched;
//  - group 0 with auxrc: "t1(t2)" of both catalog texts, in the thread's
//    buffer (grown to a multiple of 256 bytes when too small; without
//    memory, the plain text of errrc);
//  - any other group: the formatted message with the thread's pending
//    substitution strings, in a buffer of at least 512 bytes; without
//    memory QV_NOMSGBUF (length 40).
// Buffers come from qvalloc_hook.  Never fails.
int qvmkerr(char** msgbuf, int32_t errrc, int32_t auxrc);
// The calling thread's error-text buffer, null before its first use.
QV_ERRBUF* qverrbuf(void);

// The client status for a failed member lock lockrc with holder ownpid, and
// in *errret a new heap text (or null): 0x80000230, 0x8000023d, 0x80000379
// give 0x80000340 and 0x80000231, 0x8000023e give 0x8000033f, with the
// holder's id as text; 0x80000247, 0x80000248 give 0x8000037e with
// "%s(%s) connection ID %d" of the holder's OS user and server user
// (qvownid); any other code stays, with a copy of its catalog text.
// 0x8000034c when a mapped code's text cannot be allocated (*errret null).
// yhe, member and mode do not influence the result.  The text belongs to
// the request (the error reply frees it).
int32_t qvlkerr(QV_YHEHDL* yhe, U_SNAME* member, int mode, int32_t lockrc, int32_t ownpid,
                char** errret);

// The text of a status about a damaged table, with the table's member name
// in front ("Table NAME: " and the status text) into *errret; the status
// is returned, QV_RC_NOMEM when memory is short.  The text belongs to the
// request (the error reply frees it).
int32_t qvdmgerr(const U_SNAME* member, int32_t rc, char** errret);

// Log line of a failed index operation:
// "%s:%s failed: Member=%.*s Index=%.*s Reason=%s\n" with where, method,
// the table's member name, the index name and the text of the handle's rc.
void qvixmsg(QV_YOEHDL* yoe, QV_IXHDL* ix, const char* where, const char* method);
// Log line of a failed request: "Method error: MethID=%d Type=%s
// Detail=%s\n" with the header's id and type and the catalog text of rc
// ("Unknown error code: %d(0x%X)\n" when the code has none).
void qverror(QVDGCB* gcb, const DS_HDR_METHOD* hdr, int32_t rc);
// Writes "Assertion failed: %s/%d\n" with the stem of the source file and
// the line; returns QV_RC_ASSERT (what QV_ASSERT() does inline).
int32_t qvassert(const char* file, int line);
#define QV_ASSERT() HS_ASSERT_RC(QV_RC_ASSERT)

// "title - text: " and the system's text for errno on standard error
// (perror); the prefix is cut to 255 characters.
void qvperrn(QVDGCB* gcb, const char* text);
// Logs "ZUL client connection is terminated" and ends the calling thread
// through the thread service, so its exit handlers run (for a client thread:
// qvfrgcb).  Called on any other thread of the connection (a monitor
// thread), it first shuts the request socket down, so that the client thread
// ends the connection too.
[[noreturn]] void qvdscon(QVDGCB* gcb);

}  // extern "C"
