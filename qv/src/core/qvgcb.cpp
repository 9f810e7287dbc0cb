// Connection control blocks: making, cloning, closing and freeing them, the
// process exit hook, and the process-wide globals of the server core.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "hs.h"
#include "op.h"
#include "qvgcb.h"
#include "qvlib.h"
#include "qvsql.h"
#include "qvtbl.h"
#include "qvzul.h"

extern "C" {

QV_LIST QVDGCBLIST = {&QVDGCBLIST, &QVDGCBLIST};
pthread_mutex_t QVDGCBLOCK = PTHREAD_MUTEX_INITIALIZER;
int QVDGCBCNT = 0;
int QVDRECORD = 0;
int QVDLISTEN = -1;
int QVDPORTNO = -1;
char* QVDBINDADDR = nullptr;
int QVDIDLETIMEOUT = 0;
pthread_key_t QVDOPKEY;
int QVDOPKEYMADE = 0;
QV_LIST QVDMEMLIST = {&QVDMEMLIST, &QVDMEMLIST};
pthread_mutex_t QVDMEMLOCK = PTHREAD_MUTEX_INITIALIZER;
int COREFILE = 0;
int ExitActive = 0;
int QVDLEVEL = QV_PROTOCOL_LEVEL;
std::atomic<int32_t> QVDLIBSEQNO{0};
U_SNAME QVDLIBRES = {8, "*LIBNAM*"};

std::atomic<qv_alloc_t> qvalloc_hook{malloc};
std::atomic<qv_end_t> qvendhook{nullptr};
std::atomic<qv_viewcheck_t> qvviewcheck{nullptr};

}  // extern "C"

namespace {

// Client-thread options of the thread service: own output formatter and own
// libraries.
constexpr int kCloneLcbFlags = VV_OWNFMT | VV_OWNLIBREF;
// How long the end of the process waits for the layers above (refresh
// threads of materialized views).
constexpr int32_t kRefreshEndMs = 1000;
static_assert(kCloneLcbFlags == 6);

// A line straight on standard output (descriptor 1), without the log prefix.
void PutLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PutLine(const char* format, ...) {
  char line[512];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (n < 0) return;
  size_t len = (size_t)n < sizeof line ? (size_t)n : sizeof line - 1;
  const char* p = line;
  while (len > 0) {
    ssize_t w = write(1, p, len);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    len -= (size_t)w;
  }
}

int NameLen(const U_SNAME& n) {
  return n.len < 0 ? 0 : (n.len > (int)sizeof n.name ? (int)sizeof n.name : n.len);
}

template <class T>
T* Owner(QV_LIST* link) {
  static_assert(offsetof(T, list) == 0, "the list link leads the handle");
  return reinterpret_cast<T*>(link);
}

void CloseTables(QVDGCB* gcb, QV_YHEHDL* yhe) {
  QV_LIST* next;
  for (QV_LIST* l = yhe->yoelist.next; l != &yhe->yoelist; l = next) {
    next = l->next;
    QV_YOEHDL* yoe = Owner<QV_YOEHDL>(l);
    PutLine("%s - Member open in exit handler: %.*s(%.*s)\n", gcb->title, NameLen(yoe->memname),
            yoe->memname.name, NameLen(yoe->opnname), yoe->opnname.name);
    qvshutdpcon(yoe);
    if (yoe->dp.dplisten >= 0) shutdown(yoe->dp.dplisten, SHUT_RDWR);
    int del = 0;
    if (yoe->opnmode & QV_OPN_OUTPUT) {
      if (yoe->opnmode & QV_OPN_FORCESAVE) {
        PutLine("%s -- Closing incomplete output %.*s due to FORCESAVE\n", gcb->title,
                NameLen(yoe->opnname), yoe->opnname.name);
        qvyoeforcesave(yoe);
      } else {
        PutLine("%s -- Deleting incomplete output %.*s\n", gcb->title, NameLen(yoe->opnname),
                yoe->opnname.name);
        del = 1;
      }
    }
    int32_t rc = qvfryoe(yoe, del);
    if (rc != 0)
      PutLine("%s -- %s operation failed: Reason=%s\n", gcb->title, del ? "Delete" : "Close", hsstrer(rc));
  }
}

void CloseUtilityFiles(QVDGCB* gcb, QV_YHEHDL* yhe) {
  QV_LIST* next;
  for (QV_LIST* l = yhe->ycelist.next; l != &yhe->ycelist; l = next) {
    next = l->next;
    QV_YCEHDL* yce = Owner<QV_YCEHDL>(l);
    int del = (yce->flags & QV_YCE_DELETE) ? 1 : 0;
    int32_t rc = qvfryce(yce, del);
    if (rc != 0)
      PutLine("%s -- %s operation failed: Reason=%s\n", gcb->title, del ? "Delete" : "Close", hsstrer(rc));
  }
}

void FreeIf(void* p) {
  if (p) free(p);
}

// Shuts every listed block's request socket down: true when there was one.
bool ShutClients() {
  // The process is ending: a list lock that stays held (by a thread that
  // faulted inside it) must not hang the exit; the kernel closes the sockets
  // anyway.
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += 2;
  if (pthread_mutex_timedlock(&QVDGCBLOCK, &until) != 0) return false;
  bool shut = false;
  for (QV_LIST* l = QVDGCBLIST.next; l != &QVDGCBLIST; l = l->next) {
    QVDGCB* gcb = reinterpret_cast<QVDGCB*>(l);
    if (gcb->cs_zul >= 0) {
      shutdown(gcb->cs_zul, SHUT_RDWR);
      shut = true;
    }
  }
  pthread_mutex_unlock(&QVDGCBLOCK);
  return shut;
}

}  // namespace

