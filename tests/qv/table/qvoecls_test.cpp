// The table-level requests of an open table, run in process on handles the
// real open builds over table storage: the column definitions (9) and the
// load (10) of a created table, its close (12) with the sort order, header
// changes and the duplicate report, the append status (14) and force (13),
// the reopen (25) with its rights, lock and name changes, and the column
// rename (32).  Reply layouts are pinned from their byte tables; bodies
// that run past their fields or carry unsafe names are refused with
// nothing changed.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "dacol.h"
#include "ixbld.h"
#include "damdf.h"
#include "daopn.h"
#include "plmlib.h"
#include "qvixh.h"
#include "qvlib.h"
#include "qvmeth.h"
#include "qvtbl.h"
#include "qvcolkit.h"
#include "qvtest.h"
#include "qvtrace.h"
#include "qvyoekit.h"
#include "testkit.h"
#include "tkfile.h"
#include "tkwire.h"

namespace qvoecls_test {

using qvtest::Result;

using qvcolkit::BE32;
using qvcolkit::BE64;
using qvcolkit::CloseBody;
using qvcolkit::CloseReply;
using qvcolkit::Column;
using qvcolkit::GetBE64;
using qvcolkit::Pad;
using qvcolkit::ParseClose;

// A connection, a library over a temporary directory, and open tables the
// real open makes on it.
class TableRequests : public qvyoekit::LibraryTest {
 protected:
  // Sets the connection fields the requests depend on before any table is opened. QVDRECORD is a
  // global, so the 0 set here is put back to 1 in TearDown. A test that needs another value sets
  // it after this has run.
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(plminit(), 0);
    QVDRECORD = 0;
    memcpy(g_->user, "TESTER", 7);
    g_->maxwhthreads = 4;
    g_->allowmemlock = 1;
    yhe_ = qvyoekit::NewLib(g_, dir_.path());
    yhe_->encoding = 28;
    memset(yhe_->locale, ' ', 32);
  }
  // The global goes back to 1 before the base class takes the connection down, so the next fixture
  // doesn't inherit this one's 0.
  void TearDown() override {
    QVDRECORD = 1;
    LibraryTest::TearDown();
  }
  static DS_YOEOPEN Req(const char* name, int32_t mode) { return qvyoekit::OpenRequest(name, mode); }
  // A negative code from the open is a failure and gives a null handle. A positive code still
  // counts as opened, so callers need to test just the pointer. The message is freed on both
  // paths, and free accepts the null it starts as.
  QV_YOEHDL* Open(const char* name, int32_t mode) {
    DS_YOEOPEN r = Req(name, mode);
    QV_YOEHDL* y = nullptr;
    char* err = nullptr;
    int32_t rc = qvyoeopen(yhe_, &r, &y, &err);
    free(err);
    EXPECT_GE(rc, 0) << name << " mode " << mode;
    return rc >= 0 ? y : nullptr;
  }
  Result Call(qv_method_t h, int32_t id, const std::string& body) { return qvtest::CallHandler(g_, h, id, body); }
  // Defines the columns of a table opened for output: 0 or the first
  // refusal.
  int32_t Define(QV_YOEHDL* y, std::vector<Column> cols) {
    // The columns are taken by value, so writing the open id and count into them leaves the
    // caller's list as it was. Each request carries the full column count, and the loop stops at
    // the first refusal, leaving the later columns unsent.
    for (Column& c : cols) {
      c.openid = y->objid;
      c.nvar = (int32_t)cols.size();
      Result r = Call(qvvedef, 9, c.Body());
      if (r.rc != 0) return r.rc;
      EXPECT_EQ(r.one().hdr.id, 9);
      // A reply of 20 bytes is the header alone. The other lengths in these tests are built on
      // that 20.
      EXPECT_EQ(r.one().hdr.len, 20);
    }
    return 0;
  }
  // Column 1 keeps the defaults of Column except for its label and flag. Column 2 starts at byte 8
  // and is 8 long, so the two fill a row of 16 bytes exactly. Several tests count on that 16.
  static std::vector<Column> TwoColumns() {
    Column a;
    a.label = "first";
    a.ryxoflag = 1;
    Column c;
    c.varnum = 2;
    c.name = "C";
    c.type = DA_NSCHAR;
    c.npos = 8;
    c.nvar0 = 2;
    c.format = "$";
    return {a, c};
  }
  // Creates member `name` with the two columns and closes it.
  void Create(const char* name, std::vector<Column> cols = TwoColumns()) {
    // Mode 2 is output. The ASSERTs here leave just this helper, not the test, so callers wrap it
    // in ASSERT_NO_FATAL_FAILURE to stop when the member couldn't be made.
    QV_YOEHDL* y = Open(name, 2);
    ASSERT_NE(y, nullptr);
    ASSERT_EQ(Define(y, cols), 0);
    CloseBody cb;
    cb.openid = y->objid;
    Result r = Call(qvoecls, 12, cb.Body());
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.one().hdr.rcode, 0);
  }
  // The request id is 12 but its reply is id 8. The default CloseBody changes nothing in the
  // header. Treat y as gone once this returns, and open the member again to see what was stored.
  CloseReply Close(QV_YOEHDL* y, CloseBody cb = CloseBody()) {
    cb.openid = y->objid;
    Result r = Call(qvoecls, 12, cb.Body());
    EXPECT_EQ(r.rc, 0);
    // A warning or error of the close itself travels in the reply's rcode, so the handler's own
    // return is expected to be 0 even in the tests that look for a failing close.
    EXPECT_EQ(r.one().hdr.id, 8);
    CloseReply c = ParseClose(r.one());
    EXPECT_TRUE(c.complete);
    return c;
  }
  bool Exists(const char* name) {
    U_SNAME n = qvyoekit::Name(name);
    // The member type is a fixed field of 8 bytes, hence DATA with four blanks.
    return qvexist(yhe_->lib, &n, "DATA    ", nullptr, nullptr) == 0;
  }
  // Column names carry a length, so the string is built from that and not from a closing NUL.
  std::string ColName(QV_YOEHDL* y, int i) { return std::string(y->fid->vars[i].name, (size_t)y->fid->vars[i].name_l); }

  // As a fixture member the directory lives until after TearDown has run, so files are still in
  // place while the base class finishes with the library.
  testkit::TempDir dir_;
};

