// The repair request over real storage, its handler called with the request
// body on a socket pair: the first reply (code, count of indexes that need
// attention) and one reply per such index with its outcome, messages and
// name; what the repair leaves on disk; the refusals before the first
// reply.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../sda/opentest.h"
#include "acl.h"
#include "dacur.h"
#include "daidx.h"
#include "dalk.h"
#include "hsnum.h"
#include "ixbld.h"
#include "qvlib.h"
#include "qvmemreq.h"
#include "qvmeth.h"
#include "qvtbl.h"
#include "qvtest.h"
#include "qvyoekit.h"
#include "testkit.h"
#include "tkwhere.h"
#include "tkwire.h"
#include "wh.h"

namespace qvrepair_test {

using opentest::Defs;
using qvtest::Result;

constexpr uint32_t kHybrid = 0x260;  // hybrid index with its global B-tree (sorted adds)
constexpr uint32_t kUnique = 0x241;  // unique hybrid index
constexpr uint32_t kSegBt = 0x50;    // segmented B-tree (no sorted adds)
constexpr int32_t kStop = (int32_t)0x80000229;

std::string BE32(int32_t v) {
  std::string s;
  testkit::PutBE32(&s, v);
  return s;
}
std::string Pad(const std::string& s, size_t n) { return s + std::string(n - s.size(), ' '); }

// The test's replacements of table operations, installed by the open hook
// (state flags are found by storage's check at open, so a test gives them
// through the answers of the key description).
std::vector<std::string> gUnreadable;  // indexes whose description cannot be read
int32_t gDropRc = 0;                   // the drop's answer when not 0
int32_t gVersion = 0;                  // the member's format version when not 0
std::vector<std::pair<std::string, uint32_t>> gFlags;  // state flags an index's statistics report
decltype(DA_FIDMT::queryicb) gQuery = nullptr;
decltype(DA_FIDMT::dropidx) gDrop = nullptr;

bool Unreadable(const U_SNAME* n) {
  for (const std::string& s : gUnreadable)
    if ((size_t)n->len == s.size() && memcmp(n->name, s.data(), s.size()) == 0) return true;
  return false;
}
hs_int32_t Query(DA_FID* f, U_SNAME* n, DA_KEYSTR** k) {
  if (Unreadable(n)) return (int32_t)0x80000232;
  int32_t rc = gQuery(f, n, k);
  for (const auto& fl : gFlags)
    if (rc == 0 && (size_t)n->len == fl.first.size() && memcmp(n->name, fl.first.data(), fl.first.size()) == 0)
      (*k)->keystat.flags |= fl.second;
  if (rc == 0 && gVersion != 0 && gVersion < 512) (*k)->keyflags |= 0x8;  // a first-version bitmap index
  return rc;
}
hs_int32_t Drop(DA_FID* f, U_SNAME* n, da_flags_t fl) { return gDropRc != 0 ? gDropRc : gDrop(f, n, fl); }
void Hook(DA_FID* f, int32_t* version) {
  if (gVersion != 0) *version = gVersion;
  gQuery = f->head.mt.queryicb;
  gDrop = f->head.mt.dropidx;
  f->head.mt.queryicb = Query;
  f->head.mt.dropidx = Drop;
}

// One reply 58, decoded.
struct IndexReply {
  int32_t code, rclass, len;
  std::string msg, name;
};
IndexReply Decode(const testkit::Reply& r) {
  IndexReply o{r.hdr.rcode, r.hdr.rclass, r.hdr.len, "", ""};
  if (r.body.size() < 36) return o;
  int32_t m = testkit::GetBE32(r.body, 0);
  if (m < 0 || (size_t)m + 36 != r.body.size()) return o;
  o.msg = r.body.substr(4, (size_t)m);
  o.name = r.body.substr(4 + (size_t)m, 32);
  return o;
}

class Repair : public qvyoekit::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(acginit(0), 0);
    memcpy(g_->user, "TESTER", 7);
    g_->maxwhthreads = 2;
    yhe_ = qvyoekit::NewLib(g_, dir_.path());
    gUnreadable.clear();
    gFlags.clear();
    gDropRc = 0;
    gVersion = 0;
    qvfix_hook = Hook;
  }
  void TearDown() override {
    qvfix_hook = nullptr;
    LibraryTest::TearDown();
  }
  DA_LIB* lib() { return yhe_->lib; }
  testkit::TempDir dir_;
  int32_t values_ = 0;  // A = i % values_ + 1 when not 0, else A = i

  // Table T of `rows` rows (A = 1..rows numeric, B characters) owned by
  // `owner`, with each index (name, key flags, rows it holds) on A.
  struct Ix {
    std::string name;
    uint32_t flags;
    int32_t rows;
    int32_t counted = -1;  // the row count its create's finish is given, when not rows
  };
  void Table(int32_t rows, const std::vector<Ix>& ixs, const char* owner = "TESTER", bool columns = true) {
    DA_OPNSTR r = metatest::Request("T", DA_OMOUTPUT);
    r.idxsegsize = 64;
    PSTOKEN t;
    acupncr(Pad(owner, 8).c_str(), "STAFF   ", &t);
    memcpy(r.owner_token, t.tok, DA_TOKENLEN);
    DA_FID* f = nullptr;
    ASSERT_EQ(lib()->mt.openfid(lib(), &r, &f), 0);
    std::string buf;
    if (columns) {
      Defs d({{"A", DA_NSNUM, 8}, {"B", DA_NSCHAR, 8}});
      ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
      for (int i = 1; i <= rows; ++i) {
        double v = values_ > 0 ? i % values_ + 1 : i;
        buf.append(reinterpret_cast<const char*>(&v), 8);
        buf += "row     ";
      }
      if (rows > 0) {
        ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &buf[0], (int32_t)buf.size(), rows));
      }
    }
    for (const Ix& ix : ixs) {
      ASSERT_NO_FATAL_FAILURE(qvtest::BuildIndex(f, ix.name, ix.flags, 1, buf, ix.rows, ix.counted));
    }
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  // Opens T in utility mode for `fn`, then closes it.
  template <typename Fn>
  void Utility(Fn fn) {
    DA_OPNSTR r = metatest::Request("T", DA_OMUTIL);
    DA_FID* f = nullptr;
    ASSERT_EQ(lib()->mt.openfid(lib(), &r, &f), 0);
    fn(f);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  void MarkDamaged() {
    Utility([](DA_FID* f) {
      f->xoehdr->flags |= 0x8;
      EXPECT_EQ(f->head.mt.force(f, 1), 0);
    });
  }
  // Stores a final status in the statistics of index `ix`.
  void SetFinal(const std::string& ix, int32_t finstat) {
    Utility([&](DA_FID* f) {
      U_SNAME n = qvyoekit::Name(ix.c_str());
      DA_KEYSTR* k = nullptr;
      ASSERT_EQ(f->head.mt.queryicb(f, &n, &k), 0);
      DA_KEYSTAT ks = k->keystat;
      ks.finstat = finstat;
      EXPECT_EQ(f->head.mt.setkeystat(f, &n, &ks), 0);
    });
  }
  // Header flags, row count, and per index (name, highobs, numvals, flags).
  struct Index {
    std::string name;
    int64_t highobs, numvals;
    uint32_t flags;
  };
  uint32_t HeaderFlags() {
    uint32_t fl = 0;
    Utility([&](DA_FID* f) { fl = f->xoehdr->flags; });
    return fl;
  }
  std::vector<Index> Indexes() {
    std::vector<Index> out;
    Utility([&](DA_FID* f) {
      for (int32_t i = 0; i < f->xoehdr->nindexes; ++i) {
        U_SNAME n = f->allindexes[i];
        DA_KEYSTR* k = nullptr;
        ASSERT_EQ(f->head.mt.queryicb(f, &n, &k), 0);
        out.push_back({std::string(n.name, (size_t)n.len), k->keystat.highobs, k->keystat.numvals,
                       (uint32_t)k->keystat.flags});
      }
    });
    return out;
  }

  Result Fix(const std::string& mem = "T", int32_t libid = -1) {
    double mdate = 1.0e9;
    int64_t bits;
    memcpy(&bits, &mdate, 8);
    std::string date = BE32((int32_t)(bits >> 32)) + BE32((int32_t)bits);
    return qvtest::CallHandler(g_, qvoefix, 50,
                               BE32(libid < 0 ? yhe_->objid : libid) + Pad(mem, 32) + Pad("DATA", 8) + date);
  }
  // What a repair answered: the first reply's code, class and count, and
  // the per-index replies.
  struct Walk {
    int32_t code = -1, rclass = -1, n = -1;
    std::vector<IndexReply> per;
  };
  void FixInto(Walk* w) {
    Result r = Fix();
    ASSERT_EQ(r.rc, 0) << r.err;
    ASSERT_GE(r.replies.size(), 1u);
    const testkit::Reply& f = r.replies[0];
    EXPECT_EQ(f.hdr.id, 57);
    EXPECT_EQ(f.hdr.len, 24);
    ASSERT_EQ(f.body.size(), 4u);
    w->code = f.hdr.rcode;
    w->rclass = f.hdr.rclass;
    w->n = testkit::GetBE32(f.body, 0);
    for (size_t i = 1; i < r.replies.size(); ++i) {
      EXPECT_EQ(r.replies[i].hdr.id, 58);
      w->per.push_back(Decode(r.replies[i]));
    }
  }
};

