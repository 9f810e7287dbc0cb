// The utility-file requests of the wire protocol as a client speaks them:
// a member of any type opened as a file of bytes (its rights and member
// lock the server's, as for every client), read and written at offsets,
// cut, and closed (kept or deleted).  The server's own table engine reads
// and writes the catalogs and byte-stream members of a library on another
// server through these.
//
// Bodies are big-endian; every reader checks each length against the bytes
// received.
#pragma once

#include <cstdint>
#include <string>

#include "rwire.h"

namespace ryxowire {

// Request identifiers.
constexpr int32_t kReqUtlOpen = 51;
constexpr int32_t kReqUtlClose = 53;
constexpr int32_t kReqUtlRead = 54;
constexpr int32_t kReqUtlWrite = 55;
constexpr int32_t kReqUtlTrunc = 57;
// Reply identifiers.
constexpr int32_t kUtlOpenReplyId = 59;
constexpr int32_t kUtlCloseReplyId = 60;
constexpr int32_t kUtlReadReplyId = 62;
constexpr int32_t kUtlWriteReplyId = 63;
constexpr int32_t kUtlTruncReplyId = 65;

// The open mode words (the first of 0x01, 0x08, 0x20, 0x10, 0x02, 0x04 set
// decides): 0x01 an existing member for reading (READ); 0x08 for update,
// made when missing (WRITE); 0x20 an existing member for update (WRITE);
// 0x200 added: without the member lock.
constexpr int32_t kUtlRead = 0x01;
constexpr int32_t kUtlUpdate = 0x08;
constexpr int32_t kUtlExisting = 0x20;
constexpr int32_t kUtlNoLock = 0x200;

// The open (51): member `name` (blank-padded to 32) of type `type` (8) of
// library `libid` in `mode`, asking for reads of `block` bytes, with the
// task id of its member lock.  56 bytes.
std::string UtlOpenBody(int32_t libid, const std::string& name, const std::string& type, int32_t mode, int32_t block,
                        int32_t taskid = 0);
// Its reply (59): the block the server reads in (the one asked, rounded up
// to whole blocks of the file), the open file's handle, its size in bytes,
// and its owner's user and group (8 characters each).
struct UtlOpened {
  int32_t block = 0;
  int32_t id = -1;
  int64_t size = 0;
  std::string user, group;
};
bool ParseUtlOpen(const std::string& body, UtlOpened* o);

// The close (53) of handle `id`: disposition bit 0x1 deletes the member.
std::string UtlCloseBody(int32_t id, int32_t disp);
// A read (54) of `bytes` at `off`.  The server answers one reply (62) per
// block read, so a client asks for at most one block at a time and reads
// exactly one reply.
std::string UtlReadBody(int32_t id, int32_t bytes, int64_t off);
// Its reply: the bytes read (fewer than asked at the end of the file).
bool ParseUtlRead(const std::string& body, std::string* bytes);
// A write (55) of `bytes` at `off`.
std::string UtlWriteBody(int32_t id, int64_t off, const std::string& bytes);
// The truncation (57) of the member at `off`.
std::string UtlTruncBody(int32_t id, int64_t off);

}  // namespace ryxowire
