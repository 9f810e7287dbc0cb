// The operator commands on live connection blocks in this process: the
// listings of libraries and open tables, the table details and directory
// dumps, the library search, the error reply and the rights value.  The
// operator connection is one end of a socket pair; the test reads the
// frames from the other end.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../sda/opentest.h"
#include "ac.h"
#include "dalk.h"
#include "datbl.h"
#include "qvlib.h"
#include "qvoper.h"
#include "qvtbl.h"
#include "qvtest.h"
#include "qvzul.h"
#include "plmlib.h"
#include "dauio.h"
#include "ixbld.h"
#include "ixfw.h"
#include "tkhost.h"
#include "tkworker.h"

namespace qvoper_test {

using opentest::Defs;
using testkit::Reply;
using testkit::Socket;

// Values with the top bit set are negative as int32_t and come back with reply class 2, the
// default in ExpectError. kNoTables is positive, so it is a warning and its test passes class 1.
// The casts are needed because a literal such as 0x80000357 is unsigned and does not fit int32_t.
constexpr int32_t kNoSuchLib = (int32_t)0x80000357;
constexpr int32_t kNoRll = (int32_t)0x800003a0;
constexpr int32_t kNotOpen = (int32_t)0x80000356;
constexpr int32_t kNoTables = 0x00000314;
constexpr int32_t kNoRead = (int32_t)0x8000031b;
constexpr int32_t kNoOpRight = (int32_t)0x8000034f;
constexpr int32_t kNoBody = (int32_t)0x80000344;

// Cuts before it fills, so the result has exactly n characters: Pad("T", 32) is T and 31 blanks,
// and a name longer than n loses its tail. The fixed-width name fields of requests and replies
// have this form.
std::string Pad(const std::string& s, size_t n) {
  std::string r = s.substr(0, n);
  r.resize(n, ' ');
  return r;
}

// Blanks go over the whole structure first, so the unused tail of the name is blank, and len is
// set after that. The copy takes its size from s, so s must fit n.name.
U_SNAME Name(const std::string& s) {
  U_SNAME n;
  memset(&n, ' ', sizeof n);
  n.len = (int16_t)s.size();
  memcpy(n.name, s.data(), s.size());
  return n;
}

// A reader of big-endian reply bodies.
struct Body {
  // Only a reference is kept, so the reply must outlive the Body. Each read moves the cursor at,
  // which means the order of the reads in a test is the field order of the record.
  const std::string& b;
  size_t at = 0;
  int32_t I32() {
    int32_t v = testkit::GetBE32(b, at);
    at += 4;
    return v;
  }
  // The high word comes first. Both halves pass through uint32_t, because a low word of 0xFFFFFFFF
  // taken as a signed -1 would widen to 64 one bits and wipe out the high half.
  int64_t I64() {
    int64_t hi = (uint32_t)I32();
    int64_t lo = (uint32_t)I32();
    return (int64_t)(((uint64_t)hi << 32) | (uint64_t)lo);
  }
  // A read past the end gives "<short>" instead of throwing, so a test fails on the comparison
  // with the field in view. The cursor moves on even then, so Done() fails as well.
  std::string Str(size_t n) {
    std::string s = at + n <= b.size() ? b.substr(at, n) : "<short>";
    at += n;
    return s;
  }
  // A counted field is a four-byte length followed by that many bytes; a length of 0 gives an
  // empty string and uses up just the four bytes.
  std::string Counted() { return Str((size_t)I32()); }
  bool Done() const { return at == b.size(); }
};

struct TableH {
  QV_YOEHDL* yoe;
};

// Holds one operator block whose socket is sv[0], while peer_ holds sv[1] for the test to read.
// Commands run directly on the test's own thread and find their data in the connection blocks that
// Conn, AddLib and Open build by hand. SetOperator decides who is asking, Conn whose connection is
// looked at.
class OperTest : public qvtest::GcbTest {
 protected:
  void SetUp() override {
    GcbTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(testkit::StartHostNls());
    ASSERT_EQ(dainit(), 0);
    datrace(0);
    // With this switch on, the listings answer kNoRll until a user is selected. The plain tests
    // need it off; the record-level tests turn it on themselves, once their connections and tables
    // are set up.
    QVDRECORD = 0;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    peer_ = Socket(sv[1]);
    // The block and its buffer come from calloc and malloc because they are given up again in C:
    // qvopexit frees the block at the end, and Run replaces the buffer with free and malloc when a
    // frame is too large.
    op_ = static_cast<QV_OTCB*>(calloc(1, sizeof(QV_OTCB)));
    op_->ocs = sv[0];
    op_->combuf = static_cast<char*>(malloc(QV_OPCOMSIZE));
    op_->comsize = QV_OPCOMSIZE;
    SetOperator("oper", 0);
  }
  void TearDown() override {
    // Tables go before libraries: a table's file was opened through its library handle, and its
    // list node hangs in that library's yoelist. Freeing the library first would leave closefid
    // and hslunlink working on released memory.
    for (QV_YOEHDL* y : tables_) {
      if (y->fid) y->fid->head.mt.closefid(y->fid);
      hslunlink(&y->list);
      free(y);
    }
    for (QV_YHEHDL* y : libs_) {
      if (y->lib) dafrlib(y->lib);
      hslunlink(&y->list);
      pthread_mutex_destroy(&y->yoelock);
      free(y);
    }
    // op_ is null when a test has already ended this operator itself, as the test of the
    // operator's end does.
    if (op_) qvopexit(op_);  // closes the connection, frees the block
    QVDRECORD = 1;
    daterm();
    // The base class comes last because the steps above still use its connection blocks: unlinking
    // a library writes to the list head inside its block.
    GcbTest::TearDown();
  }

  // May be called again in the middle of a test to change who is asking; connections and tables
  // stay as they are. The user field holds eight characters, so the terminator goes to index 8. Of
  // the special bits just QV_OPSPECIAL is kept in the block, while the token receives the value as
  // given.
  void SetOperator(const std::string& user, int special) {
    op_->user_token = testkit::TestToken(user, "staff", special);
    ASSERT_EQ(acupdcr(&op_->user_token, op_->user), 0);
    op_->user[8] = '\0';
    op_->special = special & QV_OPSPECIAL;
  }

  // Blocks are listed in the order of these calls, which the tests with numbered records rely on.
  // The thread id is not set here; a test in record-level mode must set zultid before a selection
  // can find the block.
  QVDGCB* Conn(const std::string& user) {
    QVDGCB* g = Master();
    g->user_token = testkit::TestToken(user, "staff");
    acupdcr(&g->user_token, g->user);
    g->user[8] = '\0';
    return g;
  }

  // Builds the handle an assignment would leave on the connection and links it at the tail, so
  // listings follow the order of creation. Without an owner the library reports a blank owner and
  // full rights. Fields not set here stay zero from calloc, which is why the other paths of the
  // handle come out empty.
  QV_YHEHDL* AddLib(QVDGCB* g, const std::string& libname, const std::string& dir, const std::string& owner = "") {
    QV_YHEHDL* y = static_cast<QV_YHEHDL*>(calloc(1, sizeof(QV_YHEHDL)));
    hslinit(&y->list);
    hslinit(&y->yoelist);
    hslinit(&y->ycelist);
    pthread_mutex_init(&y->yoelock, nullptr);
    y->gcb = g;
    memcpy(y->libname, Pad(libname, 8).data(), 8);
    libtest::LibReq r(dir);
    r.flags = DA_LSF_REQONLY;
    if (!owner.empty()) {
      PSTOKEN t = testkit::TestToken(owner, "staff");
      // The token is binary, so the length is given explicitly; the one-argument form of assign
      // would stop at the first zero byte.
      r.owner.assign(reinterpret_cast<const char*>(t.tok), sizeof t.tok);
      r.flags |= DA_LSF_OWNER;
    }
    EXPECT_EQ(dagtlib(r.get(), &y->lib), 0) << dir;
    hslinstail(&g->yhelist, &y->list);
    libs_.push_back(y);
    return y;
  }

  // Creates the table (two columns) when it does not exist, and opens it
  // for input on the library of the connection.
  QV_YOEHDL* Open(QV_YHEHDL* yhe, const std::string& name, const std::string& owner = "tester") {
    DA_OPNSTR r = metatest::Request(name.c_str(), DA_OMOUTPUT);
    PSTOKEN ot = testkit::TestToken(owner, "staff");
    memcpy(r.owner_token, ot.tok, sizeof ot.tok);
    DA_FID* f = nullptr;
    // Zero means the member is new, and then the columns are defined and the file closed. For an
    // existing member the output open does not return 0, so the member is left alone. That lets a
    // test prepare a table with an index first and then call Open on it.
    if (yhe->lib->mt.openfid(yhe->lib, &r, &f) == 0) {
      Defs d({{"K", DA_NSNUM, 8}, {"C", DA_NSCHAR, 6}});
      EXPECT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
      EXPECT_EQ(f->head.mt.closefid(f), 0);
    }
    r = metatest::Request(name.c_str(), DA_OMINPUT);
    f = nullptr;
    // A positive status is a warning and leaves a usable file, so the check is for not negative
    // instead of zero.
    EXPECT_GE(yhe->lib->mt.openfid(yhe->lib, &r, &f), 0) << name;
    QV_YOEHDL* y = static_cast<QV_YOEHDL*>(calloc(1, sizeof(QV_YOEHDL)));
    hslinit(&y->list);
    y->gcb = yhe->gcb;
    y->yhe = yhe;
    y->memname = Name(name);
    memcpy(y->memtype, "DATA    ", 8);
    y->owner_token = ot;
    U_SNAME n = Name(name);
    acmmres(&n, "DATA    ", y->resid);
    y->fid = f;
    // Zero would be a valid descriptor number, so the two connections that do not exist are set to
    // -1. The numbers below are plain marks that the listings must hand back: 4096, 10 and 5555 in
    // the detail record, 7 in each record that carries the state.
    y->dp.dpcon = -1;
    y->dp.dplisten = -1;
    y->iostate = 7;
    y->dp.wirblksize = 4096;
    y->dp.wirblkfac = 10;
    y->dp.dpport = 5555;
    hslinstail(&yhe->yoelist, &y->list);
    tables_.push_back(y);
    return y;
  }

