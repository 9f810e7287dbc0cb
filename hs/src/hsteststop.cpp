// Test stops: fixed points of the worker's work where a test that must
// kill the process mid-way (a crash test) can hold it.  The test names one
// point in the environment variable RYXO_TEST_STOP, "NAME[:N][@FILE]": the
// N-th time a process reaches the point (counting from 1; default 1).
// There the process writes "Test stop at NAME (N)" to its log and stops
// itself with SIGSTOP; the test, waiting for that line, kills it.  The
// process never goes on from a stop: the kernel continues every stopped
// process of a process group that becomes orphaned (another process of the
// test's session ending can do that), so a continued process stops itself
// again at once, before the work after the point can run.  With
// @FILE the stop is armed by the file: the process stops only when it is
// the one that removes FILE, so that one arming stops one process of the
// many a parent starts with the same environment.  Without the variable
// (every ordinary run) a point costs a load and a branch.
//
// Locking: the setting is read once (a function-local static); the count
// of a point is atomic, so that exactly one thread stops on the N-th hit.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "hs.h"
#include "hscheck.h"

namespace {

struct Stop {
  bool on = false;
  char name[64] = {};
  char arm[512] = {};  // the arming file, empty for none
  long at = 1;
  std::atomic<long> hits{0};
};

// The setting of RYXO_TEST_STOP; a malformed one stops nowhere.
Stop* Setting() {
  static Stop s;
  static const bool read = [] {
    const char* v = getenv("RYXO_TEST_STOP");
    if (!v || !*v) return true;
    const char* at = strchr(v, '@');
    if (at) {
      size_t fl = strlen(at + 1);
      if (fl == 0 || fl >= sizeof s.arm) return true;
      memcpy(s.arm, at + 1, fl);
    }
    const char* stop = at ? at : v + strlen(v);
    const char* colon = static_cast<const char*>(memchr(v, ':', (size_t)(stop - v)));
    size_t len = (size_t)((colon ? colon : stop) - v);
    if (len == 0 || len >= sizeof s.name) return true;
    if (colon) {
      char* end = nullptr;
      long n = strtol(colon + 1, &end, 10);
      if (end != stop || n < 1) return true;
      s.at = n;
    }
    memcpy(s.name, v, len);
    s.on = true;
    return true;
  }();
  (void)read;
  return &s;
}

}  // namespace

void hsteststop(const char* point) {
  Stop* s = Setting();
  if (!s->on || strcmp(s->name, point) != 0) return;
  long n = s->hits.fetch_add(1) + 1;
  if (n != s->at) return;
  if (s->arm[0] && unlink(s->arm) != 0) return;
  hsprint("Test stop at %s (%ld)\n", point, n);
  for (;;) kill(getpid(), SIGSTOP);
}
