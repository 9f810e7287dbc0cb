// The fetch request (74) and the fetch thread of a statement (see
// qvsqfet.h).
#include "qvsqfet.h"

#include <arpa/inet.h>
#include <fenv.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "hs.h"
#include "hscmp.h"
#include "qvmeth.h"
#include "qvproto.h"
#include "qvsock.h"
#include "qvtrace.h"
#include "vv.h"
#include "yp.h"

std::atomic<int> qvsqfet_grace_ms{2000};

namespace {

constexpr const char* kStem = "qvsqfet";
constexpr int kLookupLine = 330;  // the line of the invalid-id message
constexpr int kReplyLine = 420;   // the line of the reply's length check
constexpr int32_t kFetchReply = 83;
constexpr int32_t kFetchReplyLen = 36;  // the header and four words, before the log
// The fetch thread: a message formatter of its own, the creator's memory
// pool and libraries.
constexpr int kFetchThreadFlags = VV_OWNFMT | VV_CREATORPOOL | VV_CRLIBREF;
static_assert(kFetchThreadFlags == 0x40012);
constexpr int kTraps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW;

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// How long a stop waits for the fetch thread to end by itself before it
// interrupts the statement, and again between interrupts.
constexpr int kStopFirstMs = 100;

// Joins `t` when it ends within `ms` milliseconds: true when it was joined.
bool JoinWithin(pthread_t t, int ms) {
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  long long ns = (long long)until.tv_nsec + (long long)ms * 1000000LL;
  until.tv_sec += (time_t)(ns / 1000000000LL);
  until.tv_nsec = (long)(ns % 1000000000LL);
  return pthread_timedjoin_np(t, nullptr, &until) == 0;
}

// Whether a connection accepted from `from` comes from the client: from the
// address of its request connection when that is inet; a client on a
// unix-domain request socket is on this host, so then from a loopback
// address or the address the data connection reached.
bool FromClient(QVDGCB* gcb, int fd, const struct sockaddr_in& from) {
  if (from.sin_family != AF_INET) return false;
  if (gcb->ca_zul.sin_family == AF_INET) return from.sin_addr.s_addr == gcb->ca_zul.sin_addr.s_addr;
  if ((ntohl(from.sin_addr.s_addr) >> 24) == 127) return true;
  struct sockaddr_in local;
  socklen_t len = sizeof local;
  if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&local), &len) != 0) return false;
  return local.sin_family == AF_INET && local.sin_addr.s_addr == from.sin_addr.s_addr;
}

