// The WHERE stack of an open table (sqwpush, exported for table engines)
// and the resolution and typing of the clauses pushed on it.
//
// The stack is the table's wh_active itself: an AND node whose children
// are the clauses in the order pushed, each tagged with its origin in the
// node's `extra`.  It is handed to the table as it stands (not collapsed
// or normalised), so that the next push finds its clauses and origins.
#include <cstring>

#include "sqlgcb.h"
#include "sqxsrc.h"
#include "xf.h"
#include "xv.h"
#include "yp.h"

namespace {

// The bits 0x01, 0x02, 0x20 and 0x40 of sqwpush's flags are the origin and the rest are the mode:
// flags 0x24 give origin 0x20 and mode 4.
constexpr int32_t kOrigins = 0x63;
constexpr int32_t kOriginDefault = 0x20;
constexpr int32_t kOriginNoPop = 0x40;
constexpr int32_t kModeReplaceLast = 4;
constexpr int32_t kModeReplaceAll = 8;
constexpr int32_t kOpenIgnoreOrigin2 = 0x4;
constexpr int32_t kNum = -8;           // the type of a numeric result
constexpr int32_t kMaxText = 32767;    // the longest character value a node can type

// A node's type holds class and length in one number: an 8-byte numeric is -8, a 20-byte character
// value is 20. A null node counts as not numeric.
bool Numeric(const SQLOP* t) { return t && t->type < 0; }

// The name of a leaf that carries one (a name leaf or a function name).
void LeafName(const SQLOP* t, char* name, int32_t* len) {
  *len = 0;
  if (t->code == SQL_FUNC) {
    *len = t->u.func.namelen;
    memcpy(name, t->u.func.name, 32);
  } else {
    *len = t->u.vleaf.namelen;
    memcpy(name, t->u.vleaf.name, 32);
  }
  // Clamped to the 32-byte buffer before the trim below indexes it by the length.
  if (*len < 0) *len = 0;
  if (*len > 32) *len = 32;
  while (*len > 0 && name[*len - 1] == ' ') --*len;
}

// Makes the name leaf a FUNC leaf with the handle, the kind and the name.
void MakeFunc(SQLOP* t, const char* name, int32_t len, long code, int32_t kind, int16_t type) {
  char saved[32];
  // Saved before the memset, so `name` may point into the leaf itself. 32 bytes are read whatever
  // `len` says, so the caller's buffer must be that long.
  memcpy(saved, name, 32);
  t->code = SQL_FUNC;
  memset(&t->u.func, 0, sizeof t->u.func);
  memcpy(t->u.func.name, saved, 32);
  t->u.func.namelen = (int16_t)len;
  t->u.func.code = code;
  t->u.func.type = kind;
  t->type = type;
}

// The name resolver sqwpush installs: the data is the open table.
int NameThunk(SQLOP* t, const char* data) {
  return asgn_name(t, reinterpret_cast<XO_FID*>(const_cast<char*>(data)));
}

}  // namespace

// Looks the name up in the list xvnlfnd searches, then among the table's variables, and writes
// type, length, offset and number into the leaf.
int32_t asgn_name(SQLOP* t, XO_FID* fid) {
  char name[32];
  int32_t len = 0;
  LeafName(t, name, &len);
  int32_t nvar0 = 0;
  XONLIST* nl = nullptr;
  int32_t rc = xvnlfnd(fid, name, len, &nvar0, &nl);
  int32_t type = 0;
  int64_t leng = 0;
  int64_t offset = 0;
  if (rc == 0 && nl) {
    type = nl->type;
    leng = nl->len;
    offset = nl->offset;
  } else {
    int32_t varno = 0;
    rc = xvfind(fid, name, len, &varno, 0);
    // A positive status is not passed on as it is, because resolve_tree would take it for a
    // warning and go on.
    if (rc != 0) return rc < 0 ? rc : XH_RC_BADARG;
    NAMESTR* nv = nullptr;
    rc = xvname(fid, varno, &nv);
    if (rc != 0 || !nv) return rc != 0 ? rc : XH_RC_BADARG;
    type = nv->ntype;
    leng = nv->nlng;
    offset = nv->npos;
    nvar0 = nv->nvar0;
  }
  // The leaf keeps both the length and the signed type in 16 bits; within 1 to 32767 the negated
  // form fits as well.
  if (leng < 1 || leng > kMaxText) return XH_RC_BADARG;
  t->type = (int16_t)(type == 1 ? -leng : leng);
  t->u.vleaf.leng = (int16_t)leng;
  t->u.vleaf.offset = offset;
  t->u.vleaf.nvar0 = nvar0;
  return 0;
}

