// The listing disassembler: decoding compared with an independent
// disassembler's table (vgdisasm_ref.inc), the line layout, continuation
// lines, prefixes, new-sequence lines, undecodable bytes and the line
// buffer limit.
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include "testkit.h"
#include "wgtest.h"

namespace vgdisasm_test {

struct Ref {
  const char* bytes;
  int len;
  const char* text;
};
const Ref kRef[] = {
#include "vgdisasm_ref.inc"
};

std::vector<unsigned char> Bytes(const std::string& hex) {
  std::vector<unsigned char> b;
  for (size_t i = 0; i < hex.size(); i += 3)
    b.push_back((unsigned char)std::stoul(hex.substr(i, 2), nullptr, 16));
  return b;
}

// The instruction text with its fields filled in (without leading zeros).
std::string Decode(const std::vector<unsigned char>& code, uintptr_t at, int* len) {
  unsigned char win[32] = {};
  std::copy(code.begin(), code.end(), win);
  int doff[4], dlen[4];
  char desc[128];
  *len = dsi(win, doff, dlen, desc, at);
  std::string t;
  for (const char* s = desc; *s; ++s) {
    if (*s >= 1 && *s <= 4) {
      int k = *s - 1;
      unsigned long v = 0;
      for (int i = dlen[k] - 1; i >= 0; --i) v = v << 8 | win[doff[k] + i];
      char b[24];
      snprintf(b, sizeof b, "%lx", v);
      t += b;
    } else {
      t += *s;
    }
  }
  return t;
}

std::string Lower(std::string s) {
  for (char& c : s) c = (char)tolower((unsigned char)c);
  return s;
}

// One spelling for both texts: lower case, blanks for tabs, no size
// keywords, no "0x", hexadecimal numbers without leading zeros, the other
// disassembler's names for condition synonyms.
std::string Norm(std::string s) {
  s = Lower(s);
  for (char& c : s)
    if (c == '\t') c = ' ';
  s = std::regex_replace(s, std::regex("(byte|word|dword|qword|tbyte|xmmword) ptr "), "");
  s = std::regex_replace(s, std::regex("0x"), "");
  s = std::regex_replace(s, std::regex("ds:([0-9a-f]+)"), "[$1]");
  s = std::regex_replace(s, std::regex("(^|[ ,\\[+*])0+([0-9a-f])"), "$1$2");
  static const std::pair<const char*, const char*> syn[] = {
      {"jz", "je"},     {"jnz", "jne"},   {"setz", "sete"},     {"setnz", "setne"},
      {"jmpl", "jmp"},  {"fstsw", "fnstsw"}, {"fclex", "fnclex"}, {"finit", "fninit"}};
  for (const auto& p : syn)
    s = std::regex_replace(s, std::regex(std::string("(^|\\s)") + p.first + "(\\s|$)"),
                           std::string("$1") + p.second + "$2");
  return s;
}

using VgDisasmDecode = ProcessBlock;
using VgDisasmLines = ProcessBlock;

TEST_F(VgDisasmDecode, AgreesWithIndependentDisassembler) {
  ASSERT_GT(sizeof kRef / sizeof kRef[0], 50u);
  for (const Ref& r : kRef) {
    std::vector<unsigned char> b = Bytes(r.bytes);
    int len = 0;
    std::string t = Decode(b, 0x1000, &len);
    EXPECT_EQ(len, r.len) << r.bytes << ": " << t;
    EXPECT_EQ(Norm(t), Norm(r.text)) << r.bytes;
  }
}

TEST_F(VgDisasmDecode, NormalisingKeepsDifferences) {
  EXPECT_EQ(Norm("JZ\t00001000"), Norm("je 0x1000"));
  EXPECT_EQ(Norm("MOV\tEAX,[EBP+08]"), "mov eax,[ebp+8]");
  EXPECT_NE(Norm("MOV\tEAX,ECX"), Norm("mov ecx,eax"));
  EXPECT_NE(Norm("ADD\tEAX,10"), Norm("add eax,0x1"));
}

// Forms pinned by hand: the raw field of an unresolved call, the 80-bit
// keyword, an x87 escape without an instruction, the fixed XMM moves.
TEST_F(VgDisasmDecode, HandCheckedForms) {
  struct Case {
    std::vector<unsigned char> b;
    int len;
    const char* text;
  } cases[] = {
      {{0xE8, 0, 0, 0, 0}, 5, "CALL\t0"},
      {{0xDB, 0x28}, 2, "FLD\tTBYTE PTR [EAX]"},
      {{0xDB, 0x3E}, 2, "FSTP\tTBYTE PTR [ESI]"},
      {{0xD9, 0x08}, 2, "ESC\t09,[EAX]"},
      {{0xDA, 0xC1}, 2, "ESC\t10,ST(1)"},
      {{0x0F, 0x28, 0x45, 0x08}, 2, "???"},
      {{0x0F, 0x29, 0x1A}, 3, "MOVAPS\t[EDX],XMM3"},
      {{0x0F, 0x7F, 0x08}, 2, "???"},
      {{0x0F, 0x6F, 0x06}, 3, "MOVQ\tMM0,[ESI]"},
      {{0x3E, 0xA1, 0x10, 0, 0, 0}, 6, "MOV\tEAX,DS:[10]"},
      {{0x67, 0x8B, 0x46, 0x02}, 4, "MOV\tEAX,[BP+2]"},
      {{0xF3, 0xA5}, 2, "REP\tMOVSD"},
      {{0xC8, 0x10, 0x00, 0x01}, 4, "ENTER\t10,1"},
  };
  for (const Case& c : cases) {
    int len = 0;
    EXPECT_EQ(Decode(c.b, 0, &len), c.text);
    EXPECT_EQ(len, c.len) << c.text;
  }
}

// Listing lines without their log heads.
template <class F>
std::vector<std::string> Lines(F f) {
  testkit::CaptureStdout cap;
  f();
  std::string out = cap.Finish();
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    if (nl == std::string::npos) nl = out.size();
    std::string l = out.substr(at, nl - at);
    size_t bar = l.find("      |");
    size_t err = l.find("A64 DISASM ERROR: ");
    if (bar != std::string::npos) lines.push_back(l.substr(bar));
    else if (err != std::string::npos) lines.push_back(l.substr(err));
    at = nl + 1;
  }
  return lines;
}

