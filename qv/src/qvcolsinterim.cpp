// INTERIM: the least the open request needs of hidden columns, backup
// columns and wire transcoding: nothing is hidden, nothing is stamped and
// nothing is converted.
#include <cstdlib>

#include "qvcols.h"
#include "qvtbl.h"

extern "C" {

int32_t qvdefbv(QV_YOEHDL*, int32_t*, DA_NAMESTR*) { return 0; }
int32_t qvdrpbv(QV_YOEHDL*) { return 0; }
int32_t qvupdbv(QV_YOEHDL*, qv_bvcode_t, hs_obsno_t, unsigned char*, int32_t) { return 0; }
int32_t qvdropv(QV_YOEHDL*, bool, int32_t, const int32_t*) { return 0; }
int32_t qvdrpav(QV_YOEHDL*, const PSTOKEN*) { return 0; }
int32_t qvdrope(QV_YOEHDL*) { return 0; }
int32_t qvdrfill(QV_YOEHDL*, unsigned char*, int64_t, int64_t, int64_t) { return 0; }

int32_t qvdrfre(QV_YOEHDL* yoe) {
  free(yoe->drctx.drop);
  free(yoe->drctx.dfills);
  yoe->drctx = QV_DR{};
  return 0;
}

void qvtpneeded(QV_YOEHDL* yoe) { yoe->tpflags = 0; }
int32_t qvitpcinit(QV_YOEHDL*, QV_ITPC** newtpc) {
  *newtpc = nullptr;
  return (int32_t)0x8000032c;
}
int32_t qvitpctrans(QV_ITPC*, unsigned char*, int64_t, int32_t, int64_t* ntrans) {
  *ntrans = 0;
  return 0;
}
int32_t qvitpcterm(QV_ITPC*) { return 0; }
int32_t qvotpcinit(QV_YOEHDL*, QV_OTPC** newtpc) {
  *newtpc = nullptr;
  return (int32_t)0x8000032c;
}
int32_t qvotpctrans(QV_OTPC*, unsigned char*, int64_t, int64_t* ntrans) {
  *ntrans = 0;
  return 0;
}
int32_t qvotpcterm(QV_OTPC*) { return 0; }

}  // extern "C"
