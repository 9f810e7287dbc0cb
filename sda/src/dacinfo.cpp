// Cluster information and member rows: getinfo, member row to cluster row,
// single-row delete, the delete map (which never reports deleted rows: the
// cluster cursor skips them itself), sort information checked against the
// members, and column views.
//
// setsortinfo and dropvars act on every open member, in whatever slot it
// stands (a generation open may hold one member in a later slot).
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dacl.h"
#include "dacvb.h"
#include "dadmpint.h"
#include "darc.h"
#include "datbl.h"

namespace {

// The delete map of a cluster: handle, bitmap descriptor and bitmap in one
// block.
struct CD_DMP {
  // Must stay first: callers hold a pointer to the public part at its start, and dacreaddelmap
  // casts that back to CD_DMP while dacfreedelmap frees it as the whole block.
  DA_DMPP h;
  DA_DMPBM bm;
};

int32_t Kind(const CD_FCB* fcb) { return CD_KIND(fcb->cdfhdr->flags); }

// The column view of a cluster open, made like those of plain opens
// (dacvb.h: one block, released by dafreecvb), with the cluster's indexes.
hs_int32_t ClusterView(CD_FCB* fcb, DA_FID* fid, int32_t ndrop, const int32_t* dnvar0,
                       DA_CVB** out) {
  // Counts and arrays come from the control block and not from a member, so the view does not
  // depend on which members are open.
  DA_CVBSRC src = {fid, fcb->xoe.xoe.nvar, fcb->vars, fcb->xoe.xoe.nindexes, fcb->indexes,
                   fcb->keytab};
  return dagetcvbsrc(&fcb->cvblist, &src, ndrop, dnvar0, out);
}

}  // namespace

