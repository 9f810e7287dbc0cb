// The host-support global block and what hangs on it: the traceback lock,
// the thread keys of the abort jump buffer, the exit hooks and the
// error-text buffer, page memory, the memory manager and NLS.  Also the
// per-thread exit hooks, the abort jump and the traceback line.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "hscheck.h"
#include "hsstem.h"
#include "hsmem.h"
#include "xm.h"

HS_GCB* HSGCB = nullptr;
int hsdebugbuild = 0;
constinit thread_local int hsguarddepth = 0;

namespace {

bool HaveKey(int which) { return HSGCB && (HSGCB->keysmade & which); }

// What hssetabort records with each jump buffer of the thread, outermost
// first: the guard depth and the newest restore record at the time.
struct AbortMark {
  jmp_buf* jb;
  int depth;
  HS_ABORTRST* rst;
};
constexpr int kMaxMarks = 16;
thread_local AbortMark tMarks[kMaxMarks];
thread_local int tNMarks = 0;
thread_local HS_ABORTRST* tRst = nullptr;  // the thread's newest restore record

// A buffer set again (an outer one put back) keeps what was recorded when
// it was set first; a new one is recorded on top (the oldest mark goes when
// all are taken); none forgets them all.
void MarkAbort(jmp_buf* jb) {
  if (!jb) {
    tNMarks = 0;
    return;
  }
  for (int i = tNMarks - 1; i >= 0; --i) {
    if (tMarks[i].jb == jb) {
      tNMarks = i + 1;
      return;
    }
  }
  if (tNMarks == kMaxMarks) {
    memmove(&tMarks[0], &tMarks[1], sizeof(AbortMark) * (kMaxMarks - 1));
    --tNMarks;
  }
  tMarks[tNMarks++] = AbortMark{jb, hsguarddepth, tRst};
}

const AbortMark* FindMark(jmp_buf* jb) {
  for (int i = tNMarks - 1; i >= 0; --i)
    if (tMarks[i].jb == jb) return &tMarks[i];
  return nullptr;
}

// Puts back the state of every restore record newer than `upto`, newest
// first, and unlinks them.
void RestoreTo(HS_ABORTRST* upto) {
  while (tRst && tRst != upto) {
    HS_ABORTRST* r = tRst;
    tRst = r->prev;
    r->prev = nullptr;
    r->restore(r);
  }
}

[[noreturn]] void AbortRuleBroken(int passed) {
  hsprint("ABORT RULE: hsabort would pass %d guard object(s) between the jump buffer and "
          "the abort (a frame between hssetabort and hsabort holds an object with a "
          "destructor)\n",
          passed);
  fprintf(stderr,
          "ABORT RULE: hsabort would pass %d guard object(s) between the jump buffer and the "
          "abort\n",
          passed);
  abort();
}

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
  MarkAbort(jbuf);
  return 0;
}

jmp_buf* hsgetabort(void) {
  if (!HaveKey(HS_KEY_ABORT)) return nullptr;
  return (jmp_buf*)pthread_getspecific(HSGCB->gAbortKey);
}

void hsabort(hs_int32_t rc) {
  jmp_buf* jb = hsgetabort();
  if (!jb) {
    RestoreTo(nullptr);
    pthread_exit(nullptr);
  }
  const AbortMark* m = FindMark(jb);
  if (m && hsguarddepth > m->depth && HS_CHECKS_ON) AbortRuleBroken(hsguarddepth - m->depth);
  // Without its mark (buffers nested deeper than the marks go), every
  // record is put back: a live frame's own end restores it again.
  RestoreTo(m ? m->rst : nullptr);
  if (m) hsguarddepth = m->depth;  // the passed guards never end
  longjmp(*jb, rc);
}

void hspushrst(HS_ABORTRST* rec, void (*restore)(HS_ABORTRST* rec)) {
  rec->prev = tRst;
  rec->restore = restore;
  tRst = rec;
}

void hsunwindrst(HS_ABORTRST* rec) {
  HS_ABORTRST* r = tRst;
  while (r && r != rec) r = r->prev;
  if (!r) return;  // not linked
  RestoreTo(rec->prev);
}

void hspoprst(HS_ABORTRST* rec) {
  HS_ASSERT(rec == tRst);
  HS_ABORTRST** link = &tRst;
  while (*link && *link != rec) link = &(*link)->prev;
  if (*link) *link = rec->prev;
  rec->prev = nullptr;
}

const char* hsfilestem(const char* file, int* len) {
  const char* base = strrchr(file, '/');
  base = base ? base + 1 : file;
  const char* dot = strrchr(base, '.');
  *len = dot ? (int)(dot - base) : (int)strlen(base);
  return base;
}

void hsassertlog(const char* file, int line) {
  int n = 0;
  const char* stem = hsfilestem(file, &n);
  hsprint("Assertion failed: %.*s/%d\n", n, stem, line);
}

void hsassertfail(const char* file, int line) {
  int n = 0;
  const char* stem = hsfilestem(file, &n);
  hsprint("Assertion failed: %.*s/%d\n", n, stem, line);
  fprintf(stderr, "Assertion failed: %.*s/%d\n", n, stem, line);
  abort();
}

}  // extern "C"
