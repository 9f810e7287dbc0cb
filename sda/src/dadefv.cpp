// The column operations of an open table: the definition of a new table's
// columns with the geometry it fixes, the update of existing columns (a
// simply indexed column's rename renames its index), and force.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dabcb.h"
#include "dacol.h"
#include "dacolp.h"
#include "daidxp.h"
#include "darc.h"
#include "hsutil.h"

namespace {

DA_FIDP* Priv(DA_FID* fid) { return reinterpret_cast<DA_FIDP*>(fid); }

// Rounds v up (or down) to a multiple of m (m >= 1); false when the result
// leaves 64 bits.
bool RoundUp(int64_t v, int64_t m, int64_t* out) {
  int64_t q = v / m + (v % m != 0 ? 1 : 0);
  if (q > INT64_MAX / m) return false;
  *out = q * m;
  return true;
}

// What a definition changes in the control block, to be put back when it
// fails.
struct Saved {
  DA_XOEODS xoe;
  int64_t vars, strp, vstat;
  uint32_t flags;
};

void Save(const DA_FCB* fcb, Saved* s) {
  s->xoe = fcb->xoe;
  s->vars = fcb->dshdr.links[DA_LINK_VARS];
  s->strp = fcb->dshdr.links[DA_LINK_STRP];
  s->vstat = fcb->dshdr.links[DA_LINK_VSTAT];
  s->flags = fcb->flags;
}

// Puts the row header and the links back; the next flush writes them (the
// records already appended stay unused in the file).  A pool made by the
// definition goes without being written.
void Restore(DA_FCB* fcb, const Saved& s, bool madePool) {
  fcb->xoe = s.xoe;
  fcb->dshdr.links[DA_LINK_VARS] = s.vars;
  fcb->dshdr.links[DA_LINK_STRP] = s.strp;
  fcb->dshdr.links[DA_LINK_VSTAT] = s.vstat;
  fcb->flags = s.flags | DA_FCB_DSF | DA_FCB_XOE;
  if (madePool && fcb->phdl) {
    fcb->phdl->flags &= ~(uint32_t)DA_STRPH_CHANGED;
    dafrstrp(fcb->phdl);
    fcb->phdl = nullptr;
  }
}

// Sets a link that must not be set yet; one that is logs the assertion
// line and is replaced.
void SetLink(DA_FCB* fcb, int32_t link, int64_t off) {
  if (fcb->dshdr.links[link] != -1) DA_ASSERT();
  fcb->dshdr.links[link] = off;
  fcb->flags |= DA_FCB_DSF;
}

// The positions of the columns: each column lies inside a row of obslen
// bytes.  Answers the sum of the lengths and whether an 8-byte numeric
// column sits at position 0.
hs_int32_t Layout(const DA_NAMESTR* vars, int32_t nvars, int64_t* sum, bool* align8) {
  *sum = 0;
  *align8 = false;
  for (int32_t i = 0; i < nvars; i++) {
    const DA_NAMESTR* v = &vars[i];
    if (v->nlng < 1) return DA_RC_INVALID;
    *sum += v->nlng;
    if (*sum > INT32_MAX) return DA_RC_INVALID;
    if (v->npos == 0 && v->type == DA_NSNUM && v->nlng == 8) *align8 = true;
  }
  return 0;
}

hs_int32_t CheckPositions(const DA_NAMESTR* vars, int32_t nvars, int64_t obslen) {
  for (int32_t i = 0; i < nvars; i++) {
    const DA_NAMESTR* v = &vars[i];
    if (v->npos < 0 || (int64_t)v->npos + v->nlng > obslen) return DA_RC_INVALID;
  }
  return 0;
}

// The steps of a definition after its checks; a failure leaves the
// descriptors in *made for the caller to free.
hs_int32_t Define(DA_FIDP* fp, int32_t nvars, DA_NAMESTR* vars, const DA_XOEHEAD& geo,
                  const DA_VBGEOM& vb, DA_NAMESTR** made) {
  DA_FCB* fcb = fp->fcb;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  int64_t rowlen = 0, nameOff = -1;
  uint32_t add = 0;
  hs_int32_t rc = dastv7nam(fcb->phdl, vars, nvars, made, &rowlen, &nameOff, &add);
  if (rc != 0) return rc;
  SetLink(fcb, DA_LINK_VARS, nameOff);
  if (add & DA_XOE_STATS) {
    int64_t off = -1;
    rc = dastvstat(fcb->phdl, nvars, *made, &off);
    if (rc != 0) return rc;
    SetLink(fcb, DA_LINK_VSTAT, off);
  }
  x->flags |= add;
  x->nvar = nvars;
  x->obslen = geo.obslen;
  x->ioreclen = geo.ioreclen;
  x->blockfactor = geo.blockfactor;
  x->blocksize = geo.blocksize;
  x->transferfactor = geo.transferfactor;
  x->idxsegsize = geo.idxsegsize;
  x->odsreclen = geo.odsreclen;
  x->partfactor = geo.partfactor;
  x->partsize = geo.partsize;
  if (fcb->xcext) {
    rc = daxcdefv(fcb);
    if (rc != 0) return rc;
  }
  if (x->semtype == DA_SEMXCVBS) {
    // The directory of a variable-block table was made with the table.
    if (!fcb->vbcb) return DA_ASSERT();
    rc = davbgeom(fcb, &vb);
    if (rc != 0) return rc;
  }
  fcb->flags |= DA_FCB_DSF | DA_FCB_XOE;
  return daflfcb(fcb);
}

// The simple index of a column is renamed after the column: its record's
// name, the name list and its component files.  Under indexLock.
hs_int32_t RenameIndex(DA_FCB* fcb, const DA_NAMESTR* c, const DA_NAMESTR* d) {
  U_SNAME nn;
  memset(&nn, ' ', sizeof nn);
  if (d->name_l < 1 || d->name_l > U_SNAMELEN) return DA_RC_INVALID;
  nn.len = d->name_l;
  memcpy(nn.name, d->name, (size_t)d->name_l);
  if (dackmnam(nn.name, nn.len, U_SNAMELEN, 1) != 0) return DA_RC_INVALID;
  DA_ICB* icb = daluicb(fcb, c->name, c->name_l);
  if (!icb) return DA_RC_ASSERT;
  for (const DA_ICBFD& s : icb->files)
    if (s.refcount != 0) return DA_RC_IDXBUSY;
  if (icb->headOff < 0) return DA_ASSERT();
  // Open component files keep their names in memory: they close first.
  daclicb(icb);
  U_SNAME old = icb->head->head7.name;
  icb->head->head7.name = nn;
  int64_t off = icb->headOff;
  hs_int32_t rc = fcb->mdfd->mt.fdwrite(fcb->mdfd, icb->head, DA_IDXVALUEOFF, &off);
  if (rc != 0) {
    icb->head->head7.name = old;
    return rc;
  }
  for (int32_t i = 0; fcb->indexes && i < fcb->xoe.xoe.nindexes; i++) {
    U_SNAME* in = &fcb->indexes[i];
    if (in->len == old.len && hscasecmp(in->name, old.name, old.len) == 0) {
      *in = nn;
      break;
    }
  }
  for (int32_t comp = DA_ICB_IDX; comp <= DA_ICB_HYB && rc == 0; comp++)
    if (daidxhas(icb, comp)) rc = darnidx(fcb, *icb->files[comp].fiboffset, daidxkind(comp), &nn);
  return rc;
}

// A column of a simple index: its key table counts more keys than
// composite ones.
bool SimplyIndexed(const DA_FCB* fcb, int32_t k) {
  if (fcb->xoe.xoe.nindexes < 1 || !fcb->keytab) return false;
  const DA_KEYTAB* kt = fcb->keytab[k];
  return kt && kt->numused > kt->numcomp;
}

bool Renamed(const DA_NAMESTR* c, const DA_NAMESTR* d) {
  return c->name_l != d->name_l || hscasecmp(c->name, d->name, c->name_l) != 0;
}

}  // namespace

