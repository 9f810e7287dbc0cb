// Fills the step-function table of a new statement control block.
#include <cstring>

#include "sqlgcb.h"
#include "sqxgfp.h"

// Binds the table inside the control block, which must not be null, to the step functions of the
// same names.
void sqxgfpi(SQL_GCB* gcb) {
  SQXGFP& t = gcb->gfp;
  // Must precede the assignments; a slot not set below then holds zeros, not leftover bytes.
  memset(&t, 0, sizeof t);
  t.sqxsob = sqxsob;
  t.sqxcrta = sqxcrta;
  t.sqxdlt = sqxdlt;
  t.sqxfil = sqxfil;
  t.sqxins = sqxins;
  t.sqxjhsh = sqxjhsh;
  t.sqxjm = sqxjm;
  t.sqxjndx = sqxjndx;
  t.sqxjsl = sqxjsl;
  t.sqxnall = sqxnall;
  t.sqxotru = sqxotru;
  t.sqxreps = sqxreps;
  t.sqxslct = sqxslct;
  t.sqxsort = sqxsort;
  t.sqxstj = sqxstj;
  t.sqxsrc = sqxsrc;
  t.sqxsubq = sqxsubq;
  t.sqxsuba = sqxsuba;
  t.sqxsumg = sqxsumg;
  t.sqxsumn = sqxsumn;
  t.sqxuall = sqxuall;
  t.sqxuniq = sqxuniq;
  t.sqxupd = sqxupd;
  t.sqxxall = sqxxall;
  t.sqxextr = sqxextr;
  // This step only logs an error and returns SQX_RC_INTERNAL, so a call through the slot fails
  // with a status.
  t.sqxjtre = sqxjtre;
  t.sqxjpll = sqxjpll;
}
