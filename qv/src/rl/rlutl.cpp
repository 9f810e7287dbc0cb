// Record-level sharing: utility files.  A utility file is opened in table
// storage once per process (RL_UCB on the library's ucblist), read-write
// and write-locked in storage against other processes while it is open;
// each client open yields a handle (RL_UFP) of its own.  Clients order
// their reads and writes among themselves with the block's read-write lock,
// taken and released through utllock; the forwarded operations take no
// lock.
//
// The shared open is read-write even when the first client asked for
// read-only, so each handle keeps its client's open flags and a client that
// opened read-only is refused writes and truncates (0x80000224).
// A delete takes the block off the library's list at once: a later open of
// the same member makes a new file, and the deleting handle's operations
// other than close answer 0x80000225 until it is closed.
#include <cstdlib>
#include <cstring>

#include "darc.h"
#include "hs.h"
#include "hscheck.h"
#include "rl.h"

namespace {

RL_UFP* Ufp(DA_UF* uf) { return reinterpret_cast<RL_UFP*>(uf); }

bool SameMember(const RL_UCB* b, const U_SNAME* name, const char* type) {
  return b->memname.len == name->len && hscasecmp(b->memname.name, name->name, name->len) == 0 &&
         memcmp(b->memtype, type, 8) == 0;
}

bool Blank(const U_SNAME* n) { return n->len < 1 || n->name[0] == ' '; }

// Whether the client's open allows changing the file.
bool Writer(da_flags_t f) {
  return (f & DA_UTLO_RDWR) || ((f & DA_UTLO_CREATE) && !(f & DA_UTLO_RDONLY));
}

// Caller holds the library lock.
int32_t FreeUCB(RL_UCB* b) {
  int32_t rc = 0;
  if (b->dauf) {
    hs_int32_t c = b->dauf->mt.utlclose(b->dauf, b->cflags);
    if (c < 0) {
      hsprint("rllwrap: DAUTLCLOSE error: Member=%.*s.%.8s Reason=%s\n", (int)b->memname.len, b->memname.name,
              b->memtype, hsstrer(c));
      rc = c;
    }
    b->dauf = nullptr;
  }
  if (b->dalid) {
    DA_LIB* d = b->lib->dalib;
    hs_int32_t u = d->mt.unlockmem(d, b->dalid, DA_LKSHARED, b->lkmode, -1);
    if (u < 0) {
      hsprint("rllwrap: DAUNLOCKMEM error: Member=%.*s.%.8s Reason=%s\n", (int)b->memname.len, b->memname.name,
              b->memtype, hsstrer(u));
      rc = u;
    }
    b->dalid = nullptr;
  }
  hslunlink(&b->list);
  pthread_rwlock_destroy(&b->rwlock);
  free(b);
  return rc;
}

// Caller holds the library lock.
int32_t NewUCB(RL_LIBP* lib, U_SNAME* memname, const char* memtype, const char* owner, da_flags_t flags,
               RL_UCB** out) {
  RL_UCB* b = static_cast<RL_UCB*>(calloc(1, sizeof(RL_UCB)));
  if (!b) return DA_RC_NOMEM;
  hslinit(&b->list);
  hslinstail(&lib->ucblist, &b->list);
  b->lib = lib;
  b->refcount = 1;
  pthread_rwlock_init(&b->rwlock, nullptr);
  // Every client shares the one storage open, so it is read-write; a
  // read-only opener passes no owner and receives the file's.
  if (flags & DA_UTLO_RDONLY) {
    b->opnflags = (flags & ~(da_flags_t)DA_UTLO_RDONLY) | DA_UTLO_RDWR;
  } else {
    b->opnflags = flags;
    memcpy(b->owner, owner, sizeof b->owner);
  }
  b->memname = *memname;
  memcpy(b->memtype, memtype, 8);
  DA_LIB* d = lib->dalib;
  if (memcmp(memtype, "CATALOG ", 8) == 0 && !Blank(memname) && !CheckLock(lib, memname, memtype)) {
    int32_t ownpid = 0;
    hs_int32_t rc = d->mt.lockmem(d, &b->memname, b->memtype, DA_LKSHARED, DA_OMUPDATE, -1, 0, &b->dalid, &ownpid);
    if (rc < 0) {
      b->dalid = nullptr;
      FreeUCB(b);
      return rc;
    }
    b->lkmode = DA_OMUPDATE;
  }
  hs_int32_t rc = d->mt.openutl(d, &b->memname, b->memtype, b->owner, b->opnflags, &b->dauf);
  if (rc >= 0) {
    rc = b->dauf->mt.utllock(b->dauf, DA_UTLK_WRITE);
    if (rc >= 0) b->lflags = DA_UTLK_WRITE;
  } else {
    b->dauf = nullptr;
  }
  if (rc < 0) {
    FreeUCB(b);
    return rc;
  }
  *out = b;
  return 0;
}

void Release(RL_UFP* u) {
  if (u->lflags == 1 || u->lflags == 2) {
    pthread_rwlock_unlock(&u->ucb->rwlock);
    u->lflags = 0;
  }
}

hs_int32_t RlUtlclose(DA_UF* uf, da_flags_t) {
  RL_UFP* u = Ufp(uf);
  Release(u);
  RL_UCB* b = u->ucb;
  RL_LIBP* lib = b->lib;
  int32_t rc = 0;
  pthread_mutex_lock(&lib->lock);
  if (--b->refcount <= 0) {
    rc = FreeUCB(b);
    if (rc < 0) hsprint("rlutlclose: Error closing utility file: Reason=%s\n", hsstrer(rc));
  }
  pthread_mutex_unlock(&lib->lock);
  free(u);
  return rc;
}

hs_int32_t RlUtltrunc(DA_UF* uf, int64_t endoff) {
  RL_UFP* u = Ufp(uf);
  DA_UF* r = u->ucb->dauf;
  if (!r) return DA_RC_NOTFOUND;
  if (!Writer(u->opnflags)) return DA_RC_ACCESS;
  return r->mt.utltrunc(r, endoff);
}

hs_int32_t RlUtlrename(DA_UF* uf, U_SNAME* newname, const char* newtype) {
  RL_UCB* b = Ufp(uf)->ucb;
  RL_LIBP* lib = b->lib;
  hs_int32_t rc;
  pthread_mutex_lock(&lib->lock);
  if (!b->dauf) {
    rc = DA_RC_NOTFOUND;
  } else if (b->refcount > 1) {
    rc = 0x202;  // others have it open: a warning, nothing renamed
  } else {
    rc = b->dauf->mt.utlrename(b->dauf, newname, newtype);
    if (rc >= 0) {
      b->memname = *newname;
      memcpy(b->memtype, newtype, 8);
    }
  }
  pthread_mutex_unlock(&lib->lock);
  return rc;
}

hs_int32_t RlUtlread(DA_UF* uf, void* buf, int32_t bsize, int64_t off, int32_t* nread) {
  DA_UF* r = Ufp(uf)->ucb->dauf;
  if (!r) return DA_RC_NOTFOUND;
  return r->mt.utlread(r, buf, bsize, off, nread);
}

hs_int32_t RlUtlwrite(DA_UF* uf, const void* buf, int32_t bsize, int64_t off) {
  RL_UFP* u = Ufp(uf);
  DA_UF* r = u->ucb->dauf;
  if (!r) return DA_RC_NOTFOUND;
  if (!Writer(u->opnflags)) return DA_RC_ACCESS;
  return r->mt.utlwrite(r, buf, bsize, off);
}

// The client's hold on the block's read-write lock; storage's lock of the
// real file is not touched.  A client holds at most one hold: asking for a
// second one is refused (waiting for it would wait on the client's own
// hold for ever, and the file would stay locked for the other clients).
hs_int32_t RlUtllock(DA_UF* uf, da_flags_t flags) {
  RL_UFP* u = Ufp(uf);
  pthread_rwlock_t* lk = &u->ucb->rwlock;
  if (flags & (DA_UTLK_READ | DA_UTLK_WRITE)) {
    if (u->lflags != 0) {
      return HS_ASSERT_RC(DA_RC_INVALID);
    }
    if (flags & DA_UTLK_READ) {
      pthread_rwlock_rdlock(lk);
      u->lflags = 1;
    } else {
      pthread_rwlock_wrlock(lk);
      u->lflags = 2;
    }
  } else if (flags & DA_UTLK_UNLOCK) {
    if (u->lflags == 0) {
      HS_ASSERT_LOG();
    } else {
      pthread_rwlock_unlock(lk);
    }
    u->lflags = 0;
  } else {
    return DA_RC_INVALID;
  }
  return 0;
}

hs_int32_t RlUtldelete(DA_UF* uf) {
  RL_UCB* b = Ufp(uf)->ucb;
  RL_LIBP* lib = b->lib;
  hs_int32_t rc = 0;
  pthread_mutex_lock(&lib->lock);
  if (!b->dauf) {
    rc = DA_RC_NOTFOUND;
  } else if (b->refcount > 1) {
    rc = 0x202;  // others have it open: a warning, nothing deleted
  } else {
    rc = b->dauf->mt.utldelete(b->dauf);
    if (rc < 0)
      hsprint("rlutldelete: DAUTLDELETE failed on member %.*s.%.8s: Reason=%s\n", (int)b->memname.len,
              b->memname.name, b->memtype, hsstrer(rc));
    hs_int32_t c = b->dauf->mt.utlclose(b->dauf, 0);
    if (c < 0) {
      hsprint("rlutldelete: DAUTLCLOSE failed on member %.*s.%.8s: Reason=%s\n", (int)b->memname.len,
              b->memname.name, b->memtype, hsstrer(c));
      rc = c;
    }
    b->dauf = nullptr;
    Ufp(uf)->pub.filesize = &b->gonesize;
    // Off the list: an open of the name made now gets a file of its own.
    hslunlink(&b->list);
  }
  pthread_mutex_unlock(&lib->lock);
  return rc;
}

hs_int32_t RlUtlreopen(DA_UF* uf, da_flags_t flags) {
  RL_UFP* u = Ufp(uf);
  RL_UCB* b = u->ucb;
  da_flags_t want = flags & DA_UTLO_MODES;
  hs_int32_t rc = 0;
  pthread_rwlock_wrlock(&b->rwlock);
  if (!b->dauf) {
    rc = DA_RC_NOTFOUND;
  } else if (want != (b->opnflags & DA_UTLO_MODES)) {
    rc = b->dauf->mt.utlreopen(b->dauf, want);
    if (rc >= 0) {
      b->opnflags = (b->opnflags & ~(da_flags_t)DA_UTLO_MODES) | want;
    } else {
      hsprint("rlutlreopen: DAUTLREOPEN failed on member %.*s.%.8s Reason=%s\n", (int)b->memname.len,
              b->memname.name, b->memtype, hsstrer(rc));
    }
  }
  pthread_rwlock_unlock(&b->rwlock);
  if (rc >= 0) u->opnflags = (u->opnflags & ~(da_flags_t)DA_UTLO_MODES) | want;
  return rc;
}

}  // namespace

