// The open request (8) end to end: the real worker started the parent's
// way, a library assigned over a directory whose fixture tables the test
// makes through table storage, and the open request and its reply sequence
// encoded from the protocol's byte tables.  The table reply's bytes, the
// column, index and access-list replies, the statuses of refused opens,
// bodies that run past their fields, the client's go-ahead byte, the
// effective user, the access-rule updates and the kept key.  The values
// the open derives for storage are checked on the handle in process.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../sda/opentest.h"
#include "acl.h"
#include "dacodec.h"
#include "dalk.h"
#include "qvlib.h"
#include "qvsock.h"
#include "qvtbl.h"
#include "qvcolkit.h"
#include "qvtest.h"
#include "tkbits.h"
#include "qvyoekit.h"
#include "tkhost.h"
#include "tkwire.h"
#include "tkworker.h"

namespace qvoeopn_test {

using opentest::Col;
using opentest::Defs;
using testkit::Reply;
using testkit::Socket;

constexpr int32_t kStatus(uint32_t v) { return (int32_t)v; }

std::string Pad(const std::string& s, size_t n) {
  std::string r = s.substr(0, n);
  r.resize(n, ' ');
  return r;
}

void BE32(std::string* o, int32_t v) { testkit::PutBE32(o, v); }
void BE64(std::string* o, int64_t v) {
  BE32(o, (int32_t)((uint64_t)v >> 32));
  BE32(o, (int32_t)(uint32_t)v);
}
void BEDbl(std::string* o, double d) { BE64(o, (int64_t)testkit::BitsOf(d)); }
void Counted(std::string* o, const std::string& t) {
  BE32(o, (int32_t)t.size());
  *o += t;
}

// A reader of big-endian bodies.
struct Body {
  const std::string& b;
  size_t at = 0;
  int32_t I32() {
    int32_t v = at + 4 <= b.size() ? testkit::GetBE32(b, at) : 0;
    at += 4;
    return v;
  }
  int32_t I16() {
    int32_t v = at + 2 <= b.size() ? (int16_t)((unsigned char)b[at] << 8 | (unsigned char)b[at + 1]) : 0;
    at += 2;
    return v;
  }
  int64_t I64() {
    uint64_t hi = (uint32_t)I32();
    uint64_t lo = (uint32_t)I32();
    return (int64_t)(hi << 32 | lo);
  }
  double Dbl() { return testkit::DoubleOf((uint64_t)I64()); }
  std::string Str(size_t n) {
    std::string s = at + n <= b.size() ? b.substr(at, n) : "<short>";
    at += n;
    return s;
  }
  std::string Counted() { return Str((size_t)I32()); }
  int Byte() { return at < b.size() ? (unsigned char)b[at++] : -1; }
};

// ------------------------------------------------------------ the request
struct OpenReq {
  int32_t libid = 1;
  std::string memname = "T";
  std::string memtype = "DATA";
  int32_t opnmode = 1;
  int32_t blocksize = 4096;
  std::string label;
  double cdate = 1.9e9, mdate = 1.9e9;
  int32_t segsize = 0;
  int32_t compress = 0;
  std::string xlaten, xlate1;
  int32_t afunix = 0, acldef = 0;
  std::string acllist;
  int32_t verbose = 0;
  std::string diskcomp = "        ";
  std::string ekey;
  int64_t datasize = 0;
  int32_t whthreads = 0;
  std::string effuser, effgrp;
  int32_t maxsegratio = -1, gennum = -1000, genmax = 0;
  double gentime = 0;
  int32_t encoding = 0;
  int32_t async = 0;  // index definitions only register their index

  std::string Body() const {
    std::string b;
    BE32(&b, libid);
    b += Pad(memname, 32);
    b += Pad(memtype, 8);
    BE32(&b, opnmode);
    BE32(&b, 0);  // sysid
    BE32(&b, blocksize);
    b += Pad("DATA", 8);
    Counted(&b, label);
    b += Pad("alice", 8);
    BEDbl(&b, cdate);
    BEDbl(&b, mdate);
    BE32(&b, 0);  // bufno
    BE32(&b, segsize);
    BE32(&b, async);
    BE32(&b, 0);  // sorttype
    BE32(&b, 0);  // ioblocksize
    BE32(&b, compress);
    BE32(&b, 0);  // memmap
    Counted(&b, xlaten);
    Counted(&b, xlate1);
    BE32(&b, afunix);
    BE32(&b, acldef);
    Counted(&b, acllist);
    BE32(&b, verbose);
    BE32(&b, 0);  // noindex
    BE32(&b, 0);  // noequals
    BE64(&b, 0);  // firstobs
    BE64(&b, 0);  // lastobs
    BE32(&b, 0);  // ranktype
    b += std::string(4, '\0');
    BE32(&b, 0);  // ltype
    BE32(&b, 0);  // taskid
    BE32(&b, 0);  // uniqsave
    BE32(&b, 0);  // nobyindex
    BE32(&b, 0);  // spare3
    b += Pad(diskcomp, 8);
    BE32(&b, (int32_t)ekey.size());
    b += ekey + std::string(40 - ekey.size(), '\0');
    BE32(&b, 0);  // whflag
    BE32(&b, 0);  // compfree
    b += Pad("LINUX", 8);
    BE64(&b, datasize);
    BE32(&b, whthreads);
    BE32(&b, 0);
    BE32(&b, 0);
    b += Pad(effuser, 8);
    b += Pad(effgrp, 8);
    BE32(&b, maxsegratio);
    BE32(&b, gennum);
    BE32(&b, genmax);
    BEDbl(&b, gentime);
    b += std::string(40, '\0');
    BE32(&b, 0);  // rangecnt
    BE32(&b, encoding);
    BE64(&b, 0);  // sortsize
    return b;
  }
  // Offsets of the segments: L, M, O, T.
  size_t L() const { return 68 + label.size(); }
  size_t M() const { return L() + 56 + xlaten.size(); }
  size_t O() const { return M() + 4 + xlate1.size(); }
  size_t T() const { return O() + 12 + acllist.size(); }
};

// ------------------------------------------------------------ replies
// The table reply, read field by field from its byte table; `off` keeps
// the offsets of the fields the golden test pins.
struct TableReply {
  testkit::ReplyHeader hdr;
  std::string msg;
  int32_t openid = 0;
  int64_t numobs = 0;
  int32_t obslen = 0, blocksize = 0, blockfactor = 0, portno = 0, nvar = 0, nindexes = 0, ridsize = 0, idxsegsize = 0,
          dsorg = 0;
  std::string dstype, who_created, label, unixpath, diskcomp, aclowner, aclusern, ekey, grpname;
  int32_t acldef = 0, acluser = 0, aclretc = 0, acllistl = 0, encrypt = 0, grpdef = 0, ekeylen = 0;
  int32_t backup = 0, restrct = 0, genmax = 0, genhigh = 0, xoeflags = 0, encoding_cei = 0, minmaxcount = 0,
          data_en_cei = 0;
  int64_t datasize = 0, ndel = 0;
  std::string dsreqv;
  std::map<std::string, size_t> off;
  bool complete = false;
};

bool ParseTable(const Reply& r, TableReply* t) {
  t->hdr = r.hdr;
  Body b{r.body};
  t->msg = b.Counted();
  t->off["openid"] = b.at;
  t->openid = b.I32();
  t->off["numobs"] = b.at;
  t->numobs = b.I64();
  t->obslen = b.I32();
  t->blocksize = b.I32();
  t->blockfactor = b.I32();
  t->off["portno"] = b.at;
  t->portno = b.I32();
  t->nvar = b.I32();
  t->nindexes = b.I32();
  t->ridsize = b.I32();
  t->idxsegsize = b.I32();
  t->dsorg = b.I32();
  if (b.I32() != 0 || b.I32() != 0) return false;  // comp_level, comp_alg
  t->dstype = b.Str(8);
  t->who_created = b.Str(8);
  b.Str(8);
  t->label = b.Counted();
  b.Dbl();
  b.Dbl();
  if (b.I32() != 0) return false;  // spare1l
  t->off["unixpathl"] = b.at;
  t->unixpath = b.Counted();
  t->ndel = b.I64();
  b.Str(8);  // collate
  b.I16();
  b.I32();
  b.Counted();  // sort columns
  t->acldef = b.I32();
  t->acluser = b.I32();
  t->aclretc = b.I32();
  t->aclowner = b.Str(8);
  t->aclusern = b.Str(8);
  t->acllistl = b.I32();
  b.Str(4);
  b.I32();
  if (b.I32() != 0 || b.I32() != 0) return false;  // spare3, spare4
  t->diskcomp = b.Str(8);
  t->encrypt = b.I32();
  for (int i = 0; i < 6; ++i) b.I32();  // overflow statistics, compblocksize
  b.I64();                              // numblocks
  if (b.Str(8) != std::string(8, '\0')) return false;
  t->grpname = b.Str(8);
  t->grpdef = b.I32();
  t->datasize = b.I64();
  b.I32();  // segcnt
  b.I32();
  b.I32();
  t->ekeylen = b.I32();
  t->ekey = b.Str(40);
  t->backup = b.I32();
  t->restrct = b.I32();
  t->genmax = b.I32();
  t->genhigh = b.I32();
  t->xoeflags = b.I32();
  t->dsreqv = b.Str(40);
  b.Counted();  // rangeinfo
  t->off["encoding_cei"] = b.at;
  t->encoding_cei = b.I32();
  b.Counted();  // cluster member names
  t->off["minmaxcount"] = b.at;
  t->minmaxcount = b.I32();
  t->off["data_en_cei"] = b.at;
  t->data_en_cei = b.I32();
  t->complete = b.at == r.body.size();
  return t->complete;
}

struct ColumnReply {
  int32_t varnum = 0;
  std::string name;
  int ntype = 0, nindex = 0;
  int32_t flags = 0, npos = 0, nlng = 0, ryxoflag = 0;
  std::string min, max;
  bool complete = false;
};

bool ParseColumn(const Reply& r, ColumnReply* c) {
  Body b{r.body};
  c->varnum = b.I32();
  if (b.Str(4) != "NAME") return false;
  c->name = b.Str(32);
  c->ntype = b.Byte();
  b.Byte();
  c->nindex = b.Byte();
  for (int i = 0; i < 5; ++i) b.Byte();
  b.Counted();  // label
  c->flags = b.I32();
  c->npos = b.I32();
  c->nlng = b.I16();
  b.I32();
  b.Str(32);
  b.I16();
  b.I16();
  b.Str(32);
  b.I16();
  b.I16();
  c->ryxoflag = b.I32();
  for (int i = 0; i < 7; ++i) b.I32();
  b.I16();
  b.I16();
  b.Byte();
  c->min = b.Counted();
  c->max = b.Counted();
  c->complete = b.at == r.body.size();
  return c->complete;
}

// The byte-sortable form of a double: big-endian, negative values
// complemented, the sign bit set on the others.
std::string Sortable(double d) {
  uint64_t u = testkit::BitsOf(d);
  u = (u >> 63) ? ~u : (u | 0x8000000000000000ull);
  std::string s;
  for (int i = 7; i >= 0; --i) s.push_back((char)(u >> (i * 8)));
  return s;
}
const std::string kDotSortable = Sortable([] {
  uint64_t b = 0xFFFFFE0000000000ull;
  double d;
  memcpy(&d, &b, 8);
  return d;
}());

double Missing(uint8_t code) {
  uint64_t b = 0xFFFF000000000000ull | ((uint64_t)code << 40);
  double d;
  memcpy(&d, &b, 8);
  return d;
}

// ------------------------------------------------------------ fixtures
// Tables are made in the test process through table storage, before the
// worker assigns the directory.
class Fixtures {
 public:
  explicit Fixtures(const std::string& dir) : dir_(dir) {
    libtest::LibReq r(dir);
    r.flags = DA_LSF_REQONLY;
    EXPECT_EQ(dagtlib(r.get(), &lib_), 0);
  }
  ~Fixtures() {
    if (lib_) dafrlib(lib_);
  }
  // Table `name` owned by `owner`: the columns, an index on column 1 when
  // `index`, `rows` fed to the column statistics, and the rows laid out in
  // `stored` written to it.
  void Make(const std::string& name, const std::string& owner, Defs& d, bool index,
            const std::vector<std::string>& rows = {}, const std::string& key = "", uint32_t flags = 0,
            std::string stored = "") {
    DA_OPNSTR r = testkit::DataRequest(name, DA_OMOUTPUT);
    r.flags |= flags;
    PSTOKEN t = testkit::TestToken(owner, "staff");
    memcpy(r.owner_token, t.tok, sizeof t.tok);
    if (!key.empty()) {
      r.flags |= DA_OF_ENCRYPT | DA_OF_KEEPKEY;
      r.keylen = (int32_t)key.size();
      memcpy(r.encrypt_key, key.data(), key.size());
    }
    DA_FID* f = nullptr;
    ASSERT_EQ(lib_->mt.openfid(lib_, &r, &f), 0) << name;
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    if (index) {
      U_SNAME n;
      memset(&n, ' ', sizeof n);
      n.len = 1;
      memcpy(n.name, "N", 1);
      int32_t one = 1;
      ASSERT_EQ(f->head.mt.addidx(f, &n, DA_KF_IDX | DA_KF_AUX, 1, &one), 0);
    }
    if (!stored.empty()) {
      ASSERT_NO_FATAL_FAILURE(
          qvtest::WriteRows(f, &stored[0], (int32_t)stored.size(), (int32_t)(stored.size() / (size_t)d.rowlen)));
    }
    if (!rows.empty()) {
      opentest::Rows rs(d.rowlen);
      for (const std::string& row : rows) memcpy(rs.Add(), row.data(), (size_t)d.rowlen);
      ASSERT_EQ(dalckvars(opentest::Priv(f)->fcb, rs.get()), 0);
    }
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  DA_LIB* lib() { return lib_; }

 private:
  std::string dir_;
  DA_LIB* lib_ = nullptr;
};

// A row of two doubles and six characters.
std::string Row(double n, double m, const std::string& c) {
  std::string r(24, ' ');
  memcpy(&r[0], &n, 8);
  memcpy(&r[8], &m, 8);
  memcpy(&r[16], c.data(), std::min<size_t>(c.size(), 6));
  return r;
}

// The assign request (0) of library `name` over `dir`, created when
// missing, with the backup switch.
std::string AssignBody(const std::string& name, const std::string& dir, int32_t backup) {
  testkit::AssignReq a;
  a.name = name;
  a.dir = dir;
  a.bufsize = 65536;
  a.create = 1;
  a.backup = backup;
  a.user = "alice";
  return testkit::AssignBody(a);
}

class Open : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(testkit::StartHostNls());
    ASSERT_EQ(dainit(), 0);
    datrace(0);
  }
  void TearDown() override { daterm(); }

