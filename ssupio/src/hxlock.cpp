// Whole-file locks of the operating system for files of the host file
// layer: one lock record per physical file, found by device and inode
// number in a search tree rooted in the layer's block; see hx.h.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "hx.h"
#include "hxint.h"

using namespace hxint;

namespace {

// -1, 0 or 1 as key (dev, ino) sorts before, with or after the record's.
int Cmp(int64_t dev, int64_t ino, const HX_LOCK* l) {
  if (dev != l->dev) return dev < l->dev ? -1 : 1;
  if (ino != l->ino) return ino < l->ino ? -1 : 1;
  return 0;
}

// The key of a handle's file: 0, or -1 after the lines that say why.
int32_t KeyOf(HX_GCB* g, int32_t fh, int64_t* dev, int64_t* ino, bool create) {
  struct stat st;
  if (hxfstat(fh, &st) != 0) {
    int e = errno;
    // The path is stored behind the record; copied while the lock is held.
    char path[HX_PATHMAX + 1];
    path[0] = 0;
    if (g) {
      pthread_mutex_lock(&g->lock);
      HX_FCB* f = Fcb(g, fh);
      if (f) strncat(path, f->pname, HX_PATHMAX);
      pthread_mutex_unlock(&g->lock);
    }
    if (create) {
      printf("hx_get_locknode: The fstat() call failed for fh = %d", fh);
      printf("The file is %s", path);
    } else {
      printf("hx_get_locknode: The fstat() call failed, fh = %d\n", fh);
      printf("The file is %s\n", path);
      printf("errno = %d\n", e);
    }
    fflush(stdout);
    return -1;
  }
  *dev = (int64_t)st.st_dev;
  *ino = (int64_t)st.st_ino;
  return 0;
}

HX_LOCK* Find(HX_GCB* g, int64_t dev, int64_t ino) {
  HX_LOCK* l = &g->lock_base;
  while (l) {
    int c = Cmp(dev, ino, l);
    if (c == 0) return l;
    l = c < 0 ? l->left : l->right;
  }
  return nullptr;
}

// Puts `sub` in the place of `old` under old's parent p.
void Replace(HX_LOCK* p, HX_LOCK* old, HX_LOCK* sub) {
  if (p->left == old) p->left = sub;
  else if (p->right == old) p->right = sub;
  if (sub) sub->parent = p;
}

int LockType(int32_t flag) {
  switch (flag) {
    case HX_RDLCK: return F_RDLCK;
    case HX_WRLCK: return F_WRLCK;
    case HX_UNLCK:
    case 0: return F_UNLCK;
    default: return -1;
  }
}

}  // namespace