extern "C" {

// Answers from the control block or by asking open members. The kind decides what where must point
// to: a double for the size, an int32_t for counts, a pointer for shared structures, or a request
// structure with input fields. Pointers handed out lead into the open cluster's own data and are
// not the caller's to free.
hs_int32_t dacgetinfo(DA_FID* fid, int32_t kind, void* where) {
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb || !where) return DA_RC_INVALID;
  CD_FCB* fcb = fp->fcb;
  DA_CDFHEAD* h = fcb->cdfhdr;
  bool part = Kind(fcb) == CD_KPART;
  switch (kind) {
    case DA_INFOSIZE: {
      // Only open members are counted. The result is stored after the loop, so an error in one
      // member leaves where untouched.
      double sum = 0;
      for (int32_t i = 0; i < h->genmax; i++) {
        DA_FID* m = fcb->memvec[i].fid;
        if (!m) continue;
        int64_t size = 0;
        hs_int32_t rc = m->head.mt.getinfo(m, DA_INFOSIZE, &size);
        if (rc != 0) return rc;
        sum += (double)size;
      }
      *static_cast<double*>(where) = sum;
      return 0;
    }
    case DA_INFONPAR: {
      pthread_mutex_lock(&fcb->cntLock);
      hs_obsno_t n = fcb->xoe.xoe.numobs;
      int64_t pf = fcb->xoe.xoe.partfactor;
      pthread_mutex_unlock(&fcb->cntLock);
      if (n <= 0) {
        *static_cast<int32_t*>(where) = 0;
        return 0;
      }
      if (pf < 1) return DA_RC_INVALID;
      // Rounds up without adding pf to n, which could overflow: with pf 1000, 1000 rows give 1
      // part and 1001 give 2.
      int64_t np = (n - 1) / pf + 1;
      if (np > INT32_MAX) return DA_RC_INVALID;
      *static_cast<int32_t*>(where) = (int32_t)np;
      return 0;
    }
    case DA_INFODFFD: {
      // With no open append member the answer is a null pointer and success, so callers must test
      // the pointer.
      DA_FD* fd = nullptr;
      int32_t a = fcb->appnum;
      if (a >= 0 && a < h->genmax && fcb->memvec[a].fid) {
        DA_FID* m = fcb->memvec[a].fid;
        hs_int32_t rc = m->head.mt.getinfo(m, DA_INFODFFD, &fd);
        if (rc != 0) return rc;
      }
      *static_cast<DA_FD**>(where) = fd;
      return 0;
    }
    case DA_INFOPART: {
      DA_PARTINFO* pi = static_cast<DA_PARTINFO*>(where);
      int64_t pf = fcb->xoe.xoe.partfactor;
      // The last test bounds (partno + 1) * pf, so neither product below can overflow. Parts count
      // from 0: part 2 with pf 1000 is rows 2001 to 3000. maxobs is not cut to the rows present.
      if (pi->partno < 0 || pf < 1 || pi->partno > (INT64_MAX - 1) / pf - 1) return DA_RC_INVALID;
      pi->minobs = pi->partno * pf + 1;
      pi->maxobs = pi->partno * pf + pf;
      return 0;
    }
    case DA_INFOMEM: {
      DA_MEMINFO* mi = static_cast<DA_MEMINFO*>(where);
      int32_t s = mi->gennum;
      // Here gennum is a zero-based slot, unlike the one-based answer of DA_INFOGEN. A bad slot
      // clears the outputs so that no stale pointer is left in them.
      if (s < 0 || s >= h->genmax) {
        mi->cmem = nullptr;
        mi->mfid = nullptr;
        mi->minobs = 0;
        mi->maxobs = 0;
        return DA_RC_INVALID;
      }
      CD_MEM* e = &fcb->memvec[s];
      DA_CDFMEM* m = cdmem(h, s);
      // An empty slot is still a valid request: cmem is null, while mfid and the row range come
      // from the slot as it stands.
      mi->cmem = m->gennum == -1 ? nullptr : m;
      mi->mfid = e->fid;
      pthread_mutex_lock(&fcb->cntLock);
      mi->minobs = e->minobs;
      mi->maxobs = e->maxobs;
      pthread_mutex_unlock(&fcb->cntLock);
      return 0;
    }
    // One-based number of the single open generation; 0 means that no single one was chosen.
    case DA_INFOGEN:
      *static_cast<int32_t*>(where) = fcb->gopen == -1 ? 0 : fcb->gopen + 1;
      return 0;
    // This and the next two kinds report 0 or null for clusters of other kinds, not an error.
    case DA_INFONRANGE:
      *static_cast<int32_t*>(where) = part && fcb->pbvhdr ? fcb->pbvhdr->nvar : 0;
      return 0;
    case DA_INFORANGES:
      *static_cast<void**>(where) = part && fcb->rngval ? &fcb->rngval->rngvar : nullptr;
      return 0;
    case DA_INFORANGEVAL:
      *static_cast<void**>(where) = part && fcb->pbvhdr ? cdrange(fcb->pbvhdr, 0) : nullptr;
      return 0;
    // Generations are counted up to the highest slot in use, so empty slots below it are included.
    case DA_INFONMEM:
      *static_cast<int32_t*>(where) = part ? h->genmax : h->genhigh + 1;
      return 0;
    case CD_INFO_WHTEXT: {
      DA_WHTEXTINFO* wi = static_cast<DA_WHTEXTINFO*>(where);
      wi->whtextp = nullptr;
      // Clusters of other kinds get a null text and success before memnum is even looked at.
      if (!part) return 0;
      if (wi->memnum < 0 || wi->memnum >= h->genmax) return DA_RC_INVALID;
      wi->whtextp = fcb->memvec[wi->memnum].whtext;
      return 0;
    }
    case CD_INFO_KIND:
      *static_cast<int32_t*>(where) = Kind(fcb);
      return 0;
    case DA_INFOMDFD:
      *static_cast<DA_FD**>(where) = fcb->cdfd;
      return 0;
    default:
      return DA_RC_INVALID;
  }
}

