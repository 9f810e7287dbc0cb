// Reading stored views: the view member's headers and tree, and the
// expansion of a view into the statement that names it (see sqlview.h).
//
// The member's bytes are outside input: every length taken from them is
// bounded before it drives a read or an allocation.  The member is on the
// statement's list of open members while it is read, so that a statement
// abandoned on the way (out of memory, sqwtget's fatal path) still closes
// it.  No frame here holds an object with a destructor.
#include <strings.h>

#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "darc.h"
#include "hs.h"
#include "sqldisp.h"
#include "sqlgcb.h"
#include "sqlrslv.h"
#include "sqlstr.h"
#include "sqlview.h"
#include "sqwlin.h"
#include "sqxstr.h"
#include "xc.h"
#include "xd.h"
#include "xm.h"
#include "xo.h"
#include "yp.h"

namespace {

constexpr int32_t kNoMember = 0x4000A;
constexpr int32_t kNoMemory = (int32_t)0x80010003;
constexpr int32_t kMaxUses = 10;
constexpr int64_t kTagLen = 5;
// A stored tree larger than this is taken for a damaged length field.
constexpr int64_t kMaxTree = 16 * 1024 * 1024;
// SQL_GCB.flags: the member being read is a materialized view.
constexpr int32_t kGcbMaterialized = 0x8;

// One view met while one statement is resolved (from the caller's pool).
struct VIEWTREE {
  VIEWTREE* next;
  char libname[8];
  char memname[32];  // blank-padded
  int16_t memlen;
  int32_t use_count;
};

bool Traced(const SQL_GCB* gcb) { return (gcb->opt.dbg & SQL_DBG_TRACE) || sqldbg(gcb, "view$"); }

// What the member being read has wrong, for sqlvget's "damaged" answer:
// set by the reader at the failure that refuses the member (static text
// or this buffer).
thread_local const char* tDamage = nullptr;
thread_local char tDamageText[160];

int32_t Damaged(const char* why, int32_t status = SQL_RC_VIEWREAD) {
  if (!tDamage) tDamage = why;
  return status;
}

// The length the tree's first read uses, and the other reading of the
// field (0 when there is none worth trying).
void Lengths(const unsigned char f[4], int64_t* first, int64_t* other) {
  int32_t a;
  memcpy(&a, f, 4);
  const uint32_t b = (uint32_t)f[0] << 24 | (uint32_t)f[1] << 16 | (uint32_t)f[2] << 8 | (uint32_t)f[3];
  const int64_t A = a;
  const int64_t B = (int64_t)b;
  if ((A < 0 && B > 0) || (A > 0 && B > 0 && B < A)) {
    *first = B;
    *other = A > 0 ? A : 0;
  } else {
    *first = A;
    *other = B > 0 ? B : 0;
  }
}

// Where the member's bytes are read from: the open member `xc`, or (xc
// null) `size` bytes at `bytes` that another layer read, from `pos` on.
struct Src {
  XC_FID* xc;
  const char* bytes;
  int64_t size;
  int64_t pos;
};

int32_t SrcPoint(Src* s, int64_t off) {
  if (s->xc) return xcpoint(s->xc, off);
  if (off < 0 || off > s->size) return SQL_RC_VIEWREAD;
  s->pos = off;
  return 0;
}

// 0 with `n` bytes read, else negative (a short member among them).
int32_t SrcRead(Src* s, void* to, int64_t n) {
  if (s->xc) return xcread(s->xc, to, n);
  if (n < 0 || n > s->size - s->pos) return SQL_RC_VIEWREAD;
  memcpy(to, s->bytes + s->pos, (size_t)n);
  s->pos += n;
  return 0;
}

}  // namespace

static int32_t ReadViewHeaderAt(Src* src, SQLVIEW_HDR* vhdr, int64_t* at);

