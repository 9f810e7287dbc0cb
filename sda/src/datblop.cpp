// Table-level operations of an open plain table: truncation, column views,
// sort and backup information, information queries, the member row map,
// the encryption key check and the transcoding marks.
#include <cstdlib>
#include <cstring>

#include "dacol.h"
#include "dacur.h"
#include "dacurint.h"
#include "dacvb.h"
#include "dadmp.h"
#include "darcmeta.h"
#include "datbl.h"

namespace {

DA_FIDP* Priv(DA_FID* fp) { return reinterpret_cast<DA_FIDP*>(fp); }

// The open's control block, or null for no open or an invalidated one.
DA_FCB* Block(DA_FID* fp) { return fp ? Priv(fp)->fcb : nullptr; }

// Writes a record of `len` bytes at its link; a record that is not there
// is a damaged table.
hs_int32_t Rewrite(DA_FCB* fcb, int32_t link, const void* rec, int32_t len) {
  int64_t off = fcb->dshdr.links[link];
  if (off < 0) return DA_ASSERT();
  return fcb->mdfd->mt.fdwrite(fcb->mdfd, rec, len, &off);
}

// The bytes of the data file that hold the first n rows.
hs_int32_t KeptBytes(const DA_XOEHEAD* x, hs_obsno_t n, int64_t* bytes) {
  if (x->odsreclen <= 0) return DA_ASSERT();
  if (x->flags & DA_XOE_TRANSFER) {
    // Whole transfer blocks stay: appends go on after the last one.
    int64_t tf = x->transferfactor, ts = x->transfersize;
    if (tf < 1 || ts < 1) return DA_ASSERT();
    int64_t blocks = n / tf + (n % tf != 0);
    if (blocks > INT64_MAX / ts) return DA_RC_INVALID;
    *bytes = blocks * ts;
    return 0;
  }
  if (n > INT64_MAX / x->odsreclen) return DA_RC_INVALID;
  *bytes = n * x->odsreclen;
  return 0;
}

}  // namespace

