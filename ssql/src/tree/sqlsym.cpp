// Symbols of a statement: one balanced tree ordered by kind, name and a
// kind's own key; each maker finds or inserts its symbol and makes the
// node it was called for a symbol leaf.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "sqlgcb.h"
#include "yp.h"

namespace {

// Longest name a symbol or format keeps; it is also the width to which com_sym pads two names of
// unequal length.
constexpr int kNameLen = 32;

// Sets the kind alone. A maker has to fill in the name and the kind's own key before add_sym,
// because com_sym reads them to place the symbol.
SQLSYM* NewSym(SQL_GCB* gcb, int16_t kind) {
  auto* s = static_cast<SQLSYM*>(sqlmem(gcb, (int64_t)sizeof(SQLSYM), 0));
  s->symtype = kind;
  return s;
}

// Blanks the whole field before copying, so that bytes behind the name never hold leftovers. A
// length of 40 is cut to 32 and a negative one becomes 0; a null name with length 5 gives five
// blanks and namelen 5.
void SetName(SQLSYM* s, const char* name, int32_t len) {
  if (len < 0) len = 0;
  if (len > kNameLen) len = kNameLen;
  memset(s->name, ' ', sizeof s->name);
  if (name && len) memcpy(s->name, name, (size_t)len);
  s->namelen = (int16_t)len;
}

// A node type: negative numeric of that many bytes, else character.
void SetType(SQLSYM* s, int32_t type) {
  // Type -8 becomes type 1 with length 8, and 20 becomes type 2 with length 20. Zero counts as
  // character with length 0. sqlsymx turns the pair back into the signed form.
  s->type = type < 0 ? 1 : 2;
  s->leng = (int16_t)(type < 0 ? -type : type);
}

// The number goes into `var`, the last key com_sym compares for most kinds, so a symbol numbered
// here does not match an earlier one of its kind that took its number from the same count.
int32_t Serial(SQL_GCB* gcb) { return ++gcb->sym_i; }

// A blank format name of 8 characters.
void BlankFormat(SQLOP_FMT* f) {
  // Only the name is blanked: namelen stays 0, and a width or decimals already set are kept.
  if (f->namelen == 0 && (f->name[0] == '\0' || f->name[0] == ' ')) memset(f->name, ' ', 8);
}

// Format name `len` characters of `text`, trailing blanks dropped.
void SetFormat(SQLOP_FMT* f, const char* text, int32_t len, int16_t wid, int16_t ndec) {
  // Width and decimals are stored even when the name turns out blank. "DATE    " with length 8 is
  // kept as DATE with namelen 4.
  memset(f->name, ' ', sizeof f->name);
  if (len > kNameLen) len = kNameLen;
  while (len > 0 && text[len - 1] == ' ') --len;
  if (len > 0) memcpy(f->name, text, (size_t)len);
  f->namelen = (int16_t)(len > 0 ? len : 0);
  f->wid = wid;
  f->ndec = ndec;
}

// Four characters for each kind from 1 to 8, in kind order; sqlsymd finds an entry at (kind - 1) *
// 4, so an entry must keep its width and place.
const char kKindNames[] = "var asgnstatss  rid counfuncsob ";

}  // namespace

