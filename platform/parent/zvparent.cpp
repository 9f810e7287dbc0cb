// The parent stand-in's library: option segment, settings, worker start,
// port report, token and init packet.
#include "zvparent.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "hsfdmsg.h"
#include "op.h"
#include "zcrypt.h"

namespace zorv {

namespace {

// The cast to unsigned char matters: toupper is undefined for negative values, which a plain char
// above 127 can be.
std::string Upper(std::string s) {
  for (char& c : s) c = (char)toupper((unsigned char)c);
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string OpText(int32_t rc) {
  switch (rc) {
    case OP_UNKNOWN: return "unknown option";
    case OP_RANGE: return "value out of range";
    case OP_TOOLONG: return "value too long";
    case OP_NOBLOCK: return "no option block";
    default: return "option not set (" + std::to_string(rc) + ")";
  }
}

// Cuts first and pads after, so the result is exactly 8 bytes: "bob" gives "BOB" and five blanks,
// "longusername" gives "LONGUSER", and an empty name gives eight blanks. MakeToken copies 8 bytes
// from it without looking at the length.
std::string Blank8(const std::string& s) {
  std::string r = Upper(s.substr(0, 8));
  r.resize(8, ' ');
  return r;
}

}  // namespace

// Detaching is enough: Create has already marked the segment for removal, so it goes with the last
// detach. addr_ stays null when Create failed or was not called.
OptionSegment::~OptionSegment() {
  if (addr_) shmdt(addr_);
}

// id_ and addr_ are set together and only at the end, so after a failure id() is still -1 and
// block() still null.
bool OptionSegment::Create(std::string* err) {
  size_t size = (size_t)optini1();
  int id = shmget(IPC_PRIVATE, size, IPC_CREAT | IPC_EXCL | 0600);
  if (id < 0) {
    *err = std::string("shmget: ") + strerror(errno);
    return false;
  }
  void* addr = shmat(id, nullptr, 0);
  // Marked for removal at once: Linux lets processes attach a marked segment
  // by its id while anyone is still attached, and removes it with the last
  // detach, however the processes end.
  shmctl(id, IPC_RMID, nullptr);
  // shmat reports failure as -1, not as null. The removal mark is already set here, so a failed
  // attach leaves no segment behind.
  if (addr == (void*)-1) {
    *err = std::string("shmat: ") + strerror(errno);
    return false;
  }
  char* blk = static_cast<char*>(addr);
  if (optini2(blk) != 0 || optini3(blk) != 0) {
    shmdt(addr);
    *err = "option template check failed";
    return false;
  }
  id_ = id;
  addr_ = blk;
  return true;
}

// The block itself says what kind the option is, and a negative kind is an error code. The text is
// then converted to that kind's C type and stored through opsetop with the size of that type; text
// that does not convert returns early and the option is not touched.
bool SetOption(char* block, const std::string& name, const std::string& value, std::string* err) {
  int32_t kind = opqopt(block, name.c_str());
  if (kind < 0) {
    *err = name + ": " + OpText(kind);
    return false;
  }
  int32_t rc;
  switch (kind) {
    case OPT_BIN: {
      if (value.empty()) {
        rc = opbinst(block, name.c_str());
        break;
      }
      // Only the comparison uses the upper-case copy; the error message quotes the value as it was
      // given.
      std::string v = Upper(value);
      int32_t on;
      if (v == "YES" || v == "Y" || v == "1" || v == "ON" || v == "TRUE") {
        on = 1;
      } else if (v == "NO" || v == "N" || v == "0" || v == "OFF" || v == "FALSE") {
        on = 0;
      } else {
        *err = name + ": not a yes/no value: " + value;
        return false;
      }
      rc = opsetop(block, name.c_str(), &on, sizeof on);
      break;
    }
    case OPT_INT: {
      int32_t n = 0;
      // A leading minus sign is refused before isint is asked, and a non-zero result from isint
      // means the text did not convert.
      if (value.empty() || value[0] == '-' || isint(value.c_str(), &n) != 0) {
        *err = name + ": not a number: " + value;
        return false;
      }
      rc = opsetop(block, name.c_str(), &n, sizeof n);
      break;
    }
    case OPT_DBL: {
      double d = 0;
      if (value.empty() || value[0] == '-' || isdbl(value.c_str(), &d) != 0) {
        *err = name + ": not a number: " + value;
        return false;
      }
      rc = opsetop(block, name.c_str(), &d, sizeof d);
      break;
    }
    default:
      // Character values go with their length and without the closing NUL, so an empty value is
      // passed as length 0.
      rc = opsetop(block, name.c_str(), value.data(), (int32_t)value.size());
      break;
  }
  if (rc != 0) {
    *err = name + ": " + OpText(rc);
    return false;
  }
  return true;
}

bool ApplySetting(char* block, const std::string& setting, std::string* err) {
  // Only the first "=" splits, so "A=B=C" sets A to "B=C". Without one, eq is npos, substr takes
  // the whole text as the name, and the value is empty.
  size_t eq = setting.find('=');
  std::string name = Trim(setting.substr(0, eq));
  std::string value = eq == std::string::npos ? "" : Trim(setting.substr(eq + 1));
  if (name.empty()) {
    *err = "setting without a name: " + setting;
    return false;
  }
  return SetOption(block, name, value, err);
}

// Stops at the first bad line; settings from the lines before it stay in the block.
bool ApplySettingsFile(char* block, const std::string& path, std::string* err) {
  std::ifstream in(path);
  if (!in) {
    *err = path + ": cannot be read";
    return false;
  }
  std::string line;
  for (int lineno = 1; std::getline(in, line); ++lineno) {
    std::string t = Trim(line);
    // The "#" counts only as the first non-blank character; later in a line it is part of the
    // value. Skipped lines still advance lineno, so the reported number matches the file.
    if (t.empty() || t[0] == '#') continue;
    if (!ApplySetting(block, t, err)) {
      *err = path + ":" + std::to_string(lineno) + ": " + *err;
      return false;
    }
  }
  return true;
}

std::vector<std::string> WorkerArgs(const WorkerStart& w) {
  std::vector<std::string> args = {w.program,
                                   std::to_string(w.shmid),
                                   "0",
                                   std::to_string(w.cs),
                                   std::to_string(w.cs_zul),
                                   std::to_string(w.maxconn),
                                   "0",
                                   "0"};
  for (const std::string& a : w.optional) args.push_back(a);
  return args;
}

void MakeProgramVectors(const ProgramStart& p, ProgramVectors* v) {
  v->args = p.argv;
  // Pointers are taken only once the vector of strings is complete, here and for envs below,
  // because a growing vector moves its strings and would leave earlier pointers dangling.
  for (std::string& a : v->args) v->argv.push_back(a.data());
  v->argv.push_back(nullptr);
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // Names are compared whole, up to the "=": with "A=2" in p.env, an inherited "A=1" is dropped
    // and "AB=3" stays.
    for (const std::string& o : p.env) replaced = replaced || o.substr(0, o.find('=')) == name;
    if (!replaced) v->envs.push_back(entry);
  }
  for (const std::string& o : p.env) v->envs.push_back(o);
  for (std::string& e : v->envs) v->envp.push_back(e.data());
  v->envp.push_back(nullptr);
}

// A pid means only that the fork worked. When the death signal cannot be set up or execve fails,
// the child ends with status 127, which the caller sees by waiting for it.
pid_t StartProgram(const ProgramStart& p, std::string* err) {
  if (p.argv.empty()) {
    *err = "no program";
    return -1;
  }
  // Everything the child needs is made before fork: the parent may have
  // threads, so the child calls only async-signal-safe functions.
  ProgramVectors v;
  MakeProgramVectors(p, &v);
  const std::vector<int>& keep = p.keep;
  const pid_t starter = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    *err = std::string("fork: ") + strerror(errno);
    return -1;
  }
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    // The signal mask and ignored signals survive execve, so both are reset here, before the new
    // program starts.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    // The starter may have gone before the request took hold.
    if (p.end_signal != 0 && (prctl(PR_SET_PDEATHSIG, p.end_signal) != 0 || getppid() != starter)) _exit(127);
    if (p.stdout_fd >= 0) {
      dup2(p.stdout_fd, 1);
      dup2(p.stdout_fd, 2);
    }
    // Comes after the stdout_fd step, which points 1 and 2 at the same place, so that a separate
    // stderr_fd wins for 2.
    if (p.stderr_fd >= 0) dup2(p.stderr_fd, 2);
    // Clears close-on-exec in the child alone; the parent's descriptors keep their flags. Negative
    // entries, such as cs_zul of a record-level server, are skipped.
    for (int fd : keep)
      if (fd >= 0) fcntl(fd, F_SETFD, 0);
    execve(v.argv[0], v.argv.data(), v.envp.data());
    // _exit rather than exit, so that the child does not flush stdio buffers copied from the
    // parent or run its exit handlers.
    _exit(127);
  }
  return pid;
}

