// Helpers of the metadata tests: a library over a temporary directory,
// open requests, the metadata file's raw bytes, and a fixture that starts
// host support's NLS and table storage (file layer and codec registry).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>
#include <string>

#include "dacodec.h"
#include "dafcb.h"
#include "darcmeta.h"
#include "hsnls.h"
#include "libtest.h"
#include "sdatest.h"
#include "testkit.h"
#include "tkhost.h"
#include "tkopen.h"

namespace metatest {

// A library over a fresh directory (metadata and data in it), assigned
// without a library path file.
struct Lib {
  testkit::TempDir dir;
  DA_LIBP* lib = nullptr;
  Lib() {
    libtest::LibReq r(dir.path());
    r.flags = DA_LSF_REQONLY;
    DA_LIB* lp = nullptr;
    EXPECT_EQ(dagtlib(r.get(), &lp), 0);
    if (lp) lib = dalibp(lp);
  }
  ~Lib() {
    if (lib) dafrlib(&lib->pub);
  }
  Lib(const Lib&) = delete;
  Lib& operator=(const Lib&) = delete;
  // Partition 0 of the table's metadata file.
  std::string Mdf(const std::string& lower) const { return dir.path() + "/" + lower + ".mdf.0.0.0.ryxo9"; }
  int Blocks() const {
    int n = 0;
    for (DA_LIST* l = lib->fcbs.next; l != &lib->fcbs; l = l->next) n++;
    return n;
  }
};

inline void SetName(DA_OPNSTR* r, const char* name) {
  r->name.len = (int16_t)strlen(name);
  memset(r->name.name, ' ', sizeof r->name.name);
  memcpy(r->name.name, name, strlen(name));
}

// A plain data table's request.
inline DA_OPNSTR Request(const char* name, int32_t mode = DA_OMOUTPUT) {
  DA_OPNSTR r = testkit::DataRequest(name, mode);
  memcpy(r.rv_120.dsreqv, "request-vector-24-bytes!", 24);
  return r;
}

inline void SetKey(DA_OPNSTR* r, const char* key) {
  r->keylen = (int32_t)strlen(key);
  memcpy(r->encrypt_key, key, strlen(key));
}

// A Unix I/O table that records writes and renames and can fail chosen ones.
struct Event {
  char kind;  // 'W' write, 'R' rename
  std::string file;
  int64_t size;
  int64_t off;
  std::string to;
};

struct Recorder {
  std::map<int, std::string> names;
  std::vector<Event> events;
  std::string failRename;  // renames whose source contains this fail
  int64_t failWriteAt = -1; // writes at this file offset fail
  std::string existOnce;   // the first exclusive create of a name containing this fails
  std::vector<std::string> creates;
};
inline Recorder* gRec = nullptr;

inline std::string Base(const std::string& p) { return p.substr(p.rfind('/') + 1); }

inline int RecOpen(const char* path, int oflag, int mode) {
  if ((oflag & O_CREAT) && (oflag & O_EXCL)) {
    gRec->creates.push_back(Base(path));
    if (!gRec->existOnce.empty() && Base(path).find(gRec->existOnce) != std::string::npos) {
      gRec->existOnce.clear();
      errno = EEXIST;
      return -1;
    }
  }
  int fd = open(path, oflag, mode);
  if (fd >= 0) gRec->names[fd] = Base(path);
  return fd;
}
inline ssize_t RecPwrite(int fd, const void* buf, size_t n, off_t off) {
  gRec->events.push_back({'W', gRec->names[fd], (int64_t)n, (int64_t)off, ""});
  if (off == gRec->failWriteAt) {
    errno = EIO;
    return -1;
  }
  return pwrite(fd, buf, n, off);
}
inline int RecRename(const char* from, const char* to) {
  gRec->events.push_back({'R', Base(from), 0, 0, Base(to)});
  if (!gRec->failRename.empty() && Base(from).find(gRec->failRename) != std::string::npos) {
    errno = EACCES;
    return -1;
  }
  return rename(from, to);
}

// Installs the recorder in the Unix I/O table while it lives.
struct Recording {
  Recorder rec;
  Recording() {
    gRec = &rec;
    _UIODT.xxopen = RecOpen;
    _UIODT.xxpwrite = RecPwrite;
    _UIODT.xxrename = RecRename;
  }
  ~Recording() {
    datrace(0);
    gRec = nullptr;
  }
  std::vector<Event> Writes() const {
    std::vector<Event> w;
    for (const Event& e : rec.events)
      if (e.kind == 'W') w.push_back(e);
    return w;
  }
};

// Starts what the control block needs for each test, and ends table
// storage after it.
class Meta : public libtest::Storage {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testkit::StartHostNls());
    libtest::Storage::SetUp();
  }
  void TearDown() override {
    datrace(0);
    libtest::Storage::TearDown();
  }
  // Ends and starts table storage again, so that it reads the options anew.
  static void Restart() {
    daterm();
    ASSERT_EQ(dainit(), 0);
    datrace(0);
  }

  // Creates a table and closes it normally.
  static void Make(Lib& lib, DA_OPNSTR req) {
    DA_FCB* fcb = nullptr;
    ASSERT_EQ(dacrfcb(lib.lib, &req, &fcb), 0);
    ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  }
};

}  // namespace metatest
