// The operator port: the listener, the operator threads with their command
// dispatch, the error reply, the operator log line, the library search over
// the live connections and the end of an operator thread.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ac.h"
#include "hs.h"
#include "qvopint.h"
#include "qvsock.h"
#include "qvzul.h"

using qvop::Address;
using qvop::Listed;

namespace {

// Ties a request id to its handler. A handler finds the whole request in otcb->combuf, and a
// result other than 0 makes Serve send an error reply.
struct Command {
  int32_t id;
  int32_t (*fn)(QV_OTCB*);
};

const Command kCommands[] = {
    {SHLIBALL_DS_ID, qvshlal},    {SHLIBNAM_DS_ID, qvshlnm},    {SHDSALL_DS_ID, qvshdsa},
    {SHLIBDSALL_DS_ID, qvshdsl},  {SHLIBDSNAM_DS_ID, qvshdsn},  {DMPLIBDSALL_DS_ID, qvdmdsl},
    {DMPLIBDSNAM_DS_ID, qvdmdsn}, {SETMODE_DS_ID, qvsmode},     {PROXY_CMD_DS_ID, qvpxycm},
    {USER_LIST_DS_ID, qvrolsu},   {RECORD_DS_ID, qvrorec},      {USER_CMD_DS_ID, qvrousr},
    {RECORD_SET_DS_ID, qvrostu},
};

// Returns null for an id that is not in the table, which ends the connection in Serve.
int32_t (*Handler(int32_t id))(QV_OTCB*) {
  for (const Command& c : kCommands)
    if (c.id == id) return c.fn;
  return nullptr;
}

// Serves the connection until it ends.
void Serve(QV_OTCB* otcb) {
  // Owned by otcb and freed in qvopexit, which is why the returns below release nothing.
  otcb->combuf = static_cast<char*>(qvalloc(QV_OPCOMSIZE));
  if (!otcb->combuf) {
    hsprint("Unable to allocate operator com buffer\n");
    return;
  }
  otcb->comsize = QV_OPCOMSIZE;
  // The token comes first, bare and without a frame header. Until it is decoded there is no user
  // name, so failures are logged with hsprint instead of qvopmsg.
  if (qvrecvd(otcb->ocs, otcb->user_token.tok, QV_TOKEN_LEN) != QV_TOKEN_LEN) {
    hsprint("Unable to read user token from operator socket\n");
    return;
  }
  if (acupdcr(&otcb->user_token, otcb->user) != 0) {
    hsprint("Invalid user token on connection\n");
    return;
  }
  // The name is printed with %s in each log line, so it needs its NUL.
  otcb->user[8] = '\0';
  int special = 0;
  acupspc(&otcb->user_token, &special);
  otcb->special = special & QV_OPSPECIAL;
  if (qvsendd(otcb->ocs, 0, "ACK", 3) != 3) {
    qvopmsg(otcb, "Unable to send ACK");
    return;
  }
  char addr[INET_ADDRSTRLEN];
  Address(otcb, addr, sizeof addr);
  qvopmsg(otcb, "Operator connected from IP address %s", addr);

  for (;;) {
    // The header is read alone because its length tells how much follows. A closed connection or a
    // short read ends the loop here.
    if (qvrecvd(otcb->ocs, otcb->combuf, (int)sizeof(DS_HDR_METHOD)) != (int)sizeof(DS_HDR_METHOD)) break;
    DS_HDR_METHOD hdr;
    memcpy(&hdr, otcb->combuf, sizeof hdr);
    // The whole frame must fit the buffer; the stream cannot be framed
    // again after a length that is refused.
    if (hdr.len < (int32_t)sizeof hdr || hdr.len > QV_OPMAXFRAME) {
      qvopmsg(otcb, "Operator message length %d not accepted", (int)hdr.len);
      break;
    }
    // The buffer only grows, and the larger one is kept for later commands. At this point it holds
    // nothing but the header, so that is all that has to be carried over.
    if (hdr.len > otcb->comsize) {
      char* grown = static_cast<char*>(qvalloc((size_t)hdr.len));
      if (!grown) {
        qvopmsg(otcb, "Unable to allocate operator com buffer");
        break;
      }
      memcpy(grown, otcb->combuf, sizeof hdr);
      free(otcb->combuf);
      otcb->combuf = grown;
      otcb->comsize = hdr.len;
    }
    // Cannot be negative after the length check; 0 means a command without a body, and then
    // nothing more is read.
    int rest = hdr.len - (int)sizeof hdr;
    if (rest > 0 && qvrecvd(otcb->ocs, otcb->combuf + sizeof hdr, rest) != rest) {
      qvopmsg(otcb, "Partial operator message received");
      break;
    }
    int32_t (*fn)(QV_OTCB*) = Handler(hdr.id);
    if (!fn) {
      qvopmsg(otcb, "Unknown operator command: ID=%d", (int)hdr.id);
      return;
    }
    // A failed command does not end the connection by itself: the error reply goes out and the
    // next header is read.
    int32_t rc = fn(otcb);
    if (rc != 0) qvopser(otcb, rc);
  }
  qvopmsg(otcb, "Operator disconnected");
}

}  // namespace

