// INTERIM: stand-ins of the connect, disconnect, prepare, describe, execute
// and destroy requests until they are in.  Each answers "request identifier
// not served".
#include "qvmeth.h"
#include "qvsql.h"

extern "C" {

QV_INTERIM_HANDLER(qvsqcon)
QV_INTERIM_HANDLER(qvsqdis)
QV_INTERIM_HANDLER(qvsqpre)
QV_INTERIM_HANDLER(qvsqdes)
QV_INTERIM_HANDLER(qvsqdst)
QV_INTERIM_HANDLER(qvsqexe)

}  // extern "C"
