// Delete maps: the control and its hash, load, create, the bitmap of a new
// segment, the lookup every reader uses, and the delete itself.
#include <cstdlib>
#include <cstring>

#include "dacur.h"
#include "dadmpint.h"
#include "dafcbp.h"
#include "damdf.h"
#include "darc.h"

static bool dadmdefer(const DA_FCB* fcb);

namespace {

constexpr int32_t kHeadLen = (int32_t)sizeof(DA_DMPHEAD);
constexpr int32_t kDirLen = (int32_t)sizeof(DA_DMPDIR);

// Bytes from the start of one allocation to the next 8-byte boundary.
constexpr size_t Round8(size_t n) { return (n + 7) & ~(size_t)7; }

DA_FD* Mdf(DA_FCB* fcb) { return fcb->mdfd; }

hs_int32_t Append(DA_FCB* fcb, const void* rec, int32_t len, int64_t* off) {
  *off = -1;
  return Mdf(fcb)->mt.fdwrite(Mdf(fcb), rec, len, off);
}

hs_int32_t WriteAt(DA_FCB* fcb, const void* rec, int32_t len, int64_t off) {
  if (off < 0) return DA_ASSERT();
  return Mdf(fcb)->mt.fdwrite(Mdf(fcb), rec, len, &off);
}

// Generations of maps built in the process.
uint64_t gMapGen = 0;

// The control, its directory block, the shared cache and its bitmap.
DA_DMPCB* NewMCB(int32_t bmapsize) {
  size_t size = Round8(sizeof(DA_DMPCB)) + Round8(sizeof(DA_DMPDIR)) + Round8(sizeof(DA_DMPBM)) +
                (size_t)bmapsize;
  char* mem = (char*)calloc(1, size);
  if (!mem) return nullptr;
  DA_DMPCB* mcb = (DA_DMPCB*)mem;
  mem += Round8(sizeof(DA_DMPCB));
  mcb->dirblk = (DA_DMPDIR*)mem;
  mem += Round8(sizeof(DA_DMPDIR));
  mcb->bmap = (DA_DMPBM*)mem;
  mem += Round8(sizeof(DA_DMPBM));
  mcb->bmap->bitmap = (uint32_t*)mem;
  mcb->bmap->own = mcb->bmap->bitmap;
  mcb->bmap->bmsize = bmapsize;
  pthread_mutex_init(&mcb->bmLock, nullptr);
  mcb->bmap->offset = -1;
  mcb->gen = __atomic_add_fetch(&gMapGen, 1, __ATOMIC_RELAXED);
  DA_DMPHEAD* h = &mcb->dmphdr;
  h->version = DA_DMP_VER;
  h->length = kHeadLen;
  h->numdmpdir = 1;
  h->bmapsize = bmapsize;
  h->dmpdirOff = -1;
  mcb->diroff = -1;
  return mcb;
}

void InitDir(DA_DMPDIR* dir) {
  memset(dir, 0, sizeof *dir);
  dir->version = DA_DMP_VER;
  dir->length = kDirLen;
  dir->nextOff = -1;
  dir->nument = DA_DMPENTS;
  dir->numalloc = 0;
  for (DA_DMPENT& e : dir->ents) {
    e.bitmapOff = -1;
    e.baseObs = 0;
  }
}

// The buckets, sized from the number of directory blocks.
hs_int32_t InitBitmapHash(DA_DMPCB* mcb) {
  int32_t ndir = mcb->dmphdr.numdmpdir;
  if (ndir < 1 || ndir > (INT32_MAX - 1) / 32) return DA_RC_ASSERT;
  mcb->numht = 32 * ndir + 1;
  mcb->ht = (DA_DMPHT**)calloc((size_t)mcb->numht, sizeof(DA_DMPHT*));
  return mcb->ht ? 0 : DA_RC_NOMEM;
}

void dadmfht(DA_DMPCB* mcb) {
  if (!mcb->ht) return;
  for (int32_t i = 0; i < mcb->numht; i++) {
    DA_DMPHT* e = mcb->ht[i];
    while (e) {
      DA_DMPHT* n = e->next;
      free(e->mem);
      free(e);
      e = n;
    }
  }
  free(mcb->ht);
  mcb->ht = nullptr;
}

void FreeMCB(DA_DMPCB* mcb) {
  if (!mcb) return;
  dadmfht(mcb);
  pthread_mutex_destroy(&mcb->bmLock);
  free(mcb);
}

DA_DMPHT* Find(DA_DMPCB* mcb, hs_obsno_t segobs) {
  DA_DMPHT* e = __atomic_load_n(&mcb->ht[segobs % mcb->numht], __ATOMIC_ACQUIRE);
  for (; e; e = __atomic_load_n(&e->next, __ATOMIC_ACQUIRE))
    if (e->ent.baseObs == segobs) return e;
  return nullptr;
}


// Stores word w of the bitmap in the writers' cache c (located by
// dalocdm; the caller holds bmLock) and advances the entry's seqno.  The
// other words are as stored: a bitmap kept in memory was read whole, and
// its changes since went out the same way or wait for the flush (dirty).
hs_int32_t StoreWord(DA_FCB* fcb, DA_DMPBM* c, int64_t w) {
  if (!c->hte || w < 0 || 4 * w + 4 > c->bmsize) return DA_ASSERT();
  hs_int32_t rc = WriteAt(fcb, &c->bitmap[w], 4, c->offset + 4 * w);
  if (rc == 0) c->seqno = __atomic_add_fetch(&c->hte->seqno, 1, __ATOMIC_ACQ_REL);
  return rc;
}

// A bitmap for the segment starting at segobs (the shared cache points at
// it afterwards).
hs_int32_t danewbm(DA_FCB* fcb, hs_obsno_t segobs, DA_DMPBM* cache) {
  DA_DMPCB* mcb = fcb->dmpcb;
  DA_DMPDIR* dir = mcb->dirblk;
  DA_DMPHT* hte = (DA_DMPHT*)calloc(1, sizeof(DA_DMPHT));
  if (!hte) return DA_RC_NOMEM;
  if (dadmdefer(fcb)) {
    // The new bitmap is kept in memory from the start.
    hte->mem = (uint32_t*)calloc(1, (size_t)cache->bmsize);
    if (!hte->mem) {
      free(hte);
      return DA_RC_NOMEM;
    }
  }
  uint32_t* bits = hte->mem ? hte->mem : cache->own;
  hs_int32_t rc = 0;
  if (dir->numalloc >= dir->nument) {
    // The current block is full: a new one joins the chain.
    DA_DMPDIR* next = (DA_DMPDIR*)malloc(sizeof(DA_DMPDIR));
    if (!next) rc = DA_RC_NOMEM;
    int64_t noff = -1;
    if (rc == 0) {
      InitDir(next);
      rc = Append(fcb, next, kDirLen, &noff);
    }
    if (rc == 0) rc = WriteAt(fcb, &noff, 8, mcb->diroff + (int64_t)offsetof(DA_DMPDIR, nextOff));
    if (rc == 0) {
      memcpy(dir, next, sizeof *dir);
      mcb->diroff = noff;
      mcb->dmphdr.numdmpdir++;
    }
    free(next);
    if (rc != 0) {
      free(hte->mem);
      free(hte);
      return rc;
    }
  }
  pthread_mutex_lock(&mcb->bmLock);
  cache->bitmap = bits;
  memset(bits, 0, (size_t)cache->bmsize);
  cache->offset = -1;
  cache->hte = nullptr;
  pthread_mutex_unlock(&mcb->bmLock);
  int64_t boff = -1;
  rc = Append(fcb, bits, cache->bmsize, &boff);
  if (rc != 0) {
    free(hte->mem);
    free(hte);
    cache->bitmap = cache->own;
    return rc;
  }
  cache->offset = boff;
  DA_DMPENT* e = &dir->ents[dir->numalloc];
  e->bitmapOff = boff;
  e->baseObs = segobs;
  dir->numalloc++;
  rc = WriteAt(fcb, dir, kDirLen, mcb->diroff);
  if (rc != 0) {
    dir->numalloc--;
    e->bitmapOff = -1;
    e->baseObs = 0;
    free(hte->mem);
    free(hte);
    cache->bitmap = cache->own;
    cache->offset = -1;
    cache->hte = nullptr;
    return rc;
  }
  hte->ent = *e;
  hte->seqno = 0;
  DA_DMPHT** bucket = &mcb->ht[segobs % mcb->numht];
  hte->next = *bucket;
  __atomic_store_n(bucket, hte, __ATOMIC_RELEASE);
  mcb->dmphdr.numbmap++;
  cache->hte = hte;
  cache->seqno = 0;
  cache->gen = mcb->gen;
  return WriteAt(fcb, &mcb->dmphdr, kHeadLen, fcb->dshdr.links[DA_LINK_DMP]);
}

// The delete map is laid out by index segments.  A table made without a
// segment size (the open request always gives one; storage's other
// creators may not) gets the open request's default at its first delete,
// while it has neither an index nor a deleted row: the state in which a
// utility open may set it too.  The row header is stored at once, so that
// the map written next never meets a header without its segment size.
// The caller holds the update lock for writing.
hs_int32_t GiveSegSize(DA_FID* fp, DA_FCB* fcb) {
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  if (x->idxsegsize > 0 || fcb->dmpcb || fcb->dshdr.links[DA_LINK_DMP] != -1 || x->nindexes > 0 ||
      x->numdelete > 0)
    return 0;
  int64_t old = x->idxsegsize;
  x->idxsegsize = dafcbfitseg(x, kDaDefSegSize);
  hs_int32_t rc = dawrxoe(fcb->mdfd, &fcb->xoe, fcb->dshdr.links[DA_LINK_XOE]);
  if (rc != 0) {
    x->idxsegsize = old;
    return rc;
  }
  fp->segsize = x->idxsegsize;
  return 0;
}

}  // namespace

