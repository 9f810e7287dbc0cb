// Shared by the programs that send SQL through the worker's SQL requests:
// the real worker started the parent's way (the test kit's harness),
// greeted as `user`, with one SQL connection over a directory; the worker
// asked to end and waited for when the object goes.
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tksql.h"
#include "tkdirs.h"
#include "tkwire.h"
#include "tkworker.h"
#include "vsmain.h"

namespace vs {

class SqlWorker {
 public:
  // `who` names the program in failure messages; `wait_ms` bounds every
  // wait for the worker; `defopt` is the connection's libref option text.
  SqlWorker(const std::string& dir, const char* user, const char* who, int wait_ms, const char* defopt = "")
      : who_(who), wait_ms_(wait_ms) {
    std::string err;
    // The worker finds its message catalog (the texts of its errors) in
    // the source tree unless MSGPATH says otherwise, as under the tests.
    setenv("MSGPATH", (std::string(tkdirs::Source()) + "/msg").c_str(), 0);
    testkit::WorkerOptions o;
    if (!w_.Start(o, &err)) Fail("%s: worker did not start: %s", who, err.c_str());
    int oport = 0, rlport = 0;
    if (!w_.ReadReport(&oport, &rlport, &err)) Fail("%s: no report: %s %s", who, err.c_str(), w_.Log().c_str());
    if (!w_.SendInit(testkit::TestToken(user, "staff"), user)) Fail("%s: init not sent", who);
    std::string ack;
    if (!w_.client().ReadExact(60, &ack)) Fail("%s: no greeting: %s", who, w_.Log().c_str());
    testkit::SqlClient sql(w_.client(), wait_ms);
    testkit::SqlConnectReq c;
    c.dom = dir;
    c.user = user;
    c.defopt = defopt;
    testkit::SqlConnectReply cr;
    if (!sql.Connect(c, &cr) || cr.status() != 0)
      Fail("%s: SQL connect: %s 0x%x %s\n%s", who, cr.why.c_str(), (unsigned)cr.status(), cr.log.c_str(),
           w_.Log().c_str());
    con_ = cr.sqlid;
  }
  ~SqlWorker() {
    w_.client().Close();
    int status = 0;
    w_.WaitExit(&status, wait_ms_);
  }
  SqlWorker(const SqlWorker&) = delete;
  SqlWorker& operator=(const SqlWorker&) = delete;

  testkit::Worker& worker() { return w_; }
  int32_t con() const { return con_; }
  const char* who() const { return who_; }

 private:
  const char* who_;
  int wait_ms_;
  testkit::Worker w_;
  int32_t con_ = 0;
};

// Calls `fire` once, from a thread of its own, when `seconds` pass before
// the object goes (never when `seconds` is 0).
class Watchdog {
 public:
  Watchdog(double seconds, std::function<void()> fire) {
    if (seconds <= 0) return;
    t_ = std::thread([this, seconds, fire = std::move(fire)] {
      std::unique_lock<std::mutex> l(m_);
      const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
      if (cv_.wait_until(l, until, [this] { return done_; })) return;
      fired_ = true;
      fire();
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> l(m_);
      done_ = true;
    }
    cv_.notify_all();
    if (t_.joinable()) t_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  bool fired() {
    std::lock_guard<std::mutex> l(m_);
    return fired_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false, fired_ = false;
  std::thread t_;
};


// The CSV text gathered in *out written to standard output once it passes
// 1 MiB, or whatever is left when `last`.
inline void CsvFlush(std::string* out, bool last) {
  if (!last && out->size() <= (1u << 20)) return;
  if (WriteAll(1, (const unsigned char*)out->data(), out->size()) < 0) Fail("csv: %s", strerror(errno));
  out->clear();
}

}  // namespace vs
