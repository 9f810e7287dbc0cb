// Columns of a table: the in-memory column descriptor DA_NAMESTR, the
// 76-byte column records of the metadata file (link 1) with their strings
// (names, labels, format and informat names) in the table's string pool
// (link 9), the geometry a column definition fixes in the row header, the
// open table's column operations (defvars, force), the rename of index
// components after their index, and the columns' minimum and maximum
// statistics (record at link 11, pairs in the pool).
//
// A descriptor's strings point into the string pool's memory, which stays
// in place while the control block lives; the descriptors are one array,
// freed with the control block (dafrvars).
//
// Locking: the column operations run under the serialisation of the
// table's users (an open is used by one thread at a time, and a table
// whose columns are defined or changed is held for writing through its
// member lock).  The statistics are fed by the writing row cursors, which
// hold the table's updateLock (updates) or are the table's only writer
// (appends), and by sequential readers only while statistics are being
// built.  The rename of a column's index takes the block's indexLock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dafcb.h"
#include "dastrp.h"

struct DA_IOB;

// Column flags.
#define DA_NSF_NOTRANSCODE 0x800  // a character column that is not transcoded
#define DA_NSF_STATS 0x1000       // minimum and maximum statistics kept
#define DA_NSF_STATSOK 0x2000     // the stored statistics hold real values

// Column types.
#define DA_NSNUM 1
#define DA_NSCHAR 2

// Row header flags set by the columns.
#define DA_XOE_ALIGN8 0x200      // align an 8-byte numeric column at position 0
#define DA_XOE_TRANSCODE 0x400   // character columns to transcode
#define DA_XOE_STATS 0x8000      // column statistics kept
#define DA_XOE_STATSBLD 0x20000  // statistics being built by a full read

// The in-memory descriptor of one column; column k is at place k - 1 of a
// table's vector.
struct DA_NAMESTR {
  char* name;    // strings in the string pool, null when absent
  char* label;
  char* nform;
  char* niform;
  int32_t npos;  // byte offset in the row
  int32_t npos2;
  int32_t nipos;
  int32_t nvar0;  // column number, from 1
  int32_t nlng;   // length in bytes
  int32_t nlng2;
  uint32_t nprec;
  uint32_t flags;  // DA_NSF_*
  uint32_t namepid;  // string-pool identifiers, 0xFFFFFFFF when absent
  uint32_t labelpid;
  uint32_t nformpid;
  uint32_t niformpid;
  int16_t name_l;
  int16_t label_l;
  int16_t nform_l;
  int16_t nfl;
  int16_t nfd;
  int16_t niform_l;
  int16_t nifl;
  int16_t nifd;
  int16_t nscale;
  uint16_t ntattr;
  unsigned char type;  // DA_NSNUM, DA_NSCHAR
  unsigned char subtype;
  signed char sort;
  unsigned char justify;
  unsigned char ntype2;
  void* minptr;  // current minimum and maximum, or null
  void* maxptr;
  uint32_t minmaxpid;
};

