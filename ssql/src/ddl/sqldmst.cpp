// CREATE and DROP dispatch, CREATE TABLE, the shared open and column
// definition routines, CREATE INDEX and DROP INDEX (sqldmst.h).
#include "sqldmst.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "hs.h"
#include "sqlddl.h"
#include "sqldisp.h"
#include "sqlstr.h"
#include "sqxstr.h"
#include "xd.h"
#include "xh.h"
#include "xik.h"
#include "xv.h"
#include "yp.h"

namespace {

constexpr int32_t kMissingTable = 0x40007;
constexpr uint64_t kShortNum = 0x4000;  // SHORTNUM: numbers of their stated length

bool Traced(SQL_GCB* gcb) {
  return (gcb->opt.dbg & SQL_DBG_TRACE) || (hsdebugbuild && sqldbg(gcb, "dmst$"));
}

int32_t Clamp32(int32_t n) { return n < 0 ? 0 : (n > 32 ? 32 : n); }

// The option class an open mode gives.
int32_t ModeClass(int32_t mode) {
  if (mode & XO_INPUT) return 1;
  if (mode & XO_OUTPUT) return 2;
  if (mode & (XO_UPDATE2 | XO_UPDATE)) return 3;
  return 4;
}

// The three-part name of a table leaf with member type `type`.
FNAME3 LeafName(const SQLOP* t, const char* type) {
  FNAME3 fn;
  memset(&fn, 0, sizeof fn);
  memcpy(fn.lib.libref, t->u.tleaf.lib, 8);
  int32_t n = Clamp32(t->u.tleaf.memlen);
  memset(fn.mem.name, ' ', sizeof fn.mem.name);
  memcpy(fn.mem.name, t->u.tleaf.mem, (size_t)n);
  fn.mem.len = (int16_t)n;
  memcpy(fn.type, type, 8);
  return fn;
}

int32_t NameLen(const SQLOP* n) { return Clamp32(n->u.vleaf.namelen); }

// A format leaf into a 32-character name, width and decimals.
void TakeFormat(const SQLOP* f, char* name32, int16_t* w, int16_t* d) {
  memset(name32, ' ', 32);
  memcpy(name32, f->u.fmt.name, (size_t)Clamp32(f->u.fmt.namelen));
  *w = f->u.fmt.wid;
  *d = f->u.fmt.ndec;
}

bool Blank32(const char* name32) { return name32[0] == '\0' || name32[0] == ' '; }

// Steps 3 and 4 of a column definition: the format or informat `f` on the
// column, refused (a warning) when its kind is not the column's.
void ApplyFormat(SQL_GCB* gcb, const SQLOP* f, NAMESTR* nam, bool informat) {
  if (sqlisnull(f) || f->code != SQL_FMT) return;
  const bool dollar = f->u.fmt.namelen > 0 && f->u.fmt.name[0] == '$';
  const int32_t fl = Clamp32(f->u.fmt.namelen);
  int32_t msg = 0;
  if (nam->ntype == 2 && !dollar) msg = informat ? 161 : 159;
  if (nam->ntype == 1 && dollar) msg = informat ? 162 : 160;
  if (msg) {
    xpmlog(3, msg, (int)nam->namelen, nam->name_p, fl, f->u.fmt.name);
    gcb->preprc |= SQL_PRE_WARN;
    return;
  }
  if (informat)
    TakeFormat(f, nam->niform, &nam->nifl, &nam->nifd);
  else
    TakeFormat(f, nam->nform, &nam->nfl, &nam->nfd);
}

// The stated length of a type node (its LITN child), or -1.
int32_t StatedLength(const SQLOP* type) {
  const SQLOP* n = sqlnarg(type) > 0 ? type->u.node.arg[0] : nullptr;
  if (sqlisnull(n) || n->code != SQL_LITN) return -1;
  double v = n->u.nleaf.nbr;
  if (!(v >= 1) || v > 32767) return -1;
  return (int32_t)v;
}

// A character length the type node states outside 1..32767 (the longest
// column a row holds): message 158 with the column and the length; true
// when it was refused.  No stated length is the default of 8.
bool BadCharLength(const SQLOP* type, const NAMESTR* nam) {
  const SQLOP* n = sqlnarg(type) > 0 ? type->u.node.arg[0] : nullptr;
  if (sqlisnull(n) || n->code != SQL_LITN) return false;
  const double v = n->u.nleaf.nbr;
  if (v >= 1 && v < 32768) return false;
  char text[32];
  snprintf(text, sizeof text, "%.15g", v);
  xpmlog(3, 158, (int)nam->namelen, nam->name_p, text);
  return true;
}

}  // namespace

