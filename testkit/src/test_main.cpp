// main of every test program: the catalog is found in the source tree unless
// MSGPATH says otherwise.
//
// Outside the ThreadSanitizer build, main also checks that every test that
// starts a thread or one of the server's programs lives in a file marked as
// running threads (a line starting "// threads:"): only those files are
// built and run again under ThreadSanitizer (tests/CMakeLists.txt), so a
// test that started threads from an unmarked file would escape the thread
// checks.  Such a test fails the program, naming the file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "qvmain.h"
#include "testkit.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RYXO_TEST_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define RYXO_TEST_TSAN 1
#endif

#ifndef RYXO_TEST_TSAN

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

#endif  // RYXO_TEST_TSAN

int main(int argc, char** argv) {
  std::string msg = testkit::SourceDir() + "/msg";
  setenv("MSGPATH", msg.c_str(), 0);
  setenv("RYXO_BUILD_DIR", testkit::BuildDir().c_str(), 0);
  // The request core's hooks in the layers below it, as the worker's
  // start-up registers them.
  qvhooks();
  ::testing::InitGoogleTest(&argc, argv);
#ifndef RYXO_TEST_TSAN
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
