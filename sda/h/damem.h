// Members of a library: its tables, cluster tables and utility files.  A
// member has no catalog entry: it exists because its first component file
// exists, a partition file named with six dot-separated parts
//   <name>.<component>.0.0.0.ryxo9    ("ryxo" for the older format)
// whose component word is "mdf" for a table, "cdf" for a cluster, the
// member type for a utility file, and "lmt" for the row-lock file of the
// record-level server.  The library slots opendir, readdir and closedir
// list members by scanning the library directory (daopdir, darddir,
// dacldir); exists (daexist) tests one member and reads its owner,
// version, information flags and password field; rename (darenam) and
// delete (dadelet) act on a member with all its component files.
//
// Names and types are validated before any file name is built from them:
// a name of 1 to 32 characters, a type of 1 to 8 up to its first blank,
// with no "/", control character or "." (but a name's first character),
// and neither "." nor "..".
//
// Locking: a listing belongs to one caller.  Rename and delete take no
// member lock: their callers hold the member lock (dalk.h) or serialise
// their library requests.
#pragma once

#include <cstdint>

#include "dafio.h"
#include "dagcb.h"
#include "hs.h"
#include "hslist.h"

// Status codes of members.
#define DA_RC_MEMNOTDONE ((hs_int32_t)0x80000219)  // a table delete or rename could not complete
#define DA_RC_MEMRENPART ((hs_int32_t)0x8000021a)  // components kept their old names
#define DA_RC_MEMTYPE ((hs_int32_t)0x80000228)     // a rename would change a table's type

// The type of tables and cluster tables.
#define DA_MEMDATA "DATA    "

// Listing flags of daopdir.
#define DA_DIRF_DOT 0x1     // list members whose name begins with "."
#define DA_DIRF_GEN 0x2     // list members whose name begins with "$"
#define DA_DIRF_OLD 0x4     // list members in the older format
// Member information flags (readdir, exists).
#define DA_MIF_INDEXED 0x1  // the table has indexes
#define DA_MIF_OLD 0x2      // the member is in the older format
#define DA_MIF_CLUSTER 0x4  // a cluster table (from the cluster code)
#define DA_MIF_MEMBER 0x8   // the table belongs to a cluster
#define DA_MIF_ALL 0x20     // on input to readdir: list cluster members too
// exists flags.
#define DA_EXF_OLD 0x4        // the older file name form
#define DA_EXF_TABLE 0x10000  // tables only, no cluster
// Row header flag of a table that belongs to a cluster.
#define DA_XOE_CLMEMBER 0x4000

// Largest password field returned.
#define DA_MEMPWLEN 12

// A member listing.
struct DA_DIR {
  int32_t nup;           // directories to scan
  DA_PATHINFO** upvec;   // their path entries
  int32_t curpath;       // the directory being scanned, -1 before the first
  void* uiodp;           // its directory stream, or null
  da_flags_t flags;      // DA_DIRF_*
};

extern "C" {

// Slots opendir, readdir, closedir.  darddir fills the next member's name
// (upper case) and type (8 characters, blank padded); when owner (room for
// 28 bytes) or flags is given, also the owner token and its length, the
// information flags and the version (the header version's top 16 bits).
// 518 when no member is left.
hs_int32_t daopdir(DA_LIB* lp, da_flags_t flags, DA_DIR** dirp);
hs_int32_t darddir(DA_LIB* lp, DA_DIR* dirp, U_SNAME* memname, char* memtype, char* owner,
                   int32_t* ownlen, da_flags_t* flags, int32_t* version);
hs_int32_t dacldir(DA_LIB* lp, DA_DIR* dirp);
// Slot exists: 0 when the member exists, 0x80000225 when it does not (nor
// for a table that belongs to a cluster).  Each output may be null; the
// password field is the row header's 12 bytes.
hs_int32_t daexist(DA_LIB* lp, U_SNAME* memname, const char* memtype, da_flags_t flags,
                   char* owner, int32_t* ownlen, int32_t* version, da_flags_t* mflags,
                   char* password, int32_t* password_len);
// Slots rename and delete.
hs_int32_t darenam(DA_LIB* lp, U_SNAME* oldname, const char* oldtype, U_SNAME* newname,
                   const char* newtype);
hs_int32_t dadelet(DA_LIB* lp, U_SNAME* memname, const char* memtype);
// The kind of an existing table-like member: DA_NTDSMDF or DA_NTDSCDF.
hs_int32_t dafindds(DA_LIB* lp, U_SNAME* name, int32_t* otype);

// Rename and delete of tables (with their data and index components) and
// of utility files.
hs_int32_t damdfren(DA_LIB* lp, U_SNAME* oldname, U_SNAME* newname);
hs_int32_t damdfdel(DA_LIB* lp, U_SNAME* memname);
hs_int32_t dautlren(DA_LIB* lp, U_SNAME* oldname, const char* oldtype, U_SNAME* newname,
                    const char* newtype);
hs_int32_t dautldel(DA_LIB* lp, U_SNAME* memname, const char* memtype);

// The member name in lower case (room for 33 bytes), and the member type
// lower case up to its first blank (room for 9): their length, or -1 when
// they cannot become part of a file name.
int32_t damemnam(const U_SNAME* memname, char* out);
int32_t damemtyp(const char* memtype, char* out);
// True for the type of tables, "DATA" in any case up to its first blank.
bool damemdata(const char* memtype);

}  // extern "C"
