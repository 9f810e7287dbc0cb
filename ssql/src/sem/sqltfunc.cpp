// Typing of function calls and of an INSERT's values.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "sqlgcb.h"
#include "sqlp.h"
#include "sqlsem.h"
#include "sqlsemint.h"
#include "sqxstr.h"
#include "xf.h"
#include "yp.h"
#include "zstr.h"

namespace {

using namespace sqlsem;

constexpr int32_t kFuncName = 8;  // the longest name the library knows

void Error(SQL_GCB* gcb) { gcb->preprc |= SQL_PRE_ERROR; }

// The lengths must agree too, so a name that merely starts with the word does not match.
bool NameIs(const SQLOP* leaf, const char* word) {
  int len = (int)strlen(word);
  return leaf->u.vleaf.namelen == len && strncasecmp(leaf->u.vleaf.name, word, (size_t)len) == 0;
}

// A name in upper case for the registry, whose names are upper case.
int32_t Upper(const char* name, int32_t len, char* out, int32_t cap) {
  // The result is cut to `cap` and has no terminating zero; callers must use the returned length.
  if (len > cap) len = cap;
  for (int32_t i = 0; i < len; ++i) out[i] = (char)toupper((unsigned char)name[i]);
  return len;
}

// The call is refused: its name leaf is marked so that it is not looked
// at again.
void Refuse(SQL_GCB* gcb, SQLOP* leaf) {
  if (leaf->code == SQL_FNAM) leaf->code = SQL_WNAM;
  Error(gcb);
}

// Starts at child 1 because child 0 is the function's name leaf.
uint64_t ArgTags(const SQLOP* t) {
  uint64_t tag = 0;
  for (int32_t i = 1; i < t->u.node.narg; ++i)
    if (const SQLOP* k = sqwget(t, i)) tag |= k->tag;
  return tag;
}

// Width and decimals of a bare-number format, read within the literal's
// eight token bytes ("8", "8.2", ".2").
bool BareWidth(const char* tok, int16_t* wid, int16_t* ndec) {
  int i = 0;
  while (i < 8 && tok[i] == ' ') ++i;
  // Eight blanks hold no width at all. Otherwise \"8.2\" gives 8 and 2, and \".2\" gives 0 and 2,
  // where width 0 makes type_input take the default.
  if (i == 8) return false;
  int w = 0, d = 0;
  while (i < 8 && isdigit((unsigned char)tok[i]) && w < 10000) w = w * 10 + (tok[i++] - '0');
  if (i < 8 && tok[i] == '.') {
    ++i;
    while (i < 8 && isdigit((unsigned char)tok[i]) && d < 10000) d = d * 10 + (tok[i++] - '0');
  }
  *wid = (int16_t)w;
  *ndec = (int16_t)d;
  return true;
}

// Output characters per input character of the bit, octal and hex formats
// ("$" or not, any case); 0 for the others.
int32_t PerChar(const char* name, int32_t len) {
  const char* n = len > 0 && name[0] == '$' ? name + 1 : name;
  int32_t nl = len > 0 && name[0] == '$' ? len - 1 : len;
  auto is = [&](const char* word) { return nl == (int32_t)strlen(word) && strncasecmp(n, word, (size_t)nl) == 0; };
  return is("BINARY") ? 8 : is("OCTAL") ? 3 : is("HEX") ? 2 : 0;
}

// Types PUT (kind 'F') and INPUT (kind 'I'). The format is looked up by name, its width and
// decimals are checked against the limits found, and the result's type follows from both. Each
// failure ends in Refuse, before the call gets its symbol.
void type_input(SQL_GCB* gcb, SQLOP* t, char kind) {
  SQLOP* leaf = sqwget(t, 0);
  const SQLOP* value = sqwget(t, 1);
  SQLOP* f = sqwget(t, 2);
  if (!value || !f) {
    xpmlog(3, 72, (int)leaf->u.vleaf.namelen, leaf->u.vleaf.name, 2);
    Refuse(gcb, leaf);
    return;
  }
  if (f->code == SQL_LITN) {
    int16_t wid = 0, ndec = 0;
    if (!BareWidth(f->u.nleaf.ntoken, &wid, &ndec)) {
      xpmlog(3, 76, 0, "");
      Refuse(gcb, leaf);
      return;
    }
    // The literal and the format share the union, which is why the width and decimals were first
    // read into locals. The name is left blank and its length 0, which leads to the format F
    // below.
    memset(&f->u, 0, sizeof f->u);
    f->code = SQL_FMT;
    memset(f->u.fmt.name, ' ', sizeof f->u.fmt.name);
    f->u.fmt.wid = wid;
    f->u.fmt.ndec = ndec;
  } else if (f->code != SQL_FMT) {
    xpmlog(3, 76, 0, "");
    Refuse(gcb, leaf);
    return;
  }
  SQLOP_FMT& fmt = f->u.fmt;
  // A name length outside 1 to 32 means the whole 32-byte field is taken and its trailing blanks
  // and zeros are trimmed.
  int32_t nl = fmt.namelen > 0 && fmt.namelen <= 32 ? fmt.namelen : 32;
  while (nl > 0 && (fmt.name[nl - 1] == ' ' || fmt.name[nl - 1] == '\0')) --nl;
  char name[32];
  nl = Upper(fmt.name, nl, name, (int32_t)sizeof name);
  if (nl == 0) {
    name[0] = 'F';
    nl = 1;
  }
  FATTRSTR a{};
  long code = 0;
  if (xfname(name, nl, kind, &a, &code) != 0) {
    xpmlog(3, 76, (int)nl, name);
    Refuse(gcb, leaf);
    return;
  }
  bool bad = false;
  int32_t w = fmt.wid;
  bool defaulted = w <= 0;
  // A width of 0 or less means none was given: the format's default applies, or its maximum when
  // it has no default.
  if (defaulted) {
    w = a.fwdef > 0 ? a.fwdef : a.fwmax;
  } else if (w < a.fwmin || w > a.fwmax) {
    xpmlog(3, 77, (int)nl, name, (int)a.fwmin, (int)a.fwmax);
    bad = true;
  }
  int32_t d = fmt.ndec;
  if (d <= 0) d = a.fddef > 0 ? a.fddef : a.fdmin;
  if (d < a.fdmin || d > a.fdmax) {
    xpmlog(3, 78, (int)nl, name, (int)a.fdmin, (int)a.fdmax);
    bad = true;
  }
  // The width and the decimals are both checked before the call is refused, so one call can give
  // both messages.
  if (bad) {
    Refuse(gcb, leaf);
    return;
  }
  int32_t len = w;
  int32_t per = PerChar(name, nl);
  if (kind == 'I') {
    // For INPUT the width counts characters read, so the result is shorter: $HEX with width 8
    // gives 8 / 2 = 4 characters, and a width of one unit or less gives 1.
    if (per) len = w <= per ? 1 : w / per;
  } else if (defaulted && !IsNum(value->type)) {
    if (name[0] == '$' && per)
      len = value->type * per;
    else if (a.fmdef & 0x100)
      len = value->type;
    // The width is stored as int16_t. A 5000-character value under $BINARY would need 40000 and is
    // held to 32767.
    if (len > 0x7FFF) len = 0x7FFF;
    fmt.wid = (int16_t)len;
  }
  // PUT gives 4 for a numeric and 8 for a character format, INPUT 16 and 32. The tests below hold
  // the value to it: 4 needs a number, the other three need text.
  int32_t callkind = kind == 'F' ? (name[0] == '$' ? 8 : 4) : (name[0] == '$' ? 32 : 16);
  if (callkind == 4 && !IsNum(value->type)) {
    xpmlog(3, 80, (int)nl, name);
    bad = true;
  } else if (callkind == 8 && IsNum(value->type)) {
    xpmlog(3, 79, (int)nl, name);
    bad = true;
  } else if ((callkind == 16 || callkind == 32) && IsNum(value->type)) {
    xpmlog(3, 81);
    bad = true;
  }
  if (bad) {
    Refuse(gcb, leaf);
    return;
  }
  // Numbers have negative types and text has its length as type. Just INPUT with a numeric
  // informat yields a number; PUT yields text.
  int type = callkind == 16 ? -8 : len;
  t->type = (int16_t)type;
  leaf->tag = ArgTags(t);
  sqlsymf(gcb, leaf, type, nullptr, code, callkind);
}

// COALESCE: the call becomes an FCOA over its arguments of one kind.
void type_biltin(SQL_GCB* gcb, SQLOP* t) {
  SQLOP** slot = KidSlot(t, 0);
  sqlfret(gcb, slot);
  sqlcln(gcb, t);
  t->code = SQL_FCOA;
  // With no arguments the node itself becomes a numeric missing literal, so the union is cleared
  // before it is used as a leaf.
  if (t->u.node.narg == 0) {
    memset(&t->u, 0, sizeof t->u);
    t->code = SQL_LITN;
    SQLPmakemiss(&t->u.nleaf.nbr, '.');
    t->type = -8;
    return;
  }
  const SQLOP* first = sqwget(t, 0);
  int type = first ? first->type : 0;
  for (int32_t i = 1; i < t->u.node.narg; ++i) {
    const SQLOP* k = sqwget(t, i);
    if (!k) continue;
    if (IsNum(k->type) != IsNum(type)) {
      xpmlog(3, 88);
      Error(gcb);
      break;
    }
    // Numeric types are negative, so the smaller one is the wider: -4 and -8 give -8. For text the
    // longer wins: 5 and 12 give 12.
    type = IsNum(type) ? (k->type < type ? k->type : type) : (k->type > type ? k->type : type);
  }
  t->type = (int16_t)type;
}

// NULLIF(a, b) is CASE WHEN a = b THEN missing ELSE a END, typed as such.
void Nullif(SQL_GCB* gcb, SQLOP* t) {
  SQLOP* leaf = sqwget(t, 0);
  int32_t n = t->u.node.narg - 1;
  if (n != 2) {
    xpmlog(3, n < 2 ? 72 : 73, (int)leaf->u.vleaf.namelen, leaf->u.vleaf.name, 2);
    Refuse(gcb, leaf);
    return;
  }
  SQLOP* a = sqwget(t, 1);
  SQLOP* b = sqwget(t, 2);
  if (!a || !b) {
    Refuse(gcb, leaf);
    return;
  }
  // The comparison takes over the nodes a and b themselves and the ELSE gets a copy of a, so no
  // node ends up under two parents.
  SQLOP* eq = sqlaloc(gcb, SQL_CEQ);
  sqlset(gcb, eq, 0, a);
  sqlset(gcb, eq, 1, b);
  eq->tag = a->tag | b->tag;
  SQLOP* when = sqlaloc(gcb, SQL_WHEN);
  sqlset(gcb, when, 0, eq);
  sqlset(gcb, when, 1, IsNum(a->type) ? MissingNum(gcb) : MissingChar(gcb, true));
  SQLOP* other = sqlaloc(gcb, SQL_WHEN);  // the ELSE: no condition
  sqlset(gcb, other, 1, sqlcpy(gcb, a));
  // Slot 0 stays empty after the name goes. Slots 1 and 2 can be overwritten without freeing,
  // since a and b now belong to the comparison.
  sqlfret(gcb, KidSlot(t, 0));
  t->code = SQL_CASE;
  *KidSlot(t, 1) = when;
  *KidSlot(t, 2) = other;
  // Type the new nodes as the type pass would.
  bool ok = IsNum(a->type) == IsNum(b->type) || (a->type == 0 && b->type == 0);
  if (!ok) {
    char word[40];
    xpmlog(3, 57, type_msg(SQL_CEQ, word));
    Error(gcb);
  }
  eq->type = -8;
  // The result takes the type of a alone, because b is just compared. A numeric result has length
  // 8 even when a is shorter.
  t->type = IsNum(a->type) ? (int16_t)-8 : a->type;
}

void TypeLibrary(SQL_GCB* gcb, SQLOP* t) {
  SQLOP* leaf = sqwget(t, 0);
  int32_t namelen = leaf->u.vleaf.namelen;
  const char* shown = leaf->u.vleaf.name;
  char name[kFuncName];
  FNCSTR fs{};
  long code = 0;
  // The length is tested before Upper runs, so a longer name is refused instead of being cut to
  // eight characters and matching another function.
  bool known = namelen > 0 && namelen <= kFuncName &&
               xfname(name, Upper(shown, namelen, name, kFuncName), 'U', &fs, &code) == 0;
  if (!known) {
    xpmlog(3, 70, (int)namelen, shown);
    Refuse(gcb, leaf);
    return;
  }
  if (fs.fdesc & XF_NOCOMPILE) {
    xpmlog(3, 71, (int)namelen, shown);
    Refuse(gcb, leaf);
    return;
  }
  int32_t nargs = t->u.node.narg - 1;
  bool bad = false;
  if (nargs < fs.fmin) {
    xpmlog(3, 72, (int)namelen, shown, (int)fs.fmin);
    // A maximum of 0 means the number of arguments has no upper limit.
    bad = true;
  } else if (fs.fmax != 0 && nargs > fs.fmax) {
    xpmlog(3, 73, (int)namelen, shown, (int)fs.fmax);
    bad = true;
  }
  // fargi packs three bits per argument, 21 groups in all. `last` is the highest group in use, and
  // it also serves the arguments after it: with last = 1, argument 5 is checked against group 1.
  int last = 0;
  for (int g = 0; g < 21; ++g)
    if ((fs.fargi >> (3 * g)) & 7) last = g;
  for (int32_t i = 1; i <= nargs; ++i) {
    const SQLOP* k = sqwget(t, i);
    if (!k) continue;
    int g = i - 1 < last ? i - 1 : last;
    long kinds = (fs.fargi >> (3 * g)) & 7;
    // An argument is tested just when one of the two kinds is allowed alone; with both bits or
    // neither, numbers and text both pass.
    bool num = kinds & XF_ARG_NUM, chr = kinds & XF_ARG_CHR;
    if (num && !chr && !IsNum(k->type)) {
      xpmlog(3, 96, (int)namelen, shown, (int)i);
      bad = true;
    } else if (chr && !num && IsNum(k->type)) {
      xpmlog(3, 95, (int)namelen, shown, (int)i);
      bad = true;
    }
  }
  if (bad) {
    Refuse(gcb, leaf);
    return;
  }
  // The result is an 8-byte number unless the function returns text. Text then takes the first
  // argument's length when XF_LENARG1 is set, else 200.
  int type = -8;
  if (fs.fdesc & XF_CHARRES) {
    const SQLOP* a1 = sqwget(t, 1);
    type = (fs.fdesc & XF_LENARG1) && a1 ? a1->type : 200;
  }
  t->type = (int16_t)type;
  leaf->tag = ArgTags(t);
  // The description is copied to statement memory because `fs` lives on this stack frame and
  // sqlsymf is handed a pointer.
  auto* desc = static_cast<FNCSTR*>(sqlmem(gcb, sizeof(FNCSTR), 0));
  *desc = fs;
  sqlsymf(gcb, leaf, type, desc, code, IsNum(type) ? 1 : 2);
}

void type_dsfunc(SQL_GCB* gcb, SQLOP* t) {
  SQLOP* leaf = sqwget(t, 0);
  // A call already refused has a WNAM leaf. Stopping here keeps a second visit from repeating its
  // messages.
  if (!leaf || leaf->code == SQL_WNAM || leaf->code == SQL_SYM) return;
  if (leaf->code == SQL_FTRN) {
    memcpy(leaf->u.vleaf.name, "TRANSLATE", 9);
    leaf->u.vleaf.namelen = 9;
  }
  if (NameIs(leaf, "PUT")) {
    type_input(gcb, t, 'F');
  } else if (NameIs(leaf, "INPUT")) {
    type_input(gcb, t, 'I');
  } else if (NameIs(leaf, "COALESCE")) {
    type_biltin(gcb, t);
  } else if (NameIs(leaf, "NULLIF")) {
    Nullif(gcb, t);
  } else {
    TypeLibrary(gcb, t);
  }
}

// ------------------------------------------------------------ INSERT

void type_val_ins(SQL_GCB* gcb, int32_t nobj, SQLOP* val, const int32_t* kinds) {
  for (int32_t r = 0; r < Count(val); ++r) {
    SQLOP* row = sqwget(val, r);
    if (!row) continue;
    int32_t n = Count(row);
    if (n != nobj) {
      xpmlog(3, n < nobj ? 91 : 92, (int)(r + 1));
      Error(gcb);
    }
    // A wrong number of values is reported once for the row, and the positions that the row and
    // the column list share are still checked.
    for (int32_t v = 0; v < n && v < nobj; ++v) {
      SQLOP* x = sqwget(row, v);
      // An empty value is filled with a missing value of the column's kind, so it cannot clash
      // with it.
      if (!x) {
        *KidSlot(row, v) = kinds[v] ? MissingNum(gcb) : MissingChar(gcb, false);
      } else if ((int32_t)IsNum(x->type) != kinds[v]) {
        xpmlog(3, 63, (int)(v + 1), (int)(r + 1));
        Error(gcb);
      }
    }
  }
}

void type_slct_ins(SQL_GCB* gcb, int32_t nobj, SQLOP* sel, const int32_t* kinds) {
  SQLOP* obj = sqwget(sel, 0);
  int32_t m = Count(obj);
  if (m != nobj) {
    xpmlog(3, m < nobj ? 93 : 94);
    Error(gcb);
  }
  // Columns are paired by position and compared by kind alone; lengths are not looked at here.
  for (int32_t j = 0; j < m && j < nobj; ++j) {
    const SQLOP* x = sqwget(obj, j);
    if (x && (int32_t)IsNum(x->type) != kinds[j]) {
      xpmlog(3, 69, (int)(j + 1));
      Error(gcb);
    }
  }
}

void type_set_ins(SQL_GCB* gcb, SQLOP* obj, int32_t nobj, SQLOP* set) {
  // Target columns are matched by symbol pointer, not by name. An entry that is no symbol leaf is
  // kept as null.
  auto* syms = static_cast<SQLSYM**>(sqlmem(gcb, (int64_t)sizeof(SQLSYM*) * nobj, 0));
  for (int32_t i = 0; i < nobj; ++i) {
    const SQLOP* c = sqwget(obj, i);
    syms[i] = c && c->code == SQL_SYM ? c->u.symleaf.sym : nullptr;
  }
  for (int32_t s = 0; s < Count(set); ++s) {
    SQLOP* clause = sqwget(set, s);
    for (int32_t k = 0; k < Count(clause); ++k) {
      SQLOP* as = sqwget(clause, k);
      if (!as || sqlisleaf(as->code)) continue;
      const SQLOP* col = sqwget(as, 0);
      if (!col || (col->code != SQL_ANAM && col->code != SQL_SYM)) {
        xpmlog(3, 105);
        xpmlog(3, 64, 8, "????????");
        Error(gcb);
        continue;
      }
      if (col->code == SQL_ANAM) {
        xpmlog(3, 64, (int)col->u.vleaf.namelen, col->u.vleaf.name);
        Error(gcb);
        continue;
      }
      const SQLSYM* sym = col->u.symleaf.sym;
      int32_t i = 0;
      while (i < nobj && syms[i] != sym) ++i;
      // A null symbol could match a null entry of `syms`, so it is tested as well as the end of
      // the list.
      if (i == nobj || !sym) {
        xpmlog(3, 64, sym ? (int)sym->namelen : 0, sym ? sym->name : "");
        Error(gcb);
        continue;
      }
      bool numcol = sym->type == 1;
      const SQLOP* v = sqwget(as, 1);
      if (!v) {
        SQLOP* fill = numcol ? MissingNum(gcb) : MissingChar(gcb, true);
        // An assignment with a second slot has it filled in place; one without gets the slot from
        // sqlset.
        if (as->u.node.narg > 1)
          *KidSlot(as, 1) = fill;
        else
          sqlset(gcb, as, 1, fill);
      } else if (numcol && !IsNum(v->type)) {
        xpmlog(3, 65);
        Error(gcb);
      } else if (!numcol && IsNum(v->type)) {
        xpmlog(3, 66);
        Error(gcb);
      } else if (!numcol && v->type > sym->leng) {
        xpmlog(3, 67, (int)sym->namelen, sym->name);
        gcb->preprc |= SQL_PRE_WARN;
      }
    }
  }
}

}  // namespace

