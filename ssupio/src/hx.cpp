// The host file layer: the handle table, opening, reading, writing,
// positioning and closing through handles, and the reclaim of descriptors
// with the transparent reopen; see hx.h.
#include "hx.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "hxint.h"
#include "vv.h"
#include "vvutil.h"
#include "vx.h"
#include "xx.h"

namespace {

// Permission of the files this layer creates.
constexpr mode_t kFileMode = 0600;

// Steps back from the embedded rlink to the record around it, so the argument must be a record's
// own link and not the list head g->reclaim, which is why walks stop at the head before
// converting.
HX_FCB* FromLink(HS_LIST* l) {
  return (HX_FCB*)((char*)l - offsetof(HX_FCB, rlink));
}

bool Linked(HX_FCB* f) { return f->rlink.next != &f->rlink; }

// pnlen counts the terminating null, so a path of 6 characters has pnlen 7 and takes
// sizeof(HX_FCB) + 7 bytes. The record is freed with this same length.
long RecLen(int32_t pnlen) { return (long)sizeof(HX_FCB) + pnlen; }

// A new record with the path behind it, or null.
HX_FCB* MakeFcb(XMPOOL* pool, const char* path) {
  size_t n = strlen(path) + 1;
  HX_FCB* f = (HX_FCB*)xmalloc(pool, RecLen((int32_t)n), XM_ZERO);
  if (!f) return nullptr;
  memcpy(f->tag, "HX_FCB  ", 8);
  f->pname = (char*)(f + 1);
  memcpy(f->pname, path, n);
  f->pnlen = (int32_t)n;
  // -1 marks a record without a descriptor; left zeroed, both fields would name descriptor 0.
  f->fdin = f->fdout = -1;
  hslinit(&f->rlink);
  return f;
}

// Puts the record at the tail, moving it if already listed. Opening and reopening come through
// here but reading and writing do not, so the list runs by time of opening, not of last use.
void LinkFcb(HX_GCB* g, HX_FCB* f) {
  if (Linked(f)) hslunlink(&f->rlink);
  hslinstail(&g->reclaim, &f->rlink);
}

// Takes a record off hxhead, the reclaim list and the table, and frees it.
void KillFcb(HX_GCB* g, HX_FCB* f) {
  vvrlnk(&g->hxhead, f);
  if (Linked(f)) hslunlink(&f->rlink);
  // The record is searched for by address, so that no slot from HX_FIRSTFH up still points to it
  // once it is freed.
  for (int32_t i = HX_FIRSTFH; i < HX_MAXFILES; i++)
    if (g->hx_files[i] == f) g->hx_files[i] = nullptr;
  xmfree(hxint::Pool(g), f, RecLen(f->pnlen));
}

// A descriptor kept open for the process's lock on its file.
struct HX_PARK {
  HS_LIST link;
  int32_t fd;
  // The file's device and inode are what ClosePark matches on, since the handle's own record is
  // freed once its descriptor is parked.
  int64_t dev;
  int64_t ino;
};

HX_PARK* FromParkLink(HS_LIST* l) { return (HX_PARK*)((char*)l - offsetof(HX_PARK, link)); }

// Parks the record's descriptor (the lock held); false when no memory can
// be had.
bool Park(HX_GCB* g, HX_FCB* f) {
  HX_PARK* p = (HX_PARK*)xmalloc(hxint::Pool(g), sizeof(HX_PARK), XM_ZERO);
  if (!p) return false;
  // Ownership of the descriptor passes to the parked entry; the caller must then set the record's
  // fields to -1 so that it is not closed there too.
  p->fd = f->fdin;
  p->dev = f->dev;
  p->ino = f->ino;
  hslinstail(&g->parked, &p->link);
  return true;
}

// Searches upward from the handle given last, then again from HX_FIRSTFH. With hx_lastfh at 10,
// slot 11 is tried first, so a just closed handle 10 is not given out again while a higher slot is
// free. The slot stays empty until the caller fills it; -1 means none was found.
int32_t GetFh(HX_GCB* g) {
  int32_t last = g->hx_lastfh;
  if (last < HX_DUMMYFH || last >= HX_MAXFILES) last = HX_DUMMYFH;
  for (int32_t i = last + 1; i < HX_MAXFILES; i++)
    if (!g->hx_files[i]) return g->hx_lastfh = i;
  for (int32_t i = HX_FIRSTFH; i < last; i++)
    if (!g->hx_files[i]) return g->hx_lastfh = i;
  return -1;
}

// Closes the descriptor of the oldest file of the reclaim list other than
// `except` that holds no lock and is not in use (the lock held): 0, or -1
// when there is none.
int32_t ReclaimLocked(HX_GCB* g, HX_FCB* except) {
  for (HS_LIST* l = g->reclaim.next; l != &g->reclaim; l = l->next) {
    HX_FCB* f = FromLink(l);
    // Closing the descriptor of a locked file would drop the process's lock, and a busy one is in
    // use by a call that runs outside the block's lock.
    if (f == except || f->oslock != 0 || f->busy != 0 || f->fdin < 0) continue;
    int64_t pos = lseek(f->fdin, 0, SEEK_CUR);
    if (pos < 0) continue;  // keep a file whose position cannot be saved
    f->fpos = pos;
    // These flags are for the first open only: on the reopen O_TRUNC would empty the file, and
    // O_EXCL together with O_CREAT would fail because the file now exists.
    f->flags &= ~(O_TRUNC | O_EXCL);
    if (f->fdout != f->fdin && f->fdout >= 0) close(f->fdout);
    close(f->fdin);
    // The record stays in the table and on hxhead; fdin at -1 is what tells Use and ReopenLocked
    // to open the file again.
    f->fdin = f->fdout = -1;
    hslunlink(&f->rlink);
    return 0;
  }
  return -1;
}

}  // namespace

