// The table control block: create rules and temporary names, open checks,
// the utility-mode segment size, lookup and reopen, the I/O of flushes and
// closes (through a recording Unix I/O table), and revision updates.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include "dalk.h"
#include "hsqknls.h"
#include "metatest.h"

namespace fcb_test {

using namespace metatest;
using sdatest::Exists;
using sdatest::Field;
using sdatest::List;
using sdatest::PatchValue;
using testkit::FileText;

class Fcb : public Meta {};

// Checks the return code and hands back whatever block daopfcb left. A want other than 0 can be a
// refusal, which leaves null, or a warning such as DA_RC_REVDIFF, which still yields a block that
// the caller has to free. The check is an EXPECT, so a wrong code does not stop the test here.
DA_FCB* Open(Lib& lib, const char* name, int32_t mode, hs_int32_t want = 0) {
  DA_OPNSTR r = Request(name, mode);
  DA_FCB* fcb = nullptr;
  EXPECT_EQ(daopfcb(lib.lib, &r, &fcb), want) << name;
  return fcb;
}

// The metadata file's own FIB starts at offset 0 of its first partition, so its revision is the
// four bytes at 156. The data file's FIB is kept in the same file at links[DA_LINK_DPF], with its
// revision again 156 bytes in.
int32_t DiskRevision(const std::string& part0) { return Field<int32_t>(FileText(part0), 156); }

// ------------------------------------------------------------ create
TEST_F(Fcb, CreateRulesAndBadRequests) {
  struct Case {
    const char* what;
    // Spoils one aspect of a request that is otherwise good, so the code returned can be put down
    // to that edit. The lambdas capture nothing, which is what lets them convert to this plain
    // function pointer.
    void (*edit)(DA_OPNSTR*);
    hs_int32_t rc;
  };
  const Case cases[] = {
      {"no encoding", [](DA_OPNSTR* r) { r->encoding_cei = 0; }, DA_RC_NOENCODING},
      {"no locale", [](DA_OPNSTR* r) { r->locale[0] = '\0'; }, DA_RC_NOLOCALE},
      {"storage kind 5", [](DA_OPNSTR* r) { r->semtype = 5; }, DA_RC_SEMTYPE},
      {"storage kind -1", [](DA_OPNSTR* r) { r->semtype = -1; }, DA_RC_SEMTYPE},
      {"key of 41 bytes", [](DA_OPNSTR* r) { r->keylen = 41; }, DA_RC_INVALID},
      {"negative key length", [](DA_OPNSTR* r) { r->keylen = -1; }, DA_RC_INVALID},
      {"name of 33", [](DA_OPNSTR* r) { r->name.len = 33; }, DA_RC_INVALID},
      {"label of 257", [](DA_OPNSTR* r) { r->label.len = 257; }, DA_RC_INVALID},
      {"mode 5", [](DA_OPNSTR* r) { r->mode = 5; }, DA_RC_INVALID},
      {"name with '/'", [](DA_OPNSTR* r) { SetName(r, "a/b"); }, DA_RC_ASSERT},
      {"name '..'", [](DA_OPNSTR* r) { SetName(r, ".."); }, DA_RC_ASSERT},
      {"unknown codec", [](DA_OPNSTR* r) {
         // The codec name counts as a fixed eight-byte field, blank padded and without a
         // terminator, so exactly eight bytes are copied.
         r->flags = DA_OF_COMPRESS;
         memcpy(r->diskcomp, "NOSUCH  ", 8);
       }, DA_RC_XCLOAD},
      {"cipher asked to compress", [](DA_OPNSTR* r) {
         // This name must be found even with the library path pointing nowhere. The expected code
         // is DA_RC_NOCOMPRESS and not DA_RC_XCLOAD, so the refusal comes from the operation asked
         // for and not from a failed load.
         r->flags = DA_OF_COMPRESS;
         memcpy(r->diskcomp, "RYXOCRYP", 8);
       }, DA_RC_NOCOMPRESS},
      {"compressor asked to encrypt", [](DA_OPNSTR* r) {
         r->flags = DA_OF_ENCRYPT;
         memcpy(r->diskcomp, "RYXOLZWC", 8);
       }, DA_RC_NOENCRYPT},
  };
  // Keeps the codec search away from real directories while the cases run. The loop uses EXPECT
  // and not ASSERT, so a failing case cannot return early and leave the variable set for later
  // tests.
  setenv("RYXO_LIBRARY_PATH", "/nonexistent", 1);
  for (const Case& c : cases) {
    Lib lib;
    DA_OPNSTR r = Request("T");
    c.edit(&r);
    DA_FCB* fcb = nullptr;
    EXPECT_EQ(dacrfcb(lib.lib, &r, &fcb), c.rc) << c.what;
    // A refused create must leave the output pointer null and no block counted in the library, at
    // whatever step it gave up.
    EXPECT_EQ(fcb, nullptr) << c.what;
    EXPECT_EQ(lib.Blocks(), 0) << c.what;
  }
  unsetenv("RYXO_LIBRARY_PATH");
}

TEST_F(Fcb, CreateMarksTheHeaderAndTheSecondCreateFails) {
  Lib lib;
  DA_OPNSTR r = Request("T");
  DA_FCB* fcb = nullptr;
  ASSERT_EQ(dacrfcb(lib.lib, &r, &fcb), 0);
  EXPECT_EQ(fcb->refCount, 1);
  EXPECT_EQ(fcb->dshdr.flags, DA_DSF_NEW);
  // The mark is on disk while the table is still open: the flag word is 16 bytes into the file
  // header. Closing an update open later writes that same word back as 0.
  EXPECT_EQ(Field<int32_t>(FileText(lib.Mdf("t")), (size_t)fcb->hdrOff + 16), 1);
  EXPECT_NE(fcb->dffd, nullptr);
  // The table was asked for as "T", but the internal name is lower case, which is why the tests
  // look for its file under "t".
  EXPECT_STREQ(fcb->iname, "t");
  EXPECT_EQ(memcmp(fcb->reqvec.dsreqv, "request-vector-24-bytes!", 24), 0);
  EXPECT_NE(fcb->nlsenv, nullptr);
  EXPECT_TRUE(fcb->locks & DA_FCBL_UPDATE);
  EXPECT_EQ(lib.Blocks(), 1);
  ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  EXPECT_EQ(lib.Blocks(), 0);
  // The block is already freed, so this refusal comes from the files left on disk and not from a
  // block in memory. The failed create must not leave a block behind either.
  EXPECT_EQ(dacrfcb(lib.lib, &r, &fcb), DA_RC_EXISTS);
  EXPECT_EQ(lib.Blocks(), 0);
}

TEST_F(Fcb, AccessControlTableGetsAsciiAndABlankLocale) {
  Lib lib;
  DA_OPNSTR r = Request("Acl");
  r.semtype = DA_SEMRYXOACL;
  // Encoding 0 and an empty locale are refused for the plain request in CreateRulesAndBadRequests.
  // With this storage kind they are accepted and replaced by encoding 28 and 32 blanks.
  r.encoding_cei = 0;
  memset(r.locale, 0, sizeof r.locale);
  r.partsize = 4096;
  r.flags = DA_OF_DYNAMIC;
  DA_FCB* fcb = nullptr;
  ASSERT_EQ(dacrfcb(lib.lib, &r, &fcb), 0);
  EXPECT_EQ(fcb->xoe.xoe.encoding_cei, 28);
  EXPECT_EQ(std::string(fcb->xoe.xoe.locale, 32), std::string(32, ' '));
  // Two more differences from a plain create: the header does not carry DA_DSF_NEW, and the
  // partition size of 4096 that was asked for is stored as 0.
  EXPECT_EQ(fcb->dshdr.flags, 0);
  EXPECT_EQ(fcb->xoe.xoe.partsize, 0);
  EXPECT_TRUE(fcb->locks & DA_FCBL_ACL);
  ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  // Only an access-control request opens it.
  r.mode = DA_OMINPUT;
  // The dynamic flag is dropped for the reopen because the request has no lock record. An update
  // open with that flag and no record is refused with DA_RC_INVALID.
  r.flags = 0;
  ASSERT_EQ(daopfcb(lib.lib, &r, &fcb), 0);
  EXPECT_TRUE(fcb->locks & DA_FCBL_ACL);
  ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  Open(lib, "Acl", DA_OMINPUT, DA_RC_NOTACL);
  EXPECT_EQ(lib.Blocks(), 0);
}

TEST_F(Fcb, RowHeaderFlagsFromTheRequest) {
  struct Case {
    uint32_t oflags;
    int32_t keylen;
    int32_t transfer;
    int32_t reuse;
    // The row header flags expected after the create. 0x60 is there in each case, and the request
    // adds to it: keeping a key of length 5 gives 0x60 | 0x04 = 0x64, while the same request flag
    // with length 0 adds nothing.
    uint32_t want;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0x60},
      {DA_OF_KEEPKEY, 0, 0, 0, 0x60},  // no key, nothing kept
      {DA_OF_KEEPKEY, 5, 0, 0, 0x64},
      {0x10000 | 0x100000 | 0x800000 | 0x20000000, 0, 0, 0, 0x60 | 0x10 | 0x100 | 0x200 | 0x800},
      {0, 0, 4096, DA_ADDAVAIL, 0x60 | 0x1000 | 0x10000},
      {0, 0, 0, DA_ADDEOF, 0x60},
  };
  int i = 0;
  for (const Case& c : cases) {
    Lib lib;
    DA_OPNSTR r = Request("T");
    r.flags = c.oflags;
    r.keylen = c.keylen;
    // The key bytes are filled in for all cases, even with a key length of 0. The second case
    // therefore shows that the length decides whether a key is kept, not the contents of the
    // buffer.
    memcpy(r.encrypt_key, "abcde", 5);
    r.transfersize = c.transfer;
    r.transferquantum = 512;
    r.reuse = c.reuse;
    DA_FCB* fcb = nullptr;
    ASSERT_EQ(dacrfcb(lib.lib, &r, &fcb), 0) << i;
    EXPECT_EQ(fcb->xoe.xoe.flags, c.want) << i;
    EXPECT_EQ(fcb->xoe.xoe.transfersize, c.transfer) << i;
    // A quantum of 512 is asked for each time, but it is stored only along with a transfer size.
    // With a transfer size of 0 the quantum becomes 0 too.
    EXPECT_EQ(fcb->xoe.xoe.transferquantum, c.transfer ? 512 : 0) << i;
    ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
    i++;
  }
}

