// Shared steps of the end-to-end tests that go through the parent stand-in:
// starting zorvsrv with the real worker, running the command-line client
// against it, and the wire steps of a raw client connection (a request and
// its reply, the assign, the table open with its column and index replies);
// the fixture of a parent with a library that the client assigned.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tkworker.h"

namespace e2ekit {

// A run of the command-line client.
struct Ran {
  int code = -1;
  std::string out, err;
};

// The parent stand-in with the real worker, its users those of the test
// users file (testkit::ParentUsersFile), listening on a free port (its
// number in *port); `extra` arguments and `env` (NAME=VALUE, passed on to
// its workers) are added.
inline void StartParent(testkit::Process* p, const std::vector<std::string>& extra,
                        const std::vector<std::string>& env, int* port) {
  std::vector<std::string> argv = {testkit::BuildDir() + "/zorvsrv", "--worker", testkit::BuildDir() + "/ryxobase",
                                   "--port", "0"};
  for (const std::string& a : testkit::ParentLoginArgs()) argv.push_back(a);
  argv.insert(argv.end(), extra.begin(), extra.end());
  std::string why;
  ASSERT_TRUE(p->Start(argv, &why, {}, env)) << why;
  const std::string prefix = "zorvsrv listening on 127.0.0.1:";
  ASSERT_TRUE(p->WaitLog(prefix)) << p->Log();
  std::string log = p->Log();
  *port = std::stoi(log.substr(log.find(prefix) + prefix.size()));
}

// The parent stand-in with one record-level worker for all clients (the
// users of the test users file): the port that worker listens on in *port;
// `env` (NAME=VALUE) is passed on to the worker.
inline void StartRecordParent(testkit::Process* p, int* port, const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {testkit::BuildDir() + "/zorvsrv", "--worker", testkit::BuildDir() + "/ryxobase",
                                   "--port", "0", "--record"};
  for (const std::string& a : testkit::ParentLoginArgs()) argv.push_back(a);
  std::string why;
  ASSERT_TRUE(p->Start(argv, &why, {}, env)) << why;
  const std::string prefix = "ryxobase record-level server listening on 127.0.0.1:";
  ASSERT_TRUE(p->WaitLog(prefix)) << p->Log();
  std::string log = p->Log();
  *port = std::stoi(log.substr(log.find(prefix) + prefix.size()));
}

// The result sets of a CSV run of `ryxoclient sql`, each without its
// heading line (empty lines part them), each row its line as printed.
inline std::vector<std::vector<std::string>> CsvSets(const std::string& out) {
  std::vector<std::vector<std::string>> sets;
  std::istringstream in(out);
  std::string line;
  bool heading = true;
  while (std::getline(in, line)) {
    if (line.empty()) {
      heading = true;
      continue;
    }
    if (heading) {
      sets.emplace_back();
      heading = false;
      continue;
    }
    sets.back().push_back(line);
  }
  return sets;
}

// A raw client connection to the parent at `port`, logged in as `user`
// and past the worker's acknowledgement.
inline void Connect(testkit::Socket* s, int port, const std::string& user = testkit::kParentUser) {
  std::string why;
  ASSERT_TRUE(testkit::ConnectParent(s, port, user, testkit::kParentPassword, &why)) << why;
}

// One run of the program `argv` with `vars` (NAME=VALUE) added to its
// environment, its standard error apart; a run longer than `timeout_ms`
// fails.
inline Ran RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& vars,
                      int timeout_ms = testkit::kWorkerTimeoutMs) {
  testkit::Process p;
  p.SplitStderr();
  Ran r;
  std::string why;
  if (!p.Start(argv, &why, {}, vars)) {
    ADD_FAILURE() << why;
    return r;
  }
  int status = 0;
  if (!p.WaitExit(&status, timeout_ms)) {
    ADD_FAILURE() << "the program did not end within " << timeout_ms << " ms";
    return r;
  }
  r.code = testkit::ExitCode(status);
  r.out = p.Log();
  r.err = p.Err();
  return r;
}

