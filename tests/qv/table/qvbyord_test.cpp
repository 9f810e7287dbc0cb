// The order request (22, reply 24) and the index list, drop and key-range
// requests (20, 21, 29) over real tables: the BY context and its key
// length, the reply bytes, the keyed-read context, and the refusals that
// leave the table's contexts as they were.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "../sda/opentest.h"
#include "dacl.h"
#include "hsnum.h"
#include "ix.h"
#include "qvmeth.h"
#include "qvtbl.h"
#include "qvtest.h"
#include "qvyoekit.h"
#include "testkit.h"
#include "tkwire.h"

namespace qvbyord_test {

using opentest::Defs;
using qvtest::CallHandler;
using qvtest::Result;

// Builds a real table in a temporary directory, opens it, and passes raw request bodies straight
// to the handlers. Each test then looks at two things: the reply bytes, and the byctx and ixctx
// pointers of the open handle, which hold the current order and the current keyed read. An
// accepted order or key range replaces what was selected before, while a request refused for its
// arguments must leave both pointers alone. The handler's return code and the code in the reply
// header are separate: some failures return 0 and are reported in the header.
constexpr int32_t kBadArg = (int32_t)0x80000220;

// Column lists travel in the machine's own byte order, unlike the big-endian numbers around them,
// so the bytes are copied as they lie in memory.
std::string Host32(const std::vector<int32_t>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), 4 * v.size());
}
// Names are fixed 32 byte fields filled with blanks; a longer name would be cut to 32.
std::string Padded(const std::string& s) {
  std::string f = s;
  f.resize(32, ' ');
  return f;
}

// A test calls Table first and then Open or OpenUtility, since the open needs the stored table.
class IndexRequests : public qvyoekit::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be tested
    // for before g_ is used.
    if (HasFatalFailure()) return;
    yhe_ = qvyoekit::NewLib(g_, dir_.path());
  }

  // Table T: C (character 20), A (numeric 8), B (numeric 8), rows A = 1..n,
  // and an index on A per (name, key flags).
  void Table(int rows, const std::vector<std::pair<std::string, uint32_t>>& indexes) {
    Defs d({{"C", DA_NSCHAR, 20}, {"A", DA_NSNUM, 8}, {"B", DA_NSNUM, 8}});
    std::string buf;
    for (int i = 1; i <= rows; ++i) {
      std::string c = "row";
      c.resize(20, ' ');
      buf += c;
      // A equals the row number, so key values and row numbers can be compared directly, and B
      // runs the other way: with 10 rows, row 1 holds A = 1 and B = 9.
      double a = i, b = rows - i;
      buf.append(reinterpret_cast<const char*>(&a), 8);
      buf.append(reinterpret_cast<const char*>(&b), 8);
    }
    ASSERT_NO_FATAL_FAILURE(qvyoekit::MakeTable(yhe_->lib, "T", d, 1024, buf, rows, indexes, 2));
  }
  QV_YOEHDL* Open() {
    QV_YOEHDL* y = qvyoekit::NewTable(yhe_, "T", "T", false);
    // The row length, 20 + 8 + 8; it has to follow the column list in Table.
    y->dp.dpobslen = 36;
    return y;
  }
  // Opened as a utility open (one that may change indexes), in storage too.
  QV_YOEHDL* OpenUtility() {
    QV_YOEHDL* y = qvyoekit::OpenUtility(yhe_, "T");
    y->dp.dpobslen = 36;
    return y;
  }

  // Count and byte length are separate arguments, so that a test can make them contradict each
  // other or the list.
  static std::string Order(int32_t id, int32_t varnum, int32_t nvarlen, const std::string& list) {
    std::string b;
    testkit::PutBE32(&b, id);
    testkit::PutBE32(&b, varnum);
    testkit::PutBE32(&b, nvarlen);
    return b + list;
  }
  // Layout: id at 0, name at 4, low length at 36, low value from 40, then the low operator, the
  // high length, value and operator, and a closing zero word. With both bounds empty the body is
  // 56 bytes.
  static std::string Range(int32_t id, const std::string& name, const std::string& lo, int32_t loc,
                           const std::string& hi, int32_t hic) {
    std::string b;
    testkit::PutBE32(&b, id);
    b += Padded(name);
    testkit::PutBE32(&b, (int32_t)lo.size());
    b += lo;
    testkit::PutBE32(&b, loc);
    testkit::PutBE32(&b, (int32_t)hi.size());
    b += hi;
    testkit::PutBE32(&b, hic);
    testkit::PutBE32(&b, 0);
    return b;
  }
  // A key value of the numeric index on A.
  static std::string Key(double v) {
    char b[8];
    memcpy(b, &v, 8);
    // The stored rows hold plain doubles, but a bound must be in the form the index keeps, so the
    // 8 bytes are converted in place.
    hscsdbl(b, 8);
    return std::string(b, 8);
  }

  // Destroyed only after TearDown has run, so the table's files last for the whole test.
  testkit::TempDir dir_;
};

