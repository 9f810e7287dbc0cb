// Cluster point and range lookups over a whole index.  The global part,
// when open, answers them as they stand.  Otherwise a point lookup whose
// rows share one key value, or that involves one member, is answered
// member after member; any other point lookup and every range lookup is
// merged across the members in key order by the sort library's record
// merge.  Each run of a merge carries the slot of the member it reads, so
// that member rows become cluster rows even when empty or closed slots lie
// between the open members.
//
// Merge records (host byte order): point lookup: key value, member row (8),
// run number (4); range lookup: key value, lowest and highest cluster row
// and row count (8 each).  Keys compare as bytes; between equal keys the
// run earlier in slot order comes first.  A range lookup hands the
// caller's choice between exact rows and segment bounds to the members.
// Row bounds of a point lookup are cluster rows: member after member they
// become each member's rows (members outside them are passed over); a
// merge filters the merged rows.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dacix.h"
#include "darc.h"

namespace {

constexpr int32_t kMemberRows = 256;  // rows per member fill

CD_INDEX* Cd(IX_INDEX_T* ix) { return ix ? reinterpret_cast<CD_INDEX*>(ix->ix_private) : nullptr; }

int32_t Slots(CD_INDEX* cd) { return cd->fcb->cdfhdr->genmax; }

hs_obsno_t Base(CD_FCB* fcb, int32_t slot, hs_obsno_t* last = nullptr) {
  pthread_mutex_lock(&fcb->cntLock);
  hs_obsno_t b = fcb->memvec[slot].minobs;
  if (last) *last = fcb->memvec[slot].maxobs;
  pthread_mutex_unlock(&fcb->cntLock);
  return b;
}

// Bounds in cluster rows turned into a member's rows: false when the
// member holds no row within them.
bool MemberBounds(const IX_BOUNDS_T* b, hs_obsno_t base, hs_obsno_t last, IX_BOUNDS_T* mb) {
  hs_obsno_t lo = b->first > base ? b->first : base;
  hs_obsno_t hi = b->last < last ? b->last : last;
  if (lo > hi) return false;
  mb->first = lo - base + 1;
  mb->last = hi - base + 1;
  return true;
}

CD_GETPNT* NewState(CD_INDEX* cd) {
  dacdcleanupgpnt(cd);
  CD_GETPNT* gp = (CD_GETPNT*)calloc(1, sizeof(CD_GETPNT));
  if (!gp) return nullptr;
  gp->cdix = cd;
  cd->gpntp = gp;
  return gp;
}

int CdgpntReadbin(void* run, char** rowpp) {
  CD_MBRGPNT* r = (CD_MBRGPNT*)run;
  CD_GETPNT* gp = r->gpntp;
  int32_t L = gp->vallen;
  if (r->curval >= r->size) {
    int32_t n = gp->mbrgpntsize;
    hs_int32_t rc = r->ixip->fp.ggetpnt(r->ixip, gp->bounds, r->vals, r->obs, &n);
    if (rc < 0) return rc;
    if (n <= 0) return 0;
    if (n > gp->mbrgpntsize) return DA_RC_ASSERT;
    r->size = n;
    r->curval = 0;
    r->valsp = r->vals;
    r->obsp = r->obs;
  }
  memcpy(r->rec, r->valsp, (size_t)L);
  memcpy(r->rec + L, r->obsp, 8);
  memcpy(r->rec + L + 8, &r->memno, 4);
  r->valsp += L;
  r->obsp++;
  r->curval++;
  *rowpp = r->rec;
  return L + 12;
}

int CdgrngReadbin(void* run, char** rowpp) {
  CD_MBRGPNT* r = (CD_MBRGPNT*)run;
  int32_t L = r->gpntp->vallen;
  int64_t lo = 0, hi = 0, cnt = 0;
  hs_int32_t rc = r->ixip->fp.ggetrng(r->ixip, r->gpntp->rowrange, r->rec, &lo, &hi, &cnt);
  if (rc < 0) return rc;
  if (cnt == 0) return 0;
  lo = r->base + lo - 1;
  hi = r->base + hi - 1;
  memcpy(r->rec + L, &lo, 8);
  memcpy(r->rec + L + 8, &hi, 8);
  memcpy(r->rec + L + 16, &cnt, 8);
  *rowpp = r->rec;
  return L + 24;
}

// The run list and the member runs over the open member slots, in slot
// order; recs are the runs' merge records.
hs_int32_t LinkRuns(CD_GETPNT* gp, int32_t reclen) {
  CD_INDEX* cd = gp->cdix;
  gp->mbrhndlp = (CD_MBRGPNT*)calloc((size_t)gp->nmbr, sizeof(CD_MBRGPNT));
  gp->mbrrecs = (char*)calloc((size_t)gp->nmbr, (size_t)reclen);
  gp->sfhead = sr_init_flist();
  if (!gp->mbrhndlp || !gp->mbrrecs || !gp->sfhead) return DA_RC_NOMEM;
  int32_t k = 0;
  for (int32_t i = 0; i < Slots(cd) && k < gp->nmbr; i++) {
    if (!cd->ixps[i]) continue;
    CD_MBRGPNT* r = &gp->mbrhndlp[k];
    r->ixip = cd->ixps[i];
    r->rec = gp->mbrrecs + (int64_t)k * reclen;
    r->memno = k;
    r->slot = i;
    r->base = Base(cd->fcb, i);
    r->gpntp = gp;
    if (gp->mbrvals) {
      r->vals = gp->mbrvals + (int64_t)k * gp->mbrgpntsize * gp->vallen;
      r->obs = gp->mbrobs + (int64_t)k * gp->mbrgpntsize;
      r->valsp = r->vals;
      r->obsp = r->obs;
      r->size = gp->mbrgpntsize;
      r->curval = gp->mbrgpntsize;
    }
    k++;
  }
  if (k != gp->nmbr) return DA_ASSERT();
  // New nodes go to the front: the last run first.
  for (int32_t m = gp->nmbr; m-- > 0;)
    if (srgfil(gp->sfhead, &gp->mbrhndlp[m]) != 0) return DA_RC_NOMEM;
  return 0;
}

hs_int32_t StartMerge(CD_GETPNT* gp, int32_t aux, sr_binreadfp_t reader, int32_t nrecs) {
  SR_PARMS p;
  memset(&p, 0, sizeof p);
  p.key_size = gp->vallen;
  p.aux_size = aux;
  p.interrupt = &gp->srt_intr_flg;
  TREEHEAD* t = sor_init_merge(&p, gp->sfhead, reader);
  if (!t) return SR_RC_MERGE;
  gp->term_merge = 1;
  gp->run_cb_data.rec_len = gp->vallen + aux;
  gp->run_cb_data.n_recs = nrecs;
  gp->run_cb_data.buf = gp->mergebuf;
  gp->run_cb_data.tree = t;
  gp->init_merge = 0;
  return 0;
}

// First get of a merged point lookup: buffers (halved under memory
// pressure), runs and the merge.
hs_int32_t InitPointMerge(CD_GETPNT* gp, int32_t size) {
  int32_t reclen = gp->vallen + 12;
  int32_t n = size;
  while (n >= 1 && !(gp->mergebuf = (char*)malloc((size_t)n * (size_t)reclen))) n /= 2;
  if (!gp->mergebuf) return DA_RC_NOMEM;
  int32_t rows = kMemberRows;
  for (; rows >= 1; rows /= 2) {
    gp->mbrvals = (char*)malloc((size_t)gp->nmbr * rows * (size_t)(gp->vallen > 0 ? gp->vallen : 1));
    gp->mbrobs = (hs_obsno_t*)malloc((size_t)gp->nmbr * rows * sizeof(hs_obsno_t));
    if (gp->mbrvals && gp->mbrobs) break;
    free(gp->mbrvals);
    free(gp->mbrobs);
    gp->mbrvals = nullptr;
    gp->mbrobs = nullptr;
  }
  if (rows < 1) return DA_RC_NOMEM;
  gp->mbrgpntsize = rows;
  hs_int32_t rc = LinkRuns(gp, reclen);
  if (rc != 0) return rc;
  return StartMerge(gp, 12, CdgpntReadbin, n);
}

// The next merged record, or null at the end (*rc the fetch's status).
char* NextMerged(CD_GETPNT* gp, hs_int32_t* rc) {
  *rc = 0;
  if (gp->curmrgrec >= gp->nmrgrecs) {
    char* loc = nullptr;
    int n = 0;
    *rc = sor_read_run_file(&loc, &n, &gp->run_cb_data);
    if (*rc != 0 || n <= 0 || !loc) return nullptr;
    gp->mergebufp = loc;
    gp->nmrgrecs = n;
    gp->curmrgrec = 0;
  }
  char* rec = gp->mergebufp + (int64_t)gp->curmrgrec * gp->run_cb_data.rec_len;
  gp->curmrgrec++;
  return rec;
}

hs_int32_t Fail(CD_INDEX* cd, hs_int32_t rc) {
  dacdcleanupgpnt(cd);
  return rc;
}

// Member after member.
hs_int32_t GetSingle(CD_INDEX* cd, CD_GETPNT* gp, IX_BOUNDS_T* bounds, char* values,
                     hs_obsno_t* obsno, int32_t* size) {
  int32_t want = *size, done = 0;
  int32_t slot = gp->current_mbr;
  for (; slot < Slots(cd) && done < want; slot++) {
    IX_INDEX_T* m = cd->ixps[slot];
    if (!m) continue;
    hs_obsno_t last = 0;
    hs_obsno_t base = Base(cd->fcb, slot, &last);
    IX_BOUNDS_T mb;
    if (bounds && !MemberBounds(bounds, base, last, &mb)) continue;
    int32_t n = want - done;
    hs_int32_t rc = m->fp.ggetpnt(m, bounds ? &mb : nullptr,
                                  values ? values + (int64_t)done * gp->vallen : nullptr,
                                  obsno + done, &n);
    if (rc < 0) {
      *size = done;
      return Fail(cd, rc);
    }
    if (n < 0 || n > want - done) {
      *size = done;
      return Fail(cd, DA_ASSERT());
    }
    for (int32_t k = 0; k < n; k++) obsno[done + k] = base + obsno[done + k] - 1;
    done += n;
    // A member that filled the request may have rows left: ask it again.
    if (done >= want) break;
  }
  gp->current_mbr = slot;
  *size = done;
  return 0;
}

hs_int32_t GetMerged(CD_INDEX* cd, CD_GETPNT* gp, const IX_BOUNDS_T* bounds, char* values,
                     hs_obsno_t* obsno, int32_t* size) {
  int32_t want = *size;
  *size = 0;
  if (gp->init_merge) {
    hs_int32_t rc = InitPointMerge(gp, want);
    if (rc != 0) return Fail(cd, rc);
  }
  int32_t L = gp->vallen;
  int32_t done = 0;
  hs_int32_t rc = 0;
  while (done < want) {
    char* rec = NextMerged(gp, &rc);
    if (!rec) break;
    hs_obsno_t row;
    int32_t run;
    memcpy(&row, rec + L, 8);
    memcpy(&run, rec + L + 8, 4);
    if (run < 0 || run >= gp->nmbr) {
      rc = DA_ASSERT();
      break;
    }
    hs_obsno_t crow = gp->mbrhndlp[run].base + row - 1;
    // The members read unbounded: rows outside the caller's bounds are
    // passed over here.
    if (bounds && (crow < bounds->first || crow > bounds->last)) continue;
    if (values) memcpy(values + (int64_t)done * L, rec, (size_t)L);
    obsno[done] = crow;
    done++;
  }
  *size = done;
  if (done < want) dacdcleanupgpnt(cd);
  return rc;
}

}  // namespace

