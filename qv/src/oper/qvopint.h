// Private helpers of the operator commands: the reply batch that a command
// builds while it holds the connection locks and sends once it has
// released them, the request fields, and the owner and rights of tables and
// libraries as the replies show them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvlib.h"
#include "qvoper.h"
#include "qvtbl.h"

// Reply frames back to back, each its 20-byte header (host order) and its
// big-endian body.  Plain memory (malloc), freed with OpOutFree.  A failed
// growth leaves rc 0x8000034c and ignores further puts.
struct QV_OPOUT {
  char* buf;
  int64_t len;
  int64_t cap;
  int64_t frame;  // start of the frame being built, -1 none
  int32_t rc;
};

namespace qvop {

void OutInit(QV_OPOUT* out);
void OutFree(QV_OPOUT* out);
// Starts a reply frame of identifier id (status 0); OutEnd fills in its
// length.
void OutBegin(QV_OPOUT* out, int32_t id);
void OutEnd(QV_OPOUT* out);
void Put32(QV_OPOUT* out, int32_t v);
void Put64(QV_OPOUT* out, int64_t v);
void PutBytes(QV_OPOUT* out, const void* p, int64_t n);
// A counted field: the 4-byte length, then the bytes.
void PutCounted(QV_OPOUT* out, const void* p, int32_t n);
// A fixed field of `size` characters: the text cut or blank padded.
void PutPadded(QV_OPOUT* out, const char* text, int32_t n, int32_t size);
// Sends the whole batch on the operator connection: 0, out->rc, or
// QV_RC_SENDFAIL.
int32_t OutSend(QV_OTCB* otcb, QV_OPOUT* out);

// The body of the request frame in combuf: false when it holds fewer than
// `need` bytes.
bool Body(QV_OTCB* otcb, int32_t need, const char** body);
int32_t GetBE32(const char* p);

// Whether a connection block is still in the connection list (the caller
// holds QVDGCBLOCK).
bool Listed(const QVDGCB* gcb);

// The operator's IPv4 address as text.
void Address(const QV_OTCB* otcb, char* out, size_t size);
// A connection's IPv4 address (ca_zul) as text.
void PeerAddress(const QVDGCB* gcb, char* out, size_t size);

// True when the block is visible to the operator: every block in
// per-client mode, the selected user's block in record-level mode.
bool Visible(QV_OTCB* otcb, QVDGCB* gcb);

// The 8-character user name of a token, or 8 blanks when it does not
// decipher.
void OwnerName(const void* token, char* out8);
// True when the 28 bytes are all zero (no owner).
bool NoOwner(const void* token);
// Rights of the connection's user on an open table: the library's entry
// for the user, 0 when none applies.
uint32_t TableRights(QV_YHEHDL* yhe, QVDGCB* gcb, const PSTOKEN* owner, const char* resid);
// The member name of an open table, blank padded to 32.
void MemberName(const U_SNAME* name, char* out32);

}  // namespace qvop
