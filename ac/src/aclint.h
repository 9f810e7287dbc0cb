// Private helpers of the access-control tables: row offsets, the
// requester's plain token, the open request, the index list and the
// buffers of a handle.
#pragma once

#include <cstring>

#include "acl.h"

namespace acl {

// Row offsets.
constexpr int kRClass = 0, kRPriv = 1, kRPpe = 2, kROwner = 3, kRBypass = 11, kRGroup = 12,
              kRGrpPrv = 20, kRResid = AC_RESFIXED;
constexpr int kPClass = 0, kPPriv = 1, kPOwner = 2, kPUser = 10, kPResid = AC_PROFIXED;

inline int32_t ResLen(const ACL_HANDLE* h) { return AC_RESFIXED + h->resid_len; }
inline int32_t ProLen(const ACL_HANDLE* h) { return AC_PROFIXED + h->resid_len; }

// The requester, deciphered by proclin.
inline const char* ReqUser(const ACL_HANDLE* h) { return (const char*)h->proxytok; }
inline const char* ReqGroup(const ACL_HANDLE* h) { return (const char*)h->proxytok + 8; }
inline bool ReqSpecial(const ACL_HANDLE* h) { return (h->proxytok[16] & AC_SPECIAL) != 0; }

inline bool Same8(const void* a, const void* b) { return memcmp(a, b, 8) == 0; }

// The first row of the row buffer, when an operation put one there.
inline bool Found(const ACL_HANDLE* h) { return h->obscur > h->obsbegin; }

// Copies a resource id (up to its NUL or resid_len characters) blank padded
// to resid_len, upper case for class 1.
void PutResid(const ACL_HANDLE* h, unsigned char* at, const char* id, int32_t cls);

// Sets the open request for the table: the handle's attributes, the name
// and the mode.
void SetTable(ACL_HANDLE* h, const char* name, int32_t mode);
// Makes t the only index of the current operation.
void UseIndex(ACL_HANDLE* h, TINDEX* t);
// Read and fill positions back to the start of the key and row buffers;
// status cleared.
void ResetBuffers(ACL_HANDLE* h);
// Copies n bytes to the row buffer at its fill position: 0, or
// 0x80000010 (nothing copied) past its end.
int32_t WritObs(ACL_HANDLE* h, const void* row, int32_t n);

// Opens the resource table (and then the profile table) or the profile
// table when not open: 0 or the status of the open.
int32_t OpenRes(ACL_HANDLE* h);
int32_t OpenPro(ACL_HANDLE* h);
// Opens the named table for update when *fid is not open yet, its index
// closed, and checks its row length: 0, DA_RC_NOTFOUND, or the status of the
// open or of the check.
int32_t OpenTable(ACL_HANDLE* h, const char* name, DA_FID** fid, TINDEX* t, int32_t* mode,
                  int32_t len);
// Closes a table with its index.
void CloseTable(ACL_HANDLE* h, DA_FID** fid, TINDEX* t, int32_t* mode);

// The audit line of a change made on the special flag alone.
void LogChange(ACL_HANDLE* h, const char* what);

// The owning group of an entry: the owner token's, or the entry's own when
// that is "*LIBNAM*".
inline const char* OwningGroup(const ACL_HANDLE* h, const unsigned char* row) {
  return memcmp(h->ownergroup, AC_LIBNAM, 8) == 0 ? (const char*)row + kRGroup : h->ownergroup;
}

// The descriptors of the columns of a new table, laid end to end.
struct ColDef {
  const char* name;
  const char* label;
  int32_t len;
};
// Creates an access-control table with its columns (cols, the last one as
// long as the resource id), its one index (made from the handle's index
// description ix) and the first row (len bytes at row): 0 or the status of
// the first failing step.  The table is not left open.
int32_t CreateTable(ACL_HANDLE* h, const ColDef* cols, int32_t n, const char* name,
                    const char* dstype, TINDEX* ix, const void* row, int32_t len);

}  // namespace acl
