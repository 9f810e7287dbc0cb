// The FIPS, postal-code and ZIP-range tables and their lookups.
#include "zstate.h"

#include "fnc.h"

namespace zst {

// Names by FIPS code (slot i - 1 for code i); unused codes hold
// "Invalid Code".
const char fname[95][22] = {
    "Alabama",
    "Alaska",
    "Invalid Code",
    "Arizona",
    "Arkansas",
    "California",
    "Invalid Code",
    "Colorado",
    "Connecticut",
    "Delaware",
    "District of Columbia",
    "Florida",
    "Georgia",
    "Invalid Code",
    "Hawaii",
    "Idaho",
    "Illinois",
    "Indiana",
    "Iowa",
    "Kansas",
    "Kentucky",
    "Louisiana",
    "Maine",
    "Maryland",
    "Massachusetts",
    "Michigan",
    "Minnesota",
    "Mississippi",
    "Missouri",
    "Montana",
    "Nebraska",
    "Nevada",
    "New Hampshire",
    "New Jersey",
    "New Mexico",
    "New York",
    "North Carolina",
    "North Dakota",
    "Ohio",
    "Oklahoma",
    "Oregon",
    "Pennsylvania",
    "Invalid Code",
    "Rhode Island",
    "South Carolina",
    "South Dakota",
    "Tennessee",
    "Texas",
    "Utah",
    "Vermont",
    "Virginia",
    "Invalid Code",
    "Washington",
    "West Virginia",
    "Wisconsin",
    "Wyoming",
    "Invalid Code",
    "Invalid Code",
    "Invalid Code",
    "American Samoa",
    "Canal Zone",
    "Canton/Enderbury Is",
    "Invalid Code",
    "Fed State Micronesia",
    "Invalid Code",
    "Guam",
    "Johnston Atoll",
    "Marshall Islands",
    "Northern Mariana Isl",
    "Palau",
    "Midway Island",
    "Puerto Rico",
    "Invalid Code",
    "US Minor Outlying Is",
    "Trust Territories Pa",
    "US Misc Carib Isl",
    "Navassa Island",
    "Virgin Islands",
    "Wake Island",
    "Invalid Code",
    "Baker Island",
    "Invalid Code",
    "Invalid Code",
    "Howland Island",
    "Invalid Code",
    "Jarvis Island",
    "Invalid Code",
    "Invalid Code",
    "Kingman Reef",
    "Invalid Code",
    "Invalid Code",
    "Invalid Code",
    "Invalid Code",
    "Invalid Code",
    "Palmyra Atoll",
};

// Postal codes by FIPS code; "--" where there is none.
const char fcode[95][4] = {
    "AL", "AK", "--", "AZ", "AR", "CA", "--", "CO", "CT", "DE",
    "DC", "FL", "GA", "--", "HI", "ID", "IL", "IN", "IA", "KS",
    "KY", "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT",
    "NE", "NV", "NH", "NJ", "NM", "NY", "NC", "ND", "OH", "OK",
    "OR", "PA", "--", "RI", "SC", "SD", "TN", "TX", "UT", "VT",
    "VA", "--", "WA", "WV", "WI", "WY", "--", "--", "--", "AS",
    "PQ", "EQ", "--", "FM", "--", "GU", "JQ", "MH", "MP", "PW",
    "MQ", "PR", "--", "UM", "TQ", "BQ", "IQ", "VI", "WQ", "--",
    "--", "--", "--", "--", "--", "--", "--", "--", "--", "--",
    "--", "--", "--", "--", "--",
};

// The postal codes in ascending order, with their FIPS codes.
const char fipnams[74][4] = {
    "AK", "AL", "AQ", "AR", "AS", "AZ", "BQ", "CA", "CO", "CT", "DC", "DE",
    "EQ", "FL", "FM", "GA", "GQ", "GU", "HI", "IA", "ID", "IL", "IN", "IQ",
    "JQ", "KS", "KY", "LA", "MA", "MD", "ME", "MH", "MI", "MN", "MO", "MP",
    "MQ", "MS", "MT", "NC", "ND", "NE", "NH", "NJ", "NM", "NV", "NY", "OH",
    "OK", "OR", "PA", "PQ", "PR", "PW", "RI", "RQ", "SC", "SD", "SQ", "TN",
    "TQ", "TT", "TX", "UM", "UT", "VA", "VI", "VQ", "VT", "WA", "WI", "WQ",
    "WV", "WY",
};
// Slot i here belongs to slot i of fipnams, so the two tables must be edited together. Several
// postal codes may share a FIPS code: "GQ" and "GU" both give 66, and fcode then leads back only
// to "GU". Each value must lie within 1 .. kFips, because zstate2 subtracts 1 and indexes fname
// without a check.
const int fipnums[74] = {
    2, 1, 60, 5, 60, 4, 76, 6, 8, 9, 11, 10,
    62, 12, 64, 13, 66, 66, 15, 19, 16, 17, 18, 77,
    67, 20, 21, 22, 25, 24, 23, 68, 26, 27, 29, 69,
    71, 28, 30, 37, 38, 31, 33, 34, 35, 32, 36, 39,
    40, 41, 42, 61, 72, 70, 44, 72, 45, 46, 74, 47,
    75, 75, 48, 74, 49, 51, 78, 78, 50, 53, 55, 79,
    54, 56,
};

// ZIP code ranges, ascending and disjoint, with their FIPS codes.
const long zlow[88] = {
    401, 501, 600, 801, 900, 1000, 2800, 3000, 3900, 5000,
    5501, 5502, 5544, 5600, 6000, 7000, 9000, 9975, 10000, 15000,
    19700, 20000, 20101, 20201, 20545, 20546, 20600, 22000, 24700, 27000,
    29000, 30000, 32000, 34400, 34900, 35000, 37000, 38600, 39901, 40000,
    43001, 46000, 48000, 50000, 53000, 55000, 57000, 58000, 59000, 60000,
    63000, 66000, 68000, 70000, 71600, 73000, 73300, 73400, 75000, 75502,
    75503, 80000, 82000, 83200, 84000, 85000, 87000, 88500, 88900, 90000,
    96334, 96335, 96583, 96600, 96630, 96631, 96637, 96639, 96700, 96900,
    96940, 96941, 96950, 96960, 96970, 97000, 98000, 99500,
};
// Both bounds are inclusive, and slot i closes the range that zlow[i] opens. A range may be a
// single ZIP code, such as 75502 to 75502, which splits the codes around it into separate slots.
const long zhigh[88] = {
    499, 544, 795, 851, 999, 2799, 2999, 3899, 4999, 5500,
    5501, 5539, 5549, 5999, 6999, 8999, 9899, 9979, 14999, 19699,
    19999, 20099, 20199, 20544, 20545, 20599, 21999, 24699, 26899, 28999,
    29999, 31999, 34299, 34799, 34999, 36999, 38599, 39799, 39901, 42799,
    45999, 47999, 49999, 52899, 54999, 56799, 57799, 58899, 59999, 62999,
    65899, 67999, 69399, 71499, 72999, 73199, 73399, 74999, 75501, 75502,
    79999, 81699, 83199, 83899, 84799, 86599, 88499, 88599, 89899, 96333,
    96334, 96571, 96583, 96629, 96630, 96636, 96637, 96699, 96898, 96939,
    96940, 96944, 96952, 96960, 96970, 97999, 99499, 99999,
};
// A FIPS code recurs wherever its codes are not contiguous: 75502 (slot 59) gives 5, while the
// slots on either side give 48. The values index fname and fcode unchecked after subtracting 1, so
// they must stay within 1 .. kFips.
const int zindex[88] = {
    36, 36, 72, 78, 72, 25, 44, 33, 23, 50, 25, 50, 25, 50, 9,
    34, 36, 34, 36, 42, 10, 11, 51, 11, 24, 11, 24, 51, 54, 37,
    45, 13, 12, 12, 12, 1, 47, 28, 13, 21, 39, 18, 26, 19, 55,
    27, 46, 38, 30, 17, 29, 20, 31, 22, 5, 40, 48, 40, 48, 5,
    48, 8, 56, 16, 49, 4, 35, 48, 32, 6, 66, 6, 15, 6, 66,
    6, 66, 6, 15, 66, 70, 64, 69, 68, 68, 41, 53, 2,
};

// The two results differ only in length, one blank against two, so callers can tell them apart
// only by that.
const char error1[2] = " ";
const char error2[3] = "  ";

// Binary search over fipnams, which must stay in ascending byte order. Matching is exact, so
// lower-case letters are not found. Both bytes of `code` are read on every comparison, so two must
// be readable.
int zpostal(const char* code) {
  auto cmp = [&](int i) {
    // Comparing as unsigned char keeps the order the same whether or not plain char is signed.
    const unsigned char a0 = (unsigned char)code[0], a1 = (unsigned char)code[1];
    const unsigned char b0 = (unsigned char)fipnams[i][0], b1 = (unsigned char)fipnams[i][1];
    if (a0 != b0) return a0 < b0 ? -1 : 1;
    if (a1 != b1) return a1 < b1 ? -1 : 1;
    return 0;
  };
  int lo = 0, hi = kPostal - 1;
  // The loop stops while one slot may still be untested, which the comparison after it covers.
  // "AK" probes slots 36, 17, 8, 3 and 1, then leaves with lo = hi = 0.
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    const int c = cmp(mid);
    if (c == 0) return mid;
    if (c > 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  // When hi has dropped to lo - 1, this picks a slot already rejected, so the result is still -1.
  // "JA" ends with lo = 24 and hi = 23 and tests "IQ" again.
  const int mid = (lo + hi) / 2;
  return mid >= 0 && mid < kPostal && cmp(mid) == 0 ? mid : -1;
}

int zziprange(const char* code) {
  long z = 0;
  for (int i = 0; i < 5; ++i) {
    // Stopping at the first non-digit means a shorter NUL-terminated text is not read past its
    // end. Bytes after the fifth are ignored.
    if (code[i] < '0' || code[i] > '9') return -1;
    // Leading zeros simply drop out: "00501" becomes 501, which falls in slot 1 and so gives FIPS
    // code 36.
    z = z * 10 + (code[i] - '0');
  }
  // This keeps a low number such as 00400 apart from a gap between ranges; the search alone would
  // answer -2 for both.
  if (z < zlow[0]) return -1;
  int lo = 0, hi = kRanges - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    // The upper bound is tested first, so a ZIP code that passes it and reaches zlow[mid] lies
    // inside the range. Discarding half the slots each time relies on the ranges being ascending
    // and disjoint.
    if (zhigh[mid] < z)
      lo = mid + 1;
    else if (z >= zlow[mid])
      return mid;
    else
      hi = mid - 1;
  }
  // Reached only for a gap, such as 34300 between 34299 and 34400. Five digits cannot exceed the
  // last upper bound, 99999.
  return -2;
}

}  // namespace zst

