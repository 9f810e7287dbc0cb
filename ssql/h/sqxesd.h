// The extended statement block of an outside engine that presents a query
// as a table of its own and reaches the rows of the query's underlying
// table through the plan's scan step (record-level access, actions 14 to
// 26 of the scan).  Nothing in this server makes one: the outside engine
// allocates it, sets `vieweng` of the embedded block to 2 and drives the
// plan through sqxexec.  The scan serves the record-level actions only for
// such a block.
#pragma once

#include <cstdint>

#include "sqlgcb.h"
#include "xo.h"

struct SQSTEP;

struct ESRID {
  char flag;
  int64_t n;
};

struct ESDCB {
  SQL_GCB sqlgcb;
  XO_PARMS* pxop;
  void* infostr;
  void* namestr_array;
  int64_t namestr_size;  // the size of one column description while uopen works
  SQSTEP* source;
  void* drvrstr;
  int32_t drvrlen;
  void* rec_ptr;
  char* prid;        // row-id area of unote and urid2n
  char* rid;         // point request of upoint; row-id area of un2rid
  int32_t esrc;      // the status of the last record-level action
  int32_t update;    // cleared when uopen fails
  int32_t need_xvallv;
  char* put_rec;     // the row to write, laid out as the query's first step's row
  char rid_flag;     // 'n' or 'p': the direction of the last upoint
  int32_t where_other;  // another step of the plan has a WHERE
  int32_t where_found;
  int32_t fake_get;  // a candidate row is being run through the plan
  int64_t obs;
  int64_t pobs;
  ESRID ridnext;
  char esdbg;
};

#define SQX_VIEWENG_RECORD 2  // vieweng of a block that is an ESDCB
#define SQX_ESD_ROWFAILS ((int32_t)0x8004006B)  // a changed row fails the query's conditions
#define SQX_UTERM 23      // free the row-check copy, then term
#define SQX_UPLAN 24      // run the candidate row through the plan (the top step's)
#define SQX_UTOBUF 25     // the row to write into the step's buffer
#define SQX_UFROMPAR 26   // the consuming step's row into the row to write
