// Record-level sharing: shared tables (open once in storage, a handle per
// client), their operations under the table's update lock, and the sharing
// locks of setshare.  See rl.h.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dacvb.h"
#include "daidx.h"
#include "damem.h"
#include "datbl.h"
#include "hs.h"
#include "hscheck.h"
#include "rl.h"

namespace {

int32_t Me() { return (int32_t)gettid(); }

RL_FIDP* Handle(DA_FID* fp) { return reinterpret_cast<RL_FIDP*>(fp); }
DA_FID* Real(DA_FID* fp) { return Handle(fp)->dafid; }

// ------------------------------------------------------------ sharing locks

// The calling thread's first record on the handle, or null.
RL_SLOCK* CheckSlock(RL_FIDP* h) {
  int32_t me = Me();
  RL_SLOCK* found = nullptr;
  pthread_mutex_lock(&h->slockLock);
  for (HS_LIST* l = h->slockList.next; l != &h->slockList; l = l->next) {
    RL_SLOCK* s = reinterpret_cast<RL_SLOCK*>(l);
    if (s->tid == me) {
      found = s;
      break;
    }
  }
  pthread_mutex_unlock(&h->slockLock);
  return found;
}

int32_t AddSlock(RL_FIDP* h, int32_t smode) {
  pthread_mutex_lock(&h->slockLock);
  RL_SLOCK* s;
  if (!hslempty(&h->slockReuse)) {
    s = reinterpret_cast<RL_SLOCK*>(h->slockReuse.next);
    hslunlink(&s->list);
  } else {
    s = static_cast<RL_SLOCK*>(calloc(1, sizeof(RL_SLOCK)));
    if (!s) {
      pthread_mutex_unlock(&h->slockLock);
      return DA_RC_NOMEM;
    }
    hslinit(&s->list);
  }
  s->tid = Me();
  s->mode = smode;
  hslinstail(&h->slockList, &s->list);
  pthread_mutex_unlock(&h->slockLock);
  return 0;
}

// Moves the calling thread's first record to the reuse list: true when it
// had one.
bool FreeSlock(RL_FIDP* h) {
  int32_t me = Me();
  bool found = false;
  pthread_mutex_lock(&h->slockLock);
  for (HS_LIST* l = h->slockList.next; l != &h->slockList; l = l->next) {
    RL_SLOCK* s = reinterpret_cast<RL_SLOCK*>(l);
    if (s->tid == me) {
      hslunlink(&s->list);
      hslinstail(&h->slockReuse, &s->list);
      found = true;
      break;
    }
  }
  pthread_mutex_unlock(&h->slockLock);
  return found;
}

// Runs the call under the update lock (as writer or reader) unless the
// calling thread holds a sharing lock on the handle.
template <typename F>
auto Locked(DA_FID* fp, bool writer, F call) -> decltype(call(Real(fp))) {
  RL_FIDP* h = Handle(fp);
  if (CheckSlock(h)) return call(h->dafid);
  pthread_rwlock_t* lk = &h->fcb->update_lock;
  if (writer)
    pthread_rwlock_wrlock(lk);
  else
    pthread_rwlock_rdlock(lk);
  auto rc = call(h->dafid);
  pthread_rwlock_unlock(lk);
  return rc;
}

// ------------------------------------------------------------ shared tables

void InitRwlock(pthread_rwlock_t* lk) {
  pthread_rwlockattr_t a;
  pthread_rwlockattr_init(&a);
  // Writers first: a steady stream of readers must not starve an update.
  pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(lk, &a);
  pthread_rwlockattr_destroy(&a);
}

void Discard(RL_FCB* f) {
  hslunlink(&f->list);
  pthread_rwlock_destroy(&f->update_lock);
  pthread_mutex_destroy(&f->lock);
  free(f);
}

// Caller holds the library lock.
int32_t FreeFCB(RL_FCB* f) {
  rlixdrop(f);
  while (!hslempty(&f->cvblist)) dafreecvb(reinterpret_cast<DA_CVB*>(f->cvblist.next));
  int32_t rc = f->dafid->head.mt.closefid(f->dafid);
  Discard(f);
  return rc;
}

// Caller holds the library lock.
int32_t NewFCB(RL_LIBP* lib, DA_OPNSTR* ostr, RL_FCB** out) {
  *out = nullptr;
  DA_LIB* d = lib->dalib;
  if (ostr->mode != DA_OMOUTPUT) {
    da_flags_t mflags = 0;
    int32_t rc = d->mt.exists(d, &ostr->name, DA_MEMDATA, 0, nullptr, nullptr, nullptr, &mflags, nullptr, nullptr);
    if (rc < 0) return rc;
    if (mflags & DA_MIF_CLUSTER) return RL_RC_CLUSTER;
  } else if (ostr->flags & DA_OF_CLUSTER) {
    return RL_RC_CLUSTER;
  }
  RL_FCB* f = static_cast<RL_FCB*>(calloc(1, sizeof(RL_FCB)));
  if (!f) return DA_RC_NOMEM;
  f->refcount = 1;
  hslinit(&f->list);
  hslinstail(&lib->fcblist, &f->list);
  hslinit(&f->icblist);
  hslinit(&f->cvblist);
  hslinit(&f->handles);
  pthread_mutex_init(&f->lock, nullptr);
  InitRwlock(&f->update_lock);
  f->lib = lib;
  f->ostr = *ostr;
  if (ostr->mode == DA_OMINPUT) {
    // The one storage open serves every mode; an input open does not stamp.
    f->ostr.mode = DA_OMUPDATE;
    memset(f->ostr.who_modified, 0, sizeof f->ostr.who_modified);
    f->ostr.moddate = -1.0;
  }
  f->shmode = f->ostr.mode;
  int32_t rc = d->mt.openfid(d, &f->ostr, &f->dafid);
  if (rc < 0) {
    Discard(f);
    return rc;
  }
  if (ostr->mode == DA_OMINPUT) f->dafid->fidflags |= DA_FIDF_NOREV;
  f->opnstatus = rc;
  *out = f;
  return rc;
}

void Stamp(DA_XOEHEAD* x, const DA_OPNSTR* ostr) {
  memcpy(x->who_modified, ostr->who_modified, sizeof x->who_modified);
  x->moddate = ostr->moddate;
}

// The block size of the open: the handle's and the request's.
void BlockSize(RL_FIDP* h, DA_OPNSTR* ostr) {
  const DA_XOEHEAD* x = h->dafid->xoehdr;
  int64_t b = ostr->blocksize, r = x->ioreclen, s = x->blocksize, f = x->blockfactor;
  if (b == 0) {
    h->pub.blockfactor = x->blockfactor;
    h->pub.blocksize = x->blocksize;
    ostr->blocksize = x->blocksize;
    return;
  }
  if (r <= 0) {
    ostr->blocksize = 0;
    return;
  }
  int64_t bf = (x->flags & (DA_XOE_COMPRESS | DA_XOE_ENCRYPT)) ? std::max<int64_t>(s > 0 ? b / s : 1, 1) * f
                                                                : std::max<int64_t>(b / r, 1);
  if (bf < 1 || bf * r > INT32_MAX) {
    // Not representable: the open keeps the table's own block.
    h->pub.blockfactor = x->blockfactor;
    h->pub.blocksize = x->blocksize;
    ostr->blocksize = x->blocksize;
    return;
  }
  h->pub.blockfactor = (int32_t)bf;
  h->pub.blocksize = (int32_t)(bf * r);
  ostr->blocksize = h->pub.blocksize;
}

// ------------------------------------------------------------ table operations

hs_int32_t RlForce(DA_FID* fp, da_flags_t flags) {
  return Locked(fp, true, [&](DA_FID* r) { return r->head.mt.force(r, flags); });
}

hs_int32_t RlFix(DA_FID*) { return DA_RC_NOTSUPP; }

hs_int32_t RlDefvars(DA_FID* fp, int32_t nvars, DA_NAMESTR* vars) {
  RL_FIDP* h = Handle(fp);
  if (h->mode != DA_OMOUTPUT && h->mode != DA_OMUTIL) return DA_RC_INVALID;
  hs_int32_t rc = Locked(fp, true, [&](DA_FID* r) { return r->head.mt.defvars(r, nvars, vars); });
  if (rc == 0) {
    DA_FID* r = h->dafid;
    h->pub.blocksize = r->blocksize;
    h->pub.blockfactor = r->blockfactor;
    h->pub.vars = r->vars;
    h->pub.allvars = r->allvars;
  }
  return rc;
}

hs_int32_t RlGetiocb(DA_FID* fp, da_flags_t iom, DA_IOCB** iocbp) {
  return Locked(fp, false, [&](DA_FID* r) { return r->head.mt.getiocb(r, iom, iocbp); });
}

// The index names moved (an add or a drop): every client's handle
// follows.  Caller holds update_lock as writer or a sharing lock.
void RepointAll(RL_FIDP* h) {
  pthread_mutex_lock(&h->fcb->lock);
  rlrepointall(h->fcb);
  pthread_mutex_unlock(&h->fcb->lock);
}

hs_int32_t RlAddidx(DA_FID* fp, U_SNAME* name, da_flags_t keyflags, int32_t nkeys, int32_t* varnums) {
  RL_FIDP* h = Handle(fp);
  if (h->mode != DA_OMUTIL) return DA_RC_NOTSUPP;
  return Locked(fp, true, [&](DA_FID* r) {
    hs_int32_t rc = r->head.mt.addidx(r, name, keyflags, nkeys, varnums);
    RepointAll(h);
    return rc;
  });
}

hs_int32_t RlDropidx(DA_FID* fp, U_SNAME* name, da_flags_t dropflags) {
  RL_FIDP* h = Handle(fp);
  if (h->mode != DA_OMUTIL) return DA_RC_NOTSUPP;
  return Locked(fp, true, [&](DA_FID* r) {
    hs_int32_t rc = r->head.mt.dropidx(r, name, dropflags);
    RepointAll(h);
    return rc;
  });
}

hs_int32_t RlReplaceidx(DA_FID*, U_SNAME*, U_SNAME*, da_flags_t) { return DA_RC_NOTSUPP; }

hs_int32_t RlOpenidx(DA_FID* fp, U_SNAME* name, da_flags_t flags, DA_IDX** idx) {
  RL_FIDP* h = Handle(fp);
  int32_t shared = __atomic_load_n(&h->fcb->shmode, __ATOMIC_RELAXED);
  if (shared == DA_OMINPUT || shared == DA_OMUPDATE) flags |= 0x10;
  return h->dafid->head.mt.openidx(h->dafid, name, flags, idx);
}

hs_int32_t RlQueryidx(DA_FID* fp, int32_t varnum, int32_t* count, DA_KEYSTR*** keys) {
  RL_FIDP* h = Handle(fp);
  // The handle's own column count bounds the key table it reads (a view's
  // table has fewer entries than the real table's).
  // Read as the index names are: under update_lock, which a create or
  // drop holds as writer while it moves them.
  return Locked(fp, false, [&](DA_FID* r) -> hs_int32_t {
    int32_t nvar = h->cvb ? h->cvb->numvar : r->xoehdr->nvar;
    if (varnum < 1 || varnum > nvar) return DA_RC_INVALID;
    DA_KEYTAB** kt = h->cvb ? h->cvb->keytab : r->keytab;
    DA_KEYTAB* e = kt ? kt[varnum - 1] : nullptr;
    *count = e ? e->numused : 0;
    *keys = e ? e->keys : nullptr;
    return 0;
  });
}

hs_int32_t RlQueryicb(DA_FID* fp, U_SNAME* name, DA_KEYSTR** key) {
  RL_FIDP* h = Handle(fp);
  return Locked(fp, false, [&](DA_FID* r) -> hs_int32_t {
    if (DA_CVB* v = h->cvb) {
      // Only the indexes the view keeps are seen through it.
      int32_t i = 0;
      while (i < v->numindex &&
             !(v->indexes[i].len == name->len && hscasecmp(v->indexes[i].name, name->name, name->len) == 0))
        i++;
      if (i == v->numindex) return DA_RC_NOTFOUND;
      if (v->keystrs) {
        *key = v->keystrs[i];
        return 0;
      }
    }
    return r->head.mt.queryicb(r, name, key);
  });
}

hs_int32_t RlSetkeystat(DA_FID* fp, U_SNAME* name, DA_KEYSTAT* stat) {
  return Locked(fp, true, [&](DA_FID* r) { return r->head.mt.setkeystat(r, name, stat); });
}

hs_int32_t RlDelobs(DA_FID* fp, hs_obsno_t obsno) {
  return Locked(fp, true, [&](DA_FID* r) { return r->head.mt.delobs(r, obsno); });
}

hs_int32_t RlGetdelmap(DA_FID* fp, DA_DMP** dmp) {
  return Locked(fp, false, [&](DA_FID* r) { return r->head.mt.getdelmap(r, dmp); });
}

hs_int32_t RlTruncobs(DA_FID* fp, hs_obsno_t numobs) {
  return Locked(fp, true, [&](DA_FID* r) { return r->head.mt.truncobs(r, numobs); });
}

hs_int32_t RlSetsortinfo(DA_FID* fp, DA_SORTINFO* sinfo) {
  RL_FIDP* h = Handle(fp);
  if (h->mode == DA_OMINPUT) {
    if (!sinfo) return DA_RC_INVALID;
    // The table's stored description stays; this client sees its own copy.
    if (!h->pub.sortinfo || h->pub.sortinfo == h->dafid->sortinfo) {
      DA_SORTINFO* own = static_cast<DA_SORTINFO*>(malloc(sizeof(DA_SORTINFO)));
      if (!own) return DA_RC_NOMEM;
      h->pub.sortinfo = own;
    }
    memmove(h->pub.sortinfo, sinfo, sizeof(DA_SORTINFO));
    return 0;
  }
  return Locked(fp, true, [&](DA_FID* r) { return r->head.mt.setsortinfo(r, sinfo); });
}

hs_int32_t RlDropvars(DA_FID* fp, int32_t ndrop, int32_t* nvar0) {
  RL_FIDP* h = Handle(fp);
  if (ndrop == 0) return 0;
  if (h->cvb) return DA_RC_INVALID;
  RL_FCB* f = h->fcb;
  DA_CVB* v = nullptr;
  pthread_mutex_lock(&f->lock);
  hs_int32_t rc = dagetcvb(&f->cvblist, h->dafid, ndrop, nvar0, &v);
  pthread_mutex_unlock(&f->lock);
  if (rc != 0) return rc;
  h->cvb = v;
  h->pub.numvar = &v->numvar;
  h->pub.vars = v->vars;
  h->pub.numindex = &v->numindex;
  h->pub.indexes = v->indexes;
  h->pub.keytab = v->keytab;
  return 0;
}

hs_int32_t RlSetshare(DA_FID* fp, int32_t smode) { return rlsetshare(fp, smode); }

hs_int32_t RlSetbackup(DA_FID*, DA_BACKUPINFO*) { return DA_RC_NOTSUPP; }

hs_int32_t RlGetinfo(DA_FID* fp, int32_t kind, void* where) {
  RL_FIDP* h = Handle(fp);
  if (kind != DA_INFOMEM || !where) return h->dafid->head.mt.getinfo(h->dafid, kind, where);
  DA_MEMINFO* mi = static_cast<DA_MEMINFO*>(where);
  if (mi->gennum != 0) {
    mi->mfid = nullptr;
    mi->minobs = mi->maxobs = -1;
    return DA_RC_INVALID;
  }
  hs_int32_t rc = h->dafid->head.mt.getinfo(h->dafid, kind, where);
  if (rc == 0) mi->mfid = &h->pub;
  return rc;
}

hs_obsno_t RlGetcdfobs(DA_FID* fp, int32_t memnum, hs_obsno_t memobs) {
  DA_FID* r = Real(fp);
  return r->head.mt.getcdfobs(r, memnum, memobs);
}

hs_int32_t RlVercryptpw(DA_FID* fp, DA_OPNSTR* ostr) {
  DA_FID* r = Real(fp);
  return r->head.mt.vercryptpw(r, ostr);
}

hs_int32_t RlSetrange(DA_FID*, int32_t, char**) { return DA_RC_NOTSUPP; }

hs_int32_t RlSettranscodenvar0(DA_FID* fp, int32_t nvar0, da_flags_t tpflags) {
  RL_FIDP* h = Handle(fp);
  int32_t count = h->pub.numvar ? *h->pub.numvar : h->dafid->xoehdr->nvar;
  if (nvar0 < 1 || nvar0 > count) return DA_RC_INVALID;
  if (!h->pub.transcodevec || nvar0 >= h->tpveclen) {
    int32_t len = count + 1;
    unsigned char* v = static_cast<unsigned char*>(realloc(h->pub.transcodevec, (size_t)len));
    if (!v) return DA_RC_NOMEM;
    int32_t had = h->pub.transcodevec ? h->tpveclen : 0;
    memset(v + had, 0, (size_t)(len - had));
    h->pub.transcodevec = v;
    h->tpveclen = len;
  }
  h->pub.transcodevec[nvar0] = (unsigned char)tpflags;
  h->pub.tpsummary |= tpflags;
  return 0;
}

hs_int32_t RlClosefid(DA_FID* fp) { return rlclosefid(fp); }
hs_int32_t RlReopenfid(DA_FID* fp, DA_OPNSTR* ostr) { return rlreopenfid(fp, ostr); }

void FreeHandle(RL_FIDP* h) {
  while (!hslempty(&h->slockReuse)) {
    HS_LIST* l = h->slockReuse.next;
    hslunlink(l);
    free(l);
  }
  pthread_mutex_destroy(&h->slockLock);
  free(h->pub.transcodevec);
  free(h);
}

}  // namespace

