// Helpers of the member, utility-file and member-lock tests: counted
// names, utility files, the raw bytes of first partition files, and a
// child process that holds a member lock while the test acts.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dalk.h"
#include "damem.h"
#include "dautl.h"
#include "metatest.h"

namespace memtest {

using metatest::Lib;

inline const char kOwner[] = "owner-token-of-twenty-eight!";
inline const char kData[] = "DATA    ";

inline U_SNAME Name(const std::string& s) {
  U_SNAME n;
  memset(n.name, ' ', sizeof n.name);
  n.len = (int16_t)s.size();
  memcpy(n.name, s.data(), std::min(s.size(), sizeof n.name));
  return n;
}

inline DA_LIB* Pub(Lib& lib) { return &lib.lib->pub; }

// The first partition file of a member's component ("name.word").
inline std::string Part0(const std::string& dir, const std::string& comp) {
  return dir + "/" + comp + ".0.0.0.ryxo9";
}

// Where the data of a self-hosted file begins: after its FIB.
inline int64_t BaseOff(const std::string& bytes) {
  return DA_FIBHEADLEN + sdatest::Field<int32_t>(bytes, 164);
}

// Opens a utility file; null when that fails (the status in *rc).
inline DA_UF* OpenUtl(Lib& lib, const std::string& name, const char* type, da_flags_t flags,
                      hs_int32_t* rc = nullptr, std::string* owner = nullptr) {
  U_SNAME n = Name(name);
  char own[DA_UTLTOKLEN];
  memcpy(own, kOwner, DA_UTLTOKLEN);
  DA_UF* uf = nullptr;
  hs_int32_t r = daoputl(Pub(lib), &n, type, own, flags, &uf);
  if (rc) *rc = r;
  if (owner) owner->assign(own, DA_UTLTOKLEN);
  return r == 0 ? uf : nullptr;
}

// Creates a utility file and closes it.
inline void MakeUtl(Lib& lib, const std::string& name, const char* type, da_flags_t extra = 0) {
  DA_UF* uf = OpenUtl(lib, name, type, DA_UTLO_RDWR | DA_UTLO_CREATE | extra);
  ASSERT_NE(uf, nullptr) << name;
  ASSERT_EQ(uf->mt.utlclose(uf, 0), 0);
}

// A child process that runs `hold` (which takes locks and answers a
// status), reports its status, waits for the word to go on, then runs
// `release` and ends.  The child forgets the member locks the test
// process had when it was made.
class Holder {
 public:
  Holder(std::function<hs_int32_t()> hold, std::function<void()> release = nullptr) {
    if (pipe(up_) != 0 || pipe(down_) != 0) return;
    fflush(stdout);
    pid_ = fork();
    if (pid_ == 0) {
      close(up_[0]);
      close(down_[1]);
      hslinit(&dagcb->lcbs);
      hs_int32_t rc = hold();
      if (write(up_[1], &rc, sizeof rc) != (ssize_t)sizeof rc) _exit(2);
      char c;
      if (read(down_[0], &c, 1) != 1) _exit(3);
      if (release) release();
      rc = 0;
      if (write(up_[1], &rc, sizeof rc) != (ssize_t)sizeof rc) _exit(4);
      _exit(0);
    }
    close(up_[1]);
    close(down_[0]);
    if (read(up_[0], &status_, sizeof status_) != (ssize_t)sizeof status_) status_ = -1;
  }
  ~Holder() { Finish(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  pid_t pid() const { return pid_; }
  hs_int32_t status() const { return status_; }
  // Lets the child release and waits for it; true when it ended well.
  bool Finish() {
    if (pid_ <= 0) return done_;
    if (write(down_[1], "g", 1) == 1) {
      hs_int32_t rc = -1;
      if (read(up_[0], &rc, sizeof rc) != (ssize_t)sizeof rc) rc = -1;
    }
    int st = -1;
    waitpid(pid_, &st, 0);
    close(up_[0]);
    close(down_[1]);
    pid_ = 0;
    done_ = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    return done_;
  }

 private:
  int up_[2] = {-1, -1};
  int down_[2] = {-1, -1};
  pid_t pid_ = -1;
  hs_int32_t status_ = -1;
  bool done_ = false;
};

// What another process finds on a byte range of a file when it asks for
// type: F_UNLCK when nothing conflicts, else the conflicting lock's type
// and holder.
struct Seen {
  short type = -1;
  pid_t pid = 0;
};
inline Seen SeenFrom(const std::string& path, short type, off_t start, off_t len) {
  int res[2];
  Seen seen;
  if (pipe(res) != 0) return seen;
  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    Seen s;
    int fd = open(path.c_str(), O_RDONLY);
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    if (fd >= 0 && fcntl(fd, F_GETLK, &fl) == 0) {
      s.type = fl.l_type;
      s.pid = fl.l_type == F_UNLCK ? 0 : fl.l_pid;
    } else {
      s.type = -3;
    }
    if (write(res[1], &s, sizeof s) != (ssize_t)sizeof s) _exit(2);
    _exit(0);
  }
  if (read(res[0], &seen, sizeof seen) != (ssize_t)sizeof seen) seen.type = -5;
  waitpid(child, nullptr, 0);
  close(res[0]);
  close(res[1]);
  return seen;
}

// The record locks of this process on a file as the kernel lists them for
// the descriptors of ours open on it (/proc/self/fdinfo, the same lines as
// /proc/locks): "READ 0-7" or "WRITE 32-39", sorted by start.  Adjacent
// ranges of one kind are listed as one.  Each descriptor lists the locks
// taken through it, in one read; /proc/locks, which holds every lock of the
// machine, comes in pieces, and an entry can show twice or not at all while
// other processes lock and unlock between two pieces.  No descriptor of ours
// open on the file means no lock of ours on it (closing one drops them all).
inline std::vector<std::string> Ranges(const std::string& path) {
  struct stat sb;
  std::vector<std::string> out;
  if (stat(path.c_str(), &sb) != 0) return out;
  // The locks of one process never overlap, so a range seen through two
  // descriptors of one open file is one lock.
  std::set<std::pair<long long, std::string>> found;
  for (int fd = 0; fd < 4096; fd++) {
    struct stat fsb;
    if (fstat(fd, &fsb) != 0 || fsb.st_dev != sb.st_dev || fsb.st_ino != sb.st_ino) continue;
    std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream w(line);
      std::string tag, id, cls, how, type, dev, end;
      long pid = 0;
      long long start = 0;
      if (!(w >> tag) || tag != "lock:") continue;
      if (!(w >> id >> cls)) continue;
      if (cls == "->") continue;  // a waiter
      if (!(w >> how >> type >> pid >> dev >> start >> end)) continue;
      if (cls != "POSIX" || pid != (long)getpid()) continue;
      found.insert({start, type + " " + std::to_string(start) + "-" + end});
    }
  }
  for (auto& f : found) out.push_back(f.second);
  return out;
}

inline std::vector<std::string> V(std::initializer_list<std::string> l) { return l; }

}  // namespace memtest
