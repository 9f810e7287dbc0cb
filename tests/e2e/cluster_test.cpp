// Member-list clusters end to end: tables made and loaded with the client
// program through the parent stand-in and the real worker, then the cluster
// requests (create from tables, list, add, modify, undo) spoken over the
// wire on a connection of their own, the cluster's rows read back through
// the client's open and get start, and the member requests (delete,
// rename) on a cluster.  Replies are checked byte for byte; the refusals of
// bad names, unknown members, members of another layout, missing rights
// and the record-level server come back as error replies, with nothing
// changed in the library.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "e2ekit.h"
#include "tkworker.h"

namespace cluster_test {

using testkit::GetBE32;
using testkit::PadText;
using testkit::Process;
using testkit::PutBE32;
using testkit::Request;
using testkit::Socket;

constexpr int32_t kErrorReplyId = 16;
constexpr int32_t kReqUndo = 94, kReqAdd = 95, kReqCreate = 100, kReqModify = 101, kReqList = 102;
constexpr int32_t kVerbose = 0x8;     // list: the statistics columns follow
constexpr int32_t kStatistics = 0x2;  // modify: mark the columns named

std::string BE32(int32_t v) {
  std::string s;
  PutBE32(&s, v);
  return s;
}

// The names of a library's files up to their second full stop ("t1.mdf"):
// the tables and clusters there, without the parts that change when a
// table is opened.
std::vector<std::string> Tables(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& f : testkit::ListDir(dir)) out.push_back(f.substr(0, f.find('.', f.find('.', 1) + 1)));
  return out;
}

std::string Names(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += PadText(n, 32);
  return s;
}

using e2ekit::Ran;

