// The SQL requests through the parent stand-in and the real worker, byte
// for byte on the wire: connect with its librefs, engine names and option
// text, prepare, describe, execute and destroy of statements over a table
// the table requests made, disconnect, ids that name nothing, and bodies
// whose length fields run past their ends.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "e2ekit.h"
#include "tksql.h"
#include "tkworker.h"
#include "zcrypt.h"

namespace sqlreq_test {

using testkit::SqlClient;

std::string BE(int32_t v) {
  std::string s;
  testkit::PutBE32(&s, v);
  return s;
}
std::string Text(const std::string& t) { return BE((int32_t)t.size()) + t; }

class SqlRequests : public e2ekit::WireTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartWithTable("id,names\n1,ann\n2,bob\n3,cy\n")); }

  testkit::SqlConnectReq Req(const std::string& dom) {
    testkit::SqlConnectReq c;
    c.dom = dom;
    c.user = "tester";
    c.pass = "secret";
    return c;
  }
  // A good connection's id.
  int32_t Connect(const testkit::SqlConnectReq& c) {
    SqlClient sql(s_);
    testkit::SqlConnectReply r;
    EXPECT_TRUE(sql.Connect(c, &r)) << r.why;
    EXPECT_EQ(r.status(), 0) << r.log;
    return r.sqlid;
  }

};

// Librefs are numbered by connect attempts, failed ones included; a blank
// engine name selects the server's own engine; the libref names the
// library of the connection's domain.
TEST_F(SqlRequests, ConnectNumbersLibrefsAlsoAfterAFailure) {
  SqlClient sql(s_);
  testkit::SqlConnectReply bad;
  ASSERT_TRUE(sql.Connect(Req(data_.path() + "/none"), &bad)) << bad.why;
  EXPECT_LT(bad.status(), 0);
  EXPECT_EQ(bad.hdr.id, 79);
  EXPECT_EQ(bad.hdr.rclass, 2);
  EXPECT_EQ(bad.sqlid, 0);
  EXPECT_EQ(bad.hdr.len, 28 + (int32_t)bad.log.size());

  testkit::SqlConnectReply good;
  ASSERT_TRUE(sql.Connect(Req(data_.path()), &good)) << good.why;
  ASSERT_EQ(good.status(), 0) << good.log;
  EXPECT_EQ(good.hdr.rclass, 0);
  EXPECT_GT(good.sqlid, 0);
  EXPECT_EQ(good.hdr.len, 28 + (int32_t)good.log.size());

  testkit::SqlPrepareReply p;
  ASSERT_TRUE(sql.Prepare(good.sqlid, "select id from X0000002.t", &p)) << p.why;
  EXPECT_EQ(p.status(), 0) << p.log;
  EXPECT_EQ(p.nvar, 1);
  testkit::SqlPrepareReply none;
  ASSERT_TRUE(sql.Prepare(good.sqlid, "select id from X0000001.t", &none)) << none.why;
  EXPECT_LT(none.status(), 0) << none.log;
  EXPECT_EQ(none.stmtid, 0);
  EXPECT_EQ(none.hdr.len, 32 + (int32_t)none.log.size());

  // An eight-letter engine name as sent; the third attempt is X0000003.
  testkit::SqlConnectReq z = Req(data_.path());
  z.defeng = "ZAVADIZ";
  int32_t third = Connect(z);
  ASSERT_GT(third, 0);
  ASSERT_TRUE(sql.Prepare(third, "select names from X0000003.t", &p)) << p.why;
  EXPECT_EQ(p.status(), 0) << p.log;
}

