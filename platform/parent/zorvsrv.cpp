// zorvsrv: our stand-in for the parent server ZORVSRV.  It fills the option
// block in a System V segment, listens for clients and starts one worker per
// client connection (or one record-level worker), reads each worker's port
// report and sends it the init packet with the user's token.  A client logs
// in first (user name and password, see zvlogin.h); the parent checks them
// against its users file and serves only a user it knows, whose name makes
// the token.  The password's check costs by design, so the login's worker
// starts meanwhile, with nothing of the client's: a stand-in descriptor
// where its command line names the client socket, no user, no library.
// Only an accepted login's worker gets the init packet, and the client's
// socket with it (zvparent.h); a failed login's is killed and reaped at
// once, before the refusal is answered as it always was.  It logs what it
// starts and ends on standard output; on SIGTERM or SIGINT it ends its
// workers and stops.  Errors in its arguments and settings go to standard
// error and stop it before it listens.
//
//   zorvsrv [--worker PATH] [--config FILE] [--set NAME=VALUE]...
//           [--bind ADDR] [--port N] [--record] [--maxconn N]
//           [--users FILE] [--login-delay MS] [--login-timeout MS]
//           [--group NAME] [--special N] [--workpath DIR]
//   zorvsrv [--users FILE | --config FILE] --add-user NAME
//   zorvsrv --help
//
// The users file: --users FILE, else zorvsrv.users beside the first
// --config file.  --add-user asks for the password on the terminal (without
// echo), or reads one line from standard input when that is not a terminal.
//
// Logins: pending logins are served in the event loop beside the listening
// socket, so a slow or silent client holds up nobody; each has
// --login-timeout to send its frame (a few seconds by default, so that idle
// connections do not pile up), at most kMaxPendingLogins wait at a time and
// at most --login-per-address from one client address, so that one
// address cannot take every place.  Guesses are slowed per address and per
// user name: after a refused password the address and the user wait
// --login-delay before their next login is checked (held meanwhile, not
// hashed), and after kFreeFailures refusals the wait doubles with each
// further one, up to kMaxAddressDelayMs for an address and
// kMaxUserDelayMs for a user (whose rightful owner may be among those
// waiting); the refusal itself is answered when the wait is over.  A
// login accepted clears both; a record is forgotten kForgetMs after its
// last refusal.  Among logins held for a user, those from addresses
// without refusals are checked first.
//
// The connection limit: at most --maxconn clients are connected at a time,
// served by a worker or logging in.  A client beyond the limit is refused as
// soon as its connection is taken, before its login is read: it gets the
// busy answer with "server busy: N clients connected, the limit is N" (see
// zvlogin.h) and a log line.  A slot comes free when a worker ends (its
// client has gone, or was idle for the worker's IDLE_TIMEOUT) or a login
// fails.  Every worker also gets the limit as its argument 5.  A
// record-level server takes all its clients itself, so the parent cannot
// hold it to a limit: --maxconn together with --record is refused.  It
// checks its clients' logins itself, against the parent's users file, with
// its login delay and group (RYXOUSERS, RYXOLOGINDELAY and RYXOGROUP in the
// worker's environment).
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "zvlogin.h"
#include "zvparent.h"

namespace {

// How long a worker has for its port report, and to end after SIGTERM.
constexpr int kReportMs = 10000;
constexpr int kStopMs = 5000;
// Logins: the limits and the slowing of guesses (see the head of the file),
// shared with the record-level server's own logins (zvlogin.h).
using zorv::kDefaultLoginDelayMs;
using zorv::kDefaultLoginsPerAddress;
using zorv::kDefaultLoginTimeoutMs;
using zorv::kForgetMs;
using zorv::kFreeFailures;
using zorv::kMaxAddressDelayMs;
using zorv::kMaxPendingLogins;
using zorv::kMaxUserDelayMs;
// A client refused at once keeps its connection this long at most, while
// what it sends is read and dropped (closing with its login unread would
// reset the connection, and the answer could be lost); and at most this
// many wait so.
constexpr int kRefusalGraceMs = 2000;
constexpr size_t kMaxRefusing = 256;
const char* const kUsersFileName = "zorvsrv.users";

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
  char stamp[32];
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  strftime(stamp, sizeof stamp, "%x %X", &tmv);
  printf("%s(%d) ZORVSRV- ", stamp, (int)getpid());
  va_list ap;
  va_start(ap, format);
  vprintf(format, ap);
  va_end(ap);
  putchar('\n');
  fflush(stdout);
}

// A start-up error: the log line on standard error.
void Error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Error(const char* format, ...) {
  char stamp[32];
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  strftime(stamp, sizeof stamp, "%x %X", &tmv);
  fflush(stdout);
  fprintf(stderr, "%s(%d) ZORVSRV- ", stamp, (int)getpid());
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
  fputc('\n', stderr);
}

constexpr int kDefaultMaxconn = 100;

