// Compiled expressions: the value kinds of a step's predicates and
// assignment lists, the conversions that make operands fit their
// operators, and the emission of one routine per expression into the
// statement's code stream.
//
// An expression is compiled only when the kind walk accepts every node of
// it; the conversions (LTON, XTOL) go into the tree only after that walk
// succeeded, so an expression left to the interpreter never holds a node
// the interpreter refuses.  Nodes the walk does not accept (subqueries
// other than scalar, EXISTS and IN ones, index lookups of row values, the
// truncating comparisons, row values, function calls of an unknown kind
// ...) leave the whole expression interpreted.  So do comparisons,
// BETWEEN, IN and CASE with an operand when the statement has the ANSI
// missing-value option: generated compares rank missing values below every
// number, which only the interpreter's default mode does.
//
// Predicates become pure control flow that ends returning 0 (true) or 2
// (false); assignment lists store into the step's own buffer and return 0.
// Every address of a row value, an assignment target included, is taken at
// run time from the step's source slots, so a buffer that moves after the
// code was made is still the one written and read.
//
// The emitter recurses along the tree; the parser caps nesting at 256.
// Nothing between the generation's setjmp and the code generator's calls
// has a destructor.
#include <cstdio>
#include <cstring>

#include "sqlgcb.h"
#include "sqlstr.h"
#include "sqxcg.h"
#include "sqxstr.h"
#include "sqxval.h"
#include "fnc.h"
#include "hs.h"
#include "wg.h"
#include "xf.h"
#include "xik.h"
#include "xm.h"
#include "yp.h"

namespace {


objloc Lit(int64_t v) { return (objloc)(uint64_t)v; }
objloc LitPtr(const void* p) { return (objloc)(uint64_t)(uintptr_t)p; }

bool IsMissing(double d) {
  uint64_t b;
  memcpy(&b, &d, sizeof b);
  return (b >> 48) == 0xFFFF;
}

int32_t Narg(const SQLOP* t) { return t && !sqlisleaf(t->code) ? t->u.node.narg : 0; }
SQLOP* Kid(const SQLOP* t, int32_t i) { return i < Narg(t) ? sqwget(t, i) : nullptr; }
int32_t KindOf(const SQLOP* t) { return t ? (int32_t)t->tag : 0; }
bool Comparison(int code) { return code >= SQL_CEQ && code <= SQL_CGE; }

// ------------------------------------------------------------ kinds

bool NumLeng(int leng) { return leng >= 3 && leng <= 8; }

int32_t LeafKind(const SQLOP* t) {
  switch (t->code) {
    case SQL_LITN:
      return SQXCG_KNUM;
    case SQL_LITC:
      return t->u.cleaf.leng >= 0 && t->u.cleaf.leng <= 32767 && (t->u.cleaf.c || !t->u.cleaf.leng)
                 ? SQXCG_KCHAR
                 : -1;
    case SQL_SYM: {
      const SQLOC& d = t->u.symleaf.d;
      if (!t->u.symleaf.sym || d.source < 0 || d.source >= SQX_NSOURCE || d.leng <= 0) return -1;
      if (d.type == 1) return NumLeng(d.leng) ? SQXCG_KNUM : -1;
      return d.type == 2 ? SQXCG_KCHAR : -1;
    }
    default:
      return -1;  // SUBP and the other leaves stay interpreted
  }
}

// The kind a child has once a logical child is made numeric.
int32_t AsValue(int32_t k) { return k == SQXCG_KLOG ? SQXCG_KNUM : k; }

struct KindWalk {
  SQL_GCB* gcb;
  bool ansi;