  // The standard fixtures: T (alice's: N, M numeric with statistics, C
  // character, index N), B (bob's), E (alice's, statistics never fed),
  // K (alice's, kept key "sesame").
  void MakeTables() {
    Fixtures fx(dir_.path());
    Defs d({{"N", DA_NSNUM, 8, "", "", "", DA_NSF_STATS},
            {"M", DA_NSNUM, 8, "", "", "", DA_NSF_STATS},
            {"C", DA_NSCHAR, 8}});
    ASSERT_NO_FATAL_FAILURE(
        fx.Make("T", "alice", d, true, {Row(5, Missing(0xFE), "abc"), Row(-2.5, Missing(0xFF), "xyz")}));
    Defs b({{"N", DA_NSNUM, 8}});
    ASSERT_NO_FATAL_FAILURE(fx.Make("B", "bob", b, false));
    Defs e({{"X", DA_NSNUM, 8, "", "", "", DA_NSF_STATS}, {"Y", DA_NSCHAR, 4, "", "", "", DA_NSF_STATS}});
    ASSERT_NO_FATAL_FAILURE(fx.Make("E", "alice", e, false));
    Defs k({{"N", DA_NSNUM, 8}});
    ASSERT_NO_FATAL_FAILURE(fx.Make("K", "alice", k, false, {}, "sesame"));
  }

  void Start(const std::vector<std::string>& settings = {}) {
    std::string err;
    testkit::WorkerOptions o;
    o.settings = settings;
    ASSERT_TRUE(w_.Start(o, &err)) << err;
    int oport = 0, rlport = 0;
    ASSERT_TRUE(w_.ReadReport(&oport, &rlport, &err)) << err << w_.Log();
    ASSERT_TRUE(w_.SendInit(testkit::TestToken("alice", "staff"), "alice"));
    std::string ack;
    ASSERT_TRUE(w_.client().ReadExact(60, &ack)) << w_.Log();
    // The library over the fixture directory.
    std::string b = AssignBody("MYLIB", dir_.path(), 0);
    Reply r = Send(0, b);
    ASSERT_EQ(r.hdr.id, 0) << w_.Log();
    ASSERT_EQ(r.hdr.rcode, 0) << w_.Log();
  }
  // The client's data connection to the table's loopback port, past the
  // server's acknowledgement byte.
  void ConnectData(Socket* d, int port) {
    ASSERT_TRUE(d->ConnectLoopback(port));
    unsigned char ack;
    ASSERT_TRUE(testkit::ReadAckByte(*d, &ack));
  }
  Reply Send(int32_t id, const std::string& body) {
    EXPECT_TRUE(w_.client().Write(testkit::Request(id, body)));
    return Next();
  }
  Reply Next() {
    Reply r;
    for (;;) {
      if (!testkit::ReadReply(w_.client(), &r)) {
        ADD_FAILURE() << "no reply: " << w_.Log();
        r.hdr.id = -99;
        return r;
      }
      if (!testkit::IsKeepAlive(r.hdr)) return r;
    }
  }

  // The whole sequence of a successful open: the table reply, the
  // go-ahead byte, then the column, index and access-list replies.
  struct Sequence {
    Reply table;
    TableReply t;
    std::vector<ColumnReply> cols;
    std::vector<Reply> indexes, gens, acls;
  };
  Sequence OpenSeq(const OpenReq& q) {
    Sequence s;
    s.table = Send(8, q.Body());
    if (s.table.hdr.id != 6) return s;
    EXPECT_TRUE(ParseTable(s.table, &s.t)) << s.table.body.size();
    EXPECT_TRUE(w_.client().Write(std::string(1, '\0')));
    for (int i = 0; i < s.t.nvar; ++i) {
      Reply r = Next();
      EXPECT_EQ(r.hdr.id, 7);
      ColumnReply c;
      EXPECT_TRUE(ParseColumn(r, &c));
      s.cols.push_back(c);
    }
    for (int i = 0; i < s.t.nindexes; ++i) {
      s.indexes.push_back(Next());
      EXPECT_EQ(s.indexes.back().hdr.id, 37);
    }
    // A cluster opened without a generation selection: one reply per slot
    // up to the highest generation.
    for (int i = 0; s.t.genmax > 0 && i < s.t.genhigh; ++i) {
      s.gens.push_back(Next());
      EXPECT_EQ(s.gens.back().hdr.id, 103);
    }
    for (int i = 0; i < s.t.acllistl; ++i) {
      s.acls.push_back(Next());
      EXPECT_EQ(s.acls.back().hdr.id, 38);
    }
    return s;
  }
  // The status of a refused open.
  int32_t Refused(const OpenReq& q) { return RefusedBody(q.Body()); }
  int32_t RefusedBody(const std::string& body) {
    Reply r = Send(8, body);
    EXPECT_EQ(r.hdr.id, 16) << w_.Log();
    return r.hdr.rcode;
  }
  std::vector<std::string> Files(const std::string& prefix) {
    std::vector<std::string> out;
    DIR* d = opendir(dir_.path().c_str());
    while (struct dirent* e = d ? readdir(d) : nullptr)
      if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) out.push_back(e->d_name);
    if (d) closedir(d);
    return out;
  }

  // What a table holds on disk once the worker has ended: its header
  // flags, its index count and the statistics of index `ix`.
  struct Stored {
    uint32_t hflags = 0;
    int32_t nindexes = 0;
    int64_t highobs = -1, numvals = -1;
  };
  void StoredAfterExit(const std::string& mem, const std::string& ix, Stored* st) {
    w_.client().Close();
    int status = 0;
    ASSERT_TRUE(w_.WaitExit(&status)) << w_.Log();
    DA_LIB* lp = nullptr;
    libtest::LibReq lr(dir_.path());
    lr.flags = DA_LSF_REQONLY;
    ASSERT_EQ(dagtlib(lr.get(), &lp), 0);
    DA_FID* f = nullptr;
    DA_OPNSTR rq = testkit::DataRequest(mem, DA_OMINPUT);
    EXPECT_EQ(lp->mt.openfid(lp, &rq, &f), 0);
    if (f) {
      st->hflags = f->xoehdr->flags;
      st->nindexes = f->xoehdr->nindexes;
      U_SNAME n;
      memset(&n, 0, sizeof n);
      n.len = (int16_t)ix.size();
      memcpy(n.name, ix.data(), ix.size());
      DA_KEYSTR* ks = nullptr;
      EXPECT_EQ(f->head.mt.queryicb(f, &n, &ks), 0);
      if (ks) {
        st->highobs = ks->keystat.highobs;
        st->numvals = ks->keystat.numvals;
      }
      EXPECT_EQ(f->head.mt.closefid(f), 0);
    }
    dafrlib(lp);
  }

  testkit::TempDir dir_;
  testkit::Worker w_;
};

