// INTERIM: the end of a read until the get engine is in: the data path's
// thread is stopped and joined, and the read's status returned.
#include "qvget.h"
#include "qvtbl.h"

extern "C" {

int32_t qvgetterm(QV_YOEHDL* yoe) {
  qvcleardp(yoe, 0);
  return yoe->dprc;
}

}  // extern "C"
