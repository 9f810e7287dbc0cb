// What the member, listing, truncate and utility-file request handlers
// share: reading and decoding a request body, finding a handle by id and
// kind, the checks of member names from clients, and the reply header.
//
// Member names from clients end up in file names of table storage, so a
// name is taken only when it is printable, holds no "/", "\\" or NUL and
// does not begin with "."; and the access-control tables of a library
// (".XQRES11", ".XQPRO11", ".XQPWD11", any case) are never the object of a
// client's member request.
//
// Locking: none; everything works on the calling connection's buffers.
#pragma once

#include <atomic>
#include <cstdint>

#include "hs.h"
#include "qvgcb.h"

struct QV_YOEHDL;

namespace qvmem {

int32_t GetBE32(const char* p);
int64_t GetBE64(const char* p);
void PutBE32(char* p, int32_t v);
void PutBE64(char* p, int64_t v);

// Reads the request body into the connection's inbuf: true with its length,
// else false with pb->rc set (0x80000344 for a body that is not there or
// shorter than `need`).
bool ReadBody(QV_METPB* pb, int32_t need, int32_t* bodylen);

// The handle under `id` when it was registered with `kind`; else logs
// "BUGCHECK:(%s/%d) INVALID ID: GCB=0x%lx ID=%d\n" with `stem` and `line`,
// sets pb->rc to 0x8000032c and returns null.
void* Find(QV_METPB* pb, int32_t id, int32_t kind, const char* stem, int line);

// The open table under `id`: as Find with the open-table kind, and a handle
// whose table is no longer open (its contents released, the handle kept)
// counts as unknown too.
QV_YOEHDL* FindTable(QV_METPB* pb, int32_t id, const char* stem, int line);
// FindTable, and in the debug program the table's header and handle
// written to the request trace.
QV_YOEHDL* FindTraced(QV_METPB* pb, int32_t id, const char* stem, int line);

// A counted name from a blank-padded field of `width` characters.
void MakeName(const char* field, int width, U_SNAME* name);
// The length of a counted name, kept within 0..32.
int NameLen(const U_SNAME& n);
// 0 when a client may name the member, else DA_RC_INVALID or DA_RC_ACCESS.
// An empty name is refused unless `empty_ok`.
int32_t CheckName(const U_SNAME& n, bool empty_ok = false);
// True for the name of an access-control table (case-blind).
bool Reserved(const U_SNAME& n);
// 0 when a client may name an index (CheckName, and no ".." anywhere: the
// name becomes part of component file names), else DA_RC_INVALID.
int32_t CheckIndexName(const U_SNAME& n);

// Grows the output buffer to `total` bytes: 0 or 0x8000034c.
int32_t Grow(QVDGCB* gcb, int32_t total);
// Fills the 20-byte reply header at the start of the output buffer.
void PutHeader(QVDGCB* gcb, int32_t id, int32_t total, int32_t rc);
// Sends a reply of the header alone: 0, or the buffer's failure.
int32_t SendHeader(QVDGCB* gcb, int32_t id, int32_t rc);
// Sends a reply whose body is msglen and the text of a positive status
// (with its NUL; nothing for 0), then `word` when it is not null: 0, or the
// buffer's failure.
int32_t SendStatus(QVDGCB* gcb, int32_t id, int32_t rc, const int32_t* word);

}  // namespace qvmem

// TEST HOOK of the truncate request: called before the steps "DAEXISTSEX3"
// (the test of a backup name), "IXFINISH" and "DADELETE" (the delete of the
// backup) with the name the step works on; true when it has set *rc, which
// then stands for the step's status (the step itself is skipped; a skipped
// index finish abandons the build).  The program leaves it null.
typedef bool (*qv_trunc_hook_t)(const char* step, const U_SNAME* name, int32_t* rc);
extern std::atomic<qv_trunc_hook_t> qvtrunc_hook;

// TEST HOOK of the repair request: called with the table once the request
// has opened it in storage, and with the member's format version as the
// exists check gave it, before the request looks at the indexes (a test
// may replace operations of the table or the version there).  The program
// leaves it null.
struct DA_FID;
typedef void (*qv_fix_hook_t)(DA_FID* fid, int32_t* version);
extern std::atomic<qv_fix_hook_t> qvfix_hook;
