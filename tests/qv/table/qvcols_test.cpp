// What the client sees of an open table, on real storage: the keep-list
// and sort-order requests through their handlers, hidden columns and their
// fill spans with column access control, the backup columns, the kept-row
// move (compiled against field by field), and the wire transcoding of
// character columns against iconv.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../sda/libtest.h"
#include "../sda/opentest.h"
#include "acl.h"
#include "dacol.h"
#include "datbl.h"
#include "hsnls.h"
#include "hsutil.h"
#include "qvixh.h"
#include "qvlib.h"
#include "qvmeth.h"
#include "qvtbl.h"
#include "qvtest.h"
#include "testkit.h"
#include "tkacl.h"
#include "tkopen.h"
#include "tkwire.h"
#include "xg.h"

namespace qvcols_test {

using opentest::Col;
using opentest::Defs;

// The struct is zeroed first, so the bytes behind the name are zero. The string has to fit the
// name array, since its length is taken over as it stands.
U_SNAME Name(const std::string& s) {
  U_SNAME n;
  memset(&n, 0, sizeof n);
  n.len = (int16_t)s.size();
  memcpy(n.name, s.data(), s.size());
  return n;
}

// A library in a temporary directory with a connection; tables are made in
// it and opened under QV_YOEHDL handles as the open request builds them.
class Cols : public qvtest::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // The keep request answers -1 and changes nothing while this is 0, so the fixture turns it on.
    // One Keep test sets it back to 0 to see that answer.
    g_->keepallow = 1;
  }
  // Creates table `name` with the columns (in `encoding`).
  void Make(const char* name, Defs& d, int32_t encoding = U_ASCII_CE) {
    // No rows are written between the definition and the close, so a new table starts empty. The
    // ASSERT macros only leave this method, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    DA_LIB* lp = yhe_->lib;
    DA_OPNSTR r = testkit::DataRequest(name, DA_OMOUTPUT, encoding);
    DA_FID* f = nullptr;
    ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  // An open table: storage mode `mode`, client open mode `opnmode`.
  QV_YOEHDL* Open(const char* name, int32_t mode = DA_OMINPUT, int opnmode = QV_OPNM_INPUT,
                  int32_t encoding = U_ASCII_CE) {
    // The zeroed memory leaves every field not set below at 0 or null, among them the keep list,
    // the fill spans and both transcoders. Tests attach those later and end the handle with
    // qvfryoe.
    QV_YOEHDL* y = static_cast<QV_YOEHDL*>(calloc(1, sizeof(QV_YOEHDL)));
    y->gcb = g_;
    y->yhe = yhe_;
    y->lib = yhe_->lib;
    y->memname = Name(name);
    y->opnname = y->memname;
    memcpy(y->memtype, "DATA    ", 8);
    y->opnmode = opnmode;
    y->perms = 15;
    y->dp.dplisten = y->dp.dpcon = -1;
    // The rows in a block follow from this size by whole division: 4096 / 28 gives 146 for the
    // full row of the Keep tests.
    y->dp.netpsize = 4096;
    DA_OPNSTR r = testkit::DataRequest(name, mode, encoding);
    // ASSERT cannot be used in a function that returns a value, so a failed open still yields a
    // handle, with a null fid. Fixtures that go on to use the table check fid first.
    EXPECT_EQ(y->lib->mt.openfid(y->lib, &r, &y->fid), 0);
    // The id stored here is what the request bodies carry in their first word, and it is how a
    // handler finds this handle.
    EXPECT_EQ(osmadd(g_->osm, y, QV_OSM_YOE, &y->objid), 0);
    hslinstail(&yhe_->yoelist, &y->list);
    ++yhe_->numyoe;
    if (y->fid) qvwirbf(y);
    return y;
  }
};

// A request handed to a handler on a socket pair: its status, and the
// reply when it sent one.
struct Answer {
  int32_t rc = 0;
  bool replied = false;
  testkit::Reply r;
};

// Only the first reply is kept, and only when the handler returned 0. After any other status r
// holds defaults, so a test must look at rc before it reads a reply header.
Answer Call(QVDGCB* g, qv_method_t handler, int32_t id, const std::string& body) {
  qvtest::Result res = qvtest::CallHandler(g, handler, id, body);
  Answer ans;
  ans.rc = res.rc;
  if (res.rc == 0 && !res.replies.empty()) {
    ans.replied = true;
    ans.r = res.replies[0];
  }
  return ans;
}

// ------------------------------------------------------------ request 87
// Keep entries travel in the server's own byte order: written here byte
// by byte, little-endian, so that a big-endian reading would fail.
std::string Entry(int32_t npos, int32_t nvar0) {
  std::string s;
  // Entry(10, 2) gives 0a 00 00 00 02 00 00 00: the position in the wire row, then the column
  // number counted from 1, eight bytes in all. The unsigned cast keeps the shift defined for
  // negative values.
  for (int32_t v : {npos, nvar0})
    for (int i = 0; i < 4; ++i) s.push_back((char)((uint32_t)v >> (8 * i)));
  return s;
}

// The three leading words are big-endian, unlike the entries behind them. The third is the byte
// length of the list: it is measured from the entries unless varlist is given, which lets a test
// claim more bytes than it sends.
std::string KeepBody(int32_t openid, int32_t nvar, const std::string& entries, int32_t varlist = -1) {
  std::string b;
  testkit::PutBE32(&b, openid);
  testkit::PutBE32(&b, nvar);
  testkit::PutBE32(&b, varlist < 0 ? (int32_t)entries.size() : varlist);
  return b + entries;
}

class Keep : public Cols {
 protected:
  void SetUp() override {
    Cols::SetUp();
    // The stored row is 28 bytes: A at 0, B at 8, C at 12 and D at 20. The lengths and block
    // counts expected below come from these widths.
    Defs d({{"A", DA_NSNUM, 8}, {"B", DA_NSCHAR, 4}, {"C", DA_NSNUM, 8}, {"D", DA_NSCHAR, 8}});
    ASSERT_NO_FATAL_FAILURE(Make("T", d));
    y_ = Open("T");
    ASSERT_NE(y_->fid, nullptr);
  }
  Answer Send(int32_t nvar, const std::string& entries, int32_t varlist = -1) {
    return Call(g_, qvvekeep, 87, KeepBody(y_->objid, nvar, entries, varlist));
  }
  QV_YOEHDL* y_ = nullptr;
};

TEST_F(Keep, KeptColumnsMakeTheWireRow) {
  // A takes bytes 0 to 7 and B bytes 10 to 13, with a gap of two bytes between them. The wire row
  // ends with its last column, so it is 14 bytes long and 292 rows fit in 4096.
  Answer a = Send(2, Entry(0, 1) + Entry(10, 2));
  ASSERT_EQ(a.rc, 0);
  ASSERT_TRUE(a.replied);
  EXPECT_EQ(a.r.hdr.id, 98);
  // The length counts the 20-byte header as well as the two words of the body.
  EXPECT_EQ(a.r.hdr.len, 28);
  EXPECT_EQ(a.r.hdr.rcode, 0);
  ASSERT_EQ(a.r.body.size(), 8u);
  EXPECT_EQ(testkit::GetBE32(a.r.body, 0), 14);
  EXPECT_EQ(testkit::GetBE32(a.r.body, 4), 4096 / 14);
  ASSERT_NE(y_->kvctx, nullptr);
  EXPECT_EQ(y_->kvctx->nvar, 2);
  EXPECT_EQ(y_->kvctx->kvec[1].npos, 10);
  // npos is the place in the wire row, while np leads to the table's own column, here B.
  EXPECT_EQ(y_->kvctx->kvec[1].np->nvar0, 2);
  // nvar 0 removes it: the full row again.
  a = Send(0, "");
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(testkit::GetBE32(a.r.body, 0), 28);
  EXPECT_EQ(testkit::GetBE32(a.r.body, 4), 4096 / 28);
  EXPECT_EQ(y_->kvctx, nullptr);
}

