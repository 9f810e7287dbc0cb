// Parallel group-select over one table: which aggregation steps the table
// layer's grouping engine can compute, the select description handed to
// it, the result symbols of the grouped row, and the XPGB step that reads
// the grouped rows back (sqlpgb.h).
#include "sqlpgb.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "hs.h"
#include "sqlds.h"
#include "sqlgcb.h"
#include "sqlpllj.h"
#include "sqlplnint.h"
#include "sqlstmt.h"
#include "sqlstr.h"
#include "sqryxut.h"
#include "sqxstr.h"
#include "xg.h"
#include "xm.h"
#include "xo.h"
#include "yp.h"

namespace {

// Decides whether a grouped query tree over one table or a two-table join fits the table layer's
// grouping engine and, if so, carries a sqlpgb_t from that decision to execution. The check
// functions walk the tree, fill the projected-column list and count in estnodes the columns the
// grouped record may need. Preparation turns this into column descriptors, a rewritten HAVING tree
// and the grouping and ordering arrays; for the single-table form it also hands them to xosetgrp.
// SQLpgb_setsym then rewrites each result symbol in place, so it has to follow preparation, which
// still reads the original symbols. For the single-table form sqxxpgb fetches the grouped records
// and frees the descriptor when the step ends.
constexpr char kStem[] = "sqlpgbsel";
constexpr int32_t kPlanTrace = 0x20;     // dbg bit of the _PLAN option
constexpr uint64_t kOptFmtGrp = 0x1000;  // FMTGRPSEL
constexpr uint64_t kOptDynGrp = 0x2000;  // DYNGRPSEL
constexpr uint64_t kOptScanGrp = 0x40000;  // SCANGRPSEL
constexpr int32_t kGcbPgb = 0x2;         // SQL_GCB flags: the statement uses a group-select

// Logs and hands rc back unchanged, so a caller can report and return in one statement. It does
// not stop the program; the caller still has to clean up what it holds.
int32_t Assert(int line, int32_t rc) {
  xpslog("%1zAssertion failed: %s line %d", kStem, line);
  return rc;
}

// The _PLAN bit is enough on its own; the "pgb$" debug key is asked for only when hsdebugbuild is
// set.
bool Traced(const SQL_GCB* gcb) {
  return (gcb->opt.dbg & kPlanTrace) || (hsdebugbuild && sqldbg(gcb, "pgb$"));
}

// Only writes the trace. A rejection takes effect through the caller's own return value, and
// without tracing it leaves no message.
void Reject(const SQL_GCB* gcb, const SQLOP* tree, int line, const char* why) {
  if (!Traced(gcb)) return;
  xpslog("%3zPGB reject tree <0x%p> at line %d", static_cast<const void*>(tree), line);
  xpslog("+--Reason=%s", why);
}

// A rejection of the join form's own tests.
void RejectJoin(const SQL_GCB* gcb, const SQLOP* tree, int line, const char* why) {
  if (!Traced(gcb)) return;
  xpslog("%3zPGBJOIN reject tree <0x%p> at line %d", static_cast<const void*>(tree), line);
  xpslog("+--Reason=%s", why);
}

// The top node of a grouped query: an AGGR node, or a SORT node over one.
// False (the rejection traced) when the tree has another shape.
bool TopNode(SQL_GCB* gcb, SQLOP* tree, bool join, SQLOP** proj, SQLOP** aggr, SQLOP** ordtree) {
  // Picks the trace heading for the calling form and yields false, so each failed shape test is a
  // single return.
  auto no = [&](int line, const char* why) {
    (join ? RejectJoin : Reject)(gcb, tree, line, why);
    return false;
  };
  *proj = *aggr = *ordtree = nullptr;
  // Under a SORT the projection, the AGGR node and the ordering are children 0, 1 and 3.
  if (tree && tree->code == SQL_SORT) {
    *proj = sqwget(tree, 0);
    *aggr = sqwget(tree, 1);
    *ordtree = sqwget(tree, 3);
    if (!*proj || (*proj)->code != SQL_OBJ) return no(__LINE__, "TREE[0] not OBJ node");
    if (!*aggr || (*aggr)->code != SQL_AGGR) return no(__LINE__, "TREE[1] not AGGR node");
    if (!*ordtree || (*ordtree)->code != SQL_ORDR) return no(__LINE__, "TREE[3] not ORDR node");
    return true;
  }
  // A bare AGGR supplies its own child 0 as projection, and *ordtree stays null, which later code
  // takes as no ORDER BY.
  if (tree && tree->code == SQL_AGGR) {
    *proj = sqwget(tree, 0);
    *aggr = tree;
    if (!*proj || (*proj)->code != SQL_OBJ) return no(__LINE__, "TREE[0] not OBJ node");
    return true;
  }
  return no(__LINE__, "TREE node not SORT/AGGR step");
}

// A size of zero or less gives null without allocating, so null means out of memory only when the
// count was positive. The memory has to arrive cleared: a new descriptor's mrec.flags are only
// ORed into, and a plain column's ftype is not assigned anywhere here.
void* Mem(SQL_GCB* gcb, int64_t n) { return n > 0 ? sqlmem(gcb, n, SQL_MEM_MAYFAIL) : nullptr; }

// The size is passed again at release, so the count stored beside an array must still be the one
// it was allocated with. Null pointers, empty sizes and a missing pool are ignored.
void Free(SQL_GCB* gcb, void* p, int64_t n) {
  if (p && n > 0 && gcb && gcb->sqlpool) xmfree(gcb->sqlpool, p, (long)n);
}

// Names are padded with blanks and carry no terminator; a length of 0 means there is no name.
void Blank(U_SNAME* s) {
  memset(s->name, ' ', sizeof s->name);
  s->len = 0;
}

// Text longer than the field is cut and a negative length counts as 0, so len always describes
// what is really stored.
void SetName(U_SNAME* s, const char* text, int32_t len) {
  memset(s->name, ' ', sizeof s->name);
  if (len < 0) len = 0;
  if (len > (int32_t)sizeof s->name) len = (int32_t)sizeof s->name;
  if (len) memcpy(s->name, text, (size_t)len);
  s->len = (int16_t)len;
}

// A symbol's format into `f`: its name when it has one, width and
// decimals when the width is above 0.
void TakeFormat(GS_colfmt* f, const SQLOP_FMT& fmt) {
  // The two tests are independent: a format may bring a name only, or a width only. With a width
  // of 0 the decimals are not taken either, and f keeps what it had.
  if (fmt.namelen > 0) SetName(&f->fmtname, fmt.name, fmt.namelen);
  if (fmt.wid > 0) {
    f->wid = fmt.wid;
    f->ndec = fmt.ndec;
  }
}

// `s` after following aliases, or null when an alias does not end at a
// plain reference.
SQLSYM* Resolve(SQLSYM* s) {
  // Null and symbols that are not aliases come back as they are, so the result of SymOf can be
  // passed straight in and tested once afterwards.
  if (!s || s->symtype != SQL_SYM_ASGN) return s;
  SQLOP* rn = nullptr;
  SQLSYM* rs = nullptr;
  return sqlresolve_asgn(s, &rn, &rs) == 1 ? rs : nullptr;
}

// Null for a missing node as well as for a node of another kind, so callers need no test of their
// own before it.
SQLSYM* SymOf(const SQLOP* t) { return t && t->code == SQL_SYM ? t->u.symleaf.sym : nullptr; }

// MIN and MAX return a value of their argument, so their result takes the argument's type and
// length; the other aggregates are described as 8-byte numerics.
bool IsMinMax(PS_FuncTypes_t f) { return f == PS_FT_MIN || f == PS_FT_MAX; }

// The kind a DISTINCT form of `f` takes, or PS_FT_BLANK when there is none.
PS_FuncTypes_t Distinct(PS_FuncTypes_t f) {
  // CNT and FREQ share one DISTINCT form. Kinds not listed, MIN and MAX among them, give
  // PS_FT_BLANK, which makes AggrOf refuse the DISTINCT use.
  switch (f) {
    case PS_FT_CNT:
    case PS_FT_FREQ: return PS_FT_CNTD;
    case PS_FT_SUM: return PS_FT_SUMD;
    case PS_FT_AVG: return PS_FT_AVGD;
    case PS_FT_USS: return PS_FT_USSD;
    case PS_FT_CSS: return PS_FT_CSSD;
    case PS_FT_VAR: return PS_FT_VARD;
    case PS_FT_STD: return PS_FT_STDD;
    case PS_FT_STDERR: return PS_FT_STDERRD;
    default: return PS_FT_BLANK;
  }
}

// What the grouping engine makes of a statistic symbol: its 8-character
// name (the DISTINCT form's when it is one), its kind and the argument
// column (null for COUNT(*)).  Null and *why when it cannot serve it.
struct Aggr {
  // Blank-padded to 8 characters with no terminator; Xfm compares all 8 bytes against the column
  // descriptors.
  char name[8];
  PS_FuncTypes_t kind = PS_FT_BLANK;
  SQLSYM* arg = nullptr;
  int32_t namelen = 0;  // the name without trailing blanks (8 for a DISTINCT form)
};

// The checks and the later HAVING transform both name aggregates through this function, so a
// symbol that passed the check is looked up under the same name. That is why a failure during the
// transform is reported as an internal error and not as a rejection.
bool AggrOf(SQLSYM* stat, Aggr* a, const char** why) {
  const STATTAB* row = sqlstnm(stat->u.stat.statpc);
  if (!row) {
    *why = "sqlstnm error";
    return false;
  }
  memcpy(a->name, row->name, 8);
  PS_FuncTypes_t f = PS_FT_BLANK;
  // This mode goes from the name to the kind; mode 2 further down goes the other way and writes
  // the DISTINCT name over a->name.
  if (PSaggrfunc(a->name, &f, 1) != 0 || f == PS_FT_BLANK) {
    *why = "Non-aggregate function";
    return false;
  }
  a->arg = nullptr;
  // A zero low byte of statpc marks the form without an argument, and a->arg then stays null.
  // Otherwise the argument must end at a table column with a NAMESTR, because its number, type and
  // length are read from there later.
  if ((stat->u.stat.statpc & 0xff) != 0) {
    SQLSYM* arg = stat->u.stat.statexpr;
    if (arg && arg->symtype == SQL_SYM_ASGN) arg = Resolve(arg);
    if (!arg || arg->symtype != SQL_SYM_VAR || !arg->u.var.nm) {
      *why = "Function arg not right type";
      return false;
    }
    a->arg = arg;
  }
  // The trimmed length is taken before the DISTINCT step replaces the name: "SUM" followed by five
  // blanks gives 3.
  int32_t n = 8;
  while (n > 0 && a->name[n - 1] == ' ') --n;
  a->namelen = n;
  // The kind is mapped first and its name fetched second. If either fails the statistic is
  // refused, as running the plain form would count duplicates.
  if (stat->u.stat.statdist) {
    PS_FuncTypes_t d = Distinct(f);
    if (d == PS_FT_BLANK || PSaggrfunc(a->name, &d, 2) != 0) {
      *why = "DISTINCT not supported for function";
      return false;
    }
    f = d;
    a->namelen = 8;
  }
  a->kind = f;
  return true;
}

// The NAME leaf of the grouped record's column `c` in `leaf`.
void NameLeaf(SQLOP* leaf, const GS_ColDesc_t& c) {
  // Turns a node into a reference by position in the grouped record: offset, length and type all
  // come from the descriptor, so c.off and c.len must be final by now.
  leaf->code = SQL_NAME;
  memset(&leaf->u.vleaf, 0, sizeof leaf->u.vleaf);
  char text[16];
  // The name is made from the offset: offset 16 becomes #000016#, which is 8 characters; the
  // terminator is not copied.
  snprintf(text, sizeof text, "#%06d#", c.off);
  memcpy(leaf->u.vleaf.name, text, 8);
  leaf->u.vleaf.namelen = 8;
  leaf->u.vleaf.offset = c.off;
  leaf->u.vleaf.leng = (int16_t)c.len;
  // The sign carries the type: a numeric column of length 8 gets -8, a character column of length
  // 20 gets 20.
  leaf->type = (int16_t)(c.ntype == 1 ? -c.len : c.len);
}

// Frees what the check made and clears the caller's descriptor.
void Discard(sqlpgb_t* pgb) {
  // Releases only the projected-column list and the descriptor. The preparation arrays and the
  // join's own descriptor must be freed before, since nothing points to them afterwards.
  if (!pgb) return;
  SQL_GCB* gcb = pgb->gcb;
  Free(gcb, pgb->parsel.projlist.cols, (int64_t)pgb->parsel.projlist.cnt * (int64_t)sizeof(GS_ProjCol_t));
  Free(gcb, pgb, sizeof *pgb);
}

// The arrays of preparation, freed after a failure.
void FreeArrays(sqlpgb_t* pgb) {
  // Sizes are worked out from estnodes, ngroupby and norderby, so these must still match the
  // allocations. The pointers are cleared because SQLpgb_free comes through here again after a
  // failed preparation and must not free them twice.
  SQL_GCB* gcb = pgb->gcb;
  GS_parsel_t& p = pgb->parsel;
  Free(gcb, p.coldscts, (int64_t)p.estnodes * (int64_t)sizeof(GS_ColDesc_t));
  Free(gcb, p.grpbycols, (int64_t)p.mrec.ngroupby * (int64_t)sizeof(int32_t));
  Free(gcb, p.colsyms, (int64_t)p.mrec.ngroupby * (int64_t)sizeof(SQLSYM*));
  Free(gcb, p.ordbycols, (int64_t)p.mrec.norderby * (int64_t)sizeof(int32_t));
  p.coldscts = nullptr;
  p.grpbycols = nullptr;
  p.colsyms = nullptr;
  p.ordbycols = nullptr;
}

// A failed query and an empty table both return 0; only *status tells them apart. A table without
// an open file gives SQLPGB_RC_INTERNAL.
int64_t RowCount(SQLDS* ds, int32_t* status) {
  int64_t n = 0;
  *status = ds && ds->fid ? sqldsio(nullptr)->info(static_cast<XO_FID*>(ds->fid), 2, &n) : SQLPGB_RC_INTERNAL;
  return *status < 0 ? 0 : n;
}

}  // namespace

