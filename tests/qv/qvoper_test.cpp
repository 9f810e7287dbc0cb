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
#include "tkworker.h"

namespace {

using opentest::Defs;
using testkit::Reply;
using testkit::Socket;

// Statuses are compared as signed 32-bit values: codes with the top bit set come out negative and
// count as errors, while kNoTables, without that bit, is positive. It is still non-zero, so Run
// answers it with an error reply too, but of class 1 instead of 2.
constexpr int32_t kNoSuchLib = (int32_t)0x80000357;
constexpr int32_t kNoRll = (int32_t)0x800003a0;
constexpr int32_t kNotOpen = (int32_t)0x80000356;
constexpr int32_t kNoTables = 0x00000314;
constexpr int32_t kNoRead = (int32_t)0x8000031b;
constexpr int32_t kNoOpRight = (int32_t)0x8000034f;
constexpr int32_t kNoBody = (int32_t)0x80000344;

// Both cuts and fills: a text longer than n loses its tail, a shorter one gets blanks, so the
// result has exactly n bytes and can stand in a fixed-width field.
std::string Pad(const std::string& s, size_t n) {
  std::string r = s.substr(0, n);
  r.resize(n, ' ');
  return r;
}

// The memset also fills len with blanks, so len has to be set after it. The text must fit the name
// field, because its length is not checked here.
U_SNAME Name(const std::string& s) {
  U_SNAME n;
  memset(&n, ' ', sizeof n);
  n.len = (int16_t)s.size();
  memcpy(n.name, s.data(), s.size());
  return n;
}

// A reader of big-endian reply bodies.
struct Body {
  // A reference, not a copy: the reply must outlive the reader.
  const std::string& b;
  size_t at = 0;
  int32_t I32() {
    int32_t v = testkit::GetBE32(b, at);
    at += 4;
    return v;
  }
  // The high word comes first. Each half goes through uint32_t so that its sign does not spread: a
  // low word of 0x80000000 widened as a signed value would become 0xFFFFFFFF80000000 and overwrite
  // the high half.
  int64_t I64() {
    int64_t hi = (uint32_t)I32();
    int64_t lo = (uint32_t)I32();
    return (int64_t)(((uint64_t)hi << 32) | (uint64_t)lo);
  }
  // When too few bytes are left the result is "<short>", which makes the comparison fail with a
  // readable text. The position moves on all the same, so it ends up beyond the body and Done
  // reports false.
  std::string Str(size_t n) {
    std::string s = at + n <= b.size() ? b.substr(at, n) : "<short>";
    at += n;
    return s;
  }
  // A four-byte length followed by that many bytes. A closing zero byte that the sender counted
  // stays in the result, which is why some expectations below end in '\0'.
  std::string Counted() { return Str((size_t)I32()); }
  bool Done() const { return at == b.size(); }
};

struct TableH {
  QV_YOEHDL* yoe;
};

// The fixture builds by hand the structures the commands walk: connection blocks, their library
// entries, and the open tables under each library. The commands are then called directly, without
// an operator thread.
class OperTest : public qvtest::GcbTest {
 protected:
  void SetUp() override {
    GcbTest::SetUp();
    hsgblinit();
    if (!HSGCB) {
      // Static, so the block starts zeroed and remains valid for later tests in the same process,
      // which find HSGCB and its nlsgcb already set and skip this setup.
      static HS_GCB block;
      HSGCB = &block;
    }
    if (!HSGCB->nlsgcb) {
      ASSERT_EQ(hsnlsinit(), 0);
    }
    ASSERT_EQ(dainit(), 0);
    datrace(0);
    // With 0 the listings need no selected connection; the record-level test switches it to 1 for
    // its own checks, and TearDown leaves it at 1.
    QVDRECORD = 0;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    peer_ = Socket(sv[1]);
    // Zeroed storage, so the selection and the prepared error text start out empty. combuf comes
    // from malloc because Run may free it and allocate a larger one.
    op_ = static_cast<QV_OTCB*>(calloc(1, sizeof(QV_OTCB)));
    op_->ocs = sv[0];
    op_->combuf = static_cast<char*>(malloc(QV_OPCOMSIZE));
    op_->comsize = QV_OPCOMSIZE;
    SetOperator("oper", 0);
  }
  void TearDown() override {
    // Tables go before libraries, since their file handles were opened through the library and
    // their entries hang in its list. Each entry is unlinked before it is freed, so no list is
    // left pointing at released memory.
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
    if (op_) qvopexit(op_);  // closes the connection, frees the block
    QVDRECORD = 1;
    daterm();
    GcbTest::TearDown();
  }

