// What the files of the engine's TCP path share (ryxoremote.cpp: the
// libraries, members and data sets; ryxoremcat.cpp: the catalogs and the
// byte-stream members): a library's connection, reached through its
// handle, and the set of live remote handles the dispatching slots test.
//
// Locking: LibAsk holds the library's connection for one request and its
// reply; the handle set has its own lock (ryxoremote.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "rwire.h"
#include "ryxocat.h"
#include "xc.h"
#include "xh.h"

namespace ryxoremote {


// ------------------------------------------------------------ ryxoremote.cpp
// One request on the connection of the library of handle `lib`: 0 with its
// reply (a warning left in r->hdr.rcode), the other server's status, or
// RYXOENG_RC_BROKEN.
int32_t LibAsk(void* lib, int32_t id, const std::string& body, ryxowire::Reply* r);
// A reply that did not hold together: the connection is closed, and this
// and every later request of the library answer RYXOENG_RC_BROKEN.
int32_t LibBrokenReply(void* lib);
// The library's handle on the other server.
int32_t LibId(const void* lib);
// The set of live remote handles: a slot serves a handle of the set
// itself.
bool EnlistHandle(const void* h);
void DelistHandle(const void* h);

// ------------------------------------------------------------ ryxoremcat.cpp
// Catalogs: the open (yleopen) and the close (yleclos) of a catalog of a
// remote library; its entries are served by the in-process entry slots,
// which take any ryxocat::Open.
int32_t CatOpen(yhlibref* libref, const char* name32, int32_t opentype, void** fid);
int32_t CatClose(ryxocat::Open* c, int32_t flag);
// Byte-stream members of a remote library (yceopen and the slots of the
// open member).
int32_t ByteOpen(void** fd, XCOPSTR* opn);
struct RByte;
int32_t ByteClose(RByte* w, int32_t disposition);
int32_t ByteRead(RByte* w, void* buf, int64_t* len);
int32_t ByteWrite(RByte* w, const void* buf, int64_t* len);
int32_t BytePoint(RByte* w, int64_t pos);
int32_t BytePointD(RByte* w, double pos);
int32_t ByteNote(RByte* w, int64_t* pos);
int32_t ByteNoteD(RByte* w, double* pos);
int32_t ByteLock(RByte* w, int32_t code);
// The library of handle `lib` is released: its catalogs and byte-stream
// members still open answer "no library" from then on, and close without
// a request.
void Orphan(const void* lib);

}  // namespace ryxoremote
