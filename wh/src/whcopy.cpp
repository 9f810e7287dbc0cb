// Per-thread trees of the row interpreter: the scan for per-node state,
// deep copies without that state, and the tree a thread takes for a
// planned handle (and gives back).
//
// Locking: `scan_lock` guards the state-scan marks (WH_NF_SCANNED,
// WH_NF_STATE) on the roots of planned trees, which the first whevalprep
// sets while other evaluation threads may be starting; a planned tree is
// otherwise only read here.
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "hswstr.h"
#include "wh.h"

namespace {

pthread_mutex_t scan_lock = PTHREAD_MUTEX_INITIALIZER;

// A block of `n` bytes copied from `src` (calloc'd, with a spare byte).
void* Dup(const void* src, size_t n) {
  void* p = wh_calloc(1, n + 1);
  if (p && n > 0) memcpy(p, src, n);
  return p;
}

// Copies the fields of a leaf and gives it storage of its own.
hs_int32_t CopyLeaf(const SQLOP* s, SQLOP* d) {
  switch (s->code) {
    case SQL_LITC:
    case SQL_LABL: {
      const char* c = s->u.cleaf.c;
      if (!c || c == s->u.cleaf.string) {
        d->u.cleaf.c = c ? d->u.cleaf.string : nullptr;
        return 0;
      }
      int32_t n = s->u.cleaf.leng > 0 ? s->u.cleaf.leng : 0;
      d->u.cleaf.c = (char*)Dup(c, (size_t)n);
      return d->u.cleaf.c ? 0 : WH_RC_NOMEM;
    }
    case SQL_SETN:
    case SQL_SETC: {
      const SQLOP_SETLEAF* ss = &s->u.setleaf;
      if (!ss->p) return 0;
      size_t n = s->code == SQL_SETN ? ((size_t)(ss->num > 0 ? ss->num : 0) + 1) * sizeof(double)
                                     : (size_t)(ss->num > 0 ? ss->num : 0) * (size_t)(ss->len + 1) + 1;
      d->u.setleaf.p = Dup(ss->p, n);
      return d->u.setleaf.p ? 0 : WH_RC_NOMEM;
    }
    case SQL_FUNC: {
      d->u.func.par = nullptr;  // built on the copy's first row
      d->u.func.mem = nullptr;
      const W_STRING* w = (const W_STRING*)s->u.func.str;
      if (!w) return 0;
      int32_t cap = w->maxlen > 0 ? w->maxlen : 0;
      W_STRING* nw = (W_STRING*)wh_calloc(1, (size_t)cap + 16);
      if (!nw) return WH_RC_NOMEM;
      nw->maxlen = w->maxlen;
      nw->curlen = w->curlen;
      nw->data = (char*)nw + 16;
      d->u.func.str = nw;
      return 0;
    }
    default:
      return 0;
  }
}

// A node drawn from the pool with the fields of `s`, its own planning
// record (empty) and no per-node state.  The storage pointers it shares
// with `s` are cleared before anything can fail, so that a release of the
// copy never frees what `s` owns.
hs_int32_t CopyNode(const SQLOP* s, SQLOP** out) {
  SQLOP* d = nullptr;
  hs_int32_t rc = get_node(&d);
  if (rc != 0) return rc;
  void* info = d->nodeinfo;
  memcpy(d, s, sizeof *d);
  d->nodeinfo = info;
  d->next = nullptr;
  d->tmpptr = nullptr;
  if (s->code > SQL_LFHI) {
    d->u.node.narg = 0;
    memset(d->u.node.arg, 0, sizeof d->u.node.arg);
    d->u.node.ext = nullptr;
    *out = d;
    return 0;
  }
  switch (s->code) {
    case SQL_LITC:
    case SQL_LABL:
      d->u.cleaf.c = nullptr;
      break;
    case SQL_SETN:
    case SQL_SETC:
      d->u.setleaf.p = nullptr;
      break;
    case SQL_FUNC:
      d->u.func.par = nullptr;
      d->u.func.str = nullptr;
      break;
    default:
      break;
  }
  rc = CopyLeaf(s, d);
  if (rc != 0) {
    free_node(d, nullptr);
    return rc;
  }
  *out = d;
  return 0;
}

hs_int32_t Copy(SQLOP* s, SQLOP** out) {
  *out = nullptr;
  SQLOP* d = nullptr;
  hs_int32_t rc = CopyNode(s, &d);
  if (rc != 0) return rc;
  if (s->code > SQL_LFHI) {
    int32_t n = s->u.node.narg;
    for (int32_t i = 0; i < n && rc == 0; i++) {
      SQLOP* c = get_child(s, i);
      SQLOP* dc = nullptr;
      if (c) rc = Copy(c, &dc);
      if (rc == 0) {
        rc = set_child(d, i, dc);
        if (rc != 0) free_tree(&dc, nullptr);
      }
    }
    if (rc != 0) {
      free_tree(&d, nullptr);
      return rc;
    }
  }
  *out = d;
  return 0;
}

}  // namespace

