// Iterative traversal of a statement tree: the path from the start node to
// the current node lies on three stacks in the control block, one frame
// per node, with a separator frame (null node, the enclosing traversal's
// mode in its counter) opening each traversal.
#include <cstring>

#include "hs.h"
#include "sqlgcb.h"
#include "yp.h"

namespace {

// Frames added to the three stacks each time they are full.
constexpr int kStackStep = 30;

// A frame holds the node, the argument block now being read (the node itself at first) and the
// number of children already taken.
void Push(SQL_GCB* gcb, SQLOP* node) {
  if (gcb->trav.top + 1 >= gcb->trav.len)
    grow_tstack(gcb, &gcb->trav.rstack, &gcb->trav.rqq, &gcb->trav.rcount);
  int32_t top = ++gcb->trav.top;
  gcb->trav.rstack[top] = node;
  gcb->trav.rqq[top] = node;
  gcb->trav.rcount[top] = 0;
}

void Pop(SQL_GCB* gcb) {
  --gcb->trav.top;
  if (hsdebugbuild && gcb->trav.top < -1) xpslog("traversal TOP < -1");
}

// A new array of `n` entries of `size` bytes holding the old one's first
// `old` entries, or null.
void* Grown(void* from, long old, long n, long size) {
  void* p = xmalloc(XM_THREAD_POOL, n * size, XM_LENHDR);
  if (p && from) memcpy(p, from, (size_t)(old * size));
  return p;
}

}  // namespace

// All three new arrays must exist before an old one is freed, so a failure leaves the stacks
// whole. The code behind the failure branch relies on sqlmxit not returning, as it would install
// the null arrays.
void grow_tstack(SQL_GCB* gcb, SQLOP*** rstack, SQLOP*** rqq, int32_t** rcount) {
  long old = gcb->trav.len;
  long n = old + kStackStep;
  void* s = Grown(*rstack, old, n, sizeof(SQLOP*));
  void* q = s ? Grown(*rqq, old, n, sizeof(SQLOP*)) : nullptr;
  void* c = q ? Grown(*rcount, old, n, sizeof(int32_t)) : nullptr;
  if (!c) {
    // The old stacks stay; sqlterm frees them.
    if (s) xmfree(XM_THREAD_POOL, s, -1);
    if (q) xmfree(XM_THREAD_POOL, q, -1);
    sqlmxit(gcb);
  }
  if (*rstack) xmfree(XM_THREAD_POOL, *rstack, -1);
  if (*rqq) xmfree(XM_THREAD_POOL, *rqq, -1);
  if (*rcount) xmfree(XM_THREAD_POOL, *rcount, -1);
  gcb->trav.rstack = *rstack = (SQLOP**)s;
  gcb->trav.rqq = *rqq = (SQLOP**)q;
  gcb->trav.rcount = *rcount = (int32_t*)c;
  gcb->trav.len = (int32_t)n;
}

// The first call passes the negated mode in `dir`; later calls continue until null comes back.
// Mode bit 1 reports entering, bit 2 leaving, 1, 2 and 4 together also the steps between children,
// and 0x10 swaps the first two children of some nodes.
SQLOP* sqltrav(SQLTRV* trv) {
  SQL_GCB* gcb = trv->gcb;
  if (trv->dir < 0) {
    if (!trv->start) return nullptr;
    int32_t mode = -trv->dir;
    Push(gcb, nullptr);
    // The enclosing traversal's mode is parked in the separator, which lets a caller start a
    // traversal while another is running.
    gcb->trav.rcount[gcb->trav.top] = gcb->trav.dir;
    gcb->trav.dir = mode;
    trv->dir = mode;
    Push(gcb, trv->start);
    if (mode & 1) {
      trv->dir = SQL_TRV_ENTER;
      trv->i = 0;
      return trv->start;
    }
  }
  if (gcb->trav.top < 0) {
    if (hsdebugbuild) xpslog("SQLTRAV: TOP < 0 [%d] at entry.", (int)gcb->trav.top);
    return nullptr;
  }
  int32_t mode = gcb->trav.dir;
  for (;;) {
    int32_t top = gcb->trav.top;
    SQLOP* t = gcb->trav.rstack[top];
    if (!t) {
      // The separator: the traversal is over.
      gcb->trav.dir = gcb->trav.rcount[top];
      Pop(gcb);
      return nullptr;
    }
    int32_t narg = sqlnarg(t);
    int32_t k = gcb->trav.rcount[top];
    // The count moves on before the child is visited, so the parent's counter is already one ahead
    // while the child is current. A held count stays put.
    if (k < SQL_TRV_HOLD) gcb->trav.rcount[top] = k + 1;
    // The first two children trade places: count 0 takes argument 1 and count 1 takes argument 0.
    if ((mode & 0x10) && sqlisstep(t->code) && gcb->trav.rqq[top] == t && (k == 0 || k == 1) &&
        narg > 1)
      k = 1 - k;
    if (k >= narg) {
      // Equality holds once, since the count has moved on by the next call, which then pops the
      // node. A held node has a count past it and is popped without a leave report. Leaves are
      // reported here only if entering was not.
      if ((mode & 2) && k == narg && (t->code > SQL_LFHI || !(mode & 1))) {
        trv->dir = SQL_TRV_LEAVE;
        trv->i = k;
        return t;
      }
      Pop(gcb);
      top = gcb->trav.top;
      if (top < 0) return nullptr;
      SQLOP* p = gcb->trav.rstack[top];
      // With three children, the parent comes back after the first with `i` 1 and after the second
      // with `i` 2, but not after the last.
      if (p && p->code > SQL_LFHI && (mode & 7) == 7 && gcb->trav.rcount[top] < p->u.node.narg) {
        trv->dir = SQL_TRV_BETWEEN;
        trv->i = gcb->trav.rcount[top];
        return p;
      }
      continue;
    }
    // Arguments past SQL_NARG lie in chained blocks, so the block pointer advances at each
    // multiple.
    if (k > 0 && k % SQL_NARG == 0 && gcb->trav.rqq[top])
      gcb->trav.rqq[top] = gcb->trav.rqq[top]->u.node.ext;
    SQLOP* block = gcb->trav.rqq[top];
    SQLOP* child = block ? block->u.node.arg[k % SQL_NARG] : nullptr;
    // An empty argument is skipped without a report; its place in the count is used up.
    if (!child) continue;
    Push(gcb, child);
    if (mode & 1) {
      trv->dir = SQL_TRV_ENTER;
      trv->i = 0;
      return child;
    }
  }
}

