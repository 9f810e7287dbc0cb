// The server's own table engine ZAVADIZ (platform/engine/ryxoeng.h),
// loaded from the build's engine directory: its object and entry, the
// option text of an assignment with its refusals, libraries assigned in
// process through the server's own assign, reads (WHERE, keep lists, BY,
// key ranges and points, row numbers), writes, members and indexes
// through the layer.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include "ryxoengkit.h"

namespace ryxoeng_test {

using namespace ryxoengkit;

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
  XO_FID* f = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenTester("orders", &f, false));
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
  XO_FID* f = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenTester("facts", &f, false));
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
  XO_FID* f = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenTester("orders", &f));
  auto readAll = [&](bool sorted) { return ReadAll(f, sorted); };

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
  XO_FID* f = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenTester("orders", &f));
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

// Opens `o` (an input open) through the layer, its selection set, and finds the
// keys ID and QTY of a table MakeTable indexed (keys[0] and keys[1]).
void OpenKeyed(XOPNSTR* o, XO_FID** f, XIKEYSTR* keys[2]) {
  ASSERT_EQ(xoopen(f, o), 0);
  ASSERT_EQ(xvsele(*f), 0);
  XIKEYSTR* list = nullptr;
  ASSERT_EQ(xikobtn(*f, &list), 0);
  keys[0] = keys[1] = nullptr;
  for (XIKEYSTR* k = list; k; k = k->next) {
    std::string nm(k->kname, (size_t)k->knamel);
    if (nm == "ID") keys[0] = k;
    if (nm == "QTY") keys[1] = k;
  }
  ASSERT_NE(keys[0], nullptr);
  ASSERT_NE(keys[1], nullptr);
}

// Key positioning with both bounds, on the B-tree index ID and on the
// hybrid index QTY, keys made by the layer from column values: the rows
// read are those a scan finds in the range, in key order, again after a
// rewind; back without an index, every row again.
TEST_F(Eng, KeyRangesReturnTheRowsAScanWould) {
  std::string rows;
  ASSERT_NO_FATAL_FAILURE(MakeTable("ORDERS", 240, &rows, false, true));
  XO_FID* f = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenTester("orders", &f));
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
  XIKEYSTR* byName[2] = {};
  ASSERT_NO_FATAL_FAILURE(OpenKeyed(&o, &f, byName));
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
  XIKEYSTR* byName[2] = {};
  ASSERT_NO_FATAL_FAILURE(OpenKeyed(&o, &f, byName));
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
  XO_FID* f = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenTester("orders", &f));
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