TEST_F(Keep, RefusedListsLeaveTheFullRow) {
  // A valid list is in force before the first case, so that case shows that a refused list also
  // removes the one before it. The later cases start from the full row.
  ASSERT_EQ(Send(1, Entry(0, 3)).rc, 0);
  // A covers bytes 0 to 7, so B at 4 overlaps it. The table has four columns numbered from 1,
  // which puts both 5 and 0 outside.
  struct Case {
    const char* what;
    int32_t nvar;
    std::string entries;
    int32_t rc;
  } cases[] = {
      {"overlapping positions", 2, Entry(0, 1) + Entry(4, 2), QV_RC_ASSERT},
      {"column past the table", 1, Entry(0, 5), QV_RC_ASSERT},
      {"column 0", 1, Entry(0, 0), QV_RC_ASSERT},
  };
  for (const Case& c : cases) {
    testkit::CaptureStdout out;
    Answer a = Send(c.nvar, c.entries);
    // The capture ends before the checks, because gtest prints its failures on standard output
    // too.
    std::string log = out.Finish();
    EXPECT_EQ(a.rc, c.rc) << c.what;
    EXPECT_NE(log.find("Assertion failed: qvvekeep/"), std::string::npos) << c.what << log;
    EXPECT_EQ(y_->kvctx, nullptr) << c.what;
    EXPECT_EQ(y_->dp.dpobslen, 28) << c.what;
    EXPECT_EQ(y_->dp.wirblkfac, 4096 / 28) << c.what;
  }
}

// A count or length that disagrees with the bytes is refused before the current list is touched,
// so the list survives. That differs from a well-formed list with bad contents, which leaves the
// table with none.
TEST_F(Keep, EntryCountsAreCheckedAgainstTheBytes) {
  ASSERT_EQ(Send(1, Entry(0, 3)).rc, 0);
  // Three entries claimed in 16 bytes; a list longer than the body.
  EXPECT_EQ(Send(3, Entry(0, 1) + Entry(8, 2)).rc, QV_RC_ASSERT);
  // The body claims 64 bytes of entries and carries only 8.
  EXPECT_EQ(Send(1, Entry(0, 1), 64).rc, QV_RC_NOBODY);
  // Eight bytes end before the third leading word, so there is not even a list length to read.
  EXPECT_EQ(Call(g_, qvvekeep, 87, std::string(8, '\0')).rc, QV_RC_NOBODY);
  // The table kept its list.
  ASSERT_NE(y_->kvctx, nullptr);
  EXPECT_EQ(y_->kvctx->kvec[0].nvar0, 3);
}

TEST_F(Keep, WithoutKeepAllowTheReplyIsMinusOneAndTheTableUnchanged) {
  ASSERT_EQ(Send(1, Entry(0, 3)).rc, 0);
  g_->keepallow = 0;
  Answer a = Send(2, Entry(0, 1) + Entry(10, 2));
  ASSERT_EQ(a.rc, 0);
  // The refusal is no handler error: the status is 0 and a reply is sent, with -1 in both words
  // where the row length and block count would be.
  EXPECT_EQ(testkit::GetBE32(a.r.body, 0), -1);
  EXPECT_EQ(testkit::GetBE32(a.r.body, 4), -1);
  ASSERT_NE(y_->kvctx, nullptr);
  EXPECT_EQ(y_->kvctx->nvar, 1);
  EXPECT_EQ(y_->dp.dpobslen, 8);
}

TEST_F(Keep, AnUnknownTableIsABugcheck) {
  testkit::CaptureStdout out;
  // The body is complete and asks for no columns, so the table id is all there is to refuse.
  Answer a = Call(g_, qvvekeep, 87, KeepBody(y_->objid + 77, 0, ""));
  std::string log = out.Finish();
  EXPECT_EQ(a.rc, QV_RC_ASSERT);
  EXPECT_NE(log.find("BUGCHECK:(qvvekeep/"), std::string::npos) << log;
}

// ------------------------------------------------------------ request 88
std::string SortBody(int32_t openid, int32_t nvars, const std::vector<int32_t>& vars, int16_t flags = 3) {
  // The fixed part is 22 bytes: the id, eight characters of collating name without a terminator,
  // 16-bit flags, the count at offset 14 and the list's byte length at 18. Everything is
  // big-endian here, the column numbers included, unlike the keep entries.
  std::string b;
  testkit::PutBE32(&b, openid);
  b += "LINGUIST";
  b.push_back((char)(flags >> 8));
  b.push_back((char)flags);
  testkit::PutBE32(&b, nvars);
  testkit::PutBE32(&b, (int32_t)(4 * vars.size()));
  for (int32_t v : vars) testkit::PutBE32(&b, v);
  return b;
}

// Put in the method table of an open file, this makes every update of the sort order fail with a
// status that is negative as a signed number.
hs_int32_t RefusingSortInfo(DA_FID*, DA_SORTINFO*) { return (hs_int32_t)0x80000220; }

class Sort : public Cols {
 protected:
  void SetUp() override {
    Cols::SetUp();
    Defs d({{"A", DA_NSNUM, 8}, {"B", DA_NSCHAR, 4}, {"C", DA_NSNUM, 8}, {"D", DA_NSCHAR, 8}});
    d.v[0].sort = 2;                       // A second
    // The high bit means descending and the rest is the column's place in the order, so this byte
    // reads as place 1, descending.
    d.v[2].sort = (signed char)(0x80 | 1);  // C first, descending
    ASSERT_NO_FATAL_FAILURE(Make("T", d));
    y_ = Open("T", DA_OMUPDATE, QV_OPNM_UPDATE);
    ASSERT_NE(y_->fid, nullptr);
  }
  Answer Send(int32_t nvars, const std::vector<int32_t>& vars) {
    return Call(g_, qvoesort, 88, SortBody(y_->objid, nvars, vars));
  }
  // A table without sort information gives an empty list, whether the order was cleared or not yet
  // set. Numbers count from 1 and a negative one is a descending column.
  std::vector<int32_t> Stored() {
    DA_SORTINFO* si = y_->fid->sortinfo;
    if (!si) return {};
    return std::vector<int32_t>(si->nvar0, si->nvar0 + si->nvars);
  }
  QV_YOEHDL* y_ = nullptr;
};

