// main of every test program: the catalog is found in the source tree unless
// MSGPATH says otherwise.
//
// Outside the ThreadSanitizer build, main also checks that every test that
// starts a thread or one of the server's programs lives in a file marked as
// running threads (a line starting "// threads:"): only those files are
// built and run again under ThreadSanitizer (tests/CMakeLists.txt), so a
// test that started threads from an unmarked file would escape the thread
// checks.  Such a test fails the program, naming the file.
//
// In every build a watchdog ends the program when one test runs longer than
// RYXO_TEST_LIMIT seconds (default 300, 600 under ThreadSanitizer: below
// CTest's time-out of a whole test program, so that the program's own
// output says what hung; 0 turns the watchdog off).  It prints the test's
// full name, how long it has run and the last lines of the logs of the
// programs the test started (servers, clients), stops those programs and
// ends the test program with status 1.
//
// RYXO_TEST_TIMES=FILE has each test's wall and processor times written to
// FILE (see TestTimes): where a test's time goes, waiting or working.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qvmain.h"
#include "testkit.h"
#include "tkmix.h"


#ifndef TESTKIT_TSAN

namespace testkit {
// The program's test files marked as running threads, paths from the top
// of the source tree; written by CMake for each test program.
extern const char* const kThreadFiles[];
}  // namespace testkit

// Every thread the program starts (its own, GoogleTest's, the modules' and
// those of modules loaded at run time, which bind to the program's exported
// symbol) is counted on its way to the next definition: AddressSanitizer's,
// then the C library's.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (!next) return EAGAIN;
  testkit::NoteStarted();
  return next(thread, attr, start, arg);
}

namespace {

// Whether `file` (a test's file as its compiler saw it: a path through the
// batch directory) is one of the marked files.
bool Marked(const char* file) {
  if (!file) return false;
  std::string f(file);
  for (const char* const* m = testkit::kThreadFiles; *m; ++m) {
    std::string tail = std::string("/") + *m;
    if (f == *m || (f.size() > tail.size() && f.compare(f.size() - tail.size(), tail.size(), tail) == 0)) return true;
  }
  return false;
}

// Watches the count between the events of the run; a change is put on the
// test (or test suite) that was running.
class ThreadCheck : public ::testing::EmptyTestEventListener {
 public:
  void OnTestSuiteStart(const ::testing::TestSuite&) override { last_ = testkit::Started(); }
  void OnTestStart(const ::testing::TestInfo& t) override { Charge(t); }
  void OnTestEnd(const ::testing::TestInfo& t) override { Charge(t); }
  void OnTestSuiteEnd(const ::testing::TestSuite& s) override {
    if (s.total_test_count() > 0) Charge(*s.GetTestInfo(0));
  }
  // The unmarked files that started threads, one line each; empty when none.
  std::string Report() const {
    std::string out;
    for (const std::string& line : found_) out += line + "\n";
    return out;
  }

 private:
  void Charge(const ::testing::TestInfo& t) {
    long now = testkit::Started();
    if (now != last_ && !Marked(t.file()))
      found_.insert(std::string(t.file()) + ": " + t.test_suite_name() + "." + t.name());
    last_ = now;
  }
  long last_ = 0;
  std::set<std::string> found_;
};

}  // namespace

#endif  // TESTKIT_TSAN

namespace {

#ifdef TESTKIT_TSAN
constexpr long kDefaultLimitS = 600;
#else
constexpr long kDefaultLimitS = 300;
#endif
// Lines of each program's log that a watchdog report shows.
constexpr size_t kLogTailLines = 40;

// The last `lines` lines of the file at `path` (at most its last 64 KiB).
std::string Tail(const std::string& path, size_t lines) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "(no log)\n";
  off_t end = lseek(fd, 0, SEEK_END);
  off_t from = end > 65536 ? end - 65536 : 0;
  std::string text(static_cast<size_t>(end - from > 0 ? end - from : 0), '\0');
  ssize_t got = text.empty() ? 0 : pread(fd, text.data(), text.size(), from);
  close(fd);
  text.resize(got > 0 ? (size_t)got : 0);
  if (!text.empty() && text.back() != '\n') text += '\n';
  size_t pos = text.size(), seen = 0;
  while (pos > 0 && seen <= lines) {
    pos = text.rfind('\n', pos - 1);
    if (pos == std::string::npos) {
      pos = 0;
      break;
    }
    ++seen;
  }
  return pos == 0 ? text : text.substr(pos + 1);
}