// ------------------------------------------------------------ eligibility

int32_t SQLpgb_classify(SQL_GCB* gcb, SQLOP* tree, int32_t* pgbtype) {
  *pgbtype = 0;
  // Looks at the shape alone and returns 0 whatever it finds; the answer is in *pgbtype, where 0
  // means neither form applies. A type set here is no promise that the matching check will accept
  // the query.
  SQLOP* aggr = tree;
  if (tree && tree->code == SQL_SORT) {
    aggr = sqwget(tree, 1);
    if (!aggr || aggr->code != SQL_AGGR) {
      Reject(gcb, tree, __LINE__, "TREE[1] not AGGR node");
      return 0;
    }
  } else if (!tree || tree->code != SQL_AGGR) {
    Reject(gcb, tree, __LINE__, "TREE node not SORT/AGGR step");
    return 0;
  }
  SQLOP* in = sqwget(aggr, 1);
  if (!in) return 0;
  switch (in->code) {
    case SQL_SRC: *pgbtype = SQL_XPGB; break;
    case SQL_JOIN:
    case SQL_OTRJ: *pgbtype = SQL_XPJN; break;
    // A filter counts as the join form when a join lies directly under it. Anything else under it
    // gives SQL_XPGB, and SQLpgb_check then tests whether it really is a table source.
    case SQL_FIL: {
      SQLOP* under = sqwget(in, 1);
      *pgbtype = under && (under->code == SQL_JOIN || under->code == SQL_OTRJ) ? SQL_XPJN : SQL_XPGB;
      break;
    }
    default: break;
  }
  return 0;
}

// Compares symbol addresses, not names. The list holds resolved symbols, so an alias must go
// through Resolve first or it will not be found. The result counts from 0, the first match wins,
// and -1 means absent.
int32_t find_projlist(const GS_ProjList_t* plist, const SQLSYM* sym) {
  if (!plist || !sym) return -1;
  for (int32_t i = 0; i < plist->cnt; ++i)
    if (plist->cols[i].sym == sym) return i;
  return -1;
}

// An unsupported item returns 0 with *reject set and its reason already traced; a negative result
// is a real error. The list stays attached to pgb in both cases, so the caller has to Discard it.
// *pfncnt receives the number of projected aggregates.
int32_t SQLpgb_getplist(SQL_GCB* gcb, sqlpgb_t* pgb, SQLOP* objtree, int32_t* reject, int32_t* pfncnt) {
  GS_ProjList_t& pl = pgb->parsel.projlist;
  *reject = 0;
  *pfncnt = 0;
  pl.cnt = sqlnarg(objtree);
  pl.nalias = 0;
  pl.cols = nullptr;
  if (pl.cnt > 0) {
    pl.cols = static_cast<GS_ProjCol_t*>(Mem(gcb, (int64_t)pl.cnt * (int64_t)sizeof(GS_ProjCol_t)));
    if (!pl.cols) {
      // Keeps the count in step with the missing array, since loops over the list rely on cnt
      // alone.
      pl.cnt = 0;
      return Assert(__LINE__, SQL_RC_NOMEM);
    }
  }
  const SQLOP* tree = pgb->parsel.tree;
  auto no = [&](int line, const char* why) {
    Reject(gcb, tree, line, why);
    *reject = 1;
    return 0;
  };
  for (int32_t i = 0; i < pl.cnt; ++i) {
    GS_ProjCol_t& c = pl.cols[i];
    memset(c.label.text, ' ', sizeof c.label.text);
    Blank(&c.colname);
    Blank(&c.fname);
    Blank(&c.alias);
    Blank(&c.prtfmt.fmtname);
    Blank(&c.tblfmt.fmtname);
    SQLOP* item = sqwget(objtree, i);
    SQLSYM* s = SymOf(item);
    if (!s) return no(__LINE__, "Other SQL node types not supported");
    if (s->lablen > 0 && s->lab) {
      // A long label is cut to the field; label.len gives the part in use.
      int32_t n = s->lablen > (int32_t)sizeof c.label.text ? (int32_t)sizeof c.label.text : s->lablen;
      memcpy(c.label.text, s->lab, (size_t)n);
      c.label.len = (int16_t)n;
    }
    // Taken before the alias is followed, so prtfmt is the format given in the select, while
    // tblfmt below comes from the column behind the alias. For a column without an alias the two
    // are equal.
    TakeFormat(&c.prtfmt, s->fmt);
    if (s->symtype == SQL_SYM_ASGN) {
      SetName(&c.alias, s->name, s->namelen);
      s = Resolve(s);
      if (!s) return no(__LINE__, "SYM_ASGN not resolved");
      TakeFormat(&c.tblfmt, s->fmt);
      ++pl.nalias;
    } else {
      c.tblfmt = c.prtfmt;
    }
    // The resolved symbol is kept, not the alias; find_projlist and the GROUP BY comparison depend
    // on it.
    c.sym = s;
    // A plain column leaves ftype at PS_FT_BLANK, which is how all later steps tell it from an
    // aggregate.
    if (s->symtype == SQL_SYM_VAR) {
      SetName(&c.colname, s->name, s->namelen);
      c.np = s->u.var.nm;
      if (!c.np) return no(__LINE__, "Other SYM_xxx types not supported");
    } else if (s->symtype == SQL_SYM_STAT) {
      Aggr a;
      const char* why = nullptr;
      if (!AggrOf(s, &a, &why)) return no(__LINE__, why);
      if (a.arg) {
        SetName(&c.colname, a.arg->name, a.arg->namelen);
        c.np = a.arg->u.var.nm;
      } else {
        // The "*" name with a null np marks the aggregate without an argument; SQLpgb_setcoldesc
        // turns it into column number 0.
        SetName(&c.colname, "*", 1);
        c.np = nullptr;
      }
      SetName(&c.fname, a.name, a.namelen);
      c.ftype = a.kind;
      ++*pfncnt;
    } else {
      return no(__LINE__, "Other SYM_xxx types not supported");
    }
    // One record column for each projected item; SQLpgb_checkhaving adds the hidden ones on top,
    // and the total sizes the descriptor array.
    ++pgb->parsel.estnodes;
  }
  return 0;
}