// The count chooses the source. A positive count with a list stores that list, and with no list it
// collects the columns by their sort attributes: C holds place 1 descending and A place 2, which
// gives -3, 1. Zero clears the order and -1 leaves it alone.
TEST_F(Sort, ColumnsFromTheListOrFromTheirSortAttributes) {
  Answer a = Send(0, {});  // nothing to clear
  ASSERT_EQ(a.rc, 0);
  ASSERT_TRUE(a.replied);
  EXPECT_EQ(a.r.hdr.id, 99);
  // The reply is the header alone; the outcome travels in its rcode.
  EXPECT_EQ(a.r.hdr.len, 20);
  EXPECT_EQ(a.r.hdr.rcode, 0);
  EXPECT_EQ(Stored(), std::vector<int32_t>{});
  a = Send(2, {});
  EXPECT_EQ(a.r.hdr.rcode, 0);
  EXPECT_EQ(Stored(), (std::vector<int32_t>{-3, 1}));
  ASSERT_NE(y_->fid->sortinfo, nullptr);
  EXPECT_EQ(memcmp(y_->fid->sortinfo->collate, "LINGUIST", 8), 0);
  EXPECT_EQ(y_->fid->sortinfo->flags, 3);
  a = Send(2, {2, -4});
  EXPECT_EQ(a.r.hdr.rcode, 0);
  EXPECT_EQ(Stored(), (std::vector<int32_t>{2, -4}));
  a = Send(-1, {});  // left as it is
  EXPECT_EQ(Stored(), (std::vector<int32_t>{2, -4}));
  a = Send(0, {});  // cleared
  EXPECT_EQ(a.r.hdr.rcode, 0);
  EXPECT_EQ(Stored(), std::vector<int32_t>{});
}

TEST_F(Sort, FewerAttributedColumnsThanAskedAreLoggedAndCounted) {
  testkit::CaptureStdout out;
  // Only A and C carry a sort attribute, so the third place asked for stays empty. The order is
  // stored with the two columns found, and the reply still reports success although an assertion
  // is logged.
  Answer a = Send(3, {});
  std::string log = out.Finish();
  EXPECT_EQ(a.r.hdr.rcode, 0);
  EXPECT_NE(log.find("Assertion failed: qvoesort/"), std::string::npos) << log;
  EXPECT_EQ(Stored(), (std::vector<int32_t>{-3, 1}));
}

TEST_F(Sort, ARefusedUpdateTravelsInTheReply) {
  // The method table is part of the file structure, so only this open table gets the failing
  // method.
  y_->fid->head.mt.setsortinfo = RefusingSortInfo;
  testkit::CaptureStdout out;
  Answer a = Send(1, {1});
  std::string log = out.Finish();
  // The handler itself succeeds; the failed update shows only in the reply header and in the log.
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.r.hdr.rcode, (int32_t)0x80000220);
  EXPECT_EQ(a.r.hdr.rclass, 2);
  EXPECT_NE(log.find("DASETSORTINFO failed: Member=T Reason="), std::string::npos) << log;
}

TEST_F(Sort, BadListsAreRefusedWithAStatus) {
  // This order is the marker that each refusal below has to leave in place.
  ASSERT_EQ(Send(1, {1}).r.hdr.rcode, 0);
  std::vector<int32_t> long_list(129, 1);
  struct Case {
    const char* what;
    int32_t nvars;
    std::vector<int32_t> vars;
  } cases[] = {
      {"129 columns", 129, long_list},
      {"column 0", 1, {0}},
      {"column past the table", 1, {-5}},
      {"fewer numbers than columns", 2, {1}},
  };
  for (const Case& c : cases) {
    testkit::CaptureStdout out;
    Answer a = Send(c.nvars, c.vars);
    out.Finish();
    // Unlike the keep request, a bad sort list is not a handler error: the handler returns 0 and
    // the reply header carries the refusal.
    ASSERT_EQ(a.rc, 0) << c.what;
    EXPECT_EQ(a.r.hdr.rcode, QV_RC_ASSERT) << c.what;
    EXPECT_EQ(Stored(), std::vector<int32_t>{1}) << c.what;
  }
  // A sort attribute with position 0 (the descending bit alone).
  y_->fid->vars[1].sort = (signed char)0x80;
  testkit::CaptureStdout out;
  // With no list sent the places come from the attributes, so B's bit without a place is met here.
  // The order stored before stays.
  EXPECT_EQ(Send(2, {}).r.hdr.rcode, QV_RC_ASSERT);
  out.Finish();
  EXPECT_EQ(Stored(), std::vector<int32_t>{1});
  // A body shorter than its list.
  std::string b = SortBody(y_->objid, 1, {1});
  // Two bytes are cut from the only column number. Now the handler's own status reports it, since
  // the list cannot be read in full.
  EXPECT_EQ(Call(g_, qvoesort, 88, b.substr(0, b.size() - 2)).rc, QV_RC_NOBODY);
}

// ------------------------------------------------------------ hidden columns
class Hidden : public Cols {
 protected:
  void SetUp() override {
    Cols::SetUp();
    // The row is 24 bytes: A at 0, B at 8, C at 16 and SECRET at 20. The spans expected below are
    // offsets and lengths in this row.
    Defs d({{"A", DA_NSNUM, 8}, {"B", DA_NSNUM, 8}, {"C", DA_NSCHAR, 4}, {"SECRET", DA_NSCHAR, 4}});
    ASSERT_NO_FATAL_FAILURE(Make("T", d));
  }
};

// The spans come back in the order they were recorded, not sorted by offset, because the tests
// compare that order.
std::vector<std::pair<int32_t, int32_t>> Spans(const QV_YOEHDL* y) {
  std::vector<std::pair<int32_t, int32_t>> v;
  for (int32_t i = 0; i < y->wire.drctx.fillcnt; ++i)
    v.push_back({y->wire.drctx.dfills[i].fill_offset, y->wire.drctx.dfills[i].fill_len});
  return v;
}

TEST_F(Hidden, AdjacentSpansJoinOnlyInRowOrder) {
  // B ends at 16, where C begins, so B then C join to one span of 12 bytes from 8. In the order C,
  // B the second column does not start where the last span ends, and both stay. B and SECRET have
  // C between them.
  struct Case {
    std::vector<int32_t> cols;
    std::vector<std::pair<int32_t, int32_t>> spans;
  } cases[] = {
      {{2, 3}, {{8, 12}}},
      {{3, 2}, {{16, 4}, {8, 8}}},
      {{2, 4}, {{8, 8}, {20, 4}}},
  };
  for (const Case& c : cases) {
    QV_YOEHDL* y = Open("T");
    // Hiding takes two steps: qvdropv notes the columns and their spans, and qvdrope then takes
    // the columns out of the open table and empties the drop list.
    ASSERT_EQ(qvdropv(y, false, (int32_t)c.cols.size(), c.cols.data()), 0);
    // Room is counted per column, not per span: for B and C it is 2 although their spans join to
    // one.
    EXPECT_EQ(y->wire.drctx.fillmax, (int32_t)c.cols.size());
    ASSERT_EQ(qvdrope(y), 0);
    // The spans outlive the dropped columns, since the bytes are still in each stored row and have
    // to be overwritten in the rows that are read.
    EXPECT_EQ(Spans(y), c.spans);
    EXPECT_EQ(y->wire.drctx.dropcnt, 0);
    EXPECT_EQ(*y->fid->numvar, 4 - (int32_t)c.cols.size());
    EXPECT_EQ(qvfryoe(y, 0), 0);
  }
}

TEST_F(Hidden, FillWritesEveryRowAtTheStride) {
  QV_YOEHDL* y = Open("T");
  int32_t cols[] = {3, 2};
  ASSERT_EQ(qvdropv(y, false, 2, cols), 0);
  ASSERT_EQ(qvdrope(y), 0);
  // Three rows of 24 bytes, 30 apart, after 5 bytes.
  std::vector<unsigned char> buf(5 + 30 * 3, 0x11);
  EXPECT_EQ(qvdrfill(y, buf.data(), 5, 30, 3), 0);
  for (size_t i = 0; i < buf.size(); ++i) {
    // Counted from the start of each row, bytes 8 to 19 are B and C. The five bytes before the
    // first row and the six between one row's end and the next row's start must keep their 0x11.
    bool masked = i >= 5 && (i - 5) % 30 >= 8 && (i - 5) % 30 < 20;
    EXPECT_EQ(buf[i], masked ? 0x66 : 0x11) << i;
  }
  // The spans are released on their own here, so the qvfryoe that follows has to cope with a
  // handle that has none left.
  qvdrfre(y);
  EXPECT_EQ(y->wire.drctx.fillcnt, 0);
  EXPECT_EQ(y->wire.drctx.dfills, nullptr);
  EXPECT_EQ(qvfryoe(y, 0), 0);
}