// ------------------------------------------------------------ helpers
static bool dadmacl(const DA_FCB* fcb) { return fcb->xoe.xoe.semtype == DA_SEMRYXOACL; }

hs_int32_t dadmsegsize(DA_FCB* fcb, int64_t* segsize) {
  int64_t s = fcb->xoe.xoe.idxsegsize;
  if (dadmbmsize(s) == 0) return DA_RC_ASSERT;
  *segsize = s;
  return 0;
}

DA_DMPBM* dadmgetbm(int32_t bmsize) {
  if (bmsize < 4) return nullptr;
  char* mem = (char*)calloc(1, Round8(sizeof(DA_DMPBM)) + (size_t)bmsize);
  if (!mem) return nullptr;
  DA_DMPBM* c = (DA_DMPBM*)mem;
  c->bitmap = (uint32_t*)(mem + Round8(sizeof(DA_DMPBM)));
  c->own = c->bitmap;
  c->bmsize = bmsize;
  c->offset = -1;
  return c;
}

hs_int32_t dadmahe(DA_DMPCB* mcb, const DA_DMPENT* ent, int32_t seqno) {
  DA_DMPHT* e = (DA_DMPHT*)calloc(1, sizeof(DA_DMPHT));
  if (!e) return DA_RC_NOMEM;
  e->ent = *ent;
  e->seqno = seqno;
  DA_DMPHT** bucket = &mcb->ht[ent->baseObs % mcb->numht];
  e->next = *bucket;
  __atomic_store_n(bucket, e, __ATOMIC_RELEASE);
  return 0;
}

