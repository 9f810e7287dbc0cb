// Segment bitmaps: sizes, bits, counts, the run-length encoder and decoder
// (byte vectors pinned), and the component reads.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ixtest.h"

namespace bm_test {

using namespace ixtest;

// Checks the segment bitmap routines against values worked out by hand. A bitmap is an array of
// 32-bit words in which the top bit of the first word stands for the base row; its compressed form
// is a list of (count, value) byte pairs. Bitmap builds the input and Encode runs the encoder into
// a guarded buffer, while RoundTrip feeds the encoder's output straight to the decoder.
// ComponentReads stands apart and drives the read and write calls on an in-memory component. Each
// test makes its own data, and the random ones use fixed seeds, so failures repeat.
typedef std::vector<unsigned char> Bytes;

// A bitmap of n bytes (word aligned) with the given bytes set.
std::vector<uint32_t> Bitmap(int32_t nbytes, const std::vector<std::pair<int, unsigned char>>& set) {
  // nbytes must be a multiple of 4, since the division drops a remainder; offsets in set are not
  // range-checked.
  std::vector<uint32_t> w((size_t)nbytes / 4, 0);
  unsigned char* b = (unsigned char*)w.data();
  for (auto& p : set) b[p.first] = p.second;
  return w;
}

Bytes Encode(const std::vector<uint32_t>& bm, int32_t room, bm_cpr_t* form) {
  // Eight guard bytes of 0xEE follow the room given to the encoder, so a write past it shows up
  // below.
  Bytes out((size_t)room + 8, 0xEE);
  int32_t n = bm_compress(bm.data(), out.data(), room, 1, 0, 0, (int32_t)(bm.size() * 4), form);
  for (size_t i = (size_t)room; i < out.size(); i++) EXPECT_EQ(out[i], 0xEE) << "written past room";
  // The return value is the encoded length; a refused encoding must return 0 to give the empty
  // vector that the "too small" cases expect.
  out.resize((size_t)n);
  return out;
}

TEST(IxBitmap, Sizes) {
  // Sizes are whole 4-byte words of 32 rows: 33 rows need two words (8 bytes), 1025 need 33 words
  // (132 bytes).
  struct Case {
    hs_obsno_t rows;
    int32_t size;
  } cases[] = {{1, 4}, {32, 4}, {33, 8}, {1000, 128}, {1024, 128}, {1025, 132}, {0, 0}, {-5, 0}};
  for (auto& c : cases) EXPECT_EQ(bm_bitmap_size(c.rows), c.size) << c.rows;
  // The expected values step by two bytes for each started block of 256 bytes, so 257 already
  // gives 4.
  EXPECT_EQ(bm_mincpr(256), 2);
  EXPECT_EQ(bm_mincpr(257), 4);
  EXPECT_EQ(bm_mincpr(512), 4);
  EXPECT_EQ(bm_mincpr(128), 2);
}

TEST(IxBitmap, Bits) {
  uint32_t* bm = nullptr;
  ASSERT_EQ(bm_alloc_bitmap(1024, &bm), 128);
  // Setting a bit returns its former state, 0 here and 1 on the repeat. Row minus base gives the
  // position, counted from the top bit.
  EXPECT_EQ(bm_set_bit(bm, 1025, 1025), 0);
  EXPECT_EQ(bm[0], 0x80000000u);
  EXPECT_EQ(bm_set_bit(bm, 1025, 1025), 1);
  // Position 33 is word 1, second bit from the top, hence 0x40000000.
  EXPECT_EQ(bm_set_bit(bm, 1025, 1025 + 33), 0);
  EXPECT_EQ(bm[1], 0x40000000u);
  EXPECT_EQ(bm_isset_bit(bm, 1025, 1058), 1);
  EXPECT_EQ(bm_isset_bit(bm, 1025, 1057), 0);
  int64_t n;
  hs_obsno_t first, last;
  ASSERT_EQ(bm_info(bm, 128, 1025, &n, &first, &last), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(first, 1025);
  EXPECT_EQ(last, 1058);
  EXPECT_EQ(bm_clear_bit(bm, 1025, 1025), 1);
  EXPECT_EQ(bm_clear_bit(bm, 1025, 1025), 0);
  memset(bm, 0, 128);
  // With no bit set, first and last both come back as the base row, so only the count tells an
  // empty bitmap from one with just that row set.
  ASSERT_EQ(bm_info(bm, 128, 7, &n, &first, &last), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(first, 7);
  EXPECT_EQ(last, 7);
  // A size of zero, a size that is not a multiple of 4 and a misaligned pointer are each refused
  // with 1.
  EXPECT_EQ(bm_info(bm, 0, 1, &n, &first, &last), 1);
  EXPECT_EQ(bm_info(bm, 6, 1, &n, &first, &last), 1);
  EXPECT_EQ(bm_info((uint32_t*)((char*)bm + 1), 8, 1, &n, &first, &last), 1);
  free(bm);
}

// The count alone (no first or last row asked) equals the bits set, for
// odd and even word counts and for sparse, dense and full bitmaps.
TEST(IxBitmap, CountAlone) {
  std::mt19937 rng(9);
  for (int32_t size : {4, 8, 12, 32, 36, 60, 1024, 1028, 4096}) {
    for (uint32_t density : {0u, 1u, 16u, 32u}) {
      std::vector<uint32_t> bm((size_t)size / 4);
      int64_t want = 0;
      for (uint32_t& w : bm) {
        // density is the chance out of 32 that a bit is set; 0 and 32 bypass the generator to give
        // exactly empty and full words.
        for (int b = 0; b < 32; b++)
          if (density == 32 || (density && rng() % 32 < density)) w |= 1u << b;
        want += __builtin_popcount(w);
      }
      int64_t n = -1;
      ASSERT_EQ(bm_info(bm.data(), size, 1, &n, nullptr, nullptr), 0);
      EXPECT_EQ(n, want) << size << " " << density;
    }
  }
}

TEST(IxBitmap, EncoderVectors) {
  struct Case {
    const char* what;
    int32_t nbytes;
    std::vector<std::pair<int, unsigned char>> set;
    int32_t room;
    bm_cpr_t form;
    Bytes out;
  };
  std::vector<std::pair<int, unsigned char>> all512;
  for (int i = 0; i < 512; i++) all512.push_back({i, 0xFF});
  // A count byte holds at most 255, so 600 zeros become 255 + 255 + 90. Zeros after the last set
  // byte are not encoded. Room equal to the encoded length is still refused: the four bytes for
  // byte 9 do not fit in a room of 4.
  std::vector<Case> cases = {
      {"byte 9 of 128", 128, {{9, 0x80}}, 128, Bm_Compression_1, {9, 0, 1, 0x80}},
      {"byte 200 of 256", 256, {{200, 0xFF}}, 256, Bm_Compression_1, {200, 0, 1, 0xFF}},
      {"512 bytes of FF", 512, all512, 512, Bm_Compression_1, {255, 0xFF, 255, 0xFF, 2, 0xFF}},
      {"long zero run", 1024, {{600, 0x01}}, 1024, Bm_Compression_1, {255, 0, 255, 0, 90, 0, 1, 1}},
      {"runs of different bytes", 128, {{4, 1}, {5, 1}, {6, 2}, {8, 3}}, 128, Bm_Compression_1,
       {4, 0, 2, 1, 1, 2, 1, 0, 1, 3}},
      {"too small", 128, {{9, 0x80}}, 3, Bm_Not_Compressed, {}},
      {"exactly the pairs is too small", 128, {{9, 0x80}}, 4, Bm_Not_Compressed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts at a value no case expects, so an encoder that leaves form unset is caught.
    bm_cpr_t form = (bm_cpr_t)-1;
    Bytes got = Encode(Bitmap(c.nbytes, c.set), c.room, &form);
    EXPECT_EQ(form, c.form);
    EXPECT_EQ(got, c.out);
  }
}

TEST(IxBitmap, DecoderVectors) {
  struct Case {
    const char* what;
    int form;
    Bytes src;
    int32_t len;
    int rc;
    std::vector<std::pair<int, unsigned char>> want;
  };
  // On failure the pairs before the bad one stay applied: {6, 0x22, 3, 0x33} into 8 bytes fills
  // six, then fails because 6 + 3 exceeds 8.
  std::vector<Case> cases = {
      {"pairs", Uncompress_Cpr_1, {9, 0, 1, 0x80}, 128, 0, {{9, 0x80}}},
      {"pairs filling exactly", Uncompress_Cpr_1, {8, 0x11}, 8, 0,
       {{0, 0x11}, {1, 0x11}, {2, 0x11}, {3, 0x11}, {4, 0x11}, {5, 0x11}, {6, 0x11}, {7, 0x11}}},
      {"a pair past the end", Uncompress_Cpr_1, {6, 0x22, 3, 0x33}, 8, -1,
       {{0, 0x22}, {1, 0x22}, {2, 0x22}, {3, 0x22}, {4, 0x22}, {5, 0x22}}},
      {"pairs left over", Uncompress_Cpr_1, {8, 0x11, 1, 0x44}, 8, -1,
       {{0, 0x11}, {1, 0x11}, {2, 0x11}, {3, 0x11}, {4, 0x11}, {5, 0x11}, {6, 0x11}, {7, 0x11}}},
      {"a count of zero", Uncompress_Cpr_1, {0, 0x11}, 8, -1, {}},
      {"unknown form", 9, {1, 1}, 8, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> buf((size_t)c.len + 16, 0xEE);
    // The target is zeroed to go with the final argument of 1; the block below passes 0 for a
    // target that is not zero.
    memset(buf.data(), 0, (size_t)c.len);
    int rc = bm_uncompress((uint32_t*)buf.data(), c.len, c.form, c.src.data(),
                           (int64_t)c.src.size(), 1, 1);
    EXPECT_EQ(rc, c.rc);
    std::vector<unsigned char> want((size_t)c.len, 0);
    for (auto& p : c.want) want[(size_t)p.first] = p.second;
    EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + c.len), want);
    for (size_t i = (size_t)c.len; i < buf.size(); i++) EXPECT_EQ(buf[i], 0xEE) << "past the end";
  }
  {  // a target that is not zero is cleared after the pairs
    std::vector<uint32_t> bm(4, 0xFFFFFFFFu);
    Bytes src = {2, 0x5};
    ASSERT_EQ(bm_uncompress(bm.data(), 16, Uncompress_Cpr_1, src.data(), 2, 1, 0), 0);
    EXPECT_EQ(bm[0], 0x0505u);
    EXPECT_EQ(bm[1], 0u);
  }
  {  // row numbers relative to the base; rows outside fail
    std::vector<uint32_t> bm(4, 0);
    // Against base 101, row 133 is position 32, the top bit of word 1, and row 228 is position
    // 127, the lowest bit of word 3.
    std::vector<int64_t> rows = {101, 133, 228};
    ASSERT_EQ(bm_uncompress(bm.data(), 16, Uncompress_Obslist, rows.data(), 24, 101, 1), 0);
    EXPECT_EQ(bm[0], 0x80000000u);
    EXPECT_EQ(bm[1], 0x80000000u);
    EXPECT_EQ(bm[3], 0x1u);
    // Position 128 is the first one beyond 16 bytes.
    rows = {229};
    EXPECT_EQ(bm_uncompress(bm.data(), 16, Uncompress_Obslist, rows.data(), 8, 101, 1), -1);
    rows = {100};
    EXPECT_EQ(bm_uncompress(bm.data(), 16, Uncompress_Obslist, rows.data(), 8, 101, 1), -1);
  }
}

// Encoding then decoding gives the bitmap back, for random bitmaps of
// several densities and sizes.
TEST(IxBitmap, RoundTrip) {
  std::mt19937 g(5);
  for (int32_t nbytes : {4, 128, 132, 1024}) {
    for (double density : {0.001, 0.05, 0.5, 0.999}) {
      std::bernoulli_distribution pick(density);
      std::vector<uint32_t> bm((size_t)nbytes / 4, 0);
      for (int i = 0; i < nbytes * 8; i++)
        if (pick(g)) bm[(size_t)i / 32] |= 0x80000000u >> (i % 32);
      bm[0] |= 1;  // never empty
      // Worst case is a pair per input byte, twice the size; the extra 4 bytes matter because an
      // exact fit is refused.
      std::vector<unsigned char> enc((size_t)nbytes * 2 + 4);
      bm_cpr_t form;
      int32_t n = bm_compress(bm.data(), enc.data(), (int32_t)enc.size(), 1, 0, 0, nbytes, &form);
      ASSERT_EQ(form, Bm_Compression_1);
      std::vector<uint32_t> back((size_t)nbytes / 4, 0);
      ASSERT_EQ(bm_uncompress(back.data(), nbytes, Uncompress_Cpr_1, enc.data(), n, 1, 1), 0);
      EXPECT_EQ(back, bm) << nbytes << " " << density;
    }
  }
}

TEST(IxBitmap, ComponentReads) {
  MemComp c;
  InitComp(&c, "idx", nullptr);
  c.bytes = "0123456789";
  c.size = 10;
  char buf[16] = {0};
  // The arguments are length, then offset; the result is the number of bytes read.
  EXPECT_EQ(DAPREAD(&c.pub, buf, 4, 2), 4);
  EXPECT_EQ(std::string(buf, 4), "2345");
  EXPECT_EQ(DAPREAD(&c.pub, buf, 8, 6), 4);  // past the end: the bytes there
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(DAPREAD(&c.pub, buf, 8, 20), 0);
  // A nonzero readrc makes the component's read fail, which the caller sees as -1.
  c.readrc = (hs_int32_t)0x80000232;
  EXPECT_EQ(DAPREAD(&c.pub, buf, 4, 0), -1);
  c.readrc = 0;
  EXPECT_EQ(DAPWRITE(&c.pub, "ab", 2, 12), 2);
  EXPECT_EQ(c.bytes.substr(12), "ab");
  // A mapped component: copied from the mapping, within its size.
  std::string map = "abcdefgh";
  int64_t size = 8;
  c.pub.mapaddr = map.data();
  c.pub.filesize = &size;
  // c.bytes still holds digits, so "gh" proves the mapping was used; offset 6 of 8 leaves two
  // bytes.
  EXPECT_EQ(DAPREAD(&c.pub, buf, 4, 6), 2);
  EXPECT_EQ(std::string(buf, 2), "gh");
  EXPECT_EQ(DAPREAD(nullptr, buf, 4, 0), -1);
}

}  // namespace bm_test
