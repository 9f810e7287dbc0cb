// Appends over real tables: the choice of the append variant, the append
// thread fed frames on a socket pair as a client's data connection (plain
// and run-length frames, the end frame, a connection that ends early,
// frames that do not fit, staging and force), the failures of the start
// request, replace mode, the loader's duplicate, the index threads against
// one thread, and the in-process entries with zero-width rows.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../sda/opentest.h"
#include "dacur.h"
#include "dalk.h"
#include "dauio.h"
#include "hscmp.h"
#include "hsnum.h"
#include "ixbld.h"
#include "qvappint.h"
#include "qvixh.h"
#include "qvmeth.h"
#include "qvtbl.h"
#include "qvyoekit.h"
#include "testkit.h"

namespace qvappend_test {

using opentest::Defs;

constexpr uint32_t kUnique = 0x241;  // unique hybrid index
constexpr uint32_t kPlain = 0x260;   // hybrid index with its global B-tree
constexpr int32_t kObslen = 32;      // A, B, C numbers and D 8 characters

struct IxDef {
  const char* name;
  uint32_t flags;
  int32_t col;
};

std::string Row(double a, double b = 0, double c = 0) {
  std::string r(kObslen, ' ');
  memcpy(&r[0], &a, 8);
  memcpy(&r[8], &b, 8);
  memcpy(&r[16], &c, 8);
  memcpy(&r[24], "row", 3);
  return r;
}
double Num(const std::string& r, int col) {
  double v;
  memcpy(&v, r.data() + (col - 1) * 8, 8);
  return v;
}
std::string Rows(int from, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += Row(from + i, (from + i) % 7, 1);
  return s;
}

// A frame of the append direction: the header in the server's byte order.
std::string Frame(int32_t cmpsize, int32_t force, const std::string& payload = "") {
  std::string f(8, '\0');
  memcpy(&f[0], &cmpsize, 4);
  memcpy(&f[4], &force, 4);
  return f + payload;
}
std::string Plain(const std::string& rows, int32_t force = 0) { return Frame(-(int32_t)rows.size(), force, rows); }

std::string BE32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = (char)((uint32_t)v >> (24 - 8 * i));
  return s;
}

class Append : public qvyoekit::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    if (HasFatalFailure()) return;
    QVDRECORD = 0;  // the server of one client
    yhe_ = qvyoekit::NewLib(g_, dir_.path());
  }
  void TearDown() override {
    QVDRECORD = 1;  // as the fixture set it: the release of the block keeps the process
    LibraryTest::TearDown();
  }

  void MakeTable(const char* name, const std::vector<IxDef>& ixs, int64_t segsize = 64) {
    DA_LIB* lp = yhe_->lib;
    DA_OPNSTR r = metatest::Request(name, DA_OMOUTPUT);
    r.idxsegsize = segsize;
    DA_FID* f = nullptr;
    ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0);
    Defs d({{"A", DA_NSNUM, 8}, {"B", DA_NSNUM, 8}, {"C", DA_NSNUM, 8}, {"D", DA_NSCHAR, 8}});
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    for (const IxDef& x : ixs) {
      std::string none;
      ASSERT_NO_FATAL_FAILURE(qvtest::BuildIndex(f, x.name, x.flags, x.col, none, 0));
    }
    ASSERT_EQ(f->head.mt.force(f, 4), 0);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  // The table opened for update as an open table of the connection, with
  // wire blocks of `wblk` rows and I/O buffers of `iorows` rows.
  QV_YOEHDL* Open(const char* name, int32_t wblk = 8, int32_t iorows = 8) {
    QV_YOEHDL* y = qvyoekit::NewTable(yhe_, name, name, 0x4, DA_OMUPDATE);
    y->dp.wirblkfac = wblk;
    y->dp.wirblksize = wblk * kObslen;
    y->rd.iobufsize = iorows * kObslen;
    y->wr.ixthreads = 1;
    y->ostr.mode = DA_OMUPDATE;
    hslinit(&y->wr.ixs);
    return y;
  }
  // Every row of an open table.
  std::vector<std::string> Read(DA_FID* f) { return qvtest::StoredRows(f); }
  std::string ReadAll(QV_YOEHDL* y) {
    std::string s;
    for (const std::string& r : Read(y->fid)) s += r;
    return s;
  }
  // The row holding the key of `probe` in index `name`, 0 when none; the
  // keys that wait for a flush are flushed first.
  hs_obsno_t Holder(QV_YOEHDL* y, const char* name, const std::string& probe) {
    int32_t splits = 0;
    EXPECT_EQ(qvflixs(y, 0x260, &splits), 0);
    for (QV_LIST* l = y->wr.ixs.next; l != &y->wr.ixs; l = l->next) {
      QV_IXHDL* ix = reinterpret_cast<QV_IXHDL*>(l);
      if (std::string(ix->name.name, (size_t)ix->name.len) != name) continue;
      hs_obsno_t found = 0;
      return ix->fp->fp.find(ix->fp, probe.data(), 0, &found) == (int32_t)0x80000523 ? found : 0;
    }
    ADD_FAILURE() << "no index " << name;
    return 0;
  }

  // Gives the table a new data connection: the client's end.
  testkit::Socket Connect(QV_YOEHDL* y) {
    testkit::Socket a, b;
    EXPECT_TRUE(testkit::SocketPair(&a, &b));
    y->dp.dpcon = a.release();
    return b;
  }
  // Request 35 for the table: its status.
  int32_t Start(QV_YOEHDL* y) {
    qvtest::Result r = qvtest::CallHandler(g_, qvoeast, 35, BE32(y->objid));
    if (r.rc == 0) {
      EXPECT_EQ(r.replies.size(), 1u);
    }
    return r.rc;
  }
  // Sends `bytes` (then closes the connection when `close`), waits for the
  // append thread and takes its marks as the status request does: dprc.
  int32_t Run(QV_YOEHDL* y, testkit::Socket& c, const std::string& bytes, bool close = false) {
    EXPECT_TRUE(c.Write(bytes));
    if (close) c.Close();
    qvcleardp(y, QV_DP_CLOSE);
    return y->dp.dprc;
  }
  // A whole append over the data connection: dprc.
  int32_t AppendWire(QV_YOEHDL* y, const std::string& frames) {
    testkit::Socket c = Connect(y);
    int32_t rc = Start(y);
    EXPECT_EQ(rc, 0);
    if (rc != 0) return rc;
    return Run(y, c, frames);
  }

  testkit::TempDir dir_;
};

