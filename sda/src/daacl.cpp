// Access-control tables: the lock of the table in the process, the sync
// between processes with its exit hook, the refresh after another
// process's change, and the table operations that run inside a sync.
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "daaclint.h"
#include "dacurint.h"
#include "dadmpint.h"
#include "damdf.h"
#include "darc.h"

namespace {

// The process's locks of access-control tables, for the exit hook.
pthread_mutex_t gLocksLock = PTHREAD_MUTEX_INITIALIZER;
// An empty ring whose two links point at itself. Its entries are the link members of DA_ACLSEM,
// and daacexh casts an entry straight back to its lock, so link must stay the first member.
// gLocksLock guards the ring.
DA_LIST gLocks = {&gLocks, &gLocks};

// A non-null argument makes the end request leave no change stamp.
int kAbandon = 1;

constexpr int64_t kNs = 1000000000LL;

// The monotonic clock is the one daacsinit gives the condition variable, so deadlines computed
// here can be handed to pthread_cond_timedwait as absolute times.
int64_t NowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * kNs + ts.tv_nsec;
}

int32_t Tid() { return (int32_t)gettid(); }

// Gives the table back (the lock's mutex is held).
void Free(DA_ACLSEM* s) {
  s->held = 0;
  s->tid = 0;
  s->fid = nullptr;
  s->keeper = nullptr;
  // Broadcast, because waiters have deadlines of their own and each must test held again; one of
  // them takes the table and the others go back to waiting.
  pthread_cond_broadcast(&s->freed);
}

hs_int32_t Unsync(DA_FCB* fcb, bool stamp) {
  if (!fcb->mdfd) return DA_RC_INVALID;
  return fcb->mdfd->mt.fdcntl(fcb->mdfd, DA_FDUNSYNC, stamp ? nullptr : &kAbandon);
}

// Takes the table in the process: waits while another operation or a
// keeping cursor has it.  A keep past its bound is ended here: nothing was
// written under it, so its sync ends without a change stamp.
hs_int32_t Acquire(DA_FCB* fcb, DA_FIDP* fid, int32_t timeout) {
  DA_ACLSEM* s = &fcb->aclLock;
  pthread_mutex_lock(&s->mutex);
  // A timeout of 0 or less means no deadline: INT64_MAX is never reached, and further down it
  // selects the untimed wait.
  int64_t deadline = timeout > 0 ? NowNs() + (int64_t)timeout * kNs : INT64_MAX;
  hs_int32_t rc = 0;
  while (s->held) {
    int64_t now = NowNs();
    // keeper is set only between two calls of a cursor. While a call is running it is null, so a
    // long operation is waited for and never ended here.
    if (s->keeper && now - s->since >= s->bound) {
      hsprint("daaclkm: Cursor kept %s for more than %lld seconds; its hold is ended\n",
              fcb->iname, (long long)(s->bound / kNs));
      Unsync(fcb, false);
      Free(s);
      break;
    }
    if (now >= deadline) {
      rc = DA_RC_THRLOCK;
      break;
    }
    int64_t wake = deadline;
    // Sleep until the nearer of the own deadline and the end of the keep. With a timeout of 30
    // seconds and a keep that began 5 seconds ago with a bound of 10, the wait lasts 5 seconds,
    // and the next pass ends the keep and takes the table.
    if (s->keeper && s->since + s->bound < wake) wake = s->since + s->bound;
    if (wake == INT64_MAX) {
      pthread_cond_wait(&s->freed, &s->mutex);
    } else {
      struct timespec ts = {(time_t)(wake / kNs), (long)(wake % kNs)};
      pthread_cond_timedwait(&s->freed, &s->mutex, &ts);
    }
  }
  // Reached with rc 0 either because the table was free or because an overdue keep has just been
  // ended, still under the same mutex, so no other thread can slip in between.
  if (rc == 0) {
    s->held = 1;
    s->tid = Tid();
    s->fid = fid;
    s->keeper = nullptr;
  }
  pthread_mutex_unlock(&s->mutex);
  return rc;
}

void Release(DA_FCB* fcb) {
  DA_ACLSEM* s = &fcb->aclLock;
  pthread_mutex_lock(&s->mutex);
  Free(s);
  pthread_mutex_unlock(&s->mutex);
}

// The thread's exit hook for the open, once: a hook a keep left behind in
// this thread is replaced.
hs_int32_t Hook(DA_FIDP* fid) {
  hsuexit(daacexh, fid);
  return hsaexit(daacexh, fid);
}