// Returns 1 when every item leads to a table column and 0 after tracing the reason.
// SQLpgb_setgrpby later reads the column number from the NAMESTR, so a computed grouping value
// cannot pass.
int32_t SQLpgb_check_grpcols(SQL_GCB* gcb, sqlpgb_t* pgb, SQLOP* grptree) {
  const SQLOP* tree = pgb->parsel.tree;
  for (int32_t i = 0; i < sqlnarg(grptree); ++i) {
    SQLSYM* s = SymOf(sqwget(grptree, i));
    if (!s) {
      Reject(gcb, tree, __LINE__, "Improper GROUP BY variable");
      return 0;
    }
    s = Resolve(s);
    if (!s) {
      Reject(gcb, tree, __LINE__, "SYM_ASGN not resolved");
      return 0;
    }
    if (s->symtype != SQL_SYM_VAR || !s->u.var.nm) {
      Reject(gcb, tree, __LINE__, "Improper GROUP BY SYM_xxx");
      return 0;
    }
  }
  return 1;
}

// Each plain projected column must also be a grouping column: SELECT a, b, SUM(c) GROUP BY a is
// refused because of b. Without GROUP BY a lone aggregate passes, while one plain column is enough
// to refuse the query.
int32_t SQLpgb_check_plist(SQL_GCB* gcb, sqlpgb_t* pgb, SQLOP* grptree) {
  const GS_ProjList_t& pl = pgb->parsel.projlist;
  const SQLOP* tree = pgb->parsel.tree;
  for (int32_t i = 0; i < pl.cnt; ++i) {
    if (pl.cols[i].ftype != PS_FT_BLANK) continue;
    if (!grptree) {
      Reject(gcb, tree, __LINE__, "Projected columns with NULL group-by list");
      return 0;
    }
    bool found = false;
    // Both sides are resolved symbols, so a column selected under an alias still matches its GROUP
    // BY entry.
    for (int32_t g = 0; g < sqlnarg(grptree) && !found; ++g)
      found = Resolve(SymOf(sqwget(grptree, g))) == pl.cols[i].sym;
    if (!found) {
      Reject(gcb, tree, __LINE__, "Projected column not found in GROUP BY list");
      return 0;
    }
  }
  return 1;
}

int32_t SQLpgb_whclnode(SQLOP* node) {
  // SQL_SYM is not in this list, so a plain WHERE tree must already refer to columns by name
  // leaves; the HAVING and join checks handle symbols before they ask here. The array bound has to
  // equal the number of entries, since a spare one would be zero and let a node with code 0
  // through.
  static const int16_t goodcodes[50] = {
      SQL_VDOT, SQL_NAME, SQL_LITN, SQL_LITC, SQL_FUNC, SQL_LOR,  SQL_LAND, SQL_LNOT, SQL_INOT, SQL_IN,
      SQL_NIN,  SQL_BETW, SQL_NBTW, SQL_LIKE, SQL_NLKE, SQL_CONT, SQL_NCON, SQL_ISNL, SQL_NTNL, SQL_TIN,
      SQL_TNIN, SQL_SDX,  SQL_NSDX, SQL_CEQ,  SQL_CNE,  SQL_CLT,  SQL_CLE,  SQL_CGT,  SQL_CGE,  SQL_CTEQ,
      SQL_CTNE, SQL_CTLT, SQL_CTLE, SQL_CTGT, SQL_CTGE, SQL_AADD, SQL_ASUB, SQL_AMUL, SQL_ADIV, SQL_ANEG,
      SQL_APOW, SQL_CONC, SQL_MIN,  SQL_MAX,  SQL_FLST, SQL_RANB, SQL_RANH, SQL_RANL, SQL_RANN, SQL_SET};
  if (!node) return 0;
  for (int16_t c : goodcodes)
    if (node->code == c) return 1;
  return 0;
}

int32_t SQLpgb_whcltree(SQLOP* tree) {
  // The node test also refuses null, so a missing operand anywhere makes the whole tree unfit.
  if (!SQLpgb_whclnode(tree)) return 0;
  if (sqlisleaf(tree->code)) return 1;
  for (int32_t i = 0; i < tree->u.node.narg; ++i)
    if (!SQLpgb_whcltree(sqwget(tree, i))) return 0;
  return 1;
}

// A HAVING clause qualifies when the grouped record can answer every
// reference: projected columns, and aggregates the grouping engine
// computes over a table column (those not projected become hidden
// columns, counted in *estnodes).  Aggregates the engine has no name for
// and arguments that are expressions do not qualify: the transform could
// not express them.
int32_t SQLpgb_checkhaving(SQLOP* tree, GS_ProjList_t* plist, int32_t* estnodes) {
  // No HAVING at all is acceptable, but a missing operand inside the tree is refused in the loop
  // below.
  if (!tree) return 1;
  if (tree->code == SQL_SYM) {
    SQLSYM* s = Resolve(tree->u.symleaf.sym);
    if (!s) return 0;
    if (s->symtype != SQL_SYM_STAT) return find_projlist(plist, s) >= 0 ? 1 : 0;
    Aggr a;
    const char* why = nullptr;
    if (!AggrOf(s, &a, &why)) return 0;
    // Each use adds one, even a repeated one: HAVING SUM(x) > 1 AND SUM(x) < 9 adds 2 when SUM(x)
    // is not projected, though the transform makes a single hidden column. The count is therefore
    // an upper bound, and the descriptor array may have unused entries at its end.
    if (find_projlist(plist, s) < 0) ++*estnodes;
    return 1;
  }
  if (sqlisleaf(tree->code)) return SQLpgb_whclnode(tree);
  if (!SQLpgb_whclnode(tree)) return 0;
  for (int32_t i = 0; i < tree->u.node.narg; ++i) {
    SQLOP* k = sqwget(tree, i);
    if (!k || !SQLpgb_checkhaving(k, plist, estnodes)) return 0;
  }
  return 1;
}

int32_t SQLpgb_check_orderby(SQL_GCB* gcb, sqlpgb_t* pgb, SQLOP* ordtree) {
  const GS_ProjList_t& pl = pgb->parsel.projlist;
  const SQLOP* tree = pgb->parsel.tree;
  for (int32_t i = 0; i < sqlnarg(ordtree); ++i) {
    SQLOP* item = sqwget(ordtree, i);
    // Sort items are expected wrapped in SQL_ASC or SQL_DESC; an item without the wrapper leaves e
    // null and ends in the last branch.
    SQLOP* e = item && (item->code == SQL_ASC || item->code == SQL_DESC) ? sqwget(item, 0) : nullptr;
    if (e && e->code == SQL_SYM) {
      SQLSYM* s = Resolve(e->u.symleaf.sym);
      if (!s) {
        Reject(gcb, tree, __LINE__, "SYM_ASGN not resolved");
        return 0;
      }
      // An aggregate cannot be named here, but it can be reached by its number: with SELECT a,
      // SUM(x) the form ORDER BY 2 passes.
      if (s->symtype != SQL_SYM_VAR) {
        Reject(gcb, tree, __LINE__, "ORDER BY not resolved to SYM_VAR");
        return 0;
      }
      if (find_projlist(&pl, s) < 0) {
        if (Traced(gcb)) {
          // The message is formatted only when it will be traced; the name is not terminated,
          // hence the explicit length.
          char why[80];
          snprintf(why, sizeof why, "ORDER BY %.*s not found in project list", (int)s->namelen, s->name);
          Reject(gcb, tree, __LINE__, why);
        }
        return 0;
      }
    } else if (e && e->code == SQL_LITN) {
      const double v = e->u.nleaf.nbr;
      // Positions run from 1 to the number of projected columns. The negated form also refuses a
      // NaN, for which both comparisons are false.
      if (!(v >= 1 && v <= pl.cnt)) {
        Reject(gcb, tree, __LINE__, "Invalid ORDER BY number");
        return 0;
      }
    } else {
      // The description orders by projected columns only.
      Reject(gcb, tree, __LINE__, "ORDER BY item not a column or a number");
      return 0;
    }
  }
  return 1;
}