// ------------------------------------------------------------ records
// One column record (76 bytes), one per column in column order at link 1.
struct DA_NAME7ODS {
  int32_t npos;
  int32_t npos2;
  int32_t nipos;
  int32_t nvar0;
  int32_t nlng;
  int32_t nlng2;
  uint32_t nprec;
  uint32_t flags;
  uint32_t namepid;
  uint32_t labelpid;   // 0xFFFFFFFF when no label
  uint32_t nformpid;   // 0xFFFFFFFF when no format
  uint32_t niformpid;  // 0xFFFFFFFF when no informat
  int16_t name_l;
  int16_t label_l;
  int16_t nform_l;
  int16_t niform_l;
  int16_t nfl;
  int16_t nfd;
  int16_t nifl;
  int16_t nifd;
  int16_t nscale;
  uint16_t ntattr;
  unsigned char type;
  unsigned char subtype;
  signed char sort;
  unsigned char justify;
  unsigned char ntype2;
  unsigned char zero[3];
};
#define DA_NAME7LEN 76
static_assert(sizeof(DA_NAME7ODS) == DA_NAME7LEN);
static_assert(offsetof(DA_NAME7ODS, npos2) == 4);
static_assert(offsetof(DA_NAME7ODS, nipos) == 8);
static_assert(offsetof(DA_NAME7ODS, nvar0) == 12);
static_assert(offsetof(DA_NAME7ODS, nlng) == 16);
static_assert(offsetof(DA_NAME7ODS, nlng2) == 20);
static_assert(offsetof(DA_NAME7ODS, nprec) == 24);
static_assert(offsetof(DA_NAME7ODS, flags) == 28);
static_assert(offsetof(DA_NAME7ODS, namepid) == 32);
static_assert(offsetof(DA_NAME7ODS, labelpid) == 36);
static_assert(offsetof(DA_NAME7ODS, nformpid) == 40);
static_assert(offsetof(DA_NAME7ODS, niformpid) == 44);
static_assert(offsetof(DA_NAME7ODS, name_l) == 48);
static_assert(offsetof(DA_NAME7ODS, label_l) == 50);
static_assert(offsetof(DA_NAME7ODS, nform_l) == 52);
static_assert(offsetof(DA_NAME7ODS, niform_l) == 54);
static_assert(offsetof(DA_NAME7ODS, nfl) == 56);
static_assert(offsetof(DA_NAME7ODS, nfd) == 58);
static_assert(offsetof(DA_NAME7ODS, nifl) == 60);
static_assert(offsetof(DA_NAME7ODS, nifd) == 62);
static_assert(offsetof(DA_NAME7ODS, nscale) == 64);
static_assert(offsetof(DA_NAME7ODS, ntattr) == 66);
static_assert(offsetof(DA_NAME7ODS, type) == 68);
static_assert(offsetof(DA_NAME7ODS, subtype) == 69);
static_assert(offsetof(DA_NAME7ODS, sort) == 70);
static_assert(offsetof(DA_NAME7ODS, justify) == 71);
static_assert(offsetof(DA_NAME7ODS, ntype2) == 72);
static_assert(offsetof(DA_NAME7ODS, zero) == 73);

// The statistics record at link 11: this head {version, 12 x columns + 8},
// then one entry per column in column order.
#define DA_VSTAT_VER 0x4000001
struct DA_VARSTAT {
  int32_t flags;      // 1
  uint32_t vstatpid;  // the column's pair in the pool, 0xFFFFFFFF when none
  int16_t vstat_l;    // 16 numeric, 2 x length character, 0 when none
  int16_t zero;
};
static_assert(sizeof(DA_VARSTAT) == 12);
static_assert(offsetof(DA_VARSTAT, vstatpid) == 4);
static_assert(offsetof(DA_VARSTAT, vstat_l) == 8);

// The largest character column whose pair (twice its length) fits one
// string of the pool.
#define DA_VSTATCHARMAX (DA_STRP_SECTSIZE / 2)

// Parameters of a variable-block table's directory, fixed with the
// geometry and written with the directory head by the block store.
struct DA_VBGEOM {
  int32_t vbvspan;    // blocks per offset vector
  int32_t vbvtype;    // 0 2-byte, 1 4-byte allocation entries
  int32_t vbvecsize;  // bytes per offset vector
};

