// Table members for engines: library assignment over a path list, open for
// reading or update with an optional member lock and client environment,
// the table facts, column descriptors, and close.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dacol.h"
#include "hsutil.h"
#include "darc.h"
#include "xq.h"
#include "yp.h"

namespace {

// The next library number: taken and raised in one atomic step, so that
// two threads assigning at once never draw the same name.
uint16_t gLibSeq = 0;

const char kDataType[8] = {'D', 'A', 'T', 'A', ' ', ' ', ' ', ' '};

// Stores "Member=%.*s Reason=%s" for the caller's next status message.
void MakeError(const XQ_FID* f, int32_t rc) {
  char text[512];
  snprintf(text, sizeof text, "Member=%.*s Reason=%s", (int)f->dsname.len, f->dsname.name,
           hsstrer(rc));
  xrmksub(1, text, (int)strlen(text));
}

XQ_FID* NewHandle() {
  XQ_FID* f = (XQ_FID*)calloc(1, sizeof(XQ_FID));
  if (!f) return nullptr;
  pthread_mutex_init(&f->itplock, nullptr);
  pthread_mutex_init(&f->otplock, nullptr);
  return f;
}

void FreeHandle(XQ_FID* f) {
  pthread_mutex_destroy(&f->itplock);
  pthread_mutex_destroy(&f->otplock);
  free(f);
}

// Closes what is open of the handle and frees it: the result of a failing
// unlock, else that of a failing close, else 0.
int32_t CloseHandle(XQ_FID* f) {
  int32_t rc = 0;
  if (f->dafid) {
    if (f->tpflags & (XQ_TP_INPUT | XQ_TP_OUTPUT)) xqnlsterm(f);
    if ((f->tpflags & XQ_TP_OWNENV) && f->clenv) f->clenv->nls_release(f->clenv);
    f->clenv = nullptr;
    int32_t crc = f->dafid->head.mt.closefid(f->dafid);
    if (crc < 0) {
      hsprint("ryxoclose: DACLOSE failed: Member=%.*s Reason=%s\n", (int)f->dsname.len,
              f->dsname.name, hsstrer(crc));
      rc = crc;
    }
    f->dafid = nullptr;
  } else if ((f->tpflags & XQ_TP_OWNENV) && f->clenv) {
    f->clenv->nls_release(f->clenv);
    f->clenv = nullptr;
  }
  if (f->dalid) {
    int32_t urc = f->dalib->mt.unlockmem(f->dalib, f->dalid, DA_LKMEMBER, f->opnmode, -1);
    if (urc < 0) {
      hsprint("ryxoclose: DAUNLOCKMEM failed: Member=%.*s Reason=%s\n", (int)f->dsname.len,
              f->dsname.name, hsstrer(urc));
      rc = urc;
    }
    f->dalid = nullptr;
  }
  FreeHandle(f);
  return rc;
}

int32_t OpenMember(void* vlib, const char* dsname, int32_t dsnamelen, const char* dstype,
                   int32_t gennum, const char* ekey, int32_t client_cei,
                   const char* client_locale, int32_t client_locale_l, int32_t oflags,
                   da_opnmode_t mode, void** newfid) {
  if (!newfid) return DA_RC_INVALID;
  *newfid = nullptr;
  // The handle keeps at most 32 characters: a longer name is refused, not
  // cut to another member's name.
  if (!vlib || !dsname || !dstype || dsnamelen < 1 || dsnamelen > U_SNAMELEN ||
      (client_locale_l > 0 && !client_locale) || client_locale_l < -1)
    return DA_RC_INVALID;
  DA_LIB* lib = (DA_LIB*)vlib;

  XQ_FID* f = NewHandle();
  if (!f) return XQ_RC_NOMEM;
  f->dsname.len = (int16_t)dsnamelen;
  memset(f->dsname.name, ' ', sizeof f->dsname.name);
  memcpy(f->dsname.name, dsname, (size_t)dsnamelen);
  f->opnmode = mode;
  f->oflags = oflags;
  f->dalib = lib;

  DA_OPNSTR ostr;
  memset(&ostr, 0, sizeof ostr);
  ostr.name = f->dsname;
  memcpy(ostr.dstype, dstype, sizeof ostr.dstype);
  ostr.mode = mode;
  ostr.dsorg = DA_ORGREAD;
  ostr.flags = mode == DA_OMUPDATE ? 0x20004 : 4;
  // An update open may change rows: it is stamped with the server's time,
  // as the table requests' opens for writing are, so that what is derived
  // from the table (a materialized view) sees the change.
  if (mode == DA_OMUPDATE) ostr.moddate = hsdttme();
  if (mode == DA_OMINPUT && gennum > 0) {
    ostr.gennum_max = gennum;
    ostr.flags |= 0x200000;
  }
  if (ekey && ekey[0] != '\0') {
    ostr.keylen = 12;
    memcpy(ostr.encrypt_key, ekey, 12);
    ostr.flags |= DA_OF_REQKEY;
  }

  int32_t rc = 0;
  if (oflags & XQ_OF_MEMLOCK) {
    ostr.lklev = DA_LKMEMBER;
    ostr.flags |= DA_OF_DYNAMIC;
    int32_t ownpid = 0;
    rc = lib->mt.lockmem(lib, &f->dsname, kDataType, DA_LKMEMBER, mode, -1, 0x40000001,
                         &f->dalid, &ownpid);
    if (rc < 0) f->dalid = nullptr;
    ostr.lcb = f->dalid;
  }
  if (rc >= 0) {
    DA_FID* fid = nullptr;
    rc = lib->mt.openfid(lib, &ostr, &fid);
    if (rc < 0) {
      fid = nullptr;
    } else {
      rc = 0;
    }
    f->dafid = fid;
  }
  // The key is not needed any more.
  memset(ostr.encrypt_key, 0, sizeof ostr.encrypt_key);

  if (rc == 0) {
    if ((f->dafid->fidflags & DA_FIDF_NOTRANS) || (mode == DA_OMINPUT && client_cei < 1)) {
      f->clenv = f->dafid->nlsenv;
    } else {
      int32_t len = client_locale_l;
      if (len == -1) len = client_locale ? (int32_t)strlen(client_locale) : 0;
      hs_nlsenv_t* env = nullptr;
      rc = hsnlsgetenv((hs_nlscei_t)client_cei, client_locale ? client_locale : "", len, 0, &env);
      if (rc < 0) {
        env = nullptr;
      } else {
        rc = 0;
        f->clenv = env;
        f->tpflags |= XQ_TP_OWNENV;
        rc = xqnlsinit(f);
      }
    }
  }
  if (rc != 0) {
    MakeError(f, rc);
    CloseHandle(f);
    return XQ_RC_OPEN;
  }
  *newfid = f;
  return 0;
}

// The locale of the table header: trailing blanks and NULs removed, its
// length and the 32 characters blank padded.
void TableLocale(const DA_XOEHEAD* x, U_SNAME* out) {
  int32_t n = (int32_t)sizeof x->locale;
  while (n > 0 && (x->locale[n - 1] == ' ' || x->locale[n - 1] == '\0')) n--;
  memset(out->name, ' ', sizeof out->name);
  memcpy(out->name, x->locale, (size_t)n);
  out->len = (int16_t)n;
}

}  // namespace

