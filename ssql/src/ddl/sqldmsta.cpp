// ALTER TABLE (sqldmst.h): column attributes changed in place, or the
// table rewritten under a temporary name and put in place of the old one.
//
// Putting the new table in place never loses the old one: the old member
// is first renamed to a backup name, the new one renamed to the table's
// name, and only then is the backup deleted.  A failing rename puts the
// old name back; until the backup is deleted the old rows are whole under
// one of the two names.
#include <cstdio>
#include <cstring>

#include "hs.h"
#include "sqldisp.h"
#include "sqldmst.h"
#include "sqlstr.h"
#include "sqxcmp.h"
#include "sqxstr.h"
#include "xd.h"
#include "xik.h"
#include "xv.h"
#include "yp.h"

namespace {

constexpr int32_t kModeIndex = XO_ATTRCHG | XO_UPDATE2 | XO_UPDATE;  // 0xC008
constexpr int32_t kMaxTemp = 9999;

int32_t Clamp32(int32_t n) { return n < 0 ? 0 : (n > 32 ? 32 : n); }

// The statement's table, for its messages.
struct Target {
  char lib[9];
  int32_t len;
  const char* mem;
};

bool HasConstraint(const SQLOP* cdef) {
  const int32_t n = sqlnarg(cdef);
  return (n > 2 && !sqlisnull(cdef->u.node.arg[2])) || (n > 3 && !sqlisnull(cdef->u.node.arg[3]));
}

// The list entry named by an ALTA child (its NAME leaf) or an ALTD leaf.
VARLIST* Named(VARLIST* head, const SQLOP* name) {
  return sqldmfind(head, name->u.vleaf.name, Clamp32(name->u.vleaf.namelen));
}

// Member name `prefix` and the number `n` (1 to 9999), with its full
// length, so that each candidate is a different member.
void TempName(const char* prefix, int32_t n, U_SNAME* mem) {
  char text[16];
  int len = snprintf(text, sizeof text, "%s%d", prefix, n);
  memset(mem->name, ' ', sizeof mem->name);
  memcpy(mem->name, text, (size_t)len);
  mem->len = (int16_t)len;
}

// The first name `prefix`n of fn's library that no member has; false when
// all are taken.
bool FreeName(FNAME3* fn, const char* prefix) {
  for (int32_t n = 1; n <= kMaxTemp; ++n) {
    TempName(prefix, n, &fn->mem);
    FNAME3 probe = *fn;
    if (xdfxst(&probe) != 0) return true;
  }
  return false;
}

// The index list of the source as KEYLIST entries, each pushed at the
// front.
int32_t KeyList(SQL_GCB* gcb, XO_FID* src, KEYLIST** keys) {
  XIKEYSTR* list = nullptr;
  int32_t rc = xikobtn(src, &list);
  if (sqlxvmm(gcb, rc)) return -1;
  for (XIKEYSTR* k = list; k; k = k->next) {
    if (k->keyparts < 1) continue;
    auto* e = static_cast<KEYLIST*>(sqlmem(gcb, sizeof(KEYLIST), 0));
    memset(e->name, ' ', sizeof e->name);
    memcpy(e->name, k->kname, (size_t)Clamp32(k->knamel));
    e->flags = k->keyflags;
    e->nvar = k->keyparts;
    e->var = static_cast<int32_t*>(sqlmem(gcb, (int64_t)k->keyparts * 4, 0));
    e->varnm = static_cast<char(*)[32]>(sqlmem(gcb, (int64_t)k->keyparts * 32, 0));
    for (int32_t j = 0; j < k->keyparts; ++j) {
      memset(e->varnm[j], ' ', 32);
      const NAMESTR* c = xikpart(k, j)->knamptr;
      if (c && c->name_p) memcpy(e->varnm[j], c->name_p, (size_t)Clamp32(c->namelen));
    }
    e->next = *keys;
    *keys = e;
  }
  return 0;
}

// The length of a blank-padded 32-character name.
int32_t PaddedLen(const char* name32) {
  int32_t n = 32;
  while (n > 0 && name32[n - 1] == ' ') --n;
  return n;
}

// The source's sort order mapped on the output's columns, up to the first
// column the output lacks: 0, or -1 when setting it failed.
int32_t KeepSortOrder(SQL_GCB* gcb, XO_FID* src, XO_FID* out, const XO_SORT_ORDER& so, const XOPNSTR& sopn) {
  if (so.count < 1 || !so.list || sopn.sortordr) return 0;
  const int32_t* cols = static_cast<const int32_t*>(so.list);
  int32_t* mapped = static_cast<int32_t*>(sqlmem(gcb, (int64_t)so.count * 4, 0));
  int32_t n = 0;
  for (; n < so.count; ++n) {
    int32_t c = cols[n] < 0 ? -cols[n] : cols[n];
    NAMESTR* v = nullptr;
    if (c < 1 || xvname(src, c, &v) != 0 || !v) break;
    int32_t num = 0;
    if (xvfind(out, v->name_p, Clamp32(v->namelen), &num, 0) != 0 || num < 1) break;
    mapped[n] = cols[n] < 0 ? -num : num;
  }
  if (n == 0) return 0;
  XO_SORT_ORDER set = so;
  set.count = n;
  set.list = mapped;
  return sqlxvmm(gcb, xoinfo(out, 57, &set)) ? -1 : 0;
}

// Copies every row of the source into the output through the compiled get
// and put of the columns kept: 0, or -1 (message 148).
int32_t CopyRows(SQL_GCB* gcb, XO_FID* src, XO_FID* out, XV_GET* get, XV_PUT* put, char* stage,
                 const Target& t) {
  int32_t rc = 0;
  for (;;) {
    // The layer's fast entries hand the loop over to the engine's.
    char* rec = nullptr;
    rc = yogetn(src, &rec);
    if ((rc & 0xFFFFFF) == 0x10001 && rc >= 0) {
      rc = 0;
      break;
    }
    if (rc != 0) break;
    rc = xvget(get, stage);
    if (rc == 0) rc = xvput(put, stage);
    if (rc != 0) break;
    rc = yyoadd(out, nullptr);
    if (rc < 0) break;
    rc = 0;
  }
  if (rc == 0) return 0;
  sqlxvmm(gcb, rc);
  xpmlog(3, 148, t.lib, t.len, t.mem);
  return -1;
}

// Opens the table named fn in mode `mode` without options.
int32_t OpenNamed(SQL_GCB* gcb, const FNAME3& fn, int32_t mode, XO_FID** fid) {
  XOPNSTR opn;
  memset(&opn, 0, sizeof opn);
  opn.name = fn;
  opn.opnmode = mode;
  return my_open(gcb, nullptr, nullptr, fid, &opn, 0, 0);
}

// The indexes of the key list defined again on the output (its columns
// looked up by name; an index one of whose columns is gone is skipped).
int32_t Reindex(SQL_GCB* gcb, XO_FID* out, KEYLIST* keys) {
  for (KEYLIST* k = keys; k; k = k->next) {
    bool all = true;
    for (int32_t j = 0; j < k->nvar && all; ++j)
      if (xvfind(out, k->varnm[j], PaddedLen(k->varnm[j]), &k->var[j], 0) != 0 || k->var[j] < 1) all = false;
    if (!all) continue;
    XIKEYSTR* made = nullptr;
    if (sqlxvmm(gcb, xikdef(out, k->name, k->flags, k->nvar, k->var, &made, 0))) return -1;
  }
  return 0;
}

// Renames member `from` to `to`: the status, logged.
int32_t Rename(SQL_GCB* gcb, const FNAME3& from, const FNAME3& to) {
  FNAME3 a = from, b = to;
  return sqlxvmm(gcb, xdren(&a, &b, nullptr));
}

// Puts the temporary member `tmp` in place of `src`: the source renamed to
// a backup name, the temporary member to the source's name, the backup
// deleted.  When a step fails the names are put back as they were (the
// temporary member then holds the new table, which the caller deletes).
// 0, or -1 with the table under its own name as it was.
int32_t Replace(SQL_GCB* gcb, const FNAME3& srcfn, const FNAME3& tmpfn) {
  FNAME3 backup = srcfn;
  if (!FreeName(&backup, "SQB_")) return -1;
  if (Rename(gcb, srcfn, backup)) return -1;
  if (Rename(gcb, tmpfn, srcfn)) {
    Rename(gcb, backup, srcfn);
    return -1;
  }
  FNAME3 old = backup;
  if (sqlxvmm(gcb, xddel(&old, nullptr)) == 0) return 0;
  if (Rename(gcb, srcfn, tmpfn) == 0) Rename(gcb, backup, srcfn);
  return -1;
}

}  // namespace

