// Audit records: the access, WHERE and SQL records and their log lines.
// Records are written to one end of a packet socket pair, so that every
// write arrives as one packet: a record written in two writes would show up
// as two.  tests/qv/trace/audread.py parses the records that AuditEmit writes
// (run by CTest) with a reader of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "ac.h"
#include "dalib.h"
#include "hsutil.h"
#include "qvaudit.h"
#include "qvtest.h"
#include "testkit.h"
#include "wh.h"

namespace qvaudit_test {

// A token of the user and group (null: a blank group), padded to the 8
// characters the maker takes.
PSTOKEN Tok(const char* user, const char* group) {
  char u[9], g[9];
  snprintf(u, sizeof u, "%-8s", user);
  snprintf(g, sizeof g, "%-8s", group ? group : "");
  PSTOKEN t;
  EXPECT_EQ(acupncr(u, group ? g : nullptr, &t), 0);
  return t;
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The text after the log line's prefix.
std::string LineText(const std::string& out) {
  size_t at = out.find("- ");
  return at == std::string::npos ? out : out.substr(at + 2);
}

// A connection, a library and an open table to audit, the descriptors a
// packet socket pair each.
class Audit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qvtest::ThreadServiceStarted());
    qvauditreset();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, aud_), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sql_), 0);
    gcb_.audfd = aud_[0];
    gcb_.sqlaudfd = sql_[0];
    gcb_.user_token = Tok("bob", "staff");
    gcb_.shmoptr = opts_.get();
    path_ = "/data/lib1";
    lib_.lib.path = path_.data();
    lib_.lib.pathlen = (int32_t)path_.size();
    memcpy(yhe_.libname, "MYLIB       ", sizeof yhe_.libname);
    yhe_.gcb = &gcb_;
    yhe_.lib = &lib_;
    owner_ = Tok("alice", nullptr);  // a blank group
    acmmres(&member_, "DATA    ", resid_);
    yoe_.gcb = &gcb_;
    yoe_.yhe = &yhe_;
    yoe_.memname = member_;
    memcpy(yoe_.memtype, "DATA    ", 8);
    yoe_.owner_token = owner_;
    memcpy(sqp_.libname, "SQLLIB      ", sizeof sqp_.libname);
    sqp_.gcb = &gcb_;
    sqp_.sqlcon.sqluser = &gcb_.user_token;
  }
  void TearDown() override {
    free(gcb_.outbuf);
    for (int fd : {aud_[0], aud_[1], sql_[0], sql_[1]}) close(fd);
    qvauditreset();
  }

  // The packets waiting on the reading end, each one write.
  static std::vector<std::string> Records(int fd) {
    std::vector<std::string> out;
    char buf[70000];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      out.emplace_back(buf, (size_t)n);
    }
    return out;
  }
  std::vector<std::string> AudRecords() { return Records(aud_[1]); }
  std::vector<std::string> SqlRecords() { return Records(sql_[1]); }

  // The text of a record whose length word matches what follows it.
  static std::string Text(const std::string& rec) {
    EXPECT_GE(rec.size(), 2u);
    uint16_t l = 0;
    memcpy(&l, rec.data(), 2);
    EXPECT_EQ((size_t)l, rec.size() - 2) << rec;
    return rec.substr(2);
  }

  // The blank-separated words of a record text.
  static std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> w;
    size_t i = 0;
    while (i < text.size()) {
      size_t j = text.find_first_of(" \n", i);
      if (j == std::string::npos) j = text.size();
      if (j > i) w.push_back(text.substr(i, j - i));
      i = j + 1;
    }
    return w;
  }

  void Open(int32_t accmode, uint32_t rperms, uint32_t gperms, int aclrc = 0) {
    qvaudit(&yhe_, resid_, &gcb_.user_token, &owner_, 8, accmode, aclrc, rperms, gperms);
  }

  qvtest::OptBlock opts_;
  QVDGCB gcb_{};
  DA_LIB lib_{};
  QV_YHEHDL yhe_{};
  QV_YOEHDL yoe_{};
  QV_SQPCON sqp_{};
  U_SNAME member_{5, "SALES"};
  qv_resid_t resid_{};
  PSTOKEN owner_{};
  std::string path_;
  int aud_[2] = {-1, -1};
  int sql_[2] = {-1, -1};
};

