// Start-up of the worker process and the main thread's wait for a
// termination signal.
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ac.h"
#include "dagcb.h"
#include "fnc.h"
#include "hs.h"
#include "hsfdmsg.h"
#include "op.h"
#include "plmlib.h"
#include "qvaudit.h"
#include "qvlib.h"
#include "qvmain.h"
#include "qvoper.h"
#include "qvsock.h"
#include "qvsqlcap.h"
#include "qvtrace.h"
#include "qvzul.h"
#include "sr.h"
#include "wh.h"
#include "zdate.h"

std::atomic<int64_t> qvsqlbufcap{SQX_BUFSIZE_CAP_DEFAULT};
std::atomic<bool> qvsqlrowtrace{true};
std::atomic<int32_t> qvsqljoinpaths{SQL_JOINPATHS_DEFAULT};

namespace {

// Thread-service creation flags: bound thread and new light-weight process
// (no meaning on this platform), and the client thread's control-block
// options: own output formatter, own libraries, own external files.
constexpr long kThrBoundLwp = 3;
constexpr long kThrNewLwp = 2;
constexpr int kClientLcbFlags = VV_OWNFMT | VV_OWNLIBREF | VV_OWNEXTF;
// How long the end on a termination signal waits for the client threads to
// close what their clients hold (below the 5 s the parent gives a worker
// between its SIGTERM and a SIGKILL).
constexpr int kClientsEndMs = 4000;
// Whether the main thread has started the client thread (per-client mode):
// before it has, no thread will close the client socket that the block
// holds, and the stop has nothing to wait for.  Read and written by the
// main thread only.
bool ClientThreadStarted = false;
static_assert(kClientLcbFlags == 0x86);

[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void Fail(const char* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  hsprint("%s", text);
  exit(1);
}

// A decimal number of the command line; text that does not begin with one
// reads as 0, and a number beyond an int is held at the limit.
int ArgInt(const char* text) {
  if (!text) return 0;
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (end == text) return 0;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return (int)v;
}

int OnlineProcessors() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : (n > 65536 ? 65536 : (int)n);
}

// An integer option (4 bytes), or `dflt` when it is missing.
int IntOption(char* optblk, const char* name, int dflt) {
  int32_t v = 0;
  return opgetop(optblk, name, &v, nullptr) == 0 ? (int)v : dflt;
}

void SetLinger(int sd) {
  struct linger lg = {1, 0};
  setsockopt(sd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
}

void RaiseLimit(int resource) {
  struct rlimit rl;
  if (getrlimit(resource, &rl) != 0) return;
  rl.rlim_cur = rl.rlim_max;
  setrlimit(resource, &rl);
}

// Attaches the parent's option block and replaces it by the process's own
// copy, which becomes the process-global block; the parent's segment is
// only read, and detached again.
char* AttachOptions(int shmid) {
  struct shmid_ds ds;
  if (shmctl(shmid, IPC_STAT, &ds) != 0) Fail("Shared memory attach failed: errno=%d\n", errno);
  if (ds.shm_segsz < (size_t)optini1()) Fail("Shared memory attach failed: errno=%d\n", EINVAL);
  void* seg = shmat(shmid, nullptr, SHM_RDONLY);
  if (seg == (void*)-1) Fail("Shared memory attach failed: errno=%d\n", errno);
  opstgbl(static_cast<char*>(seg));
  char* copy = opclonegbl();
  if (!copy) Fail("opclonegbl failed\n");
  shmdt(seg);
  return copy;
}

// Waits until `fd` is readable, handling termination signals that arrive on
// `sigfd` meanwhile.  False when the wait itself fails.
bool WaitReadable(int fd, int sigfd) {
  if (sigfd < 0) return true;
  for (;;) {
    struct pollfd p[2] = {{fd, POLLIN, 0}, {sigfd, POLLIN, 0}};
    int n = poll(p, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (p[1].revents & POLLIN) {
      struct signalfd_siginfo si;
      if (read(sigfd, &si, sizeof si) == (ssize_t)sizeof si) qv::TermSignal((int)si.ssi_signo);
    }
    if (p[0].revents) return true;
  }
}

// One read of at most `len` bytes from the control socket, taking the
// descriptors passed with them (SCM_RIGHTS) into `fds` (each made
// close-on-exec); *cut is set when more came than fit.  A control channel
// that is not a socket is read plainly.
ssize_t ReadPassing(int fd, void* buf, size_t len, std::vector<int>* fds, bool* cut) {
  struct iovec iov;
  alignas(struct cmsghdr) char ctl[CMSG_SPACE(sizeof(int) * 4)];
  struct msghdr msg;
  hsfdmsg(&msg, &iov, buf, len, ctl, sizeof ctl);
  ssize_t n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
  if (n < 0 && errno == ENOTSOCK) return read(fd, buf, len);
  if (n < 0) return n;
  if (msg.msg_flags & MSG_CTRUNC) *cut = true;
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0)) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int passed;
      memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
      fds->push_back(passed);
    }
  }
  return n;
}