TEST_F(Open, TableReplyBytesOfTheFixture) {
  ASSERT_NO_FATAL_FAILURE(MakeTables());
  ASSERT_NO_FATAL_FAILURE(Start());
  OpenReq q;
  Sequence s = OpenSeq(q);
  ASSERT_EQ(s.table.hdr.id, 6) << w_.Log();
  const TableReply& t = s.t;
  ASSERT_TRUE(t.complete);
  EXPECT_EQ(s.table.hdr.type, "RPLY");
  EXPECT_EQ(s.table.hdr.rcode, 0);
  EXPECT_EQ(s.table.hdr.rclass, 0);
  // No message, no label, no unix path, no sort columns: every field at a
  // fixed place, 394 bytes in all.
  EXPECT_EQ(s.table.hdr.len, 20 + 394);
  EXPECT_EQ(t.msg, "");
  EXPECT_EQ(t.off.at("openid"), 4u);
  EXPECT_EQ(t.off.at("numobs"), 8u);
  EXPECT_EQ(t.off.at("portno"), 28u);
  EXPECT_EQ(t.off.at("unixpathl"), 108u);
  EXPECT_EQ(t.off.at("encoding_cei"), 378u);
  EXPECT_EQ(t.off.at("minmaxcount"), 386u);
  EXPECT_EQ(t.off.at("data_en_cei"), 390u);
  EXPECT_EQ(t.openid, 2);  // the library has id 1
  EXPECT_EQ(t.numobs, 0);
  EXPECT_EQ(t.obslen, 24);
  EXPECT_EQ(t.blockfactor, 4096 / 24);
  EXPECT_EQ(t.blocksize, 4096 / 24 * 24);
  EXPECT_GT(t.portno, 0);
  EXPECT_EQ(t.unixpath, "");
  EXPECT_EQ(t.nvar, 3);
  EXPECT_EQ(t.nindexes, 1);
  EXPECT_EQ(t.dstype, "DATA    ");
  EXPECT_EQ(t.who_created, "tester  ");
  EXPECT_EQ(t.aclowner, "ALICE   ");
  EXPECT_EQ(t.grpname, "STAFF   ");
  EXPECT_EQ(t.aclusern.substr(0, 5), "ALICE");
  EXPECT_EQ(t.acluser, 0x47);  // the owner: all four rights set
  EXPECT_EQ(t.acllistl, 0);
  EXPECT_EQ(t.diskcomp, "        ");
  EXPECT_EQ(t.encrypt, 0);
  EXPECT_EQ(t.ekeylen, 0);
  EXPECT_EQ(t.ekey, std::string(40, '\0'));
  EXPECT_EQ(t.genmax, 0);
  EXPECT_EQ(t.minmaxcount, 2);
  EXPECT_EQ(t.data_en_cei, 28);
  // Without transcoding the wire encoding is minus the table's.
  EXPECT_EQ(t.encoding_cei, -28);
  EXPECT_EQ(t.dsreqv, std::string(40, '\0'));

  // The data listening socket accepts the client.
  Socket d;
  ASSERT_TRUE(d.ConnectLoopback(t.portno));
  unsigned char ack;
  EXPECT_TRUE(testkit::ReadAckByte(d, &ack));
}

// A wire block larger than a connection's largest buffer is cut to it (a
// block of rows with their numbers then fits an int and memory).
TEST_F(Open, AHugeWireBlockIsCutToTheLargestBuffer) {
  ASSERT_NO_FATAL_FAILURE(MakeTables());
  ASSERT_NO_FATAL_FAILURE(Start());
  OpenReq q;
  q.blocksize = 0x7fffffff;
  Sequence s = OpenSeq(q);
  ASSERT_EQ(s.table.hdr.id, 6) << w_.Log();
  EXPECT_EQ(s.t.blockfactor, QV_BUFSIZE_MAX / 24);
  EXPECT_EQ(s.t.blocksize, QV_BUFSIZE_MAX / 24 * 24);
}

// Dates of the client that are NaNs (missing values, a signalling NaN)
// are taken as 0; storage compares the dates it is given, and a NaN would
// trap there.
TEST_F(Open, MissingDatesAreZero) {
  ASSERT_NO_FATAL_FAILURE(MakeTables());
  ASSERT_NO_FATAL_FAILURE(Start());
  const uint64_t snan = 0x7ff0000000000001ull, missing = 0xfff800000000002eull;
  OpenReq q;
  q.opnmode = 4;
  memcpy(&q.cdate, &missing, 8);
  memcpy(&q.mdate, &snan, 8);
  Sequence s = OpenSeq(q);
  ASSERT_EQ(s.table.hdr.id, 6) << std::hex << s.table.hdr.rcode << w_.Log();
  OpenReq n;
  n.memname = "NEW";
  n.opnmode = 2;
  memcpy(&n.cdate, &snan, 8);
  memcpy(&n.mdate, &missing, 8);
  s = OpenSeq(n);
  ASSERT_EQ(s.table.hdr.id, 6) << std::hex << s.table.hdr.rcode << w_.Log();
}

TEST_F(Open, ColumnAndIndexReplies) {
  ASSERT_NO_FATAL_FAILURE(MakeTables());
  ASSERT_NO_FATAL_FAILURE(Start());
  Sequence s = OpenSeq(OpenReq{});
  ASSERT_EQ(s.cols.size(), 3u) << w_.Log();
  const ColumnReply& n = s.cols[0];
  EXPECT_EQ(n.varnum, 1);
  EXPECT_EQ(n.name, Pad("N", 32));
  EXPECT_EQ(n.ntype, DA_NSNUM);
  EXPECT_EQ(n.nindex, 1);  // a simple index uses it
  EXPECT_EQ(n.ryxoflag, 1);
  EXPECT_EQ(n.min, Sortable(-2.5));
  EXPECT_EQ(n.max, Sortable(5));
  EXPECT_LT(n.min, n.max);
  // Stored missing values ("." and "._") go as ".".
  const ColumnReply& m = s.cols[1];
  EXPECT_EQ(m.nindex, 0);
  EXPECT_EQ(m.min, kDotSortable);
  EXPECT_EQ(m.max, kDotSortable);
  const ColumnReply& c = s.cols[2];
  EXPECT_EQ(c.ntype, DA_NSCHAR);
  EXPECT_EQ(c.npos, 16);
  EXPECT_EQ(c.nlng, 8);
  EXPECT_EQ(c.ryxoflag, 0);
  EXPECT_EQ(c.min, "");
  EXPECT_EQ(c.max, "");

  ASSERT_EQ(s.indexes.size(), 1u);
  Body b{s.indexes[0].body};
  EXPECT_EQ(b.Str(32), Pad("N", 32));
  b.I64();
  EXPECT_EQ(b.I32() & 0xC0, 0x40);  // a numeric key
  EXPECT_EQ(b.I32(), 1);            // parts
  EXPECT_EQ(b.I32(), 8);
  b.Str(8);
  EXPECT_EQ(b.I32(), 8);
  b.Str(8);
  EXPECT_EQ(b.I32(), 4);
  // The key column numbers are the sequence's only little-endian integers.
  EXPECT_EQ(b.Str(4), std::string("\x01\x00\x00\x00", 4));
  EXPECT_EQ(b.at, s.indexes[0].body.size());

  // Statistics kept but never fed: numeric "." and character lengths 0.
  OpenReq e;
  e.memname = "E";
  Sequence se = OpenSeq(e);
  ASSERT_EQ(se.cols.size(), 2u) << w_.Log();
  EXPECT_EQ(se.cols[0].ryxoflag, 1);
  EXPECT_EQ(se.cols[0].min, kDotSortable);
  EXPECT_EQ(se.cols[0].max, kDotSortable);
  EXPECT_EQ(se.cols[1].ryxoflag, 1);
  EXPECT_EQ(se.cols[1].min, "");
  EXPECT_EQ(se.cols[1].max, "");
}

TEST_F(Open, RefusedOpens) {
  ASSERT_NO_FATAL_FAILURE(MakeTables());
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    const char* what;
    OpenReq q;
    uint32_t status;
  };
  auto mk = [](const char* name, int32_t mode) {
    OpenReq q;
    q.memname = name;
    q.opnmode = mode;
    return q;
  };
  std::vector<Case> cases = {
      {"input of a missing table", mk("NONE", 1), 0x80000225},
      {"input without READ", mk("B", 1), 0x8000031b},
      {"output over a table without ALTER", mk("B", 2), 0x8000031f},
      {"update without WRITE", mk("B", 4), 0x80000321},
      {"utility without ALTER", mk("B", 8), 0x80000322},
      {"no mode bit", mk("B", 0x200), 0x80000319},
      {"a name with a slash", mk("A/B", 1), 0x80000220},
      {"the name ..", mk("..", 1), 0x80000220},
      {"a name with a control byte", mk("A\x01", 1), 0x80000220},
      {"a name with a NUL", mk("A", 1), 0x80000220},
  };
  cases.back().q.memname = std::string("A\0B", 3);
  OpenReq g = mk("NEWG", 2);
  g.genmax = 600;
  g.gentime = 1.0;
  cases.push_back({"genmax above MAXGENNUM", g, 0x80000387});
  OpenReq ds = mk("NEWD", 2);
  ds.datasize = -1;
  cases.push_back({"negative datasize", ds, 0x80000383});
  OpenReq gn = mk("NEWN", 2);
  gn.gennum = -1111;
  cases.push_back({"gennum -1111 on create", gn, 0x8000032b});
  OpenReq cd = mk("NEWC", 2);
  cd.diskcomp = "A/../x";
  cases.push_back({"a codec name with a path", cd, 0x80000242});
  OpenReq cu = mk("NEWU", 2);
  cu.diskcomp = "NOSUCH";
  cases.push_back({"a codec that is not installed", cu, 0x80000242});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Refused(c.q), qvrcode(kStatus(c.status)));
  }
  // Nothing was created, and the worker still serves.
  EXPECT_TRUE(Files("new").empty());
  EXPECT_EQ(OpenSeq(OpenReq{}).table.hdr.id, 6);
}

TEST_F(Open, EncryptedCreateInABackupLibrary) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // A second library, assigned with the backup switch.
  std::string b = AssignBody("BAK", dir_.path(), 1);
  Reply r = Send(0, b);
  ASSERT_EQ(r.hdr.id, 0);
  OpenReq q;
  q.libid = testkit::GetBE32(r.body, 4);
  q.memname = "ENC";
  q.opnmode = 2;
  q.ekey = "secret";
  EXPECT_EQ(Refused(q), kStatus(0x80000369));
}

