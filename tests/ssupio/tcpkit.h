// The fixture of the tests that run the server's own table engine in
// process and over TCP side by side: the data-set layer and the engine
// ZAVADIZ loaded, a library block of the test's own, and a parent
// stand-in whose worker serves the TCP path (its port in port_); both
// paths assign the test's directory.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "../e2e/e2ekit.h"
#include "dagcb.h"
#include "dauio.h"
#include "hs.h"
#include "hsnls.h"
#include "ryxoengkit.h"
#include "testkit.h"
#include "tkworker.h"
#include "vv.h"
#include "whgs.h"
#include "xdskit.h"
#include "xh.h"

namespace tcpkit {

// The in-process engine and its tables are those of the engine's own
// tests (ryxoengkit.h).
class EngineTest : public ryxoengkit::Eng {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Eng::SetUp());
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&parent_, {}, {}, &port_));
  }

  // The option text of the TCP path to the parent's worker, logged in as
  // `user`.
  std::string Remote(const std::string& user = testkit::kParentUser,
                     const std::string& password = testkit::kParentPassword) const {
    return "tcp=yes port=" + std::to_string(port_) + " user=" + user + " password='" + password + "'";
  }
  int32_t Assign(const char* libref, const std::string& options, int32_t bits = XH_ASG_SERVER) {
    return xhlasgn(libref, "ZAVADIZ ", dir_.path().data(), (int32_t)dir_.path().size(), bits, options.c_str());
  }
  // INPROC in process and REMOTE over TCP (the parent's worker), both
  // TESTER's, over the test's directory.
  void AssignBoth() {
    ASSERT_EQ(Assign("INPROC  ", "user=tester aclgrp=staff trust=yes"), 0);
    ASSERT_EQ(Assign("REMOTE  ", Remote()), 0);
  }

  testkit::Process parent_;
  int port_ = 0;
};

// Table T of library SHOP in `data` (columns id and n, rows id 1 to 10
// with n 0), made by the command-line client through a worker of its
// own; then a record-level server started over it (`parent`, `port`).
inline void ShopAndRecordServer(testkit::TempDir* state, testkit::TempDir* data, testkit::Process* parent,
                                int* port) {
  {
    testkit::Process p;
    int once = 0;
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&p, {}, {}, &once));
    ASSERT_EQ(e2ekit::RunClient(once, state->path(), {"assign", "shop", data->path()}).code, 0) << p.Log();
    ASSERT_EQ(e2ekit::RunClient(once, state->path(), {"create", "shop.t", "id:num:8", "n:num:8"}).code, 0);
    std::string csv = "id,n\n";
    for (int i = 1; i <= 10; ++i) csv += std::to_string(i) + ",0\n";
    e2ekit::Ran r = e2ekit::RunClient(once, state->path(), {"load", "shop.t", data->Write("t.csv", csv)});
    ASSERT_EQ(r.code, 0) << r.err << p.Log();
    ASSERT_TRUE(p.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(p.WaitExit(&status)) << p.Log();
  }
  ASSERT_NO_FATAL_FAILURE(e2ekit::StartRecordParent(parent, port));
}

// A client of the record-level server at `port` with SHOP.T (library in
// `dir`) open for update, shared, in row-lock mode `lockmode`; its
// requests answered within a time limit.
struct RecordClient {
  testkit::Socket conn, data;
  e2ekit::Opened t;
  bool Call(int32_t id, const std::string& body, testkit::Reply* r, int timeout_ms = 5000) {
    if (!conn.Write(testkit::Request(id, body))) return false;
    do {
      if (!testkit::ReadReply(conn, r, timeout_ms)) return false;
    } while (testkit::IsKeepAlive(r->hdr));
    return true;
  }
  void Connect(int port, const std::string& dir, const char* osuser, int32_t lockmode) {
    ASSERT_TRUE(conn.ConnectLoopback(port));
    testkit::ProxyAck ack;
    std::string why;
    ASSERT_EQ(testkit::RecordSession(conn, testkit::kParentUser, testkit::kParentPassword, osuser, &ack, &why),
              testkit::LoginOutcome::kAccepted)
        << why;
    int32_t libid = -1;
    ASSERT_NO_FATAL_FAILURE(e2ekit::Assign(conn, "SHOP", dir, "TESTER", &libid));
    ASSERT_NO_FATAL_FAILURE(e2ekit::OpenTable(conn, libid, "T", 0x4 | 0x200 | lockmode, "TESTER", &t));
    ASSERT_NO_FATAL_FAILURE(e2ekit::DataConnection(t, &data));
  }
};

// A record-level server (zorvsrv --record) over table T of
// ShopAndRecordServer, and its clients.
class RecordServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(hsgblinit(), 0);
    ASSERT_EQ(vvinit(), 0);
    ASSERT_NO_FATAL_FAILURE(ShopAndRecordServer(&state_, &data_, &parent_, &port_));
  }
  void TearDown() override {
    vvterm();
    if (stopped_) return;  // the test stopped it (and ran a server of its own)
    ASSERT_TRUE(parent_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
  }

  using Client = RecordClient;
  void Connect(Client* c, const char* osuser, int32_t lockmode) { c->Connect(port_, data_.path(), osuser, lockmode); }

  testkit::TempDir state_, data_;
  testkit::Process parent_;
  int port_ = 0;
  bool stopped_ = false;
};

// A row of T: id and n.
inline std::string IdN(double id, double n) {
  std::string r(16, '\0');
  memcpy(&r[0], &id, 8);
  memcpy(&r[8], &n, 8);
  return r;
}

// The worker process serving the connection of the parent at `parent`:
// the newest of its live children (-1: none).
inline pid_t WorkerOf(pid_t parent) {
  pid_t found = -1;
  unsigned long long newest = 0;
  DIR* d = opendir("/proc");
  if (!d) return -1;
  while (struct dirent* e = readdir(d)) {
    const pid_t pid = (pid_t)atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::string(e->d_name) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // The newest live child: a worker of an earlier connection may still be
    // ending.
    char state = 0;
    int ppid = 0;
    unsigned long long start = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
               &state, &ppid, &start) == 3 &&
        ppid == parent && state != 'Z' && (found < 0 || start >= newest)) {
      found = pid;
      newest = start;
    }
  }
  closedir(d);
  return found;
}

// A column of a grouped read: aggregate `func` ("" for a group column) of
// column `nvar0` (0: none), at `off` in the grouped record, `len` bytes
// of `type`.
inline GS_ColDesc_t GroupCol(const char* func, int32_t nvar0, int32_t off, int32_t len, int32_t type) {
  GS_ColDesc_t d;
  memset(&d, 0, sizeof d);
  memset(d.func, ' ', 8);
  memcpy(d.func, func, strlen(func));
  d.nvar0[0] = nvar0;
  d.off = off;
  d.len = len;
  d.ntype = (char)type;
  memset(d.pgbfmt.fmtname.name, ' ', sizeof d.pgbfmt.fmtname.name);
  return d;
}

}  // namespace tcpkit
