// Library members and member lists: the existence test, delete, rename
// and the sorted list of a library's members, with each data set's index
// members folded into it (flags 1).  Every call resolves the libref of its
// three-level name through xhlinfo (xh.h), writes the resolved name back
// (blank for the default library) and sets the name's libhandle before it
// calls the library's engine.  The array sort zarsort is in sr.h.
//
// Locking: none; librefs and member lists belong to the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hslist.h"
#include "xh.h"

// The engine's status for a member that does not exist (low 24 bits) and
// for one it cannot find to delete or rename.
#define XD_ST_ABSENT 0x040011
#define XD_ST_NOTFOUND 0x040013
#define XD_ST_MASK 0xFFFFFF
// Low 24 bits of the engine's end of a directory.
#define XD_ST_END 0x010001

// One member of a list.
struct MEMLIST {
  U_SNAME mem;            // the name without trailing blanks, blank padded
  char ext[XH_NAMELEN];   // the member type
  int32_t flags;          // 1: a data set that has an index member
};
static_assert(offsetof(MEMLIST, ext) == 34);
static_assert(offsetof(MEMLIST, flags) == 44);
static_assert(sizeof(MEMLIST) == 48);

// The header of a member list; the first MEMLIST follows it in the same
// block of the thread's pool.
struct YDCNTL {
  YDCNTL* next;  // not used
  YDCNTL* prev;
  char ydid[4];                 // "YDST"
  char libname[XH_NAMELEN];     // the libref
  XH_LIB* lib;
  void* dptr;                   // the engine's directory, open while the list lives
  // The layer's own: the entry vector the directory is closed through (so
  // that a list outlives its library's deassignment) and the block length.
  XHENTRY* tbl;
  int64_t blklen;
};

// The engine slots this module calls.
typedef int32_t (*ydexist_t)(void* enggcb, FNAME3* fn, WC_AUTH* auth);
typedef int32_t (*ydedel_t)(void* enggcb, FNAME3* fn, WC_AUTH* auth);
typedef int32_t (*ydernm_t)(void* enggcb, FNAME3* oldfn, FNAME3* newfn, WC_AUTH* auth);
typedef int32_t (*ydedopn_t)(void* enggcb, yhlibref* libref, void** dptr);
// Fills 32 characters of name and 8 of type.
typedef int32_t (*ydedrd_t)(void* dptr, char* name, char* type);
typedef int32_t (*ydedcls_t)(void* dptr, int32_t flag);

extern "C" {

// 0 when the member exists, the engine's status (0x00040011: it does not)
// otherwise; 0x040013 gets the name as substitution string.
int32_t xdfxst(FNAME3* fn);
// auth: three passwords, or null.
int32_t xddel(FNAME3* fn, WC_AUTH* auth);
// Renames within old's library: new's library is set to old's.
int32_t xdren(FNAME3* oldfn, FNAME3* newfn, WC_AUTH* auth);
// Lists the members of libname of type memtype ("ALL     ": every type;
// both 8 characters, any case).  *list is the first entry (null when none)
// and *count their number; 0, or the positive status that ended the
// directory.
int32_t xdname(const char* libname, const char* memtype, MEMLIST** list, int32_t* count);
// Releases a list (null: nothing); 0.
int32_t xdnamcl(MEMLIST* list);
int32_t yddel(void);
int32_t xdinit(void);
int32_t xdcomp(void);

}  // extern "C"
