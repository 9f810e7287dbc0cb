// Socket I/O of the server core: exact reads and writes, the error reply,
// the keep-alive, the end-of-data mark, listening sockets, the secondary
// accept and the poll table.  See qvsock.h.
#include "qvsock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "hs.h"
#include "hsutil.h"
#include "qvtbl.h"
#include "zcrypt.h"

std::atomic<int> qvclientwait_ms{QV_CLIENTWAIT_S * 1000};

namespace {

// Zero bytes a client may send before the non-zero acknowledgement of an
// end-of-data mark.
constexpr int kMaxEodAckBytes = 65536;
// Sequence numbers qvunsoc tries for a free name.
constexpr int kMaxUnixSeq = 10000;
// Room for the text of an error reply when the reply buffer cannot grow.
constexpr int kShortText = 256;

// Reads exactly `count` bytes without a time limit: the count, 0 at end of
// stream, -1 on an error (errno set).
int ReadExact(int fd, void* buf, int count) { return qv::ReadWithin(fd, buf, count, -1); }

// Writes all `len` bytes in pieces of at most `piece` (0 or less: one
// piece): 0, or the error number of the failed write (EIO for a write that
// took nothing).
int WriteAll(int fd, const void* buf, int len, int piece) {
  const char* p = static_cast<const char*>(buf);
  while (len > 0) {
    int chunk = piece > 0 && piece < len ? piece : len;
    // A peer that has gone gives EPIPE, never SIGPIPE; descriptors that are
    // not sockets are written plainly.
    int err = 0;
    int n = (int)send(fd, p, (size_t)chunk, MSG_NOSIGNAL);
    if (n < 0) err = errno;
    if (n < 0 && err == ENOTSOCK) n = SocketWrite(fd, p, chunk, &err);
    if (n <= 0) {
      if (n < 0 && err == EINTR) continue;
      return n < 0 ? err : EIO;
    }
    p += n;
    len -= n;
  }
  return 0;
}

void PutBE32(char* p, uint32_t v) {
  p[0] = (char)(v >> 24);
  p[1] = (char)(v >> 16);
  p[2] = (char)(v >> 8);
  p[3] = (char)v;
}

DS_HDR_REPLY ReplyHeader(int32_t id, int32_t len, int32_t rc) {
  DS_HDR_REPLY h;
  h.id = id;
  h.len = len;
  memcpy(h.type, "RPLY", 4);
  h.rcode = qvrcode(rc);
  h.rclass = qvrclass(rc);
  return h;
}

// Lays the error reply {header, big-endian text length, text} into `out`
// (room for 24 + textlen bytes); the text length counts its NUL, which the
// reply carries even when `text` lacks it.  Returns the reply's length.
int LayErrorReply(char* out, int32_t rc, const char* text, int textlen) {
  int len = QV_ERROR_REPLY_HDRLEN + textlen;
  DS_HDR_REPLY h = ReplyHeader(QV_REPLY_ERROR_ID, len, rc);
  memcpy(out, &h, sizeof h);
  PutBE32(out + sizeof h, (uint32_t)textlen);
  if (textlen > 0) {
    memcpy(out + QV_ERROR_REPLY_HDRLEN, text, (size_t)textlen - 1);
    out[len - 1] = '\0';
  }
  return len;
}

// The keep-alive, with the send lock held: 0 when its 20 bytes went out in
// one write, else 0x8000035d.
int32_t PingLocked(QVDGCB* gcb) {
  DS_HDR_REPLY h = ReplyHeader(QV_REPLY_KEEPALIVE_ID, (int32_t)sizeof(DS_HDR_REPLY), 0);
  int n, err = 0;
  do {
    n = SocketWrite(gcb->cs_zul, &h, (int)sizeof h, &err);
  } while (n < 0 && err == EINTR);
  return n == (int)sizeof h ? 0 : QV_RC_SOCKET;
}

struct UnixBind {
  int sd;
  struct sockaddr_un sa;
  int err;
  bool ownmask;  // the bind ran under a umask of its own
};

// Binds a unix-domain socket with the umask of this thread set to 077, so
// the name gets mode 0700 whatever the process's umask: only the server's
// own user (the client's, who connects as the same user) reaches it.  The
// thread first takes a file-system context of its own, so the process's
// umask never changes.
void* BindOwnerMode(void* arg) {
  UnixBind* b = static_cast<UnixBind*>(arg);
  b->ownmask = unshare(CLONE_FS) == 0;
  if (b->ownmask) umask(077);
  b->err = bind(b->sd, reinterpret_cast<struct sockaddr*>(&b->sa), sizeof b->sa) == 0 ? 0 : errno;
  return nullptr;
}

// Binds on a helper thread (see BindOwnerMode); without a thread, or without
// a umask of its own, the name is bound and then narrowed to 0700 before
// the socket listens (nobody can connect before listen).  0 or the error
// number.
int BindUnix(UnixBind* b) {
  pthread_t t;
  if (pthread_create(&t, nullptr, BindOwnerMode, b) == 0) {
    pthread_join(t, nullptr);
  } else {
    b->ownmask = false;
    b->err = bind(b->sd, reinterpret_cast<struct sockaddr*>(&b->sa), sizeof b->sa) == 0 ? 0 : errno;
  }
  if (b->err == 0 && !b->ownmask && chmod(b->sa.sun_path, 0700) != 0) {
    b->err = errno;
    unlink(b->sa.sun_path);
  }
  return b->err;
}

// The directory of the unix-domain listening sockets in `dir` (room for
// sizeof sockaddr_un::sun_path bytes), without a trailing '/': TMPDIR when it
// is an absolute path short enough for the socket's name under it to fit a
// unix-domain address (76 characters; qvunsoc's format says so too), else
// /tmp.
void UnixDir(char* dir, size_t room) {
  constexpr size_t kNameLen = 31;  // "/ryxo", three numbers of 8 digits and 2 dots
  const char* t = getenv("TMPDIR");
  size_t len = t && t[0] == '/' ? strlen(t) : 0;
  while (len > 1 && t[len - 1] == '/') len--;
  if (len == 1) len = 0;  // "/" itself: the name goes at the root
  if (!t || t[0] != '/' || len + kNameLen >= room) {
    snprintf(dir, room, "/tmp");
    return;
  }
  snprintf(dir, room, "%.*s", (int)len, t);
}

}  // namespace

