// The record-level accept thread, the set-up of a record-level client and
// the data connections of open tables.  See qvzul.h.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ac.h"
#include "hs.h"
#include "qvtbl.h"
#include "qvsock.h"
#include "qvzul.h"
#include "zstr.h"

namespace {

// Pause after an accept or poll failure that would otherwise repeat at once
// (a descriptor shortage keeps the listening socket ready).
void Pause() {
  struct timespec ts = {0, 100 * 1000 * 1000};
  nanosleep(&ts, nullptr);
}

bool Transient(int err) { return err == EINTR || err == EAGAIN || err == ECONNABORTED; }

int Family(int fd) {
  struct sockaddr_storage ss;
  socklen_t len = sizeof ss;
  if (fd < 0 || getsockname(fd, reinterpret_cast<struct sockaddr*>(&ss), &len) != 0) return -1;
  return ss.ss_family;
}

// The uid of the process at the other end of a unix-domain socket.
bool PeerUid(int fd, uid_t* uid) {
  if (Family(fd) != AF_UNIX) return false;
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  *uid = cred.uid;
  return true;
}

bool PeerInet(int fd, struct in_addr* addr) {
  struct sockaddr_storage ss;
  socklen_t len = sizeof ss;
  if (fd < 0 || getpeername(fd, reinterpret_cast<struct sockaddr*>(&ss), &len) != 0 || ss.ss_family != AF_INET)
    return false;
  *addr = reinterpret_cast<struct sockaddr_in*>(&ss)->sin_addr;
  return true;
}

// Whether `peer` is an address of this host: the loopback network or the
// address the connection `fd` reached.
bool LocalPeer(int fd, struct in_addr peer) {
  if ((ntohl(peer.s_addr) >> 24) == 127) return true;
  struct sockaddr_storage ss;
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&ss), &len) != 0 || ss.ss_family != AF_INET) return false;
  return reinterpret_cast<struct sockaddr_in*>(&ss)->sin_addr.s_addr == peer.s_addr;
}

// Whether a new connection `fd` (accepted from `from`) to the table's data
// listening socket comes from the client's own peer.  Inet: the client's
// address (from its request connection; a client on a unix-domain request
// socket is local, so the table's current data connection's address, else
// an address of this host).  Unix-domain: the uid of the request
// connection's peer when that is a unix-domain socket, else the server's
// own uid (the only one, with root, that the socket's mode admits).
bool OwnPeer(QVDGCB* gcb, QV_YOEHDL* yoe, int fd, const struct sockaddr_storage& from) {
  if (from.ss_family == AF_INET) {
    struct in_addr peer = reinterpret_cast<const struct sockaddr_in*>(&from)->sin_addr;
    struct in_addr ref;
    if (gcb->ca_zul.sin_family == AF_INET) return peer.s_addr == gcb->ca_zul.sin_addr.s_addr;
    if (PeerInet(yoe->dp.dpcon, &ref)) return peer.s_addr == ref.s_addr;
    return LocalPeer(fd, peer);
  }
  if (from.ss_family != AF_UNIX) return false;
  uid_t peer, ref;
  if (!PeerUid(fd, &peer)) return false;
  if (!PeerUid(gcb->cs_zul, &ref)) ref = geteuid();
  return peer == ref;
}

int NameLen(const U_SNAME& n) {
  return n.len < 0 ? 0 : (n.len > (int)sizeof n.name ? (int)sizeof n.name : n.len);
}

}  // namespace

namespace qv {

bool ReadClientInit(QVDGCB* gcb) {
  int test_ms = qvzultest.initpkt_ms.load();
  long long limit = test_ms > 0 ? test_ms : QV_INITPKT_MS;
  long long deadline = NowMs() + limit;
  SERVER_PROXY_COMM pkt;
  memset(&pkt, 0, sizeof pkt);
  const int rest = (int)(sizeof pkt - sizeof pkt.len);
  int n = ReadWithin(gcb->cs_zul, &pkt.len, (int)sizeof pkt.len, deadline);
  if (n == (int)sizeof pkt.len) {
    if (pkt.len != (int32_t)sizeof pkt) {
      hsprint("Read server init packet failed: length %d is not %d\n", (int)pkt.len, (int)sizeof pkt);
      return false;
    }
    n = ReadWithin(gcb->cs_zul, pkt.token, rest, deadline);
    if (n == rest) n = (int)sizeof pkt;
  }
  if (n != (int)sizeof pkt) {
    hsprint("Read server init packet failed: errno=%d\n", n < 0 ? errno : 0);
    return false;
  }
  PSTOKEN token;
  memcpy(token.tok, pkt.token, sizeof token.tok);
  char user[9] = "", group[9] = "";
  if (acupdcr(&token, user) != 0 || acupdcg(&token, group) != 0) {
    hsprint("Invalid user token received from ZUL\n");
    return false;
  }
  user[8] = '\0';
  group[8] = '\0';
  // The operator commands read the names of listed blocks under the list
  // lock.
  pthread_mutex_lock(&QVDGCBLOCK);
  gcb->user_token = token;
  memcpy(gcb->user, user, sizeof gcb->user);
  memcpy(gcb->group, group, sizeof gcb->group);
  memcpy(gcb->osuser, pkt.osuser, sizeof gcb->osuser);
  gcb->osuser[sizeof gcb->osuser - 1] = '\0';
  pthread_mutex_unlock(&QVDGCBLOCK);
  char node[INET_ADDRSTRLEN] = "";
  if (gcb->ca_zul.sin_family == AF_INET) inet_ntop(AF_INET, &gcb->ca_zul.sin_addr, node, sizeof node);
  hsprint("RYXO User %.*s, OS User %s, at node %s\n", zstrip(gcb->user, 8), gcb->user, gcb->osuser, node);
  return true;
}

}  // namespace qv

