// DESCRIBE and FEEDBACK (sqlddl.h, sqlrwe.h): statement trees written to
// the log as readable, indented SQL, and the CREATE TABLE text of tables
// and DICTIONARY tables.
//
// The writer works on parse-level trees (SELECT blocks, explicit joins,
// subqueries), writing every piece through the message formatter onto the
// current log line: "%n" ends a line, "%*t" moves to a column.  A SELECT
// block opened at nesting level n stands at column c = 9 n, its keywords
// right-aligned to end in column c + 5.  The writer has no failure of its
// own: a node it has no case for leaves a marker in the text and writing
// goes on, for this text is only read, never run.
//
// Secrets: passwords of table references are written "XXX"; the options of
// table references and of pass-through connections pass through the
// password mask (hspwmask.h) before they reach the log.
//
// State: the nesting, the pending negation and the subcall stack live in
// the statement's control block for one tree; the stack comes from the
// statement pool and goes back to it.  Temporary nodes come from the
// statement's node pool.  A statement abandoned while a tree is written
// (no memory) has the formatter's destination restored and the stack
// returned before the abandonment goes on.
//
// Locking: none; a statement belongs to one thread.
#include <csetjmp>
#include <cstring>

#include "hs.h"
#include "hspwmask.h"
#include "sqlddl.h"
#include "sqldisp.h"
#include "sqldmst.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlrslv.h"
#include "sqlrwe.h"
#include "sqlsay.h"
#include "sqlstr.h"
#include "sqltran.h"
#include "sqlview.h"
#include "sqxstr.h"
#include "xik.h"
#include "xd.h"
#include "xh.h"
#include "xo.h"
#include "vzmp.h"
#include "xv.h"
#include "yp.h"
#include "zstr.h"