// The current node's remaining children are skipped, and so is its leave report.
void sqlhold(SQL_GCB* gcb) {
  if (gcb->trav.top >= 0) gcb->trav.rcount[gcb->trav.top] = SQL_TRV_HOLD;
}

// One is taken off because the parent's count is already ahead. The result is the position in
// visiting order, which differs from the argument number where the first two are swapped.
void sqlup(SQL_GCB* gcb, SQLOP** node, int32_t* index) {
  int32_t top = gcb->trav.top;
  if (top <= 0) {
    *node = nullptr;
    *index = 0;
    return;
  }
  *node = gcb->trav.rstack[top - 1];
  *index = gcb->trav.rcount[top - 1] - 1;
}

// The way up may not cross a separator, but the target may be one, giving a null node with some
// other index; callers should test the node.
void sqlupn(SQL_GCB* gcb, int32_t n, SQLOP** node, int32_t* index) {
  int32_t top = gcb->trav.top;
  *node = nullptr;
  *index = -1;
  if (n < 0 || top < n) return;
  for (int32_t j = 0; j < n; ++j)
    if (!gcb->trav.rstack[top - j]) return;
  *node = gcb->trav.rstack[top - n];
  *index = gcb->trav.rcount[top - n] - 1;
}

// The count is kept, so children already taken from the old node are not visited again in `p`.
// Null holds the frame, as sqlhold does.
void sqltrst(SQL_GCB* gcb, SQLOP* p) {
  int32_t top = gcb->trav.top;
  if (top < 0) return;
  if (!p) {
    gcb->trav.rcount[top] = SQL_TRV_HOLD;
    return;
  }
  gcb->trav.rstack[top] = p;
  int32_t n = gcb->trav.rcount[top];
  if (n < sqlnarg(p)) {
    SQLOP* b = p;
    while (b && n >= SQL_NARG) {
      b = b->u.node.ext;
      n -= SQL_NARG;
    }
    gcb->trav.rqq[top] = b;
  }
}

// The start node is level 0, its child 1. With the separator at index 0 and the top at 2 the
// result is 1; empty stacks give -1.
int32_t sqltlvl(SQL_GCB* gcb) {
  int32_t j = gcb->trav.top;
  while (j >= 0 && gcb->trav.rstack[j]) --j;
  return gcb->trav.top - j - 1;
}

// Ends a traversal early by dropping its frames and separator and restoring the enclosing mode. It
// must be called while that traversal is still running, or it would drop the enclosing one.
void sqltxit(SQL_GCB* gcb) {
  int32_t top = gcb->trav.top - 1;
  while (top >= 0 && gcb->trav.rstack[top]) --top;
  if (top >= 0) {
    gcb->trav.dir = gcb->trav.rcount[top];
    --top;
  }
  gcb->trav.top = top;
}

// A negative `nup` asks for the start node of the current traversal and returns its distance. The
// slot address points into the stack, so it becomes stale once the stack grows.
int32_t sqlstkpeek(SQL_GCB* gcb, int32_t nup, SQLOP*** entry) {
  int32_t top = gcb->trav.top;
  if (nup >= 0) {
    if (top < nup) return -1;
    *entry = &gcb->trav.rstack[top - nup];
    return nup;
  }
  if (top < 0 || !gcb->trav.rstack[top]) return -1;
  int32_t j = top;
  while (j > 0 && gcb->trav.rstack[j - 1]) --j;
  *entry = &gcb->trav.rstack[j];
  return top - j;
}