TEST_F(Open, BodiesThatRunPastTheirFields) {
  ASSERT_NO_FATAL_FAILURE(MakeTables());
  ASSERT_NO_FATAL_FAILURE(Start());
  OpenReq q;
  q.label = "lbl";
  q.xlaten = "X";
  q.xlate1 = "ab";
  q.acllist = "bob(y)";
  q.ekey = "k";
  std::string good = q.Body();
  struct Case {
    const char* what;
    size_t at;
    int32_t value;
  };
  const Case cases[] = {
      {"labell past the body", 64, 1 << 20},
      {"labell past its field", 64, 257},
      {"labell negative", 64, -1},
      {"xlatenl past its field", q.L() + 52, 9},
      {"xlate1l past its field", q.M(), 257},
      {"acllen past the body", q.O() + 8, 1 << 20},
      {"ekeylen past its field", q.T() + 64, 41},
      {"ekeylen negative", q.T() + 64, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string body = good;
    std::string v;
    BE32(&v, c.value);
    body.replace(c.at, 4, v);
    EXPECT_EQ(RefusedBody(body), kStatus(0x80000344));
  }
  // A short body.
  EXPECT_EQ(RefusedBody(good.substr(0, good.size() - 1)), kStatus(0x80000344));
  // An unknown library id.
  OpenReq bad;
  bad.libid = 77;
  EXPECT_EQ(Refused(bad), kStatus(0x8000032c));
  EXPECT_TRUE(w_.WaitLog("BUGCHECK:(qvoeopn/")) << w_.Log();
  EXPECT_NE(w_.Log().find("ID=77\n"), std::string::npos);
  // The good body is served.
  EXPECT_EQ(Send(8, good).hdr.id, 6) << w_.Log();
}

TEST_F(Open, NonZeroGoAheadAbortsAndDeletesTheCreatedTable) {
  ASSERT_NO_FATAL_FAILURE(MakeTables());
  ASSERT_NO_FATAL_FAILURE(Start());
  OpenReq q;
  q.memname = "NEWT";
  q.opnmode = 2;
  Reply r = Send(8, q.Body());
  ASSERT_EQ(r.hdr.id, 6) << w_.Log();
  EXPECT_FALSE(Files("newt").empty() && Files("_").empty() && Files("$").empty());
  ASSERT_TRUE(w_.client().Write(std::string(1, '\x01')));
  EXPECT_TRUE(w_.WaitLog("Table open aborted due to client error: Member=NEWT\n")) << w_.Log();
  // No further reply and no error reply: the next reply answers the next
  // request.
  OpenReq missing;
  missing.memname = "NONE";
  EXPECT_EQ(Refused(missing), qvrcode(kStatus(0x80000225)));
  EXPECT_TRUE(Files("newt").empty());
  // The member is free again: it can be created anew.
  EXPECT_EQ(OpenSeq(q).table.hdr.id, 6) << w_.Log();
}

TEST_F(Open, ClosedConnectionAtTheGoAheadDeletesTheCreatedTable) {
  ASSERT_NO_FATAL_FAILURE(MakeTables());
  ASSERT_NO_FATAL_FAILURE(Start());
  // Tables open when the connection ends are released with it.
  OpenReq t;
  t.verbose = 1;
  t.xlaten = "UPPER";
  t.xlate1 = std::string(256, 'x');
  ASSERT_EQ(OpenSeq(t).table.hdr.id, 6) << w_.Log();
  OpenReq u;
  u.memname = "E";
  u.afunix = 1;
  ASSERT_EQ(OpenSeq(u).table.hdr.id, 6) << w_.Log();
  OpenReq q;
  q.memname = "GONE";
  q.opnmode = 2;
  Reply r = Send(8, q.Body());
  ASSERT_EQ(r.hdr.id, 6) << w_.Log();
  w_.client().Close();
  int status = 0;
  ASSERT_TRUE(w_.WaitExit(&status));
  EXPECT_NE(w_.Log().find("Table open aborted due to client error: Member=GONE\n"), std::string::npos) << w_.Log();
  EXPECT_TRUE(Files("gone").empty());
  EXPECT_EQ(testkit::ExitCode(status), 0);
  EXPECT_EQ(w_.Log().find("Sanitizer"), std::string::npos) << w_.Log();
}

TEST_F(Open, UnixDomainDataSocket) {
  ASSERT_NO_FATAL_FAILURE(MakeTables());
  ASSERT_NO_FATAL_FAILURE(Start());
  OpenReq q;
  q.afunix = 1;
  Sequence s = OpenSeq(q);
  ASSERT_EQ(s.table.hdr.id, 6) << w_.Log();
  EXPECT_EQ(s.t.portno, 0);
  ASSERT_EQ(s.t.unixpath.rfind(w_.TmpDir() + "/ryxo", 0), 0u) << s.t.unixpath;  // the worker's TMPDIR
  EXPECT_EQ(s.table.hdr.len, 20 + 394 + (int32_t)s.t.unixpath.size());
  struct stat st;
  ASSERT_EQ(lstat(s.t.unixpath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);  // owner only
  Socket d;
  ASSERT_TRUE(d.ConnectUnix(s.t.unixpath));
  unsigned char ack;
  EXPECT_TRUE(testkit::ReadAckByte(d, &ack));
}

// Reads through the real worker: the get start (17) on an open table, its
// reply, and the stored rows on the data connection, raw, compressed and
// acknowledged, without and with row numbers; get term (16) answers
// nothing.
TEST_F(Open, GetStartStreamsTheStoredRows) {
  constexpr int kRows = 300;
  std::string stored;
  std::vector<qvtest::WireRow> plain, numbered;
  for (int i = 1; i <= kRows; ++i) {
    std::string r = Row(i, i % 7 == 0 ? 0 : 1.5 * i, "c" + std::to_string(i % 50));
    stored += r;
    plain.push_back({0, r});
    if (i >= 5) numbered.push_back({i, r});
  }
  {
    Fixtures fx(dir_.path());
    Defs d({{"N", DA_NSNUM, 8}, {"M", DA_NSNUM, 8}, {"C", DA_NSCHAR, 8}});
    ASSERT_NO_FATAL_FAILURE(fx.Make("R", "alice", d, false, {}, "", 0, stored));
  }
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    const char* what;
    int32_t compress;
    int32_t flags;
    int64_t firstobs;
    int32_t check;
  };
  for (const Case& c : std::vector<Case>{{"raw", 0, 0, 1, 1},
                                         {"compressed", 1, 0, 1, 1},
                                         {"acknowledged", 0, 1, 1, 1},
                                         {"row numbers, compressed", 1, 0, 5, 0}}) {
    SCOPED_TRACE(c.what);
    OpenReq q;
    q.memname = "R";
    q.compress = c.compress;
    Sequence s = OpenSeq(q);
    ASSERT_EQ(s.table.hdr.id, 6) << w_.Log();
    ASSERT_EQ(s.t.numobs, kRows);
    Socket d;
    ASSERT_NO_FATAL_FAILURE(ConnectData(&d, s.t.portno));
    std::string b;
    BE32(&b, s.t.openid);
    BE32(&b, 0);
    BE64(&b, c.firstobs);
    BE32(&b, c.flags);
    BE64(&b, 0);
    Reply r = Send(17, b);
    ASSERT_EQ(r.hdr.id, 18) << w_.Log();
    EXPECT_EQ(r.hdr.len, 28);
    EXPECT_EQ(r.hdr.rcode, 0);
    std::string want;
    BE32(&want, 0);
    BE32(&want, c.check);
    EXPECT_EQ(r.body, want);
    std::vector<qvtest::WireRow> got;
    int ncompressed = 0;
    EXPECT_TRUE(qvtest::ReadStream(d, 24, c.check == 0, &got, c.flags & 1, &ncompressed)) << w_.Log();
    EXPECT_EQ(got, c.check == 0 ? numbered : plain);
    EXPECT_EQ(ncompressed > 0, c.compress == 1);
    d.Close();
    // Get term has no reply: the next request's reply is the next one.
    std::string t;
    BE32(&t, s.t.openid);
    ASSERT_TRUE(w_.client().Write(testkit::Request(16, t)));
  }
  std::string t;
  BE32(&t, 77);
  Reply r = Send(16, t);
  EXPECT_EQ(r.hdr.rcode, kStatus(0x8000032c));
  w_.client().Close();
  int status = 0;
  ASSERT_TRUE(w_.WaitExit(&status));
  EXPECT_EQ(w_.Log().find("Sanitizer"), std::string::npos) << w_.Log();
}

// Appends through the real worker: an update open, its data connection,
// the append start (35) answered at once, plain and run-length frames with
// the end frame on the data connection, then the append status (14) with
// the row count; the rows read back are those sent.
TEST_F(Open, AppendOverTheDataConnection) {
  std::string stored = Row(1, 1, "c1") + Row(2, 2, "c2");
  {
    Fixtures fx(dir_.path());
    Defs d({{"N", DA_NSNUM, 8}, {"M", DA_NSNUM, 8}, {"C", DA_NSCHAR, 8}});
    ASSERT_NO_FATAL_FAILURE(fx.Make("R", "alice", d, false, {}, "", 0, stored));
  }
  ASSERT_NO_FATAL_FAILURE(Start());
  OpenReq q;
  q.memname = "R";
  q.opnmode = 4;
  q.compress = 1;
  Sequence s = OpenSeq(q);
  ASSERT_EQ(s.table.hdr.id, 6) << w_.Log();
  Socket d;
  ASSERT_NO_FATAL_FAILURE(ConnectData(&d, s.t.portno));
  std::string idb;
  BE32(&idb, s.t.openid);
  Reply st = Send(35, idb);
  ASSERT_EQ(st.hdr.id, 35) << w_.Log();
  EXPECT_EQ(st.hdr.len, 20);
  EXPECT_EQ(st.hdr.rcode, 0);
  std::string plain, packed;
  for (int i = 3; i <= 40; ++i) plain += Row(i, 0.5 * i, "c" + std::to_string(i % 9));
  for (int i = 41; i <= 60; ++i) packed += Row(i, 0, "same");
  std::vector<unsigned char> z(packed.size());
  int zl = hsrcmp1(0, z.data(), (const unsigned char*)packed.data(), (int)packed.size(), (int)packed.size());
  ASSERT_GT(zl, 0);
  auto frame = [](int32_t cmpsize, const std::string& payload) {
    std::string f(8, '\0');
    memcpy(&f[0], &cmpsize, 4);  // the server's own byte order
    return f + payload;
  };
  ASSERT_TRUE(d.Write(frame(-(int32_t)plain.size(), plain) + frame(zl, std::string((const char*)z.data(), (size_t)zl)) +
                      frame(0, "")));
  EXPECT_TRUE(d.WaitClosed()) << w_.Log();  // the server closes it after the end frame
  Reply sr = Send(14, idb);
  ASSERT_EQ(sr.hdr.id, 12) << w_.Log();
  EXPECT_EQ(sr.hdr.rcode, 0) << w_.Log();
  ASSERT_EQ(sr.body.size(), 12u);
  EXPECT_EQ(((int64_t)testkit::GetBE32(sr.body, 4) << 32) | (uint32_t)testkit::GetBE32(sr.body, 8), 60);
  qvcolkit::CloseBody cb;
  cb.openid = s.t.openid;
  EXPECT_EQ(qvcolkit::ParseClose(Send(12, cb.Body())).rcode, 0) << w_.Log();
  // Read back through the get start.
  OpenReq in;
  in.memname = "R";
  Sequence t = OpenSeq(in);
  ASSERT_EQ(t.table.hdr.id, 6) << w_.Log();
  EXPECT_EQ(t.t.numobs, 60);
  Socket rd;
  ASSERT_NO_FATAL_FAILURE(ConnectData(&rd, t.t.portno));
  std::string b;
  BE32(&b, t.t.openid);
  BE32(&b, 0);
  BE64(&b, 1);
  BE32(&b, 0);
  BE64(&b, 0);
  Reply r = Send(17, b);
  ASSERT_EQ(r.hdr.id, 18) << w_.Log();
  std::vector<qvtest::WireRow> got;
  EXPECT_TRUE(qvtest::ReadStream(rd, 24, false, &got)) << w_.Log();
  std::string all;
  for (const qvtest::WireRow& row : got) all += row.data;
  EXPECT_EQ(all, stored + plain + packed);
  rd.Close();
  cb.openid = t.t.openid;
  EXPECT_EQ(qvcolkit::ParseClose(Send(12, cb.Body())).rcode, 0) << w_.Log();
  w_.client().Close();
  int status = 0;
  ASSERT_TRUE(w_.WaitExit(&status));
  EXPECT_EQ(w_.Log().find("Sanitizer"), std::string::npos) << w_.Log();
}

TEST_F(Open, EffectiveUserNeedsControl) {
  ASSERT_NO_FATAL_FAILURE(MakeTables());
  ASSERT_NO_FATAL_FAILURE(Start());
  // Acting as bob on bob's table: alice holds no CONTROL there.
  OpenReq asbob;
  asbob.memname = "B";
  asbob.opnmode = 4;
  asbob.effuser = "bob";
  EXPECT_EQ(Refused(asbob), kStatus(0x80000380));
  asbob.opnmode = 1;
  EXPECT_EQ(Refused(asbob), kStatus(0x80000380));
  // On her own table alice may act for carol, whose rights then count.
  OpenReq ascarol;
  ascarol.effuser = "carol";
  EXPECT_EQ(Refused(ascarol), kStatus(0x8000031b));
  // Both users are audited: alice's right to act, carol's rights.
  EXPECT_TRUE(w_.WaitLog("Res=T.DATA Owner=(ALICE.STAFF) User=ALICE ")) << w_.Log();
  EXPECT_TRUE(w_.WaitLog("Res=T.DATA Owner=(ALICE.STAFF) User=CAROL ")) << w_.Log();
  // Naming herself is no effective user.
  OpenReq self;
  self.effuser = "alice";
  EXPECT_EQ(OpenSeq(self).table.hdr.id, 6) << w_.Log();
}

TEST_F(Open, AccessRulesOnlyAfterTheRightsCheck) {
  ASSERT_NO_FATAL_FAILURE(MakeTables());
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(Files(".xqres11").empty());
  // A refused open writes no rule.
  OpenReq other;
  other.memname = "B";
  other.opnmode = 4;
  other.acldef = 0x0F;
  other.acllist = "alice(y,y,y,y)";
  EXPECT_EQ(Refused(other), kStatus(0x80000321));
  EXPECT_TRUE(Files(".xqres11").empty()) << w_.Log();
  // An input open does not write them either: warning 0x301.
  OpenReq in;
  in.acldef = 0x1;
  Sequence si = OpenSeq(in);
  ASSERT_EQ(si.table.hdr.id, 6) << w_.Log();
  EXPECT_EQ(si.table.hdr.rcode, 0x301);
  EXPECT_EQ(si.table.hdr.rclass, 1);
  EXPECT_NE(si.t.msg, "");
  EXPECT_EQ(si.t.aclretc, kStatus(0x80000324));
  EXPECT_TRUE(Files(".xqres11").empty());
  // The owner's update open writes them (the open is then given up at
  // the go-ahead byte, which releases its member lock).
  OpenReq own;
  own.opnmode = 4;
  own.acldef = 0x1;
  own.acllist = "bob(y,y,n,n)";
  Reply ro = Send(8, own.Body());
  ASSERT_EQ(ro.hdr.id, 6) << w_.Log();
  TableReply to;
  ASSERT_TRUE(ParseTable(ro, &to));
  EXPECT_EQ(ro.hdr.rcode, 0) << to.msg;
  EXPECT_EQ(to.aclretc, 0);
  EXPECT_EQ(to.acldef, (int32_t)qvoermask(0x1));  // the default rights now READ
  EXPECT_FALSE(Files(".xqres11").empty());
  ASSERT_TRUE(w_.client().Write(std::string(1, '\x01')));

  // The verbose open sends the access list back.
  OpenReq verbose;
  verbose.verbose = 1;
  Sequence sv = OpenSeq(verbose);
  ASSERT_EQ(sv.t.acllistl, 1) << w_.Log();
  ASSERT_EQ(sv.acls.size(), 1u);
  EXPECT_EQ(sv.acls[0].hdr.len, 32);
  Body b{sv.acls[0].body};
  EXPECT_EQ(b.Str(8), "BOB     ");
  EXPECT_EQ(b.I32(), (int32_t)qvoermask(0x3));
  // Bob may now read alice's table, as bob, through alice's CONTROL.
  OpenReq asbob;
  asbob.effuser = "bob";
  EXPECT_EQ(OpenSeq(asbob).table.hdr.id, 6) << w_.Log();
}

TEST_F(Open, KeptKeyIsCheckedHereAndNeverSent) {
  ASSERT_NO_FATAL_FAILURE(MakeTables());
  ASSERT_NO_FATAL_FAILURE(Start());
  OpenReq q;
  q.memname = "K";
  EXPECT_EQ(Refused(q), qvrcode(kStatus(0x80000240)));
  q.ekey = "wrong";
  EXPECT_EQ(Refused(q), qvrcode(kStatus(0x80000240)));
  EXPECT_TRUE(w_.WaitLog("Table open refused: Member=K")) << w_.Log();
  q.ekey = "sesame";
  Sequence s = OpenSeq(q);
  ASSERT_EQ(s.table.hdr.id, 6) << w_.Log();
  EXPECT_EQ(s.t.encrypt, 1);
  EXPECT_EQ(s.t.ekeylen, 0);
  EXPECT_EQ(s.t.ekey, std::string(40, '\0'));
  EXPECT_EQ(s.table.body.find("sesame"), std::string::npos);
  EXPECT_EQ(w_.Log().find("sesame"), std::string::npos);
}

TEST_F(Open, Warnings) {
  ASSERT_NO_FATAL_FAILURE(MakeTables());
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Case {
    const char* what;
    int32_t genmax, encoding, acldef;
    int32_t status, aux;
  };
  // The last warning in the order of the steps counts: 0x301, 0x310, 0x396.
  const Case cases[] = {
      {"generation slots without a selection", 3, 0, 0, 0x310, 0},
      {"another encoding than the table's", 0, 20, 0, 0x396, 0},
      {"both", 3, 20, 0, 0x396, 0},
      {"access rules on input, and slots", 3, 0, 1, 0x310, kStatus(0x80000324)},
      {"the table's own encoding", 0, 28, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenReq q;
    q.genmax = c.genmax;
    q.encoding = c.encoding;
    q.acldef = c.acldef;
    Sequence s = OpenSeq(q);
    ASSERT_EQ(s.table.hdr.id, 6) << w_.Log();
    EXPECT_EQ(s.table.hdr.rcode, c.status);
    EXPECT_EQ(s.table.hdr.rclass, c.status ? 1 : 0);
    EXPECT_EQ(s.t.msg.empty(), c.status == 0) << s.t.msg;
    if (!s.t.msg.empty()) {
      EXPECT_EQ(s.t.msg.back(), '\0');  // the length counts the closing NUL
    }
    EXPECT_EQ(s.t.aclretc, c.aux);
  }
}

TEST_F(Open, NewGenerationCluster) {
  ASSERT_NO_FATAL_FAILURE(Start());
  OpenReq q;
  q.memname = "GC";
  q.opnmode = 2;
  q.genmax = 3;
  q.gentime = 23000;  // a date, days since 1960
  q.gennum = 0;
  Sequence s = OpenSeq(q);
  ASSERT_EQ(s.table.hdr.id, 6) << std::hex << s.table.hdr.rcode << w_.Log();
  EXPECT_EQ(s.t.genmax, 3);
  EXPECT_EQ(s.t.genhigh, 1);  // the first member, in slot 0
  EXPECT_EQ(s.t.nvar, 0);
  ASSERT_EQ(s.gens.size(), 1u);
  EXPECT_EQ(s.gens[0].hdr.len, 48);
  Body g{s.gens[0].body};
  g.Dbl();                // modification date
  EXPECT_EQ(g.I32(), 1);  // generation number plus 1
  EXPECT_GT(g.Dbl(), 0);  // generation date
  EXPECT_EQ(g.I64(), 0);  // rows
  // gentime at or below 0 is refused for a generation cluster.
  q.memname = "GD";
  q.gentime = 0;
  EXPECT_EQ(Refused(q), kStatus(0x80000381));
  // So is a NaN (a missing value) of any bits, and the worker goes on
  // serving the connection.
  for (uint64_t bits : {0x7ff8000000000000ull, 0xfff800000000002eull, 0x7ff0000000000001ull}) {
    memcpy(&q.gentime, &bits, 8);
    EXPECT_EQ(Refused(q), kStatus(0x80000381)) << std::hex << bits << w_.Log();
  }
}

TEST_F(Open, MemberLockConflict) {
  ASSERT_NO_FATAL_FAILURE(MakeTables());
  ASSERT_NO_FATAL_FAILURE(Start());
  OpenReq upd;
  upd.opnmode = 4;
  ASSERT_EQ(OpenSeq(upd).table.hdr.id, 6) << w_.Log();
  // The member is held for update: a second update open of this connection
  // gets the lock status of the client with its text.
  Reply r = Send(8, upd.Body());
  ASSERT_EQ(r.hdr.id, 16) << w_.Log();
  EXPECT_EQ(r.hdr.rcode, qvrcode(kStatus(0x8000033f)));
  testkit::ErrorReply e;
  ASSERT_TRUE(testkit::ParseErrorReply(r, &e));
  EXPECT_FALSE(e.text.empty());
  // Another member is not affected.
  OpenReq other;
  other.memname = "E";
  other.opnmode = 4;
  EXPECT_EQ(OpenSeq(other).table.hdr.id, 6) << w_.Log();
}

TEST_F(Open, BackupColumnsHiddenUnlessAsked) {
  {
    Fixtures fx(dir_.path());
    Defs d({{"N", DA_NSNUM, 8},
            {"_BK0001_", DA_NSNUM, 8},
            {"_BK0003_", DA_NSNUM, 8},
            {"_BK0002_", DA_NSCHAR, 1, "", "", "", DA_NSF_NOTRANSCODE}});
    ASSERT_NO_FATAL_FAILURE(fx.Make("BK", "alice", d, false, {}, "", DA_OF_F10000));
  }
  ASSERT_NO_FATAL_FAILURE(Start());
  OpenReq q;
  q.memname = "BK";
  Sequence hidden = OpenSeq(q);
  ASSERT_EQ(hidden.table.hdr.id, 6) << w_.Log();
  EXPECT_EQ(hidden.t.nvar, 1);
  EXPECT_EQ(hidden.t.backup, 1);
  ASSERT_EQ(hidden.cols.size(), 1u);
  EXPECT_EQ(hidden.cols[0].name, Pad("N", 32));
  q.opnmode = 1 | 0x4000;  // keep the backup columns visible
  Sequence all = OpenSeq(q);
  ASSERT_EQ(all.table.hdr.id, 6) << w_.Log();
  EXPECT_EQ(all.t.nvar, 4);
  EXPECT_EQ(all.cols.size(), 4u);
}

// The row requests of an open table through the real worker: get-by-number
// (37), update (33), point (36) with its buffer on the data connection,
// delete (34) and record unlock (82), and a refused record length.
TEST_F(Open, RowRequestsOverTheWire) {
  {
    Fixtures fx(dir_.path());
    DA_OPNSTR r = testkit::DataRequest("R", DA_OMOUTPUT);
    r.idxsegsize = 64;  // deleted-row maps come in segments of whole bitmap words
    PSTOKEN t = testkit::TestToken("alice", "staff");
    memcpy(r.owner_token, t.tok, sizeof t.tok);
    DA_FID* f = nullptr;
    ASSERT_EQ(fx.lib()->mt.openfid(fx.lib(), &r, &f), 0);
    Defs d({{"N", DA_NSNUM, 8}, {"M", DA_NSNUM, 8}, {"C", DA_NSCHAR, 8}});
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    std::string rows = Row(1, 10, "one") + Row(2, 20, "two") + Row(3, 30, "three");
    ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, rows.data(), (int32_t)rows.size(), 3));
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  ASSERT_NO_FATAL_FAILURE(Start());
  OpenReq q;
  q.memname = "R";
  q.opnmode = 4;
  Sequence s = OpenSeq(q);
  ASSERT_EQ(s.table.hdr.id, 6) << w_.Log();
  Socket d;
  ASSERT_NO_FATAL_FAILURE(ConnectData(&d, s.t.portno));
  std::string id;
  BE32(&id, s.t.openid);
  auto Getr = [&](int64_t obsnum, int32_t flag) {
    std::string b = id;
    BE64(&b, obsnum);
    BE32(&b, flag);
    return Send(37, b);
  };
  // The first row: reply 36 of reclen + 52 bytes.
  Reply r = Getr(0, 2);
  ASSERT_EQ(r.hdr.id, 36) << w_.Log();
  EXPECT_EQ(r.hdr.len, 24 + 52);
  Body b{r.body};
  EXPECT_EQ(b.I32(), 24);
  EXPECT_EQ(b.Str(24), Row(1, 10, "one"));
  EXPECT_EQ(b.Str(16), std::string(16, '\0'));
  EXPECT_EQ(b.I32(), 0);
  EXPECT_EQ(b.I64(), 1);
  // Row 2 replaced.
  std::string u = id;
  BE64(&u, 2);
  BE32(&u, 24);
  u += Row(2, 22, "TWO");
  BE32(&u, 1);
  r = Send(33, u);
  ASSERT_EQ(r.hdr.id, 33) << w_.Log();
  EXPECT_EQ(r.hdr.len, 24);
  EXPECT_EQ(r.hdr.rcode, 0);
  r = Getr(2, 0);
  EXPECT_EQ(r.body.substr(4, 24), Row(2, 22, "TWO"));
  // A point from the first row: reply 54, then one buffer of the rows.
  std::string pt = id;
  BE64(&pt, 0);
  BE32(&pt, 2);
  r = Send(36, pt);
  ASSERT_EQ(r.hdr.id, 54) << w_.Log();
  EXPECT_EQ(r.hdr.len, 40);
  std::string word, rowsent;
  ASSERT_TRUE(d.ReadExact(4, &word));
  int32_t len;
  memcpy(&len, word.data(), 4);
  ASSERT_EQ(len, -3 * 32);
  ASSERT_TRUE(d.ReadExact(96, &rowsent));
  int64_t n;
  memcpy(&n, rowsent.data() + 32, 8);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(rowsent.substr(40, 24), Row(2, 22, "TWO"));
  // Row 1 deleted: reply 34, and get-by-number answers 1511.
  std::string del = id;
  BE64(&del, 1);
  r = Send(34, del);
  ASSERT_EQ(r.hdr.id, 34) << w_.Log();
  EXPECT_EQ(r.hdr.len, 20);
  r = Getr(1, 0);
  EXPECT_EQ(r.hdr.rcode, 1511);
  EXPECT_EQ(r.hdr.len, 52);
  // Record unlock without row locking: code 0.
  r = Send(82, del);
  EXPECT_EQ(r.hdr.id, 93);
  EXPECT_EQ(r.hdr.len, 20);
  // A record of another length: the error reply, and the connection goes on.
  std::string bad = id;
  BE64(&bad, 2);
  BE32(&bad, 8);
  bad += std::string(8, 'x');
  BE32(&bad, 0);
  r = Send(33, bad);
  EXPECT_EQ(r.hdr.id, 16);
  EXPECT_EQ(r.hdr.rcode, kStatus(0x8000032a));
  EXPECT_EQ(Getr(3, 0).hdr.id, 36);
}

// Index definition and status run in the connection's monitor thread: a
// table opened for asynchronous index creation registers two indexes, the
// status request builds both in one scan and reports each, the last with
// eof 1; then nothing is left to report.  The built index is in the table.
TEST_F(Open, IndexDefinitionAndStatusThroughTheMonitorThread) {
  {
    Fixtures fx(dir_.path());
    Defs d({{"A", DA_NSNUM, 8}, {"B", DA_NSNUM, 8}});
    ASSERT_NO_FATAL_FAILURE(fx.Make("X", "alice", d, false));
    DA_FID* f = nullptr;
    DA_OPNSTR r = testkit::DataRequest("X", DA_OMUPDATE);
    ASSERT_EQ(fx.lib()->mt.openfid(fx.lib(), &r, &f), 0);
    std::string rows;
    for (int i = 1; i <= 300; ++i) {
      double a = i, b = i % 7;
      rows.append(reinterpret_cast<const char*>(&a), 8);
      rows.append(reinterpret_cast<const char*>(&b), 8);
    }
    ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &rows[0], (int32_t)rows.size(), 300));
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  ASSERT_NO_FATAL_FAILURE(Start());
  OpenReq q;
  q.memname = "X";
  q.opnmode = 8;  // utility
  q.async = 1;
  Sequence s = OpenSeq(q);
  ASSERT_EQ(s.table.hdr.id, 6) << w_.Log();
  auto def = [&](const std::string& name, int32_t flags, int32_t col) {
    std::string b;
    BE32(&b, s.t.openid);
    b += Pad(name, 32);
    BE32(&b, flags);
    BE32(&b, 1);
    BE32(&b, 4);
    b.append(reinterpret_cast<const char*>(&col), 4);  // host order
    return b;
  };
  Reply r = Send(18, def("IA", 0x8, 1));
  EXPECT_EQ(r.hdr.id, 19) << w_.Log();
  EXPECT_EQ(r.hdr.rcode, 0);
  EXPECT_EQ(r.hdr.len, 24);
  r = Send(18, def("IB", 0x4 | 0x100, 2));
  EXPECT_EQ(r.hdr.id, 19) << w_.Log();
  EXPECT_EQ(r.hdr.rcode, 0);
  std::string id;
  BE32(&id, s.t.openid);
  Reply a = Send(19, id);
  Reply b = Next();
  for (const Reply* x : {&a, &b}) {
    EXPECT_EQ(x->hdr.id, 20) << w_.Log();
    EXPECT_EQ(x->hdr.rcode, 0);
    EXPECT_EQ(x->hdr.len, 60);
  }
  EXPECT_EQ(a.body.substr(0, 32), Pad("IA", 32));
  EXPECT_EQ(testkit::GetBE32(a.body, 32), 0);
  EXPECT_EQ(b.body.substr(0, 32), Pad("IB", 32));
  EXPECT_EQ(testkit::GetBE32(b.body, 32), 1);
  r = Send(19, id);
  EXPECT_EQ(r.hdr.id, 20);
  EXPECT_EQ(r.hdr.rcode, kStatus(0x80000347));
  EXPECT_EQ(r.hdr.rclass, 2);
  EXPECT_EQ(testkit::GetBE32(r.body, 32), 1);
  // A definition refused in the monitor thread answers the error reply.
  r = Send(18, def("ia", 0x8, 2));
  EXPECT_EQ(r.hdr.id, 16);
  EXPECT_EQ(r.hdr.rcode, kStatus(0x80000336));
  Stored st;
  ASSERT_NO_FATAL_FAILURE(StoredAfterExit("X", "IB", &st));
  EXPECT_EQ(st.nindexes, 2);
  EXPECT_EQ(st.highobs, 300);
  EXPECT_EQ(st.numvals, 7);
}