int32_t yowcfnc(SQL_GCB*, SQLOP*, const char*) { return 0; }

// Binds PUT (kind 'F') and INPUT (kind 'I'), whose children are the name leaf, the value and the
// format. The value must already be typed, which resolve_tree ensures by resolving the arguments
// first.
int32_t asgn_input(SQL_GCB* gcb, SQLOP* t, int32_t kind) {
  (void)gcb;
  SQLOP* name = sqwget(t, 0);
  SQLOP* value = sqwget(t, 1);
  SQLOP* fmt = sqwget(t, 2);
  if (!name || !value || !fmt) return SQW_RC_FEWARGS;
  char fname[32];
  memset(fname, ' ', sizeof fname);
  int32_t flen = fmt->u.fmt.namelen;
  if (flen < 0) flen = 0;
  if (flen > 32) flen = 32;
  memcpy(fname, fmt->u.fmt.name, (size_t)flen);
  while (flen > 0 && fname[flen - 1] == ' ') --flen;
  // A format without a name is looked up as F, so a bare 8.2 becomes F with width 8 and 2
  // decimals.
  if (flen == 0) {
    fname[0] = 'F';
    flen = 1;
  }
  FATTRSTR fa;
  memset(&fa, 0, sizeof fa);
  long code = 0;
  if (xfname(fname, flen, kind, &fa, &code) != 0) return SQW_RC_NOFMT;
  int32_t wid = fmt->u.fmt.wid;
  // A width below 1 means none was given: the default applies, or the minimum if there is no
  // default. The range check that follows covers this substituted width too.
  if (wid < 1) wid = fa.fwdef > 0 ? fa.fwdef : fa.fwmin;
  if (wid < fa.fwmin || wid > fa.fwmax) return SQW_RC_FMTWIDTH;
  int32_t dec = fmt->u.fmt.ndec;
  if (dec < 1) dec = fa.fddef;
  if (dec < fa.fdmin || dec > fa.fdmax) return SQW_RC_FMTDEC;
  const bool chrfmt = fname[0] == '$';
  int32_t fkind;
  int16_t type;
  // PUT needs a format of the value's class and yields text as long as the width. INPUT reads
  // text, and its informat decides the class of the result.
  if (kind == 'F') {
    if (!chrfmt && !Numeric(value)) return SQW_RC_FMTNUMCHR;
    if (chrfmt && Numeric(value)) return SQW_RC_FMTCHRNUM;
    fkind = chrfmt ? 8 : 4;
    type = (int16_t)wid;
  } else {
    if (Numeric(value)) return SQW_RC_INFNUM;
    fkind = chrfmt ? 32 : 16;
    type = chrfmt ? (int16_t)wid : (int16_t)kNum;
  }
  // The effective width and decimals go back into the leaf, so later users need not work out the
  // defaults again.
  fmt->u.fmt.wid = (int16_t)wid;
  fmt->u.fmt.ndec = (int16_t)dec;
  char nm[32];
  int32_t nlen = 0;
  LeafName(name, nm, &nlen);
  MakeFunc(name, nm, nlen, code, fkind, type);
  t->type = type;
  return 0;
}

