// INTERIM: the services of the table requests that the server core calls
// (declared in qvnbinterim.h), until the table requests are in: the
// disconnect, the system-error line, the error-reply text, buffer growth, and
// a stand-in of qvcleardp that stops the stand-in data path of qvnbinterim.h.
// Also the body-dropping step of the stand-in handlers.
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "qvnbinterim.h"
#include "qvsock.h"
#include "yp.h"

namespace {

// Size of a thread's error-reply text buffer.
constexpr int kMsgBufSize = 2048;
constexpr char kNoBuffer[] = "***UNABLE TO ALLOCATE MESSAGE BUFFER***";

// The calling thread's text buffer, freed when the thread ends.
struct MsgBuf {
  char* p = nullptr;
  ~MsgBuf() { free(p); }
};
thread_local MsgBuf tMsgBuf;

}  // namespace

extern "C" {

void qvdscon(QVDGCB* gcb) {
  hsprint("ZUL client connection is terminated\n");
  // Only the client thread ends a connection; any other thread of it wakes
  // the client thread by shutting the request socket down.
  if (gcb && gcb->cs_zul >= 0 && gettid() != __atomic_load_n(&gcb->zultid, __ATOMIC_SEQ_CST))
    shutdown(gcb->cs_zul, SHUT_RDWR);
  vvthrlexit(nullptr);
  pthread_exit(nullptr);
}

void qvperrn(QVDGCB* gcb, const char* text) {
  int err = errno;
  fprintf(stderr, "%s - %s: %s\n", gcb ? gcb->title : "", text, strerror(err));
}

int qvmkerr(char** text, int32_t rc, int32_t auxrc) {
  if (!tMsgBuf.p) tMsgBuf.p = static_cast<char*>(malloc(kMsgBufSize));
  char* buf = tMsgBuf.p;
  if (!buf) {
    *text = const_cast<char*>(kNoBuffer);
    return (int)sizeof kNoBuffer;
  }
  int n = 0;
  if (hsrcgroup(rc) != 0) n = xprstr(buf, rc, kMsgBufSize - 1);
  if (n == 0 && auxrc != 0) {
    // The first text may sit in a buffer that the second lookup reuses.
    snprintf(buf, kMsgBufSize, "%s", hsstrer(rc));
    size_t first = strlen(buf);
    snprintf(buf + first, kMsgBufSize - first, "(%s)", hsstrer(auxrc));
    n = (int)strlen(buf);
  } else if (n == 0) {
    snprintf(buf, kMsgBufSize, "%s", hsstrer(rc));
    n = (int)strlen(buf);
  }
  buf[n] = '\0';
  *text = buf;
  return n + 1;
}

int32_t qvrealc(int size, char** buf, int* bufsize) {
  free(*buf);
  *buf = nullptr;
  *bufsize = 0;
  if (size < 0) return QV_RC_NOMEM;
  char* p = static_cast<char*>(qvalloc(size > 0 ? (size_t)size : 1));
  if (!p) return QV_RC_NOMEM;
  *buf = p;
  *bufsize = size;
  return 0;
}

void qvcleardp(QV_YOEHDL* yoe, int flags) {
  if (yoe->dptid != 0) {
    if (yoe->dpstop)
      yoe->dpstop(yoe);
    else if (flags & QV_DP_INTERRUPT)
      __atomic_store_n(&yoe->interrupt, 1, __ATOMIC_SEQ_CST);
    pthread_join(yoe->dpthr, nullptr);
    yoe->dptid = 0;
    __atomic_store_n(&yoe->interrupt, 0, __ATOMIC_SEQ_CST);
  }
  if ((flags & QV_DP_CLOSE) && yoe->dpcon >= 0) {
    close(yoe->dpcon);
    yoe->dpcon = -1;
  }
  yoe->dpstop = nullptr;
}

void qvinterim_dropbody(QV_METPB* pb) {
  QVDGCB* gcb = pb->gcb;
  int id = pb->metHdr->id;
  if (id >= 0 && id < QV_NMTE && (gcb->mte[id].flags & QV_MTE_ASYNC)) return;
  if (qvdrain(gcb, (int64_t)pb->metHdr->len - (int64_t)sizeof(DS_HDR_METHOD)) <= 0) qvdscon(gcb);
}

}  // extern "C"