extern "C" {

QVDGCB* qvalgcb(void) {
  QVDGCB* gcb = static_cast<QVDGCB*>(qvalloc(sizeof(QVDGCB)));
  if (!gcb) return nullptr;
  memset(static_cast<void*>(gcb), 0, sizeof(QVDGCB));
  hslinit(&gcb->list);
  gcb->asyncfd = -1;
  gcb->cs = -1;
  gcb->os = -1;
  gcb->ocs = -1;
  gcb->cs_zul = -1;
  gcb->oppipe[0] = gcb->oppipe[1] = -1;
  pthread_mutex_init(&gcb->sendlock, nullptr);
  return gcb;
}

int32_t qvnewgcb(QVDGCB* maingcb, QVDGCB* master, QVDGCB** newgcb) {
  *newgcb = nullptr;
  QVDGCB* gcb = qvalgcb();
  if (!gcb) return QV_RC_NOMEM;
  gcb->master = master ? master : gcb;

  gcb->acldir = maingcb->acldir;
  memcpy(gcb->eye, "QVGC", 4);
  memcpy(gcb->title, maingcb->title, sizeof gcb->title);
  gcb->titlel = maingcb->titlel;
  gcb->user_token = maingcb->user_token;
  memcpy(gcb->user, maingcb->user, sizeof gcb->user);
  memcpy(gcb->group, maingcb->group, sizeof gcb->group);
  memcpy(gcb->hostname, maingcb->hostname, sizeof gcb->hostname);
  gcb->audfd = maingcb->audfd;
  gcb->sqlaudfd = maingcb->sqlaudfd;
  gcb->special = maingcb->special;
  gcb->sstate = maingcb->sstate;
  gcb->stflags = maingcb->stflags;
  gcb->haltstep = maingcb->haltstep;
  gcb->haltmid = maingcb->haltmid;
  gcb->oportno = maingcb->oportno;
  gcb->zultid = maingcb->zultid;
  pthread_mutex_init(&gcb->oplock, nullptr);

  int32_t rc = qvinit(gcb);
  if (rc != 0) {
    qvfrgcb(gcb);
    return rc;
  }

  // The connection's own option block, so that what it sets stays its own.
  if (maingcb->shmoptr) {
    size_t size = (size_t)optini1();
    char* copy = static_cast<char*>(qvalloc(size));
    if (!copy) {
      qvfrgcb(gcb);
      return QV_RC_NOMEM;
    }
    memcpy(copy, maingcb->shmoptr, size);
    gcb->shmoptr = copy;
    gcb->shmown = 1;
  }
  gcb->seqiobufmin = maingcb->seqiobufmin;
  gcb->raniobufmin = maingcb->raniobufmin;
  gcb->maxwhthreads = maingcb->maxwhthreads;
  gcb->allowmmap = maingcb->allowmmap;
  gcb->concurrency = maingcb->concurrency;
  gcb->maxobsbuf = maingcb->maxobsbuf;
  gcb->index_sortsize = maingcb->index_sortsize;
  gcb->minpartsize = maingcb->minpartsize;
  memcpy(gcb->sqlopts, maingcb->sqlopts, sizeof gcb->sqlopts);
  gcb->libaclinherit = maingcb->libaclinherit;
  gcb->minportno = maingcb->minportno;
  gcb->maxportno = maingcb->maxportno;
  gcb->keepallow = maingcb->keepallow;
  gcb->whereaudit = maingcb->whereaudit;
  gcb->allowmemlock = maingcb->allowmemlock;
  gcb->maxgennum = maingcb->maxgennum;
  gcb->randomplacedpf = maingcb->randomplacedpf;
  gcb->byrangepenalty = maingcb->byrangepenalty;
  gcb->nlstranscode = maingcb->nlstranscode;
  gcb->transfersize = maingcb->transfersize;
  gcb->transferquantum = maingcb->transferquantum;
  gcb->transferflags = maingcb->transferflags;
  gcb->mvrefreshtime = maingcb->mvrefreshtime;
  gcb->tracelvl_base = maingcb->tracelvl_base;

  pthread_mutex_lock(&QVDGCBLOCK);
  hslinstail(&QVDGCBLIST, &gcb->list);
  ++QVDGCBCNT;
  pthread_mutex_unlock(&QVDGCBLOCK);
  *newgcb = gcb;
  return 0;
}

int32_t qvnewst(QVDGCB* gcb) {
  // The thread records its own handle: once it runs, the block may already
  // be gone when vvcthrl returns.
  pthread_t thr;
  int32_t rc = vvcthrl(nullptr, 0, ZulThread, gcb, VV_THR_DETACHED, &thr, kCloneLcbFlags);
  if (rc != 0) {
    hsprint("ZUL thread create failed: errno=%d\n", rc);
    return QV_RC_NOTHREAD;
  }
  return 0;
}

int32_t qvclgcb(QVDGCB* gcb) {
  // Lists are made by qvinit; a block that failed before has none.
  if (gcb->sqlmod.next && !hslempty(&gcb->sqlmod)) qvsqshut(gcb);
  fflush(stdout);
  QV_LIST* next;
  for (QV_LIST* l = gcb->yhelist.next; l && l != &gcb->yhelist; l = next) {
    next = l->next;
    QV_YHEHDL* yhe = Owner<QV_YHEHDL>(l);
    CloseTables(gcb, yhe);
    CloseUtilityFiles(gcb, yhe);
    qvlibunref(yhe);
    int32_t rc = qvfryhe(yhe);
    if (rc != 0) hsprint("Error freeing YHE handle: Reason=%s\n", hsstrer(rc));
  }
  if (gcb->asyncfd >= 0) {
    close(gcb->asyncfd);
    gcb->asyncfd = -1;
  }
  // The exit hook shuts the request sockets of the listed blocks down: the
  // descriptor leaves the block under the list lock, before it is closed.
  pthread_mutex_lock(&QVDGCBLOCK);
  int fd = gcb->cs_zul;
  gcb->cs_zul = -1;
  pthread_mutex_unlock(&QVDGCBLOCK);
  if (fd >= 0) close(fd);
  return 0;
}

void qvfrgcb(void* arg) {
  QVDGCB* gcb = static_cast<QVDGCB*>(arg);
  if (gcb->montid != 0) {
    __atomic_store_n(&gcb->interrupt, 1, __ATOMIC_SEQ_CST);
    pthread_join(gcb->monthr, nullptr);
    gcb->montid = 0;
    __atomic_store_n(&gcb->interrupt, 0, __ATOMIC_SEQ_CST);
  }
  qvclgcb(gcb);
  if (gcb->osm) osmterm(gcb->osm);
  FreeIf(gcb->ufbuf);
  FreeIf(gcb->inbuf);
  FreeIf(gcb->outbuf);
  FreeIf(gcb->opinbuf);
  FreeIf(gcb->opoutbuf);
  FreeIf(gcb->yoetbl);
  if (gcb->whereLog) fclose(gcb->whereLog);
  FreeIf(gcb->fds);
  if (gcb->shmown) free(gcb->shmoptr);

  pthread_mutex_lock(&QVDGCBLOCK);
  // A block that failed before it was linked links to itself: unlinking it
  // changes nothing and it is not counted.
  bool linked = gcb->list.next != &gcb->list;
  hslunlink(&gcb->list);
  if (linked) --QVDGCBCNT;
  bool last = linked && QVDGCBCNT < 1 && QVDRECORD == 0;
  pthread_mutex_unlock(&QVDGCBLOCK);
  // Operator threads find the pipe through the list: it goes once the block
  // is out of it.
  for (int& fd : gcb->oppipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  pthread_mutex_destroy(&gcb->oplock);
  pthread_mutex_destroy(&gcb->yhelock);
  pthread_mutex_destroy(&gcb->sendlock);
  free(gcb);

  // A process that is already ending on a termination signal ends with
  // that status: the exit hook's shutdown of the request socket must not
  // turn it into a normal end.
  if (last && !__atomic_load_n(&ExitActive, __ATOMIC_SEQ_CST)) {
    // Materialized-view refreshes waiting to start are woken and end (a
    // record one of them marked is given back first, waited for up to
    // 10 s past the moment); a running one gets a moment to finish its
    // record, and one cut off is done again by a later reader.
    if (qv_end_t end = qvendhook.load()) end(kRefreshEndMs);
    fflush(stdout);
    _exit(0);
  }
}

void qvoeexh(void) {
  signal(SIGILL, SIG_DFL);
  signal(SIGFPE, SIG_DFL);
  signal(SIGBUS, SIG_DFL);
  signal(SIGSEGV, SIG_DFL);
  ShutClients();
}

int qvstopclients(int timeout_ms) {
  if (!ShutClients()) return 0;
  // The clients' tables may still be open, their changes acknowledged but
  // the indexes not yet written clean: each client thread, seeing its
  // socket shut, ends and closes what its client holds (qvfrgcb).
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    // A block's request socket leaves it (under the list lock) once the
    // block has closed everything else it held (qvclgcb).
    int open = -1;  // unknown while a faulted thread holds the lock
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 100 * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    if (pthread_mutex_timedlock(&QVDGCBLOCK, &until) == 0) {
      open = 0;
      for (QV_LIST* l = QVDGCBLIST.next; l != &QVDGCBLIST; l = l->next)
        if (reinterpret_cast<QVDGCB*>(l)->cs_zul >= 0) ++open;
      pthread_mutex_unlock(&QVDGCBLOCK);
    }
    if (open == 0) return 0;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long waited = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (waited >= timeout_ms) {
      hsprint("%d client connections still open after %d ms; the process ends without them\n", open, timeout_ms);
      return open;
    }
    usleep(10 * 1000);
  }
}

}  // extern "C"