// ------------------------------------------------------------ create road
TEST_F(TableRequests, CreateRoadDefinesLoadsClosesAndReopens) {
  QV_YOEHDL* y = Open("NEW", 2);
  ASSERT_NE(y, nullptr);
  std::vector<Column> cols = TwoColumns();
  for (Column& c : cols) {
    c.openid = y->objid;
  }
  // Column 2 first: out of sequence, nothing taken.
  EXPECT_EQ(Call(qvvedef, 9, cols[1].Body()).rc, (int32_t)0x80000342);
  ASSERT_EQ(Call(qvvedef, 9, cols[0].Body()).rc, 0);
  // The refused column 2 left the count alone, so column 1 was still the one expected next, and
  // now one column is taken.
  EXPECT_EQ(y->varnum, 1);
  // A column one byte past the row is refused and may be sent again.
  Column wide = cols[1];
  // Position 8 plus length 9 ends at 17, one past the row of 16.
  wide.nlng = 9;
  EXPECT_EQ(Call(qvvedef, 9, wide.Body()).rc, (int32_t)0x8000032c);
  // The count still stands at 1 after the refusal, which is what lets column 2 be sent again
  // below.
  EXPECT_EQ(y->varnum, 1);
  EXPECT_EQ(y->fid->xoehdr->flags & 0x8000u, 0x8000u);  // column 1 keeps statistics
  Result last = Call(qvvedef, 9, cols[1].Body());  // npos + nlng == obslen
  ASSERT_EQ(last.rc, 0);
  EXPECT_EQ(last.one().hdr.id, 9);
  // Taking the last column hands the collected definitions to storage: the handle's own vector is
  // gone and its count is back to 0, while the table itself now has both columns.
  EXPECT_EQ(y->vars, nullptr);
  EXPECT_EQ(y->varnum, 0);
  ASSERT_EQ(*y->fid->numvar, 2);
  EXPECT_EQ(y->fid->xoehdr->obslen, 16);

  // Load: 28 bytes, the blocking factor and the row length.
  std::string lb;
  // A load body is nothing but the open id, as a 4-byte big-endian number.
  BE32(&lb, y->objid);
  Result ld = Call(qvoeloa, 10, lb);
  ASSERT_EQ(ld.rc, 0);
  ASSERT_EQ(ld.replies.size(), 1u);
  EXPECT_EQ(ld.one().hdr.id, 10);
  EXPECT_EQ(ld.one().hdr.len, 28);
  EXPECT_EQ(ld.one().hdr.rcode, 0);
  // The blocking factor is whole rows per block: 4096 / 16 = 256. It comes first in the reply
  // body, with the row length behind it, making 20 + 4 + 4 = 28 bytes.
  EXPECT_EQ(testkit::GetBE32(ld.one().body, 0), 4096 / 16);
  EXPECT_EQ(testkit::GetBE32(ld.one().body, 4), 16);
  // The factor sent to the client has to be the one the handle keeps, or the two sides would cut
  // the data into different blocks.
  EXPECT_EQ(y->dp.wirblkfac, 4096 / 16);

  // Close: reply 8 of 120 bytes without a message.
  const std::string opn(y->opnname.name, (size_t)y->opnname.len);
  CloseReply c = Close(y);
  // Header of 20, a message length of 4 and 96 bytes of fixed fields, 120 in all. The message
  // length is 0 here, so no text lies between them.
  EXPECT_EQ(c.len, 20 + 4 + 96);
  EXPECT_EQ(c.rcode, 0);
  EXPECT_EQ(c.rclass, 0);
  EXPECT_EQ(c.msg, "");
  EXPECT_EQ(c.lastobs, 0);
  EXPECT_EQ(c.numdups, 0);
  EXPECT_EQ(c.uniqds, std::string(32, ' '));
  // Unset names come back as blanks at full field width, not as empty strings.
  EXPECT_EQ(c.uniqvar, std::string(8, ' '));
  EXPECT_EQ(c.uniqind, std::string(32, ' '));
  EXPECT_EQ(c.pct, 0.0);
  EXPECT_TRUE(Exists("NEW"));
  // The close moved the table to its member name, so nothing may remain under the working name.
  EXPECT_FALSE(Exists(opn.c_str()));

  // Opened again, the table describes the columns that were sent.
  QV_YOEHDL* r = Open("NEW", 1);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(*r->fid->numvar, 2);
  DA_NAMESTR* v = r->fid->vars;
  EXPECT_EQ(ColName(r, 0), "A");
  EXPECT_EQ(std::string(v[0].label, (size_t)v[0].label_l), "first");
  EXPECT_EQ(std::string(v[0].nform, (size_t)v[0].nform_l), "BEST");
  EXPECT_EQ(v[0].nfl, 12);
  EXPECT_EQ(v[0].flags & DA_NSF_STATS, (uint32_t)DA_NSF_STATS);
  EXPECT_EQ(ColName(r, 1), "C");
  EXPECT_EQ(v[1].type, DA_NSCHAR);
  EXPECT_EQ(v[1].npos, 8);
  EXPECT_EQ(v[1].nlng, 8);
  EXPECT_EQ(v[1].label_l, 0);
}

TEST_F(TableRequests, BackupLibraryAddsTheThreeBackupColumns) {
  // The library flag has to be on before the open, since the header bit checked just below is
  // already there when the open returns.
  yhe_->flags |= QV_YHE_BACKUP;
  QV_YOEHDL* y = Open("BK", 2);
  ASSERT_NE(y, nullptr);
  ASSERT_NE(y->fid->xoehdr->flags & 0x10u, 0u);
  std::vector<Column> cols = TwoColumns();
  cols[0].openid = y->objid;
  cols[0].nvar = 2;
  ASSERT_EQ(Call(qvvedef, 9, cols[0].Body()).rc, 0);
  // The client still sends a count of 2; the room for the backup columns is added on the server
  // side and must be there from the first column on.
  EXPECT_EQ(y->varmax, 5);  // two columns and room for three
  cols[1].openid = y->objid;
  ASSERT_EQ(Call(qvvedef, 9, cols[1].Body()).rc, 0);
  ASSERT_EQ(*y->fid->numvar, 5);
  // The added columns follow the two that were sent. Their order is 1, 3, 2, not the order of
  // their numbers.
  EXPECT_EQ(ColName(y, 2), "_BK0001_");
  EXPECT_EQ(ColName(y, 3), "_BK0003_");
  EXPECT_EQ(ColName(y, 4), "_BK0002_");
  // The row grows past the 16 bytes the client declared: 16 + 8 + 8 + 1 = 33.
  EXPECT_EQ(y->fid->xoehdr->obslen, 16 + 8 + 8 + 1);
}

TEST_F(TableRequests, MalformedColumnsAreRefusedWithNothingTaken) {
  QV_YOEHDL* y = Open("BAD", 2);
  ASSERT_NE(y, nullptr);
  struct Case {
    const char* what;
    Column c;
    int32_t rc;
  };
  // Each case starts from a valid column for this table and spoils one field, so a refusal can be
  // put down to that field. Setting labell sends a label length that differs from the label really
  // in the body.
  auto mk = [&](auto f) {
    Column c;
    c.openid = y->objid;
    f(c);
    return c;
  };
  // Two codes are told apart: 0x80000220 for counts, label lengths and names that can't be
  // accepted, and 0x8000032c for a column whose length or position doesn't fit the row.
  const Case cases[] = {
      {"a label over 256", mk([](Column& c) { c.label = std::string(257, 'x'); }), (int32_t)0x80000220},
      {"a label length past the body", mk([](Column& c) { c.labell = 100; }), (int32_t)0x80000220},
      {"a negative label length", mk([](Column& c) { c.labell = -5; }), (int32_t)0x80000220},
      {"no columns", mk([](Column& c) { c.nvar = 0; }), (int32_t)0x80000220},
      {"too many columns", mk([](Column& c) { c.nvar = 40000; }), (int32_t)0x80000220},
      {"a name with a slash", mk([](Column& c) { c.name = "A/B"; }), (int32_t)0x80000220},
      {"a name with a leading dot", mk([](Column& c) { c.name = "..X"; }), (int32_t)0x80000220},
      {"a name with a control byte", mk([](Column& c) { c.name = "A\x01"; }), (int32_t)0x80000220},
      {"a blank name", mk([](Column& c) { c.name = ""; }), (int32_t)0x80000220},
      {"a length of 0", mk([](Column& c) { c.nlng = 0; }), (int32_t)0x8000032c},
      {"a negative position", mk([](Column& c) { c.npos = -8; }), (int32_t)0x8000032c},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Call(qvvedef, 9, c.c.Body()).rc, c.rc);
    // Both 0 and -1 stand for no column taken yet. Which one is left depends on how far the
    // refused request got.
    EXPECT_TRUE(y->varnum == 0 || y->varnum == -1);
  }
  // A body cut inside its fixed fields, and an unknown id.
  EXPECT_EQ(Call(qvvedef, 9, mk([](Column&) {}).Body().substr(0, 100)).rc, (int32_t)0x80000344);
  // An otherwise valid column sent to an id that names no open table, so the id alone causes the
  // refusal.
  Column u = mk([](Column&) {});
  u.openid = 999;
  EXPECT_EQ(Call(qvvedef, 9, u.Body()).rc, (int32_t)0x8000032c);
  // Still definable from column 1, with another count once the first was
  // refused before the vector was made.
  EXPECT_EQ(Define(y, TwoColumns()), 0);
  // The table is complete after all those refusals, which shows that none of them left a partial
  // definition behind.
  EXPECT_EQ(*y->fid->numvar, 2);
}