// ------------------------------------------------------------ shared

void sqldmlib(const char* lib8, char out[9]) {
  int n = 8;
  while (n > 0 && (lib8[n - 1] == ' ' || lib8[n - 1] == '\0')) --n;
  memcpy(out, lib8, (size_t)n);
  out[n] = '\0';
}

bool sqldmsame(const char* a, int32_t alen, const char* b, int32_t blen) {
  if (alen != blen || !a || !b) return false;
  for (int32_t i = 0; i < alen; ++i)
    if (toupper((unsigned char)a[i]) != toupper((unsigned char)b[i])) return false;
  return true;
}

VARLIST* sqldmfind(VARLIST* head, const char* name, int32_t len) {
  for (VARLIST* v = head; v; v = v->next)
    if (!v->drop && sqldmsame(v->nam.name_p, v->nam.namelen, name, len)) return v;
  return nullptr;
}

VARLIST* sqldmvar(SQL_GCB* gcb, int32_t extra) {
  return static_cast<VARLIST*>(sqlmem(gcb, (int64_t)sizeof(VARLIST) + extra, 0));
}

const char* sqldmopt(SQL_GCB* gcb, const SQLOP* t) {
  if (!t || !t->u.tleaf.opt || t->u.tleaf.optlen < 1) return nullptr;
  char* text = static_cast<char*>(sqlmem(gcb, t->u.tleaf.optlen + 1, 0));
  memcpy(text, t->u.tleaf.opt, (size_t)t->u.tleaf.optlen);
  return text;
}

int32_t my_open(SQL_GCB* gcb, SQLOP* t, const char* opt, XO_FID** fid, XOPNSTR* opn, int32_t env, int32_t dkr) {
  *fid = nullptr;
  if (t) {
    FNAME3 fn = LeafName(t, opn->name.type);
    memcpy(opn->name.lib.libref, fn.lib.libref, 8);
    opn->name.mem = fn.mem;
    if (t->u.tleaf.pw) memcpy(opn->auth, t->u.tleaf.pw, sizeof opn->auth);
  }
  opn->obs = -1;
  opn->maxrc = 1;
  if (opt) {
    const int32_t cls = env ? env : ModeClass(opn->opnmode);
    int32_t rc = xoopt(cls, opt, opn);
    if (rc < 0 && cls == 4) xoopt(ModeClass(opn->opnmode), opt, opn);
    if (rc < 0) {
      memset(opn->auth, 0, sizeof opn->auth);
      sqlxvmm(gcb, rc);
      return -1;
    }
    if (dkr) opn->dkrptr = nullptr;
  }
  int32_t rc = xoopen(fid, opn);
  // The passwords have done their work: none stays in the request.
  memset(opn->auth, 0, sizeof opn->auth);
  if (rc < 0) {
    if (*fid) xoclose(*fid, 0);
    *fid = nullptr;
    sqlxvmm(gcb, rc);
    if ((rc & 0xFFFFFF) == kMissingTable) return -2;
    // Engines tell a missing member in words of their own: asked again.
    FNAME3 fn = opn->name;
    return (xdfxst(&fn) & XD_ST_MASK) == XD_ST_ABSENT ? -2 : -1;
  }
  if (rc > 0) {
    xprlog(rc);
    gcb->preprc |= SQL_PRE_WARN;
  }
  return 0;
}

