// Index records: their layout on disk, the life of an index (add, add a
// component, drop a component, drop the index, replace), the loading and
// the open-time check of the chain, queries, key statistics, and damaged
// records.
#include "idxtest.h"

namespace idx_test {

using namespace idxtest;
using metatest::Meta;
using sdatest::PatchValue;

class Idx : public Meta {};

// Adds an index through the open's method slot of the templates.
hs_int32_t Add(Open& o, const char* name, uint32_t flags, std::vector<int32_t> cols) {
  // The call goes straight to daadidx; that the method slots hold this same function is checked in
  // TheTemplatesHoldTheIndexMethods. The column count comes from the vector, so an empty one
  // passes a count of 0.
  U_SNAME n = Name(name);
  return daadidx(o.fid(), &n, flags, (int32_t)cols.size(), cols.data());
}
// The flags choose components, not the index: the record stays in the chain until its last
// component is dropped.
hs_int32_t DropIdx(Open& o, const char* name, uint32_t flags) {
  U_SNAME n = Name(name);
  return dadridx(o.fid(), &n, flags);
}
// Returns the live control block, or null when the table has no such index. The lookup ignores
// case: a later test finds index B as "b".
DA_ICB* Icb(DA_FCB* fcb, const char* name) { return daluicb(fcb, name, (int32_t)strlen(name)); }

// The names are copied by their stored length, not up to a terminator. With no index left the
// array pointer is null, and the count of 0 keeps the loop from touching it.
std::vector<std::string> Names(const DA_FCB* fcb) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < fcb->xoe.xoe.nindexes; i++)
    out.emplace_back(fcb->indexes[i].name, (size_t)fcb->indexes[i].len);
  return out;
}

// ------------------------------------------------------------ layout
TEST_F(Idx, RecordLayoutReadByAnIndependentParser) {
  Lib lib;
  // Each pair is a column's type and length: type 1 gives a numeric key and type 2 a character
  // key. Columns 1 and 2 together make a key of 8 + 3 = 11 bytes.
  Cols cols({{1, 8}, {2, 3}, {1, 4}});
  Table t(lib, "T", cols);
  Open o(t.fcb, DA_OMOUTPUT);
  ASSERT_EQ(Add(o, "Num8", DA_KF_IDX, {1}), 0);
  ASSERT_EQ(Add(o, "Pair", DA_KF_IDX, {1, 2}), 0);
  // With no component flag the record is still written and chained, but no component file is made,
  // so its FIB offset below is -1.
  ASSERT_EQ(Add(o, "Chr", 0, {2}), 0);
  // The header's offset is taken while the table is open, because the chain is parsed from the
  // file's bytes after the close.
  int64_t hdr = t.fcb->hdrOff;
  ASSERT_EQ(t.Close(), 0);

  std::vector<RawIdx> chain = Chain(FileText(lib.Mdf("t")), hdr);
  ASSERT_EQ(chain.size(), 3u);
  const RawIdx& a = chain[0];
  EXPECT_EQ(a.version, 0x4000005);
  // The parts add up: the statistics start at 304 and take 2 * 8 + 32 = 48 bytes, which puts the
  // column numbers at 352, and one 4-byte number ends the record at 356.
  EXPECT_EQ(a.length, 356);
  EXPECT_EQ(a.nvar0Off, 352);
  EXPECT_EQ(a.valueOff, 304);
  EXPECT_EQ(a.kstVersion, 0x4000001);
  EXPECT_EQ(a.kstLength, 48);
  EXPECT_EQ(a.type, DA_KEYNUM);
  EXPECT_EQ(a.keylen, 8);
  EXPECT_EQ(a.nvar, 1);
  EXPECT_EQ(a.keyFlags, (uint32_t)DA_KF_IDX);
  EXPECT_EQ(a.name, "Num8");
  EXPECT_EQ(a.cols, std::vector<int32_t>({1}));
  EXPECT_GT(a.idxFibOff, 0);
  EXPECT_EQ(a.auxFibOff, -1);
  EXPECT_EQ(a.hybFibOff, -1);
  // Records are linked by file offset in the order they were added; the last one holds -1.
  EXPECT_EQ(a.nextOff, chain[1].at);

  const RawIdx& b = chain[1];
  // Here the statistics take 2 * 11 + 32 = 54 bytes and end at 358. The column numbers start at
  // 360 after rounding up, and two of them end the record at 368.
  EXPECT_EQ(b.length, 368);
  EXPECT_EQ(b.nvar0Off, 360);
  EXPECT_EQ(b.kstLength, 2 * 11 + 32);
  EXPECT_EQ(b.type, DA_KEYCOMP);
  EXPECT_EQ(b.keylen, 11);
  EXPECT_EQ(b.cols, std::vector<int32_t>({1, 2}));

  const RawIdx& c = chain[2];
  EXPECT_EQ(c.type, DA_KEYCHAR);
  EXPECT_EQ(c.idxFibOff, -1);
  EXPECT_EQ(c.nextOff, -1);
  // The row header counts the chain.
  std::string bytes = FileText(lib.Mdf("t"));
  EXPECT_EQ(Field<int32_t>(bytes, (size_t)t.xoeOff + 76), 3);
  // The component is named from the member and index names.
  EXPECT_EQ(CountFiles(lib.dir.path(), "t.idxnum8."), 1);
}