// Engine names other than letters, digits and "_" are refused before
// anything is loaded; the option text is the connection text when no
// libref options are sent.
TEST_F(SqlRequests, EngineNamesAndOptionTexts) {
  SqlClient sql(s_);
  for (const char* eng : {"../x", "ZAV DIZ", "a/b", "-"}) {
    testkit::SqlConnectReq c = Req(data_.path());
    c.defeng = eng;
    testkit::SqlConnectReply r;
    ASSERT_TRUE(sql.Connect(c, &r)) << r.why;
    EXPECT_EQ(r.status(), (int32_t)0x80010005) << eng;
    EXPECT_EQ(r.sqlid, 0);
    EXPECT_NE(r.log.find("is not valid: letters, digits and _ only"), std::string::npos) << r.log;
  }

  testkit::SqlConnectReq c = Req(data_.path());
  c.text = "nosuchoption=1";
  testkit::SqlConnectReply r;
  ASSERT_TRUE(sql.Connect(c, &r)) << r.why;
  EXPECT_LT(r.status(), 0) << "the connection text is the libref's options: " << r.log;
  c.defopt = "trust=no";
  ASSERT_TRUE(sql.Connect(c, &r)) << r.why;
  EXPECT_EQ(r.status(), 0) << "the libref options win over the connection text: " << r.log;
}

// The libref options are the client's own text: a claim of another user,
// with TRUST=YES or with that user's token, is refused with a line that
// says why (and never the token); the client's own user, claimed or not,
// assigns the library and reads its table.
TEST_F(SqlRequests, ALibrefClaimsOnlyTheClientsOwnUser) {
  SqlClient sql(s_);
  // Any client can make a token: the credential cipher's key is built in.
  const std::string forged = testkit::TestTokenHex("mallory", "staff", 0x4);
  const std::vector<std::string> refused = {"USER=mallory TRUST=YES", "user=mallory aclgrp=staff trust=yes",
                                            "TOKEN='" + forged + "'", "user=mallory aclgrp=staff token='" + forged + "'",
                                            "user=tester aclgrp=zzgroup trust=yes"};
  for (const std::string& opt : refused) {
    testkit::SqlConnectReq c = Req(data_.path());
    c.defeng = "ZAVADIZ";
    c.defopt = opt;
    testkit::SqlConnectReply r;
    ASSERT_TRUE(sql.Connect(c, &r)) << r.why;
    EXPECT_EQ(r.status(), (int32_t)0x8000000f) << opt << ": " << r.log;
    EXPECT_EQ(r.sqlid, 0) << opt;
    EXPECT_NE(r.log.find("a connection may claim only its own user"), std::string::npos) << r.log;
    EXPECT_EQ(r.log.find(forged), std::string::npos) << r.log;
    EXPECT_EQ(parent_.Log().find(forged), std::string::npos);
  }
  for (const std::string& opt : std::vector<std::string>{"USER=tester TRUST=YES", "user=tester trust=yes", ""}) {
    testkit::SqlConnectReq c = Req(data_.path());
    c.defeng = "ZAVADIZ";
    c.defopt = opt;
    int32_t con = Connect(c);
    ASSERT_GT(con, 0) << opt;
    testkit::SqlPrepareReply p;
    ASSERT_TRUE(sql.Prepare(con, "select id from t", &p)) << p.why;
    EXPECT_EQ(p.status(), 0) << opt << ": " << p.log;
    testkit::SqlReply x;
    ASSERT_TRUE(sql.Disconnect(con, &x)) << x.why;
  }
}