// Returns 0 for an accepted and for a rejected query; only a non-null *newpgb means accepted, and
// the descriptor is then the caller's. Tests that need no memory come first and return directly.
// After the allocation each way out must free the descriptor.
int32_t SQLpgb_check(SQL_GCB* gcb, SQLOP* tree, int32_t, void** newpgb) {
  *newpgb = nullptr;
  SQLOP *proj = nullptr, *aggr = nullptr, *ordtree = nullptr;
  if (!TopNode(gcb, tree, false, &proj, &aggr, &ordtree)) return 0;
  SQLOP* in = sqwget(aggr, 1);
  SQLOP* src = in;
  if (in && in->code == SQL_FIL) {
    // Child 2 of the filter is a condition left outside the source, which the engine would not be
    // given. A filter without one is simply stepped over.
    if (sqwget(in, 2)) {
      Reject(gcb, tree, __LINE__, "FIL[2] has non-transferable WHRERE clause");
      return 0;
    }
    src = sqwget(in, 1);
    if (!src || src->code != SQL_SRC) {
      Reject(gcb, tree, __LINE__, "FIL[1] not SRC");
      return 0;
    }
  } else if (!in || in->code != SQL_SRC) {
    Reject(gcb, tree, __LINE__, "AGGR[1] not SRC");
    return 0;
  }
  SQLOP* table = sqwget(src, 1);
  if (!table || table->code != SQL_TABL || !table->u.tleaf.ds) {
    Reject(gcb, tree, __LINE__, "SRC[1] not TABL");
    return 0;
  }
  int32_t st = 0;
  // The status is not looked at, so a count that cannot be read arrives as 0 and is refused like
  // an empty table.
  if (RowCount(table->u.tleaf.ds, &st) == 0) {
    Reject(gcb, tree, __LINE__, "Empty table");
    return 0;
  }
  if (sqwget(src, 3)) {
    Reject(gcb, tree, __LINE__, "SRC contains correlation WHERE clause");
    return 0;
  }
  SQLOP* aobj = sqwget(aggr, 0);
  // Later steps use one position for both lists, for instance SQLpgb_setooi looks up columns in
  // the projection and the descriptors follow the AGGR list, so their lengths have to agree.
  if (sqlnarg(aobj) != sqlnarg(proj)) {
    Reject(gcb, tree, __LINE__, "AGGR[0]->OBJ.NARG != TREE[0]->OBJ.NARG");
    return 0;
  }
  auto* pgb = static_cast<sqlpgb_t*>(Mem(gcb, sizeof(sqlpgb_t)));
  if (!pgb) return Assert(__LINE__, SQL_RC_NOMEM);
  pgb->gcb = gcb;
  pgb->parsel.tree = tree;
  pgb->parsel.xtype = SQL_XPGB;
  // Every rejection from here on frees the descriptor; a formatted GROUP
  // BY cannot run the ordinary way and fails the statement instead.
  auto no = [&](int line, const char* why) -> int32_t {
    if (why) Reject(gcb, tree, line, why);
    // Read before Discard, because the flag lives in the descriptor being freed.
    const bool fmt = (pgb->parsel.mrec.flags & GS_MF_FMTGRP) != 0;
    Discard(pgb);
    if (fmt) {
      xpslog("%1zFormatted Group By query that cannot be executed by Parallel group-select");
      return SQLPGB_RC_FMTGRP;
    }
    return 0;
  };
  int32_t reject = 0, nfunc = 0;
  int32_t rc = SQLpgb_getplist(gcb, pgb, aobj, &reject, &nfunc);
  if (rc < 0) {
    Discard(pgb);
    return rc;
  }
  if (reject) return no(__LINE__, nullptr);
  SQLOP* grp = sqwget(aggr, 3);
  if (grp) {
    // Set before the column test, so a refusal from there on already counts as a formatted GROUP
    // BY.
    if (grp->nodeflags & 0x4) pgb->parsel.mrec.flags |= GS_MF_FMTGRP;
    if (!SQLpgb_check_grpcols(gcb, pgb, grp)) return no(__LINE__, nullptr);
  }
  if (!SQLpgb_check_plist(gcb, pgb, grp)) return no(__LINE__, nullptr);
  SQLOP* where = sqwget(src, 2);
  if (where && !SQLpgb_whcltree(where)) return no(__LINE__, "non-RYXO WHERE clause");
  SQLOP* having = sqwget(aggr, 2);
  if (having && !SQLpgb_checkhaving(having, &pgb->parsel.projlist, &pgb->parsel.estnodes))
    return no(__LINE__, "non-RYXO HAVING clause");
  // At least one aggregate is needed, projected or hidden. SELECT a GROUP BY a is refused, with
  // estnodes 1, cnt 1 and nfunc 0; adding HAVING COUNT(*) > 1 raises estnodes to 2 and the query
  // passes.
  if (pgb->parsel.estnodes == pgb->parsel.projlist.cnt && nfunc == 0)
    return no(__LINE__, "No supported aggregate functions specified");
  if (ordtree && !SQLpgb_check_orderby(gcb, pgb, ordtree)) return no(__LINE__, nullptr);
  if (Traced(gcb)) xpslog("%3zPGB accept tree <0x%p>", static_cast<const void*>(tree));
  // These nodes stay part of the statement's tree. The descriptor only refers to them, and Discard
  // does not free them.
  pgb->aggr = aggr;
  pgb->proj = proj;
  pgb->ordtree = ordtree;
  pgb->src = src;
  pgb->table = table;
  pgb->grptree = grp;
  pgb->havtree = having;
  pgb->whtree = where;
  *newpgb = pgb;
  return 0;
}

// ------------------------------------------------------------ the join form

int32_t SQLpgb_checkjoinwh(SQLOP* tree, SQLOP* from) {
  // Unlike the HAVING check, a null tree fails here; the caller asks only when there is a
  // condition.
  if (!tree) return 0;
  if (tree->code == SQL_SYM) {
    SQLSYM* s = tree->u.symleaf.sym;
    if (!s) return 0;
    if (s->symtype == SQL_SYM_ASGN) s = Resolve(s);
    // A column of one of the two tables: the join threads find it in the
    // joined row.
    if (!s || s->symtype != SQL_SYM_VAR) return 0;
    for (int32_t i = 0; i < 2; ++i) {
      SQLOP* src = sqlgetsrc(from, i);
      SQLOP* t = src ? sqwget(src, 1) : nullptr;
      // The column's table is matched by SQLDS pointer against both sources. A source that is not
      // a table matches nothing, so a condition on its columns is refused.
      if (t && t->code == SQL_TABL && t->u.tleaf.ds && t->u.tleaf.ds == s->u.var.ds) return 1;
    }
    return 0;
  }
  if (!SQLpgb_whclnode(tree)) return 0;
  if (sqlisleaf(tree->code)) return 1;
  for (int32_t i = 0; i < tree->u.node.narg; ++i) {
    SQLOP* k = sqwget(tree, i);
    if (!k || !SQLpgb_checkjoinwh(k, from)) return 0;
  }
  return 1;
}

// Frees the join's descriptor but leaves the group-select descriptor alive. Because pllj is
// cleared at the end, a second call does nothing.
void SQLpgbjoin_release(void* vpgb) {
  auto* pgb = static_cast<sqlpgb_t*>(vpgb);
  if (!pgb || !pgb->pllj) return;
  SQLpllj_free(pgb->pllj);
  auto* ju = pgb->join ? static_cast<SQSTEP*>(pgb->join->nodeinfo) : nullptr;
  // The hook is cleared only while it still holds this descriptor; one set by someone else is left
  // alone. The freed pointer is compared, not followed.
  if (ju && ju->stephook == pgb->pllj) {
    ju->stephook = nullptr;
    pgb->join->nodeinfo = nullptr;
  }
  pgb->pllj = nullptr;
}

