// The record-level server end to end: 16 clients of one record-level
// server (zorvsrv --record) work on one shared table at once, each over its
// own connection and data connection: a counter row incremented by every
// client (point with its row lock, update, unlock), deletes of rows locked
// by get-by-number, appends, and reads of rows that others may hold.  No
// increment is lost, nobody waits for ever (a client meeting a held row is
// told so and tries again, every reply has a time limit, so the test fails
// rather than hangs), and the row locks of a client that drops its
// connection without closing the table are released.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace rowlock_test {

using testkit::Socket;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 16;
constexpr int kIncrements = 8;   // counter increments per client
constexpr int kAppends = 4;      // rows each client appends
constexpr int kFirstRows = 40;   // rows loaded before the clients start
constexpr int64_t kCounterRow = 1;            // locked by a point
constexpr int64_t kGetCounterRow = kFirstRows;  // locked by get-by-number
constexpr int32_t kReplyMs = 5000;  // no single reply may take longer
constexpr int32_t kShared = 0x200;                         // shared with the other clients' opens
constexpr int32_t kOpenLocking = 0x4 | kShared | 0x10000;  // update, a held row reported
constexpr int32_t kNotDone = 1000;  // get-by-number: another client holds the row

// The table: id num 8, n num 8 (host-order doubles on the wire).
constexpr int32_t kRowLen = 16;

// Column k of a row; NaN when the row is too short to hold it.
double Column(const std::string& row, int k) {
  if (row.size() < 8 * (size_t)(k + 1)) return std::nan("");
  double v = 0;
  memcpy(&v, row.data() + 8 * k, 8);
  return v;
}
void SetColumn(std::string* row, int k, double v) { memcpy(&(*row)[8 * (size_t)k], &v, 8); }
std::string Row(double id, double n) {
  std::string r(kRowLen, '\0');
  SetColumn(&r, 0, id);
  SetColumn(&r, 1, n);
  return r;
}

// The user named as the holder of a row: the clients' user, or stars when
// the holder let the row go between the refusal and the naming.
bool Holder(const std::string& user) { return user == "TESTER  " || user == "********"; }

// One client of the record-level server with the table open and its data
// connection.  Its steps return "" or what went wrong.
class Client {
 public:
  std::string Open(int port, const std::string& dir, const std::string& osuser, int32_t mode) {
    if (!conn_.ConnectLoopback(port)) return "no connection";
    testkit::ProxyAck ack;
    std::string err;
    if (testkit::RecordSession(conn_, testkit::kParentUser, testkit::kParentPassword, osuser, &ack, &err) !=
        testkit::LoginOutcome::kAccepted)
      return "log-in: " + err;
    std::string why = Steps([&] {
      int32_t libid = -1;
      ASSERT_NO_FATAL_FAILURE(e2ekit::Assign(conn_, "SHOP", dir, "TESTER", &libid));
      ASSERT_NO_FATAL_FAILURE(e2ekit::OpenTable(conn_, libid, "T", mode, "TESTER", &table_));
      ASSERT_EQ(table_.obslen, kRowLen);
      ASSERT_NO_FATAL_FAILURE(e2ekit::DataConnection(table_, &data_));
    });
    return why;
  }

  // A request and its reply within the time limit: false when none came.
  bool Call(int32_t id, const std::string& body, testkit::Reply* r) {
    if (!conn_.Write(testkit::Request(id, body))) return false;
    do {
      if (!testkit::ReadReply(conn_, r, kReplyMs)) return false;
    } while (testkit::IsKeepAlive(r->hdr));
    return true;
  }

  // Points at `row` with its lock: *held when another client holds it
  // (the row still comes, its number negated), else the row in *bytes.
  std::string PointLocked(int64_t row, bool* held, std::string* bytes) {
    testkit::Reply r;
    if (!Call(36, testkit::PointBody(table_.id, row, 0), &r)) return "point: no reply";
    if (r.hdr.id != 54 || r.hdr.rcode != 0 || r.body.size() != 20) return "point: " + Describe(r);
    testkit::DataFrame f;
    if (!testkit::ReadDataFrame(data_, &f, kReplyMs)) return "point: no rows";
    if (f.compressed() || f.data.size() != 8 + (size_t)kRowLen) return "point: a frame of " + std::to_string(f.data.size());
    int64_t obs = 0;
    memcpy(&obs, f.data.data(), 8);
    const bool named = r.body.substr(0, 8) != std::string(8, '\0');
    *held = obs < 0;
    if (*held != named || (obs != row && obs != -row)) return "point: row " + std::to_string(obs) + " " + Describe(r);
    if (*held && !Holder(r.body.substr(0, 8))) return "point: held by " + r.body.substr(0, 8);
    *bytes = f.data.substr(8);
    return "";
  }

