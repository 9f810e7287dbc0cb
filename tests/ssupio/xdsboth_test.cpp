// The data-set layer over both engines it is tested with: the test engine
// (testkit/h/tsteng.h) and the server's own engine ZAVADIZ over a library
// in a temporary directory.  Each case states what any engine must do for
// the layer's callers (members, byte-stream members, catalogs, records and
// positioning, column gets and puts, indexes) and runs once per engine; the
// cases that need an engine to fail on purpose stay with the test engine
// in the layer's other tests.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dagcb.h"
#include "dauio.h"
#include "hs.h"
#include "hsnls.h"
#include "testkit.h"
#include "tsteng.h"
#include "vv.h"
#include "whgs.h"
#include "xc.h"
#include "xd.h"
#include "xdskit.h"
#include "zavkit.h"
#include "xh.h"
#include "xik.h"
#include "xl.h"
#include "xo.h"
#include "xv.h"

namespace xdsboth_test {

using xdskit::Name;

constexpr int64_t kRecLen = 26;  // C1 number, C2 10 characters, C3 number

// Row r of the tables the cases read: C1 = r, C2 = "R<r>C2", C3 = 3r (the
// rows the test engine makes for an input open, written the same way into
// the server's tables).
std::string Row(int64_t r, double c1 = 0) {
  std::string row((size_t)kRecLen, ' ');
  double a = c1 != 0 ? c1 : (double)r, c = 3.0 * (double)r;
  memcpy(&row[0], &a, 8);
  std::string t = "R" + std::to_string(r) + "C2";
  memcpy(&row[8], t.data(), t.size());
  memcpy(&row[18], &c, 8);
  return row;
}

double C1(const char* rec) {
  double d;
  memcpy(&d, rec, 8);
  return d;
}

NAMESTR Col(const char* name, int type, int32_t len) {
  NAMESTR v;
  xvnamei(&v);
  v.name_p = const_cast<char*>(name);
  v.namelen = (int16_t)strlen(name);
  v.ntype = (unsigned char)type;
  v.nlng = len;
  return v;
}

class Engines : public ::testing::TestWithParam<std::string> {
 protected:
  bool Server() const { return GetParam() == "ZAVADIZ"; }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(zavkit::Start(&held_, &saved_, &gcb_, Server() ? "ZAVADIZ" : "TSTENG"));
    if (!Server()) ResetTestEngine();
    ASSERT_EQ(Server() ? xhlasgn("LIBA    ", "ZAVADIZ ", dir_.path().data(), (int32_t)dir_.path().size(),
                                 XH_ASG_SERVER, "user=tester aclgrp=staff trust=yes")
                       : xhlasgn("LIBA    ", "TSTENG  ", "/a", 2, 0, nullptr),
              0);
  }
  void TearDown() override {
    if (!Server()) ResetTestEngine();
    zavkit::Stop(held_, saved_, gcb_);
  }
  TSTENG_BLOCK* Tst() const { return static_cast<TSTENG_BLOCK*>(held_->eng_id); }
  void ResetTestEngine() {
    TSTENG_BLOCK* b = Tst();
    b->nrows = 0;
    b->ncols = 0;
    b->indexes = 0;
    b->no_buf = 0;
    b->rid_len = 0;
  }

  static int32_t Open(const std::string& mem, int32_t mode, XO_FID** f) {
    XOPNSTR o;
    memset(&o, 0, sizeof o);
    o.name = Name("LIBA", mem, "DATA");
    o.opnmode = mode;
    *f = nullptr;
    return xoopen(f, &o);
  }

