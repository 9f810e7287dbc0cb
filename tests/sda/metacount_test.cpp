// Counts and lists of a table's metadata that contradict themselves are
// damage at open: a negative count of columns or indexes, an index whose
// record is listed twice (a chain led back to a record, or a second
// record of the same name).
#include "idxtest.h"

namespace metacount_test {

using namespace idxtest;
using metatest::Meta;
using sdatest::PatchFile;
using sdatest::PatchValue;

class MetaCount : public Meta {};

hs_int32_t Add(Open& o, const char* name, std::vector<int32_t> cols) {
  U_SNAME n = Name(name);
  return daadidx(o.fid(), &n, DA_KF_IDX, (int32_t)cols.size(), cols.data());
}

TEST_F(MetaCount, NegativeCountsAreDamage) {
  Lib lib;
  Cols cols({{1, 8}, {2, 3}});
  int64_t xoe;
  {
    Table t(lib, "T", cols);
    xoe = t.xoeOff;
    ASSERT_EQ(t.Close(), 0);
  }
  const std::string mdf = lib.Mdf("t");
  const std::string good = FileText(mdf);
  ASSERT_EQ(Field<int32_t>(good, (size_t)xoe + 72), 2);
  std::string said;
  ASSERT_EQ(OpenStatus(lib, &said), 0) << said;
  struct Case {
    int64_t at;
    const char* said;
  } cases[] = {
      {xoe + 72, "its count of columns is negative"},
      {xoe + 76, "its count of indexes is negative"},
  };
  for (const Case& c : cases) {
    PatchValue<int32_t>(mdf, c.at, (int32_t)0xfffffffa);
    EXPECT_EQ(OpenStatus(lib, &said), DA_RC_DAMAGED) << c.said;
    EXPECT_NE(said.find(std::string("Table t is damaged: ") + c.said), std::string::npos) << said;
    PatchFile(mdf, 0, good.data(), good.size());
    EXPECT_EQ(OpenStatus(lib, &said), 0) << said;
  }
  // A negative count of deleted rows would make the table count more rows
  // than it holds.
  PatchValue<int64_t>(mdf, xoe + 16, -6);
  EXPECT_EQ(OpenStatus(lib, &said), DA_RC_DAMAGED);
  EXPECT_NE(said.find("Table t is damaged: its count of deleted rows is negative"), std::string::npos) << said;
  PatchFile(mdf, 0, good.data(), good.size());
  EXPECT_EQ(OpenStatus(lib, &said), 0) << said;
}

TEST_F(MetaCount, AnIndexListedTwiceIsDamage) {
  Lib lib;
  Cols cols({{1, 8}, {1, 8}});
  Table t(lib, "T", cols);
  {
    Open o(t.fcb, DA_OMOUTPUT);
    ASSERT_EQ(Add(o, "A", {1}), 0);
    ASSERT_EQ(Add(o, "B", {2}), 0);
  }
  const int64_t hdr = t.fcb->hdrOff;
  ASSERT_EQ(t.Close(), 0);
  const std::string mdf = lib.Mdf("t");
  const std::string good = FileText(mdf);
  std::vector<RawIdx> chain = Chain(good, hdr);
  ASSERT_EQ(chain.size(), 2u);
  const std::string first = chain[0].name, second = chain[1].name;
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  struct Case {
    const char* what;
    int64_t at;
    std::string bytes;
  } cases[] = {
      {"the second record named as the first", chain[1].at + 234, first},
      {"the first record's link back to itself", chain[0].at + 8, std::string((const char*)&chain[0].at, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PatchFile(mdf, (off_t)c.at, c.bytes.data(), c.bytes.size());
    hs_int32_t ld = 0, ck = 0;
    testkit::CaptureStdout out;
    DA_FCB* fcb = t.Reopen(DA_OMINPUT, &ld, &ck);
    std::string said = out.Finish();
    EXPECT_EQ(ld, DA_RC_DAMAGED);
    EXPECT_NE(said.find("Table t is damaged: two of its index records name one index"), std::string::npos)
        << said;
    if (fcb) t.Close();
    PatchFile(mdf, 0, good.data(), good.size());
  }
  hs_int32_t ld = 0, ck = 0;
  ASSERT_TRUE(t.Reopen(DA_OMINPUT, &ld, &ck));
  EXPECT_EQ(ld, 0);
  EXPECT_EQ(ck, 0);
}

}  // namespace metacount_test
