// Test support for the access-control tables: user tokens, member and
// column resource ids, log texts without their stamps, and the start of
// host support, storage and access control a test library needs
// (header-only; the tests link every module).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "acl.h"
#include "dagcb.h"
#include "hs.h"
#include "tkhost.h"
#include "tkstorage.h"
#include "zcrypt.h"

namespace tkacl {

// An enciphered user token for a user and group (8 characters each,
// blank padded) with the special byte.
inline PSTOKEN Tok(const std::string& user, const std::string& group, unsigned char special = 0) {
  unsigned char buf[28] = {};
  std::string u = (user + "        ").substr(0, 8), g = (group + "        ").substr(0, 8);
  memcpy(buf, u.data(), 8);
  memcpy(buf + 8, g.data(), 8);
  buf[16] = special;
  EXPECT_EQ(zncrypt(buf, 17, 28), 0);
  PSTOKEN t;
  memcpy(t.tok, buf, 28);
  return t;
}

// A counted name, blank padded.
inline U_SNAME Name(const std::string& s) {
  U_SNAME m;
  memset(m.name, ' ', sizeof m.name);
  memcpy(m.name, s.data(), s.size());
  m.len = (int16_t)s.size();
  return m;
}

// A member's resource id of the given type, and a column's.
inline std::string Mid(const std::string& member, const char* type = "DATA    ") {
  U_SNAME m = Name(member);
  char id[AC_RESIDLEN] = {};
  acmmres(&m, type, id);
  return id;
}
inline std::string Cid(const std::string& member, const std::string& column) {
  U_SNAME m = Name(member), c = Name(column);
  char id[AC_RESIDLEN] = {};
  acmcres(&m, "DATA    ", &c, id);
  return id;
}

// The texts of the log lines, without their date, process and tag.
inline std::string Lines(const std::string& log) {
  std::string out;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    size_t tag = line.find(") ");
    if (tag != std::string::npos) {
      size_t dash = line.find("- ", tag);
      if (dash != std::string::npos) line = line.substr(dash + 2);
    }
    out += line + "\n";
    at = end + 1;
  }
  return out;
}

// Storage with host support, NLS and access control started from their
// defaults (the access-control settings cleared from the environment).
class AclEnv : public testkit::StorageEnv {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testkit::StartHostNls());
    StorageEnv::SetUp();
    for (const char* name : {"ACLMAXFAIL", "ACLDELAY", "ACLDEBUG", "ACLANONOWNER"}) unsetenv(name);
    ASSERT_EQ(acginit(0), 0);
  }
  // Assigns this test's directory as a library without a path file.
  void AssignLib(const char* name8, DA_LIB** lib) {
    DA_LIBSTR ls;
    memset(&ls, 0, sizeof ls);
    memcpy(ls.name, name8, 8);
    ls.libpath = dir().c_str();
    ls.liblen = (int32_t)dir().size();
    ls.flags = DA_LSF_NOFILE;
    ASSERT_GE(dagtlib(&ls, lib), 0);
  }
};

}  // namespace tkacl