int32_t modify_var(SQL_GCB* gcb, SQLOP* cdef, NAMESTR* nam, int32_t isnew) {
  SQLOP* name = cdef->u.node.arg[0];
  if (isnew) {
    nam->name_p = name->u.vleaf.name;
    nam->namelen = (int16_t)NameLen(name);
  }
  int32_t err = 0;
  const int32_t narg = sqlnarg(cdef);
  SQLOP* type = narg > 1 ? cdef->u.node.arg[1] : nullptr;
  const int16_t code = sqlisnull(type) ? 0 : type->code;
  switch (code) {
    case SQL_CDCH: {
      if (isnew) {
        nam->ntype = 2;
        nam->nlng = 8;
      } else if (nam->ntype != 2) {
        xpmlog(3, 145, (int)nam->namelen, nam->name_p);
        err = 1;
      }
      if (BadCharLength(type, nam)) {
        err = 1;
        break;
      }
      int32_t len = StatedLength(type);
      if (len > 0) nam->nlng = len;
      break;
    }
    case SQL_CDDT:
      if (Blank32(nam->nform)) {
        memset(nam->nform, ' ', sizeof nam->nform);
        memcpy(nam->nform, "DATE", 4);
      }
      if (Blank32(nam->niform)) {
        memset(nam->niform, ' ', sizeof nam->niform);
        memcpy(nam->niform, "DATE", 4);
      }
      [[fallthrough]];
    case SQL_CDIN:
    case SQL_CDDE:
    case SQL_CDRL:
      if (isnew) {
        nam->ntype = 1;
        nam->nlng = 8;
        int32_t len = StatedLength(type);
        if ((gcb->opt.opt & kShortNum) && len > 0) nam->nlng = len;
      } else if (nam->ntype != 1) {
        xpmlog(3, 146, (int)nam->namelen, nam->name_p);
        err = 1;
      }
      break;
    default:
      break;
  }
  if (narg > 4) ApplyFormat(gcb, cdef->u.node.arg[4], nam, false);
  if (narg > 5) ApplyFormat(gcb, cdef->u.node.arg[5], nam, true);
  SQLOP* label = narg > 6 ? cdef->u.node.arg[6] : nullptr;
  if (!sqlisnull(label) && (label->code == SQL_LITC || label->code == SQL_LABL)) {
    nam->label_p = label->u.cleaf.c;
    nam->nlablen = (int16_t)(label->u.cleaf.leng < 0 ? 0 : (label->u.cleaf.leng > 256 ? 256 : label->u.cleaf.leng));
  }
  return err;
}

// ------------------------------------------------------------ dispatch

int32_t sqlcrea(SQL_GCB* gcb) {
  SQLOP* root = gcb->sqltree;
  if (!root) return 0;
  if (Traced(gcb)) {
    xpmlog(3, 172);
    sqltrep(gcb, root);
  }
  SQLOP* t = root->code == SQL_SALT ? root : sqwget(root, 0);
  const int32_t code = sqlisnull(t) ? 0 : t->code;
  int32_t rc;
  switch (code) {
    case SQL_SALT: rc = alt_table(gcb, t); break;
    case SQL_CTBL: rc = cr_table(gcb, t); break;
    case SQL_CVEW: rc = cr_view(gcb, t); break;
    case SQL_CUNX:
    case SQL_CIND: rc = cr_index(gcb, t, code); break;
    default:
      xpslog("%1zCREATE: what? (%d).", code);
      rc = -1;
      break;
  }
  if (rc != 0) gcb->preprc |= SQL_PRE_ERROR;
  return rc;
}

