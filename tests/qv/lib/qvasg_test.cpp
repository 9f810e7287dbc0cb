// The library and directory requests end to end: the real worker started
// the parent's way, requests and replies encoded from the protocol's byte
// tables.  The assign reply's bytes, the deassign, the temporary library,
// bodies that run past their end, the asynchronous assign on a second
// loopback connection, and the directory delete, rename and exists
// requests with their confinement.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testkit.h"
#include "tksql.h"
#include "tkworker.h"
#include "tkwire.h"

namespace qvasg_test {

using testkit::Reply;
using testkit::Socket;
using testkit::Worker;
using testkit::WorkerOptions;

std::string Pad(const std::string& s, size_t n, char c = ' ') { return s.substr(0, n) + std::string(n - std::min(n, s.size()), c); }

void Counted(std::string* out, const std::string& t) {
  testkit::PutBE32(out, (int32_t)t.size());
  *out += t;
}

struct Assign {
  std::string libname = "MYLIB";
  std::string phys, indx, data, meta;
  int32_t bufsize = 65536;
  int32_t create = 1;
  int32_t acldef = 0;
  std::string acllist, aclres;
  std::string owner = std::string(8, '\0');
  int32_t async = 0;
  int32_t backup = 0;
  std::string user = "mallory";
  int32_t flag = 0;
  int32_t fmtlib = 0;
  int32_t encoding = 0;
  std::string workpath;

  std::string Body() const {
    std::string b = Pad(libname, 8);
    Counted(&b, phys);
    Counted(&b, indx);
    Counted(&b, data);
    Counted(&b, meta);
    testkit::PutBE32(&b, bufsize);
    testkit::PutBE32(&b, create);
    testkit::PutBE32(&b, acldef);
    Counted(&b, acllist);
    Counted(&b, aclres);
    b += owner;
    testkit::PutBE32(&b, async);
    testkit::PutBE32(&b, backup);
    b += Pad(user, 8);
    testkit::PutBE32(&b, flag);
    b += Pad("", 32);
    testkit::PutBE32(&b, fmtlib);
    testkit::PutBE32(&b, encoding);
    b += Pad("", 32);
    Counted(&b, workpath);
    return b;
  }
};

// The assign reply, field by field from the protocol's table.
struct AssignReply {
  testkit::ReplyHeader hdr;
  int32_t msglen = 0;
  std::string msg;
  int32_t libid = 0;
  std::string phys, meta, indx, data;
  double size = 0;
  int32_t mode = 0, aclretc = 0, pid = 0, usertokl = 0;
  std::string usertok;
  int32_t portno = 0, threadid = 0, oport = 0;
};

bool TakeCounted(const std::string& b, size_t* off, std::string* out) {
  if (*off + 4 > b.size()) return false;
  int32_t n = testkit::GetBE32(b, *off);
  *off += 4;
  if (n < 0 || *off + (size_t)n > b.size()) return false;
  *out = b.substr(*off, (size_t)n);
  *off += (size_t)n;
  return true;
}

bool ParseAssign(const Reply& r, AssignReply* a) {
  a->hdr = r.hdr;
  const std::string& b = r.body;
  size_t off = 0;
  if (!TakeCounted(b, &off, &a->msg)) return false;
  a->msglen = (int32_t)a->msg.size();
  if (off + 4 > b.size()) return false;
  a->libid = testkit::GetBE32(b, off);
  off += 4;
  if (!TakeCounted(b, &off, &a->phys) || !TakeCounted(b, &off, &a->meta) || !TakeCounted(b, &off, &a->indx) ||
      !TakeCounted(b, &off, &a->data))
    return false;
  if (off + 8 + 16 + 28 + 12 != b.size()) return false;
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u = u << 8 | (unsigned char)b[off + (size_t)i];
  memcpy(&a->size, &u, 8);
  off += 8;
  a->mode = testkit::GetBE32(b, off);
  a->aclretc = testkit::GetBE32(b, off + 4);
  a->pid = testkit::GetBE32(b, off + 8);
  a->usertokl = testkit::GetBE32(b, off + 12);
  a->usertok = b.substr(off + 16, 28);
  off += 44;
  a->portno = testkit::GetBE32(b, off);
  a->threadid = testkit::GetBE32(b, off + 4);
  a->oport = testkit::GetBE32(b, off + 8);
  return true;
}

// Reads the next reply, skipping keep-alives.
bool NextReply(Socket& s, Reply* r) {
  for (;;) {
    if (!testkit::ReadReply(s, r)) return false;
    if (!testkit::IsKeepAlive(r->hdr)) return true;
  }
}

class Requests : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& env = {}) {
    std::string err;
    WorkerOptions o;
    o.env = env;
    ASSERT_TRUE(w_.Start(o, &err)) << err;
    int oport = 0, rlport = 0;
    ASSERT_TRUE(w_.ReadReport(&oport, &rlport, &err)) << err << w_.Log();
    ASSERT_TRUE(w_.SendInit(testkit::TestToken("alice", "staff"), "alice"));
    std::string ack;
    ASSERT_TRUE(w_.client().ReadExact(60, &ack)) << w_.Log();
  }
  Reply Send(int32_t id, const std::string& body, Socket* s = nullptr) {
    Socket& c = s ? *s : w_.client();
    EXPECT_TRUE(c.Write(testkit::Request(id, body)));
    Reply r;
    EXPECT_TRUE(NextReply(c, &r)) << w_.Log();
    return r;
  }
  AssignReply DoAssign(const Assign& a, Socket* s = nullptr) {
    Reply r = Send(0, a.Body(), s);
    AssignReply ar;
    EXPECT_EQ(r.hdr.id, 0) << w_.Log();
    EXPECT_TRUE(ParseAssign(r, &ar)) << w_.Log();
    return ar;
  }
  Reply Deassign(int32_t libid, Socket* s = nullptr) {
    std::string b;
    testkit::PutBE32(&b, libid);
    return Send(1, b, s);
  }
  static std::string PathBody(const std::string& p) {
    std::string b;
    Counted(&b, p);
    return b;
  }
  Worker w_;
  testkit::TempDir dir_;
};

