// The dispatching layer of filerefs: bindings of logical names to access
// methods, the methods present, the open files and directories, and the
// routing of every call to the bound method's entry; see xx.h.
#include <pthread.h>

#include <cstring>

#include "vv.h"
#include "vzmp.h"
#include "wx.h"
#include "xm.h"
#include "xx.h"
#include "zstr.h"

namespace {

// Routes calls on logical names and open handles to the access method bound to the name. The lists
// of bindings, methods and open files in the XX_GCB are shared and guarded by its lock. A call by
// name finds its AMMCB through BoundOf, which binds the default method when the name has none,
// then calls the entry in that method's AMENT. An open wraps the method's handle in an XXFCB, and
// later calls reach the method through that record until a close removes it. xxinit must have
// built the block first, and xxterm takes everything down.
constexpr long kAssigned = 1;  // AMLOG.flags: assigned through xxasgn
constexpr long kOwnVector = 1; // XXFCB.flags: the vector made here is used

// Names are blank-padded to 8 characters because yxaqam compares them with memcmp. The last entry
// is all blanks.
const char* const kDevices[] = {"DUMMY   ", "GTERM   ", "PRINTER ", "MESSAGE ", "TERMINAL",
                                "TAPE    ", "DISK    ", "PLOTTER ", "        "};

// Can return null, so each caller tests the result before touching the lock.
XX_GCB* Block() { return (XX_GCB*)vvgvlcb(8); }

// The zeroing matters: a new AMLOG starts with kAssigned clear, an AMENT slot that is not filled
// reads as not supported, and the esvec of a directory's XXFCB stays null.
void* Supv(long len) { return xmalloc(XM_SUPV_POOL, len, XM_ZERO | XM_LENHDR); }
// Accepts null, which lets error paths and yxaclos pass pointers that were never allocated.
void Unsupv(void* p) {
  if (p) xmfree(XM_SUPV_POOL, p, -1);
}

// The 8 characters of a name, upper-cased; false for a blank name.
bool Upper8(const char* in, char* out) {
  // Null gives all blanks and so false; a longer name is cut to 8 characters. For example "abc"
  // becomes "ABC" followed by five blanks. Bindings are stored in this form, so a lookup must go
  // through here first.
  memset(out, ' ', 8);
  if (in) memcpy(out, in, strnlen(in, 8));
  zstrup(out, 8);
  return !vzAL(' ', out, 8);
}

// Needs a name already put through Upper8, and the lock held. The list is circular with its head
// inside the block, so the walk ends on coming back to the head. The cast from HS_LIST relies on
// link being the first member of AMLOG; the same holds for AMMCB and XXFCB.
AMLOG* FindLog(XX_GCB* x, const char* up) {
  for (HS_LIST* e = x->logicals.next; e != &x->logicals; e = e->next)
    if (memcmp(((AMLOG*)e)->logical, up, 8) == 0) return (AMLOG*)e;
  return nullptr;
}

// The bound method of a name.
int32_t yxal2am(XX_GCB* x, const char* name, AMMCB** ammcb) {
  char up[8];
  // A blank name is told apart from an unbound one because Bound makes a default binding only for
  // WX_RC_NOTASGN.
  if (!Upper8(name, up)) return WX_RC_BADNAME;
  AMLOG* l = FindLog(x, up);
  if (!l) return WX_RC_NOTASGN;
  *ammcb = l->ammcb;
  return 0;
}

// A method by name.
int32_t yxam2am(XX_GCB* x, const char* method, AMMCB** ammcb) {
  // The name must be 8 characters, blank-padded, since it is compared by memcmp.
  if (vzAL(' ', method, 8)) return WX_RC_NOMETHOD;
  // The first pass looks for the name itself. If a nickname translates it, the second pass looks
  // for the translated name; the loop then ends, so a nickname that leads to another nickname is
  // not followed further and a circle cannot loop forever.
  for (int pass = 0; pass < 2; pass++) {
    for (HS_LIST* e = x->methods.next; e != &x->methods; e = e->next)
      if (memcmp(((AMMCB*)e)->method, method, 8) == 0) {
        *ammcb = (AMMCB*)e;
        return 0;
      }
    // Then through the nicknames (the table stays empty).
    bool found = false;
    for (int32_t i = 0; i < x->numnicknames && x->nicknames; i++)
      if (memcmp(x->nicknames[i].nickname, method, 8) == 0) {
        method = x->nicknames[i].method;
        found = true;
        break;
      }
    if (!found) break;
  }
  return WX_RC_NOMETHOD;
}

// Reached from yxaqam when the method list has no match. Only the default method's name can be
// satisfied, with basemethod; another name gives WX_RC_NOTSUP, so an unknown device type is
// reported that way and not as WX_RC_NOMETHOD.
int32_t yxaload(XX_GCB* x, const char* method, AMMCB** ammcb) {
  if (memcmp(method, x->defam, 8) == 0 && x->basemethod) {
    *ammcb = x->basemethod;
    return 0;
  }
  return WX_RC_NOTSUP;
}

// Chooses a method for a name and device type.
int32_t yxaqam(XX_GCB* x, const char* devicetype, AMMCB** ammcb) {
  // Picks the method name first, then finds its record. A null, empty or blank device type means
  // the default method.
  char method[8];
  bool named = false;
  if (devicetype && devicetype[0] != ' ' && devicetype[0] != 0) {
    char dt[8];
    memset(dt, ' ', 8);
    memcpy(dt, devicetype, strnlen(devicetype, 8));
    bool standard = false;
    for (const char* d : kDevices)
      if (memcmp(dt, d, 8) == 0) standard = true;
    // With no nicknames, "DISK" is a standard device and goes to the default method, while "FOO"
    // is taken as a method name. Once nicknames exist, even "DISK" is tried as a name, so that a
    // nickname can redirect it.
    if (x->numnicknames > 0 || !standard) {
      memcpy(method, dt, 8);
      named = true;
    }
  }
  if (!named) memcpy(method, memcmp(x->defam, "ZULXBAM ", 8) != 0 ? x->defam : "ZULXBAM ", 8);
  int32_t rc = yxam2am(x, method, ammcb);
  if (rc == WX_RC_NOMETHOD) rc = yxaload(x, method, ammcb);
  return rc;
}

// Frees the record whatever its usecount says, so the caller must know that no binding still
// points to it. The lock must be held once the block is in use.
void yxaunld(AMMCB* m) {
  hslunlink(&m->link);
  Unsupv(m->ament);
  Unsupv(m);
}

// Records a binding.
int32_t yxaasgn(XX_GCB* x, const char* name, AMMCB* ammcb) {
  // Needs the lock held. Keeps usecount equal to the number of bindings that point to a method,
  // plus the one xxinit adds for the base method.
  char up[8];
  if (!Upper8(name, up)) return WX_RC_BADNAME;
  AMLOG* l = FindLog(x, up);
  if (l) {
    AMMCB* old = l->ammcb;
    if (old != ammcb) {
      // The name moves to another method, so the old one loses a user and is unloaded when that
      // was its last.
      old->usecount--;
      if (old->usecount <= 0) yxaunld(old);
    } else {
      // There is no unload test here: with a single binding the count goes from 1 to 0 and back to
      // 1, and unloading at 0 would free the method that is being bound again.
      old->usecount--;  // raised again below
    }
  } else {
    l = (AMLOG*)Supv(sizeof(AMLOG));
    if (!l) {
      // xxasgn calls the method's amasgn before recording the binding, so when no record can be
      // made the method is asked to drop the name again.
      if (ammcb->ament->amdasgn.entryp) ammcb->ament->amdasgn.entryp(name);
      return WX_RC_NOMEM;
    }
    memcpy(l->tag, "AMLO", 4);
    hslinstail(&x->logicals, &l->link);
  }
  // From here on a new and an existing record are treated alike. The flags are left alone; xxasgn
  // sets kAssigned itself.
  memcpy(l->logical, up, 8);
  l->ammcb = ammcb;
  l->ament = ammcb->ament;
  ammcb->usecount++;
  return 0;
}

// Drops a binding.
int32_t yxadasg(XX_GCB* x, const char* name) {
  char up[8];
  if (!Upper8(name, up)) return WX_RC_BADNAME;
  AMLOG* l = FindLog(x, up);
  // Dropping a name that has no binding counts as success, so callers can use this for cleanup
  // without checking first.
  if (!l) return 0;
  hslunlink(&l->link);
  // The method is read out before the record is freed, because its count is lowered afterwards.
  AMMCB* m = l->ammcb;
  Unsupv(l);
  if (--m->usecount <= 0) yxaunld(m);
  return 0;
}

// Binds an unknown name to the default method.
int32_t yxaqext(XX_GCB* x, const char* name, AMMCB** ammcb) {
  // The null device type makes yxaqam choose the default method.
  int32_t rc = yxaqam(x, nullptr, ammcb);
  if (rc) return rc;
  return yxaasgn(x, name, *ammcb);
}

// The bound method, or the default one bound now (the lock held).
int32_t Bound(XX_GCB* x, const char* name, AMMCB** ammcb) {
  // Other errors, such as a blank name, pass through unchanged and bind nothing.
  int32_t rc = yxal2am(x, name, ammcb);
  if (rc == WX_RC_NOTASGN) rc = yxaqext(x, name, ammcb);
  return rc;
}

// The binding for the option parser.
int32_t yxamrg(XX_GCB* x, const char* name, const char* accessmethod, AMMCB** ammcb) {
  char up[8];
  if (!Upper8(name, up)) return WX_RC_BADNAME;
  AMLOG* l = FindLog(x, up);
  // Null, empty and all-blank method names all mean that the caller named none.
  bool blank = !accessmethod || accessmethod[0] == 0 ||
               vzAL(' ', accessmethod, (int)strnlen(accessmethod, 8));
  // With no method named, an existing binding stands; an unbound name gets the default below.
  if (l && blank) {
    *ammcb = l->ammcb;
    return 0;
  }
  int32_t rc = yxaqam(x, blank ? nullptr : accessmethod, ammcb);
  if (rc) return rc;
  // Already bound to the chosen method: nothing is recorded and usecount stays as it is. Otherwise
  // yxaasgn adds the binding or moves it.
  if (l && l->ammcb == *ammcb) return 0;
  return yxaasgn(x, name, *ammcb);
}

// Makes the XXFCB of a method's handle (the lock held); file: with its
// record vector.
int32_t yxaopen(XX_GCB* x, AMMCB* m, void* h, void* tid, bool file, XXFCB** out) {
  // On failure all that was allocated here is freed and nothing is linked, but the method's handle
  // h stays open; Register closes it.
  XXFCB* f = (XXFCB*)Supv(sizeof(XXFCB));
  if (!f) return WX_RC_NOMEM;
  memcpy(f->tag, "XXFC", 4);
  f->ammcb = m;
  f->fpfcb = f->amfcb = h;
  f->tid = tid;
  if (file) {
    // Filled from the method's entries, so that record reads and writes can go straight to the
    // method without a lookup for each call.
    WX_AMVEC* v = (WX_AMVEC*)Supv(sizeof(WX_AMVEC));
    if (!v) {
      Unsupv(f);
      return WX_RC_NOMEM;
    }
    const AMENT* a = m->ament;
    v->amfcb = h;
    v->amfpread = a->amread.entryp;
    v->amfpwrite = a->amwrite.entryp;
    v->amfpnote = a->amnote.entryp;
    v->amfppoint = a->ampoint.entryp;
    v->amfpb2pos = a->amb2pos.entryp;
    v->amfpr2pos = a->amr2pos.entryp;
    void* own = nullptr;
    // A method may supply its own vector. WX_RC_NOTSUP, also used when it has no amamvec entry, is
    // no failure here: it selects the vector just built. Another nonzero code ends the open.
    int32_t rc = a->amamvec.entryp ? a->amamvec.entryp(h, &own) : WX_RC_NOTSUP;
    if (rc == WX_RC_NOTSUP) {
      f->fpvec = v;
      f->flags |= kOwnVector;
    } else if (rc) {
      Unsupv(v);
      Unsupv(f);
      return rc;
    } else {
      f->fpvec = (WX_AMVEC*)own;
    }
    // The vector made here is kept in esvec even when the method's own is in use, so that yxaclos
    // knows what to free.
    f->esvec = v;
    f->amvec = f->fpvec;
  }
  hslinstail(&x->opens, &f->link);
  *out = f;
  return 0;
}

// Needs the lock held. Frees only esvec, the vector made by yxaopen; one supplied by the method in
// fpvec is not touched. For a directory esvec is null, which Unsupv accepts.
void yxaclos(XXFCB* f) {
  hslunlink(&f->link);
  Unsupv(f->esvec);
  Unsupv(f);
}

// Null or a wrong tag fails. The tag is read through the pointer, so a non-null argument must
// point to readable memory.
bool Handle(const XXFCB* f) { return f && memcmp(f->tag, "XXFC", 4) == 0; }

// A null task becomes the calling thread's id, carried in pointer form.
void* Task(void* tid) { return tid ? tid : (void*)(intptr_t)xytself(); }

// Registers a method handle just opened, or closes it again.
int32_t Register(XX_GCB* x, AMMCB* m, void* h, void* tid, bool file, XXFCB** out,
                 int32_t (*closer)(void*)) {
  // The lock covers only the making of the record; the closer runs after it is released. Closing
  // on failure keeps the method's handle from being left open with no XXFCB to reach it by.
  pthread_mutex_lock(&x->lock);
  int32_t rc = yxaopen(x, m, h, tid, file, out);
  pthread_mutex_unlock(&x->lock);
  if (rc && closer) closer(h);
  return rc;
}

int32_t CloseVia(XXFCB* f, int32_t (*closer)(void*)) {
  XX_GCB* x = Block();
  // Tested before closer, so that a bad handle, for which the callers pass a null closer, gives
  // WX_RC_BADHANDLE and not WX_RC_NOTSUP.
  if (!x || !Handle(f)) return WX_RC_BADHANDLE;
  // The record stays in place here, as the method's handle has not been closed.
  if (!closer) return WX_RC_NOTSUP;
  // The method's close ends its handle even when it reports a failure
  // (a flush that could not be written): the record goes with it, so
  // that no second close reaches a handle that is gone.
  int32_t rc = closer(f->amfcb);
  // Taken only after the method's close has returned, so a slow flush does not hold up other
  // threads.
  pthread_mutex_lock(&x->lock);
  yxaclos(f);
  pthread_mutex_unlock(&x->lock);
  return rc;
}

// The prologue of an entry by logical name: the thread's block and the
// method bound to the name (looked up under the lock; the default method
// is bound now when none is); *xp, when asked for, is the block.
int32_t BoundOf(const char* logicalname, AMMCB** mp, XX_GCB** xp = nullptr) {
  XX_GCB* x = Block();
  // Set before the null test, so the caller's pointer has a value on each path.
  if (xp) *xp = x;
  if (!x) return WX_RC_BADNAME;
  pthread_mutex_lock(&x->lock);
  int32_t rc = Bound(x, logicalname, mp);
  pthread_mutex_unlock(&x->lock);
  return rc;
}

// The prologue of an open by logical name: the block and the bound method
// (BoundOf), the method's entry for this open present, and the task the
// handle is for (this thread when *tid is null).
template <typename Slot>
int32_t OpenPrologue(const char* logicalname, Slot AMENT::*slot, void** tid, XX_GCB** xp,
                     AMMCB** mp) {
  int32_t rc = BoundOf(logicalname, mp, xp);
  if (rc) return rc;
  // The slot is a pointer to member, which lets file and directory opens share this test although
  // their entries have different signatures.
  if (!((*mp)->ament->*slot).entryp) return WX_RC_NOTSUP;
  *tid = Task(*tid);
  return 0;
}

}  // namespace