// One record pinned byte for byte (the time stamp read back and checked
// against the clock), with its log line.
TEST_F(Audit, AccessRecordBytes) {
  double before = hsdttme();
  testkit::CaptureStdout cap;
  Open(0x1 | RYXAUD_ACCBIT_DYNLOCK, RYXAUD_READ, RYXAUD_READ | RYXAUD_WRITE);
  EXPECT_EQ(LineText(cap.Finish()),
            "AUDIT: Lib=/data/lib1 Res=SALES.DATA Owner=(ALICE._NONE_) User=BOB Access=(OPEN.INPUT) "
            "Perms=(READ.READ) ACL=Y Dynlock=Y\n");
  double after = hsdttme();
  std::vector<std::string> recs = AudRecords();
  ASSERT_EQ(recs.size(), 1u);
  std::vector<std::string> w = Words(Text(recs[0]));
  ASSERT_GE(w.size(), 4u);
  double ts = atof(w[3].c_str());
  EXPECT_GE(ts, before - 1);
  EXPECT_LE(ts, after + 1);
  std::string text = "_AUD_ 2 4 " + w[3] + " BOB SALES DATA ALICE _NONE_ OPEN INPUT READ READ Y MYLIB 10 /data/lib1\n";
  std::string expect(2, '\0');
  expect[0] = (char)(text.size() & 0xff);  // the length word, little-endian
  expect[1] = (char)(text.size() >> 8);
  expect += text;
  EXPECT_EQ(recs[0], expect);
}

TEST_F(Audit, Versions) {
  Open(0x2, RYXAUD_WRITE, RYXAUD_WRITE);
  gcb_.whereaudit = 1;
  Open(0x2, RYXAUD_WRITE, RYXAUD_WRITE);
  std::vector<std::string> recs = AudRecords();
  ASSERT_EQ(recs.size(), 2u);
  std::string v4 = Text(recs[0]), v5 = Text(recs[1]);
  EXPECT_EQ(Words(v4)[2], "4");
  EXPECT_TRUE(EndsWith(v4, " MYLIB 10 /data/lib1\n")) << v4;
  EXPECT_EQ(Words(v5)[2], "5");
  EXPECT_TRUE(EndsWith(v5, " MYLIB 10 /data/lib1 6 _NONE_\n")) << v5;
}

