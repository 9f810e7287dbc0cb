// The run merge: a tournament (winner) tree over any number of runs, filled
// into the caller's buffer in the reader's thread or by a merge thread that
// passes two halves of it back and forth with the reader.
#include <pthread.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "op.h"
#include "sr.h"
#include "vv.h"

namespace {

// The most credit the equal-key test of Promote keeps.
constexpr int32_t kEqCreditMax = 64;

// The merge thread: its own formatter and libref blocks, the creator's pool.
constexpr int kMergeThreadFlags = VV_OWNFMT | VV_OWNLIBREF | VV_CREATORPOOL;

int LoadRc(const TREEHEAD* th) { return __atomic_load_n(&th->rc, __ATOMIC_ACQUIRE); }
void StoreRc(TREEHEAD* th, int rc) { __atomic_store_n(&th->rc, rc, __ATOMIC_RELEASE); }

bool Stopped(const int* interrupt) {
  return interrupt && __atomic_load_n(interrupt, __ATOMIC_RELAXED) != 0;
}

TREEBUF* BufOf(HS_LIST* l) { return (TREEBUF*)((char*)l - offsetof(TREEBUF, list)); }

template <class U>
int CmpWords(const char* a, const char* b) {
  U x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  if constexpr (sizeof(U) == 2) {
    x = __builtin_bswap16(x);
    y = __builtin_bswap16(y);
  } else if constexpr (sizeof(U) == 4) {
    x = __builtin_bswap32(x);
    y = __builtin_bswap32(y);
  } else {
    x = __builtin_bswap64(x);
    y = __builtin_bswap64(y);
  }
  return x < y ? -1 : x > y ? 1 : 0;
}

// A plain byte key of up to 32 bytes: eight bytes at a time as unsigned
// big-endian numbers, then the rest; the sign memcmp would give.
int CmpShort(const char* a, const char* b, int32_t len) {
  for (; len >= 8; a += 8, b += 8, len -= 8) {
    int c = CmpWords<uint64_t>(a, b);
    if (c != 0) return c;
  }
  if (len >= 4) {
    int c = CmpWords<uint32_t>(a, b);
    if (c != 0) return c;
    a += 4;
    b += 4;
    len -= 4;
  }
  for (; len > 0; a++, b++, len--)
    if (*a != *b) return (int)(unsigned char)*a - (int)(unsigned char)*b;
  return 0;
}

// Two keys compared by the builder; a plain byte key of 1, 2, 4 or 8 bytes
// as the unsigned big-endian number it spells, which orders as memcmp does,
// and one of up to 32 bytes word by word, without a call per comparison
// (inlined into each of its callers).
[[gnu::always_inline]] inline int CmpKeys(const TREEHEAD* th, const char* a, const char* b) {
  if (th->skb->mt.cmp == memcmp) {
    switch (th->keylen) {
      case 1: return (int)(unsigned char)a[0] - (int)(unsigned char)b[0];
      case 2: return CmpWords<uint16_t>(a, b);
      case 4: return CmpWords<uint32_t>(a, b);
      case 8: return CmpWords<uint64_t>(a, b);
      default:
        if (th->keylen <= 32) return CmpShort(a, b, th->keylen);
        break;
    }
  }
  return th->skb->mt.cmp(a, b, (size_t)th->keylen);
}

// The left child wins when it has a key and the right has none, or when
// its key is not greater: ties go to the run earlier in the list.
void PromoteMyself(TREEHEAD* th, int n) {
  TREENODE* t = th->tree;
  TREENODE* l = &t[2 * n];
  TREENODE* r = &t[2 * n + 1];
  const TREENODE* w;
  if (l->buf && (!r->buf || CmpKeys(th, l->buf, r->buf) <= 0))
    w = l;
  else
    w = r;
  t[n].buf = w->buf;
  t[n].binrec = w->binrec;
}

void InitTree(TREEHEAD* th, int n) {
  if (n >= th->leaves) return;
  InitTree(th, 2 * n);
  InitTree(th, 2 * n + 1);
  PromoteMyself(th, n);
}

// The next record of leaf n: 0, or a status (0x80000408 for a read error).
// *same (when given) tells whether the leaf had a key and the new record's
// key compares equal to it.
int NextBinRec(TREEHEAD* th, int n, bool* same = nullptr) {
  TREENODE* leaf = &th->tree[n];
  char* rec = nullptr;
  int len = th->binrdfp(leaf->fd, &rec);
  if (len == th->reclen && rec) {
    char* key = th->bp + (size_t)(n - th->leaves) * (size_t)(th->keylen > 0 ? th->keylen : 1);
    if (same) *same = leaf->buf && CmpKeys(th, leaf->buf, rec) == 0;
    memcpy(key, rec, (size_t)th->keylen);
    leaf->buf = key;
    leaf->binrec = rec;
    return 0;
  }
  leaf->buf = nullptr;
  leaf->binrec = nullptr;
  if (len == 0) return 0;
  if (len == -1) return SR_RC_READ;
  // A record of another length is no record of this merge.
  return len > 0 ? SR_RC_READ : len;
}

// After the root's record was taken: the winner's leaf reads on, and the
// path from it back to the root is decided anew.
//
// kTryEq: the winner's key was below the key of every run before it in the
// list and not above that of any run after it, so a next record of its run
// with an equal key wins every match of the path again (ties go to the
// earlier run) and only the record the path's nodes name changes: runs of
// equal keys (few groups) are merged at one comparison a record.  A record
// found equal earns the test one more record of credit, one found
// different costs four (see ReadRunFile).
template <bool kTryEq>
int Promote(TREEHEAD* th) {
  TREENODE* t = th->tree;
  int n = 1;
  while (n < th->leaves) {
    if (!t[n].buf) return 0;
    n = t[n].buf == t[2 * n].buf ? 2 * n : 2 * n + 1;
  }
  if (!t[n].buf) return 0;
  if constexpr (kTryEq) {
    bool same = false;
    int rc = NextBinRec(th, n, &same);
    th->eqcredit = same ? (th->eqcredit < kEqCreditMax ? th->eqcredit + 1 : kEqCreditMax)
                        : (th->eqcredit > 4 ? th->eqcredit - 4 : 0);
    if (rc == 0 && same) {
      char* rec = t[n].binrec;
      for (n /= 2; n >= 1; n /= 2) t[n].binrec = rec;
      return 0;
    }
    for (n /= 2; n >= 1; n /= 2) PromoteMyself(th, n);
    return rc;
  } else {
    int rc = NextBinRec(th, n);
    for (n /= 2; n >= 1; n /= 2) PromoteMyself(th, n);
    return rc;
  }
}

// Fills one buffer with the next merged records.
int ReadRunFile(TREEHEAD* th, TREEBUF* tb) {
  tb->n_read = 0;
  TREENODE* root = &th->tree[1];
  while (root->buf && tb->n_read < tb->n_recs) {
    int rc = LoadRc(th);
    if (rc != 0) return rc;
    if (Stopped(th->interrupt)) return SR_MERGESTOP;
    memcpy(tb->buf + (size_t)tb->n_read * (size_t)th->reclen, root->binrec, (size_t)th->reclen);
    tb->n_read++;
    // The equal-key test runs while it has credit, and for the first
    // record of each buffer (a merge of distinct keys pays for it once a
    // buffer).
    rc = th->leaves > 1 && (th->eqcredit > 0 || tb->n_read == 1) ? Promote<true>(th) : Promote<false>(th);
    if (rc != 0) return rc;
  }
  return 0;
}

void* MergeThread(void* arg) {
  TREEHEAD* th = (TREEHEAD*)arg;
  int rc = 0;
  for (;;) {
    if (Stopped(th->interrupt)) {
      rc = SR_MERGESTOP;
      break;
    }
    TREEBUF* tb = nullptr;
    pthread_mutex_lock(&th->freeLock);
    while (hslempty(&th->freeList) && LoadRc(th) == 0) {
      th->freeWaiters++;
      int e = pthread_cond_wait(&th->freeReady, &th->freeLock);
      th->freeWaiters--;
      if (e != 0) {
        StoreRc(th, SR_RC_WAITFAIL);
        break;
      }
    }
    rc = LoadRc(th);
    if (rc == 0) {
      tb = BufOf(th->freeList.next);
      hslunlink(&tb->list);
    }
    pthread_mutex_unlock(&th->freeLock);
    if (rc != 0) break;
    rc = ReadRunFile(th, tb);
    if (rc != 0) break;
    pthread_mutex_lock(&th->fullLock);
    hslinstail(&th->fullList, &tb->list);
    if (th->fullWaiters > 0) pthread_cond_signal(&th->fullReady);
    pthread_mutex_unlock(&th->fullLock);
  }
  pthread_mutex_lock(&th->fullLock);
  StoreRc(th, rc);
  if (th->fullWaiters > 0) pthread_cond_signal(&th->fullReady);
  pthread_mutex_unlock(&th->fullLock);
  return nullptr;
}

// The reader's side with a merge thread: the buffer it held goes back, and
// it waits for the next full one.
int NextFull(TREEHEAD* th) {
  if (th->curbuf) {
    pthread_mutex_lock(&th->freeLock);
    hslinstail(&th->freeList, &th->curbuf->list);
    if (th->freeWaiters > 0) pthread_cond_signal(&th->freeReady);
    pthread_mutex_unlock(&th->freeLock);
    th->curbuf = nullptr;
  }
  int rc = 0;
  pthread_mutex_lock(&th->fullLock);
  while (hslempty(&th->fullList) && LoadRc(th) == 0) {
    th->fullWaiters++;
    int e = pthread_cond_wait(&th->fullReady, &th->fullLock);
    th->fullWaiters--;
    if (e != 0) {
      rc = SR_RC_WAITFAIL;
      break;
    }
  }
  if (!hslempty(&th->fullList)) {
    th->curbuf = BufOf(th->fullList.next);
    hslunlink(&th->curbuf->list);
  }
  if (rc == 0) rc = LoadRc(th);
  pthread_mutex_unlock(&th->fullLock);
  return rc;
}

}  // namespace

