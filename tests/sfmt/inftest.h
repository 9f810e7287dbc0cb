// Test support of the informats: tables of cases run under the
// floating-point traps of client threads, each case called on its handler
// and by its name through the registry, and the same tables run by several
// threads at once.
#pragma once

#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "numtest.h"
#include "xf.h"
#include "xffmt.h"

using NumInf = int (*)(char*, int, int, double*);

// The traps of client threads, enabled while the object lives.
class Traps {
 public:
  Traps() {
    feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
  }
  ~Traps() {
    fedisableexcept(FE_ALL_EXCEPT);
    feclearexcept(FE_ALL_EXCEPT);
  }
  Traps(const Traps&) = delete;
  Traps& operator=(const Traps&) = delete;
};

// Bytes from hexadecimal pairs, blanks between them ignored: "12 3F".
inline std::string Hex(const char* s) {
  std::string out;
  int hi = -1;
  for (; *s; ++s) {
    const char c = *s;
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else
      continue;
    if (hi < 0) {
      hi = v;
    } else {
      out += (char)(hi << 4 | v);
      hi = -1;
    }
  }
  return out;
}

// One numeric informat case: the registry name (empty for a reader
// without a row), the handler, the input, the width passed (-1: the
// input's length), the decimals, the value expected and the result.
struct InfCase {
  std::string name;
  NumInf f;
  std::string in;
  int w;
  int d;
  double want;
  int rc;
};

inline int Width(const InfCase& c) { return c.w < 0 ? (int)c.in.size() : c.w; }

// Describes a case for failure messages.
inline std::string Show(const InfCase& c) {
  std::string s = c.name + " [";
  for (unsigned char ch : c.in) {
    if (ch >= 0x20 && ch < 0x7F) {
      s += (char)ch;
    } else {
      static const char kX[] = "0123456789ABCDEF";
      s += "\\x";
      s += kX[ch >> 4];
      s += kX[ch & 15];
    }
  }
  return s + "] w" + std::to_string(Width(c)) + " d" + std::to_string(c.d);
}

// What a case gives on its handler and through the registry, as text; an
// empty text when both agree with the case.  Input past the width is
// guarded by a copy of exactly the input's bytes.
inline std::string Mismatch(const InfCase& c) {
  std::string out;
  std::vector<char> buf(c.in.begin(), c.in.end());
  buf.push_back('#');
  double v = 42;
  int rc = c.f(buf.data(), Width(c), c.d, &v);
  if (rc != c.rc || BitsOf(v) != BitsOf(c.want))
    out += "handler: rc " + std::to_string(rc) + " bits " + std::to_string(BitsOf(v)) + "; ";
  if (!c.name.empty()) {
    long h = 0;
    if (xfname(c.name.c_str(), (int)c.name.size(), 'I', nullptr, &h) != 0) return out + "no registry row";
    v = 42;
    rc = xffmt(nullptr, buf.data(), Width(c), (int)sizeof v, c.d, (char*)&v, (int)sizeof v, h);
    if (rc != c.rc || BitsOf(v) != BitsOf(c.want))
      out += "by name: rc " + std::to_string(rc) + " bits " + std::to_string(BitsOf(v)) + "; ";
  }
  if (!out.empty())
    out += "want rc " + std::to_string(c.rc) + " bits " + std::to_string(BitsOf(c.want)) + " (" +
           std::to_string(c.want) + ")";
  return out;
}

// Every case under the traps; a trap ends the program with SIGFPE.
inline void RunTable(const std::vector<InfCase>& cases) {
  Traps traps;
  for (const InfCase& c : cases) EXPECT_EQ(Mismatch(c), "") << Show(c);
}

// The table run by four threads at once, each under the traps, several
// times over: each must get what the table says.
inline void RunTableInThreads(const std::vector<InfCase>& cases) {
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (auto& g : got)
    threads.emplace_back([&g, &cases] {
      Traps traps;
      for (int round = 0; round < 20; ++round)
        for (const InfCase& c : cases) {
          const std::string m = Mismatch(c);
          if (!m.empty()) g += Show(c) + ": " + m + "\n";
        }
    });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, "");
}
