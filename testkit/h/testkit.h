// Test support: paths of the build and source trees, temporary directories,
// directory listings and captured standard output.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testkit {

// Directory of the build tree (programs, the msg/ copy).
std::string BuildDir();
// Directory of the source tree.
std::string SourceDir();

// Whether the module code the test programs run carries AddressSanitizer's
// checks.  A test's own sources carry them in every test tree; the optimized
// tree's module code (the users' build) does not.
bool ModulesUnderAddressSanitizer();

// Threads and server programs the test program has started (see
// test_main.cpp's check): NoteStarted counts one more, Started reads the
// count.
void NoteStarted();
long Started();

// The programs a test has started and not yet let go (testkit::Process),
// with their log files: the test main's watchdog prints the end of each
// log, and stops the programs, when a test runs too long.  NoteProgram
// returns the number that ForgetProgram takes.
struct RunningProgram {
  pid_t pid;
  std::string log;
};
int NoteProgram(pid_t pid, const std::string& log);
void ForgetProgram(int id);
std::vector<RunningProgram> RunningPrograms();

// A fault the test support finds outside an assertion (a program that
// left files in its TMPDIR): the test programs' main makes it a failure of
// the running test (SetFaultReport, which answers the one it replaces);
// elsewhere it goes to standard error.
using FaultReportFn = void (*)(const std::string& text);
void ReportFault(const std::string& text);
FaultReportFn SetFaultReport(FaultReportFn report);

// The names in a directory, sorted, without "." and ".." (none when it
// cannot be read).
std::vector<std::string> ListDir(const std::string& dir);

// A fresh directory under the temporary directory, removed with its
// contents when the object goes.  With `max_len`, for a path that must fit
// a field of that many characters: under /tmp when the temporary
// directory's own path leaves no room.
class TempDir {
 public:
  TempDir();
  explicit TempDir(size_t max_len);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file below the directory and returns its full path.
  std::string Write(const std::string& name, const std::string& contents) const;

 private:
  std::string path_;
};

// Sets the environment variable `name` to `value` (unsets it for nullptr)
// while the object lives, then puts back what was there.  Not for a test
// whose threads read the environment meanwhile.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Captures what the process writes on a descriptor (1 standard output, 2
// standard error) while the object lives.
class CaptureFd {
 public:
  explicit CaptureFd(int fd);
  ~CaptureFd();
  CaptureFd(const CaptureFd&) = delete;
  CaptureFd& operator=(const CaptureFd&) = delete;
  // Stops the capture (once) and returns what was written.
  std::string Finish();

 private:
  int fd_;
  int saved_ = -1;
  int file_ = -1;
  bool done_ = false;
  std::string text_;
};

class CaptureStdout : public CaptureFd {
 public:
  CaptureStdout() : CaptureFd(1) {}
};

class CaptureStderr : public CaptureFd {
 public:
  CaptureStderr() : CaptureFd(2) {}
};

}  // namespace testkit
