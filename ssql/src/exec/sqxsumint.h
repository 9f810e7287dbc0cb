// Summary accumulation of the AGGR steps (grouped and ungrouped): the
// accumulator records, folding a row into them, turning them into result
// values, and the sets of values already seen for DISTINCT arguments.
//
// Sums run relative to the first non-missing value of the group (the
// shift F): D sums x - F and Q sums (x - F)^2, both guarded against leaving
// the range of doubles.  A statistic whose accumulation overflowed is
// reported (message 500, naming the function as written) and comes out ".".
//
// Every record here is statement memory; only the keyed dictionaries of
// DISTINCT arguments must be closed (sqxscds).  The statement's thread only.
#pragma once

#include <cstdint>

#include "sqlstr.h"
#include "sqxstr.h"
#include "sqxzsrt.h"

struct SQLOP;
struct SUMDIRECT;
struct SUMFOLD;

// Accumulator mask bits and the `sstat` entry each maintains.
enum : int32_t {
  kSsRows = 0x1,      // 0 rows seen
  kSsN = 0x2,         // 1 non-missing values
  kSsNmiss = 0x4,     // 2 missing values
  kSsMax = 0x8,       // 3 maximum (maxstr for characters)
  kSsMin = 0x10,      // 4 minimum (minstr)
  kSsWeight = 0x20,   // 5 weight sum
  kSsShift = 0x40,    // 6 the first non-missing value
  kSsSum = 0x80,      // 7 sum of x - F
  kSsSquares = 0x100, // 8 sum of (x - F)^2
};

// One summary function of the step.
struct SFELM {
  SQLOC d;           // where the result goes
  int32_t stat_arg;  // the argument's index in its selection list
  int32_t statpc;    // position code: (name index << 8) + statistic code
  int32_t distinct;
};

// One argument (a selection) and its accumulators.
struct SELM {
  SQLOC d;
  int32_t stat_ss;    // accumulator mask
  int32_t exception;  // overflow bits 0x80, 0x100
  int32_t missing;    // no-value-yet bits 0x8 to 0x100
  int32_t f_missing;  // 0x8, 0x10: a missing value is stored as max or min
  double sstat[10];
  char* maxstr;
  char* minstr;
  int32_t shape;      // kSelAny, or a shape sqxsacc folds in without testing each mask bit
};

// Accumulator shapes (SELM shape), set by sqxsiss from the mask and the
// argument: COUNT(*) alone, and SUM or AVG (with or without N) of an
// 8-byte number.
enum : int32_t { kSelAny = 0, kSelRows = 1, kSelSum = 2 };

// The dictionary of values seen of one DISTINCT argument.
struct DSELDESC {
  int64_t keylen;
  char* key;
  DICT* lhd_handle;
};

struct BUF_RING {
  char* buf;
  BUF_RING* next;
};

struct RMSTATE {
  VARPART second_bnot;
};

struct RMSTATE_RING {
  RMSTATE state;
  RMSTATE_RING* next;
};

// The grouped step's row stream (remerge buffer pages: a 32-bit count,
// records from byte 8 at a stride of lrecl) and its group keys.
struct SUMRIN {
  SQXBCTL* xbuf;
  char* page;
  int64_t pagsiz;
  int64_t maxrecs;
  int64_t pagoff;
  int64_t recs;
  int64_t lrecl;
  SORVDSTR* sorvd;
  int32_t sorvn;
  int32_t sort_step;  // the input is a SORT whose sorted records are read directly
  int32_t first_rec;  // ... which has not delivered its first row yet
};

// The summary state of an AGGR step (its `stephook`).
struct SUMR {
  SQL_GCB* gcb;
  char resume;
  int64_t numtuples;
  int32_t ngrpels;
  int64_t ngrprecs;
  int64_t iters, max_iters;
  int32_t collecting, remerging, firstgrp;
  char* cbrkbuf[2];
  int32_t rc;
  int32_t nsfels, nssels, ndsels;
  SFELM* sfel;
  DSELDESC* dseldesc;
  SELM* ss;
  SELM* ds;
  SQLOP* ssel;
  SQLOP* dsel;
  void* fd;
  SUMRIN in;
  int32_t finished, eof_seen, rmdetected;
  int64_t attribs;
  int64_t grpidsiz;
  SQLOP* gdesc;
  int32_t sort_step, first_rec;
  BUF_RING b_ring[2];
  BUF_RING* cbrk;
  RMSTATE_RING s_ring[2];
  RMSTATE_RING* rms;
  SUMDIRECT* direct;  // grouping by the key's value (sqxsumhset), or none
  SUMFOLD* fold;  // grouping the SORT's rows as it collects them (sqxsumjset), or none
};
typedef SUMR SUMGSUMR;

