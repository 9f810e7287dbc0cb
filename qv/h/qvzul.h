// The threads that serve clients: the client thread of a connection with its
// request dispatch and the monitor thread of an asynchronous request; the
// operator's halt and resume as the connection's own thread applies them;
// the record-level accept thread; the data connections of open tables.
//
// Client thread (ZulThread): acknowledges a first connection with PROXY_ACK,
// then polls the request socket, the block's operator pipe and the data
// listening sockets of its open tables.  Its poll waits 1,800,000 ms while an
// asynchronous request runs (and then sends a keep-alive), else
// IDLE_TIMEOUT seconds (no limit below 1); a client idle that long with no
// data path running is disconnected.  A request is a 12-byte header {id,
// len, type} and len - 12 body bytes; ids outside 0..102 and lengths outside
// 12..QVDMAXREQLEN are answered with an error reply and end the connection;
// an empty table entry gets an error reply after its body is read and
// dropped.  A record-level client logs in first on a login thread (see
// StartLogin); only with CLIENTTOKEN=YES may it send its 44-byte init
// packet without a login (initpkt set), read here with a time limit.
//
// Operator pipe: one byte per event; the operator side records the request
// in stflags (0x1 halt, 0x2 resume) and haltstep/haltmid under oplock and
// writes a byte when stflags was 0.  Every block has a pipe of its own (a
// clone gets one when its client thread starts), so a connection halted by
// its RESUME condition waits on its own pipe, never on descriptor 0.
//
// Data connections: a connection to a table's data listening socket is
// accepted and acknowledged with one byte (the low byte of its descriptor).
// A second connection replaces the first (whose data path is stopped) only
// when it comes from the client's own peer: for an inet data socket the
// address of the client's request connection (ca_zul), for a unix-domain one
// the uid of the request connection's peer when that is a unix-domain socket
// too; when the request connection cannot tell, the peer of the current
// data connection.  Any other connection is closed and the data path goes
// on.
//
// Threads and locks: the client thread owns the block; the monitor thread
// uses the parameter block and inbuf of its request, and the client thread
// dispatches nothing while it runs (the next request first joins it).
// oplock guards sstate, stflags, haltstep, haltmid (see qvgcb.h).
//
// The code is in qv/src/core/ (qvzul.cpp, qvhalt.cpp, qvserver.cpp).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "qvgcb.h"

// Largest request length (header included) the dispatch accepts.
#define QV_MAXREQLEN_DEFAULT (64 * 1024 * 1024)

// Poll period while an asynchronous request runs, in milliseconds.
#define QV_KEEPALIVE_MS 1800000
// Time a record-level client has for its init packet, in milliseconds.
#define QV_INITPKT_MS 60000

// TEST HOOK: periods of the client thread in milliseconds, for tests only;
// the program leaves them at 0, which keeps the periods above and
// IDLE_TIMEOUT.  Atomic: a test sets them while client threads run.
struct QV_ZULTEST {
  std::atomic<int> keepalive_ms;  // in place of QV_KEEPALIVE_MS
  std::atomic<int> idle_ms;       // in place of IDLE_TIMEOUT seconds
  std::atomic<int> initpkt_ms;    // in place of QV_INITPKT_MS
};

extern "C" {

extern int QVDMAXREQLEN;       // QV_MAXREQLEN_DEFAULT
extern QV_ZULTEST qvzultest;   // TEST HOOK, see above

// Thread bodies.  ZulThread ends only through qvdscon (or when its exit
// handler cannot be registered, after freeing the block); ZulServer never
// ends; ZulMonitor runs one asynchronous request (arg: the client thread's
// parameter block, copied before monrdy is posted).
void* ZulThread(void* gcb);
void* ZulServer(void* gcb);
void* ZulMonitor(void* pb);

// Reads and runs one request of the connection.
void DoMethod(QVDGCB* gcb);
// 1 when an open table of the connection has a running data-path thread.
int CheckDataActive(QVDGCB* gcb);

// Applies one operator-pipe event to sstate: 0, or -1 when the pipe could
// not be read (logged; the caller stops polling a pipe that is gone).
int DoOperator(QVDGCB* gcb);
// The RESUME condition, checked before request `id` runs; a condition that
// is met halts the connection here until the operator resumes it.
void CheckResume(QVDGCB* gcb, int id);
// Called with oplock held: waits on the block's pipe while the block is
// halted; returns with oplock held once it runs again.  A failed read ends
// the connection.
void WaitResume(QVDGCB* gcb);

// Accepts one record-level client on QVDLISTEN and starts its client thread.
void DoClient(QVDGCB* gcb);
// Accepts the data connection of an open table.
void DoDataCon(QVDGCB* gcb, QV_YOEHDL* yoe);

}  // extern "C"

namespace qv {

// The start of a thread that owns a block (client or accept thread): records
// the thread in zultid and zulthr and registers qvfrgcb as its exit
// handler.  False (logged, the block freed) when the handler cannot be
// registered.
bool TakeBlock(QVDGCB* gcb);

// The operator pipe's lock, recording the holder in oplocktid.
void OpLock(QVDGCB* gcb);
void OpUnlock(QVDGCB* gcb);

// A record-level client's init packet, read from its socket within the time
// limit: the token and operating-system user into the block, the user and
// group decoded, the line "RYXO User ..." logged.  False (logged) when the
// packet is short, its length word is not 44 or the token does not
// decipher.
bool ReadClientInit(QVDGCB* gcb);

// The login of a record-level client (qvrlogin.cpp): a login thread of its
// own for the connection `fd` accepted from `from` (its acknowledgement
// byte written), or the busy answer when too many log in.  Only a client
// whose user and password the users file confirms gets a block and a client
// thread, with the token of that user; the unchecked init packet alone is
// taken only with the setting CLIENTTOKEN=YES.
void StartLogin(QVDGCB* master, int fd, const struct sockaddr_in& from);
// The settings of those logins, from the environment the parent gives:
// RYXOUSERS (the users file), RYXOGROUP (the group of the tokens),
// RYXOLOGINDELAY (ms before a refusal is answered) and CLIENTTOKEN (YES or
// NO, default NO).  False with the reason for a value out of range.
bool ReadLoginSettings(const char* (*get)(const char* name), char* why, size_t whylen);

}  // namespace qv