// The parent stand-in with the real worker, a library directory, and the
// client program's state.
class Clusters : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartParent(&parent_, &port_));
    ASSERT_EQ(Client({"assign", "shop", data_.path()}).code, 0);
  }
  // The parent stand-in, and its port (its users log in as themselves).
  void StartParent(Process* p, int* port) { e2ekit::StartParent(p, {"--workpath", work_.path()}, {}, port); }
  void TearDown() override {
    conn_.Close();
    ASSERT_TRUE(parent_.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(parent_.WaitExit(&status)) << parent_.Log();
  }

  // One run of the client program.
  Ran Client(std::vector<std::string> args) { return e2ekit::RunClient(port_, state_.path(), std::move(args)); }

  // A table with the numeric column A and the character column B, loaded
  // with the rows "a,b" of `rows`.
  void Table(const std::string& name, const std::vector<std::string>& rows) {
    Ran r = Client({"create", "shop." + name, "a:num:8", "b:char:8"});
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
    std::string csv = "a,b\n";
    for (const std::string& row : rows) csv += row + "\n";
    r = Client({"load", "shop." + name, data_.Write(name + ".csv", csv)});
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  }

  // The wire connection of the cluster requests, with the library assigned
  // (by `user`, logged in as that user through the parent stand-in at
  // `port`: by default this test's).
  void Connect(int port = 0, const std::string& user = "TESTER") {
    ASSERT_NO_FATAL_FAILURE(e2ekit::Connect(&conn_, port ? port : port_, user)) << parent_.Log();
    ASSERT_NO_FATAL_FAILURE(e2ekit::Assign(conn_, "SHOP", data_.path(), user, &libid_)) << parent_.Log();
  }
  // Sends one request (and `after`, bytes that follow it) and reads its
  // reply, keep-alives skipped.
  testkit::Reply Call(int32_t id, const std::string& body, const std::string& after = "") {
    testkit::Reply r;
    EXPECT_TRUE(conn_.Write(Request(id, body) + after));
    do {
      if (!testkit::ReadReply(conn_, &r)) {
        ADD_FAILURE() << "no reply to request " << id << "\n" << parent_.Log();
        r.hdr.id = -2;
        return r;
      }
    } while (testkit::IsKeepAlive(r.hdr));
    return r;
  }

  std::string CreateBody(const std::string& cl, int32_t slots, const std::vector<std::string>& mems,
                         int32_t flags = 0) {
    std::string list = Names(mems);
    return BE32(libid_) + PadText(cl, 32) + BE32(slots) + BE32((int32_t)list.size()) + list + BE32(flags);
  }
  std::string AddBody(const std::string& cl, const std::vector<std::string>& mems) {
    std::string list = Names(mems);
    return BE32(libid_) + PadText(cl, 32) + BE32((int32_t)list.size()) + list;
  }
  std::string ModifyBody(const std::string& cl, int32_t flags, const std::vector<std::string>& cols) {
    std::string list = Names(cols);
    return BE32(libid_) + PadText(cl, 32) + BE32(flags) + BE32((int32_t)list.size()) + list;
  }
  std::string NameBody(const std::string& cl) { return BE32(libid_) + PadText(cl, 32); }

  // The whole reply of a request that succeeded: the 20-byte header with
  // code and class 0, and a message length of 0.
  static std::string Done(int32_t id) {
    std::string s;
    testkit::PutLE32(&s, id);
    testkit::PutLE32(&s, 24);
    s += "RPLY" + std::string(12, '\0');
    return s;
  }
  static std::string Bytes(const testkit::Reply& r) {
    std::string s;
    testkit::PutLE32(&s, r.hdr.id);
    testkit::PutLE32(&s, r.hdr.len);
    s += r.hdr.type;
    testkit::PutLE32(&s, r.hdr.rcode);
    testkit::PutLE32(&s, r.hdr.rclass);
    return s + r.body;
  }
  // The listing reply of a cluster whose request named it `cl`: slots,
  // the index word, the member names, no statistics columns.
  static std::string Listing(const std::string& cl, int32_t slots, int32_t unique,
                             const std::vector<std::string>& mems, int32_t mcount = 0) {
    std::string names = Names(mems);
    std::string s;
    testkit::PutLE32(&s, 115);
    testkit::PutLE32(&s, 68 + (int32_t)names.size());
    s += "RPLY" + std::string(8, '\0');
    return s + PadText(cl, 32) + BE32(slots) + BE32(unique) + BE32((int32_t)names.size()) + names + BE32(mcount);
  }
  // An error reply with status `rcode`: its text.
  std::string Refused(const testkit::Reply& r, int32_t rcode) {
    EXPECT_EQ(r.hdr.id, kErrorReplyId) << Bytes(r);
    EXPECT_EQ(r.hdr.rcode, rcode);
    testkit::ErrorReply e;
    EXPECT_TRUE(testkit::ParseErrorReply(r, &e));
    return e.text;
  }

  Ran Read(const std::string& table) { return Client({"read", "shop." + table}); }

  testkit::TempDir work_, state_, data_;
  Process parent_;
  int port_ = 0;
  Socket conn_;
  int32_t libid_ = -1;
};

const std::vector<std::string> kRows1 = {"3,c", "1,a", "2,b"};
const std::vector<std::string> kRows2 = {"-4,d", "5,e"};
const std::vector<std::string> kRows3 = {"7,f"};

std::string Csv(const std::vector<std::vector<std::string>>& parts) {
  std::string s = "A,B\n";
  for (const auto& p : parts)
    for (const std::string& row : p) s += row + "\n";
  return s;
}