int32_t asgn_func(SQL_GCB* gcb, SQLOP* t) {
  SQLOP* name = sqwget(t, 0);
  if (!name) return SQW_RC_NOFUNC;
  // A name already turned into a FUNC leaf was bound earlier; resolving the tree again leaves it
  // and the list's type alone.
  if (name->code == SQL_WNAM || name->code == SQL_SYM || name->code == SQL_FUNC) return 0;
  char nm[32];
  int32_t len = 0;
  if (t->code == SQL_FTRN) {
    memset(nm, ' ', sizeof nm);
    memcpy(nm, "TRANSLAT", 8);
    len = 8;
  } else {
    LeafName(name, nm, &len);
  }
  if ((len == 3 && memcmp(nm, "PUT", 3) == 0)) return asgn_input(gcb, t, 'F');
  if ((len == 5 && memcmp(nm, "INPUT", 5) == 0)) return asgn_input(gcb, t, 'I');
  FNCSTR fs;
  memset(&fs, 0, sizeof fs);
  long code = 0;
  if (xfname(nm, len, 'U', &fs, &code) != 0) return SQW_RC_NOFUNC;
  if (fs.fdesc & XF_NOCOMPILE) return SQW_RC_FNOTWHERE;
  const int32_t nargs = sqlnarg(t) - 1;
  if (nargs < fs.fmin) return SQW_RC_FFEWARGS;
  // A maximum of 0 means no upper limit.
  if (fs.fmax != 0 && nargs > fs.fmax) return SQW_RC_FMANYARGS;
  int32_t cls = 0;
  for (int32_t i = 0; i < nargs; ++i) {
    // Three bits per argument, the first lowest. With fargi octal 021 the first argument has class
    // 1 and the second class 2; later ones read 0 and so repeat class 2. The limit of 20 keeps the
    // shift at 57 or less.
    const int32_t c = i < 20 ? (int32_t)((fs.fargi >> (3 * i)) & 7) : 0;
    if (c != 0) cls = c;  // the last class given repeats
    const SQLOP* a = sqwget(t, i + 1);
    if ((cls == XF_ARG_NUM || cls == XF_ARG_REF) && !Numeric(a)) return SQW_RC_FARGNUM;
    if (cls == XF_ARG_CHR && Numeric(a)) return SQW_RC_FARGCHR;
  }
  int16_t type = (int16_t)kNum;
  if (fs.fdesc & XF_CHARRES) {
    const SQLOP* a1 = sqwget(t, 1);
    // The result is as long as the first argument when the function says so, otherwise 200 bytes.
    type = (fs.fdesc & XF_LENARG1) && a1 ? a1->type : (int16_t)200;
  }
  MakeFunc(name, nm, len, code, 0, type);
  yowcfnc(gcb, t, nm);
  t->type = type;
  return 0;
}

// A null or leaf parent is logged and left unchanged, and `v` is then attached nowhere. Index -1
// appends.
void yowrset(SQL_GCB* gcb, SQLOP* t, int32_t i, SQLOP* v) {
  if (!t || sqlisleaf(t->code)) {
    xpslog("yowset: set to a leafnode/NULL is foolish!");
    return;
  }
  sqlset(gcb, t, i, v);
}

// Splits a chained comparison into an AND of pairs: 1 < x < 10 becomes (1 < x) AND (x < 10). The
// root node itself becomes the AND, so pointers its parent holds stay valid.
int32_t yowrnge(SQL_GCB* gcb, SQLOP* root) {
  const int32_t n = sqlnarg(root);
  if (n <= 2) return 0;
  auto** kids = static_cast<SQLOP**>(sqlmem(gcb, (int64_t)n * (int64_t)sizeof(SQLOP*), 0));
  for (int32_t i = 0; i < n; ++i) kids[i] = sqwget(root, i);
  const int16_t code = root->code;
  // Detached from the last child down, so that no removal shifts a child still to be removed.
  for (int32_t i = n - 1; i >= 0; --i) sqlrdlt(gcb, root, i);
  root->code = SQL_LAND;
  for (int32_t i = 0; i + 1 < n; ++i) {
    SQLOP* c = sqlaloc(gcb, code);
    c->extra = root->extra;
    // An inner operand already hangs in the previous pair, so this pair gets a copy; sharing one
    // node would give it two parents.
    yowrset(gcb, c, -1, i == 0 ? kids[0] : sqlcpy(gcb, kids[i]));
    yowrset(gcb, c, -1, kids[i + 1]);
    yowrset(gcb, root, -1, c);
  }
  return 0;
}