TEST_F(TableRequests, LoadOnAnInputOpenAnswersTheRowLength) {
  ASSERT_NO_FATAL_FAILURE(Create("T"));
  QV_YOEHDL* y = Open("T", 1);
  ASSERT_NE(y, nullptr);
  std::string lb;
  BE32(&lb, y->objid);
  Result ld = Call(qvoeloa, 10, lb);
  ASSERT_EQ(ld.rc, 0);
  EXPECT_EQ(ld.one().hdr.rcode, 0);
  // On an input open the factor is compared with the handle's own value, as here the request
  // reports what the open has already settled.
  EXPECT_EQ(testkit::GetBE32(ld.one().body, 0), y->dp.wirblkfac);
  EXPECT_EQ(testkit::GetBE32(ld.one().body, 4), 16);
}

// ------------------------------------------------------------ close
TEST_F(TableRequests, CloseSortInformation) {
  // The low bits of a sort flag hold the slot plus one, and 0x80 marks descending. Column 2
  // therefore comes first, descending, and column 1 second, ascending.
  std::vector<Column> cols = TwoColumns();
  cols[0].sort = 2;         // slot 1
  cols[1].sort = 0x80 | 1;  // slot 0, descending
  ASSERT_NO_FATAL_FAILURE(Create("S", cols));
  // Reads the stored order through a fresh input open and closes it with the default body, whose
  // nvars of -1 changes nothing, so looking at the order doesn't disturb it. No sort information
  // gives an empty list.
  auto sortOf = [&]() {
    QV_YOEHDL* r = Open("S", 1);
    std::vector<int32_t> out;
    if (!r) return out;
    for (int32_t i = 0; r->fid->sortinfo && i < r->fid->sortinfo->nvars; ++i)
      out.push_back(r->fid->sortinfo->nvar0[i]);
    CloseBody cb;
    Close(r, cb);
    return out;
  };
  // Mode 4 is update. Each change goes through its own open and close, so sortOf sees what reached
  // storage and not what a handle still holds.
  auto closeUpdate = [&](CloseBody cb) {
    QV_YOEHDL* u = Open("S", 4);
    if (u) Close(u, cb);
  };
  // The columns carried sort flags, yet Create closed with nvars -1, so no order was recorded. The
  // flags take effect when a close asks for them by count.
  EXPECT_EQ(sortOf(), std::vector<int32_t>{});
  CloseBody flagsTwo;
  flagsTwo.nvars = 2;  // from the columns' sort flags, by slot
  closeUpdate(flagsTwo);
  // A negative number marks a descending column: -2 is column 2 descending, in slot 0, followed by
  // column 1 ascending.
  EXPECT_EQ(sortOf(), (std::vector<int32_t>{-2, 1}));
  CloseBody keep;  // nvars -1: unchanged
  closeUpdate(keep);
  EXPECT_EQ(sortOf(), (std::vector<int32_t>{-2, 1}));
  CloseBody list;
  // With an explicit list the columns' sort flags are passed over: column 2 is flagged descending,
  // but the list says 2 and that is what gets stored.
  list.nvars = 1;
  list.vars = {2};
  closeUpdate(list);
  EXPECT_EQ(sortOf(), std::vector<int32_t>{2});
  CloseBody clear;
  // A count of 0 removes the order, unlike the default of -1, which keeps it.
  clear.nvars = 0;
  closeUpdate(clear);
  EXPECT_EQ(sortOf(), std::vector<int32_t>{});
  // A sort-order loss recorded by the writers clears it too.
  closeUpdate(flagsTwo);
  QV_YOEHDL* u = Open("S", 4);
  ASSERT_NE(u, nullptr);
  // Set by hand in place of a write that broke the order. The loss wins over the request, which
  // asks for the two-column order again.
  u->flags |= QV_YOEF_SORTLOST;
  Close(u, flagsTwo);
  EXPECT_EQ(sortOf(), std::vector<int32_t>{});
}

TEST_F(TableRequests, MalformedClosesAreRefusedAndTheTableStaysOpen) {
  std::vector<Column> cols = TwoColumns();
  // The slot is chosen to be beyond a count of 2 but inside a count of 3, which separates the
  // refused case from the accepted close at the end.
  cols[0].sort = 3;  // slot 2
  ASSERT_NO_FATAL_FAILURE(Create("M", cols));
  QV_YOEHDL* y = Open("M", 4);
  ASSERT_NE(y, nullptr);
  struct Case {
    const char* what;
    CloseBody b;
    int32_t rc;
  };
  auto mk = [&](auto f) {
    CloseBody b;
    b.openid = y->objid;
    f(b);
    return b;
  };
  // For example, nvars 2 needs a list of 8 bytes while one entry gives 4. With no list at all,
  // nvars 2 relies on the columns' flags, and slot 2 doesn't fit in slots 0 and 1.
  const Case cases[] = {
      {"varslen not 4 per column", mk([](CloseBody& b) { b.nvars = 2, b.vars = {1}; }), (int32_t)0x80000220},
      {"a list with no count", mk([](CloseBody& b) { b.nvars = 0, b.vars = {1}; }), (int32_t)0x80000220},
      {"varslen past the body", mk([](CloseBody& b) { b.nvars = 1, b.varslen = 4000; }), (int32_t)0x80000220},
      {"more columns than sort slots", mk([](CloseBody& b) { b.nvars = 129; }), (int32_t)0x80000220},
      {"a sort flag beyond nvars", mk([](CloseBody& b) { b.nvars = 2; }), (int32_t)0x80000220},
      {"a label over 256", mk([](CloseBody& b) { b.label = std::string(257, 'l'); }), (int32_t)0x80000220},
      {"a label past the body", mk([](CloseBody& b) { b.labell = 50; }), (int32_t)0x80000220},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = Call(qvoecls, 12, c.b.Body());
    EXPECT_EQ(r.rc, c.rc);
    // A refused close sends no reply at all. The lookup by id then has to give the same handle,
    // which shows that the table wasn't released before the body had been checked.
    EXPECT_TRUE(r.replies.empty());
    EXPECT_EQ(osmobj(g_->osm, y->objid, QV_OSM_YOE), y);
  }
  CloseBody unknown;
  unknown.openid = 999;
  EXPECT_EQ(Call(qvoecls, 12, unknown.Body()).rc, (int32_t)0x8000032c);
  // Three slots cover slot 2, so the close goes through, even though the table has two columns and
  // slots 0 and 1 are unused.
  CloseBody three = mk([](CloseBody& b) { b.nvars = 3; });
  CloseReply c = Close(y, three);
  EXPECT_EQ(c.rcode, 0);
}