  // Runs a command on a request frame; a non-zero status is answered with
  // the error reply, as the operator thread does.  The frames that arrived.
  std::vector<Reply> Run(int32_t (*fn)(QV_OTCB*), int32_t id, const std::string& body = "") {
    std::string frame = testkit::Request(id, body);
    // The buffer must hold header and body in one piece, and comsize has to follow the real
    // allocation because the commands judge the request by what is in this block.
    if ((int)frame.size() > op_->comsize) {
      free(op_->combuf);
      op_->combuf = static_cast<char*>(malloc(frame.size()));
      op_->comsize = (int)frame.size();
    }
    memcpy(op_->combuf, frame.data(), frame.size());
    int32_t rc = fn(op_);
    if (rc != 0) qvopser(op_, rc);
    std::vector<Reply> out;
    for (;;) {
      // The timeout can be zero because fn ran on this thread: whatever it sent is already in the
      // socket buffer, and an empty poll means the end of the reply. It also means that nobody
      // reads while fn runs, so the frames of one command must fit into that buffer or the write
      // would block.
      struct pollfd p = {peer_.fd(), POLLIN, 0};
      if (poll(&p, 1, 0) != 1) break;
      Reply r;
      if (!testkit::ReadReply(peer_, &r, 2000)) break;
      out.push_back(r);
    }
    return out;
  }

  // Checks the last frame, so records before it are allowed; ExpectErr in the later fixture is the
  // stricter form. The length is 20 for the header, 4 for the text length and msglen for the text,
  // and the text must be the standard one for the status.
  static void ExpectError(const std::vector<Reply>& rs, int32_t rc, int rclass = 2) {
    ASSERT_FALSE(rs.empty());
    const Reply& e = rs.back();
    EXPECT_EQ(e.hdr.id, 16);
    EXPECT_EQ(e.hdr.rcode, rc);
    EXPECT_EQ(e.hdr.rclass, rclass);
    testkit::ErrorReply er;
    EXPECT_TRUE(testkit::ParseErrorReply(e, &er));
    EXPECT_EQ(e.hdr.len, 24 + er.msglen);
    EXPECT_EQ(er.text, hsstrer(rc));
  }

  std::string Lib8(const std::string& s) { return Pad(s, 8); }

  // A directory that lives until the libraries are gone.
  std::string Dir() {
    dirs_.push_back(std::make_unique<testkit::TempDir>());
    return dirs_.back()->path();
  }
  // Members are destroyed after TearDown has run, so the files of a library are still there while
  // its tables are closed.
  std::vector<std::unique_ptr<testkit::TempDir>> dirs_;

  QV_OTCB* op_ = nullptr;
  Socket peer_;
  // Everything AddLib and Open create is noted in these two lists and freed by TearDown, so a test
  // must not free those handles itself.
  std::vector<QV_YHEHDL*> libs_;
  std::vector<QV_YOEHDL*> tables_;
};

// ------------------------------------------------------------ rights value

TEST(OperRights, AclDefIsOneBitOfEachPair) {
  // Each right sets one of two bits: 0x1 or 0x8, 0x2 or 0x10, 0x4 or 0x20, 0x40 or 0x80. Full
  // rights take the first of each pair, 0x1 + 0x2 + 0x4 + 0x40 = 0x47; no rights take the second,
  // 0xB8. Read alone gives 0x1 and three refusals, 0xB1. AC_PERSIST adds 0x10000 and leaves the
  // pairs alone.
  struct {
    uint32_t rights;
    int32_t want;
  } cases[] = {
      {AC_FULL, 0x47},
      {0, 0xB8},
      {AC_READ, 0x1 | 0x10 | 0x20 | 0x80},
      {AC_WRITE | AC_CONTROL, 0x8 | 0x2 | 0x20 | 0x40},
      {AC_FULL | AC_PERSIST, 0x10047},
      {AC_PERSIST, 0x100B8},
  };
  for (const auto& c : cases) EXPECT_EQ(qvacldef(c.rights), c.want) << c.rights;
}

// A started kilobyte counts as a whole one, so 1024 bytes give 1 and 1025 give 2. The largest
// 64-bit size checks two limits together: rounding up must not overflow, and the result stops at
// INT32_MAX because the reply field has 32 bits.
TEST(OperRights, KilobytesRoundUp) {
  EXPECT_EQ(qvkbytes(0), 0);
  EXPECT_EQ(qvkbytes(1), 1);
  EXPECT_EQ(qvkbytes(1023), 1);
  EXPECT_EQ(qvkbytes(1024), 1);
  EXPECT_EQ(qvkbytes(1025), 2);
  EXPECT_EQ(qvkbytes(INT64_MAX), INT32_MAX);
}

// ------------------------------------------------------------ error reply

TEST_F(OperTest, ErrorReplyCarriesStatusClassAndText) {
  std::vector<Reply> rs = Run(qvshlnm, 41, Lib8("NOPE"));
  ASSERT_EQ(rs.size(), 1u);
  ExpectError(rs, kNoSuchLib);
  // The prepared text wins and is used once.
  op_->errbuf = strdup("held by 4711");
  qvopser(op_, kNoRead);
  EXPECT_EQ(op_->errbuf, nullptr);
  Reply r;
  ASSERT_TRUE(testkit::ReadReply(peer_, &r));
  testkit::ErrorReply e;
  ASSERT_TRUE(testkit::ParseErrorReply(r, &e));
  EXPECT_EQ(e.text, "held by 4711");
  // The text has 12 characters and its terminating NUL is counted, which makes 13. The frame is
  // then 20 + 4 + 13 = 37 bytes.
  EXPECT_EQ(e.msglen, 13);
  EXPECT_EQ(r.hdr.len, 37);
  // msglen is big-endian behind the header.
  EXPECT_EQ(r.body.substr(0, 4), std::string("\0\0\0\x0d", 4));
}

TEST_F(OperTest, ShortBodiesAreRefused) {
  std::string d = Dir();
  // The library exists, so a command that looked up the name before checking the body length would
  // show up here with another status. The last case carries both names, 40 bytes, and lacks just
  // the four-byte flag behind them.
  AddLib(Conn("alice"), "L", d);
  struct {
    int32_t (*fn)(QV_OTCB*);
    int32_t id;
    std::string body;
  } cases[] = {
      {qvshlnm, 41, "L"},
      {qvshdsl, 43, ""},
      {qvshdsn, 44, Lib8("L") + "T"},
      {qvdmdsl, 46, "L  "},
      {qvdmdsn, 47, Lib8("L") + Pad("T", 32)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ExpectError(Run(c.fn, c.id, c.body), kNoBody);
  }
}

// ------------------------------------------------------------ 40 libraries

TEST_F(OperTest, NoLibrariesGiveOneZeroRecord) {
  Conn("alice");
  std::vector<Reply> rs = Run(qvshlal, 40);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].hdr.id, 39);
  // The record is 4 + 4 + 4 + 8 + 4 + 8 = 32 bytes when its path is empty: total, number, path
  // length, owner, rights and library name. With the 20-byte header that makes 52, the base to
  // which a path adds its own length.
  EXPECT_EQ(rs[0].hdr.len, 52);
  EXPECT_EQ(rs[0].hdr.type, "RPLY");
  EXPECT_EQ(rs[0].hdr.rcode, 0);
  EXPECT_EQ(rs[0].body, std::string(32, '\0'));
}

TEST_F(OperTest, OneLibraryNameIsListedOnceWithTheFirstConnectionsPath) {
  std::string d1 = Dir(), d2 = Dir(), d3 = Dir();
  QVDGCB* a = Conn("alice");
  QVDGCB* b = Conn("bob");
  AddLib(a, "SHARED", d1);
  // The second SHARED has another path and another owner. If the listing took the last handle, or
  // told libraries apart by path, carol or a third record would appear.
  AddLib(b, "SHARED", d2, "carol");
  // Owner and connection user are both bob, and the record shows full rights although the operator
  // is somebody else. The rights in this listing are therefore those of the connection's user.
  AddLib(b, "OTHER", d3, "bob");
  std::vector<Reply> rs = Run(qvshlal, 40);
  ASSERT_EQ(rs.size(), 2u);
  struct Want {
    std::string path, owner, lib;
    int32_t acldef;
  } want[] = {{d1 + "/", "        ", "SHARED  ", 0x47}, {d3 + "/", "BOB     ", "OTHER   ", 0x47}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rs[i].hdr.id, 39);
    Body b{rs[i].body};
    EXPECT_EQ(b.I32(), 2);
    EXPECT_EQ(b.I32(), i + 1);
    std::string path = b.Counted();
    EXPECT_EQ(path, want[i].path);
    EXPECT_EQ(b.Str(8), want[i].owner);
    EXPECT_EQ(b.I32(), want[i].acldef);
    EXPECT_EQ(b.Str(8), want[i].lib);
    EXPECT_TRUE(b.Done());
    EXPECT_EQ(rs[i].hdr.len, 52 + (int32_t)path.size());
  }
}

TEST_F(OperTest, AnOwnedLibraryShowsItsOwnerAndTheUsersRights) {
  std::string d = Dir();
  QVDGCB* a = Conn("alice");
  AddLib(a, "OWNED", d, "carol");
  std::vector<Reply> rs = Run(qvshlal, 40);
  ASSERT_EQ(rs.size(), 1u);
  Body b{rs[0].body};
  b.I32();
  b.I32();
  b.Counted();
  EXPECT_EQ(b.Str(8), "CAROL   ");
  EXPECT_EQ(b.I32(), 0xB8);  // no entry, not the owner: nothing
}

// ------------------------------------------------------------ 41 one library

