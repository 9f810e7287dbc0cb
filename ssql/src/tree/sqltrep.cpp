// Tree print: a statement tree drawn sideways in the log, one node a line,
// the root at column 1 and each level ten columns further right; the first
// child above its parent, the others below, joined by connector columns
// kept in the line buffer `trep_mark`.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "hspwmask.h"
#include "sqlgcb.h"
#include "yp.h"
#include "znumfld.h"

namespace {

// The buffer holds the drawable columns and the ten behind the deepest
// level, which a node with one child clears.
constexpr int kMarkRoom = SQL_TREP_MARK + 11;
// Entering a node adds ten to the level, so the test is made against the level before that step.
constexpr int kDeepest = SQL_TREP_MARK - 10;  // a level above it is not drawn

struct Switches {
  bool generic;  // no addresses
  bool detail;   // nodeinfo, type and tag
  bool tags;     // tag alone
  bool solt;     // where a symbol's value lies
};

// The tag is already part of the detail output, so `tags` is dropped when `detail` is on.
Switches SwitchesOf(SQL_GCB* gcb) {
  uint64_t dbg = gcb->opt.dbg;
  bool traceverbose = (dbg & (SQL_DBG_TRACE | SQL_DBG_VERBOSE)) == (SQL_DBG_TRACE | SQL_DBG_VERBOSE);
  Switches s{};
  s.generic = (dbg & SQL_DBG_GENERIC) || sqldbg(gcb, "$generic");
  s.detail = sqldbg(gcb, "tree$data") || sqldbg(gcb, "treedetail") || (dbg & SQL_DBG_UTIL) ||
             traceverbose;
  s.tags = !s.detail && sqldbg(gcb, "treetags");
  s.solt = sqldbg(gcb, "tree$solt") || sqldbg(gcb, "treedetail") || traceverbose;
  return s;
}

// The column of the current level's marker in the buffer.
int MarkCol(const SQL_GCB* gcb) { return gcb->yow.trep_level - 1; }

// Columns outside the buffer are ignored, which lets treprn clear the column of the next level
// without checking for room.
void SetMark(SQL_GCB* gcb, int col, char c) {
  if (col >= 0 && col < kMarkRoom) gcb->yow.trep_mark[col] = c;
}

// The line's prefix: the buffer's columns before the current marker.
int PrefixLen(const SQL_GCB* gcb) {
  int n = MarkCol(gcb);
  return n < 0 ? 0 : n > SQL_TREP_MARK ? SQL_TREP_MARK : n;
}

// Alias first, then member name, then a placeholder. The length comes back separately and is at
// most 32, so callers print by length and need no terminator.
const char* TableName(const SQLDS* ds, int* len) {
  if (ds && ds->aliaslen > 0) {
    *len = ds->aliaslen > 32 ? 32 : ds->aliaslen;
    return ds->alias;
  }
  if (ds && ds->memlen > 0) {
    *len = ds->memlen > 32 ? 32 : ds->memlen;
    return ds->mem;
  }
  *len = 8;
  return "*NONAME*";
}

// A detail message behind a blank.
template <typename... A>
void Detail(int msgno, A... args) {
  xps(" ");
  xpm(3, msgno, args...);
}

int Clip(int len, int room) { return len < 0 ? 0 : len > room ? room : len; }

}  // namespace

// A short code gets `extra` as two hex digits and an x: "ABC" with 18 gives "ABC12x--". The result
// lies in the buffer sqltemp also uses and is not terminated here, so it must be printed as 8
// characters before the next call.
char* sqlname(SQL_GCB* gcb, int32_t code, int32_t extra) {
  char name[8];
  const char* c = sqlcode(gcb, code);
  int n = (int)strnlen(c, 8);
  memcpy(name, c, (size_t)n);
  // A code of at most three characters plus three more still fits the eight; a longer one is shown
  // without `extra`.
  if (extra != 0 && n < 4) {
    char hex[2];
    xpxs(extra & 0xFF, 2, hex);
    for (char& h : hex)
      if (h == ' ') h = '0';
    name[n++] = hex[0];
    name[n++] = hex[1];
    name[n++] = 'x';
  }
  while (n < 8) name[n++] = '-';
  memcpy(gcb->yow.codetext, name, 8);
  return gcb->yow.codetext;
}