// The record-level server serves many clients in one process: a libref
// assigned without a claim gets the user of the client that asks, not
// that of the client connected first.
TEST(RecordLevelSql, ALibrefWithoutAClaimGetsTheAskingClientsUser) {
  testkit::Process parent;
  int port = 0;
  ASSERT_NO_FATAL_FAILURE(e2ekit::StartRecordParent(&parent, &port));
  testkit::TempDir state, data;
  auto record = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "--record");
    e2ekit::Ran r = e2ekit::RunClient(port, state.path(), args);
    EXPECT_EQ(r.code, 0) << r.err << parent.Log();
  };
  record({"assign", "shop", data.path()});
  record({"create", "shop.t", "id:num:8"});
  record({"load", "shop.t", data.Write("t.csv", "id\n1\n2\n")});
  ASSERT_FALSE(HasFailure());

  auto login = [&](testkit::Socket* s, const std::string& user) {
    ASSERT_TRUE(s->ConnectLoopback(port));
    testkit::ProxyAck ack;
    std::string err;
    ASSERT_EQ(testkit::RecordSession(*s, user, testkit::kParentPassword, user, &ack, &err),
              testkit::LoginOutcome::kAccepted)
        << err;
  };
  testkit::Socket first, second;
  ASSERT_NO_FATAL_FAILURE(login(&first, "mallory"));
  ASSERT_NO_FATAL_FAILURE(login(&second, testkit::kParentUser));
  testkit::SqlConnectReq c;
  c.dom = data.path();
  c.user = testkit::kParentUser;
  c.pass = "secret";
  c.defeng = "ZAVADIZ";

  // The first client's libref is its own: the table is not its to read.
  SqlClient a(first);
  testkit::SqlConnectReply ra;
  ASSERT_TRUE(a.Connect(c, &ra)) << ra.why;
  if (ra.status() == 0) {
    testkit::SqlPrepareReply p;
    ASSERT_TRUE(a.Prepare(ra.sqlid, "select id from t", &p)) << p.why;
    EXPECT_LT(p.status(), 0) << p.log;
  }
  SqlClient b(second);
  testkit::SqlConnectReply rb;
  ASSERT_TRUE(b.Connect(c, &rb)) << rb.why;
  ASSERT_EQ(rb.status(), 0) << rb.log << parent.Log();
  testkit::SqlPrepareReply p;
  ASSERT_TRUE(b.Prepare(rb.sqlid, "select id from t", &p)) << p.why;
  EXPECT_EQ(p.status(), 0) << p.log << parent.Log();
  EXPECT_EQ(p.nvar, 1);

  first.Close();
  second.Close();
  ASSERT_TRUE(parent.Signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(parent.WaitExit(&status)) << parent.Log();
}

