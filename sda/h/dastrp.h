// The string pool of a table: the variable-length strings of the column
// records (names, labels, formats, minima and maxima) in fixed sections of
// the metadata file, found through a header record at link 9.  A string is
// named by an id, section number x 4096 + offset; it occupies its length
// rounded up to a multiple of 8, inside one section, without terminator.
// The pool keeps no lengths: the column record holding an id holds the
// length too.
//
// The whole pool is read at open; strings are placed in memory and written
// by the flush, or replaced directly in the file (dastrprep, which also
// brings the handle's memory up to date).  Every section has a memory block
// of its own that stays in place while the handle lives, so addresses
// handed out stay valid across later allocations.
//
// Locking: none.  A handle belongs to one table control block and is used
// under the serialisation of its callers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dafio.h"
#include "hs.h"

typedef uint32_t da_strpid_t;
#define DA_STRP_NONE ((da_strpid_t)0xFFFFFFFF)

#define DA_STRP_VER 0x4000002
#define DA_STRP_SECTSIZE 4096
#define DA_STRP_ODSSIZE (DA_STRP_SECTSIZE + 16)
#define DA_STRP_INITOFFS 8
#define DA_STRP_HEADLEN 56  // header length without its offsets

// Header record (56 bytes, then numoffsets offsets).
struct DA_STRPHEAD {
  int32_t version;
  int32_t length;      // 56 + 8 x numoffsets
  int32_t odssize;     // bytes of a section in the file
  int32_t sectsize;    // string space of a section
  int32_t numsects;
  int32_t numoffsets;  // capacity of offsets
  char spare[32];
  int64_t offsets[1];  // numoffsets entries; -1 when not in use
};
static_assert(offsetof(DA_STRPHEAD, odssize) == 8);
static_assert(offsetof(DA_STRPHEAD, sectsize) == 12);
static_assert(offsetof(DA_STRPHEAD, numsects) == 16);
static_assert(offsetof(DA_STRPHEAD, numoffsets) == 20);
static_assert(offsetof(DA_STRPHEAD, spare) == 24);
static_assert(offsetof(DA_STRPHEAD, offsets) == DA_STRP_HEADLEN);

// Section flags.
#define DA_STRPS_CHANGED 0x1
#define DA_STRPS_FRESH 0x2  // made, and no space given back since

// A section (4112 bytes in the file).
struct DA_STRP {
  int32_t freeSpace;
  int32_t freeOffset;  // first hole, -1 when none
  int32_t flags;
  char pool[DA_STRP_SECTSIZE];
  int32_t unused;
};
static_assert(sizeof(DA_STRP) == DA_STRP_ODSSIZE);
static_assert(offsetof(DA_STRP, pool) == 12);

// A hole, at the start of a free run in the string space.
struct DA_STRPHOLE {
  int32_t nextHole;  // -1 for the last
  int32_t hsize;
};

typedef hs_int32_t (*da_strpmoved_t)(void* closure, int64_t newoff);

// Handle flags.
#define DA_STRPH_CHANGED 0x1

struct DA_STRPHDL {
  int64_t offset;  // the header's offset in the metadata file
  DA_FD* mdfd;
  DA_STRPHEAD* phd;
  DA_STRP** sects;  // the sections in memory, each its own memory block
  int32_t nsects;   // sections in memory (numsects once loaded)
  int32_t sectalloc;
  da_strpmoved_t movedCallback;
  void* closure;
  uint32_t flags;
};

extern "C" {
// Makes an empty pool and appends its header; the caller stores the
// handle's offset in link 9 and marks the file header dirty.
hs_int32_t dastrpini(DA_FD* mdfd, da_strpmoved_t moved, void* closure, DA_STRPHDL** out);
// Loads the pool whose header is at `offset`.
hs_int32_t dastrpld(DA_FD* mdfd, int64_t offset, da_strpmoved_t moved, void* closure,
                    DA_STRPHDL** out);
// Places a string of `size` bytes (1 to 4096) in memory: first fit over the
// holes of the sections, a new section (appended at once) when none fits.
// The caller copies the string to *addr and, unless a section was added,
// marks the handle changed (flags |= DA_STRPH_CHANGED).
hs_int32_t dastrpalloc(DA_STRPHDL* h, int32_t size, da_strpid_t* id, void** addr);
// Gives a string's space back in memory; 0x80000216 when the id or the
// size (a stored length, longer than a section) names no place of the pool.
hs_int32_t dastrpfree(DA_STRPHDL* h, da_strpid_t id, int32_t size);
// Writes the changed sections and the header.
hs_int32_t daflstrp(DA_STRPHDL* h);
// Flushes when changed, then frees the handle.
hs_int32_t dafrstrp(DA_STRPHDL* h);
// Replaces a string in the file (flushing the handle's changes first) and
// brings the handle's memory up to date.  A new length of 0 gives the id
// DA_STRP_NONE and writes nothing.  A new length over the section size is
// refused (0x80000220), an old one over it is a damaged record (0x80000216).
hs_int32_t dastrprep(DA_STRPHDL* h, da_strpid_t oldid, int32_t oldlen, const void* str,
                     int32_t newlen, da_strpid_t* newid);
// The address of a string in memory, or null when the id and size (a
// stored length, never longer than a section) name no place of the pool.
void* dastrpaddr(DA_STRPHDL* h, da_strpid_t id, int32_t size);
}