void PrintUsage(FILE* f) {
  fprintf(f,
          "usage: zorvsrv [--worker PATH] [--config FILE] [--set NAME=VALUE]... [--bind ADDR]\n"
          "               [--port N] [--record] [--maxconn N] [--users FILE] [--login-delay MS]\n"
          "               [--login-timeout MS] [--login-per-address N] [--group NAME] [--special N]\n"
          "               [--workpath DIR]\n"
          "       zorvsrv [--users FILE | --config FILE] --add-user NAME\n"
          "       zorvsrv --help\n");
}

[[noreturn]] void Help() {
  printf("zorvsrv: the development stand-in for the parent server.  It listens for\n"
         "clients and starts one worker (ryxobase) per client, or one record-level\n"
         "worker for all clients.\n\n");
  PrintUsage(stdout);
  printf("\n"
         "  --worker PATH     the worker program (default: ryxobase beside zorvsrv)\n"
         "  --config FILE     settings of the option block, one NAME=VALUE a line\n"
         "  --set NAME=VALUE  one setting (after the files)\n"
         "  --bind ADDR       the IPv4 address to listen on (default 127.0.0.1)\n"
         "  --port N          the port to listen on, 0 to 65535 (default 0: any free port)\n"
         "  --record          one record-level worker that listens for all clients itself;\n"
         "                    they log in to it against the same users file\n"
         "  --maxconn N       at most N clients connected at a time, 1 or more (default %d);\n"
         "                    one more is refused at once (\"server busy\"); an idle client\n"
         "                    keeps its slot until the IDLE_TIMEOUT setting (seconds) ends\n"
         "                    it; not with --record\n"
         "  --users FILE      the users and their password hashes (default: %s\n"
         "                    beside the first --config file); mode 0600\n"
         "  --add-user NAME   adds the user to the users file, or changes its password,\n"
         "                    asked on the terminal (one line of standard input when\n"
         "                    that is not a terminal), and ends\n"
         "  --login-delay MS  a refused login is answered after MS ms (default %d); the\n"
         "                    address and the user wait as long before their next login\n"
         "                    is checked, and after %d refusals twice as long with each\n"
         "                    further one (at most %lld s for an address, %lld s for a user)\n"
         "  --login-timeout MS  a client has MS ms for its login (default %d)\n"
         "  --login-per-address N  logins waiting at a time from one client address,\n"
         "                    1 to %zu (default %d); one more is refused at once\n"
         "  --group NAME      the group of the users' tokens (default: the caller's group)\n"
         "  --special N       its special rights byte, 0 to 255 (default 0)\n"
         "  --workpath DIR    the WORKPATH setting, made when missing\n",
         kDefaultMaxconn, kUsersFileName, kDefaultLoginDelayMs, kFreeFailures, kMaxAddressDelayMs / 1000,
         kMaxUserDelayMs / 1000, kDefaultLoginTimeoutMs, kMaxPendingLogins, kDefaultLoginsPerAddress);
  exit(0);
}

[[noreturn]] void Usage(const std::string& why) {
  fprintf(stderr, "zorvsrv: %s\n", why.c_str());
  PrintUsage(stderr);
  exit(2);
}

// A whole decimal number from min to max, or the usage error.
int Number(const std::string& option, const std::string& text, long min, long max) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(text.c_str(), &end, 10);
  bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || errno != 0 || *end != '\0' || v < min || v > max)
    Usage(option + " takes a number from " + std::to_string(min) + " to " + std::to_string(max) + ", not \"" +
          text + "\"");
  return (int)v;
}

struct Config {
  std::string worker;
  std::vector<std::string> files;
  std::vector<std::string> sets;
  std::string bind = "127.0.0.1";
  int port = 0;
  bool record = false;
  int maxconn = kDefaultMaxconn;
  bool maxconn_given = false;
  std::string users;     // the users file
  std::string add_user;  // --add-user NAME
  int login_delay_ms = kDefaultLoginDelayMs;
  int login_timeout_ms = kDefaultLoginTimeoutMs;
  int logins_per_address = kDefaultLoginsPerAddress;
  std::string group;
  int special = 0;
  std::string workpath;
};

