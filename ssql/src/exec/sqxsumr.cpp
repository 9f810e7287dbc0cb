// Summary accumulation of the AGGR steps: accumulators, reduction and the
// DISTINCT dictionaries (see sqxsumint.h).
#include <bit>
#include <cmath>
#include <cstring>

#include "hs.h"
#include "hsnum.h"
#include "sqlgcb.h"
#include "sqxsumint.h"
#include "yp.h"
#include "zspec.h"
#include "zstr.h"
#include "ztrans.h"

namespace {

constexpr double kMax = 1.7976931348623157e308;
constexpr double kSqrtMax = 1.3407807929943e154;  // beyond it a square overflows
constexpr double kLnMax = 709.78271289338;
// The bits a reset puts into `missing`, 0x1F8 in all: entries 3 to 8 of `sstat` hold no value
// until a row supplies one. The three counts are left out because they start at a true 0.
constexpr int32_t kNoValue = kSsMax | kSsMin | kSsWeight | kSsShift | kSsSum | kSsSquares;

double Dot() { return std::bit_cast<double>(Z_MISS_BITS_DOT); }

// Tests the bits because missing values are NaNs, which no comparison finds. Sixteen one bits at
// the top mark one; an infinity starts 0x7FF0 or 0xFFF0 and so passes as a value.
bool IsMissing(double v) { return (std::bit_cast<uint64_t>(v) >> 48) == 0xFFFF; }

// "._" 1, "." 2, ".A" 3 ... ".Z" 28.
int32_t Rank(double v) { return -(int32_t)(signed char)((std::bit_cast<uint64_t>(v) >> 40) & 0xFF); }

// Numbers may be stored in fewer than 8 bytes; those are widened to a double here. The copy also
// makes the alignment of p irrelevant.
double Expand(const char* p, int32_t leng) {
  double d = 0;
  if (leng >= 8)
    memcpy(&d, p, 8);
  else
    hsrftrc(p, leng, &d);
  return d;
}

// Where a location's value lies in the step's source buffers, or none.
char* At(const SQSTEP* step, const SQLOC& d) {
  // Callers must test for null: accumulation skips such an argument and the Put functions write
  // nothing.
  if (d.source < 0 || d.source >= SQX_NSOURCE || !step->source[d.source] || d.offset < 0) return nullptr;
  return step->source[d.source] + d.offset;
}

void PutNum(SQSTEP* step, const SQLOC& d, double v) {
  char* p = At(step, d);
  if (!p) return;
  // A length of zero or less is taken as a full double, so the target must have 8 bytes then.
  if (d.leng >= 8 || d.leng <= 0)
    memcpy(p, &v, 8);
  else
    hscftrc(v, p, d.leng);
}

// Writes exactly d.leng bytes: a longer value is cut, a shorter one padded with blanks, and a null
// v gives a blank field.
void PutChar(SQSTEP* step, const SQLOC& d, const char* v, int32_t leng) {
  char* p = At(step, d);
  if (!p || d.leng <= 0) return;
  const int32_t n = v ? (leng < d.leng ? leng : d.leng) : 0;
  if (n > 0) memcpy(p, v, (size_t)n);
  memset(p + n, ' ', (size_t)(d.leng - n));
}

// Adds v to *sum unless the sum would leave the range of doubles: false then.
// A sum within kMax - |v| on either side passes whatever the sign of v:
// that test comes first, as the sign of a shifted value changes from one
// value to the next and a branch on it is mispredicted half the time.
bool GuardedAdd(double* sum, double v) {
  // With v = 1e308, m is about 0.8e308: a sum of 1e308 fails both tests and is refused, while a
  // sum of -1e308 fails only the first and is added, giving 0. An infinite v makes m minus
  // infinity and is refused. A refused sum keeps its old value.
  const double m = kMax - std::fabs(v);
  if (!(std::fabs(*sum) <= m) && ((v >= 0 && *sum > m) || (v < 0 && *sum < -m))) return false;
  *sum += v;
  return true;
}

// Looks through an ASC or DESC wrapper to the column beneath. Null for a missing item or one that
// is not a symbol, so callers must test.
SQLOP* Leaf(SQLOP* list, int32_t i) {
  SQLOP* t = sqwget(list, i);
  if (t && (t->code == SQL_ASC || t->code == SQL_DESC)) t = sqwget(t, 0);
  return t && t->code == SQL_SYM ? t : nullptr;
}

int64_t Round8(int64_t n) { return (n + 7) & ~int64_t{7}; }

// The statistic's name as written, for messages.
void Exception(SQSTEP* step, const SFELM& f) {
  const STATTAB* st = sqlstnm(f.statpc);
  int32_t n = 0;
  // Without a table entry the name is empty and the loop stops at its terminating 0; `sizeof
  // st->name` is a constant and does not read through st.
  const char* name = st ? st->name : "";
  while (n < (int32_t)sizeof st->name && name[n] != ' ' && name[n] != 0) ++n;
  xpmlog(3, 500, (int)n, name);
  PutNum(step, f.d, Dot());
}

// The moment statistics (codes 4, 9 to 15): 0 with *v set, 1 missing,
// 2 an exception, -1 a failure (reported).
int32_t Moments(const SELM& s, int32_t code, double* v) {
  // Worked through for the values 3 and 5: F = 3, W = N = 2, D = 0 + 2 = 2 and Q = 0 + 4 = 4. The
  // mask must therefore have kept entries 1 and 5 to 8 for these codes.
  const double W = s.sstat[5], F = s.sstat[6], D = s.sstat[7], Q = s.sstat[8], N = s.sstat[1];
  if (s.missing & kSsShift) return 1;
  // F is bounded before it is squared in the next test, since the square of anything beyond
  // kSqrtMax is already infinite.
  if ((s.exception & (kSsSum | kSsSquares)) || F < -kSqrtMax || F > kSqrtMax) return 2;
  if (sqxsovp(F * F, W)) return 2;
  // Undoes the shift: 2 + 3 * 2 = 8, the plain sum of 3 and 5. The range test after it is written
  // negated so that a NaN fails it too.
  const double S = D + F * W;
  if (!(S >= -kSqrtMax && S <= kSqrtMax)) return 2;
  if (code == 10) {
    // Expanding (x - F)^2 gives the raw sum of squares as Q + 2FS - WF^2. For 3 and 5 that is 48 +
    // (4 - 18) = 34, which is 9 + 25.
    const double uss = 2 * F * S + (Q - W * F * F);
    if (!std::isfinite(uss)) return 2;
    *v = uss;
    return 0;
  }
  if (sqxsovq(S * S, W)) return 2;
  // The corrected sum of squares from the shifted sums: the same quantity
  // as the raw sum of squares less S^2/W, without the cancellation that
  // takes every digit of it when the values lie far from zero.
  double css = Q - D * D / W;
  // Rounding can leave css slightly below zero, and its square root would then be a NaN. For 3 and
  // 5, css is 4 - 4 / 2 = 2.
  if (!(css > 0)) css = 0;
  if (code == 11) {
    *v = css;
    return 0;
  }
  // One value has no spread to estimate, and the division by N - 1 below needs at least two.
  if (N <= 1) return 1;
  const double var = css / (N - 1);
  const double std_ = std::sqrt(var);
  const double mean = S / W;
  switch (code) {
    case 9: *v = var; return 0;
    case 4: *v = std_; return 0;
    case 12:
      // The ratio to the mean is given for a positive mean only; a zero or negative mean yields a
      // missing result, not an exception.
      if (!(mean > 0)) return 1;
      *v = 100 * std_ / mean;
      return 0;
    case 13: *v = std_ / std::sqrt(N); return 0;
    default: break;
  }
  // Codes 14 and 15 arrive here. When all values are equal the quotient would divide by zero, so
  // the result is missing.
  if (std_ == 0) return 1;
  const double t = mean * std::sqrt(N) / std_;
  if (code == 14) {
    *v = t;
    return 0;
  }
  // Code 15 hands over t squared with N - 1 degrees of freedom. An answer outside 0 to 1, or a
  // NaN, ends the whole reduction with an error.
  const double p = zpgt2(t * t, (long)(N - 1));
  if (!(p >= 0 && p <= 1)) {
    xpmlog(3, 503, p);
    return -1;
  }
  *v = p;
  return 0;
}

// The shape of an accumulator: what its mask asks of which argument.
int32_t SelShape(const SELM& s) {
  // The mask must match exactly, since the short folds maintain nothing else: 0xE0 and 0xE2 give
  // kSelSum, but 0x1E0, which also wants squares, stays kSelAny. The length must be 8 because
  // AddSum copies the bytes without widening them.
  constexpr int32_t kSum = kSsWeight | kSsShift | kSsSum;
  if (s.stat_ss == kSsRows) return kSelRows;
  if (s.d.type == 1 && s.d.leng == 8 && (s.stat_ss & ~kSsN) == kSum) return kSelSum;
  return kSelAny;
}

// accum_work for the shape kSelSum: a missing value changes nothing (the
// mask counts no missing values and keeps no extremes); the group's first
// value, which sets the shift and starts the sums, goes the general way.
inline __attribute__((always_inline)) void AddSum(SELM& s, const char* value) {
  double x;
  memcpy(&x, value, 8);
  if (IsMissing(x)) return;
  // Until the first value the entries hold a missing value, and adding to a NaN would leave a NaN.
  // accum_work stores them and clears these bits.
  if (s.missing & (kSsWeight | kSsShift | kSsSum)) {
    accum_work(&s, 1, s.stat_ss, 8, value);
    return;
  }
  if (s.stat_ss & kSsN) s.sstat[1] += 1;
  s.sstat[5] += 1;
  // The count and weight above go on after an overflow; the sum stays frozen and the exception bit
  // makes sqxsred report it.
  if (!(s.exception & kSsSum) && !GuardedAdd(&s.sstat[7], x - s.sstat[6])) s.exception |= kSsSum;
}

}  // namespace

