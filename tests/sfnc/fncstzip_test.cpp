// The state and ZIP code functions: self-checks of the compiled tables and
// the lookups through the registry, with their statuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "fnc.h"
#include "fnctest.h"
#include "zstate.h"

namespace fncstzip_test {

// Codes are 1-based and the arrays 0-based, hence i + 1 in the messages. Names must fit the 20
// characters to which the name functions pad their results; the bound of 22 stops the scan soon
// after a name that is too long.
TEST(FncStZip, FipsTable) {
  int invalid = 0;
  for (int i = 0; i < zst::kFips; ++i) {
    ASSERT_LE(strnlen(zst::fname[i], 22), 20u) << i + 1;
    const bool bad = strcmp(zst::fname[i], "Invalid Code") == 0;
    invalid += bad;
    if (bad) {
      EXPECT_STREQ(zst::fcode[i], "--") << i + 1;
    }
    EXPECT_EQ(strlen(zst::fcode[i]), 2u) << i + 1;
  }
  // Pins the number of unassigned codes, so that an entry lost or filled by mistake shows up.
  EXPECT_EQ(invalid, 22);
}

// Strictly rising order also rules out duplicates. An index entry need only lead to an assigned
// code, so two postal codes may share a number; in the other direction each code of the table must
// lead back to its own number.
TEST(FncStZip, PostalIndex) {
  std::set<std::string> seen;
  for (int i = 0; i < zst::kPostal; ++i) {
    ASSERT_EQ(strlen(zst::fipnams[i]), 2u);
    if (i > 0) {
      EXPECT_LT(strcmp(zst::fipnams[i - 1], zst::fipnams[i]), 0) << zst::fipnams[i];
    }
    seen.insert(zst::fipnams[i]);
    EXPECT_EQ(zst::zpostal(zst::fipnams[i]), i) << zst::fipnams[i];
    const int f = zst::fipnums[i];
    ASSERT_TRUE(f >= 1 && f <= zst::kFips) << zst::fipnams[i];
    EXPECT_STRNE(zst::fname[f - 1], "Invalid Code") << zst::fipnams[i];
  }
  EXPECT_EQ(seen.size(), 74u);
  // Every postal code of the FIPS table is in the index with its code.
  for (int i = 0; i < zst::kFips; ++i) {
    if (strcmp(zst::fcode[i], "--") == 0) continue;
    const int k = zst::zpostal(zst::fcode[i]);
    ASSERT_GE(k, 0) << zst::fcode[i];
    EXPECT_EQ(zst::fipnums[k], i + 1) << zst::fcode[i];
  }
  // The index itself is case-sensitive: "nc" is not found here, although STFIPS accepts it.
  for (const char* c : {"AA", "ZZ", "NA", "  ", "nc"}) EXPECT_EQ(zst::zpostal(c), -1) << c;
}

// The ranges include both ends, rise and never overlap, so a ZIP code belongs to one range at
// most.
TEST(FncStZip, ZipRanges) {
  for (int i = 0; i < zst::kRanges; ++i) {
    EXPECT_LE(zst::zlow[i], zst::zhigh[i]) << i;
    if (i > 0) {
      EXPECT_LT(zst::zhigh[i - 1], zst::zlow[i]) << i;
    }
    const int f = zst::zindex[i];
    ASSERT_TRUE(f >= 1 && f <= zst::kFips) << i;
    EXPECT_STRNE(zst::fname[f - 1], "Invalid Code") << i;
    // Both ends and the gaps around them are found by the search.
    char z[24];
    // Padding to five digits matters for low codes: 501 must be looked up as "00501".
    snprintf(z, sizeof z, "%05ld", zst::zlow[i]);
    EXPECT_EQ(zst::zziprange(z), i) << z;
    snprintf(z, sizeof z, "%05ld", zst::zhigh[i]);
    EXPECT_EQ(zst::zziprange(z), i) << z;
    // Where two ranges touch, the number below this one belongs to the range before, so there is
    // no gap to probe.
    if (i > 0 && zst::zlow[i] - 1 > zst::zhigh[i - 1]) {
      snprintf(z, sizeof z, "%05ld", zst::zlow[i] - 1);
      EXPECT_EQ(zst::zziprange(z), -2) << z;
    }
  }
}

// want is empty whenever rc is not 0, since a failed call must leave no text.
struct Text {
  const char* fn;
  Arg arg;
  int rc;
  std::string want;
};

TEST(FncStZip, CharacterResults) {
  // Numeric codes are truncated, so 37.9 is 37. An unassigned code inside the table, such as 3,
  // succeeds with the "invalid" name, while 0 and 96 lie outside it and fail. State codes may have
  // trailing blanks but no third letter; ZIP codes must be five digits.
  const std::vector<Text> cases = {
      {"FIPNAME", N(37), 0, "NORTH CAROLINA      "},
      {"FIPNAMEL", N(37), 0, "North Carolina      "},
      {"FIPNAME", N(37.9), 0, "NORTH CAROLINA      "},
      {"FIPNAME", N(3), 0, "INVALID CODE        "},
      {"FIPNAME", N(0), 256, ""},
      {"FIPNAME", N(96), 256, ""},
      {"FIPNAME", N(Dot()), 1, ""},
      {"FIPNAME", N(std::nan("")), 256, ""},
      {"FIPSTATE", N(81), 0, "--"},
      {"FIPSTATE", N(37), 0, "NC"},
      {"FIPSTATE", N(-4), 256, ""},
      {"STNAME", S("GQ"), 0, "GUAM                "},
      {"STNAMEL", S("nc   "), 0, "North Carolina      "},
      {"STNAME", S("ncx"), 256, ""},
      {"STNAME", S("N"), 256, ""},
      {"STNAME", S("XX"), 256, ""},
      {"ZIPSTATE", S("00501"), 0, "NY"},
      {"ZIPNAME", S("27511"), 0, "NORTH CAROLINA      "},
      {"ZIPNAMEL", S("96940"), 0, "Palau               "},
      {"ZIPSTATE", S("00400"), 256, ""},
      {"ZIPSTATE", S("43000"), 256, ""},
      {"ZIPNAME", S("2751a"), 256, ""},
      {"ZIPNAME", S("2751"), 256, ""},
  };
  for (const Text& c : cases) {
    Site s({c.arg});
    EXPECT_EQ(s.Call(c.fn), c.rc) << c.fn << " " << c.arg.s << c.arg.d;
    EXPECT_EQ(s.Text(), c.want) << c.fn << " " << c.arg.s << c.arg.d;
    EXPECT_TRUE(s.WithinRoom());
  }
}

// The second argument of Site is the room for the result. A result that does not fit is cut to it,
// and the status stays 0.
TEST(FncStZip, ShortRoom) {
  Site s({N(37)}, 10);
  EXPECT_EQ(s.Call("FIPNAME"), 0);
  EXPECT_EQ(s.Text(), "NORTH CARO");
  EXPECT_TRUE(s.WithinRoom());
  Site c({S("27511")}, 1);
  EXPECT_EQ(c.Call("ZIPSTATE"), 0);
  EXPECT_EQ(c.Text(), "N");
  EXPECT_TRUE(c.WithinRoom());
}

TEST(FncStZip, NumericResults) {
  struct Num {
    const char* fn;
    const char* arg;
    int rc;
    // 0 can stand for the missing result because the codes start at 1.
    double want;  // 0: "."
  };
  // Unlike a state code, a ZIP code may not have a trailing blank, and "-2751" fails although it
  // is five characters long.
  const std::vector<Num> cases = {
      {"STFIPS", "nc", 0, 37},      {"STFIPS", "nc   ", 0, 37},   {"STFIPS", "GQ", 0, 66},
      {"STFIPS", "ncx", 256, 0},    {"STFIPS", "QQ", 256, 0},     {"STFIPS", "", 256, 0},
      {"ZIPFIPS", "27511", 0, 37},  {"ZIPFIPS", "99999", 0, 2},   {"ZIPFIPS", "00401", 0, 36},
      {"ZIPFIPS", "00400", 256, 0}, {"ZIPFIPS", "43000", 256, 0}, {"ZIPFIPS", "2751", 256, 0},
      {"ZIPFIPS", "27511 ", 256, 0}, {"ZIPFIPS", "-2751", 256, 0},
  };
  for (const Num& c : cases) {
    Site s({S(c.arg)});
    EXPECT_EQ(s.Call(c.fn), c.rc) << c.fn << " " << c.arg;
    if (c.want != 0) {
      EXPECT_EQ(*s.num(), c.want) << c.fn << " " << c.arg;
    } else {
      EXPECT_EQ(BitsOf(*s.num()), BitsOf(Dot())) << c.fn << " " << c.arg;
    }
  }
}

}  // namespace fncstzip_test