// Create from two tables, list, add a third, read every row back through
// the cluster in member order, modify with a statistics column (the
// verbose listing then carries each member's minimum and maximum), and
// undo: the members are plain tables again.
TEST_F(Clusters, CreateListAddReadModifyUndo) {
  ASSERT_NO_FATAL_FAILURE(Table("t1", kRows1));
  ASSERT_NO_FATAL_FAILURE(Table("t2", kRows2));
  ASSERT_NO_FATAL_FAILURE(Table("t3", kRows3));
  ASSERT_NO_FATAL_FAILURE(Connect());

  EXPECT_EQ(Bytes(Call(kReqCreate, CreateBody("cl", 4, {"T1", "t2"}))), Done(106));
  EXPECT_EQ(Bytes(Call(kReqList, NameBody("CL") + BE32(0))), Listing("CL", 4, 0, {"T1", "t2"}));
  EXPECT_EQ(Bytes(Call(kReqAdd, AddBody("cl", {"T3"}))), Done(108));
  EXPECT_EQ(Bytes(Call(kReqList, NameBody("cl") + BE32(0))), Listing("cl", 4, 0, {"T1", "t2", "T3"}));

  // The cluster reads as one table: the members' rows in slot order.
  Ran r = Read("cl");
  ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  EXPECT_EQ(r.out, Csv({kRows1, kRows2, kRows3}));
  r = Client({"count", "shop.cl"});
  EXPECT_EQ(r.out, "6\n") << r.err;

  // Statistics on A (named in lower case): every member is read, and the
  // verbose listing gives each member's minimum and maximum as 8-column
  // numbers, after the client's go-ahead byte.
  EXPECT_EQ(Bytes(Call(kReqModify, ModifyBody("cl", kStatistics, {"a"}))), Done(113));
  testkit::Reply main = Call(kReqList, NameBody("cl") + BE32(kVerbose));
  EXPECT_EQ(Bytes(main), Listing("cl", 4, 0, {"T1", "t2", "T3"}, 1));
  ASSERT_TRUE(conn_.Write(std::string(1, '\0')));
  testkit::Reply col;
  ASSERT_TRUE(testkit::ReadReply(conn_, &col)) << parent_.Log();
  std::string lo = "       1      -4       7", hi = "       3       5       7";
  std::string want;
  testkit::PutLE32(&want, 116);
  testkit::PutLE32(&want, 61 + 48);
  want += "RPLY" + std::string(8, '\0') + PadText("A", 32) + std::string(1, '\1') + BE32(24) + lo + BE32(24) + hi;
  EXPECT_EQ(Bytes(col), want);
  // The modify made the same cluster again: same members, same rows.
  r = Read("cl");
  EXPECT_EQ(r.out, Csv({kRows1, kRows2, kRows3})) << r.err;

  // Undo: the cluster is gone, its members are tables of their own.
  EXPECT_EQ(Bytes(Call(kReqUndo, NameBody("cl"))), Done(107));
  Refused(Call(kReqList, NameBody("cl") + BE32(0)), (int32_t)0x8000037c);
  conn_.Close();
  EXPECT_EQ(Read("t1").out, Csv({kRows1}));
  EXPECT_EQ(Read("t2").out, Csv({kRows2}));
  EXPECT_EQ(Read("t3").out, Csv({kRows3}));
  r = Read("cl");
  EXPECT_EQ(r.code, 1);
  // The former members are changed like any table.
  r = Client({"rename", "shop.t3", "t4"});
  EXPECT_EQ(r.code, 0) << r.err;
  r = Client({"delete", "shop.t4"});
  EXPECT_EQ(r.code, 0) << r.err;
}

// Members with an index make an indexed cluster: the listing says so, the
// cluster's open describes the index, and WHERE reads through it give the
// members' rows in member order.  A modify without statistics columns
// makes the same cluster again, index included.
TEST_F(Clusters, IndexedClusterKeepsItsIndexThroughModify) {
  for (const auto& [name, rows] : {std::pair{"t1", kRows1}, std::pair{"t2", kRows2}}) {
    ASSERT_NO_FATAL_FAILURE(Table(name, rows));
    Ran r = Client({"index", std::string("shop.") + name, "ka", "a", "--bitmap"});
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  }
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(Bytes(Call(kReqCreate, CreateBody("cl", 3, {"t1", "t2"}))), Done(106));
  const std::string listing = Listing("cl", 3, 4, {"t1", "t2"});
  EXPECT_EQ(Bytes(Call(kReqList, NameBody("cl") + BE32(0))), listing);
  const std::string described =
      "table SHOP.CL: 5 rows of 16 bytes, 1 indexes\ncolumn,type,length\nA,num,8\nB,char,8\n"
      "index,kind,columns\nKA,hybrid,A\ndata in one partition\n";
  const std::string where = "A,B\n3,c\n2,b\n5,e\n";
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "after the modify" : "as made");
    Ran r = Client({"describe", "shop.cl"});
    EXPECT_EQ(r.out, described) << r.err;
    r = Client({"read", "shop.cl", "--where", "a >= 2"});
    EXPECT_EQ(r.out, where) << r.err;
    if (pass == 0) {
      EXPECT_EQ(Bytes(Call(kReqModify, ModifyBody("cl", 0, {}))), Done(113));
      EXPECT_EQ(Bytes(Call(kReqList, NameBody("cl") + BE32(0))), listing);
    }
  }
}