TEST_F(TableRequests, CloseStoresTypeAndLabelAndReportsDuplicates) {
  ASSERT_NO_FATAL_FAILURE(Create("L"));
  QV_YOEHDL* y = Open("L", 4);
  ASSERT_NE(y, nullptr);
  // The duplicate results are put into the handle directly, in place of an append that skipped
  // rows, so this test covers just how the close reports them.
  y->wr.numskip = 3;
  y->wr.uniqds = qvyoekit::Name("DUPS");
  y->wr.uniqvar = qvyoekit::Name("A");
  y->wr.uniqind = qvyoekit::Name("IXA");
  CloseBody cb;
  cb.type = "SALES";
  cb.label = "Quarterly";
  CloseReply c = Close(y, cb);
  EXPECT_EQ(c.numdups, 3);
  EXPECT_EQ(c.uniqds, Pad("DUPS", 32));
  EXPECT_EQ(c.uniqvar, Pad("A", 8));
  EXPECT_EQ(c.uniqind, Pad("IXA", 32));
  QV_YOEHDL* r = Open("L", 1);
  ASSERT_NE(r, nullptr);
  DA_XOEHEAD* x = r->fid->xoehdr;
  // The type is a fixed 8-byte field padded with blanks, while the label is stored with a length.
  EXPECT_EQ(std::string(x->dstype, 8), Pad("SALES", 8));
  EXPECT_EQ(std::string(x->label.text, (size_t)x->label.len), "Quarterly");
}

TEST_F(TableRequests, DiscardedCreateIsRemovedWithoutDuplicateReport) {
  QV_YOEHDL* y = Open("GONE", 2);
  ASSERT_NE(y, nullptr);
  ASSERT_EQ(Define(y, TwoColumns()), 0);
  // A skip count is planted so that the 0 expected in the reply shows the report being held back,
  // not merely having nothing to say.
  y->wr.numskip = 5;
  CloseBody cb;
  // Disposition 1 discards a table that is being created.
  cb.disp = 1;
  CloseReply c = Close(y, cb);
  EXPECT_EQ(c.rcode, 0);
  EXPECT_EQ(c.numdups, 0);
  EXPECT_EQ(c.uniqds, std::string(32, ' '));
  EXPECT_FALSE(Exists("GONE"));
}

TEST_F(TableRequests, ForceSaveKeepsTheTableAndMarksItsIndexes) {
  DS_YOEOPEN r = Req("FS", 2 | QV_OPN_FORCESAVE);
  QV_YOEHDL* y = nullptr;
  char* err = nullptr;
  ASSERT_GE(qvyoeopen(yhe_, &r, &y, &err), 0);
  free(err);
  ASSERT_EQ(Define(y, TwoColumns()), 0);
  CloseBody cb;
  cb.disp = 1;  // with FORCESAVE: not deleted, the indexes marked damaged
  CloseReply c = Close(y, cb);
  EXPECT_EQ(c.rcode, 0);
  ASSERT_TRUE(Exists("FS"));
  QV_YOEHDL* in = Open("FS", 1);
  ASSERT_NE(in, nullptr);
  // Bit 0x8 of the header flags is the damaged mark for the indexes. It must survive into a fresh
  // open, so it has to be written before the table is closed.
  EXPECT_NE(in->fid->xoehdr->flags & 0x8u, 0u);
}

TEST_F(TableRequests, CloseWarningsComeFromTheHandle) {
  ASSERT_NO_FATAL_FAILURE(Create("W"));
  // The first three fields are planted in the handle and the last two are expected in the reply.
  // In these tests the class goes with the top digit of the code: 0x0... gives 1, 0x2... gives 4
  // and 0x8... gives 2.
  struct Case {
    int32_t flags, ranuniwarn, otpstat;
    int32_t status, rclass;
  };
  // The last two rows share the status 0x41b. With ranuniwarn set it is reported as 0x385, and
  // without it the status goes out unchanged.
  const Case cases[] = {
      {0x4000, 1, 0, 0x36f, 1},
      {0x40000, 1, 0, 0x200003a2, 4},
      {0, 1, 0x41b, 0x385, 1},
      {0, 0, 0x41b, 0x41b, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.status);
    // The handle is opened anew for each case because the close ends it, and flags from one case
    // must not reach the next.
    QV_YOEHDL* y = Open("W", 1);
    ASSERT_NE(y, nullptr);
    y->flags |= k.flags;
    y->wh.ranuniwarn = k.ranuniwarn;
    y->wire.otpstat = k.otpstat;
    CloseReply c = Close(y);
    EXPECT_EQ(c.rcode, k.status);
    EXPECT_EQ(c.rclass, k.rclass);
    EXPECT_FALSE(c.msg.empty());
    EXPECT_EQ(c.msg.back(), '\0');  // the length counts the closing NUL
  }
  // A read still running: ended, and the close reports the failed check.
  QV_YOEHDL* y = Open("W", 1);
  ASSERT_NE(y, nullptr);
  y->flags |= 0x800000;
  CloseReply c = Close(y);
  EXPECT_EQ(c.rcode, (int32_t)0x8000032c);
  EXPECT_EQ(c.rclass, 2);
}

TEST_F(TableRequests, CloseReportsTheSpaceACompressedTableSaves) {
  DS_YOEOPEN r = Req("CMP", 2);
  // The compression name fills its 8 bytes exactly, so it is copied without a closing NUL.
  memcpy(r.diskcomp, "RYXORLC2", 8);
  QV_YOEHDL* y = nullptr;
  char* err = nullptr;
  ASSERT_GE(qvyoeopen(yhe_, &r, &y, &err), 0);
  free(err);
  ASSERT_EQ(Define(y, TwoColumns()), 0);
  ASSERT_NE(y->fid->xoehdr->flags & 0x1u, 0u);
  constexpr int32_t kRows = 2000;
  std::string rows((size_t)kRows * 16, 'x');
  // The rows are written straight to storage and not through the data connection. 2000 rows of 16
  // bytes make 32000 bytes before compression.
  ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(y->fid, rows.data(), (int32_t)rows.size(), kRows));
  CloseReply c = Close(y);
  EXPECT_EQ(c.rcode, 0);
  EXPECT_EQ(c.lastobs, kRows);
  EXPECT_GT(c.pct, 50.0);  // rows of one repeated byte
  EXPECT_LT(c.pct, 100.0);
  // The stored bytes once the close has forced the table out.
  QV_YOEHDL* in = Open("CMP", 1);
  ASSERT_NE(in, nullptr);
  int64_t stored = 0;
  ASSERT_EQ(in->fid->head.mt.getinfo(in->fid, 1, &stored), 0);
  // The percentage is the share saved against the plain size. If 8000 bytes were stored for the
  // 32000, it would be 100 * (1 - 0.25) = 75.
  EXPECT_DOUBLE_EQ(c.pct, 100.0 * (1.0 - (double)stored / (16.0 * kRows)));
}