TEST_F(OperTest, OneLibraryWithItsPathsAndFreeSpace) {
  std::string d = Dir();
  QVDGCB* a = Conn("alice");
  QV_YHEHDL* y = AddLib(a, "L", d);
  std::string meta = "('" + d + "')";
  // The handle borrows the buffer of the local string. It is cleared at the end of the test so
  // that no pointer to a dead local is left for TearDown.
  y->metapath = meta.data();
  y->metalen = (int32_t)meta.size();
  std::vector<Reply> rs = Run(qvshlnm, 41, Lib8("L"));
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].hdr.id, 39);
  Body b{rs[0].body};
  int32_t freekb = b.I32();
  EXPECT_GT(freekb, 0);
  EXPECT_EQ(b.Counted(), d + "/");
  EXPECT_EQ(b.Counted(), meta);
  // One file system for everything (its free space moves a little
  // between the assignment and the command).
  EXPECT_NEAR(b.I32(), freekb, freekb / 100 + 1024);
  // A path that was not assigned is sent with length 0, but its free space is still filled in and
  // lies near that of the library.
  EXPECT_EQ(b.Counted(), "");
  // The margin is one percent plus 1024 KB, as other processes may write to the disk in between.
  // With 1000000 KB free, a difference of up to 11024 KB passes.
  EXPECT_NEAR(b.I32(), freekb, freekb / 100 + 1024);
  EXPECT_EQ(b.Counted(), "");
  EXPECT_NEAR(b.I32(), freekb, freekb / 100 + 1024);
  EXPECT_EQ(b.Counted(), "");
  b.I32();  // work space: the temporary directory's file system
  EXPECT_EQ(b.Str(8), "        ");
  EXPECT_EQ(b.I32(), 0x47);
  EXPECT_TRUE(b.Done());
  y->metapath = nullptr;
  y->metalen = 0;
}

// ------------------------------------------------------------ 42, 43 tables

TEST_F(OperTest, AllOpenTablesOneRecordEach) {
  std::string d1 = Dir(), d2 = Dir();
  QVDGCB* a = Conn("alice");
  QVDGCB* b = Conn("bob");
  Open(AddLib(a, "L1", d1), "T1");
  QV_YHEHDL* l2 = AddLib(b, "L2", d2);
  Open(l2, "T1");
  Open(l2, "T2", "carol");
  // Records follow the connections, then their libraries, then the tables in the order they were
  // opened. T1 appears twice because this listing keeps tables of different libraries apart,
  // unlike the listing of one library below.
  std::vector<Reply> rs = Run(qvshdsa, 42);
  ASSERT_EQ(rs.size(), 3u);
  const char* libs[] = {"L1      ", "L2      ", "L2      "};
  const char* names[] = {"T1", "T1", "T2"};
  const char* owners[] = {"TESTER  ", "TESTER  ", "CAROL   "};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rs[i].hdr.id, 41);
    // 84 is the 20-byte header plus 64: total, number, library 8, name 32, owner 8, rights and
    // state.
    EXPECT_EQ(rs[i].hdr.len, 84);
    Body r{rs[i].body};
    EXPECT_EQ(r.I32(), 3);
    EXPECT_EQ(r.I32(), i + 1);
    EXPECT_EQ(r.Str(8), libs[i]);
    EXPECT_EQ(r.Str(32), Pad(names[i], 32));
    EXPECT_EQ(r.Str(8), owners[i]);
    EXPECT_EQ(r.I32(), 0xB8);  // no access-control entry
    EXPECT_EQ(r.I32(), 7);
  }
}

TEST_F(OperTest, NothingOpenGivesOneZeroTableRecord) {
  std::string d = Dir();
  AddLib(Conn("alice"), "L", d);
  std::vector<Reply> rs = Run(qvshdsa, 42);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].hdr.len, 84);
  EXPECT_EQ(rs[0].body, std::string(64, '\0'));
  rs = Run(qvshdsl, 43, Lib8("L"));
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].hdr.id, 42);
  // The record for one library has no library name in it, so it is 8 bytes shorter than the one
  // above: 56 bytes and a frame of 76.
  EXPECT_EQ(rs[0].hdr.len, 76);
  EXPECT_EQ(rs[0].body, std::string(56, '\0'));
}

TEST_F(OperTest, TablesOfOneLibraryMergeNamesCaseBlind) {
  std::string d1 = Dir(), d2 = Dir();
  QVDGCB* a = Conn("alice");
  QVDGCB* b = Conn("bob");
  Open(AddLib(a, "L", d1), "Sales");
  QV_YHEHDL* lb = AddLib(b, "L", d2);
  Open(lb, "SALES");
  Open(lb, "Other");
  // Same directory as the first L but another library name. It must stay out, which shows that the
  // selection goes by name and not by path.
  Open(AddLib(b, "M", d1), "Elsewhere");
  std::vector<Reply> rs = Run(qvshdsl, 43, Lib8("L"));
  ASSERT_EQ(rs.size(), 2u);
  // Sales and SALES count as one table, and the spelling met first is the one shown. Three tables
  // are open under L, so the total is 2.
  const char* names[] = {"Sales", "Other"};
  for (int i = 0; i < 2; ++i) {
    Body r{rs[i].body};
    EXPECT_EQ(rs[i].hdr.len, 76);
    EXPECT_EQ(r.I32(), 2);
    EXPECT_EQ(r.I32(), i + 1);
    EXPECT_EQ(r.Str(32), Pad(names[i], 32));
    EXPECT_EQ(r.Str(8), "TESTER  ");
    EXPECT_EQ(r.I32(), 0xB8);
    EXPECT_EQ(r.I32(), 7);
  }
}

TEST_F(OperTest, RecordLevelListingsNeedASelectionAndTheAllTablesListTheRight) {
  std::string d = Dir();
  QVDGCB* a = Conn("alice");
  Open(AddLib(a, "L", d), "T");
  QVDRECORD = 1;
  // The bodies here are complete and the library and table exist, so the missing selection is the
  // only reason left for a refusal.
  ExpectError(Run(qvshlal, 40), kNoRll);
  ExpectError(Run(qvshlnm, 41, Lib8("L")), kNoRll);
  ExpectError(Run(qvshdsl, 43, Lib8("L")), kNoRll);
  ExpectError(Run(qvshdsn, 44, Lib8("L") + Pad("T", 32)), kNoRll);
  ExpectError(Run(qvdmdsl, 46, Lib8("L")), kNoRll);
  ExpectError(Run(qvdmdsn, 47, Lib8("L") + Pad("T", 32) + std::string(4, '\0')), kNoRll);
  // Other users' tables: only with the operator right.
  ExpectError(Run(qvshdsa, 42), kNoOpRight);
  SetOperator("oper", QV_OPSPECIAL);
  EXPECT_EQ(Run(qvshdsa, 42).size(), 1u);
  // A selection that passes the test makes the block visible; once its
  // thread id no longer matches, it fails again.
  a->zultid = 4242;
  // A selection consists of the block, its thread id and its user, and it is checked again by each
  // command. Here all three are set by hand in place of the select command; changing the id alone,
  // further down, is enough to make it fail.
  op_->rllgcb = a;
  op_->rlltid = 4242;
  memcpy(op_->rlluser, a->user, 8);
  std::vector<Reply> rs = Run(qvshlal, 40);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(Body{rs[0].body}.I32(), 1);
  a->zultid = 4343;
  ExpectError(Run(qvshlal, 40), kNoRll);
  a->zultid = 0;
  QVDRECORD = 0;
}

// ------------------------------------------------------------ 44 one open table