// Follows the same convention as SQLpgb_check. It also owns the join descriptor from SQLpllj_check
// onward, and each later failure has to free that one too. On success it is held both by pgb->pllj
// and by the join step's hook, and SQLpgbjoin_release undoes both.
int32_t SQLpgbjoin_check(SQL_GCB* gcb, SQLOP* tree, int32_t, void** newtok) {
  *newtok = nullptr;
  SQLOP *proj = nullptr, *aggr = nullptr, *ordtree = nullptr;
  if (!TopNode(gcb, tree, true, &proj, &aggr, &ordtree)) return 0;
  auto no = [&](int line, const char* why) {
    RejectJoin(gcb, tree, line, why);
    return 0;
  };
  SQLOP* join = sqwget(aggr, 1);
  SQLOP* postjoinwh = nullptr;
  if (join && join->code == SQL_FIL) {
    // A condition above the join is allowed here, unlike in the single-table form; it is kept for
    // the join threads after its own check below.
    postjoinwh = sqwget(join, 2);
    join = sqwget(join, 1);
    if (!join) return no(__LINE__, "FIL[1] not present");
  }
  if (!join || (join->code != SQL_JOIN && join->code != SQL_OTRJ)) return no(__LINE__, "AGGR[1] not JOIN");
  SQLOP* from = sqwget(join, 1);
  if (!from || from->code != SQL_FROM) return no(__LINE__, "JOIN[1] not FROM");
  if (sqlnarg(from) != 2) return no(__LINE__, "FROM child count");
  for (int32_t i = 0; i < 2; ++i) {
    SQLOP* src = sqlgetsrc(from, i);
    if (!src || src->code != SQL_SRC) return no(__LINE__, "FROM child not SRC");
    if (sqwget(src, 3)) return no(__LINE__, "SRC contains correlation WHERE clause");
  }
  SQLOP* aobj = sqwget(aggr, 0);
  if (sqlnarg(aobj) != sqlnarg(proj)) return no(__LINE__, "AGGR[0]->OBJ.NARG != TREE[0]->OBJ.NARG");
  // The join threads evaluate the filter with the WHERE engine, whatever
  // the join: a node it does not take plans the query the ordinary way.
  if (postjoinwh && !SQLpgb_checkjoinwh(postjoinwh, from))
    return no(__LINE__, "Non-RYXO OTRJ post-join where clause");
  void* pllj = nullptr;
  // Runs after the shape tests because its result has to be freed. A nonzero code and a null
  // result are both treated as a rejection, not as an error.
  if (SQLpllj_check(gcb, join, &pllj) != 0) return no(__LINE__, "Parallel JOIN test failed");
  if (!pllj) return no(__LINE__, "Parallel JOIN rejected");
  auto* pgb = static_cast<sqlpgb_t*>(Mem(gcb, sizeof(sqlpgb_t)));
  if (!pgb) {
    // pgb does not exist yet, so nothing else would free the join descriptor.
    SQLpllj_free(pllj);
    return Assert(__LINE__, SQL_RC_NOMEM);
  }
  pgb->gcb = gcb;
  pgb->parsel.tree = tree;
  pgb->parsel.xtype = SQL_XPJN;
  pgb->pllj = pllj;
  auto drop = [&](int line, const char* why) -> int32_t {
    if (why) RejectJoin(gcb, tree, line, why);
    const bool fmt = (pgb->parsel.mrec.flags & GS_MF_FMTGRP) != 0;
    // Has to go before Discard, which knows nothing of pllj and frees the structure that points to
    // it.
    SQLpllj_free(pgb->pllj);
    Discard(pgb);
    if (fmt) {
      xpslog("%1zFormatted Group By query that cannot be executed by Parallel group-select");
      return SQLPGB_RC_FMTGRP;
    }
    return 0;
  };
  int32_t reject = 0, nfunc = 0;
  int32_t rc = SQLpgb_getplist(gcb, pgb, aobj, &reject, &nfunc);
  if (rc < 0) {
    SQLpllj_free(pgb->pllj);
    Discard(pgb);
    return rc;
  }
  if (reject) return drop(__LINE__, nullptr);
  SQLOP* grp = sqwget(aggr, 3);
  if (grp) {
    if (grp->nodeflags & 0x4) pgb->parsel.mrec.flags |= GS_MF_FMTGRP;
    if (!SQLpgb_check_grpcols(gcb, pgb, grp)) return drop(__LINE__, nullptr);
  }
  if (!SQLpgb_check_plist(gcb, pgb, grp)) return drop(__LINE__, nullptr);
  SQLOP* having = sqwget(aggr, 2);
  if (having && !SQLpgb_checkhaving(having, &pgb->parsel.projlist, &pgb->parsel.estnodes))
    return drop(__LINE__, "non-RYXO HAVING clause");
  if (pgb->parsel.estnodes == pgb->parsel.projlist.cnt && nfunc == 0)
    return drop(__LINE__, "No supported aggregate functions specified");
  if (ordtree && !SQLpgb_check_orderby(gcb, pgb, ordtree)) return drop(__LINE__, nullptr);
  // The hook is set only after the last test, so a rejected query does not leave the join step
  // pointing to a freed descriptor.
  SQSTEP* ju = sqxfstep(gcb, join);
  ju->stephook = pllj;
  if (Traced(gcb)) xpslog("%3zPGBJOIN accept tree <0x%p>", static_cast<const void*>(tree));
  pgb->aggr = aggr;
  pgb->proj = proj;
  pgb->ordtree = ordtree;
  pgb->grptree = grp;
  pgb->havtree = having;
  pgb->join = join;
  pgb->from = from;
  pgb->postjoinwh = postjoinwh;
  *newtok = pgb;
  return 0;
}

// ------------------------------------------------------------ description

int32_t SQLpgb_setcoldesc(sqlpgb_t* pgb, int32_t use_prtfmt) {
  // Lays the projected columns end to end with no padding: a character column of 20, a SUM and a
  // MIN over a numeric of length 8 start at 0, 20 and 28, and the record is 36 long. The array is
  // sized by estnodes, not by the projection, so Xfm can append hidden columns without moving it.
  GS_parsel_t& p = pgb->parsel;
  const GS_ProjList_t& pl = p.projlist;
  if (p.estnodes < pl.cnt) return Assert(__LINE__, SQLPGB_RC_INTERNAL);
  p.coldscts = static_cast<GS_ColDesc_t*>(Mem(pgb->gcb, (int64_t)p.estnodes * (int64_t)sizeof(GS_ColDesc_t)));
  if (!p.coldscts && p.estnodes > 0) return Assert(__LINE__, SQL_RC_NOMEM);
  int32_t off = 0;
  for (int32_t i = 0; i < pl.cnt; ++i) {
    const GS_ProjCol_t& c = pl.cols[i];
    GS_ColDesc_t& d = p.coldscts[i];
    d.off = off;
    memset(d.func, ' ', sizeof d.func);
    memcpy(d.func, c.fname.name, (size_t)(c.fname.len > 8 ? 8 : c.fname.len));
    d.colsym = c.sym;
    // Only a formatted GROUP BY carries a format into the descriptor: the select's own when the
    // query asked for it, the table column's when the option did.
    if (p.mrec.flags & GS_MF_FMTGRP) d.pgbfmt = use_prtfmt ? c.prtfmt : c.tblfmt;
    if (c.ftype != PS_FT_BLANK) {
      if (IsMinMax(c.ftype)) {
        if (!c.np) return Assert(__LINE__, SQLPGB_RC_INTERNAL);
        d.ntype = (char)c.np->ntype;
        d.len = c.np->nlng;
      } else {
        d.ntype = 1;
        d.len = 8;
      }
      // Number 0 stands for no argument column; otherwise this number, together with func, is what
      // Xfm searches by.
      d.nvar0[0] = c.colname.name[0] == '*' || !c.np ? 0 : c.np->nvar0;
    } else {
      if (!c.np) return Assert(__LINE__, SQLPGB_RC_INTERNAL);
      d.ntype = (char)c.np->ntype;
      d.len = c.np->nlng;
      d.nvar0[0] = c.np->nvar0;
    }
    off += d.len;
  }
  // The two lengths start equal. Hidden HAVING columns raise reclen only, so projlen keeps marking
  // the end of what belongs in the result row.
  p.mrec.projlen = p.mrec.reclen = off;
  return 0;
}