TEST_F(IndexRequests, OrderBuildsTheContextAndDropsTheKeyedRead) {
  Table(3, {{"A", 0x20}});
  QV_YOEHDL* y = Open();
  // A zeroed context planted by hand gives the order request a keyed read to drop, without sending
  // a range request first.
  y->ixctx = static_cast<QV_IXCTX*>(calloc(1, sizeof(QV_IXCTX)));
  // Column numbers start at 1 and a minus sign means descending: B ascending, then C descending.
  Result r = CallHandler(g_, qvoeord, 22, Order(y->objid, 2, 8, Host32({3, -1})));
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.replies.size(), 1u);
  const testkit::Reply& a = r.one();
  EXPECT_EQ(a.hdr.id, 24);
  EXPECT_EQ(a.hdr.len, 24);
  EXPECT_EQ(a.hdr.type, "RPLY");
  EXPECT_EQ(a.hdr.rcode, 0);
  EXPECT_EQ(a.hdr.rclass, 0);
  EXPECT_EQ(a.body, std::string(4, '\0'));
  EXPECT_EQ(y->ixctx, nullptr);
  QV_BYCTX* bp = y->byctx;
  ASSERT_NE(bp, nullptr);
  EXPECT_EQ(bp->nvar, 2);
  EXPECT_EQ(bp->nvar0[0], 3);
  EXPECT_EQ(bp->nvar0[1], -1);
  // The widths of the ordered columns: 8 for B and 20 for C.
  EXPECT_EQ(bp->keylen, 28);
  // keepx starts right behind the column numbers, so its place depends on nvar.
  EXPECT_EQ(bp->keepx, bp->nvar0 + 2);
  EXPECT_EQ(bp->sr_parms.key_size, 36);  // the key and the row number
  EXPECT_EQ(bp->sr_parms.aux_size, 36);
  EXPECT_EQ(bp->sr_parms.algorithm, SR_DEFAULTSORT);
  EXPECT_EQ(bp->ixstate, BY_NONE_INDEXED);
  // Quick sort when the open asked for sort type 1; varnum 0 gives a
  // context with no columns.
  y->sorttype = 1;
  r = CallHandler(g_, qvoeord, 22, Order(y->objid, 0, 0, ""));
  ASSERT_EQ(r.rc, 0);
  ASSERT_NE(y->byctx, nullptr);
  EXPECT_EQ(y->byctx->nvar, 0);
  EXPECT_EQ(y->byctx->keylen, 0);
  EXPECT_EQ(y->byctx->sr_parms.algorithm, SR_QUICKSORT);
}

TEST_F(IndexRequests, OrderRefusalsChangeNothing) {
  Table(3, {});
  QV_YOEHDL* y = Open();
  // A valid order comes first, so there is a context whose pointer shows whether a refused request
  // replaced it.
  ASSERT_EQ(CallHandler(g_, qvoeord, 22, Order(y->objid, 1, 4, Host32({2}))).rc, 0);
  QV_BYCTX* before = y->byctx;
  QV_IXCTX* ic = static_cast<QV_IXCTX*>(calloc(1, sizeof(QV_IXCTX)));
  y->ixctx = ic;
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"count and length disagree", Order(y->objid, 2, 4, Host32({1}))},
      {"negative count", Order(y->objid, -1, -4, "")},
      {"list beyond the body", Order(y->objid, 2, 8, Host32({1}))},
      {"column 0", Order(y->objid, 1, 4, Host32({0}))},
      {"beyond the table", Order(y->objid, 1, 4, Host32({4}))},
      {"descending beyond the table", Order(y->objid, 1, 4, Host32({-4}))},
      {"INT_MIN", Order(y->objid, 1, 4, Host32({INT_MIN}))},
  };
  // With three columns the accepted numbers are 1 to 3 and -1 to -3. INT_MIN is a case of its own
  // because its negation does not fit in 32 bits. In "list beyond the body" count and length
  // agree, but only 4 of the 8 bytes are there.
  for (const Case& c : cases) {
    Result r = CallHandler(g_, qvoeord, 22, c.body);
    EXPECT_EQ(r.rc, kBadArg) << c.what;
    EXPECT_TRUE(r.replies.empty()) << c.what;
    EXPECT_EQ(y->byctx, before) << c.what;
    EXPECT_EQ(y->ixctx, ic) << c.what;
  }
  EXPECT_EQ(CallHandler(g_, qvoeord, 22, Order(999, 0, 0, "")).rc, QV_RC_ASSERT);
  // Eight bytes cannot hold the three leading words, which is reported differently from bad values
  // in a complete body.
  EXPECT_EQ(CallHandler(g_, qvoeord, 22, std::string(8, '\0')).rc, QV_RC_NOBODY);
}

