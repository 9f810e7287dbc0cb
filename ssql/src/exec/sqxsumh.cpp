// Grouping by the key's value for a GROUP BY on short character keys.
//
// A grouped AGGR step over a SORT that would pull its rows straight from a
// table scan (or a filter over one) and order them by exactly the GROUP BY
// columns: when those columns are character columns of two bytes in all,
// there are at most 65536 groups, and each row can find its group's
// accumulators by the key's bytes.  The step then pulls the rows itself,
// accumulates each into its group's own accumulators, and never runs the
// sort: at the end the groups are put into the order the sort would have
// given (their key records compared as the sort compares them) and each
// group's output row is made as after a control break.
//
// The answers are those of the sorted path: the sort keeps rows with equal
// keys in their input order, so a group's rows are accumulated in the same
// order, and a group's first row (whose columns the output row shows) is
// the same row.  Only statements without a collating table qualify (the
// group key is then the bytes themselves), and only plain grouping: no
// DISTINCT argument, no remerge, no subquery in the step's lists.
//
// While the statement's thread reads the rows (the scan, the filter's
// lists and condition) and finds each row's group, a second thread folds
// the rows into the accumulators, batch after batch in the order they were
// read (Folder below).  When the filter has no condition and its lists are
// plain arithmetic (sqxfilsplit), and its group key is copied from the
// scan's row, the statement's thread reads the scan's rows only and finds
// each row's group by the key's bytes in the scan's row; a third thread
// runs the filter's lists and row move on each batch under its own hold of
// the statement's code before the second folds it.  The folding order, and
// so every sum, is the one-thread order.  Everything else is the statement's
// thread's; the memory is the statement's.
#include <pthread.h>
#include <signal.h>
#include <xmmintrin.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "hs.h"
#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxsortint.h"
#include "sqxsrc.h"
#include "sqxstr.h"
#include "sqxsumint.h"
#include "sqxzsrt.h"
#include "yp.h"

namespace {

constexpr int32_t kMaxKeyBytes = 2;
constexpr int32_t kBatchRows = 1024;  // rows pulled under one hold of the filter's code
constexpr int32_t kRing = 8;  // batches between the reading thread and the folding one
// A folding thread that has caught up sleeps until this many batches wait
// for it (or the input ends): it folds faster than the rows are read, and
// waking it for every batch cost the reading thread a system call each.
constexpr int32_t kWake = 2;
static_assert(kWake >= 1 && kWake < kRing, "the reading thread wakes the folder before the ring is full");

SQSTEP* Step(const SQLOP* op) { return op ? static_cast<SQSTEP*>(op->nodeinfo) : nullptr; }

struct Group {
  SELM* ss;
  char* row;  // the group's first row
  unsigned char order[kMaxKeyBytes];  // its key record, as the sort builds it
};

}  // namespace

struct SUMDIRECT {
  SQLOP* prodop;  // the producer: a table scan, or a filter over one
  SQSTEP* prod;
  bool fil;
  bool inrow;  // every accumulator's argument lies in the row (sqxsaccrowok)
  int64_t at0, at1;  // a key of one or two single bytes: their positions (at1 -1 for one)
  SORVDSTR key[kMaxKeyBytes];  // the group key's columns
  int32_t nkey;
  const SORVDSTR* sorvd;  // the sort's keys (the output order)
  int32_t sorvn;
  int32_t keybytes;
  char* row;  // the producer writes each row here
  Group** slot;  // by the key's bytes
  // The scan's groups (grp[0..ngrp), in the order of their first rows
  // until the end of the input, then in the output order), then records of
  // earlier scans kept for reuse (up to nmade).
  Group** grp;
  int32_t ngrp;
  int32_t nmade;
  int32_t cap;
  int32_t next;  // the next group to deliver
  bool built;
  bool failed;
  // The batches handed to the folding thread (made at the first read).
  char* ring[kRing];
  Group** ringgrp[kRing];  // each row's group
  SELM** foldss;  // the folding thread's: each row's group's accumulators
  int64_t stride;
  // The filter's rows tested on the testing thread (sqxfilsplit): the
  // scan, its rows of each batch, and whether each row is its group's first
  // (whose output row the testing thread copies into the group).
  int32_t split;  // 0 not yet looked at, 1 qualifies, -1 does not
  SQLOP* scanop;
  SQSTEP* scan;
  int64_t rawat[kMaxKeyBytes];  // the key's bytes in the scan's row
  int64_t rawstride;
  char* scanbuf;  // the scan's own row buffer
  char* raw[kRing];
  char* first[kRing];
};

