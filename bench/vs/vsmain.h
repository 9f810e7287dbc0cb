// Shared by the programs that measure our side against a peer's: the
// command line (--name value pairs), the clock, and the result lines the
// harness (tools/bench) reads:
//
//   RESULT <measure> seconds=<s> work=<units> <field>=<value> ...
//
// The rate of a measure is work / seconds; the other fields (row counts,
// sums, checksums) must agree between our side and the peer's.  Also the
// peers' plain-file write of a row stream, which several programs measure.
#pragma once

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "benchdata.h"

namespace vs {

class Args {
 public:
  Args(int argc, char** argv) : argc_(argc), argv_(argv) {
    for (int i = 1; i < argc; i += 2) {
      if (strncmp(argv[i], "--", 2) != 0 || i + 1 >= argc) {
        fprintf(stderr, "%s: expected --name value pairs, got '%s'\n", argv[0], argv[i]);
        exit(2);
      }
    }
  }
  const char* Get(const char* name, const char* def) const {
    for (int i = 1; i + 1 < argc_; i += 2)
      if (strcmp(argv_[i] + 2, name) == 0) return argv_[i + 1];
    return def;
  }
  double Num(const char* name, double def) const {
    const char* v = Get(name, nullptr);
    if (!v) return def;
    char* end = nullptr;
    double d = strtod(v, &end);
    if (!end || *end || end == v || !(d == d)) {
      fprintf(stderr, "%s: --%s needs a number, got '%s'\n", argv_[0], name, v);
      exit(2);
    }
    return d;
  }

 private:
  int argc_;
  char** argv_;
};

inline double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// Accumulates the time spent inside the measured calls only.
struct Stopwatch {
  double total = 0, started = 0;
  void Start() { started = Now(); }
  void Stop() { total += Now() - started; }
};

// RESULT line: measure, seconds, work, then "name=value" fields.
inline void Result(const char* measure, double seconds, double work, const char* fmt = nullptr, ...) {
  printf("RESULT %s seconds=%.6f work=%.0f", measure, seconds, work);
  if (fmt) {
    putchar(' ');
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
  }
  putchar('\n');
  fflush(stdout);
}

[[noreturn]] inline void Fail(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fputc('\n', stderr);
  exit(1);
}

// Writes n bytes whole; -1 with errno on a failure.
inline ssize_t WriteAll(int fd, const unsigned char* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    done += (size_t)w;
  }
  return (ssize_t)done;
}

// A plain-file write of a row stream: the seconds spent creating, writing
// and closing the file, and the stream's checksum and length.
struct PlainWrite {
  double sec = 0;
  uint64_t sum = 0;
  int64_t bytes = 0;
};

// The peer's write: the stream to the new file `name` (made exclusively,
// never through a link) in buffers of `bufsize` bytes; only the system
// calls are timed.  `who` names the program in a failure message.
inline PlainWrite WritePlainFile(const char* who, const std::string& name, benchdata::RowStream& rs,
                                 size_t bufsize) {
  std::vector<unsigned char> buf(bufsize);
  benchdata::Checksum sum;
  Stopwatch sw;
  sw.Start();
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  sw.Stop();
  if (fd < 0) Fail("%s: cannot create %s: %s", who, name.c_str(), strerror(errno));
  for (;;) {
    size_t n = rs.Fill(buf.data(), buf.size());
    if (n == 0) break;
    sum.Add(buf.data(), n);
    sw.Start();
    ssize_t w = WriteAll(fd, buf.data(), n);
    sw.Stop();
    if (w < 0) Fail("%s: write failed: %s", who, strerror(errno));
  }
  sw.Start();
  close(fd);
  sw.Stop();
  return PlainWrite{sw.total, sum.Value(), (int64_t)sum.bytes()};
}

// Flushes the file `path` to the disk (fsync), as a durable build ends;
// a failure ends the program.
inline void SyncFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0 || fsync(fd) != 0) Fail("cannot flush %s: %s", path.c_str(), strerror(errno));
  close(fd);
}

// Writes and removes a scratch file of `bytes` bytes in `dir`, untimed, so
// that the timed write that follows does not pay what a first large write
// pays: on a virtual machine the first large write after memory went back
// to the host waits for the host to give it again, whichever side comes
// first.  `who` names the program in a failure.
inline void WarmDir(const std::string& dir, int64_t bytes, const char* who) {
  std::string name = dir + "/warm.dat";
  int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) Fail("%s: cannot create %s: %s", who, name.c_str(), strerror(errno));
  std::vector<unsigned char> zero(1 << 20);
  for (int64_t done = 0; done < bytes;) {
    size_t n = bytes - done < (int64_t)zero.size() ? (size_t)(bytes - done) : zero.size();
    if (WriteAll(fd, zero.data(), n) < 0) Fail("%s: write failed: %s", who, strerror(errno));
    done += (int64_t)n;
  }
  close(fd);
  unlink(name.c_str());
}

}  // namespace vs