extern "C" {

void* ZulServer(void* arg) {
  QVDGCB* gcb = static_cast<QVDGCB*>(arg);
  if (!qv::TakeBlock(gcb)) return nullptr;
  int lpos = qvsetfd(gcb, QVDLISTEN, nullptr);
  int ppos = qvsetfd(gcb, gcb->oppipe[0], nullptr);
  for (;;) {
    int nready = poll(gcb->fds, 2, -1);
    if (nready < 0) {
      if (errno != EINTR) {
        hsprint("poll error: errno=%d\n", errno);
        Pause();
      }
      continue;
    }
    if (gcb->fds[ppos].revents) {
      gcb->fds[ppos].revents = 0;
      if (DoOperator(gcb) != 0) gcb->fds[ppos].fd = -1;
      gcb->fds[lpos].fd = gcb->sstate == QV_SHALTED ? -1 : QVDLISTEN;
      if (nready == 1) continue;
    }
    if (gcb->fds[lpos].revents) {
      DoClient(gcb);
      gcb->fds[lpos].revents = 0;
    }
  }
}

void DoClient(QVDGCB* gcb) {
  struct sockaddr_in from;
  socklen_t fromlen = sizeof from;
  memset(&from, 0, sizeof from);
  int fd = accept4(QVDLISTEN, reinterpret_cast<struct sockaddr*>(&from), &fromlen, SOCK_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    hsprint("Server accept() failed for ZUL connection: errno=%d\n", err);
    if (!Transient(err)) Pause();
    return;
  }
  // The acknowledgement byte, then the login on a thread of its own: the
  // client gets its block and client thread only once it is logged in.
  unsigned char ack = (unsigned char)(fd & 0xFF);
  if (send(fd, &ack, 1, MSG_NOSIGNAL) != 1) {
    hsprint("Server ack failed for new connection: errno=%d\n", errno);
    close(fd);
    return;
  }
  qv::StartLogin(gcb, fd, from);
}

void DoDataCon(QVDGCB* gcb, QV_YOEHDL* yoe) {
  struct sockaddr_storage from;
  socklen_t fromlen = sizeof from;
  memset(&from, 0, sizeof from);
  int fd = accept4(yoe->dp.dplisten, reinterpret_cast<struct sockaddr*>(&from), &fromlen, SOCK_CLOEXEC);
  if (fd < 0) {
    hsprint("accept() failed for YOE connection: errno=%d\n", errno);
    qvclrfd(gcb, yoe->dp.dplisten);
    yoe->dp.dplisten = -1;
    return;
  }
  // Every data connection must come from the client itself (the rows of
  // the table go to it, and a new connection ends the current one); any
  // other is turned away and the data path goes on.
  if (!OwnPeer(gcb, yoe, fd, from)) {
    hsprint("Data connection for %.*s refused: not from the client's peer\n", NameLen(yoe->memname),
            yoe->memname.name);
    close(fd);
    return;
  }
  qvcleardp(yoe, QV_DP_CLOSE);
  qvdplimit(fd);
  // A reply on the data connection may leave in more than one write (a
  // range reply and its rows): each goes at once, not after the client's
  // delayed acknowledgement of the one before.
  qvnodelay(fd);
  yoe->dp.dpcon = fd;
  unsigned char ack = (unsigned char)(fd & 0xFF);
  if (send(fd, &ack, 1, MSG_NOSIGNAL) != 1) {
    hsprint("Acknowledge failed for YOE connection: errno=%d\n", errno);
    close(fd);
    yoe->dp.dpcon = -1;
  }
}

}  // extern "C"