namespace {

// This writer's rows behind the common ones (sqlsay.h): comparisons and
// arithmetic without blanks, maximum and minimum as "<>" and "><".  The
// truncated comparisons have no row: they are special nodes.
const SQLOPREP sqloprep[23] = {
    {"=*", SQL_SDX, 0, 1},         {" not =* ", SQL_NSDX, 0, 1},
    {"=", SQL_CEQ, 0, 1},          {" not = ", SQL_CNE, 0, 1},
    {"<", SQL_CLT, 0, 1},          {"<=", SQL_CLE, 0, 1},
    {">", SQL_CGT, 0, 1},          {">=", SQL_CGE, 0, 1},
    {"+", SQL_AADD, 0, 1},         {"-", SQL_ASUB, 0, 1},
    {"*", SQL_AMUL, 0, 1},         {"/", SQL_ADIV, 0, 1},
    {"<>", SQL_MAX, 0, 1},         {"><", SQL_MIN, 0, 1},
    {"**", SQL_APOW, 0, 1},        {"-", SQL_ANEG, 2, 0},
    {"||", SQL_CONC, 0, 1},        {" asc", SQL_ASC, 1, 0},
    {" desc", SQL_DESC, 1, 0},     {" then ", SQL_SPRD, 0, 0},
    {" then ", SQL_FCAT, 0, 0},    {"validate ", SQL_SVAL, 2, 0},
    {"            ", SQL_OPREP_END, 3, 0},
};

constexpr int32_t kSubcalls = 16;
constexpr int64_t kSubcallBytes = 128;  // the stack's 16 pointers
constexpr int32_t kDbgDesc = 0x400;     // the tree is printed before it is written
constexpr int32_t kUnique = 0x2;        // XIKEYSTR.keyflags
constexpr int64_t kReuse = 0x800;       // INFOSTR.flags
constexpr int64_t kCompressed = 0x400;

// ------------------------------------------------------------ output

void Put(const char* s, int64_t n) {
  while (s && n > 0) {
    const int k = n > 0x7fff ? 0x7fff : (int)n;
    xps("%*s", k, s);
    s += k;
    n -= k;
  }
}
void Put(const char* s) { Put(s, s ? (int64_t)strlen(s) : 0); }
void PutSink(void*, const char* s, int64_t n) { Put(s, n); }
// A new line: the current one is written.
void Nl() { xps("%n"); }
// The current position moves to column `c` (from 1).
void At(int32_t c) { xps("%*t", c < 1 ? 1 : c); }
// The last column filled on the current line, 0 when it is empty.
int32_t Column() {
  const LINESTR* l = xpplog();
  return l ? l->colnum : 0;
}

int32_t Clip(int32_t n, int32_t max) { return n < 0 ? 0 : (n > max ? max : n); }

// The first word of a blank-padded field.
void PutWord(const char* f, int32_t n) {
  if (f) Put(f, sqlsayword(f, n));
}

void PutChar(const char* text, int64_t len) { sqlsaychar(PutSink, nullptr, text, len); }

// A text that may carry passwords, masked.
void PutMasked(SQL_GCB* gcb, const char* text, int64_t len) {
  if (!text || len <= 0) return;
  const int64_t need = hspwmask(text, len, nullptr, 0);
  char* m = static_cast<char*>(sqlmem(gcb, need + 1, 0));
  hspwmask(text, len, m, need + 1);
  Put(m, need);
  xmfree(gcb->sqlpool, m, need + 1);
}

// ------------------------------------------------------------ nodes

int32_t NArg(const SQLOP* t) { return t && !sqlisleaf(t->code) ? t->u.node.narg : 0; }
SQLOP* Kid(const SQLOP* t, int32_t i) { return i >= 0 && i < NArg(t) ? sqwget(t, i) : nullptr; }
bool Present(const SQLOP* t) { return t && t->code != SQL_NULL; }
bool IsSetOp(int code) { return code >= SQL_SETL && code <= SQL_SETH; }

void say_expr(SQL_GCB* gcb, SQLOP* t, int32_t nest);
void say_special(SQL_GCB* gcb, SQLOP* t, SQLOP* sort, int32_t uniq);
void say_leaf(SQL_GCB* gcb, SQLOP* t);

// ------------------------------------------------------------ names

bool AliasSet(const char* alias, int32_t len) { return alias && len > 0 && alias[0] != ' '; }

// The qualifier of a column of `ds`: its alias, else its member name.
void PutQualifier(const SQLDS* ds) {
  if (AliasSet(ds->alias, ds->aliaslen))
    Put(ds->alias, Clip(ds->aliaslen, 32));
  else
    Put(ds->mem, Clip(ds->memlen, 32));
  Put(".", 1);
}

// A format: its name, the width when positive, ".", the decimals when
// positive.
void say_format(const char* name, int32_t namelen, int32_t wid, int32_t ndec) {
  Put(name, Clip(namelen, 32));
  if (wid > 0) xps("%d", wid);
  Put(".", 1);
  if (ndec > 0) xps("%d", ndec);
}

bool FormatSet(const SQLOP_FMT& f) { return f.namelen > 0 && f.name[0] != ' '; }

// The modifiers of a computed column: label, format, informat, length.
void say_modf(const SQLSYM* s) {
  if (s->lab && s->lablen > 0) {
    Put(" label=");
    PutChar(s->lab, s->lablen);
  }
  if (FormatSet(s->fmt)) {
    Put(" format=");
    say_format(s->fmt.name, s->fmt.namelen, s->fmt.wid, s->fmt.ndec);
  }
  if (FormatSet(s->infmt)) {
    Put(" informat=");
    say_format(s->infmt.name, s->infmt.namelen, s->infmt.wid, s->infmt.ndec);
  }
  if (s->optlen != 0) xps(" length=%d", (int)s->optlen);
}

// " as " and the symbol's name unless it begins "#"; then its modifiers.
void say_syma(const SQLSYM* s) {
  if (!s) return;
  if (s->namelen > 0 && s->name[0] != '#') {
    Put(" as ");
    Put(s->name, Clip(s->namelen, 32));
  }
  say_modf(s);
}

// A statistic: its name by its code, "distinct ", the argument.
void say_agfun(SQL_GCB* gcb, const SQLSYM* s) {
  const STATTAB* row = sqlstnm(s->u.stat.statpc);
  if (row)
    PutWord(row->name, (int32_t)sizeof row->name);
  else
    Put("??stat??");
  Put("(", 1);
  if (s->u.stat.statdist) Put("distinct ");
  const SQLSYM* a = s->u.stat.statexpr;
  if (!a) {
    Put("*", 1);
  } else if (a->symtype == SQL_SYM_ASGN && sqlsaytem(a) && a->u.asgn.expr) {
    say_expr(gcb, a->u.asgn.expr, 0);
  } else {
    if (a->symtype == SQL_SYM_VAR && a->u.var.ds) PutQualifier(a->u.var.ds);
    Put(a->name, Clip(a->namelen, 32));
  }
  Put(")", 1);
}

void say_sym(SQL_GCB* gcb, SQLOP* t) {
  const SQLSYM* s = t->u.symleaf.sym;
  if (!s) {
    Put("??leaf??");
    return;
  }
  if (s->symtype == SQL_SYM_STAT) {
    say_agfun(gcb, s);
    return;
  }
  if (s->symtype == SQL_SYM_ASGN && s->u.asgn.expr && (t->u.symleaf.flags & SQL_SYMLF_TEMP)) {
    say_expr(gcb, s->u.asgn.expr, 0);
    return;
  }
  if (t->u.symleaf.flags & 0x40) {
    Put("calculated ");
    Put(s->name, Clip(s->namelen, 32));
    return;
  }
  if (s->symtype == SQL_SYM_VAR && s->u.var.ds) PutQualifier(s->u.var.ds);
  Put(s->name, Clip(s->namelen, 32));
}

// The options and masked passwords of a table reference, in parentheses.
void PutTableOptions(SQL_GCB* gcb, const char* opt, int32_t optlen, const char* pw) {
  static const char* const kKinds[3] = {"READ", "WRITE", "ALTER"};
  bool any = opt && optlen > 0;
  for (int k = 0; pw && k < 3; ++k) any = any || pw[8 * k] != 0;
  if (!any) return;
  Put("(", 1);
  bool first = true;
  if (opt && optlen > 0) {
    PutMasked(gcb, opt, optlen);
    first = false;
  }
  for (int k = 0; pw && k < 3; ++k) {
    if (pw[8 * k] == 0) continue;
    if (!first) Put(" ", 1);
    xps("%s=XXX", kKinds[k]);
    first = false;
  }
  Put(")", 1);
}

void say_table(SQL_GCB* gcb, const SQLOP* t) {
  const SQLOP_TLEAF& l = t->u.tleaf;
  const SQLDS* ds = l.ds;
  if (ds) {
    PutWord(ds->lib, 8);
    Put(".", 1);
    Put(ds->mem, Clip(ds->memlen, 32));
    if (AliasSet(ds->alias, ds->aliaslen)) {
      Put(" ", 1);
      Put(ds->alias, Clip(ds->aliaslen, 32));
    }
  } else {
    if (l.lib[0] != ' ' && l.lib[0] != 0) {
      PutWord(l.lib, 8);
      Put(".", 1);
    }
    Put(l.mem, Clip(l.memlen, 32));
  }
  PutTableOptions(gcb, l.opt, l.optlen, l.pw);
}

// ------------------------------------------------------------ subcalls

void say_subp(SQL_GCB* gcb, const SQLOP* t) {
  int32_t level = gcb->sub_i;
  const SQLOP* p = t;
  while (p && p->code == SQL_SUBP) {
    if (level < 0 || level >= kSubcalls || !gcb->subcalls) {
      Put("!!subcall, no lookup!!");
      return;
    }
    const SQLOP* subc = gcb->subcalls[level--];
    const int32_t k = p->u.subparm;
    p = k >= 1 && k < NArg(subc) ? Kid(subc, k) : nullptr;
  }
  if (!p) {
    Put("!!subcall, no lookup!!");
    return;
  }
  say_leaf(gcb, const_cast<SQLOP*>(p));
}

// ------------------------------------------------------------ leaves

void say_leaf(SQL_GCB* gcb, SQLOP* t) {
  switch (t->code) {
    case SQL_NULL:
      return;
    case SQL_NAME: {
      const SQLDS* ds = t->u.vleaf.ds;
      if (ds) PutQualifier(ds);
      Put(t->u.vleaf.name, Clip(t->u.vleaf.namelen, 32));
      return;
    }
    case SQL_LITN:
      xps("%g", t->u.nleaf.nbr);
      return;
    case SQL_LITC:
    case SQL_LABL:
      PutChar(t->u.cleaf.c ? t->u.cleaf.c : t->u.cleaf.string, t->u.cleaf.leng < 0 ? 0 : t->u.cleaf.leng);
      return;
    case SQL_FNAM:
    case SQL_WNAM:
    case SQL_ANAM:
      Put(t->u.vleaf.name, Clip(t->u.vleaf.namelen, 32));
      return;
    case SQL_STAR:
      Put("*", 1);
      return;
    case SQL_USER:
      Put("USER");
      return;
    case SQL_TABL:
      say_table(gcb, t);
      return;
    case SQL_SUBP:
      say_subp(gcb, t);
      return;
    case SQL_SYM:
      say_sym(gcb, t);
      return;
    case SQL_FUNC:
      Put(t->u.func.name, Clip(t->u.func.namelen, 32));
      return;
    case SQL_FMT:
      say_format(t->u.fmt.name, t->u.fmt.namelen, t->u.fmt.wid, t->u.fmt.ndec);
      return;
    case SQL_SOBT:
      Put("DICTIONARY.");
      Put(t->u.sob.mem, Clip(t->u.sob.memlen, 8));
      return;
    case SQL_XNAM:
      Put("calculated ");
      Put(t->u.vleaf.name, Clip(t->u.vleaf.namelen, 32));
      return;
    default:
      Put("??leaf??");
      return;
  }
}

// ------------------------------------------------------------ expressions

void say_expr(SQL_GCB* gcb, SQLOP* t, int32_t nest) {
  if (!t) {
    Put(" .null. ");
    return;
  }
  if (sqlisleaf(t->code)) {
    say_leaf(gcb, t);
    return;
  }
  const SQLOPREP* row = sqlopfind(sqloprep, t->code);
  const int32_t n = NArg(t);
  if (n == 0) {
    Put(" .null. ");
    return;
  }
  const bool open = row->paren == 2 || (row->paren == 1 && nest > 0);
  if (open) Put("(", 1);
  const int32_t depth = nest + row->paren;
  switch (row->where) {
    case 0:
    case 1:
      for (int32_t i = 0; i < n; ++i) {
        if (i > 0) Put(row->spell);
        say_expr(gcb, Kid(t, i), depth);
      }
      if (row->where == 1) Put(row->spell);
      break;
    case 2:
      for (int32_t i = 0; i < n; ++i) {
        Put(row->spell);
        say_expr(gcb, Kid(t, i), depth);
      }
      break;
    case 3:
      say_special(gcb, t, nullptr, 0);
      break;
    default:
      Put("..??op.where??..");
      break;
  }
  if (open) Put(")", 1);
}

// The children of `t` from `from` on, separated by ", ".
void comma_list(SQL_GCB* gcb, SQLOP* t, int32_t from) {
  for (int32_t i = from; i < NArg(t); ++i) {
    if (i > from) Put(", ");
    say_expr(gcb, Kid(t, i), 0);
  }
}

// ------------------------------------------------------------ query blocks

// The select list: items separated by ", "; a computed column carrying
// flag 4 as its expression, its name and its modifiers.
void say_obj(SQL_GCB* gcb, SQLOP* list) {
  const int32_t n = NArg(list);
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0) Put(", ");
    SQLOP* it = Kid(list, i);
    const SQLSYM* s = it && it->code == SQL_SYM ? it->u.symleaf.sym : nullptr;
    if (s && s->symtype == SQL_SYM_ASGN && s->u.asgn.expr && (it->u.symleaf.flags & SQL_SYMLF_TEMP)) {
      say_expr(gcb, s->u.asgn.expr, 0);
      say_syma(s);
    } else {
      say_expr(gcb, it, 0);
    }
  }
}