// The first reply and the table as the repair leaves them, per kind of
// damage.
TEST_F(Repair, FirstReplyCountsWhatTheWalkRepairs) {
  struct Case {
    const char* what;
    std::vector<Ix> ixs;
    bool damaged;
    std::vector<std::pair<std::string, uint32_t>> marks;
    int32_t code, nindexes;
  };
  const std::vector<Case> cases = {
      {"clean", {{"IA", kHybrid, 40}}, false, {}, 0, 0},
      {"damage mark alone", {{"IA", kHybrid, 40}}, true, {}, 776, 0},
      {"bit 31 and lagging", {{"IA", kHybrid, 30}}, false, {{"IA", 0x80000000u}}, 0, 1},
      // Counted as the walk acts: a lagging index without bit 31 takes a
      // reply of its own, a healthy one with bit 31 alone none.
      {"lagging without bit 31", {{"IA", kHybrid, 40}, {"IB", kHybrid, 25}, {"IC", kHybrid, 40}},
       false, {{"IA", 0x80000000u}}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir d;
    qvfryhe(yhe_);
    yhe_ = qvyoekit::NewLib(g_, d.path());
    ASSERT_NO_FATAL_FAILURE(Table(40, c.ixs));
    if (c.damaged) MarkDamaged();
    gFlags = c.marks;
    Walk w;
    ASSERT_NO_FATAL_FAILURE(FixInto(&w));
    EXPECT_EQ(w.code, c.code);
    EXPECT_EQ(w.rclass, c.code == 0 ? 0 : 1);
    EXPECT_EQ(w.n, c.nindexes);
    ASSERT_EQ(w.per.size(), (size_t)c.nindexes);
    for (const IndexReply& p : w.per) {
      EXPECT_EQ(p.code, 0);
      EXPECT_EQ(p.rclass, 0);
      EXPECT_EQ(p.msg, "");
      EXPECT_EQ(p.len, 56);
    }
    EXPECT_EQ(HeaderFlags() & 0x8, 0u);
    for (const Index& ix : Indexes()) {
      EXPECT_EQ(ix.highobs, 40) << ix.name;
      EXPECT_EQ(ix.numvals, 40) << ix.name;
    }
  }
}

// A unique index holding rows 1..30 of 50 gets rows 31..50: its last row's
// key is not offered twice (which the unique index would refuse).
TEST_F(Repair, UniqueIndexGetsTheRowsAfterItsLastOne) {
  ASSERT_NO_FATAL_FAILURE(Table(50, {{"U", kUnique, 30}}));
  gFlags = {{"U", 0x80000000u}};
  Walk w;
  ASSERT_NO_FATAL_FAILURE(FixInto(&w));
  EXPECT_EQ(w.n, 1);
  ASSERT_EQ(w.per.size(), 1u);
  EXPECT_EQ(w.per[0].code, 0) << w.per[0].msg;
  EXPECT_EQ(w.per[0].name, Pad("U", 32));
  std::vector<Index> ixs = Indexes();
  ASSERT_EQ(ixs.size(), 1u);
  EXPECT_EQ(ixs[0].highobs, 50);
  EXPECT_EQ(ixs[0].numvals, 50);
}

// A hybrid index made with no rows on a table that has rows waits for a
// repair append: the repair opens it as one and gives it every row.
TEST_F(Repair, IndexMadeWithoutRowsGetsEveryRow) {
  ASSERT_NO_FATAL_FAILURE(Table(120, {{"E", kHybrid, 0}, {"F", kHybrid, 120}}));
  Walk w;
  ASSERT_NO_FATAL_FAILURE(FixInto(&w));
  EXPECT_EQ(w.n, 1);
  ASSERT_EQ(w.per.size(), 1u);
  EXPECT_EQ(w.per[0].code, 0) << w.per[0].msg;
  EXPECT_EQ(w.per[0].name, Pad("E", 32));
  for (const Index& ix : Indexes()) {
    EXPECT_EQ(ix.highobs, 120) << ix.name;
    EXPECT_EQ(ix.numvals, 120) << ix.name;
  }
  // Repaired, it needs nothing more.
  Walk again;
  ASSERT_NO_FATAL_FAILURE(FixInto(&again));
  EXPECT_EQ(again.n, 0);
}

// An index that takes no sorted adds (a segmented B-tree) gets the rows
// after its last one row by row, beside a hybrid index that gets them
// sorted: both answer for every row afterwards.
TEST_F(Repair, IndexWithoutSortedAddsGetsTheRowsAfterItsLastOne) {
  // Rows 71..200 reach the table but not its indexes (an append whose
  // index work failed).
  ASSERT_NO_FATAL_FAILURE(Table(70, {{"S", kSegBt, 70}, {"H", kHybrid, 70}}));
  DA_OPNSTR r = metatest::Request("T", DA_OMUPDATE);
  DA_FID* f = nullptr;
  ASSERT_EQ(lib()->mt.openfid(lib(), &r, &f), 0);
  std::string buf;
  for (int i = 71; i <= 200; ++i) {
    double v = i;
    buf.append(reinterpret_cast<const char*>(&v), 8);
    buf += "row     ";
  }
  DA_IOCB* c = nullptr;
  ASSERT_EQ(f->head.mt.getiocb(f, DA_IOBUF | DA_IORAN | DA_IOBYOBS, &c), 0);
  DA_IOB iob = {&buf[0], nullptr, 130, 71};
  ASSERT_EQ(c->mt.setbuf(c, &iob, (int32_t)buf.size()), 0);
  iob.numobs = 130;
  iob.locator = 71;
  ASSERT_EQ(c->mt.dawritev(c, 1), 0);
  c->mt.freeiocb(c);
  ASSERT_EQ(f->xoehdr->numobs, 200);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  Walk w;
  ASSERT_NO_FATAL_FAILURE(FixInto(&w));
  EXPECT_EQ(w.n, 2);
  ASSERT_EQ(w.per.size(), 2u);
  for (const IndexReply& p : w.per) EXPECT_EQ(p.code, 0) << p.msg;
  for (const Index& ix : Indexes()) EXPECT_EQ(ix.highobs, 200) << ix.name;
  // Every row's key (A is the row number).
  std::vector<hs_obsno_t> all;
  for (hs_obsno_t i = 1; i <= 200; ++i) all.push_back(i);
  Utility([&](DA_FID* f) {
    EXPECT_EQ(qvyoekit::KeyOrder(f, "H", true), all);
    for (int k = 1; k <= 200; k += 13) {
      double v = k;
      std::string a(reinterpret_cast<const char*>(&v), 8);
      hscsdbl(&a[0], 8);  // the key in its sortable form
      EXPECT_EQ(qvtest::IndexLookup(f, "S", a), std::set<hs_obsno_t>{k}) << k;
    }
  });
  // Repaired, it needs nothing more.
  Walk again;
  ASSERT_NO_FATAL_FAILURE(FixInto(&again));
  EXPECT_EQ(again.n, 0);
}

// An index create given fewer rows than the table and finished at the
// table's row count leaves a tree counted up to rows whose keys it never
// got.  Marked for repair, the repair cannot add the missing keys by rows
// after its last one: it builds the index again from the table, and every
// row's key is found afterwards.
TEST_F(Repair, TreeCountedPastItsKeysIsBuiltAgain) {
  for (uint32_t kind : {kHybrid, kSegBt}) {
    SCOPED_TRACE(kind);
    testkit::TempDir d;
    qvfryhe(yhe_);
    yhe_ = qvyoekit::NewLib(g_, d.path());
    ASSERT_NO_FATAL_FAILURE(Table(90, {{"C", kind, 25, 90}, {"F", kind, 90}}));
    gFlags = {{"C", 0x10}};
    Walk w;
    ASSERT_NO_FATAL_FAILURE(FixInto(&w));
    gFlags.clear();
    ASSERT_EQ(w.per.size(), 1u);
    EXPECT_EQ(w.per[0].code, 0) << w.per[0].msg;
    EXPECT_EQ(w.per[0].name, Pad("C", 32));
    std::vector<Index> ixs = Indexes();
    ASSERT_EQ(ixs.size(), 2u);
    for (const Index& ix : ixs) {
      EXPECT_EQ(ix.highobs, 90) << ix.name;
      if (kind == kHybrid) {
        EXPECT_EQ(ix.numvals, 90) << ix.name;  // the segmented tree keeps no count
      }
    }
    Utility([&](DA_FID* f) {
      for (int k = 1; k <= 90; ++k) {
        double v = k;
        std::string a(reinterpret_cast<const char*>(&v), 8);
        hscsdbl(&a[0], 8);
        EXPECT_EQ(qvtest::IndexLookup(f, "C", a), std::set<hs_obsno_t>{k}) << k;
      }
    });
    Walk again;
    ASSERT_NO_FATAL_FAILURE(FixInto(&again));
    EXPECT_EQ(again.n, 0);
  }
}

// Drop, not repairable and accepted, in the table's index order, with the
// reply layout: code, class, messages one line each, name padded to 32.
TEST_F(Repair, EachActionAnswersWithItsCodeAndMessage) {
  ASSERT_NO_FATAL_FAILURE(Table(20, {{"GONE", kHybrid, 20}, {"NOFIX", kHybrid, 20}, {"OPEN", kHybrid, 20},
                                     {"FINE", kHybrid, 20}}));
  SetFinal("NOFIX", (int32_t)0x8000051b);
  gFlags = {{"OPEN", 0x80000000u | 0x4}};
  gUnreadable = {"GONE"};
  Walk w;
  ASSERT_NO_FATAL_FAILURE(FixInto(&w));
  EXPECT_EQ(w.n, 3);
  ASSERT_EQ(w.per.size(), 3u);
  EXPECT_EQ(w.per[0].code, 900);
  EXPECT_EQ(w.per[0].rclass, 1);
  EXPECT_EQ(w.per[0].msg, "Index repair drops damaged index: Member=T Index=GONE\n");
  EXPECT_EQ(w.per[0].name, Pad("GONE", 32));
  EXPECT_EQ(w.per[0].len, 56 + (int32_t)w.per[0].msg.size());
  EXPECT_EQ(w.per[1].code, 786);
  EXPECT_EQ(w.per[1].msg.rfind("Index cannot be repaired: Member=T Index=NOFIX Reason=", 0), 0u) << w.per[1].msg;
  EXPECT_EQ(w.per[1].msg.back(), '\n');
  EXPECT_EQ(w.per[1].msg.find('\n'), w.per[1].msg.size() - 1);
  EXPECT_EQ(w.per[2].code, 0);
  EXPECT_EQ(w.per[2].msg, "");
  EXPECT_EQ(w.per[2].name, Pad("OPEN", 32));
  gUnreadable.clear();
  std::vector<Index> ixs = Indexes();
  ASSERT_EQ(ixs.size(), 3u);  // GONE dropped
  for (const Index& ix : ixs) EXPECT_NE(ix.name, "GONE");
}

// Storage giving up (0x80000229) answers code 1, class 2, no message, and
// ends the walk.
TEST_F(Repair, StorageGivingUpStopsTheWalk) {
  ASSERT_NO_FATAL_FAILURE(Table(10, {{"X1", kHybrid, 10}, {"X2", kHybrid, 10}}));
  gUnreadable = {"X1", "X2"};
  gDropRc = kStop;
  Walk w;
  ASSERT_NO_FATAL_FAILURE(FixInto(&w));
  EXPECT_EQ(w.n, 2);
  ASSERT_EQ(w.per.size(), 1u);
  EXPECT_EQ(w.per[0].code, 1);
  EXPECT_EQ(w.per[0].rclass, 2);
  EXPECT_EQ(w.per[0].msg, "");
  EXPECT_EQ(w.per[0].name, Pad("X1", 32));
}

// A table without columns (row length 0) is not looked at.
TEST_F(Repair, RowLengthZeroCountsNoIndex) {
  ASSERT_NO_FATAL_FAILURE(Table(0, {}, "TESTER", false));
  MarkDamaged();
  Walk w;
  ASSERT_NO_FATAL_FAILURE(FixInto(&w));
  EXPECT_EQ(w.code, 0);
  EXPECT_EQ(w.n, 0);
  EXPECT_TRUE(w.per.empty());
}

// Refusals before the first reply; the temporary handle never stays in the
// library, and the member is not left locked.
TEST_F(Repair, RefusalsComeAsErrorReplies) {
  ASSERT_NO_FATAL_FAILURE(Table(5, {{"IA", kHybrid, 5}}, "OTHER"));
  EXPECT_EQ(Fix("T").rc, (int32_t)0x80000322);
  EXPECT_EQ(Fix("NOSUCH").rc, (int32_t)0x80000225);
  EXPECT_EQ(Fix("T", 4711).rc, (int32_t)0x8000032c);
  EXPECT_EQ(qvtest::CallHandler(g_, qvoefix, 50, BE32(yhe_->objid)).rc, (int32_t)0x80000344);
  EXPECT_EQ(yhe_->numyoe, 0);
  EXPECT_EQ(g_->numyoe, 0);
  EXPECT_TRUE(hslempty(&yhe_->yoelist));
  // The member can be opened exclusively again.
  DA_LOCK* lk = nullptr;
  int32_t pid = 0;
  U_SNAME n = qvyoekit::Name("T");
  ASSERT_EQ(lib()->mt.lockmem(lib(), &n, "DATA    ", DA_LKMEMBER, DA_OMUTIL, 0, 0, &lk, &pid), 0);
  EXPECT_EQ(lib()->mt.unlockmem(lib(), lk, DA_LKMEMBER, DA_OMUTIL, 0), 0);
}

// A member of an old format whose indexes include a first-version bitmap
// index is refused; the same table in the present format is repaired.
TEST_F(Repair, OldFormatWithFirstVersionBitmapsIsRefused) {
  ASSERT_NO_FATAL_FAILURE(Table(5, {{"IA", kHybrid, 5}}));
  gVersion = 256;
  EXPECT_EQ(Fix().rc, (int32_t)0x8000036e);
  gVersion = 512;
  Walk w;
  ASSERT_NO_FATAL_FAILURE(FixInto(&w));
  EXPECT_EQ(w.n, 0);
  EXPECT_EQ(yhe_->numyoe, 0);
}

}  // namespace qvrepair_test