// The order must stay consistent for the tree to find what it holds, so none of the key fields may
// change once a symbol is inserted. The two int arguments are not used.
int com_sym(const void* a, const void* b, int, int) {
  const auto* x = static_cast<const SQLSYM*>(a);
  const auto* y = static_cast<const SQLSYM*>(b);
  if (x->symtype != y->symtype) return x->symtype < y->symtype ? -1 : 1;
  int c;
  // Names of equal length need no padding. For unequal ones both are padded with blanks, so "AB"
  // and "AB " compare equal and trailing blanks never separate two symbols.
  if (x->namelen == y->namelen) {
    c = memcmp(x->name, y->name, (size_t)(x->namelen > 0 ? x->namelen : 0));
  } else {
    char px[kNameLen], py[kNameLen];
    memset(px, ' ', sizeof px);
    memset(py, ' ', sizeof py);
    memcpy(px, x->name, (size_t)std::min<int>(std::max<int>(x->namelen, 0), kNameLen));
    memcpy(py, y->name, (size_t)std::min<int>(std::max<int>(y->namelen, 0), kNameLen));
    c = memcmp(px, py, sizeof px);
  }
  if (c) return c < 0 ? -1 : 1;
  switch (x->symtype) {
    case SQL_SYM_VAR: {
      // Without both tables there is nothing left to tell the columns apart: the case is logged
      // and the two count as the same symbol.
      if (!x->u.var.ds || !y->u.var.ds) {
        xpmlog(3, 304, (int)x->namelen, x->name);
        return 0;
      }
      // Columns of one name are told apart by their table's tag, compared unsigned; the column
      // number in `var` takes no part.
      uint32_t tx = x->u.var.ds->tag, ty = y->u.var.ds->tag;
      return tx == ty ? 0 : (tx < ty ? -1 : 1);
    }
    case SQL_SYM_SOB:
      // Here the key is `dsnum`, so `var` does not separate two symbols of this kind.
      return x->u.sob.dsnum == y->u.sob.dsnum ? 0 : (x->u.sob.dsnum < y->u.sob.dsnum ? -1 : 1);
    default:
      return x->var == y->var ? 0 : (x->var < y->var ? -1 : 1);
  }
}

// The node is wiped first, so a maker must have read whatever it needs from the node before it
// gets here. The symbol's own fields are copied into the leaf, which then carries its type and
// length without a look at the symbol.
void sqlsymx(SQL_GCB*, SQLOP* t, SQLSYM* sym) {
  memset((void*)t, 0, sizeof *t);
  t->code = SQL_SYM;
  t->u.symleaf.sym = sym;
  t->u.symleaf.d.type = sym->type;
  t->u.symleaf.d.leng = sym->leng;
  // The step through uint32_t prevents sign extension: a tag of -1 becomes 0xFFFFFFFF, not 64 one
  // bits.
  t->tag = (uint64_t)(uint32_t)sym->tag;
  t->type = (int16_t)(sym->type == 1 ? -sym->leng : sym->leng);
}

// A null, empty or all-blank text leaves the symbol's label fields untouched. Otherwise the text
// is copied, so the caller's buffer need not outlive the call.
void add_lab(SQL_GCB* gcb, SQLSYM* sym, const char* text, int32_t len) {
  if (!text || len <= 0) return;
  while (len > 0 && text[len - 1] == ' ') --len;
  if (len == 0) return;
  // lablen is a 16-bit signed field, so a longer label is cut to 32767 bytes.
  if (len > 0x7FFF) len = 0x7FFF;
  auto* lab = static_cast<char*>(sqlmem(gcb, (int64_t)len + 1, 0));
  memcpy(lab, text, (size_t)len);
  sym->lab = lab;
  sym->lablen = (int16_t)len;
}

// The tree hands back the node that is now in it: `sym` itself when it was inserted, or the
// earlier equal one. The casts between tree node and symbol need `t` to stay the first member of
// SQLSYM.
SQLSYM* add_sym(SQL_GCB* gcb, SQLOP* t, SQLSYM* sym, int32_t corr) {
  auto* found = reinterpret_cast<SQLSYM*>(
      ztrebdf(reinterpret_cast<tree_t**>(&gcb->symbol), &sym->t, 0, 0, com_sym));
  if (hsdebugbuild && (sqldbg(gcb, "sym$") ||
                       (gcb->opt.dbg & (SQL_DBG_TRACE | SQL_DBG_VERBOSE)) ==
                           (SQL_DBG_TRACE | SQL_DBG_VERBOSE))) {
    xpslog(found == sym ? "Added " : "Duped ");
    sqlsymd(gcb, found);
  }
  // On a duplicate the new symbol is freed, so callers must go on with the returned pointer and
  // not with the one they passed in.
  if (found == sym) {
    BlankFormat(&sym->fmt);
    BlankFormat(&sym->infmt);
  } else {
    xmfree(gcb->sqlpool, sym, (long)sizeof *sym);
  }
  // The leaf is filled from the symbol in the tree; for a duplicate, the type, length and tag of
  // the first one count.
  sqlsymx(gcb, t, found);
  // The flag is set on this leaf and not on the symbol, which other leaves may share.
  if (corr) t->u.symleaf.flags |= SQL_SYMLF_CORR;
  return found;
}

