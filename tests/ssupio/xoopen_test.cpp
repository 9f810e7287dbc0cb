// Open data sets through the test engine: opens and their column lists,
// information items, views with their access rules and engines, failures
// that leave nothing open, data-set options, reopen, close; threads with
// libraries of their own.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <string>
#include <vector>

#include "vv.h"
#include "xc.h"
#include "xd.h"
#include "xdskit.h"
#include "xm.h"
#include "xo.h"

namespace xoopen_test {

using xdskit::Name;
using xdskit::Sub;

// Builds a zeroed request, so options a test does not set start at 0. An empty type is stored as
// eight NUL bytes, which xoopen has to treat as DATA.
XOPNSTR Req(const char* lib, const std::string& mem, const char* type, int32_t mode) {
  XOPNSTR o;
  memset(&o, 0, sizeof o);
  o.name = Name(lib, mem, type);
  if (!type[0]) memset(o.name.type, 0, 8);
  o.opnmode = mode;
  o.maxrc = 1;
  return o;
}

// The bytes of a view member: the header, then a definition.
std::string View(const char* engine, uint64_t acc, const std::string& def = "select *") {
  // The engine name is blank padded to eight bytes and copied without a terminator, so it must not
  // be longer than eight characters. The definition follows the header directly and therefore
  // starts at offset sizeof(YO_VHD).
  YO_VHD hd;
  memset(&hd, 0, sizeof hd);
  memset(hd.engine, ' ', 8);
  memcpy(hd.engine, engine, strlen(engine));
  hd.acc_flags = acc;
  return std::string((const char*)&hd, sizeof hd) + def;
}

class Xo : public xdskit::XdsEnv {
 protected:
  // Opens and closes again: the open's status.
  static int32_t OpenClose(XOPNSTR o, bool internal = false) {
    // The request comes in by value, so what the open writes into it (the member type, say) never
    // reaches the caller.
    XO_FID* f = nullptr;
    int32_t rc = internal ? xoopenin(&f, &o) : xoopen(&f, &o);
    // Statuses of zero and above leave a data set open and need the close; a negative one leaves
    // nothing to close.
    if (rc >= 0) {
      EXPECT_EQ(xoclose(f, 0), 0);
    }
    return rc;
  }
};

TEST_F(Xo, DataSetsForInputAndOutput) {
  // A blank (or NUL) member type opens "DATA    "; output asks for no
  // column list.
  XOPNSTR o = Req("LIBA", "SALES", "", XO_OUTPUT);
  XO_FID* f = nullptr;
  // The engine block's counters are compared with a value taken beforehand, so earlier opens do
  // not matter.
  int32_t asks = Block()->col_asks;
  ASSERT_EQ(xoopen(&f, &o), 0);
  EXPECT_EQ(Block()->col_asks, asks);
  EXPECT_EQ(std::string(o.name.type, 8), "DATA    ");
  EXPECT_EQ(std::string(f->fn.type, 8), "DATA    ");
  EXPECT_EQ(std::string(f->info.memtype, 8), "DATA    ");
  EXPECT_EQ(f->num_var, 0);
  EXPECT_EQ(f->xonlist, nullptr);
  // The layer adds 0x400 to its own openmode, while the saved request on the next lines keeps the
  // caller's mode unchanged.
  EXPECT_EQ(f->openmode, XO_OUTPUT | 0x400);
  EXPECT_EQ(memcmp(f->eye, "OFID", 4), 0);
  EXPECT_EQ(f->opn->opnmode, XO_OUTPUT);
  // Right after an open the layer's table is in force. Each table carries its own handle: fp_sup
  // gets the XO_FID, fp_engine the engine's fd, and a caller must pass the one that belongs to the
  // table it calls through.
  EXPECT_EQ(f->fp.cur, &f->fp_sup);
  EXPECT_EQ(f->fp_sup.fpfid, (void*)f);
  EXPECT_EQ(f->fp_engine.fpfid, f->fd);
  EXPECT_EQ(o.fast_path, &f->fp_engine);
  EXPECT_EQ(f->firstobs, 1);
  EXPECT_EQ(f->ridlen, 16);
  EXPECT_NE(f->dummy_rid, nullptr);
  EXPECT_EQ(std::string(o.label.text, 4), "    ");
  EXPECT_EQ(gcb_->libhead->fidhead, f);
  // A library with an open data set cannot be deassigned; the refusal must leave f usable for the
  // close that follows.
  EXPECT_EQ(xhldasn("LIBA    "), XH_RC_INUSE);
  ASSERT_EQ(xoclose(f, 0), 0);
  EXPECT_EQ(gcb_->libhead->fidhead, nullptr);
  // Input: the engine's three columns.
  o = Req("LIBA", "SALES", "DATA", XO_INPUT);
  ASSERT_EQ(xoopen(&f, &o), 0);
  EXPECT_EQ(Block()->col_asks, asks + 1);
  ASSERT_EQ(f->num_var, 3);
  EXPECT_EQ(std::string(f->xonlist[1].name, 32), "C2" + std::string(30, ' '));
  // Offsets are running sums of the lengths: the first column takes 8 bytes, so C2 starts at 8,
  // and its 10 bytes put the third column at 18.
  EXPECT_EQ(f->xonlist[1].offset, 8);
  EXPECT_EQ(f->xonlist[1].type, 2);
  EXPECT_EQ(f->xonlist[1].len, 10u);
  ASSERT_NE(f->name[2], nullptr);
  EXPECT_EQ(f->name[2]->npos, 18);
  int32_t n = 0;
  EXPECT_EQ(xvallv(f, &n), 0);
  EXPECT_EQ(n, 3);
  ASSERT_EQ(xoclose(f, 0), 0);
  // A member that is not there: the engine's status.
  o = Req("LIBA", "NOSUCH", "DATA", XO_INPUT);
  EXPECT_EQ(xoopen(&f, &o), TSTENG_RC_NOMEMBER);
  EXPECT_EQ(f, nullptr);
  // The counts agree only if the failed open left no engine data set behind.
  EXPECT_EQ(Block()->ds_opens.load(), Block()->ds_closes.load());
}

TEST_F(Xo, UnassignedLibraryAndEngineFailures) {
  XOPNSTR o = Req("NOSUCH", "A", "DATA", XO_INPUT);
  // Starts as a non-null junk pointer, so the null check below proves that a failed open clears
  // it.
  XO_FID* f = (XO_FID*)1;
  // Resets the substitution text first, so that the Sub() check sees what this open stored.
  xrmksub(0);
  EXPECT_EQ(xoopen(&f, &o), XH_RC_NOENG);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(Sub(), "NOSUCH  ");
  Make("LIBA", "A", "DATA");
  // The engine's "name" statuses carry the data set's name.
  Block()->fail_open = (int32_t)0x8004000A;
  xrmksub(0);
  o = Req("LIBA", "A", "DATA", XO_INPUT);
  EXPECT_EQ(xoopen(&f, &o), (int32_t)0x8004000A);
  EXPECT_EQ(Sub(), "LIBA.A.DATA");
  Block()->fail_open = 0;
  // A column list that fails: the engine's data set is closed again.
  int32_t closes = Block()->ds_closes;
  Block()->fail_prjl = (int32_t)0x80077709;
  testkit::CaptureStdout cap;
  EXPECT_EQ(xoopen(&f, &o), (int32_t)0x80077709);
  cap.Finish();
  EXPECT_EQ(Block()->ds_closes, closes + 1);
  Block()->fail_prjl = 0;
  // Record-id and column counts outside their bounds.
  for (int32_t bad : {-1, 100000}) {
    Block()->rid_len = bad;
    testkit::CaptureStdout c2;
    EXPECT_EQ(xoopen(&f, &o), XH_RC_BADARG) << bad;
  }
  Block()->rid_len = 40;
  ASSERT_EQ(xoopen(&f, &o), 0);
  EXPECT_EQ(f->ridlen, 40);
  ASSERT_EQ(xoclose(f, 0), 0);
  Block()->rid_len = 0;
  // A negative column count is refused in the same way as a bad record-id length, before anything
  // could be sized from it.
  Block()->ncols = -2;
  {
    testkit::CaptureStdout c3;
    EXPECT_EQ(xoopen(&f, &o), XH_RC_BADARG);
  }
  Block()->ncols = 0;
  EXPECT_EQ(gcb_->libhead->fidhead, nullptr);
  EXPECT_EQ(Block()->ds_opens.load(), Block()->ds_closes.load());
}

TEST_F(Xo, InformationItems) {
  Make("LIBA", "SALES", "DATA");
  XOPNSTR o = Req("LIBA", "SALES", "DATA", XO_INPUT);
  XO_FID* f = nullptr;
  ASSERT_EQ(xoopen(&f, &o), 0);
  int64_t i64 = -1;
  // Both items answer the record count as 64 bits; i64 is reset each round so that a stale answer
  // cannot pass.
  for (int32_t item : {3, 41}) {
    i64 = -1;
    ASSERT_EQ(xoinfo(f, item, &i64), 0) << item;
    EXPECT_EQ(i64, TSTENG_NRECS) << item;
  }
  ASSERT_EQ(xoinfo(f, 5, &i64), 0);
  EXPECT_EQ(i64, 0);
  ASSERT_EQ(xoinfo(f, 42, &i64), 0);
  EXPECT_EQ(i64, 1);
  int32_t i32 = -1;
  ASSERT_EQ(xoinfo(f, 28, &i32), 0);
  EXPECT_EQ(i32, 1);
  for (int32_t item : {35, 37}) {
    i32 = -1;
    ASSERT_EQ(xoinfo(f, item, &i32), 0);
    EXPECT_EQ(i32, 0);
  }
  ASSERT_EQ(xoinfo(f, 15, &i32), 0);
  EXPECT_EQ(i32, XO_INPUT);
  // The name comes back with its length and without padding: 5 characters for SALES, whereas the
  // types and engine names below are full 8-byte fields.
  U_SNAME nm;
  ASSERT_EQ(xoinfo(f, 12, &nm), 0);
  EXPECT_EQ(std::string(nm.name, (size_t)nm.len), "SALES");
  char t8[8];
  ASSERT_EQ(xoinfo(f, 46, t8), 0);
  EXPECT_EQ(std::string(t8, 8), "DATA    ");
  ASSERT_EQ(xoinfo(f, 11, t8), 0);
  EXPECT_EQ(std::string(t8, 8), "TSTLIB  ");
  // Items 25 and 18 hand out the data set's own pointers, not copies, so they must not be used
  // after xoclose.
  char* p = nullptr;
  ASSERT_EQ(xoinfo(f, 25, &p), 0);
  EXPECT_EQ(p, f->dummy_rid);
  ASSERT_EQ(xoinfo(f, 18, &p), 0);
  EXPECT_EQ(p, f->fp.buf);
  // Item 20 works the other way round: the caller's value is read and stored in the data set's
  // maxrc.
  i32 = 77;
  ASSERT_EQ(xoinfo(f, 20, &i32), 0);
  EXPECT_EQ(f->maxrc, 77);
  // Every other item goes to the engine as it is.
  for (int32_t item : {1, 6, 7, 99}) {
    // Large enough for an INFOSTR, whichever item is asked. The engine records the item and the
    // address it was given, which shows that the layer substitutes neither.
    char area[sizeof(INFOSTR)];
    int32_t rc = xoinfo(f, item, area);
    if (item == 1) {
      EXPECT_EQ(rc, 0);
      continue;
    }
    EXPECT_EQ(rc, TSTENG_RC_INFO) << item;
    EXPECT_EQ(Block()->last_info_item, item);
    EXPECT_EQ(Block()->last_info_where, (void*)area);
  }
  // A null area is a bad argument, while a null data set, checked after the close, has a status of
  // its own.
  EXPECT_EQ(xoinfo(f, 3, nullptr), XH_RC_BADARG);
  ASSERT_EQ(xoclose(f, 0), 0);
  EXPECT_EQ(xoinfo(nullptr, 3, &i64), XO_RC_NOFID);
}

// The column count, a member's sort order told and stored, and the thread
// count a reader asks for.
TEST_F(Xo, SortOrderOfAMemberAndTheThreadCount) {
  Make("LIBA", "SORTED", "DATA");
  XOPNSTR o = Req("LIBA", "SORTED", "DATA", XO_INPUT);
  XO_FID* f = nullptr;
  ASSERT_EQ(xoopen(&f, &o), 0);
  int32_t n = -1;
  ASSERT_EQ(xoinfo(f, 4, &n), 0);
  EXPECT_EQ(n, f->num_var);
  XO_SORT_ORDER so;
  // Filled with junk so that the zero count and the blank collating name must have been written by
  // the call, not left over.
  memset(&so, 0x5A, sizeof so);
  ASSERT_EQ(xoinfo(f, 56, &so), 0);
  EXPECT_EQ(so.count, 0) << "never sorted";
  EXPECT_EQ(std::string(so.collate, 8), "        ");
  // The entries are signed column numbers. With three columns, the magnitudes 1 to 3 are valid,
  // and -3 has to come back with its sign.
  int32_t vars[] = {1, -3};
  XO_SORT_ORDER want{};
  memcpy(want.collate, "DANISH  ", 8);
  want.flags = 0x42;
  want.count = 2;
  want.list = vars;
  ASSERT_EQ(xoinfo(f, 57, &want), 0);
  // Zero names no column, and 4 and -4 lie past the third one. The bad entry stands second in two
  // pairs and first in the last, so each entry has to be checked, not just the first.
  const int32_t bad[][2] = {{1, 0}, {1, 4}, {-4, 1}};
  for (const auto& b : bad) {
    XO_SORT_ORDER w = want;
    w.list = const_cast<int32_t*>(b);
    EXPECT_EQ(xoinfo(f, 57, &w), XH_RC_BADARG) << b[0] << " " << b[1];
  }
  XO_SORT_ORDER big = want;
  // The list still holds two entries, so the count of 129 must be refused before the list is
  // walked.
  big.count = 129;
  EXPECT_EQ(xoinfo(f, 57, &big), XH_RC_BADARG);
  ASSERT_EQ(xoclose(f, 0), 0);
  // Reading the order through a fresh open shows that it is kept with the member and not just in
  // the open data set.
  ASSERT_EQ(xoopen(&f, &o), 0);
  memset(&so, 0, sizeof so);
  ASSERT_EQ(xoinfo(f, 56, &so), 0);
  ASSERT_EQ(so.count, 2) << "the member keeps what a bad order did not replace";
  EXPECT_EQ(static_cast<int32_t*>(so.list)[0], 1);
  EXPECT_EQ(static_cast<int32_t*>(so.list)[1], -3);
  EXPECT_EQ(so.flags, 0x42);
  EXPECT_EQ(std::string(so.collate, 8), "DANISH  ");
  Block()->fail_order = (int32_t)0x80077709;
  EXPECT_EQ(xoinfo(f, 56, &so), (int32_t)0x80077709);
  Block()->fail_order = 0;
  const int32_t calls = Block()->thcnts;
  EXPECT_EQ(xosthcnt(f, 1), 0);
  EXPECT_EQ(Block()->thcnts, calls + 1);
  EXPECT_EQ(Block()->last_thcnt, 1);
  ASSERT_EQ(xoclose(f, 0), 0);
}

// The access rules of a view: the open mode against the header's flags.
TEST_F(Xo, ViewAccessRules) {
  // Flags of 0 restrict nothing. Otherwise the table shows input needing 0x1, output needing 0x1
  // and 0x2, and update needing 0x4. When 0x4 is missing, the status depends on 0x1: flags 0x1
  // give VIEWUPD, flags 0x2 give VIEWNOUPD. Update combined with input needs both rights, so 0x4
  // alone fails and 0x5 passes.
  struct Case {
    int32_t mode;
    uint64_t acc;
    bool internal;
    int32_t want;
  } cases[] = {
      {XO_INPUT, 0, false, 0},
      {XO_OUTPUT, 0, false, 0},
      {XO_UPDATE, 0, false, 0},
      {XO_INPUT, 0x1, false, 0},
      {XO_INPUT, 0x10, false, XO_RC_VIEWMODE},
      {XO_OUTPUT, 0x1, false, XO_RC_VIEWOUT},
      {XO_OUTPUT, 0x3, false, 0},
      {XO_OUTPUT, 0x4, false, XO_RC_VIEWMODE},
      {XO_UPDATE, 0x1, false, XO_RC_VIEWUPD},
      {XO_UPDATE2, 0x1, false, XO_RC_VIEWUPD},
      {XO_UPDATE, 0x2, false, XO_RC_VIEWNOUPD},
      {XO_UPDATE2, 0x12, false, XO_RC_VIEWNOUPD},
      {XO_UPDATE, 0x4, false, 0},
      {XO_UPDATE | XO_INPUT, 0x4, false, XO_RC_VIEWMODE},
      {XO_UPDATE | XO_INPUT, 0x5, false, 0},
      // Input without read right: only for the server's own callers.
      {XO_INPUT | XO_VIEWREAD, 0x10, false, XO_RC_VIEWMODE},
      {XO_INPUT | XO_VIEWREAD, 0x10, true, 0},
  };
  int i = 0;
  for (const Case& c : cases) {
    // Each case gets a member of its own (V0, V1 and so on), so no case sees the flags of another.
    std::string name = "V" + std::to_string(i++);
    Make("LIBA", name, "VIEW", View("TSTENG", c.acc));
    xrmksub(0);
    testkit::CaptureStdout cap;
    XOPNSTR o = Req("LIBA", name, "VIEW", c.mode);
    EXPECT_EQ(OpenClose(o, c.internal), c.want) << name << " mode " << c.mode << " acc " << c.acc;
    std::string log = cap.Finish();
    // A refused output names the data set that was to be written, type DATA; the other refusals
    // name the view itself.
    if (c.want == XO_RC_VIEWOUT) {
      EXPECT_EQ(Sub(), "LIBA." + name + ".DATA") << name;
    } else if (c.want != 0) {
      EXPECT_EQ(Sub(), "LIBA." + name + ".VIEW") << name;
    }
    // The header can only be checked once the view's member is open, so refused cases must close
    // that member too.
    EXPECT_EQ(gcb_->libhead->fidhead_c, nullptr) << name;
  }
}

TEST_F(Xo, ADataSetNameThatIsAlsoAView) {
  Make("LIBA", "SALES", "VIEW", View("TSTENG", 0, "the definition"));
  // Output, update: refused with the clash as text.
  for (int32_t mode : {XO_OUTPUT, XO_UPDATE, XO_UPDATE2}) {
    xrmksub(0);
    XOPNSTR o = Req("LIBA", "SALES", "DATA", mode);
    XO_FID* f = (XO_FID*)1;
    // The added bit sets this apart from the plain XH_RC_NOENG of an unassigned library, and here
    // the substitution text is a whole sentence instead of a library name.
    EXPECT_EQ(xoopen(&f, &o), (int32_t)((uint32_t)XH_RC_NOENG | HS_RC_SUBBIT)) << mode;
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(Sub(), "LIBA.SALES.DATA cannot be opened for output or update: LIBA.SALES.VIEW has the same name.");
  }
  // Input opens the view: the view engine gets its member after the header.
  XOPNSTR o = Req("LIBA", "SALES", "DATA", XO_INPUT);
  XO_FID* f = nullptr;
  int32_t bsopen = Block()->bs_opens, bsclose = Block()->bs_closes;
  ASSERT_EQ(xoopen(&f, &o), 0);
  // The open rewrites the type in the caller's request, so the second open with the same o further
  // down asks for the VIEW directly.
  EXPECT_EQ(std::string(o.name.type, 8), "VIEW    ");
  EXPECT_EQ(std::string(f->info.memtype, 8), "VIEW    ");
  ASSERT_NE(f->opn->view_fid, nullptr);
  EXPECT_EQ(Block()->last_view_fid, (void*)f->opn->view_fid);
  // The 120 bytes of the header are already consumed, so the engine's first read gets the start of
  // the definition.
  EXPECT_EQ(Block()->last_view_pos, 120);
  EXPECT_EQ(f->opn->view_fid->openmode, 0x401 | 0x400);
  EXPECT_EQ(Block()->bs_opens, bsopen + 1);
  EXPECT_EQ(gcb_->libhead->fidhead_c, f->opn->view_fid);
  // Closing the data set closes the view's member.
  ASSERT_EQ(xoclose(f, 0), 0);
  EXPECT_EQ(Block()->bs_closes, bsclose + 1);
  EXPECT_EQ(gcb_->libhead->fidhead_c, nullptr);
  // An engine that takes the member over closes it itself.
  Block()->take_view = 1;
  ASSERT_EQ(xoopen(&f, &o), 0);
  EXPECT_EQ(f->opn->view_fid, nullptr);
  EXPECT_NE(gcb_->libhead->fidhead_c, nullptr);
  ASSERT_EQ(xoclose(f, 0), 0);
  EXPECT_EQ(Block()->bs_closes, bsclose + 2);
  EXPECT_EQ(gcb_->libhead->fidhead_c, nullptr);
  // A stale view member left in the caller's request is not passed on.
  Block()->take_view = 0;
  Make("LIBA", "PLAIN", "DATA");
  XOPNSTR p = Req("LIBA", "PLAIN", "DATA", XO_INPUT);
  // Not a usable address: following or closing it would crash, so the open has to overwrite the
  // field before anything looks at it.
  p.view_fid = (XC_FID*)0x10;
  ASSERT_EQ(xoopen(&f, &p), 0);
  EXPECT_EQ(f->opn->view_fid, nullptr);
  ASSERT_EQ(xoclose(f, 0), 0);
}

TEST_F(Xo, ViewEnginesAreLoadedOnlyWhenAllowed) {
  // "ZULDSV  " is the view engine "RYXODSV ".
  Make("LIBA", "V1", "VIEW", View("ZULDSV", 0));
  XOPNSTR o = Req("LIBA", "V1", "VIEW", XO_INPUT);
  XO_FID* f = nullptr;
  ASSERT_EQ(xoopen(&f, &o), 0);
  // Loads the same engine again only to compare entry tables; this load needs its own yheunld,
  // separate from the one the data set's close gives up.
  XHETBL* dsv = nullptr;
  ASSERT_EQ(yheload("RYXODSV ", &dsv), 0);
  EXPECT_EQ(f->entries, dsv->entries);
  EXPECT_NE(f->entries, held_->entries);
  ASSERT_EQ(xoclose(f, 0), 0);
  yheunld(dsv);
  // A header naming an engine that is not allowed, or no engine at all.
  for (const char* eng : {"EVIL", "", "../x"}) {
    // The member name comes from the length: W4 for EVIL and ../x, W0 for the empty name.
    std::string name = std::string("W") + std::to_string(strlen(eng));
    Make("LIBA", name, "VIEW", View(eng, 0));
    xrmksub(0);
    testkit::CaptureStdout cap;
    o = Req("LIBA", name, "VIEW", XO_INPUT);
    EXPECT_EQ(xoopen(&f, &o), XH_RC_NOENG) << eng;
    // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
    // rest of the message open.
    EXPECT_EQ(Sub().rfind("Unable to load engine ", 0), 0u) << eng;
    EXPECT_EQ(gcb_->libhead->fidhead_c, nullptr) << eng;
  }
  // The list now names tsteng alone, so V1's engine could not be loaded for the first time under
  // it.
  setenv("ENGINELIST", "tsteng", 1);
  testkit::CaptureStdout cap;
  o = Req("LIBA", "V1", "VIEW", XO_INPUT);
  EXPECT_EQ(xoopen(&f, &o), 0);  // loaded already: it stays usable
  EXPECT_EQ(xoclose(f, 0), 0);
}

TEST_F(Xo, AShortViewHeaderIsAnError) {
  // 100 bytes are fewer than the 120 of a view header.
  Make("LIBA", "V", "VIEW", std::string(100, 'h'));
  XOPNSTR o = Req("LIBA", "V", "VIEW", XO_INPUT);
  XO_FID* f = (XO_FID*)1;
  testkit::CaptureStdout cap;
  EXPECT_EQ(xoopen(&f, &o), TSTENG_RC_SHORT);
  EXPECT_EQ(f, nullptr);
  // Now the engine lets the short read pass as a success, so the layer itself must compare the
  // length, log the message and close the member.
  Block()->short_ok = 1;
  EXPECT_EQ(xoopen(&f, &o), XH_RC_BADARG);
  EXPECT_NE(cap.Finish().find("The header of view LIBA.V.VIEW is short."), std::string::npos);
  EXPECT_EQ(gcb_->libhead->fidhead_c, nullptr);
  EXPECT_EQ(Block()->bs_opens.load(), Block()->bs_closes.load());
}

TEST_F(Xo, Options) {
  XOPNSTR o = Req("LIBA", "A", "DATA", XO_INPUT);
  // Blanks around the equals sign are accepted. The first argument is passed on to the engine,
  // which reports it as last_env.
  ASSERT_EQ(xoopt(3, "firstobs=5 obs = 10", &o), 0);
  EXPECT_EQ(o.firstobs, 5);
  EXPECT_EQ(o.obs, 10);
  EXPECT_EQ(Block()->last_env, 3);
  struct {
    const char* text;
    const char* sub;
  } bad[] = {{"obs=1 nosuch=1", "NOSUCH"}, {"obs=abc", "ABC"}};
  // The text names the offending word in upper case: the option name if that is unknown, the value
  // if that is malformed. A valid option before it, as in obs=1 nosuch=1, does not save the call.
  for (auto& b : bad) {
    xrmksub(0);
    testkit::CaptureStdout cap;
    EXPECT_EQ(xoopt(1, b.text, &o), XH_RC_BADOPT) << b.text;
    EXPECT_EQ(Sub(), b.sub) << b.text;
  }
  EXPECT_EQ(xoopt(1, "", &o), 0);
  // Without a library these two calls answer XH_RC_NOLIB, where xoopen answers XH_RC_NOENG for the
  // same mistake.
  o = Req("NOSUCH", "A", "DATA", XO_INPUT);
  EXPECT_EQ(xoopt(1, "obs=1", &o), XH_RC_NOLIB);
  EXPECT_EQ(xofix(&o), XH_RC_NOLIB);
  o = Req("LIBA", "A", "DATA", XO_INPUT);
  int32_t fixes = Block()->fixes;
  EXPECT_EQ(xofix(&o), 0);
  EXPECT_EQ(Block()->fixes, fixes + 1);
}

TEST_F(Xo, ReopenRebuildsTheNameListOfANewDataSet) {
  XOPNSTR o = Req("LIBA", "NEW", "DATA", XO_OUTPUT);
  XO_FID* f = nullptr;
  ASSERT_EQ(xoopen(&f, &o), 0);
  // Reopening for output is refused, but f stays open and is used for the rest of the test.
  EXPECT_EQ(xoreopn(f, XO_OUTPUT), XH_RC_NOENG);
  // Columns as a compiled put defines them.
  static NAMESTR cols[2];
  memset(cols, 0, sizeof cols);
  static char a[] = "AMOUNT", b[] = "B";
  cols[0].name_p = a;
  cols[0].namelen = 6;
  cols[0].ntype = 1;
  cols[0].nlng = 8;
  cols[1].name_p = b;
  cols[1].namelen = 1;
  cols[1].ntype = 2;
  cols[1].nlng = 20;
  cols[1].npos = 8;
  f->name = (NAMESTR**)xmalloc(XM_THREAD_POOL, 2 * sizeof(NAMESTR*), XM_ZERO | XM_LENHDR);
  ASSERT_NE(f->name, nullptr);
  f->name[0] = &cols[0];
  f->name[1] = &cols[1];
  f->num_var = 2;
  int32_t reopens = Block()->reopens;
  ASSERT_EQ(xoreopn(f, XO_INPUT), 0);
  EXPECT_EQ(Block()->reopens, reopens + 1);
  // An output open leaves xonlist null, so this list was built by the reopen from the names above:
  // AMOUNT is padded to 32 characters, and npos 8 and nlng 20 become offset and len.
  ASSERT_NE(f->xonlist, nullptr);
  EXPECT_EQ(std::string(f->xonlist[0].name, 32), "AMOUNT" + std::string(26, ' '));
  EXPECT_EQ(f->xonlist[1].offset, 8);
  EXPECT_EQ(f->xonlist[1].len, 20u);
  EXPECT_EQ(f->xonlist[1].type, 2);
  EXPECT_NE(f->sup_flags & 0x80, 0);
  ASSERT_EQ(xoclose(f, 0), 0);
}

TEST_F(Xo, PassThroughsAndStubs) {
  Make("LIBA", "A", "DATA");
  XOPNSTR o = Req("LIBA", "A", "DATA", XO_INPUT);
  XO_FID* f = nullptr;
  ASSERT_EQ(xoopen(&f, &o), 0);
  EXPECT_EQ(xoforce(f), 0);
  EXPECT_EQ(xvnamfr(f), 0);
  // Any address will do as a where set here: the call stores the pointer in wh_active even though
  // it answers XH_RC_NOTSUP.
  XOWOP* w = (XOWOP*)&o;
  EXPECT_EQ(xowset(f, w), XH_RC_NOTSUP);
  EXPECT_EQ(f->wh_active, w);
  EXPECT_EQ(xosetgrp(f, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), XH_RC_NOTSUP);
  char* rec = nullptr;
  EXPECT_EQ(xogetrec(f, &rec), XH_RC_NOTSUP);
  // The test engine takes a thread count (the slot is filled), the
  // grouping and record slots stay empty.
  EXPECT_EQ(xosthcnt(f, 4), 0);
  EXPECT_EQ(Block()->last_thcnt, 4);
  EXPECT_EQ(xoload(f), 0);  // not an output data set
  ASSERT_EQ(xoclose(f, 0), 0);
  EXPECT_EQ(xoclose(nullptr, 0), XO_RC_NOFID);
  // The stubs take no arguments and give one common status; those returning a number or a pointer
  // answer -1 or null instead.
  for (int32_t rc : {xocset(), xomsg(), xoobsm(), xopwreq(), xorecal(), xosrec(), xoinfsy(), xoinfsr(),
                     xoparse(), xyopars(), xyopfre(), xofcomp(), xounlk()})
    EXPECT_EQ(rc, XH_RC_NOTSUP);
  EXPECT_EQ(xowhatr(), -1);
  EXPECT_EQ(xowhbtr(), nullptr);
  EXPECT_EQ(xofnxt(), nullptr);
  xonorep();
}

// Threads with library blocks of their own open data sets and views
// through the same engines at the same time.
class XoThreads : public xdskit::ThreadsEnv {
 protected:
  // Names both engines that the threads' views call for.
  XoThreads() : ThreadsEnv("tsteng ryxodsv") {}
};

// One per thread. The thread writes ok and the test reads it only after the join, so no lock is
// needed.
struct ThreadRun {
  int index = 0;
  bool ok = false;
};

// Assigns a library, fills it with a view V and a data set D, opens both in turn and deassigns it.
// The chained && stops at the first failure, and the outcome goes into r->ok, so no test assertion
// runs off the main thread.
void* OpenThread(void* arg) {
  ThreadRun* r = static_cast<ThreadRun*>(arg);
  // Every thread uses the name LIBT but a path of its own, /t0 to /t3, so mixed-up library blocks
  // would lead to another thread's members.
  std::string phys = "/t" + std::to_string(r->index);
  bool ok = xhlasgn("LIBT    ", "TSTENG  ", phys.data(), (int32_t)phys.size(), 0, nullptr) == 0;
  FNAME3 vn = Name("LIBT", "V", "VIEW");
  XC_FID* c = nullptr;
  // Odd threads take the second view engine and even ones the test engine, so both are in use at
  // once.
  std::string view = View(r->index % 2 ? "ZULDSV" : "TSTENG", 0);
  ok = ok && xcopen(&c, &vn, XC_OUTPUT) == 0 && xcwrite(c, view.data(), (int64_t)view.size()) == 0 &&
       xcclose(c, 0) == 0;
  FNAME3 dn = Name("LIBT", "D", "DATA");
  ok = ok && xcopen(&c, &dn, XC_OUTPUT) == 0 && xcclose(c, 0) == 0;
  for (int n = 0; n < 30 && ok; n++) {
    // Both names are asked for as DATA. Odd rounds find only the view V under that name and so go
    // through the view path, even rounds open D directly.
    XOPNSTR o = Req("LIBT", n % 2 ? "V" : "D", "DATA", XO_INPUT);
    XO_FID* f = nullptr;
    ok = xoopen(&f, &o) == 0 && f->num_var == 3 && xoclose(f, 0) == 0;
    MEMLIST* list = nullptr;
    int32_t cnt = 0;
    // Exactly V and D must be listed; the list belongs to the caller and is given back through
    // xdnamcl.
    ok = ok && xdname("LIBT", "ALL", &list, &cnt) >= 0 && cnt == 2 && xdnamcl(list) == 0;
  }
  ok = ok && xhldasn("LIBT    ") == 0;
  r->ok = ok;
  return arg;
}

TEST_F(XoThreads, EachThreadItsOwnLibraries) {
  std::vector<ThreadRun> runs(4);
  // Sized before the threads start and never resized, since each thread holds a pointer to its
  // element.
  std::vector<pthread_t> tids(4);
  for (int i = 0; i < 4; i++) {
    runs[(size_t)i].index = i;
    // VV_OWNLIBREF gives each thread its own library block; with a shared one the four assignments
    // of LIBT would collide.
    ASSERT_EQ(vvcthrl(nullptr, 0, OpenThread, &runs[(size_t)i], 0, &tids[(size_t)i], VV_OWNFMT | VV_OWNLIBREF), 0);
  }
  for (pthread_t t : tids) pthread_join(t, nullptr);
  for (int i = 0; i < 4; i++) EXPECT_TRUE(runs[(size_t)i].ok) << i;
}

}  // namespace xoopen_test
