// Compares and equality of blank-padded fields.
#include <cstdint>
#include <cstring>

#include "zstr.h"
#include "zstrint.h"

using namespace zsub;

namespace {

// Compares two fields after mapping every byte (and the padding blank)
// through `fold`.
template <typename Fold>
int PaddedCompare(const unsigned char* a, int la, const unsigned char* b, int lb, Fold fold) {
  const int common = la < lb ? la : lb;
  for (int i = 0; i < common; i++) {
    unsigned ca = fold(a[i]), cb = fold(b[i]);
    if (ca != cb) return ca < cb ? -(i + 1) : i + 1;
  }
  const unsigned blank = fold(' ');
  // The rest of the longer operand against blanks.
  for (int i = common; i < la; i++) {
    unsigned ca = fold(a[i]);
    if (ca != blank) return ca > blank ? i + 1 : -(i + 1);
  }
  for (int i = common; i < lb; i++) {
    unsigned cb = fold(b[i]);
    if (cb != blank) return cb < blank ? i + 1 : -(i + 1);
  }
  return 0;
}

uint64_t Load8(const unsigned char* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

constexpr uint64_t kBlanks8 = 0x2020202020202020ull;

// The signed 1-based position of the difference at index k: positive when
// a's byte is the higher.
int At(const unsigned char* a, const unsigned char* b, int k) { return a[k] < b[k] ? -(k + 1) : k + 1; }

// The first byte of p[from, to) that is not a blank, as At gives it with p
// the first operand and the blank the second; 0 when they are all blanks.
int BlankTail(const unsigned char* p, int from, int to) {
  int i = from;
  for (; i + 8 <= to; i += 8) {
    const uint64_t x = Load8(p + i) ^ kBlanks8;
    if (x) {
      const int k = i + (__builtin_ctzll(x) >> 3);
      return p[k] < ' ' ? -(k + 1) : k + 1;
    }
  }
  for (; i < to; i++)
    if (p[i] != ' ') return p[i] < ' ' ? -(i + 1) : i + 1;
  return 0;
}

// The blank-padded compare of bytes, 8 at a time (the host is
// little-endian: the lowest set bit of the words' difference is in the
// first byte that differs).  Values shorter than a word go byte by byte.
int PlainCompare(const unsigned char* a, int la, const unsigned char* b, int lb) {
  const int common = la < lb ? la : lb;
  int i = 0;
  if (common < 8) {
    for (; i < common; i++)
      if (a[i] != b[i]) return At(a, b, i);
  } else {
    for (; i + 8 <= common; i += 8) {
      const uint64_t x = Load8(a + i) ^ Load8(b + i);
      if (x) return At(a, b, i + (__builtin_ctzll(x) >> 3));
    }
    if (i < common) {
      // The last word of the common part, overlapping the one before.
      i = common - 8;
      const uint64_t x = Load8(a + i) ^ Load8(b + i);
      if (x) return At(a, b, i + (__builtin_ctzll(x) >> 3));
    }
  }
  if (la > common) return BlankTail(a, common, la);
  if (lb > common) return -BlankTail(b, common, lb);
  return 0;
}

int OperandLength(const char* s, int l) {
  if (!s) return 0;
  if (l == -1) return (int)strlen(s);
  return l < 0 ? 0 : l;
}

// Missing code of a double: 0 for a number, else the ordering rank
// ("._" 1, "." 2, ".A" 3 ... ".Z" 28) from the code byte.
int MissingRank(uint64_t bits) {
  if ((bits >> 48) != 0xFFFF) return 0;
  const signed char code = (signed char)((bits >> 40) & 0xFF);
  return code == 0 ? 0 : -(int)code;
}

}  // namespace

extern "C" {

int zstrcom(const char* s1, int l1, const char* s2, int l2) {
  return PlainCompare((const unsigned char*)s1, OperandLength(s1, l1), (const unsigned char*)s2,
                      OperandLength(s2, l2));
}

int vzstcom(const char* s1, int l1, const char* s2, int l2) { return zstrcom(s1, l1, s2, l2); }

int wzstcmn(const char* s1, int l1, const char* s2, int l2) {
  if (!s1 || l1 < 0) l1 = 0;
  if (!s2 || l2 < 0) l2 = 0;
  return PaddedCompare((const unsigned char*)s1, l1, (const unsigned char*)s2, l2,
                       [](unsigned c) { return (unsigned)zupper(c); });
}

int zstreqn(const char* s1, int l1, const char* s2, int l2) {
  if (l1 != l2) return 0;
  const unsigned char* a = (const unsigned char*)s1;
  const unsigned char* b = (const unsigned char*)s2;
  for (int i = 0; i < l1; i++)
    if (zupper(a[i]) != zupper(b[i])) return 0;
  return 1;
}

int zcomoff(const void* a, const void* b, int typleng, int off) {
  const unsigned char* pa = (const unsigned char*)a + off;
  const unsigned char* pb = (const unsigned char*)b + off;
  if (typleng > 0) {
    int c = memcmp(pa, pb, (size_t)typleng);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (typleng == 0) {
    int32_t ia, ib;
    memcpy(&ia, pa, sizeof ia);
    memcpy(&ib, pb, sizeof ib);
    return ia < ib ? -1 : ia > ib ? 1 : 0;
  }
  uint64_t ba, bb;
  memcpy(&ba, pa, sizeof ba);
  memcpy(&bb, pb, sizeof bb);
  const int ma = MissingRank(ba), mb = MissingRank(bb);
  if (ma || mb) {
    if (!mb) return -1;
    if (!ma) return 1;
    return ma < mb ? -1 : ma > mb ? 1 : 0;
  }
  double da, db;
  memcpy(&da, &ba, sizeof da);
  memcpy(&db, &bb, sizeof db);
  if (da < db) return -1;
  if (da > db) return 1;
  return 0;  // equal, or unordered
}

}  // extern "C"
