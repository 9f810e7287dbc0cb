// The user-format package table: lookup and loading of user formats by
// name, the threads' use vectors, release and sweep, and the routine and
// table of a user handle.
#include <pthread.h>

#include <cstring>

#include "vv.h"
#include "xf.h"
#include "xm.h"
#include "yf.h"
#include "yfint.h"
#include "yfrec.h"
#include "yp.h"

namespace {

constexpr long kHandle = 0xC0030000L;
constexpr int kGrow = 32;
constexpr int kCounted = 0x80;
constexpr int kMaxNest = 4;  // packages loaded inside the load of another

thread_local int tLoadDepth = 0;

// The vector's owner: the thread when it has a control block of its own,
// else the process (0): a vector inherited in a copied slot is not the
// thread's own and is never used or released by it.
uint64_t Me() { return vvxmpid() ? (uint64_t)pthread_self() : 0; }
XMPOOL* VecPool(uint64_t owner) { return owner ? XM_THREAD_POOL : XM_SUPV_POOL; }

long VecBytes(int n) { return (long)sizeof(XUSRVEC) + (long)n * (long)sizeof(XUSRTSK) + 32; }

XUSRTSK* Tasks(XUSRVEC* v) { return (XUSRTSK*)(v + 1); }

// The calling thread's own vector, or null.
XUSRVEC* OwnVector() {
  auto* v = (XUSRVEC*)vvgvlcb(10);
  return v && v->owner == Me() ? v : nullptr;
}

YFGCBSTR* Gcb() { return (YFGCBSTR*)vvgvgcb(9); }

void PadName(const char* name, int namel, char* out32) {
  memset(out32, ' ', 32);
  if (namel > 0) memcpy(out32, name, (size_t)namel);
}

// Drops the thread's hold on slot i.
void Release(FFGCB* f, XUSRTSK* t, int i) {
  if (!(t->flags & kCounted)) return;
  t->vectbl = nullptr;
  if (f->xusrgbl[i].usecount > 0) f->xusrgbl[i].usecount--;
  t->flags &= ~kCounted;
  t->usecount = 0;
}

void FreePackage(XUSRGBL* s) {
  if (s->usr) {
    if (s->usr->fmtitem)
      xmfree(XM_SUPV_POOL, s->usr->fmtitem, (long)(s->usr->nfmt + 1) * (long)sizeof(FMTITEM));
    xmfree(XM_SUPV_POOL, s->usr, sizeof(FMTUSR));
  }
  if (s->pfi) {
    if (s->pfi->headerp) xmpoold(s->pfi->headerp->poolptr);
    xmfree(XM_SUPV_POOL, s->pfi, sizeof(FMTCDTBL));
  }
  s->usr = nullptr;
  s->pfi = nullptr;
}

// Counts a use of slot `slot` by the calling thread; false without memory.
bool MarkUse(FFGCB* f, int slot) {
  XUSRTSK* t = yfugptr(f, 1);
  if (!t) return false;
  XUSRTSK& e = t[slot];
  if (!(e.flags & kCounted)) {
    f->xusrgbl[slot].usecount++;
    e.flags |= kCounted;
  }
  e.usecount++;
  e.vectbl = f->xusrgbl[slot].pfi;
  return true;
}

// The loaded table of a handle's slot for the calling thread: from its own
// use entry without a lock, else under the format mutex, taking a use so
// that the package stays loaded while the thread may apply it.
FMTCDTBL* Locate(int slot) {
  if (slot < 0) return nullptr;
  if (XUSRVEC* v = OwnVector(); v && v->owner != 0 && slot < v->n) {
    XUSRTSK& e = Tasks(v)[slot];
    if ((e.flags & kCounted) && e.vectbl) return e.vectbl;
  }
  YFGCBSTR* g = Gcb();
  if (!g) return nullptr;
  g->fmtmut.lock();
  FFGCB* f = &g->xfmtgbl;
  FMTCDTBL* t = nullptr;
  if (f->t == 1 && slot < f->m && f->xusrgbl[slot].pfi && MarkUse(f, slot)) t = f->xusrgbl[slot].pfi;
  g->fmtmut.unlock();
  return t;
}

}  // namespace

// ------------------------------------------------------------ package table

