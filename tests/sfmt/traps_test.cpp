// The number conversions and the date and time formats under the
// floating-point traps of client threads (invalid operation, division by
// zero, overflow, underflow): awkward values (missing values, other NaNs,
// infinities, values below the normal range, the largest doubles) must
// neither trap nor come out differently from a run without traps, and the
// caller's traps stay enabled.
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "numtest.h"
#include "vznum.h"
#include "zfm.h"
#include "zfmdate.h"
#include "zfmt.h"

namespace traps_test {

constexpr int kTraps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW;

const uint64_t kValues[] = {
    kDot,
    kUnderscore,
    MissBits('A'),
    MissBits('Z'),
    0x7FF8000000000000ull,  // a quiet NaN
    0xFFF8000000000000ull,  // a negative quiet NaN (not missing)
    0x7FF0000000000001ull,  // a signalling NaN
    0x7FF0000000000000ull,  // infinities
    0xFFF0000000000000ull,
    0x0000000000000000ull,  // zeros
    0x8000000000000000ull,
    0x0000000000000001ull,  // the smallest double, and its negative
    0x8000000000000001ull,
    0x000FFFFFFFFFFFFFull,  // the largest below the normal range
    0x0010000000000000ull,  // the smallest normal double
    0x7FEFFFFFFFFFFFFFull,  // the largest double, and its negative
    0xFFEFFFFFFFFFFFFFull,
    0x3FE0000000000000ull,  // 0.5
    0xBFE0000000000000ull,  // -0.5
    0x4093487333333333ull,  // 1234.45
    0x4480000000000000ull,  // 2^73
    0x4770000000000000ull,  // 2^120
    0x3C9CD2B297D889BCull,  // 1e-16
    0x7E37E43C8800759Cull,  // 1e300
};

// Everything the conversions make of every value, as text: the fields
// written, the results, the bits of the values read.
std::string RunAll() {
  std::string log;
  auto field = [&](const char* what, int rc, const char* out, int n) {
    log += what;
    log += ' ';
    log += std::to_string(rc);
    log += " [";
    log.append(out, (size_t)(n > 0 ? n : 0));
    log += "]\n";
  };
  auto value = [&](const char* what, int rc, double v) {
    log += what;
    log += ' ';
    log += std::to_string(rc);
    log += ' ';
    log += std::to_string(BitsOf(v));
    log += '\n';
  };
  char out[64];
  for (uint64_t b : kValues) {
    log += "value " + std::to_string(b) + '\n';
    const double x0 = DoubleOf(b);
    for (int w : {1, 2, 3, 5, 8, 12, 16, 20, 32}) {
      for (int dec : {0, 2, 31, 32, 83, 98, 99, -3, -999}) {
        double x = x0;
        memset(out, '#', sizeof out);
        field("zfmt", zfmt(&x, w, dec, out), out, w);
      }
      for (auto h : {zfmb, zfmexp, zfmd}) {
        double x = x0;
        field("handler", h(&x, w, 3, out), out, w);
      }
      log += "zfmtd " + std::to_string(zfmtd(x0, w, 3)) + '\n';
    }
    int zro = 0;
    wzfmff(x0, 24, &zro, out);
    field("wzfmff", zro, out, 24);
    const int n = wzfmif(x0, out);
    field("wzfmif", n, out, n);
    for (int d : {0, 2, 31, 40, 400, -40, -400}) value("vz_scale", d, vz_scale(x0, d));
    const int wd[][2] = {{1, 0}, {4, 2}, {8, 0}, {8, 10}, {8, 31}};
    for (const auto& a : wd) {
      for (auto h : {wzfmib, wzfmpib, wzfmrb}) {
        double x = x0;
        field("binary", h(&x, a[0], a[1], out), out, a[0]);
      }
    }
    for (int w : {1, 3, 16, 32}) {
      for (int d : {0, 5, 31}) {
        double x = x0;
        field("pd", wzfmpd(&x, w > 16 ? 16 : w, d, out), out, w > 16 ? 16 : w);
        x = x0;
        field("zd", wzfmzd(&x, w, d, out), out, w);
      }
    }
    for (int w : {4, 16}) {
      double x = x0;
      field("hex", zfmhex(&x, w, 0, out), out, w);
    }
    // The edited, bit-pattern and word formats.
    for (auto h : {zfmcma, zfmcmax, zfmdlr, zfmdlrx, zfmnprn, zfmpct, zfmz, zfmtx, zfmssn, zfmfrac}) {
      for (int w : {4, 8, 11, 32}) {
        for (int d : {0, 2}) {
          double x = x0;
          field("edited", h(&x, w, d, out), out, w);
        }
      }
    }
    for (int d : {0, 31}) {
      double x = x0;
      field("binary", zfmbtn(&x, 64, d, out), out, 64);
      x = x0;
      field("octal", zfmocn(&x, 24, d, out), out, 24);
    }
    for (auto h : {zfmwrds, zfmwrdf}) {
      double x = x0;
      field("words", h(&x, 64, 0, out), out, 64);
    }
    // The date, word date and time formats, and the interval routines.
    for (auto h : {zfmdate, zfmdmy,  zfmmdy,  zfmymd,  zfmmony, zfmmmy,  zfmyym,  zfmyymo, zfmyyq,
                   zfmday,  zfmmont, zfmyear, zfmqtr,  zfmdown, zfmweek, zfmmonn, zfmwkdt, zfmwkdx,
                   zfmwddt, zfmwddx, zfmtime, zfmtod,  zfmhhmm, zfmmmss, zfmhour, zfmdttm}) {
      for (int w : {1, 2, 5, 7, 9, 10, 16, 20, 29, 37, 40}) {
        for (int d : {0, 2, 19}) {
          double x = x0;
          memset(out, '#', sizeof out);
          field("date", h(&x, w, d, out), out, w);
        }
      }
    }
    for (const char* n : {"DAY     ", "WEEK    ", "MONTH   ", "QTR     ", "YEAR    ", "DTDAY   ", "DTWEEK  ",
                          "DTMONTH ", "DTQTR   ", "DTYEAR  ", "HOUR    ", "MINUTE  ", "SECOND  ", "        "}) {
      for (double y : {0.0, -1.0, 1e300, -1.7e308, 4.9e-324}) {
        value("intck", 0, zintck(n, x0, y));
        value("intck", 1, zintck(n, y, x0));
        value("intnx", 0, zintnx(n, x0, y));
        value("intnx", 1, zintnx(n, y, x0));
      }
    }
    // The bytes of the value read back with the largest scaling.
    char bytes[8];
    memcpy(bytes, &b, 8);
    double v = 0;
    for (int d : {0, 31}) {
      value("rb", wzifmrb(bytes, 8, d, &v), v);
      value("ib", wzifmib(bytes, 8, d, &v), v);
      value("pib", wzifmpb(bytes, 8, d, &v), v);
    }
    char text[17];
    wzfmhc(&b, 8, 16, 0, text);
    for (int d : {0, 31}) value("hexin", zifmhex(text, 16, d, &v), v);
    for (int d : {0, 7}) value("bits", zifmbit(bytes, 64 - d, d, &v), v);
    char bin[64];
    zfmbtn(&v, 64, 0, bin);
    for (int d : {0, 31}) value("binin", zifmbtn(bin, 64, d, &v), v);
  }
  // Texts whose values lie beyond the range of a double, below the normal
  // range, or below the smallest double, read with and without scaling.
  const char* texts[] = {"1e400",    "-1e400",   "1e-400", "-1e-400", "4.9e-324", "2e-320",
                         "1e-300",   "1E-310",   "1e308",  "17976931348623157e292",
                         "12345",    ".A",       "  ",     "1e",      "9999999999999999999999999999999"};
  for (const char* t : texts) {
    std::string s = t;
    for (int d : {0, 10, 31, 99}) {
      double v = 0;
      value(t, wzifmn(s.data(), (int)s.size(), d, &v), v);
    }
  }
  char pd[] = {(char)0x99, (char)0x99, (char)0x99, (char)0x99, (char)0x99, (char)0x99, (char)0x99, (char)0x99,
               (char)0x99, (char)0x99, (char)0x99, (char)0x99, (char)0x99, (char)0x99, (char)0x99, (char)0x99};
  for (int d : {0, 31}) {
    double v = 0;
    value("pdin", wzifmpd(pd, 16, d, &v), v);
  }
  std::string zd = std::string(31, '9') + "R";
  for (int d : {0, 31}) {
    double v = 0;
    value("zdin", wzifmzd(zd.data(), 32, d, &v), v);
  }
  return log;
}

TEST(Traps, AwkwardValuesNeitherTrapNorChangeTheResults) {
  feclearexcept(FE_ALL_EXCEPT);
  const std::string quiet = RunAll();
  // A trap here ends the program with SIGFPE.
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(kTraps);
  const std::string trapped = RunAll();
  const int enabled = fegetexcept();
  fedisableexcept(FE_ALL_EXCEPT);
  feclearexcept(FE_ALL_EXCEPT);
  EXPECT_EQ(enabled, kTraps);
  EXPECT_EQ(trapped, quiet);
}

}  // namespace traps_test