ProgramStart WorkerProgram(const WorkerStart& w) {
  ProgramStart p;
  p.argv = WorkerArgs(w);
  p.keep = {w.cs, w.cs_zul};
  p.stdout_fd = w.stdout_fd;
  p.env = w.env;
  // The key includes the "=", so a longer name that merely begins the same way does not count as
  // given.
  auto given = [&](const char* name) {
    if (getenv(name)) return true;
    std::string key = std::string(name) + "=";
    for (const std::string& e : w.env)
      if (e.compare(0, key.size(), key) == 0) return true;
    return false;
  };
  if (!given("ENGINEPATH")) {
    // "bin/ryxobase" gives "bin"; a program without a slash gives an empty string, resolved below
    // as the current directory. If realpath fails, ENGINEPATH is left unset.
    std::string dir = w.program.substr(0, w.program.rfind('/') == std::string::npos ? 0 : w.program.rfind('/'));
    char real[PATH_MAX];
    if (realpath(dir.empty() ? "." : dir.c_str(), real)) p.env.push_back(std::string("ENGINEPATH=") + real + "/engines");
  }
  if (!given("ENGINELIST")) p.env.push_back("ENGINELIST=ZAVADIZ");
  return p;
}

pid_t StartWorker(const WorkerStart& w, std::string* err) { return StartProgram(WorkerProgram(w), err); }