// The number of items of a list node (0 for none or a leaf).
static int32_t sqxsnit(const SQLOP* list) { return list && !sqlisleaf(list->code) ? list->u.node.narg : 0; }

int32_t sqxsovp(double a, double b) {
  // The logarithm of zero is minus infinity, so zero factors are settled first.
  if (a == 0 || b == 0) return 0;
  // Adding logarithms judges the size of the product without forming it. The test below has two
  // sides: magnitudes under about e^-709.8 answer 1 as well as those above e^709.8.
  const double l = std::log(std::fabs(a)) + std::log(std::fabs(b));
  return l < -kLnMax || l > kLnMax;
}

int32_t sqxsovq(double a, double b) {
  // A zero divisor counts as overflow, even for 0 / 0; the order of these two tests decides that.
  if (b == 0) return 1;
  if (a == 0) return 0;
  const double l = std::log(std::fabs(a)) - std::log(std::fabs(b));
  return l < -kLnMax || l > kLnMax;
}

void sqxsisf(SQLOP* sf, SFELM* sfel, int32_t nsfels) {
  for (int32_t i = 0; i < nsfels; ++i) {
    SQLOP* l = sqwget(sf, i);
    SFELM& f = sfel[i];
    // The -1 marks an unfilled record: if the item is not a symbol, or has no symbol entry,
    // sqxsred meets the negative statpc and stops with message 504.
    f = SFELM{SQLOC{0, 0, 0, 0}, -1, -1, 0};
    if (!l || l->code != SQL_SYM) continue;
    f.d = l->u.symleaf.d;
    f.stat_arg = l->u.symleaf.stat_arg;
    if (const SQLSYM* s = l->u.symleaf.sym) {
      f.statpc = s->u.stat.statpc;
      f.distinct = s->u.stat.statdist;
    }
  }
}