TEST_F(Hidden, FindVarIgnoresCaseAndTrailingBlanks) {
  QV_YOEHDL* y = Open("T");
  U_SNAME n = Name("secret  ");
  EXPECT_EQ(FindVar(y->fid, &n), 4);
  n = Name("SECRE");
  // A beginning of a name is no match. A miss gives -1, and a hit gives the column number counted
  // from 1.
  EXPECT_EQ(FindVar(y->fid, &n), -1);
  EXPECT_EQ(qvfryoe(y, 0), 0);
}

// Column rights through the library's access-control tables.
class ColumnRights : public Hidden {
 protected:
  void SetUp() override {
    Hidden::SetUp();
    owner_ = tkacl::Tok("alice", "staff");
    user_ = tkacl::Tok("bob", "other");
    // The access tables have to exist before Grant can add entries and before qvdrpav can look up
    // a column.
    ASSERT_EQ(aclinit2(&yhe_->acl, yhe_->lib, &owner_, 0), 0);
  }
  QV_YOEHDL* OpenAs(int32_t mode, int opnmode) {
    QV_YOEHDL* y = Open("T", mode, opnmode);
    // Open leaves the owner and the resource name zeroed. They are filled in here from the
    // fixture's owner and the member's name and type, so that the rights can be looked up for this
    // table.
    y->owner_token = owner_;
    U_SNAME n = Name("T");
    acmmres(&n, "DATA    ", y->resid);
    return y;
  }
  void Grant(const char* col, uint32_t mask) {
    // The tests rely on an entry limiting the other user to its mask: write alone takes reading
    // away, and read alone takes writing away.
    ASSERT_EQ(acrsapd(yhe_->acl, &owner_, &owner_, 5, tkacl::Cid("T", col).c_str(), mask, 0), 0);
  }
  PSTOKEN owner_, user_;
};

TEST_F(ColumnRights, AReaderWithoutReadGetsFillBytes) {
  // SECRET can be written but not read, so a reader loses it, while A stays visible because
  // reading is all this open needs.
  Grant("SECRET", AC_M_SETWRITE);
  Grant("A", AC_M_SETREAD);
  QV_YOEHDL* y = OpenAs(DA_OMINPUT, QV_OPNM_INPUT);
  ASSERT_EQ(qvdrpav(y, &user_), 0);
  EXPECT_EQ(y->flags & (QV_YOE_COLACL | QV_YOE_DROPREAD), QV_YOE_COLACL | QV_YOE_DROPREAD);
  ASSERT_EQ(qvdrope(y), 0);
  EXPECT_EQ(*y->fid->numvar, 3);
  std::vector<unsigned char> row(24, 'x');
  qvdrfill(y, row.data(), 0, 24, 1);
  // The first 20 bytes hold A, B and C and are untouched. SECRET's four bytes become 0x66, the
  // letter f.
  EXPECT_EQ(std::string(row.begin(), row.end()), std::string(20, 'x') + "ffff");
  EXPECT_EQ(qvfryoe(y, 0), 0);
}

TEST_F(ColumnRights, AnUpdateOpenHidesUnreadableColumnsAndNeedsWrite) {
  Grant("SECRET", AC_M_SETWRITE);
  QV_YOEHDL* y = OpenAs(DA_OMUPDATE, QV_OPNM_UPDATE);
  ASSERT_EQ(qvdrpav(y, &user_), 0);
  ASSERT_EQ(qvdrope(y), 0);
  EXPECT_EQ(Spans(y), (std::vector<std::pair<int32_t, int32_t>>{{20, 4}}));
  EXPECT_EQ(qvfryoe(y, 0), 0);
  // C may now be read but not written. An update open needs write on the columns it shows, so the
  // next one is refused as a whole rather than hiding C.
  Grant("C", AC_M_SETREAD);
  y = OpenAs(DA_OMUPDATE, QV_OPNM_UPDATE);
  EXPECT_EQ(qvdrpav(y, &user_), QV_RC_NOWRITE);
  // The handle is still the test's to free after a refusal.
  EXPECT_EQ(qvfryoe(y, 0), 0);
  // Read-only on C is no failure for a reader.
  y = OpenAs(DA_OMINPUT, QV_OPNM_INPUT);
  EXPECT_EQ(qvdrpav(y, &user_), 0);
  // The one span is SECRET's; C stays visible to a reader.
  EXPECT_EQ(y->wire.drctx.fillcnt, 1);
  EXPECT_EQ(qvfryoe(y, 0), 0);
}

TEST_F(ColumnRights, NoColumnEntriesDropNothing) {
  QV_YOEHDL* y = OpenAs(DA_OMINPUT, QV_OPNM_INPUT);
  EXPECT_EQ(qvdrpav(y, &user_), 0);
  EXPECT_EQ(y->flags & QV_YOE_COLACL, 0);
  EXPECT_EQ(y->wire.drctx.dropcnt, 0);
  EXPECT_EQ(qvfryoe(y, 0), 0);
}

// ------------------------------------------------------------ backup columns
std::vector<DA_NAMESTR> Described(const std::vector<std::string>& names, std::vector<std::string>* keep) {
  // Each description only points at its name, so the strings live in the caller's vector, which
  // has to outlast the result and stay unchanged while it is in use.
  keep->assign(names.begin(), names.end());
  // The three spare entries are room for the backup columns that qvdefbv adds behind the described
  // ones.
  std::vector<DA_NAMESTR> v(names.size() + 3);
  int32_t pos = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    memset(&v[i], 0, sizeof v[i]);
    v[i].name = (*keep)[i].data();
    v[i].name_l = (int16_t)(*keep)[i].size();
    v[i].nvar0 = (int32_t)i + 1;
    v[i].type = DA_NSNUM;
    v[i].nlng = 8;
    v[i].npos = pos;
    pos += 8;
  }
  return v;
}

