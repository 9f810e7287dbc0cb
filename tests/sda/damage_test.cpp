// Tables whose files contradict each other or themselves are refused at
// open with DA_RC_DAMAGED and a log line naming the table, before any row
// is read: a data partition cut short (or a row count raised past the
// data), two columns of one name.  Each damage is made by the test on a
// table it made, and the table opens again once the damage is undone.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dacol.h"
#include "dafcb.h"
#include "damem.h"
#include "rtab.h"

namespace damage_test {

using metatest::Lib;
using rtab::kRow;
using sdatest::Field;
using sdatest::PatchFile;
using sdatest::PatchValue;
using testkit::FileText;

class Damage : public metatest::Meta {};

// The table's data partition files, in partition order.
std::vector<std::string> DataParts(const Lib& lib, const std::string& lower = "t") {
  std::vector<std::pair<long, std::string>> byno;
  for (const std::string& p : curtest::Files(lib.dir.path(), lower + ".dpf.")) {
    size_t e = p.rfind(".ryxo9");
    size_t r = p.rfind('.', e - 1);
    size_t q = p.rfind('.', r - 1);
    byno.push_back({std::stol(p.substr(q + 1, r - q - 1)), p});
  }
  std::sort(byno.begin(), byno.end());
  std::vector<std::string> out;
  for (auto& b : byno) out.push_back(b.second);
  return out;
}

// An input open of table T: its status, with what it logged.
hs_int32_t OpenInput(Lib& lib, std::string* said = nullptr, const char* name = "T") {
  testkit::CaptureStdout out;
  rtab::Open o(lib, DA_OMINPUT, 4 * kRow, name);
  hs_int32_t rc = o.rc;
  if (o.f) {
    EXPECT_EQ(o.Close(), 0);
  }
  std::string s = out.Finish();
  if (said) *said = s;
  return rc;
}

// The offset of the row header record in the metadata file.
int64_t RowHeaderOffset(Lib& lib) {
  DA_OPNSTR r = metatest::Request("T", DA_OMINPUT);
  DA_FCB* fcb = nullptr;
  EXPECT_EQ(daopfcb(lib.lib, &r, &fcb), 0);
  if (!fcb) return -1;
  int64_t off = fcb->dshdr.links[DA_LINK_XOE];
  EXPECT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  return off;
}

// ------------------------------------------------------------ data rows

// 80 rows in partitions of 32 rows (3 partitions), and 80 rows in one.
// A partition cut by a row or a byte, or a row count raised by one past
// the rows stored, is damage at open, not a read that breaks after rows
// were sent.
TEST_F(Damage, DataShorterThanTheRowCount) {
  for (int64_t partsize : {(int64_t)0, (int64_t)32 * kRow}) {
    SCOPED_TRACE(partsize);
    Lib lib;
    rtab::MakeTable(lib, "T", partsize);
    rtab::Append(lib, 1, 80);
    ASSERT_EQ(OpenInput(lib), 0);
    const std::vector<std::string> parts = DataParts(lib);
    ASSERT_EQ(parts.size(), partsize ? 3u : 1u);
    const int64_t xoe = RowHeaderOffset(lib);
    ASSERT_GT(xoe, 0);
    const std::string mdf = lib.Mdf("t");
    const std::string goodmdf = FileText(mdf);
    ASSERT_EQ(Field<int64_t>(goodmdf, (size_t)xoe + 8), 80);

    struct Cut {
      const char* what;
      size_t part;
      off_t bytes;
    };
    std::vector<Cut> cuts = {{"last partition, one row", parts.size() - 1, kRow},
                             {"last partition, one byte", parts.size() - 1, 1}};
    if (parts.size() > 1) cuts.push_back({"middle partition, one row", 1, kRow});
    for (const Cut& c : cuts) {
      SCOPED_TRACE(c.what);
      const std::string good = FileText(parts[c.part]);
      ASSERT_EQ(truncate(parts[c.part].c_str(), (off_t)good.size() - c.bytes), 0);
      std::string said;
      EXPECT_EQ(OpenInput(lib, &said), DA_RC_DAMAGED);
      // The partition layer may already count the cut partition's size.
      EXPECT_NE(said.find("Table t is damaged: its data "), std::string::npos) << said;
      EXPECT_EQ(lib.Blocks(), 0);
      PatchFile(parts[c.part], 0, good.data(), good.size());
      EXPECT_EQ(OpenInput(lib), 0);
    }

    // The row count one past the rows stored.
    PatchValue<int64_t>(mdf, (off_t)xoe + 8, 81);
    std::string said;
    EXPECT_EQ(OpenInput(lib, &said), DA_RC_DAMAGED);
    EXPECT_NE(said.find("Table t is damaged: its data file is shorter than the rows"), std::string::npos)
        << said;
    PatchValue<int64_t>(mdf, (off_t)xoe + 8, -1);
    EXPECT_EQ(OpenInput(lib), DA_RC_DAMAGED);
    PatchFile(mdf, 0, goodmdf.data(), goodmdf.size());
    EXPECT_EQ(OpenInput(lib), 0);
  }
}

// ------------------------------------------------------------ columns

// A column record's name moved onto another column's name gives two
// columns of one name: refused at open, where a lookup by name would
// follow either.  A definition with two names equal but for case is
// refused before anything is written.
TEST_F(Damage, TwoColumnsOfOneName) {
  Lib lib;
  rtab::MakeTable(lib);
  DA_OPNSTR r = metatest::Request("T", DA_OMINPUT);
  DA_FCB* fcb = nullptr;
  ASSERT_EQ(daopfcb(lib.lib, &r, &fcb), 0);
  const int64_t names = fcb->dshdr.links[DA_LINK_VARS];
  ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  ASSERT_GT(names, 0);
  const std::string mdf = lib.Mdf("t");
  const std::string good = FileText(mdf);
  const size_t a = (size_t)names, b = a + sizeof(DA_NAME7ODS);
  const size_t pid = offsetof(DA_NAME7ODS, namepid), len = offsetof(DA_NAME7ODS, name_l);
  ASSERT_EQ(Field<int16_t>(good, a + len), 1);
  ASSERT_EQ(Field<int16_t>(good, b + len), 1);
  ASSERT_NE(Field<uint32_t>(good, a + pid), Field<uint32_t>(good, b + pid));

  PatchValue<uint32_t>(mdf, (off_t)(b + pid), Field<uint32_t>(good, a + pid));
  std::string said;
  EXPECT_EQ(OpenInput(lib, &said), DA_RC_DAMAGED);
  EXPECT_NE(said.find("Table t is damaged: two of its columns have the same name"), std::string::npos) << said;
  EXPECT_EQ(lib.Blocks(), 0);
  PatchFile(mdf, 0, good.data(), good.size());
  EXPECT_EQ(OpenInput(lib), 0);

  opentest::Defs d({{"Name", DA_NSNUM, 8}, {"X", DA_NSNUM, 8}, {"NAME", DA_NSCHAR, 4}});
  DA_OPNSTR w = metatest::Request("U", DA_OMOUTPUT);
  DA_FID* f = nullptr;
  ASSERT_EQ(opentest::Open(lib, &w, &f), 0);
  EXPECT_EQ(f->head.mt.defvars(f, d.n(), d.data()), DA_RC_INVALID);
  EXPECT_EQ(f->head.mt.closefid(f), 0);
}

// A column record moved onto its neighbour's bytes, or past the row's end,
// is damage at open: a value written to one column would change the other,
// a value read would come from beyond the row.
TEST_F(Damage, ColumnsOutsideTheRowOrSharingBytes) {
  Lib lib;
  rtab::MakeTable(lib);
  rtab::Append(lib, 1, 3);
  DA_OPNSTR r = metatest::Request("T", DA_OMINPUT);
  DA_FCB* fcb = nullptr;
  ASSERT_EQ(daopfcb(lib.lib, &r, &fcb), 0);
  const int64_t cols = fcb->dshdr.links[DA_LINK_VARS];
  ASSERT_EQ(dafrfcb(fcb, DA_FR_NORMAL), 0);
  ASSERT_GT(cols, 0);
  const std::string mdf = lib.Mdf("t");
  const std::string good = FileText(mdf);
  const off_t a = (off_t)cols, b = a + (off_t)sizeof(DA_NAME7ODS);
  const off_t pos = offsetof(DA_NAME7ODS, npos), len = offsetof(DA_NAME7ODS, nlng);
  ASSERT_EQ(Field<int32_t>(good, (size_t)(b + pos)), 8);
  ASSERT_EQ(Field<int32_t>(good, (size_t)(b + len)), kRow - 8);
  struct Case {
    const char* what;
    off_t at;
    int32_t value;
    const char* said;
  };
  const Case cases[] = {
      {"B moved into A", b + pos, 4, "two of its columns share bytes of its rows"},
      {"A grown into B", a + len, 12, "two of its columns share bytes of its rows"},
      {"B moved past the row", b + pos, 9, "one of its columns lies outside its rows"},
      {"B grown past the row", b + len, kRow - 7, "one of its columns lies outside its rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PatchValue<int32_t>(mdf, c.at, c.value);
    std::string said;
    EXPECT_EQ(OpenInput(lib, &said), DA_RC_DAMAGED);
    EXPECT_NE(said.find(std::string("Table t is damaged: ") + c.said), std::string::npos) << said;
    EXPECT_EQ(lib.Blocks(), 0);
    PatchFile(mdf, 0, good.data(), good.size());
    EXPECT_EQ(OpenInput(lib), 0);
  }
}

// ------------------------------------------------------------ read again

// The row header read again under an open (another process changed the
// table) is checked as the first open checks it, and against what the
// open read once (its columns and index names): a header altered on disk
// is damage, and the header in use stays as it was; a header cut short
// fails the read.  The good header is taken again once it is back.
TEST_F(Damage, ARowHeaderReadAgainIsCheckedAsAtOpen) {
  Lib lib;
  rtab::MakeTable(lib);
  rtab::Append(lib, 1, 3);
  rtab::Open o(lib, DA_OMINPUT);
  ASSERT_EQ(o.rc, 0);
  DA_FIDP* fp = rtab::Priv(o.f);
  const int64_t xoe = fp->fcb->dshdr.links[DA_LINK_XOE];
  ASSERT_GT(xoe, 0);
  const std::string mdf = lib.Mdf("t");
  const std::string good = FileText(mdf);
  const DA_XOEHEAD was = *o.x();
  ASSERT_EQ(was.obslen, kRow);
  ASSERT_EQ(was.nvar, 2);
  ASSERT_EQ(was.nindexes, 0);
  ASSERT_EQ(darfmdf(fp), 0);
#define AT(field) (off_t)(xoe + (int64_t)offsetof(DA_XOEODS, xoe.field))
  struct Patch {
    off_t at;
    int32_t size;
    int64_t value;
  };
  struct Case {
    const char* what;
    std::vector<Patch> patches;
    const char* said;
  };
  const int32_t shorter = kRow - 8;  // column B ends at kRow
  const std::vector<Case> cases = {
      {"wire row length", {{AT(ioreclen), 4, kRow + 8}}, "its row lengths disagree"},
      {"stored row length", {{AT(odsreclen), 4, kRow + 8}}, "its stored row length is not its row length"},
      {"negative row count", {{AT(numobs), 8, -1}}, "its row count is negative"},
      {"negative deleted-row count", {{AT(numdelete), 8, -1}}, "its count of deleted rows is negative"},
      {"negative index count", {{AT(nindexes), 4, -1}}, "its count of indexes is negative"},
      {"negative column count", {{AT(nvar), 4, -2}}, "its count of columns is negative"},
      {"one column more", {{AT(nvar), 4, 3}}, "its count of columns changed under an open"},
      {"one index more", {{AT(nindexes), 4, 1}}, "its count of indexes changed under an open"},
      {"rows shorter than a column",
       {{AT(obslen), 4, shorter},
        {AT(ioreclen), 4, shorter},
        {AT(odsreclen), 4, shorter},
        {AT(blocksize), 4, (int64_t)was.blockfactor * shorter}},
       "one of its columns lies outside its rows"},
  };
#undef AT
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Patch& p : c.patches) PatchFile(mdf, p.at, &p.value, (size_t)p.size);
    testkit::CaptureStdout out;
    EXPECT_EQ(darfmdf(fp), DA_RC_DAMAGED);
    const std::string said = out.Finish();
    EXPECT_NE(said.find(std::string("Table t is damaged: ") + c.said), std::string::npos) << said;
    EXPECT_EQ(memcmp(o.x(), &was, sizeof was), 0) << "the header in use is kept";
    PatchFile(mdf, 0, good.data(), good.size());
    EXPECT_EQ(darfmdf(fp), 0);
    EXPECT_EQ(memcmp(o.x(), &was, sizeof was), 0);
  }
  // The row header cut short at its row count.
  ASSERT_EQ(truncate(mdf.c_str(), (off_t)xoe + 12), 0);
  EXPECT_NE(darfmdf(fp), 0);
  EXPECT_EQ(memcmp(o.x(), &was, sizeof was), 0);
  PatchFile(mdf, 0, good.data(), good.size());
  EXPECT_EQ(darfmdf(fp), 0);
}