// Resolves and types the tree bottom up, each operator from its children's types. A negative
// status stops the walk; a positive one is a warning, and the latest is returned.
int32_t resolve_tree(SQL_GCB* gcb, SQLOP* t) {
  if (!t) return 0;
  const int32_t code = t->code;
  if (code == SQL_NAME) {
    if (!gcb->yow.rslv.fnc) return XH_RC_BADARG;
    return gcb->yow.rslv.fnc(t, static_cast<const char*>(gcb->yow.rslv.data));
  }
  if (code == SQL_DREF) {
    t->type = t->u.dref.type == 1 ? (int16_t)kNum : t->u.dref.leng;
    return 0;
  }
  if (sqlisleaf(code)) return 0;
  const bool compare = (code >= SQL_CEQ && code <= SQL_CGE) || (code >= SQL_CTEQ && code <= SQL_CTEQ + 5);
  if (compare && sqlnarg(t) > 2) yowrnge(gcb, t);
  // The chain is now an AND while `code` still holds the comparison, so typing restarts on the new
  // shape. Testing `compare` keeps a genuine AND from recursing forever.
  if (t->code == SQL_LAND && compare) return resolve_tree(gcb, t);
  int32_t warn = 0;
  const int32_t n = sqlnarg(t);
  // A function list's child 0 is the function's name, not a column.
  const int32_t first = code == SQL_FLST || code == SQL_FTRN ? 1 : 0;
  for (int32_t i = first; i < n; ++i) {
    const int32_t rc = resolve_tree(gcb, sqwget(t, i));
    if (rc < 0) return rc;
    if (rc > 0) warn = rc;
  }
  if (code == SQL_FLST || code == SQL_FTRN) {
    const int32_t rc = asgn_func(gcb, t);
    return rc != 0 ? rc : warn;
  }
  bool num = false, chr = false;
  int64_t total = 0;
  int16_t longest = 0;
  for (int32_t i = 0; i < n; ++i) {
    const SQLOP* k = sqwget(t, i);
    if (!k) continue;
    if (Numeric(k)) {
      num = true;
    } else {
      chr = true;
      total += k->type;
      if (k->type > longest) longest = k->type;
    }
  }
  if (code >= SQL_ARLO && code <= SQL_ARHI) {
    if (chr) return SQW_RC_NEEDNUM;
    t->type = kNum;
  } else if ((code >= SQL_LIKE && code <= SQL_NCON) || code == SQL_SDX || code == SQL_NSDX) {
    if (num) return SQW_RC_NEEDCHR;
    t->type = kNum;
  } else if (code == SQL_CONC) {
    if (num) return SQW_RC_NEEDCHR;
    // The holder of a character value counts its length in 16 bits.
    if (total > kMaxText) return SQW_RC_TOOLONG;
    t->type = (int16_t)total;
  } else if (code == SQL_MIN || code == SQL_MAX) {
    if (num && chr) return SQW_RC_MIXED;
    t->type = num ? (int16_t)kNum : longest;
  } else if (code >= SQL_LGLO && code <= SQL_LGHI) {
    t->type = kNum;
  } else {
    if (num && chr) return SQW_RC_MIXED;
    // Numbers cannot be compared by truncated length, so the operator moves to the code 10 lower
    // and the caller gets a warning.
    if (code >= SQL_CTEQ && code <= SQL_CTEQ + 5 && num) {
      t->code = (int16_t)(code - 10);
      warn = SQW_RC_TRUNCCMP;
    }
    if (code >= 200 && code <= 275)
      t->type = kNum;
    else if (n > 0)
      t->type = num ? (int16_t)kNum : longest;
  }
  return warn;
}

// The resolver and its table stay installed in gcb after the return.
int32_t yowrslv(XO_FID* fid, SQLOP* t, SQL_GCB* gcb) {
  gcb->yow.rslv.fnc = NameThunk;
  gcb->yow.rslv.data = fid;
  return resolve_tree(gcb, t);
}

int32_t pop_last(SQL_GCB* gcb, SQLOP* stack, int32_t origin) {
  const int32_t n = sqlnarg(stack);
  if (n == 0) return SQW_ST_KEPT;
  SQLOP* last = sqwget(stack, n - 1);
  // The last clause goes only if it shares an origin bit with the caller; origin 0x40 removes
  // nothing, so its clauses pile up.
  if (!last || !(last->extra & origin) || origin == kOriginNoPop) return SQW_ST_KEPT;
  sqlrdlt(gcb, stack, n - 1);
  sqlfret(gcb, &last);
  return 0;
}

