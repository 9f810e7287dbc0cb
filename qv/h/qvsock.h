// Socket I/O of the server core: exact reads and writes on a connection's
// request socket and on any other socket, the error reply and its client
// codes, the keep-alive, the end-of-data mark of a data connection, the
// listening sockets (inet in the connection's port range, unix-domain under
// /tmp), the accept of a secondary connection and the connection's poll
// table.
//
// Wire forms (headers in host order, the error reply's text length
// big-endian):
//   error reply  DS_HDR_REPLY {16, 24 + msglen, "RPLY", rcode, rclass}, then
//                msglen (the text's length with its NUL), then the text.
//   keep-alive   DS_HDR_REPLY {-1, 20, "RPLY", 0, 0}.
//   end of data  a 4-byte zero word; with the table's end-of-data
//                acknowledgement the client then sends bytes until a
//                non-zero one.
//   accept       one byte, the low byte of the accepted descriptor.
//
// Locking: writes on a connection's request socket (qvsend, qvsnerr,
// qvping) hold the connection's sendlock for the whole reply, so the client
// thread's keep-alive never lands inside a reply of the monitor thread.  The
// poll table (fds, yoetbl, yoetblcnt, yoetblsz) belongs to the connection's
// client thread and the handlers it runs.  A data connection belongs to the
// table's data path.
//
// The code is in qv/src/core/qvsock.cpp.
#pragma once

#include <netinet/in.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>

#include "qvgcb.h"

#define QV_DPPATH_LEN 128     // an open table's dppath
#define QV_POLL_STEP 100      // poll-table growth
#define QV_LISTEN_BACKLOG 128

// How long a data connection waits on its client: a write that the client
// does not take, or a read of its acknowledgement, appended rows or the end
// of the data, that it does not send (seconds: the setting CLIENTWAIT, read
// at start-up; tests set qvclientwait_ms lower).
#define QV_CLIENTWAIT_S 300
#define QV_CLIENTWAIT_MIN_S 1
#define QV_CLIENTWAIT_MAX_S 86400
extern std::atomic<int> qvclientwait_ms;