namespace qvrepair_test {

// ------------------------------------------------------------ damaged index files

// The path of the one file of the library whose name holds `part`.
std::string FileWith(const std::string& dir, const std::string& part) {
  std::string found;
  DIR* d = opendir(dir.c_str());
  if (!d) return found;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.find(part) != std::string::npos) {
      EXPECT_TRUE(found.empty()) << "two files hold " << part << ": " << found << " " << n;
      found = dir + "/" + n;
    }
  }
  closedir(d);
  return found;
}

// Four bytes of a file changed in place.
void PokeFile(const std::string& path, size_t off, uint32_t v) {
  FILE* f = fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(fseek(f, (long)off, SEEK_SET), 0);
  ASSERT_EQ(fwrite(&v, 4, 1, f), 1u);
  fclose(f);
}

// A WHERE on the indexed column of a table whose index file the test
// damaged: the set fails with the index's status, and the text the client
// gets names the table and says "damaged"; no row is given as an answer.
TEST_F(Repair, DamagedIndexAnswersAWhereWithItsStatusAndTheTablesName) {
  struct Case {
    const char* what;
    Ix ix;
    const char* file;  // a part of the damaged file's name
    size_t off;
    uint32_t value;
  } cases[] = {
      // The value tree's catalog sends its root to the translation table.
      {"hybrid: value tree root on page 1", {"HB", kHybrid, 300}, ".hbx", 352, 1},
      // The value tree's data length (rows of a value) 0.
      {"hybrid: value tree data length 0", {"HB", kHybrid, 300}, ".hbx", 72, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Table(300, {c.ix}));
    std::string path = FileWith(dir_.path(), c.file);
    ASSERT_FALSE(path.empty());
    ASSERT_NO_FATAL_FAILURE(PokeFile(path, c.off, c.value));
    QV_YOEHDL* y = qvyoekit::NewTable(yhe_, "T", "T", false);
    ASSERT_NE(y->fid, nullptr);
    y->wh.whthreads = 1;
    // A = 70: row 70, in the second segment of the index.
    std::string clause = testkit::WhEncode(
        testkit::WhOp(SQL_CEQ, {testkit::WhName("A", 8, 1), testkit::WhNum(70)}));
    Result r = qvtest::CallHandler(g_, qvoewse, 23, BE32(y->objid) + BE32((int32_t)clause.size()) + clause + BE32(0));
    EXPECT_LT(r.rc, 0) << std::hex << r.rc << " " << r.err;
    EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("Table T: ", 0), 0u) << r.err;
    EXPECT_EQ(y->wh.whctx, nullptr);
    EXPECT_TRUE(r.replies.empty());
    EXPECT_EQ(qvfryoe(y, 0), 0);
    DA_LIB* lp = lib();
    U_SNAME t = qvyoekit::Name("T");
    ASSERT_EQ(lp->mt.delete_(lp, &t, "DATA    "), 0);
  }
}