// One run of the client program against the parent at `port`, with its
// library file in the directory `state`, logged in as user "tester"; a run
// longer than `timeout_ms` fails.  With `piped` (a file), the client reads
// that file's bytes from a pipe on its standard input; `env` (NAME=VALUE)
// is added to its environment.
inline Ran RunClient(int port, const std::string& state, std::vector<std::string> args,
                     int timeout_ms = testkit::kWorkerTimeoutMs, const std::string& piped = "",
                     const std::vector<std::string>& env = {}) {
  args.insert(args.begin(), {testkit::BuildDir() + "/ryxoclient", "--port", std::to_string(port)});
  if (!piped.empty()) args.insert(args.begin(), {"/bin/sh", "-c", "cat \"$0\" | exec \"$@\"", piped});
  std::vector<std::string> vars = {"RYXOCLIENT_LIBS=" + state + "/libs", std::string("RYXO_USER=") + testkit::kParentUser,
                                   std::string("RYXO_PASSWORD=") + testkit::kParentPassword};
  vars.insert(vars.end(), env.begin(), env.end());
  return RunProgram(args, vars, timeout_ms);
}

// Starts the client program against the parent at `port` with its
// library file in `state`, logged in as RunClient's are, its standard
// error apart, and leaves it running (`keep`: descriptors it keeps open);
// false with a failure added.
inline bool StartClient(testkit::Process* c, int port, const std::string& state,
                        const std::vector<std::string>& args, const std::vector<int>& keep = {}) {
  c->SplitStderr();
  std::vector<std::string> argv = {testkit::BuildDir() + "/ryxoclient", "--port", std::to_string(port)};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string why;
  if (!c->Start(argv, &why, keep,
                {"RYXOCLIENT_LIBS=" + state + "/libs", std::string("RYXO_USER=") + testkit::kParentUser,
                 std::string("RYXO_PASSWORD=") + testkit::kParentPassword})) {
    ADD_FAILURE() << why;
    return false;
  }
  return true;
}

// Makes the empty file `path` (a test stop's arming file): false when it
// cannot be made.
inline bool Touch(const std::string& path) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  fclose(f);
  return true;
}

// The worker held by a test stop (RYXO_TEST_STOP): waits for the parent's
// log to hold `mark` (" RYXOBASE- Test stop at " and the stop's name, or
// part of it) past byte `before` of the log, and gives the process id the
// line names in *pid; false with a failure added.
inline bool StoppedWorker(testkit::Process& parent, size_t before, const std::string& mark, int* pid) {
  if (!parent.WaitLog(mark)) {
    ADD_FAILURE() << "no worker stopped\n" << parent.Log();
    return false;
  }
  const std::string log = parent.Log();
  const size_t at = log.find(mark, before);
  const size_t open = at == std::string::npos ? std::string::npos : log.rfind('(', at);
  if (open == std::string::npos) {
    ADD_FAILURE() << "no stop line past byte " << before << "\n" << log;
    return false;
  }
  *pid = std::stoi(log.substr(open + 1));
  return true;
}

// Sends one request (and `after`, bytes that follow it) and reads its
// reply, keep-alives skipped; identifier -2 when none came.
inline testkit::Reply Call(testkit::Socket& s, int32_t id, const std::string& body, const std::string& after = "") {
  testkit::Reply r;
  EXPECT_TRUE(s.Write(testkit::Request(id, body) + after));
  do {
    if (!testkit::ReadReply(s, &r)) {
      ADD_FAILURE() << "no reply to request " << id;
      r.hdr.id = -2;
      return r;
    }
  } while (testkit::IsKeepAlive(r.hdr));
  return r;
}

// Assigns library `name` over `dir` for `user` on a connection past its
// acknowledgement: the library's handle in *libid.
inline void Assign(testkit::Socket& s, const std::string& name, const std::string& dir, const std::string& user,
                   int32_t* libid) {
  testkit::AssignReq a;
  a.name = name;
  a.dir = dir;
  a.owner = a.user = user;
  testkit::Reply r = Call(s, 0, testkit::AssignBody(a));
  ASSERT_EQ(r.hdr.id, 0) << r.body;
  int32_t msglen = testkit::GetBE32(r.body, 0);
  ASSERT_GE(msglen, 0);
  ASSERT_GE(r.body.size(), 8u + (size_t)msglen);
  *libid = testkit::GetBE32(r.body, 4 + (size_t)msglen);
}