extern "C" {

void rlrepoint(RL_FIDP* h) {
  DA_FID* r = h->dafid;
  h->pub.allindexes = r->allindexes;
  h->pub.keysum = r->keysum;
  if (h->cvb) return;
  h->pub.indexes = r->indexes;
  h->pub.numindex = r->numindex;
  h->pub.keytab = r->keytab;
}

// Fills the operation table of a handle (the slots of the table wrappers).
static void rlfidmt(DA_FIDMT* mt) {
  mt->closefid = RlClosefid;
  mt->reopenfid = RlReopenfid;
  mt->force = RlForce;
  mt->fix = RlFix;
  mt->defvars = RlDefvars;
  mt->getiocb = RlGetiocb;
  mt->addidx = RlAddidx;
  mt->dropidx = RlDropidx;
  mt->replaceidx = RlReplaceidx;
  mt->openidx = RlOpenidx;
  mt->queryidx = RlQueryidx;
  mt->queryicb = RlQueryicb;
  mt->setkeystat = RlSetkeystat;
  mt->delobs = RlDelobs;
  mt->getdelmap = RlGetdelmap;
  mt->truncobs = RlTruncobs;
  mt->setsortinfo = RlSetsortinfo;
  mt->dropvars = RlDropvars;
  mt->setshare = RlSetshare;
  mt->setbackup = RlSetbackup;
  mt->getinfo = RlGetinfo;
  mt->getcdfobs = RlGetcdfobs;
  mt->vercryptpw = RlVercryptpw;
  mt->setrange = RlSetrange;
  mt->settranscodenvar0 = RlSettranscodenvar0;
}

bool rlhasslock(DA_FID* fp) { return CheckSlock(Handle(fp)) != nullptr; }

int32_t rlsetshare(DA_FID* fp, int32_t smode) {
  RL_FIDP* h = Handle(fp);
  pthread_rwlock_t* lk = &h->fcb->update_lock;
  switch (smode) {
    case DA_SHRREAD:
    case DA_SHRUPDATE: {
      int32_t rc = AddSlock(h, smode);
      if (rc != 0) return rc;
      if (smode == DA_SHRREAD)
        pthread_rwlock_rdlock(lk);
      else
        pthread_rwlock_wrlock(lk);
      return 0;
    }
    case DA_SHRCLEAR:
      if (FreeSlock(h)) pthread_rwlock_unlock(lk);
      return 0;
    default:
      return DA_RC_INVALID;
  }
}

int32_t rlopenfid(DA_LIB* lp, DA_OPNSTR* ostr, DA_FID** newfp) {
  if (!newfp) return DA_RC_INVALID;
  *newfp = nullptr;
  if (!lp || !ostr || ostr->name.len < 0 || ostr->name.len > U_SNAMELEN) return DA_RC_INVALID;
  RL_LIBP* lib = reinterpret_cast<RL_LIBP*>(lp);
  RL_FIDP* h = static_cast<RL_FIDP*>(calloc(1, sizeof(RL_FIDP)));
  if (!h) return DA_RC_NOMEM;

  pthread_mutex_lock(&lib->lock);
  RL_FCB* f = CheckFCB(lib, &ostr->name);
  if (f) {
    // A utility open may rename columns and indexes under the other
    // clients: it needs the table to itself.
    if (ostr->mode == DA_OMUTIL) {
      pthread_mutex_unlock(&lib->lock);
      free(h);
      return RL_RC_WROTHER;
    }
    DA_FID* r = f->dafid;
    if (r->xoehdr->flags & DA_XOE_ENCRYPT) {
      int32_t rc = r->head.mt.vercryptpw(r, ostr);
      if (rc != 0) {
        pthread_mutex_unlock(&lib->lock);
        free(h);
        return rc;
      }
    }
    if (ostr->mode != DA_OMINPUT) {
      // The stamp and the mark for an update close change the real table:
      // they wait for the other clients' operations.
      pthread_rwlock_wrlock(&f->update_lock);
      int32_t rc = 0;
      if (ostr->mode == DA_OMUPDATE) {
        Stamp(r->xoehdr, ostr);
        rc = r->head.mt.force(r, 1);
      }
      if (rc >= 0) r->fidflags &= ~(uint32_t)DA_FIDF_NOREV;
      pthread_rwlock_unlock(&f->update_lock);
      if (rc < 0) {
        pthread_mutex_unlock(&lib->lock);
        free(h);
        return rc;
      }
    }
    f->refcount++;
  } else {
    int32_t rc = NewFCB(lib, ostr, &f);
    if (rc < 0) {
      pthread_mutex_unlock(&lib->lock);
      free(h);
      return rc;
    }
  }
  // What the request learns of the shared open, read under the library
  // lock (a reopen rewrites the shared request).
  U_SNAME shname = f->ostr.name;
  DA_DSVER dsver = f->ostr.dsver;
  pthread_mutex_unlock(&lib->lock);

  h->fcb = f;
  h->mode = ostr->mode;
  pthread_mutex_init(&h->slockLock, nullptr);
  hslinit(&h->slockList);
  hslinit(&h->slockReuse);
  h->dafid = f->dafid;
  // Listed before its fields are copied: an index create of another client
  // re-points them from then on.
  pthread_mutex_lock(&f->lock);
  hslinstail(&f->handles, &h->link);
  pthread_mutex_unlock(&f->lock);
  DA_FID* r = f->dafid;
  // The public fields after the operations are the real table's (shared
  // pointers), read while no client changes them; the transcoding marks
  // are the handle's own.
  pthread_rwlock_rdlock(&f->update_lock);
  memcpy(&h->pub.xoehdr, &r->xoehdr, sizeof(DA_FID) - offsetof(DA_FID, xoehdr));
  hslinit(&h->pub.head.list);
  rlfidmt(&h->pub.head.mt);
  h->pub.ixtrap = &IXTRAP;
  h->pub.transcodevec = nullptr;
  h->pub.tpsummary = 0;
  h->flags |= RL_FIDP_SINGLE;

  // The request learns the table's attributes.
  const DA_XOEHEAD* x = r->xoehdr;
  memcpy(ostr->diskcomp, x->diskcomp, sizeof ostr->diskcomp);
  ostr->idxsegsize = x->idxsegsize;
  ostr->sysid = x->sysid;
  memcpy(ostr->dstype, x->dstype, sizeof ostr->dstype);
  memcpy(ostr->who_created, x->who_created, sizeof ostr->who_created);
  ostr->label = x->label;
  memcpy(ostr->lang, x->lang, sizeof ostr->lang);
  ostr->ltype = x->ltype;
  BlockSize(h, ostr);
  pthread_rwlock_unlock(&f->update_lock);
  if (ostr->mode == DA_OMOUTPUT && ostr->name.len == 0) ostr->name = shname;
  ostr->dsver = dsver;
  *newfp = &h->pub;
  return f->opnstatus;
}

int32_t rlreopenfid(DA_FID* fp, DA_OPNSTR* ostr) {
  if (!fp || !ostr) return DA_RC_INVALID;
  RL_FIDP* h = Handle(fp);
  RL_FCB* f = h->fcb;
  RL_LIBP* lib = f->lib;
  DA_FID* r = f->dafid;
  int32_t want = ostr->mode == DA_OMINPUT ? DA_OMUPDATE : ostr->mode;
  pthread_mutex_lock(&lib->lock);
  if (ostr->mode == DA_OMUTIL && f->refcount > 1) {
    // As at open: utility needs the table to itself.
    pthread_mutex_unlock(&lib->lock);
    return RL_RC_WROTHER;
  }
  if (want == f->ostr.mode) {
    if (ostr->lklev != f->ostr.lklev) f->ostr.lklev = ostr->lklev;
  } else {
    DA_OPNSTR old = f->ostr;
    f->ostr = *ostr;
    f->ostr.mode = want;
    pthread_rwlock_wrlock(&f->update_lock);
    int32_t rc = r->head.mt.reopenfid(r, &f->ostr);
    pthread_rwlock_unlock(&f->update_lock);
    if (rc < 0) {
      f->ostr = old;
      h->mode = ostr->mode;
      pthread_mutex_unlock(&lib->lock);
      return rc;
    }
    __atomic_store_n(&f->shmode, want, __ATOMIC_RELAXED);
  }
  h->mode = ostr->mode;
  int32_t rc = 0;
  if (ostr->mode == DA_OMUPDATE || ostr->mode == DA_OMUTIL) {
    pthread_rwlock_wrlock(&f->update_lock);
    Stamp(r->xoehdr, ostr);
    rc = r->head.mt.force(r, 1);
    pthread_rwlock_unlock(&f->update_lock);
  }
  pthread_mutex_unlock(&lib->lock);
  return rc;
}

int32_t rlclosefid(DA_FID* fp) {
  if (!fp) return DA_RC_INVALID;
  RL_FIDP* h = Handle(fp);
  RL_FCB* f = h->fcb;
  // Sharing locks first: the calling thread's are given back; a lock that
  // another thread still holds through the handle refuses the close, so
  // that no held lock is destroyed.
  int32_t me = Me();
  int mine = 0, others = 0;
  pthread_mutex_lock(&h->slockLock);
  HS_LIST* next;
  for (HS_LIST* l = h->slockList.next; l != &h->slockList; l = next) {
    next = l->next;
    RL_SLOCK* s = reinterpret_cast<RL_SLOCK*>(l);
    if (s->tid == me) {
      hslunlink(l);
      hslinstail(&h->slockReuse, l);
      mine++;
    } else {
      others++;
    }
  }
  pthread_mutex_unlock(&h->slockLock);
  for (int i = 0; i < mine; i++) pthread_rwlock_unlock(&f->update_lock);
  if (mine + others > 0) HS_ASSERT_LOG();
  if (others > 0) return DA_RC_INVALID;

  if (h->pub.sortinfo && h->pub.sortinfo != h->dafid->sortinfo) free(h->pub.sortinfo);
  pthread_mutex_lock(&f->lock);
  if (h->cvb) dafreecvb(h->cvb);
  hslunlink(&h->link);
  pthread_mutex_unlock(&f->lock);
  RL_LIBP* lib = f->lib;
  int32_t rc = 0;
  pthread_mutex_lock(&lib->lock);
  if (--f->refcount <= 0) {
    rc = FreeFCB(f);
    if (rc < 0) hsprint("Failure in FreeFCB: Reason=%s\n", hsstrer(rc));
  }
  pthread_mutex_unlock(&lib->lock);
  FreeHandle(h);
  return rc < 0 ? rc : 0;
}

}  // extern "C"
