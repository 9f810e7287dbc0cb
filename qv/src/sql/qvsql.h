// The SQL requests of a client connection (70 to 76): the records of the
// client's SQL driver modules, connections and statements, the conventions
// every SQL request handler follows (body read and bounded decoding, id
// look-up, reply building and sending), the release of statements and
// connections, and the monitor thread of an executing statement.
//
// A client's native driver module (QV_SQPMOD) is made by its first connect
// and lives until qvsqshut; each connection (QV_SQPCON) has a libref of its
// own ("X" and seven digits) and a file log; each prepared statement
// (QV_SQPSTMT) lives from its prepare reply to its destroy or the release of
// its connection.  Connections and statements are named to the client by
// their ids in the connection's object-id map (kinds QV_OSM_SQPCON and
// QV_OSM_SQPSTMT).
//
// Threads: the handlers, qvfrcon, qvfrstmt and qvsqshut run on the client's
// request thread and alone touch the lists.  The monitor thread runs beside
// it only while the driver's execute runs: it reads int_enable, writes
// disconnected and calls the driver's interrupt; `runlock` orders its start
// against qvklmon, which always joins it.  A statement's fetch thread is the
// only user of the statement's data-connection fields while it runs; the
// release joins it first.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "qvgcb.h"
#include "sqpdrv.h"
#include "sqpstr.h"

// Kinds of the object-id map for SQL objects.
#define QV_OSM_SQPCON 5   // a connection (QV_SQPCON)
#define QV_OSM_SQPSTMT 6  // a statement (QV_SQPSTMT)

// Statuses of the SQL requests.
#define QV_RC_SQLLOG ((int32_t)0x8000037f)     // the connection's log could not be made
#define QV_RC_SQLNOMEM ((int32_t)0x80010003)   // no memory for a statement or its buffers
#define QV_RC_SQLNOCOLS ((int32_t)0x800003A7)  // the statement has no driver handle or no columns
#define QV_RC_SQLBUSY ((int32_t)0x800003A8)    // the statement's rows are being fetched
#define QV_RC_SQLCOLLEN ((int32_t)0x800003A9)  // a result column is empty or too long for a row

// A driver module of the client connection (zeroed at creation).
struct QV_SQPMOD {
  QV_LIST list;  // link in the client's sqlmod
  QV_LIST cons;  // the module's connections
  SQPMODULE sqlmod;  // name "SQLPASSI" for the native driver
};

// runflags bits of a connection.
#define QV_RUN_LOCKINIT 0x1  // runlock is initialised
#define QV_RUN_WATCHING 0x2  // the monitor is watching
#define QV_RUN_OVER 0x4      // the statement ended before the monitor started
#define QV_RUN_TOLDEND 0x8   // the monitor was told to end

// One SQL connection (zeroed at creation).
struct QV_SQPCON {
  QV_LIST list;  // link in the module's cons
  int32_t objid;
  QVDGCB* gcb;
  QV_LIST stmts;  // the connection's statements
  QV_SQPMOD* mod;
  char libname[12];  // "X%7.7d" or a borrowed libref, NUL-terminated; all zero when none is assigned
  int32_t borrowed;  // libname is a library the client assigned itself: not ours to deassign
  char eng_name[8];
  char* conopts;     // NUL-terminated option text of the libref
  pthread_t montid;  // the monitor thread, 0 when none runs
  // The statement being executed may be interrupted; the monitor saw the
  // client socket readable.  Atomic: the monitor reads the one and writes
  // the other beside the request thread.
  std::atomic<int32_t> int_enable;
  std::atomic<int32_t> disconnected;
  SQPCONNECT sqlcon;
  pthread_mutex_t runlock;
  int32_t runflags;  // QV_RUN_*
  int monstop[2];    // the monitor's stop pipe: read end 0, write end 1; -1 when none
                     // (set to -1 by whoever makes the record)
};