  int32_t Kind(SQLOP* t);
  int32_t Node(SQLOP* t);
  // Every child's kind (as a value when `values`); -1 when one fails or
  // when they differ.
  int32_t Same(SQLOP* t, int32_t from, bool values);
  int32_t Function(SQLOP* t);
};

// A function call: a library function (kinds 1, 2) or a PUT or INPUT with
// a format (4, 8, 16, 32).  Calls of any other kind stay interpreted.
int32_t KindWalk::Function(SQLOP* t) {
  const int32_t n = Narg(t);
  const SQLOP* f = Kid(t, 0);
  SQLSYM* sym = f && f->code == SQL_SYM ? f->u.symleaf.sym : nullptr;
  if (!sym || n < 2) return -1;
  const auto& fn = sym->u.func;
  const int32_t want = t->type < 0 ? SQXCG_KNUM : SQXCG_KCHAR;
  const bool chrout = fn.xftype == 2 || fn.xftype == 4 || fn.xftype == 8 || fn.xftype == 32;
  if (chrout != (want == SQXCG_KCHAR) || (chrout && (!fn.res || !fn.res->data || fn.res->maxlen < 1)))
    return -1;
  const SQLOP* fmt = Kid(t, 2);
  const bool hasfmt = n == 3 && fmt && fmt->code == SQL_FMT;
  switch (fn.xftype) {
    case 1:
    case 2:
      if (!fn.par || n > 65) return -1;
      for (int32_t i = 1; i < n; ++i)
        if (AsValue(Kind(Kid(t, i))) < 0) return -1;
      return want;
    case 4:
      return hasfmt && AsValue(Kind(Kid(t, 1))) == SQXCG_KNUM ? want : -1;
    case 8:
      return n == 2 && Kind(Kid(t, 1)) == SQXCG_KCHAR ? want : -1;
    case 16:
    case 32:
      return hasfmt && Kind(Kid(t, 1)) == SQXCG_KCHAR ? want : -1;
    default:
      return -1;
  }
}

// A scalar subquery whose call record generated code can suspend for: its
// kind by its type; its children (values passed in) are not entered.
int32_t SubqueryKind(const SQLOP* t) {
  const auto* call = static_cast<const SQSTEP*>(t->nodeinfo);
  if (!call || call->step != t) return -1;
  return t->type < 0 ? SQXCG_KNUM : t->type > 0 ? SQXCG_KCHAR : -1;
}

// An ANY or ALL comparison: its step answers true or false; its children
// (the values passed in) are not entered.
int32_t QuantifiedKind(const SQLOP* t) {
  const auto* call = static_cast<const SQSTEP*>(t->nodeinfo);
  return call && call->step == t ? SQXCG_KLOG : -1;
}

int32_t KindWalk::Kind(SQLOP* t) {
  if (!t) return -1;
  int32_t k = sqlisleaf(t->code)      ? LeafKind(t)
              : t->code == SQL_SUBC ? SubqueryKind(t)
              : t->code == SQL_SUBA ? QuantifiedKind(t)
                                    : Node(t);
  // A character result needs its length for its temporary.
  if (k == SQXCG_KCHAR && t->type <= 0 && t->code != SQL_LITC && t->code != SQL_SYM) k = -1;
  if (k >= 0) t->tag = (uint64_t)k;
  return k;
}

int32_t KindWalk::Same(SQLOP* t, int32_t from, bool values) {
  int32_t kind = 0;
  for (int32_t i = from; i < Narg(t); ++i) {
    int32_t k = Kind(Kid(t, i));
    if (k < 0) return -1;
    if (values) k = AsValue(k);
    if (kind && k != kind) return -1;
    kind = k;
  }
  return kind ? kind : -1;
}

int32_t KindWalk::Node(SQLOP* t) {
  const int code = t->code;
  const int32_t n = Narg(t);
  switch (code) {
    case SQL_LOR:
    case SQL_LAND:
    case SQL_LNOT:
      if (n < 1 || (code == SQL_LNOT && n != 1)) return -1;
      for (int32_t i = 0; i < n; ++i)
        if (Kind(Kid(t, i)) < 0) return -1;
      return SQXCG_KLOG;
    case SQL_ISNL:
    case SQL_NTNL:
      return n == 1 && Kind(Kid(t, 0)) >= 0 ? SQXCG_KLOG : -1;
    case SQL_EXST:
    case SQL_NEXS: {
      // Only whether the subquery gave a row counts, not its value.
      SQLOP* q = Kid(t, 0);
      const auto* call = q && q->code == SQL_SUBC ? static_cast<const SQSTEP*>(q->nodeinfo) : nullptr;
      if (n != 1 || !call || call->step != q) return -1;
      q->tag = SQXCG_KNUM;
      return SQXCG_KLOG;
    }
    case SQL_IN:
    case SQL_NIN: {
      if (n != 2) return -1;
      SQLOP* right = Kid(t, 1);
      if (right && right->code == SQL_SUBC) {
        // The subquery gets the left value and answers whether it is in.
        const auto* call = static_cast<const SQSTEP*>(right->nodeinfo);
        if (!call || call->step != right || AsValue(Kind(Kid(t, 0))) < 0) return -1;
        right->tag = SQXCG_KNUM;
        return SQXCG_KLOG;
      }
      if (ansi) return -1;
      const int32_t k = AsValue(Kind(Kid(t, 0)));
      const SQLOP* set = Kid(t, 1);
      if (k < 0 || !set || set->code != SQL_SET || Narg(set) < 1) return -1;
      // A long list stays with the interpreter, which finds the value by
      // binary search; compiled, it would be a chain of two comparisons
      // a value.
      if (Narg(set) > SQX_INSET_SCAN) return -1;
      const int lit = k == SQXCG_KNUM ? SQL_LITN : SQL_LITC;
      for (int32_t i = 0; i < Narg(set); ++i) {
        SQLOP* e = Kid(set, i);
        if (!e) return -1;
        if (e->code == lit) {
          if (Kind(e) < 0) return -1;
          continue;
        }
        if (e->code < SQL_RANB || e->code > SQL_RANN || Narg(e) != 2) return -1;
        SQLOP* lo = Kid(e, 0);
        SQLOP* hi = Kid(e, 1);
        if (!lo || !hi || lo->code != lit || hi->code != lit || Kind(lo) < 0 || Kind(hi) < 0)
          return -1;
      }
      return SQXCG_KLOG;
    }
    case SQL_INX:
    case SQL_NINX: {
      // A probe of one value: every key part takes it (a row value stays
      // interpreted).
      const SQLOP* lk = Kid(t, 1);
      const auto* plan = lk && lk->code == SQL_LKUP ? static_cast<const SQXLKUP*>(lk->nodeinfo) : nullptr;
      if (n != 2 || !plan || !plan->keyptr || !plan->perm || plan->keyptr->keyparts < 1) return -1;
      for (int32_t k = 0; k < plan->keyptr->keyparts; ++k)
        if (plan->perm[k].argid != 0) return -1;
      const SQLOP* v = Kid(t, 0);
      if (!v || v->code == SQL_CMPS) return -1;
      return AsValue(Kind(Kid(t, 0))) > 0 ? SQXCG_KLOG : -1;
    }
    case SQL_INXM:
    case SQL_NIXM: {
      // The probe reads the current row itself: the children are not
      // values of the routine and are not entered.
      const SQLOP* lk = Kid(t, 1);
      return n == 2 && lk && lk->code == SQL_LKUP && lk->nodeinfo ? SQXCG_KLOG : -1;
    }
    case SQL_BETW:
    case SQL_NBTW:
      return !ansi && n == 3 && Same(t, 0, true) > 0 ? SQXCG_KLOG : -1;
    case SQL_CEQ:
    case SQL_CNE:
    case SQL_CLT:
    case SQL_CLE:
    case SQL_CGT:
    case SQL_CGE:
      return !ansi && n == 2 && Same(t, 0, true) > 0 ? SQXCG_KLOG : -1;
    case SQL_LIKE:
    case SQL_NLKE:
      if (!sqlgetx(t)) return -1;  // no pattern holder
      [[fallthrough]];
    case SQL_CONT:
    case SQL_NCON:
    case SQL_SDX:
    case SQL_NSDX:
      return n == 2 && Same(t, 0, false) == SQXCG_KCHAR ? SQXCG_KLOG : -1;
    case SQL_AADD:
    case SQL_ASUB:
    case SQL_AMUL:
    case SQL_ADIV:
    case SQL_APOW:
      return n >= 2 && Same(t, 0, true) == SQXCG_KNUM ? SQXCG_KNUM : -1;
    case SQL_ANEG:
      return n == 1 && Same(t, 0, true) == SQXCG_KNUM ? SQXCG_KNUM : -1;
    case SQL_FCOA: {
      if (n < 1) return -1;
      const int32_t want = t->type < 0 ? SQXCG_KNUM : SQXCG_KCHAR;
      return Same(t, 0, t->type < 0) == want ? want : -1;
    }
    case SQL_CONC:
      return n >= 1 && t->type > 0 && Same(t, 0, false) == SQXCG_KCHAR ? SQXCG_KCHAR : -1;
    case SQL_MIN:
    case SQL_MAX: {
      if (n != 2) return -1;
      const int32_t want = t->type < 0 ? SQXCG_KNUM : SQXCG_KCHAR;
      const int32_t k0 = Kind(Kid(t, 0));
      const int32_t k1 = AsValue(Kind(Kid(t, 1)));
      return k0 == want && k1 == want && (want == SQXCG_KNUM || t->type > 0) ? want : -1;
    }
    case SQL_FLST:
      return Function(t);
    case SQL_SWIT: {
      // The value of the input the current row of a set operator came from.
      const int32_t want = t->type < 0 ? SQXCG_KNUM : SQXCG_KCHAR;
      return n == 2 && (want == SQXCG_KNUM || t->type > 0) && Same(t, 0, false) == want ? want : -1;
    }
    case SQL_CASE: {
      SQLOP* operand = Kid(t, 0);
      const bool has = operand && operand->code != SQL_NULL;
      if (n < 2 || (has && ansi)) return -1;
      const int32_t ok = has ? AsValue(Kind(operand)) : 0;
      if (has && ok < 0) return -1;
      int32_t kind = 0;
      for (int32_t i = 1; i < n; ++i) {
        SQLOP* w = Kid(t, i);
        if (!w || w->code != SQL_WHEN || Narg(w) != 2) return -1;
        SQLOP* cond = Kid(w, 0);
        if (!cond && i != n - 1) return -1;  // only the last WHEN may be the ELSE
        if (cond) {
          const int32_t kc = Kind(cond);
          if (kc < 0 || (has && AsValue(kc) != ok)) return -1;
        }
        const int32_t kv = AsValue(Kind(Kid(w, 1)));
        if (kv < 0 || (kind && kv != kind)) return -1;
        kind = kv;
        w->tag = (uint64_t)kv;
      }
      if (kind == SQXCG_KCHAR && t->type <= 0) return -1;
      return kind;
    }
    default:
      // An operator generated code does not take: the expression is left
      // to the interpreter.
      if (hsdebugbuild && ((gcb->opt.dbg & SQL_DBG_EXPR) || sqldbg(gcb, "codegen$")))
        xpslog("PMK: no cgen for %d, %.4s.", code, sqlcode(gcb, code));
      return -1;
  }
}

// ------------------------------------------------------------ conversions

// Wraps child i of t in a conversion node of `code` giving `kind`.
void Wrap(SQL_GCB* gcb, SQLOP* t, int32_t i, int code, int32_t kind) {
  SQLOP* k = Kid(t, i);
  SQLOP* w = sqlaloc(gcb, code);
  sqlset(gcb, w, -1, k);
  w->tag = (uint64_t)kind;
  w->type = -8;
  sqlset(gcb, t, i, w);
}

void MakeNum(SQL_GCB* gcb, SQLOP* t, int32_t i) {
  const SQLOP* k = Kid(t, i);
  if (k && KindOf(k) == SQXCG_KLOG) Wrap(gcb, t, i, SQL_LTON, SQXCG_KNUM);
}

void MakeLog(SQL_GCB* gcb, SQLOP* t, int32_t i) {
  const SQLOP* k = Kid(t, i);
  if (k && KindOf(k) != SQXCG_KLOG) Wrap(gcb, t, i, SQL_XTOL, SQXCG_KLOG);
}

// Inserts the conversions of an expression whose kind walk succeeded.
void Convert(SQL_GCB* gcb, SQLOP* t) {
  if (!t || sqlisleaf(t->code)) return;
  const int code = t->code;
  if (code == SQL_SET || code == SQL_SUBC || code == SQL_SUBA || code == SQL_LKUP || code == SQL_INXM ||
      code == SQL_NIXM)
    return;
  for (int32_t i = 0; i < Narg(t); ++i) Convert(gcb, Kid(t, i));
  const int32_t n = Narg(t);
  switch (code) {
    case SQL_LOR:
    case SQL_LAND:
    case SQL_LNOT:
      for (int32_t i = 0; i < n; ++i) MakeLog(gcb, t, i);
      break;
    case SQL_IN:
    case SQL_NIN:
    case SQL_INX:
    case SQL_NINX:
    case SQL_ISNL:
    case SQL_NTNL:
      MakeNum(gcb, t, 0);
      break;
    case SQL_MIN:
    case SQL_MAX:
    case SQL_FLST:
      for (int32_t i = 1; i < n; ++i)
        if (Kid(t, i)->code != SQL_FMT) MakeNum(gcb, t, i);
      break;
    case SQL_CASE: {
      const SQLOP* operand = Kid(t, 0);
      const bool has = operand && operand->code != SQL_NULL;
      if (has) MakeNum(gcb, t, 0);
      for (int32_t i = 1; i < n; ++i) {
        SQLOP* w = Kid(t, i);
        if (Kid(w, 0)) {
          if (has)
            MakeNum(gcb, w, 0);
          else
            MakeLog(gcb, w, 0);
        }
        MakeNum(gcb, w, 1);
      }
      break;
    }
    case SQL_ASGN:
      MakeNum(gcb, t, 1);
      break;
    default:
      if (Comparison(code) || code == SQL_BETW || code == SQL_NBTW || code == SQL_FCOA ||
          (code >= SQL_AADD && code <= SQL_APOW)) {
        bool wrapped = false;
        for (int32_t i = 0; i < n; ++i) {
          if (KindOf(Kid(t, i)) != SQXCG_KLOG) continue;
          MakeNum(gcb, t, i);
          wrapped = true;
        }
        if (wrapped && code != SQL_FCOA && (code < SQL_AADD || code > SQL_APOW)) t->type = -8;
      }
      break;
  }
}

// ------------------------------------------------------------ emission

// An operand: its object and how it is reached.
enum : int32_t { OP_PLAIN, OP_DEREF, OP_FIXED, OP_NOMISS };
struct Opnd {
  objloc obj;
  int32_t how;
  int32_t kind;
};

uint64_t Mod(const Opnd& o, int pos) {  // pos 0 a, 1 b, 2 r
  static constexpr uint64_t kDeref[3] = {WGADEREF, WGBDEREF, WGRDEREF};
  static constexpr uint64_t kFixed[3] = {WGAFIXED, WGBFIXED, WGRFIXED};
  static constexpr uint64_t kNomis[3] = {WGANOMIS, WGBNOMIS, 0};
  switch (o.how) {
    case OP_DEREF: return kDeref[pos];
    case OP_FIXED: return kFixed[pos];
    case OP_NOMISS: return kNomis[pos];
    default: return 0;
  }
}

int Type(const Opnd& o) { return o.kind == SQXCG_KCHAR ? WG_CHAR : WG_DOUBLE; }

// A zeroed block from the code-generation pool (statement memory, which
// unwinds the statement when exhausted, when the pool has none).
SQXCG_BLK* NewBlock(SQL_GCB* gcb, SQXCG* cg) {
  void* m = cg->pool ? xmalloc(cg->pool, sizeof(SQXCG_BLK), 0) : nullptr;
  if (!m) m = sqlmem(gcb, sizeof(SQXCG_BLK), 0);
  memset(m, 0, sizeof(SQXCG_BLK));
  return static_cast<SQXCG_BLK*>(m);
}

struct Emitter {
  SQL_GCB* gcb;
  SQSTEP* u;
  SQXCG* cg;
  VGSEGHD* x;
  const uint64_t* src;
  bool trace = false;  // the debug build's block trace (_EXPR or "codegen$")

