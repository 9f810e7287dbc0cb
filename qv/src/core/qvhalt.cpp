// Halt and resume of a connection as its own thread applies them: the
// operator-pipe event, the RESUME condition and the wait of a connection
// that the condition halted.  See qvzul.h.
#include <unistd.h>

#include <cerrno>

#include "hs.h"
#include "hscheck.h"
#include "qvtbl.h"
#include "qvzul.h"

namespace {

// One byte from the pipe's read end: 1, 0 when every write end is gone, -1
// on an error (errno set).
int ReadEvent(int fd) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  char c;
  for (;;) {
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = 0;
    return (int)n;
  }
}

}  // namespace

namespace qv {

void OpLock(QVDGCB* gcb) {
  pthread_mutex_lock(&gcb->oplock);
  __atomic_store_n(&gcb->oplocktid, gettid(), __ATOMIC_SEQ_CST);
}

void OpUnlock(QVDGCB* gcb) {
  // Released only by the routine that took it.
  HS_ASSERT(__atomic_load_n(&gcb->oplocktid, __ATOMIC_SEQ_CST) == gettid());
  __atomic_store_n(&gcb->oplocktid, 0, __ATOMIC_SEQ_CST);
  pthread_mutex_unlock(&gcb->oplock);
}

}  // namespace qv

extern "C" {

int DoOperator(QVDGCB* gcb) {
  qv::OpLock(gcb);
  int rc = 0;
  if (ReadEvent(gcb->oppipe[0]) != 1) {
    hsprint("read on oper pipe failed");
    rc = -1;
  } else {
    if ((gcb->stflags & QV_ST_HALT) && gcb->sstate != QV_SHALTED) {
      gcb->sstate = QV_SHALTED;
      hsprint("Server thread halted by operator command\n");
    }
    if ((gcb->stflags & QV_ST_RESUME) && gcb->sstate != QV_SRUNNING) {
      gcb->sstate = QV_SRUNNING;
      hsprint("Server thread resumed by operator command\n");
    }
    gcb->stflags = 0;
  }
  qv::OpUnlock(gcb);
  return rc;
}

void CheckResume(QVDGCB* gcb, int id) {
  // No lock on the normal path: the condition is looked at under oplock only
  // when one seems armed.
  if (__atomic_load_n(&gcb->haltstep, __ATOMIC_RELAXED) <= 0 && __atomic_load_n(&gcb->haltmid, __ATOMIC_RELAXED) < 0)
    return;
  qv::OpLock(gcb);
  if (gcb->haltstep > 0 || gcb->haltmid >= 0) {
    if (gcb->haltmid < 0 || gcb->haltmid == id) --gcb->haltstep;
    if (gcb->haltstep < 1) {
      gcb->haltstep = -1;
      gcb->haltmid = -1;
      gcb->sstate = QV_SHALTED;
      hsprint("Proxy halted by RESUME condition match\n");
      WaitResume(gcb);
    }
  }
  qv::OpUnlock(gcb);
}

void WaitResume(QVDGCB* gcb) {
  while (gcb->sstate == QV_SHALTED) {
    qv::OpUnlock(gcb);
    if (ReadEvent(gcb->oppipe[0]) != 1) {
      hsprint("read on oper pipe failed: errno=%d\n", errno);
      qvdscon(gcb);
    }
    qv::OpLock(gcb);
    if (gcb->stflags & QV_ST_RESUME) {
      gcb->sstate = QV_SRUNNING;
      hsprint("Proxy resumed by operator command\n");
    }
    gcb->stflags = 0;
  }
}

}  // extern "C"