  // Replaces the operator's identity in mid-test: the name in the block is derived again from the
  // new token, and special is cut down to the QV_OPSPECIAL bit. A test can so run the same request
  // first without and then with the right.
  void SetOperator(const std::string& user, int special) {
    op_->user_token = testkit::TestToken(user, "staff", special);
    ASSERT_EQ(acupdcr(&op_->user_token, op_->user), 0);
    op_->user[8] = '\0';
    op_->special = special & QV_OPSPECIAL;
  }

  // Adds a connection that has an identity but no libraries yet. The order of these calls matters:
  // the tests expect listings to follow it, and some commands to settle on the first connection
  // that has a library.
  QVDGCB* Conn(const std::string& user) {
    QVDGCB* g = Master();
    g->user_token = testkit::TestToken(user, "staff");
    acupdcr(&g->user_token, g->user);
    g->user[8] = '\0';
    return g;
  }

  // An empty owner assigns the library without one, which later shows as a blank owner with full
  // rights. The entry is appended to the connection's list, so libraries are listed in the order
  // they were added. The fixture keeps ownership of the returned entry.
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
      // The length is given explicitly because a token is binary and may contain zero bytes.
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
    // A zero status means the table is new, and it is given its columns and closed so that the
    // input open below finds it complete. With any other status the existing table is left as it
    // is, which lets a test prepare a table of its own first.
    if (yhe->lib->mt.openfid(yhe->lib, &r, &f) == 0) {
      Defs d({{"K", DA_NSNUM, 8}, {"C", DA_NSCHAR, 6}});
      EXPECT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
      EXPECT_EQ(f->head.mt.closefid(f), 0);
    }
    r = metatest::Request(name.c_str(), DA_OMINPUT);
    f = nullptr;
    // Positive statuses are warnings and are accepted here; only a negative one fails the check.
    EXPECT_GE(yhe->lib->mt.openfid(yhe->lib, &r, &f), 0) << name;
    QV_YOEHDL* y = static_cast<QV_YOEHDL*>(calloc(1, sizeof(QV_YOEHDL)));
    hslinit(&y->list);
    y->gcb = yhe->gcb;
    y->yhe = yhe;
    y->memname = Name(name);
    memcpy(y->memtype, "DATA    ", 8);
    // The handle records the owner passed in, even when the table already existed and the output
    // open did not create it.
    y->owner_token = ot;
    U_SNAME n = Name(name);
    acmmres(&n, "DATA    ", y->resid);
    y->fid = f;
    // No sockets belong to this handle. The zero left by calloc would be a valid descriptor
    // number, so both are set to -1.
    y->dpcon = -1;
    y->dplisten = -1;
    // The state, block size, block factor and port are arbitrary but distinct, so that the tests
    // can recognise 7, 4096, 10 and 5555 in the replies.
    y->iostate = 7;
    y->wirblksize = 4096;
    y->wirblkfac = 10;
    y->dpport = 5555;
    hslinstail(&yhe->yoelist, &y->list);
    tables_.push_back(y);
    return y;
  }