extern "C" {

hs_int32_t rlopenutl(DA_LIB* lp, U_SNAME* memname, const char* memtype, char* owner, da_flags_t ioflags,
                     DA_UF** newuf) {
  if (!lp || !memname || !memtype || !owner || !newuf || memname->len > U_SNAMELEN) return DA_RC_INVALID;
  RL_LIBP* lib = reinterpret_cast<RL_LIBP*>(lp);
  RL_UFP* u = static_cast<RL_UFP*>(calloc(1, sizeof(RL_UFP)));
  if (!u) return DA_RC_NOMEM;
  u->opnflags = ioflags;
  pthread_mutex_lock(&lib->lock);
  RL_UCB* b = nullptr;
  if (!Blank(memname)) {
    for (HS_LIST* l = lib->ucblist.next; l != &lib->ucblist; l = l->next) {
      RL_UCB* c = reinterpret_cast<RL_UCB*>(l);
      if (SameMember(c, memname, memtype)) {
        b = c;
        break;
      }
    }
  }
  if (b) {
    b->refcount++;
  } else {
    hs_int32_t rc = NewUCB(lib, memname, memtype, owner, ioflags, &b);
    if (rc < 0) {
      pthread_mutex_unlock(&lib->lock);
      free(u);
      return rc;
    }
  }
  pthread_mutex_unlock(&lib->lock);
  DA_UFMT& m = u->pub.mt;
  m.utlclose = RlUtlclose;
  m.utltrunc = RlUtltrunc;
  m.utlrename = RlUtlrename;
  m.utlread = RlUtlread;
  m.utlwrite = RlUtlwrite;
  m.utllock = RlUtllock;
  m.utldelete = RlUtldelete;
  m.utlreopen = RlUtlreopen;
  u->pub.filesize = b->dauf->filesize;
  u->pub.blocksize = b->dauf->blocksize;
  u->ucb = b;
  if (Blank(memname)) *memname = b->memname;
  memcpy(owner, b->owner, sizeof b->owner);
  *newuf = &u->pub;
  return 0;
}

}  // extern "C"
