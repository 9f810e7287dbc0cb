// Whole clusters as library members (rename, delete, information), the
// compatibility check of tables joining a cluster, and the membership
// operations: a member list made from tables, a table added and taken out,
// a cluster dissolved, and the member listing with its statistics.
// threads: these tests start threads or the server's programs (ThreadSanitizer runs them too).
#include <functional>

#include "dacix.h"
#include "dacl.h"
#include "dacol.h"
#include "dacur.h"
#include "dafcb.h"
#include "damem.h"
#include "datbl.h"
#include "hsnum.h"
#include "memtest.h"
#include "clutest.h"
#include "opentest.h"
#include "testkit.h"
#include "tkbits.h"
#include "zdate.h"

namespace clumship_test {

using namespace metatest;
using clutest::Append;
using clutest::Fcb;
using clutest::Name;
using clutest::Open;
using clutest::OpenAs;
using clutest::Row;
using opentest::Col;
using opentest::Defs;
using sdatest::Field;
using sdatest::PatchValue;
using testkit::FileText;

class CluMship : public Meta {};

// Key flags the helpers hand to ixcreat; CreateWithoutUniqueChecks adds CD_KF_UNIQUE to them.
// MakeTable reads 0 as "no index", so this value has to stay non-zero.
constexpr uint32_t kHybrid = 0x240;
// A zero or negative length gives an empty string; cast straight to size_t, a negative one would
// ask for a huge copy.
std::string Str(const U_SNAME& n) { return std::string(n.name, (size_t)(n.len > 0 ? n.len : 0)); }

// Counts the cluster blocks linked in the library. The list is a ring whose head sits in the
// library itself, so the walk ends on coming back to the head, and an empty ring gives 0. Tests
// use a result of 0 to show that a failed create or open left no block behind; lib.Blocks() is a
// separate count.
int Blocks(Lib& lib) {
  int n = 0;
  for (DA_LIST* l = lib.lib->cdfcbs.next; l != &lib.lib->cdfcbs; l = l->next) n++;
  return n;
}

// Looks only for the metadata file and opens nothing, so a damaged table still counts as there.
// The name must be in lower case, as it stands on disk, whatever case the library call was given.
bool TableThere(Lib& lib, const std::string& lower) { return sdatest::Exists(lib.Mdf(lower)); }
// Path of the cluster's definition file. Several tests read or patch this file directly, to see or
// change what is on disk rather than what an open cluster holds in memory.
std::string Cdf(Lib& lib, const std::string& lower) {
  return lib.dir.path() + "/" + lower + ".cdf.0.0.0.ryxo9";
}

// A table of two numeric columns with `n` rows (keys 1..n) and, unless
// keyflags is 0, the index `ix` on the first column.
void MakeTable(Lib& lib, const char* name, int n, uint32_t keyflags = kHybrid,
               const char* ix = "k") {
  Defs d({Col("key"), Col("other")});
  DA_OPNSTR r = Request(name, DA_OMOUTPUT);
  // The index segment size is one of the attributes dacluaddcheck compares (TABLE:IDXSEGSIZE), so
  // giving the same value to each table made here lets them join one cluster.
  r.idxsegsize = 16;
  DA_FID* f = nullptr;
  ASSERT_EQ(daropen(&lib.lib->pub, &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  std::vector<Row> rows;
  // With n = 3 the rows are (1, 10), (2, 20) and (3, 30). Keys start at 1 in each table, so two
  // tables made here share key values unless one is empty.
  for (int i = 1; i <= n; i++) rows.push_back({(double)i, (double)(10 * i)});
  ASSERT_EQ(Append(f, rows), 0);
  if (keyflags != 0) {
    U_SNAME k = Name(ix);
    int32_t col = 1;
    IX_FILE_T* h = nullptr;
    ASSERT_EQ(ixcreat(f, &k, keyflags, 1, &col, nullptr, nullptr, 1, &h), 0);
    int32_t cnt = (int32_t)rows.size();
    // An empty table has nothing to feed into the index, so add is skipped, but finish still runs
    // with a count of 0 to complete it. CreateWithoutUniqueChecks makes its tables this way.
    if (cnt > 0) {
      ASSERT_EQ(h->fp.add(h, rows.data(), 1, &cnt), 0);
    }
    // One buffer serves both ends of the key range: bytes 0 to 7 for minval, 8 to 15 for maxval.
    // That is enough for one 8-byte numeric key; a wider or composite key would need more room.
    char mm[16];
    DA_KEYSTAT ks = {};
    ks.minval = mm;
    ks.maxval = mm + 8;
    ASSERT_EQ(h->fp.finish(h, cnt, &ks), 0);
  }
  ASSERT_EQ(f->head.mt.closefid(f), 0);
}

// Opens the table afresh and reads its header flags, so it shows what the last close left in the
// table. It returns a value, which rules out ASSERT macros; after a failed open it returns 0. A
// caller testing for a cleared flag would then pass, but the EXPECT above it has already failed
// the test.
uint32_t XoeFlags(Lib& lib, const char* name) {
  DA_OPNSTR r = Request(name, DA_OMINPUT);
  DA_FID* f = nullptr;
  EXPECT_EQ(daropen(&lib.lib->pub, &r, &f), 0) << name;
  if (!f) return 0;
  uint32_t flags = f->xoehdr->flags;
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  return flags;
}

// Builds the request for a member-list cluster with room for `slots` tables. `extra` is joined to
// the open flags; CreateWithoutUniqueChecks passes 0x80000000 through it.
DA_OPNSTR ListRequest(const char* name, int32_t slots, uint32_t extra = 0) {
  DA_OPNSTR r = Request(name, DA_OMOUTPUT);
  r.flags = DA_OF_CLUSTER | CD_OF_LIST | extra;
  r.gennum_max = slots;
  return r;
}

// Makes member-list cluster `name` of the tables, checked and closed.
hs_int32_t MakeList(Lib& lib, const char* name, std::vector<const char*> tables, int32_t slots,
                    uint32_t extra = 0) {
  // The vector gets its full size at once, so the records start out zeroed and do not move while
  // dacluopen fills them and daccreate reads them as one array.
  std::vector<DA_CLUMEM> mem(tables.size());
  for (size_t i = 0; i < tables.size(); i++) {
    U_SNAME n = Name(tables[i]);
    hs_int32_t rc = dacluopen(&lib.lib->pub, &n, &mem[i]);
    EXPECT_EQ(rc, 0) << tables[i];
    if (rc != 0) return rc;
  }
  DA_OPNSTR r = ListRequest(name, slots, extra);
  DA_FID* f = nullptr;
  hs_int32_t rc = daccreate(&lib.lib->pub, &r, mem.data(), (int32_t)mem.size(), &f);
  if (rc == 0) rc = f->head.mt.closefid(f);
  // The records are closed after the cluster. The locks stay with them even when daccreate fails,
  // so dacluclose has to run for each record whatever rc is, or later opens of the tables would be
  // refused.
  for (auto& m : mem) EXPECT_EQ(dacluclose(&m), 0);
  return rc;
}

// ------------------------------------------------------------ rename, delete, information

// A monthly cluster whose members are numbered 1, 2 and 5 (the third
// member's table renamed and its slot patched).
// Makes member-list cluster "lc" of the tables with a global part of the
// tables' index "k".
void MakeListWithGlobal(Lib& lib, std::vector<const char*> tables, int32_t slots) {
  ASSERT_EQ(MakeList(lib, "lc", tables, slots), 0);
  // Utility mode is needed because adding the global part changes the cluster, not just reads it.
  DA_FID* f = OpenAs(lib, "lc", DA_OMUTIL);
  ASSERT_NE(f, nullptr);
  U_SNAME k = Name("k");
  ASSERT_EQ(dacixgcreat(f, &k, 1), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  // The global part is kept in a table of its own, named "#" plus the cluster's name. The delete
  // and undo tests look for this name to see that the part went with the cluster.
  ASSERT_TRUE(TableThere(lib, "#lc"));
}

void MakeMonthly125(Lib& lib) {
  DA_OPNSTR r = Request("sales", DA_OMOUTPUT);
  r.flags = DA_OF_CLUSTER | CD_OF_MONTH;
  // Three slots, one for each month used. The create dated January makes sales#001, and the two
  // dated updates below add sales#002 and sales#003.
  r.gennum_max = 3;
  r.gendate = ziddmdy(1, 15, 2021);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  Defs d({Col("key"), Col("other")});
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  for (int m : {2, 3}) {
    DA_OPNSTR u = Request("sales", DA_OMUPDATE);
    u.gendate = ziddmdy(m, 15, 2021);
    ASSERT_EQ(Open(lib, &u, &f), 0);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  // The table's name and the number in its slot have to change together, since the cluster finds a
  // numbered member by that number. The gap (1, 2, 5) lets tests tell a name made from the slot's
  // number from one made from its position.
  U_SNAME from = Name("sales#003"), to = Name("sales#005");
  ASSERT_EQ(damdfren(&lib.lib->pub, &from, &to), 0);
  std::string cdf = Cdf(lib, "sales");
  std::string b = FileText(cdf);
  // Finds the definition record in the file: the int32 at 164 plus 272 gives a base, and the int64
  // at base + 24 is the record's offset. Slots start 72 bytes into the record and are 64 bytes
  // each, with the number at byte 24 of a slot. Slot 2 therefore has its number at record + 72 +
  // 128 + 24 = record + 224.
  int64_t base = 272 + Field<int32_t>(b, 164);
  int64_t cdfrec = Field<int64_t>(b, (size_t)base + 24);
  // Checks that the computed place really holds 3 before it is overwritten, so a change of the
  // file layout stops the test here instead of corrupting some other field.
  ASSERT_EQ(Field<int32_t>(b, (size_t)(cdfrec + 72 + 64 * 2 + 24)), 3);
  PatchValue<int32_t>(cdf, (off_t)(cdfrec + 72 + 64 * 2 + 24), 5);
}

TEST_F(CluMship, RenameTakesTheNumberedMembersThenTheFile) {
  Lib lib;
  MakeMonthly125(lib);
  // Mixed case on purpose: the files are looked for in lower case below, so the test also covers
  // the folding of both names.
  U_SNAME o = Name("Sales"), n = Name("Revenue");
  ASSERT_EQ(lib.lib->pub.mt.rename(&lib.lib->pub, &o, DA_MEMDATA, &n, DA_MEMDATA), 0);
  for (const char* t : {"revenue#001", "revenue#002", "revenue#005"}) EXPECT_TRUE(TableThere(lib, t)) << t;
  for (const char* t : {"sales#001", "sales#002", "sales#005"}) EXPECT_FALSE(TableThere(lib, t)) << t;
  EXPECT_FALSE(sdatest::Exists(Cdf(lib, "sales")));
  EXPECT_TRUE(sdatest::Exists(Cdf(lib, "revenue")));
  DA_FID* f = OpenAs(lib, "Revenue", DA_OMINPUT);
  ASSERT_NE(f, nullptr);
  // Opening under the new name with three members shows that the renamed definition leads to the
  // renamed tables, including number 5 in slot 2.
  EXPECT_EQ(Fcb(f)->nmemopen, 3);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(CluMship, RenameGoesOnPastAMissingMember) {
  Lib lib;
  MakeMonthly125(lib);
  U_SNAME gone = Name("sales#002");
  // The member is deleted as a plain table, behind the cluster's back, so the definition still
  // lists number 2 while its file is gone.
  ASSERT_EQ(damdfdel(&lib.lib->pub, &gone), 0);
  testkit::CaptureStdout out;
  U_SNAME o = Name("sales"), n = Name("rev");
  // DA_RC_MEMRENPART reports a partial result, not a refusal: members 1 and 5 and the definition
  // file already carry the new name when it comes back. The failed member is named only in the
  // log.
  EXPECT_EQ(dacdfren(&lib.lib->pub, &o, &n), DA_RC_MEMRENPART);
  std::string log = out.Finish();
  EXPECT_NE(log.find("dacdfren: Error renaming member=sales#002 to rev#002"), std::string::npos)
      << log;
  EXPECT_TRUE(TableThere(lib, "rev#001"));
  EXPECT_TRUE(TableThere(lib, "rev#005"));
  EXPECT_TRUE(sdatest::Exists(Cdf(lib, "rev")));
  EXPECT_FALSE(sdatest::Exists(Cdf(lib, "sales")));
}

TEST_F(CluMship, RenameRefusals) {
  Lib lib;
  MakeMonthly125(lib);
  MakeTable(lib, "other", 1, 0);
  U_SNAME o = Name("sales");
  // Onto an existing table or cluster: refused, nothing renamed.
  for (const char* target : {"other", "SALES"}) {
    U_SNAME n = Name(target);
    EXPECT_EQ(dacdfren(&lib.lib->pub, &o, &n), DA_RC_EXISTS) << target;
  }
  EXPECT_TRUE(TableThere(lib, "sales#001"));
  EXPECT_TRUE(sdatest::Exists(Cdf(lib, "sales")));
  // A name that leaves no room for "#NNN".
  U_SNAME longname = Name("abcdefghijklmnopqrstuvwxyz0123");
  EXPECT_EQ(dacdfren(&lib.lib->pub, &o, &longname), DA_RC_ASSERT);
  U_SNAME bad = Name("a/b");
  EXPECT_EQ(dacdfren(&lib.lib->pub, &o, &bad), DA_RC_ASSERT);
  EXPECT_TRUE(TableThere(lib, "sales#005"));
  // A member list keeps its names.
  MakeTable(lib, "t1", 2);
  ASSERT_EQ(MakeList(lib, "lst", {"t1"}, 2), 0);
  U_SNAME l = Name("lst"), l2 = Name("lst2");
  // A list names its tables freely instead of deriving their names from its own, so there is no
  // "name#NNN" to rename. The call refuses and leaves both the definition and the table alone.
  EXPECT_EQ(dacdfren(&lib.lib->pub, &l, &l2), DA_RC_NOTSUPP);
  EXPECT_TRUE(sdatest::Exists(Cdf(lib, "lst")));
  EXPECT_TRUE(TableThere(lib, "t1"));
}

TEST_F(CluMship, DeleteGoesOnPastAMissingMember) {
  Lib lib;
  MakeMonthly125(lib);
  U_SNAME gone = Name("sales#002");
  ASSERT_EQ(damdfdel(&lib.lib->pub, &gone), 0);
  testkit::CaptureStdout out;
  U_SNAME n = Name("sales");
  // As with rename, a missing member does not stop the work: the other members and the definition
  // file are gone even though the call returns DA_RC_MEMNOTDONE.
  EXPECT_EQ(lib.lib->pub.mt.delete_(&lib.lib->pub, &n, DA_MEMDATA), DA_RC_MEMNOTDONE);
  std::string log = out.Finish();
  EXPECT_NE(log.find("dacdfdel: Error deleting member=sales#002"), std::string::npos) << log;
  EXPECT_FALSE(TableThere(lib, "sales#001"));
  EXPECT_FALSE(TableThere(lib, "sales#005"));
  EXPECT_FALSE(sdatest::Exists(Cdf(lib, "sales")));
}

TEST_F(CluMship, DeleteOfAMemberListTakesItsTablesAndGlobalMember) {
  Lib lib;
  MakeTable(lib, "t1", 3);
  MakeTable(lib, "t2", 2);
  MakeTable(lib, "keep", 1);
  // Three slots for two tables, so the delete also has to get past a slot that was never filled.
  MakeListWithGlobal(lib, {"t1", "t2"}, 3);
  // A check that refuses one table deletes nothing.
  U_SNAME n = Name("lc");
  // Called with a member's name; a non-zero result vetoes the whole delete. It refuses t2, the
  // second member, on purpose: if checking and deleting took turns, t1 would already be gone by
  // the time t2 was refused.
  auto refuse = [](void*, DA_LIB*, U_SNAME* m) -> hs_int32_t {
    return std::string(m->name, (size_t)m->len) == "t2" ? DA_RC_ACCESS : 0;
  };
  EXPECT_EQ(dacdfdelx(&lib.lib->pub, &n, refuse, nullptr), DA_RC_ACCESS);
  EXPECT_TRUE(TableThere(lib, "t1"));
  EXPECT_TRUE(sdatest::Exists(Cdf(lib, "lc")));
  EXPECT_EQ(dacdfdel(&lib.lib->pub, &n), 0);
  for (const char* t : {"t1", "t2", "#lc"}) EXPECT_FALSE(TableThere(lib, t)) << t;
  EXPECT_FALSE(sdatest::Exists(Cdf(lib, "lc")));
  EXPECT_TRUE(TableThere(lib, "keep"));
}

TEST_F(CluMship, InformationFlagsOwnerAndVersion) {
  Lib lib;
  MakeTable(lib, "t1", 1, 0);
  ASSERT_EQ(MakeList(lib, "plain", {"t1"}, 2), 0);
  MakeTable(lib, "t2", 1);
  ASSERT_EQ(MakeList(lib, "indexed", {"t2"}, 2), 0);
  MakeMonthly125(lib);
  // The expected values differ by kind. All three clusters have 0x4, the two member lists add
  // 0x10, and the list whose table has an index adds 0x1: 0x4 + 0x10 + 0x1 = 0x15.
  struct Case {
    const char* name;
    da_flags_t flags;
  } cases[] = {{"plain", 0x14}, {"indexed", 0x15}, {"sales", 0x4}};
  for (const Case& c : cases) {
    U_SNAME n = Name(c.name);
    char owner[28] = {};
    // Starts at -1 so that the 28 checked below must have been written by the call.
    int32_t ownlen = -1, version = 0;
    da_flags_t flags = 0;
    ASSERT_EQ(lib.lib->pub.mt.exists(&lib.lib->pub, &n, DA_MEMDATA, 0, owner, &ownlen, &version,
                                     &flags, nullptr, nullptr),
              0)
        << c.name;
    EXPECT_EQ(flags, c.flags) << c.name;
    EXPECT_EQ(version, 0x400) << c.name;
    EXPECT_EQ(ownlen, 28) << c.name;
    // The owner fills all 28 bytes of the array and leaves no room for a terminator, so the length
    // has to be given explicitly.
    EXPECT_EQ(std::string(owner, 28), "owner-token-of-twenty-eight!") << c.name;
    // Straight from the file: the caller's other bits stay.
    DA_FD* fd = nullptr;
    std::string lower(c.name);
    // dacopencdf is checked for a result of at least 0 rather than exactly 0. It takes the name as
    // it stands on disk, which works here because the names in the table of cases are already in
    // lower case.
    ASSERT_GE(dacopencdf(lib.lib, lower.c_str(), (int32_t)lower.size(), DA_FD_RDONLY, &fd), 0);
    // 0x100 is set beforehand to show that dacexinfo adds its bits to the caller's word instead of
    // overwriting it: "sales" gives 0x104.
    flags = 0x100;
    EXPECT_EQ(dacexinfo(fd, nullptr, nullptr, &flags, nullptr), 0);
    EXPECT_EQ(flags, c.flags | 0x100u) << c.name;
    fd->mt.fdclose(fd);
  }
}

// ------------------------------------------------------------ compatibility

struct Pair {
  Lib& lib;
  DA_CLUMEM ref{}, app{};
  explicit Pair(Lib& l, const char* a = "ref", const char* b = "app") : lib(l) {
    U_SNAME x = Name(a), y = Name(b);
    // EXPECT does not leave the constructor, so after a failed open the record keeps a null fid.
    // Tests assert on app.fid before they reach through it.
    EXPECT_EQ(dacluopen(&lib.lib->pub, &x, &ref), 0);
    EXPECT_EQ(dacluopen(&lib.lib->pub, &y, &app), 0);
  }
  // Releases both tables at the end of the scope. dacluopen holds a table in utility mode and
  // refuses a second hold, so without this the next Pair on the same names could not open them.
  ~Pair() {
    EXPECT_EQ(dacluclose(&app), 0);
    EXPECT_EQ(dacluclose(&ref), 0);
  }
};

// Two tables of three columns (numeric, character, numeric) with two
// indexes.
void MakeWide(Lib& lib, const char* name, bool swapIndexes = false) {
  // The middle column carries a label and a format because EachAttributeRejectsWithItsTagAndNumber
  // shortens and overwrites them; on the plain columns there would be no text to change.
  Defs d({Col("id"), Col("city", DA_NSCHAR, 12, "City", "$CHAR12."), Col("amount")});
  DA_OPNSTR r = Request(name, DA_OMOUTPUT);
  r.idxsegsize = 16;
  DA_FID* f = nullptr;
  ASSERT_EQ(daropen(&lib.lib->pub, &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  const char* names[2] = {"byid", "byamount"};
  int32_t cols[2] = {1, 3};
  for (int k = 0; k < 2; k++) {
    // Swapping changes only the order of creation: k = 0 picks entry 1, so "byamount" is made
    // first. Name and column are both taken by i, so each index stays on its own column.
    int i = swapIndexes ? 1 - k : k;
    U_SNAME n = Name(names[i]);
    IX_FILE_T* h = nullptr;
    ASSERT_EQ(ixcreat(f, &n, kHybrid, 1, &cols[i], nullptr, nullptr, 1, &h), 0);
    char mm[16];
    DA_KEYSTAT ks = {};
    ks.minval = mm;
    ks.maxval = mm + 8;
    ASSERT_EQ(h->fp.finish(h, 0, &ks), 0);
  }
  ASSERT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(CluMship, EachAttributeRejectsWithItsTagAndNumber) {
  Lib lib;
  MakeWide(lib, "ref");
  MakeWide(lib, "app");
  typedef std::function<void(DA_FID*)> Change;
  struct Case {
    const char* tag;
    int number;
    Change change;
  };
  auto x = [](DA_FID* f) { return f->xoehdr; };
  auto col = [](DA_FID* f, int i) { return &f->allvars[i]; };
  // Each entry makes one change to the open copy of "app" and gives the tag and number the
  // rejection must show. The numbers are part of the logged message, so renumbering the checks in
  // dacluaddcheck means updating this table too. The lambdas hold x and col by reference, so the
  // table must not outlive them.
  std::vector<Case> cases = {
      {"TABLE:IDXSEGSIZE", 146, [&](DA_FID* f) { x(f)->idxsegsize++; }},
      {"TABLE:ODSRECLEN", 149, [&](DA_FID* f) { x(f)->odsreclen++; }},
      {"TABLE:IORECLEN", 152, [&](DA_FID* f) { x(f)->ioreclen++; }},
      {"TABLE:OBSLEN", 155, [&](DA_FID* f) { x(f)->obslen++; }},
      {"TABLE:NVAR", 158, [&](DA_FID* f) { x(f)->nvar++; }},
      {"TABLE:NINDEXES", 161, [&](DA_FID* f) { x(f)->nindexes++; }},
      {"TABLE:DSORG", 164, [&](DA_FID* f) { x(f)->dsorg++; }},
      {"TABLE:SEMTYPE", 167, [&](DA_FID* f) { x(f)->semtype++; }},
      {"TABLE:DSTYPE", 170, [&](DA_FID* f) { x(f)->dstype[0] ^= 1; }},
      {"TABLE:LOCALE", 177, [&](DA_FID* f) { x(f)->locale[0] ^= 1; }},
      {"TABLE:ENCODING_CEI", 180, [&](DA_FID* f) { x(f)->encoding_cei++; }},
      {"TABLE:LANG", 183, [&](DA_FID* f) { x(f)->lang[0] ^= 1; }},
      {"TABLE:LTYPE", 186, [&](DA_FID* f) { x(f)->ltype++; }},
      {"TABLE:FLAGS", 191, [&](DA_FID* f) { x(f)->flags ^= 0x8; }},
      {"TABLE:ZULPW", 194, [&](DA_FID* f) { x(f)->zulpw[3] ^= 1; }},
      {"TABLE:DS_ROLE", 197, [&](DA_FID* f) { x(f)->ds_role[0] ^= 1; }},
      {"NAMESTR:NAME", 236, [&](DA_FID* f) { col(f, 1)->name_l--; }},
      {"NAMESTR:NAME", 242, [&](DA_FID* f) { col(f, 1)->name[0] = 'Q'; }},
      {"NAMESTR:LABEL", 245, [&](DA_FID* f) { col(f, 1)->label_l--; }},
      {"NAMESTR:LABEL", 251, [&](DA_FID* f) { col(f, 1)->label[1] = 'Q'; }},
      {"NAMESTR:NFORM", 254, [&](DA_FID* f) { col(f, 1)->nform_l--; }},
      {"NAMESTR:NFORM", 260, [&](DA_FID* f) { col(f, 1)->nform[1] = 'Q'; }},
      {"NAMESTR:NIFORM", 263, [&](DA_FID* f) { col(f, 1)->niform_l++; }},
      {"NAMESTR:NPOS", 272, [&](DA_FID* f) { col(f, 1)->npos++; }},
      {"NAMESTR:NPOS2", 275, [&](DA_FID* f) { col(f, 1)->npos2++; }},
      {"NAMESTR:NIPOS", 278, [&](DA_FID* f) { col(f, 1)->nipos++; }},
      {"NAMESTR:NVAR0", 281, [&](DA_FID* f) { col(f, 1)->nvar0++; }},
      {"NAMESTR:NLNG", 284, [&](DA_FID* f) { col(f, 1)->nlng++; }},
      {"NAMESTR:NLNG", 287, [&](DA_FID* f) { col(f, 1)->nlng2++; }},
      {"NAMESTR:NPREC", 290, [&](DA_FID* f) { col(f, 1)->nprec++; }},
      {"NAMESTR:FLAGS", 295, [&](DA_FID* f) { col(f, 1)->flags ^= 0x1000; }},
      {"NAMESTR:NFL", 298, [&](DA_FID* f) { col(f, 1)->nfl++; }},
      {"NAMESTR:NFD", 301, [&](DA_FID* f) { col(f, 1)->nfd++; }},
      {"NAMESTR:NIFL", 304, [&](DA_FID* f) { col(f, 1)->nifl++; }},
      {"NAMESTR:NIFD", 307, [&](DA_FID* f) { col(f, 1)->nifd++; }},
      {"NAMESTR:NSCALE", 310, [&](DA_FID* f) { col(f, 1)->nscale++; }},
      {"NAMESTR:NTATTR", 313, [&](DA_FID* f) { col(f, 1)->ntattr++; }},
      {"NAMESTR:TYPE", 316, [&](DA_FID* f) { col(f, 1)->type = DA_NSNUM; }},
      {"NAMESTR:SUBTYPE", 319, [&](DA_FID* f) { col(f, 1)->subtype++; }},
      {"NAMESTR:SORT", 322, [&](DA_FID* f) { col(f, 1)->sort++; }},
      {"NAMESTR:NTYPE2", 325, [&](DA_FID* f) { col(f, 1)->ntype2++; }},
      {"INDEX:NAME", 389, [&](DA_FID* f) { f->allindexes[1].name[2] ^= 1; }},
      // Both differ: the first in the order wins.
      {"TABLE:OBSLEN", 155, [&](DA_FID* f) { x(f)->obslen++; x(f)->nvar++; }},
  };
  for (const Case& c : cases) {
    // A new Pair for each case opens both tables again, so one case cannot see what another did in
    // memory.
    Pair p(lib);
    ASSERT_NE(p.app.fid, nullptr);
    // Keep the in-memory strings the change may touch.
    std::vector<DA_NAMESTR> cols(p.app.fid->allvars, p.app.fid->allvars + 3);
    std::string name(cols[1].name, (size_t)cols[1].name_l), label(cols[1].label, (size_t)cols[1].label_l),
        form(cols[1].nform, (size_t)cols[1].nform_l);
    DA_XOEHEAD keep = *p.app.fid->xoehdr;
    U_SNAME ix1 = p.app.fid->allindexes[1];
    c.change(p.app.fid);
    testkit::CaptureStdout out;
    EXPECT_EQ(dacluaddcheck(&p.ref, &p.app), CD_RC_REJECT) << c.tag << " " << c.number;
    std::string log = out.Finish();
    char want[96];
    // For the first case this gives "CLUREJECT:(146) TABLE:IDXSEGSIZE CHECK FAILED: Ref=ref
    // App=app".
    snprintf(want, sizeof want, "CLUREJECT:(%d) %s CHECK FAILED: Ref=ref App=app", c.number, c.tag);
    EXPECT_NE(log.find(want), std::string::npos) << log;
    // The reason for a rejection is also left as text in the spare field of the rejected table's
    // header, where a caller can read it without the log. Copying `keep` back below removes it.
    EXPECT_EQ(std::string(p.app.fid->xoehdr->spare), c.tag);
    // Put the table back as it was, so that its close writes nothing odd.
    memcpy(p.app.fid->xoehdr, &keep, sizeof keep);
    // The sizes were taken before the change, so cases that shorten a length, such as label_l--,
    // still get their full text back.
    memcpy(cols[1].name, name.data(), name.size());
    memcpy(cols[1].label, label.data(), label.size());
    memcpy(cols[1].nform, form.data(), form.size());
    for (int i = 0; i < 3; i++) p.app.fid->allvars[i] = cols[i];
    p.app.fid->allindexes[1] = ix1;
  }
}

TEST_F(CluMship, AcceptedDifferences) {
  Lib lib;
  MakeWide(lib, "ref");
  // The indexes are matched by name, not position: "byamount" is first here and second in "ref",
  // and the check must still accept the table.
  MakeWide(lib, "app", true);  // indexes in the other order
  Pair p(lib);
  ASSERT_NE(p.app.fid, nullptr);
  // Column names in another case, member and other free flags, and the
  // codec name of uncompressed tables may differ.
  for (int i = 0; i < 3; i++) {
    DA_NAMESTR* c = &p.app.fid->allvars[i];
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (int k = 0; k < c->name_l; k++) c->name[k] = (char)toupper((unsigned char)c->name[k]);
  }
  // Not every flag is free to differ: the FLAGS case of the test above flips 0x8 and is rejected,
  // while these three bits must pass.
  p.app.fid->xoehdr->flags |= 0x2000 | DA_XOE_CLMEMBER | 0x10000;
  // The codec name may differ only because neither table is compressed.
  // IndexKeysAndCompressionAreCompared makes the same change with DA_XOE_COMPRESS set and expects
  // a rejection.
  p.app.fid->xoehdr->diskcomp[0] ^= 1;
  EXPECT_EQ(dacluaddcheck(&p.ref, &p.app), 0);
  // An accepted table gets no reason text, so the first byte of its spare field still equals the
  // reference's.
  EXPECT_EQ(p.app.fid->xoehdr->spare[0], p.ref.fid->xoehdr->spare[0]);
}

TEST_F(CluMship, IndexKeysAndCompressionAreCompared) {
  Lib lib;
  MakeWide(lib, "ref");
  MakeWide(lib, "app");
  {
    Pair p(lib);
    U_SNAME n = Name("byamount");
    DA_KEYSTR* k = nullptr;
    // The pointer leads to the open table's own key description, not a copy, which is why changing
    // it below changes what dacluaddcheck compares.
    ASSERT_EQ(p.app.fid->head.mt.queryicb(p.app.fid, &n, &k), 0);
    k->length++;
    EXPECT_EQ(dacluaddcheck(&p.ref, &p.app), CD_RC_REJECT);
    EXPECT_EQ(std::string(p.app.fid->xoehdr->spare), "INDEX:LENGTH");
    // Put back before the next change; otherwise the length would still differ and could be
    // reported in place of the column number.
    k->length--;
    int32_t c = k->nvar0[0];
    // "byamount" was made on column 3, so 2 makes the key point at another column while its length
    // stays the same.
    k->nvar0[0] = 2;
    EXPECT_EQ(dacluaddcheck(&p.ref, &p.app), CD_RC_REJECT);
    EXPECT_EQ(std::string(p.app.fid->xoehdr->spare), "INDEX:NVAR0");
    k->nvar0[0] = c;
  }
  {
    // Compressed references compare codec, block size and factor.
    Pair p(lib);
    // Both tables get the flag so that they agree on being compressed and the comparison reaches
    // the codec fields. No data is compressed; only the open headers change.
    p.ref.fid->xoehdr->flags |= DA_XOE_COMPRESS;
    p.app.fid->xoehdr->flags |= DA_XOE_COMPRESS;
    p.app.fid->xoehdr->blockfactor++;
    EXPECT_EQ(dacluaddcheck(&p.ref, &p.app), CD_RC_REJECT);
    EXPECT_EQ(std::string(p.app.fid->xoehdr->spare), "TABLE:IOBLOCKFACTOR");
    // The block factor still differs at this point, so getting TABLE:DISKCOMP shows that the codec
    // name is compared before it.
    p.app.fid->xoehdr->diskcomp[0] ^= 1;
    EXPECT_EQ(dacluaddcheck(&p.ref, &p.app), CD_RC_REJECT);
    EXPECT_EQ(std::string(p.app.fid->xoehdr->spare), "TABLE:DISKCOMP");
    p.app.fid->xoehdr->diskcomp[0] ^= 1;
    p.app.fid->xoehdr->blockfactor--;
    // Undone before the Pair closes the tables, so that they are not closed with headers claiming
    // compression.
    p.ref.fid->xoehdr->flags &= ~(uint32_t)DA_XOE_COMPRESS;
    p.app.fid->xoehdr->flags &= ~(uint32_t)DA_XOE_COMPRESS;
  }
}

TEST_F(CluMship, OpenForCheckingHoldsTheLockAndRefusesAClusterTable) {
  Lib lib;
  MakeTable(lib, "t1", 2);
  U_SNAME n = Name("t1");
  DA_CLUMEM a{}, b{};
  ASSERT_EQ(dacluopen(&lib.lib->pub, &n, &a), 0);
  EXPECT_NE(a.lid, nullptr);
  EXPECT_EQ(a.ostr.mode, DA_OMUTIL);
  // Held in utility mode: a second hold is refused and leaves nothing.
  EXPECT_LT(dacluopen(&lib.lib->pub, &n, &b), 0);
  EXPECT_EQ(b.fid, nullptr);
  EXPECT_EQ(b.lid, nullptr);
  EXPECT_EQ(dacluclose(&a), 0);
  EXPECT_EQ(a.fid, nullptr);
  EXPECT_EQ(a.lid, nullptr);
  // A table whose row header is a cluster's (flag 0x80).
  {
    DA_OPNSTR r = Request("t1", DA_OMUPDATE);
    DA_FID* f = nullptr;
    ASSERT_EQ(daropen(&lib.lib->pub, &r, &f), 0);
    // The flag is set in the control block behind the public handle, and DA_FCB_XOE marks the
    // header as changed so that the close writes it. The next dacluopen has to find the flag in
    // the file.
    reinterpret_cast<DA_FIDP*>(f)->fcb->xoe.xoe.flags |= 0x80;
    reinterpret_cast<DA_FIDP*>(f)->fcb->flags |= DA_FCB_XOE;
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  EXPECT_EQ(dacluopen(&lib.lib->pub, &n, &b), CD_RC_REJECT);
  EXPECT_EQ(b.fid, nullptr);
  EXPECT_EQ(b.lid, nullptr);
  // Nothing stayed held: a second try meets the same refusal, not the lock.
  EXPECT_EQ(dacluopen(&lib.lib->pub, &n, &b), CD_RC_REJECT);
}

// A table that already is a cluster member joins no second cluster:
// deleting either member-list cluster would delete it.  An undo releases
// it, and it may join again.
TEST_F(CluMship, OpenForCheckingRefusesAMemberOfAnotherCluster) {
  Lib lib;
  MakeTable(lib, "t1", 2);
  ASSERT_EQ(MakeList(lib, "c1", {"t1"}, 2), 0);
  U_SNAME n = Name("t1");
  DA_CLUMEM b{};
  // Told apart from CD_RC_REJECT: the table itself is fit to join but belongs to another cluster,
  // and it becomes free once that cluster is undone.
  EXPECT_EQ(dacluopen(&lib.lib->pub, &n, &b), CD_RC_MEMBER);
  EXPECT_EQ(b.fid, nullptr);
  EXPECT_EQ(b.lid, nullptr);
  U_SNAME c1 = Name("c1");
  ASSERT_EQ(dacundo(&lib.lib->pub, &c1), 0);
  ASSERT_EQ(dacluopen(&lib.lib->pub, &n, &b), 0);
  EXPECT_EQ(dacluclose(&b), 0);
  EXPECT_EQ(MakeList(lib, "c2", {"t1"}, 2), 0);
}

// ------------------------------------------------------------ membership

uint32_t KeyFlags(DA_FID* f, const char* ix) {
  // The description belongs to the open handle, so only the flag word is copied out. An index that
  // is not there records a failure and gives 0.
  U_SNAME n = Name(ix);
  DA_KEYSTR* ks = nullptr;
  EXPECT_EQ(f->head.mt.queryicb(f, &n, &ks), 0) << ix;
  return ks ? ks->keyflags : 0;
}

TEST_F(CluMship, CreateNumbersTheMembersRowsInSlotOrder) {
  Lib lib;
  MakeTable(lib, "a", 3);
  MakeTable(lib, "b", 4);
  ASSERT_EQ(MakeList(lib, "lc", {"a", "b"}, 4), 0);
  EXPECT_NE(XoeFlags(lib, "a") & DA_XOE_CLMEMBER, 0u);
  DA_FID* f = OpenAs(lib, "lc", DA_OMINPUT);
  ASSERT_NE(f, nullptr);
  CD_FCB* fcb = Fcb(f);
  // genmax is the room, genhigh the index of the last filled slot counted from 0. Two members in
  // four slots give 4 and 1.
  EXPECT_EQ(fcb->cdfhdr->genmax, 4);
  EXPECT_EQ(fcb->cdfhdr->genhigh, 1);
  EXPECT_EQ(CD_KIND(fcb->cdfhdr->flags), CD_KLIST);
  // Row numbers run on through the slots: a with 3 rows takes 1 to 3, b with 4 rows takes 4 to 7,
  // and the cluster's total of 7 is the last maxobs.
  EXPECT_EQ(fcb->memvec[0].minobs, 1);
  EXPECT_EQ(fcb->memvec[0].maxobs, 3);
  EXPECT_EQ(fcb->memvec[1].minobs, 4);
  EXPECT_EQ(fcb->memvec[1].maxobs, 7);
  EXPECT_EQ(f->xoehdr->numobs, 7);
  EXPECT_EQ(f->xoehdr->nvar, 2);
  ASSERT_EQ(f->xoehdr->nindexes, 1);
  // The cluster takes over the members' index "k" as a definition only, since no dacixgcreat was
  // called to give it a global part.
  EXPECT_NE(KeyFlags(f, "k") & CD_KF_DEFONLY, 0u);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(CluMship, CreateWithoutUniqueChecks) {
  Lib lib;
  // Unique members: the cluster's own index is not unique with 0x80000000.
  for (const char* t : {"a", "b"}) MakeTable(lib, t, 0, kHybrid | CD_KF_UNIQUE, "u");
  ASSERT_EQ(MakeList(lib, "lc", {"a", "b"}, 2, 0x80000000u), 0);
  DA_FID* f = OpenAs(lib, "lc", DA_OMINPUT);
  ASSERT_NE(f, nullptr);
  // The choice is kept in the definition, so an open that says nothing about uniqueness still
  // finds it. The members' own indexes were made unique; only the cluster's view of them is not.
  EXPECT_NE(Fcb(f)->cdfhdr->flags & CD_CF_NOUNIQ, 0u);
  EXPECT_EQ(KeyFlags(f, "u") & CD_KF_UNIQUE, 0u);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(CluMship, AFailedCreateGivesTheTablesBack) {
  Lib lib;
  MakeTable(lib, "a", 2);
  Defs d({Col("key"), Col("other"), Col("third")});
  opentest::Make(lib, "wide", d);
  // The columns of the last table do not fit the first one's rows.
  std::vector<DA_CLUMEM> mem(2);
  U_SNAME a = Name("a"), w = Name("wide");
  // Each table passes dacluopen on its own. The extra column matters only when daccreate sets the
  // two side by side.
  ASSERT_EQ(dacluopen(&lib.lib->pub, &a, &mem[0]), 0);
  ASSERT_EQ(dacluopen(&lib.lib->pub, &w, &mem[1]), 0);
  DA_OPNSTR r = ListRequest("lc", 2);
  DA_FID* f = nullptr;
  EXPECT_LT(daccreate(&lib.lib->pub, &r, mem.data(), 2, &f), 0);
  EXPECT_EQ(f, nullptr);
  // Closed with the cluster, no longer the records'; the locks stay.
  for (auto& m : mem) {
    // daccreate takes over the open tables and closes them when it fails, so the caller must not
    // use or close these fids again. The locks remain the caller's, and dacluclose accepts a
    // record that has a lock but no fid.
    EXPECT_EQ(m.fid, nullptr);
    EXPECT_NE(m.lid, nullptr);
    EXPECT_EQ(dacluclose(&m), 0);
  }
  EXPECT_FALSE(sdatest::Exists(Cdf(lib, "lc")));
  // The first table fitted, yet it must not keep the member mark: a marked table would be refused
  // by each later dacluopen.
  EXPECT_EQ(XoeFlags(lib, "a") & DA_XOE_CLMEMBER, 0u);
  EXPECT_EQ(XoeFlags(lib, "wide") & DA_XOE_CLMEMBER, 0u);
  EXPECT_EQ(Blocks(lib), 0);
}

TEST_F(CluMship, CreateRefusals) {
  Lib lib;
  MakeTable(lib, "a", 1);
  MakeTable(lib, "b", 1);
  // Fewer slots than tables: refused before any slot is filled.
  EXPECT_EQ(MakeList(lib, "lc", {"a", "b"}, 1), DA_RC_INVALID);
  EXPECT_FALSE(sdatest::Exists(Cdf(lib, "lc")));
  EXPECT_EQ(XoeFlags(lib, "a") & DA_XOE_CLMEMBER, 0u);
  // A cluster of that name open in the process.
  ASSERT_EQ(MakeList(lib, "lc", {"a"}, 2), 0);
  DA_FID* f = OpenAs(lib, "lc", DA_OMINPUT);
  ASSERT_NE(f, nullptr);
  DA_CLUMEM m{};
  U_SNAME b = Name("b");
  ASSERT_EQ(dacluopen(&lib.lib->pub, &b, &m), 0);
  DA_OPNSTR r = ListRequest("lc", 2);
  DA_FID* nf = nullptr;
  EXPECT_EQ(daccreate(&lib.lib->pub, &r, &m, 1, &nf), DA_RC_EXISTS);
  EXPECT_EQ(nf, nullptr);
  U_SNAME lc = Name("lc");
  // Dissolving is refused with the same code while the cluster is open in the process, since it
  // would remove the definition from under the open handle.
  EXPECT_EQ(dacundo(&lib.lib->pub, &lc), DA_RC_EXISTS);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  EXPECT_EQ(dacluclose(&m), 0);
}

// Adds table `t` to cluster `c` through a checked record.
hs_int32_t Add(Lib& lib, const char* c, const char* t) {
  U_SNAME n = Name(t), cn = Name(c);
  DA_CLUMEM m{};
  // A refused open leaves nothing held, so returning here without dacluclose is right. Past this
  // point the record has to be closed whether or not the append works.
  hs_int32_t rc = dacluopen(&lib.lib->pub, &n, &m);
  if (rc != 0) return rc;
  rc = dacappend(&lib.lib->pub, &cn, &m);
  EXPECT_EQ(dacluclose(&m), 0);
  return rc;
}

// Reads the flag word from the bytes of the file, at byte 16 of the definition record, without
// opening the cluster. That shows whether the CD_CF_APPEND mark is really on disk, and the check
// itself cannot clear it.
uint32_t CdfFlags(Lib& lib, const char* lower) {
  std::string b = FileText(Cdf(lib, lower));
  int64_t base = 272 + Field<int32_t>(b, 164);
  int64_t cdfrec = Field<int64_t>(b, (size_t)base + 24);
  return Field<uint32_t>(b, (size_t)cdfrec + 16);
}

TEST_F(CluMship, AppendFillsTheNextSlotAndRefusesWhenFull) {
  Lib lib;
  MakeTable(lib, "a", 2);
  MakeTable(lib, "b", 3);
  MakeTable(lib, "c", 1);
  ASSERT_EQ(MakeList(lib, "lc", {"a"}, 2), 0);
  // Table a holds slot 0 with rows 1 and 2, so b goes to slot 1 with rows 3 to 5. That fills both
  // slots, which the refusal of c below relies on.
  ASSERT_EQ(Add(lib, "lc", "b"), 0);
  EXPECT_NE(XoeFlags(lib, "b") & DA_XOE_CLMEMBER, 0u);
  EXPECT_EQ(CdfFlags(lib, "lc") & CD_CF_APPEND, 0u);
  DA_FID* f = OpenAs(lib, "lc", DA_OMINPUT);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->xoehdr->numobs, 5);
  EXPECT_EQ(Fcb(f)->memvec[1].minobs, 3);
  EXPECT_EQ(Str(Fcb(f)->memvec[1].name), "b");
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  // Full: refused, and the mark is gone from the file.
  EXPECT_EQ(Add(lib, "lc", "c"), DA_RC_INVALID);
  EXPECT_EQ(CdfFlags(lib, "lc") & CD_CF_APPEND, 0u);
  // The refused table keeps no member mark and may still join another cluster.
  EXPECT_EQ(XoeFlags(lib, "c") & DA_XOE_CLMEMBER, 0u);
}

TEST_F(CluMship, AppendOfARejectedTableChangesNothing) {
  Lib lib;
  MakeTable(lib, "a", 2);
  // Made without an index while the member has one, so the check stops at TABLE:NINDEXES.
  MakeTable(lib, "noidx", 2, 0);
  ASSERT_EQ(MakeList(lib, "lc", {"a"}, 3), 0);
  testkit::CaptureStdout out;
  EXPECT_EQ(Add(lib, "lc", "noidx"), CD_RC_REJECT);
  EXPECT_NE(out.Finish().find("TABLE:NINDEXES CHECK FAILED"), std::string::npos);
  EXPECT_NE(XoeFlags(lib, "a") & DA_XOE_CLMEMBER, 0u);
  EXPECT_EQ(XoeFlags(lib, "noidx") & DA_XOE_CLMEMBER, 0u);
  EXPECT_EQ(CdfFlags(lib, "lc") & CD_CF_APPEND, 0u);
  // A mark left by an append that stopped: reported once, then cleared.
  std::string cdf = Cdf(lib, "lc");
  {
    std::string b = FileText(cdf);
    int64_t base = 272 + Field<int32_t>(b, 164);
    int64_t cdfrec = Field<int64_t>(b, (size_t)base + 24);
    // Sets the append mark by hand, as an append that stopped halfway would leave it. The other
    // flag bits are read first and written back unchanged.
    PatchValue<uint32_t>(cdf, (off_t)(cdfrec + 16), Field<uint32_t>(b, (size_t)cdfrec + 16) | CD_CF_APPEND);
  }
  MakeTable(lib, "b", 1);
  // This call only reports and clears the old mark; b is not added. The second Add proves that,
  // since a table already marked as a member would be turned away by dacluopen with CD_RC_MEMBER.
  EXPECT_EQ(Add(lib, "lc", "b"), CD_RC_APPENDING);
  EXPECT_EQ(CdfFlags(lib, "lc") & CD_CF_APPEND, 0u);
  EXPECT_EQ(Add(lib, "lc", "b"), 0);
}

TEST_F(CluMship, AnAppendWaitsForTheClusterLockOfAnotherProcess) {
  Lib lib;
  MakeTable(lib, "a", 2);
  MakeTable(lib, "b", 3);
  ASSERT_EQ(MakeList(lib, "lc", {"a"}, 3), 0);
  {
    // Another process appending to the cluster holds its member lock in
    // utility mode: this append is refused before it sets its mark.
    DA_LOCK* lid = nullptr;
    // The first callable takes the lock and the second gives it back. Both use lid, which
    // therefore has to outlive the holder.
    memtest::Holder other(
        [&] {
          U_SNAME c = Name("lc");
          int32_t pid = 0;
          return lib.lib->pub.mt.lockmem(&lib.lib->pub, &c, DA_MEMDATA, DA_LKMEMBER, DA_OMUTIL, -1,
                                         0, &lid, &pid);
        },
        [&] { lib.lib->pub.mt.unlockmem(&lib.lib->pub, lid, DA_LKMEMBER, DA_OMUTIL, -1); });
    ASSERT_EQ(other.status(), 0);
    dalktune(-1, 1);
    EXPECT_EQ(Add(lib, "lc", "b"), DA_RC_WRLOCKED);
    dalktune(-1, 60);
    // Neither the cluster nor the table was marked by the refused append, which is why the same
    // Add works without repair once the lock is gone.
    EXPECT_EQ(CdfFlags(lib, "lc") & CD_CF_APPEND, 0u);
    EXPECT_EQ(XoeFlags(lib, "b") & DA_XOE_CLMEMBER, 0u);
    EXPECT_TRUE(other.Finish());
  }
  EXPECT_EQ(Add(lib, "lc", "b"), 0);
  // A process that holds the cluster itself for writing adds under that
  // hold.
  MakeTable(lib, "c", 1);
  U_SNAME c = Name("lc");
  DA_LOCK* lid = nullptr;
  int32_t pid = 0;
  ASSERT_EQ(lib.lib->pub.mt.lockmem(&lib.lib->pub, &c, DA_MEMDATA, DA_LKMEMBER, DA_OMUTIL, -1, 0,
                                    &lid, &pid),
            0);
  int32_t mode = -1;
  EXPECT_EQ(dalkmode(&lib.lib->pub, &c, DA_MEMDATA, &mode), 0);
  EXPECT_EQ(mode, DA_OMUTIL);
  EXPECT_EQ(Add(lib, "lc", "c"), 0);
  EXPECT_EQ(lib.lib->pub.mt.unlockmem(&lib.lib->pub, lid, DA_LKMEMBER, DA_OMUTIL, -1), 0);
  // Not found means that no hold is left: the append worked under the caller's hold and did not
  // leave one of its own.
  EXPECT_EQ(dalkmode(&lib.lib->pub, &c, DA_MEMDATA, &mode), DA_RC_NOTFOUND);
  // Held for reading only: that hold keeps no other reader from
  // appending, so the append is refused.
  ASSERT_EQ(lib.lib->pub.mt.lockmem(&lib.lib->pub, &c, DA_MEMDATA, DA_LKMEMBER, DA_OMINPUT, -1, 0,
                                    &lid, &pid),
            0);
  MakeTable(lib, "d", 1);
  // The three slots are full by now, so d could not have joined anyway. The code tells the reasons
  // apart: DA_RC_MEMWRUSE, not the DA_RC_INVALID of a full cluster, shows that the hold is checked
  // first.
  EXPECT_EQ(Add(lib, "lc", "d"), DA_RC_MEMWRUSE);
  EXPECT_EQ(XoeFlags(lib, "d") & DA_XOE_CLMEMBER, 0u);
  EXPECT_EQ(lib.lib->pub.mt.unlockmem(&lib.lib->pub, lid, DA_LKMEMBER, DA_OMINPUT, -1), 0);
  DA_FID* f = OpenAs(lib, "lc", DA_OMINPUT);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Fcb(f)->nmemopen, 3);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(CluMship, UndoAppendComparesEveryName) {
  Lib lib;
  MakeTable(lib, "a", 2);
  MakeTable(lib, "b", 3);
  MakeTable(lib, "c", 4);
  ASSERT_EQ(MakeList(lib, "lc", {"a"}, 4), 0);
  ASSERT_EQ(Add(lib, "lc", "b"), 0);
  ASSERT_EQ(Add(lib, "lc", "c"), 0);
  DA_FID* f = OpenAs(lib, "lc", DA_OMUTIL);
  ASSERT_NE(f, nullptr);
  CD_FCB* fcb = Fcb(f);
  // No match for the first name, or a later name that is not the member
  // it would take out: nothing changes.
  std::vector<std::vector<const char*>> bad = {{"x"}, {"b", "a"}, {"b", "x"}};
  for (auto& v : bad) {
    std::vector<U_SNAME> names;
    for (const char* s : v) names.push_back(Name(s));
    EXPECT_EQ(dacundoappend(f, names.data(), (int32_t)names.size()), DA_RC_INVALID);
    EXPECT_EQ(fcb->nmemopen, 3);
    // 2 + 3 + 4 rows: all three members are still counted.
    EXPECT_EQ(f->xoehdr->numobs, 9);
  }
  // Asking for more than there are: those there go, and the count is wrong.
  std::vector<U_SNAME> names = {Name("c")};
  EXPECT_EQ(dacundoappend(f, names.data(), 1), 0);
  EXPECT_EQ(fcb->cdfhdr->genhigh, 1);
  EXPECT_EQ(f->xoehdr->numobs, 5);
  names = {Name("b")};
  // Unlike DA_RC_INVALID above, this code does not mean that nothing changed: b is taken out,
  // genhigh drops to 0 and only the 2 rows of a remain.
  EXPECT_EQ(dacundoappend(f, names.data(), 2), DA_RC_ASSERT);
  EXPECT_EQ(fcb->cdfhdr->genhigh, 0);
  EXPECT_EQ(f->xoehdr->numobs, 2);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  EXPECT_EQ(XoeFlags(lib, "b") & DA_XOE_CLMEMBER, 0u);
  EXPECT_EQ(XoeFlags(lib, "c") & DA_XOE_CLMEMBER, 0u);
  // Opened again to check the file itself; the values above came from the handle that made the
  // change.
  f = OpenAs(lib, "lc", DA_OMINPUT);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Fcb(f)->nmemopen, 1);
  EXPECT_EQ(f->xoehdr->numobs, 2);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(CluMship, UndoLeavesPlainTables) {
  Lib lib;
  MakeTable(lib, "a", 2);
  MakeTable(lib, "b", 3);
  MakeListWithGlobal(lib, {"a", "b"}, 2);
  U_SNAME n = Name("lc");
  // Undo removes what belongs to the cluster, its definition and the global part "#lc", and clears
  // the member mark on the tables, which stay with their rows.
  EXPECT_EQ(dacundo(&lib.lib->pub, &n), 0);
  EXPECT_FALSE(sdatest::Exists(Cdf(lib, "lc")));
  EXPECT_FALSE(TableThere(lib, "#lc"));
  for (const char* t : {"a", "b"}) {
    EXPECT_EQ(XoeFlags(lib, t) & DA_XOE_CLMEMBER, 0u) << t;
    // Deletable as a plain table now.
    U_SNAME tn = Name(t);
    EXPECT_EQ(lib.lib->pub.mt.delete_(&lib.lib->pub, &tn, DA_MEMDATA), 0);
  }
  // A generation cluster leaves its numbered tables.
  MakeMonthly125(lib);
  U_SNAME s = Name("sales");
  EXPECT_EQ(dacundo(&lib.lib->pub, &s), 0);
  EXPECT_FALSE(sdatest::Exists(Cdf(lib, "sales")));
  // The table in slot 2 is found by the number stored there, 5, so its mark is cleared as well.
  EXPECT_EQ(XoeFlags(lib, "sales#005") & DA_XOE_CLMEMBER, 0u);
}

// What a member list holds of its own, taken aside before it is dissolved,
// is given back to the list made again from the same tables: label, type
// and the global part (built anew).  An open for reading takes nothing.
TEST_F(CluMship, KeepAndRegainAcrossUndo) {
  Lib lib;
  MakeTable(lib, "a", 2);
  MakeTable(lib, "b", 3);
  MakeListWithGlobal(lib, {"a", "b"}, 2);
  DA_FID* f = OpenAs(lib, "lc", DA_OMUTIL);
  ASSERT_NE(f, nullptr);
  CD_FCB* fcb = Fcb(f);
  // The label is stored with a length and no terminator, while the type is a fixed field of 8
  // bytes filled with blanks. CD_XOE marks the header as changed, so that the close writes both.
  fcb->xoe.xoe.label.len = 5;
  memcpy(fcb->xoe.xoe.label.text, "label", 5);
  memcpy(fcb->xoe.xoe.dstype, "KIND    ", 8);
  fcb->flags |= CD_XOE;
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  f = OpenAs(lib, "lc", DA_OMINPUT);
  ASSERT_NE(f, nullptr);
  DA_CLUKEEP keep;
  // keep holds its own copies: it is filled from a handle that is closed right after, and it has
  // to outlast the cluster, which is dissolved before the values are used.
  ASSERT_EQ(dackeep(f, &keep), 0);
  // Giving back changes the cluster, so a handle opened for reading is refused. keep stays as it
  // was and is used again below.
  EXPECT_EQ(dacregain(f, &keep), DA_RC_NOTSUPP);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  ASSERT_EQ(keep.nglobal, 1);
  EXPECT_EQ(std::string(keep.globals[0].name, (size_t)keep.globals[0].len), "k");

  U_SNAME n = Name("lc");
  ASSERT_EQ(dacundo(&lib.lib->pub, &n), 0);
  EXPECT_FALSE(TableThere(lib, "#lc"));
  std::vector<DA_CLUMEM> mem(2);
  for (size_t i = 0; i < 2; i++) {
    U_SNAME t = Name(i == 0 ? "a" : "b");
    ASSERT_EQ(dacluopen(&lib.lib->pub, &t, &mem[i]), 0);
  }
  DA_OPNSTR r = ListRequest("lc", 2);
  ASSERT_EQ(daccreate(&lib.lib->pub, &r, mem.data(), 2, &f), 0);
  // Runs on the new cluster while it is still open from daccreate. The order matters: the global
  // part is built from the members, so the tables must have joined first.
  EXPECT_EQ(dacregain(f, &keep), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  for (DA_CLUMEM& m : mem) EXPECT_EQ(dacluclose(&m), 0);
  // keep owns the list of index names; freeing it also sets the pointer to null.
  dacfreekeep(&keep);
  EXPECT_EQ(keep.globals, nullptr);

  EXPECT_TRUE(TableThere(lib, "#lc"));
  f = OpenAs(lib, "lc", DA_OMINPUT);
  ASSERT_NE(f, nullptr);
  fcb = Fcb(f);
  EXPECT_EQ(std::string(fcb->xoe.xoe.label.text, (size_t)fcb->xoe.xoe.label.len), "label");
  EXPECT_EQ(std::string(fcb->xoe.xoe.dstype, 8), "KIND    ");
  U_SNAME k = Name("k");
  CD_ICB* icb = dacfindindex(fcb, &k);
  ASSERT_NE(icb, nullptr);
  EXPECT_NE(icb->kstr.keyflags & CD_KF_GLOBAL, 0u);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

// The offset of the definition record in a cluster's definition file.
int64_t CdfRecord(const std::string& b) {
  // The same two steps as in MakeMonthly125, CdfFlags and AppendOfARejectedTableChangesNothing, so
  // a change of the file layout has to reach all of them. The result counts from the start of the
  // file.
  const int64_t base = 272 + Field<int32_t>(b, 164);
  return Field<int64_t>(b, (size_t)base + 24);
}

// A definition whose slot names the table of another slot (a member list's
// name, a numbered member's number) is damage at open, whatever the mode:
// the rows of one table would be served twice.  Undone, the cluster opens.
TEST_F(CluMship, ADefinitionListingOneMemberTwiceIsDamaged) {
  Lib lib;
  MakeTable(lib, "a", 3);
  MakeTable(lib, "b", 4);
  ASSERT_EQ(MakeList(lib, "lc", {"a", "b"}, 3), 0);
  clutest::MakeMonthly(&lib.lib->pub, "mc", {{{1, 1}}, {{2, 2}}, {{3, 3}}});
  struct Case {
    const char* cluster;
    size_t field, size;  // within a slot: the member's name, or its number
  };
  for (const Case& c : {Case{"lc", 28, sizeof(U_SNAME)}, Case{"mc", 24, sizeof(int32_t)}}) {
    SCOPED_TRACE(c.cluster);
    const std::string cdf = Cdf(lib, c.cluster);
    const std::string good = FileText(cdf);
    // Slots are 64 bytes apart and start at byte 72 of the record. For "lc" the name in slot 1 is
    // at record + 136 + 28 = record + 164, and the bytes of "a" from slot 0 go over it.
    const size_t slot0 = (size_t)CdfRecord(good) + 72, slot1 = slot0 + 64;
    // If the two slots already agreed, the patch would change nothing and the test would prove
    // nothing.
    ASSERT_NE(good.substr(slot0 + c.field, c.size), good.substr(slot1 + c.field, c.size));
    sdatest::PatchFile(cdf, (off_t)(slot1 + c.field), good.data() + slot0 + c.field, c.size);
    for (int32_t mode : {DA_OMINPUT, DA_OMUTIL}) {
      SCOPED_TRACE(mode);
      DA_OPNSTR r = Request(c.cluster, mode);
      DA_FID* f = nullptr;
      testkit::CaptureStdout out;
      EXPECT_EQ(Open(lib, &r, &f), DA_RC_DAMAGED);
      const std::string said = out.Finish();
      EXPECT_NE(said.find(std::string("Table ") + c.cluster + " is damaged: its definition lists one member twice"),
                std::string::npos)
          << said;
      EXPECT_EQ(f, nullptr);
      // The refusal must come without leftovers: no cluster block stays linked, and no block of a
      // member opened on the way stays either.
      EXPECT_EQ(Blocks(lib), 0);
      EXPECT_EQ(lib.Blocks(), 0);
    }
    // The patch changed bytes in place and not the size, so writing the saved content from offset
    // 0 restores the whole file.
    sdatest::PatchFile(cdf, 0, good.data(), good.size());
    DA_FID* f = OpenAs(lib, c.cluster, DA_OMINPUT);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->head.mt.closefid(f), 0);
  }
}

// A member whose column records disagree with the cluster's (a name, a
// type, a length, an offset changed in the member's metadata, which the
// member alone accepts) is damage at the cluster's open: its rows would be
// read at the cluster's places.  Undone, the cluster opens.
TEST_F(CluMship, AMemberWhoseColumnsDisagreeIsDamaged) {
  Lib lib;
  MakeTable(lib, "a", 3);
  MakeTable(lib, "b", 4);
  ASSERT_EQ(MakeList(lib, "lc", {"a", "b"}, 3), 0);
  DA_OPNSTR r = Request("b", DA_OMINPUT);
  DA_FCB* fcb = nullptr;
  ASSERT_EQ(daopfcb(lib.lib, &r, &fcb), 0);
  // The table's control block is opened only to learn where the column records start in the file,
  // and it is released before the file is patched.
  const int64_t cols = fcb->dshdr.links[DA_LINK_VARS];
  ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  ASSERT_GT(cols, 0);
  const std::string mdf = lib.Mdf("b");
  const std::string good = FileText(mdf);
  // The column records lie one after the other, so that of "other" starts one record size behind
  // that of "key".
  const off_t key = (off_t)cols, other = key + (off_t)sizeof(DA_NAME7ODS);
  // Confirms the offsets before anything is overwritten: "other" starts at byte 8 of the row,
  // behind one 8-byte number, and its name has 5 characters.
  ASSERT_EQ(Field<int32_t>(good, (size_t)other + offsetof(DA_NAME7ODS, npos)), 8);
  ASSERT_EQ(Field<int16_t>(good, (size_t)other + offsetof(DA_NAME7ODS, name_l)), 5);
  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"name", [&] { PatchValue<int16_t>(mdf, other + (off_t)offsetof(DA_NAME7ODS, name_l), 4); }},
      {"type", [&] { PatchValue<unsigned char>(mdf, other + (off_t)offsetof(DA_NAME7ODS, type), DA_NSCHAR); }},
      {"length", [&] { PatchValue<int32_t>(mdf, other + (off_t)offsetof(DA_NAME7ODS, nlng), 4); }},
      {"offsets",
       [&] {
         // Swaps the places of the two columns: key moves to byte 8 and other to byte 0. They
         // still fill the 16-byte row without overlapping, so the member is valid alone and only
         // the comparison with the cluster shows the difference.
         PatchValue<int32_t>(mdf, key + (off_t)offsetof(DA_NAME7ODS, npos), 8);
         PatchValue<int32_t>(mdf, other + (off_t)offsetof(DA_NAME7ODS, npos), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    DA_FID* b = OpenAs(lib, "b", DA_OMINPUT);  // the member alone opens
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->head.mt.closefid(b), 0);
    DA_OPNSTR o = Request("lc", DA_OMINPUT);
    DA_FID* f = nullptr;
    testkit::CaptureStdout out;
    EXPECT_EQ(Open(lib, &o, &f), DA_RC_DAMAGED);
    const std::string said = out.Finish();
    EXPECT_NE(said.find("Table lc is damaged: the columns of its member b disagree with its own"),
              std::string::npos)
        << said;
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(Blocks(lib), 0);
    EXPECT_EQ(lib.Blocks(), 0);
    // Restored after each case, so that the next one changes a single thing and the cluster can be
    // shown to open again.
    sdatest::PatchFile(mdf, 0, good.data(), good.size());
    f = OpenAs(lib, "lc", DA_OMINPUT);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->head.mt.closefid(f), 0);
  }
}

TEST_F(CluMship, ListNamesSlotsAndStatistics) {
  Lib lib;
  // Members with the statistics column "v" (numeric) and "s" (character).
  Defs d({Col("v", DA_NSNUM, 8, "", "", "", 0x1000), Col("s", DA_NSCHAR, 4, "", "", "", 0x1000),
          Col("o")});
  struct Stat {
    bool have;
    double lo, hi;
  } stats[3] = {{false, 0, 0}, {true, -2.5, 7}, {false, 0, 0}};
  for (int i = 0; i < 3; i++) {
    std::string t = "m" + std::to_string(i);
    DA_OPNSTR r = Request(t.c_str(), DA_OMOUTPUT);
    DA_FID* f = nullptr;
    ASSERT_EQ(daropen(&lib.lib->pub, &r, &f), 0);
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }
  ASSERT_EQ(MakeList(lib, "lc", {"m0", "m1", "m2"}, 5), 0);
  U_SNAME n = Name("lc");
  U_SNAME* mems = nullptr;
  int32_t count = 0, maxslot = 0;
  uint32_t cflags = 0;
  ASSERT_EQ(daclist(&lib.lib->pub, &n, &mems, &count, &maxslot, &cflags, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr),
            0);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(maxslot, 5);
  // The kind comes back through cflags. It went in as 0, which asks for the plain listing; the
  // call below sends 1 to get the statistics.
  EXPECT_EQ(cflags, (uint32_t)CD_KLIST);
  for (int i = 0; i < 3; i++) EXPECT_EQ(Str(mems[i]), "m" + std::to_string(i));
  // daclist hands over memory that the caller has to free, here the array of names.
  free(mems);

  // Member 1 keeps statistics; 0 and 2 have none.
  DA_FID* f = OpenAs(lib, "lc", DA_OMINPUT);
  ASSERT_NE(f, nullptr);
  DA_NAMESTR* v = &Fcb(f)->memvec[1].fid->allvars[0];
  DA_NAMESTR* s = &Fcb(f)->memvec[1].fid->allvars[1];
  double lo = stats[1].lo, hi = stats[1].hi;
  char slo[4] = {'a', 'b', 'c', 'd'}, shi[4] = {'w', 'x', 'y', 'z'};
  // Flag and pointers go together: 0x2000 says that the column has a lowest and a highest value,
  // minptr and maxptr say where. Members 0 and 2 keep the flag clear.
  v->flags |= 0x2000;
  v->minptr = &lo;
  v->maxptr = &hi;
  s->flags |= 0x2000;
  s->minptr = slo;
  s->maxptr = shi;
  int32_t mcount = 0;
  U_SNAME* vars = nullptr;
  char* types = nullptr;
  int32_t* lens = nullptr;
  char* mins = nullptr;
  char* maxs = nullptr;
  cflags = 1;
  ASSERT_EQ(daclist(&lib.lib->pub, &n, &mems, &count, nullptr, &cflags, &mcount, &vars, &types,
                    &lens, &mins, &maxs),
            0);
  // Columns v and s were defined with 0x1000 and are listed; "o" has no such flag and is left out.
  ASSERT_EQ(mcount, 2);
  EXPECT_EQ(Str(vars[0]), "v");
  EXPECT_EQ(Str(vars[1]), "s");
  EXPECT_EQ(types[0], DA_NSNUM);
  EXPECT_EQ(types[1], DA_NSCHAR);
  EXPECT_EQ(lens[0], 8);
  EXPECT_EQ(lens[1], 4);
  // Gives the 8 bytes daclist should return for a number. hscsdbl rewrites a double so that memcmp
  // orders the results as the numbers themselves, which the check on mins further down depends on.
  auto sortable = [](uint64_t bits) {
    double d = testkit::DoubleOf(bits);
    hscsdbl(&d, 8);
    return std::string((char*)&d, 8);
  };
  uint64_t dot = 0xFFFFFE0000000000ull, blo, bhi;
  memcpy(&blo, &lo, 8);
  memcpy(&bhi, &hi, 8);
  for (int k = 0; k < 3; k++) {
    // The values lie column by column, one entry per member. v takes 3 x 8 = 24 bytes, so s starts
    // at byte 24 with 4 bytes each, and member 1's text is at 28. A member without statistics
    // gives "." for a number and blanks for a text, in both arrays.
    EXPECT_EQ(std::string(mins + 8 * k, 8), sortable(k == 1 ? blo : dot)) << k;
    EXPECT_EQ(std::string(maxs + 8 * k, 8), sortable(k == 1 ? bhi : dot)) << k;
    EXPECT_EQ(std::string(mins + 24 + 4 * k, 4), k == 1 ? "abcd" : "    ") << k;
    EXPECT_EQ(std::string(maxs + 24 + 4 * k, 4), k == 1 ? "wxyz" : "    ") << k;
  }
  // "." sorts below every number.
  EXPECT_LT(memcmp(mins, mins + 8, 8), 0);
  for (void* p : {(void*)mems, (void*)vars, (void*)types, (void*)lens, (void*)mins, (void*)maxs}) free(p);
  // The pointers lead to locals of this test, so they are cleared together with the flag before
  // the close; the cluster must not write from or release memory it does not own.
  v->minptr = v->maxptr = nullptr;
  s->minptr = s->maxptr = nullptr;
  v->flags &= ~0x2000u;
  s->flags &= ~0x2000u;
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(CluMship, VerboseListSkipsAnEmptySlot) {
  Lib lib;
  DA_OPNSTR r = Request("gen", DA_OMOUTPUT);
  r.flags = DA_OF_CLUSTER | CD_OF_MONTH;
  r.gennum_max = 4;
  r.gendate = ziddmdy(1, 15, 2021);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  Defs d({Col("v", DA_NSNUM, 8, "", "", "", 0x1000)});
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  // March: slot 2; February (slot 1) stays empty.
  DA_OPNSTR u = Request("gen", DA_OMUPDATE);
  // January is slot 0, so March falls into slot 2, and the skipped month leaves a gap instead of
  // moving March up.
  u.gendate = ziddmdy(3, 15, 2021);
  ASSERT_EQ(Open(lib, &u, &f), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  U_SNAME n = Name("gen");
  U_SNAME* mems = nullptr;
  int32_t count = 0, mcount = 0;
  uint32_t cflags = 1;
  U_SNAME* vars = nullptr;
  char* types = nullptr;
  int32_t* lens = nullptr;
  char* mins = nullptr;
  char* maxs = nullptr;
  ASSERT_EQ(daclist(&lib.lib->pub, &n, &mems, &count, nullptr, &cflags, &mcount, &vars, &types,
                    &lens, &mins, &maxs),
            0);
  // The count runs to the last filled slot, so the empty slot 1 is included although only two
  // tables exist. Callers have to test len before using a name.
  ASSERT_EQ(count, 3);
  EXPECT_EQ(Str(mems[0]), "gen#001");
  EXPECT_EQ(mems[1].len, 0);
  EXPECT_EQ(std::string(mems[1].name, 32), std::string(32, ' '));
  // The number follows the order in which members were made, not the slot: March sits in slot 2
  // but is the second table, so it is gen#002.
  EXPECT_EQ(Str(mems[2]), "gen#002");
  EXPECT_EQ(cflags, (uint32_t)CD_KMONTH);
  ASSERT_EQ(mcount, 1);
  double dot = testkit::DoubleOf(0xFFFFFE0000000000ull);
  hscsdbl(&dot, 8);
  // The empty slot still has its place in the arrays and reads ".", the same as the two members,
  // whose tables have no rows. Entry k of a column therefore stays in step with mems[k].
  for (int k = 0; k < 3; k++) EXPECT_EQ(memcmp(mins + 8 * k, &dot, 8), 0) << k;
  for (void* p : {(void*)mems, (void*)vars, (void*)types, (void*)lens, (void*)mins, (void*)maxs}) free(p);
}

TEST_F(CluMship, ListOfAGenerationClusterNamesItsTables) {
  Lib lib;
  MakeMonthly125(lib);
  U_SNAME n = Name("sales");
  U_SNAME* mems = nullptr;
  int32_t count = 0;
  // With all optional results null, only the names and their count are asked for.
  ASSERT_EQ(daclist(&lib.lib->pub, &n, &mems, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr),
            0);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(Str(mems[0]), "sales#001");
  EXPECT_EQ(Str(mems[1]), "sales#002");
  // The name is made from the number stored in slot 2, which MakeMonthly125 set to 5; made from
  // the position it would be sales#003.
  EXPECT_EQ(Str(mems[2]), "sales#005");
  free(mems);
}

}  // namespace clumship_test
