// Operations of an open cluster: close (which settles the control block
// with the last open), reopen in another mode, force, fix, column
// definition, the refused truncate and backup, the key check and the
// release of a member table.
//
// Row counts held aside (definition flag 0x200, an update open of one
// generation of several): the block's row header counts the open member
// only, so that cursors find the member's rows; the cluster's total waits
// in the row header's spare bytes.  Only the file gets the total before
// the last close (dacflushheld); the last close puts it back.
#include <cstdlib>
#include <cstring>

#include "dacl.h"
#include "dacvb.h"
#include "darc.h"
#include "darcmeta.h"
#include "dafcbp.h"
#include "damem.h"

namespace {

// Puts the held-aside total row count back (flag 0x200).
void Restore(CD_FCB* fcb) {
  DA_CDFHEAD* h = fcb->cdfhdr;
  if (!h || !(h->flags & CD_CF_SAVED)) return;
  memcpy(&fcb->xoe.xoe.numobs, fcb->xoe.xoe.spare, 8);
  h->flags &= ~(uint32_t)CD_CF_SAVED;
  fcb->flags |= CD_XOE;
}

}  // namespace

extern "C" {

hs_int32_t dacclose(DA_FID* fid) {
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->pub.lib) return DA_RC_INVALID;
  DA_LIBP* lib = dalibp(fp->pub.lib);
  bool taken = daclklib(lib);
  hs_int32_t last = 0;
  free(fp->pub.transcodevec);
  fp->pub.transcodevec = nullptr;
  if (fp->cvb) {
    dafreecvb(fp->cvb);
    fp->cvb = nullptr;
    fp->pub.numvar = nullptr;
    fp->pub.vars = nullptr;
    fp->pub.numindex = nullptr;
    fp->pub.indexes = nullptr;
    fp->pub.keytab = nullptr;
  }
  pthread_mutex_lock(&fp->lock);
  int32_t cursors = fp->iocbCount;
  pthread_mutex_unlock(&fp->lock);
  if (cursors != 0) DA_ASSERT();
  CD_FCB* fcb = fp->fcb;
  if (fcb) {
    int nl = fcb->name.len;
    const char* nm = fcb->name.name;
    bool lastopen = fcb->refCount <= 1;
    pthread_mutex_lock(&fcb->cntLock);
    // Other opens keep the open member's counts; the file gets the total.
    if (lastopen) Restore(fcb);
    hs_int32_t frc = 0;
    if ((fcb->flags & 0xFF) && fcb->cdfd) frc = lastopen ? dacflush(fcb) : dacflushheld(fcb);
    pthread_mutex_unlock(&fcb->cntLock);
    {
      hs_int32_t rc = frc;
      if (rc != 0) {
        hsprint("dacclose: Flush failed on member %.*s Reason=%s\n", nl, nm, hsstrer(rc));
        last = rc;
      }
    }
    if (--fcb->refCount <= 0) {
      fcb->refCount = 0;
      hs_int32_t rc = CloseMembers(fcb);
      if (rc != 0) {
        hsprint("dacclose: CloseMembers failed. Member=%.*s Reason=%s\n", nl, nm, hsstrer(rc));
        last = rc;
      }
      if (fcb->nroll > 0) {
        rc = CommitRollout(fcb);
        if (rc != 0) {
          hsprint("dacclose: CommitRollout failed. Member=%.*s Reason=%s\n", nl, nm, hsstrer(rc));
          last = rc;
        }
      }
      rc = FreeFile(fcb, false);
      if (rc != 0) {
        hsprint("dacclose: FreeFile failed. Reason=%s\n", hsstrer(rc));
        last = rc;
      }
    }
    fp->fcb = nullptr;
  }
  pthread_mutex_destroy(&fp->lock);
  hslunlink(&fp->pub.head.list);
  free(fp);
  dacullib(lib, taken);
  return last;
}

