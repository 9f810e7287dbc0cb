// Which tables make up a cluster: a member-list cluster made from existing
// tables, a table added to a cluster and taken out again, a cluster
// dissolved into plain tables, and the listing of the members with their
// statistics.  Each operation works through a private open of its own on
// the cluster's control block, under the library lock.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dacix.h"
#include "dacl.h"
#include "dacol.h"
#include "dalk.h"
#include "damem.h"
#include "darc.h"
#include "hsnum.h"
#include "hsutil.h"

namespace {

constexpr uint32_t kNoUniqueReq = 0x80000000u;
constexpr uint64_t kDotMissing = 0xFFFFFE0000000000ull;
constexpr uint32_t kStatCol = 0x1000;
constexpr uint32_t kStatPresent = 0x2000;

// The private open of one operation, linked into the library under its
// lock.
struct Frame {
  DA_LIBP* lib = nullptr;
  CD_FIDP* fp = nullptr;
  bool taken = false;
  DA_OPNSTR ostr;

  hs_int32_t Start(DA_LIB* lp, const U_SNAME* name, int32_t mode) {
    lib = dalibp(lp);
    fp = (CD_FIDP*)calloc(1, sizeof(CD_FIDP));
    if (!fp) return DA_RC_NOMEM;
    taken = daclklib(lib);
    hslinshead(&lib->fids, &fp->pub.head.list);
    fp->pub.head.mt = dagcb->fidmt_c;
    fp->pub.lib = lp;
    fp->pub.thrno = -1;
    fp->pub.maxsegratio = -1;
    fp->mode = mode;
    pthread_mutex_init(&fp->lock, nullptr);
    memset(&ostr, 0, sizeof ostr);
    if (name) ostr.name = *name;
    ostr.mode = mode;
    return 0;
  }
  // Unlinks and frees an open whose block is released (or never made).
  void Drop() {
    if (!fp) return;
    pthread_mutex_destroy(&fp->lock);
    hslunlink(&fp->pub.head.list);
    free(fp);
    fp = nullptr;
  }
  void End() {
    if (lib) dacullib(lib, taken);
    lib = nullptr;
  }
};

// The cluster's block already open in this process, or null.
CD_FCB* Opened(DA_LIBP* lib, DA_OPNSTR* ostr) {
  CD_FCB* fcb = nullptr;
  return FindFile(lib, ostr, &fcb) == 0 ? fcb : nullptr;
}

// The operation's block: the one open in the process shared (when
// `share`; else 0x8000021c), or the cluster opened anew.  On failure the
// open is dropped and the library lock released.
hs_int32_t Attach(Frame& fr, bool share, CD_FCB** fcb) {
  *fcb = Opened(fr.lib, &fr.ostr);
  hs_int32_t rc = 0;
  if (*fcb && !share) {
    *fcb = nullptr;
    rc = DA_RC_EXISTS;
  } else if (*fcb) {
    (*fcb)->refCount++;
  } else {
    rc = OpenCluster(fr.lib, &fr.ostr, fcb);
  }
  if (rc < 0 || !*fcb) {
    *fcb = nullptr;
    fr.Drop();
    fr.End();
    return rc < 0 ? rc : DA_ASSERT();
  }
  fr.fp->fcb = *fcb;
  return 0;
}

// Releases a block nobody else shares any more.
void Unref(CD_FCB* fcb) {
  if (--fcb->refCount <= 0) {
    fcb->refCount = 0;
    FreeFile(fcb, false);
  }
}

// The first open member, the reference of a check or a listing.
CD_MEM* FirstOpen(CD_FCB* fcb) {
  for (int32_t i = 0; i < fcb->cdfhdr->genmax; i++)
    if (fcb->memvec[i].fid) return &fcb->memvec[i];
  return nullptr;
}

bool SameName(const U_SNAME* a, const U_SNAME* b) {
  return a->len == b->len && a->len >= 0 && a->len <= U_SNAMELEN &&
         memcmp(a->name, b->name, (size_t)a->len) == 0;
}

// Takes a member out of membership in memory (the slot empty again).
void EmptySlot(CD_FCB* fcb, int32_t slot) {
  CD_MEM* e = &fcb->memvec[slot];
  e->fid = nullptr;
  e->cmem->gennum = -1;
  fcb->nmemopen--;
  if (fcb->refmem == e) {
    fcb->refmem = nullptr;
    fcb->refmem = FirstOpen(fcb);
  }
}

// The member lock of the cluster in utility mode, which keeps the append
// mark to one process at a time.  A process that already holds the
// cluster for writing keeps other processes out with that hold; inside
// the process the library lock orders the operations: no lock of its own
// is then needed (*lid stays null).  A hold for reading only keeps no
// other reader from appending: the refusal stands.
hs_int32_t LockCluster(DA_LIB* lp, U_SNAME* name, DA_LOCK** lid) {
  *lid = nullptr;
  int32_t ownpid = 0;
  hs_int32_t rc = lp->mt.lockmem(lp, name, DA_MEMDATA, DA_LKMEMBER, DA_OMUTIL, -1, 0, lid, &ownpid);
  int32_t held = DA_OMINPUT;
  if (rc == DA_RC_MEMWRUSE && dalkmode(lp, name, DA_MEMDATA, &held) == 0 && held != DA_OMINPUT) {
    *lid = nullptr;
    return 0;
  }
  if (rc < 0) *lid = nullptr;
  return rc;
}

void UnlockCluster(DA_LIB* lp, DA_LOCK* lid) {
  if (lid) lp->mt.unlockmem(lp, lid, DA_LKMEMBER, DA_OMUTIL, -1);
}

// The definition record written with the append mark set or cleared.
hs_int32_t Mark(CD_FCB* fcb, bool on) {
  DA_CDFHEAD* h = fcb->cdfhdr;
  pthread_mutex_lock(&fcb->cntLock);
  if (on)
    h->flags |= CD_CF_APPEND;
  else
    h->flags &= ~(uint32_t)CD_CF_APPEND;
  hs_int32_t rc = dacwrcdf(fcb);
  pthread_mutex_unlock(&fcb->cntLock);
  return rc;
}

// Statistics of one slot's member for a column: minimum and maximum as
// the listing stores them.
void StatValues(DA_FID* mfid, const DA_NAMESTR* col, int32_t len, char* lo, char* hi) {
  const DA_NAMESTR* m = nullptr;
  if (mfid && mfid->allvars && col->nvar0 >= 1 && col->nvar0 <= mfid->xoehdr->nvar)
    m = &mfid->allvars[col->nvar0 - 1];
  bool have = m && (m->flags & kStatPresent) && m->minptr && m->maxptr;
  if (col->type == DA_NSNUM) {
    double v[2];
    uint64_t dot = kDotMissing;
    for (int k = 0; k < 2; k++) {
      if (have) {
        memcpy(&v[k], k == 0 ? m->minptr : m->maxptr, 8);
        uint64_t bits;
        memcpy(&bits, &v[k], 8);
        if ((bits >> 48) == 0xFFFF) memcpy(&v[k], &dot, 8);
      } else {
        memcpy(&v[k], &dot, 8);
      }
      hscsdbl(&v[k], 8);
    }
    memcpy(lo, &v[0], 8);
    memcpy(hi, &v[1], 8);
    return;
  }
  if (have && m->nlng == len) {
    memcpy(lo, m->minptr, (size_t)len);
    memcpy(hi, m->maxptr, (size_t)len);
  } else {
    memset(lo, ' ', (size_t)len);
    memset(hi, ' ', (size_t)len);
  }
}

}  // namespace