namespace hxint {

int32_t ReopenLocked(HX_GCB* g, HX_FCB* f) {
  if (f->fdin >= 0) return 0;
  int fd;
  for (;;) {
    fd = open(f->pname, f->flags, kFileMode);
    if (fd >= 0) break;
    int e = errno;
    // Each successful reclaim closes at least one descriptor and takes one file off the list, so
    // the retries come to an end. The error is saved first because ReclaimLocked makes system
    // calls that can change errno.
    if ((e != ENFILE && e != EMFILE) || ReclaimLocked(g, f) != 0) return e;
  }
  if (lseek(fd, f->fpos, SEEK_SET) < 0) {
    int e = errno;
    close(fd);
    return e;
  }
  // Set only after the seek has worked, so a failed reopen leaves the record reclaimed with its
  // saved position, and a later call can try again.
  f->fdin = f->fdout = fd;
  LinkFcb(g, f);
  return 0;
}


static HX_GCB* LockGcb() {
  HX_GCB* g = hxgcbget();
  if (g) pthread_mutex_lock(&g->lock);
  return g;
}

void Unlock(HX_GCB* g) { pthread_mutex_unlock(&g->lock); }

// Records and parked entries are freed to the pool this returns, so g->vx must not change while
// any of them exist.
XMPOOL* Pool(HX_GCB* g) { return g->vx ? g->vx->wxpid : XM_SUPV_POOL; }

// Reserved handles give a record too, so callers that need a real descriptor test for HX_DUMMYFH
// themselves.
HX_FCB* Fcb(HX_GCB* g, int32_t fh) {
  if (fh < 0 || fh >= HX_MAXFILES) return nullptr;
  return g->hx_files[fh];
}

int32_t Use(HX_GCB* g, int32_t fh, int32_t* fd, HX_FCB** fcb) {
  if (!g) return EBADF;
  pthread_mutex_lock(&g->lock);
  HX_FCB* f = Fcb(g, fh);
  int32_t rc = 0;
  // The dummy device is refused here because its fdin of -1 would otherwise be taken for a
  // reclaimed file and reopened.
  if (!f || fh == HX_DUMMYFH) {
    rc = EBADF;
  } else if (f->fdin < 0) {
    rc = ReopenLocked(g, f);
  }
  if (rc == 0) {
    // A count rather than a flag, since several threads may use one handle at once. While it is
    // above zero ReclaimLocked passes the file over, which lets the caller do its I/O without the
    // lock. Only a successful Use is to be matched by Done.
    f->busy++;
    *fd = f->fdin;
    *fcb = f;
  }
  pthread_mutex_unlock(&g->lock);
  return rc;
}

void Done(HX_GCB* g, HX_FCB* fcb) {
  pthread_mutex_lock(&g->lock);
  fcb->busy--;
  pthread_mutex_unlock(&g->lock);
}

void ClosePark(HX_GCB* g, int64_t dev, int64_t ino) {
  for (HS_LIST* l = g->parked.next; l != &g->parked;) {
    HX_PARK* p = FromParkLink(l);
    // Moves on before the entry is unlinked and freed. The walk goes to the end because several
    // closed handles may have parked descriptors for the same file.
    l = l->next;
    if (p->dev != dev || p->ino != ino) continue;
    hslunlink(&p->link);
    close(p->fd);
    xmfree(Pool(g), p, sizeof(HX_PARK));
  }
}

}  // namespace hxint