// ------------------------------------------------------------ lifecycle
TEST_F(Idx, AddingToAnExistingIndexMakesOnlyTheNewComponent) {
  Lib lib;
  Cols cols({{1, 8}, {2, 5}});
  Table t(lib, "T", cols);
  Open o(t.fcb, DA_OMOUTPUT);
  ASSERT_EQ(Add(o, "K", DA_KF_IDX, {1}), 0);
  const std::string dir = lib.dir.path();
  // The name matches K in spite of its case, and the IDX component is already there, so the other
  // column in the call makes no difference.
  EXPECT_EQ(Add(o, "k", DA_KF_IDX, {2}), DA_RC_EXISTS);
  EXPECT_EQ(CountFiles(dir, "t.idxk."), 1);
  EXPECT_EQ(CountFiles(dir, "t.auxk."), 0);
  // A new component: only that one is made; the key stays as it was.
  ASSERT_EQ(Add(o, "K", DA_KF_AUX, {2}), 0);
  EXPECT_EQ(CountFiles(dir, "t.idxk."), 1);
  EXPECT_EQ(CountFiles(dir, "t.auxk."), 1);
  EXPECT_EQ(CountFiles(dir, "t.hbxk."), 0);
  DA_ICB* icb = Icb(t.fcb, "K");
  ASSERT_NE(icb, nullptr);
  // The call that added AUX named column 2, yet the key still holds column 1: for an existing
  // index the column list does not change the key.
  EXPECT_EQ(icb->kstr.nvar0[0], 1);
  EXPECT_EQ(t.fcb->xoe.xoe.nindexes, 1);
  // The refusal depends on the component alone; that the column now agrees with the key does not
  // help.
  EXPECT_EQ(Add(o, "K", DA_KF_AUX, {1}), DA_RC_EXISTS);
  ASSERT_EQ(Add(o, "K", DA_KF_HYB, {1}), 0);
  EXPECT_EQ(CountFiles(dir, "t.hbxk."), 1);
  EXPECT_GT(icb->head->hybFibOff, 0);
  // A hybrid component raises an old file header's version.
  EXPECT_EQ(t.fcb->dshdr.version, DA_DSFHEAD_VER);
}

// H stands between A and Z and is the one index on column 2, so dropping it tests both the
// relinking of the chain around a middle record and the clearing of that column's entry.
TEST_F(Idx, DroppingComponentsAndTheLastOne) {
  Lib lib;
  Cols cols({{1, 8}, {1, 8}});
  Table t(lib, "T", cols);
  Open o(t.fcb, DA_OMOUTPUT);
  ASSERT_EQ(Add(o, "A", DA_KF_IDX, {1}), 0);
  // The bits 0x10 and 0x8 are set so that the drop of IDX can be seen to take them away as well:
  // afterwards the flags equal HYB alone.
  ASSERT_EQ(Add(o, "H", DA_KF_IDX | DA_KF_HYB | 0x10 | 0x8, {2}), 0);
  ASSERT_EQ(Add(o, "Z", DA_KF_IDX, {1}), 0);
  const std::string dir = lib.dir.path();
  DA_ICB* h = Icb(t.fcb, "H");
  ASSERT_NE(h, nullptr);
  // The table of keys by column is indexed from 0, so entry 1 belongs to column 2.
  ASSERT_NE(t.fcb->keytab[1], nullptr);
  EXPECT_EQ(t.fcb->keysum.maxkeylen, 8);

  // IDX goes, HYB stays: the record is kept, its flags lose 0x58.
  ASSERT_EQ(DropIdx(o, "h", DA_KF_IDX), 0);
  EXPECT_EQ(CountFiles(dir, "t.idxh."), 0);
  EXPECT_EQ(CountFiles(dir, "t.hbxh."), 1);
  EXPECT_EQ(h->head->idxFibOff, -1);
  EXPECT_EQ(h->head->keyFlags, (uint32_t)DA_KF_HYB);
  // The flags are kept in the record's header and again in the key structure. A drop has to change
  // both, and the record on disk, or they would disagree about which components exist.
  EXPECT_EQ(h->kstr.keyflags, (uint32_t)DA_KF_HYB);
  EXPECT_EQ(t.fcb->xoe.xoe.nindexes, 3);
  std::vector<RawIdx> chain = Chain(t.Bytes(), t.fcb->hdrOff);
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[1].keyFlags, (uint32_t)DA_KF_HYB);
  EXPECT_EQ(chain[1].idxFibOff, -1);

  // The last component goes: the record leaves the chain and the names.
  ASSERT_EQ(DropIdx(o, "H", DA_KF_HYB), 0);
  EXPECT_EQ(Icb(t.fcb, "H"), nullptr);
  EXPECT_EQ(CountFiles(dir, "t.hbxh."), 0);
  EXPECT_EQ(Names(t.fcb), std::vector<std::string>({"A", "Z"}));
  // No other index uses column 2, so its entry goes. Column 1 is still used by A and Z.
  EXPECT_EQ(t.fcb->keytab[1], nullptr);
  chain = Chain(t.Bytes(), t.fcb->hdrOff);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].name, "A");
  EXPECT_EQ(chain[1].name, "Z");
  // The count in the row header must follow the chain, because a load refuses a table whose count
  // and chain differ.
  EXPECT_EQ(Field<int32_t>(t.Bytes(), (size_t)t.xoeOff + 76), 2);

  // The first record goes: link 2 moves on.
  ASSERT_EQ(DropIdx(o, "A", DA_KF_IDX), 0);
  chain = Chain(t.Bytes(), t.fcb->hdrOff);
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0].name, "Z");
  ASSERT_EQ(DropIdx(o, "Z", DA_KF_IDX), 0);
  EXPECT_TRUE(Chain(t.Bytes(), t.fcb->hdrOff).empty());
  // With the last index the name array, the column entry and the longest key length all return to
  // their empty values, and a further drop reports that the name was not found.
  EXPECT_EQ(t.fcb->indexes, nullptr);
  EXPECT_EQ(t.fcb->xoe.xoe.nindexes, 0);
  EXPECT_EQ(t.fcb->keytab[0], nullptr);
  EXPECT_EQ(t.fcb->keysum.maxkeylen, 0);
  EXPECT_EQ(DropIdx(o, "Z", DA_KF_IDX), DA_RC_NOTFOUND);
}

