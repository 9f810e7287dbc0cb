// INTERIM data-set access layer blocks and libref look-up; see xh.h and xx.h.
#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "xh.h"
#include "xx.h"
#include "yp.h"

namespace {

// Has no static initialiser, unlike gLibLock: it exists only between xhgblinit and xhgblterm.
pthread_mutex_t gEngineListLock;

// The assigned librefs: the name and a copy of the physical name.
struct Lib {
  Lib* next;
  char libname[8];
  char engname[8];
  // Owned by the node: an allocation of physl + 1 bytes, freed whenever the node is.
  char* phys;
  int32_t physl;
};

// Guards gLibs and the links between its nodes; Find takes no lock itself, so its callers hold
// this one.
pthread_mutex_t gLibLock = PTHREAD_MUTEX_INITIALIZER;
Lib* gLibs = nullptr;

// The libref blank padded to 8 characters (a NUL ends it early).
void Padded(const char* in, char* out) {
  memset(out, ' ', 8);
  if (!in) return;
  for (int i = 0; i < 8 && in[i]; i++) out[i] = in[i];
}

// Answers the address of the link that points to the node, so a caller removes it with one
// assignment, at the head as well. All 8 bytes are compared, so name must be padded and in the
// same case.
Lib** Find(const char* name) {
  for (Lib** p = &gLibs; *p; p = &(*p)->next)
    if (memcmp((*p)->libname, name, 8) == 0) return p;
  return nullptr;
}

}  // namespace

extern "C" {

int xhgblinit(void) {
  int e = pthread_mutex_init(&gEngineListLock, nullptr);
  return e == 0 ? 0 : HS_RC_SYSCALL;
}

void xhgblterm(void) { pthread_mutex_destroy(&gEngineListLock); }

int32_t xhlasgn(const char* libref, const char* engname, const char* phys, int32_t physl,
                int32_t, const char*) {
  if (!libref || !phys || physl < 0 || physl > 65536) return (int32_t)0x8001000b;
  char name[8];
  Padded(libref, name);
  // Padded turns a null or empty name into blanks, so this refuses those as well as a name that
  // starts with a blank.
  if (name[0] == ' ') return (int32_t)0x8001000b;
  // Both allocations come before the lock and before the old entry is touched, so running out of
  // memory leaves an existing assignment as it was.
  char* copy = (char*)malloc((size_t)physl + 1);
  Lib* lib = (Lib*)calloc(1, sizeof(Lib));
  if (!copy || !lib) {
    free(copy);
    free(lib);
    return HS_RC_NOCAT;
  }
  memcpy(copy, phys, (size_t)physl);
  copy[physl] = '\0';
  memcpy(lib->libname, name, 8);
  Padded(engname, lib->engname);
  lib->phys = copy;
  lib->physl = physl;
  pthread_mutex_lock(&gLibLock);
  // An earlier assignment of the same libref is replaced, which keeps each name in the list at
  // most once.
  Lib** old = Find(name);
  if (old) {
    Lib* o = *old;
    *old = o->next;
    free(o->phys);
    free(o);
  }
  lib->next = gLibs;
  gLibs = lib;
  pthread_mutex_unlock(&gLibLock);
  return 0;
}

int32_t xhldasn(const char* libref) {
  char name[8];
  Padded(libref, name);
  pthread_mutex_lock(&gLibLock);
  Lib** p = Find(name);
  Lib* o = p ? *p : nullptr;
  if (o) *p = o->next;
  // Once unlinked, the node can no longer be found through the list, so it is freed after the lock
  // is released.
  pthread_mutex_unlock(&gLibLock);
  if (!o) return XH_RC_NOLIB;
  free(o->phys);
  free(o);
  return 0;
}

int32_t xhlinfo(XHLINFO* info) {
  if (!info) return (int32_t)0x8001000b;
  char name[8];
  // The name is taken as it stands, without padding: "WORK" must arrive with four blanks behind
  // it, since NULs there would not match.
  memcpy(name, info->libname, 8);
  pthread_mutex_lock(&gLibLock);
  Lib** p = Find(name);
  if (p) {
    Lib* l = *p;
    memcpy(info->engname, l->engname, 8);
    // This is the stored pointer, not a copy: it ends when the libref is assigned again or
    // deassigned.
    info->phs_name = l->phys;
    info->phs_len = l->physl;
    info->attrib = nullptr;
    info->flags = 0;
    info->lib_handle = l;
    memset(info->filefmt, ' ', 8);
    info->mactbl = nullptr;
    info->conn_string = nullptr;
    info->usertok = nullptr;
  }
  pthread_mutex_unlock(&gLibLock);
  // After the unlock p serves only as a found flag and is not followed.
  if (!p) {
    xrmksub(1, name, 8);
    return XH_RC_NOLIB;
  }
  return 0;
}

XH_GCB* xhinit(void) {
  XMPOOL* pool = xmpoolc(1000, 100, 0);
  if (!pool) return nullptr;
  XH_GCB* gcb = (XH_GCB*)xmalloc(pool, sizeof(XH_GCB), XM_ZERO);
  if (gcb && pthread_mutex_init(&gcb->lock, nullptr) != 0) {
    xmfree(pool, gcb, sizeof(XH_GCB));
    gcb = nullptr;
  }
  // Reached with a null gcb both when the allocation failed and when the mutex could not be made,
  // so the pool is given back in one place.
  if (!gcb) {
    xmpoold(pool);
    return nullptr;
  }
  memcpy(gcb->tag, "XHGC", 4);
  gcb->pool = pool;
  return gcb;
}

// The block is given back before its pool goes, so that nothing is left
// behind whichever pool manager is linked.
void xhterm(XH_GCB* gcb) {
  if (!gcb) return;
  // The pool's address lives inside the block, so it has to be read before the block is freed.
  XMPOOL* pool = gcb->pool;
  pthread_mutex_destroy(&gcb->lock);
  xmfree(pool, gcb, sizeof(XH_GCB));
  xmpoold(pool);
}

XX_GCB* xxinit(void) {
  XX_GCB* gcb = (XX_GCB*)xmalloc(XM_SUPV_POOL, sizeof(XX_GCB), XM_ZERO | XM_LENHDR);
  if (!gcb) return nullptr;
  if (pthread_mutex_init(&gcb->lock, nullptr) != 0) {
    // Blocks allocated with XM_LENHDR are freed with -1 in place of a size, here and in xxterm.
    xmfree(XM_SUPV_POOL, gcb, -1);
    return nullptr;
  }
  memcpy(gcb->tag, "XXGC", 4);
  return gcb;
}

void xxterm(XX_GCB* gcb) {
  if (!gcb) return;
  // The mutex is part of the block, so it is destroyed first; no thread may still hold it or wait
  // for it.
  pthread_mutex_destroy(&gcb->lock);
  xmfree(XM_SUPV_POOL, gcb, -1);
}

}  // extern "C"
