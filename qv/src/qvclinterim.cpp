// INTERIM: stand-in for the cluster modify request until it is in; it
// answers "request identifier not served".
#include "qvmeth.h"

extern "C" {

QV_INTERIM_HANDLER(qvmodcl)

}  // extern "C"