bool IsAcl(const DA_FIDP* fid) {
  return fid && fid->fcb && (fid->fcb->locks & DA_FCBL_ACL) && fid->fcb->mdfd;
}

}  // namespace

// ------------------------------------------------------------ the sync
hs_int32_t daacbegin(DA_FIDP* fid, int32_t cmd) {
  if (!IsAcl(fid) || (cmd != DA_FDSYNCWR && cmd != DA_FDSYNCRD)) return DA_RC_INVALID;
  DA_FCB* fcb = fid->fcb;
  // The order is process lock, exit hook, then file sync, and a failure undoes the steps already
  // taken. The hook comes before the file sync so that the sync is never held without it.
  hs_int32_t rc = Acquire(fcb, fid, fid->timeout);
  if (rc != 0) return rc;
  rc = Hook(fid);
  if (rc != 0) {
    Release(fcb);
    return rc;
  }
  DA_FDSCB scb = {fid->timeout, 0};
  rc = fcb->mdfd->mt.fdcntl(fcb->mdfd, cmd, &scb);
  // Another process has changed the table since the last sync, so the counts and the delete map in
  // memory are refreshed before the caller uses them. If that fails the sync ends without a stamp,
  // as nothing was written.
  if (rc == 0 && (scb.flags & DA_FDSCB_CHANGED)) {
    rc = darefmd(fcb);
    if (rc != 0) Unsync(fcb, false);
  }
  if (rc != 0) {
    hsuexit(daacexh, fid);
    Release(fcb);
  }
  return rc;
}

hs_int32_t daacend(DA_FIDP* fid, bool stamp) {
  if (!IsAcl(fid)) return DA_RC_INVALID;
  // The file sync ends before the table is freed in the process; the other way round, the next
  // thread could start its sync on the same metadata file while this one is still open. The table
  // is given back even when the end request fails.
  hs_int32_t rc = Unsync(fid->fcb, stamp);
  Release(fid->fcb);
  hsuexit(daacexh, fid);
  return rc;
}

void daackeep(DA_FIDP* fid, void* cursor) {
  DA_ACLSEM* s = &fid->fcb->aclLock;
  pthread_mutex_lock(&s->mutex);
  s->keeper = cursor;
  // The bound counts from the latest keep, so every call that keeps the table again starts it
  // afresh. tid, fid and the exit hook stay as they are, so daacexh still finds the table if the
  // thread ends meanwhile.
  s->since = NowNs();
  s->bound = (int64_t)(fid->timeout > 0 ? fid->timeout : DA_ACLKEEPSEC) * kNs;
  pthread_mutex_unlock(&s->mutex);
}

hs_int32_t daacresume(DA_FIDP* fid, void* cursor) {
  DA_ACLSEM* s = &fid->fcb->aclLock;
  pthread_mutex_lock(&s->mutex);
  // Acquire clears keeper when it takes over an overdue keep, so a mismatch means that the table
  // now belongs to someone else and must not be touched.
  bool ok = s->held && s->keeper == cursor;
  if (ok) {
    s->keeper = nullptr;
    // The next call may come from a different thread than the one that kept the table, so the
    // owner is set anew and the hook is registered again below.
    s->tid = Tid();
    s->fid = fid;
  }
  pthread_mutex_unlock(&s->mutex);
  if (!ok) return DA_RC_INVALID;
  hs_int32_t rc = Hook(fid);
  if (rc != 0) {
    Unsync(fid->fcb, false);
    Release(fid->fcb);
  }
  return rc;
}

