// Our stand-in for the parent server ZORVSRV, as a library: the option block
// in a System V segment, option settings by name, starting a worker with its
// command line, reading the worker's port report and building the init
// packet with a user token.  The program zorvsrv and the end-to-end tests
// use it.
//
// The worker's command line: program, shmid, "0", control socket, client
// socket (negative for the record-level server), connection limit, "0", "0",
// then the optional audit descriptor, access-control directory, core-file
// switch and SQL audit descriptor.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "vv.h"

namespace zorv {

// The option block in a System V segment.  The segment is marked for removal
// as soon as it is made: it lives while the parent (or a worker) is attached
// and can never be left behind.
class OptionSegment {
 public:
  OptionSegment() = default;
  ~OptionSegment();
  OptionSegment(const OptionSegment&) = delete;
  OptionSegment& operator=(const OptionSegment&) = delete;

  // Makes the segment with the template and the start-up defaults; false
  // with a reason in *err.
  bool Create(std::string* err);
  int id() const { return id_; }
  char* block() const { return addr_; }

 private:
  int id_ = -1;
  char* addr_ = nullptr;
};

// Sets one option of a block from its text: an integer as "64K", a double as
// "1.5M", a character value as it stands, a yes/no option as YES/NO (also
// Y/N, 1/0, ON/OFF, TRUE/FALSE).  An empty value sets a yes/no option in the
// sense of its spelling ("NOBYINDEX" turns BYINDEX off).  False with a reason.
bool SetOption(char* block, const std::string& name, const std::string& value, std::string* err);
// Applies one "NAME=VALUE" (or bare "NAME") setting.
bool ApplySetting(char* block, const std::string& setting, std::string* err);
// Applies a settings file: one setting a line; blank lines and lines that
// begin with "#" are skipped.  False with the file's line in the reason.
bool ApplySettingsFile(char* block, const std::string& path, std::string* err);

struct WorkerStart {
  std::string program;  // path of ryxobase or ryxobased
  int shmid = -1;
  int cs = -1;       // the worker's end of the control socket
  int cs_zul = -1;   // client socket; negative: record-level server
  int maxconn = 0;
  // Positions 8 to 11 when given (audit descriptor, access-control
  // directory, core-file switch, SQL audit descriptor), in order.
  std::vector<std::string> optional;
  // When set, the worker's standard output and error go there.
  int stdout_fd = -1;
  // "NAME=VALUE" entries added to (or replacing those of) the environment.
  std::vector<std::string> env;
};

// A program to start: its arguments (argv[0] the path), the descriptors that
// stay open in it besides 0, 1 and 2, where its standard output and error go
// (-1: unchanged), where its standard error goes instead (-1: with the
// output), and environment entries added or replaced.
struct ProgramStart {
  std::vector<std::string> argv;
  std::vector<int> keep;
  int stdout_fd = -1;
  int stderr_fd = -1;
  std::vector<std::string> env;
  // Non-zero: the signal the program gets when the thread that started it
  // ends (the test programs' servers and clients end with a killed test).
  int end_signal = 0;
};
// Starts the program with an empty signal mask and SIGPIPE at its default;
// its pid, or -1 with a reason.
pid_t StartProgram(const ProgramStart& p, std::string* err);
// The argument and environment vectors of a start, made before the child
// exists (the child only reads them): argv from p.argv; envp the process's
// environment with the entries p.env names left out, then p.env's.  The
// pointers point into args and envs: filled in place, not moved.
struct ProgramVectors {
  std::vector<std::string> args, envs;
  std::vector<char*> argv, envp;
};
void MakeProgramVectors(const ProgramStart& p, ProgramVectors* v);

// The worker's argument vector.
std::vector<std::string> WorkerArgs(const WorkerStart& w);
// The worker's start: its arguments, the descriptors it keeps, its output,
// and its environment with ENGINEPATH (the engines beside the program) and
// ENGINELIST defaulted when neither the process nor w.env gives them.
ProgramStart WorkerProgram(const WorkerStart& w);
// Starts the worker; its pid, or -1 with a reason.  Only cs, cs_zul and the
// standard descriptors reach the worker open.  The embedded default
// configuration of the table engines goes with it: ENGINEPATH the
// directory "engines" beside the worker program and ENGINELIST the
// server's own engine ZAVADIZ, each unless the environment or w.env
// already sets it.
pid_t StartWorker(const WorkerStart& w, std::string* err);

// Reads the "%d %d" port report from the control socket, waiting at most
// timeout_ms: true with both ports.
bool ReadPortReport(int cs, int timeout_ms, int* oport, int* rlport, std::string* err);

// A user token for 8-character user and group names (blank-padded, cut at
// 8) and a special byte.
PSTOKEN MakeToken(const std::string& user, const std::string& group, int special);
// The 44-byte init packet: length word 44, the token, the operating-system
// user (at most 8 characters and a NUL), zero padding.
std::string InitPacket(const PSTOKEN& token, const std::string& osuser);

// Writes all of `data`; false on an error (not on SIGPIPE).
bool WriteAll(int fd, const void* data, size_t len);
// The same on a unix-domain socket, with descriptor `pass` passed along with
// the first bytes (SCM_RIGHTS); a negative `pass` passes none.
bool WriteAllPassing(int fd, const void* data, size_t len, int pass);

// A worker started before its client's login is checked gets no client
// socket: argument 4 names a stand-in descriptor (/dev/null, read only),
// which keeps the worker in per-client mode and its descriptor number
// taken.  When the login is accepted, the client's socket goes with the
// init packet (WriteAllPassing) and takes the stand-in's place.  The
// stand-in, close-on-exec in this process: -1 with a reason.
int ClientStandIn(std::string* err);

}  // namespace zorv