// ------------------------------------------------------------ temporary names
bool TempName(const std::string& s, char eighth) {
  if (s.size() != 8 || s[0] != '$') return false;
  for (size_t i = 1; i < 8; i++) {
    if (i == 7 && eighth) {
      if (s[i] != eighth) return false;
    } else if (!isxdigit((unsigned char)s[i]) || isupper((unsigned char)s[i])) {
      return false;
    }
  }
  return true;
}

TEST_F(Fcb, UnnamedTableGetsATemporaryNameAndSkipsOneThatExists) {
  Lib lib;
  Recording io;
  // Makes the first creation of a name with "$" fail as if the file existed, which forces the
  // create to go round again with another temporary name.
  io.rec.existOnce = "$";
  DA_OPNSTR r = Request("");
  DA_FCB* fcb = nullptr;
  ASSERT_EQ(dacrfcb(lib.lib, &r, &fcb), 0);
  // The create writes the name it settled on back into the request, so the caller can learn it.
  // The block and the internal name must agree with it.
  std::string name(r.name.name, (size_t)r.name.len);
  EXPECT_TRUE(TempName(name, 0)) << name;
  EXPECT_EQ(std::string(fcb->name.name, (size_t)fcb->name.len), name);
  EXPECT_STREQ(fcb->iname, name.c_str());
  // The refused first name, then the one taken.
  std::vector<std::string> tried;
  // The data file is created under the same name, so only the metadata files are counted. The part
  // before the first dot is the table name, which gives one entry for each name tried.
  for (const std::string& c : io.rec.creates)
    if (c.find(".mdf.") != std::string::npos) tried.push_back(c.substr(0, c.find('.')));
  ASSERT_EQ(tried.size(), 2u);
  EXPECT_TRUE(TempName(tried[0], 0));
  EXPECT_NE(tried[0], tried[1]);
  EXPECT_EQ(tried[1], name);
  ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  EXPECT_TRUE(Exists(lib.Mdf(name)));
  // A name that starts with a blank is no name either.
  DA_OPNSTR b = Request(" X");
  ASSERT_EQ(dacrfcb(lib.lib, &b, &fcb), 0);
  EXPECT_TRUE(TempName(std::string(b.name.name, 8), 0));
  ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
}