// The clauses after the select list, at the block's column c, then the
// temporary calculations and, for a nested block, the closing ")".
void say_clauses(SQL_GCB* gcb, SQLOP* block, SQLOP* sort, int32_t c) {
  Nl();
  At(c + 2);
  Put("from ");
  say_expr(gcb, Kid(block, 1), 0);
  SQLOP* where = Kid(block, 2);
  if (Present(where)) {
    Nl();
    At(c + 1);
    Put("where ");
    say_expr(gcb, where, 0);
  }
  SQLOP* grp = Kid(block, 3);
  if (Present(grp)) {
    Nl();
    At(c - 2);
    Put("group by ");
    say_expr(gcb, grp, 0);
  }
  SQLOP* having = Kid(block, 4);
  if (Present(having)) {
    Nl();
    At(c);
    Put("having ");
    say_expr(gcb, having, 0);
  }
  if (sort) {
    Nl();
    At(c - 2);
    Put("order by ");
    say_expr(gcb, sort, 0);
  }
  SQLOP* temps = Kid(block, 5);
  bool any = false;
  for (int32_t i = 0; i < NArg(temps); ++i) {
    SQLOP* e = Kid(temps, i);
    if (!e || e->code == SQL_NAME || e->code == SQL_SYM) continue;
    if (!any) {
      Nl();
      At(c + 2);
      Put("/*-- temporary calculations --");
      any = true;
    }
    Nl();
    At(c + 3);
    Put("*-- ");
    say_expr(gcb, e, 0);
  }
  if (any) {
    Nl();
    At(c + 3);
    Put("*----------------------------*/");
  }
  if (gcb->nesting > 1) {
    Nl();
    At(c - 2);
    Put(")", 1);
  }
}

void say_slct(SQL_GCB* gcb, SQLOP* block, SQLOP* sort, int32_t uniq) {
  const int32_t c = 9 * ++gcb->nesting;
  if (gcb->nesting == 1) {
    Nl();
    At(c);
    Put("select ");
  } else {
    if (Column() >= c - 2) Nl();
    At(c - 2);
    Put("( select ");
  }
  if (uniq) Put("distinct ");
  say_obj(gcb, Kid(block, 0));
  say_clauses(gcb, block, sort, c);
  gcb->nesting--;
}

// An aggregation written as a block: its select list, its input (or the
// input's source), the input's WHERE, its GROUP BY and HAVING.
void say_aggr(SQL_GCB* gcb, SQLOP* aggr, SQLOP* sort, int32_t uniq) {
  SQLOP* in = Kid(aggr, 1);
  SQLOP* b = sqlaloc(gcb, SQL_SLCT);
  SQLOP* list = Kid(aggr, 0);
  if (list) sqlset(gcb, b, 0, list);
  if (in && in->code == SQL_AGGR) {
    sqlset(gcb, b, 1, in);
  } else {
    if (SQLOP* src = Kid(in, 1)) sqlset(gcb, b, 1, src);
    if (SQLOP* w = Kid(in, 2)) sqlset(gcb, b, 2, w);
    if (SQLOP* g = Kid(aggr, 3)) sqlset(gcb, b, 3, g);
    if (SQLOP* h = Kid(aggr, 2)) sqlset(gcb, b, 4, h);
  }
  say_slct(gcb, b, sort, uniq);
  sqlfrehd(gcb, b);
}