void sqldrop(SQL_GCB* gcb) {
  SQLOP* root = gcb->sqltree;
  if (!root) return;
  if (Traced(gcb)) {
    xpmlog(3, 149);
    sqltrep(gcb, root);
  }
  const int32_t items = sqlnarg(root);
  for (int32_t i = 0; i < items; ++i) {
    SQLOP* item = sqwget(root, i);
    if (sqlisnull(item)) continue;
    const char* type;
    const char* word;
    if (item->code == SQL_DIND) {
      dr_index(gcb, item);
      continue;
    } else if (item->code == SQL_DTBL) {
      type = "DATA    ";
      word = "Table";
    } else if (item->code == SQL_DVEW) {
      type = "VIEW    ";
      word = "View";
    } else {
      gcb->preprc |= SQL_PRE_ERROR;
      continue;
    }
    const int32_t n = sqlnarg(item);
    for (int32_t j = 0; j < n; ++j) {
      SQLOP* c = sqwget(item, j);
      // Anything but a table leaf names no member: its fields are not a
      // library and member name, so nothing is deleted for it.
      if (sqlisnull(c) || c->code != SQL_TABL) {
        xpslog("%1zdrop expects TABL.");
        gcb->preprc |= SQL_PRE_ERROR;
        continue;
      }
      FNAME3 fn;
      int32_t rc = sqldmdel(c, type, &fn);
      // The message names the default library of a member named without one.
      if (fn.lib.libref[0] == ' ' || fn.lib.libref[0] == '\0') xhgetdeflib(fn.lib.libref);
      char lib[9];
      sqldmlib(fn.lib.libref, lib);
      const int32_t ml = Clamp32(fn.mem.len);
      if (rc != 0) {
        xprlog(rc);
        xpmlog(3, 150, word, lib, ml, fn.mem.name);
        // A member that is not there is an error of the statement, as
        // every other failure; other notes of the engine are warnings.
        const bool absent = (rc & XD_ST_MASK) == XD_ST_ABSENT;
        gcb->preprc |= rc < 0 || absent ? SQL_PRE_ERROR : SQL_PRE_WARN;
      } else {
        xpmlog(3, 151, word, lib, ml, fn.mem.name);
      }
    }
  }
}

int32_t sqldmdel(const SQLOP* t, const char* type, FNAME3* fn) {
  *fn = LeafName(t, type);
  WC_AUTH auth[3];
  memset(auth, 0, sizeof auth);
  WC_AUTH* pw = nullptr;
  if (t->u.tleaf.pw) {
    memcpy(auth[2].pw, t->u.tleaf.pw + 16, sizeof auth[2].pw);
    pw = auth;
  }
  const int32_t rc = xddel(fn, pw);
  memset(auth, 0, sizeof auth);  // the password leaves no copy behind
  return rc;
}

// ------------------------------------------------------------ CREATE TABLE

namespace {

// A LIKE list: the columns of each table appended to the list (the first
// of a name wins).  false when a table could not be read.
bool LikeList(SQL_GCB* gcb, SQLOP* like, VARLIST*** tail, VARLIST** head) {
  bool ok = true;
  const int32_t n = sqlnarg(like);
  for (int32_t i = 0; i < n && ok; ++i) {
    SQLOP* t = sqwget(like, i);
    if (sqlisnull(t) || t->code != SQL_TABL) continue;
    XOPNSTR opn;
    memset(&opn, 0, sizeof opn);
    memset(opn.name.type, ' ', sizeof opn.name.type);
    opn.opnmode = XO_INPUT;
    XO_FID* fid = nullptr;
    int32_t count = 0;
    if (my_open(gcb, t, sqldmopt(gcb, t), &fid, &opn, 0, 0) != 0) {
      ok = false;
      break;
    }
    if (sqlxvmm(gcb, xvallv(fid, &count))) {
      ok = false;
      sqlxvmm(gcb, xoclose(fid, 0));
      break;
    }
    for (int32_t c = 1; c <= count; ++c) {
      NAMESTR* src = nullptr;
      if (sqlxvmm(gcb, xvname(fid, c, &src)) || !src) {
        ok = false;
        break;
      }
      const int32_t nl = Clamp32(src->namelen);
      if (sqldmfind(*head, src->name_p, nl)) {
        xpmlog(3, 147, nl, src->name_p);
        continue;
      }
      const int32_t ll = src->label_p ? (src->nlablen < 0 ? 0 : (src->nlablen > 256 ? 256 : src->nlablen)) : 0;
      VARLIST* v = sqldmvar(gcb, nl + ll + 2);
      v->nam = *src;
      memcpy(v->buffer, src->name_p, (size_t)nl);
      v->nam.name_p = v->buffer;
      v->nam.namelen = (int16_t)nl;
      if (ll > 0) {
        memcpy(v->buffer + nl + 1, src->label_p, (size_t)ll);
        v->nam.label_p = v->buffer + nl + 1;
      } else {
        v->nam.label_p = nullptr;
      }
      v->nam.nlablen = (int16_t)ll;
      v->nam.nflags &= ~(int64_t)0x1C;
      v->nam.nklink = nullptr;
      v->nam.nengptr = nullptr;
      **tail = v;
      *tail = &v->next;
    }
    sqlxvmm(gcb, xoclose(fid, 0));
  }
  return ok;
}

// The UNIQUE constraint's column names, the first 8 characters of each.
int32_t UniqueColumns(SQL_GCB* gcb, SQLOP* cuni, XO_IC* ic) {
  const int32_t n = sqlnarg(cuni);
  char* names = static_cast<char*>(sqlmem(gcb, (int64_t)(n > 0 ? n : 1) * 8, 0));
  for (int32_t i = 0; i < n; ++i) {
    SQLOP* c = sqwget(cuni, i);
    memset(names + 8 * i, ' ', 8);
    if (!sqlisnull(c)) memcpy(names + 8 * i, c->u.vleaf.name, (size_t)(NameLen(c) < 8 ? NameLen(c) : 8));
  }
  ic->nvar = n;
  ic->more = names;
  return 0;
}

}  // namespace