TEST_F(Fcb, ClusterDefinitionFileNameEndsInHash) {
  Lib lib;
  DA_FDSTR fr;
  memset(&fr, 0, sizeof fr);
  fr.numpath = lib.lib->pub.nummeta;
  fr.paths = lib.lib->pub.meta;
  fr.flags = DA_FD_CREATE | DA_FD_RDWR;
  fr.fiboff = -1;
  fr.minfree = -1;
  DA_FD* fd = nullptr;
  U_SNAME name;
  // This is called without going through a table create, so no block owns the descriptor and the
  // test closes it itself. The file is found as name.cdf.0.0.0.ryxo9 in the library's directory.
  ASSERT_EQ(dacrtmdf(DA_NTDSCDF, &fr, &fd, &name), 0);
  std::string s(name.name, (size_t)name.len);
  EXPECT_TRUE(TempName(s, '#')) << s;
  EXPECT_TRUE(Exists(lib.dir.path() + "/" + s + ".cdf.0.0.0.ryxo9"));
  fd->mt.fdclose(fd);
  // A data file gets no temporary name from this call: its type is refused outright.
  EXPECT_EQ(dacrtmdf(DA_NTDSDPF, &fr, &fd, &name), DA_RC_INVALID);
}

// ------------------------------------------------------------ open
TEST_F(Fcb, OpenRefusesBrokenTables) {
  struct Case {
    const char* what;
    // Works on the closed table's files. The block passed in is a saved copy that serves only to
    // supply offsets.
    void (*damage)(Lib&, DA_FCB*);
    hs_int32_t rc;
  };
  // The header's links start 24 bytes in and take eight bytes each, so link 3 is at hdrOff + 24 +
  // 24 = hdrOff + 48 and link 0, the row header's, at hdrOff + 24. The storage kind is 96 bytes
  // into the row header. The last case points link 0 at offset 1048576, past the end of the file,
  // so the read comes back short.
  const Case cases[] = {
      {"storage kind 5",
       [](Lib& l, DA_FCB* f) { PatchValue<int32_t>(l.Mdf("t"), f->dshdr.links[0] + 96, 5); },
       DA_RC_SEMTYPE},
      {"no data file link",
       [](Lib& l, DA_FCB* f) { PatchValue<int64_t>(l.Mdf("t"), f->hdrOff + 24 + 8 * 3, -1); },
       DA_RC_ASSERT},
      {"data file gone",
       [](Lib& l, DA_FCB*) {
         for (const std::string& n : List(l.dir.path()))
           if (n.find(".dpf.") != std::string::npos) unlink((l.dir.path() + "/" + n).c_str());
       },
       DA_RC_NODATA},
      {"metadata file gone", [](Lib& l, DA_FCB*) { unlink(l.Mdf("t").c_str()); }, DA_RC_NOTFOUND},
      {"row header link past the end",
       [](Lib& l, DA_FCB* f) { PatchValue<int64_t>(l.Mdf("t"), f->hdrOff + 24, 1 << 20); },
       DA_RC_SHORTREAD},
  };
  for (const Case& c : cases) {
    Lib lib;
    DA_OPNSTR r = Request("T");
    DA_FCB* fcb = nullptr;
    ASSERT_EQ(dacrfcb(lib.lib, &r, &fcb), 0);
    // Taken before the close releases the block. It is a shallow copy, so after the close its
    // plain numbers, hdrOff and the links, can be used but its pointers must not be followed.
    DA_FCB copy = *fcb;
    ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
    c.damage(lib, &copy);
    // Both modes run on the same damaged files, so the refusal of the input open must leave the
    // damage as it was for the update open to meet.
    for (int32_t mode : {DA_OMINPUT, DA_OMUPDATE}) {
      DA_FCB* f = Open(lib, "T", mode, c.rc);
      EXPECT_EQ(f, nullptr) << c.what;
      EXPECT_EQ(lib.Blocks(), 0) << c.what;
    }
  }
}