extern "C" {

// ------------------------------------------------------------ operations
// Slot defvars of output, update and append opens: defines the columns of
// a table that has none.  0x80000220 when the table has columns, for a
// row length of 0, a descriptor that cannot be stored (no name, a string
// longer than a pool section, a length below 1, a column outside the row)
// or a geometry beyond 32 bits; 0x80000243 when the codec's open hook
// fails.  A variable-block table's directory head gets the directory
// parameters.  Nothing stays defined after a failure.
hs_int32_t daldefv(DA_FID* fid, int32_t nvars, DA_NAMESTR* vars);
// Slot defvars of utility opens: changes the names, label, formats,
// informats, format widths and decimals and sort mark of the columns named
// by each descriptor's nvar0.  A column whose name changes (case aside)
// and that has a simple index renames the index and its component files
// after it; a case-only change is stored in the record alone.
// 0x80000220 for a column number outside the table or a new name that
// cannot name files; 0x80000216 when the column's index is not found;
// 0x202 (nothing changed) when the index has open handles.
hs_int32_t dalupdv(DA_FID* fid, int32_t nvars, DA_NAMESTR* vars);
// Slot force of writing opens: flag 1 marks the row header, 4 the index
// records, 8 the owner record; then writes what is pending.
hs_int32_t dalforc(DA_FID* fid, da_flags_t flags);

// ------------------------------------------------------------ the records
// Loads the string pool (link 9) and the column descriptors (links 1, 11)
// into the control block; 0x80000216 for records that do not fit the row
// or the pool.
hs_int32_t daldv7ns(DA_FCB* fcb);
// Reads nvar column records at nameOffset into a new descriptor array,
// the strings pointed into the pool; with vsOffset other than -1 the
// statistics record there gives each column its pair.
hs_int32_t daldv7nam(DA_STRPHDL* phdl, int64_t nameOffset, int32_t nvar, int64_t vsOffset,
                     DA_NAMESTR** vars);
// Stores new descriptors: their strings in the pool and their records
// appended to the metadata file.  Answers the new array, the sum of the
// column lengths, the records' offset and the row header flags to add.
hs_int32_t dastv7nam(DA_STRPHDL* phdl, DA_NAMESTR* dvars, int32_t nvars, DA_NAMESTR** vars,
                     int64_t* obslen, int64_t* nameOff, uint32_t* oflags);
// Rewrites the record (and descriptor) of column newp->nvar0 of oldvars
// with newp's names, label, formats, widths, decimals and sort mark.
hs_int32_t daupv7nam(DA_STRPHDL* phdl, int64_t nameOff, DA_NAMESTR* oldvars, DA_NAMESTR* newp);
// Frees the column descriptors.  The per-column key tables belong to the
// index records (daidx.h) and are freed with them.
void dafrvars(DA_FCB* fcb);
// Gives the partition files of the index component whose FIB is at fiboff
// in the metadata file (kind DA_NTINDXF, DA_NTAUXIDX or DA_NTHYBIDX) the
// names made from the table's member name and the index name `name`;
// 0x80000220 when `name` cannot be part of a component file name (the
// rules of a member type: no "." at all) or no file name can be made.
hs_int32_t darnidx(DA_FCB* fcb, int64_t fiboff, int32_t kind, const U_SNAME* name);

// ------------------------------------------------------------ geometry
// Fixes the geometry of a row header whose nvar, flags, semtype,
// transfersize, idxsegsize and partsize are set: rowlen is the sum of the
// column lengths, align8 tells that an 8-byte numeric column sits at
// position 0, reqbs is the block size asked, codec that the table has a
// codec.  Sets obslen, ioreclen, blockfactor, blocksize, transferfactor,
// idxsegsize, odsreclen, partfactor and partsize, and *vb for a
// variable-block table.  0x80000220 for a row length of 0 or a value that
// leaves its 32-bit field (the row header is then unchanged).
hs_int32_t dalgeom(DA_XOEHEAD* x, int64_t rowlen, int32_t align8, int32_t reqbs, int32_t codec,
                   DA_VBGEOM* vb);

// ------------------------------------------------------------ statistics
// Makes the statistics record of new descriptors: a pair in the pool for
// each column with DA_NSF_STATS, an entry for every column; appends it.
hs_int32_t dastvstat(DA_STRPHDL* phdl, int32_t nvars, DA_NAMESTR* vars, int64_t* varOff);
// Starts (dalupdminmax) or stops (dalresetminmax) keeping statistics for
// the listed column numbers; 0x80000216 for a number outside the table,
// 0x80000220 for a column whose statistics cannot be kept (neither
// numeric nor character, or a character column longer than
// DA_VSTATCHARMAX).  A column switched on again takes back its pair.
hs_int32_t dalupdminmax(DA_FID* fid, int32_t nvars, int32_t* nvar0);
hs_int32_t dalresetminmax(DA_FID* fid, int32_t nvars, int32_t* nvar0);
// Feeds the rows of one buffer to the pairs of the columns that keep
// statistics and writes the pairs that changed.
hs_int32_t dalckvars(DA_FCB* fcb, DA_IOB* iob);
// Minimum and maximum of one column over the numobs rows of a buffer whose
// rows are obslen bytes apart: doubles (missing values below every number,
// "._" lowest) or pointers to the lowest and highest values in the rows
// (compared by the environment's collating compare).  0x80000220 for an
// empty buffer.
hs_int32_t Getminmaxnum(const DA_NAMESTR* vp, const DA_IOB* iob, int32_t obslen, double* min,
                        double* max);
hs_int32_t Getminmaxchar(const DA_NAMESTR* vp, const DA_IOB* iob, int32_t obslen,
                         hs_nlsenv_t* env, const char** min, const char** max);
// Writes the pairs of the columns with valid statistics, sets their
// DA_NSF_STATSOK in their records and rewrites the statistics record.
hs_int32_t Storeminmax(DA_FCB* fcb, int32_t nvars);
// Gives one column that keeps statistics its pair and its entry in the
// record at *varOff (or takes back the pair it had).
hs_int32_t Setvarstat(DA_STRPHDL* phdl, int32_t nvars, DA_NAMESTR* vp, int64_t* varOff);
// The order of values of the numeric statistics: below 0, 0 or above 0.
int dacmpnum(double a, double b);

}  // extern "C"