using namespace zst;

// An unused code within 1 .. kFips is not an error here: 3 gives "Invalid Code", while 0 or 96
// gives error1.
const char* zstate1(long fip) { return fip < 1 || fip > kFips ? error1 : fname[fip - 1]; }
// An unused code gives "--"; only a code outside 1 .. kFips gives error2.
const char* zstate7(long fip) { return fip < 1 || fip > kFips ? error2 : fcode[fip - 1]; }

const char* zstate2(const char* code) {
  const int i = zpostal(code);
  return i < 0 ? error1 : fname[fipnums[i] - 1];
}

double zstate3(const char* code) {
  const int i = zpostal(code);
  // The int is cast so that both branches yield a double, with the missing value standing for an
  // unknown postal code.
  return i < 0 ? fncmissing() : (double)fipnums[i];
}

const char* zstate4(const char* code) {
  const int i = zziprange(code);
  // The -1 test must come first, since the i < 0 test after it would also catch it. "00400" gives
  // one blank, "34300" two, and "27513" reaches slot 29, FIPS code 37, "North Carolina".
  return i == -1 ? error1 : i < 0 ? error2 : fname[zindex[i] - 1];
}

double zstate5(const char* code) {
  const int i = zziprange(code);
  // Unlike the text lookups, this folds -1 and -2 into the same missing value.
  return i < 0 ? fncmissing() : (double)zindex[i];
}

const char* zstate6(const char* code) {
  const int i = zziprange(code);
  return i == -1 ? error1 : i < 0 ? error2 : fcode[zindex[i] - 1];
}