extern "C" {

hs_int32_t daacsinit(DA_FCB* fcb) {
  if (!fcb) return DA_RC_INVALID;
  DA_ACLSEM* s = &fcb->aclLock;
  memset(s, 0, sizeof *s);
  pthread_condattr_t ca;
  if (pthread_condattr_init(&ca) != 0) return DA_RC_THRLOCK;
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  int e = pthread_cond_init(&s->freed, &ca);
  pthread_condattr_destroy(&ca);
  if (e != 0) return DA_RC_THRLOCK;
  if (pthread_mutex_init(&s->mutex, nullptr) != 0) {
    pthread_cond_destroy(&s->freed);
    return DA_RC_THRLOCK;
  }
  s->fcb = fcb;
  pthread_mutex_lock(&gLocksLock);
  // Linked last, once mutex and condition exist, because daacexh locks the mutex of every entry it
  // meets.
  hslinshead(&gLocks, &s->link);
  pthread_mutex_unlock(&gLocksLock);
  return 0;
}

void daacsdestroy(DA_FCB* fcb) {
  if (!fcb) return;
  DA_ACLSEM* s = &fcb->aclLock;
  pthread_mutex_lock(&gLocksLock);
  // Unlinked before the mutex is destroyed, so that an exit hook walking the ring cannot reach a
  // dead lock.
  hslunlink(&s->link);
  pthread_mutex_unlock(&gLocksLock);
  pthread_mutex_destroy(&s->mutex);
  pthread_cond_destroy(&s->freed);
}

hs_int32_t daaclkm(DA_FIDP* fid, int32_t cmd) {
  switch (cmd) {
    case DA_FDSYNCWR:
    case DA_FDSYNCRD:
      return daacbegin(fid, cmd);
    case DA_FDUNSYNC:
      return daacend(fid, true);
    default:
      return DA_RC_INVALID;
  }
}

void daacexh(void* arg) {
  if (!arg) return;
  int32_t me = Tid();
  pthread_mutex_lock(&gLocksLock);
  for (DA_LIST* l = gLocks.next; l != &gLocks; l = l->next) {
    DA_ACLSEM* s = reinterpret_cast<DA_ACLSEM*>(l);
    pthread_mutex_lock(&s->mutex);
    // Both the open and the thread must match: a table that another thread holds through the same
    // open is left alone. The lock order here is gLocksLock, then the table's mutex; code holding
    // a table's mutex must not take gLocksLock.
    if (s->held && s->fid == arg && s->tid == me) {
      Unsync(s->fcb, true);
      Free(s);
    }
    pthread_mutex_unlock(&s->mutex);
  }
  pthread_mutex_unlock(&gLocksLock);
}

hs_int32_t darefmd(DA_FCB* fcb) {
  if (!fcb || !fcb->mdfd || !fcb->dffd) return DA_RC_INVALID;
  DA_FDSCB fscb = {10, 0};
  hs_int32_t rc = fcb->dffd->mt.fdcntl(fcb->dffd, DA_FDSYNCFIB, &fscb);
  if (rc != 0) return rc;
  DA_XOEODS xoe;
  memset(&xoe, 0, sizeof xoe);
  rc = dardxoe(fcb->mdfd, &xoe, fcb->dshdr.links[DA_LINK_XOE]);
  if (rc != 0) return rc;
  if (xoe.xoe.numobs < 0 || xoe.xoe.numdelete < 0) return DA_RC_ASSERT;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  // Cursors beside this one read the counts without the lock: stored as
  // the other writers store them, and the cursors told the rows changed.
  const bool same = dacurnumobs(fcb) == xoe.xoe.numobs && dacurnumdel(fcb) == xoe.xoe.numdelete;
  dasetnumobs(fcb, xoe.xoe.numobs);
  if (!same) dacurrowschanged(fcb);
  // An unchanged delete count is taken to mean an unchanged delete map, which spares reading its
  // blocks.
  if (xoe.xoe.numdelete == x->numdelete) return 0;
  dasetnumdel(fcb, xoe.xoe.numdelete);
  DA_DMPCB* mcb = fcb->dmpcb;
  // No map is loaded here, so another process may have created the first one. Its link is read
  // again from the file header; -1 there agrees only with a delete count of 0.
  if (!mcb) {
    DA_DSFHEAD hdr;
    memset(&hdr, 0, sizeof hdr);
    rc = dardods(fcb->mdfd, &hdr, (int32_t)sizeof hdr, fcb->hdrOff);
    if (rc != 0) return rc;
    fcb->dshdr.links[DA_LINK_DMP] = hdr.links[DA_LINK_DMP];
    if (hdr.links[DA_LINK_DMP] == -1) return x->numdelete == 0 ? 0 : DA_RC_ASSERT;
    return dalddmp(fcb);
  }
  // The current block again: the entries added since.
  DA_DMPDIR blk;
  rc = dadmrddir(fcb, mcb->diroff, &blk);
  if (rc != 0) return rc;
  // Entries are only ever added to a block, so the file may not hold fewer than memory does. With
  // 3 in memory and 5 in the file, the call below adds those from index 3 on.
  if (blk.numalloc < mcb->dirblk->numalloc) return DA_RC_ASSERT;
  rc = dadmaddents(mcb, &blk, mcb->dirblk->numalloc);
  if (rc != 0) return rc;
  *mcb->dirblk = blk;
  if (blk.nextOff == -1) return 0;
  // Blocks added after it.
  DA_DMPHEAD h;
  rc = dadmrdhdr(fcb, &h);
  if (rc != 0) return rc;
  mcb->dmphdr = h;
  int64_t off = blk.nextOff;
  for (int32_t n = 0; off != -1; n++) {
    if (n >= h.numdmpdir) return DA_RC_ASSERT;  // a chain longer than the header says
    rc = dadmrddir(fcb, off, &blk);
    if (rc != 0) return rc;
    // diroff and dirblk move along with the chain, so the next refresh resumes at the last block
    // read instead of at the start.
    mcb->diroff = off;
    rc = dadmaddents(mcb, &blk, 0);
    if (rc != 0) return rc;
    *mcb->dirblk = blk;
    off = blk.nextOff;
  }
  return 0;
}

hs_int32_t daldamp(DA_FCB* fcb, int32_t timeout) {
  if (!fcb || !fcb->mdfd) return DA_RC_INVALID;
  DA_FDSCB scb = {timeout, 0};
  // Asks the metadata file for the sync directly, without aclLock, the exit hook or darefmd; the
  // map is loaded by dalddmp instead.
  hs_int32_t rc = fcb->mdfd->mt.fdcntl(fcb->mdfd, DA_FDSYNCRD, &scb);
  if (rc != 0) return rc;
  rc = dalddmp(fcb);
  fcb->mdfd->mt.fdcntl(fcb->mdfd, DA_FDUNSYNC, nullptr);
  return rc;
}

hs_int32_t daframp(DA_FCB* fcb) { return dafrdmp(fcb); }

hs_int32_t dadoamp(DA_FID* fp, hs_obsno_t obsno) {
  DA_FIDP* fid = reinterpret_cast<DA_FIDP*>(fp);
  if (!IsAcl(fid)) return DA_RC_INVALID;
  if (obsno <= 0) return DA_RC_OUTSIDE;
  hs_int32_t rc = daacbegin(fid, DA_FDSYNCWR);
  if (rc != 0) return rc;
  // The row count is checked once the sync has brought it up to date.
  rc = obsno > fid->fcb->xoe.xoe.numobs ? DA_RC_OUTSIDE : dadodmp(fp, obsno);
  hs_int32_t erc = daacend(fid, true);
  return rc != 0 ? rc : erc;
}

hs_int32_t daacgetdelmap(DA_FID* fp, DA_DMP** newdmp) {
  hs_int32_t rc = dagetdelmap(fp, newdmp);
  if (rc != 0) return rc;
  (*newdmp)->mt.readdelmap = daacreaddelmap;
  (*newdmp)->mt.freedelmap = daacfreedelmap;
  return 0;
}

hs_int32_t daacreaddelmap(DA_DMP* dmp, hs_obsno_t segobs, uint32_t** bitmap, int32_t* bsize) {
  if (!dmp || !bitmap || !bsize) return DA_RC_INVALID;
  *bitmap = nullptr;
  *bsize = 0;
  // The map must come from an open of an access-control table, since daacbegin refuses others. The
  // status of the read is returned, that of the end request is not.
  DA_FIDP* fid = reinterpret_cast<DA_FIDP*>(reinterpret_cast<DA_DMPP*>(dmp)->fp);
  hs_int32_t rc = daacbegin(fid, DA_FDSYNCRD);
  if (rc != 0) return rc;
  rc = dareaddelmap(dmp, segobs, bitmap, bsize);
  daacend(fid, true);
  return rc;
}

hs_int32_t daacfreedelmap(DA_DMP* dmp) { return dafreedelmap(dmp); }

hs_int32_t daacforce(DA_FID* fp, da_flags_t flags) {
  DA_FIDP* fid = reinterpret_cast<DA_FIDP*>(fp);
  if (!IsAcl(fid)) return DA_RC_INVALID;
  if (fid->mode == DA_OMINPUT) return DA_RC_NOTSUPP;
  hs_int32_t rc = daacbegin(fid, DA_FDSYNCWR);
  if (rc != 0) return rc;
  DA_FCB* fcb = fid->fcb;
  // Each bit marks one part of the control block for daflfcb to write; 0x5, for example, marks the
  // row header and the indexes. daacbegin has already brought in another process's row counts, so
  // older ones are not written over them.
  if (flags & 0x1) fcb->flags |= DA_FCB_XOE;
  if (flags & 0x2) fcb->flags |= DA_FCB_MINMAX;
  if (flags & 0x4) fcb->flags |= DA_FCB_IDX;
  if (flags & 0x8) fcb->flags |= DA_FCB_OWNER;
  rc = daflfcb(fcb);
  daacend(fid, true);
  return rc;
}

}  // extern "C"