TEST_F(Fcb, OpenRefusesAKeyOver40Bytes) {
  Lib lib;
  Make(lib, Request("T"));
  DA_OPNSTR r = Request("T", DA_OMINPUT);
  r.keylen = 41;
  DA_FCB* fcb = nullptr;
  EXPECT_EQ(daopfcb(lib.lib, &r, &fcb), DA_RC_INVALID);
  // 40 is the longest length accepted, one below the refused 41. The same request is used again,
  // so the first refusal must not have spoiled it.
  r.keylen = 40;
  ASSERT_EQ(daopfcb(lib.lib, &r, &fcb), 0);
  EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
}

TEST_F(Fcb, DataFileOfAnotherRevisionWarns) {
  Lib lib;
  DA_OPNSTR r = Request("T");
  DA_FCB* fcb = nullptr;
  ASSERT_EQ(dacrfcb(lib.lib, &r, &fcb), 0);
  // Read while the block still exists, since the close below frees it.
  int64_t fib = fcb->dshdr.links[DA_LINK_DPF];
  ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  PatchValue<int32_t>(lib.Mdf("t"), fib + 156, 7);
  // A revision that differs is a warning and not a refusal. The open returns DA_RC_REVDIFF
  // together with a usable block, and that block has to be freed like any other.
  fcb = Open(lib, "T", DA_OMINPUT, DA_RC_REVDIFF);
  ASSERT_NE(fcb, nullptr);
  EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
}

TEST_F(Fcb, UtilityOpenSetsTheSegmentSize) {
  struct Case {
    bool codec;
    int64_t numdelete;
    int64_t asked;
    int64_t want;
  };
  // With a codec and a block factor of 48 the size goes down to whole blocks: 100 gives 2 * 48 =
  // 96 and 200 gives 4 * 48 = 192. 50 also gives 96, so one block is not enough. Asking for 0
  // keeps the 1000 from the create. Without a codec 100 is taken as it is, and a table with
  // deleted rows keeps 1000 either way.
  const Case cases[] = {
      {true, 0, 100, 96}, {true, 0, 50, 96},   {true, 0, 200, 192}, {true, 0, 0, 1000},
      {false, 0, 100, 100}, {true, 1, 100, 1000}, {false, 3, 50, 1000},
  };
  for (const Case& c : cases) {
    Lib lib;
    DA_OPNSTR r = Request("T");
    if (c.codec) {
      r.flags = DA_OF_COMPRESS;
      memcpy(r.diskcomp, "RYXORLLC", 8);
    }
    r.idxsegsize = 1000;
    DA_FCB* fcb = nullptr;
    ASSERT_EQ(dacrfcb(lib.lib, &r, &fcb), 0);
    fcb->xoe.xoe.blockfactor = 48;
    fcb->xoe.xoe.numdelete = c.numdelete;
    // Marks the row header as changed so that the close writes it. Without this flag the block
    // factor and delete count set above would stay in memory and the utility open would not see
    // them.
    fcb->flags |= DA_FCB_XOE;
    ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
    DA_OPNSTR u = Request("T", DA_OMUTIL);
    u.idxsegsize = c.asked;
    ASSERT_EQ(daopfcb(lib.lib, &u, &fcb), 0);
    EXPECT_EQ(fcb->xoe.xoe.idxsegsize, c.want) << c.asked;
    ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
    // A second open, for input, reads the size back from disk, which shows that the utility open
    // stored it and did not just change its own block.
    fcb = Open(lib, "T", DA_OMINPUT);
    EXPECT_EQ(fcb->xoe.xoe.idxsegsize, c.want) << "stored";
    ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  }
}

