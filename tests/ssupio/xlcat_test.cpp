// Catalog members through the test engine: catalogs and entries opened,
// written, read and closed; the entry-type table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "xdskit.h"
#include "xl.h"

namespace xlcat_test {

using xdskit::Sub;

// Set-up has already assigned LIBA to the test engine, so a test can open catalogs in it at once.
// Tear-down reports members still open on a library, so each test closes its catalogs.
class Xl : public xdskit::XdsEnv {
 protected:
  static XLPARM Cat(const char* lib, const std::string& name) { return xdskit::CatReq(lib, name); }
  static XLMPARM Entry(XL_FID* cat, const std::string& name, const char* type) {
    return xdskit::EntryReq(cat, name, type);
  }
};

TEST_F(Xl, EntryNamesAndRecords) {
  XLPARM pb = Cat("LIBA", "FORMATS");
  XL_FID* cat = nullptr;
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  ASSERT_NE(cat, nullptr);
  XLMPARM ep = Entry(cat, "DATE", "FORMAT  ");
  XL_MFID* e = nullptr;
  ASSERT_EQ(xlmopen(&ep, &e), 0);
  // The object name is the 8-character type followed by the entry name padded to 32: DATE and 28
  // blanks.
  EXPECT_EQ(std::string(Block()->last_object), "FORMAT  DATE" + std::string(28, ' '));
  XLMRWPARM rw;
  memset(&rw, 0, sizeof rw);
  char rec[] = "record one";
  rw.dataptr = rec;
  rw.reclen = 10;
  rw.rectype = 7;
  ASSERT_EQ(xlmwrit(e, &rw), 0);
  ASSERT_EQ(xlmclos(e, 0), 0);
  ASSERT_EQ(xlmopen(&ep, &e), 0);
  char buf[32] = {};
  memset(&rw, 0, sizeof rw);
  rw.dataptr = buf;
  // Goes in as the size of the buffer and comes back as the length of the record, here 10. It must
  // be set again before each read.
  rw.reclen = sizeof buf;
  ASSERT_EQ(xlmread(e, &rw), 0);
  EXPECT_EQ(rw.reclen, 10);
  EXPECT_EQ(rw.rectype, 7);
  EXPECT_EQ(std::string(buf, 10), "record one");
  rw.reclen = sizeof buf;
  EXPECT_EQ(xlmread(e, &rw), XH_RC_EOL);
  ASSERT_EQ(xlmclos(e, 0), 0);
  // The other format types; a type that is not in the table.
  for (const char* t : {"FORMATC ", "INFMT   ", "INFMTC  "}) {
    XLMPARM p = Entry(cat, "X", t);
    ASSERT_EQ(xlmopen(&p, &e), 0) << t;
    EXPECT_EQ(std::string(Block()->last_object, 8), t);
    ASSERT_EQ(xlmclos(e, 0), 0);
  }
  for (const char* t : {"format  ", "NOSUCH  ", "        "}) {
    XLMPARM p = Entry(cat, "X", t);
    // A value that is not null, so the check below proves that the failed open cleared the
    // pointer. It is only compared, never followed.
    e = (XL_MFID*)1;
    EXPECT_EQ(xlmopen(&p, &e), XH_RC_BADARG) << t;
    EXPECT_EQ(e, nullptr);
  }
  EXPECT_EQ(xlclose(cat, 0), 0);
}

TEST_F(Xl, ClosingOneEntryLeavesTheOthersToTheCatalog) {
  XLPARM pb = Cat("LIBA", "FORMATS");
  XL_FID* cat = nullptr;
  ASSERT_EQ(xlopen(&pb, &cat), 0);
  XL_MFID* e[3] = {};
  for (int i = 0; i < 3; i++) {
    XLMPARM ep = Entry(cat, "F" + std::to_string(i), "FORMAT  ");
    ASSERT_EQ(xlmopen(&ep, &e[i]), 0);
  }
  // New entries go to the front: e[2], e[1], e[0]. Closing e[0] takes out the tail, so e[1] must
  // become the end of the chain.
  EXPECT_EQ(cat->next, e[2]);
  int32_t closes = Block()->entry_closes;
  ASSERT_EQ(xlmclos(e[0], 0), 0);
  EXPECT_EQ(Block()->entry_closes, closes + 1);
  EXPECT_EQ(cat->next, e[2]);
  EXPECT_EQ(e[2]->next, e[1]);
  EXPECT_EQ(e[1]->next, nullptr);
  int32_t cats = Block()->cat_closes;
  EXPECT_EQ(xlclose(cat, 0), 0);
  // One close by hand and two by the catalog make closes + 3. After xlclose, e[1] and e[2] must
  // not be used or closed again.
  EXPECT_EQ(Block()->entry_closes, closes + 3);
  EXPECT_EQ(Block()->cat_closes, cats + 1);
}

TEST_F(Xl, FailedOpensHandOutNothing) {
  XLPARM pb = Cat("NOSUCH", "FORMATS");
  XL_FID* cat = (XL_FID*)1;
  xrmksub(0);
  EXPECT_EQ(xlopen(&pb, &cat), XH_RC_NOLIB);
  EXPECT_EQ(cat, nullptr);
  EXPECT_EQ(Sub(), "NOSUCH  ");
  // The engine refuses: the caller's pointer is null, not a freed block.
  pb = Cat("LIBA", "FAILCAT");
  cat = (XL_FID*)1;
  EXPECT_EQ(xlopen(&pb, &cat), TSTENG_RC_CAT);
  EXPECT_EQ(cat, nullptr);
}

TEST(XlTable, FormatRows) {
  char out[8];
  struct {
    int32_t row;
    const char* name;
  } rows[] = {{3, "FORMAT  "}, {40, "FORMATC "}, {57, "INFMT   "}, {58, "INFMTC  "}, {1, "        "}};
  for (auto& r : rows) {
    ASSERT_EQ(xlmname(r.row, out), 0);
    EXPECT_EQ(std::string(out, 8), r.name) << r.row;
  }
  // Rows count from 1, so 0 and 223 are refused, while row 1 above is valid with a blank name.
  EXPECT_EQ(xlmname(0, out), XH_RC_BADARG);
  EXPECT_EQ(xlmname(223, out), XH_RC_BADARG);
  EXPECT_EQ(objtypename[221][8], '\0');
  EXPECT_EQ(objtypename[2][9], '\0');
}

}  // namespace xlcat_test