// Checks a directory block read from the file.
static bool dadmokdir(const DA_DMPDIR* d) {
  return d->version == DA_DMP_VER && d->length == kDirLen && d->nument == DA_DMPENTS &&
         d->numalloc >= 0 && d->numalloc <= DA_DMPENTS && (d->nextOff == -1 || d->nextOff >= 0);
}

// Checks a header read from the file against the table's segment size.
static bool dadmokhdr(const DA_DMPHEAD* h, int64_t segsize) {
  return h->version == DA_DMP_VER && h->length == kHeadLen && h->numdmpdir >= 1 &&
         h->numdmpdir <= (INT32_MAX - 1) / 32 && h->numbmap >= 0 && h->dmpdirOff >= 0 &&
         h->bmapsize == dadmbmsize(segsize);
}

hs_int32_t dadmrddir(DA_FCB* fcb, int64_t off, DA_DMPDIR* dir) {
  if (off < 0) return DA_RC_ASSERT;
  hs_int32_t rc = dardfull(Mdf(fcb), dir, kDirLen, off);
  if (rc != 0) return rc;
  return dadmokdir(dir) ? 0 : DA_RC_ASSERT;
}

hs_int32_t dadmrdhdr(DA_FCB* fcb, DA_DMPHEAD* h) {
  int64_t off = fcb->dshdr.links[DA_LINK_DMP];
  if (off < 0) return DA_RC_ASSERT;
  memset(h, 0, sizeof *h);
  hs_int32_t rc = dardods(Mdf(fcb), h, kHeadLen, off);
  if (rc != 0) return rc;
  int64_t segsize = 0;
  rc = dadmsegsize(fcb, &segsize);
  if (rc != 0) return rc;
  if (!dadmokhdr(h, segsize)) return DA_RC_ASSERT;
  // Every directory block the header counts takes its bytes in the file.
  const int64_t* size = Mdf(fcb)->filesize;
  if (size && (int64_t)h->numdmpdir * kDirLen > *size) return DA_RC_ASSERT;
  return 0;
}