// The repair request through the worker: a table with the damage mark and
// an index holding 30 of its 50 rows answers 776 with one index, the index
// is brought up to the row count; a second repair finds nothing to do.
TEST_F(Open, RepairOverTheWire) {
  {
    Fixtures fx(dir_.path());
    Defs d({{"A", DA_NSNUM, 8}});
    DA_FID* f = nullptr;
    DA_OPNSTR r = testkit::DataRequest("X", DA_OMOUTPUT);
    r.idxsegsize = 64;
    PSTOKEN t = testkit::TestToken("alice", "staff");
    memcpy(r.owner_token, t.tok, sizeof t.tok);
    ASSERT_EQ(fx.lib()->mt.openfid(fx.lib(), &r, &f), 0);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    std::string rows;
    for (int i = 1; i <= 50; ++i) {
      double a = i;
      rows.append(reinterpret_cast<const char*>(&a), 8);
    }
    ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &rows[0], (int32_t)rows.size(), 50));
    ASSERT_NO_FATAL_FAILURE(qvtest::BuildIndex(f, "IA", 0x260, 1, rows, 30));
    f->xoehdr->flags |= 0x8;
    ASSERT_EQ(f->head.mt.force(f, 1), 0);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  ASSERT_NO_FATAL_FAILURE(Start());
  std::string body;
  BE32(&body, 1);
  body += Pad("X", 32) + Pad("DATA", 8) + std::string(8, '\0');
  Reply r = Send(50, body);
  ASSERT_EQ(r.hdr.id, 57) << w_.Log();
  EXPECT_EQ(r.hdr.len, 24);
  EXPECT_EQ(r.hdr.rcode, 776);
  EXPECT_EQ(r.hdr.rclass, 1);
  EXPECT_EQ(testkit::GetBE32(r.body, 0), 1);
  r = Next();
  ASSERT_EQ(r.hdr.id, 58) << w_.Log();
  EXPECT_EQ(r.hdr.len, 56);
  EXPECT_EQ(r.hdr.rcode, 0);
  EXPECT_EQ(r.body, std::string(4, '\0') + Pad("IA", 32));
  r = Send(50, body);
  ASSERT_EQ(r.hdr.id, 57) << w_.Log();
  EXPECT_EQ(r.hdr.rcode, 0);
  EXPECT_EQ(testkit::GetBE32(r.body, 0), 0);
  // A body cut short: the error reply, and the worker serves on.
  r = Send(50, body.substr(0, 20));
  EXPECT_EQ(r.hdr.id, 16);
  r = Send(50, body);
  EXPECT_EQ(r.hdr.id, 57) << w_.Log();
  Stored st;
  ASSERT_NO_FATAL_FAILURE(StoredAfterExit("X", "IA", &st));
  EXPECT_EQ(st.hflags & 0x8, 0u);
  EXPECT_EQ(st.highobs, 50);
  EXPECT_EQ(st.numvals, 50);
}

