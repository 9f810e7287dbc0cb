// Test support: table storage started with a private option block for a
// test (header-only; the tests link every module).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dagcb.h"
#include "op.h"
#include "testkit.h"

namespace testkit {

// Storage started and a private option block made current; WORKPATH is
// the test's directory.  Setters change the block's options.
class StorageEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dainit(), 0);
    datrace(0);
    opts_.resize((size_t)optini1());
    ASSERT_EQ(optini2(opts_.data()), 0);
    ASSERT_EQ(optini3(opts_.data()), 0);
    saved_ = opgtgbl();
    opstgbl(opts_.data());
    SetWorkPath({dir_.path()});
  }
  void TearDown() override {
    opstgbl(saved_);
    daterm();
  }
  void SetWorkPath(const std::vector<std::string>& dirs) {
    std::string t = "(";
    for (const std::string& d : dirs) t += " '" + d + "'";
    t += ")";
    ASSERT_EQ(opsetop(opts_.data(), "WORKPATH", t.data(), (int32_t)t.size()), 0);
  }
  void SetInt(const char* name, uint32_t v) {
    ASSERT_EQ(opsetop(opts_.data(), name, &v, (int32_t)sizeof v), 0) << name;
  }
  void SetText(const char* name, const std::string& v) {
    ASSERT_EQ(opsetop(opts_.data(), name, v.data(), (int32_t)v.size()), 0) << name;
  }
  void SetSize(const char* name, double v) {
    ASSERT_EQ(opsetop(opts_.data(), name, &v, (int32_t)sizeof v), 0) << name;
  }
  void SetYes(const char* name, bool yes) {
    uint32_t v = yes ? 1 : 0;
    ASSERT_EQ(opsetop(opts_.data(), name, &v, (int32_t)sizeof v), 0) << name;
  }

  const std::string& dir() const { return dir_.path(); }

  TempDir dir_;
  std::vector<char> opts_;
  char* saved_ = nullptr;
};

}  // namespace testkit