TEST_F(Audit, NamesModesAndRights) {
  struct Case {
    int32_t mid;
    int32_t accmode;
    uint32_t rperms, gperms;
    int aclrc;
    bool zeroowner;
    const char* expect;  // words 5 to 13: member .. ACL flag
  };
  const Case cases[] = {
      {8, 0x40, RYXAUD_READ, 0, 0, false, "SALES DATA ALICE _NONE_ OPEN ******** READ NONE Y"},
      {51, 0, RYXAUD_WRITE, RYXAUD_WRITE, 0, false, "SALES DATA ALICE _NONE_ OPEN ******* WRITE WRITE Y"},
      {52, 0x20, RYXAUD_ALTER, RYXAUD_ALTER, 0, false, "SALES DATA ALICE _NONE_ REOPEN UPDTOLD ALTER ALTER Y"},
      {8, 0x10, 0, RYXAUD_READ, 0, false, "SALES DATA ALICE _NONE_ OPEN APPEND ******* NONE Y"},
      {97, 0x8, RYXAUD_CONTROL, 0xF, -1, false, "SALES DATA ALICE _NONE_ TRUNC UTILITY CONTROL CONTROL N"},
      {0, 0, RYXAUD_READ, RYXAUD_READ, 0, true, "SALES DATA _NONE_ _NONE_ ASSIGN ACCESS READ READ Y"},
      {6, 0, RYXAUD_ALTER, 0, 0, false, "SALES DATA ALICE _NONE_ DELETE UTILITY ALTER NONE Y"},
      {100, 0x4, RYXAUD_WRITE, RYXAUD_WRITE, 0, false, "SALES DATA ALICE _NONE_ CREATE UPDATE WRITE WRITE Y"},
  };
  PSTOKEN zero{};
  PSTOKEN grouped = Tok("carol", "admins");
  for (const Case& c : cases) {
    qvaudit(&yhe_, resid_, &gcb_.user_token, c.zeroowner ? &zero : &owner_, c.mid, c.accmode, c.aclrc, c.rperms,
            c.gperms);
    std::vector<std::string> recs = AudRecords();
    ASSERT_EQ(recs.size(), 1u) << c.mid;
    std::vector<std::string> w = Words(Text(recs[0]));
    std::string got;
    for (size_t i = 5; i < 14 && i < w.size(); i++) got += (got.empty() ? "" : " ") + w[i];
    EXPECT_EQ(got, c.expect) << c.mid;
  }
  // An owner with a group of its own.
  qvaudit(&yhe_, resid_, &gcb_.user_token, &grouped, 7, 0, 0, RYXAUD_READ, RYXAUD_READ);
  std::vector<std::string> w = Words(Text(AudRecords().at(0)));
  EXPECT_EQ(w[7] + "." + w[8] + " " + w[9], "CAROL.ADMINS RENAME");
}

TEST_F(Audit, LongPathIsCut) {
  path_ = "/" + std::string(599, 'p');
  lib_.lib.path = path_.data();
  lib_.lib.pathlen = (int32_t)path_.size();
  Open(0x1, RYXAUD_READ, RYXAUD_READ);
  std::string t = Text(AudRecords().at(0));
  EXPECT_NE(t.find(" MYLIB 511 /" + std::string(510, 'p') + "\n"), std::string::npos) << t;
}

TEST_F(Audit, NoDescriptorStillLogs) {
  gcb_.audfd = 0;
  testkit::CaptureStdout cap;
  Open(0x1, RYXAUD_READ, RYXAUD_READ);
  EXPECT_NE(cap.Finish().find("AUDIT: Lib=/data/lib1 Res=SALES.DATA"), std::string::npos);
  EXPECT_TRUE(AudRecords().empty());
}

TEST_F(Audit, UnknownRequestIsABugcheck) {
  testkit::CaptureStdout cap;
  Open(0x1, RYXAUD_READ, RYXAUD_READ);
  AudRecords();
  qvaudit(&yhe_, resid_, &gcb_.user_token, &owner_, 3, 0, 0, 0, 0);
  std::string out = cap.Finish();
  EXPECT_NE(out.find("BUGCHECK: Called qvaudit with MID=3\n"), std::string::npos) << out;
  EXPECT_TRUE(AudRecords().empty());
}