extern "C" {

void* qvdoper(void* arg) {
  QVDGCB* gcb = static_cast<QVDGCB*>(arg);
  // The client thread of a per-client process frees the master block when
  // its connection ends, while this thread goes on: the listening socket is
  // taken once, under the list lock that the free takes to unlink the block,
  // and only while the block is still in the list.
  int os = -1;
  pthread_mutex_lock(&QVDGCBLOCK);
  if (Listed(gcb)) {
    // Written under the lock too, as the block may be freed once the lock is released. After that
    // this thread only hands the pointer on and never reads through it.
    gcb->opertid = gettid();
    os = gcb->os;
  }
  pthread_mutex_unlock(&QVDGCBLOCK);
  if (os < 0) return nullptr;  // the block is gone: the process is ending
  for (;;) {
    struct pollfd p = {os, POLLIN, 0};
    int n = poll(&p, 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      hsprint("qvdoper: poll failed: errno=%d\n", errno);
      exit(1);
    }
    if (n == 0 || !(p.revents & POLLIN)) continue;
    struct sockaddr_in client;
    socklen_t clen = sizeof client;
    memset(&client, 0, sizeof client);
    int fd = accept(os, reinterpret_cast<struct sockaddr*>(&client), &clen);
    if (fd < 0) {
      hsprint("qvdoper: accept failed for operator connection: errno=%d\n", errno);
      continue;
    }
    // Zeroed memory lets qvopexit free combuf and errbuf however early the thread ends.
    QV_OTCB* otcb = static_cast<QV_OTCB*>(calloc(1, sizeof(QV_OTCB)));
    if (!otcb) {
      hsprint("qvdoper: Unable to allocate operator control block\n");
      close(fd);
      continue;
    }
    otcb->client = client;
    otcb->ocs = fd;
    // This pointer may outlive the block, so qvopexit checks it with Listed before using it.
    otcb->gcb = gcb;
    // Created directly, not through the thread service: the thread uses
    // the process blocks and nobody waits for it.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // From here the new thread owns otcb and the socket; only when the create fails are they
    // released in this loop. The error is the return value, not errno.
    int err = pthread_create(&otcb->thr, &attr, OperThread, otcb);
    pthread_attr_destroy(&attr);
    if (err != 0) {
      hsprint("qvdoper: Operator thread create failed: errno=%d\n", err);
      close(fd);
      free(otcb);
    }
  }
}

void* OperThread(void* arg) {
  QV_OTCB* otcb = static_cast<QV_OTCB*>(arg);
  otcb->tid = gettid();
  // Without the key value no destructor would run for this thread, so the cleanup is called
  // directly in that case.
  if (!QVDOPKEYMADE || pthread_setspecific(QVDOPKEY, otcb) != 0) {
    hsprint("Unable to register OCB\n");
    qvopexit(otcb);
    return arg;
  }
  Serve(otcb);
  // The key's destructor (qvopexit) ends the connection.
  return arg;
}

void qvopexit(void* arg) {
  QV_OTCB* otcb = static_cast<QV_OTCB*>(arg);
  if (!otcb) return;
  // The connection is looked up under the list lock, which its free takes
  // to unlink it: in a per-client process the client thread frees the
  // master block when its connection ends, while this thread may still run.
  pthread_mutex_lock(&QVDGCBLOCK);
  // With QVDRECORD set the operator works on the connection it selected, otherwise on the one
  // whose port it came in by. Either way a block no longer in the list gives null, and only the
  // operator's own resources are released.
  QVDGCB* gcb = QVDRECORD ? qvopsel(otcb) : (Listed(otcb->gcb) ? otcb->gcb : nullptr);
  if (gcb) {
    // The thread may end while it already holds the operator lock, for example by pthread_exit in
    // the middle of a command. Then the lock is neither taken again nor released here.
    bool take = __atomic_load_n(&gcb->oplocktid, __ATOMIC_SEQ_CST) != gettid();
    if (take) qv::OpLock(gcb);
    // Another operator may be in control by now, and its state must be left alone.
    if (gcb->opcontrol == otcb) {
      // A connection this operator left halted runs again, and nothing the
      // operator asked for outlives it: a halt still pending is dropped (its
      // pipe byte then finds nothing to do) and a RESUME condition is
      // disarmed, or the connection would halt with nobody to resume it.
      if (gcb == otcb->gcb) {
        if (gcb->sstate == QV_SHALTED)
          qvresum(otcb, -1, -1);
        else if (gcb->stflags & QV_ST_HALT)
          gcb->stflags = 0;
        __atomic_store_n(&gcb->haltstep, -1, __ATOMIC_SEQ_CST);
        __atomic_store_n(&gcb->haltmid, -1, __ATOMIC_SEQ_CST);
      }
      gcb->opcontrol = nullptr;
    }
    if (take) qv::OpUnlock(gcb);
  }
  pthread_mutex_unlock(&QVDGCBLOCK);
  // Reached with the list lock released, and even when the connection is gone. otcb itself goes
  // last, so nothing may use it after this function.
  if (otcb->ocs >= 0) close(otcb->ocs);
  free(otcb->combuf);
  free(otcb->errbuf);
  free(otcb);
}

void qvopser(QV_OTCB* otcb, int32_t rc) {
  // A text left by the handler, such as the one from a refused member lock, is more exact than the
  // general text for the code and takes its place.
  const char* text = otcb->errbuf ? otcb->errbuf : hsstrer(rc);
  if (!text) text = "";
  size_t tlen = strlen(text);
  if (tlen > (size_t)QV_OPMAXFRAME) tlen = QV_OPMAXFRAME;  // a text of our own; never that long
  int need = (int)tlen + 33;
  // The reply is built over the request in combuf, so the handler must be finished with its body
  // pointers by now.
  if (otcb->comsize < need && qvrealc(need, &otcb->combuf, &otcb->comsize) != 0) {
    // No buffer for the reply: the operator would wait for ever.
    qvopmsg(otcb, "Fatal operator send error in qvopser");
    free(otcb->errbuf);
    otcb->errbuf = nullptr;
    // Ending the thread runs the key destructor, which closes the connection. The test makes sure
    // otcb belongs to the calling thread; otherwise the function just returns.
    if (QVDOPKEYMADE && pthread_getspecific(QVDOPKEY) == otcb) pthread_exit(nullptr);
    return;
  }
  DS_HDR_REPLY hdr;
  hdr.id = QV_REPLY_ERROR_ID;
  // The NUL is counted: a text of 9 characters gives QV_ERROR_REPLY_HDRLEN + 10 here and 10 in the
  // length field in front of the text. That field is big-endian, while the header keeps host byte
  // order.
  hdr.len = QV_ERROR_REPLY_HDRLEN + (int32_t)tlen + 1;
  memcpy(hdr.type, "RPLY", 4);
  hdr.rcode = rc;
  hdr.rclass = qvrclass(rc);
  memcpy(otcb->combuf, &hdr, sizeof hdr);
  uint32_t msglen = htonl((uint32_t)tlen + 1);
  memcpy(otcb->combuf + sizeof hdr, &msglen, 4);
  memcpy(otcb->combuf + QV_ERROR_REPLY_HDRLEN, text, tlen);
  otcb->combuf[QV_ERROR_REPLY_HDRLEN + tlen] = '\0';
  // Cleared so that the next error does not go out with this text.
  free(otcb->errbuf);
  otcb->errbuf = nullptr;
  if (qvsendd(otcb->ocs, 0, otcb->combuf, hdr.len) != hdr.len) {
    qvopmsg(otcb, "Fatal operator send error in qvopser");
    if (QVDOPKEYMADE && pthread_getspecific(QVDOPKEY) == otcb) pthread_exit(nullptr);
  }
}

void qvopmsg(QV_OTCB* otcb, const char* format, ...) {
  char msg[QV_OPMSGLEN];
  va_list ap;
  va_start(ap, format);
  // A longer message is cut to QV_OPMSGLEN - 1 characters; a formatting error leaves an empty one.
  int n = vsnprintf(msg, sizeof msg, format, ap);
  va_end(ap);
  if (n < 0) msg[0] = '\0';
  hsprint("OPID=%s: %s\n", otcb->user, msg);
}

// Finds the selected connection again; the caller must hold QVDGCBLOCK. The address alone proves
// little, as a new block may lie where a freed one was, so the thread id and the user must match
// as well.
QVDGCB* qvopsel(QV_OTCB* otcb) {
  if (!otcb->rllgcb) return nullptr;
  for (QV_LIST* l = QVDGCBLIST.next; l != &QVDGCBLIST; l = l->next) {
    QVDGCB* g = reinterpret_cast<QVDGCB*>(l);
    if (g == otcb->rllgcb && __atomic_load_n(&g->zultid, __ATOMIC_SEQ_CST) == otcb->rlltid &&
        memcmp(g->user, otcb->rlluser, sizeof otcb->rlluser) == 0)
      return g;
  }
  return nullptr;
}

int32_t qvoplib(QV_OTCB* otcb, const char* libref, qvlibop_fp_t fp, void* arg) {
  // Lock order is the connection list first, then the connection's library list. fp runs with both
  // held, so it must not take either again, and the library cannot leave the list meanwhile.
  pthread_mutex_lock(&QVDGCBLOCK);
  bool seen = false;
  for (QV_LIST* l = QVDGCBLIST.next; l != &QVDGCBLIST; l = l->next) {
    QVDGCB* g = reinterpret_cast<QVDGCB*>(l);
    if (!qvop::Visible(otcb, g)) continue;
    seen = true;
    pthread_mutex_lock(&g->yhelock);
    for (QV_LIST* y = g->yhelist.next; y && y != &g->yhelist; y = y->next) {
      QV_YHEHDL* yhe = reinterpret_cast<QV_YHEHDL*>(y);
      // All eight characters count, trailing blanks included. The first match decides: its result
      // is returned and further connections with the same libref are not tried.
      if (memcmp(yhe->libname, libref, 8) != 0) continue;
      int32_t rc = fp(otcb, g, yhe, arg);
      pthread_mutex_unlock(&g->yhelock);
      pthread_mutex_unlock(&QVDGCBLOCK);
      return rc;
    }
    pthread_mutex_unlock(&g->yhelock);
    // With QVDRECORD set only the selected connection is visible, so there is no other to search.
    if (QVDRECORD) break;
  }
  pthread_mutex_unlock(&QVDGCBLOCK);
  // Tells an operator whose selected connection is gone or was never chosen apart from one who
  // named an unknown library.
  return QVDRECORD && !seen ? QV_RC_NORLLUSER : QV_RC_NOSUCHLIB;
}

// Each of the four main rights sets one bit when held and another when not, so the receiver sees a
// denial explicitly. READ alone gives 0x1 | 0x10 | 0x20 | 0x80 = 0xB1, no rights give 0xB8.
// PERSIST has only a bit for held.
int32_t qvacldef(uint32_t rights) {
  int32_t v = 0;
  v |= (rights & AC_READ) ? 0x1 : 0x8;
  v |= (rights & AC_WRITE) ? 0x2 : 0x10;
  v |= (rights & AC_ALTER) ? 0x4 : 0x20;
  v |= (rights & AC_CONTROL) ? 0x40 : 0x80;
  if (rights & AC_PERSIST) v |= 0x10000;
  return v;
}

int32_t qvkbytes(int64_t bytes) {
  if (bytes <= 0) return 0;
  // Rounds up: 1024 bytes are 1, 1025 are 2. Adding the remainder test after the division avoids
  // the overflow that adding 1023 first could cause.
  int64_t kb = bytes / 1024 + (bytes % 1024 != 0);
  return kb > INT32_MAX ? INT32_MAX : (int32_t)kb;
}

}  // extern "C"