int32_t alt_modify(SQL_GCB* gcb, SQLOP* tree, XO_FID* fidin, VARLIST* varhead) {
  const int32_t narg = sqlnarg(tree);
  for (int32_t i = 1; i < narg; ++i) {
    SQLOP* c = sqwget(tree, i);
    if (sqlisnull(c)) continue;
    if (c->code == SQL_ALTD) return 0;
    if (c->code != SQL_ALTA) continue;
    for (int32_t j = 0; j < sqlnarg(c); ++j) {
      SQLOP* d = sqwget(c, j);
      if (sqlisnull(d)) continue;
      VARLIST* v = Named(varhead, d->u.node.arg[0]);
      if (!v) return 0;
      SQLOP* type = sqlnarg(d) > 1 ? d->u.node.arg[1] : nullptr;
      if (!sqlisnull(type) && type->code == SQL_CDCH && sqlnarg(type) > 0) {
        SQLOP* len = type->u.node.arg[0];
        if (!sqlisnull(len) && len->code == SQL_LITN && (int32_t)len->u.nleaf.nbr != v->nam.nlng) return 0;
      }
    }
  }
  // An engine that cannot change a column's attributes in place answers
  // an unchanged description so: the table is rewritten instead, before
  // any definition was applied here.
  VARLIST* probe = nullptr;
  for (int32_t i = 1; i < narg && !probe; ++i) {
    SQLOP* c = sqwget(tree, i);
    if (sqlisnull(c) || c->code != SQL_ALTA) continue;
    for (int32_t j = 0; j < sqlnarg(c) && !probe; ++j) {
      SQLOP* d = sqwget(c, j);
      if (!sqlisnull(d)) probe = Named(varhead, d->u.node.arg[0]);
    }
  }
  if (probe) {
    int32_t rc = xvnameu(fidin, probe->nvar0, &probe->nam);
    if (rc == XH_RC_NOTSUP) return 0;
    if (sqlxvmm(gcb, rc)) return 2;
  }
  int32_t err = 0;
  bool cons = false;
  for (int32_t i = 1; i < narg; ++i) {
    SQLOP* c = sqwget(tree, i);
    if (sqlisnull(c)) continue;
    if (c->code == SQL_CDEF) cons = true;
    if (c->code != SQL_ALTA) continue;
    for (int32_t j = 0; j < sqlnarg(c); ++j) {
      SQLOP* d = sqwget(c, j);
      if (!sqlisnull(d) && modify_var(gcb, d, &Named(varhead, d->u.node.arg[0])->nam, 0)) err = 1;
    }
  }
  if (err) return 2;
  for (int32_t i = 1; i < narg; ++i) {
    SQLOP* c = sqwget(tree, i);
    if (sqlisnull(c) || c->code != SQL_ALTA) continue;
    for (int32_t j = 0; j < sqlnarg(c); ++j) {
      SQLOP* d = sqwget(c, j);
      if (sqlisnull(d)) continue;
      VARLIST* v = Named(varhead, d->u.node.arg[0]);
      if (sqlxvmm(gcb, xvnameu(fidin, v->nvar0, &v->nam))) return 2;
      if (HasConstraint(d)) cons = true;
    }
  }
  if (cons) xpmlog(3, 171);
  return 1;
}