TEST_F(IndexRequests, ListWithoutIndexes) {
  Table(2, {});
  QV_YOEHDL* y = Open();
  std::string b;
  testkit::PutBE32(&b, y->objid);
  Result r = CallHandler(g_, qvieobt, 20, b);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.replies.size(), 1u);
  EXPECT_EQ(r.replies[0].hdr.id, 21);
  // The 20 byte header and two words, the second being the number of indexes.
  EXPECT_EQ(r.replies[0].hdr.len, 28);
  EXPECT_EQ(testkit::GetBE32(r.replies[0].body, 0), 0);
  EXPECT_EQ(testkit::GetBE32(r.replies[0].body, 4), 0);
}

TEST_F(IndexRequests, ListDescribesEachIndex) {
  Table(4, {{"A", 0x20}, {"U", 0x21}});
  QV_YOEHDL* y = Open();
  std::string b;
  testkit::PutBE32(&b, y->objid);
  Result r = CallHandler(g_, qvieobt, 20, b);
  ASSERT_EQ(r.rc, 0);
  // One leading reply with the count, then one reply per index.
  ASSERT_EQ(r.replies.size(), 3u);
  EXPECT_EQ(testkit::GetBE32(r.replies[0].body, 4), 2);
  const char* names[] = {"A", "U"};
  // U was created with flags 0x21 against 0x20 for A, and that extra 0x1 must show up in its
  // description.
  const int32_t bits[] = {0x10 | 0x40, 0x10 | 0x1 | 0x40};
  for (int i = 0; i < 2; i++) {
    const testkit::Reply& d = r.replies[1 + i];
    EXPECT_EQ(d.hdr.id, 22);
    EXPECT_EQ(d.hdr.len, 68);
    // 32 for the name, three words, and a 4 byte list holding the single column number 2, which is
    // A.
    ASSERT_EQ(d.body.size(), 48u);
    EXPECT_EQ(d.body.substr(0, 32), Padded(names[i]));
    // Bit 0x20 is masked out, so the test holds whether or not it is set.
    EXPECT_EQ(testkit::GetBE32(d.body, 32) & ~0x20, bits[i]) << names[i];
    EXPECT_EQ(testkit::GetBE32(d.body, 36), 1);
    EXPECT_EQ(testkit::GetBE32(d.body, 40), 4);
    EXPECT_EQ(d.body.substr(44), Host32({2}));  // host order
  }
}

TEST_F(IndexRequests, DropNeedsAlterAndAnOutputOrUpdateOpen) {
  Table(2, {{"A", 0x20}});
  QV_YOEHDL* in = Open();
  std::string b;
  testkit::PutBE32(&b, in->objid);
  Result r = CallHandler(g_, qviedro, 21, b + Padded("A"));
  EXPECT_EQ(r.rc, QV_RC_NOALTER);  // an input open drops nothing
  EXPECT_TRUE(r.replies.empty());
  // With the open mode no longer a reason to refuse, the missing alter permission alone must stop
  // the drop.
  in->opnmode = QV_OPNM_UPDATE;
  in->perms = 0x3;  // read and write, no alter
  EXPECT_EQ(CallHandler(g_, qviedro, 21, b + Padded("A")).rc, QV_RC_NOALTER);
  DA_KEYSTR* ks = nullptr;
  U_SNAME n = qvyoekit::Name("A");
  EXPECT_EQ(in->fid->head.mt.queryicb(in->fid, &n, &ks), 0);  // still there
}

