// Locale files and built-in case tables.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cwctype>
#include <iconv.h>
#include <locale.h>

#include "hsnls.h"
#include "nlstest.h"
#include "testkit.h"

namespace nlsloc_test {

using nlstest::NlsTest;
using nlstest::TableText;

// What an output table pointer holds before a load sets it.
const char kUnset[] = "x";

// One byte of a code page through glibc: decode, map the case in the
// C.UTF-8 locale, encode back; no character, no single-character mapping
// or no byte for the result leaves the byte as it is.
struct IconvCase {
  // Failures stay in the members: iconv_open answers (iconv_t)-1 and newlocale null, so ok() must
  // be asked before Map is used.
  explicit IconvCase(const char* codepage) {
    dec_ = iconv_open("UTF-32LE", codepage);
    enc_ = iconv_open(codepage, "UTF-32LE");
    loc_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
  }
  ~IconvCase() {
    if (dec_ != (iconv_t)-1) iconv_close(dec_);
    if (enc_ != (iconv_t)-1) iconv_close(enc_);
    if (loc_) freelocale(loc_);
  }
  bool ok() const { return dec_ != (iconv_t)-1 && enc_ != (iconv_t)-1 && loc_; }

  unsigned char Map(unsigned char b, bool upper) {
    char in[1] = {(char)b};
    uint32_t wc = 0;
    char* ip = in;
    size_t il = 1;
    char* op = (char*)&wc;
    size_t ol = sizeof wc;
    // A call with null buffers puts the converter back in its initial state, so a byte that failed
    // before cannot affect this one.
    iconv(dec_, nullptr, nullptr, nullptr, nullptr);
    // One character fills all four bytes of wc; ol above 0 means no full character came out. An
    // undefined byte fails with -1.
    if (iconv(dec_, &ip, &il, &op, &ol) == (size_t)-1 || ol != 0) return b;
    uint32_t m = upper ? (uint32_t)towupper_l((wint_t)wc, loc_) : (uint32_t)towlower_l((wint_t)wc, loc_);
    if (m == wc) return b;
    char out[4];
    ip = (char*)&m;
    il = sizeof m;
    op = out;
    ol = sizeof out;
    iconv(enc_, nullptr, nullptr, nullptr, nullptr);
    // The mapped character may lie outside the page: 0xFF in ISO-8859-1 is U+00FF, its upper case
    // U+0178 has no byte there, and 0xFF is returned. In CP1252 the same character encodes as
    // 0x9F.
    if (iconv(enc_, &ip, &il, &op, &ol) == (size_t)-1 || op - out != 1) return b;
    return (unsigned char)out[0];
  }

  iconv_t dec_, enc_;
  locale_t loc_;
};

class LocaleFileTest : public NlsTest {
 protected:
  void SetUp() override {
    // The base class clears RYXO_NLSPATH, so the path can only be set after it has run.
    NlsTest::SetUp();
    SetNlsPath(dir_.path());
  }
  // Loads the case tables of encoding 62 for `locale` from a file with
  // `text`, with the log captured.
  hs_int32_t LoadCase(const std::string& text, const char* locale = "xx") {
    dir_.Write(std::string("CEI_62/") + locale + ".case", text);
    testkit::CaptureStdout cap;
    // The marker is neither null nor a table, so a test can tell a load that stored null from one
    // that stored nothing. Earlier pointers are overwritten here, so a caller must run FreeLoaded
    // between loads that succeed.
    lc_ = uc_ = (const hs_nlsttab_t*)kUnset;
    hs_int32_t rc = hsnlsldlcuc(gcb_, U_WLATIN1_CE, locale, (int)strlen(locale), &lc_, &uc_);
    log_ = cap.Finish();
    return rc;
  }
  void TearDown() override {
    FreeLoaded();
    NlsTest::TearDown();
  }
  void FreeLoaded() {
    // Only tables read from a file belong to the test. Null, the marker and the built-in tables
    // must not reach free. Both pointers are cleared afterwards, so a second call, as from
    // TearDown, does nothing.
    for (const hs_nlsttab_t** t : {&lc_, &uc_})
      if (*t && !hsnlsbuiltintab(*t) && *t != (const hs_nlsttab_t*)kUnset) free((void*)*t);
    lc_ = uc_ = nullptr;
  }