hs_int32_t dacreopen(DA_FID* fid, DA_OPNSTR* ostr) {
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !ostr || !fp->fcb) return DA_RC_INVALID;
  CD_FCB* fcb = fp->fcb;
  if (dacunusable(fcb)) return DA_RC_UNUSABLE;
  pthread_mutex_lock(&fp->lock);
  int32_t cursors = fp->iocbCount;
  pthread_mutex_unlock(&fp->lock);
  if (ostr->mode == DA_OMOUTPUT || cursors > 0 || ostr->mode < DA_OMINPUT ||
      ostr->mode > DA_OMUTIL) {
    DA_ASSERT();
    return DA_RC_NOTSUPP;
  }
  if (ostr->mode == fp->mode) return 0;
  DA_LIBP* lib = dalibp(fp->pub.lib);
  bool taken = daclklib(lib);
  int nl = fcb->name.len;
  const char* nm = fcb->name.name;
  DA_CDFHEAD* h = fcb->cdfhdr;
  hs_int32_t rc = 0;
  if (fp->mode == DA_OMOUTPUT) {
    // The members made by the creation stay open in their own right
    // until the members are opened again below.
    for (int32_t i = 0; i < h->genmax; i++) {
      CD_MEM* e = &fcb->memvec[i];
      if (!e->fid) continue;
      hs_int32_t crc = e->fid->head.mt.closefid(e->fid);
      if (crc != 0 && rc == 0) rc = crc;
      e->fid = nullptr;
      fcb->nmemopen--;
    }
    // A member that could not be closed may have lost rows: the reopen
    // stops there and says so, as a failed close of the members below does.
    if (rc != 0) {
      hsprint("dacreopen: Member close failed. Member=%.*s Reason=%s\n", nl, nm, hsstrer(rc));
      dacullib(lib, taken);
      return rc;
    }
  }
  // Members are closed and reopened under the block's refCount of this
  // open alone.
  int32_t refs = fcb->refCount;
  fcb->refCount = 0;
  hs_int32_t crc = CloseMembers(fcb);
  fcb->refCount = refs;
  if (crc != 0) {
    hsprint("dacreopen: CloseMembers failed. Member=%.*s Reason=%s\n", nl, nm, hsstrer(crc));
    dacullib(lib, taken);
    return crc;
  }
  if (fcb->nroll > 0) {
    crc = CommitRollout(fcb);
    if (crc != 0) {
      hsprint("dacreopen: CommitRollout failed. Member=%.*s Reason=%s\n", nl, nm, hsstrer(crc));
      dacullib(lib, taken);
      return crc;
    }
    free(fcb->rollvec);
    fcb->rollvec = nullptr;
    fcb->nroll = 0;
  }
  rc = ReopenCluster(fcb, ostr);
  int32_t gmin = 0, gmax = h->genmax - 1;
  int32_t kind = CD_KIND(h->flags);
  if (rc == 0 && kind != CD_KPART) {
    if (ostr->mode == DA_OMUPDATE)
      rc = kind == CD_KLIST ? DA_RC_NOTSUPP : ComputeRollout(fcb, ostr, &gmin, &gmax);
    else if (ostr->mode == DA_OMINPUT)
      rc = ComputeRange(fcb, ostr, &gmin, &gmax);
  }
  if (rc == 0) rc = OpenMembers(fcb, ostr, gmin, gmax);
  if (rc == 0 && fcb->appnum != -1 && !fcb->memvec[fcb->appnum].fid) {
    int32_t a = fcb->appnum;
    rc = CreateNewMem(fcb, a, fcb->nroll < 1 ? a + 1 : 0);
    if (rc == 0) fcb->memvec[a].made = 0;
  }
  if (rc == 0) {
    fp->mode = ostr->mode;
    dacsharemethod(fp);
  }
  dacullib(lib, taken);
  return rc;
}

hs_int32_t dacforce(DA_FID* fid, da_flags_t flags) {
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb) return DA_RC_INVALID;
  CD_FCB* fcb = fp->fcb;
  if (fp->mode == DA_OMINPUT) {
    DA_ASSERT();
    return DA_RC_NOTSUPP;
  }
  if (dacunusable(fcb)) return DA_RC_UNUSABLE;
  hs_int32_t memrc = 0;
  auto one = [&](CD_MEM* e) {
    if (!e->fid) return;
    if (flags & 0x1) SyncXOE(fid, e->fid);
    if (flags & 0x8) SyncOwner(fid, e->fid);
    hs_int32_t rc = e->fid->head.mt.force(e->fid, flags);
    if (rc < 0) memrc = rc;
  };
  for (int32_t i = 0; i < fcb->cdfhdr->genmax; i++) one(&fcb->memvec[i]);
  if (fcb->glbmem) one(fcb->glbmem);
  pthread_mutex_lock(&fcb->cntLock);
  if (flags & 0x1) fcb->flags |= CD_XOE;
  if (flags & 0x8) fcb->flags |= CD_OWN;
  hs_int32_t rc = dacflushheld(fcb);
  pthread_mutex_unlock(&fcb->cntLock);
  return rc != 0 ? rc : memrc;
}

