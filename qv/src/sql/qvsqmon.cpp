// The monitor of an executing SQL statement: a thread that watches the
// client's request socket while the driver's execute runs.  When the socket
// becomes readable or hangs up, the connection is marked disconnected and,
// for an interruptible statement, the driver's interrupt is called, and
// again every tenth of a second until the statement ends;
// a statement that then does not end within the watchdog's limit (600
// seconds) ends the worker process with status 255.  The monitor never
// reads the socket: what the client sent stays for the request thread.
//
// The monitor is told to end through a pipe of the connection that it polls
// beside the socket (no signal is sent).  `runlock` orders its start
// against qvklmon: whichever comes first under the lock decides whether the
// monitor watches (QV_RUN_WATCHING) or ends at once (QV_RUN_OVER).
//
// In the record-level server one process serves every client, so the
// watchdog does not end it: it logs, shuts the client's request socket
// down and waits on for the statement to end.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "hs.h"
#include "qvproto.h"
#include "qvsql.h"

std::atomic<int> qvmonwait_ms{QV_MONWAIT_MS};

namespace {

// How often the monitor gives the interrupt again while the statement runs
// on (milliseconds).
constexpr long long kRepeatMs = 100;

// Waits for the stop pipe only, at most `ms` (negative: no limit): true
// when it became readable or failed, false when the time passed.
bool WaitStop(int stopfd, int ms) {
  for (;;) {
    struct pollfd p = {stopfd, POLLIN, 0};
    int n = poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    return n != 0;
  }
}

void Watchdog(QV_SQPCON* con, int cs) {
  int secs = qvmonwait_ms.load() / 1000;
  if (!QVDRECORD) {
    hsprint("SQL statement failed to halt after %d seconds. Forced exit\n", secs);
    _exit(255);
  }
  hsprint("SQL statement failed to halt after %d seconds. The client's connection is shut down; the server goes on\n",
          secs);
  if (cs >= 0) shutdown(cs, SHUT_RDWR);
  WaitStop(con->monstop[0], -1);
}

}  // namespace

extern "C" {

int32_t qvmonsc(QV_SQPCON* con) {
  con->disconnected = 0;
  if (!(con->runflags & QV_RUN_LOCKINIT)) pthread_mutex_init(&con->runlock, nullptr);
  con->runflags = QV_RUN_LOCKINIT;
  if (con->monstop[0] < 0) {
    if (pipe2(con->monstop, O_CLOEXEC | O_NONBLOCK) != 0) {
      con->monstop[0] = con->monstop[1] = -1;
      return QV_RC_NOTHREAD;
    }
  } else {
    // A stop of an earlier statement that the monitor did not read.
    char b[16];
    while (read(con->monstop[0], b, sizeof b) > 0) {
    }
  }
  if (pthread_create(&con->montid, nullptr, MonitorClient, con) != 0) {
    con->montid = 0;
    return QV_RC_NOTHREAD;
  }
  return 0;
}

void* MonitorClient(void* arg) {
  auto* con = static_cast<QV_SQPCON*>(arg);
  pthread_mutex_lock(&QVDGCBLOCK);
  int cs = con->gcb->cs_zul;
  pthread_mutex_unlock(&QVDGCBLOCK);
  pthread_mutex_lock(&con->runlock);
  if (!(con->runflags & QV_RUN_OVER)) con->runflags |= QV_RUN_WATCHING;
  bool watch = (con->runflags & QV_RUN_WATCHING) != 0;
  pthread_mutex_unlock(&con->runlock);
  if (!watch) return nullptr;

  for (;;) {
    struct pollfd p[2] = {{cs, POLLIN, 0}, {con->monstop[0], POLLIN, 0}};
    int n = poll(p, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return nullptr;
    }
    if (p[1].revents) return nullptr;
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) break;
  }
  con->disconnected = 1;
  if (con->int_enable == 0) return nullptr;
  // The interrupt is given again every kRepeatMs until the statement ends:
  // one given while the driver was still parsing, or between two rows,
  // found no statement running to stop.
  const long long limit = qvmonwait_ms.load();
  for (long long waited = 0; waited < limit; waited += kRepeatMs) {
    con->mod->sqlmod.fnc.interrupt(&con->sqlcon);
    if (WaitStop(con->monstop[0], (int)std::min<long long>(kRepeatMs, limit - waited))) return nullptr;
  }
  Watchdog(con, cs);
  return nullptr;
}

int32_t qvklmon(QV_SQPCON* con) {
  if (!con->montid) return 0;
  pthread_mutex_lock(&con->runlock);
  if (con->runflags & QV_RUN_WATCHING) {
    con->runflags |= QV_RUN_TOLDEND;
    char b = 1;
    while (write(con->monstop[1], &b, 1) < 0 && errno == EINTR) {
    }
  } else {
    con->runflags |= QV_RUN_OVER;
  }
  pthread_mutex_unlock(&con->runlock);
  pthread_join(con->montid, nullptr);
  con->montid = 0;
  return 0;
}

}  // extern "C"