// A table with an index keeps the segment size it has: a utility open
// asking for another one changes nothing on disk, whether or not the open
// can go on to load the indexes.
TEST_F(Fcb, UtilityOpenKeepsTheSegmentSizeOfAnIndexedTable) {
  for (bool codec : {false, true}) {
    SCOPED_TRACE(codec ? "codec" : "plain");
    Lib lib;
    DA_OPNSTR r = Request("T");
    if (codec) {
      r.flags = DA_OF_COMPRESS;
      memcpy(r.diskcomp, "RYXORLLC", 8);
    }
    r.idxsegsize = 1000;
    DA_FCB* fcb = nullptr;
    ASSERT_EQ(dacrfcb(lib.lib, &r, &fcb), 0);
    fcb->xoe.xoe.blockfactor = 48;
    fcb->xoe.xoe.nindexes = 1;
    fcb->flags |= DA_FCB_XOE;
    // The offset is saved now because the block is gone once it is closed. In the row header the
    // segment size is at 24 and the index count at 76.
    const size_t xoe = (size_t)fcb->dshdr.links[DA_LINK_XOE];
    ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
    // Confirms that the index count and the old size reached the disk. Otherwise the final check
    // could pass on a table that never counted as indexed.
    ASSERT_EQ(Field<int32_t>(FileText(lib.Mdf("t")), xoe + 76), 1);
    ASSERT_EQ(Field<int64_t>(FileText(lib.Mdf("t")), xoe + 24), 1000);
    DA_OPNSTR u = Request("T", DA_OMUTIL);
    u.idxsegsize = 200;
    fcb = nullptr;
    // The table claims an index that was never built, so the open may succeed or fail and both are
    // accepted. A block is there to check and free only on success, while the size on disk must be
    // 1000 in both cases.
    if (daopfcb(lib.lib, &u, &fcb) == 0) {
      EXPECT_EQ(fcb->xoe.xoe.idxsegsize, 1000);
      ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
    }
    EXPECT_EQ(Field<int64_t>(FileText(lib.Mdf("t")), xoe + 24), 1000);
  }
}

TEST_F(Fcb, WritingOpenTakesTheModifierAndDates) {
  Lib lib;
  Make(lib, Request("T"));
  DA_OPNSTR u = Request("T", DA_OMUPDATE);
  memcpy(u.who_modified, "changer ", 8);
  u.moddate = 2.5e9;
  u.blockgrow = 0;
  DA_FCB* fcb = nullptr;
  ASSERT_EQ(daopfcb(lib.lib, &u, &fcb), 0);
  ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  // This reader brings its own name and a later date, 3e9. The checks must still find "changer "
  // and 2.5e9 from the update open, and the creator's name from the create.
  DA_OPNSTR i = Request("T", DA_OMINPUT);
  memcpy(i.who_modified, "reader  ", 8);
  i.moddate = 3e9;
  ASSERT_EQ(daopfcb(lib.lib, &i, &fcb), 0);
  EXPECT_EQ(std::string(fcb->xoe.xoe.who_modified, 8), "changer ");
  EXPECT_EQ(fcb->xoe.xoe.moddate, 2.5e9);
  EXPECT_EQ(std::string(fcb->xoe.xoe.who_created, 8), "tester  ");
  ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
}

// ------------------------------------------------------------ lookup, reopen
TEST_F(Fcb, LookupAndReopenShareOneBlock) {
  Lib lib;
  Make(lib, Request("Sales"));
  DA_FCB* a = Open(lib, "Sales", DA_OMINPUT);
  ASSERT_NE(a, nullptr);
  DA_FCB* b = nullptr;
  DA_OPNSTR u = Request("Sales", DA_OMUPDATE);
  // Looking a block up finds the one already open, whatever mode is asked for, and does not add to
  // its count. The test raises refCount by hand before each reopen, as a caller has to.
  ASSERT_EQ(dalufcb(lib.lib, &u, &b), 0);
  EXPECT_EQ(b, a);
  // The lookup tells upper from lower case, so "SALES" does not find "Sales", and the output
  // pointer is set to null.
  DA_OPNSTR other = Request("SALES", DA_OMINPUT);
  EXPECT_EQ(dalufcb(lib.lib, &other, &b), DA_RC_NOTFOUND);
  EXPECT_EQ(b, nullptr);
  // A block held by one input open follows the new open's mode.
  a->refCount++;
  // Cleared first so that the comparison below proves the reopen filled the vector in.
  memset(u.rv_120.dsreqv, 0, 24);
  ASSERT_EQ(darofcb(a, &u), 0);
  EXPECT_EQ(a->mode, DA_OMUPDATE);
  EXPECT_EQ(memcmp(u.rv_120.dsreqv, "request-vector-24-bytes!", 24), 0);
  // A change to the row count, flagged and flushed, shows that the block really can write after
  // its switch from input to update. The value is read back at the end of the test.
  a->xoe.xoe.numobs = 12;
  a->flags |= DA_FCB_XOE;
  EXPECT_EQ(daflfcb(a), 0);
  // Held for writing by two opens, it keeps its mode.
  a->refCount++;
  DA_OPNSTR in = Request("Sales", DA_OMINPUT);
  ASSERT_EQ(darofcb(a, &in), 0);
  EXPECT_EQ(a->mode, DA_OMUPDATE);
  // The count stands at 3: one from the open and two raised by hand. Two closes bring it to 1 and
  // leave the block in the library, and the third removes it.
  EXPECT_EQ(dafrfcb(a, DA_FR_NORMAL), 0);
  EXPECT_EQ(dafrfcb(a, DA_FR_NORMAL), 0);
  EXPECT_EQ(lib.Blocks(), 1);
  EXPECT_EQ(dafrfcb(a, DA_FR_NORMAL), 0);
  EXPECT_EQ(lib.Blocks(), 0);
  a = Open(lib, "Sales", DA_OMINPUT);
  EXPECT_EQ(a->xoe.xoe.numobs, 12);
  // Every block has its update lock, whatever the mode that made it.
  EXPECT_TRUE(a->locks & DA_FCBL_UPDATE);
  // Taking and releasing the lock shows that it was initialised and that nobody holds it, even
  // though this block was made by an input open.
  EXPECT_EQ(pthread_rwlock_wrlock(&a->updateLock), 0);
  EXPECT_EQ(pthread_rwlock_unlock(&a->updateLock), 0);
  EXPECT_EQ(dafrfcb(a, DA_FR_NORMAL), 0);
}

