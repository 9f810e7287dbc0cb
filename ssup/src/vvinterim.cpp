// INTERIM: a minimal thread service for the server core until the real
// control blocks and thread service are in.  See vvinterim.h.
#include "vvinterim.h"

#include <semaphore.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hs.h"

namespace {

// Starts threads that each own a control block, found through a pthread key, with the thread's
// identity and exit handlers. vvinit must make the key first. vvcthrl fills a block, copies the
// creator's identity into it and waits until StartThread has put it under the key. From then on
// the block is the thread's, and EndLcb runs the handlers and frees it, whether the thread
// returns, calls vvthrlexit or ends through the key's destructor.
struct InterimLcb {
  vv_thrrtn_t rtn;
  void* arg;
  // Points at a semaphore on the creator's stack, so it is valid only until the post.
  sem_t* started;
  int used;
  int exiting;
  vv_exitfp_t exitfp[VV_MAXEXIT];
  void* exitap[VV_MAXEXIT];
  char plainuser[8];
  char plaingroup[8];
  PSTOKEN usertok;
};

pthread_key_t lcbkey;
bool keymade = false;

void RunHandlers(InterimLcb* lcb) {
  lcb->exiting = 1;
  // Handlers run in the order of registration, first one first.
  for (int i = 0; i < lcb->used; ++i) lcb->exitfp[i](lcb->exitap[i]);
}

// The key's destructor: a thread ended by pthread_exit or a signal still
// runs its handlers.
void EndLcb(void* p) {
  InterimLcb* lcb = static_cast<InterimLcb*>(p);
  RunHandlers(lcb);
  free(lcb);
}

void* StartThread(void* p) {
  InterimLcb* lcb = static_cast<InterimLcb*>(p);
  pthread_setspecific(lcbkey, lcb);
  sem_post(lcb->started);
  lcb->started = nullptr;
  void* rv = lcb->rtn(lcb->arg);
  // Cleared before EndLcb; otherwise the destructor would free the block again.
  pthread_setspecific(lcbkey, nullptr);
  EndLcb(lcb);
  return rv;
}

// Null before vvinit and on threads not started by vvcthrl, such as the main thread.
InterimLcb* Own() { return keymade ? static_cast<InterimLcb*>(pthread_getspecific(lcbkey)) : nullptr; }

}  // namespace

extern "C" {

int vvinit(void) {
  if (keymade) return 0;
  int rc = pthread_key_create(&lcbkey, EndLcb);
  if (rc != 0) {
    hsprint("Unable to create key, rc = %d", rc);
    return -1;
  }
  keymade = true;
  return 0;
}

int32_t vvcthrl(void*, size_t, vv_thrrtn_t rtn, void* arg, long flags, pthread_t* thrid, int) {
  if (!keymade) return HS_RC_THRFAIL;
  InterimLcb* lcb = static_cast<InterimLcb*>(calloc(1, sizeof(InterimLcb)));
  if (!lcb) return HS_RC_NOCAT;
  lcb->rtn = rtn;
  lcb->arg = arg;
  InterimLcb* creator = Own();
  if (creator) {
    memcpy(lcb->plainuser, creator->plainuser, sizeof lcb->plainuser);
    memcpy(lcb->plaingroup, creator->plaingroup, sizeof lcb->plaingroup);
    lcb->usertok = creator->usertok;
  }
  sem_t started;
  if (sem_init(&started, 0, 0) != 0) {
    free(lcb);
    return HS_RC_THRFAIL;
  }
  lcb->started = &started;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (flags & VV_THR_DETACHED) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, StartThread, lcb);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    sem_destroy(&started);
    // No thread took the block, so it is still the creator's to free.
    free(lcb);
    return rc;
  }
  if (thrid) *thrid = tid;
  // A signal can interrupt the wait; returning early would destroy the semaphore before the post.
  while (sem_wait(&started) != 0 && errno == EINTR) {
  }
  sem_destroy(&started);
  return 0;
}

int32_t vvthrlexit(void* status) {
  if (!keymade) return HS_RC_THRFAIL;
  InterimLcb* lcb = Own();
  if (lcb) {
    pthread_setspecific(lcbkey, nullptr);
    EndLcb(lcb);
  }
  pthread_exit(status);
}

int32_t vvaexit(vv_exitfp_t exitfp, void* exitap) {
  InterimLcb* lcb = Own();
  // Without a block the handler is not registered, yet the result is 0.
  if (!lcb) return 0;
  if (lcb->used >= VV_MAXEXIT) return HS_RC_NOCAT;
  lcb->exitfp[lcb->used] = exitfp;
  lcb->exitap[lcb->used] = exitap;
  ++lcb->used;
  return 0;
}

void vvsetuser(const char* plainuser, const char* plaingroup, const PSTOKEN* usertok) {
  InterimLcb* lcb = Own();
  if (!lcb) return;
  // Copies all 8 bytes, not a terminated string, so callers must supply the full width. Null
  // arguments keep the present value.
  if (plainuser) memcpy(lcb->plainuser, plainuser, sizeof lcb->plainuser);
  if (plaingroup) memcpy(lcb->plaingroup, plaingroup, sizeof lcb->plaingroup);
  if (usertok) lcb->usertok = *usertok;
}

}  // extern "C"
