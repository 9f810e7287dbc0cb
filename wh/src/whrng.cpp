// Value ranges of the members of a cluster partitioned by value: the range
// variables of a range-definition clause, each member's bounds from its
// member clause, the members kept in range order (overlaps refused), the
// order flags, and the router that tests a row against a member's ranges.
// See wh.h for the bound operators and the value encoding.
#include <fenv.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "dacl.h"
#include "dacol.h"
#include "fnc.h"
#include "wh.h"
#include "xf.h"
#include "xffmt.h"

namespace {

constexpr int32_t kNoBound = 0x1;
// Each bit names a side and whether its end point belongs to the range. SetBounds adds 0x8 to both
// sides of an equality; the row test ignores that bit, but addrange compares whole op values, so x
// = 5 and 5 <= x <= 5 are not the same range to it.
constexpr int32_t kLowIn = 0x10, kLowEx = 0x20, kHighIn = 0x4, kHighEx = 0x2;

// An op of 0 counts as a bound, so zeroed memory is not an empty range: whrngmbr has to write
// kNoBound into both ends before it reads the clause.
bool Set(const DA_RANGE& r) { return !(r.op & kNoBound); }

// The count is a member of the node's union, so the node's code must be known to be an operator
// before this is asked; only null is handled here.
int32_t Narg(SQLOP* n) { return n ? n->u.node.narg : 0; }

bool IsLit(const SQLOP* n) { return n && (n->code == SQL_LITN || n->code == SQL_LITC); }

// A literal, or a signed literal: the literal and whether it is negated.
bool SignedLit(SQLOP* n, SQLOP** lit, bool* neg) {
  if (IsLit(n)) {
    *lit = n;
    *neg = false;
    return true;
  }
  // One sign is accepted, not a sign of a sign. The outputs are written only when the result is
  // true.
  if (n && (n->code == SQL_ANEG || n->code == SQL_APOS) && Narg(n) == 1 && IsLit(get_child(n, 0))) {
    *lit = get_child(n, 0);
    *neg = n->code == SQL_ANEG;
    return true;
  }
  return false;
}

bool IsCompare(int code) {
  return code == SQL_CEQ || code == SQL_CLT || code == SQL_CLE || code == SQL_CGT ||
         code == SQL_CGE;
}

// The open's column `nvar0`, or null.
const DA_NAMESTR* AllVars(DA_FID* fid) { return fid->allvars ? fid->allvars : fid->vars; }

const DA_NAMESTR* Column(DA_FID* fid, int32_t nvar0) {
  if (!fid || !AllVars(fid) || !fid->xoehdr) return nullptr;
  // Column numbers count from 1, so column 1 is element 0 of the array.
  if (nvar0 < 1 || nvar0 > fid->xoehdr->nvar) return nullptr;
  return &AllVars(fid)[nvar0 - 1];
}

// Mirrors a comparison whose literal stands on the left, so that the variable can be read first: 5
// < x becomes x > 5. Equality stays as it is.
int32_t Reverse(int32_t code) {
  switch (code) {
    case SQL_CLT:
      return SQL_CGT;
    case SQL_CLE:
      return SQL_CGE;
    case SQL_CGT:
      return SQL_CLT;
    case SQL_CGE:
      return SQL_CLE;
    default:
      return code;
  }
}

hs_nlsenv_t* Env(DA_FID* fid) { return fid ? fid->nlsenv : nullptr; }

// Stores one bound's value.
hs_int32_t StoreValue(DA_FID* fid, const DA_RANGEVAR* v, DA_RANGE* b, SQLOP* lit, bool neg) {
  // The value buffer belongs to the caller's range array and must hold rlng bytes, or 8 for a
  // number. A character literal is padded with blanks or cut to that length: with rlng 4, 'AB' is
  // stored with two blanks and 'ABCDEF' as 'ABCD'.
  if (!b->val) return WH_RC_ARGS;
  if (v->rtype == 2) {
    if (lit->code != SQL_LITC) return WH_RC_LITTYPE;
    char* dst = static_cast<char*>(b->val);
    hs_nlsenv_t* env = Env(fid);
    if (env && env->nls_blankfill)
      env->nls_blankfill(env, dst, v->rlng);
    else
      memset(dst, ' ', (size_t)v->rlng);
    int32_t n = lit->u.cleaf.leng;
    if (n > v->rlng) n = v->rlng;
    if (n > 0 && lit->u.cleaf.c) memcpy(dst, lit->u.cleaf.c, (size_t)n);
    return 0;
  }
  if (lit->code != SQL_LITN) return WH_RC_LITTYPE;
  double d = lit->u.nleaf.nbr;
  // The sign is changed by flipping the top bit of the double, without arithmetic on the value.
  if (neg) {
    uint64_t bits;
    memcpy(&bits, &d, 8);
    bits ^= 0x8000000000000000ull;
    memcpy(&d, &bits, 8);
  }
  memcpy(b->val, &d, 8);
  return 0;
}

// Sets the bounds of one comparison `code` (already read with the literal
// second) of the variable.
hs_int32_t SetBounds(DA_FID* fid, const DA_RANGEVAR* v, DA_RANGEVALS* rv, int32_t code, SQLOP* lit,
                     bool neg) {
  DA_RANGE* lo = &rv->range[0];
  DA_RANGE* hi = &rv->range[1];
  int32_t lop = 0, hop = 0;
  switch (code) {
    case SQL_CLT:
      hop = kHighEx;
      break;
    case SQL_CLE:
      hop = kHighIn;
      break;
    case SQL_CGT:
      lop = kLowEx;
      break;
    case SQL_CGE:
      lop = kLowIn;
      break;
    case SQL_CEQ:
      lop = 0x18;
      hop = 0xC;
      break;
    default:
      return WH_RC_SHAPE;
  }
  // Each end may be set once. x > 1 AND x > 3 is refused rather than merged, and an equality,
  // which fills both ends, admits no further comparison of the same variable.
  if ((lop && Set(*lo)) || (hop && Set(*hi))) return WH_RC_SHAPE;
  if (lop) {
    hs_int32_t rc = StoreValue(fid, v, lo, lit, neg);
    if (rc != 0) return rc;
    // The op is written after the value is stored, so a literal of the wrong type leaves the end
    // without a bound.
    lo->op = lop;
  }
  if (hop) {
    hs_int32_t rc = StoreValue(fid, v, hi, lit, neg);
    if (rc != 0) return rc;
    hi->op = hop;
  }
  return 0;
}

// Calls the range variable's function on the column's value through the
// thread's call block, with the floating-point traps held: the value to
// compare in *p and *plen (a number in *num).
hs_int32_t CallFunc(wh_whrange_t* r, int32_t t, const DA_RANGEVAR* v, const DA_NAMESTR* col,
                    const char* field, double* num, const char** p, int32_t* plen) {
  // The call block and result string belong to thread t and are used again for each row, so two
  // threads must not share a number. Element 0 of the block carries the argument count, element 1
  // the argument.
  wh_rangefunc_t* f = &r->funcs[t];
  FNCPAR* par = f->par;
  XF_ENV xe = {r->env, r->env};
  memset(par, 0, FNCPAR_SIZE(1));
  par->access = 1;
  par->xfenv = &xe;
  par->par[0].type = FNC_TNUM;
  par->par[0].loc.argc = 1;
  double arg = 0;
  // The string describes the row's own bytes; a character argument is not copied. A number is
  // first widened by zfpad, as it may be stored in fewer than 8 bytes.
  W_STRING sarg = {(short)col->nlng, (short)col->nlng, const_cast<char*>(field)};
  if (col->type == DA_NSCHAR) {
    par->par[1].type = FNC_TCHR;
    par->par[1].loc.tloc = &sarg;
  } else {
    zfpad(field, col->nlng, &arg);
    par->par[1].type = FNC_TNUM;
    par->par[1].loc.floc = &arg;
  }
  fenv_t held;
  // Saves the floating-point state and keeps exceptions from trapping during the call. Each return
  // after this point must restore the state first, as the early one below does.
  feholdexcept(&held);
  int rc;
  if (v->rtype == 1) {
    *num = 0;
    rc = xfxfnck(v->fcode, par, num);
  } else {
    if (!f->xstr.data || f->xstr.maxlen < v->rlng) {
      fesetenv(&held);
      return WH_RC_RNGFUNC;
    }
    f->xstr.curlen = 0;
    rc = xfxfnck(v->fcode, par, &f->xstr);
  }
  fesetenv(&held);
  par->xfenv = nullptr;
  if (rc < 0) return WH_RC_RNGFUNC;
  if (v->rtype == 1) {
    // Not a number the comparisons may see: a missing value.
    if (fncnotfinite(*num)) {
      uint64_t b;
      memcpy(&b, num, 8);
      if ((b >> 48) != 0xFFFF) {
        b = 0xFFFF2E0000000000ull;
        memcpy(num, &b, 8);
      }
    }
    *p = (const char*)num;
    *plen = 8;
  } else {
    // A length outside the buffer counts as an empty result, which compareval treats as blanks. *p
    // points into the thread's own string, so it holds only until that thread's next call.
    int32_t n = f->xstr.curlen;
    if (n < 0 || n > f->xstr.maxlen) n = 0;
    *p = f->xstr.data;
    *plen = n;
    f->xstr.curlen = f->xstr.maxlen;
  }
  return 0;
}

}  // namespace

