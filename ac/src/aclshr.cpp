// Shared resource lists for the SQL engine: one list per library path,
// counted by reference, with its own access-control handle, its resource
// table opened for reading and a read-write lock; per statement a scan
// handle with the real and effective user and a read position.
#include <cstdlib>
#include <cstring>

#include "aclint.h"
#include "dacur.h"
#include "darc.h"

using namespace acl;

std::atomic<QV_ACGCB*> QVACGCB{nullptr};

namespace {

// Serialises qvacinit and qvacterm.
pthread_mutex_t gStart = PTHREAD_MUTEX_INITIALIZER;

// The rows of one read buffer.
constexpr int32_t kReadBytes = 16392;

// Closes a list's table, ends its handle and frees it (unlinked, no scan
// left on it).
void FreeList(QV_ACRES* r) {
  pthread_rwlock_destroy(&r->rwlock);
  pthread_mutex_destroy(&r->chklock);
  if (r->resfid) r->resfid->head.mt.closefid(r->resfid);
  aclterm(r->acl);
  free(r);
}

QV_ACRES* FindList(QV_ACGCB* g, const char* path) {
  for (HS_LIST* l = g->reslist.next; l != &g->reslist; l = l->next) {
    QV_ACRES* r = (QV_ACRES*)l;
    if (strcmp(r->libpath, path) == 0) return r;
  }
  return nullptr;
}

// Opens the list's resource table for reading: 0, 0x80000225 when there is
// none, or the failure.  The caller holds the write lock.
int32_t OpenForScan(QV_ACRES* r) {
  if (r->resfid) return 0;
  DA_LIB* lib = r->acl->gglib;
  if (!lib) return DA_RC_NOTFOUND;
  DA_OPNSTR o;
  memset(&o, 0, sizeof o);
  o.name.len = (int16_t)strlen(AC_RESTABLE);
  memset(o.name.name, ' ', U_SNAMELEN);
  memcpy(o.name.name, AC_RESTABLE, strlen(AC_RESTABLE));
  o.mode = DA_OMINPUT;
  o.semtype = DA_SEMRYXOACL;
  DA_FID* f = nullptr;
  hs_int32_t rc = lib->mt.openfid(lib, &o, &f);
  if (rc < 0 || !f) return rc < 0 ? rc : DA_RC_NOTFOUND;
  if (!f->xoehdr || f->xoehdr->obslen < (int64_t)ResLen(r->acl) || f->xoehdr->obslen > kReadBytes) {
    f->head.mt.closefid(f);
    return DA_RC_INVALID;
  }
  r->resfid = f;
  return 0;
}

// The cursor and read buffer of a scan: 0 or the failure.  The caller
// holds the write lock.
int32_t MakeCursor(QV_RES* s) {
  DA_FID* f = s->acres->resfid;
  s->obslen = (int32_t)f->xoehdr->obslen;
  if (!s->iocb) {
    hs_int32_t rc = f->head.mt.getiocb(f, DA_IORAN | DA_IOBYOBS, &s->iocb);
    if (rc < 0 || !s->iocb) {
      s->iocb = nullptr;
      return rc < 0 ? rc : DA_RC_INVALID;
    }
  }
  if (!s->iob) {
    int32_t bs = 0;
    hs_int32_t rc = damdiob(s->obslen, kReadBytes / s->obslen, 1, 1, &s->iob, &bs);
    if (rc != 0) {
      s->iob = nullptr;
      return rc;
    }
    rc = s->iocb->mt.setbuf(s->iocb, s->iob, bs);
    if (rc < 0) {
      dafriob(s->iob);
      s->iob = nullptr;
      return rc;
    }
    s->bufrows = kReadBytes / s->obslen;
  }
  return 0;
}

// The rights of the real user on one row; the rights check changes the
// shared handle, so it runs alone on it.
uint32_t RowRights(QV_RES* s, const unsigned char* row, const PSTOKEN* otok) {
  if (s->special != 0 || Same8(s->ruser, row + kROwner)) return AC_FULL;
  ACL_HANDLE* h = s->acl;
  char* id = (char*)malloc((size_t)h->resid_len + 1);
  if (!id) return 0;
  memcpy(id, row + kRResid, (size_t)h->resid_len);
  id[h->resid_len] = '\0';
  uint32_t rights = 0;
  pthread_mutex_lock(&s->acres->chklock);
  if (acrsgtp(h, &s->rusertok, otok, row[kRClass], id, &rights) < 0) rights = 0;
  pthread_mutex_unlock(&s->acres->chklock);
  free(id);
  return rights;
}

}  // namespace