namespace qv {

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void SetAsync(QVDGCB* gcb) { __atomic_fetch_or(&gcb->flags, QV_GCB_ASYNCRUN, __ATOMIC_SEQ_CST); }

void ClearAsync(QVDGCB* gcb) { __atomic_fetch_and(&gcb->flags, ~QV_GCB_ASYNCRUN, __ATOMIC_SEQ_CST); }

bool AsyncRunning(QVDGCB* gcb) { return (__atomic_load_n(&gcb->flags, __ATOMIC_SEQ_CST) & QV_GCB_ASYNCRUN) != 0; }

int32_t KeepAlive(QVDGCB* gcb) {
  // The reply clears the bit under the same lock before its first byte, so
  // a keep-alive goes before the reply or not at all, never between its
  // pieces.
  pthread_mutex_lock(&gcb->sendlock);
  int32_t rc = AsyncRunning(gcb) ? PingLocked(gcb) : 0;
  pthread_mutex_unlock(&gcb->sendlock);
  return rc;
}

int ReadWithin(int fd, void* buf, int count, long long deadline_ms) {
  char* p = static_cast<char*>(buf);
  int got = 0;
  while (got < count) {
    if (deadline_ms >= 0) {
      long long left = deadline_ms - NowMs();
      if (left <= 0) {
        errno = ETIMEDOUT;
        return -1;
      }
      struct pollfd pf = {fd, POLLIN, 0};
      int ready = poll(&pf, 1, left > INT_MAX ? INT_MAX : (int)left);
      if (ready < 0 && errno != EINTR) return -1;
      if (ready <= 0) continue;
    }
    int err = 0;
    int n = SocketRead(fd, p + got, count - got, &err);
    if (n < 0) {
      if (err == EINTR) continue;
      errno = err;
      return -1;
    }
    if (n == 0) return 0;
    got += n;
  }
  return count;
}

}  // namespace qv

