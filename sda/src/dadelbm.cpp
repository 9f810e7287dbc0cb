// Delete maps: the handle through which index evaluation reads the deleted
// rows of one segment.
#include <cstdlib>
#include <cstring>

#include "dacur.h"
#include "dadmpint.h"
#include "darc.h"

namespace {

// Hands out a delete map handle, fills its bitmap for one segment at a time and releases it. The
// handle, its cache record and the bitmap words share one calloc block, each header rounded up to
// 8 bytes, so a single free ends them all. The bitmap a read returns belongs to the handle and may
// be overwritten by the next read.
constexpr size_t Round8(size_t n) { return (n + 7) & ~(size_t)7; }

// The bitmap of the segment from segobs into the handle's cache.
hs_int32_t Read(DA_DMPP* d, DA_FCB* fcb, hs_obsno_t segobs) {
  DA_DMPCB* mcb = dadmcb(fcb);
  if (!mcb) return DA_RC_NODELMAP;
  // The buffer was sized when the handle was made, so a map with another bitmap size must not be
  // copied into it.
  if (d->bmp->bmsize != mcb->dmphdr.bmapsize) return DA_ASSERT();
  int64_t segsize = 0;
  hs_int32_t rc = dadmsegsize(fcb, &segsize);
  if (rc != 0) return rc;
  // Segments start at row 1 and then every segsize rows: with segsize 1024, 1025 passes (1024 %
  // 1024 is 0) and 1024 is refused.
  if (segobs < 1 || (segobs - 1) % segsize != 0) return DA_RC_INVALID;
  rc = dalocdm(fcb, segobs, d->bmp);
  // dalocdm returns 0 with a null hte for a segment that has no bitmap.
  if (rc == 0 && !d->bmp->hte) rc = DA_RC_NODELMAP;
  return rc;
}

}  // namespace

extern "C" {

hs_int32_t dagetdelmap(DA_FID* fp, DA_DMP** newdmp) {
  if (!newdmp) return DA_RC_INVALID;
  *newdmp = nullptr;
  DA_FIDP* fid = reinterpret_cast<DA_FIDP*>(fp);
  if (!fid || !fid->fcb) return DA_RC_INVALID;
  int32_t bmsize = dadmbmsize(fid->fcb->xoe.xoe.idxsegsize);
  if (bmsize == 0) return DA_RC_ASSERT;
  size_t head = Round8(sizeof(DA_DMPP)) + Round8(sizeof(DA_DMPBM));
  char* mem = (char*)calloc(1, head + (size_t)bmsize);
  if (!mem) return DA_RC_NOMEM;
  DA_DMPP* d = (DA_DMPP*)mem;
  d->bmp = (DA_DMPBM*)(mem + Round8(sizeof(DA_DMPP)));
  d->bmp->bitmap = (uint32_t*)(mem + head);
  d->bmp->own = d->bmp->bitmap;
  d->bmp->bmsize = bmsize;
  // No stored bitmap matches offset -1, so the first read has to load one.
  d->bmp->offset = -1;
  d->fp = fp;
  d->pub.mt.readdelmap = dareaddelmap;
  d->pub.mt.freedelmap = dafreedelmap;
  pthread_mutex_lock(&fid->iocbLock);
  fid->dmpCount++;
  pthread_mutex_unlock(&fid->iocbLock);
  *newdmp = &d->pub;
  return 0;
}

hs_int32_t dareaddelmap(DA_DMP* dmp, hs_obsno_t segobs, uint32_t** bitmap, int32_t* bsize) {
  if (!dmp || !bitmap || !bsize) return DA_RC_INVALID;
  *bitmap = nullptr;
  *bsize = 0;
  DA_DMPP* d = reinterpret_cast<DA_DMPP*>(dmp);
  DA_FIDP* fid = reinterpret_cast<DA_FIDP*>(d->fp);
  DA_FCB* fcb = fid->fcb;
  // In dynamic update mode another thread's share may load the map again
  // (darfmdf, under the update lock taken for writing).
  bool locked = fid->mode == DA_OMUPDATE || (fcb->locks & DA_FCBL_DYNUPD);
  // Held across the whole read because a reload frees the control and its hash entries.
  if (locked && pthread_rwlock_rdlock(&fcb->updateLock) != 0) return DA_RC_THRLOCK;
  hs_int32_t rc = Read(d, fcb, segobs);
  if (rc == 0) {
    *bitmap = d->bmp->bitmap;
    *bsize = d->bmp->bmsize;
  }
  if (locked) pthread_rwlock_unlock(&fcb->updateLock);
  return rc;
}

hs_int32_t dafreedelmap(DA_DMP* dmp) {
  if (!dmp) return DA_RC_INVALID;
  DA_DMPP* d = reinterpret_cast<DA_DMPP*>(dmp);
  DA_FIDP* fid = reinterpret_cast<DA_FIDP*>(d->fp);
  pthread_mutex_lock(&fid->iocbLock);
  if (--fid->dmpCount < 0) {
    DA_ASSERT();
    fid->dmpCount = 0;
  }
  pthread_mutex_unlock(&fid->iocbLock);
  free(d);
  return 0;
}

}  // extern "C"
