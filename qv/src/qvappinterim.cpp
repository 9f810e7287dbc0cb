// INTERIM: the end of an in-process append until appends are in.  No append
// can be running yet, so there is nothing to finish.
#include "qvtbl.h"

extern "C" {

int32_t qvappendterm(QV_YOEHDL*, int32_t) { return 0; }

}  // extern "C"