// One prepared statement: the zeroed record, then the text, a ";" and a
// NUL, in one allocation.
struct QV_SQPSTMT {
  QV_LIST list;  // link in the connection's stmts
  int32_t objid;
  QV_SQPCON* con;
  int32_t stmtlen;  // length of the text with the appended ";"
  char* stmtbuf;    // right behind the record
  void* sqlstmt;    // the driver's statement handle
  int32_t nvar;
  SQPNAME* sqlvars;  // nvar column descriptions
  pthread_t dptid;   // the fetch thread, 0 when none runs
  int32_t portno;
  int32_t listenfd;
  int32_t dpcon;
  int32_t dprc;
  int32_t rowcount;
  int32_t rowlen;
  int32_t rowsperbuf;
  int32_t comsize;  // 4096 at creation, then rowlen * rowsperbuf
  int32_t comoffset;
  int32_t numrows;
  char* sqlbuf;  // one row; combuf and compressbuf follow in its allocation
  char* combuf;
  char* compressbuf;
  sqp_log_t* log;  // the statement's memory log, made by the fetch request
};

// ------------------------------------------------- decoded request bodies
// The bodies of the SQL requests as their handlers decode them: in host
// order, a counted text as its 32-bit count and a pointer to that many
// characters in the connection's inbuf (not terminated, null when the
// count is 0), a fixed field as its characters (not terminated), each
// behind the request's header.  The request trace reads them (qvtrace.h).

// Request 70.
struct DS_SQL_CONNECT {
  DS_HDR_METHOD hdr;
  int32_t len;
  const char* text;
  int32_t userl;
  const char* user;
  int32_t passl;
  const char* pass;  // never logged nor kept
  int32_t doml;
  const char* dom;
  int32_t servl;
  const char* serv;
  int32_t portl;
  const char* port;
  char defeng[8];
  int32_t defoptl;
  const char* defopt;
};

// Request 71.
struct DS_SQL_DISCONN {
  DS_HDR_METHOD hdr;
  int32_t sqlid;
};

// Request 72.
struct DS_SQL_PREPARE {
  DS_HDR_METHOD hdr;
  int32_t sqlid;
  int32_t len;
  const char* text;
  int32_t grammer;
  int32_t maclen;
  const char* mactbl;
};

// Request 73.
struct DS_SQL_DESCRIBE {
  DS_HDR_METHOD hdr;
  int32_t stmtid;
};

// Request 74.
struct DS_SQL_FETCH {
  DS_HDR_METHOD hdr;
  int32_t stmtid;
};

// Request 75.
struct DS_SQL_DESTROY {
  DS_HDR_METHOD hdr;
  int32_t stmtid;
};

// Request 76.
struct DS_SQL_EXECUTE {
  DS_HDR_METHOD hdr;
  int32_t sqlid;
  int32_t len;
  const char* text;
  int32_t maclen;
  const char* mactbl;
  int32_t interp;
};

// ------------------------------------------------- handler conventions
// Reads the rest of the request (its header's length minus 12) into the
// connection's inbuf, deciphering it when `cipher` is non-zero (the connect
// request): the body's length; -1 with pb->rc = 0x80000344 when there is
// no body (length below 1) or the read fails.  A body over 16 MiB is read
// past and refused (-1, pb->rc = 0x80000220).
int32_t qvsqbody(QV_METPB* pb, int cipher);

// A cursor over a received body.  Every read checks what it takes against
// the bytes left; the first that does not fit clears `ok` and every later
// read gives nothing.
struct QV_SQDEC {
  const char* p;
  int32_t left;
  bool ok;
  int32_t len;  // the body's length
};
void qvsqdecinit(QV_SQDEC* d, const char* body, int32_t len);
// The body read (qvsqbody) and the cursor put on it: false when the read
// failed (pb->rc set).
bool qvsqstart(QV_METPB* pb, int cipher, QV_SQDEC* d);
// After the last field: true when every field fitted, else the refusal
// (qvsqbadbody) and false.
bool qvsqdecoded(QV_METPB* pb, const QV_SQDEC* d, const char* stem);
// A big-endian 32-bit integer; 0 when it does not fit.
int32_t qvsqint(QV_SQDEC* d);
// A counted text: its length word, then that many bytes.  A negative length
// or one past the bytes left clears ok; a length of 0 gives null.
const char* qvsqtext(QV_SQDEC* d, int32_t* len);
// `n` fixed bytes (copied to `out`).
void qvsqbytes(QV_SQDEC* d, void* out, int32_t n);