const char* SetWord(int code) {
  switch (code) {
    case SQL_UNIO:
    case SQL_UALL: return "union";
    case SQL_XCPT:
    case SQL_XALL: return "except";
    case SQL_NSCT:
    case SQL_NALL: return "intersect";
    default: return "outer union";
  }
}

void say_selop(SQL_GCB* gcb, SQLOP* t) {
  if (!IsSetOp(t->code)) {
    xpmlog(3, 112, (int)t->code);
    return;
  }
  const bool nested = gcb->nesting > 0;
  if (nested) Put("(", 1);
  SQLOP* ops = Kid(t, 1);
  const bool all = t->code == SQL_UALL || t->code == SQL_XALL || t->code == SQL_NALL;
  for (int32_t i = 0; i < NArg(ops); ++i) {
    if (i > 0) {
      Nl();
      At(9 * gcb->nesting + 9);
      Put(SetWord(t->code));
      if (all) Put(" all");
      if (Present(Kid(t, 3))) Put(" corresponding");
    }
    say_expr(gcb, Kid(ops, i), 0);
  }
  if (nested) Put(")", 1);
}

// The join tag of an explicit join (its fourth child; an outer join from
// a plan carries it as the fifth), or null.
SQLOP* JoinTag(const SQLOP* t) {
  for (int32_t i = 3; i <= 4; ++i) {
    SQLOP* k = Kid(t, i);
    if (k && k->code == SQL_JTAG) return k;
  }
  return nullptr;
}

// A join source: a join without a tag of its own among the sources of an
// explicit join is written as an explicit inner join.  The tree is not
// changed for it: FEEDBACK writes the statement that is about to be
// planned.
void say_join(SQL_GCB* gcb, SQLOP* t, bool inner);
void say_source(SQL_GCB* gcb, SQLOP* src) {
  if (src && src->code == SQL_JOIN && !JoinTag(src))
    say_join(gcb, src, true);
  else
    say_expr(gcb, src, 0);
}

void say_join(SQL_GCB* gcb, SQLOP* t, bool inner) {
  SQLOP* list = Kid(t, 1);
  SQLOP* tag = JoinTag(t);
  SQLOP* on = Kid(t, 2);
  if (t->code == SQL_JOIN && !tag && !inner && !Present(on)) {
    // A FROM list: the sources, comma-separated.
    if (list && list->code == SQL_FROM)
      comma_list(gcb, list, 0);
    else
      say_expr(gcb, list, 0);
    return;
  }
  say_source(gcb, Kid(list, 0));
  const int32_t jds = tag ? tag->u.jtag.jds : 0;
  switch (jds) {
    case 0: Put(" join "); break;
    case 1: Put(" left join "); break;
    case 2: Put(" right join "); break;
    case 3: Put(" full join "); break;
    case 10: Put(" nomiss join "); break;
    case 11: Put(" left nomiss join "); break;
    case 12: Put(" right nomiss join "); break;
    case 13: Put(" full nomiss join "); break;
    default: Put(" ?? join "); break;
  }
  const int32_t flags = tag ? tag->u.jtag.flags : 0;
  if (flags) {
    if (flags & 1) Put("{first}");
    if (flags & 2) Put("{anti}");
    if (flags & 4) Put("{only_one}");
    Put(" ", 1);
  }
  say_source(gcb, Kid(list, 1));
  if (Present(on)) {
    Put(" on ");
    say_expr(gcb, on, 0);
  }
}

void say_subc(SQL_GCB* gcb, SQLOP* t, SQLOP* sort, int32_t uniq) {
  if (gcb->sub_i + 1 >= kSubcalls || !gcb->subcalls) {
    Put("...subcall stack overflow...");
    return;
  }
  gcb->subcalls[++gcb->sub_i] = t;
  say_special(gcb, Kid(t, 0), sort, uniq);
  gcb->sub_i--;
}

// A pass-through query: the connection, its options (masked) and the
// query text, at the column four beyond where it begins.
void say_extr(SQL_GCB* gcb, SQLOP* t) {
  const int32_t c = Column() + 4;
  SQLOP* q = Kid(t, 1);
  if (q && q->code == SQL_EXTL) {
    const SQLOP_EXT& e = q->u.ext;
    Put("connection to ");
    if (e.alias) PutWord(e.alias, Clip(e.aliaslen, 0x7fff));
    Put(" ", 1);
    Nl();
    At(c);
    Put("/* dbms=");
    if (e.dbms && e.dbmslen > 0 && e.dbms[0] != ' ')
      PutWord(e.dbms, Clip(e.dbmslen, 0x7fff));
    else if (e.opt_txt && e.opt_len > 0)
      Put("???");
    Put(", connect options=(");
    PutMasked(gcb, e.opt_txt, e.opt_len);
    Put(") */ ");
    Nl();
    At(c);
    Put("( ");
    Put(e.qry_txt, e.qry_len);
    Put(" )");
  } else {
    Put("connection to ");
    SQLOP* name = Kid(t, 0);
    if (name && sqlisleaf(name->code) && name->code != SQL_TABL) PutWord(name->u.vleaf.name, Clip(name->u.vleaf.namelen, 32));
    Put(" ", 1);
    Nl();
    At(c);
    Put("( ");
    if (q && q->code == SQL_EXTQ)
      Put(q->u.lleaf.c, q->u.lleaf.leng);
    else if (q && (q->code == SQL_LITC || q->code == SQL_LABL))
      Put(q->u.cleaf.c ? q->u.cleaf.c : q->u.cleaf.string, q->u.cleaf.leng);
    Put(" )");
  }
  SQLOP* alias = Kid(t, 3);
  if (alias && sqlisleaf(alias->code) && alias->code != SQL_TABL) {
    Put(" as ");
    Put(alias->u.vleaf.name, Clip(alias->u.vleaf.namelen, 32));
  }
  SQLOP* cols = Kid(t, 4);
  if (cols) {
    Put("(", 1);
    comma_list(gcb, cols, 0);
    Put(")", 1);
  }
}

void say_case(SQL_GCB* gcb, SQLOP* t) {
  Put("case ");
  int32_t i = 0;
  SQLOP* first = Kid(t, 0);
  if (!first || first->code != SQL_WHEN) {
    if (Present(first)) say_expr(gcb, first, 0);
    i = 1;
  }
  // The branches stand two columns before where "case " ended.
  const int32_t c = Column() - 2;
  for (; i < NArg(t); ++i) {
    SQLOP* w = Kid(t, i);
    if (!w || w->code != SQL_WHEN) continue;
    SQLOP* cond = Kid(w, 0);
    Nl();
    At(c);
    if (Present(cond)) {
      Put("when ");
      say_expr(gcb, cond, 0);
      Put(" then ");
    } else {
      Put("else ");
    }
    say_expr(gcb, Kid(w, 1), 0);
  }
  Nl();
  At(c);
  Put("end");
}

