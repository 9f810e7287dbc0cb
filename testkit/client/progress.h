// A progress note of the command-line client on standard error: one line,
// written over in place while a long piece of work goes on (a load's rows
// and rate, a SQL statement's elapsed time), and erased or ended when the
// work is done.  Only on a terminal: on a file or a pipe nothing is
// written.
// threads: the watch of a running statement is a thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace progress {

// Seconds of the monotonic clock.
double Seconds();

// The line itself.  Not for use from two threads at once.
class Line {
 public:
  // fd: where the note goes (standard error); shown only on a terminal.
  explicit Line(int fd = 2);
  bool on() const { return on_; }
  // Writes `text` over what the line showed.
  void Show(const std::string& text);
  // Erases what the line shows (the cursor back at its start).
  void Clear();
  // Writes `text` over the line and ends it with a line feed: the note
  // stays.
  void End(const std::string& text);

 private:
  int fd_;
  bool on_;
  size_t shown_ = 0;  // characters on the line now
};

// The note of a statement that is running: after `after` seconds with
// nothing arrived it shows the elapsed time ("running for 5 s"), with the
// rows counted so far when there are any, once a second; rows that arrive
// erase it, and so does Stop.  Its thread takes no signals.
class Watch {
 public:
  explicit Watch(double after = 2.0, int fd = 2);
  ~Watch();
  // Starts watching a statement that began at `t0` (Seconds()) and has
  // had nothing since `quiet` (t0, or when rows last came).
  void Start(double t0, double quiet);
  // Stops watching; the note is erased.
  void Stop();
  // Rows so far (0 while none came): set by the thread that reads them.
  std::atomic<int64_t>& rows() { return rows_; }
  // The note's text for `secs` elapsed and `rows` so far.
  static std::string Text(double secs, int64_t rows);

 private:
  void Run(double t0, double quiet);
  double after_;
  Line line_;
  std::atomic<int64_t> rows_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread th_;
};

}  // namespace progress