  // Locks `row` by pointing at it until it is free (at most until
  // `deadline`): its bytes in *bytes.
  std::string LockRow(int64_t row, Clock::time_point deadline, std::string* bytes) {
    for (;;) {
      bool held = false;
      std::string why = PointLocked(row, &held, bytes);
      if (!why.empty() || !held) return why;
      if (Clock::now() > deadline) return "row " + std::to_string(row) + " never came free";
      std::this_thread::sleep_for(std::chrono::microseconds(200 + rand_r(&seed_) % 800));
    }
  }

  std::string Update(int64_t row, const std::string& bytes) {
    testkit::Reply r;
    if (!Call(33, testkit::UpdateBody(table_.id, row, bytes), &r)) return "update: no reply";
    return r.hdr.id == 33 && r.hdr.rcode == 0 ? "" : "update: " + Describe(r);
  }

  std::string Unlock(int64_t row) {
    testkit::Reply r;
    if (!Call(82, testkit::RowBody(table_.id, row), &r)) return "unlock: no reply";
    return r.hdr.id == 93 && r.hdr.rcode == 0 ? "" : "unlock: " + Describe(r);
  }

  // Get-by-number: the reply's code and what it holds.
  std::string GetRow(int64_t row, int32_t ridtype, int32_t* code, testkit::GetRowReply* g) {
    testkit::Reply r;
    if (!Call(37, testkit::GetRowBody(table_.id, row, ridtype), &r)) return "get: no reply";
    if (r.hdr.id != 36 || !testkit::ParseGetRowReply(r.body, g)) return "get: " + Describe(r);
    *code = r.hdr.rcode;
    return "";
  }

  // Locks `row` through get-by-number, trying again while another client
  // holds it (at most until `deadline`): its bytes in *bytes.
  std::string GetLocked(int64_t row, Clock::time_point deadline, std::string* bytes) {
    for (;;) {
      int32_t code = 0;
      testkit::GetRowReply g;
      std::string why = GetRow(row, 0, &code, &g);
      if (!why.empty()) return why;
      if (code == 0 && g.obsnum == row) {
        *bytes = g.row;
        return "";
      }
      if (code != kNotDone) return "get: code " + std::to_string(code) + " row " + std::to_string(g.obsnum);
      if (Clock::now() > deadline) return "row " + std::to_string(row) + " never came free";
      std::this_thread::sleep_for(std::chrono::microseconds(200 + rand_r(&seed_) % 800));
    }
  }

  // Locks `row` through get-by-number and deletes it.
  std::string Delete(int64_t row, Clock::time_point deadline) {
    std::string bytes;
    std::string why = GetLocked(row, deadline, &bytes);
    if (!why.empty()) return why;
    testkit::Reply r;
    if (!Call(34, testkit::RowBody(table_.id, row), &r)) return "delete: no reply";
    return r.hdr.id == 34 && r.hdr.rcode == 0 ? "" : "delete: " + Describe(r);
  }

  // Leaves without closing the table or saying goodbye.
  void Drop() {
    data_.Close();
    conn_.Close();
  }

  void Seed(unsigned s) { seed_ = s; }

 private:
  static std::string Describe(const testkit::Reply& r) {
    testkit::ErrorReply e;
    if (r.hdr.id == 16 && testkit::ParseErrorReply(r, &e))
      return "error " + std::to_string(r.hdr.rcode) + ": " + e.text;
    return "reply " + std::to_string(r.hdr.id) + " code " + std::to_string(r.hdr.rcode);
  }
  // Runs assertion steps; their first failure as the answer.
  template <typename F>
  static std::string Steps(F f) {
    f();
    return ::testing::Test::HasFatalFailure() ? "the open failed" : "";
  }

  Socket conn_, data_;
  e2ekit::Opened table_;
  unsigned seed_ = 1;
};

class RecordServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table made and loaded through a per-client server first.
    {
      testkit::Process p;
      int port = 0;
      ASSERT_NO_FATAL_FAILURE(e2ekit::StartParent(&p, {}, {}, &port));
      ASSERT_EQ(e2ekit::RunClient(port, state_.path(), {"assign", "shop", data_.path()}).code, 0) << p.Log();
      ASSERT_EQ(e2ekit::RunClient(port, state_.path(), {"create", "shop.t", "id:num:8", "n:num:8"}).code, 0);
      std::string csv = "id,n\n";
      for (int i = 1; i <= kFirstRows; ++i) csv += std::to_string(i) + ",0\n";
      e2ekit::Ran r = e2ekit::RunClient(port, state_.path(), {"load", "shop.t", data_.Write("t.csv", csv)});
      ASSERT_EQ(r.code, 0) << r.err << p.Log();
      ASSERT_TRUE(p.Signal(SIGTERM));
      int status = 0;
      ASSERT_TRUE(p.WaitExit(&status)) << p.Log();
    }
    ASSERT_NO_FATAL_FAILURE(e2ekit::StartRecordParent(&parent_, &port_));
  }
  void TearDown() override {
    ASSERT_TRUE(parent_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
  }

  std::string Open(Client* c, const std::string& osuser, int32_t mode = kOpenLocking) {
    return c->Open(port_, data_.path(), osuser, mode);
  }

  testkit::TempDir state_, data_;
  testkit::Process parent_;
  int port_ = 0;
};

// Client k: deletes row 2 + k, appends rows 1000 + 100k + j, reads rows
// that others may hold, and increments the two counter rows (the row
// locked by a point or by get-by-number, the update, the unlock).
std::string Work(Client* c, int k, Clock::time_point deadline) {
  c->Seed(7919u * (unsigned)(k + 1));
  std::string why = c->Delete(2 + k, deadline);
  for (int j = 0; why.empty() && j < kIncrements; ++j) {
    std::string row;
    for (int64_t counter : {kCounterRow, kGetCounterRow}) {
      why = counter == kCounterRow ? c->LockRow(counter, deadline, &row) : c->GetLocked(counter, deadline, &row);
      if (!why.empty()) return why;
      if (Column(row, 0) != (double)counter)
        return "counter row " + std::to_string(counter) + " reads id " + std::to_string(Column(row, 0));
      SetColumn(&row, 1, Column(row, 1) + 1);
      why = c->Update(counter, row);
      if (why.empty()) why = c->Unlock(counter);
      if (!why.empty()) return why;
    }
    if (why.empty() && j < kAppends) why = c->Update(-1, Row(1000 + 100 * k + j, k));
    if (!why.empty()) break;
    // A read of a row the next client may hold: got, or its holder named.
    int32_t code = 0;
    testkit::GetRowReply g;
    const int64_t other = 2 + kClients + (k + j) % (kFirstRows - 2 - kClients);
    why = c->GetRow(other, 0, &code, &g);
    if (why.empty() && code == 0 && (g.obsnum != other || Column(g.row, 0) != (double)other))
      why = "row " + std::to_string(other) + " read as " + std::to_string(g.obsnum);
    if (why.empty() && code == kNotDone && !Holder(g.user)) why = "held by " + g.user;
    if (why.empty() && code != 0 && code != kNotDone) why = "get: code " + std::to_string(code);
    if (why.empty() && code == 0) why = c->Unlock(other);
  }
  return why;
}

TEST_F(RecordServer, SixteenClientsShareOneTable) {
  std::vector<Client> clients(kClients);
  for (int k = 0; k < kClients; ++k) ASSERT_EQ(Open(&clients[k], "u" + std::to_string(k)), "") << parent_.Log();
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  std::vector<std::string> result(kClients);
  std::vector<std::thread> threads;
  for (int k = 0; k < kClients; ++k)
    threads.emplace_back([&, k] { result[k] = Work(&clients[k], k, deadline); });
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < kClients; ++k) EXPECT_EQ(result[k], "") << "client " << k << "\n" << parent_.Log();
  for (Client& c : clients) c.Drop();

  // Every row read back by a client that only reads.
  Client reader;
  ASSERT_EQ(Open(&reader, "reader", 0x1 | kShared), "") << parent_.Log();
  std::set<int> ids;
  double counter = -1, getcounter = -1;
  int64_t at = 0;
  for (int32_t ridtype = 2;; ridtype = 4) {
    int32_t code = 0;
    testkit::GetRowReply g;
    ASSERT_EQ(reader.GetRow(at, ridtype, &code, &g), "") << parent_.Log();
    if (code == 1502) break;
    ASSERT_EQ(code, 0);
    ASSERT_EQ(g.row.size(), (size_t)kRowLen);
    ASSERT_GT(g.obsnum, at);
    ASSERT_LT(ids.size(), 1000u);
    at = g.obsnum;
    const int id = (int)Column(g.row, 0);
    EXPECT_TRUE(ids.insert(id).second) << id;
    if (id == kCounterRow) counter = Column(g.row, 1);
    if (id == kGetCounterRow) getcounter = Column(g.row, 1);
  }
  EXPECT_EQ(counter, (double)(kClients * kIncrements));
  EXPECT_EQ(getcounter, (double)(kClients * kIncrements));
  std::set<int> want;
  for (int i = 1; i <= kFirstRows; ++i)
    if (i < 2 || i >= 2 + kClients) want.insert(i);
  for (int k = 0; k < kClients; ++k)
    for (int j = 0; j < kAppends; ++j) want.insert(1000 + 100 * k + j);
  EXPECT_EQ(ids, want);
}