extern "C" {

// Gives -1, 0 or 1 and sets the order used throughout: by addrange to sort members, by whrngmbr to
// check them and by whrngeval to route rows. Text lengths may differ: without an environment, 'AB'
// equals 'AB' followed by blanks.
int compareval(hs_nlsenv_t* env, int32_t rtype, const void* a, int32_t la, const void* b,
               int32_t lb) {
  if (rtype == 2) {
    int c;
    if (env && env->nls_strcom) {
      c = env->nls_strcom(env, (const char*)a, la, (const char*)b, lb);
    } else {
      // Blank padded comparison of bytes.
      const unsigned char* x = (const unsigned char*)a;
      const unsigned char* y = (const unsigned char*)b;
      int32_t n = la > lb ? la : lb;
      c = 0;
      for (int32_t i = 0; i < n && c == 0; i++) {
        unsigned char cx = i < la ? x[i] : ' ';
        unsigned char cy = i < lb ? y[i] : ' ';
        c = (int)cx - (int)cy;
      }
    }
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  double x, y;
  zfpad(a, la, &x);
  zfpad(b, lb, &y);
  uint64_t bx, by;
  memcpy(&bx, &x, 8);
  memcpy(&by, &y, 8);
  // Missing values are NaN patterns, for which both < and > are false, so without this test they
  // would equal each number. Here they equal one another and sort below the rest.
  bool mx = (bx >> 48) == 0xFFFF, my = (by >> 48) == 0xFFFF;
  if (mx || my) return mx && my ? 0 : (mx ? -1 : 1);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Reads one comparison and describes its variable, either a column or function(column). It also
// changes the tree: a function name node turns into a bound function. A comparison without a
// literal passes here, as a range definition needs just the variable; getpbvrange refuses it.
hs_int32_t getpbvnvar(DA_FID* fid, SQLOP* node, DA_RANGEVAR* var) {
  if (!fid || !node || !var) return WH_RC_ARGS;
  if (!IsCompare(node->code)) return WH_RC_SHAPE;
  SQLOP* name = nullptr;
  SQLOP* flst = nullptr;
  int32_t lits = 0, nested = 0;
  for (int32_t i = 0; i < Narg(node); i++) {
    SQLOP* c = get_child(node, i);
    if (!c) return WH_RC_SHAPE;
    SQLOP* lit;
    bool neg;
    if (c->code == SQL_NAME) {
      if (name) return WH_RC_SHAPE;
      name = c;
    } else if (c->code == SQL_FLST) {
      if (name) return WH_RC_SHAPE;
      // function(column)
      SQLOP* col = Narg(c) == 2 ? get_child(c, 1) : nullptr;
      if (!col || col->code != SQL_NAME) return WH_RC_RNGFUNC;
      SQLOP* fn = get_child(c, 0);
      if (!fn || (fn->code != SQL_FNAM && fn->code != SQL_FUNC)) return WH_RC_SHAPE;
      name = col;
      flst = c;
    } else if (SignedLit(c, &lit, &neg)) {
      if (lits > 0) return WH_RC_SHAPE;
      lits++;
    } else if (IsCompare(c->code) && c->code != SQL_CEQ) {
      // This is the form 1 < x < 10: the literal 1, the name x, then a comparison holding only 10.
      // The literal must come before the nested comparison, and neither of the two may be an
      // equality.
      if (nested > 0 || lits != 1 || node->code == SQL_CEQ || Narg(c) != 1 ||
          !SignedLit(get_child(c, 0), &lit, &neg))
        return WH_RC_SHAPE;
      nested++;
    } else {
      return WH_RC_SHAPE;
    }
  }
  if (!name) return WH_RC_SHAPE;
  int32_t n = fid->xoehdr ? fid->xoehdr->nvar : 0;
  int32_t nl = name->u.vleaf.namelen;
  const DA_NAMESTR* all = AllVars(fid);
  for (int32_t k = 0; k < n && all; k++) {
    const DA_NAMESTR* d = &all[k];
    if (d->name_l != nl || nl < 1 || nl > 32 || !d->name) continue;
    bool same = true;
    // Column names match without regard to case, and only at equal length.
    for (int32_t j = 0; j < nl && same; j++)
      same = toupper((unsigned char)d->name[j]) == toupper((unsigned char)name->u.vleaf.name[j]);
    if (!same) continue;
    memset(var, 0, sizeof *var);
    var->nvar0 = d->nvar0;
    var->rtype = d->type == DA_NSCHAR ? 2 : 1;
    // Numbers are compared as full doubles whatever their stored length, so a numeric column of 3
    // bytes still gets rlng 8.
    var->rlng = var->rtype == 2 ? d->nlng : 8;
    if (var->rlng < 1 || var->rlng > INT16_MAX) return WH_RC_RNGVAR;
    if (!flst) return 0;
    SQLOP* fn = get_child(flst, 0);
    if (fn->code == SQL_FNAM) {
      // The name is copied out because both node forms share the union, which is cleared next.
      // Clearing it also leaves no result string for wh_asgn_func to free.
      char fname[32];
      int16_t flen = fn->u.vleaf.namelen;
      if (flen < 1 || flen > 32) return WH_RC_RNGFUNC;
      memcpy(fname, fn->u.vleaf.name, (size_t)flen);
      memset(&fn->u, 0, sizeof fn->u);
      fn->code = SQL_FUNC;
      memcpy(fn->u.func.name, fname, (size_t)flen);
      fn->u.func.namelen = flen;
    }
    // wh_asgn_func tells a number from text by the sign of the argument's type, so the column's
    // type has to be set before the call.
    name->type = (int16_t)(var->rtype == 2 ? d->nlng : -d->nlng);
    hs_int32_t rc = wh_asgn_func(flst);
    if (rc != 0) return rc;
    // The variable now takes the type and length of the result, not of the column: a function that
    // gives 200 characters from a column of 10 makes rlng 200. Kind and length sign must agree.
    if (fn->u.func.type == 1 && flst->type < 0) {
      var->rtype = 1;
      var->rlng = 8;
    } else if (fn->u.func.type == 2 && flst->type > 0) {
      var->rtype = 2;
      var->rlng = flst->type;
    } else {
      return WH_RC_RNGFUNC;
    }
    var->fcode = (int32_t)fn->u.func.code;
    var->flags = 0x1;
    return 0;
  }
  return WH_RC_RNGVAR;
}

// Reads the range definition into an array of variables in the order of their first mention. On
// success the caller owns *vars; on failure the outputs stay 0 and null. A single comparison or an
// AND of comparisons is accepted, an OR is not.
hs_int32_t whrngvars(DA_FID* fid, const void* clause, int64_t clauselen, int32_t* nvars,
                     DA_RANGEVAR** vars) {
  if (!fid || !clause || !nvars || !vars) return WH_RC_ARGS;
  *nvars = 0;
  *vars = nullptr;
  SQLOP* root = nullptr;
  hs_int32_t rc = wh_getatree(clause, clauselen, &root);
  if (rc != 0) return rc;
  DA_RANGEVAR* v = nullptr;
  int32_t n = 0;
  if (root->code == SQL_LOR) {
    rc = WH_RC_SHAPE;
  } else if (root->code == SQL_LAND) {
    int32_t k = Narg(root);
    // One slot per conjunct is the most that can be needed; repeated columns leave some unused.
    v = (DA_RANGEVAR*)calloc((size_t)(k > 0 ? k : 1), sizeof(DA_RANGEVAR));
    if (!v) rc = WH_RC_NOMEM;
    for (int32_t i = 0; rc == 0 && i < k; i++) {
      DA_RANGEVAR one;
      rc = getpbvnvar(fid, get_child(root, i), &one);
      if (rc != 0) break;
      bool seen = false;
      for (int32_t j = 0; j < n; j++) {
        if (v[j].nvar0 != one.nvar0) continue;
        // A column named twice, as in x > 0 AND x < 10, gives one variable. The same column under
        // another function is refused, because later lookups go by column number.
        if (v[j].fcode != one.fcode) rc = WH_RC_SHAPE;
        seen = true;
      }
      if (rc == 0 && !seen) v[n++] = one;
    }
  } else {
    v = (DA_RANGEVAR*)calloc(1, sizeof(DA_RANGEVAR));
    if (!v) rc = WH_RC_NOMEM;
    if (rc == 0) rc = getpbvnvar(fid, root, v);
    if (rc == 0) n = 1;
  }
  free_tree(&root, nullptr);
  if (rc != 0) {
    free(v);
    return rc;
  }
  *nvars = n;
  *vars = v;
  return 0;
}

hs_int32_t whrngmbrinit(DA_FID* fid, int32_t nvars, DA_RANGEVAR* vars, DA_RANGEVALS* vals,
                        wh_whmbrrange_t** builder) {
  if (!builder) return WH_RC_ARGS;
  *builder = nullptr;
  if (!vars || !vals || nvars < 1) return WH_RC_ARGS;
  // The builder only borrows the file, the variables and the values; they must outlive it, and
  // whrngmbrterm does not free them. The value array has nvars entries per member, so with 3
  // variables member 2 starts at entry 6.
  wh_whmbrrange_t* b = (wh_whmbrrange_t*)calloc(1, sizeof *b);
  if (!b) return WH_RC_NOMEM;
  b->fid = fid;
  b->nvars = nvars;
  b->rngvar_p = vars;
  b->rngval_p = vals;
  *builder = b;
  return 0;
}

// Turns one comparison of a member clause into bounds in that member's row of values. The variable
// must be one of the range definition, with the same function, and its type and length are taken
// from there.
hs_int32_t getpbvrange(wh_whmbrrange_t* b, SQLOP* node, DA_RANGEVALS* row) {
  if (!b || !node || !row) return WH_RC_ARGS;
  DA_RANGEVAR v;
  hs_int32_t rc = getpbvnvar(b->fid, node, &v);
  if (rc != 0) return rc;
  int32_t at = -1;
  for (int32_t i = 0; i < b->nvars; i++) {
    if (b->rngvar_p[i].nvar0 != v.nvar0) continue;
    if (b->rngvar_p[i].fcode != v.fcode) return WH_RC_RNGFUNC;
    at = i;
    break;
  }
  if (at < 0) return WH_RC_RNGVAR;
  const DA_RANGEVAR* var = &b->rngvar_p[at];
  DA_RANGEVALS* rv = &row[at];
  SQLOP* c0 = get_child(node, 0);
  SQLOP* c1 = Narg(node) > 1 ? get_child(node, 1) : nullptr;
  SQLOP* lit = nullptr;
  bool neg = false, first;
  if (IsLit(c0)) {
    lit = c0;
    first = true;
  } else if (IsLit(c1)) {
    lit = c1;
    first = false;
  } else if (SignedLit(c0, &lit, &neg)) {
    first = true;
  } else if (SignedLit(c1, &lit, &neg)) {
    first = false;
  } else {
    return WH_RC_SHAPE;
  }
  // With the literal first the comparison is mirrored: 10 >= x sets the high end as x <= 10.
  int32_t code = first ? Reverse(node->code) : node->code;
  rc = SetBounds(b->fid, var, rv, code, lit, neg);
  if (rc != 0) return rc;
  if (Narg(node) == 3) {
    // low op x op high: the third child's comparison against the variable.
    SQLOP* c2 = get_child(node, 2);
    SQLOP* lit2 = nullptr;
    bool neg2 = false;
    if (!c2 || Narg(c2) != 1 || !SignedLit(get_child(c2, 0), &lit2, &neg2)) return WH_RC_SHAPE;
    // The nested comparison already has its literal on the right, so its code is not mirrored. 1 <
    // x <= 10 gives a low end above 1 from the outer node and a high end of 10 from this one; two
    // comparisons for the same end are refused by SetBounds.
    rc = SetBounds(b->fid, var, rv, c2->code, lit2, neg2);
  }
  return rc;
}

// Inserts the member into the sorted list. For each entry the variables are compared in turn until
// one puts the new member before it, which ends the search, or after it, which moves on to the
// next entry. If none separates them, the member is refused and the list is left unchanged.
hs_int32_t addrange(wh_whmbrrange_t* b, int32_t mbrnum) {
  if (!b || mbrnum < 0) return WH_RC_ARGS;
  wh_rngentry_t* e = (wh_rngentry_t*)calloc(1, sizeof *e);
  if (!e) return WH_RC_NOMEM;
  e->mbrnum = mbrnum;
  e->rngval_p = &b->rngval_p[(int64_t)mbrnum * b->nvars];
  hs_nlsenv_t* env = Env(b->fid);
  wh_rngentry_t** place = &b->rnglist;
  for (; *place; place = &(*place)->next) {
    wh_rngentry_t* o = *place;
    bool before = false, after = false;
    for (int32_t i = 0; i < b->nvars && !after; i++) {
      const DA_RANGEVAR* v = &b->rngvar_p[i];
      const DA_RANGE& nl = e->rngval_p[i].range[0];
      const DA_RANGE& nh = e->rngval_p[i].range[1];
      const DA_RANGE& ol = o->rngval_p[i].range[0];
      const DA_RANGE& oh = o->rngval_p[i].range[1];
      if (Set(nh) && Set(ol)) {
        int c = compareval(env, v->rtype, nh.val, v->rlng, ol.val, v->rlng);
        // Ranges that meet at one value are apart if either end leaves that value out: x < 5 lies
        // before 5 <= x, but x <= 5 overlaps it.
        if (c < 0 || (c == 0 && ((nh.op & kHighEx) || (ol.op & kLowEx)))) {
          before = true;
          break;
        }
      }
      // Wholly above the entry on this variable: the two cannot share a
      // row whatever the later variables allow, and the new member goes
      // after this entry (the variables order the members in turn).
      if (Set(nl) && Set(oh)) {
        int c = compareval(env, v->rtype, nl.val, v->rlng, oh.val, v->rlng);
        if (c > 0 || (c == 0 && ((nl.op & kLowEx) || (oh.op & kHighEx)))) {
          after = true;
          continue;
        }
      }
      // The two ranges overlap on this variable.
      bool same = nl.op == ol.op && nh.op == oh.op &&
                  (!Set(nl) || compareval(env, v->rtype, nl.val, v->rlng, ol.val, v->rlng) == 0) &&
                  (!Set(nh) || compareval(env, v->rtype, nh.val, v->rlng, oh.val, v->rlng) == 0);
      // Only an identical range lets the next variable decide. With year and region, two members
      // for years 1 to 10 may differ in region, but 1 to 10 and 5 to 15 are refused whatever the
      // regions. After the last variable nothing is left to separate them.
      if (i == b->nvars - 1 || !same) {
        free(e);
        return WH_RC_OVERLAP;
      }
      // The mark tells whrngmbrterm to leave this entry out of its test for gaps, as another entry
      // has the same range of the first variable.
      e->subrange = 1;
    }
    if (before) break;
  }
  // place is the link to change, so the head of the list needs no case of its own.
  e->next = *place;
  *place = e;
  return 0;
}

// Reads one member clause: clears the member's bounds, fills them, checks them, enters the member
// in the list and returns the clause as text, which the caller frees. mbrnum must lie within the
// value array given to whrngmbrinit.
hs_int32_t whrngmbr(wh_whmbrrange_t* b, const void* clause, int64_t clauselen, int32_t mbrnum,
                    char** text) {
  if (text) *text = nullptr;
  if (!b || !clause || !text || mbrnum < 0) return WH_RC_ARGS;
  DA_RANGEVALS* row = &b->rngval_p[(int64_t)mbrnum * b->nvars];
  for (int32_t i = 0; i < b->nvars; i++) {
    row[i].partnum = mbrnum;
    row[i].range[0].op = kNoBound;
    row[i].range[1].op = kNoBound;
  }
  SQLOP* root = nullptr;
  hs_int32_t rc = wh_getatree(clause, clauselen, &root);
  if (rc != 0) return rc;
  if (root->code == SQL_LOR) {
    rc = WH_RC_SHAPE;
  } else if (root->code == SQL_LAND) {
    for (int32_t i = 0; rc == 0 && i < Narg(root); i++) rc = getpbvrange(b, get_child(root, i), row);
  } else {
    rc = getpbvrange(b, root, row);
  }
  hs_nlsenv_t* env = Env(b->fid);
  for (int32_t i = 0; rc == 0 && i < b->nvars; i++) {
    const DA_RANGEVAR* v = &b->rngvar_p[i];
    const DA_RANGE& lo = row[i].range[0];
    const DA_RANGE& hi = row[i].range[1];
    // A range with one open end cannot be empty.
    if (!Set(lo) || !Set(hi)) continue;
    int c = compareval(env, v->rtype, lo.val, v->rlng, hi.val, v->rlng);
    // Refuses a range that holds no value, such as x > 5 AND x <= 5, where the ends are equal but
    // one is left out.
    if (c > 0 || (c == 0 && ((lo.op & kLowEx) || (hi.op & kHighEx)))) rc = WH_RC_OVERLAP;
  }
  if (rc == 0) rc = addrange(b, mbrnum);
  if (rc == 0) {
    // The handle is only a carrier for whsayit; the tree is still freed through root below.
    WH_HANDLE h{};
    h.tree = root;
    h.fid = b->fid;
    hs_int32_t trc = whsayit(&h, text);
    if (trc < 0) {
      free(*text);
      *text = nullptr;
      rc = trc;
    }
  }
  free_tree(&root, nullptr);
  return rc;
}

// Walks the finished list, leaves what it finds as flags on the first variable, and frees the list
// and the builder. Call it after the last whrngmbr.
hs_int32_t whrngmbrterm(wh_whmbrrange_t* b) {
  if (!b) return 0;
  DA_RANGEVAR* v = &b->rngvar_p[0];
  // Clears the three flags set below and keeps 0x1, which marks a variable with a function.
  v->flags &= ~(uint32_t)0xE;
  bool asc = true, desc = true, contig = true;
  int32_t open = 0;
  const wh_rngentry_t* prev = nullptr;  // previous entry that is no subrange
  const wh_rngentry_t* last = nullptr;
  hs_nlsenv_t* env = Env(b->fid);
  for (const wh_rngentry_t* e = b->rnglist; e; e = e->next) {
    if (last) {
      // The list is in range order, so member numbers 0, 1, 2 along it mean ascending and 2, 1, 0
      // descending; 0, 2, 1 is neither. A single member counts as ascending.
      if (e->mbrnum != last->mbrnum + 1) asc = false;
      if (e->mbrnum != last->mbrnum - 1) desc = false;
    }
    last = e;
    if (e->subrange) continue;
    const DA_RANGE& lo = e->rngval_p[0].range[0];
    const DA_RANGE& hi = e->rngval_p[0].range[1];
    if (!Set(lo) || !Set(hi)) open++;
    if (prev) {
      const DA_RANGE& ph = prev->rngval_p[0].range[1];
      // Neighbors touch when the high end of one equals the low end of the next and at least one
      // of them includes the value. x < 10 followed by x >= 10 leaves no gap; followed by x > 10
      // it misses 10.
      if (!Set(ph) || !Set(lo) ||
          compareval(env, v->rtype, ph.val, v->rlng, lo.val, v->rlng) != 0 ||
          ((ph.op & kHighEx) && (lo.op & kLowEx)))
        contig = false;
    }
    prev = e;
  }
  if (open > 1) contig = false;
  if (asc)
    v->flags |= 0x4;
  else if (desc)
    v->flags |= 0x8;
  if (contig) v->flags |= 0x2;
  while (b->rnglist) {
    wh_rngentry_t* e = b->rnglist;
    b->rnglist = e->next;
    free(e);
  }
  free(b);
  return 0;
}

hs_int32_t whrngevalterm(wh_whrange_t* r) {
  if (!r) return 0;
  // Also clears up after a failed whrngevalinit: the array may be absent, and entries not yet
  // filled are zero, so they free nothing.
  for (int32_t t = 0; r->funcs && t < r->numthreads; t++) {
    free(r->funcs[t].par);
    free(r->funcs[t].xstr.data);
  }
  free(r->funcs);
  free(r);
  return 0;
}

hs_int32_t whrngevalinit(DA_FID* fid, int32_t numthreads, int32_t nvars, DA_RANGEVAR* vars,
                         DA_RANGEVALS* vals, wh_whrange_t** router) {
  if (!router) return WH_RC_ARGS;
  *router = nullptr;
  // The router keeps the pointers to the variables and values without copying, so they must
  // outlive it.
  if (!fid || !vars || !vals || nvars < 1 || numthreads < 1) return WH_RC_ARGS;
  wh_whrange_t* r = (wh_whrange_t*)calloc(1, sizeof *r);
  if (!r) return WH_RC_NOMEM;
  r->fid = fid;
  r->nvars = nvars;
  r->rngvar_p = vars;
  r->rngval_p = vals;
  r->env = fid->nlsenv;
  r->numthreads = numthreads;
  // A call block per thread, and a string for character function results
  // as long as the longest of them.
  int32_t chr = 0;
  bool any = false;
  for (int32_t i = 0; i < nvars; i++) {
    // Only variables with a function need storage per thread; without one, funcs stays null.
    if (!(vars[i].flags & 0x1)) continue;
    any = true;
    if (vars[i].rtype == 2 && vars[i].rlng > chr) chr = vars[i].rlng;
  }
  // W_STRING keeps its lengths in a short, so the buffer may not be longer.
  if (chr > INT16_MAX) chr = INT16_MAX;
  if (any) {
    r->funcs = (wh_rangefunc_t*)calloc((size_t)numthreads, sizeof(wh_rangefunc_t));
    if (!r->funcs) {
      whrngevalterm(r);
      return WH_RC_NOMEM;
    }
    for (int32_t t = 0; t < numthreads; t++) {
      r->funcs[t].par = (FNCPAR*)calloc(1, FNCPAR_SIZE(1) > 64 ? FNCPAR_SIZE(1) : 64);
      if (!r->funcs[t].par) {
        whrngevalterm(r);
        return WH_RC_NOMEM;
      }
      if (chr > 0) {
        r->funcs[t].xstr.data = (char*)malloc((size_t)chr);
        if (!r->funcs[t].xstr.data) {
          whrngevalterm(r);
          return WH_RC_NOMEM;
        }
        r->funcs[t].xstr.maxlen = (short)chr;
        r->funcs[t].xstr.curlen = (short)chr;
      }
    }
  }
  *router = r;
  return 0;
}

// Sets *match to 1 only when the row lies within every bound the member has, stopping at the first
// that fails. An error also leaves 0 there, so the return code has to be checked first.
hs_int32_t whrngeval(wh_whrange_t* r, int32_t threadno, int32_t mbrnum, const char* row,
                     int32_t* match) {
  if (!r || !row || !match || mbrnum < 0) return WH_RC_ARGS;
  if (threadno < 0 || threadno >= r->numthreads) return WH_RC_ARGS;
  *match = 0;
  int32_t rowlen = r->fid->xoehdr ? r->fid->xoehdr->obslen : 0;
  for (int32_t i = 0; i < r->nvars; i++) {
    const DA_RANGEVAR* v = &r->rngvar_p[i];
    const DA_NAMESTR* col = Column(r->fid, v->nvar0);
    // The column must lie wholly inside the row. The sum is made in 64 bits so that it cannot
    // overflow, and without a header the row length is 0, which refuses any column.
    if (!col || col->npos < 0 || col->nlng < 1 || (int64_t)col->npos + col->nlng > rowlen)
      return WH_RC_RNGVAR;
    int32_t vtype = col->type == DA_NSCHAR ? 2 : 1;
    // A number has at most 8 bytes, and a length above INT16_MAX would not fit the string that
    // CallFunc builds.
    if ((vtype == 1 && col->nlng > 8) || col->nlng > INT16_MAX) return WH_RC_RNGVAR;
    const char* p = row + col->npos;
    int32_t plen = col->nlng;
    double fres = 0;
    if (v->flags & 0x1) {
      if (!r->funcs) return WH_RC_RNGFUNC;
      hs_int32_t rc = CallFunc(r, threadno, v, col, p, &fres, &p, &plen);
      if (rc != 0) return rc;
    } else if (vtype != v->rtype) {
      return WH_RC_RNGVAR;
    }
    const DA_RANGEVALS* rv = &r->rngval_p[(int64_t)mbrnum * r->nvars + i];
    for (int k = 0; k < 2; k++) {
      const DA_RANGE& bd = rv->range[k];
      // An end without a bound lets any value pass. A missing value sorts lowest, so it matches a
      // member with only a high end, such as x < 10.
      if (!Set(bd)) continue;
      if (!bd.val) return WH_RC_ARGS;
      int c = compareval(r->env, v->rtype, p, plen, bd.val, v->rlng);
      bool pass;
      // A value below the bound passes only a high end, one above it only a low end, and an equal
      // one unless the end is exclusive. For x < 10, 9 passes and 10 fails; for x = 5, 6 passes
      // the low end and fails the high one.
      if (c < 0)
        pass = (bd.op & (kHighEx | kHighIn)) != 0;
      else if (c > 0)
        pass = (bd.op & (kLowIn | kLowEx)) != 0;
      else
        pass = (bd.op & (kLowEx | kHighEx)) == 0;
      if (!pass) return 0;
    }
  }
  *match = 1;
  return 0;
}

void whhooks(void) {
  // The functions are listed by position, so their order must follow the members of DA_RNGHOOKS.
  // The table is static because darnghooks keeps its address after this returns.
  static const DA_RNGHOOKS kRanges = {whrngvars,    whrngmbrinit, whrngmbr,     whrngmbrterm,
                                      whrngevalinit, whrngeval,    whrngevalterm};
  if (darnghooks != &kRanges) darnghooks = &kRanges;  // once: read by other threads
}

}  // extern "C"
