// Pattern, sound and power routines of the row tests: the LIKE matcher
// with its compiled-pattern cache, the Soundex coder, the power function,
// the trailing-blank strip and the error-trap log line.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "wh.h"

namespace {

// Indexed by letter, with upper and lower case sharing an entry. A '0' entry gives no output and
// ends a run of equal digits.
const char sndtok[] = "01230120022455012623010202";

const uint64_t kMissingBits = 0xFFFFFE0000000000ull;  // "."

// Built from the bit pattern with memcpy, as the value is a NaN that no decimal literal can write.
double Missing() {
  double d;
  memcpy(&d, &kMissingBits, sizeof d);
  return d;
}

// Tests exponent and mantissa as integers, so no floating compare touches the value. An infinity
// has a zero mantissa and is not counted.
bool IsNan(double d) {
  uint64_t b;
  memcpy(&b, &d, sizeof b);
  return ((b >> 52) & 0x7FF) == 0x7FF && (b & 0xFFFFFFFFFFFFFull) != 0;
}

// Appends an element of `type` covering `length` bytes of `data`.
hs_int32_t Add(LIKE** first, LIKE** last, int16_t type, const char* data, int32_t length) {
  LIKE* e = nullptr;
  hs_int32_t rc = mem(first, last, &e);
  if (rc != 0) return rc;
  e->type = type;
  // Only the pointer is kept: the elements point into the pattern, whose bytes must stay in place
  // as long as the list is used.
  e->data = data;
  e->length = length;
  return 0;
}

int32_t Run(const char* p, int32_t i, int32_t n, char ch) {
  int32_t j = i;
  while (j < n && p[j] == ch) j++;
  return j - i;
}

int32_t Text(const char* p, int32_t i, int32_t n) {
  int32_t j = i;
  while (j < n && p[j] != '_' && p[j] != '%') j++;
  return j - i;
}

// Cuts the pattern into runs. "a%_b" becomes LIT "a", FLSKIP 1, LIT "b", and "%ab" becomes one
// FLOAT. An empty pattern gives a null list with status 0.
hs_int32_t Compile(const char* pat, int32_t lenp, LIKE** out) {
  LIKE* first = nullptr;
  LIKE* last = nullptr;
  hs_int32_t rc = 0;
  int32_t i = 0;
  while (rc == 0 && i < lenp) {
    if (pat[i] == '%') {
      while (i < lenp && pat[i] == '%') i++;
      // A closing '%' accepts whatever is left, so nothing needs to follow it.
      if (i == lenp) {
        rc = Add(&first, &last, WH_LIKE_REST, pat + i, 0);
        break;
      }
      int32_t n = pat[i] == '_' ? Run(pat, i, lenp, '_') : Text(pat, i, lenp);
      rc = Add(&first, &last, pat[i] == '_' ? WH_LIKE_FLSKIP : WH_LIKE_FLOAT, pat + i, n);
      i += n;
    } else if (pat[i] == '_') {
      int32_t n = Run(pat, i, lenp, '_');
      rc = Add(&first, &last, WH_LIKE_SKIP, pat + i, n);
      i += n;
    } else {
      int32_t n = Text(pat, i, lenp);
      rc = Add(&first, &last, WH_LIKE_LIT, pat + i, n);
      i += n;
    }
  }
  if (rc != 0) {
    fre(&first, &last, first);
    *out = nullptr;
    return rc;
  }
  *out = first;
  return 0;
}

bool Blanks(const char* s, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; i++)
    if (s[i] != ' ') return false;
  return true;
}

// The first position at or after p where `d` occurs whole, or -1.
int32_t Find(const char* s, int32_t lens, int32_t p, const char* d, int32_t n) {
  for (int32_t i = p; i + n <= lens; i++)
    if (memcmp(s + i, d, (size_t)n) == 0) return i;
  return -1;
}

