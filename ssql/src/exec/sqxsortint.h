// What the SORT and UNIQ steps share: the row test of a step's two
// assignment lists and its filter.
#pragma once

#include <cstdint>

#include "sqxstr.h"
#include "sqxzsrt.h"

struct SQLOP;

// The SORT step's state (its `stephook`).  A join reads a SORT input's
// sorted rows in place after the first: the sort descriptor comes first,
// and `resume` is the sort step's own resume point of its row test.
struct SORT {
  SQXZSRT zsrt;
  int32_t priming;  // the input is still to be collected and sorted
  char resume;
  bool stopped;  // the producer stopped for an interrupt: the rows read are gone
  // A grouped step above folds each collected row as it arrives (set by
  // that step for each scan): fold answers 0 when it took the row, 1 when
  // it gives up (the rows are then sorted as ever; every row is kept for
  // that), or a failure, which stops the collection.  `folded` tells the
  // step, at the end of the input, that every row was folded and nothing
  // sorted.
  int32_t (*fold)(void* arg, const char* row);
  void* foldarg;
  int32_t foldrc;  // the failure fold answered, or 0
  bool folded;
};

// Runs the row test of step node `op` from `from` ('1' the list before the
// filter, '2' finishing a suspended filter, '3' the list after it): 0 the
// row passes, 2 the filter is false, 3 suspended for a subquery (*resume
// tells where to go on), -3 an assignment or the filter failed.  The
// failure has been reported where it happened; the row never passes.
int32_t sqxsrtrow(SQLOP* op, SQSTEP* u, char* resume, char from);