// A null node is allowed, so that an empty argument still gets its line. The line is left open for
// the caller.
void tre_node(SQL_GCB* gcb, SQLOP* t) {
  Switches s = SwitchesOf(gcb);
  if (!s.generic) xps(" <0x%p>", (void*)t);
  if (s.detail) {
    Detail(566, t ? t->nodeinfo : nullptr);
    Detail(567, t ? (int)t->type : 0);
    Detail(568, t ? (long)t->tag : 0L);
  } else if (s.tags) {
    Detail(568, t ? (long)t->tag : 0L);
  }
}

void tre_name(SQL_GCB*, const char* name, int32_t len, const SQLDS* ds, int32_t col) {
  int tl = 0;
  const char* table = TableName(ds, &tl);
  xps("--(%*s", tl, table);
  xpm(3, 554, Clip(len, 32), name, (int)col);
  xpout();
}

void tre_sym(SQL_GCB* gcb, SQLOP* t) {
  Switches sw = SwitchesOf(gcb);
  const SQLSYM* s = t->u.symleaf.sym;
  int kind = s ? s->symtype : 0;
  // Indexed by kind; entry 0 serves a leaf without a symbol.
  static const char kLetters[] = "?VAGSRNFBE";
  xpm(3, 570, (int)(kind >= 1 && kind <= 9 ? kLetters[kind] : '?'));
  if (!sw.generic) xps("sym=<0x%p>", (const void*)s);
  if (!s) {
    xps(")");
    xpout();
    return;
  }
  if (kind == SQL_SYM_VAR) {
    int tl = 0;
    const char* table = TableName(s->u.var.ds, &tl);
    xps("%*s.", tl, table);
  } else if (kind == SQL_SYM_SOB) {
    xps("ZULSOB[%d].", (int)s->u.sob.dsnum);
  }
  xpm(3, 572, Clip(s->namelen, 32), s->name, (int)s->var);
  if (kind == SQL_SYM_STAT) {
    const SQLSYM* a = s->u.stat.statexpr;
    // Without an argument the name is replaced by an eight-character placeholder, which is why the
    // length falls back to 8.
    Detail(573, (int)(s->u.stat.statpc & 0xFF), (int)s->u.stat.statdist, a ? Clip(a->namelen, 32) : 8,
        a ? a->name : "*(VSTAR)", (int)t->u.symleaf.stat_arg, (int)t->u.symleaf.stat_dist);
  } else if (kind == SQL_SYM_SS) {
    Detail(574, (int)s->u.stat.stat_ss);
  }
  // Flags of this one leaf and of the shared symbol are merged into one value.
  int flags = t->u.symleaf.flags | s->symflags;
  if (flags) Detail(575, flags);
  if (!sw.generic) {
    if (kind == SQL_SYM_VAR)
      xps("<ds=0x%p, nm=0x%p>", (const void*)s->u.var.ds, (const void*)s->u.var.nm);
    else if (kind == SQL_SYM_ASGN)
      xps("<expr=0x%p>", (const void*)s->u.asgn.expr);
  }
  if (sw.solt)
    Detail(576, (int)t->u.symleaf.d.source, (long)t->u.symleaf.d.offset, (int)t->u.symleaf.d.leng,
        (int)t->u.symleaf.d.type);
  xps(")");
  xpout();
}

