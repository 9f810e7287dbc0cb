// The fixture of the materialized-view tests: refresh threads' ends as
// the hook reports them, a client's SQL connection through the native
// driver, and threads of the thread service serving TESTER with MYLIB
// assigned.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ac.h"
#include "qvgcb.h"
#include "sqlddltest.h"
#include "sqlview.h"
#include "xc.h"

namespace sqlvmv_kit {

using sqlddl_test::Has;

// The ends of refresh threads, as the hook reports them.
struct Ends {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<int32_t, std::string>> ends;  // status, log
  static void Hook(void* data, const char*, int32_t rc, const char* log) {
    auto* e = static_cast<Ends*>(data);
    std::lock_guard<std::mutex> g(e->mu);
    e->ends.emplace_back(rc, log);
    e->cv.notify_all();
  }
  // Waits (at most a minute, against a hang) until `n` threads ended and,
  // unless a test holds another on purpose (`others_run`), none runs.
  void Wait(size_t n, bool others_run = false) {
    std::unique_lock<std::mutex> g(mu);
    cv.wait_for(g, std::chrono::seconds(60), [&] { return ends.size() >= n; });
    g.unlock();
    if (others_run) return;
    for (int i = 0; i < 6000 && sqlvmvrunning() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int Count(int32_t rc) {
    std::lock_guard<std::mutex> g(mu);
    int n = 0;
    for (auto& e : ends) n += e.first == rc;
    return n;
  }
  size_t Size() {
    std::lock_guard<std::mutex> g(mu);
    return ends.size();
  }
};

// A client's SQL connection on the calling thread, which assigns its own
// libraries: MYLIB and the others named.
class Session {
 public:
  Session(SQPMODULE* mod, int32_t refresh) : mod_(mod) {
    memcpy(eng_, "ZAVADIZ ", 8);
    con_ = static_cast<SQPCONNECT*>(calloc(1, sizeof(SQPCONNECT)));
    con_->encoding_cei = -1;
    con_->defeng = eng_;
    con_->mvrefreshtime = refresh;
    con_->sqluser = vvtokptr();
    EXPECT_EQ(mod_->fnc.connect(con_), 0);
  }
  ~Session() {
    mod_->fnc.disconnect(con_);
    free(con_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  int32_t Exec(const std::string& text, std::string* log = nullptr) {
    HookLines hook;
    std::string t = text;
    int32_t rc = mod_->fnc.execute(con_, t.data(), (int32_t)t.size());
    if (log) {
      log->clear();
      for (const std::string& l : hook.Texts()) *log += l + "\n";
    }
    return rc;
  }

  // The rows of a query, fetched: their number, or -1 when it fails.
  int Query(const std::string& text, std::string* log) {
    HookLines hook;
    std::string t = text;
    void* st = nullptr;
    int32_t nvar = 0;
    int n = -1;
    if (mod_->fnc.prepare(con_, t.data(), (int32_t)t.size(), &st, &nvar) == 0 && nvar > 0) {
      std::vector<SQPNAME> names((size_t)nvar);
      std::vector<std::vector<char>> bufs((size_t)nvar);
      if (mod_->fnc.describe(st, names.data()) == 0) {
        for (int32_t i = 0; i < nvar; ++i) {
          bufs[(size_t)i].resize((size_t)(names[(size_t)i].len > 8 ? names[(size_t)i].len : 8));
          names[(size_t)i].data = bufs[(size_t)i].data();
        }
        int32_t rc;
        n = 0;
        while ((rc = mod_->fnc.fetch(st, 0)) == 0) ++n;
        if (rc != SQL_RC_ENDDATA) n = -1;
      }
      mod_->fnc.destroy(st);
    }
    if (log) {
      log->clear();
      for (const std::string& l : hook.Texts()) *log += l + "\n";
    }
    return n;
  }

 private:
  SQPMODULE* mod_;
  SQPCONNECT* con_;
  char eng_[8];
};

struct Job {
  std::function<void()> fn;
};

inline void* Body(void* arg) {
  PSTOKEN tok;
  if (acupncr("TESTER  ", "STAFF   ", &tok) != 0) return nullptr;
  vvsetuser("TESTER  ", "STAFF   ", &tok);
  static_cast<Job*>(arg)->fn();
  return nullptr;
}

class MvKit : public sqlddl_test::Ddl {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Ddl::SetUp());
    ASSERT_EQ(sqlpassi(&mod_), 0);
    sqlvmvallow();
    sqlvmvwatch(Ends::Hook, &ends_);
    ASSERT_NO_FATAL_FAILURE(Write("A", {"ID:N", "NAME:C8"}, {{"1", "one"}, {"2", "two"}, {"3", "three"}}));
  }
  void TearDown() override {
    EXPECT_EQ(sqlvmvstop(30000), 0);
    sqlvmvwatch(nullptr, nullptr);
    sqlvmvallow();
    mod_.fnc.terminate(&mod_);
    Ddl::TearDown();
  }
  // Runs `fn` on a thread of the thread service that serves TESTER, with
  // MYLIB (and `dirs`: libref -> directory) assigned for it; joined.
  void AsTester(const std::function<void()>& fn, const std::vector<std::pair<std::string, std::string>>& dirs = {}) {
    Job j{[&] {
      std::vector<std::pair<std::string, std::string>> all = dirs;
      all.emplace_back("MYLIB   ", std::string(dir_.path()));
      for (auto& d : all) {
        std::string ref = (d.first + "        ").substr(0, 8);
        ASSERT_EQ(xhlasgn(ref.c_str(), "ZAVADIZ ", d.second.data(), (int32_t)d.second.size(), 0, ""), 0) << ref;
      }
      fn();
      for (auto& d : all) xhldasn((d.first + "        ").substr(0, 8).c_str());
    }};
    pthread_t t;
    ASSERT_EQ(vvcthrl(nullptr, 0, Body, &j, 0, &t, VV_OWNFMT | VV_OWNLIBREF | VV_OWNEXTF), 0);
    pthread_join(t, nullptr);
  }
  static int64_t MvOffset(const std::string& m) {
    int64_t v = 0;
    if (m.size() >= 144) memcpy(&v, m.data() + 136, 8);
    return v;
  }
  // The record's flags and modtime.
  static int32_t Flags(const std::string& m) {
    int32_t v = -1;
    const int64_t at = MvOffset(m);
    if (at > 0 && (int64_t)m.size() >= at + 12) memcpy(&v, m.data() + at + 8, 4);
    return v;
  }
  static double ModTime(const std::string& m) {
    double v = -1;
    const int64_t at = MvOffset(m);
    if (at > 0 && (int64_t)m.size() >= at + 24) memcpy(&v, m.data() + at + 16, 8);
    return v;
  }
  // The member with `bytes` put at offset `off` of its record.
  static std::string Patched(std::string m, int64_t off, const std::string& bytes) {
    m.replace((size_t)(MvOffset(m) + off), bytes.size(), bytes);
    return m;
  }
  template <class T>
  static std::string Bytes(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
  }
  // A source changed after the view's table was filled.
  void Touch() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NO_FATAL_FAILURE(Write("A", {"ID:N", "NAME:C8"}, {{"1", "one"}, {"2", "two"}, {"4", "four"}}));
  }
  std::vector<std::string> Rows(const char* mem) { return Read(mem).rows; }
  // `text` run as TESTER on a new connection with MVREFRESHTIME `wait`:
  // its status, its log in *log.
  int32_t Exec(const std::string& text, std::string* log, int32_t wait = 0) {
    int32_t rc = -1;
    AsTester([&] {
      Session s(&mod_, wait);
      rc = s.Exec(text, log);
    });
    return rc;
  }

  SQPMODULE mod_{};
  Ends ends_;
};

const char kCreate[] = "create materialized view mylib.mv as select id, name from mylib.a where id > 1;";

}  // namespace sqlvmv_kit