  // Member `mem` of rows 1..rows (Row), written through an output open and
  // the layer's puts; the test engine makes those rows at every input or
  // update open (its rows last as long as an open).
  void Make(const std::string& mem, int64_t rows) {
    if (!Server()) Tst()->nrows = rows > 0 ? (int32_t)rows : -1;
    XO_FID* f = nullptr;
    ASSERT_EQ(Open(mem, XO_OUTPUT, &f), 0) << mem;
    XV_PUT* p = nullptr;
    ASSERT_EQ(xvputi2(f, 3, 0, &p), 0);
    NAMESTR c1 = Col("C1", 1, 8), c2 = Col("C2", 2, 10), c3 = Col("C3", 1, 8);
    ASSERT_EQ(xvputd(p, &c1, 0, nullptr, 8, nullptr, nullptr), 0);
    ASSERT_EQ(xvputd(p, &c2, 8, nullptr, 10, nullptr, nullptr), 0);
    ASSERT_EQ(xvputd(p, &c3, 18, nullptr, 8, nullptr, nullptr), 0);
    ASSERT_EQ(xvpute(p), 0);
    for (int64_t r = 1; r <= rows; ++r) {
      std::string row = Row(r);
      ASSERT_EQ(xvput(p, &row[0]), 0);
      ASSERT_EQ(yyoadd(f, nullptr), 0) << r;
    }
    ASSERT_EQ(xoclose(f, 0), 0);
  }

  // Reads with a record id of that code and number: the status; *rec.
  static int32_t Get(XO_FID* f, char code, int64_t n = 0, char** rec = nullptr) {
    char rid[16] = {};
    rid[0] = code;
    memcpy(rid + 8, &n, 8);
    char* p = nullptr;
    int32_t rc = xogetr(f, rid, &p);
    if (rec) *rec = p;
    return rc;
  }
  // C1 of the current record (-1: none).
  static double Cur(const XO_FID* f) { return f->fp.buf ? C1(f->fp.buf) : -1; }
  // C1 of every record from here to the end, read by the layer's get next.
  static std::vector<double> Rest(XO_FID* f, int32_t* end = nullptr) {
    std::vector<double> out;
    char* rec = nullptr;
    int32_t rc;
    while ((rc = yogetn(f, &rec)) == 0) out.push_back(C1(rec));
    if (end) *end = rc;
    return out;
  }
  static std::vector<double> Seq(int64_t from, int64_t to) {
    std::vector<double> v;
    for (int64_t r = from; r <= to; ++r) v.push_back((double)r);
    return v;
  }

  // The members of LIBA of `type`, in list order, "NAME TYPE" each.
  static std::vector<std::string> Members(const char* type = "DATA    ") {
    MEMLIST* list = nullptr;
    int32_t count = 0;
    EXPECT_GE(xdname("liba", type, &list, &count), 0);
    std::vector<std::string> out;
    for (int32_t i = 0; i < count; ++i)
      out.push_back(std::string(list[i].mem.name, (size_t)list[i].mem.len) + " " +
                    std::string(list[i].ext, 8));
    xdnamcl(list);
    return out;
  }

  XHETBL* held_ = nullptr;
  void* saved_ = nullptr;
  XH_GCB* gcb_ = nullptr;
  testkit::TempDir dir_;
};

std::string EngineName(const ::testing::TestParamInfo<std::string>& i) { return i.param; }

// ------------------------------------------------------------ records

class DsRecords : public Engines {};

// Rows come in stored order after selection, the end is answered as end
// of data, and a rewind reads them again; the columns are described as
// written.
TEST_P(DsRecords, RowsInOrderAndAgainAfterARewind) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 5));
  XO_FID* f = nullptr;
  ASSERT_EQ(Open("T", XO_INPUT, &f), 0);
  ASSERT_EQ(f->num_var, 3);
  const int64_t offs[] = {0, 8, 18};
  const int types[] = {1, 2, 1};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::string(f->xonlist[i].name, 2), "C" + std::to_string(i + 1));
    EXPECT_EQ(f->xonlist[i].offset, offs[i]);
    EXPECT_EQ(f->xonlist[i].type, types[i]);
  }
  int64_t n = 0;
  EXPECT_EQ(xoinfo(f, 2, &n), 0);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(Get(f, 'n'), XO_RC_NOTSEL);
  ASSERT_EQ(xvsele(f), 0);
  EXPECT_EQ(f->fp.lrecl, kRecLen);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    std::string got;
    char* rec = nullptr;
    int32_t rc;
    while ((rc = yogetn(f, &rec)) == 0) got.append(rec, (size_t)kRecLen);
    EXPECT_EQ(rc, XO_RC_EOD);
    std::string want;
    for (int64_t r = 1; r <= 5; ++r) want += Row(r);
    EXPECT_TRUE(got == want);
    ASSERT_EQ(yopnt2(f), 0);
  }
  EXPECT_EQ(xoclose(f, 0), 0);
}

