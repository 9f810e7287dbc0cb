// Members of a library: the listing with its name rules and flags, the
// existence test and member information, rename and delete of tables with
// their index components and of utility files.
#include <algorithm>

#include "dacl.h"
#include "memtest.h"

namespace mem_test {

using namespace memtest;
using metatest::Meta;
using metatest::Recording;
using metatest::Request;
using sdatest::Exists;
using sdatest::List;

// The static helpers put a library directory into a known state, partly through the library's own
// calls and partly by writing metadata records by hand. The tests then run one member call and
// compare its status and the file names left on disk. Table storage is started and ended around
// each test by the base class, so no state carries over.
class Mem : public Meta {
 protected:
  static void Table(Lib& lib, const char* name) { Make(lib, Request(name)); }

  // A member-list cluster without members (a definition file and no
  // member table).
  static void Cluster(Lib& lib, const std::string& lname) {
    // The request goes through the library's generic open instead of dacrfcb, which makes tables.
    // Closing at once leaves one file, the definition file, as the last test of this file shows
    // for b.
    DA_OPNSTR r = Request(lname.c_str(), DA_OMOUTPUT);
    r.flags = DA_OF_CLUSTER | CD_OF_LIST;
    r.gennum_max = 1;
    DA_FID* f = nullptr;
    ASSERT_EQ(lib.lib->pub.mt.openfid(&lib.lib->pub, &r, &f), 0);
    ASSERT_EQ(f->head.mt.closefid(f), 0);
  }

  // Sets flags in a table's row header.
  static void RowFlags(Lib& lib, const char* name, uint32_t flags) {
    // The table must already exist and be closed. The new bits are ORed in, so flags set at
    // creation stay, and callers count on the change being in the file once dafrfcb has returned.
    DA_OPNSTR r = Request(name, DA_OMUPDATE);
    DA_FCB* fcb = nullptr;
    ASSERT_EQ(daopfcb(lib.lib, &r, &fcb), 0);
    fcb->xoe.xoe.flags |= flags;
    fcb->flags |= DA_FCB_XOE;
    ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  }

  // Names one index and which of its three component files to create; a component left false gets
  // no file and an offset of -1 in the record.
  struct Index {
    std::string name;
    bool idx, aux, hyb;
  };