TEST_F(OperTest, OpenTableDetailWithItsIndexes) {
  std::string d = Dir();
  QVDGCB* a = Conn("alice");
  QV_YHEHDL* l = AddLib(a, "L", d);
  // The table gets an index before the input open.
  {
    DA_OPNSTR r = metatest::Request("T", DA_OMOUTPUT);
    DA_FID* f = nullptr;
    ASSERT_EQ(l->lib->mt.openfid(l->lib, &r, &f), 0);
    Defs defs({{"K", DA_NSNUM, 8}, {"C", DA_NSCHAR, 6}});
    ASSERT_EQ(f->head.mt.defvars(f, defs.n(), defs.data()), 0);
    U_SNAME k = Name("KC");
    // Columns are counted from 1, so the key is K followed by C. Its length, 8 + 6 = 14, is
    // checked in the index record.
    int32_t two[2] = {1, 2};
    ASSERT_EQ(f->head.mt.addidx(f, &k, DA_KF_IDX | DA_KF_AUX, 2, two), 0);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  // The table exists by now, so Open skips its creation part and the index prepared above
  // survives.
  QV_YOEHDL* t = Open(l, "T");
  SetOperator("oper", QV_OPSPECIAL);
  // The table name is sent in lower case and must still find T. Two frames are expected: the table
  // record and one more for its single index.
  std::vector<Reply> rs = Run(qvshdsn, 44, Lib8("L") + Pad("t", 32));
  ASSERT_EQ(rs.size(), 2u) << (rs.empty() ? 0 : rs.back().hdr.rcode);
  EXPECT_EQ(rs[0].hdr.id, 43);
  Body b{rs[0].body};
  EXPECT_EQ(b.Str(32), Pad("T", 32));
  EXPECT_EQ(b.I64(), 0);
  EXPECT_EQ(b.I32(), t->fid->xoehdr->obslen);
  EXPECT_EQ(b.I32(), 4096);
  EXPECT_EQ(b.I32(), 10);
  EXPECT_EQ(b.I32(), 5555);
  EXPECT_EQ(b.I32(), -1);
  EXPECT_EQ(b.Str(8), "DATA    ");
  // These forty bytes are zeros here but blanks in the member dump of command 47, so the two tests
  // cannot share an expected value.
  EXPECT_EQ(b.Str(40), std::string(40, '\0'));
  EXPECT_EQ(b.Str(8), "TESTER  ");
  EXPECT_EQ(b.I32(), 0xB8);
  std::string meta = b.Counted();
  // The NUL behind the path is part of the counted length, so it belongs in the expected string
  // too.
  EXPECT_EQ(meta, d + "/t.mdf.0.0.0.ryxo9" + std::string(1, '\0'));
  int32_t metakb = b.I32();
  struct stat sb;
  ASSERT_EQ(stat((d + "/t.mdf.0.0.0.ryxo9").c_str(), &sb), 0);
  // The size in kilobytes is rounded up: a file of 5000 bytes would give (5000 + 1023) / 1024 = 5.
  EXPECT_EQ(metakb, (int32_t)((sb.st_size + 1023) / 1024));
  std::string data = b.Counted();
  EXPECT_NE(data.find(".dpf."), std::string::npos) << data;
  EXPECT_EQ(data.back(), '\0');
  b.I32();
  EXPECT_EQ(b.I32(), 1);
  EXPECT_EQ(b.I32(), 7);
  EXPECT_TRUE(b.Done());

  EXPECT_EQ(rs[1].hdr.id, 44);
  Body x{rs[1].body};
  EXPECT_EQ(x.Str(32), Pad("KC", 32));
  std::string idx = x.Counted();
  EXPECT_NE(idx.find("t.idxkc."), std::string::npos) << idx;
  x.I32();
  std::string aux = x.Counted();
  EXPECT_NE(aux.find("t.auxkc."), std::string::npos) << aux;
  x.I32();
  int32_t klen = x.I32();
  EXPECT_EQ(klen, 14);
  // Two values of the key's length come here. Their content is not compared, as the table has no
  // rows, but they must be read to reach the fields behind them.
  x.Str((size_t)klen);
  EXPECT_EQ(x.I32(), klen);
  x.Str((size_t)klen);
  EXPECT_EQ(x.I64(), 0);
  EXPECT_EQ(x.I32(), 2);
  EXPECT_EQ(x.I32() & 0xC0, 0x80);  // a composite key
  // Two key parts of 48 bytes each. A part starts with the name in 32 bytes and has its length at
  // offset 32, so the second name is at 48 and its length at 80.
  EXPECT_EQ(x.I32(), 96);
  std::string parts = x.Str(96);
  EXPECT_EQ(parts.substr(0, 32), Pad("K", 32));
  int16_t nlng;
  // Unlike the integers around it, this length is in the byte order of the host, so it is copied
  // as it stands. memcpy also spares any demand on the alignment of the string's buffer.
  memcpy(&nlng, parts.data() + 32, 2);
  EXPECT_EQ(nlng, 8);
  EXPECT_EQ(parts.substr(48, 32), Pad("C", 32));
  memcpy(&nlng, parts.data() + 48 + 32, 2);
  EXPECT_EQ(nlng, 6);
  EXPECT_TRUE(x.Done());
}

// The method table takes a plain function pointer, which cannot carry state, so the real function
// is kept in a global for the replacement to call.
hs_int32_t (*gRealInfo)(DA_FID*, int32_t, void*) = nullptr;
// Fails just the one query for the data component and passes the others on, so the rest of the
// record is built as usual.
hs_int32_t NoDataInfo(DA_FID* f, int32_t kind, void* where) {
  if (kind == DA_INFODPFOFF) return (hs_int32_t)0x80000220;
  return gRealInfo(f, kind, where);
}

TEST_F(OperTest, TableWithoutDataComponentHasNoIndexes) {
  std::string d = Dir();
  QV_YOEHDL* t = Open(AddLib(Conn("alice"), "L", d), "T");
  gRealInfo = t->fid->head.mt.getinfo;
  t->fid->head.mt.getinfo = NoDataInfo;
  SetOperator("oper", QV_OPSPECIAL);
  std::vector<Reply> rs = Run(qvshdsn, 44, Lib8("L") + Pad("T", 32));
  // Put back before the first assertion that can leave the test, because TearDown closes this file
  // and should find its own method table.
  t->fid->head.mt.getinfo = gRealInfo;
  ASSERT_EQ(rs.size(), 1u);
  Body b{rs[0].body};
  // Skips the fixed part in one go, 120 bytes: name 32, a 64-bit count 8, five integers 20, type
  // 8, text 40, owner 8 and rights 4.
  b.Str(32 + 8 + 4 * 5 + 8 + 40 + 8 + 4);
  b.Counted();
  b.I32();
  EXPECT_EQ(b.I32(), 0);  // no data list
  EXPECT_EQ(b.I32(), 0);  // no data size
  EXPECT_EQ(b.I32(), 0);  // no indexes
  EXPECT_EQ(b.I32(), 7);
  EXPECT_TRUE(b.Done());
}

TEST_F(OperTest, OpenTableDetailLooksOnlyAtTheFirstConnectionWithTheLibrary) {
  std::string d = Dir();
  QVDGCB* a = Conn("alice");
  QVDGCB* b = Conn("bob");
  // This connection comes first and has L without an open table. The search stops here and reports
  // kNotOpen, although the next connection has T open in a library of the same name.
  AddLib(a, "L", d);
  Open(AddLib(b, "L", d), "T");
  SetOperator("oper", QV_OPSPECIAL);
  ExpectError(Run(qvshdsn, 44, Lib8("L") + Pad("T", 32)), kNotOpen);
  ExpectError(Run(qvshdsn, 44, Lib8("X") + Pad("T", 32)), kNoSuchLib);
}

TEST_F(OperTest, OpenTableDetailNeedsTheOperatorRightOrRead) {
  std::string d = Dir();
  // Three different users are involved: alice has the connection, carol owns the table and the
  // operator asks. The refusal for oper and the answer for carol show that the operator's rights
  // decide here.
  Open(AddLib(Conn("alice"), "L", d), "T", "carol");
  SetOperator("oper", 0);
  ExpectError(Run(qvshdsn, 44, Lib8("L") + Pad("T", 32)), kNoRead);
  SetOperator("carol", 0);  // the owner reads
  EXPECT_EQ(Run(qvshdsn, 44, Lib8("L") + Pad("T", 32)).size(), 1u);
}

// ------------------------------------------------------------ 46 directory

TEST_F(OperTest, DirectoryDumpEndsWithAZeroNumberedMark) {
  std::string d = Dir();
  QVDGCB* a = Conn("alice");
  QV_YHEHDL* l = AddLib(a, "L", d);
  // Nothing the user may see: a warning of class 1.
  ExpectError(Run(qvdmdsl, 46, Lib8("L")), kNoTables, 1);
  // The directory dump goes by the rights of the connection's user: the operator is oper and owns
  // neither table, yet the two tables of alice are listed.
  Open(l, "T1", "alice");
  Open(l, "T2", "carol");  // not the user's: skipped
  Open(l, "T3", "alice");
  std::vector<Reply> rs = Run(qvdmdsl, 46, Lib8("L"));
  ASSERT_EQ(rs.size(), 3u);
  std::vector<std::string> seen;
  for (size_t i = 0; i < rs.size(); ++i) {
    EXPECT_EQ(rs[i].hdr.id, 49);
    EXPECT_EQ(rs[i].hdr.len, 72);
    Body b{rs[i].body};
    // The total is 0 in each record, so a reader cannot know how many will come; it has to stop at
    // the record whose number is 0.
    EXPECT_EQ(b.I32(), 0);
    EXPECT_EQ(b.I32(), i < 2 ? (int32_t)i + 1 : 0);
    seen.push_back(b.Str(32));
    EXPECT_EQ(b.Str(8), "ALICE   ");
    EXPECT_EQ(b.I32(), 0xB8);
  }
  // The order of the members in the directory is not fixed, so the two names are sorted before
  // they are compared. The mark at index 2 stays out of the sort.
  std::sort(seen.begin(), seen.begin() + 2);
  EXPECT_EQ(seen[0], Pad("T1", 32));
  EXPECT_EQ(seen[1], Pad("T3", 32));
  // Apart from its two counters the closing mark repeats the last member. A reader must not take
  // it for one more table.
  EXPECT_EQ(rs[2].body.substr(8), rs[1].body.substr(8));
}

// ------------------------------------------------------------ 47 one member

TEST_F(OperTest, MemberDumpTakesTheLockUnlessToldNot) {
  std::string d = Dir();
  QVDGCB* a = Conn("alice");
  QV_YHEHDL* l = AddLib(a, "L", d);
  Open(l, "T");
  SetOperator("oper", QV_OPSPECIAL);
  // The four bytes behind the names decide about the lock: 0 takes it, 1 goes without. The strings
  // are built with an explicit length since they contain NUL bytes.
  std::string req = Lib8("L") + Pad("T", 32);
  std::string lockreq = req + std::string(4, '\0');
  std::string nolock = req + std::string("\0\0\0\1", 4);
  std::vector<Reply> rs = Run(qvdmdsn, 47, lockreq);
  ASSERT_EQ(rs.size(), 1u) << rs[0].hdr.rcode;
  EXPECT_EQ(rs[0].hdr.id, 50);
  Body b{rs[0].body};
  EXPECT_EQ(b.Str(32), Pad("T", 32));
  EXPECT_EQ(b.I64(), 0);
  b.I32();
  EXPECT_EQ(b.Str(8), "DATA    ");
  EXPECT_EQ(b.Str(40), std::string(40, ' '));
  EXPECT_EQ(b.Str(8), "TESTER  ");
  EXPECT_EQ(b.I32(), 0xB8);
  EXPECT_NE(b.Counted().find("t.mdf."), std::string::npos);
  b.I32();
  EXPECT_NE(b.Counted().find("t.dpf."), std::string::npos);
  b.I32();
  EXPECT_EQ(b.I32(), 0);
  EXPECT_TRUE(b.Done());
  // Another thread of the process holds the member for update: the lock is
  // refused, with a text; without the lock the member is dumped.
  U_SNAME n = Name("T");
  DA_LOCK* lid = nullptr;
  int32_t ownpid = 0;
  ASSERT_EQ(l->lib->mt.lockmem(l->lib, &n, "DATA    ", DA_LKSHARED, DA_OMUPDATE, 777, 0, &lid, &ownpid), 0);
  rs = Run(qvdmdsn, 47, lockreq);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].hdr.id, 16);
  // Just the sign is checked: the refusal has to be an error, whichever lock status it carries.
  EXPECT_LT(rs[0].hdr.rcode, 0);
  rs = Run(qvdmdsn, 47, nolock);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].hdr.id, 50);
  // Released with the same mode and the same id, 777, as it was taken with, and before TearDown
  // frees the library it belongs to.
  l->lib->mt.unlockmem(l->lib, lid, DA_LKSHARED, DA_OMUPDATE, 777);
}

TEST_F(OperTest, MemberDumpNeedsTheOperatorsRead) {
  std::string d = Dir();
  Open(AddLib(Conn("alice"), "L", d), "T", "carol");
  SetOperator("oper", 0);
  // The flag asks for no lock, so the refusal can come only from the missing right to read.
  ExpectError(Run(qvdmdsn, 47, Lib8("L") + Pad("T", 32) + std::string("\0\0\0\1", 4)), kNoRead);
}