// A read by record number gives that row, and reading goes on after it;
// a skip moves that many rows forward; numbers past the end and skips
// past the last row answer end of data.
TEST_P(DsRecords, ByNumberAndSkips) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 6));
  XO_FID* f = nullptr;
  ASSERT_EQ(Open("T", XO_INPUT, &f), 0);
  ASSERT_EQ(xvsele(f), 0);
  char* rec = nullptr;
  struct Case {
    int64_t n;
    int32_t rc;
  } cases[] = {{3, 0}, {6, 0}, {1, 0}, {7, XO_RC_EOD}, {4, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(Get(f, '@', c.n, &rec), c.rc) << c.n;
    if (c.rc == 0) {
      EXPECT_EQ(C1(rec), (double)c.n);
    }
  }
  // Row 4 was read last: the get next goes on with row 5.
  EXPECT_EQ(Rest(f), Seq(5, 6));
  ASSERT_EQ(yopnt2(f), 0);
  ASSERT_EQ(Get(f, 'n'), 0);
  ASSERT_EQ(Get(f, '&', 3, &rec), 0);
  EXPECT_EQ(Cur(f), 4.0);
  EXPECT_EQ(Get(f, '&', 3, &rec), XO_RC_EOD);  // 5 and 6, then the end
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(xoclose(f, 0), 0);
}

// A noted record id names its row: read by it, turned into its number,
// pointed at (the next get reads that row and goes on after it); the id
// of a number reads that row too.
TEST_P(DsRecords, NotedIdsReadAndPointAtTheirRow) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 5));
  for (int32_t mode : {XO_INPUT, XO_UPDATE}) {
    SCOPED_TRACE(mode);
    XO_FID* f = nullptr;
    ASSERT_EQ(Open("T", mode, &f), 0);
    ASSERT_EQ(xvsele(f), 0);
    ASSERT_EQ(Get(f, 'n'), 0);
    ASSERT_EQ(Get(f, 'n'), 0);
    char two[16] = {}, five[16] = {};
    XO_PARMS pb;
    memset(&pb, 0, sizeof pb);
    pb.fileid = f;
    pb.orid = two;
    ASSERT_EQ(xonote(&pb), 0);
    int64_t n = 0;
    ASSERT_EQ(xorid2n(f, two, &n), 0);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(xon2rid(f, 5, five), 0);
    char* rec = nullptr;
    ASSERT_EQ(xogetr(f, five, &rec), 0);
    EXPECT_EQ(C1(rec), 5.0);
    ASSERT_EQ(xogetr(f, two, &rec), 0);
    EXPECT_EQ(C1(rec), 2.0);
    // Pointed at row 2 from the end of the data set.
    EXPECT_TRUE(Rest(f).size() == 3u);
    ASSERT_EQ(yopnt(f, two), 0);
    EXPECT_EQ(Rest(f), Seq(2, 5));
    EXPECT_EQ(xoclose(f, 0), 0);
  }
}