extern "C" {

void xqsetlibseq(uint16_t next) { __atomic_store_n(&gLibSeq, next, __ATOMIC_RELAXED); }

int32_t xqlasgn(const char* physpath, void** newlib) {
  if (!newlib) return DA_RC_INVALID;
  *newlib = nullptr;
  if (!physpath) return DA_RC_INVALID;
  int32_t rc = dainit();
  if (rc < 0) return rc;
  uint16_t seq = __atomic_fetch_add(&gLibSeq, (uint16_t)1, __ATOMIC_RELAXED);
  DA_LIBSTR ls;
  memset(&ls, 0, sizeof ls);
  char name[9];
  snprintf(name, sizeof name, "DRYM%4.4X", (unsigned)seq);
  memcpy(ls.name, name, sizeof ls.name);
  size_t len = strlen(physpath);
  if (len > INT32_MAX) return DA_RC_INVALID;
  ls.liblen = (int32_t)len;
  ls.libpath = physpath;
  ls.flags = 4;
  DA_LIB* lib = nullptr;
  rc = dagtlib(&ls, &lib);
  *newlib = rc < 0 ? nullptr : lib;
  return rc;
}

int32_t xqldeasgn(void* vlib) {
  if (!vlib) return DA_RC_INVALID;
  DA_LIB* lib = (DA_LIB*)vlib;
  return lib->mt.freelib(lib);
}

int32_t ryxoopen(void* vlib, const char* dsname, int32_t dsnamelen, const char* dstype,
                 int32_t gennum, const char* ekey, int32_t client_cei, const char* client_locale,
                 int32_t client_locale_l, int32_t oflags, void** newfid) {
  return OpenMember(vlib, dsname, dsnamelen, dstype, gennum, ekey, client_cei, client_locale,
                    client_locale_l, oflags, DA_OMINPUT, newfid);
}

int32_t ryxoupdate(void* vlib, const char* dsname, int32_t dsnamelen, const char* dstype,
                   const char* ekey, int32_t client_cei, const char* client_locale,
                   int32_t client_locale_l, int32_t oflags, void** newfid) {
  return OpenMember(vlib, dsname, dsnamelen, dstype, 0, ekey, client_cei, client_locale,
                    client_locale_l, oflags, DA_OMUPDATE, newfid);
}

int32_t ryxoclose(void* vfid) {
  if (!vfid) return DA_RC_INVALID;
  return CloseHandle((XQ_FID*)vfid);
}

int32_t ryxoinfo(void* vfid, int32_t which, void* ibuf) {
  if (!vfid || !ibuf) return -1;
  XQ_FID* f = (XQ_FID*)vfid;
  DA_FID* fid = f->dafid;
  const DA_XOEHEAD* x = fid->xoehdr;
  switch (which) {
    case XQ_INFOOBSLEN:
      *(int32_t*)ibuf = x->obslen;
      return 0;
    case XQ_INFONOBS:
      *(int64_t*)ibuf = x->numobs;
      return 0;
    case XQ_INFOREC: {
      RYXOINFO r;
      memset(&r, 0, sizeof r);
      memcpy(r.dstype, x->dstype, sizeof r.dstype);
      r.numobs = x->numobs;
      r.numdelete = x->numdelete;
      r.partsize = x->partsize;
      r.partfactor = x->partfactor;
      r.idxsegsize = x->idxsegsize;
      r.numvar = x->nvar;
      r.obslen = x->obslen;
      r.blocksize = x->blocksize;
      r.blockfactor = x->blockfactor;
      r.numindex = x->nindexes;
      if (x->flags & DA_XOE_COMPRESS) memcpy(r.diskcomp, x->diskcomp, sizeof r.diskcomp);
      if (x->flags & DA_XOE_ENCRYPT) memcpy(r.encrypt, x->diskcomp, sizeof r.encrypt);
      int32_t ll = x->label.len;
      if (ll < 0) ll = 0;
      if (ll > (int32_t)sizeof r.label) ll = (int32_t)sizeof r.label;
      r.label_l = ll;
      // Only the label's own characters are written; the rest of the
      // caller's field is left as it was.
      RYXOINFO* out = (RYXOINFO*)ibuf;
      memcpy(out, &r, offsetof(RYXOINFO, label));
      memcpy(out->label, x->label.text, (size_t)ll);
      return 0;
    }
    case XQ_INFONIDX:
      *(int32_t*)ibuf = x->nindexes;
      return 0;
    case XQ_INFOIDXNAMES:
      *(U_SNAME**)ibuf = fid->indexes;
      return 0;
    case XQ_INFONAME:
      memcpy(ibuf, &f->dsname, sizeof(U_SNAME));
      return 0;
    case XQ_INFOCEI:
      *(int32_t*)ibuf = x->encoding_cei;
      return 0;
    case XQ_INFOLOCALE: {
      U_SNAME loc;
      TableLocale(x, &loc);
      memcpy(ibuf, &loc, sizeof loc);
      return 0;
    }
    case XQ_INFODAFID:
      *(DA_FID**)ibuf = fid;
      return 0;
    case XQ_INFOOBSLEN8:
      *(int32_t*)ibuf = x->obslen + 8;
      return 0;
    case XQ_INFOXFERSIZE:
      *(int32_t*)ibuf = x->transfersize;
      return 0;
    case XQ_INFOXFERFACTOR:
      *(int32_t*)ibuf = x->transferfactor;
      return 0;
    case XQ_INFOMINMAX:
      *(int32_t*)ibuf = (x->flags & 0x8000) ? 1 : 0;
      return 0;
    case XQ_INFOOFLAGS:
      *(int32_t*)ibuf = f->oflags;
      return 0;
    default:
      return -1;
  }
}

int32_t ryxogetnpp(void* vfid, int32_t nvar0, DA_NAMESTR** npp) {
  if (!vfid || !npp) return DA_RC_INVALID;
  XQ_FID* f = (XQ_FID*)vfid;
  DA_FID* fid = f->dafid;
  if (nvar0 < 1 || nvar0 > fid->xoehdr->nvar || !fid->vars) return XQ_RC_RANGE;
  *npp = &fid->vars[nvar0 - 1];
  return 0;
}

}  // extern "C"