namespace {

// The modification date and time of source `t` (opened for input in its
// own library and closed): 0, or the open's or the request's failure
// (logged; XH_RC_NOLIB for a library that is not assigned).  The owner and group recorded with the source play no part.
int32_t SourceTime(const SQLMV_TABS* t, double* mod) {
  XOPNSTR o;
  memset(&o, 0, sizeof o);
  memcpy(o.name.lib.libref, t->libref, 8);
  memset(o.name.mem.name, ' ', sizeof o.name.mem.name);
  memcpy(o.name.mem.name, t->table.name, (size_t)t->table.len);
  o.name.mem.len = t->table.len;
  memcpy(o.name.type, "DATA    ", 8);
  o.opnmode = XO_INPUT;
  o.maxrc = 1;
  XO_FID* fid = nullptr;
  int32_t rc = xoopen(&fid, &o);
  if (rc < 0 || !fid) {
    if (fid) xoclose(fid, 0);
    // A source in a library this connection has not assigned is refused
    // by the library's name, as a statement naming the source is.
    XHLINFO info;
    memset(&info, 0, sizeof info);
    memcpy(info.libname, t->libref, 8);
    if (xhlinfo(&info) == XH_RC_NOLIB) {
      xpmlog(3, 744, t->libref);
      return XH_RC_NOLIB;
    }
    int ll = 8;
    while (ll > 0 && (t->libref[ll - 1] == ' ' || t->libref[ll - 1] == '\0')) --ll;
    xpslog("%1zSource table %.*s.%.*s of a materialized view cannot be opened.", ll, t->libref, (int)t->table.len,
           t->table.name);
    if (rc < 0) xprlog(rc);
    return rc < 0 ? rc : SQL_RC_VIEWREAD;
  }
  *mod = 0;
  rc = xoinfo(fid, 7, mod);
  xoclose(fid, 0);
  if (rc < 0) xprlog(rc);
  return rc < 0 ? rc : 0;
}

// The view's library reference: the one the open settled on, else the
// statement's (blank in neither when the library was found).
const char* LibOf(const XC_FID* xc, const SQLDS* ds) {
  if (xc && xc->lib && xc->lib->libref.libname[0] != ' ' && xc->lib->libref.libname[0] != '\0')
    return xc->lib->libref.libname;
  if (xc && xc->fn.lib.libref[0] != ' ' && xc->fn.lib.libref[0] != '\0') return xc->fn.lib.libref;
  return ds->lib;
}
int LibLen(const XC_FID* xc, const SQLDS* ds) {
  const char* l = LibOf(xc, ds);
  int n = 8;
  while (n > 0 && (l[n - 1] == ' ' || l[n - 1] == '\0')) --n;
  return n;
}

// The materialized view's decision: 5 when its table is current (no
// source newer than `modtime`), 0 when its query answers (a refresh
// running, or started here for a newer source), or a negative status for
// a record that cannot be read or a source that cannot be looked at.
// Every count and offset of the record is bounded before it drives a
// read.
int32_t MvDecide(SQL_GCB* gcb, Src* src, const SQLVIEW_HDR& hdr, int64_t treeend, SQLDS* ds) {
  XC_FID* xc = src->xc;
  const int64_t mvoffset = hdr.mvoffset;
  if (mvoffset < treeend || mvoffset > treeend + kMaxTree)
    return Damaged("the offset of its materialized-view record is out of range");
  auto* mv = static_cast<SQLMV_HDR*>(xmalloc(gcb->sqlpool, SQLMV_RECLEN, 0));
  if (!mv) sqlmxit(gcb);
  int32_t rc = 0;
  if (SrcPoint(src, mvoffset) != 0 || SrcRead(src, mv, SQLMV_RECLEN) != 0)
    rc = Damaged("its materialized-view record lies past its end");
  if (rc == 0 && (mv->numtabs < 1 || mv->numtabs > SQLMV_MAXTABS || mv->length != sqlmvlen(mv->numtabs)))
    rc = Damaged("its materialized-view record's count of sources or length is wrong");
  // The record must be this view's own (its table "." and the view's name):
  // a member of another view put in its place would answer that view's
  // rows under this name.  A record of its own whose refresh statement or
  // index list is damaged only keeps the view from being refreshed (below).
  const char* why = nullptr;
  const int32_t vl = ds->memlen < 0 ? 0 : (ds->memlen > 32 ? 32 : ds->memlen);
  if (rc == 0 && sqlvmvowner(mv, ds->mem, vl, &why) != 0) {
    snprintf(tDamageText, sizeof tDamageText, "its record is not the view's own (%s)", why);
    rc = Damaged(tDamageText);
  }
  // Left refreshing by a process that ended during its refresh: the table
  // may be half filled, so the query answers, and the view is refreshed
  // as if a source had changed.
  int32_t gone = 0;
  const bool orphan = rc == 0 && sqlvmvorphan(mv, &gone) == 1;
  if (rc != 0 || (!(mv->flags & SQLMV_CURRENT) && !orphan)) {
    // Damaged: refused; refreshing (or never filled): the query answers.
    xmfree(gcb->sqlpool, mv, SQLMV_RECLEN);
    return rc;
  }
  const int64_t full = sqlmvlen(mv->numtabs);
  auto* all = static_cast<SQLMV_HDR*>(xmalloc(gcb->sqlpool, full, 0));
  if (!all) sqlmxit(gcb);
  memcpy(all, mv, SQLMV_RECLEN);
  xmfree(gcb->sqlpool, mv, SQLMV_RECLEN);
  mv = all;
  if (full > SQLMV_RECLEN && SrcRead(src, reinterpret_cast<char*>(mv) + SQLMV_RECLEN, full - SQLMV_RECLEN) != 0)
    rc = Damaged("its materialized-view record is cut short");
  bool newer = orphan;
  for (int32_t i = 0; rc == 0 && i < mv->numtabs && !newer; ++i) {
    SQLMV_TABS* t = &mv->mvtabs[i];
    if (t->table.len < 1 || t->table.len > 32) {
      rc = Damaged("a source's name length in its materialized-view record is out of range");
      break;
    }
    double mod = 0;
    rc = SourceTime(t, &mod);
    if (rc == 0 && mod > mv->modtime) newer = true;
  }
  if (rc == 0 && !newer) rc = 5;
  if (rc == 0) {
    // A source changed: the query answers, and the table is filled again
    // in the background when the record may be run.
    if (sqlvmvcheck(mv, ds->mem, vl, &why) != 0) {
      xpslog("%2zMaterialized view %.*s.%.*s is not refreshed: its record is damaged (%s).", LibLen(xc, ds),
             LibOf(xc, ds), (int)vl, ds->mem, why);
    } else {
      if (orphan)
        xpslog("%3zMaterialized view %.*s.%.*s was left refreshing by process %d, which ended; it is refreshed again.",
               LibLen(xc, ds), LibOf(xc, ds), (int)vl, ds->mem, (int)gone);
      SQLMV_RFRSH* vc = nullptr;
      rc = CreateRefreshContext(gcb, ds, xc, mv, &vc);
      if (rc == SQL_RC_NOTSUPP) {
        xpslog("%3zMaterialized view %.*s.%.*s is not refreshed: the statement has no SQL connection.",
               LibLen(xc, ds), LibOf(xc, ds), (int)vl, ds->mem);
        rc = 0;
      } else if (rc == 0) {
        const int32_t trc = sqlvmvstart(vc);
        if (trc != 0) xpslog("sqlvrd: RefreshThread create failed: errno=%d\n", (int)trc);
      }
    }
  }
  xmfree(gcb->sqlpool, mv, full);
  return rc;
}

}  // namespace