extern "C" {

int srqrymerge(void) {
  char* blk = opgtgbl();
  if (!blk) return 1;
  return opbingt(blk, "MTMERGE") == 0 ? 2 : 1;
}

int srmergerecs(int mtype, size_t merge_size, int rec_size) {
  if (rec_size <= 0) return 0;
  size_t n = merge_size / (size_t)rec_size;
  if (n > INT32_MAX) n = INT32_MAX;
  if (mtype == 0) mtype = srqrymerge();
  if (mtype == 1 && n / 2 > 0) return (int)(n - n / 2);
  return (int)n;
}

size_t srgetmergesize(SR_PARMS* parms, int nrecs) {
  if (!parms || nrecs <= 0) return 0;
  size_t reclen = parms->skb ? (size_t)(parms->skb->info.reclen > 0 ? parms->skb->info.reclen : 0)
                             : (size_t)((int64_t)(parms->key_size > 0 ? parms->key_size : 0) +
                                        (parms->aux_size > 0 ? parms->aux_size : 0));
  int mtype = parms->flags & SR_MERGETYPE;
  if (mtype == 0) mtype = srqrymerge();
  size_t size = (size_t)nrecs * reclen;
  return mtype == 1 ? 2 * size : size;
}

TREEHEAD* sor_init_merge(SR_PARMS* p, SR_SFILE* head, sr_binreadfp_t binrdfp) {
  if (!p || !binrdfp) return nullptr;
  int64_t keylen, reclen;
  if (p->skb) {
    keylen = p->skb->info.totkeylen;
    reclen = p->skb->info.reclen;
  } else {
    keylen = p->key_size;
    reclen = (int64_t)p->key_size + p->aux_size;
    if (p->aux_size < 0) return nullptr;
  }
  if (keylen < 0 || reclen < 1 || keylen > reclen || reclen > INT32_MAX) return nullptr;
  if (p->skb && !p->skb->mt.cmp) return nullptr;
  // The runs are counted by walking the list; its count word must agree.
  int64_t runs = 0;
  for (SR_SFILE* n = head ? head->next : nullptr; n; n = n->next)
    if (++runs > (1 << 28)) return nullptr;
  if (head && (int64_t)(int32_t)(intptr_t)head->fd != runs) return nullptr;
  int64_t leaves = 1;
  while (leaves < runs) leaves *= 2;
  int64_t keystride = keylen > 0 ? keylen : 1;
  if (runs > 0 && keystride > (INT64_MAX / 4) / runs) return nullptr;
  size_t nodes = sizeof(TREENODE) * (size_t)(2 * leaves);
  size_t size = sizeof(TREEHEAD) + nodes + (size_t)(runs * keystride);
  char* block = (char*)calloc(1, size);
  if (!block) return nullptr;
  TREEHEAD* th = (TREEHEAD*)block;
  th->tree = (TREENODE*)(block + sizeof(TREEHEAD));
  th->bp = block + sizeof(TREEHEAD) + nodes;
  th->keylen = (int32_t)keylen;
  th->reclen = (int32_t)reclen;
  th->leaves = (int32_t)leaves;
  th->runs = (int32_t)runs;
  th->interrupt = p->interrupt;
  th->binrdfp = binrdfp;
  if (p->skb) {
    th->skb = p->skb;
  } else {
    skbmeminit(&th->memcmp, (int32_t)keylen, (int32_t)reclen);
    th->skb = &th->memcmp;
  }
  if ((p->flags & SR_MERGETYPE) == 0) p->flags |= srqrymerge();
  th->merge = p->flags & SR_MERGETYPE;
  hslinit(&th->fullList);
  hslinit(&th->freeList);
  if (pthread_mutex_init(&th->fullLock, nullptr) != 0) {
    free(block);
    return nullptr;
  }
  if (pthread_mutex_init(&th->freeLock, nullptr) != 0) {
    pthread_mutex_destroy(&th->fullLock);
    free(block);
    return nullptr;
  }
  if (pthread_cond_init(&th->fullReady, nullptr) != 0) {
    pthread_mutex_destroy(&th->freeLock);
    pthread_mutex_destroy(&th->fullLock);
    free(block);
    return nullptr;
  }
  if (pthread_cond_init(&th->freeReady, nullptr) != 0) {
    pthread_cond_destroy(&th->fullReady);
    pthread_mutex_destroy(&th->freeLock);
    pthread_mutex_destroy(&th->fullLock);
    free(block);
    return nullptr;
  }
  th->made = 1;
  for (int i = 0; i < 2; i++) {
    hslinit(&th->bufs[i].list);
    hslinstail(&th->freeList, &th->bufs[i].list);
  }
  TREENODE* t = th->tree;
  for (int64_t n = 1; n < leaves; n++) t[n].fd = SR_INNERNODE;
  int64_t i = 0;
  for (SR_SFILE* n = head ? head->next : nullptr; n; n = n->next, i++) t[leaves + i].fd = n->fd;
  for (; i < leaves; i++) t[leaves + i].fd = SR_EMPTYLEAF;
  for (int64_t r = 0; r < runs; r++) {
    if (NextBinRec(th, (int)(leaves + r)) != 0) {
      sor_term_merge(th);
      return nullptr;
    }
  }
  InitTree(th, 1);
  return th;
}

int sor_start_merge(SR_RUNDATA* rd) {
  if (!rd) return SR_RC_BADREQ;
  if (!rd->buf || rd->n_recs <= 0) return 0;
  TREEHEAD* th = rd->tree;
  if (!th) return SR_RC_BADREQ;
  if (!th->setup) {
    int cap = rd->n_recs;
    TREEBUF* b0 = &th->bufs[0];
    TREEBUF* b1 = &th->bufs[1];
    pthread_t tid = 0;
    if (th->merge != 2 && cap >= 2) {
      th->mbrecs = cap / 2;
      b0->buf = rd->buf;
      b0->n_recs = th->mbrecs;
      b1->buf = rd->buf + (size_t)th->mbrecs * (size_t)th->reclen;
      b1->n_recs = cap - th->mbrecs;
      // A thread of the thread service, so that the run readers it calls
      // find a thread control block; a process without the service (a
      // program of the sort library alone) gets a plain thread, and
      // without either the merge runs in the reader's thread.
      if (vvcthrl(nullptr, 0, MergeThread, th, 0, &tid, kMergeThreadFlags) != 0) {
        tid = 0;
        int e = pthread_create(&tid, nullptr, MergeThread, th);
        if (e != 0) {
          hsprint("sor_read_run_file: thread create failed: errno=%d\n", e);
          tid = 0;
        }
      }
      th->tid = tid;
    }
    if (!tid) {
      // One buffer over the whole capacity, filled in this thread.
      th->merge = 2;
      th->mbrecs = cap;
      b0->buf = rd->buf;
      b0->n_recs = cap;
    }
    th->setup = 1;
  }
  return 0;
}

int sor_read_run_file(char** loc, int* n_recs, void* data) {
  SR_RUNDATA* rd = (SR_RUNDATA*)data;
  if (!loc || !n_recs || !rd) return SR_RC_BADREQ;
  *n_recs = 0;
  *loc = rd->buf;
  if (!rd->buf) return 1;
  if (rd->n_recs <= 0) return 0;
  TREEHEAD* th = rd->tree;
  if (!th) return SR_RC_BADREQ;
  int rc = sor_start_merge(rd);
  if (rc != 0) return rc;
  if (th->tid) {
    rc = NextFull(th);
  } else {
    th->curbuf = &th->bufs[0];
    rc = ReadRunFile(th, th->curbuf);
  }
  if (rc == 0 && th->curbuf) {
    *loc = th->curbuf->buf;
    *n_recs = th->curbuf->n_read;
  }
  return rc;
}

void sor_term_merge(TREEHEAD* th) {
  if (!th) return;
  if (th->tid) {
    pthread_mutex_lock(&th->freeLock);
    StoreRc(th, SR_MERGESTOP);
    if (th->freeWaiters > 0) pthread_cond_broadcast(&th->freeReady);
    pthread_mutex_unlock(&th->freeLock);
    pthread_join(th->tid, nullptr);
    th->tid = 0;
  }
  if (th->made) {
    pthread_cond_destroy(&th->freeReady);
    pthread_cond_destroy(&th->fullReady);
    pthread_mutex_destroy(&th->freeLock);
    pthread_mutex_destroy(&th->fullLock);
  }
  free(th);
}

}  // extern "C"