  // A block after one of its visits ("pre", "post", "both").
  void Show(const char* when, const SQXCG_BLK* b) {
    if (!trace || !b) return;
    char bits[96] = "";
    static const struct {
      int64_t bit;
      const char* name;
    } kFlags[] = {{1, " LTRUE"}, {2, " LFALSE"}, {4, " LEXIT"}, {8, " L1"}, {16, " L2"}};
    if (b->early == SQXCG_ETRUE) strcat(bits, " ETRUE");
    if (b->early == SQXCG_EFALSE) strcat(bits, " EFALSE");
    for (const auto& f : kFlags)
      if (b->flags & f.bit) strcat(bits, f.name);
    char w4[8], n4[8];
    snprintf(w4, sizeof w4, "%-4s", when);
    snprintf(n4, sizeof n4, "%-4.4s", b->op ? sqlcode(gcb, b->op->code) : "NULL");
    xpslog("NOTE: CGBLK-%s for %s -- res=%p, t,f,x=%d,%d,%d bits=%s.", w4, n4,
           reinterpret_cast<void*>(b->res), (int)b->true_, (int)b->false_, (int)b->exit, bits);
  }

  void E(int op, int type, uint64_t mod, objloc a, objloc b, objloc r) {
    wgemit(x, op, type, mod, a, b, r);
  }
  objloc Label() {
    objloc o = 0;
    wgsegal(x, cg->seg.lab, WG_LABEL, 0, 1, &o);
    return o;
  }
  void Place(objloc l) { E(LABEL_, WG_LABEL, 0, 0, 0, l); }
  void Br(objloc l) { E(BR_, WG_LABEL, 0, 0, 0, l); }
  void Term(int rc) { E(TERM_, WG_INT, WGRLIT, 0, 0, Lit(rc)); }
  objloc NumTemp() {
    objloc o = 0;
    wgsegal(x, cg->seg.num, WG_DOUBLE, 8, 1, &o);
    return o;
  }
  objloc PtrTemp() {
    objloc o = 0;
    wgsegal(x, cg->seg.ppp, WG_PTR, 8, 1, &o);
    return o;
  }
  Opnd CharTemp(int len, bool varying) {
    objloc o = 0;
    wgsegal(x, cg->seg.chr, varying ? WG_CHARV : WG_CHAR, len > 0 ? len : 1, 1, &o);
    return Opnd{o, varying ? OP_PLAIN : OP_FIXED, SQXCG_KCHAR};
  }
  Opnd Temp(const SQLOP* t) {
    if (KindOf(t) == SQXCG_KCHAR) return CharTemp(t->type, false);
    return Opnd{NumTemp(), OP_PLAIN, SQXCG_KNUM};
  }
  // The result of an operator that hands on one of its values (a function,
  // CASE, COALESCE, MIN, MAX, a switch): a character result keeps the
  // current length of the value it takes, as the interpreter's does, and
  // is not padded to the node's declared length.
  Opnd Result(const SQLOP* t, SQXCG_BLK* b) {
    if (KindOf(t) != SQXCG_KCHAR) return Temp(t);
    b->flags |= 0x100;  // a varying result
    return CharTemp(t->type, true);
  }
  // Moves `from` into a result made by Result.
  void Take(const Opnd& to, const Opnd& from) {
    if (to.kind == SQXCG_KCHAR)
      E(MOV_, WG_CHAR, Mod(from, 0) | WGRVARY, from.obj, 0, to.obj);
    else
      Move(to, from);
  }
  // The empty string: the character value of a CASE without ELSE that no
  // WHEN took.
  Opnd Empty() {
    objloc o = 0;
    wgsegad(x, cg->seg.chr, " ", 0, WG_CHARV, 1, 1, &o);
    return Opnd{o, OP_PLAIN, SQXCG_KCHAR};
  }
  Opnd Blank() const { return Opnd{cg->obj.blank, OP_FIXED, SQXCG_KCHAR}; }
  Opnd Const(uint64_t o) const { return Opnd{o, OP_NOMISS, SQXCG_KNUM}; }