// Greedy match with backtracking. Each element takes the first place it fits and records it in
// `offset`; on failure the nearest earlier floating element moves one byte right and the elements
// after it are placed again. Pattern "%ab" on "abxab" first fits at 0, leaves "xab", then retries
// from 1, fits at 3 and ends at 5: a match.
bool Match(const char* s, int32_t lens, LIKE* first) {
  int32_t p = 0;
  LIKE* e = first;
  for (;;) {
    LIKE* failed = nullptr;  // where to walk back from
    for (; e; e = e->next) {
      int32_t n = e->length;
      if (e->type == WH_LIKE_REST) return true;
      if (e->type == WH_LIKE_FLOAT) {
        int32_t at = Find(s, lens, p, e->data, n);
        if (at < 0) break;
        e->offset = at;
        p = at + n;
        continue;
      }
      if (lens - p < n) break;
      if (e->type == WH_LIKE_LIT && memcmp(s + p, e->data, (size_t)n) != 0) break;
      e->offset = p;
      p += n;
    }
    if (e) {
      failed = e->prev;
    } else {
      // Trailing blanks of the string are ignored, but those of the pattern are not: "ab" matches
      // "ab  ", while pattern "ab " fails on "ab". A null list gets here at once and so matches
      // only an empty or blank string.
      if (p >= lens || Blanks(s, p, lens)) return true;
      // The last element of the list.
      failed = first;
      while (failed && failed->next) failed = failed->next;
    }
    // LIT and SKIP are fixed to the end of their predecessor, so only a FLOAT or FLSKIP can be
    // tried elsewhere. With none left the match has failed.
    while (failed && (failed->type == WH_LIKE_LIT || failed->type == WH_LIKE_SKIP))
      failed = failed->prev;
    if (!failed) return false;
    if (failed->type == WH_LIKE_REST) return true;
    p = failed->offset + 1;
    e = failed;
  }
}

}  // namespace

