// Name and list utilities: named-list search with and without case, unlink
// and membership, name validation, word tables, digit fields, the
// case-blind comparison and bounded environment reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "vvutil.h"

namespace vvutil_test {

// Runs the list, name, table, digit, comparison and environment helpers on small literal inputs
// and compares their return codes and the bytes they write. The list tests each build a fresh
// Lists, so an unlink in one cannot reach the other. Its two chains differ in how a node names
// itself: Rec2 holds the characters inline and VV_LIST1 a pointer to them, and the flag given to
// the search has to match the chain.
struct Rec2 {
  Rec2* next;
  char tag[8];
  char name[16];
};

// The constructor links a to b to c, and p1 to p2. The heads and links point into the object
// itself, so a copy would still walk the original's nodes.
struct Lists {
  Rec2 a{nullptr, {}, "Sys"}, b{nullptr, {}, "work"}, c{nullptr, {}, "Sysx"};
  VV_LIST1 p1{nullptr, {}, (char*)"alpha"}, p2{nullptr, {}, (char*)"Beta"};
  Rec2* head2 = &a;
  VV_LIST1* head1 = &p1;
  Lists() {
    a.next = &b;
    b.next = &c;
    p1.next = &p2;
  }
};

TEST(VvList, SearchByNameWithAndWithoutCase) {
  Lists l;
  EXPECT_EQ(vvsslnk(l.head2, "SYS", -1, VV_CHAR), &l.a);
  EXPECT_EQ(vvsslnk_cs(l.head2, "SYS", -1, VV_CHAR), nullptr);
  EXPECT_EQ(vvsslnk_cs(l.head2, "Sys", -1, VV_CHAR), &l.a);
  // Exactly len characters: "Sysx" with len 3 finds "Sys", with 4 "Sysx".
  EXPECT_EQ(vvsslnk(l.head2, "SYSX", 3, VV_CHAR), &l.a);
  EXPECT_EQ(vvsslnk(l.head2, "SYSX", 4, VV_CHAR), &l.c);
  EXPECT_EQ(vvsslnk(l.head1, "BETA", -1, VV_PTRCHAR), &l.p2);
  EXPECT_EQ(vvsslnk(l.head1, "gamma", -1, VV_PTRCHAR), nullptr);
  EXPECT_EQ(vvsslnk_cs(l.head2, nullptr, -1, VV_CHAR), nullptr);
  // 2 and 7 are neither flag value, so the searches print a message and return null; stdout is
  // captured around both calls.
  testing::internal::CaptureStdout();
  EXPECT_EQ(vvsslnk(l.head2, "SYS", -1, 2), nullptr);
  EXPECT_EQ(vvsslnk_cs(l.head2, "SYS", -1, 7), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "vvsslnk: flag must be VV_CHAR or VV_PTRCHAR.\n"
            "vvsslnk_cs: flag must be VV_CHAR or VV_PTRCHAR.\n");
}

TEST(VvList, UnlinkAndMembership) {
  Lists l;
  Rec2 stranger{nullptr, {}, "x"};
  EXPECT_EQ(vvislnk(l.head2, &l.b), 1);
  EXPECT_EQ(vvislnk(l.head2, nullptr), 0);
  EXPECT_EQ(vvrlnk(&l.head2, &stranger), -1);
  EXPECT_EQ(vvrlnk(&l.head2, nullptr), -1);
  EXPECT_EQ(l.head2, &l.a);
  EXPECT_EQ(l.a.next, &l.b);
  EXPECT_EQ(vvrlnk(&l.head2, &l.b), 0);
  EXPECT_EQ(l.a.next, &l.c);
  EXPECT_EQ(vvislnk(l.head2, &l.b), 0);
  // Removing the first node has to move the head, which is why the head's address is passed.
  EXPECT_EQ(vvrlnk(&l.head2, &l.a), 0);
  EXPECT_EQ(l.head2, &l.c);
}

TEST(VvValid, Table) {
  struct Case {
    const char* s;
    int32_t len;
    const char* other;
    int32_t want;
  } cases[] = {
      {"abc12   ", -1, "", 1},  {"ab c", -1, "", 0},    {"    ", -1, "", 1},
      {"", -1, "", 1},        {nullptr, 5, "", 1},    {"a_b", -1, "_", 1},
      {"a_b", -1, "", 0},     {"ab/x", 2, "", 1},     {"a.b  x", -1, ".", 0},
  };
  // Trailing blanks pass but a blank followed by more text fails, so "a.b  x" gives 0 although '.'
  // is allowed; "ab/x" passes because length 2 stops before the slash.
  for (const Case& c : cases) EXPECT_EQ(vvvalid(c.s, c.len, c.other), c.want) << (c.s ? c.s : "(null)");
}

TEST(VvTable, FindsWordsWithoutCase) {
  const char* words[] = {"INPUT", "OUTPUT", "APPEND", nullptr};
  EXPECT_EQ(vvtable(words, "output", -1), 1);
  EXPECT_EQ(vvtable(words, "app", -1), 2);  // a word matches on the length of the item
  EXPECT_EQ(vvtable(words, "apx", -1), -1);
  EXPECT_EQ(vvtable(words, "appxx", 3), 2);
  EXPECT_EQ(vvtable(words, "zzz", 0), 0);
  EXPECT_EQ(vvtable(words, "INPUTS", -1), -1);
}

TEST(VvValue, DigitFields) {
  char f[5] = "0000";
  vvvalue(255, f, 4, 16);
  EXPECT_STREQ(f, "00ff");
  char g[5] = "xxxx";
  // Zero produces no digits, so the x's stay; a caller wanting "0000" has to fill the field first.
  vvvalue(0, g, 4, 10);
  EXPECT_STREQ(g, "xxxx");
  vvvalue(12345, g, 4, 10);  // the field is full before the number is used up
  EXPECT_STREQ(g, "2345");
  char h[4] = "   ";
  vvvalue(5, h, 3, 2);
  EXPECT_STREQ(h, "101");
}

TEST(VvCompare, CaseBlind) {
  EXPECT_EQ(vzbcup("abc", "ABC", 3), 0);
  EXPECT_EQ(vzbcup("abc", "ABD", 3), -1);
  EXPECT_EQ(vzbcup("b", "A", 1), 1);
  EXPECT_EQ(vzbcup("x", "y", 0), 0);
  EXPECT_EQ(vzbcup("a\0b", "A\0c", 3), -1);  // bytes after a NUL count
}

TEST(VvEnv, BoundedRead) {
  setenv("VVUTIL_TEST_VAR", "abcdefgh", 1);
  char buf[16];
  int32_t len = -1;
  EXPECT_EQ(vzosvar("VVUTIL_TEST_VAR", buf, 15, &len), 0);
  EXPECT_STREQ(buf, "abcdefgh");
  EXPECT_EQ(len, 8);
  char small[5];
  memset(small, 'z', sizeof small);
  // The limit of 4 leaves out the terminator, so 5 bytes are needed; the result 1 marks the cut
  // while len still gives the full 8.
  EXPECT_EQ(vzosvar("VVUTIL_TEST_VAR", small, 4, &len), 1);
  EXPECT_STREQ(small, "abcd");
  EXPECT_EQ(len, 8);
  unsetenv("VVUTIL_TEST_VAR");
  EXPECT_EQ(vzosvar("VVUTIL_TEST_VAR", buf, 15, &len), 2);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(len, 0);
}

}  // namespace vvutil_test
