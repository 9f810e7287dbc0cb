// INTERIM: the operator-mode, proxy and record-level operator commands and
// the resume request, until they are in.  The commands answer "request
// identifier not served"; the resume request is the least the end of an
// operator thread needs (no operator can take operator mode yet).
#include <arpa/inet.h>
#include <unistd.h>

#include "qvoper.h"
#include "qvzul.h"

extern "C" {

int32_t qvsmode(QV_OTCB*) { return QV_RC_NOTSERVED; }
int32_t qvpxycm(QV_OTCB*) { return QV_RC_NOTSERVED; }
int32_t qvrolsu(QV_OTCB*) { return QV_RC_NOTSERVED; }
int32_t qvrorec(QV_OTCB*) { return QV_RC_NOTSERVED; }
int32_t qvrousr(QV_OTCB*) { return QV_RC_NOTSERVED; }
int32_t qvrostu(QV_OTCB*) { return QV_RC_NOTSERVED; }

int32_t qvresum(QV_OTCB* otcb, int step, int mid) {
  QVDGCB* gcb = otcb->gcb;
  bool take = __atomic_load_n(&gcb->oplocktid, __ATOMIC_SEQ_CST) != gettid();
  if (take) qv::OpLock(gcb);
  int32_t rc = 0;
  if (gcb->sstate == QV_SRUNNING) {
    rc = (int32_t)0x80000351;
  } else if (gcb->stflags & QV_ST_RESUME) {
    rc = (int32_t)0x8000035b;
  } else {
    int old = gcb->stflags;
    gcb->stflags = QV_ST_RESUME;
    gcb->haltstep = step;
    gcb->haltmid = mid;
    if (old == 0 && gcb->oppipe[1] >= 0) {
      char c = 0;
      ssize_t n = write(gcb->oppipe[1], &c, 1);
      (void)n;
    }
    char addr[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &otcb->client.sin_addr, addr, sizeof addr);
    qvopmsg(otcb, "Operator from IP address %s resumed proxy", addr);
  }
  if (take) qv::OpUnlock(gcb);
  return rc;
}

}  // extern "C"
