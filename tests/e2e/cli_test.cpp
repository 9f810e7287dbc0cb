// The command-line client ryxoclient: its usage and exit codes, arguments
// refused before anything is sent, a server that is not there, and a user's
// session through the parent stand-in zorvsrv and the real worker.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tkbits.h"
#include "tkfile.h"
#include "tksqlite.h"
#include "tkworker.h"

namespace cli_test {

using testkit::ExitCode;
using testkit::Process;

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Starts the client; false with a failure added.
bool StartClient(Process* p, const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv = {testkit::BuildDir() + "/ryxoclient"};
  argv.insert(argv.end(), args.begin(), args.end());
  p->SplitStderr();
  std::string why;
  if (!p->Start(argv, &why, {}, env)) {
    ADD_FAILURE() << why;
    return false;
  }
  return true;
}

// Runs the client to its end.
Outcome Client(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  Process p;
  Outcome r;
  if (!StartClient(&p, args, env)) return r;
  int status = 0;
  if (!p.WaitExit(&status)) {
    ADD_FAILURE() << "the client did not end";
    return r;
  }
  r.code = ExitCode(status);
  r.out = p.Log();
  r.err = p.Err();
  return r;
}

// A listening loopback socket that never accepts: a client that connected
// would show as a pending connection.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(fd_, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) == 0 && listen(fd_, 4) == 0 &&
        getsockname(fd_, reinterpret_cast<struct sockaddr*>(&sa), &len) == 0)
      port_ = ntohs(sa.sin_port);
  }
  ~Listener() { close(fd_); }
  int port() const { return port_; }
  bool Connected() const {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    close(c);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(ClientProgram, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  Listener l;
  ASSERT_GT(l.port(), 0);
  const std::string port = std::to_string(l.port());
  struct Case {
    std::vector<std::string> args;
    std::string message;  // in the error output
    bool usage;           // the usage text follows
  } cases[] = {
      {{}, "no subcommand", true},
      {{"--port", port, "frobnicate", "x"}, "unknown subcommand frobnicate", true},
      {{"--port", port, "assign", "LIB"}, "missing argument of assign", true},
      {{"--port", port, "release"}, "missing argument of release", true},
      {{"--port", port, "rename", "LIB.T"}, "missing argument of rename", true},
      {{"--port", port, "assign", "9LIB", "/tmp"}, "'9LIB' is not a library name", true},
      {{"--port", port, "assign", "LONGLIBNAME", "/tmp"}, "is not a library name", true},
      {{"--port", port, "delete", "NODOT"}, "'NODOT' is not LIB.TABLE", true},
      {{"--port", "70000", "list", "LIB"}, "--port takes a number", true},
      {{"--bogus", "1", "list", "LIB"}, "unknown option --bogus", true},
      {{"--port", port, "read", "LIB.T", "--limit", "-3"}, "--limit takes a number", true},
      {{"--port", port, "group", "LIB.T", "--by", "A"}, "group needs --by COLUMN --sum COLUMN", true},
      {{"--port", port, "operator", "--port", "5", "users"}, "operator knows only: listing", true},
      {{"--port", port, "create", "LIB.T", "a:int:8"}, "column type 'int' is not num or char", true},
      {{"--port", port, "create", "LIB.T", "a:num:9"}, "column length '9' of A is not 3 to 8", true},
      {{"--port", port, "create", "LIB.T", "a:char:0"}, "is not 1 to 32767", true},
      {{"--port", port, "create", "LIB.T", "a:num"}, "'a:num' is not COLUMN:TYPE:LENGTH", true},
      {{"--port", port, "create", "LIB.T", "a:num:8", "A:char:2"}, "column A is named twice", true},
      // Malformed WHERE texts: one line naming the fault.
      {{"--port", port, "read", "LIB.T", "--where", "x = = 3"}, "malformed WHERE text: '=' is neither", false},
      {{"--port", port, "read", "LIB.T", "--where", "x = 3 and"}, "a condition is COLUMN OP VALUE", false},
      {{"--port", port, "read", "LIB.T", "--where", "x = 3 OR y = 4"}, "expected AND, found 'OR'", false},
      {{"--port", port, "count", "LIB.T", "--where", "x ~ 3"}, "unexpected character '~' at position 3", false},
      {{"--port", port, "read", "LIB.T", "--where", "x = 'abc"}, "unclosed quote at position 5", false},
      {{"--port", port, "read", "LIB.T", "--where", "3 = x"}, "'3' is not a column name", false},
      {{"--port", port, "read", "LIB.T", "--where", "x LIKE 3"}, "'LIKE' is not a comparison", false},
      {{"--port", port, "read", "LIB.T", "--where", "x = 1e999"}, "'1e999' is neither a number", false},
      {{"--port", port, "read", "LIB.T", "--where", ""}, "empty WHERE text", false},
  };
  for (const Case& k : cases) {
    std::string shown;
    for (const std::string& a : k.args) shown += a + " ";
    SCOPED_TRACE(shown);
    Outcome r = Client(k.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("usage: ryxoclient") != std::string::npos, k.usage) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(l.Connected());
  }
  // How long a busy server is asked again (RYXO_BUSY_WAIT): milliseconds,
  // up to ten minutes.
  for (const char* wait : {"soon", "-1", "600001", "5s"}) {
    SCOPED_TRACE(wait);
    Outcome r = Client({"--port", port, "list", "LIB"}, {std::string("RYXO_BUSY_WAIT=") + wait});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("RYXO_BUSY_WAIT takes a number of milliseconds from 0 to 600000"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: ryxoclient"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(l.Connected());
  }
}

TEST(ClientProgram, ServerThatIsNotThereIsOneLine) {
  int port = 0;
  {
    Listener l;  // a port that was free a moment ago, now closed
    port = l.port();
  }
  ASSERT_GT(port, 0);
  Outcome r = Client({"--port", std::to_string(port), "assign", "LIB", "/tmp"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "ryxoclient: no server at 127.0.0.1:" + std::to_string(port) + " (Connection refused)\n");
  EXPECT_EQ(r.out, "");
}

// A named pipe that the test writes and a client reads as its CSV file:
// opened for reading and writing, so that the client's open does not wait
// and the client sees its end only when the test closes it.
class Feed {
 public:
  explicit Feed(const std::string& path) : path_(path) {
    if (mkfifo(path.c_str(), 0600) == 0) fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  ~Feed() { End(); }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Writes everything, waiting while the pipe is full (the reader reads).
  bool Write(const std::string& s) {
    for (size_t at = 0; at < s.size();) {
      ssize_t n = write(fd_, s.data() + at, s.size() - at);
      if (n > 0) {
        at += (size_t)n;
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        struct pollfd p = {fd_, POLLOUT, 0};
        if (poll(&p, 1, testkit::kWorkerTimeoutMs) != 1) return false;
      } else {
        return false;
      }
    }
    return true;
  }
  void End() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// The parent stand-in with the real worker, and the client's library file
// in a directory of the test.
class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(parent_.Start({testkit::BuildDir() + "/zorvsrv", "--worker", testkit::BuildDir() + "/ryxobase",
                               "--port", "0", "--workpath", work_.path(), "--users", testkit::ParentUsersFile(),
                               "--login-delay", "20"},
                              &err))
        << err;
    const std::string prefix = "zorvsrv listening on 127.0.0.1:";
    ASSERT_TRUE(parent_.WaitLog(prefix)) << parent_.Log();
    std::string log = parent_.Log();
    port_ = std::to_string(std::stoi(log.substr(log.find(prefix) + prefix.size())));
  }
  void TearDown() override {
    ASSERT_TRUE(parent_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
  }
  std::vector<std::string> Env() const {
    return {"RYXOCLIENT_LIBS=" + state_.path() + "/libs", "RYXO_USER=tester", "RYXO_PASSWORD=" + std::string(kPassword)};
  }
  Outcome Do(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", port_});
    return Client(args, Env());
  }
  // A client run that goes on while the test works.
  bool Begin(Process* p, std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", port_});
    return StartClient(p, args, Env());
  }
  // The number of workers the parent has started so far.
  size_t Workers() const {
    size_t n = 0;
    const std::string log = parent_.Log();
    for (size_t at = 0; (at = log.find(kStarted, at)) != std::string::npos; ++at) ++n;
    return n;
  }
  // Waits for the parent to start its worker number `k` (from 1): its
  // process id and operator port, or false.
  bool WorkerOf(size_t k, int* pid, int* oport) const {
    for (int tries = 0; tries < 400 && Workers() < k; ++tries) usleep(50000);
    const std::string log = parent_.Log();
    size_t at = 0;
    for (size_t n = 0; n < k; ++n, ++at)
      if ((at = log.find(kStarted, at)) == std::string::npos) return false;
    size_t line = log.rfind("worker ", at);
    size_t port = log.find(kPortIs, at);
    if (line == std::string::npos || port == std::string::npos) return false;
    *pid = std::stoi(log.substr(line + 7));
    *oport = std::stoi(log.substr(port + strlen(kPortIs)));
    return true;
  }
  // Starts a load of `table` from the named pipe `feed`: the process id and
  // the operator port of the worker that serves it.
  void BeginLoad(Process* load, const std::string& table, const Feed& feed, int* pid, int* oport) {
    ASSERT_GE(feed.fd(), 0) << strerror(errno);
    const size_t before = Workers();
    ASSERT_TRUE(Begin(load, {"load", table, feed.path()}));
    ASSERT_TRUE(WorkerOf(before + 1, pid, oport)) << parent_.Log();
  }
  static constexpr const char* kStarted = " started for client ";
  static constexpr const char* kPortIs = "operator port ";
  static constexpr const char* kPassword = testkit::kParentPassword;
  testkit::TempDir work_;
  testkit::TempDir state_;
  testkit::TempDir data_;
  Process parent_;
  std::string port_;
};

TEST_F(Session, LoadReadAndIndexATable) {
  ASSERT_EQ(Do({"assign", "shop", data_.path()}).code, 0);
  Outcome r = Do({"create", "shop.orders", "id:num:8", "region:char:6", "qty:num:8", "price:num:8", "day:num:4"});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  // 100,000 rows after a header line, in quoted and plain fields.
  std::string csv = "id,region,qty,price,day\n";
  const char* regions[] = {"north", "south", "east", "\"we,st\""};
  for (int i = 1; i <= 100000; ++i)
    csv += std::to_string(i) + "," + regions[i % 4] + "," + std::to_string(i % 50) + "," + std::to_string(i % 997) +
           ".25," + std::to_string(i % 365) + "\n";
  r = Do({"load", "shop.orders", data_.Write("rows.csv", csv)});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  EXPECT_EQ(r.out, "100000 rows loaded into SHOP.ORDERS\n");
  // Read back whole: the same rows in the same order, as CSV.
  r = Do({"read", "shop.orders"});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  EXPECT_TRUE(r.out == "ID,REGION,QTY,PRICE,DAY\n" + csv.substr(csv.find('\n') + 1)) << r.out.substr(0, 300);
  r = Do({"count", "shop.orders"});
  EXPECT_EQ(r.out, "100000\n");
  r = Do({"read", "shop.orders", "--columns", "price", "region", "--limit", "2"});
  EXPECT_EQ(r.out, "PRICE,REGION\n1.25,south\n2.25,east\n");
  // WHERE reads, with no index and then through a hybrid index, against
  // the rows the generator made.
  auto expect = [&](auto keep) {
    std::string want = "ID,REGION,QTY,PRICE,DAY\n";
    for (int i = 1; i <= 100000; ++i)
      if (keep(i))
        want += std::to_string(i) + "," + regions[i % 4] + "," + std::to_string(i % 50) + "," +
                std::to_string(i % 997) + ".25," + std::to_string(i % 365) + "\n";
    return want;
  };
  const std::string east = expect([](int i) { return i % 4 == 2 && i % 50 < 10; });
  const std::string mid = expect([](int i) { return i % 50 >= 20 && i % 50 <= 22 && i % 365 > 300; });
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "with the index" : "without an index");
    r = Do({"read", "shop.orders", "--where", "region = 'east' AND qty < 10"});
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
    EXPECT_TRUE(r.out == east) << r.out.substr(0, 300);
    r = Do({"read", "shop.orders", "--where", "qty >= 20 and qty <= 22 and day > 300"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out == mid) << r.out.substr(0, 300);
    r = Do({"count", "shop.orders", "--where", "region <> \"north\""});
    EXPECT_EQ(r.out, "75000\n");
    if (pass == 0) {
      ASSERT_EQ(Do({"index", "shop.orders", "region", "region", "--bitmap"}).code, 0);
    }
  }
  r = Do({"describe", "shop.orders"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "table SHOP.ORDERS: 100000 rows of 34 bytes, 1 indexes\ncolumn,type,length\nID,num,8\nREGION,char,6\n"
            "QTY,num,8\nPRICE,num,8\nDAY,num,4\nindex,kind,columns\nREGION,hybrid,REGION\ndata in one partition\n");
  r = Do({"read", "shop.orders", "--where", "nocolumn = 3"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "ryxoclient: the table has no column NOCOLUMN\n");
  // Sorted by two columns: the keys in order, the same rows.
  r = Do({"read", "shop.orders", "--by", "qty", "day", "--where", "region = 'south'"});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  std::vector<std::string> got, want;
  for (size_t at = r.out.find('\n') + 1, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
    got.push_back(r.out.substr(at, nl - at));
  for (int i = 1; i <= 100000; ++i)
    if (i % 4 == 1)
      want.push_back(std::to_string(i) + ",south," + std::to_string(i % 50) + "," + std::to_string(i % 997) + ".25," +
                     std::to_string(i % 365));
  auto key = [](const std::string& line) {
    std::vector<std::string> f;
    for (size_t a = 0, c; (c = line.find(',', a)) != std::string::npos || a <= line.size(); a = c + 1) {
      if (c == std::string::npos) c = line.size();
      f.push_back(line.substr(a, c - a));
    }
    return std::make_pair(std::stoi(f.at(2)), std::stoi(f.at(4)));
  };
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 1; k < got.size(); ++k) ASSERT_LE(key(got[k - 1]), key(got[k])) << got[k - 1] << " / " << got[k];
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_TRUE(got == want);
  r = Do({"read", "shop.orders", "--by", "nocolumn"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "ryxoclient: the table has no column NOCOLUMN\n");
  struct Case {
    std::string csv;
    std::string err;
  } cases[] = {
      {"1,a,2,3,4\n2,b,3\n3,c,1,1,1\n", "bad.csv:2: 3 fields, the table has 5 columns; 1 row before it was loaded\n"},
      {"1,a,2,3,4\n2,b,3,4,5\n\n3,c,x,1,1\n4,d,1,1,1\n",
       "bad.csv:4: 'x' of column QTY is not a number; 2 rows before it were loaded\n"},
      {"1,toolongtext,2,3,4\n", "bad.csv:1: 'toolongtext' is longer than column REGION (6); 0 rows before it were loaded\n"},
      {"1,\"a,2,3,4\n", "bad.csv:1: an unclosed quote; 0 rows before it were loaded\n"},
  };
  for (const Case& k : cases) {
    r = Do({"load", "shop.orders", data_.Write("bad.csv", k.csv)});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "ryxoclient: " + data_.path() + "/" + k.err);
  }
  // A hybrid bitmap index over two columns, kept up by later loads; a
  // second index of that name, an unknown column.
  r = Do({"index", "shop.orders", "regday", "region", "day", "--bitmap"});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  EXPECT_EQ(r.out, "index REGDAY of SHOP.ORDERS built\n");
  r = Do({"index", "shop.orders", "regday", "qty", "--bitmap"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("ryxoclient: the table SHOP.ORDERS: An index of that name", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(" (status 0x80000336)\n"), std::string::npos) << r.err;
  r = Do({"index", "shop.orders", "other", "nocolumn"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "ryxoclient: the table has no column NOCOLUMN\n");
  r = Do({"list", "shop"});
  EXPECT_EQ(r.out, "name,type,rows,bytes\nORDERS,DATA,100003,3400102\nORDERS,INDEX,,\n");
  r = Do({"count", "shop.orders", "--where", "region = 'south'"});
  EXPECT_EQ(r.out, "25000\n");
  // The table holds the rows of every load up to its bad line.
  r = Do({"load", "shop.orders", data_.Write("one.csv", "7,x,1,1,1\n")});
  EXPECT_EQ(r.code, 0) << r.err;
  r = Do({"load", "shop.missing", data_.path() + "/one.csv"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "ryxoclient: the table SHOP.MISSING was not found: File not found. (status 0x80000225)\n");
  r = Do({"load", "shop.orders", data_.path() + "/none.csv"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
}

TEST_F(Session, LibraryAndTablesFromAssignToRelease) {
  const std::string dir = data_.path() + "/sales";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  // A directory that is not there: the server's status and text.
  Outcome r = Do({"assign", "sales", data_.path() + "/missing"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "ryxoclient: the library SALES over the directory " + data_.path() +
                       "/missing was not found: File not found. (status 0x80000225)\n");
  r = Do({"assign", "sales", dir});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  EXPECT_EQ(r.out, "SALES assigned to " + dir + "\n");
  // Every later run is a connection of its own, with the library assigned
  // again from the client's record.
  r = Do({"list", "Sales"});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  EXPECT_EQ(r.out, "name,type,rows,bytes\n");
  for (const auto& args : std::vector<std::vector<std::string>>{{"delete", "sales.orders"},
                                                                 {"rename", "sales.orders", "old"}}) {
    r = Do(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "ryxoclient: the table SALES.ORDERS does not exist (status 0x310)\n");
  }
  // A table made, listed, refused a second time, renamed and deleted.
  r = Do({"create", "sales.orders", "id:num:8", "region:char:10", "qty:num:8", "price:num:8", "day:num:4"});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  EXPECT_EQ(r.out, "SALES.ORDERS created with 5 columns\n");
  r = Do({"create", "sales.orders", "id:num:8"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "ryxoclient: the table SALES.ORDERS exists already\n");
  r = Do({"create", "sales.returns", "id:num:8"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = Do({"list", "sales"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out == "name,type,rows,bytes\nORDERS,DATA,0,0\nRETURNS,DATA,0,0\n" ||
              r.out == "name,type,rows,bytes\nRETURNS,DATA,0,0\nORDERS,DATA,0,0\n")
      << r.out;
  r = Do({"rename", "sales.orders", "orders_2025"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "SALES.ORDERS renamed to ORDERS_2025\n");
  r = Do({"delete", "sales.returns"});
  EXPECT_EQ(r.code, 0) << r.err;
  r = Do({"list", "sales"});
  EXPECT_EQ(r.out, "name,type,rows,bytes\nORDERS_2025,DATA,0,0\n");
  r = Do({"delete", "sales.orders_2025"});
  EXPECT_EQ(r.code, 0) << r.err;
  r = Do({"list", "sales"});
  EXPECT_EQ(r.out, "name,type,rows,bytes\n");

  r = Do({"list", "other"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("library OTHER is not assigned"), std::string::npos) << r.err;
  r = Do({"release", "sales"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "SALES released\n");
  r = Do({"release", "sales"});
  EXPECT_EQ(r.code, 1);
  r = Do({"list", "sales"});
  EXPECT_EQ(r.code, 1);
  // The password went nowhere that shows.
  EXPECT_EQ(parent_.Log().find(kPassword), std::string::npos);
}

}  // namespace cli_test

namespace cli_test {

// The reference answers: the same rows in an in-memory SQLite table.
class Oracle : public testkit::SqlOracle {
 public:
  // Loads plain CSV lines (no quotes) into `table`: the columns whose
  // place is in `text` as texts, the others as numbers.
  void Load(const std::string& table, const std::string& csv, const std::vector<bool>& text) {
    Exec("BEGIN");
    std::string sql = "INSERT INTO " + table + " VALUES (";
    for (size_t k = 0; k < text.size(); ++k) sql += k ? ",?" : "?";
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db(), (sql + ")").c_str(), -1, &st, nullptr), SQLITE_OK);
    for (size_t at = 0, nl; (nl = csv.find('\n', at)) != std::string::npos; at = nl + 1) {
      std::string line = csv.substr(at, nl - at);
      size_t k = 0;
      for (size_t a = 0, c = 0; c != std::string::npos; a = c + 1, ++k) {
        c = line.find(',', a);
        std::string f = line.substr(a, c == std::string::npos ? std::string::npos : c - a);
        if (text.at(k))
          sqlite3_bind_text(st, (int)k + 1, f.c_str(), -1, SQLITE_TRANSIENT);
        else
          sqlite3_bind_double(st, (int)k + 1, std::stod(f));
      }
      ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    Exec("COMMIT");
  }
  // The rows of a query as the client prints them: numbers as "%.15g".
  std::vector<std::string> Lines(const std::string& sql) {
    std::vector<std::string> out;
    Each(sql, {}, [&](sqlite3_stmt* st) {
      std::string line;
      for (int k = 0; k < sqlite3_column_count(st); ++k) {
        if (k) line += ",";
        if (sqlite3_column_type(st, k) == SQLITE_TEXT) {
          line += reinterpret_cast<const char*>(sqlite3_column_text(st, k));
        } else {
          char b[64];
          snprintf(b, sizeof b, "%.15g", sqlite3_column_double(st, k));
          line += b;
        }
      }
      out.push_back(line);
    });
    return out;
  }
};

// The lines of the client's CSV after its header, which goes to *header.
std::vector<std::string> Body(const std::string& out, std::string* header = nullptr) {
  std::vector<std::string> v;
  size_t at = out.find('\n');
  if (header) *header = out.substr(0, at);
  for (size_t nl; at != std::string::npos && (nl = out.find('\n', at + 1)) != std::string::npos; at = nl)
    v.push_back(out.substr(at + 1, nl - at - 1));
  return v;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The fields of a CSV line without quotes.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> f;
  for (size_t a = 0, c = 0; c != std::string::npos; a = c + 1) {
    c = line.find(',', a);
    f.push_back(line.substr(a, c == std::string::npos ? std::string::npos : c - a));
  }
  return f;
}

// A user's journey through the client, every answer checked against the
// same query on the same rows in SQLite.
TEST_F(Session, JourneyAgainstSqlite) {
  const std::string dir = data_.path() + "/journey";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  Outcome r = Do({"assign", "j", dir});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  r = Do({"create", "j.sales", "id:num:8", "region:char:8", "qty:num:8", "price:num:8", "day:num:4"});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  // 100,000 rows of a fixed pseudo-random sequence; prices in quarters,
  // so that every sum is exact in any order.
  const char* regions[] = {"north", "south", "east", "west", "centre"};
  uint32_t h = 12345;
  auto lines = [&](int from, int to) {
    std::string csv;
    for (int i = from; i <= to; ++i) {
      h = h * 1103515245u + 12345u;
      uint32_t v = h >> 8;
      char price[32];
      snprintf(price, sizeof price, "%.15g", (double)(v % 4000) * 0.25);
      csv += std::to_string(i) + "," + regions[v % 5] + "," + std::to_string((v >> 3) % 100) + "," + price + "," +
             std::to_string((v >> 11) % 365) + "\n";
    }
    return csv;
  };
  std::string csv = lines(1, 100000);
  Oracle db;
  db.Exec("CREATE TABLE t(id REAL, region TEXT, qty REAL, price REAL, day REAL)");
  ASSERT_NO_FATAL_FAILURE(db.Load("t", csv, {false, true, false, false, false}));
  r = Do({"load", "j.sales", data_.Write("sales.csv", csv)});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  EXPECT_EQ(r.out, "100000 rows loaded into J.SALES\n");
  EXPECT_EQ(r.err, "");  // no progress line off a terminal
  r = Do({"index", "j.sales", "byqty", "qty"});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  r = Do({"index", "j.sales", "byregion", "region", "--bitmap"});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  r = Do({"describe", "j.sales"});
  EXPECT_EQ(r.out,
            "table J.SALES: 100000 rows of 36 bytes, 2 indexes\ncolumn,type,length\nID,num,8\nREGION,char,8\n"
            "QTY,num,8\nPRICE,num,8\nDAY,num,4\nindex,kind,columns\nBYQTY,btree,QTY\nBYREGION,hybrid,REGION\n"
            "data in one partition\n")
      << r.err;
  // More rows into the indexed table: both indexes take them.
  std::string more = lines(100001, 102000);
  ASSERT_NO_FATAL_FAILURE(db.Load("t", more, {false, true, false, false, false}));
  r = Do({"load", "j.sales", data_.Write("more.csv", more)});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  EXPECT_EQ(r.out, "2000 rows loaded into J.SALES\n");

  const std::string all = "SELECT id, region, qty, price, day FROM t";
  // WHERE through the B-tree index, the hybrid index, and no index.
  struct Where {
    std::string client, sql;
  } wheres[] = {
      {"qty = 42", "qty = 42"},
      {"region = 'east' AND day < 40", "region = 'east' AND day < 40"},
      {"price > 950 and day >= 300", "price > 950 AND day >= 300"},
      {"qty >= 10 AND qty <= 12 AND region <> 'west'", "qty >= 10 AND qty <= 12 AND region <> 'west'"},
  };
  for (const Where& w : wheres) {
    SCOPED_TRACE(w.client);
    r = Do({"read", "j.sales", "--where", w.client});
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
    std::string header;
    std::vector<std::string> got = Body(r.out, &header);
    EXPECT_EQ(header, "ID,REGION,QTY,PRICE,DAY");
    std::vector<std::string> want = db.Lines(all + " WHERE " + w.sql);
    EXPECT_FALSE(want.empty());
    EXPECT_TRUE(Sorted(got) == Sorted(want)) << got.size() << " rows, SQLite " << want.size();
    r = Do({"count", "j.sales", "--where", w.client});
    EXPECT_EQ(r.out, std::to_string(want.size()) + "\n");
  }
  // Sorted by two columns: the keys in SQLite's order, the same rows.
  r = Do({"read", "j.sales", "--by", "region", "day", "--where", "qty < 4"});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  std::vector<std::string> got = Body(r.out);
  std::vector<std::string> want = db.Lines(all + " WHERE qty < 4 ORDER BY region, day");
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < got.size(); ++k) {
    std::vector<std::string> g = Split(got[k]), w = Split(want[k]);
    ASSERT_TRUE(g.size() == 5 && g[1] == w[1] && g[4] == w[4]) << k << ": " << got[k] << " / " << want[k];
  }
  EXPECT_TRUE(Sorted(got) == Sorted(want));
  // Grouped with sums, in the order of the groups.
  r = Do({"group", "j.sales", "--by", "region", "--sum", "qty", "price"});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  std::string header;
  got = Body(r.out, &header);
  EXPECT_EQ(header, "REGION,SUM(QTY),SUM(PRICE)");
  EXPECT_EQ(got, db.Lines("SELECT region, sum(qty), sum(price) FROM t GROUP BY region ORDER BY region"));
  r = Do({"group", "j.sales", "--by", "region", "day", "--sum", "price"});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  got = Body(r.out);
  EXPECT_EQ(got.size(), 5u * 365u);
  EXPECT_TRUE(got == db.Lines("SELECT region, day, sum(price) FROM t GROUP BY region, day ORDER BY region, day"));
  r = Do({"group", "j.sales", "--by", "day", "--sum", "region"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "ryxoclient: the column REGION is not numeric\n");
  // Renamed, listed with its rows, deleted, released.
  r = Do({"rename", "j.sales", "sales_old"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = Do({"list", "j"});
  EXPECT_EQ(r.out, "name,type,rows,bytes\nSALES_OLD,DATA,102000,3672000\nSALES_OLD,INDEX,,\n") << r.err;
  r = Do({"count", "j.sales_old", "--where", "region = 'north'"});
  EXPECT_EQ(r.out, db.Lines("SELECT count(*) FROM t WHERE region = 'north'").at(0) + "\n");
  r = Do({"delete", "j.sales_old"});
  EXPECT_EQ(r.code, 0) << r.err;
  r = Do({"list", "j"});
  EXPECT_EQ(r.out, "name,type,rows,bytes\n");
  r = Do({"release", "j"});
  EXPECT_EQ(r.out, "J released\n");
}

// The operator port of the worker that serves a running load lists its
// library and its open table.
TEST_F(Session, OperatorListsTheLibrariesAndTablesOfALiveConnection) {
  ASSERT_EQ(Do({"assign", "shop", data_.path()}).code, 0);
  ASSERT_EQ(Do({"create", "shop.orders", "id:num:8"}).code, 0);
  Feed feed(data_.path() + "/feed");
  Process load;
  int pid = 0, oport = 0;
  ASSERT_NO_FATAL_FAILURE(BeginLoad(&load, "shop.orders", feed, &pid, &oport));
  // The table shows once the load has opened it.
  Outcome r;
  for (int tries = 0; tries < 400; ++tries) {
    r = Do({"operator", "--port", std::to_string(oport), "listing"});
    if (r.code != 0 || r.out.find("SHOP.ORDERS,") != std::string::npos) break;
    usleep(50000);
  }
  EXPECT_EQ(r.code, 0) << r.err << parent_.Log();
  // The table's state: opened, or its append started.
  EXPECT_EQ(r.out.substr(0, r.out.rfind(',') + 1),
            "library,owner,path\nSHOP,," + data_.path() + "/\ntable,owner,state\nSHOP.ORDERS,TESTER,");
  ASSERT_TRUE(feed.Write("1\n2\n"));
  feed.End();
  int status = 0;
  ASSERT_TRUE(load.WaitExit(&status));
  EXPECT_EQ(ExitCode(status), 0) << load.Err();
  EXPECT_EQ(load.Log(), "2 rows loaded into SHOP.ORDERS\n");
  // That worker has ended with its client.
  EXPECT_TRUE(parent_.WaitLog("worker " + std::to_string(pid) + " ended")) << parent_.Log();
  r = Do({"operator", "--port", std::to_string(oport), "listing"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("ryxoclient: no operator port at 127.0.0.1:" + std::to_string(oport)), std::string::npos)
      << r.err;
}

// A load whose client is killed in the middle of its file leaves whole,
// intact rows, the first ones of the file; the next load appends.
TEST_F(Session, LoadKilledMidFileKeepsWholeRows) {
  ASSERT_EQ(Do({"assign", "shop", data_.path()}).code, 0);
  ASSERT_EQ(Do({"create", "shop.rows", "id:num:8", "name:char:12", "v:num:8"}).code, 0);
  std::string csv;
  for (int i = 1; i <= 30000; ++i) {
    char v[32];
    snprintf(v, sizeof v, "%.15g", i * 0.5);
    csv += std::to_string(i) + ",n" + std::to_string(i) + "," + v + "\n";
  }
  Feed feed(data_.path() + "/feed");
  Process load;
  int pid = 0, oport = 0;
  ASSERT_NO_FATAL_FAILURE(BeginLoad(&load, "shop.rows", feed, &pid, &oport));
  // The client is killed once it has read the first half of the file (the
  // pipe is empty) and sent the frames it filled, while the rest (its last
  // line cut short) waits in the pipe.
  ASSERT_TRUE(feed.Write(csv.substr(0, csv.size() / 2))) << load.Err();
  int unread = 1;
  for (int tries = 0; tries < 400 && unread > 0; ++tries) {
    ASSERT_EQ(ioctl(feed.fd(), FIONREAD, &unread), 0);
    if (unread > 0) usleep(50000);
  }
  ASSERT_EQ(unread, 0) << load.Err();
  ASSERT_TRUE(feed.Write(csv.substr(csv.size() / 2, 4000) + "30001,n300")) << load.Err();
  ASSERT_TRUE(load.Signal(SIGKILL));
  int status = 0;
  ASSERT_TRUE(load.WaitExit(&status));
  EXPECT_TRUE(WIFSIGNALED(status));
  feed.End();
  ASSERT_TRUE(parent_.WaitLog("worker " + std::to_string(pid) + " ended")) << parent_.Log();
  Outcome r = Do({"read", "shop.rows"});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  std::vector<std::string> lines = Body(r.out), want = Body("\n" + csv);
  ASSERT_LT(lines.size(), want.size());
  RecordProperty("rows_kept", (int)lines.size());
  for (size_t k = 0; k < lines.size(); ++k) ASSERT_EQ(lines[k], want[k]) << k;
  r = Do({"describe", "shop.rows"});
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "table SHOP.ROWS: " + std::to_string(lines.size()) + " rows of 28 bytes, 0 indexes");
  r = Do({"load", "shop.rows", data_.Write("more.csv", "90001,more,1\n90002,more,2\n")});
  EXPECT_EQ(r.code, 0) << r.err;
  r = Do({"read", "shop.rows"});
  std::vector<std::string> after = Body(r.out);
  ASSERT_EQ(after.size(), lines.size() + 2);
  EXPECT_EQ(after[lines.size()], "90001,more,1");
  EXPECT_EQ(after[lines.size() + 1], "90002,more,2");
}

// Runs the client with a pseudo-terminal as its standard input, output
// and error: what the terminal showed, and the exit code.
Outcome OnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  Outcome r;
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0 || !ptsname(m)) {
    ADD_FAILURE() << "no pseudo-terminal: " << strerror(errno);
    if (m >= 0) close(m);
    return r;
  }
  const std::string slave = ptsname(m);
  std::vector<std::string> argv = {testkit::BuildDir() + "/ryxoclient"}, envs;
  argv.insert(argv.end(), args.begin(), args.end());
  for (char** e = environ; *e; ++e) envs.push_back(*e);
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<char*> av, ev;
  for (std::string& a : argv) av.push_back(&a[0]);
  for (std::string& e : envs) ev.push_back(&e[0]);
  av.push_back(nullptr);
  ev.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int s = open(slave.c_str(), O_RDWR);
    if (s < 0 || dup2(s, 0) < 0 || dup2(s, 1) < 0 || dup2(s, 2) < 0) _exit(127);
    execve(av[0], av.data(), ev.data());
    _exit(127);
  }
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    close(m);
    return r;
  }
  // The terminal ends (EIO) when the client has closed it.
  char buf[4096];
  for (;;) {
    struct pollfd p = {m, POLLIN, 0};
    int pr = poll(&p, 1, 120000);
    if (pr < 0 && errno == EINTR) continue;
    if (pr != 1) {
      ADD_FAILURE() << "the client wrote nothing more and did not end";
      kill(pid, SIGKILL);
      break;
    }
    ssize_t n = read(m, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.out.append(buf, (size_t)n);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.code = ExitCode(status);
  close(m);
  return r;
}

// The load's progress line, rows and MB/s, shows on a terminal only.
TEST_F(Session, ProgressLineOnATerminalOnly) {
  ASSERT_EQ(Do({"assign", "shop", data_.path()}).code, 0);
  ASSERT_EQ(Do({"create", "shop.p", "id:num:8", "name:char:20"}).code, 0);
  std::string csv;
  for (int i = 1; i <= 20000; ++i) csv += std::to_string(i) + ",name " + std::to_string(i) + "\n";
  const std::string file = data_.Write("p.csv", csv);
  Outcome r = OnTerminal({"--port", port_, "load", "shop.p", file}, Env());
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("\r20000 rows, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" MB/s"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("20000 rows loaded into SHOP.P"), std::string::npos) << r.out;
  r = Do({"load", "shop.p", file});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "20000 rows loaded into SHOP.P\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace cli_test

namespace cli_test {

// The numbers of the --stats line "N rows in M messages of up to P rows".
struct StatsLine {
  long long rows = -1, messages = -1, per = -1;
};
StatsLine ParseStats(const std::string& err) {
  StatsLine s;
  size_t at = err.find("ryxoclient: ");
  while (at != std::string::npos) {
    if (sscanf(err.c_str() + at, "ryxoclient: %lld row%*[s] in %lld message%*[s] of up to %lld rows", &s.rows,
               &s.messages, &s.per) == 3 ||
        sscanf(err.c_str() + at, "ryxoclient: %lld row in %lld message of up to %lld rows", &s.rows, &s.messages,
               &s.per) == 3)
      return s;
    at = err.find("ryxoclient: ", at + 1);
  }
  return s;
}

// Loads and reads move whole blocks of rows per message, not one row
// each: the messages on the data connection are at most rows / rows per
// block and a few.
TEST_F(Session, RowsTravelInBlocks) {
  ASSERT_EQ(Do({"assign", "blk", data_.path()}).code, 0);
  ASSERT_EQ(Do({"create", "blk.t", "id:num:8", "name:char:18", "v:num:8"}).code, 0);  // 34 bytes a row
  std::string csv;
  for (int i = 1; i <= 100000; ++i) csv += std::to_string(i) + ",n" + std::to_string(i % 7) + "," + std::to_string(i % 13) + "\n";
  const std::string file = data_.Write("rows.csv", csv);
  const long long perblock = 256 * 1024 / 34;
  auto few = [](long long rows, long long per) { return rows / per + 3; };
  Outcome r = Do({"load", "blk.t", file, "--stats"});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  StatsLine s = ParseStats(r.err);
  EXPECT_EQ(s.rows, 100000);
  EXPECT_EQ(s.per, perblock) << r.err;
  EXPECT_LE(s.messages, few(100000, perblock)) << r.err;
  // The reads: every row, a WHERE read, a BY read, a grouped read.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"read", "blk.t"}, {"read", "blk.t", "--where", "v < 6"}, {"read", "blk.t", "--by", "v"}}) {
    SCOPED_TRACE(args[args.size() - 1]);
    std::vector<std::string> a = args;
    a.push_back("--stats");
    r = Do(a);
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
    s = ParseStats(r.err);
    EXPECT_GT(s.rows, 40000);
    EXPECT_GT(s.per, 1000) << r.err;
    EXPECT_LE(s.messages, few(s.rows, 256 * 1024 / (34 + 8))) << r.err;
  }
  // A block asked for is the block taken: one row of 34 bytes a message.
  r = Do({"--block", "40", "read", "blk.t", "--where", "id <= 100", "--stats"});
  ASSERT_EQ(r.code, 0) << r.err;
  s = ParseStats(r.err);
  EXPECT_EQ(s.per, 1) << r.err;
  EXPECT_EQ(s.messages, 100) << r.err;
}

// WHERE numbers at the edges of the transport form: inside it, the counts
// are SQLite's; beyond it, the client refuses the literal before sending.
TEST_F(Session, WhereNumbersAtTheEdgesAgainstSqlite) {
  ASSERT_EQ(Do({"assign", "edge", data_.path()}).code, 0);
  ASSERT_EQ(Do({"create", "edge.t", "v:num:8"}).code, 0);
  const std::vector<std::string> values = {"0",       "1",        "-1",      "1e75",     "7.2e75", "7.3e75",
                                           "8e75",    "1e76",     "1e300",   "-1e300",   "-7.2e75", "-1e76",
                                           "5.4e-79", "5.39e-79", "1e-78",   "1e-100",   "-1e-78",  "2.5e-308"};
  std::string csv;
  for (const std::string& v : values) csv += v + "\n";
  Outcome r = Do({"load", "edge.t", data_.Write("v.csv", csv)});
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  Oracle db;
  db.Exec("CREATE TABLE t(v REAL)");
  ASSERT_NO_FATAL_FAILURE(db.Load("t", csv, {false}));
  struct Case {
    std::string where;
    bool fits;
  } cases[] = {
      {"v < 7.2e75", true},   {"v <= 7.2e75", true},  {"v > 7.2e75", true},   {"v = 7.2e75", true},
      {"v >= 1e75", true},    {"v > -7.2e75", true},  {"v < -7.2e75", true},  {"v > 5.4e-79", true},
      {"v < 1e-78", true},    {"v >= 5.4e-79", true}, {"v > 0", true},        {"v = 0", true},
      {"v <> 1e75", true},    {"v > -1e-78", true},   {"v < 1e76", false},    {"v = 1e308", false},
      {"v >= 1e308", false},  {"v > -1e76", false},   {"v > 1e-80", false},   {"v < 5.39e-79", false},
      {"v = -2e-300", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.where);
    r = Do({"count", "edge.t", "--where", k.where});
    if (!k.fits) {
      EXPECT_EQ(r.code, 2);
      EXPECT_NE(r.err.find("out of the range of a WHERE number"), std::string::npos) << r.err;
      continue;
    }
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, db.Lines("SELECT count(*) FROM t WHERE " + k.where).at(0) + "\n");
  }
}

// A unique index keeps out rows whose key it holds: the load says how many
// and why, and ends with 1.
TEST_F(Session, RowsAUniqueIndexKeepsOutAreReported) {
  ASSERT_EQ(Do({"assign", "uq", data_.path()}).code, 0);
  ASSERT_EQ(Do({"create", "uq.t", "id:num:8", "name:char:4"}).code, 0);
  Outcome r = Do({"load", "uq.t", data_.Write("a.csv", "1,a\n2,b\n3,c\n")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(Do({"index", "uq.t", "id", "id", "--unique"}).code, 0);
  r = Do({"load", "uq.t", data_.Write("b.csv", "2,x\n4,d\n3,y\n")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "1 row loaded into UQ.T\n");
  EXPECT_EQ(r.err, "ryxoclient: 2 rows not stored: their keys are already in the unique index ID\n");
  r = Do({"load", "uq.t", data_.Write("c.csv", "4,z\n")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "0 rows loaded into UQ.T\n");
  EXPECT_EQ(r.err, "ryxoclient: 1 row not stored: its key is already in the unique index ID\n");
  r = Do({"count", "uq.t"});
  EXPECT_EQ(r.out, "4\n");
}

// What a person meets first: help, version, the port from the
// environment, options after the subcommand, names too long, a directory
// given as the file, the table format, counts from the server.
TEST_F(Session, ClientHabits) {
  Outcome r = Client({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("usage: ryxoclient", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
  r = Client({"-h"});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("at most 8"), std::string::npos);
  r = Client({"--version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("ryxoclient ", 0), 0u);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"assign", "LONGLIBNAME", "/tmp"}, "'LONGLIBNAME' is not a library name: longer than 8 characters"},
      {{"delete", "LIB.T" + std::string(32, 'x')}, "is not LIB.TABLE: table longer than 32 characters"},
      {{"create", "LIB.T", std::string(33, 'c') + ":num:8"}, "is not a column name: longer than 32 characters"},
      {{"read", "LIB.T", "--format", "xml"}, "--format takes csv or table"},
      {{"list", "LIB", "--block", "0"}, "--block takes a number of bytes"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    r = Do(k.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
  }
  // The port from RYXO_PORT, the options after the subcommand.
  std::vector<std::string> env = Env();
  env.push_back("RYXO_PORT=" + port_);
  r = Client({"assign", "hab", data_.path()}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  r = Client({"create", "hab.t", "id:num:8", "name:char:6", "--port", port_}, Env());
  ASSERT_EQ(r.code, 0) << r.err;
  r = Do({"load", "hab.t", data_.Write("one.csv", "1,ab\n")});
  EXPECT_EQ(r.out, "1 row loaded into HAB.T\n");
  r = Do({"load", "hab.t", data_.Write("two.csv", "22,\"c,d\"\n333,e\n")});
  EXPECT_EQ(r.out, "2 rows loaded into HAB.T\n");
  r = Do({"read", "hab.t", "--format", "table"});
  EXPECT_EQ(r.out, " ID  NAME\n---  ----\n  1  ab\n 22  c,d\n333  e\n");
  r = Do({"read", "hab.t", "--limit", "1"});
  EXPECT_EQ(r.out, "ID,NAME\n1,ab\n");
  r = Do({"group", "hab.t", "--by", "name", "--sum", "id", "--where", "id > 1"});
  EXPECT_EQ(r.out, "NAME,SUM(ID)\n\"c,d\",22\ne,333\n");
  r = Do({"count", "hab.t", "--where", "id > 1"});
  EXPECT_EQ(r.out, "2\n");
  r = Do({"count", "hab.t", "--where", "id > 1000"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "0\n");
  // The README's example file.
  ASSERT_EQ(Do({"create", "hab.orders", "id:num:8", "region:char:10", "qty:num:8"}).code, 0);
  r = Do({"load", "hab.orders", testkit::SourceDir() + "/examples/orders.csv"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "1000 rows loaded into HAB.ORDERS\n");
  r = Do({"group", "hab.orders", "--by", "region", "--sum", "qty", "--format", "table"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "REGION  SUM(QTY)");
  // A directory is refused before a worker starts.
  const size_t before = Workers();
  r = Do({"load", "hab.t", data_.path()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "ryxoclient: cannot read " + data_.path() + ": it is a directory\n");
  EXPECT_EQ(Workers(), before);
}

}  // namespace cli_test

namespace cli_test {

// Failures a person can read: a table another connection holds names the
// table and the holder, an unknown host says so.
TEST_F(Session, FailuresNameWhatFailed) {
  ASSERT_EQ(Do({"assign", "lk", data_.path()}).code, 0);
  ASSERT_EQ(Do({"create", "lk.t", "id:num:8"}).code, 0);
  Feed feed(data_.path() + "/feed");
  Process load;
  int pid = 0, oport = 0;
  ASSERT_NO_FATAL_FAILURE(BeginLoad(&load, "lk.t", feed, &pid, &oport));
  ASSERT_TRUE(feed.Write("1\n2\n")) << load.Err();
  Outcome r;
  // The first load holds the table once its open is through.
  for (int tries = 0; tries < 100; ++tries) {
    r = Do({"load", "lk.t", data_.Write("one.csv", "3\n")});
    if (r.code != 0) break;
    usleep(100000);
  }
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "ryxoclient: the table LK.T is in use by another connection (its worker is process " +
                       std::to_string(pid) + "); try again when it is done (status 0x80000340)\n");
  feed.End();
  int status = 0;
  ASSERT_TRUE(load.WaitExit(&status));
  EXPECT_EQ(ExitCode(status), 0) << load.Err();
  r = Do({"--host", "no-such-host.invalid", "list", "lk"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("ryxoclient: unknown host no-such-host.invalid (", 0), 0u) << r.err;
}

}  // namespace cli_test

namespace cli_test {

// `d` as a numeric column of `len` bytes keeps it, as the client prints it.
std::string Kept(double d, int len) {
  char b[64];
  snprintf(b, sizeof b, "%.15g", testkit::DoubleOf(testkit::BitsOf(d) & ~0ull << (8 * (8 - len))));
  return b;
}

// CSV as people write it: each file loaded into a table of its own and
// read back (or refused with one line naming the place); what is read
// back loads again to the same rows.
TEST_F(Session, CsvAsPeopleWriteIt) {
  ASSERT_EQ(Do({"assign", "csv", data_.path()}).code, 0);
  struct Case {
    std::string name, csv;
    int code;
    std::string out;  // what a read shows after the header; or the error line's end
    std::string note;  // the load's error output when it succeeds
  } cases[] = {
      {"bom", "\xEF\xBB\xBFid,name,v,s\n1,a,2,3\n", 0, "1,a,2,3\n", ""},
      {"newline", "2,\"line one\nline two\",1,1\n3,\"x\r\n\r\ny\",2,2\n", 0,
       "2,\"line one\nline two\",1,1\n3,\"x\n\ny\",2,2\n", ""},
      {"missing", "4,b,,\n5,c, ,7\n", 0, "4,b,,\n5,c,,7\n", ""},
      {"denormal", "6,d,4.9e-324,1\n7,e,-2.5e-310,1\n8,f,1e-400,1\n", 0,
       "6,d,4.94065645841247e-324,1\n7,e,-2.50000000000002e-310,1\n8,f,0,1\n", ""},
      {"hex", "9,g,0x10,1\n", 1, "csv.csv:1: '0x10' of column V is not a number; 0 rows before it were loaded\n",
       ""},
      {"inf", "9,g,1,inf\n", 1, "csv.csv:1: 'inf' of column S is not a number; 0 rows before it were loaded\n", ""},
      {"huge", "9,g,1e999,1\n", 1, "csv.csv:1: '1e999' of column V is not a number; 0 rows before it were loaded\n",
       ""},
      {"unclosed", "1,a,1,1\n2,\"b\n3,c,1,1\n", 1, "csv.csv:2: an unclosed quote; 1 row before it was loaded\n", ""},
      {"rounded", "10,h,1,0.1\n11,i,1,0.2\n12,j,1,0.5\n", 0,
       "10,h,1," + Kept(0.1, 3) + "\n11,i,1," + Kept(0.2, 3) + "\n12,j,1,0.5\n",
       "ryxoclient: S: 2 values rounded to the column's 3 bytes\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string table = "csv." + k.name;
    ASSERT_EQ(Do({"create", table, "id:num:8", "name:char:20", "v:num:8", "s:num:3"}).code, 0);
    Outcome r = Do({"load", table, data_.Write("csv.csv", k.csv)});
    EXPECT_EQ(r.code, k.code) << r.err;
    if (k.code != 0) {
      EXPECT_EQ(r.err, "ryxoclient: " + data_.path() + "/" + k.out);
      continue;
    }
    EXPECT_EQ(r.err, k.note);
    r = Do({"read", table});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "ID,NAME,V,S\n" + k.out);
    // Read, then loaded again: the same rows.
    ASSERT_EQ(Do({"create", table + "_again", "id:num:8", "name:char:20", "v:num:8", "s:num:3"}).code, 0);
    r = Do({"load", table + "_again", data_.Write("again.csv", r.out)});
    EXPECT_EQ(r.code, 0) << r.err;
    r = Do({"read", table + "_again"});
    EXPECT_EQ(r.out, "ID,NAME,V,S\n" + k.out);
  }
}

}  // namespace cli_test

namespace cli_test {

// A segmented B-tree whose second segment's catalog entry was sent to the
// first segment's tree (a few bytes of its file changed): a WHERE through
// the index answers that the table's index is damaged, never a count or
// rows taken from the wrong segment.
TEST_F(Session, DamagedSegmentedTreeAnswersDamagedNotACount) {
  ASSERT_EQ(Do({"assign", "dm", data_.path()}).code, 0);
  ASSERT_EQ(Do({"create", "dm.t", "id:num:8", "k:num:8"}).code, 0);
  const int kRows = 30000;
  std::string csv;
  for (int i = 1; i <= kRows; ++i) csv += std::to_string(i) + "," + std::to_string(i % 100) + "\n";
  Outcome r = Do({"load", "dm.t", data_.Write("t.csv", csv)});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(Do({"index", "dm.t", "byk", "k"}).code, 0);
  r = Do({"count", "dm.t", "--where", "k = 42"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, std::to_string(kRows / 100) + "\n");
  // The index file: its meta page holds the segment size at 56 and the
  // segment catalog's entries (root page, tree length) from 352.
  std::string path;
  DIR* d = opendir(data_.path().c_str());
  ASSERT_NE(d, nullptr);
  while (struct dirent* e = readdir(d))
    if (strstr(e->d_name, ".idx")) {
      EXPECT_TRUE(path.empty()) << path << " " << e->d_name;
      path = data_.path() + "/" + e->d_name;
    }
  closedir(d);
  ASSERT_FALSE(path.empty());
  std::string img = testkit::FileText(path);
  ASSERT_GE(img.size(), 400u);
  int64_t segsize = 0;
  memcpy(&segsize, img.data() + 56, 8);
  ASSERT_GT(segsize, 0);
  ASSERT_LT(2 * segsize, kRows) << "the table spans three segments";
  uint32_t root0 = 0;
  memcpy(&root0, img.data() + 352, 4);
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << strerror(errno);
  ASSERT_EQ(pwrite(fd, &root0, 4, 352 + 16), 4);
  close(fd);
  for (const char* cmd : {"count", "read"}) {
    SCOPED_TRACE(cmd);
    r = Do({cmd, "dm.t", "--where", "k = 42"});
    EXPECT_EQ(r.code, 1) << r.out;
    if (std::string(cmd) == "count") {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_NE(r.err.find("DM.T"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err << parent_.Log();
  }
}

}  // namespace cli_test