// Put in place of a descriptor's control method, it answers every request as if the table had
// become unusable.
hs_int32_t UnusableControl(DA_FD*, int32_t, void*) { return DA_RC_UNUSABLE; }

TEST_F(Fcb, ReopenOfAnUnusableTableInvalidatesItsOpens) {
  Lib lib;
  Make(lib, Request("T"));
  Make(lib, Request("U"));
  DA_FCB* t = Open(lib, "T", DA_OMINPUT);
  DA_FCB* u = Open(lib, "U", DA_OMINPUT);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(u, nullptr);
  // Two opens of T and one of U in the library's opens.
  DA_FIDP opens[3] = {};
  // The opens of T are at positions 0 and 2 with U between them, so the walk over the library's
  // list has to pick by block and go on past one that does not match.
  DA_FCB* uses[3] = {t, u, t};
  for (int i = 0; i < 3; i++) {
    opens[i].fcb = uses[i];
    opens[i].pub.head.mt = dagcb->fidmt_r;
    hslinstail(&lib.lib->fids, &opens[i].pub.head.list);
  }
  t->refCount = 2;
  // Replaces the method in T's metadata descriptor alone, so U goes on working.
  t->mdfd->mt.fdcntl = UnusableControl;
  DA_OPNSTR r = Request("T", DA_OMUPDATE);
  // After this the block is freed despite its count of 2, so t must not be used again. Its opens
  // lose their block pointer and get the fidmt_f methods in place of fidmt_r, while the open of U
  // stays untouched.
  EXPECT_EQ(darofcb(t, &r), DA_RC_UNUSABLE);
  EXPECT_EQ(lib.Blocks(), 1);  // T's block is gone, whatever its count
  for (int i : {0, 2}) {
    EXPECT_EQ(opens[i].fcb, nullptr);
    EXPECT_EQ(memcmp(&opens[i].pub.head.mt, &dagcb->fidmt_f, sizeof(DA_FIDMT)), 0);
  }
  EXPECT_EQ(opens[1].fcb, u);
  EXPECT_EQ(memcmp(&opens[1].pub.head.mt, &dagcb->fidmt_r, sizeof(DA_FIDMT)), 0);
  // The entries live in a local array, so they have to leave the library's list before the array
  // goes out of scope.
  for (DA_FIDP& o : opens) hslunlink(&o.pub.head.list);
  EXPECT_EQ(dafrfcb(u, DA_FR_NORMAL), 0);
}

TEST_F(Fcb, TranscodingOptionDecidesTheBlocksEncoding) {
  const std::string en = "en" + std::string(30, ' ');
  for (int32_t on : {0, 1}) {
    // The option is global and is set before the create, so both the create and the later open in
    // this round run under the same value.
    dagcb->nlstranscode = on;
    // The row header keeps the request's encoding and locale; the block
    // uses them only with the option on, when made and when opened.
    auto check = [&](const DA_FCB* fcb) {
      EXPECT_EQ(fcb->xoe.xoe.encoding_cei, (int32_t)U_WLATIN1_CE);
      EXPECT_EQ(std::string(fcb->xoe.xoe.locale, 32), en);
      // With the option off the block works with encoding 28 and a blank locale, the same pair an
      // access-control table is given, although the row header still holds the request's values.
      EXPECT_EQ(fcb->encoding, on ? (int32_t)U_WLATIN1_CE : 28) << on;
      EXPECT_EQ(std::string(fcb->locale, 32), on ? en : std::string(32, ' ')) << on;
    };
    Lib lib;
    DA_OPNSTR r = Request("T");
    r.encoding_cei = U_WLATIN1_CE;
    memcpy(r.locale, en.data(), 32);
    DA_FCB* fcb = nullptr;
    ASSERT_EQ(dacrfcb(lib.lib, &r, &fcb), 0);
    check(fcb);
    ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
    fcb = Open(lib, "T", DA_OMINPUT);
    ASSERT_NE(fcb, nullptr);
    check(fcb);
    ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  }
}

// ------------------------------------------------------------ I/O of flush and close
TEST_F(Fcb, InputOpenAndCloseWriteNothing) {
  Lib lib;
  Make(lib, Request("T"));
  // Recording starts after the table is made, so the events seen belong to the open and close
  // alone.
  Recording io;
  DA_FCB* fcb = Open(lib, "T", DA_OMINPUT);
  ASSERT_NE(fcb, nullptr);
  EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  EXPECT_TRUE(io.Writes().empty());
  EXPECT_TRUE(io.rec.events.empty());
}

