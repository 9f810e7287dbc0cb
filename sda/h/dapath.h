// Path lists: the directories a library keeps its files in, parsed from a
// path-list text into DA_PATHINFO records, and the small name helpers of the
// file layer.
//
// Locking: none.  A vector is owned by its caller; the file layer keeps a
// pointer to the caller's vector and never changes it.
#pragma once

#include <cstdint>

#include <cstdio>
#include <sys/types.h>

#include "hs.h"

// Longest path or file name handled by the file layer, NUL included.
#define DA_MAXPATH 1024
// Directories appended to a vector at a time by the path-list parser.
#define DA_PATHBATCH 25

// One directory of a path list.
struct DA_PATHINFO {
  int64_t freespace;   // f_bavail * f_frsize when built; -1 when unknown
  uint64_t fsid;       // f_fsid of statvfs
  int32_t status;      // 0 usable, else the failed look-up's status
  int32_t perms;       // st_mode & 0777 of the directory
  int32_t pathlen;     // length of path (which ends in "/")
  char* path;          // normalised directory name, NUL-terminated, owned
  int32_t properties;  // zero
};
typedef DA_PATHINFO da_pathinfo_t;

extern "C" {
// Adds the directories of a path-list text ("('/d1' "/d2")" or one unquoted
// path) to the vector.  refuse non-zero: a directory not already present
// gives the warning 0x20e and nothing is added.
hs_int32_t daparsp(int32_t len, const char* text, int32_t refuse, int32_t* count,
                   DA_PATHINFO** vec);
// Adds one directory; only a record's own failures are returned.
hs_int32_t daaddpv(const char* path, int32_t pathlen, int32_t* count, DA_PATHINFO** vec);
// Fills one record from a path text.
hs_int32_t dasavpi(DA_PATHINFO* pi, const char* path, int32_t pathlen);
// Copies a record with its own copy of the path.
hs_int32_t daduppi(const DA_PATHINFO* src, DA_PATHINFO* dst);
// Frees every path and the vector.
void dafrepv(int32_t count, DA_PATHINFO* vec);
// The work directories: the option WORKPATH, or the temporary directory
// when it is absent or empty; each record takes the owner's rights only, so
// files made there are 0600.  daparsp's statuses; no directory at all is
// 0x80000210.  On failure *vec is null and *count 0.
hs_int32_t daworkpv(int32_t* count, DA_PATHINFO** vec);
// Length of the directory part of a name (through its last "/"), 0 when
// none; *start is the name itself.
int32_t dagtdir(const char* name, int32_t len, const char** start);
// Length of the base name (after the last "/") and its start.
int32_t dagtnam(const char* name, int32_t len, const char** start);
// Least common multiple of n and 32.
int32_t dalcm32(int32_t n);
// Word scrambler: XORs each whole 32-bit word i with key - i * M.
void dancode(uint32_t key, void* buf, int32_t size);
}