extern "C" {

hs_int32_t datrobs(DA_FID* fp, hs_obsno_t numobs) {
  DA_FCB* fcb = Block(fp);
  if (!fcb || !fcb->dffd || !fcb->mdfd) return DA_RC_INVALID;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  if (numobs < 0 || numobs > x->numobs) return DA_RC_INVALID;
  // Rows kept in codec blocks are not cut at a row.
  if (x->flags & (DA_XOE_COMPRESS | DA_XOE_ENCRYPT)) return DA_RC_NOTSUPP;
  int64_t bytes = 0;
  hs_int32_t rc = KeptBytes(x, numobs, &bytes);
  if (rc != 0) return rc;
  // The delete map is changed by deletes under the update lock.
  if (pthread_rwlock_wrlock(&fcb->updateLock) != 0) return DA_RC_THRLOCK;
  if (numobs > x->numobs) rc = DA_RC_INVALID;  // the table may have shrunk meanwhile
  if (rc == 0) rc = fcb->dffd->mt.fdtrunc(fcb->dffd, bytes);
  if (rc == 0) {
    dasetnumobs(fcb, numobs);
    dacurrowschanged(fcb);
    // Rows cut off leave no delete bits behind: rows appended later in
    // their places are live.  Bits are cleared only after the rows are
    // gone, so that a failure never brings a deleted row back.
    int64_t cleared = 0;
    rc = dadmcut(fcb, numobs, &cleared);
    if (rc == 0) rc = dadmflush(fcb);  // stored at once, as the row header
    hs_int32_t wrc = dawrxoe(fcb->mdfd, &fcb->xoe, fcb->dshdr.links[DA_LINK_XOE]);
    if (rc == 0) rc = wrc;
  }
  pthread_rwlock_unlock(&fcb->updateLock);
  return rc;
}

hs_int32_t dadrvar(DA_FID* fp, int32_t ndrop, int32_t* nvar0) {
  DA_FCB* fcb = Block(fp);
  if (!fcb) return DA_RC_INVALID;
  if (ndrop == 0) return 0;
  DA_FIDP* f = Priv(fp);
  if (f->cvb || ndrop < 0 || !nvar0) return DA_RC_INVALID;
  DA_CVB* v = nullptr;
  hs_int32_t rc = dagetcvb(&fcb->cvblist, fp, ndrop, nvar0, &v);
  if (rc != 0) return rc;
  f->cvb = v;
  fp->numvar = &v->numvar;
  fp->vars = v->vars;
  fp->numindex = &v->numindex;
  fp->indexes = v->indexes;
  fp->keytab = v->keytab;
  return 0;
}

hs_int32_t darssin(DA_FID* fp, DA_SORTINFO* sinfo) {
  DA_FCB* fcb = Block(fp);
  if (!fcb || !sinfo) return DA_RC_INVALID;
  DA_FIDP* f = Priv(fp);
  if (f->mode == DA_OMINPUT) {
    // An input open keeps its sort information to itself.
    if (!fp->sortinfo || fp->sortinfo == &fcb->sort.sort) {
      DA_SORTINFO* own = (DA_SORTINFO*)malloc(sizeof(DA_SORTINFO));
      if (!own) return DA_RC_NOMEM;
      fp->sortinfo = own;
    }
    memmove(fp->sortinfo, sinfo, sizeof(DA_SORTINFO));
    return 0;
  }
  memmove(&fcb->sort.sort, sinfo, sizeof(DA_SORTINFO));
  hs_int32_t rc = Rewrite(fcb, DA_LINK_SORT, &fcb->sort, (int32_t)sizeof fcb->sort);
  if (rc != 0) return rc;
  return (fcb->xoe.xoe.flags & DA_XOE_ADDAVAIL) ? DA_RC_SORTREUSE : 0;
}

hs_int32_t darsbkup(DA_FID* fp, DA_BACKUPINFO* binfo) {
  DA_FCB* fcb = Block(fp);
  if (!fcb || !binfo) return DA_RC_INVALID;
  if (fcb->dshdr.links[DA_LINK_BACKUP] == -1) return DA_ASSERT();
  memmove(&fcb->backup.backup, binfo, sizeof(DA_BACKUPINFO));
  return Rewrite(fcb, DA_LINK_BACKUP, &fcb->backup, (int32_t)sizeof fcb->backup);
}

hs_int32_t dargetinfo(DA_FID* fp, int32_t kind, void* where) {
  DA_FCB* fcb = Block(fp);
  if (!fcb || !where) return DA_RC_INVALID;
  DA_XOEHEAD* x = &fcb->xoe.xoe;
  DA_FD* dffd = fcb->dffd;
  switch (kind) {
    case DA_INFOSIZE:
    case DA_INFONPAR: {
      if (!dffd) return DA_RC_INVALID;
      DA_FDSTAT st;
      memset(&st, 0, sizeof st);
      hs_int32_t rc = dffd->mt.fdstat(dffd, &st);
      if (rc != 0) return rc;
      if (kind == DA_INFOSIZE)
        *static_cast<int64_t*>(where) = st.filesize;
      else
        *static_cast<int32_t*>(where) = st.npar;
      return 0;
    }
    case DA_INFODFFD:
      *static_cast<DA_FD**>(where) = dffd;
      return 0;
    case DA_INFOPART: {
      DA_PARTINFO* pi = static_cast<DA_PARTINFO*>(where);
      if (pi->partno < 0) return DA_RC_INVALID;
      if (x->flags & (DA_XOE_COMPRESS | DA_XOE_ENCRYPT | DA_XOE_TRANSFER)) {
        int64_t f = x->partfactor;
        if (f < 1 || pi->partno > (INT64_MAX - 1) / f - 1) return DA_RC_INVALID;
        pi->minobs = pi->partno * f + 1;
        pi->maxobs = pi->partno * f + f;
        return 0;
      }
      if (!dffd || x->odsreclen <= 0) return DA_RC_INVALID;
      DA_FDPSTAT ps;
      memset(&ps, 0, sizeof ps);
      hs_int32_t rc = dffd->mt.fdpstat(dffd, pi->partno, &ps);
      if (rc != 0) return rc;
      pi->minobs = ps.minoffset / x->odsreclen + 1;
      pi->maxobs = ps.maxoffset / x->odsreclen + 1;
      return 0;
    }
    case DA_INFOMEM: {
      DA_MEMINFO* mi = static_cast<DA_MEMINFO*>(where);
      mi->cmem = nullptr;
      if (mi->gennum != 0) {
        mi->mfid = nullptr;
        mi->minobs = 0;
        mi->maxobs = 0;
        return DA_RC_INVALID;
      }
      mi->mfid = fp;
      mi->minobs = 1;
      mi->maxobs = dacurnumobs(fcb);
      return 0;
    }
    case DA_INFOGEN:
    case DA_INFONRANGE:
      *static_cast<int32_t*>(where) = 0;
      return 0;
    case DA_INFORANGES:
    case DA_INFORANGEVAL:
      *static_cast<void**>(where) = nullptr;
      return 0;
    case DA_INFONMEM:
      *static_cast<int32_t*>(where) = 1;
      return 0;
    case DA_INFOFLAGS: {
      // As stored, which another process may have changed.
      DA_XOEODS* rec = (DA_XOEODS*)malloc(sizeof(DA_XOEODS));
      if (!rec) return DA_RC_NOMEM;
      hs_int32_t rc = dardxoe(fcb->mdfd, rec, fcb->dshdr.links[DA_LINK_XOE]);
      if (rc == 0) *static_cast<int32_t*>(where) = (int32_t)rec->xoe.flags;
      free(rec);
      return rc;
    }
    case DA_INFOMDFD:
      *static_cast<DA_FD**>(where) = fcb->mdfd;
      return 0;
    case DA_INFODPFOFF:
      *static_cast<int64_t*>(where) = fcb->dshdr.links[DA_LINK_DPF];
      return 0;
    case DA_INFOICBS:
      *static_cast<DA_LIST**>(where) = &fcb->icbs;
      return 0;
    default:
      return DA_RC_INVALID;
  }
}

hs_obsno_t dargetcdfobs(DA_FID*, int32_t, hs_obsno_t memobs) { return memobs; }

hs_int32_t davercryptpw(DA_FID* fp, DA_OPNSTR* ostr) {
  DA_FCB* fcb = Block(fp);
  if (!fcb || !ostr) return DA_RC_INVALID;
  uint32_t flags = fcb->xoe.xoe.flags;
  if (!(flags & DA_XOE_ENCRYPT)) return 0;
  if ((flags & DA_XOE_KEPTKEY) && !(ostr->flags & DA_OF_REQKEY)) return 0;
  const DA_XCEXT* xc = fcb->xcext;
  int32_t held = xc ? xc->keylen : 0;
  int32_t given = ostr->keylen;
  if (held < 0 || held > (int32_t)sizeof xc->keybuf || given != held ||
      given > (int32_t)sizeof ostr->encrypt_key)
    return DA_RC_BADKEY;
  // Every byte is looked at, whatever the first difference.
  unsigned char diff = 0;
  for (int32_t i = 0; i < held; i++)
    diff |= (unsigned char)(xc->keybuf[i] ^ ostr->encrypt_key[i]);
  return diff == 0 ? 0 : DA_RC_BADKEY;
}

hs_int32_t dasettransnvar0(DA_FID* fp, int32_t nvar0, da_flags_t tpflags) {
  DA_FCB* fcb = Block(fp);
  if (!fcb) return DA_RC_INVALID;
  DA_FIDP* f = Priv(fp);
  int32_t count = fp->numvar ? *fp->numvar : fcb->xoe.xoe.nvar;
  if (nvar0 < 1 || nvar0 > count) return DA_RC_INVALID;
  if (!fp->transcodevec || nvar0 >= f->tpveclen) {
    // Made on first use; made larger when columns were added since.
    int32_t len = count + 1;
    unsigned char* v = (unsigned char*)realloc(fp->transcodevec, (size_t)len);
    if (!v) return DA_RC_NOMEM;
    int32_t had = fp->transcodevec ? f->tpveclen : 0;
    memset(v + had, 0, (size_t)(len - had));
    fp->transcodevec = v;
    f->tpveclen = len;
  }
  fp->transcodevec[nvar0] = (unsigned char)tpflags;
  fp->tpsummary |= tpflags;
  return 0;
}

}  // extern "C"