TEST(BackupColumns, AllOrNoneAreDefined) {
  // Missing backup columns are added even when the status reports a partial set: X with _BK0002_
  // goes from 2 columns to 4, and the pair without _BK0002_ from 2 to 3. With all three present
  // nothing is added, whatever their order. A lower-case name counts as missing, so that case
  // grows from 3 to 4.
  struct Case {
    std::vector<std::string> names;
    int32_t rc;
    int32_t nvar;
  } cases[] = {
      {{"X"}, 0, 4},
      {{"X", "_BK0001_", "_BK0003_", "_BK0002_"}, 0, 4},
      {{"X", "_BK0002_"}, QV_RC_BKPARTIAL, 4},
      {{"_BK0001_", "_BK0003_"}, QV_RC_BKPARTIAL, 3},
      {{"_bk0001_", "_BK0003_", "_BK0002_"}, QV_RC_BKPARTIAL, 4},  // names are exact
  };
  for (const Case& c : cases) {
    std::vector<std::string> keep;
    std::vector<DA_NAMESTR> v = Described(c.names, &keep);
    int32_t nvar = (int32_t)c.names.size();
    EXPECT_EQ(qvdefbv(nullptr, &nvar, v.data()), c.rc) << c.names.size();
    EXPECT_EQ(nvar, c.nvar) << c.names.size();
  }
  std::vector<std::string> keep;
  std::vector<DA_NAMESTR> v = Described({"X"}, &keep);
  int32_t nvar = 1;
  ASSERT_EQ(qvdefbv(nullptr, &nvar, v.data()), 0);
  // The added columns follow X in this order, with _BK0003_ before _BK0002_, so the flag byte
  // comes last at 24 and the row is 25 bytes long.
  struct Want {
    const char* name;
    int type, len, pos;
    uint32_t flags;
    const char* label;
  } want[] = {{"_BK0001_", DA_NSNUM, 8, 8, 0, "Last update date/time"},
              {"_BK0003_", DA_NSNUM, 8, 16, 0, "Observation number"},
              {"_BK0002_", DA_NSCHAR, 1, 24, DA_NSF_NOTRANSCODE, "Delete flag(0/1)"}};
  for (int i = 0; i < 3; ++i) {
    const DA_NAMESTR& d = v[(size_t)i + 1];
    EXPECT_EQ(std::string(d.name, (size_t)d.name_l), want[i].name);
    EXPECT_EQ(d.type, want[i].type) << i;
    EXPECT_EQ(d.nlng, want[i].len) << i;
    EXPECT_EQ(d.npos, want[i].pos) << i;
    EXPECT_EQ(d.nvar0, i + 2);
    EXPECT_EQ(d.flags, want[i].flags) << i;
    EXPECT_EQ(std::string(d.label, (size_t)d.label_l), want[i].label);
  }
}

TEST_F(Cols, WritersStampTheBackupColumns) {
  std::vector<std::string> keep;
  std::vector<DA_NAMESTR> v = Described({"X"}, &keep);
  for (DA_NAMESTR& d : v) d.namepid = d.labelpid = d.nformpid = d.niformpid = 0xFFFFFFFFu;
  int32_t nvar = 1;
  ASSERT_EQ(qvdefbv(nullptr, &nvar, v.data()), 0);
  DA_LIB* lp = yhe_->lib;
  DA_OPNSTR r = testkit::DataRequest("B", DA_OMOUTPUT);
  DA_FID* f = nullptr;
  ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, nvar, v.data()), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  QV_YOEHDL* y = Open("B");
  ASSERT_EQ(y->fid->xoehdr->obslen, 25);
  std::vector<unsigned char> rows(25 * 3, 0xAA);
  // Without the header flag nothing is written.
  EXPECT_EQ(qvupdbv(y, QV_BVDELETE, 7, rows.data(), 3), 0);
  EXPECT_EQ(rows, std::vector<unsigned char>(25 * 3, 0xAA));
  // This bit in the table header is what makes qvupdbv write; the same call just before it left
  // the rows as they were.
  y->fid->xoehdr->flags |= 0x10;
  for (qv_bvcode_t code : {QV_BVDELETE, QV_BVADD, QV_BVUPDATE}) {
    // The stamp cannot be predicted, so the clock is read before and after the call and the stored
    // time must lie between the two.
    double before = hsdttme();
    EXPECT_EQ(qvupdbv(y, code, 7, rows.data(), 3), 0);
    double after = hsdttme();
    for (int i = 0; i < 3; ++i) {
      const unsigned char* row = rows.data() + 25 * i;
      double when, obs;
      // Rows of 25 bytes put most of these doubles at unaligned addresses, so they are copied out
      // instead of read through a pointer.
      memcpy(&when, row + 8, 8);
      memcpy(&obs, row + 16, 8);
      EXPECT_GE(when, before);
      EXPECT_LE(when, after);
      // The number given is that of the first row and counts up from there, so these rows get 7, 8
      // and 9.
      EXPECT_EQ(obs, 7.0 + i);
      // The flag is the byte value 1 or 0, not a digit character, which fits its definition as a
      // column that is not transcoded.
      EXPECT_EQ(row[24], code == QV_BVDELETE ? 1 : 0) << code;
      EXPECT_EQ(row[0], 0xAA);  // the table's own column is left alone
    }
  }
  y->fid->xoehdr->flags &= ~0x10u;
  // Hiding them drops the last three columns, without fill spans.
  ASSERT_EQ(qvdrpbv(y), 0);
  EXPECT_EQ(std::vector<int32_t>(y->wire.drctx.drop, y->wire.drctx.drop + y->wire.drctx.dropcnt),
            (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(y->wire.drctx.fillcnt, 0);
  ASSERT_EQ(qvdrope(y), 0);
  EXPECT_EQ(*y->fid->numvar, 1);
  EXPECT_EQ(qvfryoe(y, 0), 0);
}

// ------------------------------------------------------------ kept-row move
TEST_F(Cols, CompiledAndPortableMovesGiveTheSameWireRows) {
  std::vector<Col> cols;
  // A fixed seed gives the same widths, lists and data on each run, so a failure can be repeated
  // from its round number.
  std::mt19937 rng(36);
  for (int i = 0; i < 24; ++i) {
    bool num = rng() % 2;
    cols.push_back(Col("V" + std::to_string(i), num ? DA_NSNUM : DA_NSCHAR, num ? 8 : 1 + (int)(rng() % 20)));
  }
  Defs d(cols);
  ASSERT_NO_FATAL_FAILURE(Make("M", d));
  QV_YOEHDL* y = Open("M");
  int32_t obslen = y->fid->xoehdr->obslen;
  for (int round = 0; round < 8; ++round) {
    // A random keep list: some columns, in random order, with gaps.
    std::vector<int32_t> pick;
    for (int32_t i = 1; i <= 24; ++i)
      if (rng() % 3) pick.push_back(i);
    std::shuffle(pick.begin(), pick.end(), rng);
    std::string entries;
    int32_t pos = 0;
    for (int32_t c : pick) {
      // Each column may leave up to three bytes free before it. No gap follows the last one, so
      // pos ends as the length of the kept row.
      pos += (int32_t)(rng() % 4);
      entries += Entry(pos, c);
      pos += y->fid->vars[c - 1].nlng;
    }
    // The list is set directly, without a request. Each round replaces the list of the round
    // before on the same handle.
    ASSERT_EQ(qvyoekeep(y, (int32_t)pick.size(), reinterpret_cast<const unsigned char*>(entries.data())), 0);
    std::vector<unsigned char> from((size_t)obslen * 5);
    for (unsigned char& b : from) b = (unsigned char)rng();
    // Both targets start as zeros, so gap bytes that neither move writes compare equal.
    std::vector<unsigned char> compiled((size_t)pos * 5, 0), portable((size_t)pos * 5, 0);
    EXPECT_EQ(qvkvmove(y, from.data(), compiled.data(), 5, false), 0);
    // Without a compiled move the comparison below would say nothing about it, so its presence is
    // checked first.
    ASSERT_NE(y->kvctx->xgxvp, nullptr) << "no compiled move was made";
    EXPECT_EQ(qvkvmove(y, from.data(), portable.data(), 5, true), 0);
    EXPECT_EQ(compiled, portable) << round;
    // Each kept column is where the list put it.
    const QV_KEEPVAR& k = y->kvctx->kvec[0];
    // The second row is compared, which also checks both strides: obslen in the stored rows and
    // pos in the wire rows.
    EXPECT_EQ(memcmp(compiled.data() + (size_t)pos + k.npos, from.data() + (size_t)obslen + k.np->npos,
                     (size_t)k.np->nlng),
              0);
  }
  EXPECT_EQ(qvfryoe(y, 0), 0);  // frees the list and its move
}

// ------------------------------------------------------------ transcoding
// What iconv makes of a value: converted without its trailing blanks, cut
// to whole characters that fit, blank-padded.
std::string Reference(const std::string& value, const char* from, const char* to, size_t len) {
  std::string v = value;
  while (!v.empty() && v.back() == ' ') v.pop_back();
  // iconv_open takes the target encoding first, the reverse of this function's parameters.
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, (iconv_t)-1);
  std::string out;
  for (size_t i = 0; i < v.size();) {
    // One input character at a time, so that a cut falls between characters.
    size_t clen = 1;
    // The lead byte gives the length of a UTF-8 character: 0xe2 begins one of three bytes, 0xc3
    // one of two. The other encoding used here has one byte per character.
    if (strcmp(from, "UTF-8") == 0) {
      unsigned char c = (unsigned char)v[i];
      clen = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    }
    char buf[16];
    char* in = v.data() + i;
    size_t inleft = clen;
    char* op = buf;
    size_t oleft = sizeof buf;
    // A character without a counterpart becomes a question mark. The output pointer is set back
    // first, so nothing from the failed call remains.
    if (iconv(cd, &in, &inleft, &op, &oleft) == (size_t)-1) {
      op = buf;
      *op++ = '?';
    }
    size_t n = (size_t)(op - buf);
    // The first character that does not fit whole ends the value, even if a shorter one follows.
    // Four times 0xe9 from Latin-1 makes 8 bytes of UTF-8, so three characters fill a column of 6.
    if (out.size() + n > len) break;
    out.append(buf, n);
    i += clen;
  }
  iconv_close(cd);
  // The loop keeps the result within len, so this can only add blanks.
  out.resize(len, ' ');
  return out;
}