// ------------------------------------------------------------ variant

TEST_F(Append, VariantChoice) {
  struct Case {
    int record;
    int32_t mode;
    int32_t lklev;
    bool dynamic;
    int32_t dupmode;
    int32_t numunique;
    int32_t numsorted;
    int32_t opnmode;
    std::vector<uint32_t> keyflags;  // the table's indexes, unique ones first
    qv_addvar_t want;
  };
  const std::vector<uint32_t> none, sorted = {kPlain}, unique = {kUnique}, two = {kPlain, kPlain};
  const std::vector<uint32_t> uniqueSorted = {kUnique, kPlain}, btree = {0x50}, mixed = {kPlain, 0x50};
  const std::vector<uint32_t> uniqueBtree = {kUnique, 0x50}, global = {0x120};
  const Case cases[] = {
      // record-level server: shared update appends on one thread; output
      // and member-locked update follow the other rules
      {1, DA_OMUPDATE, DA_LKSHARED, false, QV_DUPREJECT, 0, 0, 0, none, QV_ADDV_SAD},
      {1, DA_OMUPDATE, DA_LKMEMBER, false, QV_DUPREJECT, 0, 0, 0, none, QV_ADDV_PLLIB},
      {1, DA_OMOUTPUT, DA_LKSHARED, false, QV_DUPREJECT, 0, 0, 0, none, QV_ADDV_PLLIB},
      // dynamic sharing, not output
      {0, DA_OMUPDATE, DA_LKMEMBER, true, QV_DUPREJECT, 0, 0, 0, none, QV_ADDV_SAD},
      {0, DA_OMOUTPUT, DA_LKMEMBER, true, QV_DUPREJECT, 0, 0, 0, none, QV_ADDV_PLLIB},
      // replace with unique keys
      {0, DA_OMUPDATE, DA_LKMEMBER, false, QV_DUPREPLACE, 1, 1, 0, unique, QV_ADDV_PAD},
      // the loader: no unique index, or mode bit 0x80000
      {0, DA_OMUPDATE, DA_LKMEMBER, false, QV_DUPREJECT, 0, 2, 0, two, QV_ADDV_PLLIB},
      {0, DA_OMUPDATE, DA_LKMEMBER, false, QV_DUPREJECT, 1, 2, 0x80000, uniqueSorted, QV_ADDV_PLLIB},
      // not with 0x400, not in save mode
      {0, DA_OMUPDATE, DA_LKMEMBER, false, QV_DUPREJECT, 0, 0, 0x400, none, QV_ADDV_SAD},
      {0, DA_OMUPDATE, DA_LKMEMBER, false, QV_DUPSAVE, 0, 0, 0, none, QV_ADDV_SAD},
      // unique indexes: one thread unless more indexes are sorted than unique
      {0, DA_OMUPDATE, DA_LKMEMBER, false, QV_DUPREJECT, 1, 1, 0, unique, QV_ADDV_SAD},
      {0, DA_OMUPDATE, DA_LKMEMBER, false, QV_DUPREJECT, 1, 2, 0, uniqueSorted, QV_ADDV_PAD},
      {0, DA_OMUPDATE, DA_LKMEMBER, false, QV_DUPSAVE, 1, 3, 0x400, uniqueSorted, QV_ADDV_PAD},
      // an index that takes no sorted adds (a plain B-tree, a global-only
      // index) keeps the append off the loader and the deferred build
      {0, DA_OMUPDATE, DA_LKMEMBER, false, QV_DUPREJECT, 0, 0, 0, btree, QV_ADDV_SAD},
      {0, DA_OMUPDATE, DA_LKMEMBER, false, QV_DUPREJECT, 0, 1, 0, mixed, QV_ADDV_SAD},
      {0, DA_OMUPDATE, DA_LKMEMBER, false, QV_DUPREJECT, 0, 1, 0, global, QV_ADDV_PLLIB},
      {0, DA_OMUPDATE, DA_LKMEMBER, false, QV_DUPREJECT, 1, 1, 0x80000, uniqueBtree, QV_ADDV_SAD},
      {0, DA_OMUPDATE, DA_LKMEMBER, false, QV_DUPREJECT, 1, 2, 0, {kUnique, 0x120}, QV_ADDV_SAD},
      {0, DA_OMUPDATE, DA_LKMEMBER, false, QV_DUPREPLACE, 1, 1, 0, uniqueBtree, QV_ADDV_SAD},
  };
  int saved = QVDRECORD;
  int n = 0;
  for (const Case& c : cases) {
    DA_FID fid;
    memset(&fid, 0, sizeof fid);
    QV_YOEHDL y;
    memset(&y, 0, sizeof y);
    y.fid = &fid;
    hslinit(&y.wr.ixs);
    std::vector<DA_KEYSTR> keys(c.keyflags.size());
    std::vector<QV_IXHDL> ixs(c.keyflags.size());
    for (size_t i = 0; i < ixs.size(); ++i) {
      memset(&keys[i], 0, sizeof keys[i]);
      memset(&ixs[i], 0, sizeof ixs[i]);
      keys[i].keyflags = c.keyflags[i];
      ixs[i].kstr = &keys[i];
      hslinstail(&y.wr.ixs, &ixs[i].list);
    }
    QVDRECORD = c.record;
    y.ostr.mode = c.mode;
    y.ostr.lklev = c.lklev;
    if (c.dynamic) fid.fidflags |= DA_FIDF_DYNAMIC;
    y.wr.dupmode = c.dupmode;
    y.wr.numunique = c.numunique;
    y.wr.numsorted = c.numsorted;
    y.opnmode = c.opnmode;
    EXPECT_EQ(qvapp::Choose(&y, true), c.want) << "case " << n;
    ++n;
  }
  // In process only the later rules count.
  DA_FID fid;
  memset(&fid, 0, sizeof fid);
  fid.fidflags = DA_FIDF_DYNAMIC;
  QV_YOEHDL y;
  memset(&y, 0, sizeof y);
  y.fid = &fid;
  hslinit(&y.wr.ixs);
  QVDRECORD = 1;
  EXPECT_EQ(qvapp::Choose(&y, false), QV_ADDV_PLLIB);
  QVDRECORD = saved;
}