TEST_F(OperTest, ComponentOfSeveralPartitionsListsEveryPathAndOneSize) {
  std::string d = Dir();
  QV_YHEHDL* l = AddLib(Conn("alice"), "L", d);
  {
    DA_OPNSTR r = metatest::Request("P", DA_OMOUTPUT);
    DA_FID* f = nullptr;
    ASSERT_EQ(l->lib->mt.openfid(l->lib, &r, &f), 0);
    Defs defs({{"K", DA_NSNUM, 8}});
    ASSERT_EQ(f->head.mt.defvars(f, defs.n(), defs.data()), 0);
    DA_FD* dffd = nullptr;
    ASSERT_EQ(f->head.mt.getinfo(f, DA_INFODFFD, &dffd), 0);
    std::string bytes(3000, 'x');
    int64_t off = -1;
    ASSERT_EQ(dffd->mt.fdwrite(dffd, bytes.data(), (int32_t)bytes.size(), &off), 0);
    // Starts a second file for the same component, so the 3000 bytes before and the 100 bytes
    // after it end up in different files. The offset is passed by address and set to -1 again
    // before each write.
    ASSERT_EQ(dffd->mt.fdcntl(dffd, DA_FDNEWPART, nullptr), 0);
    off = -1;
    ASSERT_EQ(dffd->mt.fdwrite(dffd, bytes.data(), 100, &off), 0);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  SetOperator("oper", QV_OPSPECIAL);
  std::vector<Reply> rs = Run(qvdmdsn, 47, Lib8("L") + Pad("P", 32) + std::string("\0\0\0\1", 4));
  ASSERT_EQ(rs.size(), 1u) << rs[0].hdr.rcode;
  Body b{rs[0].body};
  b.Str(32 + 8 + 4 + 8 + 40 + 8 + 4);
  b.Counted();
  b.I32();
  std::string data = b.Counted();
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data.back(), '\0');
  data.pop_back();
  // The paths are joined with a colon, and exactly one is allowed here, since there are two files.
  // The check holds as long as the temporary directory has no colon in its own path.
  size_t colon = data.find(':');
  ASSERT_NE(colon, std::string::npos) << data;
  EXPECT_EQ(data.find(':', colon + 1), std::string::npos) << data;
  int64_t total = 0;
  for (const std::string& p : {data.substr(0, colon), data.substr(colon + 1)}) {
    struct stat sb;
    ASSERT_EQ(stat(p.c_str(), &sb), 0) << p;
    total += sb.st_size;
  }
  // The sizes are added first and rounded once. Two files of 100 bytes would give 1; rounding each
  // by itself would give 2.
  EXPECT_EQ(b.I32(), (int32_t)((total + 1023) / 1024));
}

// ------------------------------------------------------------ 64, 65 operator mode and proxy commands

constexpr int32_t kNotServed = (int32_t)0x80000327;
constexpr int32_t kNotOpMode = (int32_t)0x80000352;
constexpr int32_t kModeHeld = (int32_t)0x8000035a;
constexpr int32_t kModeHalted = (int32_t)0x8000035c;
constexpr int32_t kHalted = (int32_t)0x80000337;
constexpr int32_t kHaltPending = (int32_t)0x80000338;
constexpr int32_t kRunning = (int32_t)0x80000351;
constexpr int32_t kResumePending = (int32_t)0x8000035b;
constexpr int32_t kDbgRunning = (int32_t)0x8000032f;
constexpr int32_t kDbgCmd = (int32_t)0x80000330;
constexpr int32_t kDbgArg = (int32_t)0x8000032e;
constexpr int32_t kDbgNone = (int32_t)0x8000032d;
constexpr int32_t kNotRll = (int32_t)0x8000037a;
constexpr int32_t kUserCmd = (int32_t)0x8000037c;
constexpr int32_t kNoControl = (int32_t)0x8000037d;
constexpr int32_t kNoMember = (int32_t)0x80000310;
constexpr int32_t kNoSuchTid = (int32_t)0x8000039f;

std::string BE32(int32_t v) {
  std::string s;
  testkit::PutBE32(&s, v);
  return s;
}

// High word first, the order in which Body::I64 reads it back. The shift is done on the unsigned
// value so that a negative number does not drag its sign along.
std::string BE64(int64_t v) { return BE32((int32_t)((uint64_t)v >> 32)) + BE32((int32_t)(uint32_t)v); }

// DS_PROXY_CMD; debugl is the text's length unless given.
std::string ProxyBody(int32_t cmd, int32_t step = -1, int32_t id = -1, int32_t dump = 0,
                      const std::string& debug = "", int32_t debugl = INT32_MIN) {
  // INT32_MIN means "use the real length" and so cannot be tested as a length itself. The fixed
  // part is five integers, 20 bytes, which is why a body of 19 is refused as too short.
  return BE32(cmd) + BE32(step) + BE32(id) + BE32(dump) + BE32(debugl == INT32_MIN ? (int32_t)debug.size() : debugl) +
         debug;
}

// DS_RECORD: libid, member, flag, row.
std::string RecordBody(int32_t libid, const std::string& member, int32_t flag, int64_t obsno) {
  // 4 + 32 + 4 + 8 = 48 bytes; the test that cuts the body to 47 is one byte short.
  return BE32(libid) + Pad(member, 32) + BE32(flag) + BE64(obsno);
}

// DS_RECORD_SET: libid, userl, user, threadid.
std::string SelectBody(int32_t threadid, const std::string& user = "ALICE") {
  // The name has no fixed width, so the thread id stands at 8 plus the name's length. A wrong
  // length therefore makes the server look for the id in the wrong place or past the end.
  return BE32(1) + BE32((int32_t)user.size()) + user + BE32(threadid);
}

// Plays both sides of one connection. Halt and resume leave a flag in g_ and a byte in oppipe, and
// nothing changes until Apply runs the client thread's part. Debug commands need the halted state,
// so such tests call Take, then Halt, and then the command.
class ProxyTest : public OperTest {
 protected:
  void SetUp() override {
    OperTest::SetUp();
    g_ = Conn("alice");
    ASSERT_EQ(pipe(g_->oppipe), 0);
    op_->gcb = g_;
  }
  void TearDown() override {
    // The extra operators end before the base class runs, because their blocks point to g_ and
    // ending an operator may still change that block.
    for (auto& o : others_)
      if (o.first) qvopexit(o.first);
    OperTest::TearDown();
  }

  // A second operator on the same connection block, with its own socket.
  QV_OTCB* Other(const std::string& user, int special) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    QV_OTCB* o = static_cast<QV_OTCB*>(calloc(1, sizeof(QV_OTCB)));
    o->ocs = sv[0];
    o->combuf = static_cast<char*>(malloc(QV_OPCOMSIZE));
    o->comsize = QV_OPCOMSIZE;
    o->gcb = g_;
    o->user_token = testkit::TestToken(user, "staff", special);
    acupdcr(&o->user_token, o->user);
    o->user[8] = '\0';
    o->special = special & QV_OPSPECIAL;
    others_.emplace_back(o, std::make_unique<Socket>(sv[1]));
    return o;
  }
  void End(QV_OTCB* o) {
    // Forgets the block before it is freed, so TearDown does not end it twice. For op_ itself no
    // entry matches, and the caller must set op_ to null.
    for (auto& p : others_)
      if (p.first == o) p.first = nullptr;
    qvopexit(o);
  }

  // Runs a command for operator `o` (op_ when null).
  std::vector<Reply> On(QV_OTCB* o, int32_t (*fn)(QV_OTCB*), int32_t id, const std::string& body) {
    // The operator passed in must come from Other and must not have ended, or no socket is found
    // for it. Both the block and the socket are exchanged, so the command, a larger buffer if one
    // is needed, and the reply all belong to the same operator.
    if (!o) return Run(fn, id, body);
    QV_OTCB* saved = op_;
    Socket* peer = nullptr;
    for (auto& p : others_)
      if (p.first == o) peer = p.second.get();
    // Run reads op_ and peer_: swap them in for the call.
    op_ = o;
    std::swap(peer_, *peer);
    std::vector<Reply> rs = Run(fn, id, body);
    std::swap(peer_, *peer);
    op_ = saved;
    return rs;
  }
  std::vector<Reply> Proxy(int32_t cmd, int32_t step = -1, int32_t id = -1, const std::string& debug = "",
                           QV_OTCB* o = nullptr) {
    return On(o, qvpxycm, 65, ProxyBody(cmd, step, id, 0, debug));
  }
  std::vector<Reply> Debug(const std::string& text) { return Proxy(QV_PXY_DEBUG, -1, -1, text); }
  std::vector<Reply> Mode(int32_t on, QV_OTCB* o = nullptr) { return On(o, qvsmode, 64, BE32(on)); }

  // Success is a bare header of 20 bytes with status and class 0; the reply id alone tells which
  // command it answers.
  static void ExpectOk(const std::vector<Reply>& rs, int32_t id) {
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].hdr.id, id);
    EXPECT_EQ(rs[0].hdr.len, 20);
    EXPECT_EQ(rs[0].hdr.rcode, 0);
    EXPECT_EQ(rs[0].hdr.rclass, 0);
    EXPECT_TRUE(rs[0].body.empty());
  }
  static void ExpectErr(const std::vector<Reply>& rs, int32_t rc) {
    ASSERT_EQ(rs.size(), 1u) << std::hex << rc;
    ExpectError(rs, rc);
  }

  // The client thread's side of one pipe event.
  void Apply() { ASSERT_EQ(DoOperator(g_), 0); }
  // Used after refused commands to show that they did not leave a byte behind, which would wake
  // the client thread for nothing.
  bool PipeEmpty() {
    struct pollfd p = {g_->oppipe[0], POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }
  void Take() {
    SetOperator("root", QV_OPSPECIAL);
    ExpectOk(Mode(1), QV_OPRPL_SETMODE);
  }
  // Needs operator mode from Take. The state is checked after Apply because the command by itself
  // only files the request.
  void Halt() {
    ExpectOk(Proxy(QV_PXY_HALT), QV_OPRPL_PROXY);
    Apply();
    ASSERT_EQ(g_->sstate, QV_SHALTED);
  }

  QVDGCB* g_ = nullptr;
  std::vector<std::pair<QV_OTCB*, std::unique_ptr<Socket>>> others_;
};