TEST_F(TableRequests, ForceSaveStepOfTheConnectionCloseDown) {
  QV_YOEHDL* y = Open("KEEP", 2 | QV_OPN_FORCESAVE);
  ASSERT_NE(y, nullptr);
  ASSERT_EQ(Define(y, TwoColumns()), 0);
  // No close request is sent here. The save step comes first and the handle is freed after it;
  // freed without that step, a table still being created would have nothing to keep it.
  EXPECT_EQ(qvyoeforcesave(y), 0);
  // The library's yoelock is held around the freeing of the handle.
  pthread_mutex_lock(&yhe_->yoelock);
  EXPECT_EQ(qvfryoe(y, 0), 0);
  pthread_mutex_unlock(&yhe_->yoelock);
  QV_YOEHDL* in = Open("KEEP", 1);
  ASSERT_NE(in, nullptr);
  EXPECT_NE(in->fid->xoehdr->flags & 0x8u, 0u);
}

// The real finish of an index, then a failure with the duplicate-key
// status and 5 rows covered.
IX_FILEFP_T gRealFinishOps;
// The real finish runs first so the index file is properly ended, and then its good result is
// overwritten. The code is set both in ks and as the return value. gRealFinishOps must be filled
// before this is installed.
hs_int32_t FailingFinish(IX_FILE_T* f, hs_obsno_t numobs, DA_KEYSTAT* ks) {
  hs_int32_t rc = gRealFinishOps.finish(f, numobs, ks);
  EXPECT_EQ(rc, 0);
  ks->finstat = (int32_t)0x80000523;
  ks->highobs = 5;
  return (int32_t)0x80000523;
}

TEST_F(TableRequests, CloseLowersTheRowCountToWhatAFailedIndexCovers) {
  QV_YOEHDL* y = Open("IX", 2);
  ASSERT_NE(y, nullptr);
  ASSERT_EQ(Define(y, TwoColumns()), 0);
  std::string rows((size_t)8 * 16, '\0');
  ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(y->fid, rows.data(), (int32_t)rows.size(), 8));
  ASSERT_NO_FATAL_FAILURE(qvtest::BuildIndex(y->fid, "IA", 0x240, 1, rows, 8));
  // The index is built and stored under a first open, then finished again under an update open,
  // where the failure is planted.
  EXPECT_EQ(Close(y).rcode, 0);
  y = Open("IX", 4);
  ASSERT_NE(y, nullptr);
  // Opens the table's indexes onto the handle's list, which is where the close will find them to
  // finish.
  ASSERT_EQ(qvopixs(y), 0);
  ASSERT_FALSE(hslempty(&y->wr.ixs));
  // The cast takes the list link to lie at the very start of QV_IXHDL. If that field moved, this
  // would point at the wrong place.
  QV_IXHDL* ix = reinterpret_cast<QV_IXHDL*>(y->wr.ixs.next);
  gRealFinishOps = ix->fp->fp;
  ix->fp->fp.finish = FailingFinish;
  testkit::CaptureStdout out;
  CloseReply c = Close(y);
  std::string log = out.Finish();
  // The index failure doesn't make the close fail. It becomes the warning 0x30b, and the row count
  // drops from 8 to the 5 that the index covers.
  EXPECT_EQ(c.rcode, 0x30b);
  EXPECT_EQ(c.rclass, 1);
  EXPECT_EQ(c.lastobs, 5);
  EXPECT_NE(log.find("qvfrixs:IXFINISH failed: Member=IX Index=IA"), std::string::npos) << log;
}

// ------------------------------------------------------------ status and force
TEST_F(TableRequests, AppendStatusWithoutAnAppend) {
  ASSERT_NO_FATAL_FAILURE(Create("A"));
  QV_YOEHDL* y = Open("A", 4);
  ASSERT_NE(y, nullptr);
  // One end plays the data connection and belongs to the handle from here on. The other stays with
  // the test to see the far side being closed.
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  y->dp.dpcon = sv[0];
  y->wr.addrepair = 1;
  y->wr.sortoff = 1;
  std::string b;
  BE32(&b, y->objid);
  Result r = Call(qvoests, 14, b);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.replies.size(), 1u);
  EXPECT_EQ(r.one().hdr.id, 12);
  // Header 20, message length 4 and an 8-byte row count make 32 when there is no message.
  EXPECT_EQ(r.one().hdr.len, 32);
  EXPECT_EQ(r.one().hdr.rcode, 0);
  EXPECT_EQ(r.one().hdr.rclass, 0);
  EXPECT_EQ(testkit::GetBE32(r.one().body, 0), 0);
  EXPECT_EQ(GetBE64(r.one().body, 4), 0);
  EXPECT_EQ(y->dp.dpcon, -1);  // the data connection is closed
  char ch;
  // A read of 0 bytes means end of file, so the server's end was really closed and not just
  // forgotten by the handle. The test therefore closes just its own end.
  EXPECT_EQ(read(sv[1], &ch, 1), 0);
  close(sv[1]);
  // The two writer marks are turned into lasting handle flags and then reset, so the later close
  // still knows of them.
  EXPECT_EQ(y->flags & (QV_YOEF_UNUSABLE | QV_YOEF_SORTLOST), QV_YOEF_UNUSABLE | QV_YOEF_SORTLOST);
  EXPECT_EQ(y->wr.addrepair, 0);
  EXPECT_EQ(y->wr.sortoff, 0);

  // A failed append: its status is the reply's code with its text, and the
  // request itself succeeds.
  y->dp.dprc = (int32_t)0x80000523;
  Result f = Call(qvoests, 14, b);
  ASSERT_EQ(f.rc, 0);
  EXPECT_EQ(f.one().hdr.rcode, (int32_t)0x80000523);
  EXPECT_EQ(f.one().hdr.rclass, 2);
  int32_t ml = testkit::GetBE32(f.one().body, 0);
  ASSERT_GT(ml, 1);
  // The message length moves the row count along: the body is 4 + ml + 8 bytes, which with the
  // header gives 32 + ml. The length includes the closing NUL, hence the check for more than 1.
  EXPECT_EQ(f.one().hdr.len, 32 + ml);
  EXPECT_EQ(f.one().body[(size_t)(4 + ml - 1)], '\0');
  EXPECT_EQ(f.one().body.size(), (size_t)(4 + ml + 8));
  // Unknown id, short body.
  std::string u;
  BE32(&u, 999);
  EXPECT_EQ(Call(qvoests, 14, u).rc, (int32_t)0x8000032c);
  EXPECT_EQ(Call(qvoests, 14, "ab").rc, (int32_t)0x80000344);
}

