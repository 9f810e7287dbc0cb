// The process control block, thread control blocks and the thread service.
#include <pthread.h>
#include <semaphore.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "vv.h"
#include "wg.h"
#include "xf.h"
#include "xh.h"
#include "xm.h"
#include "xx.h"
#include "yf.h"
#include "yp.h"

VVGCB vvgcb;

namespace {

pthread_t gMainThr;
bool gMainSet = false;
bool gXhGbl = false;  // xhgblinit succeeded

const char kNoKey[] = "Thread key is null";

inline VVLCB* OwnBlock() {
  if (!vvgcb.lcbkeymade) return nullptr;
  return (VVLCB*)pthread_getspecific(vvgcb.lcbkey);
}

inline bool BadSlot(int which) { return which < 0 || which >= VV_NSLOTS; }

// Gives back a block that never became a thread's: to its pool, and the
// pool goes when it was made for the block.
void Discard(VVLCB* lcb, XMPOOL* pool, XMPOOL* newpool) {
  xmfree(pool, lcb, sizeof(VVLCB));
  if (newpool) xmpoold(newpool);
}

int SetAttr(pthread_attr_t* attr, void* stack, size_t size, long flags) {
  int e = 0;
  if (flags & VV_THR_DETACHED) e = pthread_attr_setdetachstate(attr, PTHREAD_CREATE_DETACHED);
  if (e == 0 && stack && size > 0)
    e = pthread_attr_setstack(attr, stack, size);
  else if (e == 0 && size > 0)
    e = pthread_attr_setstacksize(attr, std::max(size, (size_t)PTHREAD_STACK_MIN));
  return e;
}

// The clean-up of an ending thread.  The block is put back under the key
// while the handlers run, so that they (and whatever they call) still find
// the thread's own slots when the thread ends through the key's destructor;
// the key is cleared again before the block goes.  Only blocks that the
// thread made itself are ended: a slot whose own block could not be made
// still holds the process's or the creator's.
void Cleanup(VVLCB* lcb) {
  pthread_setspecific(vvgcb.lcbkey, lcb);
  VV_XVEC* xv = lcb->xvec;
  if (xv && xv->used > 0) {
    xv->exiting = 1;
    for (int i = 0; i < xv->used; ++i) xv->xent[i].exitfp(xv->xent[i].exitap);
  }
  yfdel(999, lcb->gcb[9], lcb->gcb[10]);
  if (lcb->lcbmade & (1 << 8)) xxterm((XX_GCB*)lcb->gcb[8]);
  if (lcb->lcbmade & (1 << 2)) xhterm((XH_GCB*)lcb->gcb[2]);
  if (lcb->lcbmade & (1 << 1)) xpterm((YPGCBSTR*)lcb->gcb[1]);
  pthread_setspecific(vvgcb.lcbkey, nullptr);

  // The creator may still be reading the block: wait until it lets go.
  pthread_mutex_lock(&lcb->lcb_lock);
  pthread_mutex_unlock(&lcb->lcb_lock);
  pthread_mutex_destroy(&lcb->lcb_lock);

  // With its own pool the thread's memory goes with the pool; a shared pool
  // gets back what the service took from it, so that a long-lived creator
  // does not collect the blocks of every thread it started.
  XMPOOL* pool = lcb->pool;
  bool ownpool = !(lcb->lcbflag & VV_CREATORPOOL);
  if (xv) xmfree(pool, xv, sizeof(VV_XVEC));
  xmfree(pool, lcb, sizeof(VVLCB));
  if (ownpool) xmpoold(pool);
}

// Makes a block of a service for the new thread; a null result keeps the
// slot copied from the process block.
void OwnSlot(VVLCB* lcb, int slot, void* block) {
  if (!block) return;
  lcb->gcb[slot] = block;
  lcb->lcbmade |= 1 << slot;
}

}  // namespace