// Watches the running test from a thread of its own (see the top of the
// file).  Its report goes to a copy of the standard error the program began
// with: a test may be capturing the current one (testkit::CaptureFd).
class Watchdog : public ::testing::EmptyTestEventListener {
 public:
  explicit Watchdog(long limit_s) : limit_s_(limit_s), out_(fcntl(2, F_DUPFD_CLOEXEC, 3)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Watchdog() override {
    Stop();
    if (out_ >= 0) close(out_);
  }
  void OnTestStart(const ::testing::TestInfo& t) override {
    std::lock_guard<std::mutex> hold(lock_);
    name_ = std::string(t.test_suite_name()) + "." + t.name();
    began_ = std::chrono::steady_clock::now();
    running_ = true;
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard<std::mutex> hold(lock_);
    running_ = false;
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!stop_) {
      wake_.wait_for(hold, std::chrono::seconds(1));
      if (stop_ || !running_) continue;
      auto ran = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began_);
      if (ran.count() >= limit_s_) Fire(name_, ran.count());
    }
  }

  // The report, then the end of the program (never returns).
  [[noreturn]] void Fire(const std::string& name, long ran_s) {
    std::vector<testkit::RunningProgram> progs = testkit::RunningPrograms();
    std::string out = "\n[ WATCHDOG ] " + name + " has run for " + std::to_string(ran_s) + " s, over the limit of " +
                      std::to_string(limit_s_) + " s (RYXO_TEST_LIMIT): the test program ends here.\n";
    for (const testkit::RunningProgram& p : progs)
      out += "[ WATCHDOG ] the last lines of the log of process " + std::to_string(p.pid) + " started by " + name +
             " (" + p.log + "):\n" + Tail(p.log, kLogTailLines);
    if (progs.empty()) out += "[ WATCHDOG ] " + name + " has no program of its own running.\n";
    Write(out);
    // The test's programs go with it: zorvsrv stops its workers on SIGTERM;
    // what is left after a moment is killed.
    for (const testkit::RunningProgram& p : progs) kill(p.pid, SIGTERM);
    for (int i = 0; i < 20; ++i) {
      bool left = false;
      for (const testkit::RunningProgram& p : progs) left |= waitpid(p.pid, nullptr, WNOHANG) == 0;
      if (!left) break;
      usleep(100 * 1000);
    }
    for (const testkit::RunningProgram& p : progs) kill(p.pid, SIGKILL);
    // Their directories (the log's) go too: the program ends without the
    // test's fixtures, which would have removed them.
    for (const testkit::RunningProgram& p : progs) {
      waitpid(p.pid, nullptr, 0);
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::path(p.log).parent_path(), ec);
    }
    _exit(1);
  }

  void Write(const std::string& text) {
    int fd = out_ >= 0 ? out_ : 2;
    for (size_t done = 0; done < text.size();) {
      ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += (size_t)n;
    }
  }

  const long limit_s_;
  const int out_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::string name_;
  std::chrono::steady_clock::time_point began_;
  bool running_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// RYXO_TEST_TIMES=FILE appends a line per test to FILE: its full name, its
// wall time, the processor time of the test program's own threads and that
// of the programs it started and reaped (servers, clients), in seconds, and
// the number of threads and programs it started (testkit::Started; under
// ThreadSanitizer, where no thread is counted, the programs only).  A test
// whose wall time is far above both times spends it waiting.
class TestTimes : public ::testing::EmptyTestEventListener {
 public:
  explicit TestTimes(const char* path) : out_(fopen(path, "ae")) {}
  ~TestTimes() override {
    if (out_) fclose(out_);
  }
  void OnTestStart(const ::testing::TestInfo&) override {
    began_ = std::chrono::steady_clock::now();
    self_ = Cpu(RUSAGE_SELF);
    children_ = Cpu(RUSAGE_CHILDREN);
    started_ = testkit::Started();
  }
  void OnTestEnd(const ::testing::TestInfo& t) override {
    if (!out_) return;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    fprintf(out_, "%s.%s %.3f %.3f %.3f %ld\n", t.test_suite_name(), t.name(), wall, Cpu(RUSAGE_SELF) - self_,
            Cpu(RUSAGE_CHILDREN) - children_, testkit::Started() - started_);
    fflush(out_);
  }