using namespace hxint;

extern "C" {

// Follows slot 8 to the external-files block and its base method's block; null until that chain is
// set up. hxinit and hxterm therefore work on the block directly instead of looking it up here.
HX_GCB* hxgcbget(void) {
  XX_GCB* x = (XX_GCB*)vvgvlcb(8);
  if (!x || !x->host_wx) return nullptr;
  return x->host_wx->hxgcb;
}

HX_GCB* hxinit(VX_GCB* gcb) {
  HX_GCB* g = (HX_GCB*)xmalloc(XM_SUPV_POOL, sizeof(HX_GCB), XM_ZERO | XM_LENHDR);
  if (!g) return nullptr;
  if (pthread_mutex_init(&g->lock, nullptr) != 0) {
    xmfree(XM_SUPV_POOL, g, -1);
    return nullptr;
  }
  g->vx = gcb;
  // The root of the lock tree is a fixed node and not a real file: with -1 as its key, files with
  // non-negative device numbers sort to its right.
  g->lock_base.dev = g->lock_base.ino = -1;
  g->lock_base.lock = HX_UNLCK;
  // Both lists must be ready before the records are made, because a failure there runs hxterm,
  // which walks the parked list.
  hslinit(&g->reclaim);
  hslinit(&g->parked);
  g->hx_lastfh = HX_DUMMYFH;
  // The reserved records: descriptors 0 to 2 and the dummy device, which
  // owns no descriptor.
  for (int32_t i = 0; i <= HX_DUMMYFH; i++) {
    // Reserved records go into the table only, not on hxhead or the reclaim list, so descriptors 0
    // to 2 are neither reclaimed nor closed by hxterm.
    HX_FCB* f = MakeFcb(Pool(g), "");
    if (!f) {
      hxterm(g);
      return nullptr;
    }
    if (i < HX_DUMMYFH) {
      f->fdin = f->fdout = i;
      f->device = HX_DEV_DISK;
    } else {
      f->device = HX_DEV_DUMMY;
    }
    g->hx_files[i] = f;
  }
  return g;
}

int32_t hxterm(HX_GCB* g) {
  if (!g) return 0;
  XMPOOL* pool = Pool(g);
  // KillFcb takes the record off hxhead, which is what moves this loop forward.
  while (HX_FCB* f = g->hxhead) {
    printf("%s left open!\n", f->pname);
    if (f->fdout != f->fdin && f->fdout >= 0) close(f->fdout);
    if (f->fdin >= 0) close(f->fdin);
    KillFcb(g, f);
  }
  fflush(stdout);
  while (g->parked.next && !hslempty(&g->parked)) {
    HX_PARK* p = FromParkLink(g->parked.next);
    // The key is passed by value, so it outlives p, which this call frees along with other entries
    // for the same file. At least the first entry goes on each turn.
    ClosePark(g, p->dev, p->ino);
  }
  for (int32_t i = 0; i <= HX_DUMMYFH; i++)
    if (g->hx_files[i]) xmfree(pool, g->hx_files[i], RecLen(g->hx_files[i]->pnlen));
  pthread_mutex_destroy(&g->lock);
  xmfree(XM_SUPV_POOL, g, -1);
  return 0;
}

int32_t hx_get_fh(void) {
  HX_GCB* g = hxgcbget();
  return g ? GetFh(g) : -1;
}

void hx_link_fcb(HX_FCB* fcb) {
  HX_GCB* g = hxgcbget();
  if (g && fcb) LinkFcb(g, fcb);
}

void hx_kill_fcb(HX_FCB** fcbptr) {
  HX_GCB* g = hxgcbget();
  if (!g || !fcbptr || !*fcbptr) return;
  KillFcb(g, *fcbptr);
  *fcbptr = nullptr;
}

int32_t hx_reclaim_fd(void) {
  HX_GCB* g = LockGcb();
  if (!g) return -1;
  int32_t rc = ReclaimLocked(g, nullptr);
  Unlock(g);
  return rc;
}

int32_t hx_reopen_file(int32_t fh) {
  HX_GCB* g = LockGcb();
  if (!g) return EBADF;
  HX_FCB* f = Fcb(g, fh);
  int32_t rc = (!f || fh <= HX_DUMMYFH) ? EBADF : ReopenLocked(g, f);
  Unlock(g);
  return rc;
}

void hx_prtopens(const char* path, int32_t err) {
  if (err == 0) {
    printf("*** Successfully opened %s.\n", path);
    fflush(stdout);
    return;
  }
  printf("*** Failed to open %s.\n", path);
  switch (err) {
    case ENOENT: printf("*** errno=%d, File doesn't exist?\n", err); break;
    case EACCES:
      printf("*** errno=%d, You don't have permission to open the file.\n", err);
      break;
    case EBUSY:
      printf("*** errno=%d, Another process has exclusive use of the file.\n", err);
      break;
    case ENODEV: printf("*** errno=%d, The device doesn't exist.\n", err); break;
    case ENOTDIR: printf("*** errno=%d, There is a bad directory in the path.\n", err); break;
    case EINVAL:
      printf("*** errno=%d, There was an invalid argument in the open() call.\n", err);
      break;
    case ENFILE:
    case EMFILE: printf("*** errno=%d, There are too many open files.\n", err); break;
    default: break;
  }
  fflush(stdout);
}

int32_t hxopen(int32_t* fh, const char* path, int32_t flags, int32_t device, void* tid) {
  // Answered before the path or the block is looked at, so the dummy device opens without either.
  if (device == HX_DEV_DUMMY) {
    *fh = HX_DUMMYFH;
    return 0;
  }
  if (device != HX_DEV_NONE && device != HX_DEV_DISK) return -1;
  if (!path || strlen(path) > HX_PATHMAX) return ENAMETOOLONG;
  HX_GCB* g = hxgcbget();
  if (!g) return EBADF;
  // Unlike ReopenLocked, this does not reclaim when descriptors run out: EMFILE or ENFILE goes
  // back to the caller, and hx_reclaim_fd can free one before another try.
  int fd = open(path, flags, kFileMode);
  if (fd < 0) return errno;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    return e;
  }
  pthread_mutex_lock(&g->lock);
  // Finding the slot and filling it happen under one hold of the lock, so two threads opening
  // files here cannot be given the same handle.
  int32_t h = GetFh(g);
  HX_FCB* f = h < 0 ? nullptr : MakeFcb(Pool(g), path);
  if (!f) {
    pthread_mutex_unlock(&g->lock);
    close(fd);
    return h < 0 ? ENFILE : ENOMEM;
  }
  f->fdin = f->fdout = fd;
  f->device = device;
  f->flags = flags;
  f->tid = tid;
  // Device and inode identify the file itself, so handles opened through different paths or hard
  // links still count as the same file for locking.
  f->dev = (int64_t)st.st_dev;
  f->ino = (int64_t)st.st_ino;
  // A file already locked through another handle stays locked.
  for (HX_FCB* o = g->hxhead; o; o = o->tnext)
    if (o->dev == f->dev && o->ino == f->ino && o->oslock) f->oslock = o->oslock;
  f->tnext = g->hxhead;
  g->hxhead = f;
  g->hx_files[h] = f;
  LinkFcb(g, f);
  pthread_mutex_unlock(&g->lock);
  *fh = h;
  return 0;
}