// One statement's life, byte for byte.
TEST_F(SqlRequests, PrepareDescribeExecuteDestroyDisconnect) {
  SqlClient sql(s_);
  int32_t con = Connect(Req(data_.path()));
  ASSERT_GT(con, 0);

  testkit::SqlPrepareReply p;
  ASSERT_TRUE(sql.Prepare(con, "select id, names from t", &p)) << p.why;
  ASSERT_EQ(p.status(), 0) << p.log;
  EXPECT_EQ(p.hdr.id, 81);
  EXPECT_EQ(p.nvar, 2);
  EXPECT_EQ(p.hdr.len, 32 + (int32_t)p.log.size());

  testkit::SqlDescribeReply d;
  ASSERT_TRUE(sql.Describe(p.stmtid, p.nvar, &d)) << d.why;
  ASSERT_EQ(d.status(), 0) << d.log;
  EXPECT_EQ(d.hdr.len, 24 + (int32_t)d.log.size());
  ASSERT_EQ(d.cols.size(), 2u);
  EXPECT_EQ(d.cols[0].type, 1);
  EXPECT_EQ(d.cols[0].len, 8);
  EXPECT_EQ(d.cols[0].name, "ID" + std::string(30, ' '));
  EXPECT_EQ(d.cols[1].type, 2);
  EXPECT_EQ(d.cols[1].len, 5);
  EXPECT_EQ(d.cols[1].name, "NAMES" + std::string(27, ' '));
  EXPECT_EQ(d.cols[1].dbname, "NAMES");
  for (size_t i = 0; i < d.cols.size(); ++i) {
    EXPECT_EQ(d.colhdrs[i].id, 86);
    EXPECT_EQ(d.colhdrs[i].rcode, 0);
    EXPECT_EQ(d.colhdrs[i].len, 140 + (int32_t)(d.cols[i].dbname.size() + d.cols[i].label.size()));
  }

  // interp 0: the interim reply first; interp 1: the final reply alone.
  testkit::SqlExecuteReply e;
  ASSERT_TRUE(sql.Execute(con, "", &e, 0)) << e.why;
  EXPECT_TRUE(e.interim);
  EXPECT_EQ(e.interimhdr.id, 89);
  EXPECT_EQ(e.interimhdr.len, 24 + (int32_t)e.interimlog.size());
  ASSERT_FALSE(e.interimlog.empty());
  EXPECT_EQ(e.interimlog.back(), '\0');
  EXPECT_NE(e.interimlog.find("ryxolog_"), std::string::npos) << e.interimlog;
  EXPECT_EQ(e.interimlog.find('/'), std::string::npos) << "no server directory: " << e.interimlog;
  EXPECT_EQ(e.hdr.id, 85);
  EXPECT_EQ(e.status(), 0) << e.log;
  EXPECT_EQ(e.hdr.len, 32 + (int32_t)e.log.size());
  EXPECT_EQ(e.freespace2, 0);

  // The prepared query still holds t open: its DROP fails (class 2).
  ASSERT_TRUE(sql.Execute(con, "drop table t", &e, 1)) << e.why;
  EXPECT_FALSE(e.interim);
  EXPECT_EQ(e.status(), (int32_t)0x80040070) << e.log;
  EXPECT_NE(e.log.find("could not be dropped"), std::string::npos) << e.log;
  EXPECT_EQ(e.hdr.rclass, 2);
  EXPECT_EQ(e.hdr.len, 32 + (int32_t)e.log.size());

  testkit::SqlReply x;
  ASSERT_TRUE(sql.Destroy(p.stmtid, &x)) << x.why;
  EXPECT_EQ(x.hdr.id, 0);
  EXPECT_EQ(x.status(), 0) << x.log;
  EXPECT_EQ(x.hdr.len, 24 + (int32_t)x.log.size());

  ASSERT_TRUE(sql.Disconnect(con, &x)) << x.why;
  EXPECT_EQ(x.hdr.id, 80);
  EXPECT_EQ(x.hdr.len, 20);
  EXPECT_EQ(x.status(), 0);

  // Both are gone: their ids name nothing now.
  ASSERT_TRUE(sql.Disconnect(con, &x)) << x.why;
  EXPECT_TRUE(x.error_reply);
  EXPECT_EQ(x.status(), (int32_t)0x8000032c);
  EXPECT_TRUE(parent_.WaitLog("BUGCHECK:(qvsqdis/77) INVALID ID: GCB=0x")) << parent_.Log();
  EXPECT_NE(parent_.Log().find(" ID=" + std::to_string(con) + "\n"), std::string::npos) << parent_.Log();
}

// A parallel block through the worker: statements are queued at once and
// run by worker threads on the connection's own library; END reports them
// and fails when one failed.
TEST_F(SqlRequests, AParallelBlockRunsOnTheConnectionsLibrary) {
  SqlClient sql(s_);
  int32_t con = Connect(Req(data_.path()));
  ASSERT_GT(con, 0);
  testkit::SqlExecuteReply e;
  ASSERT_TRUE(sql.Execute(con, "begin async operation", &e, 1)) << e.why;
  EXPECT_EQ(e.status(), 0) << e.log;
  const struct {
    const char* text;
    int32_t rc;
  } stmts[] = {
      {"create table a (x num)", 0},
      {"create table b (y char(3))", 0},
      {"update t set names='zz' where id=2", 0},
      {"select * from t", (int32_t)0x80040072},
      {"connect to odbc (user=u password=pw7)", (int32_t)0x80040072},
  };
  for (const auto& k : stmts) {
    ASSERT_TRUE(sql.Execute(con, k.text, &e, 1)) << e.why << "\n" << parent_.Log();
    EXPECT_EQ(e.status(), k.rc) << k.text << e.log;
  }
  ASSERT_TRUE(sql.Execute(con, "end async operation", &e, 1)) << e.why << "\n" << parent_.Log();
  EXPECT_EQ(e.status(), (int32_t)0x8001000f) << e.log;
  EXPECT_NE(e.log.find("Report of the parallel block:"), std::string::npos) << e.log;
  EXPECT_NE(e.log.find("5 statements: 3 succeeded, 2 failed."), std::string::npos) << e.log;
  EXPECT_NE(e.log.find("CONNECT TO cannot run inside a parallel block."), std::string::npos) << e.log;
  EXPECT_EQ(e.log.find("pw7"), std::string::npos) << e.log;
  // The tables the workers made are the connection's.
  for (const char* q : {"select x from a", "select y from b", "select names from t where id=2"}) {
    testkit::SqlPrepareReply p;
    ASSERT_TRUE(sql.Prepare(con, q, &p)) << p.why;
    EXPECT_EQ(p.status(), 0) << q << p.log;
    testkit::SqlReply x;
    if (p.status() == 0) {
      EXPECT_TRUE(sql.Destroy(p.stmtid, &x)) << x.why;
    }
  }
  testkit::SqlReply x;
  ASSERT_TRUE(sql.Disconnect(con, &x)) << x.why;
  EXPECT_EQ(x.status(), 0);
}