  // Runs a command on a request frame; a non-zero status is answered with
  // the error reply, as the operator thread does.  The frames that arrived.
  std::vector<Reply> Run(int32_t (*fn)(QV_OTCB*), int32_t id, const std::string& body = "") {
    // The command finishes before anything is read from the other end, so its frames have to fit
    // the socket buffer together. For the same reason a poll without waiting is enough to collect
    // them: whatever was sent is already there when fn returns.
    std::string frame = testkit::Request(id, body);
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
      struct pollfd p = {peer_.fd(), POLLIN, 0};
      if (poll(&p, 1, 0) != 1) break;
      Reply r;
      if (!testkit::ReadReply(peer_, &r, 2000)) break;
      out.push_back(r);
    }
    return out;
  }

  // Looks at the last frame, since a command may have sent records before it failed. The text must
  // be the standard one for the status, so this does not suit replies with a prepared text. The
  // length is 20 bytes of header, 4 of msglen and the text itself.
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
  // Held by pointer, so a growing vector does not move the directory objects. They are destroyed
  // with the fixture, which is after TearDown has closed the tables and libraries inside them.
  std::vector<std::unique_ptr<testkit::TempDir>> dirs_;

  QV_OTCB* op_ = nullptr;
  Socket peer_;
  // Entries made by AddLib and Open, which TearDown releases; tests must not free them.
  std::vector<QV_YHEHDL*> libs_;
  std::vector<QV_YOEHDL*> tables_;
};

// ------------------------------------------------------------ rights value

TEST(OperRights, AclDefIsOneBitOfEachPair) {
  // A right that is granted sets one bit and a missing one sets its counterpart. Read alone gives
  // 0x1 for itself and 0x10, 0x20 and 0x80 for the three others, together 0xB1. Full is 0x1 + 0x2
  // + 0x4 + 0x40 = 0x47, nothing is 0xB8. AC_PERSIST adds 0x10000 and has no counterpart.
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

TEST(OperRights, KilobytesRoundUp) {
  EXPECT_EQ(qvkbytes(0), 0);
  EXPECT_EQ(qvkbytes(1), 1);
  EXPECT_EQ(qvkbytes(1023), 1);
  EXPECT_EQ(qvkbytes(1024), 1);
  EXPECT_EQ(qvkbytes(1025), 2);
  // INT64_MAX bytes are 2^53 kilobytes after rounding up, far beyond 32 bits, so the result is
  // expected to stop at INT32_MAX and not wrap.
  EXPECT_EQ(qvkbytes(INT64_MAX), INT32_MAX);
}

// ------------------------------------------------------------ error reply

TEST_F(OperTest, ErrorReplyCarriesStatusClassAndText) {
  std::vector<Reply> rs = Run(qvshlnm, 41, Lib8("NOPE"));
  ASSERT_EQ(rs.size(), 1u);
  ExpectError(rs, kNoSuchLib);
  // The prepared text wins and is used once.
  op_->errbuf = strdup("held by 4711");
  // Called directly, without Run, because the prepared text must already be in the block. The text
  // is heap storage that qvopser takes over, leaving the pointer null.
  qvopser(op_, kNoRead);
  EXPECT_EQ(op_->errbuf, nullptr);
  Reply r;
  ASSERT_TRUE(testkit::ReadReply(peer_, &r));
  testkit::ErrorReply e;
  ASSERT_TRUE(testkit::ParseErrorReply(r, &e));
  EXPECT_EQ(e.text, "held by 4711");
  // Twelve characters and the closing zero byte; the frame is then 20 + 4 + 13 = 37 bytes long.
  EXPECT_EQ(e.msglen, 13);
  EXPECT_EQ(r.hdr.len, 37);
  // msglen is big-endian behind the header.
  EXPECT_EQ(r.body.substr(0, 4), std::string("\0\0\0\x0d", 4));
}

TEST_F(OperTest, ShortBodiesAreRefused) {
  std::string d = Dir();
  // The library exists, so a refusal has to come from the length of the body and not from a failed
  // search. The last case is complete up to the name, 8 + 32 bytes, and lacks only the four-byte
  // lock word.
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
  EXPECT_EQ(rs[0].hdr.len, 52);
  EXPECT_EQ(rs[0].hdr.type, "RPLY");
  EXPECT_EQ(rs[0].hdr.rcode, 0);
  // The empty record has the normal layout with a path of length 0: three words, owner, rights and
  // library name, 4 + 4 + 4 + 8 + 4 + 8 = 32 bytes. Its name fields are zero bytes, not blanks.
  EXPECT_EQ(rs[0].body, std::string(32, '\0'));
}

TEST_F(OperTest, OneLibraryNameIsListedOnceWithTheFirstConnectionsPath) {
  std::string d1 = Dir(), d2 = Dir(), d3 = Dir();
  QVDGCB* a = Conn("alice");
  QVDGCB* b = Conn("bob");
  AddLib(a, "SHARED", d1);
  // Same name on a second connection, with another directory and owner. Neither may show up in the
  // result, because the entry of the first connection has already taken the name.
  AddLib(b, "SHARED", d2, "carol");
  AddLib(b, "OTHER", d3, "bob");
  std::vector<Reply> rs = Run(qvshlal, 40);
  ASSERT_EQ(rs.size(), 2u);
  struct Want {
    std::string path, owner, lib;
    int32_t acldef;
  } want[] = {{d1 + "/", "        ", "SHARED  ", 0x47}, {d3 + "/", "BOB     ", "OTHER   ", 0x47}};
  // Each record starts with the total and its own number, counted from 1. Bob's library shows full
  // rights although the operator is someone else, so the rights are those of the connection's
  // user.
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
  // The entry borrows the local string, which is why the pointer is taken back at the end of the
  // test.
  y->metapath = meta.data();
  y->metalen = (int32_t)meta.size();
  std::vector<Reply> rs = Run(qvshlnm, 41, Lib8("L"));
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].hdr.id, 39);
  Body b{rs[0].body};
  int32_t freekb = b.I32();
  EXPECT_GT(freekb, 0);
  EXPECT_EQ(b.Counted(), d + "/");
  // From here each path list is followed by the free space that belongs to it. Lists that were not
  // set are empty, yet still report the space of the library's own directory.
  EXPECT_EQ(b.Counted(), meta);
  // One file system for everything (its free space moves a little
  // between the assignment and the command).
  EXPECT_NEAR(b.I32(), freekb, freekb / 100 + 1024);
  EXPECT_EQ(b.Counted(), "");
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
  // T1 is open in both libraries and is expected twice: this listing does not merge equal names.
  QV_YHEHDL* l2 = AddLib(b, "L2", d2);
  Open(l2, "T1");
  Open(l2, "T2", "carol");
  std::vector<Reply> rs = Run(qvshdsa, 42);
  ASSERT_EQ(rs.size(), 3u);
  const char* libs[] = {"L1      ", "L2      ", "L2      "};
  const char* names[] = {"T1", "T1", "T2"};
  const char* owners[] = {"TESTER  ", "TESTER  ", "CAROL   "};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rs[i].hdr.id, 41);
    // 20 bytes of header and 64 of body: total, number, library, name, owner, rights and state, 4
    // + 4 + 8 + 32 + 8 + 4 + 4.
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
  // Eight bytes less than the record above, because the library name, known from the request, is
  // left out.
  EXPECT_EQ(rs[0].hdr.len, 76);
  EXPECT_EQ(rs[0].body, std::string(56, '\0'));
}

