// The fetch request (74) and the data connection of a fetched statement.
//
// The fetch request brings the statement's first row through the driver,
// opens an inet listening socket, answers with its port, the row length and
// the rows per buffer, accepts the client's data connection (only from the
// client's own address) and leaves the rest to the statement's fetch thread
// (FetchSQL): rows gathered into buffers of rowsperbuf rows, each sent
// behind a host-order length word (positive: run-length compressed,
// negative: raw), then the end word (0, or 0x80000000 after an error).
// After the end word the thread waits (at most the client wait limit) for
// the client to close its end.
//
// Threads: the fetch thread alone uses the statement's row buffers and
// data-connection fields while it runs.  It never closes the data socket
// (it shuts it down); the request thread closes it after joining the thread
// (qvsqfstop), so a shut-down from the request thread never meets a reused
// descriptor.  `listenfd` and `dpcon` are -1 when there is none.
#pragma once

#include <atomic>
#include <cstdint>

#include "qvsql.h"

// Statuses of the fetch request: its own QV_RC_SQNODESC; QV_RC_SQLNOCOLS
// (no driver handle or no columns) and QV_RC_SQLBUSY (its rows are being
// sent) of qvsql.h; QV_RC_DATACON (a send on the data connection fell
// short), QV_RC_SOCKET (the data connection was not accepted) and
// QV_RC_NOTHREAD (the fetch thread could not be started) of qvproto.h.
#define QV_RC_SQNODESC ((int32_t)0x80000354)  // the statement has not been described

// The status of a query whose rows have ended, and the end word of a stream
// ended by an error.
#define QV_SQ_NOROWS ((int32_t)0x00010001)
#define QV_SQ_ENDERR ((int32_t)0x80000000)

// How long a stop (qvsqfstop) lets a running fetch thread finish sending
// before it shuts the data socket down altogether (milliseconds; tests set
// it lower).
extern std::atomic<int> qvsqfet_grace_ms;

// The fetch thread's routine; its argument is the QV_SQPSTMT.
void* FetchSQL(void* st);
// Sends the gathered rows as one buffer: 0 or QV_RC_DATACON.  (C++ names:
// the table data connection has a SendLast of its own, for a QV_CP.)
int32_t SendBuffer(QV_SQPSTMT* st);
// Sends what is left and the end word, waits for the client to close (at
// most the client wait limit) and shuts the data socket down: dprc.
int32_t SendLast(QV_SQPSTMT* st);

extern "C" {

// Ends the statement's fetch thread and data connection: the wait for the
// client's close is cut short at once, a thread still sending gets
// qvsqfet_grace_ms to finish before the socket is shut down, then the
// thread is joined and the socket closed.  Also closes a listening socket
// left open.  For qvfrstmt, on the request thread.
void qvsqfstop(QV_SQPSTMT* st);

}  // extern "C"
