// zorvsrv: our stand-in for the parent server ZORVSRV.  It fills the option
// block in a System V segment, listens for clients and starts one worker per
// client connection (or one record-level worker), reads each worker's port
// report and sends it the init packet with the user's token.  It logs what it
// starts and ends; on SIGTERM or SIGINT it ends its workers and stops.
//
//   zorvsrv [--worker PATH] [--config FILE] [--set NAME=VALUE]...
//           [--bind ADDR] [--port N] [--record] [--maxconn N]
//           [--user NAME] [--group NAME] [--special N] [--workpath DIR]
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "zvparent.h"

namespace {

// How long a worker has for its port report, and to end after SIGTERM.
constexpr int kReportMs = 10000;
constexpr int kStopMs = 5000;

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

[[noreturn]] void Usage(const char* why) {
  fprintf(stderr,
          "zorvsrv: %s\n"
          "usage: zorvsrv [--worker PATH] [--config FILE] [--set NAME=VALUE]... [--bind ADDR]\n"
          "               [--port N] [--record] [--maxconn N] [--user NAME] [--group NAME]\n"
          "               [--special N] [--workpath DIR]\n",
          why);
  exit(2);
}

struct Config {
  std::string worker;
  std::vector<std::string> files;
  std::vector<std::string> sets;
  std::string bind = "127.0.0.1";
  int port = 0;
  bool record = false;
  int maxconn = 100;
  std::string user;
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
    if (a == "--worker") c.worker = next();
    else if (a == "--config") c.files.push_back(next());
    else if (a == "--set") c.sets.push_back(next());
    else if (a == "--bind") c.bind = next();
    else if (a == "--port") c.port = atoi(next().c_str());
    else if (a == "--record") c.record = true;
    else if (a == "--maxconn") c.maxconn = atoi(next().c_str());
    else if (a == "--user") c.user = next();
    else if (a == "--group") c.group = next();
    else if (a == "--special") c.special = atoi(next().c_str());
    else if (a == "--workpath") c.workpath = next();
    else Usage(("unknown argument " + a).c_str());
  }
  if (c.user.empty()) {
    struct passwd* pw = getpwuid(getuid());
    c.user = pw ? pw->pw_name : "ryxo";
  }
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

class Parent {
 public:
  explicit Parent(Config cfg) : cfg_(std::move(cfg)) {}
  int Run();

 private:
  bool Setup();
  void StartRecordLevel();
  void AcceptClient();
  bool Launch(int cs_zul, const std::string& client);
  void Reap();
  void StopAll();

  Config cfg_;
  zorv::OptionSegment seg_;
  int listenfd_ = -1;
  int sigfd_ = -1;
  std::map<pid_t, Worker> workers_;
};

bool Parent::Setup() {
  std::string err;
  if (!seg_.Create(&err)) {
    Log("option block: %s", err.c_str());
    return false;
  }
  for (const std::string& f : cfg_.files)
    if (!zorv::ApplySettingsFile(seg_.block(), f, &err)) {
      Log("settings: %s", err.c_str());
      return false;
    }
  if (!cfg_.workpath.empty()) {
    mkdir(cfg_.workpath.c_str(), 0700);
    if (!zorv::SetOption(seg_.block(), "WORKPATH", cfg_.workpath, &err)) {
      Log("settings: %s", err.c_str());
      return false;
    }
  }
  for (const std::string& s : cfg_.sets)
    if (!zorv::ApplySetting(seg_.block(), s, &err)) {
      Log("settings: %s", err.c_str());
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
  return sigfd_ >= 0;
}

// Starts a worker for a client socket (negative: the record-level server),
// waits for its port report and, for a client, sends the init packet.
bool Parent::Launch(int cs_zul, const std::string& client) {
  int sp[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) {
    Log("socketpair: %s", strerror(errno));
    return false;
  }
  zorv::WorkerStart w;
  w.program = cfg_.worker;
  w.shmid = seg_.id();
  w.cs = sp[1];
  w.cs_zul = cs_zul;
  w.maxconn = cfg_.maxconn;
  // Workers bind their own ports on the parent's address unless told.
  if (!getenv("RYXOBINDADDR")) w.env.push_back("RYXOBINDADDR=" + cfg_.bind);
  std::string err;
  pid_t pid = zorv::StartWorker(w, &err);
  close(sp[1]);
  if (pid < 0) {
    Log("cannot start %s: %s", cfg_.worker.c_str(), err.c_str());
    close(sp[0]);
    return false;
  }
  workers_[pid] = Worker{sp[0], client};
  int oport = 0, rlport = 0;
  if (!zorv::ReadPortReport(sp[0], kReportMs, &oport, &rlport, &err)) {
    Log("worker %d: %s", (int)pid, err.c_str());
    kill(pid, SIGTERM);
    return false;
  }
  if (cs_zul < 0) {
    Log("record-level worker %d: operator port %d, listening on port %d", (int)pid, oport, rlport);
    printf("ryxobase record-level server listening on port %d\n", rlport);
    fflush(stdout);
    return true;
  }
  std::string pkt = zorv::InitPacket(zorv::MakeToken(cfg_.user, cfg_.group, cfg_.special), cfg_.user);
  if (!zorv::WriteAll(sp[0], pkt.data(), pkt.size())) {
    Log("worker %d: init packet not sent: %s", (int)pid, strerror(errno));
    kill(pid, SIGTERM);
    return false;
  }
  Log("worker %d started for client %s, operator port %d", (int)pid, client.c_str(), oport);
  return true;
}

void Parent::AcceptClient() {
  struct sockaddr_in ca;
  socklen_t len = sizeof ca;
  int fd = accept4(listenfd_, reinterpret_cast<struct sockaddr*>(&ca), &len, SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno != EINTR && errno != EAGAIN) Log("accept: %s", strerror(errno));
    return;
  }
  char addr[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &ca.sin_addr, addr, sizeof addr);
  std::string client = std::string(addr) + ":" + std::to_string(ntohs(ca.sin_port));
  Launch(fd, client);
  close(fd);  // the worker has its own copy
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
  for (auto& [pid, w] : workers_) kill(pid, SIGTERM);
  for (int waited = 0; !workers_.empty() && waited < kStopMs; waited += 50) {
    Reap();
    if (!workers_.empty()) usleep(50000);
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
    listenfd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)cfg_.port);
    int one = 1;
    setsockopt(listenfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (inet_pton(AF_INET, cfg_.bind.c_str(), &sa.sin_addr) != 1 ||
        bind(listenfd_, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 || listen(listenfd_, 64) != 0) {
      Log("cannot listen on %s:%d: %s", cfg_.bind.c_str(), cfg_.port, strerror(errno));
      return 1;
    }
    socklen_t len = sizeof sa;
    getsockname(listenfd_, reinterpret_cast<struct sockaddr*>(&sa), &len);
    Log("option block in shared memory segment %d; workers: %s", seg_.id(), cfg_.worker.c_str());
    printf("zorvsrv listening on %s:%d\n", cfg_.bind.c_str(), ntohs(sa.sin_port));
    fflush(stdout);
  }
  for (;;) {
    struct pollfd p[2] = {{sigfd_, POLLIN, 0}, {listenfd_, POLLIN, 0}};
    int n = poll(p, listenfd_ >= 0 ? 2 : 1, -1);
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
    if (listenfd_ >= 0 && (p[1].revents & POLLIN)) AcceptClient();
  }
  StopAll();
  Log("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Parent parent(ParseArgs(argc, argv));
  return parent.Run();
}
