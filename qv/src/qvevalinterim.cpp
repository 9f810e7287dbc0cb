// Stand-ins for the work and evaluation functions that the evaluation plan
// (InitPmem) names, until the parallel WHERE evaluation is in: each refuses
// with 0x80000327, so that a read planned with them ends with a status
// instead of sending wrong rows; the same for the read methods that run
// them.
#include "qvget.h"
#include "qvproto.h"

extern "C" {

#define QV_EVAL_STANDIN(name) \
  int32_t name(QV_YOEHDL*, void*) { return QV_RC_NOTSERVED; }

QV_EVAL_STANDIN(ParallelEval1)
QV_EVAL_STANDIN(DataPartEval1)
QV_EVAL_STANDIN(ParallelEval2)
QV_EVAL_STANDIN(DataPartEval2)
QV_EVAL_STANDIN(ParallelEval34)
QV_EVAL_STANDIN(CntList)
QV_EVAL_STANDIN(EvalList)
QV_EVAL_STANDIN(EvalObsvec)
QV_EVAL_STANDIN(CntObsvec)
QV_EVAL_STANDIN(EvalPhase2)
QV_EVAL_STANDIN(SendAll)

// The parallel and BY reads the get engine may choose: each ends
// at once with 0x80000327 in dprc and closes its data path (the tunnel's
// consumer sees the end).
#define QV_READ_STANDIN(name)                                           \
  void name(QV_YOEHDL* yoe) {                                           \
    yoe->dprc = QV_RC_NOTSERVED;                                        \
    if (yoe->getctx && yoe->getctx->closedp) yoe->getctx->closedp(yoe); \
  }

QV_READ_STANDIN(qvswpev)
QV_READ_STANDIN(qvsbygt)

}  // extern "C"
