// WHERE nodes, handles and memory: the node-pair pool, child slots with
// their extension blocks, the release of nodes and trees with the storage
// they own, the WHERE handle, and the subsystem's global start and end.
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "fnc.h"
#include "ixfw.h"
#include "wh.h"

namespace {

// One pool record: the node and its planning record.
struct NodePair {
  SQLOP node;
  wh_node_t info;
};

#define WH_CHUNKPAIRS 20

struct chunk_t {
  chunk_t* next;
  NodePair pairs[WH_CHUNKPAIRS];
};

// The pool; node_lock guards every field.
pthread_mutex_t node_lock = PTHREAD_MUTEX_INITIALIZER;
SQLOP* free_nodes = nullptr;
chunk_t* chunk_list = nullptr;
int64_t nchunks = 0;
int64_t nfree = 0;
bool started = false;

void Release(void* p) { free(p); }

// Releases what the planning record owns.
void ReleaseInfo(wh_node_t* w) {
  wh_idx_t* x = &w->idx;
  Release(x->keystrs);
  x->keystrs = nullptr;
  Release(x->key.nodes);
  x->key.nodes = nullptr;
  if (x->key.tsm) {
    for (int32_t i = 0; i < x->key.numthreads; i++) {
      Release(x->key.tsm[i].vds);
      Release(x->key.tsm[i].keybuf);
      Release(x->key.tsm[i].setptrs);
    }
    Release(x->key.tsm);
    x->key.tsm = nullptr;
  }
  if (x->preevalpvt && x->ixh && x->ixh->fp.preevalcln) x->ixh->fp.preevalcln(x->ixh, x->preevalpvt);
  x->preevalpvt = nullptr;
  if (x->ixh && (x->flags & WH_IDXF_OPENED)) ix_common_close(x->ixh);
  x->ixh = nullptr;
  Release(w->normkeypart);
  w->normkeypart = nullptr;
}

// Releases the storage of a leaf.
void ReleaseLeaf(SQLOP* n, int32_t* flags) {
  switch (n->code) {
    case SQL_LITC:
    case SQL_LABL: {
      char* c = n->u.cleaf.c;
      if (c && c != n->u.cleaf.string && (void*)c != n->tmpptr) Release(c);
      n->u.cleaf.c = nullptr;
      break;
    }
    case SQL_SETN:
    case SQL_SETC:
      Release(n->u.setleaf.p);
      n->u.setleaf.p = nullptr;
      break;
    case SQL_FUNC: {
      FNCPAR* par = n->u.func.par;
      if (par) {
        long argc = par->par[0].loc.argc;
        for (long i = 1; i <= argc; i++) Release(par->par[i].loc.uloc);
        if (flags && n->u.func.namelen >= 6 && memcmp(n->u.func.name, "RANUNI", 6) == 0 &&
            par->fstate.fflags < 0)
          *flags |= 1;
        Release(par);
        n->u.func.par = nullptr;
      }
      Release(n->u.func.str);
      n->u.func.str = nullptr;
      break;
    }
    default:
      break;
  }
}

// The block holding child i (i reduced to its slot), creating the next
// extension when the slot lies in the block just after the last one.
// Frees of nodes and new chunks: a cursor over a node's blocks
// (get_child's) holds only while the count stands.
std::atomic<uint64_t> node_moves{0};

// The block last reached past the first, per thread: a loop over the
// children of a long list goes on from it instead of walking the chain
// from the start for every child.
struct Cursor {
  const SQLOP* node = nullptr;
  const SQLOP* first = nullptr;
  SQLOP* blk = nullptr;
  int32_t base = 0;  // the index of blk's slot 0
  uint64_t moves = 0;
};
thread_local Cursor t_cursor;

hs_int32_t Block(SQLOP* node, int32_t* i, bool create, SQLOP** block) {
  SQLOP* b = node;
  while (*i >= SQL_NARG) {
    *i -= SQL_NARG;
    if (!b->u.node.ext) {
      if (!create || *i >= SQL_NARG) return WH_RC_INVALID;
      SQLOP* e = nullptr;
      hs_int32_t rc = get_node(&e);
      if (rc != 0) return rc;
      b->u.node.ext = e;
    }
    b = b->u.node.ext;
  }
  *block = b;
  return 0;
}

}  // namespace

