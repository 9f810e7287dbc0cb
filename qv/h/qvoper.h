// The operator port: the listener qvdoper, one operator thread per
// operator connection (OperThread) with its block QV_OTCB, the command
// dispatch, the error reply, the operator log line, the search for a
// library among the live connections (qvoplib), the record-level selection
// test, the commands that list libraries and open tables and describe
// tables (40 to 44, 46, 47), operator mode with the proxy commands (64,
// 65) and the commands of the record-level server (84 to 86, 98).
//
// Wire form (headers in host order, bodies big-endian, packed):
//   the operator sends its 28-byte user token; the server answers "ACK"
//   (3 bytes) or closes without an answer; then request frames
//   DS_HDR_METHOD {id, len, type} and len - 12 body bytes, each answered
//   by reply frames DS_HDR_REPLY {id, len, "RPLY", rcode, rclass} and a
//   body, or by the error reply {16, 24 + msglen, "RPLY", rc, class},
//   msglen (text length + 1), text, NUL.
//
// Frame lengths: a frame's len must lie in 12..QV_OPMAXFRAME; anything
// else is refused (logged, the connection ends), since the rest of the
// stream cannot be framed again.  A frame longer than the command buffer
// grows it.
//
// Threads: the listener runs for the life of the process; each operator
// thread is made with pthread_create (not the thread service), detached,
// and is marked by its QV_OTCB under QVDOPKEY, whose destructor qvopexit
// ends it.  An operator thread uses the process blocks.
//
// Locking: commands take QVDGCBLOCK, then a block's yhelock, then a
// library's yoelock (the order of qvgcb.h); a block's oplock alone or after
// QVDGCBLOCK.  Listing records are built while those locks are held and
// sent after they are released, so a slow operator never holds up the
// client threads; the records of one command travel in the order built.
// A QV_OTCB belongs to its operator thread.
//
// The code is in qv/src/oper/.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>

#include "qvgcb.h"
#include "qvproto.h"

struct QV_YHEHDL;
struct DA_FD;
struct DA_FID;

// Status codes of the operator commands.
#define QV_RC_NOSUCHLIB ((int32_t)0x80000357)  // library not assigned on a visible connection
#define QV_RC_NORLLUSER ((int32_t)0x800003a0)  // record-level mode: no selected user, or gone
#define QV_RC_SENDFAIL ((int32_t)0x80000358)   // a reply was not sent whole
#define QV_RC_NOTOPEN ((int32_t)0x80000356)    // the table is not open in that library
#define QV_RC_NOTABLES ((int32_t)0x00000314)   // warning: no table the user may see
#define QV_RC_NOREAD ((int32_t)0x8000031b)     // the operator lacks READ on the member
#define QV_RC_NOOPRIGHT ((int32_t)0x8000034f)  // the operator right is missing
#define QV_RC_NOTOPMODE ((int32_t)0x80000352)  // not in operator mode on the connection
#define QV_RC_OPMODEHELD ((int32_t)0x8000035a) // operator mode is held by another operator
#define QV_RC_OPHALTED ((int32_t)0x8000035c)   // operator mode not given up while halted
#define QV_RC_HALTED ((int32_t)0x80000337)     // halt: the connection is halted already
#define QV_RC_HALTPEND ((int32_t)0x80000338)   // halt: a halt is requested already
#define QV_RC_RUNNING ((int32_t)0x80000351)    // resume: the connection is not halted
#define QV_RC_RESUMEPEND ((int32_t)0x8000035b) // resume: a resume is requested already
#define QV_RC_DBGRUN ((int32_t)0x8000032f)     // debug: the connection is not halted
#define QV_RC_DBGCMD ((int32_t)0x80000330)     // debug: no such debug command
#define QV_RC_DBGARG ((int32_t)0x8000032e)     // debug: a name or argument is missing
#define QV_RC_DBGNONE ((int32_t)0x8000032d)    // debug: nothing matched, or a bad argument
#define QV_RC_NOTRLL ((int32_t)0x8000037a)     // a record-level command on a per-client process
#define QV_RC_USERCMD ((int32_t)0x8000037c)    // cancel, kill or disconnect of a user failed
#define QV_RC_NOCONTROL ((int32_t)0x8000037d)  // row unlock without the CONTROL right
#define QV_RC_NOMEMBER ((int32_t)0x80000310)   // row-lock command on a member that does not exist
#define QV_RC_NOSUCHTID ((int32_t)0x8000039f)  // no connection with that thread id to select
#define QV_RC_USERLIST_END ((int32_t)0x00000305)  // warning: the end mark of the user list