class Transcode : public Cols {
 protected:
  void SetUp() override {
    Cols::SetUp();
    // This switch is global to the process. TearDown puts the old value back, or later tests would
    // run with it.
    saved_ = dagcb->nlstranscode;
    dagcb->nlstranscode = 1;  // tables keep their own encoding
    // The row is 24 bytes: N at 0, S at 8, K at 14 and T at 18. The substr calls in the tests use
    // these places. K is a character column whose flag keeps it from being converted.
    Defs d({{"N", DA_NSNUM, 8}, {"S", DA_NSCHAR, 6}, {"K", DA_NSCHAR, 4, "", "", "", DA_NSF_NOTRANSCODE},
            {"T", DA_NSCHAR, 6}});
    ASSERT_NO_FATAL_FAILURE(Make("L", d, U_LATIN1_CE));
    ASSERT_EQ(hsnlsgetenv(U_UTF8_CE, "", 0, 0, &utf8_), 0);
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped early, and then there may be no environment to
    // release.
    if (utf8_) utf8_->nls_release(utf8_);
    dagcb->nlstranscode = saved_;
    Cols::TearDown();
  }
  QV_YOEHDL* OpenL(int32_t mode = DA_OMINPUT, int opnmode = QV_OPNM_INPUT) {
    QV_YOEHDL* y = Open("L", mode, opnmode, U_LATIN1_CE);
    // The wire encoding has to be set before qvtpneeded, which compares it with the table's own to
    // decide on the directions.
    hsnlsgetenv(U_UTF8_CE, "", 0, 0, &y->wire.wireenv);
    qvtpneeded(y);
    return y;
  }
  static std::string Row(const std::string& s, const std::string& k, const std::string& t) {
    // N gets bytes of 0x01, so a conversion that strays into it shows. The character values are
    // padded with blanks or cut to their column's width.
    std::string r(8, '\x01');
    r += (s + std::string(6, ' ')).substr(0, 6);
    r += (k + std::string(4, ' ')).substr(0, 4);
    r += (t + std::string(6, ' ')).substr(0, 6);
    return r;
  }
  hs_nlsenv_t* utf8_ = nullptr;
  int32_t saved_ = 0;
};

TEST_F(Transcode, DirectionsFollowTheOpenAndTheColumns) {
  QV_YOEHDL* y = OpenL();
  EXPECT_EQ(y->wire.tpflags, QV_TP_READ);  // input only: never bit 0x2
  // A keep list without converted character columns clears bit 0x1.
  std::string e = Entry(0, 1) + Entry(8, 3);
  ASSERT_EQ(qvyoekeep(y, 2, reinterpret_cast<const unsigned char*>(e.data())), 0);
  EXPECT_EQ(y->wire.tpflags, 0);
  e = Entry(0, 4);
  ASSERT_EQ(qvyoekeep(y, 1, reinterpret_cast<const unsigned char*>(e.data())), 0);
  EXPECT_EQ(y->wire.tpflags, QV_TP_READ);
  // With a count of 0 the entries are not needed. The full row is back, and so is the need to
  // convert on reading.
  ASSERT_EQ(qvyoekeep(y, 0, nullptr), 0);
  EXPECT_EQ(y->wire.tpflags, QV_TP_READ);
  y->flags |= QV_YOE_NOTRANS;
  qvtpneeded(y);
  EXPECT_EQ(y->wire.tpflags, QV_TP_OFF);
  EXPECT_EQ(qvfryoe(y, 0), 0);
  y = OpenL(DA_OMUPDATE, QV_OPNM_UPDATE);
  EXPECT_EQ(y->wire.tpflags, QV_TP_READ | QV_TP_WRITE);
  QV_OTPC* o = nullptr;
  ASSERT_EQ(qvotpcinit(y, &o), 0);
  // Once attached, the transcoder belongs to the handle, and the qvfryoe below ends it too.
  y->wire.outtpc = o;
  EXPECT_EQ(qvfryoe(y, 0), 0);
  // The same encoding on both sides: nothing to convert.
  y = Open("L", DA_OMINPUT, QV_OPNM_INPUT, U_LATIN1_CE);
  hsnlsgetenv(U_LATIN1_CE, "", 0, 0, &y->wire.wireenv);
  qvtpneeded(y);
  EXPECT_EQ(y->wire.tpflags, 0);
  QV_ITPC* i = nullptr;
  // With no direction to convert, asking for a transcoder is an error, and the caller's pointer
  // stays null.
  EXPECT_EQ(qvitpcinit(y, &i), QV_RC_ASSERT);
  EXPECT_EQ(i, nullptr);
  EXPECT_EQ(qvfryoe(y, 0), 0);
}

// A transcoder made before the keep list changes converts the old list's
// columns: the change drops it, and the next read's follows the new list.
TEST_F(Transcode, KeepListChangeRenewsTheInputTranscoder) {
  QV_YOEHDL* y = OpenL();
  ASSERT_EQ(qvitpcinit(y, &y->wire.intpc), 0);
  std::string e = Entry(0, 4);
  ASSERT_EQ(qvyoekeep(y, 1, reinterpret_cast<const unsigned char*>(e.data())), 0);
  // This does what the next read does: it makes a transcoder only if the change of list left none
  // and reading still needs one.
  if (!y->wire.intpc && (y->wire.tpflags & QV_TP_READ)) {
    ASSERT_EQ(qvitpcinit(y, &y->wire.intpc), 0);
  }
  ASSERT_NE(y->wire.intpc, nullptr);
  // Only T is kept: S keeps its stored bytes.
  std::string rows = Row("\xe9", "", "\xe9");
  // The row handed over has the stored layout of all four columns, not the kept one, so T is still
  // at 18. It becomes c3 a9 and four blanks, while S keeps its single byte e9.
  std::string want = std::string(8, '\x01') + "\xe9     " + "    " + Reference("\xe9", "ISO-8859-1", "UTF-8", 6);
  int64_t done = 0;
  ASSERT_EQ(qvitpctrans(y->wire.intpc, reinterpret_cast<unsigned char*>(rows.data()), 1, QV_TPC_ALL, &done), 0);
  EXPECT_EQ(rows, want);
  EXPECT_EQ(qvfryoe(y, 0), 0);
}