 private:
  static double Cpu(int who) {
    struct rusage u = {};
    getrusage(who, &u);
    return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  FILE* out_;
  std::chrono::steady_clock::time_point began_;
  double self_ = 0, children_ = 0;
  long started_ = 0;
};

// RYXO_TEST_LIMIT in seconds, else the default; 0 for none.
long WatchdogLimit() {
  const char* env = getenv("RYXO_TEST_LIMIT");
  if (!env || !*env) return kDefaultLimitS;
  char* end = nullptr;
  long v = strtol(env, &end, 10);
  if (*end != '\0' || v < 0) {
    fprintf(stderr, "RYXO_TEST_LIMIT=%s is not a number of seconds: the default %ld s holds\n", env, kDefaultLimitS);
    return kDefaultLimitS;
  }
  return v;
}

// A fault the test support found (testkit::ReportFault): a failure of the
// running test, or, between tests, a line on standard error and the
// program's failure.
bool fault_between_tests = false;
void FaultReport(const std::string& text) {
  if (::testing::UnitTest::GetInstance()->current_test_info()) {
    ADD_FAILURE() << text;
    return;
  }
  fprintf(stderr, "testkit: %s\n", text.c_str());
  fault_between_tests = true;
}

// Runs the tests, with the check on threads outside ThreadSanitizer: their
// status.
int RunTests() {
#ifndef TESTKIT_TSAN
  auto* check = new ThreadCheck;  // owned by GoogleTest's listener list
  ::testing::UnitTest::GetInstance()->listeners().Append(check);
  int rc = RUN_ALL_TESTS();
  std::string found = check->Report();
  if (!found.empty()) {
    fprintf(stderr,
            "These tests start threads or server programs, but their files are not marked as running\n"
            "threads, so ThreadSanitizer would not run them: add a line starting \"// threads:\" to\n"
            "each file (tests/CMakeLists.txt).\n%s",
            found.c_str());
    return 1;
  }
  return rc;
#else
  return RUN_ALL_TESTS();
#endif
}

}  // namespace

int main(int argc, char** argv) {
  std::string msg = testkit::SourceDir() + "/msg";
  setenv("MSGPATH", msg.c_str(), 0);
  setenv("RYXO_BUILD_DIR", testkit::BuildDir().c_str(), 0);
#ifdef TESTKIT_TSAN
  // ThreadSanitizer makes a process that ends with threads still running
  // sleep a second first (atexit_sleep_ms), so that late threads may race
  // with the exit.  Workers and servers end so, from another thread or a
  // signal, and the tests start and stop thousands of them (and death
  // tests' children): the second each was most of the waiting in the
  // ThreadSanitizer run.  The programs this one starts inherit no sleep
  // unless TSAN_OPTIONS asks for one (a later setting wins); this program
  // read its options at its start and keeps the second at its own end,
  // where the threads of the modules it drives may still run.
  const char* tsan = getenv("TSAN_OPTIONS");
  std::string child_tsan = std::string("atexit_sleep_ms=0") + (tsan && *tsan ? std::string(":") + tsan : "");
  setenv("TSAN_OPTIONS", child_tsan.c_str(), 1);
#endif
  // The request core's hooks in the layers below it, as the worker's
  // start-up registers them.
  qvhooks();
  ::testing::InitGoogleTest(&argc, argv);
  // The watchdog's thread starts before the first test, so that the check
  // on threads charges it to none.  It is stopped before main returns, and
  // left alone (owned by GoogleTest's listener list) after that.
  Watchdog* watchdog = nullptr;
  if (long limit = WatchdogLimit(); limit > 0) {
    watchdog = new Watchdog(limit);
    ::testing::UnitTest::GetInstance()->listeners().Append(watchdog);
  }
  if (const char* times = getenv("RYXO_TEST_TIMES"); times && *times)
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestTimes(times));
  testkit::SetFaultReport(FaultReport);
  int rc = RunTests();
  if (watchdog) watchdog->Stop();
  return rc != 0 ? rc : fault_between_tests ? 1 : 0;
}