int32_t cons_uniq(SQL_GCB* gcb, SQLOP* tt, XO_IC* xoic) {
  xoic->type = xoic->flags = 1;
  return UniqueColumns(gcb, tt, xoic);
}

int32_t cons_check(SQL_GCB*, SQLOP* tt, XO_IC* xoic) {
  xoic->type = xoic->flags = 2;
  xoic->more = sqlnarg(tt) > 0 ? tt->u.node.arg[0] : nullptr;
  return 0;
}

int32_t cr_table(SQL_GCB* gcb, SQLOP* tree) {
  const int32_t narg = sqlnarg(tree);
  SQLOP* last = narg > 0 ? sqwget(tree, narg - 1) : nullptr;
  if (narg < 1) return -1;
  if (!sqlisnull(last) && last->code == SQL_CAS) {
    if (narg != 2) {
      xpmlog(3, 165);
      gcb->preprc |= SQL_PRE_ERROR;
      return -1;
    }
    // The statement becomes the query whose rows fill the table.
    SQLOP* root = gcb->sqltree;
    SQLOP* leaf = tree->u.node.arg[0];
    SQLOP* query = sqlnarg(last) > 0 ? last->u.node.arg[0] : nullptr;
    tree->u.node.arg[0] = nullptr;
    if (sqlnarg(last) > 0) last->u.node.arg[0] = nullptr;
    root->code = SQL_SSEL;
    root->nodeinfo = leaf;
    root->u.node.arg[0] = query;
    sqlfret(gcb, &tree);
    return 2;
  }

  VARLIST* head = nullptr;
  VARLIST** tail = &head;
  bool error = false, colcons = false, tabcons = false;
  for (int32_t i = 1; i < narg && !error; ++i) {
    SQLOP* c = sqwget(tree, i);
    if (sqlisnull(c)) continue;
    if (c->code == SQL_CLKE) {
      if (!LikeList(gcb, c, &tail, &head)) error = true;
    } else if (c->code == SQL_CDEF) {
      const int32_t cn = sqlnarg(c);
      if ((cn > 2 && !sqlisnull(c->u.node.arg[2])) || (cn > 3 && !sqlisnull(c->u.node.arg[3]))) colcons = true;
      SQLOP* name = c->u.node.arg[0];
      VARLIST* v = sqldmfind(head, name->u.vleaf.name, NameLen(name));
      const int32_t isnew = v ? 0 : 1;
      if (!v) {
        v = sqldmvar(gcb, 0);
        xvnamei(&v->nam);
        *tail = v;
        tail = &v->next;
      }
      if (modify_var(gcb, c, &v->nam, isnew)) error = true;
    } else {
      tabcons = true;
    }
  }
  if (error) return -1;
  int32_t ncols = 0;
  for (VARLIST* v = head; v; v = v->next) ++ncols;
  if (ncols == 0) {
    xpmlog(3, 157);
    return -1;
  }

  SQLOP* leaf = tree->u.node.arg[0];
  if (sqlisnull(leaf) || leaf->code != SQL_TABL) return -1;
  XOPNSTR opn;
  memset(&opn, 0, sizeof opn);
  memset(opn.name.type, ' ', sizeof opn.name.type);
  opn.opnmode = XO_OUTPUT;
  XO_FID* fid = nullptr;
  if (my_open(gcb, leaf, sqldmopt(gcb, leaf), &fid, &opn, 0, 0) != 0) return -1;
  XV_PUT* put = nullptr;
  int32_t rc = xvputi(fid, ncols, 0, &put);
  int64_t at = 0;
  for (VARLIST* v = head; v && rc >= 0; v = v->next) {
    rc = xvputd(put, &v->nam, at, nullptr, v->nam.nlng, nullptr, nullptr);
    at += v->nam.nlng;
  }
  bool failed = sqlxvmm(gcb, rc) != 0;
  if (!failed && tabcons) {
    for (int32_t i = 1; i < narg && !failed; ++i) {
      SQLOP* c = sqwget(tree, i);
      if (sqlisnull(c) || c->code != SQL_CONS) continue;
      XO_IC ic;
      memset(&ic, 0, sizeof ic);
      SQLOP* cname = sqlnarg(c) > 0 ? c->u.node.arg[0] : nullptr;
      if (!sqlisnull(cname)) {
        ic.name = cname->u.vleaf.name;
        ic.namelen = NameLen(cname);
      }
      SQLOP* kind = sqlnarg(c) > 1 ? c->u.node.arg[1] : nullptr;
      if (!sqlisnull(kind) && kind->code == SQL_CUNI)
        cons_uniq(gcb, kind, &ic);
      else if (!sqlisnull(kind) && kind->code == SQL_CONS)
        cons_check(gcb, kind, &ic);
      else
        xpslog("%1zSQL: constraint type?");
      if (sqlxvmm(gcb, xocset(fid, &ic))) failed = true;
    }
  }
  if (!failed && (tabcons || colcons)) xpmlog(3, 171);
  if (!failed) {
    failed = sqlxvmm(gcb, xvpute(put)) != 0;
    xvputt(put);
    put = nullptr;
  }
  if (failed) {
    if (put) xvputt(put);
    // The half-made table is discarded.
    sqlxvmm(gcb, xoclose(fid, 1));
    return -1;
  }
  return sqlxvmm(gcb, sqxclom(fid, 0, -1)) ? -1 : 0;
}

