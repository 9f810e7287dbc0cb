// INTERIM: the stopping of a data path by the table requests (declared in
// qvtbl.h), a stand-in that stops the stand-in data path of qvtbl.h, until
// the handle release is in.  Also the body-dropping step of the stand-in
// handlers.
#include <pthread.h>
#include <unistd.h>

#include "qvmeth.h"
#include "qvsock.h"
#include "qvtbl.h"

extern "C" {

void qvcleardp(QV_YOEHDL* yoe, int flags) {
  if (yoe->dptid != 0) {
    if (yoe->dpstop)
      yoe->dpstop(yoe);
    else if (flags & QV_DP_INTERRUPT)
      __atomic_store_n(&yoe->interrupt, 1, __ATOMIC_SEQ_CST);
    pthread_join(yoe->dpthr, nullptr);
    yoe->dptid = 0;
    __atomic_store_n(&yoe->interrupt, 0, __ATOMIC_SEQ_CST);
  }
  if ((flags & QV_DP_CLOSE) && yoe->dpcon >= 0) {
    close(yoe->dpcon);
    yoe->dpcon = -1;
  }
  yoe->dpstop = nullptr;
}

void qvinterim_dropbody(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int id = pb->metHdr->id;
  if (id >= 0 && id < QV_NMTE && (gcb->mte[id].flags & QV_MTE_ASYNC)) return;
  if (qvdrain(gcb, (int64_t)pb->metHdr->len - (int64_t)sizeof(DS_HDR_METHOD)) <= 0) qvdscon(gcb);
}

}  // extern "C"
