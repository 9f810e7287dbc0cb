// The two run-length record codecs.
#include <cstring>

#include "hscmp.h"

namespace {

// ---------------------------------------------------------------- hsrcmp1
// Every byte other than 0x19 stands for itself; 0x19 d is an escape:
//   d = 0x00         one byte 0x19
//   d = 0x01..0x81   d blanks
//   d = 0x82..0xC1   d - 127 zero bytes (3..66)
//   d = 0xC2..0xFF   d - 191 copies (3..64) of the byte that follows
constexpr unsigned char kEsc = 0x19;

// -tol minus the input left, kept within int for huge buffers.
int Rcmp1Fail(int tol, int left) {
  long r = -(long)tol - (long)left;
  return r < -2147483647L - 1 ? -2147483647 - 1 : (int)r;
}

int Rcmp1Compress(unsigned char* to, const unsigned char* from, int tol, int froml) {
  int i = 0, o = 0;
  while (i < froml) {
    const unsigned char b = from[i];
    if (i + 2 < froml && from[i + 1] == b && from[i + 2] == b) {
      const int max = b == 0x00 ? 66 : b == 0x20 ? 129 : 63;
      int n = 3;
      while (n < max && i + n < froml && from[i + n] == b) n++;
      if (b == 0x00 || b == 0x20) {
        if (tol - o < 2) return -froml;
        to[o++] = kEsc;
        to[o++] = (unsigned char)(b == 0x00 ? n + 127 : n);
      } else {
        if (tol - o < 3) return -froml;
        to[o++] = kEsc;
        to[o++] = (unsigned char)(n + 191);
        to[o++] = b;
      }
      i += n;
    } else if (b == kEsc) {
      if (tol - o < 2) return -froml;
      to[o++] = kEsc;
      to[o++] = 0x00;
      i++;
    } else {
      if (tol - o < 1) return -froml;
      to[o++] = b;
      i++;
    }
  }
  return o;
}

int Rcmp1Expand(unsigned char* to, const unsigned char* from, int tol, int froml) {
  int i = 0, o = 0;
  while (i < froml) {
    const unsigned char b = from[i];
    if (b != kEsc) {
      if (o >= tol) return Rcmp1Fail(tol, froml - i);
      to[o++] = b;
      i++;
      continue;
    }
    if (froml - i < 2) return Rcmp1Fail(tol, froml - i);  // escape cut short
    const unsigned char d = from[i + 1];
    int n, len = 2;
    unsigned char fill;
    if (d == 0x00) {
      n = 1;
      fill = kEsc;
    } else if (d <= 0x81) {
      n = d;
      fill = 0x20;
    } else if (d <= 0xC1) {
      n = d - 127;
      fill = 0x00;
    } else {
      if (froml - i < 3) return Rcmp1Fail(tol, froml - i);  // run byte missing
      n = d - 191;
      fill = from[i + 2];
      len = 3;
    }
    if (n > tol - o) {
      // The room is filled with the run and the expansion stops.
      memset(to + o, fill, (size_t)(tol - o));
      return Rcmp1Fail(tol, froml - i);
    }
    memset(to + o, fill, (size_t)n);
    o += n;
    i += len;
  }
  return o;
}

// ---------------------------------------------------------------- hsrcmp2
// Items, each led by a control byte c:
//   10nnnnnn            literal block of n + 1 bytes (1..64), bytes follow
//   11ffnnnn, ff != 00  run of n + 2 (2..17) special fill bytes
//   1100nnnn            run of n + 3 (3..18) copies of the byte that follows
//   00nnnnnn + 1 byte   literal block of the 14-bit value + 64 bytes
//   01ffnnnn + 1 byte   run of the 12-bit value + 17 special fill bytes
//                       (ff != 00), or + 18 copies of the byte that follows
// The special fills, by ff: 10 blank, 01 0x40, 11 0x00.
constexpr int kMaxLongLit = 16383 + 64;  // 16,447
constexpr int kMaxSpecRun = 1023 + 17;   // 1,040
constexpr int kMaxByteRun = 1023 + 18;   // 1,041

bool IsSpecial(unsigned char b) { return b == 0x00 || b == 0x20 || b == 0x40; }

unsigned char FlagsOf(unsigned char b) { return b == 0x20 ? 0x20 : b == 0x40 ? 0x10 : 0x30; }

unsigned char FillOf(unsigned flags) { return flags == 0x20 ? 0x20 : flags == 0x10 ? 0x40 : 0x00; }

// Header bytes of a literal piece of n bytes.
int LitHeader(int n) { return n <= 64 ? 1 : 2; }

// Bytes of output a literal block of len bytes takes, split into pieces.
long LitSize(long len) {
  long total = 0;
  while (len > 0) {
    int piece = len > kMaxLongLit ? kMaxLongLit : (int)len;
    total += LitHeader(piece) + piece;
    len -= piece;
  }
  return total;
}

class Rcmp2Writer {
 public:
  Rcmp2Writer(unsigned char* to, int tol, const unsigned char* from, int froml)
      : to_(to), tol_(tol), from_(from), froml_(froml) {}

  int Run() {
    int i = 0;
    while (i < froml_) {
      int start = NextRunStart(i);
      if (start > i && !Literal(i, start - i)) return Fail(i);
      if (start >= froml_) break;
      int n = 1;
      while (start + n < froml_ && from_[start + n] == from_[start]) n++;
      int at = start;
      if (!RunOf(from_[start], n, &at)) return Fail(at);
      i = start + n;
    }
    return o_;
  }

 private:
  // Fails with the input left minus the room, at most 0.
  int Fail(int at) const {
    int r = (froml_ - at) - tol_;
    return r > 0 ? 0 : r;
  }