TEST_F(Requests, AssignReplyBytesAndDeassign) {
  Start();
  std::string d = dir_.path();
  for (const char* sub : {"/m", "/i", "/x"}) ASSERT_EQ(mkdir((d + sub).c_str(), 0700), 0);
  Assign a;
  a.phys = d;
  a.indx = "('" + d + "/i')";
  a.data = "('" + d + "/x')";
  a.meta = "('" + d + "/m')";
  AssignReply r = DoAssign(a);
  EXPECT_EQ(r.hdr.type, "RPLY");
  EXPECT_EQ(r.hdr.rcode, 0) << r.msg;
  EXPECT_EQ(r.hdr.rclass, 0);
  EXPECT_EQ(r.msglen, 0);
  EXPECT_EQ(r.hdr.len, 108 + r.msglen + (int32_t)(r.phys.size() + r.meta.size() + r.indx.size() + r.data.size()));
  EXPECT_EQ(r.libid, 1);
  EXPECT_EQ(r.phys, d + "/");
  // Reply order: phys, metadata, index, data.
  EXPECT_EQ(r.meta, "'" + d + "/' '" + d + "/m/'");
  EXPECT_EQ(r.indx, "'" + d + "/i/'");
  EXPECT_EQ(r.data, "'" + d + "/x/'");
  struct statvfs vfs;
  ASSERT_EQ(statvfs(d.c_str(), &vfs), 0);
  double want = ((double)vfs.f_bavail * (double)vfs.f_frsize + 1023.0) / 1024.0;
  EXPECT_NEAR(r.size, want, 64 * 1024.0);  // one file system, counted once
  EXPECT_EQ(r.aclretc, 0);
  EXPECT_EQ(r.pid, (int32_t)w_.pid());
  EXPECT_EQ(r.usertokl, 28);
  PSTOKEN t = testkit::TestToken("alice", "staff");
  EXPECT_EQ(r.usertok, std::string(reinterpret_cast<const char*>(t.tok), 28));
  EXPECT_EQ(r.portno, 0);
  EXPECT_EQ(r.threadid, 0);
  EXPECT_EQ(r.oport, 0);

  Reply dr = Deassign(r.libid);
  EXPECT_EQ(dr.hdr.id, 0);
  EXPECT_EQ(dr.hdr.len, 24);
  EXPECT_EQ(dr.hdr.rcode, 0);
  EXPECT_EQ(testkit::GetBE32(dr.body, 0), 0);
  // The id is gone: the error reply.
  Reply again = Deassign(r.libid);
  EXPECT_EQ(again.hdr.id, 16);
  EXPECT_EQ(again.hdr.rcode, (int32_t)0x8000032c);
  EXPECT_NE(w_.Log().find("BUGCHECK:(qvhelda/76) INVALID ID"), std::string::npos);
}