hs_int32_t dadmaddents(DA_DMPCB* mcb, const DA_DMPDIR* dir, int32_t from) {
  for (int32_t i = from < 0 ? 0 : from; i < dir->numalloc; i++) {
    const DA_DMPENT* e = &dir->ents[i];
    if (e->baseObs <= 0) continue;
    if (e->bitmapOff < 0) return DA_RC_ASSERT;  // a segment without its bitmap
    hs_int32_t rc = dadmahe(mcb, e, 0);
    if (rc != 0) return rc;
  }
  return 0;
}

// Whether changed bitmaps wait in memory for the next flush: tables that
// are not shared between processes (no access-control table, no dynamic
// update mode).
static bool dadmdefer(const DA_FCB* fcb) {
  return !dadmacl(fcb) && !(fcb->locks & DA_FCBL_SHARE);
}

hs_int32_t dadmchanged(DA_FCB* fcb, DA_DMPBM* c) {
  DA_DMPCB* mcb = fcb->dmpcb;
  DA_DMPHT* e = c->hte;
  if (!mcb || !e) return DA_ASSERT();
  if (e->mem && dadmdefer(fcb)) {
    if (!e->dirty) {
      e->dirty = 1;
      mcb->ndirty++;
    }
  } else {
    hs_int32_t rc = WriteAt(fcb, c->bitmap, c->bmsize, c->offset);
    if (rc != 0) return rc;
    if (e->dirty) {
      e->dirty = 0;
      mcb->ndirty--;
    }
  }
  c->seqno = __atomic_add_fetch(&e->seqno, 1, __ATOMIC_ACQ_REL);
  return 0;
}