TEST_F(OperTest, TablesOfOneLibraryMergeNamesCaseBlind) {
  std::string d1 = Dir(), d2 = Dir();
  QVDGCB* a = Conn("alice");
  QVDGCB* b = Conn("bob");
  // The two tables are different files in different directories; only library and table name count
  // for the merge, and the spelling met first is shown. Elsewhere lies in the same directory as
  // Sales but was opened through library M, so it is not listed.
  Open(AddLib(a, "L", d1), "Sales");
  QV_YHEHDL* lb = AddLib(b, "L", d2);
  Open(lb, "SALES");
  Open(lb, "Other");
  Open(AddLib(b, "M", d1), "Elsewhere");
  std::vector<Reply> rs = Run(qvshdsl, 43, Lib8("L"));
  ASSERT_EQ(rs.size(), 2u);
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
  // With record level on and no connection selected, the commands that work on a selection fail.
  // The list of all tables does not look at the selection but asks for the operator right instead.
  QVDRECORD = 1;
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
  // A selection consists of the block's address, a thread id and a user name. The address alone is
  // not enough: after zultid changes to 4343 the saved 4242 no longer matches and the same request
  // is refused.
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
    // Columns are numbered from 1, so the key consists of K and then C.
    int32_t two[2] = {1, 2};
    ASSERT_EQ(f->head.mt.addidx(f, &k, DA_KF_IDX | DA_KF_AUX, 2, two), 0);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  QV_YOEHDL* t = Open(l, "T");
  SetOperator("oper", QV_OPSPECIAL);
  // The name is asked for in lower case and the reply carries it as the table was opened. The two
  // frames are the table itself and its one index.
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
  // Zero bytes for an open table; the member dump sends the same field as blanks.
  EXPECT_EQ(b.Str(40), std::string(40, '\0'));
  EXPECT_EQ(b.Str(8), "TESTER  ");
  EXPECT_EQ(b.I32(), 0xB8);
  std::string meta = b.Counted();
  // The file name uses the lower-case table name, and the counted length includes a closing zero
  // byte.
  EXPECT_EQ(meta, d + "/t.mdf.0.0.0.ryxo9" + std::string(1, '\0'));
  int32_t metakb = b.I32();
  struct stat sb;
  ASSERT_EQ(stat((d + "/t.mdf.0.0.0.ryxo9").c_str(), &sb), 0);
  EXPECT_EQ(metakb, (int32_t)((sb.st_size + 1023) / 1024));
  std::string data = b.Counted();
  EXPECT_NE(data.find(".dpf."), std::string::npos) << data;
  EXPECT_EQ(data.back(), '\0');
  b.I32();
  // The number of index frames that follow this one.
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
  // Eight bytes of K and six of C. Two key values of this length follow, each with its own length
  // word; their contents are not checked.
  EXPECT_EQ(klen, 14);
  x.Str((size_t)klen);
  EXPECT_EQ(x.I32(), klen);
  x.Str((size_t)klen);
  EXPECT_EQ(x.I64(), 0);
  EXPECT_EQ(x.I32(), 2);
  EXPECT_EQ(x.I32() & 0xC0, 0x80);  // a composite key
  // 48 bytes for each of the two key parts, beginning with a 32-byte column name.
  EXPECT_EQ(x.I32(), 96);
  std::string parts = x.Str(96);
  EXPECT_EQ(parts.substr(0, 32), Pad("K", 32));
  int16_t nlng;
  // The column length inside a part is in the machine's own byte order, unlike the words around
  // it, so it is copied out directly and not read with I32.
  memcpy(&nlng, parts.data() + 32, 2);
  EXPECT_EQ(nlng, 8);
  EXPECT_EQ(parts.substr(48, 32), Pad("C", 32));
  memcpy(&nlng, parts.data() + 48 + 32, 2);
  EXPECT_EQ(nlng, 6);
  EXPECT_TRUE(x.Done());
}

