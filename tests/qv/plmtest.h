// Helpers of the row-lock tests: table storage and the row-lock manager
// started, a library over a temporary directory, handles that go away, and
// the bytes of the lock file.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dagcb.h"
#include "dalib.h"
#include "plmlib.h"
#include "testkit.h"
#include "tkfile.h"

namespace plmtest {

// A library over a fresh directory, assigned without a library path file.
struct Lib {
  testkit::TempDir dir;
  DA_LIB* lib = nullptr;
  Lib() {
    DA_LIBSTR ls;
    memset(&ls, 0, sizeof ls);
    memcpy(ls.name, "ROWLOCK ", 8);
    ls.liblen = (int32_t)dir.path().size();
    ls.libpath = dir.path().c_str();
    ls.flags = DA_LSF_REQONLY;
    EXPECT_EQ(dagtlib(&ls, &lib), 0);
  }
  ~Lib() {
    if (lib) lib->mt.freelib(lib);
  }
  Lib(const Lib&) = delete;
  Lib& operator=(const Lib&) = delete;
  // Partition 0 of a lock file, which holds the whole file.
  std::string LockFile(const std::string& comp) const {
    return dir.path() + "/" + comp + ".0.0.0.ryxo9";
  }
};

inline U_SNAME Name(const std::string& s) {
  U_SNAME n;
  memset(n.name, ' ', sizeof n.name);
  n.len = (int16_t)std::min(s.size(), sizeof n.name);
  memcpy(n.name, s.data(), (size_t)n.len);
  return n;
}

template <class T>
T At(const std::string& bytes, int64_t off) {
  T v{};
  if (off >= 0 && (size_t)off + sizeof v <= bytes.size()) memcpy(&v, bytes.data() + off, sizeof v);
  return v;
}

// Storage and the manager started, one library; handles opened through
// Open are closed at the end unless the test closed them (Close).
class Plm : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dainit(), 0);
    ASSERT_EQ(plminit(), 0);
    lib_ = new Lib();
    ASSERT_NE(lib_->lib, nullptr);
  }
  void TearDown() override {
    for (PLM_LMT* h : open_) plmclose(h);
    open_.clear();
    delete lib_;
    lib_ = nullptr;
    daterm();
  }
  PLM_LMT* Open(uint32_t flags, void* ownid, const std::string& member = "CLASS",
                const char* type = "DATA    ", int32_t timeout = 0, int32_t* rc = nullptr,
                const char* user = "tester  ", int32_t conid = 7) {
    U_SNAME n = Name(member);
    PLM_OSTR o;
    memset(&o, 0, sizeof o);
    o.lib = lib_->lib;
    o.resname = &n;
    o.restype = type;
    o.flags = flags;
    o.timeout = timeout;
    o.ownid = ownid;
    o.conid = conid;
    memcpy(o.conuser, user, 8);
    PLM_LMT* h = nullptr;
    int32_t r = plmopen(&o, &h);
    if (rc) {
      *rc = r;
    } else {
      EXPECT_EQ(r, 0) << member;
    }
    if (h) open_.push_back(h);
    return h;
  }
  int32_t Close(PLM_LMT* h) {
    for (size_t i = 0; i < open_.size(); i++)
      if (open_[i] == h) open_.erase(open_.begin() + (long)i);
    return plmclose(h);
  }
  static void* Owner(PLM_LMT* h, hs_obsno_t row) {
    void* o = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(plmowned(h, row, &o), 0) << row;
    return o;
  }
  // The rows of a handle's list, in order.
  static std::vector<hs_obsno_t> Held(PLM_LMT* h) {
    return std::vector<hs_obsno_t>(h->lockvec, h->lockvec + h->numlocked);
  }

  Lib* lib_ = nullptr;
  std::vector<PLM_LMT*> open_;
};

}  // namespace plmtest
