// Compiled record moves: queue merging, moves at absolute addresses,
// conversions, the record loop and the failures that free the handle.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vg.h"
#include "vvgrt.h"
#include "wgrun.h"
#include "xg.h"

namespace xgtran_test {

class RecordMoveTest : public RoutineTest {
 protected:
  // The base addresses are put in the handle after the routine was compiled, so one handle can run
  // on different buffers. r starts at -1 so that a routine that sets no result does not pass for
  // the expected 0.
  static int RunMove(XG_XVSTR* xv, void* from, void* to) {
    xv->fp.basefrom = static_cast<char*>(from);
    xv->fp.baseto = static_cast<char*>(to);
    int r = -1;
    EXPECT_EQ(wgexec(xv->fp.wgid, 0, &r), 0);
    return r;
  }
};

TEST_F(RecordMoveTest, QueuedMovesMergeWhenTheyContinueEachOther) {
  XG_XVSTR* xv = nullptr;
  int bypass = 7;
  ASSERT_EQ(xgtrani(&xv, 3, 0, 1, 1, nullptr, &bypass), 0);
  EXPECT_EQ(bypass, 0);
  // The first two moves continue each other in source and target and become one of 16 bytes. The
  // third continues the source at 16 but goes to 24, so it stays separate and to[2] keeps its 0.
  ASSERT_EQ(xgtrand(&xv, 1, nullptr, 0, 8, nullptr, 0, 8), 0);
  ASSERT_EQ(xgtrand(&xv, 1, nullptr, 8, 8, nullptr, 8, 8), 0);
  ASSERT_EQ(xgtrand(&xv, 1, nullptr, 16, 8, nullptr, 24, 8), 0);
  ASSERT_EQ(xgtrane(&xv), 0);
  ASSERT_NE(xv, nullptr);
  // The merged 16 bytes are one string-instruction move; the number is
  // moved unrolled.
  std::vector<std::string> l = Listing(xv->fp.wgid);
  int rep = 0;
  for (const std::string& s : l) rep += s.find("rep movs DWORD PTR") != std::string::npos;
  EXPECT_EQ(rep, 1);
  double from[3] = {1.5, -2.25, 1e10}, to[4] = {0, 0, 0, 0};
  EXPECT_EQ(RunMove(xv, from, to), 0);
  EXPECT_EQ(to[0], 1.5);
  EXPECT_EQ(to[1], -2.25);
  EXPECT_EQ(to[2], 0);
  EXPECT_EQ(to[3], 1e10);
  EXPECT_EQ(xgtrant(xv), 0);
}

// Merging needs both offsets to continue and equal lengths on both sides. In the second case the
// offsets do continue, but the move of 2 bytes into 4 has to pad, so it joins neither neighbour. A
// merged move becomes a character move even when its parts were numeric, while a number left alone
// stays numeric.
TEST(RecordMoveMerge, MergeTable) {
  struct Case {
    std::vector<XG_MOVE> in, want;
  } cases[] = {
      {{{0, 8, 0, 8, XG_NUMERIC}, {8, 8, 8, 8, XG_NUMERIC}, {16, 8, 24, 8, XG_NUMERIC}},
       {{0, 16, 0, 16, XG_CHARACTER}, {16, 8, 24, 8, XG_NUMERIC}}},
      {{{0, 3, 0, 3, XG_CHARACTER}, {3, 2, 3, 4, XG_CHARACTER}, {5, 1, 7, 1, XG_CHARACTER}},
       {{0, 3, 0, 3, XG_CHARACTER}, {3, 2, 3, 4, XG_CHARACTER}, {5, 1, 7, 1, XG_CHARACTER}}},
      {{{0, 4, 10, 4, XG_CHARACTER}, {4, 4, 14, 4, XG_NUMERIC}, {8, 4, 18, 4, XG_CHARACTER}},
       {{0, 12, 10, 12, XG_CHARACTER}}},
      {{{0, 8, 0, 8, XG_NUMERIC}}, {{0, 8, 0, 8, XG_NUMERIC}}},
      {{}, {}},
  };
  for (Case& c : cases) {
    // Works in place: the merged moves are at the front of the array and the result is their
    // count, 0 for an empty one.
    long n = xgmerge(c.in.data(), (long)c.in.size());
    ASSERT_EQ(n, (long)c.want.size());
    for (long i = 0; i < n; ++i) {
      EXPECT_EQ(c.in[i].src_offset, c.want[i].src_offset) << i;
      EXPECT_EQ(c.in[i].src_len, c.want[i].src_len) << i;
      EXPECT_EQ(c.in[i].dst_offset, c.want[i].dst_offset) << i;
      EXPECT_EQ(c.in[i].dst_len, c.want[i].dst_len) << i;
      EXPECT_EQ(c.in[i].flags, c.want[i].flags) << i;
    }
  }
}

TEST_F(RecordMoveTest, NumbersToShorterFieldsAndAbsoluteAddresses) {
  XG_XVSTR* xv = nullptr;
  int bypass;
  static char fixed[6];
  ASSERT_EQ(xgtrani(&xv, 4, 0, 1, 1, nullptr, &bypass), 0);
  // A number shortened to 4 bytes keeps its high-order half, which little-endian order stores
  // last. 3.0 is 0x4008000000000000, so bytes 4 to 7 of the source, 00 00 08 40, are what arrives.
  ASSERT_EQ(xgtrand(&xv, 1, nullptr, 0, 8, nullptr, 0, 4), 0);
  ASSERT_EQ(xgtrand(&xv, 2, nullptr, 8, 3, fixed, 0, 6), 0);  // an absolute target
  ASSERT_EQ(xgtrane(&xv), 0);
  char from[16];
  double v = 3.0;
  memcpy(from, &v, 8);
  memcpy(from + 8, "ABC", 3);
  char to[8];
  memset(to, 0x55, sizeof to);
  memset(fixed, '#', sizeof fixed);
  EXPECT_EQ(RunMove(xv, from, to), 0);
  EXPECT_EQ(0, memcmp(to, from + 4, 4));
  EXPECT_EQ(std::string(fixed, 6), "ABC   ");
  xgtrant(xv);
}

TEST_F(RecordMoveTest, LoopMovesNumobsRecords) {
  struct Src {
    double x;
    char name[4];
    char pad[4];
  };
  struct Dst {
    char name[6];
    char pad[2];
    double x;
    double spare;
  };
  // d has one element more than the largest count, so a loop that runs too far shows up, and with
  // 0 no record may be touched.
  for (long numobs : {3L, 1L, 0L}) {
    XG_XVSTR* xv = nullptr;
    int bypass;
    ASSERT_EQ(xgtrani(&xv, 2, XG_LOOP, 1, 1, nullptr, &bypass), 0);
    ASSERT_EQ(xgtrand(&xv, 1, nullptr, 0, 8, nullptr, 8, 8), 0);
    ASSERT_EQ(xgtrand(&xv, 2, nullptr, 8, 3, nullptr, 0, 6), 0);
    ASSERT_EQ(xgtrane(&xv), 0);
    Src s[3] = {{1.0, "AAA", ""}, {2.0, "BBB", ""}, {3.0, "CCC", ""}};
    Dst d[4];
    memset(d, '#', sizeof d);
    // Set after the compile, so the routine takes the count and the record sizes from the handle
    // when it runs. The steps differ: 16 bytes in the source, 24 in the target.
    xv->fp.numobs = numobs;
    xv->fp.obssize = sizeof(Src);
    xv->fp.tobssize = sizeof(Dst);
    EXPECT_EQ(RunMove(xv, s, d), 0);
    for (long i = 0; i < 4; ++i) {
      if (i < numobs) {
        EXPECT_EQ(d[i].x, s[i].x) << numobs << " " << i;
        EXPECT_EQ(std::string(d[i].name, 6), std::string(s[i].name, 3) + "   ") << numobs << " " << i;
      } else {
        EXPECT_EQ(std::string(d[i].name, 6), "######") << numobs << " " << i;  // untouched
      }
    }
    EXPECT_EQ(xv->fp.curobs, numobs);
    xgtrant(xv);
  }
}

TEST_F(RecordMoveTest, ConversionsGoThroughTheConverters) {
  // Native doubles into IBM hexadecimal with character missing codes.
  XG_XVSTR* xv = nullptr;
  int bypass;
  ASSERT_EQ(xgtrani(&xv, 2, 0, 1, 2, nullptr, &bypass), 0);
  ASSERT_EQ(xgtrand(&xv, 1, nullptr, 0, 8, nullptr, 0, 8), 0);
  ASSERT_EQ(xgtrand(&xv, 1, nullptr, 8, 8, nullptr, 8, 8), 0);
  ASSERT_EQ(xgtrane(&xv), 0);
  double from[2];
  from[0] = 1.0;
  uint64_t dot = 0xFFFFFE0000000000ULL;
  memcpy(&from[1], &dot, 8);
  unsigned char to[16];
  EXPECT_EQ(RunMove(xv, from, to), 0);
  // 1.0 in hexadecimal floating point: the exponent byte 0x41 means 16 to the power 1, times the
  // fraction 0x10/0x100 = 1/16.
  EXPECT_EQ(0, memcmp(to, "\x41\x10\0\0\0\0\0\0", 8));
  EXPECT_EQ(0, memcmp(to + 8, ".\0\0\0\0\0\0\0", 8));
  xgtrant(xv);

  // Characters through a translate table.
  unsigned char table[256];
  // Maps the lower-case ASCII letters to upper case and leaves other bytes alone.
  for (int i = 0; i < 256; ++i) table[i] = (unsigned char)(i >= 'a' && i <= 'z' ? i - 32 : i);
  ASSERT_EQ(xgtrani(&xv, 1, 0, 1, 4, table, &bypass), 0);
  ASSERT_EQ(xgtrand(&xv, 2, nullptr, 0, 3, nullptr, 0, 5), 0);
  ASSERT_EQ(xgtrane(&xv), 0);
  char out[5];
  EXPECT_EQ(RunMove(xv, const_cast<char*>("abc"), out), 0);
  EXPECT_EQ(std::string(out, 5), "ABC  ");
  xgtrant(xv);
}

TEST_F(RecordMoveTest, FailuresFreeTheHandleAndNullIt) {
  XG_XVSTR* xv = nullptr;
  int bypass;
  ASSERT_EQ(xgtrani(&xv, 2, 0, 1, 1, nullptr, &bypass), 0);
  // Kind 3 is neither a number (1) nor characters (2). The handle is passed by address so that the
  // failing call can null it.
  EXPECT_EQ(xgtrand(&xv, 3, nullptr, 0, 8, nullptr, 0, 8), -1);
  EXPECT_EQ(xv, nullptr);
  EXPECT_EQ(xgtrand(&xv, 1, nullptr, 0, 8, nullptr, 0, 8), WG_RC_BADARG);  // no handle

  // More queued moves than the handle was made for.
  ASSERT_EQ(xgtrani(&xv, 1, 0, 1, 1, nullptr, &bypass), 0);
  ASSERT_EQ(xgtrand(&xv, 2, nullptr, 0, 2, nullptr, 0, 2), 0);
  // The gap of 2 bytes between the two moves rules out merging, so they need two places and the
  // handle has one.
  EXPECT_EQ(xgtrand(&xv, 2, nullptr, 4, 2, nullptr, 4, 2), WG_RC_BADARG);
  EXPECT_EQ(xv, nullptr);

  // Generation fails: a number field longer than a double.
  ASSERT_EQ(xgtrani(&xv, 1, 0, 1, 1, nullptr, &bypass), 0);
  // Queueing accepts the 12-byte number; the error surfaces at xgtrane, when the code is
  // generated.
  ASSERT_EQ(xgtrand(&xv, 1, nullptr, 0, 12, nullptr, 0, 4), 0);
  EXPECT_EQ(xgtrane(&xv), WG_RC_INTERNAL);
  EXPECT_EQ(xv, nullptr);
  EXPECT_EQ(xgtrant(nullptr), 0);
}

}  // namespace xgtran_test