// A unique index on every member: an add whose table holds a key that a
// member holds too is refused, and the add is undone (the table is no
// member, the cluster lists what it listed); a table without such a key
// is added.
TEST_F(Clusters, AddBreakingAUniqueKeyIsUndone) {
  for (const auto& [name, rows] :
       {std::pair{"t1", kRows1}, std::pair{"t2", kRows2}, std::pair{"t3", std::vector<std::string>{"2,x"}},
        std::pair{"t4", kRows3}}) {
    ASSERT_NO_FATAL_FAILURE(Table(name, rows));
    Ran r = Client({"index", std::string("shop.") + name, "ka", "a", "--unique"});
    ASSERT_EQ(r.code, 0) << r.err << parent_.Log();
  }
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(Bytes(Call(kReqCreate, CreateBody("cl", 4, {"t1", "t2"}))), Done(106));
  EXPECT_EQ(Bytes(Call(kReqList, NameBody("cl") + BE32(0))), Listing("cl", 4, 4, {"t1", "t2"}));
  Refused(Call(kReqAdd, AddBody("cl", {"t3"})), (int32_t)0x80000336);
  EXPECT_EQ(Bytes(Call(kReqList, NameBody("cl") + BE32(0))), Listing("cl", 4, 4, {"t1", "t2"}));
  EXPECT_EQ(Read("cl").out, Csv({kRows1, kRows2}));
  EXPECT_EQ(Read("t3").out, "A,B\n2,x\n");
  // The refused table can still join another cluster: it carries no mark.
  EXPECT_EQ(Bytes(Call(kReqCreate, CreateBody("c3", 1, {"t3"}))), Done(106));
  EXPECT_EQ(Bytes(Call(kReqAdd, AddBody("cl", {"t4"}))), Done(108));
  EXPECT_EQ(Read("cl").out, Csv({kRows1, kRows2, kRows3}));
}

// The member requests on a member-list cluster: a delete would delete the
// tables the user joined, and a rename would rename no member, so both are
// refused and the cluster stays as it was.
TEST_F(Clusters, MemberRequestsOnACluster) {
  ASSERT_NO_FATAL_FAILURE(Table("t1", kRows1));
  ASSERT_NO_FATAL_FAILURE(Table("t2", kRows2));
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(Bytes(Call(kReqCreate, CreateBody("cl", 2, {"t1", "t2"}))), Done(106));
  struct Case {
    std::vector<std::string> args;
    std::string status;
  } cases[] = {
      {{"delete", "shop.cl"}, "status 0x8000039C"},
      {{"rename", "shop.cl", "cm"}, "status 0x8000022E"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[0]);
    Ran r = Client(k.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(k.status), std::string::npos) << r.err;
    r = Read("cl");
    EXPECT_EQ(r.out, Csv({kRows1, kRows2})) << r.err;
  }
  EXPECT_EQ(Bytes(Call(kReqList, NameBody("cl") + BE32(0))), Listing("cl", 2, 0, {"t1", "t2"}));
}