std::string Directory(const char* path) {
  std::string p = path;
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

Config ParseArgs(int argc, char** argv) {
  Config c;
  c.worker = Directory(argv[0]) + "/ryxobase";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Usage((a + " needs a value").c_str());
      return argv[++i];
    };
    if (a == "--help" || a == "-h") Help();
    else if (a == "--worker") c.worker = next();
    else if (a == "--config") c.files.push_back(next());
    else if (a == "--set") c.sets.push_back(next());
    else if (a == "--bind") c.bind = next();
    else if (a == "--port") c.port = Number(a, next(), 0, 65535);
    else if (a == "--record") c.record = true;
    else if (a == "--maxconn") {
      c.maxconn = Number(a, next(), 1, INT_MAX);
      c.maxconn_given = true;
    }
    else if (a == "--users") c.users = next();
    else if (a == "--add-user") c.add_user = next();
    else if (a == "--login-delay") c.login_delay_ms = Number(a, next(), 0, 600000);
    else if (a == "--login-timeout") c.login_timeout_ms = Number(a, next(), 1, 600000);
    else if (a == "--login-per-address") c.logins_per_address = Number(a, next(), 1, (long)kMaxPendingLogins);
    else if (a == "--user")
      Usage("--user is gone: clients log in as users of the users file (zorvsrv --add-user NAME)");
    else if (a == "--group") c.group = next();
    else if (a == "--special") c.special = Number(a, next(), 0, 255);
    else if (a == "--workpath") c.workpath = next();
    else Usage("unknown argument " + a);
  }
  if (c.users.empty() && !c.files.empty()) c.users = Directory(c.files[0].c_str()) + "/" + kUsersFileName;
  if (!c.add_user.empty()) {
    if (c.users.empty()) Usage("--add-user needs the users file: --users FILE or --config FILE");
    return c;
  }
  if (c.record && c.maxconn_given)
    Usage("--maxconn cannot be honoured with --record: the record-level server takes every client itself");
  struct in_addr addr;
  if (inet_pton(AF_INET, c.bind.c_str(), &addr) != 1) Usage("--bind takes an IPv4 address, not \"" + c.bind + "\"");
  // The worker must be there now, not first when a client comes.
  struct stat st;
  if (stat(c.worker.c_str(), &st) != 0)
    Usage("worker program " + c.worker + ": " + strerror(errno));
  if (!S_ISREG(st.st_mode) || access(c.worker.c_str(), X_OK) != 0)
    Usage("worker program " + c.worker + ": not an executable file");
  if (c.group.empty()) {
    struct group* gr = getgrgid(getgid());
    c.group = gr ? gr->gr_name : "";
  }
  return c;
}

struct Worker {
  int cs = -1;  // our end of the control socket
  std::string client;
};

// A client that has not logged in yet.  Once refused, it waits for its
// answer until `answer_at`.  A whole login whose address or user must wait
// is held, its frame kept in `bytes`, until `check_at`.
struct PendingLogin {
  int fd = -1;
  std::string client;
  std::string addr;       // the client's address, without the port
  std::string bytes;      // what it has sent so far
  long long deadline;     // its login must be complete by then (ms)
  bool held = false;
  long long check_at = 0;
  std::string user;       // a held login's user key ("" for a name no user can have)
  bool refused = false;
  bool done = false;      // served or gone: dropped after this round
  zorv::LoginResult result = zorv::LoginResult::kRefused;
  long long answer_at = 0;
};

// The refusals of one client address or one user name: how many, and when
// its next login may be checked.
struct Guesses {
  int failures = 0;
  long long next_at = 0;
  long long last = 0;
};

// A client refused at once, whose connection waits to be closed.
struct Refusing {
  int fd = -1;
  long long until;
};

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

class Parent {
 public:
  explicit Parent(Config cfg) : cfg_(std::move(cfg)) {}
  int Run();

 private:
  bool Setup();
  void StartRecordLevel();
  // Takes every client waiting on the listening socket: a login for each
  // while there is room, the busy answer for the others.
  void AcceptWaiting();
  // Clients that hold a slot of the limit: served, or logging in.
  size_t Connected() const;
  // Answers a client busy at once and keeps its connection to close.
  void RefuseBusy(int fd, const std::string& client, const std::string& text);
  // Reads and drops what a refused client sends; true when it has gone.
  static bool Drain(int fd);
  // Reads what a pending login has sent; true when it is done with (its
  // worker started, or it has gone).
  bool ReadLogin(PendingLogin* p);
  // Checks a whole login frame held in p->bytes, or holds it while its
  // address or user must wait: true when it is done with.
  bool CheckLogin(PendingLogin* p);
  // When a login of the address and user key may be checked; `clean`: the
  // address has no refusals on record.
  long long CheckTime(const std::string& addr, const std::string& user, bool* clean) const;
  // Records a refused password (and returns when the refusal is answered)
  // or an accepted login.
  long long Failed(const std::string& addr, const std::string& user);
  void Succeeded(const std::string& addr, const std::string& user);
  // The held logins whose time has come, checked in turn.
  void CheckHeld();
  // Refuses a pending login: the answer goes after the delay.
  void Refuse(PendingLogin* p, zorv::LoginResult r, const std::string& why);
  // Answers the logins whose delay is over and drops those past their time.
  void ExpireLogins();
  // True when a login's frame has come whole (or malformed) but waits
  // unread, while the parent served others: its time is not over.
  static bool LoginArrived(const PendingLogin& p);
  int NextTimeoutMs() const;
  // A worker started, not yet serving: its pid and our end of its control
  // socket.
  struct Started {
    pid_t pid = -1;
    int cs = -1;
  };
  // Starts a worker: for the client socket `cs_zul`, for the record-level
  // server (negative), or, with `later`, for a client whose socket follows
  // with the init packet (a stand-in on its command line).  False with a
  // log line.
  bool StartWorker(int cs_zul, bool later, Started* w);
  // Starts the worker of a login that is about to be checked, so that its
  // start overlaps the password's check; it gets nothing of the client's.
  // Left unstarted (the login's worker then starts after it) when that
  // fails or when the client's address has refusals on record.
  void Prestart(const PendingLogin& p, bool clean, Started* w);
  // Ends a worker started for a login that did not succeed, at once, and
  // reaps it.
  void EndPrestarted(Started* w, const std::string& client, const char* why);
  // Starts a worker (unless `pre` holds one started for this login), waits
  // for its port report and, for a client, sends the init packet (with the
  // client's socket for a worker that was started without it).
  bool Launch(int cs_zul, const std::string& client, const std::string& user = "", Started* pre = nullptr);
  void Reap();
  void StopAll();

