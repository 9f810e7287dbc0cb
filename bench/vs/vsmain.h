// Shared by the programs that measure our side against a peer's: the
// command line (--name value pairs), the clock, and the result lines the
// harness (tools/bench) reads:
//
//   RESULT <measure> seconds=<s> work=<units> <field>=<value> ...
//
// The rate of a measure is work / seconds; the other fields (row counts,
// sums, checksums) must agree between our side and the peer's.
#pragma once

#include <time.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

}  // namespace vs