// A negative column number in the node marks a correlated reference: -3 is stored as `var` 3 and
// the leaf gets the flag through add_sym.
SQLSYM* sqlsyma(SQL_GCB* gcb, SQLOP* t, SQLOP* expr, const char* lab, int32_t lablen,
                const SQLOP_FMT* fmt, const SQLOP_FMT* infmt, int32_t len) {
  SQLSYM* s = NewSym(gcb, SQL_SYM_ASGN);
  int32_t col = t->u.vleaf.var;
  s->var = col < 0 ? -col : col;
  s->u.asgn.expr = expr;
  s->u.asgn.utyp = t->type;
  if (expr) {
    s->tag = (int32_t)expr->tag;
    SetType(s, expr->type);
  }
  s->optlen = len;
  // A given length overrides the expression's for character results only: type 20 with len 8 gives
  // length 8. A numeric symbol keeps its own length and just records the request in optlen.
  if (s->type == 2 && len != 0) s->leng = (int16_t)len;
  // A zero length means the name was not measured yet; it is taken up to the first null byte, at
  // most 32.
  if (t->u.vleaf.namelen == 0) t->u.vleaf.namelen = (int16_t)strnlen(t->u.vleaf.name, kNameLen);
  SetName(s, t->u.vleaf.name, t->u.vleaf.namelen);
  if (fmt)
    s->fmt = *fmt;
  else
    memset(s->fmt.name, ' ', sizeof s->fmt.name);
  if (infmt)
    s->infmt = *infmt;
  else
    memset(s->infmt.name, ' ', sizeof s->infmt.name);
  // A label that is present but empty becomes a single blank, which keeps it distinct from no
  // label at all. Going through add_lab would lose it, since that ignores empty text.
  if (lab && lablen == 0) {
    auto* one = static_cast<char*>(sqlmem(gcb, 2, 0));
    one[0] = ' ';
    s->lab = one;
    s->lablen = 1;
  } else if (lab) {
    add_lab(gcb, s, lab, lablen);
  }
  return add_sym(gcb, t, s, col < 0);
}

// As in sqlsyma, a negative column sets the correlation flag and its absolute value is stored.
// Pass `ds` where there is one, since com_sym needs its tag to separate equal names.
SQLSYM* sqlsymv(SQL_GCB* gcb, SQLOP* t, const char* name, int32_t len, int32_t col, SQLDS* ds,
                int32_t type, NAMESTR* nm) {
  SQLSYM* s = NewSym(gcb, SQL_SYM_VAR);
  s->var = col < 0 ? -col : col;
  s->u.var.ds = ds;
  s->u.var.nm = nm;
  s->tag = ds ? ds->tag : 0;
  SetType(s, type);
  SetName(s, name, len);
  if (nm) {
    // The format names in NAMESTR are fixed-width fields, so their full size is passed and
    // SetFormat finds the real length by dropping trailing blanks.
    SetFormat(&s->fmt, nm->nform, (int32_t)sizeof nm->nform, nm->nfl, nm->nfd);
    SetFormat(&s->infmt, nm->niform, (int32_t)sizeof nm->niform, nm->nifl, nm->nifd);
  }
  return add_sym(gcb, t, s, col < 0);
}