  Config cfg_;
  zorv::OptionSegment seg_;
  int listenfd_ = -1;
  int sigfd_ = -1;
  std::map<pid_t, Worker> workers_;
  std::vector<PendingLogin> logins_;
  std::vector<Refusing> refusing_;
  std::map<std::string, Guesses> guesses_;  // "a:" address, "u:" user name in lower case
};

bool Parent::Setup() {
  std::string err;
  if (!seg_.Create(&err)) {
    Error("option block: %s", err.c_str());
    return false;
  }
  for (const std::string& f : cfg_.files)
    if (!zorv::ApplySettingsFile(seg_.block(), f, &err)) {
      Error("settings: %s", err.c_str());
      return false;
    }
  if (!cfg_.workpath.empty()) {
    mkdir(cfg_.workpath.c_str(), 0700);
    if (!zorv::SetOption(seg_.block(), "WORKPATH", cfg_.workpath, &err)) {
      Error("settings: %s", err.c_str());
      return false;
    }
  }
  for (const std::string& s : cfg_.sets)
    if (!zorv::ApplySetting(seg_.block(), s, &err)) {
      Error("settings: %s", err.c_str());
      return false;
    }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  sigfd_ = signalfd(-1, &set, SFD_CLOEXEC);
  signal(SIGPIPE, SIG_IGN);
  {
    // Clients log in against the users file (a record-level server's
    // clients too, at that server): it must be there and sound now, not
    // first when a client comes.
    size_t count = 0;
    if (cfg_.users.empty()) {
      Error("no users file: give --users FILE, or --config FILE with %s beside it (zorvsrv --add-user NAME makes it)",
            kUsersFileName);
      return false;
    }
    if (!zorv::LoadUsers(cfg_.users, &count, &err)) {
      Error("%s", err.c_str());
      return false;
    }
    Log("users file %s: %zu users", cfg_.users.c_str(), count);
  }
  return sigfd_ >= 0;
}

bool Parent::StartWorker(int cs_zul, bool later, Started* started) {
  int sp[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) {
    Log("socketpair: %s", strerror(errno));
    return false;
  }
  std::string err;
  int standin = -1;
  if (later && (standin = zorv::ClientStandIn(&err)) < 0) {
    Log("cannot start %s: %s", cfg_.worker.c_str(), err.c_str());
    close(sp[0]);
    close(sp[1]);
    return false;
  }
  zorv::WorkerStart w;
  w.program = cfg_.worker;
  w.shmid = seg_.id();
  w.cs = sp[1];
  w.cs_zul = later ? standin : cs_zul;
  w.maxconn = cfg_.maxconn;
  // Workers bind their own ports on the parent's address unless told.
  if (!getenv("RYXOBINDADDR")) w.env.push_back("RYXOBINDADDR=" + cfg_.bind);
  if (cs_zul < 0 && !later) {
    // The record-level server checks its clients' logins itself: against
    // the same users file, with the same refusal delay, and makes their
    // tokens with the parent's group.
    char* abs = realpath(cfg_.users.c_str(), nullptr);
    w.env.push_back("RYXOUSERS=" + std::string(abs ? abs : cfg_.users.c_str()));
    free(abs);
    w.env.push_back("RYXOGROUP=" + cfg_.group);
    w.env.push_back("RYXOLOGINDELAY=" + std::to_string(cfg_.login_delay_ms));
  }
  pid_t pid = zorv::StartWorker(w, &err);
  close(sp[1]);
  if (standin >= 0) close(standin);
  if (pid < 0) {
    Log("cannot start %s: %s", cfg_.worker.c_str(), err.c_str());
    close(sp[0]);
    return false;
  }
  started->pid = pid;
  started->cs = sp[0];
  return true;
}

void Parent::Prestart(const PendingLogin& p, bool clean, Started* w) {
  // A client whose address has guessed wrong before pays its worker's
  // start after its check, as before: guesses do not start workers.
  if (!clean) return;
  if (StartWorker(-1, true, w))
    Log("worker %d started while the login of client %s is checked", (int)w->pid, p.client.c_str());
}

