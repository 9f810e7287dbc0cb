// Test support of the index side-file tests: storage started with a
// private option block whose WORKPATH is the test's directory, directory
// listings, and 8-byte big-endian keys.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dagcb.h"
#include "dauio.h"
#include "op.h"
#include "testkit.h"
#include "tkstorage.h"
#include "yp.h"

namespace xcitest {

inline std::vector<std::string> List(const std::string& dir) { return testkit::ListDir(dir); }

// Names in the directory that begin with prefix.
inline std::vector<std::string> Starting(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& n : List(dir))
    if (n.compare(0, prefix.size(), prefix) == 0) out.push_back(n);
  return out;
}

// The substitution string stored last, or "" when none.
inline std::string Sub() {
  char* p = nullptr;
  int l = 0;
  if (xrgtsub(&p, &l) != 0 || !p) return "";
  return std::string(p, (size_t)l);
}

inline std::string Key(uint64_t v) {
  std::string k(8, '\0');
  for (int i = 0; i < 8; i++) k[(size_t)i] = (char)(v >> (56 - 8 * i));
  return k;
}

// Storage started with a private option block (WORKPATH the test's
// directory) and the substitution texts cleared.
class Env : public testkit::StorageEnv {
 protected:
  void SetUp() override {
    StorageEnv::SetUp();
    xrmksub(0);
  }
};

}  // namespace xcitest