// Allocates no accumulators; the caller follows up with sqxscin, as the ungrouped step does. A
// grouped step must have `grpidsiz` set before that call, because sqxsids sizes the DISTINCT keys
// from it.
int32_t sqxsopen(SQLOP* op, SQSTEP* step, SUMR** out) {
  SQL_GCB* gcb = step->gcb;
  auto* s = static_cast<SUMR*>(sqlmem(gcb, sizeof(SUMR), 0));
  step->stephook = s;
  *out = s;
  s->gcb = gcb;
  s->attribs = step->attribs;
  s->firstgrp = 1;
  SQLOP* sf = sqwget(op, 7);
  s->nsfels = sqxsnit(sf);
  s->sfel = s->nsfels > 0 ? static_cast<SFELM*>(sqlmem(gcb, s->nsfels * (int64_t)sizeof(SFELM), 0)) : nullptr;
  sqxsisf(sf, s->sfel, s->nsfels);
  s->ssel = sqwget(op, 8);
  s->dsel = sqwget(op, 9);
  s->nssels = sqxsnit(s->ssel);
  s->ndsels = sqxsnit(s->dsel);
  s->gdesc = sqwget(op, 3);
  s->ngrpels = sqxsnit(s->gdesc);
  return 0;
}

// With init_all the records are allocated and described; without it only their values are reset,
// for another scan or group. Resetting does not empty the DISTINCT dictionaries: sqxsdcl does
// that, and a reopen must call it as well.
int32_t sqxscin(SUMR* sumr, SQSTEP* step, int32_t init_all, int32_t lastrc) {
  SQL_GCB* gcb = sumr->gcb;
  if (init_all) {
    if (sumr->nssels > 0) sumr->ss = static_cast<SELM*>(sqlmem(gcb, sumr->nssels * (int64_t)sizeof(SELM), 0));
    if (sumr->ndsels > 0) sumr->ds = static_cast<SELM*>(sqlmem(gcb, sumr->ndsels * (int64_t)sizeof(SELM), 0));
  }
  sqxsiss(gcb, sumr->ss, sumr->ssel, sumr->nssels, init_all);
  sqxsids(sumr->ds, &sumr->dseldesc, sumr->dsel, sumr->ndsels, init_all, sumr, step, &lastrc);
  return lastrc;
}

