// Column lookup and renaming (xv.h): columns by name or number, their
// descriptions made present and kept consistent with the name list, and
// changes of a column's name, label and formats.
#include <cstdio>
#include <cstring>

#include "xik.h"
#include "xm.h"
#include "xo.h"
#include "xoint.h"
#include "xv.h"
#include "zstr.h"

static char* xvnccopy(XO_FID* f, const char* s, int32_t len);
static void xvncdrop(XO_FID* f, char* p);

// A copy of a column's name or label made by the layer.
struct XVNCOPY {
  XVNCOPY* next;
  char text[1];
};

namespace {

constexpr int32_t kSelected = 0x80;

// The name list's spelling of a column, without trailing blanks.
int32_t ListLen(const XONLIST& e) { return zstrip(e.name, 32); }

// Makes the description of column varnum present: asks the engine for it
// before selection, takes the name list's spelling, fills nflen and nvar0.
int32_t Present(XO_FID* f, int32_t varnum) {
  if (!f->name) return XH_RC_BADARG;
  NAMESTR* d = f->name[varnum - 1];
  if (!d) {
    if (f->sup_flags & kSelected) return XO_RC_NOTSEL;
    yveprjd_t prjd = xsslot<yveprjd_t>(f->entries->yveprjd);
    int32_t rc = prjd ? prjd(f->fd, varnum) : XH_RC_NOTSUP;
    if (rc < 0) return rc;
    d = f->name[varnum - 1];
    if (!d) return XH_RC_BADARG;
  }
  if (f->xonlist && d->name_p) {
    const XONLIST& e = f->xonlist[varnum - 1];
    const int32_t el = ListLen(e);
    if (el == d->namelen && e.name[0] != ' ' && memcmp(e.name, d->name_p, (size_t)el) != 0)
      memcpy(d->name_p, e.name, (size_t)el);
  }
  if (d->ntype == 1) {
    if (d->nfl != 0) d->nflen = d->nfl;
  } else {
    d->nflen = (int16_t)d->nlng;
  }
  if (d->nvar0 == 0) d->nvar0 = varnum;
  return 0;
}

// The 0-based entry of the name list named `name`, or -1.
int32_t ListFind(const XO_FID* f, const char* name, int32_t name_l) {
  if (!f->xonlist) return -1;
  for (int32_t i = 0; i < f->num_var; i++) {
    const XONLIST& e = f->xonlist[i];
    if (wzstcmn(e.name, ListLen(e), name, name_l) == 0) return i;
  }
  return -1;
}

int32_t NotFound(const XO_FID* f, const char* name, int32_t name_l) {
  xosubcol(f, name, name_l);
  return XV_RC_NOCOL;
}

int32_t NameLen(const char* name, int32_t name_l) {
  if (!name) return 0;
  return name_l < 0 ? (int32_t)strlen(name) : name_l;
}

// A label copy for the description: into its own buffer when the new
// label fits in the old length, else a fresh copy (the old one freed when
// it is the layer's).
int32_t SetLabel(XO_FID* f, NAMESTR* d, const NAMESTR* nv) {
  const int32_t l = nv->nlablen < 0 ? 0 : nv->nlablen;
  if (l > 0 && !nv->label_p) return XH_RC_BADARG;
  if (l > 0 && (!d->label_p || l > d->nlablen)) {
    char* c = xvnccopy(f, nv->label_p, l);
    if (!c) return XH_RC_NOMEM;
    xvncdrop(f, d->label_p);
    d->label_p = c;
  } else if (l > 0) {
    memmove(d->label_p, nv->label_p, (size_t)l);
  }
  d->nlablen = (int16_t)l;
  return 0;
}

}  // namespace

void xvncfree(XO_FID* f) {
  while (XVNCOPY* c = f->ncopies) {
    f->ncopies = c->next;
    xogive(c);
  }
}