// ------------------------------------------------------------ the thread

TEST_F(Append, PlainAndCompressedFramesThenStatus) {
  MakeTable("T", {{"IA", kPlain, 1}});
  QV_YOEHDL* y = Open("T");
  y->dp.wircompfp = hsrcmp1;
  std::string first = Rows(1, 8), second = Rows(9, 5);
  std::vector<unsigned char> packed(second.size() * 2);
  int clen = hsrcmp1(0, packed.data(), (const unsigned char*)second.data(), (int)second.size(), (int)second.size());
  ASSERT_GT(clen, 0);
  std::string comp((const char*)packed.data(), (size_t)clen);
  EXPECT_EQ(AppendWire(y, Plain(first) + Frame(clen, 0, comp) + Frame(0, 0)), 0);
  EXPECT_EQ(y->fid->xoehdr->numobs, 13);
  EXPECT_EQ(ReadAll(y), first + second);
  EXPECT_EQ(Holder(y, "IA", Row(12)), 12);
  EXPECT_EQ(y->dp.dpcon, -1);  // the append used up its connection
  // The status request reports it.
  qvtest::Result st = qvtest::CallHandler(g_, qvoests, 14, BE32(y->objid));
  ASSERT_EQ(st.rc, 0);
  ASSERT_EQ(st.replies.size(), 1u);
}