void sqxsiss(SQL_GCB* gcb, SELM* ss, SQLOP* ssel, int32_t nssels, int32_t init_all) {
  for (int32_t i = 0; i < nssels; ++i) {
    SELM& s = ss[i];
    if (init_all) {
      SQLOP* l = Leaf(ssel, i);
      // An item without a symbol gets an empty mask, so rows folded into it change nothing.
      s.d = l ? l->u.symleaf.d : SQLOC{0, 0, 0, 0};
      s.stat_ss = l && l->u.symleaf.sym ? l->u.symleaf.sym->u.stat.stat_ss : 0;
      if (s.d.type == 2 && s.d.leng > 0) {
        // Only the extremes asked for get a buffer, of the argument's own length. A reset keeps
        // both pointers, which lets a copied record with buffers of its own be reset without
        // losing them.
        if (s.stat_ss & kSsMax) s.maxstr = static_cast<char*>(sqlmem(gcb, s.d.leng, 0));
        if (s.stat_ss & kSsMin) s.minstr = static_cast<char*>(sqlmem(gcb, s.d.leng, 0));
      }
    }
    s.shape = SelShape(s);
    s.exception = 0;
    s.sstat[0] = s.sstat[1] = s.sstat[2] = 0;
    // Starting from "." lets sqxsred write a numeric MAX or MIN of no rows without a special case.
    for (int k = 3; k <= 8; ++k) s.sstat[k] = Dot();
    s.missing = kNoValue;
    s.f_missing = 0;
  }
}

void sqxsids(SELM* ds, DSELDESC** dseldesc, SQLOP* dsel, int32_t ndsels, int32_t init_all, SUMR* sumr,
             SQSTEP* step, int32_t* lastrc) {
  SQL_GCB* gcb = sumr->gcb;
  sqxsiss(gcb, ds, dsel, ndsels, init_all);
  if (!init_all || ndsels <= 0) return;
  auto* d = static_cast<DSELDESC*>(sqlmem(gcb, ndsels * (int64_t)sizeof(DSELDESC), SQL_MEM_MAYFAIL));
  *dseldesc = d;
  // This allocation may fail and return null, which is passed on through *lastrc because the
  // function itself returns nothing.
  if (!d) {
    *lastrc = SQX_RC_NOMEM;
    return;
  }
  // A grouped key is the group's key followed by the value, so one dictionary serves all groups
  // and the same value in two groups gives two entries. With a 5-byte group key and an 8-byte
  // value, the value starts at byte 8 and keylen is 16.
  const int64_t prefix = (sumr->attribs & SQX_ATTR_GROUPBY) ? Round8(sumr->grpidsiz) : 0;
  for (int32_t i = 0; i < ndsels; ++i) {
    d[i].keylen = (ds[i].d.leng > 0 ? ds[i].d.leng : 0) + prefix;
    d[i].key = d[i].keylen > 0 ? static_cast<char*>(sqlmem(gcb, d[i].keylen, 0)) : nullptr;
    d[i].lhd_handle = sqxdcre(gcb, d[i].keylen, 0, step->stepid);
    if (!d[i].lhd_handle) {
      xpmlog(3, 501);
      *lastrc = SQX_RC_ERROR;
      return;
    }
  }
}