extern "C" {

void* (*wh_calloc)(size_t n, size_t size) = calloc;

// ------------------------------------------------------------ global state
hs_int32_t wh_initmem(void) {
  pthread_mutex_lock(&node_lock);
  started = true;
  pthread_mutex_unlock(&node_lock);
  return 0;
}

hs_int32_t wh_termmem(void) {
  pthread_mutex_lock(&node_lock);
  chunk_t* c = chunk_list;
  chunk_list = nullptr;
  free_nodes = nullptr;
  nchunks = 0;
  nfree = 0;
  started = false;
  pthread_mutex_unlock(&node_lock);
  while (c) {
    chunk_t* n = c->next;
    free(c);
    c = n;
  }
  return 0;
}

hs_int32_t whgblinit(void) {
  whhooks();
  hs_int32_t rc = wh_initmem();
  if (rc != 0) return rc;
  return gsinit();
}

hs_int32_t whgblterm(void) {
  hs_int32_t result = 0;
  hs_int32_t rc = gsterm();
  if (rc != 0) {
    hsprint("gsterm failed: error=%s\n", hsstrer(rc));
    result = rc;
  }
  rc = wh_termmem();
  if (rc != 0) {
    hsprint("wh_termmem failed: error=%s\n", hsstrer(rc));
    result = rc;
  }
  return result;
}

void wh_poolstat(int64_t* chunks, int64_t* frees) {
  pthread_mutex_lock(&node_lock);
  if (chunks) *chunks = nchunks;
  if (frees) *frees = nfree;
  pthread_mutex_unlock(&node_lock);
}

void wh_assertion_failure(const char* file, int line) {
  const char* f = file ? file : "";
  const char* slash = strrchr(f, '/');
  if (slash) f = slash + 1;
  const char* dot = strchr(f, '.');
  int n = dot ? (int)(dot - f) : (int)strlen(f);
  hsprint("WH Assertion failed in file %.*s, line %d\n", n, f, line);
}

// ------------------------------------------------------------------ nodes
hs_int32_t get_node(SQLOP** node) {
  if (!node) return WH_RC_INVALID;
  *node = nullptr;
  pthread_mutex_lock(&node_lock);
  if (!free_nodes) {
    node_moves.fetch_add(1, std::memory_order_relaxed);
    chunk_t* c = (chunk_t*)wh_calloc(1, sizeof(chunk_t));
    if (!c) {
      pthread_mutex_unlock(&node_lock);
      return WH_RC_NOMEM;
    }
    c->next = chunk_list;
    chunk_list = c;
    nchunks++;
    for (int i = 0; i < WH_CHUNKPAIRS; i++)
      c->pairs[i].node.next = i + 1 < WH_CHUNKPAIRS ? &c->pairs[i + 1].node : nullptr;
    free_nodes = &c->pairs[0].node;
    nfree += WH_CHUNKPAIRS;
  }
  SQLOP* n = free_nodes;
  free_nodes = n->next;
  nfree--;
  pthread_mutex_unlock(&node_lock);
  NodePair* p = (NodePair*)n;
  memset(p, 0, sizeof *p);
  p->node.nodeinfo = &p->info;
  *node = &p->node;
  return 0;
}

hs_int32_t free_node(SQLOP* node, int32_t* flags) {
  if (!node) return WH_RC_INVALID;
  if (node->code == SQL_CONC) {
    Release(node->tmpptr);
    node->tmpptr = nullptr;
  } else if (node->code == SQL_SET) {
    free(node->tmpptr);  // an IN list's sorted lookup (wheval.cpp)
    node->tmpptr = nullptr;
  } else if (node->code == SQL_LIKE || node->code == SQL_NLKE) {
    whlikefree((LIKE**)&node->tmpptr);
  }
  if (node->nodeinfo) ReleaseInfo((wh_node_t*)node->nodeinfo);
  if (node->code <= SQL_LFHI) ReleaseLeaf(node, flags);
  node_moves.fetch_add(1, std::memory_order_relaxed);
  pthread_mutex_lock(&node_lock);
  node->next = free_nodes;
  free_nodes = node;
  nfree++;
  pthread_mutex_unlock(&node_lock);
  return 0;
}

hs_int32_t set_child(SQLOP* node, int32_t i, SQLOP* child) {
  if (!node || i < 0 || i > node->u.node.narg) return WH_RC_INVALID;
  int32_t slot = i;
  SQLOP* b = nullptr;
  hs_int32_t rc = Block(node, &slot, true, &b);
  if (rc != 0) return rc;
  b->u.node.arg[slot] = child;
  if (i == node->u.node.narg) node->u.node.narg++;
  return 0;
}

hs_int32_t add_child(SQLOP* node, SQLOP** last, SQLOP* child) {
  if (!node || !last || node->code <= SQL_LFHI) return WH_RC_INVALID;
  const int32_t i = node->u.node.narg;
  SQLOP* b = *last;
  if (!b) {
    int32_t slot = i > 0 ? i - 1 : 0;
    hs_int32_t rc = Block(node, &slot, false, &b);
    if (rc != 0) return rc;
  }
  if (i > 0 && i % SQL_NARG == 0) {
    if (!b->u.node.ext) {
      SQLOP* e = nullptr;
      hs_int32_t rc = get_node(&e);
      if (rc != 0) return rc;
      b->u.node.ext = e;
    }
    b = b->u.node.ext;
  }
  b->u.node.arg[i % SQL_NARG] = child;
  node->u.node.narg = i + 1;
  *last = b;
  return 0;
}

SQLOP* get_child(SQLOP* node, int32_t i) {
  if (!node || i < 0 || i > node->u.node.narg) return nullptr;
  if (i >= SQL_NARG && i < node->u.node.narg) {
    Cursor& c = t_cursor;
    SQLOP* b = node;
    int32_t base = 0;
    const uint64_t moves = node_moves.load(std::memory_order_relaxed);
    if (c.node == node && c.first == node->u.node.ext && c.moves == moves && c.base <= i) {
      b = c.blk;
      base = c.base;
    }
    while (i - base >= SQL_NARG) {
      b = b->u.node.ext;
      if (!b) return nullptr;
      base += SQL_NARG;
    }
    c = Cursor{node, node->u.node.ext, b, base, moves};
    return b->u.node.arg[i - base];
  }
  int32_t slot = i;
  SQLOP* b = nullptr;
  if (Block(node, &slot, false, &b) != 0) return nullptr;
  return b->u.node.arg[slot];
}

hs_int32_t free_tree(SQLOP** place, int32_t* flags) {
  if (!place) return WH_RC_INVALID;
  SQLOP* t = *place;
  if (!t) return 0;
  if (t->code <= SQL_LFHI) {
    hs_int32_t rc = free_node(t, flags);
    if (rc == 0) *place = nullptr;
    return rc;
  }
  int32_t n = t->u.node.narg;
  SQLOP* b = t;
  for (int32_t i = 0; i < n; i++) {
    int32_t slot = i % SQL_NARG;
    if (b->u.node.arg[slot]) {
      hs_int32_t rc = free_tree(&b->u.node.arg[slot], flags);
      if (rc != 0) return rc;
    }
    if (slot == SQL_NARG - 1 && i + 1 < n) {
      // The link is read before the block goes back to the shared free
      // list, where another thread may take it at once.
      SQLOP* ext = b->u.node.ext;
      if (b != t) free_node(b, flags);
      b = ext;
      if (!b) break;
    }
  }
  // Extension blocks past the last child, if any, go too.
  SQLOP* rest = b ? b->u.node.ext : nullptr;
  if (b && b != t) free_node(b, flags);
  while (rest) {
    SQLOP* nx = rest->u.node.ext;
    free_node(rest, flags);
    rest = nx;
  }
  hs_int32_t rc = free_node(t, flags);
  if (rc == 0) *place = nullptr;
  return rc;
}

// ----------------------------------------------------------------- handle
hs_int32_t get_handle(WH_HANDLE** handle) {
  if (!handle) return WH_RC_INVALID;
  *handle = (WH_HANDLE*)wh_calloc(1, sizeof(WH_HANDLE));
  return *handle ? 0 : WH_RC_NOMEM;
}

hs_int32_t free_handle(WH_HANDLE* handle) {
  if (!handle) return WH_RC_INVALID;
  if (handle->seglist) ixfreel(handle->seglist);
  free(handle);
  return 0;
}

}  // extern "C"