int32_t hxclose(int32_t fh) {
  if (fh >= 0 && fh <= HX_DUMMYFH) return 0;
  HX_GCB* g = LockGcb();
  if (!g) return EBADF;
  HX_FCB* f = Fcb(g, fh);
  if (!f) {
    Unlock(g);
    return EBADF;
  }
  // Closing a descriptor drops every lock of the process on the file: while
  // another handle of a locked file stays open, the descriptor is parked
  // instead and closed when the lock is released or the file's last handle
  // closes.
  bool others = false;
  // Say A and B are handles of one locked file. Closing A finds B, so A's descriptor is parked and
  // both closes below are skipped. Closing B finds no other handle, so its descriptor is closed
  // and ClosePark then closes the one left by A.
  for (HX_FCB* o = g->hxhead; o && !others; o = o->tnext)
    others = o != f && o->dev == f->dev && o->ino == f->ino;
  if (f->oslock && others && f->fdin >= 0 && Park(g, f)) {
    f->fdin = f->fdout = -1;
  }
  if (f->fdout != f->fdin && f->fdout >= 0) close(f->fdout);
  if (f->fdin >= 0 && close(f->fdin) != 0) {
    int e = errno;
    // The descriptor is gone whatever close answered: never use it again.
    f->fdin = f->fdout = -1;
    if (Linked(f)) hslunlink(&f->rlink);
    Unlock(g);
    return e;
  }
  if (!others) ClosePark(g, f->dev, f->ino);
  KillFcb(g, f);
  Unlock(g);
  return 0;
}

