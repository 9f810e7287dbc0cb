// The spool step (STJ node, sqxstj): passes its child's rows up unchanged
// and keeps each in a paged buffer, so that its parent can read them again
// (rewind) without running the child again.  The child builds each new row
// straight in its spool slot.
//
// A spool page is the payload of a page of the paged buffer: `maxrecs`
// slots of `reclen` bytes (the child's row length rounded up to 8), slot k
// at k * reclen; no header of the step's own.
//
// Statement's thread only.
#pragma once

#include <cstdint>

#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxstr.h"

// The step's state, in its `stephook` (statement pool, from open).
struct STJ {
  int64_t reccnt;  // rows taken from the child and spooled since the last (re)start
  int64_t cpgrec;  // slots used in the current page
  int64_t cstjrec; // rows delivered since open, reopen or rewind
  char* buf;       // the current page's payload
  int64_t off;     // offset of the current slot in it
  int64_t reclen;
  int64_t maxrecs; // slots per page
  SQXBCTL* ctl;    // the paged buffer: 3 memory pages
  int32_t ctlflags;  // wrap flag: 1, older pages go to the dump file
};

// Memory pages of the spool's paged buffer.
constexpr int32_t kStjPages = 3;