SQLSYM* sqlsymg(SQL_GCB* gcb, SQLOP* t, int32_t pc, int32_t distinct, SQLSYM* arg, int32_t type,
                int32_t tag) {
  SQLSYM* s = NewSym(gcb, SQL_SYM_STAT);
  // sqltemp returns a buffer shared by the statement, so the eight characters are copied before
  // anything else can overwrite them.
  SetName(s, sqltemp(gcb, 'G'), 8);
  s->u.stat.statpc = pc;
  int code = pc & 0xFF;
  // Codes 5 and 6 ignore `distinct`. Only the low byte of `pc` is tested, so 0x105 counts as code
  // 5, while statpc keeps the whole value.
  s->u.stat.statdist = (code == 5 || code == 6) ? 0 : distinct;
  s->u.stat.statexpr = arg;
  // The argument's tag wins; the `tag` parameter matters only without an argument.
  s->tag = arg ? arg->tag : tag;
  SetType(s, type);
  s->var = Serial(gcb);
  return add_sym(gcb, t, s, 0);
}

SQLSYM* sqlsyms(SQL_GCB* gcb, SQLOP* t, SQLSYM* arg, int32_t bits) {
  SQLSYM* s = NewSym(gcb, SQL_SYM_SS);
  s->u.stat.statexpr = arg;
  s->u.stat.stat_ss = bits;
  if (arg) {
    s->tag = arg->tag;
    // The name is just the first eight characters of the argument's, so different arguments can
    // share it; the serial number keeps the symbols apart.
    SetName(s, arg->name, arg->namelen < 8 ? arg->namelen : 8);
  } else {
    SetName(s, "*(VSTAR)", 8);
  }
  s->var = Serial(gcb);
  return add_sym(gcb, t, s, 0);
}

SQLSYM* sqlsymr(SQL_GCB* gcb, SQLOP* t, SQLDS* ds) {
  SQLSYM* s = NewSym(gcb, SQL_SYM_RID);
  s->u.var.ds = ds;
  if (ds) {
    s->tag = ds->tag;
    s->leng = (int16_t)ds->ridlen;
  }
  SetName(s, "#RID_PTR", 8);
  s->var = Serial(gcb);
  return add_sym(gcb, t, s, 0);
}

SQLSYM* sqlsymn(SQL_GCB* gcb) {
  SQLSYM* s = NewSym(gcb, SQL_SYM_COUN);
  SetName(s, "#COUNT  ", 8);
  s->type = 2;
  s->leng = 1;
  s->var = Serial(gcb);
  // No caller's node is turned into a leaf here: a fresh one is allocated for add_sym, and only
  // the symbol is returned.
  return add_sym(gcb, sqlaloc(gcb, SQL_NULL), s, 0);
}

SQLSYM* sqlsymf(SQL_GCB* gcb, SQLOP* t, int32_t type, void* fnc, int64_t code, int32_t xftype) {
  SQLSYM* s = NewSym(gcb, SQL_SYM_FUNC);
  SetType(s, type);
  s->var = Serial(gcb);
  // Tag and, further down, name come from the node, so both must be read before add_sym overwrites
  // it.
  s->tag = (int32_t)t->tag;
  s->u.func.fnc = fnc;
  s->u.func.code = code;
  s->u.func.xftype = xftype;
  if (s->type == 2) {
    // Header and text share one block, the text starting right behind the header. For length 20
    // that is the header plus 21 bytes, and both lengths start at 20. A numeric result gets no
    // buffer here.
    auto* res = static_cast<X_STRING*>(sqlmem(gcb, (int64_t)sizeof(X_STRING) + s->leng + 1, 0));
    res->maxlen = res->curlen = s->leng;
    res->data = reinterpret_cast<char*>(res + 1);
    s->u.func.res = res;
  }
  if (t->code == SQL_FUNC)
    SetName(s, t->u.func.name, t->u.func.namelen);
  else
    SetName(s, t->u.vleaf.name, t->u.vleaf.namelen);
  return add_sym(gcb, t, s, 0);
}