extern "C" {

HX_LOCK* hx_get_locknode(int32_t fh, int64_t dev, int64_t ino) {
  HX_GCB* g = hxgcbget();
  if (!g) return nullptr;
  if (fh != -1 && KeyOf(g, fh, &dev, &ino, false) != 0) return nullptr;
  pthread_mutex_lock(&g->lock);
  HX_LOCK* l = Find(g, dev, ino);
  pthread_mutex_unlock(&g->lock);
  return l;
}

HX_LOCK* hx_create_locknode(int32_t fh) {
  HX_GCB* g = hxgcbget();
  if (!g) return nullptr;
  int64_t dev = 0, ino = 0;  // set by KeyOf on success (gcc cannot see it)
  if (KeyOf(g, fh, &dev, &ino, true) != 0) return nullptr;
  HX_LOCK* made = (HX_LOCK*)xmalloc(Pool(g), sizeof(HX_LOCK), XM_ZERO);
  if (!made) return nullptr;
  made->dev = dev;
  made->ino = ino;
  made->lock = HX_UNLCK;
  pthread_mutex_lock(&g->lock);
  HX_LOCK* l = &g->lock_base;
  for (;;) {
    int c = Cmp(dev, ino, l);
    if (c == 0) break;
    HX_LOCK** next = c < 0 ? &l->left : &l->right;
    if (!*next) {
      made->parent = l;
      *next = made;
      l = made;
      made = nullptr;
      break;
    }
    l = *next;
  }
  pthread_mutex_unlock(&g->lock);
  if (made) xmfree(Pool(g), made, sizeof(HX_LOCK));
  return l;
}

void hx_rm_locknode(HX_LOCK* lock) {
  HX_GCB* g = hxgcbget();
  if (!g || !lock || lock == &g->lock_base) return;
  pthread_mutex_lock(&g->lock);
  HX_LOCK* p = lock->parent;
  if (!p) {
    pthread_mutex_unlock(&g->lock);
    return;
  }
  HX_LOCK* l = lock->left;
  HX_LOCK* r = lock->right;
  if (!l && !r) {
    Replace(p, lock, nullptr);
  } else if (p->left == lock && r) {
    HX_LOCK* m = r;
    while (m->left) m = m->left;
    m->left = l;
    if (l) l->parent = m;
    Replace(p, lock, r);
  } else if (p->right == lock && l) {
    HX_LOCK* m = l;
    while (m->right) m = m->right;
    m->right = r;
    if (r) r->parent = m;
    Replace(p, lock, l);
  } else {
    Replace(p, lock, l ? l : r);
  }
  pthread_mutex_unlock(&g->lock);
  xmfree(Pool(g), lock, sizeof(HX_LOCK));
}

void hx_add_fhlock(HX_LOCK* lock, int32_t fh) {
  if (!lock) return;
  for (int i = 0; i < HX_MAXLOCKFH; i++)
    if (lock->fd[i] == 0) {
      lock->fd[i] = fh;
      return;
    }
}

void hx_rm_fhlock(HX_LOCK* lock, int32_t fh) {
  if (!lock) return;
  for (int i = 0; i < HX_MAXLOCKFH; i++)
    if (lock->fd[i] == fh) {
      lock->fd[i] = 0;
      return;
    }
}

int32_t hx_setlck(int32_t fh, int32_t flag, int32_t* err) {
  *err = 0;
  HX_GCB* g = hxgcbget();
  if (fh < 0 || !g || flag == HX_UNLINKED) return 0;
  int type = LockType(flag);
  pthread_mutex_lock(&g->lock);
  HX_FCB* f = Fcb(g, fh);
  if (!f || fh == HX_DUMMYFH) {
    pthread_mutex_unlock(&g->lock);
    return 0;
  }
  if (type < 0) {
    pthread_mutex_unlock(&g->lock);
    *err = EINVAL;
    return -1;
  }
  // The lock is set under the block's lock so that no reclaim closes a
  // descriptor of the file between the call and the note of the lock.
  int32_t rc = f->fdin >= 0 ? 0 : ReopenLocked(g, f);
  if (rc == 0) {
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = (short)type;
    fl.l_whence = SEEK_SET;
    if (fcntl(f->fdin, F_SETLK, &fl) != 0) rc = errno;
  }
  if (rc == 0) {
    int32_t held = type == F_UNLCK ? 0 : flag;
    for (HX_FCB* o = g->hxhead; o; o = o->tnext)
      if (o->dev == f->dev && o->ino == f->ino) o->oslock = held;
    f->oslock = held;  // also a reserved handle, which is not on hxhead
    if (!held) ClosePark(g, f->dev, f->ino);
  }
  pthread_mutex_unlock(&g->lock);
  *err = rc;
  return rc ? -1 : 0;
}

int32_t hx_getlck(int32_t fh, int32_t* flag, int32_t* err) {
  *err = 0;
  if (fh == HX_DUMMYFH) {
    *flag = HX_UNLCK;
    return 0;
  }
  HX_GCB* g = hxgcbget();
  int32_t fd;
  HX_FCB* f;
  int32_t rc = Use(g, fh, &fd, &f);
  if (rc) {
    *err = rc;
    return -1;
  }
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  int r = fcntl(fd, F_GETLK, &fl);
  int e = r == 0 ? 0 : errno;
  Done(g, f);
  // The errors of a file system without lock support.
  if (e == EINVAL || e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS) {
    *flag = HX_UNLCK;
    *err = EINVAL;
    return 0;
  }
  *err = e;
  if (r != 0) return -1;
  switch (fl.l_type) {
    case F_RDLCK: *flag = HX_RDLCK; break;
    case F_WRLCK: *flag = HX_WRLCK; break;
    case F_UNLCK: *flag = HX_UNLCK; break;
    default: break;
  }
  return 0;
}

int32_t hx_refresh_lock(HX_LOCK* lock) {
  if (!lock) return 0;
  for (int i = 0; i < HX_MAXLOCKFH; i++)
    if (lock->fd[i] != 0) {
      int32_t err;
      return hx_setlck(lock->fd[i], lock->lock, &err);
    }
  return 0;
}

void hx_debug(const char* str, HX_LOCK* lock) {
  if (!lock) {
    printf("-- Null lock\n");
    fflush(stdout);
    return;
  }
  printf("-- %s\n", str ? str : "");
  printf("-- address = %lx\n", (unsigned long)(uintptr_t)lock);
  printf("-- parent = %lx\n", (unsigned long)(uintptr_t)lock->parent);
  printf("-- left = %lx\n", (unsigned long)(uintptr_t)lock->left);
  printf("-- right = %lx\n", (unsigned long)(uintptr_t)lock->right);
  printf("-- dev = %lx\n", (unsigned long)lock->dev);
  printf("-- ino = %lx\n", (unsigned long)lock->ino);
  switch (lock->lock) {
    case 0:
    case HX_UNLCK: printf("-- lock = UNLCK\n"); break;
    case HX_RDLCK: printf("-- lock = RDLCK\n"); break;
    case HX_WRLCK: printf("-- lock = WRLCK\n"); break;
    default: break;
  }
  printf("-- nopens = %x\n", (unsigned)lock->nopens);
  printf("-- fd = -");
  for (int i = 0; i < 16; i++) printf("%d-", lock->fd[i]);
  printf("\n");
  fflush(stdout);
}

}  // extern "C"