  // Adds index records with their component files to table lname; the row
  // header counts `count` indexes.
  static void Indexes(Lib& lib, const std::string& lname, const std::vector<Index>& specs,
                      int32_t count) {
    // Works on the closed table's metadata file directly, so that a chain and a count can be
    // written that disagree. The file header is read at baseoff because the file's own FIB comes
    // before it.
    sdatest::Paths p({lib.dir.path()});
    DA_FD* md = sdatest::OpenFd(p, (lname + ".mdf").c_str(), DA_FD_RDWR | DA_FD_SHARE);
    ASSERT_NE(md, nullptr);
    DA_DSFHEAD hdr;
    ASSERT_EQ(dardods(md, &hdr, (int32_t)sizeof hdr, md->baseoff), 0);
    int64_t next = -1;
    // The list is walked backwards because a record holds the offset of the one after it. For {I1,
    // i2}, i2 is written first with link -1, then I1 with i2's offset, and the header finally
    // points to I1.
    for (auto s = specs.rbegin(); s != specs.rend(); ++s) {
      int64_t fibs[3] = {-1, -1, -1};
      const bool want[3] = {s->idx, s->aux, s->hyb};
      const int32_t kinds[3] = {DA_NTINDXF, DA_NTAUXIDX, DA_NTHYBIDX};
      for (int k = 0; k < 3; k++) {
        if (!want[k]) continue;
        char comp[DA_NAMEMAX + 1];
        // The component name is built from the kind, the table name and the index name, so lname
        // must be the lower-case name the table's files carry.
        ASSERT_GT(dadsnam(kinds[k], lname.c_str(), (int32_t)lname.size(), s->name.c_str(),
                          (int32_t)s->name.size(), comp),
                  0);
        int64_t fiboff = -1;
        // Passing md ties the component to the metadata file, and fiboff comes back as the offset
        // that the index record has to store for it.
        DA_FD* c = sdatest::OpenFd(p, comp, DA_FD_RDWR | DA_FD_CREATE, md, &fiboff);
        ASSERT_NE(c, nullptr);
        // An offset of -1 lets the write choose the place and hand it back in off; the record
        // write further down relies on this to learn its own position.
        int64_t off = -1;
        ASSERT_EQ(c->mt.fdwrite(c, "index bytes", 11, &off), 0);
        c->mt.fdclose(c);
        fibs[k] = fiboff;
      }
      // A record of an 8-byte key on column 1: the fixed part, the key
      // statistics (48 bytes) and the column number at 352.
      std::vector<char> rec(356, 0);
      // Copying with memcpy stores the value in the machine's byte order and needs no aligned
      // address within the character buffer.
      auto put32 = [&rec](size_t at, int32_t v) { memcpy(rec.data() + at, &v, 4); };
      auto put64 = [&rec](size_t at, int64_t v) { memcpy(rec.data() + at, &v, 8); };
      put32(0, 0x4000005);
      put32(4, 356);
      // The link to the following record, -1 in the last one. This field is what makes the records
      // a chain.
      put64(8, next);
      put64(16, fibs[0]);
      put64(32, fibs[1]);
      // The record states where its own parts begin: the statistics at 304 take 48 bytes and end
      // at 352, where the column number fills the last 4 of the 356 bytes.
      put64(48, 304);
      put64(56, 352);
      put32(80, 8);
      put32(92, 1);
      put64(120, fibs[2]);
      put32(304, 0x4000001);
      put32(308, 48);
      put32(352, 1);
      // A two-byte length at 232 is followed directly by the letters at 234. There are 70 bytes
      // before the statistics at 304, so index names given here must stay within that.
      int16_t nl = (int16_t)s->name.size();
      memcpy(rec.data() + 232, &nl, 2);
      memcpy(rec.data() + 234, s->name.data(), s->name.size());
      int64_t off = -1;
      ASSERT_EQ(md->mt.fdwrite(md, rec.data(), (int32_t)rec.size(), &off), 0);
      next = off;
    }
    // After the loop next is the first record's offset. With empty specs it is still -1, which
    // cuts off a chain the table had, while the component files stay in the directory.
    hdr.links[DA_LINK_IDX] = next;
    // The write takes its offset by pointer and may store into it, so a copy is passed and
    // md->baseoff keeps its value.
    int64_t at = md->baseoff;
    ASSERT_EQ(md->mt.fdwrite(md, &hdr, (int32_t)sizeof hdr, &at), 0);
    DA_XOEODS xoe;
    ASSERT_EQ(dardxoe(md, &xoe, hdr.links[DA_LINK_XOE]), 0);
    // The count is taken as given and not compared with specs, which lets a test claim three
    // indexes over a chain of two, or a negative number.
    xoe.xoe.nindexes = count;
    ASSERT_EQ(dawrxoe(md, &xoe, hdr.links[DA_LINK_XOE]), 0);
    md->mt.fdclose(md);
  }

  // The fixture of the listing: table a, cluster b, utility file c of
  // type CATALOG, the lock and row-lock files of a, a generated utility
  // file, a table d that belongs to a cluster, an older-format utility
  // file e, a ".x" utility file and files that are no members.
  static void Fixture(Lib& lib) {
    Table(lib, "A");
    Cluster(lib, "b");
    MakeUtl(lib, "C", "CATALOG ");
    MakeUtl(lib, "$1234567", "CATALOG ");
    MakeUtl(lib, ".X", "NOTES   ");
    Table(lib, "D");
    RowFlags(lib, "D", DA_XOE_CLMEMBER);
    lib.dir.Write("a.data.ryxo_lock9", "");
    lib.dir.Write("a.lmt.0.0.0.ryxo9", "");
    MakeUtl(lib, "E", "CATALOG ", DA_FD_OLDFMT);
    // Each of the next four names breaks one rule: a name of 33 letters, a 1 where members have 0
    // after the type, a type word of 12 letters against a type field of 8, and the ending ryxo7 in
    // place of ryxo9.
    lib.dir.Write(std::string(33, 'm') + ".mdf.0.0.0.ryxo9", "");
    lib.dir.Write("f.catalog.1.0.0.ryxo9", "");
    lib.dir.Write("g.longtypeword.0.0.0.ryxo9", "");
    lib.dir.Write("h.mdf.0.0.0.ryxo7", "");
  }

  // The lengths and the version start at -1, so a value the call did not store can be told from a
  // real one. Ordering looks at the name alone.
  struct Entry {
    std::string name, type, owner;
    int32_t ownlen = -1;
    da_flags_t flags = 0;
    int32_t version = -1;
    bool operator<(const Entry& o) const { return name < o.name; }
  };