// The grouped-select requests through the worker: the column frames after
// request 79 are read by its handler, so the requests that follow are
// read where they start, also after a refused frame.
TEST_F(Open, GroupedSelectOverTheWire) {
  {
    Fixtures fx(dir_.path());
    Defs d({{"N", DA_NSNUM, 8}, {"M", DA_NSNUM, 8}, {"C", DA_NSCHAR, 8}});
    ASSERT_NO_FATAL_FAILURE(fx.Make("G", "alice", d, false, {}, "", 0, Row(1, 2, "a") + Row(3, 4, "b")));
  }
  ASSERT_NO_FATAL_FAILURE(Start());
  OpenReq q;
  q.memname = "G";
  Sequence s = OpenSeq(q);
  ASSERT_EQ(s.table.hdr.id, 6) << w_.Log();
  auto frame = [](const char* func, int32_t nvar0, int32_t off, int32_t len) {
    int32_t h[2] = {80, len == 0 ? 100 : 84};
    std::string f(reinterpret_cast<const char*>(h), 8);
    f += "    ";
    f += Pad(func, 8);
    for (int32_t v : {nvar0, 0, off, 8, 1}) BE32(&f, v);
    f += std::string(32, ' ');
    for (int i = 0; i < 3; ++i) BE32(&f, 0);
    if (len == 0) f += std::string(16, ' ');
    return f;
  };
  auto grp = [&](int32_t ncols) {
    std::string b;
    for (int32_t v : {s.t.openid, ncols, 16, ncols, 16, 0, 0, 0, 0, 0, 0}) BE32(&b, v);
    return testkit::Request(79, b);
  };
  std::string msg;
  BE32(&msg, s.t.openid);
  // COUNT and SUM(N): 16-byte results, as many as the wire block of the
  // 4096-byte packets holds.
  ASSERT_TRUE(w_.client().Write(grp(2) + frame("COUNT", 0, 0, 8) + frame("SUM", 1, 8, 8)));
  Reply r = Next();
  ASSERT_EQ(r.hdr.id, 91) << w_.Log();
  EXPECT_EQ(r.hdr.rcode, 0);
  EXPECT_GE(testkit::GetBE32(r.body, 0), 200);
  EXPECT_LE(testkit::GetBE32(r.body, 0), 4096 / 16);
  r = Send(81, msg);
  ASSERT_EQ(r.hdr.id, 92) << w_.Log();
  EXPECT_EQ(r.hdr.len, 24 + testkit::GetBE32(r.body, 0));
  // A frame of another length: refused, and the next request is served.
  ASSERT_TRUE(w_.client().Write(grp(2) + frame("COUNT", 0, 0, 8) + frame("SUM", 1, 8, 0)));
  r = Next();
  EXPECT_EQ(r.hdr.id, 16) << w_.Log();
  r = Send(79, grp(0).substr(12));
  ASSERT_EQ(r.hdr.id, 91) << w_.Log();
  EXPECT_EQ(testkit::GetBE32(r.body, 0), 0);
  r = Send(81, msg);
  ASSERT_EQ(r.hdr.id, 92) << w_.Log();
  EXPECT_EQ(r.hdr.len, 24);
}

