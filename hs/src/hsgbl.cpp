// The host-support global block and what hangs on it: the traceback lock,
// the thread keys of the abort jump buffer, the exit hooks and the
// error-text buffer, page memory, the memory manager and NLS.  Also the
// per-thread exit hooks, the abort jump and the traceback line.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "hsmem.h"
#include "xm.h"

HS_GCB* HSGCB = nullptr;
int hsdebugbuild = 0;

namespace {

bool HaveKey(int which) { return HSGCB && (HSGCB->keysmade & which); }

// Deletes the keys that were made.  The calling thread's own error-text
// buffer and exit-hook vector go with them (their destructors can no longer
// run); other threads must have ended before host support ends.
void DeleteKeys(HS_GCB* gcb) {
  if (gcb->keysmade & HS_KEY_BUF) {
    free(pthread_getspecific(gcb->gBufKey));
    pthread_key_delete(gcb->gBufKey);
  }
  if (gcb->keysmade & HS_KEY_EXIT) {
    free(pthread_getspecific(gcb->gExitKey));
    pthread_key_delete(gcb->gExitKey);
  }
  if (gcb->keysmade & HS_KEY_ABORT) pthread_key_delete(gcb->gAbortKey);
  gcb->keysmade = 0;
}

// Ends whatever a global block has hung on it and frees it.
void EndBlock(HS_GCB* gcb) {
  hsnlsterm();
  DeleteKeys(gcb);
  if (gcb->hsmemgcb) {
    hsmemterm((hsmemgcb_t*)gcb->hsmemgcb);
    gcb->hsmemgcb = nullptr;
  }
  hstbterm();
  free(gcb);
}

hs_int32_t BuildBlock() {
  hs_int32_t rc = hstbinit();
  if (rc != 0) return rc;
  HS_GCB* g = HSGCB;
  if (pthread_key_create(&g->gAbortKey, nullptr) != 0) return HS_RC_SYSCALL;
  g->keysmade |= HS_KEY_ABORT;
  if (pthread_key_create(&g->gExitKey, hs_thread_exit) != 0) return HS_RC_SYSCALL;
  g->keysmade |= HS_KEY_EXIT;
  if (pthread_key_create(&g->gBufKey, hs_free_errbuf) != 0) return HS_RC_SYSCALL;
  g->keysmade |= HS_KEY_BUF;
  g->hsmemgcb = hsmeminit();
  if (!g->hsmemgcb) {
    hsprint("ERROR: Unable to initialize hsmeminit()\n");
    return HS_RC_SYSCALL;
  }
  g->xmgcb = xminit();
  if (!g->xmgcb) {
    hsprint("ERROR: Unable to initialize xminit()\n");
    return HS_RC_SYSCALL;
  }
  return hsnlsinit();
}

}  // namespace

extern "C" {

// A start that fails part-way ends what it made and leaves no block, so
// that no later call mistakes a half-built block for a working one.
hs_int32_t hsgblinit(void) {
  if (HSGCB) return 0;
  HSGCB = (HS_GCB*)calloc(1, sizeof(HS_GCB));
  if (!HSGCB) return HS_RC_NOMEM;
  hs_int32_t rc = BuildBlock();
  if (rc != 0) {
    HS_GCB* g = HSGCB;
    EndBlock(g);
    HSGCB = nullptr;
  }
  return rc;
}

// The memory manager is not ended here: it lives until the process ends.
hs_int32_t hsgblterm(void) {
  HS_GCB* g = HSGCB;
  if (!g) return 0;
  EndBlock(g);
  HSGCB = nullptr;
  return 0;
}

// ------------------------------------------------------------------ traceback

hs_int32_t hstbinit(void) {
  if (!HSGCB) return HS_RC_SYSCALL;
  if (HSGCB->zultbgcb) return 0;
  HS_TBGCB* tb = (HS_TBGCB*)calloc(1, sizeof(HS_TBGCB));
  if (!tb) return HS_RC_NOMEM;
  if (pthread_mutex_init(&tb->lock, nullptr) != 0) {
    free(tb);
    return HS_RC_SYSCALL;
  }
  HSGCB->zultbgcb = tb;
  return 0;
}

void hstbterm(void) {
  if (!HSGCB || !HSGCB->zultbgcb) return;
  pthread_mutex_destroy(&HSGCB->zultbgcb->lock);
  free(HSGCB->zultbgcb);
  HSGCB->zultbgcb = nullptr;
}

void hstbtraceback(int signo, void*) {
  HS_TBGCB* tb = HSGCB ? HSGCB->zultbgcb : nullptr;
  if (tb) pthread_mutex_lock(&tb->lock);
  hsprint("<<RYXOTB: SIG=%d Thread=%d\n", signo, (int)gettid());
  if (tb) pthread_mutex_unlock(&tb->lock);
}

// ----------------------------------------------------------------- exit hooks

hs_int32_t hsaexit(hs_exitfp_t exitfp, void* exitap) {
  if (!HaveKey(HS_KEY_EXIT)) return HS_RC_SYSCALL;
  HS_XVEC* xv = (HS_XVEC*)pthread_getspecific(HSGCB->gExitKey);
  if (!xv) {
    xv = (HS_XVEC*)calloc(1, sizeof(HS_XVEC));
    if (!xv) return HS_RC_SYSCALL;
    if (pthread_setspecific(HSGCB->gExitKey, xv) != 0) {
      free(xv);
      return HS_RC_SYSCALL;
    }
  }
  if (xv->used >= HS_MAXEXIT) return HS_RC_SYSCALL;
  xv->xent[xv->used].exitfp = exitfp;
  xv->xent[xv->used].exitap = exitap;
  ++xv->used;
  return 0;
}

void hsuexit(hs_exitfp_t exitfp, void* exitap) {
  if (!HaveKey(HS_KEY_EXIT)) return;
  HS_XVEC* xv = (HS_XVEC*)pthread_getspecific(HSGCB->gExitKey);
  if (!xv || xv->used == 0 || xv->exiting) return;
  for (int i = 0; i < xv->used; ++i) {
    if (xv->xent[i].exitfp == exitfp && xv->xent[i].exitap == exitap) {
      memmove(&xv->xent[i], &xv->xent[i + 1], sizeof(HS_XENT) * (size_t)(xv->used - i - 1));
      --xv->used;
      xv->xent[xv->used] = HS_XENT{};
      return;
    }
  }
}

void hs_thread_exit(void* arg) {
  HS_XVEC* xv = (HS_XVEC*)arg;
  if (!xv) return;
  xv->exiting = 1;
  for (int i = 0; i < xv->used; ++i) xv->xent[i].exitfp(xv->xent[i].exitap);
  free(xv);
}

// ----------------------------------------------------------------- abort jump

hs_int32_t hssetabort(jmp_buf* jbuf, jmp_buf** oldjbuf) {
  if (!HaveKey(HS_KEY_ABORT)) return HS_RC_SYSCALL;
  if (oldjbuf) *oldjbuf = (jmp_buf*)pthread_getspecific(HSGCB->gAbortKey);
  if (pthread_setspecific(HSGCB->gAbortKey, jbuf) != 0) return HS_RC_SYSCALL;
  return 0;
}

jmp_buf* hsgetabort(void) {
  if (!HaveKey(HS_KEY_ABORT)) return nullptr;
  return (jmp_buf*)pthread_getspecific(HSGCB->gAbortKey);
}

void hsabort(hs_int32_t rc) {
  jmp_buf* jb = hsgetabort();
  if (!jb) pthread_exit(nullptr);
  longjmp(*jb, rc);
}

}  // extern "C"