// getinfo is a plain function pointer and cannot carry state, so the replaced function is kept in
// a global for NoDataInfo to call. Only the question for the data component fails; other kinds get
// their real answer.
hs_int32_t (*gRealInfo)(DA_FID*, int32_t, void*) = nullptr;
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
  // Put back before the first check that can leave the test, so that TearDown closes the table
  // with its real methods.
  t->fid->head.mt.getinfo = gRealInfo;
  ASSERT_EQ(rs.size(), 1u);
  Body b{rs[0].body};
  // Skips the fixed part: name, row count word pair, five words, type, the 40-byte field, owner
  // and rights.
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
  // Alice's entry comes first and has no open table. The search stops there and reports the table
  // as not open, although Bob has it open under the same library name.
  AddLib(a, "L", d);
  Open(AddLib(b, "L", d), "T");
  SetOperator("oper", QV_OPSPECIAL);
  ExpectError(Run(qvshdsn, 44, Lib8("L") + Pad("T", 32)), kNotOpen);
  ExpectError(Run(qvshdsn, 44, Lib8("X") + Pad("T", 32)), kNoSuchLib);
}

TEST_F(OperTest, OpenTableDetailNeedsTheOperatorRightOrRead) {
  std::string d = Dir();
  Open(AddLib(Conn("alice"), "L", d), "T", "carol");
  // The rights tested are the operator's own; the user of the connection, alice, plays no part in
  // the outcome.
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
  Open(l, "T1", "alice");
  // The operator has no special right here, yet alice's tables appear: this dump filters by the
  // user of the connection.
  Open(l, "T2", "carol");  // not the user's: skipped
  Open(l, "T3", "alice");
  std::vector<Reply> rs = Run(qvdmdsl, 46, Lib8("L"));
  ASSERT_EQ(rs.size(), 3u);
  std::vector<std::string> seen;
  for (size_t i = 0; i < rs.size(); ++i) {
    EXPECT_EQ(rs[i].hdr.id, 49);
    EXPECT_EQ(rs[i].hdr.len, 72);
    Body b{rs[i].body};
    EXPECT_EQ(b.I32(), 0);
    // Two members and the end mark, which is recognised by number 0.
    EXPECT_EQ(b.I32(), i < 2 ? (int32_t)i + 1 : 0);
    seen.push_back(b.Str(32));
    EXPECT_EQ(b.Str(8), "ALICE   ");
    // Alice owns these tables and still gets no granted bits: unlike for a library, ownership is
    // not reflected in this value.
    EXPECT_EQ(b.I32(), 0xB8);
  }
  // The order in which the directory yields its members is not fixed, so the two real records are
  // sorted and the mark stays last.
  std::sort(seen.begin(), seen.begin() + 2);
  EXPECT_EQ(seen[0], Pad("T1", 32));
  EXPECT_EQ(seen[1], Pad("T3", 32));
  // Behind its two leading words the mark repeats the record before it, so a reader must go by the
  // number and not expect empty fields.
  EXPECT_EQ(rs[2].body.substr(8), rs[1].body.substr(8));
}