// The names in directory `dir` that hold `part`.
std::vector<std::string> FilesWith(const std::string& dir, const std::string& part) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).find(part) != std::string::npos) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// A plain index of a member of a temporary library (one made for a single
// statement, as the query rewrite's work library) is its global tree
// alone: no tree per row segment is written.  It answers statistics,
// points and ranges as the same index of an ordinary library does, and a
// WHERE on its column selects the rows a scan would.
TEST_F(Eng, ATemporaryLibrarysPlainIndexIsItsGlobalTreeAlone) {
  std::vector<int32_t> ids;
  for (int32_t i = 1; i <= 900; ++i) ids.push_back(i % 3 == 0 ? i - 1 : i);  // runs of equal keys
  const std::string rows = Rows(ids);
  for (const bool temp : {true, false}) {
    SCOPED_TRACE(temp ? "temporary" : "ordinary");
    ASSERT_EQ(Assign("IXLIB   ", dir_.path(),
                     temp ? "user=tester aclgrp=staff trust=yes temp=yes" : "user=tester aclgrp=staff trust=yes"),
              0);
    XHLINFO info;
    memset(&info, 0, sizeof info);
    memcpy(info.libname, "IXLIB   ", 8);
    ASSERT_EQ(xhlinfo(&info), 0);
    const std::string phys(info.phs_name, (size_t)info.phs_len);
    ASSERT_EQ(WriteThroughLayer("IXLIB", "keys", rows), 0);
    XO_FID* f = nullptr;
    ASSERT_EQ(OpenMode("IXLIB", "keys", XO_UPDATE | XO_UPDATE2 | XO_ATTRCHG, &f), 0);
    ASSERT_EQ(xvsele(f), 0);
    int32_t id[] = {1}, name[] = {2};
    XIKEYSTR* k = nullptr;
    ASSERT_EQ(xikdef(f, "ID", 0, 1, id, &k, 0), 0);
    ASSERT_EQ(xikdef(f, "NAME", 0, 1, name, &k, 0), 0);
    EXPECT_EQ(xoclose(f, 0), 0);
    EXPECT_EQ(FilesWith(phys, "auxid").size(), 1u);
    EXPECT_EQ(FilesWith(phys, "auxname").size(), 1u);
    EXPECT_EQ(FilesWith(phys, "idxid").size(), temp ? 0u : 1u);
    EXPECT_EQ(FilesWith(phys, "idxname").size(), temp ? 0u : 1u);

    ASSERT_EQ(OpenMode("IXLIB", "keys", XO_INPUT, &f), 0);
    ASSERT_EQ(xvsele(f), 0);
    XIKEYSTR* ik = IndexNamed(f, "ID");
    XIKEYSTR* nk = IndexNamed(f, "NAME");
    ASSERT_NE(ik, nullptr);
    ASSERT_NE(nk, nullptr);
    XIKSTAT st;
    ASSERT_EQ(xikstat(f, ik, &st), 0);
    EXPECT_EQ(st.numvals, 600);
    struct Case {
      double lo;
      char loc;
      double hi;
      char hic;
    } cases[] = {{2, 'E', 2, 'E'}, {3, 'E', 3, 'E'}, {1, 'E', 1, 'E'}, {898, 'E', 900, 'E'},
                 {100, 'G', 200, 'L'}, {0, 'E', 0.5, 'E'}, {5000, 'E', 6000, 'E'}, {1, 'E', 900, 'E'}};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.lo) + c.loc + " " + std::to_string(c.hi) + c.hic);
      char lo[8], hi[8];
      ASSERT_EQ(xvkput1(ik, 1, reinterpret_cast<const char*>(&c.lo), 8, lo), 0);
      ASSERT_EQ(xvkput1(ik, 1, reinterpret_cast<const char*>(&c.hi), 8, hi), 0);
      ASSERT_EQ(xikset(f, ik), 0);
      ASSERT_EQ(xikpnt(f, ik, lo, c.loc, hi, c.hic), 0);
      std::vector<std::string> want;
      for (size_t i = 0; i < ids.size(); ++i) {
        const double x = ids[i];
        if ((c.loc == 'G' ? x > c.lo : x >= c.lo) && (c.hic == 'L' ? x < c.hi : x <= c.hi))
          want.push_back(rows.substr(i * 26, 26));
      }
      EXPECT_TRUE(ReadRecords(f, 26) == want);
    }
    char key[10];
    ASSERT_EQ(xvkput1(nk, 1, "N701", 4, key), 0);
    ASSERT_EQ(xikset(f, nk), 0);
    ASSERT_EQ(xikpnt(f, nk, key, 'E', key, 'E'), 0);
    EXPECT_TRUE(ReadRecords(f, 26) == std::vector<std::string>({rows.substr(700 * 26, 26), rows.substr(701 * 26, 26)}));
    ASSERT_EQ(xikset(f, nullptr), 0);
    // A WHERE on the indexed column, on one thread and on several.
    for (const int32_t op : {SQL_CEQ, SQL_CLE}) {
      const std::string text =
          testkit::WhEncode(testkit::WhOp(op, {testkit::WhName("ID", 8, 1), testkit::WhNum(401)}));
      RYXOENG_WHERE w = {{'R', 'X', 'W', 'H'}, (int32_t)text.size(), text.data()};
      std::string want;
      for (size_t i = 0; i < ids.size(); ++i)
        if (op == SQL_CEQ ? ids[i] == 401 : ids[i] <= 401) want += rows.substr(i * 26, 26);
      for (const int32_t threads : {1, 4}) {
        SCOPED_TRACE("WHERE " + std::to_string(op) + " on " + std::to_string(threads));
        ASSERT_EQ(xosthcnt(f, threads), 0);
        ASSERT_EQ(xowset(f, reinterpret_cast<XOWOP*>(&w)), 0);
        EXPECT_TRUE(ReadAll(f, true) == want);
      }
      ASSERT_EQ(xowset(f, nullptr), 0);
    }
    EXPECT_EQ(xoclose(f, 0), 0);
    EXPECT_EQ(xhldasn("IXLIB   "), 0);
  }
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

extern "C" int64_t qvreadstarts(void);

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
  XIKEYSTR* byName[2] = {};
  ASSERT_NO_FATAL_FAILURE(OpenKeyed(&o, &f, byName));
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
  ASSERT_NO_FATAL_FAILURE(OpenKeyed(&o, &f, byName));
  scan = ReadRecords(f, 26);
  ASSERT_EQ(scan.size(), 235u);
  ASSERT_NO_FATAL_FAILURE(runPoints(scan));
  EXPECT_EQ(xoclose(f, 0), 0);
}

}  // namespace ryxoeng_test
