// CREATE VIEW and CREATE MATERIALIZED VIEW: the view member, the
// materialized view's table with its index copies, and the refresh
// statement (see sqlview.h).
//
// The member is on the statement's list of open members while it is
// written, so that a statement abandoned on the way (out of memory) closes
// it with disposition 1 and leaves no half-written view.  No frame here
// holds an object with a destructor.
#include "sqlview.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "hspwmask.h"
#include "hsutil.h"
#include "sqldisp.h"
#include "sqldmst.h"
#include "sqlgcb.h"
#include "sqlstmt.h"
#include "sqlstr.h"
#include "sqltran.h"
#include "sqwlin.h"
#include "sqxstr.h"
#include "xc.h"
#include "xd.h"
#include "xik.h"
#include "xo.h"
#include "xv.h"
#include "yp.h"
#include "zdate.h"
#include "ztrans.h"

namespace {

constexpr int32_t kScanLimit = 2048;
constexpr char kRefreshHead[] = "create materialized table ";
constexpr int32_t kMemberFlags = 4;
constexpr int32_t kMaterializedFlags = 8;
// The index type whose names are not copied.
constexpr int16_t kSkippedKeyType = 3;

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// At `*pos` after blanks: the keyword (any case) followed by a blank; the
// position moves past that blank.  false beyond the scan limit or at the
// text's end.
bool Keyword(const char* text, int32_t* pos, const char* word) {
  int32_t p = *pos;
  while (p < kScanLimit && text[p] && Blank(text[p])) ++p;
  const int32_t n = (int32_t)strlen(word);
  if (p + n >= kScanLimit) return false;
  for (int32_t i = 0; i < n; ++i)
    if (!text[p + i] || tolower((unsigned char)text[p + i]) != word[i]) return false;
  if (!Blank(text[p + n])) return false;
  *pos = p + n + 1;
  return true;
}

// The view being made: its library and name, kept before the leaf is
// renamed for the table.
struct ViewName {
  char lib[9];
  char name[32];
  int32_t len;
};

// Writes `len` bytes; false (logged) on failure.
bool Put(SQL_GCB* gcb, XC_FID* fid, const void* buf, int64_t len) {
  int32_t rc = xcwrite(fid, buf, len);
  if (rc >= 0) return true;
  sqlxvmm(gcb, rc);
  return false;
}

bool Seek(SQL_GCB* gcb, XC_FID* fid, int64_t pos) {
  int32_t rc = xcpoint(fid, pos);
  if (rc >= 0) return true;
  sqlxvmm(gcb, rc);
  return false;
}

// Closes the member (disposition 1 after a failure) and tells the outcome.
int32_t Finish(SQL_GCB* gcb, XC_FID** fid, const ViewName& v, bool ok) {
  void* f = *fid;
  *fid = nullptr;
  if (f && !sqxcclo(gcb, &f, ok ? 0 : 1)) ok = false;
  xpmlog(3, ok ? 143 : 144, v.lib, (int)v.len, v.name);
  return ok ? 0 : -1;
}

// The index names of the sources that the table may copy: names of the
// first table that has any, then names of other tables not yet taken
// (same length, letters compared without regard to case); 25 at most.
int32_t CollectIndexes(SQLDS* ds, char (*names)[32], int32_t* lens, int32_t count, SQLDS** first) {
  XO_FID* fid = static_cast<XO_FID*>(ds->fid);
  int32_t nix = 0;
  if (!fid || (xoinfo(fid, 38, &nix) == 0 && nix < 1)) return count;
  for (XIKEYSTR* k = ds->keys; k && count < SQLMV_MAXINDEX; k = k->next) {
    if (k->keytype == kSkippedKeyType) continue;
    const int32_t kl = k->knamel < 0 ? 0 : (k->knamel > 32 ? 32 : k->knamel);
    if (kl < 1) continue;
    if (!*first) *first = ds;
    bool taken = false;
    if (*first != ds)
      for (int32_t i = 0; i < count && !taken; ++i) taken = sqldmsame(names[i], lens[i], k->kname, kl);
    if (taken) continue;
    memset(names[count], ' ', 32);
    memcpy(names[count], k->kname, (size_t)kl);
    lens[count++] = kl;
  }
  return count;
}

// A simple index of name (name, len) on the table of `leaf`.
int32_t CopyIndex(SQL_GCB* gcb, SQLOP* leaf, const char* name, int32_t len) {
  SQLOP* iname = sqlaloc(gcb, SQL_NAME);
  memcpy(iname->u.vleaf.name, name, (size_t)len);
  iname->u.vleaf.namelen = (int16_t)len;
  SQLOP* col = sqlcpy(gcb, iname);
  SQLOP* cols = sqlaloc(gcb, SQL_COLL);
  sqlset(gcb, cols, -1, col);
  SQLOP* cind = sqlaloc(gcb, SQL_CIND);
  sqlset(gcb, cind, 0, iname);
  sqlset(gcb, cind, 1, sqlcpy(gcb, leaf));
  sqlset(gcb, cind, 2, cols);
  return cr_index(gcb, cind, SQL_CIND);
}

// The materialized view's table made, filled and indexed, and its record
// completed.  false on any failure (told); *made when the table was
// created, for the caller to remove after a failure.
bool Materialize(SQL_GCB* gcb, SQLOP* tree, SQLOP* leaf, const ViewName& v, SQLMV_HDR** out, bool* made) {
  *made = false;
  SQLOP* query = sqlnarg(tree) > 1 ? tree->u.node.arg[1] : nullptr;
  if (sqlisnull(query)) return false;
  // The table: "." and the view's name, as the view's leaf says it.
  SQLMV_NAME tname;
  memset(&tname, 0, sizeof tname);
  memset(tname.name, ' ', sizeof tname.name);
  tname.name[0] = '.';
  memcpy(tname.name + 1, v.name, (size_t)v.len);
  tname.len = (int16_t)(v.len + 1);
  memcpy(leaf->u.tleaf.mem, tname.name, 32);
  leaf->u.tleaf.memlen = tname.len;
  // The view's data-set options were not used for the view; nor are they
  // for its table.
  leaf->u.tleaf.opt = nullptr;
  leaf->u.tleaf.optlen = 0;
  SQLOP* cas = sqlaloc(gcb, SQL_CAS);
  sqlset(gcb, cas, 0, query);
  SQLOP* ctbl = sqlaloc(gcb, SQL_CTBL);
  sqlset(gcb, ctbl, 0, leaf);
  sqlset(gcb, ctbl, 1, cas);
  tree->u.node.arg[1] = nullptr;
  tree->u.node.arg[2] = nullptr;
  if (cr_table(gcb, ctbl) != 2) return false;

  gcb->rweenable = 0;
  sqlprep(gcb, SQL_PREP_TOAGGR);
  if (gcb->preprc & (SQL_PRE_ERROR | SQL_PRE_STOP)) return false;
  sqlprep(gcb, SQL_PREP_FROMSUBQ);
  if (gcb->preprc & (SQL_PRE_ERROR | SQL_PRE_STOP)) return false;

  int32_t numtabs = 0;
  for (SQLDS* ds = gcb->sqlds.list; ds; ds = ds->next) ++numtabs;
  SQLMV_HDR* mv = static_cast<SQLMV_HDR*>(sqlmem(gcb, sqlmvlen(numtabs), 0));
  mv->length = (int32_t)sqlmvlen(numtabs);
  mv->numtabs = numtabs;
  mv->numindex = 0;
  *out = mv;

  if (!gcb->sqltext) {
    xpslog("%1zThe text of the CREATE MATERIALIZED VIEW statement is not available.");
    return false;
  }
  const int32_t trc = cr_mvtext(gcb->sqltext, mv->text, &tname);
  if (trc == -2) {
    xpslog("%1zThe refresh statement of materialized view %s.%.*s would be longer than %d bytes.", v.lib, (int)v.len,
           v.name, SQLMV_TEXTLEN - 1);
    return false;
  }
  if (trc != 0) {
    xpslog("%1zThe name of the materialized view could not be found in the statement text.");
    return false;
  }

  char names[SQLMV_MAXINDEX][32];
  int32_t lens[SQLMV_MAXINDEX];
  int32_t count = 0;
  SQLDS* first = nullptr;
  double latest = 0;
  int32_t i = 0;
  for (SQLDS* ds = gcb->sqlds.list; ds; ds = ds->next, ++i) {
    SQLMV_TABS* t = &mv->mvtabs[i];
    // Each source's own library, where a refresh looks at it again.
    memcpy(t->libref, ds->lib, 8);
    const int32_t ml = ds->memlen < 0 ? 0 : (ds->memlen > 32 ? 32 : ds->memlen);
    memset(t->table.name, ' ', 32);
    memcpy(t->table.name, ds->mem, (size_t)ml);
    t->table.len = (int16_t)ml;
    memcpy(t->owner, ds->owner, 8);
    memcpy(t->group, ds->group, 8);
    double mod = 0;
    XO_FID* fid = static_cast<XO_FID*>(ds->fid);
    if (fid && xoinfo(fid, 7, &mod) == 0) {
      t->lastmod = mod;
      if (mod > latest) latest = mod;
    }
    count = CollectIndexes(ds, names, lens, count, &first);
  }

  if (gcb->opt.opt & SQL_OPT_NOEXEC) {
    xpslog("%1zA materialized view is not created under NOEXEC.");
    return false;
  }
  const int32_t xrc = sqxexec(gcb, 3, 0);
  *made = true;
  if (xrc < 0) return false;
  mv->mvname = tname;
  mv->flags = SQLMV_CURRENT;

  if (count > 0) {
    XOPNSTR opn;
    memset(&opn, 0, sizeof opn);
    memset(opn.name.type, ' ', sizeof opn.name.type);
    opn.opnmode = XO_INPUT;
    XO_FID* fid = nullptr;
    if (my_open(gcb, leaf, nullptr, &fid, &opn, 0, 0) != 0) return false;
    int32_t kept = 0;
    for (int32_t k = 0; k < count; ++k) {
      int32_t num = 0;
      if (xvfind(fid, names[k], lens[k], &num, 0) == 0 && num > 0) {
        if (kept != k) {
          memcpy(names[kept], names[k], 32);
          lens[kept] = lens[k];
        }
        ++kept;
      }
    }
    sqlxvmm(gcb, xoclose(fid, 0));
    for (int32_t k = 0; k < kept; ++k) {
      if (CopyIndex(gcb, leaf, names[k], lens[k]) != 0) return false;
      memcpy(mv->ixname[k], names[k], 32);
      mv->ixnlen[k] = lens[k];
    }
    if (kept > 0) {
      mv->numindex = kept;
      mv->flags |= SQLMV_INDEXES;
    }
  }
  const double now = hsdttme();
  mv->modtime = latest > now ? latest : now;
  return true;
}

// Removes the materialized view's table after a failure.
void DropTable(SQLOP* leaf) {
  FNAME3 fn;
  const int32_t rc = sqldmdel(leaf, "DATA    ", &fn);
  if (rc < 0 && (rc & XD_ST_MASK) != XD_ST_ABSENT) xprlog(rc);
}

}  // namespace