// The chunks of the library's hybrid main component that hold segments 0 to
// 4 of a value, each as (file, offset of its header).
std::vector<std::pair<std::string, size_t>> FiveSegmentChunks(const std::string& dir) {
  std::vector<std::pair<std::string, size_t>> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (struct dirent* e = readdir(d)) {
    std::string path = dir + "/" + e->d_name;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) continue;
    std::string b;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) b.append(buf, n);
    fclose(f);
    for (size_t off = 536; off + 24 + 5 * 24 <= b.size(); off += 8) {
      int32_t v[4];
      memcpy(v, b.data() + off + 8, 16);  // max_segs, n_segs, low, high
      if (v[0] >= 5 && v[0] <= 64 && v[1] == 5 && v[2] == 0 && v[3] == 4) out.push_back({path, off});
    }
  }
  closedir(d);
  return out;
}

// A WHERE on a hybrid index whose values each lie in every segment, with
// each value's list of segments damaged on disk: the WHERE answers the
// index's damage status with the table's name, not the WHERE layer's
// "index key could not be built" (0x80000606) or "index layer failed"
// (0x80000605), and no row is sent.
TEST_F(Repair, DamagedSegmentListAnswersAWhereWithTheTablesName) {
  const struct {
    const char* what;
    bool cut;  // the file cut inside the first value's entries, else each value's first two swapped
    int32_t rc;
  } cases[] = {
      {"entries of segments 0 and 1 swapped", false, (int32_t)0x8000052a},
      // A file cut inside them is found at open (its size against its
      // record): the index is not used, and the WHERE reads the rows.
  };
  values_ = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Table(300, {{"HB", kHybrid, 300}}));
    std::vector<std::pair<std::string, size_t>> chunks = FiveSegmentChunks(dir_.path());
    ASSERT_EQ(chunks.size(), 3u);
    if (c.cut) {
      size_t first = chunks[0].second;
      for (const auto& ch : chunks) first = std::min(first, ch.second);
      ASSERT_EQ(truncate(chunks[0].first.c_str(), (off_t)(first + 24 + 24)), 0);
    }
    for (const auto& [path, off] : chunks) {
      if (c.cut) break;
      std::string e0(24, '\0'), e1(24, '\0');
      FILE* f = fopen(path.c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(fseek(f, (long)off + 24, SEEK_SET), 0);
      ASSERT_EQ(fread(e0.data(), 1, 24, f), 24u);
      ASSERT_EQ(fread(e1.data(), 1, 24, f), 24u);
      ASSERT_EQ(fseek(f, (long)off + 24, SEEK_SET), 0);
      ASSERT_EQ(fwrite(e1.data(), 1, 24, f), 24u);
      ASSERT_EQ(fwrite(e0.data(), 1, 24, f), 24u);
      fclose(f);
    }
    QV_YOEHDL* y = qvyoekit::NewTable(yhe_, "T", "T", false);
    ASSERT_NE(y->fid, nullptr);
    y->wh.whthreads = 1;
    std::string clause = testkit::WhEncode(
        testkit::WhOp(SQL_CEQ, {testkit::WhName("A", 8, 1), testkit::WhNum(2)}));
    Result r = qvtest::CallHandler(g_, qvoewse, 23, BE32(y->objid) + BE32((int32_t)clause.size()) + clause + BE32(0));
    EXPECT_EQ(r.rc, c.rc) << std::hex << r.rc << " " << r.err;
    EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("Table T: ", 0), 0u) << r.err;
    EXPECT_EQ(y->wh.whctx, nullptr);
    EXPECT_TRUE(r.replies.empty());
    EXPECT_EQ(qvfryoe(y, 0), 0);
    DA_LIB* lp = lib();
    U_SNAME t = qvyoekit::Name("T");
    ASSERT_EQ(lp->mt.delete_(lp, &t, "DATA    "), 0);
  }
}