int32_t ReadViewHeader(XC_FID* xc, SQLVIEW_HDR* vhdr) {
  Src src = {xc, nullptr, 0, 0};
  return ReadViewHeaderAt(&src, vhdr, nullptr);
}

static int32_t ReadViewHeaderAt(Src* src, SQLVIEW_HDR* vhdr, int64_t* at) {
  for (const int64_t off : {(int64_t)64, (int64_t)SQLVIEW_HDROFF}) {
    int32_t rc = SrcPoint(src, off);
    if (rc < 0) {
      if (!src->xc) continue;
      xpslog("sqlview:ReadViewHeader: xcpoint failed\n");
      return rc;
    }
    rc = SrcRead(src, vhdr, sizeof *vhdr);
    if (rc < 0) {
      // Bytes in memory too short for a header at 120 may still hold one
      // at 64.
      if (!src->xc) continue;
      xpslog("sqlview:ReadViewHeader: xcread failed\n");
      return rc;
    }
    if (memcmp(vhdr->sig, SQLVIEW_SIG, 4) == 0) {
      if (at) *at = off;
      return 0;
    }
  }
  return SQL_RC_VIEWNOHDR;
}

namespace {

// The stored tree's own shape: a VIEW node whose query is an inner node
// and whose third child names the view by the member's own name (a
// member of another view put in this one's place names that view).  0
// or SQL_RC_VIEWREAD with the reason.
int32_t CheckShape(SQLOP* root, const SQLDS* ds) {
  if (root->code != SQL_VIEW) return Damaged("its stored tree is not a view's");
  SQLOP* query = sqwget(root, 1);
  if (!query || sqlisleaf(query->code)) return Damaged("its stored tree holds no query");
  SQLOP* name = sqwget(root, 2);
  if (!name || name->code != SQL_TABL || name->u.tleaf.memlen < 1 || name->u.tleaf.memlen > 32)
    return Damaged("its stored tree does not name the view");
  const int32_t vl = ds->memlen < 0 ? 0 : (ds->memlen > 32 ? 32 : ds->memlen);
  if (name->u.tleaf.memlen != vl || strncasecmp(name->u.tleaf.mem, ds->mem, (size_t)vl) != 0) {
    snprintf(tDamageText, sizeof tDamageText, "its stored tree is that of view %.*s", (int)name->u.tleaf.memlen,
             name->u.tleaf.mem);
    return Damaged(tDamageText);
  }
  return 0;
}

// sqlvrd, told besides whether the member's engine header marks it a
// materialized view (`material`, whatever the statement makes of it):
// the view header must agree (a record offset for a materialized view,
// none for a plain one).
int32_t ReadMember(SQL_GCB* gcb, Src* src, SQLOP** view, SQLDS* ds, bool material) {
  SQLVIEW_HDR hdr;
  int64_t hdroff = 0;
  int32_t rc = ReadViewHeaderAt(src, &hdr, &hdroff);
  if (rc == SQL_RC_VIEWNOHDR) return Damaged("it holds no view header", rc);
  if (rc < 0) return Damaged("its view header cannot be read");
  if (material != (hdr.mvoffset != 0))
    return Damaged(material ? "its view header has no materialized-view record for a materialized view"
                            : "its view header gives a plain view a materialized-view record");
  unsigned char field[4];
  if (SrcRead(src, field, 4) < 0) return Damaged("it ends before its stored tree");
  const int64_t treeoff = hdroff + (int64_t)sizeof hdr + 4;
  int64_t len = 0, other = 0;
  Lengths(field, &len, &other);
  if (len < 2 * kTagLen || len > kMaxTree) {
    if (other < 2 * kTagLen || other > kMaxTree) return Damaged("the length of its stored tree is out of range");
    len = other;
    other = 0;
  }
  if (other > kMaxTree) other = 0;
  const int64_t room = other > len ? other : len;
  auto* buf = static_cast<char*>(xmalloc(gcb->sqlpool, room, 0));
  if (!buf) sqlmxit(gcb);
  if (SrcRead(src, buf, len) < 0) {
    // The first reading may be the longer one: try the other in its place.
    if (other <= 0 || other >= len || SrcPoint(src, treeoff) < 0) {
      xmfree(gcb->sqlpool, buf, room);
      return Damaged("it is shorter than its stored tree's length");
    }
    len = 0;
  }
  if (len == 0 || (memcmp(buf, buf + len - kTagLen, kTagLen) != 0 && other > len)) {
    // The tags disagree: the other reading of the field may be the right
    // one.  Read again from the field's end; keep the shorter buffer when
    // the longer read fails.
    if (SrcPoint(src, treeoff) >= 0 && SrcRead(src, buf, other) >= 0) {
      len = other;
    } else if (len == 0) {
      xmfree(gcb->sqlpool, buf, room);
      return Damaged("it is shorter than its stored tree's length");
    }
  }
  if (gcb->flags & kGcbMaterialized) {
    rc = MvDecide(gcb, src, hdr, treeoff + len, ds);
    if (rc != 0) {
      xmfree(gcb->sqlpool, buf, room);
      return rc;
    }
  }
  SQLOP* root = sqlaloc(gcb, SQL_NULL);
  rc = sqwtget(gcb, buf, len, root);
  xmfree(gcb->sqlpool, buf, room);
  if (rc == SQW_RC_BAD) {
    snprintf(tDamageText, sizeof tDamageText, "its stored tree has %s", sqwtwhy());
    return Damaged(tDamageText);
  }
  if (rc < 0) return rc;
  rc = CheckShape(root, ds);
  if (rc != 0) return rc;
  if (Traced(gcb)) {
    xpmlog(3, 323);
    sqltrep(gcb, root);
  }
  *view = root;
  return 0;
}

// "View L.V is damaged: WHY; file PATH." for the member `fid` holds.
void SayDamaged(const SQLDS* ds, const XC_FID* fid, bool material) {
  const int32_t ml = ds->memlen < 0 ? 0 : (ds->memlen > 32 ? 32 : ds->memlen);
  char file[1024];
  file[0] = '\0';
  const XH_LIB* lib = fid ? fid->lib : nullptr;
  if (lib && lib->phys && lib->physl > 0 && lib->physl < 900) {
    int n = snprintf(file, sizeof file, "%.*s%s", (int)lib->physl, lib->phys,
                     lib->phys[lib->physl - 1] == '/' ? "" : "/");
    for (int32_t i = 0; i < ml && n < (int)sizeof file - 8; ++i)
      file[n++] = (char)tolower((unsigned char)ds->mem[i]);
    snprintf(file + n, sizeof file - (size_t)n, ".view");
  }
  xpslog("%2z%s %.*s.%.*s is damaged: %s%s%s.", material ? "Materialized view" : "View", LibLen(fid, ds),
         LibOf(fid, ds), (int)ml, ds->mem, tDamage ? tDamage : "it cannot be read", file[0] ? "; file " : "", file);
}

// The member from its engine header on: 0 with its tree in *view, 5 for
// a materialized view whose table is current, SQL_RC_NOTVIEW for another
// engine's view, else negative (tDamage set for damage).  `treeonly`: no
// decision of a materialized view (*material tells whether it is one).
int32_t ReadWhole(SQL_GCB* gcb, Src* src, SQLDS* ds, SQLOP** view, bool treeonly, bool* material) {
  YO_VHD vhd;
  SQLVIEW_HDR vh;
  *material = false;
  if (SrcRead(src, &vhd, sizeof vhd) < 0) return Damaged("it is shorter than its engine header");
  if (memcmp(vhd.engine, SQLVIEW_ENGINE, 8) != 0) {
    // Another engine's view, opened as a table through that engine; but an
    // SQL view's header after an engine name that is not ours is damage.
    return ReadViewHeaderAt(src, &vh, nullptr) == 0 ? Damaged("its engine header does not name the SQL view engine")
                                                     : SQL_RC_NOTVIEW;
  }
  if ((vhd.acc_flags & ~(uint64_t)SQLVIEW_MATERIALIZED) != 0) return Damaged("its engine header has flags no view has");
  *material = (vhd.acc_flags & SQLVIEW_MATERIALIZED) != 0;
  if (*material && !treeonly) gcb->flags |= kGcbMaterialized;
  return ReadMember(gcb, src, view, ds, *material);
}

// ReadWhole of the tree alone under an abort jump of its own: the tree's
// reader abandons a statement it cannot go on with (out of memory, a
// pass-through source of an old tree) through the thread's abort jump,
// here a member the statements cannot read either.
int32_t ReadGuarded(SQL_GCB* gcb, Src* src, SQLDS* ds) {
  SQLOP* view = nullptr;
  bool material = false;
  jmp_buf jb;
  jmp_buf* old = nullptr;
  const bool own = hssetabort(&jb, &old) == 0;
  const int32_t jumped = own ? setjmp(jb) : 0;
  int32_t rc = SQL_RC_VIEWREAD;
  if (jumped == 0) rc = ReadWhole(gcb, src, ds, &view, true, &material);
  if (own) hssetabort(old, nullptr);
  if (jumped != 0) {
    rc = SQL_RC_VIEWREAD;
    if (!tDamage) tDamage = "its stored tree cannot be read";
  }
  return rc;
}

}  // namespace

