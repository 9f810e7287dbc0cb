// Column definitions: the geometry they fix, the 76-byte column records and
// their pool strings as the file holds them, loading them back, damaged
// records, the update of columns (with the rename of a simple index) and
// force.
#include "opentest.h"

namespace col_test {

using namespace opentest;
using metatest::Meta;
using sdatest::PatchValue;

class Col_ : public Meta {};

// Zeroes the header first, so a case that sets no partition, index segment or transfer size leaves
// those sizes at 0 when dalgeom reads them.
DA_XOEHEAD Header(uint32_t flags = 0, int32_t semtype = DA_SEMDATA) {
  DA_XOEHEAD x;
  memset(&x, 0, sizeof x);
  x.flags = flags;
  x.semtype = semtype;
  return x;
}

// ------------------------------------------------------------ geometry
TEST_F(Col_, GeometryTable) {
  // One row of input and expected output. The first group goes into the header or the arguments of
  // dalgeom; partsize and idxsegsize are both input and output, because dalgeom replaces the
  // requested size in the header with the rounded one.
  struct Case {
    const char* what;
    uint32_t flags;
    int32_t semtype;
    int64_t rowlen;
    // align8 works only together with flag 0x200: a 13-byte row then grows to 16, while the flag
    // alone or align8 alone leaves it at 13.
    int32_t align8, reqbs, codec;
    int64_t partsize, idxsegsize;
    int32_t transfersize;
    // expected
    int32_t obslen, bf, bs, ods;
    int64_t pf, ps, seg;
    int32_t tf;
  };
  const Case cases[] = {
      {"8+3+5, block 100", 0, 0, 16, 0, 100, 0, 0, 0, 0, 16, 6, 96, 16, 0, 0, 0, 0},
      {"block below the row", 0, 0, 16, 0, 10, 0, 0, 0, 0, 16, 1, 16, 16, 0, 0, 0, 0},
      {"block 0", 0, 0, 16, 0, 0, 0, 0, 0, 0, 16, 1, 16, 16, 0, 0, 0, 0},
      {"flag 0x200, 8-byte number at 0", 0x200, 0, 13, 1, 100, 0, 0, 0, 0, 16, 6, 96, 16, 0, 0, 0, 0},
      {"flag 0x200 alone", 0x200, 0, 13, 0, 100, 0, 0, 0, 0, 13, 7, 91, 13, 0, 0, 0, 0},
      {"number at 0 without the flag", 0, 0, 13, 1, 100, 0, 0, 0, 0, 13, 7, 91, 13, 0, 0, 0, 0},
      {"partition, plain", 0, 0, 100, 0, 8192, 0, 1000000, 0, 0, 100, 81, 8100, 100, 9984, 998400, 0, 0},
      {"partition, transformed", 1, DA_SEMXCFBS, 100, 0, 6400, 1, 1000000, 100, 0, 100, 64, 6400, 100,
       10048, 1004800, 64, 0},
      {"segment size of a transformed table (lcm 96)", 2, DA_SEMXCFBS, 10, 0, 480, 1, 0, 100, 0, 10, 48,
       480, 10, 0, 0, 96, 0},
      {"segment size below one multiple", 2, DA_SEMXCFBS, 10, 0, 480, 1, 0, 50, 0, 10, 48, 480, 10, 0, 0,
       96, 0},
      {"row cipher", 0, DA_SEMZCRYPT, 16, 0, 100, 0, 0, 0, 0, 16, 6, 96, 28, 0, 0, 0, 0},
      {"access-control table", 0, DA_SEMRYXOACL, 100, 0, 100, 0, 0, 0, 0, 100, 1, 100, 140, 0, 0, 0, 0},
      {"row cipher partition", 0, DA_SEMZCRYPT, 16, 0, 100, 0, 28000, 0, 0, 16, 6, 96, 28, 992, 27776, 0,
       0},
      {"small partition: 32 rows", 0, 0, 100, 0, 100, 0, 1000, 0, 0, 100, 1, 100, 100, 32, 3200, 0, 0},
      {"transfer size", 0x1000, 0, 16, 0, 100, 0, 10000, 0, 1000, 16, 6, 96, 16, 620, 9920, 0, 62},
      {"transfer below a row", 0x1000, 0, 16, 0, 100, 0, 0, 0, 10, 16, 6, 96, 16, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DA_XOEHEAD x = Header(c.flags, c.semtype);
    x.partsize = c.partsize;
    x.idxsegsize = c.idxsegsize;
    x.transfersize = c.transfersize;
    ASSERT_EQ(dalgeom(&x, c.rowlen, c.align8, c.reqbs, c.codec, nullptr), 0);
    EXPECT_EQ(x.obslen, c.obslen);
    EXPECT_EQ(x.ioreclen, c.obslen);
    // The block factor is the requested size divided by the row length, but at least 1: 100 / 16
    // gives 6 rows and a 96-byte block, while requests of 10 or 0 bytes still give one 16-byte
    // row.
    EXPECT_EQ(x.blockfactor, c.bf);
    EXPECT_EQ(x.blocksize, c.bs);
    // Ciphered rows are stored as (length + 5) / 3 * 4 bytes, so 16 becomes 28 and 100 becomes
    // 140. The block size still counts the plain length: 6 rows of 16 are 96.
    EXPECT_EQ(x.odsreclen, c.ods);
    // Plain tables round the rows per partition down to a multiple of 32, with 32 as the minimum:
    // 1000000 / 100 = 10000 becomes 9984, and 10 becomes 32. The transformed table goes up to
    // whole blocks of 64 rows, 10048. With a transfer factor of 62 the multiple is 62 instead, so
    // 625 becomes 620.
    EXPECT_EQ(x.partfactor, c.pf);
    // The partition size follows from the rounded rows times the stored length, not the plain one:
    // 28000 / 28 = 1000 rows become 992, and 992 * 28 = 27776.
    EXPECT_EQ(x.partsize, c.ps);
    // A segment must be a common multiple of the block factor and 32. For 48 rows per block that
    // is 96, so 100 goes down to 96 and 50 is raised to 96; for 64 rows it is 64, so 100 becomes
    // 64.
    EXPECT_EQ(x.idxsegsize, c.seg);
    // Whole rows per transfer, at least one: 1000 / 16 = 62, and 10 / 16 = 0 is raised to 1.
    EXPECT_EQ(x.transferfactor, c.tf);
  }
}

// The span is 2048 divided by the block factor, rounded up to a multiple of 32: 2048 for one row
// per block, and 2048 / 100 = 20.48 becomes 32. The vector size adds 8 bytes per span entry, 4
// bytes per 32 entries, a length per entry and 8 bytes at the end.
TEST_F(Col_, DirectoryParametersOfVariableBlockTables) {
  DA_XOEHEAD x = Header(1, DA_SEMXCVBS);
  DA_VBGEOM vb;
  ASSERT_EQ(dalgeom(&x, 10, 0, 10, 1, &vb), 0);  // block factor 1
  EXPECT_EQ(vb.vbvspan, 2048);
  EXPECT_EQ(vb.vbvtype, 0);
  EXPECT_EQ(vb.vbvecsize, 2048 * 8 + 64 * 4 + 2048 * 2 + 8);
  x = Header(1, DA_SEMXCVBS);
  ASSERT_EQ(dalgeom(&x, 400, 0, 40000, 1, &vb), 0);  // block factor 100, 40000 bytes
  EXPECT_EQ(vb.vbvspan, 32);
  // With 40000-byte blocks the type changes from 0 to 1 and the last array takes four bytes per
  // entry instead of two, which is where the 128 in the size below comes from (32 * 4).
  EXPECT_EQ(vb.vbvtype, 1);
  EXPECT_EQ(vb.vbvecsize, 400);  // 256 + 4 + 128 + 8, rounded to 8
}

// Results that don't fit their 32-bit header fields must be refused before anything is stored, so
// a caller can go on using the header after DA_RC_INVALID.
TEST_F(Col_, GeometryBeyond32BitsIsRefused) {
  struct Case {
    const char* what;
    uint32_t flags;
    int32_t semtype;
    int64_t rowlen;
    int32_t reqbs;
    int64_t partsize;
  };
  // Each case overflows at another step. INT32_MAX - 2 is a valid row length, but its stored form
  // is about a third longer. INT32_MAX rows per block is odd, so its common multiple with 32 is 32
  // times as large. A partition of 2^40 bytes with one-byte rows would need 2^40 rows.
  const Case cases[] = {
      {"row length 0", 0, 0, 0, 100, 0},
      {"row length beyond 32 bits", 0, 0, (int64_t)INT32_MAX + 1, 100, 0},
      {"stored row of a row cipher beyond 32 bits", 0, DA_SEMZCRYPT, INT32_MAX - 2, 100, 0},
      {"block factor whose multiple of 32 leaves 32 bits", 1, DA_SEMXCFBS, 1, INT32_MAX, 0},
      {"rows per partition beyond 32 bits", 0, 0, 1, 100, (int64_t)1 << 40},
      {"rows per partition of a transformed table beyond 32 bits", 1, DA_SEMXCFBS, 1, 3 << 20,
       INT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DA_XOEHEAD x = Header(c.flags, c.semtype);
    x.partsize = c.partsize;
    DA_XOEHEAD before = x;
    EXPECT_EQ(dalgeom(&x, c.rowlen, 0, c.reqbs, 0, nullptr), DA_RC_INVALID);
    // Compares the whole header, so a partly written geometry shows up even in fields the case
    // doesn't name.
    EXPECT_EQ(memcmp(&x, &before, sizeof x), 0);
  }
  // The largest block a 32-bit size holds is taken.
  DA_XOEHEAD x = Header();
  ASSERT_EQ(dalgeom(&x, 3, 0, INT32_MAX, 0, nullptr), 0);
  // INT32_MAX / 3 is 715827882 whole rows; three bytes each make 2147483646.
  EXPECT_EQ(x.blocksize, INT32_MAX - 1);
}

// ------------------------------------------------------------ definition
TEST_F(Col_, DefinitionFixesTheGeometryOfTheTableAndTheOpen) {
  Lib lib;
  Defs d({{"A", DA_NSNUM, 8}, {"B", DA_NSCHAR, 3}, {"C", DA_NSCHAR, 5}});
  DA_OPNSTR r = Request("T", DA_OMOUTPUT);
  r.blocksize = 100;
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  EXPECT_EQ(f->head.mt.defvars, &daldefv);
  // Until the columns are defined the open carries the requested block size. The definition then
  // replaces it by whole rows, 6 * 16 = 96, in the header and in the open alike, and the two must
  // agree.
  EXPECT_EQ(f->blocksize, 100);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  EXPECT_EQ(f->xoehdr->nvar, 3);
  EXPECT_EQ(*f->numvar, 3);
  EXPECT_EQ(f->xoehdr->obslen, 16);
  EXPECT_EQ(f->xoehdr->odsreclen, 16);
  EXPECT_EQ(f->xoehdr->blockfactor, 6);
  EXPECT_EQ(f->xoehdr->blocksize, 96);
  EXPECT_EQ(f->blockfactor, 6);
  EXPECT_EQ(f->blocksize, 96);
  // Character columns without 0x800 are transcoded; no statistics.
  EXPECT_EQ(f->xoehdr->flags & (DA_XOE_TRANSCODE | DA_XOE_STATS), (uint32_t)DA_XOE_TRANSCODE);
  ASSERT_NE(f->vars, nullptr);
  EXPECT_EQ(f->allvars, f->vars);
  EXPECT_EQ(Str(f->vars[1].name, f->vars[1].name_l), "B");

  // A second definition is refused and the first one stays.
  Defs again({{"X", DA_NSNUM, 8}});
  // A table takes its columns once per definition open. The refusal must leave the count and the
  // descriptors of the first definition in place, since later calls work from them.
  EXPECT_EQ(f->head.mt.defvars(f, again.n(), again.data()), DA_RC_INVALID);
  EXPECT_EQ(f->xoehdr->nvar, 3);
  EXPECT_EQ(Str(f->vars[0].name, f->vars[0].name_l), "A");
  ASSERT_EQ(f->head.mt.closefid(f), 0);

  // Read back by another open, the same.
  r = Request("T", DA_OMINPUT);
  ASSERT_EQ(Open(lib, &r, &f), 0);
  EXPECT_EQ(f->xoehdr->nvar, 3);
  EXPECT_EQ(f->xoehdr->blocksize, 96);
  EXPECT_EQ(Str(f->vars[2].name, f->vars[2].name_l), "C");
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

TEST_F(Col_, RowCipherTableStoresItsRowsLonger) {
  Lib lib;
  Defs d({{"A", DA_NSNUM, 8}, {"B", DA_NSCHAR, 8}});
  DA_OPNSTR r = Request("T", DA_OMOUTPUT);
  r.semtype = DA_SEMZCRYPT;
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  // The stored length is set by the definition, not by the open, because it depends on the row
  // length: (16 + 5) / 3 * 4 = 28.
  EXPECT_EQ(f->xoehdr->odsreclen, (16 + 5) / 3 * 4);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

// The cases share one open, and a second definition is refused with the same DA_RC_INVALID as a
// bad one. So the return code alone would hide a case that left columns behind; the checks of the
// count, the descriptors and the two links catch that.
TEST_F(Col_, BadDefinitionsLeaveTheTableWithoutColumns) {
  Lib lib;
  DA_OPNSTR r = Request("T", DA_OMOUTPUT);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  DA_FIDP* fp = Priv(f);
  struct Case {
    const char* what;
    // Damages one property of an otherwise good definition of A (8 bytes) and B (4 bytes). B at
    // position 4 would cover bytes 4 to 7, which belong to A; at position 12 it would start just
    // past the 12-byte row.
    std::function<void(Defs&)> spoil;
  };
  const Case cases[] = {
      {"no name", [](Defs& d) { d.v[1].name = nullptr; }},
      {"empty name", [](Defs& d) { d.v[1].name_l = 0; }},
      {"length 0", [](Defs& d) { d.v[1].nlng = 0; }},
      {"negative length", [](Defs& d) { d.v[1].nlng = -5; }},
      {"position outside the row", [](Defs& d) { d.v[1].npos = 12; }},
      {"negative position", [](Defs& d) { d.v[1].npos = -1; }},
      {"two columns sharing bytes", [](Defs& d) { d.v[1].npos = 4; }},
      {"label without text", [](Defs& d) { d.v[0].label_l = 4; }},
      {"label longer than a pool section", [](Defs& d) {
         // Static, because the descriptor keeps only a pointer and the text must still exist when
         // defvars runs after this lambda has returned. 5000 bytes exceed a 4096-byte section.
         static std::string big(5000, 'x');
         d.v[0].label = big.data();
         d.v[0].label_l = 5000;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Defs d({{"A", DA_NSNUM, 8}, {"B", DA_NSCHAR, 4}});
    c.spoil(d);
    EXPECT_EQ(f->head.mt.defvars(f, d.n(), d.data()), DA_RC_INVALID);
    EXPECT_EQ(f->xoehdr->nvar, 0);
    EXPECT_EQ(fp->fcb->vars, nullptr);
    // Links of -1 show that no column or string pool record stayed attached to the table header
    // after the refusal.
    EXPECT_EQ(fp->fcb->dshdr.links[DA_LINK_VARS], -1);
    EXPECT_EQ(fp->fcb->dshdr.links[DA_LINK_STRP], -1);
  }
  EXPECT_EQ(f->head.mt.defvars(f, 0, nullptr), DA_RC_INVALID);
  // After all that, a good definition.
  Defs d({{"A", DA_NSNUM, 8}});
  EXPECT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

// Both codec kinds go through the same definition: 8 + 12 = 20 bytes per row, so a 100-byte
// request holds 5 rows. Only the DA_SEMXCVBS table goes on to the directory checks.
TEST_F(Col_, CodecBlockTablesDefineTheirColumns) {
  struct Case {
    uint32_t flags;
    const char* codec;
    int32_t semtype;
  };
  for (const Case& c : {Case{DA_OF_COMPRESS, "RYXORLC2", DA_SEMXCVBS},
                        Case{DA_OF_ENCRYPT, "RYXOCRYP", DA_SEMXCFBS}}) {
    Lib lib;
    DA_OPNSTR r = Request("T", DA_OMOUTPUT);
    r.flags = c.flags;
    // Copies exactly the eight characters of the codec name, without a terminator.
    memcpy(r.diskcomp, c.codec, 8);
    metatest::SetKey(&r, "key");
    r.blocksize = 100;
    DA_FID* f = nullptr;
    ASSERT_EQ(Open(lib, &r, &f), 0);
    EXPECT_EQ(f->xoehdr->semtype, c.semtype);
    Defs d({{"A", DA_NSNUM, 8}, {"B", DA_NSCHAR, 12}});
    ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    EXPECT_EQ(f->xoehdr->nvar, 2);
    EXPECT_EQ(f->xoehdr->blockfactor, 5);
    EXPECT_EQ(f->xoehdr->odsreclen, 20);
    EXPECT_EQ(f->head.mt.defvars(f, d.n(), d.data()), DA_RC_INVALID);
    EXPECT_EQ(f->head.mt.closefid(f), 0);
    if (c.semtype != DA_SEMXCVBS) continue;
    // The directory head holds the span of 5 rows per block.
    std::string raw = FileText(lib.Mdf("t"));
    // Finds the table header from the raw file: its links start 24 bytes in, eight bytes each, and
    // slot 7 leads to the directory head.
    int64_t base = 272 + Field<int32_t>(raw, 164);
    int64_t head = Field<int64_t>(raw, (size_t)(base + 24 + 8 * 7));
    EXPECT_EQ(Field<int32_t>(raw, (size_t)head + 56), 416);  // 409.6 rounded up to 32
    EXPECT_EQ(Field<int32_t>(raw, (size_t)head + 20), 0);
    // For a span of 416 the parts are 416 * 8 + 13 * 4 + 416 * 2 + 8 = 4220.
    EXPECT_EQ(Field<int32_t>(raw, (size_t)head + 16), 4224);  // 4220 rounded up to 8
  }
}

// ------------------------------------------------------------ records
TEST_F(Col_, RecordsPinnedAtEveryOffset) {
  Lib lib;
  Col num("Amount", DA_NSNUM, 8, "The amount", "DOLLAR", "COMMA", DA_NSF_STATS);
  Col chr("Code", DA_NSCHAR, 6, "", "", "", DA_NSF_NOTRANSCODE);
  Defs d({num, chr});
  d.v[0].npos2 = 11;
  d.v[0].nipos = 12;
  d.v[0].nlng2 = 13;
  d.v[0].nprec = 14;
  d.v[0].nfl = 10;
  d.v[0].nfd = 2;
  d.v[0].nifl = 9;
  d.v[0].nifd = 1;
  d.v[0].nscale = -3;
  d.v[0].ntattr = 0xBEEF;
  d.v[0].subtype = 7;
  d.v[0].sort = -1;
  d.v[0].justify = 2;
  d.v[0].ntype2 = 5;
  DA_OPNSTR r = Request("T", DA_OMOUTPUT);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  // Taken while the open exists, because the control block can't be used after closefid; the file
  // is read only after the close, when the records have been written.
  int64_t hdr = Priv(f)->fcb->hdrOff;
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);

  Mdf m(FileText(lib.Mdf("t")), hdr);
  ASSERT_GT(m.Link(DA_LINK_VARS), 0);
  ASSERT_GT(m.Link(DA_LINK_STRP), 0);
  // Numeric column with label, format and informat.
  EXPECT_EQ(m.Rec<int32_t>(0, 0), 0);
  EXPECT_EQ(m.Rec<int32_t>(0, 4), 11);
  EXPECT_EQ(m.Rec<int32_t>(0, 8), 12);
  // Column numbers in the records start at 1, while Rec and the descriptor array count from 0.
  EXPECT_EQ(m.Rec<int32_t>(0, 12), 1);
  EXPECT_EQ(m.Rec<int32_t>(0, 16), 8);
  EXPECT_EQ(m.Rec<int32_t>(0, 20), 13);
  EXPECT_EQ(m.Rec<uint32_t>(0, 24), 14u);
  EXPECT_EQ(m.Rec<uint32_t>(0, 28), (uint32_t)DA_NSF_STATS);
  EXPECT_EQ(m.Pool(m.Rec<uint32_t>(0, 32), m.Rec<int16_t>(0, 48)), "Amount");
  EXPECT_EQ(m.Pool(m.Rec<uint32_t>(0, 36), m.Rec<int16_t>(0, 50)), "The amount");
  EXPECT_EQ(m.Pool(m.Rec<uint32_t>(0, 40), m.Rec<int16_t>(0, 52)), "DOLLAR");
  EXPECT_EQ(m.Pool(m.Rec<uint32_t>(0, 44), m.Rec<int16_t>(0, 54)), "COMMA");
  // Offset 0 is a real string address, the name of the first column. That is why an absent string
  // needs another marker, 0xFFFFFFFF with length 0, as the second column shows.
  EXPECT_EQ(m.Rec<uint32_t>(0, 32), 0u);  // the first string of the first section
  EXPECT_EQ(m.Rec<int16_t>(0, 48), 6);
  EXPECT_EQ(m.Rec<int16_t>(0, 50), 10);
  EXPECT_EQ(m.Rec<int16_t>(0, 52), 6);
  EXPECT_EQ(m.Rec<int16_t>(0, 54), 5);
  EXPECT_EQ(m.Rec<int16_t>(0, 56), 10);
  EXPECT_EQ(m.Rec<int16_t>(0, 58), 2);
  EXPECT_EQ(m.Rec<int16_t>(0, 60), 9);
  EXPECT_EQ(m.Rec<int16_t>(0, 62), 1);
  EXPECT_EQ(m.Rec<int16_t>(0, 64), -3);
  EXPECT_EQ(m.Rec<uint16_t>(0, 66), 0xBEEF);
  EXPECT_EQ(m.Rec<uint8_t>(0, 68), DA_NSNUM);
  EXPECT_EQ(m.Rec<uint8_t>(0, 69), 7);
  EXPECT_EQ(m.Rec<int8_t>(0, 70), -1);
  EXPECT_EQ(m.Rec<uint8_t>(0, 71), 2);
  EXPECT_EQ(m.Rec<uint8_t>(0, 72), 5);
  // The last three bytes of the 76-byte record must be zero; joining them with OR tests them in
  // one go.
  EXPECT_EQ(m.Rec<uint8_t>(0, 73) | m.Rec<uint8_t>(0, 74) | m.Rec<uint8_t>(0, 75), 0);
  // Character column without label and formats.
  EXPECT_EQ(m.Rec<int32_t>(1, 0), 8);
  EXPECT_EQ(m.Rec<int32_t>(1, 12), 2);
  EXPECT_EQ(m.Rec<int32_t>(1, 16), 6);
  EXPECT_EQ(m.Rec<uint32_t>(1, 28), (uint32_t)DA_NSF_NOTRANSCODE);
  EXPECT_EQ(m.Pool(m.Rec<uint32_t>(1, 32), m.Rec<int16_t>(1, 48)), "Code");
  EXPECT_EQ(m.Rec<uint32_t>(1, 36), 0xFFFFFFFFu);
  EXPECT_EQ(m.Rec<uint32_t>(1, 40), 0xFFFFFFFFu);
  EXPECT_EQ(m.Rec<uint32_t>(1, 44), 0xFFFFFFFFu);
  EXPECT_EQ(m.Rec<int16_t>(1, 50), 0);
  EXPECT_EQ(m.Rec<int16_t>(1, 52), 0);
  EXPECT_EQ(m.Rec<int16_t>(1, 54), 0);
  EXPECT_EQ(m.Rec<uint8_t>(1, 68), DA_NSCHAR);
  // Row header: two columns, statistics kept, nothing to transcode.
  EXPECT_EQ(m.Xoe<int32_t>(72), 2);
  // Row length: 8 bytes for the number and 6 for the text.
  EXPECT_EQ(m.Xoe<int32_t>(56), 14);
  // Transcoding stays off because the one character column carries DA_NSF_NOTRANSCODE and numbers
  // don't count; statistics are on because the first column asks for them.
  EXPECT_EQ(m.Xoe<uint32_t>(196) & (DA_XOE_TRANSCODE | DA_XOE_STATS), (uint32_t)DA_XOE_STATS);
  // Statistics record: head, then one 12-byte entry per column.
  int64_t vs = m.Link(DA_LINK_VSTAT);
  ASSERT_GT(vs, 0);
  EXPECT_EQ(Field<int32_t>(m.b, (size_t)vs), 0x4000001);
  EXPECT_EQ(Field<int32_t>(m.b, (size_t)vs + 4), 8 + 12 * 2);
  EXPECT_EQ(m.Stat<int32_t>(0, 0), 1);
  EXPECT_NE(m.Stat<uint32_t>(0, 4), 0xFFFFFFFFu);
  // The entry covers a minimum and a maximum of 8 bytes each, so 16 for this number. The second
  // column keeps no statistics and has the absent marker and length 0.
  EXPECT_EQ(m.Stat<int16_t>(0, 8), 16);
  EXPECT_EQ(m.Stat<int16_t>(0, 10), 0);
  EXPECT_EQ(m.Stat<int32_t>(1, 0), 1);
  EXPECT_EQ(m.Stat<uint32_t>(1, 4), 0xFFFFFFFFu);
  EXPECT_EQ(m.Stat<int16_t>(1, 8), 0);
}

// The four strings of a descriptor.
std::vector<std::string> Strings(const DA_NAMESTR& a) {
  return {Str(a.name, a.name_l), Str(a.label, a.label_l), Str(a.nform, a.nform_l),
          Str(a.niform, a.niform_l)};
}

// Every field of two descriptors but the string addresses.
void ExpectSame(const DA_NAMESTR& a, const DA_NAMESTR& b) {
  EXPECT_EQ(a.name_l, b.name_l);
  EXPECT_EQ(a.label_l, b.label_l);
  EXPECT_EQ(a.nform_l, b.nform_l);
  EXPECT_EQ(a.niform_l, b.niform_l);
  EXPECT_EQ(a.npos, b.npos);
  EXPECT_EQ(a.npos2, b.npos2);
  EXPECT_EQ(a.nipos, b.nipos);
  EXPECT_EQ(a.nvar0, b.nvar0);
  EXPECT_EQ(a.nlng, b.nlng);
  EXPECT_EQ(a.nlng2, b.nlng2);
  EXPECT_EQ(a.nprec, b.nprec);
  EXPECT_EQ(a.flags, b.flags);
  EXPECT_EQ(a.namepid, b.namepid);
  EXPECT_EQ(a.labelpid, b.labelpid);
  EXPECT_EQ(a.nformpid, b.nformpid);
  EXPECT_EQ(a.niformpid, b.niformpid);
  EXPECT_EQ(a.nfl, b.nfl);
  EXPECT_EQ(a.nfd, b.nfd);
  EXPECT_EQ(a.nifl, b.nifl);
  EXPECT_EQ(a.nifd, b.nifd);
  EXPECT_EQ(a.nscale, b.nscale);
  EXPECT_EQ(a.ntattr, b.ntattr);
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.subtype, b.subtype);
  EXPECT_EQ(a.sort, b.sort);
  EXPECT_EQ(a.justify, b.justify);
  EXPECT_EQ(a.ntype2, b.ntype2);
  EXPECT_EQ(a.minmaxpid, b.minmaxpid);
  EXPECT_EQ(a.minptr == nullptr, b.minptr == nullptr);
}

TEST_F(Col_, ReopenReadsBackIdenticalDescriptors) {
  Lib lib;
  Defs d({{"Amount", DA_NSNUM, 8, "The amount", "DOLLAR", "COMMA", DA_NSF_STATS},
          {"Code", DA_NSCHAR, 6, "", "$CHAR", ""},
          {"Name", DA_NSCHAR, 20, "A label", "", "$IN"}});
  d.v[1].nfl = 6;
  d.v[2].sort = 1;
  DA_OPNSTR r = Request("T", DA_OMOUTPUT);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  // The strings live in the pool, which goes with the control block.
  std::vector<DA_NAMESTR> made(f->vars, f->vars + 3);
  std::vector<std::string> strings;
  for (const DA_NAMESTR& c : made)
    for (const std::string& s : Strings(c)) strings.push_back(s);
  // The definition's copies carry the caller's strings.
  EXPECT_EQ(strings, std::vector<std::string>({"Amount", "The amount", "DOLLAR", "COMMA", "Code", "",
                                               "$CHAR", "", "Name", "A label", "", "$IN"}));
  DA_FID* in = nullptr;
  DA_OPNSTR ri = Request("T", DA_OMINPUT);
  // A second open of the same block sees the same descriptors.
  ASSERT_EQ(Open(lib, &ri, &in), 0);
  // Both opens share one control block, so this shows nothing about loading yet. Only after both
  // are closed does the next open have to build the descriptors from the file.
  EXPECT_EQ(Priv(in)->fcb, Priv(f)->fcb);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  ASSERT_EQ(in->head.mt.closefid(in), 0);

  ASSERT_EQ(Open(lib, &ri, &in), 0);
  ASSERT_NE(in->vars, nullptr);
  std::vector<std::string> loaded;
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    ExpectSame(in->vars[i], made[i]);
    for (const std::string& s : Strings(in->vars[i])) loaded.push_back(s);
  }
  EXPECT_EQ(loaded, strings);
  EXPECT_NE(in->vars[0].minptr, nullptr);
  // The maximum lies directly behind the 8-byte minimum, matching the 16 bytes in the statistics
  // entry.
  EXPECT_EQ((char*)in->vars[0].maxptr - (char*)in->vars[0].minptr, 8);
  EXPECT_EQ(in->head.mt.closefid(in), 0);
}

// Patches one field of the second column record at a time and opens the table. A bad string
// address must fail as an assertion, a bad column extent as a damaged table, and neither may leave
// an open or a control block behind.
TEST_F(Col_, AStringOutsideThePoolFailsTheOpen) {
  Lib lib;
  Defs d({{"A", DA_NSNUM, 8}, {"B", DA_NSCHAR, 8, "label"}});
  DA_OPNSTR r = Request("T", DA_OMOUTPUT);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  int64_t hdr = Priv(f)->fcb->hdrOff;
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
  std::string path = lib.Mdf("t");
  Mdf m(FileText(path), hdr);
  int64_t recs = m.Link(DA_LINK_VARS);
  struct Case {
    const char* what;
    int64_t at;
    uint32_t value;
    // Matched against the number after "dacol/" in the assertion message, so it must follow when
    // edits there move the two checks.
    int line;
  };
  const Case cases[] = {
      {"name in section 50", recs + 76 + 32, 4096 * 50, 427},
      {"label at the end of its section", recs + 76 + 36, 4090, 438},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t old = Field<uint32_t>(m.b, (size_t)c.at);
    PatchValue<uint32_t>(path, c.at, c.value);
    DA_OPNSTR ri = Request("T", DA_OMINPUT);
    DA_FID* in = nullptr;
    testkit::CaptureStdout log;
    EXPECT_EQ(Open(lib, &ri, &in), DA_RC_ASSERT);
    EXPECT_NE(log.Finish().find("Assertion failed: dacol/" + std::to_string(c.line)), std::string::npos);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(lib.Blocks(), 0);
    EXPECT_TRUE(hslempty(&lib.lib->fids));
    // Puts the old address back, so the next case fails for its own damage alone.
    PatchValue<uint32_t>(path, c.at, old);
  }
  // A column reaching past the row.
  PatchValue<int32_t>(path, recs + 76 + 16, 9);
  DA_OPNSTR ri = Request("T", DA_OMINPUT);
  DA_FID* in = nullptr;
  testkit::CaptureStdout log;
  EXPECT_EQ(Open(lib, &ri, &in), DA_RC_DAMAGED);
  EXPECT_NE(log.Finish().find("Table t is damaged: one of its columns lies outside its rows"), std::string::npos);
  EXPECT_EQ(in, nullptr);
  PatchValue<int32_t>(path, recs + 76 + 16, 8);
  // With the length restored the table opens again, so the failed opens changed nothing in the
  // file or the library.
  ASSERT_EQ(Open(lib, &ri, &in), 0);
  EXPECT_EQ(in->head.mt.closefid(in), 0);
}

// Requested statistics flags are dropped, not refused: the column of type 3 and the 3000-byte text
// lose them, while 2048 bytes are still accepted. One column that keeps them is enough to set the
// flag in the row header.
TEST_F(Col_, StatisticsOnlyForColumnsThatCanKeepThem) {
  Lib lib;
  Defs d({{"A", 3, 8, "", "", "", DA_NSF_STATS | DA_NSF_STATSOK},
          {"B", DA_NSCHAR, 3000, "", "", "", DA_NSF_STATS},
          {"C", DA_NSCHAR, 2048, "", "", "", DA_NSF_STATS | DA_NSF_STATSOK}});
  DA_OPNSTR r = Request("T", DA_OMOUTPUT);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  EXPECT_EQ(f->vars[0].flags, 0u);
  EXPECT_EQ(f->vars[1].flags, 0u);
  EXPECT_EQ(f->vars[2].flags, (uint32_t)DA_NSF_STATS);  // not valid before the first row
  EXPECT_NE(f->xoehdr->flags & DA_XOE_STATS, 0u);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

// ------------------------------------------------------------ update
struct Indexed {
  Lib lib;
  // File offset of the table header, saved because Chain and RecordName read the file without an
  // open.
  int64_t hdr = 0;
  std::string dir;
  Indexed() {
    dir = lib.dir.path();
    Defs d({{"C1", DA_NSNUM, 8}, {"C2", DA_NSCHAR, 4}});
    DA_OPNSTR r = Request("T", DA_OMOUTPUT);
    DA_FID* f = nullptr;
    EXPECT_EQ(Open(lib, &r, &f), 0);
    hdr = Priv(f)->fcb->hdrOff;
    EXPECT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
    U_SNAME n = Name("C1");
    int32_t one = 1;
    EXPECT_EQ(f->head.mt.addidx(f, &n, DA_KF_IDX | DA_KF_AUX, 1, &one), 0);
    U_SNAME pair = Name("Pair");
    int32_t both[2] = {2, 1};
    EXPECT_EQ(f->head.mt.addidx(f, &pair, DA_KF_IDX, 2, both), 0);
    EXPECT_EQ(f->head.mt.closefid(f), 0);
  }
  // Fills the name with blanks beyond its length; len must be set after the memset, which
  // overwrites it too.
  static U_SNAME Name(const char* s) {
    U_SNAME n;
    memset(&n, ' ', sizeof n);
    n.len = (int16_t)strlen(s);
    memcpy(n.name, s, strlen(s));
    return n;
  }
  // The caller owns the open and must close it; it stays null when the open fails.
  DA_FID* Util() {
    DA_OPNSTR r = Request("T", DA_OMUTIL);
    DA_FID* f = nullptr;
    EXPECT_EQ(Open(lib, &r, &f), 0);
    return f;
  }
  // Callers end the prefix with a dot, so "t.idxc1." doesn't count the files of a longer index
  // name.
  int Files(const std::string& prefix) {
    int n = 0;
    for (const std::string& e : sdatest::List(dir))
      if (e.compare(0, prefix.size(), prefix) == 0) n++;
    return n;
  }
  // The index names of the chain as the file holds them.
  std::vector<std::string> Chain() {
    std::vector<std::string> out;
    std::string b = FileText(lib.Mdf("t"));
    int64_t off = Field<int64_t>(b, (size_t)hdr + 24 + 8 * DA_LINK_IDX);
    // Follows the next offset at byte 8 of each index record until it is no longer positive. The
    // limit of 8 names ends the walk if the records form a loop.
    while (off > 0 && out.size() < 8) {
      int16_t len = Field<int16_t>(b, (size_t)off + 232);
      out.push_back(b.substr((size_t)off + 234, (size_t)len));
      off = Field<int64_t>(b, (size_t)off + 8);
    }
    return out;
  }
  std::string RecordName(int k) {
    Mdf m(FileText(lib.Mdf("t")), hdr);
    return m.Pool(m.Rec<uint32_t>(k, 32), m.Rec<int16_t>(k, 48));
  }
};

// A descriptor of column k of the open with another name.
DA_NAMESTR Renamed(DA_FID* f, int k, std::string& name) {
  DA_NAMESTR d = f->vars[k];
  d.name = name.data();
  d.name_l = (int16_t)name.size();
  return d;
}

TEST_F(Col_, RenamingASimplyIndexedColumnRenamesItsIndex) {
  Indexed t;
  EXPECT_EQ(t.Files("t.idxc1."), 1);
  EXPECT_EQ(t.Files("t.auxc1."), 1);
  DA_FID* f = t.Util();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->head.mt.defvars, &dalupdv);
  std::string name = "Key1";
  DA_NAMESTR d = Renamed(f, 0, name);
  d.nfl = 12;
  ASSERT_EQ(f->head.mt.defvars(f, 1, &d), 0);
  EXPECT_EQ(Str(f->vars[0].name, f->vars[0].name_l), "Key1");
  EXPECT_EQ(f->vars[0].nfl, 12);
  EXPECT_EQ(std::string(f->indexes[0].name, (size_t)f->indexes[0].len), "Key1");
  // File names carry the index name in lower case, and the index file and its aux file must move
  // together; the chain below keeps the name as given, "Key1".
  EXPECT_EQ(t.Files("t.idxc1."), 0);
  EXPECT_EQ(t.Files("t.auxc1."), 0);
  EXPECT_EQ(t.Files("t.idxkey1."), 1);
  EXPECT_EQ(t.Files("t.auxkey1."), 1);
  EXPECT_EQ(t.Chain(), std::vector<std::string>({"Key1", "Pair"}));
  EXPECT_EQ(t.RecordName(0), "Key1");
  // The renamed index opens.
  U_SNAME k = Indexed::Name("key1");
  DA_IDX* h = nullptr;
  // Found as "key1" although the chain says "Key1": the lookup ignores case. The handle stays open
  // on purpose, so the next two updates show that they don't touch the index, and the last one
  // meets it as busy.
  ASSERT_EQ(f->head.mt.openidx(f, &k, DA_IO_AUX, &h), 0);

  // Only the case changes: the record alone.
  std::string upper = "KEY1";
  d = Renamed(f, 0, upper);
  ASSERT_EQ(f->head.mt.defvars(f, 1, &d), 0);
  EXPECT_EQ(t.RecordName(0), "KEY1");
  // The record now says KEY1 and the index still Key1. That is harmless to lookups, which ignore
  // case, and it spares renaming the files.
  EXPECT_EQ(t.Chain(), std::vector<std::string>({"Key1", "Pair"}));
  EXPECT_EQ(t.Files("t.idxkey1."), 1);

  // A column of a composite index only: its name changes alone.
  std::string c2 = "Second";
  d = Renamed(f, 1, c2);
  ASSERT_EQ(f->head.mt.defvars(f, 1, &d), 0);
  EXPECT_EQ(t.RecordName(1), "Second");
  EXPECT_EQ(t.Chain(), std::vector<std::string>({"Key1", "Pair"}));

  // The index has an open handle (closed with the table below): nothing
  // changes.
  std::string busy = "Other";
  d = Renamed(f, 0, busy);
  EXPECT_EQ(f->head.mt.defvars(f, 1, &d), DA_RC_IDXBUSY);
  EXPECT_EQ(t.RecordName(0), "KEY1");
  ASSERT_EQ(f->head.mt.closefid(f), 0);

  // Reopened, the columns and indexes have their new names.
  DA_OPNSTR r = Request("T", DA_OMINPUT);
  ASSERT_EQ(Open(t.lib, &r, &f), 0);
  EXPECT_EQ(Str(f->vars[0].name, f->vars[0].name_l), "KEY1");
  EXPECT_EQ(Str(f->vars[1].name, f->vars[1].name_l), "Second");
  EXPECT_EQ(f->vars[0].nfl, 12);
  EXPECT_EQ(*f->numindex, 2);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

// C1 has a simple index, so its new name must also serve as an index name. After each refusal the
// column record and the index file on disk are checked to be those of C1, since a half-done rename
// would leave the two apart.
TEST_F(Col_, ColumnUpdatesThatAreRefused) {
  Indexed t;
  DA_FID* f = t.Util();
  ASSERT_NE(f, nullptr);
  struct Case {
    const char* what;
    std::string name;
    int32_t nvar0;
    hs_int32_t rc;
  };
  const Case cases[] = {
      {"index name with a dot", "a.b", 1, DA_RC_INVALID},
      {"index name with a slash", "a/b", 1, DA_RC_INVALID},
      {"index name longer than 32", std::string(40, 'x'), 1, DA_RC_INVALID},
      {"column 0", "X", 0, DA_RC_INVALID},
      {"column past the table", "X", 3, DA_RC_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string n = c.name;
    DA_NAMESTR d = Renamed(f, 0, n);
    d.nvar0 = c.nvar0;
    EXPECT_EQ(f->head.mt.defvars(f, 1, &d), c.rc);
    EXPECT_EQ(t.RecordName(0), "C1");
    EXPECT_EQ(t.Files("t.idxc1."), 1);
  }
  // The index of a renamed column is not found.
  DA_ICB* icb = daluicb(Priv(f)->fcb, "C1", 2);
  ASSERT_NE(icb, nullptr);
  // Changes the index name in memory from C1 to C9, so the update of C1 finds no index to rename.
  // It is put back before the further update and the close.
  icb->head->head7.name.name[1] = '9';
  std::string n = "New";
  DA_NAMESTR d = Renamed(f, 0, n);
  EXPECT_EQ(f->head.mt.defvars(f, 1, &d), DA_RC_ASSERT);
  icb->head->head7.name.name[1] = '1';
  // A column that is not indexed takes any name.
  n = "a.b";
  // C2 belongs only to the composite index Pair, whose name doesn't follow its columns, so the
  // limits on index names don't apply and "a.b" is accepted.
  d = Renamed(f, 1, n);
  EXPECT_EQ(f->head.mt.defvars(f, 1, &d), 0);
  ASSERT_EQ(f->head.mt.closefid(f), 0);
}

// ------------------------------------------------------------ force
TEST_F(Col_, ForceWritesWhatItMarks) {
  Lib lib;
  Defs d({{"A", DA_NSNUM, 8}});
  DA_OPNSTR r = Request("T", DA_OMOUTPUT);
  DA_FID* f = nullptr;
  ASSERT_EQ(Open(lib, &r, &f), 0);
  ASSERT_EQ(f->head.mt.defvars(f, d.n(), d.data()), 0);
  EXPECT_EQ(f->head.mt.force, &dalforc);
  DA_FCB* fcb = Priv(f)->fcb;
  fcb->xoe.xoe.numobs = 77;
  memcpy(fcb->owner.token, "another-owner-token-28-bytes", DA_TOKENLEN);
  ASSERT_EQ(f->head.mt.force(f, 0), 0);
  Mdf m(FileText(lib.Mdf("t")), fcb->hdrOff);
  EXPECT_EQ(m.Xoe<int64_t>(8), 0);
  ASSERT_EQ(f->head.mt.force(f, 1), 0);
  m = Mdf(FileText(lib.Mdf("t")), fcb->hdrOff);
  EXPECT_EQ(m.Xoe<int64_t>(8), 77);
  int64_t own = m.Link(DA_LINK_OWNER);
  EXPECT_EQ(m.b.substr((size_t)own + 12, 28), "owner-token-of-twenty-eight!");
  ASSERT_EQ(f->head.mt.force(f, 8), 0);
  m = Mdf(FileText(lib.Mdf("t")), fcb->hdrOff);
  EXPECT_EQ(m.b.substr((size_t)own + 12, 28), "another-owner-token-28-bytes");
  // After the selected records are written, the control block must no longer count as changed.
  EXPECT_EQ(fcb->flags & DA_FCB_DIRTY, 0u);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

}  // namespace col_test