// Accepts the client's data connection on `listenfd` while watching the
// client's request socket, within the client wait limit; a connection from
// any other address is closed and the wait goes on.  The accepted
// connection gets its acknowledgement byte and the client wait limit on its
// reads and writes.  0 with the socket, or QV_RC_SOCKET when the request
// socket shows input first, the limit passes or the accept fails.
int32_t AcceptClient(QVDGCB* gcb, int listenfd, int* newcon) {
  const long long deadline = NowMs() + qvclientwait_ms.load();
  for (;;) {
    long long left = deadline - NowMs();
    if (left <= 0) return QV_RC_SOCKET;
    struct pollfd p[2] = {{listenfd, POLLIN, 0}, {gcb->cs_zul, POLLIN, 0}};
    int n = poll(p, 2, (int)left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return QV_RC_SOCKET;
    if (!p[0].revents) return QV_RC_SOCKET;  // the client spoke or left first
    struct sockaddr_in from;
    socklen_t fromlen = sizeof from;
    memset(&from, 0, sizeof from);
    int fd = accept4(listenfd, reinterpret_cast<struct sockaddr*>(&from), &fromlen, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      hsprint("Socket accept failed: errno=%d\n", errno);
      return QV_RC_SOCKET;
    }
    if (!FromClient(gcb, fd, from)) {
      hsprint("Data connection for an SQL statement refused: not from the client's peer\n");
      close(fd);
      continue;
    }
    qvdplimit(fd);
    return qvsndack(fd, newcon);
  }
}

// Why the statement cannot be fetched now: 0; QV_RC_SQLNOCOLS when it has
// no driver handle or no columns; QV_RC_SQLBUSY when its rows are being (or
// have been) sent by a fetch thread; QV_RC_SQNODESC when it has not been
// described (no descriptions, no row buffers).
int32_t Refusal(const QV_SQPSTMT* st) {
  if (!st->sqlstmt || !st->con || !st->con->mod || st->nvar <= 0) return QV_RC_SQLNOCOLS;
  if (st->dptid || st->dpcon >= 0 || st->listenfd >= 0) return QV_RC_SQLBUSY;
  if (!st->sqlvars || !st->sqlbuf || !st->combuf || !st->compressbuf || st->rowlen <= 0 || st->rowsperbuf <= 0 ||
      st->comsize < st->rowlen)
    return QV_RC_SQNODESC;
  return 0;
}

// Reads and drops what the client sends until it closes its end, a read
// fails, or the client wait limit passes.  QV_RC_DATACON when the
// connection failed (a client that resets it rather than closing it may not
// have taken the rows still in its socket); 0 otherwise.
int32_t WaitClose(int fd) {
  const long long deadline = NowMs() + qvclientwait_ms.load();
  char buf[64];
  for (;;) {
    long long left = deadline - NowMs();
    if (left <= 0) return 0;
    struct pollfd p = {fd, POLLIN, 0};
    int n = poll(&p, 1, (int)left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return QV_RC_DATACON;
    if (r == 0) return 0;
  }
}

// The fetch thread's work, under its own abort jump buffer: no frame
// between here and an abort may hold an object with a destructor.
void FetchRows(QV_SQPSTMT* st) {
  jmp_buf jb;
  jmp_buf* old = nullptr;
  int32_t rc = hssetabort(&jb, &old);
  if (rc != 0) {
    st->dprc = rc;
    shutdown(st->dpcon, SHUT_RDWR);
    return;
  }
  int e = setjmp(jb);
  if (e != 0) {
    // Abandoned by deep code: no end word; the client sees the close.
    hssetabort(old, nullptr);
    if (st->log) st->log->mt.poplog(st->log);
    st->dprc = e;
    shutdown(st->dpcon, SHUT_RDWR);
    return;
  }
  if (st->log) st->log->mt.pushlog(st->log);
  int32_t (*fetch)(void*, int32_t) = st->con->mod->sqlmod.fnc.fetch;
  for (;;) {
    memcpy(st->combuf + st->comoffset, st->sqlbuf, (size_t)st->rowlen);
    st->rowcount++;
    st->comoffset += st->rowlen;
    st->numrows++;
    if (st->numrows >= st->rowsperbuf) {
      rc = SendBuffer(st);
      if (rc != 0) {
        st->dprc = rc;
        break;
      }
    }
    rc = fetch(st->sqlstmt, 0);
    if (rc == 0) continue;
    if (rc != QV_SQ_NOROWS) st->dprc = rc;
    break;
  }
  SendLast(st);
  if (st->log) st->log->mt.poplog(st->log);
  hssetabort(old, nullptr);
}

}  // namespace

void* FetchSQL(void* arg) {
  auto* st = static_cast<QV_SQPSTMT*>(arg);
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(kTraps);
  FetchRows(st);
  return nullptr;
}

int32_t SendBuffer(QV_SQPSTMT* st) {
  if (st->comoffset <= 0) return 0;
  // Compressed only when that makes the rows smaller: a buffer that would
  // not shrink below its room (and below its rows) goes raw.
  int room = st->comsize - 4;
  if (room > st->comoffset - 1) room = st->comoffset - 1;
  int n = room > 0 ? hsrcmp1(0, reinterpret_cast<unsigned char*>(st->compressbuf) + 4,
                             reinterpret_cast<const unsigned char*>(st->combuf), room, st->comoffset)
                   : -st->comoffset;
  if (n > 0) {
    int32_t word = n;
    memcpy(st->compressbuf, &word, 4);
    if (qvsendd(st->dpcon, 0, st->compressbuf, n + 4) != n + 4) return QV_RC_DATACON;
  } else {
    int32_t word = -st->comoffset;
    // The word and the rows in one write where the socket takes it, so
    // that no small segment waits for an acknowledgement.
    struct iovec iov[2] = {{&word, 4}, {st->combuf, (size_t)st->comoffset}};
    if (qvsenddv(st->dpcon, iov, 2) != st->comoffset + 4) return QV_RC_DATACON;
  }
  st->comoffset = 0;
  st->numrows = 0;
  return 0;
}

int32_t SendLast(QV_SQPSTMT* st) {
  if (st->dprc != QV_RC_DATACON) {
    int32_t rc = SendBuffer(st);
    if (rc != 0) {
      st->dprc = rc;
    } else {
      int32_t word = st->dprc < 0 ? QV_SQ_ENDERR : 0;
      if (qvsendd(st->dpcon, 0, &word, 4) != 4) st->dprc = QV_RC_DATACON;
    }
  }
  if (st->dprc == 0) st->dprc = WaitClose(st->dpcon);
  // Shut down, not closed: the request thread closes the descriptor once it
  // has joined this thread.
  shutdown(st->dpcon, SHUT_RDWR);
  return st->dprc;
}

extern "C" {

void qvsqfstop(QV_SQPSTMT* st) {
  if (st->listenfd >= 0) close(st->listenfd);
  st->listenfd = -1;
  st->portno = 0;
  if (st->dptid) {
    // The wait for the client's close ends at once.  A thread still making
    // rows nobody will read (the client gave them up, or left) is
    // interrupted; rows still being sent get the grace time, then the
    // socket is shut down altogether.
    if (st->dpcon >= 0) shutdown(st->dpcon, SHUT_RD);
    QV_SQPCON* con = st->con;
    int32_t (*interrupt)(SQPCONNECT*) = con && con->mod ? con->mod->sqlmod.fnc.interrupt : nullptr;
    bool shut = false;
    // Given again each time: between two rows no statement runs to be
    // stopped.
    for (int waited = kStopFirstMs; !JoinWithin(st->dptid, kStopFirstMs); waited += kStopFirstMs) {
      if (interrupt) interrupt(&con->sqlcon);
      if (!shut && waited >= qvsqfet_grace_ms.load()) {
        if (st->dpcon >= 0) shutdown(st->dpcon, SHUT_RDWR);
        shut = true;
      }
    }
    st->dptid = 0;
  }
  if (st->dpcon >= 0) close(st->dpcon);
  st->dpcon = -1;
}

QV_METPB* qvsqfet(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  QV_SQDEC d;
  if (!qvsqstart(pb, 0, &d)) return pb;
  DS_SQL_FETCH req;
  req.hdr = *pb->metHdr;
  req.stmtid = qvsqint(&d);
  if (!qvsqdecoded(pb, &d, kStem)) return pb;
  if (hsdebugbuild) ryxo_server_log(gcb->tracelvl_base, SQL_FETCH_DS_ID, &req);
  QV_SQPSTMT* st = qvsqgetstmt(pb, req.stmtid, kStem, kLookupLine);
  if (!st) return pb;
  QV_SQPCON* con = st->con;
  int32_t rc = Refusal(st);
  if (rc != 0) {
    pb->rc = rc;
    return pb;
  }

  qvsqpush(con);
  // The first row may take the whole query's work (a count, a sort): the
  // client's interrupt, or its leaving, stops it.
  con->int_enable = 1;
  if (con->gcb) qvmonsc(con);  // (a connection without a client has no socket to watch)
  rc = con->mod->sqlmod.fnc.fetch(st->sqlstmt, 0);
  qvklmon(con);
  if (rc == 0) {
    int fd = -1, port = 0;
    rc = qvinsoc(gcb, &fd, &port);
    if (rc != 0) {
      xpslog("%1zUnable to open listen port for SQL connection");
      xprlog(rc);
    } else {
      st->listenfd = fd;
      st->portno = port;
      if (!st->log) {
        rc = sqpmakelog(SQP_LOG_MEMORY, &st->log);
        if (rc != 0) {
          xpslog("%1zUnable to create SQL statement log");
          xprlog(rc);
        }
      }
    }
  }
  qvsqpop(con);

  char* logtext = nullptr;
  int32_t loglen = qvgetlog(con, &logtext);
  QV_SQREPLY r;
  int32_t rclass = rc == QV_SQ_NOROWS ? -1 : qvsqclass(rc);
  int32_t grc = qvsqrbegin(&r, gcb, kFetchReply, kFetchReplyLen + loglen, rc, rclass);
  if (grc != 0) {
    qvsqfstop(st);
    pb->rc = grc;
    return pb;
  }
  qvsqrint(&r, rc == 0 ? st->portno : 0);
  qvsqrint(&r, rc == 0 ? st->rowlen : 0);
  qvsqrint(&r, rc == 0 ? st->rowsperbuf : 0);
  qvsqrtext(&r, loglen, logtext);
  qvsqrsend(&r, kStem, kReplyLine);

  if (rc == 0) {
    int dp = -1;
    int32_t arc = AcceptClient(gcb, st->listenfd, &dp);
    close(st->listenfd);
    st->listenfd = -1;
    st->portno = 0;
    st->comoffset = 0;
    st->numrows = 0;
    st->rowcount = 0;
    if (arc != 0) {
      hsprint("Unable to open data socket on SQL statement\n");
      st->dprc = arc;
    } else {
      qvnodelay(dp);  // rows and the end frame leave as written (see qvnodelay)
      st->dpcon = dp;
      st->dprc = 0;
      if (vvcthrl(nullptr, 0, FetchSQL, st, 0, &st->dptid, kFetchThreadFlags) != 0) {
        hsprint("Unable to start SQL thread on statement\n");
        st->dprc = QV_RC_NOTHREAD;
        st->dptid = 0;
        close(dp);
        st->dpcon = -1;
      }
    }
  } else if (st->listenfd >= 0) {
    close(st->listenfd);
    st->listenfd = -1;
    st->portno = 0;
  }
  pb->rc = 0;
  return pb;
}

}  // extern "C"