// Fills the function records from the statistic list `sf`.
void sqxsisf(SQLOP* sf, SFELM* sfel, int32_t nsfels);
// Opening part shared by both steps: the state with its counts, the
// function records and the accumulators (allocated).  The step's stephook
// is set.  0, or the result of sqxscin.
int32_t sqxsopen(SQLOP* op, SQSTEP* step, SUMR** out);
// Allocates (init_all) and resets the accumulators: lastrc, or -3/-4.
int32_t sqxscin(SUMR* sumr, SQSTEP* step, int32_t init_all, int32_t lastrc);
void sqxsiss(SQL_GCB* gcb, SELM* ss, SQLOP* ssel, int32_t nssels, int32_t init_all);
void sqxsids(SELM* ds, DSELDESC** dseldesc, SQLOP* dsel, int32_t ndsels, int32_t init_all, SUMR* sumr,
             SQSTEP* step, int32_t* lastrc);
// Accumulates the step's current row (the step's stephook is its SUMR):
// lastrc, or -3 when a DISTINCT value cannot be kept.
int32_t sqxsacc(SELM* ssel, int32_t nssels, SELM* dsel, int32_t ndsels, SQSTEP* step, int32_t* lastrc);
// sqxsacc without DISTINCT arguments for a row whose accumulators'
// arguments all lie in it (source slot 1), at offsets sqxsaccrowok has
// checked against the row's length once for the scan (COUNT(*) may lie in
// another of the step's sources, which do not move during a scan).
bool sqxsaccrowok(const SELM* ss, int32_t n, int64_t rowlen, const SQSTEP* step);
void sqxsaccrow(SELM* ss, int32_t n, const char* row);
// sqxsaccrow over `nrows` rows from `rows` at a stride of `stride` bytes,
// row r into the accumulators ss[r] (its group's): every accumulator ends
// as after sqxsaccrow on each row in turn.
void sqxsaccrows(SELM* const* ss, int32_t nrows, int32_t n, const char* rows, int64_t stride);
void accum_work(SELM* sel, int32_t type, int32_t stat_ss, int32_t leng, const char* value);
// Writes every result: 0, or -1 (message 503 or 504).
int32_t sqxsred(SFELM* sfel, int32_t nsfels, SELM* ssel, int32_t nssels, SELM* dsel, int32_t ndsels,
                SQSTEP* step);
int32_t sqxsdcl(SQL_GCB* gcb, SUMR* sumr, int32_t lastrc);
int32_t sqxscds(SQL_GCB* gcb, int32_t ndsels, DSELDESC* dseldesc);
// The current row's GROUP BY values, normalised, one after another; with a
// collating table, character values are written translated, so that keys
// that group together give one key.
void sqxspgk(SQLOP* gdesc, char* dest, SQSTEP* step);
void normalize_and_move(const char* src, char* dest, const SQLOC& d);
// Compares two rows on the group keys: 0 when they are in one group.
// Character keys compare through the collating table `xlat` (256 bytes)
// when there is one, as the sort that ordered them did.
int32_t sqxscbb(const char* inst1, const char* inst2, const SORVDSTR* sorvd, int32_t ngrpels,
                const unsigned char* xlat);

// Grouping by the key's value (sqxsumh.cpp), for a grouped step over a
// SORT that pulls its rows from a scan or a filter over one, keyed on
// character columns of two bytes in all.  sqxsumhset, at the step's open
// once its accumulators exist, answers the state when the step qualifies,
// else null; sqxsumhget answers the step's getrec (the first reads the
// whole input); sqxsumhreset forgets the groups for a new scan.
SUMDIRECT* sqxsumhset(SQLOP* op, SQSTEP* u, SUMR* s);
int32_t sqxsumhget(SQLOP* op, SQSTEP* u, SUMR* s, SUMDIRECT* d);
void sqxsumhreset(SUMDIRECT* d);

// Grouping a SORT's collected rows as they arrive (sqxsumj.cpp), for a
// plain grouped step over a SORT that collects its input's rows and orders
// them by exactly the GROUP BY columns.  sqxsumjset, at the step's open
// once its accumulators exist, answers the state when the step qualifies,
// else null; sqxsumjarm has the SORT hand over its rows for the scan about
// to start (the step's open and reopen), forgetting earlier groups.
// Once the SORT's input has ended, sqxsumjdone tells whether every row was
// grouped (nothing was sorted), and sqxsumjget then answers the step's
// getrec; otherwise the rows come sorted as ever.
SUMFOLD* sqxsumjset(SQLOP* op, SQSTEP* u, SUMR* s);
void sqxsumjarm(SUMFOLD* f);
bool sqxsumjdone(const SUMFOLD* f);
int32_t sqxsumjget(SQLOP* op, SQSTEP* u, SUMR* s, SUMFOLD* f);

// The output row of a group kept by one of the groupings above (`row` its
// first row, `ss` its accumulators): 0 when the row is made in the step's
// buffer, 2 when the HAVING filter drops it, else a failure.
int32_t sqxsumgout(SQLOP* op, SQSTEP* u, SUMR* s, char* row, SELM* ss);

// The two results of a product or quotient test: 1 when it would overflow.
int32_t sqxsovp(double a, double b);
int32_t sqxsovq(double a, double b);
