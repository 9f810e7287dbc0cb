// INTERIM: index builds through the parallel multi-key sort until it is in;
// both refuse, so that a caller never takes an unbuilt index as built.
#include "qvixh.h"
#include "qvproto.h"

extern "C" {

int32_t qvpxcre(QV_YOEHDL*, QV_IXHDL*) { return QV_RC_NOTSERVED; }
int32_t qvpxapp(QV_YOEHDL*, hs_obsno_t, int32_t) { return QV_RC_NOTSERVED; }

}  // extern "C"
