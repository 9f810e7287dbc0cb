// The word formats WORDS and WORDF.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "numtest.h"
#include "zfm.h"

namespace zfmword_test {

using NumFmt = int (*)(double*, int, int, char*);

// The field without its trailing blanks (all of it must be written), and
// the result.
std::pair<std::string, int> Words(NumFmt f, double x, int w) {
  // A width of zero or less gives an empty field between two guards of 8 bytes, so refused widths
  // can be tried as well.
  std::string buf((size_t)(w > 0 ? w : 0) + 16, '#');
  const int rc = f(&x, w, 0, buf.data() + 8);
  EXPECT_EQ(buf.substr(0, 8), std::string(8, '#'));
  EXPECT_EQ(buf.substr(buf.size() - 8), std::string(8, '#'));
  std::string s = buf.substr(8, buf.size() - 16);
  // Result 3 means the width was refused, and then every byte must still hold the fill character.
  if (rc == 3) return {s == std::string(s.size(), '#') ? "<untouched>" : "<written>", rc};
  // A # left in the field would mean that the handler did not blank it to the end.
  EXPECT_EQ(s.find('#'), std::string::npos) << s;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return {s, rc};
}

// A function call can stand in the check macros, where the commas of a braced pair would split the
// arguments.
std::pair<std::string, int> P(const std::string& s, int rc) { return {s, rc}; }

TEST(WordFormats, Words) {
  // At width 40 the first 39 characters stay and an asterisk marks the cut.
  const std::string spelled = "one thousand two hundred thirty-four and fifty hundredths";
  EXPECT_EQ(Words(zfmwrds, 1234.5, 60), P(spelled, 0));
  EXPECT_EQ(Words(zfmwrds, 1234.5, 40), P(spelled.substr(0, 39) + "*", 0));
  EXPECT_EQ(Words(zfmwrds, 0, 10), P("zero", 0));
  EXPECT_EQ(Words(zfmwrds, 0.5, 40), P("zero and fifty hundredths", 0));
  EXPECT_EQ(Words(zfmwrds, 0.001, 10), P("zero", 0));
  EXPECT_EQ(Words(zfmwrds, -7, 20), P("minus seven", 0));
  EXPECT_EQ(Words(zfmwrds, 21000000, 40), P("twenty-one million", 0));
  // From 100000000 on the number is no longer spelled out; 99999999 is the last that is.
  EXPECT_EQ(Words(zfmwrds, 100000000, 20), P("large_number", 0));
  EXPECT_EQ(Words(zfmwrds, -1e300, 20), P("minus large_number", 0));
  EXPECT_EQ(Words(zfmwrds, 2.99999, 10), P("three", 0));
  EXPECT_EQ(Words(zfmwrds, 99999999, 200),
            P("ninety-nine million nine hundred ninety-nine thousand nine hundred ninety-nine", 0));
  EXPECT_EQ(Words(zfmwrds, 1000, 20), P("one thousand", 0));
  EXPECT_EQ(Words(zfmwrds, 115, 40), P("one hundred fifteen", 0));
  EXPECT_EQ(Words(zfmwrds, 40.07, 40), P("forty and seven hundredths", 0));
  EXPECT_EQ(Words(zfmwrds, DoubleOf(kDot), 10), P("missing", 0));
  // The word for a missing value is cut without the asterisk.
  EXPECT_EQ(Words(zfmwrds, DoubleOf(MissBits('Q')), 5), P("missi", 0));
  EXPECT_EQ(Words(zfmwrds, 7, 32767), P("seven", 0));
}

// WORDF writes the hundredths even when they are zero, where WORDS leaves them out. Rounding to
// hundredths comes first: 2.99999 becomes 3.00, hence "three and 00/100".
TEST(WordFormats, Wordf) {
  EXPECT_EQ(Words(zfmwrdf, 12.34, 30), P("twelve and 34/100", 0));
  EXPECT_EQ(Words(zfmwrdf, 12, 30), P("twelve and 00/100", 0));
  EXPECT_EQ(Words(zfmwrdf, 0.05, 30), P("zero and 05/100", 0));
  EXPECT_EQ(Words(zfmwrdf, -1.5, 30), P("minus one and 50/100", 0));
  EXPECT_EQ(Words(zfmwrdf, 2.99999, 30), P("three and 00/100", 0));
  EXPECT_EQ(Words(zfmwrdf, DoubleOf(kDot), 30), P("missing", 0));
  EXPECT_EQ(Words(zfmwrdf, 1e9, 30), P("large_number", 0));
  EXPECT_EQ(Words(zfmwrdf, 1.7e308, 30), P("large_number", 0));  // no overflow
  EXPECT_EQ(Words(zfmwrdf, 12.34, 10), P("twelve an*", 0));
}

// These are the widths just outside the accepted range of 5 to 32767, whose ends are used in the
// tests above.
TEST(WordFormats, BadWidth) {
  for (NumFmt f : {zfmwrds, zfmwrdf}) {
    EXPECT_EQ(Words(f, 1, 4), P("<untouched>", 3));
    EXPECT_EQ(Words(f, 1, 32768), P("<untouched>", 3));
  }
}

}  // namespace zfmword_test
