// Thread gates: a waiter sleeps until the gate is posted; the post code
// travels with the post.  Offered to table engines.
#include <pthread.h>
#include <unistd.h>

#include <cstring>

#include "hs.h"
#include "vv.h"

extern "C" {

// Lets a thread sleep on a gate until another posts it, handing over a post code under the gate's
// mutex. A post made before the wait is kept, so the waiter returns at once. Waiting does not
// consume the post: xytgclr must run before the gate can block again.
int32_t xytgini(GATE* g) {
  memset(g, 0, sizeof *g);
  if (pthread_mutex_init(&g->mut, nullptr) != 0) return HS_RC_THRFAIL;
  if (pthread_cond_init(&g->con, nullptr) != 0) {
    pthread_mutex_destroy(&g->mut);
    return HS_RC_THRFAIL;
  }
  g->status &= ~VV_GATE_POSTED;
  return 0;
}

void xytgtrm(GATE* g) {
  pthread_mutex_destroy(&g->mut);
  pthread_cond_destroy(&g->con);
}

pid_t xytself(void) { return gettid(); }

int32_t xytgwt(int* i, int, int, GATE** g) {
  GATE* gate = g[0];
  pthread_mutex_lock(&gate->mut);
  if (!(gate->status & VV_GATE_POSTED)) {
    gate->tid = gettid();
    // The loop tests the waiting bit, not the posted one: a spurious wakeup sleeps on, and a clear
    // that runs before the waiter wakes cannot lose the post.
    gate->status |= VV_GATE_WAITING;
    while (gate->status & VV_GATE_WAITING) pthread_cond_wait(&gate->con, &gate->mut);
  }
  gate->tid = 0;
  gate->status &= ~VV_GATE_WAITING;
  if (i) *i = gate->postcode;
  pthread_mutex_unlock(&gate->mut);
  return 0;
}

int32_t xytgclr(GATE* g) {
  pthread_mutex_lock(&g->mut);
  g->status &= ~VV_GATE_POSTED;
  pthread_mutex_unlock(&g->mut);
  return 0;
}

int32_t xytgpst(GATE* g, int postcode) {
  pthread_mutex_lock(&g->mut);
  g->postcode = postcode;
  // A repeated post before a clear replaces the code but wakes nobody: after posts of 4 and 8,
  // xytgtst yields 8.
  if (!(g->status & VV_GATE_POSTED)) {
    g->status |= VV_GATE_POSTED;
    g->tid = 0;
    if (g->status & VV_GATE_WAITING) {
      g->status &= ~VV_GATE_WAITING;
      pthread_cond_signal(&g->con);
    }
  }
  pthread_mutex_unlock(&g->mut);
  return 0;
}

int32_t xytgtst(GATE* g, int* postcode) {
  pthread_mutex_lock(&g->mut);
  int32_t rc = 0;
  if (g->status & VV_GATE_POSTED) {
    if (postcode) *postcode = g->postcode;
    rc = VV_RC_GATEPOSTED;
  }
  pthread_mutex_unlock(&g->mut);
  return rc;
}

void xytabrt(int, int) {
  vvthrlexit(nullptr);
  pthread_exit(nullptr);  // the thread service has no key: end at once
}

int32_t xytdel(pid_t tid, int rcode) {
  // xytabrt does not return, so the lines below run only for another thread's id.
  if (tid == gettid()) xytabrt(0, rcode);
  const int checkline = __LINE__ - 1;
  hsprint("(xytdel): Unsupported thread deletion sequence detected.\n");
  hsprint("(xytdel): Operation not performed.\n");
  hsprint("(xytdel): File:%s  Line:%d\n", __FILE_NAME__, checkline);
  return 0;
}

}  // extern "C"