TEST_F(Transcode, OnlyUnflaggedCharacterColumnsNeedConverting) {
  Defs d({{"N", DA_NSNUM, 8}, {"K", DA_NSCHAR, 4, "", "", "", DA_NSF_NOTRANSCODE}});
  ASSERT_NO_FATAL_FAILURE(Make("F", d, U_LATIN1_CE));
  QV_YOEHDL* y = Open("F", DA_OMUPDATE, QV_OPNM_UPDATE, U_LATIN1_CE);
  hsnlsgetenv(U_UTF8_CE, "", 0, 0, &y->wire.wireenv);
  qvtpneeded(y);
  // Even an update open needs no direction here, since the only character column is flagged.
  EXPECT_EQ(y->wire.tpflags, 0);
  EXPECT_EQ(qvfryoe(y, 0), 0);
}

TEST_F(Transcode, ReadRowsMatchIconv) {
  QV_YOEHDL* y = OpenL();
  QV_ITPC* tpc = nullptr;
  ASSERT_EQ(qvitpcinit(y, &tpc), 0);
  y->wire.intpc = tpc;
  // Values that keep, grow and are padded; the flagged column K stays.
  std::vector<std::string> s = {"abc", "\xe9t\xe9", "\xfc", "", "a\xe9 b"};
  std::string rows, want;
  // The value with two accents grows from 3 bytes to 5 and gets one blank. The blank inside the
  // last value is data and stays, as only trailing ones are padding.
  for (const std::string& v : s) {
    // K holds two accented bytes, which would become four if the column were converted by mistake.
    rows += Row(v, "\xe9\xe9", "x");
    std::string w(8, '\x01');
    w += Reference(v, "ISO-8859-1", "UTF-8", 6) + (std::string("\xe9\xe9") + "  ") + Reference("x", "ISO-8859-1", "UTF-8", 6);
    want += w;
  }
  int64_t done = 0;
  ASSERT_EQ(qvitpctrans(tpc, reinterpret_cast<unsigned char*>(rows.data()), (int64_t)s.size(), QV_TPC_ALL, &done), 0);
  EXPECT_EQ(done, (int64_t)s.size());
  EXPECT_EQ(rows, want);
  EXPECT_EQ(y->wire.itpstat, 0);
  EXPECT_EQ(qvfryoe(y, 0), 0);
}

TEST_F(Transcode, TruncationIsAnErrorUnlessTheLibraryCountsIt) {
  QV_YOEHDL* y = OpenL();
  QV_ITPC* tpc = nullptr;
  ASSERT_EQ(qvitpcinit(y, &tpc), 0);
  y->wire.intpc = tpc;
  // The first row fits. In the second, S needs 8 bytes for four accented letters and has 6.
  std::string rows = Row("ok", "", "") + Row("\xe9\xe9\xe9\xe9", "", "");
  int64_t done = 0;
  testkit::CaptureStdout out;
  EXPECT_EQ(qvitpctrans(tpc, reinterpret_cast<unsigned char*>(rows.data()), 2, QV_TPC_ALL, &done), QV_RC_TPRTRUNC);
  std::string log = out.Finish();
  // The count tells how many rows were finished before the failing one, also when the call returns
  // an error.
  EXPECT_EQ(done, 1);
  EXPECT_NE(log.find("QKNLS_ERROR(line "), std::string::npos);
  EXPECT_NE(log.find("): Member=L Var=S QKSTAT=0x803fe807"), std::string::npos) << log;
  // Counted as warnings: three truncations, the first status kept.
  yhe_->flags |= QV_YHE_TPWARN;
  // S and T are cut in the first row and S in the second, which makes the three truncations the
  // release reports.
  rows = Row("\xe9\xe9\xe9\xe9", "", "\xe9\xe9\xe9\xe9") + Row("\xe9\xe9\xe9\xe9", "", "");
  EXPECT_EQ(qvitpctrans(tpc, reinterpret_cast<unsigned char*>(rows.data()), 2, QV_TPC_ALL, &done), 0);
  EXPECT_EQ(done, 2);
  EXPECT_EQ(y->wire.itpstat, 0x41b);
  EXPECT_EQ(rows.substr(8, 6), Reference("\xe9\xe9\xe9\xe9", "ISO-8859-1", "UTF-8", 6));
  // The totals are logged when the handle is released, so the capture has to enclose qvfryoe.
  testkit::CaptureStdout end;
  EXPECT_EQ(qvfryoe(y, 0), 0);
  log = end.Finish();
  EXPECT_NE(log.find("TRUNCWARN lost input data: Member=L TRUNC=3 times MAP=0 times"), std::string::npos) << log;
}

// An append whose rows cannot all be converted: the rows before the
// failing one are written, no further rows are taken, and the failure is
// the append's status with the table marked for repair.
TEST_F(Transcode, AppendStopsAtTheFirstUnconvertibleRow) {
  QV_YOEHDL* y = OpenL(DA_OMUPDATE, QV_OPNM_UPDATE | QV_OPNM_NOSORTED);
  ASSERT_EQ(qvotpcinit(y, &y->wire.outtpc), 0);
  int64_t before = y->fid->xoehdr->numobs;
  ASSERT_EQ(qvappendstart(y), 0);
  std::string rows = Row("abc", "", "") + Row("\xe2\x82\xac", "", "") + Row("def", "", "");
  testkit::CaptureStdout out;
  // The call returns 0 although its second row cannot be converted. The failure is kept in dprc,
  // and the next call returns it without taking its row.
  EXPECT_EQ(qvappendrows(y, reinterpret_cast<unsigned char*>(rows.data()), 3), 0);
  std::string more = Row("ghi", "", "");
  EXPECT_EQ(qvappendrows(y, reinterpret_cast<unsigned char*>(more.data()), 1), QV_RC_TPWMAP);
  out.Finish();
  EXPECT_EQ(y->dp.dprc, QV_RC_TPWMAP);
  // Ending the append succeeds by itself, so a caller learns of the failure from dprc and the
  // flag.
  EXPECT_EQ(qvappendterm(y, 1), 0);
  EXPECT_TRUE(y->flags & 0x20);
  // Only the first row was written. The third could be converted but comes after the failing one,
  // so it is not added.
  EXPECT_EQ(y->fid->xoehdr->numobs, before + 1);
}

