// The index join step (sqxjndx): for each outer row the inner table's
// index is positioned on the key built from the outer row's join columns,
// and only the inner rows carrying that key are read.  Inner joins and
// one-sided outer joins whose preserved table is the outer input.
//
// The join node's children are those of the other join steps (sqxjoin.h);
// the join condition (child 3) holds only the equalities the index
// enforces and is not evaluated: the residual condition (child 2) is.  The
// outer row is source entry 1, the inner row entry 2, each in a row buffer
// of the step's own.  The lookup plan (SQXLKUP) hangs on `jndxlkup` of the
// step's join columns; the inner scan step answers the keyed actions
// (prepare 27, position 28, then getrec).
//
// Statement's thread only.
#pragma once

#include <cstdint>

#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxstr.h"

// The step's state, in `stephook` (statement pool, from init).
struct JNDX {
  char resume;     // '1' pre-condition assignments, '2' residual condition, '3' output assignments
  int32_t state;   // 1 read the next outer row, 2 read the current outer row's inner matches
  int32_t first;
  SQXLKUP* lookup;
  char* mbuf;            // inner row of missing values (outer joins)
  char* orig_inner_buf;  // the inner row buffer, restored after a padded row
  int32_t one_sided_oj;
  int32_t irfrec_match;       // a row was emitted for the current outer row
  int32_t normal_processing;  // 1 a real match, 0 a padded row
  int64_t nlobs;  // inner rows: 0 none can come, 2^53 unknown
  // The key test a hash join above hands down once its inner input is read
  // (sqxjhsh): the outer row's number at `keyoff` (`keyleng` bytes, 2 to 8)
  // is a key of that join, and an outer row whose value is none of the
  // `nkeys` ascending finite `keys` (0 stands for -0 too) meets none of
  // its inner rows, so it is dropped before its probe.  0 in `keytest`: no
  // test.  The join sets and clears it; the keys are its memory.
  int32_t keytest;
  int32_t keyleng;
  int64_t keyoff;
  int64_t nkeys;
  const double* keys;
};

// The state of the index join step at `op`, or null when `op` is another
// kind of step (or not initialized yet).
JNDX* sqxjndxstate(const SQLOP* op);

// The inner row count when the table cannot tell it.
constexpr int64_t kJndxUnknownRows = 9007199254740992LL;

// Test hook: whether an inner table's probes may answer from memory
// (AUTO: once they reach a quarter of its rows, a sixty-fourth when the outer
// input is expected to bring as many rows as it holds, out of key order,
// and the map would hold it whole; NEVER; FIRST: from the first probe on),
// the bytes its map may take and the most rows of a table read into one
// (0: the step's own).
#define SQX_JNDX_MAP_AUTO 0
#define SQX_JNDX_MAP_NEVER 1
#define SQX_JNDX_MAP_FIRST 2
void sqxjndxmaptest(int32_t mode, int64_t bound, int64_t rows = 0);

// Test hook: the inner row count above which the outer rows are sorted on
// the join column (0: the step's own, that of a small inner table).
void sqxjndxsorttest(int64_t above);