// " not" while a negation is pending; the negation is spent.
void SayNot(SQL_GCB* gcb) {
  if (!gcb->say_inot) return;
  Put(" not");
  gcb->say_inot = 0;
}

void say_pred(SQL_GCB* gcb, SQLOP* t) {
  switch (t->code) {
    case SQL_NIN:
    case SQL_NBTW:
    case SQL_NLKE:
    case SQL_NCON:
      gcb->say_inot = 1;
      break;
    default:
      break;
  }
  say_expr(gcb, Kid(t, 0), 0);
  SayNot(gcb);
  switch (t->code) {
    case SQL_IN:
    case SQL_NIN:
      Put(" in ");
      say_expr(gcb, Kid(t, 1), 1);
      return;
    case SQL_BETW:
    case SQL_NBTW:
      Put(" between ");
      say_expr(gcb, Kid(t, 1), 0);
      Put(" and ");
      say_expr(gcb, Kid(t, 2), 0);
      return;
    case SQL_LIKE:
    case SQL_NLKE:
      Put(" like ");
      say_expr(gcb, Kid(t, 1), 0);
      return;
    default:
      Put(" contains ");
      say_expr(gcb, Kid(t, 1), 0);
      return;
  }
}

void say_flst(SQL_GCB* gcb, SQLOP* t) {
  SQLOP* fn = Kid(t, 0);
  if (fn) say_leaf(gcb, fn);
  Put("(", 1);
  SQLOP* a1 = Kid(t, 1);
  if (a1 && (a1->code == SQL_FALL || a1->code == SQL_FDIS)) {
    Put(a1->code == SQL_FALL ? "all " : "distinct ");
    comma_list(gcb, a1, 0);
  } else if (NArg(t) > 1) {
    comma_list(gcb, t, 1);
  } else if (fn && (fn->code == SQL_FNAM || fn->code == SQL_FUNC)) {
    const char* nm = fn->code == SQL_FUNC ? fn->u.func.name : fn->u.vleaf.name;
    const int32_t nl = fn->code == SQL_FUNC ? fn->u.func.namelen : fn->u.vleaf.namelen;
    if (zstrcom(nm, Clip(nl, 32), "COUNT ", 6) == 0) Put("*", 1);
  }
  Put(")", 1);
}

void say_asgn(SQL_GCB* gcb, SQLOP* t) {
  say_expr(gcb, Kid(t, 1), 0);
  SQLOP* target = Kid(t, 0);
  if (target && target->code == SQL_SYM) {
    say_syma(target->u.symleaf.sym);
  } else if (Present(target) && sqlisleaf(target->code) && target->code != SQL_TABL && target->u.vleaf.namelen > 0 &&
             target->u.vleaf.name[0] != '#') {
    Put(" as ");
    say_leaf(gcb, target);
  }
  const int32_t n = NArg(t);
  SQLOP* label = Kid(t, 2);
  if (n > 2 && label && label->code != SQL_NULL) {
    Put(" label=");
    say_expr(gcb, label, 0);
  }
  SQLOP* fmt = Kid(t, 3);
  if (n > 3 && fmt && fmt->code == SQL_FMT) {
    Put(" format=");
    say_leaf(gcb, fmt);
  }
  SQLOP* infmt = Kid(t, 4);
  if (n > 4 && infmt && infmt->code == SQL_FMT) {
    Put(" informat=");
    say_leaf(gcb, infmt);
  }
  SQLOP* len = Kid(t, 5);
  if (n > 5 && len && len->code != SQL_NULL) {
    Put(" length=");
    say_expr(gcb, len, 0);
  }
}

// ------------------------------------------------------------ statements

void say_delete(SQL_GCB* gcb, SQLOP* t) {
  const int32_t c = 9 * ++gcb->nesting;
  Nl();
  At(c);
  Put("delete");
  say_clauses(gcb, Kid(t, 0), nullptr, c);
  gcb->nesting--;
}

// The assignments of `list` from child `from` on: target " = " value.
void say_sets(SQL_GCB* gcb, SQLOP* list, int32_t from) {
  for (int32_t i = from; i < NArg(list); ++i) {
    if (i > from) Put(", ");
    SQLOP* a = Kid(list, i);
    if (!a || a->code != SQL_ASGN) {
      say_expr(gcb, a, 0);
      continue;
    }
    say_expr(gcb, Kid(a, 0), 0);
    Put(" = ");
    say_expr(gcb, Kid(a, 1), 0);
  }
}

void say_update(SQL_GCB* gcb, SQLOP* t) {
  const int32_t k = gcb->nesting++;
  SQLOP* block = Kid(t, 0);
  Nl();
  At(9 * k + 9);
  Put("update ");
  say_expr(gcb, Kid(block, 1), 0);
  Nl();
  At(9 * k + 12);
  Put("set ");
  say_sets(gcb, Kid(block, 0), 1);
  SQLOP* where = Kid(block, 2);
  if (Present(where)) {
    Nl();
    At(9 * k + 10);
    Put("where ");
    say_expr(gcb, where, 0);
  }
  gcb->nesting--;
}

void say_insert(SQL_GCB* gcb, SQLOP* t) {
  const int32_t k = gcb->nesting++;
  SQLOP* block = Kid(t, 0);
  Nl();
  At(9 * k + 9);
  Put("insert");
  Nl();
  At(9 * k + 11);
  Put("into ");
  say_expr(gcb, Kid(block, 1), 0);
  SQLOP* cols = Kid(block, 0);
  if (NArg(cols) > 0) {
    Put("(", 1);
    comma_list(gcb, cols, 0);
    Put(")", 1);
  }
  SQLOP* src = Kid(block, 2);
  if (src && (src->code == SQL_SUBC || sqlisstep(src->code) || IsSetOp(src->code) || src->code == SQL_SSEL)) {
    // The query stands as a statement of its own below the INSERT.
    gcb->nesting = k;
    say_special(gcb, src, nullptr, 0);
    gcb->nesting = k + 1;
  } else {
    for (int32_t i = 0; i < NArg(src); ++i) {
      SQLOP* row = Kid(src, i);
      if (row && row->code == SQL_USET) {
        Nl();
        At(9 * k + 12);
        Put("set ");
        say_sets(gcb, row, 0);
      } else {
        Nl();
        At(9 * k + 9);
        Put("values (");
        comma_list(gcb, row, 0);
        Put(")", 1);
      }
    }
  }
  gcb->nesting--;
}

