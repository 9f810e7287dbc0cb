// The row interpreter: the value and truth of a WHERE tree against one row
// (comparisons with the missing-value order, value lists, BETWEEN, LIKE,
// CONTAINS, SOUNDEX, IS NULL, arithmetic and power, concatenation, MIN and
// MAX, function calls, PUT and INPUT).  wh.h states the rules.
//
// Every working value lives on the calling thread's stack; the only writes
// into the tree are the per-node state of CONC, LIKE with a literal pattern
// and function calls, made on the first row (see wh.h for the threads), and
// the lookup of a value list, made once under a lock.
#include <fenv.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fnc.h"
#include "hsnls.h"
#include "vzmp.h"
#include "wh.h"
#include "xf.h"
#include "zstr.h"

namespace {

const uint64_t kDot = 0xFFFFFE0000000000ull;  // the standard missing value "."

// Outcomes each comparison accepts: CEQ, CNE, CLT, CLE, CGT, CGE.
const int cmpmask[6] = {2, 5, 1, 3, 4, 6};

struct Ctx {
  wh_env_t* env;
  int zul;
};

inline uint64_t Bits(double d) {
  uint64_t b;
  memcpy(&b, &d, 8);
  return b;
}

inline double FromBits(uint64_t b) {
  double d;
  memcpy(&d, &b, 8);
  return d;
}

inline double Dot() { return FromBits(kDot); }

inline bool IsMiss(double d) { return (Bits(d) >> 48) == 0xFFFF; }

// A NaN or infinity that is no missing value becomes "."; so every number
// the interpreter holds is finite or missing, and ordered compares of two
// non-missing numbers cannot trap.
inline double Sane(double d) {
  uint64_t b = Bits(d);
  if (((b >> 52) & 0x7FF) == 0x7FF && (b >> 48) != 0xFFFF) return Dot();
  return d;
}

// Missing rank: 0 for a number, 256 minus the kind byte for a missing value.
inline int Rank(double d) {
  uint64_t b = Bits(d);
  return (b >> 48) == 0xFFFF ? 256 - (int)((b >> 40) & 0xFF) : 0;
}

inline bool NumTrue(double d) {
  uint64_t b = Bits(d);
  return (b >> 48) != 0xFFFF && (b << 1) != 0;
}

bool ChrTrue(const char* c, int32_t l) {
  for (int32_t i = 0; i < l; i++)
    if (c[i] != ' ') return true;
  return false;
}

inline int CmpNum(double a, double b) {
  int ra = Rank(a), rb = Rank(b);
  // Without branches on the values: 1 below, 2 equal, 4 above.
  if (ra == 0 && rb == 0) return 1 << ((a >= b) + (a > b));
  if (ra == 0) return 4;
  if (rb == 0) return 1;
  return ra < rb ? 1 : ra == rb ? 2 : 4;
}

// The order of zstrcom (unsigned bytes, the shorter value padded with
// blanks) as an outcome.
inline int PadCmp(const char* a, int32_t la, const char* b, int32_t lb) {
  if (la < 0) la = 0;
  if (lb < 0) lb = 0;
  int32_t n = la < lb ? la : lb;
  const unsigned char* ua = (const unsigned char*)a;
  const unsigned char* ub = (const unsigned char*)b;
  int32_t i = 0;
  // Short values byte by byte in line, longer ones through memcmp.
  if (n <= 16) {
    for (; i < n; i++)
      if (ua[i] != ub[i]) return ua[i] < ub[i] ? 1 : 4;
  } else {
    int r = memcmp(a, b, (size_t)n);
    if (r != 0) return r < 0 ? 1 : 4;
    i = n;
  }
  const unsigned char* rest = (const unsigned char*)(la > lb ? a : b);
  for (int32_t m = la > lb ? la : lb; i < m; i++) {
    if (rest[i] != ' ') {
      bool below = rest[i] < ' ';
      // The longer value's byte against a blank.
      return (la > lb) == below ? 1 : 4;
    }
  }
  return 2;
}

inline int CmpChr(wh_env_t* env, const char* a, int32_t la, const char* b, int32_t lb) {
  hs_nlsenv_t* t = env ? env->targenv : nullptr;
  // The built-in environments compare as zstrcom does, done here in line.
  if (!t || !t->nls_strcom || t->nls_strcom == u_8bit_strcom || t->nls_strcom == u_sbcs_strcom ||
      t->nls_strcom == u_utf8_strcom)
    return PadCmp(a, la, b, lb);
  int r = t->nls_strcom(t, a, la, b, lb);
  return r < 0 ? 1 : r == 0 ? 2 : 4;
}

inline SQLOP* Child(SQLOP* n, int32_t i) {
  if (i >= n->u.node.narg) return nullptr;
  return i < SQL_NARG ? n->u.node.arg[i] : get_child(n, i);
}

inline void SetNum(SQLOP* r, double v) {
  r->code = SQL_LITN;
  r->u.nleaf.nbr = v;
}

inline void SetChr(SQLOP* r, const char* c, int32_t l) {
  r->code = SQL_LITC;
  r->u.cleaf.c = (char*)c;
  r->u.cleaf.leng = l;
}

// A value into the result node, copied into its `string` when it fits.
void CopyValue(SQLOP* r, const SQLOP* v) {
  if (v->code == SQL_LITN) {
    SetNum(r, v->u.nleaf.nbr);
    return;
  }
  const char* c = v->u.cleaf.c;
  int32_t l = v->u.cleaf.leng;
  if (l <= (int32_t)sizeof r->u.cleaf.string && l > 0) {
    memmove(r->u.cleaf.string, c, (size_t)l);
    c = r->u.cleaf.string;
  }
  SetChr(r, c, l);
}

// Floating-point work that may overflow or underflow runs with every trap
// masked; these give the flags it raised and put the thread's settings back.
struct FpHold {
  fenv_t env;
};
inline void FpEnter(FpHold* h) { feholdexcept(&h->env); }
inline int FpLeave(FpHold* h) {
  int raised = fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
  fesetenv(&h->env);
  return raised;
}

// A result that is not a normal number or zero is "." (operands are finite).
inline double Finished(double r) {
  uint64_t b = Bits(r);
  uint64_t e = (b >> 52) & 0x7FF;
  if (e == 0x7FF || (e == 0 && (b << 1) != 0)) return Dot();
  return r;
}

// a op b for finite operands, never trapping.  The fast path is taken when
// the exponents show that the result is a normal number or zero.
double Arith(int code, double a, double b) {
  uint64_t ba = Bits(a), bb = Bits(b);
  int ea = (int)((ba >> 52) & 0x7FF), eb = (int)((bb >> 52) & 0x7FF);
  bool za = (ba << 1) == 0, zb = (bb << 1) == 0;
  bool fast = false;
  switch (code) {
    case SQL_AADD:
    case SQL_ASUB:
      // Nonzero operands of at least 2^-969 and below 2^1022: a nonzero
      // result is at least one unit of the smaller one, and no sum overflows.
      fast = (za || (ea >= 54 && ea <= 2044)) && (zb || (eb >= 54 && eb <= 2044));
      break;
    case SQL_AMUL:
      fast = za || zb || (ea > 0 && eb > 0 && ea + eb - 2046 >= -1022 && ea + eb - 2046 <= 1021);
      break;
    case SQL_ADIV:
      fast = za || (ea > 0 && eb > 0 && ea - eb >= -1021 && ea - eb <= 1022);
      break;
  }
  if (fast) {
    switch (code) {
      case SQL_AADD:
        return a + b;
      case SQL_ASUB:
        return a - b;
      case SQL_AMUL:
        return a * b;
      default:
        return a / b;
    }
  }
  FpHold h;
  FpEnter(&h);
  volatile double va = a, vb = b, vr;
  switch (code) {
    case SQL_AADD:
      vr = va + vb;
      break;
    case SQL_ASUB:
      vr = va - vb;
      break;
    case SQL_AMUL:
      vr = va * vb;
      break;
    default:
      vr = va / vb;
      break;
  }
  double r = vr;
  if (FpLeave(&h)) return Dot();
  return Finished(r);
}

hs_int32_t Eval(const Ctx& x, SQLOP* n, const char* rec, SQLOP* res, int* truth);

// Leaf operands, read without a nested call: a literal, or a column of the
// row (a number shorter than 8 bytes widened).  False for any other child.
inline bool NumLeaf(const SQLOP* c, const char* rec, double* v) {
  if (c->code == SQL_LITN) {
    *v = Sane(c->u.nleaf.nbr);
    return true;
  }
  if (c->code == SQL_NAME && c->type < 0 && rec) {
    const char* p = rec + c->u.vleaf.offset;
    double d;
    if (c->type == -8)
      memcpy(&d, p, 8);
    else
      zfpad(p, -c->type, &d);
    *v = Sane(d);
    return true;
  }
  return false;
}

inline bool ChrLeaf(const SQLOP* c, const char* rec, const char** p, int32_t* l) {
  if (c->code == SQL_LITC) {
    *p = c->u.cleaf.c;
    *l = c->u.cleaf.leng;
    return true;
  }
  if (c->code == SQL_NAME && c->type >= 0 && rec) {
    *p = rec + c->u.vleaf.offset;
    *l = c->type;
    return true;
  }
  return false;
}

// Any other numeric operand, evaluated into the scratch node `tmp`; a
// character value is ".".
__attribute__((noinline)) hs_int32_t NumOther(const Ctx& x, SQLOP* c, const char* rec, SQLOP* tmp,
                                              double* v) {
  if (!c || (c->code == SQL_NAME && !rec)) return WH_RC_INVALID;  // a column without a row
  int t;
  hs_int32_t rc = Eval(x, c, rec, tmp, &t);
  if (rc != 0) return rc;
  *v = tmp->code == SQL_LITN ? Sane(tmp->u.nleaf.nbr) : Dot();
  return 0;
}

// Any other character operand; a numeric value is the empty string.
__attribute__((noinline)) hs_int32_t ChrOther(const Ctx& x, SQLOP* c, const char* rec, SQLOP* tmp,
                                              const char** p, int32_t* l) {
  if (!c || (c->code == SQL_NAME && !rec)) return WH_RC_INVALID;
  int t;
  hs_int32_t rc = Eval(x, c, rec, tmp, &t);
  if (rc != 0) return rc;
  if (tmp->code == SQL_LITC) {
    *p = tmp->u.cleaf.c;
    *l = tmp->u.cleaf.leng;
  } else {
    *p = "";
    *l = 0;
  }
  return 0;
}

// A numeric operand: a leaf read directly, any other child evaluated.
inline hs_int32_t NumOp(const Ctx& x, SQLOP* c, const char* rec, SQLOP* tmp, double* v) {
  if (c && NumLeaf(c, rec, v)) return 0;
  return NumOther(x, c, rec, tmp, v);
}

// A character operand.
inline hs_int32_t ChrOp(const Ctx& x, SQLOP* c, const char* rec, SQLOP* tmp, const char** p,
                        int32_t* l) {
  if (c && ChrLeaf(c, rec, p, l)) return 0;
  return ChrOther(x, c, rec, tmp, p, l);
}

// Comparison nodes: the outcome against the code's mask.
inline __attribute__((always_inline)) hs_int32_t Compare(const Ctx& x, SQLOP* n, const char* rec,
                                                         int* truth) {
  if (n->u.node.narg < 2) return WH_RC_INVALID;
  SQLOP* a = n->u.node.arg[0];
  SQLOP* b = n->u.node.arg[1];
  if (!a || !b) return WH_RC_INVALID;
  SQLOP t1, t2;
  int out;
  hs_int32_t rc;
  if (a->type < 0) {
    double va, vb;
    if ((rc = NumOp(x, a, rec, &t1, &va)) != 0 || (rc = NumOp(x, b, rec, &t2, &vb)) != 0) return rc;
    out = CmpNum(va, vb);
  } else {
    const char *pa, *pb;
    int32_t la, lb;
    if ((rc = ChrOp(x, a, rec, &t1, &pa, &la)) != 0 || (rc = ChrOp(x, b, rec, &t2, &pb, &lb)) != 0)
      return rc;
    if (n->code >= SQL_CTEQ) {
      if (la > lb) la = lb;
      lb = la;
    }
    out = CmpChr(x.env, pa, la, pb, lb);
  }
  int m = cmpmask[n->code >= SQL_CTEQ ? n->code - SQL_CTEQ : n->code - SQL_CEQ];
  *truth = (out & m) != 0;
  return 0;
}

inline double SetNumAt(SQLOP* s, int32_t i) { return Sane(((const double*)s->u.setleaf.p)[i]); }

// The lookup of a value list (a SET node's tmpptr, made at its first row
// and freed with the node): its numbers, or its character literals, each
// in order; `kind` 0 when the list is scanned instead (it holds ranges,
// value sets or both kinds).  Numbers get one for a long list only.  A
// list of character literals, of any length, also keeps its members without their
// trailing blanks (under the blank-padded order two values are equal
// exactly when they are once those are cut), each with its hash, and an
// open-addressed table of them: an equal test needs no order, a member of
// another length is passed over without reading its bytes, and a long list
// is one hash probe.  A short list of character literals also keeps its
// members blank-padded to the width of the value it was first made for
// (the column's): a value of that width is then one member's bytes
// exactly, compared at a fixed length.
struct SetLookup {
  int32_t kind;  // 0 scan, 1 numbers, 2 character literals
  int32_t n;
  double* num;
  const SQLOP** chr;
  int32_t* cutlen;     // kind 2: each member's length without trailing blanks
  uint64_t* hash;      // kind 2: the hash of each cut member
  int32_t* slots;      // kind 2, long lists: member index + 1, or 0 for a free slot
  uint32_t slotmask;   // slots - 1 (a power of two, at least twice n)
  bool ascending;      // the list's own order never descends
  bool plain;          // kind 1: no member is a missing value
  int32_t padw;        // kind 2, short lists: the width of `pad`'s members, or 0 for none
  char* pad;           // n members of padw bytes, each padded with blanks (a member
                       // longer than padw without its trailing blanks has cutlen > padw)
};
// The widest value whose list keeps padded members.
constexpr int32_t kPadAtMost = 256;
constexpr int32_t kScanAtMost = 16;
// Up to this many members an equal test looks at each in turn.
constexpr int32_t kChrScanAtMost = 8;
constexpr int32_t kNumScanAtMost = 8;

// The slot of a number in a numbers' slot table: its bits, zero of either
// sign as +0 (the two are equal), mixed so that the low bits of the slot
// depend on every bit (a whole number's low bits are all zero).
inline uint32_t NumSlot(double d, uint32_t mask) {
  uint64_t h = d == 0.0 ? 0 : Bits(d);
  h = (h ^ (h >> 31)) * 0x9E3779B97F4A7C15ull;
  return (uint32_t)(h ^ (h >> 32)) & mask;
}

// The length of a character value without its trailing blanks.
inline int32_t CutLen(const char* p, int32_t l) {
  if (l <= 0 || p[l - 1] != ' ') return l > 0 ? l : 0;
  while (l >= 8) {
    uint64_t w;
    memcpy(&w, p + l - 8, 8);
    if (w != 0x2020202020202020ull) break;
    l -= 8;
  }
  while (l > 0 && p[l - 1] == ' ') l--;
  return l;
}

// Whether the n bytes at a and b are the same: values of 8 to 16 bytes
// as two words each (overlapping), reading no byte past the n.
inline bool SameBytes(const char* a, const char* b, int32_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t a0, b0, a1, b1;
    memcpy(&a0, a, 8);
    memcpy(&b0, b, 8);
    memcpy(&a1, a + n - 8, 8);
    memcpy(&b1, b + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  return memcmp(a, b, (size_t)n) == 0;
}

inline uint64_t CutHash(const char* p, int32_t l) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (int32_t i = 0; i < l; i++) h = (h ^ (unsigned char)p[i]) * 0x100000001b3ull;
  return h ^ (h >> 29);
}

// The read's evaluation threads share the tree: the first to need a list's
// lookup makes it under this lock and publishes it whole.
pthread_mutex_t gLookupMade = PTHREAD_MUTEX_INITIALIZER;

const SetLookup* MakeLookup(SQLOP* set, int32_t width);

// `least`: the fewest members for which the lookup pays (a shorter list
// is scanned, and its lookup not made); `width`: the width of the values
// a character list is tested with (0 unknown).
const SetLookup* LookupOf(SQLOP* set, int32_t least = kScanAtMost + 1, int32_t width = 0) {
  if (set->code != SQL_SET || set->u.node.narg < least) return nullptr;
  if (void* made = __atomic_load_n(&set->tmpptr, __ATOMIC_ACQUIRE)) return (const SetLookup*)made;
  pthread_mutex_lock(&gLookupMade);
  const SetLookup* l = (const SetLookup*)__atomic_load_n(&set->tmpptr, __ATOMIC_ACQUIRE);
  if (!l) l = MakeLookup(set, width);
  pthread_mutex_unlock(&gLookupMade);
  return l;
}

// Makes and publishes the lookup of `set` (null, scanned, when there is
// no memory for it).
const SetLookup* MakeLookup(SQLOP* set, int32_t width) {
  const int32_t n = set->u.node.narg;
  int32_t kind = 0;
  for (int32_t i = 0; i < n; i++) {
    const SQLOP* m = Child(set, i);
    const int32_t k = !m ? -1 : m->code == SQL_LITN ? 1 : m->code == SQL_LITC ? 2 : -1;
    if (k < 0 || (kind && k != kind)) {
      kind = 0;
      break;
    }
    kind = k;
  }
  // The slot table of a long list (a list too long for one is looked at
  // member by member, as a short one).
  uint32_t nslots = 0;
  if (((kind == 2 && n > kChrScanAtMost) || (kind == 1 && n > kNumScanAtMost)) && n <= (1 << 26)) {
    nslots = 16;
    while (nslots < 2u * (uint32_t)n) nslots *= 2;
  }
  // One block (freed as one): the members, then for characters their cut
  // lengths, hashes and the slot table.
  const size_t each = kind == 1   ? sizeof(double)
                      : kind == 2 ? sizeof(SQLOP*) + sizeof(uint64_t) + sizeof(int32_t)
                                  : 0;
  const int32_t padw = kind == 2 && !nslots && width > 0 && width <= kPadAtMost ? width : 0;
  SetLookup* l = (SetLookup*)calloc(1, sizeof(SetLookup) + each * (size_t)n + sizeof(int32_t) * (size_t)nslots +
                                           (size_t)padw * (size_t)n);
  if (!l) return nullptr;  // scanned
  if (kind == 1) {
    l->num = (double*)(l + 1);
    l->ascending = true;
    l->plain = true;
    for (int32_t i = 0; i < n; i++) {
      l->num[i] = Sane(Child(set, i)->u.nleaf.nbr);
      if (IsMiss(l->num[i])) l->plain = false;
      if (i > 0 && CmpNum(l->num[i - 1], l->num[i]) == 4) l->ascending = false;
    }
    std::sort(l->num, l->num + n, [](double a, double b) { return CmpNum(a, b) == 1; });
    // A list of numbers only gets its slot table (a list with a missing
    // member is searched in order).
    if (nslots && l->plain) {
      l->slots = (int32_t*)(l->num + n);
      l->slotmask = nslots - 1;
      for (int32_t i = 0; i < n; i++) {
        uint32_t at = NumSlot(l->num[i], l->slotmask);
        while (l->slots[at]) at = (at + 1) & l->slotmask;
        l->slots[at] = i + 1;
      }
    }
  } else if (kind == 2) {
    l->chr = (const SQLOP**)(l + 1);
    l->hash = (uint64_t*)(l->chr + n);
    l->cutlen = (int32_t*)(l->hash + n);
    for (int32_t i = 0; i < n; i++) l->chr[i] = Child(set, i);
    l->ascending = true;
    for (int32_t i = 1; i < n && l->ascending; i++)
      l->ascending = PadCmp(l->chr[i - 1]->u.cleaf.c, l->chr[i - 1]->u.cleaf.leng, l->chr[i]->u.cleaf.c,
                            l->chr[i]->u.cleaf.leng) != 4;
    std::sort(l->chr, l->chr + n, [](const SQLOP* a, const SQLOP* b) {
      return PadCmp(a->u.cleaf.c, a->u.cleaf.leng, b->u.cleaf.c, b->u.cleaf.leng) == 1;
    });
    for (int32_t i = 0; i < n; i++) {
      const int32_t len = l->chr[i]->u.cleaf.leng;
      l->cutlen[i] = len > 0 && l->chr[i]->u.cleaf.c ? CutLen(l->chr[i]->u.cleaf.c, len) : 0;
      l->hash[i] = CutHash(l->chr[i]->u.cleaf.c, l->cutlen[i]);
    }
    if (nslots) {
      l->slots = l->cutlen + n;
      l->slotmask = nslots - 1;
      for (int32_t i = 0; i < n; i++) {
        uint32_t at = (uint32_t)l->hash[i] & l->slotmask;
        while (l->slots[at]) at = (at + 1) & l->slotmask;
        l->slots[at] = i + 1;
      }
    }
    if (padw) {
      l->padw = padw;
      l->pad = (char*)(l->cutlen + n);
      for (int32_t i = 0; i < n; i++) {
        char* at = l->pad + (size_t)i * (size_t)padw;
        memset(at, ' ', (size_t)padw);
        if (l->cutlen[i] <= padw && l->cutlen[i] > 0) memcpy(at, l->chr[i]->u.cleaf.c, (size_t)l->cutlen[i]);
      }
    }
  }
  l->kind = kind;
  l->n = kind ? n : 0;
  __atomic_store_n(&set->tmpptr, (void*)l, __ATOMIC_RELEASE);
  return l;
}

// Whether the environment compares character values as PadCmp does.
inline bool PlainOrder(wh_env_t* env) {
  hs_nlsenv_t* t = env ? env->targenv : nullptr;
  return !t || !t->nls_strcom || t->nls_strcom == u_8bit_strcom || t->nls_strcom == u_sbcs_strcom ||
         t->nls_strcom == u_utf8_strcom;
}

// Numeric value lists: the search stops at the first member above the value.
hs_int32_t NumIn(const Ctx& x, SQLOP* arg, SQLOP* set, const char* rec, int* resp) {
  *resp = 0;
  if (!set) return WH_RC_INVALID;
  SQLOP tmp;
  double v;
  hs_int32_t rc = NumOp(x, arg, rec, &tmp, &v);
  if (rc != 0) return rc;
  const SetLookup* l = LookupOf(set, 1);
  // A number against a list of numbers only, which the walk below would
  // search to its end or to the first member above the value: found when
  // a member equals it.  So when the list never descends; a long list is
  // always looked up so.  Without missing values an equal test is the
  // plain one (numbers compare exactly, the two zeros alike).
  if (l && l->kind == 1 && l->plain && !IsMiss(v) && (l->ascending || l->n > kScanAtMost)) {
    if (!l->slots) {
      for (int32_t i = 0; i < l->n; i++)
        if (l->num[i] == v) {
          *resp = 1;
          return 0;
        }
      return 0;
    }
    for (uint32_t at = NumSlot(v, l->slotmask); l->slots[at]; at = (at + 1) & l->slotmask)
      if (l->num[l->slots[at] - 1] == v) {
        *resp = 1;
        return 0;
      }
    return 0;
  }
  // A long list with a missing value in it or as the value: its members
  // in order, searched by the full comparison.
  if (l && l->kind == 1 && l->n > kScanAtMost) {
    const double* at =
        std::lower_bound(l->num, l->num + l->n, v, [](double e, double w) { return CmpNum(e, w) == 1; });
    *resp = at != l->num + l->n && CmpNum(v, *at) == 2;
    return 0;
  }
  int32_t n = set->code > SQL_LFHI ? set->u.node.narg : 0;
  for (int32_t i = 0; i < n; i++) {
    SQLOP* m = Child(set, i);
    if (!m) return WH_RC_INVALID;
    switch (m->code) {
      case SQL_LITN: {
        int c = CmpNum(v, Sane(m->u.nleaf.nbr));
        if (c == 2) {
          *resp = 1;
          return 0;
        }
        if (c == 1) return 0;
        break;
      }
      case SQL_SETN: {
        if (!m->u.setleaf.p) break;
        for (int32_t k = 0; k < m->u.setleaf.num; k++) {
          int c = CmpNum(v, SetNumAt(m, k));
          if (c == 2) {
            *resp = 1;
            return 0;
          }
          if (c == 1) return 0;
        }
        break;
      }
      case SQL_RANB:
      case SQL_RANL:
      case SQL_RANH:
      case SQL_RANN: {
        if (m->u.node.narg < 2) return WH_RC_INVALID;
        SQLOP t1, t2;
        double lo, hi;
        if ((rc = NumOp(x, m->u.node.arg[0], rec, &t1, &lo)) != 0) return rc;
        int c = CmpNum(v, lo);
        if (c == 1 || (c == 2 && (m->code == SQL_RANH || m->code == SQL_RANN))) return 0;
        if ((rc = NumOp(x, m->u.node.arg[1], rec, &t2, &hi)) != 0) return rc;
        c = CmpNum(v, hi);
        if (c == 1 || (c == 2 && (m->code == SQL_RANB || m->code == SQL_RANH))) {
          *resp = 1;
          return 0;
        }
        break;
      }
      default:
        break;
    }
  }
  return 0;
}

// Character value lists; `trunc` compares on the shorter length and takes
// only literal members.
hs_int32_t ChrIn(const Ctx& x, SQLOP* arg, SQLOP* set, const char* rec, bool trunc, int* resp) {
  *resp = 0;
  if (!set) return WH_RC_INVALID;
  SQLOP tmp;
  const char* v;
  int32_t lv;
  hs_int32_t rc = ChrOp(x, arg, rec, &tmp, &v, &lv);
  if (rc != 0) return rc;
  bool stop = x.zul && !(set->nodeflags & WH_NF_UNORDERED);
  // A list of literals under the built-in order: found when a member
  // equals the value once both lose their trailing blanks.  That is what
  // the walk below finds when it does not stop at a larger member, or
  // when no member is larger than one after it; a long list is always
  // looked up so.
  if (!trunc && PlainOrder(x.env)) {
    const SetLookup* l = LookupOf(set, 1, lv > 0 && v ? lv : 0);
    if (l && l->kind == 2 && (!stop || l->ascending || l->n > kScanAtMost)) {
      if (lv < 0 || !v) lv = 0;
      if (l->padw && lv == l->padw) {
        // The value is a member when its bytes are the member's padded
        // ones (a member longer than the value without its blanks is none).
        const char* p = l->pad;
        for (int32_t i = 0; i < l->n; i++, p += lv) {
          if (l->cutlen[i] > lv || p[0] != v[0] || !SameBytes(p, v, lv)) continue;
          *resp = 1;
          return 0;
        }
        return 0;
      }
      if (!l->slots) {
        // A member of m bytes (its last one no blank) is the value when
        // the value starts with it and has only blanks after.
        for (int32_t i = 0; i < l->n; i++) {
          const int32_t m = l->cutlen[i];
          if (m > lv) continue;
          const char* c = l->chr[i]->u.cleaf.c;
          if (m > 0 && (c[0] != v[0] || memcmp(c, v, (size_t)m) != 0)) continue;
          if (CutLen(v + m, lv - m) == 0) {
            *resp = 1;
            return 0;
          }
        }
        return 0;
      }
      const int32_t cut = CutLen(v, lv);
      const uint64_t h = CutHash(v, cut);
      for (uint32_t at = (uint32_t)h & l->slotmask; l->slots[at]; at = (at + 1) & l->slotmask) {
        const int32_t i = l->slots[at] - 1;
        if (l->hash[i] == h && l->cutlen[i] == cut &&
            (cut == 0 || memcmp(l->chr[i]->u.cleaf.c, v, (size_t)cut) == 0)) {
          *resp = 1;
          return 0;
        }
      }
      return 0;
    }
  }
  int32_t n = set->code > SQL_LFHI ? set->u.node.narg : 0;
  for (int32_t i = 0; i < n; i++) {
    SQLOP* m = Child(set, i);
    if (!m) return WH_RC_INVALID;
    if (trunc && m->code != SQL_LITC) return 0;
    switch (m->code) {
      case SQL_LITC: {
        int32_t la = lv, lb = m->u.cleaf.leng;
        if (trunc) {
          if (la > lb) la = lb;
          lb = la;
        }
        int c = CmpChr(x.env, v, la, m->u.cleaf.c, lb);
        if (c == 2) {
          *resp = 1;
          return 0;
        }
        if (c == 1 && stop) return 0;
        break;
      }
      case SQL_SETC: {
        const char* p = (const char*)m->u.setleaf.p;
        int32_t w = m->u.setleaf.len;
        if (!p || w < 0) break;
        for (int32_t k = 0; k < m->u.setleaf.num; k++) {
          const char* s = p + (int64_t)k * (w + 1);
          int32_t l = (int32_t)strnlen(s, (size_t)w);
          int c = CmpChr(x.env, v, lv, s, l);
          if (c == 2) {
            *resp = 1;
            return 0;
          }
          if (c == 1 && stop) return 0;
        }
        break;
      }
      case SQL_RANB:
      case SQL_RANL:
      case SQL_RANH:
      case SQL_RANN: {
        if (m->u.node.narg < 2) return WH_RC_INVALID;
        SQLOP t1, t2;
        const char *lo, *hi;
        int32_t llo, lhi;
        if ((rc = ChrOp(x, m->u.node.arg[0], rec, &t1, &lo, &llo)) != 0) return rc;
        int c = CmpChr(x.env, v, lv, lo, llo);
        if (c == 1 || (c == 2 && (m->code == SQL_RANH || m->code == SQL_RANN))) {
          if (stop) return 0;
          break;
        }
        if ((rc = ChrOp(x, m->u.node.arg[1], rec, &t2, &hi, &lhi)) != 0) return rc;
        c = CmpChr(x.env, v, lv, hi, lhi);
        if (c == 1 || (c == 2 && (m->code == SQL_RANB || m->code == SQL_RANH))) {
          *resp = 1;
          return 0;
        }
        break;
      }
      default:
        break;
    }
  }
  return 0;
}

hs_int32_t InNode(const Ctx& x, SQLOP* n, const char* rec, int* truth) {
  if (n->u.node.narg < 2) return WH_RC_INVALID;
  SQLOP* a = n->u.node.arg[0];
  SQLOP* s = n->u.node.arg[1];
  if (!a || !s) return WH_RC_INVALID;
  int found = 0;
  hs_int32_t rc;
  if (n->code == SQL_TIN || n->code == SQL_TNIN)
    rc = ChrIn(x, a, s, rec, true, &found);
  else if (a->type < 0)
    rc = NumIn(x, a, s, rec, &found);
  else
    rc = ChrIn(x, a, s, rec, false, &found);
  if (rc != 0) return rc;
  *truth = (n->code == SQL_IN || n->code == SQL_TIN) ? found : !found;
  return 0;
}

// The string manager of the target environment, when it has one.
hs_int32_t Manager(const Ctx& x, QKNLS_SM_S** sm) {
  *sm = nullptr;
  hs_nlsenv_t* t = x.env ? x.env->targenv : nullptr;
  if (!t) return 0;
  QKNLS_SM_S* m = __atomic_load_n(&t->nlssm, __ATOMIC_ACQUIRE);
  if (!m && t->nls_getsm) {
    hs_int32_t rc = t->nls_getsm(t, &m);
    if (rc < 0) return rc;
  }
  *sm = m;
  return 0;
}

hs_int32_t Like(const Ctx& x, SQLOP* n, const char* rec, int* truth) {
  if (n->u.node.narg < 2) return WH_RC_INVALID;
  SQLOP* a = n->u.node.arg[0];
  SQLOP* b = n->u.node.arg[1];
  if (!a || !b) return WH_RC_INVALID;
  SQLOP t1, t2;
  const char *s, *p;
  int32_t ls, lp;
  hs_int32_t rc;
  if ((rc = ChrOp(x, a, rec, &t1, &s, &ls)) != 0 || (rc = ChrOp(x, b, rec, &t2, &p, &lp)) != 0)
    return rc;
  bool literal = b->code == SQL_LITC;
  QKNLS_SM_S* sm;
  if ((rc = Manager(x, &sm)) != 0) return rc;
  int match = 0;
  if (sm && sm->stringLike) {
    char r = 0;
    QKStatus st = sm->stringLike(sm, s, ls, p, lp, 0, 0, literal ? &n->tmpptr : nullptr, 0, 0, &r);
    if (st != 0) {
      hsprint("wheval(%d): qknlsStringLike failed: qkstat=0x%x\n", 1065, (unsigned)st);
      return WH_RC_LIKE;
    }
    match = r != 0;
  } else {
    rc = literal ? whlike(s, ls, p, lp, WH_LIKE_CACHE, (LIKE**)&n->tmpptr, &match)
                 : whlike(s, ls, p, lp, WH_LIKE_ONCE, nullptr, &match);
    if (rc != 0) return rc;
  }
  *truth = n->code == SQL_LIKE ? match != 0 : match == 0;
  return 0;
}

hs_int32_t Contains(const Ctx& x, SQLOP* n, const char* rec, int* truth) {
  if (n->u.node.narg < 2) return WH_RC_INVALID;
  SQLOP t1, t2;
  const char *s, *p;
  int32_t ls, lp;
  hs_int32_t rc;
  if ((rc = ChrOp(x, n->u.node.arg[0], rec, &t1, &s, &ls)) != 0 ||
      (rc = ChrOp(x, n->u.node.arg[1], rec, &t2, &p, &lp)) != 0)
    return rc;
  QKNLS_SM_S* sm;
  if ((rc = Manager(x, &sm)) != 0) return rc;
  int32_t pos = sm && sm->stringContains ? sm->stringContains(sm, s, ls, p, lp, 0)
                                         : (lp == 0 ? 0 : strndx(s, ls, p, lp));
  bool found = pos >= 0;
  *truth = n->code == SQL_CONT ? found : !found;
  return 0;
}

hs_int32_t Between(const Ctx& x, SQLOP* n, const char* rec, int* truth) {
  if (n->u.node.narg < 3) return WH_RC_INVALID;
  SQLOP v, lo, hi;
  int t;
  hs_int32_t rc;
  for (int i = 0; i < 3; i++)
    if (!n->u.node.arg[i]) return WH_RC_INVALID;
  if ((rc = Eval(x, n->u.node.arg[0], rec, &v, &t)) != 0 ||
      (rc = Eval(x, n->u.node.arg[1], rec, &lo, &t)) != 0 ||
      (rc = Eval(x, n->u.node.arg[2], rec, &hi, &t)) != 0)
    return rc;
  SQLOP* l = &lo;
  SQLOP* h = &hi;
  if (whecmp(x.env, l, h, 0) == 4) {
    l = &hi;
    h = &lo;
  }
  bool in = whecmp(x.env, &v, l, 0) != 1 && whecmp(x.env, &v, h, 0) != 4;
  *truth = n->code == SQL_BETW ? in : !in;
  return 0;
}

// The truth of a node, without a result where the node allows it.
hs_int32_t Truth(const Ctx& x, SQLOP* n, const char* rec, int* truth);

hs_int32_t Logic(const Ctx& x, SQLOP* n, const char* rec, int* truth) {
  bool isand = n->code == SQL_LAND;
  int32_t narg = n->u.node.narg;
  SQLOP* b = n;
  // The children's slots counted along: a block's slots are used up before
  // its extension is taken.
  for (int32_t i = 0, slot = 0; i < narg; i++, slot++) {
    if (slot == SQL_NARG) {
      b = b->u.node.ext;
      if (!b) return WH_RC_INVALID;
      slot = 0;
    }
    SQLOP* c = b->u.node.arg[slot];
    if (!c) return WH_RC_INVALID;
    int t = 0;
    // Comparisons are tested here in the loop, the rest through Truth.
    int16_t code = c->code;
    hs_int32_t rc;
    if ((code >= SQL_CEQ && code <= SQL_CGE) || (code >= SQL_CTEQ && code <= SQL_CTGE))
      rc = Compare(x, c, rec, &t);
    else if (code == SQL_LAND || code == SQL_LOR)
      rc = Logic(x, c, rec, &t);
    else
      rc = Truth(x, c, rec, &t);
    if (rc != 0) return rc;
    if (isand ? !t : t) {
      *truth = !isand;
      return 0;
    }
  }
  *truth = isand;
  return 0;
}

hs_int32_t Truth(const Ctx& x, SQLOP* n, const char* rec, int* truth) {
  int16_t code = n->code;
  if (code >= SQL_CEQ && code <= SQL_CTGE && (code <= SQL_CGE || code >= SQL_CTEQ))
    return Compare(x, n, rec, truth);
  if (code == SQL_LAND || code == SQL_LOR) return Logic(x, n, rec, truth);
  if (code == SQL_IN || code == SQL_NIN) return InNode(x, n, rec, truth);
  SQLOP tmp;
  return Eval(x, n, rec, &tmp, truth);
}

hs_int32_t Concat(const Ctx& x, SQLOP* n, const char* rec, SQLOP* res, int* truth) {
  if (!n->tmpptr) {
    n->tmpptr = malloc(WH_CONCMAX);
    if (!n->tmpptr) return WH_RC_NOMEM;
  }
  char* buf = (char*)n->tmpptr;
  int32_t len = 0;
  for (int32_t i = 0; i < n->u.node.narg; i++) {
    SQLOP tmp;
    const char* p;
    int32_t l;
    hs_int32_t rc = ChrOp(x, Child(n, i), rec, &tmp, &p, &l);
    if (rc != 0) return rc;
    if (l < 0) l = 0;
    if (l > WH_CONCMAX - len) l = WH_CONCMAX - len;  // cut at the buffer's end
    if (l > 0) memmove(buf + len, p, (size_t)l);
    len += l;
  }
  SetChr(res, buf, len);
  *truth = ChrTrue(buf, len);
  return 0;
}

hs_int32_t MinMax(const Ctx& x, SQLOP* n, const char* rec, SQLOP* res, int* truth) {
  if (n->u.node.narg < 2 || !n->u.node.arg[0] || !n->u.node.arg[1]) return WH_RC_INVALID;
  SQLOP a, b;
  int t;
  hs_int32_t rc;
  if ((rc = Eval(x, n->u.node.arg[0], rec, &a, &t)) != 0 ||
      (rc = Eval(x, n->u.node.arg[1], rec, &b, &t)) != 0)
    return rc;
  bool less = whecmp(x.env, &a, &b, 0) == 1;
  SQLOP* pick = n->code == SQL_MIN ? (less ? &a : &b) : (less ? &b : &a);
  CopyValue(res, pick);
  *truth = res->code == SQL_LITN ? NumTrue(res->u.nleaf.nbr) : ChrTrue(res->u.cleaf.c, res->u.cleaf.leng);
  return 0;
}

hs_int32_t Eval(const Ctx& x, SQLOP* n, const char* rec, SQLOP* res, int* truth) {
  hs_int32_t rc = 0;
  int t = 0;
  switch (n->code) {
    case SQL_NAME:
      if (!rec) return WH_RC_INVALID;
      if (n->type < 0) {
        double d;
        if ((rc = NumOp(x, n, rec, res, &d)) != 0) return rc;
        SetNum(res, d);
        *truth = NumTrue(d);
      } else {
        SetChr(res, rec + n->u.vleaf.offset, n->type);
        *truth = ChrTrue(res->u.cleaf.c, n->type);
      }
      return 0;
    case SQL_LITN: {
      double d = Sane(n->u.nleaf.nbr);
      SetNum(res, d);
      *truth = NumTrue(d);
      return 0;
    }
    case SQL_LITC:
      SetChr(res, n->u.cleaf.c, n->u.cleaf.leng);
      *truth = ChrTrue(n->u.cleaf.c, n->u.cleaf.leng);
      return 0;
    case SQL_LOR:
    case SQL_LAND:
      rc = Logic(x, n, rec, &t);
      break;
    case SQL_LNOT: {
      SQLOP* c = Child(n, 0);
      if (!c) return WH_RC_INVALID;
      if ((rc = Truth(x, c, rec, &t)) != 0) return rc;
      t = !t;
      break;
    }
    case SQL_IN:
    case SQL_NIN:
    case SQL_TIN:
    case SQL_TNIN:
      rc = InNode(x, n, rec, &t);
      break;
    case SQL_BETW:
    case SQL_NBTW:
      rc = Between(x, n, rec, &t);
      break;
    case SQL_LIKE:
    case SQL_NLKE:
      rc = Like(x, n, rec, &t);
      break;
    case SQL_CONT:
    case SQL_NCON:
      rc = Contains(x, n, rec, &t);
      break;
    case SQL_ISNL:
    case SQL_NTNL: {
      SQLOP* c = Child(n, 0);
      if (!c) return WH_RC_INVALID;
      SQLOP v;
      int vt;
      if ((rc = Eval(x, c, rec, &v, &vt)) != 0) return rc;
      bool null = v.code == SQL_LITN ? IsMiss(v.u.nleaf.nbr)
                                     : (v.u.cleaf.leng <= 0 || vzAL(' ', v.u.cleaf.c, v.u.cleaf.leng));
      t = n->code == SQL_ISNL ? null : !null;
      break;
    }
    case SQL_SDX:
    case SQL_NSDX: {
      if (n->u.node.narg < 2) return WH_RC_INVALID;
      SQLOP t1, t2;
      const char *a, *b;
      int32_t la, lb;
      if ((rc = ChrOp(x, n->u.node.arg[0], rec, &t1, &a, &la)) != 0 ||
          (rc = ChrOp(x, n->u.node.arg[1], rec, &t2, &b, &lb)) != 0)
        return rc;
      int s = whsndx(a, la, b, lb);
      t = n->code == SQL_SDX ? s : !s;
      break;
    }
    case SQL_CEQ:
    case SQL_CNE:
    case SQL_CLT:
    case SQL_CLE:
    case SQL_CGT:
    case SQL_CGE:
    case SQL_CTEQ:
    case SQL_CTNE:
    case SQL_CTLT:
    case SQL_CTLE:
    case SQL_CTGT:
    case SQL_CTGE:
      rc = Compare(x, n, rec, &t);
      break;
    case SQL_AADD:
    case SQL_ASUB:
    case SQL_AMUL:
    case SQL_ADIV: {
      if (n->u.node.narg < 2) return WH_RC_INVALID;
      SQLOP t1, t2;
      double a, b;
      if ((rc = NumOp(x, n->u.node.arg[0], rec, &t1, &a)) != 0 ||
          (rc = NumOp(x, n->u.node.arg[1], rec, &t2, &b)) != 0)
        return rc;
      double r;
      if (IsMiss(a) || IsMiss(b) || (n->code == SQL_ADIV && (Bits(b) << 1) == 0))
        r = Dot();
      else
        r = Arith(n->code, a, b);
      SetNum(res, r);
      *truth = NumTrue(r);
      return 0;
    }
    case SQL_ANEG:
    case SQL_APOS: {
      SQLOP t1;
      double a;
      if ((rc = NumOp(x, Child(n, 0), rec, &t1, &a)) != 0) return rc;
      if (IsMiss(a))
        a = Dot();
      else if (n->code == SQL_ANEG)
        a = FromBits(Bits(a) ^ 0x8000000000000000ull);
      SetNum(res, a);
      *truth = NumTrue(a);
      return 0;
    }
    case SQL_APOW: {
      double r;
      if ((rc = whapow(x.env, n, rec, 0, x.zul, &r)) != 0) return rc;
      SetNum(res, r);
      *truth = NumTrue(r);
      return 0;
    }
    case SQL_CONC:
      return Concat(x, n, rec, res, truth);
    case SQL_MIN:
    case SQL_MAX:
      return MinMax(x, n, rec, res, truth);
    case SQL_FLST:
      return do_func(x.env, n, rec, res, x.zul, truth);
    default:
      break;
  }
  if (rc != 0) return rc;
  SetNum(res, t ? 1.0 : 0.0);
  *truth = t;
  return 0;
}

// Argument i of a call block: a number into its 8-byte buffer, characters
// into its counted string (header and text in one block, grown as needed).
hs_int32_t PutArg(FNCPAR* p, int32_t i, const SQLOP* v) {
  FNCARG* a = &p->par[i];
  if (v->code == SQL_LITN) {
    if (a->type != FNC_TNUM) {
      free(a->loc.uloc);
      a->loc.uloc = nullptr;
      a->type = FNC_TNUM;
    }
    if (!a->loc.floc) {
      a->loc.floc = (double*)wh_calloc(1, sizeof(double));
      if (!a->loc.floc) return WH_RC_NOMEM;
    }
    *a->loc.floc = v->u.nleaf.nbr;
    return 0;
  }
  int32_t l = v->u.cleaf.leng;
  if (l < 0) l = 0;
  if (l > INT16_MAX) l = INT16_MAX;  // the longest counted string
  if (a->type != FNC_TCHR) {
    free(a->loc.uloc);
    a->loc.uloc = nullptr;
    a->type = FNC_TCHR;
  }
  W_STRING* w = a->loc.tloc;
  if (!w || w->maxlen < l) {
    W_STRING* nw = (W_STRING*)wh_calloc(1, (size_t)l + 16);
    if (!nw) return WH_RC_NOMEM;
    free(w);
    w = nw;
    w->data = (char*)w + 16;
    w->maxlen = (short)l;
    a->loc.tloc = w;
  }
  w->curlen = (short)l;
  if (l > 0) memcpy(w->data, v->u.cleaf.c, (size_t)l);
  return 0;
}

// The value of a format call's work string.
void SetWork(SQLOP* res, W_STRING* w, int* truth) {
  int32_t l = w ? w->curlen : 0;
  if (l < 0) l = 0;
  if (w && l > w->maxlen) l = w->maxlen;
  SQLOP v;
  SetChr(&v, w ? w->data : "", l);
  CopyValue(res, &v);
  *truth = ChrTrue(res->u.cleaf.c, l);
}

}  // namespace