  testkit::TempDir dir_;
  const hs_nlsttab_t* lc_ = nullptr;
  const hs_nlsttab_t* uc_ = nullptr;
  std::string log_;
};

// `first` and then ones up to `total` values, 16 to a line (a line over
// 255 characters would be read as two).
std::string Values(const std::string& first, int total) {
  std::string s = first;
  // Counts the fields of `first` by its commas: "65 ,1" counts as 2, so 254 ones follow for a
  // total of 256.
  int have = first.empty() ? 0 : 1;
  for (char c : first)
    if (c == ',') have++;
  // The separator goes before a value, so an empty `first` gives no leading comma and the last
  // value has none after it. At i = 16, 32 and so on it also breaks the line.
  for (int i = have; i < total; i++) s += (s.empty() ? "" : i % 16 == 0 ? ",\n" : ",") + std::string("1");
  return s + "\n";
}

std::string Identity(const std::string& name) {
  unsigned char v[256];
  for (int i = 0; i < 256; i++) v[i] = (unsigned char)i;
  return TableText(name, v);
}

TEST_F(NlsTest, BuiltInCaseTablesAreTheSimpleCaseMappingsOfTheirCodePages) {
  struct Page {
    hs_nlscei_t cei;
    const char* iconvname;
  };
  const Page pages[] = {{U_LATIN1_CE, "ISO-8859-1"},
                        {U_WLATIN1_CE, "CP1252"},
                        {U_LATIN2_CE, "ISO-8859-2"},
                        {U_WLATIN2_CE, "CP1250"}};
  for (const Page& p : pages) {
    IconvCase ref(p.iconvname);
    ASSERT_TRUE(ref.ok()) << p.iconvname;
    const hs_nlsttab_t* lc = nullptr;
    const hs_nlsttab_t* uc = nullptr;
    // NlsTest has unset RYXO_NLSPATH, so the tables are the built-in ones, which are not freed.
    ASSERT_EQ(hsnlsldlcuc(gcb_, p.cei, "de_CH", 5, &lc, &uc), 0) << p.iconvname;
    for (int b = 0; b < 256; b++) {
      EXPECT_EQ(uc[b], ref.Map((unsigned char)b, true)) << p.iconvname << " upper 0x" << std::hex << b;
      EXPECT_EQ(lc[b], ref.Map((unsigned char)b, false)) << p.iconvname << " lower 0x" << std::hex << b;
    }
  }
}

TEST_F(NlsTest, BuiltInCaseTablesSpotChecks) {
  const hs_nlsttab_t* lc = nullptr;
  const hs_nlsttab_t* uc = nullptr;
  ASSERT_EQ(hsnlsldlcuc(gcb_, U_LATIN1_CE, "", 0, &lc, &uc), 0);
  // Neither byte has an upper case within ISO-8859-1: sharp s has no single-character one, and
  // that of 0xFF is U+0178, outside the page.
  EXPECT_EQ(uc[0xDF], 0xDF);
  EXPECT_EQ(uc[0xFF], 0xFF);
  EXPECT_EQ(lc[0xFF], 0xFF);
  // The multiplication and division signs stand 0x20 apart amid the letters; a table made by
  // shifting the whole range by 0x20 would wrongly pair them.
  for (int b : {0xD7, 0xF7}) {
    EXPECT_EQ(uc[b], b);
    EXPECT_EQ(lc[b], b);
  }
  EXPECT_EQ(uc[0xE9], 0xC9);
  EXPECT_EQ(lc[0xC9], 0xE9);

  ASSERT_EQ(hsnlsldlcuc(gcb_, U_WLATIN1_CE, "fr", 2, &lc, &uc), 0);
  // Upper and lower byte of letters that CP1252 places in 0x80 to 0x9F. The last pair differs from
  // ISO-8859-1, where 0xFF stays as it is, and no pair is 0x20 apart.
  const int pairs[][2] = {{0x8A, 0x9A}, {0x8C, 0x9C}, {0x8E, 0x9E}, {0x9F, 0xFF}};
  for (const auto& pr : pairs) {
    EXPECT_EQ(uc[pr[1]], pr[0]) << std::hex << pr[1];
    EXPECT_EQ(lc[pr[0]], pr[1]) << std::hex << pr[0];
    EXPECT_EQ(uc[pr[0]], pr[0]);
    EXPECT_EQ(lc[pr[1]], pr[1]);
  }
}

TEST_F(NlsTest, EncodingsWithoutCaseTables) {
  const hs_nlsttab_t* lc = nullptr;
  const hs_nlsttab_t* uc = nullptr;
  // Latin-9 has neither a file nor a built-in table: no data, no error bit.
  EXPECT_EQ(hsnlsldlcuc(gcb_, U_LATIN9_CE, "fr", 2, &lc, &uc), HS_RC_NLSNODATA);
  EXPECT_FALSE(hsrciserr(HS_RC_NLSNODATA));
  // UTF-8 is not single-byte; an unknown encoding cannot be described.
  testkit::CaptureStdout cap;
  EXPECT_EQ(hsnlsldlcuc(gcb_, U_UTF8_CE, "fr", 2, &lc, &uc), HS_RC_NLSENC);
  EXPECT_EQ(hsnlsldlcuc(gcb_, 9999, "fr", 2, &lc, &uc), HS_RC_NLSENC);
  EXPECT_EQ(hsnlsldsortseq(gcb_, U_UTF8_CE, "fr", 2, &lc), HS_RC_NLSENC);
  EXPECT_NE(cap.Finish().find("NLSASSERT failed: hsnlsloc line="), std::string::npos);
}

TEST_F(LocaleFileTest, CaseFileParsing) {
  struct Case {
    const char* what;
    std::string text;
    hs_int32_t rc;
  };
  const std::string lower = Identity("TO_LOWER");
  // A fault in a header, or a table not provided, gives HS_RC_NLSCASEFILE; a fault once values are
  // being read gives HS_RC_NLSVALUE. That is why a header after 100 values counts as a bad value.
  // In the row with 100 values TO_UPPER comes last, so the file ends before the table is full.
  const Case cases[] = {
      {"lower-case header", "to_upper:256\n" + Values("", 256) + lower, 0},
      {"count 255", "TO_UPPER:255\n" + Values("", 255) + lower, HS_RC_NLSCASEFILE},
      {"text after the count", "TO_UPPER:256 x\n" + Values("", 256) + lower, HS_RC_NLSCASEFILE},
      {"no colon", "TO_UPPER 256\n" + Values("", 256) + lower, HS_RC_NLSCASEFILE},
      {"other name", "TO_TITLE:256\n" + Values("", 256) + lower, HS_RC_NLSCASEFILE},
      {"blank line skipped", "  TO_UPPER:  256  \n\n   \n" + Values("", 256) + lower, 0},
      {"100 values", lower + "TO_UPPER:256\n" + Values("", 100), HS_RC_NLSVALUE},
      {"not a number", "TO_UPPER:256\n" + Values("65x", 256) + lower, HS_RC_NLSVALUE},
      {"blank after a value", "TO_UPPER:256\n" + Values("65 ,1", 256) + lower, HS_RC_NLSVALUE},
      {"header amid values", "TO_UPPER:256\n" + Values("", 100) + lower, HS_RC_NLSVALUE},
      {"only TO_UPPER", "TO_UPPER:256\n" + Values("", 256), HS_RC_NLSCASEFILE},
      {"empty file", "", HS_RC_NLSCASEFILE},
  };
  for (const Case& c : cases) {
    hs_int32_t rc = LoadCase(c.text);
    EXPECT_EQ(rc, c.rc) << c.what << "\n" << log_;
    if (rc) {
      // Nothing of a failed file is left: no table, no built-in fallback.
      EXPECT_EQ(lc_, nullptr) << c.what;
      EXPECT_EQ(uc_, nullptr) << c.what;
      EXPECT_NE(log_.find("NLSERROR: File=" + dir_.path() + "/CEI_62/xx.case Line="), std::string::npos)
          << c.what << "\n" << log_;
    }
    FreeLoaded();
  }
}

TEST_F(LocaleFileTest, ValuesAreReadLikeStrtolAndKeepTheirLowByte) {
  // Nine fields: an empty one reads as 0, 0x41 and 0101 are 65 in hex and octal, 300 is 0x12C and
  // keeps 0x2C = 44, and -1 keeps 255. A comma at a line end adds no field.
  std::string upper = "TO_UPPER:256\n65,,67,\n  0x41, 0101,300,-1,\n+7,0X10\n";
  upper += Values("", 256 - 9);
  ASSERT_EQ(LoadCase(upper + Identity("TO_LOWER")), 0) << log_;
  const unsigned char want[] = {65, 0, 67, 65, 65, 44, 255, 7, 16, 1};
  for (size_t i = 0; i < sizeof want; i++) EXPECT_EQ(uc_[i], want[i]) << i;
  EXPECT_EQ(lc_[200], 200);
  EXPECT_EQ(log_, "");
}

TEST_F(LocaleFileTest, LaterTableOfTheSameNameReplacesTheEarlier) {
  unsigned char v[256];
  memset(v, 'Q', sizeof v);
  // Names match without regard to case, so To_Upper is the same table as TO_UPPER. Byte 0 tells
  // them apart: the first table holds 0 there, the last 'Q'.
  ASSERT_EQ(LoadCase(Identity("TO_UPPER") + Identity("TO_LOWER") + TableText("To_Upper", v)), 0);
  EXPECT_EQ(uc_[0], 'Q');
  EXPECT_EQ(lc_[0], 0);
}

TEST_F(LocaleFileTest, MissingTableIsNamedAndAValueFailureIsLoggedTwice) {
  EXPECT_EQ(LoadCase(Identity("TO_UPPER")), HS_RC_NLSCASEFILE);
  EXPECT_NE(log_.find("Error=Failed to provide both TO_UPPER & TO_LOWER\n"), std::string::npos) << log_;

  EXPECT_EQ(LoadCase("TO_UPPER:256\n1,2,zz,3\n"), HS_RC_NLSVALUE);
  // The separators of the line are cut out by then: it shows its first field.
  size_t first = log_.find("Line=1 Error=");
  ASSERT_NE(first, std::string::npos) << log_;
  EXPECT_NE(log_.find("Line=1 Error=", first + 1), std::string::npos) << log_;
}

TEST_F(LocaleFileTest, AFaultyFileIsAnErrorNotTheBuiltInTables) {
  dir_.Write("CEI_62/de_CH.case", "TO_UPPER:256\n1,2\n");
  hs_nlsenv_t* env = nullptr;
  testkit::CaptureStdout cap;
  EXPECT_EQ(hsnlsgetenv(U_WLATIN1_CE, "de_CH", 5, 0, &env), HS_RC_NLSVALUE);
  cap.Finish();
  EXPECT_EQ(env, nullptr);
}

TEST_F(LocaleFileTest, SearchAlongThePath) {
  testkit::TempDir a, b;
  b.Write("CEI_62/xx.case", Identity("TO_UPPER") + Identity("TO_LOWER"));
  FILE* fp = nullptr;
  char path[1024];

  // The first directory that has the file wins; no slash is doubled.
  SetNlsPath(a.path() + ":" + b.path() + "/");
  ASSERT_EQ(OpenNLSFile("CEI_62/xx.case", &fp, path), 0);
  ASSERT_NE(fp, nullptr);
  fclose(fp);
  EXPECT_EQ(std::string(path), b.path() + "/CEI_62/xx.case");
  a.Write("CEI_62/xx.case", "");
  ASSERT_EQ(OpenNLSFile("CEI_62/xx.case", &fp, path), 0);
  ASSERT_NE(fp, nullptr);
  fclose(fp);
  EXPECT_EQ(std::string(path), a.path() + "/CEI_62/xx.case");

  // No file anywhere, or no path: no stream and no error.
  SetNlsPath(b.path() + ":");
  EXPECT_EQ(OpenNLSFile("CEI_62/yy.case", &fp, path), 0);
  EXPECT_EQ(fp, nullptr);
  SetNlsPath("");
  EXPECT_EQ(OpenNLSFile("CEI_62/xx.case", &fp, path), 0);
  EXPECT_EQ(fp, nullptr);

  // An empty element ends the search before the later directories.
  for (std::string bad : {"/nonexistent::" + b.path(), ":" + b.path()}) {
    SetNlsPath(bad);
    testkit::CaptureStdout cap;
    EXPECT_EQ(OpenNLSFile("CEI_62/xx.case", &fp, path), HS_RC_NLSPATH) << bad;
    EXPECT_EQ(fp, nullptr);
    EXPECT_NE(cap.Finish().find("NLSERROR: Invalid RYXO_NLSPATH: " + bad + "\n"), std::string::npos);
  }
  // A directory too long for a path is refused the same way.
  std::string longdir(1100, 'd');
  longdir.append(":").append(b.path());
  SetNlsPath(longdir);
  {
    testkit::CaptureStdout cap;
    EXPECT_EQ(OpenNLSFile("CEI_62/xx.case", &fp, path), HS_RC_NLSPATH);
    EXPECT_NE(cap.Finish().find("NLSERROR: Invalid RYXO_NLSPATH: ddd"), std::string::npos);
  }
}

TEST_F(LocaleFileTest, LocaleNamesThatCouldLeaveTheDirectoryAreRefused) {
  const char* bad[] = {"../x", "a/b", "a..b", "..", "de CH", "de\nCH"};
  for (const char* name : bad) {
    testkit::CaptureStdout cap;
    const hs_nlsttab_t* lc = nullptr;
    const hs_nlsttab_t* uc = nullptr;
    EXPECT_EQ(hsnlsldlcuc(gcb_, U_WLATIN1_CE, name, (int)strlen(name), &lc, &uc), HS_RC_NLSNAME) << name;
    EXPECT_EQ(hsnlsldsortseq(gcb_, U_WLATIN1_CE, name, (int)strlen(name), &lc), HS_RC_NLSNAME) << name;
    cap.Finish();
  }
  // Single dots are fine, even in front; so are an at sign, a hyphen and an empty name.
  const char* good[] = {"de_CH.ISO-8859-1@euro", "", "C", ".x"};
  for (const char* name : good) EXPECT_EQ(hsnlsnameok(name, (int)strlen(name)), 1) << name;
}

TEST_F(LocaleFileTest, SortSequenceFiles) {
  struct Case {
    const char* what;
    std::string text;
    hs_int32_t rc;
  };
  unsigned char rev[256];
  for (int i = 0; i < 256; i++) rev[i] = (unsigned char)(255 - i);
  // A header naming another table gives HS_RC_NLSCASEFILE even here; a faulty or absent SORTSEQ
  // header gives HS_RC_NLSSORTFILE, and too few values HS_RC_NLSVALUE.
  const Case cases[] = {
      {"sort sequence", TableText("sortseq", rev), 0},
      {"other name", Identity("TO_UPPER"), HS_RC_NLSCASEFILE},
      {"bad count", "SORTSEQ:12\n", HS_RC_NLSSORTFILE},
      {"no colon", "SORTSEQ\n", HS_RC_NLSSORTFILE},
      {"empty file", "", HS_RC_NLSSORTFILE},
      {"cut short", "SORTSEQ:256\n1,2,3\n", HS_RC_NLSVALUE},
  };
  for (const Case& c : cases) {
    dir_.Write("SORTSEQ/sv.sort", c.text);
    const hs_nlsttab_t* seq = (const hs_nlsttab_t*)kUnset;
    testkit::CaptureStdout cap;
    hs_int32_t rc = hsnlsldsortseq(gcb_, U_LATIN1_CE, "sv", 2, &seq);
    std::string log = cap.Finish();
    EXPECT_EQ(rc, c.rc) << c.what << "\n" << log;
    if (rc == 0) {
      ASSERT_NE(seq, nullptr);
      EXPECT_EQ(seq[0], 255);
      EXPECT_EQ(seq[255], 0);
      // A sequence read from a file is the caller's to free; FreeLoaded does not know this local
      // pointer.
      free((void*)seq);
    } else {
      EXPECT_EQ(seq, nullptr) << c.what;
    }
    if (c.text.empty()) {
      EXPECT_NE(log.find("Error=Failed to provide SORTSEQ\n"), std::string::npos) << log;
    }
  }
  const hs_nlsttab_t* seq = nullptr;
  EXPECT_EQ(hsnlsldsortseq(gcb_, U_LATIN1_CE, "fi", 2, &seq), HS_RC_NLSNODATA);
}

}  // namespace nlsloc_test
