// Helpers of the storage start-up and library tests: the started store,
// a private option block, library requests, the bytes of a path file and
// work in a child process.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dagcb.h"
#include "dahelp.h"
#include "dalib.h"
#include "op.h"
#include "sdatest.h"

namespace libtest {

// Table storage started for the test and ended after it.
class Storage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dainit(), 0);
    datrace(0);
  }
  void TearDown() override { daterm(); }
};

// A private option block made global while the object lives.
class OptionBlock {
 public:
  OptionBlock() : mem_((size_t)optini1()) {
    EXPECT_EQ(optini2(mem_.data()), 0);
    EXPECT_EQ(optini3(mem_.data()), 0);
    saved_ = opgtgbl();
    opstgbl(mem_.data());
  }
  ~OptionBlock() { opstgbl(saved_); }
  OptionBlock(const OptionBlock&) = delete;
  OptionBlock& operator=(const OptionBlock&) = delete;
  char* p() { return mem_.data(); }
  int32_t SetInt(const char* name, uint32_t v) { return opsetop(p(), name, &v, sizeof v); }
  int32_t SetText(const char* name, const std::string& v) {
    return opsetop(p(), name, v.data(), (int32_t)v.size());
  }
  std::string Text(const char* name) {
    char buf[2048];
    int32_t len = 0;
    if (opgetop(p(), name, buf, &len, (int32_t)sizeof buf) != 0) return "<unset>";
    return std::string(buf, (size_t)len);
  }

 private:
  std::vector<char> mem_;
  char* saved_ = nullptr;
};

// A library request whose texts live in the object.
struct LibReq {
  std::string dir, meta, data, idx, work;
  int32_t create = 0;
  int32_t debug = 0;
  uint32_t flags = 0;
  int32_t pm_data = 0;
  int32_t pm_idx = 0;
  std::string owner;
  DA_LIBSTR ls;

  explicit LibReq(std::string d) : dir(std::move(d)) {}
  DA_LIBSTR* get() {
    memset(&ls, 0, sizeof ls);
    memcpy(ls.name, "TESTLIB ", 8);
    ls.liblen = (int32_t)dir.size();
    ls.libpath = dir.c_str();
    ls.metalen = (int32_t)meta.size();
    ls.metapaths = meta.c_str();
    ls.datalen = (int32_t)data.size();
    ls.datapaths = data.c_str();
    ls.idxlen = (int32_t)idx.size();
    ls.idxpaths = idx.c_str();
    ls.worklen = (int32_t)work.size();
    ls.workpaths = work.c_str();
    ls.pm_data = pm_data;
    ls.pm_idx = pm_idx;
    ls.create = create;
    ls.debug = debug;
    ls.flags = flags;
    memcpy(ls.owner_token, owner.data(), std::min(owner.size(), sizeof ls.owner_token));
    return &ls;
  }
};

// A path-list text naming the directories.
inline std::string PathList(const std::vector<std::string>& dirs) {
  std::string t = "(";
  for (const std::string& d : dirs) t += " '" + d + "'";
  return t + ")";
}

inline std::vector<std::string> Texts(int32_t n, const DA_PATHINFO* v) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < n; i++) out.push_back(v[i].path ? v[i].path : "<null>");
  return out;
}

inline std::string PathFile(const std::string& dir) { return dir + "/" + DA_LIBFNAME; }

inline int32_t LibCount() {
  int32_t n = 0;
  pthread_mutex_lock(&dagcb->libLock);
  for (DA_LIST* e = dagcb->libs.next; e != &dagcb->libs; e = e->next) n++;
  pthread_mutex_unlock(&dagcb->libLock);
  return n;
}

inline int32_t LfhCount() {
  int32_t n = 0;
  pthread_mutex_lock(&dagcb->libFileLock);
  for (DA_LIST* e = dagcb->libFileList.next; e != &dagcb->libFileList; e = e->next) n++;
  pthread_mutex_unlock(&dagcb->libFileLock);
  return n;
}

// Bytes of a path record holding the directories (each ending in "/").
inline std::string Record(int32_t pmod, int32_t nstripes, uint32_t off,
                          const std::vector<std::string>& dirs) {
  std::string out;
  auto put = [&out](int32_t v) { out.append((const char*)&v, 4); };
  put(pmod);
  put(nstripes);
  put((int32_t)dirs.size());
  put((int32_t)(off + 16));
  for (const std::string& d : dirs) {
    put((int32_t)d.size());
    out += d;
  }
  return out;
}

// Runs fn in a child process, as user "nobody" when the test runs as root
// (so that access checks apply), and returns what fn answered: an empty
// text when all went well, else a description of what did not.
inline std::string InChild(const std::function<std::string()>& fn, bool drop = false) {
  int pfd[2];
  if (pipe(pfd) != 0) return "pipe failed";
  fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(pfd[0]);
    std::string r;
    if (drop && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) r = "setuid failed";
    // Whatever fn does, the child ends here: an exception let through
    // would go on with the test program's other tests in the child (as
    // `nobody` after a drop) while the parent waits on the pipe.
    if (r.empty()) {
      try {
        r = fn();
      } catch (const std::exception& e) {
        r = std::string("exception in the child: ") + e.what();
      } catch (...) {
        r = "exception in the child";
      }
    }
    if (r.empty()) r = "ok";
    ssize_t w = write(pfd[1], r.data(), r.size());
    (void)w;
    _exit(0);
  }
  close(pfd[1]);
  std::string r;
  char buf[512];
  ssize_t n;
  while ((n = read(pfd[0], buf, sizeof buf)) > 0) r.append(buf, (size_t)n);
  close(pfd[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (!WIFEXITED(st)) return "child died: " + r;
  return r == "ok" ? "" : r;
}

// Takes (F_RDLCK, F_WRLCK) or releases (F_UNLCK) a whole-file record lock
// without waiting; 0 or -1.
inline int WholeFileLock(int fd, short type) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  return fcntl(fd, F_SETLK, &fl);
}

// How many of the processes wait for a write record lock, as the kernel
// lists them in /proc/locks ("N: -> POSIX ADVISORY WRITE pid dev:ino ...").
inline size_t WaitingWriters(const std::vector<pid_t>& pids) {
  std::ifstream in("/proc/locks");
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string id, arrow, kind, how, type;
    long pid = 0;
    if (!(w >> id >> arrow >> kind >> how >> type >> pid)) continue;
    if (arrow == "->" && kind == "POSIX" && type == "WRITE" &&
        std::find(pids.begin(), pids.end(), (pid_t)pid) != pids.end())
      n++;
  }
  return n;
}

// Waits until each of the processes either waits for a write record lock
// or has ended (without reaping it); false when that never comes about.
inline bool AllWaitToWrite(const std::vector<pid_t>& pids) {
  const time_t give_up = time(nullptr) + 120;
  while (time(nullptr) < give_up) {
    size_t ended = 0;
    for (pid_t pid : pids) {
      siginfo_t si;
      memset(&si, 0, sizeof si);
      if (waitid(P_PID, (id_t)pid, &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid)
        ended++;
    }
    if (WaitingWriters(pids) + ended == pids.size()) return true;
    usleep(1000);
  }
  return false;
}

}  // namespace libtest