int32_t hxread(int32_t fh, void* buf, int32_t nbytes, int32_t* bytesread) {
  *bytesread = 0;
  if (fh == HX_DUMMYFH) return ENODEV;
  if (nbytes < 0) return EINVAL;
  HX_GCB* g = hxgcbget();
  int32_t fd;
  HX_FCB* f;
  int32_t rc = Use(g, fh, &fd, &f);
  if (rc) return rc;
  ssize_t n;
  do n = read(fd, buf, (size_t)nbytes);
  while (n < 0 && errno == EINTR);
  // Saved before Done so that nothing it calls can overwrite the error.
  int e = errno;
  Done(g, f);
  if (n < 0) return e;
  *bytesread = (int32_t)n;
  // Asked for 100 bytes, a read of 40 gives HX_RC_SHORT with *bytesread 40, and a read of 0 gives
  // HX_RC_EOF. Asking for 0 bytes gives 0, not end of file.
  if (n == 0 && nbytes > 0) return HX_RC_EOF;
  return n < nbytes ? HX_RC_SHORT : 0;
}

int32_t hxwrite(int32_t fh, const void* buf, int32_t nbytes, int32_t* byteswritten) {
  if (fh == HX_DUMMYFH) {
    *byteswritten = nbytes;
    return 0;
  }
  *byteswritten = 0;
  if (nbytes < 0) return EINVAL;
  HX_GCB* g = hxgcbget();
  int32_t fd;
  HX_FCB* f;
  int32_t rc = Use(g, fh, &fd, &f);
  if (rc) return rc;
  ssize_t n;
  do n = write(fd, buf, (size_t)nbytes);
  while (n < 0 && errno == EINTR);
  int e = errno;
  Done(g, f);
  if (n < 0) return e;
  *byteswritten = (int32_t)n;
  // A write that took fewer bytes than asked also ends here with 0, so the caller has to compare
  // *byteswritten with nbytes.
  return 0;
}