  SQXCG_BLK* Block(SQLOP* t, SQXCG_BLK* pb) {
    SQXCG_BLK* b = NewBlock(gcb, cg);
    b->op = t;
    b->pb = pb;
    t->nodeinfo = b;
    return b;
  }

  // A row value at `base` + off, of type 1 or 2 and `leng` bytes.
  Opnd RowValue(objloc base, int64_t off, int type, int leng) {
    if (type == 2) {
      // A descriptor of its own, pointed at the value before each use.
      auto* d = static_cast<X_STRING*>(sqlmem(gcb, sizeof(X_STRING), 0));
      d->maxlen = d->curlen = (int16_t)leng;
      objloc desc = 0, data = 0;
      wgdfobj(x, d, 0, &desc);
      wgdfobj(x, &d->data, 0, &data);
      E(ADDR_, WG_BYTE, WGBLIT, base, Lit(off), data);
      return Opnd{desc, OP_PLAIN, SQXCG_KCHAR};
    }
    if (leng == 8) {
      const objloc p = PtrTemp();
      E(ADDR_, WG_BYTE, WGBLIT, base, Lit(off), p);
      return Opnd{p, OP_DEREF, SQXCG_KNUM};
    }
    // A short stored number widened into a double.
    const objloc tmp = NumTemp();
    E(IPARM_, WG_LONG, WGBLIT | WGRLIT, base, Lit(off), Lit(leng));
    E(IPARM_, WG_LONG, WGAADDR | WGBLIT | WGRLIT, tmp, Lit(0), Lit(8));
    E(MOVEGEN_, WG_DOUBLE, 0, 0, 0, 0);
    return Opnd{tmp, OP_PLAIN, SQXCG_KNUM};
  }

  Opnd Address(SQLOP* t) {
    switch (t->code) {
      case SQL_LITN: {
        objloc o = 0;
        wgsegad(x, cg->seg.cnum, &t->u.nleaf.nbr, 8, WG_DOUBLE, 8, 1, &o);
        return Opnd{o, IsMissing(t->u.nleaf.nbr) ? OP_PLAIN : OP_NOMISS, SQXCG_KNUM};
      }
      case SQL_LITC: {
        // The empty string keeps its length 0, as the interpreter's.
        const int len = t->u.cleaf.leng;
        if (len <= 0) return Empty();
        objloc o = 0;
        wgsegad(x, cg->seg.chr, t->u.cleaf.c, len, WG_CHAR, len, 1, &o);
        return Opnd{o, OP_FIXED, SQXCG_KCHAR};
      }
      case SQL_SYM: {
        const SQLOC& d = t->u.symleaf.d;
        return RowValue(src[d.source], d.offset, d.type, d.leng);
      }
      default: {
        // An operator: its value in its block's result.
        auto* b = static_cast<SQXCG_BLK*>(t->nodeinfo);
        return Opnd{b->res, KindOf(t) == SQXCG_KCHAR && !(b->flags & 0x100) ? OP_FIXED : OP_PLAIN,
                    KindOf(t)};
      }
    }
  }

  // The value of node t as an operand.
  Opnd Value(SQLOP* t, SQXCG_BLK* pb);
  // Control flow of logical node t: early 1 jumps to T when true and falls
  // through when false, early 2 jumps to F when false and falls through
  // when true.
  void Cond(SQLOP* t, SQXCG_BLK* pb, int64_t early, objloc T, objloc F);