namespace {

// Opens the statement's table for the change and checks that it is a data
// member; names its library as the layer resolved it in `t`: 0, or -1 (the
// table closed again).
int32_t OpenSource(SQL_GCB* gcb, SQLOP* leaf, const char* opt, Target& t, XOPNSTR& sopn, XO_FID** src) {
  memset(&sopn, 0, sizeof sopn);
  memset(sopn.name.type, ' ', sizeof sopn.name.type);
  sopn.opnmode = kModeIndex;
  int32_t orc = my_open(gcb, leaf, opt, src, &sopn, 4, 0);
  if (orc == -2) xpmlog(3, 609, t.lib, t.len, t.mem);
  if (orc != 0) return -1;
  // The library as the layer resolved it names the table from here on.
  sqldmlib(sopn.name.lib.libref, t.lib);
  char memtype[8];
  if (xoinfo(*src, 46, memtype) != 0 || memcmp(memtype, "DATA    ", 8) != 0) {
    xpmlog(3, 609, t.lib, t.len, t.mem);
    sqlxvmm(gcb, xoclose(*src, 0));
    return -1;
  }
  return 0;
}

// Lists the source's columns in the table's order at `*tail`, which is
// left at the list's end: 0, or -1.
int32_t ReadColumns(SQL_GCB* gcb, XO_FID* src, VARLIST*** tail, int32_t* count) {
  if (sqlxvmm(gcb, xvallv(src, count)) != 0) return -1;
  for (int32_t c = 1; c <= *count; ++c) {
    NAMESTR* v = nullptr;
    if (sqlxvmm(gcb, xvname(src, c, &v)) || !v) return -1;
    VARLIST* e = sqldmvar(gcb, 0);
    e->nam = *v;
    e->nvar0 = c;
    **tail = e;
    *tail = &e->next;
  }
  return 0;
}

// Applies the statement's clauses in their order to the column list:
// drops marked, new columns added at `*tail`, attributes changed: 0, or -1.
int32_t ApplyClauses(SQL_GCB* gcb, SQLOP* tree, VARLIST* head, VARLIST*** tail) {
  bool failed = false;
  bool cons = false;
  const int32_t narg = sqlnarg(tree);
  for (int32_t i = 1; i < narg && !failed; ++i) {
    SQLOP* c = sqwget(tree, i);
    if (sqlisnull(c)) continue;
    if (c->code == SQL_CDEF) {
      cons = true;
      continue;
    }
    for (int32_t j = 0; j < sqlnarg(c) && !failed; ++j) {
      SQLOP* d = sqwget(c, j);
      if (sqlisnull(d)) continue;
      if (c->code == SQL_ALTD) {
        VARLIST* v = Named(head, d);
        if (v) {
          v->drop = 1;
        } else {
          xpmlog(3, 163, Clamp32(d->u.vleaf.namelen), d->u.vleaf.name);
          gcb->preprc |= SQL_PRE_WARN;
        }
        continue;
      }
      if (c->code != SQL_ALTA) continue;
      SQLOP* name = d->u.node.arg[0];
      VARLIST* v = Named(head, name);
      const int32_t isnew = v ? 0 : 1;
      if (!v) {
        if (sqlnarg(d) < 2 || sqlisnull(d->u.node.arg[1])) {
          xpmlog(3, 610, Clamp32(name->u.vleaf.namelen), name->u.vleaf.name);
          failed = true;
          break;
        }
        v = sqldmvar(gcb, 0);
        xvnamei(&v->nam);
        **tail = v;
        *tail = &v->next;
      }
      if (modify_var(gcb, d, &v->nam, isnew)) failed = true;
      if (HasConstraint(d)) cons = true;
    }
  }
  if (failed) return -1;
  if (cons) xpmlog(3, 171);
  return 0;
}

// Says that the new table `outfn` could not be written or put in place.
void ToldOutput(const FNAME3& outfn) {
  char tlib[9];
  sqldmlib(outfn.lib.libref, tlib);
  xpmlog(3, 167, tlib, Clamp32(outfn.mem.len), outfn.mem.name);
}

// Makes the source readable and opens the new table, like the source,
// under a free temporary name `*outfn`: 0, or -1 (the source closed).
int32_t OpenOutput(SQL_GCB* gcb, XO_FID* src, const char* opt, const Target& t, INFOSTR& info, FNAME3* outfn,
                   XO_FID** out) {
  // The source is read from here on; an engine that cannot reopen it reads
  // the rows in the open it has.
  int32_t rrc = xoreopn(src, XO_INPUT);
  if (rrc < 0 && rrc != XH_RC_NOTSUP) {
    sqlxvmm(gcb, rrc);
    sqlxvmm(gcb, xoclose(src, 0));
    return -1;
  }
  memset(&info, 0, sizeof info);
  if (sqlxvmm(gcb, xoinfo(src, 1, &info))) {
    sqlxvmm(gcb, xoclose(src, 0));
    return -1;
  }
  XOPNSTR oopn;
  memset(&oopn, 0, sizeof oopn);
  oopn.name = *outfn;
  oopn.opnmode = XO_OUTPUT;
  memcpy(oopn.type, info.type, sizeof oopn.type);
  oopn.label = info.label;
  memcpy(oopn.compress, info.compress, sizeof oopn.compress);
  oopn.e = info.e;
  oopn.pagesize = info.bufsize;
  oopn.reuse = (info.flags & 0x800) ? 'R' : 'N';
  oopn.firstobs = 1;

  // The new table is always written under a temporary name: the source
  // is held open while its rows are copied, and an output of its own name
  // would replace it before the copy is known to be whole.
  if (!FreeName(outfn, "SQ_")) {
    xpmlog(3, 601, t.lib, t.len, t.mem);
    sqlxvmm(gcb, xoclose(src, 0));
    return -1;
  }
  oopn.name = *outfn;
  if (my_open(gcb, nullptr, opt, out, &oopn, 4, 1) != 0) {
    ToldOutput(*outfn);
    sqlxvmm(gcb, xoclose(src, 0));
    return -1;
  }
  return 0;
}

// Describes the kept columns to the output and copies the rows through a
// staging row of them, one after the other; closes the source, and the
// output when the copy failed: 0, or -1.
int32_t CopyTable(SQL_GCB* gcb, XO_FID* src, XO_FID* out, VARLIST* head, const INFOSTR& info,
                  const XOPNSTR& sopn, const Target& t, const FNAME3& outfn, int32_t* nkept) {
  int64_t width = 0;
  *nkept = 0;
  for (VARLIST* v = head; v; v = v->next)
    if (!v->drop) {
      ++*nkept;
      width += v->nam.nlng;
    }
  XV_GET* get = nullptr;
  XV_PUT* put = nullptr;
  char* stage = static_cast<char*>(sqlmem(gcb, width > 0 ? width : 1, 0));
  int32_t rc = xvgeti(src, *nkept, &get);
  if (rc == 0) rc = xvputi(out, *nkept, 0, &put);
  int64_t at = 0;
  for (VARLIST* v = head; v && rc == 0; v = v->next) {
    if (v->drop) continue;
    if (v->nvar0 > 0) {
      rc = xvgetd(get, v->nvar0, at, nullptr, v->nam.nlng, 0, nullptr, nullptr);
    } else if (v->nam.ntype == 2) {
      memset(stage + at, ' ', (size_t)v->nam.nlng);
    } else {
      SQXSYM miss;
      memset(&miss, 0, sizeof miss);
      miss.l.type = 1;
      miss.l.leng = (int16_t)v->nam.nlng;
      miss.buf_off = at;
      if (sqxmbuf(stage, &miss, 1) != 0) rc = XH_RC_BADARG;
    }
    if (rc == 0) rc = xvputd(put, &v->nam, at, nullptr, v->nam.nlng, nullptr, nullptr);
    at += v->nam.nlng;
  }
  if (rc == 0) rc = xvgete(get);
  if (rc == 0) rc = xvpute(put);
  bool failed = sqlxvmm(gcb, rc) != 0;
  if (!failed) failed = KeepSortOrder(gcb, src, out, info.sortedby, sopn) != 0;
  if (!failed) failed = CopyRows(gcb, src, out, get, put, stage, t) != 0;
  if (put) xvputt(put);
  if (get) xvgett(get);
  sqlxvmm(gcb, xoclose(src, 0));
  if (failed) {
    ToldOutput(outfn);
    // The partly written output is discarded.
    sqlxvmm(gcb, xoclose(out, 256));
    return -1;
  }
  return 0;
}

// Builds the indexes again on the written output, closes it and puts it
// in place of the source; a failure deletes it: 0, or -1.
int32_t IndexAndReplace(SQL_GCB* gcb, XO_FID* out, KEYLIST* keys, const FNAME3& srcfn, const FNAME3& outfn) {
  bool failed;
  int32_t reopen = keys ? xoreopn(out, kModeIndex) : 0;
  if (!keys) {
    failed = sqlxvmm(gcb, xoclose(out, 0)) != 0;
    out = nullptr;
  } else if (reopen == XH_RC_NOTSUP) {
    // The engine puts an output in place at its close: the new member is
    // opened again for its indexes.
    failed = sqlxvmm(gcb, xoclose(out, 0)) != 0;
    out = nullptr;
    if (!failed) failed = OpenNamed(gcb, outfn, kModeIndex, &out) != 0;
  } else {
    failed = sqlxvmm(gcb, reopen) != 0;
  }
  if (!failed && keys) failed = Reindex(gcb, out, keys) != 0;
  if (out && sqlxvmm(gcb, xoclose(out, failed ? 256 : 0))) failed = true;
  if (!failed) failed = Replace(gcb, srcfn, outfn) != 0;
  if (failed) {
    FNAME3 gone = outfn;
    if (xdfxst(&gone) == 0) sqlxvmm(gcb, xddel(&gone, nullptr));
    ToldOutput(outfn);
    return -1;
  }
  return 0;
}

}  // namespace