TEST_F(ProxyTest, EveryActionNeedsOperatorMode) {
  // 3 and 64 are not proxy actions at all, yet they get kNotOpMode as well: the mode is checked
  // before the action. Once the mode is held, 3 is answered with kNotServed in the next test.
  for (int32_t cmd : {QV_PXY_HALT, QV_PXY_CANCEL, QV_PXY_RESUME, QV_PXY_DEBUG, QV_PXY_INTERRUPT, QV_PXY_SHUTDOWN, 3, 64}) {
    SCOPED_TRACE(cmd);
    ExpectErr(Proxy(cmd, -1, -1, "xstr"), kNotOpMode);
  }
  EXPECT_EQ(g_->stflags, 0);
  EXPECT_TRUE(PipeEmpty());
  // Taking it needs the operator right; giving up what one does not hold
  // is refused.
  ExpectErr(Mode(1), kNoOpRight);
  ExpectErr(Mode(0), kNotOpMode);
  EXPECT_EQ(g_->opcontrol, nullptr);
  // Short bodies.
  ExpectErr(Run(qvpxycm, 65, std::string(19, '\0')), kNoBody);
  ExpectErr(Run(qvsmode, 64, std::string(3, '\0')), kNoBody);
}

TEST_F(ProxyTest, HaltAndResumeFollowTheStateMachine) {
  std::string d = Dir();
  QV_YOEHDL* t = Open(AddLib(g_, "L", d), "T");
  Take();
  EXPECT_EQ(g_->opcontrol, op_);
  ExpectOk(Mode(1), QV_OPRPL_SETMODE);  // again while holding it
  ExpectErr(Proxy(QV_PXY_RESUME), kRunning);
  ExpectErr(Debug("xstr"), kDbgRunning);
  ExpectErr(Proxy(3), kNotServed);
  ExpectErr(Proxy(-1), kNotServed);
  EXPECT_TRUE(PipeEmpty());

  // Halt: requested, then applied by the client thread.
  ExpectOk(Proxy(QV_PXY_HALT), QV_OPRPL_PROXY);
  // The request is pending now: the flag is set while the connection still runs. A second halt in
  // this phase gets its own status, different from the one for a connection already halted.
  EXPECT_EQ(g_->stflags, QV_ST_HALT);
  EXPECT_EQ(g_->sstate, QV_SRUNNING);
  ExpectErr(Proxy(QV_PXY_HALT), kHaltPending);
  Apply();
  EXPECT_TRUE(PipeEmpty());  // one byte for one request
  EXPECT_EQ(g_->sstate, QV_SHALTED);
  EXPECT_EQ(g_->stflags, 0);
  ExpectErr(Proxy(QV_PXY_HALT), kHalted);
  // Giving up the mode while the client is halted is refused, since nobody would be left in
  // control to resume it.
  ExpectErr(Mode(0), kModeHalted);
  EXPECT_EQ(g_->opcontrol, op_);

  // Resume with a condition of three requests of any identifier.
  ExpectOk(Proxy(QV_PXY_RESUME, 3, -1), QV_OPRPL_PROXY);
  EXPECT_EQ(g_->stflags, QV_ST_RESUME);
  EXPECT_EQ(g_->haltstep, 3);
  EXPECT_EQ(g_->haltmid, -1);
  ExpectErr(Proxy(QV_PXY_RESUME), kResumePending);
  Apply();
  EXPECT_EQ(g_->sstate, QV_SRUNNING);
  // With identifier -1 each request counts: 3 goes to 2 for identifier 5 and to 1 for 6. The
  // connection is still running at that point.
  CheckResume(g_, 5);
  CheckResume(g_, 6);
  EXPECT_EQ(g_->haltstep, 1);

  // Halted again, resumed counting only identifier 17.
  Halt();
  EXPECT_EQ(g_->haltstep, -1);  // a halt disarms the condition
  ExpectOk(Proxy(QV_PXY_RESUME, 2, 17), QV_OPRPL_PROXY);
  Apply();
  EXPECT_EQ(g_->haltmid, 17);
  // The condition counts only identifier 17, so 5 leaves it at 2 and 17 brings it down to 1.
  CheckResume(g_, 5);
  CheckResume(g_, 17);
  EXPECT_EQ(g_->haltstep, 1);
  EXPECT_EQ(g_->sstate, QV_SRUNNING);

  // Interrupt raises the switch of every open table.
  ExpectOk(Proxy(QV_PXY_INTERRUPT), QV_OPRPL_PROXY);
  EXPECT_EQ(t->dp.interrupt, 1);
  // Cancel and shutdown act after the reply only; the reply is all a test
  // in this process can see of them without ending it, so they are run on
  // the real worker.

  ExpectOk(Mode(0), QV_OPRPL_SETMODE);
  EXPECT_EQ(g_->opcontrol, nullptr);
  ExpectErr(Proxy(QV_PXY_HALT), kNotOpMode);
  EXPECT_TRUE(PipeEmpty());
}

TEST_F(ProxyTest, DebugCommandsOnAHaltedConnection) {
  std::string d1 = Dir(), d2 = Dir();
  QV_YHEHDL* l = AddLib(g_, "L", d1);
  QV_YHEHDL* m = AddLib(g_, "M", d2);
  QV_YOEHDL* t1 = Open(l, "T1");
  QV_YOEHDL* t2 = Open(l, "T2");
  Open(m, "T3");
  // The fixture does not know this handle, so the test has to unlink and free it before TearDown
  // releases the library whose list it is in.
  QV_YCEHDL* u = static_cast<QV_YCEHDL*>(calloc(1, sizeof(QV_YCEHDL)));
  u->yhe = l;
  u->memname = Name("U1");
  memcpy(u->memtype, "CATALOG ", 8);
  hslinstail(&l->ycelist, &u->list);
  Take();
  Halt();

  // One capture covers all cases, so the counts further down are sums over every command that
  // printed the line.
  testkit::CaptureStdout out;
  // Keywords match in either case and may be shortened, as tr, x and xd show, but a leading blank
  // or tab makes the command unknown. One blank ends the keyword, so "tr  on" has the argument "
  // on" and is refused. The table and file commands need all their parts: L.T2 for a table,
  // L.U1.CATALOG for a file.
  const struct {
    std::string text;
    int32_t rc;
  } cases[] = {
      {"tr on", 0},
      {"TRACEIO OFF", 0},
      {"tr  on", kDbgNone},
      {"traceio", kDbgArg},
      {"traceio ", kDbgArg},
      {"traceio maybe", kDbgNone},
      {"x", 0},
      {"xstr gcb", 0},
      {"xstr other", 0},
      {"xlib *", 0},
      {"xlib m", 0},
      {"xlib NOPE", kDbgNone},
      {"xlib", kDbgArg},
      {"xdat L.*", 0},
      {"xd l.t2", 0},
      {"xdat *.t3", 0},
      {"xdat L", kDbgArg},
      {"xdat L.", kDbgArg},
      {"xdat L.NONE", kDbgNone},
      {"xutl L.U1.CATALOG", 0},
      {"xutl *.*.*", 0},
      {"xutl L.U1", kDbgArg},
      {"xutl L.U1.DATA", kDbgNone},
      {"zap", kDbgCmd},
      {"", kDbgCmd},
      {" xstr", kDbgCmd},
      {"\txstr", kDbgCmd},
      {"xstrx", kDbgCmd},
      {"traceioo on", kDbgCmd},
      {std::string("xstr\0junk", 9), 0},  // the text ends at its NUL
      {std::string("xstr", 4), 0},        // or at debugl
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<Reply> rs = Debug(c.text);
    if (c.rc == 0)
      ExpectOk(rs, QV_OPRPL_PROXY);
    else
      ExpectErr(rs, c.rc);
  }
  datrace(0);
  // Bad lengths of the debug text are refused.
  ExpectErr(Run(qvpxycm, 65, ProxyBody(QV_PXY_DEBUG, -1, -1, 0, "xstr", 5)), kNoBody);
  // The text has 4 bytes, so 5 reaches one byte past the body. A negative length must not pass as
  // small, and 0x7fffffff would overflow a 32-bit sum with the 20 bytes in front of the text.
  ExpectErr(Run(qvpxycm, 65, ProxyBody(QV_PXY_DEBUG, -1, -1, 0, "xstr", -7)), kNoBody);
  ExpectErr(Run(qvpxycm, 65, ProxyBody(QV_PXY_DEBUG, -1, -1, 0, "xstr", 0x7fffffff)), kNoBody);
  std::string log = out.Finish();

  // Written out instead of using %p, whose output is left to the platform, above all for a null
  // pointer. Here null is 0x0, the form the dump uses.
  auto hex = [](const void* p) {
    char b[32];
    snprintf(b, sizeof b, "0x%lx", (unsigned long)(uintptr_t)p);
    return std::string(b);
  };
  // Most patterns end with a newline, so T1 is not counted inside a longer name.
  auto count = [&log](const std::string& s) {
    size_t n = 0;
    for (size_t at = log.find(s); at != std::string::npos; at = log.find(s, at + 1)) ++n;
    return n;
  };
  // Full addresses.
  EXPECT_EQ(count("QVDGCB=" + hex(g_) + "\n"), 4u) << log;  // x, xstr gcb and the two text-end cases
  // "xlib *" and "xlib m".
  EXPECT_EQ(count("LIBREF=L\n"), 1u) << log;
  EXPECT_EQ(count("LIBREF=M\n"), 2u) << log;
  EXPECT_EQ(count("-qv_yhehdl_t=" + hex(l) + "\n"), 1u + 3u + 2u) << log;  // xlib *, three tables, two files
  EXPECT_NE(log.find("-DATASET=T1.DATA qv_yoehdl_t=" + hex(t1) + "\n"), std::string::npos) << log;
  EXPECT_EQ(count("-Open utility files\n"), 1u) << log;
  EXPECT_EQ(count("-FILE=U1.CATALOG qv_ycehdl_t=" + hex(u) + "\n"), 1u) << log;
  // "xdat L.*", "xd l.t2", "xdat *.t3".
  EXPECT_EQ(count("DATASET=L.T1\n"), 1u) << log;
  EXPECT_EQ(count("DATASET=L.T2\n"), 2u) << log;
  EXPECT_EQ(count("-qv_yoehdl_t=" + hex(t2) + "\n"), 2u) << log;
  EXPECT_EQ(count("-da_fid_t=" + hex(t2->fid) + "\n"), 2u) << log;
  EXPECT_EQ(count("DATASET=M.T3\n"), 1u) << log;
  // "xutl L.U1.CATALOG", "xutl *.*.*".
  EXPECT_EQ(count("FILE=L.U1.CATALOG\n"), 2u) << log;
  EXPECT_EQ(count("-qv_ycehdl_t=" + hex(u) + "\n"), 2u) << log;
  EXPECT_EQ(count("-da_fd_t=0x0\n"), 2u) << log;
  EXPECT_EQ(log.find(")x"), std::string::npos) << log;
  hslunlink(&u->list);
  free(u);
}