// ------------------------------------------------------------ indexes

int32_t cr_index(SQL_GCB* gcb, SQLOP* tree, int32_t flag) {
  SQLOP* iname = sqlnarg(tree) > 0 ? tree->u.node.arg[0] : nullptr;
  if (sqlisnull(iname)) return -1;
  SQLOP* leaf = sqlnarg(tree) > 1 ? tree->u.node.arg[1] : nullptr;
  SQLOP* cols = sqlnarg(tree) > 2 ? tree->u.node.arg[2] : nullptr;
  const int32_t il = NameLen(iname);
  const int32_t ncols = sqlnarg(cols);
  if (ncols < 1) {
    xpmlog(3, 623, il, iname->u.vleaf.name);
    return -1;
  }
  if (sqlisnull(leaf) || leaf->code != SQL_TABL) return -1;
  XOPNSTR opn;
  memset(&opn, 0, sizeof opn);
  memset(opn.name.type, ' ', sizeof opn.name.type);
  opn.opnmode = XO_ATTRCHG | XO_UPDATE2 | XO_UPDATE;
  XO_FID* fid = nullptr;
  int32_t orc = my_open(gcb, leaf, sqldmopt(gcb, leaf), &fid, &opn, 3, 0);
  if (orc == -2) {
    char lib[9];
    sqldmlib(leaf->u.tleaf.lib, lib);
    xpmlog(3, 607, lib, Clamp32(leaf->u.tleaf.memlen), leaf->u.tleaf.mem);
  }
  if (orc != 0) return -1;
  char name32[32];
  memset(name32, ' ', sizeof name32);
  memcpy(name32, iname->u.vleaf.name, (size_t)il);
  const int32_t flags = flag == SQL_CUNX ? 2 : 0;
  int32_t* nums = static_cast<int32_t*>(sqlmem(gcb, (int64_t)ncols * 4, 0));
  bool ok = true;
  for (int32_t i = 0; i < ncols; ++i) {
    SQLOP* c = sqwget(cols, i);
    if (sqlisnull(c) || sqlxvmm(gcb, xvfind(fid, c->u.vleaf.name, NameLen(c), &nums[i], 0)) || nums[i] < 1)
      ok = false;
  }
  if (ok && ncols == 1) {
    SQLOP* c = sqwget(cols, 0);
    if (!sqldmsame(iname->u.vleaf.name, il, c->u.vleaf.name, NameLen(c))) {
      xpmlog(3, 152, il, iname->u.vleaf.name, NameLen(c), c->u.vleaf.name);
      ok = false;
    }
  }
  if (ok) {
    XIKEYSTR* key = nullptr;
    if (sqlxvmm(gcb, xikdef(fid, name32, flags, ncols, nums, &key, 0)) || !key) {
      ok = false;
    } else {
      xpmlog(3, ncols == 1 ? 153 : 154, (int)Clamp32(key->knamel), key->kname);
    }
  }
  if (sqlxvmm(gcb, xoclose(fid, 0))) ok = false;
  return ok ? 0 : -1;
}