#define QV_OPCOMSIZE 1024        // first size of an operator's command buffer
#define QV_OPMAXFRAME 65536      // largest request frame an operator may send
#define QV_OPMSGLEN 1024         // an operator log message, NUL included
#define QV_OPSPECIAL 0x4         // the operator right in a token's special byte

// Command identifiers of the operator port and their reply identifiers.
#define QV_OPRPL_LIB 39       // commands 40, 41
#define QV_OPRPL_DSALL 41     // command 42
#define QV_OPRPL_LIBDS 42     // command 43
#define QV_OPRPL_DSNAM 43     // command 44
#define QV_OPRPL_INDEX 44     // commands 44, 47, one per index
#define QV_OPRPL_DMPALL 49    // command 46
#define QV_OPRPL_DMPNAM 50    // command 47
#define QV_OPRPL_SETMODE 73   // command 64
#define QV_OPRPL_PROXY 74     // command 65
#define QV_OPRPL_USER 95      // command 84, one per user, then the end mark
#define QV_OPRPL_RECORD 96    // command 85
#define QV_OPRPL_USERCMD 97   // command 86
#define QV_OPRPL_RECSET 111   // command 98

// Actions of the proxy command (DS_PROXY_CMD cmd).
#define QV_PXY_HALT 1
#define QV_PXY_CANCEL 2
#define QV_PXY_RESUME 4
#define QV_PXY_DEBUG 8
#define QV_PXY_INTERRUPT 16
#define QV_PXY_SHUTDOWN 32

// The proxy command's body: cmd, step, id, dump, debugl (4 bytes each,
// big-endian), then debugl bytes of debug text.
#define QV_PXY_BODYLEN 20
// Bits of the flag words of DS_RECORD (85) and DS_USER_CMD (86).
#define QV_REC_UNLOCK 0x2
#define QV_USR_CANCEL 0x1
#define QV_USR_KILL 0x2
#define QV_RECSET_MAXUSER 32  // longest useful user of DS_RECORD_SET

// Fixed reply lengths (header included).
#define QV_SHLIBALL_LEN 52     // reply 39 of command 40 without its path
#define QV_SHDSALL_LEN 84      // reply 41
#define QV_SHLIBDSALL_LEN 76   // reply 42
#define QV_DMPLIBDSALL_LEN 72  // reply 49
#define QV_USERREC_LEN 40      // replies 95 and 96

// One key column of an index record (reply 44): copied as laid out, its
// 16-bit fields in host order.
struct INDEX_PARTS {
  char nname[32];
  int16_t nlng;
  int16_t nfl;
  int16_t nfd;
  char nform[8];
  unsigned char ntype;  // zero
  unsigned char pad;
};
static_assert(sizeof(INDEX_PARTS) == 48);
static_assert(offsetof(INDEX_PARTS, nlng) == 32);
static_assert(offsetof(INDEX_PARTS, nfl) == 34);
static_assert(offsetof(INDEX_PARTS, nfd) == 36);
static_assert(offsetof(INDEX_PARTS, nform) == 38);
static_assert(offsetof(INDEX_PARTS, ntype) == 46);

// ------------------------------------------------- decoded request bodies
// The bodies of the operator commands and the other server
// commands as their handlers decode them: in host
// order, a counted text as its 32-bit count and a pointer to that many
// characters (not terminated), a fixed field as its characters (not
// terminated), each behind the request's header.  The request trace reads
// them (qvtrace.h); for now they carry the fields the trace reads, and the
// decoders fill them when the requests are in.