std::string Listed(uintptr_t at, const std::vector<unsigned char>& b) {
  int doff[4], dlen[4];
  char desc[128];
  unsigned char win[32] = {};
  std::copy(b.begin(), b.end(), win);
  int n = dsi(win, doff, dlen, desc, at);
  std::vector<std::string> l = Lines([&] { pdline(at, win, n, doff, dlen, desc); });
  std::string s;
  for (const std::string& x : l) s += x + "\n";
  return s;
}

TEST_F(VgDisasmLines, ColumnLayout) {
  EXPECT_EQ(Listed(0x1000, {0x55}), "      | 00001000  55                    PUSH     EBP\n");
  // Fields from the bytes, upper case, two digits per byte.
  EXPECT_EQ(Listed(0x20, {0x8B, 0x45, 0xF8}),
            "      | 00000020  8B 45 F8              MOV      EAX,[EBP+F8]\n");
  // No operands: nothing after the mnemonic.
  EXPECT_EQ(Listed(0xFFFFFFFF12345678u, {0xC3}), "      | 12345678  C3                    RET\n");
}

TEST_F(VgDisasmLines, LongInstructionContinues) {
  // MOV DWORD PTR [EAX+ECX*4+12345678],9ABCDEF0: 11 bytes, 4 continue.
  std::vector<unsigned char> b = {0xC7, 0x84, 0x88, 0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A};
  EXPECT_EQ(Listed(0x40, b),
            "      | 00000040  C7 84 88 78 56 34 12  MOV      [EAX+ECX*4+12345678],9ABCDEF0\n"
            "      |           F0 DE BC 9A \n");
}

