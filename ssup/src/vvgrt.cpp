// Run-time routines of generated code: strings, areas and numbers.
#include <cstdint>
#include <climits>
#include <cstring>

#include "vvgnum.h"
#include "vg.h"
#include "vvgrt.h"
#include "xm.h"
#include "vzmp.h"
#include "zstr.h"

using namespace vvgnum;

namespace {

// Moves, compares and converts characters (WGSTRING, or address and length) and numbers (doubles,
// or fields holding only a double's leading bytes). Negative lengths count as zero. Routines that
// build a string clip to the target's maxlen, then set curlen or pad with blanks. Number fields
// pass through Widen and Narrow, so the work in between sees 64 bits whatever the field length.
// AscKey makes sort keys and FromAscKey undoes them; the descending forms add a complement. CmpNum
// is the one ordering behind vvgminr, vvgmaxr and vvgcmpr. vvgexpand stands apart: it allocates
// and grows the link stack of a segment.
constexpr uint64_t kDot = 0xFFFFFE0000000000ULL;    // "."
constexpr uint64_t kUnder = 0xFFFFFF0000000000ULL;  // "._"

long Min(long a, long b) { return a < b ? a : b; }
int Cur(const WGSTRING* s) { return s->curlen < 0 ? 0 : s->curlen; }
int Max(const WGSTRING* s) { return s->maxlen < 0 ? 0 : s->maxlen; }

uint64_t Bits(double d) {
  uint64_t u;
  memcpy(&u, &d, 8);
  return u;
}

// Ascending key of the number field: big-endian, sign flipped for
// non-negative values (negative zero as zero), complemented for negative
// ones; a shorter target keeps the leading key bytes, a longer one is
// padded with the key's fill.  Returns the fill byte.
unsigned char AscKey(const char* f, long fl, unsigned char* key, long tl) {
  long n = Min(NumLen(fl), Len(tl));
  uint64_t u = Widen(f, fl);
  bool neg = (u >> 63) && u != 0x8000000000000000ULL;
  if (u == 0x8000000000000000ULL) u = 0;
  unsigned char be[8];
  for (int i = 0; i < 8; ++i) be[i] = (unsigned char)(u >> (56 - 8 * i));
  unsigned char fill = neg ? 0xFF : 0x00;
  // 1.0 (3F F0 00...) becomes BF F0 00..., -1.0 (BF F0 00...) becomes 40 0F FF... and "." (FF FF
  // FE 00...) becomes 00 00 01 FF..., so plain byte order puts missing values first, then
  // negatives, zero and positives.
  for (long i = 0; i < n; ++i) key[i] = neg ? (unsigned char)~be[i] : be[i];
  if (!neg && n) key[0] |= 0x80;
  for (long i = n; i < Len(tl); ++i) key[i] = fill;
  return fill;
}

// The number whose ascending key is the n bytes at key (missing key bytes
// count as decoded zeros).
uint64_t FromAscKey(const unsigned char* key, long n) {
  n = NumLen(n);
  unsigned char be[8] = {0};
  // The key's top bit is set for zero and positive numbers only, so it tells whether the bytes
  // were complemented. An empty key decodes to 0.
  bool pos = n && (key[0] & 0x80);
  for (long i = 0; i < n; ++i) be[i] = pos ? key[i] : (unsigned char)~key[i];
  if (pos) be[0] &= 0x7F;
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u = (u << 8) | be[i];
  return u;
}

// Compares two numbers under the missing-value ordering.
int CmpNum(double d1, double d2) {
  uint64_t u1 = Bits(d1), u2 = Bits(d2);
  bool m1 = Missing(u1), m2 = Missing(u2);
  if (m1 || m2) {
    // Between two missing values the lower code sorts first: "._" (1), "." (2), ".A" (3).
    if (m1 && m2) {
      int c1 = Code(u1), c2 = Code(u2);
      return c1 < c2 ? -1 : c1 > c2 ? 1 : 0;
    }
    return m1 ? -1 : 1;
  }
  return d1 < d2 ? -1 : d1 > d2 ? 1 : 0;
}

bool AllBlank(const char* p, long n) {
  for (long i = 0; i < n; ++i)
    if (p[i] != ' ') return false;
  return true;
}

void MoveBlankPad(const char* f, long fl, char* t, long tl) {
  long n = Min(Len(fl), Len(tl));
  if (n) memmove(t, f, (size_t)n);
  if (Len(tl) > n) memset(t + n, ' ', (size_t)(Len(tl) - n));
}

// Moves c into r: varying (curlen = min(length, maxlen)) or fixed
// (blank-padded); nothing when c is r.
void MoveString(WGSTRING* c, WGSTRING* r, bool fixed) {
  if (c == r) return;
  if (fixed) {
    vzMP(c->data, Cur(c), r->data, Max(r));
    return;
  }
  int n = Cur(c) < Max(r) ? Cur(c) : Max(r);
  if (n) memmove(r->data, c->data, (size_t)n);
  r->curlen = (int16_t)n;
}

// a followed by b into r's buffer; returns the bytes placed.
int Concat(WGSTRING* a, WGSTRING* b, WGSTRING* r) {
  int room = Max(r);
  int na = a == r ? Cur(r) : Cur(a);
  if (na > room) na = room;
  int nb = Cur(b);
  // The first operand has priority for the room: lengths 3 and 4 into a maxlen of 5 give na = 3
  // and nb = 2.
  if (nb > room - na) nb = room - na;
  // b first when it lies in r's buffer, so that a does not overwrite it.
  bool bfirst = b->data >= r->data && b->data < r->data + room;
  if (bfirst && nb) memmove(r->data + na, b->data, (size_t)nb);
  if (a != r && na) memmove(r->data, a->data, (size_t)na);
  if (!bfirst && nb) memmove(r->data + na, b->data, (size_t)nb);
  return na + nb;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- strings

int vvgcatf(WGSTRING* a, WGSTRING* b, WGSTRING* r) {
  int n = Concat(a, b, r);
  if (Max(r) > n) memset(r->data + n, ' ', (size_t)(Max(r) - n));
  return 0;
}

int vvgcatv(WGSTRING* a, WGSTRING* b, WGSTRING* r) {
  int n = Concat(a, b, r);
  // Set only after Concat, which still needs the old length when r is also an operand.
  r->curlen = (int16_t)n;
  return n;
}

int vvgmaxv(WGSTRING* a, WGSTRING* b, WGSTRING* r) {
  // A tie picks a. When the winner is r itself MoveString leaves it untouched, so r may be one of
  // the operands.
  MoveString(vzstcom(a->data, Cur(a), b->data, Cur(b)) >= 0 ? a : b, r, false);
  return 0;
}

int vvgminv(WGSTRING* a, WGSTRING* b, WGSTRING* r) {
  MoveString(vzstcom(a->data, Cur(a), b->data, Cur(b)) <= 0 ? a : b, r, false);
  return 0;
}

int vvgmaxf(WGSTRING* a, WGSTRING* b, WGSTRING* r) {
  MoveString(vzstcom(a->data, Cur(a), b->data, Cur(b)) >= 0 ? a : b, r, true);
  return 0;
}

int vvgminf(WGSTRING* a, WGSTRING* b, WGSTRING* r) {
  MoveString(vzstcom(a->data, Cur(a), b->data, Cur(b)) <= 0 ? a : b, r, true);
  return 0;
}

int vvgcmps(WGSTRING* a, WGSTRING* b) { return vzstcom(a->data, Cur(a), b->data, Cur(b)); }

int vvgcmpst(WGSTRING* a, WGSTRING* b) {
  int n = Cur(a) < Cur(b) ? Cur(a) : Cur(b);
  // Only the common length is compared, so "AB" equals "ABC". An empty string would then equal
  // everything; it is ranked below any non-empty one instead.
  if (n == 0) return Cur(a) ? 1 : Cur(b) ? -1 : 0;
  int c = memcmp(a->data, b->data, (size_t)n);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int vvgmvchar(WGSTRING* a, WGSTRING* r) {
  int n = Cur(a) < Max(r) ? Cur(a) : Max(r);
  if (n && a->data != r->data) memmove(r->data, a->data, (size_t)n);
  // The length is set even when both share one buffer and no bytes move.
  r->curlen = (int16_t)n;
  return n;
}

int vvgpadb(WGSTRING* r) {
  int c = Cur(r), m = Max(r);
  if (m > c) memset(r->data + c, ' ', (size_t)(m - c));
  r->curlen = (int16_t)m;
  return 0;
}

// ------------------------------------------------------------------ areas

int vvgmvch(const char* f, long fl, char* t, long tl) {
  MoveBlankPad(f, fl, t, tl);
  return 0;
}

int vvgmvdbl(const char* f, long fl, char* t, long tl) {
  // The low-order bytes are dropped or zero-filled: 8 bytes to 3 truncates the fraction, 3 to 8
  // extends it with zeros.
  Narrow(Widen(f, fl), t, tl);
  return 0;
}

int vvgxtoyup(const char* f, long fl, char* t, long tl) {
  uint64_t u = Widen(f, fl);
  // "." leaves the target as it was and is reported by 2, while "._" is the way to store a real
  // ".". Both patterns lie in the top three bytes, so fields of 3 bytes or more can carry them.
  if (u == kDot) return 2;
  Narrow(u == kUnder ? kDot : u, t, tl);
  return 0;
}

int vvgnechup(const char* f, long fl, char* t, long tl) {
  fl = Len(fl);
  // A blank source leaves the target alone, and a lone "_" blanks it. An empty source counts as
  // blank, so f[0] is not read for it.
  if (AllBlank(f, fl)) return 0;
  if (f[0] == '_' && AllBlank(f + 1, fl - 1)) {
    if (Len(tl)) memset(t, ' ', (size_t)Len(tl));
    return 0;
  }
  MoveBlankPad(f, fl, t, tl);
  return 0;
}

int vvgeqchup(const char* f, long fl, char* t, long tl) {
  fl = Len(fl);
  if (AllBlank(f, fl)) return 0;
  if (f[0] == '_' && AllBlank(f + 1, fl - 1)) {
    if (Len(tl)) memset(t, ' ', (size_t)Len(tl));
    return 0;
  }
  // Unlike vvgnechup this does not pad: "AB" into "WXYZ" gives "ABYZ", where vvgnechup gives "AB"
  // and two blanks.
  memmove(t, f, (size_t)Min(fl, Len(tl)));
  return 0;
}

int vvgmvcoll(const char* f, long fl, char* t, long tl) {
  AscKey(f, fl, reinterpret_cast<unsigned char*>(t), tl);
  return 0;
}

int vvgmvdecoll(const char* f, long fl, char* t, long tl) {
  Narrow(FromAscKey(reinterpret_cast<const unsigned char*>(f), fl), t, tl);
  return 0;
}

int vvgmvcolldesc(const char* f, long fl, char* t, long tl) {
  unsigned char* k = reinterpret_cast<unsigned char*>(t);
  AscKey(f, fl, k, tl);
  // The fill bytes are complemented too, so that padded keys keep the exact reverse of the
  // ascending order.
  for (long i = 0; i < Len(tl); ++i) k[i] = (unsigned char)~k[i];
  return 0;
}

int vvgmvdecolldesc(const char* f, long fl, char* t, long tl) {
  unsigned char k[8];
  long n = NumLen(fl);
  // Undone in a local copy, so the source key stays intact; FromAscKey reads just the n bytes set
  // here.
  for (long i = 0; i < n; ++i) k[i] = (unsigned char)~(unsigned char)f[i];
  Narrow(FromAscKey(k, n), t, tl);
  return 0;
}

int vvgmvcollarea(const char* f, long fl, char* t, long tl) {
  long n = Min(Len(fl), Len(tl));
  for (long i = 0; i < n; ++i) t[i] = (char)~(unsigned char)f[i];
  // 0xDF is the complement of a blank (0x20), so a short value sorts as if it had been
  // blank-padded first.
  if (Len(tl) > n) memset(t + n, 0xDF, (size_t)(Len(tl) - n));
  return 0;
}

int vvgcgunk(const char* f, long fl, const char* t, long tl) {
  fl = Len(fl);
  tl = Len(tl);
  const unsigned char* a = reinterpret_cast<const unsigned char*>(f);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(t);
  long n = Min(fl, tl);
  for (long i = 0; i < n; ++i)
    if (a[i] != b[i]) return (int)(a[i] < b[i] ? -(i + 1) : i + 1);
  // The longer operand's tail against blanks.
  const unsigned char* tail = fl > tl ? a : b;
  long len = fl > tl ? fl : tl;
  for (long i = n; i < len; ++i) {
    if (tail[i] == ' ') continue;
    // The result is the 1-based position of the first difference, negative when f is lower. "AB"
    // against "ABC" gives -3, as "C" is above a blank; "AB" against "AB" and a tab gives 3, as a
    // tab is below it.
    bool fgreater = (tail[i] > ' ') == (fl > tl);
    return (int)(fgreater ? i + 1 : -(i + 1));
  }
  return 0;
}

// ---------------------------------------------------------------- numbers

int vvgandr(double d1, double d2) {
  uint64_t u1 = Bits(d1), u2 = Bits(d2);
  return !Missing(u1) && !Missing(u2) && d1 != 0 && d2 != 0;
}

int vvgorr(double d1, double d2) {
  uint64_t u1 = Bits(d1), u2 = Bits(d2);
  return (!Missing(u1) && d1 != 0) || (!Missing(u2) && d2 != 0);
}

// No missing check here: a missing value is a NaN, which differs from 0 and so counts as true,
// unlike in vvgandr. The same holds for vvgorrn.
int vvgandrn(double d1, double d2) { return d1 != 0 && d2 != 0; }

int vvgorrn(double d1, double d2) { return d1 != 0 || d2 != 0; }

// Missing values rank below all numbers, so the minimum of a missing value and a number is the
// missing one, and vvgmaxr returns the number.
double vvgminr(double d1, double d2) { return CmpNum(d1, d2) <= 0 ? d1 : d2; }

double vvgmaxr(double d1, double d2) { return CmpNum(d1, d2) >= 0 ? d1 : d2; }

int vvgcmpr(double d1, double d2) { return CmpNum(d1, d2); }

int vvgcvlr(double d, long* result) {
  constexpr double kLimit = 9007199254740992.0;  // 2^53
  // Within 2^53 each whole number has an exact double. The negated range test also turns away NaNs
  // that are not missing values. On -1 *result is not written.
  if (Missing(Bits(d)) || !(d >= -kLimit && d <= kLimit)) return -1;
  *result = (long)d;
  return 0;
}

long vvgdiv(long a, long b) {
  // The divide instruction itself: a zero divisor (and the one quotient
  // that does not fit) traps with SIGFPE like the inline code.
  long q = a, r;
  // cqo overwrites rdx before idivq reads the divisor, so the early clobber on r must stay to keep
  // b out of that register.
  __asm__ volatile("cqo\n\tidivq %2" : "+a"(q), "=&d"(r) : "r"(b) : "cc");
  return q;
}

long vvgmodr(long a, long b) {
  long q = a, r;
  // The remainder takes the sign of the dividend: -7 and 3 give -1.
  __asm__ volatile("cqo\n\tidivq %2" : "+a"(q), "=&d"(r) : "r"(b) : "cc");
  return r;
}

int32_t vvgexpand(VGSEGHD* root) {
  constexpr long kFirst = 1024;  // 128 entries
  constexpr long kAlign = VG_LINKALIGN;
  long cap;
  if (!root->linkstack) {
    // Without either flag there is nothing to allocate, and 0 is returned with linkstack still
    // null.
    if (!(root->flags & (WG_TERMSP | 0x10))) return 0;
    cap = kFirst;
  } else {
    // Keeps the doubled size plus the alignment slack within a long. The code after both wgstop
    // calls counts on it not returning.
    if (root->linkcap > (LONG_MAX - kAlign) / 2) wgstop(root, (int)0x80000407);
    cap = root->linkcap * 2;
  }
  // The extra kAlign - 1 bytes let the start be rounded up to the boundary with cap usable bytes
  // left.
  void* mem = xmalloc(XM_SUPV_POOL, cap + kAlign - 1, XM_ZERO);
  if (!mem) {
    if (!root->linkstack) return WG_RC_NOMEM;
    wgstop(root, (int)0x80000407);
  }
  char* stack = reinterpret_cast<char*>(
      (reinterpret_cast<uintptr_t>(mem) + (uintptr_t)(kAlign - 1)) & ~(uintptr_t)(kAlign - 1));
  if (root->linkstack) {
    memcpy(stack, root->linkstack, (size_t)root->linkcap);
    // Frees the address first obtained, not the aligned one, with the old linkcap, so this must
    // come before the fields are updated. Pointers into the old stack are invalid afterwards.
    xmfree(XM_SUPV_POOL, root->linkmem, root->linkcap + kAlign - 1);
  }
  root->linkstack = stack;
  root->linkmem = mem;
  root->linkcap = cap;
  return 0;
}

}  // extern "C"