// ------------------------------------------------------------ 47 one member

TEST_F(OperTest, MemberDumpTakesTheLockUnlessToldNot) {
  std::string d = Dir();
  QVDGCB* a = Conn("alice");
  QV_YHEHDL* l = AddLib(a, "L", d);
  Open(l, "T");
  SetOperator("oper", QV_OPSPECIAL);
  std::string req = Lib8("L") + Pad("T", 32);
  std::string lockreq = req + std::string(4, '\0');
  // The length must be given, as the literal contains zero bytes and would otherwise end before
  // its first byte.
  std::string nolock = req + std::string("\0\0\0\1", 4);
  // The table is open for input at this point, which does not stop the dump from getting its lock.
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
  // Thread id 777 stands for the other holder. The unlock at the end has to name the same mode and
  // id, and come before TearDown frees the library.
  ASSERT_EQ(l->lib->mt.lockmem(l->lib, &n, "DATA    ", DA_LKSHARED, DA_OMUPDATE, 777, 0, &lid, &ownpid), 0);
  rs = Run(qvdmdsn, 47, lockreq);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].hdr.id, 16);
  EXPECT_LT(rs[0].hdr.rcode, 0);
  rs = Run(qvdmdsn, 47, nolock);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].hdr.id, 50);
  l->lib->mt.unlockmem(l->lib, lid, DA_LKSHARED, DA_OMUPDATE, 777);
}

TEST_F(OperTest, MemberDumpNeedsTheOperatorsRead) {
  std::string d = Dir();
  Open(AddLib(Conn("alice"), "L", d), "T", "carol");
  SetOperator("oper", 0);
  // Sent with the no-lock word, so the refusal comes from the rights and not from a lock.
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
    // Starts a second partition, so the following write lands in another file. The offset is
    // passed by address and therefore set to -1 again before that write.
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
  // The closing zero is removed before the list is split, otherwise it would be part of the second
  // path.
  data.pop_back();
  size_t colon = data.find(':');
  ASSERT_NE(colon, std::string::npos) << data;
  EXPECT_EQ(data.find(':', colon + 1), std::string::npos) << data;
  int64_t total = 0;
  for (const std::string& p : {data.substr(0, colon), data.substr(colon + 1)}) {
    struct stat sb;
    ASSERT_EQ(stat(p.c_str(), &sb), 0) << p;
    total += sb.st_size;
  }
  // The sizes are added first and rounded once: two files of 1025 bytes would give 3, whereas
  // rounding each would give 4.
  EXPECT_EQ(b.I32(), (int32_t)((total + 1023) / 1024));
}

}  // namespace