// sqlstat gives -1 for a call that is no statistic, which then goes to type_dsfunc. For a
// statistic the low byte of its code decides the type: kinds 5 and 6 keep a character argument's
// type, the rest are numeric.
void type_func(SQL_GCB* gcb, SQLOP* t) {
  int32_t s = sqlstat(t);
  if (s == -1) {
    type_dsfunc(gcb, t);
    return;
  }
  const SQLOP* arg = sqwget(t, 1);
  int kind = s & 0xFF;
  bool chr = arg && !IsNum(arg->type);
  switch (kind) {
    case 0:
    case 1:
    case 2:
      t->type = -8;
      return;
    case 5:
    case 6:
      t->type = chr ? arg->type : (int16_t)-8;
      return;
    default:
      t->type = -8;
      // Kinds other than those above do not take text. The name in the table row is blank-padded,
      // so it is trimmed for the message.
      if (chr) {
        const STATTAB* row = sqlstnm(s);
        int len = row ? (int)sizeof row->name : 0;
        while (len > 0 && row->name[len - 1] == ' ') --len;
        xpmlog(3, 61, len, row ? row->name : "");
        Error(gcb);
      }
      return;
  }
}

void type_insert(SQL_GCB* gcb, SQLOP* ins) {
  SQLOP* obj = sqwget(ins, 0);
  int32_t nobj = Count(obj);
  if (nobj == 0) {
    xpmlog(3, 99);
    Error(gcb);
    return;
  }
  // One flag per target column, 1 for numeric and 0 for text, shared by the VALUES and query
  // checks. The SET form goes by the column symbols instead.
  auto* kinds = static_cast<int32_t*>(sqlmem(gcb, (int64_t)sizeof(int32_t) * nobj, 0));
  for (int32_t i = 0; i < nobj; ++i) {
    const SQLOP* c = sqwget(obj, i);
    kinds[i] = c && IsNum(c->type) ? 1 : 0;
  }
  SQLOP* what = sqwget(ins, 2);
  if (!what) return;
  if (what->code == SQL_USET)
    type_set_ins(gcb, obj, nobj, what);
  else if (what->code == SQL_IVAL)
    type_val_ins(gcb, nobj, what, kinds);
  else
    type_slct_ins(gcb, nobj, what, kinds);
}