TEST(OpenRights, SetClearMask) {
  const struct {
    uint32_t perms, mask;
  } cases[] = {{0, 0xB8}, {0x0F, 0x47}, {0x4F, 0x10047}, {0x01, 0xB1}, {0x0A, 0x6A}};
  for (const auto& c : cases) EXPECT_EQ(qvoermask(c.perms), c.mask) << c.perms;
}

// ------------------------------------------------------------ create road
// A table made over the wire: open for output, its columns (9), the load
// (10) and the close (12); opened again it describes the columns sent.  A
// reopen for utility (25), a column rename (32), the append status (14)
// and the force (13) on it, each answered with its reply.
TEST_F(Open, CreateRoadOverTheWire) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const int32_t refused = 16;
  OpenReq q;
  q.memname = "NEWT";
  q.opnmode = 2;
  Sequence s = OpenSeq(q);
  ASSERT_EQ(s.table.hdr.id, 6) << w_.Log();
  ASSERT_EQ(s.t.nvar, 0);
  const int32_t id = s.t.openid;
  qvcolkit::Column a;
  a.openid = id;
  a.label = "first";
  qvcolkit::Column c = a;
  c.varnum = 2;
  c.name = "C";
  c.type = DA_NSCHAR;
  c.label = "";
  c.npos = 8;
  c.nvar0 = 2;
  // Out of sequence: refused, then the columns in order.
  EXPECT_EQ(Send(9, c.Body()).hdr.rcode, qvrcode(kStatus(0x80000342)));
  for (const qvcolkit::Column& col : {a, c}) {
    Reply r = Send(9, col.Body());
    EXPECT_EQ(r.hdr.id, 9) << w_.Log();
    EXPECT_EQ(r.hdr.len, 20);
  }
  std::string idb;
  BE32(&idb, id);
  Reply ld = Send(10, idb);
  ASSERT_EQ(ld.hdr.id, 10) << w_.Log();
  EXPECT_EQ(ld.hdr.len, 28);
  EXPECT_EQ(testkit::GetBE32(ld.body, 0), 4096 / 16);
  EXPECT_EQ(testkit::GetBE32(ld.body, 4), 16);
  qvcolkit::CloseBody cb;
  cb.openid = id;
  qvcolkit::CloseReply cr = qvcolkit::ParseClose(Send(12, cb.Body()));
  ASSERT_TRUE(cr.complete) << w_.Log();
  EXPECT_EQ(cr.rcode, 0);
  EXPECT_EQ(cr.lastobs, 0);

  OpenReq in;
  in.memname = "NEWT";
  in.opnmode = 1;
  Sequence t = OpenSeq(in);
  ASSERT_EQ(t.cols.size(), 2u) << w_.Log();
  EXPECT_EQ(t.cols[0].name, Pad("A", 32));
  EXPECT_EQ(t.cols[0].ntype, DA_NSNUM);
  EXPECT_EQ(t.cols[0].npos, 0);
  EXPECT_EQ(t.cols[0].nlng, 8);
  EXPECT_EQ(t.cols[1].name, Pad("C", 32));
  EXPECT_EQ(t.cols[1].ntype, DA_NSCHAR);
  EXPECT_EQ(t.cols[1].npos, 8);

  // Reopened for utility, the blocking factor kept; column 2 renamed.
  const int32_t id2 = t.t.openid;
  std::string rb;
  BE32(&rb, id2);
  BE32(&rb, 8);
  BE32(&rb, 512);
  Reply ro = Send(25, rb);
  ASSERT_EQ(ro.hdr.id, 27) << w_.Log();
  EXPECT_EQ(ro.hdr.len, 28);
  EXPECT_EQ(testkit::GetBE32(ro.body, 4), t.t.blockfactor);
  qvcolkit::Column ren = c;
  ren.ntype2 = false;
  ren.openid = id2;
  ren.name = "A/B";
  Reply bad = Send(32, ren.Body());
  EXPECT_EQ(bad.hdr.id, refused);
  EXPECT_EQ(bad.hdr.rcode, qvrcode(kStatus(0x80000220)));
  ren.name = "CODE";
  Reply rn = Send(32, ren.Body());
  EXPECT_EQ(rn.hdr.id, 32) << w_.Log();
  EXPECT_EQ(rn.hdr.len, 20);
  std::string id2b;
  BE32(&id2b, id2);
  Reply st = Send(14, id2b);
  EXPECT_EQ(st.hdr.id, 12) << w_.Log();
  EXPECT_EQ(st.hdr.len, 32);
  std::string fb = id2b;
  BE64(&fb, 0);
  BE32(&fb, 0);
  Reply fo = Send(13, fb);
  EXPECT_EQ(fo.hdr.id, 13) << w_.Log();
  EXPECT_EQ(fo.hdr.len, 32);
  cb.openid = id2;
  EXPECT_EQ(qvcolkit::ParseClose(Send(12, cb.Body())).rcode, 0);
  Sequence u = OpenSeq(in);
  ASSERT_EQ(u.cols.size(), 2u) << w_.Log();
  EXPECT_EQ(u.cols[1].name, Pad("CODE", 32));
}

