// One changed field of a table's metadata that still reads as a table is
// damage at open: a row length that disagrees with the others (every row
// after the first read at the wrong place) and a column name's reference
// moved onto another column's name (the column shown under its letters).
#include "idxtest.h"

namespace metarow_test {

using namespace idxtest;
using metatest::Meta;
using sdatest::PatchFile;

class MetaRow : public Meta {};

TEST_F(MetaRow, DisagreeingRowLengthsAndMovedNamesAreDamage) {
  Lib lib;
  Cols cols({{1, 8}, {2, 3}, {2, 5}});
  cols.names = {"ID", "NAME", "CAT"};
  for (size_t i = 0; i < cols.names.size(); ++i) {
    cols.v[i].name = cols.names[i].data();
    cols.v[i].name_l = (int16_t)cols.names[i].size();
  }
  int64_t xoe = -1, vars = -1;
  {
    Table t(lib, "T", cols);
    ASSERT_TRUE(t.fcb);
    xoe = t.xoeOff;
    vars = t.fcb->dshdr.links[DA_LINK_VARS];
    ASSERT_EQ(t.Close(), 0);
  }
  const std::string mdf = lib.Mdf("t");
  const std::string good = FileText(mdf);
  const int32_t obslen = Field<int32_t>(good, (size_t)xoe + 56);
  ASSERT_EQ(obslen, 16);
  ASSERT_EQ(Field<int32_t>(good, (size_t)xoe + 52), obslen);
  ASSERT_EQ(Field<int32_t>(good, (size_t)xoe + 48), obslen);
  const int32_t blocksize = Field<int32_t>(good, (size_t)xoe + 60);
  ASSERT_GT(blocksize, obslen);
  const size_t pidAt = offsetof(DA_NAME7ODS, namepid);
  const uint32_t namePid = Field<uint32_t>(good, (size_t)vars + DA_NAME7LEN + pidAt);
  std::string said;
  ASSERT_EQ(OpenStatus(lib, &said), 0) << said;
  struct Case {
    const char* what;
    int64_t at;
    int32_t value;
    const char* said;
  } cases[] = {
      {"the row length on the wire one short", xoe + 52, obslen - 1, "its row lengths disagree"},
      {"the stored row length one short", xoe + 48, obslen - 1, "its stored row length is not its row length"},
      {"the block size one short", xoe + 60, blocksize - 1, "its block size is not a whole number of rows"},
      {"CAT's name moved onto NAME's", vars + 2 * DA_NAME7LEN + (int64_t)pidAt, (int32_t)namePid,
       "two of its column names or labels share their place in its metadata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PatchValue<int32_t>(mdf, c.at, c.value);
    EXPECT_EQ(OpenStatus(lib, &said), DA_RC_DAMAGED);
    EXPECT_NE(said.find(std::string("Table t is damaged: ") + c.said), std::string::npos) << said;
    PatchFile(mdf, 0, good.data(), good.size());
    EXPECT_EQ(OpenStatus(lib, &said), 0) << said;
  }
}

}  // namespace metarow_test
