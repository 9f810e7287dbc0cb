// The run-statistics file of an index: a small file in the library's
// directory, ".ryxostats." followed by the table name and the index name,
// both lower-cased, that records runs of rows for one index of one table.
// Opening it and reading its record are all the index code does with it.
//
// Layout (host order): the 168-byte head IX_STATSHEAD at offset 0, whose
// first link is the offset of the 1712-byte record IX_RUNSTATS.
//
// Locking: none; the descriptor is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dauio.h"
#include "hslist.h"

#define IX_STATSPREFIX ".ryxostats."
#define IX_STATSHEAD_VER 0x100
#define IX_RUNSTATS_VER 0x1000001
#define IX_NRUNS 100
#define IX_NLINKS 20
#define IX_RC_STATSFILE ((hs_int32_t)0x80000524)  // too short, or another version

struct IX_ODSHEAD {
  int32_t version;
  int32_t length;
};
static_assert(sizeof(IX_ODSHEAD) == 8);

struct IX_STATSHEAD {
  IX_ODSHEAD ods;
  int64_t links[IX_NLINKS];  // links[0]: offset of the run statistics
};
static_assert(sizeof(IX_STATSHEAD) == 168);
static_assert(offsetof(IX_STATSHEAD, links) == 8);

struct IX_RUNDATA {
  int64_t startobs;
  int32_t runlen;
  int32_t pad;
};
static_assert(sizeof(IX_RUNDATA) == 16);

struct IX_RUNSTATS {
  IX_ODSHEAD ods;
  int32_t maxruncount;
  int32_t numruns;
  int64_t numobs;
  int64_t totalobs;
  int32_t maxrun;
  int32_t minrun;
  int32_t runpercent;
  int32_t pad;
  IX_RUNDATA rundata[IX_NRUNS];
  char spare[64];
};
static_assert(sizeof(IX_RUNSTATS) == 1712);
static_assert(offsetof(IX_RUNSTATS, maxruncount) == 8);
static_assert(offsetof(IX_RUNSTATS, numruns) == 12);
static_assert(offsetof(IX_RUNSTATS, numobs) == 16);
static_assert(offsetof(IX_RUNSTATS, totalobs) == 24);
static_assert(offsetof(IX_RUNSTATS, maxrun) == 32);
static_assert(offsetof(IX_RUNSTATS, minrun) == 36);
static_assert(offsetof(IX_RUNSTATS, runpercent) == 40);
static_assert(offsetof(IX_RUNSTATS, rundata) == 48);
static_assert(offsetof(IX_RUNSTATS, spare) == 1648);

extern "C" {

// The file name of a table and an index into out (room 11 + 32 + 32 + 1):
// 0, or 0x80000220 for names that may not become part of a file name.
hs_int32_t ix_stats_name(const U_SNAME* table, const U_SNAME* index, char* out, int32_t* len);
// Opens (or creates, by the flags) the file in the library's directory
// with permissions 0644: daopenf's status and descriptor (-1 on failure).
hs_int32_t ix_open_stats(const U_SNAME* table, const U_SNAME* index, const char* libpath,
                         int32_t pathlen, da_flags_t flags, int* fd);
// Reads and checks the head and the record into *stats; on failure
// (IX_RC_STATSFILE) the descriptor is closed and *stats is left alone.
hs_int32_t ix_read_stats(int fd, IX_RUNSTATS* stats);

}  // extern "C"