void normalize_and_move(const char* src, char* dest, const SQLOC& d) {
  if (d.leng <= 0) return;
  if (d.type == 1) {
    const double v = Expand(src, d.leng);
    // Zero and minus zero are equal but differ in their bytes, and the dictionaries compare bytes.
    // Both are written as all zero bytes; missing values keep theirs, so their kinds stay apart.
    if (!IsMissing(v) && v == 0) {
      memset(dest, 0, (size_t)d.leng);
      return;
    }
  }
  memcpy(dest, src, (size_t)d.leng);
}

void sqxspgk(SQLOP* gdesc, char* dest, SQSTEP* step) {
  const auto* xlat = static_cast<const unsigned char*>(step->gcb->opt.xlat);
  for (int32_t i = 0; i < sqxsnit(gdesc); ++i) {
    SQLOP* l = Leaf(gdesc, i);
    if (!l) continue;
    const SQLOC& d = l->u.symleaf.d;
    if (d.leng <= 0) continue;
    if (const char* p = At(step, d)) {
      normalize_and_move(p, dest, d);
      if (d.type == 2 && xlat) zsttbl(dest, d.leng, xlat);
    }
    // Moves on even if the column could not be located, so that the columns after it keep their
    // offsets in the key.
    dest += d.leng;
  }
}

// Folds one value into one accumulator, whatever its mask. The `missing` bits tell a first value,
// which is stored, from later ones, which are added or compared; an exception bit, once set, stops
// its sum until the next reset.
void accum_work(SELM* sel, int32_t type, int32_t mask, int32_t leng, const char* value) {
  SELM& s = *sel;
  if (mask & kSsRows) s.sstat[0] += 1;
  if (type == 1) {
    const double x = Expand(value, leng);
    if (IsMissing(x)) {
      // While no real value has come, MAX keeps the highest-ranked missing value. For ".", ".A", 5
      // the entry becomes ".", then ".A", then 5. `f_missing` tells a stored missing value from
      // the initial ".", which would otherwise beat a "._".
      if ((mask & kSsMax) && (s.missing & kSsMax)) {
        if (!(s.f_missing & kSsMax) || Rank(x) > Rank(s.sstat[3])) s.sstat[3] = x;
        s.f_missing |= kSsMax;
      }
      // The same for MIN with the lowest rank. Without the flag, a group holding only ".A" would
      // report the initial "." instead.
      if ((mask & kSsMin) && (s.missing & kSsMin)) {
        if (!(s.f_missing & kSsMin) || Rank(x) < Rank(s.sstat[4])) s.sstat[4] = x;
        s.f_missing |= kSsMin;
      }
      if (mask & kSsNmiss) s.sstat[2] += 1;
      return;
    }
    if (mask & kSsN) s.sstat[1] += 1;
    if (mask & kSsMax) {
      if ((s.missing & kSsMax) || x > s.sstat[3]) s.sstat[3] = x;
      s.missing &= ~kSsMax;
    }
    if (mask & kSsMin) {
      if ((s.missing & kSsMin) || x < s.sstat[4]) s.sstat[4] = x;
      s.missing &= ~kSsMin;
    }
    if (mask & kSsWeight) {
      s.sstat[5] = (s.missing & kSsWeight) ? 1 : s.sstat[5] + 1;
      s.missing &= ~kSsWeight;
    }
    // Set once per group, and before the sums below, which subtract it. A mask asking for a sum or
    // squares must ask for the shift too, or F is still missing here.
    if ((mask & kSsShift) && (s.missing & kSsShift)) {
      s.sstat[6] = x;
      s.missing &= ~kSsShift;
    }
    // For 1000001, 1000003, 1000002 F is 1000001, the differences are 0, 2 and 1, D ends as 3 and
    // Q as 5. The sum comes back as 3 + 1000001 * 3 = 3000006.
    const double F = s.sstat[6];
    if ((mask & kSsSum) && !(s.exception & kSsSum)) {
      const double d = x - F;
      if (s.missing & kSsSum) {
        s.sstat[7] = d;
        s.missing &= ~kSsSum;
      } else if (!GuardedAdd(&s.sstat[7], d)) {
        s.exception |= kSsSum;
      }
    }
    if ((mask & kSsSquares) && !(s.exception & kSsSquares)) {
      const double d = x - F;
      // Checked before squaring, since d * d would be infinite beyond this bound. Negated so that
      // a NaN is caught as well.
      if (!(d >= -kSqrtMax && d <= kSqrtMax)) {
        s.exception |= kSsSquares;
      } else if (s.missing & kSsSquares) {
        s.sstat[8] = d * d;
        s.missing &= ~kSsSquares;
      } else if (!GuardedAdd(&s.sstat[8], d * d)) {
        s.exception |= kSsSquares;
      }
    }
    return;
  }
  const auto* v = reinterpret_cast<const unsigned char*>(value);
  bool blank = true;
  // A character value of blanks only, or of length zero, counts as missing. Unlike a missing
  // number it is not kept as an extreme.
  for (int32_t k = 0; k < leng && blank; ++k) blank = v[k] == ' ';
  if (blank) {
    if (mask & kSsNmiss) s.sstat[2] += 1;
    return;
  }
  if (mask & kSsN) s.sstat[1] += 1;
  if ((mask & kSsMax) && s.maxstr) {
    // Extremes go by plain byte order; the collating table used for group keys plays no part. A
    // cleared bit guarantees that the buffer has been filled before it is compared.
    if ((s.missing & kSsMax) || memcmp(value, s.maxstr, (size_t)leng) > 0) memcpy(s.maxstr, value, (size_t)leng);
    s.missing &= ~kSsMax;
  }
  if ((mask & kSsMin) && s.minstr) {
    if ((s.missing & kSsMin) || memcmp(value, s.minstr, (size_t)leng) < 0) memcpy(s.minstr, value, (size_t)leng);
    s.missing &= ~kSsMin;
  }
}