// A copy of len bytes of s kept for the data set until it is replaced
// (xvncdrop) or the data set is closed; null when no memory.
static char* xvnccopy(XO_FID* f, const char* s, int32_t len) {
  XVNCOPY* c = (XVNCOPY*)xotake((int64_t)sizeof(XVNCOPY) + len);
  if (!c) return nullptr;
  memcpy(c->text, s, (size_t)len);
  c->next = f->ncopies;
  f->ncopies = c;
  return c->text;
}

// Frees p when it is one of the data set's copies; else does nothing.
static void xvncdrop(XO_FID* f, char* p) {
  if (!p) return;
  for (XVNCOPY** q = &f->ncopies; *q; q = &(*q)->next)
    if ((*q)->text == p) {
      XVNCOPY* c = *q;
      *q = c->next;
      xogive(c);
      return;
    }
}

extern "C" {

int32_t xvfind(XO_FID* f, const char* name, int32_t name_l, int32_t* varnum, int32_t) {
  if (varnum) *varnum = 0;
  if (!xovalid(f)) return XV_RC_NOCOL;
  if (!varnum || !name) return XH_RC_BADARG;
  name_l = NameLen(name, name_l);
  if (f->openmode & XO_OUTPUT) {
    for (int32_t i = 0; f->np && i < f->num_var; i++)
      if (wzstcmn(f->np[i].name_p, f->np[i].namelen, name, name_l) == 0) {
        *varnum = i + 1;
        return 0;
      }
    return NotFound(f, name, name_l);
  }
  const int32_t i = ListFind(f, name, name_l);
  if (i < 0) return NotFound(f, name, name_l);
  const NAMESTR* d = f->name ? f->name[i] : nullptr;
  if (!d || d->namelen == 0) {
    int32_t rc = Present(f, i + 1);
    if (rc != 0) return rc;
  }
  *varnum = i + 1;
  return 0;
}

int32_t xvnlfnd(XO_FID* f, const char* name, int32_t name_l, int32_t* nvar0, XONLIST** nl) {
  if (nvar0) *nvar0 = 0;
  if (nl) *nl = nullptr;
  if (!xovalid(f)) return XV_RC_NOCOL;
  if (f->openmode & XO_OUTPUT) return XO_RC_NOTSEL;
  if (!name) return XH_RC_BADARG;
  name_l = NameLen(name, name_l);
  const int32_t i = ListFind(f, name, name_l);
  if (i < 0) return NotFound(f, name, name_l);
  const NAMESTR* d = f->name ? f->name[i] : nullptr;
  if ((!(f->sup_flags & kSelected) && !d) || (d && d->namelen == 0) || f->xonlist[i].len == 0) {
    int32_t rc = Present(f, i + 1);
    if (rc != 0) return rc;
  }
  if (nvar0) *nvar0 = i + 1;
  if (nl) *nl = &f->xonlist[i];
  return 0;
}

int32_t xvname(XO_FID* f, int32_t varnum, NAMESTR** nv) {
  if (nv) *nv = nullptr;
  if (!xovalid(f)) return XV_RC_NOCOL;
  if (varnum < 1 || varnum > f->num_var || !f->name || !f->name[varnum - 1]) {
    char n[33];
    int l = snprintf(n, sizeof n, "$%d", varnum);
    xosubcol(f, n, l);
    return XV_RC_NOCOL;
  }
  if (!nv) return XH_RC_BADARG;
  *nv = f->name[varnum - 1];
  return 0;
}

int32_t xvnamei(NAMESTR* nv) {
  if (!nv) return XH_RC_BADARG;
  memset(nv, 0, sizeof *nv);
  memcpy(nv->nid, "NAME", 4);
  memset(nv->nform, ' ', sizeof nv->nform);
  memset(nv->niform, ' ', sizeof nv->niform);
  return 0;
}

int32_t xvnameu(XO_FID* f, int32_t varnum, NAMESTR* nv) {
  if (!xovalid(f)) return XO_RC_NOFID;
  if (!(f->opn->opnmode & XO_ATTRCHG)) return XO_RC_MODE;
  if (!nv) return XH_RC_BADARG;
  NAMESTR* d = nullptr;
  int32_t rc = xvname(f, varnum, &d);
  if (rc != 0) return rc;
  if (nv != d) {
    rc = SetLabel(f, d, nv);
    if (rc != 0) return rc;
    memcpy(d->nform, nv->nform, sizeof d->nform);
    memcpy(d->niform, nv->niform, sizeof d->niform);
    d->nfl = nv->nfl;
    d->nfd = nv->nfd;
    d->nfj = nv->nfj;
    d->nifl = nv->nifl;
    d->nifd = nv->nifd;
  }
  // A new name of any length is taken (a name that only differs in length
  // is a new name too).
  if (nv->name_p && nv->namelen > 0) {
    const char* cur = d->name_p;
    int32_t curl = d->namelen;
    if (f->xonlist) {
      cur = f->xonlist[varnum - 1].name;
      curl = ListLen(f->xonlist[varnum - 1]);
    }
    if (curl != nv->namelen || !cur || memcmp(cur, nv->name_p, (size_t)curl) != 0)
      return yvren(f, d, nv->name_p, nv->namelen);
  }
  yvenamu_t namu = xsslot<yvenamu_t>(f->entries->yvenamu);
  return namu ? namu(f->fd, d) : XH_RC_NOTSUP;
}

int32_t yvren(XO_FID* f, NAMESTR* d, const char* newname, int32_t len) {
  if (!xovalid(f)) return XO_RC_NOFID;
  if (!d || !newname || len < 1 || len > 32) return XH_RC_BADARG;
  int32_t self = -1;
  for (int32_t i = 0; f->name && i < f->num_var && self < 0; i++)
    if (f->name[i] == d) self = i;
  // The current name: the name list's spelling when there is one.
  const char* cur = d->name_p;
  int32_t curl = d->namelen;
  if (f->xonlist && self >= 0) {
    cur = f->xonlist[self].name;
    curl = ListLen(f->xonlist[self]);
  }
  // Names compare as column references do: without regard to case.
  const int32_t other = ListFind(f, newname, len);
  if (other >= 0 && other != self) return XV_RC_NAMEUSED;
  for (int32_t i = 0; !f->xonlist && f->np && i < f->num_var; i++)
    if (i != self && wzstcmn(f->np[i].name_p, f->np[i].namelen, newname, len) == 0) return XV_RC_NAMEUSED;
  // Indexes: a composite one of the new name refuses it; a simple one of
  // the column's current name follows the column.
  XIKEYSTR* own = nullptr;
  yieobtn_t obtn = xsslot<yieobtn_t>(f->entries->yieobtn);
  XIKEYSTR* list = nullptr;
  if (obtn && obtn(f->fd, &list) == 0) {
    for (XIKEYSTR* k = list; k; k = k->next) {
      const int32_t kl = k->knamel < 0 ? 0 : k->knamel > 32 ? 32 : k->knamel;
      if (k->keyparts > 1 && wzstcmn(k->kname, kl, newname, len) == 0) return XV_RC_NAMEIDX;
      if (k->keyparts == 1 && cur && wzstcmn(k->kname, kl, cur, curl) == 0) own = k;
    }
  }
  char* copy = xvnccopy(f, newname, len);
  if (!copy) return XH_RC_NOMEM;
  if (f->xonlist && self >= 0 && self < f->num_var) {
    memset(f->xonlist[self].name, ' ', 32);
    memcpy(f->xonlist[self].name, newname, (size_t)len);
  }
  xvncdrop(f, d->name_p);
  d->name_p = copy;
  d->namelen = (int16_t)len;
  if (own) {
    memset(own->kname, ' ', sizeof own->kname);
    memcpy(own->kname, newname, (size_t)len);
    own->knamel = (int16_t)len;
  }
  yvenamu_t namu = xsslot<yvenamu_t>(f->entries->yvenamu);
  return namu ? namu(f->fd, d) : XH_RC_NOTSUP;
}

}  // extern "C"