  // The next position where three equal bytes, or two equal special
  // bytes, begin with at least 3 bytes left; froml when there is none.
  int NextRunStart(int i) const {
    for (int j = i; j + 2 < froml_; j++) {
      const unsigned char b = from_[j];
      if (from_[j + 1] == b && (IsSpecial(b) || from_[j + 2] == b)) return j;
    }
    return froml_;
  }

  bool Literal(int i, int len) {
    if (LitSize(len) > tol_ - o_) return false;
    while (len > 0) {
      int piece = len > kMaxLongLit ? kMaxLongLit : len;
      if (piece <= 64) {
        to_[o_++] = (unsigned char)(0x80 | (piece - 1));
      } else {
        int v = piece - 64;
        to_[o_++] = (unsigned char)(v >> 8);
        to_[o_++] = (unsigned char)v;
      }
      memcpy(to_ + o_, from_ + i, (size_t)piece);
      o_ += piece;
      i += piece;
      len -= piece;
    }
    return true;
  }

  bool Put(const unsigned char* item, int n) {
    if (tol_ - o_ < n) return false;
    memcpy(to_ + o_, item, (size_t)n);
    o_ += n;
    return true;
  }

  // Writes a run of n copies of b starting at input position *at, item by
  // item; *at follows the items written, for the failure result.
  bool RunOf(unsigned char b, int n, int* at) {
    const bool special = IsSpecial(b);
    const unsigned char ff = FlagsOf(b);
    while (n > 0) {
      unsigned char item[3];
      int isz, piece;
      if (special && n >= 18) {
        piece = n > kMaxSpecRun ? kMaxSpecRun : n;
        int v = piece - 17;
        item[0] = (unsigned char)(0x40 | ff | (v >> 8));
        item[1] = (unsigned char)v;
        isz = 2;
      } else if (special && n >= 2) {
        piece = n;
        item[0] = (unsigned char)(0xC0 | ff | (n - 2));
        isz = 1;
      } else if (!special && n >= 19) {
        piece = n > kMaxByteRun ? kMaxByteRun : n;
        int v = piece - 18;
        item[0] = (unsigned char)(0x40 | (v >> 8));
        item[1] = (unsigned char)v;
        item[2] = b;
        isz = 3;
      } else if (!special && n >= 3) {
        piece = n;
        item[0] = (unsigned char)(0xC0 | (n - 3));
        item[1] = b;
        isz = 2;
      } else if (n == 2) {
        piece = 2;
        item[0] = 0x81;
        item[1] = b;
        item[2] = b;
        isz = 3;
      } else {
        piece = 1;
        item[0] = 0x80;
        item[1] = b;
        isz = 2;
      }
      if (!Put(item, isz)) return false;
      n -= piece;
      *at += piece;
    }
    return true;
  }

  unsigned char* to_;
  int tol_;
  const unsigned char* from_;
  int froml_;
  int o_ = 0;
};

int Rcmp2Expand(unsigned char* to, const unsigned char* from, int tol, int froml) {
  int i = 0, o = 0;
  auto fail = [&](int at) {
    int r = (froml - at) - tol;
    return r > -1 ? -1 : r;
  };
  while (i < froml) {
    const unsigned c = from[i];
    int hdr, n;
    bool run;
    unsigned char fill = 0;
    switch (c & 0xC0) {
      case 0x80:  // literal block of 1..64
        hdr = 1;
        n = (int)(c & 0x3F) + 1;
        run = false;
        break;
      case 0xC0:  // short run
        if (c & 0x30) {
          hdr = 1;
          n = (int)(c & 0x0F) + 2;
          fill = FillOf(c & 0x30);
        } else {
          if (froml - i < 2) return fail(i);
          hdr = 2;
          n = (int)(c & 0x0F) + 3;
          fill = from[i + 1];
        }
        run = true;
        break;
      case 0x00:  // long literal block
        if (froml - i < 2) return fail(i);
        hdr = 2;
        n = (int)((c & 0x3F) << 8 | from[i + 1]) + 64;
        run = false;
        break;
      default:  // long run
        if (froml - i < 2) return fail(i);
        n = (int)((c & 0x0F) << 8 | from[i + 1]);
        if (c & 0x30) {
          hdr = 2;
          n += 17;
          fill = FillOf(c & 0x30);
        } else {
          if (froml - i < 3) return fail(i);
          hdr = 3;
          n += 18;
          fill = from[i + 2];
        }
        run = true;
        break;
    }
    if (n > tol - o) return fail(i);
    if (run) {
      memset(to + o, fill, (size_t)n);
      i += hdr;
    } else {
      if (froml - i - hdr < n) return fail(i);  // literal block past the input
      memcpy(to + o, from + i + hdr, (size_t)n);
      i += hdr + n;
    }
    o += n;
  }
  return o;
}

}  // namespace

extern "C" {

int hsrcmp1(int mode, unsigned char* pto, const unsigned char* pfrom, int tol, int froml) {
  if (tol < 0) tol = 0;
  if (froml < 0) froml = 0;
  return mode == 0 ? Rcmp1Compress(pto, pfrom, tol, froml) : Rcmp1Expand(pto, pfrom, tol, froml);
}

int hsrcmp2(int mode, unsigned char* pto, const unsigned char* pfrom, int tol, int froml) {
  if (tol < 0) tol = 0;
  if (froml < 0) froml = 0;
  if (mode == 0) return Rcmp2Writer(pto, tol, pfrom, froml).Run();
  return Rcmp2Expand(pto, pfrom, tol, froml);
}

}  // extern "C"
