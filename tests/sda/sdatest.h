// Helpers of the table-storage tests: path vectors over temporary
// directories, file requests, raw file access and descriptor counts.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dafio.h"
#include "darc.h"
#include "dauio.h"
#include "testkit.h"
#include "tkfile.h"

namespace sdatest {

// A parsed path vector, freed with the object.
struct Paths {
  DA_PATHINFO* v = nullptr;
  int32_t n = 0;
  Paths() = default;
  explicit Paths(const std::vector<std::string>& dirs) {
    std::string text = "(";
    for (const std::string& d : dirs) text += " '" + d + "'";
    text += ")";
    hs_int32_t rc = daparsp((int32_t)text.size(), text.c_str(), 0, &n, &v);
    EXPECT_EQ(rc, 0) << text;
  }
  ~Paths() { dafrepv(n, v); }
  Paths(const Paths&) = delete;
  Paths& operator=(const Paths&) = delete;
};

inline DA_FDSTR Req(const char* name, Paths& p, uint32_t flags, DA_FD* host = nullptr,
                    int64_t fiboff = -1) {
  DA_FDSTR r;
  memset(&r, 0, sizeof r);
  r.name = name;
  r.namelen = name ? (int32_t)strlen(name) : 0;
  r.numpath = p.n;
  r.paths = p.v;
  r.flags = flags;
  r.perms = 0640;
  r.maxpar = -1;
  r.mdfd = host;
  r.fiboff = fiboff;
  r.minfree = -1;
  return r;
}

// Opens or creates through dafdopn, expecting success.  fiboff: in for a
// hosted open, out from a create.
inline DA_FD* OpenFd(Paths& p, const char* name, uint32_t flags, DA_FD* host = nullptr,
                     int64_t* fiboff = nullptr, int32_t fibsize = 0) {
  DA_FDSTR r = Req(name, p, flags, host, fiboff ? *fiboff : -1);
  r.fibsize = fibsize;
  DA_FD* fd = nullptr;
  EXPECT_EQ(dafdopn(&r, &fd), 0) << (name ? name : "(hosted)");
  if (fiboff) *fiboff = r.fiboff;
  return fd;
}

// File unique id of a directory, as partition names carry it.
inline std::string Uid(const std::string& dir) {
  char out[DA_MAXPATH];
  std::string d = dir + "/";
  dagmpid(d.c_str(), (int32_t)d.size(), out);
  return out;
}

using testkit::FileText;

inline void PatchFile(const std::string& path, off_t off, const void* bytes, size_t n) {
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(pwrite(fd, bytes, n, off), (ssize_t)n);
  close(fd);
}

template <typename T>
void PatchValue(const std::string& path, off_t off, T v) {
  PatchFile(path, off, &v, sizeof v);
}

template <typename T>
T Field(const std::string& bytes, size_t off) {
  T v{};
  if (off + sizeof v <= bytes.size()) memcpy(&v, bytes.data() + off, sizeof v);
  return v;
}

inline bool Exists(const std::string& path) {
  struct stat sb;
  return stat(path.c_str(), &sb) == 0;
}

// Open descriptors of the process.
inline int CountFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (readdir(d)) n++;
  closedir(d);
  return n;
}

inline std::vector<std::string> List(const std::string& dir) { return testkit::ListDir(dir); }

using testkit::CaptureStderr;

// Starts the file layer with the system calls in the table.
class FileLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(daioini(), 0);
    datrace(0);
  }
  void TearDown() override { datrace(0); }
};

}  // namespace sdatest