int32_t cr_mvtext(const char* oldtext, char* newtext, const SQLMV_NAME* tname) {
  if (!oldtext || !newtext || !tname || tname->len < 1 || tname->len > 32) return -1;
  int32_t pos = 0;
  if (!Keyword(oldtext, &pos, "create") || !Keyword(oldtext, &pos, "materialized") || !Keyword(oldtext, &pos, "view"))
    return -1;
  while (pos < kScanLimit && oldtext[pos] && Blank(oldtext[pos])) ++pos;
  const int32_t start = pos;
  while (pos < kScanLimit && oldtext[pos] && !Blank(oldtext[pos]) && oldtext[pos] != '(') ++pos;
  if (pos >= kScanLimit || pos == start || !oldtext[pos]) return -1;
  if (Blank(oldtext[pos])) ++pos;
  const size_t head = sizeof kRefreshHead - 1;
  const size_t rest = strlen(oldtext + pos);
  if (head + (size_t)tname->len + 1 + rest + 1 > SQLMV_TEXTLEN) return -2;
  char* p = newtext;
  memcpy(p, kRefreshHead, head);
  p += head;
  memcpy(p, tname->name, (size_t)tname->len);
  p += tname->len;
  *p++ = ' ';
  memcpy(p, oldtext + pos, rest + 1);
  return 0;
}