int32_t sqlvrd(SQL_GCB* gcb, XC_FID* xc, SQLOP** view, const char* /*date*/, const char* /*lib*/, SQLDS* ds) {
  Src src = {xc, nullptr, 0, 0};
  return ReadMember(gcb, &src, view, ds, (gcb->flags & kGcbMaterialized) != 0);
}

int32_t sqlvget(SQL_GCB* gcb, SQLDS* ds, SQLOP** view, int32_t xcflag) {
  *view = nullptr;
  XCOPSTR opn;
  memset(&opn, 0, sizeof opn);
  memcpy(opn.fn.lib.libref, ds->lib, 8);
  const int32_t memlen = ds->memlen < 0 ? 0 : (ds->memlen > 32 ? 32 : ds->memlen);
  memset(opn.fn.mem.name, ' ', sizeof opn.fn.mem.name);
  memcpy(opn.fn.mem.name, ds->mem, (size_t)memlen);
  opn.fn.mem.len = (int16_t)memlen;
  memcpy(opn.fn.type, SQLVIEW_TYPE, 8);
  opn.mode = XC_INPUT;
  opn.max_rc = 1;
  // SQLV_TREEONLY is ours, not the open's.
  const bool treeonly = (xcflag & SQLV_TREEONLY) != 0;
  opn.flags = xcflag & ~SQLV_TREEONLY;
  if (ds->pw) memcpy(opn.auth, ds->pw, sizeof opn.auth);
  // A name with no VIEW member (or one the engine cannot look up) is
  // opened as a table, whose open tells what is wrong with it.
  FNAME3 look = opn.fn;
  if (xdfxst(&look) != 0) return SQL_RC_NOTVIEW;
  SQL_XCOPEN* e = sqxcfil(gcb, nullptr);
  XC_FID* fid = nullptr;
  int32_t rc = xcopen2(&fid, &opn);
  memset(opn.auth, 0, sizeof opn.auth);
  if (rc < 0 || !fid) {
    if (fid) xcclose(fid, 0);
    if (rc == kNoMemory) sqlmxit(gcb);
    // No member of type VIEW by that name, or an engine that keeps no
    // byte-stream members and so no views: the name is opened as a table.
    if (rc == DA_RC_NOTFOUND || rc == XH_RC_NOTSUP) return SQL_RC_NOTVIEW;
    return rc < 0 ? rc : SQL_RC_VIEWREAD;
  }
  e->type = SQX_XC_UTILITY;
  e->fid = fid;
  tDamage = nullptr;
  gcb->flags &= ~kGcbMaterialized;
  bool material = false;
  Src src = {fid, nullptr, 0, 0};
  rc = ReadWhole(gcb, &src, ds, view, treeonly, &material);
  if (rc >= 0 && rc != 5 && *view) {
    auto* vd = static_cast<SQLVDESC*>(sqlmem(gcb, sizeof(SQLVDESC), 0));
    memset(vd, 0, sizeof *vd);
    memset(vd->name, ' ', sizeof vd->name);
    memcpy(vd->name, ds->mem, (size_t)memlen);
    vd->namelen = (int16_t)memlen;
    memset(vd->alias, ' ', sizeof vd->alias);
    const XCOPSTR* got = fid->opn ? fid->opn : &opn;
    memcpy(vd->owner, got->owner, 8);
    memcpy(vd->group, got->group, 8);
    (*view)->nodeinfo = vd;
  }
  if (tDamage && rc < 0) {
    SayDamaged(ds, fid, material);
    if (rc != SQL_RC_VIEWNOHDR) rc = SQL_RC_VIEWREAD;
  }
  tDamage = nullptr;
  gcb->flags &= ~kGcbMaterialized;
  memcpy(ds->lib, fid->fn.lib.libref, 8);
  void* f = fid;
  sqxcclo(gcb, &f, 0);
  return rc;
}