// A view: its query; the alias of an in-line view that has one.
void say_one_view(SQL_GCB* gcb, SQLOP* t) {
  say_special(gcb, Kid(t, 1), nullptr, 0);
  const auto* vd = static_cast<const SQLVDESC*>(t->nodeinfo);
  if (vd && vd->print && vd->aliaslen > 0) {
    Put(" as ");
    Put(vd->alias, Clip(vd->aliaslen, 32));
    return;
  }
  SQLOP* alias = Kid(t, 3);
  if (!vd && t->code == SQL_ILVW && alias && alias->code == SQL_WNAM) {
    Put(" as ");
    say_leaf(gcb, alias);
  }
}

void say_special(SQL_GCB* gcb, SQLOP* t, SQLOP* sort, int32_t uniq) {
  if (!t) {
    Put(" .null. ");
    return;
  }
  switch (t->code) {
    case SQL_SLCT:
      say_slct(gcb, t, sort, uniq);
      return;
    case SQL_SELU:
    case SQL_UNIQ: {
      SQLOP* in = Kid(t, 1);
      if (in && in->code == SQL_AGGR)
        say_aggr(gcb, in, sort, 1);
      else
        say_slct(gcb, t, sort, 1);
      return;
    }
    case SQL_SSEL:
      say_special(gcb, Kid(t, 0), sort, uniq);
      return;
    case SQL_SVW:
      say_expr(gcb, Kid(t, 0), 0);
      return;
    case SQL_SDEL:
      say_delete(gcb, t);
      return;
    case SQL_SUPD:
      say_update(gcb, t);
      return;
    case SQL_SINS:
      say_insert(gcb, t);
      return;
    case SQL_SORT:
      say_special(gcb, Kid(t, 1), Kid(t, 3), uniq);
      return;
    case SQL_AGGR:
      say_aggr(gcb, t, sort, uniq);
      return;
    case SQL_JOIN:
    case SQL_OTRJ:
      say_join(gcb, t, false);
      return;
    case SQL_SUBC:
      say_subc(gcb, t, sort, uniq);
      return;
    case SQL_EXTR:
      say_extr(gcb, t);
      return;
    case SQL_VIEW:
    case SQL_ILVW:
    case SQL_DVEW:
      say_one_view(gcb, t);
      return;
    case SQL_ALIA:
      say_expr(gcb, Kid(t, 0), 0);
      Put(" ", 1);
      say_expr(gcb, Kid(t, 1), 0);
      return;
    case SQL_SALL:
    case SQL_SANY:
      Put(t->code == SQL_SALL ? " all" : " any");
      say_expr(gcb, Kid(t, 0), 0);
      return;
    case SQL_INOT: {
      SQLOP* pred = Kid(t, 1);
      if (!pred || sqlisleaf(pred->code)) {
        Put("***say_special 240***");
        return;
      }
      SQLOP* tmp = sqlaloc(gcb, pred->code);
      sqlset(gcb, tmp, 0, Kid(t, 0));
      for (int32_t i = 0; i < NArg(pred); ++i) sqlset(gcb, tmp, i + 1, Kid(pred, i));
      gcb->say_inot = 1;
      say_expr(gcb, tmp, 0);
      gcb->say_inot = 0;
      sqlfrehd(gcb, tmp);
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
      say_pred(gcb, t);
      return;
    case SQL_CASE:
      say_case(gcb, t);
      return;
    case SQL_FLST:
      say_flst(gcb, t);
      return;
    case SQL_FCOA:
      Put("COALESCE(");
      comma_list(gcb, t, 0);
      Put(")", 1);
      return;
    case SQL_LTON:
    case SQL_XTOC:
    case SQL_XTOL:
      say_expr(gcb, Kid(t, 0), 0);
      return;
    case SQL_CMPS:
      Put("<<");
      comma_list(gcb, t, 0);
      Put(">>");
      return;
    case SQL_ASGN:
      say_asgn(gcb, t);
      return;
    case SQL_COLN:
      say_expr(gcb, Kid(t, 1), 0);
      Put(" ", 1);
      if (SQLOP* c = Kid(t, 0)) say_leaf(gcb, c);
      return;
    case SQL_COLL: {
      Nl();
      Put("Note: Column Names are ");
      const int32_t n = NArg(t);
      for (int32_t i = 0; i + 1 < n; ++i) {
        if (i > 0) Put(", ");
        say_expr(gcb, Kid(t, i), 0);
      }
      Put(".", 1);
      if (n > 0) say_expr(gcb, Kid(t, n - 1), 0);
      return;
    }
    default:
      if (IsSetOp(t->code)) {
        say_selop(gcb, t);
        return;
      }
      xps("***say_special %d***", (int)t->code);
      return;
  }
}

// ------------------------------------------------------------ one tree

struct SayCall {
  SQL_GCB* gcb;
  SQLOP* tree;
};

void SayBody(SayCall* c) { say_expr(c->gcb, c->tree, 0); }

// Writes `tree` to the log.  A statement abandoned meanwhile gets the
// formatter's destination and the statement pool's stack back before the
// abandonment goes on to the statement's own recovery point.
void say_tree(SQL_GCB* gcb, SQLOP* tree) {
  gcb->say_inot = 0;
  gcb->sub_i = -1;
  gcb->subcalls = static_cast<SQLOP**>(sqlmem(gcb, kSubcallBytes, 0));
  gcb->nesting = 0;
  xpdest(-YP_DLOG);
  SayCall call{gcb, tree};
  jmp_buf jb;
  jmp_buf* old = nullptr;
  const bool own = hssetabort(&jb, &old) == 0;
  const int32_t jumped = own ? setjmp(jb) : 0;
  if (jumped == 0) {
    if ((gcb->opt.dbg & kDbgDesc) || (hsdebugbuild && sqldbg(gcb, "desc$"))) {
      xpmlog(3, 111);
      sqltrep(gcb, tree);
    }
    SayBody(&call);
  }
  if (own) hssetabort(old, nullptr);
  xpdest(0);
  xmfree(gcb->sqlpool, gcb->subcalls, kSubcallBytes);
  gcb->subcalls = nullptr;
  gcb->sub_i = -1;
  gcb->nesting = 0;
  if (jumped != 0) hsabort(jumped);
}

// ------------------------------------------------------------ views

bool LibBlank(const char* lib) { return lib[0] == ' ' || lib[0] == 0; }

int32_t say_view(SQL_GCB* gcb, SQLOP* node) {
  int32_t rc = 0;
  for (int32_t i = 0; i < NArg(node); ++i) {
    SQLOP* leaf = Kid(node, i);
    if (!leaf || leaf->code != SQL_TABL) {
      rc = SQL_RC_NOTVIEW;
      xpslog("%1zDESCRIBE VIEW names something that is not a view.");
      continue;
    }
    auto* ds = static_cast<SQLDS*>(sqlmem(gcb, sizeof(SQLDS), 0));
    memcpy(ds->lib, leaf->u.tleaf.lib, 8);
    ds->memlen = (int16_t)Clip(leaf->u.tleaf.memlen, 32);
    memset(ds->mem, ' ', sizeof ds->mem);
    memcpy(ds->mem, leaf->u.tleaf.mem, (size_t)ds->memlen);
    memset(ds->alias, ' ', sizeof ds->alias);
    ds->pw = leaf->u.tleaf.pw;
    ds->opt = leaf->u.tleaf.opt;
    ds->optlen = leaf->u.tleaf.optlen;
    SQLOP* view = nullptr;
    rc = sqlvget(gcb, ds, &view, SQLV_TREEONLY);
    // A view of the default library is named by that library's name.
    if (LibBlank(ds->lib)) xhgetdeflib(ds->lib);
    if (rc == 0 && (!view || sqlisleaf(view->code))) rc = SQL_RC_VIEWREAD;
    if (rc != 0) {
      if (rc == SQL_RC_NOTVIEW)
        xpmlog(3, 613, ds->lib, (int)ds->memlen, ds->mem);
      else
        xprlog(rc);
      if (view) sqlfret(gcb, &view);
      gcb->preprc |= SQL_PRE_ERROR;
      xmfree(gcb->sqlpool, ds, sizeof(SQLDS));
      continue;
    }
    gcb->nesting = 0;
    xpmlog(3, 110, ds->lib, (int)ds->memlen, ds->mem);
    say_tree(gcb, view);
    xpslog(";%n");
    sqlfret(gcb, &view);
    xmfree(gcb->sqlpool, ds, sizeof(SQLDS));
  }
  return rc;
}

// ------------------------------------------------------------ tables

// A format or informat of a column: the name up to its first blank, the
// width when positive, "." and the decimals; a format without a name but
// with a width as the width alone.
void say_colfmt(const char* word, const char* name32, int32_t wid, int32_t dec) {
  const bool named = name32[0] != ' ' && name32[0] != 0;
  if (named) {
    xps(" %s=%32b", word, name32);
    if (wid > 0) xps("%d", wid);
    if (dec < 1)
      Put(".", 1);
    else
      xps(".%d", dec);
  } else if (wid > 0) {
    xps(" %s=%d", word, wid);
    if (dec > 0)
      xps(".%d", dec);
    else
      Put(".", 1);
  }
}

// One table: CREATE TABLE and CREATE INDEX text.  0, or the failure (the
// status check has reported it).
int32_t say_table_ddl(SQL_GCB* gcb, SQLOP* leaf) {
  XOPNSTR opn;
  memset(&opn, 0, sizeof opn);
  memset(opn.name.type, ' ', sizeof opn.name.type);
  memset(opn.label.text, ' ', 4);
  opn.opnmode = XO_INPUT;
  opn.flags = 3;
  opn.shr.shr1 = 8;
  // A name with only a view member is no table: it is not opened (an open
  // would read the view), it is reported as a member of its type.
  FNAME3 look = opn.name;
  memcpy(look.lib.libref, leaf->u.tleaf.lib, 8);
  look.mem.len = (int16_t)Clip(leaf->u.tleaf.memlen, 32);
  memset(look.mem.name, ' ', sizeof look.mem.name);
  memcpy(look.mem.name, leaf->u.tleaf.mem, (size_t)look.mem.len);
  memcpy(look.type, "DATA    ", 8);
  if ((xdfxst(&look) & XD_ST_MASK) == XD_ST_ABSENT) {
    memcpy(look.type, SQLVIEW_TYPE, 8);
    if (xdfxst(&look) == 0) {
      xpmlog(3, 612, look.lib.libref, (int)look.mem.len, look.mem.name, look.type);
      return SQL_RC_STMTERR;
    }
  }
  // Memory first: running out of it abandons the statement, which must not
  // leave the table open.
  auto* info = static_cast<INFOSTR*>(sqlmem(gcb, sizeof(INFOSTR), 0));
  XO_FID* fid = nullptr;
  const char* opt = sqldmopt(gcb, leaf);
  const int32_t orc = my_open(gcb, leaf, opt, &fid, &opn, 0, 0);
  if (orc != 0 || !fid) {
    if (orc == -2) {
      char lib[9];
      sqldmlib(look.lib.libref, lib);
      xpmlog(3, 607, lib, (int)look.mem.len, look.mem.name);
    }
    xmfree(gcb->sqlpool, info, sizeof(INFOSTR));
    return SQL_RC_STMTERR;
  }
  // A table of the default library is named by that library's name.
  char lib[8];
  memcpy(lib, opn.name.lib.libref, 8);
  if (LibBlank(lib)) xoinfo(fid, 11, lib);
  if (LibBlank(lib)) xhgetdeflib(lib);
  const char* mem = opn.name.mem.name;
  const int32_t memlen = Clip(opn.name.mem.len, 32);
  XIKEYSTR* keys = nullptr;
  int32_t rc = xikobtn(fid, &keys);
  if (rc < 0) {
    sqlxvmm(gcb, rc);
    xmfree(gcb->sqlpool, info, sizeof(INFOSTR));
    xoclose(fid, 0);
    return rc;
  }
  rc = xoinfo(fid, 1, info);
  if (rc < 0) {
    sqlxvmm(gcb, rc);
    xmfree(gcb->sqlpool, info, sizeof(INFOSTR));
    xoclose(fid, 0);
    return rc;
  }
  char type[8];
  memcpy(type, opn.name.type, 8);
  if (vzAL(' ', type, 8) || type[0] == 0) memcpy(type, info->memtype, 8);
  if (memcmp(type, "DATA    ", 8) != 0) {
    xpmlog(3, 612, lib, memlen, mem, type);
    xmfree(gcb->sqlpool, info, sizeof(INFOSTR));
    xoclose(fid, 0);
    return SQL_RC_STMTERR;
  }
  xpmlog(3, 611, lib, memlen, mem);
  xpdest(-YP_DLOG);
  xps("%ncreate table %8b.%*s", lib, memlen, mem);
  const int32_t lablen = Clip(info->label.len, 256);
  const bool label = lablen > 0 && !vzAL(' ', info->label.text, lablen);
  if (label || (info->flags & (kReuse | kCompressed)) || info->bufsize != 0) {
    Put("(", 1);
    if (label) {
      Put(" label=");
      PutChar(info->label.text, zstrip(info->label.text, lablen));
    }
    if (info->flags & kReuse) Put(" reuse=yes ");
    if (info->flags & kCompressed) xps(" compress=%8b ", info->compress);
    if (info->bufsize != 0) xps(" bufsize=%d ", (int)info->bufsize);
    xpsout(")");
  }
  xpsout("  (");
  int32_t count = 0;
  rc = xvallv(fid, &count);
  if (rc < 0) sqlxvmm(gcb, rc);
  for (int32_t i = 1; rc >= 0 && i <= count; ++i) {
    NAMESTR* v = nullptr;
    const int32_t vrc = xvname(fid, i, &v);
    if (vrc < 0 || !v) {
      sqlxvmm(gcb, vrc < 0 ? vrc : SQL_RC_STMTERR);
      rc = vrc < 0 ? vrc : SQL_RC_STMTERR;
      break;
    }
    xps("   %.*s ", Clip(v->namelen, 32), v->name_p ? v->name_p : "");
    if (v->ntype == 1)
      Put("num");
    else
      xps("char(%d)", (int)v->nlng);
    say_colfmt("format", v->nform, v->nfl, v->nfd);
    say_colfmt("informat", v->niform, v->nifl, v->nifd);
    if (v->nlablen > 0 && v->label_p && v->label_p[0] != ' ') {
      Put(" label=");
      PutChar(v->label_p, v->nlablen);
    }
    if (i < count) xpsout(",");
  }
  xps("%n  );");
  Nl();
  for (XIKEYSTR* k = keys; k; k = k->next) {
    Put(k->keyflags & kUnique ? "create unique index " : "create index ");
    xps("%*s on %8b.%*s(", Clip(k->knamel, 32), k->kname, lib, memlen, mem);
    for (int32_t j = 0; j < k->keyparts; ++j) {
      const NAMESTR* c = xikpart(k, j)->knamptr;
      const int32_t cl = c && c->name_p ? Clip(c->namelen, 32) : 0;
      xps(j + 1 < k->keyparts ? "%*s," : "%*s);", cl, c && c->name_p ? c->name_p : "");
    }
    Nl();
  }
  Nl();
  xpdest(0);
  xmfree(gcb->sqlpool, info, sizeof(INFOSTR));
  // An engine that keeps no separate column descriptions has none to free.
  int32_t frc = xvnamfr(fid);
  if (frc == XH_RC_NOTSUP) frc = 0;
  if (frc < 0) sqlxvmm(gcb, frc);
  const int32_t crc = xoclose(fid, 0);
  if (crc < 0) sqlxvmm(gcb, crc);
  if (rc >= 0) rc = frc < 0 ? frc : crc;
  return rc < 0 ? rc : 0;
}

// A DICTIONARY table: the CREATE TABLE text of its columns.
int32_t say_sob(SQLOP* leaf) {
  SQLOP_SOB& s = leaf->u.sob;
  const int32_t memlen = Clip(s.memlen, 8);
  int32_t table = 0;
  for (int32_t i = 0; i < SQL_NSOBTAB && !table; ++i)
    if (sob_tables[i].namelen == memlen && wzstcmn(sob_tables[i].name, memlen, s.mem, memlen) == 0) table = i + 1;
  if (!table) {
    xpmlog(3, 619, memlen, s.mem);
    return SQL_RC_STMTERR;
  }
  s.table = table;
  const int64_t bit = (int64_t)1 << (table - 1);
  xpmlog(3, 632, memlen, s.mem);
  xpdest(-YP_DLOG);
  xpsout("%ncreate table DICTIONARY.%*s", memlen, s.mem);
  xpsout("  (");
  bool first = true;
  for (const SQL_SOBVARS* r = sob_variables; r->tabmask != 0; ++r) {
    if (!(r->tabmask & bit)) continue;
    if (!first) xpsout(",");
    first = false;
    xps("   %8b ", r->name);
    if (r->length < 0)
      Put("num");
    else
      xps("char(%d)", (int)r->length);
    const char* text = nullptr;
    int len = 0;
    if (xkread(5, r->msgno, &text, &len) != 0 || !text || len <= 0) continue;
    if (text[0] != '%') {
      Put(" label=");
      PutChar(text, len);
      continue;
    }
    int p = 1;
    const int f0 = p;
    while (p < len && text[p] != ' ') ++p;
    Put(" format=");
    Put(text + f0, p - f0);
    if (p < len) ++p;
    const int i0 = p;
    while (p < len && text[p] != ' ') ++p;
    Put(" informat=");
    Put(text + i0, p - i0);
    if (p < len) ++p;
    if (p < len) {
      Put(" label=");
      PutChar(text + p, len - p);
    }
  }
  xps("%n  );%n");
  xpdest(0);
  return 0;
}

int32_t say_tables(SQL_GCB* gcb, SQLOP* node) {
  int32_t rc = 0;
  for (int32_t i = 0; i < NArg(node); ++i) {
    SQLOP* leaf = Kid(node, i);
    if (leaf && leaf->code == SQL_SOBT)
      rc = say_sob(leaf);
    else if (leaf && leaf->code == SQL_TABL)
      rc = say_table_ddl(gcb, leaf);
    else
      rc = SQL_RC_STMTERR;
    if (rc != 0) gcb->preprc |= SQL_PRE_ERROR;
  }
  return rc;
}

}  // namespace

int32_t sqldesc(SQL_GCB* gcb) {
  SQLOP* root = gcb->sqltree;
  SQLOP* t = Kid(root, 0);
  if (!t) return 0;
  if (t->code == SQL_DVEW) return say_view(gcb, t);
  if (t->code == SQL_DTBL) return say_tables(gcb, t);
  const int32_t rc = sqlrsem(gcb, t);
  if (rc != 0) {
    gcb->preprc |= SQL_PRE_ERROR;
    return rc;
  }
  xpmlog(3, 108);
  say_tree(gcb, t);
  xpslog(";%n");
  return 0;
}

void sqltext(SQL_GCB* gcb, SQLOP* tree) {
  if (gcb && tree) say_tree(gcb, tree);
}