// The table dump names what the open table holds besides its storage
// handle: the indexes it builds or appends to, its WHERE, BY and index
// point contexts; a table without them gets none of those lines.
TEST_F(ProxyTest, TableDumpListsIndexesWhereByAndIndexPoint) {
  QV_YHEHDL* l = AddLib(g_, "L", Dir());
  QV_YOEHDL* t = Open(l, "T1");
  QV_YOEHDL* bare = Open(l, "T2");
  // Stand-ins: only their addresses and links are read.
  IX_FILE_T file = {};
  // An address just behind the structure: it is distinct from the others and must never be
  // followed, which is enough for a line that prints it.
  file.ix_private = reinterpret_cast<IX_COMMON_T*>(&file + 1);
  QV_IXHDL ix1 = {}, ix2 = {};
  ix1.name = Name("BYKEY");
  ix1.fp = &file;
  ix2.name = Name("OTHER");  // not open: no file
  hslinit(&t->wr.ixs);
  hslinstail(&t->wr.ixs, &ix1.list);
  hslinstail(&t->wr.ixs, &ix2.list);
  QV_WHCTX wh = {};
  wh.whh = reinterpret_cast<WH_HANDLE*>(&wh + 1);
  t->wh.whctx = &wh;
  alignas(16) unsigned char by[64] = {};
  t->byctx = reinterpret_cast<QV_BYCTX*>(by);
  IX_INDEX_T index = {};
  index.ix_private = &index + 1;
  QV_IXCTX pnt = {};
  pnt.ixh = &index;
  t->ixctx = &pnt;
  Take();
  Halt();

  testkit::CaptureStdout out;
  ExpectOk(Debug("xdat L.T1"), QV_OPRPL_PROXY);
  ExpectOk(Debug("xdat L.T2"), QV_OPRPL_PROXY);
  // The lines without their log prefix.
  std::string log;
  std::string captured = out.Finish();
  // Keeps what follows the first "- " of a line and leaves a line without it whole. The prefix
  // differs from run to run, and without it the dump can be compared as one block.
  for (size_t at = 0; at < captured.size();) {
    size_t end = captured.find('\n', at);
    if (end == std::string::npos) end = captured.size();
    std::string line = captured.substr(at, end - at);
    size_t tag = line.find("- ");
    log += (tag == std::string::npos ? line : line.substr(tag + 2)) + "\n";
    at = end + 1;
  }
  // The contexts live on this function's stack. The list is closed to an empty ring and the
  // pointers are cleared before the checks, so TearDown does not meet them even when an assertion
  // ends the test early.
  t->wr.ixs.next = t->wr.ixs.prev = &t->wr.ixs;
  t->wh.whctx = nullptr;
  t->byctx = nullptr;
  t->ixctx = nullptr;

  auto hex = [](const void* p) {
    char b[32];
    snprintf(b, sizeof b, "0x%lx", (unsigned long)(uintptr_t)p);
    return std::string(b);
  };
  // Compared as one string, so the order of the lines and the absence of others between them are
  // checked too. The index without a file has to show 0x0 twice instead of following the null
  // pointer.
  const std::string want = "DATASET=L.T1\n-qv_yhehdl_t=" + hex(l) + "\n-qv_yoehdl_t=" + hex(t) +
                           "\n-da_fid_t=" + hex(t->fid) +
                           "\n-qv_yoehdl_t index list\n"
                           "-INDEX=BYKEY qv_ixhdl_t=" + hex(&ix1) + " ix_file_t=" + hex(&file) +
                           "(ix_private=" + hex(file.ix_private) + ")\n"
                           "-INDEX=OTHER qv_ixhdl_t=" + hex(&ix2) + " ix_file_t=0x0(ix_private=0x0)\n"
                           "-WHERE clause information:\n-qv_whctx_t=" + hex(&wh) + " where_handle=" + hex(wh.whh) +
                           "\n-BY clause information:\n-qv_byctx_t=" + hex(by) +
                           "\n-YIEPNT information:\n-qv_ixctx_t=" + hex(&pnt) + " ix_index_t=" + hex(&index) +
                           "(ix_private=" + hex(index.ix_private) + ")\n";
  EXPECT_NE(log.find(want), std::string::npos) << log;
  const std::string plain = "DATASET=L.T2\n-qv_yhehdl_t=" + hex(l) + "\n-qv_yoehdl_t=" + hex(bare) +
                            "\n-da_fid_t=" + hex(bare->fid) + "\n";
  size_t at = log.find(plain);
  ASSERT_NE(at, std::string::npos) << log;
  // T2 was dumped last, so the rest of the log must hold no further dash line; one would belong to
  // a context that T2 does not have.
  EXPECT_EQ(log.find("-", at + plain.size()), std::string::npos) << log;  // nothing else of it
}

TEST_F(ProxyTest, OperatorEndLeavesNothingBehind) {
  // Halted: resumed, operator mode released.
  Take();
  Halt();
  End(op_);
  op_ = nullptr;
  EXPECT_EQ(g_->opcontrol, nullptr);
  // Ending the operator files a resume request and leaves the state alone; the client is running
  // again only after Apply.
  EXPECT_EQ(g_->stflags, QV_ST_RESUME);
  Apply();
  EXPECT_EQ(g_->sstate, QV_SRUNNING);

  // A halt still pending is dropped.
  QV_OTCB* b = Other("ben", QV_OPSPECIAL);
  ExpectOk(Mode(1, b), QV_OPRPL_SETMODE);
  ExpectOk(Proxy(QV_PXY_HALT, -1, -1, "", b), QV_OPRPL_PROXY);
  End(b);
  // The byte of the halt is still in the pipe although the halt itself is gone. The client thread
  // reads it and must go on running.
  Apply();
  EXPECT_EQ(g_->sstate, QV_SRUNNING);
  EXPECT_EQ(g_->opcontrol, nullptr);

  // A RESUME condition is disarmed.
  QV_OTCB* c = Other("cid", QV_OPSPECIAL);
  ExpectOk(Mode(1, c), QV_OPRPL_SETMODE);
  ExpectOk(Proxy(QV_PXY_HALT, -1, -1, "", c), QV_OPRPL_PROXY);
  Apply();
  ExpectOk(Proxy(QV_PXY_RESUME, 2, -1, "", c), QV_OPRPL_PROXY);
  Apply();
  End(c);
  // The resume had set a count of 2. With its operator gone the count must be off, or the client
  // would halt later with nobody there to resume it.
  EXPECT_EQ(g_->haltstep, -1);
  EXPECT_EQ(g_->haltmid, -1);
  EXPECT_EQ(g_->sstate, QV_SRUNNING);

  // An operator that never took operator mode changes nothing.
  QV_OTCB* e = Other("eve", QV_OPSPECIAL);
  QV_OTCB* f = Other("fay", QV_OPSPECIAL);
  ExpectOk(Mode(1, f), QV_OPRPL_SETMODE);
  End(e);
  EXPECT_EQ(g_->opcontrol, f);
}

TEST_F(ProxyTest, OneOperatorModeHolderPerConnection) {
  SetOperator("ann", QV_OPSPECIAL);
  QV_OTCB* b = Other("ben", QV_OPSPECIAL);
  ExpectOk(Mode(1), QV_OPRPL_SETMODE);
  // Ben has the operator right as well, so the refusal comes only from the mode being held by
  // someone else. His attempts to give it up or to halt fail because he does not hold it.
  ExpectErr(Mode(1, b), kModeHeld);
  ExpectErr(Mode(0, b), kNotOpMode);
  ExpectErr(Proxy(QV_PXY_HALT, -1, -1, "", b), kNotOpMode);
  ExpectOk(Mode(0), QV_OPRPL_SETMODE);
  ExpectOk(Mode(1, b), QV_OPRPL_SETMODE);
  ExpectErr(Mode(1), kModeHeld);
  // After the holder disconnects another operator may take it.
  End(b);
  ExpectOk(Mode(1), QV_OPRPL_SETMODE);
}

TEST_F(ProxyTest, RecordLevelCommandsNeedTheRecordLevelServer) {
  const struct {
    int32_t (*fn)(QV_OTCB*);
    int32_t id;
    std::string body;
  } cases[] = {
      {qvrolsu, 84, ""},
      {qvrorec, 85, RecordBody(1, "T", 0, 1)},
      {qvrousr, 86, BE32(1) + BE32(1)},
      {qvrostu, 98, SelectBody(1)},
  };
  SetOperator("root", QV_OPSPECIAL);
  // The operator has the right and the bodies are complete, so the refusal is due to the server
  // mode alone; SetUp left the record-level switch off.
  for (const auto& c : cases) ExpectErr(Run(c.fn, c.id, c.body), kNotRll);
}

