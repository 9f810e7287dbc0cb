// The owner of a materialized view's mark "refreshing" (SQLMV_OWNER, kept
// in the record's unused `pad` while a refresh runs): the process that
// marked the record, told apart from every other process of any machine,
// so that a reader can tell a refresh still running from one whose
// process ended before it wrote its record (killed, crashed, or cut off
// at the end of a worker) and would leave the view refreshing for good.
//
// A process is named by its machine (/etc/machine-id and its host name),
// the machine's boot (/proc/sys/kernel/random/boot_id), its pid namespace
// and, within it, its pid and start time (field 22 of /proc/PID/stat, so
// that a pid used again is not taken for the owner).  An owner is judged
// ended only on the same machine and when that is certain: another boot,
// or, in the same pid namespace, no such process, a zombie, or a process
// started at another time.  Anything else (another machine, another pid
// namespace, an unreadable /proc) counts as running.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sqlview.h"

namespace {

constexpr char kTag[8] = {'R', 'Y', 'X', 'O', 'M', 'V', 'R', 'F'};

struct Self {
  bool known = false;
  SQLMV_OWNER me{};
};
Self gSelf;
pthread_once_t gOnce = PTHREAD_ONCE_INIT;

// Up to `room` - 1 bytes of file `path`, NUL-terminated: the length, or
// -1 (errno kept) when it cannot be read.
ssize_t ReadSmall(const char* path, char* buf, size_t room) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t got = 0;
  while (got + 1 < room) {
    const ssize_t n = read(fd, buf + got, room - 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      close(fd);
      errno = e;
      return -1;
    }
    if (n == 0) break;
    got += (size_t)n;
  }
  close(fd);
  buf[got] = '\0';
  return (ssize_t)got;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 hex digits of file `path` (dashes skipped) into 16 bytes.
bool ReadId(const char* path, unsigned char out[16]) {
  char buf[128];
  if (ReadSmall(path, buf, sizeof buf) < 32) return false;
  int n = 0;
  for (const char* p = buf; *p && n < 32; ++p) {
    if (*p == '-') continue;
    const int h = Hex(*p);
    if (h < 0) break;
    if (n % 2 == 0)
      out[n / 2] = (unsigned char)(h << 4);
    else
      out[n / 2] = (unsigned char)(out[n / 2] | h);
    ++n;
  }
  return n == 32;
}

// State and start time of process `pid` from its /proc stat: 1 with them,
// 0 when there is no such process, -1 when it cannot be told.
int ProcStat(int32_t pid, char* state, uint64_t* started) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  char buf[1024];
  if (ReadSmall(path, buf, sizeof buf) < 0) return errno == ENOENT || errno == ESRCH ? 0 : -1;
  // The command name may hold blanks and parentheses: the fields follow
  // the last ')'; the state is field 3, the start time field 22.
  const char* p = strrchr(buf, ')');
  if (!p) return -1;
  ++p;
  unsigned long long v = 0;
  char st = 0;
  int field = 2;
  while (*p) {
    while (*p == ' ') ++p;
    if (!*p) break;
    ++field;
    const char* start = p;
    while (*p && *p != ' ') ++p;
    if (field == 3) st = *start;
    if (field == 22) {
      char* end = nullptr;
      errno = 0;
      v = strtoull(start, &end, 10);
      if (errno != 0 || end != p) return -1;
      *state = st;
      *started = (uint64_t)v;
      return 1;
    }
  }
  return -1;
}

bool PidNs(const char* path, uint64_t* ino) {
  struct stat sb;
  if (stat(path, &sb) != 0) return false;
  *ino = (uint64_t)sb.st_ino;
  return true;
}

void Learn() {
  SQLMV_OWNER& o = gSelf.me;
  memcpy(o.tag, kTag, sizeof o.tag);
  o.pid = (int32_t)getpid();
  char st = 0;
  char host[64];
  memset(host, 0, sizeof host);
  if (gethostname(host, sizeof host - 1) != 0) return;
  memcpy(o.host, host, strnlen(host, sizeof o.host));
  if (!ReadId("/etc/machine-id", o.machine) || !ReadId("/proc/sys/kernel/random/boot_id", o.boot)) return;
  if (!PidNs("/proc/self/ns/pid", &o.pidns)) return;
  if (ProcStat(o.pid, &st, &o.started) != 1) return;
  gSelf.known = true;
}

const Self& Me() {
  pthread_once(&gOnce, Learn);
  return gSelf;
}

// The owner as stored (the record's `pad` is only 4-byte aligned).
SQLMV_OWNER OwnerOf(const SQLMV_HDR* mv) {
  SQLMV_OWNER o;
  memcpy(&o, mv->pad, sizeof o);
  return o;
}

}  // namespace

void sqlvmvmark(SQLMV_HDR* mv) {
  const Self& s = Me();
  if (s.known)
    memcpy(mv->pad, &s.me, sizeof s.me);
  else
    memset(mv->pad, 0, sizeof(SQLMV_OWNER));
}

void sqlvmvunmark(SQLMV_HDR* mv) { memset(mv->pad, 0, sizeof(SQLMV_OWNER)); }

int32_t sqlvmvmine(const SQLMV_HDR* mv) {
  const Self& s = Me();
  const SQLMV_OWNER o = OwnerOf(mv);
  if (memcmp(o.tag, kTag, sizeof kTag) != 0) return -1;
  return s.known && memcmp(&o, &s.me, sizeof s.me) == 0 ? 1 : 0;
}

int32_t sqlvmvorphan(const SQLMV_HDR* mv, int32_t* pid) {
  if (pid) *pid = 0;
  if ((mv->flags & SQLMV_CURRENT) || !(mv->flags & SQLMV_REFRESH)) return 0;
  const SQLMV_OWNER o = OwnerOf(mv);
  if (memcmp(o.tag, kTag, sizeof kTag) != 0) return 0;
  const Self& s = Me();
  if (!s.known) return 0;
  if (memcmp(o.machine, s.me.machine, sizeof o.machine) != 0 || memcmp(o.host, s.me.host, sizeof o.host) != 0)
    return 0;
  if (pid) *pid = o.pid;
  // The machine started again since: every process of the earlier boot
  // has ended.
  if (memcmp(o.boot, s.me.boot, sizeof o.boot) != 0) return 1;
  if (o.pidns != s.me.pidns || o.pid <= 0) return 0;
  char state = 0;
  uint64_t started = 0;
  const int r = ProcStat(o.pid, &state, &started);
  if (r == 0) return 1;
  if (r < 0) return 0;
  return started != o.started || state == 'Z' || state == 'X' ? 1 : 0;
}
