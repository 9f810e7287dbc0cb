// Status codes of the file layer of table storage (block 0x02xx of group 0)
// and the assertion line that internal consistency checks write.
#pragma once

#include <cstdio>
#include <sys/types.h>

#include "hs.h"
#include "hscheck.h"

#define DA_RC_CREATED ((hs_int32_t)0x00000204)     // dackdir made the missing directories
#define DA_RC_EOF ((hs_int32_t)0x00000206)         // end of data / listing (warning)
#define DA_RC_PARTGONE ((hs_int32_t)0x00000209)    // a partition file is missing (warning)
#define DA_RC_REVDIFF ((hs_int32_t)0x0000020d)     // partition names carry another revision
#define DA_RC_REFUSED ((hs_int32_t)0x0000020e)     // path list would add a refused path
#define DA_RC_EOFERR ((hs_int32_t)0x80000206)      // read at or beyond the end (strict)
#define DA_RC_BADOFF ((hs_int32_t)0x8000020f)      // offset outside the file
#define DA_RC_PATHSYN ((hs_int32_t)0x80000210)     // path list syntax / file-system status
#define DA_RC_BADVER ((hs_int32_t)0x80000212)      // FIB version not accepted
#define DA_RC_ASSERT ((hs_int32_t)0x80000216)      // internal consistency failure
#define DA_RC_EXISTS ((hs_int32_t)0x8000021c)      // file exists / found
#define DA_RC_UNUSABLE ((hs_int32_t)0x8000021d)    // file unusable
#define DA_RC_FIBFULL ((hs_int32_t)0x8000021e)     // self-hosted FIB full
#define DA_RC_MFILE ((hs_int32_t)0x8000021f)       // too many open files
#define DA_RC_INVALID ((hs_int32_t)0x80000220)     // invalid request or argument
#define DA_RC_LOCKFAIL ((hs_int32_t)0x80000222)    // lock request failed
#define DA_RC_MMAP ((hs_int32_t)0x80000223)        // memory mapping failed
#define DA_RC_ACCESS ((hs_int32_t)0x80000224)      // access denied
#define DA_RC_NOTFOUND ((hs_int32_t)0x80000225)    // file not found
#define DA_RC_NOMEM ((hs_int32_t)0x80000227)       // out of memory
#define DA_RC_NOSPACE ((hs_int32_t)0x80000229)     // no room
#define DA_RC_NOTDIR ((hs_int32_t)0x8000022b)      // not a directory
#define DA_RC_NOTSUPP ((hs_int32_t)0x8000022e)     // not supported
#define DA_RC_FIBLEN ((hs_int32_t)0x8000022f)      // FIB head or area size not accepted
#define DA_RC_RDLOCKED ((hs_int32_t)0x80000230)    // read lock held elsewhere
#define DA_RC_READFAIL ((hs_int32_t)0x80000232)    // read failed / FIB read short
#define DA_RC_SHORTREAD ((hs_int32_t)0x80000237)   // fewer bytes read than required
#define DA_RC_WRITEFAIL ((hs_int32_t)0x8000023c)   // write failed
#define DA_RC_WRLOCKED ((hs_int32_t)0x8000023d)    // write lock held elsewhere
#define DA_RC_NOLOCKS ((hs_int32_t)0x80000246)     // no record locks left in the system
#define DA_RC_FILEFAIL ((hs_int32_t)0x80000252)    // other failure of a file call
#define DA_RC_DIRBUSY ((hs_int32_t)0x80000255)     // directory busy
#define DA_RC_DIRNOTEMPTY ((hs_int32_t)0x80000256) // directory not empty
#define DA_RC_RMDIRFAIL ((hs_int32_t)0x80000257)   // rmdir failed
#define DA_RC_EXISTS2 ((hs_int32_t)0x80000340)     // "exists" as another layer reports it
#define DA_RC_DAMAGED ((hs_int32_t)0x8000025f)     // a table's files contradict each other or themselves

extern "C" {
// Writes "Assertion failed: %s/%d\n" with the stem of the source file and
// the line, and returns DA_RC_ASSERT (what DA_ASSERT() does inline).
hs_int32_t daassert(const char* file, int line);
// Writes "Table %s is damaged: %s\n" with the member name and what was
// found, and returns DA_RC_DAMAGED.
hs_int32_t dadamaged(const char* member, int32_t len, const char* what);
}

#define DA_ASSERT() HS_ASSERT_RC(DA_RC_ASSERT)