extern "C" {

hs_int32_t dalgeom(DA_XOEHEAD* x, int64_t rowlen, int32_t align8, int32_t reqbs, int32_t codec,
                   DA_VBGEOM* vb) {
  if (!x || rowlen < 1 || rowlen > INT32_MAX) return DA_RC_INVALID;
  int64_t obslen = rowlen;
  if ((x->flags & DA_XOE_ALIGN8) && align8) obslen = (obslen + 7) / 8 * 8;
  if (obslen > INT32_MAX) return DA_RC_INVALID;
  int64_t bf = reqbs / obslen;
  if (bf < 1) bf = 1;
  int64_t bs = bf * obslen;
  if (bs > INT32_MAX) return DA_RC_INVALID;

  int64_t tf = x->transferfactor;
  bool transfer = (x->flags & DA_XOE_TRANSFER) != 0;
  if (transfer) {
    // A transfer moves one row at least.
    tf = x->transfersize / obslen;
    if (tf < 1) tf = 1;
  }
  bool transformed = (x->flags & (DA_XOE_COMPRESS | DA_XOE_ENCRYPT)) != 0;
  int64_t seg = x->idxsegsize;
  if (transformed) {
    // The multiple of 32 of a block factor must itself fit 32 bits.
    if (bf > INT32_MAX / 32) return DA_RC_INVALID;
    int64_t m = dalcm32((int32_t)bf);
    int64_t q = seg / m;
    seg = (q < 1 ? 1 : q) * m;
  }
  int64_t ods = obslen;
  if (!codec && x->semtype != DA_SEMDATA) ods = (obslen + 5) / 3 * 4;
  if (ods > INT32_MAX) return DA_RC_INVALID;

  DA_VBGEOM g = {0, 0, 0};
  if (x->semtype == DA_SEMXCVBS) {
    int64_t span = 0x7fffffff / (bf << 20);
    span = span < 32 ? 32 : (span + 31) / 32 * 32;
    g.vbvspan = (int32_t)span;
    g.vbvtype = bs > 0x7fff ? 1 : 0;
    int64_t size = span * 8 + (span + 31) / 32 * 4 + span * (g.vbvtype ? 4 : 2) + 8;
    g.vbvecsize = (int32_t)((size + 7) / 8 * 8);
  }

  int64_t pf = x->partfactor, ps = x->partsize;
  if (x->partsize > 0) {
    pf = x->partsize / ods;
    // Every partition holds one unit at least: a block, a transfer or 32
    // rows.
    int64_t unit = transformed ? bf : transfer ? tf : 32;
    if (transformed) {
      if (!RoundUp(pf, unit, &pf)) return DA_RC_INVALID;
    } else {
      pf = pf / unit * unit;
    }
    if (pf < unit) pf = unit;
    // Rows of a partition are counted in 32 bits by the cursors.
    if (pf > INT32_MAX || pf > INT64_MAX / ods) return DA_RC_INVALID;
    ps = pf * ods;
  }

  x->obslen = x->ioreclen = (int32_t)obslen;
  x->blockfactor = (int32_t)bf;
  x->blocksize = (int32_t)bs;
  if (transfer) x->transferfactor = (int32_t)tf;
  x->idxsegsize = seg;
  x->odsreclen = (int32_t)ods;
  x->partfactor = pf;
  x->partsize = ps;
  if (vb) *vb = g;
  return 0;
}

hs_int32_t daldefv(DA_FID* fid, int32_t nvars, DA_NAMESTR* vars) {
  DA_FIDP* fp = Priv(fid);
  if (!fp || !fp->fcb || !fp->fcb->mdfd) return DA_RC_INVALID;
  DA_FCB* fcb = fp->fcb;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  if (x->nvar > 0 || fcb->vars) return DA_RC_INVALID;
  // No column gives a row length of 0.
  if (nvars < 1 || !vars) return DA_RC_INVALID;
  int64_t rowlen = 0;
  bool align8 = false;
  hs_int32_t rc = Layout(vars, nvars, &rowlen, &align8);
  if (rc != 0) return rc;
  // The geometry is worked out on a copy first: nothing is stored for a
  // definition whose geometry does not fit.
  DA_XOEHEAD geo = *x;
  geo.nvar = nvars;
  DA_VBGEOM vb;
  rc = dalgeom(&geo, rowlen, align8, fp->pub.blocksize, fcb->xcext != nullptr, &vb);
  if (rc == 0) rc = CheckPositions(vars, nvars, geo.obslen);
  if (rc != 0) return rc;

  Saved saved;
  Save(fcb, &saved);
  bool madePool = false;
  if (!fcb->phdl) {
    rc = dastrpini(fcb->mdfd, daupstrph, fcb, &fcb->phdl);
    if (rc != 0) return rc;
    madePool = true;
    fcb->dshdr.links[DA_LINK_STRP] = fcb->phdl->offset;
    fcb->flags |= DA_FCB_DSF;
  }
  DA_NAMESTR* made = nullptr;
  rc = Define(fp, nvars, vars, geo, vb, &made);
  if (rc != 0) {
    free(made);
    Restore(fcb, saved, madePool);
    return rc;
  }
  fcb->vars = made;
  fp->pub.vars = fp->pub.allvars = made;
  fp->pub.blocksize = x->blocksize;
  fp->pub.blockfactor = x->blockfactor;
  fp->pub.segsize = x->idxsegsize;
  return 0;
}

hs_int32_t dalupdv(DA_FID* fid, int32_t nvars, DA_NAMESTR* vars) {
  DA_FIDP* fp = Priv(fid);
  if (!fp || !fp->fcb || !fp->fcb->mdfd) return DA_RC_INVALID;
  DA_FCB* fcb = fp->fcb;
  int32_t nvar = fcb->xoe.xoe.nvar;
  if (nvars < 0 || (nvars > 0 && !vars)) return DA_RC_INVALID;
  for (int32_t i = 0; i < nvars; i++) {
    const DA_NAMESTR* d = &vars[i];
    if (d->nvar0 < 1 || d->nvar0 > nvar || !fcb->vars || !fcb->phdl) return DA_RC_INVALID;
    if (!d->name || d->name_l < 1) return DA_RC_INVALID;
  }
  hs_int32_t rc = daflfcb(fcb);
  if (rc != 0) return rc;
  int64_t nameOff = fcb->dshdr.links[DA_LINK_VARS];
  for (int32_t i = 0; i < nvars; i++) {
    DA_NAMESTR* d = &vars[i];
    int32_t k = d->nvar0 - 1;
    DA_NAMESTR* c = &fcb->vars[k];
    if (Renamed(c, d) && SimplyIndexed(fcb, k)) {
      pthread_mutex_lock(&fcb->indexLock);
      rc = RenameIndex(fcb, c, d);
      pthread_mutex_unlock(&fcb->indexLock);
      if (rc != 0) return rc;
    }
    rc = daupv7nam(fcb->phdl, nameOff, fcb->vars, d);
    if (rc != 0) return rc;
  }
  return daflfcb(fcb);
}

hs_int32_t dalforc(DA_FID* fid, da_flags_t flags) {
  DA_FIDP* fp = Priv(fid);
  if (!fp || !fp->fcb) return DA_RC_INVALID;
  DA_FCB* fcb = fp->fcb;
  if (flags & 0x1) fcb->flags |= DA_FCB_XOE;
  if (flags & 0x4) fcb->flags |= DA_FCB_IDX;
  if (flags & 0x8) fcb->flags |= DA_FCB_OWNER;
  hs_int32_t last = daflfcb(fcb);
  hs_int32_t rc = 0;
  if (fcb->xoe.xoe.semtype == DA_SEMXCVBS)
    rc = daflvbcb(fcb);
  else if (fcb->xoe.xoe.semtype == DA_SEMXCFBS)
    rc = daflfbcb(fcb);
  return rc != 0 ? rc : last;
}

}  // extern "C"