// Request 38.
struct DS_SERVER_O_U {
  DS_HDR_METHOD hdr;
};

// Request 39.
struct DS_SERVER_OPER {
  DS_HDR_METHOD hdr;
  int32_t cmd;
};

// Request 40.
struct DS_SHLIBALL {
  DS_HDR_METHOD hdr;
};

// Request 41.
struct DS_SHLIBNAM {
  DS_HDR_METHOD hdr;
  char libref[8];
};

// Request 42.
struct DS_SHDSALL {
  DS_HDR_METHOD hdr;
};

// Request 43.
struct DS_SHLIBDSALL {
  DS_HDR_METHOD hdr;
  char libref[8];
};

// Request 44.
struct DS_SHLIBDSNAM {
  DS_HDR_METHOD hdr;
  char libref[8];
  char dsname[32];
};

// Request 45.
struct DS_SERVER_O_I {
  DS_HDR_METHOD hdr;
  int32_t userl;
  const char* user;
  int32_t nodel;
  const char* node;
  int32_t special;
  int32_t noauth;
};

// Request 46.
struct DS_DMPLIBDSALL {
  DS_HDR_METHOD hdr;
  char libref[8];
};

// Request 47.
struct DS_DMPLIBDSNAM {
  DS_HDR_METHOD hdr;
  char libref[8];
  char dsname[32];
  int32_t nolock;
};

// Request 64.
struct DS_SETMODE {
  DS_HDR_METHOD hdr;
  int32_t mode;
};

// Request 65.
struct DS_PROXY_CMD {
  DS_HDR_METHOD hdr;
  int32_t cmd;
  int32_t step;
  int32_t id;
  int32_t dump;
};

// Request 84.
struct DS_USER_LIST {
  DS_HDR_METHOD hdr;
};

// Request 85.
struct DS_RECORD {
  DS_HDR_METHOD hdr;
  int32_t libid;
  char memname[32];
  int32_t flag;
  int64_t obsno;
};

// Request 86.
struct DS_USER_CMD {
  DS_HDR_METHOD hdr;
  int32_t threadid;
  int32_t flag;
};

// Request 98.
struct DS_RECORD_SET {
  DS_HDR_METHOD hdr;
  int32_t libid;
  int32_t userl;
  const char* user;
  int32_t threadid;
};

// Request 99.
struct DS_SERVER_O_RLL {
  DS_HDR_METHOD hdr;
};

// One operator connection; zero-filled when made, owned by its thread.
struct QV_OTCB {
  struct sockaddr_in client;  // the operator's address as accepted
  PSTOKEN user_token;         // the token the operator sent
  char user[9];               // user name from the token, upper case, NUL
  int special;                // the token's special byte & QV_OPSPECIAL
  int ocs;                    // the operator connection, -1 none
  QVDGCB* gcb;                // the listener's block (the master)
  pid_t tid;                  // the operator thread (32-bit id)
  pthread_t thr;
  int comsize;                // size of combuf
  char* combuf;               // the current request frame; reused for replies
  char* errbuf;               // error text for the next error reply, or null
  pid_t rlltid;               // record level: selected user's client thread
  QVDGCB* rllgcb;             // record level: selected user's block, or null
  char rlluser[8];            // record level: selected user's name
};
typedef QV_OTCB qv_otcb_t;

// A library found by qvoplib; called with QVDGCBLOCK and the connection's
// yhelock held, which it must not release.
typedef int32_t (*qvlibop_fp_t)(QV_OTCB* otcb, QVDGCB* gcb, QV_YHEHDL* yhe, void* arg);

// The partition list of one component: the full paths of its partition
// files in the order of its file information block, joined by ":" and
// ended by a NUL (pslen without it); filesize sums the sizes of the
// partition files that exist.  partspec is malloc'd (null when npart is 0).
struct QV_FIBINFO {
  int64_t filesize;
  int32_t npart;
  int32_t pslen;
  char* partspec;
};
typedef QV_FIBINFO qv_fibinfo_t;