// ------------------------------------------------------------ helpers
namespace qvop {

void OutInit(QV_OPOUT* out) {
  memset(out, 0, sizeof *out);
  // 0 is a valid offset, that of the first record, so -1 marks that no record is open.
  out->frame = -1;
}

void OutFree(QV_OPOUT* out) {
  free(out->buf);
  OutInit(out);
}

namespace {

// Makes space for n more bytes. Once rc is set every later call fails, so a record can be built
// without checking each step. The total stays within INT32_MAX, which lets record and send lengths
// be plain ints.
bool Room(QV_OPOUT* out, int64_t n) {
  if (out->rc != 0) return false;
  if (n < 0 || out->len + n > INT32_MAX) {
    out->rc = QV_RC_NOMEM;
    return false;
  }
  if (out->len + n <= out->cap) return true;
  // Doubles from 1024 until it fits: 5000 bytes needed give 8192. The block may move, so callers
  // keep offsets into it, not pointers.
  int64_t cap = out->cap > 0 ? out->cap : 1024;
  while (cap < out->len + n) cap *= 2;
  char* p = static_cast<char*>(realloc(out->buf, (size_t)cap));
  if (!p) {
    out->rc = QV_RC_NOMEM;
    return false;
  }
  out->buf = p;
  out->cap = cap;
  return true;
}

}  // namespace

void OutBegin(QV_OPOUT* out, int32_t id) {
  if (!Room(out, (int64_t)sizeof(DS_HDR_REPLY))) return;
  DS_HDR_REPLY hdr;
  hdr.id = id;
  hdr.len = 0;
  memcpy(hdr.type, "RPLY", 4);
  hdr.rcode = 0;
  hdr.rclass = 0;
  // Remembers where the header starts, because its length is still 0 and OutEnd fills it in when
  // the size is known.
  out->frame = out->len;
  memcpy(out->buf + out->len, &hdr, sizeof hdr);
  out->len += (int64_t)sizeof hdr;
}

void OutEnd(QV_OPOUT* out) {
  // After a failure the frame stays open on purpose: OutSend then knows where the incomplete
  // record begins and leaves it out.
  if (out->rc != 0 || out->frame < 0) return;
  int32_t len = (int32_t)(out->len - out->frame);
  memcpy(out->buf + out->frame + offsetof(DS_HDR_REPLY, len), &len, 4);
  out->frame = -1;
}

void Put32(QV_OPOUT* out, int32_t v) {
  uint32_t be = htonl((uint32_t)v);
  PutBytes(out, &be, 4);
}

void Put64(QV_OPOUT* out, int64_t v) {
  // High half first, so the eight bytes are big-endian as a whole: 0x100000002 goes out as 1, then
  // 2.
  Put32(out, (int32_t)((uint64_t)v >> 32));
  Put32(out, (int32_t)(uint32_t)v);
}

// A null p writes n zero bytes, which keeps fixed fields at their width when the source is
// missing.
void PutBytes(QV_OPOUT* out, const void* p, int64_t n) {
  if (n <= 0 || !Room(out, n)) return;
  if (p)
    memcpy(out->buf + out->len, p, (size_t)n);
  else
    memset(out->buf + out->len, 0, (size_t)n);
  out->len += n;
}

static void PutFill(QV_OPOUT* out, int c, int64_t n) {
  if (n <= 0 || !Room(out, n)) return;
  memset(out->buf + out->len, c, (size_t)n);
  out->len += n;
}

void PutCounted(QV_OPOUT* out, const void* p, int32_t n) {
  // Unlike PutBytes, a null pointer here means an empty field with count 0, not a run of zeros.
  if (n < 0 || !p) n = 0;
  Put32(out, n);
  PutBytes(out, p, n);
}

void PutPadded(QV_OPOUT* out, const char* text, int32_t n, int32_t size) {
  if (n < 0 || !text) n = 0;
  if (n > size) n = size;
  PutBytes(out, text, n);
  // A text of 5 characters in a field of 40 is followed by 35 blanks.
  PutFill(out, ' ', size - n);
}

int32_t OutSend(QV_OTCB* otcb, QV_OPOUT* out) {
  int32_t rc = out->rc;
  // What was built whole goes out first, also before an error reply.
  int64_t whole = out->frame >= 0 ? out->frame : out->len;
  // A failed send hides the build status, since nothing more can be told to the operator over this
  // socket.
  if (whole > 0 && qvsendd(otcb->ocs, 0, out->buf, (int)whole) != (int)whole) return QV_RC_SENDFAIL;
  return rc;
}

// Compares addresses without reading through gcb, so it may be given a pointer to a block already
// freed. The caller must hold QVDGCBLOCK, and the answer holds only as long as the lock does.
bool Listed(const QVDGCB* gcb) {
  if (!gcb) return false;
  for (QV_LIST* l = QVDGCBLIST.next; l != &QVDGCBLIST; l = l->next)
    if (l == &gcb->list) return true;
  return false;
}

void Address(const QV_OTCB* otcb, char* out, size_t size) {
  if (!inet_ntop(AF_INET, &otcb->client.sin_addr, out, (socklen_t)size)) snprintf(out, size, "?");
}

void PeerAddress(const QVDGCB* gcb, char* out, size_t size) {
  if (!inet_ntop(AF_INET, &gcb->ca_zul.sin_addr, out, (socklen_t)size)) snprintf(out, size, "?");
}

bool Body(QV_OTCB* otcb, int32_t need, const char** body) {
  DS_HDR_METHOD hdr;
  memcpy(&hdr, otcb->combuf, sizeof hdr);
  *body = otcb->combuf + sizeof hdr;
  // A longer body is accepted. *body is set even when the result is false, so callers must test
  // the result before they read from it.
  return hdr.len - (int32_t)sizeof hdr >= need;
}

int32_t GetBE32(const char* p) {
  uint32_t v;
  // Copied because a number inside a request body need not be aligned.
  memcpy(&v, p, 4);
  return (int32_t)ntohl(v);
}

bool Visible(QV_OTCB* otcb, QVDGCB* gcb) {
  if (!QVDRECORD) return true;
  // The same three tests as in qvopsel, applied to a block the caller took from the list under its
  // lock.
  return gcb == otcb->rllgcb && __atomic_load_n(&gcb->zultid, __ATOMIC_SEQ_CST) == otcb->rlltid &&
         memcmp(gcb->user, otcb->rlluser, sizeof otcb->rlluser) == 0;
}

void OwnerName(const void* token, char* out8) {
  PSTOKEN t;
  memcpy(t.tok, token, sizeof t.tok);
  memset(out8, ' ', 8);
  // Blanked again, as the failed call may have left part of a name. The result is eight characters
  // without a NUL.
  if (acupdcr(&t, out8) != 0) memset(out8, ' ', 8);
}

bool NoOwner(const void* token) {
  const unsigned char* p = static_cast<const unsigned char*>(token);
  for (int i = 0; i < QV_TOKEN_LEN; ++i)
    if (p[i] != 0) return false;
  return true;
}

uint32_t TableRights(QV_YHEHDL* yhe, QVDGCB* gcb, const PSTOKEN* owner, const char* resid) {
  uint32_t rights = 0, grights = 0;
  char group[8];
  // On failure the rights count as none, which qvacldef then reports as every main right denied.
  // The group results are required by the call but not used.
  if (acrsunv(yhe->acl, &gcb->user_token, owner, AC_RCL_DATA, resid, &rights, group, &grights) != 0)
    rights = 0;
  return rights;
}

void MemberName(const U_SNAME* name, char* out32) {
  // The length is held between 0 and U_SNAMELEN, so the copy stays inside both buffers. The output
  // is blank padded and has no NUL.
  int n = name->len < 0 ? 0 : (name->len > U_SNAMELEN ? U_SNAMELEN : name->len);
  memset(out32, ' ', U_SNAMELEN);
  memcpy(out32, name->name, (size_t)n);
}

}  // namespace qvop