// ------------------------------------------------------------ in process
// What the open hands to storage and keeps on the handle, checked on the
// handle that qvyoeopen builds for a connection block of the test.
class Derived : public qvtest::GcbTest {
 protected:
  void SetUp() override {
    GcbTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(testkit::StartHostNls());
    ASSERT_EQ(dainit(), 0);
    datrace(0);
    QVDRECORD = 0;
    {
      Fixtures fx(dir_.path());
      Defs d({{"N", DA_NSNUM, 8}});
      ASSERT_NO_FATAL_FAILURE(fx.Make("T", "alice", d, false));
      ASSERT_NO_FATAL_FAILURE(fx.Make("K", "alice", d, false, {}, "sesame"));
    }
    g_ = Master();
    g_->user_token = testkit::TestToken("alice", "staff");
    memcpy(g_->user, "ALICE", 6);
    g_->maxwhthreads = 16;
    g_->maxgennum = 512;
    yhe_ = static_cast<QV_YHEHDL*>(calloc(1, sizeof(QV_YHEHDL)));
    hslinit(&yhe_->list);
    hslinit(&yhe_->yoelist);
    hslinit(&yhe_->ycelist);
    pthread_mutex_init(&yhe_->yoelock, nullptr);
    yhe_->gcb = g_;
    memcpy(yhe_->libname, "MYLIB   ", 8);
    yhe_->encoding = 28;
    memset(yhe_->locale, ' ', 32);
    libtest::LibReq r(dir_.path());
    r.flags = DA_LSF_REQONLY;
    ASSERT_EQ(dagtlib(r.get(), &yhe_->lib), 0);
    hslinstail(&g_->yhelist, &yhe_->list);
  }
  void TearDown() override {
    if (yhe_) {
      pthread_mutex_lock(&yhe_->yoelock);
      while (!hslempty(&yhe_->yoelist)) qvfryoe(reinterpret_cast<QV_YOEHDL*>(yhe_->yoelist.next), 0);
      pthread_mutex_unlock(&yhe_->yoelock);
      if (yhe_->lib) dafrlib(yhe_->lib);
      hslunlink(&yhe_->list);
      pthread_mutex_destroy(&yhe_->yoelock);
      free(yhe_);
    }
    QVDRECORD = 1;
    daterm();
    GcbTest::TearDown();
  }
  static DS_YOEOPEN Req(const char* name, int32_t mode) { return qvyoekit::OpenRequest(name, mode); }
  // Opens and keeps the handle; the status.
  int32_t Open(DS_YOEOPEN* r, QV_YOEHDL** y) {
    char* err = nullptr;
    int32_t rc = qvyoeopen(yhe_, r, y, &err);
    free(err);
    return rc;
  }
  void Close(QV_YOEHDL* y) {
    pthread_mutex_lock(&yhe_->yoelock);
    qvfryoe(y, 0);
    pthread_mutex_unlock(&yhe_->yoelock);
  }

  testkit::TempDir dir_;
  QVDGCB* g_ = nullptr;
  QV_YHEHDL* yhe_ = nullptr;
};

TEST_F(Derived, IndexSegmentSizeOfANewTable) {
  const struct {
    int32_t segsize;
    int64_t idxsegsize;
  } cases[] = {{100, 96}, {0, 4096}, {10, 32}, {33, 32}, {-7, 32}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.segsize);
    std::string name = "S" + std::to_string(++n);
    DS_YOEOPEN r = Req(name.c_str(), 2);
    r.segsize = c.segsize;
    QV_YOEHDL* y = nullptr;
    ASSERT_GE(Open(&r, &y), 0);
    EXPECT_EQ(y->fid->xoehdr->idxsegsize, c.idxsegsize);
    EXPECT_EQ(y->flags & 0x241, 0x241);  // made by this open, a new member
    Close(y);
  }
}

// The storage block the client asks for is kept to the largest buffer of a
// connection (a block near 2 GB made every cursor and sort buffer of the
// open ask for gigabytes); a negative one asks for the default.
TEST_F(Derived, StorageBlockOfTheClientIsBounded) {
  DS_YOEOPEN made = Req("B", 2);
  QV_YOEHDL* y = nullptr;
  ASSERT_GE(Open(&made, &y), 0);
  Defs d({{"N", DA_NSNUM, 8}, {"C", DA_NSCHAR, 16}});
  ASSERT_EQ(y->fid->head.mt.defvars(y->fid, d.n(), d.data()), 0);
  Close(y);
  const struct {
    int32_t mode, ioblocksize;
    bool bounded;
  } cases[] = {{0x1, 0x7fffff00, true}, {0x8, 0x7fffff00, true}, {0x1, -5, true}, {0x1, 65536, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.ioblocksize);
    DS_YOEOPEN r = Req("B", c.mode);
    r.ioblocksize = c.ioblocksize;
    y = nullptr;
    ASSERT_GE(Open(&r, &y), 0);
    EXPECT_GT(y->fid->blocksize, 0);
    EXPECT_LE(y->fid->blocksize, QV_BUFSIZE_MAX);
    if (!c.bounded) {
      EXPECT_LE(y->fid->blocksize, c.ioblocksize);
      EXPECT_GT(y->fid->blocksize, c.ioblocksize / 2);
    }
    Close(y);
  }
}

TEST_F(Derived, SegmentRatioThreadsAndGenerations) {
  struct Case {
    int32_t maxsegratio, whthreads, gennum;
    int32_t tableratio;  // -2: the table's own value stays
    int32_t threads;
    uint32_t genflag;
    int32_t gennum_max;
  };
  const Case cases[] = {
      {250, 0, -1000, 100, 16, 0, 0},
      {-1, 4, 1005, -2, 4, 0x200000, 6},
      {40, 99, 0x7fffffff, 40, 16, 0x200000, 0x7fffffff},
      {0, 1, -5, 0, 1, 0x400000, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gennum);
    DS_YOEOPEN r = Req("T", 1);
    r.maxsegratio = c.maxsegratio;
    r.whthreads = c.whthreads;
    r.gennum = c.gennum;
    QV_YOEHDL* y = nullptr;
    int32_t before = 0;
    ASSERT_GE(Open(&r, &y), 0);
    ASSERT_NE(y, nullptr);
    (void)before;
    if (c.tableratio != -2) {
      EXPECT_EQ(y->fid->maxsegratio, c.tableratio);
    }
    EXPECT_EQ(y->wh.whthreads, c.threads);
    EXPECT_EQ(y->wr.ixthreads, c.threads);
    EXPECT_EQ(y->wr.plthreads, c.whthreads);
    EXPECT_EQ(y->ostr.flags & 0x600000u, c.genflag);
    if (c.genflag) {
      EXPECT_EQ(y->ostr.gennum_max, c.gennum_max);
    }
    EXPECT_EQ(y->rd.bufno, 1);
    EXPECT_EQ(y->rd.firstobs, 1);
    EXPECT_EQ(y->rd.lastobs, 0);
    EXPECT_EQ(y->usertokp, &g_->user_token);
    EXPECT_EQ(y->varnum, -1);
    EXPECT_EQ(y->opnmode & 0x40, 0x40);  // an input open without 0x20 gets 0x40
    Close(y);
  }
  // A ratio of -1 leaves the table's value.
  DS_YOEOPEN r = Req("T", 1);
  QV_YOEHDL* y = nullptr;
  ASSERT_GE(Open(&r, &y), 0);
  int32_t own = y->fid->maxsegratio;
  Close(y);
  r.maxsegratio = -1;
  ASSERT_GE(Open(&r, &y), 0);
  EXPECT_EQ(y->fid->maxsegratio, own);
  Close(y);
}

TEST_F(Derived, RecordLevelModeBitsAndMemberLocks) {
  // Row-lock modes only for shared update opens of the record-level
  // server.
  DS_YOEOPEN r = Req("T", 4 | 0x200 | 0x8000);
  QV_YOEHDL* y = nullptr;
  ASSERT_GE(Open(&r, &y), 0);
  EXPECT_EQ(y->opnmode & 0x78000, 0);
  EXPECT_EQ(y->opnmode & 0x20, 0x20);  // an update gets 0x20
  Close(y);
  QVDRECORD = 1;
  g_->allowmemlock = 0;
  struct Case {
    const char* what;
    int32_t mode;
  };
  const Case refused[] = {
      {"an exclusive update without ALLOWMEMLOCK", 4},
      {"a member lock through the lock block", 1 | 0x4000000},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    DS_YOEOPEN q = Req("T", c.mode);
    EXPECT_EQ(Open(&q, &y), kStatus(0x80000379));
    EXPECT_TRUE(hslempty(&yhe_->yoelist));
  }
  g_->allowmemlock = 1;
  DS_YOEOPEN ok = Req("T", 4);
  EXPECT_GE(Open(&ok, &y), 0);
  if (y) Close(y);
  QVDRECORD = 0;
}

TEST_F(Derived, FailuresLeaveNoHandleLockOrId) {
  DS_YOEOPEN r = Req("NONE", 1);
  QV_YOEHDL* y = nullptr;
  EXPECT_EQ(Open(&r, &y), kStatus(0x80000225));
  EXPECT_EQ(y, nullptr);
  EXPECT_TRUE(hslempty(&yhe_->yoelist));
  EXPECT_EQ(yhe_->numyoe, 0);
  EXPECT_EQ(g_->numyoe, 0);
  // The id of the failed open was given back: the next open gets the
  // same.
  DS_YOEOPEN ok = Req("T", 1);
  ASSERT_GE(Open(&ok, &y), 0);
  int32_t id = y->objid;
  Close(y);
  ASSERT_EQ(Open(&r, &y), kStatus(0x80000225));
  ASSERT_GE(Open(&ok, &y), 0);
  EXPECT_EQ(y->objid, id);
  EXPECT_EQ(yhe_->numyoe, 1);
  Close(y);
  // A failure after the member lock and the storage open (the key check)
  // releases both: a utility open of the member succeeds after it.
  DS_YOEOPEN upd = Req("K", 4);
  QV_YOEHDL* u = nullptr;
  EXPECT_EQ(Open(&upd, &u), kStatus(0x80000240));
  EXPECT_EQ(u, nullptr);
  EXPECT_EQ(yhe_->numyoe, 0);
  DS_YOEOPEN util = Req("K", 8);
  util.ekeylen = 6;
  memcpy(util.ekey, "sesame", 6);
  ASSERT_GE(Open(&util, &u), 0);
  EXPECT_EQ(u->ostr.encrypt_key[0], 0);  // the key is not kept on the handle
  Close(u);
}

}  // namespace qvoeopn_test