extern "C" {

hs_int32_t mem(LIKE** first, LIKE** last, LIKE** like) {
  LIKE* e = (LIKE*)wh_calloc(1, sizeof(LIKE));
  *like = e;
  // Returns before any link changes, so the caller can still free the list as it stands.
  if (!e) return WH_RC_NOMEM;
  e->prev = *last;
  if (*last)
    (*last)->next = e;
  else
    *first = e;
  *last = e;
  return 0;
}

// Frees the elements from `like` to the end of the list.
void fre(LIKE** first, LIKE** last, LIKE* like) {
  if (!like) return;
  LIKE* before = like->prev;
  if (before)
    before->next = nullptr;
  else
    *first = nullptr;
  *last = before;
  while (like) {
    LIKE* n = like->next;
    free(like);
    like = n;
  }
}

void whlikefree(LIKE** pfirst) {
  if (!pfirst || !*pfirst) return;
  LIKE* first = *pfirst;
  LIKE* last = nullptr;
  fre(&first, &last, first);
  *pfirst = nullptr;
}

hs_int32_t whlike(const char* string, int lens, const char* pattern, int lenp, int action,
                  LIKE** pfirst, int* is_like) {
  if (lens < 0) lens = 0;
  if (lenp < 0) lenp = 0;
  // DROP ends here, without reading the pattern or setting `is_like`; RENEW goes on to compile
  // afresh.
  if (action == WH_LIKE_RENEW || action == WH_LIKE_DROP) {
    whlikefree(pfirst);
    if (action == WH_LIKE_DROP) return 0;
  }
  bool cached = action != WH_LIKE_ONCE && pfirst;
  // A cached list is used without comparing it to `pattern`, so a caller whose pattern changes or
  // moves must pass RENEW.
  LIKE* list = cached ? *pfirst : nullptr;
  if (!list) {
    hs_int32_t rc = Compile(pattern, lenp, &list);
    if (rc != 0) return rc;
    if (cached) *pfirst = list;
  }
  bool m = Match(string, lens, list);
  if (is_like) *is_like = m ? 1 : 0;
  if (!cached) whlikefree(&list);
  return 0;
}

// `olen` is the room in `outstr` on entry and the bytes written on return; no terminator or
// padding is added.
void whsoundx(int sz, int* olen, const char* daddr, char* outstr) {
  if (!olen || *olen < 1) return;
  int limit = *olen;
  int n = 0;
  if (sz < 1 || !daddr) {
    *olen = 0;
    return;
  }
  auto digit = [](unsigned char ch) -> char {
    if (ch >= 'a' && ch <= 'z') return sndtok[ch - 'a'];
    if (ch >= 'A' && ch <= 'Z') return sndtok[ch - 'A'];
    return sndtok[0];
  };
  unsigned char first = (unsigned char)daddr[0];
  if (first >= 'a' && first <= 'z') first = (unsigned char)(first - 'a' + 'A');
  outstr[n++] = (char)first;
  char prev = digit(first);
  for (int i = 1; i < sz && n < limit; i++) {
    char d = digit((unsigned char)daddr[i]);
    // Equal digits collapse only when adjacent: after the first letter, digits 2 2 0 2 give "22".
    // Non-letters count as '0' too.
    if (d == '0') {
      prev = 0;  // no digit equals it
      continue;
    }
    if (d == prev) continue;
    outstr[n++] = d;
    prev = d;
  }
  *olen = n;
}

double whpower(double x, double y, int* rc) {
  int dummy;
  if (!rc) rc = &dummy;
  *rc = 0;
  // A missing operand makes a missing result; no ordered compare may see
  // a NaN while the caller runs with the invalid-operation trap on.
  if (IsNan(x) || IsNan(y)) return Missing();
  bool ypos = y > 0;
  // Tested before y == 0, so zero to the power zero is missing with status 3, not 1.
  if (x == 0) {
    if (ypos) return 0;
    *rc = 3;
    return Missing();
  }
  if (ypos && y == 1) return x;
  if (!ypos && y == 0) return 1;
  double ay = fabs(y), ax = fabs(x);
  bool isint = false, odd = false;
  // The bound is 2^53, so the cast to uint64_t below is exact.
  if (ay < 9007199254740992.0 && ay == floor(ay)) {
    isint = true;
    odd = fmod(ay, 2.0) == 1.0;
  }
  if (x < 0 && !isint) {
    *rc = 2;
    return Missing();
  }
  if (ax == 1) return x < 0 && odd ? -1 : 1;
  // Settles huge exponents before the product below can overflow. Even the double nearest to 1 has
  // a logarithm near 1e-16, so the side of 1 that ax lies on decides; ax == 1 had to go first.
  if (ay >= 1.3407807929943e+154) {
    if ((ypos && ax < 1) || (!ypos && ax > 1)) return 0;
    *rc = 1;
    return Missing();
  }
  // The natural logarithm of the result's size, checked against the range of a normal double
  // before computing it. Too large is status 1; too small becomes 0 with status 0.
  double l = log(ax) * y;
  if (l >= 709.78271289338) {
    *rc = 1;
    return Missing();
  }
  if (l <= -708.3964185) return 0;
  double r;
  if (isint) {
    uint64_t k = (uint64_t)ay;
    double base = ax;
    r = 1;
    // Square and multiply over the bits of k: for 5 (binary 101), r takes ax, then ax^4. A
    // negative y is inverted afterwards.
    for (;;) {
      if (k & 1) r *= base;
      k >>= 1;
      if (!k) break;  // no square past the last bit: it could underflow
      base *= base;
    }
    if (!ypos) {
      if (r <= 1.491668147e-154) {
        *rc = 1;
        return Missing();
      }
      r = 1 / r;
    }
  } else {
    r = pow(ax, y);
  }
  return x < 0 && odd ? -r : r;
}

// A negative `len` means a null-terminated string. Returns the length without trailing blanks and
// leaves the text unchanged.
int vzstrip(const char* str, int len) {
  if (!str) return 0;
  if (len < 0) len = (int)strlen(str);
  while (len > 0 && str[len - 1] == ' ') len--;
  return len;
}

hs_int32_t wh_trap_error(const char* module, int lno, hs_int32_t errc) {
  const char* f = module ? module : "";
  const char* slash = strrchr(f, '/');
  // The directory goes first, so a dot in it cannot cut the name: "wh/src/whlike.cpp" is logged as
  // "whlike".
  if (slash) f = slash + 1;
  const char* dot = strchr(f, '.');
  int n = dot ? (int)(dot - f) : (int)strlen(f);
  const char* text = hsstrer(errc);
  hsprint("WH-subsystem error trap in %.*s at %d: Error=%s\n", n, f, lno, text ? text : "");
  // Damage statuses reach the caller unchanged; other codes appear only in the log line and become
  // WH_RC_TRAP.
  return ix_damage_status(errc) ? errc : WH_RC_TRAP;
}

}  // extern "C"