TEST_F(IndexRequests, DropOfAMissingIndexIsAWarningWithItsText) {
  Table(2, {{"A", 0x20}});
  QV_YOEHDL* y = OpenUtility();
  std::string b;
  testkit::PutBE32(&b, y->objid);
  Result r = CallHandler(g_, qviedro, 21, b + Padded("NOPE"));
  // The handler itself succeeds; the warning is carried by the header, code 785 with class 1.
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.replies.size(), 1u);
  const testkit::Reply& a = r.one();
  EXPECT_EQ(a.hdr.id, 23);
  EXPECT_EQ(a.hdr.rcode, 785);
  EXPECT_EQ(a.hdr.rclass, 1);
  std::string text = "The index does not exist.";
  // The length includes the closing NUL: 25 characters give 26, and the whole reply is 20 + 4 + 26
  // = 50 bytes.
  EXPECT_EQ(testkit::GetBE32(a.body, 0), (int32_t)text.size() + 1);
  EXPECT_EQ(a.body.substr(4), text + std::string(1, '\0'));
  EXPECT_EQ(a.hdr.len, 24 + (int32_t)text.size() + 1);
  // The existing index is dropped: code 0, no text.
  r = CallHandler(g_, qviedro, 21, b + Padded("A"));
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.one().hdr.rcode, 0);
  EXPECT_EQ(r.one().hdr.len, 24);
  DA_KEYSTR* ks = nullptr;
  U_SNAME n = qvyoekit::Name("A");
  // Asks storage itself, since a reply code of 0 would not prove that the index is gone.
  EXPECT_NE(y->fid->head.mt.queryicb(y->fid, &n, &ks), 0);
}

TEST_F(IndexRequests, UnsafeIndexNamesNeverReachStorage) {
  Table(2, {{"A", 0x20}});
  QV_YOEHDL* y = Open();
  // Leaves input mode, which has its own refusal, so that the name is what gets tested.
  y->opnmode = QV_OPNM_UPDATE;
  QV_BYCTX* by = nullptr;
  ASSERT_EQ(qvyoeordby(y, 0, nullptr), 0);
  by = y->byctx;
  std::string b;
  testkit::PutBE32(&b, y->objid);
  // Both the slash and the double dot are refused, each also without the other, as "A/B" and
  // "A..B" show.
  for (std::string bad : {std::string("../X"), std::string("A/B"), std::string("A..B"), std::string("..")}) {
    std::string name = Padded(bad);
    Result r = CallHandler(g_, qviedro, 21, b + name);
    EXPECT_EQ(r.rc, kBadArg) << bad;
    r = CallHandler(g_, qviepnt, 29, Range(y->objid, bad, "", 0, "", 0));
    EXPECT_EQ(r.rc, kBadArg) << bad;
    EXPECT_TRUE(r.replies.empty()) << bad;
    EXPECT_EQ(y->byctx, by) << bad;  // nothing dropped
  }
  std::string ctl = Padded("A");
  // A control character inside the name, before the blank padding, is refused as well.
  ctl[1] = '\x01';
  EXPECT_EQ(CallHandler(g_, qviedro, 21, b + ctl).rc, kBadArg);
}

