// The row-lock manager: lock control blocks, lock files, block locks and
// the lock, unlock and owner operations (plmlib.h).
#include "hscheck.h"
#include "plmlib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "darc.h"
#include "hsutil.h"
#include "op.h"

extern "C" {
PLM_GCB* PLMGCB = nullptr;
}

namespace {

pthread_mutex_t InitLock = PTHREAD_MUTEX_INITIALIZER;

// How long a wait for a row sleeps before it looks whether its handle is
// being closed (plmstop).
constexpr long kStopSliceNs = 200L * 1000 * 1000;

// PLM_RELEASE frees rows whoever owns them (the operator's unlock).
enum plm_modop_t { PLM_LOCK = 0, PLM_UNLOCK = 1, PLM_RELEASE = 2 };

// The state of one lock or unlock call.
struct PLM_STATE {
  plm_modop_t modop;
  PLM_LMT* ownid;        // the handle doing the operation
  hs_obsno_t recno;      // next row
  hs_obsno_t recmax;     // last row of the present step
  int32_t numrec;        // rows asked for
  int32_t numdone;       // rows passed, locked or skipped
  int32_t numconf;       // rows skipped because owned
  plm_ownid_t curownid;  // owner met at the last conflict
  void* curuser;         // that owner's ownid, taken while its row was held
};
typedef PLM_STATE plm_state_t;

inline plm_ownid_t Identity(const PLM_LMT* lmt) { return (plm_ownid_t)(uintptr_t)lmt; }

inline bool Damaged(PLM_LCB* lcb) {
  return (__atomic_load_n(&lcb->flags, __ATOMIC_ACQUIRE) & PLM_LCB_DAMAGED) != 0;
}

inline void SetDamaged(PLM_LCB* lcb) {
  __atomic_fetch_or(&lcb->flags, PLM_LCB_DAMAGED, __ATOMIC_RELEASE);
}

// The range first .. first + count - 1 of row numbers counted from 1.
inline bool RangeOk(hs_obsno_t first, int32_t count) {
  return first >= 1 && count >= 0 && first <= INT64_MAX - count;
}

inline int32_t Slot(hs_obsno_t recno) { return (int32_t)((recno - 1) % PLM_OBSPERVEC); }
inline int64_t Block(hs_obsno_t recno) { return (recno - 1) / PLM_OBSPERVEC; }

// The first conflict bit set, in the order 0x08, 0x01, 0x02, 0x04; a handle
// without one fails at once.
uint32_t ConflictMode(uint32_t flags) {
  if (flags & PLM_NOWAIT) return PLM_NOWAIT;
  if (flags & PLM_WAIT) return PLM_WAIT;
  if (flags & PLM_TIMEWAIT) return PLM_TIMEWAIT;
  if (flags & PLM_SKIP) return PLM_SKIP;
  return PLM_NOWAIT;
}

// -------------------------------------------------------------- lock file
int32_t ReadAt(PLM_LCB* lcb, void* buf, int32_t size, int64_t off) {
  int32_t n = 0;
  pthread_mutex_lock(&lcb->iolock);
  int32_t rc = lcb->lfd->mt.fdread(lcb->lfd, buf, size, off, &n);
  pthread_mutex_unlock(&lcb->iolock);
  if (rc < 0) return rc;
  return n == size ? 0 : DA_RC_SHORTREAD;
}

int32_t WriteAt(PLM_LCB* lcb, const void* buf, int32_t size, int64_t* off) {
  pthread_mutex_lock(&lcb->iolock);
  int32_t rc = lcb->lfd->mt.fdwrite(lcb->lfd, buf, size, off);
  pthread_mutex_unlock(&lcb->iolock);
  return rc < 0 ? rc : 0;
}

// A member name (type 0) or type (type 1) that may become part of the lock
// file's name: table storage's rules for member names, and only printable
// characters, no backslash and no leading dot.
bool NameOk(const char* s, int32_t len, int32_t maxlen, int32_t type) {
  if (dackmnam(s, len, maxlen, type) != 0) return false;
  if (s[0] == '.') return false;
  for (int32_t i = 0; i < len; i++) {
    unsigned char c = (unsigned char)s[i];
    if (c < 0x20 || c > 0x7e || c == '\\') return false;
  }
  return true;
}

int32_t Stripped(const char* s, int32_t len) {
  while (len > 0 && (s[len - 1] == ' ' || s[len - 1] == '\0')) len--;
  return len;
}

// "<name>_<type>.lmt" into out (at least DA_NAMEMAX + 1 bytes): its length,
// or -1 when the name or the type may not become a file name.
int32_t LockFileName(const U_SNAME* name, const char* type, char* out) {
  if (name->len < 1 || name->len > U_SNAMELEN) return -1;
  int32_t nlen = Stripped(name->name, name->len);
  int32_t tlen = Stripped(type, 8);
  if (nlen < 1 || !NameOk(name->name, nlen, U_SNAMELEN, 0)) return -1;
  if (tlen > 0 && !NameOk(type, tlen, 8, 1)) return -1;
  int32_t k = 0;
  memcpy(out, name->name, (size_t)nlen);
  k += nlen;
  out[k++] = '_';
  memcpy(out + k, type, (size_t)tlen);
  k += tlen;
  memcpy(out + k, ".lmt", 4);
  k += 4;
  out[k] = '\0';
  return k;
}

// ------------------------------------------------------------- trace
void Trace(PLM_LCB* lcb, const PLM_STATE* st, const char* what, hs_obsno_t recno) {
  FILE* log = PLMGCB->log;
  if (!log) return;
  const PLM_OSTR* o = &st->ownid->ostr;
  fprintf(log, "%s: Res=%.*s  Obs=%ld Conuser=%.8s Conid=%d\n", what, (int)lcb->resname.len,
          lcb->resname.name, (long)recno, o->conuser, (int)o->conid);
}

// -------------------------------------------------------- vector buffer
void FreeVector(void* vec) { free(vec); }

PLM_VEC* GetVector() {
  PLM_GCB* g = PLMGCB;
  PLM_VEC* v = (PLM_VEC*)pthread_getspecific(g->veckey);
  if (v) return v;
  v = (PLM_VEC*)malloc(sizeof(PLM_VEC));
  if (!v) return nullptr;
  if (pthread_setspecific(g->veckey, v) != 0) {
    free(v);
    return nullptr;
  }
  return v;
}

// --------------------------------------------------------------- hash
PLM_HTENT* GetHash(PLM_LCB* lcb, int64_t blkno) {
  HS_LIST* head = &lcb->hashtable[plmbucket(blkno)];
  for (HS_LIST* l = head->next; l != head; l = l->next) {
    PLM_HTENT* e = (PLM_HTENT*)l;
    if (e->blkno == blkno) return e;
  }
  return nullptr;
}

// The caller holds the block's lock and the hash read lock, which it has
// again on return.  The caller's buffer is zeroed: it is the block's vector.
int32_t AddHash(PLM_LCB* lcb, int64_t blkno, PLM_VEC* vec, PLM_HTENT** out) {
  pthread_rwlock_unlock(&lcb->hashlock);
  pthread_rwlock_wrlock(&lcb->hashlock);
  memset(vec, 0, sizeof *vec);
  int32_t rc = 0;
  PLM_HTENT* e = nullptr;
  if (!hslempty(&lcb->freehte)) {
    e = (PLM_HTENT*)lcb->freehte.next;
    hslunlink(&e->list);
  } else {
    e = (PLM_HTENT*)calloc(1, sizeof *e);
    if (!e) {
      rc = PLM_RC_NOMEM;
    } else {
      hslinit(&e->list);
      e->offset = -1;
      rc = WriteAt(lcb, vec, PLM_VECSIZE, &e->offset);
      if (rc != 0) {
        free(e);
        e = nullptr;
      }
    }
  }
  if (e) {
    e->numlocked = 0;
    e->blkno = blkno;
    hslinstail(&lcb->hashtable[plmbucket(blkno)], &e->list);
  }
  pthread_rwlock_unlock(&lcb->hashlock);
  pthread_rwlock_rdlock(&lcb->hashlock);
  *out = e;
  return rc;
}

// The entry of an emptied block goes to freehte with its offset.  Locks as
// AddHash.
void FreeHash(PLM_LCB* lcb, PLM_HTENT* e) {
  pthread_rwlock_unlock(&lcb->hashlock);
  pthread_rwlock_wrlock(&lcb->hashlock);
  hslunlink(&e->list);
  hslinstail(&lcb->freehte, &e->list);
  pthread_rwlock_unlock(&lcb->hashlock);
  pthread_rwlock_rdlock(&lcb->hashlock);
}

// The owner identity of a row, 0 when its block has no vector.
int32_t GetLockOwner(PLM_LCB* lcb, hs_obsno_t recno, plm_ownid_t* owner) {
  *owner = 0;
  pthread_rwlock_rdlock(&lcb->hashlock);
  int32_t rc = 0;
  PLM_HTENT* e = GetHash(lcb, Block(recno));
  if (e) rc = ReadAt(lcb, owner, (int32_t)sizeof *owner, e->offset + 8 * (int64_t)Slot(recno));
  pthread_rwlock_unlock(&lcb->hashlock);
  return rc;
}

// --------------------------------------------------------- block locks
pid_t Tid() { return gettid(); }

int32_t NewRecord(PLM_DBLK** out) {
  *out = nullptr;
  PLM_DBLK* d = (PLM_DBLK*)calloc(1, sizeof *d);
  if (!d) return PLM_RC_NOMEM;
  pthread_condattr_t ca;
  if (pthread_condattr_init(&ca) != 0) {
    free(d);
    return PLM_RC_COND;
  }
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  int c = pthread_cond_init(&d->waiting, &ca);
  pthread_condattr_destroy(&ca);
  if (c != 0) {
    free(d);
    return PLM_RC_COND;
  }
  pthread_mutex_init(&d->lock, nullptr);
  hslinit(&d->list);
  *out = d;
  return 0;
}

// Takes the block lock of a block of the member.
int32_t TakeBlock(PLM_LCB* lcb, int64_t blkno, PLM_DBLK** out) {
  PLM_GCB* g = PLMGCB;
  PLM_DBLK* d = nullptr;
  pthread_mutex_lock(&lcb->dblock);
  for (HS_LIST* l = lcb->dblks.next; l != &lcb->dblks; l = l->next) {
    if (((PLM_DBLK*)l)->blkno == blkno) {
      d = (PLM_DBLK*)l;
      break;
    }
  }
  if (d) {
    d->refcount++;
  } else {
    pthread_mutex_lock(&g->dblock);
    if (!hslempty(&g->dblkpool)) {
      d = (PLM_DBLK*)g->dblkpool.next;
      hslunlink(&d->list);
    }
    pthread_mutex_unlock(&g->dblock);
    if (!d) {
      int32_t rc = NewRecord(&d);
      if (rc != 0) {
        pthread_mutex_unlock(&lcb->dblock);
        return rc;
      }
    }
    d->refcount = 1;
    d->waiters = 0;
    d->blkno = blkno;
    hslinstail(&lcb->dblks, &d->list);
  }
  pthread_mutex_unlock(&lcb->dblock);
  pthread_mutex_lock(&d->lock);
  d->locktid = Tid();
  *out = d;
  return 0;
}

void DropBlock(PLM_LCB* lcb, PLM_DBLK* d) {
  if (d->waiters > 0) pthread_cond_broadcast(&d->waiting);
  if (d->locktid != Tid()) HS_ASSERT_LOG();
  d->locktid = 0;
  pthread_mutex_unlock(&d->lock);
  pthread_mutex_lock(&lcb->dblock);
  if (--d->refcount == 0) {
    hslunlink(&d->list);
    PLM_GCB* g = PLMGCB;
    pthread_mutex_lock(&g->dblock);
    hslinstail(&g->dblkpool, &d->list);
    pthread_mutex_unlock(&g->dblock);
  }
  pthread_mutex_unlock(&lcb->dblock);
}

int32_t LockBlock(PLM_LMT* lmt, int64_t blkno) {
  PLM_DBLK* d = nullptr;
  int32_t rc = TakeBlock(lmt->lcb, blkno, &d);
  if (rc == 0) lmt->dblk = d;
  return rc;
}

void UnlockBlock(PLM_LMT* lmt) {
  DropBlock(lmt->lcb, lmt->dblk);
  lmt->dblk = nullptr;
}

// ------------------------------------------------------ handle's rows
// Room in the handle's list for n more rows (a multiple of 10).
int32_t Reserve(PLM_LMT* lmt, int64_t n) {
  int64_t need = (int64_t)lmt->numlocked + n;
  if (need <= lmt->numalloc) return 0;
  int64_t cap = (need + 9) / 10 * 10;
  if (cap > INT32_MAX / 2) return PLM_RC_NOMEM;
  hs_obsno_t* v = (hs_obsno_t*)realloc(lmt->lockvec, (size_t)cap * sizeof *v);
  if (!v) return PLM_RC_NOMEM;
  memset(v + lmt->numalloc, 0, (size_t)(cap - lmt->numalloc) * sizeof *v);
  lmt->lockvec = v;
  lmt->numalloc = (int32_t)cap;
  return 0;
}

// Takes the rows first .. first + n - 1 off the handle's list, keeping the
// order of the others (the list holds no row twice).
void RemoveRows(PLM_LMT* lmt, hs_obsno_t first, int32_t n) {
  if (n <= 0) return;
  hs_obsno_t last = first + n - 1;
  int32_t k = 0;
  for (int32_t i = 0; i < lmt->numlocked; i++) {
    hs_obsno_t r = lmt->lockvec[i];
    if (r >= first && r <= last) continue;
    lmt->lockvec[k++] = r;
  }
  for (int32_t i = k; i < lmt->numlocked; i++) lmt->lockvec[i] = 0;
  lmt->numlocked = k;
}

// The length of the run of consecutive numbers at v[i] (at most max).
int32_t RunLength(const hs_obsno_t* v, int32_t i, int32_t n) {
  int32_t j = i + 1;
  while (j < n && v[j - 1] < INT64_MAX && v[j] == v[j - 1] + 1) j++;
  return j - i;
}

// Unlocks the rows of the handle's list from entry `from` on, run by run.
// With stop, the first failure ends it; else the rest goes on and the first
// failure is the result.
int32_t UnlockFrom(PLM_LMT* lmt, int32_t from, bool stop) {
  int32_t result = 0;
  int32_t i = from;
  while (i < lmt->numlocked) {
    int32_t n = RunLength(lmt->lockvec, i, lmt->numlocked);
    int32_t before = lmt->numlocked;
    int32_t rc = plmunlock(lmt, lmt->lockvec[i], n);
    if (rc != 0) {
      if (result == 0) result = rc;
      if (stop) break;
    }
    int32_t gone = before - lmt->numlocked;
    if (gone < n) i += n - gone;  // the rows that stayed are passed over
  }
  return result;
}

// --------------------------------------------------------- one step
// One step over the rows recno .. recmax of one block, with the block lock
// held.  In lock mode the rows newly locked are appended to the handle's
// list (the caller made room).  A failed write-back leaves the file, the
// entry's count, the list and the state as they were before the step.
int32_t ModifyLockOwner(PLM_LCB* lcb, PLM_STATE* st, PLM_VEC* vec, bool* conflict) {
  *conflict = false;
  PLM_LMT* me = st->ownid;
  plm_ownid_t myid = Identity(me);
  int32_t rc = 0;
  pthread_rwlock_rdlock(&lcb->hashlock);
  while (rc == 0 && !*conflict && st->recmax >= st->recno) {
    int64_t blkno = Block(st->recno);
    PLM_HTENT* e = GetHash(lcb, blkno);
    if (e) {
      rc = ReadAt(lcb, vec, PLM_VECSIZE, e->offset);
      if (rc != 0) break;
    } else if (st->modop != PLM_LOCK) {
      // No row of the block is locked: the rows pass.
      st->numdone += (int32_t)(st->recmax - st->recno + 1);
      st->recno = st->recmax + 1;
      continue;
    } else {
      rc = AddHash(lcb, blkno, vec, &e);
      if (rc != 0) break;
    }
    const int32_t savednum = e->numlocked;
    const hs_obsno_t savedrec = st->recno;
    const int32_t saveddone = st->numdone;
    const int32_t savedlist = me->numlocked;
    bool changed = false;
    for (; st->recno <= st->recmax; st->recno++, st->numdone++) {
      plm_ownid_t* slot = &vec->ownid[Slot(st->recno)];
      if (st->modop == PLM_LOCK) {
        if (*slot == 0) {
          *slot = myid;
          e->numlocked++;
          changed = true;
          me->lockvec[me->numlocked++] = st->recno;
          Trace(lcb, st, "LOCKED", st->recno);
        } else if (*slot != myid) {
          // The owner cannot close before it unlocks this row, which needs
          // the block lock held here: its open parameters are still there.
          st->curownid = *slot;
          st->curuser = ((PLM_LMT*)(uintptr_t)*slot)->ostr.ownid;
          Trace(lcb, st, "CONFLICT", st->recno);
          *conflict = true;
          break;
        }
      } else if (*slot == myid || (st->modop == PLM_RELEASE && *slot != 0)) {
        *slot = 0;
        e->numlocked--;
        changed = true;
        Trace(lcb, st, "UNLOCKED", st->recno);
      }
    }
    if (e->numlocked < 0) {
      hsprint("ModifyLockOwner: HTE count went negative\n");
      rc = PLM_RC_ASSERT;
    } else if (e->numlocked < 1) {
      FreeHash(lcb, e);
    } else if (changed) {
      int64_t off = e->offset;
      rc = WriteAt(lcb, vec, PLM_VECSIZE, &off);
      if (rc != 0) {
        e->numlocked = savednum;
        st->recno = savedrec;
        st->numdone = saveddone;
        for (int32_t i = savedlist; i < me->numlocked; i++) me->lockvec[i] = 0;
        if (st->modop == PLM_LOCK) me->numlocked = savedlist;
        *conflict = false;
        if (e->numlocked < 1) FreeHash(lcb, e);
      }
    }
  }
  if (PLMGCB->log) fflush(PLMGCB->log);
  pthread_rwlock_unlock(&lcb->hashlock);
  return rc;
}

// ------------------------------------------------ lock control blocks
void FreeLCB(PLM_LCB* lcb) {
  if (lcb->hashtable) {
    for (int i = 0; i < PLM_HASHENT; i++) {
      HS_LIST* head = &lcb->hashtable[i];
      while (!hslempty(head)) {
        HS_LIST* l = head->next;
        hslunlink(l);
        free(l);
      }
    }
    free(lcb->hashtable);
  }
  while (!hslempty(&lcb->freehte)) {
    HS_LIST* l = lcb->freehte.next;
    hslunlink(l);
    free(l);
  }
  if (lcb->lfd) lcb->lfd->mt.fdclose(lcb->lfd);
  pthread_mutex_destroy(&lcb->applock);
  pthread_mutex_destroy(&lcb->dblock);
  pthread_mutex_destroy(&lcb->iolock);
  pthread_rwlock_destroy(&lcb->hashlock);
  hslunlink(&lcb->list);
  free(lcb);
}

// Makes the member's lock control block, with an empty lock file, under the
// global mutex.
int32_t NewLCB(DA_LIB* lib, U_SNAME* name, const char* type, PLM_LCB** out) {
  *out = nullptr;
  char fname[DA_NAMEMAX + 1];
  int32_t flen = LockFileName(name, type, fname);
  if (flen < 0) return DA_RC_INVALID;
  if (lib->nummeta < 1 || !lib->meta) return DA_RC_INVALID;
  PLM_LCB* lcb = (PLM_LCB*)calloc(1, sizeof *lcb);
  if (!lcb) return PLM_RC_NOMEM;
  hslinit(&lcb->list);
  hslinstail(&PLMGCB->lcbs, &lcb->list);
  lcb->lib = lib;
  lcb->refcount = 1;
  pthread_mutex_init(&lcb->applock, nullptr);
  pthread_mutex_init(&lcb->dblock, nullptr);
  pthread_mutex_init(&lcb->iolock, nullptr);
  pthread_rwlock_init(&lcb->hashlock, nullptr);
  hslinit(&lcb->dblks);
  hslinit(&lcb->freehte);
  lcb->hdrOff = -1;
  lcb->hdr.vecsize = PLM_VECSIZE;
  lcb->hdr.obspervec = PLM_OBSPERVEC;
  lcb->hdr.hashent = PLM_HASHENT;
  lcb->hashtable = (HS_LIST*)malloc(PLM_HASHENT * sizeof(HS_LIST));
  if (!lcb->hashtable) {
    FreeLCB(lcb);
    return PLM_RC_NOMEM;
  }
  for (int i = 0; i < PLM_HASHENT; i++) hslinit(&lcb->hashtable[i]);
  memcpy(&lcb->resname, name, sizeof lcb->resname);
  memcpy(lcb->restype, type, 8);

  DA_FDSTR r;
  memset(&r, 0, sizeof r);
  r.name = fname;
  r.namelen = flen;
  r.numpath = lib->nummeta;
  r.paths = lib->meta;
  r.perms = 0600;
  r.maxpar = -1;
  r.fiboff = -1;
  r.minfree = -1;
  char full[DA_MAXPATH];
  int32_t fulllen = 0;
  int32_t rc = dafdexi(&r, full, &fulllen);
  // Partition 0 stays in the first metadata path; the file is kept when it
  // is closed (no delete-on-close), to be emptied by the next first open.
  if (rc == DA_RC_EXISTS) {
    r.flags = DA_FD_FORCEPATH | DA_FD_MODE80 | DA_FD_RDWR;
    rc = dafdopn(&r, &lcb->lfd);
    if (rc >= 0) rc = lcb->lfd->mt.fdtrunc(lcb->lfd, lcb->lfd->baseoff);
  } else if (rc == DA_RC_NOTFOUND) {
    r.flags = DA_FD_FORCEPATH | DA_FD_MODE80 | DA_FD_CREATE;
    rc = dafdopn(&r, &lcb->lfd);
  }
  if (rc >= 0) rc = WriteAt(lcb, &lcb->hdr, PLM_HDRSIZE, &lcb->hdrOff);
  if (rc < 0) {
    FreeLCB(lcb);
    return rc;
  }
  *out = lcb;
  return 0;
}

PLM_LCB* FindLCB(DA_LIB* lib, const U_SNAME* name, const char* type) {
  for (HS_LIST* l = PLMGCB->lcbs.next; l != &PLMGCB->lcbs; l = l->next) {
    PLM_LCB* c = (PLM_LCB*)l;
    if (c->lib == lib && c->resname.len == name->len &&
        hscasecmp(c->resname.name, name->name, name->len) == 0 && memcmp(c->restype, type, 8) == 0)
      return c;
  }
  return nullptr;
}

}  // namespace

