// Private lookups of the state and ZIP code functions over the compiled
// FIPS, postal-code and ZIP-range tables.  The text lookups give a table
// entry, or " " (error1) / "  " (error2) when nothing is found; the numeric
// ones give a FIPS code or ".".
#pragma once

namespace zst {

constexpr int kFips = 95;     // FIPS codes 1 .. 95, slot i - 1
constexpr int kPostal = 74;   // sorted postal codes
constexpr int kRanges = 88;   // ZIP ranges

extern const char fname[kFips][22];
extern const char fcode[kFips][4];
extern const char fipnams[kPostal][4];
extern const int fipnums[kPostal];
extern const long zlow[kRanges];
extern const long zhigh[kRanges];
extern const int zindex[kRanges];
extern const char error1[2];
extern const char error2[3];

// The slot of the postal code in its first two bytes, or -1.
int zpostal(const char* code);
// The range of the five-digit ZIP code, -1 when its bytes are not all
// digits or it lies below the first range, -2 when it is in no range.
int zziprange(const char* code);

}  // namespace zst

// By FIPS code: the name (zstate1) or the postal code (zstate7).
const char* zstate1(long fip);
const char* zstate7(long fip);
// By postal code (two bytes): the name, or the FIPS code as a double.
const char* zstate2(const char* code);
double zstate3(const char* code);
// By ZIP code (five bytes): the name, the FIPS code, the postal code.
const char* zstate4(const char* code);
double zstate5(const char* code);
const char* zstate6(const char* code);
