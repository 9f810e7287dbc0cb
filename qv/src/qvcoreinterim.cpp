// INTERIM: the operator listener, auditing and the request trace, as far as
// start-up and the dispatch need them until their real versions are in.  See
// qvoper.h, qvaudit.h and qvtrace.h.
#include "qvaudit.h"
#include "qvoper.h"
#include "qvtrace.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "hs.h"

extern "C" {

void* qvdoper(void* arg) {
  QVDGCB* gcb = static_cast<QVDGCB*>(arg);
  // The client thread of a per-client process frees the master block when
  // its connection ends, while this thread goes on: what the listener needs
  // of the block is taken once, under the list lock that the free takes to
  // unlink it, and only while the block is still in the list.
  int os = -1;
  pthread_mutex_lock(&QVDGCBLOCK);
  for (QV_LIST* l = QVDGCBLIST.next; l != &QVDGCBLIST; l = l->next) {
    if (l != &gcb->list) continue;
    gcb->opertid = gettid();
    os = gcb->os;
  }
  pthread_mutex_unlock(&QVDGCBLOCK);
  if (os < 0) return nullptr;  // the block is gone: the process is ending
  for (;;) {
    struct pollfd p = {os, POLLIN, 0};
    int fd = poll(&p, 1, -1) > 0 ? accept(os, nullptr, nullptr) : -1;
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