  void Move(const Opnd& to, const Opnd& from) {
    E(MOV_, Type(from), Mod(from, 0) | Mod(to, 2), from.obj, 0, to.obj);
  }
  // A branch to l when a op b (op one of the compare-and-branch opcodes).
  void Cmp(int op, const Opnd& a, const Opnd& b, objloc l) {
    E(op, Type(a), Mod(a, 0) | Mod(b, 1), a.obj, b.obj, l);
  }
  // The truth test of a support routine's result.
  void TestRc(int64_t early, objloc T, objloc F) {
    if (early == SQXCG_ETRUE)
      E(BT_, WG_INT, 0, cg->obj.dsfrc, 0, T);
    else
      E(BF_, WG_INT, 0, cg->obj.dsfrc, 0, F);
  }
  void Call(int slot, int type, objloc r) { E(FUNC_, type, 0, cg->obj.fnc[slot], 0, r); }
  void Parm(const Opnd& o) {
    E(PARM_, Type(o), Mod(o, 2), 0, 0, o.obj);
  }
  void Assign(SQLOP* a, SQXCG_BLK* pb);
  // Copies value v, with its type, into the value entry `val`.
  void LoadValue(VALSTACK* val, const Opnd& v) {
    objloc type = 0;
    wgdfobj(x, &val->type, 0, &type);
    if (v.kind == SQXCG_KNUM) {
      objloc o = 0;
      wgdfobj(x, &val->u.nbr, 0, &o);
      Move(Opnd{o, OP_PLAIN, SQXCG_KNUM}, v);
    } else {
      LitParm(&val->u.c);
      Parm(v);
      E(FUNC_, WG_VOID, 0, Extern(reinterpret_cast<void*>(sqxcgcarg)), 0, 0);
    }
    E(MOV_, WG_INT, WGALIT, Lit(v.kind == SQXCG_KNUM ? 1 : 2), 0, type);
  }
  Opnd Call(SQLOP* t, SQXCG_BLK* b);
  Opnd Subquery(SQLOP* t, SQXCG_BLK* pb, const Opnd* load = nullptr);
  // The no-rows word of a subquery operand, or 0.
  objloc NoRows(const SQLOP* t) {
    if (!t || t->code != SQL_SUBC) return 0;
    auto* cgsq = static_cast<SQXCG_SUBQ*>(sqlgetx(t));
    objloc o = 0;
    if (cgsq) wgdfobj(x, &cgsq->norows, 0, &o);
    return o;
  }
  void LitParm(const void* p) { E(PARM_, WG_LONG, WGRLIT, 0, 0, LitPtr(p)); }
  objloc Extern(void* fn) {
    objloc o = 0;
    wgintrn(x, fn, &o);
    return o;
  }
  // The control flow of logical node t, its block b, as Cond says.
  void Logical(SQLOP* t, SQXCG_BLK* b, int64_t early, objloc T, objloc F);
  // The control flow of each kind of logical node, as Logical's.
  using CondStep = void(SQLOP* t, SQXCG_BLK* b, int64_t early, objloc T, objloc F);
  CondStep AndCond, OrCond, TruthCond, NegatedCond, ExistsCond, NullCond, BetweenCond, InListCond, LookupCond,
      MatchCond, CompareCond;
};

// Compare-and-branch opcodes of CEQ to CGE: when the relation holds, when
// it fails.
constexpr int kCompop[12] = {BEQ_, BNE_, BLT_, BLE_, BGT_, BGE_, BNE_, BEQ_, BGE_, BGT_, BLE_, BLT_};

void Emitter::Cond(SQLOP* t, SQXCG_BLK* pb, int64_t early, objloc T, objloc F) {
  if (t->code == SQL_SUBA) {
    // The quantified comparison's step leaves its answer as a number; the
    // node keeps its call record, its block hangs in its subquery record.
    const Opnd v = Subquery(t, pb);
    if (early == SQXCG_ETRUE)
      E(BT_, WG_DOUBLE, 0, v.obj, 0, T);
    else
      E(BF_, WG_DOUBLE, 0, v.obj, 0, F);
    return;
  }
  SQXCG_BLK* b = Block(t, pb);
  b->early = early;
  b->true_ = T;
  b->false_ = F;
  Show("pre", b);
  Logical(t, b, early, T, F);
  Show("post", b);
}

void Emitter::Logical(SQLOP* t, SQXCG_BLK* b, int64_t early, objloc T, objloc F) {
  const int code = t->code;
  const bool et = early == SQXCG_ETRUE;
  switch (code) {
    case SQL_LNOT:
      Cond(Kid(t, 0), b, et ? SQXCG_EFALSE : SQXCG_ETRUE, F, T);
      return;
    case SQL_LAND:
      AndCond(t, b, early, T, F);
      return;
    case SQL_LOR:
      OrCond(t, b, early, T, F);
      return;
    case SQL_XTOL:
      TruthCond(t, b, early, T, F);
      return;
    case SQL_NTNL:
    case SQL_NBTW:
    case SQL_NIN:
    case SQL_NINX:
    case SQL_NIXM:
    case SQL_NLKE:
    case SQL_NCON:
    case SQL_NSDX:
      NegatedCond(t, b, early, T, F);
      return;
    case SQL_EXST:
    case SQL_NEXS:
      ExistsCond(t, b, early, T, F);
      return;
    case SQL_ISNL:
      NullCond(t, b, early, T, F);
      return;
    case SQL_BETW:
      BetweenCond(t, b, early, T, F);
      return;
    case SQL_IN:
      InListCond(t, b, early, T, F);
      return;
    case SQL_INX:
    case SQL_INXM:
      LookupCond(t, b, early, T, F);
      return;
    case SQL_LIKE:
    case SQL_CONT:
    case SQL_SDX:
      MatchCond(t, b, early, T, F);
      return;
    default:
      CompareCond(t, b, early, T, F);
      return;
  }
}

// AND: a false operand jumps to the false label, all true go on as true.
void Emitter::AndCond(SQLOP* t, SQXCG_BLK* b, int64_t early, objloc T, objloc F) {
  const int32_t n = Narg(t);
  const bool et = early == SQXCG_ETRUE;
  objloc f = F;
  if (!f) {
    f = b->false_ = Label();
    b->flags |= 2;
  }
  for (int32_t i = 0; i < n; ++i) Cond(Kid(t, i), b, SQXCG_EFALSE, 0, f);
  if (et) Br(T);
  if (b->flags & 2) Place(f);
}

// OR: a true operand jumps to the true label, all false go on as false.
void Emitter::OrCond(SQLOP* t, SQXCG_BLK* b, int64_t early, objloc T, objloc F) {
  const int32_t n = Narg(t);
  const bool et = early == SQXCG_ETRUE;
  objloc tr = T;
  if (!tr) {
    tr = b->true_ = Label();
    b->flags |= 1;
  }
  for (int32_t i = 0; i < n; ++i) Cond(Kid(t, i), b, SQXCG_ETRUE, tr, 0);
  if (!et) Br(F);
  if (b->flags & 1) Place(tr);
}

// A value taken as a truth: a number's own, a string's not being blank.
void Emitter::TruthCond(SQLOP* t, SQXCG_BLK* b, int64_t early, objloc T, objloc F) {
  const bool et = early == SQXCG_ETRUE;
  const Opnd v = Value(Kid(t, 0), b);
  if (v.kind == SQXCG_KNUM) {
    if (et)
      E(BT_, WG_DOUBLE, Mod(v, 0), v.obj, 0, T);
    else
      E(BF_, WG_DOUBLE, Mod(v, 0), v.obj, 0, F);
  } else if (et) {
    Cmp(BNE_, v, Blank(), T);
  } else {
    Cmp(BEQ_, v, Blank(), F);
  }
}

// The negated predicates: the positive one with the labels swapped.
void Emitter::NegatedCond(SQLOP* t, SQXCG_BLK* b, int64_t early, objloc T, objloc F) {
  const int code = t->code;
  const bool et = early == SQXCG_ETRUE;
  // The negated forms: the labels swapped.
  const int positive = code == SQL_NTNL   ? SQL_ISNL
                       : code == SQL_NBTW ? SQL_BETW
                       : code == SQL_NIN  ? SQL_IN
                       : code == SQL_NINX ? SQL_INX
                       : code == SQL_NIXM ? SQL_INXM
                       : code == SQL_NLKE ? SQL_LIKE
                       : code == SQL_NCON ? SQL_CONT
                                          : SQL_SDX;
  const int16_t keep = t->code;
  t->code = (int16_t)positive;
  Logical(t, b, et ? SQXCG_EFALSE : SQXCG_ETRUE, F, T);
  t->code = keep;
}

// EXISTS and NOT EXISTS: the subquery's no-rows word.
void Emitter::ExistsCond(SQLOP* t, SQXCG_BLK* b, int64_t early, objloc T, objloc F) {
  const int code = t->code;
  const bool et = early == SQXCG_ETRUE;
  Value(Kid(t, 0), b);
  const objloc nr = NoRows(Kid(t, 0));
  if (et == (code == SQL_EXST))
    E(BF_, WG_INT, 0, nr, 0, et ? T : F);
  else
    E(BT_, WG_INT, 0, nr, 0, et ? T : F);
}

// IS NULL: a missing number, a blank string.
void Emitter::NullCond(SQLOP* t, SQXCG_BLK* b, int64_t early, objloc T, objloc F) {
  const bool et = early == SQXCG_ETRUE;
  const Opnd v = Value(Kid(t, 0), b);
  if (v.kind == SQXCG_KNUM) {
    E(MISS_, WG_DOUBLE, Mod(v, 0), v.obj, 0, cg->obj.dsfrc);
    TestRc(early, T, F);
  } else if (et) {
    Cmp(BEQ_, v, Blank(), T);
  } else {
    Cmp(BNE_, v, Blank(), F);
  }
}

// BETWEEN, its bounds in either order.
void Emitter::BetweenCond(SQLOP* t, SQXCG_BLK* b, int64_t early, objloc T, objloc F) {
  const bool et = early == SQXCG_ETRUE;
  const Opnd v = Value(Kid(t, 0), b);
  const Opnd lo = Value(Kid(t, 1), b);
  const Opnd hi = Value(Kid(t, 2), b);
  // The bounds in either order.
  int len = 0;
  for (int32_t i = 1; i <= 2 && v.kind == SQXCG_KCHAR; ++i) {
    const SQLOP* k = Kid(t, i);
    const int l = k->code == SQL_LITC ? k->u.cleaf.leng : k->code == SQL_SYM ? k->u.symleaf.d.leng : k->type;
    if (l > len) len = l;
  }
  const Opnd mn = v.kind == SQXCG_KCHAR ? CharTemp(len, false) : Opnd{NumTemp(), OP_PLAIN, SQXCG_KNUM};
  const Opnd mx = v.kind == SQXCG_KCHAR ? CharTemp(len, false) : Opnd{NumTemp(), OP_PLAIN, SQXCG_KNUM};
  const objloc ordered = Label(), swapped = Label();
  Cmp(BGT_, lo, hi, swapped);
  Move(mn, lo);
  Move(mx, hi);
  Br(ordered);
  Place(swapped);
  Move(mn, hi);
  Move(mx, lo);
  Place(ordered);
  if (!et) {
    Cmp(BLT_, v, mn, F);
    Cmp(BGT_, v, mx, F);
  } else {
    const objloc m = Label();
    Cmp(BLT_, v, mn, m);
    Cmp(BGT_, v, mx, m);
    Br(T);
    Place(m);
  }
}

// IN a subquery or an ascending list of values and ranges.
void Emitter::InListCond(SQLOP* t, SQXCG_BLK* b, int64_t early, objloc T, objloc F) {
  const bool et = early == SQXCG_ETRUE;
  const Opnd v = Value(Kid(t, 0), b);
  if (Kid(t, 1)->code == SQL_SUBC) {
    const Opnd in = Subquery(Kid(t, 1), b, &v);
    if (et)
      E(BT_, WG_DOUBLE, 0, in.obj, 0, T);
    else
      E(BF_, WG_DOUBLE, 0, in.obj, 0, F);
    return;
  }
  objloc l1 = T, l2 = F;
  if (!et) {
    l1 = b->l1 = Label();
    b->flags |= 8;
  } else {
    l2 = b->l2 = Label();
    b->flags |= 16;
  }
  const SQLOP* set = Kid(t, 1);
  for (int32_t i = 0; i < Narg(set); ++i) {
    SQLOP* e = Kid(set, i);
    if (e->code == SQL_LITN || e->code == SQL_LITC) {
      const Opnd item = Address(e);
      Cmp(BEQ_, v, item, l1);
      Cmp(BLT_, v, item, l2);  // the set is ascending: nothing further can match
      continue;
    }
    const Opnd lo = Address(Kid(e, 0));
    const Opnd hi = Address(Kid(e, 1));
    const bool lowin = e->code == SQL_RANB || e->code == SQL_RANL;
    const bool highin = e->code == SQL_RANB || e->code == SQL_RANH;
    Cmp(lowin ? BLT_ : BLE_, v, lo, l2);
    Cmp(highin ? BLE_ : BLT_, v, hi, l1);
  }
  if (!et) Br(F);
  if (b->flags & 16)
    Place(l2);
  else if (b->flags & 8)
    Place(l1);
}

// IN through the lookup routines (one probe value, or several).
void Emitter::LookupCond(SQLOP* t, SQXCG_BLK* b, int64_t early, objloc T, objloc F) {
  const int code = t->code;
  if (code == SQL_INX) {
    // The probe value goes into a value entry of its own, which the
    // lookup reads as the first of its operands.
    auto* val = static_cast<VALSTACK*>(sqlmem(gcb, sizeof(VALSTACK), 0));
    LoadValue(val, Value(Kid(t, 0), b));
    LitParm(gcb);
    LitParm(val);
    E(PARM_, WG_LONG, WGRLIT, 0, 0, Lit(1));
    LitParm(t);
    Call(SQXCG_SQXLKUP, WG_INT, cg->obj.dsfrc);
  } else {
    LitParm(gcb);
    LitParm(u);
    LitParm(t);
    Call(SQXCG_SQXLKUPM, WG_INT, cg->obj.dsfrc);
  }
  // A probe that could not be made is the statement's error, never an
  // answer: the routine ends with it.
  const objloc answered = Label();
  E(BGE_, WG_INT, WGBLIT, cg->obj.dsfrc, Lit(0), answered);
  Term(SQX_RC_ERROR);
  Place(answered);
  TestRc(early, T, F);
}

// LIKE, CONTAINS and SOUNDS-LIKE through their support routines.
void Emitter::MatchCond(SQLOP* t, SQXCG_BLK* b, int64_t early, objloc T, objloc F) {
  const int code = t->code;
  const Opnd a = Value(Kid(t, 0), b);
  const Opnd p = Value(Kid(t, 1), b);
  if (code == SQL_LIKE) E(PARM_, WG_LONG, WGRLIT, 0, 0, LitPtr(t));
  Parm(a);
  Parm(p);
  Call(code == SQL_LIKE ? SQXCG_LIKEPAT : code == SQL_CONT ? SQXCG_CONTAINS : SQXCG_SOUNDSLIK,
       WG_INT, cg->obj.dsfrc);
  TestRc(early, T, F);
}

// The comparisons CEQ to CGE; no rows from a subquery makes them false.
void Emitter::CompareCond(SQLOP* t, SQXCG_BLK* b, int64_t early, objloc T, objloc F) {
  const int code = t->code;
  const bool et = early == SQXCG_ETRUE;
  // CEQ to CGE.  A subquery that gave no rows makes the comparison
  // false in either context.
  const Opnd a = Value(Kid(t, 0), b);
  const Opnd c = Value(Kid(t, 1), b);
  const int k = code - SQL_CEQ;
  objloc none = 0;
  for (int32_t i = 0; i < 2; ++i) {
    const objloc nr = NoRows(Kid(t, i));
    if (!nr) continue;
    if (!et) {
      E(BT_, WG_INT, 0, nr, 0, F);
      continue;
    }
    if (!none) {
      none = b->exit = Label();
      b->flags |= 4;
    }
    E(BT_, WG_INT, 0, nr, 0, none);
  }
  if (et)
    Cmp(kCompop[k], a, c, T);
  else
    Cmp(kCompop[k + 6], a, c, F);
  if (none) Place(none);
}

Opnd Emitter::Value(SQLOP* t, SQXCG_BLK* pb) {
  if (sqlisleaf(t->code)) return Address(t);
  if (t->code == SQL_SUBC) return Subquery(t, pb);
  SQXCG_BLK* b = Block(t, pb);
  const int code = t->code;
  const int32_t n = Narg(t);
  Opnd res{0, OP_PLAIN, KindOf(t)};
  switch (code) {
    case SQL_LTON: {
      res = Temp(t);
      const objloc tr = Label(), m = Label();
      Cond(Kid(t, 0), b, SQXCG_ETRUE, tr, 0);
      b->res = res.obj;  // the kid's blocks replaced nothing of ours
      Move(res, Const(cg->obj.zero));
      Br(m);
      Place(tr);
      Move(res, Const(cg->obj.one));
      Place(m);
      break;
    }
    case SQL_AADD:
    case SQL_ASUB:
    case SQL_AMUL:
    case SQL_ADIV: {
      res = Temp(t);
      const int op = code == SQL_AADD ? ADD_ : code == SQL_ASUB ? SUB_ : code == SQL_AMUL ? MUL_ : DIV_;
      Opnd acc = Value(Kid(t, 0), b);
      for (int32_t i = 1; i < n; ++i) {
        const Opnd v = Value(Kid(t, i), b);
        E(op, WG_DOUBLE, Mod(acc, 0) | Mod(v, 1), acc.obj, v.obj, res.obj);
        acc = res;
      }
      break;
    }
    case SQL_ANEG: {
      // A missing value keeps its code, as the interpreter's.
      res = Temp(t);
      const Opnd v = Value(Kid(t, 0), b);
      const objloc keep = Label();
      Move(res, v);
      E(MISS_, WG_DOUBLE, 0, res.obj, 0, cg->obj.dsfrc);
      E(BT_, WG_INT, 0, cg->obj.dsfrc, 0, keep);
      // Times -1 rather than 0 - x: minus zero stays the negation of zero.
      objloc minus = 0;
      const double m1 = -1.0;
      wgsegad(x, cg->seg.cnum, &m1, 8, WG_DOUBLE, 8, 1, &minus);
      E(MUL_, WG_DOUBLE, WGBNOMIS, res.obj, minus, res.obj);
      Place(keep);
      break;
    }
    case SQL_APOW: {
      // Right to left: a ** b ** c is a ** (b ** c).
      res = Temp(t);
      Opnd right = Value(Kid(t, n - 1), b);
      for (int32_t i = n - 2; i >= 0; --i) {
        const Opnd left = Value(Kid(t, i), b);
        Parm(left);
        Parm(right);
        E(PARM_, WG_AREA, 0, 0, 0, res.obj);
        Call(SQXCG_POW_XYR, WG_VOID, 0);
        right = res;
      }
      break;
    }
    case SQL_MIN:
    case SQL_MAX: {
      res = Result(t, b);
      const Opnd a = Value(Kid(t, 0), b);
      const Opnd c = Value(Kid(t, 1), b);
      const objloc keep = Label();
      Take(res, a);
      Cmp(code == SQL_MAX ? BGE_ : BLE_, res, c, keep);
      Take(res, c);
      Place(keep);
      break;
    }
    case SQL_CONC: {
      Opnd acc = Value(Kid(t, 0), b);
      if (n == 1) {
        res = CharTemp(t->type, true);
        E(MOV_, WG_CHAR, Mod(acc, 0) | WGRVARY, acc.obj, 0, res.obj);
      }
      for (int32_t i = 1; i < n; ++i) {
        const Opnd v = Value(Kid(t, i), b);
        res = CharTemp(t->type, true);
        E(CAT_, WG_CHAR, Mod(acc, 0) | Mod(v, 1) | WGRVARY, acc.obj, v.obj, res.obj);
        acc = res;
      }
      b->flags |= 0x100;  // a varying result
      break;
    }
    case SQL_FCOA: {
      res = Result(t, b);
      const objloc done = Label();
      for (int32_t i = 0; i + 1 < n; ++i) {
        const Opnd v = Value(Kid(t, i), b);
        const objloc take = Label(), next = Label();
        if (v.kind == SQXCG_KNUM) {
          E(BT_, WG_DOUBLE, Mod(v, 0), v.obj, 0, take);
          Cmp(BEQ_, v, Const(cg->obj.zero), take);  // zero is a value too
        } else {
          Cmp(BNE_, v, Blank(), take);
        }
        Br(next);
        Place(take);
        Take(res, v);
        Br(done);
        Place(next);
      }
      Take(res, Value(Kid(t, n - 1), b));
      Place(done);
      break;
    }
    case SQL_CASE: {
      res = Result(t, b);
      b->l2 = Label();
      SQLOP* operand = Kid(t, 0);
      const bool has = operand && operand->code != SQL_NULL;
      Opnd op{};
      if (has) op = Value(operand, b);
      bool otherwise = false;
      for (int32_t i = 1; i < n; ++i) {
        SQLOP* w = Kid(t, i);
        SQXCG_BLK* wb = Block(w, b);
        SQLOP* cond = Kid(w, 0);
        const objloc next = Label();
        if (!cond) {
          otherwise = true;
        } else if (has) {
          Cmp(BNE_, op, Value(cond, wb), next);
        } else {
          Cond(cond, wb, SQXCG_EFALSE, 0, next);
        }
        Take(res, Value(Kid(w, 1), wb));
        Br(b->l2);
        Place(next);
      }
      if (!otherwise)
        Take(res, res.kind == SQXCG_KCHAR ? Empty() : Opnd{cg->obj.missing, OP_PLAIN, SQXCG_KNUM});
      Place(b->l2);
      break;
    }
    case SQL_FLST:
      res = Call(t, b);
      break;
    case SQL_SWIT: {
      res = Result(t, b);
      b->l1 = Label();
      b->l2 = Label();
      objloc which = 0;
      wgdfobj(x, &u->swit_src, 0, &which);
      E(BT_, WG_INT, 0, which, 0, b->l1);
      Take(res, Value(Kid(t, 0), b));
      Br(b->l2);
      Place(b->l1);
      Take(res, Value(Kid(t, 1), b));
      Place(b->l2);
      break;
    }
    default:
      break;  // the kind walk let no other operator through
  }
  b->res = res.obj;
  Show("post", b);
  return Address(t);
}

// Runs a scalar subquery from the middle of the routine: the subquery is
// scheduled, the routine ends returning 3 with its resume address stored,
// and the executor continues it at R once the value and the no-rows word
// are loaded into the call's record.
Opnd Emitter::Subquery(SQLOP* t, SQXCG_BLK* pb, const Opnd* load) {
  auto* cgsq = static_cast<SQXCG_SUBQ*>(sqlmem(gcb, sizeof(SQXCG_SUBQ), 0));
  cgsq->val = static_cast<VALSTACK*>(sqlmem(gcb, sizeof(VALSTACK), 0));
  cgsq->valn = 1;
  SQXCG_BLK* b = NewBlock(gcb, cg);
  b->op = t;
  b->pb = pb;
  cgsq->blk = b;
  sqlsetx(t, cgsq);
  // The value the subquery looks for, with its type, in the value entry.
  if (load) LoadValue(cgsq->val, *load);
  LitParm(u);
  LitParm(t);
  LitParm(cgsq->val);
  Call(SQXCG_SQ_PROLOG, WG_VOID, 0);
  const objloc r = Label();
  objloc resume = 0;
  wgdfobj(x, &cgsq->resume, 0, &resume);
  E(MOV_, WG_LABEL, 0, r, 0, resume);
  Term(3);
  Place(r);
  objloc o = 0;
  const bool num = KindOf(t) == SQXCG_KNUM;
  wgdfobj(x, num ? static_cast<void*>(&cgsq->val->u.nbr) : static_cast<void*>(&cgsq->val->u.c), 0, &o);
  b->res = o;
  Show("both", b);
  return Opnd{o, OP_PLAIN, KindOf(t)};
}

Opnd Emitter::Call(SQLOP* t, SQXCG_BLK* b) {
  const int32_t n = Narg(t);
  SQLSYM* fnc = Kid(t, 0)->u.symleaf.sym;
  auto& fn = fnc->u.func;
  const Opnd res = Result(t, b);
  objloc outobj = 0;
  if (res.kind == SQXCG_KCHAR) wgdfobj(x, fn.res, 0, &outobj);
  if (fn.xftype == 1 || fn.xftype == 2) {
    u_igfptr entry{};
    if (xfxfp((long)fn.code, &entry) != 0) {
      xpslog("sqlcg: invalid func.code");
      wgfail(x, nullptr);  // the generation's jump buffer goes with the abort
      hsabort(WG_RC_NOTSUPP);
    }
    // The arguments are copied where the parameter block points, then the
    // function runs with its faults seen as a status.
    auto* h = static_cast<SQXCG_FN*>(sqlmem(gcb, sizeof(SQXCG_FN), 0));
    h->fnc = fnc;
    h->n = n - 1;
    h->num = static_cast<double*>(sqlmem(gcb, (int64_t)sizeof(double) * n, 0));
    h->chr = static_cast<X_STRING*>(sqlmem(gcb, (int64_t)sizeof(X_STRING) * n, 0));
    auto* par = static_cast<FNCPAR*>(fn.par);
    for (int32_t i = 1; i < n; ++i) {
      const Opnd v = Value(Kid(t, i), b);
      FNCARG& a = par->par[i];
      if (v.kind == SQXCG_KNUM) {
        objloc o = 0;
        wgdfobj(x, &h->num[i - 1], 0, &o);
        Move(Opnd{o, OP_PLAIN, SQXCG_KNUM}, v);
        a.loc.floc = &h->num[i - 1];
      } else {
        LitParm(&h->chr[i - 1]);
        Parm(v);
        E(FUNC_, WG_VOID, 0, Extern(reinterpret_cast<void*>(sqxcgcarg)), 0, 0);
        a.loc.tloc = reinterpret_cast<W_STRING*>(&h->chr[i - 1]);
      }
    }
    LitParm(h);
    if (res.kind == SQXCG_KNUM)
      E(PARM_, WG_AREA, 0, 0, 0, res.obj);
    else
      LitParm(fn.res);
    E(FUNC_, WG_INT, 0, Extern(reinterpret_cast<void*>(sqxcgfn)), 0, cg->obj.dsfrc);
  } else {
    const Opnd v = Value(Kid(t, 1), b);
    const SQLOP* fmt = Kid(t, 2);
    LitParm(gcb);
    LitParm(t);
    LitParm(fnc);
    if (fn.xftype != 8) LitParm(fmt);
    Parm(v);
    if (fn.xftype == 16)
      E(PARM_, WG_AREA, 0, 0, 0, res.obj);
    else
      LitParm(fn.res);
    const int slot = fn.xftype == 4 ? SQXCG_PUTNUM : fn.xftype == 8 ? SQXCG_OUTPUTCHAR
                   : fn.xftype == 16 ? SQXCG_INPUTNUM : SQXCG_INPUTCHAR;
    Call(slot, WG_INT, cg->obj.dsfrc);
  }
  if (res.kind == SQXCG_KCHAR) Take(res, Opnd{outobj, OP_PLAIN, SQXCG_KCHAR});
  return res;
}

void Emitter::Assign(SQLOP* a, SQXCG_BLK* pb) {
  SQXCG_BLK* b = Block(a, pb);
  const SQLOC& d = Kid(a, 0)->u.symleaf.d;
  const Opnd v = Value(Kid(a, 1), b);
  // The target's address comes from the step's own slot at run time.
  if (d.type == 2) {
    // The value blank-padded to the target's length, then moved.
    auto* stage = static_cast<X_STRING*>(sqlmem(gcb, sizeof(X_STRING), 0));
    stage->maxlen = stage->curlen = d.leng;
    stage->data = static_cast<char*>(sqlmem(gcb, d.leng, 0));
    objloc so = 0;
    wgdfobj(x, stage, 0, &so);
    Move(Opnd{so, OP_FIXED, SQXCG_KCHAR}, v);
    E(IPARM_, WG_LONG, WGALIT | WGBLIT | WGRLIT, LitPtr(stage->data), Lit(0), Lit(d.leng));
    E(IPARM_, WG_LONG, WGBLIT | WGRLIT, src[0], Lit(d.offset), Lit(d.leng));
    E(MOVEGEN_, WG_AREA, 0, 0, 0, 0);
    return;
  }
  if (d.leng == 8) {
    const objloc p = PtrTemp();
    E(ADDR_, WG_BYTE, WGBLIT, src[0], Lit(d.offset), p);
    E(MOV_, WG_DOUBLE, Mod(v, 0) | WGRDEREF, v.obj, 0, p);
    return;
  }
  const objloc tmp = NumTemp();
  Move(Opnd{tmp, OP_PLAIN, SQXCG_KNUM}, v);
  E(IPARM_, WG_LONG, WGAADDR | WGBLIT | WGRLIT, tmp, Lit(0), Lit(8));
  E(IPARM_, WG_LONG, WGBLIT | WGRLIT, src[0], Lit(d.offset), Lit(d.leng));
  E(MOVEGEN_, WG_DOUBLE, 0, 0, 0, 0);
}

// An assignment list the kind walk accepts: ASGN items storing a value of
// the target's kind into the step's own buffer.
int32_t ListKind(KindWalk* kw, SQLOP* list) {
  for (int32_t i = 0; i < Narg(list); ++i) {
    SQLOP* a = Kid(list, i);
    if (!a || a->code != SQL_ASGN || Narg(a) != 2) return -1;
    const SQLOP* target = Kid(a, 0);
    if (!target || target->code != SQL_SYM || LeafKind(target) < 0 || target->u.symleaf.d.source != 0)
      return -1;
    const int32_t want = target->u.symleaf.d.type == 1 ? SQXCG_KNUM : SQXCG_KCHAR;
    if (AsValue(kw->Kind(Kid(a, 1))) != want) return -1;
    a->tag = (uint64_t)want;
  }
  return Narg(list) > 0 ? 0 : -1;
}

}  // namespace