TEST_F(TableRequests, ForceStoresTheRowCountOfATableWithoutColumns) {
  QV_YOEHDL* y = Open("Z", 2);
  ASSERT_NE(y, nullptr);
  // Without columns the row length is 0, so no row data can tell how many rows there are. The
  // count in the request is the source in that case.
  ASSERT_EQ(y->fid->xoehdr->obslen, 0);
  std::string b;
  BE32(&b, y->objid);
  // The force body is the open id, an 8-byte row count and a 4-byte field sent as 0.
  BE64(&b, 42);
  BE32(&b, 0);
  Result r = Call(qvoefor, 13, b);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.replies.size(), 1u);
  EXPECT_EQ(r.one().hdr.id, 13);
  EXPECT_EQ(r.one().hdr.len, 32);
  EXPECT_EQ(r.one().hdr.rcode, 0);
  EXPECT_EQ(testkit::GetBE32(r.one().body, 0), 0);
  EXPECT_EQ(GetBE64(r.one().body, 4), 42);
  // The count has to be in the header as well as in the reply, since the header is what a later
  // reader goes by.
  EXPECT_EQ(y->fid->xoehdr->numobs, 42);
  // On a table with columns the count is ignored; the spare count adds in.
  ASSERT_NO_FATAL_FAILURE(Create("T"));
  QV_YOEHDL* t = Open("T", 4);
  ASSERT_NE(t, nullptr);
  t->fid->xoehdr->flags |= 0x10000;
  int32_t extra = 7;
  // The spare count lies in a raw byte field, so it is copied in as bytes and not assigned.
  memcpy(t->fid->xoehdr->spare4, &extra, 4);
  std::string tb;
  BE32(&tb, t->objid);
  BE64(&tb, 42);
  BE32(&tb, 0);
  Result tr = Call(qvoefor, 13, tb);
  ASSERT_EQ(tr.rc, 0);
  // The reply adds 0 rows in the header and 7 spare ones; the 42 from the request plays no part.
  // The header's own count stays at 0, as the next check shows.
  EXPECT_EQ(GetBE64(tr.one().body, 4), 7);
  EXPECT_EQ(t->fid->xoehdr->numobs, 0);
}

TEST_F(TableRequests, ForceRefusesARowCountFromAnInputOpen) {
  QV_YOEHDL* y = Open("Z", 2);
  ASSERT_NE(y, nullptr);
  y->opnmode |= QV_OPNM_INPUT;  // as an input open of a table without columns
  std::string b;
  BE32(&b, y->objid);
  BE64(&b, 42);
  BE32(&b, 0);
  Result r = Call(qvoefor, 13, b);
  EXPECT_EQ(r.rc, (int32_t)0x80000220);
  EXPECT_TRUE(r.replies.empty());
  // The refusal comes before the header is touched, so a handle open for input can't be used to
  // change the row count.
  EXPECT_EQ(y->fid->xoehdr->numobs, 0);
  // The bit was borrowed for the request. It is taken off again so that the clean-up sees the
  // output handle that was really opened.
  y->opnmode &= ~QV_OPNM_INPUT;
}

// ------------------------------------------------------------ reopen
std::string ReopenBody(int32_t id, int32_t mode, int32_t blocksize = 4096) {
  // The body is 12 bytes: open id, mode and block size, each 4 bytes. A body cut to 8 therefore
  // loses the block size.
  std::string b;
  BE32(&b, id);
  BE32(&b, mode);
  BE32(&b, blocksize);
  return b;
}

TEST_F(TableRequests, ReopenWithTheSameAccessOnlyConvertsTheLock) {
  ASSERT_NO_FATAL_FAILURE(Create("R"));
  QV_YOEHDL* y = Open("R", 1);
  ASSERT_NE(y, nullptr);
  int32_t nvar0[1] = {1};
  // Makes an ordering context on the handle. Whether it is still there afterwards shows if the
  // reopen released anything.
  ASSERT_EQ(qvyoeordby(y, 1, nvar0), 0);
  int32_t bf = y->dp.wirblkfac;
  // The block size of 99 is sent to show that it isn't taken up: with the access unchanged, the
  // reply gives the same blocking factor as before.
  Result r = Call(qvoerop, 25, ReopenBody(y->objid, 1, 99));
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.replies.size(), 1u);
  EXPECT_EQ(r.one().hdr.id, 27);
  EXPECT_EQ(r.one().hdr.len, 28);
  EXPECT_EQ(r.one().hdr.rcode, 0);
  EXPECT_EQ(testkit::GetBE32(r.one().body, 0), 0);
  EXPECT_EQ(testkit::GetBE32(r.one().body, 4), bf);
  EXPECT_NE(y->byctx, nullptr);  // contexts kept
  EXPECT_EQ(y->ostr.mode, DA_OMINPUT);
}

TEST_F(TableRequests, ReopenChecksTheRightBeforeReleasingAnything) {
  ASSERT_NO_FATAL_FAILURE(Create("R"));
  QV_YOEHDL* y = Open("R", 1);
  ASSERT_NE(y, nullptr);
  int32_t nvar0[1] = {1};
  ASSERT_EQ(qvyoeordby(y, 1, nvar0), 0);
  uint32_t perms = y->perms;
  // Each row leaves the handle without a right that its mode needs: 0x1 is not enough for update
  // (4), nor 0x3 for utility (8). Each missing right has its own code.
  const struct {
    uint32_t perms;
    int32_t mode, rc;
  } cases[] = {{0x1, 4, (int32_t)0x80000321}, {0x3, 8, (int32_t)0x80000322}, {0x2, 0x200, (int32_t)0x8000032b}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    y->perms = c.perms;
    Result r = Call(qvoerop, 25, ReopenBody(y->objid, c.mode));
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_TRUE(r.replies.empty());
    // A refused reopen must leave the handle working as it was: contexts kept, mode still input
    // and storage not reopened. That holds just as long as the rights are checked first.
    EXPECT_NE(y->byctx, nullptr);
    EXPECT_EQ(y->opnmode & 0xf, 1);
    EXPECT_EQ(y->ostr.mode, DA_OMINPUT);
  }
  // The rights found by the real open are restored, so the update below passes on them and not on
  // a planted value.
  y->perms = perms;
  // With the right: the contexts of the input go (the point context too),
  // storage is in update.
  ASSERT_EQ(qvnewpnt(y, y->dp.wirblkfac, 0, &y->pntctx), 0);
  ASSERT_NE(y->pntctx, nullptr);
  Result ok = Call(qvoerop, 25, ReopenBody(y->objid, 4));
  ASSERT_EQ(ok.rc, 0);
  // Contexts made for the input open can't be carried into update, so both are gone after the
  // change of access.
  EXPECT_EQ(y->byctx, nullptr);
  EXPECT_EQ(y->pntctx, nullptr);
  EXPECT_EQ(y->opnmode & 0xf, 4);
  EXPECT_EQ(y->ostr.mode, DA_OMUPDATE);
  // The lock has to move along with the storage mode; if it stayed at input, the update would run
  // under too weak a lock.
  EXPECT_EQ(y->lkmode, DA_OMUPDATE);
  // Back to input.
  ASSERT_EQ(Call(qvoerop, 25, ReopenBody(y->objid, 1)).rc, 0);
  EXPECT_EQ(y->ostr.mode, DA_OMINPUT);
  // An unknown id, and the id of the library (another kind of object).
  EXPECT_EQ(Call(qvoerop, 25, ReopenBody(999, 1)).rc, (int32_t)0x8000032c);
  EXPECT_EQ(Call(qvoerop, 25, ReopenBody(yhe_->objid, 1)).rc, (int32_t)0x8000032c);
  EXPECT_EQ(Call(qvoerop, 25, ReopenBody(y->objid, 1).substr(0, 8)).rc, (int32_t)0x80000344);
}