// A library the request assigns is named in the connection's SQL
// statements (LIB.TABLE) while it is assigned: assigned twice under one
// name, the name stays until the last is deassigned.  A name the SQL
// connection holds for its own library is left to it, whichever came first.
TEST_F(Requests, AssignedLibrariesAreNamedInSqlStatements) {
  Start({"ENGINEPATH=" + testkit::BuildDir() + "/engines", "ENGINELIST=ZAVADIZ"});
  testkit::TempDir own, other;
  Assign x;
  x.libname = "X0000001";  // the first SQL connection's own libref
  x.phys = other.path();
  AssignReply xr = DoAssign(x);
  ASSERT_EQ(xr.hdr.rcode, 0) << xr.msg << w_.Log();

  testkit::SqlClient sql(w_.client());
  testkit::SqlConnectReq c;
  c.dom = own.path();
  c.user = "alice";
  c.pass = "secret";
  testkit::SqlConnectReply cr;
  ASSERT_TRUE(sql.Connect(c, &cr)) << cr.why;
  ASSERT_EQ(cr.status(), 0) << cr.log << w_.Log();
  auto run = [&](const std::string& text) {
    testkit::SqlExecuteReply e;
    EXPECT_TRUE(sql.Execute(cr.sqlid, text, &e, 1)) << e.why;
    return e.status();
  };
  auto reads = [&](const std::string& table) {
    testkit::SqlPrepareReply p;
    EXPECT_TRUE(sql.Prepare(cr.sqlid, "select id from " + table, &p)) << p.why;
    testkit::SqlReply d;
    if (p.status() == 0) {
      EXPECT_TRUE(sql.Destroy(p.stmtid, &d)) << d.why;
    }
    return p.status();
  };
  ASSERT_EQ(run("create table mine (id num)"), 0) << w_.Log();

  Assign a;
  a.libname = "SHOP";
  a.phys = dir_.path();
  AssignReply first = DoAssign(a);
  ASSERT_EQ(first.hdr.rcode, 0) << first.msg;
  ASSERT_EQ(run("create table shop.t (id num)"), 0) << w_.Log();
  EXPECT_EQ(reads("shop.t"), 0) << w_.Log();
  AssignReply second = DoAssign(a);
  ASSERT_EQ(second.hdr.rcode, 0) << second.msg;
  EXPECT_EQ(Deassign(first.libid).hdr.rcode, 0);
  EXPECT_EQ(reads("shop.t"), 0) << w_.Log();
  EXPECT_EQ(Deassign(second.libid).hdr.rcode, 0);
  EXPECT_LT(reads("shop.t"), 0);

  // The connection's own libref: assigned over the client's library at
  // the connect, kept at that library's deassign and at a later assign of
  // the name.
  EXPECT_EQ(reads("mine"), 0) << w_.Log();
  EXPECT_EQ(Deassign(xr.libid).hdr.rcode, 0);
  EXPECT_EQ(reads("x0000001.mine"), 0) << w_.Log();
  AssignReply again = DoAssign(x);
  ASSERT_EQ(again.hdr.rcode, 0) << again.msg;
  EXPECT_EQ(Deassign(again.libid).hdr.rcode, 0);
  EXPECT_EQ(reads("mine"), 0) << w_.Log();
  EXPECT_NE(w_.Log().find("the libref X0000001 is taken on this connection"), std::string::npos) << w_.Log();
}

