// The client thread of a connection, its request dispatch and the monitor
// thread of asynchronous requests.  See qvzul.h.
#include "qvzul.h"

#include <fcntl.h>
#include <fenv.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <climits>
#include <cstring>

#include "hs.h"
#include "qvlib.h"
#include "qvsock.h"
#include "qvsql.h"
#include "qvtbl.h"
#include "qvtrace.h"
#include "zstr.h"

extern "C" {

int QVDMAXREQLEN = QV_MAXREQLEN_DEFAULT;
QV_ZULTEST qvzultest = {{0}, {0}, {0}};

}  // extern "C"

namespace {

// Positions of the request socket and the operator pipe in the poll table.
constexpr int kReqPos = 0;
constexpr int kPipePos = 1;

// Floating-point traps of client and monitor threads: invalid operation,
// division by zero, overflow and underflow.
void EnableTraps() { feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW); }

// The idle limit in milliseconds, -1 for none.
long long IdleMs() {
  int test_ms = qvzultest.idle_ms.load();
  if (test_ms > 0) return test_ms;
  return QVDIDLETIMEOUT > 0 ? (long long)QVDIDLETIMEOUT * 1000 : -1;
}

int KeepAliveMs() {
  int test_ms = qvzultest.keepalive_ms.load();
  return test_ms > 0 ? test_ms : QV_KEEPALIVE_MS;
}

void SendProxyAck(QVDGCB* gcb) {
  PROXY_ACK ack;
  memset(&ack, 0, sizeof ack);
  memcpy(ack.prot, "4.50", 4);
  memcpy(ack.proxy, "4.00", 4);
  memcpy(ack.osname, "SOL-x64 ", 8);
  memcpy(ack.comp, " 05JUL06", 8);
  pthread_mutex_lock(&gcb->sendlock);
  qvsendd(gcb->cs_zul, 0, &ack, (int)sizeof ack);  // a lost client shows at the first read
  pthread_mutex_unlock(&gcb->sendlock);
}

// The client's inet address when the request socket has one and nobody has
// filled it in.
void ClientAddress(QVDGCB* gcb) {
  if (gcb->ca_zul.sin_family == AF_INET) return;
  struct sockaddr_storage ss;
  socklen_t len = sizeof ss;
  if (getpeername(gcb->cs_zul, reinterpret_cast<struct sockaddr*>(&ss), &len) == 0 && ss.ss_family == AF_INET)
    memcpy(&gcb->ca_zul, &ss, sizeof gcb->ca_zul);
}

// Every block waits on a pipe of its own: a clone gets its pipe here.
bool OwnPipe(QVDGCB* gcb) {
  qv::OpLock(gcb);
  bool ok = gcb->oppipe[0] >= 0 || pipe2(gcb->oppipe, O_CLOEXEC) == 0;
  int err = errno;
  qv::OpUnlock(gcb);
  errno = err;
  return ok;
}

// Waits for the monitor thread of an earlier request, after asking it to
// stop.
void JoinMonitor(QVDGCB* gcb) {
  if (__atomic_load_n(&gcb->montid, __ATOMIC_SEQ_CST) == 0) return;
  __atomic_store_n(&gcb->interrupt, 1, __ATOMIC_SEQ_CST);
  pthread_join(gcb->monthr, nullptr);
  __atomic_store_n(&gcb->montid, 0, __ATOMIC_SEQ_CST);
  __atomic_store_n(&gcb->interrupt, 0, __ATOMIC_SEQ_CST);
  qv::ClearAsync(gcb);
}