TEST_F(TableRequests, ReopenOfACreatedTableReplacesTheMember) {
  std::vector<Column> old(1);
  // The member being replaced has a single 8-byte column. The column count at the end can then
  // tell the old table from the new one.
  old[0].obslen = 8;
  ASSERT_NO_FATAL_FAILURE(Create("REP", old));
  QV_YOEHDL* y = Open("REP", 2);
  ASSERT_NE(y, nullptr);
  ASSERT_EQ(Define(y, TwoColumns()), 0);
  const std::string opn(y->opnname.name, (size_t)y->opnname.len);
  // While the old member still stands under its own name, the new table is written under another.
  ASSERT_NE(opn, "REP");
  ASSERT_EQ(Call(qvoerop, 25, ReopenBody(y->objid, 4)).rc, 0);
  EXPECT_EQ(std::string(y->opnname.name, (size_t)y->opnname.len), "REP");
  // Once the names have been changed the flag must go as well, or a later step would still treat
  // the working name as the table's own.
  EXPECT_EQ(y->flags & QV_YOE_OPNNAME, 0);
  EXPECT_FALSE(Exists(opn.c_str()));
  // Only the new table stands under the member name, and no backup name
  // is left behind.
  DA_DIR* d = nullptr;
  ASSERT_EQ(yhe_->lib->mt.opendir(yhe_->lib, 0, &d), 0);
  std::vector<std::string> names;
  U_SNAME n;
  char type[8];
  while (qvrddir(yhe_->lib, d, &n, type, nullptr, nullptr) == 0) names.emplace_back(n.name, (size_t)n.len);
  yhe_->lib->mt.closedir(yhe_->lib, d);
  // The whole directory is compared, so a leftover of any other name fails the test too.
  EXPECT_EQ(names, std::vector<std::string>{"REP"});
  CloseReply c = Close(y);
  EXPECT_EQ(c.rcode, 0);
  QV_YOEHDL* r = Open("REP", 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(*r->fid->numvar, 2);
}

// Takes the place of the storage reopen and fails with a code that leaves the table in no usable
// state. The file itself isn't touched.
int32_t FatalReopen(DA_FID*, DA_OPNSTR*) { return (int32_t)0x8000021d; }

TEST_F(TableRequests, FatalReopenLeavesNoMode) {
  ASSERT_NO_FATAL_FAILURE(Create("F"));
  QV_YOEHDL* y = Open("F", 1);
  ASSERT_NE(y, nullptr);
  y->fid->head.mt.reopenfid = FatalReopen;
  testkit::CaptureStdout out;
  Result r = Call(qvoerop, 25, ReopenBody(y->objid, 4));
  std::string log = out.Finish();
  EXPECT_EQ(r.rc, (int32_t)0x8000021d);
  // With a mode of 0 the handle allows no access at all. Keeping the old input mode would let
  // requests go on against storage that is no longer open.
  EXPECT_EQ(y->opnmode, 0);
  EXPECT_NE(log.find("qvoerop: Fatal reopen error: Member=F To=UPDATE Error="), std::string::npos) << log;
}

TEST_F(TableRequests, ReopenTurnsRowLockingOnAndOff) {
  ASSERT_NO_FATAL_FAILURE(Create("RL"));
  // Row locking is tested with the switch on, against the 0 from SetUp. It is set before the open
  // so the handle is made under it.
  QVDRECORD = 1;
  QV_YOEHDL* y = Open("RL", 4 | 0x200);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y->opnmode & QV_OPN_ROWLOCK, 0);  // no row-locking field asked
  ASSERT_EQ(y->rlctx.lmt, nullptr);
  ASSERT_EQ(Call(qvoerop, 25, ReopenBody(y->objid, 4 | 0x200 | QV_OPN_RLWAIT)).rc, 0);
  // QV_OPN_RLWAIT lies inside the QV_OPN_ROWLOCK field. Asking for it creates the row-lock table,
  // and the mode keeps which kind was asked for.
  EXPECT_NE(y->rlctx.lmt, nullptr);
  EXPECT_EQ(y->opnmode & QV_OPN_ROWLOCK, QV_OPN_RLWAIT);
  // Input drops the field: the row-lock table is closed.
  ASSERT_EQ(Call(qvoerop, 25, ReopenBody(y->objid, 1 | 0x200)).rc, 0);
  EXPECT_EQ(y->rlctx.lmt, nullptr);
  EXPECT_EQ(y->opnmode & QV_OPN_ROWLOCK, 0);
  // Exclusive update refused when member locks are not allowed.
  g_->allowmemlock = 0;
  Result r = Call(qvoerop, 25, ReopenBody(y->objid, 4));
  EXPECT_EQ(r.rc, (int32_t)0x80000340);
  // The refusal also carries a text, which here is the string -1.
  EXPECT_EQ(r.err, "-1");
  // The handle is still good after the refused reopen and closes without an error.
  CloseReply c = Close(y);
  EXPECT_EQ(c.rcode, 0);
  QVDRECORD = 0;
}

// ------------------------------------------------------------ rename
DA_NAMESTR gSeen;
// Text is kept apart from gSeen because that is a plain copy of the descriptor, and its pointers
// need not be valid once the call is over.
std::string gSeenName, gSeenLabel, gSeenForm;
int gDefvarsCalls = 0;
// Stands in for the storage method: it records the descriptor and reports success without changing
// the table. The counter lets the test prove that refused requests don't get this far.
int32_t SeeDefvars(DA_FID*, int32_t n, DA_NAMESTR* v) {
  ++gDefvarsCalls;
  EXPECT_EQ(n, 1);
  gSeen = *v;
  gSeenName.assign(v->name, (size_t)v->name_l);
  gSeenLabel = v->label ? std::string(v->label, (size_t)v->label_l) : "<none>";
  gSeenForm.assign(v->nform, (size_t)v->nform_l);
  return 0;
}