// Pops from the end until a clause of another origin stops it. With origins 0x20, 0x01, 0x20 and a
// pop for 0x20, only the last goes and the answer is SQW_ST_SOMEGONE.
int32_t pop_all(SQL_GCB* gcb, SQLOP* stack, int32_t origin) {
  const int32_t before = sqlnarg(stack);
  if (before == 0) return 0;
  while (sqlnarg(stack) > 0 && pop_last(gcb, stack, origin) == 0) {
  }
  const int32_t after = sqlnarg(stack);
  if (after < before) return after == 0 ? SQW_ST_ALLGONE : SQW_ST_SOMEGONE;
  return SQW_ST_KEPT;
}

// Until the clause is resolved, an error return leaves `wh` with the caller; after that it is
// freed or becomes part of the stack.
int32_t sqwpush(SQL_GCB* gcb, XO_FID* fid, SQLOP* wh, int32_t flags) {
  int32_t origin = flags & kOrigins;
  if (origin == 0) origin = kOriginDefault;
  const int32_t mode = flags & ~kOrigins;
  if (!fid) return XO_RC_NOFID;
  if (gcb->yow.nomore) return SQW_RC_REFUSED;
  if (gcb->yow.gatefnc) {
    auto gate = reinterpret_cast<int32_t (*)(SQL_GCB*, XO_FID*, int32_t, int32_t)>(gcb->yow.gatefnc);
    if (gate(gcb, fid, origin, flags) == 0) return SQW_RC_REFUSED;
  }
  int32_t rc = 0;
  // Resolved before the stack is touched, so a clause that fails leaves the earlier ones in force.
  if (wh) {
    rc = yowrslv(fid, wh, gcb);
    if (rc < 0) return rc;
  }
  SQLOP* stack = reinterpret_cast<SQLOP*>(fid->wh_active);
  if (stack && stack->code != SQL_LAND) stack = nullptr;  // a WHERE not made by a push
  int32_t note = 0;
  int32_t removed = 0;
  SQLOP* add = nullptr;
  if (wh && wh->code == SQL_UNDO) {
    sqlfree(gcb, &wh);
    removed = pop_last(gcb, stack, origin);
    note = sqlnarg(stack) > 0 ? SQW_ST_UNDONE : SQW_ST_ALLGONE;
  } else if (wh && wh->code == SQL_CLR) {
    sqlfree(gcb, &wh);
    note = pop_all(gcb, stack, origin);
  } else if (wh && wh->code == SQL_SAME) {
    add = sqwget(wh, 0);
    // The inner clause is unhooked first, so that freeing the wrapper does not free it too.
    wh->u.node.narg = 0;
    wh->u.node.arg[0] = nullptr;
    sqlfree(gcb, &wh);
    note = SQW_ST_ADDED;
  } else {
    add = wh;
    // A plain clause replaces those of its origin at the end of the stack. A null `wh` also comes
    // here and just removes them.
    note = pop_all(gcb, stack, origin);
  }
  if (add) {
    if (note == SQW_ST_ALLGONE) note = SQW_ST_REPLACED;
    else if (note == SQW_ST_SOMEGONE || note == SQW_ST_KEPT) note = SQW_ST_ADDED;
    if (!stack) {
      stack = sqlaloc(gcb, SQL_LAND);
      fid->wh_active = reinterpret_cast<XOWOP*>(stack);
    }
    // This matters after SQL_SAME, which skipped the pop above.
    if (mode & (kModeReplaceLast | kModeReplaceAll)) removed = pop_last(gcb, stack, origin);
    if (mode & kModeReplaceAll) removed = pop_all(gcb, stack, origin);
    // The tag pop_last later compares with the caller's origin.
    add->extra = (uint16_t)origin;
    sqlset(gcb, stack, -1, add);
  }
  rc = sqwhand(gcb, fid, stack);
  if (rc == 0) rc = removed != 0 ? removed : note;
  // For origin bit 2 on a table opened with this bit, a failure is returned as success and not
  // recorded.
  if (rc < 0 && (origin & 2) && (fid->openmode & kOpenIgnoreOrigin2)) return 0;
  if (rc != 0) yyorc(fid, rc);
  return rc;
}