// The kind walk of one expression: its kind, or -1 when it holds a node,
// leaf or operand shape that generated code does not handle (nothing in
// the tree is changed then but the kinds in `tag`).
static int32_t cg_kind(SQL_GCB* gcb, SQSTEP* u, SQLOP* t) {
  (void)u;
  KindWalk kw{gcb, gcb->opt.ansimiss != 0};
  if (t && (t->code == SQL_ERLY || t->code == SQL_OBJE)) return ListKind(&kw, t);
  return kw.Kind(t);
}

namespace {

// A column or a literal.
bool Plain(const SQLOP* t) { return t && (t->code == SQL_SYM || t->code == SQL_LITN || t->code == SQL_LITC); }

// True when the routine of `t` (converted) only moves and compares values:
// assignments of columns and literals, comparisons of two of them (numbers
// compare with UCOMISD, which a missing value, a quiet NaN, does not make
// fault), and AND, OR and NOT of such comparisons.  Its code does no
// arithmetic and calls nothing that could fault.
bool NoFault(const SQLOP* t) {
  if (!t) return true;
  const int code = t->code;
  if (code == SQL_ERLY || code == SQL_OBJE || code == SQL_LAND || code == SQL_LOR || code == SQL_LNOT) {
    for (int32_t i = 0; i < Narg(t); ++i)
      if (!NoFault(Kid(t, i))) return false;
    return Narg(t) > 0;
  }
  if (code == SQL_ASGN) return Narg(t) == 2 && Kid(t, 0) && Kid(t, 0)->code == SQL_SYM && Plain(Kid(t, 1));
  if (Comparison(code)) return Narg(t) == 2 && Plain(Kid(t, 0)) && Plain(Kid(t, 1));
  return false;
}

}  // namespace

