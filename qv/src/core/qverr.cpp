// Handler errors and messages: the error-reply text of a status and an
// auxiliary status, the client status of a failed member lock, the fixed
// log lines of index failures, method errors and failed checks, the
// system-error line and the end of a connection whose socket failed.
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "qverr.h"
#include "qvlib.h"
#include "qvtbl.h"
#include "vv.h"
#include "yp.h"

namespace {

// Capacity of the buffer of a message with substitutions.
constexpr int32_t kGroupMsg = 512;
// Capacities of "t1(t2)" are multiples of this.
constexpr size_t kRound = 256;

const char kNoBuffer[] = QV_NOMSGBUF;
static_assert(sizeof kNoBuffer == 40);

// The thread key of the error-text buffers, made on first use; glibc may
// hand out key 0, so whether it exists is a flag of its own.
pthread_once_t gKeyOnce = PTHREAD_ONCE_INIT;
pthread_key_t gKey;
bool gKeyMade = false;

void MakeKey() { gKeyMade = pthread_key_create(&gKey, free) == 0; }

// The catalog text of rc, used in place.
int Plain(char** msgbuf, int32_t rc) {
  const char* t = hsstrer(rc);
  *msgbuf = const_cast<char*>(t);
  return (int)strlen(t) + 1;
}

// The thread's buffer with room for `need` characters: the present one when
// large enough, else a new one replacing it; null (and no buffer kept) when
// memory is short.
QV_ERRBUF* Room(size_t need) {
  QV_ERRBUF* e = static_cast<QV_ERRBUF*>(pthread_getspecific(gKey));
  if (e && (size_t)e->alloc >= need) return e;
  pthread_setspecific(gKey, nullptr);
  free(e);
  if (need > (size_t)INT32_MAX - offsetof(QV_ERRBUF, buf) - 1) return nullptr;
  e = static_cast<QV_ERRBUF*>(qvalloc(offsetof(QV_ERRBUF, buf) + need + 1));
  if (!e) return nullptr;
  e->alloc = (int32_t)need;
  e->buf[0] = '\0';
  if (pthread_setspecific(gKey, e) != 0) {
    free(e);
    return nullptr;
  }
  return e;
}

// A heap text made from a format, from qvalloc_hook; null when memory is
// short.
char* HeapText(size_t size, const char* format, ...) __attribute__((format(printf, 2, 3)));
char* HeapText(size_t size, const char* format, ...) {
  char* p = static_cast<char*>(qvalloc(size));
  if (!p) return nullptr;
  va_list ap;
  va_start(ap, format);
  vsnprintf(p, size, format, ap);
  va_end(ap);
  return p;
}

int NameLen(const U_SNAME& n) {
  return n.len < 0 ? 0 : (n.len > (int)sizeof n.name ? (int)sizeof n.name : n.len);
}

}  // namespace