extern "C" {

// ------------------------------------------------------------ exact reads

int qvrecv(QVDGCB* gcb, void* buf, int count) {
  if (count <= 0) return 0;
  int n = ReadExact(gcb->cs_zul, buf, count);
  if (n == 0) hsprint("ZUL client with id=%s has disconnected\n", gcb->user);
  return n;
}

int qvrecvd(int fd, void* buf, int count) {
  if (count <= 0) return 0;
  return ReadExact(fd, buf, count);
}

int qvdrain(QVDGCB* gcb, int64_t count) {
  char scratch[4096];
  while (count > 0) {
    int piece = count < (int64_t)sizeof scratch ? (int)count : (int)sizeof scratch;
    int n = qvrecv(gcb, scratch, piece);
    if (n <= 0) return n;
    count -= n;
  }
  return 1;
}

int qverecv(QVDGCB* gcb, int msglen) {
  if (msglen < 0 || msglen > Z_CRYPT_MAXPLAIN) {
    hsprint("Message body decrypt failed.\n");
    return -1;
  }
  int enclen = (msglen + 5) / 3 * 4;
  if (gcb->insize < enclen && qvrealc(enclen, &gcb->inbuf, &gcb->insize) != 0) {
    hsprint("Unable to expand receive buffer. Size=%d\n", enclen);
    return -1;
  }
  int n = qvrecv(gcb, gcb->inbuf, enclen);
  if (n <= 0) return n;
  if (zdcrypt(reinterpret_cast<unsigned char*>(gcb->inbuf), enclen, msglen) != 0) {
    hsprint("Message body decrypt failed.\n");
    return -1;
  }
  return n;
}

// ------------------------------------------------------------ writes

void qvsend(QVDGCB* gcb, const void* buf, int len) {
  pthread_mutex_lock(&gcb->sendlock);
  qv::ClearAsync(gcb);
  int err = WriteAll(gcb->cs_zul, buf, len, gcb->bufsize);
  pthread_mutex_unlock(&gcb->sendlock);
  if (err != 0) {
    hsprint("ZUL client with id=%s has send error: errno=%d \n", gcb->user, err);
    qvdscon(gcb);
  }
}

int qvsendd(int fd, int piece, const void* buf, int len) {
  if (len <= 0) return 0;
  int err = WriteAll(fd, buf, len, piece);
  if (err == 0) return len;
  errno = err;
  return err == EPIPE ? 0 : -1;
}

int qvsenddv(int fd, struct iovec* iov, int cnt) {
  int64_t total = 0;
  for (int i = 0; i < cnt; ++i) total += (int64_t)iov[i].iov_len;
  if (total <= 0) return 0;
  if (total > INT_MAX) {
    errno = EINVAL;
    return -1;
  }
  int err = 0;
  while (cnt > 0 && err == 0) {
    if (iov->iov_len == 0) {
      ++iov;
      --cnt;
      continue;
    }
    struct msghdr m;
    memset(&m, 0, sizeof m);
    m.msg_iov = iov;
    m.msg_iovlen = (size_t)cnt;
    ssize_t n = sendmsg(fd, &m, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOTSOCK) {
      // Not a socket: the pieces one by one, as the plain write does.
      for (; cnt > 0 && err == 0; ++iov, --cnt) err = WriteAll(fd, iov->iov_base, (int)iov->iov_len, 0);
      break;
    }
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    // Past the pieces written whole, into the one written in part.
    size_t left = (size_t)n;
    while (cnt > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --cnt;
    }
    if (cnt > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  if (err == 0) return (int)total;
  errno = err;
  return err == EPIPE ? 0 : -1;
}

int32_t qvrcode(int32_t rc) {
  switch ((uint32_t)rc) {
    case 0x80000225u: return 2104;
    case 0x80000240u: return 2153;
    case 0x80000355u: return 2549;
    case 0x8000033Fu: return 2550;
    case 0x80000340u: return 2548;
    case 0x00000305u: return 1502;
    case 0x8000037Eu: return 2551;
    case 0x80000523u: return 1513;
    default: return rc;
  }
}

int32_t qvrclass(int32_t rc) {
  if (rc == 0) return 0;
  if (rc < 0) return 2;
  return ((uint32_t)rc & HS_RC_NOTEBIT) ? 4 : 1;
}

void qvsnerr(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  char* text = nullptr;
  int textlen;
  if (pb->errbuf) {
    text = pb->errbuf;
    textlen = (int)strnlen(text, INT_MAX - 64) + 1;
  } else {
    textlen = qvmkerr(&text, pb->rc, pb->auxrc);
  }

  // The reply goes out of outbuf; when outbuf cannot grow to hold it, a
  // short reply with the text cut goes out of a buffer of its own.
  char small[QV_ERROR_REPLY_HDRLEN + kShortText];
  char* out = small;
  if (gcb->outsize < 32 + textlen) qvrealc(32 + textlen, &gcb->outbuf, &gcb->outsize);
  if (gcb->outbuf && gcb->outsize >= QV_ERROR_REPLY_HDRLEN + textlen) {
    out = gcb->outbuf;
  } else if (textlen > kShortText) {
    textlen = kShortText;
  }
  int len = LayErrorReply(out, pb->rc, text, textlen);

  pthread_mutex_lock(&gcb->sendlock);
  qv::ClearAsync(gcb);
  int err = WriteAll(gcb->cs_zul, out, len, 0);
  pthread_mutex_unlock(&gcb->sendlock);
  if (pb->errbuf) {
    free(pb->errbuf);
    pb->errbuf = nullptr;
  }
  if (err != 0) {
    errno = err;
    qvperrn(gcb, "Fatal ZUL client send error in qvsnerr");
    qvdscon(gcb);
  }
}

int32_t qvping(QVDGCB* gcb) {
  pthread_mutex_lock(&gcb->sendlock);
  int32_t rc = PingLocked(gcb);
  pthread_mutex_unlock(&gcb->sendlock);
  return rc;
}

void qvdplimit(int fd) {
  int ms = qvclientwait_ms.load();
  if (ms < 1) ms = 1;
  struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void qvnodelay(int fd) {
  struct sockaddr_storage ss;
  socklen_t len = sizeof ss;
  if (fd < 0 || getsockname(fd, reinterpret_cast<struct sockaddr*>(&ss), &len) != 0) return;
  if (ss.ss_family != AF_INET && ss.ss_family != AF_INET6) return;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int32_t qvdpfail(QV_YOEHDL* yoe, int err) {
  if (err != EAGAIN && err != EWOULDBLOCK) return QV_RC_DATACON;
  const U_SNAME& m = yoe->memname;
  int len = m.len < 0 ? 0 : (m.len > (int)sizeof m.name ? (int)sizeof m.name : m.len);
  hsprint("Client wait limit of %d ms passed on the data connection: Member=%.*s\n", qvclientwait_ms.load(), len,
          m.name);
  qvshutdpcon(yoe);
  return QV_RC_CLIENTWAIT;
}

int32_t qvsneof(QV_YOEHDL* yoe) {
  static const char kEnd[4] = {0, 0, 0, 0};
  int n = qvsendd(yoe->dp.dpcon, 4, kEnd, 4);
  if (n != 4) {
    int err = errno;
    if (n < 0 && err != EAGAIN && err != EWOULDBLOCK) qvperrn(yoe->gcb, "Socket IO failed");
    return n < 0 ? qvdpfail(yoe, err) : QV_RC_DATACON;
  }
  if (!(yoe->flags & QV_YOE_EODACK)) return 0;
  for (int i = 0; i < kMaxEodAckBytes; ++i) {
    char b = 0;
    int r = qvrecvd(yoe->dp.dpcon, &b, 1);
    if (r != 1) return r < 0 ? qvdpfail(yoe, errno) : QV_RC_DATACON;
    if (b != 0) return 0;
  }
  return QV_RC_DATACON;
}

// ------------------------------------------------------------ listening sockets

int32_t qvbind(int sd, int minportno, int maxportno, struct sockaddr_in* sa) {
  memset(sa, 0, sizeof *sa);
  sa->sin_family = AF_INET;
  sa->sin_addr.s_addr = htonl(INADDR_ANY);
  if (QVDBINDADDR && inet_pton(AF_INET, QVDBINDADDR, &sa->sin_addr) != 1) {
    hsprint("bind failed in qvbind: errno=%d\n", EINVAL);
    return QV_RC_SOCKET;
  }
  if (minportno <= 0) {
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
    // Port numbers are 16 bits: the range ends at 65535 whatever its top.
    for (int port = minportno;; ++port) {
      if (maxportno < port || port > 65535) return QV_RC_NOPORT;
      sa->sin_port = htons((uint16_t)port);
      if (bind(sd, reinterpret_cast<struct sockaddr*>(sa), sizeof *sa) == 0) break;
      if (errno == EADDRINUSE) continue;
      hsprint("bind failed in qvbind: errno=%d\n", errno);
      return QV_RC_SOCKET;
    }
  }
  if (listen(sd, QV_LISTEN_BACKLOG) != 0) {
    hsprint("listen failed in inbind: errno=%d\n", errno);
    return QV_RC_SOCKET;
  }
  return 0;
}

int32_t qvinsoc(QVDGCB* gcb, int* newfd, int* newport) {
  int sd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sd < 0) {
    hsprint("socket failed in qvinsoc: errno=%d\n", errno);
    return QV_RC_SOCKET;
  }
  struct sockaddr_in sa;
  int32_t rc = qvbind(sd, gcb->minportno, gcb->maxportno, &sa);
  if (rc != 0) {
    close(sd);
    hsprint("Socket bind failed in qvinsoc: Reason=%s\n", hsstrer(rc));
    return rc;
  }
  *newfd = sd;
  *newport = ntohs(sa.sin_port);
  return 0;
}

int32_t qvunsoc(QVDGCB*, int* newfd, char* bindpath) {
  int sd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sd < 0) {
    hsprint("socket failed in qvunsoc: errno=%d\n", errno);
    return QV_RC_SOCKET;
  }
  UnixBind b;
  memset(&b, 0, sizeof b);
  b.sd = sd;
  b.sa.sun_family = AF_UNIX;
  char dir[sizeof b.sa.sun_path];
  UnixDir(dir, sizeof dir);
  int err = EADDRINUSE;
  for (int seq = 1; seq <= kMaxUnixSeq && err == EADDRINUSE; ++seq) {
    snprintf(b.sa.sun_path, sizeof b.sa.sun_path, "%.76s/ryxo%8.8x.%8.8X.%8.8X", dir, (unsigned)getpid(),
             (unsigned)sd, (unsigned)seq);
    err = BindUnix(&b);
  }
  if (err != 0) {
    hsprint("bind failed in qvunsoc: errno=%d\n", err);
    close(sd);
    return QV_RC_SOCKET;
  }
  if (listen(sd, QV_LISTEN_BACKLOG) != 0) {
    hsprint("listen failed in qvunsoc: errno=%d\n", errno);
    unlink(b.sa.sun_path);
    close(sd);
    return QV_RC_SOCKET;
  }
  *newfd = sd;
  snprintf(bindpath, QV_DPPATH_LEN, "%s", b.sa.sun_path);
  return 0;
}

int32_t qvaccpt(QVDGCB*, int confd, int listenfd, int timeout, int* newcon) {
  struct pollfd p[2] = {{listenfd, POLLIN, 0}, {confd, POLLIN, 0}};
  int wait = timeout < 0 ? -1 : (timeout > INT_MAX / 1000 ? INT_MAX : timeout * 1000);
  for (;;) {
    int n = poll(p, 2, wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      return QV_RC_SOCKET;
    }
    if (n == 0) return QV_RC_SOCKET;
    if (p[0].revents) break;
    if (p[1].revents) return QV_RC_SOCKET;
  }
  int fd = accept4(listenfd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    hsprint("Socket accept failed: errno=%d\n", errno);
    return QV_RC_SOCKET;
  }
  return qvsndack(fd, newcon);
}

int32_t qvsndack(int fd, int* newcon) {
  unsigned char ack = (unsigned char)(fd & 0xFF);
  if (send(fd, &ack, 1, MSG_NOSIGNAL) != 1) {
    hsprint("Socket write failed: errno=%d\n", errno);
    close(fd);
    return QV_RC_SOCKET;
  }
  *newcon = fd;
  return 0;
}

// ------------------------------------------------------------ poll table

int qvsetfd(QVDGCB* gcb, int fd, QV_YOEHDL* yoe) {
  if (gcb->yoetblcnt == gcb->yoetblsz) {
    size_t size = (size_t)gcb->yoetblsz + QV_POLL_STEP;
    void* t = realloc(gcb->yoetbl, size * sizeof *gcb->yoetbl);
    if (!t) {
      hsprint("YOE connection table realloc failed\n");
      qvdscon(gcb);
    }
    gcb->yoetbl = static_cast<QV_YOEHDL**>(t);
    void* f = realloc(gcb->fds, size * sizeof *gcb->fds);
    if (!f) {
      hsprint("poll table realloc failed\n");
      qvdscon(gcb);
    }
    gcb->fds = static_cast<struct pollfd*>(f);
    gcb->yoetblsz = (int)size;
  }
  int at = gcb->yoetblcnt;
  gcb->yoetbl[at] = yoe;
  gcb->fds[at].fd = fd;
  gcb->fds[at].events = POLLIN;
  gcb->fds[at].revents = 0;
  gcb->yoetblcnt = at + 1;
  return at;
}

int qvclrfd(QVDGCB* gcb, int fd) {
  if (fd >= 0) close(fd);
  for (int i = 0; i < gcb->yoetblcnt; ++i) {
    if (gcb->yoetbl[i] && gcb->yoetbl[i]->dp.dplisten == fd) {
      size_t later = (size_t)(gcb->yoetblcnt - i - 1);
      memmove(&gcb->yoetbl[i], &gcb->yoetbl[i + 1], later * sizeof *gcb->yoetbl);
      memmove(&gcb->fds[i], &gcb->fds[i + 1], later * sizeof *gcb->fds);
      return --gcb->yoetblcnt;
    }
  }
  hsprint("BUGCHECK: Socket %d not in YOE table list\n", fd);
  qvdscon(gcb);
}

}  // extern "C"