// Starts the monitor thread of an asynchronous request and returns once it
// has read the request's body.
void StartMonitor(QVDGCB* gcb, QV_METPB* pb) {
  sem_init(&gcb->monrdy, 0, 0);
  qv::SetAsync(gcb);
  int32_t rc = vvcthrl(nullptr, 0, ZulMonitor, pb, 0, &gcb->monthr, VV_OWNFMT);
  if (rc != 0) {
    qv::ClearAsync(gcb);
    sem_destroy(&gcb->monrdy);
    hsprint("ZulThread: Method thread create failed: errno=%d\n", rc);
    pb->rc = hsrciserr(rc) ? rc : HS_RC_THRFAIL;
    qvsnerr(pb);
    qvdscon(gcb);
  }
  // The monitor records its own id; until it has, the block still shows
  // that a monitor exists.
  pid_t none = 0;
  __atomic_compare_exchange_n(&gcb->montid, &none, (pid_t)-1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  while (sem_wait(&gcb->monrdy) != 0 && errno == EINTR) {
  }
  sem_destroy(&gcb->monrdy);
}

template <class T>
T* Owner(QV_LIST* link) {
  static_assert(offsetof(T, list) == 0, "the list link leads the handle");
  return reinterpret_cast<T*>(link);
}

// Handles the data listening sockets that the poll found ready; returns the
// ready count left.
int AcceptDataConnections(QVDGCB* gcb, int nready) {
  for (int i = 0; i < gcb->yoetblcnt && nready > 0;) {
    QV_YOEHDL* yoe = gcb->yoetbl[i];
    if (yoe && gcb->fds[i].revents) {
      if (yoe->dp.dplisten != gcb->fds[i].fd) {
        hsprint("BUGCHECK: YOE listen socket %d should be poll socket %d\n", yoe->dp.dplisten, gcb->fds[i].fd);
        qvdscon(gcb);
      }
      gcb->fds[i].revents = 0;
      --nready;
      int before = gcb->yoetblcnt;
      DoDataCon(gcb, yoe);
      if (gcb->yoetblcnt < before) continue;  // its entry went: the next one moved here
    }
    ++i;
  }
  return nready;
}

}  // namespace

namespace qv {

bool TakeBlock(QVDGCB* gcb) {
  gcb->zulthr = pthread_self();
  __atomic_store_n(&gcb->zultid, gettid(), __ATOMIC_SEQ_CST);
  int32_t rc = vvaexit(qvfrgcb, gcb);
  if (rc != 0) {
    hsprint("Unable to set GCB in exit handler: Reason=%s\n", hsstrer(rc));
    qvfrgcb(gcb);
    return false;
  }
  return true;
}

}  // namespace qv

