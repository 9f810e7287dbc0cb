// The SQL text writer (sqltreetxt.h): expressions, leaves and the query
// structure rebuilt from plan steps.
//
// Every piece of text goes through Put, which appends it whole to the
// growing text buffer (never wrapped or cut, however long).  A failure is
// sticky: the first status is kept in the writer block and every later
// write does nothing, so the routines below need not test each call; the
// entry point hands the status back after clearing the written-marks.
//
// The writer never produces text it has no faithful spelling for: a node
// without a case, a missing operand, a join kind without keyword, an IN
// list it cannot spell, a subquery too deep for the stack, a name the
// parser cannot read back, or a number it cannot write exactly all fail
// the call with SQL_RC_TXTFAIL (logged with the reason).
#include "sqltreetxt.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include "hs.h"
#include "hscheck.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlp.h"
#include "sqlrslv.h"
#include "sqlsay.h"
#include "sqlstr.h"
#include "sqxstr.h"
#include "wh.h"
#include "xf.h"
#include "xffmt.h"
#include "xm.h"
#include "yp.h"
#include "znum.h"
#include "ztrans.h"

std::atomic<int32_t> sqltxtfail{0};
std::atomic<int64_t> sqltxtgrown{0};

namespace {

// ------------------------------------------------------------ writer state

// The rows of this writer behind the common ones (sqlsay.h): comparisons
// and arithmetic between blanks, the truncated comparisons by their
// keywords.  MIN, MAX and APOW have no row: the parser has no infix
// spelling for them.
const SQLOPREP sqloprep_txt2[27] = {
    {" =* ", SQL_SDX, 0, 1},        {" not =* ", SQL_NSDX, 0, 1},
    {" = ", SQL_CEQ, 0, 1},         {" <> ", SQL_CNE, 0, 1},
    {" <> ", SQL_CNE, 0, 1},        {" < ", SQL_CLT, 0, 1},
    {" <= ", SQL_CLE, 0, 1},        {" > ", SQL_CGT, 0, 1},
    {" >= ", SQL_CGE, 0, 1},        {" + ", SQL_AADD, 0, 1},
    {" - ", SQL_ASUB, 0, 1},        {" * ", SQL_AMUL, 0, 1},
    {" / ", SQL_ADIV, 0, 1},        {" -", SQL_ANEG, 2, 0},
    {" || ", SQL_CONC, 0, 1},       {" asc", SQL_ASC, 1, 0},
    {" desc", SQL_DESC, 1, 0},      {" then ", SQL_SPRD, 0, 0},
    {" then ", SQL_FCAT, 0, 0},     {"validate ", SQL_SVAL, 2, 0},
    {" eqt ", SQL_CTEQ, 0, 1},      {" net ", SQL_CTNE, 0, 1},
    {" ltt ", SQL_CTLT, 0, 1},      {" let ", SQL_CTLE, 0, 1},
    {" gtt ", SQL_CTGT, 0, 1},      {" get ", SQL_CTGE, 0, 1},
    {"            ", SQL_OPREP_END, 3, 0},
};

struct SAYFMT {
  long fmtcode;  // -1 until looked up
  int16_t namelen;
  int16_t nwid;
  int16_t ndec;
  char name[32];
};

struct DJCNTL {
  char dbstring[100];  // work field of date and time literals
};

struct DIRECT_JOIN {
  char* scratch_area;
  int32_t scratch_size;
  char* text_buf;
  char* text_cursor;
  int64_t text_len;
  int64_t num_tchars_left;  // one less than the room behind the cursor
  int64_t curr_alloc;
  XMPOOL* pool_id;
  const SQLOPREP* sqloprep;  // this writer's own rows
};

#define SUBC_MAX 16

struct SAYPB {
  SQL_GCB* gcb;
  DJCNTL djcntl;
  DIRECT_JOIN dj;
  SAYFMT datefmt, timefmt, dttmfmt;
  int32_t nesting;
  int32_t say_inot;
  int32_t sub_i;
  SQLOP** subcalls;
  int32_t rc;  // the first failure
  // Tags of the in-line-view steps that are written as sub-selects with
  // their alias; a view merged into the query around it has no alias in
  // the text, and its columns are qualified by their tables.
  int32_t nviews;
  uint64_t views[32];
  // The in-line views whose sub-select is being written: inside it their
  // columns are the tables' own.
  int32_t nopen;
  uint64_t open[32];
  // The nesting level of the operands of the set operation being written:
  // they stand without parentheses of their own.
  int32_t flat_level;
};

// An allocation the tests may make fail (sqltxtfail counts down to it).
bool AllocFails() {
  int32_t n = sqltxtfail.load(std::memory_order_relaxed);
  if (n <= 0) return false;
  sqltxtfail.store(n - 1, std::memory_order_relaxed);
  return n == 1;
}

// Records the first failure; answers the status in force.
int32_t Fail(SAYPB* pb, int32_t rc) {
  if (pb->rc == 0) pb->rc = rc;
  return pb->rc;
}

// A tree the writer cannot spell: logged with the reason, the call fails.
int32_t Cannot(SAYPB* pb, const char* what, int32_t code) {
  if (pb->rc == 0) xpslog("SQL text writer: %s (node %d); the statement text is not written.", what, (int)code);
  return Fail(pb, SQL_RC_TXTFAIL);
}

// ------------------------------------------------------------ the buffer

int32_t realloc_text_buf(SAYPB* pb, int64_t nbm) {
  DIRECT_JOIN& dj = pb->dj;
  int64_t size = 2 * dj.curr_alloc + nbm - 1;
  char* nb = AllocFails() ? nullptr : static_cast<char*>(xmalloc(dj.pool_id, (long)size, XM_ZERO));
  if (!nb) return Fail(pb, SQL_RC_TXTFAIL);
  memcpy(nb, dj.text_buf, (size_t)dj.text_len);
  xmfree(dj.pool_id, dj.text_buf, (long)dj.curr_alloc);
  dj.text_buf = nb;
  dj.text_cursor = nb + dj.text_len;
  dj.curr_alloc = size;
  dj.num_tchars_left = size - dj.text_len - 1;
  sqltxtgrown.store(size, std::memory_order_relaxed);
  return 0;
}

// Appends `nbm` bytes of `src` whole, or nothing.
void update_text(SAYPB* pb, const char* src, int64_t nbm) {
  if (pb->rc || nbm <= 0) return;
  DIRECT_JOIN& dj = pb->dj;
  if (nbm > dj.num_tchars_left && realloc_text_buf(pb, nbm) != 0) return;
  memcpy(dj.text_cursor, src, (size_t)nbm);
  dj.text_cursor += nbm;
  dj.text_len += nbm;
  dj.num_tchars_left -= nbm;
}

void Put(SAYPB* pb, const char* s, int64_t n) { update_text(pb, s, n); }
void Put(SAYPB* pb, const char* s) { update_text(pb, s, (int64_t)strlen(s)); }

// ------------------------------------------------------------ nodes

int32_t NArg(const SQLOP* t) { return t && !sqlisleaf(t->code) ? t->u.node.narg : 0; }
SQLOP* Kid(const SQLOP* t, int32_t i) { return i >= 0 && i < NArg(t) ? sqwget(t, i) : nullptr; }
bool Present(const SQLOP* t) { return t && t->code != SQL_NULL; }
bool IsSetOp(int code) { return code >= SQL_SETL && code <= SQL_SETH; }
bool Said(const SQLOP* t) { return t && (t->attr & SQL_ATTR_SAID); }
void MarkSaid(SQLOP* t) {
  if (t) t->attr |= SQL_ATTR_SAID;
}

// A temporary node of the statement's node pool.
SQLOP* Temp(SAYPB* pb, int32_t code) { return sqlaloc(pb->gcb, code); }
// Gives back a temporary node, not its children (they belong to the tree).
void DropTemp(SAYPB* pb, SQLOP* t) {
  if (t) sqlfrehd(pb->gcb, t);
}
void SetKid(SAYPB* pb, SQLOP* t, int32_t i, SQLOP* v) {
  if (v) sqlset(pb->gcb, t, i, v);
}

const SQLOPREP* OpRow(const SAYPB* pb, int32_t code) { return sqlopfind(pb->dj.sqloprep, code); }

void reset_tree(SQLOP* t, int depth) {
  if (!t) return;
  t->attr &= (uint16_t)~SQL_ATTR_SAID;
  if (sqlisleaf(t->code) || depth > 10000) return;
  for (int32_t i = 0; i < t->u.node.narg; ++i) reset_tree(sqwget(t, i), depth + 1);
}

// ------------------------------------------------------------ names

bool IsAlpha(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// A name as the parser reads it back: a plain identifier as it stands, a
// keyword behind a backslash (the parser's form for a keyword used as a
// name); anything else cannot be written.
// `part` marks a part of a two-part name (qualifier.name), which the
// lexer never reads as a keyword.
void PutIdent(SAYPB* pb, const char* name, int32_t len, bool part = false) {
  if (pb->rc) return;
  while (len > 0 && (name[len - 1] == ' ' || name[len - 1] == 0)) --len;
  bool plain = len > 0 && (IsAlpha((unsigned char)name[0]) || name[0] == '_');
  for (int32_t i = 1; plain && i < len; ++i) {
    int c = (unsigned char)name[i];
    plain = IsAlpha(c) || IsDigit(c) || c == '_';
  }
  if (!plain || sqlpdictname(name, len)) {
    Cannot(pb, "a name that is not an identifier", SQL_NAME);
    return;
  }
  if (!part && sqlpkeyword(name, len)) Put(pb, "\\", 1);
  Put(pb, name, len);
}

int32_t FirstWord(const char* f, int32_t n) { return sqlsayword(f, n); }

bool AliasSet(const char* alias, int32_t len) { return len > 0 && alias[0] != ' '; }

// The qualifier of a column of `ds`: its alias, else its member name.
void PutQualifier(SAYPB* pb, const SQLDS* ds) {
  if (AliasSet(ds->alias, ds->aliaslen))
    PutIdent(pb, ds->alias, ds->aliaslen, true);
  else
    PutIdent(pb, ds->mem, ds->memlen, true);
  Put(pb, ".", 1);
}

const SQLILVW* FindIlvw(const SQL_GCB* gcb, uint64_t tag) {
  for (const SQLILVW* v = gcb->sqlilvw.list; v; v = v->next)
    if (((uint64_t)(uint32_t)v->tag & tag) == tag) return v;
  return nullptr;
}

// The in-line view written as a sub-select that a value of sources `tag`
// comes from, when the writing stands outside that sub-select: the value
// is then named by the view's alias and its column name.
const SQLILVW* OuterView(const SAYPB* pb, uint64_t tag) {
  if (!tag) return nullptr;
  for (int32_t i = 0; i < pb->nviews; ++i) {
    uint64_t vt = pb->views[i];
    if ((vt & tag) != tag) continue;
    bool inside = false;
    for (int32_t k = 0; k < pb->nopen && !inside; ++k) inside = pb->open[k] == vt;
    if (!inside) return FindIlvw(pb->gcb, vt);
  }
  return nullptr;
}

// A view's column by the view's alias, when `t` is one seen from outside.
bool SayViewColumn(SAYPB* pb, const SQLOP* t) {
  const SQLILVW* v = OuterView(pb, t->tag);
  if (!v) return false;
  const char* name = nullptr;
  int32_t len = 0;
  if (t->code == SQL_SYM && t->u.symleaf.sym) {
    name = t->u.symleaf.sym->name;
    len = t->u.symleaf.sym->namelen;
  } else if (t->code == SQL_NAME) {
    name = t->u.vleaf.name;
    len = t->u.vleaf.namelen;
  } else {
    return false;
  }
  PutIdent(pb, v->vdesc.alias, v->vdesc.aliaslen, true);
  Put(pb, ".", 1);
  PutIdent(pb, name, len, true);
  return true;
}

void say_name(SAYPB* pb, const char* name, int32_t len, const SQLDS* ds, uint16_t) {
  if (ds) PutQualifier(pb, ds);
  PutIdent(pb, name, len, ds != nullptr);
}

// The statement's data set whose tag equals `tag`.
const SQLDS* DsOfTag(const SQL_GCB* gcb, uint64_t tag) {
  if (!tag) return nullptr;
  for (const SQLDS* d = gcb->sqlds.list; d; d = d->next)
    if ((uint64_t)d->tag == tag) return d;
  return nullptr;
}

// ------------------------------------------------------------ literals

void PutSink(void* pb, const char* s, int64_t n) { update_text(static_cast<SAYPB*>(pb), s, n); }

void say_char(SAYPB* pb, const char* text, int64_t len) { sqlsaychar(PutSink, pb, text, len); }

bool SameBits(double a, double b) { return memcmp(&a, &b, 8) == 0; }

// A number as the shortest text that reads back to the same double; a
// missing value in its dot form.  A negative number stands in parentheses
// (`paren`), so that no operator before it runs into its sign; an IN list,
// which takes signed literals only, writes it bare.
void PutNumber(SAYPB* pb, double v, bool paren = true) {
  if (zmiss(v)) {
    if (SameBits(v, missing_tbl.value[(unsigned char)'_'])) {
      Put(pb, "._", 2);
      return;
    }
    for (char c = 'A'; c <= 'Z'; ++c)
      if (SameBits(v, missing_tbl.value[(unsigned char)c])) {
        char s[2] = {'.', c};
        Put(pb, s, 2);
        return;
      }
    Put(pb, ".", 1);
    return;
  }
  if (!std::isfinite(v)) {
    Cannot(pb, "a number that is not finite", SQL_LITN);
    return;
  }
  char* d = pb->dj.scratch_area;
  char* p = d;
  paren = paren && std::signbit(v);
  if (paren) *p++ = '(';
  auto r = std::to_chars(p, d + pb->dj.scratch_size - 1, v);
  p = r.ptr;
  if (paren) *p++ = ')';
  Put(pb, d, p - d);
}

// The DATE, TIME or DATETIME format of the call, looked up once.
SAYFMT* DateFmt(SAYPB* pb, int32_t kind) {
  static const char* const kNames[3] = {"DATE", "TIME", "DATETIME"};
  SAYFMT* f = kind == 1 ? &pb->datefmt : kind == 2 ? &pb->timefmt : &pb->dttmfmt;
  if (f->fmtcode != -1) return f;
  const char* name = kNames[kind - 1];
  int32_t len = (int32_t)strlen(name);
  long code = 0;
  if (xfname(name, len, 'F', nullptr, &code) != 0) {
    xrmksub(1, name, len);
    Fail(pb, WH_RC_NOFMT);
    return nullptr;
  }
  f->fmtcode = code;
  f->namelen = (int16_t)len;
  memcpy(f->name, name, (size_t)len);
  // Four-digit years and every decimal of the seconds a double holds (a
  // narrower field drops the century or the fraction); the fraction's
  // trailing zeros are dropped when written.
  f->nwid = kind == 1 ? 9 : kind == 2 ? 30 : 40;
  f->ndec = kind == 1 ? 0 : kind == 2 ? 12 : 19;
  return f;
}

void say_litn(SAYPB* pb, const SQLOP* t) {
  int32_t kind = t->u.nleaf.datetype;
  double v = t->u.nleaf.nbr;
  if (kind == 0 || zmiss(v)) {
    PutNumber(pb, v);
    return;
  }
  if (kind < 1 || kind > 3) {
    Fail(pb, HS_ASSERT_RC(SQL_RC_TXTARG));
    return;
  }
  SAYFMT* f = DateFmt(pb, kind);
  if (!f) return;
  char* w = pb->djcntl.dbstring;
  memset(w, 0, sizeof pb->djcntl.dbstring);
  xffmt(&pb->gcb->xfenv, &v, 8, f->nwid, f->ndec, w, (int)sizeof pb->djcntl.dbstring - 1, f->fmtcode);
  int32_t len = (int32_t)strnlen(w, sizeof pb->djcntl.dbstring);
  int32_t from = 0;
  while (from < len && w[from] == ' ') ++from;
  while (len > from && w[len - 1] == ' ') --len;
  if (kind != 1 && memchr(w + from, '.', (size_t)(len - from))) {
    while (len > from && w[len - 1] == '0') --len;
    if (len > from && w[len - 1] == '.') --len;
  }
  if (len == from || memchr(w + from, '*', (size_t)(len - from))) {
    Cannot(pb, "a date or time constant its format cannot show", SQL_LITN);
    return;
  }
  Put(pb, "'", 1);
  Put(pb, w + from, len - from);
  Put(pb, "'", 1);
  Put(pb, kind == 1 ? "D" : kind == 2 ? "T" : "DT");
}

// ------------------------------------------------------------ tables

void PutTableOptions(SAYPB* pb, const char* opt, int32_t optlen, const char* pw) {
  static const char* const kKinds[3] = {"READ", "WRITE", "ALTER"};
  bool any = optlen > 0 && opt;
  for (int k = 0; pw && k < 3; ++k) any = any || pw[8 * k] != 0;
  if (!any) return;
  Put(pb, "(", 1);
  bool first = true;
  if (optlen > 0 && opt) {
    Put(pb, opt, optlen);
    first = false;
  }
  for (int k = 0; pw && k < 3; ++k) {
    if (pw[8 * k] == 0) continue;
    if (!first) Put(pb, " ", 1);
    Put(pb, kKinds[k]);
    Put(pb, "=XXX");
    first = false;
  }
  Put(pb, ")", 1);
}

void UpperInPlace(char* s, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (s[i] >= 'a' && s[i] <= 'z') s[i] = (char)(s[i] - 32);
}

// A table leaf; `upper` upper-cases the member name in place.
void say_table(SAYPB* pb, SQLOP* t, bool upper) {
  SQLOP_TLEAF& l = t->u.tleaf;
  bool lib = l.lib[0] != ' ' && l.lib[0] != 0;
  if (lib) {
    PutIdent(pb, l.lib, FirstWord(l.lib, 8), true);
    Put(pb, ".", 1);
  }
  SQLDS* ds = l.ds;
  if (ds) {
    if (upper) UpperInPlace(ds->mem, ds->memlen);
    PutIdent(pb, ds->mem, ds->memlen, lib);
    if (AliasSet(ds->alias, ds->aliaslen)) {
      Put(pb, " ", 1);
      PutIdent(pb, ds->alias, ds->aliaslen);
    }
  } else {
    if (upper) UpperInPlace(l.mem, l.memlen);
    PutIdent(pb, l.mem, l.memlen, lib);
  }
  PutTableOptions(pb, l.opt, l.optlen, l.pw);
}

// ------------------------------------------------------------ declarations

void say_expr(SAYPB* pb, SQLOP* t, int32_t nest);
void say_special(SAYPB* pb, SQLOP* t, SQLOP* sort, int32_t uniq);
void say_leaf(SAYPB* pb, SQLOP* t);
void say_slct(SAYPB* pb, SQLOP* block, SQLOP* stands_for, SQLOP* sort, int32_t uniq);

// Writes `block` as a SELECT: one level of nesting more.
void SayBlock(SAYPB* pb, SQLOP* block, SQLOP* stands_for, SQLOP* sort, int32_t uniq) {
  pb->nesting++;
  say_slct(pb, block, stands_for, sort, uniq);
  pb->nesting--;
}

// ------------------------------------------------------------ symbols

bool IsTemName(const SQLSYM* s) { return sqlsaytem(s); }

bool IsTemAsgn(const SQLOP* t) {
  if (!t || t->code != SQL_SYM) return false;
  const SQLSYM* s = t->u.symleaf.sym;
  return s && s->symtype == SQL_SYM_ASGN && IsTemName(s) && s->u.asgn.expr;
}

void say_agfun(SAYPB* pb, const SQLSYM* s) {
  int32_t pc = s->u.stat.statpc;
  int32_t code = pc & 0xff;
  if (code == 1) {
    Put(pb, "COUNT");
  } else if (code == 3) {
    Put(pb, "AVG");
  } else {
    const STATTAB* row = sqlstnm(pc);
    if (!row) {
      Cannot(pb, "a statistic without a name", SQL_SYM);
      return;
    }
    Put(pb, row->name, FirstWord(row->name, 10));
  }
  Put(pb, "(", 1);
  if (s->u.stat.statdist) Put(pb, "distinct ");
  const SQLSYM* a = s->u.stat.statexpr;
  if (!a) {
    Put(pb, "*", 1);
  } else if (a->symtype == SQL_SYM_ASGN && IsTemName(a) && a->u.asgn.expr) {
    say_expr(pb, a->u.asgn.expr, 0);
  } else if (a->symtype == SQL_SYM_VAR && a->u.var.ds) {
    PutQualifier(pb, a->u.var.ds);
    PutIdent(pb, a->name, a->namelen, true);
  } else {
    PutIdent(pb, a->name, a->namelen);
  }
  Put(pb, ")", 1);
}

void say_sym(SAYPB* pb, SQLOP* t) {
  const SQLSYM* s = t->u.symleaf.sym;
  if (!s) {
    Cannot(pb, "a symbol leaf without its symbol", SQL_SYM);
    return;
  }
  if (SayViewColumn(pb, t)) return;
  if (s->symtype == SQL_SYM_STAT) {
    say_agfun(pb, s);
    return;
  }
  if (s->symtype == SQL_SYM_ASGN && s->u.asgn.expr &&
      ((t->u.symleaf.flags & SQL_SYMLF_TEMP) || IsTemName(s))) {
    say_expr(pb, s->u.asgn.expr, 0);
    return;
  }
  if (t->u.symleaf.flags & 0x40) {
    Put(pb, "calculated ");
    PutIdent(pb, s->name, s->namelen);
    return;
  }
  const SQLDS* ds = s->symtype == SQL_SYM_VAR ? s->u.var.ds : nullptr;
  say_name(pb, s->name, s->namelen, ds, t->attr);
}

// " as " and the symbol's name, unless it begins "#".
void say_syma(SAYPB* pb, const SQLSYM* s) {
  if (!s || s->namelen < 1 || s->name[0] == '#') return;
  Put(pb, " as ");
  PutIdent(pb, s->name, s->namelen);
}

void say_column_alias(SAYPB* pb, const char* name, int32_t len) {
  Put(pb, " as ");
  PutIdent(pb, name, len);
}

// ------------------------------------------------------------ subcalls

void say_subp(SAYPB* pb, const SQLOP* t) {
  if (pb->sub_i < 0) {
    Cannot(pb, "a subquery parameter outside its subquery", SQL_SUBP);
    return;
  }
  int32_t level = pb->sub_i;
  const SQLOP* p = t;
  while (p && p->code == SQL_SUBP) {
    if (level < 0) {
      Cannot(pb, "a subquery parameter outside its subquery", SQL_SUBP);
      return;
    }
    const SQLOP* subc = pb->subcalls[level--];
    int32_t k = p->u.subparm;
    p = k >= 1 && k < NArg(subc) ? Kid(subc, k) : nullptr;
  }
  if (!p) {
    Cannot(pb, "a subquery parameter without its value", SQL_SUBP);
    return;
  }
  say_leaf(pb, const_cast<SQLOP*>(p));
}

// ------------------------------------------------------------ leaves

void say_leaf(SAYPB* pb, SQLOP* t) {
  if (pb->rc) return;
  switch (t->code) {
    case SQL_NULL:
      return;
    case SQL_NAME: {
      if (SayViewColumn(pb, t)) return;
      const SQLDS* ds = t->u.vleaf.ds ? t->u.vleaf.ds : DsOfTag(pb->gcb, t->tag);
      say_name(pb, t->u.vleaf.name, t->u.vleaf.namelen, ds, t->attr);
      return;
    }
    case SQL_LITN:
      say_litn(pb, t);
      return;
    case SQL_LITC:
    case SQL_LABL:
      say_char(pb, t->u.cleaf.c ? t->u.cleaf.c : t->u.cleaf.string, t->u.cleaf.leng);
      return;
    case SQL_FNAM:
    case SQL_WNAM:
    case SQL_ANAM:
      PutIdent(pb, t->u.vleaf.name, t->u.vleaf.namelen);
      return;
    case SQL_STAR:
      Put(pb, "*", 1);
      return;
    case SQL_USER:
      Put(pb, "USER");
      return;
    case SQL_TABL:
      say_table(pb, t, true);
      return;
    case SQL_SUBP:
      say_subp(pb, t);
      return;
    case SQL_SYM:
      say_sym(pb, t);
      return;
    case SQL_FUNC:
      say_name(pb, t->u.func.name, t->u.func.namelen, nullptr, 0);
      return;
    case SQL_SOBT:
      UpperInPlace(t->u.sob.mem, t->u.sob.memlen);
      Put(pb, "DICTIONARY.");
      PutIdent(pb, t->u.sob.mem, t->u.sob.memlen, true);
      return;
    case SQL_XNAM:
      Put(pb, "calculated ");
      PutIdent(pb, t->u.vleaf.name, t->u.vleaf.namelen);
      return;
    default:
      Cannot(pb, "a leaf without a spelling", t->code);
      return;
  }
}

// ------------------------------------------------------------ expressions

void say_expr(SAYPB* pb, SQLOP* t, int32_t nest) {
  if (pb->rc) return;
  if (!t) {
    Cannot(pb, "a missing operand", -1);
    return;
  }
  if (sqlisleaf(t->code)) {
    bool open = false;
    if (IsTemAsgn(t)) {
      SQLOP* e = t;
      while (IsTemAsgn(e)) e = e->u.symleaf.sym->u.asgn.expr;
      if (e && !sqlisleaf(e->code)) {
        const SQLOPREP* row = OpRow(pb, e->code);
        if (NArg(e) == 0) {
          Cannot(pb, "an operator without operands", e->code);
          return;
        }
        open = row->paren == 2 || (row->paren == 1 && nest > 0);
      }
    }
    if (open) Put(pb, "(", 1);
    say_leaf(pb, t);
    if (open) Put(pb, ")", 1);
    return;
  }
  const SQLOPREP* row = OpRow(pb, t->code);
  if (row->where == 3) {
    // A predicate inside another operator stands in parentheses, as a
    // comparison does: its keywords bind looser than arithmetic.
    bool pred = t->code >= SQL_ISLO && t->code <= SQL_ISHI && nest > 0;
    if (pred) Put(pb, "(", 1);
    say_special(pb, t, nullptr, 0);
    if (pred) Put(pb, ")", 1);
    return;
  }
  int32_t n = NArg(t);
  if (n == 0) {
    Cannot(pb, "an operator without operands", t->code);
    return;
  }
  bool open = row->paren == 2 || (row->paren == 1 && nest > 0);
  if (open) Put(pb, "(", 1);
  int32_t depth = nest + row->paren;
  switch (row->where) {
    case 0:
    case 1:
      for (int32_t i = 0; i < n; ++i) {
        if (i > 0) Put(pb, row->spell);
        say_expr(pb, Kid(t, i), depth);
      }
      if (row->where == 1) Put(pb, row->spell);
      break;
    case 2:
      // The operand of a prefix operator is always parenthesised when it
      // is an operator itself: -(a + b) is not -a + b.
      if (depth < 1) depth = 1;
      for (int32_t i = 0; i < n; ++i) {
        Put(pb, row->spell);
        say_expr(pb, Kid(t, i), depth);
      }
      break;
    default:
      Cannot(pb, "an operator of an unknown placement", t->code);
      return;
  }
  if (open) Put(pb, ")", 1);
}

void comma_list(SAYPB* pb, SQLOP* t, int32_t n) {
  if (n < 0) n = NArg(t);
  for (int32_t i = 0; i < n && !pb->rc; ++i) {
    if (i > 0) Put(pb, ", ");
    SQLOP* c = Kid(t, i);
    if (c && (c->code == SQL_JOIN || c->code == SQL_OTRJ)) {
      SQLOP* b = Temp(pb, SQL_SLCT);
      b->nodeinfo = c->nodeinfo;
      SetKid(pb, b, 0, Kid(c, 0));
      SetKid(pb, b, 1, c);
      SetKid(pb, b, 5, Kid(c, 5));
      SetKid(pb, b, 6, Kid(c, 6));
      SayBlock(pb, b, c, nullptr, 0);
      DropTemp(pb, b);
    } else {
      say_expr(pb, c, 0);
    }
  }
  // The list is not marked: the conditions of its steps are still to be
  // gathered into the WHERE clause.
}

// " not" while a negation is pending; the negation is spent.
void SayNot(SAYPB* pb) {
  if (!pb->say_inot) return;
  Put(pb, " not");
  pb->say_inot = 0;
}

bool IsLiteral(const SQLOP* t) { return t && (t->code == SQL_LITN || t->code == SQL_LITC); }
bool IsRange(const SQLOP* t) { return t && t->code >= SQL_RANB && t->code <= SQL_RANN; }

// A member of an IN list as the list's grammar takes it: a signed literal.
void say_member(SAYPB* pb, SQLOP* m) {
  if (m->code == SQL_LITN && m->u.nleaf.datetype == 0)
    PutNumber(pb, m->u.nleaf.nbr, false);
  else
    say_leaf(pb, m);
}

// value IN (the literal members of `list`).
void say_literal_list(SAYPB* pb, SQLOP* value, SQLOP* list) {
  say_expr(pb, value, 0);
  Put(pb, " in (");
  bool first = true;
  for (int32_t i = 0; i < NArg(list); ++i) {
    SQLOP* m = Kid(list, i);
    if (!IsLiteral(m)) continue;
    if (!first) Put(pb, ", ");
    say_member(pb, m);
    first = false;
  }
  Put(pb, ")", 1);
}

// One range of values as comparisons: RANB holds both bounds, RANN
// neither, RANL the low one only, RANH the high one only.
void say_range(SAYPB* pb, SQLOP* value, SQLOP* r) {
  const int32_t k = r->code - SQL_RANB;
  if (k == 0) {
    say_expr(pb, value, 0);
    Put(pb, " between ");
    say_expr(pb, Kid(r, 0), 0);
    Put(pb, " and ");
    say_expr(pb, Kid(r, 1), 0);
    return;
  }
  Put(pb, "(", 1);
  say_expr(pb, value, 0);
  Put(pb, k & 2 ? " > " : " >= ");
  say_expr(pb, Kid(r, 0), 0);
  Put(pb, " and ");
  say_expr(pb, value, 0);
  Put(pb, k & 1 ? " < " : " <= ");
  say_expr(pb, Kid(r, 1), 0);
  Put(pb, ")", 1);
}

// An IN list of the WHERE normaliser, which may hold ranges beside the
// literals, as a condition the parser takes (its IN lists hold signed
// literals only): the literals as one IN list, each range as its
// comparisons, joined by OR; a pending negation covers the whole.
void say_set(SAYPB* pb, SQLOP* value, SQLOP* list) {
  int32_t lits = 0, ranges = 0;
  for (int32_t i = 0; i < NArg(list); ++i) {
    SQLOP* m = Kid(list, i);
    if (IsLiteral(m))
      ++lits;
    else if (IsRange(m) && Kid(m, 0) && Kid(m, 1))
      ++ranges;
    else if (m) {
      Cannot(pb, "an IN list it cannot spell", m->code);
      return;
    }
  }
  if (lits + ranges == 0) {
    Cannot(pb, "an IN list it cannot spell", SQL_SET);
    return;
  }
  const bool neg = pb->say_inot != 0;
  pb->say_inot = 0;
  if (ranges == 0) {
    say_expr(pb, value, 0);
    if (neg) Put(pb, " not");
    Put(pb, " in (");
    for (int32_t i = 0, n = 0; i < NArg(list); ++i) {
      SQLOP* m = Kid(list, i);
      if (!m) continue;
      if (n++) Put(pb, ", ");
      say_member(pb, m);
    }
    Put(pb, ")", 1);
    return;
  }
  if (lits == 0 && ranges == 1) {
    SQLOP* r = Kid(list, 0);
    for (int32_t i = 1; !IsRange(r); ++i) r = Kid(list, i);
    if (r->code == SQL_RANB) {
      say_expr(pb, value, 0);
      if (neg) Put(pb, " not");
      Put(pb, " between ");
      say_expr(pb, Kid(r, 0), 0);
      Put(pb, " and ");
      say_expr(pb, Kid(r, 1), 0);
      return;
    }
    if (neg) Put(pb, " not ");
    say_range(pb, value, r);
    return;
  }
  if (neg) Put(pb, " not ");
  Put(pb, "(", 1);
  bool first = true;
  if (lits) {
    say_literal_list(pb, value, list);
    first = false;
  }
  for (int32_t i = 0; i < NArg(list); ++i) {
    SQLOP* m = Kid(list, i);
    if (!IsRange(m)) continue;
    if (!first) Put(pb, " or ");
    if (m->code == SQL_RANB) Put(pb, "(", 1);
    say_range(pb, value, m);
    if (m->code == SQL_RANB) Put(pb, ")", 1);
    first = false;
  }
  Put(pb, ")", 1);
}

void say_in(SAYPB* pb, SQLOP* t) {
  SQLOP* value = Kid(t, 0);
  SQLOP* list = Kid(t, 1);
  if (list && list->code == SQL_SET) {
    say_set(pb, value, list);
    return;
  }
  say_expr(pb, value, 0);
  SayNot(pb);
  Put(pb, " in ");
  say_expr(pb, list, 1);
}

void say_flst(SAYPB* pb, SQLOP* t) {
  SQLOP* fn = Kid(t, 0);
  if (!fn || (fn->code != SQL_FNAM && fn->code != SQL_FUNC)) {
    Cannot(pb, "a function call without its name", SQL_FLST);
    return;
  }
  say_leaf(pb, fn);
  Put(pb, "(", 1);
  int32_t n = NArg(t);
  SQLOP* a1 = Kid(t, 1);
  if (a1 && (a1->code == SQL_FALL || a1->code == SQL_FDIS)) {
    Put(pb, a1->code == SQL_FALL ? "all " : "distinct ");
    comma_list(pb, a1, -1);
  } else if (n > 1) {
    for (int32_t i = 1; i < n; ++i) {
      if (i > 1) Put(pb, ", ");
      say_expr(pb, Kid(t, i), 0);
    }
  } else {
    const char* nm = fn->code == SQL_FUNC ? fn->u.func.name : fn->u.vleaf.name;
    int32_t nl = fn->code == SQL_FUNC ? fn->u.func.namelen : fn->u.vleaf.namelen;
    while (nl > 0 && nm[nl - 1] == ' ') --nl;
    if (nl == 5 && strncasecmp(nm, "COUNT", 5) == 0) Put(pb, "*", 1);
  }
  Put(pb, ")", 1);
}

// Moves the in-line-view mark of `from` to `to`.
void MoveIlvwMark(SQLOP* from, SQLOP* to) {
  if (!from || !to || !(from->attr & SQL_ATTR_ILVW)) return;
  from->attr &= (uint16_t)~SQL_ATTR_ILVW;
  to->attr |= SQL_ATTR_ILVW;
}

// ------------------------------------------------------------ query structure

// The first member of `list` whose tag holds every bit of `tag`.
int32_t our_sqltgff(const SQLOP* list, uint64_t tag) {
  for (int32_t i = 0; i < NArg(list); ++i) {
    const SQLOP* c = Kid(list, i);
    if (c && (c->tag & tag) == tag) return i;
  }
  return -1;
}

// The index in an outer join's source list of its preserved side (the one
// its join tag names), else 0.
int32_t PreservedSide(const SQLOP* otrj) {
  const SQLOP* tag = Kid(otrj, 4);
  if (!tag || tag->code != SQL_JTAG) return 0;
  int32_t k = our_sqltgff(Kid(otrj, 1), (uint64_t)(uint32_t)tag->u.jtag.tagfrom);
  return k < 0 ? 0 : k;
}

// The conditions a step holds, in the order of discovery.
void synthesize_where_clause(SAYPB* pb, SQLOP* t, SQLOP* land) {
  if (pb->rc || !t || Said(t)) return;
  if (!sqlisstep(t->code) && t->code != SQL_FROM) return;
  if (IsSetOp(t->code) || t->code == SQL_SRC || t->code == SQL_FIL) {
    SetKid(pb, land, -1, Present(Kid(t, 2)) ? Kid(t, 2) : nullptr);
    if (t->code == SQL_SRC) SetKid(pb, land, -1, Present(Kid(t, 3)) ? Kid(t, 3) : nullptr);
  } else if (t->code == SQL_JOIN) {
    for (int32_t i = 2; i <= 3; ++i) {
      SQLOP* c = Kid(t, i);
      if (Present(c) && !Said(c)) SetKid(pb, land, -1, c);
    }
  } else if (t->code == SQL_OTRJ) {
    // Only the preserved side's own conditions stand in the WHERE clause;
    // the join's are written after " on ".
    SQLOP* tag = Kid(t, 4);
    SQLOP* list = Kid(t, 1);
    if (tag && tag->code == SQL_JTAG && tag->u.jtag.jds >= 0 && tag->u.jtag.jds <= 2 && list) {
      SQLOP* keep = Kid(list, PreservedSide(t));
      if (keep && keep->code != SQL_SLCT) synthesize_where_clause(pb, keep, land);
    }
    MarkSaid(t);
    return;
  }
  if (t->code == SQL_FROM) {
    for (int32_t i = 0; i < NArg(t); ++i) {
      SQLOP* c = Kid(t, i);
      if (c && c->code != SQL_SLCT) synthesize_where_clause(pb, c, land);
    }
  } else {
    SQLOP* in = Kid(t, 1);
    if (in && in->code != SQL_SLCT) synthesize_where_clause(pb, in, land);
  }
  MarkSaid(t);
}

void synthesize_on_clause(SAYPB* pb, SQLOP* join, SQLOP* land) {
  for (int32_t i = 2; i <= 3; ++i) {
    SQLOP* c = Kid(join, i);
    if (Present(c) && !Said(c)) {
      SetKid(pb, land, -1, c);
      MarkSaid(c);
    }
  }
}

// The collected condition: none, the one, or the conjunction.
SQLOP* Normal(SQLOP* land) {
  int32_t n = NArg(land);
  if (n == 0) return nullptr;
  if (n == 1) return Kid(land, 0);
  return land;
}

// True for a source an outer join can name as it stands: a table scan,
// or a filter over one (its conditions go to the ON or WHERE clause).
bool PlainSource(const SQLOP* t) {
  while (t && t->code == SQL_FIL) t = Kid(t, 1);
  return t && (t->code == SQL_SRC || t->code == SQL_SLCT || t->code == SQL_AGGR || t->code == SQL_UNIQ ||
               t->code == SQL_SORT);
}

void say_otrj(SAYPB* pb, SQLOP* t) {
  SQLOP* list = Kid(t, 1);
  SQLOP* tag = Kid(t, 4);
  if (NArg(list) != 2) {
    Cannot(pb, "an outer join without its two sources", t->code);
    return;
  }
  int32_t jds = 0;
  if (tag && tag->code == SQL_JTAG) jds = tag->u.jtag.jds;
  int32_t firsti = 0;
  const int32_t kept = PreservedSide(t);
  if (tag && tag->code == SQL_JTAG && (jds % 10 == 1 || jds % 10 == 2)) {
    int32_t k = our_sqltgff(list, (uint64_t)(uint32_t)tag->u.jtag.tagfrom);
    if (k >= 0) firsti = jds % 10 == 1 ? k : 1 - k;
  }
  // A join or outer join as a source would be read with other precedence
  // than the plan has (a, b left join c; a left join b left join c).
  const SQLOP* first = Kid(list, firsti);
  const SQLOP* second = Kid(list, 1 - firsti);
  bool nested = !(PlainSource(first) || (first && first->code == SQL_OTRJ)) || !PlainSource(second);
  if (nested) {
    Cannot(pb, "an outer join over a join it cannot spell", t->code);
    return;
  }
  const char* kw = nullptr;
  switch (jds) {
    case 0: kw = " join "; break;
    case 1: kw = " left join "; break;
    case 2: kw = " right join "; break;
    case 3: kw = " full join "; break;
    default: break;
  }
  if (!kw) {
    Cannot(pb, "a join kind without a keyword", jds);
    return;
  }
  if (tag && tag->u.jtag.flags) {
    Cannot(pb, "a join with flags the parser has no words for", tag->u.jtag.flags);
    return;
  }
  say_expr(pb, Kid(list, firsti), 0);
  Put(pb, kw);
  say_expr(pb, Kid(list, 1 - firsti), 0);
  SQLOP* land = Temp(pb, SQL_LAND);
  synthesize_on_clause(pb, t, land);
  // The conditions that the plan put on the null-supplying side belong to
  // the ON clause (the preserved side's go to the WHERE clause).  A full
  // join has no such side: conditions under it cannot be spelled here.
  for (int32_t side = 0; side < 2 && !pb->rc; ++side) {
    SQLOP* src = Kid(list, side);
    if (jds != 3 && side == kept) continue;
    int32_t before = NArg(land);
    if (src && src->code != SQL_OTRJ) synthesize_where_clause(pb, src, land);
    if (jds == 3 && NArg(land) != before) Cannot(pb, "conditions under a full join", t->code);
  }
  SQLOP* cond = Normal(land);
  if (cond && cond->code != SQL_NULL) {
    Put(pb, " on ");
    say_expr(pb, cond, 0);
  }
  DropTemp(pb, land);
}

void say_src(SAYPB* pb, SQLOP* step) {
  SQLOP* t = Kid(step, 1);
  if (!t || t->code != SQL_TABL) {
    if (t && t->code == SQL_SOBT) {
      say_leaf(pb, t);
      return;
    }
    Cannot(pb, "a table scan without its table", step ? step->code : -1);
    return;
  }
  say_table(pb, t, false);
}

void say_obj(SAYPB* pb, SQLOP* list) {
  int32_t n = NArg(list);
  if (n == 0) {
    Put(pb, "*", 1);
    return;
  }
  for (int32_t i = 0; i < n && !pb->rc; ++i) {
    if (i > 0) Put(pb, ", ");
    SQLOP* it = Kid(list, i);
    const SQLSYM* s = it && it->code == SQL_SYM ? it->u.symleaf.sym : nullptr;
    if (it && OuterView(pb, it->tag) && SayViewColumn(pb, it)) continue;
    if (s && s->symtype == SQL_SYM_ASGN && s->u.asgn.expr) {
      if (s->u.asgn.expr->code == SQL_SWIT) {
        PutIdent(pb, s->name, s->namelen);
      } else {
        say_expr(pb, s->u.asgn.expr, 0);
        say_syma(pb, s);
      }
    } else {
      say_expr(pb, it, 0);
    }
  }
}

void say_slct(SAYPB* pb, SQLOP* block, SQLOP* stands_for, SQLOP* sort, int32_t uniq) {
  if (pb->rc) return;
  SQLOP* step = stands_for ? stands_for : block;
  const bool view = pb->nesting > 1 && step && (step->attr & SQL_ATTR_ILVW);
  if (view && pb->nopen < 32) pb->open[pb->nopen++] = step->tag;
  const bool paren = pb->nesting > 1 && pb->nesting != pb->flat_level;
  if (paren)
    Put(pb, "( select ");
  else
    Put(pb, pb->dj.text_len == 0 ? " select " : "select ");
  if (uniq) Put(pb, "distinct ");
  SQLOP* list = Kid(block, 0);
  if (!list) {
    Fail(pb, HS_ASSERT_RC(SQL_RC_TXTFAIL));
    return;
  }
  say_obj(pb, list);
  SQLOP* src = Kid(block, 1);
  Put(pb, " from ");
  if (src && (src->code == SQL_JOIN || src->code == SQL_OTRJ))
    say_special(pb, src, sort, uniq);
  else
    say_expr(pb, src, 0);
  SQLOP* land = Temp(pb, SQL_LAND);
  SQLOP* where = Kid(block, 2);
  SQLOP* corr = Kid(block, 7);
  bool otrj = src && src->code == SQL_OTRJ;
  if (Present(where) && !otrj) {
    SetKid(pb, land, -1, where);
    MarkSaid(where);
  }
  // The correlation condition of a subquery always stands in its WHERE.
  if (Present(corr)) SetKid(pb, land, -1, corr);
  if (src) synthesize_where_clause(pb, src, land);
  SQLOP* cond = Normal(land);
  if (cond && cond->code != SQL_NULL) {
    Put(pb, " where ");
    say_expr(pb, cond, 0);
  }
  DropTemp(pb, land);
  SQLOP* grp = Kid(block, 3);
  if (Present(grp)) {
    Put(pb, " group by ");
    say_expr(pb, grp, 0);
  }
  SQLOP* having = Kid(block, 4);
  if (Present(having)) {
    Put(pb, " having ");
    say_expr(pb, having, 0);
  }
  if (sort) {
    Put(pb, " order by ");
    say_expr(pb, sort, 0);
  }
  if (paren) Put(pb, " )");
  if (view && pb->nopen > 0) pb->nopen--;
  if (view) {
    const SQLILVW* v = FindIlvw(pb->gcb, step->tag);
    if (!v) {
      Cannot(pb, "an in-line view without its alias", step->code);
      return;
    }
    say_column_alias(pb, v->vdesc.alias, v->vdesc.aliaslen);
  }
}

// A block {0: list, 1: source, 2: where, 5, 6} standing for `step`.
SQLOP* Block(SAYPB* pb, SQLOP* step, SQLOP* list, SQLOP* src) {
  SQLOP* b = Temp(pb, SQL_SLCT);
  b->nodeinfo = step->nodeinfo;
  SetKid(pb, b, 0, list);
  SetKid(pb, b, 1, src);
  SetKid(pb, b, 5, Kid(step, 5));
  SetKid(pb, b, 6, Kid(step, 6));
  return b;
}

void say_aggr(SAYPB* pb, SQLOP* aggr, SQLOP* sort, int32_t uniq, SQLOP* dom) {
  SQLOP* in = Kid(aggr, 1);
  SQLOP* b = Block(pb, aggr, dom ? Kid(dom, 0) : Kid(aggr, 0), in);
  if (!in || in->code != SQL_AGGR) {
    SetKid(pb, b, 3, Kid(aggr, 3));
    SetKid(pb, b, 4, Kid(aggr, 2));
  }
  SayBlock(pb, b, aggr, sort, uniq);
  DropTemp(pb, b);
  MarkSaid(aggr);
}

// A SELECT block of a SRC, FIL, JOIN or OTRJ step.
void SayStepBlock(SAYPB* pb, SQLOP* step, SQLOP* sort, int32_t uniq, SQLOP* dom) {
  SQLOP* b = Block(pb, step, dom ? Kid(dom, 0) : Kid(step, 0), step);
  SQLOP* third = Kid(step, 2);
  SQLOP* fourth = Kid(step, 3);
  SQLOP* made = nullptr;
  bool join = step->code == SQL_JOIN || step->code == SQL_OTRJ;
  if (join && Present(third)) {
    if (Present(fourth)) {
      made = Temp(pb, SQL_LAND);
      if (third->code == SQL_LAND)
        for (int32_t i = 0; i < NArg(third); ++i) SetKid(pb, made, -1, Kid(third, i));
      else
        SetKid(pb, made, -1, third);
      SetKid(pb, made, -1, fourth);
      SetKid(pb, b, 2, made);
    } else {
      SetKid(pb, b, 2, third);
    }
    // An inner join's conditions are the block's WHERE: the synthesis of
    // the join's own conditions must not add them a second time.
    if (step->code == SQL_JOIN) {
      MarkSaid(third);
      MarkSaid(fourth);
    }
  }
  SayBlock(pb, b, step, sort, uniq);
  if (join) {
    MarkSaid(third);
    MarkSaid(fourth);
  }
  DropTemp(pb, made);
  DropTemp(pb, b);
  MarkSaid(step);
}

void say_selop(SAYPB* pb, SQLOP* t) {
  static const char* const kWords[7] = {"union", "union", "except", "except", "intersect", "intersect", "outer union"};
  if (!IsSetOp(t->code)) {
    xpmlog(3, 112, (int)t->code);
    Fail(pb, HS_ASSERT_RC(SQL_RC_TXTFAIL));
    return;
  }
  SQLOP* by = Kid(t, 3);
  if (by && by->code != SQL_BYNM) {
    // Only the text fails: the statement itself goes on unrewritten.
    Fail(pb, HS_ASSERT_RC(SQL_RC_TXTFAIL));
    return;
  }
  bool all = t->code == SQL_UALL || t->code == SQL_XALL || t->code == SQL_NALL;
  if (pb->nesting > 0) Put(pb, "(", 1);
  const int32_t flat = pb->flat_level;
  pb->flat_level = pb->nesting + 1;
  SQLOP* ops = Kid(t, 1);
  SQLOP* b = Temp(pb, SQL_SLCT);
  for (int32_t i = 0; i < NArg(ops) && !pb->rc; ++i) {
    SQLOP* op = Kid(ops, i);
    if (!op) {
      Cannot(pb, "a set operator without its operand", t->code);
      break;
    }
    if (i > 0) {
      Put(pb, " ");
      Put(pb, kWords[t->code - SQL_SETL]);
      Put(pb, " ");
      if (all) Put(pb, "all ");
      if (by) Put(pb, "corresponding ");
    }
    b->nodeinfo = op->nodeinfo;
    sqlset(pb->gcb, b, 0, Kid(op, 0));
    sqlset(pb->gcb, b, 1, op);
    if (Kid(op, 5) || NArg(b) > 5) sqlset(pb->gcb, b, 5, Kid(op, 5));
    if (Kid(op, 6) || NArg(b) > 6) sqlset(pb->gcb, b, 6, Kid(op, 6));
    SayBlock(pb, b, op, nullptr, 0);
  }
  DropTemp(pb, b);
  pb->flat_level = flat;
  if (pb->nesting > 0) Put(pb, ")", 1);
  MarkSaid(t);
}

void say_ssel(SAYPB* pb, SQLOP* stmt) {
  SQLOP* sort = nullptr;
  int32_t uniq = 0;
  SQLOP* dom = nullptr;
  SQLOP* step = Kid(stmt, 0);
  if (step && step->code == SQL_SORT) {
    sort = Kid(step, 3);
    MoveIlvwMark(step, Kid(step, 1));
    dom = step;
    step = Kid(step, 1);
  }
  if (step && step->code == SQL_UNIQ) {
    uniq = 1;
    SQLOP* in = Kid(step, 1);
    MoveIlvwMark(step, in);
    if (in && in->code == SQL_AGGR) {
      say_aggr(pb, in, sort, uniq, dom);
      return;
    }
    SQLOP* b = Block(pb, step, dom ? Kid(dom, 0) : Kid(step, 0), in);
    SetKid(pb, b, 2, Kid(step, 2));
    SayBlock(pb, b, in, sort, uniq);
    DropTemp(pb, b);
    MarkSaid(step);
    return;
  }
  while (!pb->rc) {
    if (!step) {
      Cannot(pb, "a query without its steps", SQL_SSEL);
      return;
    }
    switch (step->code) {
      case SQL_SRC:
      case SQL_FIL:
      case SQL_JOIN:
      case SQL_OTRJ:
        SayStepBlock(pb, step, sort, uniq, dom);
        return;
      case SQL_AGGR:
        say_aggr(pb, step, sort, uniq, dom);
        return;
      case SQL_SORT:
        sort = Kid(step, 3);
        if (!dom) dom = step;
        step = Kid(step, 1);
        continue;
      default:
        if (IsSetOp(step->code)) {
          if (sort) {
            // A set operation in order: the ordering applies to its rows.
            SQLOP* b = Block(pb, step, dom ? Kid(dom, 0) : Kid(step, 0), step);
            SayBlock(pb, b, nullptr, sort, 0);
            DropTemp(pb, b);
            return;
          }
          say_selop(pb, step);
          return;
        }
        Cannot(pb, "***say_ssel( sqltxt2 ) step without a case***", step->code);
        return;
    }
  }
}

// Deep copy of a correlation condition with each parameter replaced by the
// outer value it names.
int32_t augment_correlated(SAYPB* pb, SQLOP* subcall, SQLOP* cond, SQLOP** result) {
  *result = nullptr;
  if (!cond) return 0;
  if (cond->code == SQL_SUBP) {
    int32_t k = cond->u.subparm;
    SQLOP* v = k >= 1 && k < NArg(subcall) ? Kid(subcall, k) : nullptr;
    if (!v) return Fail(pb, HS_ASSERT_RC(SQL_RC_TXTFAIL));
    *result = sqlcpy(pb->gcb, v);
    return 0;
  }
  if (sqlisleaf(cond->code)) {
    *result = sqlcpy(pb->gcb, cond);
    return 0;
  }
  SQLOP* c = sqlaloc(pb->gcb, cond->code);
  c->type = cond->type;
  c->tag = cond->tag;
  c->extra = cond->extra;
  c->attr = cond->attr;
  c->nodeinfo = cond->nodeinfo;
  *result = c;
  for (int32_t i = 0; i < NArg(cond); ++i) {
    SQLOP* k = nullptr;
    if (augment_correlated(pb, subcall, Kid(cond, i), &k) != 0) {
      sqlfret(pb->gcb, &k);
      return pb->rc;
    }
    if (k) {
      sqlset(pb->gcb, c, i, k);
    } else if (i >= NArg(c)) {
      // Keep the position of a missing child.
      SQLOP* hole = sqlaloc(pb->gcb, SQL_NULL);
      sqlset(pb->gcb, c, i, hole);
    }
  }
  return 0;
}

void say_subc(SAYPB* pb, SQLOP* subc) {
  if (pb->sub_i + 1 >= SUBC_MAX) {
    Cannot(pb, "...subcall stack overflow...", SQL_SUBC);
    return;
  }
  pb->subcalls[++pb->sub_i] = subc;
  SQLOP* q = Kid(subc, 0);
  if (!q) {
    Cannot(pb, "a subquery without its query", SQL_SUBC);
  } else if (q->code == SQL_AGGR) {
    say_aggr(pb, q, nullptr, 0, nullptr);
  } else if (IsSetOp(q->code)) {
    // A set operation as a subquery: its operands are the selects.
    say_selop(pb, q);
  } else {
    SQLOP* b = Block(pb, q, Kid(q, 0), Kid(q, 1));
    SetKid(pb, b, 2, Kid(q, 2));
    SQLOP* corr = nullptr;
    if (Present(Kid(q, 3)) && q->code != SQL_SORT && !IsSetOp(q->code) &&
        augment_correlated(pb, subc, Kid(q, 3), &corr) == 0)
      SetKid(pb, b, 7, corr);
    if (!pb->rc) SayBlock(pb, b, q, nullptr, q->code == SQL_UNIQ ? 1 : 0);
    sqlfret(pb->gcb, &corr);
    DropTemp(pb, b);
  }
  pb->sub_i--;
}

void say_insert(SAYPB* pb, SQLOP* t) {
  SQLOP* ins = Kid(t, 0);
  SQLOP* target = Kid(ins, 1);
  SQLOP* query = Kid(ins, 2);
  if (!target || !query || query->code != SQL_SUBC) {
    Cannot(pb, "an INSERT without its table or its query", SQL_SINS);
    return;
  }
  Put(pb, "INSERT INTO ");
  if (target->code == SQL_TABL)
    say_table(pb, target, false);
  else
    say_src(pb, target);
  Put(pb, " ", 1);
  query->code = SQL_SSEL;
  say_ssel(pb, query);
  query->code = SQL_SUBC;
}

void say_one_view(SAYPB* pb, SQLOP* t) {
  say_special(pb, Kid(t, 1), nullptr, 0);
  const auto* vd = static_cast<const SQLVDESC*>(t->nodeinfo);
  if (vd && vd->print) say_column_alias(pb, vd->alias, vd->aliaslen);
}

void say_case(SAYPB* pb, SQLOP* t) {
  Put(pb, "case ");
  int32_t n = NArg(t);
  int32_t i = 0;
  SQLOP* first = Kid(t, 0);
  if (!first || first->code != SQL_WHEN) {
    // Child 0 holds the operand, empty for a CASE without one.
    if (Present(first)) say_expr(pb, first, 0);
    i = 1;
  }
  for (; i < n && !pb->rc; ++i) {
    SQLOP* w = Kid(t, i);
    if (!w || w->code != SQL_WHEN) {
      if (w && w->code == SQL_NULL) continue;
      Cannot(pb, "a CASE branch that is not WHEN", w ? w->code : -1);
      return;
    }
    SQLOP* c = Kid(w, 0);
    if (!Present(c)) {
      Put(pb, " else ");
    } else {
      Put(pb, " when ");
      say_expr(pb, c, 0);
      Put(pb, " then ");
    }
    say_expr(pb, Kid(w, 1), 0);
  }
  Put(pb, " end");
}

// Opens a negation for the predicate that follows.
void SayPredicate(SAYPB* pb, SQLOP* t) {
  switch (t->code) {
    case SQL_IN:
    case SQL_NIN:
      if (t->code == SQL_NIN) pb->say_inot = 1;
      say_in(pb, t);
      return;
    case SQL_BETW:
    case SQL_NBTW:
      if (t->code == SQL_NBTW) pb->say_inot = 1;
      say_expr(pb, Kid(t, 0), 0);
      SayNot(pb);
      Put(pb, " between ");
      say_expr(pb, Kid(t, 1), 0);
      Put(pb, " and ");
      say_expr(pb, Kid(t, 2), 0);
      return;
    case SQL_LIKE:
    case SQL_NLKE:
      if (t->code == SQL_NLKE) pb->say_inot = 1;
      say_expr(pb, Kid(t, 0), 0);
      SayNot(pb);
      Put(pb, " like ");
      say_expr(pb, Kid(t, 1), 0);
      if (NArg(t) >= 3 && Present(Kid(t, 2))) {
        Put(pb, " escape ");
        say_expr(pb, Kid(t, 2), 0);
      }
      return;
    default: {  // CONT, NCON
      // The grammar has no NOT CONTAINS: a negation stands before the
      // predicate.
      const bool neg = t->code == SQL_NCON || pb->say_inot;
      pb->say_inot = 0;
      if (neg) Put(pb, " not (");
      say_expr(pb, Kid(t, 0), 0);
      Put(pb, " contains ");
      say_expr(pb, Kid(t, 1), 0);
      if (neg) Put(pb, ")", 1);
      return;
    }
  }
}

void say_special(SAYPB* pb, SQLOP* t, SQLOP* sort, int32_t uniq) {
  if (pb->rc) return;
  if (!t) {
    Cannot(pb, "a missing query step", -1);
    return;
  }
  switch (t->code) {
    case SQL_SSEL:
      say_ssel(pb, t);
      return;
    case SQL_SVW:
      say_expr(pb, Kid(t, 0), 0);
      return;
    case SQL_SINS:
      say_insert(pb, t);
      return;
    case SQL_VIEW:
    case SQL_ILVW:
    case SQL_DVEW:
      say_one_view(pb, t);
      return;
    case SQL_SORT:
      say_special(pb, Kid(t, 1), Kid(t, 3), uniq);
      return;
    case SQL_UNIQ: {
      SQLOP* in = Kid(t, 1);
      if (in && in->code == SQL_AGGR) {
        say_aggr(pb, in, sort, 1, nullptr);
        return;
      }
      SayBlock(pb, t, t, sort, 1);
      MarkSaid(t);
      return;
    }
    case SQL_AGGR:
      say_aggr(pb, t, sort, uniq, nullptr);
      return;
    case SQL_SLCT:
      SayBlock(pb, t, t, sort, uniq);
      return;
    case SQL_SRC:
      say_src(pb, t);
      return;
    case SQL_FIL:
      say_expr(pb, Kid(t, 1), 1);
      return;
    case SQL_JOIN:
      comma_list(pb, Kid(t, 1), -1);
      return;
    case SQL_OTRJ:
      say_otrj(pb, t);
      return;
    case SQL_SUBC:
      say_subc(pb, t);
      return;
    case SQL_ALIA:
      say_expr(pb, Kid(t, 0), 0);
      Put(pb, " ", 1);
      say_expr(pb, Kid(t, 1), 0);
      return;
    case SQL_SALL:
    case SQL_SANY:
      Put(pb, t->code == SQL_SALL ? " all " : " any ");
      say_expr(pb, Kid(t, 0), 0);
      return;
    case SQL_INOT: {
      // The negation waits for the IN, BETWEEN, LIKE or CONTAINS below.
      SQLOP* pred = Kid(t, 1);
      if (!pred || sqlisleaf(pred->code)) {
        Cannot(pb, "a negation without its predicate", SQL_INOT);
        return;
      }
      SQLOP* tmp = Temp(pb, pred->code);
      tmp->type = pred->type;
      tmp->tag = pred->tag;
      SetKid(pb, tmp, 0, Kid(t, 0));
      for (int32_t i = 0; i < NArg(pred); ++i) sqlset(pb->gcb, tmp, i + 1, Kid(pred, i));
      pb->say_inot = 1;
      say_expr(pb, tmp, 0);
      DropTemp(pb, tmp);
      if (pb->say_inot) Cannot(pb, "a negation its predicate did not take", pred->code);
      return;
    }
    case SQL_IN:
    case SQL_NIN:
    case SQL_BETW:
    case SQL_NBTW:
    case SQL_LIKE:
    case SQL_NLKE:
    case SQL_CONT:
    case SQL_NCON:
      SayPredicate(pb, t);
      return;
    case SQL_CASE:
      say_case(pb, t);
      return;
    case SQL_FLST:
      say_flst(pb, t);
      return;
    case SQL_FCOA:
      Put(pb, "COALESCE(");
      comma_list(pb, t, -1);
      Put(pb, ")", 1);
      return;
    case SQL_LTON:
    case SQL_XTOC:
    case SQL_XTOL:
      say_expr(pb, Kid(t, 0), 0);
      return;
    case SQL_CMPS:
      Put(pb, "<<");
      comma_list(pb, t, -1);
      Put(pb, ">>");
      return;
    case SQL_ASGN: {
      say_expr(pb, Kid(t, 1), 0);
      SQLOP* target = Kid(t, 0);
      if (target && target->code == SQL_SYM) {
        say_syma(pb, target->u.symleaf.sym);
      } else if (Present(target) && sqlisleaf(target->code) && target->u.vleaf.namelen > 0 &&
                 target->u.vleaf.name[0] != '#') {
        Put(pb, " as ");
        say_leaf(pb, target);
      }
      return;
    }
    case SQL_COLN:
      say_expr(pb, Kid(t, 1), 0);
      Put(pb, " ", 1);
      if (Kid(t, 0)) say_leaf(pb, Kid(t, 0));
      return;
    default:
      if (IsSetOp(t->code)) {
        say_selop(pb, t);
        return;
      }
      Cannot(pb, "***say_special( sqltxt2 ) node without a case***", t->code);
      return;
  }
}

// ------------------------------------------------------------ one call

struct Call {
  SAYPB* pb;
  SQLOP* tree;
};

// The top of a query: the steps under its SSEL that make the outermost
// SELECT (through SORT and UNIQ).
bool OnTopChain(const SQLOP* root, const SQLOP* t) {
  const SQLOP* q = root && root->code == SQL_SSEL ? Kid(root, 0) : root;
  while (q) {
    if (q == t) return true;
    if (q->code != SQL_SORT && q->code != SQL_UNIQ) return false;
    q = Kid(q, 1);
  }
  return false;
}

// Collects the tags of in-line-view steps below the top of the query.
void FindViews(SAYPB* pb, const SQLOP* root, const SQLOP* t, int depth) {
  if (!t || sqlisleaf(t->code) || depth > 10000) return;
  // Only these steps are written as sub-selects that carry an alias; a
  // view reduced to a scan or a filter is written as its table.
  bool block = t->code == SQL_AGGR || t->code == SQL_UNIQ || t->code == SQL_SLCT || t->code == SQL_JOIN ||
               t->code == SQL_OTRJ;
  if (block && (t->attr & SQL_ATTR_ILVW) && t->tag && !OnTopChain(root, t) && pb->nviews < 32)
    pb->views[pb->nviews++] = t->tag;
  for (int32_t i = 0; i < t->u.node.narg; ++i) FindViews(pb, root, sqwget(t, i), depth + 1);
}

void say_tree(Call* c) {
  SAYPB* pb = c->pb;
  FindViews(pb, c->tree, c->tree, 0);
  pb->nesting = 0;
  pb->say_inot = 0;
  pb->sub_i = -1;
  pb->subcalls = AllocFails() ? nullptr
                              : static_cast<SQLOP**>(xmalloc(pb->dj.pool_id, SUBC_MAX * sizeof(SQLOP*), XM_ZERO));
  if (!pb->subcalls) {
    Fail(pb, SQL_RC_NOMEM);
    return;
  }
  say_expr(pb, c->tree, 0);
}

}  // namespace

int32_t sqltreetxt(SQL_GCB* gcb, SQLOP* tree, XMPOOL* textpool, int32_t flags, char** p_text,
                   int32_t* p_textlen) {
  if (p_text) *p_text = nullptr;
  if (p_textlen) *p_textlen = 0;
  if (!gcb || !p_text || !p_textlen) return SQL_RC_TXTARG;
  XMPOOL* pool = AllocFails() ? nullptr : xmpoolc(8192, 4096, 0);
  if (!pool) return SQL_RC_NOMEM;
  auto* pb = AllocFails() ? nullptr : static_cast<SAYPB*>(xmalloc(pool, sizeof(SAYPB), XM_ZERO));
  if (!pb) {
    xmpoold(pool);
    return SQL_RC_NOMEM;
  }
  pb->gcb = gcb;
  pb->dj.pool_id = pool;
  pb->dj.sqloprep = sqloprep_txt2;
  pb->datefmt.fmtcode = pb->timefmt.fmtcode = pb->dttmfmt.fmtcode = -1;
  pb->dj.text_buf = AllocFails() ? nullptr : static_cast<char*>(xmalloc(pool, 257, XM_ZERO));
  pb->dj.scratch_area = AllocFails() ? nullptr : static_cast<char*>(xmalloc(pool, 0x7fff, XM_ZERO));
  if (!pb->dj.text_buf || !pb->dj.scratch_area) {
    xmpoold(pool);
    return SQL_RC_NOMEM;
  }
  pb->dj.scratch_size = 0x7fff;
  pb->dj.curr_alloc = 257;
  pb->dj.num_tchars_left = 256;
  pb->dj.text_cursor = pb->dj.text_buf;

  // Temporary nodes come from the statement's node pool, which abandons a
  // request it cannot serve through the thread's abort jump: catch it here
  // so that the marks are cleared and the private pool goes.
  Call call{pb, tree};
  xpdest(-YP_DLOG);
  jmp_buf jb;
  jmp_buf* old = nullptr;
  bool own = hssetabort(&jb, &old) == 0;
  int32_t jumped = own ? setjmp(jb) : 0;
  if (jumped == 0)
    say_tree(&call);
  else
    Fail(pb, jumped);
  if (own) hssetabort(old, nullptr);
  xpdest(0);
  reset_tree(tree, 0);

  if ((flags & SQL_TXT_SEMI) && pb->rc == 0) update_text(pb, ";", 1);
  int32_t rc = pb->rc;
  if (rc == 0) {
    int64_t n = pb->dj.text_len;
    char* out = AllocFails() ? nullptr : static_cast<char*>(xmalloc(textpool, (long)n + 1, XM_LENHDR));
    if (!out || n > INT32_MAX - 1) {
      if (out) xmfree(textpool, out, -1);
      rc = SQL_RC_NOMEM;
    } else {
      memcpy(out, pb->dj.text_buf, (size_t)n);
      out[n] = 0;
      *p_text = out;
      *p_textlen = (int32_t)n;
    }
  }
  xmpoold(pool);
  return rc;
}
