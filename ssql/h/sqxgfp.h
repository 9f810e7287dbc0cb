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
