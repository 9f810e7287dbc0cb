// INTERIM: the operator listener, auditing and the request trace, as far as
// start-up and the dispatch need them until their real versions are in.  See
// qvoper.h, qvaudit.h and qvtrace.h.
#include "qvaudit.h"
#include "qvoper.h"
#include "qvtrace.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "hs.h"

extern "C" {

void* qvdoper(void* arg) {
  QVDGCB* gcb = static_cast<QVDGCB*>(arg);
  gcb->opertid = gettid();
  for (;;) {
    struct pollfd p = {gcb->os, POLLIN, 0};
    int fd = poll(&p, 1, -1) > 0 ? accept(gcb->os, nullptr, nullptr) : -1;
    if (fd >= 0) {
      close(fd);
    } else if (errno != EINTR) {
      hsprint("qvdoper: accept failed for operator connection: errno=%d\n", errno);
      usleep(100000);
    }
  }
}

void qvopexit(void*) {}

void qvauditinit(QVDGCB*) {}

void qvtraceinit(const char*, int, int32_t*) {}

void ryxo_server_log_start(int32_t, int, void** loghdl) { *loghdl = nullptr; }

void ryxo_server_log_end(int32_t, int, void*) {}

}  // extern "C"
