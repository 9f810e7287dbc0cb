// Access control: user tokens, rights masks and resource ids, and the start
// of the access-control global state.
//
// A user token (PSTOKEN, 28 bytes) is the 17-byte plain form {user name 8,
// group name 8, special byte} enciphered by the credential cipher.  Only
// the routines here turn a token into its plain content or make one; the
// plain form is never kept.  Names in a token are 8 characters, blank
// padded; the readers upper-case what they return and the maker upper-cases
// what it puts in.
//
// A resource id (qv_resid_t) is the text key under which a member, a column
// or a whole library is protected: the 8-character member type, a blank
// when the type's eighth character is not one, the member name padded to
// 32, and for a column a blank when the member name fills all 32
// characters, then the column name padded to 32.  "*LIBNAM*" (QVDLIBRES)
// with the type "DATA    " stands for the whole library.
//
// The access-control tables, their handles and the process settings are in
// acl.h.
//
// Locking: none here; every routine works on the caller's storage (acl.h
// says how the tables are guarded).
#pragma once

#include <cstdint>

#include "hslist.h"
#include "vv.h"

#define AC_RC_BADTOKEN ((int32_t)0x8000000f)  // a token or owner field does not decipher
#define AC_RC_NOENTRY ((int32_t)0x8000000b)   // no access-control entry applies

struct ACL_HANDLE;  // a library's access-control tables

// The plain form of a token.
struct PLAIN_PSTOKEN {
  char user[8];   // blank padded
  char group[8];  // blank padded
  unsigned char special;  // AC_SPECIAL: full rights without entries
};
static_assert(sizeof(PLAIN_PSTOKEN) == 17);

#define AC_SPECIAL 0x4
#define AC_MAXOWNER 256  // longest stored owner field

// The rights byte.
#define AC_READ 0x01
#define AC_WRITE 0x02
#define AC_ALTER 0x04
#define AC_CONTROL 0x08
#define AC_PERSIST 0x40
#define AC_FULL 0x0F

// The modification mask of acmodpv.
#define AC_M_SETREAD 0x00001
#define AC_M_SETWRITE 0x00002
#define AC_M_SETALTER 0x00004
#define AC_M_CLRREAD 0x00008
#define AC_M_CLRWRITE 0x00010
#define AC_M_CLRALTER 0x00020
#define AC_M_SETCONTROL 0x00040
#define AC_M_CLRCONTROL 0x00080
#define AC_M_PERSIST 0x10000

// The class flags of a member type (qvrsclass, qvsub.h), which the
// requests pass around, and the access-control classes of the tables: two
// vocabularies that must not be mixed (acrclass maps a flag to its class).
enum qv_clsflag_t : int32_t {
  QV_CLS_DATA = 1,     // "DATA    "
  QV_CLS_CATALOG = 2,  // "CATALOG "
  QV_CLS_OTHER = 4,    // any other type
  QV_CLS_VIEW = 8,     // "VIEW    ", "TESK    "
};
enum ac_rclass_t : uint8_t {
  AC_RCL_DATA = 1,    // a data member (table)
  AC_RCL_UTIL = 4,    // a utility member
  AC_RCL_COLUMN = 5,  // a column of a data member
};

// A resource id: at most 74 characters and a NUL.
#define AC_RESIDLEN 76
typedef char qv_resid_t[AC_RESIDLEN];

extern "C" {

// Starts the access-control settings from the environment (ACLMAXFAIL,
// ACLDELAY, ACLDEBUG) and, in record-level mode (1), the process-wide lock
// of the tables: 0, or 0x80000407 when the lock cannot be made.
int32_t acginit(int record);

// The entry that applies to a resource in a library's access-control
// tables (handle `acl`, class 1, 4 or 5; the generic lookup: the exact id,
// then ever shorter generic ids, then "*"): 0 with its default rights, the
// owning group (8 characters) and the group's rights, or 0x8000000b
// (rights 0) when no entry applies, or the failure of a table.
int32_t acrsunv(ACL_HANDLE* acl, const PSTOKEN* user, const PSTOKEN* owner, int32_t cls,
                const char* resid, uint32_t* rights, char* group, uint32_t* grights);

// ------------------------------------------------------------ tokens
// All answer 0, or AC_RC_BADTOKEN when the cipher refuses the input; the
// caller's token is never changed.
//
// The user name, upper case, 8 characters without terminator (output
// unchanged on failure).
int32_t acupdcr(const PSTOKEN* token, char* user);
// The group name, upper case; the output is blank filled first.
int32_t acupdcg(const PSTOKEN* token, char* group);
// The special byte (0 to 255); the output is 0 first.
int32_t acupspc(const PSTOKEN* token, int* special);
// The user name of a stored owner field of `ownlen` bytes (at most 256):
// the output is blank filled over *len, the name copied upper-cased up to
// its first blank, and *len set to the smallest of *len, the deciphered
// length and 8.
int32_t acupdcl(const char* owner, int32_t ownlen, char* out, int32_t* len);
// The whole plain content, names upper-cased up to their first blank.
int32_t actokplain(const PSTOKEN* token, PLAIN_PSTOKEN* plain);
// A new token of the 8-character user and group (null: eight blanks),
// special byte 0.
int32_t acupncr(const char* user, const char* group, PSTOKEN* token);

// ------------------------------------------------------------ rights
// Applies the mask to the rights byte: 0 keeps it whole; otherwise sets
// then clears READ, WRITE, ALTER, CONTROL in that order (a clear wins), and
// the persistent bit follows AC_M_PERSIST.
void acmodpv(unsigned char* rights, uint32_t mask);
// Copies src up to its NUL or len characters and blank fills the rest of
// len; dst is not terminated.
void strbcpy(char* dst, const char* src, int len);
// The access-control class of a member type's class flag: data members
// class 1, every other flag class 4.
ac_rclass_t acrclass(qv_clsflag_t flag);

// ------------------------------------------------------- resource ids
// Member names travel as counted names; a length outside 0..32 counts as
// 0 or 32.  The builders return the id's length; a NUL follows it.
int acmmres(const U_SNAME* member, const char* type, char* id);
int acmcres(const U_SNAME* member, const char* type, const U_SNAME* column, char* id);
// Split a member id or a column id (type: 8 characters out); the names lose
// their trailing blanks.
void acxmres(const char* id, U_SNAME* member, char* type);
void acxcres(const char* id, U_SNAME* member, char* type, U_SNAME* column);
// Replaces the member name of a member id, keeping its type; returns the
// new length.
int acumres(const U_SNAME* member, char* id);
// 1 when the member part of the id without trailing blanks equals the name
// exactly, else 0.
int accmres(const char* id, const U_SNAME* member);

}  // extern "C"