extern "C" {

hs_int32_t daccreate(DA_LIB* lp, DA_OPNSTR* ostr, DA_CLUMEM* memvec, int32_t count,
                     DA_FID** newfp) {
  if (newfp) *newfp = nullptr;
  if (!lp || !ostr || !newfp || !dagcb || (count > 0 && !memvec)) return DA_RC_INVALID;
  if (ostr->mode != DA_OMOUTPUT) {
    DA_ASSERT();
    return DA_RC_NOTSUPP;
  }
  if (!(ostr->flags & CD_OF_LIST) || (ostr->flags & (CD_OF_MONTH | CD_OF_YEAR)) ||
      ostr->rangesize > 0)
    return DA_RC_INVALID;
  // Every table needs a slot: refused before any slot is filled.
  if (count < 1 || ostr->gennum_max < count) return DA_RC_INVALID;
  for (int32_t i = 0; i < count; i++)
    if (!memvec[i].fid) return DA_RC_INVALID;
  Frame fr;
  hs_int32_t rc = fr.Start(lp, nullptr, ostr->mode);
  if (rc != 0) return rc;
  if (Opened(fr.lib, ostr)) {
    fr.Drop();
    fr.End();
    return DA_RC_EXISTS;
  }
  CD_FCB* fcb = nullptr;
  rc = CreateCluster(fr.lib, ostr, &fcb);
  if (rc < 0 || !fcb) {
    fr.Drop();
    fr.End();
    return rc < 0 ? rc : DA_ASSERT();
  }
  fr.fp->fcb = fcb;
  DA_FID* fid = &fr.fp->pub;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  for (int32_t i = 0; i < count && rc >= 0; i++) {
    DA_FID* m = memvec[i].fid;
    rc = AppendMember(fcb, m, i);
    if (rc < 0) break;
    CD_MEM* e = &fcb->memvec[i];
    e->minobs = x->numobs + 1;
    x->numobs += m->xoehdr->numobs;
    x->numdelete += m->xoehdr->numdelete;
    e->maxobs = x->numobs;
    e->mnum = i + 1;
  }
  if (rc >= 0) {
    fcb->flags |= CD_CDF | CD_XOE;
    if (ostr->flags & kNoUniqueReq) fcb->cdfhdr->flags |= CD_CF_NOUNIQ;
    DA_FID* last = memvec[count - 1].fid;
    rc = DefineVars(fid, last->xoehdr->nvar, last->allvars);
    // The members' indexes become the cluster's, defined only: the members
    // carry them already.
    x->nindexes = 0;
    int32_t nix = last->xoehdr->nindexes;
    for (int32_t k = 0; k < nix && rc >= 0; k++) {
      DA_KEYSTR* ks = nullptr;
      U_SNAME ixname = last->allindexes[k];
      rc = last->head.mt.queryicb(last, &ixname, &ks);
      if (rc >= 0 && !ks) rc = DA_ASSERT();
      if (rc < 0) break;
      uint32_t kf = ks->keyflags | CD_KF_DEFONLY;
      if (ostr->flags & kNoUniqueReq) kf &= ~(uint32_t)CD_KF_UNIQUE;
      IX_FILE_T* ixfp = nullptr;
      rc = dacixcreat(fid, &ixname, kf, ks->nvar, ks->nvar0, nullptr, nullptr, 1, &ixfp);
      if (rc >= 0 && ixfp) {
        DA_KEYSTAT st;
        memset(&st, 0, sizeof st);
        rc = ixfp->fp.finish(ixfp, x->numobs, &st);
      }
    }
  }
  if (rc >= 0) {
    dacpointat(fr.fp, ostr);
    // The cluster owns the tables now and closes them with itself.
    for (int32_t i = 0; i < count; i++) memvec[i].fid = nullptr;
    fr.End();
    *newfp = fid;
    return 0;
  }
  // The tables go back to their callers as plain tables, the file goes.
  for (int32_t i = 0; i < fcb->cdfhdr->genmax; i++) {
    CD_MEM* e = &fcb->memvec[i];
    if (!e->fid) continue;
    DA_FIDP* mp = reinterpret_cast<DA_FIDP*>(e->fid);
    if (mp->fcb) {
      mp->fcb->xoe.xoe.flags &= ~(uint32_t)DA_XOE_CLMEMBER;
      mp->fcb->flags |= DA_FCB_XOE;
      hs_int32_t frc = daflfcb(mp->fcb);
      if (frc != 0)
        hsprint("daccreate: Failed to recover member %.*s: Reason=%s\n", e->name.len, e->name.name,
                hsstrer(frc));
    }
    if (i < count) memvec[i].fid = nullptr;
  }
  // The block goes with the definition file it made (and no table: the
  // tables' slots were not made by it).
  fcb->madefile = 1;
  fcb->refCount = 0;
  FreeFile(fcb, true);
  fr.fp->fcb = nullptr;
  fr.Drop();
  fr.End();
  return rc;
}

hs_int32_t dacundo(DA_LIB* lp, U_SNAME* name) {
  if (!lp || !name || !dagcb) return DA_RC_INVALID;
  if (dacckname(name, CD_MAXNAMELIST) != 0) return DA_RC_ASSERT;
  Frame fr;
  hs_int32_t rc = fr.Start(lp, name, DA_OMUTIL);
  if (rc != 0) return rc;
  fr.ostr.moddate = hsdttme();
  CD_FCB* fcb = nullptr;
  rc = Attach(fr, false, &fcb);
  if (rc != 0) return rc;
  for (int32_t i = 0; i < fcb->cdfhdr->genmax; i++) {
    CD_MEM* e = &fcb->memvec[i];
    if (!e->fid) continue;
    hs_int32_t mrc = dacfixmem(e->fid);
    if (mrc != 0) {
      hsprint("dacundo: FCB flush failed on %.*s: Reason=%s\n", e->name.len, e->name.name,
              hsstrer(mrc));
      continue;
    }
    mrc = e->fid->head.mt.closefid(e->fid);
    if (mrc != 0) {
      hsprint("dacundo: DACLOSE failed on %.*s: Reason=%s\n", e->name.len, e->name.name,
              hsstrer(mrc));
      continue;
    }
    e->fid = nullptr;
    fcb->nmemopen--;
  }
  fcb->refmem = nullptr;
  CD_MEM* g = fcb->glbmem;
  if (g && g->fid) {
    rc = g->fid->head.mt.closefid(g->fid);
    g->fid = nullptr;
    if (rc >= 0) rc = damdfdel(lp, &g->name);
  }
  // The string pool lives in the file: released before the file goes.
  if (rc >= 0 && fcb->phdl) {
    rc = dafrstrp(fcb->phdl);
    fcb->phdl = nullptr;
  }
  if (rc >= 0) rc = fcb->cdfd->mt.fddelete(fcb->cdfd, -1);
  if (rc >= 0) {
    hs_int32_t crc = fcb->cdfd->mt.fdclose(fcb->cdfd);
    fcb->cdfd = nullptr;
    rc = crc;
  }
  if (rc >= 0) rc = 0;
  fcb->refCount = 0;
  hs_int32_t frc = FreeFile(fcb, false);
  if (rc == 0 && frc < 0) rc = frc;
  fr.Drop();
  fr.End();
  return rc;
}

hs_int32_t dacappend(DA_LIB* lp, U_SNAME* name, DA_CLUMEM* appmem) {
  if (!lp || !name || !appmem || !appmem->fid || !dagcb) return DA_RC_INVALID;
  if (dacckname(name, CD_MAXNAMELIST) != 0) return DA_RC_ASSERT;
  DA_LOCK* lid = nullptr;
  hs_int32_t rc = LockCluster(lp, name, &lid);
  if (rc < 0) return rc;
  Frame fr;
  rc = fr.Start(lp, name, DA_OMUTIL);
  if (rc != 0) {
    UnlockCluster(lp, lid);
    return rc;
  }
  fr.ostr.moddate = hsdttme();
  if (!Opened(fr.lib, &fr.ostr)) fr.ostr.flags |= 0x20000;
  CD_FCB* fcb = nullptr;
  rc = Attach(fr, true, &fcb);
  if (rc == 0 && !(fr.ostr.flags & 0x20000)) {
    // Shared: switched to this operation's mode.
    rc = ReopenCluster(fcb, &fr.ostr);
    if (rc < 0) {
      fr.fp->fcb = nullptr;
      Unref(fcb);
      fr.Drop();
      fr.End();
    }
  }
  if (rc < 0) {
    UnlockCluster(lp, lid);
    return rc;
  }
  DA_CDFHEAD* h = fcb->cdfhdr;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  int32_t slot = h->genhigh + 1;
  int32_t oldhigh = h->genhigh;
  bool added = false;
  // The mark is set only under the cluster's lock: a mark found there was
  // left by an append that stopped, and is cleared below.
  if (h->flags & CD_CF_APPEND) {
    rc = CD_RC_APPENDING;
  } else {
    rc = Mark(fcb, true);
  }
  if (rc >= 0) {
    if (slot >= h->genmax)
      rc = DA_RC_INVALID;
    else if (fcb->memvec[slot].fid)
      rc = DA_RC_ASSERT;
  }
  if (rc >= 0) {
    CD_MEM* refe = fcb->memvec[0].fid ? &fcb->memvec[0] : FirstOpen(fcb);
    if (!refe) {
      rc = DA_RC_ASSERT;
    } else {
      DA_CLUMEM ref;
      memset(&ref, 0, sizeof ref);
      ref.lib = lp;
      ref.fid = refe->fid;
      ref.ostr = fr.ostr;
      DA_XOEHEAD* rx = refe->fid->xoehdr;
      uint32_t keep = rx->flags & DA_XOE_CLMEMBER;
      rx->flags &= ~(uint32_t)DA_XOE_CLMEMBER;
      rc = dacluaddcheck(&ref, appmem);
      rx->flags |= keep;
    }
  }
  if (rc >= 0) {
    rc = AppendMember(fcb, appmem->fid, slot);
    added = fcb->memvec[slot].fid == appmem->fid;
  }
  if (rc >= 0) {
    pthread_mutex_lock(&fcb->cntLock);
    CD_MEM* e = &fcb->memvec[slot];
    e->minobs = x->numobs + 1;
    x->numobs += appmem->fid->xoehdr->numobs;
    x->numdelete += appmem->fid->xoehdr->numdelete;
    e->maxobs = x->numobs;
    e->mnum = slot + 1;
    x->moddate = fr.ostr.moddate;
    fcb->flags |= CD_CDF | CD_XOE;
    h->flags &= ~(uint32_t)CD_CF_APPEND;
    rc = dacflushheld(fcb);
    if (rc < 0) {
      x->numobs -= appmem->fid->xoehdr->numobs;
      x->numdelete -= appmem->fid->xoehdr->numdelete;
      h->flags |= CD_CF_APPEND;
    }
    pthread_mutex_unlock(&fcb->cntLock);
  }
  if (rc >= 0) {
    rc = dacclose(&fr.fp->pub);
    fr.fp = nullptr;
    appmem->fid = nullptr;
    fr.End();
    UnlockCluster(lp, lid);
    return rc;
  }
  // Early end: the table goes back to the caller as it was, the mark goes.
  if (added) {
    dacfixmem(appmem->fid);
    DA_CDFMEM* m = cdmem(h, slot);
    EmptySlot(fcb, slot);
    m->flags &= ~(uint32_t)CD_MF_ADDED;
    memset(&m->memname, 0, sizeof m->memname);
    h->genhigh = oldhigh;
  }
  if (h->flags & CD_CF_APPEND) {
    hs_int32_t mrc = Mark(fcb, false);
    if (mrc < 0)
      hsprint("dacappend: CDFHEAD write failed. Member=%.*s Reason=%s\n", fcb->name.len,
              fcb->name.name, hsstrer(mrc));
  }
  fr.fp->fcb = nullptr;
  Unref(fcb);
  fr.Drop();
  fr.End();
  UnlockCluster(lp, lid);
  return rc;
}

hs_int32_t dacundoappend(DA_FID* fid, U_SNAME* names, int32_t count) {
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb || !names || count < 1) return DA_RC_INVALID;
  CD_FCB* fcb = fp->fcb;
  DA_CDFHEAD* h = fcb->cdfhdr;
  int32_t first = -1;
  for (int32_t i = 0; i < h->genmax && first < 0; i++)
    if (cdmem(h, i)->gennum != -1 && SameName(&fcb->memvec[i].name, &names[0])) first = i;
  // Every name must be the member it takes out: the open members from the
  // first match on, in slot order.
  bool match = first >= 0;
  int32_t found = 0;
  for (int32_t i = first; match && i < h->genmax && found < count; i++) {
    if (!fcb->memvec[i].fid) continue;
    if (!SameName(&fcb->memvec[i].name, &names[found])) match = false;
    found++;
  }
  if (!match) {
    hsprint("dacundoappend: no member match for undo on %.*s\n", fcb->name.len, fcb->name.name);
    return DA_RC_INVALID;
  }
  DA_LIBP* lib = dalibp(fid->lib);
  bool taken = daclklib(lib);
  pthread_mutex_lock(&fcb->cntLock);
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  int32_t done = 0;
  for (int32_t i = first; i < h->genmax && done < count; i++) {
    CD_MEM* e = &fcb->memvec[i];
    if (!e->fid) continue;
    hs_int32_t rc = dacfixmem(e->fid);
    if (rc != 0)
      hsprint("dacundoappend: FCB flush failed on %.*s: Reason=%s\n", e->name.len, e->name.name,
              hsstrer(rc));
    x->numobs -= e->fid->xoehdr->numobs;
    x->numdelete -= e->fid->xoehdr->numdelete;
    DA_FID* m = e->fid;
    EmptySlot(fcb, i);
    rc = m->head.mt.closefid(m);
    if (rc != 0)
      hsprint("dacundoappend: DACLOSE failed on %.*s: Reason=%s\n", e->name.len, e->name.name,
              hsstrer(rc));
    h->genhigh--;
    fcb->flags |= CD_CDF | CD_XOE;
    done++;
  }
  hs_int32_t rc = dacflushheld(fcb);
  pthread_mutex_unlock(&fcb->cntLock);
  dacullib(lib, taken);
  if (rc != 0)
    hsprint("dacundoappend: FCB flush failed on %.*s: Reason=%s\n", fcb->name.len, fcb->name.name,
            hsstrer(rc));
  if (rc == 0 && done < count) {
    hsprint("dacundoappend: undo count wrong on %.*s\n", fcb->name.len, fcb->name.name);
    rc = DA_RC_ASSERT;
  }
  return rc;
}