namespace {

// The value of a leaf behind its name; ends the line.
void LeafValue(SQL_GCB* gcb, SQLOP* t, const Switches& sw) {
  // treprn leaves the line open after the node's details, so every case has to end it, directly or
  // through tre_name or tre_sym.
  switch (t->code) {
    case SQL_NULL:
    case SQL_STAR:
    case SQL_USER:
      xpout();
      return;
    case SQL_NAME:
      tre_name(gcb, t->u.vleaf.name, t->u.vleaf.namelen, t->u.vleaf.ds, t->u.vleaf.var);
      return;
    case SQL_ANAM:
      tre_name(gcb, t->u.vleaf.name, t->u.vleaf.namelen, nullptr, t->u.vleaf.var);
      return;
    case SQL_FUNC:
      tre_name(gcb, t->u.func.name, t->u.func.namelen, nullptr, 0);
      return;
    case SQL_LITN: {
      double v = t->u.nleaf.nbr;
      if (std::isnan(v))
        xps("(<NaN>)");
      else
        xpm(3, 557, v);
      static const char* const kDates[] = {"", " DATE.", " TIME.", " DATETIME."};
      int dt = t->u.nleaf.datetype;
      if (dt >= 1 && dt <= 3) xps("%s", kDates[dt]);
      xpout();
      return;
    }
    case SQL_LITC:
    case SQL_LABL: {
      int len = t->u.cleaf.leng;
      const char* c = t->u.cleaf.c ? t->u.cleaf.c : "";
      xpm(3, 558, Clip(len, 0x7FFF), c, len);
      xpout();
      return;
    }
    case SQL_EXTQ: {
      // A raw text (a connection text, a pass-through statement or query)
      // may carry passwords: they are masked.
      int64_t n = 0;
      // The mask works on a copy that is freed here. Its own length `n` is printed, not the
      // leaf's. If no copy comes back, the text is left out.
      char* m = hspwmaskdup(t->u.lleaf.c ? t->u.lleaf.c : "", t->u.lleaf.c ? t->u.lleaf.leng : 0, &n);
      if (m) xpm(3, 558, Clip((int)n, 0x7FFF), m, (int)n);
      free(m);
      xpout();
      return;
    }
    case SQL_TABL: {
      // Table options may name passwords: they are masked.
      const SQLOP_TLEAF& tl = t->u.tleaf;
      int64_t ol = 0;
      char* o = hspwmaskdup(tl.opt ? tl.opt : "", tl.opt ? tl.optlen : 0, &ol);
      // Without a masked copy the whole value is dropped rather than printing the options as they
      // are.
      if (!o) {
        xpout();
        return;
      }
      if (sw.generic)
        xps("[%8b].%*s opt='%*s'", tl.lib, Clip(tl.memlen, 32), tl.mem, Clip((int)ol, 0x7FFF), o);
      else
        xps("[%8b].%*s opt='%*s'<ds=0x%p>", tl.lib, Clip(tl.memlen, 32), tl.mem, Clip((int)ol, 0x7FFF), o,
            (void*)tl.ds);
      free(o);
      xpout();
      return;
    }
    case SQL_SUBP:
      xpm(3, 560, (int)t->u.subparm);
      xpout();
      return;
    case SQL_SYM:
      tre_sym(gcb, t);
      return;
    case SQL_JTAG:
      xpm(3, 561, (int)t->u.jtag.jds, (int)t->u.jtag.tagfrom, (int)t->u.jtag.flags);
      xpout();
      return;
    case SQL_FMT:
      xpm(3, 562, Clip(t->u.fmt.namelen, 32), t->u.fmt.name, (int)t->u.fmt.wid, (int)t->u.fmt.ndec);
      xpout();
      return;
    case SQL_SOBT:
      xpm(3, 617, Clip(t->u.sob.memlen, 8), t->u.sob.mem, Clip(t->u.sob.aliaslen, 32), t->u.sob.alias,
          (int)t->u.sob.dsnum);
      xpout();
      return;
    case SQL_EXTL: {
      // The connection text carries the other system's credentials in a
      // form of its own: only its length is shown.  The query is masked.
      const SQLOP_EXT& e = t->u.ext;
      int64_t ql = 0;
      char* q = hspwmaskdup(e.qry_txt ? e.qry_txt : "", e.qry_txt ? e.qry_len : 0, &ql);
      if (q)
        xps("(dbms=%*s[%*s] options=(%d bytes) query=%*s)", e.dbms ? Clip(e.dbmslen, 0x7FFF) : 0,
            e.dbms ? e.dbms : "", e.alias ? Clip(e.aliaslen, 0x7FFF) : 0, e.alias ? e.alias : "",
            e.opt_txt && e.opt_len > 0 ? (int)e.opt_len : 0, Clip((int)ql, 0x7FFF), q);
      free(q);
      xpout();
      return;
    }
    default:
      xpm(3, 563, Clip(t->u.vleaf.namelen, 32), t->u.vleaf.name);
      xpout();
      return;
  }
}

}  // namespace