TEST_F(Requests, BodiesThatRunPastTheirEndAreRefused) {
  Start();
  Assign a;
  a.phys = dir_.path();
  std::string good = a.Body();
  // Every length field made to run past the body, and a body cut short.
  std::vector<std::string> bad;
  std::string b = good;
  b[8] = '\x7f';  // physlen
  bad.push_back(b);
  bad.push_back(good.substr(0, good.size() - 5));
  b = good;
  b[11] = '\xff';  // physlen negative (-1 in its low byte with the others 0: big)
  b[8] = '\xff';
  b[9] = '\xff';
  b[10] = '\xff';
  bad.push_back(b);
  for (const std::string& body : bad) {
    Reply r = Send(0, body);
    EXPECT_EQ(r.hdr.id, 16);
    EXPECT_EQ(r.hdr.rcode, (int32_t)0x80000220) << w_.Log();
  }
  // Nothing was made: the first real assign gets id 1 and the connection
  // still serves.
  a.bufsize = 0;  // clamped, never a zero piece
  AssignReply r = DoAssign(a);
  EXPECT_EQ(r.libid, 1);
  EXPECT_EQ(Deassign(1).hdr.rcode, 0);
}

// The cluster requests reach their handlers through the worker and answer
// their refusals as error replies; a malformed body does not end the
// connection.
TEST_F(Requests, ClusterRequestsRefuseOverTheWire) {
  Start();
  Assign a;
  a.phys = dir_.path();
  AssignReply ar = DoAssign(a);
  ASSERT_EQ(ar.hdr.rcode, 0) << ar.msg;
  auto be = [](int32_t v) {
    std::string s;
    testkit::PutBE32(&s, v);
    return s;
  };
  auto name = [](const std::string& n) { return n + std::string(32 - n.size(), ' '); };
  std::string lib = be(ar.libid);
  struct Case {
    const char* what;
    int32_t id;
    std::string body;
    int32_t rc;
  } cases[] = {
      {"list of a missing cluster", 102, lib + name("NOSUCH") + be(0), (int32_t)0x8000037c},
      {"create over a missing table", 100, lib + name("CL") + be(2) + be(32) + name("T1") + be(0),
       (int32_t)0x8000037c},
      {"create whose list runs past the body", 100, lib + name("CL") + be(2) + be(64) + name("T1") + be(0),
       (int32_t)0x80000344},
      {"add with a negative list length", 95, lib + name("CL") + be(-1), (int32_t)0x80000344},
      {"undo in an unknown library", 94, be(ar.libid + 50) + name("CL"), (int32_t)0x8000032c},
      {"modify of a name with a slash", 101, lib + name("A/B") + be(0) + be(0), (int32_t)0x80000216},
  };
  for (const Case& c : cases) {
    Reply r = Send(c.id, c.body);
    EXPECT_EQ(r.hdr.id, 16) << c.what;
    EXPECT_EQ(r.hdr.rcode, c.rc) << c.what << w_.Log();
  }
  EXPECT_EQ(Deassign(ar.libid).hdr.rcode, 0);
}

