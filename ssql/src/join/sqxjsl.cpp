// The nested-loop join step: every combination of the rows of its two
// inputs, kept when the join's conditions hold.  It is the merge join's
// machine (sqxjoin.cpp) with each whole input as one group: the outer input
// is spooled into its run once, the inner input is read one page at a time
// and each page meets the whole outer run.
#include "sqxjoin.h"

namespace {

const SQXJKIND kNestedLoop = {
    false, false,
    394,      // unknown resume point
    395, SQX_RC_INTERNAL,  // reopn cannot restart a run
    396,      // unknown state
    397,      // outer run cannot be read from page 1
    399,      // next outer page missing or empty
    400,      // no page to go on writing
    402,      // next page missing in the unmatched scan
    405,      // join flag
    403, 407, // an outer or inner row too long for a page
    404,      // unknown action
    406,      // the runs cannot restart when pairing starts
};

}  // namespace

int32_t sqxjsl(int32_t action, SQLOP* op, int32_t lastrc) { return sqxjrun(kNestedLoop, action, op, lastrc); }