// An open table as its open reply describes it.
struct Opened {
  int32_t id = -1;
  int32_t obslen = 0;
  int32_t wirblk = 0;
  int32_t dport = 0;
};

// Opens table `name` of library `libid` in `mode` and reads its column and
// index replies.
inline void OpenTable(testkit::Socket& s, int32_t libid, const std::string& name, int32_t mode,
                      const std::string& user, Opened* t) {
  testkit::OpenReq o;
  o.libid = libid;
  o.name = name;
  o.mode = mode;
  o.user = user;
  testkit::Reply r = Call(s, 8, testkit::OpenBody(o));
  ASSERT_NE(r.hdr.id, 16) << r.body;
  int32_t msglen = testkit::GetBE32(r.body, 0);
  ASSERT_GE(msglen, 0);
  size_t off = 4 + (size_t)msglen;
  ASSERT_GE(r.body.size(), off + 36);
  t->id = testkit::GetBE32(r.body, off);
  t->obslen = testkit::GetBE32(r.body, off + 12);
  t->wirblk = testkit::GetBE32(r.body, off + 16);
  t->dport = testkit::GetBE32(r.body, off + 24);
  int32_t nvar = testkit::GetBE32(r.body, off + 28), nix = testkit::GetBE32(r.body, off + 32);
  ASSERT_TRUE(nvar >= 0 && nix >= 0 && nvar + nix < 1000);
  ASSERT_TRUE(s.Write(std::string(1, '\0')));
  for (int32_t k = 0; k < nvar + nix; ++k) {
    do {
      ASSERT_TRUE(testkit::ReadReply(s, &r));
    } while (testkit::IsKeepAlive(r.hdr));
  }
}

// The table's data connection, past its acknowledgement byte.
inline void DataConnection(const Opened& t, testkit::Socket* d) {
  ASSERT_TRUE(d->ConnectLoopback(t.dport));
  unsigned char b = 0;
  ASSERT_TRUE(testkit::ReadAckByte(*d, &b));
}

// The pids of a process's children (the processes it started, by any of
// its threads, and has not yet reaped).
inline std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  for (const std::string& t : testkit::ListDir(dir)) {
    std::ifstream in(dir + "/" + t + "/children");
    pid_t c;
    while (in >> c) out.push_back(c);
  }
  return out;
}