namespace {

// The column a statistic symbol counts (null for COUNT(*) or another kind).
SQLSYM* ArgOf(SQLSYM* s) {
  if (!s || s->symtype != SQL_SYM_STAT) return nullptr;
  Aggr a;
  const char* why = nullptr;
  return AggrOf(s, &a, &why) ? a.arg : nullptr;
}

// Copies the HAVING tree recursively and leaves the original as it is. Symbol leaves become name
// leaves pointing into the grouped record. It needs the offsets from SQLpgb_setcoldesc, and ncols
// and reclen grow as hidden aggregates are appended.
int32_t Xfm(sqlpgb_t* pgb, SQLOP* t, SQLOP** out) {
  *out = nullptr;
  if (!t) return 0;
  SQL_GCB* gcb = pgb->gcb;
  GS_parsel_t& p = pgb->parsel;
  SQLOP* c = sqlaloc(gcb, t->code);
  c->type = t->type;
  if (!sqlisleaf(t->code)) {
    for (int32_t i = 0; i < t->u.node.narg; ++i) {
      SQLOP* k = nullptr;
      int32_t rc = Xfm(pgb, sqwget(t, i), &k);
      if (rc != 0) return rc;
      if (!k) return Assert(__LINE__, SQLPGB_RC_INTERNAL);  // the check lets no empty operand through
      // Position -1 is passed for each operand in turn, so the copy gets them in their original
      // order.
      sqlset(gcb, c, -1, k);
    }
    *out = c;
    return 0;
  }
  if (t->code != SQL_SYM) {
    sqlcopo(t, c);
    // The copied links belong to the original leaf's place in its tree and must not be shared by
    // the copy.
    c->next = nullptr;
    c->nodeinfo = nullptr;
    c->cg = nullptr;
    *out = c;
    return 0;
  }
  SQLSYM* s = Resolve(t->u.symleaf.sym);
  if (!s) return Assert(__LINE__, SQLPGB_RC_INTERNAL);
  if (s->symtype != SQL_SYM_STAT) {
    // Plain columns have to be projected already; SQLpgb_checkhaving refused any others, so a miss
    // here is an internal error.
    const int32_t at = find_projlist(&p.projlist, s);
    if (at < 0) return Assert(__LINE__, SQLPGB_RC_INTERNAL);
    NameLeaf(c, p.coldscts[at]);
    *out = c;
    return 0;
  }
  Aggr a;
  const char* why = nullptr;
  if (!AggrOf(s, &a, &why)) return Assert(__LINE__, SQLPGB_RC_INTERNAL);
  const int32_t argno = a.arg ? a.arg->u.var.nm->nvar0 : 0;
  int32_t hit = -1;
  // Searches projected and hidden columns alike, so a second SUM(x) reuses the column made for the
  // first. Plain columns cannot match, as their func is blank.
  for (int32_t i = 0; i < p.mrec.ncols && hit < 0; ++i) {
    const GS_ColDesc_t& d = p.coldscts[i];
    if (memcmp(d.func, a.name, 8) != 0 || d.nvar0[0] != argno) continue;
    // Two tables of a join may have columns of one number.
    if (p.xtype == SQL_XPJN && ArgOf(static_cast<SQLSYM*>(d.colsym)) != a.arg) continue;
    hit = i;
  }
  if (hit < 0) {
    // Guards the array bound: estnodes entries were allocated, and ncols must not pass that
    // number.
    if (p.mrec.ncols >= p.estnodes) return Assert(__LINE__, SQLPGB_RC_INTERNAL);
    hit = p.mrec.ncols++;
    GS_ColDesc_t& d = p.coldscts[hit];
    memset(&d, 0, sizeof d);
    // A hidden column goes behind everything placed so far: with projlen and reclen at 28, a
    // hidden SUM gets offset 28 and reclen becomes 36, while projlen stays 28.
    d.off = p.mrec.reclen;
    memcpy(d.func, a.name, 8);
    d.colsym = s;
    d.nvar0[0] = argno;
    if (IsMinMax(a.kind) && a.arg) {
      d.ntype = (char)a.arg->u.var.nm->ntype;
      d.len = a.arg->u.var.nm->nlng;
    } else {
      d.ntype = 1;
      d.len = 8;
    }
    p.mrec.reclen += d.len;
  }
  NameLeaf(c, p.coldscts[hit]);
  *out = c;
  return 0;
}

}  // namespace

int32_t SQLpgb_xfmhaving(sqlpgb_t* pgb, SQLOP* tree, SQLOP** newtree) { return Xfm(pgb, tree, newtree); }

int32_t SQLpgb_sethaving(sqlpgb_t* pgb) {
  pgb->xfmhavtree = nullptr;
  if (!pgb->havtree) return 0;
  int32_t rc = SQLpgb_xfmhaving(pgb, pgb->havtree, &pgb->xfmhavtree);
  if (rc != 0) return rc;
  // Set only after the transform succeeded, so the flag implies that xfmhavtree is present.
  pgb->parsel.mrec.flags |= GS_MF_HAVING;
  return 0;
}

int32_t SQLpgb_setgrpby(sqlpgb_t* pgb) {
  GS_parsel_t& p = pgb->parsel;
  p.mrec.ngroupby = 0;
  p.grpbycols = nullptr;
  p.colsyms = nullptr;
  const int32_t n = sqlnarg(pgb->grptree);
  if (n <= 0) return 0;
  p.grpbycols = static_cast<int32_t*>(Mem(pgb->gcb, (int64_t)n * (int64_t)sizeof(int32_t)));
  p.colsyms = static_cast<SQLSYM**>(Mem(pgb->gcb, (int64_t)n * (int64_t)sizeof(SQLSYM*)));
  // Stored before the null test on purpose: if just one of the two arrays was allocated,
  // FreeArrays needs this count to release it.
  p.mrec.ngroupby = n;
  if (!p.grpbycols || !p.colsyms) return Assert(__LINE__, SQL_RC_NOMEM);
  for (int32_t i = 0; i < n; ++i) {
    SQLSYM* s = Resolve(SymOf(sqwget(pgb->grptree, i)));
    if (!s || s->symtype != SQL_SYM_VAR || !s->u.var.nm) return Assert(__LINE__, SQLPGB_RC_INTERNAL);
    p.colsyms[i] = s;
    // This is the column's number in its source table, not its position in the select; a grouping
    // column need not be projected.
    p.grpbycols[i] = s->u.var.nm->nvar0;
  }
  return 0;
}

// Writes one-based positions in the projected list, negative for descending. With SELECT b, a the
// clause ORDER BY a, b DESC gives 2 and -1. The offset by one is needed because 0 could not carry
// a sign.
int32_t SQLpgb_setordby(sqlpgb_t* pgb) {
  GS_parsel_t& p = pgb->parsel;
  p.mrec.norderby = 0;
  p.ordbycols = nullptr;
  const int32_t n = sqlnarg(pgb->ordtree);
  if (n <= 0) return 0;
  p.ordbycols = static_cast<int32_t*>(Mem(pgb->gcb, (int64_t)n * (int64_t)sizeof(int32_t)));
  if (!p.ordbycols) return Assert(__LINE__, SQL_RC_NOMEM);
  p.mrec.norderby = n;
  for (int32_t i = 0; i < n; ++i) {
    SQLOP* item = sqwget(pgb->ordtree, i);
    const int32_t sign = item && item->code == SQL_DESC ? -1 : 1;
    SQLOP* e = item ? sqwget(item, 0) : nullptr;
    if (e && e->code == SQL_SYM) {
      const int32_t at = find_projlist(&p.projlist, Resolve(e->u.symleaf.sym));
      if (at < 0) return Assert(__LINE__, SQLPGB_RC_INTERNAL);
      p.ordbycols[i] = sign * (at + 1);
    } else if (e && e->code == SQL_LITN) {
      p.ordbycols[i] = (int32_t)(e->u.nleaf.nbr * sign);
    } else {
      return Assert(__LINE__, SQLPGB_RC_INTERNAL);
    }
  }
  return 0;
}

int32_t SQLpgb_setfuncs(sqlpgb_t* pgb) {
  GS_parsel_t& p = pgb->parsel;
  // Runs to ncols and not nproj, so the hidden HAVING columns are covered; SQLpgb_sethaving must
  // have run before.
  for (int32_t i = 0; i < p.mrec.ncols; ++i) {
    PS_FuncTypes_t f = PS_FT_BLANK;
    PSaggrfunc(p.coldscts[i].func, &f, 4);
  }
  return 0;
}

// Fills ooi with signed one-based positions in the projection, from the ORDER BY when there is one
// and from the GROUP BY otherwise. numooi counts the entries in use and may be less than the
// number allocated.
int32_t SQLpgb_setooi(sqlpgb_t* pgb) {
  GS_parsel_t& p = pgb->parsel;
  const int32_t nproj = sqlnarg(pgb->proj);
  p.numooi = 0;
  if (p.mrec.norderby > 0) {
    p.ooi = static_cast<int32_t*>(Mem(pgb->gcb, (int64_t)p.mrec.norderby * (int64_t)sizeof(int32_t)));
    if (!p.ooi) return Assert(__LINE__, SQL_RC_NOMEM);
    for (int32_t i = 0; i < p.mrec.norderby; ++i) {
      const int32_t at = p.ordbycols[i] < 0 ? -p.ordbycols[i] : p.ordbycols[i];
      if (at < 1 || at > nproj) break;
      p.ooi[p.numooi++] = p.ordbycols[i];
    }
    return 0;
  }
  p.ooi = nullptr;
  if (p.mrec.ngroupby > 0) {
    p.ooi = static_cast<int32_t*>(Mem(pgb->gcb, (int64_t)p.mrec.ngroupby * (int64_t)sizeof(int32_t)));
    if (!p.ooi) return Assert(__LINE__, SQL_RC_NOMEM);
  }
  for (int32_t g = 0; g < p.mrec.ngroupby; ++g) {
    int32_t at = -1;
    for (int32_t i = 0; i < nproj && at < 0; ++i)
      if (SymOf(sqwget(pgb->proj, i)) == p.colsyms[g]) at = i;
    // Stops at the first grouping column that is not projected, since later ones are ordered only
    // within it. GROUP BY a, b, c with SELECT a, c lists a alone.
    if (at < 0) break;
    p.ooi[p.numooi++] = at + 1;
  }
  return 0;
}