// An update open rewrites the current row, deletes it (the next get goes
// on after it, the row is not there to read by number) and appends rows
// (the appended row is current and can be rewritten); the rows read
// again from the start show every change.
TEST_P(DsRecords, RewritesDeletesAndAppends) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 5));
  XO_FID* f = nullptr;
  ASSERT_EQ(Open("T", XO_INPUT, &f), 0);
  ASSERT_EQ(xvsele(f), 0);
  ASSERT_EQ(Get(f, 'n'), 0);
  XO_PARMS pb;
  memset(&pb, 0, sizeof pb);
  pb.fileid = f;
  EXPECT_EQ(xoupd(&pb), XO_RC_MODE);
  EXPECT_EQ(xodel(f), XO_RC_MODE);
  EXPECT_EQ(yyoadd(f, nullptr), XO_RC_MODE);
  EXPECT_EQ(xoclose(f, 0), 0);

  ASSERT_EQ(Open("T", XO_UPDATE, &f), 0);
  ASSERT_EQ(xvsele(f), 0);
  pb.fileid = f;
  EXPECT_EQ(xoupd(&pb), XO_RC_NOREC);  // nothing read
  ASSERT_EQ(Get(f, 'n'), 0);
  ASSERT_EQ(Get(f, 'n'), 0);
  std::string two = Row(2, 99);
  pb.recptr = &two[0];
  ASSERT_EQ(xoupd(&pb), 0);
  EXPECT_EQ(f->nupd, 1);
  char* rec = nullptr;
  ASSERT_EQ(Get(f, '@', 2, &rec), 0);
  EXPECT_TRUE(std::string(rec, (size_t)kRecLen) == two);
  ASSERT_EQ(Get(f, 'n', 0, &rec), 0);
  EXPECT_EQ(C1(rec), 3.0);
  ASSERT_EQ(xodel(f), 0);
  EXPECT_EQ(f->ndel, 1);
  ASSERT_EQ(Get(f, 'n', 0, &rec), 0);
  EXPECT_EQ(C1(rec), 4.0);
  EXPECT_EQ(Get(f, '@', 3), XO_RC_EOD);
  // An append, then the appended row rewritten.
  std::string added = Row(6, 42);
  memcpy(f->fp.buf, added.data(), (size_t)kRecLen);
  ASSERT_EQ(yyoadd(f, nullptr), 0);
  std::string changed = Row(6, 43);
  pb.recptr = &changed[0];
  ASSERT_EQ(xoupd(&pb), 0);
  ASSERT_EQ(Get(f, '@', 6, &rec), 0);
  EXPECT_TRUE(std::string(rec, (size_t)kRecLen) == changed);
  ASSERT_EQ(yopnt2(f), 0);
  const std::vector<double> want = {1, 99, 4, 5, 43};
  EXPECT_EQ(Rest(f), want);
  // After a get that found nothing there is no current row.
  EXPECT_EQ(Get(f, '@', 77), XO_RC_EOD);
  EXPECT_EQ(xoupd(&pb), XO_RC_NOCUR);
  EXPECT_EQ(xodel(f), XO_RC_NOCUR);
  EXPECT_EQ(xoclose(f, 0), 0);
  if (Server()) {
    // The server keeps them.
    ASSERT_EQ(Open("T", XO_INPUT, &f), 0);
    ASSERT_EQ(xvsele(f), 0);
    EXPECT_EQ(Rest(f), want);
    EXPECT_EQ(xoclose(f, 0), 0);
  }
}

// A data set without rows: gets answer end of data, whatever the rewind
// at selection answered.
TEST_P(DsRecords, AnEmptyDataSetEndsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(Make("E", 0));
  XO_FID* f = nullptr;
  ASSERT_EQ(Open("E", XO_INPUT, &f), 0);
  EXPECT_EQ(f->num_var, 3);
  xvsele(f);
  EXPECT_EQ(Get(f, 'n'), XO_RC_EOD);
  EXPECT_EQ(Get(f, '@', 1), XO_RC_EOD);
  EXPECT_EQ(xoclose(f, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, DsRecords, ::testing::Values("TSTENG", "ZAVADIZ"), EngineName);

// ------------------------------------------------------------ columns

class DsColumns : public Engines {};

// Columns are found by name in any case and by number; a compiled get
// moves the current record's columns, cut or padded to the destination.
TEST_P(DsColumns, FoundByNameAndMovedFromTheCurrentRecord) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 3));
  XO_FID* f = nullptr;
  ASSERT_EQ(Open("T", XO_INPUT, &f), 0);
  int32_t v = -1;
  ASSERT_EQ(xvfind(f, "c2", 2, &v, 0), 0);
  EXPECT_EQ(v, 2);
  ASSERT_EQ(xvfind(f, "C3  ", -1, &v, 0), 0);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(xvfind(f, "AGE", 3, &v, 0), XV_RC_NOCOL);
  NAMESTR* d = nullptr;
  ASSERT_EQ(xvname(f, 2, &d), 0);
  EXPECT_EQ(d->nlng, 10);
  EXPECT_EQ(d->ntype, 2);
  EXPECT_EQ(xvname(f, 4, &d), XV_RC_NOCOL);
  XV_GET* g = nullptr;
  ASSERT_EQ(xvgeti(f, 4, &g), 0);
  ASSERT_EQ(xvgetd(g, 1, 0, nullptr, 0, 0, nullptr, nullptr), 0);
  ASSERT_EQ(xvgetd(g, 2, 8, nullptr, 4, 0, nullptr, nullptr), 0);
  ASSERT_EQ(xvgetd(g, 3, 12, nullptr, 8, 0, nullptr, nullptr), 0);
  ASSERT_EQ(xvgetd(g, 2, 20, nullptr, 12, 0, nullptr, nullptr), 0);
  EXPECT_EQ(xvgetd(g, 4, 0, nullptr, 0, 0, nullptr, nullptr), XV_RC_NOCOL);
  ASSERT_EQ(xvgete(g), 0);
  char out[34];
  EXPECT_EQ(xvget(g, out), XO_RC_NOCUR);
  ASSERT_EQ(xvsele(f), 0);
  ASSERT_EQ(Get(f, 'n'), 0);
  ASSERT_EQ(Get(f, 'n'), 0);
  memset(out, 'x', sizeof out);
  ASSERT_EQ(xvget(g, out), 0);
  EXPECT_EQ(C1(out), 2.0);
  EXPECT_EQ(std::string(out + 8, 4), "R2C2");
  EXPECT_EQ(C1(out + 12), 6.0);
  EXPECT_EQ(std::string(out + 20, 12), "R2C2        ");
  EXPECT_EQ(std::string(out + 32, 2), "xx");
  ASSERT_EQ(xvgett(g), 0);
  EXPECT_EQ(xoclose(f, 0), 0);
}