hs_int32_t dalocdm(DA_FCB* fcb, hs_obsno_t segobs, DA_DMPBM* cache) {
  DA_DMPCB* mcb = dadmcb(fcb);
  DA_DMPHT* e = mcb ? Find(mcb, segobs) : nullptr;
  if (!e) {
    cache->hte = nullptr;
    cache->offset = -1;
    cache->bitmap = cache->own;
    return 0;
  }
  if (cache->bmsize != mcb->dmphdr.bmapsize) return DA_ASSERT();
  hs_int32_t rc = 0;
  if (cache == mcb->bmap && (e->mem || dadmdefer(fcb))) {
    // The writers work on the entry's bitmap in memory, read once.
    if (!e->mem) {
      uint32_t* m = (uint32_t*)malloc((size_t)cache->bmsize);
      if (!m) return DA_RC_NOMEM;
      pthread_mutex_lock(&mcb->bmLock);
      rc = dardfull(Mdf(fcb), m, cache->bmsize, e->ent.bitmapOff);
      if (rc == 0) e->mem = m;
      pthread_mutex_unlock(&mcb->bmLock);
      if (rc != 0) {
        free(m);
        cache->hte = nullptr;
        cache->offset = -1;
        cache->bitmap = cache->own;
        return rc;
      }
    }
    cache->bitmap = e->mem;
    cache->offset = e->ent.bitmapOff;
    cache->hte = e;
    cache->seqno = __atomic_load_n(&e->seqno, __ATOMIC_ACQUIRE);
    cache->gen = mcb->gen;
    return 0;
  }
  int32_t seq = __atomic_load_n(&e->seqno, __ATOMIC_ACQUIRE);
  if (!dadmacl(fcb) && cache->gen == mcb->gen && cache->hte == e &&
      cache->offset == e->ent.bitmapOff && cache->seqno == seq && cache->bitmap == cache->own)
    return 0;
  // A copy of the bitmap in memory when a writer holds one (it may not be
  // stored yet), else the stored one; taken whole under bmLock.
  pthread_mutex_lock(&mcb->bmLock);
  cache->bitmap = cache->own;
  seq = __atomic_load_n(&e->seqno, __ATOMIC_ACQUIRE);
  if (e->mem && !dadmacl(fcb))
    memcpy(cache->bitmap, e->mem, (size_t)cache->bmsize);
  else
    rc = dardfull(Mdf(fcb), cache->bitmap, cache->bmsize, e->ent.bitmapOff);
  pthread_mutex_unlock(&mcb->bmLock);
  if (rc != 0) {
    cache->hte = nullptr;
    cache->offset = -1;
    return rc;
  }
  cache->offset = e->ent.bitmapOff;
  cache->hte = e;
  cache->seqno = seq;
  cache->gen = mcb->gen;
  return 0;
}

hs_int32_t dadmflush(DA_FCB* fcb) {
  DA_DMPCB* mcb = fcb ? fcb->dmpcb : nullptr;
  if (!mcb || mcb->ndirty == 0) return 0;
  hs_int32_t result = 0;
  pthread_mutex_lock(&mcb->bmLock);
  for (int32_t h = 0; h < mcb->numht; h++) {
    for (DA_DMPHT* e = mcb->ht[h]; e; e = e->next) {
      if (!e->dirty || !e->mem) continue;
      hs_int32_t rc = WriteAt(fcb, e->mem, mcb->dmphdr.bmapsize, e->ent.bitmapOff);
      if (rc != 0) {
        if (result == 0) result = rc;
        continue;
      }
      e->dirty = 0;
      mcb->ndirty--;
    }
  }
  pthread_mutex_unlock(&mcb->bmLock);
  return result;
}