int32_t cg_emit(SQL_GCB* gcb, SQSTEP* u, SQLOP* cgen, SQXCG* cg, VGSEGHD* xgp, const uint64_t* src,
                int32_t step_i) {
  Emitter em{gcb, u, cg, xgp, src};
  SQXCG_THREAD* cgt = nullptr;
  cg_newthread(gcb, cg, &cgt);
  cgen->cg = cgt;
  if (cgt) cgt->nofault = NoFault(cgen) ? 1 : 0;
  em.trace = hsdebugbuild && ((gcb->opt.dbg & SQL_DBG_EXPR) || sqldbg(gcb, "codegen$"));
  if (em.trace) {
    xpslog("%n%nGenerate code for this puppy. Thread=%d.", cgt ? (int)cgt->thread : 0);
    sqltrep(gcb, cgen);
  }
  SQXCG_BLK* pseudo = NewBlock(gcb, cg);
  if (step_i < 4) {
    pseudo->true_ = em.Label();
    pseudo->false_ = em.Label();
    pseudo->early = SQXCG_ETRUE;
    em.Cond(cgen, pseudo, SQXCG_ETRUE, pseudo->true_, pseudo->false_);
    em.Place(pseudo->false_);
    em.Term(2);
    em.Place(pseudo->true_);
    em.Term(0);
    return 0;
  }
  for (int32_t i = 0; i < Narg(cgen); ++i) em.Assign(Kid(cgen, i), pseudo);
  em.Term(0);
  return 0;
}