void dr_index(SQL_GCB* gcb, SQLOP* tree) {
  SQLOP* names = tree->u.node.arg[0];
  SQLOP* leaf = sqlnarg(tree) > 1 ? tree->u.node.arg[1] : nullptr;
  if (sqlisnull(leaf) || leaf->code != SQL_TABL) {
    gcb->preprc |= SQL_PRE_ERROR;
    return;
  }
  XOPNSTR opn;
  memset(&opn, 0, sizeof opn);
  memset(opn.name.type, ' ', sizeof opn.name.type);
  opn.opnmode = XO_ATTRCHG | XO_UPDATE2 | XO_UPDATE;
  XO_FID* fid = nullptr;
  if (my_open(gcb, leaf, sqldmopt(gcb, leaf), &fid, &opn, 3, 0) != 0) {
    gcb->preprc |= SQL_PRE_ERROR;
    return;
  }
  XIKEYSTR* list = nullptr;
  if (sqlxvmm(gcb, xikobtn(fid, &list))) {
    gcb->preprc |= SQL_PRE_ERROR;
    sqlxvmm(gcb, xoclose(fid, 0));
    return;
  }
  const int32_t n = sqlnarg(names);
  for (int32_t i = 0; i < n; ++i) {
    SQLOP* nm = sqwget(names, i);
    if (sqlisnull(nm)) continue;
    char name32[32];
    memset(name32, ' ', sizeof name32);
    memcpy(name32, nm->u.vleaf.name, (size_t)NameLen(nm));
    XIKEYSTR* k = list;
    while (k && !sqldmsame(k->kname, Clamp32(k->knamel), nm->u.vleaf.name, NameLen(nm))) k = k->next;
    if (k) {
      // The list may change when an index goes: it is read again.
      if (sqlxvmm(gcb, xikdrop(fid, k)) == 0) xpmlog(3, 155, name32);
      list = nullptr;
      if (sqlxvmm(gcb, xikobtn(fid, &list))) gcb->preprc |= SQL_PRE_ERROR;
    } else {
      gcb->preprc |= SQL_PRE_WARN;
      xpmlog(3, 156, name32);
    }
  }
  sqlxvmm(gcb, xoclose(fid, 0));
}
