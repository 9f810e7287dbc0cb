// Shared steps of the end-to-end tests of the command-line client on a
// pseudo-terminal: the program started on one, what it writes, keys sent
// to it; and the one worker of the parent stand-in.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace e2ekit {

// The one worker of the parent, once the workers of earlier clients have
// ended; -1 when there is not exactly one.
inline pid_t TheWorker(pid_t parent) {
  for (int t = 0; t < 20000; t += 10) {
    std::vector<pid_t> w = Children(parent);
    if (w.size() == 1) return w[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// A program on a pseudo-terminal: what it writes, and keys sent to it.
class Pty {
 public:
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    struct winsize ws = {};
    ws.ws_row = 40;
    ws.ws_col = 200;
    pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      unsetenv("RYXO_PASSWORD");
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> a;
      for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      execv(a[0], a.data());
      _exit(127);
    }
    return true;
  }
  ~Pty() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  void Send(const std::string& s) { ASSERT_EQ(write(fd_, s.data(), s.size()), (ssize_t)s.size()); }
  // Reads until `what` appears after `from` (the text so far kept in
  // text()); false when it does not within the time.
  bool WaitFor(const std::string& what, size_t from = 0, int ms = 60000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (text_.find(what, from) == std::string::npos) {
      int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                     .count();
      if (left <= 0) return false;
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char b[4096];
      ssize_t n = read(fd_, b, sizeof b);
      if (n <= 0) return text_.find(what, from) != std::string::npos;
      text_.append(b, (size_t)n);
    }
    return true;
  }
  const std::string& text() const { return text_; }
  pid_t pid() const { return pid_; }
  // Ctrl-D at the prompt once the line editor reads keys, and the exit
  // status once the shell ends (it says goodbye to the server first, which
  // on a loaded machine can take a while); a key lost all the same is
  // pressed again, as a person would.
  bool Leave(int* status) {
    for (int tries = 0; tries < 6; ++tries) {
      Editing();
      Send("\x04");
      if (Wait(status, 15000)) return true;
    }
    return false;
  }
  // Waits (at most `ms`) until the program reads keys with the terminal out
  // of canonical mode, as the line editor does at its prompt.  A Ctrl-D
  // that arrives while the terminal is still canonical (the prompt is
  // printed before the editor switches modes) is taken by the terminal as
  // an end of file, which the switch turns into a plain byte: the key is lost.
  bool Editing(int ms = 10000) {
    const char* name = ptsname(fd_);
    int s = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (s < 0) return false;
    bool raw = false;
    for (int t = 0; t < ms && !raw; t += 10) {
      struct termios tio;
      raw = tcgetattr(s, &tio) == 0 && !(tio.c_lflag & ICANON);
      if (!raw) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(s);
    return raw;
  }
  // The exit status, once the program ends.
  bool Wait(int* status, int ms = 30000) {
    for (int t = 0; t < ms; t += 10) {
      char b[4096];
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) {
        ssize_t n = read(fd_, b, sizeof b);
        if (n > 0) text_.append(b, (size_t)n);
      }
      if (waitpid(pid_, status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string text_;
};

}  // namespace e2ekit