// A client that holds a row lock and drops its connection without closing:
// its lock goes with it, and another client then locks that row.
TEST_F(RecordServer, DroppedClientReleasesItsLocks) {
  Client holder, other;
  ASSERT_EQ(Open(&holder, "holder"), "") << parent_.Log();
  ASSERT_EQ(Open(&other, "other"), "") << parent_.Log();
  std::string row;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  ASSERT_EQ(holder.LockRow(5, deadline, &row), "") << parent_.Log();
  bool held = false;
  ASSERT_EQ(other.PointLocked(5, &held, &row), "") << parent_.Log();
  EXPECT_TRUE(held);
  int32_t code = 0;
  testkit::GetRowReply g;
  ASSERT_EQ(other.GetRow(5, 0, &code, &g), "");
  EXPECT_EQ(code, kNotDone);
  EXPECT_EQ(g.osuser, "holder  ");
  holder.Drop();
  ASSERT_EQ(other.LockRow(5, deadline, &row), "") << parent_.Log();
  EXPECT_EQ(Column(row, 0), 5.0);
  // The row is the other client's now: it deletes it.
  EXPECT_EQ(other.Delete(5, deadline), "") << parent_.Log();
}

// A statement's update goes through the server's engine, whose update
// open shares the table with the clients' opens under row locks: while a
// client holds a row, the statement waits for it (the client meanwhile
// rewrites it), then changes the row as the client left it; rows nobody
// holds it changes at once.  Nothing is lost, and the client's open was
// never refused.
TEST_F(RecordServer, AStatementsUpdateWaitsForARowAClientHolds) {
  Client holder;
  ASSERT_EQ(Open(&holder, "holder"), "") << parent_.Log();
  std::string row;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  ASSERT_EQ(holder.LockRow(5, deadline, &row), "") << parent_.Log();
  e2ekit::Ran sql;
  std::atomic<bool> done{false};
  std::thread statement([&] {
    sql = e2ekit::RunClient(port_, state_.path(),
                            {"--record", "sql", "shop", "--stop-on-error", "-c",
                             "UPDATE t SET n = n + 100 WHERE id >= 4 AND id <= 6;"});
    done = true;
  });
  // Give the statement time to reach row 5; it must not pass it.
  for (int i = 0; i < 50 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(done) << "the statement ended while the row was held";
  EXPECT_EQ(holder.Update(5, Row(5, 7)), "") << parent_.Log();
  EXPECT_EQ(holder.Unlock(5), "") << parent_.Log();
  statement.join();
  EXPECT_EQ(sql.code, 0) << sql.out << sql.err << parent_.Log();
  // Read back by a client sharing the table (the holder has it open still).
  Client reader;
  ASSERT_EQ(Open(&reader, "reader", 0x1 | kShared), "") << parent_.Log();
  const double want[] = {0, 0, 0, 100, 107, 100, 0};
  for (int64_t id = 1; id <= 7; ++id) {
    int32_t code = -1;
    testkit::GetRowReply g;
    ASSERT_EQ(reader.GetRow(id, 0, &code, &g), "") << parent_.Log();
    ASSERT_EQ(code, 0) << id;
    EXPECT_EQ(Column(g.row, 0), (double)id);
    EXPECT_EQ(Column(g.row, 1), want[id - 1]) << id;
  }
}

}  // namespace rowlock_test
