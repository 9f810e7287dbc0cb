// Table-level operations of an open plain table, the DA_FIDMT slots beside
// its cursors and indexes: truncate the rows, hide columns, store the sort
// and backup information, answer information queries, map cluster row
// numbers, check the encryption key, mark columns for transcoding.
//
// Locking: truncobs, setsortinfo and setbackup write the shared control
// block's records without a lock of their own; their callers hold the
// table for writing (the member lock).  The others change only the open,
// which one thread uses at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dagcb.h"
#include "daopn.h"
#include "hs.h"

// The warning of a sort-information store on a table whose row header has
// flag 0x10000.
#define DA_RC_SORTREUSE ((hs_int32_t)0x0000025d)

// getinfo kinds.
enum da_info_t : int32_t {
  DA_INFOSIZE = 1,      // int64: bytes of the data file
  DA_INFONPAR = 2,      // int32: partitions of the data file
  DA_INFODFFD = 3,      // DA_FD*: the data file
  DA_INFOPART = 4,      // DA_PARTINFO
  DA_INFOMEM = 5,       // DA_MEMINFO
  DA_INFOGEN = 6,       // int32: the selected generation (0)
  DA_INFONRANGE = 7,    // int32: range variables (0)
  DA_INFORANGES = 8,    // void*: range descriptors (none)
  DA_INFORANGEVAL = 9,  // void*: member range values (none)
  DA_INFONMEM = 10,     // int32: member tables (1)
  DA_INFOFLAGS = 13,    // int32: the row header's flags as stored
  DA_INFOMDFD = 14,     // DA_FD*: the metadata file
  DA_INFODPFOFF = 15,   // int64: offset of the data file's information block
  DA_INFOICBS = 16,     // DA_LIST*: the index control blocks
};

// The first and last row of data partition partno.
struct DA_PARTINFO {
  int32_t partno;  // in
  hs_obsno_t minobs;
  hs_obsno_t maxobs;
};
static_assert(offsetof(DA_PARTINFO, minobs) == 8);

// A member of a cluster, or the table itself as member 0 of a plain one.
struct DA_MEMINFO {
  int32_t gennum;  // in: member or slot number
  void* cmem;      // the member entry; none for a plain table
  DA_FID* mfid;    // the member's open table
  hs_obsno_t minobs;
  hs_obsno_t maxobs;
};

extern "C" {

// truncobs: keeps the first numobs rows.  0x80000220 for a negative count
// or one above the row count; 0x8000022e for a table whose rows lie in
// codec blocks.  The data file is cut after the rows kept (after their
// last transfer block for a table with a transfer size), then the row
// count is stored; deleted-row counts are not changed.
hs_int32_t datrobs(DA_FID* fp, hs_obsno_t numobs);
// dropvars: hides ndrop columns from the open through a column view
// (dacvb.h); 0 at once for none; 0x80000220 when the open has a view.
hs_int32_t dadrvar(DA_FID* fp, int32_t ndrop, int32_t* nvar0);
// setsortinfo: stores the 528 bytes in the table (any mode but input; the
// warning 0x25d on a table flagged 0x10000), or, for an input open, in
// the open's own copy.
hs_int32_t darssin(DA_FID* fp, DA_SORTINFO* sinfo);
// setbackup: stores the backup information; 0x80000216 for a table
// without a backup record.
hs_int32_t darsbkup(DA_FID* fp, DA_BACKUPINFO* binfo);
// getinfo: the kinds of da_info_t; 0x80000220 for another kind, and for a
// member number other than 0 (kind 5, whose fields are then cleared).
hs_int32_t dargetinfo(DA_FID* fp, int32_t kind, void* where);
// getcdfobs: a plain table is its only member: memobs.
hs_obsno_t dargetcdfobs(DA_FID* fp, int32_t memnum, hs_obsno_t memobs);
// vercryptpw: 0 for a table that is not encrypted; else the request's key
// must be the one the table was opened with (0x80000240).  A table that
// keeps its key checks only requests with flag 0x2000000.
hs_int32_t davercryptpw(DA_FID* fp, DA_OPNSTR* ostr);
// settranscodenvar0: sets the transcoding flags of column nvar0 (1 .. the
// open's column count, else 0x80000220) to tpflags and ORs them into
// tpsummary; the open's vector is made on first use (0x80000227).
hs_int32_t dasettransnvar0(DA_FID* fp, int32_t nvar0, da_flags_t tpflags);

}  // extern "C"