void set_libname(SQL_GCB* gcb, SQLOP* root, const char* libname, const char* owner, const char* group) {
  SQLTRV trv = {gcb, root, -1, 0};
  for (SQLOP* t = sqltrav(&trv); t; t = sqltrav(&trv)) {
    if (t->code != SQL_TABL) continue;
    if (libname && t->u.tleaf.lib[0] == ' ') memcpy(t->u.tleaf.lib, libname, 8);
    if (owner && owner[0] != '\0') memcpy(t->u.tleaf.owner, owner, 8);
    if (group && group[0] != '\0') memcpy(t->u.tleaf.group, group, 8);
  }
}

int32_t sqlvin(SQL_GCB* gcb, SQLOP* /*ref*/, SQLDS* ds, XMPOOL* viewpool, void** viewhead, int32_t flag) {
  SQLOP* root = nullptr;
  int32_t rc = sqlvget(gcb, ds, &root, flag);
  if (rc == 5) {
    const int32_t n = ds->memlen < 0 ? 0 : (ds->memlen > 31 ? 31 : ds->memlen);
    memmove(ds->mem + 1, ds->mem, (size_t)n);
    ds->mem[0] = '.';
    ds->memlen = (int16_t)(n + 1);
    xpslog("RYXO_NOTE: Using Materialized View table (%*s).\n", (int)ds->memlen, ds->mem);
    return SQL_RC_NOTVIEW;
  }
  if ((rc & 0xFFFFFF) == kNoMember) return SQL_RC_NOTVIEW;
  if (rc != 0) return rc;
  if (!root || root->code <= SQL_LFHI) return SQL_RC_VIEWREAD;

  char memname[32];
  const int32_t memlen = ds->memlen < 0 ? 0 : (ds->memlen > 32 ? 32 : ds->memlen);
  memset(memname, ' ', sizeof memname);
  memcpy(memname, ds->mem, (size_t)memlen);
  VIEWTREE* v = static_cast<VIEWTREE*>(*viewhead);
  while (v && (memcmp(v->libname, ds->lib, 8) != 0 || memcmp(v->memname, memname, 32) != 0)) v = v->next;
  if (!v) {
    v = static_cast<VIEWTREE*>(xmalloc(viewpool, sizeof(VIEWTREE), 0));
    if (!v) sqlmxit(gcb);
    memset(v, 0, sizeof *v);
    memcpy(v->libname, ds->lib, 8);
    memcpy(v->memname, memname, 32);
    v->memlen = (int16_t)memlen;
    v->next = static_cast<VIEWTREE*>(*viewhead);
    *viewhead = v;
  }
  if (v->use_count++ > kMaxUses) return SQL_RC_VIEWDEEP;
  if (Traced(gcb)) xpmlog(3, 324, v->libname, (int)memlen, memname, (int)v->use_count);

  // The stored statement's own parts (the view's name, its options) go;
  // the query and the column list stay.
  const int32_t narg = root->u.node.narg;
  for (int32_t i = 0; i < 4 && i < narg && i < SQL_NARG; ++i) {
    SQLOP* c = root->u.node.arg[i];
    if (i >= 2 || (c && c->code == SQL_NULL)) root->u.node.arg[i] = nullptr;
  }
  auto* vd = static_cast<SQLVDESC*>(root->nodeinfo);
  set_libname(gcb, root, ds->lib, vd->owner, vd->group);
  if (ds->aliaslen > 0 && ds->alias[0] != ' ') {
    const int32_t al = ds->aliaslen > 32 ? 32 : ds->aliaslen;
    memcpy(vd->alias, ds->alias, (size_t)al);
    vd->aliaslen = (int16_t)al;
  }
  SQLOP* parent = nullptr;
  int32_t idx = 0;
  sqlup(gcb, &parent, &idx);
  if (parent) sqlset(gcb, parent, idx, root);
  sqltrst(gcb, root);
  return 0;
}