namespace {

// The preparation both forms share: the format and pool flags (the
// statistics scan only for the single-table form, `scan`), then the
// column, HAVING, GROUP BY, ORDER BY, aggregate and output-order
// descriptions.
int32_t PrepShared(sqlpgb_t* pgb, bool scan) {
  SQL_GCB* gcb = pgb->gcb;
  GS_parsel_t& p = pgb->parsel;
  int32_t use_prtfmt = 0;
  // The flag's origin decides the format: set by the query it means the print format, while set by
  // the option just below it leaves use_prtfmt 0 and the table's format is used.
  if (p.mrec.flags & GS_MF_FMTGRP)
    use_prtfmt = 1;
  else if (gcb->opt.opt & kOptFmtGrp)
    p.mrec.flags |= GS_MF_FMTGRP;
  if (gcb->opt.opt & kOptDynGrp) p.mrec.flags |= GS_MF_DYNPOOL;
  if (scan && (gcb->opt.opt & kOptScanGrp)) p.mrec.flags |= GS_MF_METASCAN;
  // The order matters: HAVING needs the column offsets, the aggregate pass needs the hidden
  // columns that HAVING adds, and the output order reads the grouping and ordering arrays. The
  // first failure skips the rest, and the caller frees what was built.
  int32_t rc = SQLpgb_setcoldesc(pgb, use_prtfmt);
  if (rc == 0) rc = SQLpgb_sethaving(pgb);
  if (rc == 0) rc = SQLpgb_setgrpby(pgb);
  if (rc == 0) rc = SQLpgb_setordby(pgb);
  if (rc == 0) rc = SQLpgb_setfuncs(pgb);
  if (rc == 0) rc = SQLpgb_setooi(pgb);
  return rc;
}

}  // namespace

// On failure the arrays are freed but the descriptor remains the caller's. refused separates a
// query the table engine turned down from an error made here.
int32_t SQLpgb_prep(void* vpgb, int32_t* nvar) {
  auto* pgb = static_cast<sqlpgb_t*>(vpgb);
  if (!pgb || pgb->parsel.xtype != SQL_XPGB || !pgb->parsel.tree || !pgb->table)
    return Assert(__LINE__, SQLPGB_RC_INTERNAL);
  SQL_GCB* gcb = pgb->gcb;
  GS_parsel_t& p = pgb->parsel;
  pgb->refused = 0;
  p.ds = pgb->table->u.tleaf.ds;
  p.fid = p.ds ? p.ds->fid : nullptr;
  if (!p.fid) return Assert(__LINE__, SQLPGB_RC_INTERNAL);
  if (pgb->whtree) p.mrec.flags |= 0x4;
  // ncols starts at the projected count and grows in Xfm; nproj stays fixed.
  p.mrec.ncols = p.mrec.nproj = p.projlist.cnt;
  *nvar = p.projlist.cnt;
  int32_t rc = PrepShared(pgb, true);
  if (rc == 0) {
    // The engine gets the addresses of the arrays held in the descriptor, and Regroup passes the
    // same ones again, so they are kept until the step ends.
    rc = xosetgrp(static_cast<XO_FID*>(p.fid), &p.mrec, p.coldscts, p.grpbycols, p.ordbycols, pgb->whtree,
                  pgb->xfmhavtree);
    if (rc != 0) {
      // The engine cannot group this query (or has no grouped read): it
      // runs the ordinary way.
      pgb->refused = 1;
      if (Traced(gcb)) {
        Reject(gcb, p.tree, __LINE__, "table engine refused the grouped read");
        xprlog(rc);
      }
      // Positive engine codes are turned negative, 5 into -5, so callers see one sign for failure.
      if (rc > 0) rc = -rc;
    }
  }
  if (rc != 0) {
    FreeArrays(pgb);
    return rc;
  }
  // The WHERE goes with the node's children once the node is the step; a
  // later run of the step hands its own copy to the engine.
  if (pgb->whtree) {
    // Done only after the engine accepted, so a refused query still has its original WHERE tree in
    // place.
    pgb->whtree = sqlcpy(gcb, pgb->whtree);
    if (!pgb->whtree) return Assert(__LINE__, SQL_RC_NOMEM);
  }
  gcb->flags |= kGcbPgb;
  return 0;
}

// Builds the same descriptions as the single-table form but does not call xosetgrp, since the rows
// to group come from the join.
int32_t SQLpgbjoin_prep(void* vpgb, int32_t* nvar) {
  auto* pgb = static_cast<sqlpgb_t*>(vpgb);
  if (!pgb || pgb->parsel.xtype != SQL_XPJN || !pgb->parsel.tree) return Assert(__LINE__, SQLPGB_RC_INTERNAL);
  SQL_GCB* gcb = pgb->gcb;
  GS_parsel_t& p = pgb->parsel;
  p.mrec.flags &= ~0x4;  // the sources' WHERE clauses belong to the join
  p.mrec.ncols = p.mrec.nproj = p.projlist.cnt;
  *nvar = p.projlist.cnt;
  int32_t rc = PrepShared(pgb, false);
  if (rc != 0) {
    FreeArrays(pgb);
    return rc;
  }
  gcb->flags |= kGcbPgb;
  return 0;
}

// The type behind valp depends on what: 1 and 2 store a pointer into the descriptor, valid only
// while it lives, and 3 stores an int64_t row count.
int32_t SQLpgb_getinfo(void* vpgb, int32_t what, void* valp) {
  auto* pgb = static_cast<sqlpgb_t*>(vpgb);
  if (!pgb || !valp) return Assert(__LINE__, SQLPGB_RC_ARG);
  switch (what) {
    case 1: *static_cast<GS_MainRec_t**>(valp) = &pgb->parsel.mrec; return 0;
    case 2: *static_cast<GS_parsel_t**>(valp) = &pgb->parsel; return 0;
    case 3: {
      // The join form has no single table to ask, so it answers with a constant 1.
      int64_t n = 1;
      if (pgb->parsel.xtype == SQL_XPGB) {
        int32_t st = 0;
        n = RowCount(pgb->parsel.ds, &st);
        if (st < 0) return st;
      }
      memcpy(valp, &n, sizeof n);
      return 0;
    }
    default: return Assert(__LINE__, SQLPGB_RC_ARG);
  }
}

// The arrays go first because their sizes are read from the descriptor. The join's descriptor is
// not freed here; SQLpgbjoin_release does that and must be called while pgb still exists.
void SQLpgb_free(void* vpgb) {
  auto* pgb = static_cast<sqlpgb_t*>(vpgb);
  if (!pgb) return;
  FreeArrays(pgb);
  Discard(pgb);
}

// ------------------------------------------------------------ result symbols

namespace {

// `len` characters of `text` as a symbol's label (from the pool, rounded
// up to 8 bytes), or no label when the pool has none.
void Label(SQL_GCB* gcb, SQLSYM* s, const char* text, int32_t len) {
  s->lab = nullptr;
  s->lablen = 0;
  if (len <= 0) return;
  // At least one byte is kept beyond the text: a length of 7 takes 8 bytes, a length of 8 takes
  // 16.
  auto* l = static_cast<char*>(Mem(gcb, ((int64_t)len + 1 + 7) & ~int64_t{7}));
  if (!l) return;
  memcpy(l, text, (size_t)len);
  s->lab = l;
  s->lablen = (int16_t)len;
}

// width is the size of the name field, wid the format's own width. Trailing blanks and null bytes
// are not counted in namelen, so an unused name ends up with length 0.
void Format(SQLOP_FMT* f, const char* name, int32_t width, int32_t wid, int32_t ndec) {
  memset(f->name, ' ', sizeof f->name);
  int32_t n = width > (int32_t)sizeof f->name ? (int32_t)sizeof f->name : width;
  while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\0')) --n;
  if (n > 0) memcpy(f->name, name, (size_t)n);
  f->namelen = (int16_t)n;
  f->wid = (int16_t)wid;
  f->ndec = (int16_t)ndec;
}

// Cuts to the field and pads with blanks; namelen is the length after the cut.
void SymName(SQLSYM* s, const char* text, int32_t len) {
  if (len > (int32_t)sizeof s->name) len = (int32_t)sizeof s->name;
  memset(s->name, ' ', sizeof s->name);
  if (len > 0) memcpy(s->name, text, (size_t)len);
  s->namelen = (int16_t)(len > 0 ? len : 0);
}

}  // namespace