extern "C" {

void zfpad(const void* p_value, int len, double* number) {
  uint64_t b = 0;
  if (len > 8) len = 8;
  if (len > 0) memcpy((char*)&b + (8 - len), p_value, (size_t)len);
  memcpy(number, &b, 8);
}

int strndx(const char* str, int slen, const char* tok, int tlen) {
  if (tlen < 0) tlen = tok ? (int)strlen(tok) : 0;
  if (tlen == 0 || !tok) return 0;
  if (slen < 0) slen = str ? (int)strlen(str) : 0;
  if (slen == 0 || !str) return -1;
  for (int i = 0; i + tlen <= slen; i++)
    if (str[i] == tok[0] && memcmp(str + i, tok, (size_t)tlen) == 0) return i;
  return -1;
}

int whsndx(const char* p1, int l1, const char* p2, int l2) {
  char c1[204], c2[204];
  if (l1 > 204) l1 = 204;
  if (l2 > 204) l2 = 204;
  memset(c1, 0, 4);
  memset(c2, 0, 4);
  int o1 = l1, o2 = l2;
  if (l1 > 0) whsoundx(l1, &o1, p1, c1);
  if (l2 > 0) whsoundx(l2, &o2, p2, c2);
  return memcmp(c1, c2, 4) == 0;
}

int whecmp(wh_env_t* whenv, SQLOP* temp1, SQLOP* temp2, int ctype) {
  if (temp1->code == SQL_LITN) {
    double b = temp2->code == SQL_LITN ? Sane(temp2->u.nleaf.nbr) : Dot();
    return CmpNum(Sane(temp1->u.nleaf.nbr), b);
  }
  const char* a = temp1->u.cleaf.c;
  int32_t la = temp1->u.cleaf.leng;
  const char* b = "";
  int32_t lb = 0;
  if (temp2->code == SQL_LITC) {
    b = temp2->u.cleaf.c;
    lb = temp2->u.cleaf.leng;
  }
  if (ctype == 1) {
    if (la > lb) la = lb;
    lb = la;
  }
  return CmpChr(whenv, a, la, b, lb);
}

hs_int32_t wheval(wh_env_t* whenv, SQLOP* whtree_handle, const char* rec, SQLOP* result_handle,
                  int zul_clause, int* resp) {
  SQLOP scratch;
  SQLOP* res = result_handle ? result_handle : &scratch;
  int t = 1;
  hs_int32_t rc = 0;
  if (!whtree_handle) {
    SetNum(res, 1.0);
  } else if (whtree_handle->code == SQL_LAND || whtree_handle->code == SQL_LOR) {
    Ctx x{whenv, zul_clause};
    rc = Logic(x, whtree_handle, rec, &t);
    if (rc == 0) SetNum(res, t ? 1.0 : 0.0);
  } else {
    Ctx x{whenv, zul_clause};
    rc = Eval(x, whtree_handle, rec, res, &t);
  }
  if (resp) *resp = t;
  return rc;
}

namespace {

// One operand of a plain numeric comparison: an 8-byte column of the row
// or a literal.
struct PlainOperand {
  bool column;
  int64_t offset;
  double value;
};

// A comparison of two plain numeric operands: the outcomes it accepts.
struct PlainTerm {
  PlainOperand a, b;
  int mask;
};

constexpr int kPlainTerms = 8;

bool PlainLeaf(const SQLOP* c, bool rows, PlainOperand* o) {
  if (!c) return false;
  if (c->code == SQL_LITN) {
    *o = {false, 0, Sane(c->u.nleaf.nbr)};
    return true;
  }
  if (c->code == SQL_NAME && c->type == -8 && rows && c->u.vleaf.offset >= 0) {
    *o = {true, c->u.vleaf.offset, 0.0};
    return true;
  }
  return false;
}

bool PlainCompare(const SQLOP* n, bool rows, PlainTerm* t) {
  const int16_t code = n->code;
  if (!((code >= SQL_CEQ && code <= SQL_CGE) || (code >= SQL_CTEQ && code <= SQL_CTGE))) return false;
  if (n->u.node.narg != 2) return false;
  const SQLOP* a = n->u.node.arg[0];
  const SQLOP* b = n->u.node.arg[1];
  // The left operand's type chooses the numeric order, as in Compare.
  if (!a || !b || a->type >= 0) return false;
  if (!PlainLeaf(a, rows, &t->a) || !PlainLeaf(b, rows, &t->b)) return false;
  t->mask = cmpmask[code >= SQL_CTEQ ? code - SQL_CTEQ : code - SQL_CEQ];
  return true;
}

// A tree that is one such comparison or a conjunction of a few of them
// (whose truth no row can fail to give): its terms, else 0.
int32_t PlainTerms(SQLOP* tree, bool rows, PlainTerm* terms) {
  if (tree->code != SQL_LAND) return PlainCompare(tree, rows, &terms[0]) ? 1 : 0;
  const int32_t narg = tree->u.node.narg;
  if (narg < 1 || narg > kPlainTerms || narg > SQL_NARG) return 0;
  for (int32_t i = 0; i < narg; i++) {
    const SQLOP* c = tree->u.node.arg[i];
    if (!c || !PlainCompare(c, rows, &terms[i])) return 0;
  }
  return narg;
}

inline double PlainValue(const PlainOperand& o, const char* rec) {
  if (!o.column) return o.value;
  double d;
  memcpy(&d, rec + o.offset, 8);
  return d;
}

// The outcome of CmpNum for two values as read: two finite numbers
// compared at once, anything else (missing, infinite, not a number) made
// sane first.
inline int PlainOutcome(double a, double b) {
  if (((Bits(a) >> 52) & 0x7FF) != 0x7FF && ((Bits(b) >> 52) & 0x7FF) != 0x7FF) return 1 << ((a >= b) + (a > b));
  return CmpNum(Sane(a), Sane(b));
}

// The rows' truths for the terms, each term over the whole run.
void PlainRun(const PlainTerm* terms, int32_t nterms, const char* rows, int32_t stride, int32_t n,
              unsigned char* keep) {
  for (int32_t k = 0; k < nterms; k++) {
    const PlainTerm t = terms[k];
    const char* rec = rows;
    if (k == 0) {
      for (int32_t i = 0; i < n; i++, rec += stride)
        keep[i] = (PlainOutcome(PlainValue(t.a, rec), PlainValue(t.b, rec)) & t.mask) != 0;
    } else {
      for (int32_t i = 0; i < n; i++, rec += stride)
        keep[i] &= (PlainOutcome(PlainValue(t.a, rec), PlainValue(t.b, rec)) & t.mask) != 0;
    }
  }
}

}  // namespace

hs_int32_t whevalrows(wh_env_t* whenv, SQLOP* whtree_handle, const char* rows, int32_t stride, int32_t n,
                      int zul_clause, unsigned char* keep, int32_t* done) {
  if (done) *done = 0;
  if (n < 0 || (n > 0 && (!keep || !done))) return WH_RC_INVALID;
  int32_t i = 0;
  hs_int32_t rc = 0;
  PlainTerm terms[kPlainTerms];
  int32_t nterms = 0;
  if (!whtree_handle) {
    memset(keep, 1, (size_t)n);
    i = n;
  } else if (n > 0 && (nterms = PlainTerms(whtree_handle, rows != nullptr, terms)) > 0) {
    // Comparisons of plain numbers are tested in one loop over the run.
    PlainRun(terms, nterms, rows, stride, n, keep);
    i = n;
  } else {
    // The context and the kind of the root are settled once for the rows.
    Ctx x{whenv, zul_clause};
    const bool logic = whtree_handle->code == SQL_LAND || whtree_handle->code == SQL_LOR;
    for (; i < n; i++) {
      const char* rec = rows ? rows + (ptrdiff_t)i * stride : nullptr;
      int t = 1;
      if (logic) {
        rc = Logic(x, whtree_handle, rec, &t);
      } else {
        SQLOP res;
        rc = Eval(x, whtree_handle, rec, &res, &t);
      }
      if (rc != 0) break;
      keep[i] = t != 0;
    }
  }
  if (done) *done = i;
  return rc;
}

void whevstatefree(SQLOP* tree) {
  // A plain stack of the nodes still to visit, grown as needed (no
  // destructor: the statement may be abandoned through its jump buffer).
  size_t cap = 64, n = 0;
  SQLOP** todo = tree ? static_cast<SQLOP**>(malloc(cap * sizeof(SQLOP*))) : nullptr;
  if (!todo) return;
  todo[n++] = tree;
  while (n > 0) {
    SQLOP* t = todo[--n];
    if (t->code <= SQL_LFHI) continue;
    if (t->code == SQL_LIKE || t->code == SQL_NLKE) {
      whlikefree((LIKE**)&t->tmpptr);
    } else if (t->code == SQL_CONC || t->code == SQL_SET) {
      free(t->tmpptr);
      t->tmpptr = nullptr;
    }
    for (int32_t i = 0; i < t->u.node.narg; ++i) {
      SQLOP* c = Child(t, i);
      if (!c) continue;
      if (n == cap) {
        SQLOP** more = static_cast<SQLOP**>(realloc(todo, 2 * cap * sizeof(SQLOP*)));
        if (!more) break;  // what is left keeps its state: a leak, never a fault
        todo = more;
        cap *= 2;
      }
      todo[n++] = c;
    }
  }
  free(todo);
}

hs_int32_t wheval2(WH_HANDLE* where_handle, const char* rec, int* resp) {
  if (!where_handle) return WH_RC_INVALID;
  if (!where_handle->tree) {
    if (resp) *resp = 1;
    return 0;
  }
  Ctx x{&where_handle->whenv, where_handle->not_zul ? 0 : 1};
  int t = 0;
  hs_int32_t rc = Truth(x, where_handle->tree, rec, &t);
  if (resp) *resp = t;
  return rc;
}

hs_int32_t do_ninop(wh_env_t* whenv, SQLOP* arg, SQLOP* set, const char* rec, int zul_clause,
                    int* resp) {
  Ctx x{whenv, zul_clause};
  return NumIn(x, arg, set, rec, resp);
}

hs_int32_t do_cinop(wh_env_t* whenv, SQLOP* arg, SQLOP* set, const char* rec, int zul_clause,
                    int* resp) {
  Ctx x{whenv, zul_clause};
  return ChrIn(x, arg, set, rec, false, resp);
}

hs_int32_t do_tinop(wh_env_t* whenv, SQLOP* arg, SQLOP* set, const char* rec, int zul_clause,
                    int* resp) {
  Ctx x{whenv, zul_clause};
  return ChrIn(x, arg, set, rec, true, resp);
}

hs_int32_t whapow(wh_env_t* whenv, SQLOP* wh, const char* rec, int first, int zul_clause,
                  double* resultp) {
  Ctx x{whenv, zul_clause};
  int32_t narg = wh->u.node.narg;
  if (first < 0 || first + 1 >= narg) return WH_RC_INVALID;
  SQLOP t1, t2;
  double a, b;
  hs_int32_t rc = NumOp(x, Child(wh, first), rec, &t1, &a);
  if (rc != 0) return rc;
  if (IsMiss(a)) {
    *resultp = Dot();
    return 0;
  }
  if (first + 2 == narg)
    rc = NumOp(x, Child(wh, first + 1), rec, &t2, &b);
  else
    rc = whapow(whenv, wh, rec, first + 1, zul_clause, &b);
  if (rc != 0) return rc;
  if (IsMiss(b)) {
    *resultp = Dot();
    return 0;
  }
  FpHold h;
  FpEnter(&h);
  int prc = 0;
  double r = whpower(a, b, &prc);
  FpLeave(&h);
  *resultp = IsMiss(r) ? Dot() : Finished(r);
  return 0;
}

hs_int32_t do_func(wh_env_t* whenv, SQLOP* flst, const char* rec, SQLOP* res, int zul_clause,
                   int* resultp) {
  Ctx x{whenv, zul_clause};
  int32_t narg = flst->u.node.narg;
  SQLOP* f = Child(flst, 0);
  if (!f) return WH_RC_INVALID;
  XF_ENV xfenv = {whenv ? whenv->dataenv : nullptr, whenv ? whenv->targenv : nullptr};
  long code = (long)f->u.func.code;
  W_STRING* w = (W_STRING*)f->u.func.str;
  hs_int32_t rc;
  switch (f->u.func.type) {
    case 1:
    case 2: {
      // The result place must be of the kind the handler writes.
      const FNCTBL_ENT* row = xfshow(code);
      if (!row || ((row->fdesc & XF_CHARRES) != 0) != (f->u.func.type == 2)) {
        if (f->u.func.type == 1) {
          SetNum(res, Dot());
          *resultp = 0;
        } else {
          SetChr(res, "", 0);
          *resultp = 0;
        }
        return 0;
      }
      FNCPAR* p = f->u.func.par;
      if (!p) {
        p = (FNCPAR*)wh_calloc(1, FNCPAR_SIZE(narg > 0 ? narg - 1 : 0));
        if (!p) return WH_RC_NOMEM;
        p->access = 1;
        p->par[0].type = FNC_TNUM;
        p->par[0].loc.argc = narg > 0 ? narg - 1 : 0;
        f->u.func.par = p;
      }
      for (int32_t i = 1; i < narg; i++) {
        SQLOP* c = Child(flst, i);
        if (!c) return WH_RC_INVALID;
        SQLOP v;
        int vt;
        if ((rc = Eval(x, c, rec, &v, &vt)) != 0) return rc;
        if ((rc = PutArg(p, i, &v)) != 0) return rc;
      }
      p->xfenv = &xfenv;
      FpHold h;
      if (f->u.func.type == 1) {
        double r = Dot();
        FpEnter(&h);
        xfxfnck(code, p, &r);
        FpLeave(&h);
        p->xfenv = nullptr;
        r = Sane(r);
        SetNum(res, r);
        *resultp = NumTrue(r);
        return 0;
      }
      W_STRING empty = {0, 0, nullptr};
      W_STRING* r = w ? w : &empty;
      r->curlen = 0;
      FpEnter(&h);
      xfxfnck(code, p, r);
      FpLeave(&h);
      p->xfenv = nullptr;
      SetWork(res, r, resultp);
      return 0;
    }
    case 4:
    case 8:
    case 16:
    case 32: {
      if (narg < 3) return WH_RC_INVALID;
      SQLOP* val = Child(flst, 1);
      SQLOP* fmt = Child(flst, 2);
      if (!val || !fmt) return WH_RC_INVALID;
      SQLOP tmp;
      FpHold h;
      int wid = fmt->u.fmt.wid, ndec = fmt->u.fmt.ndec;
      if (f->u.func.type == 4) {
        double d;
        if ((rc = NumOp(x, val, rec, &tmp, &d)) != 0) return rc;
        if (w) {
          FpEnter(&h);
          int frc = xffmt(&xfenv, &d, 8, wid, ndec, w->data, w->maxlen, code);
          FpLeave(&h);
          if (frc != 0 && frc != 2) memset(w->data, '*', (size_t)w->maxlen);
        }
        SetWork(res, w, resultp);
        return 0;
      }
      const char* s;
      int32_t l;
      if ((rc = ChrOp(x, val, rec, &tmp, &s, &l)) != 0) return rc;
      int32_t inw = l < wid ? l : wid;
      if (inw < 0) inw = 0;
      if (f->u.func.type == 16) {
        double d = Dot();
        FpEnter(&h);
        xffmt(&xfenv, s, inw, 8, ndec, (char*)&d, 8, code);
        FpLeave(&h);
        d = Sane(d);
        SetNum(res, d);
        *resultp = NumTrue(d);
        return 0;
      }
      if (w) {
        FpEnter(&h);
        if (f->u.func.type == 8)
          xffmt(&xfenv, s, l, w->maxlen, 0, w->data, w->maxlen, code);
        else
          xffmt(&xfenv, s, inw, w->maxlen, 0, w->data, wid < w->maxlen ? wid : w->maxlen, code);
        FpLeave(&h);
      }
      SetWork(res, w, resultp);
      return 0;
    }
    default:
      SetNum(res, 0.0);
      *resultp = 0;
      return 0;
  }
}

}  // extern "C"