int32_t alt_table(SQL_GCB* gcb, SQLOP* tree) {
  SQLOP* leaf = sqlnarg(tree) > 0 ? tree->u.node.arg[0] : nullptr;
  if (sqlisnull(leaf) || leaf->code != SQL_TABL) return -1;
  Target t;
  sqldmlib(leaf->u.tleaf.lib, t.lib);
  t.len = Clamp32(leaf->u.tleaf.memlen);
  t.mem = leaf->u.tleaf.mem;

  const char* opt = sqldmopt(gcb, leaf);
  XOPNSTR sopn;
  XO_FID* src = nullptr;
  if (OpenSource(gcb, leaf, opt, t, sopn, &src) != 0) return -1;
  const FNAME3 srcfn = sopn.name;

  int32_t count = 0;
  VARLIST* head = nullptr;
  VARLIST** tail = &head;
  if (ReadColumns(gcb, src, &tail, &count) != 0) {
    sqlxvmm(gcb, xoclose(src, 0));
    return -1;
  }

  if (!opt) {
    int32_t m = alt_modify(gcb, tree, src, head);
    if (m == 1) {
      if (sqlxvmm(gcb, xoclose(src, 0))) return -1;
      xpmlog(3, 529, t.lib, t.len, t.mem, (int)count);
      return 0;
    }
    if (m == 2) {
      sqlxvmm(gcb, xoclose(src, 0));
      return -1;
    }
  }

  KEYLIST* keys = nullptr;
  if (KeyList(gcb, src, &keys) != 0 || ApplyClauses(gcb, tree, head, &tail) != 0) {
    sqlxvmm(gcb, xoclose(src, 0));
    return -1;
  }

  INFOSTR info;
  FNAME3 outfn = srcfn;
  XO_FID* out = nullptr;
  if (OpenOutput(gcb, src, opt, t, info, &outfn, &out) != 0) return -1;
  int32_t nkept = 0;
  if (CopyTable(gcb, src, out, head, info, sopn, t, outfn, &nkept) != 0) return -1;
  if (IndexAndReplace(gcb, out, keys, srcfn, outfn) != 0) return -1;
  xpmlog(3, 529, t.lib, t.len, t.mem, (int)nkept);
  return 0;
}