bool sqxsaccrowok(const SELM* ss, int32_t n, int64_t rowlen, const SQSTEP* step) {
  for (int32_t i = 0; i < n; ++i) {
    const SQLOC& d = ss[i].d;
    // COUNT(*) reads nothing: it counts when its location is there, and a
    // location outside the row (the step's own buffer) stays for the scan.
    if (ss[i].shape == kSelRows && d.source != 1) {
      if (!At(step, d)) return false;
      continue;
    }
    // Added in 64 bits so that a large offset cannot wrap. In a 40-byte row, offset 32 with length
    // 8 just fits; offset 33 does not.
    if (d.source != 1 || d.offset < 0 || d.leng < 0 || (int64_t)d.offset + d.leng > rowlen) return false;
  }
  return true;
}

void sqxsaccrow(SELM* ss, int32_t n, const char* row) {
  for (int32_t i = 0; i < n; ++i) {
    SELM& s = ss[i];
    const char* p = row + s.d.offset;
    switch (s.shape) {
      // The location may belong to another source, in which case p points at nothing meaningful;
      // it must not be read here.
      case kSelRows: s.sstat[0] += 1; break;
      case kSelSum: AddSum(s, p); break;
      default: accum_work(&s, s.d.type, s.stat_ss, s.d.leng, p); break;
    }
  }
}

void sqxsaccrows(SELM* const* ss, int32_t nrows, int32_t n, const char* rows, int64_t stride) {
  // One accumulator of every row's group at a time: each accumulator
  // still sees its rows in their order, and the fold of one shape runs
  // over the whole batch with its branches taken alike.
  for (int32_t i = 0; i < n; ++i) {
    const char* row = rows;
    // Several rows may name the same group, so ss[r] can repeat. Swapping the loops is possible
    // because no accumulator reads another one's entries.
    for (int32_t r = 0; r < nrows; ++r, row += stride) {
      SELM& s = ss[r][i];
      switch (s.shape) {
        case kSelRows: s.sstat[0] += 1; break;
        case kSelSum: AddSum(s, row + s.d.offset); break;
        default: accum_work(&s, s.d.type, s.stat_ss, s.d.leng, row + s.d.offset); break;
      }
    }
  }
}