extern "C" {

int32_t qvacinit(void) {
  pthread_mutex_lock(&gStart);
  int32_t rc = 0;
  if (!QVACGCB.load()) {
    QV_ACGCB* g = (QV_ACGCB*)calloc(1, sizeof(QV_ACGCB));
    if (!g) {
      rc = AC_RC_NOMEMORY;
    } else {
      hslinit(&g->reslist);
      pthread_mutex_init(&g->lock, nullptr);
      rc = acupncr(AC_RYXORM, nullptr, &g->aclowner);
      if (rc != 0) {
        pthread_mutex_destroy(&g->lock);
        free(g);
      } else {
        QVACGCB.store(g);
      }
    }
  }
  pthread_mutex_unlock(&gStart);
  return rc;
}

void qvacterm(void) {
  pthread_mutex_lock(&gStart);
  QV_ACGCB* g = QVACGCB.exchange(nullptr);
  if (g) {
    while (!hslempty(&g->reslist)) {
      QV_ACRES* r = (QV_ACRES*)g->reslist.next;
      hslunlink(&r->links);
      FreeList(r);
    }
    pthread_mutex_destroy(&g->lock);
    free(g);
  }
  pthread_mutex_unlock(&gStart);
}

int32_t qvacnew(const char* path, const PSTOKEN* ruser, const PSTOKEN* euser, int32_t special,
                QV_RES** out) {
  *out = nullptr;
  QV_ACGCB* g = QVACGCB.load();
  if (!g) return AC_RC_NOMEMORY;
  if (!path || !*path || strlen(path) >= AC_PATHLEN) return AC_RC_NOOPTION;
  QV_RES* s = (QV_RES*)calloc(1, sizeof(QV_RES));
  if (!s) return AC_RC_NOMEMORY;
  char ru[8], eu[8];
  if (acupdcr(ruser, ru) != 0 || acupdcr(euser, eu) != 0) {
    free(s);
    return AC_RC_BADTOKEN;
  }
  memcpy(s->ruser, ru, 8);
  memcpy(s->euser, eu, 8);
  s->rusertok = *ruser;
  s->eusertok = *euser;
  s->special = special;
  // The list's handle is made without the list mutex held (making it
  // reads the table); a list made meanwhile by another thread wins.
  pthread_mutex_lock(&g->lock);
  QV_ACRES* r = FindList(g, path);
  if (r) r->refcount++;
  pthread_mutex_unlock(&g->lock);
  if (!r) {
    size_t plen = strlen(path);
    QV_ACRES* mine = (QV_ACRES*)calloc(1, sizeof(QV_ACRES) + plen + 1);
    if (!mine) {
      free(s);
      return AC_RC_NOMEMORY;
    }
    memcpy(mine->libpath, path, plen + 1);
    mine->refcount = 1;
    int32_t rc = aclinit(&mine->acl, path, &g->aclowner, 0);
    if (rc != 0 || !mine->acl) {
      free(mine);
      free(s);
      return rc != 0 ? rc : AC_RC_NOMEMORY;
    }
    pthread_rwlock_init(&mine->rwlock, nullptr);
    pthread_mutex_init(&mine->chklock, nullptr);
    hslinit(&mine->links);
    pthread_mutex_lock(&g->lock);
    r = FindList(g, path);
    if (r) {
      r->refcount++;
    } else {
      hslinstail(&g->reslist, &mine->links);
      r = mine;
      mine = nullptr;
    }
    pthread_mutex_unlock(&g->lock);
    if (mine) FreeList(mine);
  }
  s->acres = r;
  s->acl = r->acl;
  *out = s;
  return 0;
}

void qvacfree(QV_RES* s) {
  if (!s) return;
  if (s->iocb) s->iocb->mt.freeiocb(s->iocb);
  if (s->iob) dafriob(s->iob);
  QV_ACGCB* g = QVACGCB.load();
  QV_ACRES* r = s->acres;
  if (g && r) {
    pthread_mutex_lock(&g->lock);
    bool last = --r->refcount <= 0;
    if (last) hslunlink(&r->links);
    pthread_mutex_unlock(&g->lock);
    if (last) FreeList(r);
  }
  free(s);
}

int32_t qvacscan(QV_RES* s, int32_t cls, uint32_t flags, qv_acscan_t action, void* arg,
                 int32_t* count) {
  *count = 0;
  QV_ACRES* r = s->acres;
  // A first scan opens the table, a new cursor starts from the top; both
  // and a rewind hold the lock alone.
  bool alone = (flags & (QV_ACSCAN_REWIND | QV_ACSCAN_ALONE)) != 0 || !s->iocb || !s->iob;
  if (!alone) {
    pthread_rwlock_rdlock(&r->rwlock);
    if (!r->resfid) {
      pthread_rwlock_unlock(&r->rwlock);
      alone = true;
    }
  }
  if (alone) pthread_rwlock_wrlock(&r->rwlock);
  int32_t rc = 0;
  if (!r->resfid) {
    rc = OpenForScan(r);
    if (rc != 0) {
      pthread_rwlock_unlock(&r->rwlock);
      return rc == DA_RC_NOTFOUND ? 0 : rc;
    }
  }
  if (!s->iocb || !s->iob) {
    rc = MakeCursor(s);
    if (rc != 0) {
      pthread_rwlock_unlock(&r->rwlock);
      return rc;
    }
    flags |= QV_ACSCAN_REWIND;
  }
  if (flags & QV_ACSCAN_REWIND) {
    rc = s->iocb->mt.setloc(s->iocb, 1);
    if (rc < 0) {
      pthread_rwlock_unlock(&r->rwlock);
      return rc;
    }
    s->iob->locator = -1;
    s->remain = 0;
  }
  int32_t n = 0;
  for (;;) {
    if (s->remain <= 0) {
      s->iob->numobs = 0;
      s->iob->locator = -1;
      rc = s->iocb->mt.dareadv(s->iocb, 1);
      if (rc == DA_RC_EOF) {
        rc = 0;
        break;
      }
      if (rc < 0) break;
      rc = 0;
      if (s->iob->numobs <= 0) break;
      if (s->iob->numobs > s->bufrows) {
        rc = DA_RC_INVALID;
        break;
      }
      s->remain = s->iob->numobs;
      s->obsptr = (unsigned char*)s->iob->bufptr;
    }
    const unsigned char* row = s->obsptr;
    s->obsptr += s->obslen;
    s->remain--;
    if (cls != -1 && row[kRClass] != (unsigned char)cls) continue;
    uint32_t rights = 0;
    PSTOKEN otok;
    if (acupncr((const char*)row + kROwner, (const char*)row + kRGroup, &otok) != 0) continue;
    if (memcmp(s->euser, "_ALL_", 5) == 0 || Same8(s->euser, row + kROwner))
      rights = RowRights(s, row, &otok);
    if ((rights & AC_CONTROL) || s->special < 0) {
      rc = action(arg, s, row, &otok);
      if (rc != 0) break;
      *count = ++n;
    }
  }
  pthread_rwlock_unlock(&r->rwlock);
  return rc;
}

int qvacmatch(const PSTOKEN* a, const PSTOKEN* b) {
  char x[8], y[8];
  if (acupdcr(a, x) != 0 || acupdcr(b, y) != 0) return 0;
  return memcmp(x, y, 8) == 0;
}

void qvacmsg(QV_RES* s, const char* text, int32_t status) {
  hsprint("%s: User=%s Lib=%s Reason=%s\n", text, s->euser, s->acres->libpath, hsstrer(status));
}

}  // extern "C"
