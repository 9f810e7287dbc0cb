// INTERIM: stand-ins for the parts of the server core that start-up calls and
// that are not in yet: the client thread, the record-level accept thread, the
// port binding, the operator listener, auditing and the request trace.  They
// live in qvcoreinterim.cpp; each goes when its real counterpart is in.
//
// What they do:
//   ZulThread  takes the exit handler, sends PROXY_ACK on a first connection,
//              then reads and drops what the client sends until it goes, and
//              disconnects (so the block is freed).
//   ZulServer  accepts record-level clients, writes the acknowledgement byte
//              and closes the connection.
//   qvbind     binds and listens in a port range (the real algorithm).
//   qvdoper    accepts operator connections and closes them.
//   qvopexit   frees nothing (no operator blocks are made).
//   qvauditinit and qvtraceinit do nothing.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "qvgcb.h"

extern "C" {

void* ZulThread(void* gcb);
void* ZulServer(void* gcb);
// Binds `sd` in minportno..maxportno (-1: any port) on QVDBINDADDR and
// listens; the bound address in `sa`.  0, 0x8000035d or 0x80000382.
int32_t qvbind(int sd, int minportno, int maxportno, struct sockaddr_in* sa);
void* qvdoper(void* gcb);
void qvopexit(void* otcb);
void qvauditinit(QVDGCB* gcb);
void qvtraceinit(const char* name, int who, int32_t* tracelvl);

}  // extern "C"
