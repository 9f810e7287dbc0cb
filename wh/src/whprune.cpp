// Row-tree pruning and function binding: what the row interpreter cannot
// evaluate leaves the row tree (the client applies it), and every function
// call that stays is bound to a built-in function, format or informat.
#include <cstdlib>
#include <cstring>

#include "hswstr.h"
#include "wh.h"
#include "xf.h"
#include "yp.h"

namespace {

// Operators the row interpreter evaluates (value lists and ranges as the
// second operand of IN).  Any other operator would test false on every row.
bool Known(int code) {
  switch (code) {
    case SQL_LOR:
    case SQL_LAND:
    case SQL_LNOT:
    case SQL_IN:
    case SQL_NIN:
    case SQL_BETW:
    case SQL_NBTW:
    case SQL_LIKE:
    case SQL_NLKE:
    case SQL_CONT:
    case SQL_NCON:
    case SQL_ISNL:
    case SQL_NTNL:
    case SQL_TIN:
    case SQL_TNIN:
    case SQL_SDX:
    case SQL_NSDX:
    case SQL_CONC:
    case SQL_MIN:
    case SQL_MAX:
    case SQL_FLST:
    case SQL_SET:
    case SQL_STNX:
      return true;
    default:
      return (code >= SQL_CEQ && code <= SQL_CGE) || (code >= SQL_CTEQ && code <= SQL_CTGE) ||
             (code >= SQL_AADD && code <= SQL_APOS) || (code >= SQL_RANB && code <= SQL_RANN);
  }
}

// The slot that holds child i of an operator, or null.
SQLOP** Slot(SQLOP* node, int32_t i) {
  if (i < 0 || i >= node->u.node.narg) return nullptr;
  SQLOP* b = node;
  // The first SQL_NARG children sit in the node itself, the next ones in blocks chained through
  // ext, so child SQL_NARG + 1 is slot 1 of the first extension block.
  while (i >= SQL_NARG) {
    b = b->u.node.ext;
    if (!b) return nullptr;
    i -= SQL_NARG;
  }
  return &b->u.node.arg[i];
}

// A result string of capacity `cap` and current length `cur`.
W_STRING* NewWork(int32_t cap, int32_t cur) {
  W_STRING* w = (W_STRING*)wh_calloc(1, (size_t)cap + 16);
  if (!w) return nullptr;
  w->maxlen = (short)cap;
  w->curlen = (short)cur;
  w->data = (char*)w + 16;
  return w;
}

// Works bottom up and sets *removed both when the node at *place is freed and when it is a LAND
// that only lost a conjunct. The operator above needs the second report too: NOT (a AND f) with an
// f that cannot be evaluated must not shrink to NOT a, which would lose rows, so it goes whole.
hs_int32_t Prune(WH_HANDLE* wh, SQLOP** place, int* removed) {
  *removed = 0;
  SQLOP* t = *place;
  if (!t) return WH_RC_INVALID;
  // Leaves have no child slots. A name is resolved here, before the call above it is bound,
  // because wh_asgn_func checks the types of the arguments.
  if (t->code <= SQL_LFHI) return t->code == SQL_NAME ? resolve_offsets(wh, t) : 0;
  int32_t n = t->u.node.narg;
  if (t->code == SQL_FLST) {
    // Child 0 is the function itself, so the arguments start at 1; one removed argument takes the
    // whole call out.
    for (int32_t i = 1; i < n; i++) {
      SQLOP** s = Slot(t, i);
      if (!s) return WH_RC_INVALID;
      int r = 0;
      hs_int32_t rc = Prune(wh, s, &r);
      if (rc != 0) return rc;
      if (r) {
        *removed = 1;
        return free_tree(place, nullptr);
      }
    }
    // A call that cannot be bound does not fail the pruning: the code is dropped and the call
    // leaves the tree.
    if (wh_asgn_func(t) != 0) {
      *removed = 1;
      return free_tree(place, nullptr);
    }
    return 0;
  }
  if (((t->code == SQL_LIKE || t->code == SQL_NLKE) && n == 3) || !Known(t->code)) {
    *removed = 1;
    return free_tree(place, nullptr);
  }
  int32_t count = 0;
  // Block by block (a long value list is walked once); a child's pruning
  // frees only its own subtree, never a block of t.
  SQLOP* b = t;
  for (int32_t i = 0; i < n; i++) {
    if (i > 0 && i % SQL_NARG == 0) b = b ? b->u.node.ext : nullptr;
    SQLOP** s = b ? &b->u.node.arg[i % SQL_NARG] : nullptr;
    if (!s) return WH_RC_INVALID;
    int r = 0;
    hs_int32_t rc = Prune(wh, s, &r);
    if (rc != 0) return rc;
    if (r) count++;
  }
  if (count == 0) return 0;
  *removed = 1;
  // Dropping a conjunct only lets more rows through, which the client then filters; other
  // operators would change their meaning. So a AND f keeps a, while a OR f goes whole.
  if (count == n || t->code != SQL_LAND) return free_tree(place, nullptr);
  // A conjunct that reported a removal but stands (a LAND that lost a
  // conjunct of its own) is kept; only the empty slots close up.
  hs_int32_t rc = shiftnodeargs(t);
  if (rc != 0) return rc;
  if (t->u.node.narg == 0) return free_tree(place, nullptr);
  if (t->u.node.narg == 1) {
    SQLOP* only = t->u.node.arg[0];
    // The slot and the count are cleared first, so the LAND is freed with no hold on the child
    // that takes its place.
    t->u.node.arg[0] = nullptr;
    t->u.node.narg = 0;
    free_node(t, nullptr);
    *place = only;
  }
  return 0;
}

}  // namespace