TEST_F(Requests, TemporaryLibraryWarnsAndGoesAtDeassign) {
  Start();
  Assign a;
  a.phys = dir_.path();
  a.flag = 0x4;
  AssignReply r = DoAssign(a);
  EXPECT_EQ(r.hdr.rcode, 0x204);
  EXPECT_EQ(r.hdr.rclass, 1);
  EXPECT_GT(r.msglen, 1);
  EXPECT_EQ(r.msg.back(), '\0');
  ASSERT_NE(r.phys.find("/TEMP_"), std::string::npos) << r.phys;
  struct stat sb;
  EXPECT_EQ(stat(r.phys.c_str(), &sb), 0);
  EXPECT_EQ(Deassign(r.libid).hdr.rcode, 0);
  EXPECT_NE(stat(r.phys.c_str(), &sb), 0) << r.phys;
}

TEST_F(Requests, AsynchronousAssignServesASecondConnection) {
  Start();
  Assign a;
  a.phys = dir_.path();
  a.async = 1;
  AssignReply r = DoAssign(a);
  EXPECT_EQ(r.hdr.rcode, 0) << r.msg;
  ASSERT_GT(r.portno, 0);
  Socket second;
  ASSERT_TRUE(second.ConnectLoopback(r.portno)) << w_.Log();
  unsigned char ack = 0;
  ASSERT_TRUE(testkit::ReadAckByte(second, &ack)) << w_.Log();
  // The library is the second connection's: deassigned there, unknown on
  // the first.
  Reply other = Deassign(r.libid);
  EXPECT_EQ(other.hdr.rcode, (int32_t)0x8000032c);
  Reply dr = Deassign(r.libid, &second);
  EXPECT_EQ(dr.hdr.id, 0);
  EXPECT_EQ(dr.hdr.rcode, 0) << w_.Log();
  // The listening socket stays for further asynchronous assigns.
  AssignReply r2 = DoAssign(a);
  EXPECT_EQ(r2.portno, r.portno);
  Socket third;
  ASSERT_TRUE(third.ConnectLoopback(r2.portno));
  ASSERT_TRUE(testkit::ReadAckByte(third, &ack));
  EXPECT_EQ(Deassign(r2.libid, &third).hdr.rcode, 0);
}

TEST_F(Requests, DirectoryDeleteOfALibraryAndOfAPlainDirectory) {
  Start();
  std::string lib = dir_.path() + "/lib";
  ASSERT_EQ(mkdir(lib.c_str(), 0700), 0);
  Assign a;
  a.phys = lib;
  AssignReply r = DoAssign(a);
  ASSERT_EQ(Deassign(r.libid).hdr.rcode, 0);
  std::ofstream(lib + "/stray") << "x";
  std::string withnul = lib;
  withnul.push_back('\0');
  Reply del = Send(67, PathBody(withnul));
  EXPECT_EQ(del.hdr.id, 76);
  EXPECT_EQ(del.hdr.len, 20);
  EXPECT_EQ(del.hdr.rcode, 0) << w_.Log();
  EXPECT_EQ(del.hdr.rclass, 0);
  struct stat sb;
  EXPECT_NE(stat(lib.c_str(), &sb), 0);

  std::string plain = dir_.path() + "/plain";
  ASSERT_EQ(mkdir(plain.c_str(), 0700), 0);
  del = Send(67, PathBody(plain));
  EXPECT_EQ(del.hdr.id, 76);
  EXPECT_EQ(del.hdr.rcode, (int32_t)0x80000226);
  EXPECT_EQ(del.hdr.rclass, 2);
  EXPECT_NE(stat(plain.c_str(), &sb), 0);
}