TEST_F(VgDisasmLines, PrefixesTakeTheMnemonicColumn) {
  // The tab after the prefixed instruction is a blank, not a field.
  EXPECT_EQ(Listed(0, {0xF2, 0xAE}), "      | 00000000  F2 AE                 REPNE    SCASB\n");
  EXPECT_EQ(Listed(0, {0xF3, 0xA5}), "      | 00000000  F3 A5                 REP      MOVSD\n");
  EXPECT_EQ(Listed(0, {0xF0, 0x01, 0x08}),
            "      | 00000000  F0 01 08              LOCK     ADD [EAX],ECX\n");
  // SSE arithmetic is not decoded: the prefix and "???".
  int len = 0;
  EXPECT_EQ(Decode({0xF2, 0x0F, 0x58, 0xC1}, 0, &len), "REPNE\t???");
  EXPECT_GE(len, 1);
  EXPECT_EQ(Listed(0, {0xF2, 0x0F, 0x58, 0xC1}),
            "      | 00000000  F2 0F 58              REPNE    ???\n");
}

TEST_F(VgDisasmDecode, UndecodableBytesAdvance) {
  const std::vector<unsigned char> bad[] = {
      {0x0F, 0xFF}, {0xD6}, {0xF1}, {0x2E, 0x3E, 0x90}, {0x8F, 0xC8}, {0xFF, 0xFF},
      {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66}};
  for (const auto& b : bad) {
    int len = 0;
    std::string t = Decode(b, 0, &len);
    EXPECT_GE(len, 1) << t;
    EXPECT_NE(t.find("???"), std::string::npos) << t;
  }
  int len = 0;
  EXPECT_EQ(Decode({0x2E, 0x3E, 0x90}, 0, &len), "???");
  EXPECT_EQ(len, 1);
}

// 64-bit code: the REX byte lists on its own.
class VgDisasmRanges : public StreamTest {};

TEST_F(VgDisasmRanges, RexByteAndSequences) {
  static unsigned char code[] = {0x48, 0x89, 0xC8, 0x55, 0x0F, 0xFF, 0x90};
  std::vector<std::string> l = Lines([&] { vgdisasm(root_, code, 3); });
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], "      | ********  Start of new instruction sequence");
  EXPECT_EQ(l[1].substr(18), "48                    DEC      EAX");
  EXPECT_EQ(l[2].substr(18), "89 C8                 MOV      EAX,ECX");
  // Adjacent: no new-sequence line; undecodable bytes advance.
  l = Lines([&] { vgdisasm(root_, code + 3, 4); });
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].substr(18), "55                    PUSH     EBP");
  EXPECT_EQ(l[1].substr(18, 8), "0F FF   ");
  EXPECT_NE(l[1].find("???"), std::string::npos);
  EXPECT_EQ(l[2].substr(18), "90                    NOP");
  // Elsewhere again: a new sequence.
  l = Lines([&] { vgdisasm(root_, code + 3, 1); });
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], "      | ********  Start of new instruction sequence");
}

// A range that ends inside an instruction is not read beyond its end.
TEST_F(VgDisasmRanges, TruncatedTail) {
  // MOV EAX, imm32 cut short; then ADD [EAX],EAX without its ModRM byte.
  std::vector<unsigned char> heap = {0xB8, 0x01};
  std::vector<std::string> l = Lines([&] { vgdisasm(root_, heap.data(), (long)heap.size()); });
  ASSERT_EQ(l.size(), 3u);
  for (int i = 1; i < 3; ++i) EXPECT_NE(l[(size_t)i].find("???"), std::string::npos) << l[(size_t)i];
}

TEST_F(VgDisasmLines, OverlongLineReported) {
  // Four fields of four bytes each in a text long enough to pass 128.
  std::string desc = "MOV\t";
  for (int i = 0; i < 30; ++i) desc += "[EAX+\x01],";
  unsigned char b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  int doff[4] = {0, 0, 0, 0}, dlen[4] = {4, 0, 0, 0};
  std::vector<std::string> l = Lines([&] { pdline(0, b, 8, doff, dlen, desc.c_str()); });
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0], "A64 DISASM ERROR: Line buffer overflow");
  EXPECT_EQ(l[1].size(), 8u + 128u);
}

}  // namespace vgdisasm_test