TEST_F(Fcb, FlushWritesOnlyDirtyRecords) {
  Lib lib;
  Make(lib, Request("T"));
  DA_FCB* fcb = Open(lib, "T", DA_OMUPDATE);
  ASSERT_NE(fcb, nullptr);
  Recording io;
  EXPECT_EQ(daflfcb(fcb), 0);
  EXPECT_TRUE(io.Writes().empty());
  // The flag names the record to write. One flag must give one write, 40 bytes at the owner link,
  // and the flush clears the flag afterwards.
  fcb->flags = DA_FCB_OWNER;
  memcpy(fcb->owner.token, "another-owner-token-28-bytes", 28);
  EXPECT_EQ(daflfcb(fcb), 0);
  std::vector<Event> w = io.Writes();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].size, 40);
  EXPECT_EQ(w[0].off, fcb->dshdr.links[DA_LINK_OWNER]);
  EXPECT_EQ(fcb->flags, 0u);
  // Row header and file header, in that order.
  io.rec.events.clear();
  // The flush writes the row header and file header but neither writes for DA_FCB_MINMAX nor
  // clears it. The test resets the flags itself before the close.
  fcb->flags = DA_FCB_XOE | DA_FCB_DSF | DA_FCB_MINMAX;
  EXPECT_EQ(daflfcb(fcb), 0);
  w = io.Writes();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].size, 672);
  EXPECT_EQ(w[0].off, fcb->dshdr.links[DA_LINK_XOE]);
  EXPECT_EQ(w[1].size, 344);
  EXPECT_EQ(w[1].off, fcb->hdrOff);
  EXPECT_EQ(fcb->flags, (uint32_t)DA_FCB_MINMAX);
  fcb->flags = 0;
  EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  fcb = Open(lib, "T", DA_OMINPUT);
  EXPECT_EQ(std::string(fcb->owner.token, 28), "another-owner-token-28-bytes");
  EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
}

TEST_F(Fcb, UpdateCloseClearsTheFlagAndRevisesMetadataLast) {
  Lib lib;
  Make(lib, Request("T"));
  int32_t rev = DiskRevision(lib.Mdf("t"));
  Recording io;
  DA_FCB* fcb = Open(lib, "T", DA_OMUPDATE);
  ASSERT_NE(fcb, nullptr);
  std::vector<Event> open = io.Writes();
  ASSERT_EQ(open.size(), 1u);  // the row header takes the modifier and dates
  EXPECT_EQ(open[0].size, 672);
  int64_t hdr = fcb->hdrOff;
  int64_t dpf = fcb->dshdr.links[DA_LINK_DPF];
  // The open's own write has been checked, so it is dropped here and event 0 becomes the first
  // thing the close does: the four-byte flag word in the file header.
  io.rec.events.clear();
  EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  const std::vector<Event>& ev = io.rec.events;
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev[0].kind, 'W');
  EXPECT_EQ(ev[0].file, "t.mdf.0.0.0.ryxo9");
  EXPECT_EQ(ev[0].size, 4);
  EXPECT_EQ(ev[0].off, hdr + 16);
  // The data file is revised (renamed, its FIB rewritten in the metadata
  // file) before the metadata file's own FIB.
  size_t dpfRename = ev.size(), dpfFib = ev.size(), mdfFib = ev.size();
  for (size_t i = 1; i < ev.size(); i++) {
    if (ev[i].kind == 'R' && ev[i].file.find("t.dpf.") == 0 && dpfRename == ev.size()) dpfRename = i;
    if (ev[i].kind == 'W' && ev[i].off == dpf) dpfFib = i;
    if (ev[i].kind == 'W' && ev[i].file == "t.mdf.0.0.0.ryxo9" && ev[i].off == 0) mdfFib = i;
  }
  ASSERT_LT(dpfRename, ev.size());
  // The data file's name carries its revision just before the suffix. From revision 0, for
  // example, the new name has to contain ".1.ryxo9".
  EXPECT_NE(ev[dpfRename].to.find("." + std::to_string(rev + 1) + ".ryxo9"), std::string::npos);
  EXPECT_LT(dpfRename, dpfFib);
  ASSERT_LT(dpfFib, ev.size());
  ASSERT_LT(mdfFib, ev.size());
  EXPECT_LT(dpfFib, mdfFib);
  EXPECT_EQ(DiskRevision(lib.Mdf("t")), rev + 1);
  std::string mdf = FileText(lib.Mdf("t"));
  EXPECT_EQ(Field<int32_t>(mdf, (size_t)hdr + 16), 0);
  EXPECT_EQ(Field<int32_t>(mdf, (size_t)dpf + 156), rev + 1);
  // The revised table opens without a revision warning.
  fcb = Open(lib, "T", DA_OMINPUT);
  EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
}

TEST_F(Fcb, NoRevisionWhenTheClosingCodeSaysSo) {
  Lib lib;
  Make(lib, Request("T"));
  int32_t rev = DiskRevision(lib.Mdf("t"));
  DA_FCB* fcb = Open(lib, "T", DA_OMUTIL);
  // Set on the block after the open, so it is the close that has to honour it. The utility mode
  // itself is not what is being tested.
  fcb->oflags |= DA_FCB_NOREV;
  EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  EXPECT_EQ(DiskRevision(lib.Mdf("t")), rev);
  // Append mode writes the flag word but raises no revision.
  fcb = Open(lib, "T", DA_OMAPPEND);
  EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  EXPECT_EQ(DiskRevision(lib.Mdf("t")), rev);
}

