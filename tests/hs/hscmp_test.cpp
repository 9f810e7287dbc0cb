/*
 * Checks three compressors, hsrcmp1, hsrcmp2 and hsclzw, against fixed byte examples, then against
 * generated input and damaged frames. The two run-length codecs share one signature, so the same
 * helpers drive both; hsclzw takes a control block whose work area lives from one call to the
 * next, and a small wrapper holds it. Each helper copies input and output into heap buffers of
 * their own, so a stray access shows under the address sanitizer. The generated tests use fixed
 * seeds, so a failing length comes back on the next run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hscmp.h"

namespace hscmp_test {

#include "hsvectors.inc"

using Bytes = std::vector<unsigned char>;

// A literal passed here ends at its first zero byte, because it goes through std::string. Inputs
// that hold zeros are written as brace lists or made with Rep.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}
Bytes Rep(size_t n, unsigned char c) { return Bytes(n, c); }

// A buffer of exactly n bytes on the heap, so that any access past it is
// caught by the address sanitizer.
struct Exact {
  // An empty buffer still gets one byte of storage, while n stays 0.
  explicit Exact(const Bytes& b) : n(b.size()), p(new unsigned char[b.size() ? b.size() : 1]) {
    if (n) memcpy(p.get(), b.data(), n);
  }
  // The bytes are left uninitialised: only what a codec wrote may be read back.
  explicit Exact(size_t size) : n(size), p(new unsigned char[size ? size : 1]) {}
  size_t n;
  std::unique_ptr<unsigned char[]> p;
};

using Codec = int (*)(int, unsigned char*, const unsigned char*, int, int);

// Compresses with the room given; the output when it succeeded.
int Compress(Codec codec, const Bytes& in, int room, Bytes* out) {
  // The first argument of a codec picks the direction, 0 to compress and 1 to expand. The
  // destination comes before the source, and the room before the input length. When the result is
  // 0 or negative, *out keeps its former content.
  Exact src(in), dst((size_t)room);
  int r = codec(0, dst.p.get(), src.p.get(), room, (int)in.size());
  if (r > 0) out->assign(dst.p.get(), dst.p.get() + r);
  return r;
}

int Expand(Codec codec, const Bytes& in, int room, Bytes* out) {
  Exact src(in), dst((size_t)room);
  int r = codec(1, dst.p.get(), src.p.get(), room, (int)in.size());
  // Unlike Compress, a failure empties *out, so a test that wants the bytes written before the
  // failure has to call the codec directly.
  out->assign(dst.p.get(), dst.p.get() + (r >= 0 ? r : 0));
  return r;
}

// ------------------------------------------------------------------ hsrcmp1

TEST(Rcmp1, ExamplesOfTheFormat) {
  struct Case {
    Bytes in, out;
  };
  // After the escape 0x19 the next byte decides: 0x00 is a literal 0x19, 0x01 to 0x81 is that many
  // blanks, 0x82 to 0xC1 is a zero run of the code minus 0x7F, and from 0xC2 on the following byte
  // is repeated, code minus 0xBF times. So 100 zeros are 0xC1 (66) and 0xA1 (34). Two 0x19 are
  // escaped singly because repeats start at three. The compressor stops a repeat at 63 (0xFE): 200
  // 'A' are 63 + 63 + 63 + 11.
  const Case cases[] = {
      {Cat({B("A"), Rep(7, ' '), B("BC")}), {'A', 0x19, 0x07, 'B', 'C'}},
      {{0x19}, {0x19, 0x00}},
      {{0x19, 0x19, 0x19}, {0x19, 0xC2, 0x19}},
      {{0x19, 0x19}, {0x19, 0x00, 0x19, 0x00}},
      {Rep(100, 0), {0x19, 0xC1, 0x19, 0xA1}},
      {Rep(200, 'A'), {0x19, 0xFE, 'A', 0x19, 0xFE, 'A', 0x19, 0xFE, 'A', 0x19, 0xCA, 'A'}},
      {Rep(130, ' '), {0x19, 0x81, ' '}},
      {Rep(3, ' '), {0x19, 0x03}},
      {Cat({Rep(65, 'x'), B("y")}), {0x19, 0xFE, 'x', 'x', 'x', 'y'}},
      {B("ABCD"), B("ABCD")},
  };
  for (const Case& c : cases) {
    Bytes out, back;
    ASSERT_EQ(Compress(hsrcmp1, c.in, (int)c.in.size() + 4, &out), (int)c.out.size());
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(Expand(hsrcmp1, out, (int)c.in.size(), &back), (int)c.in.size());
    EXPECT_EQ(back, c.in);
  }
}

TEST(Rcmp1, RoomFailures) {
  Bytes out;
  // The lone escape grows to two bytes, so five are needed. A compression that does not fit
  // answers the negated input length, as the ten 'Q' in two bytes of room show with -10.
  EXPECT_EQ(Compress(hsrcmp1, {0x19, 'A', 'B', 'C'}, 4, &out), -4);
  EXPECT_EQ(Compress(hsrcmp1, B("ABCD"), 4, &out), 4);
  EXPECT_EQ(out, B("ABCD"));
  EXPECT_EQ(Compress(hsrcmp1, Rep(10, 'Q'), 2, &out), -10);
  EXPECT_EQ(Compress(hsrcmp1, {}, 0, &out), 0);

  // Expanding: a run longer than the room fills the room and stops.
  Bytes back;
  // A failed expansion answers minus the room, minus the input left from the item that failed.
  // Here 'a' is done and three bytes remain, the run among them, which gives -8.
  EXPECT_EQ(Expand(hsrcmp1, {'a', 0x19, 0x0A, 'b'}, 5, &back), -5 - 3);
  Exact dst(5);
  Exact src(Bytes{'a', 0x19, 0x0A, 'b'});
  // Called directly, since Expand drops the output of a failure. The run asks for ten blanks, but
  // only four places are left after 'a'.
  hsrcmp1(1, dst.p.get(), src.p.get(), 5, 4);
  EXPECT_EQ(Bytes(dst.p.get(), dst.p.get() + 5), (Bytes{'a', ' ', ' ', ' ', ' '}));
  EXPECT_EQ(Expand(hsrcmp1, B("abc"), 2, &back), -2 - 1);
}

TEST(Rcmp1, ExpanderTakesTheWholeTable) {
  Bytes back;
  // 0xFF stands for 64 repeats, one more than the compressor puts in one item, yet the expander
  // must accept it.
  EXPECT_EQ(Expand(hsrcmp1, {0x19, 0xFF, 'z'}, 64, &back), 64);
  EXPECT_EQ(back, Rep(64, 'z'));
  EXPECT_EQ(Expand(hsrcmp1, {0x19, 0x01, 0x19, 0x02}, 8, &back), 3);
  EXPECT_EQ(back, Rep(3, ' '));
  EXPECT_EQ(Expand(hsrcmp1, {0x19, 0x82}, 8, &back), 3);
  EXPECT_EQ(back, Rep(3, 0));
}

TEST(Rcmp1, CutShortEscapesFail) {
  Bytes back;
  // The room of 10 is ample, so the missing bytes alone cause the failure. The count of input left
  // starts at the escape: one byte here, two in the next case.
  EXPECT_EQ(Expand(hsrcmp1, {'a', 0x19}, 10, &back), -10 - 1);
  EXPECT_EQ(Expand(hsrcmp1, {'a', 0x19, 0xD0}, 10, &back), -10 - 2);
}

// ------------------------------------------------------------------ hsrcmp2

TEST(Rcmp2, ExamplesOfTheFormat) {
  struct Case {
    Bytes in, out;
  };
  Bytes lit64, lit65, lit16447, lit16448;
  // Neighbouring bytes always differ, so no run can form and the literal block lengths are exactly
  // those asked for.
  for (int i = 0; i < 16448; i++) lit16448.push_back((unsigned char)('a' + i % 2));
  lit64.assign(lit16448.begin(), lit16448.begin() + 64);
  lit65.assign(lit16448.begin(), lit16448.begin() + 65);
  lit16447.assign(lit16448.begin(), lit16448.begin() + 16447);
  // Short items hold the length in the low bits: literals are 0x80 plus length minus 1, blanks
  // 0xE0 plus length minus 2, other bytes 0xC0 plus length minus 3. Long items add a second length
  // byte: blanks count from 17, repeats from 18, literals from 64. So 2000 blanks are 0x3FF + 17 =
  // 1040 and 0x3AF + 17 = 960. Two blanks become a run between literals but stay literal at the
  // end of the input.
  const Case cases[] = {
      {Rep(5, ' '), {0xE3}},
      {Rep(5, 0x00), {0xF3}},
      {Rep(5, 0x40), {0xD3}},
      {Rep(17, ' '), {0xEF}},
      {Rep(18, ' '), {0x60, 0x01}},
      {Rep(20, 'X'), {0x40, 0x02, 'X'}},
      {Rep(18, 'X'), {0xCF, 'X'}},
      {Rep(3, 'X'), {0xC0, 'X'}},
      {B("abc"), {0x82, 'a', 'b', 'c'}},
      {Cat({Rep(2000, ' ')}), {0x63, 0xFF, 0x63, 0xAF}},
      {Rep(1041, ' '), {0x63, 0xFF, 0x80, ' '}},
      {Rep(1043, 'X'), {0x43, 0xFF, 'X', 0x81, 'X', 'X'}},
      {Rep(1042, 'X'), {0x43, 0xFF, 'X', 0x80, 'X'}},
      {B("x  y"), {0x80, 'x', 0xE0, 0x80, 'y'}},
      {B("x  "), {0x82, 'x', ' ', ' '}},
      {Cat({lit64, Rep(3, 'z')}), Cat({{0xBF}, lit64, {0xC0, 'z'}})},
      {Cat({lit65, Rep(3, 'z')}), Cat({{0x00, 0x01}, lit65, {0xC0, 'z'}})},
      {Cat({lit16447, Rep(3, 'z')}), Cat({{0x3F, 0xFF}, lit16447, {0xC0, 'z'}})},
      {Cat({lit16448, Rep(3, 'z')}), Cat({{0x3F, 0xFF}, lit16447, {0x80, lit16448.back()}, {0xC0, 'z'}})},
  };
  for (const Case& c : cases) {
    Bytes out, back;
    ASSERT_EQ(Compress(hsrcmp2, c.in, (int)c.in.size() + 8, &out), (int)c.out.size()) << c.in.size();
    EXPECT_EQ(out, c.out) << c.in.size();
    EXPECT_EQ(Expand(hsrcmp2, out, (int)c.in.size(), &back), (int)c.in.size());
    EXPECT_EQ(back, c.in);
  }
}

TEST(Rcmp2, RoomFailures) {
  Bytes out;
  EXPECT_EQ(Compress(hsrcmp2, B("abc"), 4, &out), 4);
  // Zero is a failure too: three bytes left minus three of room. For input that is not empty, only
  // a positive result means success.
  EXPECT_EQ(Compress(hsrcmp2, B("abc"), 3, &out), 0);
  // A long literal block needs its two header bytes.
  Bytes lit;
  for (int i = 0; i < 70; i++) lit.push_back((unsigned char)i);
  EXPECT_EQ(Compress(hsrcmp2, lit, 71, &out), 70 - 71);  // input left minus room
  EXPECT_EQ(Compress(hsrcmp2, lit, 72, &out), 72);
  // A run item that does not fit: the run's bytes are left.
  EXPECT_EQ(Compress(hsrcmp2, Cat({B("ab"), Rep(20, 'X')}), 4, &out), 0);
  // Expanding into too little room answers a negative result.
  Bytes back;
  EXPECT_EQ(Expand(hsrcmp2, {0xE3}, 4, &back), -3);
  EXPECT_EQ(Expand(hsrcmp2, {0xE3, 0xE3}, 5, &back), -4);
  EXPECT_EQ(Expand(hsrcmp2, {0x82, 'a', 'b', 'c'}, 0, &back), -1);
}

TEST(Rcmp2, ExpanderTakesTheWholeTable) {
  Bytes back, lit64;
  for (int i = 0; i < 64; i++) lit64.push_back((unsigned char)i);
  // The compressor writes 64 literals in the short form 0xBF; the expander must take the long form
  // with length 0 as well.
  EXPECT_EQ(Expand(hsrcmp2, Cat({{0x00, 0x00}, lit64}), 64, &back), 64);  // long form of 64
  EXPECT_EQ(back, lit64);
  // The compressor stops long runs at 0x3FF, but the expander reads twelve length bits, so the
  // longest run is 4095 plus the base of its kind.
  EXPECT_EQ(Expand(hsrcmp2, {0x7F, 0xFF}, 5000, &back), 4095 + 17);
  EXPECT_EQ(back, Rep(4112, 0x00));
  EXPECT_EQ(Expand(hsrcmp2, {0x4F, 0xFF, 'q'}, 5000, &back), 4095 + 18);
  EXPECT_EQ(back, Rep(4113, 'q'));
}

TEST(Rcmp2, CutShortItemsFail) {
  Bytes back;
  // Each item promises more than follows: too few literals, no fill byte, or no second length
  // byte. {0x00, 0x05, 'a'} announces 5 + 64 = 69 literals and brings one. The large room rules
  // out lack of space as the cause.
  const Bytes bad[] = {{0x82, 'a', 'b'}, {0xC3}, {0x00}, {0x00, 0x05, 'a'}, {0x40}, {0x40, 0x01}, {0x63}};
  for (const Bytes& b : bad) EXPECT_LT(Expand(hsrcmp2, b, 100000, &back), 0) << (int)b[0];
}

// ---------------------------------------------------------------------- LZW

struct Lzw {
  // The work area made here serves every call on this object until the destructor gives it back,
  // so a test also shows that one call leaves it usable for the next.
  Lzw() {
    blk.mode = XZC_INIT;
    EXPECT_EQ(hsclzw(&blk), 0);
  }
  ~Lzw() {
    blk.mode = XZC_TERM;
    hsclzw(&blk);
  }
  int32_t Compress(const Bytes& in, Bytes* out) {
    // The output gets one byte less than the input, and no field carries that size: the codec has
    // to stop by itself once the result would not be shorter.
    Exact src(in), dst(in.size() > 0 ? in.size() - 1 : 0);
    blk.mode = XZC_COMPRESS;
    blk.from = src.p.get();
    blk.to = dst.p.get();
    blk.textlen = (int32_t)in.size();
    // An impossible length, so that a call which forgets to set cyphlen is noticed.
    blk.cyphlen = -99;
    int32_t rc = hsclzw(&blk);
    if (rc == 0) out->assign(dst.p.get(), dst.p.get() + blk.cyphlen);
    return rc;
  }
  int32_t Expand(const Bytes& in, int room, Bytes* out) {
    Exact src(in), dst((size_t)room);
    blk.mode = XZC_EXPAND;
    blk.from = src.p.get();
    blk.to = dst.p.get();
    // textlen goes in as the room and comes back as the number of bytes produced.
    blk.textlen = room;
    blk.cyphlen = (int32_t)in.size();
    int32_t rc = hsclzw(&blk);
    if (rc == 0) {
      EXPECT_LE(blk.textlen, room);
      out->assign(dst.p.get(), dst.p.get() + blk.textlen);
    }
    return rc;
  }
  HS_CBLK blk{};
};

// Yields the same bytes on every platform, which the recorded lengths and hashes depend on:
// changing a constant or the shift invalidates them. With seed 1 the first state is 1103527590,
// shifted 16838, so an alphabet of four gives index 2. k must be at least 1 and no more than the
// alphabet's length.
Bytes LcgBytes(int n, const char* alphabet, int k, unsigned seed) {
  Bytes out;
  uint64_t x = seed;
  for (int i = 0; i < n; i++) {
    x = (x * 1103515245u + 12345u) % 2147483648u;
    out.push_back((unsigned char)alphabet[(x >> 16) % (unsigned)k]);
  }
  return out;
}

// The 32-bit FNV-1a hash: it lets a vector pin the whole output by one number.
uint32_t Fnv(const Bytes& b) {
  uint32_t h = 0x811C9DC5u;
  for (unsigned char c : b) h = (h ^ c) * 0x01000193u;
  return h;
}

TEST(Lzw, OneByteDoesNotShrink) {
  Lzw z;
  Bytes out;
  // "A" needs five bytes, the header and 27 bits of codes, where none may be written. 0x00000405
  // is this "does not shrink" answer, and positive, while the errors for bad streams are negative.
  EXPECT_EQ(z.Compress(B("A"), &out), 0x00000405);
  EXPECT_EQ(z.Compress({}, &out), 0);
  EXPECT_EQ(z.blk.cyphlen, 0);
  // The codes 256, 65, 257 behind the header, 9 bits each, LSB first.
  Bytes back;
  // Code 256 sets bit 8, code 65 shifted by 9 sets bits 9 and 15, and code 257 shifted by 18 sets
  // bits 18 and 26: the bytes 00 83 04 04.
  EXPECT_EQ(z.Expand({0x08, 0x00, 0x83, 0x04, 0x04}, 1, &back), 0);
  EXPECT_EQ(back, B("A"));
  EXPECT_EQ(z.Expand({}, 0, &back), 0);
  EXPECT_EQ(z.blk.textlen, 0);
}

TEST(Lzw, AgreesWithTheReferenceEncoder) {
  Lzw z;
  Bytes back;
  ASSERT_EQ(z.Expand(Bytes(std::begin(kLzwTobe), std::end(kLzwTobe)), 100, &back), 0);
  EXPECT_EQ(back, B("TOBEORNOTTOBEORTOBEORNOT"));
  for (const LzwCase& c : kLzw) {
    Bytes in = LcgBytes(c.len, c.alphabet, c.alen, c.seed), out;
    int32_t rc = z.Compress(in, &out);
    // Where the recorded output is no shorter than the input, the codec must decline; there is
    // then no frame to compare or expand.
    if (c.outlen >= c.len) {
      EXPECT_EQ(rc, 0x00000405);
      continue;
    }
    ASSERT_EQ(rc, 0) << c.len;
    EXPECT_EQ((int)out.size(), c.outlen) << c.len;
    EXPECT_EQ(Fnv(out), c.fnv) << c.len;
    ASSERT_EQ(z.Expand(out, c.len, &back), 0);
    EXPECT_EQ(back, in);
  }
}

TEST(Lzw, BadStreamsAreRefused) {
  Lzw z;
  Bytes back;
  // One work area serves all these refusals, and the good expansion at the end shows that they
  // leave it usable.
  EXPECT_EQ(z.Expand({0x09, 0x00, 0x02}, 100, &back), (int32_t)0x80000406);  // header 9
  EXPECT_EQ(z.Expand({0x01, 0x00, 0x02}, 100, &back), (int32_t)0x80000406);  // header 1
  EXPECT_EQ(z.Expand({0x08, 0x41, 0x00}, 100, &back), (int32_t)0x80000406);  // no clear code first
  EXPECT_EQ(z.Expand({0x08, 0x00, 0x03, 0x02}, 100, &back), (int32_t)0x80000406);  // clear, then end
  EXPECT_EQ(z.Expand({0x08, 0x00, 0x83}, 100, &back), (int32_t)0x80000406);  // cut inside a code
  EXPECT_EQ(z.Expand({0x08, 0x00, 0x83, 0x00}, 100, &back), (int32_t)0x80000406);  // no end code
  // A code above the next free one: clear, 'A', 300.
  EXPECT_EQ(z.Expand({0x08, 0x00, 0x83, 0xB0, 0x04}, 100, &back), (int32_t)0x80000406);
  // More output than room.
  Bytes in(500, 'q'), out;
  ASSERT_EQ(z.Compress(in, &out), 0);
  // One byte too little room has a code of its own, apart from that of a damaged stream.
  EXPECT_EQ(z.Expand(out, 499, &back), (int32_t)0x80000408);
  ASSERT_EQ(z.Expand(out, 500, &back), 0);
  EXPECT_EQ(back, in);
}

TEST(Lzw, WorkAreaLifecycle) {
  HS_CBLK blk{};
  blk.mode = XZC_TERM;
  EXPECT_EQ(hsclzw(&blk), 0);  // no work area: nothing
  blk.mode = XZC_INIT;
  ASSERT_EQ(hsclzw(&blk), 0);
  void* first = blk.info;
  ASSERT_NE(first, nullptr);
  // A second XZC_INIT keeps the work area already there instead of making another.
  ASSERT_EQ(hsclzw(&blk), 0);
  EXPECT_EQ(blk.info, first);
  // An unknown mode is accepted and does nothing.
  blk.mode = (hs_cmode_t)7;
  EXPECT_EQ(hsclzw(&blk), 0);
  blk.mode = XZC_TERM;
  EXPECT_EQ(hsclzw(&blk), 0);
  EXPECT_EQ(blk.info, nullptr);
  // A compress without XZC_INIT makes its own work area.
  Bytes in(100, 'z');
  Bytes out(99);
  blk.mode = XZC_COMPRESS;
  blk.from = in.data();
  blk.to = out.data();
  blk.textlen = 100;
  EXPECT_EQ(hsclzw(&blk), 0);
  blk.mode = XZC_TERM;
  hsclzw(&blk);
}

// ------------------------------------------------- round trips and damage

// Random data with runs of every boundary length, in bytes that matter to
// the codecs (blank, zero, 0x40, the escape 0x19) and others.
Bytes MakeInput(std::mt19937& rng, int len) {
  // Lengths on both sides of the places where a codec changes its item form or splits a run, such
  // as 17 and 18 blanks in hsrcmp2, or 129 and 130 in hsrcmp1.
  static const int kRuns[] = {2, 3, 17, 18, 63, 64, 65, 66, 129, 130, 1040, 1041, 16447, 16448};
  static const unsigned char kFill[] = {0x20, 0x00, 0x40, 0x19, 'A', 0xFF};
  Bytes b;
  b.reserve((size_t)len);
  while ((int)b.size() < len) {
    if (rng() % 3 == 0) {
      int n = (int)(rng() % 40);
      for (int i = 0; i < n; i++) b.push_back((unsigned char)rng());
    } else {
      int n = kRuns[rng() % (sizeof kRuns / sizeof kRuns[0])];
      // Three in four of the very long runs are swapped for one below 200, so that they do not
      // fill most of the input.
      if (n > 1041 && rng() % 4) n = (int)(rng() % 200);
      unsigned char c = rng() % 4 ? kFill[rng() % 6] : (unsigned char)rng();
      b.insert(b.end(), (size_t)n, c);
    }
  }
  // The last piece may overshoot, and is cut to the exact length.
  b.resize((size_t)len);
  return b;
}

std::vector<int> Lengths() {
  std::vector<int> v;
  // Every small length, then the codecs' limits and the neighbours of powers of two, then random
  // ones up to 70000.
  for (int i = 0; i <= 70; i++) v.push_back(i);
  for (int n : {127, 128, 129, 130, 1040, 1041, 1042, 4096, 16447, 16448, 16449, 32895, 65535, 65536, 70000})
    v.push_back(n);
  std::mt19937 rng(99);
  for (int i = 0; i < 20; i++) v.push_back((int)(rng() % 70001));
  return v;
}

// Feeds truncated and bit-flipped copies of a good frame to an expander:
// each must answer without touching memory outside its buffers.
template <typename ExpandFn>
void Damage(std::mt19937& rng, const Bytes& frame, ExpandFn expand) {
  const size_t n = frame.size();
  std::vector<size_t> cuts;
  // A frame of up to 64 bytes is cut at every place; a longer one at 24 random places and just
  // before its last byte.
  if (n <= 64) {
    for (size_t k = 0; k < n; k++) cuts.push_back(k);
  } else {
    for (int i = 0; i < 24; i++) cuts.push_back(rng() % n);
    cuts.push_back(n - 1);
  }
  for (size_t k : cuts) expand(Bytes(frame.begin(), frame.begin() + (long)k));
  for (int i = 0; i < 24 && n > 0; i++) {
    Bytes bad = frame;
    int flips = 1 + (int)(rng() % 4);
    // Two flips can hit the same bit and cancel out, so a copy may still be good: the callback has
    // to allow success.
    for (int f = 0; f < flips; f++) bad[rng() % n] ^= (unsigned char)(1u << (rng() % 8));
    expand(bad);
  }
}

TEST(Compressors, RoundTripsAndDamagedInput) {
  std::mt19937 rng(2024);
  Lzw z;
  for (int len : Lengths()) {
    Bytes in = MakeInput(rng, len);
    for (Codec codec : {hsrcmp1, hsrcmp2}) {
      const char* name = codec == hsrcmp1 ? "hsrcmp1" : "hsrcmp2";
      Bytes out, back;
      // With room only for the input's own length the codec may give up, so the round trip is
      // checked only on success.
      int c = Compress(codec, in, len, &out);
      if (c > 0) {
        ASSERT_EQ(Expand(codec, out, len, &back), len) << name << " " << len;
        ASSERT_EQ(back, in) << name << " " << len;
      }
      // With enough room every input compresses and comes back.
      const int room = 2 * len + 16;
      c = Compress(codec, in, room, &out);
      if (len == 0) continue;
      ASSERT_GT(c, 0) << name << " " << len;
      ASSERT_EQ(Expand(codec, out, len, &back), len) << name << " " << len;
      ASSERT_EQ(back, in) << name << " " << len;
      Damage(rng, out, [&](const Bytes& bad) {
        Bytes junk;
        int r = Expand(codec, bad, len, &junk);
        // A damaged frame may expand to something or fail with a negative result, but never claim
        // more than the room.
        EXPECT_LE(r, len);
      });
    }
    Bytes out, back;
    int32_t rc = z.Compress(in, &out);
    if (len == 0) {
      EXPECT_EQ(rc, 0);
      continue;
    }
    if (rc == 0x00000405) continue;
    ASSERT_EQ(rc, 0) << "lzw " << len;
    ASSERT_LT((int)out.size(), len);
    ASSERT_EQ(z.Expand(out, len, &back), 0) << "lzw " << len;
    ASSERT_EQ(back, in) << "lzw " << len;
    Damage(rng, out, [&](const Bytes& bad) {
      Bytes junk;
      int32_t r = z.Expand(bad, len, &junk);
      EXPECT_TRUE(r == 0 || r == (int32_t)0x80000406 || r == (int32_t)0x80000408) << std::hex << r;
    });
  }
}

TEST(Compressors, RandomGarbageIntoExpanders) {
  std::mt19937 rng(5);
  Lzw z;
  for (int i = 0; i < 3000; i++) {
    Bytes junk((size_t)(rng() % 300));
    for (auto& c : junk) c = (unsigned char)rng();
    // Half of the inputs get a valid header, and half of those also a clear code, so that the
    // garbage gets past the first checks. Low bit set in the third byte after a zero second byte
    // makes the first nine bits 256.
    if (i % 2 && !junk.empty()) junk[0] = 0x08;
    if (i % 4 == 1 && junk.size() > 2) {
      junk[1] = 0x00;
      junk[2] = (unsigned char)((junk[2] & 0xFE) | 0x01);  // clear code first
    }
    int room = (int)(rng() % 2000);
    Bytes out;
    EXPECT_LE(Expand(hsrcmp1, junk, room, &out), room);
    EXPECT_LE(Expand(hsrcmp2, junk, room, &out), room);
    int32_t r = z.Expand(junk, room, &out);
    EXPECT_TRUE(r == 0 || r == (int32_t)0x80000406 || r == (int32_t)0x80000408);
  }
}

TEST(FillItems, CopiesTheItem) {
  const unsigned char item[3] = {1, 2, 3};
  unsigned char out[9] = {};
  // Three copies of the three-byte item fill the nine bytes exactly.
  fillItems(3, item, out, 3);
  EXPECT_EQ(memcmp(out, "\1\2\3\1\2\3\1\2\3", 9), 0);
}

}  // namespace hscmp_test