extern "C" {

int32_t dadmbmsize(int64_t segsize) {
  if (segsize < 1 || segsize > (int64_t)DA_DMPMAXBMAP * 8) return 0;
  return (int32_t)((segsize + 31) / 32 * 4);
}

hs_int32_t dalddmp(DA_FCB* fcb) {
  if (!fcb || !fcb->mdfd) return DA_RC_INVALID;
  // Changes of a map in memory go out before the map is read again.
  hs_int32_t rc = dadmflush(fcb);
  if (rc != 0) return rc;
  int64_t segsize = 0;
  rc = dadmsegsize(fcb, &segsize);
  if (rc != 0) return rc;
  DA_DMPCB* mcb = NewMCB(dadmbmsize(segsize));
  if (!mcb) return DA_RC_NOMEM;
  DA_DMPHEAD h = {};
  rc = dadmrdhdr(fcb, &h);
  if (rc == 0) {
    mcb->dmphdr = h;
    rc = InitBitmapHash(mcb);
  }
  int64_t off = h.dmpdirOff;
  for (int32_t n = 0; rc == 0 && n < mcb->dmphdr.numdmpdir; n++) {
    if (off == -1) {
      rc = DA_RC_ASSERT;  // the chain is shorter than the header says
      break;
    }
    mcb->diroff = off;
    rc = dadmrddir(fcb, off, mcb->dirblk);
    if (rc == 0) rc = dadmaddents(mcb, mcb->dirblk, 0);
    off = mcb->dirblk->nextOff;
  }
  if (rc != 0) {
    FreeMCB(mcb);
    return rc;
  }
  dafrdmp(fcb);
  __atomic_store_n(&fcb->dmpcb, mcb, __ATOMIC_RELEASE);
  return 0;
}

hs_int32_t dafrdmp(DA_FCB* fcb) {
  if (!fcb || !fcb->dmpcb) return 0;
  // Normally flushed already (daflfcb); no change is dropped unstored.
  dadmflush(fcb);
  FreeMCB(fcb->dmpcb);
  fcb->dmpcb = nullptr;
  return 0;
}

hs_int32_t danewdm(DA_FCB* fcb) {
  if (!fcb || !fcb->mdfd) return DA_RC_INVALID;
  if (fcb->dmpcb) return 0;
  int64_t segsize = 0;
  hs_int32_t rc = dadmsegsize(fcb, &segsize);
  if (rc != 0) return rc;
  DA_DMPCB* mcb = NewMCB(dadmbmsize(segsize));
  if (!mcb) return DA_RC_NOMEM;
  InitDir(mcb->dirblk);
  rc = InitBitmapHash(mcb);
  int64_t diroff = -1;
  if (rc == 0) rc = Append(fcb, mcb->dirblk, kDirLen, &diroff);
  int64_t* link = &fcb->dshdr.links[DA_LINK_DMP];
  int64_t oldlink = *link;
  if (rc == 0) {
    mcb->dmphdr.dmpdirOff = diroff;
    int64_t hoff = -1;
    rc = Append(fcb, &mcb->dmphdr, kHeadLen, &hoff);
    if (rc == 0) {
      *link = hoff;
      rc = WriteAt(fcb, &fcb->dshdr, (int32_t)sizeof fcb->dshdr, fcb->hdrOff);
    }
  }
  if (rc != 0) {
    *link = oldlink;
    FreeMCB(mcb);
    return rc;
  }
  mcb->diroff = diroff;
  __atomic_store_n(&fcb->dmpcb, mcb, __ATOMIC_RELEASE);
  return 0;
}

hs_int32_t dadodmp(DA_FID* fp, hs_obsno_t obsno) {
  DA_FIDP* fid = reinterpret_cast<DA_FIDP*>(fp);
  if (!fid || !fid->fcb) return DA_RC_INVALID;
  DA_FCB* fcb = fid->fcb;
  if (obsno < 1 || obsno > dacurnumobs(fcb)) return DA_RC_INVALID;
  if (pthread_rwlock_wrlock(&fcb->updateLock) != 0) return DA_RC_THRLOCK;
  hs_int32_t rc = 0;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  int64_t segsize = 0;
  if (obsno > x->numobs) rc = DA_RC_INVALID;  // the table may have shrunk meanwhile
  if (rc == 0) rc = GiveSegSize(fp, fcb);
  if (rc == 0) rc = dadmsegsize(fcb, &segsize);
  if (rc == 0 && !fcb->dmpcb) rc = danewdm(fcb);
  if (rc == 0) {
    DA_DMPCB* mcb = fcb->dmpcb;
    DA_DMPBM* c = mcb->bmap;
    hs_obsno_t segobs = dadmsegobs(obsno, segsize);
    int64_t relobs = obsno - segobs;
    rc = dalocdm(fcb, segobs, c);
    if (rc == 0 && !c->hte) rc = danewbm(fcb, segobs, c);
    if (rc == 0 && !dadmisset(c->bitmap, relobs)) {
      // The delete is stored before the call returns, so that a process
      // that dies after answering it leaves the row deleted: the one word
      // of the bitmap that changed, then the row header that counts it.
      pthread_mutex_lock(&mcb->bmLock);
      c->bitmap[relobs / 32] |= DA_DMPBIT(relobs);
      rc = StoreWord(fcb, c, relobs / 32);
      if (rc != 0) c->bitmap[relobs / 32] &= ~DA_DMPBIT(relobs);
      pthread_mutex_unlock(&mcb->bmLock);
      if (rc == 0) {
        dasetnumdel(fcb, x->numdelete + 1);
        rc = dawrxoe(fcb->mdfd, &fcb->xoe, fcb->dshdr.links[DA_LINK_XOE]);
      } else if (!c->hte->mem) {
        c->offset = -1;  // what is stored is not known: read it again
        c->hte = nullptr;
      }
    }
  }
  pthread_rwlock_unlock(&fcb->updateLock);
  return rc;
}

}  // extern "C"