TEST_F(Idx, DropWithAnOpenHandleChangesNothing) {
  Lib lib;
  Cols cols({{1, 8}});
  Table t(lib, "T", cols);
  Open o(t.fcb, DA_OMOUTPUT);
  ASSERT_EQ(Add(o, "K", DA_KF_IDX | DA_KF_AUX, {1}), 0);
  U_SNAME n = Name("K");
  DA_IDX* aux = nullptr;
  // DA_IO_AUX picks the AUX component; without it the open would take IDX. The handle is what
  // makes AUX busy.
  ASSERT_EQ(daopidx(o.fid(), &n, DA_IO_AUX, &aux), 0);
  std::string before = t.Bytes();
  EXPECT_EQ(DropIdx(o, "K", DA_KF_AUX), DA_RC_IDXBUSY);
  // One busy component refuses the whole request. IDX has no handle here, yet it must stay, since
  // a half-done drop would leave the index changed after an error.
  EXPECT_EQ(DropIdx(o, "K", DA_KF_IDX | DA_KF_AUX), DA_RC_IDXBUSY);
  EXPECT_EQ(t.Bytes(), before);
  EXPECT_EQ(CountFiles(lib.dir.path(), "t.auxk."), 1);
  // The other component is free to go.
  ASSERT_EQ(DropIdx(o, "K", DA_KF_IDX), 0);
  EXPECT_EQ(CountFiles(lib.dir.path(), "t.idxk."), 0);
  ASSERT_EQ(aux->mt.closeidx(aux, DA_IDXIGNORE), 0);
  ASSERT_EQ(DropIdx(o, "K", DA_KF_AUX), 0);
  EXPECT_EQ(t.fcb->xoe.xoe.nindexes, 0);
}

TEST_F(Idx, ChangesNeedAnOutputOrUtilityOpen) {
  Lib lib;
  Cols cols({{1, 8}});
  Table t(lib, "T", cols);
  Open out(t.fcb, DA_OMOUTPUT);
  // K has to exist before the loop, so that the refused drop and replace fail because of the
  // open's mode and not because the index is missing.
  ASSERT_EQ(Add(out, "K", DA_KF_IDX, {1}), 0);
  for (int32_t mode : {DA_OMINPUT, DA_OMUPDATE, DA_OMAPPEND}) {
    Open o(t.fcb, mode);
    U_SNAME a = Name("K"), b = Name("L");
    EXPECT_EQ(Add(o, "L", DA_KF_IDX, {1}), DA_RC_NOTOUTPUT) << mode;
    EXPECT_EQ(DropIdx(o, "K", DA_KF_IDX), DA_RC_NOTOUTPUT) << mode;
    // The target's name comes first and the source's second: K would take the name L.
    EXPECT_EQ(darpidx(o.fid(), &b, &a, DA_KF_IDX), DA_RC_NOTOUTPUT) << mode;
  }
  Open util(t.fcb, DA_OMUTIL);
  EXPECT_EQ(Add(util, "L", DA_KF_IDX, {1}), 0);
}