namespace {

bool SameKey(const SORVDSTR& a, const SORVDSTR& b) { return a.pos == b.pos && a.leng == b.leng && a.type == b.type; }

inline __attribute__((always_inline)) uint32_t Index(const SUMDIRECT* d, const char* row) {
  if (d->at0 >= 0) {
    const uint32_t first = (unsigned char)row[d->at0];
    return d->at1 < 0 ? first : first << 8 | (unsigned char)row[d->at1];
  }
  uint32_t at = 0;
  for (int32_t i = 0; i < d->nkey; ++i)
    for (int16_t k = 0; k < d->key[i].leng; ++k) at = at << 8 | (unsigned char)row[d->key[i].pos + k];
  return at;
}

// The key of a scan's row (sqxfilsplit): the key's bytes, in the order
// Index reads them from the filter's row.
inline uint32_t IndexRaw(const SUMDIRECT* d, const char* raw) {
  uint32_t at = 0;
  for (int32_t i = 0; i < d->keybytes; ++i) at = at << 8 | (unsigned char)raw[d->rawat[i]];
  return at;
}

// A group's record; its first row is copied from `row`, or, without one, by
// the testing thread when it has made the row (Build then gives it its
// order).
Group* NewGroup(SUMR* s, SUMDIRECT* d, const char* row) {
  SQL_GCB* gcb = s->gcb;
  const int64_t len = d->prod->bufleng;
  Group* g;
  if (d->ngrp < d->nmade) {
    // A record of an earlier scan: its accumulators are reset only.
    g = d->grp[d->ngrp];
    sqxsiss(gcb, g->ss, s->ssel, s->nssels, 0);
  } else {
    if (d->nmade == d->cap) {
      const int32_t cap = d->cap ? d->cap * 2 : 16;
      auto* grp = static_cast<Group**>(sqlmem(gcb, cap * (int64_t)sizeof(Group*), 0));
      if (d->nmade > 0) memcpy(grp, d->grp, (size_t)d->nmade * sizeof(Group*));
      d->grp = grp;
      d->cap = cap;
    }
    g = static_cast<Group*>(sqlmem(gcb, sizeof(Group), 0));
    g->ss = s->nssels > 0 ? static_cast<SELM*>(sqlmem(gcb, s->nssels * (int64_t)sizeof(SELM), 0)) : nullptr;
    sqxsiss(gcb, g->ss, s->ssel, s->nssels, 1);
    g->row = static_cast<char*>(sqlmem(gcb, len, 0));
    d->grp[d->nmade++] = g;
  }
  if (row) {
    memcpy(g->row, row, (size_t)len);
    unsigned char rec[kMaxKeyBytes] = {};
    sortkey(rec, g->row, d->sorvn, d->sorvd, nullptr);
    memcpy(g->order, rec, sizeof rec);
  }
  ++d->ngrp;
  return g;
}

// One row from the producer into d->row: 0, SQX_RC_EOF, SQX_RC_LATER or a
// failure.
int32_t Pull(SUMDIRECT* d, char* row) {
  d->prod->buf = row;
  if (d->fil) return sqxfilpull(d->prodop);
  if (__atomic_load_n(&d->prod->gcb->interrupt, __ATOMIC_RELAXED) == SQX_INT_ASKED) return SQX_RC_LATER;
  return d->prod->fun(SQX_GETREC, d->prodop, 0);
}

// The thread that folds each row into its group's accumulators while the
// statement's thread reads the next rows.  The statement's thread fills a
// batch (the rows, and the group of each, which it looks up or makes), and
// hands it over; the folding thread folds the batches in the order they
// were filled, so every group sees its rows in their input order.  The
// folding thread touches the accumulators of the groups and the batches
// handed over only; everything goes through `mu`, and the thread is joined
// before the statement's thread reads an accumulator.
//
// When the batches are the scan's rows (split), a third thread, the
// testing one, runs the filter's lists and row move over each batch before
// the folding thread folds it, and makes the first row of each group that
// the batch begins: the batches pass from the reading thread to the
// testing one to the folding one, each in the order filled.
struct Folder {
  pthread_t thread;
  pthread_t tester;  // split
  pthread_mutex_t mu;
  pthread_cond_t cv;
  SUMDIRECT* d;
  SQL_GCB* gcb;
  int32_t nssels;
  bool split;  // the batches are the scan's rows, tested by `tester` (sqxfilsplit)
  int32_t failed;  // the filter's failure on the testing thread, or 0
  int32_t abandoned;  // the code of a request abandoned inside its routines, or 0
  unsigned csr;  // the statement thread's rounding, every trap masked
  int32_t count[kRing];
  int64_t filled;  // batches handed over
  int64_t tested;  // batches tested (split)
  int64_t folded;  // batches folded
  bool done;
  bool asleep;  // the folding thread waits for batches
  bool testasleep;  // the testing thread waits for batches
};

// The filter's lists and row move over batch k's scan rows, under this
// thread's hold of the statement's code: 0, or the failure (a request
// abandoned inside a routine answers SQX_RC_ERROR and its code in
// *abandoned).
int32_t TestBatch(Folder* f, int32_t k, int32_t n, int32_t* abandoned) {
  SUMDIRECT* d = f->d;
  jmp_buf jb;
  jmp_buf* old = nullptr;
  if (hssetabort(&jb, &old) != 0) return SQX_RC_INTERNAL;
  volatile int32_t rc = SQX_RC_ERROR;
  const int v = setjmp(jb);
  if (v != 0) {
    *abandoned = v;
  } else {
    SQXCGHOLD hold;
    sqxcghold(f->gcb, &hold);
    sqxcgenter(&hold);
    rc = sqxfilrows(d->prodop, d->raw[k], d->rawstride, d->ring[k], d->stride, n);
    sqxcgleave(&hold);
    sqxcgrelease(&hold);
  }
  hssetabort(old, nullptr);
  return rc;
}

// The testing thread (split): each batch's rows made by the filter's
// lists and row move, and the first row of each group the batch begins.
// After a failure the batches are passed over (and not folded); the
// statement's thread reports it.
void* Test(void* arg) {
  auto* f = static_cast<Folder*>(arg);
  _mm_setcsr(f->csr);
  // A fault of the filter's routines is taken here.
  sigset_t fpe;
  sigemptyset(&fpe);
  sigaddset(&fpe, SIGFPE);
  pthread_sigmask(SIG_UNBLOCK, &fpe, nullptr);
  SUMDIRECT* d = f->d;
  pthread_mutex_lock(&f->mu);
  for (;;) {
    while (f->tested == f->filled && !f->done) {
      f->testasleep = true;
      pthread_cond_wait(&f->cv, &f->mu);
      f->testasleep = false;
    }
    if (f->tested == f->filled) break;
    const int32_t k = (int32_t)(f->tested % kRing), n = f->count[k];
    const bool test = f->failed == 0;
    pthread_mutex_unlock(&f->mu);
    int32_t rc = 0, abandoned = 0;
    if (test) {
      rc = TestBatch(f, k, n, &abandoned);
      if (rc == 0) {
        Group* const* grp = d->ringgrp[k];
        const int64_t len = d->prod->bufleng;
        for (int32_t i = 0; i < n; ++i)
          if (d->first[k][i]) memcpy(grp[i]->row, d->ring[k] + i * d->stride, (size_t)len);
      }
    }
    pthread_mutex_lock(&f->mu);
    if (rc != 0) f->failed = rc;
    if (abandoned != 0) f->abandoned = abandoned;
    ++f->tested;
    pthread_cond_broadcast(&f->cv);
  }
  pthread_mutex_unlock(&f->mu);
  return nullptr;
}

void* Fold(void* arg) {
  auto* f = static_cast<Folder*>(arg);
  _mm_setcsr(f->csr);
  SUMDIRECT* d = f->d;
  pthread_mutex_lock(&f->mu);
  for (;;) {
    // The batches ready: those filled, or, split, those tested; all of
    // them once the input has ended.
    while (f->folded == (f->split ? f->tested : f->filled) && !(f->done && f->folded == f->filled)) {
      f->asleep = true;
      pthread_cond_wait(&f->cv, &f->mu);
      f->asleep = false;
    }
    if (f->folded == f->filled) break;
    const int32_t k = (int32_t)(f->folded % kRing), n = f->count[k];
    const bool fold = f->failed == 0;
    pthread_mutex_unlock(&f->mu);
    if (fold) {
      Group* const* grp = d->ringgrp[k];
      for (int32_t i = 0; i < n; ++i) d->foldss[i] = grp[i]->ss;
      sqxsaccrows(d->foldss, n, f->nssels, d->ring[k], d->stride);
    }
    pthread_mutex_lock(&f->mu);
    ++f->folded;
    pthread_cond_broadcast(&f->cv);
  }
  pthread_mutex_unlock(&f->mu);
  return nullptr;
}

// Starts the folding thread, and, split, the testing one: false when they
// cannot be had (the rows are then read, tested and folded by the
// statement's thread).  They take no signal but the floating-point faults
// of the filter's routines, which the testing thread takes.
bool StartFolder(Folder* f, SUMDIRECT* d, SQL_GCB* gcb, int32_t nssels, bool split) {
  memset(f, 0, sizeof *f);
  f->d = d;
  f->gcb = gcb;
  f->nssels = nssels;
  f->split = split;
  f->csr = (_mm_getcsr() & ~0x3Fu) | 0x1F80u;
  if (pthread_mutex_init(&f->mu, nullptr) != 0) return false;
  if (pthread_cond_init(&f->cv, nullptr) != 0) {
    pthread_mutex_destroy(&f->mu);
    return false;
  }
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  int e = pthread_create(&f->thread, nullptr, Fold, f);
  if (e == 0 && split) {
    e = pthread_create(&f->tester, nullptr, Test, f);
    if (e != 0) {
      pthread_mutex_lock(&f->mu);
      f->done = true;
      pthread_cond_broadcast(&f->cv);
      pthread_mutex_unlock(&f->mu);
      pthread_join(f->thread, nullptr);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (e != 0) {
    pthread_cond_destroy(&f->cv);
    pthread_mutex_destroy(&f->mu);
    return false;
  }
  return true;
}

// Every batch handed over is folded, then the thread ends.
void StopFolder(Folder* f) {
  pthread_mutex_lock(&f->mu);
  f->done = true;
  pthread_cond_broadcast(&f->cv);
  pthread_mutex_unlock(&f->mu);
  if (f->split) pthread_join(f->tester, nullptr);
  pthread_join(f->thread, nullptr);
  pthread_cond_destroy(&f->cv);
  pthread_mutex_destroy(&f->mu);
}

struct Batch {
  SUMR* s;
  SQSTEP* u;
  SUMDIRECT* d;
  Folder* f;  // or none: the rows are folded here
  int32_t rc;
};

// The scan and the filter on their own buffers again, the thread that
// tested the filter's rows ended.
void EndSplit(SUMDIRECT* d) {
  d->scan->buf = d->scanbuf;
  sqxfilsplitend(d->prodop);
}

// Ends the folding thread of a batch when the statement's thread leaves
// Build by unwinding (a thread ended by signal); the request abandoned by
// its jump ends it before jumping.
struct FolderGuard {
  Batch* b;
  explicit FolderGuard(Batch* batch) : b(batch) {}
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;
  ~FolderGuard() {
    if (!b->f) return;
    const bool split = b->f->split;
    StopFolder(b->f);
    b->f = nullptr;
    if (split) EndSplit(b->d);
  }
};

// Up to kBatchRows rows into a free batch of the ring, each with its
// group, handed over to the folding thread.
void RowsHandedOver(Batch* b) {
  SUMR* s = b->s;
  SUMDIRECT* d = b->d;
  Folder* f = b->f;
  pthread_mutex_lock(&f->mu);
  while (f->filled - f->folded >= kRing) pthread_cond_wait(&f->cv, &f->mu);
  const int32_t k = (int32_t)(f->filled % kRing);
  pthread_mutex_unlock(&f->mu);
  char* rows = d->ring[k];
  Group** grp = d->ringgrp[k];
  int32_t n = 0, rc = 0;
  if (f->split) {
    // The scan's rows, each with its group by the key's bytes in it.
    // The scan reads the batch in one call.
    char* first = d->first[k];
    rc = sqxsrcrows(d->scanop, d->raw[k], d->rawstride, kBatchRows, &n);
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t at = IndexRaw(d, d->raw[k] + i * d->rawstride);
      Group* g = d->slot[at];
      first[i] = !g;
      if (!g) g = d->slot[at] = NewGroup(s, d, nullptr);
      grp[i] = g;
    }
  } else {
    for (; n < kBatchRows; ++n) {
      char* row = rows + n * d->stride;
      rc = Pull(d, row);
      if (rc != 0) break;
      const uint32_t at = Index(d, row);
      Group* g = d->slot[at];
      if (!g) g = d->slot[at] = NewGroup(s, d, row);
      grp[n] = g;
    }
  }
  if (n > 0) {
    pthread_mutex_lock(&f->mu);
    f->count[k] = n;
    ++f->filled;
    // Fewer batches waiting at the end of the input are folded at
    // StopFolder's wake.
    if (f->split ? f->testasleep && f->filled - f->tested >= kWake : f->asleep && f->filled - f->folded >= kWake)
      pthread_cond_broadcast(&f->cv);
    pthread_mutex_unlock(&f->mu);
  }
  b->rc = rc;
}

// Up to kBatchRows rows, each accumulated into its group.
void Rows(Batch* b) {
  if (b->f) {
    RowsHandedOver(b);
    return;
  }
  SUMR* s = b->s;
  SUMDIRECT* d = b->d;
  SQSTEP* u = b->u;
  for (int32_t n = 0; n < kBatchRows; ++n) {
    const int32_t rc = Pull(d, d->row);
    if (rc != 0) {
      b->rc = rc;
      return;
    }
    u->source[1] = d->row;
    const uint32_t at = Index(d, d->row);
    Group* g = d->slot[at];
    if (!g) g = d->slot[at] = NewGroup(s, d, d->row);
    if (d->inrow) {
      sqxsaccrow(g->ss, s->nssels, d->row);
      continue;
    }
    int32_t lastrc = 0;
    if (sqxsacc(g->ss, s->nssels, nullptr, 0, u, &lastrc) < 0) {
      b->rc = SQX_RC_ERROR;
      return;
    }
  }
  b->rc = 0;
}

// A batch under the filter's hold of the compiled code, itself under an
// abort jump of its own: the hold must be forgotten, and the folding
// thread ended, before the request is abandoned past this frame.
int32_t RunBatch(Batch* b) {
  SUMDIRECT* d = b->d;
  SQXFILBATCH hold;
  // Testing the filter's rows, the testing thread holds the statement's
  // code; this thread holds the scan's record move only.
  const bool split = b->f && b->f->split;
  SQXSCANHOLDS scanholds;
  if (split) sqxscanhold(&scanholds, d->scanop);
  const bool batch = !split && d->fil && sqxfilbatch(d->prodop, &hold);
  if (!batch && !b->f) {
    Rows(b);
    return b->rc;
  }
  jmp_buf jb;
  jmp_buf* old = nullptr;
  if (hssetabort(&jb, &old) != 0) {
    if (split) sqxscanrelease(&scanholds);
    if (batch) sqxfilunbatch(d->prodop, true);
    if (b->f) {
      StopFolder(b->f);
      b->f = nullptr;
    }
    if (split) EndSplit(d);
    Rows(b);
    return b->rc;
  }
  const int v = setjmp(jb);
  if (v == 0) Rows(b);
  hssetabort(old, nullptr);
  if (v != 0) {
    // The abandon has put the holds back.
    if (batch) sqxfilunbatch(d->prodop, false);
    if (b->f) StopFolder(b->f);
    b->f = nullptr;
    if (split) EndSplit(d);
    hsabort(v);
  }
  if (split) sqxscanrelease(&scanholds);
  if (batch) sqxfilunbatch(d->prodop, true);
  return b->rc;
}

// Whether the filter's rows can be tested on the testing thread: the filter
// qualifies (sqxfilsplit) and every byte of the group key is copied by its
// row move from the scan's row.  Looked at once; the batches of the scan's
// rows are made then.
bool Split(SQSTEP* u, SUMDIRECT* d) {
  if (d->split != 0) return d->split > 0;
  d->split = -1;
  SQLOP* scanop = nullptr;
  if (!d->fil || !sqxfilsplit(d->prodop, &scanop)) return false;
  SQSTEP* in = Step(scanop);
  if (!in || in->bufleng <= 0) return false;
  int32_t b = 0;
  for (int32_t i = 0; i < d->nkey; ++i) {
    for (int16_t j = 0; j < d->key[i].leng; ++j) {
      const int64_t pos = d->key[i].pos + j;
      int64_t at = -1;
      for (int32_t x = 0; x < d->prod->xsymn && at < 0; ++x) {
        const SQXSYM& e = d->prod->xsym[x];
        if (e.l.source == 1 && e.l.leng > 0 && pos >= e.buf_off && pos < e.buf_off + e.l.leng)
          at = e.l.offset + (pos - e.buf_off);
      }
      if (at < 0 || at >= in->bufleng || b >= kMaxKeyBytes) return false;
      d->rawat[b++] = at;
    }
  }
  if (b != d->keybytes) return false;
  d->scanop = scanop;
  d->scan = in;
  d->scanbuf = in->buf;
  d->rawstride = (in->bufleng + 7) & ~int64_t{7};
  for (int32_t k = 0; k < kRing; ++k) {
    d->raw[k] = static_cast<char*>(sqlmem(u->gcb, kBatchRows * d->rawstride, 0));
    d->first[k] = static_cast<char*>(sqlmem(u->gcb, kBatchRows, 0));
  }
  d->split = 1;
  return true;
}

// Reads the producer to its end: 0, a pushed frame for an interrupt
// (SQX_RC_LATER), or a failure.
int32_t Build(SQLOP* op, SQSTEP* u, SUMR* s, SUMDIRECT* d) {
  char* keep = d->prod->buf;
  // A second thread folds the rows when every accumulator reads its
  // argument from the row, from the second batch on: a short input (a
  // subquery's, run again for every outer row) starts no thread.
  Folder folder;
  Batch b{s, u, d, nullptr, 0};
  bool fold = d->inrow && s->nssels > 0;
  int32_t rc = 0, abandoned = 0;
  {
    FolderGuard guard(&b);
    while ((rc = RunBatch(&b)) == 0) {
      if (!fold) continue;
      fold = false;
      if (!d->ring[0]) {
        d->stride = (d->prod->bufleng + 7) & ~int64_t{7};
        for (int32_t k = 0; k < kRing; ++k) {
          d->ring[k] = static_cast<char*>(sqlmem(u->gcb, kBatchRows * d->stride, 0));
          d->ringgrp[k] = static_cast<Group**>(sqlmem(u->gcb, kBatchRows * (int64_t)sizeof(Group*), 0));
        }
        d->foldss = static_cast<SELM**>(sqlmem(u->gcb, kBatchRows * (int64_t)sizeof(SELM*), 0));
      }
      // The statement's code runs on the testing thread only when this
      // thread holds none of it.
      const bool split = !sqxcgholding(u->gcb) && Split(u, d);
      if (split) d->scanbuf = d->scan->buf;
      if (StartFolder(&folder, d, u->gcb, s->nssels, split)) b.f = &folder;
    }
    if (b.f && b.f->split) {
      StopFolder(b.f);
      const int32_t failed = b.f->failed;
      abandoned = b.f->abandoned;
      b.f = nullptr;
      EndSplit(d);
      if (failed != 0 && (rc == 0 || rc == SQX_RC_EOF || rc == SQX_RC_LATER)) rc = failed;
    }
  }
  d->prod->buf = keep;
  // A request abandoned inside the filter's routines on the testing thread
  // is abandoned here, as it would have been on this thread.
  if (abandoned != 0) hsabort(abandoned);
  if (rc == SQX_RC_LATER) {
    // Asked to stop before a row was read: the frame pushed here is where
    // the dispatcher answers it; run, it goes on with the next row.
    sqxpush(u->gcb, op, SQX_GETREC);
    return rc;
  }
  if (rc != SQX_RC_EOF) {
    d->failed = true;
    return rc < 0 ? rc : SQX_RC_INTERNAL;
  }
  // The groups whose first row the testing thread made get their order.
  for (int32_t i = 0; i < d->ngrp; ++i) {
    unsigned char rec[kMaxKeyBytes] = {};
    sortkey(rec, d->grp[i]->row, d->sorvn, d->sorvd, nullptr);
    memcpy(d->grp[i]->order, rec, sizeof rec);
  }
  std::sort(d->grp, d->grp + d->ngrp,
            [](const Group* a, const Group* b) { return memcmp(a->order, b->order, sizeof a->order) < 0; });
  d->built = true;
  d->next = 0;
  return 0;
}

}  // namespace

SUMDIRECT* sqxsumhset(SQLOP* op, SQSTEP* u, SUMR* s) {
  SQL_GCB* gcb = u->gcb;
  SQLOP* t = sqwget(op, 1);
  SQSTEP* in = Step(t);
  if ((s->attribs & SQX_ATTR_REMERGE) || s->ndsels > 0 || s->ngrpels < 1 || s->ngrpels > kMaxKeyBytes ||
      !s->in.sort_step || !t || t->code != SQL_SORT || !in || !in->stephook || gcb->opt.xlat)
    return nullptr;
  auto* sort = static_cast<SORT*>(in->stephook);
  SQXZSRT& z = sort->zsrt;
  SQSTEP* prod = z.src;
  if (!prod || !prod->step || !prod->fun || z.sorflags != 0 || z.sorvn != s->ngrpels || !z.sorvd ||
      prod->bufleng != in->bufleng || prod->bufleng <= 0)
    return nullptr;
  if (sqxcallssubq(gcb, sqwget(op, 2)) || sqxcallssubq(gcb, sqwget(op, 5)) || sqxcallssubq(gcb, sqwget(op, 6)))
    return nullptr;
  int32_t bytes = 0;
  for (int32_t i = 0; i < s->ngrpels; ++i) {
    const SORVDSTR& k = s->in.sorvd[i];
    if (k.type != 2 || k.leng < 1 || k.pos < 0 || k.pos + k.leng > prod->bufleng) return nullptr;
    bytes += k.leng;
    if (bytes > kMaxKeyBytes) return nullptr;
    // Every group column is a sort key and every sort key a group column:
    // the rows of a group have one key record, and the sort keeps them in
    // their input order.
    bool found = false;
    for (int32_t j = 0; j < z.sorvn && !found; ++j) found = SameKey(k, z.sorvd[j]);
    if (!found) return nullptr;
  }
  for (int32_t j = 0; j < z.sorvn; ++j) {
    bool found = false;
    for (int32_t i = 0; i < s->ngrpels && !found; ++i) found = SameKey(z.sorvd[j], s->in.sorvd[i]);
    if (!found) return nullptr;
  }
  int32_t order = 0;
  for (int32_t j = 0; j < z.sorvn; ++j) order += z.sorvd[j].leng;
  if (order != bytes || (prod->step->code != SQL_FIL && prod->step->code != SQL_SRC)) return nullptr;
  auto* d = static_cast<SUMDIRECT*>(sqlmem(gcb, sizeof(SUMDIRECT), 0));
  d->prodop = prod->step;
  d->prod = prod;
  d->fil = prod->step->code == SQL_FIL;
  d->nkey = s->ngrpels;
  for (int32_t i = 0; i < d->nkey; ++i) d->key[i] = s->in.sorvd[i];
  d->sorvd = z.sorvd;
  d->sorvn = z.sorvn;
  d->keybytes = bytes;
  d->at0 = d->at1 = -1;
  if (d->nkey <= 2 && d->key[0].leng == 1 && (d->nkey == 1 || d->key[1].leng == 1)) {
    d->at0 = d->key[0].pos;
    if (d->nkey == 2) d->at1 = d->key[1].pos;
  }
  d->inrow = sqxsaccrowok(s->ss, s->nssels, prod->bufleng, u);
  d->row = static_cast<char*>(sqlmem(gcb, prod->bufleng, 0));
  d->slot = static_cast<Group**>(sqlmem(gcb, (int64_t{1} << (8 * bytes)) * (int64_t)sizeof(Group*), 0));
  memset(d->slot, 0, ((size_t)1 << (8 * bytes)) * sizeof(Group*));
  return d;
}

void sqxsumhreset(SUMDIRECT* d) {
  if (!d) return;
  // Only the slots of the scan's groups were taken; the records stay for
  // the next scan.
  for (int32_t i = 0; i < d->ngrp; ++i) d->slot[Index(d, d->grp[i]->row)] = nullptr;
  d->ngrp = 0;
  d->next = 0;
  d->built = false;
  d->failed = false;
}

int32_t sqxsumgout(SQLOP* op, SQSTEP* u, SUMR* s, char* row, SELM* ss) {
  SQSTEP* in = Step(sqwget(op, 1));
  in->buf = row;
  u->source[1] = row;
  if (sqxsred(s->sfel, s->nsfels, ss, s->nssels, nullptr, 0, u) < 0) return SQX_RC_INTERNAL;
  const int32_t t = sqxsrtrow(op, u, &s->resume, '1');
  if (t == 2) return 2;
  if (t == SQX_RC_SUSPEND) return SQX_RC_INTERNAL;  // the lists call no subquery
  if (t < 0) return t;
  sqxotb2(u, u->buf);
  return 0;
}

int32_t sqxsumhget(SQLOP* op, SQSTEP* u, SUMR* s, SUMDIRECT* d) {
  if (d->failed) return SQX_RC_INTERNAL;
  if (!d->built) {
    const int32_t rc = Build(op, u, s, d);
    if (rc == SQX_RC_LATER) return SQX_RC_DONE;
    if (rc != 0) return rc;
  }
  while (d->next < d->ngrp) {
    Group* g = d->grp[d->next++];
    const int32_t t = sqxsumgout(op, u, s, g->row, g->ss);
    if (t != 2) return t;
  }
  s->finished = 1;
  return SQX_RC_EOF;
}