TEST_F(Audit, WriteFailureIsLogged) {
  // The server ignores SIGPIPE; so does this test while it writes.
  struct sigaction ign = {}, old = {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  close(aud_[1]);
  aud_[1] = -1;
  testkit::CaptureStdout cap;
  Open(0x1, RYXAUD_READ, RYXAUD_READ);
  std::string out = cap.Finish();
  EXPECT_NE(out.find("WRITE TO AUDIT LOG FAILED: fileno=" + std::to_string(aud_[0]) + " errno=" +
                     std::to_string(EPIPE) + "\n"),
            std::string::npos)
      << out;
  sigaction(SIGPIPE, &old, nullptr);
}

// A failed growth of the output buffer loses the record but leaves the
// connection its buffer.
TEST_F(Audit, FailedGrowthKeepsTheBuffer) {
  gcb_.outbuf = static_cast<char*>(malloc(8));
  gcb_.outsize = 8;
  char* before = gcb_.outbuf;
  {
    qvtest::FailingAlloc fail(1);
    testkit::CaptureStdout cap;
    Open(0x1, RYXAUD_READ, RYXAUD_READ);
    EXPECT_NE(cap.Finish().find("WRITE TO AUDIT LOG FAILED"), std::string::npos);
  }
  EXPECT_EQ(gcb_.outbuf, before);
  EXPECT_EQ(gcb_.outsize, 8);
  EXPECT_TRUE(AudRecords().empty());
  Open(0x1, RYXAUD_READ, RYXAUD_READ);
  EXPECT_EQ(AudRecords().size(), 1u);
}

TEST_F(Audit, WhereRecord) {
  qvtest::OptBlock opts(true, {"WHAUDLEN=12"});
  gcb_.shmoptr = opts.get();
  qvauditinit(&gcb_);
  WH_HANDLE wh{};
  std::string clause = "(AMOUNT > 100) and (REGION = 'NORTH')";
  wh.treetext = clause.data();
  QV_WHCTX ctx{};
  ctx.whh = &wh;
  // Nothing without WHERE auditing.
  qvauditwh(&yoe_, &ctx);
  EXPECT_TRUE(AudRecords().empty());
  gcb_.whereaudit = 1;
  yoe_.aclrc = 5;
  testkit::CaptureStdout cap;
  qvauditwh(&yoe_, &ctx);
  EXPECT_NE(cap.Finish().find("AUDIT: WHERE " + clause + "\n"), std::string::npos);
  std::string t = Text(AudRecords().at(0));
  std::vector<std::string> w = Words(t);
  EXPECT_EQ(w[1] + w[2], "25");
  EXPECT_EQ(w[4], "BOB");
  std::string got;
  for (size_t i = 5; i < 15; i++) got += w[i] + " ";
  EXPECT_EQ(got, "SALES DATA ALICE _NONE_ WHERE UTILITY READ READ N MYLIB ");
  EXPECT_TRUE(EndsWith(t, " 10 /data/lib1 12 (AMOUNT > 10\n")) << t;
  // No clause: "<null tree>".
  qvauditwh(&yoe_, nullptr);
  t = Text(AudRecords().at(0));
  EXPECT_NE(t.find(" 11 <null tree>\n"), std::string::npos) << t;
  // Control bytes of a clause forge no log line and no record text.
  std::string forged = "(A = 'x\nAUDIT: WHERE 1\x01')";
  wh.treetext = forged.data();
  testkit::CaptureStdout cap2;
  qvauditwh(&yoe_, &ctx);
  std::string log = cap2.Finish();
  EXPECT_NE(log.find("AUDIT: WHERE (A = 'x\\x0AAUDIT: WHERE 1\\x01')\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("\nAUDIT: WHERE 1"), std::string::npos) << log;
  t = Text(AudRecords().at(0));
  EXPECT_TRUE(EndsWith(t, " 12 (A = 'x\\x0AA\n")) << t;
}

TEST_F(Audit, SqlRecord) {
  qvtest::OptBlock opts(true, {"SQLAUDLEN=40"});
  gcb_.shmoptr = opts.get();
  qvauditinit(&gcb_);
  sqp_.sqlcon.stime = time(nullptr);
  sqp_.sqlcon.stmttype = 4;
  sqp_.sqlcon.nrows = 17;
  std::string stmt = "connect to odbc (dsn=sales user=bob password=tiger99) and then some more text";
  qvauditsql(&sqp_, stmt.c_str());
  std::vector<std::string> recs = SqlRecords();
  ASSERT_EQ(recs.size(), 1u);
  std::string t = Text(recs[0]);
  std::vector<std::string> w = Words(t);
  EXPECT_EQ(w[0] + " " + w[1] + " " + w[2] + " " + w[3], "_AUD_ 1 2 17");
  EXPECT_EQ(w[5], "1");  // finished within the second it started
  EXPECT_EQ(w[6] + " " + w[7] + " " + w[8], "BOB STAFF 4");
  EXPECT_EQ(t.find("tiger99"), std::string::npos) << t;
  // Two blanks, the library right-aligned in 8 positions, the cut count.
  std::string masked = "connect to odbc (dsn=sales user=bob password=xxxxxxxx) and then some more text";
  EXPECT_TRUE(EndsWith(t, " 4    SQLLIB 40 " + masked.substr(0, 40) + "\n")) << t;
  // A statement kind of 0: no record.
  sqp_.sqlcon.stmttype = 0;
  qvauditsql(&sqp_, "select 1");
  EXPECT_TRUE(SqlRecords().empty());
}

TEST_F(Audit, SqlAuditingOff) {
  sqp_.sqlcon.stmttype = 1;
  qvauditsql(&sqp_, "select 1");  // qvauditinit not run: no buffer
  EXPECT_TRUE(SqlRecords().empty());
}

TEST_F(Audit, SmallRoutines) {
  char b[16] = "ab c    ";
  trimstr(b, 8);
  EXPECT_STREQ(b, "ab c");
  char blank[4] = "   ";
  trimstr(blank, 3);
  EXPECT_STREQ(blank, "");
  char n[33], t[9];
  res2m(resid_, n, t);
  EXPECT_STREQ(n, "SALES");
  EXPECT_STREQ(t, "DATA");
  char m[9];
  GetYOEMode(0x6, m);
  EXPECT_STREQ(m, "OUTPUT");
  GetYCEMode(0x18, m);
  EXPECT_STREQ(m, "UPDATE");
}

// Writes the records that audread.py reads, into the directory named by
// RYXO_AUDIT_OUT (the script runs this test with it); without it the test
// has nothing to do.
TEST_F(Audit, Emit) {
  const char* dir = getenv("RYXO_AUDIT_OUT");
  if (!dir) GTEST_SKIP() << "run by audread.py";
  qvtest::OptBlock opts(true, {"WHAUDLEN=12", "SQLAUDLEN=30"});
  gcb_.shmoptr = opts.get();
  qvauditinit(&gcb_);
  auto save = [&](const char* name, const std::vector<std::string>& recs) {
    std::ofstream f(std::string(dir) + "/" + name, std::ios::binary);
    for (const std::string& r : recs) f << r;
  };
  Open(0x1, RYXAUD_READ, RYXAUD_READ);
  save("v4", AudRecords());
  gcb_.whereaudit = 1;
  Open(0x1, RYXAUD_READ, RYXAUD_READ);
  save("v5", AudRecords());
  gcb_.whereaudit = 0;
  PSTOKEN zero{};
  qvaudit(&yhe_, resid_, &gcb_.user_token, &zero, 8, 0x40, 0, RYXAUD_READ, 0);
  qvaudit(&yhe_, resid_, &gcb_.user_token, &zero, 51, 0, 1, 0, 0);
  save("modes", AudRecords());
  path_ = "/" + std::string(599, 'q');
  lib_.lib.path = path_.data();
  lib_.lib.pathlen = (int32_t)path_.size();
  Open(0x1, RYXAUD_READ, RYXAUD_READ);
  save("longpath", AudRecords());
  gcb_.whereaudit = 1;
  WH_HANDLE wh{};
  std::string clause = "(AMOUNT > 100) and (REGION = 'NORTH')";
  wh.treetext = clause.data();
  QV_WHCTX ctx{};
  ctx.whh = &wh;
  qvauditwh(&yoe_, &ctx);
  save("where", AudRecords());
  sqp_.sqlcon.stime = time(nullptr);
  sqp_.sqlcon.stmttype = 4;
  sqp_.sqlcon.nrows = 3;
  qvauditsql(&sqp_, "insert into t select * from u where a = 'x' and b > 12345678");
  sqp_.sqlcon.stmttype = 0;
  qvauditsql(&sqp_, "select 1");
  save("sql", SqlRecords());
}

}  // namespace qvaudit_test