// A body that does not hold its fields: the server log's line naming the
// handler and the body's length, and the status of the refusal
// (0x80000220: the request is not valid), set in pb->rc.
void qvsqbadbody(QV_METPB* pb, const char* stem, int32_t bodylen);

// The connection or statement under a client's id.  An id that names
// nothing (of that kind, of this client connection) writes "BUGCHECK:(stem/
// line) INVALID ID ..." to the server log, sets pb->rc = 0x8000032c and
// gives null.
QV_SQPCON* qvsqgetcon(QV_METPB* pb, int32_t id, const char* stem, int line);
QV_SQPSTMT* qvsqgetstmt(QV_METPB* pb, int32_t id, const char* stem, int line);

// The class of a status in a reply header: 0 for 0, 2 negative, 4 a note
// (bit 29), 1 otherwise.
int32_t qvsqclass(int32_t rc);

// A reply being built in the connection's outbuf: the 20-byte header, then
// the big-endian body.  The writes never pass the buffer's end.
struct QV_SQREPLY {
  QVDGCB* gcb;
  char* base;
  char* p;
  int32_t room;   // the buffer's size
  int32_t total;  // the length the handler computed
};
// Grows outbuf to `total` bytes when it is shorter (qvrealc) and writes the
// header {id, total, "RPLY", rc, rclass}: 0, or qvrealc's status.
int32_t qvsqrbegin(QV_SQREPLY* r, QVDGCB* gcb, int32_t id, int32_t total, int32_t rc, int32_t rclass);
void qvsqrint(QV_SQREPLY* r, int32_t v);
void qvsqrshort(QV_SQREPLY* r, int16_t v);
void qvsqrbytes(QV_SQREPLY* r, const void* b, int32_t n);
// A counted text: the length word, then the bytes.
void qvsqrtext(QV_SQREPLY* r, int32_t n, const char* t);
// `n` bytes of `t` blank padded (or cut) to `width`.
void qvsqrpad(QV_SQREPLY* r, const char* t, int32_t n, int32_t width);
// Compares the built length with the computed one ("Assertion failed:
// stem/line" to the server log when they differ), puts the built length in
// the header and sends the reply (qvsend).
void qvsqrsend(QV_SQREPLY* r, const char* stem, int line);

// The connection's log pushed and popped around driver calls.
void qvsqpush(QV_SQPCON* con);
void qvsqpop(QV_SQPCON* con);

// ------------------------------------------------- connections, statements
extern "C" {

// The second half of the connect request: the libref's encoding into the
// driver connection, then the driver's connect; its status (qvsqcon.cpp).
int32_t do_connect(QV_SQPCON* con);
// Releases (qvsqrel.cpp): a connection with its statements, one statement.
// Each joins a running fetch thread first; failures are logged and the
// release goes on; the first failure is returned.
int32_t qvfrcon(QV_SQPCON* con);
int32_t qvfrstmt(QV_SQPSTMT* st);
// Releases every module and connection of the client connection; 0.
int32_t qvsqshut(QVDGCB* gcb);
// 1 when a statement of the client connection has its fetch thread
// running (rows being made or sent), else 0.  On the request thread.
int32_t qvsqbusy(QVDGCB* gcb);
// The log text of a reply: the messages written since the connection's
// previous reply, then the driver's last status message; its length with
// the NUL (0 when there is nothing), the text in *text (owned by the log).
int32_t qvgetlog(QV_SQPCON* con, char** text);

// The monitor of an executing statement (qvsqmon.cpp).  qvmonsc starts it
// on the connection (int_enable set by the caller): 0, or 0x8000035e.
// qvklmon stops it and joins it: 0.
int32_t qvmonsc(QV_SQPCON* con);
void* MonitorClient(void* con);
int32_t qvklmon(QV_SQPCON* con);

}  // extern "C"

// The watchdog's limit after an interrupt, milliseconds (tests set it
// lower).
#define QV_MONWAIT_MS 600000
extern std::atomic<int> qvmonwait_ms;
