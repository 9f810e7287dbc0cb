// A small open table for the planner and interpreter tests: five columns
// with their descriptions (and, where a test sets them, minima and maxima),
// a row header, and rows built column by column.
#pragma once

#include <fenv.h>

#include <cstring>
#include <string>
#include <vector>

#include "dacol.h"
#include "damdf.h"
#include "daopn.h"
#include "tkbits.h"
#include "whtest.h"

namespace whtest {

// Columns: 1 x numeric 8 @0, 2 s character 10 @8, 3 y numeric 8 @18,
// 4 z numeric 4 @26, 5 t character 60 @30.
constexpr int kRowLen = 90;

struct FakeTable {
  DA_FID fid{};
  DA_XOEHEAD xoe{};
  DA_NAMESTR vars[5]{};
  int32_t numvar = 5;
  double mins[5]{}, maxs[5]{};
  char cmins[5][60]{}, cmaxs[5][60]{};
  char names[5][2] = {"x", "s", "y", "z", "t"};
  std::vector<int32_t> transcoded;

  FakeTable() {
    static const int pos[5] = {0, 8, 18, 26, 30};
    static const int lng[5] = {8, 10, 8, 4, 60};
    static const int typ[5] = {DA_NSNUM, DA_NSCHAR, DA_NSNUM, DA_NSNUM, DA_NSCHAR};
    for (int i = 0; i < 5; i++) {
      DA_NAMESTR* v = &vars[i];
      v->name = names[i];
      v->name_l = 1;
      v->npos = pos[i];
      v->nlng = lng[i];
      v->nvar0 = i + 1;
      v->type = (unsigned char)typ[i];
    }
    xoe.numobs = 100;
    xoe.numdelete = 0;
    xoe.nvar = 5;
    xoe.obslen = kRowLen;
    fid.xoehdr = &xoe;
    fid.vars = vars;
    fid.numvar = &numvar;
  }
  // Minimum and maximum of a numeric column.
  void Stats(int col, double lo, double hi) {
    DA_NAMESTR* v = &vars[col - 1];
    mins[col - 1] = lo;
    maxs[col - 1] = hi;
    v->minptr = &mins[col - 1];
    v->maxptr = &maxs[col - 1];
    v->flags |= DA_NSF_STATS | DA_NSF_STATSOK;
  }
  void StatsChr(int col, const std::string& lo, const std::string& hi) {
    DA_NAMESTR* v = &vars[col - 1];
    memset(cmins[col - 1], ' ', 60);
    memset(cmaxs[col - 1], ' ', 60);
    memcpy(cmins[col - 1], lo.data(), lo.size());
    memcpy(cmaxs[col - 1], hi.data(), hi.size());
    v->minptr = cmins[col - 1];
    v->maxptr = cmaxs[col - 1];
    v->flags |= DA_NSF_STATS | DA_NSF_STATSOK;
  }
};

// A row of the fake table.
struct Row {
  std::string b = std::string(kRowLen, ' ');
  Row() {
    Num(1, 0);
    Num(3, 0);
    Num(4, 0);
  }
  Row& Num(int col, double d) {
    static const int pos[5] = {0, 8, 18, 26, 30};
    if (col == 4) {
      // The four high-order bytes of the double.
      char full[8];
      memcpy(full, &d, 8);
      memcpy(&b[26], full + 4, 4);
    } else {
      memcpy(&b[pos[col - 1]], &d, 8);
    }
    return *this;
  }
  Row& Bits(int col, uint64_t bits) { return Num(col, testkit::DoubleOf(bits)); }
  Row& Chr(int col, const std::string& s) {
    int at = col == 2 ? 8 : 30, len = col == 2 ? 10 : 60;
    std::string f = s.substr(0, (size_t)len);
    f.resize((size_t)len, ' ');
    memcpy(&b[(size_t)at], f.data(), (size_t)len);
    return *this;
  }
  const char* data() const { return b.data(); }
};

// Missing values and their bits.
inline uint64_t MissBits(char kind) {
  int byte = kind == '_' ? 0xFF : kind == '.' ? 0xFE : 0xFD - (kind - 'A');
  return 0xFFFF000000000000ull | ((uint64_t)byte << 40);
}
inline double Miss(char kind) {
  uint64_t b = MissBits(kind);
  double d;
  memcpy(&d, &b, 8);
  return d;
}
using testkit::BitsOf;
inline WhNode MissNum(char kind) {
  WhNode n = WhNum(0);
  n.missing = kind;
  return n;
}

// Column leaves as the client sends them (the planner takes kind and
// length from the table).
inline WhNode X() { return WhName("x", 8, 1); }
inline WhNode S() { return WhName("s", 10, 2); }
inline WhNode Y() { return WhName("y", 8, 3); }
inline WhNode Z() { return WhName("z", 4, 4); }
inline WhNode T() { return WhName("t", 60, 5); }

// Floating-point traps as read threads have them, for the life of the
// object.
struct Traps {
  Traps() {
    feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
  }
  ~Traps() {
    fedisableexcept(FE_ALL_EXCEPT);
    feclearexcept(FE_ALL_EXCEPT);
  }
};

}  // namespace whtest