// Turns a member's row number into the cluster's: in a member covering rows 101 to 200, row 5
// becomes 105. There is no error code; a row that cannot be mapped comes back unchanged.
hs_obsno_t dacgetcdfobs(DA_FID* fid, int32_t memnum, hs_obsno_t memobs) {
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb) return memobs;
  CD_FCB* fcb = fp->fcb;
  // Never outside the slots: the member row comes back unchanged.
  if (memnum < 0 || memnum >= fcb->cdfhdr->genmax) {
    DA_ASSERT();
    return memobs;
  }
  pthread_mutex_lock(&fcb->cntLock);
  hs_obsno_t mn = fcb->memvec[memnum].minobs, mx = fcb->memvec[memnum].maxobs;
  pthread_mutex_unlock(&fcb->cntLock);
  if (memobs < 1) return memobs;
  // Comparing distances keeps the sum below from being formed for a row beyond the member's range,
  // where it could overflow.
  if (memobs - 1 <= mx - mn) return mn + memobs - 1;
  DA_ASSERT();
  return memobs;
}

// Deletes one row by the reverse mapping: cluster row 105 in a member covering 101 to 200 is that
// member's row 5. A row that falls in no open member is refused.
hs_int32_t dacdelobs(DA_FID* fid, hs_obsno_t obsno) {
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb) return DA_RC_INVALID;
  CD_FCB* fcb = fp->fcb;
  if (fp->mode == DA_OMINPUT || fcb->nmemopen < 1) return DA_RC_NOTSUPP;
  if (dacunusable(fcb)) return DA_RC_UNUSABLE;
  int32_t slot = -1;
  hs_obsno_t mn = 0;
  pthread_mutex_lock(&fcb->cntLock);
  for (int32_t i = 0; i < fcb->cdfhdr->genmax; i++) {
    CD_MEM* e = &fcb->memvec[i];
    if (e->fid && obsno >= e->minobs && obsno <= e->maxobs) {
      slot = i;
      mn = e->minobs;
      break;
    }
  }
  pthread_mutex_unlock(&fcb->cntLock);
  if (slot < 0) return DA_RC_INVALID;
  DA_FID* m = fcb->memvec[slot].fid;
  // The member does its delete outside cntLock; the lock is taken again only for the cluster's own
  // count.
  hs_int32_t rc = m->head.mt.delobs(m, obsno - mn + 1);
  if (rc < 0) return rc;
  // The row count and the ranges stay; while the counts are held aside the
  // file alone gets the total.
  pthread_mutex_lock(&fcb->cntLock);
  fcb->xoe.xoe.numdelete++;
  fcb->flags |= CD_XOE;
  // Needs cntLock held, because dacflushheld may swap numobs for the total while it writes.
  rc = dacflushheld(fcb);
  pthread_mutex_unlock(&fcb->cntLock);
  return rc;
}

// Gives no bitmap whatever row is asked for. The outputs are cleared before the usability check,
// so a refused call leaves no old pointer in them either.
hs_int32_t dacreaddelmap(DA_DMP* dmp, hs_obsno_t, uint32_t** bitmap, int32_t* bsize) {
  if (!dmp) return DA_RC_INVALID;
  CD_DMP* d = reinterpret_cast<CD_DMP*>(dmp);
  CD_FIDP* fp = cdfidp(d->h.fp);
  if (bitmap) *bitmap = nullptr;
  if (bsize) *bsize = 0;
  if (fp->fcb && dacunusable(fp->fcb)) return DA_RC_UNUSABLE;
  return 0x20A;
}

hs_int32_t dacfreedelmap(DA_DMP* dmp) {
  // The bitmap lies in the same allocation, so this one call releases everything.
  free(dmp);
  return 0;
}

hs_int32_t dacgetdelmap(DA_FID* fid, DA_DMP** dmp) {
  if (!dmp) return DA_RC_INVALID;
  *dmp = nullptr;
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb) return DA_RC_INVALID;
  int32_t bm = dadmbmsize(fp->fcb->xoe.xoe.idxsegsize);
  if (bm < 0) bm = 0;
  // Rounds the byte count up to whole 32-bit words, as the bitmap is read as uint32_t: 10 becomes
  // 12, and 12 stays 12.
  bm = (bm + 3) & ~3;
  CD_DMP* d = (CD_DMP*)calloc(1, sizeof(CD_DMP) + (size_t)bm);
  if (!d) return DA_RC_NOMEM;
  d->h.pub.mt.readdelmap = dacreaddelmap;
  d->h.pub.mt.freedelmap = dacfreedelmap;
  d->h.fp = fid;
  d->h.bmp = &d->bm;
  d->bm.offset = 0;
  // The bitmap starts right behind the structure, in the extra bytes allocated above, already
  // zeroed by calloc.
  d->bm.bitmap = reinterpret_cast<uint32_t*>(d + 1);
  d->bm.bmsize = bm;
  *dmp = &d->h.pub;
  return 0;
}

