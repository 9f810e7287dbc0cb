// INTERIM: stand-in of the fetch request until it is in.  The handler
// answers "request identifier not served".
#include "qvmeth.h"
#include "qvsock.h"
#include "qvsql.h"
#include "qvtbl.h"

extern "C" {

void qvinterim_dropbody(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int id = pb->metHdr->id;
  if (id >= 0 && id < QV_NMTE && (gcb->mte[id].flags & QV_MTE_ASYNC)) return;
  if (qvdrain(gcb, (int64_t)pb->metHdr->len - (int64_t)sizeof(DS_HDR_METHOD)) <= 0) qvdscon(gcb);
}

QV_INTERIM_HANDLER(qvsqfet)

}  // extern "C"