hs_int32_t daclist(DA_LIB* lp, U_SNAME* name, U_SNAME** mems, int32_t* count, int32_t* maxslot,
                   uint32_t* cflags, int32_t* mcount, U_SNAME** vars, char** vartypes,
                   int32_t** varlens, char** minvals, char** maxvals) {
  if (mems) *mems = nullptr;
  if (!lp || !name || !mems || !count || !dagcb) return DA_RC_INVALID;
  if (dacckname(name, CD_MAXNAMELIST) != 0) return DA_RC_ASSERT;
  bool verbose = cflags && *cflags != 0;
  if (verbose && (!mcount || !vars || !vartypes || !varlens || !minvals || !maxvals))
    return DA_RC_INVALID;
  if (verbose) {
    *mcount = 0;
    *vars = nullptr;
    *vartypes = nullptr;
    *varlens = nullptr;
    *minvals = nullptr;
    *maxvals = nullptr;
  }
  Frame fr;
  hs_int32_t rc = fr.Start(lp, name, DA_OMINPUT);
  if (rc != 0) return rc;
  CD_FCB* fcb = nullptr;
  rc = Attach(fr, true, &fcb);
  if (rc != 0) return rc;
  DA_CDFHEAD* h = fcb->cdfhdr;
  int32_t n = h->genhigh + 1;
  U_SNAME* names = (U_SNAME*)calloc((size_t)(n > 0 ? n : 1), sizeof(U_SNAME));
  U_SNAME* cols = nullptr;
  char* types = nullptr;
  int32_t* lens = nullptr;
  char* lo = nullptr;
  char* hi = nullptr;
  int32_t nstat = 0;
  if (!names) rc = DA_RC_NOMEM;
  for (int32_t i = 0; i < n && rc >= 0; i++) {
    // Slots in use name their member table; an empty slot a listed member
    // name it held last, else blanks.
    DA_CDFMEM* m = cdmem(h, i);
    memset(names[i].name, ' ', sizeof names[i].name);
    if (m->gennum != -1)
      rc = dacmemname(fcb, i, &names[i]);
    else if (m->memname.len > 0 && m->memname.len <= U_SNAMELEN)
      names[i] = m->memname;
  }
  if (rc >= 0 && cflags)
    *cflags = h->flags | (fcb->xoe.xoe.nindexes >= 1 ? 0x1000u : 0u);
  int32_t slots = h->genmax;
  CD_MEM* refe = FirstOpen(fcb);
  if (rc >= 0 && verbose && refe && refe->fid->allvars) {
    DA_FID* r = refe->fid;
    int64_t L = 0;
    for (int32_t c = 0; c < r->xoehdr->nvar; c++) {
      const DA_NAMESTR* v = &r->allvars[c];
      if (!(v->flags & kStatCol)) continue;
      nstat++;
      L += v->type == DA_NSNUM ? 8 : v->nlng;
    }
    if (nstat > 0) {
      cols = (U_SNAME*)calloc((size_t)nstat, sizeof(U_SNAME));
      types = (char*)calloc((size_t)nstat, 1);
      lens = (int32_t*)calloc((size_t)nstat, sizeof(int32_t));
      lo = (char*)calloc((size_t)(n * L > 0 ? n * L : 1), 1);
      hi = (char*)calloc((size_t)(n * L > 0 ? n * L : 1), 1);
      if (!cols || !types || !lens || !lo || !hi) rc = DA_RC_NOMEM;
    }
    int64_t at = 0;
    int32_t j = 0;
    for (int32_t c = 0; c < r->xoehdr->nvar && rc >= 0; c++) {
      const DA_NAMESTR* v = &r->allvars[c];
      if (!(v->flags & kStatCol)) continue;
      int32_t len = v->type == DA_NSNUM ? 8 : v->nlng;
      memset(cols[j].name, ' ', sizeof cols[j].name);
      int32_t nl = v->name_l < 0 ? 0 : (v->name_l > U_SNAMELEN ? U_SNAMELEN : v->name_l);
      if (v->name) memcpy(cols[j].name, v->name, (size_t)nl);
      cols[j].len = (int16_t)nl;
      types[j] = (char)v->type;
      lens[j] = len;
      // An empty slot is never read: its member is not open.
      for (int32_t k = 0; k < n; k++)
        StatValues(fcb->memvec[k].fid, v, len, lo + at + (int64_t)k * len,
                   hi + at + (int64_t)k * len);
      at += (int64_t)n * len;
      j++;
    }
  }
  hs_int32_t crc = dacclose(&fr.fp->pub);
  fr.fp = nullptr;
  fr.End();
  if (rc >= 0 && crc < 0) rc = crc;
  if (rc < 0) {
    free(names);
    free(cols);
    free(types);
    free(lens);
    free(lo);
    free(hi);
    return rc;
  }
  *mems = names;
  *count = n;
  if (maxslot) *maxslot = slots;
  if (verbose) {
    *mcount = nstat;
    *vars = cols;
    *vartypes = types;
    *varlens = lens;
    *minvals = lo;
    *maxvals = hi;
  }
  return 0;
}

}  // extern "C"

