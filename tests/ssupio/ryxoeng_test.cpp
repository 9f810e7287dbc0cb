// The server's own table engine ZAVADIZ (platform/engine/ryxoeng.h),
// loaded from the build's engine directory: its object and entry, the
// option text of an assignment with its refusals, and libraries assigned
// in process through the server's own assign; catalogs kept as the
// server's utility members, their stored form, and a user format read from
// one by the format loader.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../../platform/engine/ryxoeng.h"
#include "../../platform/engine/ryxoremote.h"
#include "../qv/qvtest.h"
#include "../qv/qvyoekit.h"
#include "../ssup/vvtest.h"
#include "ac.h"
#include "ixjdx.h"
#include "sqlpllj.h"
#include "acl.h"
#include "dagcb.h"
#include "darc.h"
#include "dauio.h"
#include "dautl.h"
#include "hsnls.h"
#include "op.h"
#include "qverr.h"
#include "qvpllib.h"
#include "sqlgcb.h"
#include "xq.h"
#include "sqlp.h"
#include "sqlpgb.h"
#include "sqlstmt.h"
#include "sqlstr.h"
#include "sqxcg.h"
#include "sqxsob.h"
#include "sqxsrc.h"
#include "sqlds.h"
#include "sqlstarint.h"
#include "sqpdrv.h"
#include "testkit.h"
#include "tksqlite.h"
#include "tkfmtcat.h"
#include "tkwhere.h"
#include "tkworker.h"
#include "vv.h"
#include "whgs.h"
#include "xc.h"
#include "xd.h"
#include "xdskit.h"
#include "xf.h"
#include "xh.h"
#include "xik.h"
#include "xl.h"
#include "xo.h"
#include "xv.h"
#include "yf.h"
#include "yp.h"
#include "sqxcmp.h"
#include "ztrans.h"
#include "engkit.h"

namespace ryxoeng_test {

using Eng = engkit::Eng;

// ZAVADIZ is the object ryxoeng.so of the engine directory, entered
// through ryxoeng, which hands back its block and entry vector.
TEST_F(Eng, LoadsTheObjectRyxoengUnderTheNameZavadiz) {
  EXPECT_EQ(memcmp(held_->eng_name, "ZAVADIZ ", 8), 0);
  ASSERT_NE(Block(), nullptr);
  EXPECT_STREQ(Block()->tag, "RYXOENG");
  EXPECT_GE(Block()->entries.load(), 1);
  ASSERT_NE(held_->entries, nullptr);
  ASSERT_NE(held_->entries->yhelasg, nullptr);
  Dl_info info;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(held_->entries->yhelasg), &info), 0);
  EXPECT_EQ(std::string(info.dli_fname), xdskit::EngineDir() + "/ryxoeng.so");
  // Loaded again, the same engine is counted once more.
  XHETBL* again = nullptr;
  ASSERT_EQ(yheload("zavadiz", &again), 0);
  EXPECT_EQ(again, held_);
  yheunld(again);
}

// Option texts the engine refuses: each gives its status, and the
// library is not left half assigned (the deassign finds no libref).
TEST_F(Eng, RefusedOptionsLeaveNoLibrary) {
  const std::string hex(2 * sizeof(PSTOKEN), '0');
  const std::string badtok = "user=tester aclgrp=staff token='" + hex + "'";
  struct Case {
    std::string options;
    int32_t rc;
  } cases[] = {
      {"colour=blue", XH_RC_OPTNAME},
      {"serv=0", XH_RC_OPTVAL},
      {"serv=65536", XH_RC_OPTVAL},
      {"port=99999", XH_RC_OPTVAL},
      {"serv=abc", XH_RC_OPTVAL},
      {"serv", XH_RC_OPTVAL},
      {"trust=maybe", XH_RC_OPTVAL},
      {"token='12G4'", XH_RC_OPTVAL},
      {"host='db.elsewhere.example' serv=5000", RYXOENG_RC_NOPORT},
      {"user=tester aclgrp=staff", RYXOENG_RC_CLAIM},
      {"user=tester aclgrp=staff trust=no", RYXOENG_RC_CLAIM},
      {badtok, RYXOENG_RC_CLAIM},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Assign("BADLIB  ", dir_.path(), c.options.c_str()), c.rc) << c.options;
    EXPECT_EQ(xhldasn("BADLIB  "), XH_RC_NOLIB) << c.options;
  }
}

// A library assigned in process is the server's: the physical name is
// the directory, and a directory that cannot be a library is refused by
// the server's assign with nothing left behind.
TEST_F(Eng, AssignsAndDeassignsAServerLibrary) {
  int32_t assigns = Block()->assigns, deassigns = Block()->deassigns;
  ASSERT_EQ(Assign("MYLIB   ", dir_.path(), "user=tester aclgrp=staff trust=yes serv=5555 locking=yes"), 0);
  EXPECT_EQ(Block()->assigns - assigns, 1);
  XHLINFO info;
  memset(&info, 0, sizeof info);
  memcpy(info.libname, "MYLIB   ", 8);
  ASSERT_EQ(xhlinfo(&info), 0);
  EXPECT_EQ(std::string(info.phs_name, (size_t)info.phs_len), dir_.path());
  EXPECT_EQ(memcmp(info.engname, "ZAVADIZ ", 8), 0);
  EXPECT_EQ(xhldasn("MYLIB   "), 0);
  EXPECT_EQ(Block()->deassigns - deassigns, 1);

  std::string missing = dir_.path() + "/no/such/dir";
  int32_t rc = Assign("MYLIB   ", missing, "user=tester aclgrp=staff trust=yes");
  EXPECT_LT(rc, 0);
  EXPECT_EQ(xhldasn("MYLIB   "), XH_RC_NOLIB);
  struct stat st;
  EXPECT_NE(stat(missing.c_str(), &st), 0);
  EXPECT_EQ(Assign("MYLIB   ", "", "user=tester aclgrp=staff trust=yes"), XH_RC_BADARG);
}

// A table made by the server's storage, opened through the layer: its
// columns, label-free facts and row count as stored, and every row read
// back in order as loaded, twice (a rewind starts a new read).
TEST_F(Eng, ReadsATableOfTheServerRowByRow) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ORDERS", 300, &rows));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  XOPNSTR o = Input("MYLIB", "orders");
  XO_FID* f = nullptr;
  ASSERT_EQ(xoopen(&f, &o), 0);
  ASSERT_EQ(f->num_var, 3);
  EXPECT_EQ(std::string(f->xonlist[1].name, 32), "NAME" + std::string(28, ' '));
  EXPECT_EQ(f->xonlist[1].type, 2);
  EXPECT_EQ(f->xonlist[1].len, 10u);
  EXPECT_EQ(f->xonlist[2].offset, 18);
  ASSERT_NE(f->name[1], nullptr);
  EXPECT_EQ(std::string(f->name[1]->label_p, (size_t)f->name[1]->nlablen), "the name");
  int64_t n = 0;
  EXPECT_EQ(xoinfo(f, 2, &n), 0);
  EXPECT_EQ(n, 300);
  EXPECT_EQ(f->info.num_vars, 3);
  EXPECT_EQ(f->info.num_lrec, 300);
  EXPECT_EQ(f->info.rec_len, 26);
  EXPECT_EQ(memcmp(f->info.engine, "ZAVADIZ ", 8), 0);
  ASSERT_EQ(xvsele(f), 0);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    std::string got;
    char* rec = nullptr;
    int32_t rc = 0;
    while ((rc = yogetn(f, &rec)) == 0) got.append(rec, 26);
    EXPECT_EQ(rc, XO_RC_EOD);
    EXPECT_EQ(got.size(), rows.size());
    EXPECT_TRUE(got == rows);
    ASSERT_EQ(yopnt2(f), 0);
  }
  EXPECT_EQ(xhldasn("MYLIB   "), XH_RC_INUSE);
  EXPECT_EQ(xoclose(f, 0), 0);
  EXPECT_EQ(xhldasn("MYLIB   "), 0);
}

// The facts the SQL engine reads of an open server table: its column
// count, record length, row-id length and a sort order of no columns.
TEST_F(Eng, TellsColumnsRecordAndRowIdLengthsAndNoSortOrder) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("FACTS", 4, &rows));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  XOPNSTR o = Input("MYLIB", "facts");
  XO_FID* f = nullptr;
  ASSERT_EQ(xoopen(&f, &o), 0);
  int32_t ncols = 0, ridlen = 0;
  int64_t lrecl = 0;
  EXPECT_EQ(xoinfo(f, 4, &ncols), 0);
  EXPECT_EQ(ncols, 3);
  EXPECT_EQ(xoinfo(f, 8, &lrecl), 0);
  EXPECT_EQ(lrecl, 26);
  EXPECT_EQ(xoinfo(f, 9, &ridlen), 0);
  EXPECT_EQ(ridlen, f->info.rid_len);
  XO_SORT_ORDER so;
  memset(&so, 0x5A, sizeof so);
  EXPECT_EQ(xoinfo(f, 56, &so), 0);
  EXPECT_EQ(so.count, 0);
  EXPECT_EQ(so.flags, 0);
  EXPECT_EQ(std::string(so.collate, 8), "        ");
  int32_t nix = -1;
  EXPECT_EQ(xoinfo(f, 38, &nix), 0);
  EXPECT_EQ(nix, 0) << "no index";
  EXPECT_EQ(xoinfo(f, 77, &ncols), XH_RC_NOTSUP);
  EXPECT_EQ(xoclose(f, 0), 0);
}

// A WHERE clause handed to the engine is evaluated by the server: the
// rows it selects, in order with one evaluation thread and as a set with
// several, whichever of the clause and the thread count comes first;
// cleared, every row again; a clause that is not this engine's, or whose
// text is damaged, is refused and the data set stays usable.
TEST_F(Eng, AWhereHandedToTheEngineSelectsRows) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ORDERS", 300, &rows));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  XOPNSTR o = Input("MYLIB", "orders");
  XO_FID* f = nullptr;
  ASSERT_EQ(xoopen(&f, &o), 0);
  ASSERT_EQ(xvsele(f), 0);
  auto readAll = [&](bool sorted) {
    std::vector<std::string> got;
    EXPECT_EQ(yopnt2(f), 0);
    char* rec = nullptr;
    int32_t rc = 0;
    while ((rc = yogetn(f, &rec)) == 0) got.emplace_back(rec, 26);
    EXPECT_EQ(rc, XO_RC_EOD);
    if (sorted)
      std::sort(got.begin(), got.end(), [](const std::string& a, const std::string& b) {
        double x, y;
        memcpy(&x, a.data(), 8);
        memcpy(&y, b.data(), 8);
        return x < y;
      });
    std::string all;
    for (const std::string& r : got) all += r;
    return all;
  };
  const std::string text = testkit::WhEncode(
      testkit::WhOp(SQL_CLE, {testkit::WhName("ID", 8, 1), testkit::WhNum(30)}));
  RYXOENG_WHERE w = {{'R', 'X', 'W', 'H'}, (int32_t)text.size(), text.data()};
  const std::string want = rows.substr(0, 30 * 26);
  ASSERT_EQ(xosthcnt(f, 1), 0);
  ASSERT_EQ(xowset(f, reinterpret_cast<XOWOP*>(&w)), 0);
  EXPECT_TRUE(readAll(false) == want);
  ASSERT_EQ(xosthcnt(f, 4), 0);
  EXPECT_TRUE(readAll(true) == want);
  EXPECT_EQ(xosthcnt(f, 0), XH_RC_BADARG);
  ASSERT_EQ(xowset(f, nullptr), 0);
  EXPECT_TRUE(readAll(false) == rows);

  RYXOENG_WHERE foreign = {{'N', 'O', 'P', 'E'}, (int32_t)text.size(), text.data()};
  // Without the tag the pointer is a statement's tree; this one's first
  // node is nothing the server evaluates: declined, and the clause set
  // before no longer selects.
  ASSERT_EQ(xowset(f, reinterpret_cast<XOWOP*>(&w)), 0);
  EXPECT_EQ(xowset(f, reinterpret_cast<XOWOP*>(&foreign)), XH_RC_NOTSUP);
  EXPECT_TRUE(readAll(false) == rows);
  const std::string junk = text.substr(0, 20) + std::string(15, '\x7f');
  RYXOENG_WHERE damaged = {{'R', 'X', 'W', 'H'}, (int32_t)junk.size(), junk.data()};
  EXPECT_LT(xowset(f, reinterpret_cast<XOWOP*>(&damaged)), 0);
  ASSERT_EQ(xowset(f, nullptr), 0);
  EXPECT_TRUE(readAll(false) == rows);
  EXPECT_EQ(xoclose(f, 0), 0);
}

// Reads every record of `f` from the start, `len` bytes each.
std::vector<std::string> ReadRecords(XO_FID* f, size_t len) {
  std::vector<std::string> got;
  EXPECT_EQ(yopnt2(f), 0);
  char* rec = nullptr;
  int32_t rc = 0;
  while ((rc = yogetn(f, &rec)) == 0) got.emplace_back(rec, len);
  EXPECT_EQ(rc, XO_RC_EOD);
  return got;
}

// The rows of `rows` (26 bytes each) ordered by the BY list `by` (signed
// column numbers of ID, NAME, QTY), equal keys in their stored order, and
// each cut to the kept columns `keep` (none: whole rows).
std::vector<std::string> Expected(const std::string& rows, const std::vector<int32_t>& by,
                                  const std::vector<int32_t>& keep, int32_t upto) {
  static const int32_t kPos[] = {0, 8, 18}, kLen[] = {8, 10, 8};
  std::vector<std::string> all;
  for (size_t i = 0; i < rows.size() / 26 && (int32_t)i < upto; ++i) all.push_back(rows.substr(i * 26, 26));
  auto key = [](const std::string& r, int32_t c) -> std::string {
    if (c == 2) return r.substr(8, 10);
    double v;
    memcpy(&v, r.data() + kPos[c - 1], 8);
    char b[32];
    snprintf(b, sizeof b, "%020.3f", v);
    return b;
  };
  std::stable_sort(all.begin(), all.end(), [&](const std::string& a, const std::string& b) {
    for (int32_t c : by) {
      std::string x = key(a, c < 0 ? -c : c), y = key(b, c < 0 ? -c : c);
      if (x != y) return c < 0 ? x > y : x < y;
    }
    return false;
  });
  if (keep.empty()) return all;
  for (std::string& r : all) {
    std::string k;
    for (int32_t c : keep) k += r.substr((size_t)kPos[c - 1], (size_t)kLen[c - 1]);
    r = k;
  }
  return all;
}

// Keep lists and BY order handed to the engine are the server's: the
// record holds the kept columns packed in the order asked, the rows come
// in BY order (descending, by a character column, by two columns, with a
// WHERE evaluated on one thread or several), and clearing both gives the
// table's rows again.
TEST_F(Eng, KeepListsAndByOrderShapeTheRowsRead) {
  std::string rows;
  // Equal NAMEs in pairs, so that a second BY column decides.
  ASSERT_NO_FATAL_FAILURE(MakeTable("ORDERS", 240, &rows, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  XOPNSTR o = Input("MYLIB", "orders");
  XO_FID* f = nullptr;
  ASSERT_EQ(xoopen(&f, &o), 0);
  ASSERT_EQ(xvsele(f), 0);
  const std::string text = testkit::WhEncode(
      testkit::WhOp(SQL_CLE, {testkit::WhName("ID", 8, 1), testkit::WhNum(100)}));
  RYXOENG_WHERE w = {{'R', 'X', 'W', 'H'}, (int32_t)text.size(), text.data()};
  struct Case {
    const char* what;
    std::vector<int32_t> by, keep;
    int32_t threads;  // 0: no WHERE
  } cases[] = {
      {"keep QTY ID", {}, {3, 1}, 0},
      {"by -ID", {-1}, {}, 0},
      {"by NAME", {2}, {}, 0},
      {"by NAME -QTY", {2, -3}, {}, 0},
      {"by -NAME keep NAME ID", {-2}, {2, 1}, 0},
      {"by NAME where, 1 thread", {2}, {}, 1},
      {"by -QTY where, 4 threads", {-3}, {}, 4},
      {"by NAME keep NAME QTY where, 4 threads", {2}, {2, 3}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int32_t> keep = c.keep, by = c.by;
    ASSERT_EQ(xokeep(f, keep.empty() ? nullptr : keep.data(), (int32_t)keep.size()), 0);
    // An order taken is delivered on any number of threads: the answer
    // is not 0 (the caller keeps its threads); no order leaves it.
    int32_t answer = 0;
    ASSERT_EQ(xoordr(f, 6, (int32_t)by.size(), by.empty() ? nullptr : by.data(), &answer), 0);
    EXPECT_EQ(answer, (int32_t)by.size());
    if (c.threads > 0) {
      ASSERT_EQ(xosthcnt(f, c.threads), 0);
      ASSERT_EQ(xowset(f, reinterpret_cast<XOWOP*>(&w)), 0);
    }
    size_t len = 0;
    for (int32_t k : keep) len += k == 2 ? 10 : 8;
    std::vector<std::string> want = Expected(rows, by, keep, c.threads > 0 ? 100 : 240);
    std::vector<std::string> got = ReadRecords(f, keep.empty() ? 26 : len);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    if (c.threads > 0) {
      ASSERT_EQ(xowset(f, nullptr), 0);
    }
  }
  ASSERT_EQ(xokeep(f, nullptr, 0), 0);
  ASSERT_EQ(xoordr(f, 6, 0, nullptr, nullptr), 0);
  EXPECT_TRUE(ReadRecords(f, 26) == Expected(rows, {}, {}, 240));

  // Columns that are not the table's are refused, and the rows stay whole
  // and in stored order.
  int32_t none[] = {0}, beyond[] = {4}, minus[] = {-4};
  EXPECT_EQ(xokeep(f, none, 1), XH_RC_BADARG);
  EXPECT_EQ(xokeep(f, beyond, 1), XH_RC_BADARG);
  EXPECT_EQ(xokeep(f, nullptr, 2), XH_RC_BADARG);
  for (int32_t* cols : {none, minus}) {
    int32_t answer = 0;
    EXPECT_LT(xoordr(f, 6, 1, cols, &answer), 0) << cols[0];
    EXPECT_EQ(answer, 0) << cols[0];
  }
  EXPECT_EQ(xoordr(f, 6, -1, nullptr, nullptr), XH_RC_BADARG);
  EXPECT_TRUE(ReadRecords(f, 26) == Expected(rows, {}, {}, 240));
  EXPECT_EQ(xoclose(f, 0), 0);
}

// Key positioning with both bounds, on the B-tree index ID and on the
// hybrid index QTY, keys made by the layer from column values: the rows
// read are those a scan finds in the range, in key order, again after a
// rewind; back without an index, every row again.
TEST_F(Eng, KeyRangesReturnTheRowsAScanWould) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ORDERS", 240, &rows, false, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  XOPNSTR o = Input("MYLIB", "orders");
  XO_FID* f = nullptr;
  ASSERT_EQ(xoopen(&f, &o), 0);
  ASSERT_EQ(xvsele(f), 0);
  XIKEYSTR* list = nullptr;
  ASSERT_EQ(xikobtn(f, &list), 0);
  XIKEYSTR* byName[2] = {};
  int32_t n = 0;
  for (XIKEYSTR* k = list; k; k = k->next, ++n) {
    std::string nm(k->kname, (size_t)k->knamel);
    ASSERT_EQ(k->keyparts, 1) << nm;
    EXPECT_EQ(k->keylen, 8) << nm;
    EXPECT_EQ(xikpart(k, 0)->keyoff, 0) << nm;
    if (nm == "ID") byName[0] = k;
    if (nm == "QTY") byName[1] = k;
  }
  EXPECT_EQ(n, 2);
  ASSERT_NE(byName[0], nullptr);
  ASSERT_NE(byName[1], nullptr);
  EXPECT_EQ(xikpart(byName[0], 0)->kvarnum, 1);
  EXPECT_EQ(xikpart(byName[1], 0)->kvarnum, 3);
  struct Case {
    int32_t index;       // 0 ID, 1 QTY
    const double* low;   // null: open
    int32_t loc;
    const double* high;
    int32_t hic;
  };
  const double v[] = {10, 20, 50, 5, 235, 300, 400, 15, 30, 7.5};
  const Case cases[] = {
      {0, &v[0], 'E', &v[1], 'E'}, {0, &v[0], 'G', &v[1], 'L'}, {0, &v[2], 'E', &v[2], 'E'},
      {0, nullptr, 'E', &v[3], 'E'}, {0, &v[4], 'E', nullptr, 'E'}, {0, &v[5], 'E', &v[6], 'E'},
      {1, &v[7], 'E', &v[8], 'E'}, {1, &v[7], 'G', &v[8], 'L'}, {1, &v[9], 'E', &v[9], 'E'},
      {1, nullptr, 'E', &v[9], 'L'}, {1, &v[5], 'G', nullptr, 'E'},
  };
  for (const Case& c : cases) {
    XIKEYSTR* k = byName[c.index];
    SCOPED_TRACE(std::string(k->kname, (size_t)k->knamel) + " " + (c.low ? std::to_string(*c.low) : "open") +
                 (char)c.loc + " " + (c.high ? std::to_string(*c.high) : "open") + (char)c.hic);
    char lo[8], hi[8];
    if (c.low) {
      ASSERT_EQ(xvkput1(k, 1, reinterpret_cast<const char*>(c.low), 8, lo), 0);
    }
    if (c.high) {
      ASSERT_EQ(xvkput1(k, 1, reinterpret_cast<const char*>(c.high), 8, hi), 0);
    }
    ASSERT_EQ(xikset(f, k), 0);
    ASSERT_EQ(xikpnt(f, k, c.low ? lo : nullptr, c.loc, c.high ? hi : nullptr, c.hic), 0);
    std::vector<std::string> want;
    for (size_t i = 0; i < rows.size() / 26; ++i) {
      double x;
      memcpy(&x, rows.data() + i * 26 + (c.index == 0 ? 0 : 18), 8);
      bool in = (!c.low || (c.loc == 'G' ? x > *c.low : x >= *c.low)) &&
                (!c.high || (c.hic == 'L' ? x < *c.high : x <= *c.high));
      if (in) want.push_back(rows.substr(i * 26, 26));
    }
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<std::string> got = ReadRecords(f, 26);
      EXPECT_EQ(got.size(), want.size()) << pass;
      EXPECT_TRUE(got == want) << pass;
    }
  }
  ASSERT_EQ(xikset(f, nullptr), 0);
  EXPECT_TRUE(ReadRecords(f, 26) == Expected(rows, {}, {}, 240));

  // A key that is not one of this data set's is refused.
  XIKEYSTR stranger = *byName[0];
  stranger.next = nullptr;
  char key[8] = {};
  EXPECT_EQ(xikset(f, &stranger), XH_RC_BADARG);
  EXPECT_EQ(xikpnt(f, &stranger, key, 'E', key, 'E'), XH_RC_BADARG);
  EXPECT_TRUE(ReadRecords(f, 26) == Expected(rows, {}, {}, 240));
  EXPECT_EQ(xoclose(f, 0), 0);
}

// Points one after another, as an index join or a correlated subquery
// makes them: each gives the rows of its own range, whether the read
// before it ended, found nothing, or was given up part way; a point on the
// index already read reuses that read (no new start), while another index
// or a new keep list starts afresh.
extern "C" int64_t qvinlinestarts(void);

TEST_F(Eng, PointsOneAfterAnotherGiveTheRowsOfEachRange) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ORDERS", 240, &rows, false, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  XOPNSTR o = Input("MYLIB", "orders");
  XO_FID* f = nullptr;
  ASSERT_EQ(xoopen(&f, &o), 0);
  ASSERT_EQ(xvsele(f), 0);
  XIKEYSTR* list = nullptr;
  ASSERT_EQ(xikobtn(f, &list), 0);
  XIKEYSTR* byName[2] = {};
  for (XIKEYSTR* k = list; k; k = k->next) {
    std::string nm(k->kname, (size_t)k->knamel);
    if (nm == "ID") byName[0] = k;
    if (nm == "QTY") byName[1] = k;
  }
  ASSERT_NE(byName[0], nullptr);
  ASSERT_NE(byName[1], nullptr);
  struct Case {
    const char* what;
    int32_t index;      // 0 ID (B-tree), 1 QTY (hybrid)
    double low, high;   // NaN: open
    int32_t loc, hic;
    int32_t keep;       // 0: whole rows; else the one column kept (a new keep list before the point)
    int32_t take;       // rows read before the next point (-1: to the end)
    bool fresh;         // the read starts anew rather than reusing the last one
    std::vector<int32_t> want;  // row numbers
  };
  const double open = std::nan("");
  const Case cases[] = {
      {"first point", 0, 10, 10, 'E', 'E', 0, -1, true, {10}},
      {"a key not in the index", 0, 0, 0, 'E', 'E', 0, -1, false, {}},
      {"after a point that found nothing", 0, 20, 22, 'E', 'E', 0, -1, false, {20, 21, 22}},
      {"after the last key", 0, 240, open, 'G', 'E', 0, -1, false, {}},
      {"the first keys", 0, open, 3, 'E', 'E', 0, -1, false, {1, 2, 3}},
      {"given up after two rows", 0, 5, 9, 'E', 'E', 0, 2, false, {5, 6}},
      {"after a read given up", 0, 9, 9, 'E', 'E', 0, -1, false, {9}},
      {"another index", 1, 7.5, 9, 'E', 'E', 0, -1, true, {5, 6}},
      {"on it again", 1, 360, 360, 'E', 'E', 0, -1, false, {240}},
      {"back on the first", 0, 239, open, 'E', 'E', 0, -1, true, {239, 240}},
      {"a keep list", 0, 100, 101, 'E', 'E', 3, -1, true, {100, 101}},
      {"under that keep list", 0, 50, 50, 'E', 'E', 0, -1, false, {50}},
      {"whole rows again", 0, 60, 61, 'E', 'E', -1, -1, true, {60, 61}},
  };
  int32_t keep = 0;  // the column kept now, 0 none
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XIKEYSTR* k = byName[c.index];
    if (c.keep != 0) {
      keep = c.keep > 0 ? c.keep : 0;
      int32_t cols[1] = {keep};
      ASSERT_EQ(xokeep(f, keep ? cols : nullptr, keep ? 1 : 0), 0);
    }
    char lo[8], hi[8];
    if (!std::isnan(c.low)) {
      ASSERT_EQ(xvkput1(k, 1, reinterpret_cast<const char*>(&c.low), 8, lo), 0);
    }
    if (!std::isnan(c.high)) {
      ASSERT_EQ(xvkput1(k, 1, reinterpret_cast<const char*>(&c.high), 8, hi), 0);
    }
    ASSERT_EQ(xikset(f, k), 0);
    ASSERT_EQ(xikpnt(f, k, std::isnan(c.low) ? nullptr : lo, c.loc, std::isnan(c.high) ? nullptr : hi, c.hic), 0);
    const int64_t starts = qvinlinestarts();
    std::vector<std::string> want;
    for (int32_t n : c.want) {
      const std::string r = rows.substr((size_t)(n - 1) * 26, 26);
      want.push_back(keep == 3 ? r.substr(18, 8) : r);
    }
    std::vector<std::string> got;
    char* rec = nullptr;
    int32_t rc = 0;
    while ((c.take < 0 || (int32_t)got.size() < c.take) && (rc = yogetn(f, &rec)) == 0)
      got.emplace_back(rec, keep == 3 ? 8 : 26);
    if (c.take < 0) {
      EXPECT_EQ(rc, XO_RC_EOD);
    }
    EXPECT_TRUE(got == want) << got.size() << " rows";
    EXPECT_EQ(qvinlinestarts() - starts, c.fresh ? 1 : 0);
  }
  EXPECT_EQ(xoclose(f, 0), 0);
}

// Key lookups as the SQL engine makes them: a key built from a value,
// the range from that key to itself positioned, then xikget hands the
// matching row's id (the row read by it is the stored one) and the end of
// the range after it; a value not in the index gives the end at once.
// Without a positioned range there is no entry; a key of another data set
// is refused.
TEST_F(Eng, KeyLookupsGiveTheMatchingRowsId) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ORDERS", 240, &rows, false, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  XOPNSTR o = Input("MYLIB", "orders");
  XO_FID* f = nullptr;
  ASSERT_EQ(xoopen(&f, &o), 0);
  ASSERT_EQ(xvsele(f), 0);
  XIKEYSTR* list = nullptr;
  ASSERT_EQ(xikobtn(f, &list), 0);
  XIKEYSTR* byName[2] = {};
  for (XIKEYSTR* k = list; k; k = k->next) {
    std::string nm(k->kname, (size_t)k->knamel);
    if (nm == "ID") byName[0] = k;
    if (nm == "QTY") byName[1] = k;
  }
  ASSERT_NE(byName[0], nullptr);
  ASSERT_NE(byName[1], nullptr);
  struct Case {
    int32_t index;  // 0 ID (B-tree), 1 QTY (hybrid)
    double value;
    int64_t row;    // 0: none
  } cases[] = {
      {0, 1, 1}, {0, 120, 120}, {0, 240, 240}, {0, 0, 0}, {0, 241, 0}, {0, 7.5, 0},
      {1, 1.5, 1}, {1, 7.5, 5}, {1, 360, 240}, {1, 8, 0}, {1, -1, 0},
  };
  for (const Case& c : cases) {
    XIKEYSTR* k = byName[c.index];
    SCOPED_TRACE(std::string(k->kname, (size_t)k->knamel) + " " + std::to_string(c.value));
    char key[8];
    ASSERT_EQ(xvkput1(k, 1, reinterpret_cast<const char*>(&c.value), 8, key), 0);
    ASSERT_EQ(xikset(f, k), 0);
    ASSERT_EQ(xikpnt(f, k, key, 'E', key, 'E'), 0);
    char rid[16] = {};
    if (c.row == 0) {
      int32_t rc = xikget(f, k, key, rid);
      EXPECT_EQ(rc & 0xffffff, 0x10001) << rc;
      continue;
    }
    ASSERT_EQ(xikget(f, k, key, rid), 0);
    int64_t n = 0;
    ASSERT_EQ(xorid2n(f, rid, &n), 0);
    EXPECT_EQ(n, c.row);
    char other[16] = {};
    EXPECT_EQ(xikget(f, k, key, other) & 0xffffff, 0x10001);
    char* rec = nullptr;
    ASSERT_EQ(xogetr(f, rid, &rec), 0);
    EXPECT_TRUE(std::string(rec, 26) == rows.substr((size_t)(c.row - 1) * 26, 26));
  }
  char key[8] = {}, rid[16] = {};
  ASSERT_EQ(xikset(f, nullptr), 0);
  EXPECT_EQ(xikget(f, byName[0], key, rid), XO_RC_NOCUR);
  XIKEYSTR stranger = *byName[0];
  stranger.next = nullptr;
  EXPECT_EQ(xikget(f, &stranger, key, rid), XH_RC_BADARG);
  EXPECT_EQ(xoclose(f, 0), 0);
}

// Reads by row number through the layer's record ids: the stored row,
// cut to the kept columns and taken only when the WHERE clause set takes
// it; a deleted row, one beyond the table and one the clause leaves out
// give the end of data; the current row's id names its number; and a get
// next afterwards goes on after it.
TEST_F(Eng, ReadsByRowNumberGiveTheStoredRows) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ORDERS", 240, &rows));
  ASSERT_NO_FATAL_FAILURE(DeleteRows("ORDERS", {7}));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  XOPNSTR o = Input("MYLIB", "orders");
  XO_FID* f = nullptr;
  ASSERT_EQ(xoopen(&f, &o), 0);
  ASSERT_EQ(xvsele(f), 0);
  const std::string text = testkit::WhEncode(
      testkit::WhOp(SQL_CLE, {testkit::WhName("ID", 8, 1), testkit::WhNum(30)}));
  RYXOENG_WHERE w = {{'R', 'X', 'W', 'H'}, (int32_t)text.size(), text.data()};
  struct Case {
    int64_t n;
    int32_t rc;
    bool where;
    int32_t keep;  // 0: whole rows, else the one column kept
  } cases[] = {
      {1, 0, false, 0},  {120, 0, false, 0}, {240, 0, false, 0},   {8, 0, false, 0},
      {7, XO_RC_EOD, false, 0}, {241, XO_RC_EOD, false, 0}, {20, 0, true, 0}, {50, XO_RC_EOD, true, 0},
      {33, 0, false, 3}, {2, 0, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + (c.where ? " where" : "") + " keep " + std::to_string(c.keep));
    if (c.where) {
      ASSERT_EQ(xowset(f, reinterpret_cast<XOWOP*>(&w)), 0);
    }
    int32_t keep[] = {c.keep};
    if (c.keep) {
      ASSERT_EQ(xokeep(f, keep, 1), 0);
    }
    char rid[16];
    ASSERT_EQ(xon2rid(f, c.n, rid), 0);
    char* rec = nullptr;
    EXPECT_EQ(xogetr(f, rid, &rec), c.rc);
    if (c.rc == 0) {
      ASSERT_NE(rec, nullptr);
      std::string want = rows.substr((size_t)(c.n - 1) * 26, 26);
      if (c.keep == 2) want = want.substr(8, 10);
      if (c.keep == 3) want = want.substr(18, 8);
      EXPECT_TRUE(std::string(rec, want.size()) == want);
      XO_PARMS pb;
      memset(&pb, 0, sizeof pb);
      char noted[16] = {};
      pb.fileid = f;
      pb.orid = noted;
      ASSERT_EQ(xonote(&pb), 0);
      int64_t n = 0;
      ASSERT_EQ(xorid2n(f, noted, &n), 0);
      EXPECT_EQ(n, c.n);
    }
    if (c.where) {
      ASSERT_EQ(xowset(f, nullptr), 0);
    }
    if (c.keep) {
      ASSERT_EQ(xokeep(f, nullptr, 0), 0);
    }
  }
  char rid[16];
  EXPECT_EQ(xon2rid(f, 0, rid), XH_RC_BADARG);
  // After a read by number, get next goes on with the live rows after it;
  // a rewind reads from the first row again.
  ASSERT_EQ(xon2rid(f, 100, rid), 0);
  char* rec = nullptr;
  ASSERT_EQ(xogetr(f, rid, &rec), 0);
  ASSERT_EQ(yogetn(f, &rec), 0);
  EXPECT_TRUE(std::string(rec, 26) == rows.substr(100 * 26, 26));
  ASSERT_EQ(xon2rid(f, 5, rid), 0);
  ASSERT_EQ(xogetr(f, rid, &rec), 0);
  std::string all;
  int32_t rc = 0;
  while ((rc = yogetn(f, &rec)) == 0) all.append(rec, 26);
  EXPECT_EQ(rc, XO_RC_EOD);
  EXPECT_TRUE(all == rows.substr(5 * 26, 26) + rows.substr(7 * 26));
  all.clear();
  for (const std::string& r : ReadRecords(f, 26)) all += r;
  EXPECT_TRUE(all == rows.substr(0, 6 * 26) + rows.substr(7 * 26));
  EXPECT_EQ(xoclose(f, 0), 0);
}

// An open that fails (no such member, an unassigned library, a mode not
// served, a damaged table) leaves nothing open: the library is deassigned
// after it.
TEST_F(Eng, AFailedOpenLeavesNoHandle) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("T", 3, &rows));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  XOPNSTR o = Input("MYLIB", "nosuch");
  XO_FID* f = nullptr;
  EXPECT_LT(xoopen(&f, &o), 0);
  EXPECT_EQ(f, nullptr);
  o = Input("NOLIB", "t");
  EXPECT_LT(xoopen(&f, &o), 0);
  o = Input("MYLIB", "t");
  o.opnmode = 0x10;
  EXPECT_EQ(xoopen(&f, &o), XH_RC_NOTSUP);
  EXPECT_EQ(f, nullptr);
  // A table whose description on disk is cut short.
  ASSERT_EQ(truncate((dir_.path() + "/t.mdf.0.0.0.ryxo9").c_str(), 100), 0);
  o = Input("MYLIB", "t");
  EXPECT_LT(xoopen(&f, &o), 0);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(xhldasn("MYLIB   "), 0);
}

// The descriptor of this process open on a work member, and its target's
// link text and status; -1 when there is none.
int WorkDescriptor(std::string* link, struct stat* st) {
  const std::string mark = "ryxowork_" + std::to_string((long)getpid()) + ".";
  for (int fd = 0; fd < 1024; ++fd) {
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    char text[4096];
    ssize_t n = readlink(proc.c_str(), text, sizeof text - 1);
    if (n <= 0) continue;
    text[n] = 0;
    if (std::string(text).find(mark) == std::string::npos) continue;
    *link = text;
    if (stat(proc.c_str(), st) != 0) return -1;
    return fd;
  }
  return -1;
}

// The SQL engine's work member: a file of the worker's own, gone from the
// work directory while open, that holds what is written where it is put;
// no other byte-stream member is made.
TEST_F(Eng, TheWorkMemberIsAPrivateFileWithoutAName) {
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  FNAME3 fn = xdskit::Name("MYLIB", "", "UTILITY");
  XC_FID* f = nullptr;
  ASSERT_EQ(xcopen(&f, &fn, XC_OUTPUT), 0);
  std::string link;
  struct stat st;
  ASSERT_GE(WorkDescriptor(&link, &st), 0);
  EXPECT_NE(link.find("(deleted)"), std::string::npos) << link;
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(xcpntd(f, 100.0), 0);
  EXPECT_EQ(xcwrite(f, "abc", 3), 0);
  EXPECT_EQ(xcpntd(f, 0.0), 0);
  EXPECT_EQ(xcwrite(f, "xyz", 3), 0);
  char back[4] = {};
  EXPECT_EQ(xcpntd(f, 100.0), 0);
  EXPECT_EQ(xcread(f, back, 3), 0);
  EXPECT_STREQ(back, "abc");
  EXPECT_LT(xcread(f, back, 3), 0) << "past the end";
  EXPECT_LT(xcpntd(f, -1.0), 0);
  EXPECT_LT(xcpntd(f, 1e300), 0);
  EXPECT_EQ(xcclose(f, 0), 0);
  // The SQL executor's utility members are opened for update (mode 0x1C08).
  ASSERT_EQ(xcopen(&f, &fn, 0x1C08), 0);
  EXPECT_EQ(xcwrite(f, "abc", 3), 0);
  EXPECT_EQ(xcpntd(f, 0.0), 0);
  EXPECT_EQ(xcread(f, back, 3), 0);
  EXPECT_STREQ(back, "abc");
  EXPECT_EQ(xcclose(f, 0), 0);
  EXPECT_LT(WorkDescriptor(&link, &st), 0) << "closed";
  for (const char* mem : {"W", ""}) {
    FNAME3 other = xdskit::Name("MYLIB", mem, "UTILITY");
    EXPECT_EQ(xcopen(&f, &other, *mem ? XC_OUTPUT : XC_INPUT), XH_RC_NOTSUP) << mem;
    EXPECT_EQ(f, nullptr);
  }
  EXPECT_EQ(xhldasn("MYLIB   "), 0);
}

// A stored view is a named byte-stream member of type VIEW: written whole
// at a close with disposition 0; disposition 1 leaves an existing member
// as it was and removes one the open made.
TEST_F(Eng, ViewMembersAreWrittenWholeAtTheirClose) {
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  FNAME3 fn = xdskit::Name("MYLIB", "V", "VIEW");
  auto content = [&]() {
    XC_FID* r = nullptr;
    if (xcopen(&r, &fn, XC_INPUT) != 0) return std::string("<none>");
    std::string out;
    char c;
    while (xcread(r, &c, 1) == 0) out.push_back(c);
    EXPECT_EQ(xcclose(r, 0), 0);
    return out;
  };
  XC_FID* f = nullptr;
  ASSERT_EQ(xcopen(&f, &fn, XC_OUTPUT), 0);
  EXPECT_EQ(xcwrite(f, "abcdef", 6), 0);
  EXPECT_EQ(xcclose(f, 1), 0);
  EXPECT_EQ(content(), "<none>") << "a member the open made goes again";
  ASSERT_EQ(xcopen(&f, &fn, XC_OUTPUT), 0);
  EXPECT_EQ(xcwrite(f, "abcdef", 6), 0);
  EXPECT_EQ(xcpoint(f, 2), 0);
  EXPECT_EQ(xcwrite(f, "XY", 2), 0);
  EXPECT_EQ(xcclose(f, 0), 0);
  EXPECT_EQ(content(), "abXYef");
  ASSERT_EQ(xcopen(&f, &fn, XC_OUTPUT), 0);
  EXPECT_EQ(xcwrite(f, "other", 5), 0);
  EXPECT_EQ(xcclose(f, 1), 0);
  EXPECT_EQ(content(), "abXYef") << "a failed rewrite leaves the member";
  ASSERT_EQ(xcopen(&f, &fn, XC_INPUT), 0);
  EXPECT_LT(xcwrite(f, "no", 2), 0) << "read only";
  char back[8] = {};
  EXPECT_EQ(xcpoint(f, 4), 0);
  EXPECT_LT(xcread(f, back, 3), 0) << "past the end";
  EXPECT_EQ(xcclose(f, 0), 0);
  FNAME3 missing = xdskit::Name("MYLIB", "NOPE", "VIEW");
  EXPECT_LT(xcopen(&f, &missing, XC_INPUT), 0);
  EXPECT_EQ(xhldasn("MYLIB   "), 0);
}

// The server's rights apply: another user without the READ right on the
// table is refused the input open as a client would be.
TEST_F(Eng, AnotherUserIsRefusedAsOverTheWire) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("T", 3, &rows));
  ASSERT_EQ(Assign("BOBLIB  ", dir_.path(), "user=bob aclgrp=staff trust=yes"), 0);
  XOPNSTR o = Input("BOBLIB", "t");
  XO_FID* f = nullptr;
  EXPECT_EQ(xoopen(&f, &o), (int32_t)0x8000031b);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(xhldasn("BOBLIB  "), 0);
}

// One assignment made on a thread that serves the client `user` (group
// STAFF), and the input open of the table T.
struct ClaimRun {
  std::string dir, options;
  int32_t bits = 0;
  const char* user = "TESTER  ";
  int32_t rc = -1, open = -1;
};

void* ClaimThread(void* arg) {
  auto* r = static_cast<ClaimRun*>(arg);
  PSTOKEN tok;
  if (acupncr(r->user, "STAFF   ", &tok) != 0) return nullptr;
  vvsetuser(r->user, "STAFF   ", &tok);
  r->rc = xhlasgn("CLIB    ", "ZAVADIZ ", r->dir.data(), (int32_t)r->dir.size(), r->bits, r->options.c_str());
  if (r->rc != 0) return nullptr;
  XOPNSTR o;
  memset(&o, 0, sizeof o);
  o.name = xdskit::Name("CLIB", "t", "DATA");
  o.opnmode = XO_INPUT;
  XO_FID* f = nullptr;
  r->open = xoopen(&f, &o);
  if (f) xoclose(f, 0);
  xhldasn("CLIB    ");
  return nullptr;
}

// A claim in option text a client sent names only that client's own
// user: another user (with TRUST=YES, or by a token, which anyone can
// make) is refused unless the server itself assigns; without a claim the
// library gets the calling client's user, not that of the client listed
// first (here BOB's connection).  The table T is TESTER's: BOB may not
// read it.
TEST_F(Eng, AClientsOptionTextClaimsOnlyItsOwnUser) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("T", 3, &rows));
  QVDGCB* bob = qvalgcb();
  ASSERT_NE(bob, nullptr);
  memcpy(bob->eye, "QVGC", 4);
  bob->master = bob;
  ASSERT_EQ(qvinit(bob), 0);
  ASSERT_EQ(acupncr("BOB     ", "STAFF   ", &bob->user_token), 0);
  pthread_mutex_lock(&QVDGCBLOCK);
  hslinshead(&QVDGCBLIST, &bob->list);
  ++QVDGCBCNT;
  pthread_mutex_unlock(&QVDGCBLOCK);

  const int32_t kRefused = (int32_t)0x8000031b;
  const std::string bobtok = testkit::TestTokenHex("bob"), testertok = testkit::TestTokenHex("tester");
  struct Case {
    std::string options;
    int32_t bits, rc, open;
  } cases[] = {
      {"", 0, 0, 0},
      {"user=bob aclgrp=staff trust=yes", 0, RYXOENG_RC_CLAIM, -1},
      {"user=bob trust=yes", 0, RYXOENG_RC_CLAIM, -1},
      {"token='" + bobtok + "'", 0, RYXOENG_RC_CLAIM, -1},
      {"user=bob aclgrp=staff token='" + bobtok + "'", 0, RYXOENG_RC_CLAIM, -1},
      {"user=tester aclgrp=other trust=yes", 0, RYXOENG_RC_CLAIM, -1},
      {"user=tester aclgrp=staff trust=yes", 0, 0, 0},
      {"user=tester trust=yes", 0, 0, 0},
      {"token='" + testertok + "'", 0, 0, 0},
      {"user=tester aclgrp=staff token='" + testertok + "'", 0, 0, 0},
      // The server's own assignment may claim another user.
      {"user=bob aclgrp=staff trust=yes", XH_ASG_SERVER, 0, kRefused},
      {"token='" + bobtok + "'", XH_ASG_SERVER, 0, kRefused},
      {"", XH_ASG_SERVER, 0, 0},
  };
  for (const Case& c : cases) {
    ClaimRun run;
    run.dir = dir_.path();
    run.options = c.options;
    run.bits = c.bits;
    int32_t refusals = Block()->refusals;
    testing::internal::CaptureStdout();
    pthread_t tid;
    ASSERT_EQ(vvcthrl(nullptr, 0, ClaimThread, &run, 0, &tid, VV_OWNLIBREF), 0);
    pthread_join(tid, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(run.rc, c.rc) << c.options << " bits " << c.bits;
    EXPECT_EQ(run.open, c.open) << c.options << " bits " << c.bits;
    if (c.rc == RYXOENG_RC_CLAIM) {
      EXPECT_EQ(Block()->refusals - refusals, 1) << c.options;
      EXPECT_NE(log.find("The library cannot be assigned: "), std::string::npos) << log;
    }
    EXPECT_EQ(log.find(bobtok), std::string::npos) << "no token in the log: " << log;
  }

  // A client's own token with the special byte set (full rights) claims
  // its own user, but the library gets the connection's token: BOB still
  // may not read TESTER's table.
  ClaimRun special;
  special.dir = dir_.path();
  special.options = "user=bob aclgrp=staff token='" + testkit::TestTokenHex("bob", "staff", 0x4) + "'";
  special.user = "BOB     ";
  pthread_t tid;
  testing::internal::CaptureStdout();
  ASSERT_EQ(vvcthrl(nullptr, 0, ClaimThread, &special, 0, &tid, VV_OWNLIBREF), 0);
  pthread_join(tid, nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(special.rc, 0);
  EXPECT_EQ(special.open, kRefused);

  // A thread that serves no client has no user to give without a claim.
  EXPECT_EQ(Assign("NOUSER  ", dir_.path(), "", 0), RYXOENG_RC_CLAIM);
  EXPECT_EQ(Assign("NOUSER  ", dir_.path(), "user=tester aclgrp=staff trust=yes", 0), RYXOENG_RC_CLAIM);

  pthread_mutex_lock(&QVDGCBLOCK);
  hslunlink(&bob->list);
  --QVDGCBCNT;
  pthread_mutex_unlock(&QVDGCBLOCK);
  qvfrgcb(bob);
}

// Opens member `mem` of `libref` in `mode` through the layer; the status.
int32_t OpenMode(const char* libref, const char* mem, int32_t mode, XO_FID** f) {
  XOPNSTR o;
  memset(&o, 0, sizeof o);
  o.name = xdskit::Name(libref, mem, "DATA");
  o.opnmode = mode;
  *f = nullptr;
  return xoopen(f, &o);
}

// A column description for the layer's puts.
NAMESTR PutCol(const char* name, int type, int32_t len, const char* label = nullptr) {
  NAMESTR v;
  xvnamei(&v);
  v.name_p = const_cast<char*>(name);
  v.namelen = (int16_t)strlen(name);
  v.ntype = (unsigned char)type;
  v.nlng = len;
  if (label) {
    v.label_p = const_cast<char*>(label);
    v.nlablen = (int16_t)strlen(label);
  }
  return v;
}

// The rows of MakeTable's layout (ID, NAME, QTY; 26 bytes) for ids `ids`.
std::string Rows(const std::vector<int32_t>& ids) {
  std::string out;
  for (int32_t i : ids) {
    std::string r(26, ' ');
    double id = i, qty = i * 1.5;
    memcpy(&r[0], &id, 8);
    std::string nm = "N" + std::to_string(i);
    memcpy(&r[8], nm.data(), nm.size());
    memcpy(&r[18], &qty, 8);
    out += r;
  }
  return out;
}

// Writes `rows` (26 bytes each) to a new member through an output open
// and the layer's puts: 0 or the first failing status.
int32_t WriteThroughLayer(const char* libref, const char* mem, const std::string& rows) {
  XO_FID* f = nullptr;
  int32_t rc = OpenMode(libref, mem, XO_OUTPUT, &f);
  if (rc != 0) return rc;
  XV_PUT* p = nullptr;
  rc = xvputi2(f, 3, 0, &p);
  NAMESTR id = PutCol("ID", 1, 8), nm = PutCol("NAME", 2, 10, "the name"), qty = PutCol("QTY", 1, 8);
  if (rc == 0) rc = xvputd(p, &id, 0, nullptr, 8, nullptr, nullptr);
  if (rc == 0) rc = xvputd(p, &nm, 8, nullptr, 10, nullptr, nullptr);
  if (rc == 0) rc = xvputd(p, &qty, 18, nullptr, 8, nullptr, nullptr);
  if (rc == 0) rc = xvpute(p);
  for (size_t i = 0; rc == 0 && i < rows.size() / 26; ++i) {
    std::string r = rows.substr(i * 26, 26);
    rc = xvput(p, &r[0]);
    if (rc == 0) rc = yyoadd(f, nullptr);
  }
  int32_t crc = xoclose(f, 0);
  return rc != 0 ? rc : crc;
}

// The member's rows as the server reads them for input through the engine.
std::string ReadBack(const char* libref, const char* mem) {
  XO_FID* f = nullptr;
  EXPECT_EQ(OpenMode(libref, mem, XO_INPUT, &f), 0);
  if (!f) return "(not opened)";
  EXPECT_EQ(xvsele(f), 0);
  std::string all;
  for (const std::string& r : ReadRecords(f, 26)) all += r;
  EXPECT_EQ(xoclose(f, 0), 0);
  return all;
}

// A member made by an output open: the server's column definition gets
// the columns (names, types, lengths, label), the in-process append the
// rows, and the close puts the table in place; read back for input
// through the server it holds the rows written, in order.  An output open
// of an existing member replaces it at the close.
TEST_F(Eng, AnOutputOpenMakesAMemberOfTheServer) {
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  std::vector<int32_t> ids;
  for (int32_t i = 1; i <= 120; ++i) ids.push_back(i);
  const std::string rows = Rows(ids);
  ASSERT_EQ(WriteThroughLayer("MYLIB", "new", rows), 0);
  XO_FID* f = nullptr;
  ASSERT_EQ(OpenMode("MYLIB", "new", XO_INPUT, &f), 0);
  ASSERT_EQ(f->num_var, 3);
  EXPECT_EQ(std::string(f->xonlist[1].name, 4), "NAME");
  EXPECT_EQ(f->xonlist[1].type, 2);
  EXPECT_EQ(f->xonlist[2].offset, 18);
  EXPECT_EQ(std::string(f->name[1]->label_p, (size_t)f->name[1]->nlablen), "the name");
  EXPECT_EQ(f->info.num_lrec, 120);
  EXPECT_EQ(xoclose(f, 0), 0);
  EXPECT_TRUE(ReadBack("MYLIB", "new") == rows);

  const std::string fewer = Rows({7, 8, 9});
  ASSERT_EQ(WriteThroughLayer("MYLIB", "new", fewer), 0);
  EXPECT_TRUE(ReadBack("MYLIB", "new") == fewer);
  // An output open that defines no column leaves no member behind.
  ASSERT_EQ(OpenMode("MYLIB", "empty", XO_OUTPUT, &f), 0);
  EXPECT_EQ(xoclose(f, 0), 0);
  EXPECT_LT(OpenMode("MYLIB", "empty", XO_INPUT, &f), 0);
  EXPECT_EQ(xhldasn("MYLIB   "), 0);
}

// The storage handle of an open member (information item 67; item 59
// answers 0): the same handle for the open's life, the table's facts, a
// read through it gives the stored rows with their numbers, deleted ones
// skipped.  An output open hands it out only once its columns are
// defined; rows a loader writes on its table are the member's after the
// close.  A fault on the handle is answered as the status.
TEST_F(Eng, TheStorageHandleReadsAndLoadsTheMembersRows) {
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("T", 50, &rows));
  ASSERT_NO_FATAL_FAILURE(DeleteRows("T", {2, 49}));
  XO_FID* f = nullptr;
  ASSERT_EQ(OpenMode("MYLIB", "t", XO_INPUT, &f), 0);
  int32_t flag = -1;
  EXPECT_EQ(xoinfo(f, 59, &flag), 0);
  EXPECT_EQ(flag, 0);
  void* h = nullptr;
  void* again = nullptr;
  ASSERT_EQ(xoinfo(f, 67, &h), 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(xoinfo(f, 67, &again), 0);
  EXPECT_EQ(h, again);
  int64_t n = 0;
  EXPECT_EQ(ryxoinfo(h, XQ_INFONOBS, &n), 0);
  EXPECT_EQ(n, 50);
  int32_t len = 0;
  EXPECT_EQ(ryxoinfo(h, XQ_INFOOBSLEN, &len), 0);
  ASSERT_EQ(len, 26);
  void* rd = nullptr;
  ASSERT_EQ(xqnewrd(h, 0, nullptr, &rd), 0);
  std::vector<char> buf(26 * 16);
  ASSERT_EQ(xqsetrd(rd, (int32_t)buf.size(), buf.data()), 0);
  std::string got, want;
  std::vector<int64_t> nums, wantnums;
  for (;;) {
    int32_t k = 0;
    char* p = nullptr;
    xq_obsno_t* v = nullptr;
    ASSERT_EQ(xqreadv(rd, &k, &p, &v), 0);
    if (k == 0) break;
    ASSERT_NE(v, nullptr);
    got.append(p, (size_t)k * 26);
    nums.insert(nums.end(), v, v + k);
  }
  EXPECT_EQ(xqfreerd(rd), 0);
  for (int64_t i = 1; i <= 50; ++i) {
    if (i == 2 || i == 49) continue;
    want += rows.substr((size_t)(i - 1) * 26, 26);
    wantnums.push_back(i);
  }
  EXPECT_TRUE(got == want);
  EXPECT_EQ(nums, wantnums);
  Block()->fail_storage.status = (int32_t)0x80000229;
  EXPECT_EQ(xoinfo(f, 67, &again), (int32_t)0x80000229);
  EXPECT_EQ(xoclose(f, 0), 0);

  ASSERT_EQ(OpenMode("MYLIB", "out", XO_OUTPUT, &f), 0);
  EXPECT_EQ(xoinfo(f, 67, &h), XO_RC_NOREC);
  XV_PUT* put = nullptr;
  ASSERT_EQ(xvputi2(f, 3, 0, &put), 0);
  NAMESTR id = PutCol("ID", 1, 8), nm = PutCol("NAME", 2, 10, "the name"), qty = PutCol("QTY", 1, 8);
  ASSERT_EQ(xvputd(put, &id, 0, nullptr, 8, nullptr, nullptr), 0);
  ASSERT_EQ(xvputd(put, &nm, 8, nullptr, 10, nullptr, nullptr), 0);
  ASSERT_EQ(xvputd(put, &qty, 18, nullptr, 8, nullptr, nullptr), 0);
  ASSERT_EQ(xvpute(put), 0);
  ASSERT_EQ(xvputt(put), 0);
  ASSERT_EQ(xoinfo(f, 67, &h), 0);
  DA_FID* da = nullptr;
  ASSERT_EQ(ryxoinfo(h, XQ_INFODAFID, &da), 0);
  PL_HANDLE* plb = nullptr;
  int intr = 0;
  ASSERT_EQ(plinit(0, "OUT", 3, da, 2, 0, 1, &intr, &plb), 0);
  ASSERT_EQ(plb->mt->plstart(plb), 0);
  ASSERT_EQ(plb->mt->pladd(plb, want.data(), (int)(want.size() / 26)), 0);
  ASSERT_EQ(plb->mt->plstop(plb), 0);
  ASSERT_EQ(plb->mt->plterm(plb, 0), 0);
  EXPECT_EQ(xoclose(f, 0), 0);
  EXPECT_TRUE(ReadBack("MYLIB", "out") == want);
  EXPECT_EQ(xhldasn("MYLIB   "), 0);
}

// An update open reads rows in stored order and rewrites, deletes and
// appends them through the server's row requests: indexes follow (a key
// range on the B-tree index finds the rewritten and appended rows), and
// the rows read back for input are the rows expected.  A get by row
// number positions the update too.
TEST_F(Eng, AnUpdateOpenRewritesDeletesAndAppendsRows) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ORDERS", 30, &rows, false, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  XO_FID* f = nullptr;
  ASSERT_EQ(OpenMode("MYLIB", "orders", XO_UPDATE, &f), 0);
  ASSERT_EQ(xvsele(f), 0);
  std::vector<std::string> want;
  char* rec = nullptr;
  int32_t rc = 0, seen = 0;
  while ((rc = yogetn(f, &rec)) == 0) {
    ++seen;
    double id;
    memcpy(&id, rec, 8);
    if ((int)id % 5 == 0) {
      ASSERT_EQ(xodel(f), 0) << id;
      continue;
    }
    if ((int)id % 3 == 0) {
      std::string r(rec, 26);
      double nid = id + 1000;
      memcpy(&r[0], &nid, 8);
      XO_PARMS pb;
      memset(&pb, 0, sizeof pb);
      pb.fileid = f;
      pb.recptr = &r[0];
      ASSERT_EQ(xoupd(&pb), 0) << id;
      want.push_back(r);
      continue;
    }
    want.emplace_back(rec, 26);
  }
  EXPECT_EQ(rc, XO_RC_EOD);
  EXPECT_EQ(seen, 30);
  // Row 2 by number, rewritten.
  char rid[16];
  ASSERT_EQ(xon2rid(f, 2, rid), 0);
  ASSERT_EQ(xogetr(f, rid, &rec), 0);
  std::string two(rec, 26);
  memcpy(&two[8], "TWO       ", 10);
  XO_PARMS pb;
  memset(&pb, 0, sizeof pb);
  pb.fileid = f;
  pb.recptr = &two[0];
  ASSERT_EQ(xoupd(&pb), 0);
  want[1] = two;
  // A deleted row is not there to read.
  ASSERT_EQ(xon2rid(f, 5, rid), 0);
  EXPECT_EQ(xogetr(f, rid, &rec), XO_RC_EOD);
  // Two rows appended.
  for (const std::string& r : {Rows({500}), Rows({501})}) {
    memcpy(f->fp.buf, r.data(), 26);
    ASSERT_EQ(yyoadd(f, nullptr), 0);
    want.push_back(r);
  }
  EXPECT_EQ(xoclose(f, 0), 0);
  std::string all;
  for (const std::string& r : want) all += r;
  EXPECT_TRUE(ReadBack("MYLIB", "orders") == all);

  // The index ID holds the new keys and not the old ones.
  ASSERT_EQ(OpenMode("MYLIB", "orders", XO_INPUT, &f), 0);
  ASSERT_EQ(xvsele(f), 0);
  XIKEYSTR* list = nullptr;
  ASSERT_EQ(xikobtn(f, &list), 0);
  XIKEYSTR* k = list;
  while (k && std::string(k->kname, (size_t)k->knamel) != "ID") k = k->next;
  ASSERT_NE(k, nullptr);
  struct Range {
    double lo, hi;
    size_t rows;
  } ranges[] = {{1000, 1100, 8}, {500, 501, 2}, {3, 3, 0}, {5, 5, 0}, {4, 4, 1}};
  for (const Range& r : ranges) {
    char lo[8], hi[8];
    ASSERT_EQ(xvkput1(k, 1, reinterpret_cast<const char*>(&r.lo), 8, lo), 0);
    ASSERT_EQ(xvkput1(k, 1, reinterpret_cast<const char*>(&r.hi), 8, hi), 0);
    ASSERT_EQ(xikset(f, k), 0);
    ASSERT_EQ(xikpnt(f, k, lo, 'E', hi, 'E'), 0);
    EXPECT_EQ(ReadRecords(f, 26).size(), r.rows) << r.lo;
  }
  EXPECT_EQ(xoclose(f, 0), 0);
}

// Writes are refused as the server refuses a client: an update or output
// open of a member that another connection holds open, an update open by
// a user without the WRITE right, selections on an update open, a column
// name the server will not store; each refusal a status, nothing left
// open (the libraries deassign afterwards).
TEST_F(Eng, WritesAreRefusedAsOverTheWire) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("T", 5, &rows));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  ASSERT_EQ(AssignTester("OTHER   "), 0);
  ASSERT_EQ(Assign("BOBLIB  ", dir_.path(), "user=bob aclgrp=staff trust=yes"), 0);
  // Another connection (library OTHER) holds the member open for update.
  XO_FID* held = nullptr;
  ASSERT_EQ(OpenMode("OTHER", "t", XO_UPDATE, &held), 0);
  struct Case {
    const char* lib;
    int32_t mode;
  } cases[] = {
      {"MYLIB", XO_UPDATE}, {"MYLIB", XO_OUTPUT}, {"MYLIB", XO_INPUT}, {"BOBLIB", XO_UPDATE}, {"BOBLIB", XO_OUTPUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lib) + " mode " + std::to_string(c.mode));
    XO_FID* f = nullptr;
    EXPECT_LT(OpenMode(c.lib, "t", c.mode, &f), 0);
    EXPECT_EQ(f, nullptr);
    if (f) xoclose(f, 0);
  }
  EXPECT_EQ(xoclose(held, 0), 0);
  // Let go, bob is still refused a write for want of the WRITE right, as
  // a client is.
  const int32_t kNoWrite[][2] = {{XO_UPDATE, (int32_t)0x80000321}, {XO_OUTPUT, (int32_t)0x8000031f}};
  for (const auto& c : kNoWrite) {
    XO_FID* f = nullptr;
    EXPECT_EQ(OpenMode("BOBLIB", "t", c[0], &f), c[1]) << c[0];
    EXPECT_EQ(f, nullptr);
    if (f) xoclose(f, 0);
  }
  // Let go, the member opens for update; selections are refused there,
  // and a rewrite of a record cut to kept columns cannot happen.  A WHERE
  // clause is declined (the caller tests the rows, as an UPDATE's scan
  // does), not an error.
  XO_FID* f = nullptr;
  ASSERT_EQ(OpenMode("MYLIB", "t", XO_UPDATE, &f), 0);
  ASSERT_EQ(xvsele(f), 0);
  int32_t keep[] = {1};
  EXPECT_EQ(xokeep(f, keep, 1), XO_RC_MODE);
  int32_t by[] = {1};
  EXPECT_EQ(xoordr(f, 6, 1, by, nullptr), XO_RC_MODE);
  const std::string text = testkit::WhEncode(
      testkit::WhOp(SQL_CLE, {testkit::WhName("ID", 8, 1), testkit::WhNum(3)}));
  RYXOENG_WHERE w = {{'R', 'X', 'W', 'H'}, (int32_t)text.size(), text.data()};
  EXPECT_EQ(xowset(f, reinterpret_cast<XOWOP*>(&w)), XH_RC_NOTSUP);
  EXPECT_TRUE(ReadRecords(f, 26) == std::vector<std::string>({rows.substr(0, 26), rows.substr(26, 26),
                                                               rows.substr(52, 26), rows.substr(78, 26),
                                                               rows.substr(104, 26)}));
  EXPECT_EQ(xoclose(f, 0), 0);
  // Bob reads nothing of tester's table and writes nothing to it either.
  EXPECT_TRUE(ReadBack("MYLIB", "t") == rows);
  // A column name the server refuses: the definition fails with its
  // status and the member is not made.
  ASSERT_EQ(OpenMode("MYLIB", "bad", XO_OUTPUT, &f), 0);
  XV_PUT* p = nullptr;
  ASSERT_EQ(xvputi2(f, 1, 0, &p), 0);
  NAMESTR c = PutCol("A/B", 1, 8);
  ASSERT_EQ(xvputd(p, &c, 0, nullptr, 8, nullptr, nullptr), 0);
  EXPECT_EQ(xvpute(p), (int32_t)0x80000220);
  xoclose(f, 0);
  EXPECT_LT(OpenMode("MYLIB", "bad", XO_INPUT, &f), 0);
  EXPECT_EQ(xhldasn("MYLIB   "), 0);
  EXPECT_EQ(xhldasn("OTHER   "), 0);
  EXPECT_EQ(xhldasn("BOBLIB  "), 0);
}

// The data members of `libref`, "NAME TYPE" each, as the layer
// lists them through the engine.
std::vector<std::string> Members(const char* libref) {
  MEMLIST* list = nullptr;
  int32_t count = 0;
  EXPECT_GE(xdname(libref, "ALL", &list, &count), 0);
  std::vector<std::string> out;
  for (int32_t i = 0; i < count; ++i)
    if (memcmp(list[i].ext, "DATA    ", 8) == 0)
      out.push_back(std::string(list[i].mem.name, (size_t)list[i].mem.len) + " " + std::string(list[i].ext, 8));
  xdnamcl(list);
  std::sort(out.begin(), out.end());
  return out;
}

FNAME3 Member(const char* libref, const char* mem) {
  XOPNSTR o;
  memset(&o, 0, sizeof o);
  o.name = xdskit::Name(libref, mem, "DATA");
  return o.name;
}

// Members are listed, renamed and deleted through the server's member
// requests: only members the user may read are listed, a rename or delete needs the ALTER right and
// no open of another connection on the member, and a missing member is
// "not found"; the rows of a renamed member are read under its new name.
TEST_F(Eng, MembersAreListedRenamedAndDeletedThroughTheServer) {
  std::string a, b;
  ASSERT_NO_FATAL_FAILURE(MakeTable("A", 4, &a, false, true));
  ASSERT_NO_FATAL_FAILURE(MakeTable("B", 3, &b));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  ASSERT_EQ(AssignTester("OTHER   "), 0);
  ASSERT_EQ(Assign("BOBLIB  ", dir_.path(), "user=bob aclgrp=staff trust=yes"), 0);
  EXPECT_EQ(Members("MYLIB"), std::vector<std::string>({"A DATA    ", "B DATA    "}));
  EXPECT_TRUE(Members("BOBLIB").empty());

  FNAME3 fa = Member("MYLIB", "a"), fc = Member("MYLIB", "c"), fb = Member("MYLIB", "b");
  FNAME3 bob = Member("BOBLIB", "b"), nosuch = Member("MYLIB", "nosuch");
  EXPECT_EQ(xdfxst(&fa), 0);
  EXPECT_EQ(xdfxst(&nosuch), XD_ST_ABSENT);
  // Refusals: no ALTER right, a member another connection has open.
  EXPECT_EQ(xddel(&bob, nullptr), (int32_t)0x8000031a);
  XO_FID* held = nullptr;
  ASSERT_EQ(OpenMode("OTHER", "b", XO_INPUT, &held), 0);
  EXPECT_LT(xddel(&fb, nullptr), 0);
  EXPECT_EQ(xoclose(held, 0), 0);
  EXPECT_TRUE(ReadBack("MYLIB", "b") == b);

  ASSERT_EQ(xdren(&fa, &fc, nullptr), 0);
  EXPECT_EQ(xdfxst(&fa), XD_ST_ABSENT);
  EXPECT_TRUE(ReadBack("MYLIB", "c") == a);
  ASSERT_EQ(xddel(&fb, nullptr), 0);
  EXPECT_EQ(Members("MYLIB"), std::vector<std::string>({"C DATA    "}));
  XO_FID* f = nullptr;
  EXPECT_LT(OpenMode("MYLIB", "b", XO_INPUT, &f), 0);
  EXPECT_EQ(xddel(&nosuch, nullptr) & XD_ST_MASK, XD_ST_ABSENT);
  EXPECT_EQ(xhldasn("MYLIB   "), 0);
  EXPECT_EQ(xhldasn("OTHER   "), 0);
  EXPECT_EQ(xhldasn("BOBLIB  "), 0);
}

// The names of the data set's indexes, in list order.
std::vector<std::string> IndexNames(XO_FID* f) {
  XIKEYSTR* list = nullptr;
  EXPECT_EQ(xikobtn(f, &list), 0);
  std::vector<std::string> out;
  for (XIKEYSTR* k = list; k; k = k->next) out.emplace_back(k->kname, (size_t)k->knamel);
  return out;
}

XIKEYSTR* IndexNamed(XO_FID* f, const std::string& name) {
  XIKEYSTR* list = nullptr;
  EXPECT_EQ(xikobtn(f, &list), 0);
  for (XIKEYSTR* k = list; k; k = k->next)
    if (std::string(k->kname, (size_t)k->knamel) == name) return k;
  return nullptr;
}

// Indexes are defined and dropped through the server's index requests'
// work on a utility open: a B-tree index and a unique one, each built
// over the rows and then used by key ranges and statistics after the
// close; refusals (the same columns again, a column beyond the table, an
// input open) answer statuses; rows are not changed in a utility open; a dropped index is gone for the next open.
TEST_F(Eng, IndexesAreDefinedAndDroppedThroughTheServer) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ORDERS", 40, &rows, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  XO_FID* f = nullptr;
  ASSERT_EQ(OpenMode("MYLIB", "orders", XO_INPUT, &f), 0);
  int32_t name[] = {2}, id[] = {1}, beyond[] = {4};
  XIKEYSTR* k = nullptr;
  EXPECT_LT(xikdef(f, "NAME", 0, 1, name, &k, 0), 0);
  EXPECT_EQ(k, nullptr);
  EXPECT_EQ(xoclose(f, 0), 0);

  // Indexes change in the utility open (update with attribute changes).
  ASSERT_EQ(OpenMode("MYLIB", "orders", XO_UPDATE | XO_UPDATE2 | XO_ATTRCHG, &f), 0);
  ASSERT_EQ(xvsele(f), 0);
  EXPECT_TRUE(IndexNames(f).empty());
  ASSERT_EQ(xikdef(f, "NAME", 0, 1, name, &k, 0), 0);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(std::string(k->kname, (size_t)k->knamel), "NAME");
  EXPECT_EQ(k->keyparts, 1);
  EXPECT_EQ(xikpart(k, 0)->kvarnum, 2);
  EXPECT_EQ(k->keyflags & 0x2, 0);
  ASSERT_EQ(xikdef(f, "ID      ", 2, 1, id, &k, 0), 0);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->keyflags & 0x2, 0x2);
  EXPECT_LT(xikdef(f, "NAME2", 0, 1, name, &k, 0), 0);
  EXPECT_LT(xikdef(f, "X", 0, 1, beyond, &k, 0), 0);
  EXPECT_EQ(IndexNames(f), std::vector<std::string>({"NAME", "ID"}));
  char* rec = nullptr;
  ASSERT_EQ(yogetn(f, &rec), 0);
  EXPECT_EQ(xodel(f), (int32_t)0x80000321);
  EXPECT_EQ(xoclose(f, 0), 0);

  ASSERT_EQ(OpenMode("MYLIB", "orders", XO_INPUT, &f), 0);
  ASSERT_EQ(xvsele(f), 0);
  XIKEYSTR* nk = IndexNamed(f, "NAME");
  XIKEYSTR* ik = IndexNamed(f, "ID");
  ASSERT_NE(nk, nullptr);
  ASSERT_NE(ik, nullptr);
  XIKSTAT st;
  ASSERT_EQ(xikstat(f, ik, &st), 0);
  EXPECT_EQ(st.numvals, 40);
  ASSERT_EQ(xikstat(f, nk, &st), 0);
  EXPECT_EQ(st.numvals, 20);
  char lo[10];
  ASSERT_EQ(xvkput1(nk, 1, "N5", 2, lo), 0);
  ASSERT_EQ(xikset(f, nk), 0);
  ASSERT_EQ(xikpnt(f, nk, lo, 'E', lo, 'E'), 0);
  EXPECT_TRUE(ReadRecords(f, 26) == std::vector<std::string>({rows.substr(8 * 26, 26), rows.substr(9 * 26, 26)}));
  EXPECT_EQ(xoclose(f, 0), 0);

  ASSERT_EQ(OpenMode("MYLIB", "orders", XO_UPDATE | XO_UPDATE2 | XO_ATTRCHG, &f), 0);
  ASSERT_EQ(xvsele(f), 0);
  ik = IndexNamed(f, "ID");
  ASSERT_NE(ik, nullptr);
  ASSERT_EQ(xikdrop(f, ik), 0);
  EXPECT_EQ(IndexNames(f), std::vector<std::string>({"NAME"}));
  EXPECT_EQ(xikdrop(f, ik), XH_RC_BADARG);
  EXPECT_EQ(xoclose(f, 0), 0);
  ASSERT_EQ(OpenMode("MYLIB", "orders", XO_INPUT, &f), 0);
  EXPECT_EQ(IndexNames(f), std::vector<std::string>({"NAME"}));
  EXPECT_EQ(xoclose(f, 0), 0);
  EXPECT_EQ(xhldasn("MYLIB   "), 0);
}

// An output open defines the member's indexes once its columns are
// defined and before its first row: the utility reopen takes them, the
// update reopen goes back to the rows, each row's in-process append keeps
// them (a unique one leaves a repeated key's row out), and after the close they
// answer lookups and statistics.  Before the columns, or once a row is
// stored, the reopen is not served and a definition is refused.
TEST_F(Eng, AnOutputOpenDefinesItsIndexesBeforeItsRows) {
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  constexpr int32_t kIndexes = XO_UPDATE | XO_UPDATE2 | XO_ATTRCHG, kRows = XO_UPDATE | XO_UPDATE2;
  XO_FID* f = nullptr;
  ASSERT_EQ(OpenMode("MYLIB", "made", XO_OUTPUT, &f), 0);
  int32_t name[] = {2}, id[] = {1};
  XIKEYSTR* k = nullptr;
  EXPECT_EQ(xoreopn(f, kIndexes), XH_RC_NOTSUP);
  EXPECT_EQ(xikdef(f, "NAME", 0, 1, name, &k, 0), XO_RC_NOREC);
  XV_PUT* p = nullptr;
  ASSERT_EQ(xvputi2(f, 3, 0, &p), 0);
  NAMESTR idc = PutCol("ID", 1, 8), nm = PutCol("NAME", 2, 10), qty = PutCol("QTY", 1, 8);
  ASSERT_EQ(xvputd(p, &idc, 0, nullptr, 8, nullptr, nullptr), 0);
  ASSERT_EQ(xvputd(p, &nm, 8, nullptr, 10, nullptr, nullptr), 0);
  ASSERT_EQ(xvputd(p, &qty, 18, nullptr, 8, nullptr, nullptr), 0);
  ASSERT_EQ(xvpute(p), 0);
  for (int32_t mode : {XO_INPUT, XO_UPDATE, kIndexes | 0x100}) EXPECT_EQ(xoreopn(f, mode), XH_RC_NOTSUP) << mode;
  ASSERT_EQ(xoreopn(f, kIndexes), 0);
  ASSERT_EQ(xikdef(f, "NAME", 0, 1, name, &k, 0), 0);
  ASSERT_EQ(xikdef(f, "ID", 2, 1, id, &k, 0), 0);
  EXPECT_LT(xikdef(f, "NAME2", 0, 1, name, &k, 0), 0);
  EXPECT_EQ(IndexNames(f), std::vector<std::string>({"NAME", "ID"}));
  ASSERT_EQ(xoreopn(f, kRows), 0);
  std::vector<int32_t> ids;
  for (int32_t i = 1; i <= 300; ++i) ids.push_back(i % 100 == 0 ? 1000 + i : i);
  const std::string rows = Rows(ids);
  for (size_t i = 0; i < ids.size(); ++i) {
    std::string r = rows.substr(i * 26, 26);
    ASSERT_EQ(xvput(p, &r[0]), 0);
    ASSERT_EQ(yyoadd(f, nullptr), 0) << i;
  }
  EXPECT_EQ(xoreopn(f, kIndexes), XH_RC_NOTSUP);
  EXPECT_EQ(xikdef(f, "QTY", 0, 1, id, &k, 0), XO_RC_MODE);
  EXPECT_EQ(xoclose(f, 0), 0);

  ASSERT_EQ(OpenMode("MYLIB", "made", XO_INPUT, &f), 0);
  ASSERT_EQ(xvsele(f), 0);
  EXPECT_EQ(f->info.num_lrec, 300);
  XIKEYSTR* nk = IndexNamed(f, "NAME");
  XIKEYSTR* ik = IndexNamed(f, "ID");
  ASSERT_NE(nk, nullptr);
  ASSERT_NE(ik, nullptr);
  EXPECT_EQ(ik->keyflags & 0x2, 0x2);
  EXPECT_EQ(nk->keyflags & 0x2, 0);
  XIKSTAT st;
  ASSERT_EQ(xikstat(f, ik, &st), 0);
  EXPECT_EQ(st.numvals, 300);
  ASSERT_EQ(xikstat(f, nk, &st), 0);
  EXPECT_EQ(st.numvals, 300);
  struct Case {
    int32_t lo, hi;  // IDs, both included
    std::vector<int32_t> want;  // row numbers from 0
  } cases[] = {{7, 7, {6}}, {98, 102, {97, 98, 100, 101}}, {1100, 1300, {99, 199, 299}}, {400, 900, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lo) + ".." + std::to_string(c.hi));
    char lo[8], hi[8];
    const double l = c.lo, h = c.hi;
    ASSERT_EQ(xvkput1(ik, 1, reinterpret_cast<const char*>(&l), 8, lo), 0);
    ASSERT_EQ(xvkput1(ik, 1, reinterpret_cast<const char*>(&h), 8, hi), 0);
    ASSERT_EQ(xikset(f, ik), 0);
    ASSERT_EQ(xikpnt(f, ik, lo, 'E', hi, 'E'), 0);
    std::vector<std::string> want;
    for (int32_t r : c.want) want.push_back(rows.substr((size_t)r * 26, 26));
    EXPECT_TRUE(ReadRecords(f, 26) == want);
  }
  char key[10];
  ASSERT_EQ(xvkput1(nk, 1, "N1200", 5, key), 0);
  ASSERT_EQ(xikset(f, nk), 0);
  ASSERT_EQ(xikpnt(f, nk, key, 'E', key, 'E'), 0);
  EXPECT_TRUE(ReadRecords(f, 26) == std::vector<std::string>({rows.substr(199 * 26, 26)}));
  EXPECT_EQ(xoclose(f, 0), 0);

  // A member being made whose unique index would leave a repeated key's row
  // out (the server's append drops such rows) fails at its close and is
  // not put in place: "made" stays as it was.
  ASSERT_EQ(OpenMode("MYLIB", "made", XO_OUTPUT, &f), 0);
  ASSERT_EQ(xvputi2(f, 3, 0, &p), 0);
  ASSERT_EQ(xvputd(p, &idc, 0, nullptr, 8, nullptr, nullptr), 0);
  ASSERT_EQ(xvputd(p, &nm, 8, nullptr, 10, nullptr, nullptr), 0);
  ASSERT_EQ(xvputd(p, &qty, 18, nullptr, 8, nullptr, nullptr), 0);
  ASSERT_EQ(xvpute(p), 0);
  ASSERT_EQ(xoreopn(f, kIndexes), 0);
  ASSERT_EQ(xikdef(f, "ID", 2, 1, id, &k, 0), 0);
  ASSERT_EQ(xoreopn(f, kRows), 0);
  const std::string twice = Rows({1, 2, 3, 2, 4});
  for (size_t i = 0; i < 5; ++i) {
    std::string r = twice.substr(i * 26, 26);
    ASSERT_EQ(xvput(p, &r[0]), 0);
    ASSERT_EQ(yyoadd(f, nullptr), 0) << i;
  }
  EXPECT_EQ(xoclose(f, 0), (int32_t)0x80000523);
  EXPECT_TRUE(ReadBack("MYLIB", "made") == rows);
  EXPECT_EQ(xhldasn("MYLIB   "), 0);
}

// ------------------------------------------------------------ catalogs

using xdskit::CatReq;
using xdskit::EntryReq;

class Cat : public Eng {
 protected:
  // Writes entry `name` of `type` with `recs` (type, bytes) into the
  // catalog open for update.
  static void WriteEntry(XL_FID* cat, const std::string& name, const char* type,
                         const std::vector<std::pair<uint16_t, std::string>>& recs) {
    XLMPARM ep = EntryReq(cat, name, type, XO_OUTPUT);
    XL_MFID* e = nullptr;
    ASSERT_EQ(xlmopen(&ep, &e), 0);
    for (const auto& r : recs) {
      XLMRWPARM rw;
      memset(&rw, 0, sizeof rw);
      rw.dataptr = const_cast<char*>(r.second.data());
      rw.reclen = (int64_t)r.second.size();
      rw.rectype = r.first;
      ASSERT_EQ(xlmwrit(e, &rw), 0);
    }
    ASSERT_EQ(xlmclos(e, 0), 0);
  }
  // The records of entry `name`, "type:bytes" each; the open's status in
  // *rc.
  static std::vector<std::string> ReadEntry(XL_FID* cat, const std::string& name, const char* type,
                                            int32_t* rc) {
    XLMPARM ep = EntryReq(cat, name, type, XO_INPUT);
    XL_MFID* e = nullptr;
    std::vector<std::string> out;
    *rc = xlmopen(&ep, &e);
    if (*rc != 0) return out;
    for (;;) {
      char buf[64] = {};
      XLMRWPARM rw;
      memset(&rw, 0, sizeof rw);
      rw.dataptr = buf;
      rw.reclen = sizeof buf;
      int32_t r = xlmread(e, &rw);
      if (r == XH_RC_EOL) break;
      EXPECT_EQ(r, 0);
      if (r != 0) break;
      out.push_back(std::to_string(rw.rectype) + ":" + std::string(buf, (size_t)std::min<int64_t>(rw.reclen, 64)));
    }
    EXPECT_EQ(xlmclos(e, 0), 0);
    return out;
  }
  // The bytes of utility member `name` of type "CATALOG " in table
  // storage; `write`: replaces them first (the member made when missing).
  std::string Member(const std::string& name, const std::string* write = nullptr) {
    libtest::LibReq r(dir_.path());
    r.create = 1;
    DA_LIB* lp = nullptr;
    EXPECT_GE(dagtlib(r.get(), &lp), 0);
    if (!lp) return "";
    U_SNAME n;
    memset(&n, 0, sizeof n);
    n.len = (int16_t)name.size();
    memcpy(n.name, name.data(), name.size());
    PSTOKEN owner = testkit::TestToken("tester", "staff");
    char tok[28];
    memcpy(tok, owner.tok, 28);
    DA_UF* uf = nullptr;
    std::string out;
    // Read only, or for update (made when missing).
    int32_t rc = lp->mt.openutl(lp, &n, "CATALOG ", tok, write ? 0x2105 : 0x2002, &uf);
    if (rc == DA_RC_EXISTS) rc = lp->mt.openutl(lp, &n, "CATALOG ", tok, 0x2101, &uf);
    EXPECT_EQ(rc, 0);
    if (uf) {
      if (write) {
        EXPECT_EQ(uf->mt.utltrunc(uf, 0), 0);
        if (!write->empty()) {
          EXPECT_EQ(uf->mt.utlwrite(uf, write->data(), (int32_t)write->size(), 0), 0);
        }
      }
      out.resize((size_t)*uf->filesize);
      int32_t got = 0;
      if (!out.empty()) {
        EXPECT_EQ(uf->mt.utlread(uf, &out[0], (int32_t)out.size(), 0, &got), 0);
      }
      out.resize((size_t)got);
      uf->mt.utlclose(uf, 0);
    }
    EXPECT_EQ(dafrlib(lp), 0);
    return out;
  }
};

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[(size_t)i] = (char)(v >> (8 * i) & 0xff);
  return s;
}
std::string Obj(const std::string& type, const std::string& name) {
  return type + name + std::string(32 - name.size(), ' ');
}
std::string Rec(uint16_t type, const std::string& bytes) {
  return std::string(1, (char)(type & 0xff)) + std::string(1, (char)(type >> 8)) + std::string(2, '\0') +
         Le32((uint32_t)bytes.size()) + bytes;
}
std::string CatHead(uint32_t entries) { return std::string("RYXOCATL") + Le32(1) + Le32(entries); }
std::string EntryHead(const std::string& obj, uint32_t nrec, uint32_t area) { return obj + Le32(nrec) + Le32(area); }

// Entries written through the layer land in the utility member "FORMATS"
// of type "CATALOG " in the stored form, byte for byte; they read back,
// and an entry written again replaces the old one in its place.
TEST_F(Cat, EntriesAreStoredInACatalogMemberOfTheServer) {
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  XLPARM pb = CatReq("MYLIB", "formats", XO_UPDATE);
  XL_FID* cat = nullptr;
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  ASSERT_NO_FATAL_FAILURE(WriteEntry(cat, "DATE", "FORMAT  ", {{0, "head"}, {0x0106, "label text"}}));
  ASSERT_NO_FATAL_FAILURE(WriteEntry(cat, "CODES", "FORMATC ", {{3, ""}}));
  EXPECT_EQ(xlclose(cat, 0), 0);

  std::string date = Rec(0, "head") + Rec(0x0106, "label text");
  std::string codes = Rec(3, "");
  std::string want = CatHead(2) + EntryHead(Obj("FORMAT  ", "DATE"), 2, (uint32_t)date.size()) + date +
                     EntryHead(Obj("FORMATC ", "CODES"), 1, (uint32_t)codes.size()) + codes;
  EXPECT_EQ(want.size(), 16u + 48 + 30 + 48 + 8);
  EXPECT_TRUE(Member("FORMATS") == want) << testing::PrintToString(Member("FORMATS"));

  pb = CatReq("MYLIB", "FORMATS", XO_INPUT);
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  int32_t rc = 0;
  EXPECT_EQ(ReadEntry(cat, "DATE", "FORMAT  ", &rc), std::vector<std::string>({"0:head", "262:label text"}));
  EXPECT_EQ(ReadEntry(cat, "CODES", "FORMATC ", &rc), std::vector<std::string>({"3:"}));
  // Not there: another name, another type of the same name.
  for (const char* t : {"FORMAT  ", "INFMT   "}) {
    EXPECT_TRUE(ReadEntry(cat, t[0] == 'F' ? "NOSUCH" : "DATE", t, &rc).empty());
    EXPECT_EQ(rc, DA_RC_NOTFOUND) << t;
  }
  // An input catalog takes no entry written.
  XLMPARM ep = EntryReq(cat, "NEW", "FORMAT  ", XO_OUTPUT);
  XL_MFID* e = (XL_MFID*)1;
  EXPECT_EQ(xlmopen(&ep, &e), QV_RC_NOWRITEMEM);
  EXPECT_EQ(e, nullptr);
  // A record longer than the buffer: what fits, and its length.
  ep = EntryReq(cat, "DATE", "FORMAT  ", XO_INPUT);
  ASSERT_EQ(xlmopen(&ep, &e), 0);
  char small[2] = {};
  XLMRWPARM rw;
  memset(&rw, 0, sizeof rw);
  rw.dataptr = small;
  rw.reclen = 2;
  EXPECT_EQ(xlmread(e, &rw), 0);
  EXPECT_EQ(rw.reclen, 4);
  EXPECT_EQ(std::string(small, 2), "he");
  EXPECT_EQ(xlmwrit(e, &rw), QV_RC_NOWRITEMEM);
  EXPECT_EQ(xlclose(cat, 0), 0);

  pb = CatReq("MYLIB", "FORMATS", XO_UPDATE);
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  ASSERT_NO_FATAL_FAILURE(WriteEntry(cat, "DATE", "FORMAT  ", {{0, "new"}}));
  EXPECT_EQ(ReadEntry(cat, "DATE", "FORMAT  ", &rc), std::vector<std::string>({"0:new"}));
  EXPECT_EQ(xlclose(cat, 0), 0);
  date = Rec(0, "new");
  EXPECT_TRUE(Member("FORMATS") == CatHead(2) + EntryHead(Obj("FORMAT  ", "DATE"), 1, (uint32_t)date.size()) + date +
                                       EntryHead(Obj("FORMATC ", "CODES"), 1, (uint32_t)codes.size()) + codes);
  EXPECT_EQ(xhldasn("MYLIB   "), 0);
}

// Opening a catalog goes through the server's utility-file open: a
// missing catalog is not found for input and made for update; another
// user's catalog needs READ and WRITE as over the wire; a catalog open
// for update keeps the member locked against another connection.
TEST_F(Cat, OpensAreTheServersUtilityOpens) {
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  ASSERT_EQ(AssignTester("OTHER   "), 0);
  ASSERT_EQ(Assign("BOBLIB  ", dir_.path(), "user=bob aclgrp=staff trust=yes"), 0);
  XLPARM pb = CatReq("MYLIB", "NOSUCH", XO_INPUT);
  XL_FID* cat = (XL_FID*)1;
  EXPECT_EQ(xlopen(&pb, &cat), DA_RC_NOTFOUND);
  EXPECT_EQ(cat, nullptr);
  pb = CatReq("MYLIB", "CAT", XO_UPDATE);
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  // Made empty; the other connection cannot have it meanwhile.
  EXPECT_EQ(Member("CAT"), "");
  XL_FID* other = (XL_FID*)1;
  XLPARM op = CatReq("OTHER", "CAT", XO_UPDATE);
  EXPECT_LT(xlopen(&op, &other), 0);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(xlclose(cat, 0), 0);
  EXPECT_EQ(Member("CAT"), "");  // nothing written: still empty

  pb = CatReq("MYLIB", "CAT", XO_UPDATE);
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  ASSERT_NO_FATAL_FAILURE(WriteEntry(cat, "X", "INFMT   ", {{20, "x"}}));
  EXPECT_EQ(xlclose(cat, 0), 0);
  pb = CatReq("BOBLIB", "CAT", XO_INPUT);
  EXPECT_EQ(xlopen(&pb, &cat), QV_RC_NOREADRIGHT);
  pb = CatReq("BOBLIB", "CAT", XO_UPDATE);
  EXPECT_EQ(xlopen(&pb, &cat), QV_RC_NOWRITEMEM);
  pb = CatReq("MYLIB", "CAT", 0x77);
  EXPECT_EQ(xlopen(&pb, &cat), XO_RC_MODE);
  // A library deassigned under an open catalog: the catalog answers "no
  // library" and closes.
  pb = CatReq("OTHER", "CAT", XO_INPUT);
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  EXPECT_EQ(xhldasn("OTHER   "), 0);
  XLMPARM ep = EntryReq(cat, "X", "INFMT   ", XO_INPUT);
  XL_MFID* e = nullptr;
  EXPECT_EQ(xlmopen(&ep, &e), XH_RC_NOLIB);
  EXPECT_EQ(xlclose(cat, 0), 0);
  EXPECT_EQ(xhldasn("MYLIB   "), 0);
  EXPECT_EQ(xhldasn("BOBLIB  "), 0);
}

// A catalog member whose bytes break the stored form answers "damaged"
// at the open, holds nothing open (the library deassigns) and is left as
// it was.
TEST_F(Cat, DamagedCatalogsAnswerDamaged) {
  std::string rec = Rec(0, "abc");
  std::string good = CatHead(1) + EntryHead(Obj("FORMAT  ", "A"), 1, (uint32_t)rec.size()) + rec;
  auto with = [&](size_t at, const std::string& bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"short header", good.substr(0, 10)},
      {"magic", with(0, "RYXOCATX")},
      {"version", with(8, Le32(2))},
      {"entry count past the bytes", with(12, Le32(0x7fffffff))},
      {"two entries, one there", with(12, Le32(2))},
      {"record count past the area", with(16 + 40, Le32(1000))},
      {"no records in a full area", with(16 + 40, Le32(0))},
      {"area past the end", with(16 + 44, Le32(0xffffffff))},
      {"record length past the area", with(16 + 48 + 4, Le32(100))},
      {"reserved half-word", with(16 + 48 + 2, std::string("\1", 1))},
      {"entry cut", good.substr(0, good.size() - 1)},
      {"bytes after the last entry", good + "z"},
      {"the same entry twice",
       CatHead(2) + good.substr(16) + good.substr(16)},
  };
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  for (const Case& c : cases) {
    ASSERT_EQ(Member("FORMATS", &c.bytes), c.bytes) << c.what;
    XLPARM pb = CatReq("MYLIB", "FORMATS", XO_INPUT);
    XL_FID* cat = (XL_FID*)1;
    EXPECT_EQ(xlopen(&pb, &cat), DA_RC_DAMAGED) << c.what;
    EXPECT_EQ(cat, nullptr) << c.what;
    pb = CatReq("MYLIB", "FORMATS", XO_UPDATE);
    EXPECT_EQ(xlopen(&pb, &cat), DA_RC_DAMAGED) << c.what;
    EXPECT_TRUE(Member("FORMATS") == c.bytes) << c.what;
  }
  // The good one opens: the cases are damaged by what each changes.
  ASSERT_EQ(Member("FORMATS", &good), good);
  XLPARM pb = CatReq("MYLIB", "FORMATS", XO_INPUT);
  XL_FID* cat = nullptr;
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  int32_t rc = 0;
  EXPECT_EQ(ReadEntry(cat, "A", "FORMAT  ", &rc), std::vector<std::string>({"0:abc"}));
  EXPECT_EQ(xlclose(cat, 0), 0);
  EXPECT_EQ(xhldasn("MYLIB   "), 0);
}


// Faults of the file system while a catalog is rewritten, injected through
// the I/O table: writes that stop part-way with a full disk, a rename that
// fails, a flush to disk that fails.
int64_t gWriteBudget = 0;
ssize_t FillingPwrite(int fd, const void* b, size_t n, off_t o) {
  if (gWriteBudget <= 0) {
    errno = ENOSPC;
    return -1;
  }
  size_t k = (int64_t)n < gWriteBudget ? n : (size_t)gWriteBudget;
  ssize_t r = pwrite(fd, b, k, o);
  if (r > 0) gWriteBudget -= r;
  return r;
}
int FailingRename(const char*, const char*) {
  errno = EIO;
  return -1;
}
int FailingFsync(int) {
  errno = EIO;
  return -1;
}

// The names in `dir` of files a rewrite made under a generated name.
std::vector<std::string> TemporaryFiles(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (struct dirent* e = readdir(d))
    if (strchr(e->d_name, '$')) out.push_back(e->d_name);
  closedir(d);
  return out;
}

// A rewrite of the catalog member that fails part-way leaves the member as
// it was, whole and readable, and no temporary file behind; the next
// rewrite succeeds.
TEST_F(Cat, AFailedRewriteLeavesTheOldCatalogWhole) {
  std::string rec = Rec(0, "abc");
  const std::string good = CatHead(1) + EntryHead(Obj("FORMAT  ", "A"), 1, (uint32_t)rec.size()) + rec;
  // A new entry larger than the room the full disk leaves.
  const std::string big(200000, 'b');
  struct Case {
    const char* what;
    std::function<void()> fault;
  } cases[] = {
      {"the disk fills in the middle of the write",
       [] {
         gWriteBudget = 100000;
         _UIODT.xxpwrite = FillingPwrite;
       }},
      {"the new member cannot be renamed into place", [] { _UIODT.xxrename = FailingRename; }},
      {"the new member cannot be flushed to disk", [] { _UIODT.xxfsync = FailingFsync; }},
  };
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Member("FORMATS", &good), good);
    XLPARM pb = CatReq("MYLIB", "FORMATS", XO_UPDATE);
    XL_FID* cat = nullptr;
    ASSERT_EQ(xlopen(&pb, &cat), 0);
    testing::internal::CaptureStdout();
    c.fault();
    // The layer drops the status of an entry's close; the member shows it.
    WriteEntry(cat, "B", "FORMAT  ", {{0, big}});
    datrace(0);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Member("FORMATS") == good);
    EXPECT_EQ(TemporaryFiles(dir_.path()), std::vector<std::string>());
    int32_t rc = 0;
    EXPECT_TRUE(ReadEntry(cat, "B", "FORMAT  ", &rc).empty());
    EXPECT_EQ(rc, DA_RC_NOTFOUND);
    EXPECT_EQ(xlclose(cat, 0), 0);

    pb = CatReq("MYLIB", "FORMATS", XO_INPUT);
    ASSERT_EQ(xlopen(&pb, &cat), 0);
    EXPECT_EQ(ReadEntry(cat, "A", "FORMAT  ", &rc), std::vector<std::string>({"0:abc"}));
    EXPECT_EQ(xlclose(cat, 0), 0);
  }
  // Without a fault the same rewrite puts both entries in the member, and
  // the entry written after it in the same open lands too.
  XLPARM pb = CatReq("MYLIB", "FORMATS", XO_UPDATE);
  XL_FID* cat = nullptr;
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  ASSERT_NO_FATAL_FAILURE(WriteEntry(cat, "B", "FORMAT  ", {{0, big}}));
  ASSERT_NO_FATAL_FAILURE(WriteEntry(cat, "C", "FORMAT  ", {{0, "c"}}));
  EXPECT_EQ(xlclose(cat, 0), 0);
  std::string b = Rec(0, big), cr = Rec(0, "c");
  std::string want = CatHead(3) + good.substr(16) + EntryHead(Obj("FORMAT  ", "B"), 1, (uint32_t)b.size()) + b +
                     EntryHead(Obj("FORMAT  ", "C"), 1, (uint32_t)cr.size()) + cr;
  EXPECT_TRUE(Member("FORMATS") == want);
  EXPECT_EQ(TemporaryFiles(dir_.path()), std::vector<std::string>());
  EXPECT_EQ(xhldasn("MYLIB   "), 0);
}


struct FormatRun {
  int rc = -1, none = -1;
  int32_t assigned = -1;
  std::string one, two;
};

void* FormatThread(void* arg) {
  FormatRun* run = static_cast<FormatRun*>(arg);
  PSTOKEN tok;
  if (acupncr("TESTER  ", "STAFF   ", &tok) != 0) return nullptr;
  vvsetuser("TESTER  ", "STAFF   ", &tok);
  long code = -1, none = -1;
  FATTRSTR a;
  run->rc = xfname("CODES", 5, 'F', &a, &code);
  run->none = xfname("NOSUCH", 6, 'F', &a, &none);
  if (run->rc != 0) return nullptr;
  auto apply = [&](double v) {
    std::string out(5, '?');
    xffmt(nullptr, &v, 8, 5, 0, out.data(), 5, code);
    return out;
  };
  run->one = apply(1);
  run->two = apply(2);
  // The loader left the format library assigned to this thread.
  run->assigned = xhldasn("1$$$FFFF");
  return nullptr;
}

// A user format stored in the catalog "FORMATS" of a library is found by
// the format loader, which assigns the format library "1$$$FFFF" to
// ZAVADIZ over the format domain (the library's directory) for the
// thread's user, and applied.
TEST_F(Cat, AFormatStoredInTheCatalogIsAppliedByTheLoader) {
  std::vector<char> opts((size_t)optini1());
  ASSERT_EQ(optini2(opts.data()), 0);
  ASSERT_EQ(optini3(opts.data()), 0);
  struct Restore {
    char* saved;
    ~Restore() { opstgbl(saved); }
  } restore{opgtgbl()};
  opstgbl(opts.data());
  const std::string domain = dir_.path();
  ASSERT_EQ(opsetop(opts.data(), "FMTDOMAIN", domain.data(), (int32_t)domain.size()), 0);
  ASSERT_EQ(opsetop(opts.data(), "FMTNAMENODE", "localhost", 9), 0);
  uint32_t port = 5555;
  ASSERT_EQ(opsetop(opts.data(), "FMTNAMEPORT", &port, (int32_t)sizeof port), 0);
  ASSERT_EQ(AssignTester("FMTSRC  "), 0);
  XLPARM pb = CatReq("FMTSRC", "FORMATS", XO_UPDATE);
  XL_FID* cat = nullptr;
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  tkfmt::Head h = tkfmt::Head::Of(YF_T_NUM, 1, 2, 2);
  h.name = "CODES";
  h.range_group = 1;
  std::vector<std::pair<uint16_t, std::string>> recs;
  for (const tkfmt::Rec& r : {tkfmt::Header(h), tkfmt::NumValue(1, 1), tkfmt::Text("ONE"), tkfmt::Text("OTHER")})
    recs.push_back({0, r});
  ASSERT_NO_FATAL_FAILURE(WriteEntry(cat, "CODES", "FORMAT  ", recs));
  EXPECT_EQ(xlclose(cat, 0), 0);
  EXPECT_EQ(xhldasn("FMTSRC  "), 0);

  // A thread of the thread service's, as a connection's: the loader
  // assigns the format library for its user.
  FormatRun run;
  pthread_t tid;
  testing::internal::CaptureStdout();
  ASSERT_EQ(vvcthrl(nullptr, 0, FormatThread, &run, 0, &tid, VV_OWNLIBREF), 0);
  pthread_join(tid, nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(run.rc, 0);
  EXPECT_EQ(run.one, "ONE  ");
  EXPECT_EQ(run.two, "OTHER");
  EXPECT_EQ(run.none, 1);
  EXPECT_EQ(run.assigned, 0);
  yfdel(999, nullptr, vvgvlcb(10));
}

// An SQL table scan over a table of the server: the rows through the
// compiled get with the KEEP list the scan hands the engine, INOBS, the
// end and a reopen.
TEST_F(Eng, AnSqlTableScanReadsTheServersTable) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 6, &rows));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  XOPNSTR o = Input("MYLIB", "items");
  XO_FID* f = nullptr;
  ASSERT_EQ(xoopen(&f, &o), 0);
  SQL_GCB* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  memcpy(gcb->yow.tag, "SQLGCB", 6);
  ASSERT_EQ(sqlinit(gcb), 0);
  ASSERT_EQ(sqlsti(gcb), 0);
  gcb->opt.restriction.inobs = 4;
  SQLDS ds;
  memset(&ds, 0, sizeof ds);
  memcpy(ds.lib, "MYLIB   ", 8);
  memcpy(ds.mem, "ITEMS", 5);
  ds.memlen = 5;
  ds.lrecl = 26;
  ds.type = 1 | 0x100;
  ds.fid = f;
  // QTY then ID: 16 of the record's 26 bytes, so a KEEP list is handed over.
  SQLSYM sym[2];
  memset(sym, 0, sizeof sym);
  const int32_t var[2] = {3, 1};
  for (int i = 0; i < 2; ++i) {
    sym[i].symtype = SQL_SYM_VAR;
    sym[i].var = var[i];
    sym[i].type = 1;
    sym[i].leng = 8;
    sym[i].u.var.ds = &ds;
  }
  SQLOP* op = sqlaloc(gcb, SQL_SRC);
  SQLOP* obj = sqlaloc(gcb, SQL_OBJ);
  for (SQLSYM& s : sym) {
    SQLOP* l = sqlaloc(gcb, SQL_SYM);
    l->u.symleaf.sym = &s;
    sqlset(gcb, obj, -1, l);
  }
  SQLOP* tab = sqlaloc(gcb, SQL_TABL);
  tab->u.tleaf.ds = &ds;
  sqlset(gcb, op, -1, obj);
  sqlset(gcb, op, -1, tab);
  SQSTEP* u = sqxfstep(gcb, op);
  SQXSYM xsym[2];
  memset(xsym, 0, sizeof xsym);
  for (int i = 0; i < 2; ++i) {
    xsym[i].sym = &sym[i];
    xsym[i].l = SQLOC{8 * i, 0, 8, 1};
    xsym[i].buf_off = 8 * i;
  }
  char buf[16];
  u->xsym = xsym;
  u->xsymn = 2;
  u->buf = buf;
  u->bufleng = sizeof buf;
  gcb->opt.dbg |= 0x20;  // _PLAN: the KEEP note
  std::vector<std::string> notes;
  {
    HookLines hook;
    ASSERT_EQ(sqxsrc(SQX_INIT, op, 0), 0);
    ASSERT_EQ(sqxsrc(SQX_OPEN, op, 0), 0);
    notes = hook.Texts();
  }
  EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                          [](const std::string& t) { return t.find("Keep pushed") != std::string::npos; }),
            1);
  auto Read = [&](std::vector<std::pair<double, double>>* got) {
    for (int n = 0; n < 10; ++n) {
      int32_t rc = sqxsrc(SQX_GETREC, op, 0);
      if (rc != 0) return rc;
      double qty, id;
      memcpy(&qty, buf, 8);
      memcpy(&id, buf + 8, 8);
      got->push_back({qty, id});
    }
    return 0;
  };
  std::vector<std::pair<double, double>> got;
  EXPECT_EQ(Read(&got), SQX_RC_EOF);
  const std::vector<std::pair<double, double>> want = {{1.5, 1}, {3, 2}, {4.5, 3}, {6, 4}};
  EXPECT_EQ(got, want) << "INOBS 4";
  // Without the limit, a reopen reads every row from the first.
  gcb->opt.restriction.inobs = -1;
  ASSERT_EQ(sqxsrc(SQX_REOPN, op, 0), 0);
  got.clear();
  EXPECT_EQ(Read(&got), SQX_RC_EOF);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[5], (std::pair<double, double>{9, 6}));
  EXPECT_EQ(sqxsrc(SQX_CLOSE, op, 0), 0);
  EXPECT_EQ(ds.fid, nullptr);
  sqlstt(gcb);
  sqlterm(gcb);
  free(gcb);
}

// A statement's WHERE over a server table, with and without indexes: the
// server's WHERE engine takes the tree (numbers, missing values, character
// comparisons, the value sets the scan's normaliser makes of ORs, AND and
// NOT), and a tree holding what it does not evaluate is declined and
// tested by the scan; either way the rows are those that a scan without
// WHERE filtered here would give.
TEST_F(Eng, AStatementsWhereOverAServerTableGivesTheRowsTheScanWouldTest) {
  constexpr int32_t kRows = 40;
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("PLAIN", kRows, &rows, false, false, true));
  ASSERT_NO_FATAL_FAILURE(MakeTable("KEYED", kRows, &rows, false, true, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  SQL_GCB* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  memcpy(gcb->yow.tag, "SQLGCB", 6);
  ASSERT_EQ(sqlinit(gcb), 0);
  ASSERT_EQ(sqlsti(gcb), 0);
  gcb->opt.restriction.inobs = -1;
  SQLDS ds;
  SQLSYM sym[3];
  const char* names[3] = {"ID", "NAME", "QTY"};
  // Leaves and nodes of the statement's tree.
  auto col = [&](int k) {
    SQLOP* l = sqlaloc(gcb, SQL_SYM);
    l->u.symleaf.sym = &sym[k - 1];
    return l;
  };
  auto num = [&](double v) {
    SQLOP* n = sqlaloc(gcb, SQL_LITN);
    n->u.nleaf.nbr = v;
    n->type = -8;
    return n;
  };
  auto text = [&](const char* t) {
    SQLOP* n = sqlaloc(gcb, SQL_LITC);
    n->u.cleaf.leng = (int32_t)strlen(t);
    memcpy(n->u.cleaf.string, t, strlen(t));
    n->u.cleaf.c = n->u.cleaf.string;
    n->type = (int16_t)strlen(t);
    return n;
  };
  auto node = [&](int code, SQLOP* a, SQLOP* b) {
    SQLOP* n = sqlaloc(gcb, code);
    sqlset(gcb, n, -1, a);
    if (b) sqlset(gcb, n, -1, b);
    if (code == SQL_AADD) n->type = -8;  // a number, as the resolver types it
    return n;
  };
  // The test's own row test: missing values below every number ("._",
  // ".", ".A" .. ".Z"), character values blank-padded.
  auto qty = [&](int32_t i) {
    double v;
    memcpy(&v, rows.data() + (size_t)(i - 1) * 26 + 18, 8);
    return v;
  };
  auto rank = [](double v) { return std::pair<int, double>(sqxmcode(v) == 0 ? 99 : sqxmcode(v), sqxmcode(v) == 0 ? v : 0); };
  auto name = [&](int32_t i) { return rows.substr((size_t)(i - 1) * 26 + 8, 10); };
  auto padded = [](std::string t) {
    t.resize(10, ' ');
    return t;
  };
  const double dot = zrtdbl(".\0\0\0\0\0\0", 8);
  struct Case {
    const char* what;
    std::function<SQLOP*()> where;
    std::function<bool(int32_t)> keep;
    bool taken;  // by the engine, else tested by the scan
  };
  const std::vector<Case> cases = {
      {"QTY > 30", [&] { return node(SQL_CGT, col(3), num(30)); },
       [&](int32_t i) { return rank(qty(i)) > rank(30); }, true},
      {"QTY <= 6 (missing values too)", [&] { return node(SQL_CLE, col(3), num(6)); },
       [&](int32_t i) { return rank(qty(i)) <= rank(6); }, true},
      {"QTY = .", [&] { return node(SQL_CEQ, col(3), num(dot)); },
       [&](int32_t i) { return rank(qty(i)) == rank(dot); }, true},
      {"NAME = 'N7'", [&] { return node(SQL_CEQ, col(2), text("N7")); },
       [&](int32_t i) { return name(i) == padded("N7"); }, true},
      {"NAME > 'N3'", [&] { return node(SQL_CGT, col(2), text("N3")); },
       [&](int32_t i) { return name(i) > padded("N3"); }, true},
      {"ID = 3 or ID = 17 or ID > 38",
       [&] { return node(SQL_LOR, node(SQL_LOR, node(SQL_CEQ, col(1), num(3)), node(SQL_CEQ, col(1), num(17))),
                         node(SQL_CGT, col(1), num(38))); },
       [&](int32_t i) { return i == 3 || i == 17 || i > 38; }, true},
      {"ID < 20 and QTY >= 3", [&] { return node(SQL_LAND, node(SQL_CLT, col(1), num(20)), node(SQL_CGE, col(3), num(3))); },
       [&](int32_t i) { return i < 20 && rank(qty(i)) >= rank(3); }, true},
      {"not NAME = 'N5'", [&] { return node(SQL_LNOT, node(SQL_CEQ, col(2), text("N5")), nullptr); },
       [&](int32_t i) { return name(i) != padded("N5"); }, true},
      {"QTY + 1 > 10 (declined)", [&] { return node(SQL_CGT, node(SQL_AADD, col(3), num(1)), num(10)); },
       [&](int32_t i) { return sqxmcode(qty(i)) == 0 && qty(i) + 1 > 10; }, false},
  };
  // The statement reads every column, or only ID (a KEEP list of ID
  // handed to the table).
  struct Run {
    const char* table;
    int ncols;
  };
  for (const Run& r : {Run{"PLAIN", 3}, Run{"PLAIN", 1}, Run{"KEYED", 3}, Run{"KEYED", 1}})
    for (const Case& c : cases) {
      const char* table = r.table;
      const int ncols = r.ncols;
      SCOPED_TRACE(std::string(table) + " reading " + std::to_string(ncols) + " columns: " + c.what);
      XOPNSTR o = Input("MYLIB", table);
      XO_FID* f = nullptr;
      ASSERT_EQ(xoopen(&f, &o), 0);
      memset(&ds, 0, sizeof ds);
      memcpy(ds.lib, "MYLIB   ", 8);
      memcpy(ds.mem, table, 5);
      ds.memlen = 5;
      ds.lrecl = 26;
      ds.type = 1 | 0x100;
      ds.fid = f;
      memset(sym, 0, sizeof sym);
      SQXSYM xsym[3];
      memset(xsym, 0, sizeof xsym);
      const int32_t at[3] = {0, 8, 18};
      for (int k = 0; k < 3; ++k) {
        memcpy(sym[k].name, names[k], strlen(names[k]));
        sym[k].namelen = (int16_t)strlen(names[k]);
        sym[k].symtype = SQL_SYM_VAR;
        sym[k].var = k + 1;
        sym[k].type = k == 1 ? 2 : 1;
        sym[k].leng = k == 1 ? 10 : 8;
        sym[k].u.var.ds = &ds;
        NAMESTR* nv = nullptr;
        ASSERT_EQ(xvname(f, k + 1, &nv), 0);
        sym[k].u.var.nm = nv;
        xsym[k].sym = &sym[k];
        xsym[k].l = SQLOC{at[k], 0, sym[k].leng, sym[k].type};
        xsym[k].buf_off = at[k];
      }
      SQLOP* op = sqlaloc(gcb, SQL_SRC);
      SQLOP* obj = sqlaloc(gcb, SQL_OBJ);
      for (int k = 1; k <= ncols; ++k) sqlset(gcb, obj, -1, col(k));
      SQLOP* tab = sqlaloc(gcb, SQL_TABL);
      tab->u.tleaf.ds = &ds;
      sqlset(gcb, op, -1, obj);
      sqlset(gcb, op, -1, tab);
      sqlset(gcb, op, -1, c.where());
      SQSTEP* u = sqxfstep(gcb, op);
      char buf[26];
      u->xsym = xsym;
      u->xsymn = ncols;
      u->buf = buf;
      u->bufleng = sizeof buf;
      gcb->opt.dbg |= 0x20;  // _PLAN: the KEEP note
      {
        HookLines hook;
        ASSERT_EQ(sqxsrc(SQX_INIT, op, 0), 0);
        ASSERT_EQ(sqxsrc(SQX_OPEN, op, 0), 0);
        const std::vector<std::string> notes = hook.Texts();
        EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                                [](const std::string& t) { return t.find("Keep pushed") != std::string::npos; }),
                  ncols == 1 ? 1 : 0);
      }
      std::vector<int32_t> got, want;
      int32_t rc = 0;
      for (int n = 0; n <= kRows && (rc = sqxsrc(SQX_GETREC, op, 0)) == 0; ++n) {
        double id;
        memcpy(&id, buf, 8);
        got.push_back((int32_t)id);
      }
      EXPECT_EQ(rc, SQX_RC_EOF);
      for (int32_t i = 1; i <= kRows; ++i)
        if (c.keep(i)) want.push_back(i);
      EXPECT_FALSE(want.empty());
      EXPECT_EQ(got, want);
      EXPECT_EQ((f->sup_flags & SQW_SUP_LAYERWH) == 0, c.taken);
      EXPECT_EQ(sqxsrc(SQX_CLOSE, op, 0), 0);
    }
  sqlstt(gcb);
  sqlterm(gcb);
  free(gcb);
}

// A statement's tree handed straight to xowset: taken when the server
// evaluates every node of it (also planned again for more threads),
// declined with nothing set otherwise: an operator it does not take, a
// column whose name is not the table's column of that number, a number
// the clause's transport form cannot hold.
TEST_F(Eng, ATreeIsTakenOnlyWhenTheServerEvaluatesAllOfIt) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ORDERS", 50, &rows));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  XOPNSTR o = Input("MYLIB", "orders");
  XO_FID* f = nullptr;
  ASSERT_EQ(xoopen(&f, &o), 0);
  ASSERT_EQ(xvsele(f), 0);
  std::vector<std::unique_ptr<SQLOP>> pool;
  auto make = [&](int16_t code) {
    pool.push_back(std::make_unique<SQLOP>());
    SQLOP* n = pool.back().get();
    memset(n, 0, sizeof *n);
    n->code = code;
    return n;
  };
  auto column = [&](const char* name, int32_t nvar0) {
    SQLOP* n = make(SQL_NAME);
    memcpy(n->u.vleaf.name, name, strlen(name));
    n->u.vleaf.namelen = (int16_t)strlen(name);
    n->u.vleaf.nvar0 = nvar0;
    return n;
  };
  auto number = [&](double v) {
    SQLOP* n = make(SQL_LITN);
    n->u.nleaf.nbr = v;
    n->type = -8;
    return n;
  };
  auto op = [&](int16_t code, SQLOP* a, SQLOP* b) {
    SQLOP* n = make(code);
    n->u.node.arg[0] = a;
    n->u.node.arg[1] = b;
    n->u.node.narg = 2;
    return n;
  };
  auto ids = [&] {
    std::vector<int32_t> got;
    for (const std::string& r : ReadRecords(f, 26)) {
      double id;
      memcpy(&id, r.data(), 8);
      got.push_back((int32_t)id);
    }
    return got;
  };
  std::vector<int32_t> all;
  for (int32_t i = 1; i <= 50; ++i) all.push_back(i);
  const std::vector<int32_t> above45 = {46, 47, 48, 49, 50};
  SQLOP* taken = op(SQL_CGT, column("id", 1), number(45));
  ASSERT_EQ(xowset(f, reinterpret_cast<XOWOP*>(taken)), 0);
  EXPECT_EQ(ids(), above45);
  ASSERT_EQ(xosthcnt(f, 4), 0);
  std::vector<int32_t> got = ids();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, above45) << "planned again for four threads";
  ASSERT_EQ(xosthcnt(f, 1), 0);
  struct Case {
    const char* what;
    SQLOP* tree;
  } declined[] = {
      {"arithmetic", op(SQL_CGT, op(SQL_AADD, column("ID", 1), number(1)), number(45))},
      {"a product outside a call", op(SQL_CGT, op(SQL_AMUL, column("ID", 1), number(2)), number(45))},
      {"a name not the column's", op(SQL_CGT, column("QTY", 1), number(45))},
      {"a column number beyond the table's", op(SQL_CGT, column("ID", 4), number(45))},
      {"a number beyond the transport form", op(SQL_CLT, column("ID", 1), number(1e300))},
      {"inside an AND", op(SQL_LAND, taken, op(SQL_CGT, column("QTY", 1), number(45)))},
  };
  for (const Case& c : declined) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(xowset(f, reinterpret_cast<XOWOP*>(taken)), 0);
    EXPECT_EQ(xowset(f, reinterpret_cast<XOWOP*>(c.tree)), XH_RC_NOTSUP);
    EXPECT_EQ(ids(), all) << "nothing set";
  }
  // The parallel join's unit predicates: MOD, ABS and FLOOR of a product,
  // IS MISSING, a set the planner resolves without an index; a tree
  // changed after it was handed over changes nothing; other functions are
  // declined.
  auto call = [&](const char* name, SQLOP* a, SQLOP* b) {
    SQLOP* fn = make(SQL_FUNC);
    memcpy(fn->u.func.name, name, strlen(name));
    fn->u.func.namelen = (int16_t)strlen(name);
    SQLOP* n = make(SQL_FLST);
    n->type = -8;
    n->u.node.arg[0] = fn;
    n->u.node.arg[1] = a;
    n->u.node.arg[2] = b;
    n->u.node.narg = b ? 3 : 2;
    return n;
  };
  SQLOP* unit = number(3);
  SQLOP* mod = op(SQL_CEQ, call("MOD", call("ABS", call("FLOOR", op(SQL_AMUL, column("ID", 1), number(100)), nullptr),
                                                 nullptr),
                                    number(7)),
                  unit);
  std::vector<int32_t> want;
  for (int32_t i = 1; i <= 50; ++i)
    if (i * 100 % 7 == 3) want.push_back(i);
  ASSERT_EQ(xowset(f, reinterpret_cast<XOWOP*>(mod)), 0);
  unit->u.nleaf.nbr = 4;  // after the hand-over
  EXPECT_EQ(ids(), want);
  SQLOP* range = op(SQL_RANB, number(10), number(12));
  SQLOP* set = make(SQL_STNX);
  set->u.node.arg[0] = range;
  set->u.node.narg = 1;
  SQLOP* missing = make(SQL_ISNL);
  missing->u.node.arg[0] = column("ID", 1);
  missing->u.node.narg = 1;
  ASSERT_EQ(xowset(f, reinterpret_cast<XOWOP*>(op(SQL_LOR, op(SQL_IN, column("ID", 1), set), missing))), 0);
  EXPECT_EQ(ids(), (std::vector<int32_t>{10, 11, 12}));
  EXPECT_EQ(xowset(f, reinterpret_cast<XOWOP*>(op(SQL_CEQ, call("SQRT", column("ID", 1), nullptr), number(2)))),
            XH_RC_NOTSUP);
  ASSERT_EQ(xowset(f, nullptr), 0);
  EXPECT_EQ(ids(), all);
  EXPECT_EQ(xoclose(f, 0), 0);
}

// Parses, prepares (plans and makes the code stream) and runs `text` as a
// whole, the select step printing every row: the printed text; the
// statement's row count through *nobs; with `steps`, the names of the steps
// the dispatcher called; with `routines`, the number of step expressions
// that run as generated code.
// The statement's user token of the next RunSelect (none when null).
const PSTOKEN* gRunUser = nullptr;
// The MAGIC option of the next RunSelect (0: the planner's own choices).
int64_t gRunMagic = 0;
// PLLJMAGIC of the statements RunSelect prepares.
int32_t gRunPlljMagic = 0;
// The control block of the statement RunSelect is running.
SQL_GCB* gRunGcb = nullptr;
// When set, RunSelect calls it on the prepared statement before running
// it, and leaves the run's result in gRunRc for the test to judge.
std::function<void(SQL_GCB*)> gBeforeRun;
int32_t gRunRc = 0;
// The failed run's status message as the statement's thread words it for
// the client's reply.
std::string gRunText;
// Option bits RunSelect clears (NOGRPSEL: 0x200), debug bits it sets
// (0x20: _PLAN), where it leaves the log lines of the preparation and
// those of the run (nowhere when null).
uint64_t gRunOptOff = 0;
uint64_t gRunDbg = 0;
// The STARMAGIC option of the next RunSelect.
int64_t gRunStarMagic = 0;
// The SQL connection of the next RunSelect's statement (none when null).
void* gRunConn = nullptr;
std::string* gPrepLog = nullptr;
std::vector<std::string>* gRunLog = nullptr;

std::string RunSelect(const char* query, uint64_t opt, int64_t* nobs, std::string* steps = nullptr,
                      const char* details = nullptr, int* routines = nullptr) {
  SQL_GCB* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  memcpy(gcb->yow.tag, "SQLGCB", 6);
  EXPECT_EQ(sqlinit(gcb), 0);
  EXPECT_EQ(sqlsti(gcb), 0);
  SQLPinit(gcb);
  gcb->sqluser = const_cast<PSTOKEN*>(gRunUser);
  gcb->opt.magic = gRunMagic;
  gcb->opt.starmagic = gRunStarMagic;
  gcb->sqpcon = gRunConn;
  gcb->opt.plljmagic = gRunPlljMagic;
  gRunGcb = gcb;
  gcb->opt.opt |= opt;
  gcb->opt.opt &= ~gRunOptOff;
  gcb->opt.dbg |= gRunDbg;
  if (details) snprintf(gcb->opt.details, sizeof gcb->opt.details, "%s", details);
  std::vector<char> text(query, query + strlen(query) + 1);
  int32_t more = -1, synerr = -1;
  HookLines hook;
  sqlstmt(gcb, text.data(), &more, &synerr, nullptr);
  EXPECT_EQ(synerr, 0);
  gcb->sqltree = gcb->yow.tree;
  const int32_t prc = sqlprep(gcb, 0);
  std::string log;
  for (const std::string& l : hook.Texts()) log += l + "\n";
  if (gPrepLog) *gPrepLog += log;
  EXPECT_EQ(prc & ~SQL_PRE_WARN, 0) << log;
  auto* cg = static_cast<SQXCG*>(gcb->codegen);
  EXPECT_NE(cg, nullptr) << log;
  if (routines) {
    // The step expressions that run as generated code.
    *routines = 0;
    for (auto* u = static_cast<SQSTEP*>(gcb->steplist); u; u = u->next)
      for (int i : {2, 3, 5, 6})
        if (SQLOP* k = u->step ? sqwget(u->step, i) : nullptr) *routines += k->cg != nullptr;
  }
  if (cg) {
    EXPECT_NE(cg->xgp, nullptr) << "the stream waits for the first run to be bound";
  }
  if (gBeforeRun) gBeforeRun(gcb);
  testkit::CaptureStdout out;
  if (steps) gcb->opt.dbg |= SQL_DBG_TRACE;
  HookLines run;
  const int32_t xrc = sqxexec(gcb, 3, 0);
  std::string printed = out.Finish();
  std::string runlog;
  for (const std::string& l : run.Texts()) runlog += l + "\n";
  if (gRunLog) *gRunLog = run.Texts();
  gRunRc = xrc;
  gRunText.clear();
  if (xrc < 0 && gcb->srcrc < 0) {
    char text[512];
    const int n = xprstr(text, gcb->srcrc, (int)sizeof text - 1);
    gRunText.assign(text, (size_t)std::max(n, 0));
  }
  if (!gBeforeRun) {
    EXPECT_GE(xrc, 0) << runlog;
  }
  // Ending the steps (inside the run) reports nothing but in the log and
  // this flag.
  if (!gBeforeRun) {
    EXPECT_EQ(gcb->preprc & SQX_PRC_INTERNAL, 0) << runlog;
  }
  if (steps)
    for (const std::string& l : run.Texts())
      if (l.rfind("sqx: calling ", 0) == 0) *steps += l.substr(13, l.find(',') - 13) + " ";
  *nobs = gcb->nobs;
  gRunGcb = nullptr;
  sqlclos(gcb, 0);
  sqlstt(gcb);
  sqlterm(gcb);
  free(gcb);
  return printed;
}

// A SELECT over a server table from its text to its last row; with
// NOCODEGEN the rows are the same.
TEST_F(Eng, ASelectRunsFromItsTextToItsLastRow) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 6, &rows));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  std::string want;
  for (int i = 3; i <= 6; ++i) {
    char line[120];
    snprintf(line, sizeof line, "TUPLE:\n  QTY  %g\n  NAME  'N%-9d'\n  ID  %d\n", i * 1.5, i, i);
    want += line;
  }
  for (const char* q : {"select qty, name, id from mylib.items where qty > 4;",
                        "select qty, name, id from mylib.items where qty + 1 > 5;",
                        "select * from (select qty, name, id from mylib.items) where id >= 3;"}) {
    SCOPED_TRACE(q);
    int64_t n = -1, m = -1;
    const std::string compiled = RunSelect(q, 0, &n);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(compiled, want);
    EXPECT_EQ(RunSelect(q, 0x40, &m), compiled) << "NOCODEGEN";
    EXPECT_EQ(m, 4);
  }
}

// A table that table storage made without an index segment size (it has
// no index and no deleted row) is read through a WHERE like any other:
// with one evaluation thread and with several, the rows span more than one
// segment of the size such a table is split by, and a statement's WHERE
// gives the same rows.
TEST_F(Eng, AWhereReadsATableMadeWithoutASegmentSize) {
  const int32_t n = 9000;
  for (int64_t seg : {0, 64}) {
    SCOPED_TRACE(seg);
    segsize_ = seg;
    const std::string name = "NOSEG" + std::to_string(seg);
    std::string rows;
    ASSERT_NO_FATAL_FAILURE(MakeTable(name.c_str(), n, &rows));
    ASSERT_EQ(AssignTester("MYLIB   "), 0);
    XOPNSTR o = Input("MYLIB", name.c_str());
    XO_FID* f = nullptr;
    ASSERT_EQ(xoopen(&f, &o), 0);
    ASSERT_EQ(xvsele(f), 0);
    const std::string text = testkit::WhEncode(testkit::WhOp(
        SQL_LOR, {testkit::WhOp(SQL_CLE, {testkit::WhName("ID", 8, 1), testkit::WhNum(3)}),
                 testkit::WhOp(SQL_CGT, {testkit::WhName("ID", 8, 1), testkit::WhNum(n - 2)})}));
    RYXOENG_WHERE w = {{'R', 'X', 'W', 'H'}, (int32_t)text.size(), text.data()};
    const std::string want = rows.substr(0, 3 * 26) + rows.substr((size_t)(n - 2) * 26);
    for (int32_t threads : {1, 4}) {
      SCOPED_TRACE(threads);
      ASSERT_EQ(xosthcnt(f, threads), 0);
      ASSERT_EQ(xowset(f, reinterpret_cast<XOWOP*>(&w)), 0);
      ASSERT_EQ(yopnt2(f), 0);
      std::vector<std::string> got;
      char* rec = nullptr;
      int32_t rc = 0;
      while ((rc = yogetn(f, &rec)) == 0) got.emplace_back(rec, 26);
      EXPECT_EQ(rc, XO_RC_EOD);
      std::sort(got.begin(), got.end(), [](const std::string& a, const std::string& b) {
        double x, y;
        memcpy(&x, a.data(), 8);
        memcpy(&y, b.data(), 8);
        return x < y;
      });
      std::string all;
      for (const std::string& r : got) all += r;
      EXPECT_TRUE(all == want) << got.size() << " rows";
    }
    EXPECT_EQ(xoclose(f, 0), 0);

    const std::string q = "select id from mylib." + name + " where id <= 2 or id = " + std::to_string(n) + ";";
    int64_t nobs = -1;
    // Read on several threads, the rows come in any order.
    std::istringstream printed(RunSelect(q.c_str(), 0, &nobs));
    std::vector<std::string> lines;
    for (std::string l; std::getline(printed, l);) lines.push_back(l);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"  ID  1", "  ID  2", "  ID  " + std::to_string(n), "TUPLE:", "TUPLE:",
                                               "TUPLE:"}));
    EXPECT_EQ(nobs, 3);
  }
}

// A LIKE the engine declines is tested on the rows by the scan, which
// compiles its pattern once and keeps it in the WHERE's node: the pattern
// goes when the statement ends (the leak check of the sanitizer build
// catches one left behind), also when the statement runs again.
TEST_F(Eng, ALikeTestedByTheScanLeavesNothingBehind) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 6, &rows));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  for (int i = 0; i < 3; ++i) {
    int64_t n = -1;
    const std::string got = RunSelect(
        "select id from mylib.items where name like 'N%' and qty > 4 and name || 'x' ne 'N9x';", 0, &n);
    EXPECT_EQ(n, 4) << got;
  }
}

// Filters over a view's calculated column stay above the table's read and
// run as generated code; with NOCODEGEN the interpreter gives the same rows.
TEST_F(Eng, CompiledFiltersGiveTheRowsOfTheInterpreter) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 6, &rows));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  const char* view = "(select qty, name, id, qty + id as s, name || 'x' as t from mylib.items)";
  struct Case {
    const char* where;
    int64_t n;
  };
  const Case cases[] = {
      {"s > 10", 2},
      {"s between 10 and 5 or name = 'N1'", 4},
      {"t like 'N%x' and s in (2.5, 5, 12.5)", 3},
      {"not (s < 5 or id = 6)", 4},
      {"s / (id - 3) > 0 and name contains '4'", 1},
  };
  for (const Case& c : cases) {
    const std::string q = std::string("select qty, name, id from ") + view + " where " + c.where + ";";
    SCOPED_TRACE(q);
    int64_t n = -1, m = -1;
    int routines = 0, none = -1;
    const std::string compiled = RunSelect(q.c_str(), 0, &n, nullptr, nullptr, &routines);
    EXPECT_GT(routines, 0) << "the filter runs as generated code";
    EXPECT_EQ(n, c.n) << compiled;
    EXPECT_EQ(RunSelect(q.c_str(), 0x40, &m, nullptr, nullptr, &none), compiled) << "NOCODEGEN";
    EXPECT_EQ(none, 0);
    EXPECT_EQ(m, c.n);
  }
}

}  // namespace ryxoeng_test

namespace ryxoeng_test {

// ORDER BY from its text to its rows through the SORT step, which pulls
// the scan's rows itself: an order the table's engine cannot give (by a
// computed column) stays with the plan.
TEST_F(Eng, OrderByRunsThroughTheSortStep) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 8, &rows, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  struct Case {
    const char* query;
    std::string want;
  };
  std::string byname;
  for (int id : {7, 8, 5, 6, 3, 4, 1, 2}) {
    char line[80];
    snprintf(line, sizeof line, "TUPLE:\n  NAME  'N%-9d'\n  k  %d\n", (id + 1) / 2, -id);
    byname += line;
  }
  const Case cases[] = {
      {"select id, qty * 2 as q from mylib.items where id < 4 order by q desc;",
       "TUPLE:\n  ID  3\n  q  9\nTUPLE:\n  ID  2\n  q  6\nTUPLE:\n  ID  1\n  q  3\n"},
      {"select name, id * -1 as k from mylib.items order by name desc, k desc;", byname},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    int64_t n = -1;
    std::string steps;
    EXPECT_EQ(RunSelect(c.query, 0, &n, &steps), c.want);
    EXPECT_NE(steps.find("sqxsort"), std::string::npos) << steps;
    EXPECT_EQ(n, (int64_t)std::count(c.want.begin(), c.want.end(), ':'));
    EXPECT_EQ(RunSelect(c.query, 0x40, &n), c.want) << "NOCODEGEN";
  }
}

// A sort whose sorted rows outgrow the one work page the statement may
// keep in memory: its pages go to the work member, whose file is gone
// once the statement has ended.
TEST_F(Eng, ASortThroughTheWorkMemberLeavesNoFile) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("BIG", 10000, &rows));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  xhdeflib("MYLIB   ");  // the statement's temporary library
  int64_t n = -1;
  std::string steps;
  const std::string out =
      RunSelect("select id, qty * 2 as q from mylib.big order by q desc;", 0, &n, &steps, "xmempages=2");
  EXPECT_EQ(n, 10000);
  EXPECT_NE(steps.find("sqxsort"), std::string::npos);
  EXPECT_EQ(out.rfind("TUPLE:\n  ID  10000\n  q  30000\nTUPLE:\n  ID  9999\n", 0), 0u) << out.substr(0, 200);
  EXPECT_NE(out.find("TUPLE:\n  ID  2\n  q  6\nTUPLE:\n  ID  1\n  q  3\n"), std::string::npos);
  std::string link;
  struct stat st;
  EXPECT_EQ(WorkDescriptor(&link, &st), -1) << link;
  xhdeflib("        ");
}

// A sort order stored through an update open is the table's: later opens
// are told it; an input open keeps the one it stores for itself.  Orders
// naming columns the table lacks are refused.
TEST_F(Eng, TheTablesSortOrderIsStoredAndTold) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ORDERED", 4, &rows));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  int32_t vars[] = {2, -1};
  XO_SORT_ORDER want{};
  memcpy(want.collate, "        ", 8);
  want.flags = 0x82;
  want.count = 2;
  want.list = vars;
  auto told = [&](int32_t mode) {
    XO_FID* f = nullptr;
    EXPECT_EQ(OpenMode("MYLIB", "ordered", mode, &f), 0);
    XO_SORT_ORDER so;
    memset(&so, 0x5A, sizeof so);
    EXPECT_EQ(xoinfo(f, 56, &so), 0);
    std::string s = std::to_string(so.flags) + ":";
    for (int32_t i = 0; i < so.count; ++i) s += " " + std::to_string(static_cast<int32_t*>(so.list)[i]);
    EXPECT_EQ(std::string(so.collate, 8), "        ");
    return std::make_pair(f, s);
  };
  auto [in, s0] = told(XO_INPUT);
  EXPECT_EQ(s0, "0:");
  ASSERT_EQ(xoinfo(in, 57, &want), 0);
  XO_SORT_ORDER so;
  ASSERT_EQ(xoinfo(in, 56, &so), 0);
  EXPECT_EQ(so.count, 2) << "the input open's own copy";
  EXPECT_EQ(xoclose(in, 0), 0);
  auto [up, s1] = told(XO_UPDATE);
  EXPECT_EQ(s1, "0:") << "an input open stores nothing in the table";
  for (int32_t bad : {0, 4, -4}) {
    int32_t v[] = {1, bad};
    XO_SORT_ORDER w = want;
    w.list = v;
    EXPECT_EQ(xoinfo(up, 57, &w), XH_RC_BADARG) << bad;
  }
  ASSERT_EQ(xoinfo(up, 57, &want), 0);
  EXPECT_EQ(xoclose(up, 0), 0);
  auto [again, s2] = told(XO_INPUT);
  EXPECT_EQ(s2, "130: 2 -1");
  int32_t n = 0;
  EXPECT_EQ(xoinfo(again, 4, &n), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(xoclose(again, 0), 0);
}

// The rows of a TUPLE print: the value texts of each row, quotes and
// trailing blanks dropped.
std::vector<std::vector<std::string>> Tuples(const std::string& printed) {
  std::vector<std::vector<std::string>> rows;
  size_t at = 0;
  while (at < printed.size()) {
    size_t end = printed.find('\n', at);
    if (end == std::string::npos) end = printed.size();
    const std::string line = printed.substr(at, end - at);
    at = end + 1;
    if (line == "TUPLE:") {
      rows.emplace_back();
      continue;
    }
    const size_t gap = line.find("  ", 2);
    if (rows.empty() || line.size() < 2 || gap == std::string::npos) continue;
    std::string v = line.substr(gap + 2);
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
    while (!v.empty() && v.back() == ' ') v.pop_back();
    rows.back().push_back(v);
  }
  return rows;
}

}  // namespace ryxoeng_test

// The order pass's switch for tests (the planner's, in its private header).
void sqlpooitest(int32_t magic);

namespace ryxoeng_test {

// ORDER BY and DISTINCT from a statement's text to its rows, over a table
// that declares its stored order: the same rows as SQLite gives for the
// same data, and the same again with the order pass switched off.
TEST_F(Eng, OrderByAndDistinctAgreeWithSqlite) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 40, &rows, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  {
    XO_FID* f = nullptr;
    ASSERT_EQ(OpenMode("MYLIB", "items", XO_UPDATE, &f), 0);
    int32_t byid[] = {1};
    XO_SORT_ORDER so{};
    memset(so.collate, ' ', 8);
    so.flags = 0x82;
    so.count = 1;
    so.list = byid;
    ASSERT_EQ(xoinfo(f, 57, &so), 0);
    ASSERT_EQ(xoclose(f, 0), 0);
  }
  testkit::SqlOracle lite;
  lite.Exec("create table items(id integer, name text, qty real)");
  for (int i = 1; i <= 40; ++i)
    lite.Exec("insert into items values(" + std::to_string(i) + ", 'N" + std::to_string((i + 1) / 2) + "', " +
              std::to_string(i * 1.5) + ")");
  struct Case {
    const char* query;
    bool ordered;  // else compared as sets
  } cases[] = {
      {"select name, id from mylib.items order by name, id desc;", true},
      {"select id, name from mylib.items where id > 30 order by id;", true},
      {"select id, qty from mylib.items order by id desc;", true},
      {"select distinct name from mylib.items order by name desc;", true},
      {"select distinct name from mylib.items;", false},
      {"select distinct name, id from mylib.items where id < 9;", false},
      {"select distinct qty * 0 as z from mylib.items;", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::string sql = c.query;
    sql.erase(sql.find("mylib."), 6);
    std::vector<std::vector<std::string>> want;
    lite.Each(sql, {}, [&](sqlite3_stmt* st) {
      std::vector<std::string> row;
      for (int k = 0; k < sqlite3_column_count(st); ++k) {
        char num[40];
        if (sqlite3_column_type(st, k) == SQLITE_TEXT) {
          row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, k)));
        } else {
          snprintf(num, sizeof num, "%g", sqlite3_column_double(st, k));
          row.emplace_back(num);
        }
      }
      want.push_back(row);
    });
    int64_t n = -1, m = -1;
    const std::string on = RunSelect(c.query, 0, &n);
    sqlpooitest(99999);
    const std::string off = RunSelect(c.query, 0, &m);
    sqlpooitest(0);
    EXPECT_EQ(on, off) << "the order pass changes no row";
    auto got = Tuples(on);
    EXPECT_EQ(n, (int64_t)want.size());
    if (!c.ordered) {
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
    }
    EXPECT_EQ(got, want);
  }
  // ORDER BY over a DISTINCT: the duplicate removal sorts in the order
  // asked, and the sort above it goes.
  const char* q = "select distinct name from mylib.items order by name desc;";
  int64_t n = -1;
  std::string on, off;
  RunSelect(q, 0, &n, &on);
  sqlpooitest(99999);
  RunSelect(q, 0, &n, &off);
  sqlpooitest(0);
  EXPECT_EQ(on.find("sqxsort"), std::string::npos) << on;
  EXPECT_NE(on.find("sqxuniq"), std::string::npos) << on;
  EXPECT_NE(off.find("sqxsort"), std::string::npos) << off;
}

}  // namespace ryxoeng_test

namespace ryxoeng_test {

// The DICTIONARY tables from their text to their rows.  The library walk
// and the member opens are counted through stand-ins that call the real
// layer.
struct Counts {
  int lnext = 0, linfo = 0, dname = 0, open = 0;
  std::string refuse;      // a member whose open is refused (no read right)
  bool interrupt = false;  // the statement is interrupted at the first member list
  std::string doctor;      // a member whose facts get a negative row count and protections
};
Counts* gCounts = nullptr;
const SQXSOBIO* gRealWalk = nullptr;
const SQLDSIO* gRealDs = nullptr;

int32_t CountLnext(void** c, XHLINFO* i) {
  ++gCounts->lnext;
  return gRealWalk->lnext(c, i);
}
int32_t CountLinfo(XHLINFO* i) {
  ++gCounts->linfo;
  return gRealWalk->linfo(i);
}
int32_t CountDname(const char* l, const char* t, MEMLIST** list, int32_t* n) {
  ++gCounts->dname;
  if (gCounts->interrupt && gRunGcb) gRunGcb->interrupt = 1;
  return gRealWalk->dname(l, t, list, n);
}
std::string MemOf(const FNAME3& n) { return std::string(n.mem.name, (size_t)std::clamp<int>(n.mem.len, 0, 32)); }
int32_t CountOpen(XO_FID** fid, XOPNSTR* opn) {
  ++gCounts->open;
  EXPECT_EQ(opn->opnmode, XO_INPUT);
  if (MemOf(opn->name) == gCounts->refuse) return (int32_t)0x80010005;
  return gRealDs->open(fid, opn);
}
int32_t DoctorInfo(XO_FID* fid, int32_t item, void* where) {
  const int32_t rc = gRealDs->info(fid, item, where);
  auto* inf = static_cast<INFOSTR*>(where);
  if (item == 1 && rc == 0 &&
      std::string(inf->memname.name, (size_t)std::clamp<int>(inf->memname.len, 0, 32)) == gCounts->doctor) {
    inf->num_prec = -1;
    inf->flags |= 0x1000 | 0x4000;
  }
  return rc;
}

class Dict : public Eng {
 protected:
  void SetUp() override {
    Eng::SetUp();
    gCounts = &counts_;
    gRealWalk = sqxsobio(nullptr);
    gRealDs = sqldsio(nullptr);
    static const SQXSOBIO walk = {CountLnext, CountLinfo, CountDname, xdnamcl};
    sqxsobio(&walk);
    static SQLDSIO ds;
    ds = *gRealDs;
    ds.open = CountOpen;
    ds.info = DoctorInfo;
    sqldsio(&ds);
  }
  void TearDown() override {
    sqxsobio(gRealWalk);
    sqldsio(gRealDs);
    gCounts = nullptr;
    Eng::TearDown();
  }
  // Tables ITEMS (indexed ID and QTY) and PLAIN in the test's directory,
  // assigned as A, B and C; an empty library EMPTY.
  void ThreeLibraries() {
    std::string rows;
    ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 6, &rows, false, true));
    ASSERT_NO_FATAL_FAILURE(MakeTable("PLAIN", 2, &rows));
    for (const char* l : {"A       ", "B       ", "C       "}) ASSERT_EQ(AssignTester(l), 0);
    libtest::LibReq r(empty_.path());
    r.create = 1;
    DA_LIB* lp = nullptr;
    ASSERT_GE(dagtlib(r.get(), &lp), 0);
    EXPECT_EQ(dafrlib(lp), 0);
    ASSERT_EQ(Assign("EMPTY   ", empty_.path(), "user=tester aclgrp=staff trust=yes"), 0);
  }
  // The statement's rows, without the log lines the opens print.
  static std::string Rows(const std::string& printed) {
    std::string out;
    size_t at = 0;
    while (at < printed.size()) {
      size_t end = printed.find('\n', at);
      if (end == std::string::npos) end = printed.size();
      const std::string line = printed.substr(at, end - at);
      if (line == "TUPLE:" || line.rfind("  ", 0) == 0) out += line + "\n";
      at = end + 1;
    }
    return out;
  }
  // The rows as "LIB.MEM" words (blanks cut), in order.
  static std::string Names(const std::string& printed) {
    std::string out, lib;
    size_t at = 0;
    while ((at = printed.find('\'', at)) != std::string::npos) {
      const size_t end = printed.find('\'', at + 1);
      std::string v = printed.substr(at + 1, end - at - 1);
      v.erase(v.find_last_not_of(' ') + 1);
      const size_t line = printed.rfind('\n', at);
      const std::string col = printed.substr(line + 3, printed.find(' ', line + 3) - line - 3);
      if (col == "LIBNAME") lib = v;
      if (col == "MEMNAME") out += lib + "." + v + " ";
      at = end + 1;
    }
    return out;
  }
  Counts counts_;
  testkit::TempDir empty_;
};

// Literal sets on LIBNAME look up only the libraries named (a name not
// assigned is passed over), with one member list each; an exclusion or an
// OR walks every library; a library without members is one MEMBERS row.
TEST_F(Dict, NarrowingVisitsOnlyTheLibrariesAndMembersNamed) {
  ASSERT_NO_FATAL_FAILURE(ThreeLibraries());
  struct Case {
    const char* where;
    int linfo, lnext, dname;
    const char* names;
  };
  const Case cases[] = {
      {"libname in ('A', 'B', 'Q')", 3, 0, 2, "A.ITEMS A.PLAIN B.ITEMS B.PLAIN "},
      {"libname = 'C' and memname = 'PLAIN'", 1, 0, 1, "C.PLAIN "},
      {"libname not in ('A', 'C', 'EMPTY')", 0, 5, 1, "B.ITEMS B.PLAIN "},
      {"memname ^= 'PLAIN'", 0, 5, 4, "EMPTY. C.ITEMS B.ITEMS A.ITEMS "},
      {"libname = 'A' or memname = 'PLAIN'", 0, 5, 4, "C.PLAIN B.PLAIN A.ITEMS A.PLAIN "},
      {"libname = 'EMPTY'", 1, 0, 1, "EMPTY. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    counts_ = Counts{};
    int64_t n = -1;
    const std::string q = std::string("select libname, memname from dictionary.members where ") + c.where + ";";
    const std::string out = RunSelect(q.c_str(), 0, &n);
    EXPECT_EQ(Names(out), c.names) << out;
    EXPECT_EQ(counts_.linfo, c.linfo);
    EXPECT_EQ(counts_.lnext, c.lnext);
    EXPECT_EQ(counts_.dname, c.dname);
    EXPECT_EQ(counts_.open, 0) << "names alone never open a member";
  }
}

// An interrupted statement ends the search for a qualifying row with 2
// instead of walking on.
TEST_F(Dict, AnInterruptEndsTheSearch) {
  ASSERT_NO_FATAL_FAILURE(ThreeLibraries());
  counts_.interrupt = true;
  int64_t n = -1;
  EXPECT_EQ(Rows(RunSelect("select memname from dictionary.members where memname = 'NONE';", 0, &n)), "");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(counts_.dname, 1);
}

// TABLES, COLUMNS and INDEXES open only the members whose names pass the
// WHERE's name conditions, never a library without members, and pass over
// a member the user may not open; facts come from the open member.
TEST_F(Dict, MemberFactsComeOnlyFromMembersTheUserMayOpen) {
  ASSERT_NO_FATAL_FAILURE(ThreeLibraries());
  struct Case {
    const char* query;
    int opens;
    const char* names;
  };
  const Case cases[] = {
      {"select libname, memname, nobs from dictionary.tables where libname in ('A', 'EMPTY');", 2,
       "A.ITEMS A.PLAIN "},
      {"select libname, memname, nobs from dictionary.tables where memname like 'IT%' and libname = 'B';", 1,
       "B.ITEMS "},
      {"select libname, memname, name from dictionary.columns where libname in ('C', 'EMPTY');", 2,
       "C.ITEMS C.ITEMS C.ITEMS C.PLAIN C.PLAIN C.PLAIN "},
      {"select libname, memname, indxname from dictionary.indexes where libname = 'A';", 1, "A.ITEMS A.ITEMS "},
      {"select libname, memname from dictionary.tables where libname = 'EMPTY';", 0, ""},
      {"select libname, memname from dictionary.indexes where libname = 'B';", 1, "B.ITEMS B.ITEMS "},
      {"select libname, memname from dictionary.columns where libname = 'C' and memname = 'PLAIN';", 1,
       "C.PLAIN C.PLAIN C.PLAIN "},
      {"select libname, memname from dictionary.tables where nobs > 3 and libname = 'A';", 2, "A.ITEMS "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    counts_ = Counts{};
    int64_t n = -1;
    const std::string out = RunSelect(c.query, 0, &n);
    EXPECT_EQ(Names(out), c.names) << out;
    EXPECT_EQ(counts_.open, c.opens);
  }
  // PLAIN refused: not listed; ITEMS with a negative row count and the
  // read and alter protections.
  counts_ = Counts{};
  counts_.refuse = "PLAIN";
  counts_.doctor = "ITEMS";
  int64_t n = -1;
  const std::string out =
      Rows(RunSelect("select memname, nobs, protect, indxtype from dictionary.tables where libname = 'A';", 0, &n));
  EXPECT_EQ(n, 1);
  // The row printer shows the missing value "." as a NaN.
  EXPECT_EQ(out,
            "TUPLE:\n  MEMNAME  'ITEMS                           '\n  NOBS  -nan\n  PROTECT  'R-A'\n"
            "  INDXTYPE  'SIMPLE   '\n");
}

// The facts of a table, its columns and its indexes.
TEST_F(Dict, TablesColumnsAndIndexesDescribeTheMembers) {
  std::string rows;
  composite_ = true;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 6, &rows, false, true));
  composite_ = false;
  ASSERT_NO_FATAL_FAILURE(MakeTable("PLAIN", 2, &rows));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  struct Case {
    const char* query;
    const char* want;
  };
  const Case cases[] = {
      {"select memname, nobs, obslen, nvar, indxtype from dictionary.tables;",
       "TUPLE:\n  MEMNAME  'ITEMS                           '\n  NOBS  6\n  OBSLEN  26\n  NVAR  3\n"
       "  INDXTYPE  'BOTH     '\n"
       "TUPLE:\n  MEMNAME  'PLAIN                           '\n  NOBS  2\n  OBSLEN  26\n  NVAR  3\n"
       "  INDXTYPE  '         '\n"},
      {"select name, type, length, npos, varnum from dictionary.columns where memname = 'PLAIN' and varnum > 1;",
       "TUPLE:\n  NAME  'NAME                            '\n  TYPE  'char'\n  LENGTH  10\n  NPOS  8\n  VARNUM  2\n"
       "TUPLE:\n  NAME  'QTY                             '\n  TYPE  'num '\n  LENGTH  8\n  NPOS  18\n  VARNUM  3\n"},
      {"select name, indxname, indxpos, idxusage from dictionary.indexes where indxname = 'IDNQ';",
       "TUPLE:\n  NAME  'ID                              '\n  INDXNAME  'IDNQ                            '\n"
       "  INDXPOS  0\n  IDXUSAGE  'COMPOSITE'\n"
       "TUPLE:\n  NAME  'NAME                            '\n  INDXNAME  'IDNQ                            '\n"
       "  INDXPOS  8\n  IDXUSAGE  'COMPOSITE'\n"
       "TUPLE:\n  NAME  'QTY                             '\n  INDXNAME  'IDNQ                            '\n"
       "  INDXPOS  18\n  IDXUSAGE  'COMPOSITE'\n"},
      {"select name, indxname, idxusage from dictionary.indexes where indxpos is missing;",
       "TUPLE:\n  NAME  'ID                              '\n  INDXNAME  'ID                              '\n"
       "  IDXUSAGE  'SIMPLE   '\n"
       "TUPLE:\n  NAME  'QTY                             '\n  INDXNAME  'QTY                             '\n"
       "  IDXUSAGE  'SIMPLE   '\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    int64_t n = -1;
    EXPECT_EQ(Rows(RunSelect(c.query, 0, &n)), c.want);
  }
}

// VIEWS, a table without a producer, is accepted and gives no rows,
// without walking a library.  (The statement grammar names no other such
// table.)
TEST_F(Dict, ATableWithoutAProducerGivesNoRows) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 2, &rows));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  int64_t n = -1;
  EXPECT_EQ(RunSelect("select * from dictionary.views;", 0, &n), "");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(counts_.lnext + counts_.linfo + counts_.open, 0);
}

// The password table: a user without the special right sees only their
// own entry, a special user every entry in table order; counts of
// 2147483647 show as "none" or "infinite", a zero time as "never"; no
// password is ever in a row.  Without a password table there are no rows.
TEST_F(Dict, PasswordEntriesAsTheUserMaySeeThem) {
  testkit::TempDir pwdir;
  libtest::OptionBlock opts;
  ASSERT_EQ(opts.SetText("PASSPATH", pwdir.path()), 0);
  const PSTOKEN tester = testkit::TestToken("tester", "staff");
  const PSTOKEN boss = testkit::TestToken("boss", "admins", AC_SPECIAL);
  gRunUser = &tester;
  const char* q =
      "select user, auth_lvl, ip_addr, defgrp, othgrps, expire, timeout, mod_date, log_date, allowed, strikes "
      "from dictionary.pwdb;";
  int64_t n = -1;
  EXPECT_EQ(Rows(RunSelect(q, 0, &n)), "");
  EXPECT_EQ(n, 0);

  struct Entry {
    const char* user;
    uint32_t expire, timeout, fails, strikes;
    int64_t stamp;
  };
  const Entry entries[] = {
      {"ALICE", 172800, 2147483647u, 5, 1, 1700000000},
      {"TESTER", 2147483647u, 172800, 2147483647u, 3, 0},
      {"BOSS", 86399, 0, 0, 0, 0},
  };
  std::string buf;
  for (const Entry& e : entries) {
    PASSWD_ENTRY p;
    memset(&p, 0, sizeof p);
    memset(p.groups, ' ', sizeof p.groups);
    memcpy(p.groups, "STAFF   ADMINS  AUDIT", 21);
    memset(p.username, ' ', 8);
    memcpy(p.username, e.user, strlen(e.user));
    memset(p.ip_address, ' ', 16);
    memcpy(p.ip_address, "10.1.2.3", 8);
    memcpy(p.password, "SECRETWORD", 10);
    memcpy(p.old_passwds, "OLDSECRET", 9);
    p.special = 0x23;
    p.expire_secs = e.expire;
    p.timeout_period = e.timeout;
    p.fails = e.fails;
    p.strikes = e.strikes;
    p.timestamp = e.stamp;
    buf.append(reinterpret_cast<const char*>(&p), sizeof p);
  }
  {
    libtest::LibReq r(pwdir.path());
    r.create = 1;
    DA_LIB* lp = nullptr;
    ASSERT_GE(dagtlib(r.get(), &lp), 0);
    opentest::Defs d({{"ENTRY", DA_NSCHAR, (int)sizeof(PASSWD_ENTRY)}});
    DA_OPNSTR o = testkit::DataRequest(AC_PWDTABLE, DA_OMOUTPUT);
    o.semtype = DA_SEMRYXOACL;
    DA_FID* f = nullptr;
    ASSERT_EQ(lp->mt.openfid(lp, &o, &f), 0);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &buf[0], (int32_t)buf.size(), 3));
    ASSERT_EQ(f->head.mt.closefid(f), 0);
    EXPECT_EQ(dafrlib(lp), 0);
  }
  char stamp[64];
  const time_t t = 1700000000;
  ASSERT_NE(ctime_r(&t, stamp), nullptr);
  std::string when(stamp);
  when.back() = ' ';
  when.resize(32, ' ');
  const std::string never = "         never                  ";
  const std::string tail = "  IP_ADDR  '10.1.2.3        '\n  DEFGRP  'STAFF   '\n"
                           "  OTHGRPS  'ADMINS  AUDIT                      '\n";
  const std::string rowTester = "TUPLE:\n  USER  'TESTER  '\n  AUTH_LVL  '3    '\n" + tail +
                                "  EXPIRE  '  none'\n  TIMEOUT  '2       '\n  MOD_DATE  '" + never +
                                "'\n  LOG_DATE  '" + never + "'\n  ALLOWED  '  infinite'\n  STRIKES  '3     '\n";
  const std::string rowAlice = "TUPLE:\n  USER  'ALICE   '\n  AUTH_LVL  '3    '\n" + tail +
                               "  EXPIRE  '2     '\n  TIMEOUT  '  none  '\n  MOD_DATE  '" + when +
                               "'\n  LOG_DATE  '" + never + "'\n  ALLOWED  '5         '\n  STRIKES  '1     '\n";
  const std::string rowBoss = "TUPLE:\n  USER  'BOSS    '\n  AUTH_LVL  '3    '\n" + tail +
                              "  EXPIRE  '0     '\n  TIMEOUT  '0       '\n  MOD_DATE  '" + never + "'\n  LOG_DATE  '" +
                              never + "'\n  ALLOWED  '0         '\n  STRIKES  '0     '\n";
  std::string out = Rows(RunSelect(q, 0, &n));
  EXPECT_EQ(out, rowTester);
  EXPECT_EQ(n, 1);
  gRunUser = &boss;
  out = Rows(RunSelect("select * from dictionary.pwdb;", 0, &n));
  EXPECT_EQ(n, 3);
  EXPECT_EQ(out.find("SECRET"), std::string::npos);
  EXPECT_EQ(Rows(RunSelect(q, 0, &n)), rowAlice + rowTester + rowBoss);
  gRunUser = nullptr;
}

// The access-control records of each library in scope, read through a
// handle of that library: a column resource then a member resource (whose
// NAME is blank), with the default and group rights texts.
TEST_F(Dict, AccessRecordsOfEachLibrary) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 2, &rows));
  testkit::TempDir other;
  const PSTOKEN tester = testkit::TestToken("tester", "staff");
  ASSERT_EQ(qvacinit(), 0);
  auto member = [](const char* name) {
    U_SNAME n;
    memset(&n, ' ', sizeof n);
    n.len = (int16_t)strlen(name);
    memcpy(n.name, name, strlen(name));
    return n;
  };
  auto add = [&](const std::string& dir, int cls, const char* mem, const char* col, uint32_t mask, uint32_t gmask) {
    ACL_HANDLE* h = nullptr;
    ASSERT_EQ(aclinit(&h, dir.c_str(), &tester, 0), 0);
    char id[AC_RESIDLEN + 1];
    const U_SNAME m = member(mem);
    if (col) {
      const U_SNAME c = member(col);
      acmcres(&m, "DATA    ", &c, id);
    } else {
      acmmres(&m, "DATA    ", id);
    }
    EXPECT_EQ(acrsapd(h, &tester, &tester, cls, id, mask, gmask), 0);
    aclterm(h);
  };
  ASSERT_NO_FATAL_FAILURE(add(dir_.path(), AC_RCL_COLUMN, "ITEMS", "QTY", AC_M_SETREAD | AC_M_SETCONTROL,
                              AC_M_SETREAD));
  ASSERT_NO_FATAL_FAILURE(add(dir_.path(), AC_RCL_DATA, "ITEMS", nullptr, AC_M_SETWRITE, AC_M_SETALTER));
  ASSERT_NO_FATAL_FAILURE(add(other.path(), AC_RCL_DATA, "ELSE", nullptr, AC_M_SETREAD, 0));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  ASSERT_EQ(Assign("OTHER   ", other.path(), "user=tester aclgrp=staff trust=yes"), 0);
  gRunUser = &tester;
  int64_t n = -1;
  const std::string out = Rows(RunSelect("select * from dictionary.acls;", 0, &n));
  gRunUser = nullptr;
  qvacterm();
  auto row = [](const char* lib, const char* mem, const char* col, const char* def, const char* grp) {
    std::string r = "TUPLE:\n  LIBNAME  '" + std::string(lib) + std::string(8 - strlen(lib), ' ') + "'\n";
    r += "  MEMNAME  '" + std::string(mem) + std::string(32 - strlen(mem), ' ') + "'\n";
    r += "  MEMTYPE  'DATA    '\n";
    r += "  NAME  '" + std::string(col) + std::string(32 - strlen(col), ' ') + "'\n";
    r += "  OWNER  'TESTER  '\n  GROUP  'STAFF   '\n";
    return r + "  DEFACS  '" + def + "'\n  GRPACS  '" + grp + "'\n";
  };
  const char* readD = "READ    = YES WRITE   = NO  MODIFY  = NO  CONTROL = NO  ";
  const std::string want =
      row("OTHER", "ELSE", "", readD, "READ    = NO WRITE   = NO MODIFY  = NO CONTROL = NO     ") +
      row("MYLIB", "ITEMS", "QTY", "READ    = YES WRITE   = NO  MODIFY  = NO  CONTROL = YES ",
          "READ    = YESWRITE   = NO MODIFY  = NO CONTROL = NO     ") +
      row("MYLIB", "ITEMS", "", "READ    = NO  WRITE   = YES MODIFY  = NO  CONTROL = NO  ",
          "READ    = NO WRITE   = NO MODIFY  = YESCONTROL = NO     ");
  EXPECT_EQ(out, want);
  EXPECT_EQ(n, 3);
}

// Format texts: a width of 0 gives the name and a point, a width and
// decimals their digits; cut to the column.
TEST(DictFormat, TextsOfNamesWidthsAndDecimals) {
  struct Case {
    const char* name;
    int w, d, len;
    const char* want;
  };
  const Case cases[] = {
      {"DATE", 0, 0, 16, "DATE.           "}, {"DATE", 9, 0, 16, "DATE9.          "},
      {"COMMA", 12, 2, 16, "COMMA12.2       "}, {"", 0, 0, 16, "                "},
      {"", 8, 0, 16, "8.              "},       {"COMMA", 12, 2, 6, "COMMA1"},
      {"DOLLARXXXXXXXXXXXXXXXXXXXXXXXXXX", 32767, 32767, 16, "DOLLARXXXXXXXXXX"},
  };
  for (const Case& c : cases) {
    char name[32];
    memset(name, ' ', sizeof name);
    memcpy(name, c.name, strlen(c.name));
    char out[17] = {};
    sqxsobfmt(name, c.w, c.d, out, c.len);
    EXPECT_EQ(std::string(out, (size_t)c.len), c.want) << c.name << " " << c.w << "." << c.d;
  }
}

}  // namespace ryxoeng_test

#include "../../ssql/src/plan/sqlplnint.h"

namespace ryxoeng_test {

// Symbolic literals of WHERE clauses, resolved for the statement's user
// (TESTER of group STAFF, without the special right).
class Symb : public Eng {
 protected:
  void SetUp() override {
    Eng::SetUp();
    ASSERT_EQ(AssignTester("MYLIB   "), 0);
    xhdeflib("MYLIB   ");
    gcb_ = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
    memcpy(gcb_->yow.tag, "SQLGCB", 6);
    ASSERT_EQ(sqlinit(gcb_), 0);
    ASSERT_EQ(sqlsti(gcb_), 0);
    user_ = testkit::TestToken("tester", "staff");
    gcb_->sqluser = &user_;
  }
  void TearDown() override {
    sqlstt(gcb_);
    sqlterm(gcb_);
    free(gcb_);
    Eng::TearDown();
  }
  SQLOP* Lit(const std::string& text) {
    SQLOP* t = sqlaloc(gcb_, SQL_LITC);
    if (text.size() < sizeof t->u.cleaf.string) {
      memcpy(t->u.cleaf.string, text.data(), text.size());
      t->u.cleaf.c = t->u.cleaf.string;
    } else {
      t->u.cleaf.c = static_cast<char*>(sqlmem(gcb_, (int64_t)text.size(), 0));
      memcpy(t->u.cleaf.c, text.data(), text.size());
    }
    t->u.cleaf.leng = (int32_t)text.size();
    return t;
  }
  SQLOP* Node(int code, std::initializer_list<SQLOP*> kids) {
    SQLOP* t = sqlaloc(gcb_, code);
    for (SQLOP* k : kids) sqlset(gcb_, t, -1, k);
    return t;
  }
  static std::string Text(const SQLOP* t) { return std::string(t->u.cleaf.c, (size_t)t->u.cleaf.leng); }
  static std::string List(const SQLOP* set) {
    std::string out;
    for (int32_t i = 0; i < set->u.node.narg; ++i) out += Text(sqwget(set, i)) + " ";
    return out;
  }
  SQL_GCB* gcb_ = nullptr;
  PSTOKEN user_;
};

// A comparison's literal takes the user's value and its length; the
// comparison is marked and otherwise unchanged.
TEST_F(Symb, ALiteralTakesTheUsersValue) {
  struct Case {
    const char* literal;
    const char* want;
  };
  const Case cases[] = {{"@RYXOUSR", "TESTER"}, {"@RYXOGRP", "STAFF"}, {"@RYXOSPEC", "FALSE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    SQLOP* lit = Lit(c.literal);
    SQLOP* col = Lit("x");
    SQLOP* cmp = Node(SQL_CEQ, {col, lit});
    ASSERT_EQ(resolve_symobs(gcb_, nullptr, cmp), 0);
    EXPECT_EQ(Text(lit), c.want);
    EXPECT_EQ(lit->u.cleaf.leng, (int32_t)strlen(c.want));
    EXPECT_EQ(std::string(lit->u.cleaf.string + strlen(c.want), 48 - strlen(c.want)), std::string(48 - strlen(c.want), '\0'));
    EXPECT_EQ(cmp->nodeflags & 1, 1);
    EXPECT_EQ(Text(col), "x");
    EXPECT_EQ(sqwget(cmp, 1), lit);
  }
}

// An IN list stays in ascending order after the substitution, also past
// the first block of children.
TEST_F(Symb, AnInListStaysSorted) {
  SQLOP* set = Node(SQL_SET, {Lit("@RYXOUSR"), Lit("B"), Lit("ZZ")});
  ASSERT_EQ(resolve_symobs(gcb_, nullptr, Node(SQL_IN, {Lit("k"), set})), 0);
  EXPECT_EQ(List(set), "B TESTER ZZ ");
  SQLOP* big = Node(SQL_SET, {});
  std::string want;
  for (char ch = 'A'; ch <= 'Z'; ++ch) {
    sqlset(gcb_, big, -1, Lit(std::string(1, ch)));
    want += std::string(1, ch) + (ch == 'T' ? " TESTER " : " ");
  }
  sqlset(gcb_, big, 1, Lit("@RYXOUSR"));  // between A and B: replaces B
  want.replace(want.find("B "), 2, "");
  ASSERT_EQ(resolve_symobs(gcb_, nullptr, Node(SQL_NIN, {Lit("k"), big})), 0);
  EXPECT_EQ(List(big), want);
}

// Literals that are not symbolic, an unknown name (a warning that shows
// the literal), and the places a substitution is refused.
TEST_F(Symb, WhatIsNotSubstitutedAndWhereItIsRefused) {
  const std::string long48 = "@RYXOUSR" + std::string(40, ' ');
  for (const std::string& text : {std::string("@"), std::string("@R"), long48, std::string("RYXOUSR")}) {
    SCOPED_TRACE(text);
    HookLines hook;
    SQLOP* lit = Lit(text);
    SQLOP* cmp = Node(SQL_CEQ, {Lit("x"), lit});
    ASSERT_EQ(resolve_symobs(gcb_, nullptr, cmp), 0);
    EXPECT_EQ(Text(lit), text);
    EXPECT_EQ(cmp->nodeflags, 0);
    EXPECT_TRUE(hook.Texts().empty());
  }
  {
    HookLines hook;
    SQLOP* lit = Lit("@NOSUCH");
    ASSERT_EQ(resolve_symobs(gcb_, nullptr, Node(SQL_CEQ, {Lit("x"), lit})), 0);
    EXPECT_EQ(Text(lit), "@NOSUCH");
    ASSERT_EQ(hook.Texts().size(), 1u);
    EXPECT_EQ(hook.Texts()[0], "RYXO_WARNING: Cannot resolve @NOSUCH to WHERE clause symbolic substitution.");
  }
  {
    // No user token at all: a known name cannot be resolved.
    HookLines hook;
    gcb_->sqluser = nullptr;
    EXPECT_EQ(resolve_symobs(gcb_, nullptr, Node(SQL_CEQ, {Lit("x"), Lit("@RYXOUSR")})), -3);
    gcb_->sqluser = &user_;
    ASSERT_EQ(hook.Texts().size(), 1u);
    EXPECT_EQ(hook.Texts()[0], "RYXO_ERROR: Failure resolving WHERE clause symbolic substitution.");
  }
  struct Refused {
    SQLOP* tree;
    const char* msg;
  };
  SQLOP* num = sqlaloc(gcb_, SQL_LITN);
  const Refused refused[] = {
      {Node(SQL_CEQ, {Lit("x"), Node(SQL_FLST, {Lit("@RYXOUSR")})}), "Symbolic Substition statement not supported"},
      {Node(SQL_IN, {Lit("x"), Node(SQL_SET, {Lit("@RYXOUSR"), num})}), "Symbolic Substition WHERE not supported"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.msg);
    HookLines hook;
    EXPECT_EQ(resolve_symobs(gcb_, nullptr, r.tree), -3);
    ASSERT_EQ(hook.Texts().size(), 1u);
    EXPECT_NE(hook.Texts()[0].find(r.msg), std::string::npos) << hook.Texts()[0];
  }
}

// ------------------------------------------------------------ joins

// The tuples of a run, each one text of its lines, sorted; a missing
// number reads ".".
std::vector<std::string> PrintedTuples(const std::string& printed) {
  std::vector<std::string> out;
  std::istringstream in(printed);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("TUPLE:", 0) == 0) {
      out.emplace_back();
      continue;
    }
    for (const char* nan : {"-nan", "nan"})
      if (l.size() >= strlen(nan) && l.compare(l.size() - strlen(nan), strlen(nan), nan) == 0)
        l = l.substr(0, l.size() - strlen(nan)) + ".";
    if (!out.empty()) out.back() += l + "\n";
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The same rows from SQLite, printed as the select step prints them:
// `cols` the printed names, `chars` the widths of character columns (0
// for numbers); NULL is a missing value.
std::vector<std::string> OracleTuples(testkit::SqlOracle& db, const std::string& sql,
                                      const std::vector<std::string>& cols, const std::vector<int>& chars) {
  std::vector<std::string> out;
  db.Each(sql, {}, [&](sqlite3_stmt* st) {
    std::string t;
    for (size_t i = 0; i < cols.size(); ++i) {
      t += "  " + cols[i] + "  ";
      const bool null = sqlite3_column_type(st, (int)i) == SQLITE_NULL;
      if (null && chars[i] == 0) {
        t += ".";
      } else if (chars[i] > 0) {
        // A missing character value is blanks.
        std::string v = null ? "" : reinterpret_cast<const char*>(sqlite3_column_text(st, (int)i));
        v.resize((size_t)chars[i], ' ');
        t += "'" + v + "'";
      } else {
        char num[64];
        snprintf(num, sizeof num, "%g", sqlite3_column_double(st, (int)i));
        t += num;
      }
      t += "\n";
    }
    out.push_back(t);
  });
  std::sort(out.begin(), out.end());
  return out;
}

// Joins of two and three tables run from their text to their rows by the
// nested loop (MAGIC 101), by the merge join (MAGIC 102), by the hash join
// where it may be had (MAGIC 103) and by the planner's own choice, and
// every one gives SQLite's rows: equalities on
// character and numeric columns, duplicate keys on both sides, a repeated
// column pair, a residual condition, no equality at all, and a one-sided
// outer join with unmatched rows.
TEST_F(Eng, JoinsOfTwoAndThreeTablesGiveTheSameRowsByEveryMethod) {
  std::string r1, r2, r3;
  ASSERT_NO_FATAL_FAILURE(MakeTable("T1", 6, &r1));
  ASSERT_NO_FATAL_FAILURE(MakeTable("T2", 8, &r2, true));
  ASSERT_NO_FATAL_FAILURE(MakeTable("T3", 5, &r3, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  testkit::SqlOracle db;
  for (const auto& [name, rows, pairs] :
       std::vector<std::tuple<std::string, int, bool>>{{"t1", 6, false}, {"t2", 8, true}, {"t3", 5, true}}) {
    db.Exec("create table " + name + " (id real, name text, qty real);");
    for (int i = 1; i <= rows; ++i)
      db.Exec("insert into " + name + " values (" + std::to_string(i) + ", 'N" +
              std::to_string(pairs ? (i + 1) / 2 : i) + "', " + std::to_string(i * 1.5) + ");");
  }
  struct Case {
    const char* ours;
    const char* theirs;
    std::vector<std::string> cols;
    std::vector<int> chars;
  } cases[] = {
      {"select a.id, b.id from mylib.t1 a, mylib.t2 b where a.name = b.name;",
       "select a.id, b.id from t1 a, t2 b where a.name = b.name", {"ID", "ID"}, {0, 0}},
      {"select a.id, b.qty from mylib.t1 a, mylib.t2 b where a.id = b.id and a.qty < 7;",
       "select a.id, b.qty from t1 a, t2 b where a.id = b.id and a.qty < 7", {"ID", "QTY"}, {0, 0}},
      {"select a.name, b.id from mylib.t2 a, mylib.t3 b where a.name = b.name and a.id = b.id and a.qty = b.qty;",
       "select a.name, b.id from t2 a, t3 b where a.name = b.name and a.id = b.id and a.qty = b.qty",
       {"NAME", "ID"}, {10, 0}},
      {"select a.id, b.id from mylib.t2 a, mylib.t3 b where a.name = b.name and a.id > b.id;",
       "select a.id, b.id from t2 a, t3 b where a.name = b.name and a.id > b.id", {"ID", "ID"}, {0, 0}},
      {"select a.id, b.id, c.qty from mylib.t1 a, mylib.t2 b, mylib.t3 c where a.name = b.name and b.id = c.id;",
       "select a.id, b.id, c.qty from t1 a, t2 b, t3 c where a.name = b.name and b.id = c.id",
       {"ID", "ID", "QTY"}, {0, 0, 0}},
      {"select a.id, b.id from mylib.t1 a, mylib.t3 b where a.id < b.id;",
       "select a.id, b.id from t1 a, t3 b where a.id < b.id", {"ID", "ID"}, {0, 0}},
      {"select a.id, b.id from mylib.t2 a left join mylib.t1 b on a.id = b.id;",
       "select a.id, b.id from t2 a left join t1 b on a.id = b.id", {"ID", "ID"}, {0, 0}},
      {"select a.id, b.name from mylib.t1 a left join mylib.t3 b on a.name = b.name;",
       "select a.id, b.name from t1 a left join t3 b on a.name = b.name", {"ID", "NAME"}, {0, 10}},
  };
  int hashed = 0;  // plans with a hash join under MAGIC 103
  for (int64_t magic : {0, 101, 102, 103}) {
    SCOPED_TRACE(magic);
    gRunMagic = magic;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.ours);
      int64_t n = -1;
      std::string steps;
      const std::vector<std::string> want = OracleTuples(db, c.theirs, c.cols, c.chars);
      const std::vector<std::string> got = PrintedTuples(RunSelect(c.ours, 0, &n, &steps));
      EXPECT_EQ(got, want);
      EXPECT_EQ(n, (int64_t)want.size());
      if (magic == 103 && steps.find("sqxjhsh") != std::string::npos) ++hashed;
    }
  }
  gRunMagic = 0;
  EXPECT_GE(hashed, 3) << "the equijoins ran as hash joins under MAGIC 103";
}

// Joins of three to five sources with random equalities between them
// (a connected chain, sometimes one more equality and a residual
// comparison) give SQLite's rows by the nested loop and by the merge
// join, whatever order the planner joins them in.
TEST_F(Eng, RandomJoinsOfSeveralTablesGiveTheSameRowsByEveryMethod) {
  struct Table {
    const char* name;
    int rows;
    bool pairs;
  } tables[] = {{"t1", 6, false}, {"t2", 8, true}, {"t3", 5, true}, {"t4", 7, false}, {"t5", 4, true}};
  testkit::SqlOracle db;
  for (const Table& t : tables) {
    std::string rows;
    std::string upper = t.name;
    for (char& ch : upper) ch = (char)toupper((unsigned char)ch);
    ASSERT_NO_FATAL_FAILURE(MakeTable(upper.c_str(), t.rows, &rows, t.pairs));
    db.Exec(std::string("create table ") + t.name + " (id real, name text, qty real);");
    for (int i = 1; i <= t.rows; ++i)
      db.Exec(std::string("insert into ") + t.name + " values (" + std::to_string(i) + ", 'N" +
              std::to_string(t.pairs ? (i + 1) / 2 : i) + "', " + std::to_string(i * 1.5) + ");");
  }
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  const char* cols[] = {"id", "name", "qty"};
  size_t rows_seen = 0, empty = 0;
  uint32_t seed = 20261215;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int q = 0; q < 12; ++q) {
    const int k = 3 + (int)next(3);
    std::vector<int> pick = {0, 1, 2, 3, 4};
    for (int i = 4; i > 0; --i) std::swap(pick[(size_t)i], pick[next((uint32_t)i + 1)]);
    std::string from, theirs_from, where, select;
    std::vector<std::string> names;
    for (int i = 0; i < k; ++i) {
      const std::string alias = "s" + std::to_string(i);
      from += std::string(i ? ", " : "") + "mylib." + tables[pick[(size_t)i]].name + " " + alias;
      theirs_from += std::string(i ? ", " : "") + tables[pick[(size_t)i]].name + " " + alias;
      select += std::string(i ? ", " : "") + alias + ".id";
      names.push_back("ID");
      if (i > 0) {
        const int other = (int)next((uint32_t)i);
        const char* c = cols[next(3)];
        where += std::string(i > 1 ? " and " : "") + "s" + std::to_string(other) + "." + c + " = " + alias + "." + c;
      }
    }
    if (next(2)) where += " and s0.qty = s" + std::to_string(k - 1) + ".qty";
    if (next(2)) where += " and s0.id < s1.id";
    const std::string ours = "select " + select + " from " + from + " where " + where + ";";
    const std::string theirs = "select " + select + " from " + theirs_from + " where " + where;
    SCOPED_TRACE(ours);
    const std::vector<std::string> want = OracleTuples(db, theirs, names, std::vector<int>(names.size(), 0));
    rows_seen += want.size();
    empty += want.empty();
    for (int64_t magic : {0, 101, 102, 103}) {
      SCOPED_TRACE(magic);
      gRunMagic = magic;
      int64_t n = -1;
      EXPECT_EQ(PrintedTuples(RunSelect(ours.c_str(), 0, &n)), want);
      EXPECT_EQ(n, (int64_t)want.size());
    }
  }
  gRunMagic = 0;
  EXPECT_GT(rows_seen, 12u);
  EXPECT_LT(empty, 6u) << "most joins have rows";
}

// ------------------------------------------------------------ scans positioned by key

// A table scan step built by hand over MYLIB.<mem> of MakeTable (columns
// ID, NAME and QTY in the step's buffer at 0, 8 and 24), run action by
// action as a join or a subquery would run it.
struct HandScan {
  explicit HandScan(const char* mem) {
    gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
    memcpy(gcb->yow.tag, "SQLGCB", 6);
    EXPECT_EQ(sqlinit(gcb), 0);
    EXPECT_EQ(sqlsti(gcb), 0);
    gcb->opt.restriction.inobs = -1;
    memcpy(ds.lib, "MYLIB   ", 8);
    memcpy(ds.mem, mem, strlen(mem));
    ds.memlen = (int16_t)strlen(mem);
    ds.lrecl = 26;
    ds.type = 1;
    XOPNSTR o;
    memset(&o, 0, sizeof o);
    o.name = xdskit::Name("MYLIB", mem, "DATA");
    o.opnmode = XO_INPUT;
    XO_FID* f = nullptr;
    EXPECT_EQ(xoopen(&f, &o), 0);
    ds.fid = f;
    const char* names[3] = {"ID", "NAME", "QTY"};
    const int64_t offs[3] = {0, 8, 24};
    for (int i = 0; i < 3; ++i) {
      sym[i].namelen = (int16_t)strlen(names[i]);
      memcpy(sym[i].name, names[i], strlen(names[i]));
      sym[i].symtype = SQL_SYM_VAR;
      sym[i].var = i + 1;
      sym[i].type = i == 1 ? 2 : 1;
      sym[i].leng = i == 1 ? 10 : 8;
      sym[i].u.var.ds = &ds;
      xsym[i].sym = &sym[i];
      xsym[i].l = SQLOC{offs[i], 0, sym[i].leng, sym[i].type};
      xsym[i].buf_off = offs[i];
    }
  }
  ~HandScan() {
    if (ds.fid) xoclose(static_cast<XO_FID*>(ds.fid), 0);
    sqlstt(gcb);
    sqlterm(gcb);
    free(gcb);
  }
  XO_FID* Fid() const { return static_cast<XO_FID*>(ds.fid); }
  // Column k (1-based) as a resolved WHERE carries it.
  SQLOP* Col(int k) {
    SQLOP* n = sqlaloc(gcb, SQL_NAME);
    const SQLSYM& y = sym[k - 1];
    memcpy(n->u.vleaf.name, y.name, (size_t)y.namelen);
    n->u.vleaf.namelen = y.namelen;
    n->u.vleaf.nvar0 = k;
    n->u.vleaf.offset = k == 1 ? 0 : k == 2 ? 8 : 18;
    n->u.vleaf.leng = y.leng;
    n->type = (int16_t)(k == 2 ? 10 : -8);
    return n;
  }
  SQLOP* Num(double v) {
    SQLOP* n = sqlaloc(gcb, SQL_LITN);
    n->u.nleaf.nbr = v;
    n->type = -8;
    return n;
  }
  SQLOP* Op(int code, SQLOP* a, SQLOP* b) {
    SQLOP* n = sqlaloc(gcb, code);
    sqlset(gcb, n, -1, a);
    sqlset(gcb, n, -1, b);
    return n;
  }
  // The SRC node and its step; `corr` its correlated predicate.
  void Build(SQLOP* where, SQLOP* corr = nullptr) {
    op = sqlaloc(gcb, SQL_SRC);
    SQLOP* o = sqlaloc(gcb, SQL_OBJ);
    for (SQLSYM& y : sym) {
      SQLOP* l = sqlaloc(gcb, SQL_SYM);
      l->u.symleaf.sym = &y;
      sqlset(gcb, o, -1, l);
    }
    SQLOP* tab = sqlaloc(gcb, SQL_TABL);
    tab->u.tleaf.ds = &ds;
    sqlset(gcb, op, 0, o);
    sqlset(gcb, op, 1, tab);
    if (where) sqlset(gcb, op, 2, where);
    if (corr) sqlset(gcb, op, 3, corr);
    u = sqxfstep(gcb, op);
    u->xsym = xsym;
    u->xsymn = 3;
    u->buf = buf;
    u->bufleng = sizeof buf;
  }
  // An enclosing correlated subquery whose parameter 1 is `outer`.
  void Correlated() {
    memset(&param, 0, sizeof param);
    param.l = SQLOC{0, 7, 8, 1};
    SQLOP* subnode = sqlaloc(gcb, SQL_SUBC);
    sqlset(gcb, subnode, -1, sqlaloc(gcb, SQL_OBJ));
    sqlset(gcb, subnode, -1, sqlaloc(gcb, SQL_OBJ));
    SQSTEP* subq = sqxfstep(gcb, subnode);
    subq->xsub = &param;
    subq->xsubn = 1;
    subq->source[7] = reinterpret_cast<char*>(&outer);
    u->subq = subq;
  }
  int32_t Act(int32_t action, int32_t lastrc = 0) { return sqxsrc(action, op, lastrc); }
  // The IDs of the rows up to the end (at most 50).
  std::vector<double> Ids() {
    std::vector<double> v;
    for (int i = 0; i < 50 && Act(SQX_GETREC) == 0; ++i) {
      double d;
      memcpy(&d, buf, 8);
      v.push_back(d);
    }
    return v;
  }
  SRC* Src() { return static_cast<SRC*>(u->stephook); }
  XIKEYSTR* IndexNamed(const char* name) {
    XIKEYSTR* list = nullptr;
    EXPECT_EQ(xikobtn(Fid(), &list), 0);
    for (XIKEYSTR* k = list; k; k = k->next)
      if (std::string(k->kname, (size_t)k->knamel) == name) return k;
    return nullptr;
  }

  SQL_GCB* gcb = nullptr;
  SQLDS ds{};
  SQLSYM sym[3]{};
  SQXSYM xsym[3]{};
  SQXSYM param{};
  double outer = 0;
  char buf[32]{};
  SQLOP* op = nullptr;
  SQSTEP* u = nullptr;
};

// A correlated equality on ID, a column that starts the one-part index ID
// and the three-part index IDNQ, positions every rescan through ID; the
// rows read are tested against the scan's WHERE (QTY > 5) in the step.
// Under NOXSRCOPT no index is taken and the engine gets the WHERE with
// the parameter's value at every rescan: the same rows.
TEST_F(Eng, ACorrelatedEqualityReadsThroughTheNarrowestIndex) {
  composite_ = true;
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("T", 20, &rows, false, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  for (uint64_t opt : {uint64_t{0}, uint64_t{0x10000}}) {
    SCOPED_TRACE(opt);
    HandScan h("T");
    h.gcb->opt.opt = opt;
    SQLOP* p = sqlaloc(h.gcb, SQL_SUBP);
    p->u.subparm = 1;
    h.Build(h.Op(SQL_CGT, h.Col(3), h.Num(5)), h.Op(SQL_CEQ, h.Col(1), p));
    h.Correlated();
    h.outer = 3;
    ASSERT_EQ(h.Act(SQX_INIT), 0);
    ASSERT_EQ(h.Act(SQX_OPEN), 0);
    const XIKEYSTR* k = h.Src()->corr.best_index;
    if (opt) {
      EXPECT_EQ(k, nullptr);
    } else {
      ASSERT_NE(k, nullptr);
      EXPECT_EQ(std::string(k->kname, (size_t)k->knamel), "ID");
      EXPECT_EQ(k->keyparts, 1);
    }
    const std::pair<double, std::vector<double>> runs[] = {{3, {}}, {7, {7}}, {25, {}}, {4, {4}}, {7, {7}}};
    bool first = true;
    for (const auto& [value, want] : runs) {
      SCOPED_TRACE(value);
      h.outer = value;
      if (!first) {
        ASSERT_EQ(h.Act(SQX_REOPN), 0);
      }
      first = false;
      EXPECT_EQ(h.Ids(), want);
    }
    EXPECT_EQ(h.Act(SQX_CLOSE), 0);
  }
}

// A correlated AND (ID = parameter and QTY > parameter and NAME <> 'N7')
// positions every rescan through the index ID with its equality and
// tests the whole AND, with each outer row's value, on the rows read,
// beside the scan's WHERE (QTY > 5).  Under NOXSRCOPT the engine gets it
// all at every rescan: the same rows.
TEST_F(Eng, ACorrelatedAndReadsThroughTheIndexOfItsEquality) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("T", 20, &rows, false, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  for (uint64_t opt : {uint64_t{0}, uint64_t{0x10000}}) {
    SCOPED_TRACE(opt);
    HandScan h("T");
    h.gcb->opt.opt = opt;
    SQLOP* p[2];
    for (SQLOP*& q : p) {
      q = sqlaloc(h.gcb, SQL_SUBP);
      q->u.subparm = 1;
    }
    SQLOP* name = sqlaloc(h.gcb, SQL_LITC);
    memcpy(name->u.cleaf.string, "N7", 2);
    name->u.cleaf.c = name->u.cleaf.string;
    name->u.cleaf.leng = 2;
    name->type = 2;
    SQLOP* corr = h.Op(SQL_LAND, h.Op(SQL_CGT, h.Col(3), p[0]), h.Op(SQL_CEQ, h.Col(1), p[1]));
    sqlset(h.gcb, corr, -1, h.Op(SQL_CNE, h.Col(2), name));
    h.Build(h.Op(SQL_CGT, h.Col(3), h.Num(5)), corr);
    h.Correlated();
    h.outer = 4;
    ASSERT_EQ(h.Act(SQX_INIT), 0);
    ASSERT_EQ(h.Act(SQX_OPEN), 0);
    const XIKEYSTR* k = h.Src()->corr.best_index;
    if (opt) {
      EXPECT_EQ(k, nullptr);
    } else {
      ASSERT_NE(k, nullptr);
      EXPECT_EQ(std::string(k->kname, (size_t)k->knamel), "ID");
    }
    // 3: QTY 4.5 fails the scan's WHERE; 7: NAME is N7; 25: no such ID.
    const std::pair<double, std::vector<double>> runs[] = {{4, {4}}, {3, {}}, {7, {}}, {25, {}}, {8, {8}}, {4, {4}}};
    bool first = true;
    for (const auto& [value, want] : runs) {
      SCOPED_TRACE(value);
      h.outer = value;
      if (!first) {
        ASSERT_EQ(h.Act(SQX_REOPN), 0);
      }
      first = false;
      EXPECT_EQ(h.Ids(), want);
    }
    EXPECT_EQ(h.Act(SQX_CLOSE), 0);
    EXPECT_EQ(h.Act(SQX_TERM), 0);
  }
}

// The index join's inner scan: index open (27) readies keyed reads through
// the plan, and each index point (28) positions on the key built from the
// outer row; the rows read pass the scan's WHERE in the step.  With the
// WHERE the literal 0 both answer 1.  The outer-row tests: a character
// value longer than the inner column records its tail, a numeric one in a
// nomiss join its missing check.
TEST_F(Eng, IndexOpenAndPointReadTheRowsOfEachOuterKey) {
  composite_ = true;
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("T", 20, &rows, false, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  struct Outer {
    double id;
    char name[12];
    double qty;
  };
  for (bool falsewhere : {false, true}) {
    SCOPED_TRACE(falsewhere);
    HandScan h("T");
    h.Build(falsewhere ? h.Num(0) : h.Op(SQL_CGT, h.Col(3), h.Num(5)));
    XIKEYSTR* key = h.IndexNamed("ID");
    ASSERT_NE(key, nullptr);
    SQLSYMLF inner{};
    inner.d = SQLOC{0, 2, 8, 1};
    SQLSYMLF* inners[1] = {&inner};
    SQXJCC jcc{};
    jcc.inner_cd = inners;
    jcc.cnt = jcc.vel_cnt = 1;
    Outer o{};
    char* vaddr[1] = {reinterpret_cast<char*>(&o.id)};
    int32_t vleng[1] = {8}, vtype[1] = {1};
    PERM perm[1] = {{0}};
    char kval[8];
    SQXLKUP lk{};
    lk.pfo = h.Fid();
    lk.keyptr = key;
    lk.keyparts = 1;
    lk.kvalptr = lk.kmaxptr = kval;
    lk.perm = perm;
    lk.ds = &h.ds;
    lk.jcc = &jcc;
    lk.outer_vaddr = vaddr;
    lk.outer_vleng = vleng;
    lk.outer_vtype = vtype;
    void* shr[2] = {&lk, nullptr};
    h.u->step_shr = shr;
    ASSERT_EQ(h.Act(SQX_INIT), 0);
    ASSERT_EQ(h.Act(SQX_OPEN), 0);
    ASSERT_EQ(h.Act(SQX_IOPEN), falsewhere ? SQX_RC_EOF : 0);
    ASSERT_NE(lk.p_yvk, nullptr);
    EXPECT_NE(lk.p_xv, nullptr);
    EXPECT_EQ(lk.spec, nullptr);
    const std::pair<double, std::vector<double>> keys[] = {{2, {}}, {9, {9}}, {30, {}}, {4, {4}}, {9, {9}}};
    for (const auto& [value, want] : keys) {
      SCOPED_TRACE(value);
      o.id = value;
      ASSERT_EQ(xvkput(lk.p_yvk, nullptr, lk.kvalptr), 0);
      if (falsewhere) {
        EXPECT_EQ(h.Act(SQX_IPOINT), SQX_RC_EOF);
        continue;
      }
      ASSERT_EQ(h.Act(SQX_IPOINT), 0);
      EXPECT_EQ(h.Ids(), want);
    }
    EXPECT_EQ(h.Act(SQX_CLOSE), 0);
  }
  {
    // Every key part of IDNQ: ID and QTY numeric in a nomiss join, NAME
    // 12 characters outside against 10 inside.
    HandScan h("T");
    h.Build(nullptr);
    XIKEYSTR* key = h.IndexNamed("IDNQ");
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->keyparts, 3);
    SQLSYMLF in_id{}, in_name{}, in_qty{};
    in_id.d = SQLOC{0, 2, 8, 1};
    in_name.d = SQLOC{8, 2, 10, 2};
    in_qty.d = SQLOC{24, 2, 8, 1};
    SQLSYMLF* inners[3] = {&in_id, &in_name, &in_qty};
    SQXJCC jcc{};
    jcc.inner_cd = inners;
    jcc.cnt = jcc.vel_cnt = 3;
    Outer o{};
    char* vaddr[3] = {reinterpret_cast<char*>(&o.id), o.name, reinterpret_cast<char*>(&o.qty)};
    int32_t vleng[3] = {8, 12, 8}, vtype[3] = {1, 2, 1};
    PERM perm[3] = {{0}, {1}, {2}};
    std::vector<char> kval((size_t)key->keylen);
    SQXLKUP lk{};
    lk.pfo = h.Fid();
    lk.keyptr = key;
    lk.keyparts = 3;
    lk.kvalptr = lk.kmaxptr = kval.data();
    lk.perm = perm;
    lk.ds = &h.ds;
    lk.jcc = &jcc;
    lk.ansimiss = 1;
    lk.outer_vaddr = vaddr;
    lk.outer_vleng = vleng;
    lk.outer_vtype = vtype;
    void* shr[2] = {&lk, nullptr};
    h.u->step_shr = shr;
    ASSERT_EQ(h.Act(SQX_INIT), 0);
    ASSERT_EQ(h.Act(SQX_OPEN), 0);
    ASSERT_EQ(h.Act(SQX_IOPEN), 0);
    ASSERT_NE(lk.spec, nullptr);
    EXPECT_EQ(lk.spec[0].pos, vaddr[0]);
    EXPECT_EQ(lk.spec[0].len, -8);
    EXPECT_EQ(lk.spec[1].pos, o.name + 10);
    EXPECT_EQ(lk.spec[1].len, 2);
    EXPECT_EQ(lk.spec[2].pos, vaddr[2]);
    EXPECT_EQ(lk.spec[2].len, -8);
    EXPECT_EQ(lk.spec[3].len, 0);
    o.id = 6;
    memcpy(o.name, "N6          ", 12);
    o.qty = 9;
    ASSERT_EQ(xvkput(lk.p_yvk, nullptr, lk.kvalptr), 0);
    ASSERT_EQ(h.Act(SQX_IPOINT), 0);
    EXPECT_EQ(h.Ids(), std::vector<double>{6});
    EXPECT_EQ(h.Act(SQX_CLOSE), 0);
  }
}

// The WHERE cache on the server's engine: a private file of the worker
// (mode 0600) while the scan is open, gone when it closes; every reopn
// delivers the rows the WHERE selects.
TEST_F(Eng, TheWhereCacheIsAPrivateFileGoneAtClose) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("T", 20, &rows));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  auto cache_fd = [](struct stat* st) {
    const std::string mark = "/ryxo_";
    for (int fd = 0; fd < 1024; ++fd) {
      std::string proc = "/proc/self/fd/" + std::to_string(fd);
      char text[4096];
      ssize_t n = readlink(proc.c_str(), text, sizeof text - 1);
      if (n <= 0) continue;
      text[n] = 0;
      if (std::string(text).find(mark) == std::string::npos) continue;
      if (stat(proc.c_str(), st) != 0) return -1;
      return fd;
    }
    return -1;
  };
  HandScan h("T");
  h.Build(h.Op(SQL_CGT, h.Col(3), h.Num(24)));
  h.Correlated();
  struct stat st;
  ASSERT_LT(cache_fd(&st), 0);
  ASSERT_EQ(h.Act(SQX_INIT), 0);
  ASSERT_EQ(h.Act(SQX_OPEN), 0);
  EXPECT_EQ(h.Src()->where.cachevalid, 1);
  ASSERT_GE(cache_fd(&st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (int round = 0; round < 3; ++round) {
    if (round) {
      ASSERT_EQ(h.Act(SQX_REOPN), 0);
    }
    EXPECT_EQ(h.Ids(), (std::vector<double>{17, 18, 19, 20}));
  }
  EXPECT_EQ(h.Act(SQX_CLOSE), 0);
  EXPECT_LT(cache_fd(&st), 0) << "closed";
}

// Joins whose inner table has an index on the join column run as index
// joins from their text, inner and left, and give SQLite's rows: keys
// with several matches, keys without one, missing numeric keys (one
// kind meets its own in a plain join, never in a left join's "nomiss"),
// a residual condition; the implicit sort of the outer table names it.
TEST_F(Eng, IndexJoinsGiveSqlitesRows) {
  std::string r1, r2;
  ASSERT_NO_FATAL_FAILURE(MakeTable("OUTERT", 14, &r1, true, false, true));
  ASSERT_NO_FATAL_FAILURE(MakeTable("INNERT", 9, &r2, true, true, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  testkit::SqlOracle db;
  for (const auto& [name, rows] : std::vector<std::pair<std::string, int>>{{"outert", 14}, {"innert", 9}}) {
    db.Exec("create table " + name + " (id real, name text, qty real);");
    for (int i = 1; i <= rows; ++i) {
      // As MakeTable's gaps: QTY of rows 6, 12 "." and of rows 7, 14 ".A"
      // (distinct values here, so that each kind meets only its own).
      const std::string qty = i % 6 == 0 ? "-1000001" : i % 7 == 0 ? "-1000003" : std::to_string(i * 1.5);
      db.Exec("insert into " + name + " values (" + std::to_string(i) + ", 'N" + std::to_string((i + 1) / 2) +
              "', " + qty + ");");
    }
  }
  struct Case {
    const char* ours;
    const char* theirs;
    std::vector<std::string> cols;
    std::vector<int> chars;
  } cases[] = {
      {"select a.id, b.id from mylib.outert a, mylib.innert b where a.id = b.id;",
       "select a.id, b.id from outert a, innert b where a.id = b.id", {"ID", "ID"}, {0, 0}},
      {"select a.id, b.id from mylib.outert a, mylib.innert b where a.qty = b.qty;",
       "select a.id, b.id from outert a, innert b where a.qty = b.qty", {"ID", "ID"}, {0, 0}},
      {"select a.id, b.name from mylib.outert a, mylib.innert b where a.id = b.id and a.name = b.name;",
       "select a.id, b.name from outert a, innert b where a.id = b.id and a.name = b.name", {"ID", "NAME"}, {0, 10}},
      {"select a.id, b.id from mylib.outert a, mylib.innert b where a.qty = b.qty and a.id < b.id + 1;",
       "select a.id, b.id from outert a, innert b where a.qty = b.qty and a.id < b.id + 1", {"ID", "ID"}, {0, 0}},
      {"select a.id, b.id from mylib.outert a left join mylib.innert b on a.id = b.id;",
       "select a.id, b.id from outert a left join innert b on a.id = b.id", {"ID", "ID"}, {0, 0}},
      {"select a.id, b.qty from mylib.outert a left join mylib.innert b on a.id = b.id and b.qty > 4;",
       "select a.id, case when b.qty < -1000000 then null else b.qty end from outert a left join innert b "
       "on a.id = b.id and b.qty > 4",
       {"ID", "QTY"}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ours);
    int64_t n = -1;
    std::string steps;
    const std::vector<std::string> want = OracleTuples(db, c.theirs, c.cols, c.chars);
    const std::vector<std::string> got = PrintedTuples(RunSelect(c.ours, 0, &n, &steps));
    EXPECT_NE(steps.find("sqxjndx"), std::string::npos) << steps;
    EXPECT_EQ(got, want);
    EXPECT_EQ(n, (int64_t)want.size());
  }
}


// RunSelect on a thread of the thread service whose user is TESTER, as a
// client's statement runs: the star join's threads inherit the identity
// that their library assignments claim.
std::string RunAsTester(const char* query, uint64_t opt, int64_t* n, const char* details) {
  struct Job {
    const char* query;
    uint64_t opt;
    int64_t* n;
    const char* details;
    std::string printed;
  } job{query, opt, n, details, {}};
  pthread_t tid;
  EXPECT_EQ(vvcthrl(
                nullptr, 0,
                [](void* a) -> void* {
                  Job* j = static_cast<Job*>(a);
                  PSTOKEN tok = testkit::TestToken("tester", "staff");
                  vvsetuser("TESTER  ", "STAFF   ", &tok);
                  j->printed = RunSelect(j->query, j->opt, j->n, nullptr, j->details);
                  return nullptr;
                },
                &job, 0, &tid, 0),
            0);
  pthread_join(tid, nullptr);
  return job.printed;
}

// A star-shaped query over the server's tables: the star join plans it
// from the engine's index lists, statistics and row counts and runs it
// (IN-SET); the rows are SQLite's, as they are the ordinary way.
TEST_F(Eng, AStarShapedQueryIsPlannedFromTheEnginesIndexesAndGivesSqlitesRows) {
  std::string r1, r2, r3, r4;
  ASSERT_NO_FATAL_FAILURE(MakeTable("FACT", 40, &r1, true, true, true));
  ASSERT_NO_FATAL_FAILURE(MakeTable("DIMA", 12, &r2, false, true, false));
  ASSERT_NO_FATAL_FAILURE(MakeTable("DIMB", 30, &r3, false, true, true));
  ASSERT_NO_FATAL_FAILURE(MakeTable("DIMC", 15, &r4, false, true, false));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  testkit::SqlOracle db;
  for (const auto& [name, rows, pairs, gaps] :
       std::vector<std::tuple<std::string, int, bool, bool>>{
           {"fact", 40, true, true}, {"dima", 12, false, false}, {"dimb", 30, false, true}, {"dimc", 15, false, false}}) {
    db.Exec("create table " + name + " (id real, name text, qty real);");
    for (int i = 1; i <= rows; ++i) {
      const std::string qty = gaps && i % 6 == 0   ? "-1000001"
                              : gaps && i % 7 == 0 ? "-1000003"
                                                   : std::to_string(i * 1.5);
      db.Exec("insert into " + name + " values (" + std::to_string(i) + ", 'N" +
              std::to_string(pairs ? (i + 1) / 2 : i) + "', " + qty + ");");
    }
  }
  const char* ours =
      "select f.id, a.name, b.id, c.qty from mylib.fact f, mylib.dima a, mylib.dimb b, mylib.dimc c "
      "where f.id = a.id and f.qty = b.qty and f.id = c.id and a.id > 3;";
  const char* theirs =
      "select f.id, a.name, b.id, c.qty from fact f, dima a, dimb b, dimc c "
      "where f.id = a.id and f.qty = b.qty and f.id = c.id and a.id > 3";
  const std::vector<std::string> want = OracleTuples(db, theirs, {"ID", "NAME", "ID", "QTY"}, {0, 10, 0, 0});
  ASSERT_FALSE(want.empty());
  std::string log;
  gPrepLog = &log;
  int64_t n = -1;
  // The join's threads assign the libraries with the connection's engine.
  SQPCONNECT con{};
  char eng[9] = "ZAVADIZ ";
  con.defeng = eng;
  std::vector<std::string> runlog;
  gRunLog = &runlog;
  gRunConn = &con;
  gBeforeRun = [&](SQL_GCB*) {};
  const std::vector<std::string> got = PrintedTuples(RunAsTester(ours, 0, &n, "stj$"));
  gBeforeRun = nullptr;
  gRunConn = nullptr;
  gRunLog = nullptr;
  gPrepLog = nullptr;
  for (const std::string& l : runlog) log += l + "\n";
  EXPECT_GE(gRunRc, 0) << log;
  EXPECT_EQ(got, want);
  // DIMA is filtered (phase 1); DIMB and DIMC, unfiltered and above 10
  // rows, are looked up through their key indexes; FACT's index on ID
  // serves DIMA's IN list.
  for (const char* note : {"PHASE1: USING DIMDRIVER FOR DIMENSION=DIMA", "PHASE2: USING XIK LOOKUP FOR DIMENSION=DIMB",
                           "PHASE2: USING XIK LOOKUP FOR DIMENSION=DIMC", "STARJOIN using IN-SET strategy",
                           "STARJOIN optimization used in SQL execution", "STARINSET: FINISHED"})
    EXPECT_NE(log.find(note), std::string::npos) << note << "\n" << log;
  log.clear();
  gPrepLog = &log;
  EXPECT_EQ(PrintedTuples(RunSelect(ours, 0x20000, &n, nullptr, "stj$")), want) << "NOSTARJOIN";
  gPrepLog = nullptr;
  EXPECT_EQ(log.find("STARJOIN"), std::string::npos) << log;
}

// A stand-in driver for the star join's strategy: three joined rows in
// which every numeric column of FROM source k holds 1000 k + i and every
// character column "S<k>" (i = 1, 2, 3).
void* ThreeStarRows(void* arg) {
  auto* sdc = static_cast<SQSSSDC*>(arg);
  static thread_local char rows[4][256];
  SQLOP* from = sdc->jdc.sqss->from;
  int32_t rc = 0;
  for (int i = 1; i <= 3 && rc == 0; ++i) {
    for (int k = 0; k < sqlnarg(from) && k < 4; ++k) {
      SQLOP* src = GetSrc(from, k);
      auto* u = static_cast<SQSTEP*>(src->nodeinfo);
      memset(rows[k], ' ', sizeof rows[k]);
      for (int c = 0; c < u->xsymn; ++c) {
        const SQXSYM& x = u->xsym[c];
        if (x.l.type == 1) {
          const double v = 1000.0 * k + i;
          memcpy(rows[k] + x.buf_off, &v, 8);
        } else {
          rows[k][x.buf_off] = 'S';
          rows[k][x.buf_off + 1] = (char)('0' + k);
        }
      }
      if (src == sdc->jdc.sqss->factSrc) {
        sdc->rowbuf = rows[k];
      } else {
        for (int d = 0; d < sdc->nconds; ++d)
          if (sdc->dqbvec[d].src == src) sdc->dqbvec[d].currow = rows[k];
      }
    }
    rc = ProjectCols(sdc);
  }
  if (rc == 0) rc = StarFlush(sdc);
  hsbmabort(sdc->bmc, rc == 0 ? SQSS_RC_EOD : rc);
  return nullptr;
}

// With a driver for its strategy, the star-shaped query becomes an XSTJ
// step (under a FIL that computes its expression) and its rows are the
// driver's rows, computed and ordered as the select list says.
TEST_F(Eng, AnAcceptedStarJoinRunsAsItsStepUnderTheComputingFilter) {
  std::string r1, r2, r3, r4;
  ASSERT_NO_FATAL_FAILURE(MakeTable("FACT", 40, &r1, true, true, true));
  ASSERT_NO_FATAL_FAILURE(MakeTable("DIMA", 12, &r2, false, true, false));
  ASSERT_NO_FATAL_FAILURE(MakeTable("DIMB", 30, &r3, false, true, true));
  ASSERT_NO_FATAL_FAILURE(MakeTable("DIMC", 15, &r4, false, true, false));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  sqlstartest(ThreeStarRows);
  struct Case {
    const char* select;
    const char* steps;  // the steps called, in their first order
    const char* row;    // printf of a row with i
  } cases[] = {
      {"select f.id, a.name, f.qty * 2 + a.id as s, c.qty", "sqxslct sqxfil sqxxstj",
       "  ID  %d\n  NAME  'S1        '\n  s  %d\n  QTY  %d\n"},
      {"select f.id, a.name, c.qty", "sqxslct sqxxstj", "  ID  %d\n  NAME  'S1        '\n  QTY  %d\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    std::string log;
    gPrepLog = &log;
    int64_t n = -1;
    std::string steps;
    const std::string q = std::string(c.select) +
                          " from mylib.fact f, mylib.dima a, mylib.dimb b, mylib.dimc c "
                          "where f.id = a.id and f.qty = b.qty and f.id = c.id and a.id > 3;";
    const std::vector<std::string> got = PrintedTuples(RunSelect(q.c_str(), 0, &n, &steps));
    gPrepLog = nullptr;
    EXPECT_NE(log.find("STARJOIN optimization used in SQL execution"), std::string::npos) << log;
    EXPECT_EQ(steps.rfind(c.steps, 0), 0u) << steps;
    std::vector<std::string> want;
    for (int i = 1; i <= 3; ++i) {
      char b[200];
      if (strstr(c.select, " as s"))
        snprintf(b, sizeof b, c.row, i, 2 * i + 1000 + i, 3000 + i);
      else
        snprintf(b, sizeof b, c.row, i, 3000 + i);
      want.push_back(b);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(n, 3);
  }
  sqlstartest(nullptr);
}

// Star joins run by their strategies against the same query planned the
// ordinary way (NOSTARJOIN): FACT (F1, F2, FC of 4 characters, V) with
// the composite indexes FKA (F1 F2 FC V) and FKB (FC F2 F1 V) and one
// index per join column; D1 (K with repeated keys, A), D2 (unique K, B),
// D3 (C of 6 characters: values with trailing blanks, one longer than FC
// whose first 4 characters are a fact value, X).  V is missing in some
// rows ("." and "._"), so the trailing part of the composite probes meets
// missing values.
class StarRun : public Eng {
 protected:
  struct Index {
    const char* name;
    uint32_t flags;  // 0x20, 0x21 unique
    std::vector<int32_t> cols;
  };
  // Table `name` of columns `cols` ("N" numeric, else a character length)
  // and rows of texts: numbers parsed, "." and "._" missing.
  void Make(const char* name, const std::vector<std::pair<std::string, int>>& cols,
            const std::vector<std::vector<std::string>>& rows, const std::vector<Index>& idx) {
    libtest::LibReq r(dir_.path());
    r.create = 1;
    DA_LIB* lp = nullptr;
    ASSERT_GE(dagtlib(r.get(), &lp), 0);
    std::vector<opentest::Col> defs;
    for (const auto& [n, len] : cols) defs.emplace_back(n, len == 0 ? DA_NSNUM : DA_NSCHAR, len == 0 ? 8 : len);
    opentest::Defs d(defs);
    std::string buf(rows.size() * (size_t)d.rowlen, ' ');
    for (size_t i = 0; i < rows.size(); ++i) {
      char* row = &buf[i * (size_t)d.rowlen];
      for (size_t c = 0; c < cols.size(); ++c) {
        const std::string& v = rows[i][c];
        char* at = row + d.v[c].npos;
        if (cols[c].second == 0) {
          double x = atof(v.c_str());
          if (v == "." || v == "._") {
            const char code[8] = {v == "." ? '.' : '_', 0, 0, 0, 0, 0, 0, 0};
            x = zrtdbl(code, 8);
          }
          memcpy(at, &x, 8);
        } else {
          memcpy(at, v.data(), std::min(v.size(), (size_t)cols[c].second));
        }
      }
    }
    DA_OPNSTR o = testkit::DataRequest(name, DA_OMOUTPUT);
    o.idxsegsize = segsize_;
    PSTOKEN owner = testkit::TestToken("tester", "staff");
    memcpy(o.owner_token, owner.tok, sizeof owner.tok);
    DA_FID* f = nullptr;
    ASSERT_EQ(lp->mt.openfid(lp, &o, &f), 0);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &buf[0], (int32_t)buf.size(), (int32_t)rows.size()));
    for (const Index& x : idx) {
      U_SNAME n;
      memset(&n, 0, sizeof n);
      n.len = (int16_t)strlen(x.name);
      memcpy(n.name, x.name, (size_t)n.len);
      std::vector<int32_t> cs = x.cols;
      IX_FILE_T* ix = nullptr;
      ASSERT_EQ(ixcreat(f, &n, x.flags, (int32_t)cs.size(), cs.data(), nullptr, nullptr, 1, &ix), 0) << x.name;
      int32_t cnt = (int32_t)rows.size();
      ASSERT_EQ(ix->fp.add(ix, buf.data(), 1, &cnt), 0);
      char mn[256], mx[256];
      DA_KEYSTAT ks;
      memset(&ks, 0, sizeof ks);
      ks.minval = mn;
      ks.maxval = mx;
      ASSERT_EQ(ix->fp.finish(ix, (int32_t)rows.size(), &ks), 0);
      ASSERT_EQ(f->head.mt.setkeystat(f, &n, &ks), 0);
    }
    ASSERT_EQ(f->head.mt.closefid(f), 0);
    EXPECT_EQ(dafrlib(lp), 0);
  }
  void Schema() {
    std::vector<std::vector<std::string>> fact;
    const char* fcs[] = {"ab", "abcd", "x", "y", "zz", "q"};
    for (int i = 0; i < 260; ++i) {
      const std::string v = i % 5 == 0 ? "." : i % 7 == 0 ? "._" : std::to_string(i);
      fact.push_back({std::to_string(1 + i % 6), std::to_string(1 + (i / 6) % 6), fcs[(i / 36) % 6], v});
    }
    ASSERT_NO_FATAL_FAILURE(Make("FACT", {{"F1", 0}, {"F2", 0}, {"FC", 4}, {"V", 0}}, fact,
                                 {{"FKA", 0x20, {1, 2, 3, 4}},
                                  {"FKB", 0x20, {3, 2, 1, 4}},
                                  {"F1", 0x20, {1}},
                                  {"F2", 0x20, {2}},
                                  {"FC", 0x20, {3}}}));
    ASSERT_NO_FATAL_FAILURE(Make("D1", {{"K", 0}, {"A", 6}},
                                 {{"1", "a1"}, {"2", "a2"}, {"2", "a3"}, {"3", "a4"}, {"4", "a5"}, {"5", "a6"},
                                  {"5", "a7"}, {"6", "a8"}, {"7", "a9"}, {"8", "a10"}, {"9", "a11"}, {"9", "a12"}},
                                 {{"K", 0x20, {1}}}));
    std::vector<std::vector<std::string>> d2;
    for (int k = 1; k <= 12; ++k) d2.push_back({std::to_string(k), std::to_string(10 * k)});
    ASSERT_NO_FATAL_FAILURE(Make("D2", {{"K", 0}, {"B", 0}}, d2, {{"K", 0x21, {1}}}));
    ASSERT_NO_FATAL_FAILURE(Make("D3", {{"X", 0}, {"C", 6}},
                                 {{"1", "ab"}, {"2", "abcd"}, {"3", "abcdxy"}, {"4", "x"}, {"5", "y  "}, {"6", "zz"},
                                  {"7", "w"}, {"8", "v"}, {"9", "u"}, {"10", "t"}, {"11", "s"}, {"12", "r"}},
                                 {{"C", 0x21, {2}}}));
    ASSERT_EQ(AssignTester("MYLIB   "), 0);
  }
  // The rows of `query` (sorted printed tuples), with STARMAGIC `magic`
  // or under NOSTARJOIN; the preparation's and the run's log in *log.
  std::vector<std::string> Rows(const std::string& query, int64_t magic, bool nostar, std::string* log,
                                int64_t outobs = -1) {
    SQPCONNECT con{};
    char eng[9] = "ZAVADIZ ";
    con.defeng = eng;
    std::vector<std::string> runlog;
    std::string prep;
    gPrepLog = &prep;
    gRunLog = &runlog;
    gRunStarMagic = magic;
    gRunConn = &con;
    gBeforeRun = [&](SQL_GCB* g) {
      if (outobs >= 0) g->opt.restriction.outobs = outobs;
      if (before_) before_();
    };
    int64_t n = -1;
    std::vector<std::string> got = PrintedTuples(RunAsTester(query.c_str(), nostar ? 0x20000 : 0, &n, "stj$"));
    gBeforeRun = nullptr;
    gRunConn = nullptr;
    gRunLog = nullptr;
    gPrepLog = nullptr;
    gRunStarMagic = 0;
    if (log) {
      *log = prep;
      for (const std::string& l : runlog) *log += l + "\n";
    }
    if (expect_ok_) {
      EXPECT_GE(gRunRc, 0) << prep << "\n" << (log ? *log : "");
      EXPECT_EQ(n, (int64_t)got.size());
    }
    return got;
  }
  bool expect_ok_ = true;
  std::function<void()> before_;  // more work just before each run
};

std::string StarQuery(const char* select, const char* filters) {
  return std::string(select) +
         " from mylib.fact f, mylib.d1 d1, mylib.d2 d2, mylib.d3 d3 where f.f1 = d1.k and f.f2 = d2.k and "
         "f.fc = d3.c and " +
         filters + ";";
}

// Both strategies give the rows of the ordinary plan: repeated dimension
// keys, missing values in the composite index's trailing part, character
// keys with trailing blanks and a dimension value longer than the fact
// column, a dimension that keeps no rows.
TEST_F(StarRun, BothStrategiesGiveTheRowsOfTheOrdinaryPlan) {
  ASSERT_NO_FATAL_FAILURE(Schema());
  const char* sel = "select f.v, f.fc, d1.a, d2.b, d3.x";
  const std::string filters[] = {
      "d1.a in ('a1', 'a2') and d2.b <= 30 and d3.x in (1, 2, 4, 5)",
      "d1.k <= 5 and d2.b <= 60 and d3.x <= 6",
      "d1.k <= 2 and d2.b >= 20 and d3.x >= 2",
      "d1.k <= 5 and d2.b > 1000 and d3.x <= 6",
      // One dimension read first, no WHERE of the fact table: IN-SET hands
      // the IN condition alone; the others are looked up.
      "d1.k <= 5",
      // A WHERE of the fact table (tested on each probed row under
      // CARTESIAN, under one AND with the IN lists under IN-SET).
      "f.v > 40 and f.f1 <> 3 and d1.k <= 5 and d3.x <= 6",
  };
  for (const std::string& w : filters) {
    SCOPED_TRACE(w);
    const std::string q = StarQuery(sel, w.c_str());
    const std::vector<std::string> want = Rows(q, 0, true, nullptr);
    if (w.find("1000") == std::string::npos) {
      EXPECT_FALSE(want.empty());
    }
    for (int64_t magic : {0x08, 0x10}) {
      SCOPED_TRACE(magic);
      std::string log;
      EXPECT_EQ(Rows(q, magic, false, &log), want);
      const bool cart = magic == 0x08;
      EXPECT_TRUE(log.find(cart ? "STARJOIN using COMPOSITE strategy" : "STARJOIN using IN-SET strategy") !=
                  std::string::npos)
          << log;
      EXPECT_TRUE(log.find(cart ? "STARCARTESIAN: FINISHED" : "STARINSET: FINISHED") != std::string::npos) << log;
      if (w.find("1000") != std::string::npos) {
        // No kept row: no probe and no fact row read.
        EXPECT_EQ(log.find("FACT PROBES"), std::string::npos) << log;
        EXPECT_EQ(log.find("FACT HITS"), std::string::npos) << log;
      }
    }
  }
}

// CARTESIAN: dimensions keeping 2, 3 and 4 rows make 24 probes through the
// index that matches their row counts; kept counts in the other order
// switch to the index that matches it.
TEST_F(StarRun, CartesianProbesEveryCombinationThroughTheIndexOfTheRowCounts) {
  ASSERT_NO_FATAL_FAILURE(Schema());
  std::string log;
  Rows(StarQuery("select f.v, d1.a, d2.b, d3.x", "d1.a in ('a1', 'a2') and d2.b <= 30 and d3.x in (1, 2, 4, 5)"),
       0x08, false, &log);
  EXPECT_NE(log.find("FACT PROBES=24("), std::string::npos) << log;
  EXPECT_NE(log.find("USING INDEX FKA=(F1 F2 FC V)"), std::string::npos) << log;
  EXPECT_EQ(log.find("REPLAN INDEX SWITCHED"), std::string::npos) << log;
  log.clear();
  Rows(StarQuery("select f.v, d1.a, d2.b, d3.x", "d1.a in ('a1', 'a2', 'a4') and d2.b <= 20 and d3.x = 1"), 0x08,
       false, &log);
  EXPECT_NE(log.find("FACT TABLE=FACT: REPLAN INDEX SWITCHED FROM FKA TO FKB"), std::string::npos) << log;
  EXPECT_NE(log.find("FACT PROBES=6("), std::string::npos) << log;
}

// IN-SET: a dimension of unique keys without output columns is never
// looked up; with one of its columns in the output it is, for every
// fact row.
TEST_F(StarRun, InSetLooksUpOnlyTheDimensionsThatNeedIt) {
  ASSERT_NO_FATAL_FAILURE(Schema());
  const char* w = "d1.k <= 5 and d2.b <= 60 and d3.x <= 6";
  std::string log;
  const std::string without = StarQuery("select f.v, d1.a, d3.x", w);
  EXPECT_EQ(Rows(without, 0x10, false, &log), Rows(without, 0, true, nullptr));
  EXPECT_EQ(log.find("DIM=D2"), std::string::npos) << log;
  EXPECT_NE(log.find("DIM=D1"), std::string::npos) << log;
  log.clear();
  const std::string with = StarQuery("select f.v, d1.a, d2.b, d3.x", w);
  EXPECT_EQ(Rows(with, 0x10, false, &log), Rows(with, 0, true, nullptr));
  EXPECT_NE(log.find("DIM=D2 COL=F2"), std::string::npos) << log;
}

// A dimension thread whose read fails: the failure is reported once, the
// statement fails, and every libref the join's threads assigned is gone.
TEST_F(StarRun, AFailingDimensionThreadFailsTheStatementOnce) {
  ASSERT_NO_FATAL_FAILURE(Schema());
  // A status whose message names what failed ("Libref %s is not
  // assigned."): the engine names it INJECTED.
  constexpr int32_t kFault = (int32_t)0x80040040;
  // D1 alone is read first (D2 and D3 are looked up), so the first row
  // read is its thread's.
  const std::string q = StarQuery("select f.v, d1.a, d2.b, d3.x", "d1.k <= 5");
  expect_ok_ = false;
  for (int64_t magic : {0x08, 0x10}) {
    SCOPED_TRACE(magic);
    const int32_t assigns = Block()->assigns.load(), deassigns = Block()->deassigns.load();
    before_ = [&] {
      Block()->fail_getn.skip = 0;
      Block()->fail_getn.status = kFault;
      xrmksub(1, "STALE", 5);  // the statement thread's own, older strings
    };
    std::string log;
    EXPECT_TRUE(Rows(q, magic, false, &log).empty());
    EXPECT_LT(gRunRc, 0) << log;
    EXPECT_EQ(Block()->fail_getn.status.load(), 0) << "the fault was met";
    const std::string once = "Dimension threads terminated with error";
    const size_t at = log.find(once);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(once, at + 1), std::string::npos) << log;
    // The failure is told in the words of the thread that met it, on the
    // driver's thread and on the statement's.
    EXPECT_NE(log.find("Libref INJECTED is not assigned."), std::string::npos) << log;
    EXPECT_EQ(log.find("STALE"), std::string::npos) << log;
    EXPECT_NE(gRunText.find("Libref INJECTED is not assigned."), std::string::npos) << gRunText;
    EXPECT_EQ(Block()->assigns.load() - assigns, Block()->deassigns.load() - deassigns)
        << "every libref of the threads is gone";
  }
  expect_ok_ = true;
  before_ = nullptr;
  Block()->fail_getn.status = 0;
}

// The statement stops reading after its first row (OUTOBS=1): the driver
// and the dimension threads end and the statement ends well.
TEST_F(StarRun, AStatementThatStopsEarlyEndsTheJoinsThreads) {
  ASSERT_NO_FATAL_FAILURE(Schema());
  const std::string q = StarQuery("select f.v, d1.a, d2.b, d3.x", "d1.k <= 5 and d2.b <= 60 and d3.x <= 6");
  for (int64_t magic : {0x08, 0x10}) {
    SCOPED_TRACE(magic);
    std::string log;
    EXPECT_EQ(Rows(q, magic, false, &log, 1).size(), 1u);
  }
}

// Tables named without their library are the default library's: the
// join's threads, which have no default library of their own, open them
// there too (before, the dimension threads failed with "Libref is not
// assigned").
TEST_F(StarRun, TablesNamedWithoutALibraryAreTheDefaultLibrarys) {
  ASSERT_NO_FATAL_FAILURE(Schema());
  std::string q = StarQuery("select f.v, d1.a, d2.b, d3.x", "d1.k <= 5 and d2.b <= 60 and d3.x <= 6");
  for (size_t at; (at = q.find("mylib.")) != std::string::npos;) q.erase(at, 6);
  xhdeflib("MYLIB   ");
  const auto want = Rows(q, 0, true, nullptr);
  EXPECT_FALSE(want.empty());
  for (int64_t magic : {0x08, 0x10}) {
    SCOPED_TRACE(magic);
    std::string log;
    EXPECT_EQ(Rows(q, magic, false, &log), want) << log;
    EXPECT_EQ(log.find("not assigned"), std::string::npos) << log;
  }
  xhdeflib("        ");
}
}  // namespace ryxoeng_test

namespace ryxoeng_test {

// A row of a table of two columns: A, a number, and B, 4 characters.
struct ValRow {
  double a;
  const char* b;
};

// Set operators from a statement's text to its rows, over small tables of
// the server whose rows the tests choose.
class SetOps : public Eng {
 protected:
  // Table `name` of columns A (number) and B (4 characters) with `rows`.
  void MakeValues(const char* name, const std::vector<ValRow>& rows) {
    libtest::LibReq r(dir_.path());
    r.create = 1;
    DA_LIB* lp = nullptr;
    ASSERT_GE(dagtlib(r.get(), &lp), 0);
    opentest::Defs d({{"A"}, {"B", DA_NSCHAR, 4, "b"}});
    std::string buf(rows.size() * (size_t)d.rowlen, ' ');
    for (size_t i = 0; i < rows.size(); ++i) {
      char* row = &buf[i * (size_t)d.rowlen];
      memcpy(row, &rows[i].a, 8);
      memcpy(row + 8, rows[i].b, std::min<size_t>(4, strlen(rows[i].b)));
    }
    DA_OPNSTR o = testkit::DataRequest(name, DA_OMOUTPUT);
    o.idxsegsize = segsize_;
    PSTOKEN owner = testkit::TestToken("tester", "staff");
    memcpy(o.owner_token, owner.tok, sizeof owner.tok);
    DA_FID* f = nullptr;
    ASSERT_EQ(lp->mt.openfid(lp, &o, &f), 0);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    if (!rows.empty()) {
      ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &buf[0], (int32_t)buf.size(), (int32_t)rows.size()));
    }
    ASSERT_EQ(f->head.mt.closefid(f), 0);
    EXPECT_EQ(dafrlib(lp), 0);
  }
  // Tables T1 and T2 of random rows with many duplicates (A from -2 to 3,
  // B one of three texts) and the empty E, also in `lite` when given.
  void MakeRandom(testkit::SqlOracle* lite) {
    std::mt19937 rng(138);
    const char* names[] = {"x", "y", "zz"};
    tables_.clear();
    tables_["E"] = {};
    for (auto [name, n] : {std::pair<const char*, int>{"T1", 60}, {"T2", 45}}) {
      for (int i = 0; i < n; ++i) tables_[name].push_back({(double)(rng() % 6) - 2, names[rng() % 3]});
    }
    for (const auto& [name, rows] : tables_) {
      ASSERT_NO_FATAL_FAILURE(MakeValues(name.c_str(), rows));
      if (!lite) continue;
      lite->Exec("create table " + name + "(a real, b text)");
      for (const ValRow& r : rows)
        lite->Exec("insert into " + name + " values(" + std::to_string(r.a) + ", '" + r.b + "')");
    }
  }
  std::map<std::string, std::vector<ValRow>> tables_;
};

using SetTable = std::vector<std::vector<std::string>>;

// The printed rows of a statement, missing numbers shown as ".".
SetTable SetRows(const char* query, uint64_t opt = 0, std::string* steps = nullptr) {
  int64_t n = -1;
  SetTable rows = Tuples(RunSelect(query, opt, &n, steps));
  for (auto& r : rows)
    for (std::string& v : r)
      if (v == "nan" || v == "-nan") v = ".";
  EXPECT_EQ(n, (int64_t)rows.size()) << query;
  return rows;
}

// Rows ordered as the engine orders them: numbers by value, "." first.
bool RowLess(const std::vector<std::string>& x, const std::vector<std::string>& y) {
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    if (x[i] == y[i]) continue;
    char* e1 = nullptr;
    char* e2 = nullptr;
    const double a = strtod(x[i].c_str(), &e1), b = strtod(y[i].c_str(), &e2);
    if (x[i] == "." || y[i] == ".") return x[i] == ".";
    if (*e1 == 0 && *e2 == 0 && !x[i].empty() && !y[i].empty()) return a < b;
    return x[i] < y[i];
  }
  return x.size() < y.size();
}

SetTable Sorted(SetTable r) {
  std::sort(r.begin(), r.end(), RowLess);
  return r;
}

// The multiset rules of the ALL forms, on sorted rows: a row m times in
// `a` and n times in `b` comes out min(m, n) or max(m - n, 0) times.
SetTable MultisetOp(SetTable a, SetTable b, bool intersect) {
  a = Sorted(a);
  b = Sorted(b);
  SetTable out;
  if (intersect)
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out), RowLess);
  else
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out), RowLess);
  return out;
}

// The issue's own multisets, stored out of order, and empty inputs on
// either side: the exact rows, in the merge's order.
TEST_F(SetOps, IntersectAndExceptPairRowsOneToOne) {
  ASSERT_NO_FATAL_FAILURE(MakeValues("T1", {{2, "y"}, {1, "x"}, {1, "x"}}));
  ASSERT_NO_FATAL_FAILURE(MakeValues("T2", {{3, "z"}, {1, "x"}, {1, "x"}, {1, "x"}}));
  ASSERT_NO_FATAL_FAILURE(MakeValues("E", {}));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  struct Case {
    const char* query;
    std::vector<double> want;
  } cases[] = {
      {"select a from mylib.t1 intersect all select a from mylib.t2;", {1, 1}},
      {"select a from mylib.t2 intersect all select a from mylib.t1;", {1, 1}},
      {"select a from mylib.t1 except all select a from mylib.t2;", {2}},
      {"select a from mylib.t2 except all select a from mylib.t1;", {1, 3}},
      {"select a from mylib.t1 intersect select a from mylib.t2;", {1}},
      {"select a from mylib.t1 except select a from mylib.t2;", {2}},
      {"select a from mylib.t2 except select a from mylib.t1;", {3}},
      {"select a from mylib.t1 union select a from mylib.t2;", {1, 2, 3}},
      {"select a from mylib.t1 union all select a from mylib.t2;", {2, 1, 1, 3, 1, 1, 1}},
      {"select a from mylib.t1 except all select a from mylib.e;", {1, 1, 2}},
      {"select a from mylib.e except all select a from mylib.t1;", {}},
      {"select a from mylib.t1 except select a from mylib.e;", {1, 2}},
      {"select a from mylib.t1 intersect all select a from mylib.e;", {}},
      {"select a from mylib.e intersect all select a from mylib.t2;", {}},
      {"select a from mylib.e intersect select a from mylib.e;", {}},
      {"select a from mylib.e union all select a from mylib.t1;", {2, 1, 1}},
      {"select a from mylib.t1 union all select a from mylib.e;", {2, 1, 1}},
      {"select a from mylib.e union select a from mylib.e;", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    SetTable want;
    for (double v : c.want) {
      char t[40];
      snprintf(t, sizeof t, "%g", v);
      want.push_back({t});
    }
    EXPECT_EQ(SetRows(c.query), want);
    EXPECT_EQ(SetRows(c.query, 0x40), want) << "NOCODEGEN";
  }
}

// Random tables with many duplicates: UNION, EXCEPT and INTERSECT give
// SQLite's rows; the ALL forms of EXCEPT and INTERSECT (which SQLite lacks)
// the multiset counts.
TEST_F(SetOps, RowsAgreeWithSqliteAndWithTheMultisetCounts) {
  testkit::SqlOracle lite;
  ASSERT_NO_FATAL_FAILURE(MakeRandom(&lite));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  auto oracle = [&](const std::string& sql) {
    SetTable out;
    lite.Each(sql, {}, [&](sqlite3_stmt* st) {
      char num[40];
      snprintf(num, sizeof num, "%g", sqlite3_column_double(st, 0));
      out.push_back({num, reinterpret_cast<const char*>(sqlite3_column_text(st, 1))});
    });
    return Sorted(out);
  };
  const std::pair<const char*, const char*> pairs[] = {{"T1", "T2"}, {"T2", "T1"}, {"T1", "E"}, {"E", "T2"}, {"T1", "T1"}};
  for (const char* op : {"union", "union all", "except", "intersect", "except all", "intersect all"}) {
    for (auto [l, r] : pairs) {
      const std::string sql = std::string("select a, b from ") + l + " " + op + " select a, b from " + r;
      const std::string ours = std::string("select a, b from mylib.") + l + " " + op + " select a, b from mylib." + r + ";";
      SCOPED_TRACE(ours);
      SetTable want;
      if (strstr(op, " all") && op[0] != 'u')
        want = MultisetOp(oracle(std::string("select a, b from ") + l), oracle(std::string("select a, b from ") + r),
                          op[0] == 'i');
      else
        want = oracle(sql);
      const SetTable got = SetRows(ours.c_str());
      EXPECT_EQ(Sorted(got), want);
      if (op[0] != 'u') {
        EXPECT_EQ(got, want) << "the merge delivers its rows in order";
      }
      EXPECT_EQ(SetRows(ours.c_str(), 0x40), got) << "NOCODEGEN";
    }
  }
}

// The set-operation step of a prepared statement.
SQLOP* SetStep(SQL_GCB* gcb) {
  const SQXGFP& g = gcb->gfp;
  for (auto* u = static_cast<SQSTEP*>(gcb->steplist); u; u = u->next)
    if (u->fun == g.sqxuall || u->fun == g.sqxxall || u->fun == g.sqxnall || u->fun == g.sqxotru) return u->step;
  return nullptr;
}

// The parent links the plan's finishing pass leaves in a condition.
void LinkUp(SQLOP* t, SQLOP* parent) {
  t->nodeinfo = parent;
  if (sqlisleaf(t->code)) return;
  for (int i = 0; i < t->u.node.narg; ++i)
    if (SQLOP* k = sqwget(t, i)) LinkUp(k, t);
}

// Gives the set operation of each statement RunSelect prepares the filter
// `code`(A of the current input, k); cleared again when it goes.
struct SetFilter {
  SetFilter(int code, double k) {
    gBeforeRun = [code, k](SQL_GCB* gcb) {
      SQLOP* step = SetStep(gcb);
      ASSERT_NE(step, nullptr);
      const SQLOP* item = sqwget(sqwget(step, 0), 0);
      ASSERT_TRUE(item && item->code == SQL_SYM && item->u.symleaf.sym->symtype == SQL_SYM_ASGN);
      SQLOP* sw = sqlcpy(gcb, item->u.symleaf.sym->u.asgn.expr);
      ASSERT_EQ(sw->code, SQL_SWIT);
      SQLOP* lit = sqlaloc(gcb, SQL_LITN);
      lit->type = -8;
      lit->u.nleaf.nbr = k;
      SQLOP* cond = sqlaloc(gcb, code);
      sqlset(gcb, cond, 0, sw);
      sqlset(gcb, cond, 1, lit);
      LinkUp(cond, nullptr);
      sqlset(gcb, step, 2, cond);
    };
  }
  ~SetFilter() { gBeforeRun = nullptr; }
};

// The step's own filter runs on the rows of either input before they are
// paired: a row it rejects, of the second input too, takes no part.  A
// filter that fails stops the statement instead of letting rows through.
TEST_F(SetOps, TheStepsFilterTestsTheRowsOfBothInputs) {
  ASSERT_NO_FATAL_FAILURE(MakeRandom(nullptr));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  auto rows = [&](const std::string& name, double k) {
    SetTable out;
    for (const ValRow& r : tables_[name]) {
      if (r.a == k) continue;
      char num[40];
      snprintf(num, sizeof num, "%g", r.a);
      out.push_back({num, r.b});
    }
    return Sorted(out);
  };
  auto distinct = [](SetTable t) {
    t.erase(std::unique(t.begin(), t.end()), t.end());
    return t;
  };
  for (const char* op : {"union all", "union", "except all", "intersect all", "except", "intersect"}) {
    // 3 is rarer in T2; -2 and 0 as they come.
    for (double k : {3.0, -2.0, 0.0}) {
      for (auto [l, r] : {std::pair<const char*, const char*>{"T1", "T2"}, {"T2", "T1"}}) {
        const std::string q = std::string("select a, b from mylib.") + l + " " + op + " select a, b from mylib." + r + ";";
        SCOPED_TRACE(q + " without a = " + std::to_string(k));
        const std::string o = op;
        SetTable x = rows(l, k), y = rows(r, k), want;
        if (o == "union all") {
          want = x;
          want.insert(want.end(), y.begin(), y.end());
        } else if (o == "union") {
          want = x;
          want.insert(want.end(), y.begin(), y.end());
          want = distinct(Sorted(want));
        } else {
          const bool all = o.find(" all") != std::string::npos;
          want = MultisetOp(all ? x : distinct(x), all ? y : distinct(y), o[0] == 'i');
        }
        SetFilter f(SQL_CNE, k);
        const SetTable got = SetRows(q.c_str());
        EXPECT_EQ(gRunRc, SQX_RC_EOF);
        EXPECT_EQ(Sorted(got), Sorted(want));
      }
    }
  }
  // An evaluation error of the filter (the interpreter has no such
  // comparison) on the first row: nothing is delivered.
  for (const char* op : {"union all", "except all", "intersect"}) {
    const std::string q = std::string("select a, b from mylib.t1 ") + op + " select a, b from mylib.t2;";
    SCOPED_TRACE(q);
    SetFilter f(SQL_CTEQ, 1);
    int64_t n = -1;
    const std::string out = RunSelect(q.c_str(), 0, &n);
    EXPECT_EQ(gRunRc, SQX_RC_ERROR);
    EXPECT_EQ(out, "");
  }
}

// OUTER UNION: each input's rows show missing values (numbers ".", text
// blank) in the columns only the other input has.
TEST_F(SetOps, OuterUnionFillsTheOtherInputsColumnsWithMissingValues) {
  ASSERT_NO_FATAL_FAILURE(MakeValues("T1", {{2, "y"}, {1, "x"}}));
  ASSERT_NO_FATAL_FAILURE(MakeValues("T2", {{3, "z"}}));
  ASSERT_NO_FATAL_FAILURE(MakeValues("E", {}));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  struct Case {
    const char* query;
    SetTable want;
  } cases[] = {
      {"select a, b from mylib.t1 outer union select a from mylib.t2;",
       {{"2", "y", "."}, {"1", "x", "."}, {".", "", "3"}}},
      {"select a from mylib.t2 outer union select b, a from mylib.t1;",
       {{"3", "", "."}, {".", "y", "2"}, {".", "x", "1"}}},
      {"select a from mylib.e outer union select b from mylib.t1;", {{".", "y"}, {".", "x"}}},
      {"select b from mylib.t1 outer union select a from mylib.e;", {{"y", "."}, {"x", "."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::string steps;
    EXPECT_EQ(SetRows(c.query, 0, &steps), c.want);
    EXPECT_NE(steps.find("sqxotru"), std::string::npos) << steps;
    EXPECT_EQ(SetRows(c.query, 0x40), c.want) << "NOCODEGEN";
  }
}

}  // namespace ryxoeng_test

#include "hsnum.h"
#include "sqxlkupm.h"
#include "sqxval.h"

namespace ryxoeng_test {

// Index probes of IN lookups over a server table: columns K4 (a number
// stored in 4 bytes), C3 (3 characters) and N (a number), with an index on
// each of K4 and C3.
class Lkup : public Eng {
 protected:
  void SetUp() override {
    Eng::SetUp();
    libtest::LibReq r(dir_.path());
    r.create = 1;
    DA_LIB* lp = nullptr;
    ASSERT_GE(dagtlib(r.get(), &lp), 0);
    opentest::Defs d({{"K4", DA_NSNUM, 4}, {"C3", DA_NSCHAR, 3}, {"N"}});
    const double k4[] = {1, 2, 1.0 / 3, 4};
    const char* c3[] = {"ABC", "A  ", "   ", "XY "};
    std::string buf((size_t)4 * (size_t)d.rowlen, ' ');
    for (int i = 0; i < 4; ++i) {
      char* row = &buf[(size_t)i * (size_t)d.rowlen];
      hscftrc(k4[i], row, 4);
      memcpy(row + 4, c3[i], 3);
      double n = i + 1;
      memcpy(row + 7, &n, 8);
    }
    DA_OPNSTR o = testkit::DataRequest("PROBE", DA_OMOUTPUT);
    o.idxsegsize = 64;
    PSTOKEN owner = testkit::TestToken("tester", "staff");
    memcpy(o.owner_token, owner.tok, sizeof owner.tok);
    DA_FID* f = nullptr;
    ASSERT_EQ(lp->mt.openfid(lp, &o, &f), 0);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &buf[0], (int32_t)buf.size(), 4));
    ASSERT_NO_FATAL_FAILURE(qvtest::BuildIndex(f, "K4", 0x20, 1, buf, 4));
    ASSERT_NO_FATAL_FAILURE(qvtest::BuildIndex(f, "C3", 0x20, 2, buf, 4));
    ASSERT_EQ(f->head.mt.closefid(f), 0);
    EXPECT_EQ(dafrlib(lp), 0);
    ASSERT_EQ(AssignTester("MYLIB   "), 0);
    XOPNSTR in = Input("MYLIB", "probe");
    ASSERT_EQ(xoopen(&fid_, &in), 0);
    XIKEYSTR* list = nullptr;
    ASSERT_EQ(xikobtn(fid_, &list), 0);
    for (XIKEYSTR* k = list; k; k = k->next) {
      const std::string nm(k->kname, (size_t)k->knamel);
      if (nm == "K4") k4_ = k;
      if (nm == "C3") c3_ = k;
    }
    ASSERT_NE(k4_, nullptr);
    ASSERT_NE(c3_, nullptr);
    gcb_sql_ = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
    memcpy(gcb_sql_->yow.tag, "SQLGCB", 6);
    ASSERT_EQ(sqlinit(gcb_sql_), 0);
    ASSERT_EQ(sqlsti(gcb_sql_), 0);
    gcb_sql_->valstack = sqlmem(gcb_sql_, 10 * (int64_t)sizeof(VALSTACK), 0);
    gcb_sql_->val_len = 10;
  }
  void TearDown() override {
    if (gcb_sql_) {
      sqlstt(gcb_sql_);
      sqlterm(gcb_sql_);
      free(gcb_sql_);
    }
    if (fid_) {
      EXPECT_EQ(xoclose(fid_, 0), 0);
    }
    Eng::TearDown();
  }
  // An INX (or NINX) node probing `key` with leaf `probe`.
  SQLOP* Inx(XIKEYSTR* key, SQLOP* probe, bool not_in = false) {
    auto* plan = static_cast<SQXLKUP*>(sqlmem(gcb_sql_, sizeof(SQXLKUP), 0));
    plan->pfo = fid_;
    plan->keyptr = key;
    plan->kvalptr = plan->kmaxptr = static_cast<char*>(sqlmem(gcb_sql_, key->keylen, 0));
    plan->ridptr = static_cast<char*>(sqlmem(gcb_sql_, 32, 0));
    plan->perm = static_cast<PERM*>(sqlmem(gcb_sql_, sizeof(PERM), 0));
    SQLOP* lk = sqlaloc(gcb_sql_, SQL_LKUP);
    lk->nodeinfo = plan;
    SQLOP* in = sqlaloc(gcb_sql_, not_in ? SQL_NINX : SQL_INX);
    sqlset(gcb_sql_, in, 0, probe);
    sqlset(gcb_sql_, in, 1, lk);
    probe->nodeinfo = in;
    return in;
  }
  SQLOP* Chars(const std::string& s) {
    SQLOP* l = sqlaloc(gcb_sql_, SQL_LITC);
    l->u.cleaf.c = static_cast<char*>(sqlmem(gcb_sql_, (int64_t)s.size() + 1, 0));
    memcpy(l->u.cleaf.c, s.data(), s.size());
    l->u.cleaf.leng = (int32_t)s.size();
    l->type = (int16_t)s.size();
    return l;
  }
  SQLOP* Number(double d) {
    SQLOP* l = sqlaloc(gcb_sql_, SQL_LITN);
    l->u.nleaf.nbr = d;
    l->type = -8;
    return l;
  }
  // The probe through sqxlkup with the leaf's value.
  int32_t Probe(SQLOP* in) {
    VALSTACK v{};
    SQSTEP u{};
    u.gcb = gcb_sql_;
    EXPECT_EQ(leafexpr(&u, sqwget(in, 0), &v), 0);
    return sqxlkup(gcb_sql_, &v, 1, in);
  }
  // The predicate through the interpreter: 0 true, 2 false, else an error.
  int32_t Interpret(SQLOP* in) {
    SQSTEP* u = sqxfstep(gcb_sql_, sqlaloc(gcb_sql_, SQL_FIL));
    return sqxexpi(u, in, static_cast<VALSTACK*>(gcb_sql_->valstack), 0, 0);
  }

  XO_FID* fid_ = nullptr;
  XIKEYSTR *k4_ = nullptr, *c3_ = nullptr;
  SQL_GCB* gcb_sql_ = nullptr;
};

TEST_F(Lkup, ProbesFindTheExactKey) {
  struct Case {
    const char* what;
    bool chars;
    std::string text;
    double number;
    int32_t want;
  } cases[] = {
      {"'ABC  ' finds 'ABC'", true, "ABC  ", 0, 1},
      {"'ABC' itself", true, "ABC", 0, 1},
      {"'A' finds 'A  '", true, "A", 0, 1},
      {"an empty probe searches one blank", true, "", 0, 1},
      {"'ZZZ' is not there", true, "ZZZ", 0, 0},
      {"'AB' is not 'ABC'", true, "AB", 0, 0},
      {"2 in a 4-byte column", false, "", 2, 1},
      {"one third, cut to the column's 4 bytes", false, "", 1.0 / 3, 1},
      {"5 is not there", false, "", 5, 0},
      {"1.5 is not there", false, "", 1.5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SQLOP* in = c.chars ? Inx(c3_, Chars(c.text)) : Inx(k4_, Number(c.number));
    EXPECT_EQ(Probe(in), c.want);
    EXPECT_EQ(Interpret(in), c.want == 1 ? 0 : 2);
    SQLOP* nin = c.chars ? Inx(c3_, Chars(c.text), true) : Inx(k4_, Number(c.number), true);
    EXPECT_EQ(Interpret(nin), c.want == 1 ? 2 : 0) << "NOT IN";
  }
  // A value longer than the column and not blank beyond it is not looked
  // up at all: with no open table behind the plan it still answers 0.
  SQLOP* in = Inx(c3_, Chars("ABCD"));
  static_cast<SQXLKUP*>(sqwget(in, 1)->nodeinfo)->pfo = nullptr;
  EXPECT_EQ(Probe(in), 0);
}

// An index that cannot be read is an error of the statement, not "not in
// the index": NOT IN must not become true through a read fault.
TEST_F(Lkup, AnIndexReadFailureIsAnErrorNotAnAnswer) {
  XIKEYSTR stranger = *c3_;  // not an index of the open table
  stranger.next = nullptr;
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "no open table" : "an index the table does not know");
    SQLOP* nin = Inx(closed ? c3_ : &stranger, Chars("ZZZ"), true);
    if (closed) static_cast<SQXLKUP*>(sqwget(nin, 1)->nodeinfo)->pfo = nullptr;
    HookLines hook;
    EXPECT_EQ(Probe(nin), SQX_RC_ERROR);
    EXPECT_EQ(Interpret(nin), SQX_RC_ERROR);
    EXPECT_FALSE(hook.Texts().empty()) << "the failing status is logged";
  }
}


// The IN transform of the planner's first pass on x IN (SELECT c FROM
// probe): with a single-column index on c the predicate becomes an index
// probe; anything else in the subquery leaves it as it is.
TEST_F(Lkup, InSubqueriesOverAnIndexedColumnBecomeProbes) {
  SQL_GCB* g = gcb_sql_;
  SQLDS ds;
  memset(&ds, 0, sizeof ds);
  memcpy(ds.lib, "MYLIB   ", 8);
  memcpy(ds.mem, "PROBE", 5);
  ds.memlen = 5;
  ds.fid = fid_;
  ds.nobs = 4;
  auto Sym = [&](const char* name, XIKEYSTR* key) {
    auto* s = static_cast<SQLSYM*>(sqlmem(g, sizeof(SQLSYM), 0));
    s->namelen = (int16_t)strlen(name);
    memcpy(s->name, name, (size_t)s->namelen);
    s->symtype = SQL_SYM_VAR;
    s->type = 2;
    s->leng = 3;
    s->var = 2;
    s->u.var.ds = &ds;
    s->u.var.nm = key ? xikpart(key, 0)->knamptr : nullptr;
    return s;
  };
  SQLSYM* c3 = Sym("C3", c3_);
  SQLSYM* n = Sym("N", nullptr);
  // SSEL(FIL(OBJ, SRC, IN(value, SUBC(SRC(OBJ(items), TABL))))).
  auto Statement = [&](int code, std::vector<SQLSYM*> items, bool where) {
    SQLOP* obj = sqlaloc(g, SQL_OBJ);
    for (SQLSYM* s : items) {
      SQLOP* l = sqlaloc(g, SQL_SYM);
      l->u.symleaf.sym = s;
      sqlset(g, obj, -1, l);
    }
    SQLOP* tab = sqlaloc(g, SQL_TABL);
    tab->u.tleaf.ds = &ds;
    SQLOP* src = sqlaloc(g, SQL_SRC);
    sqlset(g, src, 0, obj);
    sqlset(g, src, 1, tab);
    if (where) sqlset(g, src, 2, Number(1));
    SQLOP* subc = sqlaloc(g, SQL_SUBC);
    sqlset(g, subc, 0, src);
    SQLOP* in = sqlaloc(g, code);
    sqlset(g, in, 0, Chars("ABC"));
    sqlset(g, in, 1, subc);
    sqwget(in, 0)->nodeinfo = in;
    SQLOP* fil = sqlaloc(g, SQL_FIL);
    sqlset(g, fil, 0, sqlaloc(g, SQL_OBJ));
    sqlset(g, fil, 1, sqlaloc(g, SQL_NULL));
    sqlset(g, fil, 2, in);
    SQLOP* top = sqlaloc(g, SQL_SSEL);
    sqlset(g, top, 0, fil);
    g->sqltree = top;
    return in;
  };
  // A copy of the C3 index marked not to be used, and a two-part index
  // on C3 and N, ahead of the real one.
  XIKEYSTR marked = *c3_;
  marked.keyflags |= 0x4;
  memcpy(marked.kname, "MARKED", 6);
  marked.knamel = 6;
  std::vector<unsigned char> twobuf(sizeof(XIKEYSTR) + sizeof(XIKLINK), 0);
  auto* two = reinterpret_cast<XIKEYSTR*>(twobuf.data());
  *two = *c3_;
  two->keyparts = 2;
  *xikpart(two, 1) = *xikpart(k4_, 0);
  struct Case {
    const char* what;
    int code;
    std::vector<SQLSYM*> items;
    bool where;
    std::vector<XIKEYSTR*> keys;
    int want;      // the code of the predicate afterwards
    int notes;     // lines naming the index MARKED
  } cases[] = {
      {"IN with a one-column index", SQL_IN, {c3}, false, {c3_}, SQL_INX, 0},
      {"NOT IN", SQL_NIN, {c3}, false, {c3_}, SQL_NINX, 0},
      {"a WHERE in the subquery", SQL_IN, {c3}, true, {c3_}, SQL_IN, 0},
      {"two selected columns", SQL_IN, {c3, n}, false, {c3_}, SQL_IN, 0},
      {"only a two-column index", SQL_IN, {c3}, false, {two}, SQL_IN, 0},
      {"a column without an index", SQL_IN, {n}, false, {c3_}, SQL_IN, 0},
      {"the first matching index is marked: the second is used", SQL_IN, {c3}, false, {two, &marked, c3_},
       SQL_INX, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t i = 0; i < c.keys.size(); ++i) c.keys[i]->next = i + 1 < c.keys.size() ? c.keys[i + 1] : nullptr;
    ds.keys = c.keys[0];
    SQLOP* in = Statement(c.code, c.items, c.where);
    std::vector<std::string> log;
    {
      HookLines hook;
      EXPECT_EQ(sqlpbrn(g), 0);
      log = hook.Texts();
    }
    int notes = 0;
    for (const std::string& l : log) notes += l.find("MARKED") != std::string::npos;
    EXPECT_EQ(notes, c.notes) << ::testing::PrintToString(log);
    EXPECT_EQ(in->code, c.want);
    if (c.want == SQL_IN) {
      EXPECT_EQ(sqwget(in, 1)->code, SQL_SUBC);
      continue;
    }
    SQLOP* lk = sqwget(in, 1);
    ASSERT_EQ(lk->code, SQL_LKUP);
    const auto* plan = static_cast<const SQXLKUP*>(lk->nodeinfo);
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan->keyptr, c3_);
    EXPECT_EQ(plan->pfo, fid_);
    EXPECT_EQ(plan->ds, &ds);
    EXPECT_EQ(plan->perm[0].argid, 0);
    EXPECT_NE(plan->ridptr, nullptr);
    EXPECT_EQ(plan->kvalptr, plan->kmaxptr);
    const SQLOP* item = sqwget(sqwget(lk, 0), 0);
    EXPECT_EQ(item->code, SQL_NAME);
    EXPECT_EQ(std::string(item->u.vleaf.name, (size_t)item->u.vleaf.namelen), "C3");
    EXPECT_EQ(item->u.vleaf.offset, 4);
    // The probe answers through the interpreter.
    EXPECT_EQ(Interpret(in), c.code == SQL_IN ? 0 : 2);
  }
  c3_->next = nullptr;
  // An open table that cannot give the row identifier: -1.
  XO_FID closed;
  memset(&closed, 0, sizeof closed);
  ds.fid = &closed;
  ds.keys = c3_;
  Statement(SQL_IN, {c3}, false);
  HookLines hook;
  EXPECT_EQ(sqlpbrn(g), -1);
}


// From statement text to rows: IN and NOT IN over an indexed column run as
// index probes (no subquery step is run), the rows those of SQLite.
TEST_F(Lkup, InOverAnIndexedColumnRunsAsAProbe) {
  testkit::SqlOracle lite;
  lite.Exec("create table probe(k4 real, c3 text, n real)");
  lite.Exec("insert into probe values(1, 'ABC', 1), (2, 'A', 2), (0.333, '', 3), (4, 'XY', 4)");
  lite.Exec("create table other(c text)");
  lite.Exec("insert into other values('ABC'), ('XY'), ('Q')");
  struct Case {
    const char* query;
    const char* oracle;
  } cases[] = {
      {"select n from mylib.probe where c3 in (select c3 from mylib.probe);",
       "select n from probe where c3 in (select c3 from probe)"},
      {"select n from mylib.probe where n in (select k4 from mylib.probe);",
       "select n from probe where n in (select k4 from probe where k4 = 1 or k4 = 2 or k4 = 4)"},
      {"select n from mylib.probe where n not in (select k4 from mylib.probe);",
       "select n from probe where n not in (select k4 from probe where k4 = 1 or k4 = 2 or k4 = 4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<double> want;
    lite.Each(c.oracle, {}, [&](sqlite3_stmt* st) { want.push_back(sqlite3_column_double(st, 0)); });
    int64_t nobs = -1;
    std::string steps;
    const std::string out = RunSelect(c.query, 0x40, &nobs, &steps);
    std::vector<double> got;
    for (const auto& row : Tuples(out)) got.push_back(atof(row[0].c_str()));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << out;
    EXPECT_EQ(steps.find("sqxsubq"), std::string::npos) << steps;
  }
}


// Subqueries from statement text to rows, against SQLite: scalar values of
// no and one row, EXISTS over an empty result, IN read lazily (a WHERE in
// the subquery keeps it a subquery), and correlated scalar, EXISTS and IN
// subqueries over outer rows whose values repeat.
TEST_F(Lkup, SubqueriesGiveTheRowsOfSqlite) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 10, &rows, true));
  testkit::SqlOracle lite;
  lite.Exec("create table probe(k4 real, c3 text, n real)");
  // A blank character value is a missing one here: NULL for SQLite.
  lite.Exec("insert into probe values(1, 'ABC', 1), (2, 'A', 2), (0.333, NULL, 3), (4, 'XY', 4)");
  lite.Exec("create table items(id real, name text, qty real)");
  for (int i = 1; i <= 10; ++i)
    lite.Exec("insert into items values(" + std::to_string(i) + ", 'N" + std::to_string((i + 1) / 2) + "', " +
              std::to_string(i * 1.5) + ")");
  const char* queries[] = {
      "select id from items where qty > (select n from probe where n = 4)",
      "select id from items where qty > (select n from probe where n > 9)",
      "select id from items where (select n from probe where n > 9) is null",
      "select id from items where exists (select n from probe where n > 9)",
      "select id from items where not exists (select n from probe where n > 9)",
      "select id from items where exists (select n from probe where n > 3)",
      "select id from items where id in (select n from probe where n > 1)",
      "select id from items where id not in (select n from probe where n > 1)",
      "select id from items where name in (select c3 from probe where n > 0)",
      "select id from items as a where a.id in (select n + 1 from probe where n < a.id)",
      "select id from items as a where exists (select n from probe where n > a.id)",
      "select id from items as a where exists (select n from probe where c3 > a.name)",
      "select id from items as a where (select c3 from probe where c3 > a.name and n = 4) is null",
      "select id from items as a where not exists (select n from probe where n > a.qty)",
      "select id from items as a where (select n from probe where n >= a.id and n <= a.id) > 2",
      "select id from items as a where (select c3 from probe where n >= a.id and n <= a.id) is null",
  };
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    std::vector<double> want;
    lite.Each(q, {}, [&](sqlite3_stmt* st) { want.push_back(sqlite3_column_double(st, 0)); });
    std::string sql = q;
    for (const char* t : {"from items", "from probe"}) {
      const size_t at = sql.find(t);
      if (at != std::string::npos) sql.insert(at + 5, "mylib.");
    }
    sql += ";";
    for (uint64_t opt : {uint64_t{0x40}, uint64_t{0}}) {
      SCOPED_TRACE(opt ? "interpreted" : "generated code");
      int64_t nobs = -1;
      const std::string out = RunSelect(sql.c_str(), opt, &nobs);
      std::vector<double> got;
      for (const auto& row : Tuples(out)) got.push_back(atof(row[0].c_str()));
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << out;
    }
  }
  // A correlated EXISTS hands its scan a new WHERE for every outer row:
  // the evaluation state of the WHERE handed before is released before
  // that tree is freed, not at the scan's end from freed (and by then
  // reused) nodes.  Only the run is checked here: the rows are checked in
  // CorrelatedSubqueriesGiveTheRowsOfSqlite.
  for (uint64_t opt : {uint64_t{0x40}, uint64_t{0}}) {
    int64_t nobs = -1;
    RunSelect("select id from mylib.items as a where exists (select n from mylib.probe where n * 2 = a.id);", opt,
              &nobs);
    EXPECT_GE(nobs, 0);
  }
}

}  // namespace ryxoeng_test

namespace ryxoeng_test {

// GROUP BY and summaries from a statement's text to its rows: the same
// rows as SQLite gives for the same data (missing values are NULLs there).
// Summaries remerged onto detail rows are checked against the join of the
// rows with their group's summary; the ungrouped step keeps them in a
// member of the temporary library, which is gone with the statement.
// (NOGRPSEL: the summary steps themselves, not the table layer's grouping.)
TEST_F(Eng, SummariesAgreeWithSqlite) {
  gRunOptOff = 0x200;
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 40, &rows, true, false, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  xhdeflib("MYLIB   ");  // the statement's temporary library
  testkit::SqlOracle lite;
  lite.Exec("create table items(id integer, name text, qty real)");
  for (int i = 1; i <= 40; ++i) {
    const bool gap = i % 6 == 0 || i % 7 == 0;
    lite.Exec("insert into items values(" + std::to_string(i) + ", 'N" + std::to_string((i + 1) / 2) + "', " +
              (gap ? std::string("null") : std::to_string(i * 1.5)) + ")");
  }
  struct Case {
    const char* query;
    const char* peer;  // SQLite's form when it differs
  } cases[] = {
      {"select name, count(*) as n, count(qty) as c, sum(qty) as s, avg(qty) as a from mylib.items group by name;",
       nullptr},
      {"select count(*) as n, sum(id) as s, min(qty) as lo, max(qty) as hi, count(distinct name) as d "
       "from mylib.items;",
       nullptr},
      {"select name, sum(qty) as s from mylib.items group by name having sum(qty) > 30;", nullptr},
      {"select count(*) as n, sum(qty) as s from mylib.items where id > 100;", nullptr},
      {"select name, id, sum(qty) as s from mylib.items group by name;",
       "select i.name, i.id, g.s from items i join (select name, sum(qty) as s from items group by name) g "
       "on i.name = g.name"},
      {"select id, qty, max(qty) as m from mylib.items where id < 10;",
       "select id, qty, (select max(qty) from items where id < 10) from items where id < 10"},
      {"select name, count(distinct qty) as d from mylib.items where id < 13 group by name;", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::string sql = c.peer ? c.peer : c.query;
    if (!c.peer) sql.erase(sql.find("mylib."), 6);
    if (sql.back() == ';') sql.pop_back();
    std::vector<std::vector<std::string>> want;
    lite.Each(sql, {}, [&](sqlite3_stmt* st) {
      std::vector<std::string> row;
      for (int k = 0; k < sqlite3_column_count(st); ++k) {
        char num[40];
        if (sqlite3_column_type(st, k) == SQLITE_TEXT) {
          row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, k)));
        } else if (sqlite3_column_type(st, k) == SQLITE_NULL) {
          row.emplace_back(".");
        } else {
          snprintf(num, sizeof num, "%g", sqlite3_column_double(st, k));
          row.emplace_back(num);
        }
      }
      want.push_back(row);
    });
    int64_t n = -1, m = -1;
    std::string steps;
    const std::string printed = RunSelect(c.query, 0, &n, &steps);
    EXPECT_NE(steps.find("sqxsum"), std::string::npos) << steps;
    auto got = Tuples(printed);
    for (auto& row : got)
      for (std::string& v : row)
        if (v == "-nan" || v == "nan") v = ".";  // how the row printer shows a missing value
    EXPECT_EQ(n, (int64_t)want.size()) << printed;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << printed;
    EXPECT_EQ(RunSelect(c.query, 0x40, &m), printed) << "NOCODEGEN";
  }
  gRunOptOff = 0;
  std::string link;
  struct stat st;
  EXPECT_EQ(WorkDescriptor(&link, &st), -1) << link;
  xhdeflib("        ");
}

}  // namespace ryxoeng_test

namespace ryxoeng_test {

// The probe table of Lkup and its items, as SQLite holds them (a blank
// character value is a missing one: NULL there).
void LiteProbeAndItems(testkit::SqlOracle* lite) {
  lite->Exec("create table probe(k4 real, c3 text, n real)");
  lite->Exec("insert into probe values(1, 'ABC', 1), (2, 'A', 2), (0.333, NULL, 3), (4, 'XY', 4)");
  lite->Exec("create table items(id real, name text, qty real)");
  for (int i = 1; i <= 10; ++i)
    lite->Exec("insert into items values(" + std::to_string(i) + ", 'N" + std::to_string((i + 1) / 2) + "', " +
               std::to_string(i * 1.5) + ")");
}

// Each query gives the ids SQLite gives, interpreted and as generated code.
// `ours` (when not null) is our text of the same query.
void SameIdsAsSqlite(testkit::SqlOracle* lite, const char* q, const char* ours = nullptr) {
  SCOPED_TRACE(q);
  std::vector<double> want;
  lite->Each(q, {}, [&](sqlite3_stmt* st) { want.push_back(sqlite3_column_double(st, 0)); });
  std::sort(want.begin(), want.end());
  std::string sql = ours ? ours : q;
  for (const char* t : {"from items", "from probe"})
    for (size_t at = sql.find(t); at != std::string::npos; at = sql.find(t, at + 1)) sql.insert(at + 5, "mylib.");
  sql += ";";
  for (uint64_t opt : {uint64_t{0x40}, uint64_t{0}}) {
    SCOPED_TRACE(opt ? "interpreted" : "generated code");
    int64_t nobs = -1;
    const std::string out = RunSelect(sql.c_str(), opt, &nobs);
    std::vector<double> got;
    for (const auto& row : Tuples(out)) got.push_back(atof(row[0].c_str()));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << out;
  }
}

// Correlated subqueries whose correlation is not a plain column against a
// plain column: arithmetic on either side, equalities (on an indexed
// column and not), inequalities, and a correlation two levels down.  The
// engine declines a WHERE with arithmetic and the rows are tested in the
// layer, on records that hold only the kept columns (N is not the first
// column of the probe table, so its place in the row is not its place in
// such a record).
TEST_F(Lkup, CorrelatedSubqueriesGiveTheRowsOfSqlite) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 10, &rows, true));
  testkit::SqlOracle lite;
  LiteProbeAndItems(&lite);
  const char* queries[] = {
      "select n from probe where n * 2 = 4",
      "select k4 from probe where n + 3 = 5",
      "select id from items where exists (select n from probe where n * 2 = 4)",
      "select id from items as a where exists (select n from probe where n * 2 = a.id)",
      "select id from items as a where not exists (select n from probe where n * 2 = a.id)",
      "select id from items as a where exists (select n from probe where n = a.id / 2)",
      "select id from items as a where exists (select n from probe where n = a.id - 3)",
      "select id from items as a where exists (select n from probe where n + 3 = a.id)",
      "select id from items as a where exists (select n from probe where n > a.id / 2)",
      "select id from items as a where not exists (select n from probe where n < a.id / 3)",
      "select id from items as a where exists (select n from probe where n * 3 < a.id)",
      "select id from items as a where exists (select n from probe where n = a.id)",
      "select id from items as a where exists (select n from probe where a.id = n)",
      "select id from items as a where exists (select n from probe where k4 = a.id)",
      "select id from items as a where not exists (select n from probe where k4 = a.id)",
      "select id from items as a where exists (select n from probe where k4 = a.id - 2)",
      "select id from items as a where exists (select n from probe where k4 * 2 = a.id)",
      "select id from items as a where exists (select n from probe where k4 = a.id and n > 1)",
      "select id from items as a where exists (select n from probe where n > 1 and n * 2 = a.id)",
      "select id from items as a where a.id in (select n * 2 from probe where n < a.id)",
      "select id from items as a where a.id in (select n from probe where n * 2 > a.id)",
      "select id from items as a where a.id not in (select n * 2 from probe where n * 3 > a.id)",
      "select id from items as a where a.id / 2 in (select n from probe where n >= a.id / 4)",
      "select id from items as a where (select n from probe where n * 2 = a.id) = 2",
      "select id from items as a where (select n from probe where n * 2 = a.id) is null",
      "select id from items as a where a.qty > (select n * 2 from probe where n = a.id - 6)",
      "select id from items as a where a.id - 1 < (select n * 2 from probe where k4 = a.id / 2)",
      "select id from items as a where a.id / 2 = (select n from probe where n = a.id / 2)",
      ("select id from items as a where exists (select n from probe as p where p.n < a.id and "
       "exists (select k4 from probe as q where q.n = p.n + 1 and q.n * 2 < a.id))"),
  };
  for (const char* q : queries) SameIdsAsSqlite(&lite, q);
}

// Correlated subqueries whose correlation is an AND of two or three terms,
// one of them an equality of an indexed column (PROBE's K4 or C3, ITEMS'
// ID or QTY) with an outer column: EXISTS, NOT EXISTS, IN, scalar and
// nested.  The rows are SQLite's, and the subquery's scan reads through
// the index of that equality (the plan's line).
TEST_F(Lkup, CorrelatedAndsReadThroughAnIndexAndGiveTheRowsOfSqlite) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 10, &rows, true, true));
  testkit::SqlOracle lite;
  LiteProbeAndItems(&lite);
  struct Case {
    const char* query;
    const char* table;  // the table read through the index
  } cases[] = {
      {"select id from items as a where exists (select * from probe where k4 = a.id and n * 2 > a.id + 1)", "PROBE"},
      {"select id from items as a where exists (select * from probe where n + 1 < a.qty and a.id = k4)", "PROBE"},
      {"select id from items as a where not exists (select * from probe where k4 = a.id and n + 1 < a.qty)", "PROBE"},
      {"select id from items as a where exists (select * from probe where n <= a.id and k4 = a.id and c3 > a.name)",
       "PROBE"},
      {"select id from items as a where a.id in (select n from probe where k4 = a.id and n * 2 > a.id + 1)", "PROBE"},
      {"select id from items as a where (select count(*) from probe where k4 = a.id and n > a.qty - 2) = 1", "PROBE"},
      {"select id from items as a where (select max(n) from probe where c3 = a.name and k4 <> a.id) is null",
       "PROBE"},
      {"select n from probe as p where exists (select * from items where id = p.n and qty > p.k4 * 1.6)", "ITEMS"},
      {"select n from probe as p where not exists (select * from items where qty = p.n and id > p.k4 + 2)", "ITEMS"},
      // The equality's outer side is no plain column: no index, the same rows.
      {"select n from probe as p where (select min(id) from items where id = p.n * 2 and qty > p.n) is null",
       nullptr},
      {"select id from items as a where exists (select * from probe as p where p.k4 = a.id and p.n > 1 and "
       "exists (select * from items as b where b.id = p.n and b.qty <> a.qty))",
       "ITEMS"},
  };
  for (const Case& c : cases) {
    SameIdsAsSqlite(&lite, c.query);
    if (!c.table) continue;
    std::string sql = c.query;
    for (const char* t : {"from items", "from probe"})
      for (size_t at = sql.find(t); at != std::string::npos; at = sql.find(t, at + 1)) sql.insert(at + 5, "mylib.");
    sql += ";";
    std::vector<std::string> log;
    gRunDbg = 0x20;  // _PLAN
    gRunLog = &log;
    int64_t nobs = -1;
    RunSelect(sql.c_str(), 0, &nobs);
    gRunDbg = 0;
    gRunLog = nullptr;
    const std::string line = std::string("sqxsrc: CORRELATED INDEX ON TABLE=") + c.table;
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(line) != std::string::npos; }))
        << c.query;
  }
}

// An outer value that the index key cuts (a character value longer than
// PROBE's C3, a number with more precision than its 4-byte K4) points at
// rows whose key is the cut value: the equality is tested on the rows
// read, so that the rows are those of a scan without the index
// (NOXSRCOPT), alone and in an AND.
TEST_F(Lkup, AnOuterValueLongerThanTheKeyFindsOnlyEqualRows) {
  libtest::LibReq r(dir_.path());
  DA_LIB* lp = nullptr;
  ASSERT_GE(dagtlib(r.get(), &lp), 0);
  opentest::Defs d({{"V"}, {"S", DA_NSCHAR, 6}});
  const double v[] = {1, 1.0 / 3, 2, 4};
  const char* str[] = {"ABC   ", "ABCD  ", "A     ", "XYZ   "};
  std::string buf((size_t)4 * (size_t)d.rowlen, ' ');
  for (int i = 0; i < 4; ++i) {
    memcpy(&buf[(size_t)i * (size_t)d.rowlen], &v[i], 8);
    memcpy(&buf[(size_t)i * (size_t)d.rowlen + 8], str[i], 6);
  }
  DA_OPNSTR o = testkit::DataRequest("OUTR", DA_OMOUTPUT);
  PSTOKEN owner = testkit::TestToken("tester", "staff");
  memcpy(o.owner_token, owner.tok, sizeof owner.tok);
  DA_FID* f = nullptr;
  ASSERT_EQ(lp->mt.openfid(lp, &o, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &buf[0], (int32_t)buf.size(), 4));
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  EXPECT_EQ(dafrlib(lp), 0);
  const char* queries[] = {
      "select v, s from mylib.outr as o where exists (select * from mylib.probe where c3 = o.s);",
      "select v, s from mylib.outr as o where exists (select * from mylib.probe where c3 = o.s and n < o.v + 9);",
      "select v, s from mylib.outr as o where exists (select * from mylib.probe where k4 = o.v);",
      "select v, s from mylib.outr as o where not exists (select * from mylib.probe where k4 = o.v and n > 0);",
  };
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    std::vector<std::string> log;
    gRunDbg = 0x20;  // _PLAN
    gRunLog = &log;
    int64_t nobs = -1, plain = -1;
    const std::string keyed = RunSelect(q, 0, &nobs);
    gRunDbg = 0;
    gRunLog = nullptr;
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
      return l.find("CORRELATED INDEX ON TABLE=PROBE") != std::string::npos;
    }));
    EXPECT_EQ(keyed, RunSelect(q, 0x10000, &plain));
    EXPECT_EQ(nobs, plain);
  }
}

// An EXISTS of every column reads rows into no buffer; a grouped query
// over a WHERE drops the sort the engine's order makes needless, and the
// nodes it frees go to other steps: neither may act on what it no longer
// owns.
TEST_F(Lkup, ExistsOfStarAndGroupsOverAWhereGiveTheRowsOfSqlite) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 10, &rows, true));
  testkit::SqlOracle lite;
  LiteProbeAndItems(&lite);
  const char* queries[] = {
      "select id from items as a where exists (select * from probe where n = a.id)",
      "select id from items as a where not exists (select * from probe where k4 = a.id and n > 1)",
      "select id from items as a where id > 2 and exists (select * from probe where n * 2 = a.id)",
      "select count(*) from items where qty > 3 group by name",
      "select sum(qty) from items where id < 8 group by name having count(*) > 1",
      "select max(id) from items as a where exists (select * from probe where n <= a.id) group by name",
  };
  for (const char* q : queries) SameIdsAsSqlite(&lite, q);
}

// ANY and ALL over subqueries, plain and correlated, with subqueries of no
// rows: SQLite has neither, so its text of each is an EXISTS form, IN, or
// MAX/MIN (the columns compared hold no missing values).
TEST_F(Lkup, AnyAndAllGiveTheRowsOfSqlite) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 10, &rows, true));
  testkit::SqlOracle lite;
  LiteProbeAndItems(&lite);
  const char* pairs[][2] = {
      {"select id from items where id > all (select n from probe)",
       "select id from items where id > (select max(n) from probe)"},
      {"select id from items where id > all (select n from probe where n > 9)", "select id from items"},
      {"select id from items where id < all (select n * 2 from probe where n > 1)",
       "select id from items where id < (select min(n * 2) from probe where n > 1)"},
      {"select id from items where id = any (select n * 2 from probe)",
       "select id from items where id in (select n * 2 from probe)"},
      {"select id from items where id < any (select n from probe where n > 2)",
       "select id from items where id < (select max(n) from probe where n > 2)"},
      {"select id from items where id = any (select n from probe where n > 9)", "select id from items where 0"},
      {"select id from items where id <> all (select n from probe)",
       "select id from items where id not in (select n from probe)"},
      {"select id from items where id >= any (select k4 from probe where k4 > 1)",
       "select id from items where id >= (select min(k4) from probe where k4 > 1)"},
      {"select id from items as a where a.id > all (select n from probe where n < a.id / 2)",
       "select id from items as a where not exists (select 1 from probe where n < a.id / 2 and not (a.id > n))"},
      {"select id from items as a where a.qty >= all (select n * 2 from probe where n <= a.id)",
       "select id from items as a where not exists (select 1 from probe where n <= a.id and not (a.qty >= n * 2))"},
      {"select id from items as a where a.id = any (select n * 2 from probe where n * 3 > a.id)",
       "select id from items as a where exists (select 1 from probe where n * 3 > a.id and a.id = n * 2)"},
      {"select id from items as a where a.id - 5 < any (select n from probe where n = a.id - 6)",
       "select id from items as a where exists (select 1 from probe where n = a.id - 6 and a.id - 5 < n)"},
  };
  for (const auto& p : pairs) SameIdsAsSqlite(&lite, p[1], p[0]);
}

}  // namespace ryxoeng_test

extern "C" int64_t qvreadstarts(void);

namespace ryxoeng_test {

// The rows of a scan (26 bytes each) whose column at `pos` lies in the
// range from `low` to `high`, in key order, equal keys in stored order.  A
// missing value is in only the range of that missing value alone.
std::vector<std::string> InRange(const std::vector<std::string>& scan, size_t pos, double low, char loc,
                                 double high, char hic) {
  std::vector<std::pair<double, std::string>> in;
  for (const std::string& r : scan) {
    double x;
    memcpy(&x, r.data() + pos, 8);
    bool ok = x != x ? memcmp(&x, &low, 8) == 0 && memcmp(&x, &high, 8) == 0
                     : low == low && high == high && (loc == 'G' ? x > low : x >= low) &&
                           (hic == 'L' ? x < high : x <= high);
    if (ok) in.emplace_back(x, r);
  }
  std::stable_sort(in.begin(), in.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& p : in) out.push_back(p.second);
  return out;
}

// Index points one after another on one open, as an index join makes
// them: each point with both bounds reads the rows a scan finds in its
// range (hits, misses, duplicate keys, points past the last key, ranges),
// on the B-tree index ID and on the hybrid index QTY, also after rows were
// deleted through another open; and no point starts a read thread.
TEST_F(Eng, ConsecutivePointsReadTheScansRowsWithoutAReadThread) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ORDERS", 240, &rows, false, true, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  XOPNSTR o = Input("MYLIB", "orders");
  XO_FID* f = nullptr;
  ASSERT_EQ(xoopen(&f, &o), 0);
  ASSERT_EQ(xvsele(f), 0);
  XIKEYSTR* list = nullptr;
  ASSERT_EQ(xikobtn(f, &list), 0);
  XIKEYSTR* byName[2] = {};
  for (XIKEYSTR* k = list; k; k = k->next) {
    std::string nm(k->kname, (size_t)k->knamel);
    if (nm == "ID") byName[0] = k;
    if (nm == "QTY") byName[1] = k;
  }
  ASSERT_NE(byName[0], nullptr);
  ASSERT_NE(byName[1], nullptr);
  const double missing = zrtdbl(".\0\0\0\0\0\0", 8), missingA = zrtdbl("A\0\0\0\0\0\0", 8);
  struct Point {
    int32_t index;  // 0 ID (B-tree), 1 QTY (hybrid)
    double low, high;
    char loc, hic;
  };
  const std::vector<Point> points = {
      {0, 1, 1, 'E', 'E'},       {0, 120, 120, 'E', 'E'},   {0, 7.5, 7.5, 'E', 'E'},   {0, 240, 240, 'E', 'E'},
      {0, 241, 241, 'E', 'E'},   {0, 500, 500, 'E', 'E'},   {0, 0, 0, 'E', 'E'},       {0, 10, 14, 'E', 'E'},
      {0, 10, 14, 'G', 'L'},     {0, 239, 300, 'E', 'E'},   {0, 2, 2, 'E', 'E'},       {1, 1.5, 1.5, 'E', 'E'},
      {1, 9, 9, 'E', 'E'},       {1, 8, 8, 'E', 'E'},       {1, 7.5, 7.5, 'E', 'E'},   {1, 6, 6, 'E', 'E'},       {1, missing, missing, 'E', 'E'},
      {1, missingA, missingA, 'E', 'E'}, {1, 15, 30, 'E', 'E'}, {1, 15, 30, 'G', 'L'}, {1, 358.5, 358.5, 'E', 'E'},
      {1, 400, 400, 'E', 'E'},   {1, 3, 3, 'E', 'E'},       {1, 359, 1000, 'E', 'E'},
  };
  auto runPoints = [&](const std::vector<std::string>& scan) {
    const int64_t starts = qvreadstarts();
    size_t total = 0;
    for (int round = 0; round < 2; ++round) {
      for (const Point& p : points) {
        XIKEYSTR* k = byName[p.index];
        SCOPED_TRACE(std::string(k->kname, (size_t)k->knamel) + " " + std::to_string(p.low) + p.loc + " " +
                     std::to_string(p.high) + p.hic);
        char lo[8], hi[8];
        ASSERT_EQ(xvkput1(k, 1, reinterpret_cast<const char*>(&p.low), 8, lo), 0);
        ASSERT_EQ(xvkput1(k, 1, reinterpret_cast<const char*>(&p.high), 8, hi), 0);
        ASSERT_EQ(xikset(f, k), 0);
        ASSERT_EQ(xikpnt(f, k, lo, p.loc, hi, p.hic), 0);
        std::vector<std::string> got;
        char* rec = nullptr;
        int32_t rc = 0;
        if (round == 1) {
          // A read left after its first row: the point again starts over.
          rc = yogetn(f, &rec);
          EXPECT_TRUE(rc == 0 || rc == XO_RC_EOD) << rc;
          ASSERT_EQ(xikpnt(f, k, lo, p.loc, hi, p.hic), 0);
        }
        while ((rc = yogetn(f, &rec)) == 0) got.emplace_back(rec, 26);
        EXPECT_EQ(rc, XO_RC_EOD);
        std::vector<std::string> want = InRange(scan, p.index == 0 ? 0 : 18, p.low, p.loc, p.high, p.hic);
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
        total += got.size();
      }
    }
    EXPECT_GT(total, 40u);
    EXPECT_EQ(qvreadstarts(), starts);
  };
  ASSERT_EQ(xikset(f, nullptr), 0);
  std::vector<std::string> scan = ReadRecords(f, 26);
  ASSERT_EQ(scan.size(), 240u);
  ASSERT_NO_FATAL_FAILURE(runPoints(scan));
  EXPECT_EQ(xoclose(f, 0), 0);

  // Rows deleted and rewritten through an update open: the points of a
  // new open read what its scan reads (row 4's QTY becomes row 5's, a
  // duplicate key).
  ASSERT_EQ(OpenMode("MYLIB", "orders", XO_UPDATE, &f), 0);
  ASSERT_EQ(xvsele(f), 0);
  char* rec = nullptr;
  int32_t rc = 0;
  while ((rc = yogetn(f, &rec)) == 0) {
    double id;
    memcpy(&id, rec, 8);
    if (id == 1 || id == 2 || id == 12 || id == 120 || id == 240) {
      ASSERT_EQ(xodel(f), 0) << id;
    } else if (id == 4) {
      std::string r(rec, 26);
      const double qty = 7.5;
      memcpy(&r[18], &qty, 8);
      XO_PARMS pb;
      memset(&pb, 0, sizeof pb);
      pb.fileid = f;
      pb.recptr = &r[0];
      ASSERT_EQ(xoupd(&pb), 0);
    }
  }
  EXPECT_EQ(rc, XO_RC_EOD);
  EXPECT_EQ(xoclose(f, 0), 0);
  ASSERT_EQ(xoopen(&f, &o), 0);
  ASSERT_EQ(xvsele(f), 0);
  ASSERT_EQ(xikobtn(f, &list), 0);
  byName[0] = byName[1] = nullptr;
  for (XIKEYSTR* k = list; k; k = k->next) {
    std::string nm(k->kname, (size_t)k->knamel);
    if (nm == "ID") byName[0] = k;
    if (nm == "QTY") byName[1] = k;
  }
  ASSERT_NE(byName[0], nullptr);
  ASSERT_NE(byName[1], nullptr);
  scan = ReadRecords(f, 26);
  ASSERT_EQ(scan.size(), 235u);
  ASSERT_NO_FATAL_FAILURE(runPoints(scan));
  EXPECT_EQ(xoclose(f, 0), 0);
}

}  // namespace ryxoeng_test

namespace ryxoeng_test {

// Grouped queries computed by the server's grouped aggregation and read
// back by the XPGB step: which queries go that way (and why the others do
// not), the description handed to the engine, the result columns, and the
// rows, against the summary steps (NOGRPSEL), SQLite and the textbook
// formulas.
class Pgb : public Eng {
 protected:
  void SetUp() override {
    Eng::SetUp();
    ASSERT_NO_FATAL_FAILURE(MakeTable("ITEMS", 40, &rows_, true, false, true));
    ASSERT_EQ(AssignTester("MYLIB   "), 0);
    xhdeflib("MYLIB   ");
  }
  void TearDown() override {
    gRunOptOff = 0;
    gRunDbg = 0;
    gPrepLog = nullptr;
    gBeforeRun = nullptr;
    xhdeflib("        ");
    Eng::TearDown();
  }

  // A result column of the grouped step.
  struct Col {
    int kind, type, leng;
    std::string name, label, fmt;
    int wid, ndec;
  };
  // What the planner made of a query, read before it runs.
  struct Plan {
    bool pgb = false;
    std::string reasons;  // the rejection reasons traced, one a line
    GS_MainRec_t m{};
    std::vector<GS_ColDesc_t> cols;
    std::vector<int32_t> ooi, ordby, grpby;
    std::vector<std::string> hav;  // the NAME leaves of the transformed HAVING
    std::vector<Col> syms;
    std::string out, steps;
  };
  static void HavingNames(const SQLOP* t, std::vector<std::string>* out) {
    if (!t) return;
    if (t->code == SQL_NAME) out->emplace_back(t->u.vleaf.name, (size_t)t->u.vleaf.namelen);
    if (t->code > SQL_LFHI)
      for (int32_t i = 0; i < t->u.node.narg; ++i) HavingNames(sqwget(t, i), out);
  }
  Plan Look(const char* q, uint64_t opt = 0, bool grpsel = true) {
    Plan p;
    std::string log;
    gPrepLog = &log;
    gRunDbg = 0x20;  // _PLAN: the rejections are traced
    gRunOptOff = grpsel ? 0 : 0x200;
    gBeforeRun = [&p](SQL_GCB* gcb) {
      for (auto* u = static_cast<SQSTEP*>(gcb->steplist); u; u = u->next) {
        if (memcmp(u->name, "sqxxpgb", 7) != 0 || !u->stephook) continue;
        auto* pgb = static_cast<sqlpgb_t*>(u->stephook);
        p.pgb = true;
        p.m = pgb->parsel.mrec;
        p.cols.assign(pgb->parsel.coldscts, pgb->parsel.coldscts + p.m.ncols);
        p.ooi.assign(pgb->parsel.ooi, pgb->parsel.ooi + pgb->parsel.numooi);
        if (p.m.norderby) p.ordby.assign(pgb->parsel.ordbycols, pgb->parsel.ordbycols + p.m.norderby);
        if (p.m.ngroupby) p.grpby.assign(pgb->parsel.grpbycols, pgb->parsel.grpbycols + p.m.ngroupby);
        HavingNames(pgb->xfmhavtree, &p.hav);
        for (int32_t i = 0; i < u->xsymn; ++i) {
          const SQLSYM* y = u->xsym[i].sym;
          p.syms.push_back({y->symtype, y->type, y->leng, std::string(y->name, (size_t)y->namelen),
                            y->lab ? std::string(y->lab, (size_t)y->lablen) : std::string(),
                            std::string(y->fmt.name, (size_t)y->fmt.namelen), y->fmt.wid, y->fmt.ndec});
        }
      }
    };
    int64_t n = -1;
    p.out = RunSelect(q, opt, &n, &p.steps);
    gBeforeRun = nullptr;
    gPrepLog = nullptr;
    gRunDbg = 0;
    gRunOptOff = 0;
    for (size_t at = log.find("+--Reason="); at != std::string::npos; at = log.find("+--Reason=", at + 1))
      p.reasons += log.substr(at + 10, log.find('\n', at) - at - 10) + "\n";
    return p;
  }
  // The rows printed without the planning trace.
  std::string Rows(const char* q, bool grpsel, std::string* steps = nullptr, uint64_t opt = 0) {
    gRunOptOff = grpsel ? 0 : 0x200;
    int64_t n = -1;
    std::string st;
    std::string out = RunSelect(q, opt, &n, steps ? steps : &st);
    gRunOptOff = 0;
    return out;
  }
  std::string rows_;
};

std::string Func(const GS_ColDesc_t& c) { return std::string(c.func, 8); }

// Each query of the table is grouped by the table layer, or planned the
// ordinary way with the reason traced; either way it runs.
TEST_F(Pgb, EachQueryIsAcceptedOrRejectedWithItsReason) {
  std::string empty;
  ASSERT_NO_FATAL_FAILURE(MakeTable("EMPTY", 2, &empty));
  ASSERT_NO_FATAL_FAILURE(DeleteRows("EMPTY", {1, 2}));
  struct Case {
    const char* query;
    const char* reason;  // the rejection traced; null: none
    bool grouped;        // an XPGB step reads the groups
  } cases[] = {
      {"select count(*) as n from mylib.items;", nullptr, true},
      {"select count(*) as n from mylib.empty;", "Empty table", false},
      {"select sum(distinct qty) as s from mylib.items;", nullptr, true},
      {"select range(distinct qty) as s from mylib.items;", "DISTINCT not supported for function", false},
      {"select nmiss(distinct qty) as s from mylib.items;", "DISTINCT not supported for function", false},
      {"select cv(qty) as s from mylib.items;", "Non-aggregate function", false},
      {"select t(qty) as s from mylib.items;", "Non-aggregate function", false},
      {"select prt(qty) as s from mylib.items;", "Non-aggregate function", false},
      {"select sumwgt(qty) as s from mylib.items;", "Non-aggregate function", false},
      {"select name from mylib.items group by name having sum(qty) > 0;", nullptr, true},
      // The ORDER BY of an aggregate is the sort step's; the groups below
      // it are still read from the table layer.
      {"select name, count(*) as n from mylib.items group by name order by n;",
       "ORDER BY not resolved to SYM_VAR", true},
      {"select name, count(*) as n from mylib.items group by name order by 2 desc;",
       "ORDER BY not resolved to SYM_VAR", true},
      {"select count(*) as n, name from mylib.items group by name order by 2 desc;", nullptr, true},
      {"select qty * 2 as q2, count(*) as n from mylib.items group by q2;", "SYM_ASGN not resolved", false},
      {"select id, count(*) as n from mylib.items group by name;", "Projected column not found in GROUP BY list",
       false},
      {"select name, sum(qty * 2) as s from mylib.items group by name;", "Function arg not right type", false},
      {"select name, count(*) as n from mylib.items where id > 4 group by name;", nullptr, true},
      // HAVING aggregates the grouped record cannot hold.
      {"select name from mylib.items group by name having cv(qty) > 0;", "non-RYXO HAVING clause", false},
      {"select name from mylib.items group by name having range(distinct qty) > 0;", "non-RYXO HAVING clause",
       false},
      {"select name from mylib.items group by name having sum(qty * 2) > 0;", "non-RYXO HAVING clause", false},
      {"select name from mylib.items group by name having count(distinct qty) > 1;", nullptr, true},
      {"select name from mylib.items group by name having mean(distinct qty) > 20;", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Plan p = Look(c.query);
    EXPECT_EQ(p.pgb, c.grouped) << p.reasons;
    EXPECT_EQ(p.steps.find("sqxxpgb") != std::string::npos, c.grouped) << p.steps;
    if (c.reason)
      EXPECT_NE(p.reasons.find(c.reason), std::string::npos) << p.reasons;
    else
      EXPECT_EQ(p.reasons, "");
    EXPECT_EQ(p.out, Rows(c.query, false)) << "the same rows as the summary steps give";
  }
}

// The description handed to the grouping: packed columns, hidden HAVING
// aggregates after the projected ones, canonical names, orders.
TEST_F(Pgb, TheDescriptionPacksColumnsAndHidesHavingAggregates) {
  Plan p = Look("select name, mean(qty) as m from mylib.items group by name;");
  ASSERT_TRUE(p.pgb);
  ASSERT_EQ(p.cols.size(), 2u);
  EXPECT_EQ(p.cols[0].off, 0);
  EXPECT_EQ(p.cols[0].len, 10);
  EXPECT_EQ(p.cols[0].ntype, 2);
  EXPECT_EQ(p.cols[0].nvar0[0], 2);
  EXPECT_EQ(Func(p.cols[0]), "        ");
  EXPECT_EQ(p.cols[1].off, 10);
  EXPECT_EQ(p.cols[1].len, 8);
  EXPECT_EQ(p.cols[1].ntype, 1);
  EXPECT_EQ(p.cols[1].nvar0[0], 3);
  EXPECT_EQ(Func(p.cols[1]), "AVG     ");
  EXPECT_EQ(p.m.reclen, 18);
  EXPECT_EQ(p.m.projlen, 18);
  EXPECT_EQ(p.m.nproj, 2);
  EXPECT_EQ(p.m.ngroupby, 1);
  EXPECT_EQ(p.grpby, std::vector<int32_t>{2});
  EXPECT_EQ(p.ooi, std::vector<int32_t>{1});
  EXPECT_EQ(p.m.flags & (GS_MF_FMTGRP | GS_MF_HAVING | 0x4), 0);
  EXPECT_EQ(p.m.flags & (GS_MF_DYNPOOL | GS_MF_METASCAN), GS_MF_DYNPOOL | GS_MF_METASCAN) << "on by default";

  p = Look("select name, mean(qty) as m from mylib.items group by name having sum(qty) > 0;");
  ASSERT_TRUE(p.pgb);
  ASSERT_EQ(p.m.ncols, 3);
  EXPECT_EQ(p.m.nproj, 2);
  EXPECT_EQ(p.m.projlen, 18);
  EXPECT_EQ(p.m.reclen, 26);
  EXPECT_EQ(p.cols[2].off, 18);
  EXPECT_EQ(Func(p.cols[2]), "SUM     ");
  EXPECT_EQ(p.m.flags & GS_MF_HAVING, GS_MF_HAVING);
  EXPECT_EQ(p.hav, std::vector<std::string>{"#000018#"});

  // COUNT(*) is not COUNT(QTY); the same aggregate twice is one column.
  p = Look("select count(qty) as c from mylib.items having count(*) > 5 or count(*) = 2;");
  ASSERT_TRUE(p.pgb) << p.reasons;
  ASSERT_EQ(p.m.ncols, 2);
  EXPECT_EQ(Func(p.cols[1]), "COUNT   ");
  EXPECT_EQ(p.cols[1].nvar0[0], 0);
  EXPECT_EQ(p.cols[0].nvar0[0], 3);
  EXPECT_EQ(p.hav, (std::vector<std::string>{"#000008#", "#000008#"}));

  p = Look("select count(*) as n, name from mylib.items where id > 4 group by name order by 2 desc;");
  ASSERT_TRUE(p.pgb) << p.reasons;
  EXPECT_EQ(p.ordby, std::vector<int32_t>{-2});
  EXPECT_EQ(p.ooi, std::vector<int32_t>{-2});
  EXPECT_EQ(p.m.flags & 0x4, 0x4) << "the WHERE goes with the description";

  p = Look("select name, count(*) as n from mylib.items group by id, name;");
  ASSERT_TRUE(p.pgb);
  EXPECT_EQ(p.grpby, (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(p.ooi.empty()) << "ID leads the groups and is not selected";

  p = Look("select count(*) as n, sum(distinct qty) as s from mylib.items;");
  ASSERT_TRUE(p.pgb);
  EXPECT_EQ(Func(p.cols[0]), "COUNT   ");
  EXPECT_EQ(Func(p.cols[1]), "SUMD    ");
  EXPECT_EQ(p.m.ngroupby, 0);
  EXPECT_TRUE(p.ooi.empty());
}

// Formats of the groups: FMTGRPSEL groups by the table columns' own
// formats, a formatted GROUP BY by the formats written in the query;
// without either the descriptors carry none.
TEST_F(Pgb, FormattedGroupsTakeTheirFormats) {
  Plan p = Look("select name, count(*) as n from mylib.items group by name;");
  ASSERT_TRUE(p.pgb);
  EXPECT_EQ(p.cols[0].pgbfmt.fmtname.len, 0);
  EXPECT_EQ(p.cols[0].pgbfmt.wid, 0);
  p = Look("select qty format=8.1, count(*) as n from mylib.items group by qty;", 0x1000);
  ASSERT_TRUE(p.pgb) << p.reasons;
  EXPECT_EQ(p.m.flags & GS_MF_FMTGRP, GS_MF_FMTGRP);
  EXPECT_EQ(p.cols[0].pgbfmt.wid, 0) << "FMTGRPSEL: the table column's own format (QTY has none)";
  p = Look("select qty format=8.1, count(*) as n from mylib.items formatted group by qty;");
  ASSERT_TRUE(p.pgb) << p.reasons;
  EXPECT_EQ(p.m.flags & GS_MF_FMTGRP, GS_MF_FMTGRP);
  EXPECT_EQ(p.cols[0].pgbfmt.wid, 8);
  EXPECT_EQ(p.cols[0].pgbfmt.ndec, 1);
}

// The grouped step's result columns: names, labels, types and formats.
TEST_F(Pgb, ResultColumnsTakeNamesLabelsAndFormats) {
  Plan p = Look("select name, sum(qty) from mylib.items group by name;");
  ASSERT_TRUE(p.pgb);
  ASSERT_EQ(p.syms.size(), 2u);
  EXPECT_EQ(p.syms[0].kind, SQL_SYM_EXT);
  EXPECT_EQ(p.syms[0].name, "NAME");
  EXPECT_EQ(p.syms[0].label, "the name") << "the table column's label";
  EXPECT_EQ(p.syms[0].type, 2);
  EXPECT_EQ(p.syms[0].leng, 10);
  EXPECT_EQ(p.syms[1].name, "_TEMG002");
  EXPECT_EQ(p.syms[1].label, "SUM(QTY)");
  EXPECT_EQ(p.syms[1].type, 1);
  EXPECT_EQ(p.syms[1].leng, 8);
  EXPECT_EQ(p.syms[1].fmt, "");

  p = Look("select count(*) as n from mylib.items;");
  ASSERT_TRUE(p.pgb);
  ASSERT_EQ(p.syms.size(), 1u);
  EXPECT_EQ(p.syms[0].name, "n");
  EXPECT_EQ(p.syms[0].label, "n");
  EXPECT_EQ(p.syms[0].type, 1);
  EXPECT_EQ(p.syms[0].leng, 8);

  p = Look("select name as who label='Who', max(name) as last, sum(qty) as s format=9.3 from mylib.items "
           "group by name;");
  ASSERT_TRUE(p.pgb) << p.reasons;
  ASSERT_EQ(p.syms.size(), 3u);
  EXPECT_EQ(p.syms[0].name, "who");
  EXPECT_EQ(p.syms[0].label, "Who");
  EXPECT_EQ(p.syms[1].name, "last");
  EXPECT_EQ(p.syms[1].type, 2) << "MAX keeps the column's type";
  EXPECT_EQ(p.syms[1].leng, 10);
  EXPECT_EQ(p.syms[2].wid, 9) << "the projected format wins";
  EXPECT_EQ(p.syms[2].ndec, 3);
}

// Every grouped query gives the rows the summary steps give (in their
// order under ORDER BY), and COUNT, SUM, AVG, MIN and MAX the rows SQLite
// gives.
TEST_F(Pgb, GroupedRowsAgreeWithTheSummaryStepsAndSqlite) {
  testkit::SqlOracle lite;
  lite.Exec("create table items(id integer, name text, qty real)");
  for (int i = 1; i <= 40; ++i) {
    const bool gap = i % 6 == 0 || i % 7 == 0;
    lite.Exec("insert into items values(" + std::to_string(i) + ", 'N" + std::to_string((i + 1) / 2) + "', " +
              (gap ? std::string("null") : std::to_string(i * 1.5)) + ")");
  }
  struct Case {
    const char* query;
    bool lite;  // SQLite gives the same rows
  } cases[] = {
      {"select name, count(*) as n, count(qty) as c, sum(qty) as s, avg(qty) as a, min(qty) as lo, "
       "max(qty) as hi from mylib.items group by name;",
       true},
      {"select count(*) as n, sum(id) as s, min(qty) as lo, max(qty) as hi from mylib.items;", true},
      {"select name, sum(qty) as s from mylib.items group by name having sum(qty) > 30;", true},
      {"select name, count(*) as n from mylib.items where id > 10 and name <> 'N9' group by name;", true},
      {"select min(name) as lo, max(name) as hi, count(distinct name) as d from mylib.items;", true},
      {"select name, sum(qty) as s from mylib.items group by name having count(*) > 1 and max(qty) > 20;",
       true},
      // A missing value is below every number: SQLite's NULL is not.
      {"select name, sum(qty) as s from mylib.items group by name having min(qty) < 20;", false},
      {"select name, sum(distinct qty) as s, avg(distinct qty) as a from mylib.items where id < 30 "
       "group by name;",
       true},
      {"select name, max(qty) as m from mylib.items group by name order by 2 desc, 1;", true},
      {"select name, count(*) as n from mylib.items group by name order by name desc;", true},
      {"select name as nm, count(*) as n from mylib.items group by nm;", true},
      {"select count(*) as n, sum(qty) as s from mylib.items where id > 100;", false},
      {"select name, count(*) as n from mylib.items where id > 100 group by name;", true},
      {"select name, n(qty) as n, nmiss(qty) as m, range(qty) as r, uss(qty) as u, css(qty) as c, "
       "var(qty) as v, std(qty) as s, stderr(qty) as e from mylib.items group by name;",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::string steps;
    const std::string on = Rows(c.query, true, &steps);
    EXPECT_NE(steps.find("sqxxpgb"), std::string::npos) << steps;
    const std::string off = Rows(c.query, false);
    EXPECT_EQ(Tuples(on), Tuples(off)) << on;
    EXPECT_EQ(Rows(c.query, true, nullptr, 0x40), on) << "NOCODEGEN";
    if (!c.lite) continue;
    std::string sql = c.query;
    sql.erase(sql.find("mylib."), 6);
    sql.pop_back();
    std::vector<std::vector<std::string>> want;
    lite.Each(sql, {}, [&](sqlite3_stmt* st) {
      std::vector<std::string> row;
      for (int k = 0; k < sqlite3_column_count(st); ++k) {
        char num[40];
        if (sqlite3_column_type(st, k) == SQLITE_TEXT) {
          row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, k)));
        } else if (sqlite3_column_type(st, k) == SQLITE_NULL) {
          row.emplace_back(".");
        } else {
          snprintf(num, sizeof num, "%g", sqlite3_column_double(st, k));
          row.emplace_back(num);
        }
      }
      want.push_back(row);
    });
    auto got = Tuples(on);
    for (auto& row : got)
      for (std::string& v : row)
        if (v == "-nan" || v == "nan") v = ".";
    if (strstr(c.query, "order by") == nullptr) {
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
    }
    EXPECT_EQ(got, want) << on;
  }
}

// The dispersion statistics of each group against their textbook
// formulas over the group's values (a missing value counts only in NMISS).
TEST_F(Pgb, DispersionStatisticsFollowTheirFormulas) {
  std::string steps;
  const std::string out = Rows(
      "select name, n(qty) as n, nmiss(qty) as m, range(qty) as r, uss(qty) as u, css(qty) as c, var(qty) as v, "
      "std(qty) as s, stderr(qty) as e from mylib.items group by name;",
      true, &steps);
  ASSERT_NE(steps.find("sqxxpgb"), std::string::npos);
  const auto got = Tuples(out);
  ASSERT_EQ(got.size(), 20u) << out;
  const double nan = std::nan("");
  for (const auto& row : got) {
    ASSERT_EQ(row.size(), 9u);
    const int k = atoi(row[0].c_str() + 1);
    std::vector<double> x;
    int missing = 0;
    for (int i : {2 * k - 1, 2 * k}) {
      if (i % 6 == 0 || i % 7 == 0)
        ++missing;
      else
        x.push_back(i * 1.5);
    }
    const double n = (double)x.size();
    double sum = 0, uss = 0, lo = HUGE_VAL, hi = -HUGE_VAL;
    for (double v : x) {
      sum += v;
      uss += v * v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    double css = 0;
    for (double v : x) css += (v - sum / n) * (v - sum / n);
    const double var = n >= 2 ? css / (n - 1) : nan;
    const double want[8] = {n,  (double)missing, n > 0 ? hi - lo : nan, n > 0 ? uss : nan, n > 0 ? css : nan, var,
                            std::sqrt(var), std::sqrt(var) / std::sqrt(n)};
    for (int c = 0; c < 8; ++c) {
      SCOPED_TRACE(row[0] + " column " + std::to_string(c + 1));
      const std::string& v = row[(size_t)c + 1];
      if (std::isnan(want[c])) {
        EXPECT_TRUE(v == "." || v == "-nan" || v == "nan") << v;
      } else {
        EXPECT_NEAR(atof(v.c_str()), want[c], 1e-6 * std::max(1.0, std::fabs(want[c]))) << v;
      }
    }
  }
}

// A grouped record as long as the step's row but laid out otherwise: the
// step aligns its number to 8 bytes, the grouped record packs it behind the
// one-character column (a hidden MIN of a 7-character column makes up the
// length).  Each value still lands in its own column.
TEST_F(Pgb, ARecordOfTheRowsLengthButAnotherLayoutIsMovedByColumn) {
  {
    libtest::LibReq r(dir_.path());
    DA_LIB* lp = nullptr;
    ASSERT_GE(dagtlib(r.get(), &lp), 0);
    opentest::Defs d({{"C1", DA_NSCHAR, 1}, {"C7", DA_NSCHAR, 7}, {"X"}});
    const int rows = 12;
    std::string buf((size_t)rows * (size_t)d.rowlen, ' ');
    for (int i = 0; i < rows; ++i) {
      char* row = &buf[(size_t)i * (size_t)d.rowlen];
      row[0] = (char)('a' + i % 3);
      std::string c7 = "V" + std::to_string(i);
      memcpy(row + 1, c7.data(), c7.size());
      const double x = i + 0.25;
      memcpy(row + 8, &x, 8);
    }
    DA_OPNSTR o = testkit::DataRequest("ODD", DA_OMOUTPUT);
    o.idxsegsize = segsize_;
    PSTOKEN owner = testkit::TestToken("tester", "staff");
    memcpy(o.owner_token, owner.tok, sizeof owner.tok);
    DA_FID* f = nullptr;
    ASSERT_EQ(lp->mt.openfid(lp, &o, &f), 0);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &buf[0], (int32_t)buf.size(), rows));
    ASSERT_EQ(f->head.mt.closefid(f), 0);
    EXPECT_EQ(dafrlib(lp), 0);
  }
  const char* q = "select c1, sum(x) as s from mylib.odd group by c1 having min(c7) > 'A';";
  int64_t bufleng = -1;
  GS_MainRec_t m{};
  gBeforeRun = [&](SQL_GCB* gcb) {
    for (auto* u = static_cast<SQSTEP*>(gcb->steplist); u; u = u->next)
      if (memcmp(u->name, "sqxxpgb", 7) == 0 && u->stephook) {
        bufleng = u->bufleng;
        m = static_cast<sqlpgb_t*>(u->stephook)->parsel.mrec;
      }
  };
  std::string steps;
  const std::string on = Rows(q, true, &steps);
  gBeforeRun = nullptr;
  ASSERT_NE(steps.find("sqxxpgb"), std::string::npos);
  EXPECT_EQ(m.projlen, 9);
  EXPECT_EQ(m.reclen, 16);
  EXPECT_EQ(bufleng, 16) << "the row's length equals the grouped record's";
  auto got = Tuples(on);
  std::sort(got.begin(), got.end());
  const std::vector<std::vector<std::string>> want = {{"a", "19"}, {"b", "23"}, {"c", "27"}};
  EXPECT_EQ(got, want) << on;
  EXPECT_EQ(Tuples(on), Tuples(Rows(q, false)));
}

// The grouped step of a planned query run by itself `runs` times: open
// (or, with `reopen`, reopen after the first run), every row, close, and
// the step ended once at the last; the rows of each run as text.
std::vector<std::vector<std::string>> RunGroupedStep(const char* query, int runs, bool reopen) {
  std::vector<std::vector<std::string>> out;
  SQL_GCB* gcb = static_cast<SQL_GCB*>(calloc(1, sizeof(SQL_GCB)));
  memcpy(gcb->yow.tag, "SQLGCB", 6);
  EXPECT_EQ(sqlinit(gcb), 0);
  EXPECT_EQ(sqlsti(gcb), 0);
  SQLPinit(gcb);
  gcb->sqluser = const_cast<PSTOKEN*>(gRunUser);
  gcb->opt.magic = gRunMagic;
  std::vector<char> text(query, query + strlen(query) + 1);
  int32_t more = -1, synerr = -1;
  sqlstmt(gcb, text.data(), &more, &synerr, nullptr);
  EXPECT_EQ(synerr, 0);
  gcb->sqltree = gcb->yow.tree;
  EXPECT_EQ(sqlprep(gcb, 0) & ~SQL_PRE_WARN, 0);
  SQSTEP* u = nullptr;
  for (auto* s = static_cast<SQSTEP*>(gcb->steplist); s; s = s->next)
    if (memcmp(s->name, "sqxxpgb", 7) == 0 && s->stephook) u = s;
  EXPECT_NE(u, nullptr) << "no grouped step";
  if (u && u->step && u->bufleng > 0) {
    std::vector<char> buf((size_t)u->bufleng);
    u->buf = buf.data();
    gcb->sqltree = u->step;
    EXPECT_EQ(sqxexec(gcb, 1, SQX_INIT), 0);
    for (int run = 0; run < runs; ++run) {
      EXPECT_EQ(sqxexec(gcb, 0, run > 0 && reopen ? SQX_REOPN : SQX_OPEN), 0) << "run " << run;
      std::vector<std::string> rows;
      for (;;) {
        const int32_t rc = sqxexec(gcb, 0, SQX_GETREC);
        if (rc != 0) {
          EXPECT_EQ(rc, SQX_RC_EOF) << "run " << run;
          break;
        }
        rows.emplace_back(buf.begin(), buf.end());
      }
      out.push_back(rows);
      if (!reopen || run == runs - 1) {
        EXPECT_EQ(sqxexec(gcb, run == runs - 1 ? 2 : 0, SQX_CLOSE), 0);
      }
    }
    u->buf = nullptr;
  }
  sqlclos(gcb, 0);
  sqlstt(gcb);
  sqlterm(gcb);
  free(gcb);
  return out;
}

// A grouped step opened again (a statement run twice, an input read over
// from its first row) groups the table afresh and gives the same rows.
TEST_F(Pgb, TheGroupedStepRunAgainGivesTheSameRows) {
  for (const char* q : {"select name, count(*) as n, sum(qty) as s from mylib.items group by name;",
                        "select name, max(qty) as m from mylib.items where id > 4 group by name "
                        "having count(*) > 1 order by 2 desc, 1;",
                        "select count(distinct name) as d, avg(qty) as a from mylib.items;"}) {
    SCOPED_TRACE(q);
    for (bool reopen : {false, true}) {
      const auto runs = RunGroupedStep(q, 3, reopen);
      ASSERT_EQ(runs.size(), 3u);
      EXPECT_FALSE(runs[0].empty());
      EXPECT_EQ(runs[1], runs[0]) << "reopen " << reopen;
      EXPECT_EQ(runs[2], runs[0]) << "reopen " << reopen;
    }
  }
}

// An engine that refuses the grouped read (a description it cannot serve,
// a WHERE it declines) leaves the query to the ordinary plan; a grouped
// record that cannot be read fails the statement with the engine's status.
TEST_F(Pgb, ARefusedGroupedReadRunsTheOrdinaryWay) {
  const char* q = "select name, count(*) as n, sum(qty) as s from mylib.items group by name;";
  const std::string want = Rows(q, false);
  Block()->fail_grpset.status = XH_RC_NOTSUP;
  std::string steps;
  EXPECT_EQ(Rows(q, true, &steps), want);
  EXPECT_EQ(steps.find("sqxxpgb"), std::string::npos) << steps;
  EXPECT_NE(steps.find("sqxsum"), std::string::npos) << steps;
  EXPECT_EQ(Block()->fail_grpset.status.load(), 0) << "the refusal was asked for";

  Block()->fail_grpset.status = WH_RC_ARGS;  // the grouping's own refusal
  steps.clear();
  EXPECT_EQ(Rows(q, true, &steps), want);
  EXPECT_EQ(steps.find("sqxxpgb"), std::string::npos) << steps;

  // Arithmetic in the WHERE clause is the layer's: the engine declines it.
  const char* w = "select name, count(*) as n from mylib.items where qty * 2 > 30 group by name;";
  steps.clear();
  EXPECT_EQ(Rows(w, true, &steps), Rows(w, false));
  EXPECT_EQ(steps.find("sqxxpgb"), std::string::npos) << steps;

  Block()->fail_grpget.status = (int32_t)0x80000411;
  gBeforeRun = [](SQL_GCB*) {};  // the run's failure is the test's to judge
  steps.clear();
  EXPECT_EQ(Tuples(Rows(q, true, &steps)).size(), 0u);
  gBeforeRun = nullptr;
  EXPECT_LT(gRunRc, 0);
  EXPECT_NE(steps.find("sqxxpgb"), std::string::npos) << steps;
  EXPECT_EQ(Block()->fail_grpget.status.load(), 0);
}

// Grouped queries inside larger ones (subqueries, derived tables joined by
// hash, nested-loop and outer joins) give the rows of the summary steps;
// a correlated one is planned the ordinary way.
TEST_F(Pgb, GroupsInsideLargerQueriesGiveTheSameRows) {
  struct Case {
    const char* query;
    bool grouped;
  } cases[] = {
      {"select id from mylib.items where qty > (select avg(qty) as a from mylib.items);", true},
      {"select id from mylib.items where name in (select name from mylib.items group by name "
       "having count(qty) > 1);",
       true},
      {"select id from mylib.items as o where qty > (select avg(qty) as a from mylib.items where id < o.id);",
       false},
      {"select name, s from (select name, sum(qty) as s from mylib.items group by name) where s > 20;", true},
      {"select a.name, b.n from mylib.items as a, (select name, count(*) as n from mylib.items group by name) as b "
       "where a.name = b.name;",
       true},
      {"select a.id, b.n from mylib.items as a, (select count(*) as n from mylib.items) as b where a.id < b.n;",
       true},
      {"select a.id, b.n from mylib.items as a, (select name, count(*) as n from mylib.items group by name) as b "
       "where a.id < b.n;",
       true},
      {"select a.id, b.n from mylib.items as a left join (select name, max(id) as n from mylib.items group by "
       "name) as b on a.id = b.n;",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::string steps;
    const std::string on = Rows(c.query, true, &steps);
    EXPECT_EQ(steps.find("sqxxpgb") != std::string::npos, c.grouped) << steps;
    auto got = Tuples(on), want = Tuples(Rows(c.query, false));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_FALSE(got.empty());
  }
}

// Over a table with a B-tree index (ID) and a hybrid index (QTY), where
// the grouping may answer from the indexes' statistics.
TEST_F(Pgb, IndexedTablesGiveTheSameGroups) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("INDEXED", 300, &rows, true, true, true));
  const char* queries[] = {
      "select count(*) as n, min(qty) as lo, max(qty) as hi from mylib.indexed;",
      "select count(*) as n, min(qty) as lo, max(qty) as hi from mylib.indexed where qty > 10;",
      "select count(*) as n, sum(qty) as s from mylib.indexed where id < 40;",
      "select qty, count(*) as n from mylib.indexed where qty < 60 group by qty;",
      "select count(qty) as n, nmiss(qty) as m, min(id) as lo, max(id) as hi from mylib.indexed where id > 250;",
      "select name, count(*) as n from mylib.indexed where qty between 30 and 90 group by name;",
  };
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    std::string steps;
    const std::string on = Rows(q, true, &steps);
    EXPECT_NE(steps.find("sqxxpgb"), std::string::npos) << steps;
    auto got = Tuples(on), want = Tuples(Rows(q, false));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_FALSE(got.empty());
  }
}

}  // namespace ryxoeng_test

// ------------------------------------------------------------ parallel join

#include "../../ssql/src/parallel/sqlpllj.h"
#include "sqpdrv.h"
#include "sqryxut.h"

namespace ryxoeng_test {

// One row of a table of the parallel-join tests: key K (number, or
// missing when `miss` is set: "." or ".A"), C a 6-character key, V a
// number.
struct KRow {
  double k;
  const char* c;
  double v;
  char miss = 0;  // 0: k is the number; '.' or 'A': the missing value
};

// The parallel join step of the plan.
SQLOP* JoinStep(SQL_GCB* gcb) {
  for (auto* u = static_cast<SQSTEP*>(gcb->steplist); u; u = u->next)
    if (u->fun == gcb->gfp.sqxjpll) return u->step;
  return nullptr;
}

// The rows the step hands out until its end (at most `most`), each as its
// bytes; *rc the last answer.
std::vector<std::string> Drain(SQLOP* join, size_t most = SIZE_MAX, int32_t* rc = nullptr) {
  SQSTEP* u = static_cast<SQSTEP*>(join->nodeinfo);
  std::vector<std::string> rows;
  int32_t r = 0;
  while (rows.size() < most && (r = sqxjpll(3, join, 0)) == 0) rows.emplace_back(u->buf, (size_t)u->bufleng);
  if (rc) *rc = r;
  std::sort(rows.begin(), rows.end());
  return rows;
}

#define ASSERT_RUN(x) \
  do {                  \
    EXPECT_EQ((x), 0);  \
  } while (0)

class Pllj : public Eng {
 protected:
  void SetUp() override {
    Eng::SetUp();
    con_ = static_cast<SQPCONNECT*>(calloc(1, sizeof(SQPCONNECT)));
    con_->defeng = eng_;
  }
  void TearDown() override {
    Eng::TearDown();
    free(con_);
  }
  // Table `name` of the columns K, C and V with `rows` in stored order.
  void MakeKeyed(const char* name, const std::vector<KRow>& rows, int16_t clen = 6) {
    libtest::LibReq r(dir_.path());
    r.create = 1;
    DA_LIB* lp = nullptr;
    ASSERT_GE(dagtlib(r.get(), &lp), 0);
    opentest::Defs d({{"K"}, {"C", DA_NSCHAR, clen, ""}, {"V"}});
    std::string buf(rows.size() * (size_t)d.rowlen, ' ');
    for (size_t i = 0; i < rows.size(); ++i) {
      char* row = &buf[i * (size_t)d.rowlen];
      double k = rows[i].k;
      if (rows[i].miss) {
        const char code[8] = {rows[i].miss == '.' ? '.' : rows[i].miss, 0, 0, 0, 0, 0, 0, 0};
        k = zrtdbl(code, 8);
      }
      memcpy(row, &k, 8);
      memcpy(row + 8, rows[i].c, strnlen(rows[i].c, (size_t)clen));
      if (clen > 6) memset(row + 8 + strnlen(rows[i].c, 6), 'w', (size_t)clen - strnlen(rows[i].c, 6));
      memcpy(row + 8 + clen, &rows[i].v, 8);
    }
    DA_OPNSTR o = testkit::DataRequest(name, DA_OMOUTPUT);
    o.idxsegsize = segsize_;
    PSTOKEN owner = testkit::TestToken("tester", "staff");
    memcpy(o.owner_token, owner.tok, sizeof owner.tok);
    DA_FID* f = nullptr;
    ASSERT_EQ(lp->mt.openfid(lp, &o, &f), 0);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    if (!rows.empty()) {
      ASSERT_NO_FATAL_FAILURE(qvtest::WriteRows(f, &buf[0], (int32_t)buf.size(), (int32_t)rows.size()));
    }
    ASSERT_EQ(f->head.mt.closefid(f), 0);
    EXPECT_EQ(dafrlib(lp), 0);
  }
  // The query's rows, sorted, with PLLJOIN (and CONCURRENCY `threads`)
  // or without; *steps the steps the run called.
  std::vector<std::vector<std::string>> Run(const char* query, bool pllj, int32_t threads = 1,
                                            std::string* steps = nullptr, std::string* log = nullptr) {
    SQPCONNECT* con = con_;
    const int64_t outobs = outobs_;
    gBeforeRun = [&](SQL_GCB* gcb) {
      gcb->sqpcon = con;
      gcb->opt.concurrency = threads;
      if (outobs >= 0) gcb->opt.restriction.outobs = outobs;
      if (before_) before_(gcb);
    };
    std::vector<std::string> runlog;
    gRunLog = &runlog;
    int64_t n = -1;
    // The statement runs on a thread of the thread service with the
    // user TESTER, whose identity the join's threads inherit (their
    // librefs claim it).
    struct Job {
      const char* query;
      uint64_t opt;
      int64_t* n;
      std::string* steps;
      std::string printed;
    } job{query, pllj ? 0x80000u : 0u, &n, steps, {}};
    pthread_t tid;
    ASSERT_RUN(vvcthrl(
        nullptr, 0,
        [](void* a) -> void* {
          Job* j = static_cast<Job*>(a);
          PSTOKEN tok = testkit::TestToken("tester", "staff");
          vvsetuser("TESTER  ", "STAFF   ", &tok);
          j->printed = RunSelect(j->query, j->opt, j->n, j->steps);
          return nullptr;
        },
        &job, 0, &tid, 0));
    pthread_join(tid, nullptr);
    const std::string& printed = job.printed;
    gBeforeRun = nullptr;
    gRunLog = nullptr;
    if (log)
      for (const std::string& l : runlog) *log += l + "\n";
    if (expect_ok_) {
      EXPECT_GE(gRunRc, 0);
    }
    auto rows = Tuples(printed);
    EXPECT_EQ(n, (int64_t)rows.size());
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  char eng_[9] = "ZAVADIZ ";
  SQPCONNECT* con_ = nullptr;
  int64_t outobs_ = -1;     // OUTOBS of the runs (-1: none)
  bool expect_ok_ = true;   // the runs must succeed
  std::function<void(SQL_GCB*)> before_;  // more work before each run
};

// Keys with many duplicates on both sides, keys only one side has, and
// missing keys of two kinds (which the plain join matches as values).
std::vector<KRow> Dups(int n, int mod, int seed, bool missing) {
  std::vector<KRow> rows;
  // 60 character keys, one of them blank.
  static const std::vector<std::string> kC = [] {
    std::vector<std::string> c{""};
    for (int i = 1; i < 60; ++i) c.push_back("c" + std::to_string(i * 37 % 101));
    return c;
  }();
  for (int i = 0; i < n; ++i) {
    KRow r{(double)((i * 7 + seed) % mod), kC[(size_t)((i * 3 + seed) % 60)].c_str(), (double)(seed * 100000 + i)};
    if (missing && i % 50 == 3) r.miss = '.';
    if (missing && i % 77 == 5) r.miss = 'A';
    rows.push_back(r);
  }
  return rows;
}

// Every join kind the parallel join takes gives the rows of the plain
// join, at 1, 2, 4 and 8 threads, over keys with duplicates on both sides,
// missing keys and empty tables; the parallel step runs in each.
TEST_F(Pllj, EveryJoinKindGivesThePlainJoinsRowsAtEveryThreadCount) {
  struct Data {
    const char* suffix;
    std::vector<KRow> a, b;
  } data[] = {
      {"1", Dups(1100, 100, 1, true), Dups(1030, 120, 2, true)},
      {"2", Dups(30, 6, 3, true), Dups(20, 9, 4, false)},
      {"3", {}, Dups(1100, 10, 5, false)},
      {"4", Dups(1100, 10, 6, false), {}},
  };
  struct Query {
    const char* text;  // %s: the tables' suffix
    bool inner;        // only inner joins run on more than one thread
  } queries[] = {
      {"select a.k, a.v, b.v, b.c from mylib.ta%s a, mylib.tb%s b where a.k = b.k;", true},
      {"select a.k, a.v, b.v from mylib.ta%s a inner join mylib.tb%s b on a.k = b.k;", true},
      {"select a.c, a.v, b.c, b.v from mylib.ta%s a, mylib.tb%s b where a.c = b.c;", true},
      {"select a.v, b.v from mylib.ta%s a, mylib.tb%s b where a.c = b.c and b.k = a.k;", true},
      {"select a.k, a.v, b.k, b.v from mylib.ta%s a left join mylib.tb%s b on a.k = b.k;", false},
      {"select a.k, a.v, b.k, b.v from mylib.ta%s a right join mylib.tb%s b on a.k = b.k;", false},
      {"select a.k, a.v, b.k, b.v from mylib.ta%s a full join mylib.tb%s b on a.k = b.k;", false},
  };
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  for (const Data& d : data) {
    SCOPED_TRACE(d.suffix);
    ASSERT_NO_FATAL_FAILURE(MakeKeyed((std::string("TA") + d.suffix).c_str(), d.a));
    ASSERT_NO_FATAL_FAILURE(MakeKeyed((std::string("TB") + d.suffix).c_str(), d.b));
    for (const Query& qt : queries) {
      char q[200];
      snprintf(q, sizeof q, qt.text, d.suffix, d.suffix);
      SCOPED_TRACE(q);
      const auto plain = Run(q, false);
      std::vector<int32_t> counts = qt.inner ? std::vector<int32_t>{1, 2, 4, 8} : std::vector<int32_t>{1, 4};
      for (int32_t threads : counts) {
        SCOPED_TRACE(threads);
        std::string steps, log;
        const auto par = Run(q, true, threads, &steps, &log);
        EXPECT_NE(steps.find("sqxjpll"), std::string::npos) << log;
        ASSERT_EQ(par.size(), plain.size()) << log;
        EXPECT_TRUE(par == plain) << log;
      }
    }
  }
}

// The same joins against SQLite on data without missing keys (SQLite's
// NULL never matches), the keys written either way round.
TEST_F(Pllj, InnerAndOuterJoinsAgreeWithSqlite) {
  const auto a = Dups(1100, 30, 7, false);
  const auto b = Dups(1040, 45, 8, false);
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", a));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", b));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  testkit::SqlOracle lite;
  lite.Exec("create table ta(k real, c text, v real)");
  lite.Exec("create table tb(k real, c text, v real)");
  for (const auto* t : {&a, &b})
    for (const KRow& r : *t)
      lite.Exec(std::string("insert into ") + (t == &a ? "ta" : "tb") + " values(" + std::to_string(r.k) + ", '" +
                r.c + "', " + std::to_string(r.v) + ")");
  const char* queries[] = {
      "select a.k, a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k;",
      "select a.k, a.v, b.v from mylib.ta a, mylib.tb b where b.k = a.k;",
      "select a.k, a.v, b.v from mylib.ta a left join mylib.tb b on a.k = b.k;",
  };
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    std::string sql = q;
    for (size_t at; (at = sql.find("mylib.")) != std::string::npos;) sql.erase(at, 6);
    std::vector<std::vector<std::string>> want;
    lite.Each(sql, {}, [&](sqlite3_stmt* st) {
      std::vector<std::string> row;
      for (int k = 0; k < sqlite3_column_count(st); ++k) {
        char num[40];
        if (sqlite3_column_type(st, k) == SQLITE_NULL)
          snprintf(num, sizeof num, "nan");
        else
          snprintf(num, sizeof num, "%g", sqlite3_column_double(st, k));
        row.emplace_back(num);
      }
      want.push_back(row);
    });
    std::sort(want.begin(), want.end());
    std::string log;
    auto got = Run(q, true, 4, nullptr, &log);
    for (auto& row : got)
      for (auto& v : row)
        if (v == "." || v == "-nan") v = "nan";
    ASSERT_EQ(got.size(), want.size()) << log;
    EXPECT_TRUE(got == want) << log;
  }
}

// Keys 0 and -0 are one value: both rows of a meet the 0 of b.
TEST_F(Pllj, ZeroAndNegativeZeroAreOneKey) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", {{0.0, "p", 1}, {-0.0, "q", 2}}));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", {{0.0, "r", 3}}));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  const char* q = "select a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k;";
  const auto par = Run(q, true, 2);
  EXPECT_EQ(par.size(), 2u);
  EXPECT_EQ(par, Run(q, false));
}

// Groups larger than a thread's group buffer (rows of some 2,000 bytes
// keep 32 of them in memory) are spilled and still give every pairing
// once, when one side spills and when both do.
TEST_F(Pllj, GroupsThatSpillGiveEveryPairingOnce) {
  std::vector<KRow> a, b;
  std::string wide(2000, 'w');
  for (int i = 0; i < 1100; ++i) a.push_back({(double)(i < 70 ? 1 : i), "", (double)i});
  for (int i = 0; i < 90; ++i) b.push_back({(double)(i < 45 ? 1 : i < 50 ? 2 : 1000 + i), "", (double)(5000 + i)});
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", a, 2000));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", b, 2000));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  for (const char* q : {"select a.v, b.v, a.c, b.c from mylib.ta a, mylib.tb b where a.k = b.k;",
                        "select a.v, b.v, b.c from mylib.ta a, mylib.tb b where a.k = b.k;",
                        "select a.v, b.v, a.c from mylib.ta a left join mylib.tb b on a.k = b.k;"}) {
    SCOPED_TRACE(q);
    const auto plain = Run(q, false);
    for (int32_t threads : {1, 3}) {
      std::string log;
      const auto par = Run(q, true, threads, nullptr, &log);
      ASSERT_EQ(par.size(), plain.size()) << log;
      EXPECT_TRUE(par == plain) << log;
    }
  }
  // The groups went to spill files of this process ("ryxopllj_<pid>.*" in
  // the work path, /var/tmp here), which are gone once the join ends.
  char prefix[40];
  snprintf(prefix, sizeof prefix, "ryxopllj_%8.8X.", (unsigned)getpid());
  auto spills = [&]() {
    int n = 0;
    if (DIR* d = opendir("/var/tmp")) {
      while (struct dirent* e = readdir(d)) n += strncmp(e->d_name, prefix, strlen(prefix)) == 0;
      closedir(d);
    }
    return n;
  };
  int64_t spilled = -1;
  int after_term = -1;
  before_ = [&](SQL_GCB* gcb) {
    SQLOP* j = JoinStep(gcb);
    ASSERT_NE(j, nullptr);
    SQSTEP* u = static_cast<SQSTEP*>(j->nodeinfo);
    std::vector<char> row((size_t)u->bufleng + 1);
    char* saved = u->buf;
    u->buf = row.data();
    EXPECT_EQ(sqxjpll(1, j, 0), 0);
    EXPECT_EQ(sqxjpll(2, j, 0), 0);
    EXPECT_EQ(sqxjpll(3, j, 0), 0);
    Drain(j);
    spilled = static_cast<SQXPLLJ*>(u->stephook)->spillbytes;
    EXPECT_EQ(sqxjpll(5, j, 0), 0);
    after_term = spills();
    u->buf = saved;
  };
  Run("select a.v, b.v, a.c, b.c from mylib.ta a, mylib.tb b where a.k = b.k;", true, 1);
  before_ = nullptr;
  EXPECT_GT(spilled, 0);
  EXPECT_EQ(after_term, 0);
  EXPECT_EQ(spills(), 0);
}

// A consumer that stops after one row: the join's threads stop without a
// failure and the statement ends normally.
TEST_F(Pllj, AConsumerThatStopsAfterOneRowEndsTheJoinQuietly) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(3000, 5, 1, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(2000, 5, 2, false)));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  outobs_ = 1;
  std::string log;
  const auto par = Run("select a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k;", true, 4, nullptr, &log);
  outobs_ = -1;
  EXPECT_EQ(par.size(), 1u) << log;
  EXPECT_EQ(log.find("RYXO_ERROR"), std::string::npos) << log;
}

// A rewind after a partial read and after a whole one gives the whole
// result again: replayed from the pool when it holds the whole result,
// computed again when it does not (producers waiting for room do not hold
// the rewind up).  A join without rows answers the end again.
TEST_F(Pllj, AReopenGivesTheWholeResultAgainWhetherItFitsThePoolOrNot) {
  std::vector<KRow> a, b;
  // The outer rows (b) end before the inner ones: every run reads the
  // outer buffers to their end.
  for (int i = 0; i < 1100; ++i) a.push_back({(double)(i % 40), "", (double)i});
  for (int i = 0; i < 60; ++i) b.push_back({(double)(i % 30), "", (double)(9000 + i)});
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", a, 2000));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", b, 2000));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TE", {}, 2000));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  struct Case {
    const char* query;
    bool fits;     // the result fits the pool: a rewind replays it
    size_t rows;
  } cases[] = {
      {"select a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k;", true, 1660},
      {"select a.v, b.v, a.c from mylib.ta a, mylib.tb b where a.k = b.k;", false, 1660},
      {"select a.v, b.v from mylib.ta a, mylib.te b where a.k = b.k;", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    before_ = [&](SQL_GCB* gcb) {
      SQLOP* j = JoinStep(gcb);
      ASSERT_NE(j, nullptr);
      SQSTEP* u = static_cast<SQSTEP*>(j->nodeinfo);
      auto* p = static_cast<SQXPLLJ*>(u->stephook);
      std::vector<char> row((size_t)u->bufleng + 1);
      char* saved = u->buf;
      u->buf = row.data();
      EXPECT_EQ(sqxjpll(1, j, 0), 0);
      EXPECT_EQ(sqxjpll(2, j, 0), 0);
      int32_t rc = 0;
      const auto all = Drain(j, SIZE_MAX, &rc);
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(all.size(), c.rows);
      for (size_t partial : {(size_t)0, (size_t)7, (size_t)SIZE_MAX}) {
        SCOPED_TRACE(partial);
        EXPECT_EQ(sqxjpll(9, j, 0), 0);
        EXPECT_EQ(p->drvrunning != 0, !c.fits) << "a result the pool holds is replayed, not computed again";
        if (partial && partial != SIZE_MAX) Drain(j, partial);
        if (partial && partial != SIZE_MAX) {
          EXPECT_EQ(sqxjpll(9, j, 0), 0);
        }
        EXPECT_EQ(Drain(j), all);
      }
      EXPECT_EQ(sqxjpll(5, j, 0), 0);
      u->buf = saved;
    };
    Run(c.query, true, 1);
    before_ = nullptr;
  }
}

// Set-up figures: operand 0 of the key belongs to table 0 whichever way
// the query writes it; a symbol map naming a column that neither source
// selects fails the set-up with 0x8001000f; actions outside the protocol
// fail with -3 and 0x8001000f.
TEST_F(Pllj, TheSetUpOrientsTheKeysAndRefusesWhatItCannotPlace) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(40, 5, 1, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(30, 5, 2, false)));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  before_ = [&](SQL_GCB* gcb) {
    SQLOP* j = JoinStep(gcb);
    ASSERT_NE(j, nullptr);
    SQSTEP* u = static_cast<SQSTEP*>(j->nodeinfo);
    auto* p = static_cast<SQXPLLJ*>(u->stephook);
    ASSERT_EQ(sqxjpll(1, j, 0), 0);
    SQLOP* eq = sqwget(j, 2) ? sqwget(j, 2) : sqwget(j, 3);
    ASSERT_EQ(eq->code, SQL_CEQ);
    SQLDS* t0 = sqwget(sqlgetsrc(sqwget(j, 1), 0), 1)->u.tleaf.ds;
    EXPECT_EQ(sqwget(eq, 0)->u.symleaf.sym->u.var.ds, t0);
    EXPECT_EQ(p->tbl[0].jsympp[0]->u.var.ds, t0);
    EXPECT_EQ(sqxjpll(5, j, 0), 0);
    for (int32_t action : {6, 7, 8}) {
      gcb->srcrc = 0;
      EXPECT_EQ(sqxjpll(action, j, 0), -3);
      EXPECT_EQ(gcb->srcrc, (int32_t)0x8001000f);
    }
    // A column of table 0 that its source does not select.
    SQLSYM* saved = u->xsym[0].sym;
    SQLSYM other = *saved;
    other.var = 99;
    u->xsym[0].sym = &other;
    gcb->srcrc = 0;
    EXPECT_EQ(sqxjpll(1, j, 0), -3);
    EXPECT_EQ(gcb->srcrc, (int32_t)0x8001000f);
    EXPECT_EQ(sqxjpll(5, j, 0), 0);
    u->xsym[0].sym = saved;
  };
  Run("select b.v, a.v from mylib.ta a, mylib.tb b where b.k = a.k;", true, 2);
  before_ = nullptr;
}

// Count-only joins multiply group sizes: groups of 50,000 and 60,000 rows
// add 3,000,000,000 without forming a row.
TEST_F(Pllj, ACountOnlyJoinMultipliesTheGroupSizes) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", std::vector<KRow>(50000, KRow{7, "a", 1})));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", std::vector<KRow>(60000, KRow{7, "b", 2})));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  before_ = [&](SQL_GCB* gcb) {
    SQLOP* j = JoinStep(gcb);
    ASSERT_NE(j, nullptr);
    auto* p = static_cast<SQXPLLJ*>(static_cast<SQSTEP*>(j->nodeinfo)->stephook);
    PlljSetFlags(p, PLLJ_COUNTONLY);
    ASSERT_EQ(sqxjpll(1, j, 0), 0);
    ASSERT_EQ(sqxjpll(2, j, 0), 0);
    pthread_join(p->plljtid, nullptr);
    p->drvrunning = 0;
    EXPECT_EQ(PlljGlobrc(p), 0);
    EXPECT_EQ(p->count, 3000000000.0);
    EXPECT_EQ(sqxjpll(5, j, 0), 0);
    PlljClearFlags(p, PLLJ_COUNTONLY);
    // The statement's own run reads both tables as empty.
    gcb->opt.plljmagic |= 0x10000;
  };
  for (int32_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    EXPECT_TRUE(Run("select a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k;", true, threads).empty());
  }
  before_ = nullptr;
}

// A table that declares an order it does not keep: the thread that meets
// key "." after key 5 stops the join with message 636 (667 without an
// alias), also while the other threads wait for the next outer rows; the
// statement fails and nothing hangs.
TEST_F(Pllj, ATableOutOfItsDeclaredOrderFailsTheJoin) {
  auto keyed = [](int n, int bad) {
    std::vector<KRow> rows;
    for (int i = 0; i < n; ++i) rows.push_back({(double)i, "", (double)i});
    if (bad >= 0) rows[(size_t)bad].miss = '.';
    return rows;
  };
  auto declare = [&](const char* mem) {
    XO_FID* f = nullptr;
    ASSERT_EQ(OpenMode("MYLIB", mem, XO_UPDATE, &f), 0);
    int32_t byk[] = {1};
    XO_SORT_ORDER so{};
    memset(so.collate, ' ', 8);
    so.flags = 0x80;  // declared, not validated
    so.count = 1;
    so.list = byk;
    ASSERT_EQ(xoinfo(f, 57, &so), 0);
    ASSERT_EQ(xoclose(f, 0), 0);
  };
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  // The outer table (in order, the other not) and an inner table (both in
  // order, the smaller outer).
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TO", keyed(3000, 2000)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TU", Dups(1500, 3000, 3, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TI", keyed(1100, 600)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TS", keyed(1050, -1)));
  ASSERT_NO_FATAL_FAILURE(declare("to"));
  ASSERT_NO_FATAL_FAILURE(declare("ti"));
  ASSERT_NO_FATAL_FAILURE(declare("ts"));
  struct Case {
    const char* query;
    const char* message;
  } cases[] = {
      {"select x.v, y.v from mylib.to x, mylib.tu y where x.k = y.k;", "(alias x) are not in the order"},
      {"select to.v, tu.v from mylib.to, mylib.tu where to.k = tu.k;", ".TO are not in the order"},
      {"select x.v, y.v from mylib.ti x, mylib.ts y where x.k = y.k;", "(alias x) are not in the order"},
  };
  expect_ok_ = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    for (int32_t threads : {1, 4}) {
      SCOPED_TRACE(threads);
      std::string log, steps;
      Run(c.query, true, threads, &steps, &log);
      EXPECT_NE(steps.find("sqxjpll"), std::string::npos);
      EXPECT_LT(gRunRc, 0) << log;
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
  }
  expect_ok_ = true;
}

// A read that fails in the driver or in one join thread (the others may
// wait for the next outer rows) fails the statement with that status;
// every thread ends and every libref the threads assigned goes.
TEST_F(Pllj, AReadFailureFailsTheStatementAndLeavesNothing) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(3000, 40, 1, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(2500, 40, 2, false)));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  constexpr int32_t kFault = (int32_t)0x80040040;  // "Libref %s is not assigned."
  expect_ok_ = false;
  for (int32_t skip : {0, 1, 700, 2000, 4000}) {
    for (int32_t threads : {1, 4}) {
      SCOPED_TRACE(skip);
      SCOPED_TRACE(threads);
      const int32_t assigns = Block()->assigns.load(), deassigns = Block()->deassigns.load();
      before_ = [&](SQL_GCB* gcb) {
        Block()->fail_getn.skip = skip;
        Block()->fail_getn.status = kFault;
        xrmksub(1, "STALE", 5);  // the statement thread's own, older strings
        (void)gcb;
      };
      std::string log;
      const auto rows = Run("select a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k;", true, threads, nullptr, &log);
      EXPECT_LT(gRunRc, 0) << log;
      // The reply names what failed in the join thread's words.
      EXPECT_NE(gRunText.find("Libref INJECTED is not assigned."), std::string::npos) << gRunText;
      EXPECT_EQ(Block()->fail_getn.status.load(), 0) << "the fault was met";
      EXPECT_EQ(Block()->assigns.load() - assigns, Block()->deassigns.load() - deassigns)
          << "every libref of the threads is gone";
    }
  }
  expect_ok_ = true;
  before_ = nullptr;
  Block()->fail_getn.status = 0;
}

// The method report shows the join's step and, below it, its two tables
// (with their aliases when they have one); the scans it reads itself are
// no steps of the plan.
TEST_F(Pllj, TheMethodReportShowsTheJoinsTables) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(20, 5, 1, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(20, 5, 2, false)));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  std::string prep;
  gPrepLog = &prep;
  gRunDbg = 0x4000 | SQL_DBG_GENERIC;  // _METHOD
  Run("select a.v, tb.v from mylib.ta a, mylib.tb where a.k = tb.k;", true, 2);
  gRunDbg = 0;
  gPrepLog = nullptr;
  const size_t join = prep.find("sqxjpll");
  ASSERT_NE(join, std::string::npos) << prep;
  EXPECT_NE(prep.find("sqxsrc ( [MYLIB].TA (alias = a) )", join), std::string::npos) << prep;
  EXPECT_NE(prep.find("sqxsrc ( [MYLIB].TB )", join), std::string::npos) << prep;
  EXPECT_EQ(prep.find("sqxsrc ("), prep.find("sqxsrc ( [MYLIB].TA (alias")) << prep;
}

// ------------------------------------------------- Range and Modulo methods

// The key of a row as stored (a missing value from its code).
double KeyOf(const KRow& r) {
  if (!r.miss) return r.k;
  const char code[8] = {r.miss == '.' ? '.' : r.miss, 0, 0, 0, 0, 0, 0, 0};
  return zrtdbl(code, 8);
}

bool IsMissing(double v) {
  uint64_t b = 0;
  memcpy(&b, &v, 8);
  return (b >> 48) == 0xFFFF;
}

// Rows for the differentials: duplicates on both sides, keys only one
// side has, missing keys of two kinds, negative keys, 1.234 and 1.239 (one
// Modulo unit), -5 and 5 (one unit), keys on the cuts of the join indexes
// below (20, 40) and beyond their outer ranges.
std::vector<KRow> Mixed(int n, int seed) {
  static const double kKeys[] = {-5, 5, 1.234, 1.239, -0.5, 0, 2, 3.5, 7, 10, 20, 40, 20.5, 39.99, 41,
                                 -100, 250, 33, 12, 18, 25, 30, 35, 45, 60};
  std::vector<KRow> rows;
  const int nk = (int)std::size(kKeys);
  for (int i = 0; i < n; ++i) {
    KRow r{kKeys[(i * 7 + seed) % nk], i % 3 ? "x" : "y", (double)(seed * 100000 + i)};
    if (i % 13 == seed % 13) r.k = 1000 + seed * 10 + i % 4;  // only this side
    if (i % 17 == 4) r.miss = '.';
    if (i % 29 == 6) r.miss = 'A';
    rows.push_back(r);
  }
  return rows;
}

class PlljUnits : public Pllj {
 protected:
  // A join index of TA(K) and TB(K) (the members `a` and `b` of the
  // library), with ranges split at `cuts`: range i holds the keys above
  // cut i-1 up to cut i, the first also the missing keys and those below,
  // the last those above.  The table listed first (`first`, 0 for `a`)
  // gets bounds that meet (the low bound of a range is the high bound of
  // the one before); the other its keys' own least and greatest.  The
  // rows of a table whose `stored` is set are in key order: each range
  // gets their row window.
  void WriteIndex(const char* a, const std::vector<KRow>& ra, const char* b, const std::vector<KRow>& rb,
                  const std::vector<double>& cuts, int first, std::array<bool, 2> stored = {false, false},
                  bool stale = false) {
    const int n = (int)cuts.size() + 1;
    const std::vector<KRow>* rows[2] = {&ra, &rb};
    const char* names[2] = {a, b};
    keys_.assign((size_t)n * 4, 0.0);
    ranges_.assign((size_t)n, IX_JRNGINF{});
    auto rangeof = [&](double k) {
      if (IsMissing(k)) return 0;
      int r = 0;
      while (r < n - 1 && k > cuts[(size_t)r]) ++r;
      return r;
    };
    for (int e = 0; e < 2; ++e) {
      const int t = e == 0 ? first : 1 - first;  // the table of entry e
      std::vector<std::vector<double>> in((size_t)n);
      std::vector<std::pair<int64_t, int64_t>> win((size_t)n, {0, -1});
      for (size_t i = 0; i < rows[t]->size(); ++i) {
        const double k = KeyOf((*rows[t])[i]);
        const int r = rangeof(k);
        in[(size_t)r].push_back(k);
        auto& w = win[(size_t)r];
        if (w.second < w.first) w.first = (int64_t)i + 1;
        w.second = (int64_t)i + 1;
      }
      for (int r = 0; r < n; ++r) {
        IX_JRNGINF& g = ranges_[(size_t)r];
        g.nlng = 8;
        g.ntype = 1;
        IX_JTBLINF& ti = g.tinf[e];
        auto& ks = in[(size_t)r];
        std::sort(ks.begin(), ks.end(), [](double x, double y) { return PlljCompareKey(nullptr, 1, (char*)&x, 8, (char*)&y, 8) < 0; });
        std::vector<double> distinct = ks;
        distinct.erase(std::unique(distinct.begin(), distinct.end(),
                                   [](double x, double y) { return memcmp(&x, &y, 8) == 0; }),
                       distinct.end());
        ti.d.nrows = (int32_t)ks.size();
        ti.d.nkeys = (int32_t)distinct.size();
        ti.d.flags = stored[(size_t)t] ? 1 : 0;
        ti.d.startobs = stored[(size_t)t] && !ks.empty() ? win[(size_t)r].first : 0;
        ti.d.endobs = stored[(size_t)t] && !ks.empty() ? win[(size_t)r].second : 0;
        double lo = r > 0 ? cuts[(size_t)r - 1] : (ks.empty() ? cuts.empty() ? 0 : cuts[0] : ks.front());
        double hi = r < n - 1 ? cuts[(size_t)r] : (ks.empty() ? cuts.empty() ? 0 : cuts.back() : ks.back());
        if (e == 1 && !ks.empty()) {  // the other table: its own keys' bounds
          lo = ks.front();
          hi = ks.back();
        }
        double* at = &keys_[(size_t)r * 4 + (size_t)e * 2];
        at[0] = lo;
        at[1] = hi;
        ti.min = &at[0];
        ti.max = &at[1];
      }
      if (!stored[(size_t)t]) continue;
    }
    IX_JRNGDEF_T d;
    memset(&d, 0, sizeof d);
    DA_FID* fids[2] = {nullptr, nullptr};
    libtest::LibReq req(dir_.path());
    DA_LIB* lp = nullptr;
    ASSERT_GE(dagtlib(req.get(), &lp), 0);
    for (int e = 0; e < 2; ++e) {
      const int t = e == 0 ? first : 1 - first;
      const std::string mem = names[t];
      memset(d.tbl[e].ds.name, ' ', U_SNAMELEN);
      memcpy(d.tbl[e].ds.name, mem.data(), mem.size());
      d.tbl[e].ds.len = (int16_t)mem.size();
      memset(d.tbl[e].col.name, ' ', U_SNAMELEN);
      d.tbl[e].col.name[0] = 'K';
      d.tbl[e].col.len = 1;
      DA_OPNSTR o = testkit::DataRequest(mem, DA_OMINPUT);
      PSTOKEN owner = testkit::TestToken("tester", "staff");
      memcpy(o.owner_token, owner.tok, sizeof owner.tok);
      ASSERT_EQ(lp->mt.openfid(lp, &o, &fids[e]), 0);
      d.tbl[e].fidp = fids[e];
    }
    d.nranges = n;
    d.rngtbl = ranges_.data();
    // Without its tables' dates the index is as if written before they
    // last changed.
    if (stale) d.tbl[0].fidp = d.tbl[1].fidp = nullptr;
    IX_JIDXHDL* h = nullptr;
    ASSERT_EQ(ix_creat_jidx(&d, dir_.path().data(), (int32_t)dir_.path().size(), &h), 0);
    ASSERT_EQ(ix_write_jidx(h, &d), 0);
    ASSERT_EQ(ix_close_jidx(h), 0);
    for (DA_FID* f : fids) ASSERT_EQ(f->head.mt.closefid(f), 0);
    EXPECT_EQ(dafrlib(lp), 0);
  }
  // The handle and step of the statement's parallel join (in before_).
  static SQXPLLJ* Handle(SQL_GCB* gcb) {
    SQLOP* j = JoinStep(gcb);
    return j ? static_cast<SQXPLLJ*>(static_cast<SQSTEP*>(j->nodeinfo)->stephook) : nullptr;
  }
  // The rows (each as its bytes, sorted) that the parallel join of `q`
  // hands out, prepared with PLLJMAGIC `magic` and run on `threads`; the
  // method it took in *kind.  The statement's own run then reads nothing.
  std::vector<std::string> Joined(const char* q, int32_t magic, int32_t threads, sqlpllj_t* kind) {
    std::vector<std::string> rows;
    *kind = SQLPLLJ_NONE;
    gRunPlljMagic = magic;
    before_ = [&](SQL_GCB* gcb) {
      SQLOP* j = JoinStep(gcb);
      ASSERT_NE(j, nullptr);
      SQSTEP* u = static_cast<SQSTEP*>(j->nodeinfo);
      SQXPLLJ* p = Handle(gcb);
      std::vector<char> row((size_t)u->bufleng + 1);
      char* saved = u->buf;
      u->buf = row.data();
      EXPECT_EQ(sqxjpll(1, j, 0), 0);
      EXPECT_EQ(sqxjpll(2, j, 0), 0);
      int32_t rc = 0;
      rows = Drain(j, SIZE_MAX, &rc);
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(PlljGlobrc(p), 0);
      *kind = p->kind;
      EXPECT_EQ(sqxjpll(5, j, 0), 0);
      u->buf = saved;
      gcb->opt.plljmagic |= 0x10000;
    };
    Run(q, true, threads);
    before_ = nullptr;
    gRunPlljMagic = 0;
    return rows;
  }
  std::vector<double> keys_;
  std::vector<IX_JRNGINF> ranges_;
};

// The queries of the differentials: every join kind, the preserved table
// given first and second; `kind` tells which rows a brute-force join
// keeps: 0 inner, 1 a's unmatched too, 2 b's, 3 both.
struct UnitQuery {
  const char* text;
  int kind;
} const kUnitQueries[] = {
    {"select a.k, a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k;", 0},
    {"select a.k, a.v, b.v from mylib.ta a, mylib.tb b where b.k = a.k;", 0},
    {"select a.k, a.v, b.k, b.v from mylib.ta a left join mylib.tb b on a.k = b.k;", 1},
    {"select a.k, a.v, b.k, b.v from mylib.ta a right join mylib.tb b on a.k = b.k;", 2},
    {"select a.k, a.v, b.k, b.v from mylib.tb b left join mylib.ta a on b.k = a.k;", 2},
    {"select a.k, a.v, b.k, b.v from mylib.ta a full join mylib.tb b on a.k = b.k;", 3},
};

// The rows of a brute-force join of a and b on K (missing keys meet
// missing keys of the same kind, 0 meets -0).
size_t BruteRows(const std::vector<KRow>& a, const std::vector<KRow>& b, int kind) {
  auto same = [](double x, double y) {
    if (IsMissing(x) || IsMissing(y)) return memcmp(&x, &y, 8) == 0;
    return x == y;
  };
  size_t n = 0;
  std::vector<bool> bmatched(b.size(), false);
  for (const KRow& ra : a) {
    size_t m = 0;
    for (size_t i = 0; i < b.size(); ++i)
      if (same(KeyOf(ra), KeyOf(b[i]))) {
        ++m;
        bmatched[i] = true;
      }
    n += m ? m : (kind & 1) ? 1 : 0;
  }
  if (kind & 2)
    for (bool x : bmatched) n += x ? 0 : 1;
  return n;
}

// The Modulo method gives the Merge method's rows and the brute-force
// join's count for every join kind, unit count and thread count, missing
// keys (which go to unit 0) and keys that share a unit included.
TEST_F(PlljUnits, ModuloGivesTheMergeMethodsRows) {
  const auto a = Mixed(500, 1), b = Mixed(450, 2);
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", a));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", b));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  struct Case {
    int32_t magic, threads;
  } cases[] = {{300, 1}, {316, 4}, {302, 8}, {307, 3}};
  for (const UnitQuery& q : kUnitQueries) {
    SCOPED_TRACE(q.text);
    sqlpllj_t kind = SQLPLLJ_NONE;
    const auto merge = Joined(q.text, 200, 1, &kind);
    EXPECT_EQ(kind, SQLPLLJ_MERGE);
    EXPECT_EQ(merge.size(), BruteRows(a, b, q.kind));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.magic);
      SCOPED_TRACE(c.threads);
      const auto par = Joined(q.text, c.magic, c.threads, &kind);
      EXPECT_EQ(kind, SQLPLLJ_MODULO);
      ASSERT_EQ(par.size(), merge.size());
      EXPECT_TRUE(par == merge);
    }
  }
}

// Units and threads as run: 316 with CONCURRENCY 4 runs 16 units on 4
// threads, 302 with 8 two units on two threads, 307 with 3 seven units on
// 3 threads (the last round of one unit releases the two waiting
// threads); every unit is joined once, and the rounds are waited for.
TEST_F(PlljUnits, ModuloRunsItsUnitsInRounds) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Mixed(400, 1)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Mixed(300, 2)));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  struct Case {
    int32_t magic, threads, units, nthreads;
  } cases[] = {{300, 4, 4, 4}, {316, 4, 16, 4}, {302, 8, 2, 2}, {307, 3, 7, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.magic);
    int32_t units = -1, nthreads = -1, joined = 0;
    gRunPlljMagic = c.magic;
    before_ = [&](SQL_GCB* gcb) {
      SQLOP* j = JoinStep(gcb);
      ASSERT_NE(j, nullptr);
      SQSTEP* u = static_cast<SQSTEP*>(j->nodeinfo);
      SQXPLLJ* p = Handle(gcb);
      std::vector<char> row((size_t)u->bufleng + 1);
      char* saved = u->buf;
      u->buf = row.data();
      ASSERT_EQ(sqxjpll(1, j, 0), 0);
      ASSERT_EQ(sqxjpll(2, j, 0), 0);
      Drain(j);
      units = p->nunits;
      nthreads = p->nthreads;
      for (int32_t k = 0; k < p->nthreads; ++k) joined += p->tcbp[k].units;
      EXPECT_EQ(p->work_done, p->nunits);
      EXPECT_EQ(sqxjpll(5, j, 0), 0);
      u->buf = saved;
      gcb->opt.plljmagic |= 0x10000;  // the statement's own run reads nothing
    };
    Run("select a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k;", true, c.threads);
    EXPECT_EQ(units, c.units);
    EXPECT_EQ(nthreads, c.nthreads);
    EXPECT_EQ(joined, c.units);
  }
  before_ = nullptr;
  gRunPlljMagic = 0;
}

// A read failure in one Modulo thread while the others wait at the round
// barrier: the statement fails with that status, every thread ends and
// every libref the threads assigned goes.
TEST_F(PlljUnits, AModuloThreadsFailureReleasesTheBarrier) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(3000, 40, 1, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(2500, 40, 2, false)));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  constexpr int32_t kFault = (int32_t)0x80077799;
  expect_ok_ = false;
  for (int32_t skip : {0, 3, 500, 2000, 4000}) {
    SCOPED_TRACE(skip);
    const int32_t assigns = Block()->assigns.load(), deassigns = Block()->deassigns.load();
    gRunPlljMagic = 316;
    before_ = [&](SQL_GCB*) {
      Block()->fail_getn.skip = skip;
      Block()->fail_getn.status = kFault;
    };
    std::string log;
    Run("select a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k;", true, 4, nullptr, &log);
    EXPECT_LT(gRunRc, 0) << log;
    EXPECT_EQ(Block()->fail_getn.status.load(), 0) << "the fault was met";
    size_t n = 0;
    for (size_t at = 0; (at = log.find("Parallel Join Thread Unrecoverable Error", at)) != std::string::npos; ++at) ++n;
    EXPECT_LE(n, 1u) << log;
    EXPECT_EQ(Block()->assigns.load() - assigns, Block()->deassigns.load() - deassigns);
  }
  expect_ok_ = true;
  before_ = nullptr;
  gRunPlljMagic = 0;
  Block()->fail_getn.status = 0;
}

// The Range method gives the Merge method's rows and the brute-force
// join's count for every join kind, with either table listed first in the
// join index, the preserved table given first and second, at 1 to 8
// threads; keys on the cuts, missing keys and keys beyond the outer ranges
// appear once.
TEST_F(PlljUnits, RangeGivesTheMergeMethodsRows) {
  const auto a = Mixed(500, 1), b = Mixed(450, 2);
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", a));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", b));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  // The Merge method's rows, taken while the tables have no join index.
  std::vector<std::vector<std::string>> merged;
  for (const UnitQuery& q : kUnitQueries) {
    sqlpllj_t kind = SQLPLLJ_NONE;
    merged.push_back(Joined(q.text, 0, 1, &kind));
    EXPECT_EQ(kind, SQLPLLJ_MERGE);
    EXPECT_EQ(merged.back().size(), BruteRows(a, b, q.kind)) << q.text;
  }
  for (int first : {0, 1}) {
    SCOPED_TRACE(first);
    ASSERT_NO_FATAL_FAILURE(WriteIndex("TA", a, "TB", b, {1.5, 20, 40}, first));
    for (size_t k = 0; k < std::size(kUnitQueries); ++k) {
      const UnitQuery& q = kUnitQueries[k];
      SCOPED_TRACE(q.text);
      sqlpllj_t kind = SQLPLLJ_NONE;
      const auto& merge = merged[k];
      for (int32_t threads : {1, 2, 4, 8}) {
        SCOPED_TRACE(threads);
        const auto par = Joined(q.text, 0, threads, &kind);
        EXPECT_EQ(kind, SQLPLLJ_RANGE);
        ASSERT_EQ(par.size(), merge.size());
        EXPECT_TRUE(par == merge);
      }
    }
  }
}

// Tables stored in key order are read through each range's row window,
// checked for their order as they are read.
TEST_F(PlljUnits, RangeReadsStoredRowsThroughTheirWindows) {
  auto a = Mixed(600, 3), b = Mixed(500, 4);
  auto less = [](const KRow& x, const KRow& y) {
    const double kx = KeyOf(x), ky = KeyOf(y);
    return PlljCompareKey(nullptr, 1, (const char*)&kx, 8, (const char*)&ky, 8) < 0;
  };
  std::stable_sort(a.begin(), a.end(), less);
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", a));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", b));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  std::vector<std::vector<std::string>> merged;
  for (const UnitQuery& q : kUnitQueries) {
    sqlpllj_t kind = SQLPLLJ_NONE;
    merged.push_back(Joined(q.text, 0, 1, &kind));
  }
  ASSERT_NO_FATAL_FAILURE(WriteIndex("TA", a, "TB", b, {0, 10, 30}, 1, {true, false}));
  for (size_t k = 0; k < std::size(kUnitQueries); ++k) {
    const UnitQuery& q = kUnitQueries[k];
    SCOPED_TRACE(q.text);
    sqlpllj_t kind = SQLPLLJ_NONE;
    const auto& merge = merged[k];
    const auto par = Joined(q.text, 0, 3, &kind);
    EXPECT_EQ(kind, SQLPLLJ_RANGE);
    EXPECT_EQ(par.size(), BruteRows(a, b, q.kind));
    EXPECT_TRUE(par == merge);
  }
}

// A join index of 3 ranges with CONCURRENCY 8 runs 3 join threads; an
// inner join skips a range where a table's own WHERE is false for every
// key of the range (k > 100 over a range whose highest key is 50), a left
// join preserving that table still reads it.
TEST_F(PlljUnits, RangeUnitsThreadsAndSkips) {
  std::vector<KRow> a, b, a100;
  for (int i = 1; i <= 2001; ++i) a.push_back({(double)i, "a", (double)i});
  for (int i = 1; i <= 2001; i += 2) b.push_back({(double)i, "b", (double)(10000 + i)});
  for (const KRow& r : a)
    if (r.k > 100) a100.push_back(r);
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", a));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", b));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  ASSERT_NO_FATAL_FAILURE(WriteIndex("TA", a, "TB", b, {50, 1050}, 0));
  struct Seen {
    int32_t nthreads = -1, units = 0, skipped = 0;
    size_t rows = 0;
    sqlpllj_t kind = SQLPLLJ_NONE;
  };
  auto observe = [&](const char* q, Seen* seen) {
    before_ = [seen](SQL_GCB* gcb) {
      SQLOP* j = JoinStep(gcb);
      ASSERT_NE(j, nullptr);
      SQSTEP* u = static_cast<SQSTEP*>(j->nodeinfo);
      SQXPLLJ* p = Handle(gcb);
      std::vector<char> row((size_t)u->bufleng + 1);
      char* saved = u->buf;
      u->buf = row.data();
      ASSERT_EQ(sqxjpll(1, j, 0), 0);
      ASSERT_EQ(sqxjpll(2, j, 0), 0);
      seen->rows = Drain(j).size();
      seen->nthreads = p->nthreads;
      seen->kind = p->kind;
      for (int32_t k = 0; k < p->nthreads; ++k) {
        seen->units += p->tcbp[k].units;
        seen->skipped += p->tcbp[k].skipped;
      }
      EXPECT_EQ(sqxjpll(5, j, 0), 0);
      u->buf = saved;
      gcb->opt.plljmagic |= 0x10000;
    };
    Run(q, true, 8);
    before_ = nullptr;
  };
  Seen all, where, left;
  observe("select a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k;", &all);
  EXPECT_EQ(all.kind, SQLPLLJ_RANGE);
  EXPECT_EQ(all.nthreads, 3);
  EXPECT_EQ(all.units, 3);
  EXPECT_EQ(all.skipped, 0);
  EXPECT_EQ(all.rows, BruteRows(a, b, 0));
  observe("select a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k and a.k > 100;", &where);
  EXPECT_EQ(where.kind, SQLPLLJ_RANGE);
  EXPECT_EQ(where.units, 2);
  EXPECT_EQ(where.skipped, 1);
  EXPECT_EQ(where.rows, BruteRows(a100, b, 0));
  observe("select a.v, b.v from mylib.ta a left join mylib.tb b on a.k = b.k where a.k > 100;", &left);
  EXPECT_EQ(left.kind, SQLPLLJ_RANGE);
  EXPECT_EQ(left.units, 3);
  EXPECT_EQ(left.skipped, 0);
  EXPECT_EQ(left.rows, BruteRows(a100, b, 1));
}

// A range of more than 1,000 distinct keys of a table is read through a
// set the planner resolves without an index (code 383), one of 1,000 or
// fewer through a plain set (380); both give the join's rows.
TEST_F(PlljUnits, ARangeOfManyKeysIsASetPlannedWithoutAnIndex) {
  std::vector<KRow> a, b;
  for (int i = 1; i <= 2001; ++i) a.push_back({(double)i, "a", (double)i});
  for (int i = 1; i <= 2001; i += 2) b.push_back({(double)i, "b", (double)(10000 + i)});
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", a));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", b));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  // The last range (the one a single thread reads last) holds 1,001 keys
  // of TA, then 1,000.
  struct Case {
    double cut;
    int16_t code;
  } cases[] = {{1000, SQL_STNX}, {1001, SQL_SET}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut);
    ASSERT_NO_FATAL_FAILURE(WriteIndex("TA", a, "TB", b, {c.cut}, 0));
    int16_t code = -1;
    size_t rows = 0;
    before_ = [&](SQL_GCB* gcb) {
      SQLOP* j = JoinStep(gcb);
      ASSERT_NE(j, nullptr);
      SQSTEP* u = static_cast<SQSTEP*>(j->nodeinfo);
      SQXPLLJ* p = Handle(gcb);
      std::vector<char> row((size_t)u->bufleng + 1);
      char* saved = u->buf;
      u->buf = row.data();
      ASSERT_EQ(sqxjpll(1, j, 0), 0);
      ASSERT_EQ(sqxjpll(2, j, 0), 0);
      rows = Drain(j).size();
      const int32_t t = p->tbl[0].ds->memlen == 2 && p->tbl[0].ds->mem[1] == 'A' ? 0 : 1;
      code = sqwget(p->tbl[t].unit[0], 1)->code;
      EXPECT_EQ(PlljGlobrc(p), 0);
      EXPECT_EQ(sqxjpll(5, j, 0), 0);
      u->buf = saved;
      gcb->opt.plljmagic |= 0x10000;
    };
    Run("select a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k;", true, 1);
    before_ = nullptr;
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(rows, BruteRows(a, b, 0));
  }
}

// A join index written before a table changed is stale: the join takes
// the Merge method with the warning and gives the same rows.
TEST_F(PlljUnits, AStaleJoinIndexFallsBackToMerge) {
  const auto a = Mixed(300, 1), b = Mixed(300, 2);
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", a));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", b));
  ASSERT_NO_FATAL_FAILURE(WriteIndex("TA", a, "TB", b, {10}, 0, {false, false}, true));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  const char* q = "select a.k, a.v, b.v from mylib.ta a, mylib.tb b where a.k = b.k;";
  std::string prep;
  gPrepLog = &prep;
  sqlpllj_t kind = SQLPLLJ_NONE;
  const auto par = Joined(q, 0, 4, &kind);
  gPrepLog = nullptr;
  EXPECT_NE(prep.find("Parallel Join Index is stale, needs rebuilding"), std::string::npos) << prep;
  EXPECT_EQ(kind, SQLPLLJ_MERGE);
  EXPECT_EQ(par.size(), BruteRows(a, b, 0));
}

// ------------------------------------------------------------ grouped parallel join

// Grouped queries over a join of two tables, computed by the join threads
// (the XPJN step) when PLLJOIN is on.
class PgbJoin : public PlljUnits {
 protected:
  // The printed rows of a query, in their order; *steps the steps that
  // ran, *log the planning trace (_PLAN) and the run's log lines.
  std::string Rows(const char* q, bool pllj, int32_t threads, std::string* steps = nullptr,
                   std::string* log = nullptr) {
    std::string prep;
    gPrepLog = &prep;
    gRunDbg = log ? 0x20 : 0;
    const int64_t outobs = outobs_;
    std::function<void(SQL_GCB*)> more = before_;
    gBeforeRun = [&](SQL_GCB* gcb) {
      gcb->sqpcon = con_;
      gcb->opt.concurrency = threads;
      if (outobs >= 0) gcb->opt.restriction.outobs = outobs;
      if (more) more(gcb);
    };
    std::vector<std::string> runlog;
    gRunLog = &runlog;
    struct Job {
      const char* query;
      uint64_t opt;
      std::string* steps;
      const char* deflib;
      std::string printed;
      int64_t n;
      bool returned;
    } job{q, pllj ? 0x80000u : 0u, steps, deflib_, {}, -1, false};
    gRunRc = 0;
    pthread_t tid;
    EXPECT_EQ(vvcthrl(
                  nullptr, 0,
                  [](void* a) -> void* {
                    Job* j = static_cast<Job*>(a);
                    PSTOKEN tok = testkit::TestToken("tester", "staff");
                    vvsetuser("TESTER  ", "STAFF   ", &tok);
                    // The connection's library, as a worker's statement
                    // thread has it: the default of the work members.
                    xhdeflib(j->deflib);
                    j->printed = RunSelect(j->query, j->opt, &j->n, j->steps);
                    j->returned = true;
                    return nullptr;
                  },
                  &job, 0, &tid, 0),
              0);
    pthread_join(tid, nullptr);
    gBeforeRun = nullptr;
    gRunLog = nullptr;
    gPrepLog = nullptr;
    gRunDbg = 0;
    if (log) {
      *log += prep;
      for (const std::string& l : runlog) *log += l + "\n";
    }
    returned_ = job.returned;
    EXPECT_TRUE(job.returned) << "the statement thread ended inside the run";
    if (!mayFail_) {
      EXPECT_GE(gRunRc, 0) << q;
    }
    return job.printed;
  }
  // The default library of the statement thread (blanks: none).
  const char* deflib_ = "MYLIB   ";
  // Whether the next runs may fail (else a failure is a test failure);
  // whether the last one's thread came back from it.
  bool mayFail_ = false;
  bool returned_ = false;
  // The XPJN step of the plan and its descriptor.
  static sqlpgb_t* Descriptor(SQL_GCB* gcb, SQSTEP** step = nullptr) {
    for (auto* u = static_cast<SQSTEP*>(gcb->steplist); u; u = u->next)
      if (memcmp(u->name, "sqxxpjn", 7) == 0 && u->stephook) {
        if (step) *step = u;
        return static_cast<sqlpgb_t*>(u->stephook);
      }
    return nullptr;
  }
  // The rejection reasons of a planning trace, one a line.
  static std::string Reasons(const std::string& log) {
    std::string r;
    for (size_t at = log.find("+--Reason="); at != std::string::npos; at = log.find("+--Reason=", at + 1))
      r += log.substr(at + 10, log.find('\n', at) - at - 10) + "\n";
    return r;
  }
};

// Each grouped join gives, through the join threads, the rows of the
// ordinary plan (PLLJOIN off): inner, left, right and full joins, with and
// without HAVING, ORDER BY and a post-join filter, over keys with
// duplicates and missing values, at 1, 2 and 4 threads.
TEST_F(PgbJoin, GroupedJoinsGiveTheOrdinaryPlansRows) {
  const auto ta = Dups(300, 40, 1, true), tb = Dups(260, 50, 2, true);
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", ta));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", tb));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TE", {}));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  struct Case {
    const char* query;
    bool ordered;  // compared in the printed order
  } cases[] = {
      {"select a.c, count(*) as n, sum(b.v) as s, avg(b.v) as m, min(a.v) as lo, max(b.c) as hi "
       "from mylib.ta a, mylib.tb b where a.k = b.k group by a.c;",
       false},
      {"select b.c, a.k, count(b.v) as n, sum(a.v) as s from mylib.ta a inner join mylib.tb b on a.k = b.k "
       "group by b.c, a.k having count(*) > 1;",
       false},
      {"select a.c, sum(b.v) as s, count(b.k) as n, nmiss(b.v) as m from mylib.ta a left join mylib.tb b "
       "on a.k = b.k group by a.c;",
       false},
      {"select b.c, sum(a.v) as s, count(*) as n from mylib.ta a right join mylib.tb b on a.k = b.k "
       "group by b.c;",
       false},
      {"select a.c, b.c, count(*) as n from mylib.ta a full join mylib.tb b on a.k = b.k group by a.c, b.c;",
       false},
      {"select a.c, max(b.v) as m from mylib.ta a, mylib.tb b where a.k = b.k group by a.c order by 2 desc, 1;",
       true},
      {"select a.c, count(*) as n from mylib.ta a, mylib.tb b where a.k = b.k group by a.c "
       "having sum(b.v) > 2000000 order by a.c desc;",
       true},
      {"select a.c, sum(b.v) as s from mylib.ta a left join mylib.tb b on a.k = b.k where b.v > a.v "
       "group by a.c;",
       false},
      {"select a.c, count(*) as n, sum(a.v) as s from mylib.ta a full join mylib.tb b on a.k = b.k "
       "where a.v < b.v + 100000 or b.c = 'c3' group by a.c;",
       false},
      // Filters whose nodes keep state (a LIKE pattern, a concatenation
      // buffer): each join thread evaluates a copy of its own.
      {"select a.c, count(*) as n from mylib.ta a left join mylib.tb b on a.k = b.k "
       "where b.c like 'c1%' or a.v > b.v group by a.c;",
       false},
      {"select b.c, count(*) as n from mylib.ta a full join mylib.tb b on a.k = b.k "
       "where a.c || b.c like '%3%' group by b.c;",
       false},
      {"select count(*) as n, sum(b.v) as s, min(a.c) as lo from mylib.ta a, mylib.tb b where a.k = b.k;", false},
      {"select count(*) as n from mylib.ta a, mylib.tb b where a.k = b.k;", false},
      {"select count(*) as n from mylib.ta a left join mylib.tb b on a.k = b.k;", false},
      {"select count(*) as n from mylib.ta a, mylib.tb b where a.k = b.k and a.c = b.c;", false},
      {"select a.c, count(*) as n from mylib.ta a, mylib.te b where a.k = b.k group by a.c;", false},
      {"select a.c, count(*) as n from mylib.ta a left join mylib.te b on a.k = b.k group by a.c;", false},
      // Inside a larger query.
      {"select x.c, x.v from mylib.tb x where x.v > (select avg(b.v) from mylib.ta a, mylib.tb b "
       "where a.k = b.k);",
       false},
      {"select x.c, x.v from mylib.ta x where x.c in (select a.c from mylib.ta a, mylib.tb b "
       "where a.k = b.k group by a.c having count(*) > 3);",
       false},
      {"select d.c, d.n, d.s from (select a.c, count(*) as n, sum(b.v) as s from mylib.ta a left join mylib.tb b "
       "on a.k = b.k group by a.c) as d where d.n > 2 order by d.s, d.c;",
       true},
  };
  std::vector<std::string> off;
  for (const Case& c : cases) {
    off.push_back(Rows(c.query, false, 1));
    ASSERT_FALSE(Tuples(off.back()).empty() && !strstr(c.query, "mylib.te")) << c.query << off.back();
  }
  // Each method: Merge, Modulo (PLLJMAGIC 300), then Range once a join
  // index of TA and TB exists (an inner join of the two keyed tables takes
  // it; the others go on to Merge).
  for (sqlpllj_t method : {SQLPLLJ_MERGE, SQLPLLJ_MODULO, SQLPLLJ_RANGE}) {
    SCOPED_TRACE(method);
    if (method == SQLPLLJ_RANGE) {
      ASSERT_NO_FATAL_FAILURE(WriteIndex("TA", ta, "TB", tb, {10, 20, 30}, 0));
    }
    std::set<int> kinds;
    gRunPlljMagic = method == SQLPLLJ_MODULO ? 300 : 0;
    before_ = [&](SQL_GCB* gcb) {
      if (sqlpgb_t* pgb = Descriptor(gcb)) kinds.insert(static_cast<SQXPLLJ*>(pgb->pllj)->kind);
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.query);
      for (int32_t threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        std::string steps, log;
        const std::string on = Rows(c.query, true, threads, &steps, &log);
        EXPECT_NE(steps.find("sqxxpjn"), std::string::npos) << log;
        EXPECT_EQ(steps.find("sqxjm"), std::string::npos) << steps;
        auto got = Tuples(on), want = Tuples(off[i]);
        if (!c.ordered) {
          std::sort(got.begin(), got.end());
          std::sort(want.begin(), want.end());
        }
        EXPECT_EQ(got, want) << log;
      }
    }
    before_ = nullptr;
    gRunPlljMagic = 0;
    EXPECT_EQ(kinds.count(method), 1u) << "the method ran";
  }
}

// COUNT, SUM, AVG, MIN and MAX of grouped joins against SQLite, over
// groups of equal keys larger than the join's group buffer (wide rows: the
// groups spill to files) and keys only one side has.
TEST_F(PgbJoin, AggregatesAgreeWithSqliteAlsoWhenGroupsSpill) {
  std::vector<KRow> a, b;
  static const char* kC[] = {"p", "q", "r", "s"};
  for (int i = 0; i < 400; ++i) a.push_back({(double)(i < 90 ? 1 : i % 37), kC[i % 4], (double)(i * 3 % 101)});
  for (int i = 0; i < 150; ++i) b.push_back({(double)(i < 60 ? 1 : i % 41 + 3), kC[i % 3], (double)(i * 7 % 53)});
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", a, 2000));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", b, 2000));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  testkit::SqlOracle lite;
  lite.Exec("create table ta(k real, c text, v real)");
  lite.Exec("create table tb(k real, c text, v real)");
  for (const auto* t : {&a, &b})
    for (const KRow& r : *t)
      lite.Exec(std::string("insert into ") + (t == &a ? "ta" : "tb") + " values(" + std::to_string(r.k) + ", '" +
                r.c + "', " + std::to_string(r.v) + ")");
  const char* queries[] = {
      "select a.c, count(*) as n, sum(b.v) as s, avg(a.v) as m, min(b.v) as lo, max(a.v) as hi "
      "from mylib.ta a, mylib.tb b where a.k = b.k group by a.c;",
      "select a.k, count(b.k) as n, sum(b.v) as s from mylib.ta a left join mylib.tb b on a.k = b.k group by a.k;",
      "select b.c, count(*) as n, max(a.v) as hi from mylib.ta a, mylib.tb b where a.k = b.k "
      "group by b.c having count(*) > 1000;",
      "select count(*) as n, sum(a.v) as s from mylib.ta a, mylib.tb b where a.k = b.k;",
  };
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    std::string sql = q;
    for (size_t at; (at = sql.find("mylib.")) != std::string::npos;) sql.erase(at, 6);
    sql.pop_back();
    std::vector<std::vector<std::string>> want;
    lite.Each(sql, {}, [&](sqlite3_stmt* st) {
      std::vector<std::string> row;
      for (int k = 0; k < sqlite3_column_count(st); ++k) {
        char num[40];
        if (sqlite3_column_type(st, k) == SQLITE_TEXT) {
          row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, k)));
        } else if (sqlite3_column_type(st, k) == SQLITE_NULL) {
          row.emplace_back(".");
        } else {
          snprintf(num, sizeof num, "%g", sqlite3_column_double(st, k));
          row.emplace_back(num);
        }
      }
      want.push_back(row);
    });
    std::sort(want.begin(), want.end());
    for (int32_t threads : {1, 3}) {
      std::string steps, log;
      auto got = Tuples(Rows(q, true, threads, &steps, &log));
      EXPECT_NE(steps.find("sqxxpjn"), std::string::npos) << log;
      for (auto& row : got)
        for (std::string& v : row) {
          // The wide key column is its letter padded with w.
          const size_t end = v.find_last_not_of(v.size() > 1 && v[1] == 'w' ? 'w' : ' ');
          v.erase(end == std::string::npos ? 0 : end + 1);
          if (v == "-nan" || v == "nan") v = ".";
        }
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want) << log;
    }
  }
}

// COUNT(*) alone over a join is one row with the count, 0 when no row
// matches; a filter after the join that rejects every joined row leaves
// no group.
TEST_F(PgbJoin, CountsAndEmptyResults) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(500, 20, 1, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(300, 25, 2, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TC", {{1000, "x", 1}, {1001, "y", 2}}));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  struct Case {
    const char* query;
    std::vector<std::vector<std::string>> want;  // empty: the ordinary plan's rows
  } cases[] = {
      {"select count(*) as n from mylib.ta a, mylib.tb b where a.k = b.k;", {}},
      {"select count(*) as n from mylib.ta a, mylib.tc b where a.k = b.k;", {{"0"}}},
      // The filter after an outer join goes with the join threads; it
      // rejects every joined row.
      {"select count(*) as n from mylib.ta a left join mylib.tb b on a.k = b.k where a.v > b.v + 1e9;", {{"0"}}},
      {"select a.c, count(*) as n from mylib.ta a left join mylib.tb b on a.k = b.k where a.v > b.v + 1e9 "
       "group by a.c;",
       {}},
      {"select count(*) as n from mylib.ta a left join mylib.tb b on a.k = b.k where a.v < b.v + 150000;", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto want = c.want;
    if (want.empty()) want = Tuples(Rows(c.query, false, 1));
    for (int32_t threads : {1, 4}) {
      std::string steps, log;
      const auto got = Tuples(Rows(c.query, true, threads, &steps, &log));
      EXPECT_NE(steps.find("sqxxpjn"), std::string::npos) << log;
      EXPECT_EQ(got, want) << log;
    }
  }
  EXPECT_EQ(Tuples(Rows(cases[0].query, false, 1)).size(), 1u);
  EXPECT_TRUE(Tuples(Rows(cases[3].query, false, 1)).empty());
  const auto some = Tuples(Rows(cases[4].query, false, 1));
  ASSERT_EQ(some.size(), 1u);
  EXPECT_NE(some[0][0], "0");
}

// A one-sided outer join keeps the rows of the table its tag names: the
// FROM list's second source gives lrjidx 1, the first 0; both give the
// ordinary plan's unmatched rows.
TEST_F(PgbJoin, TheOneSidedJoinPreservesTheNamedSource) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(200, 30, 1, true)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(90, 45, 2, true)));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  struct Case {
    const char* query;
    int32_t lrjidx;
  } cases[] = {
      {"select a.c, count(b.k) as n, count(*) as m from mylib.ta a left join mylib.tb b on a.k = b.k group by a.c;",
       0},
      {"select b.c, count(a.k) as n, count(*) as m from mylib.ta a right join mylib.tb b on a.k = b.k group by b.c;",
       1},
      {"select b.c, count(a.k) as n from mylib.tb b left join mylib.ta a on a.k = b.k group by b.c;", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    int32_t lrjidx = -1;
    before_ = [&](SQL_GCB* gcb) {
      sqlpgb_t* pgb = Descriptor(gcb);
      ASSERT_NE(pgb, nullptr);
      auto* p = static_cast<SQXPLLJ*>(pgb->pllj);
      PlljPrepareRun(p, pgb->join, PllJoinDrvrFinPgb, 1);
      lrjidx = p->lrjidx;
      EXPECT_EQ(PlljFlags(p) & (PLLJ_INNER | PLLJ_FULL | PLLJ_ONESIDED), (uint32_t)PLLJ_ONESIDED);
    };
    std::string steps;
    const auto got = Tuples(Rows(c.query, true, 2, &steps));
    before_ = nullptr;
    EXPECT_EQ(lrjidx, c.lrjidx);
    EXPECT_NE(steps.find("sqxxpjn"), std::string::npos);
    auto want = Tuples(Rows(c.query, false, 1));
    auto sorted = got;
    std::sort(sorted.begin(), sorted.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted, want);
  }
}

// Aggregates without an alias are numbered among the aggregate columns
// only; the single-table form numbers them among all columns.
TEST_F(PgbJoin, GeneratedNamesCountTheAggregateColumns) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(50, 10, 1, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(40, 10, 2, false)));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  auto names = [&](const char* q) {
    std::vector<std::string> out;
    before_ = [&](SQL_GCB* gcb) {
      SQSTEP* u = nullptr;
      ASSERT_NE(Descriptor(gcb, &u), nullptr);
      for (int32_t i = 0; i < u->xsymn; ++i)
        out.emplace_back(u->xsym[i].sym->name, (size_t)u->xsym[i].sym->namelen);
    };
    Rows(q, true, 2);
    before_ = nullptr;
    return out;
  };
  EXPECT_EQ(names("select a.c, sum(b.v), a.k, max(a.v) from mylib.ta a, mylib.tb b where a.k = b.k "
                  "group by a.c, a.k;"),
            (std::vector<std::string>{"C", "_TEMG001", "K", "_TEMG002"}));
  EXPECT_EQ(names("select a.c, sum(b.v) as s, a.k, max(a.v) from mylib.ta a, mylib.tb b where a.k = b.k "
                  "group by a.c, a.k;"),
            (std::vector<std::string>{"C", "s", "K", "_TEMG002"}));
}

// What the join form declines is planned the ordinary way, with the
// reason traced.
TEST_F(PgbJoin, DeclinedQueriesRunTheOrdinaryWay) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(60, 10, 1, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(50, 10, 2, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TC", Dups(40, 10, 3, false)));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  struct Case {
    const char* query;
    bool pllj;
    const char* reason;
  } cases[] = {
      {"select a.c, count(*) as n from mylib.ta a, mylib.tb b where a.k = b.k group by a.c;", false,
       "Parallel JOIN rejected"},
      {"select a.c, count(*) as n from mylib.ta a, mylib.tb b, mylib.tc c where a.k = b.k and b.k = c.k "
       "group by a.c;",
       true, "FROM child count"},
      {"select a.c, sum(b.v) as s from mylib.ta a left join mylib.tb b on a.k = b.k "
       "where case when b.v > 3 then 1 else 0 end = 1 group by a.c;",
       true, "Non-RYXO OTRJ post-join where clause"},
      {"select a.c, sum(b.v) as s from mylib.ta a, mylib.tb b where a.k = b.k "
       "and case when b.v > a.v then 1 else 0 end = 1 group by a.c;",
       true, nullptr},
      {"select x.c, x.v from mylib.tc x where x.v > (select sum(b.v) from mylib.ta a, mylib.tb b "
       "where a.k = b.k and a.k = x.k);",
       true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::string steps, log;
    const std::string on = Rows(c.query, c.pllj, 2, &steps, &log);
    EXPECT_EQ(steps.find("sqxxpjn"), std::string::npos) << log;
    if (c.reason) {
      EXPECT_NE(Reasons(log).find(c.reason), std::string::npos) << Reasons(log);
    }
    auto got = Tuples(on), want = Tuples(Rows(c.query, false, 1));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << log;
  }
}

// A table with a WHERE clause of its own is joined by the grouped form
// too (the Merge method hands the clause to the table's reads) and gives
// the ordinary plan's groups.
TEST_F(PgbJoin, ATableWithItsOwnWhereTakesTheGroupedForm) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(60, 10, 1, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(50, 10, 2, false)));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  const char* q = "select a.c, sum(b.v) as s from mylib.ta a, mylib.tb b where a.k = b.k and b.v > 3 group by a.c;";
  std::string steps, log;
  auto got = Tuples(Rows(q, true, 2, &steps, &log)), want = Tuples(Rows(q, false, 1));
  EXPECT_NE(steps.find("sqxxpjn"), std::string::npos) << log;
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want) << log;
  EXPECT_FALSE(got.empty());
}

// A grouped row as long as the step's row but laid out otherwise (a
// hidden HAVING aggregate lengthens the record, the step aligns its
// number) is moved column by column.
TEST_F(PgbJoin, ARecordOfTheRowsLengthButAnotherLayoutIsMovedByColumn) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", {{1, "a", 1}, {1, "b", 2}, {2, "a", 3}, {3, "c", 4}, {2, "c", 5}}, 1));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", {{1, "Q", 10}, {2, "R", 20}, {2, "S", 30}, {3, "T", 40}}, 7));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  const char* q = "select a.c, sum(b.v) as s from mylib.ta a, mylib.tb b where a.k = b.k group by a.c "
                  "having min(b.c) > 'A';";
  int64_t bufleng = -1;
  GS_MainRec_t m{};
  before_ = [&](SQL_GCB* gcb) {
    SQSTEP* u = nullptr;
    sqlpgb_t* pgb = Descriptor(gcb, &u);
    ASSERT_NE(pgb, nullptr);
    bufleng = u->bufleng;
    m = pgb->parsel.mrec;
  };
  std::string steps;
  auto got = Tuples(Rows(q, true, 2, &steps));
  before_ = nullptr;
  ASSERT_NE(steps.find("sqxxpjn"), std::string::npos);
  EXPECT_EQ(m.projlen, 9);
  EXPECT_EQ(m.reclen, 16);
  EXPECT_EQ(bufleng, 16) << "the row's length equals the grouped record's";
  std::sort(got.begin(), got.end());
  const std::vector<std::vector<std::string>> want = {{"a", "60"}, {"b", "10"}, {"c", "90"}};
  EXPECT_EQ(got, want);
}

// A join thread that fails mid-run fails the statement with its status:
// nothing hangs, the threads' librefs are gone, and the pools and the
// group-by handle are freed (AddressSanitizer).
TEST_F(PgbJoin, AJoinThreadFailureFailsTheStatementAndLeavesNothing) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(3000, 40, 1, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(2500, 40, 2, false)));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  constexpr int32_t kFault = (int32_t)0x80040040;  // "Libref %s is not assigned."
  for (const char* q : {"select a.c, count(*) as n, sum(b.v) as s from mylib.ta a, mylib.tb b where a.k = b.k "
                        "group by a.c;",
                        "select count(*) as n from mylib.ta a, mylib.tb b where a.k = b.k;"}) {
    for (int32_t skip : {0, 700, 4000}) {
      for (int32_t threads : {1, 4}) {
        SCOPED_TRACE(q);
        SCOPED_TRACE(skip);
        SCOPED_TRACE(threads);
        const int32_t assigns = Block()->assigns.load(), deassigns = Block()->deassigns.load();
        before_ = [&](SQL_GCB*) {
          Block()->fail_getn.skip = skip;
          Block()->fail_getn.status = kFault;
          xrmksub(1, "STALE", 5);  // the statement thread's own, older strings
        };
        std::string steps, log;
        mayFail_ = true;
        Rows(q, true, threads, &steps, &log);
        mayFail_ = false;
        before_ = nullptr;
        EXPECT_LT(gRunRc, 0) << log;
        EXPECT_NE(gRunText.find("Libref INJECTED is not assigned."), std::string::npos) << gRunText;
        EXPECT_NE(steps.find("sqxxpjn"), std::string::npos);
        EXPECT_EQ(Block()->fail_getn.status.load(), 0) << "the fault was met";
        EXPECT_EQ(Block()->assigns.load() - assigns, Block()->deassigns.load() - deassigns)
            << "every libref of the threads is gone";
      }
    }
  }
  Block()->fail_getn.status = 0;
}

// A grouped column the joined row does not hold ends the init with the
// join's assertion line and 0x8001000f; an action the step does not serve
// fails with 0x8001000f.
TEST_F(PgbJoin, WhatTheStepCannotPlaceOrServeFails) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(50, 10, 1, false)));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(40, 10, 2, false)));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  int32_t unserved = 0, status = 0;
  before_ = [&](SQL_GCB* gcb) {
    SQSTEP* u = nullptr;
    sqlpgb_t* pgb = Descriptor(gcb, &u);
    ASSERT_NE(pgb, nullptr);
    unserved = sqxxpjn(12, u->step, 0);
    status = gcb->srcrc;
    gcb->srcrc = 0;
    auto* stray = static_cast<SQLSYM*>(sqlmem(gcb, sizeof(SQLSYM), 0));
    stray->symtype = SQL_SYM_VAR;
    pgb->parsel.coldscts[0].colsym = stray;
  };
  std::string steps, log;
  mayFail_ = true;
  Rows("select a.c, sum(b.v) as s from mylib.ta a, mylib.tb b where a.k = b.k group by a.c;", true, 2, &steps,
       &log);
  mayFail_ = false;
  before_ = nullptr;
  EXPECT_EQ(unserved, -3);
  EXPECT_EQ((uint32_t)status, 0x8001000fu);
  EXPECT_LT(gRunRc, 0);
  EXPECT_NE(log.find("PARALLELJOIN: ASSERTION FAILED: FILE=sqlplljpgb"), std::string::npos) << log;
}


#undef ASSERT_RUN

// A grouped join of the ordinary plan whose sort pages out to the dump
// file: with the statement thread's default library (a connection's) it
// gives the rows of the join threads; on a thread with no library to hold
// the dump file it fails with the open's status and its notes, and the
// thread comes back from the run with the tables closed.
TEST_F(PgbJoin, AGroupedJoinWhoseSortPagesOutRunsOrFailsWithItsStatus) {
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TA", Dups(300, 40, 1, true), 2000));
  ASSERT_NO_FATAL_FAILURE(MakeKeyed("TB", Dups(260, 50, 2, true), 2000));
  ASSERT_EQ(AssignTester("MYLIB   "), 0);
  const char* queries[] = {
      "select d.c, d.n, d.s from (select a.c, count(*) as n, sum(b.v) as s from mylib.ta a, mylib.tb b "
      "where a.k = b.k group by a.c) as d where d.n > 10;",
      "select x.c, x.v from mylib.ta x where x.c in (select a.c from mylib.ta a, mylib.tb b "
      "where a.k = b.k group by a.c having count(*) > 3);",
  };
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    // Pages of the smallest size, two of them in memory.
    before_ = [](SQL_GCB* gcb) {
      snprintf(gcb->opt.details, sizeof gcb->opt.details, "xmempages=2");
      gcb->opt.bufsiz = 1;
    };
    std::string steps, log;
    const auto off = Tuples(Rows(q, false, 1, &steps, &log));
    EXPECT_NE(steps.find("sqxsort"), std::string::npos);
    EXPECT_EQ(steps.find("sqxxpjn"), std::string::npos);
    ASSERT_FALSE(off.empty());
    std::string link;
    struct stat st;
    EXPECT_EQ(WorkDescriptor(&link, &st), -1) << link;
    for (int32_t threads : {1, 3}) {
      SCOPED_TRACE(threads);
      steps.clear();
      auto on = Tuples(Rows(q, true, threads, &steps, &log)), want = off;
      EXPECT_NE(steps.find("sqxxpjn"), std::string::npos) << log;
      std::sort(on.begin(), on.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(on, want);
    }
    deflib_ = "        ";
    mayFail_ = true;
    log.clear();
    Rows(q, false, 1, nullptr, &log);
    mayFail_ = false;
    deflib_ = "MYLIB   ";
    before_ = nullptr;
    EXPECT_TRUE(returned_);
    EXPECT_EQ((uint32_t)gRunRc, 0x80000407u) << log;
    EXPECT_NE(log.find("A work memory page could not be saved in or read from the dump file."), std::string::npos)
        << log;
    EXPECT_NE(log.find("Execute aborted by SQL run-time exception."), std::string::npos) << log;
  }
}

}  // namespace ryxoeng_test