SQLSYM* sqlsymb(SQL_GCB* gcb, SQLOP* t, const SQL_SOBVARS* row, int32_t tag, int32_t dsnum,
                int32_t corr) {
  SQLSYM* s = NewSym(gcb, SQL_SYM_SOB);
  s->var = row->var;
  s->tag = tag;
  s->u.sob.dsnum = dsnum;
  s->u.sob.msgno = row->msgno;
  if (row->length < 0) {
    s->type = 1;
    s->leng = (int16_t)-row->length;
  } else {
    s->type = 2;
    s->leng = (int16_t)row->length;
  }
  // The name field is eight bytes padded with blanks or nulls; both are dropped from the end.
  int n = 8;
  while (n > 0 && (row->name[n - 1] == ' ' || row->name[n - 1] == '\0')) --n;
  SetName(s, row->name, n);
  // The label: "%FORMAT INFORMAT label" gives the formats too.
  const char* text = nullptr;
  int len = 0;
  // When the message can't be read or is empty, the symbol simply goes without label and formats.
  if (xkread(5, row->msgno, &text, &len) == 0 && text && len > 0) {
    // "%F5. 8. Size" gives format "F5.", informat "8." and label "Size". Just one blank is skipped
    // after each word, so two in a row mean an empty informat: "%$20.  Name" sets only format and
    // label. Digits stay in the name, as width and decimals are passed as 0.
    if (text[0] == '%') {
      int p = 1;
      int f0 = p;
      while (p < len && text[p] != ' ') ++p;
      SetFormat(&s->fmt, text + f0, p - f0, 0, 0);
      if (p < len) ++p;
      int i0 = p;
      while (p < len && text[p] != ' ') ++p;
      SetFormat(&s->infmt, text + i0, p - i0, 0, 0);
      if (p < len) ++p;
      add_lab(gcb, s, text + p, len - p);
    } else {
      add_lab(gcb, s, text, len);
    }
  }
  return add_sym(gcb, t, s, corr);
}

// Both `tab` and `nm` are read without a test and kept by pointer, so they must be present and
// must live as long as the symbol.
SQLSYM* sqlsyme(SQL_GCB* gcb, SQLOP* t, SQPTABLE* tab, SQPNAME* nm, int32_t corr) {
  SQLSYM* s = NewSym(gcb, SQL_SYM_EXT);
  s->tag = tab->tag;
  s->var = nm->symno;
  s->type = (int16_t)nm->type;
  s->leng = (int16_t)nm->len;
  s->u.ext.tab = tab;
  s->u.ext.nm = nm;
  SetName(s, nm->sname.name, nm->sname.len);
  SetFormat(&s->fmt, nm->format.name, nm->format.namelen, nm->format.wid, nm->format.ndec);
  SetFormat(&s->infmt, nm->informat.name, nm->informat.namelen, nm->informat.wid,
            nm->informat.ndec);
  int lablen = nm->label.len;
  // The stored length may exceed the text field, so it is limited to what the field holds.
  if (lablen > (int)sizeof nm->label.text) lablen = (int)sizeof nm->label.text;
  add_lab(gcb, s, nm->label.text, lablen);
  return add_sym(gcb, t, s, corr);
}

// Left branch, symbol, right branch: the log comes out in com_sym order. Called on a symbol inside
// the tree, as add_sym does, it also prints everything below it.
void sqlsymd(SQL_GCB* gcb, const SQLSYM* sym) {
  if (!sym) return;
  sqlsymd(gcb, reinterpret_cast<const SQLSYM*>(sym->t.llink));
  int kind = sym->symtype;
  const char* kname = kind >= 1 && kind <= 8 ? kKindNames + (kind - 1) * 4 : "    ";
  void* first;
  // Which arm of the union is in use depends on the kind, so its first pointer-sized bytes are
  // copied raw instead of naming a member.
  memcpy(&first, &sym->u, sizeof first);
  xpmlog(3, 305, (const void*)sym, 4, kname, (int)sym->namelen, sym->name, (int)sym->var, first,
         (int)sym->tag, (int)sym->type, (int)sym->leng);
  sqlsymd(gcb, reinterpret_cast<const SQLSYM*>(sym->t.rlink));
}