// A statement the ODBC grammar runs at once (here only checked: NOEXEC)
// has no handle: describing it is refused with a status that says so.
TEST_F(SqlRequests, DescribeOfAStatementRunAtOnceIsRefused) {
  SqlClient sql(s_);
  int32_t con = Connect(Req(data_.path()));
  testkit::SqlExecuteReply e;
  ASSERT_TRUE(sql.Execute(con, "reset noexec", &e)) << e.why;
  ASSERT_EQ(e.status(), 0) << e.log;
  testkit::SqlPrepareReply p;
  ASSERT_TRUE(sql.Prepare(con, "update t set id=1", &p, 1)) << p.why;
  ASSERT_EQ(p.status(), 0) << p.log;
  EXPECT_EQ(p.nvar, 0);
  testkit::SqlDescribeReply d;
  ASSERT_TRUE(sql.Describe(p.stmtid, 0, &d)) << d.why;
  EXPECT_TRUE(d.error_reply);
  EXPECT_EQ(d.status(), (int32_t)0x800003A7);
  EXPECT_NE(d.log.find("no result columns"), std::string::npos) << d.log;
}

// Bodies whose length fields run past their ends, or are negative, are
// refused with 0x80000220 and the connection goes on with the next request.
TEST_F(SqlRequests, BadBodiesAreRefusedAndTheConnectionGoesOn) {
  SqlClient sql(s_);
  int32_t con = Connect(Req(data_.path()));
  const std::vector<std::pair<int32_t, std::string>> bodies = {
      {72, BE(con) + BE(64) + "select id from t"},
      {72, BE(con) + BE(-3) + BE(0) + BE(0)},
      {72, BE(con) + Text("select id from t") + BE(0) + BE(0x7fffffff)},
      {76, BE(con) + Text("reset") + BE(-1) + BE(1)},
      {76, BE(con) + BE(1 << 30)},
      {73, "xy"},
  };
  for (const auto& [id, body] : bodies) {
    testkit::Reply r = e2ekit::Call(s_, id, body);
    EXPECT_EQ(r.hdr.id, 16) << id;
    EXPECT_EQ(r.hdr.rcode, (int32_t)0x80000220) << id;
  }
  // A connect body (enciphered) whose first text length is negative.
  std::string plain = BE(-7) + std::string(40, '\0');
  std::string wire(plain);
  wire.resize((size_t)zcryplen((int)plain.size()));
  ASSERT_EQ(zncrypt(reinterpret_cast<unsigned char*>(wire.data()), (int)plain.size(), (int)wire.size()), 0);
  std::string req = testkit::Request(70, plain);
  req.resize(12);
  ASSERT_TRUE(s_.Write(req + wire));
  testkit::Reply r;
  std::string why;
  ASSERT_TRUE(sql.Next(&r, &why)) << why;
  EXPECT_EQ(r.hdr.id, 16);
  EXPECT_EQ(r.hdr.rcode, (int32_t)0x80000220);

  testkit::SqlPrepareReply p;
  ASSERT_TRUE(sql.Prepare(con, "select id from t", &p)) << p.why;
  EXPECT_EQ(p.status(), 0) << p.log;
  EXPECT_EQ(p.nvar, 1);
}

}  // namespace sqlreq_test
