// Applying formats by handle: default codes, built-in rows by category, the
// width clamp and its blanks, the room check, the wrappers and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../ssup/vvtest.h"
#include "fnctest.h"
#include "xf.h"
#include "xffmt.h"
#include "zfmt.h"

namespace xffmt_test {

using XfFmt = ProcessBlock;

// What zfmt writes for x in a field of w.
std::string Field(double x, int w, int dec) {
  std::string s((size_t)w, '?');
  zfmt(&x, w, dec, s.data());
  return s;
}

long Handle(const char* name, int type) {
  long h = 0;
  EXPECT_EQ(xfname(name, (int)strlen(name), type, nullptr, &h), 0) << name;
  return h;
}

TEST_F(XfFmt, WideNumericFieldsAreClampedWithBlanksAfterOrBefore) {
  const double x = 1234.5;
  struct Case {
    long code;
    int dec;         // what the handler is asked for
    bool before;     // the blanks come first
  };
  const Case cases[] = {
      {XF_DEFAULT_NUMERIC, 2, false},
      {XF_DEFAULT_BEST, 99, false},            // deflts row 6: defm 0
      {0x40000000 + 59, 99, true},             // BEST: defm 32
      {Handle("F", 'F'), 2, false},
  };
  for (const Case& c : cases) {
    std::string out(48, '#');
    EXPECT_EQ(xffmt(nullptr, &x, 8, 40, 2, out.data(), 40, c.code), 0) << c.code;
    const std::string field = Field(x, 32, c.dec);
    const std::string want = c.before ? std::string(8, ' ') + field : field + std::string(8, ' ');
    EXPECT_EQ(out, want + std::string(8, '#')) << std::hex << c.code;
  }
  // Within the greatest width nothing is added.
  std::string out(12, '#');
  EXPECT_EQ(xffmt(nullptr, &x, 8, 10, 1, out.data(), 10, XF_DEFAULT_NUMERIC), 0);
  EXPECT_EQ(out, Field(x, 10, 1) + "##");
}

TEST_F(XfFmt, DateAndTimeFormatsByName) {
  const double day0 = 0;
  const struct {
    const char* name;
    int w, d;
    std::string text;
  } cases[] = {
      {"DATE", 9, 0, "01JAN1960"},
      {"MMDDYY", 10, 0, "01/01/1960"},
      {"WEEKDATE", 29, 0, "      Friday, January 1, 1960"},
      {"WEEKDATE", 40, 0, std::string(14, ' ') + "Friday, January 1, 1960   "},  // 37, blanks after
      {"DOWNAME", 9, 0, "   Friday"},
      {"TIME", 8, 0, " 0:00:00"},
      {"DATETIME", 16, 0, "01JAN60:00:00:00"},
  };
  for (const auto& c : cases) {
    std::string out((size_t)c.w + 2, '#');
    EXPECT_EQ(xffmt(nullptr, &day0, 8, c.w, c.d, out.data(), c.w, Handle(c.name, 'F')), 0) << c.name;
    EXPECT_EQ(out, c.text + "##") << c.name << " w" << c.w;
  }
}

TEST_F(XfFmt, ShortStoredNumbersKeepTheirLeadingBytes) {
  // 1234.5 kept in 4 bytes: its most significant bytes, the rest zero.
  const double x = 1234.5;
  const uint64_t kept = BitsOf(x) & 0xFFFFFFFF00000000ull;
  std::string out(8, '#');
  EXPECT_EQ(xffmt(nullptr, (const char*)&x + 4, 4, 8, 3, out.data(), 8, XF_DEFAULT_NUMERIC), 0);
  EXPECT_EQ(out, Field(DoubleOf(kept), 8, 3));
}

TEST_F(XfFmt, UnknownCodesAreLoggedAndAnsweredWithZero) {
  const double x = 1;
  for (long code : {0L, 7L, 0x40000000L + 110, 0x40000000L, 0x20000000L + 1, 0x12345L}) {
    HookLines hook;
    std::string out(8, '#');
    EXPECT_EQ(xffmt(nullptr, &x, 8, 8, 0, out.data(), 8, code), 0);
    EXPECT_EQ(out, std::string(8, '#'));
    EXPECT_EQ(hook.Texts(), std::vector<std::string>{"xffmt(): Unrecognized format code " +
                                                      std::to_string((int)code)});
  }
  HookLines hook;
  std::string out(8, '#');
  EXPECT_EQ(xffmt(nullptr, &x, 8, 8, 0, out.data(), 8, XF_DEFAULT_NONE), 0);
  EXPECT_EQ(out, std::string(8, '#'));
  EXPECT_EQ(hook.Texts(), std::vector<std::string>{"xffmt(): Unrecognized fmtcat 3"});
}

// A width beyond the caller's room is refused before any handler runs.
TEST_F(XfFmt, WidthMustFitTheOutput) {
  const char in[] = "abc";
  struct Case {
    long code;
    int width, destlen;
  };
  const Case cases[] = {
      {XF_DEFAULT_CHAR, 32767, 100},
      {Handle("$CHAR", 'F'), 101, 100},
      {Handle("$CHAR", 'I'), 9, 8},
      {XF_DEFAULT_NUMERIC, 40, 39},
      {XF_DEFAULT_NUMERIC, -1, 8},
      {Handle("BEST", 'I'), 8, 7},  // a numeric informat writes a double
      {0xC0030000L, 9, 8},
  };
  for (const Case& c : cases) {
    HookLines hook;
    std::string out(8, '#');
    EXPECT_EQ(xffmt(nullptr, in, 3, c.width, 0, out.data(), c.destlen, c.code), 1) << std::hex << c.code;
    EXPECT_EQ(out, std::string(8, '#'));
    ASSERT_EQ(hook.Texts().size(), 1u);
    EXPECT_EQ(hook.Texts()[0], "xffmt(): Width " + std::to_string(c.width) + " does not fit the output of " +
                                   std::to_string(c.destlen) + " bytes");
  }
}

TEST_F(XfFmt, CategoriesTakeTheirShapes) {
  // Each category is called in its shape: a character format writes
  // `width` characters of the `inw` bytes, a numeric informat stores a
  // double (COMMA: "." for a text without a number), a character
  // informat fills `width` bytes.
  const char in[] = "abc";
  std::string out(12, '#');
  EXPECT_EQ(xffmt(nullptr, in, 3, 10, 0, out.data(), 12, Handle("$OCTAL", 'F')), 0);
  EXPECT_EQ(out, "141142143 ##");
  double d = 5;
  EXPECT_EQ(xffmt(nullptr, in, 3, 8, 0, (char*)&d, 8, Handle("COMMA", 'I')), 1);
  EXPECT_EQ(BitsOf(d), 0xFFFFFE0000000000ull);
  EXPECT_EQ(xffmt(nullptr, "$1,234.5", 8, 8, 0, (char*)&d, 8, Handle("COMMA", 'I')), 0);
  EXPECT_EQ(d, 1234.5);
  out.assign(12, '#');
  EXPECT_EQ(xffmt(nullptr, in, 3, 4, 0, out.data(), 4, Handle("$OCTAL", 'I')), 1);  // no octal digits
  EXPECT_EQ(out, std::string(4, ' ') + std::string(8, '#'));
  out.assign(12, '#');
  EXPECT_EQ(xffmt(nullptr, "101102", 6, 3, 0, out.data(), 3, Handle("$OCTAL", 'I')), 0);
  EXPECT_EQ(out, "AB " + std::string(9, '#'));
  // Built handlers in the same shapes: $HEX writes `width` characters of
  // the `inw` bytes, its informat `width` bytes, IB a double.
  out.assign(12, '#');
  EXPECT_EQ(xffmt(nullptr, in, 3, 8, 0, out.data(), 12, Handle("$HEX", 'F')), 0);
  EXPECT_EQ(out, "616263  ####");
  out.assign(12, '#');
  EXPECT_EQ(xffmt(nullptr, "4142", 4, 3, 0, out.data(), 3, Handle("$HEX", 'I')), 0);
  EXPECT_EQ(out, "AB " + std::string(9, '#'));
  const unsigned char ib[] = {0xFE, 0xFF};
  EXPECT_EQ(xffmt(nullptr, ib, 2, 8, 1, (char*)&d, 8, Handle("IB", 'I')), 0);
  EXPECT_EQ(d, -0.2);
  // A user handle that names no loaded format.
  out.assign(12, '#');
  EXPECT_EQ(xffmt(nullptr, in, 3, 4, 0, out.data(), 4, 0xC0030000L), 1);
  EXPECT_EQ(out, std::string(12, '#'));
}

TEST_F(XfFmt, Wrappers) {
  std::string out(10, '#');
  EXPECT_EQ(xfxpn(nullptr, 2.25, 8, 2, 0, out.data()), 0);
  EXPECT_EQ(out, Field(2.25, 8, 2) + "##");
  out.assign(10, '#');
  EXPECT_EQ(xfxpn(nullptr, 2.25, 8, 2, XF_DEFAULT_BEST, out.data()), 0);
  EXPECT_EQ(out, Field(2.25, 8, 99) + "##");

  // The default numeric informat reads a number; a bad text gives ".".
  double d = 3;
  EXPECT_EQ(xfxin(nullptr, "12", 2, 1, 0, &d), 0);
  EXPECT_EQ(d, 1.2);
  d = 3;
  EXPECT_EQ(xfxin(nullptr, "1x", 2, 0, 0, &d), 1);
  EXPECT_EQ(BitsOf(d), 0xFFFFFE0000000000ull);

  // The default character informat copies and pads; a character
  // informat's failure blanks the output, also where the handler wrote
  // nothing.
  out.assign(10, '#');
  EXPECT_EQ(xfxic(nullptr, "ab", 2, XF_DEFAULT_CHARINFMT, out.data(), 6), 0);
  EXPECT_EQ(out, "ab    ####");
  out.assign(10, '#');
  EXPECT_EQ(xfxic(nullptr, "a.b.c.d.e", 9, Handle("$ZULNAME", 'I'), out.data(), 6), 1);
  EXPECT_EQ(out, std::string(6, ' ') + "####");
  {
    HookLines hook;
    out.assign(10, '#');
    EXPECT_EQ(xfxic(nullptr, "ab", 2, 0, out.data(), 6), 1);
    EXPECT_EQ(out, std::string(6, ' ') + "####");
    ASSERT_EQ(hook.Texts().size(), 1u);
    EXPECT_EQ(hook.Texts()[0].rfind("xfxic(): Invalid informat code specified.", 0), 0u);
  }
  // A character format with its width as the room.
  out.assign(10, '#');
  xfxpc(nullptr, "ab", 2, 0, out.data(), 6);
  EXPECT_EQ(out.substr(6), "####");
  {
    HookLines hook;
    EXPECT_EQ(xfxpc(nullptr, "ab", 2, 0, out.data(), -1), 1);
    EXPECT_EQ(hook.Texts().size(), 1u);
  }
}

}  // namespace xffmt_test