extern "C" {

// ------------------------------------------------------------- threads
// The operator listener (argument: the master block); never returns; a
// failed poll ends the process with status 1.
void* qvdoper(void* gcb);
// One operator connection (argument: its new QV_OTCB); returns it.
void* OperThread(void* otcb);
// Destructor of QVDOPKEY: releases operator mode held by this operator
// (resuming a connection it left halted), closes the connection, frees the
// block.
void qvopexit(void* otcb);

// ------------------------------------------------------------ helpers
// Sends the error reply of rc (text: errbuf when set, which is then freed,
// else the status text).  A reply that cannot be written whole logs "Fatal
// operator send error in qvopser" and ends the thread.
void qvopser(QV_OTCB* otcb, int32_t rc);
// Logs "OPID=%s: %s\n" with the operator's user and the formatted message
// (cut to QV_OPMSGLEN - 1 characters).
void qvopmsg(QV_OTCB* otcb, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The first library named `libref` (8 bytes) on a visible connection: the
// callback's status, QV_RC_NOSUCHLIB, or QV_RC_NORLLUSER in record-level
// mode without a selected user.
int32_t qvoplib(QV_OTCB* otcb, const char* libref, qvlibop_fp_t fp, void* arg);
// Record level, with QVDGCBLOCK held: the selected user's block, or null.
QVDGCB* qvopsel(QV_OTCB* otcb);
// The wire form of a rights byte: READ 1 else 8, WRITE 2 else 0x10, ALTER
// 4 else 0x20, CONTROL 0x40 else 0x80, and 0x10000 for the extra right.
int32_t qvacldef(uint32_t rights);
// Builds the partition list of the component whose file information block
// is at fiboff of the metadata file: 0, a storage status, or 0x8000034c.
int32_t qvshfib(DA_FD* mdfd, int64_t fiboff, QV_FIBINFO* info);
// Kilobytes of a byte count, rounded up.
int32_t qvkbytes(int64_t bytes);

// ------------------------------------------------------------ commands
// Each takes the operator block with the request frame in combuf, writes
// its replies and returns a status (non-zero: OperThread sends the error
// reply; a handler that sent one itself returns 0).
int32_t qvshlal(QV_OTCB* otcb);  // 40
int32_t qvshlnm(QV_OTCB* otcb);  // 41
int32_t qvshdsa(QV_OTCB* otcb);  // 42
int32_t qvshdsl(QV_OTCB* otcb);  // 43
int32_t qvshdsn(QV_OTCB* otcb);  // 44
int32_t qvdmdsl(QV_OTCB* otcb);  // 46
int32_t qvdmdsn(QV_OTCB* otcb);  // 47
int32_t qvsmode(QV_OTCB* otcb);  // 64
int32_t qvpxycm(QV_OTCB* otcb);  // 65
int32_t qvrolsu(QV_OTCB* otcb);  // 84
int32_t qvrorec(QV_OTCB* otcb);  // 85
int32_t qvrousr(QV_OTCB* otcb);  // 86
int32_t qvrostu(QV_OTCB* otcb);  // 98

// Requests a halt of the operator block's connection (its gcb): 0,
// QV_RC_HALTED, or QV_RC_HALTPEND.  Takes the connection's oplock unless
// this thread holds it.
int32_t qvhalt(QV_OTCB* otcb);
// Requests a resume of the operator block's connection with the RESUME
// condition step, mid (-1, -1: none): 0, QV_RC_RUNNING when it runs, or
// QV_RC_RESUMEPEND when a resume is pending.  Takes the connection's oplock
// unless this thread holds it.
int32_t qvresum(QV_OTCB* otcb, int step, int mid);
// Runs a debug text (NUL-terminated) on the operator block's halted
// connection: "traceio on|off", "xstr [gcb]", "xlib LIB|*",
// "xdat LIB.MEMBER" and "xutl LIB.MEMBER.TYPE" ("*" for all), each word a
// prefix of its command.  0 or a QV_RC_DBG* status.
int32_t DebugCmd(QV_OTCB* otcb, const char* text);

}  // extern "C"