extern "C" {

int qvmkerr(char** msgbuf, int32_t errrc, int32_t auxrc) {
  int group = hsrcgroup(errrc);
  if (group == 0 && auxrc == 0) return Plain(msgbuf, errrc);
  pthread_once(&gKeyOnce, MakeKey);
  if (!gKeyMade) return Plain(msgbuf, errrc);

  if (group != 0) {
    QV_ERRBUF* e = Room(kGroupMsg);
    if (!e) {
      *msgbuf = const_cast<char*>(kNoBuffer);
      return (int)sizeof kNoBuffer;
    }
    int n = xprstr(e->buf, errrc, e->alloc);
    if (n < 0) n = 0;
    e->buf[n] = '\0';
    *msgbuf = e->buf;
    return n + 1;
  }

  // Both texts.  A code without catalog text gets a text in host support's
  // per-thread buffer, which the second lookup would overwrite: such texts
  // are short, so the first is copied when it is.
  const char* t1 = hsstrer(errrc);
  size_t l1 = strlen(t1);
  char first[128];
  if (l1 < sizeof first) {
    memcpy(first, t1, l1 + 1);
    t1 = first;
  }
  const char* t2 = hsstrer(auxrc);
  size_t l2 = strlen(t2);
  size_t need = (l1 + l2 + 2 + kRound - 1) / kRound * kRound;
  QV_ERRBUF* e = Room(need);
  if (!e) return Plain(msgbuf, errrc);
  int n = snprintf(e->buf, (size_t)e->alloc + 1, "%s(%s)", t1, t2);
  if (n < 0) n = 0;
  if (n > e->alloc) n = e->alloc;
  *msgbuf = e->buf;
  return n + 1;
}

QV_ERRBUF* qverrbuf(void) {
  pthread_once(&gKeyOnce, MakeKey);
  return gKeyMade ? static_cast<QV_ERRBUF*>(pthread_getspecific(gKey)) : nullptr;
}

int32_t qvlkerr(QV_YHEHDL*, U_SNAME*, int, int32_t lockrc, int32_t ownpid, char** errret) {
  *errret = nullptr;
  int32_t rc;
  switch ((uint32_t)lockrc) {
    case 0x80000230u:  // locked by another process
    case 0x8000023du:
    case 0x80000379u:
      rc = QV_RC_LOCKED;
      break;
    case 0x80000231u:  // conflicts with a lock of this connection
    case 0x8000023eu:
      rc = QV_RC_LOCKSELF;
      break;
    case 0x80000247u:  // another connection of this server
    case 0x80000248u: {
      QV_OWNINFO own;
      qvownid(ownpid, &own);
      *errret = HeapText(64, "%s(%s) connection ID %d", own.osuser, own.ryxouser, ownpid);
      return *errret ? QV_RC_LOCKCONN : QV_RC_NOMEM;
    }
    default: {
      const char* t = hsstrer(lockrc);
      size_t n = strlen(t) + 1;
      char* copy = static_cast<char*>(qvalloc(n));
      if (copy) memcpy(copy, t, n);
      *errret = copy;
      return lockrc;
    }
  }
  *errret = HeapText(16, "%d", ownpid);
  return *errret ? rc : QV_RC_NOMEM;
}

int32_t qvdmgerr(const U_SNAME* member, int32_t rc, char** errret) {
  const char* t = hsstrer(rc);
  *errret = HeapText(strlen(t) + sizeof member->name + 16, "Table %.*s: %s", NameLen(*member), member->name, t);
  return *errret ? rc : QV_RC_NOMEM;
}

void qvixmsg(QV_YOEHDL* yoe, QV_IXHDL* ix, const char* where, const char* method) {
  hsprint("%s:%s failed: Member=%.*s Index=%.*s Reason=%s\n", where, method, NameLen(yoe->memname),
          yoe->memname.name, NameLen(ix->name), ix->name.name, hsstrer(ix->rc));
}

void qverror(QVDGCB*, const DS_HDR_METHOD* hdr, int32_t rc) {
  char type[sizeof hdr->type + 1];
  memcpy(type, hdr->type, sizeof hdr->type);
  type[sizeof hdr->type] = '\0';
  const char* text;
  int len;
  char unknown[64];
  if (rc != 0 && xkread(hsrcgroup(rc), hsrcnumber(rc), &text, &len) == 0) {
    text = hsstrer(rc);
  } else {
    snprintf(unknown, sizeof unknown, "Unknown error code: %d(0x%X)\n", rc, (unsigned)rc);
    text = unknown;
  }
  hsprint("Method error: MethID=%d Type=%s Detail=%s\n", hdr->id, type, text);
}

int32_t qvassert(const char* file, int line) {
  hsassertlog(file, line);
  return QV_RC_ASSERT;
}

void qvperrn(QVDGCB* gcb, const char* msg) {
  int err = errno;
  char prefix[256];
  snprintf(prefix, sizeof prefix, "%s - %s", gcb ? gcb->title : "", msg ? msg : "");
  errno = err;
  perror(prefix);
}

void qvdscon(QVDGCB* gcb) {
  hsprint("ZUL client connection is terminated\n");
  // Only the client thread ends a connection; any other thread of it wakes
  // the client thread by shutting the request socket down.
  if (gcb && gcb->cs_zul >= 0 && gettid() != __atomic_load_n(&gcb->zultid, __ATOMIC_SEQ_CST))
    shutdown(gcb->cs_zul, SHUT_RDWR);
  vvthrlexit(nullptr);
  pthread_exit(nullptr);
}

}  // extern "C"