// ------------------------------------------------------------ own files

// The metadata files of two tables swapped: each would serve the other's
// rows under its name, and is refused.  A rename cut short after the data
// file took the new name (the metadata file's FIB still naming the old
// member) is no damage: the table opens under its new name.
TEST_F(Damage, AMetadataFileOfAnotherTable) {
  Lib lib;
  rtab::MakeTable(lib, "T");
  rtab::Append(lib, 1, 3, "T");
  rtab::MakeTable(lib, "U");
  rtab::Append(lib, 11, 15, "U");
  const std::string t = lib.Mdf("t"), u = lib.Mdf("u"), swap = t + ".swap";
  auto Swap = [&] {
    ASSERT_EQ(rename(t.c_str(), swap.c_str()), 0);
    ASSERT_EQ(rename(u.c_str(), t.c_str()), 0);
    ASSERT_EQ(rename(swap.c_str(), u.c_str()), 0);
  };
  Swap();
  for (const char* name : {"T", "U"}) {
    SCOPED_TRACE(name);
    std::string said;
    EXPECT_EQ(OpenInput(lib, &said, name), DA_RC_DAMAGED);
    const std::string lower(1, (char)tolower(name[0]));
    EXPECT_NE(said.find("Table " + lower + " is damaged: its metadata and data files name another table"),
              std::string::npos)
        << said;
    EXPECT_EQ(lib.Blocks(), 0);
  }
  Swap();
  EXPECT_EQ(OpenInput(lib, nullptr, "T"), 0);
  EXPECT_EQ(OpenInput(lib, nullptr, "U"), 0);

  // T renamed to V, its metadata file's partition entry left at the old
  // name as a rename stopped before storing that FIB leaves it.
  U_SNAME from = metatest::Request("T", DA_OMINPUT).name, to = metatest::Request("V", DA_OMINPUT).name;
  ASSERT_EQ(damdfren(&lib.lib->pub, &from, &to), 0);
  const std::string v = lib.Mdf("v");
  std::string b = FileText(v);
  const std::string vname = "v.mdf.0.0.0.ryxo9";
  const size_t at = b.find(vname);
  ASSERT_NE(at, std::string::npos);
  PatchFile(v, (off_t)at, "t", 1);
  EXPECT_EQ(OpenInput(lib, nullptr, "V"), 0);
  rtab::Open o(lib, DA_OMINPUT, 4 * kRow, "V");
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(o.f->xoehdr->numobs, 3);
}

}  // namespace damage_test