extern "C" {

void chk4copytree(SQLOP* tree, int* flagit) {
  if (!tree || !flagit || tree->code <= SQL_LFHI) return;
  switch (tree->code) {
    case SQL_CONC:
    case SQL_LIKE:
    case SQL_NLKE:
    case SQL_FLST:
      *flagit = 1;
      return;
    default:
      break;
  }
  for (int32_t i = 0; i < tree->u.node.narg; i++) chk4copytree(get_child(tree, i), flagit);
}

hs_int32_t copytree(SQLOP* tree, SQLOP** newnode) {
  if (!newnode) return WH_RC_INVALID;
  *newnode = nullptr;
  if (!tree) return 0;
  hs_int32_t rc = Copy(tree, newnode);
  // Every failure of a copy is a shortage of memory.
  return rc == 0 ? 0 : WH_RC_NOMEM;
}

hs_int32_t whevalprep(WH_HANDLE* wh_handle, SQLOP** tree_handle, int32_t flags) {
  if (!wh_handle || !tree_handle) return WH_RC_INVALID;
  *tree_handle = nullptr;
  SQLOP* tree = wh_handle->tree;
  SQLOP* copy = nullptr;
  if ((flags & WH_NF_STATE) && tree) {
    pthread_mutex_lock(&scan_lock);
    if (!(tree->nodeflags & WH_NF_SCANNED)) {
      int state = 0;
      chk4copytree(tree, &state);
      if (state) tree->nodeflags |= WH_NF_STATE;
      tree->nodeflags |= WH_NF_SCANNED;
    }
    bool copyit = (tree->nodeflags & WH_NF_STATE) != 0;
    pthread_mutex_unlock(&scan_lock);
    if (copyit) {
      hs_int32_t rc = copytree(tree, &copy);
      if (rc != 0) return rc;
      copy->nodeflags |= WH_NF_COPY;
      tree = copy;
    }
  }
  if ((flags & WH_NF_JOIN) && wh_handle->xtree) {
    if (tree) {
      SQLOP* j = nullptr;
      hs_int32_t rc = get_node(&j);
      if (rc == 0) {
        j->code = SQL_LAND;
        j->u.node.narg = 2;
        j->u.node.arg[0] = wh_handle->xtree;
        j->u.node.arg[1] = tree;
        j->nodeflags = WH_NF_JOIN;
        tree = j;
      } else {
        free_tree(&copy, nullptr);
        return rc;
      }
    } else {
      tree = wh_handle->xtree;
    }
  }
  *tree_handle = tree;
  return 0;
}

hs_int32_t whevalterm(SQLOP* tree_handle, int32_t* termflags) {
  SQLOP* t = tree_handle;
  if (!t) return 0;
  if (t->nodeflags & WH_NF_JOIN) {
    SQLOP* rest = t->u.node.arg[1];
    // The joining node owns neither child.
    t->u.node.narg = 0;
    t->u.node.arg[0] = t->u.node.arg[1] = nullptr;
    free_node(t, nullptr);
    t = rest;
  }
  if (t && (t->nodeflags & WH_NF_COPY)) return free_tree(&t, termflags);
  return 0;
}

}  // extern "C"
