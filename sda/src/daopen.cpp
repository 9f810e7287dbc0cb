// Table open, reopen and close: the open-table object of a plain table on
// its shared control block, the operations it copies from the templates
// and the slots its mode and the table's storage kind replace.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "dacl.h"
#include "dacol.h"
#include "dacur.h"
#include "dabcb.h"
#include "dacvb.h"
#include "dadmp.h"
#include "dafcbp.h"
#include "daidx.h"
#include "dalk.h"
#include "damem.h"
#include "darc.h"

extern "C" {
static void dafidpoint(DA_FIDP* fp);
}

namespace {

DA_FIDP* Priv(DA_FID* fid) { return reinterpret_cast<DA_FIDP*>(fid); }

bool ValidMode(int32_t mode) { return mode >= DA_OMINPUT && mode <= DA_OMUTIL; }

int32_t Me() { return (int32_t)gettid(); }

// Takes the library's libLock unless this thread holds it; true when taken
// here.
bool LockLib(DA_LIBP* lib) {
  if (__atomic_load_n(&lib->locktid, __ATOMIC_RELAXED) == Me()) return false;
  pthread_mutex_lock(&lib->libLock);
  __atomic_store_n(&lib->locktid, Me(), __ATOMIC_RELAXED);
  return true;
}

void UnlockLib(DA_LIBP* lib, bool taken) {
  if (!taken) return;
  __atomic_store_n(&lib->locktid, 0, __ATOMIC_RELAXED);
  pthread_mutex_unlock(&lib->libLock);
}

// The getiocb of a storage kind whose cursor this process does not offer.
hs_int32_t NoCursor(DA_FID*, da_flags_t, DA_IOCB**) { return danoval(); }

// The operations of an open: the template of its mode with defvars, the
// share method and the slots of the table's storage kind.
void SetMethods(DA_FIDP* fp, const DA_OPNSTR* ostr) {
  DA_FIDMT* mt = &fp->pub.head.mt;
  int32_t mode = fp->mode;
  if (mode == DA_OMINPUT) {
    *mt = dagcb->fidmt_r;
  } else {
    *mt = dagcb->fidmt_l;
    mt->defvars = mode == DA_OMUTIL ? dalupdv : daldefv;
  }
  if (ostr->flags & DA_OF_DYNAMIC) {
    mt->setshare = dasetshare;
    fp->pub.lcb = ostr->lcb;
  }
  if (!fp->fcb) return;
  const DA_XOEHEAD* x = &fp->fcb->xoe.xoe;
  if (x->semtype == DA_SEMRYXOACL) {
    // Access-control tables: their cursor, force, delete map and delete.
    mt->getiocb = daacgio;
    mt->force = daacforce;
    mt->getdelmap = daacgetdelmap;
    if (mode == DA_OMUPDATE) mt->delobs = dadoamp;
    return;
  }
  mt->getdelmap = dagetdelmap;
  if (mode == DA_OMUPDATE) mt->delobs = dadodmp;
  // The cursor of the storage kind.
  if (x->semtype == DA_SEMZCRYPT)
    mt->getiocb = dancgio;
  else if (x->semtype == DA_SEMDATA)
    mt->getiocb = (x->flags & DA_XOE_TRANSFER) ? dabgioc : dargioc;
  else if (x->semtype == DA_SEMXCVBS)
    mt->getiocb = davgioc;
  else if (x->semtype == DA_SEMXCFBS)
    mt->getiocb = dafgioc;
  else
    mt->getiocb = NoCursor;
}

// The request's fields that an open fills from the stored row header.
void FillRequest(DA_OPNSTR* ostr, const DA_FCB* fcb) {
  const DA_XOEHEAD* x = &fcb->xoe.xoe;
  ostr->dsorg = x->dsorg;
  memcpy(ostr->diskcomp, x->diskcomp, sizeof ostr->diskcomp);
  ostr->idxsegsize = x->idxsegsize;
  ostr->sysid = x->sysid;
  memcpy(ostr->dstype, x->dstype, sizeof ostr->dstype);
  memcpy(ostr->who_created, x->who_created, sizeof ostr->who_created);
  memcpy(ostr->rv_120.dsreqv, fcb->reqvec.dsreqv, sizeof ostr->rv_120.dsreqv);
  int16_t llen = x->label.len;
  if (llen < 0 || llen > (int16_t)sizeof x->label.text) llen = 0;
  ostr->label.len = llen;
  memcpy(ostr->label.text, x->label.text, (size_t)llen);
  memcpy(ostr->lang, x->lang, sizeof ostr->lang);
  ostr->ltype = x->ltype;
}

// Rows per buffer and buffer bytes of an existing table's open, from the
// block size asked; the block size answered goes back into the request.
hs_int32_t SizeBuffers(DA_FIDP* fp, DA_OPNSTR* ostr) {
  const DA_XOEHEAD* x = &fp->fcb->xoe.xoe;
  int64_t ioreclen = x->ioreclen;
  int64_t tblock = x->blocksize;
  int64_t tfactor = x->blockfactor;
  if (ostr->blocksize == 0) {
    fp->pub.blockfactor = x->blockfactor;
    fp->pub.blocksize = x->blocksize;
    ostr->blocksize = x->blocksize;
    return 0;
  }
  if (ioreclen < 1) {
    ostr->blocksize = 0;
    fp->pub.blockfactor = 0;
    fp->pub.blocksize = 0;
    return 0;
  }
  int64_t bf;
  if (x->flags & (DA_XOE_COMPRESS | DA_XOE_ENCRYPT)) {
    // Whole stored blocks: a table with rows but no block size is damaged.
    if (tblock < 1 || tfactor < 1) return DA_ASSERT();
    int64_t n = ostr->blocksize / tblock;
    bf = (n < 1 ? 1 : n) * tfactor;
  } else {
    bf = ostr->blocksize / ioreclen;
    if (bf < 1) bf = 1;
  }
  // Refused rather than wrapped: the buffer's bytes are a 32-bit count.
  if (bf > INT32_MAX / ioreclen) return DA_RC_INVALID;
  fp->pub.blockfactor = (int32_t)bf;
  fp->pub.blocksize = (int32_t)(bf * ioreclen);
  ostr->blocksize = fp->pub.blocksize;
  return 0;
}

// Opens, or finds and checks, the control block of an existing table.
hs_int32_t AttachBlock(DA_FIDP* fp, DA_LIBP* lib, DA_OPNSTR* ostr) {
  DA_FCB* fcb = nullptr;
  if (dalufcb(lib, ostr, &fcb) == 0) {
    fcb->refCount++;
    fp->fcb = fcb;
    // A reopen that finds the table unusable invalidates every open of
    // the block (this one too) and frees the block.
    return darofcb(fcb, ostr);
  }
  hs_int32_t rc = daopfcb(lib, ostr, &fcb);
  if (rc < 0) return rc;
  fp->fcb = fcb;
  return rc;
}

// Step 4 of the open, by mode; answers 0, a warning of the block's open,
// or a failure.
hs_int32_t Attach(DA_FIDP* fp, DA_LIBP* lib, DA_OPNSTR* ostr) {
  if (ostr->mode == DA_OMOUTPUT) {
    DA_FCB* fcb = nullptr;
    if (dalufcb(lib, ostr, &fcb) == 0) return DA_RC_EXISTS;
    if (ostr->blocksize == 0) ostr->blocksize = 8192;
    hs_int32_t rc = dacrfcb(lib, ostr, &fcb);
    if (rc != 0) return rc;
    fp->fcb = fcb;
    fp->pub.blocksize = ostr->blocksize;
    return 0;
  }
  hs_int32_t rc = AttachBlock(fp, lib, ostr);
  if (rc < 0) return rc;
  FillRequest(ostr, fp->fcb);
  hs_int32_t brc = SizeBuffers(fp, ostr);
  return brc != 0 ? brc : rc;
}

// Points the public fields at the control block (steps 5 and 6 of the
// open).
void PointAtBlock(DA_FIDP* fp, DA_OPNSTR* ostr) {
  DA_FCB* fcb = fp->fcb;
  DA_FID* f = &fp->pub;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  uint32_t version = (uint32_t)fcb->dshdr.version;
  ostr->dsver.major = (uint16_t)(version >> 24);
  ostr->dsver.minor = (uint16_t)((version >> 16) & 0xFF);
  f->xoehdr = x;
  f->sortinfo = &fcb->sort.sort;
  f->owninfo = fcb->owner.token;
  f->keysum = &fcb->keysum;
  f->segsize = x->idxsegsize;
  // Kept in the directory head of variable-block tables.
  f->vbvstat = fcb->vbcb ? &fcb->vbcb->vbhdr.stat : nullptr;
  f->version = (int32_t)(version >> 16);
  f->numvar = &x->nvar;
  f->numindex = &x->nindexes;
  f->rv_120 = &fcb->reqvec;
  f->nlsenv = fcb->nlsenv;
  f->maxsegratio = -1;
  if (!dagcb->nlstranscode) f->fidflags |= DA_FIDF_NOTRANS;
  if (fcb->oflags & DA_OF_DYNAMIC) f->fidflags |= DA_FIDF_DYNAMIC;
  f->backup = (x->flags & DA_XOE_F10) ? &fcb->backup.backup : nullptr;
  dafidpoint(fp);
}

// Frees the index handles of an open whose control block is gone (the
// table was invalidated): their control blocks went with it.
void DropHandles(DA_FIDP* fp) {
  while (!hslempty(&fp->indexList)) {
    DA_IDXP* h = (DA_IDXP*)fp->indexList.next;
    hslunlink(&h->pub.list);
    free(h->bufpool);
    free(h);
  }
}

// Closes the open's index handles through their closeidx (state 1).
hs_int32_t CloseHandles(DA_FIDP* fp, const char* table) {
  hs_int32_t last = 0;
  for (;;) {
    pthread_mutex_lock(&fp->indexLock);
    DA_LIST* l = hslempty(&fp->indexList) ? nullptr : fp->indexList.next;
    pthread_mutex_unlock(&fp->indexLock);
    if (!l) break;
    DA_IDX* h = (DA_IDX*)l;
    hs_int32_t rc = h->mt.closeidx ? h->mt.closeidx(h, DA_IDXDIRTY) : DA_RC_INVALID;
    if (rc != 0) {
      hsprint("darclos: DACLOSEIDX failed: Table=%s Error=%s\n", table, hsstrer(rc));
      last = rc;
    }
    // A close that left the handle on the list would stop the walk.
    pthread_mutex_lock(&fp->indexLock);
    if (fp->indexList.next == l) hslunlink(l);
    pthread_mutex_unlock(&fp->indexLock);
  }
  return last;
}

// Gives back the holds of the block's shareLock that the open still has
// beyond the one an update share leaves to the block's close: a read share
// is cleared, and a share that failed half-way gives its hold back.
void DropShares(DA_FIDP* fp) {
  DA_FCB* fcb = fp->fcb;
  if (!(fcb->locks & DA_FCBL_SHARE)) return;
  if (fp->smode == DA_SHRREAD && fp->shrheld > 0 && fp->pub.head.mt.setshare)
    fp->pub.head.mt.setshare(&fp->pub, DA_SHRCLEAR);
  int32_t keep = fp->smode == DA_SHRUPDATE ? 1 : 0;
  while (fp->shrheld > keep) {
    fp->shrheld--;
    pthread_rwlock_unlock(&fcb->shareLock);
  }
}

}  // namespace

