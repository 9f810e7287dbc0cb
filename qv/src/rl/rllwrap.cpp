// Record-level sharing: the process-wide block, the task lists and sharing
// rules of member holds, and the shared library with its operations.  See
// rl.h for what is shared and the order in which the locks nest.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "damem.h"
#include "dauio.h"
#include "hs.h"
#include "hscheck.h"
#include "rl.h"

extern "C" {
// Lets the tasks of one process share one storage library per directory and one storage lock per
// held member. rlinit comes first, since rlgtlib refuses to work without RLGCB. rlgtlib finds or
// builds a library by directory identity and hands out its public part, whose method table leads
// back to the wrappers here. Member locks, releases and conversions then run under the library's
// lock: CheckSharing grants and records a hold, UpdateSharing takes it back, and storage is asked
// only for the first hold and told only of the last release.
RL_GCB* RLGCB = nullptr;
ix_trap_t IXTRAP = {};
}

namespace {

// Holds are kept per kernel thread and task id, so a hold can be released or converted only from
// the thread that took it.
int32_t Me() { return (int32_t)gettid(); }

// Valid only while pub is the first member of RL_LIBP, because rlgtlib gives clients &lib->pub and
// this casts that address straight back.
RL_LIBP* Lib(DA_LIB* lp) { return reinterpret_cast<RL_LIBP*>(lp); }
// The gcblist link lies inside RL_LIBP, so its offset is subtracted; the lock and file blocks are
// cast directly from their link, which must therefore stay their first member.
RL_LIBP* FromGcbLink(HS_LIST* l) {
  return reinterpret_cast<RL_LIBP*>(reinterpret_cast<char*>(l) - offsetof(RL_LIBP, gcblist));
}

// The length range is tested before the names are compared, so a bad length gives no match instead
// of a read past the name.
bool SameName(const U_SNAME* a, const U_SNAME* b) {
  return a->len == b->len && a->len >= 0 && a->len <= U_SNAMELEN && hscasecmp(a->name, b->name, a->len) == 0;
}

// The entry of the task, or -1.
int32_t FindTask(const RL_TLL* tll, int32_t tid, int32_t taskid) {
  for (int32_t i = 0; i < tll->nused; i++)
    if (tll->tlbs[i].tid == tid && tll->tlbs[i].taskid == taskid) return i;
  return -1;
}

// Zeroing the whole list also resets nused and nalloc, so a later AddTask starts again from an
// empty array.
void FreeTasks(RL_TLL* tll) {
  free(tll->tlbs);
  memset(tll, 0, sizeof *tll);
}

// A memtid of 0 means there is no exclusive holder. Another task on the same thread counts as
// someone else, since both ids must match.
bool OtherExclusive(const RL_LCB* l, int32_t tid, int32_t taskid) {
  return l->memtid != 0 && (l->memtid != tid || l->memtaskid != taskid);
}

int32_t FirstOf(const RL_TLL* tll) { return tll->nused > 0 ? tll->tlbs[0].tid : 0; }

// The holder that blocks a request in a shared mode: the exclusive holder,
// else the first update holder (else, when asked, the first input holder).
int32_t Blocker(const RL_LCB* l, bool inputs) {
  if (l->memtid != 0) return l->memtid;
  if (l->uprefs.nused > 0) return FirstOf(&l->uprefs);
  return inputs ? FirstOf(&l->inrefs) : 0;
}

void Exclusive(RL_LCB* l, int32_t tid, int32_t taskid, da_flags_t bit) {
  l->memtid = tid;
  l->memtaskid = taskid;
  l->curmodes |= bit;
}

// Unlinks unconditionally, so the block's link must have been initialised even when the block
// never joined lcblist.
void FreeBlock(RL_LCB* l) {
  hslunlink(&l->list);
  FreeTasks(&l->uprefs);
  FreeTasks(&l->inrefs);
  free(l);
}

// ------------------------------------------------------------ library operations

hs_int32_t RlFreelib(DA_LIB* lp) {
  RL_LIBP* lib = Lib(lp);
  pthread_mutex_lock(&RLGCB->lock);
  if (--lib->refcount > 0) {
    pthread_mutex_unlock(&RLGCB->lock);
    return 0;
  }
  hslunlink(&lib->gcblist);
  pthread_mutex_unlock(&RLGCB->lock);
  lib->dalib->mt.freelib(lib->dalib);
  pthread_mutex_destroy(&lib->lock);
  free(lib);
  return 0;
}

// The caller's flags are not passed on; storage gets 0.
hs_int32_t RlOpendir(DA_LIB* lp, da_flags_t, DA_DIR** dirp) {
  DA_LIB* d = Lib(lp)->dalib;
  return d->mt.opendir(d, 0, dirp);
}

hs_int32_t RlReaddir(DA_LIB* lp, DA_DIR* dirp, U_SNAME* memname, char* memtype, char* owner, int32_t* ownlen,
                     da_flags_t* flags, int32_t* version) {
  RL_LIBP* lib = Lib(lp);
  pthread_mutex_lock(&lib->lock);
  hs_int32_t rc = lib->dalib->mt.readdir(lib->dalib, dirp, memname, memtype, owner, ownlen, flags, version);
  pthread_mutex_unlock(&lib->lock);
  return rc;
}

hs_int32_t RlClosedir(DA_LIB* lp, DA_DIR* dirp) {
  DA_LIB* d = Lib(lp)->dalib;
  return d->mt.closedir(d, dirp);
}

hs_int32_t RlExists(DA_LIB* lp, U_SNAME* memname, const char* memtype, da_flags_t flags, char* owner,
                    int32_t* ownlen, int32_t* version, da_flags_t* mflags, char* password, int32_t* password_len) {
  RL_LIBP* lib = Lib(lp);
  pthread_mutex_lock(&lib->lock);
  hs_int32_t rc = lib->dalib->mt.exists(lib->dalib, memname, memtype, flags, owner, ownlen, version, mflags,
                                        password, password_len);
  pthread_mutex_unlock(&lib->lock);
  return rc;
}

hs_int32_t RlRename(DA_LIB* lp, U_SNAME* oldname, const char* oldtype, U_SNAME* newname, const char* newtype) {
  RL_LIBP* lib = Lib(lp);
  pthread_mutex_lock(&lib->lock);
  hs_int32_t rc = lib->dalib->mt.rename(lib->dalib, oldname, oldtype, newname, newtype);
  pthread_mutex_unlock(&lib->lock);
  return rc;
}

hs_int32_t RlDelete(DA_LIB* lp, U_SNAME* memname, const char* memtype) {
  RL_LIBP* lib = Lib(lp);
  pthread_mutex_lock(&lib->lock);
  hs_int32_t rc;
  // A data member with a file block on fcblist is refused before storage is called. Other member
  // types go straight to storage.
  if (memcmp(memtype, DA_MEMDATA, 8) == 0 && CheckFCB(lib, memname))
    rc = RL_RC_BADLIB;
  else
    rc = lib->dalib->mt.delete_(lib->dalib, memname, memtype);
  pthread_mutex_unlock(&lib->lock);
  return rc;
}

// The first hold of a member makes a block and takes the storage lock; later ones only have to
// pass CheckSharing and raise refcount. *lid stays null on every failure.
hs_int32_t RlLockmem(DA_LIB* lp, U_SNAME* memname, const char* memtype, int32_t level, int32_t omode, int32_t tid,
                     da_flags_t, DA_LOCK** lid, int32_t* ownpid) {
  RL_LIBP* lib = Lib(lp);
  if (ownpid) *ownpid = 0;
  if (lid) *lid = nullptr;
  if (!memname || !memtype || !lid || memname->len < 0 || memname->len > U_SNAMELEN) return DA_RC_INVALID;
  int32_t holder = 0;
  pthread_mutex_lock(&lib->lock);
  RL_LCB* l = CheckLock(lib, memname, memtype);
  // Storage already holds the member for this process, so the sharing rules alone decide and
  // storage is not called.
  if (l) {
    hs_int32_t rc = CheckSharing(l, omode, level, tid, &holder);
    if (rc == 0) {
      l->refcount++;
      *lid = reinterpret_cast<DA_LOCK*>(l);
    }
    pthread_mutex_unlock(&lib->lock);
    // Here the value is the thread id of a holder in this process; when storage refuses the lock,
    // it is the id that storage reported.
    if (holder != 0 && ownpid) *ownpid = holder;
    return rc;
  }
  l = static_cast<RL_LCB*>(calloc(1, sizeof(RL_LCB)));
  if (!l) {
    pthread_mutex_unlock(&lib->lock);
    return DA_RC_NOMEM;
  }
  // Needed before any failure path, because FreeBlock unlinks the block although it joins lcblist
  // only at the end.
  hslinit(&l->list);
  l->lib = lib;
  l->memname = *memname;
  memcpy(l->memtype, memtype, 8);
  // A mode the rules do not grant (append, an unknown mode, no memory for
  // the task list) makes no hold block.
  hs_int32_t rc = CheckSharing(l, omode, level, tid, &holder);
  if (rc != 0) {
    FreeBlock(l);
    pthread_mutex_unlock(&lib->lock);
    return rc;
  }
  l->refcount = 1;
  // An input hold is locked in storage for update, because a later update hold in this process
  // reuses the block without asking storage again. For example, an input open followed by a
  // record-level update open leaves refcount at 2 under one storage lock. The mode is kept since
  // the unlock has to name the same one.
  l->lkmode = omode == DA_OMINPUT ? DA_OMUPDATE : omode;
  int32_t spid = 0;
  rc = lib->dalib->mt.lockmem(lib->dalib, memname, memtype, DA_LKSHARED, l->lkmode, -1, 0, &l->dalid, &spid);
  l->ownpid = spid;
  if (rc != 0) {
    if (ownpid) *ownpid = spid;
    FreeBlock(l);
    pthread_mutex_unlock(&lib->lock);
    return rc;
  }
  // The block becomes visible to CheckLock only once both the rules and storage have granted it.
  hslinstail(&lib->lcblist, &l->list);
  *lid = reinterpret_cast<DA_LOCK*>(l);
  pthread_mutex_unlock(&lib->lock);
  return 0;
}

hs_int32_t RlUnlockmem(DA_LIB* lp, DA_LOCK* lid, int32_t, int32_t omode, int32_t tid) {
  RL_LIBP* lib = Lib(lp);
  RL_LCB* l = reinterpret_cast<RL_LCB*>(lid);
  if (!l) return DA_RC_INVALID;
  pthread_mutex_lock(&lib->lock);
  // A release that matches no hold of the caller changes nothing: it must
  // not drop someone else's exclusivity or the storage lock under them.
  hs_int32_t rc = UpdateSharing(l, omode, tid);
  if (rc != 0) {
    pthread_mutex_unlock(&lib->lock);
    return rc;
  }
  // refcount counts granted lock calls across all tasks, so the storage lock outlives the first
  // locker while others still hold the member. A failing storage unlock is logged, and the block
  // is freed all the same.
  if (--l->refcount <= 0) {
    hs_int32_t urc = lib->dalib->mt.unlockmem(lib->dalib, l->dalid, DA_LKSHARED, l->lkmode, -1);
    if (urc != 0)
      hsprint("Error unlocking member: %.*s.%s Reason=%s\n", (int)l->memname.len, l->memname.name, l->memtype,
              hsstrer(urc));
    FreeBlock(l);
  }
  pthread_mutex_unlock(&lib->lock);
  return 0;
}

hs_int32_t RlWorkfile(DA_LIB* lp, da_flags_t opnflags, DA_FD** rfd) {
  DA_LIB* d = Lib(lp)->dalib;
  return d->mt.workfile(d, opnflags, rfd);
}

// Swaps a hold from omode to nmode without touching refcount or the storage lock. *ownpid is
// written only when a holder blocked the change, so the caller should preset it.
hs_int32_t RlConvertlock(DA_LIB* lp, DA_LOCK* lid, int32_t level, int32_t omode, int32_t nmode, int32_t tid,
                         int32_t* ownpid) {
  RL_LIBP* lib = Lib(lp);
  RL_LCB* l = reinterpret_cast<RL_LCB*>(lid);
  if (!l) return DA_RC_INVALID;
  int32_t holder = 0;
  pthread_mutex_lock(&lib->lock);
  // The old hold goes first, as it could block the new one: a task's own output hold would refuse
  // its update request. The library lock is kept throughout, so no other task can step in between.
  hs_int32_t rc = UpdateSharing(l, omode, tid);
  if (rc == 0) {
    rc = CheckSharing(l, nmode, level, tid, &holder);
    // The old mode is taken back and the refusal is still returned. For example, a task moving
    // from input to member-level update while another task reads is refused by CheckTask, and its
    // input hold is then added again.
    if (rc != 0) {
      int32_t back = 0;
      if (CheckSharing(l, omode, level, tid, &back) != 0) {
        hsprint("Unable to reconvert to old lock mode on %.*s.%s\n", (int)l->memname.len, l->memname.name,
                l->memtype);
        rc = DA_RC_UNUSABLE;
      }
    }
  }
  pthread_mutex_unlock(&lib->lock);
  if (holder != 0 && ownpid) *ownpid = holder;
  return rc;
}

hs_int32_t RlOpenfid(DA_LIB* lp, DA_OPNSTR* ostr, DA_FID** newfp) { return rlopenfid(lp, ostr, newfp); }

// Runs after the storage library's public part has been copied, so any entry not set here would
// still be storage's own.
void FillLibmt(DA_LIBMT* mt) {
  mt->openfid = RlOpenfid;
  mt->freelib = RlFreelib;
  mt->opendir = RlOpendir;
  mt->readdir = RlReaddir;
  mt->closedir = RlClosedir;
  mt->exists = RlExists;
  mt->rename = RlRename;
  mt->delete_ = RlDelete;
  mt->lockmem = RlLockmem;
  mt->unlockmem = RlUnlockmem;
  mt->workfile = RlWorkfile;
  mt->convertlock = RlConvertlock;
  mt->openutl = rlopenutl;
}

// The shared library of the directory (dev, ino), or null; caller holds
// RLGCB->lock.
RL_LIBP* FindLib(dev_t dev, ino_t ino) {
  for (HS_LIST* l = RLGCB->liblist.next; l != &RLGCB->liblist; l = l->next) {
    RL_LIBP* lib = FromGcbLink(l);
    if (lib->dev == dev && lib->ino == ino) return lib;
  }
  return nullptr;
}

// On failure, which includes a path that is not a directory, the outputs are left as they were.
bool DirId(const char* path, dev_t* dev, ino_t* ino) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  *dev = st.st_dev;
  *ino = st.st_ino;
  return true;
}

}  // namespace

