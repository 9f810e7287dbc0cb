/*
 * Gives tests their common tools: directory and file reading, a count and a table of started
 * programs, a replaceable fault reporter, and objects that undo in their destructors what they did
 * to the disk, the environment or a descriptor. The count and the reporter are atomics and the
 * table sits behind a mutex, so threads can share them. ScopedEnv and CaptureFd change state of
 * the whole process, so nested ones must end in reverse order.
 */
#include "testkit.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "tkdirs.h"
#include "tkfile.h"

namespace testkit {

// A directory that cannot be opened gives the same empty list as an empty one. Names are sorted
// because readdir promises no order.
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

std::string FileText(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
  close(fd);
  return out;
}

std::string BuildDir() {
  const char* env = getenv("RYXO_BUILD_DIR");
  return env && *env ? env : tkdirs::Build();
}

std::string SourceDir() { return tkdirs::Source(); }

bool ModulesUnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

namespace {
std::atomic<long> started{0};
}  // namespace

void NoteStarted() { started.fetch_add(1, std::memory_order_relaxed); }
long Started() { return started.load(std::memory_order_relaxed); }

namespace {
// The running programs by number; the watchdog's thread reads them while
// tests add and drop theirs.
std::mutex programs_lock;
std::map<int, RunningProgram> programs;
int last_program = 0;
}  // namespace

int NoteProgram(pid_t pid, const std::string& log) {
  std::lock_guard<std::mutex> hold(programs_lock);
  // Numbers start at 1 and are not handed out again when a program is dropped, so a late
  // ForgetProgram cannot erase a newer entry.
  programs[++last_program] = RunningProgram{pid, log};
  return last_program;
}

void ForgetProgram(int id) {
  std::lock_guard<std::mutex> hold(programs_lock);
  programs.erase(id);
}

// Hands out a copy, so the caller can walk it without holding the lock.
std::vector<RunningProgram> RunningPrograms() {
  std::lock_guard<std::mutex> hold(programs_lock);
  std::vector<RunningProgram> out;
  for (const auto& [id, p] : programs) out.push_back(p);
  return out;
}

namespace {
std::atomic<FaultReportFn> fault_report{nullptr};
}  // namespace

FaultReportFn SetFaultReport(FaultReportFn report) { return fault_report.exchange(report); }

void ReportFault(const std::string& text) {
  // Loaded once into a local: a concurrent SetFaultReport(nullptr) cannot slip in between the test
  // and the call.
  if (auto* report = fault_report.load()) return report(text);
  fprintf(stderr, "testkit: %s\n", text.c_str());
}

TempDir::TempDir() : TempDir(std::string::npos) {}

TempDir::TempDir(size_t max_len) {
  const std::string leaf = "/ryxotest.XXXXXX";
  std::string tmpl = std::filesystem::temp_directory_path().string() + leaf;
  // The limit counts the whole path, leaf included; the fallback is 20 bytes long.
  if (tmpl.size() > max_len) tmpl = "/tmp" + leaf;
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& contents) const {
  std::string full = path_ + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  std::ofstream out(full, std::ios::binary);
  out << contents;
  return full;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = getenv(name)) {
    had_ = true;
    old_ = old;
  }
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

CaptureFd::CaptureFd(int fd) : fd_(fd) {
  // Text still buffered belongs to the old target, so it must go out before the descriptor is
  // switched.
  fflush(fd == 2 ? stderr : stdout);
  char name[] = "/tmp/ryxocap.XXXXXX";
  file_ = mkstemp(name);
  if (file_ < 0) throw std::runtime_error("mkstemp failed");
  unlink(name);
  saved_ = dup(fd_);
  dup2(file_, fd_);
}

std::string CaptureFd::Finish() {
  // A second call, the destructor's included, returns the kept text and leaves the closed
  // descriptors alone.
  if (done_) return text_;
  done_ = true;
  fflush(fd_ == 2 ? stderr : stdout);
  dup2(saved_, fd_);
  close(saved_);
  off_t end = lseek(file_, 0, SEEK_END);
  text_.resize(static_cast<size_t>(end > 0 ? end : 0));
  if (end > 0 && pread(file_, text_.data(), text_.size(), 0) < 0) text_.clear();
  close(file_);
  return text_;
}

CaptureFd::~CaptureFd() { Finish(); }

}  // namespace testkit
