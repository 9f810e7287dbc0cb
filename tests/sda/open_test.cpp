// Table open, reopen and close: buffer sizing, the request filled from the
// table, the operations an open gets, shared control blocks, reopening,
// closing with what the open still holds, and a table with indexes end to
// end.
#include "dacvb.h"
#include "dalk.h"
#include "libtest.h"
#include "opentest.h"

// The delete-map operations of plain tables (their header is the store's
// own).
extern "C" hs_int32_t dagetdelmap(DA_FID* fp, DA_DMP** dmp);
extern "C" hs_int32_t dadodmp(DA_FID* fp, hs_obsno_t obsno);

namespace open_test {

using namespace opentest;
using metatest::Meta;

class Open_ : public Meta {};

// A table of 100-byte rows made with the default block size.
void Make100(Lib& lib, const char* name = "T") {
  // The widths 8 and 92 add up to the 100-byte row that the numbers in BufferSizing are worked out
  // from, so changing a column means reworking that table.
  Defs d({{"A", DA_NSNUM, 8}, {"B", DA_NSCHAR, 92}});
  Make(lib, name, d);
}

// A failed open is recorded with EXPECT and the function still returns, so callers test the
// pointer before using it. The caller owns the open and ends it with closefid. A blocksize of 0
// leaves the choice of size to the open.
DA_FID* OpenIn(Lib& lib, int32_t mode, int32_t blocksize = 0, const char* name = "T") {
  DA_OPNSTR r = Request(name, mode);
  r.blocksize = blocksize;
  DA_FID* f = nullptr;
  EXPECT_EQ(Open(lib, &r, &f), 0);
  return f;
}

// The opens hang on a circular list whose head sits in the library and is not itself an open. The
// walk stops when it is back at the head, so an empty list counts 0.
int Opens(Lib& lib) {
  int n = 0;
  for (DA_LIST* l = lib.lib->fids.next; l != &lib.lib->fids; l = l->next) n++;
  return n;
}

TEST_F(Open_, BufferSizing) {
  Lib lib;
  Make100(lib);
  // A size asked for is cut down to whole rows, so 199 becomes 100, but never below one row, which
  // is why 50 and -5 also give 100. Zero takes the table's own block: 81 rows of 100 bytes, or
  // 8100.
  struct Case {
    int32_t asked, answered, factor;
  };
  // The table stores 81 rows of 100 bytes per 8192-byte block.
  const Case cases[] = {{10000, 10000, 100}, {50, 100, 1}, {0, 8100, 81}, {-5, 100, 1},
                        {100, 100, 1},       {199, 100, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    DA_OPNSTR r = Request("T", DA_OMINPUT);
    r.blocksize = c.asked;
    DA_FID* f = nullptr;
    ASSERT_EQ(Open(lib, &r, &f), 0);
    EXPECT_EQ(f->blockfactor, c.factor);
    EXPECT_EQ(f->blocksize, c.answered);
    // The size settled on is also written back into the request, where the caller can read it.
    EXPECT_EQ(r.blocksize, c.answered);
    EXPECT_EQ(f->head.mt.closefid(f), 0);
  }
}

TEST_F(Open_, ATableWithoutColumnsHasNoBuffer) {
  Lib lib;
  DA_OPNSTR r = Request("T", DA_OMOUTPUT);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  EXPECT_EQ(r.blocksize, 8192);  // an output open without a block size
  EXPECT_EQ(f->blocksize, 8192);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  // The output open was closed without defining columns, so there is no row to size a buffer by,
  // and the 4000 asked for is answered with 0.
  r = Request("T", DA_OMUPDATE);
  r.blocksize = 4000;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  EXPECT_EQ(r.blocksize, 0);
  EXPECT_EQ(f->blocksize, 0);
  EXPECT_EQ(f->blockfactor, 0);
  // An update open may define the columns; its block size then follows.
  Defs d({{"A", DA_NSNUM, 8}});
  EXPECT_EQ(f->head.mt.defvars, &daldefv);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  // The 4000 from the request is not taken up again: the buffer becomes a single 8-byte row, not
  // the 500 rows that would fit in 4000 bytes.
  EXPECT_EQ(f->blockfactor, 1);
  EXPECT_EQ(f->blocksize, 8);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(Open_, TheRequestIsFilledFromTheTable) {
  Lib lib;
  DA_OPNSTR r = Request("T", DA_OMOUTPUT);
  // The values set from here on are stored when the table is created and must come back through
  // the request of the input open further down.
  r.sysid = 42;
  r.dsorg = DA_ORGUPDATE;
  r.idxsegsize = 4096;
  r.ltype = 3;
  memcpy(r.lang, "ENG ", 4);
  r.label.len = 9;
  memcpy(r.label.text, "the label", 9);
  memcpy(r.dstype, "VIEW    ", 8);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  EXPECT_EQ(r.dsver.major, 4);
  EXPECT_EQ(r.dsver.minor, 0);
  EXPECT_EQ(f->version, 0x400);
  Defs d({{"A", DA_NSNUM, 8}});
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);

  DA_OPNSTR in = Request("T", DA_OMINPUT);
  // These fields are cleared first so that the values compared below must come from the stored
  // table and not from what the request held before the open.
  memset(in.dstype, 0, sizeof in.dstype);
  memset(in.who_created, 0, sizeof in.who_created);
  memset(in.rv_120.dsreqv, 0, sizeof in.rv_120.dsreqv);
  ASSERT_EQ(Open(lib, &in, &f), 0);
  EXPECT_EQ(in.sysid, 42);
  EXPECT_EQ(in.dsorg, DA_ORGUPDATE);
  EXPECT_EQ(in.idxsegsize, 4096);
  EXPECT_EQ(in.ltype, 3);
  EXPECT_EQ(std::string(in.lang, 4), "ENG ");
  // The label is a counted text, so it is compared by its length and not up to a NUL.
  EXPECT_EQ(std::string(in.label.text, (size_t)in.label.len), "the label");
  EXPECT_EQ(std::string(in.dstype, 8), "VIEW    ");
  EXPECT_EQ(std::string(in.who_created, 8), "tester  ");
  EXPECT_EQ(std::string(in.rv_120.dsreqv, 24), "request-vector-24-bytes!");
  EXPECT_EQ(in.dsver.major, 4);
  // The public fields point at the control block.
  DA_FCB* fcb = Priv(f)->fcb;
  EXPECT_EQ(f->xoehdr, &fcb->xoe.xoe);
  EXPECT_EQ(f->numvar, &fcb->xoe.xoe.nvar);
  EXPECT_EQ(f->numindex, &fcb->xoe.xoe.nindexes);
  EXPECT_EQ(f->vars, fcb->vars);
  EXPECT_EQ(f->allvars, fcb->vars);
  EXPECT_EQ(f->sortinfo, &fcb->sort.sort);
  EXPECT_EQ(f->owninfo, fcb->owner.token);
  EXPECT_EQ(f->keysum, &fcb->keysum);
  EXPECT_EQ(f->rv_120, &fcb->reqvec);
  EXPECT_EQ(f->nlsenv, fcb->nlsenv);
  // This is the index segment size given as idxsegsize when the table was created.
  EXPECT_EQ(f->segsize, 4096);
  EXPECT_EQ(f->maxsegratio, -1);
  EXPECT_EQ(f->backup, nullptr);
  EXPECT_EQ(f->lib, &lib.lib->pub);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(Open_, OperationsByModeAndKind) {
  Lib lib;
  Make100(lib);
  struct Case {
    int32_t mode;
    bool delobs;
    // Null marks a mode that cannot define columns. The slot in the method table is still filled
    // then: calling it answers DA_RC_NOTSUPP.
    decltype(DA_FIDMT::defvars) defvars;
  };
  // Of these modes, update alone gets the row delete of plain tables. Update and append share
  // daldefv for defining columns, while utility has dalupdv in the same slot.
  const Case cases[] = {
      {DA_OMINPUT, false, nullptr},
      {DA_OMUPDATE, true, daldefv},
      {DA_OMAPPEND, false, daldefv},
      {DA_OMUTIL, false, dalupdv},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    DA_FID* f = OpenIn(lib, c.mode);
    ASSERT_NE(f, nullptr);
    const DA_FIDMT& mt = f->head.mt;
    EXPECT_EQ(mt.closefid, &darclos);
    EXPECT_EQ(mt.reopenfid, &darropn);
    EXPECT_EQ(mt.fix, &darfix);
    EXPECT_EQ(mt.fix(f), 0);
    EXPECT_EQ(mt.getdelmap, &dagetdelmap);
    if (c.delobs)
      EXPECT_EQ(mt.delobs, &dadodmp);
    else
      EXPECT_NE(mt.delobs, &dadodmp);
    if (c.defvars)
      EXPECT_EQ(mt.defvars, c.defvars);
    else
      EXPECT_EQ(mt.defvars(f, 0, nullptr), DA_RC_NOTSUPP);
    if (c.mode == DA_OMINPUT)
      EXPECT_EQ(mt.force(f, 0), DA_RC_NOTSUPP);
    else
      EXPECT_EQ(mt.force, &dalforc);
    // Without dynamic sharing there is no share method.
    EXPECT_EQ(mt.setshare, nullptr);
    EXPECT_EQ(f->lcb, nullptr);
    EXPECT_EQ(mt.closefid(f), 0);
  }
}

TEST_F(Open_, NoTranscodingMarksTheOpen) {
  {
    // The inner block ends the first library before the option is changed and Restart is called
    // below.
    Lib lib;
    Make100(lib);
    // NLSTRANSCODE is 0 unless set.
    DA_FID* f = OpenIn(lib, DA_OMINPUT);
    ASSERT_NE(f, nullptr);
    // Masking with two flags and comparing with one checks both at once: NOTRANS is set and
    // DYNAMIC is clear.
    EXPECT_EQ(f->fidflags & (DA_FIDF_NOTRANS | DA_FIDF_DYNAMIC), (uint32_t)DA_FIDF_NOTRANS);
    EXPECT_EQ(f->head.mt.closefid(f), 0);
  }
  libtest::OptionBlock ob;
  // The option is set before Restart, and the second library and its table are made after it, so
  // the open below runs under the new setting.
  ASSERT_EQ(opbinst(ob.p(), "NLSTRANSCODE"), 0);
  Restart();
  Lib lib2;
  Make100(lib2);
  DA_FID* f = OpenIn(lib2, DA_OMINPUT);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->fidflags & DA_FIDF_NOTRANS, 0u);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(Open_, OpensShareTheControlBlock) {
  Lib lib;
  Make100(lib);
  DA_FID* a = OpenIn(lib, DA_OMINPUT);
  // The second open asks for another block size on purpose. The size belongs to the open, so a
  // difference does not stop the two from sharing one control block.
  DA_FID* b = OpenIn(lib, DA_OMINPUT, 1000);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Priv(a)->fcb, Priv(b)->fcb);
  EXPECT_EQ(Priv(a)->fcb->refCount, 2);
  EXPECT_EQ(lib.Blocks(), 1);
  EXPECT_EQ(Opens(lib), 2);
  // Creating a table while an open of its name exists is refused.
  DA_OPNSTR r = Request("T", DA_OMOUTPUT);
  DA_FID* c = nullptr;
  // The refusal must leave nothing behind: the pointer stays null and the list still holds the two
  // earlier opens.
  EXPECT_EQ(Open(lib, &r, &c), DA_RC_EXISTS);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(Opens(lib), 2);
  // The control block is counted: refCount is 2, so the first close leaves the block in place for
  // b, and the second close releases it.
  EXPECT_EQ(a->head.mt.closefid(a), 0);
  EXPECT_EQ(lib.Blocks(), 1);
  EXPECT_EQ(b->head.mt.closefid(b), 0);
  EXPECT_EQ(lib.Blocks(), 0);
  EXPECT_EQ(Opens(lib), 0);
}

TEST_F(Open_, BadRequests) {
  Lib lib;
  Make100(lib);
  for (int32_t mode : {-1, 5, 1000}) {
    SCOPED_TRACE(mode);
    DA_OPNSTR r = Request("T", mode);
    DA_FID* f = nullptr;
    EXPECT_EQ(Open(lib, &r, &f), DA_RC_INVALID);
    // The same bad mode is also given to daropen directly, so the check is shown to hold without
    // the helper in between.
    EXPECT_EQ(daropen(&lib.lib->pub, &r, &f), DA_RC_INVALID);
    EXPECT_EQ(f, nullptr);
  }
  struct Case {
    const char* name;
    int32_t mode;
    hs_int32_t rc;
  };
  const Case cases[] = {
      {"U", DA_OMINPUT, DA_RC_NOTFOUND},      // no such table
      {"a.b", DA_OMOUTPUT, DA_RC_INVALID},    // a name that does not name files
      {"a/b", DA_OMINPUT, DA_RC_INVALID},
      {"..", DA_OMOUTPUT, DA_RC_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DA_OPNSTR r = Request(c.name, c.mode);
    DA_FID* f = nullptr;
    EXPECT_EQ(Open(lib, &r, &f), c.rc);
    EXPECT_EQ(f, nullptr);
  }
  // A cluster creation goes to the cluster code, which wants a date,
  // ranges or a member list.
  DA_OPNSTR r = Request("C", DA_OMOUTPUT);
  r.flags = DA_OF_CLUSTER;
  DA_FID* f = nullptr;
  EXPECT_EQ(Open(lib, &r, &f), (hs_int32_t)0x8000024a);
  EXPECT_EQ(f, nullptr);
  // None of the refused requests above may leave a control block or an open on the library's list.
  EXPECT_EQ(lib.Blocks(), 0);
  EXPECT_EQ(Opens(lib), 0);
}

TEST_F(Open_, AccessControlTablesHaveNoTransferSize) {
  Lib lib;
  DA_OPNSTR r = Request("A", DA_OMOUTPUT);
  r.semtype = DA_SEMRYXOACL;
  // Both transfer values are asked for here so that the zeros below show the open clearing them in
  // the request; the stored header has no DA_XOE_TRANSFER flag either.
  r.transfersize = 4096;
  r.transferquantum = 8;
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  EXPECT_EQ(r.transfersize, 0);
  EXPECT_EQ(r.transferquantum, 0);
  EXPECT_EQ(f->xoehdr->flags & DA_XOE_TRANSFER, 0u);
  // Their delete maps are theirs, not the plain tables'.
  EXPECT_NE(f->head.mt.getdelmap, &dagetdelmap);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(Open_, Reopen) {
  Lib lib;
  Make100(lib);
  DA_FID* f = OpenIn(lib, DA_OMINPUT);
  ASSERT_NE(f, nullptr);
  DA_FIDP* fp = Priv(f);
  DA_OPNSTR r = Request("T", DA_OMUPDATE);
  // Not with a row cursor open.
  fp->iocbCount = 1;
  EXPECT_EQ(f->head.mt.reopenfid(f, &r), DA_RC_INVALID);
  EXPECT_EQ(fp->mode, DA_OMINPUT);
  fp->iocbCount = 0;
  // Never to output.
  DA_OPNSTR out = Request("T", DA_OMOUTPUT);
  EXPECT_EQ(f->head.mt.reopenfid(f, &out), DA_RC_INVALID);
  DA_OPNSTR bad = Request("T", 9);
  EXPECT_EQ(f->head.mt.reopenfid(f, &bad), DA_RC_INVALID);
  // The same mode changes nothing.
  DA_OPNSTR same = Request("T", DA_OMINPUT);
  // The answer is success, and the delete slot still holds the entry of the method table for
  // reading.
  EXPECT_EQ(f->head.mt.reopenfid(f, &same), 0);
  EXPECT_EQ(f->head.mt.delobs, dagcb->fidmt_r.delobs);

  // The reopen works on the existing handle: f stays valid, its mode and that of the control block
  // change together, and the methods for the new mode replace the old ones.
  ASSERT_EQ(f->head.mt.reopenfid(f, &r), 0);
  EXPECT_EQ(fp->mode, DA_OMUPDATE);
  EXPECT_EQ(fp->fcb->mode, DA_OMUPDATE);
  EXPECT_EQ(f->head.mt.delobs, &dadodmp);
  EXPECT_EQ(f->head.mt.defvars, &daldefv);
  EXPECT_EQ(f->head.mt.force, &dalforc);
  // Leaving update mode raises the revision of the table's files.
  int32_t rev = fp->fcb->mdfd->revision;
  DA_OPNSTR u = Request("T", DA_OMUTIL);
  ASSERT_EQ(f->head.mt.reopenfid(f, &u), 0);
  EXPECT_EQ(f->head.mt.defvars, &dalupdv);
  EXPECT_NE(f->head.mt.delobs, &dadodmp);
  EXPECT_EQ(fp->fcb->mdfd->revision, rev + 1);
  // A generation table is not reopened for utility with generations.
  fp->fcb->xoe.xoe.flags |= DA_XOE_F100;
  DA_OPNSTR g = Request("T", DA_OMUTIL);
  g.gennum_max = 3;
  EXPECT_EQ(f->head.mt.reopenfid(f, &g), DA_RC_NOREOPEN);
  fp->fcb->xoe.xoe.flags &= ~(uint32_t)DA_XOE_F100;
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(Open_, ReopenOfAnOutputOpenTakesTheRequestsName) {
  Lib lib;
  DA_OPNSTR r = Request("T", DA_OMOUTPUT);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  Defs d({{"A", DA_NSNUM, 8}});
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  // The request's name differs from the one the table was created under. The control block takes
  // it over, with iname in lower case and a name length of 2.
  DA_OPNSTR in = Request("Tt", DA_OMINPUT);
  ASSERT_EQ(f->head.mt.reopenfid(f, &in), 0);
  EXPECT_EQ(std::string(Priv(f)->fcb->iname), "tt");
  EXPECT_EQ(Priv(f)->fcb->name.len, 2);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(Open_, CloseWithDeleteMapsOutstanding) {
  Lib lib;
  Make100(lib);
  DA_FID* f = OpenIn(lib, DA_OMUPDATE);
  ASSERT_NE(f, nullptr);
  // No delete maps are really held; the count alone is raised. The close reports the mismatch with
  // DA_RC_ASSERT and a message on standard output, yet still runs to its end, as the zero counts
  // of blocks and opens show.
  Priv(f)->dmpCount = 2;
  testkit::CaptureStdout log;
  EXPECT_EQ(f->head.mt.closefid(f), DA_RC_ASSERT);
  EXPECT_NE(log.Finish().find("darclos: delete map count not zero: Table=t Count=2\n"),
            std::string::npos);
  EXPECT_EQ(lib.Blocks(), 0);
  EXPECT_EQ(Opens(lib), 0);
}

TEST_F(Open_, CloseReleasesTheColumnViewAndTheOpensOwnRecords) {
  Lib lib;
  Make100(lib);
  DA_FID* f = OpenIn(lib, DA_OMINPUT);
  ASSERT_NE(f, nullptr);
  DA_FIDP* fp = Priv(f);
  int32_t hide = 1;
  // The list has one entry, naming column 1. The view is kept in the open's private part and also
  // hangs on the control block's list, so the close has to give it up before the block goes.
  ASSERT_EQ(dagetcvb(&fp->fcb->cvblist, f, 1, &hide, &fp->cvb), 0);
  f->transcodevec = (unsigned char*)calloc(3, 1);
  // An open's sortinfo otherwise points into the control block. The close must therefore tell a
  // record of the open's own, which it frees, from the shared one, which it must leave alone. Both
  // records come from calloc to match that free.
  f->sortinfo = (DA_SORTINFO*)calloc(1, sizeof(DA_SORTINFO));
  EXPECT_EQ(f->head.mt.closefid(f), 0);  // the sanitizer sees anything left
  EXPECT_EQ(lib.Blocks(), 0);
}

TEST_F(Open_, TheLibrarysCloseClosesItsOpens) {
  testkit::TempDir dir;
  // The library is taken directly and not through Lib, so that the test itself calls freelib and
  // can check its answer.
  libtest::LibReq lr(dir.path());
  lr.flags = DA_LSF_REQONLY;
  DA_LIB* lp = nullptr;
  ASSERT_EQ(dagtlib(lr.get(), &lp), 0);
  Defs d({{"A", DA_NSNUM, 8}});
  DA_OPNSTR r = Request("T", DA_OMOUTPUT);
  DA_FID* f = nullptr;
  ASSERT_EQ(lp->mt.openfid(lp, &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  DA_OPNSTR in = Request("U", DA_OMOUTPUT);
  // The pointer to the first open is overwritten here. From now on that open is reachable through
  // the library alone, which has to find and close both: one with columns and one without.
  ASSERT_EQ(lp->mt.openfid(lp, &in, &f), 0);
  EXPECT_EQ(lp->mt.freelib(lp), 0);
}

// ------------------------------------------------------------ indexes
TEST_F(Open_, ATableWithIndexesEndToEnd) {
  Lib lib;
  Defs d({{"K", DA_NSNUM, 8}, {"C", DA_NSCHAR, 6}, {"V", DA_NSNUM, 8}});
  DA_OPNSTR r = Request("T", DA_OMOUTPUT);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  EXPECT_EQ(f->indexes, nullptr);
  U_SNAME k;
  // Names are counted and padded with blanks, so the whole field is blanked before the first
  // letter and length are set.
  memset(&k, ' ', sizeof k);
  k.len = 1;
  k.name[0] = 'K';
  int32_t one = 1;
  ASSERT_EQ(f->head.mt.addidx(f, &k, DA_KF_IDX, 1, &one), 0);
  U_SNAME kc = k;
  kc.len = 2;
  kc.name[1] = 'C';
  // The second index covers columns 1 and 2, K and C, and its name is made by adding a C to the
  // copy of the first name.
  int32_t two[2] = {1, 2};
  ASSERT_EQ(f->head.mt.addidx(f, &kc, DA_KF_IDX | DA_KF_AUX, 2, two), 0);
  // The open sees the names and key tables the adds made.
  ASSERT_NE(f->indexes, nullptr);
  EXPECT_EQ(f->indexes, Priv(f)->fcb->indexes);
  EXPECT_EQ(f->allindexes, f->indexes);
  EXPECT_EQ(f->keytab, Priv(f)->fcb->keytab);
  EXPECT_EQ(*f->numindex, 2);
  ASSERT_EQ(f->head.mt.closefid(f), 0);

  // An input open loads the indexes with the stored columns.
  DA_FID* in = OpenIn(lib, DA_OMINPUT);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(*in->numindex, 2);
  EXPECT_EQ(std::string(in->indexes[1].name, (size_t)in->indexes[1].len), "KC");
  ASSERT_NE(in->keytab, nullptr);
  ASSERT_NE(in->keytab[0], nullptr);
  EXPECT_EQ(in->keytab[0]->numused, 2);
  EXPECT_EQ(in->keytab[0]->numcomp, 1);
  // The key table array ends with a null entry after its two indexes.
  EXPECT_EQ(in->keytab[2], nullptr);
  DA_KEYSTR* key = nullptr;
  ASSERT_EQ(in->head.mt.queryicb(in, &kc, &key), 0);
  // The key refers to the open's own column records, so its second part is the address of column
  // C. The length is the sum of the parts: 8 + 6 = 14.
  EXPECT_EQ(key->nstrs[1], &in->vars[1]);
  EXPECT_EQ(key->length, 14);
  // Index handles are closed with the table.
  DA_IDX* h1 = nullptr;
  DA_IDX* h2 = nullptr;
  // Both handles are left open on purpose. They stay on the open's index list until closefid
  // closes them.
  ASSERT_EQ(in->head.mt.openidx(in, &k, 0, &h1), 0);
  ASSERT_EQ(in->head.mt.openidx(in, &kc, DA_IO_AUX, &h2), 0);
  EXPECT_FALSE(hslempty(&Priv(in)->indexList));
  EXPECT_EQ(in->head.mt.closefid(in), 0);
  EXPECT_EQ(lib.Blocks(), 0);

  // A handle that a writing open leaves open is closed with the table and
  // marked dirty: nothing finished it.
  DA_FID* up = OpenIn(lib, DA_OMUPDATE);
  ASSERT_NE(up, nullptr);
  ASSERT_EQ(up->head.mt.openidx(up, &k, 0, &h1), 0);
  EXPECT_EQ(up->head.mt.closefid(up), 0);
  DA_OPNSTR ri = Request("T", DA_OMINPUT);
  // OpenIn is not used because it insists on 0. With the index marked dirty, any answer that is
  // not negative is accepted here.
  ASSERT_GE(Open(lib, &ri, &in), 0);
  DA_ICB* icb = daluicb(Priv(in)->fcb, "K", 1);
  ASSERT_NE(icb, nullptr);
  EXPECT_EQ(icb->head->idxState, DA_IDXDIRTY);
  EXPECT_EQ(in->head.mt.closefid(in), 0);
}

// An index added or dropped through one open moves the name list and key
// tables under every other open of the table as well.
TEST_F(Open_, OtherOpensFollowTheIndexesOneOpenChanges) {
  Lib lib;
  Defs d({{"K", DA_NSNUM, 8}, {"C", DA_NSCHAR, 6}, {"V", DA_NSNUM, 8}});
  DA_OPNSTR r = Request("T", DA_OMOUTPUT);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  // Both opens are alive at once and share one control block; the index changes go through the
  // utility open, and the input open has to follow.
  DA_FID* up = OpenIn(lib, DA_OMUTIL);
  DA_FID* in = OpenIn(lib, DA_OMINPUT);
  ASSERT_TRUE(up && in);
  ASSERT_EQ(Priv(up)->fcb, Priv(in)->fcb);
  const char* names[] = {"K", "C", "V"};
  for (int32_t i = 0; i < 3; ++i) {
    U_SNAME n;
    memset(&n, ' ', sizeof n);
    n.len = 1;
    n.name[0] = names[i][0];
    int32_t col = i + 1;
    ASSERT_EQ(up->head.mt.addidx(up, &n, DA_KF_IDX, 1, &col), 0) << names[i];
    // An add can move the name list and key tables to new memory, so both opens are compared with
    // the control block after every add and not just at the end.
    for (DA_FID* x : {up, in}) {
      EXPECT_EQ(x->allindexes, Priv(x)->fcb->indexes) << names[i];
      EXPECT_EQ(x->indexes, Priv(x)->fcb->indexes) << names[i];
      EXPECT_EQ(x->keytab, Priv(x)->fcb->keytab) << names[i];
    }
    EXPECT_EQ(*in->numindex, i + 1);
    EXPECT_EQ(std::string(in->allindexes[i].name, (size_t)in->allindexes[i].len), names[i]);
  }
  U_SNAME k;
  memset(&k, ' ', sizeof k);
  k.len = 1;
  k.name[0] = 'K';
  // The entries behind a dropped index move up: with K gone the count is 2 and C is now entry 0.
  ASSERT_EQ(up->head.mt.dropidx(up, &k, DA_KF_IDX), 0);  // its only component
  EXPECT_EQ(in->allindexes, Priv(in)->fcb->indexes);
  EXPECT_EQ(*in->numindex, 2);
  EXPECT_EQ(std::string(in->allindexes[0].name, (size_t)in->allindexes[0].len), "C");
  EXPECT_EQ(in->head.mt.closefid(in), 0);
  EXPECT_EQ(up->head.mt.closefid(up), 0);
}

// ------------------------------------------------------------ dynamic sharing
struct Dynamic {
  Lib& lib;
  DA_LOCK* lcb = nullptr;
  int32_t mode;
  // The constructor takes the member lock and the destructor gives it back with the same mode and
  // the same 7. The destructor uses lib, so the Lib must be declared before this object, and opens
  // made with the lock should be closed before it ends.
  Dynamic(Lib& l, int32_t m) : lib(l), mode(m) {
    U_SNAME n;
    memset(n.name, ' ', sizeof n.name);
    n.len = 1;
    n.name[0] = 'T';
    int32_t pid = 0;
    EXPECT_EQ(dalkmem(&lib.lib->pub, &n, "DATA    ", DA_LKSHARED, mode, 7, DA_LKDYNAMIC, &lcb, &pid), 0);
  }
  ~Dynamic() {
    if (lcb) daulmem(&lib.lib->pub, lcb, DA_LKSHARED, mode, 7);
  }
  DA_FID* Open() {
    DA_OPNSTR r = Request("T", mode);
    r.flags = DA_OF_DYNAMIC;
    // The lock is lent to the open; it remains owned by this struct.
    r.lcb = lcb;
    DA_FID* f = nullptr;
    // The qualified name is needed: inside this struct a plain Open would find the member
    // function, which takes no arguments.
    EXPECT_EQ(opentest::Open(lib, &r, &f), 0);
    return f;
  }
};

TEST_F(Open_, DynamicSharingInstallsTheShareMethod) {
  Lib lib;
  Make100(lib);
  Dynamic dyn(lib, DA_OMUPDATE);
  ASSERT_NE(dyn.lcb, nullptr);
  DA_FID* f = dyn.Open();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->head.mt.setshare, &dasetshare);
  EXPECT_EQ(f->lcb, dyn.lcb);
  EXPECT_EQ(f->fidflags & DA_FIDF_DYNAMIC, (uint32_t)DA_FIDF_DYNAMIC);
  ASSERT_EQ(f->head.mt.setshare(f, DA_SHRUPDATE), 0);
  EXPECT_EQ(Priv(f)->smode, DA_SHRUPDATE);
  // The close gives the update share back.
  EXPECT_EQ(f->head.mt.closefid(f), 0);
  // The lock block can still be read here because dyn holds it, not the closed open.
  EXPECT_EQ(dyn.lcb->dynmode, DA_SHRCLEAR);
}

TEST_F(Open_, CloseGivesBackAReadShareItStillHolds) {
  Lib lib;
  Make100(lib);
  Dynamic dyn(lib, DA_OMINPUT);
  ASSERT_NE(dyn.lcb, nullptr);
  DA_FID* a = dyn.Open();
  DA_FID* b = dyn.Open();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The control block is reached through b, which stays open, so the pointer is still good after a
  // has been closed.
  DA_FCB* fcb = Priv(b)->fcb;
  ASSERT_EQ(a->head.mt.setshare(a, DA_SHRREAD), 0);
  EXPECT_EQ(a->head.mt.closefid(a), 0);
  // No hold of the first open is left on the block's share lock.
  ASSERT_EQ(pthread_rwlock_trywrlock(&fcb->shareLock), 0);
  EXPECT_EQ(pthread_rwlock_unlock(&fcb->shareLock), 0);
  EXPECT_EQ(dyn.lcb->dynmode, DA_SHRCLEAR);
  EXPECT_EQ(b->head.mt.closefid(b), 0);
}

}  // namespace open_test
