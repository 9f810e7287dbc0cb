#include "tkworker.h"

#include <argon2.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tkfile.h"
#include "zvlogin.h"

namespace testkit {

namespace {

constexpr int kPollStepMs = 10;

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

Process::~Process() {
  if (noted_) ForgetProgram(noted_);
  if (pid_ > 0 && !Reaped()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  } else if (pid_ > 0 && WIFEXITED(status_)) {
    CheckTmpDirEmpty();
  }
}

std::vector<std::string> Process::WithTmpDir(const std::vector<std::string>& env) {
  for (const std::string& e : env)
    if (e.rfind("TMPDIR=", 0) == 0) return env;
  std::vector<std::string> out = env;
  if (mkdir(TmpDir().c_str(), 0700) == 0 || errno == EEXIST) out.push_back("TMPDIR=" + TmpDir());
  return out;
}

void Process::CheckTmpDirEmpty() {
  std::vector<std::string> left;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(TmpDir(), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    left.push_back(it->path().string().substr(TmpDir().size() + 1));
  if (left.empty()) return;
  std::sort(left.begin(), left.end());
  std::string text = "process " + std::to_string(pid_) + " (" + name_ + ") ended leaving in its TMPDIR " +
                     TmpDir() + ":";
  for (const std::string& l : left) text += " " + l;
  ReportFault(text);
}

void Process::Adopt(pid_t pid) {
  pid_ = pid;
  if (pid > 0 && !noted_) noted_ = NoteProgram(pid, dir_.path() + "/log");
}

int Process::OpenLog() {
  return open((dir_.path() + "/log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

bool Process::Start(const std::vector<std::string>& argv, std::string* err, const std::vector<int>& keep,
                    const std::vector<std::string>& env) {
  int logfd = OpenLog();
  if (logfd < 0) {
    *err = "cannot make the log file";
    return false;
  }
  int errfd = -1;
  if (split_) {
    errfd = open((dir_.path() + "/err").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (errfd < 0) {
      close(logfd);
      *err = "cannot make the error file";
      return false;
    }
  }
  zorv::ProgramStart p;
  p.argv = argv;
  p.keep = keep;
  p.stdout_fd = logfd;
  p.stderr_fd = errfd;
  p.env = WithTmpDir(env);
  name_ = argv.empty() ? "" : argv[0];
  // A test killed (by its time limit, by hand) takes its programs with it:
  // a server left behind holds its port, files and processors.
  p.end_signal = SIGTERM;
  pid_t pid = SpawnProgram(p, err);
  if (pid > 0) NoteStarted();
  Adopt(pid);
  close(logfd);
  if (errfd >= 0) close(errfd);
  return pid_ > 0;
}

bool Process::Signal(int sig) { return pid_ > 0 && !Reaped() && kill(pid_, sig) == 0; }

bool Process::Reaped() {
  if (ended_) return true;
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    ended_ = true;
    status_ = status;
  }
  return ended_;
}

bool Process::WaitExit(int* status, int timeout_ms) {
  // The program's end wakes the wait through a process descriptor (a test
  // waits for thousands of clients and servers: a poll step each was
  // seconds of a run); where there is none, the wait polls.
  int pidfd = -1;
  if (pid_ > 0 && !ended_) pidfd = (int)syscall(SYS_pidfd_open, pid_, 0);
  const long long until = NowMs() + timeout_ms;
  bool ended;
  while (!(ended = Reaped())) {
    const long long left = until - NowMs();
    if (left <= 0) break;
    if (pidfd >= 0) {
      struct pollfd p = {pidfd, POLLIN, 0};
      poll(&p, 1, (int)(left < 1000 ? left : 1000));
    } else {
      usleep(kPollStepMs * 1000);
    }
  }
  if (pidfd >= 0) close(pidfd);
  if (!ended) return false;
  *status = status_;
  return true;
}

std::string Process::Log() const { return FileText(dir_.path() + "/log"); }

std::string Process::Err() const { return FileText(dir_.path() + "/err"); }

bool Process::WaitLog(const std::string& text, int timeout_ms) const {
  for (int waited = 0;; waited += kPollStepMs) {
    if (Log().find(text) != std::string::npos) return true;
    if (waited >= timeout_ms || ended_) return false;
    // A program that has ended writes no more: one last look is enough.
    siginfo_t si = {};
    if (pid_ > 0 && waitid(P_PID, (id_t)pid_, &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid_)
      return Log().find(text) != std::string::npos;
    usleep(kPollStepMs * 1000);
  }
}

bool Worker::Start(const WorkerOptions& opt, std::string* err) {
  if (!seg_.Create(err)) return false;
  for (const std::string& s : opt.settings)
    if (!zorv::ApplySetting(seg_.block(), s, err)) return false;
  int logfd = proc_.OpenLog();
  if (logfd < 0) {
    *err = "cannot make the log file";
    return false;
  }
  Socket theirs_cs, theirs_zul;
  if (!SocketPair(&control_, &theirs_cs) || (!opt.record && !SocketPair(&client_, &theirs_zul))) {
    close(logfd);
    *err = "socketpair failed";
    return false;
  }
  zorv::WorkerStart w;
  w.program = opt.program.empty() ? BuildDir() + "/ryxobase" : opt.program;
  w.shmid = opt.shmid == -2 ? seg_.id() : opt.shmid;
  w.cs = theirs_cs.fd();
  w.cs_zul = opt.record ? -1 : theirs_zul.fd();
  w.maxconn = opt.maxconn;
  w.optional = opt.optional;
  w.stdout_fd = logfd;
  w.env.push_back("RYXOBINDADDR=127.0.0.1");
  // A record-level worker started here has no parent and no users file:
  // its clients present their own tokens (testkit::RecordLevelLogin), which
  // only the setting CLIENTTOKEN=YES lets it take.  A test may say NO.
  if (opt.record) w.env.push_back("CLIENTTOKEN=YES");
  for (const std::string& e : opt.env) w.env.push_back(e);
  w.env = proc_.WithTmpDir(w.env);
  proc_.SetName(w.program);
  pid_t pid = SpawnWorker(w, err);
  close(logfd);
  proc_.Adopt(pid);
  return pid > 0;
}

bool Worker::ReadReport(int* oport, int* rlport, std::string* err) {
  return zorv::ReadPortReport(control_.fd(), kWorkerTimeoutMs, oport, rlport, err);
}

bool Worker::SendInit(const PSTOKEN& token, const std::string& osuser) {
  return control_.Write(zorv::InitPacket(token, osuser));
}

bool Worker::SendControl(const std::string& bytes) { return control_.Write(bytes); }

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

PSTOKEN TestToken(const std::string& user, const std::string& group, int special) {
  return zorv::MakeToken(user, group, special);
}

std::string TestTokenHex(const std::string& user, const std::string& group, int special) {
  PSTOKEN tok = TestToken(user, group, special);
  std::string hex;
  char b[3];
  for (unsigned char c : tok.tok) {
    snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  return hex;
}

// The test users' hashes are cheap to check (Argon2id with 64 KiB and one
// pass; the stored hash carries its cost, and the login reads it from
// there): the end-to-end tests log in thousands of times, and at the
// installation's cost the password checks alone took a large share of
// their processor time.  The login path is the one users take; the tests of
// the cost itself make users with `zorvsrv --add-user`.
static std::string CheapHash(const std::string& user, const std::string& password) {
  constexpr uint32_t kTime = 1, kMemoryKib = 64, kLanes = 1, kHashLen = 32;
  std::string salt = "ryxotest-" + user;
  std::vector<char> out(argon2_encodedlen(kTime, kMemoryKib, kLanes, (uint32_t)salt.size(), kHashLen, Argon2_id));
  if (argon2id_hash_encoded(kTime, kMemoryKib, kLanes, password.data(), password.size(), salt.data(), salt.size(),
                            kHashLen, out.data(), out.size()) != ARGON2_OK)
    return "";
  return out.data();
}

const std::string& ParentUsersFile() {
  static TempDir dir;
  static const std::string path = [] {
    std::string p = dir.path() + "/zorvsrv.users";
    std::string text = "# zorvsrv users of the tests\n";
    for (const char* user : {kParentUser, "mallory"}) text += std::string(user) + ":" + CheapHash(user, kParentPassword) + "\n";
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size())
      fprintf(stderr, "testkit: the test users file %s cannot be written: %s\n", p.c_str(), strerror(errno));
    if (fd >= 0) close(fd);
    return p;
  }();
  return path;
}

std::vector<std::string> ParentLoginArgs() { return {"--users", ParentUsersFile(), "--login-delay", "20"}; }

bool ConnectParent(Socket* s, int port, const std::string& user, const std::string& password, std::string* why) {
  std::string reason;
  ProxyAck ack;
  bool ok = s->ConnectLoopback(port) && OpenSession(*s, user, password, &ack, &reason) == LoginOutcome::kAccepted;
  if (why) *why = ok ? "" : reason.empty() ? "no connection" : reason;
  return ok;
}

BusyPort::BusyPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) == 0 && listen(fd_, 1) == 0 &&
      getsockname(fd_, reinterpret_cast<struct sockaddr*>(&sa), &len) == 0)
    port_ = ntohs(sa.sin_port);
}

BusyPort::~BusyPort() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace testkit

// ---------------------------------------------------------- starting programs
//
// SpawnProgram and SpawnWorker (see tkworker.h).  The child shares the
// starter's memory until its exec (CLONE_VM with CLONE_VFORK: the starting
// thread waits meanwhile), on a stack of its own.
// It must not touch anything the starter's threads or the sanitizers'
// run-time keep: it runs code built without sanitizer hooks and calls the
// kernel directly (no C library wrapper, no errno, no allocation), and no
// handler of the program's runs in it (every signal is blocked across the
// start; the child puts each handled signal back to its default before it
// unblocks them).  The system call is made here too: ThreadSanitizer's
// wrapper of the C library's clone treats every clone as a fork and would
// redo its fork bookkeeping in the shared memory.
extern char** environ;

#if defined(__clang__)
#define TK_BARE __attribute__((disable_sanitizer_instrumentation, noinline))
#else
#define TK_BARE __attribute__((no_sanitize_address, no_sanitize_undefined, noinline))
#endif

namespace testkit {

namespace spawn {

// What the child needs, all made before the start.
struct Child {
  char* const* argv;
  char* const* envp;
  int stdout_fd;
  int stderr_fd;
  const int* keep;
  size_t nkeep;
  int end_signal;
  pid_t starter;
};

// The kernel's sigaction (not the C library's).
struct KernelSigaction {
  void* handler;
  unsigned long flags;
  void* restorer;
  uint64_t mask;
};

constexpr size_t kChildStack = 64 * 1024;

TK_BARE long Sys(long n, long a = 0, long b = 0, long c = 0, long d = 0) {
  long ret;
  register long r10 asm("r10") = d;
  asm volatile("syscall" : "=a"(ret) : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
  return ret;
}

// The child: the same steps as zorv::StartProgram's child, then the exec;
// status 127 when something fails.
TK_BARE int ChildMain(void* p) {
  const Child* c = static_cast<const Child*>(p);
  // Handlers go back to their defaults (SIGPIPE's too, ignored or not):
  // none of the starter's may run on this memory.
  for (long sig = 1; sig < 65; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    KernelSigaction old;
    if (Sys(SYS_rt_sigaction, sig, 0, (long)&old, 8) != 0) continue;
    if (sig == SIGPIPE || (old.handler != (void*)SIG_DFL && old.handler != (void*)SIG_IGN)) {
      KernelSigaction dfl = {(void*)SIG_DFL, 0, nullptr, 0};
      Sys(SYS_rt_sigaction, sig, (long)&dfl, 0, 8);
    }
  }
  // The starter may have gone before the request took hold.
  if (c->end_signal != 0 &&
      (Sys(SYS_prctl, PR_SET_PDEATHSIG, c->end_signal) != 0 || Sys(SYS_getppid) != c->starter))
    Sys(SYS_exit_group, 127);
  if (c->stdout_fd >= 0) {
    Sys(SYS_dup2, c->stdout_fd, 1);
    Sys(SYS_dup2, c->stdout_fd, 2);
  }
  if (c->stderr_fd >= 0) Sys(SYS_dup2, c->stderr_fd, 2);
  for (size_t i = 0; i < c->nkeep; ++i)
    if (c->keep[i] >= 0) Sys(SYS_fcntl, c->keep[i], F_SETFD, 0);
  uint64_t none = 0;
  Sys(SYS_rt_sigprocmask, SIG_SETMASK, (long)&none, 0, 8);
  Sys(SYS_execve, (long)c->argv[0], (long)c->argv, (long)c->envp);
  Sys(SYS_exit_group, 127);
  return 127;
}

// clone(2) with the child running fn(arg) on the stack that ends at `top`
// (16-byte aligned) and leaving with exit(2); the parent gets the child's
// pid or -errno.
TK_BARE long Clone(unsigned long flags, void* top, int (*fn)(void*), void* arg) {
  void** sp = static_cast<void**>(top) - 2;
  sp[0] = reinterpret_cast<void*>(fn);
  sp[1] = arg;
  long ret;
  register long r10 asm("r10") = 0;
  register long r8 asm("r8") = 0;
  asm volatile(
      "syscall\n\t"
      "test %%rax, %%rax\n\t"
      "jnz 1f\n\t"
      "xor %%ebp, %%ebp\n\t"
      "pop %%rax\n\t"
      "pop %%rdi\n\t"
      "call *%%rax\n\t"
      "mov %%eax, %%edi\n\t"
      "mov %[exit], %%eax\n\t"
      "syscall\n\t"
      "hlt\n"
      "1:\n\t"
      : "=a"(ret)
      : "a"((long)SYS_clone), "D"(flags), "S"(sp), "d"(0L), "r"(r10), "r"(r8), [exit] "i"(SYS_exit)
      : "rcx", "r11", "memory");
  return ret;
}

}  // namespace spawn

using spawn::Child;

pid_t SpawnProgram(const zorv::ProgramStart& p, std::string* err) {
  if (p.argv.empty()) {
    *err = "no program";
    return -1;
  }
  zorv::ProgramVectors v;
  zorv::MakeProgramVectors(p, &v);
  Child c = {v.argv.data(), v.envp.data(), p.stdout_fd, p.stderr_fd, p.keep.data(), p.keep.size(), p.end_signal, getpid()};

  void* stack = mmap(nullptr, spawn::kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    *err = std::string("mmap of the child's stack: ") + strerror(errno);
    return -1;
  }
  sigset_t all, was;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &was);
  long pid = spawn::Clone(CLONE_VM | CLONE_VFORK | SIGCHLD, static_cast<char*>(stack) + spawn::kChildStack, spawn::ChildMain, &c);
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
  munmap(stack, spawn::kChildStack);
  if (pid < 0) {
    *err = std::string("clone: ") + strerror((int)-pid);
    return -1;
  }
  return (pid_t)pid;
}

pid_t SpawnWorker(const zorv::WorkerStart& w, std::string* err) { return SpawnProgram(zorv::WorkerProgram(w), err); }

}  // namespace testkit