TEST_F(Requests, DirectoryPathsThatDoNotFitOrClimbAreRefused) {
  Start();
  std::string keep = dir_.path() + "/keep";
  ASSERT_EQ(mkdir(keep.c_str(), 0700), 0);
  for (const std::string& p : {keep + "/../keep", std::string(1024, 'a'), std::string("")}) {
    Reply r = Send(67, PathBody(p));
    EXPECT_EQ(r.hdr.id, 76);
    EXPECT_EQ(r.hdr.rcode, (int32_t)0x80000220) << p.size();
  }
  struct stat sb;
  EXPECT_EQ(stat(keep.c_str(), &sb), 0);
  // Rename and exists paths end with their NUL.
  std::string b;
  Counted(&b, keep);
  Counted(&b, keep + "2" + std::string(1, '\0'));
  Reply r = Send(68, b);
  EXPECT_EQ(r.hdr.id, 16);
  EXPECT_EQ(r.hdr.rcode, (int32_t)0x80000220);
  r = Send(69, PathBody(keep));
  EXPECT_EQ(r.hdr.rcode, (int32_t)0x80000220);
  EXPECT_EQ(stat(keep.c_str(), &sb), 0);
}

TEST_F(Requests, RenameAndExistsWithinTheConfiguredRoots) {
  std::string root = dir_.path() + "/root";
  ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
  Start({"DIRROOTS=" + root});
  std::string z(1, '\0');
  std::string inside = root + "/a", outside = dir_.path() + "/out";
  ASSERT_EQ(mkdir(inside.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);

  Reply r = Send(69, PathBody(inside + z));
  EXPECT_EQ(r.hdr.id, 77);
  EXPECT_EQ(r.hdr.rcode, 1);
  EXPECT_EQ(r.hdr.rclass, 0);
  r = Send(69, PathBody(root + "/missing" + z));
  EXPECT_EQ(r.hdr.rcode, 0);
  r = Send(69, PathBody(outside + z));
  EXPECT_EQ(r.hdr.id, 16);
  EXPECT_EQ(r.hdr.rcode, (int32_t)0x80000224);

  std::string b;
  Counted(&b, inside + z);
  Counted(&b, root + "/b" + z);
  r = Send(68, b);
  EXPECT_EQ(r.hdr.id, 77);
  EXPECT_EQ(r.hdr.rcode, 0);
  struct stat sb;
  EXPECT_EQ(stat((root + "/b").c_str(), &sb), 0);
  // Out of the roots, in either direction.
  b.clear();
  Counted(&b, root + "/b" + z);
  Counted(&b, outside + "/moved" + z);
  EXPECT_EQ(Send(68, b).hdr.rcode, (int32_t)0x80000224);
  b.clear();
  Counted(&b, outside + z);
  Counted(&b, root + "/c" + z);
  EXPECT_EQ(Send(68, b).hdr.rcode, (int32_t)0x80000224);
  // A failed rename (onto a non-empty directory).
  ASSERT_EQ(mkdir((root + "/full").c_str(), 0700), 0);
  std::ofstream(root + "/full/f") << "x";
  b.clear();
  Counted(&b, root + "/b" + z);
  Counted(&b, root + "/full" + z);
  EXPECT_EQ(Send(68, b).hdr.rcode, (int32_t)0x80000332);
  // Delete outside the roots is refused and deletes nothing.
  r = Send(67, PathBody(outside));
  EXPECT_EQ(r.hdr.id, 76);
  EXPECT_EQ(r.hdr.rcode, (int32_t)0x80000224);
  EXPECT_EQ(stat(outside.c_str(), &sb), 0);
}

// One warning travels: the ACL warning beats the handle's, which beats the
// work path's.
TEST_F(Requests, WarningPrecedence) {
  Start();
  Assign a;
  a.phys = dir_.path();
  a.workpath = "('unterminated";
  AssignReply r = DoAssign(a);
  EXPECT_EQ(r.hdr.rcode, 0x39a) << w_.Log();
  EXPECT_EQ(r.hdr.rclass, 1);
  EXPECT_EQ((int32_t)r.msg.size(), r.msglen);
  EXPECT_EQ(Deassign(r.libid).hdr.rcode, 0);
  a.flag = 0x4;  // temporary library: 0x204 replaces 0x39a
  r = DoAssign(a);
  EXPECT_EQ(r.hdr.rcode, 0x204);
  EXPECT_EQ(Deassign(r.libid).hdr.rcode, 0);
  a.aclres = Pad("*LIBNAM*", 32);  // reserved without an owner: 0x301
  r = DoAssign(a);
  EXPECT_EQ(r.hdr.rcode, 0x301);
  EXPECT_NE(r.msg.find("("), std::string::npos) << r.msg;  // with its auxiliary text
  EXPECT_EQ(Deassign(r.libid).hdr.rcode, 0);
}

// The member requests of an assigned library through the real worker: a
// utility file made, written, read and kept; exists, listing, rename,
// delete; the frames as the protocol lays them out.
TEST_F(Requests, MemberRequestsOnTheWire) {
  Start();
  Assign a;
  a.phys = dir_.path();
  AssignReply ar = DoAssign(a);
  ASSERT_EQ(ar.hdr.rcode, 0) << ar.msg;
  std::string lib;
  testkit::PutBE32(&lib, ar.libid);
  auto be = [](int32_t v) {
    std::string s;
    testkit::PutBE32(&s, v);
    return s;
  };
  // Open with creation (mode 0x08), a block size of 100, task id 9.
  Reply r = Send(51, lib + Pad("NOTES", 32) + Pad("CATALOG", 8) + be(0x08) + be(100) + be(9));
  ASSERT_EQ(r.hdr.id, 59) << w_.Log();
  ASSERT_EQ(r.hdr.len, 56);
  EXPECT_EQ(testkit::GetBE32(r.body, 4), 8192);
  std::string file = be(testkit::GetBE32(r.body, 8));
  EXPECT_EQ(r.body.substr(12, 8), std::string(8, '\0'));  // size 0
  EXPECT_EQ(r.body.substr(20, 16), "ALICE   STAFF   ");
  r = Send(55, file + be(0) + be(0) + be(5) + "hello");
  EXPECT_EQ(r.hdr.id, 63);
  EXPECT_EQ(r.body, be(0) + be(0));
  r = Send(54, file + be(5) + be(0) + be(0));
  EXPECT_EQ(r.hdr.id, 62);
  EXPECT_EQ(r.body, be(0) + be(5) + "hello");
  r = Send(53, file + be(0));
  EXPECT_EQ(r.hdr.id, 60);
  EXPECT_EQ(r.hdr.len, 32);

  r = Send(2, lib + Pad("NOTES", 32) + Pad("CATALOG", 8));
  EXPECT_EQ(r.hdr.id, 2);
  EXPECT_EQ(r.body, be(0));
  r = Send(3, lib);
  ASSERT_EQ(r.hdr.id, 3);
  std::string list = r.body.substr(4, 4);
  r = Send(4, list + be(10));
  EXPECT_EQ(r.hdr.id, 4);
  EXPECT_EQ(r.hdr.rcode, 0x206);
  EXPECT_EQ(r.body, be(0) + be(40) + Pad("NOTES", 32) + "CATALOG ");
  EXPECT_EQ(Send(5, list).hdr.id, 5);

  r = Send(7, lib + Pad("NOTES", 32) + Pad("CATALOG", 8) + Pad("MEMO", 32) + Pad("CATALOG", 8));
  EXPECT_EQ(r.hdr.id, 15);
  EXPECT_EQ(r.hdr.rcode, 0);
  r = Send(6, lib + Pad("MEMO", 32) + Pad("CATALOG", 8));
  EXPECT_EQ(r.hdr.id, 14);
  EXPECT_EQ(r.hdr.rcode, 0);
  r = Send(2, lib + Pad("MEMO", 32) + Pad("CATALOG", 8));
  EXPECT_EQ(r.hdr.id, 16);
  EXPECT_EQ(r.hdr.rcode, 2104);  // the client code of "no such member"
  r = Send(6, lib + Pad("MEMO", 32) + Pad("CATALOG", 8));
  EXPECT_EQ(r.hdr.id, 14);
  EXPECT_EQ(r.hdr.rcode, 0x310);
  // A truncate key length beyond its field: refused, the worker serves on.
  r = Send(97, lib + Pad("MEMO", 32) + be(400) + std::string(40, 'k'));
  EXPECT_EQ(r.hdr.id, 16);
  EXPECT_EQ(r.hdr.rcode, (int32_t)0x80000220);
  EXPECT_EQ(w_.Log().find("kkkk"), std::string::npos);
  EXPECT_EQ(Deassign(ar.libid).hdr.rcode, 0);
}

// ------------------------------------------------------------ record level

// Two clients of the record-level server assign one directory under two
// spellings (a symbolic link, doubled slashes): they get one library, so
// the member lock that the first takes is the second's conflict, naming the
// first as holder.
TEST(RecordLevelAssign, TwoSpellingsOfOneDirectoryAreOneLibrary) {
  Worker w;
  WorkerOptions o;
  o.record = true;
  std::string err;
  ASSERT_TRUE(w.Start(o, &err)) << err;
  int oport = 0, rlport = 0;
  ASSERT_TRUE(w.ReadReport(&oport, &rlport, &err)) << err << w.Log();
  testkit::TempDir dir;
  std::string lib = dir.path() + "/lib";
  ASSERT_EQ(mkdir(lib.c_str(), 0700), 0);
  std::string alias = dir.path() + "/alias";
  ASSERT_EQ(symlink(lib.c_str(), alias.c_str()), 0);

  Socket c[2];
  int32_t libid[2] = {0, 0};
  const char* users[2] = {"alice", "bob"};
  const std::string paths[2] = {lib, alias + "//"};
  for (int i = 0; i < 2; i++) {
    ASSERT_TRUE(c[i].ConnectLoopback(rlport));
    testkit::ProxyAck ack;
    ASSERT_TRUE(testkit::RecordLevelLogin(c[i], testkit::TestToken(users[i], "staff").tok, users[i], &ack, &err))
        << err << w.Log();
    Assign a;
    a.phys = paths[i];
    ASSERT_TRUE(c[i].Write(testkit::Request(0, a.Body())));
    Reply r;
    ASSERT_TRUE(NextReply(c[i], &r)) << w.Log();
    AssignReply ar;
    ASSERT_EQ(r.hdr.id, 0) << w.Log();
    ASSERT_TRUE(ParseAssign(r, &ar)) << w.Log();
    ASSERT_GE(r.hdr.rcode, 0) << w.Log();
    libid[i] = ar.libid;
  }
  auto lock = [&](int i, int32_t flag) {
    std::string b;
    testkit::PutBE32(&b, libid[i]);
    b += Pad("T", 32) + "DATA    ";
    testkit::PutBE32(&b, flag);
    EXPECT_TRUE(c[i].Write(testkit::Request(83, b)));
    Reply r;
    EXPECT_TRUE(NextReply(c[i], &r)) << w.Log();
    EXPECT_EQ(r.hdr.id, 94) << w.Log();
    EXPECT_EQ(r.hdr.rcode, 0) << w.Log();
    return r.body.size() >= 20 ? r.body : std::string(20, '\0');
  };
  EXPECT_EQ(testkit::GetBE32(lock(0, 0), 0) & 0x10, 0);
  std::string other = lock(1, 0);
  EXPECT_EQ(testkit::GetBE32(other, 0) & 0x10, 0x10);
  EXPECT_EQ(other.substr(4, 8), "ALICE   ");
  // Released by its holder, the member is free for the other spelling.
  lock(0, 1);
  EXPECT_EQ(testkit::GetBE32(lock(1, 0), 0) & 0x10, 0);
  for (Socket& s : c) s.Close();
  ASSERT_TRUE(w.Signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(w.WaitExit(&status)) << w.Log();
}

}  // namespace qvasg_test