extern "C" {

// ------------------------------------------------------------ control blocks

int vvinit(void) {
  memset(&vvgcb, 0, sizeof vvgcb);
  memcpy(vvgcb.eye, "VGCB", 4);
  gMainThr = pthread_self();
  gMainSet = true;
  int rc = xhgblinit();
  if (rc < 0) {
    hsprint("Unable to initialize xhgblinit: rc=%s\n", hsstrer(rc));
    return -1;
  }
  gXhGbl = true;
  if (!(vvgcb.gcb[2] = xhinit())) {
    hsprint("Unable to initialize xhinit()\n");
    return -1;
  }
  if (!(vvgcb.gcb[1] = xpinit())) {
    hsprint("Unable to initialize xpinit()\n");
    return -1;
  }
  if (!(vvgcb.gcb[3] = xkinit())) {
    hsprint("Unable to initialize xkinit()\n");
    return -1;
  }
  if (!(vvgcb.gcb[6] = wginit())) {
    hsprint("Unable to initialize xginit()\n");
    return -1;
  }
  if (!(vvgcb.gcb[8] = xxinit())) {
    hsprint("Unable to initialize xxinit()\n");
    return -1;
  }
  if (!(vvgcb.gcb[9] = xfinit())) {
    hsprint("Unable to initialize xfinit()\n");
    return -1;
  }
  int e = pthread_key_create(&vvgcb.lcbkey, vvstlcb);
  if (e != 0) {
    hsprint("Unable to create key, rc = %d", e);
    return -1;
  }
  vvgcb.lcbkeymade = 1;
  return 0;
}

int vvterm(void) {
  void** s = vvgcb.gcb;
  if (s[9]) xfterm((YFGCBSTR*)s[9]), s[9] = nullptr;
  if (s[8]) xxterm((XX_GCB*)s[8]), s[8] = nullptr;
  if (s[6]) wgterm((VGGCB*)s[6]), s[6] = nullptr;
  if (s[2]) xhterm((XH_GCB*)s[2]), s[2] = nullptr;
  if (gXhGbl) xhgblterm(), gXhGbl = false;
  if (s[1]) xpterm((YPGCBSTR*)s[1]), s[1] = nullptr;
  if (s[3]) xkterm((YPMSG_GCB*)s[3]), s[3] = nullptr;
  if (s[0]) xmterm((XMGCB*)s[0]), s[0] = nullptr;
  if (vvgcb.lcbkeymade) {
    pthread_key_delete(vvgcb.lcbkey);
    vvgcb.lcbkey = 0;
    vvgcb.lcbkeymade = 0;
  }
  gMainSet = false;
  return 0;
}

void* vvgvgcb(int which) {
  if (BadSlot(which)) {
    hsprint("vvgvgcb: Index too big: %d\n", which);
    exit(-1);
  }
  return vvgcb.gcb[which];
}

void vvsvgcb(int which, void* gcbptr) {
  if (BadSlot(which)) {
    hsprint("vvsvgcb: Index too big: %d\n", which);
    exit(-1);
  }
  vvgcb.gcb[which] = gcbptr;
}

void* vvgvlcb(int which) {
  if (BadSlot(which)) return nullptr;
  VVLCB* lcb = OwnBlock();
  return lcb ? lcb->gcb[which] : vvgcb.gcb[which];
}

void vvsvlcb(int which, void* gcbptr) {
  if (BadSlot(which)) {
    hsprint("vvsvgcb: Index too big: %d\n", which);
    exit(-1);
  }
  VVLCB* lcb = OwnBlock();
  (lcb ? lcb->gcb : vvgcb.gcb)[which] = gcbptr;
}

void vvimport(VVGCB* gcb) {
  if (gcb) memcpy(&vvgcb, gcb, sizeof vvgcb);
}

XMPOOL* vvxmpid(void) {
  VVLCB* lcb = OwnBlock();
  return lcb ? lcb->pool : nullptr;
}

int vvmainthr(void) { return gMainSet && pthread_equal(pthread_self(), gMainThr); }

// -------------------------------------------------------------------- threads

int32_t vvcthrl(void* stack, size_t size, vv_thrrtn_t rtn, void* arg, long flags,
                pthread_t* thrid, int lcbflag) {
  if (!vvgcb.lcbkeymade) {
    xrmksub(1, kNoKey, (int)sizeof kNoKey - 1);
    return HS_RC_THRFAIL;
  }
  VVLCB* creator = OwnBlock();
  XMPOOL* newpool = nullptr;
  XMPOOL* pool;
  if (lcbflag & VV_CREATORPOOL) {
    // A thread the service did not make has no pool to share.
    if (!creator) return HS_RC_THRFAIL;
    pool = creator->pool;
  } else {
    newpool = xmpoolc(0x20000, 0x20000, 0);
    if (!newpool) return HS_RC_NOCAT;
    pool = newpool;
  }
  VVLCB* lcb = (VVLCB*)xmalloc(pool, sizeof(VVLCB), XM_ZERO);
  if (!lcb) {
    if (newpool) xmpoold(newpool);
    return HS_RC_NOCAT;
  }

  sem_t started;
  if (sem_init(&started, 0, 0) != 0) {
    Discard(lcb, pool, newpool);
    return HS_RC_THRFAIL;
  }
  lcb->thr_init_done = &started;
  if (pthread_mutex_init(&lcb->lcb_lock, nullptr) != 0) {
    sem_destroy(&started);
    Discard(lcb, pool, newpool);
    return HS_RC_THRFAIL;
  }
  lcb->pool = pool;
  memcpy(lcb->gcb, vvgcb.gcb, sizeof lcb->gcb);
  if (creator) {
    if (lcbflag & VV_CRLIBREF) lcb->gcb[2] = creator->gcb[2];
    if (lcbflag & VV_CREXTF) lcb->gcb[8] = creator->gcb[8];
    lcb->gcb[12] = creator->gcb[12];
    lcb->usertok = creator->usertok;
    memcpy(lcb->plainuser, creator->plainuser, sizeof lcb->plainuser);
    memcpy(lcb->plaingroup, creator->plaingroup, sizeof lcb->plaingroup);
    memcpy(lcb->fmtdomain, creator->fmtdomain, sizeof lcb->fmtdomain);
  }
  lcb->lcbkey = vvgcb.lcbkey;
  memcpy(lcb->eye, "VLCB", 4);
  lcb->thrarg = arg;
  lcb->rtn = rtn;
  lcb->lcbflag = lcbflag;

  pthread_mutex_lock(&lcb->lcb_lock);
  pthread_attr_t attr;
  pthread_t tid;
  int e = pthread_attr_init(&attr);
  if (e == 0) {
    e = SetAttr(&attr, stack, size, flags);
    if (e == 0) e = pthread_create(&tid, &attr, vvsslcb, lcb);
    pthread_attr_destroy(&attr);
  }
  if (e != 0) {
    sem_destroy(&started);
    lcb->thr_init_done = nullptr;
    pthread_mutex_unlock(&lcb->lcb_lock);
    pthread_mutex_destroy(&lcb->lcb_lock);
    Discard(lcb, pool, newpool);
    return e;
  }

  while (sem_wait(&started) != 0 && errno == EINTR) {
  }
  int status = lcb->thr_init_status;
  sem_destroy(&started);
  lcb->thr_init_done = nullptr;
  pthread_mutex_unlock(&lcb->lcb_lock);
  if (status == 0) {
    if (thrid) *thrid = tid;
    return 0;
  }
  // The thread never took its block and has ended (or is ending) without
  // touching it again; nobody will join it.
  if (!(flags & VV_THR_DETACHED)) pthread_detach(tid);
  pthread_mutex_destroy(&lcb->lcb_lock);
  Discard(lcb, pool, newpool);
  return status;
}

void* vvsslcb(void* lcbptr) {
  VVLCB* lcb = (VVLCB*)lcbptr;
  sem_t* started = lcb->thr_init_done;
  int e = pthread_setspecific(vvgcb.lcbkey, lcb);
  if (e != 0) {
    hsprint("vvsslcb: Unable to set VVLCB in thread key: errno=%d\n", e);
    lcb->thr_init_status = e;
    sem_post(started);  // the creator frees the block: hands off from here
    return nullptr;
  }
  if (lcb->lcbflag & VV_XMGCB) {
    void* xm = xminit();
    if (xm) lcb->gcb[0] = xm;
  }
  if (lcb->lcbflag & VV_OWNLIBREF) OwnSlot(lcb, 2, xhinit());
  if (lcb->lcbflag & VV_OWNFMT) OwnSlot(lcb, 1, xpinit());
  if (lcb->lcbflag & VV_OWNEXTF) OwnSlot(lcb, 8, xxinit());
  lcb->thr_init_status = 0;
  sem_post(started);

  void* result = lcb->rtn(lcb->thrarg);
  if (!vvgcb.lcbkeymade) {
    xrmksub(1, kNoKey, (int)sizeof kNoKey - 1);
    return result;
  }
  Cleanup(lcb);
  return result;
}

int32_t vvthrlexit(void* status) {
  if (!vvgcb.lcbkeymade) return HS_RC_THRFAIL;
  VVLCB* lcb = OwnBlock();
  if (lcb) Cleanup(lcb);
  pthread_exit(status);
}

void vvstlcb(void* lcbptr) {
  if (lcbptr && vvgcb.lcbkeymade) Cleanup((VVLCB*)lcbptr);
}

int32_t vvaexit(vv_exitfp_t exitfp, void* exitap) {
  VVLCB* lcb = OwnBlock();
  if (!lcb) return 0;
  if (!lcb->xvec) {
    lcb->xvec = (VV_XVEC*)xmalloc(lcb->pool, sizeof(VV_XVEC), XM_ZERO);
    if (!lcb->xvec) return HS_RC_NOCAT;
  }
  VV_XVEC* xv = lcb->xvec;
  if (xv->used >= VV_MAXEXIT) return HS_RC_NOCAT;
  xv->xent[xv->used].exitfp = exitfp;
  xv->xent[xv->used].exitap = exitap;
  ++xv->used;
  return 0;
}

// While the handlers run the vector is left alone, so that a handler that
// removes an entry does not shift the ones still to run.
void vvuexit(vv_exitfp_t exitfp, void* exitap) {
  VVLCB* lcb = OwnBlock();
  VV_XVEC* xv = lcb ? lcb->xvec : nullptr;
  if (!xv || xv->exiting) return;
  for (int i = 0; i < xv->used; ++i) {
    if (xv->xent[i].exitfp == exitfp && xv->xent[i].exitap == exitap) {
      memmove(&xv->xent[i], &xv->xent[i + 1], sizeof(VV_XENT) * (size_t)(xv->used - i - 1));
      --xv->used;
      xv->xent[xv->used] = VV_XENT{};
      return;
    }
  }
}

// ---------------------------------------------------------- thread identity

void vvsetuser(const char* plainuser, const char* plaingroup, const PSTOKEN* usertok) {
  VVLCB* lcb = OwnBlock();
  if (!lcb) return;
  if (plainuser) memcpy(lcb->plainuser, plainuser, sizeof lcb->plainuser);
  if (plaingroup) memcpy(lcb->plaingroup, plaingroup, sizeof lcb->plaingroup);
  if (usertok) lcb->usertok = *usertok;
}

void vvgetuser(char** plainuser, char** plaingroup, PSTOKEN** usertok) {
  VVLCB* lcb = OwnBlock();
  if (plainuser) *plainuser = lcb ? lcb->plainuser : nullptr;
  if (plaingroup) *plaingroup = lcb ? lcb->plaingroup : nullptr;
  if (usertok) *usertok = lcb ? &lcb->usertok : nullptr;
}

PSTOKEN* vvtokptr(void) {
  VVLCB* lcb = OwnBlock();
  return lcb ? &lcb->usertok : nullptr;
}

char* vvunamptr(void) {
  VVLCB* lcb = OwnBlock();
  return lcb ? lcb->plainuser : nullptr;
}

void vvsetfmt(const char* fmtdomain, int fmtlen) {
  VVLCB* lcb = OwnBlock();
  if (!lcb) return;
  const int room = (int)sizeof lcb->fmtdomain - 1;
  int n = 0;
  if (fmtdomain) n = fmtlen < 0 ? (int)strnlen(fmtdomain, (size_t)room) : std::min(fmtlen, room);
  if (n > 0) memcpy(lcb->fmtdomain, fmtdomain, (size_t)n);
  lcb->fmtdomain[n] = '\0';
}

char* vvgetfmt(void) {
  VVLCB* lcb = OwnBlock();
  return lcb ? lcb->fmtdomain : nullptr;
}

}  // extern "C"
