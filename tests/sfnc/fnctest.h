// Test support of the function library: a parameter block of one call site
// with its arguments and result, built from a list of values.
#pragma once

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fnc.h"
#include "tkbits.h"
#include "xf.h"

using testkit::BitsOf;
using testkit::DoubleOf;

// The missing value "." and ".A" .. ".Z" by letter.
inline double Dot() { return DoubleOf(0xFFFFFE0000000000ull); }
inline double MissLetter(char c) { return DoubleOf((uint64_t)(0xFD - (c - 'A')) << 40 | 0xFFFF000000000000ull); }

// One argument: a number, a character value, or left out (null location).
struct Arg {
  enum Kind { kNum, kStr, kOut } kind;
  double d = 0;
  std::string s;
};
inline Arg N(double d) { return {Arg::kNum, d, {}}; }
inline Arg S(const std::string& s) { return {Arg::kStr, 0, s}; }
inline Arg Out() { return {Arg::kOut, 0, {}}; }

// A parameter block with its arguments, a 200-byte character result and a
// numeric result.
class Site {
 public:
  explicit Site(const std::vector<Arg>& args, int maxlen = 200) {
    block_.resize((FNCPAR_SIZE(args.size()) + sizeof(max_align_t) - 1) / sizeof(max_align_t));
    memset(block_.data(), 0, block_.size() * sizeof(max_align_t));
    p_ = reinterpret_cast<FNCPAR*>(block_.data());
    p_->access = 1;
    p_->par[0].loc.argc = (long)args.size();
    for (size_t i = 0; i < args.size(); ++i) {
      FNCARG& a = p_->par[i + 1];
      switch (args[i].kind) {
        case Arg::kNum:
          a.type = FNC_TNUM;
          a.loc.floc = &nums_.emplace_back(args[i].d);
          break;
        case Arg::kStr: {
          a.type = FNC_TCHR;
          std::string& text = texts_.emplace_back(args[i].s);
          a.loc.tloc = &strs_.emplace_back(W_STRING{(short)text.size(), (short)text.size(), text.data()});
          break;
        }
        case Arg::kOut:
          a.type = FNC_TNUM;
          a.loc.uloc = nullptr;
          break;
      }
    }
    out_.assign((size_t)(maxlen > 0 ? maxlen : 0) + 16, '\x7f');
    r_ = W_STRING{(short)maxlen, -1, out_.data()};
  }
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  FNCPAR* p() { return p_; }
  W_STRING* r() { return &r_; }
  double* num() { return &num_; }
  // The character result as written.
  std::string Text() const { return r_.curlen > 0 ? std::string(r_.data, (size_t)r_.curlen) : ""; }
  int Flags(int k) const { return p_->par[k].flags; }
  // Whether nothing was written beyond `maxlen` bytes.
  bool WithinRoom() const {
    const size_t room = r_.maxlen > 0 ? (size_t)r_.maxlen : 0;
    for (size_t i = room; i < out_.size(); ++i)
      if (out_[i] != '\x7f') return false;
    return true;
  }

  // Calls the function `name` through the registry: the character result
  // for character rows, else the numeric one.
  int Call(const char* name) {
    long h = 0;
    EXPECT_EQ(xfname(name, (int)strlen(name), 'U', nullptr, &h), 0) << name;
    const FNCTBL_ENT* e = xfshow(h);
    void* r = e && (e->fdesc & XF_CHARRES) ? (void*)&r_ : (void*)&num_;
    return xfxfn(h, p_, r);
  }

 private:
  std::vector<max_align_t> block_;
  FNCPAR* p_ = nullptr;
  std::deque<double> nums_;
  std::deque<std::string> texts_;
  std::deque<W_STRING> strs_;
  std::string out_;
  W_STRING r_{};
  double num_ = -1;
};

// The traps a thread running generated code has on.
constexpr int kFncTraps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW;

// Calls `fn` on the site with those traps on.
inline int TrappedCall(Site& s, const char* fn) {
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(kFncTraps);
  const int rc = s.Call(fn);
  fedisableexcept(kFncTraps);
  return rc;
}