// Records a sort order for the cluster only if each open member already carries the same flags and
// column list. The members are only compared, not changed.
hs_int32_t dacsetsortinfo(DA_FID* fid, DA_SORTINFO* s) {
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb || !s) return DA_RC_INVALID;
  CD_FCB* fcb = fp->fcb;
  if (fp->mode == DA_OMINPUT) return DA_RC_NOTSUPP;
  if (dacunusable(fcb)) return DA_RC_UNUSABLE;
  // Must come before the loop, since nvars sets the length of the memcmp there.
  if (s->nvars < 0 || s->nvars > 128) return DA_RC_INVALID;
  int32_t asked = 0;
  for (int32_t i = 0; i < fcb->cdfhdr->genmax; i++) {
    DA_FID* m = fcb->memvec[i].fid;
    if (!m) continue;
    asked++;
    const DA_SORTINFO* ms = m->sortinfo;
    if (!ms || ms->flags != s->flags || ms->nvars != s->nvars ||
        memcmp(ms->nvar0, s->nvar0, sizeof(int32_t) * (size_t)s->nvars) != 0)
      return (hs_int32_t)0x8000025a;
  }
  // With no member open there is nothing to check the claim against, so it is refused.
  if (asked == 0) return CD_RC_MEMOPEN;
  pthread_mutex_lock(&fcb->cntLock);
  // memmove also copes with s pointing at the block's own sort record. The record is written to
  // the file at once, under the same lock.
  memmove(&fcb->sort.sort, s, sizeof(DA_SORTINFO));
  hs_int32_t rc = dacwrrec(fcb, &fcb->sort, (int32_t)sizeof fcb->sort,
                           &fcb->dshdr.links[CD_LINK_SORT]);
  pthread_mutex_unlock(&fcb->cntLock);
  return rc;
}

// Narrows the columns this open shows, and those of its members. It works once per open: a second
// call with columns to drop is refused because the view exists.
hs_int32_t dacdropvars(DA_FID* fid, int32_t ndrop, int32_t* nvar0) {
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb) return DA_RC_INVALID;
  CD_FCB* fcb = fp->fcb;
  if (dacunusable(fcb)) return DA_RC_UNUSABLE;
  if (ndrop == 0) return 0;
  if (fp->cvb || ndrop < 0 || !nvar0) return DA_RC_INVALID;
  DA_CVB* cvb = nullptr;
  hs_int32_t rc = ClusterView(fcb, fid, ndrop, nvar0, &cvb);
  if (rc != 0) return rc;
  // Stored before the members are asked, so dacclose frees the view even if one of them fails.
  fp->cvb = cvb;
  for (int32_t i = 0; i < fcb->cdfhdr->genmax; i++) {
    DA_FID* m = fcb->memvec[i].fid;
    if (!m) continue;
    // An earlier open of the shared block narrowed the members already.
    if (fcb->refCount > 1 && reinterpret_cast<DA_FIDP*>(m)->cvb) break;
    rc = m->head.mt.dropvars(m, ndrop, nvar0);
    if (rc < 0) return rc;
  }
  // Switched only after the members have accepted, so a failure leaves fid showing its former
  // columns. These pointers lead into the view, which is why dacclose clears them when it frees
  // it.
  fid->numvar = &cvb->numvar;
  fid->vars = cvb->vars;
  fid->numindex = &cvb->numindex;
  fid->indexes = cvb->indexes;
  fid->keytab = cvb->keytab;
  return 0;
}

}  // extern "C"