int32_t sqlvcheck(const char* bytes, int64_t size, const char* name, int32_t namelen, char* why, int32_t cap) {
  if (why && cap > 0) why[0] = '\0';
  if (!bytes || size < 0 || !name || namelen < 1 || namelen > 32) return SQL_RC_VIEWREAD;
  auto* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  if (!gcb) return kNoMemory;
  memcpy(gcb->yow.tag, "SQLGCB", 6);
  int32_t rc = sqlinit(gcb);
  const bool started = rc == 0;
  if (rc == 0) rc = sqlsti(gcb);
  const bool stmt = started && rc == 0;
  if (rc == 0) {
    SQLDS ds;
    memset(&ds, 0, sizeof ds);
    memset(ds.lib, ' ', sizeof ds.lib);
    memcpy(ds.mem, name, (size_t)namelen);
    ds.memlen = (int16_t)namelen;
    Src src = {nullptr, bytes, size, 0};
    tDamage = nullptr;
    rc = ReadGuarded(gcb, &src, &ds);
    if (rc < 0 && tDamage) {
      if (why && cap > 0) snprintf(why, (size_t)cap, "%s", tDamage);
      rc = SQL_RC_VIEWREAD;
    } else if (rc > 0) {
      rc = 0;  // a current materialized view's (5), another engine's view
    }
    tDamage = nullptr;
  }
  if (stmt) sqlstt(gcb);
  if (started) sqlterm(gcb);
  free(gcb);
  return rc;
}
