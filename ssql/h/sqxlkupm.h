// Index probes of IN-subquery predicates planned as lookups.  An INX or
// NINX node (value is, or is not, in the index) has the probe value as
// child 0 and an LKUP node as child 1 whose `nodeinfo` is the lookup plan
// SQXLKUP (sqxstr.h); an INXM or NIXM node probes with columns of the
// current row through the plan SQXLKUPM below.  Both routines build the
// key in the plan's key buffer, position the index on that exact key and
// ask for one entry; nothing else is kept between calls.
#pragma once

#include <cstdint>

#include "sqxstr.h"

struct SQLOP;
struct SQLDS;
struct SQL_GCB;
struct VALSTACK;
struct XIKEYSTR;
struct XO_FID;

// The lookup plan of an INXM or NIXM probe (on its LKUP node).  The record
// and its three arrays come in one zeroed block: the record, then
// `ocvars`, `icvars` and `perm`, each of `ncvars` entries.
struct SQXLKUPM {
  XO_FID* pfo;       // the lookup table's open data set
  char* ridptr;      // its spare row identifier, receives a found row's
  XIKEYSTR* keyptr;  // the chosen index
  int32_t keyparts;  // not used by the lookup
  char* kvalptr;     // key buffer of the index's key length
  char* kmaxptr;     // the same buffer
  SQLDS* ds;         // the lookup table
  SQLOP** icvars;    // the inner columns (NAME leaves on the lookup table)
  SQLOP** ocvars;    // the outer columns (SYM leaves of the calling query)
  int32_t* perm;     // for key part k, the column pair that supplies it
  int32_t ncvars;    // column pairs
};
typedef SQXLKUPM sqxlkupm_t;

// Answers of the probes.
#define SQX_LKUP_FOUND 1
#define SQX_LKUP_ABSENT 0

// Probe for INX/NINX with the values at `baseval` (the INX node's
// operands; `nvals` of them): 1 the index holds the key, 0 it does not,
// SQX_RC_ERROR (-3) when the key could not be built or the index could not
// be read (logged) — never "absent" for a failure, so that NOT IN is not
// made true by a read fault.
int32_t sqxlkup(SQL_GCB* gcb, VALSTACK* baseval, int32_t nvals, SQLOP* inop);
// Probe for INXM/NIXM with the columns of the current row of step `u`:
// answers as sqxlkup; a plan whose column count is not the index's number
// of key parts is an error too.
int32_t sqxlkupm(SQL_GCB* gcb, SQSTEP* u, SQLOP* inop);