extern "C" {

hs_int32_t dackeep(DA_FID* fid, DA_CLUKEEP* keep) {
  if (!keep) return DA_RC_INVALID;
  memset(keep, 0, sizeof *keep);
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb) return DA_RC_INVALID;
  CD_FCB* fcb = fp->fcb;
  bool taken = daclklib(fcb->lib);
  const DA_XOEHEAD* x = &fcb->xoe.xoe;
  keep->label = x->label;
  if (keep->label.len < 0 || keep->label.len > (int16_t)sizeof keep->label.text) keep->label.len = 0;
  memcpy(keep->dstype, x->dstype, sizeof keep->dstype);
  keep->sort = fcb->sort.sort;
  int32_t n = 0;
  for (DA_LIST* l = fcb->icbs.next; l != &fcb->icbs; l = l->next)
    if (reinterpret_cast<CD_ICB*>(l)->kstr.keyflags & CD_KF_GLOBAL) n++;
  hs_int32_t rc = 0;
  if (n > 0) {
    keep->globals = (U_SNAME*)calloc((size_t)n, sizeof(U_SNAME));
    if (!keep->globals) rc = DA_RC_NOMEM;
    for (DA_LIST* l = fcb->icbs.next; rc == 0 && l != &fcb->icbs; l = l->next) {
      CD_ICB* icb = reinterpret_cast<CD_ICB*>(l);
      if (icb->kstr.keyflags & CD_KF_GLOBAL) keep->globals[keep->nglobal++] = *icb->kstr.name;
    }
  }
  dacullib(fcb->lib, taken);
  if (rc != 0) dacfreekeep(keep);
  return rc;
}