int32_t cr_view(SQL_GCB* gcb, SQLOP* tree) {
  SQLOP* leaf = sqlnarg(tree) > 2 ? tree->u.node.arg[2] : nullptr;
  if (sqlisnull(leaf) || leaf->code != SQL_TABL) {
    xpslog("%1zCREATE VIEW: the statement names no view.");
    return -1;
  }
  ViewName v;
  sqldmlib(leaf->u.tleaf.lib, v.lib);
  v.len = leaf->u.tleaf.memlen < 0 ? 0 : (leaf->u.tleaf.memlen > 32 ? 32 : leaf->u.tleaf.memlen);
  memset(v.name, ' ', sizeof v.name);
  memcpy(v.name, leaf->u.tleaf.mem, (size_t)v.len);
  const bool materialized = (leaf->nodeflags & SQLVIEW_MATERIALIZED) != 0;
  // The table's name is "." and the view's: a 32-character view name
  // would lose its last character, and two views would share a table.
  if (materialized && v.len >= 32) {
    xpslog("%1zThe name of a materialized view must be shorter than 32 characters.");
    xpmlog(3, 144, v.lib, (int)v.len, v.name);
    return -1;
  }

  if (sqlnarg(tree) > 4 && tree->u.node.arg[4] && sqlnarg(tree->u.node.arg[4]) == 0) tree->u.node.arg[4] = nullptr;
  tree->code = SQL_VIEW;
  if (sqlrsem(gcb, tree) != 0) {
    xpmlog(3, 144, v.lib, (int)v.len, v.name);
    return -1;
  }

  // The entry first: making it may abandon the statement, which must not
  // leave an open member behind.
  SQL_XCOPEN* e = sqxcfil(gcb, nullptr);
  XCOPSTR opn;
  memset(&opn, 0, sizeof opn);
  memcpy(opn.fn.lib.libref, leaf->u.tleaf.lib, 8);
  memset(opn.fn.mem.name, ' ', sizeof opn.fn.mem.name);
  memcpy(opn.fn.mem.name, v.name, (size_t)v.len);
  opn.fn.mem.len = (int16_t)v.len;
  memcpy(opn.fn.type, SQLVIEW_TYPE, 8);
  opn.mode = XC_OUTPUT;
  opn.max_rc = 1;
  opn.flags = kMemberFlags | (materialized ? kMaterializedFlags : 0);
  if (leaf->u.tleaf.pw) memcpy(opn.auth, leaf->u.tleaf.pw, sizeof opn.auth);
  XC_FID* fid = nullptr;
  int32_t rc = xcopen2(&fid, &opn);
  memset(opn.auth, 0, sizeof opn.auth);
  if (rc < 0 || !fid) {
    if (fid) xcclose(fid, 1);
    sqlxvmm(gcb, rc);
    xpmlog(3, 144, v.lib, (int)v.len, v.name);
    return -1;
  }
  e->type = SQX_XC_UTILITY;
  e->fid = fid;
  if (rc > 0) {
    xprlog(rc);
    gcb->preprc |= SQL_PRE_WARN;
  }
  if (leaf->u.tleaf.optlen > 0 && leaf->u.tleaf.opt) {
    // The options may carry passwords: the echo masks them.
    int64_t ml = 0;
    char* masked = hspwmaskdup(leaf->u.tleaf.opt, leaf->u.tleaf.optlen, &ml);
    xpmlog(3, 168, masked ? masked : "", v.lib, (int)v.len, v.name);
    free(masked);
    gcb->preprc |= SQL_PRE_WARN;
  }

  YO_VHD vhd;
  memset(&vhd, 0, sizeof vhd);
  memcpy(vhd.engine, SQLVIEW_ENGINE, 8);
  vhd.acc_flags = materialized ? SQLVIEW_MATERIALIZED : 0;
  if (!Put(gcb, fid, &vhd, sizeof vhd)) return Finish(gcb, &fid, v, false);
  XOWBUFR* chain = nullptr;
  if (sqwtput(tree, gcb->sqlpool, &chain) != 0) return Finish(gcb, &fid, v, false);
  SQLVIEW_HDR hdr;
  memset(&hdr, 0, sizeof hdr);
  memcpy(hdr.sig, SQLVIEW_SIG, 4);
  zctdbl(ztoday() * 86400.0 + (double)ztime(), hdr.date, 8);
  if (!Put(gcb, fid, &hdr, sizeof hdr)) return Finish(gcb, &fid, v, false);
  for (XOWBUFR* b = chain; b; b = b->next)
    if (!Put(gcb, fid, b->buf, b->len)) return Finish(gcb, &fid, v, false);
  if (!materialized) return Finish(gcb, &fid, v, true);

  const int64_t mvoffset = SQLVIEW_TREEOFF + sqwtlen(chain);
  SQLMV_HDR* mv = nullptr;
  bool made = false;
  bool ok = Materialize(gcb, tree, leaf, v, &mv, &made);
  if (ok) {
    hdr.mvoffset = mvoffset;
    ok = Seek(gcb, fid, SQLVIEW_HDROFF) && Put(gcb, fid, &hdr, sizeof hdr) && Seek(gcb, fid, mvoffset) &&
         Put(gcb, fid, mv, mv->length);
  }
  if (!ok && made) DropTable(leaf);
  return Finish(gcb, &fid, v, ok);
}