bool ReadPortReport(int cs, int timeout_ms, int* oport, int* rlport, std::string* err) {
  struct pollfd p = {cs, POLLIN, 0};
  int n;
  do {
    n = poll(&p, 1, timeout_ms);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    *err = n == 0 ? "no port report in time" : std::string("poll: ") + strerror(errno);
    return false;
  }
  char buf[64];
  ssize_t got;
  do {
    // One byte of buf is held back for the NUL that sscanf needs. The report is parsed from this
    // single read.
    got = read(cs, buf, sizeof buf - 1);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    *err = got == 0 ? "worker closed the control socket" : std::string("read: ") + strerror(errno);
    return false;
  }
  buf[got] = '\0';
  if (sscanf(buf, "%d %d", oport, rlport) != 2) {
    *err = std::string("bad port report: ") + buf;
    return false;
  }
  return true;
}

PSTOKEN MakeToken(const std::string& user, const std::string& group, int special) {
  // The plain form {user 8, group 8, special byte}, enciphered in place by
  // the credential cipher into 28 bytes.
  PSTOKEN tok;
  // Zero-filled, so the bytes after the 17 that are set (8 + 8 + 1) have a fixed value before
  // enciphering.
  unsigned char buf[sizeof tok.tok] = {};
  memcpy(buf, Blank8(user).data(), 8);
  memcpy(buf + 8, Blank8(group).data(), 8);
  buf[16] = (unsigned char)special;
  zncrypt(buf, 17, (int)sizeof buf);
  memcpy(tok.tok, buf, sizeof buf);
  return tok;
}

// Offsets: length 0 to 3, token 4 to 31, user from 32. At most 8 user bytes are copied, ending at
// 39, so byte 40 stays zero and terminates even a full-length name.
std::string InitPacket(const PSTOKEN& token, const std::string& osuser) {
  std::string pkt(44, '\0');
  int32_t len = 44;
  memcpy(&pkt[0], &len, 4);  // host byte order, as the worker reads it
  memcpy(&pkt[4], token.tok, 28);
  memcpy(&pkt[32], osuser.data(), osuser.size() < 8 ? osuser.size() : 8);
  return pkt;
}

bool WriteAll(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t w = send(fd, p, len, MSG_NOSIGNAL);
    // send works only on sockets; for a pipe or a file it fails with ENOTSOCK and the same bytes
    // go through write. The EINTR test below then covers both calls.
    if (w < 0 && errno == ENOTSOCK) w = write(fd, p, len);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    len -= (size_t)w;
  }
  return true;
}

bool WriteAllPassing(int fd, const void* data, size_t len, int pass) {
  // A descriptor has to travel with at least one data byte, so with nothing to write it is not
  // passed.
  if (pass < 0 || len == 0) return WriteAll(fd, data, len);
  struct iovec iov;
  alignas(struct cmsghdr) char ctl[CMSG_SPACE(sizeof(int))];
  memset(ctl, 0, sizeof ctl);
  struct msghdr msg;
  // Has to come before CMSG_FIRSTHDR, which reads the control buffer's address and size out of
  // msg.
  hsfdmsg(&msg, &iov, const_cast<void*>(data), len, ctl, sizeof ctl);
  struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(c), &pass, sizeof pass);
  ssize_t w;
  do {
    w = sendmsg(fd, &msg, MSG_NOSIGNAL);
  } while (w < 0 && errno == EINTR);
  if (w <= 0) return false;
  // sendmsg may take only part of the data. The rest goes without control data, so the descriptor
  // is passed once: if 10 of 44 bytes went, WriteAll sends the other 34.
  return WriteAll(fd, static_cast<const char*>(data) + w, len - (size_t)w);
}

// The caller owns the descriptor. Given as cs_zul, it reaches the worker despite O_CLOEXEC,
// because StartProgram clears that flag in the child for the descriptors in keep.
int ClientStandIn(std::string* err) {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) *err = std::string("/dev/null: ") + strerror(errno);
  return fd;
}

}  // namespace zorv
