// The client's progress notes (see progress.h).
// threads: Watch runs a thread of its own while a statement runs.
#include "progress.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace progress {

double Seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

namespace {
void WriteAll(int fd, const std::string& s) {
  size_t at = 0;
  while (at < s.size()) {
    ssize_t n = write(fd, s.data() + at, s.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += (size_t)n;
  }
}
}  // namespace

Line::Line(int fd) : fd_(fd), on_(isatty(fd) == 1) {}

void Line::Show(const std::string& text) {
  if (!on_) return;
  // Blanks over what a longer text before left on the line.
  std::string s = "\r" + text;
  if (shown_ > text.size()) s += std::string(shown_ - text.size(), ' ') + "\r" + text;
  WriteAll(fd_, s);
  shown_ = text.size();
}

void Line::Clear() {
  if (!on_ || shown_ == 0) return;
  WriteAll(fd_, "\r" + std::string(shown_, ' ') + "\r");
  shown_ = 0;
}

void Line::End(const std::string& text) {
  if (!on_) return;
  Show(text);
  WriteAll(fd_, "\n");
  shown_ = 0;
}

Watch::Watch(double after, int fd) : after_(after), line_(fd) {}

Watch::~Watch() { Stop(); }

std::string Watch::Text(double secs, int64_t rows) {
  std::string s = "running for " + std::to_string((long long)secs) + " s";
  if (rows > 0) s += ", " + std::to_string((long long)rows) + (rows == 1 ? " row" : " rows") + " so far";
  return s;
}

void Watch::Start(double t0, double quiet) {
  Stop();
  rows_ = 0;
  if (!line_.on()) return;
  stop_ = false;
  // The thread takes no Ctrl-C: the shell's handler acts for the thread
  // that waits on the server.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  th_ = std::thread([this, t0, quiet] { Run(t0, quiet); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void Watch::Stop() {
  if (!th_.joinable()) return;
  {
    std::lock_guard<std::mutex> g(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  th_.join();
  line_.Clear();
}

void Watch::Run(double t0, double quiet) {
  int64_t seen = 0;
  std::unique_lock<std::mutex> g(mu_);
  for (;;) {
    const double now = Seconds();
    const int64_t n = rows_.load(std::memory_order_relaxed);
    if (n != seen) {  // rows came: the note goes
      seen = n;
      quiet = now;
      line_.Clear();
    } else if (now - quiet >= after_) {
      line_.Show(Text(now - t0, n));
    }
    // Wake at the next whole second of the elapsed time, or sooner while
    // the note is not due.
    double wait = 1.0 - (now - t0 - (double)(long long)(now - t0));
    if (now - quiet < after_ && quiet + after_ - now < wait) wait = quiet + after_ - now;
    if (cv_.wait_for(g, std::chrono::duration<double>(wait + 0.001), [this] { return stop_; })) return;
  }
}

}  // namespace progress