// A failed add must undo everything it began. The count, the list of control blocks, the directory
// and the chain on disk are each looked at.
TEST_F(Idx, BadAddsLeaveNothingBehind) {
  Lib lib;
  Cols cols({{1, 8}, {2, 4}});
  Table t(lib, "T", cols);
  Open o(t.fcb, DA_OMOUTPUT);
  struct Case {
    const char* what;
    const char* name;
    std::vector<int32_t> cols;
    hs_int32_t rc;
  };
  // Column numbers start at 1, so in this table of two columns 0 and 3 lie just outside the range.
  // The index name becomes part of a file name, where a '/' would act as a path separator.
  const Case cases[] = {
      {"column 0", "K", {0}, DA_RC_INVALID},
      {"column past the table", "K", {3}, DA_RC_INVALID},
      {"no column", "K", {}, DA_RC_INVALID},
      {"empty name", "", {1}, DA_RC_INVALID},
      {"name with '/'", "a/b", {1}, DA_RC_ASSERT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Add(o, c.name, DA_KF_IDX, c.cols), c.rc) << c.what;
    EXPECT_EQ(t.fcb->xoe.xoe.nindexes, 0) << c.what;
    EXPECT_TRUE(hslempty(&t.fcb->icbs)) << c.what;
  }
  // A descriptor that does not carry its number.
  t.fcb->vars[1].nvar0 = 7;
  testkit::CaptureStdout log;
  EXPECT_EQ(Add(o, "K", DA_KF_IDX, {2}), DA_RC_ASSERT);
  EXPECT_NE(log.Finish().find("Assertion failed: daidx/"), std::string::npos);
  // The number is put back before the table is used again.
  t.fcb->vars[1].nvar0 = 2;
  EXPECT_EQ(t.fcb->xoe.xoe.nindexes, 0);
  EXPECT_EQ(CountFiles(lib.dir.path(), "t.idx"), 0);
  EXPECT_EQ(Chain(t.Bytes(), t.fcb->hdrOff).size(), 0u);
}

TEST_F(Idx, ReplaceGivesTheSourceTheTargetsName) {
  Lib lib;
  Cols cols({{1, 8}});
  Table t(lib, "T", cols);
  Open o(t.fcb, DA_OMOUTPUT);
  ASSERT_EQ(Add(o, "Old", DA_KF_IDX, {1}), 0);
  ASSERT_EQ(Add(o, "New", DA_KF_IDX | DA_KF_AUX, {1}), 0);
  const std::string dir = lib.dir.path();
  // The source must differ from the target and must exist; the two refusals below cover both rules
  // before the real replacement.
  U_SNAME target = Name("Old"), source = Name("New"), none = Name("None");
  EXPECT_EQ(darpidx(o.fid(), &target, &none, DA_KF_IDX), DA_RC_NOTFOUND);
  // Replacing an index by itself would drop its own files.
  EXPECT_EQ(darpidx(o.fid(), &source, &source, DA_KF_IDX), DA_RC_INVALID);
  EXPECT_EQ(CountFiles(dir, "t.idxnew."), 1);

  // Old has an IDX component alone and New has both. Old's own file must make way, and New's two
  // files take over its name, including an AUX file that Old did not have.
  ASSERT_EQ(darpidx(o.fid(), &target, &source, DA_KF_IDX | DA_KF_AUX), 0);
  EXPECT_EQ(Names(t.fcb), std::vector<std::string>({"Old"}));
  EXPECT_EQ(CountFiles(dir, "t.idxnew."), 0);
  EXPECT_EQ(CountFiles(dir, "t.auxnew."), 0);
  EXPECT_EQ(CountFiles(dir, "t.idxold."), 1);
  EXPECT_EQ(CountFiles(dir, "t.auxold."), 1);
  std::vector<RawIdx> chain = Chain(t.Bytes(), t.fcb->hdrOff);
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0].name, "Old");
  // The components come from the source's record; Old's flags had no AUX.
  EXPECT_EQ(chain[0].keyFlags, (uint32_t)(DA_KF_IDX | DA_KF_AUX));
  // The renamed components open through their FIBs.
  DA_IDX* h = nullptr;
  // AUX is opened under the target's name because Old had none before, so a success can come from
  // the renamed component alone.
  ASSERT_EQ(daopidx(o.fid(), &target, DA_IO_AUX, &h), 0);
  EXPECT_EQ(h->mt.closeidx(h, DA_IDXIGNORE), 0);
}