extern "C" {

// Points the open's public fields at its control block again (the index
// names and key tables move when indexes are added or dropped); an open
// with a column view keeps the view's.
static void dafidpoint(DA_FIDP* fp) {
  if (!fp || !fp->fcb) return;
  DA_FCB* fcb = fp->fcb;
  DA_FID* f = &fp->pub;
  f->allvars = fcb->vars;
  f->allindexes = fcb->indexes;
  if (fp->cvb) return;
  f->vars = fcb->vars;
  f->indexes = fcb->indexes;
  f->keytab = fcb->keytab;
}

void dafcbpoint(DA_FCB* fcb) {
  if (!fcb || !fcb->lib) return;
  DA_LIBP* lib = fcb->lib;
  bool taken = LockLib(lib);
  for (DA_LIST* l = lib->fids.next; l != &lib->fids; l = l->next) {
    // The list holds cluster opens too, whose private part differs.
    DA_FIDP* fp = reinterpret_cast<DA_FIDP*>(l);
    if (fp->pub.head.mt.closefid == darclos && fp->fcb == fcb) dafidpoint(fp);
  }
  UnlockLib(lib, taken);
}

hs_int32_t daopen(DA_LIB* lp, DA_OPNSTR* ostr, DA_FID** newfp) {
  if (!lp || !ostr || !newfp) return DA_RC_INVALID;
  *newfp = nullptr;
  if (!ValidMode(ostr->mode)) return DA_RC_INVALID;
  bool acl = ostr->semtype == DA_SEMRYXOACL;
  bool output = ostr->mode == DA_OMOUTPUT;
  if (acl || (output && (ostr->flags & (DA_OF_COMPRESS | DA_OF_ENCRYPT)))) {
    ostr->transfersize = 0;
    ostr->transferquantum = 0;
  }
  // A named member's name becomes the first part of its file names.
  if (ostr->name.len > 0 && ostr->name.name[0] != ' ') {
    char n[U_SNAMELEN + 1];
    if (damemnam(&ostr->name, n) < 0) return DA_RC_INVALID;
  }
  int32_t kind = DA_NTDSMDF;
  if (!acl) {
    if (output) {
      kind = (ostr->flags & DA_OF_CLUSTER) ? DA_NTDSCDF : DA_NTDSMDF;
    } else {
      hs_int32_t rc = dafindds(lp, &ostr->name, &kind);
      if (rc != 0) return rc;
    }
  }
  if (kind == DA_NTDSMDF) return daropen(lp, ostr, newfp);
  if (kind == DA_NTDSCDF) return dacopen(lp, ostr, newfp);
  return DA_RC_ASSERT;
}

hs_int32_t daropen(DA_LIB* lp, DA_OPNSTR* ostr, DA_FID** fpp) {
  if (!lp || !ostr || !fpp) return DA_RC_INVALID;
  *fpp = nullptr;
  if (!dagcb) return DA_ASSERT();
  // No control block is attached for a mode outside 0..4.
  if (!ValidMode(ostr->mode)) return DA_RC_INVALID;
  DA_LIBP* lib = dalibp(lp);
  DA_FIDP* fp = (DA_FIDP*)calloc(1, sizeof(DA_FIDP));
  if (!fp) return DA_RC_NOMEM;
  bool taken = LockLib(lib);
  hslinshead(&lib->fids, &fp->pub.head.list);
  fp->mode = ostr->mode;
  fp->pub.lib = lp;
  fp->pub.thrno = -1;
  fp->pub.maxsegratio = -1;
  fp->timeout = ostr->timeout;
  fp->smode = DA_SHRCLEAR;
  pthread_mutex_init(&fp->iocbLock, nullptr);
  daidxfidinit(fp);
  SetMethods(fp, ostr);

  hs_int32_t rc = Attach(fp, lib, ostr);
  if (rc < 0 || !fp->fcb) {
    if (rc >= 0) rc = DA_ASSERT();
    fp->pub.head.mt.closefid(&fp->pub);
    UnlockLib(lib, taken);
    return rc;
  }
  PointAtBlock(fp, ostr);
  SetMethods(fp, ostr);
  UnlockLib(lib, taken);
  *fpp = &fp->pub;
  return rc;
}

hs_int32_t darropn(DA_FID* fid, DA_OPNSTR* ostr) {
  DA_FIDP* fp = Priv(fid);
  if (!fp || !ostr || !fp->fcb) return DA_RC_INVALID;
  DA_FCB* fcb = fp->fcb;
  if (!ValidMode(ostr->mode) || ostr->mode == DA_OMOUTPUT) return DA_RC_INVALID;
  pthread_mutex_lock(&fp->iocbLock);
  int32_t cursors = fp->iocbCount;
  pthread_mutex_unlock(&fp->iocbLock);
  if (cursors > 0) return DA_RC_INVALID;
  if ((fcb->xoe.xoe.flags & DA_XOE_F100) && ostr->mode == DA_OMUTIL && ostr->gennum_max > 0)
    return DA_RC_NOREOPEN;
  if (ostr->mode == fp->mode) return 0;
  if (fp->mode == DA_OMOUTPUT) {
    // The request names the table from now on.
    if (ostr->name.len < 1 || ostr->name.len > U_SNAMELEN) return DA_RC_INVALID;
    char n[U_SNAMELEN + 1];
    if (damemnam(&ostr->name, n) < 0) return DA_RC_INVALID;
    fcb->name = ostr->name;
    dafcbsetname(fcb, ostr->name.name, ostr->name.len);
  }
  hs_int32_t rc;
  if (fp->mode == DA_OMUPDATE || fp->mode == DA_OMUTIL) {
    rc = dauprev(fcb);
    if (rc != 0) return rc;
  }
  rc = darofcb(fcb, ostr);
  if (rc != 0) return rc;
  fp->mode = ostr->mode;
  SetMethods(fp, ostr);
  return 0;
}

hs_int32_t darfix(DA_FID*) { return 0; }

hs_int32_t darclos(DA_FID* fid) {
  DA_FIDP* fp = Priv(fid);
  if (!fp || !fp->pub.lib) return DA_RC_INVALID;
  DA_LIBP* lib = dalibp(fp->pub.lib);
  bool taken = LockLib(lib);
  DA_FCB* fcb = fp->fcb;
  char table[DA_INAMEMAX + 1] = "";
  if (fcb) memcpy(table, fcb->iname, sizeof table);
  hs_int32_t last = 0;
  if (fcb) {
    hs_int32_t rc = CloseHandles(fp, table);
    if (rc != 0) last = rc;
  } else {
    DropHandles(fp);
  }
  free(fp->pub.transcodevec);
  fp->pub.transcodevec = nullptr;
  fp->tpveclen = 0;
  if (fcb && fp->pub.sortinfo && fp->pub.sortinfo != &fcb->sort.sort) free(fp->pub.sortinfo);
  fp->pub.sortinfo = nullptr;
  if (fp->cvb) {
    dafreecvb(fp->cvb);
    fp->cvb = nullptr;
    fp->pub.numvar = nullptr;
    fp->pub.vars = nullptr;
    fp->pub.numindex = nullptr;
    fp->pub.indexes = nullptr;
    fp->pub.keytab = nullptr;
  }
  pthread_mutex_lock(&fp->iocbLock);
  int32_t maps = fp->dmpCount;
  pthread_mutex_unlock(&fp->iocbLock);
  if (maps != 0) {
    hsprint("darclos: delete map count not zero: Table=%s Count=%d\n", table, (int)maps);
    last = DA_RC_ASSERT;
  }
  if (fcb) {
    if (fp->pub.fidflags & DA_FIDF_NOREV) fcb->oflags |= DA_FCB_NOREV;
    bool update = fp->smode == DA_SHRUPDATE;
    DropShares(fp);
    hs_int32_t rc = dafrfcb(fcb, update ? DA_FR_NORMAL | DA_FR_SHARED : DA_FR_NORMAL);
    fp->fcb = nullptr;
    if (rc != 0) {
      hsprint("darclos: dafrfcb failed: Table=%s Error=%s\n", table, hsstrer(rc));
      last = rc;
    }
    if (update) {
      rc = dalkdyn(fp->pub.lcb, DA_SHRCLEAR);
      if (rc != 0) {
        hsprint("darclos: dalkdyn failed: Table=%s Error=%s\n", table, hsstrer(rc));
        last = rc;
      }
    }
  }
  pthread_mutex_destroy(&fp->iocbLock);
  daidxfidterm(fp);
  hslunlink(&fp->pub.head.list);
  free(fp);
  UnlockLib(lib, taken);
  return last;
}

}  // extern "C"