  // The whole listing, sorted by name; info asks for owner and flags.
  static std::vector<Entry> Listing(Lib& lib, da_flags_t flags, da_flags_t in = 0, bool info = false,
                                    hs_int32_t* stop = nullptr) {
    std::vector<Entry> out;
    DA_DIR* d = nullptr;
    // The checks here are the non-fatal kind, since a fatal one needs a function that returns
    // nothing; the null test below then stops the work when the open failed.
    EXPECT_EQ(daopdir(Pub(lib), flags, &d), 0);
    if (!d) return out;
    for (;;) {
      U_SNAME n;
      char type[8];
      char owner[DA_UTLTOKLEN] = {};
      Entry e;
      // The flags argument works both ways: it carries the caller's input flags in and the
      // member's information out. It is therefore set anew for each entry.
      e.flags = in;
      hs_int32_t rc = info ? darddir(Pub(lib), d, &n, type, owner, &e.ownlen, &e.flags, &e.version)
                           : darddir(Pub(lib), d, &n, type, nullptr, nullptr, &e.flags, nullptr);
      if (rc != 0) {
        // Any nonzero status ends the loop, an error as well as the normal end. A caller that must
        // tell them apart passes stop.
        if (stop) *stop = rc;
        break;
      }
      e.name.assign(n.name, (size_t)n.len);
      // The type is eight blank-padded characters without a terminator, so its length has to be
      // given.
      e.type.assign(type, 8);
      if (info && e.ownlen > 0) e.owner.assign(owner, (size_t)e.ownlen);
      out.push_back(e);
    }
    EXPECT_EQ(dacldir(Pub(lib), d), 0);
    // Sorting makes the result independent of the order in which the directory is read. Members of
    // equal name would have no fixed order among themselves.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Joins name and padded type into one string, so C of type CATALOG becomes "C|CATALOG " and a
  // whole listing can be compared at once.
  static std::vector<std::string> Names(const std::vector<Entry>& v) {
    std::vector<std::string> out;
    for (const Entry& e : v) out.push_back(e.name + "|" + e.type);
    return out;
  }

  // Files of the directory whose names begin with the prefix.
  static std::vector<std::string> Files(Lib& lib, const std::string& prefix) {
    // The comparison is by exact letters, and files carry lower-case names. Callers end a prefix
    // with a dot where a longer name must not match.
    std::vector<std::string> out;
    for (const std::string& f : List(lib.dir.path()))
      if (f.compare(0, prefix.size(), prefix) == 0) out.push_back(f);
    return out;
  }
};

TEST_F(Mem, ListingRules) {
  Lib lib;
  Fixture(lib);
  hs_int32_t stop = 0;
  EXPECT_EQ(Names(Listing(lib, 0, 0, false, &stop)),
            V({"A|DATA    ", "B|DATA    ", "C|CATALOG "}));
  // Reaching the end status shows that the short list comes from the name rules and not from a
  // read that broke off.
  EXPECT_EQ(stop, DA_RC_EOF);
  EXPECT_EQ(Names(Listing(lib, DA_DIRF_GEN)),
            V({"$1234567|CATALOG ", "A|DATA    ", "B|DATA    ", "C|CATALOG "}));
  EXPECT_EQ(Names(Listing(lib, DA_DIRF_DOT)),
            V({".X|NOTES   ", "A|DATA    ", "B|DATA    ", "C|CATALOG "}));
  // A table of a cluster only with the input flag 32.
  EXPECT_EQ(Names(Listing(lib, 0, DA_MIF_ALL)),
            V({"A|DATA    ", "B|DATA    ", "C|CATALOG ", "D|DATA    "}));
  // The older format with listing flag 4, marked by information flag 2.
  std::vector<Entry> old = Listing(lib, DA_DIRF_OLD);
  EXPECT_EQ(Names(old), V({"A|DATA    ", "B|DATA    ", "C|CATALOG ", "E|CATALOG "}));
  // Sorting puts E behind A, B and C, hence index 3.
  EXPECT_EQ(old[3].flags, (da_flags_t)DA_MIF_OLD);
}

TEST_F(Mem, ListingInformation) {
  Lib lib;
  Fixture(lib);
  Indexes(lib, "a", {{"i1", true, false, false}}, 1);
  std::vector<Entry> v = Listing(lib, 0, 0, true);
  ASSERT_EQ(Names(v), V({"A|DATA    ", "B|DATA    ", "C|CATALOG "}));
  // Table: the owner record's token, indexes, the header version.
  EXPECT_EQ(v[0].owner, std::string(kOwner, 28));
  EXPECT_EQ(v[0].flags, (da_flags_t)DA_MIF_INDEXED);
  EXPECT_EQ(v[0].version, 0x400);
  // Cluster: from the cluster code (a member list).
  EXPECT_EQ(v[1].owner, std::string(kOwner, 28));
  EXPECT_EQ(v[1].ownlen, 28);
  EXPECT_EQ(v[1].flags, (da_flags_t)(DA_MIF_CLUSTER | CD_MIF_LIST));
  EXPECT_EQ(v[1].version, 0x400);
  // Utility file: its header.
  EXPECT_EQ(v[2].owner, std::string(kOwner, 28));
  EXPECT_EQ(v[2].ownlen, 28);
  EXPECT_EQ(v[2].version, 0x400);
}

TEST_F(Mem, ExistsAndFindds) {
  Lib lib;
  Fixture(lib);
  char owner[DA_UTLTOKLEN] = {};
  int32_t ownlen = -1, version = -1, pwlen = -1;
  char pw[DA_MEMPWLEN];
  // The outputs start with values the call should not give, so the 0 expected for mf below proves
  // that it was stored.
  da_flags_t mf = 77;
  U_SNAME a = Name("a"), b = Name("B"), c = Name("C"), d = Name("D"), z = Name("Z");
  EXPECT_EQ(daexist(Pub(lib), &a, kData, 0, owner, &ownlen, &version, &mf, pw, &pwlen), 0);
  EXPECT_EQ(std::string(owner, 28), std::string(kOwner, 28));
  EXPECT_EQ(ownlen, 28);
  EXPECT_EQ(version, 0x400);
  EXPECT_EQ(mf, 0u);
  EXPECT_EQ(pwlen, 12);
  // Every output pointer may be null; the call is then a plain existence test.
  EXPECT_EQ(daexist(Pub(lib), &a, kData, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(daexist(Pub(lib), &z, kData, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            DA_RC_NOTFOUND);
  // Name and type must both match: C is found as CATALOG and, in the next check, not as DATA.
  EXPECT_EQ(daexist(Pub(lib), &c, "CATALOG ", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(daexist(Pub(lib), &c, kData, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            DA_RC_NOTFOUND);
  EXPECT_EQ(daexist(Pub(lib), &a, "CATALOG ", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            DA_RC_NOTFOUND);
  // A cluster answers to the DATA type like a table, until DA_EXF_TABLE narrows the question to
  // tables.
  EXPECT_EQ(daexist(Pub(lib), &b, kData, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(daexist(Pub(lib), &b, kData, DA_EXF_TABLE, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr),
            DA_RC_NOTFOUND);
  // A table that belongs to a cluster does not exist as a member.
  EXPECT_EQ(daexist(Pub(lib), &d, kData, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            DA_RC_NOTFOUND);
  // A name with path characters is refused as invalid, which differs from the answer for a
  // well-formed name that has no file.
  U_SNAME bad = Name("../a");
  EXPECT_EQ(daexist(Pub(lib), &bad, kData, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            DA_RC_INVALID);

  int32_t kind = -1;
  EXPECT_EQ(dafindds(Pub(lib), &a, &kind), 0);
  EXPECT_EQ(kind, DA_NTDSMDF);
  EXPECT_EQ(dafindds(Pub(lib), &b, &kind), 0);
  EXPECT_EQ(kind, DA_NTDSCDF);
  EXPECT_EQ(dafindds(Pub(lib), &z, &kind), DA_RC_NOTFOUND);
}

TEST_F(Mem, OnlyTheFirstMetadataPathIsSearched) {
  testkit::TempDir first, second;
  libtest::LibReq r(first.path());
  r.meta = libtest::PathList({second.path()});
  r.flags = DA_LSF_REQONLY;
  DA_LIB* lp = nullptr;
  ASSERT_EQ(dagtlib(r.get(), &lp), 0);
  // Both paths are in the library, so the misses below come from the search order and not from a
  // path that was dropped.
  ASSERT_EQ(lp->nummeta, 2);
  second.Write("f.mdf.0.0.0.ryxo9", "");
  U_SNAME f = Name("F");
  EXPECT_EQ(daexist(lp, &f, kData, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            DA_RC_NOTFOUND);
  int32_t kind = -1;
  EXPECT_EQ(dafindds(lp, &f, &kind), DA_RC_NOTFOUND);
  // This library was assigned without the Lib helper, so the test has to release it itself.
  EXPECT_EQ(dafrlib(lp), 0);
}

TEST_F(Mem, RenameTableWithTwoIndexes) {
  Lib lib;
  Table(lib, "A");
  Indexes(lib, "a", {{"I1", true, true, false}, {"i2", true, false, true}}, 2);
  std::vector<std::string> before = Files(lib, "a.");
  // Six files: the metadata file, the data file, two components of I1 (idx, aux) and two of i2
  // (idx, hbx).
  ASSERT_EQ(before.size(), 6u) << ::testing::PrintToString(before);
  U_SNAME a = Name("A"), g = Name("G");
  ASSERT_EQ(darenam(Pub(lib), &a, kData, &g, kData), 0);
  EXPECT_TRUE(Files(lib, "a.").empty()) << ::testing::PrintToString(List(lib.dir.path()));
  std::vector<std::string> after = Files(lib, "g.");
  ASSERT_EQ(after.size(), 6u);
  for (const char* prefix : {"g.mdf.0.0.0.ryxo9", "g.dpf.", "g.idxi1.", "g.auxi1.", "g.idxi2.", "g.hbxi2."})
    EXPECT_EQ(Files(lib, prefix).size(), 1u) << prefix;
  // The renamed table opens under its new name.
  EXPECT_EQ(daexist(Pub(lib), &g, kData, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  // A component that cannot be renamed is reported.
  U_SNAME h = Name("H");
  {
    Recording io;
    // Renames whose source name contains this text fail with EACCES, while the others reach the
    // real call. The recorder lives only inside this block.
    io.rec.failRename = "g.auxi1";
    EXPECT_EQ(darenam(Pub(lib), &g, kData, &h, kData), DA_RC_MEMRENPART);
  }
  // Of the six files one is left under the old name. A failed component neither stops the
  // remaining renames nor takes back those already done, so the table ends up split between g and
  // h.
  EXPECT_EQ(Files(lib, "g.").size(), 1u);
  EXPECT_EQ(Files(lib, "g.auxi1.").size(), 1u);
}

TEST_F(Mem, RenameOntoAnExistingTableIsRefused) {
  Lib lib;
  Table(lib, "A");
  Table(lib, "B");
  // The listing taken here is compared again after the refusals, which must leave every file name
  // as it was.
  std::vector<std::string> before = List(lib.dir.path());
  U_SNAME a = Name("A"), b = Name("B"), x = Name("X");
  EXPECT_EQ(darenam(Pub(lib), &a, kData, &b, kData), DA_RC_EXISTS);
  EXPECT_EQ(List(lib.dir.path()), before);
  EXPECT_EQ(darenam(Pub(lib), &a, kData, &x, "CATALOG "), DA_RC_MEMTYPE);
  U_SNAME bad = Name("../../b");
  EXPECT_EQ(darenam(Pub(lib), &a, kData, &bad, kData), DA_RC_INVALID);
  U_SNAME z = Name("Z");
  EXPECT_EQ(darenam(Pub(lib), &z, kData, &x, kData), DA_RC_NOTFOUND);
  EXPECT_EQ(List(lib.dir.path()), before);
}

TEST_F(Mem, RenameAndDeleteUtilityFiles) {
  Lib lib;
  MakeUtl(lib, "C", "CATALOG ");
  MakeUtl(lib, "D", "CATALOG ");
  U_SNAME c = Name("C"), d = Name("D"), e = Name("E");
  EXPECT_EQ(darenam(Pub(lib), &c, "CATALOG ", &d, "CATALOG "), DA_RC_EXISTS);
  // A utility file may change its type along with its name, whereas the table in the test above is
  // refused with DA_RC_MEMTYPE.
  EXPECT_EQ(darenam(Pub(lib), &c, "CATALOG ", &e, "ITEMS   "), 0);
  EXPECT_EQ(List(lib.dir.path()), V({"d.catalog.0.0.0.ryxo9", "e.items.0.0.0.ryxo9"}));
  EXPECT_EQ(dadelet(Pub(lib), &e, "ITEMS   "), 0);
  EXPECT_EQ(dadelet(Pub(lib), &e, "ITEMS   "), DA_RC_NOTFOUND);
  EXPECT_EQ(List(lib.dir.path()), V({"d.catalog.0.0.0.ryxo9"}));
}

TEST_F(Mem, DeleteTableWithIndexes) {
  Lib lib;
  Table(lib, "A");
  Table(lib, "B");
  Indexes(lib, "a", {{"i1", true, true, false}, {"i2", true, false, true}}, 2);
  U_SNAME a = Name("A");
  EXPECT_EQ(dadelet(Pub(lib), &a, kData), 0);
  EXPECT_TRUE(Files(lib, "a.").empty()) << ::testing::PrintToString(List(lib.dir.path()));
  // The metadata and data files of B remain, so the delete did not reach beyond the named table.
  EXPECT_EQ(Files(lib, "b.").size(), 2u);
  EXPECT_EQ(dadelet(Pub(lib), &a, kData), DA_RC_NOTFOUND);
}

TEST_F(Mem, DeleteWithAShortIndexChainStillDeletesEverything) {
  Lib lib;
  Table(lib, "A");
  // The row header claims three indexes but the chain holds two.
  Indexes(lib, "a", {{"i1", true, false, false}, {"i2", true, false, false}}, 3);
  U_SNAME a = Name("A");
  // The status reports the missing third index although the files are gone, so here
  // DA_RC_MEMNOTDONE does not mean that the table is still there.
  EXPECT_EQ(dadelet(Pub(lib), &a, kData), DA_RC_MEMNOTDONE);
  EXPECT_TRUE(List(lib.dir.path()).empty());
}

TEST_F(Mem, CorruptIndexChainsAreBounded) {
  Lib lib;
  Table(lib, "A");
  // A count far above what the file holds: the chain ends where it ends.
  Indexes(lib, "a", {{"i1", true, false, false}}, INT32_MAX);
  U_SNAME a = Name("A"), g = Name("G");
  // Rename accepts the chain ending early and returns 0, unlike delete in the test above, which
  // reports a short chain.
  EXPECT_EQ(darenam(Pub(lib), &a, kData, &g, kData), 0);
  EXPECT_EQ(Files(lib, "g.").size(), 3u);
  // A negative count renames and deletes nothing.
  Indexes(lib, "g", {}, -1);
  U_SNAME h = Name("H");
  EXPECT_EQ(darenam(Pub(lib), &g, kData, &h, kData), DA_RC_MEMNOTDONE);
  EXPECT_EQ(dadelet(Pub(lib), &g, kData), DA_RC_MEMNOTDONE);
  // The metadata file, the data file and the i1 component are untouched. With a negative count
  // DA_RC_MEMNOTDONE does mean that nothing happened, in contrast to the short chain.
  EXPECT_EQ(Files(lib, "g.").size(), 3u);
}

TEST_F(Mem, DeletingAUtilityFileMadeWithItsTableDeletesBoth) {
  Lib lib;
  MakeUtl(lib, "U", "CATALOG ", DA_UTLF_TWIN);
  Table(lib, ".U");
  Table(lib, "U");
  U_SNAME u = Name("U");
  // The companion table is found by name, a dot before the member's own name, so deleting U of
  // type CATALOG also takes table .U.
  EXPECT_EQ(dadelet(Pub(lib), &u, "CATALOG "), 0);
  EXPECT_TRUE(Files(lib, ".u.").empty());
  EXPECT_TRUE(Files(lib, "u.catalog").empty());
  EXPECT_EQ(Files(lib, "u.").size(), 2u);  // the table U stays
  // Without the flag only the file goes.
  MakeUtl(lib, "V", "CATALOG ");
  Table(lib, ".V");
  U_SNAME v = Name("V");
  EXPECT_EQ(dadelet(Pub(lib), &v, "CATALOG "), 0);
  EXPECT_EQ(Files(lib, ".v.").size(), 2u);
}

TEST_F(Mem, ClustersAreLeftToTheClusterCode) {
  Lib lib;
  Cluster(lib, "b");
  U_SNAME b = Name("B"), c = Name("C");
  // A member list keeps its name; its delete takes the definition file.
  EXPECT_EQ(darenam(Pub(lib), &b, kData, &c, kData), DA_RC_NOTSUPP);
  EXPECT_EQ(List(lib.dir.path()), V({"b.cdf.0.0.0.ryxo9"}));
  EXPECT_EQ(dadelet(Pub(lib), &b, kData), 0);
  EXPECT_TRUE(List(lib.dir.path()).empty());
}

}  // namespace mem_test
