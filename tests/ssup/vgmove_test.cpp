// Generated moves, strings and record operations: MOV_, CAT_, PAD_,
// SMEAR_, MOVEGEN_, CMPGEN_, TRANS_ and the string primitives, by their
// effect and, where the form matters, by the instructions objdump lists.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tkbits.h"
#include "vgreg.h"
#include "vvgrt.h"
#include "wgrun.h"
#include "wgtest.h"

namespace vgmove_test {

// Puts a plain number into an operand slot. It is meant for operands whose literal flag is set, as
// otherwise the slot would be read as a location.
objloc Lit(long v) { return (objloc)(uint64_t)v; }
objloc LitPtr(const void* p) { return (objloc)(uint64_t)(uintptr_t)p; }

using testkit::BitsOf;

// Counts the lines that contain the text; a line with several hits counts once.
int Count(const std::vector<std::string>& lines, const std::string& what) {
  int n = 0;
  for (const std::string& l : lines)
    if (l.find(what) != std::string::npos) ++n;
  return n;
}

// Used for failure messages, so a wrong count comes with the full listing.
std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// The tests share one order of steps: open a program, create its segments and data, emit the
// operations, end with TermLit, bind, and then run. The listing is read after the bind, because
// the machine code does not exist earlier.
class MoveTest : public RoutineTest {
 protected:
  // The two IPARM_ areas at absolute addresses.
  static void Areas(Prog& p, const void* src, long sl, const void* dst, long dl) {
    // The source area is given first and the target second, and the operation that uses them has
    // to follow directly. The A operand holds the address and the R operand the length.
    p.Emit(IPARM_, WG_LONG, WGALIT | WGRLIT, LitPtr(src), 0, Lit(sl));
    p.Emit(IPARM_, WG_LONG, WGALIT | WGRLIT, LitPtr(dst), 0, Lit(dl));
  }
  // A character segment with one fixed string of `len` bytes holding text.
  static objloc FixedString(Prog& p, int seg, const char* text, long len) {
    objloc o = 0;
    EXPECT_EQ(wgsegad(p.s, seg, text, (long)strlen(text), WG_CHAR, len, 1, &o), 0);
    return o;
  }
  static std::string Data(Prog& p, int seg, objloc desc) {
    // The descriptors of a character segment are found in the segment table entry after its own,
    // hence seg + 1. The descriptor is copied out and points to the text.
    WGSTRING d;
    memcpy(&d, p.s->segments[seg + 1].address + wglocoff(desc), sizeof d);
    // Takes maxlen instead of the current length, so the padding is part of the comparison.
    return std::string(d.data, (size_t)d.maxlen);
  }
  // Used for varying strings, where the current length matters as well as the text.
  static WGSTRING Desc(Prog& p, int seg, objloc desc) {
    WGSTRING d;
    memcpy(&d, p.s->segments[seg + 1].address + wglocoff(desc), sizeof d);
    return d;
  }
};

TEST_F(MoveTest, FixedCharMovesUnrolledAndWithStringInstructions) {
  // The target length decides the shape. With 8, the 3 text bytes go through registers as 2 + 1
  // and the 5 blanks are stored as 4 + 1. With 10, string instructions do the work, and the 7
  // blanks are stored as 4 + 2 + 1.
  struct Case {
    long len;
    std::vector<std::string> shapes;  // instructions the move must contain
  } cases[] = {
      {8, {"mov r10w,WORD PTR [r11]", "mov WORD PTR [r12],r10w", "mov r10b,BYTE PTR [r11+0x2]",
           "mov BYTE PTR [r12+0x2],r10b", "mov DWORD PTR [r10],0x20202020", "mov BYTE PTR [r10+0x4],0x20"}},
      {10, {"movs WORD PTR es:[rdi],WORD PTR ds:[rsi]", "movs BYTE PTR es:[rdi],BYTE PTR ds:[rsi]",
            "stos DWORD PTR es:[rdi],eax", "stos WORD PTR es:[rdi],ax", "stos BYTE PTR es:[rdi],al"}},
  };
  for (const Case& c : cases) {
    Prog p = Open();
    int cs = -1;
    ASSERT_EQ(wgsegi(p.s, WG_V_CHAR, &cs), 0);
    objloc a = FixedString(p, cs, "abc", 3);
    // Filled with '#' beforehand, so a blank in the result can only come from the move's padding.
    objloc r = FixedString(p, cs, "##########", c.len);
    p.Emit(MOV_, WG_CHAR, WGAFIXED | WGRFIXED, a, 0, r);
    p.TermLit(0);
    ASSERT_EQ(Bind(p.s), 0);
    EXPECT_EQ(Run(p.s), 0);
    EXPECT_EQ(Data(p, cs, r), "abc" + std::string((size_t)c.len - 3, ' '));
    std::vector<std::string> l = Listing(p.s);
    // Each shape must appear exactly once, which also rules out a loop unrolled too far.
    for (const std::string& want : c.shapes) EXPECT_EQ(Count(l, want), 1) << want << "\n" << Joined(l);
  }
}

TEST_F(MoveTest, CharMovesIntoVaryingAndThroughThePadRoutine) {
  Prog p = Open();
  int cs = -1;
  ASSERT_EQ(wgsegi(p.s, WG_V_CHAR, &cs), 0);
  objloc a = FixedString(p, cs, "HELLO", 5);
  objloc v = 0;
  ASSERT_EQ(wgsegad(p.s, cs, "x", 1, WG_CHARV, 3, 1, &v), 0);
  objloc f = FixedString(p, cs, "1234567", 7);
  // The target holds at most 3 characters, so HELLO is cut to HEL and the current length becomes
  // 3. The next move reads this result and fills 4 blanks up to its 7 bytes.
  p.Emit(MOV_, WG_CHAR, WGAFIXED | WGRVARY, a, 0, v);
  p.Emit(MOV_, WG_CHAR, WGRFIXED, v, 0, f);  // a varying source: the move-pad routine
  p.TermLit(0);
  ASSERT_EQ(Bind(p.s), 0);
  EXPECT_EQ(Run(p.s), 0);
  WGSTRING d = Desc(p, cs, v);
  EXPECT_EQ(d.curlen, 3);
  EXPECT_EQ(std::string(d.data, 3), "HEL");
  EXPECT_EQ(Data(p, cs, f), "HEL    ");
}

TEST_F(MoveTest, ConcatenateAndPad) {
  Prog p = Open();
  int cs = -1;
  ASSERT_EQ(wgsegi(p.s, WG_V_CHAR, &cs), 0);
  objloc a = 0, b = 0, v = 0;
  ASSERT_EQ(wgsegad(p.s, cs, "AB", 2, WG_CHARV, 4, 1, &a), 0);
  ASSERT_EQ(wgsegad(p.s, cs, "CDE", 3, WG_CHARV, 4, 1, &b), 0);
  ASSERT_EQ(wgsegad(p.s, cs, "", 0, WG_CHARV, 4, 1, &v), 0);
  objloc f = FixedString(p, cs, "", 6);
  // AB and CDE make 5 characters for a target of at most 4, so the last one is lost. The fixed
  // target below has 6 bytes and gets one blank instead.
  p.Emit(CAT_, WG_CHAR, WGRVARY, a, b, v);
  p.Emit(CAT_, WG_CHAR, WGRFIXED, b, a, f);
  // Has to come last: it extends a to its full 4 characters, and both concatenations above read a
  // with length 2.
  p.Emit(PAD_, WG_CHAR, WGRVARY, 0, 0, a);
  p.TermLit(0);
  ASSERT_EQ(Bind(p.s), 0);
  EXPECT_EQ(Run(p.s), 0);
  WGSTRING d = Desc(p, cs, v);
  EXPECT_EQ(d.curlen, 4);
  EXPECT_EQ(std::string(d.data, 4), "ABCD");
  EXPECT_EQ(Data(p, cs, f), "CDEAB ");
  WGSTRING pa = Desc(p, cs, a);
  EXPECT_EQ(pa.curlen, 4);
  EXPECT_EQ(std::string(pa.data, 4), "AB  ");
}

TEST_F(MoveTest, NumericMovesAndAreaMoves) {
  long v = 0x1122334455667788L, n1 = 0;
  double d = 2.5, d1 = 0;
  char from[40], to[40];
  // The '#' filling marks the bytes that a move must leave alone.
  for (int i = 0; i < 40; ++i) from[i] = (char)('a' + i % 26), to[i] = '#';
  long len = 17;
  Prog p = Open();
  p.Emit(MOV_, WG_LONG, 0, p.Var(&v), 0, p.Var(&n1));
  p.Emit(MOV_, WG_DOUBLE, 0, p.Var(&d), 0, p.Var(&d1));
  // This length is a literal; the next move takes its length from a variable at run time. They use
  // separate parts of the buffers, so each can be checked alone.
  p.Emit(MOV_, WG_AREA, WGALITA | WGBLIT | WGRLITA, LitPtr(from), Lit(13), LitPtr(to));
  p.Emit(MOV_, WG_AREA, WGALITA | WGRLITA, LitPtr(from + 20), p.Var(&len), LitPtr(to + 20));
  p.TermLit(0);
  ASSERT_EQ(Bind(p.s), 0);
  EXPECT_EQ(Run(p.s), 0);
  EXPECT_EQ(n1, v);
  EXPECT_EQ(d1, 2.5);
  // Compares one byte more than was moved, to catch a move that runs too far.
  EXPECT_EQ(std::string(to, 14), std::string(from, 13) + "#");
  EXPECT_EQ(std::string(to + 20, 18), std::string(from + 20, 17) + "#");
}

TEST_F(MoveTest, MovegenRepMoveOfThirteenBytes) {
  char from[16], to[16];
  memcpy(from, "ABCDEFGHIJKLMNO", 16);
  memset(to, '#', sizeof to);
  Prog p = Open();
  Areas(p, from, 13, to, 13);
  p.Emit(MOVEGEN_, WG_AREA, 0, 0, 0, 0);
  p.TermLit(0);
  ASSERT_EQ(Bind(p.s), 0);
  EXPECT_EQ(Run(p.s), 0);
  EXPECT_EQ(std::string(to, 16), "ABCDEFGHIJKLM###");
  std::vector<std::string> l = Listing(p.s);
  // 13 bytes are moved as 3 doublewords plus 1 byte, so the repeat count is 3 and a single byte
  // move follows.
  EXPECT_EQ(Count(l, "mov ecx,0x3"), 1) << Joined(l);
  EXPECT_EQ(Count(l, "rep movs DWORD PTR es:[rdi],DWORD PTR ds:[rsi]"), 1) << Joined(l);
  EXPECT_EQ(Count(l, "movs BYTE PTR es:[rdi],BYTE PTR ds:[rsi]"), 1) << Joined(l);
}

TEST_F(MoveTest, MovegenCharacterPadsWithBlanks) {
  char from[8] = "XYZ", to[12];
  // Pads of 2 and 8 bytes after the 3 characters of text.
  for (long dl : {5L, 11L}) {
    memset(to, '#', sizeof to);
    Prog p = Open();
    Areas(p, from, 3, to, dl);
    p.Emit(MOVEGEN_, WG_AREA, 0, 0, 0, 0);
    p.TermLit(0);
    ASSERT_EQ(Bind(p.s), 0);
    EXPECT_EQ(Run(p.s), 0);
    EXPECT_EQ(std::string(to, (size_t)dl + 1), "XYZ" + std::string((size_t)dl - 3, ' ') + "#") << dl;
  }
}

TEST_F(MoveTest, MovegenNumbersKeepTheirHighBytes) {
  double v = -1234.0625;
  // The double is little-endian, so its sign, exponent and leading digits are in the last bytes. A
  // short number of sl bytes therefore starts at src + 8 - sl.
  char src[8];
  memcpy(src, &v, 8);
  struct Case {
    long sl, dl;
  } cases[] = {{4, 8}, {8, 4}, {8, 8}, {3, 7}, {6, 3}, {4, 12 - 4}};
  for (const Case& c : cases) {
    char to[9];
    // The ninth byte lies behind the longest target and has to keep its 0x55; for shorter targets
    // more of the filling must survive.
    memset(to, 0x55, sizeof to);
    Prog p = Open();
    Areas(p, src + 8 - c.sl, c.sl, to, c.dl);
    p.Emit(MOVEGEN_, WG_DOUBLE, 0, 0, 0, 0);
    p.TermLit(0);
    ASSERT_EQ(Bind(p.s), 0);
    EXPECT_EQ(Run(p.s), 0);
    char want[9];
    memset(want, 0x55, sizeof want);
    // The runtime routine gives the expected bytes, so the generated code and the library have to
    // agree on each pair of lengths.
    vvgmvdbl(src + 8 - c.sl, c.sl, want, c.dl);
    EXPECT_EQ(0, memcmp(to, want, 9)) << c.sl << "->" << c.dl;
  }
  // 4 -> 8: four zero bytes, then the four source bytes.
  char to[8];
  // Repeats one case with the expected bytes written out, so it does not depend on vvgmvdbl being
  // right.
  Prog p = Open();
  Areas(p, src + 4, 4, to, 8);
  p.Emit(MOVEGEN_, WG_DOUBLE, 0, 0, 0, 0);
  p.TermLit(0);
  ASSERT_EQ(Bind(p.s), 0);
  Run(p.s);
  EXPECT_EQ(0, memcmp(to, "\0\0\0\0", 4));
  EXPECT_EQ(0, memcmp(to + 4, src + 4, 4));
}

TEST_F(MoveTest, MovegenModifiersCallTheirRoutines) {
  double v = 42.5;
  char key[8], want[8], back[8];
  // The expected key comes from calling the runtime routine directly.
  vvgmvcoll(reinterpret_cast<char*>(&v), 8, want, 8);
  {
    Prog p = Open();
    Areas(p, &v, 8, key, 8);
    p.Emit(MOVEGEN_, WG_DOUBLE, WGCOLL, 0, 0, 0);
    // Turns the key just made back into a number, so this pair must come after the first move.
    Areas(p, key, 8, back, 8);
    p.Emit(MOVEGEN_, WG_DOUBLE, WGDECOLL, 0, 0, 0);
    p.TermLit(0);
    ASSERT_EQ(Bind(p.s), 0);
    EXPECT_EQ(Run(p.s), 0);
    EXPECT_EQ(0, memcmp(key, want, 8));
    EXPECT_EQ(*reinterpret_cast<double*>(back), 42.5);
  }
  {
    // The update move: "." leaves the target alone.
    double dot = testkit::DoubleOf(0xFFFFFE0000000000ULL);
    double t = 7;
    Prog p = Open();
    Areas(p, &dot, 8, &t, 8);
    p.Emit(MOVEGEN_, WG_DOUBLE, WGUPDAT, 0, 0, 0);
    p.TermLit(0);
    ASSERT_EQ(Bind(p.s), 0);
    EXPECT_EQ(Run(p.s), 0);
    EXPECT_EQ(t, 7);
  }
  {
    // Descending character key.
    char t[4];
    Prog p = Open();
    Areas(p, "AB", 2, t, 4);
    // AB is padded to 4 bytes with blanks and each byte is then inverted: 0x41 becomes 0xBE, 0x42
    // becomes 0xBD and a blank, 0x20, becomes 0xDF. Inverted bytes sort in the opposite order.
    p.Emit(MOVEGEN_, WG_AREA, WGBLITA, 0, 0, 0);
    p.TermLit(0);
    ASSERT_EQ(Bind(p.s), 0);
    EXPECT_EQ(Run(p.s), 0);
    EXPECT_EQ(0, memcmp(t, "\xBE\xBD\xDF\xDF", 4));
  }
}

// The shorter area counts as if padded with blanks: AB equals AB followed by two blanks, and ABC
// is greater than AB because C is above a blank.
TEST_F(MoveTest, CmpgenComparesAreas) {
  struct Case {
    const char *a, *b;
    bool negative, zero;
  } cases[] = {{"ABCD", "ABCD", false, true}, {"ABCD", "ABCE", true, false}, {"AB", "AB  ", false, true},
               {"ABC", "AB", false, false}};
  for (const Case& c : cases) {
    // Preset to a positive value, so the rows that expect zero or a negative result also show that
    // a result was stored.
    int r = 99;
    Prog p = Open();
    Areas(p, c.a, (long)strlen(c.a), c.b, (long)strlen(c.b));
    p.Emit(CMPGEN_, WG_AREA, 0, 0, 0, p.Var(&r));
    p.TermLit(0);
    ASSERT_EQ(Bind(p.s), 0);
    EXPECT_EQ(Run(p.s), 0);
    // Only the sign of the result matters; its size is not part of the contract checked here.
    EXPECT_EQ(r == 0, c.zero) << c.a << "/" << c.b;
    EXPECT_EQ(r < 0, c.negative) << c.a << "/" << c.b;
  }
}

TEST_F(MoveTest, SmearFillsSegments) {
  // In bytes these are 8, 352, 720 and 1064: less than one block of 352, exactly one, and two
  // cases with a remainder.
  for (long n : {1L, 44L, 90L, 133L}) {
    Prog p = Open();
    int ns = -1, cs = -1;
    ASSERT_EQ(wgsegi(p.s, WG_V_NUM, &ns), 0);
    objloc first = 0;
    ASSERT_EQ(wgsegal(p.s, ns, WG_DOUBLE, 8, n, &first), 0);
    ASSERT_EQ(wgsegi(p.s, WG_V_CHAR, &cs), 0);
    objloc c = FixedString(p, cs, "xxxxxxxxxxxx", 12);
    p.Emit(SMEAR_, WG_INT, 0, 0, 0, Lit(ns));
    p.Emit(SMEAR_, WG_INT, 0, 0, 0, Lit(cs));
    p.TermLit(0);
    ASSERT_EQ(Bind(p.s), 0);
    double* d = reinterpret_cast<double*>(p.s->segments[ns].address);
    // Written after the bind and before the run, so the missing values found later must come from
    // the generated code.
    for (long i = 0; i < n; ++i) d[i] = 1.5;
    EXPECT_EQ(Run(p.s), 0);
    for (long i = 0; i < n; ++i) EXPECT_EQ(BitsOf(d[i]), 0xFFFFFE0000000000ULL) << n << " " << i;
    EXPECT_EQ(Data(p, cs, c), std::string(12, ' '));
    if (n == 90) {
      // 720 bytes: a first pass of 16 bytes, then two of 352.
      std::vector<std::string> l = Listing(p.s);
      // The loop count is 3, one short pass and two full ones: 16 + 2 * 352 = 720.
      EXPECT_EQ(Count(l, ",0x3"), 1) << Joined(l);
      EXPECT_EQ(Count(l, "rep movs DWORD PTR"), 1) << Joined(l);
      EXPECT_EQ(Count(l, "dec r"), 1) << Joined(l);
      // 0x58 is 88 doublewords, or 352 bytes, the size of a full pass.
      EXPECT_EQ(Count(l, "mov ecx,0x58"), 1) << Joined(l);
    }
  }
}

TEST_F(MoveTest, TransCallsTheConverters) {
  double one = 1.0;
  unsigned char ibm[8], back[8];
  // Preset to 9 so that a return code of 0 shows that it was stored.
  int rc1 = 9, rc2 = 9, rc3 = 9;
  unsigned char be[4] = {0x00, 0x01, 0x23, 0x45}, two[2];
  unsigned char table[256];
  // Flipping bit 0x40 turns A, 0x41, into 0x01 and a blank, 0x20, into 0x60.
  for (int i = 0; i < 256; ++i) table[i] = (unsigned char)(i ^ 0x40);
  char xl[5];
  Prog p = Open();
  // For TRANS_ each area also carries a representation code in its B operand, between the address
  // and the length.
  p.Emit(IPARM_, WG_LONG, WGALIT | WGBLIT | WGRLIT, LitPtr(&one), Lit(1), Lit(8));
  p.Emit(IPARM_, WG_LONG, WGALIT | WGBLIT | WGRLIT, LitPtr(ibm), Lit(2), Lit(8));
  p.Emit(TRANS_, WG_DOUBLE, 0, 0, 0, p.Var(&rc1));
  // Reads the bytes that the first conversion wrote, so the two together form a round trip.
  p.Emit(IPARM_, WG_LONG, WGALIT | WGBLIT | WGRLIT, LitPtr(ibm), Lit(2), Lit(8));
  p.Emit(IPARM_, WG_LONG, WGALIT | WGBLIT | WGRLIT, LitPtr(back), Lit(1), Lit(8));
  p.Emit(TRANS_, WG_DOUBLE, 0, 0, 0, 0);
  p.Emit(IPARM_, WG_LONG, WGALIT | WGBLIT | WGRLIT, LitPtr(be), Lit(0), Lit(4));
  p.Emit(IPARM_, WG_LONG, WGALIT | WGBLIT | WGRLIT, LitPtr(two), Lit(1), Lit(2));
  p.Emit(TRANS_, WG_INT, 0, 0, 0, p.Var(&rc2));
  p.Emit(IPARM_, WG_LONG, WGALIT | WGBLIT | WGRLIT, LitPtr("ABC"), Lit(0), Lit(3));
  p.Emit(IPARM_, WG_LONG, WGALIT | WGBLIT | WGRLIT, LitPtr(xl), Lit(0), Lit(5));
  p.Emit(TRANS_, WG_AREA, WGALIT, LitPtr(table), 0, p.Var(&rc3));
  p.TermLit(0);
  ASSERT_EQ(Bind(p.s), 0);
  EXPECT_EQ(Run(p.s), 0);
  // In the IBM hexadecimal format 0x41 stands for 16 to the power 1 and the fraction 0x10 for
  // 1/16, which gives 1.0.
  EXPECT_EQ(0, memcmp(ibm, "\x41\x10\0\0\0\0\0\0", 8));
  EXPECT_EQ(rc1, 0);
  EXPECT_EQ(*reinterpret_cast<double*>(back), 1.0);
  // The big-endian source is 0x12345, or 74565, too large for 2 bytes. The result is held at
  // 32767, stored low byte first as FF 7F, and the return code becomes 1.
  EXPECT_EQ(two[0], 0xFF);
  EXPECT_EQ(two[1], 0x7F);
  EXPECT_EQ(rc2, 1);
  // The target is 2 bytes longer than the source, and the blanks that fill it are translated as
  // well, to 0x60.
  EXPECT_EQ(0, memcmp(xl, "\x01\x02\x03\x60\x60", 5));
  EXPECT_EQ(rc3, 0);
}

TEST_F(MoveTest, TransNeedsExactlyOneNativeSide) {
  double a = 0, b = 0;
  // The high digit is the source code and the low digit the target code, so both sides are native
  // once and both foreign once. The bind already refuses this, so nothing is run.
  for (int codes : {0x11, 0x22}) {
    Prog p = Open();
    p.Emit(IPARM_, WG_LONG, WGALIT | WGBLIT | WGRLIT, LitPtr(&a), Lit(codes >> 4), Lit(8));
    p.Emit(IPARM_, WG_LONG, WGALIT | WGBLIT | WGRLIT, LitPtr(&b), Lit(codes & 0xF), Lit(8));
    p.Emit(TRANS_, WG_DOUBLE, 0, 0, 0, 0);
    p.TermLit(0);
    EXPECT_EQ(Bind(p.s), WG_RC_INTERNAL) << codes;
  }
}

// ------------------------------------------------------------ primitives

class PrimitiveTest : public StreamTest {
 protected:
  // Lays the blocks out, encodes them with a RET after, and runs the code;
  // returns RAX.
  uint64_t RunBlocks() {
    // The RET goes into the current block, and cpyb then closes that block and puts it on the
    // list; without it the loops below would miss the last instructions.
    emit_none(root_, I_RET, 0);
    cpyb(root_);
    std::vector<int> offs;
    int total = 0;
    for (BLK* b = root_->fblk; b; b = b->link) {
      offs.push_back(total);
      // A block takes its instructions plus the most its closing branch can need. The offsets have
      // to be known before encoding, because branches may go forward.
      b->nbytes = (int16_t)get_codesize_for_block(root_, b);
      total += b->nbytes + (b->out ? b->out->maxlen : 0);
    }
    // One more entry marks the end of the code, so the end of the last block has an offset too.
    offs.push_back(total);
    void* mem = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(mem, MAP_FAILED);
    unsigned char* cp = static_cast<unsigned char*>(mem);
    for (BLK* b = root_->fblk; b; b = b->link) {
      INST* in = blkinst(b);
      for (int k = 0; k < b->nloc; ++k) cp += gencode(root_, &in[k], GC_FINAL, cp);
      // The closing branch is encoded apart from the block's instructions, as it needs the offset
      // table and its own position.
      if (b->out) cp += otrg(root_, offs.data(), b->out, cp - static_cast<unsigned char*>(mem), cp);
    }
    // The bytes written must match the planned total, otherwise the branch offsets used above
    // would point to wrong places.
    EXPECT_EQ(cp - static_cast<unsigned char*>(mem), total);
    // The page is writable while it is filled and executable afterwards, never both at once.
    EXPECT_EQ(mprotect(mem, 4096, PROT_READ | PROT_EXEC), 0);
    uint64_t r = reinterpret_cast<uint64_t (*)()>(mem)();
    munmap(mem, 4096);
    return r;
  }
};

TEST_F(PrimitiveTest, BytewiseCompareStopsAtTheFirstDifferentByte) {
  static char a[24], b[24];
  // The two strings differ at index 5 only, so the compare reads 6 bytes and RSI ends at 6. With
  // equal strings it runs through all n bytes.
  memcpy(a, "abcdefghijklmnopqrstu", 21);
  memcpy(b, "abcdeXghijklmnopqrstu", 21);
  struct Case {
    const char* other;
    long n;
    long stop;  // where RSI ends: one past the first differing byte
  } cases[] = {{b, 20, 6}, {a, 20, 20}, {b, 18, 6}, {a, 18, 18}};
  for (const Case& c : cases) {
    OPDESC from, to;
    mkabslong(root_, (int64_t)(intptr_t)a, &from);
    mkabslong(root_, (int64_t)(intptr_t)c.other, &to);
    // Each case starts from an empty stream: no blocks, an empty current block and no registers in
    // use. Otherwise the code of the case before would be laid out and run again.
    root_->fblk = root_->lblk = nullptr;
    root_->cbn = 0;
    memset(&root_->cblk, 0, sizeof root_->cblk);
    for (int r = 0; r < VG_NREGS; ++r) root_->regs[r].usage = 0;
    int unrolled = -1;
    ASSERT_EQ(Jumped(root_, [&] { unrolled = str_con(root_, I_CMPS, &from, &to, c.n, 0, STR_REP | STR_BYTE); }),
              0);
    EXPECT_EQ(unrolled, 0);
    // Moves the end position into RAX, the return register, before RunBlocks adds the RET.
    emit_r_r(root_, I_MOV, R_RAX, R_RSI, IF_QWORD);
    uint64_t rsi = RunBlocks();
    EXPECT_EQ((long)(rsi - (uint64_t)(uintptr_t)a), c.stop) << c.n;
  }
}

TEST_F(PrimitiveTest, BadRequestsStopGeneration) {
  OPDESC to;
  mkabslong(root_, 0x1000, &to);
  // Each request below has to leave by the internal error jump: a negative length, a move without
  // a source, and further combinations that have no valid string instruction.
  EXPECT_EQ(Jumped(root_, [&] { str_con(root_, I_STOS, nullptr, &to, -1, 0, 0); }), WG_RC_INTERNAL);
  EXPECT_EQ(Jumped(root_, [&] { str_con(root_, I_MOVS, nullptr, &to, 4, 0, 0); }), WG_RC_INTERNAL);
  EXPECT_EQ(Jumped(root_, [&] { rep_str(root_, I_MOVS, 16, 0, STR_BYTE); }), WG_RC_INTERNAL);
  EXPECT_EQ(Jumped(root_, [&] { rep_str(root_, I_ADD, 4, 0, 0); }), WG_RC_INTERNAL);
  EXPECT_EQ(Jumped(root_, [&] { rep_strv(root_, I_MOVS, 0); }), WG_RC_INTERNAL);  // nothing locked
}

// The result is the mod value for a displacement: 0 for none, 1 if it fits a signed byte and 2 for
// 32 bits. The values tested sit right at the limits, -128, 127 and 128.
TEST(VgMoveDmod, DisplacementClasses) {
  EXPECT_EQ(dmod(nullptr, 0), 0);
  EXPECT_EQ(dmod(nullptr, -128), 1);
  EXPECT_EQ(dmod(nullptr, 127), 1);
  EXPECT_EQ(dmod(nullptr, 128), 2);
}

}  // namespace vgmove_test