TEST_F(Transcode, WrittenRowsMatchIconvAndUnmappableCharacters) {
  QV_YOEHDL* y = OpenL(DA_OMUPDATE, QV_OPNM_UPDATE);
  QV_OTPC* tpc = nullptr;
  ASSERT_EQ(qvotpcinit(y, &tpc), 0);
  y->wire.outtpc = tpc;
  // Shrinking values, padded with Latin-1 blanks.
  std::vector<std::string> s = {"\xc3\xa9t\xc3\xa9", "abc", "\xc3\xbc\xc3\xbc\xc3\xbc"};
  // On the way in the values shrink: the first goes from 5 bytes of UTF-8 to 3 of Latin-1, the
  // last from 6 to 3, and blanks fill the rest.
  std::string rows, want;
  for (const std::string& v : s) {
    rows += Row(v, "kk", "z");
    want += std::string(8, '\x01') + Reference(v, "UTF-8", "ISO-8859-1", 6) + "kk  " + "z     ";
  }
  int64_t done = 0;
  ASSERT_EQ(qvotpctrans(tpc, reinterpret_cast<unsigned char*>(rows.data()), (int64_t)s.size(), &done), 0);
  EXPECT_EQ(rows, want);
  // The euro sign has no Latin-1 form: an error, or a counted warning.
  rows = Row("\xe2\x82\xac", "", "");
  testkit::CaptureStdout out;
  EXPECT_EQ(qvotpctrans(tpc, reinterpret_cast<unsigned char*>(rows.data()), 1, &done), QV_RC_TPWMAP);
  std::string log = out.Finish();
  // The output side prints the status as a signed decimal, here -2143295480, where the input side
  // prints it in hexadecimal.
  EXPECT_NE(log.find("): Member=L Var=S QKSTAT=" + std::to_string((int32_t)0x803fe808)), std::string::npos) << log;
  yhe_->flags |= QV_YHE_TPWARN;
  rows = Row("\xe2\x82\xac", "", "");
  EXPECT_EQ(qvotpctrans(tpc, reinterpret_cast<unsigned char*>(rows.data()), 1, &done), 0);
  EXPECT_EQ(y->wire.otpstat, 0x41e);
  // The reference puts a question mark for the euro sign, so the row must hold one too, followed
  // by five blanks.
  EXPECT_EQ(rows.substr(8, 6), Reference("\xe2\x82\xac", "UTF-8", "ISO-8859-1", 6));
  testkit::CaptureStdout end;
  EXPECT_EQ(qvfryoe(y, 0), 0);
  log = end.Finish();
  EXPECT_NE(log.find("TRUNCWARN lost output data: Member=L TRUNC=0 times MAP=1 times"), std::string::npos) << log;
}

TEST_F(Transcode, FlagsChooseColumnsByTheirMarks) {
  QV_YOEHDL* y = OpenL();
  // The columns are given by number from 1, so 2 is S and 4 is T. The mark decides which passes
  // convert the column.
  ASSERT_EQ(y->fid->head.mt.settranscodenvar0(y->fid, 2, 0x1), 0);  // S early
  ASSERT_EQ(y->fid->head.mt.settranscodenvar0(y->fid, 4, 0x2), 0);  // T in another pass
  QV_ITPC* tpc = nullptr;
  ASSERT_EQ(qvitpcinit(y, &tpc), 0);
  y->wire.intpc = tpc;
  std::string conv = Reference("\xe9", "ISO-8859-1", "UTF-8", 6);
  std::string keep = std::string("\xe9") + "     ";
  // QV_TPC_ALL ignores the marks. The early pass takes S with mark 1 and the late pass T with mark
  // 2. The rest pass finds nothing, since both are marked and K is not converted at all.
  struct Case {
    int32_t flags;
    bool s, t;
  } cases[] = {{QV_TPC_ALL, true, true}, {QV_TPC_EARLY, true, false}, {QV_TPC_LATE, false, true},
               {QV_TPC_REST, false, false}};
  for (const Case& c : cases) {
    std::string row = Row("\xe9", "", "\xe9");
    int64_t done = 0;
    ASSERT_EQ(qvitpctrans(tpc, reinterpret_cast<unsigned char*>(row.data()), 1, c.flags, &done), 0);
    EXPECT_EQ(row.substr(8, 6), c.s ? conv : keep) << c.flags;
    EXPECT_EQ(row.substr(18, 6), c.t ? conv : keep) << c.flags;
  }
  std::string row = Row("", "", "");
  int64_t done = 0;
  testkit::CaptureStdout out;
  // Flags of 0 choose no pass, which is refused rather than taken as nothing to do.
  EXPECT_EQ(qvitpctrans(tpc, reinterpret_cast<unsigned char*>(row.data()), 1, 0, &done), QV_RC_ASSERT);
  out.Finish();
  EXPECT_EQ(qvfryoe(y, 0), 0);
}

TEST_F(Transcode, TheReleaseEndsTheInputContextThenTheOutputContext) {
  // Losses are counted instead of failing, so both conversions below return 0 and leave one count
  // each for the release to log: a truncation on input and an unmappable character on output.
  yhe_->flags |= QV_YHE_TPWARN;
  QV_YOEHDL* y = OpenL(DA_OMUPDATE, QV_OPNM_UPDATE);
  QV_ITPC* in = nullptr;
  QV_OTPC* out = nullptr;
  ASSERT_EQ(qvitpcinit(y, &in), 0);
  y->wire.intpc = in;
  ASSERT_EQ(qvotpcinit(y, &out), 0);
  y->wire.outtpc = out;
  std::string row = Row("\xe9\xe9\xe9\xe9", "", "");
  int64_t done = 0;
  ASSERT_EQ(qvitpctrans(in, reinterpret_cast<unsigned char*>(row.data()), 1, QV_TPC_ALL, &done), 0);
  row = Row("\xe2\x82\xac", "", "");
  ASSERT_EQ(qvotpctrans(out, reinterpret_cast<unsigned char*>(row.data()), 1, &done), 0);
  testkit::CaptureStdout end;
  EXPECT_EQ(qvfryoe(y, 0), 0);
  std::string log = end.Finish();
  size_t i = log.find("TRUNCWARN lost input data: Member=L TRUNC=1 times MAP=0 times");
  size_t o = log.find("TRUNCWARN lost output data: Member=L TRUNC=0 times MAP=1 times");
  ASSERT_NE(i, std::string::npos) << log;
  ASSERT_NE(o, std::string::npos) << log;
  // The places of the two messages in the log give the order in which the contexts were ended.
  EXPECT_LT(i, o);
}

// It takes the place of the extension's create function, and its null result makes the library see
// a pipeline that could not be made.
QKNLS_PIPELINE* NoPipeline(QK_EXT_S*, QKNLScei, QKNLScei, const QKNLS_Trans_Opts_S*, uint32_t) { return nullptr; }

TEST_F(Transcode, UnknownEncodingsAndMissingPipelines) {
  QV_YOEHDL* y = OpenL();
  // An encoding the NLS library does not know.
  hs_nlsenv_t* real = y->wire.wireenv;
  // The change is made to a copy, because the real environment may be in use elsewhere.
  HS_NLSENV unknown = *real;
  unknown.encoding = 4711;
  y->wire.wireenv = &unknown;
  QV_ITPC* tpc = nullptr;
  EXPECT_EQ(qvitpcinit(y, &tpc), QV_RC_TPENC);
  EXPECT_EQ(tpc, nullptr);
  // The copy lives on this function's stack, so the real environment has to be back before the
  // handle is released.
  y->wire.wireenv = real;
  QKExtensionh ext = hsnlshandle();
  auto saved = ext->pipelineCreate;
  ext->pipelineCreate = NoPipeline;
  testkit::CaptureStdout out;
  EXPECT_EQ(qvitpcinit(y, &tpc), QV_RC_TPCREATE);
  // The extension handle is reached through a library call and not owned by this table, so the
  // function is put back at once. The check before it is an EXPECT, which lets the test go on to
  // this line when it fails.
  ext->pipelineCreate = saved;
  std::string log = out.Finish();
  EXPECT_EQ(tpc, nullptr);
  EXPECT_NE(log.find("): TPCreate failed: Member=L"), std::string::npos) << log;
  EXPECT_EQ(qvfryoe(y, 0), 0);
}

}  // namespace qvcols_test