extern "C" {

// Repeated calls return 0 at once and ignore their parm. RLGCB is set last, when the list, the
// lock and the traps are ready.
int32_t rlinit(RL_PARM* parm) {
  if (RLGCB) return 0;
  RL_GCB* g = static_cast<RL_GCB*>(calloc(1, sizeof(RL_GCB)));
  if (!g) return RL_RC_GCBMEM;
  hslinit(&g->liblist);
  pthread_mutex_init(&g->lock, nullptr);
  if (parm) g->parm = *parm;
  IXTRAP.ixcreat = rlixcreat;
  IXTRAP.ixopen = rlixopen;
  IXTRAP.ixappnd = rlixappnd;
  RLGCB = g;
  return 0;
}

// ------------------------------------------------------------ lookups

RL_FCB* CheckFCB(RL_LIBP* lib, const U_SNAME* memname) {
  for (HS_LIST* l = lib->fcblist.next; l != &lib->fcblist; l = l->next) {
    RL_FCB* f = reinterpret_cast<RL_FCB*>(l);
    if (f->lib == lib && SameName(&f->ostr.name, memname)) return f;
  }
  return nullptr;
}

// Walks the list without locking, so the caller must hold lib->lock, as RlLockmem does.
RL_LCB* CheckLock(RL_LIBP* lib, const U_SNAME* memname, const char* memtype) {
  for (HS_LIST* l = lib->lcblist.next; l != &lib->lcblist; l = l->next) {
    RL_LCB* b = reinterpret_cast<RL_LCB*>(l);
    if (b->lib == lib && SameName(&b->memname, memname) && memcmp(b->memtype, memtype, 8) == 0) return b;
  }
  return nullptr;
}

// ------------------------------------------------------------ task lists

int32_t AddTask(RL_TLL* tll, int32_t tid, int32_t taskid) {
  int32_t i = FindTask(tll, tid, taskid);
  if (i >= 0) {
    tll->tlbs[i].refcount++;
    return 0;
  }
  if (tll->nused == tll->nalloc) {
    RL_TLB* v = static_cast<RL_TLB*>(realloc(tll->tlbs, sizeof(RL_TLB) * (size_t)(tll->nalloc + 10)));
    if (!v) return DA_RC_NOMEM;
    tll->tlbs = v;
    tll->nalloc += 10;
  }
  tll->tlbs[tll->nused++] = RL_TLB{tid, taskid, 1};
  return 0;
}

// Returns 1 when some entry belongs to another task, with that entry's thread in *otid. An empty
// list, or one with only the caller's entry, gives 0 and leaves *otid alone.
int CheckTask(const RL_TLL* tll, int32_t tid, int32_t taskid, int32_t* otid) {
  for (int32_t i = 0; i < tll->nused; i++) {
    if (tll->tlbs[i].tid != tid || tll->tlbs[i].taskid != taskid) {
      *otid = tll->tlbs[i].tid;
      return 1;
    }
  }
  return 0;
}

// Returns the number of tasks left, not the caller's remaining holds. With two tasks listed and
// the caller holding twice, the first call returns 2 and the second 1. An unknown task changes
// nothing, which is why UpdateSharing looks the task up first.
int32_t FreeTask(RL_TLL* tll, int32_t tid, int32_t taskid) {
  int32_t i = FindTask(tll, tid, taskid);
  if (i < 0) return tll->nused;
  if (--tll->tlbs[i].refcount <= 0) {
    // Closing the gap keeps the entries in order of arrival, so FirstOf still names the
    // longest-listed task.
    memmove(&tll->tlbs[i], &tll->tlbs[i + 1], sizeof(RL_TLB) * (size_t)(tll->nused - i - 1));
    tll->nused--;
  }
  return tll->nused;
}

// ------------------------------------------------------------ sharing rules

int32_t CheckSharing(RL_LCB* l, int32_t omode, int32_t lklev, int32_t taskid, int32_t* otid) {
  int32_t me = Me();
  if (omode == DA_OMAPPEND) {
    return DA_ASSERT();
  }
  if (omode != DA_OMINPUT && omode != DA_OMOUTPUT && omode != DA_OMUPDATE && omode != DA_OMUTIL)
    return DA_RC_INVALID;
  bool input = omode == DA_OMINPUT;
  // A refusal reports the blocking holder; whether it is the calling
  // thread tells the two statuses apart.
  auto refuse = [&](int32_t who) {
    *otid = who;
    if (input) return who == me ? DA_RC_MEMRDUSE : RL_RC_RDOTHER;
    return who == me ? DA_RC_MEMWRUSE : RL_RC_WROTHER;
  };
  // Past this test a nonzero memtid is the caller's own.
  if (OtherExclusive(l, me, taskid)) {
    *otid = l->memtid;
    return input ? RL_RC_RDOTHER : RL_RC_WROTHER;
  }
  int32_t who = 0;
  switch (omode) {
    case DA_OMINPUT:
      if (l->curmodes & RL_HOLD_UTIL) {
        *otid = l->memtid;
        return DA_RC_MEMRDUSE;
      }
      // Member-level input tolerates only other input holds, whereas record-level input may join
      // update holders.
      if (lklev == DA_LKMEMBER && l->curmodes != 0 && l->curmodes != RL_HOLD_INPUT) return refuse(Blocker(l, false));
      if (int32_t rc = AddTask(&l->inrefs, me, taskid)) return rc;
      l->curmodes |= RL_HOLD_INPUT;
      return 0;
    case DA_OMOUTPUT:
      if (l->curmodes != 0 && (l->curmodes & 0xF) != RL_HOLD_INPUT) return refuse(Blocker(l, false));
      // Input holds do not bar output if they are all the caller's own; one entry of another task
      // refuses it.
      if (CheckTask(&l->inrefs, me, taskid, &who)) return refuse(who);
      Exclusive(l, me, taskid, RL_HOLD_OUTPUT);
      return 0;
    case DA_OMUPDATE:
      // Output and utility holds are set through Exclusive, so memtid names the blocker.
      if (l->curmodes & (RL_HOLD_OUTPUT | RL_HOLD_UTIL)) return refuse(l->memtid);
      if (lklev == DA_LKMEMBER) {
        // A member-level update makes its task the exclusive holder.
        if (l->uprefs.nused > 0) return refuse(FirstOf(&l->uprefs));
        if (CheckTask(&l->inrefs, me, taskid, &who)) return refuse(who);
      }
      // A member-level update is recorded twice, in uprefs and as the exclusive holder. The list
      // entry comes first because it is the step that can fail.
      if (int32_t rc = AddTask(&l->uprefs, me, taskid)) return rc;
      if (lklev == DA_LKMEMBER)
        Exclusive(l, me, taskid, RL_HOLD_UPDATE);
      else
        l->curmodes |= RL_HOLD_UPDATE;
      return 0;
    default:  // utility
      // Even the caller's own input hold refuses a utility hold, so Blocker is asked to look at
      // the input list too.
      if (l->curmodes & 0xF) return refuse(Blocker(l, true));
      Exclusive(l, me, taskid, RL_HOLD_UTIL);
      return 0;
  }
}

// Takes back one hold granted by CheckSharing. When the caller has no such hold it returns
// DA_RC_INVALID with the block unchanged, which RlUnlockmem and RlConvertlock rely on to stop
// early.
int32_t UpdateSharing(RL_LCB* l, int32_t omode, int32_t taskid) {
  int32_t me = Me();
  bool holder = l->memtid == me && l->memtaskid == taskid;
  switch (omode) {
    case DA_OMINPUT:
      if (FindTask(&l->inrefs, me, taskid) < 0) return DA_RC_INVALID;
      // The mode bit stays set until the last task has left the list.
      if (FreeTask(&l->inrefs, me, taskid) == 0) l->curmodes &= ~(da_flags_t)RL_HOLD_INPUT;
      return 0;
    case DA_OMOUTPUT:
      if (!(l->curmodes & RL_HOLD_OUTPUT) || !holder) return DA_RC_INVALID;
      l->curmodes &= ~(da_flags_t)RL_HOLD_OUTPUT;
      l->memtid = l->memtaskid = 0;
      return 0;
    case DA_OMUPDATE:
      if (FindTask(&l->uprefs, me, taskid) < 0) return DA_RC_INVALID;
      if (FreeTask(&l->uprefs, me, taskid) == 0) l->curmodes &= ~(da_flags_t)RL_HOLD_UPDATE;
      if (holder) l->memtid = l->memtaskid = 0;
      return 0;
    case DA_OMUTIL:
      if (!(l->curmodes & RL_HOLD_UTIL) || !holder) return DA_RC_INVALID;
      l->curmodes &= ~(da_flags_t)RL_HOLD_UTIL;
      l->memtid = l->memtaskid = 0;
      return 0;
    case DA_OMAPPEND:
      return DA_ASSERT();
    default:
      return DA_RC_INVALID;
  }
}

// ------------------------------------------------------------ shared library

int32_t rlgtlib(DA_LIBSTR* ls, DA_LIB** newlib) {
  if (!newlib) return DA_RC_INVALID;
  *newlib = nullptr;
  if (!RLGCB || !ls || !ls->libpath || ls->liblen <= 0) return DA_RC_INVALID;
  // Room for the path, a slash and the zero byte.
  if (ls->liblen > RL_PATHMAX - 2) return DA_RC_INVALID;
  char path[RL_PATHMAX];
  memcpy(path, ls->libpath, (size_t)ls->liblen);
  path[ls->liblen] = '\0';
  // A zero byte inside the given length would make stat see a shorter path than the one storage is
  // given.
  if (memchr(path, '\0', (size_t)ls->liblen)) return DA_RC_INVALID;
  int32_t plen = ls->liblen;
  dastdir(path, &plen);

  // Held from the lookup to the insertion, so two threads assigning the same directory cannot both
  // build a library for it.
  pthread_mutex_lock(&RLGCB->lock);
  dev_t dev = 0;
  ino_t ino = 0;
  // Device and inode identify the directory, so different spellings or a symbolic link lead to the
  // same library.
  bool known = DirId(path, &dev, &ino);
  if (known) {
    if (RL_LIBP* lib = FindLib(dev, ino)) {
      lib->refcount++;
      pthread_mutex_unlock(&RLGCB->lock);
      *newlib = &lib->pub;
      return 0;
    }
  }
  RL_LIBP* lib = static_cast<RL_LIBP*>(calloc(1, sizeof(RL_LIBP)));
  if (!lib) {
    pthread_mutex_unlock(&RLGCB->lock);
    return DA_RC_NOMEM;
  }
  hs_int32_t rc = dagtlib(ls, &lib->dalib);
  if (rc < 0) {
    pthread_mutex_unlock(&RLGCB->lock);
    free(lib);
    return rc;
  }
  if (!known) {
    // Made by this assign: its identity is known now.  Another spelling of
    // the directory may have been assigned meanwhile by a process that made
    // it first; share that library then.
    if (DirId(path, &dev, &ino)) {
      if (RL_LIBP* had = FindLib(dev, ino)) {
        had->refcount++;
        pthread_mutex_unlock(&RLGCB->lock);
        // The library just assigned is surplus and was never on liblist, so it can be released
        // after the lock is dropped.
        lib->dalib->mt.freelib(lib->dalib);
        free(lib);
        *newlib = &had->pub;
        return 0;
      }
    }
  }
  lib->dev = dev;
  lib->ino = ino;
  lib->pub = *lib->dalib;
  // The copy brought along the storage library's link pointers, which must not be used from this
  // address.
  hslinit(&lib->pub.list);
  FillLibmt(&lib->pub.mt);
  pthread_mutex_init(&lib->lock, nullptr);
  hslinit(&lib->lcblist);
  hslinit(&lib->fcblist);
  hslinit(&lib->ucblist);
  lib->refcount = 1;
  hslinstail(&RLGCB->liblist, &lib->gcblist);
  pthread_mutex_unlock(&RLGCB->lock);
  *newlib = &lib->pub;
  return rc;
}

}  // extern "C"