TEST_F(Append, FrameHeaderIsNativeOrder) {
  std::string f = Frame(-64, 1);
  const unsigned char want[8] = {0xc0, 0xff, 0xff, 0xff, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(f, std::string((const char*)want, 8));
  QV_CMPHDR h;
  memcpy(&h, f.data(), 8);
  EXPECT_EQ(h.cmpsize, -64);
  EXPECT_EQ(h.force, 1);
}

// What each bad frame or early end leaves: dprc and the rows kept.
TEST_F(Append, FailureMatrix) {
  struct Case {
    const char* what;
    std::string frames;
    bool close;
    int32_t dprc;
    int64_t rows;
  };
  std::string bad = Frame(20, 0, std::string(19, 'a') + "\x19") + Frame(0, 0);  // escape cut short
  const Case cases[] = {
      {"end at once", Frame(0, 0), false, 0, 0},
      // wire blocks of 8 rows are written as they come; the staged ones
      // of a 16-row buffer are dropped when the client goes
      {"closed early", Plain(Rows(1, 8)) + Plain(Rows(9, 3)), true, (int32_t)0x80000333, 0},
      {"bad compression", bad, false, (int32_t)0x80000334, 0},
      {"too long", Frame(-(9 * kObslen), 0) + Frame(0, 0), false, (int32_t)0x80000220, 0},
      {"INT32_MIN", Frame(INT32_MIN, 0) + Frame(0, 0), false, (int32_t)0x80000220, 0},
      {"partial row", Frame(-(kObslen + 5), 0, Row(1) + "12345") + Frame(0, 0), false, 0, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "T" + std::to_string(n++);
    MakeTable(name.c_str(), {{"IA", kPlain, 1}});
    QV_YOEHDL* y = Open(name.c_str(), 8, 16);
    y->opnmode |= QV_OPNM_NOSORTED;  // one thread, rows staged
    y->dp.wircompfp = hsrcmp1;
    testkit::Socket s = Connect(y);
    ASSERT_EQ(Start(y), 0) << c.what;
    EXPECT_EQ(Run(y, s, c.frames, c.close), c.dprc) << c.what;
    EXPECT_EQ(y->fid->xoehdr->numobs, c.rows) << c.what;
  }
}

TEST_F(Append, ClosedEarlyKeepsWrittenBatchesIndexed) {
  MakeTable("T", {{"IA", kPlain, 1}});
  QV_YOEHDL* y = Open("T", 8, 8);
  y->opnmode |= QV_OPNM_NOSORTED;
  testkit::Socket s = Connect(y);
  ASSERT_EQ(Start(y), 0);
  EXPECT_EQ(Run(y, s, Plain(Rows(1, 8)) + Plain(Rows(9, 8)), true), (int32_t)0x80000333);
  EXPECT_EQ(y->fid->xoehdr->numobs, 16);
  EXPECT_EQ(Holder(y, "IA", Row(16)), 16);
}

TEST_F(Append, StartRefusals) {
  MakeTable("T", {});
  QV_YOEHDL* y = Open("T");
  // No data connection.
  EXPECT_EQ(Start(y), (int32_t)0x80000348);
  // Read right only.
  y->perms = 0x01;
  testkit::Socket s = Connect(y);
  EXPECT_EQ(Start(y), (int32_t)0x80000323);
  y->perms = 15;
  // One append, then a second start without a new connection.
  ASSERT_EQ(Start(y), 0);
  EXPECT_EQ(Run(y, s, Plain(Rows(1, 2)) + Frame(0, 0)), 0);
  EXPECT_EQ(Start(y), (int32_t)0x80000348);
  // A table marked for repair.
  y->flags |= 0x20;
  y->auxrc = 7;
  testkit::Socket s2 = Connect(y);
  EXPECT_EQ(Start(y), (int32_t)0x80000345);
  // The text names the table.
  EXPECT_EQ(qvtest::CallHandler(g_, qvoeast, 35, BE32(y->objid)).err.rfind("Table " +
                std::string(y->memname.name, (size_t)y->memname.len) + ": The table has damaged indexes", 0),
            0u);
  y->flags &= ~0x20;
  // An unknown id.
  qvtest::Result r = qvtest::CallHandler(g_, qvoeast, 35, BE32(9999));
  EXPECT_EQ(r.rc, (int32_t)0x8000032c);
}

TEST_F(Append, ZeroWidthTableRefusesTheWire) {
  DA_OPNSTR r = metatest::Request("Z", DA_OMOUTPUT);
  DA_FID* f = nullptr;
  ASSERT_EQ(yhe_->lib->mt.openfid(yhe_->lib, &r, &f), 0);
  ASSERT_EQ(f->head.mt.force(f, 4), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  QV_YOEHDL* y = Open("Z");
  ASSERT_EQ(y->fid->xoehdr->obslen, 0);
  testkit::Socket s = Connect(y);
  EXPECT_EQ(Start(y), (int32_t)0x80000220);
  // In process: n rows raise the count by n, none leave it.
  ASSERT_EQ(qvappendstart(y), 0);
  EXPECT_EQ(qvappendrows(y, nullptr, 5), 0);
  EXPECT_EQ(qvappendrows(y, nullptr, 2), 0);
  EXPECT_EQ(qvappendterm(y, 1), 0);
  EXPECT_EQ(y->fid->xoehdr->numobs, 7);
  ASSERT_EQ(qvappendstart(y), 0);
  EXPECT_EQ(qvappendterm(y, 1), 0);
  EXPECT_EQ(y->fid->xoehdr->numobs, 7);
  EXPECT_EQ(qvappendterm(y, 1), 0);  // none running
}

struct FailIocb {
  static inline DA_FIDMT saved = {};
  static hs_int32_t Getiocb(DA_FID*, da_flags_t, DA_IOCB** c) {
    *c = nullptr;
    return (hs_int32_t)0x80000599;
  }
};

TEST_F(Append, SetupFailureIsAThreadFault) {
  MakeTable("T", {{"UA", kUnique, 1}, {"IB", kPlain, 2}});
  QV_YOEHDL* y = Open("T");
  y->opnmode |= QV_OPNM_NOSORTED;  // not the loader
  FailIocb::saved = y->fid->head.mt;
  y->fid->head.mt.getiocb = FailIocb::Getiocb;
  testkit::Socket s = Connect(y);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_EQ(Start(y), 0);
  int32_t rc = Run(y, s, "");
  std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  y->fid->head.mt = FailIocb::saved;
  EXPECT_EQ(rc, (int32_t)0x800003a3);
  EXPECT_NE(out.find("AddExit(2037): Thread fault: Member=T"), std::string::npos) << out;
  EXPECT_EQ(y->dp.dpcon, -1);
}

// The table's force, counting the header forces of the append thread.
struct SeeForce {
  static inline DA_FIDMT saved = {};
  static inline sem_t forced;
  static hs_int32_t Force(DA_FID* f, da_flags_t flags) {
    hs_int32_t rc = saved.force(f, flags);
    if (flags == 0) sem_post(&forced);
    return rc;
  }
};

TEST_F(Append, ForceMakesStagedRowsVisible) {
  MakeTable("T", {});
  QV_YOEHDL* y = Open("T", 4, 16);  // wire blocks of 4 rows, buffers of 16
  y->opnmode |= QV_OPNM_NOSORTED;   // one thread, not the loader
  ASSERT_EQ(sem_init(&SeeForce::forced, 0, 0), 0);
  SeeForce::saved = y->fid->head.mt;
  y->fid->head.mt.force = SeeForce::Force;
  testkit::Socket s = Connect(y);
  ASSERT_EQ(Start(y), 0);
  ASSERT_TRUE(s.Write(Plain(Rows(1, 4)) + Plain(Rows(5, 2), 1)));
  // Once the forced frame is through, the staged rows and the header reach
  // a second open while the thread waits for the next frame.
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += 120;
  ASSERT_EQ(sem_timedwait(&SeeForce::forced, &until), 0);
  DA_OPNSTR r = metatest::Request("T", DA_OMINPUT);
  DA_FID* f = nullptr;
  ASSERT_EQ(yhe_->lib->mt.openfid(yhe_->lib, &r, &f), 0);
  EXPECT_EQ(f->xoehdr->numobs, 6);
  EXPECT_EQ(Read(f).size(), 6u);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  EXPECT_EQ(Run(y, s, Plain(Rows(7, 1)) + Frame(0, 0)), 0);
  y->fid->head.mt.force = SeeForce::saved.force;
  sem_destroy(&SeeForce::forced);
  EXPECT_EQ(ReadAll(y), Rows(1, 7));
}

TEST_F(Append, ReplaceModeReplacesInPlace) {
  MakeTable("T", {{"UA", kUnique, 1}, {"IB", kPlain, 2}}, 4);
  QV_YOEHDL* y = Open("T");
  y->wr.dupmode = QV_DUPREPLACE;
  ASSERT_EQ(AppendWire(y, Plain(Rows(1, 6)) + Frame(0, 0)), 0);
  ASSERT_EQ(y->fid->xoehdr->numobs, 6);
  // Row 3's key comes again with new values; row 7 is new.
  std::string again = Row(3, 99, 2) + Row(7, 5, 2);
  testkit::Socket s = Connect(y);
  ASSERT_EQ(Start(y), 0);
  EXPECT_EQ(Run(y, s, Plain(again) + Frame(0, 0)), 0);
  std::vector<std::string> rows = Read(y->fid);
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(Num(rows[2], 2), 99);
  EXPECT_EQ(Num(rows[6], 1), 7);
  EXPECT_EQ(Holder(y, "UA", Row(7)), 7);
  EXPECT_EQ(Holder(y, "IB", Row(0, 99)), 3);
}

// Reject and save modes drop a row whose unique key is present (in the
// same batch or an earlier one); save mode keeps it in a rejects table.
TEST_F(Append, RejectAndSaveModesDropDuplicates) {
  for (int32_t mode : {QV_DUPREJECT, QV_DUPSAVE}) {
    const char* name = mode == QV_DUPSAVE ? "S" : "R";
    MakeTable(name, {{"UA", kUnique, 1}, {"IB", kPlain, 2}});
    QV_YOEHDL* y = Open(name);
    y->opnmode |= QV_OPNM_NOSORTED;
    y->wr.dupmode = mode;
    std::string rows = Rows(1, 5) + Row(2) + Rows(6, 2);
    ASSERT_EQ(AppendWire(y, Plain(rows) + Plain(Row(7) + Rows(8, 1)) + Frame(0, 0)), 0) << name;
    EXPECT_EQ(ReadAll(y), Rows(1, 8)) << name;
    EXPECT_EQ(y->wr.numskip, 2) << name;
    EXPECT_EQ(std::string(y->wr.uniqind.name, (size_t)y->wr.uniqind.len), "UA") << name;
    EXPECT_EQ(y->wr.dupds != nullptr, mode == QV_DUPSAVE) << name;
  }
}

TEST_F(Append, LoaderDuplicateLeavesStartingRows) {
  MakeTable("T", {{"UA", kUnique, 1}});
  QV_YOEHDL* y = Open("T");
  y->opnmode |= 0x80000;  // the loader although the index is unique
  ASSERT_EQ(AppendWire(y, Plain(Rows(1, 4)) + Frame(0, 0)), 0);
  ASSERT_EQ(y->fid->xoehdr->numobs, 4);
  testkit::Socket s = Connect(y);
  ASSERT_EQ(Start(y), 0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int32_t rc = Run(y, s, Plain(Rows(5, 3) + Row(2)) + Frame(0, 0));
  std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, (int32_t)0x80000523);
  EXPECT_EQ(y->fid->xoehdr->numobs, 4);
  EXPECT_EQ(ReadAll(y), Rows(1, 4));
  EXPECT_NE(out.find("FinishPllib: append aborted: Member=T"), std::string::npos) << out;
}

// A duplicate in the loader cuts the unique index back with the table, a
// global-only one (key flags 0x21) as a hybrid one: the keys of the rows
// cut go, the rows kept keep theirs, and the same rows appended again are
// taken.
TEST_F(Append, LoaderDuplicateCutsTheUniqueIndexBack) {
  for (uint32_t flags : {kUnique, 0x21u}) {
    SCOPED_TRACE(flags);
    const char* name = flags == kUnique ? "H" : "G";
    MakeTable(name, {{"UA", flags, 1}});
    QV_YOEHDL* y = Open(name);
    y->opnmode |= 0x80000;  // the loader although the index is unique
    ASSERT_EQ(AppendWire(y, Plain(Rows(1, 4)) + Frame(0, 0)), 0);
    testkit::Socket s = Connect(y);
    ASSERT_EQ(Start(y), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int32_t rc = Run(y, s, Plain(Rows(5, 3) + Row(2)) + Frame(0, 0));
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, (int32_t)0x80000523);
    EXPECT_EQ(y->fid->xoehdr->numobs, 4);
    EXPECT_EQ(out.find("Error truncating index"), std::string::npos) << out;
    EXPECT_EQ(Holder(y, "UA", Row(6)), 0);
    EXPECT_EQ(Holder(y, "UA", Row(3)), 3);
    ASSERT_EQ(AppendWire(y, Plain(Rows(5, 3)) + Frame(0, 0)), 0);
    EXPECT_EQ(y->fid->xoehdr->numobs, 7);
    EXPECT_EQ(Holder(y, "UA", Row(6)), 6);
  }
}

// The same rows through each variant and with one or four index threads
// give the same table and the same index answers.
TEST_F(Append, VariantsAndIndexThreadsAgree) {
  std::string rows = Rows(1, 40);
  std::string frames;
  for (int i = 0; i < 5; ++i) frames += Plain(rows.substr((size_t)i * 8 * kObslen, 8 * kObslen));
  frames += Frame(0, 0);
  struct Way {
    const char* name;
    int32_t opnmode;
    int32_t ixthreads;
  };
  const Way ways[] = {{"S1", QV_OPNM_NOSORTED, 1}, {"S4", QV_OPNM_NOSORTED, 4}, {"L1", 0x80000, 1}, {"P4", 0, 4}};
  for (const Way& w : ways) {
    MakeTable(w.name, {{"UA", kUnique, 1}, {"IB", kPlain, 2}, {"IC", kPlain, 3}}, 16);
    QV_YOEHDL* y = Open(w.name);
    y->opnmode |= w.opnmode;
    y->wr.ixthreads = w.ixthreads;
    ASSERT_EQ(AppendWire(y, frames), 0) << w.name;
    EXPECT_EQ(ReadAll(y), rows) << w.name;
    for (int k = 1; k <= 40; k += 13) {
      EXPECT_EQ(Holder(y, "UA", Row(k)), k) << w.name;
      EXPECT_NE(Holder(y, "IB", Row(0, k % 7)), 0) << w.name;
    }
    EXPECT_EQ(Holder(y, "IC", Row(0, 0, 2)), 0) << w.name;
  }
}

// A plain segmented B-tree takes no sorted adds: a table that has one
// appends row by row, beside a hybrid index, and both answer for the rows.
TEST_F(Append, PlainBtreeIndexTakesTheRowByRowWay) {
  MakeTable("T", {{"BA", 0x50, 1}, {"IB", kPlain, 2}});
  QV_YOEHDL* y = Open("T");
  std::string rows = Rows(1, 30);
  std::string frames;
  for (size_t at = 0; at < rows.size(); at += 8 * kObslen) frames += Plain(rows.substr(at, 8 * kObslen));
  ASSERT_EQ(AppendWire(y, frames + Frame(0, 0)), 0);
  EXPECT_EQ(ReadAll(y), rows);
  EXPECT_NE(Holder(y, "IB", Row(0, 3)), 0);
  EXPECT_EQ(qvfryoe(y, QV_DISP_KEEPHANDLE), 0);
  qvfryoe(y, 0);
  DA_OPNSTR r = metatest::Request("T", DA_OMINPUT);
  DA_FID* f = nullptr;
  ASSERT_EQ(yhe_->lib->mt.openfid(yhe_->lib, &r, &f), 0);
  for (int k = 1; k <= 30; k += 7) {
    std::string a = Row(k).substr(0, 8), b = Row(k % 7).substr(0, 8);
    hscsdbl(&a[0], 8);  // keys in their sortable form
    hscsdbl(&b[0], 8);
    EXPECT_EQ(qvtest::IndexLookup(f, "BA", a), std::set<hs_obsno_t>{k}) << k;
    EXPECT_EQ(qvtest::IndexLookup(f, "IB", b).count(k), 1u) << k;
  }
  ASSERT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(Append, InProcessSingleThread) {
  MakeTable("T", {{"UA", kUnique, 1}});
  QV_YOEHDL* y = Open("T");
  y->opnmode |= QV_OPNM_NOSORTED;
  ASSERT_EQ(qvappendstart(y), 0);
  std::string rows = Rows(1, 20);  // more than one buffer
  EXPECT_EQ(qvappendrows(y, (unsigned char*)&rows[0], 20), 0);
  EXPECT_EQ(qvappendrows(y, nullptr, 0), 0);  // forces the header
  EXPECT_EQ(qvappendterm(y, 1), 0);
  EXPECT_EQ(y->appctx, nullptr);
  EXPECT_EQ(ReadAll(y), Rows(1, 20));
  EXPECT_EQ(Holder(y, "UA", Row(17)), 17);
}

}  // namespace qvappend_test

namespace qvappend_test {

struct FailAdd {
  static inline IX_FILEFP_T saved = {};
  static inline std::atomic<int> calls{0};
  static hs_int32_t Add(IX_FILE_T* f, const void* rows, hs_obsno_t first, int32_t* n) {
    if (++calls == 2) return (hs_int32_t)0x80000599;
    return saved.add(f, rows, first, n);
  }
  static hs_int32_t Flush(IX_FILE_T* f, int32_t sel) {
    if (++calls == 2) return (hs_int32_t)0x80000599;
    return saved.flush(f, sel);
  }
};

// An index that fails in the second batch stops the pool and the append:
// both batches stay written, the table is marked for repair, and the other
// index threads are joined before the indexes are flushed.
TEST_F(Append, IndexFailureStopsThePool) {
  MakeTable("T", {{"UA", kUnique, 1}, {"IB", kPlain, 2}, {"IC", kPlain, 3}});
  QV_YOEHDL* y = Open("T");
  y->opnmode |= QV_OPNM_NOSORTED;
  y->wr.ixthreads = 4;
  ASSERT_EQ(qvopixs(y), 0);
  QV_IXHDL* ic = reinterpret_cast<QV_IXHDL*>(y->wr.ixs.prev);
  ASSERT_EQ(std::string(ic->name.name, (size_t)ic->name.len), "IC");
  FailAdd::saved = ic->fp->fp;
  FailAdd::calls = 0;
  ic->fp->fp.add = FailAdd::Add;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int32_t rc = AppendWire(y, Plain(Rows(1, 8)) + Plain(Rows(9, 8)) + Plain(Rows(17, 8)) + Frame(0, 0));
  std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, (int32_t)0x80000599);
  EXPECT_EQ(y->fid->xoehdr->numobs, 16);
  EXPECT_EQ(y->wr.addrepair, 1);
  EXPECT_NE(out.find("Index append failed: Member=T"), std::string::npos) << out;
  EXPECT_EQ(Holder(y, "UA", Row(16)), 16);
  // The status request moves the mark into the table: further appends are
  // refused.
  qvtest::Result st = qvtest::CallHandler(g_, qvoests, 14, BE32(y->objid));
  EXPECT_EQ(st.rc, 0);
  EXPECT_TRUE(y->flags & 0x20);
  testkit::Socket s = Connect(y);
  EXPECT_EQ(Start(y), (int32_t)0x80000345);
  ic->fp->fp = FailAdd::saved;
}

}  // namespace qvappend_test

namespace qvappend_test {

// An index that failed to take the rows of a load keeps none of the trust
// of a finished index: closing the table leaves it marked damaged (the
// rows stay), so that a later open refuses reads through it until a
// repair, while the other indexes are finished as usual.
TEST_F(Append, FailedIndexIsLeftDamagedAtClose) {
  struct Case {
    const char* table;
    bool flush;  // the flush fails, else the add
  };
  for (const Case& c : {Case{"TADD", false}, Case{"TFLUSH", true}}) {
    SCOPED_TRACE(c.table);
    MakeTable(c.table, {{"UA", kUnique, 1}, {"IB", kPlain, 2}, {"IC", kPlain, 3}}, 8);
    QV_YOEHDL* y = Open(c.table);
    y->opnmode |= QV_OPNM_NOSORTED;
    y->wr.ixthreads = 1;
    ASSERT_EQ(qvopixs(y), 0);
    QV_IXHDL* ic = reinterpret_cast<QV_IXHDL*>(y->wr.ixs.prev);
    ASSERT_EQ(std::string(ic->name.name, (size_t)ic->name.len), "IC");
    FailAdd::saved = ic->fp->fp;
    FailAdd::calls = 0;
    if (c.flush)
      ic->fp->fp.flush = FailAdd::Flush;
    else
      ic->fp->fp.add = FailAdd::Add;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int32_t rc = AppendWire(y, Plain(Rows(1, 8)) + Plain(Rows(9, 8)) + Plain(Rows(17, 8)) + Frame(0, 0));
    EXPECT_EQ(rc, (int32_t)0x80000599);
    EXPECT_EQ(y->wr.addrepair, 1);
    EXPECT_EQ(qvfrixs(y, 0), 0);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ic = nullptr;  // freed with the handles
    EXPECT_EQ(y->fid->head.mt.closefid(y->fid), 0);
    y->fid = nullptr;
    DA_OPNSTR r = metatest::Request(c.table, DA_OMINPUT);
    DA_FID* f = nullptr;
    ASSERT_EQ(yhe_->lib->mt.openfid(yhe_->lib, &r, &f), 0);
    EXPECT_EQ(f->xoehdr->numobs, 16);
    for (const char* name : {"UA", "IB", "IC"}) {
      U_SNAME n = qvyoekit::Name(name);
      DA_KEYSTR* k = nullptr;
      ASSERT_EQ(f->head.mt.queryicb(f, &n, &k), 0) << name;
      EXPECT_EQ((k->keystat.flags & DA_KS_UNTRUSTED) != 0, std::string(name) == "IC") << name;
    }
    EXPECT_EQ(f->head.mt.closefid(f), 0);
  }
}

}  // namespace qvappend_test

namespace qvappend_test {

struct FailSort {
  static inline IX_FILEFP_T saved = {};
  static hs_int32_t Srtadd(IX_SORTCRE*, const void*, hs_obsno_t, int32_t) { return (hs_int32_t)0x80000598; }
};

// A loader failure other than a duplicate key: the table is cut back to
// its rows at the start, so that no row stays that the indexes lack, and
// the failure is the append's status.
TEST_F(Append, LoaderFailureCutsTheTableBack) {
  MakeTable("T", {{"IB", kPlain, 2}});
  QV_YOEHDL* y = Open("T");
  ASSERT_EQ(AppendWire(y, Plain(Rows(1, 3)) + Frame(0, 0)), 0);
  ASSERT_EQ(y->fid->xoehdr->numobs, 3);
  QV_IXHDL* ib = reinterpret_cast<QV_IXHDL*>(y->wr.ixs.next);
  FailSort::saved = ib->fp->fp;
  ib->fp->fp.srtadd = FailSort::Srtadd;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int32_t rc = AppendWire(y, Plain(Rows(4, 8)) + Plain(Rows(12, 8)) + Frame(0, 0));
  std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  ib->fp->fp = FailSort::saved;
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, (int32_t)0x80000523);
  EXPECT_EQ(y->fid->xoehdr->numobs, 3);
  EXPECT_EQ(ReadAll(y), Rows(1, 3));
  EXPECT_EQ(y->wr.addrepair, 0);
  EXPECT_NE(out.find("qvoepla: plstop failed: Member=T"), std::string::npos) << out;
}

// Writes that would grow a table's data file fail as on a full file
// system, while the object lives.
struct FullData {
  static ssize_t Pwrite(int fd, const void* b, size_t n, off_t o) {
    char link[64], path[512];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t len = readlink(link, path, sizeof path - 1);
    path[len > 0 ? len : 0] = '\0';
    struct stat sb;
    if (strstr(path, ".dpf.") && fstat(fd, &sb) == 0 && o + (off_t)n > sb.st_size) {
      errno = ENOSPC;
      return -1;
    }
    return pwrite(fd, b, n, o);
  }
  FullData() { _UIODT.xxpwrite = Pwrite; }
  ~FullData() { datrace(0); }
};

// A loader that fails while the client is still sending stops the read of
// the data connection: the append's status is the loader's failure (the
// file system is full), which says why, not the stopped read's 0x80000333.
TEST_F(Append, LoaderFailureMidLoadIsTheStatus) {
  MakeTable("T", {{"IB", kPlain, 2}});
  QV_YOEHDL* y = Open("T", 512, 512);
  testkit::Socket c = Connect(y);
  ASSERT_EQ(Start(y), 0);
  // More rows than the loader's buffers hold (a megabyte), and no end
  // frame: the append waits for more while the loader fails.  The writer
  // ends when the append closes the connection.
  std::string frames;
  for (int k = 0; k < 80; ++k) frames += Plain(Rows(1 + 512 * k, 512));
  bool stopped = false;
  std::string out;
  {
    FullData full;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::thread writer([&] { c.Write(frames); });
    for (int waited = 0; waited < 10000 && !qvapp::Interrupted(y); waited += 10) usleep(10000);
    stopped = qvapp::Interrupted(y);
    qvcleardp(y, QV_DP_CLOSE);
    writer.join();
    out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  }
  EXPECT_TRUE(stopped) << out;
  EXPECT_EQ(y->dp.dprc, (int32_t)0x80000229) << out;
  EXPECT_EQ(y->fid->xoehdr->numobs, 0);
}

}  // namespace qvappend_test

namespace qvappend_test {

struct FailForce {
  static hs_int32_t Force(DA_FID*, da_flags_t) { return (hs_int32_t)0x80000597; }
};

// An in-process block of no rows only forces the header; a failed force is
// a failed write (status, repair mark, later blocks refused), never a
// batch of no rows.
TEST_F(Append, InProcessFailedForceIsAFailure) {
  MakeTable("T", {});
  QV_YOEHDL* y = Open("T");
  y->opnmode |= QV_OPNM_NOSORTED;
  ASSERT_EQ(qvappendstart(y), 0);
  std::string rows = Rows(1, 3);
  EXPECT_EQ(qvappendrows(y, (unsigned char*)&rows[0], 3), 0);
  DA_FIDMT saved = y->fid->head.mt;
  y->fid->head.mt.force = FailForce::Force;
  EXPECT_EQ(qvappendrows(y, nullptr, 0), (int32_t)0x80000597);
  y->fid->head.mt = saved;
  EXPECT_EQ(y->dp.dprc, (int32_t)0x80000597);
  EXPECT_EQ(qvappendrows(y, (unsigned char*)&rows[0], 3), (int32_t)0x80000597);
  EXPECT_EQ(qvappendterm(y, 1), 0);
  EXPECT_TRUE(y->flags & 0x20);  // the repair mark moved into the table
  EXPECT_EQ(y->fid->xoehdr->numobs, 3);
}

}  // namespace qvappend_test

namespace qvappend_test {

// An in-process append still running when the table is released is ended
// there, its rows kept.
TEST_F(Append, InProcessLeftRunningEndsAtRelease) {
  MakeTable("T", {{"UA", kUnique, 1}});
  QV_YOEHDL* y = Open("T");
  y->opnmode |= QV_OPNM_NOSORTED;
  ASSERT_EQ(qvappendstart(y), 0);
  EXPECT_TRUE(y->flags & 0x80000);
  std::string rows = Rows(1, 3);
  EXPECT_EQ(qvappendrows(y, (unsigned char*)&rows[0], 3), 0);
  EXPECT_EQ(qvfryoe(y, QV_DISP_KEEPHANDLE), 0);
  EXPECT_EQ(y->appctx, nullptr);
  qvfryoe(y, 0);
  DA_OPNSTR r = metatest::Request("T", DA_OMINPUT);
  DA_FID* f = nullptr;
  ASSERT_EQ(yhe_->lib->mt.openfid(yhe_->lib, &r, &f), 0);
  EXPECT_EQ(Read(f).size(), 3u);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
}

}  // namespace qvappend_test