extern "C" {

// Closes the gaps that null children leave and keeps the order: a, null, c becomes a, c with narg
// 2.
hs_int32_t shiftnodeargs(SQLOP* tree) {
  if (!tree || tree->code <= SQL_LFHI) return WH_RC_INVALID;
  int32_t n = tree->u.node.narg;
  int32_t k = 0;
  for (int32_t i = 0; i < n; i++) {
    SQLOP** s = Slot(tree, i);
    if (!s) return WH_RC_INVALID;
    SQLOP* c = *s;
    if (!c) continue;
    if (k != i) {
      SQLOP** d = Slot(tree, k);
      if (!d) return WH_RC_INVALID;
      *d = c;
      *s = nullptr;
    }
    k++;
  }
  tree->u.node.narg = k;
  // Extension blocks past the one holding the last kept child go back.
  SQLOP* b = tree;
  // The last kept child is in block (k - 1) / SQL_NARG, so SQL_NARG children need no extension
  // block and one more needs the first.
  for (int32_t blocks = k > 0 ? (k - 1) / SQL_NARG : 0; blocks > 0 && b; blocks--) b = b->u.node.ext;
  SQLOP* rest = b ? b->u.node.ext : nullptr;
  if (b) b->u.node.ext = nullptr;
  while (rest) {
    SQLOP* nx = rest->u.node.ext;
    rest->u.node.ext = nullptr;
    free_node(rest, nullptr);
    rest = nx;
  }
  return 0;
}

// Binds PUT (type 'F') or INPUT (type 'I') to the format or informat in child 2, fills in a width
// or decimals not given, and sets the result type. The function's code stays 0 until the checks
// have passed.
hs_int32_t asgn_input(SQLOP* t, int type) {
  if (!t || t->code != SQL_FLST || t->u.node.narg < 3) return WH_RC_INVALID;
  SQLOP* f = t->u.node.arg[0];
  SQLOP* val = t->u.node.arg[1];
  SQLOP* fl = t->u.node.arg[2];
  if (!f || !val || !fl || fl->code != SQL_FMT) return WH_RC_INVALID;
  f->u.func.code = 0;
  SQLOP_FMT* fm = &fl->u.fmt;
  if (fm->namelen <= 0) {
    memset(fm->name, 0, sizeof fm->name);
    fm->name[0] = 'F';
    fm->namelen = 1;
  }
  int nl = fm->namelen > (int16_t)sizeof fm->name ? (int)sizeof fm->name : fm->namelen;
  FATTRSTR attr;
  memset(&attr, 0, sizeof attr);
  long code = 0;
  if (xfname(fm->name, nl, type, &attr, &code) != 0) {
    xrmksub(1, fm->name, 8);
    return WH_RC_NOFMT;
  }
  if (fm->wid < 1) fm->wid = attr.fwdef > 0 ? attr.fwdef : attr.fwmax;
  if (fm->wid > attr.fwmax || fm->wid < attr.fwmin) {
    int lo = attr.fwmin, hi = attr.fwmax;
    xrmksub(3, fm->name, 8, (const char*)&lo, 4, (const char*)&hi, 4);
    return WH_RC_FMTWIDTH;
  }
  // A count below 1 is taken as not given, so an explicit 0 also gets the default: with fddef 2 it
  // becomes 2.
  if (fm->ndec < 1) fm->ndec = attr.fddef > 0 ? attr.fddef : attr.fdmin;
  if (fm->ndec > attr.fdmax || fm->ndec < attr.fdmin) {
    int lo = attr.fdmin, hi = attr.fdmax;
    xrmksub(3, fm->name, 8, (const char*)&lo, 4, (const char*)&hi, 4);
    return WH_RC_FMTDEC;
  }
  bool chr = fm->name[0] == '$';
  bool num = val->type < 0;
  // Kinds 4 and 8 are numeric and character formats, 0x10 and 0x20 numeric and character
  // informats. A format must match the type of the value; an informat takes character values only.
  int kind = type == 'F' ? (chr ? 8 : 4) : (chr ? 0x20 : 0x10);
  if (kind == 4 && !num) {
    xrmksub(1, fm->name, 8);
    return WH_RC_FMTNUMCHR;
  }
  if (kind == 8 && num) {
    xrmksub(1, fm->name, 8);
    return WH_RC_FMTCHRNUM;
  }
  if ((kind == 0x10 || kind == 0x20) && num) return WH_RC_INFNUM;
  // The sign of a length carries the type: -8 is a number, a positive value a character length.
  // PUT with width 12 gives 12 characters.
  int32_t len = kind == 0x10 ? -8 : fm->wid;
  W_STRING* w = nullptr;
  if (len >= 0) {
    w = NewWork(len > 1 ? len : 1, len);
    if (!w) return WH_RC_FNOMEM;
  }
  memmove(f->u.func.name, f->u.func.name + 8, 8);
  f->code = SQL_FUNC;
  free(f->u.func.str);
  f->u.func.str = w;
  f->u.func.code = code;
  f->u.func.type = kind;
  f->type = (int16_t)len;
  t->type = (int16_t)len;
  return 0;
}

hs_int32_t wh_asgn_func(SQLOP* t) {
  if (!t || t->code != SQL_FLST || t->u.node.narg < 1) return WH_RC_INVALID;
  SQLOP* f = t->u.node.arg[0];
  if (!f || f->code != SQL_FUNC) return WH_RC_INVALID;
  SQLOP_FUNC* fn = &f->u.func;
  if (fn->namelen == 3 && memcmp(fn->name, "PUT", 3) == 0) return asgn_input(t, 'F');
  if (fn->namelen == 5 && memcmp(fn->name, "INPUT", 5) == 0) return asgn_input(t, 'I');
  fn->code = 0;
  FNCSTR fs;
  memset(&fs, 0, sizeof fs);
  long code = 0;
  // Names of more than 8 bytes are no built-in function's.
  if (fn->namelen < 1 || fn->namelen > 8 || xfname(fn->name, fn->namelen, 'U', &fs, &code) != 0) {
    xrmksub(1, fn->name, 8);
    return WH_RC_NOFUNC;
  }
  if (fs.fdesc & XF_NOCOMPILE) {
    xrmksub(1, fn->name, 8);
    return WH_RC_FNOTWHERE;
  }
  int32_t n = t->u.node.narg - 1;
  if (n < fs.fmin) {
    int v = fs.fmin;
    xrmksub(2, fn->name, 8, (const char*)&v, 4);
    return WH_RC_FFEWARGS;
  }
  if (fs.fmax != 0 && n > fs.fmax) {
    int v = fs.fmax;
    xrmksub(2, fn->name, 8, (const char*)&v, 4);
    return WH_RC_FMANYARGS;
  }
  // fargi holds three bits per argument, the first argument lowest: bit 1 asks for a number, bit 2
  // for characters. The last group serves the remaining arguments. With fargi 10, argument 1 must
  // be character (10 & 7 = 2) and the later ones numeric (10 >> 3 = 1).
  long fargi = fs.fargi;
  long mask = fargi & 7;
  uint64_t tag = 0;
  for (int32_t i = 1; i <= n; i++) {
    SQLOP* a = get_child(t, i);
    if (!a) return WH_RC_INVALID;
    bool num = a->type < 0;
    if (((mask & 0x1) && !num) || ((mask & 0x2) && num)) {
      int v = i;
      xrmksub(2, fn->name, 8, (const char*)&v, 4);
      return (mask & 0x1) ? WH_RC_FARGNUM : WH_RC_FARGCHR;
    }
    tag |= a->tag;
    if ((unsigned long)fargi >> 3) {
      fargi = (long)((unsigned long)fargi >> 3);
      mask = fargi & 7;
    }
  }
  int32_t len = -8;
  if (fs.fdesc & XF_CHARRES) {
    if (fs.fdesc & XF_LEN1)
      len = 1;
    else if (fs.fdesc & XF_LEN20)
      len = 20;
    else if (fs.fdesc & XF_LEN200)
      len = 200;
    else if ((fs.fdesc & XF_LENARG1) && n >= 1)
      len = get_child(t, 1)->type;
    else
      len = 200;
  }
  W_STRING* w = nullptr;
  if (len >= 0) {
    w = NewWork(len, len);
    if (!w) return WH_RC_FNOMEM;
  }
  // The old string is released only after the checks, so a call can be bound again.
  free(fn->str);
  fn->str = w;
  f->type = (int16_t)len;
  t->type = (int16_t)len;
  fn->code = code;
  fn->type = len < 0 ? 1 : 2;
  f->tag = tag;
  return 0;
}

// A null tree succeeds with nothing pruned. When *anypruned is set, what is left may pass more
// rows than the clause, so the client has to apply it.
hs_int32_t prune_weird_nodes(WH_HANDLE* wh, SQLOP** tree, int* anypruned) {
  if (!tree || !anypruned) return WH_RC_INVALID;
  *anypruned = 0;
  if (!*tree) return 0;
  return Prune(wh, tree, anypruned);
}

}  // extern "C"