// ------------------------------------------------------------ loading
TEST_F(Idx, ReopenLoadsTheChainWithKeysAndBuilders) {
  Lib lib;
  Cols cols({{1, 8}, {2, 6}, {1, 3}});
  Table t(lib, "T", cols);
  {
    Open o(t.fcb, DA_OMOUTPUT);
    ASSERT_EQ(Add(o, "A", DA_KF_IDX, {2}), 0);
    ASSERT_EQ(Add(o, "B", DA_KF_IDX | DA_KF_NOMISSING, {3, 1}), 0);
  }
  ASSERT_EQ(t.Close(), 0);
  hs_int32_t ld, ck;
  // Two codes come back: ld from loading the chain and ck from the open-time check. A control
  // block can be returned even when ld reports an error, so the pointer alone does not prove a
  // good load.
  DA_FCB* fcb = t.Reopen(DA_OMINPUT, &ld, &ck);
  ASSERT_NE(fcb, nullptr);
  ASSERT_EQ(ld, 0);
  EXPECT_EQ(ck, 0);
  EXPECT_EQ(Names(fcb), std::vector<std::string>({"A", "B"}));
  DA_ICB* b = Icb(fcb, "b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->kstr.type, DA_KEYCOMP);
  // The key is column 3 and then column 1, so its length is 3 + 8 = 11.
  EXPECT_EQ(b->kstr.length, 11);
  // The pointers follow the key's order, not the table's, and lead to the table's own descriptors:
  // columns 3 and 1 are entries 2 and 0.
  EXPECT_EQ(b->kstr.nstrs[0], &fcb->vars[2]);
  EXPECT_EQ(b->kstr.nstrs[1], &fcb->vars[0]);
  // The key points to the builder inside the same control block. A plain copy of the block would
  // still point to the original's builder.
  ASSERT_EQ(b->kstr.skb, &b->skb);
  EXPECT_EQ(b->skb.info.creflags & 0x1f, 21);
  EXPECT_EQ(b->skb.info.colkeylen, 11);
  EXPECT_EQ(b->skb.info.ncols, 2);
  // Column 3 follows columns of 8 and 6 bytes, so it starts at byte 14 of the row, counted from 0.
  EXPECT_EQ(b->skb.info.cols[0].npos, 14);
  EXPECT_EQ(Icb(fcb, "A")->skb.info.creflags & 0x1f, 5);
  ASSERT_NE(fcb->keytab[0], nullptr);
  // Column 1 is used by B alone, as part of a composite key, so both counters are 1. Column 2 has
  // only the simple key A, so its composite counter stays 0.
  EXPECT_EQ(fcb->keytab[0]->numused, 1);
  EXPECT_EQ(fcb->keytab[0]->numcomp, 1);
  EXPECT_EQ(fcb->keytab[1]->numcomp, 0);
  // Both figures are maxima over the indexes: A has 6 bytes and one column, B has 11 bytes and
  // two.
  EXPECT_EQ(fcb->keysum.maxkeylen, 11);
  EXPECT_EQ(fcb->keysum.maxkeycols, 2);
  Open o(fcb, DA_OMINPUT);
  U_SNAME n = Name("A");
  DA_KEYSTR* k = nullptr;
  ASSERT_EQ(daqyicb(o.fid(), &n, &k), 0);
  // The query hands out the table's own key structure, not a copy, so the caller must neither free
  // it nor keep it beyond the index.
  EXPECT_EQ(k, &Icb(fcb, "A")->kstr);
  int32_t count = -1;
  DA_KEYSTR** keys = nullptr;
  // Column 1 is the second part of B's key, so the query finds a column at a later position too
  // and not just leading ones.
  ASSERT_EQ(daqyidx(o.fid(), 1, &count, &keys), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(keys[0], &b->kstr);
  ASSERT_EQ(daqyidx(o.fid(), 2, &count, &keys), 0);
  EXPECT_EQ(count, 1);
  t.fcb = fcb;
}

// Every case patches one field of a closed file and loads it again. Each one builds its own
// library, so no damage carries over.
TEST_F(Idx, DamagedChainsAndRecordsAreRefused) {
  struct Case {
    const char* what;
    int64_t field;  // offset in the second record, or -1 for the row header's count
    int64_t value;
    int width;
  };
  // The second record has the layout of a single 8-byte key: statistics at 304, the column number
  // at 352, the end at 356. A column count of 2 would therefore need 352 + 8 = 360 bytes, and
  // column numbers placed at 356 would start at the end.
  const Case cases[] = {
      {"count 3, chain of 2", -1, 3, 4},
      {"column past the table", 352, 9, 4},
      {"column 0", 352, 0, 4},
      {"key column count past the record", 92, 2, 4},
      {"column numbers past the record", 56, 356, 8},
      {"key length past the record", 80, 400, 4},
      {"statistics offset moved", 48, 320, 8},
      {"record length below its parts", 4, 300, 4},
      {"record length past the file", 4, 1 << 30, 4},
      {"name length 40", 232, 40, 2},
  };
  for (const Case& c : cases) {
    Lib lib;
    Cols cols({{1, 8}, {1, 8}});
    Table t(lib, "T", cols);
    {
      Open o(t.fcb, DA_OMOUTPUT);
      ASSERT_EQ(Add(o, "A", DA_KF_IDX, {1}), 0);
      ASSERT_EQ(Add(o, "B", DA_KF_IDX, {2}), 0);
    }
    // The record's offset is read from the control block while the table is still open; the patch
    // is made after the close.
    int64_t second = Icb(t.fcb, "B")->headOff;
    ASSERT_EQ(t.Close(), 0);
    std::string mdf = lib.Mdf("t");
    int64_t at = c.field < 0 ? t.xoeOff + 76 : second + c.field;
    // The patch has exactly the field's width. A wider one would also change the neighbouring
    // field, and the load might then be refused for another reason.
    if (c.width == 8)
      PatchValue<int64_t>(mdf, at, c.value);
    else if (c.width == 4)
      PatchValue<int32_t>(mdf, at, (int32_t)c.value);
    else
      PatchValue<int16_t>(mdf, at, (int16_t)c.value);
    hs_int32_t ld, ck;
    testkit::CaptureStdout log;
    ASSERT_NE(t.Reopen(DA_OMINPUT, &ld, &ck), nullptr) << c.what;
    std::string text = log.Finish();
    // Two cases patch the length at offset 4. With 1 << 30 the read itself runs out of file, which
    // gives a short read; with 300 the record can be read and is then found too short for its
    // parts.
    if (c.field == 4 && c.value > 1000) {
      EXPECT_EQ(ld, DA_RC_SHORTREAD) << c.what;
    } else {
      // The table's damage, named in the log (it was an internal check's
      // failure, whose text does not say that the table is damaged).
      EXPECT_EQ(ld, DA_RC_DAMAGED) << c.what;
      EXPECT_NE(text.find("Table t is damaged: an index record"), std::string::npos) << c.what << ": " << text;
    }
  }
}

TEST_F(Idx, AnIndexCountTheFileCannotHoldIsRefused) {
  Lib lib;
  Cols cols({{1, 8}});
  Table t(lib, "T", cols);
  {
    Open o(t.fcb, DA_OMOUTPUT);
    ASSERT_EQ(Add(o, "A", DA_KF_IDX, {1}), 0);
  }
  ASSERT_EQ(t.Close(), 0);
  // This is the largest signed 32-bit count, while the chain has one record. An array sized by the
  // count alone would need more than two billion entries, so the answer must be damage and not a
  // failed allocation.
  PatchValue<int32_t>(lib.Mdf("t"), t.xoeOff + 76, 0x7fffffff);
  hs_int32_t ld, ck;
  testkit::CaptureStdout log;
  ASSERT_NE(t.Reopen(DA_OMINPUT, &ld, &ck), nullptr);
  EXPECT_EQ(ld, DA_RC_DAMAGED);
}

// ------------------------------------------------------------ open check
TEST_F(Idx, TheOpenCheckFlagsComponentsOutOfStep) {
  Lib lib;
  Cols cols({{1, 8}});
  Table t(lib, "T", cols);
  Open o(t.fcb, DA_OMOUTPUT);
  ASSERT_EQ(Add(o, "K", DA_KF_IDX | DA_KF_AUX, {1}), 0);
  DA_ICB* icb = Icb(t.fcb, "K");
  ASSERT_NE(icb, nullptr);
  // The check reports in two ways: by its return code and by these flags. The test clears the
  // flags between cases so that each comparison sees what one check has set.
  DA_KEYSTAT* ks = &icb->kstr.keystat;
  EXPECT_EQ(dackidx(t.fcb), 0);
  EXPECT_EQ(ks->flags, 0u);

  // The IDX files carry another revision.
  DA_FD* md = t.fcb->mdfd;
  // This moves the revision of the IDX files alone, so they no longer agree with the metadata
  // file. The call with -1 further down moves the metadata file itself.
  ASSERT_EQ(md->mt.fdrevise(md, icb->head->idxFibOff), 0);
  EXPECT_EQ(dackidx(t.fcb), DA_RC_IDXCHECK);
  EXPECT_EQ(ks->flags, (uint32_t)(DA_KS_IDXREV | DA_KS_UNTRUSTED));

  // Size mismatches: in dynamic update mode the IDX one is not counted,
  // the AUX one is.
  struct Case {
    bool dynamic;
    int64_t idxSize, auxSize;
    hs_int32_t rc;
    uint32_t flags;
  };
  // The components are new and empty. A logical size of 8193 would need two blocks of 8192 and a
  // size of 100 would need one, so neither fits an empty file, while 0 does.
  const Case cases[] = {
      {false, 8193, 0, DA_RC_IDXCHECK, DA_KS_IDXBAD | DA_KS_UNTRUSTED},
      {true, 8193, 0, 0, 0},
      {true, 0, 100, DA_RC_IDXCHECK, DA_KS_AUXBAD | DA_KS_UNTRUSTED},
      {false, 0, 0, 0, 0},
  };
  // Back in step: the AUX files and the metadata file follow.
  ASSERT_EQ(md->mt.fdrevise(md, icb->head->auxFibOff), 0);
  ASSERT_EQ(md->mt.fdrevise(md, -1), 0);
  ks->flags = 0;
  EXPECT_EQ(dackidx(t.fcb), 0);
  for (const Case& c : cases) {
    ks->flags = 0;
    t.fcb->oflags = c.dynamic ? DA_OF_DYNAMIC : 0;
    // The sizes are changed in memory only; the files keep their real size.
    icb->head->idxFilesize = c.idxSize;
    icb->head->auxFilesize = c.auxSize;
    EXPECT_EQ(dackidx(t.fcb), c.rc) << c.idxSize << " " << c.auxSize;
    EXPECT_EQ(ks->flags, c.flags) << c.idxSize << " " << c.auxSize;
  }
  t.fcb->oflags = 0;
  // A dirty component, and statistics that do not cover the rows.
  ks->flags = 0;
  // A dirty state marks the index as bad but returns 0, unlike a mismatch of revision or size,
  // which returns DA_RC_IDXCHECK.
  icb->head->idxState = DA_IDXDIRTY;
  EXPECT_EQ(dackidx(t.fcb), 0);
  EXPECT_EQ(ks->flags, (uint32_t)(DA_KS_IDXBAD | DA_KS_UNTRUSTED));
  icb->head->idxState = DA_IDXCLEAN;
  ks->flags = 0;
  // Five rows are claimed while the statistics cover none. This costs the statistics their trust
  // but does not mark the component as bad, and in dynamic update mode it is not flagged at all.
  t.fcb->xoe.xoe.numobs = 5;
  EXPECT_EQ(dackidx(t.fcb), 0);
  EXPECT_EQ(ks->flags, DA_KS_UNTRUSTED);
  ks->flags = 0;
  t.fcb->oflags = DA_OF_DYNAMIC;
  EXPECT_EQ(dackidx(t.fcb), 0);
  EXPECT_EQ(ks->flags, 0u);
  // The mode and the row count were changed by hand and are put back before the open and the table
  // close.
  t.fcb->oflags = 0;
  t.fcb->xoe.xoe.numobs = 0;
}

TEST_F(Idx, AMissingComponentFileIsFound) {
  Lib lib;
  Cols cols({{1, 8}});
  Table t(lib, "T", cols);
  Open o(t.fcb, DA_OMOUTPUT);
  ASSERT_EQ(Add(o, "K", DA_KF_IDX, {1}), 0);
  // The files are removed behind the open table's back, so the check has to look in the directory
  // and cannot rely on the control block. The prefix compared is 7 characters long.
  for (const std::string& f : sdatest::List(lib.dir.path()))
    if (f.compare(0, 7, "t.idxk.") == 0) unlink((lib.dir.path() + "/" + f).c_str());
  DA_ICB* icb = Icb(t.fcb, "K");
  EXPECT_EQ(dackidx(t.fcb), DA_RC_IDXCHECK);
  EXPECT_EQ(icb->kstr.keystat.flags, (uint32_t)(DA_KS_IDXGONE | DA_KS_UNTRUSTED));
  // The drop does not try to delete the missing files.
  testkit::CaptureStdout log;
  EXPECT_EQ(DropIdx(o, "K", DA_KF_IDX), 0);
  EXPECT_EQ(log.Finish().find("Unexpected error"), std::string::npos);
}

// ------------------------------------------------------------ statistics
TEST_F(Idx, KeyStatisticsAreStoredInTheRecord) {
  Lib lib;
  Cols cols({{2, 4}});
  Table t(lib, "T", cols);
  Open o(t.fcb, DA_OMOUTPUT);
  ASSERT_EQ(Add(o, "K", DA_KF_IDX, {1}), 0);
  DA_KEYSTAT st{};
  // The arrays have no terminator: smallest and largest values are exactly as long as the key,
  // here 4 bytes.
  char lo[4] = {'a', 'b', 'c', 'd'}, hi[4] = {'w', 'x', 'y', 'z'};
  st.minval = lo;
  st.maxval = hi;
  st.numvals = 12;
  st.nummiss = 3;
  st.highobs = 40;
  st.finstat = 7;
  U_SNAME n = Name("k"), none = Name("x");
  EXPECT_EQ(dastkst(o.fid(), &none, &st), DA_RC_NOTFOUND);
  ASSERT_EQ(dastkst(o.fid(), &n, &st), 0);
  DA_KEYSTR* k = nullptr;
  ASSERT_EQ(daqyicb(o.fid(), &n, &k), 0);
  EXPECT_EQ(k->keystat.numvals, 12);
  EXPECT_EQ(k->keystat.highobs, 40);
  EXPECT_EQ(memcmp(k->keystat.maxval, "wxyz", 4), 0);
  // The record is parsed from the file while the table is still open, so the values must have been
  // written by the call itself and not by a later close.
  RawIdx r = Chain(t.Bytes(), t.fcb->hdrOff).at(0);
  EXPECT_EQ(r.minval, "abcd");
  EXPECT_EQ(r.maxval, "wxyz");
  EXPECT_EQ(r.numvals, 12);
  EXPECT_EQ(r.nummiss, 3);
  EXPECT_EQ(r.highobs, 40);
  EXPECT_EQ(r.finstat, 7);
  // The statistics written alone at the request of the key statistics flag.
  DA_ICB* icb = Icb(t.fcb, "K");
  // Both values are changed in memory, past dastkst. The flag asks for the statistics part alone,
  // so 99 reaches the disk while highobs, which lies outside that part, keeps its stored 40.
  icb->idxkst->numvals = 99;
  icb->head->highobs = 1;  // not part of the statistics record
  icb->kstr.keystat.flags |= DA_KS_WRITE;
  ASSERT_EQ(daflicb(icb), 0);
  // The request is cleared once it has been carried out, so it does not stay pending for the next
  // flush.
  EXPECT_EQ(icb->kstr.keystat.flags & DA_KS_WRITE, 0u);
  r = Chain(t.Bytes(), t.fcb->hdrOff).at(0);
  EXPECT_EQ(r.numvals, 99);
  EXPECT_EQ(r.highobs, 40);
}

TEST_F(Idx, QueriesCheckTheirArguments) {
  Lib lib;
  Cols cols({{1, 8}, {1, 8}});
  Table t(lib, "T", cols);
  Open o(t.fcb, DA_OMINPUT);
  int32_t count = -1;
  DA_KEYSTR** keys = nullptr;
  // Columns are numbered from 1, so 0 and 3 are the nearest values outside a table of two columns.
  EXPECT_EQ(daqyidx(o.fid(), 0, &count, &keys), DA_RC_INVALID);
  EXPECT_EQ(daqyidx(o.fid(), 3, &count, &keys), DA_RC_INVALID);
  // A valid column without an index is no error: the call succeeds with a count of 0 and a null
  // array. An unknown index name, by contrast, gives DA_RC_NOTFOUND.
  ASSERT_EQ(daqyidx(o.fid(), 2, &count, &keys), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(keys, nullptr);
  U_SNAME n = Name("Missing");
  DA_KEYSTR* k = nullptr;
  EXPECT_EQ(daqyicb(o.fid(), &n, &k), DA_RC_NOTFOUND);
  DA_IDX* h = nullptr;
  EXPECT_EQ(daopidx(o.fid(), &n, 0, &h), DA_RC_NOTFOUND);
  EXPECT_EQ(h, nullptr);
  // The failed open must not leave a handle on the open's list.
  EXPECT_EQ(o.Handles(), 0);
}

TEST_F(Idx, TheTemplatesHoldTheIndexMethods) {
  // Opens take their methods from one of two templates, and both must hold the same functions; a
  // slot wrong in one would show only in opens made from that one.
  for (const DA_FIDMT* mt : {&dagcb->fidmt_r, &dagcb->fidmt_l}) {
    EXPECT_EQ(mt->addidx, daadidx);
    EXPECT_EQ(mt->dropidx, dadridx);
    EXPECT_EQ(mt->replaceidx, darpidx);
    EXPECT_EQ(mt->openidx, daopidx);
    EXPECT_EQ(mt->queryidx, daqyidx);
    EXPECT_EQ(mt->queryicb, daqyicb);
    EXPECT_EQ(mt->setkeystat, dastkst);
  }
}

TEST_F(Idx, AnUpdateCloseRevisesTheComponents) {
  Lib lib;
  Cols cols({{1, 8}});
  {
    Table t(lib, "T", cols, DA_OMUTIL);
    // Declared after the table, the open is destroyed first, so both closes have happened when the
    // directory is listed.
    Open o(t.fcb, DA_OMUTIL);
    ASSERT_EQ(Add(o, "K", DA_KF_IDX | DA_KF_AUX, {1}), 0);
    EXPECT_EQ(CountFiles(lib.dir.path(), "t.idxk."), 1);
  }
  // Revision 1 at creation, 2 after the close of a utility open.
  for (const char* prefix : {"t.idxk.", "t.auxk."}) {
    // The files are counted because the check of the revision sits inside the loop: with no
    // matching file it would not run, and the test would pass without having tested anything.
    int n = 0;
    for (const std::string& f : sdatest::List(lib.dir.path()))
      if (f.compare(0, strlen(prefix), prefix) == 0) {
        n++;
        EXPECT_NE(f.find(".2.ryxo9"), std::string::npos) << f;
      }
    EXPECT_EQ(n, 1) << prefix;
  }
}

}  // namespace idx_test