hs_int32_t dacsetshare(DA_FID* fid, int32_t smode) {
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb || !fp->fcb->cdfhdr) return DA_RC_INVALID;
  if (smode != DA_SHRREAD && smode != DA_SHRUPDATE && smode != DA_SHRCLEAR) return DA_RC_INVALID;
  CD_FCB* fcb = fp->fcb;
  const int32_t n = fcb->cdfhdr->genmax;
  // Member i, the global member at n.
  auto member = [&](int32_t i) -> DA_FID* {
    CD_MEM* e = i < n ? &fcb->memvec[i] : fcb->glbmem;
    return e && e->fid && e->fid->head.mt.setshare ? e->fid : nullptr;
  };
  if (smode == DA_SHRCLEAR) {
    hs_int32_t first = 0;
    for (int32_t i = 0; i <= n; i++) {
      DA_FID* m = member(i);
      hs_int32_t rc = m ? m->head.mt.setshare(m, DA_SHRCLEAR) : 0;
      if (rc != 0 && first == 0) first = rc;
    }
    return first;
  }
  const uint32_t mark = fid->fidflags & DA_FIDF_THRNO;
  for (int32_t i = 0; i <= n; i++) {
    DA_FID* m = member(i);
    if (!m) continue;
    const uint32_t had = m->fidflags & DA_FIDF_THRNO;
    const int32_t thrno = m->thrno;
    if (mark) {
      m->fidflags |= DA_FIDF_THRNO;
      m->thrno = fid->thrno;
    }
    hs_int32_t rc = m->head.mt.setshare(m, smode);
    if (mark) {
      m->fidflags = (m->fidflags & ~(uint32_t)DA_FIDF_THRNO) | had;
      m->thrno = thrno;
    }
    if (rc == 0) continue;
    // dasetshare gives back what a failed share took.
    for (int32_t j = 0; j < i; j++)
      if (DA_FID* t = member(j)) t->head.mt.setshare(t, DA_SHRCLEAR);
    return rc;
  }
  return 0;
}

hs_int32_t dacfix(DA_FID* fid) {
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb) return DA_RC_INVALID;
  return dacunusable(fp->fcb) ? DA_RC_UNUSABLE : 0;
}

hs_int32_t dacdefvars(DA_FID* fid, int32_t nvars, DA_NAMESTR* vars) {
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb) return DA_RC_INVALID;
  if (fp->mode == DA_OMINPUT || fp->mode == DA_OMUPDATE || fp->mode == DA_OMAPPEND) {
    DA_ASSERT();
    return DA_RC_NOTSUPP;
  }
  if (dacunusable(fp->fcb)) return DA_RC_UNUSABLE;
  if (fp->mode == DA_OMOUTPUT) return DefineVars(fid, nvars, vars);
  return UpdateVars(fid, nvars, vars);
}

hs_int32_t dacflushheld(CD_FCB* fcb) {
  if (!fcb) return DA_RC_INVALID;
  DA_CDFHEAD* h = fcb->cdfhdr;
  if (!h || !(h->flags & CD_CF_SAVED)) return dacflush(fcb);
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  hs_obsno_t open = x->numobs;
  memcpy(&x->numobs, x->spare, 8);
  h->flags &= ~(uint32_t)CD_CF_SAVED;
  fcb->flags |= CD_XOE;
  hs_int32_t rc = dacflush(fcb);
  h->flags |= CD_CF_SAVED;
  x->numobs = open;
  return rc;
}

hs_int32_t dactruncobs(DA_FID* fid, hs_obsno_t) {
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb) return DA_RC_INVALID;
  if (fp->mode != DA_OMINPUT && dacunusable(fp->fcb)) return DA_RC_UNUSABLE;
  // No rows are ever removed from a cluster.
  DA_ASSERT();
  return DA_RC_NOTSUPP;
}

hs_int32_t dacsetbackup(DA_FID* fid, DA_BACKUPINFO*) {
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb) return DA_RC_INVALID;
  if (fp->mode == DA_OMINPUT) {
    DA_ASSERT();
    return DA_RC_NOTSUPP;
  }
  if (dacunusable(fp->fcb)) return DA_RC_UNUSABLE;
  return 0x20B;
}

hs_int32_t dacvercryptpw(DA_FID* fid, DA_OPNSTR* ostr) {
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb || !ostr) return DA_RC_INVALID;
  CD_FCB* fcb = fp->fcb;
  DA_CDFHEAD* h = fcb->cdfhdr;
  if (fcb->gopen != -1) {
    if (fcb->gopen < 0 || fcb->gopen >= h->genmax) return DA_ASSERT();
    DA_FID* m = fcb->memvec[fcb->gopen].fid;
    if (!m) return DA_ASSERT();
    return m->head.mt.vercryptpw(m, ostr);
  }
  // The whole cluster: every open member must accept the key.  A
  // protected cluster with no member to ask is refused.
  int32_t asked = 0;
  for (int32_t i = 0; i < h->genmax; i++) {
    DA_FID* m = fcb->memvec[i].fid;
    if (!m) continue;
    asked++;
    hs_int32_t rc = m->head.mt.vercryptpw(m, ostr);
    if (rc != 0) return rc;
  }
  if (asked == 0 && (fcb->xoe.xoe.flags & DA_XOE_ENCRYPT)) return DA_RC_BADKEY;
  return 0;
}

hs_int32_t dacfixmem(DA_FID* mfid) {
  DA_FIDP* mp = reinterpret_cast<DA_FIDP*>(mfid);
  if (!mp || !mp->fcb) return DA_RC_INVALID;
  DA_FCB* mf = mp->fcb;
  mf->xoe.xoe.flags &= ~(uint32_t)(DA_XOE_CLMEMBER | 0x100);
  mf->flags |= DA_FCB_XOE;
  mf->oflags |= 0x20000;
  return daflfcb(mf);
}

}  // extern "C"
