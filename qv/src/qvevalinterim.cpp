// Stand-ins for the cluster reads (member ranges and the member merge)
// until they are in: each ends at once with 0x80000327, so that a read
// planned with them ends with a status instead of sending wrong rows.
#include "qvget.h"
#include "qvproto.h"

extern "C" {

// Each ends with 0x80000327 in dprc and closes its data path (the
// tunnel's consumer sees the end).
#define QV_READ_STANDIN(name)                                           \
  void name(QV_YOEHDL* yoe) {                                           \
    yoe->dprc = QV_RC_NOTSERVED;                                        \
    if (yoe->getctx && yoe->getctx->closedp) yoe->getctx->closedp(yoe); \
  }

QV_READ_STANDIN(qvswpbv)
QV_READ_STANDIN(qvclbyget)

}  // extern "C"