int32_t sqxsacc(SELM* ssel, int32_t nssels, SELM* dsel, int32_t ndsels, SQSTEP* step, int32_t* lastrc) {
  for (int32_t i = 0; i < nssels; ++i) {
    SELM& s = ssel[i];
    const char* p = At(step, s.d);
    // An argument whose source has no buffer is passed over entirely: even COUNT(*) does not count
    // the row.
    if (!p) continue;
    switch (s.shape) {
      case kSelRows: s.sstat[0] += 1; break;
      case kSelSum: AddSum(s, p); break;
      default: accum_work(&s, s.d.type, s.stat_ss, s.d.leng, p); break;
    }
  }
  // Leaving here keeps `stephook` and dsel untouched, so callers without DISTINCT arguments may
  // pass a null dsel.
  if (ndsels <= 0) return *lastrc;
  auto* sumr = static_cast<SUMR*>(step->stephook);
  const bool grouped = sumr->attribs & SQX_ATTR_GROUPBY;
  const int64_t prefix = grouped ? Round8(sumr->grpidsiz) : 0;
  for (int32_t i = 0; i < ndsels; ++i) {
    SELM& s = dsel[i];
    DSELDESC& dd = sumr->dseldesc[i];
    const char* p = At(step, s.d);
    if (!p) continue;
    // Rebuilt for each argument, as each has a key buffer of its own.
    if (grouped) sqxspgk(sumr->gdesc, dd.key, step);
    normalize_and_move(p, dd.key + prefix, s.d);
    char* data = nullptr;
    // 0 means the value was seen before and is skipped; -1 means it is new and is entered.
    // Anything else, or a failed entry, ends with message 502. Missing values are entered too, so
    // each kind is accumulated once.
    int32_t rc = sqxdfnd(dd.lhd_handle, dd.key, &data);
    if (rc == -1) rc = sqxdput(dd.lhd_handle, dd.key, nullptr);
    else if (rc == 0) continue;
    if (rc != 0) {
      xpmlog(3, 502);
      *lastrc = SQX_RC_ERROR;
      return *lastrc;
    }
    // Folds the value as it stands in the row, not the normalised copy in the key.
    accum_work(&s, s.d.type, s.stat_ss, s.d.leng, p);
  }
  return *lastrc;
}

int32_t sqxsred(SFELM* sfel, int32_t nsfels, SELM* ssel, int32_t nssels, SELM* dsel, int32_t ndsels,
                SQSTEP* step) {
  for (int32_t i = 0; i < nsfels; ++i) {
    const SFELM& f = sfel[i];
    // The low byte selects the statistic and the rest the name: 0x305 is code 5 under name 3. The
    // sign is tested on the whole statpc, since -1 would give 255 here.
    const int32_t code = f.statpc & 0xFF;
    if (f.statpc < 0 || code >= 17) {
      xpmlog(3, 504, (int)code);
      return SQX_RC_INTERNAL;
    }
    SELM* arr = f.distinct ? dsel : ssel;
    const int32_t n = f.distinct ? ndsels : nssels;
    if (f.stat_arg < 0 || f.stat_arg >= n) {
      xpmlog(3, 504, (int)code);
      return SQX_RC_INTERNAL;
    }
    const SELM& s = arr[f.stat_arg];
    const double W = s.sstat[5], F = s.sstat[6], D = s.sstat[7];
    switch (code) {
      case 0: PutNum(step, f.d, s.sstat[0]); break;
      case 1: PutNum(step, f.d, s.sstat[1]); break;
      case 2: PutNum(step, f.d, s.sstat[2]); break;
      case 16: PutNum(step, f.d, W); break;
      case 3:
      case 8: {
        // With no values at all the sum is missing, not 0.
        if (s.missing & kSsShift) {
          PutNum(step, f.d, Dot());
          break;
        }
        // The mean as F + D/W: it stays in range whenever the values do.
        const double v = code == 3 ? F + D / W : D + F * W;
        // The shifted sum can be in range while the result is not. For 1e308 twice, D is 0 and W
        // is 2: the mean is 1e308, but the sum is infinite and is reported.
        if ((s.exception & kSsSum) || !std::isfinite(v))
          Exception(step, f);
        else
          PutNum(step, f.d, v);
        break;
      }
      case 5:
      case 6: {
        const bool max = code == 5;
        if (f.d.type == 2) {
          const char* v = max ? s.maxstr : s.minstr;
          // No value seen gives a blank result.
          PutChar(step, f.d, (s.missing & (max ? kSsMax : kSsMin)) ? nullptr : v, s.d.leng);
        } else {
          // Needs no test of `missing`: the entry already holds "." or the missing value kept as
          // the extreme.
          PutNum(step, f.d, max ? s.sstat[3] : s.sstat[4]);
        }
        break;
      }
      case 7: {
        const double m = s.sstat[4], x = s.sstat[3];
        if (IsMissing(m) || IsMissing(x)) {
          PutNum(step, f.d, Dot());
          break;
        }
        // Tests x - m before computing it. For x = 1e308 and m = -1e308, l is about 0.8e308 and -m
        // exceeds it, so the range is an exception.
        const double l = kMax - std::fabs(x);
        if ((x >= 0 && -m > l) || (x < 0 && -m < -l))
          Exception(step, f);
        else
          PutNum(step, f.d, x - m);
        break;
      }
      default: {
        double v = 0;
        const int32_t rc = Moments(s, code, &v);
        if (rc < 0) return SQX_RC_INTERNAL;
        // An exception affects this result only and the loop goes on; a negative rc abandons the
        // results still to be written.
        if (rc == 2)
          Exception(step, f);
        else
          PutNum(step, f.d, rc == 0 ? v : Dot());
        break;
      }
    }
  }
  return 0;
}