void Parent::EndPrestarted(Started* w, const std::string& client, const char* why) {
  if (w->pid < 0) return;
  // It has nothing of the client's and nothing to close: killed outright.
  kill(w->pid, SIGKILL);
  int status = 0;
  while (waitpid(w->pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(w->cs);
  Log("worker %d, started while the login of client %s was checked, ended: %s", (int)w->pid, client.c_str(), why);
  w->pid = -1;
  w->cs = -1;
}

bool Parent::Launch(int cs_zul, const std::string& client, const std::string& user, Started* pre) {
  Started w;
  bool passing = pre && pre->pid >= 0;
  if (passing) {
    w = *pre;
    *pre = Started();
  } else if (!StartWorker(cs_zul, false, &w)) {
    return false;
  }
  const pid_t pid = w.pid;
  workers_[pid] = Worker{w.cs, client};
  std::string err;
  int oport = 0, rlport = 0;
  if (!zorv::ReadPortReport(w.cs, kReportMs, &oport, &rlport, &err)) {
    Log("worker %d: %s", (int)pid, err.c_str());
    kill(pid, SIGTERM);
    return false;
  }
  if (cs_zul < 0) {
    Log("record-level worker %d: operator port %d, listening on port %d", (int)pid, oport, rlport);
    printf("ryxobase record-level server listening on %s:%d\n", cfg_.bind.c_str(), rlport);
    fflush(stdout);
    return true;
  }
  // Logged before the init packet goes: a worker started ahead of its
  // login acknowledges its client as soon as the packet is there, and the
  // client may read the line at once.
  Log("worker %d started for client %s (user %s), operator port %d", (int)pid, client.c_str(), user.c_str(), oport);
  std::string pkt = zorv::InitPacket(zorv::MakeToken(user, cfg_.group, cfg_.special), user);
  if (!zorv::WriteAllPassing(w.cs, pkt.data(), pkt.size(), passing ? cs_zul : -1)) {
    Log("worker %d: init packet not sent: %s", (int)pid, strerror(errno));
    kill(pid, SIGTERM);
    return false;
  }
  return true;
}

size_t Parent::Connected() const {
  size_t n = workers_.size();
  for (const PendingLogin& l : logins_) n += (!l.refused && !l.done) ? 1 : 0;
  return n;
}

void Parent::RefuseBusy(int fd, const std::string& client, const std::string& text) {
  std::string reply = zorv::BusyReply(text);
  if (!zorv::WriteAll(fd, reply.data(), reply.size())) Log("client %s: %s", client.c_str(), strerror(errno));
  shutdown(fd, SHUT_WR);
  if (refusing_.size() >= kMaxRefusing) {
    close(fd);
    return;
  }
  refusing_.push_back(Refusing{fd, NowMs() + kRefusalGraceMs});
}

bool Parent::Drain(int fd) {
  char buf[zorv::kLoginFrameMax];
  ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n > 0) memset(buf, 0, (size_t)n);  // a login's password leaves no copy
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void Parent::AcceptWaiting() {
  for (;;) {
    struct sockaddr_in ca;
    socklen_t len = sizeof ca;
    // The listening socket does not block; the client's socket does (the
    // worker takes it as it is).
    int fd = accept4(listenfd_, reinterpret_cast<struct sockaddr*>(&ca), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Log("accept: %s", strerror(errno));
      return;
    }
    char addr[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &ca.sin_addr, addr, sizeof addr);
    std::string client = std::string(addr) + ":" + std::to_string(ntohs(ca.sin_port));
    size_t fromaddr = 0;
    for (const PendingLogin& l : logins_) fromaddr += (!l.done && l.addr == addr) ? 1 : 0;
    size_t connected = Connected();
    if (connected >= (size_t)cfg_.maxconn) {
      size_t logging = connected - workers_.size();
      std::string more = logging > 0 ? "; " + std::to_string(logging) + " of them logging in" : "";
      Log("client %s refused: %zu clients are served, the limit (--maxconn)%s", client.c_str(), connected,
          more.c_str());
      RefuseBusy(fd, client,
                 "server busy: " + std::to_string(connected) + " clients connected, the limit is " +
                     std::to_string(cfg_.maxconn));
      continue;
    }
    size_t waiting = 0;
    for (const PendingLogin& l : logins_) waiting += l.done ? 0 : 1;
    if (waiting >= kMaxPendingLogins) {
      Log("client %s refused: %zu clients are logging in already", client.c_str(), kMaxPendingLogins);
      RefuseBusy(fd, client,
                 "server busy: " + std::to_string(kMaxPendingLogins) +
                     " clients are logging in, the most it takes at once; try again");
      continue;
    }
    if (fromaddr >= (size_t)cfg_.logins_per_address) {
      Log("client %s refused: %zu clients of %s are logging in already (--login-per-address)", client.c_str(),
          fromaddr, addr);
      RefuseBusy(fd, client,
                 "server busy: " + std::to_string(fromaddr) + " clients of " + addr +
                     " are logging in, the most one address may have at once; try again");
      continue;
    }
    PendingLogin p;
    p.fd = fd;
    p.client = client;
    p.addr = addr;
    p.deadline = NowMs() + cfg_.login_timeout_ms;
    logins_.push_back(p);
  }
}

void Parent::Refuse(PendingLogin* p, zorv::LoginResult r, const std::string& why) {
  Log("client %s refused: %s", p->client.c_str(), why.c_str());
  p->refused = true;
  p->result = r;
  p->answer_at = NowMs() + cfg_.login_delay_ms;
  shutdown(p->fd, SHUT_RD);
}

bool Parent::ReadLogin(PendingLogin* p) {
  char buf[zorv::kLoginFrameMax];
  // Never more than the frame can hold: what follows it is the worker's.
  size_t room = sizeof buf - p->bytes.size();
  ssize_t n = recv(p->fd, buf, room, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  if (n <= 0) {
    Log("client %s refused: it left before its login was complete", p->client.c_str());
    return true;
  }
  p->bytes.append(buf, (size_t)n);
  memset(buf, 0, (size_t)n);
  std::string user, password, why;
  size_t used = 0;
  zorv::FrameState fs = zorv::ParseLoginFrame(p->bytes, &user, &password, &used, &why);
  if (fs == zorv::FrameState::kIncomplete) return false;
  if (fs == zorv::FrameState::kMalformed) {
    Refuse(p, zorv::LoginResult::kMalformed, "malformed login: " + why);
    return false;
  }
  password.assign(password.size(), '\0');
  if (used != p->bytes.size()) {
    Refuse(p, zorv::LoginResult::kMalformed, "malformed login: bytes after the login frame");
    return false;
  }
  return CheckLogin(p);
}

long long Parent::CheckTime(const std::string& addr, const std::string& user, bool* clean) const {
  long long at = 0;
  *clean = true;
  auto a = guesses_.find("a:" + addr);
  if (a != guesses_.end()) {
    at = a->second.next_at;
    *clean = a->second.failures == 0;
  }
  auto u = user.empty() ? guesses_.end() : guesses_.find("u:" + user);
  if (u != guesses_.end()) at = std::max(at, u->second.next_at);
  return at;
}

long long Parent::Failed(const std::string& addr, const std::string& user) {
  long long now = NowMs();
  if (guesses_.size() > 1024)
    for (auto it = guesses_.begin(); it != guesses_.end();)
      it = (it->second.next_at <= now && now - it->second.last > kForgetMs) ? guesses_.erase(it) : std::next(it);
  long long base = cfg_.login_delay_ms;
  auto slow = [&](Guesses& g, long long cap) {
    g.failures = std::min(g.failures + 1, 1000);
    int doublings = std::min(std::max(g.failures - kFreeFailures, 0), 20);
    g.next_at = now + std::min(base << doublings, std::max(cap, base));
    g.last = now;
    return g.next_at;
  };
  long long answer = slow(guesses_["a:" + addr], kMaxAddressDelayMs);
  if (!user.empty()) answer = std::max(answer, slow(guesses_["u:" + user], kMaxUserDelayMs));
  return answer;
}

void Parent::Succeeded(const std::string& addr, const std::string& user) {
  guesses_.erase("a:" + addr);
  if (!user.empty()) guesses_.erase("u:" + user);
}

bool Parent::CheckLogin(PendingLogin* p) {
  std::string user, password, why;
  size_t used = 0;
  zorv::ParseLoginFrame(p->bytes, &user, &password, &used, &why);
  // The name is printed, and keys the slowing, only when it is one a users
  // file can hold.
  bool valid = zorv::ValidUserName(user);
  std::string key;
  if (valid)
    for (char c : user) key.push_back((char)tolower((unsigned char)c));
  bool clean = true;
  long long at = CheckTime(p->addr, key, &clean);
  if (NowMs() < at) {
    password.assign(password.size(), '\0');
    p->held = true;
    p->check_at = at;
    p->user = key;
    return false;
  }
  p->held = false;
  p->bytes.assign(p->bytes.size(), '\0');  // the password leaves no copy
  p->bytes.clear();
  // The worker starts while the password is checked (the check costs by
  // design); it is handed the client only once the login is accepted.
  Started pre;
  Prestart(*p, clean, &pre);
  std::string name;
  zorv::LoginResult r = zorv::Authenticate(cfg_.users, user, password, &name, &why);
  password.assign(password.size(), '\0');
  std::string shown = valid ? user : "(not a user name)";
  if (r != zorv::LoginResult::kAccepted) {
    EndPrestarted(&pre, p->client, "the login failed");
    Refuse(p, r, "login of " + shown + ": " + why);
    if (r == zorv::LoginResult::kRefused) p->answer_at = std::max(p->answer_at, Failed(p->addr, key));
    return false;
  }
  Succeeded(p->addr, key);
  // Ended workers are reaped before a client is taken (the signals are
  // handled first), so the count is of the workers that serve clients.  A
  // login holds its slot from its connection on, so this is a safeguard.
  if (workers_.size() >= (size_t)cfg_.maxconn) {
    EndPrestarted(&pre, p->client, "the server is busy");
    Log("client %s refused: %zu clients are served, the limit (--maxconn)", p->client.c_str(), workers_.size());
    std::string reply = zorv::BusyReply("server busy: " + std::to_string(workers_.size()) +
                                        " clients connected, the limit is " + std::to_string(cfg_.maxconn));
    zorv::WriteAll(p->fd, reply.data(), reply.size());
    return true;
  }
  std::string reply = zorv::LoginReply(zorv::LoginResult::kAccepted);
  if (!zorv::WriteAll(p->fd, reply.data(), reply.size())) {
    EndPrestarted(&pre, p->client, "the client has gone");
    Log("client %s: %s", p->client.c_str(), strerror(errno));
    return true;
  }
  Launch(p->fd, p->client, name, &pre);
  return true;
}

void Parent::CheckHeld() {
  // Two rounds: logins from addresses without refusals first, so that
  // those of a user whose name others guess at are not starved by them.
  for (int round = 0; round < 2; ++round)
    for (PendingLogin& p : logins_) {
      if (!p.held || p.done || NowMs() < p.check_at) continue;
      bool clean = true;
      long long at = CheckTime(p.addr, p.user, &clean);
      if (round == 0 && !clean) continue;
      if (NowMs() < at) {
        p.check_at = at;
        continue;
      }
      if (CheckLogin(&p)) {
        close(p.fd);
        p.done = true;
      }
    }
}

void Parent::ExpireLogins() {
  CheckHeld();
  long long now = NowMs();
  for (size_t i = 0; i < refusing_.size();) {
    if (refusing_[i].fd >= 0 && now < refusing_[i].until) {
      ++i;
      continue;
    }
    if (refusing_[i].fd >= 0) close(refusing_[i].fd);
    refusing_.erase(refusing_.begin() + (long)i);
  }
  for (size_t i = 0; i < logins_.size();) {
    PendingLogin& p = logins_[i];
    bool done = false;
    if (p.refused && now >= p.answer_at) {
      std::string reply = zorv::LoginReply(p.result);
      zorv::WriteAll(p.fd, reply.data(), reply.size());
      done = true;
    } else if (p.done || p.held) {
      done = p.done;
    } else if (!p.refused && now >= p.deadline && LoginArrived(p)) {
      p.deadline = LLONG_MAX;  // read in the next round
    } else if (!p.refused && now >= p.deadline) {
      Log("client %s refused: no login within %d ms (--login-timeout)", p.client.c_str(), cfg_.login_timeout_ms);
      done = true;
    }
    if (done) {
      if (!p.done) close(p.fd);
      logins_.erase(logins_.begin() + (long)i);
    } else {
      ++i;
    }
  }
}

bool Parent::LoginArrived(const PendingLogin& p) {
  char buf[zorv::kLoginFrameMax];
  ssize_t n = recv(p.fd, buf, sizeof buf - p.bytes.size(), MSG_PEEK | MSG_DONTWAIT);
  if (n <= 0) return false;
  std::string bytes = p.bytes + std::string(buf, (size_t)n);
  memset(buf, 0, (size_t)n);
  std::string user, password, why;
  size_t used = 0;
  bool whole = zorv::ParseLoginFrame(bytes, &user, &password, &used, &why) != zorv::FrameState::kIncomplete;
  bytes.assign(bytes.size(), '\0');  // the password leaves no copy
  password.assign(password.size(), '\0');
  return whole;
}

int Parent::NextTimeoutMs() const {
  if (logins_.empty() && refusing_.empty()) return -1;
  long long now = NowMs(), next = LLONG_MAX;
  for (const PendingLogin& p : logins_)
    next = std::min(next, p.refused ? p.answer_at : p.held ? p.check_at : p.deadline);
  for (const Refusing& r : refusing_) next = std::min(next, r.until);
  return next <= now ? 0 : (int)std::min(next - now, (long long)INT_MAX);
}

void Parent::Reap() {
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    auto it = workers_.find(pid);
    if (it == workers_.end()) continue;
    if (WIFEXITED(status))
      Log("worker %d ended with status %d", (int)pid, WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
      Log("worker %d ended by signal %d", (int)pid, WTERMSIG(status));
    close(it->second.cs);
    workers_.erase(it);
  }
}

void Parent::StopAll() {
  for (PendingLogin& l : logins_) close(l.fd);
  logins_.clear();
  for (Refusing& r : refusing_)
    if (r.fd >= 0) close(r.fd);
  refusing_.clear();
  for (auto& [pid, w] : workers_) kill(pid, SIGTERM);
  // Each worker's end wakes the wait (SIGCHLD through the signal
  // descriptor), so that the stop takes as long as the slowest worker, up
  // to kStopMs.  Other signals that come meanwhile are dropped: the stop
  // is under way.
  const long long until = NowMs() + kStopMs;
  for (Reap(); !workers_.empty(); Reap()) {
    const long long left = until - NowMs();
    if (left <= 0) break;
    struct pollfd p = {sigfd_, POLLIN, 0};
    int n = poll(&p, sigfd_ >= 0 ? 1 : 0, (int)std::min(left, 50LL));
    if (n > 0 && (p.revents & POLLIN)) {
      struct signalfd_siginfo si;
      if (read(sigfd_, &si, sizeof si) < 0 && errno != EINTR && errno != EAGAIN) break;
    }
  }
  for (auto& [pid, w] : workers_) {
    Log("worker %d did not end; killing it", (int)pid);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(w.cs);
  }
  workers_.clear();
}

int Parent::Run() {
  if (!Setup()) return 1;
  if (cfg_.record) {
    if (!Launch(-1, "record-level")) {
      StopAll();
      return 1;
    }
  } else {
    listenfd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)cfg_.port);
    int one = 1;
    setsockopt(listenfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (inet_pton(AF_INET, cfg_.bind.c_str(), &sa.sin_addr) != 1 ||
        bind(listenfd_, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 || listen(listenfd_, SOMAXCONN) != 0) {
      Error("cannot listen on %s:%d: %s", cfg_.bind.c_str(), cfg_.port, strerror(errno));
      return 1;
    }
    socklen_t len = sizeof sa;
    getsockname(listenfd_, reinterpret_cast<struct sockaddr*>(&sa), &len);
    Log("option block in shared memory segment %d; workers: %s", seg_.id(), cfg_.worker.c_str());
    printf("zorvsrv listening on %s:%d\n", cfg_.bind.c_str(), ntohs(sa.sin_port));
    fflush(stdout);
  }
  for (;;) {
    std::vector<struct pollfd> p = {{sigfd_, POLLIN, 0}, {listenfd_, POLLIN, 0}};
    // A refused login waits for its answer only: not polled (its hang-up
    // would wake the loop again and again).
    const size_t nlogins = logins_.size(), nrefusing = refusing_.size();
    for (const PendingLogin& l : logins_) p.push_back({l.refused || l.held ? -1 : l.fd, POLLIN, 0});
    for (const Refusing& r : refusing_) p.push_back({r.fd, POLLIN, 0});
    int n = poll(p.data(), listenfd_ >= 0 ? p.size() : 1, NextTimeoutMs());
    if (n < 0) {
      if (errno == EINTR) continue;
      Log("poll: %s", strerror(errno));
      break;
    }
    if (p[0].revents & POLLIN) {
      struct signalfd_siginfo si;
      if (read(sigfd_, &si, sizeof si) != (ssize_t)sizeof si) continue;
      if (si.ssi_signo == SIGCHLD) {
        Reap();
        if (cfg_.record && workers_.empty()) {
          Log("the record-level worker has ended");
          return 1;
        }
      } else {
        Log("stopping on signal %d", (int)si.ssi_signo);
        break;
      }
    }
    // New clients first, then the logins polled (the vector's order
    // matches the poll's; new ones are only appended).  A login may take a
    // while (its hash, its worker's start): the clients that came meanwhile
    // are taken after each, so that a refused one is answered at once.
    if (listenfd_ >= 0 && (p[1].revents & POLLIN)) AcceptWaiting();
    for (size_t i = 0; i < nlogins; ++i) {
      if (logins_[i].refused || logins_[i].held || !(p[2 + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (ReadLogin(&logins_[i])) {
        close(logins_[i].fd);  // the worker has its own copy, or the client has gone
        logins_[i].done = true;
      }
      if (listenfd_ >= 0) AcceptWaiting();
    }
    for (size_t i = 0; i < nrefusing; ++i)
      if ((p[2 + nlogins + i].revents & (POLLIN | POLLHUP | POLLERR)) && Drain(refusing_[i].fd)) {
        close(refusing_[i].fd);
        refusing_[i].fd = -1;
      }
    logins_.erase(std::remove_if(logins_.begin(), logins_.end(), [](const PendingLogin& l) { return l.done; }),
                  logins_.end());
    ExpireLogins();
  }
  StopAll();
  Log("stopped");
  return 0;
}

// The password for --add-user: asked twice on the terminal without echo, or
// one line of standard input.  False with a reason.
bool ReadPassword(const std::string& user, std::string* pw, std::string* why) {
  auto line = [](std::string* out) {
    out->clear();
    int c;
    while ((c = getchar()) != EOF && c != '\n') {
      if (out->size() > zorv::kLoginPasswordMax) continue;  // too long: refused below
      out->push_back((char)c);
    }
    if (!out->empty() && out->back() == '\r') out->pop_back();
    return c != EOF || !out->empty();
  };
  if (!isatty(STDIN_FILENO)) {
    if (!line(pw)) {
      *why = "no password on standard input";
      return false;
    }
    return true;
  }
  struct termios old;
  if (tcgetattr(STDIN_FILENO, &old) != 0) {
    *why = std::string("terminal: ") + strerror(errno);
    return false;
  }
  struct termios quiet = old;
  quiet.c_lflag &= ~(tcflag_t)ECHO;
  quiet.c_lflag |= ECHONL;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::string again;
  fprintf(stderr, "password of %s: ", user.c_str());
  bool ok = line(pw);
  if (ok) {
    fprintf(stderr, "the same again: ");
    ok = line(&again);
  }
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  if (!ok) {
    *why = "no password given";
    return false;
  }
  if (again != *pw) {
    *why = "the two passwords differ";
    return false;
  }
  return true;
}

int AddUser(const Config& c) {
  std::string pw, why;
  bool changed = false;
  if (!zorv::ValidUserName(c.add_user)) {
    fprintf(stderr, "zorvsrv: user name \"%s\": 1 to %zu letters, digits or _\n", c.add_user.c_str(),
            zorv::kUserNameMax);
    return 1;
  }
  if (!ReadPassword(c.add_user, &pw, &why) || !zorv::SetUserPassword(c.users, c.add_user, pw, &changed, &why)) {
    fprintf(stderr, "zorvsrv: %s\n", why.c_str());
    return 1;
  }
  pw.assign(pw.size(), '\0');
  if (changed)
    printf("zorvsrv: password of %s changed in %s\n", c.add_user.c_str(), c.users.c_str());
  else
    printf("zorvsrv: user %s added to %s\n", c.add_user.c_str(), c.users.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Config cfg = ParseArgs(argc, argv);
  if (!cfg.add_user.empty()) return AddUser(cfg);
  Parent parent(std::move(cfg));
  return parent.Run();
}