// Single values put into an update open's current record, rewritten and
// read back.
TEST_P(DsColumns, SingleValuesRewriteTheCurrentRecord) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 3));
  XO_FID* f = nullptr;
  ASSERT_EQ(Open("T", XO_UPDATE, &f), 0);
  ASSERT_EQ(xvsele(f), 0);
  ASSERT_EQ(Get(f, '@', 2), 0);
  ASSERT_EQ(xvput1(f, 2, "ab", 2), 0);
  double y = -1.5;
  ASSERT_EQ(xvput1(f, 3, (char*)&y, 8), 0);
  EXPECT_EQ(xvput1(f, 4, "a", 1), XV_RC_NOCOL);
  XO_PARMS pb;
  memset(&pb, 0, sizeof pb);
  pb.fileid = f;
  ASSERT_EQ(xoupd(&pb), 0);
  char* rec = nullptr;
  ASSERT_EQ(Get(f, '@', 1), 0);
  ASSERT_EQ(Get(f, '@', 2, &rec), 0);
  EXPECT_EQ(std::string(rec + 8, 10), "ab        ");
  EXPECT_EQ(C1(rec + 18), -1.5);
  EXPECT_EQ(C1(rec), 2.0);
  EXPECT_EQ(xoclose(f, 0), 0);
}