int32_t hxlseek(int32_t fh, int64_t where, int32_t from, int64_t* newpos) {
  // The dummy device has no descriptor and stays at position 0.
  if (fh == HX_DUMMYFH) {
    *newpos = 0;
    return 0;
  }
  HX_GCB* g = hxgcbget();
  int32_t fd;
  HX_FCB* f;
  int32_t rc = Use(g, fh, &fd, &f);
  if (rc) return rc;
  // A move relative to the current position also works on a file that was reclaimed, since Use has
  // restored the saved offset.
  off_t p = lseek(fd, (off_t)where, from);
  int e = errno;
  Done(g, f);
  if (p < 0) return e;
  *newpos = p;
  return 0;
}

int64_t hxfsize(int32_t fh) {
  if (fh >= 0 && fh <= HX_DUMMYFH) return -1;
  HX_GCB* g = LockGcb();
  if (!g) return -1;
  HX_FCB* f = Fcb(g, fh);
  struct stat st;
  // Asks by path, so a reclaimed file need not be reopened; the answer is for whatever the path
  // names now.
  int64_t size = (f && stat(f->pname, &st) == 0) ? (int64_t)st.st_size : -1;
  Unlock(g);
  return size;
}

int32_t hxfstat(int32_t fh, struct stat* sbuf) {
  HX_GCB* g = hxgcbget();
  int32_t fd;
  HX_FCB* f;
  int32_t rc = Use(g, fh, &fd, &f);
  if (rc) {
    errno = rc;
    return -1;
  }
  int r = fstat(fd, sbuf);
  int e = errno;
  Done(g, f);
  // This entry reports as fstat does, with -1 and errno, so errno is put back after Done.
  errno = e;
  return r;
}

int32_t hxftrun(int32_t fh, int64_t length) {
  HX_GCB* g = hxgcbget();
  int32_t fd;
  HX_FCB* f;
  int32_t rc = Use(g, fh, &fd, &f);
  if (rc) {
    errno = rc;
    return -1;
  }
  int r = ftruncate(fd, (off_t)length);
  int e = errno;
  Done(g, f);
  errno = e;
  return r;
}

int32_t hxfh2fd(int32_t fh) {
  HX_GCB* g = LockGcb();
  if (!g) return -1;
  HX_FCB* f = Fcb(g, fh);
  int32_t fd = -1;
  // The record is not marked busy, so the number holds only until the file is next reclaimed or
  // closed. Handles below HX_DUMMYFH give the descriptor of the same number.
  if (f && fh != HX_DUMMYFH && (f->fdin >= 0 || ReopenLocked(g, f) == 0)) fd = f->fdin;
  Unlock(g);
  return fd;
}

int64_t hxdmtime(int32_t fh) {
  struct stat st;
  if (hxfstat(fh, &st) != 0) return -1;
  return (int64_t)st.st_mtime;
}

// Modes 2 and 3 empty an existing file, while 4 and 8 keep its contents; under 4, O_APPEND sends
// each write to the end whatever position was set. An unknown mode gives -1, which must not be
// passed on as flags.
int32_t hxmode(int32_t iomode) {
  switch (iomode) {
    case 1: return O_RDONLY | O_LARGEFILE;
    case 2: return O_WRONLY | O_CREAT | O_TRUNC | O_LARGEFILE;
    case 3: return O_RDWR | O_CREAT | O_TRUNC | O_LARGEFILE;
    case 4: return O_RDWR | O_APPEND | O_CREAT | O_LARGEFILE;
    case 8: return O_RDWR | O_CREAT | O_LARGEFILE;
    default: return -1;
  }
}

// hxwrite hands its bytes straight to write, so this layer has no buffer to flush.
int32_t hxflush(int32_t) { return 0; }
int32_t hxfsync(int32_t) { return 0; }
int32_t hxfname(int32_t) { return 0; }

int32_t hxerror(void) {
  int32_t e = errno;
  // Reading the error also clears it, so a second call gives 0 unless something has failed in
  // between.
  errno = 0;
  return e;
}

}  // extern "C"
