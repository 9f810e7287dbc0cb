// Cluster index queries: the index trap's open entry and the cluster read
// handle.  The handle holds a read handle of the index on every open member
// and, when the global member is open, on it; the smallest non-missing
// value and the statistics scan come from the global part when it is open,
// otherwise from the members in slot order.  The segment-level operations
// are not offered on a cluster index.
#include <cstdlib>
#include <cstring>
#include <new>

#include "dacix.h"
#include "darc.h"

namespace {

constexpr const char* kInvalidOp = "\n*** Invalid/UnImplemented IX_FILE operation \"%s\" ***\n";

// Yields null only for a null handle, so each entry point needs just one check before it uses the
// private record.
CD_INDEX* Cd(IX_INDEX_T* ix) { return ix ? reinterpret_cast<CD_INDEX*>(ix->ix_private) : nullptr; }

// Counts slots, not open members: loops up to this bound must skip null entries in ixps.
int32_t Slots(CD_INDEX* cd) { return cd->fcb->cdfhdr->genmax; }

// The read handle, its private record and the member pointers.
IX_INDEX_T* NewHandle(CD_FCB* fcb) {
  size_t n = (size_t)fcb->cdfhdr->genmax;
  // One zeroed block holds the handle, the CD_INDEX and one pointer per slot, in that order; with
  // genmax 4, four pointers follow the record. The zeroing matters, since a null ixps entry,
  // glbixp or gpntp is what marks it as not open or not in use.
  void* mem = calloc(1, sizeof(IX_INDEX_T) + sizeof(CD_INDEX) + n * sizeof(IX_INDEX_T*));
  if (!mem) return nullptr;
  IX_INDEX_T* ix = new (mem) IX_INDEX_T{};
  CD_INDEX* cd = (CD_INDEX*)((char*)mem + sizeof(IX_INDEX_T));
  cd->ixps = (IX_INDEX_T**)(cd + 1);
  cd->fcb = fcb;
  ix->ix_private = cd;
  return ix;
}

// Runs the destructor by hand because the handle was built by placement new. The single free also
// releases the CD_INDEX and the ixps array, so member handles must be closed first and the
// CD_INDEX must not be touched afterwards.
void FreeHandle(IX_INDEX_T* ix) {
  ix->~IX_INDEX_T();
  free(ix);
}

// Takes parameter types without names, as the generated function ignores its arguments: it prints
// its own name and returns DA_RC_NOTSUPP.
#define CD_NOTSUPP(name, ...)          \
  static hs_int32_t name(__VA_ARGS__) {      \
    dacixinvalidOp(#name);            \
    return DA_RC_NOTSUPP;             \
  }

}  // namespace

extern "C" {

void dacixinvalidOp(const char* str) { hsprint(kInvalidOp, str); }

CD_NOTSUPP(dacixcount, IX_INDEX_T*, void*, int64_t, int32_t*)
CD_NOTSUPP(dacixinitseg, IX_INDEX_T*, IX_SEGOP_T*, int32_t, int32_t)
CD_NOTSUPP(dacixstatval, IX_INDEX_T*, int32_t, void*, int32_t)
CD_NOTSUPP(dacixpnt, IX_INDEX_T*, IX_SEGOP_T*, IX_SEGOP_T*, int32_t, int32_t)
CD_NOTSUPP(dacixtrntbl, IX_INDEX_T*, unsigned char*)
CD_NOTSUPP(dacixresynch, IX_INDEX_T*, int32_t)
CD_NOTSUPP(dacixpreseg, IX_INDEX_T*, IX_SEGOP_T*, int32_t, IX_SEGSTATS_T*)
CD_NOTSUPP(dacixprepnt, IX_INDEX_T*, IX_SEGOP_T*, IX_SEGOP_T*, int32_t, IX_SEGSTATS_T*)
CD_NOTSUPP(dacixpreeval, IX_INDEX_T*, IX_SEGOP_T*)
CD_NOTSUPP(dacixpreevalpnt, IX_INDEX_T*, IX_SEGOP_T*, IX_SEGOP_T*)
CD_NOTSUPP(dacixpreevallist, IX_INDEX_T*, IX_SEGOP_T*, int32_t)
CD_NOTSUPP(dacixpreevalcln, IX_INDEX_T*, void*)

static void* dacixvallist(IX_INDEX_T*, int32_t, int64_t* nvalues, int32_t*) {
  // The return type is a pointer, so no error code can be handed back; the caller gets null and a
  // zero count instead.
  dacixinvalidOp("dacixvallist");
  if (nvalues) *nvalues = 0;
  return nullptr;
}

// Opens all or nothing: *newfp stays null until the member opens and any needed global open have
// succeeded, and a failure closes whatever was opened before returning the code.
hs_int32_t dacixopen(DA_FID* fid, U_SNAME* ixname, ix_openopt_t oflags, int32_t max_whthread,
                     hs_nlsenv_t* targenv, IX_INDEX_T** newfp) {
  if (!newfp) return DA_RC_INVALID;
  *newfp = nullptr;
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb || !ixname) return DA_RC_INVALID;
  CD_FCB* fcb = fp->fcb;
  CD_ICB* icb = dacfindindex(fcb, ixname);
  if (!icb) return DA_RC_NOTFOUND;
  IX_INDEX_T* ix = NewHandle(fcb);
  if (!ix) return DA_RC_NOMEM;
  CD_INDEX* cd = Cd(ix);
  // Kept for later calls: dacixgsetpnt looks the index up again by this name to get the key
  // length.
  cd->ixname = *ixname;
  ix->fid = fid;
  ix->targenv = targenv;
  IX_INDEXFP_T* p = &ix->fp;
  p->close = dacixclose;
  p->count = dacixcount;
  p->initseg = dacixinitseg;
  p->vallist = dacixvallist;
  p->minnomiss = dacixminnomiss;
  p->statval = dacixstatval;
  p->pnt = dacixpnt;
  p->trntbl = dacixtrntbl;
  // Without a global handle, the two get entries report nothing until their own set entry, gsetpnt
  // or gsetrng, has built the state in gpntp.
  p->gsetpnt = dacixgsetpnt;
  p->ggetpnt = dacixggetpnt;
  p->resynch = dacixresynch;
  p->preseg = dacixpreseg;
  p->prepnt = dacixprepnt;
  p->preeval = dacixpreeval;
  p->preevalpnt = dacixpreevalpnt;
  p->preevallist = dacixpreevallist;
  p->preevalcln = dacixpreevalcln;
  p->gsetrng = dacixgsetrng;
  p->ggetrng = dacixggetrng;
  p->gscan = dacixgscan;
  // Handles are stored by slot number, so ixps[i] always belongs to memvec[i]. A failed open
  // resets its entry to null, which keeps the cleanup below from closing it.
  hs_int32_t rc = dacixeach(fcb, ixname, "dacixopen: ixopen failed:", [&](int32_t i, CD_MEM* e) {
    hs_int32_t orc = ixopen(e->fid, ixname, oflags, max_whthread, targenv, &cd->ixps[i]);
    if (orc < 0) cd->ixps[i] = nullptr;
    return orc;
  });
  // The global part serves the index only when it has one.
  CD_MEM* g = fcb->glbmem;
  if (rc >= 0 && g && g->fid && (icb->kstr.keyflags & CD_KF_GLOBAL)) {
    rc = ixopen(g->fid, ixname, oflags, max_whthread, targenv, &cd->glbixp);
    if (rc < 0) {
      cd->glbixp = nullptr;
      hsprint("%s Member=%.*s Index=%.*s reason=%s\n",
              "dacixopen: ixopen failed to global member:", g->name.len, g->name.name,
              ixname->len, ixname->name, hsstrer(rc));
    }
  }
  if (rc >= 0) {
    *newfp = ix;
    return 0;
  }
  // Only members need closing here: glbixp is null whether the global open failed or was never
  // tried. Close errors are printed, while rc keeps the error that made the open fail.
  for (int32_t i = 0; i < fcb->cdfhdr->genmax; i++) {
    if (!cd->ixps[i]) continue;
    hs_int32_t crc = ix_common_close(cd->ixps[i]);
    cd->ixps[i] = nullptr;
    if (crc < 0)
      hsprint("%s Member=%.*s Index=%.*s Reason=%s\n", "dacixopen: IXABORT failed.",
              fcb->memvec[i].name.len, fcb->memvec[i].name.name, ixname->len, ixname->name,
              hsstrer(crc));
  }
  FreeHandle(ix);
  return rc;
}

hs_int32_t dacixclose(IX_INDEX_T* ixip) {
  CD_INDEX* cd = Cd(ixip);
  if (!cd) return DA_RC_INVALID;
  // Must come before the members are closed, because the runs of an unfinished merge still read
  // through their handles.
  dacdcleanupgpnt(cd);
  hs_int32_t first = 0;
  // Every slot: the open made handles on slots beyond the highest in use
  // too.
  for (int32_t i = 0; i < Slots(cd); i++) {
    if (!cd->ixps[i]) continue;
    hs_int32_t rc = ix_common_close(cd->ixps[i]);
    cd->ixps[i] = nullptr;
    // A failed close does not stop the loop; the remaining handles are still closed and the first
    // error is the one returned.
    if (rc < 0 && first == 0) first = rc;
  }
  if (cd->glbixp) {
    hs_int32_t rc = ix_common_close(cd->glbixp);
    cd->glbixp = nullptr;
    if (rc < 0 && first == 0) first = rc;
  }
  FreeHandle(ixip);
  return first;
}

hs_int32_t dacixminnomiss(IX_INDEX_T* ixip, void* value, int32_t len, int64_t* nmiss,
                          int64_t* nvals) {
  CD_INDEX* cd = Cd(ixip);
  if (!cd || !value || !nmiss || !nvals || len < 1) return DA_RC_INVALID;
  *nmiss = 0;
  *nvals = 0;
  if (cd->glbixp) return cd->glbixp->fp.minnomiss(cd->glbixp, value, len, nmiss, nvals);
  // Each member writes its candidate here, so that value can hold the smallest one found so far.
  char* buf = (char*)malloc((size_t)len);
  if (!buf) return DA_RC_NOMEM;
  hs_int32_t rc = 0;
  bool first = true;
  for (int32_t i = 0; i < Slots(cd); i++) {
    IX_INDEX_T* m = cd->ixps[i];
    if (!m) continue;
    int64_t mm = 0, mv = 0;
    rc = m->fp.minnomiss(m, buf, len, &mm, &mv);
    // On failure the counts and value cover only the members before this one.
    if (rc < 0) break;
    // Drops a positive code from the member, so success is returned as 0.
    rc = 0;
    *nmiss += mm;
    *nvals += mv;
    DA_FID* mf = cd->fcb->memvec[i].fid;
    // True when the member's undeleted rows are not all missing. With 10 rows, 2 deleted and 8
    // missing, 10 - 2 equals 8 and a later member's candidate is ignored; with 5 missing it is
    // compared.
    bool values = mf && mf->xoehdr && mf->xoehdr->numobs - mf->xoehdr->numdelete != mm;
    if (first) {
      memcpy(value, buf, (size_t)len);
      first = false;
    } else if (values) {
      // Uses the member's own comparison when it has one, as byte order may differ from it. On a
      // tie the value from the earlier slot stays.
      int c = m->skbp && m->skbp->mt.cmp ? m->skbp->mt.cmp(buf, value, (size_t)len)
                                         : memcmp(buf, value, (size_t)len);
      if (c < 0) memcpy(value, buf, (size_t)len);
    }
  }
  free(buf);
  return rc;
}

hs_int32_t dacixgscan(IX_INDEX_T* ixip, IX_SEGOP_T* low, IX_SEGOP_T* high, IX_GSCAN* gscan) {
  CD_INDEX* cd = Cd(ixip);
  if (!cd) return DA_RC_INVALID;
  if (cd->glbixp) return cd->glbixp->fp.gscan(cd->glbixp, low, high, gscan);
  for (int32_t i = 0; i < Slots(cd); i++) {
    IX_INDEX_T* m = cd->ixps[i];
    if (!m) continue;
    // The same gscan is passed to each member in turn. Any nonzero code, positive ones included,
    // ends the scan and goes back to the caller unchanged.
    hs_int32_t rc = m->fp.gscan(m, low, high, gscan);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // extern "C"
