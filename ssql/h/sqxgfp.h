// The executor's table of step functions, one slot per step kind, filled by
// sqxgfpi when a statement control block is set up.
#pragma once

#include <cstdint>

struct SQLOP;

// A step routine: (action, node, result of the last action) -> status.
typedef int32_t (*sqxstepfp_t)(int32_t action, SQLOP* node, int32_t last);

struct SQXGFP {
  sqxstepfp_t sqxsob, sqxcrta, sqxdlt, sqxfil, sqxins, sqxjhsh, sqxjm, sqxjndx, sqxjsl, sqxnall,
      fillb, sqxotru, sqxreps, sqxslct, sqxsort, sqxstj, sqxsrc, sqxsubq, sqxsuba, sqxsumg,
      sqxsumn, sqxuall, sqxuniq, sqxupd, sqxxall, sqxextr, sqxjtre, sqxxpgb, sqxxstj, sqxjpll,
      sqxxpjn, fill4, fill3, fill2, fill1, fill0;
};
static_assert(sizeof(SQXGFP) == 36 * sizeof(sqxstepfp_t));

// The step functions the table holds (sqxgfpi fills 27 of the slots).
int32_t sqxsob(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxcrta(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxdlt(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxfil(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxins(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxjhsh(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxjm(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxjndx(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxjsl(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxnall(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxotru(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxreps(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxslct(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxsort(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxstj(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxsrc(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxsubq(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxsuba(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxsumg(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxsumn(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxuall(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxuniq(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxupd(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxxall(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxextr(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxjtre(int32_t action, SQLOP* op, int32_t lastrc);
int32_t sqxjpll(int32_t action, SQLOP* op, int32_t lastrc);