int yfuapkg(FFGCB* f) {
  int slot = -1;
  for (int i = f->p; i < f->m; ++i)
    if (!f->xusrgbl[i].usr && !f->xusrgbl[i].pfi) {
      slot = i;
      break;
    }
  if (slot < 0) {
    // Grow.  Readers never hold the array without the format mutex (they
    // keep their tables in their own use vectors), so the old one can go.
    const int m = f->m + kGrow;
    auto* n = (XUSRGBL*)xmalloc(XM_SUPV_POOL, (long)(m + 1) * (long)sizeof(XUSRGBL), XM_ZERO);
    if (!n) return -1;
    memcpy(n, f->xusrgbl, (size_t)(f->m + 1) * sizeof(XUSRGBL));
    xmfree(XM_SUPV_POOL, f->xusrgbl, (long)(f->m + 1) * (long)sizeof(XUSRGBL));
    f->xusrgbl = n;
    slot = f->m;
    f->m = m;
  }
  if (!yfugptr(f, 1)) return -1;
  memset(&f->xusrgbl[slot], 0, sizeof(XUSRGBL));
  return slot;
}

XUSRTSK* yfugptr(FFGCB* f, int mode) {
  XUSRVEC* v = OwnVector();
  if (v && v->n >= f->m) return Tasks(v);
  if (!v && mode == 0) return nullptr;
  const uint64_t me = Me();
  auto* n = (XUSRVEC*)xmalloc(VecPool(me), VecBytes(f->m), XM_ZERO);
  if (!n) return nullptr;
  n->n = f->m;
  n->owner = me;
  if (v) {
    memcpy(Tasks(n), Tasks(v), (size_t)v->n * sizeof(XUSRTSK));
    xmfree(VecPool(me), v, VecBytes(v->n));
  }
  vvsvlcb(10, n);
  return Tasks(n);
}

int yflbfmt(const char* name, int namel, int fmttype, FATTRSTR* attr, long* code) {
  // Built-in names are found without the format mutex, which is held here.
  if (xfnamebi(name, namel, fmttype, attr, code) == 0) return 0;
  return find_ufmt(name, namel, fmttype, attr, code);
}

int yfnofnd(const char* fmtname, int namel, int fmttype, FATTRSTR* fattrptr, long* fmtcode) {
  YFGCBSTR* g = Gcb();
  if (!g || tLoadDepth >= kMaxNest) return 1;
  FFGCB* f = &g->xfmtgbl;
  // An informat is read under "@" and its whole name: two informats that
  // differ in any character are different entries.
  char rname[34];
  int rl = 0;
  if (fmttype == 'I') rname[rl++] = '@';
  memcpy(rname + rl, fmtname, (size_t)namel);
  rl += namel;
  XFRWSTR rw;
  memset(&rw, 0, sizeof rw);
  rw.poolptr = (XMPOOL*)(intptr_t)-2;
  rw.loadfmtaslbl = 1;
  tLoadDepth++;
  int rc = yfrdfmt(rname, rl, &rw);
  tLoadDepth--;
  if (rc != 0) return 1;
  const int slot = yfuapkg(f);
  auto* usr = slot < 0 ? nullptr : (FMTUSR*)xmalloc(XM_SUPV_POOL, sizeof(FMTUSR), XM_ZERO);
  auto* items = usr ? (FMTITEM*)xmalloc(XM_SUPV_POOL, 2 * sizeof(FMTITEM), XM_ZERO) : nullptr;
  auto* tbl = items ? (FMTCDTBL*)xmalloc(XM_SUPV_POOL, sizeof(FMTCDTBL), XM_ZERO) : nullptr;
  if (!tbl) {
    if (items) xmfree(XM_SUPV_POOL, items, 2 * sizeof(FMTITEM));
    if (usr) xmfree(XM_SUPV_POOL, usr, sizeof(FMTUSR));
    xmpoold(rw.poolptr);
    return 1;
  }
  HEADSTR* h = rw.header;
  usr->nfmt = 1;
  usr->fmtitem = items;
  PadName(fmtname, namel, items[1].fmtname);
  items[1].fmtname[32] = '\0';
  FMTREC& r = items[1].fmtrec;
  r.fpack = (short)slot;
  r.fnum = 1;
  r.minw = h->h_min;
  r.maxw = h->h_max;
  r.defw = h->h_def;
  r.maxd = (short)(h->h_max - 1);
  tbl->fmtcat = fmttype == 'I' ? -3 : 3;
  tbl->headerp = h;
  tbl->rangeptr = rw.rp;
  tbl->labelptr = nullptr;
  tbl->usr = usr;
  XUSRGBL& s = f->xusrgbl[slot];
  s.usr = usr;
  s.pfi = tbl;
  s.flags = fmttype;
  memcpy(s.packname, items[1].fmtname, 8);
  if (fattrptr) memcpy(fattrptr, &r.minw, sizeof(FATTRSTR));
  if (fmtcode) *fmtcode = kHandle | slot;
  return 0;
}