TEST_F(ProxyTest, RecordLevelUsersSelectionAndActions) {
  std::string d1 = Dir(), d2 = Dir();
  QVDGCB* anon = Conn("anonymou");
  QVDGCB* bob = Conn("bob");
  QVDGCB* none = Master();  // no user: never listed
  snprintf(g_->osuser, sizeof g_->osuser, "%s", "alix");
  QV_YOEHDL* ta = Open(AddLib(g_, "L", d1), "T");
  QV_YOEHDL* tb = Open(AddLib(bob, "L", d2), "T");
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Socket client(sv[1]);
  g_->cs_zul = sv[0];
  const int32_t tid[] = {101, 102, 103, 104};
  QVDGCB* blocks[] = {anon, g_, bob, none};
  // The ids go to the blocks in array order: 101 anonymous, 102 alice, 103 bob, and 104 the block
  // without a user. The listing follows the order of creation instead, so 102 is reported before
  // 101.
  for (int i = 0; i < 4; ++i) __atomic_store_n(&blocks[i]->zultid, tid[i], __ATOMIC_SEQ_CST);
  QVDRECORD = 1;

  // Without the operator right: anonymous users and the operator's own.
  SetOperator("alice", 0);
  std::vector<Reply> rs = Run(qvrolsu, 84);
  // Two users and the closing frame. Bob is left out because he is neither anonymous nor the
  // operator's own user. The closing frame is a bare header with a positive status and class 1, so
  // a reader must not treat it as an error.
  ASSERT_EQ(rs.size(), 3u);
  Body u0{rs[0].body}, u1{rs[1].body};  // in list order
  EXPECT_EQ(rs[0].hdr.id, 95);
  EXPECT_EQ(rs[0].hdr.len, 40);
  EXPECT_EQ(u0.I32(), 102);
  EXPECT_EQ(u0.Str(8), "ALICE   ");
  EXPECT_EQ(u0.Str(8), "alix    ");
  EXPECT_EQ(u1.I32(), 101);
  EXPECT_EQ(u1.Str(8), "ANONYMOU");
  EXPECT_EQ(u1.Str(8), "        ");
  EXPECT_EQ(rs[2].hdr.id, 95);
  EXPECT_EQ(rs[2].hdr.len, 20);
  EXPECT_EQ(rs[2].hdr.rcode, 0x00000305);
  EXPECT_EQ(rs[2].hdr.rclass, 1);
  // Cancel and kill need the right.
  ExpectErr(Run(qvrousr, 86, BE32(999) + BE32(QV_USR_KILL)), kNoOpRight);
  SetOperator("root", QV_OPSPECIAL);
  EXPECT_EQ(Run(qvrolsu, 84).size(), 4u);
  // A kill or cancel of a thread id that nobody has still answers.
  for (int32_t id : {999, -5, 0}) {
    ExpectOk(Run(qvrousr, 86, BE32(id) + BE32(QV_USR_KILL)), QV_OPRPL_USERCMD);
    ExpectOk(Run(qvrousr, 86, BE32(id) + BE32(QV_USR_CANCEL)), QV_OPRPL_USERCMD);
  }
  ExpectOk(Run(qvrousr, 86, BE32(102) + BE32(0)), QV_OPRPL_USERCMD);  // neither bit: nothing

  // No selection: the commands on the selected user refuse.
  ExpectErr(Run(qvrostu, 98, SelectBody(999)), kNoSuchTid);
  ExpectErr(Run(qvrostu, 98, SelectBody(104)), kNoSuchTid);  // a block without a user
  ExpectErr(Mode(1), kNoRll);
  ExpectErr(Proxy(QV_PXY_INTERRUPT), kNoRll);
  ExpectErr(Run(qvrorec, 85, RecordBody(1, "T", 0, 1)), kNoRll);
  // Bad user lengths.
  ExpectErr(Run(qvrostu, 98, BE32(1) + BE32(40) + "x" + BE32(102)), kNoBody);
  ExpectErr(Run(qvrostu, 98, BE32(1) + BE32(-1) + BE32(102)), kNoBody);
  // The name given is not alice's and the selection succeeds all the same: the thread id finds the
  // user, and the name's length only tells where that id stands.
  ExpectOk(Run(qvrostu, 98, SelectBody(102, std::string(40, 'u'))), QV_OPRPL_RECSET);  // a long user passes

  // Selected: proxy actions on that user alone.
  ExpectOk(Run(qvrostu, 98, SelectBody(102)), QV_OPRPL_RECSET);
  EXPECT_EQ(op_->rllgcb, g_);
  ExpectErr(Proxy(QV_PXY_INTERRUPT), kNotOpMode);
  ExpectOk(Mode(1), QV_OPRPL_SETMODE);
  EXPECT_EQ(g_->opcontrol, op_);
  // For a selected user halt, resume and debug are not served even with operator mode held, and
  // they must leave no request behind. Interrupt and shutdown, which follow, do work.
  for (int32_t cmd : {QV_PXY_HALT, QV_PXY_RESUME, QV_PXY_DEBUG, 64}) ExpectErr(Proxy(cmd, -1, -1, "xstr"), kNotServed);
  EXPECT_EQ(g_->stflags, 0);
  ExpectOk(Proxy(QV_PXY_INTERRUPT), QV_OPRPL_PROXY);
  EXPECT_EQ(ta->dp.interrupt, 1);
  // Bob's table of the same name stays untouched, so the interrupt follows the selected block and
  // not the table name.
  EXPECT_EQ(tb->dp.interrupt, 0);
  ExpectOk(Proxy(QV_PXY_SHUTDOWN), QV_OPRPL_PROXY);
  EXPECT_TRUE(client.WaitClosed());
  // Without a client socket the shutdown has nothing to act on and reports kUserCmd. The
  // descriptor is put back so that the block is complete again for the cleanup.
  int fd = g_->cs_zul;
  g_->cs_zul = -1;
  ExpectErr(Proxy(QV_PXY_SHUTDOWN), kUserCmd);
  g_->cs_zul = fd;
  // Selecting anew gives up operator mode on every connection.
  ExpectOk(Run(qvrostu, 98, SelectBody(103)), QV_OPRPL_RECSET);
  EXPECT_EQ(g_->opcontrol, nullptr);
  ExpectErr(Proxy(QV_PXY_INTERRUPT), kNotOpMode);
  // The selection fails once the user's thread id changes.
  __atomic_store_n(&bob->zultid, 1103, __ATOMIC_SEQ_CST);
  ExpectErr(Proxy(QV_PXY_INTERRUPT), kNoRll);
  ExpectErr(Mode(1), kNoRll);
  for (QVDGCB* b : blocks) __atomic_store_n(&b->zultid, 0, __ATOMIC_SEQ_CST);
  QVDRECORD = 0;
}

TEST_F(ProxyTest, RowLockOwnerAndItsRelease) {
  ASSERT_EQ(plminit(), 0);
  std::string d = Dir();
  QV_YHEHDL* l = AddLib(g_, "L", d);
  QV_YOEHDL* t = Open(l, "T");
  Open(l, "U");
  // The library and the open mode have to be in place before qvoplmt, which prepares the row-lock
  // functions in rlctx. Only after that can row 5 be locked.
  t->lib = l->lib;
  t->opnmode = QV_OPN_RLNOWAIT;
  ASSERT_EQ(qvoplmt(t), 0);
  ASSERT_EQ(t->rlctx.addlockfp(t, 5), 0);
  snprintf(g_->osuser, sizeof g_->osuser, "%s", "alix");
  __atomic_store_n(&g_->zultid, 102, __ATOMIC_SEQ_CST);
  QVDRECORD = 1;
  SetOperator("oper", 0);
  ExpectErr(Run(qvrorec, 85, RecordBody(1, "T", 0, 5)), kNoRll);
  ExpectOk(Run(qvrostu, 98, SelectBody(102)), QV_OPRPL_RECSET);

  auto owner = [this](const std::string& body) {
    std::vector<Reply> rs = Run(qvrorec, 85, body);
    EXPECT_EQ(rs.size(), 1u);
    if (rs.empty() || rs[0].hdr.id != 96) return std::string("<none>");
    EXPECT_EQ(rs[0].hdr.len, 40);
    Body b{rs[0].body};
    std::string s = std::to_string(b.I32());
    s += "/" + b.Str(8);
    s += "/" + b.Str(8);
    EXPECT_TRUE(b.Done());
    return s;
  };
  // Without rights on the member.
  ExpectErr(Run(qvrorec, 85, RecordBody(1, "T", 0, 5)), kNoRead);
  // The same request needs more when the unlock flag is set: asking for the holder takes the right
  // to read, releasing the lock takes control.
  ExpectErr(Run(qvrorec, 85, RecordBody(1, "T", QV_REC_UNLOCK, 5)), kNoControl);
  // The table's owner has them.
  SetOperator("tester", 0);
  EXPECT_EQ(owner(RecordBody(1, "T", 0, 5)), "102/ALICE   /alix    ");
  SetOperator("oper", QV_OPSPECIAL);
  EXPECT_EQ(owner(RecordBody(1, "T", 0, 5)), "102/ALICE   /alix    ");
  EXPECT_EQ(owner(RecordBody(1, "T", 0, 6)), "0/        /        ");
  EXPECT_EQ(owner(RecordBody(1, "U", 0, 1)), "0/        /        ");  // no row of the member locked
  ExpectErr(Run(qvrorec, 85, RecordBody(1, "NOSUCH", 0, 1)), kNoMember);
  // Library ids count from 1 and the selected connection has one library, so both 2 and 0 are
  // unknown.
  ExpectErr(Run(qvrorec, 85, RecordBody(2, "T", 0, 5)), kNoSuchLib);
  ExpectErr(Run(qvrorec, 85, RecordBody(0, "T", 0, 5)), kNoSuchLib);
  ExpectErr(Run(qvrorec, 85, RecordBody(1, "T", 0, 0)), DA_RC_INVALID);
  ExpectErr(Run(qvrorec, 85, RecordBody(1, "T", 0, 5).substr(0, 47)), kNoBody);
  // Unlock: the reply names the holder, and the row is free afterwards.
  EXPECT_EQ(owner(RecordBody(1, "T", QV_REC_UNLOCK, 5)), "102/ALICE   /alix    ");
  EXPECT_EQ(t->rlctx.islockfp(t, 5), 0);
  EXPECT_EQ(owner(RecordBody(1, "T", 0, 5)), "0/        /        ");
  EXPECT_EQ(t->rlctx.unlockfp(t, 5), 0);  // the holder's own unlock passes
  // The counterpart of qvoplmt, called while table and library are still open; TearDown closes
  // them afterwards without knowing about row locks.
  EXPECT_EQ(qvcllmt(t), 0);
  __atomic_store_n(&g_->zultid, 0, __ATOMIC_SEQ_CST);
  QVDRECORD = 0;
}

}  // namespace qvoper_test