// A member made by an output open is described, at its next open, by the
// columns put.
TEST_P(DsColumns, PutsDefineTheColumnsOfANewMember) {
  if (!Server()) Tst()->nrows = 1;
  XO_FID* f = nullptr;
  ASSERT_EQ(Open("NEW", XO_OUTPUT, &f), 0);
  XV_PUT* p = nullptr;
  ASSERT_EQ(xvputi2(f, 3, 0, &p), 0);
  NAMESTR a = Col("A", 1, 8), b = Col("B", 2, 20), a2 = Col("a", 2, 4);
  ASSERT_EQ(xvputd(p, &a, 0, nullptr, 0, nullptr, nullptr), 0);
  ASSERT_EQ(xvputd(p, &b, 8, nullptr, 5, nullptr, nullptr), 0);
  EXPECT_EQ(xvputd(p, &a2, 0, nullptr, 0, nullptr, nullptr), XV_ST_DUPCOL);
  ASSERT_EQ(xvpute(p), 0);
  EXPECT_EQ(f->fp.lrecl, 28);
  char src[13];
  double x = 2.5;
  memcpy(src, &x, 8);
  memcpy(src + 8, "hello", 5);
  ASSERT_EQ(xvput(p, src), 0);
  EXPECT_EQ(std::string(f->fp.buf + 8, 20), "hello" + std::string(15, ' '));
  ASSERT_EQ(yyoadd(f, nullptr), 0);
  ASSERT_EQ(xvputt(p), 0);
  EXPECT_EQ(xoclose(f, 0), 0);
  EXPECT_EQ(Members(), std::vector<std::string>({"NEW DATA    "}));
  if (Server()) {
    ASSERT_EQ(Open("NEW", XO_INPUT, &f), 0);
    ASSERT_EQ(f->num_var, 2);
    EXPECT_EQ(f->xonlist[1].len, 20u);
    EXPECT_EQ(f->xonlist[1].offset, 8);
    ASSERT_EQ(xvsele(f), 0);
    char* rec = nullptr;
    ASSERT_EQ(Get(f, 'n', 0, &rec), 0);
    EXPECT_EQ(C1(rec), 2.5);
    EXPECT_EQ(std::string(rec + 8, 20), "hello" + std::string(15, ' '));
    EXPECT_EQ(xoclose(f, 0), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, DsColumns, ::testing::Values("TSTENG", "ZAVADIZ"), EngineName);

// ------------------------------------------------------------ members

class DsMembers : public Engines {};

// Members are listed sorted (shorter names first), tested, renamed and
// deleted; a missing member is absent for each; an output closed with
// disposition 1 leaves no member.
TEST_P(DsMembers, ListedTestedRenamedAndDeleted) {
  for (const char* m : {"B2", "A", "C1"}) ASSERT_NO_FATAL_FAILURE(Make(m, 2));
  EXPECT_EQ(Members(), std::vector<std::string>({"A DATA    ", "B2 DATA    ", "C1 DATA    "}));
  EXPECT_EQ(Members("data"), Members());
  FNAME3 a = Name("LIBA", "A", "DATA"), b2 = Name("LIBA", "B2", "DATA"), z = Name("LIBA", "Z", "DATA");
  FNAME3 nosuch = Name("LIBA", "NOSUCH", "DATA");
  EXPECT_EQ(xdfxst(&a), 0);
  EXPECT_EQ(xdfxst(&nosuch) & XD_ST_MASK, XD_ST_ABSENT);
  ASSERT_EQ(xdren(&a, &z, nullptr), 0);
  EXPECT_EQ(xdfxst(&a) & XD_ST_MASK, XD_ST_ABSENT);
  EXPECT_EQ(xdfxst(&z), 0);
  XO_FID* f = nullptr;
  ASSERT_EQ(Open("Z", XO_INPUT, &f), 0);
  EXPECT_EQ(xoclose(f, 0), 0);
  ASSERT_EQ(xddel(&b2, nullptr), 0);
  EXPECT_EQ(Members(), std::vector<std::string>({"Z DATA    ", "C1 DATA    "}));
  EXPECT_LT(Open("B2", XO_INPUT, &f), 0);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(xddel(&nosuch, nullptr) & XD_ST_MASK, XD_ST_ABSENT);
  EXPECT_EQ(xdren(&nosuch, &a, nullptr) & XD_ST_MASK, XD_ST_ABSENT);
  // A member whose making failed is not left behind.
  ASSERT_EQ(Open("GONE", XO_OUTPUT, &f), 0);
  XV_PUT* p = nullptr;
  ASSERT_EQ(xvputi2(f, 1, 0, &p), 0);
  NAMESTR c = Col("X", 1, 8);
  ASSERT_EQ(xvputd(p, &c, 0, nullptr, 8, nullptr, nullptr), 0);
  ASSERT_EQ(xvpute(p), 0);
  EXPECT_EQ(xoclose(f, 1), 0);
  EXPECT_EQ(Members(), std::vector<std::string>({"Z DATA    ", "C1 DATA    "}));
}

// A view member is a byte stream: written, positioned and rewritten in
// part, read back whole; a view may not be written over a data set of
// its name, but is read beside it.
TEST_P(DsMembers, ViewMembersAreByteStreams) {
  FNAME3 fn = Name("LIBA", "V", "VIEW");
  XC_FID* f = nullptr;
  ASSERT_EQ(xcopen(&f, &fn, XC_OUTPUT), 0);
  ASSERT_EQ(xcwrite(f, "abcdef", 6), 0);
  int64_t pos = -1;
  ASSERT_EQ(xcnote(f, &pos), 0);
  EXPECT_EQ(pos, 6);
  ASSERT_EQ(xcpoint(f, 2), 0);
  ASSERT_EQ(xcwrite(f, "XY", 2), 0);
  ASSERT_EQ(xcclose(f, 0), 0);
  ASSERT_EQ(xcopen(&f, &fn, XC_INPUT), 0);
  char back[8] = {};
  ASSERT_EQ(xcread(f, back, 6), 0);
  EXPECT_EQ(std::string(back, 6), "abXYef");
  ASSERT_EQ(xcpoint(f, -2), 0);  // the start
  ASSERT_EQ(xcread(f, back, 2), 0);
  EXPECT_EQ(std::string(back, 2), "ab");
  EXPECT_LT(xcread(f, back, 8), 0) << "past the end";
  ASSERT_EQ(xcclose(f, 0), 0);
  EXPECT_EQ(Members("VIEW"), std::vector<std::string>({"V VIEW    "}));

  ASSERT_NO_FATAL_FAILURE(Make("D", 1));
  FNAME3 over = Name("LIBA", "D", "VIEW");
  EXPECT_EQ(xcopen(&f, &over, XC_OUTPUT), (int32_t)0xC0010005) << "the clash, its text the message";
  EXPECT_EQ(f, nullptr);
  EXPECT_NE(xcopen(&f, &over, XC_INPUT), 0) << "no such view";
  EXPECT_EQ(f, nullptr);
  ASSERT_EQ(xddel(&fn, nullptr), 0);
  EXPECT_TRUE(Members("VIEW").empty());
}

INSTANTIATE_TEST_SUITE_P(Engines, DsMembers, ::testing::Values("TSTENG", "ZAVADIZ"), EngineName);

// ------------------------------------------------------------ catalogs

class DsCatalogs : public Engines {};

// Entries of a catalog open for update: written, closed, read back record
// by record (type and length kept), a short buffer taking what fits and
// told the whole length; each of the format types; an entry type the
// layer does not know is refused before the engine is asked.
TEST_P(DsCatalogs, EntriesWrittenAndReadBack) {
  XLPARM pb = xdskit::CatReq("LIBA", "FORMATS", XO_UPDATE);
  XL_FID* cat = nullptr;
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  const char* types[] = {"FORMAT  ", "FORMATC ", "INFMT   ", "INFMTC  "};
  for (const char* t : types) {
    SCOPED_TRACE(t);
    XLMPARM ep = xdskit::EntryReq(cat, "DATE", t, XO_OUTPUT);
    XL_MFID* e = nullptr;
    ASSERT_EQ(xlmopen(&ep, &e), 0);
    XLMRWPARM rw;
    memset(&rw, 0, sizeof rw);
    std::string one = std::string("rec of ") + t, two = "second";
    rw.dataptr = &one[0];
    rw.reclen = (int64_t)one.size();
    rw.rectype = 7;
    ASSERT_EQ(xlmwrit(e, &rw), 0);
    rw.dataptr = &two[0];
    rw.reclen = (int64_t)two.size();
    rw.rectype = 0x0106;
    ASSERT_EQ(xlmwrit(e, &rw), 0);
    ASSERT_EQ(xlmclos(e, 0), 0);
  }
  for (const char* t : types) {
    SCOPED_TRACE(t);
    XLMPARM ep = xdskit::EntryReq(cat, "DATE", t, XO_INPUT);
    XL_MFID* e = nullptr;
    ASSERT_EQ(xlmopen(&ep, &e), 0);
    char buf[32] = {};
    XLMRWPARM rw;
    memset(&rw, 0, sizeof rw);
    rw.dataptr = buf;
    rw.reclen = 4;
    ASSERT_EQ(xlmread(e, &rw), 0);
    const std::string one = std::string("rec of ") + t;
    EXPECT_EQ(rw.reclen, (int64_t)one.size());
    EXPECT_EQ(rw.rectype, 7);
    EXPECT_EQ(std::string(buf, 4), "rec ");
    rw.reclen = sizeof buf;
    ASSERT_EQ(xlmread(e, &rw), 0);
    EXPECT_EQ(std::string(buf, (size_t)rw.reclen), "second");
    EXPECT_EQ(rw.rectype, 0x0106);
    rw.reclen = sizeof buf;
    EXPECT_EQ(xlmread(e, &rw), XH_RC_EOL);
    ASSERT_EQ(xlmclos(e, 0), 0);
  }
  for (const char* t : {"format  ", "NOSUCH  ", "        "}) {
    XLMPARM ep = xdskit::EntryReq(cat, "X", t, XO_OUTPUT);
    XL_MFID* e = (XL_MFID*)1;
    EXPECT_EQ(xlmopen(&ep, &e), XH_RC_BADARG) << t;
    EXPECT_EQ(e, nullptr);
  }
  // Entries still open are closed with their catalog.
  XL_MFID* open[2] = {};
  for (int i = 0; i < 2; ++i) {
    XLMPARM ep = xdskit::EntryReq(cat, "F" + std::to_string(i), "FORMAT  ", XO_OUTPUT);
    ASSERT_EQ(xlmopen(&ep, &open[i]), 0);
  }
  EXPECT_EQ(cat->next, open[1]);
  EXPECT_EQ(xlclose(cat, 0), 0);
  EXPECT_EQ(xhldasn("LIBA    "), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, DsCatalogs, ::testing::Values("TSTENG", "ZAVADIZ"), EngineName);

// ------------------------------------------------------------ indexes

class DsKeys : public Engines {
 protected:
  // Indexes C1 (on C1) and BOTH (on C1 and C3) of member T: defined in a
  // utility open of the server; the test engine lists these two itself.
  void Indexes() {
    if (!Server()) {
      Tst()->indexes = 1;
      return;
    }
    XO_FID* f = nullptr;
    ASSERT_EQ(Open("T", XO_UPDATE | XO_UPDATE2 | XO_ATTRCHG, &f), 0);
    ASSERT_EQ(xvsele(f), 0);
    int32_t one[] = {1}, both[] = {1, 3};
    XIKEYSTR* k = nullptr;
    ASSERT_EQ(xikdef(f, "C1", 0, 1, one, &k, 0), 0);
    ASSERT_EQ(xikdef(f, "BOTH", 0, 2, both, &k, 0), 0);
    EXPECT_EQ(xoclose(f, 0), 0);
  }
};

// The indexes of a data set are listed with their parts: the column of
// each part and its place in the key; an index is chosen for keyed reads.
TEST_P(DsKeys, IndexesAreListedWithTheirParts) {
  ASSERT_NO_FATAL_FAILURE(Make("T", 4));
  ASSERT_NO_FATAL_FAILURE(Indexes());
  XO_FID* f = nullptr;
  ASSERT_EQ(Open("T", XO_INPUT, &f), 0);
  ASSERT_EQ(xvsele(f), 0);
  XIKEYSTR* list = nullptr;
  ASSERT_EQ(xikobtn(f, &list), 0);
  XIKEYSTR* simple = nullptr;
  XIKEYSTR* both = nullptr;
  int count = 0;
  for (XIKEYSTR* k = list; k; k = k->next, ++count) {
    const std::string nm(k->kname, (size_t)k->knamel);
    if (nm == "C1") simple = k;
    if (nm == "BOTH") both = k;
  }
  EXPECT_EQ(count, 2);
  ASSERT_NE(simple, nullptr);
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(simple->keyparts, 1);
  EXPECT_EQ(xikpart(simple, 0)->kvarnum, 1);
  ASSERT_EQ(both->keyparts, 2);
  EXPECT_EQ(xikpart(both, 0)->kvarnum, 1);
  EXPECT_EQ(xikpart(both, 0)->keyoff, 0);
  EXPECT_EQ(xikpart(both, 1)->kvarnum, 3);
  EXPECT_EQ(xikpart(both, 1)->keyoff, 8);
  EXPECT_EQ(xikset(f, both), 0);
  EXPECT_EQ(xikset(f, nullptr), 0);
  EXPECT_EQ(Rest(f), Seq(1, 4));
  EXPECT_EQ(xoclose(f, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, DsKeys, ::testing::Values("TSTENG", "ZAVADIZ"), EngineName);

}  // namespace xdsboth_test