extern "C" {

int find_ufmt(const char* fmtnamex, int fmtlen, int fmttype, FATTRSTR* fmtrec, long* fmtcode) {
  if (fmtcode) *fmtcode = 0;
  if (fmtlen < 0 || fmtlen > 32 || (!fmtnamex && fmtlen > 0)) return 1;
  if (fmttype != 'F' && fmttype != 'I') return 1;
  char name[32];
  PadName(fmtnamex, fmtlen, name);
  int nl = 32;
  while (nl > 0 && name[nl - 1] == ' ') nl--;
  if (nl == 0) return xfnamebi("F", 1, fmttype, fmtrec, fmtcode);
  YFGCBSTR* g = Gcb();
  if (!g || g->xfmtgbl.t != 1) return 1;
  FFGCB* f = &g->xfmtgbl;
  int slot = -1;
  for (int i = f->p; i < f->m && slot < 0; ++i) {
    const XUSRGBL& s = f->xusrgbl[i];
    if (!s.usr || s.flags != fmttype) continue;
    for (int k = 1; k <= s.usr->nfmt; ++k)
      if (memcmp(s.usr->fmtitem[k].fmtname, name, 32) == 0) {
        slot = i;
        if (fmtrec) memcpy(fmtrec, &s.usr->fmtitem[k].fmtrec.minw, sizeof(FATTRSTR));
        break;
      }
  }
  if (slot < 0) {
    long code = 0;
    if (yfnofnd(name, nl, fmttype, fmtrec, &code) != 0) return 1;
    slot = (int)(code & 0xFFFF);
    xpslog("%3zRYXO user format/informat %32b is experimental in this release", name);
  }
  if (fmtcode) {
    if (!MarkUse(f, slot)) return 1;
    *fmtcode = kHandle | slot;
  }
  return 0;
}

int yfloctb(long* code, int* fmtcat, FMTREC** fmtrec, FMTCDTBL** tabl, u_igfptr* fmtr) {
  if (fmtcat) *fmtcat = 0;
  if (fmtrec) *fmtrec = nullptr;
  if (tabl) *tabl = nullptr;
  if (fmtr) *fmtr = nullptr;
  if (!code || !(*code & XF_USER_BIT)) return 1;
  FMTCDTBL* t = Locate((int)(*code & 0xFFFF));
  if (!t) return 1;
  if (fmtcat) *fmtcat = (int)((*code >> 16) & 0xF);
  if (fmtrec && t->usr) *fmtrec = &t->usr->fmtitem[1].fmtrec;
  if (tabl) *tabl = t;
  if (fmtr) *fmtr = yfroutine(t);
  return 0;
}

int yfxfa2(int pack, int func, long, u_igfptr* fmtrtn, void** fmttable, FATTRSTR** fattrptr) {
  if (fmtrtn) *fmtrtn = nullptr;
  if (fmttable) *fmttable = nullptr;
  if (fattrptr) *fattrptr = nullptr;
  FMTCDTBL* t = Locate(pack);
  if (!t || !t->usr || func < 1 || func > t->usr->nfmt) return 1;
  if (fmtrtn) *fmtrtn = yfroutine(t);
  if (fmttable) *fmttable = t;
  if (fattrptr) *fattrptr = reinterpret_cast<FATTRSTR*>(&t->usr->fmtitem[func].fmtrec.minw);
  return 0;
}

void yfdel(int delcode, void* yfgcbptr, void* yfloadptr) {
  auto* g = (YFGCBSTR*)(yfgcbptr ? yfgcbptr : vvgvgcb(9));
  if (!g) return;
  g->fmtmut.lock();
  FFGCB* f = &g->xfmtgbl;
  if (f->xusrgbl) {
    if (delcode == 999) {
      auto* v = (XUSRVEC*)yfloadptr;
      // Only the thread's own vector: one inherited in a copied slot
      // belongs to another thread.
      if (v && v->owner == Me()) {
        const int n = v->n < f->m ? v->n : f->m;
        for (int i = 0; i < n; ++i) Release(f, &Tasks(v)[i], i);
      }
    } else {
      const int slot = delcode & 0xFFFF;
      XUSRTSK* t = yfugptr(f, 1);
      if (t && slot < f->m && t[slot].usecount > 0 && --t[slot].usecount == 0)
        Release(f, &t[slot], slot);
    }
    for (int i = 0; i < f->m; ++i)
      if (f->xusrgbl[i].usecount == 0 && f->xusrgbl[i].pfi) FreePackage(&f->xusrgbl[i]);
  }
  g->fmtmut.unlock();
}

void yfterm(FFGCB* f) {
  if (!f->xusrgbl) return;
  for (int i = 0; i < f->m; ++i)
    if (f->xusrgbl[i].pfi || f->xusrgbl[i].usr) FreePackage(&f->xusrgbl[i]);
}

}  // extern "C"
