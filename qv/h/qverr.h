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
// the line; returns QV_RC_ASSERT.
int32_t qvassert(const char* file, int line);
#define QV_ASSERT() qvassert(__FILE__, __LINE__)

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
