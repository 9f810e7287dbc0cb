/*
 * Checks a seeded generator, a page cipher, a hex dump and a block cipher against results worked
 * out independently. Expected values come from arithmetic redone here, from round trips through
 * the matching decipher call, and from stored hashes in the included vectors. Output buffers are
 * filled with marker bytes first, so a write past the length or after a refusal shows up. The
 * block cipher's key pair is state kept between calls, so the test that changes it sets the
 * default again before it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hscrypt.h"
#include "testkit.h"

namespace hscrypt_test {

#include "hsvectors.inc"

using Bytes = std::vector<unsigned char>;

// 32-bit FNV-1a: xor the byte in, then multiply, wrapping modulo 2^32. It lets a long output be
// compared with one stored number; an empty input gives the start value.
uint32_t Fnv(const unsigned char* p, size_t n) {
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x01000193u;
  return h;
}

TEST(Generator, StepsAndOutputBytes) {
  int64_t seed = 1;
  unsigned char out[8];
  hsran32(&seed, out, 2);
  // Two steps from seed 1 leave the multiplier squared modulo 2^31 - 1. The square is about
  // 1.6e17, so it fits in 64 bits before the remainder is taken.
  EXPECT_EQ(seed, (int64_t)(397204094ull * 397204094ull % 2147483647ull));
  const uint32_t first = 397204094u;
  EXPECT_EQ(memcmp(out, "\x17\xAC\xDA\x7E", 4), 0);
  // Each step gives four bytes, high byte first: 397204094 is 0x17ACDA7E, stored as 17 AC DA 7E.
  EXPECT_EQ((uint32_t)out[0] << 24 | (uint32_t)out[1] << 16 | (uint32_t)out[2] << 8 | out[3], first);
  int64_t s6 = 1;
  unsigned char out6[8];
  hsran32v6(&s6, out6, 2);
  EXPECT_EQ(s6, seed);
  EXPECT_EQ(memcmp(out, out6, 8), 0);
  // No steps: the seed stays.
  seed = 5;
  hsran32(&seed, out, 0);
  EXPECT_EQ(seed, 5);
}

TEST(Generator, BothFormsAgreeOnRandomStates) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 200000; i++) {
    // The remainder is 0..2147483645, so s covers 1..2147483646 and leaves out both 0 and the
    // modulus, which would stick at 0.
    uint32_t s = 1 + (uint32_t)(rng() % 2147483646u);
    // The seed word's high 32 bits are ignored.
    int64_t a = (int64_t)((rng() << 32) | s), b = a;
    unsigned char oa[12], ob[12];
    hsran32(&a, oa, 3);
    hsran32v6(&b, ob, 3);
    ASSERT_EQ(a, b) << s;
    ASSERT_EQ(memcmp(oa, ob, 12), 0);
    uint64_t want = s;
    // The reference form: a 64-bit product with a full remainder at each step, which the two
    // faster-to-state calls above must match in all 64 bits of the seed.
    for (int k = 0; k < 3; k++) want = want * HS_RAN_MULTIPLIER % HS_RAN_MODULUS;
    ASSERT_EQ((uint64_t)a, want);
  }
  // Outside 1..2^31 - 2 the results are defined, if different.
  EXPECT_EQ(hsran32step(0), 0u);
  // INT32_MAX is the modulus itself, so it is congruent to 0 and has to give 0 as well.
  EXPECT_EQ(hsran32step(INT32_MAX), 0u);
  EXPECT_LT(hsran32step(INT32_MIN), HS_RAN_MODULUS);
  EXPECT_LT(hsran32v6step(0xFFFFFFFFu), HS_RAN_MODULUS);
}

// ------------------------------------------------------------ page cipher

HS_BENC Request(const unsigned char* from, unsigned char* to, int len, hs_bencmode_t mode) {
  // Value-initialized, so fields not set here start at zero. The key is exactly 12 bytes, copied
  // without the literal's terminator. Callers alter single fields afterwards to vary one thing at
  // a time.
  HS_BENC r{};
  r.datetime = 1893456000.5;
  r.pageno = 42;
  r.textlen = len;
  r.from = from;
  r.to = to;
  r.mode = mode;
  r.flags = 0;
  memcpy(r.keybuf, "k3y-0f-tw3lv", 12);
  return r;
}

TEST(PageCipher, AppliedTwiceRestores) {
  std::mt19937 rng(1);
  for (int len : {0, 5, 8, 13, 4096, 65536 + 3}) {
    for (int flags : {0, HS_BENC_V6}) {
      // The extra byte in enc and dec is a guard that must survive. At length 0 plain.data() may
      // be null, and the call still has to answer 0.
      Bytes plain((size_t)len), enc((size_t)len + 1, 0xEE), dec((size_t)len + 1, 0xDD);
      for (auto& c : plain) c = (unsigned char)rng();
      HS_BENC e = Request(plain.data(), enc.data(), len, HS_ENC);
      e.flags = flags;
      ASSERT_EQ(hsbenc(&e), 0);
      EXPECT_EQ(enc[(size_t)len], 0xEE);  // nothing past the length
      // At length 0 memcmp reports equality, so the check that the bytes changed is made only from
      // 8 bytes up.
      if (len >= 8) {
        EXPECT_NE(memcmp(plain.data(), enc.data(), (size_t)len), 0);
      }
      HS_BENC d = Request(enc.data(), dec.data(), len, HS_DEC);
      d.flags = flags;
      ASSERT_EQ(hsbenc(&d), 0);
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), dec.begin())) << len;
      EXPECT_EQ(dec[(size_t)len], 0xDD);
      // Deciphering in place is allowed.
      HS_BENC inplace = Request(enc.data(), enc.data(), len, HS_DEC);
      inplace.flags = flags;
      // This overwrites enc, so it has to come after the separate-buffer check that reads it. Only
      // HS_DEC may do this; RefusalsInOrder shows HS_ENC turned down.
      ASSERT_EQ(hsbenc(&inplace), 0);
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), enc.begin())) << len;
    }
  }
}

TEST(PageCipher, AgreesWithTheReferenceKeystream) {
  for (const BencCase& c : kBenc) {
    Bytes plain((size_t)c.len), out((size_t)c.len);
    // The pattern is part of the stored vectors: 3, 10, 17 and so on up to 255 at i = 36, then 6.
    // Changing it would invalidate each c.fnv.
    for (int i = 0; i < c.len; i++) plain[(size_t)i] = (unsigned char)((i * 7 + 3) % 256);
    HS_BENC r{};
    r.datetime = c.datetime;
    r.pageno = c.pageno;
    r.textlen = c.len;
    r.from = plain.data();
    r.to = out.data();
    r.mode = HS_ENC;
    memcpy(r.keybuf, c.key, 12);
    ASSERT_EQ(hsbenc(&r), 0);
    EXPECT_EQ(Fnv(out.data(), out.size()), c.fnv) << c.datetime << " page " << c.pageno;
  }
}

TEST(PageCipher, PagesGetTheirOwnKeystream) {
  Bytes plain(256, 'x'), a(256), b(256);
  HS_BENC ra = Request(plain.data(), a.data(), 256, HS_ENC);
  HS_BENC rb = Request(plain.data(), b.data(), 256, HS_ENC);
  // Text, key and date are equal in both requests, so a difference in output can come only from
  // the page number.
  rb.pageno = 43;
  ASSERT_EQ(hsbenc(&ra), 0);
  ASSERT_EQ(hsbenc(&rb), 0);
  EXPECT_NE(a, b);
}

TEST(PageCipher, RefusalsInOrder) {
  unsigned char in[16] = {1, 2, 3}, out[16];
  memset(out, 0xAB, sizeof out);
  struct Case {
    void (*change)(HS_BENC&);
    const char* message;
  };
  // Above 2^53 doubles are 2 apart, so adding 2 gives the next value, where adding 1 would round
  // back to the limit. NaN compares false with everything, so a bare "greater than" test would let
  // it through.
  const Case cases[] = {
      {[](HS_BENC& r) { r.datetime = 9007199254740992.0 + 2; }, "hsbenc: Creation date/time too big to encrypt/decrypt!"},
      {[](HS_BENC& r) { r.datetime = -9007199254740992.0 - 2; }, "hsbenc: Creation date/time too big to encrypt/decrypt!"},
      {[](HS_BENC& r) { r.datetime = NAN; }, "hsbenc: Creation date/time too big to encrypt/decrypt!"},
      {[](HS_BENC& r) {
         // Two faults at once: the date message must win, which fixes that check ahead of the mode
         // check.
         r.datetime = INFINITY;
         r.mode = (hs_bencmode_t)2;
       },
       "hsbenc: Creation date/time too big to encrypt/decrypt!"},
      {[](HS_BENC& r) { r.mode = (hs_bencmode_t)2; }, "hsbenc: Mode must be HS_ENC or HS_DEC\n"},
      {[](HS_BENC& r) { r.to = const_cast<unsigned char*>(r.from); }, "hsbenc: Cannot encrypt/decrypt in place\n"},
      {[](HS_BENC& r) {
         memset(r.keybuf, 0, 12);
         r.to = const_cast<unsigned char*>(r.from);
         r.mode = HS_DEC;
       },
       "hsbenc: Key buffer all null\n"},
      {[](HS_BENC& r) { memset(r.keybuf, 0, 12); }, "hsbenc: Key buffer all null\n"},
      {[](HS_BENC& r) { r.textlen = -1; }, "hsbenc: Text length is negative\n"},
  };
  for (const Case& c : cases) {
    // A fresh request for each case keeps one case's change from leaking into the next.
    HS_BENC r = Request(in, out, 16, HS_ENC);
    c.change(r);
    testkit::CaptureStdout cap;
    int32_t rc = hsbenc(&r);
    std::string text = cap.Finish();
    EXPECT_EQ(rc, (int32_t)0x80000406) << c.message;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    for (unsigned char o : out) EXPECT_EQ(o, 0xAB);
  }
  // 2^53 itself is accepted.
  HS_BENC r = Request(in, out, 16, HS_ENC);
  r.datetime = 9007199254740992.0;
  EXPECT_EQ(hsbenc(&r), 0);
}

TEST(PageCipher, TraceShowsLengthsNeverBytes) {
  unsigned char in[24], out[24];
  memcpy(in, "PLAINTEXT-SECRET-PAGE!!!", 24);
  HS_BENC r = Request(in, out, 24, HS_ENC);
  r.flags = HS_BENC_TRACE;
  testkit::CaptureStdout cap;
  ASSERT_EQ(hsbenc(&r), 0);
  std::string text = cap.Finish();
  EXPECT_NE(text.find("hsbenc: on entry, mode=0 textlen=24\n"), std::string::npos) << text;
  EXPECT_NE(text.find("hsbenc: on exit, mode=0 textlen=24\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("PLAIN"), std::string::npos) << text;
  // The same opening bytes as a hex dump would show them: P, L, A are 50, 4C, 41.
  EXPECT_EQ(text.find("504C41"), std::string::npos) << text;
}

TEST(Dump, LinesAndRepeats) {
  unsigned char b[70];
  // Bytes 0..47 make three equal 16-byte lines: the first is printed, the other two are folded
  // into the count. Bytes 48..69 give one full line and a short one of six, whose hex part is
  // padded to keep the text column in place.
  for (int i = 0; i < 70; i++) b[i] = (unsigned char)(i < 48 ? 'A' : i);
  std::string text;
  {
    testkit::CaptureStdout cap;
    dump(b, 70);
    text = cap.Finish();
  }
  const std::string want =
      "        0 /      0:  41414141 41414141  41414141 41414141  AAAAAAAAAAAAAAAA\n"
      "                             - 2 lines the same -\n"
      "       48 /     30:  30313233 34353637  38393A3B 3C3D3E3F  0123456789:;<=>?\n"
      "       64 /     40:  40414243 4445                         @ABCDE\n";
  EXPECT_EQ(text, want);
}

// ------------------------------------------------------------ block cipher

TEST(BlockCipher, LengthsAndRoundTrips) {
  struct Case {
    int n, enlen;
  };
  // The length is 4 bytes of header plus 4 for each begun group of 3: 17 bytes make 6 groups, so 4
  // + 24 = 28; 256 make 86, so 348.
  const Case cases[] = {{1, 8}, {3, 8}, {4, 12}, {0, 4}, {17, 28}, {256, 348}};
  for (const Case& c : cases) {
    Bytes plain((size_t)c.n);
    for (int i = 0; i < c.n; i++) plain[(size_t)i] = (unsigned char)(i * 31 + 1);
    Bytes enc((size_t)c.enlen);
    ASSERT_EQ(hsncryp(plain.data(), c.n, enc.data(), c.enlen), c.enlen);
    // One byte too little room is refused, and enc must keep its contents, because the decipher
    // call below reads them.
    EXPECT_EQ(hsncryp(plain.data(), c.n, enc.data(), c.enlen - 1), -1);
    Bytes back((size_t)c.n + 1, 0xCC);
    ASSERT_EQ(hsdcryp(back.data(), c.n, enc.data(), c.enlen), c.n);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), back.begin()));
    EXPECT_EQ(back[(size_t)c.n], 0xCC);
  }
}

TEST(BlockCipher, RefusesWhatDoesNotFit) {
  Bytes plain(40, 'p'), enc(zcryplen(40));
  ASSERT_EQ(hsncryp(plain.data(), 40, enc.data(), (int)enc.size()), (int)enc.size());
  Bytes back(64, 0xCC);
  // Enciphered input longer than the room allows.
  EXPECT_EQ(hsdcryp(back.data(), 10, enc.data(), (int)enc.size()), -1);
  // A header naming more bytes than the room, with an input short enough
  // to pass the first test.
  EXPECT_EQ(hsdcryp(back.data(), 39, enc.data(), zcryplen(39)), -1);
  // Both refusals come before anything is written to the output.
  EXPECT_EQ(back, Bytes(64, 0xCC));
  // Cut short: the blocks cannot carry the length in the header.
  EXPECT_EQ(hsdcryp(back.data(), 40, enc.data(), 20), -1);
  // Three bytes cannot hold even the 4-byte header. The 20 above hold it and four blocks, enough
  // for 12 of the 40 bytes.
  EXPECT_EQ(hsdcryp(back.data(), 40, enc.data(), 3), -1);
  Bytes huge(65536);
  Bytes hugeenc(zcryplen(65536));
  // The room is sufficient here, so it is the length 65536 itself that is refused.
  EXPECT_EQ(hsncryp(huge.data(), 65536, hugeenc.data(), (int)hugeenc.size()), -1);
}

TEST(BlockCipher, ReadsCredentialTokens) {
  unsigned char token[28] = "USERNAMEGROUPNAMEx";
  unsigned char plain[17];
  // Saved first, because zncrypt enciphers the token in place; 17 bytes grow to 28.
  memcpy(plain, token, 17);
  ASSERT_EQ(zncrypt(token, 17, 28), 0);
  unsigned char out[256];
  ASSERT_EQ(hsdcryp(out, 256, token, 28), 17);
  EXPECT_EQ(memcmp(out, plain, 17), 0);
}

TEST(BlockCipher, PairSetting) {
  Z_CRYPPAIR def, got;
  hsgetcrypair(&def);
  Z_CRYPPAIR cred;
  zgetcrypair(&cred);
  EXPECT_EQ(def.key, cred.key);
  // Using the enciphering power for both directions does not undo itself, so the pair must be
  // refused.
  Z_CRYPPAIR bad = {def.key, def.encpower, def.encpower};
  EXPECT_EQ(hssetcrypair(&bad), (int32_t)0x80000406);
  // The powers are inverses: 257 * 993480281 = 119 * 2145583464 + 1, where 2145583464 is the least
  // common multiple of 65518 and 65496. The key, 4291297943, still fits in 32 unsigned bits.
  Z_CRYPPAIR other = {65519u * 65497u, 257, 993480281u};
  ASSERT_EQ(hssetcrypair(&other), 0);
  hsgetcrypair(&got);
  EXPECT_EQ(got.key, other.key);
  unsigned char p[5] = {1, 2, 3, 4, 5}, e[12], b[5];
  ASSERT_EQ(hsncryp(p, 5, e, 12), 12);
  ASSERT_EQ(hsdcryp(b, 5, e, 12), 5);
  EXPECT_EQ(memcmp(p, b, 5), 0);
  // Null brings back the default pair; without this, later calls would go on using the other one.
  ASSERT_EQ(hssetcrypair(nullptr), 0);
  hsgetcrypair(&got);
  EXPECT_EQ(got.key, def.key);
  EXPECT_EQ(got.encpower, def.encpower);
  EXPECT_EQ(got.decpower, def.decpower);
}

}  // namespace hscrypt_test