int32_t cg_expr(SQL_GCB* gcb, SQSTEP* u, SQXCG* cg, VGSEGHD* xgp, const uint64_t* src) {
  SQLOP* t = u->step;
  if (!t || t->code == SQL_SINS) return 0;
  const int code = t->code;
  for (int32_t i : {2, 3, 5, 6}) {
    if ((i == 2 || i == 3) && (u->joinflag & 0x08)) continue;
    if (i == 3 && (code == SQL_UNIQ || code == SQL_AGGR || code == SQL_SORT || code == SQL_REPS))
      continue;
    SQLOP* child = Kid(t, i);
    if (!child || child->code == SQL_NULL || child->cg) continue;
    if (i >= 5 && child->code != SQL_ERLY && child->code != SQL_OBJE) continue;
    // The whole kind walk first; the tree changes only once it succeeded.
    if (cg_kind(gcb, u, child) < 0) continue;
    if (i >= 5) {
      for (int32_t k = 0; k < Narg(child); ++k) Convert(gcb, Kid(child, k));
    } else {
      Convert(gcb, child);
      if (KindOf(child) != SQXCG_KLOG) {
        Wrap(gcb, t, i, SQL_XTOL, SQXCG_KLOG);
        child = Kid(t, i);
      }
    }
    cg_emit(gcb, u, child, cg, xgp, src, i);
  }
  return 0;
}