extern "C" {

uint32_t plmbucket(int64_t blkno) {
  uint64_t b = (uint64_t)blkno;
  uint32_t sum = 0;
  for (int i = 0; i < 8; i++) sum += (uint32_t)((b >> (8 * i)) & 0xff);
  uint32_t h = 8 * sum;
  return (h * h) % PLM_HASHENT;
}

int32_t plminit(void) {
  pthread_mutex_lock(&InitLock);
  if (PLMGCB) {
    pthread_mutex_unlock(&InitLock);
    return 0;
  }
  PLM_GCB* g = (PLM_GCB*)calloc(1, sizeof *g);
  if (!g) {
    pthread_mutex_unlock(&InitLock);
    return PLM_RC_NOMEM;
  }
  if (pthread_key_create(&g->veckey, FreeVector) != 0) {
    free(g);
    pthread_mutex_unlock(&InitLock);
    return PLM_RC_NOMEM;
  }
  g->veckeymade = 1;
  pthread_mutex_init(&g->lock, nullptr);
  pthread_mutex_init(&g->dblock, nullptr);
  hslinit(&g->lcbs);
  hslinit(&g->dblkpool);

  int32_t trace = 0;
  char* blk = opgtgbl();
  if (blk && opgetop(blk, "PLMTRACE", &trace, nullptr) != 0) trace = 0;
  if (trace != 0) {
    // Never through a link, and never a file with other names: the trace
    // is cut only once it is known to be a plain file of its own.
    int fd = open("plmlib.log", O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    int err = fd < 0 ? errno : 0;
    struct stat sb;
    if (fd >= 0) {
      if (fstat(fd, &sb) != 0)
        err = errno;
      else if (!S_ISREG(sb.st_mode))
        err = EINVAL;
      else if (sb.st_nlink != 1)
        err = EMLINK;
      else if (ftruncate(fd, 0) != 0)
        err = errno;
      if (err != 0) {
        close(fd);
        fd = -1;
      }
    }
    if (fd >= 0) {
      g->log = fdopen(fd, "w");
      if (!g->log) {
        err = errno;
        close(fd);
      }
    }
    if (!g->log) {
      hsprint("RYXO_ERROR: Unable to open plmlib.log file: errno=%d\n", err);
      pthread_key_delete(g->veckey);
      pthread_mutex_destroy(&g->lock);
      pthread_mutex_destroy(&g->dblock);
      free(g);
      pthread_mutex_unlock(&InitLock);
      return PLM_RC_NOTRACE;
    }
  }
  PLMGCB = g;
  pthread_mutex_unlock(&InitLock);
  return 0;
}

void plmterm(void) {
  pthread_mutex_lock(&InitLock);
  PLM_GCB* g = PLMGCB;
  if (g) {
    while (!hslempty(&g->dblkpool)) {
      PLM_DBLK* d = (PLM_DBLK*)g->dblkpool.next;
      hslunlink(&d->list);
      pthread_mutex_destroy(&d->lock);
      pthread_cond_destroy(&d->waiting);
      free(d);
    }
    pthread_mutex_destroy(&g->lock);
    pthread_mutex_destroy(&g->dblock);
    if (g->log) fclose(g->log);
    free(g);
    PLMGCB = nullptr;
  }
  pthread_mutex_unlock(&InitLock);
}

int32_t plmopen(PLM_OSTR* ostr, PLM_LMT** out) {
  if (!out) return DA_RC_INVALID;
  *out = nullptr;
  PLM_GCB* g = PLMGCB;
  if (!g) {
    return HS_ASSERT_RC(PLM_RC_ASSERT);
  }
  if (!ostr || !ostr->lib || !ostr->resname || !ostr->restype) return DA_RC_INVALID;
  char fname[DA_NAMEMAX + 1];
  if (LockFileName(ostr->resname, ostr->restype, fname) < 0) return DA_RC_INVALID;
  PLM_LMT* lmt = (PLM_LMT*)calloc(1, sizeof *lmt);
  if (!lmt) return PLM_RC_NOMEM;
  lmt->ostr = *ostr;
  pthread_mutex_lock(&g->lock);
  PLM_LCB* lcb = FindLCB(ostr->lib, ostr->resname, ostr->restype);
  int32_t rc = 0;
  if (lcb) {
    lcb->refcount++;
  } else if (ostr->flags & PLM_EXISTING) {
    rc = PLM_RC_NOLMT;
  } else {
    rc = NewLCB(ostr->lib, ostr->resname, ostr->restype, &lcb);
  }
  pthread_mutex_unlock(&g->lock);
  if (rc != 0) {
    free(lmt);
    return rc;
  }
  lmt->lcb = lcb;
  *out = lmt;
  return 0;
}

int32_t plmclose(PLM_LMT* lmt) {
  PLM_GCB* g = PLMGCB;
  if (!lmt || !g) return DA_RC_INVALID;
  if (!(lmt->flags & PLM_LMT_HOLD)) pthread_mutex_lock(&g->lock);
  PLM_LCB* lcb = lmt->lcb;
  int32_t rc = 0;
  if (--lcb->refcount <= 0) {
    FreeLCB(lcb);
  } else {
    rc = UnlockFrom(lmt, 0, false);
  }
  lmt->flags &= ~PLM_LMT_HOLD;
  pthread_mutex_unlock(&g->lock);
  free(lmt->lockvec);
  free(lmt);
  return rc;
}

void plmstop(PLM_LMT* lmt) {
  if (lmt) __atomic_store_n(&lmt->stop, 1, __ATOMIC_RELEASE);
}

int32_t plmlock(PLM_LMT* lmt, hs_obsno_t first, int32_t count, PLM_CINFO* info) {
  if (info) {
    info->recno = first;
    info->ownid = nullptr;
  }
  if (!lmt || !lmt->lcb) return DA_RC_INVALID;
  PLM_LCB* lcb = lmt->lcb;
  if (Damaged(lcb)) return PLM_RC_DAMAGED;
  if (count == 0) return 0;
  if (!RangeOk(first, count)) return DA_RC_INVALID;
  PLM_VEC* vec = GetVector();
  if (!vec) return PLM_RC_NOMEM;

  PLM_STATE st;
  memset(&st, 0, sizeof st);
  st.modop = PLM_LOCK;
  st.ownid = lmt;
  st.recno = first;
  st.recmax = first - 1;
  st.numrec = count;
  const hs_obsno_t last = first + count - 1;
  const uint32_t mode = ConflictMode(lmt->ostr.flags);
  struct timespec deadline = {0, 0};
  if (mode == PLM_TIMEWAIT) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    if (lmt->ostr.timeout > 0) deadline.tv_sec += lmt->ostr.timeout;
  }
  const int32_t held = lmt->numlocked;  // rows the handle held before the call
  int32_t rc = 0;
  for (;;) {
    if (st.recmax < st.recno && lmt->dblk) UnlockBlock(lmt);
    if (!lmt->dblk) {
      int64_t b = Block(st.recno);
      rc = LockBlock(lmt, b);
      if (rc != 0) break;
      hs_obsno_t end = PLM_OBSPERVEC * (b + 1);
      st.recmax = last < end ? last : end;
    }
    rc = Reserve(lmt, st.recmax - st.recno + 1);
    if (rc != 0) break;
    bool conflict = false;
    rc = ModifyLockOwner(lcb, &st, vec, &conflict);
    if (rc != 0 || st.numdone == st.numrec) break;
    if (!conflict) continue;
    if (mode == PLM_NOWAIT) {
      rc = PLM_RC_CONFLICT;
      break;
    }
    PLM_DBLK* d = lmt->dblk;
    if (mode == PLM_WAIT || mode == PLM_TIMEWAIT) {
      // The wait goes in slices, so that a handle being closed (plmstop)
      // stops waiting for a holder that may never let go.
      if (__atomic_load_n(&lmt->stop, __ATOMIC_ACQUIRE)) {
        rc = PLM_RC_TIMEOUT;
        break;
      }
      struct timespec slice;
      clock_gettime(CLOCK_MONOTONIC, &slice);
      slice.tv_nsec += kStopSliceNs;
      if (slice.tv_nsec >= 1000000000L) {
        slice.tv_sec += 1;
        slice.tv_nsec -= 1000000000L;
      }
      const bool last = mode == PLM_TIMEWAIT && (deadline.tv_sec < slice.tv_sec ||
                                                 (deadline.tv_sec == slice.tv_sec && deadline.tv_nsec <= slice.tv_nsec));
      d->waiters++;
      d->locktid = 0;
      int w = pthread_cond_timedwait(&d->waiting, &d->lock, last ? &deadline : &slice);
      d->locktid = Tid();
      d->waiters--;
      if (w == ETIMEDOUT && !last) continue;  // the step again: the row may be free, or the wait stopped
      if (w == ETIMEDOUT) {
        rc = PLM_RC_TIMEOUT;
        break;
      }
      if (w != 0 && w != EINTR) {
        rc = PLM_RC_COND;
        break;
      }
      continue;  // the step again from the same row
    }
    // Skip: the conflicting row and the following rows of the block that
    // other handles own.  The buffer holds the block as it stands: the
    // block lock is still held.
    const plm_ownid_t myid = Identity(lmt);
    do {
      st.numdone++;
      st.numconf++;
      st.recno++;
    } while (st.recno <= st.recmax && vec->ownid[Slot(st.recno)] != 0 &&
             vec->ownid[Slot(st.recno)] != myid);
    if (st.numdone == st.numrec) break;
  }
  if (lmt->dblk) UnlockBlock(lmt);

  if (rc != 0 && lmt->numlocked > held) {
    // Undo what this call locked; rows held before it stay held.
    if (UnlockFrom(lmt, held, true) != 0) {
      hsprint("plmlock: Unable to restore partial lock range: Res=%.*s recno=%ld nlocked=%d\n",
              (int)lcb->resname.len, lcb->resname.name, (long)first, (int)st.numdone);
      SetDamaged(lcb);
    }
  }
  if (info) {
    info->recno = st.recno;
    info->ownid = st.curownid ? st.curuser : nullptr;
  }
  if (rc != 0) return rc;
  return st.numconf >= 1 ? PLM_RC_SKIPPED : 0;
}

namespace {

int32_t Unlock(PLM_LMT* lmt, hs_obsno_t first, int32_t count, plm_modop_t modop) {
  if (!lmt || !lmt->lcb) return DA_RC_INVALID;
  PLM_LCB* lcb = lmt->lcb;
  if (count == 0) return 0;
  if (!RangeOk(first, count)) return DA_RC_INVALID;
  PLM_VEC* vec = GetVector();
  if (!vec) return PLM_RC_NOMEM;
  if (Damaged(lcb)) return PLM_RC_DAMAGED;

  PLM_STATE st;
  memset(&st, 0, sizeof st);
  st.modop = modop;
  st.ownid = lmt;
  st.recno = first;
  st.recmax = first - 1;
  st.numrec = count;
  const hs_obsno_t last = first + count - 1;
  int32_t rc = 0;
  while (rc == 0 && st.numdone < st.numrec) {
    if (st.recmax < st.recno && lmt->dblk) UnlockBlock(lmt);
    if (!lmt->dblk) {
      int64_t b = Block(st.recno);
      rc = LockBlock(lmt, b);
      if (rc != 0) break;
      hs_obsno_t end = PLM_OBSPERVEC * (b + 1);
      st.recmax = last < end ? last : end;
    }
    bool conflict = false;
    rc = ModifyLockOwner(lcb, &st, vec, &conflict);
  }
  if (lmt->dblk) UnlockBlock(lmt);
  if (st.numdone != st.numrec) {
    hsprint("plmunlock: Unable to unlock range: Res=%.*s recno=%ld numrec=%d numdone=%d\n",
            (int)lcb->resname.len, lcb->resname.name, (long)first, (int)st.numrec,
            (int)st.numdone);
    if (rc == 0) rc = PLM_RC_ASSERT;
  }
  RemoveRows(lmt, first, st.numdone);
  return rc;
}

}  // namespace

int32_t plmunlock(PLM_LMT* lmt, hs_obsno_t first, int32_t count) {
  return Unlock(lmt, first, count, PLM_UNLOCK);
}

int32_t plmrelease(PLM_LMT* lmt, hs_obsno_t first, int32_t count) {
  return Unlock(lmt, first, count, PLM_RELEASE);
}

int32_t plmowned(PLM_LMT* lmt, hs_obsno_t recno, void** ownid) {
  if (!ownid) return DA_RC_INVALID;
  *ownid = nullptr;
  if (!lmt || !lmt->lcb || recno < 1) return DA_RC_INVALID;
  PLM_LCB* lcb = lmt->lcb;
  // Under the block lock the owner cannot release the row, so it cannot
  // close either: its open parameters can be read.
  PLM_DBLK* d = nullptr;
  int32_t rc = TakeBlock(lcb, Block(recno), &d);
  if (rc != 0) return rc;
  plm_ownid_t owner = 0;
  rc = GetLockOwner(lcb, recno, &owner);
  if (rc == 0 && owner != 0) *ownid = ((PLM_LMT*)(uintptr_t)owner)->ostr.ownid;
  DropBlock(lcb, d);
  return rc;
}

int32_t plmlockv(PLM_LMT* lmt, const hs_obsno_t* recs, int32_t count, PLM_CINFO* info) {
  if (count < 0 || (count > 0 && !recs)) return DA_RC_INVALID;
  int32_t result = 0;
  for (int32_t i = 0; i < count;) {
    int32_t n = RunLength(recs, i, count);
    int32_t rc = plmlock(lmt, recs[i], n, info);
    if (rc < 0) return rc;
    if (rc != 0) result = rc;
    i += n;
  }
  return result;
}

int32_t plmunlockv(PLM_LMT* lmt, const hs_obsno_t* recs, int32_t count) {
  if (count < 0 || (count > 0 && !recs)) return DA_RC_INVALID;
  for (int32_t i = 0; i < count;) {
    int32_t n = RunLength(recs, i, count);
    int32_t rc = plmunlock(lmt, recs[i], n);
    if (rc != 0) return rc;
    i += n;
  }
  return 0;
}

int32_t plmunlockall(PLM_LMT* lmt) {
  if (!lmt || !lmt->lcb) return DA_RC_INVALID;
  return UnlockFrom(lmt, 0, true);
}

void plmhold(PLM_LMT* lmt, int hold) {
  PLM_GCB* g = PLMGCB;
  if (!lmt || !g) return;
  if (hold) {
    if (lmt->flags & PLM_LMT_HOLD) return;
    pthread_mutex_lock(&g->lock);
    lmt->flags |= PLM_LMT_HOLD;
  } else if (lmt->flags & PLM_LMT_HOLD) {
    lmt->flags &= ~PLM_LMT_HOLD;
    pthread_mutex_unlock(&g->lock);
  }
}

}  // extern "C"
