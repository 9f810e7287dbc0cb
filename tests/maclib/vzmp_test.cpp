#include <gtest/gtest.h>

#include <string>

#include "vzmp.h"

namespace vzmp_test {

// Runs vzMP into a 10-byte area filled with '#', returning the area.
std::string Move(const char* from, int flen, int tlen, int* moved) {
  char area[10];
  std::string(10, '#').copy(area, 10);
  *moved = vzMP(from, flen, area, tlen);
  return std::string(area, 10);
}

TEST(VzMP, PadsTerminatesAndCounts) {
  struct Case {
    const char* from;
    int flen, tlen;
    const char* area;
    int moved;
  } cases[] = {
      {"abc", 3, 5, "abc  #####", 3},     // blank-padded field
      {"abc", 3, -3, "ab\0#######", 2},   // NUL-terminated, room for 2
      {"abc", -1, 2, "ab########", 2},    // NUL-terminated source, cut
      {"abc", 3, -1, "\0#########", 0},   // room for nothing but the NUL
      {"abcdef", 2, 4, "ab  ######", 2},  // flen below the source's length
      {"", 0, 3, "   #######", 0},
      {nullptr, -1, 3, "   #######", 0},  // no source: length 0
  };
  for (const Case& c : cases) {
    int moved = -9;
    EXPECT_EQ(Move(c.from, c.flen, c.tlen, &moved), std::string(c.area, 10))
        << c.from << " " << c.flen << " " << c.tlen;
    EXPECT_EQ(moved, c.moved);
  }
}

TEST(VzMP, OverlappingAreasInBothDirections) {
  char buf[] = "abcdefgh";
  EXPECT_EQ(vzMP(buf + 2, 4, buf, 4), 4);  // to below from
  EXPECT_EQ(std::string(buf, 8), "cdefefgh");
  char buf2[] = "abcdefgh";
  EXPECT_EQ(vzMP(buf2, 4, buf2 + 2, 6), 4);  // to above from, then padded
  EXPECT_EQ(std::string(buf2, 8), "ababcd  ");
}

TEST(VzAL, AllEqual) {
  EXPECT_EQ(vzAL(' ', "    ", 4), 1);
  EXPECT_EQ(vzAL(' ', "   x", 4), 0);
  EXPECT_EQ(vzAL('x', "", 0), 1);
  EXPECT_EQ(vzAL('x', nullptr, -5), 1);
  EXPECT_EQ(vzAL(0xFF, "\xff\xff", 2), 1);  // compared as an unsigned byte
  EXPECT_EQ(vzAL(-1, "\xff\xff", 2), 1);
}

}  // namespace vzmp_test
