// INTERIM: stand-ins for the cluster requests until they are in; they answer
// "request identifier not served".
#include "qvmeth.h"
#include "qvmeth.h"

extern "C" {

QV_INTERIM_HANDLER(qvundocl)
QV_INTERIM_HANDLER(qvaddcl)
QV_INTERIM_HANDLER(qvcrtcl)
QV_INTERIM_HANDLER(qvmodcl)
QV_INTERIM_HANDLER(qvlistcl)

}  // extern "C"