extern "C" {

void dacdcleanupgpnt(CD_INDEX* cdixp) {
  if (!cdixp || !cdixp->gpntp) return;
  CD_GETPNT* gp = cdixp->gpntp;
  // The merge (and its thread, which calls the run readers) ends first.
  if (gp->term_merge && gp->run_cb_data.tree) sor_term_merge(gp->run_cb_data.tree);
  free(gp->mbrvals);
  free(gp->mbrobs);
  free(gp->mbrrecs);
  free(gp->mergebuf);
  free(gp->mbrhndlp);
  if (gp->sfhead) {
    SR_SFILE* n = gp->sfhead->next;
    while (n) {
      SR_SFILE* next = n->next;
      free(n);
      n = next;
    }
    free(gp->sfhead);
  }
  free(gp);
  cdixp->gpntp = nullptr;
}

hs_int32_t dacixgsetpnt(IX_INDEX_T* ixip, void* low, int32_t low_comp, int32_t low_length,
                        void* high, int32_t high_comp, int32_t high_length, hs_obsno_t obsno) {
  (void)obsno;
  CD_INDEX* cd = Cd(ixip);
  if (!cd) return DA_RC_INVALID;
  if (cd->glbixp)
    return cd->glbixp->fp.gsetpnt(cd->glbixp, low, low_comp, low_length, high, high_comp,
                                  high_length, 0);
  CD_GETPNT* gp = NewState(cd);
  if (!gp) return DA_RC_NOMEM;
  for (int32_t i = 0; i < Slots(cd); i++) {
    IX_INDEX_T* m = cd->ixps[i];
    if (!m) continue;
    gp->nmbr++;
    hs_int32_t rc = m->fp.gsetpnt(m, low, low_comp, low_length, high, high_comp, high_length, 0);
    if (rc < 0) return Fail(cd, rc);
  }
  gp->singlepoint = gp->nmbr <= 1 ||
                    (low_comp == IX_GE && high_comp == IX_LE && low && high &&
                     high_length == low_length && low_length >= 0 &&
                     memcmp(low, high, (size_t)low_length) == 0);
  CD_ICB* icb = dacfindindex(cd->fcb, &cd->ixname);
  if (!icb) return Fail(cd, -1);
  gp->vallen = icb->kstr.length;
  if (!gp->singlepoint) gp->init_merge = 1;
  return 0;
}

hs_int32_t dacixggetpnt(IX_INDEX_T* ixip, IX_BOUNDS_T* bounds, void* values, hs_obsno_t* obsno,
                        int32_t* size) {
  CD_INDEX* cd = Cd(ixip);
  if (!cd || !size) return DA_RC_INVALID;
  if (cd->glbixp) return cd->glbixp->fp.ggetpnt(cd->glbixp, bounds, values, obsno, size);
  CD_GETPNT* gp = cd->gpntp;
  if (!gp || gp->range || *size < 1) {
    *size = 0;
    return 0;
  }
  if (!obsno) return DA_RC_INVALID;
  if (gp->singlepoint) return GetSingle(cd, gp, bounds, (char*)values, obsno, size);
  return GetMerged(cd, gp, bounds, (char*)values, obsno, size);
}

hs_int32_t dacixgsetrng(IX_INDEX_T* ixip, void* low, int32_t low_comp, void* high,
                        int32_t high_comp, int32_t len) {
  CD_INDEX* cd = Cd(ixip);
  if (!cd) return DA_RC_INVALID;
  if (cd->glbixp) return cd->glbixp->fp.gsetrng(cd->glbixp, low, low_comp, high, high_comp, len);
  if (len < 1) return DA_RC_INVALID;
  CD_GETPNT* gp = NewState(cd);
  if (!gp) return DA_RC_NOMEM;
  gp->range = 1;
  for (int32_t i = 0; i < Slots(cd); i++) {
    IX_INDEX_T* m = cd->ixps[i];
    if (!m) continue;
    gp->nmbr++;
    hs_int32_t rc = m->fp.gsetrng(m, low, low_comp, high, high_comp, len);
    if (rc < 0) return Fail(cd, rc);
  }
  gp->vallen = len;
  gp->init_merge = 1;
  return 0;
}

hs_int32_t dacixggetrng(IX_INDEX_T* ixip, int32_t obsrange, void* value, int64_t* minobs,
                        int64_t* maxobs, int64_t* nobs) {
  CD_INDEX* cd = Cd(ixip);
  if (!cd || !nobs || !minobs || !maxobs) return DA_RC_INVALID;
  if (cd->glbixp)
    return cd->glbixp->fp.ggetrng(cd->glbixp, obsrange, value, minobs, maxobs, nobs);
  *nobs = 0;
  CD_GETPNT* gp = cd->gpntp;
  if (!gp || !gp->range) return 0;
  if (!value) return DA_RC_INVALID;
  int32_t L = gp->vallen;
  int64_t lo = INT64_MAX, hi = 0, cnt = 0;
  hs_int32_t rc = 0;
  auto take = [&](const char* rec) {
    int64_t a, b, c;
    memcpy(&a, rec + L, 8);
    memcpy(&b, rec + L + 8, 8);
    memcpy(&c, rec + L + 16, 8);
    if (a < lo) lo = a;
    if (b > hi) hi = b;
    cnt += c;
  };
  if (gp->init_merge) {
    int32_t reclen = L + 24;
    // The members give the bounds the caller asked for: exact rows, or
    // those of the segments holding them.
    gp->rowrange = obsrange;
    if (gp->nmbr == 0) {
      dacdcleanupgpnt(cd);
      *minobs = lo;
      *maxobs = hi;
      return 0;
    }
    gp->mergebuf = (char*)malloc(2 * (size_t)reclen);
    if (!gp->mergebuf) return Fail(cd, DA_RC_NOMEM);
    gp->lastrec = gp->mergebuf + reclen;
    if ((rc = LinkRuns(gp, reclen)) != 0) return Fail(cd, rc);
    if ((rc = StartMerge(gp, 24, CdgrngReadbin, 1)) != 0) return Fail(cd, rc);
    char* rec = NextMerged(gp, &rc);
    if (!rec) {
      dacdcleanupgpnt(cd);
      *minobs = lo;
      *maxobs = hi;
      return rc;
    }
    memcpy(gp->lastrec, rec, (size_t)reclen);
  }
  memcpy(value, gp->lastrec, (size_t)L);
  take(gp->lastrec);
  for (;;) {
    char* rec = NextMerged(gp, &rc);
    if (!rec) {
      if (rc != 0) {
        *nobs = 0;
        return Fail(cd, rc);
      }
      dacdcleanupgpnt(cd);
      break;
    }
    if (memcmp(rec, value, (size_t)L) != 0) {
      memcpy(gp->lastrec, rec, (size_t)L + 24);
      break;
    }
    take(rec);
  }
  *minobs = lo;
  *maxobs = hi;
  *nobs = cnt;
  return 0;
}

}  // extern "C"
