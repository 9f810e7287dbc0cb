/*
 * Checks a cipher built on modular powers, and a keyed checksum, against reference vectors, fixed
 * cases and a second implementation of the sum written here. The tests climb in layers: the 32-bit
 * modular arithmetic, then the in-place zncrypt and zdcrypt with their exact lengths, then zscode
 * and zscoder, which take key and power as arguments. The cipher pair and the checksum seed are
 * library state that the calls do not receive, so a test that changes one puts the earlier value
 * back. Random input comes from generators with fixed seeds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "zcrypt.h"

namespace zcrypt_test {

#include "zvectors.inc"

using Bytes = std::vector<unsigned char>;

Bytes Random(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& c : b) c = (unsigned char)rng();
  return b;
}

TEST(ModArith, AgreesWithExactReference) {
  for (const PowModCase& c : kPowMod) {
    uint32_t r = 12345;
    EXPECT_EQ(zpowmod(c.b, c.p, c.m, &r), 0);
    EXPECT_EQ(r, c.r) << c.b << "^" << c.p << " mod " << c.m;
  }
  for (const MulModCase& c : kMulMod) EXPECT_EQ(zmod4(c.a, c.b, c.m), c.r);
  // A zero modulus must overwrite this 7 with 0 as well as return -1.
  uint32_t r = 7;
  EXPECT_EQ(zpowmod(3, 4, 0, &r), -1);
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(zmod4(5, 6, 0), 0u);
  uint32_t c[2];
  // The product is 0xFFFFFFFE00000001, stored with the high word first.
  zprod4(0xFFFFFFFFu, 0xFFFFFFFFu, c);
  EXPECT_EQ(c[0], 0xFFFFFFFEu);
  EXPECT_EQ(c[1], 0x00000001u);
}

TEST(CredentialCipher, LengthsAndRoundTrips) {
  std::mt19937 rng(7);
  for (int n : {0, 1, 2, 3, 4, 5, 17, 100, 1000, 65535}) {
    Bytes plain = Random(rng, (size_t)n);
    const int en = zcryplen(n);
    Bytes buf(plain);
    buf.resize((size_t)en);
    ASSERT_EQ(zncrypt(buf.data(), n, en), 0) << n;
    // Below three bytes the comparison would read past the end of plain.
    if (n >= 3) {
      EXPECT_NE(memcmp(buf.data() + 4, plain.data(), 3), 0);
    }
    ASSERT_EQ(zdcrypt(buf.data(), en, n), 0) << n;
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buf.begin())) << n;
  }
  EXPECT_EQ(zcryplen(1), 8);
  EXPECT_EQ(zcryplen(3), 8);
  EXPECT_EQ(zcryplen(4), 12);
  EXPECT_EQ(zcryplen(0), 4);
  EXPECT_EQ(zcryplen(17), 28);  // a user token
}

TEST(CredentialCipher, WrongLengthsLeaveTheBufferAlone) {
  unsigned char buf[28];
  for (int i = 0; i < 28; i++) buf[i] = (unsigned char)i;
  unsigned char copy[28];
  memcpy(copy, buf, 28);
  // The room must equal zcryplen(17) = 4 + 4 * 6 = 28, a header plus four bytes for each three or
  // fewer; 24 and 32 are both refused.
  EXPECT_EQ(zncrypt(buf, 17, 24), 1);
  EXPECT_EQ(zncrypt(buf, 17, 32), 1);
  EXPECT_EQ(zncrypt(buf, -1, 0), 1);
  EXPECT_EQ(memcmp(buf, copy, 28), 0);
  EXPECT_EQ(zdcrypt(buf, 24, 17), 1);  // too few enciphered bytes
  EXPECT_EQ(memcmp(buf, copy, 28), 0);

  // A header that names another length than the caller wants is refused.
  ASSERT_EQ(zncrypt(buf, 16, 28), 0);
  unsigned char enc[28];
  memcpy(enc, buf, 28);
  // 16 and 17 bytes both encipher to 28, so the length check passes and the header alone tells
  // them apart.
  EXPECT_EQ(zdcrypt(buf, 28, 17), 1);
  EXPECT_EQ(memcmp(buf, enc, 28), 0);
  EXPECT_EQ(zdcrypt(buf, 28, 16), 0);
  EXPECT_EQ(memcmp(buf, copy, 16), 0);
}

TEST(CipherCore, RefusesWhatItCannotCarry) {
  Bytes big(65536, 'x'), out(zcryplen(65536));
  int n = -1;
  Z_CRYPPAIR p;
  zcrypdefault(&p);
  EXPECT_EQ(zscode(p.key, p.encpower, big.data(), 65536, 0, out.data(), &n), 1);
  EXPECT_EQ(n, 0);
  const unsigned char three[3] = {1, 2, 3};
  EXPECT_EQ(zscode(p.key, p.decpower, three, 3, 1, out.data(), &n), 1);
  // A header claiming more bytes than the blocks hold: cut the input short.
  Bytes plain(30, 'p'), enc(zcryplen(30));
  ASSERT_EQ(zscode(p.key, p.encpower, plain.data(), 30, 0, enc.data(), &n), 0);
  ASSERT_EQ(n, zcryplen(30));
  // 40 of the 44 bytes leave 9 blocks after the header, room for 27 bytes where the header says
  // 30.
  EXPECT_EQ(zscode(p.key, p.decpower, enc.data(), n - 4, 1, out.data(), &n), 1);
  // With the room given, a longer result is refused before any write.
  Bytes small(10, 0xEE);
  EXPECT_EQ(zscoder(p.key, p.decpower, enc.data(), zcryplen(30), 1, small.data(), 10, &n), 1);
  EXPECT_EQ(small, Bytes(10, 0xEE));
  // A key below 2^24 copies.
  EXPECT_EQ(zscode(0xFFFFFF, 3, plain.data(), 30, 0, out.data(), &n), 0);
  // A copy has no header, so the length stays 30 instead of growing to 44.
  EXPECT_EQ(n, 30);
  EXPECT_EQ(memcmp(out.data(), plain.data(), 30), 0);
}

TEST(CipherCore, TheHeaderOfAnEmptyInputNamesNoByte) {
  Z_CRYPPAIR p;
  zcrypdefault(&p);
  unsigned char out[4], back[1];
  int n = -1;
  ASSERT_EQ(zscode(p.key, p.encpower, nullptr, 0, 0, out, &n), 0);
  EXPECT_EQ(n, 4);
  uint32_t h = (uint32_t)out[0] | (uint32_t)out[1] << 8 | (uint32_t)out[2] << 16 | (uint32_t)out[3] << 24;
  uint32_t want;
  zpowmod(0, p.encpower, p.key, &want);
  EXPECT_EQ(h, want);
  EXPECT_EQ(zscode(p.key, p.decpower, out, 4, 1, back, &n), 0);
  EXPECT_EQ(n, 0);
}

TEST(CipherSettings, PairsAreCheckedAndReplaceable) {
  Z_CRYPPAIR def;
  zcrypdefault(&def);
  EXPECT_EQ(zcrypchk(&def), 1);
  Z_CRYPPAIR bad = def;
  bad.decpower += 2;
  EXPECT_EQ(zcrypchk(&bad), 0);
  EXPECT_EQ(zsetcrypair(&bad), (int32_t)0x80000406);
  Z_CRYPPAIR small = {0x00FFFFFD, 3, 3};
  EXPECT_EQ(zsetcrypair(&small), (int32_t)0x80000406);
  // Modulo a squared prime, 65521 to any power above 1 is 0, so that block could not be recovered.
  Z_CRYPPAIR square = {65521u * 65521u, 65537, 3};
  EXPECT_EQ(zcrypchk(&square), 0);

  // 65519 * 65497 with 257 and its inverse modulo lcm(65518, 65496).
  Z_CRYPPAIR other = {65519u * 65497u, 257, 993480281u};
  // The lcm is 2145583464, and 257 * 993480281 = 119 * 2145583464 + 1, so the two powers undo each
  // other.
  ASSERT_EQ(zcrypchk(&other), 1);

  unsigned char plain[17] = "ABCDEFGHIJKLMNOP";
  unsigned char a[28], b[28];
  memcpy(a, plain, 17);
  memcpy(b, plain, 17);
  ASSERT_EQ(zncrypt(a, 17, 28), 0);
  ASSERT_EQ(zsetcrypair(&other), 0);
  Z_CRYPPAIR got;
  zgetcrypair(&got);
  EXPECT_EQ(got.key, other.key);
  ASSERT_EQ(zncrypt(b, 17, 28), 0);
  EXPECT_NE(memcmp(a, b, 28), 0);
  ASSERT_EQ(zdcrypt(b, 28, 17), 0);
  EXPECT_EQ(memcmp(b, plain, 17), 0);
  // Null brings the default pair back, which the text in a, enciphered before the switch, needs to
  // be readable again.
  ASSERT_EQ(zsetcrypair(nullptr), 0);
  zgetcrypair(&got);
  EXPECT_EQ(got.key, def.key);
  EXPECT_EQ(got.decpower, def.decpower);
  ASSERT_EQ(zdcrypt(a, 28, 17), 0);
  EXPECT_EQ(memcmp(a, plain, 17), 0);
}

// The checksum as documented, written out independently.
uint32_t RefSum(const unsigned char* p, int n, uint32_t k) {
  uint32_t run = k, sum = 0;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    run ^= (uint32_t)p[i] << 24 | (uint32_t)p[i + 1] << 16 | (uint32_t)p[i + 2] << 8 | p[i + 3];
    sum += run;
  }
  int r = n - i;
  if (r) {
    uint32_t w = 0;
    // The r left-over bytes come first and are filled up with the 4 - r bytes before them: for n =
    // 5 the word is p[4], p[1], p[2], p[3]. This needs n >= 4, and the word is added without the
    // running xor.
    for (int j = n - r; j < n; j++) w = w << 8 | p[j];
    for (int j = n - 4; j < n - r; j++) w = w << 8 | p[j];
    sum += w;
  }
  return sum;
}

TEST(Checksum, DecodeHoldsForTheCubeRootOfTheSum) {
  const uint32_t key = 4294967291u;  // a prime with gcd(3, key - 1) = 1
  uint32_t inv3 = 0;                  // 3 * inv3 = 1 mod (key - 1)
  for (uint64_t t = 1;; t++)
    if ((t * (key - 1) + 1) % 3 == 0) {
      // The loop ends at t = 2 with inv3 = 2863311527. Raising the sum to it gives a check value
      // whose cube is the sum again modulo key.
      inv3 = (uint32_t)((t * (key - 1) + 1) / 3);
      break;
    }
  std::mt19937 rng(3);
  for (int n : {4, 5, 6, 7, 8, 11, 64, 1001}) {
    Bytes b = Random(rng, (size_t)n);
    uint32_t check;
    zpowmod(RefSum(b.data(), n, zgetdecodek()) % key, inv3, key, &check);
    EXPECT_EQ(zdecode(b.data(), n, key, check), 1) << n;
    // The last byte enters exactly one term, so flipping a bit of it must change the sum.
    b[(size_t)n - 1] ^= 0x40;
    EXPECT_EQ(zdecode(b.data(), n, key, check), 0) << n;
  }
  const unsigned char three[3] = {1, 2, 3};
  EXPECT_EQ(zdecode(three, 3, key, 0), 0);
  EXPECT_EQ(zdecode(three, 3, 0, 0), 0);

  uint32_t k = zgetdecodek();
  zsetdecodek(k ^ 1);
  EXPECT_EQ(zgetdecodek(), k ^ 1);
  zsetdecodek(k);
}

TEST(Checksum, ByteLanes) {
  const unsigned char a[4] = {0xFF, 1, 2, 0x80}, b[4] = {1, 1, 0xFE, 0x80};
  // Each byte wraps on its own: 0xFF + 1 gives 0 and carries nothing into its neighbour.
  uint32_t v = byteadd(a, b);
  unsigned char s[4];
  memcpy(s, &v, 4);
  EXPECT_EQ(memcmp(s, "\x00\x02\x00\x00", 4), 0);

  // offset bytes, then chunk 1..4 and a short chunk 5..6 keeping 7, 8.
  uint32_t offset;
  memcpy(&offset, "\x10\x20\x30\x40", 4);
  const unsigned char rep[6] = {1, 2, 3, 4, 5, 6};
  // The short chunk overwrites the front of the previous one, giving 5, 6, 3, 4, so the third byte
  // is 0x30 + 3 + 3.
  uint32_t cs = updtcs(0, offset, rep, 6);
  memcpy(s, &cs, 4);
  const unsigned char want[4] = {0x10 + 1 + 5, 0x20 + 2 + 6, 0x30 + 3 + 3, 0x40 + 4 + 4};
  EXPECT_EQ(memcmp(s, want, 4), 0);
  EXPECT_EQ(updtcs(0, offset, rep, 0), offset);
}

}  // namespace zcrypt_test