TEST_F(IndexRequests, KeyRangeReplacesEverySelection) {
  Table(10, {{"A", 0x20}});
  QV_YOEHDL* y = Open();
  // An order context and the read flag are set up first, so the request has both to clear.
  ASSERT_EQ(qvyoeordby(y, 1, std::vector<int32_t>{2}.data()), 0);
  y->flags |= 0x8;  // a read other than a keyed read was started
  Result r = CallHandler(g_, qviepnt, 29, Range(y->objid, "A", Key(7), 'g', "", 0));
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.replies.size(), 1u);
  const testkit::Reply& a = r.one();
  EXPECT_EQ(a.hdr.id, 29);
  EXPECT_EQ(a.hdr.len, 28);
  EXPECT_EQ(a.hdr.rcode, 0);
  EXPECT_EQ(a.hdr.rclass, 0);
  EXPECT_EQ(testkit::GetBE32(a.body, 0), 1);  // mode
  EXPECT_EQ(testkit::GetBE32(a.body, 4), 0);  // norec
  EXPECT_EQ(y->flags & 0x8, 0);
  EXPECT_EQ(y->byctx, nullptr);
  QV_IXCTX* ic = y->ixctx;
  ASSERT_NE(ic, nullptr);
  // The operator letter 'g' selects a strict lower bound. The high side was sent with no value and
  // operator 0, which comes out as IX_LE with a null hival.
  EXPECT_EQ(ic->loop, IX_GT);
  EXPECT_EQ(ic->lolen, 8);
  EXPECT_EQ(std::string((const char*)ic->loval, 8), Key(7));
  EXPECT_EQ(ic->hilen, 0);
  EXPECT_EQ(ic->hival, nullptr);
  EXPECT_EQ(ic->hiop, IX_LE);
  EXPECT_EQ(ic->rc, 0);
  // Keys strictly above 7 up to the end of the index: rows 8, 9, 10.
  hs_obsno_t rows[16];
  // Goes in as the room in rows and comes back as the number of rows found, so it is set again
  // before the second call.
  int32_t n = 16;
  ic->ixh->fp.ggetpnt(ic->ixh, nullptr, nullptr, rows, &n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(rows[0], 8);
  EXPECT_EQ(rows[2], 10);
  // Both bounds: the high value sits one key length behind the low one.
  r = CallHandler(g_, qviepnt, 29, Range(y->objid, "A", Key(2), 'x', Key(4), 'L'));
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(testkit::GetBE32(r.one().body, 0), 0);
  // Fetched again because the second request replaced the context that ic pointed to.
  ic = y->ixctx;
  ASSERT_NE(ic, nullptr);
  EXPECT_EQ(ic->loop, IX_GE);
  EXPECT_EQ(ic->hiop, IX_LT);
  EXPECT_EQ(ic->hival, ic->loval + 8);
  n = 16;
  ic->ixh->fp.ggetpnt(ic->ixh, nullptr, nullptr, rows, &n);
  // From 2 up to but not including 4: rows 2 and 3.
  ASSERT_EQ(n, 2);
  EXPECT_EQ(rows[0], 2);
  EXPECT_EQ(rows[1], 3);
  // A new order drops the keyed read.
  ASSERT_EQ(CallHandler(g_, qvoeord, 22, Order(y->objid, 0, 0, "")).rc, 0);
  EXPECT_EQ(y->ixctx, nullptr);
}

TEST_F(IndexRequests, KeyRangeRefusalsAndFailures) {
  Table(4, {{"A", 0x20}, {"S", 0x50}});
  QV_YOEHDL* y = Open();
  ASSERT_EQ(qvyoeordby(y, 0, nullptr), 0);
  QV_BYCTX* by = y->byctx;
  // A bound longer than the key: refused, nothing dropped.
  Result r = CallHandler(g_, qviepnt, 29, Range(y->objid, "A", Key(1) + "x", 0, "", 0));
  EXPECT_EQ(r.rc, kBadArg);
  EXPECT_TRUE(r.replies.empty());
  EXPECT_EQ(y->byctx, by);
  // A length beyond the body.
  std::string body = Range(y->objid, "A", "", 0, "", 0);
  std::string lying = body;
  // Byte 39 is the last byte of the big-endian low length, which becomes 100 while only 16 bytes
  // follow it.
  lying[4 + 32 + 3] = 100;
  EXPECT_EQ(CallHandler(g_, qviepnt, 29, lying).rc, kBadArg);
  EXPECT_EQ(y->byctx, by);
  // An index that cannot serve keyed reads: the reply carries the failure.
  r = CallHandler(g_, qviepnt, 29, Range(y->objid, "S", "", 0, "", 0));
  // From here on the request is valid in form, so the handler returns 0 and the failure is found
  // in the reply.
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.replies.size(), 1u);
  EXPECT_EQ(r.one().hdr.rcode, (int32_t)0x80000350);
  EXPECT_EQ(r.one().hdr.rclass, 2);
  EXPECT_EQ(testkit::GetBE32(r.one().body, 4), 1);  // norec
  EXPECT_EQ(y->ixctx, nullptr);
  EXPECT_EQ(y->byctx, nullptr);  // the failure came after the selection was dropped
  // An index that does not exist: the same, with storage's status.
  ASSERT_EQ(CallHandler(g_, qviepnt, 29, Range(y->objid, "A", "", 0, "", 0)).rc, 0);
  ASSERT_NE(y->ixctx, nullptr);
  r = CallHandler(g_, qviepnt, 29, Range(y->objid, "NOPE", "", 0, "", 0));
  ASSERT_EQ(r.rc, 0);
  // Only the sign is checked, as the exact status comes from storage.
  EXPECT_LT(r.one().hdr.rcode, 0);
  EXPECT_EQ(testkit::GetBE32(r.one().body, 4), 1);
  EXPECT_EQ(y->ixctx, nullptr);
}

}  // namespace qvbyord_test