hs_int32_t dacregain(DA_FID* fid, const DA_CLUKEEP* keep) {
  CD_FIDP* fp = cdfidp(fid);
  if (!fp || !fp->fcb || !keep) return DA_RC_INVALID;
  if (fp->mode == DA_OMINPUT) return DA_RC_NOTSUPP;
  CD_FCB* fcb = fp->fcb;
  if (keep->label.len < 0 || keep->label.len > (int16_t)sizeof keep->label.text) return DA_RC_INVALID;
  pthread_mutex_lock(&fcb->cntLock);
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  x->label = keep->label;
  memcpy(x->dstype, keep->dstype, sizeof x->dstype);
  fcb->flags |= CD_XOE;
  // Only sort columns are given back: a cluster without them keeps the
  // new one's record, which asks nothing of the members.
  bool sorted = keep->sort.nvars > 0 && memcmp(&fcb->sort.sort, &keep->sort, sizeof keep->sort) != 0;
  pthread_mutex_unlock(&fcb->cntLock);
  hs_int32_t rc = 0;
  if (sorted) {
    DA_SORTINFO s = keep->sort;
    rc = dacsetsortinfo(fid, &s);
  }
  if (rc >= 0 && keep->nglobal > 0) rc = dacixgcreat(fid, keep->globals, keep->nglobal);
  return rc < 0 ? rc : 0;
}

void dacfreekeep(DA_CLUKEEP* keep) {
  if (!keep) return;
  free(keep->globals);
  keep->globals = nullptr;
  keep->nglobal = 0;
}

}  // extern "C"