TEST_F(Fcb, FailedRevisionOfTheDataFileStillRevisesTheMetadata) {
  struct Case {
    const char* what;
    bool rename;  // the data partition cannot be moved; else its FIB cannot be stored
  };
  // Both failures strike the data file's half of the revision, one when its partition is renamed
  // and one when its FIB is written. The close must report a negative code but still raise the
  // metadata file's revision.
  for (const Case& c : {Case{"FIB store fails", false}, Case{"partition cannot be moved", true}}) {
    Lib lib;
    Make(lib, Request("T"));
    int32_t rev = DiskRevision(lib.Mdf("t"));
    DA_FCB* fcb = Open(lib, "T", DA_OMUPDATE);
    ASSERT_NE(fcb, nullptr);
    hs_int32_t rc = 0;
    std::string log;
    {
      // The recording lives in this inner scope so that its forced failure is gone before the
      // files are read and the table is opened again.
      Recording io;
      if (c.rename)
        io.rec.failRename = "t.dpf.";
      else
        io.rec.failWriteAt = fcb->dshdr.links[DA_LINK_DPF];
      testkit::CaptureStdout out;
      rc = dafrfcb(fcb, DA_FR_NORMAL);
      log = out.Finish();
    }
    EXPECT_LT(rc, 0) << c.what;
    EXPECT_NE(log.find("dauprev: DAFDREVISE on DPF component failed: Member=t Reason="), std::string::npos)
        << c.what << ": " << log;
    EXPECT_NE(log.find("dafrfcb: Revision update failed on t: Reason="), std::string::npos) << log;
    EXPECT_EQ(log.find("MDF component failed"), std::string::npos) << log;
    EXPECT_EQ(DiskRevision(lib.Mdf("t")), rev + 1) << c.what;
    if (c.rename) {
      EXPECT_NE(log.find("dafdrev: Error revising "), std::string::npos) << log;
      // The data partition kept its name: the next open warns of it.
      fcb = Open(lib, "T", DA_OMINPUT, DA_RC_REVDIFF);
      ASSERT_NE(fcb, nullptr);
      EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
    }
  }
}

TEST_F(Fcb, AbandonedBlockWritesNothing) {
  Lib lib;
  Make(lib, Request("T"));
  DA_FCB* fcb = Open(lib, "T", DA_OMUPDATE);
  int32_t rev = DiskRevision(lib.Mdf("t"));
  // The table is open for update with two records marked as changed, so a normal close would have
  // several things to write. An abandoning close must drop them all and still free the block.
  fcb->flags = DA_FCB_XOE | DA_FCB_DSF;
  Recording io;
  EXPECT_EQ(dafrfcb(fcb, DA_FR_ABANDON), 0);
  EXPECT_TRUE(io.rec.events.empty());
  EXPECT_EQ(DiskRevision(lib.Mdf("t")), rev);
  EXPECT_EQ(lib.Blocks(), 0);
}

// ------------------------------------------------------------ dynamic mode
TEST_F(Fcb, DynamicOpenHoldsTheMemberLockOnlyWhileReading) {
  Lib lib;
  Make(lib, Request("T"));
  U_SNAME n = Request("T").name;
  DA_LOCK* lcb = nullptr;
  int32_t pid = 0;
  // The member lock belongs to the test for its whole length and is given up by daulmem at the
  // end. The dynamic opens borrow it through the lock record.
  ASSERT_EQ(dalkmem(&lib.lib->pub, &n, "DATA    ", DA_LKSHARED, DA_OMUPDATE, 1, DA_LKDYNAMIC, &lcb,
                    &pid),
            0);
  DA_OPNSTR r = Request("T", DA_OMUPDATE);
  r.flags = DA_OF_DYNAMIC;
  DA_FCB* fcb = nullptr;
  EXPECT_EQ(daopfcb(lib.lib, &r, &fcb), DA_RC_INVALID);  // no lock record
  r.lcb = lcb;
  ASSERT_EQ(daopfcb(lib.lib, &r, &fcb), 0);
  // The open has finished and the block still exists, yet the dynamic mode is already back to
  // clear. The block remembers in its locks that it works this way.
  EXPECT_EQ(lcb->dynmode, DA_SHRCLEAR);
  EXPECT_TRUE((fcb->locks & (DA_FCBL_SHARE | DA_FCBL_DYNUPD)) == (DA_FCBL_SHARE | DA_FCBL_DYNUPD));
  EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  // A failing open gives the lock back too.
  for (const std::string& n : List(lib.dir.path()))
    if (n.find(".dpf.") != std::string::npos) unlink((lib.dir.path() + "/" + n).c_str());
  // With its data file gone the open fails partway. The lock's mode and its dynamic count must
  // both be back to their idle values, and no block may be left.
  EXPECT_EQ(daopfcb(lib.lib, &r, &fcb), DA_RC_NODATA);
  EXPECT_EQ(lcb->dynmode, DA_SHRCLEAR);
  EXPECT_EQ(lcb->dynrefCount, 0);
  EXPECT_EQ(lib.Blocks(), 0);
  daulmem(&lib.lib->pub, lcb, DA_LKSHARED, DA_OMUPDATE, 1);
}

}  // namespace fcb_test