// Whether `s` holds `what`.
inline bool Has(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

// The fixture of the tests that drive the real worker through the client
// program: the parent stand-in started with a work directory of its own,
// and library `lib_` assigned over the test's data directory by the
// client.  A test class that needs more of the parent overrides SetUp and
// calls Start with its arguments.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start()); }
  // `extra` arguments after --workpath, `env` (NAME=VALUE) passed on to
  // the workers.
  void Start(const std::vector<std::string>& extra = {},
             const std::vector<std::string>& env = {"SQLROWTRACE=NO"}) {
    std::vector<std::string> args = {"--workpath", work_.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_NO_FATAL_FAILURE(StartParent(&parent_, args, env, &port_));
    started_ = true;
    Ran r = Client({"assign", lib_, data_.path()});
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  }
  void TearDown() override {
    if (!started_) return;
    ASSERT_TRUE(parent_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
  }
  Ran Client(std::vector<std::string> args, int timeout_ms = testkit::kWorkerTimeoutMs) {
    return RunClient(port_, state_.path(), std::move(args), timeout_ms);
  }
  // A script of `ryxoclient sql` over the library, answers as CSV; it
  // stops at its first error unless `stop_on_error_` is false.
  Ran Sql(const std::string& text) {
    std::vector<std::string> args = {"sql", lib_, "--csv"};
    if (stop_on_error_) args.push_back("--stop-on-error");
    args.insert(args.end(), {"-c", text});
    return Client(std::move(args));
  }
  // Runs the `ours` statement of every case in one script for each mode (a
  // text put before them, e.g. "reset nocodegen;"), and compares each
  // result set in order with `oracle`'s rows for the case's `sqlite`
  // statement; with `need_rows`, SQLite's side must select some.  SQLite
  // answers each case once, before the modes: its rows do not depend on
  // ours.
  template <class Case, class Oracle>
  void CompareInModes(Oracle& oracle, const std::vector<Case>& cases, const std::vector<std::string>& modes,
                      const std::string& before = "", bool need_rows = false) {
    std::vector<std::vector<std::string>> wants;
    for (const Case& c : cases) {
      wants.push_back(oracle.CsvRows(c.sqlite));
      if (need_rows) {
        EXPECT_FALSE(wants.back().empty()) << c.sqlite;
      }
    }
    for (const std::string& mode : modes) {
      std::string script = before + mode;
      for (const Case& c : cases) script += std::string(c.ours) + ";\n";
      Ran r = Sql(script);
      SCOPED_TRACE("mode \"" + before + mode + "\"");
      EXPECT_EQ(r.code, 0) << r.err;
      const std::vector<std::vector<std::string>> sets = CsvSets(r.out);
      ASSERT_EQ(sets.size(), cases.size()) << r.out << r.err;
      for (size_t k = 0; k < cases.size(); ++k) EXPECT_EQ(sets[k], wants[k]) << cases[k].ours << "\n" << r.err;
    }
  }
  // The file the test stop of the workers' environment (RYXO_TEST_STOP=
  // NAME@Arm()) waits for: made by ArmStop, so that only the next worker
  // to reach the stop stops.
  std::string Arm() const { return state_.path() + "/arm"; }
  bool ArmStop() const { return Touch(Arm()); }
  // The names of the library directory's files, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    if (DIR* d = opendir(data_.path().c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
      }
      closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += x + " ";
    return s;
  }
  // The library's files whose names begin with `prefix`, with their path.
  std::vector<std::string> Files(const std::string& prefix) const {
    std::vector<std::string> out;
    DIR* d = opendir(data_.path().c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.compare(0, prefix.size(), prefix) == 0) out.push_back(data_.path() + "/" + n);
    }
    closedir(d);
    return out;
  }

  testkit::TempDir work_, state_, data_;
  testkit::Process parent_;
  int port_ = 0;
  std::string lib_ = "shop";
  bool stop_on_error_ = true;
  bool started_ = false;
};

// The fixture of the tests that speak the wire protocol themselves: the
// parent (its logins timed out after a second) with library `lib_`
// assigned, table T of columns ID (number) and NAMES (5 characters)
// loaded with the rows of a CSV text (a heading line first), and a raw
// client connection `s_` past its acknowledgement.
class WireTest : public LibraryTest {
 protected:
  void StartWithTable(const std::string& csv) {
    ASSERT_NO_FATAL_FAILURE(Start({"--login-timeout", "1000"}, {}));
    Ran r = Client({"create", lib_ + ".t", "id:num:8", "names:char:5"});
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
    r = Client({"load", lib_ + ".t", data_.Write("t.csv", csv)});
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
    ASSERT_NO_FATAL_FAILURE(Connect(&s_, port_));
  }

  testkit::Socket s_;
};

// A parent the test starts itself (with arguments of its own), which must
// end cleanly (status 0) when it is stopped at the test's end.
class ParentTest : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& extra) { ASSERT_NO_FATAL_FAILURE(StartParent(&parent_, extra, {}, &port_)); }
  void TearDown() override {
    if (port_ == 0) return;
    ASSERT_TRUE(parent_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
    EXPECT_EQ(testkit::ExitCode(status), 0) << parent_.Log();
  }

  testkit::Process parent_;
  int port_ = 0;
};

// The same with TMPDOMAIN set in the option block to a directory of the
// test's own (`dom_`: the option holds 32 characters at most, so under a
// long TMPDIR it is made in /tmp), so that query rewrites make their
// temporary tables there.
class DomainTest : public LibraryTest {
 protected:
  void SetUp() override {
    ASSERT_LE(dom_.path().size(), 32u);
    ASSERT_NO_FATAL_FAILURE(Start({"--set", "TMPDOMAIN=" + dom_.path()}));
  }

  testkit::TempDir dom_{32};
};

}  // namespace e2ekit
