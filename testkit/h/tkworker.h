// End-to-end harness: starts the real worker program the way the parent does
// (through the parent stand-in's library): the option block in a System V
// segment, a socketpair for the control socket and one for the client socket
// (or a negative client socket for the record-level server), the port report,
// the init packet.  The worker binds its ports on 127.0.0.1.  Its standard
// output and error go to a file that the test reads.  The worker is killed
// and reaped when the object goes; the segment is already marked for
// removal when made, so nothing is left behind even when a test fails.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "testkit.h"
#include "tklogin.h"
#include "tkwire.h"
#include "vv.h"
#include "zvparent.h"

namespace testkit {

// How long the harness waits for the worker: its report, its end, a log
// line, a client's run.  Only a hang reaches it: on a machine busy with
// other work (a load of 40 to 50 on 6 processors) a sanitizer build's worker
// gets an eighth of a processor, and a run of a few seconds of its own takes
// over 20 s (a 200,000-value IN list did).
constexpr int kWorkerTimeoutMs = 120000;

struct WorkerOptions {
  bool record = false;                    // negative client socket
  std::string program;                    // default: BuildDir()/ryxobase
  std::vector<std::string> settings;      // "NAME=VALUE" in the option block
  std::vector<std::string> optional;      // command-line positions 8 to 11
  std::vector<std::string> env;           // extra "NAME=VALUE" environment
  int shmid = -2;                         // -2: the harness's segment; else passed as is
  int maxconn = 10;
};

// Starting the programs a test runs without copying the test program.
//
// A test program under the sanitizers maps a great deal of memory (the
// sanitizers' shadow and bookkeeping, the allocator's quarantine), and
// fork copied its page tables for every server and client a test started,
// only for the exec to throw them away: a twentieth of the sanitizer
// tests' processor time.  These start the program as zorv::StartProgram
// and zorv::StartWorker do (the same arguments, environment, descriptors,
// signal mask and dispositions, end signal), but the child shares the
// test program's memory until its exec.
// zorv::StartProgram's start: the program's pid, or -1 with a reason.
pid_t SpawnProgram(const zorv::ProgramStart& p, std::string* err);
// zorv::StartWorker's start (its engine settings included).
pid_t SpawnWorker(const zorv::WorkerStart& w, std::string* err);

// A child program whose standard output and error go to a log file of its
// own; killed (SIGKILL) and reaped when the object goes.  Its temporary
// directory (TMPDIR, unless the test's environment entries name one) is a
// directory of the object's own, removed with whatever a killed program
// left there; a program that ended on its own (also on SIGTERM) must have
// removed what it made there, or the test fails, naming the files.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts the program; `keep` descriptors stay open in it.
  bool Start(const std::vector<std::string>& argv, std::string* err, const std::vector<int>& keep = {},
             const std::vector<std::string>& env = {});
  // Before Start: the program's standard error goes to a file of its own
  // (Err) instead of the log.
  void SplitStderr() { split_ = true; }
  // The log file's descriptor for a program started elsewhere (close it
  // after the start), and taking that program over.
  int OpenLog();
  void Adopt(pid_t pid);
  void SetName(const std::string& name) { name_ = name; }

  pid_t pid() const { return pid_; }
  // The program's TMPDIR (see above).
  std::string TmpDir() const { return dir_.path() + "/tmp"; }
  // `env` with TMPDIR=TmpDir() unless it names a TMPDIR; the directory is
  // made.  For programs started here and elsewhere (Worker).
  std::vector<std::string> WithTmpDir(const std::vector<std::string>& env);
  bool Signal(int sig);
  // Waits for the program to end: true with its wait status.
  bool WaitExit(int* status, int timeout_ms = kWorkerTimeoutMs);
  // Everything the program wrote so far (only its standard output after
  // SplitStderr).
  std::string Log() const;
  // What it wrote on standard error after SplitStderr.
  std::string Err() const;
  // Waits until the log holds `text`; false when it does not come in time or
  // the program ends without writing it.
  bool WaitLog(const std::string& text, int timeout_ms = kWorkerTimeoutMs) const;

 private:
  // Reaps the program when it has ended; true once it has.
  bool Reaped();
  // After a normal end: a failure of the running test naming what the
  // program left in its TMPDIR.
  void CheckTmpDirEmpty();

  TempDir dir_;
  pid_t pid_ = -1;
  int noted_ = 0;  // its number among the running programs (NoteProgram)
  bool ended_ = false;
  int status_ = 0;
  bool split_ = false;
  std::string name_;  // the program's path, for the messages
};

class Worker {
 public:
  // Makes the segment and the sockets and starts the program; false with a
  // reason.
  bool Start(const WorkerOptions& opt, std::string* err);
  // The "%d %d" report: the operator port and the record-level port (-1 in
  // per-client mode).
  bool ReadReport(int* oport, int* rlport, std::string* err);
  // The parent's init packet (per-client mode) for a token and an
  // operating-system user.
  bool SendInit(const PSTOKEN& token, const std::string& osuser);
  // Raw bytes on the control socket (bad-input tests).
  bool SendControl(const std::string& bytes);

  Socket& client() { return client_; }    // our end of the client socket
  Socket& control() { return control_; }  // our end of the control socket
  char* block() const { return seg_.block(); }

  pid_t pid() const { return proc_.pid(); }
  std::string TmpDir() const { return proc_.TmpDir(); }
  bool Signal(int sig) { return proc_.Signal(sig); }
  bool WaitExit(int* status, int timeout_ms = kWorkerTimeoutMs) { return proc_.WaitExit(status, timeout_ms); }
  std::string Log() const { return proc_.Log(); }
  bool WaitLog(const std::string& text, int timeout_ms = kWorkerTimeoutMs) const {
    return proc_.WaitLog(text, timeout_ms);
  }

 private:
  zorv::OptionSegment seg_;
  Socket client_;
  Socket control_;
  Process proc_;  // goes first, while the sockets are still open
};

// The worker's exit status, or -1 when it did not exit normally.
int ExitCode(int status);

// A token made the parent's way.
PSTOKEN TestToken(const std::string& user = "tester", const std::string& group = "staff", int special = 0);
// The same token in hexadecimal, as an engine's TOKEN option spells it.
std::string TestTokenHex(const std::string& user, const std::string& group = "staff", int special = 0);

// The parent stand-in zorvsrv of the tests: its users "tester" and
// "mallory", both with the password kParentPassword, in a users file made on
// first use (mode 0600, in a directory that lives as long as the test
// program).
constexpr const char* kParentUser = "tester";
constexpr const char* kParentPassword = "Sesame-7731";
const std::string& ParentUsersFile();
// zorvsrv's arguments for that file, with a short refusal delay.
std::vector<std::string> ParentLoginArgs();
// A client of zorvsrv at `port`: connected, logged in and acknowledged by
// its worker; false with the reason in *why when given.
bool ConnectParent(Socket* s, int port, const std::string& user = kParentUser,
                   const std::string& password = kParentPassword, std::string* why = nullptr);

// A loopback port that is listening now (so that nobody else may bind it),
// held while the object lives.
class BusyPort {
 public:
  BusyPort();
  ~BusyPort();
  BusyPort(const BusyPort&) = delete;
  BusyPort& operator=(const BusyPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace testkit