TEST_F(TableRequests, RenameBuildsOneDescriptorFromTheRequest) {
  ASSERT_NO_FATAL_FAILURE(Create("N"));
  QV_YOEHDL* y = Open("N", 8);
  ASSERT_NE(y, nullptr);
  // The real method is kept and put back at the end, so the clean-up runs on an unaltered method
  // table.
  auto saved = y->fid->head.mt.defvars;
  y->fid->head.mt.defvars = SeeDefvars;
  gDefvarsCalls = 0;
  Column c;
  // The rename body is built with ntype2 off, and the descriptor that reaches storage has 0 there.
  c.ntype2 = false;
  c.openid = y->objid;
  c.name = "NEWNAME";
  c.nvar0 = 2;
  c.npos = 8;
  c.format = "DATE";
  c.nfl = 9;
  c.nprec = 5;
  c.obslen = -5;  // varnum, nvar and obslen are not used
  c.nvar = 123456;
  c.varnum = -1;
  std::string body = c.Body();
  ASSERT_EQ(body.size(), 186u);  // label length 0: the flags at 76 - 12
  Result r = Call(qvvenmu, 32, body);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.replies.size(), 1u);
  EXPECT_EQ(r.one().hdr.id, 32);
  EXPECT_EQ(r.one().hdr.len, 20);
  EXPECT_EQ(gDefvarsCalls, 1);
  EXPECT_EQ(gSeenName, "NEWNAME");
  EXPECT_EQ(gSeenLabel, "<none>");
  EXPECT_EQ(gSeen.label_l, 0);
  EXPECT_EQ(gSeen.nvar0, 2);
  EXPECT_EQ(gSeen.npos, 8);
  EXPECT_EQ(gSeen.nlng, 8);
  EXPECT_EQ(gSeenForm, "DATE");
  EXPECT_EQ(gSeen.nfl, 9);
  EXPECT_EQ(gSeen.nprec, 5u);
  EXPECT_EQ(gSeen.ntype2, 0);
  // A label moves every later field; 32 blanks give a name of length 0;
  // a length of 0 is logged and carried out.
  c.label = "New label";
  c.name = "";
  c.nlng = 0;
  testkit::CaptureStdout out;
  r = Call(qvvenmu, 32, c.Body());
  std::string log = out.Finish();
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(gDefvarsCalls, 2);
  EXPECT_EQ(gSeen.name_l, 0);
  EXPECT_EQ(gSeenLabel, "New label");
  EXPECT_EQ(gSeen.nvar0, 2);
  EXPECT_EQ(gSeenForm, "DATE");
  EXPECT_NE(log.find("Assertion failed: qvvenmu/"), std::string::npos) << log;
  // Refused before storage sees them.
  struct Case {
    const char* what;
    Column c;
    int32_t rc;
  };
  auto mk = [&](auto f) {
    // The request before this left nlng at 0, so each case first restores 8. The label New label
    // is 9 bytes long, which makes the length of 10 below one more than the label that is sent.
    Column k = c;
    k.nlng = 8;
    f(k);
    return k;
  };
  const Case bad[] = {
      {"a label length past the body", mk([](Column& k) { k.labell = 10; }), (int32_t)0x80000220},
      {"a negative label length", mk([](Column& k) { k.labell = -1; }), (int32_t)0x80000220},
      {"a slash", mk([](Column& k) { k.name = "A/B"; }), (int32_t)0x80000220},
      {"a backslash", mk([](Column& k) { k.name = "A\\B"; }), (int32_t)0x80000220},
      {"a leading dot", mk([](Column& k) { k.name = "..PW"; }), (int32_t)0x80000220},
      {"a NUL", mk([](Column& k) { k.name = std::string("A\0B", 3); }), (int32_t)0x80000220},
      {"a control byte", mk([](Column& k) { k.name = "A\tB"; }), (int32_t)0x80000220},
  };
  for (const Case& k : bad) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(Call(qvvenmu, 32, k.c.Body()).rc, k.rc);
  }
  // Still 2, the two accepted requests: no refused body reached storage.
  EXPECT_EQ(gDefvarsCalls, 2);
  EXPECT_EQ(Call(qvvenmu, 32, c.Body().substr(0, 150)).rc, (int32_t)0x80000344);
  y->fid->head.mt.defvars = saved;
}

TEST_F(TableRequests, RenameThroughStorage) {
  ASSERT_NO_FATAL_FAILURE(Create("N"));
  QV_YOEHDL* y = Open("N", 8);
  ASSERT_NE(y, nullptr);
  Column c;
  c.ntype2 = false;
  c.openid = y->objid;
  c.name = "AMOUNT";
  c.label = "Amount in cents";
  // The column to change is picked by its number, 1, since the name in the request is the new one.
  c.nvar0 = 1;
  ASSERT_EQ(Call(qvvenmu, 32, c.Body()).rc, 0);
  // The new name is checked through a fresh open after the close, so it has to come from storage
  // and not from the handle that made the change.
  CloseReply cr = Close(y);
  EXPECT_EQ(cr.rcode, 0);
  QV_YOEHDL* r = Open("N", 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ColName(r, 0), "AMOUNT");
  EXPECT_EQ(std::string(r->fid->vars[0].label, (size_t)r->fid->vars[0].label_l), "Amount in cents");
  EXPECT_EQ(ColName(r, 1), "C");
  // A table not open for utility refuses a change of its columns.
  c.openid = r->objid;
  c.name = "OTHER";
  EXPECT_NE(Call(qvvenmu, 32, c.Body()).rc, 0);
}

// ------------------------------------------------------------ trace
// In the debug program every request and the open table it names go to the
// request trace, decoded; the trace file is made in the current directory.
TEST_F(TableRequests, DebugProgramTracesTheRequests) {
  testkit::TempDir td;
  char cwd[4096];
  // The old directory is remembered so the test can return to it before the temporary one is
  // removed at the end of the scope.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(td.path().c_str()), 0);
  int saved = hsdebugbuild;
  hsdebugbuild = 1;
  // Clears whatever state the trace had, so the start below opens its file in the temporary
  // directory.
  qvtracereset();
  int32_t lvl = QV_TRC_LEVEL;
  qvtraceinit("ryxobase", QV_TRC_SERVER, &lvl);
  // The level is passed by address and may be changed by the start. A 0 here would mean tracing is
  // off and the later searches could prove nothing.
  ASSERT_NE(lvl, 0);
  g_->tracelvl_base = lvl;
  QV_YOEHDL* y = Open("TR", 2);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(Define(y, TwoColumns()), 0);
  std::string idb;
  BE32(&idb, y->objid);
  EXPECT_EQ(Call(qvoeloa, 10, idb).rc, 0);
  EXPECT_EQ(Call(qvoests, 14, idb).rc, 0);
  std::string fb = idb;
  BE64(&fb, 0);
  BE32(&fb, 0);
  EXPECT_EQ(Call(qvoefor, 13, fb).rc, 0);
  // The bytes are mode 8 (utility) and a block size of 0. The length is given outright because the
  // text holds NULs. Utility access is what allows the rename that follows.
  EXPECT_EQ(Call(qvoerop, 25, idb + std::string("\0\0\0\x08\0\0\0\0", 8)).rc, 0);
  Column c = TwoColumns()[1];
  c.ntype2 = false;
  c.openid = y->objid;
  c.name = "CODE";
  EXPECT_EQ(Call(qvvenmu, 32, c.Body()).rc, 0);
  CloseBody cb;
  cb.label = "traced";
  EXPECT_EQ(Close(y, cb).rcode, 0);
  // The trace is read once the close has been recorded and before the reset gives up the file.
  std::string trace = testkit::FileText(qvtracefname());
  qvtracereset();
  // Global trace settings and the directory are restored ahead of the searches, so the tests that
  // follow start from the usual state.
  g_->tracelvl_base = 0;
  hsdebugbuild = saved;
  EXPECT_EQ(chdir(cwd), 0);
  // One line is looked for from each of five requests, in order: column definition, force, reopen,
  // rename and close. The whole trace is printed if the first is not there.
  EXPECT_NE(trace.find("varname                     = A"), std::string::npos) << trace;
  EXPECT_NE(trace.find("(obs count for obs reclen=0)= 0"), std::string::npos);
  EXPECT_NE(trace.find("open mode                   = 8"), std::string::npos);
  EXPECT_NE(trace.find("var name                    = CODE"), std::string::npos);
  EXPECT_NE(trace.find("dslabell                    = traced"), std::string::npos);
}

}  // namespace qvoecls_test