// Reads exactly `len` bytes; the count read (short on end of stream or an
// error, with *err set).  Descriptors passed with the bytes go to `fds`.
size_t ReadFull(int fd, int sigfd, void* buf, size_t len, int* err, std::vector<int>* fds, bool* cut) {
  char* p = static_cast<char*>(buf);
  size_t got = 0;
  *err = 0;
  while (got < len) {
    if (!WaitReadable(fd, sigfd)) {
      *err = errno;
      break;
    }
    ssize_t n = ReadPassing(fd, p + got, len - got, fds, cut);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = n < 0 ? errno : 0;
      break;
    }
    got += (size_t)n;
  }
  return got;
}

void WriteReport(int cs, const char* text, size_t len) {
  ssize_t n = send(cs, text, len, MSG_NOSIGNAL);
  if (n < 0 && errno == ENOTSOCK) n = write(cs, text, len);
  (void)n;  // a failed report shows as a short one to the parent
}

void ExitAbort(int) { abort(); }

// Puts the client's socket passed with the init packet in the place of the
// descriptor that the command line names (a stand-in until the login was
// checked): null, or why it cannot be taken (the passed one then closed).
const char* TakeClientSocket(QVDGCB* gcb, int passed) {
  int type = 0;
  socklen_t len = sizeof type;
  const char* bad = nullptr;
  if (getsockopt(passed, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
    bad = "the client's descriptor that came with it is not a stream socket";
  else if (gcb->cs_zul <= STDERR_FILENO || gcb->cs_zul == gcb->cs)
    bad = "the client socket of the command line is a standard descriptor or the control socket";
  else if (dup2(passed, gcb->cs_zul) < 0)
    bad = "the client's socket cannot take the place of the command line's";
  close(passed);
  return bad;
}

}  // namespace

namespace qv {

int CheckArgs(int argc, char** argv, char* why, size_t whylen) {
  why[0] = '\0';
  if (argc > 1 && argv[1] && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) return 1;
  if (argc < 6) {
    snprintf(why, whylen, "%d arguments where the parent gives at least 5", argc > 0 ? argc - 1 : 0);
    return -1;
  }
  struct Position {
    int at;
    const char* what;
    long min;
  };
  const Position numbers[] = {{1, "shared-memory id", 0},        {3, "control socket", 0},
                              {4, "client socket", INT_MIN},     {5, "connection limit", 0},
                              {8, "audit descriptor", INT_MIN},  {10, "core-file switch", INT_MIN},
                              {11, "SQL audit descriptor", INT_MIN}};
  for (const Position& p : numbers) {
    if (p.at >= argc) break;
    const char* text = argv[p.at] ? argv[p.at] : "";
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    bool digit = isdigit((unsigned char)text[0]) || (text[0] == '-' && isdigit((unsigned char)text[1]));
    if (!digit || *end != '\0' || errno != 0 || v < p.min || v > INT_MAX) {
      snprintf(why, whylen, "argument %d (%s) is \"%.40s\", not a number from %ld to %d", p.at, p.what, text,
               p.min, INT_MAX);
      return -1;
    }
  }
  return 0;
}

void ReadArgs(QVDGCB* gcb, int argc, char** argv, int* shmid) {
  *shmid = argc > 1 ? ArgInt(argv[1]) : 0;
  gcb->cs = argc > 3 ? ArgInt(argv[3]) : -1;
  gcb->cs_zul = argc > 4 ? ArgInt(argv[4]) : -1;
  gcb->maxconn = argc > 5 ? ArgInt(argv[5]) : 0;
  if (argc >= 9) gcb->audfd = ArgInt(argv[8]);
  if (argc >= 10) gcb->acldir = argv[9];
  if (argc >= 11) COREFILE = ArgInt(argv[10]);
  if (argc >= 12) gcb->sqlaudfd = ArgInt(argv[11]);
}

void MakeTitle(QVDGCB* gcb, const char* argv0, int record) {
  const char* name = argv0 ? argv0 : "";
  const char* slash = strrchr(name, '/');
  if (slash) name = slash + 1;
  size_t len = strlen(name);
  if (record) {
    bool debug = len > 0 && (name[len - 1] == 'd' || name[len - 1] == 'D');
    const char* t = debug ? "RYXORECLD" : "RYXORECL";
    snprintf(gcb->title, sizeof gcb->title, "%s", t);
  } else {
    if (len > sizeof gcb->title - 1) len = sizeof gcb->title - 1;
    for (size_t i = 0; i < len; ++i) gcb->title[i] = (char)toupper((unsigned char)name[i]);
    gcb->title[len] = '\0';
  }
  gcb->titlel = (int)strlen(gcb->title);
}

void ReadPorts(QVDGCB* gcb, char* optblk) {
  gcb->minportno = IntOption(optblk, "MINPORTNO", -1);
  if (gcb->minportno < 1) gcb->minportno = -1;
  gcb->maxportno = IntOption(optblk, "MAXPORTNO", -1);
  if (gcb->maxportno < 1) gcb->maxportno = -1;
}

void CoreFileSwitch(char* optblk) {
  if (COREFILE != 0) return;
  int v = opbingt(optblk, "COREFILE");
  COREFILE = v > 0 ? v : 0;
}

void ReadOptions(QVDGCB* gcb, char* optblk) {
  int nproc = OnlineProcessors();
  gcb->seqiobufmin = IntOption(optblk, "SEQIOBUFMIN", 65536);
  gcb->raniobufmin = IntOption(optblk, "RANIOBUFMIN", 4096);
  gcb->maxwhthreads = IntOption(optblk, "MAXWHTHREADS", 8 * nproc);
  if (gcb->maxwhthreads < 1) gcb->maxwhthreads = 8 * nproc;
  gcb->allowmmap = IntOption(optblk, "ALLOWMMAP", 1);
  gcb->concurrency = IntOption(optblk, "CONCURRENCY", 2 * nproc);
  if (gcb->concurrency < gcb->maxwhthreads) gcb->concurrency = gcb->maxwhthreads;
  gcb->maxobsbuf = IntOption(optblk, "MAXOBSBUF", 1048576);

  double d = 0;
  if (opgetop(optblk, "INDEX_SORTSIZE", &d, nullptr) != 0) d = 33554432.0;
  if (d > 9223372036854775808.0)
    gcb->index_sortsize = 9223372036854775807ull;
  else
    gcb->index_sortsize = d >= 0 ? (uint64_t)d : 0;  // a NaN or a negative value reads as 0
  if (opgetop(optblk, "MINPARTSIZE", &d, nullptr) != 0) d = 16777216.0;
  if (d >= 9223372036854775808.0)
    gcb->minpartsize = INT64_MAX;
  else
    gcb->minpartsize = d >= 0 ? (int64_t)d : 0;

  // SQLOPTS ends in ";" and a NUL; a value with no room for them is dropped.
  memset(gcb->sqlopts, 0, sizeof gcb->sqlopts);
  int32_t len = 0;
  if (opgetop(optblk, "SQLOPTS", gcb->sqlopts, &len, (int32_t)sizeof gcb->sqlopts) == 0 && len > 0) {
    bool ends = gcb->sqlopts[len - 1] == ';';
    if (len + (ends ? 1 : 2) > (int32_t)sizeof gcb->sqlopts) {
      hsprint("SQLOPTS value of %d characters is too long and is ignored\n", (int)len);
      memset(gcb->sqlopts, 0, sizeof gcb->sqlopts);
    } else if (!ends) {
      gcb->sqlopts[len] = ';';
    }
  } else {
    memset(gcb->sqlopts, 0, sizeof gcb->sqlopts);
  }

  gcb->libaclinherit = opbingt(optblk, "LIBACLINHERIT");
  QVDIDLETIMEOUT = IntOption(optblk, "IDLE_TIMEOUT", 0);
  gcb->keepallow = IntOption(optblk, "KEEPALLOW", 1);
  gcb->whereaudit = IntOption(optblk, "WHEREAUDIT", 0);
  gcb->allowmemlock = IntOption(optblk, "ALLOWMEMLOCK", 1);
  gcb->maxgennum = IntOption(optblk, "MAXGENNUM", 512);
  gcb->randomplacedpf = IntOption(optblk, "RANDOMPLACEDPF", -1);
  gcb->byrangepenalty = IntOption(optblk, "BYRANGEPENALTY", 25);
  if (gcb->byrangepenalty > 100) gcb->byrangepenalty = -1;
  gcb->nlstranscode = IntOption(optblk, "NLSTRANSCODE", 0);
  gcb->transfersize = IntOption(optblk, "TRANSFERSIZE", 0);
  gcb->transferquantum = IntOption(optblk, "TRANSFERQUANTUM", 0);
  gcb->transferflags = IntOption(optblk, "TRANSFERFLAGS", 0);
  gcb->mvrefreshtime = IntOption(optblk, "MVREFRESHTIME", 30);
  int32_t lvl = 0;
  bool traceset = opgetop(optblk, "TRACELVL", &lvl, nullptr) == 0;
  gcb->tracelvl_base = traceset ? lvl : 0;
  if (traceset && hsdebugbuild) qvtraceinit("ryxobase", 256, &gcb->tracelvl_base);
}

namespace {

// A whole decimal number from lo to hi.
bool SettingNumber(const char* text, long lo, long hi, long* v) {
  if (!isdigit((unsigned char)text[0]) && !(text[0] == '-' && isdigit((unsigned char)text[1]))) return false;
  char* end = nullptr;
  errno = 0;
  *v = strtol(text, &end, 10);
  return *end == '\0' && errno == 0 && *v >= lo && *v <= hi;
}

constexpr const char* kSettingNames[] = {"CLIENTWAIT", "YEARCUTOFF", "ADDRMODE", "SORT_ALGORITHM", "SQLMAXBUFSIZE",
                                         "SQLROWTRACE", "SQLJOINPATHS"};

bool Refuse(char* why, size_t whylen, const char* name, const char* text, const char* wanted) {
  snprintf(why, whylen, "The setting %s=%.40s is refused: %s", name, text, wanted);
  return false;
}

}  // namespace

bool ReadSettings(SettingFn get, char* why, size_t whylen) {
  why[0] = '\0';
  long wait = QV_CLIENTWAIT_S;
  long cutoff = Z_YEARCUTOFF_DEFAULT;
  int addr = FNC_ADDR_RAW;
  const char* alg = nullptr;
  char range[96];
  if (const char* t = get("CLIENTWAIT")) {
    snprintf(range, sizeof range, "a whole number of seconds from %d to %d", QV_CLIENTWAIT_MIN_S,
             QV_CLIENTWAIT_MAX_S);
    if (!SettingNumber(t, QV_CLIENTWAIT_MIN_S, QV_CLIENTWAIT_MAX_S, &wait))
      return Refuse(why, whylen, "CLIENTWAIT", t, range);
  }
  if (const char* t = get("YEARCUTOFF")) {
    snprintf(range, sizeof range, "a year from %ld to %ld", kYearCutoffMin, kYearCutoffMax);
    if (!SettingNumber(t, kYearCutoffMin, kYearCutoffMax, &cutoff)) return Refuse(why, whylen, "YEARCUTOFF", t, range);
  }
  if (const char* t = get("ADDRMODE")) {
    if (strcasecmp(t, "RAW") == 0)
      addr = FNC_ADDR_RAW;
    else if (strcasecmp(t, "MASKED") == 0)
      addr = FNC_ADDR_MASKED;
    else
      return Refuse(why, whylen, "ADDRMODE", t, "RAW or MASKED");
  }
  if (const char* t = get("SORT_ALGORITHM")) {
    sr_stype_t a = SR_DEFAULTSORT;
    size_t n = strlen(t);
    if (n < 1 || n > 9 || srgetalg(t, (int)n, &a) != 0)
      return Refuse(why, whylen, "SORT_ALGORITHM", t, "QUICKSORT or HEAPSORT, or a leading part of one");
    alg = t;
  }
  long bufcap = SQX_BUFSIZE_CAP_DEFAULT;
  if (const char* t = get("SQLMAXBUFSIZE")) {
    snprintf(range, sizeof range, "a whole number of bytes from %lld to %lld", SQX_BUFSIZE_CAP_MIN,
             SQX_BUFSIZE_CAP_MAX);
    if (!SettingNumber(t, SQX_BUFSIZE_CAP_MIN, SQX_BUFSIZE_CAP_MAX, &bufcap))
      return Refuse(why, whylen, "SQLMAXBUFSIZE", t, range);
  }
  bool rowtrace = true;
  if (const char* t = get("SQLROWTRACE")) {
    if (strcasecmp(t, "YES") == 0)
      rowtrace = true;
    else if (strcasecmp(t, "NO") == 0)
      rowtrace = false;
    else
      return Refuse(why, whylen, "SQLROWTRACE", t, "YES or NO");
  }
  long joinpaths = SQL_JOINPATHS_DEFAULT;
  if (const char* t = get("SQLJOINPATHS")) {
    snprintf(range, sizeof range, "a whole number of tables from %d to %d", SQL_JOINPATHS_MIN, SQL_JOINPATHS_MAX);
    if (!SettingNumber(t, SQL_JOINPATHS_MIN, SQL_JOINPATHS_MAX, &joinpaths))
      return Refuse(why, whylen, "SQLJOINPATHS", t, range);
  }
  if (!ReadLoginSettings(get, why, whylen)) return false;
  qvclientwait_ms.store((int)wait * 1000);
  qvsqljoinpaths.store((int32_t)joinpaths);
  qvsqlbufcap.store(bufcap);
  qvsqlrowtrace.store(rowtrace);
  setg_yearcutoff(cutoff);
  fnzaddrset(addr);
  srsetalg(alg, alg ? (int)strlen(alg) : 0);
  for (const char* name : kSettingNames)
    if (const char* t = get(name)) hsprint("Setting %s=%.40s\n", name, t);
  return true;
}

int ReadInitPacket(int fd, int sigfd, SERVER_PROXY_COMM* pkt, int* err, int* client) {
  memset(pkt, 0, sizeof *pkt);
  if (client) *client = -1;
  std::vector<int> fds;
  bool cut = false;
  // Whatever the outcome, no passed descriptor is left open but the one
  // handed out.
  auto result = [&](int r) {
    bool one = r == 0 && client && fds.size() == 1 && !cut;
    if (r == 0 && (fds.size() > 1 || cut || (!client && !fds.empty()))) r = 3;
    for (int f : fds)
      if (!one) close(f);
    if (one) *client = fds[0];
    return r;
  };
  if (ReadFull(fd, sigfd, &pkt->len, sizeof pkt->len, err, &fds, &cut) != sizeof pkt->len) return result(1);
  if (pkt->len != (int32_t)sizeof *pkt) {
    *err = pkt->len;
    return result(2);
  }
  size_t rest = sizeof *pkt - sizeof pkt->len;
  if (ReadFull(fd, sigfd, pkt->token, rest, err, &fds, &cut) != rest) return result(1);
  pkt->osuser[sizeof pkt->osuser - 1] = '\0';
  return result(0);
}

void TermSignal(int sig) {
  if (sig != SIGQUIT && sig != SIGTERM) return;
  if (ExitActive) abort();
  hsprint("Exiting process. Signal=%d\n", sig);
  __atomic_store_n(&ExitActive, 1, __ATOMIC_SEQ_CST);
  // A second termination signal while the process ends aborts it.
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = ExitAbort;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGQUIT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  // A clean stop: the clients' threads close their tables (their indexes
  // written clean) before the process goes, for a while.  A per-client
  // process still waiting for its init packet has no client thread yet.
  if (QVDRECORD || ClientThreadStarted) qvstopclients(kClientsEndMs);
  exit(1);
}

}  // namespace qv

namespace {

constexpr char kUsage[] =
    "usage: %s shmid - ctlsock clientsock maxconn - - [auditfd acldir corefile sqlauditfd]\n"
    "The worker is started by its parent server (zorvsrv), which passes its option block,\n"
    "its sockets and its connection limit; it is not run by hand.  To run the server,\n"
    "start the parent (tools/dev run, or zorvsrv --help).\n";

// --help, or a command line that the parent would not give: what the
// program is, and the end.
void CheckCommandLine(int argc, char** argv) {
  const char* prog = argc > 0 && argv[0] ? argv[0] : "ryxobase";
  char why[160];
  int r = qv::CheckArgs(argc, argv, why, sizeof why);
  if (r == 1) {
    printf(kUsage, prog);
    exit(0);
  }
  if (r < 0) {
    fprintf(stderr, "%s: %s\n", prog, why);
    fprintf(stderr, kUsage, prog);
    exit(1);
  }
}

}  // namespace

extern "C" void qvmain(int argc, char** argv) {
  CheckCommandLine(argc, argv);

  // The termination signals wait until start-up can take them (in the wait
  // for the init packet or the final wait), so that one arriving after the
  // port report always ends the process the same way.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGINT);
  sigaddset(&term, SIGQUIT);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);

  // 1. Host support.
  if (hsgblinit() != 0) Fail("Unable to initialize HS subsystem\n");

  // 2. The master block, first in the list.
  QVDGCB* gcb = qvalgcb();
  if (!gcb) Fail("Unable to get memory for QVDGCB\n");
  pthread_mutex_lock(&QVDGCBLOCK);
  hslinstail(&QVDGCBLIST, &gcb->list);
  ++QVDGCBCNT;
  pthread_mutex_unlock(&QVDGCBLOCK);
  memcpy(gcb->eye, "QVGC", 4);
  gcb->master = gcb;

  // 3. Command line (checked above).
  int shmid = 0;
  qv::ReadArgs(gcb, argc, argv, &shmid);
  int record = gcb->cs_zul < 0;

  // 4. The option block: the process's own copy in both modes.
  gcb->shmoptr = AttachOptions(shmid);
  // The settings of the worker's environment, refused before anything is
  // bound when one is out of range.
  char why[200];
  if (!qv::ReadSettings([](const char* name) -> const char* { return getenv(name); }, why, sizeof why))
    Fail("%s\n", why);

  // 5. Title and log tag.
  qv::MakeTitle(gcb, argv[0], record);
  QVDRECORD = record;
  hssetpl(gcb->title);
  hsprint("Morvane data server %s, version 4.50%s, %s mode\n", gcb->title, hsdebugbuild ? " (debug)" : "",
          record ? "record-level" : "per-client");

  // 6. Bind address and port range.
  QVDBINDADDR = getenv("RYXOBINDADDR");
  qv::ReadPorts(gcb, gcb->shmoptr);

  // 7. Control socket and host name.
  SetLinger(gcb->cs);
  if (gethostname(gcb->hostname, sizeof gcb->hostname - 1) != 0) gcb->hostname[0] = '\0';

  // 8. Operator listening socket.
  gcb->os = socket(AF_INET, SOCK_STREAM, 0);
  if (gcb->os < 0) Fail("Operator socket failed: errno=%d\n", errno);
  SetLinger(gcb->os);
  struct sockaddr_in sa;
  if (qvbind(gcb->os, gcb->minportno, gcb->maxportno, &sa) != 0) Fail("Unable to bind operator socket\n");

  // 9, 10. WHERE state and the operator key.
  if (whgblinit() != 0) Fail("Unable to initialize WH subsystem\n");
  if (pthread_key_create(&QVDOPKEY, qvopexit) != 0) Fail("Unable to create operator key\n");
  QVDOPKEYMADE = 1;

  // 11. Operator port.
  gcb->oportno = ntohs(sa.sin_port);
  hsprint("Operator port IS  %d\n\n", gcb->oportno);
  fflush(stdout);

  // 12. Access control.
  int32_t rc = acginit(record);
  if (rc != 0) Fail("Unable to perform acginit: Reason=%s\n", hsstrer(rc));
  qvdirinit();

  // 13. Record-level listening socket.
  if (record) {
    QVDLISTEN = socket(AF_INET, SOCK_STREAM, 0);
    if (QVDLISTEN < 0) Fail("Unable to get record level listen socket: errno=%d\n", errno);
    struct sockaddr_in rsa;
    rc = qvbind(QVDLISTEN, gcb->minportno, gcb->maxportno, &rsa);
    if (rc != 0) Fail("Unable to bind record level listen socket: Reason=%s\n", hsstrer(rc));
    QVDPORTNO = ntohs(rsa.sin_port);
    hsprint("Record level port is %d\n", QVDPORTNO);
    fflush(stdout);
    hslinit(&QVDMEMLIST);
  }

  // 14. Operator buffers.  Start-up runs on the main thread, which must not
  // be ended alone: a failure ends the process.
  gcb->opinbuf = static_cast<char*>(qvalloc(QV_BUFSIZE));
  gcb->opoutbuf = static_cast<char*>(qvalloc(QV_BUFSIZE));
  if (!gcb->opinbuf || !gcb->opoutbuf) Fail("Operator comm buffer allocation failed\n");
  gcb->opinsize = gcb->opoutsize = QV_BUFSIZE;

  // 15. Port report.
  int n = snprintf(gcb->opoutbuf, (size_t)gcb->opoutsize, "%d %d", gcb->oportno, QVDPORTNO);
  WriteReport(gcb->cs, gcb->opoutbuf, (size_t)n);

  // 16 to 19. Supervisor libraries, table storage, the request table, WHERE.
  if (vvinit() != 0) Fail("Unable to initialize supervisor libraries\n");
  rc = dainit();
  if (rc != 0) Fail("Unable to initialize DA subsystem: Reason=%s\n", hsstrer(rc));
  rc = qvinit(gcb);
  if (rc != 0) Fail("ZORV protocol initialization failed: %s\n", hsstrer(rc));
  rc = whgblinit();
  if (rc != 0) Fail("Unable to initialize WH subsystem: Reason=%s\n", hsstrer(rc));

  // 20. Signal handlers.
  sigset_t unblock;
  sigemptyset(&unblock);
  struct sigaction act;
  memset(&act, 0, sizeof act);
  act.sa_flags = SA_SIGINFO;
  act.sa_sigaction = sig_threxit;
  const int usr1[] = {SIGUSR1};
  setsig(&unblock, &act, 1, usr1);
  act.sa_sigaction = sig_thread;
  const int fpe[] = {SIGFPE};
  setsig(&unblock, &act, 1, fpe);
  qv::CoreFileSwitch(gcb->shmoptr);
  if (COREFILE) {
    RaiseLimit(RLIMIT_CORE);
  } else {
    const int faults[] = {SIGILL, SIGBUS, SIGSEGV};
    setsig(&unblock, &act, 3, faults);
  }

  // 21. Limits.
  RaiseLimit(RLIMIT_NOFILE);
  RaiseLimit(RLIMIT_DATA);

  // 22 to 24. Options, auditing, record-level services.
  qv::ReadOptions(gcb, gcb->shmoptr);
  if (gcb->audfd != 0 || gcb->sqlaudfd != 0) qvauditinit(gcb);
  if (record) {
    RL_PARM parm = {gcb->maxwhthreads, COREFILE ? 1 : 0};
    rc = rlinit(&parm);
    if (rc != 0) Fail("Unable to initialize RL subsystem: Reason=%s\n", hsstrer(rc));
    rc = plminit();
    if (rc != 0) Fail("Unable to initialize PLM subsystem: Reason=%s\n", hsstrer(rc));
  }

  // 25, 26. Ignored signals; the termination signals reach only this thread.
  memset(&act, 0, sizeof act);
  act.sa_handler = SIG_IGN;
  const int ignored[] = {SIGPIPE, SIGXFSZ};
  setsig(&unblock, &act, 2, ignored);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);

  // 27, 28. Operator pipe and listener.
  if (pipe(gcb->oppipe) != 0) Fail("Unable to allocate operator pipe: errno=%d\n", errno);
  pthread_mutex_init(&gcb->oplock, nullptr);
  gcb->haltstep = -1;
  gcb->haltmid = -1;
  // Nobody joins it: it ends with the process (or at once when the block
  // is gone before it starts).
  rc = vvcthrl(nullptr, 0, qvdoper, gcb, kThrBoundLwp | VV_THR_DETACHED, &gcb->operthr, 0);
  if (rc != 0) Fail("Operator thread create failed: errno=%d\n", rc);

  // 29. Exit hook.
  atexit(qvoeexh);

  if (record) {
    // 30. The record-level accept thread.
    pthread_t thr;  // the thread records its own handle in the block
    rc = vvcthrl(nullptr, 0, ZulServer, gcb, kThrNewLwp, &thr, 0);
    if (rc != 0) Fail("Server thread create failed: errno=%d\n", rc);
  } else {
    // 31. The parent's init packet, the client's identity, the client thread.
    int sigfd = signalfd(-1, &term, SFD_CLOEXEC);
    SERVER_PROXY_COMM pkt;
    int err = 0;
    int client = -1;
    int r = qv::ReadInitPacket(gcb->cs, sigfd, &pkt, &err, &client);
    if (sigfd >= 0) close(sigfd);
    if (r == 1) Fail("Read server init packet failed: errno=%d\n", err);
    if (r == 2) Fail("Read server init packet failed: length %d is not %d\n", err, (int)sizeof pkt);
    if (r == 3) Fail("Read server init packet failed: more than the client's socket came with it\n");
    // A parent that started the process before its client's login was
    // checked passes the client's socket with the packet: it takes the
    // place of the stand-in descriptor on the command line.
    if (client >= 0) {
      const char* bad = TakeClientSocket(gcb, client);
      if (bad) Fail("Read server init packet failed: %s\n", bad);
    }
    memcpy(gcb->user_token.tok, pkt.token, sizeof gcb->user_token.tok);
    if (acupdcr(&gcb->user_token, gcb->user) != 0 || acupdcg(&gcb->user_token, gcb->group) != 0)
      Fail("Invalid user token received from ZORVSRV\n");
    acupspc(&gcb->user_token, &gcb->special);
    memcpy(gcb->osuser, pkt.osuser, sizeof gcb->osuser);
    // Nobody joins the client thread (the process ends with it or on a
    // termination signal): it is made detached, so that its end frees it.
    pthread_t thr;  // the thread records its own handle: the block goes with it
    rc = vvcthrl(nullptr, 0, ZulThread, gcb, kThrNewLwp | VV_THR_DETACHED, &thr, kClientLcbFlags);
    if (rc != 0) Fail("ZUL thread create failed: errno=%d\n", rc);
    ClientThreadStarted = true;
  }

  // 32. Wait for the end.
  for (;;) {
    int sig = 0;
    if (sigwait(&term, &sig) != 0) continue;
    qv::TermSignal(sig);
  }
}