// `marker` tells where the node hangs: '/' is the first child, above its parent, '\' the last one
// below, and '-' one in between or the root. Each call raises the level by ten and lowers it again
// before returning.
void treprn(SQL_GCB* gcb, SQLOP* t, char marker) {
  // This exit comes before the level is raised, so it must not lower it either.
  if (gcb->yow.trep_level > kDeepest) {
    xpm(3, 555);
    xpout();
    return;
  }
  gcb->yow.trep_level += 10;
  Switches sw = SwitchesOf(gcb);
  const char mark[1] = {marker};
  int col = MarkCol(gcb);
  if (!t) {
    if (marker == '\\') SetMark(gcb, col, ' ');
    xpm(3, 556, PrefixLen(gcb), gcb->yow.trep_mark, 1, mark);
    tre_node(gcb, nullptr);
    xpout();
    if (marker == '/') SetMark(gcb, col, '|');
  } else if (t->code > SQL_LFHI) {
    int32_t n = t->u.node.narg;
    // Printing the first child's whole subtree before the node's own line is what puts it above.
    if (n > 0) treprn(gcb, sqwget(t, 0), '/');
    // A last child ends the bar that ran down from its siblings. The first child's subtree above
    // still needed that bar, so it is cleared only now.
    if (marker == '\\') SetMark(gcb, col, ' ');
    // An only child was drawn as '/', which left a bar in its column; with no siblings below to
    // join, the bar is removed.
    if (n == 1) SetMark(gcb, col + 10, ' ');
    xpm(3, 564, PrefixLen(gcb), gcb->yow.trep_mark, 1, mark, 8, sqlname(gcb, t->code, t->extra));
    tre_node(gcb, t);
    xpout();
    // From here down the bar links this first child with its parent and any later siblings, so it
    // starts after the child's own line.
    if (marker == '/') SetMark(gcb, col, '|');
    // Three children get '/', '-' and '\'; with two, the second is already the last.
    for (int32_t i = 1; i < n; ++i) treprn(gcb, sqwget(t, i), i == n - 1 ? '\\' : '-');
  } else {
    if (marker == '\\') SetMark(gcb, col, ' ');
    xpm(3, 577, PrefixLen(gcb), gcb->yow.trep_mark, 1, mark, sqlcode(gcb, t->code));
    tre_node(gcb, t);
    if (marker == '/') SetMark(gcb, col, '|');
    LeafValue(gcb, t, sw);
  }
  gcb->yow.trep_level -= 10;
}

void sqltrep(SQL_GCB* gcb, SQLOP* t) {
  // The code table in use is swapped for the print and put back at the end, so the caller's
  // setting survives.
  const YOWNODE* saved = gcb->yow.codetbl;
  gcb->yow.codetbl = nodename;
  // The buffer is allocated at the first print and kept for later ones; each print blanks it
  // again.
  if (!gcb->yow.trep_mark) gcb->yow.trep_mark = static_cast<char*>(sqlmem(gcb, kMarkRoom, 0));
  memset(gcb->yow.trep_mark, ' ', kMarkRoom);
  xpdest(-1);
  // Adding ten puts the root at level 1, which is buffer column 0; its children follow at 11 and
  // theirs at 21.
  gcb->yow.trep_level = -9;
  treprn(gcb, t, '-');
  xpdest(0);
  gcb->yow.codetbl = saved;
}