extern "C" {

// Makes a new record on each call and hands it to the caller through *ammcbp, not yet linked and
// with usecount 0. The status comes back both as the result and in *rcp. amtterm is left null, so
// yxstep passes this method by.
int32_t ZULXBAM(AMMCB** ammcbp, int32_t* rcp) {
  int32_t rc = 0;
  if (ammcbp) *ammcbp = nullptr;
  AMMCB* m = (AMMCB*)Supv(sizeof(AMMCB));
  AMENT* a = m ? (AMENT*)Supv(sizeof(AMENT)) : nullptr;
  // A null a covers both failures: no memory for m, or none for the AMENT after m was made.
  if (!a) {
    Unsupv(m);
    rc = WX_RC_NOMEM;
  } else {
    memcpy(m->tag, "AMEC", 4);
    memcpy(m->method, "ZULXBAM ", 8);
    a->amasgn.entryp = wxasgn;
    a->amdasgn.entryp = wxdasgn;
    a->amexstl.entryp = wxexstl;
    a->amexstp.entryp = wxexstp;
    a->ampname.entryp = wxpname;
    a->amname.entryp = wxname;
    a->amnext.entryp = wxnext;
    a->amvalid.entryp = wxvalid;
    a->aminfo.entryp = wxinfo;
    a->aminfsy.entryp = wxinfsy;
    a->aminfsr.entryp = wxinfsr;
    a->amopen.entryp = wxopen;
    a->amnote.entryp = wxnote;
    a->ampoint.entryp = wxpoint;
    a->ampos2b.entryp = wxpos2b;
    a->amb2pos.entryp = wxb2pos;
    a->ampos2r.entryp = wxpos2r;
    a->amr2pos.entryp = wxr2pos;
    a->amread.entryp = wxread;
    a->amwrite.entryp = wxwrite;
    a->amflush.entryp = wxflush;
    a->amclose.entryp = wxclose;
    a->amdclos.entryp = wxdclos;
    a->amdinfs.entryp = wxdinfs;
    a->amdinfr.entryp = wxdinfr;
    a->amdnext.entryp = wxdnext;
    a->amdopen.entryp = wxdopen;
    a->ammclos.entryp = wxmclos;
    a->ammexst.entryp = wxmexst;
    a->ammopen.entryp = wxmopen;
    a->amparse.entryp = wxparse;
    a->amasgnl.entryp = wxasgnl;
    a->amdelet.entryp = wxdelet;
    a->amhb2pb.entryp = wxhb2pb;
    a->ampb2hb.entryp = wxpb2hb;
    a->amamvec.entryp = wxamvec;
    a->amhbfr.entryp = wxhbfr;
    m->ament = a;
    if (ammcbp) *ammcbp = m;
  }
  if (rcp) *rcp = rc;
  return rc;
}

// Builds the block in steps, and a step that fails undoes the ones before it and returns null, so
// the caller gets a complete block or none.
XX_GCB* xxinit(void) {
  XX_GCB* x = (XX_GCB*)Supv(sizeof(XX_GCB));
  if (!x) return nullptr;
  // The mutex has default attributes and is not set up as recursive, so a method entry called with
  // the lock held must not come back into a function that takes it.
  if (pthread_mutex_init(&x->lock, nullptr) != 0) {
    Unsupv(x);
    return nullptr;
  }
  memcpy(x->tag, "XXGC", 4);
  // Each head must be set up before use, because a walk or an empty test relies on a head that
  // points to itself, not on zeroes.
  hslinit(&x->logicals);
  hslinit(&x->methods);
  hslinit(&x->opens);
  memcpy(x->defam, "ZULXBAM ", 8);
  AMMCB* m = nullptr;
  int32_t rc;
  if (ZULXBAM(&m, &rc) != 0 || !m) {
    pthread_mutex_destroy(&x->lock);
    Unsupv(x);
    return nullptr;
  }
  hslinstail(&x->methods, &m->link);
  // This extra count belongs to no binding. It keeps the base method loaded when its last name is
  // dropped: two names give a count of 3, and dropping both leaves 1, which is above the unload
  // limit of 0.
  m->usecount++;
  x->basemethod = m;
  x->host_wx = wxinit();
  if (!x->host_wx) {
    // Unloads directly in spite of the count of 1, as no binding can exist yet.
    yxaunld(m);
    pthread_mutex_destroy(&x->lock);
    Unsupv(x);
    return nullptr;
  }
  return x;
}

void xxterm(XX_GCB* x) {
  if (!x) return;
  // The base method shuts down first, while the method records and the lists still exist.
  wxterm(x->host_wx);
  x->host_wx = nullptr;
  // What the method closed leaves records here: they go too.
  while (!hslempty(&x->opens)) yxaclos((XXFCB*)x->opens.next);
  // Bindings are freed without lowering usecount, since the methods are all unloaded next whatever
  // their counts.
  while (!hslempty(&x->logicals)) {
    AMLOG* l = (AMLOG*)x->logicals.next;
    hslunlink(&l->link);
    Unsupv(l);
  }
  while (!hslempty(&x->methods)) yxaunld((AMMCB*)x->methods.next);
  pthread_mutex_destroy(&x->lock);
  Unsupv(x);
}

// Passes the task to each method that has an amtterm entry. The entries run with the lock held,
// which keeps the method list still during the walk; their results are ignored and the answer is 0
// even without a block.
int32_t yxstep(void* task) {
  XX_GCB* x = Block();
  if (!x) return 0;
  pthread_mutex_lock(&x->lock);
  for (HS_LIST* e = x->methods.next; e != &x->methods; e = e->next) {
    AMMCB* m = (AMMCB*)e;
    if (m->ament->amtterm.entryp) m->ament->amtterm.entryp(task);
  }
  pthread_mutex_unlock(&x->lock);
  return 0;
}

int32_t xxasgn(char* logicalname, const char* devicetype, const char* physicalname,
               int32_t namelength, WXBAG_STR* hostptr) {
  XX_GCB* x = Block();
  // The name is tested for null only here; a blank one is refused later by yxaasgn, if the method
  // has not refused it first.
  if (!x || !logicalname) return WX_RC_BADNAME;
  pthread_mutex_lock(&x->lock);
  int32_t rc = 0;
  char up[8];
  AMMCB* m = nullptr;
  // An earlier assignment of the name goes first.
  if (Upper8(logicalname, up)) {
    AMLOG* l = FindLog(x, up);
    // Only a name assigned through xxasgn needs the method's amdasgn. If that fails, the old
    // assignment and its flag stay and nothing new is tried.
    if (l && (l->flags & kAssigned)) {
      rc = Bound(x, logicalname, &m);
      if (!rc) rc = m->ament->amdasgn.entryp ? m->ament->amdasgn.entryp(logicalname) : WX_RC_NOTSUP;
      if (!rc) l->flags &= ~kAssigned;
    }
  }
  if (!rc) rc = yxaqam(x, devicetype, &m);
  if (!rc) {
    rc = m->ament->amasgn.entryp
             ? m->ament->amasgn.entryp(logicalname, devicetype, physicalname, namelength, hostptr)
             : WX_RC_NOTSUP;
  }
  if (!rc) {
    // The binding is recorded only after the method has accepted the assignment, so a refused one
    // sets no flag.
    rc = yxaasgn(x, logicalname, m);
    if (rc) {
      yxadasg(x, logicalname);
    } else {
      Upper8(logicalname, up);
      // Looked up again because yxaasgn may have made the record just now. The flag tells xxdasgn
      // and xxexstl that the method itself holds an assignment for the name.
      AMLOG* l = FindLog(x, up);
      if (l) l->flags |= kAssigned;
    }
  }
  pthread_mutex_unlock(&x->lock);
  return rc;
}

int32_t xxdasgn(const char* logicalname) {
  XX_GCB* x = Block();
  char up[8];
  if (!x || !Upper8(logicalname, up)) return WX_RC_BADNAME;
  pthread_mutex_lock(&x->lock);
  int32_t rc = 0;
  // An assigned name is dropped by its own method. Otherwise the base method is asked directly,
  // whichever method the name is bound to.
  AMLOG* l = FindLog(x, up);
  if (l && (l->flags & kAssigned)) {
    AMMCB* m = l->ammcb;
    rc = m->ament->amdasgn.entryp ? m->ament->amdasgn.entryp(logicalname) : WX_RC_NOTSUP;
    if (!rc) l->flags &= ~kAssigned;
  } else {
    // A name only bound here may still be a fileref the base method made
    // on its own (from the environment): it goes too.
    rc = wxdasgn(logicalname);
  }
  // The binding goes only when the method agreed, so after a failure the name can be dropped again
  // later.
  if (!rc) rc = yxadasg(x, logicalname);
  pthread_mutex_unlock(&x->lock);
  return rc;
}

// Does not bind the name, unlike xxexstp: an assigned name exists by its flag, and others are left
// to wxexstl.
int32_t xxexstl(const char* logicalname) {
  XX_GCB* x = Block();
  char up[8];
  if (!x || !Upper8(logicalname, up)) return WX_RC_BADNAME;
  pthread_mutex_lock(&x->lock);
  AMLOG* l = FindLog(x, up);
  int32_t rc = l && (l->flags & kAssigned) ? 0 : wxexstl(logicalname);
  pthread_mutex_unlock(&x->lock);
  return rc;
}

// Goes through BoundOf, so asking about an unbound name binds it to the default method as a side
// effect.
int32_t xxexstp(const char* logicalname) {
  AMMCB* m = nullptr;
  int32_t rc = BoundOf(logicalname, &m);
  if (rc) return rc;
  return m->ament->amexstp.entryp ? m->ament->amexstp.entryp(logicalname) : WX_RC_NOTSUP;
}

// There is no logical name from which to find a method, so the base method's wxname is used
// directly, with no binding and no lock.
int32_t xxname(char* physicalname, const char* filename, const char* filetype,
               const char* wheretolook) {
  return wxname(physicalname, filename, filetype, wheretolook);
}

int32_t xxpb2hb(const char* logicalname, const void* portptr, int32_t portlen, void** hostptr) {
  AMMCB* m = nullptr;
  int32_t rc = BoundOf(logicalname, &m);
  if (rc) return rc;
  return m->ament->ampb2hb.entryp ? m->ament->ampb2hb.entryp(logicalname, portptr, portlen, hostptr)
                                  : WX_RC_NOTSUP;
}

int32_t xxhbfr(const char* logicalname, void* hostptr) {
  // Nothing to free is success, decided before BoundOf so that the name is not bound for it.
  if (!hostptr) return 0;
  AMMCB* m = nullptr;
  int32_t rc = BoundOf(logicalname, &m);
  if (rc) return rc;
  return m->ament->amhbfr.entryp ? m->ament->amhbfr.entryp(logicalname, hostptr) : WX_RC_NOTSUP;
}

int32_t xxparse(const char* logicalname, const char* accessmethod, int32_t env, TOKSTR* track,
                int32_t* ntokens, void** bagptr) {
  XX_GCB* x = Block();
  if (!x) return WX_RC_BADNAME;
  AMMCB* m = nullptr;
  pthread_mutex_lock(&x->lock);
  // Chooses the method before parsing, since the options belong to the method; a method named by
  // the caller can replace the one bound now.
  int32_t rc = yxamrg(x, logicalname, accessmethod, &m);
  pthread_mutex_unlock(&x->lock);
  if (rc) return rc;
  rc = m->ament->amparse.entryp
           ? m->ament->amparse.entryp(logicalname, accessmethod, env, track, ntokens, bagptr)
           : WX_RC_NOTSUP;
  // The high bit marks a failure; positive codes keep the binding and the bag. Only for
  // WX_ENV_FILENAME is a failure followed by cleanup.
  if (env == WX_ENV_FILENAME && (rc & 0x80000000)) {
    if (bagptr && *bagptr) {
      // The bag is given back to the method that parsed it, and the caller's pointer is cleared
      // below so that it is not released twice.
      if (m->ament->amhbfr.entryp) m->ament->amhbfr.entryp(logicalname, *bagptr);
      *bagptr = nullptr;
    }
    pthread_mutex_lock(&x->lock);
    yxadasg(x, logicalname);
    pthread_mutex_unlock(&x->lock);
  }
  return rc;
}

int32_t xxopen(XXFCB** fileptr, const char* logicalname, int32_t openmode, int32_t recordformat,
               int64_t* datalength, void* hostptr, void* tid) {
  if (!fileptr) return WX_RC_BADHANDLE;
  *fileptr = nullptr;
  XX_GCB* x = nullptr;
  AMMCB* m = nullptr;
  int32_t rc = OpenPrologue(logicalname, &AMENT::amopen, &tid, &x, &m);
  if (rc) return rc;
  void* h = nullptr;
  rc = m->ament->amopen.entryp(&h, logicalname, openmode, recordformat, datalength, hostptr, tid);
  // Only a code with the high bit set means that no file was opened. Other nonzero codes go on to
  // registration and are returned at the end beside a valid *fileptr.
  if (rc & 0x80000000) return rc;
  int32_t reg = Register(x, m, h, tid, true, fileptr, m->ament->amclose.entryp);
  // A registration failure takes precedence over the open's own code, because Register has then
  // closed the handle and *fileptr is still null.
  return reg ? reg : rc;
}

int32_t xxdopen(XXFCB** dirptr, const char* logicalname, void* tid) {
  if (!dirptr) return WX_RC_BADHANDLE;
  *dirptr = nullptr;
  XX_GCB* x = nullptr;
  AMMCB* m = nullptr;
  int32_t rc = OpenPrologue(logicalname, &AMENT::amdopen, &tid, &x, &m);
  if (rc) return rc;
  void* h = nullptr;
  rc = m->ament->amdopen.entryp(&h, logicalname, tid);
  if (rc & 0x80000000) return rc;
  // false leaves out the record vector, which a directory does not need. The closer is amdclos,
  // matching the entry that opened h.
  int32_t reg = Register(x, m, h, tid, false, dirptr, m->ament->amdclos.entryp);
  return reg ? reg : rc;
}

int32_t xxmopen(XXFCB** fileptr, XXFCB* dirptr, const char* membername, const char* filetype,
                int32_t openmode, int32_t recordformat, int64_t* datalength, void* hostptr) {
  if (!fileptr) return WX_RC_BADHANDLE;
  *fileptr = nullptr;
  XX_GCB* x = Block();
  if (!x || !Handle(dirptr)) return WX_RC_BADHANDLE;
  // The method comes from the directory's record, not from a name, so the member is served by the
  // method that opened the directory even if the name has been bound anew.
  AMMCB* m = dirptr->ammcb;
  if (!m->ament->ammopen.entryp) return WX_RC_NOTSUP;
  void* h = nullptr;
  int32_t rc = m->ament->ammopen.entryp(&h, dirptr->amfcb, membername, filetype, openmode,
                                        recordformat, datalength, hostptr);
  if (rc & 0x80000000) return rc;
  // The member takes over the directory's task, and its closer is ammclos, so it has to be closed
  // with xxmclos and not xxclose.
  int32_t reg = Register(x, m, h, dirptr->tid, true, fileptr, m->ament->ammclos.entryp);
  return reg ? reg : rc;
}

int32_t xxclose(XXFCB* fileptr) {
  // The handle is checked before its method is followed, as the argument is evaluated before
  // CloseVia can test it. A bad handle passes a null closer and is refused there.
  return CloseVia(fileptr, Handle(fileptr) ? fileptr->ammcb->ament->amclose.entryp : nullptr);
}

int32_t xxdclos(XXFCB* dirptr) {
  return CloseVia(dirptr, Handle(dirptr) ? dirptr->ammcb->ament->amdclos.entryp : nullptr);
}

int32_t xxmclos(XXFCB* fileptr) {
  return CloseVia(fileptr, Handle(fileptr) ? fileptr->ammcb->ament->ammclos.entryp : nullptr);
}

int32_t xxinfo(XXFCB* fileptr, const char** physicalname, int32_t* physlen, int32_t* recordformat,
               int64_t* datalength, char* devicetype, int64_t* filesize, int64_t* poslen,
               int64_t* flags) {
  // This and the four calls below follow one pattern: a bad handle is refused before ammcb is
  // read, an empty slot gives WX_RC_NOTSUP, and otherwise the method gets its own handle, amfcb,
  // with the arguments unchanged. None of them takes the lock.
  if (!Handle(fileptr)) return WX_RC_BADHANDLE;
  const AMENT* a = fileptr->ammcb->ament;
  if (!a->aminfo.entryp) return WX_RC_NOTSUP;
  return a->aminfo.entryp(fileptr->amfcb, physicalname, physlen, recordformat, datalength,
                          devicetype, filesize, poslen, flags);
}

int32_t xxinfsy(XXFCB* fileptr, W_INFSTR** physicalinfo) {
  if (!Handle(fileptr)) return WX_RC_BADHANDLE;
  const AMENT* a = fileptr->ammcb->ament;
  return a->aminfsy.entryp ? a->aminfsy.entryp(fileptr->amfcb, physicalinfo) : WX_RC_NOTSUP;
}

int32_t xxinfsr(XXFCB* fileptr, W_INFSTR* physicalinfo) {
  if (!Handle(fileptr)) return WX_RC_BADHANDLE;
  const AMENT* a = fileptr->ammcb->ament;
  return a->aminfsr.entryp ? a->aminfsr.entryp(fileptr->amfcb, physicalinfo) : WX_RC_NOTSUP;
}

int32_t xxdinfs(XXFCB* dirptr, W_INFSTR** physicalinfo) {
  if (!Handle(dirptr)) return WX_RC_BADHANDLE;
  const AMENT* a = dirptr->ammcb->ament;
  return a->amdinfs.entryp ? a->amdinfs.entryp(dirptr->amfcb, physicalinfo) : WX_RC_NOTSUP;
}

int32_t xxdinfr(XXFCB* dirptr, W_INFSTR* physicalinfo) {
  if (!Handle(dirptr)) return WX_RC_BADHANDLE;
  const AMENT* a = dirptr->ammcb->ament;
  return a->amdinfr.entryp ? a->amdinfr.entryp(dirptr->amfcb, physicalinfo) : WX_RC_NOTSUP;
}

}  // extern "C"