// Empties the dictionaries but keeps them open for the next scan. Stops at the first that fails;
// otherwise the caller's lastrc passes through.
int32_t sqxsdcl(SQL_GCB*, SUMR* sumr, int32_t lastrc) {
  if (!sumr->dseldesc) return lastrc;
  for (int32_t i = 0; i < sumr->ndsels; ++i) {
    DICT* d = sumr->dseldesc[i].lhd_handle;
    if (d && !sqxdclr(d)) {
      xpmlog(3, 505);
      return SQX_RC_ERROR;
    }
  }
  return lastrc;
}

int32_t sqxscds(SQL_GCB*, int32_t ndsels, DSELDESC* dseldesc) {
  if (!dseldesc) return 0;
  int32_t rc = 0;
  for (int32_t i = 0; i < ndsels; ++i) {
    DICT* d = dseldesc[i].lhd_handle;
    // Cleared before closing, so a second call finds nothing to close. A failure is remembered
    // while the remaining dictionaries are still closed.
    dseldesc[i].lhd_handle = nullptr;
    if (d && sqxdtrm(d) != 1) {
      xpmlog(3, 506);
      rc = SQX_RC_ERROR;
    }
  }
  return rc;
}

int32_t sqxscbb(const char* inst1, const char* inst2, const SORVDSTR* sorvd, int32_t ngrpels,
                const unsigned char* xlat) {
  for (int32_t i = 0; i < ngrpels; ++i) {
    const SORVDSTR& v = sorvd[i];
    const auto* a = reinterpret_cast<const unsigned char*>(inst1 + v.pos);
    const auto* b = reinterpret_cast<const unsigned char*>(inst2 + v.pos);
    if (v.type == 2) {
      if (!xlat) {
        // Unsigned bytes: the library's compare reads them a word at a time.
        if (const int c = memcmp(a, b, (size_t)v.leng); c != 0) return c < 0 ? -1 : 1;
        continue;
      }
      for (int16_t k = 0; k < v.leng; ++k) {
        // The bytes are compared by their table values, so two different bytes with the same entry
        // count as equal.
        const int x = xlat ? xlat[a[k]] : a[k], y = xlat ? xlat[b[k]] : b[k];
        if (x != y) return x < y ? -1 : 1;
      }
      continue;
    }
    const double x = Expand(inst1 + v.pos, v.leng), y = Expand(inst2 + v.pos, v.leng);
    const bool mx = IsMissing(x), my = IsMissing(y);
    // Missing values come before all numbers and among themselves by rank, "." before ".A". Two of
    // the same kind are equal, and the next key decides.
    if (mx || my) {
      if (!mx) return 1;
      if (!my) return -1;
      const int32_t rx = Rank(x), ry = Rank(y);
      if (rx != ry) return rx < ry ? -1 : 1;
      continue;
    }
    // Compared as doubles, so zero and minus zero fall in one group, in line with
    // normalize_and_move.
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}
