// INTERIM: the client thread, the record-level accept thread, port binding,
// the operator listener, auditing and the request trace, as far as start-up
// needs them until their real versions are in.  See qvcoreinterim.h.
#include "qvcoreinterim.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hs.h"
#include "qvnbinterim.h"

namespace {

// Accepts one connection on `listenfd` (waiting without limit); -1 on a
// failed poll or accept, with errno set.
int AcceptOne(int listenfd) {
  struct pollfd p = {listenfd, POLLIN, 0};
  int n = poll(&p, 1, -1);
  if (n <= 0) return -1;
  return accept(listenfd, nullptr, nullptr);
}

void WriteAll(int fd, const void* buf, size_t len) {
  const char* p = static_cast<const char*>(buf);
  while (len > 0) {
    ssize_t w = send(fd, p, len, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    len -= (size_t)w;
  }
}

// The thread's identity and its exit handler, which frees the block; a
// block that cannot be handed over is freed at once.
bool TakeBlock(QVDGCB* gcb) {
  gcb->zultid = gettid();
  int32_t rc = vvaexit(qvfrgcb, gcb);
  if (rc != 0) {
    hsprint("Unable to set GCB in exit handler: Reason=%s\n", hsstrer(rc));
    qvfrgcb(gcb);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

void* ZulThread(void* arg) {
  QVDGCB* gcb = static_cast<QVDGCB*>(arg);
  if (!TakeBlock(gcb)) return nullptr;
  if (gcb->master == gcb) {
    PROXY_ACK ack;
    memset(&ack, 0, sizeof ack);
    memcpy(ack.prot, "4.50", 4);
    memcpy(ack.proxy, "4.00", 4);
    memcpy(ack.osname, "SOL-x64 ", 8);
    memcpy(ack.comp, " 05JUL06", 8);
    WriteAll(gcb->cs_zul, &ack, sizeof ack);
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(gcb->cs_zul, buf, sizeof buf);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    break;
  }
  qvdscon(gcb);
}

void* ZulServer(void* arg) {
  QVDGCB* gcb = static_cast<QVDGCB*>(arg);
  if (!TakeBlock(gcb)) return nullptr;
  for (;;) {
    int fd = AcceptOne(QVDLISTEN);
    if (fd < 0) {
      if (errno != EINTR) {
        hsprint("Server accept() failed for ZUL connection: errno=%d\n", errno);
        usleep(100000);
      }
      continue;
    }
    unsigned char ackbyte = (unsigned char)(fd & 0xFF);
    WriteAll(fd, &ackbyte, 1);
    close(fd);
  }
}

int32_t qvbind(int sd, int minportno, int maxportno, struct sockaddr_in* sa) {
  memset(sa, 0, sizeof *sa);
  sa->sin_family = AF_INET;
  sa->sin_addr.s_addr = htonl(INADDR_ANY);
  if (QVDBINDADDR && inet_pton(AF_INET, QVDBINDADDR, &sa->sin_addr) != 1) {
    hsprint("bind failed in qvbind: errno=%d\n", EINVAL);
    return QV_RC_SOCKET;
  }
  if (minportno == -1) {
    sa->sin_port = 0;
    if (bind(sd, reinterpret_cast<struct sockaddr*>(sa), sizeof *sa) != 0) {
      hsprint("bind failed in qvbind: errno=%d\n", errno);
      return QV_RC_SOCKET;
    }
    socklen_t len = sizeof *sa;
    if (getsockname(sd, reinterpret_cast<struct sockaddr*>(sa), &len) != 0) {
      hsprint("getsockname failed in qvbind: errno=%d\n", errno);
      return QV_RC_SOCKET;
    }
  } else {
    for (int port = minportno;; ++port) {
      if (maxportno < port || port > 65535) return QV_RC_NOPORT;
      sa->sin_port = htons((uint16_t)port);
      if (bind(sd, reinterpret_cast<struct sockaddr*>(sa), sizeof *sa) == 0) break;
      if (errno == EADDRINUSE) continue;
      hsprint("bind failed in qvbind: errno=%d\n", errno);
      return QV_RC_SOCKET;
    }
  }
  if (listen(sd, 128) != 0) {
    hsprint("listen failed in inbind: errno=%d\n", errno);
    return QV_RC_SOCKET;
  }
  return 0;
}

void* qvdoper(void* arg) {
  QVDGCB* gcb = static_cast<QVDGCB*>(arg);
  gcb->opertid = gettid();
  for (;;) {
    int fd = AcceptOne(gcb->os);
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

}  // extern "C"
