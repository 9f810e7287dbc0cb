// INTERIM: record-level sharing starts as nothing until it is in.
#include "qvmeth.h"
#include "qvlib.h"

extern "C" {

int32_t rlinit(RL_PARM*) {
  qvinterim_report(QV_IE_RLINIT, 0);
  return 0;
}

}  // extern "C"
