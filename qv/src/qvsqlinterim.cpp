// INTERIM: stand-ins for the SQL requests until they are in.  The handlers
// answer "request identifier not served"; no connection has SQL modules.
#include "qvmeth.h"
#include "qvsql.h"

extern "C" {

QV_INTERIM_HANDLER(qvsqcon)
QV_INTERIM_HANDLER(qvsqdis)
QV_INTERIM_HANDLER(qvsqpre)
QV_INTERIM_HANDLER(qvsqdes)
QV_INTERIM_HANDLER(qvsqfet)
QV_INTERIM_HANDLER(qvsqdst)
QV_INTERIM_HANDLER(qvsqexe)

void qvsqshut(QVDGCB*) { qvinterim_report(QV_IE_SQSHUT, 0); }

}  // extern "C"