// Refusals over the wire: each answered with its status before anything
// changes; the library holds the same files afterwards and the cluster the
// same members.
TEST_F(Clusters, RefusalsChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(Table("t1", kRows1));
  ASSERT_NO_FATAL_FAILURE(Table("t2", kRows2));
  ASSERT_NO_FATAL_FAILURE(Table("t3", kRows3));
  Ran r = Client({"create", "shop.odd", "z:char:4"});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(Bytes(Call(kReqCreate, CreateBody("cl", 3, {"t1"}))), Done(106));
  const std::vector<std::string> files = Tables(data_.path());

  constexpr int32_t kBadName = (int32_t)0x80000216;
  constexpr int32_t kMissing = (int32_t)0x8000037c;
  constexpr int32_t kRejected = (int32_t)0x8000025a;
  struct Case {
    const char* what;
    int32_t id;
    std::string body;
    int32_t rcode;
    std::string text;  // the start of the error text, when pinned
  } cases[] = {
      {"slash in a new cluster's name", kReqCreate, CreateBody("a/b", 3, {"t2"}), kBadName, ""},
      {"dot dot as a new cluster's name", kReqCreate, CreateBody("..", 3, {"t2"}), kBadName, ""},
      {"hash in a new cluster's name", kReqCreate, CreateBody("nc#001", 3, {"t2"}), kBadName, ""},
      {"slash in a member's name", kReqCreate, CreateBody("nc", 3, {"t2", "../t3"}), kBadName, ""},
      {"hash in a member's name", kReqCreate, CreateBody("nc", 3, {"t2", "cl#001"}), kBadName, ""},
      {"unknown member", kReqCreate, CreateBody("nc", 3, {"t2", "nosuch"}), kMissing, ""},
      {"member of another layout", kReqCreate, CreateBody("nc", 3, {"t2", "odd"}), kRejected, " odd "},
      {"slash in the cluster's name of an add", kReqAdd, AddBody("c/l", {"t2"}), kBadName, ""},
      {"dot dot in an added name", kReqAdd, AddBody("cl", {".."}), kBadName, ""},
      {"hash in an added name", kReqAdd, AddBody("cl", {"#cl"}), kBadName, ""},
      {"unknown added member", kReqAdd, AddBody("cl", {"nosuch"}), kMissing, ""},
      {"added member of another layout", kReqAdd, AddBody("cl", {"odd"}), kRejected, " odd "},
      {"dot dot to undo", kReqUndo, NameBody(".."), kBadName, ""},
      {"hash to undo", kReqUndo, NameBody("cl#001"), kBadName, ""},
      {"slash to list", kReqList, NameBody("/etc") + BE32(0), kBadName, ""},
      {"slash to modify", kReqModify, ModifyBody("a/cl", 0, {}), kBadName, ""},
      {"unknown statistics column", kReqModify, ModifyBody("cl", kStatistics, {"nocol"}),
       (int32_t)0x800003a4, ""},
      {"bad statistics column name", kReqModify, ModifyBody("cl", kStatistics, {"a/b"}), kBadName, ""},
      {"names past the body", kReqAdd, BE32(libid_) + PadText("cl", 32) + BE32(64) + Names({"t2"}),
       (int32_t)0x80000344, ""},
      {"unknown library", kReqList, BE32(libid_ + 77) + PadText("cl", 32) + BE32(0), (int32_t)0x8000032c, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string text = Refused(Call(k.id, k.body), k.rcode);
    if (!k.text.empty()) {
      EXPECT_NE(text.find(k.text), std::string::npos) << text;
    }
    EXPECT_EQ(Tables(data_.path()), files);
  }
  // The cluster is still there with its one member; the other tables are
  // no members of anything and read as before.
  EXPECT_EQ(Bytes(Call(kReqList, NameBody("cl") + BE32(0))), Listing("cl", 3, 0, {"t1"}));
  conn_.Close();
  EXPECT_EQ(Read("cl").out, Csv({kRows1}));
  EXPECT_EQ(Read("t2").out, Csv({kRows2}));
  r = Client({"delete", "shop.t2"});
  EXPECT_EQ(r.code, 0) << r.err;
}

// Another user, who owns neither the tables nor the cluster and has no
// access-list entry: refused to list (READ), to undo, add and modify
// (CONTROL on the cluster) and to make a cluster of the owner's tables
// (CONTROL on each member); the owner's cluster is unchanged.
TEST_F(Clusters, RightsOfAnotherUser) {
  ASSERT_NO_FATAL_FAILURE(Table("t1", kRows1));
  ASSERT_NO_FATAL_FAILURE(Table("t2", kRows2));
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(Bytes(Call(kReqCreate, CreateBody("cl", 3, {"t1"}))), Done(106));
  conn_.Close();
  Process other;
  int port = 0;
  ASSERT_NO_FATAL_FAILURE(StartParent(&other, &port));
  ASSERT_NO_FATAL_FAILURE(Connect(port, "MALLORY"));
  constexpr int32_t kNoRead = (int32_t)0x8000031b, kNoControl = (int32_t)0x8000039e;
  struct Case {
    const char* what;
    int32_t id;
    std::string body;
    int32_t rcode;
  } cases[] = {
      {"list", kReqList, NameBody("cl") + BE32(0), kNoRead},
      {"undo", kReqUndo, NameBody("cl"), kNoControl},
      {"add", kReqAdd, AddBody("cl", {"t2"}), kNoControl},
      {"modify", kReqModify, ModifyBody("cl", 0, {}), kNoControl},
      {"create from the owner's tables", kReqCreate, CreateBody("mc", 3, {"t2"}), kNoControl},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Refused(Call(k.id, k.body), k.rcode);
  }
  EXPECT_TRUE(other.WaitLog("User=MALLORY Access=(ASSIGN.ACCESS)")) << other.Log();
  conn_.Close();
  ASSERT_TRUE(other.Signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(other.WaitExit(&status)) << other.Log();
  ASSERT_NO_FATAL_FAILURE(Connect());
  EXPECT_EQ(Bytes(Call(kReqList, NameBody("cl") + BE32(0))), Listing("cl", 3, 0, {"t1"}));
  Refused(Call(kReqList, NameBody("mc") + BE32(0)), (int32_t)0x8000037c);
}

// The record-level server refuses all five requests, after it has found
// the library and before it looks at anything else.
TEST(ClusterRecordLevel, EveryRequestIsRefused) {
  testkit::Worker w;
  testkit::WorkerOptions o;
  o.record = true;
  std::string why;
  ASSERT_TRUE(w.Start(o, &why)) << why;
  int oport = 0, port = 0;
  ASSERT_TRUE(w.ReadReport(&oport, &port, &why)) << why << w.Log();
  Socket c;
  ASSERT_TRUE(c.ConnectLoopback(port));
  testkit::ProxyAck ack;
  PSTOKEN tok = testkit::TestToken("tester", "staff");
  ASSERT_TRUE(testkit::RecordLevelLogin(c, tok.tok, "tester", &ack, &why)) << why << w.Log();
  testkit::TempDir dir;
  testkit::AssignReq a;
  a.name = "SHOP";
  a.dir = dir.path();
  a.owner = a.user = "TESTER";
  ASSERT_TRUE(c.Write(Request(0, testkit::AssignBody(a))));
  testkit::Reply r;
  ASSERT_TRUE(testkit::ReadReply(c, &r)) << w.Log();
  ASSERT_EQ(r.hdr.id, 0) << w.Log();
  int32_t msglen = GetBE32(r.body, 0);
  ASSERT_GE(msglen, 0);
  ASSERT_GE(r.body.size(), 8u + (size_t)msglen);
  const std::string name = BE32(GetBE32(r.body, 4 + (size_t)msglen)) + PadText("cl", 32);
  const std::string list = Names({"t1"});
  const std::pair<int32_t, std::string> requests[] = {
      {kReqUndo, name},
      {kReqAdd, name + BE32(32) + list},
      {kReqCreate, name + BE32(2) + BE32(32) + list + BE32(0)},
      {kReqModify, name + BE32(0) + BE32(0)},
      {kReqList, name + BE32(0)},
  };
  for (const auto& [id, body] : requests) {
    SCOPED_TRACE(id);
    testkit::ReplyHeader h;
    testkit::ErrorReply e;
    ASSERT_TRUE(c.Write(Request(id, body)));
    ASSERT_TRUE(testkit::ReadErrorReply(c, &h, &e)) << w.Log();
    EXPECT_EQ(h.rcode, (int32_t)0x80000251);
  }
  EXPECT_EQ(testkit::ListDir(dir.path()).size(), 1u);  // the library's own file alone
  c.Close();
  ASSERT_TRUE(w.Signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(w.WaitExit(&status)) << w.Log();
}

}  // namespace cluster_test