// An index of each kind that lags behind its table (rows 201..300 reached
// the table only) and whose file a killed worker left shorter than its
// record says: the repair does not fail on opening it for the missing rows
// (0x8000051f before) but builds it again from the table's rows, and every
// row's key is found afterwards.
TEST_F(Repair, IndexFileShorterThanItsRecordIsBuiltAgain) {
  for (auto [kind, file] : {std::pair<uint32_t, const char*>{kHybrid, ".hbxk."}, {kSegBt, ".idxk."}}) {
    SCOPED_TRACE(file);
    testkit::TempDir d;
    qvfryhe(yhe_);
    yhe_ = qvyoekit::NewLib(g_, d.path());
    ASSERT_NO_FATAL_FAILURE(Table(300, {{"K", kind, 200}}));
    std::string path = FileWith(d.path(), file);
    ASSERT_FALSE(path.empty());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ASSERT_GT(st.st_size, 0);
    ASSERT_EQ(truncate(path.c_str(), st.st_size > 8192 ? st.st_size - 8192 : 0), 0);
    Walk w;
    ASSERT_NO_FATAL_FAILURE(FixInto(&w));
    ASSERT_EQ(w.per.size(), 1u);
    EXPECT_EQ(w.per[0].code, 0) << w.per[0].msg;
    EXPECT_EQ(w.per[0].name, Pad("K", 32));
    std::vector<Index> ixs = Indexes();
    ASSERT_EQ(ixs.size(), 1u);
    EXPECT_EQ(ixs[0].highobs, 300);
    Utility([&](DA_FID* f) {
      for (int k = 1; k <= 300; k += 7) {
        double v = k;
        std::string a(reinterpret_cast<const char*>(&v), 8);
        hscsdbl(&a[0], 8);
        EXPECT_EQ(qvtest::IndexLookup(f, "K", a), std::set<hs_obsno_t>{k}) << k;
      }
    });
    Walk again;
    ASSERT_NO_FATAL_FAILURE(FixInto(&again));
    EXPECT_EQ(again.n, 0);
  }
}

}  // namespace qvrepair_test