extern "C" {

void* ZulThread(void* arg) {
  QVDGCB* gcb = static_cast<QVDGCB*>(arg);
  EnableTraps();
  if (!qv::TakeBlock(gcb)) return nullptr;
  ClientAddress(gcb);
  qvnodelay(gcb->cs_zul);
  if (gcb->initpkt && !qv::ReadClientInit(gcb)) qvdscon(gcb);
  vvsetuser(gcb->user, gcb->group, &gcb->user_token);
  int fmtlen = gcb->fmtlibdom[0] != '\0' ? zstrip(gcb->fmtlibdom, (int)sizeof gcb->fmtlibdom) : 0;
  if (fmtlen > 0) vvsetfmt(gcb->fmtlibdom, fmtlen);
  if (!OwnPipe(gcb)) {
    hsprint("Unable to allocate operator pipe: errno=%d\n", errno);
    qvdscon(gcb);
  }
  if (gcb->master == gcb) SendProxyAck(gcb);
  qvsetfd(gcb, gcb->cs_zul, nullptr);
  qvsetfd(gcb, gcb->oppipe[0], nullptr);

  long long last = qv::NowMs();  // the last event, or the end of an asynchronous request
  for (;;) {
    bool async = qv::AsyncRunning(gcb);
    long long idle = IdleMs();
    int timeout = -1;
    if (async) {
      timeout = KeepAliveMs();
    } else if (idle >= 0) {
      long long left = idle - (qv::NowMs() - last);
      timeout = left < 0 ? 0 : (left > INT_MAX ? INT_MAX : (int)left);
    }
    int nready = poll(gcb->fds, (nfds_t)gcb->yoetblcnt, timeout);
    if (nready < 0) {
      if (errno == EINTR) continue;
      hsprint("poll error: errno=%d\n", errno);
      qvdscon(gcb);
    }
    // The client waits silently for an asynchronous request's reply: its
    // idle time starts once that request has answered.
    if (async) last = qv::NowMs();
    if (nready == 0) {
      if (qv::AsyncRunning(gcb)) {
        qv::KeepAlive(gcb);
        continue;
      }
      if (idle < 0 || qv::NowMs() - last < idle) continue;
      if (CheckDataActive(gcb)) {
        last = qv::NowMs();
        continue;
      }
      hsprint("User %s disconnected after idle for %d seconds.\n", gcb->user, QVDIDLETIMEOUT);
      qvdscon(gcb);
    }
    last = qv::NowMs();

    if (gcb->fds[kPipePos].revents) {
      gcb->fds[kPipePos].revents = 0;
      if (DoOperator(gcb) != 0) gcb->fds[kPipePos].fd = -1;  // a pipe that cannot be read is not polled
      gcb->fds[kReqPos].fd = gcb->sstate == QV_SHALTED ? -1 : gcb->cs_zul;
      if (--nready == 0) continue;
    }
    nready = AcceptDataConnections(gcb, nready);
    if (nready == 0) continue;
    if (gcb->fds[kReqPos].revents) {
      gcb->fds[kReqPos].revents = 0;
      DoMethod(gcb);
      if (--nready == 0) continue;
    }
    hsprint("ZulThread: nready=%d not handled in poll loop\n", nready);
  }
}

void DoMethod(QVDGCB* gcb) {
  DS_HDR_METHOD hdr;
  int n = qvrecv(gcb, &hdr, (int)sizeof hdr);
  if (n != (int)sizeof hdr) {
    if (n > 0) hsprint("Fatal error: Incomplete method header: errno=%d\n", errno);
    qvdscon(gcb);
  }
  QV_METPB pb = {gcb, &hdr, 0, 0, nullptr};
  // Nothing of the connection's buffers is touched while an earlier
  // asynchronous request may still use them.
  JoinMonitor(gcb);
  // A header that cannot be framed ends the connection: the log says why.
  if (hdr.id < 0 || hdr.id >= QV_NMTE) {
    hsprint("Request identifier %d is outside 0 to %d: the connection ends\n", (int)hdr.id, QV_NMTE - 1);
    pb.rc = QV_RC_NOTSERVED;
    qvsnerr(&pb);
    qvdscon(gcb);
  }
  if (hdr.len < (int32_t)sizeof hdr || hdr.len > QVDMAXREQLEN) {
    hsprint("Request length %d is outside %d to %d: the connection ends\n", (int)hdr.len, (int)sizeof hdr,
            QVDMAXREQLEN);
    pb.rc = QV_RC_NOBODY;
    qvsnerr(&pb);
    qvdscon(gcb);
  }
  void* loghdl = nullptr;
  if (hsdebugbuild) ryxo_server_log_start(gcb->tracelvl_base, hdr.id, &loghdl);
  CheckResume(gcb, hdr.id);

  const QV_MTE entry = gcb->mte[hdr.id];
  if (!entry.method) {
    // The body is read and dropped, so the next header is read where it
    // starts.
    if (qvdrain(gcb, (int64_t)hdr.len - (int64_t)sizeof hdr) <= 0) qvdscon(gcb);
    pb.rc = QV_RC_NOTSERVED;
    qvsnerr(&pb);
  } else {
    if (gcb->insize < hdr.len && qvrealc(hdr.len, &gcb->inbuf, &gcb->insize) != 0) {
      hsprint("Fatal error: Unable to grow LIBNAME receive buffer\n");
      qvdscon(gcb);
    }
    pthread_setconcurrency(gcb->concurrency > 0 ? gcb->concurrency : 0);
    if (entry.flags & QV_MTE_ASYNC) {
      StartMonitor(gcb, &pb);
    } else {
      entry.method(&pb);
      if (pb.rc != 0) qvsnerr(&pb);
    }
  }
  if (hsdebugbuild) ryxo_server_log_end(gcb->tracelvl_base, hdr.id, loghdl);
}

void* ZulMonitor(void* arg) {
  EnableTraps();
  const QV_METPB* src = static_cast<const QV_METPB*>(arg);
  QV_METPB pb = *src;
  DS_HDR_METHOD hdr = *src->metHdr;
  pb.metHdr = &hdr;
  QVDGCB* gcb = pb.gcb;
  __atomic_store_n(&gcb->montid, gettid(), __ATOMIC_SEQ_CST);
  int n = qvrecv(gcb, gcb->inbuf, hdr.len - (int)sizeof hdr);
  sem_post(&gcb->monrdy);  // from here the client thread's block and socket are free again
  if (n < 1)
    pb.rc = QV_RC_NOBODY;
  else
    gcb->mte[hdr.id].method(&pb);
  if (pb.rc != 0) qvsnerr(&pb);
  qv::ClearAsync(gcb);
  return nullptr;
}

int CheckDataActive(QVDGCB* gcb) {
  int active = 0;
  pthread_mutex_lock(&gcb->yhelock);
  for (QV_LIST* l = gcb->yhelist.next; l && l != &gcb->yhelist && !active; l = l->next) {
    QV_YHEHDL* yhe = Owner<QV_YHEHDL>(l);
    for (QV_LIST* t = yhe->yoelist.next; t != &yhe->yoelist; t = t->next) {
      if (Owner<QV_YOEHDL>(t)->dp.dptid != 0) {
        active = 1;
        break;
      }
    }
  }
  pthread_mutex_unlock(&gcb->yhelock);
  // A SQL statement whose rows are still being made (a long join, a
  // correlated subquery) is not idle either: its data connection may
  // carry nothing for a long time.
  if (!active) active = qvsqbusy(gcb);
  return active;
}

}  // extern "C"