// vno counts from 0 in the projected list. The symbol is changed in place, so each tree that
// refers to it now sees the grouped row's column. SQLpgb_setgrpby accepts only SQL_SYM_VAR
// symbols, which is why preparation has to be finished by then.
int32_t SQLpgb_setsym(void* vpgb, int32_t vno, SQLOP* node) {
  auto* pgb = static_cast<sqlpgb_t*>(vpgb);
  if (!pgb || vno < 0 || vno >= pgb->parsel.projlist.cnt) return Assert(__LINE__, SQLPGB_RC_ARG);
  SQLSYM* s = SymOf(node);
  if (!s) return Assert(__LINE__, SQLPGB_RC_INTERNAL);
  SQL_GCB* gcb = pgb->gcb;
  const GS_ProjCol_t& c = pgb->parsel.projlist.cols[vno];
  const NAMESTR* np = c.np;
  // A full copy from the pool keeps the former symbol reachable through u.ext.pgbsym once the
  // original has been overwritten.
  auto* old = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
  *old = *s;
  // The symbol keeps its place in the statement's symbol tree and the
  // sources it depends on; everything else is the grouped row's column.
  const TREE links = s->t;
  const int32_t tag = s->tag;
  memset(s, 0, sizeof *s);
  s->t = links;
  s->tag = tag;
  memset(s->name, ' ', sizeof s->name);
  memset(s->fmt.name, ' ', sizeof s->fmt.name);
  memset(s->infmt.name, ' ', sizeof s->infmt.name);
  s->symtype = SQL_SYM_EXT;
  s->u.ext.pgbsym = old;

  // The label is chosen in order: the select's own label, then an alias that does not begin with
  // #, then the table column's label or, for an aggregate, the text built below.
  const bool labelled = c.label.len > 0 && c.label.text[0] != ' ';
  const bool named = c.alias.len > 0 && c.alias.name[0] != ' ';
  if (labelled)
    Label(gcb, s, c.label.text, c.label.len);
  else if (named && c.alias.name[0] != '#')
    Label(gcb, s, c.alias.name, c.alias.len);
  if (c.ftype == PS_FT_BLANK) {
    if (!np) return Assert(__LINE__, SQLPGB_RC_INTERNAL);
    s->type = np->ntype == 2 ? 2 : 1;
    s->leng = (int16_t)np->nlng;
    if (named && c.alias.name[0] != '#')
      SymName(s, c.alias.name, c.alias.len);
    else
      SymName(s, np->name_p, np->namelen);
    s->var = np->nvar0;
    if (!s->lab && np->nlablen > 0 && np->label_p) Label(gcb, s, np->label_p, np->nlablen);
    Format(&s->fmt, np->nform, (int32_t)sizeof np->nform, np->nfl, np->nfd);
    Format(&s->infmt, np->niform, (int32_t)sizeof np->niform, np->nifl, np->nifd);
  } else {
    if (IsMinMax(c.ftype) && np) {
      s->type = np->ntype == 2 ? 2 : 1;
      s->leng = (int16_t)np->nlng;
    } else {
      s->type = 1;
      s->leng = 8;
    }
    if (named) {
      SymName(s, c.alias.name, c.alias.len);
    } else {
      // The join form counts the aggregate columns only.
      int32_t k = vno + 1;
      if (pgb->parsel.xtype == SQL_XPJN) {
        k = 0;
        for (int32_t i = 0; i <= vno; ++i)
          if (pgb->parsel.projlist.cols[i].ftype != PS_FT_BLANK) ++k;
      }
      char gen[16];
      // In SELECT a, SUM(x), b, MAX(y) the last item is _TEMG004 in the single-table form and
      // _TEMG002 in the join form, where it is the second aggregate.
      snprintf(gen, sizeof gen, "_TEMG%03d", (int)k);
      SymName(s, gen, (int32_t)strlen(gen));
    }
    s->var = 0;
    if (!s->lab) {
      // FNAME(COLNAME), the column's name in capitals.
      char text[8 + 1 + sizeof c.colname.name + 2];
      int32_t n = 0;
      // The pieces have fixed limits, at most 8 characters of function name and the size of
      // colname.name, which the buffer is sized for. SUM over price gives SUM(PRICE).
      memcpy(text, c.fname.name, (size_t)c.fname.len);
      n += c.fname.len;
      text[n++] = '(';
      for (int32_t k = 0; k < c.colname.len; ++k) text[n++] = (char)toupper((unsigned char)c.colname.name[k]);
      text[n++] = ')';
      Label(gcb, s, text, n);
    }
  }
  // Comes last so that a format from the select replaces the one taken from the table.
  if (c.prtfmt.fmtname.len > 0 || c.prtfmt.wid > 0)
    Format(&s->fmt, c.prtfmt.fmtname.name, c.prtfmt.fmtname.len, c.prtfmt.wid, c.prtfmt.ndec);
  return 0;
}

// ------------------------------------------------------------ the XPGB step

namespace {

// Whether the grouped record's projected columns lie where the step's row
// wants them: then rows are copied whole.
bool SameLayout(const sqlpgb_t* pgb, const SQSTEP* u) {
  // The row buffer may be longer than the projected part, but the column count and each offset
  // have to agree; a single shifted column forces the column-by-column move.
  const GS_parsel_t& p = pgb->parsel;
  if (u->xsymn != p.mrec.nproj || u->bufleng < p.mrec.projlen) return false;
  for (int32_t i = 0; i < p.mrec.nproj; ++i)
    if (u->xsym[i].buf_off != p.coldscts[i].off) return false;
  return true;
}

// Records the real code in srcrc for the statement and gives the step driver its general failure
// value, -3.
int32_t StepFailed(SQL_GCB* gcb, int32_t rc) {
  sqlxver(rc);
  gcb->srcrc = rc;
  return -3;
}

// A second run of the step: the table engine's grouped read delivers its
// groups once, so the description is handed over again (the same arrays,
// trees and open table as the first time).
int32_t Regroup(sqlpgb_t* pgb) {
  // spent is set by the first read, so the first open does nothing here: SQLpgb_prep has already
  // handed the description over.
  if (!pgb->spent) return 0;
  GS_parsel_t& p = pgb->parsel;
  if (!p.fid || !p.coldscts) return Assert(__LINE__, SQLPGB_RC_INTERNAL);
  const int32_t rc = xosetgrp(static_cast<XO_FID*>(p.fid), &p.mrec, p.coldscts, p.grpbycols, p.ordbycols,
                              pgb->whtree, pgb->xfmhavtree);
  if (rc != 0) return rc > 0 ? -rc : rc;
  pgb->spent = 0;
  pgb->lastrc = 0;
  return 0;
}

}  // namespace

// Handles one action per call: 2 and 9 open, 3 reads a row, 4 closes and 5 ends the step. Success
// returns the incoming lastrc, end of data returns 1 and failure -3. Closing releases nothing, so
// the step can be opened again until action 5.
int32_t sqxxpgb(int32_t action, SQLOP* op, int32_t lastrc) {
  auto* u = static_cast<SQSTEP*>(op->nodeinfo);
  auto* pgb = static_cast<sqlpgb_t*>(u->stephook);
  SQL_GCB* gcb = u->gcb;
  switch (action) {
    case 1:
      sqxdst(u);
      return lastrc;
    case 2:
    case 9: {
      if (!pgb) return StepFailed(gcb, Assert(__LINE__, SQLPGB_RC_INTERNAL));
      if (const int32_t rc = Regroup(pgb); rc != 0) return StepFailed(gcb, rc);
      u->eof = 0;
      // The mover is built once and kept across opens. Rows with the same layout need none, and a
      // null xgxvp makes the read copy them whole.
      if (pgb->xgxvp || SameLayout(pgb, u)) return lastrc;
      const GS_parsel_t& p = pgb->parsel;
      // Checked before the loop below, which reads u->xsym for each projected column.
      if (u->xsymn < p.mrec.nproj) return StepFailed(gcb, Assert(__LINE__, SQLPGB_RC_INTERNAL));
      XG_XVSTR* xv = nullptr;
      int bypass = 0;
      int32_t rc = xgtrani(&xv, p.mrec.nproj, 0, 1, 1, nullptr, &bypass);
      for (int32_t i = 0; rc == 0 && i < p.mrec.nproj; ++i) {
        const GS_ColDesc_t& d = p.coldscts[i];
        // Each column moves from its offset in the grouped record to its offset in the step's row,
        // with type and length unchanged.
        rc = xgtrand(&xv, d.ntype, nullptr, d.off, d.len, nullptr, u->xsym[i].buf_off, d.len);
      }
      if (rc == 0) rc = xgtrane(&xv);
      if (rc != 0) {
        // A half-built mover is released and not stored, so a later read cannot run it.
        xgtrant(xv);
        return StepFailed(gcb, rc);
      }
      pgb->xgxvp = xv;
      return lastrc;
    }
    case 3: {
      if (!pgb) return StepFailed(gcb, Assert(__LINE__, SQLPGB_RC_INTERNAL));
      char* rec = nullptr;
      // Set before the read, so a failed or empty read also makes the next open hand the
      // description over again.
      pgb->spent = 1;
      const int32_t rc = xogetrec(static_cast<XO_FID*>(pgb->parsel.fid), &rec);
      if (rc < 0) {
        pgb->lastrc = -3;
        return StepFailed(gcb, rc);
      }
      // A missing record is treated like the end-of-data code.
      if (rc == XO_RC_EOD || !rec) {
        pgb->lastrc = 1;
        return 1;
      }
      if (pgb->xgxvp) {
        // The mover holds offsets only; both base addresses are filled in for each row, because
        // the record pointer is returned anew by every read.
        pgb->xgxvp->fp.basefrom = rec;
        pgb->xgxvp->fp.baseto = u->buf;
        int ret = 0;
        const int32_t xrc = wgexec(pgb->xgxvp->fp.wgid, 0, &ret);
        if (xrc != 0) {
          pgb->lastrc = -3;
          return StepFailed(gcb, xrc);
        }
      } else {
        // Limited to projlen, so hidden HAVING columns behind it do not reach the row.
        const int64_t n = u->bufleng < pgb->parsel.mrec.projlen ? u->bufleng : pgb->parsel.mrec.projlen;
        memcpy(u->buf, rec, (size_t)n);
      }
      pgb->lastrc = lastrc;
      return lastrc;
    }
    case 4:
      // What a later open needs stays until the step ends.
      return lastrc;
    case 5:
      if (pgb) {
        // The table is closed while the arrays given to xosetgrp still exist, and only then is the
        // descriptor freed. Clearing stephook makes a second action 5 find nothing to do.
        xgtrant(pgb->xgxvp);
        pgb->xgxvp = nullptr;
        if (pgb->parsel.ds) sqldsclose(gcb, pgb->parsel.ds);
        pgb->parsel.ds = nullptr;
        pgb->parsel.fid = nullptr;
        SQLpgb_free(pgb);
        u->stephook = nullptr;
      }
      return lastrc;
    default:
      xpslog("%1zsqxxpgb: Unexpected action code=%d", action);
      return -3;
  }
}