extern "C" {

// ------------------------------------------------------------ exact reads
// Reads exactly `count` bytes from the request socket: the count; 0 when the
// client has closed (after the line "ZUL client with id=%s has
// disconnected"); -1 on another error.  A count of 0 or less returns 0.
int qvrecv(QVDGCB* gcb, void* buf, int count);
// The same on any descriptor, without the line.
int qvrecvd(int fd, void* buf, int count);
// Reads and drops `count` bytes of the request socket (a body nobody reads;
// inbuf is left alone): 1, or as qvrecv (0 or -1); 1 for a count of 0 or
// less.
int qvdrain(QVDGCB* gcb, int64_t count);
// Reads an enciphered request body of `msglen` plain bytes ((msglen + 5) / 3
// * 4 bytes on the wire) into inbuf and deciphers it there: the bytes read, 0
// when the client has closed, -1 on failure (logged).
int qverecv(QVDGCB* gcb, int msglen);

// ------------------------------------------------------------ writes
// Writes all bytes on the request socket in pieces of at most bufsize;
// clears the connection's asynchronous-request bit first.  A failure logs
// "ZUL client with id=%s has send error: errno=%d \n" and ends the
// connection (qvdscon).
void qvsend(QVDGCB* gcb, const void* buf, int len);
// Writes all bytes on `fd` in pieces of at most `piece` (0: one piece): the
// length; 0 for a length of 0 or less and when the peer has gone (EPIPE);
// -1 on another error.
int qvsendd(int fd, int piece, const void* buf, int len);
// Writes the pieces of `iov` in order as one stream of bytes, in as few
// system calls as the socket takes (a descriptor that is not a socket gets
// the pieces one by one); `iov` is used up (its entries are advanced).  The
// result is that of qvsendd for the total length, which must fit an int.
int qvsenddv(int fd, struct iovec* iov, int cnt);
// Puts the client wait limit (qvclientwait_ms) on a data connection's
// reads and writes: a wait past it fails with EAGAIN.
void qvdplimit(int fd);
// Sends what is written on the TCP connection `fd` at once (TCP_NODELAY).
// A reply of several small frames (a describe: its header, then a frame a
// column) would otherwise wait, frame after the first, for the client's
// delayed acknowledgement, some 40 ms on loopback.  Nothing for a socket of
// another kind (a unix-domain one) or a descriptor that is not one.
void qvnodelay(int fd);
// The status of a failed read or write on a table's data connection with
// the error number `err`: past the client wait limit (EAGAIN) the line
// "Client wait limit of %d ms passed on the data connection: Member=%s",
// the connection shut down and 0x80000339; any other error 0x80000333.
int32_t qvdpfail(QV_YOEHDL* yoe, int err);
// Sends the error reply of pb->rc, auxrc and errbuf (freed and cleared) and
// clears the asynchronous-request bit.  A reply that cannot be written ends
// the connection.
void qvsnerr(QV_METPB* pb);
// Sends the keep-alive: 0, or 0x8000035d.
int32_t qvping(QVDGCB* gcb);
// The end-of-data mark on the table's data connection, then its
// acknowledgement when the table asks for one: 0, 0x80000339 past the
// client wait limit, or 0x80000333.
int32_t qvsneof(QV_YOEHDL* yoe);

// Client code and status class of a status in a reply header.
int32_t qvrcode(int32_t rc);
int32_t qvrclass(int32_t rc);

// ------------------------------------------------------------ listening sockets
// Binds `sd` on QVDBINDADDR (any address when unset) to a port of
// minportno..maxportno, tried in ascending order (minportno -1: a port of
// the system's choice), and listens: 0, 0x8000035d, or 0x80000382 when no
// port of the range is free.  The bound address in `sa`.
int32_t qvbind(int sd, int minportno, int maxportno, struct sockaddr_in* sa);
// A new inet listening socket in the connection's port range and its port
// (host order): 0 or a status.
int32_t qvinsoc(QVDGCB* gcb, int* newfd, int* newport);
// A new unix-domain listening socket "<dir>/ryxo%8.8x.%8.8X.%8.8X" (process
// id, descriptor, sequence number), <dir> being TMPDIR, or /tmp when TMPDIR
// is unset, relative, or too long for the name to fit a unix-domain address
// (at most 76 characters), with mode 0700, so that only the
// server's own user reaches it (the data connection's peer is checked
// besides, DoDataCon); the mode comes from the umask at bind.  The path in
// `bindpath` (QV_DPPATH_LEN bytes): 0 or 0x8000035d.
int32_t qvunsoc(QVDGCB* gcb, int* newfd, char* bindpath);
// Waits (at most `timeout` seconds, no limit when negative) for a connection
// on `listenfd` while watching `confd`, accepts it and writes its
// acknowledgement byte: 0 with the socket, or 0x8000035d (also when `confd`
// shows events first).
int32_t qvaccpt(QVDGCB* gcb, int confd, int listenfd, int timeout, int* newcon);
// Writes the acknowledgement byte of an accepted data connection (the low
// byte of its descriptor, a value without meaning): 0 with the socket in
// *newcon, or QV_RC_SOCKET with the socket closed and the failure logged.
int32_t qvsndack(int fd, int* newcon);

// ------------------------------------------------------------ poll table
// Appends the entry {fd, input} owned by `yoe` (null for the request socket
// and the operator pipe) and returns its position; the arrays grow by 100
// entries (a failure ends the connection).  A descriptor of -1 makes an
// entry that the poll skips.
int qvsetfd(QVDGCB* gcb, int fd, QV_YOEHDL* yoe);
// Closes `fd` and removes the entry of the open table whose data listening
// socket it is; returns the new count (no such entry ends the connection).
int qvclrfd(QVDGCB* gcb, int fd);

}  // extern "C"

namespace qv {

// The connection's asynchronous-request bit (flags 0x1): set by the dispatch
// when a monitor thread starts, cleared by the reply (qvsend, qvsnerr) and
// when the monitor ends.
void SetAsync(QVDGCB* gcb);
void ClearAsync(QVDGCB* gcb);
bool AsyncRunning(QVDGCB* gcb);
// The client thread's keep-alive: sent only while the asynchronous request
// has not begun its reply (checked under the send lock); 0, or qvping's
// status.
int32_t KeepAlive(QVDGCB* gcb);
// Reads exactly `count` bytes from `fd`, waiting at most until the
// monotonic-clock deadline (milliseconds; negative: no limit): the count, 0
// at end of stream, -1 on an error or when the time is up (errno
// ETIMEDOUT).
int ReadWithin(int fd, void* buf, int count, long long deadline_ms);
// The monotonic clock in milliseconds.
long long NowMs();

}  // namespace qv
