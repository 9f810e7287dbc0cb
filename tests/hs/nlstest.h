// Test support for national language support: a fixture that starts NLS
// afresh for each test with RYXO_NLSPATH unset and leaves NLS as it found
// it, and helpers to look inside environments.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "hsnls.h"

namespace nlstest {

class NlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hsgblinit();
    if (!HSGCB) {
      // No global block yet: NLS hangs in a block of the tests' own.
      static HS_GCB block;
      HSGCB = &block;
    }
    had_ = HSGCB->nlsgcb != nullptr;
    const char* p = getenv("RYXO_NLSPATH");
    if (p) saved_ = p;
    unsetenv("RYXO_NLSPATH");
    hsnlsterm();
    ASSERT_EQ(hsnlsinit(), 0);
    gcb_ = hsnlsgcb();
    ASSERT_NE(gcb_, nullptr);
  }
  void TearDown() override {
    hsnlsterm();
    if (saved_)
      setenv("RYXO_NLSPATH", saved_->c_str(), 1);
    else
      unsetenv("RYXO_NLSPATH");
    if (had_) hsnlsinit();
  }

  static void SetNlsPath(const std::string& value) { setenv("RYXO_NLSPATH", value.c_str(), 1); }
  static hs_int32_t RefCount(hs_nlsenv_t* env) { return hsnlspriv(env)->refcount; }
  static const HS_NLSENVSBCS* Sbcs(hs_nlsenv_t* env) { return (const HS_NLSENVSBCS*)hsnlspriv(env); }
  int EnvCount() const {
    int n = 0;
    for (hs_list_t* l = gcb_->nlsenvs.next; l != &gcb_->nlsenvs; l = l->next) n++;
    return n;
  }

  HS_NLSGCB* gcb_ = nullptr;

 private:
  bool had_ = false;
  std::optional<std::string> saved_;
};

// A table file of the given name: its header and 256 values.
inline std::string TableText(const std::string& name, const unsigned char* values) {
  std::string s = name + ":256\n";
  for (int i = 0; i < 256; i++) {
    s += std::to_string(values[i]);
    s += (i % 16 == 15) ? ",\n" : ",";
  }
  return s;
}

}  // namespace nlstest
